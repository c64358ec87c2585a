#include "Fonts/HarfBuzz.h"
#include "HarfBuzzShaper.h"
#include "TestFonts.h"

#include <hb.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace fonts;
using namespace fontstest;

namespace
{
    struct Loaded
    {
        TrueTypeFace face;
        HarfBuzzShaper shaper;
    };

    bool LoadFace(TrueTypeFace& face, const std::vector<u8>& bytes, f32 height = 32.0f)
    {
        return face.Load(ToArray(bytes), height) == core::ErrorCode::Ok;
    }

    i32 NominalGlyph(TrueTypeFace& face, u32 c) { return face.Glyph(c).glyphIndex; }
} // namespace

TEST(HarfBuzzShaper, ScriptsOfCodepointsAreHarfBuzzs)
{
    // Script runs split where HarfBuzz's script changes: the answer for every ASCII code point
    // (given without asking HarfBuzz) and for letters and marks of other scripts is its own.
    hb_unicode_funcs_t* funcs = hb_unicode_funcs_get_default();
    std::vector<u32> codepoints;
    for (u32 c = 0; c < 0x80; ++c)
        codepoints.push_back(c);
    for (u32 c : {0x80u, 0xA0u, 0xC0u, 0xD7u, 0x300u, 0x3B1u, 0x5D0u, 0x627u, 0x64Bu, 0x3042u, 0x4E00u, 0xFEFFu, 0x1F600u, 0x10FFFFu})
        codepoints.push_back(c);
    for (u32 c : codepoints)
        EXPECT_EQ(ScriptOfCodepoint(c), static_cast<u32>(hb_unicode_script(funcs, c))) << std::hex << c;
}

TEST(HarfBuzzShaper, LigaturesFormOneCluster)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    Loaded l;
    ASSERT_TRUE(LoadFace(l.face, bytes));
    core::Array<ShapedGlyph> glyphs;
    ASSERT_TRUE(l.shaper.ShapeText(l.face, "fix", glyphs).HasValue());
    ASSERT_EQ(glyphs.Size(), 2u);
    EXPECT_EQ(glyphs[0].clusterLength, 2);
    EXPECT_EQ(glyphs[0].info.codepoint, u32('f'));
    EXPECT_EQ(glyphs[1].cluster, 2);
    EXPECT_NE(glyphs[0].glyphIndex, NominalGlyph(l.face, 'f'));
    // A caret inside the ligature lands on its leading edge.
    EXPECT_EQ(l.shaper.CaretPosition(glyphs.AsSpan(), 1), glyphs[0].x);

    ASSERT_TRUE(l.shaper.ShapeText(l.face, "office", glyphs).HasValue());
    ASSERT_EQ(glyphs.Size(), 4u);
    EXPECT_EQ(glyphs[1].cluster, 1);
    EXPECT_EQ(glyphs[1].clusterLength, 3);
    EXPECT_EQ(glyphs[2].cluster, 4);
}

TEST(HarfBuzzShaper, HebrewRunsRightToLeft)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    InstallBidiLevelProvider();
    Loaded l;
    ASSERT_TRUE(LoadFace(l.face, bytes));
    core::Array<ShapedGlyph> glyphs;
    ShapeResult r = l.shaper.ShapeText(l.face, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", glyphs);
    ASSERT_TRUE(r.HasValue());
    ASSERT_EQ(glyphs.Size(), 4u);
    for (const ShapedGlyph& g : glyphs.AsSpan())
        EXPECT_EQ(g.rtl, 1);
    // Visual order: the last letter (final mem) is leftmost.
    EXPECT_EQ(glyphs[0].cluster, 3);
    EXPECT_EQ(glyphs[3].cluster, 0);
    EXPECT_LT(glyphs[0].x, glyphs[3].x);

    // Without levels, HarfBuzz's guessed direction still marks the run.
    SetBidiLevelProvider(nullptr);
    hb_buffer_t* probe = hb_buffer_create();
    hb_buffer_add_utf8(probe, "\xD7\xA9", -1, 0, -1);
    hb_buffer_guess_segment_properties(probe);
    EXPECT_EQ(hb_buffer_get_direction(probe), 5);
    hb_buffer_destroy(probe);
    ASSERT_TRUE(l.shaper.ShapeText(l.face, "\xD7\xA9\xD7\x9C", glyphs).HasValue());
    EXPECT_EQ(glyphs[0].rtl, 1);
}

