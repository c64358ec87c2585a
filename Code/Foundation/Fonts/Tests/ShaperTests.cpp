#include "Fonts/BakedFont.h"
#include "Fonts/TextShaper.h"
#include "TestFonts.h"

#include <string>

using namespace fonts;
using namespace fontstest;

namespace
{
    std::vector<u32> Decode(const char* text, usize size)
    {
        core::Array<u32> cps;
        core::Array<u64> offs;
        DecodeUtf8(core::StringView(text, size), cps, offs);
        EXPECT_EQ(offs.Size(), cps.Size() + 1);
        return std::vector<u32>(cps.Data(), cps.Data() + cps.Size());
    }

    TextShaper* NewShaper() { return CreateDefaultTextShaper(core::DefaultAllocator()); }
    TextShaper* OtherFactory(core::Allocator* a, usize) { return CreateDefaultTextShaper(a); }
    TextShaper* CountingFactory(core::Allocator* a, usize) { return CreateDefaultTextShaper(a); }
} // namespace

TEST(Utf8, DecodesWithReplacement)
{
    struct Case
    {
        std::string bytes;
        std::vector<u32> want;
    };
    const Case cases[] = {
        {"\xC3\xA9", {0xe9}},
        {"\xC3", {0xfffd}},
        {"\xC3" "A", {0xfffd, 'A'}},
        {"\xE2\x82\xAC!", {0x20ac, '!'}},
        {"\xF0\x9F\x98\x80", {0x1f600}},
        {"\x80" "a", {0xfffd, 'a'}},
        {"\xE2\x82", {0xfffd}},
        {"\xF8", {0xfffd}},
        // A lead byte past the four-byte form is no lead: it and the continuation bytes after it
        // are each replaced, not read as one long sequence.
        {"\xF8\x80\x80\x80", {0xfffd, 0xfffd, 0xfffd, 0xfffd}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decode(c.bytes.data(), c.bytes.size()), c.want) << c.bytes;
}

TEST(DefaultShaper, RunsAndParagraphs)
{
    // Other tests of the process may have installed the provider.
    SetBidiLevelProvider(nullptr);
    TextShaper shaper;
    FakeFace face(Advances("abc", 5.0f));
    core::Array<ShapedGlyph> glyphs;
    ShapeResult empty = shaper.ShapeRun(face, "", 0, 0, glyphs);
    EXPECT_EQ(empty.Value(), 0.0f);
    EXPECT_EQ(glyphs.Size(), 0u);

    FontFace* faces[] = {&face};
    ShapeRequest request;
    request.text = "abc";
    request.faces = core::Span<FontFace* const>(faces, 1);
    request.direction = 2;
    request.x = 10.0f;
    // Without a level provider a right-to-left request is one mirrored run.
    ASSERT_TRUE(shaper.ShapeParagraph(request, glyphs).HasValue());
    ASSERT_EQ(glyphs.Size(), 3u);
    EXPECT_EQ(glyphs[0].info.codepoint, u32('c'));
    EXPECT_EQ(glyphs[0].x, 10.0f);
    EXPECT_EQ(glyphs[1].x, 15.0f);
    EXPECT_EQ(glyphs[2].x, 20.0f);
    EXPECT_EQ(glyphs[2].cluster, 0);
    EXPECT_EQ(glyphs[0].rtl, 1);

    // A null face produces nothing and keeps the pen.
    FontFace* none[] = {nullptr};
    request.faces = core::Span<FontFace* const>(none, 1);
    ShapeResult r = shaper.ShapeParagraph(request, glyphs);
    EXPECT_EQ(r.Value(), 0.0f);
    EXPECT_EQ(glyphs.Size(), 0u);
}

TEST(DefaultShaper, FaceRunsKeepNeutralsWithTheRunBefore)
{
    FakeFace a(Advances("abc 0123456789", 1.0f));
    FakeFace b(Advances("\xD0\xB4\xD0\xB6 0123456789", 1.0f));
    FontFace* faces[] = {&a, &b};
    core::Array<u32> cps;
    core::Array<u64> offs;
    DecodeUtf8("abc \xD0\xB4\xD0\xB6 12", cps, offs);
    core::Array<FaceRun> runs;
    SplitFaceRuns(core::Span<FontFace* const>(faces, 2), cps, offs, runs);
    ASSERT_EQ(runs.Size(), 2u);
    EXPECT_EQ(runs[0].face, 0);
    EXPECT_EQ(runs[0].end, 4u);
    EXPECT_EQ(runs[1].face, 1);
    EXPECT_EQ(runs[1].first, 4u);
    EXPECT_EQ(runs[1].firstByte, 4u);
    EXPECT_EQ(runs[1].end, 9u);
    EXPECT_EQ(runs[1].endByte, 11u);
    // A letter goes back to the first face that has it, even when the face before it has it too.
    FakeFace both(Advances("\xD0\xB4" "a", 1.0f));
    FontFace* fallbackHasLatin[] = {&a, &both};
    cps.Clear();
    offs.Clear();
    DecodeUtf8("\xD0\xB4" "a", cps, offs);
    SplitFaceRuns(core::Span<FontFace* const>(fallbackHasLatin, 2), cps, offs, runs);
    ASSERT_EQ(runs.Size(), 2u);
    EXPECT_EQ(runs[0].face, 1);
    EXPECT_EQ(runs[1].face, 0);
    EXPECT_EQ(runs[1].first, 1u);
}

TEST(DefaultShaper, HitTestingCaretsAndSelection)
{
    TextShaper shaper;
    FakeFace face(Advances("abcd", 10.0f));
    core::Array<ShapedGlyph> glyphs;
    shaper.ShapeText(face, "abcd", glyphs);
    HitResult mid = shaper.HitTestLine(glyphs.AsSpan(), 15.0f);
    EXPECT_EQ(mid.offset, 1);
    EXPECT_EQ(mid.trailing, 1);
    EXPECT_EQ(mid.inside, 1);
    EXPECT_EQ(mid.CaretOffset(), 2);
    glyphs[1].rtl = 1;
    EXPECT_EQ(shaper.HitTestLine(glyphs.AsSpan(), 15.0f).trailing, 0);
    glyphs[1].rtl = 0;
    HitResult before = shaper.HitTestLine(glyphs.AsSpan(), -5.0f);
    EXPECT_EQ(before.offset, 0);
    EXPECT_EQ(before.trailing, 0);
    HitResult after = shaper.HitTestLine(glyphs.AsSpan(), 99.0f);
    EXPECT_EQ(after.offset, 3);
    EXPECT_EQ(after.trailing, 1);
    EXPECT_EQ(after.inside, 0);
    HitResult none = shaper.HitTestLine({}, 3.0f);
    EXPECT_EQ(none.clusterEnd, 1);

    EXPECT_EQ(shaper.CaretPosition(glyphs.AsSpan(), 2), 20.0f);
    EXPECT_EQ(shaper.CaretPosition(glyphs.AsSpan(), 4), 40.0f);
    EXPECT_EQ(shaper.CaretPosition({}, 4), 0.0f);
    // Right to left (d c b a from x 0): a caret leads at a glyph's right edge and trails at its
    // left one.
    core::Array<ShapedGlyph> rtl = glyphs;
    MirrorRunForRtl(rtl, 0, 0.0f, 40.0f);
    for (ShapedGlyph& g : rtl.AsSpan())
        g.rtl = 1;
    EXPECT_EQ(shaper.CaretPosition(rtl.AsSpan(), 0), 40.0f);
    EXPECT_EQ(shaper.CaretPosition(rtl.AsSpan(), 2), 20.0f);
    EXPECT_EQ(shaper.CaretPosition(rtl.AsSpan(), 4), 0.0f);

    core::Array<SelectionRect> a, b;
    shaper.SelectionRects(glyphs.AsSpan(), TextRange(5, 2), 12.0f, a);
    shaper.SelectionRects(glyphs.AsSpan(), TextRange(2, 5), 12.0f, b);
    ASSERT_EQ(a.Size(), 1u);
    ASSERT_EQ(b.Size(), 1u);
    EXPECT_EQ(a[0].x, 20.0f);
    EXPECT_EQ(a[0].width, 20.0f);
    EXPECT_EQ(a[0].height, 12.0f);
    shaper.SelectionRects(glyphs.AsSpan(), TextRange(2, 2), 12.0f, a);
    EXPECT_EQ(a.Size(), 0u);
}

TEST(DefaultShaper, LayoutWrapped)
{
    TextShaper shaper;
    FakeFace face(Advances("abcdefgh ", 10.0f), 12.0f);
    core::Array<ShapedGlyph> glyphs;
    f32 height = 0.0f;
    shaper.LayoutWrapped(face, "", 100.0f, glyphs, height);
    EXPECT_EQ(height, 12.0f);
    shaper.LayoutWrapped(face, "a\n", 100.0f, glyphs, height);
    EXPECT_EQ(height, 24.0f);
    EXPECT_EQ(glyphs.Size(), 1u);
    // Narrower than any glyph: one glyph a line, never an empty line.
    shaper.LayoutWrapped(face, "abc", 5.0f, glyphs, height);
    ASSERT_EQ(glyphs.Size(), 3u);
    EXPECT_EQ(glyphs[2].y, 24.0f);
    EXPECT_EQ(glyphs[2].x, 0.0f);
    // The break comes after the last space; the word moves down.
    shaper.LayoutWrapped(face, "ab cd", 40.0f, glyphs, height);
    ASSERT_EQ(glyphs.Size(), 5u);
    EXPECT_EQ(glyphs[2].y, 0.0f);
    EXPECT_EQ(glyphs[3].y, 12.0f);
    EXPECT_EQ(glyphs[3].x, 0.0f);
    EXPECT_EQ(glyphs[4].x, 10.0f);
    EXPECT_EQ(height, 24.0f);
    // A letter after the word that moved down is kerned against the word's last letter.
    BakedFontFace kerned;
    kerned.SetMetrics(FontMetrics(8.0f, -2.0f, 0.0f, 10.0f, 1.0f));
    for (char c : std::string("abcd "))
    {
        GlyphInfo info;
        info.codepoint = static_cast<u8>(c);
        info.glyphIndex = c;
        info.advanceWidth = 10.0f;
        kerned.SetGlyph(static_cast<u8>(c), info);
    }
    kerned.SetKerning('c', 'd', -2.0f);
    shaper.LayoutWrapped(kerned, "ab cd", 40.0f, glyphs, height);
    ASSERT_EQ(glyphs.Size(), 5u);
    EXPECT_EQ(glyphs[3].x, 0.0f);
    EXPECT_EQ(glyphs[4].x, 8.0f);
    EXPECT_EQ(glyphs[4].y, 10.0f);
}

TEST(ShaperRegistry, LastRegisteredFactoryWins)
{
    // Earlier tests of the process may have left a factory (the HarfBuzz one) installed; what this
    // test registers and unregisters must leave the answer as it found it.
    TextShaper* found = CreateTextShaper(core::DefaultAllocator());
    const bool hadFactory = found != nullptr;
    if (found != nullptr)
        DestroyTextShaper(found, core::DefaultAllocator());
    RegisterShaperFactory(nullptr);
    RegisterShaperFactory(&OtherFactory);
    RegisterShaperFactory(&OtherFactory);
    RegisterShaperFactory(&CountingFactory);
    RegisterShaperFactory(&OtherFactory);
    TextShaper* shaper = CreateTextShaper(core::DefaultAllocator());
    EXPECT_NE(shaper, nullptr);
    DestroyTextShaper(shaper, core::DefaultAllocator());
    UnregisterShaperFactory(&OtherFactory);
    UnregisterShaperFactory(&CountingFactory);
    TextShaper* after = CreateTextShaper(core::DefaultAllocator());
    EXPECT_EQ(after != nullptr, hadFactory);
    if (after != nullptr)
        DestroyTextShaper(after, core::DefaultAllocator());
    DestroyTextShaper(NewShaper(), core::DefaultAllocator());
}