TEST(HarfBuzzShaper, RightToLeftRunsBeginWithTheirLastScriptRun)
{
    // Shaped right to left, Latin then Hebrew puts the Hebrew first on the pen and marks every
    // glyph right to left, whether HarfBuzz shapes the face or the plain shaper does (a face
    // without font data).
    FONTS_REQUIRE_DEJAVU(bytes);
    Loaded l;
    ASSERT_TRUE(LoadFace(l.face, bytes));
    FakeFace plain(Advances("ab\xD7\x90\xD7\x91", 10.0f));
    struct Case
    {
        const char* name;
        FontFace* face;
    } cases[] = {{"font data", &l.face}, {"no font data", &plain}};
    const char* text = "ab\xD7\x90\xD7\x91";
    core::Array<u32> codepoints;
    core::Array<u64> offsets;
    DecodeUtf8(text, codepoints, offsets);
    for (const Case& c : cases)
    {
        FontFace* faces[1] = {c.face};
        ShapeRequest request;
        request.text = text;
        request.faces = core::Span<FontFace* const>(faces, 1);
        core::Array<ShapedGlyph> glyphs;
        ASSERT_TRUE(l.shaper.ShapeDirectionalRun(request, codepoints, offsets, 0, 4, 2, 0.0f, 0.0f, glyphs).HasValue());
        ASSERT_EQ(glyphs.Size(), 4u) << c.name;
        EXPECT_GE(glyphs[0].cluster, 2) << c.name;
        EXPECT_LT(glyphs[3].cluster, 2) << c.name;
        for (const ShapedGlyph& g : glyphs.AsSpan())
            EXPECT_EQ(g.rtl, 1) << c.name;
    }
}

TEST(HarfBuzzShaper, MarksAboveMoveUp)
{
    // HarfBuzz's y grows upwards and ours downwards: an accent set on a capital moves up.
    FONTS_REQUIRE_DEJAVU(bytes);
    Loaded l;
    ASSERT_TRUE(LoadFace(l.face, bytes));
    core::Array<ShapedGlyph> glyphs;
    ASSERT_TRUE(l.shaper.ShapeText(l.face, "X\xCC\x81", glyphs).HasValue());
    ASSERT_EQ(glyphs.Size(), 2u);
    EXPECT_LT(glyphs[1].yOffset, 0.0f);
}

TEST(HarfBuzzShaper, OneCacheEntryPerFontData)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    Loaded l;
    ASSERT_TRUE(LoadFace(l.face, bytes));
    ScaledFace scaled(&l.face, 16.0f);
    TrueTypeFace copy;
    ASSERT_TRUE(LoadFace(copy, bytes));
    core::Array<ShapedGlyph> glyphs;
    l.shaper.ShapeText(l.face, "", glyphs);
    EXPECT_EQ(l.shaper.CacheSize(), 0u);
    l.shaper.ShapeText(l.face, "a", glyphs);
    f32 full = glyphs[0].advance;
    l.shaper.ShapeText(scaled, "a", glyphs);
    EXPECT_NEAR(glyphs[0].advance, full * 0.5f, 1e-3f);
    EXPECT_EQ(l.shaper.CacheSize(), 1u);
    l.shaper.ShapeText(copy, "a", glyphs);
    EXPECT_EQ(l.shaper.CacheSize(), 2u);
    // A face without data takes the default path.
    FakeFace fake(Advances("ab", 3.0f));
    ShapeResult r = l.shaper.ShapeText(fake, "ab", glyphs);
    EXPECT_EQ(r.Value(), 6.0f);
    EXPECT_EQ(l.shaper.CacheSize(), 2u);
}

TEST(HarfBuzzShaper, ClosureHoldsLigaturesOnly)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    Loaded l;
    ASSERT_TRUE(LoadFace(l.face, bytes));
    core::Array<u32> ascii;
    for (u32 c = 32; c <= 126; ++c)
        ascii.PushBack(c);
    core::Array<i32> closure;
    l.shaper.GlyphClosure(l.face, ascii.AsSpan(), closure);
    ASSERT_GT(closure.Size(), 0u);
    core::Array<ShapedGlyph> glyphs;
    l.shaper.ShapeText(l.face, "fi", glyphs);
    i32 fi = glyphs[0].glyphIndex;
    l.shaper.ShapeText(l.face, "fl", glyphs);
    i32 fl = glyphs[0].glyphIndex;
    const i32* begin = closure.Data();
    const i32* end = closure.Data() + closure.Size();
    EXPECT_NE(std::find(begin, end, fi), end);
    EXPECT_NE(std::find(begin, end, fl), end);
    for (u32 c : ascii.AsSpan())
        EXPECT_EQ(std::find(begin, end, NominalGlyph(l.face, c)), end) << c;

    std::vector<u8> noGsub = bytes;
    i64 record = TableRecord(noGsub, "GSUB");
    ASSERT_GE(record, 0);
    std::memcpy(noGsub.data() + record, "XSUB", 4);
    TrueTypeFace plain;
    ASSERT_TRUE(LoadFace(plain, noGsub));
    HarfBuzzShaper other;
    other.GlyphClosure(plain, ascii.AsSpan(), closure);
    EXPECT_EQ(closure.Size(), 0u);
}

TEST(HarfBuzzShaper, WrappedLayoutBreaksAtSpaces)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    InstallBidiLevelProvider();
    Loaded l;
    ASSERT_TRUE(LoadFace(l.face, bytes, 16.0f));
    f32 line = l.face.Metrics().lineHeight;
    core::Array<ShapedGlyph> glyphs;
    f32 height = 0.0f;
    l.shaper.LayoutWrapped(l.face, "", 100.0f, glyphs, height);
    EXPECT_FLOAT_EQ(height, line);
    l.shaper.LayoutWrapped(l.face, "a\n", 100.0f, glyphs, height);
    EXPECT_FLOAT_EQ(height, 2 * line);
    f32 word = l.face.MeasureAdvance("word ");
    l.shaper.LayoutWrapped(l.face, "word word word", word * 1.5f, glyphs, height);
    EXPECT_FLOAT_EQ(height, 3 * line);
    ASSERT_EQ(glyphs.Size(), 14u);
    EXPECT_EQ(glyphs[5].x, 0.0f);
    EXPECT_FLOAT_EQ(glyphs[5].y, line);
    // A long word with no space is cut where it overflows, one code point at least per line.
    l.shaper.LayoutWrapped(l.face, "abcdef", 1.0f, glyphs, height);
    EXPECT_FLOAT_EQ(height, 6 * line);
    // Install through the factory.
    InstallHarfBuzzShaper();
    TextShaper* made = CreateTextShaper(core::DefaultAllocator());
    ASSERT_NE(made, nullptr);
    made->ShapeText(l.face, "fi", glyphs);
    EXPECT_EQ(glyphs.Size(), 1u);
    DestroyTextShaper(made, core::DefaultAllocator());
}

TEST(HarfBuzzShaper, ReusedRunsMatchReshapedLines)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    InstallBidiLevelProvider();
    TrueTypeFace face;
    ASSERT_TRUE(LoadFace(face, bytes, 16.0f));
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "office fluffy AV \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ffi waves, ";
    // A right-to-left paragraph with repeated Latin and Hebrew words, after a line feed.
    text += "\n";
    for (int i = 0; i < 8; ++i)
        text += "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D office \xD7\xA1\xD7\xA4\xD7\xA8 fi! ";
    for (f32 width : {60.0f, 150.0f, 400.0f})
    {
        HarfBuzzShaper reusing, reshaping;
        reshaping.SetRunReuse(false);
        core::Array<ShapedGlyph> a, b;
        f32 ha = 0.0f, hb = 0.0f;
        reusing.LayoutWrapped(face, core::StringView(text.data(), text.size()), width, a, ha);
        reshaping.LayoutWrapped(face, core::StringView(text.data(), text.size()), width, b, hb);
        EXPECT_EQ(ha, hb);
        ASSERT_EQ(a.Size(), b.Size()) << width;
        for (usize i = 0; i < a.Size(); ++i)
        {
            EXPECT_EQ(a[i].glyphIndex, b[i].glyphIndex) << width << " " << i;
            EXPECT_EQ(a[i].cluster, b[i].cluster) << width << " " << i;
            EXPECT_EQ(a[i].clusterLength, b[i].clusterLength) << width << " " << i;
            EXPECT_FLOAT_EQ(a[i].x, b[i].x) << width << " " << i;
            EXPECT_EQ(a[i].y, b[i].y) << width << " " << i;
            EXPECT_EQ(a[i].rtl, b[i].rtl) << width << " " << i;
            EXPECT_EQ(a[i].advance, b[i].advance) << width << " " << i;
            EXPECT_EQ(a[i].xOffset, b[i].xOffset) << width << " " << i;
            EXPECT_EQ(a[i].yOffset, b[i].yOffset) << width << " " << i;
            EXPECT_EQ(a[i].info.codepoint, b[i].info.codepoint) << width << " " << i;
        }
    }
}

TEST(HarfBuzzShaper, RunsShapedBeforeComeBackAsAFreshShapingOfThem)
{
    // One shaper keeps the runs it shaped across calls: a run met again in another size, place
    // or direction, or after the memo filled and started again, is what shaping it afresh gives.
    FONTS_REQUIRE_DEJAVU(bytes);
    InstallBidiLevelProvider();
    TrueTypeFace face;
    ASSERT_TRUE(LoadFace(face, bytes, 32.0f));
    ScaledFace half(&face, 16.0f);
    HarfBuzzShaper kept, fresh;
    fresh.SetRunReuse(false);
    struct Call
    {
        FontFace* face;
        const char* text;
        f32 x;
    };
    std::string filler;
    for (int i = 0; i < 20000; ++i)
        filler += std::to_string(i) + (i % 2 != 0 ? " " : "x ");
    const Call calls[] = {
        {&face, "office waves", 0.0f},
        {&half, "office waves", 0.0f},
        {&face, "office waves", 13.25f},
        {&face, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D office", 0.0f},
        {&face, "office \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 2.5f},
        {&face, filler.c_str(), 0.0f},
        {&face, "office waves", 0.5f},
        {&half, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D office", 1.0f},
    };
    for (usize c = 0; c < std::size(calls); ++c)
    {
        // The filler's words one by one, as many texts would bring them.
        core::StringView text(calls[c].text);
        for (usize start = 0; start < text.Size();)
        {
            usize end = calls[c].text == filler.c_str() ? start : text.Size();
            while (end < text.Size() && text[end] != ' ')
                ++end;
            const core::StringView word = text.SubStr(start, end - start);
            start = end + 1;
            FontFace* faces[1] = {calls[c].face};
            ShapeRequest request;
            request.text = word;
            request.faces = core::Span<FontFace* const>(faces, 1);
            request.x = calls[c].x;
            request.y = 4.0f;
            core::Array<ShapedGlyph> a, b;
            const ShapeResult ra = kept.ShapeParagraph(request, a);
            const ShapeResult rb = fresh.ShapeParagraph(request, b);
            ASSERT_EQ(ra.HasValue(), rb.HasValue()) << c;
            if (ra.HasValue())
            {
                EXPECT_EQ(ra.Value(), rb.Value()) << c;
            }
            ASSERT_EQ(a.Size(), b.Size()) << c;
            for (usize i = 0; i < a.Size(); ++i)
            {
                EXPECT_EQ(a[i].glyphIndex, b[i].glyphIndex) << c << " " << i;
                EXPECT_EQ(a[i].cluster, b[i].cluster) << c << " " << i;
                EXPECT_EQ(a[i].clusterLength, b[i].clusterLength) << c << " " << i;
                EXPECT_EQ(a[i].x, b[i].x) << c << " " << i;
                EXPECT_EQ(a[i].y, b[i].y) << c << " " << i;
                EXPECT_EQ(a[i].rtl, b[i].rtl) << c << " " << i;
                EXPECT_EQ(a[i].advance, b[i].advance) << c << " " << i;
                EXPECT_EQ(a[i].xOffset, b[i].xOffset) << c << " " << i;
                EXPECT_EQ(a[i].yOffset, b[i].yOffset) << c << " " << i;
                EXPECT_EQ(a[i].info.codepoint, b[i].info.codepoint) << c << " " << i;
            }
            if (::testing::Test::HasFailure())
                return;
        }
    }
}
