#include "Fonts/FontSet.h"
#include "Fonts/TextLayout.h"
#include "TestFonts.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace fonts;
using namespace fontstest;

namespace
{
    // A block font: every listed code point 10 px wide, line height 10 (ascent 8, descent 2).
    struct Block
    {
        FakeFace face;
        TextShaper shaper;
        FontHandle handle;

        Block() : face(Advances("abcdefghijklmnopqrstuvwxyz \xE2\x80\xA6\xD7\x90\xD7\x91\xD7\x92\xD7\x93", 10.0f))
        {
            handle.face = &face;
            handle.shaper = &shaper;
        }
    };

    core::Array<TextSpan> Spans(std::vector<std::string> texts)
    {
        core::Array<TextSpan> spans;
        for (const std::string& t : texts)
            spans.EmplaceBack().text = core::StringView(t.data(), t.size());
        return spans;
    }

    TextLayoutParams Params(Block& b, f32 width = 0.0f)
    {
        TextLayoutParams p;
        p.font = &b.handle;
        p.maxWidth = width;
        return p;
    }

    std::string LineText(const TextLayout& l, usize i)
    {
        core::StringView t = l.text;
        return std::string(t.Data() + l.lines[i].start, l.lines[i].end - l.lines[i].start);
    }

    // The runs of a line as text: glyph code points in x order, "~" for the ellipsis run.
    std::string Drawn(const TextLayout& l, u64 line)
    {
        std::vector<std::pair<f32, std::string>> glyphs;
        for (const GlyphRun& r : l.runs.AsSpan())
            if (r.line == line)
                for (const ShapedGlyph& g : r.glyphs.AsSpan())
                {
                    std::string c = r.span < 0 ? "~" : (g.info.codepoint < 128 ? std::string(1, char(g.info.codepoint)) : "H");
                    glyphs.push_back({g.x, c});
                }
        std::sort(glyphs.begin(), glyphs.end(), [](auto& a, auto& b) { return a.first < b.first; });
        std::string out;
        for (auto& g : glyphs)
            out += g.second;
        return out;
    }
} // namespace

TEST(TextLayout, EmptyAndBreaks)
{
    Block b;
    TextLayout empty = TextLayout::Build(core::Array<TextSpan>(), Params(b));
    ASSERT_EQ(empty.lines.Size(), 1u);
    EXPECT_EQ(empty.lines[0].start, 0u);
    EXPECT_EQ(empty.lines[0].end, 0u);
    EXPECT_FLOAT_EQ(empty.height, 10.0f);

    TextLayout two = TextLayout::Build(Spans({"a\n"}), Params(b));
    ASSERT_EQ(two.lines.Size(), 2u);
    EXPECT_EQ(two.lines[1].start, 2u);
    EXPECT_FLOAT_EQ(two.lines[1].top, 10.0f);
    EXPECT_FLOAT_EQ(two.height, 20.0f);
}

TEST(TextLayout, WrappingAndLongWords)
{
    Block b;
    TextLayout whole = TextLayout::Build(Spans({"abcdef"}), Params(b, 50.0f));
    EXPECT_EQ(whole.lines.Size(), 1u);
    TextLayoutParams p = Params(b, 50.0f);
    p.breakLongWords = 1;
    TextLayout cut = TextLayout::Build(Spans({"abcdefghijkl"}), p);
    ASSERT_EQ(cut.lines.Size(), 3u);
    EXPECT_EQ(LineText(cut, 0), "abcde");
    EXPECT_EQ(LineText(cut, 2), "kl");
    // A combining mark never starts the tail.
    TextLayout narrow = TextLayout::Build(Spans({"e\xCC\x81xyz"}), [&] {
        TextLayoutParams q = Params(b, 5.0f);
        q.breakLongWords = 1;
        return q;
    }());
    EXPECT_EQ(LineText(narrow, 0), "e\xCC\x81");

    // Trailing spaces do not wrap a word that fits, and the width leaves them out.
    TextLayout spaces = TextLayout::Build(Spans({"ab cd"}), Params(b, 20.0f));
    ASSERT_EQ(spaces.lines.Size(), 2u);
    EXPECT_EQ(LineText(spaces, 0), "ab ");
    EXPECT_FLOAT_EQ(spaces.lines[0].width, 20.0f);
}

TEST(TextLayout, LongWordsAreCutInWorkProportionalToTheirLength)
{
    struct Case
    {
        f32 width;
        usize perLine;
        usize lines;
        const char* last;
    };
    // A 7,001-letter word and one more, cut to lines of 1, 5 and 500 letters.
    const std::string word(7001, 'a');
    for (const Case& c : {Case{10.0f, 1, 7002, "b"}, Case{55.0f, 5, 1401, "a b"}, Case{5000.0f, 500, 15, "a b"}})
    {
        Block b;
        TextLayoutParams p = Params(b, c.width);
        p.breakLongWords = 1;
        TextLayout l = TextLayout::Build(Spans({word + " b"}), p);
        ASSERT_EQ(l.lines.Size(), c.lines) << c.width;
        for (usize i = 0; i < word.size() / c.perLine; ++i)
            ASSERT_EQ(LineText(l, i).substr(0, c.perLine), std::string(c.perLine, 'a')) << c.width << " line " << i;
        EXPECT_EQ(LineText(l, c.lines - 1), c.last) << c.width;
        // Every letter is looked up a bounded number of times, not once per line cut before it.
        EXPECT_LT(b.face.glyphLookups, 64u * word.size()) << c.width;
    }
}

TEST(TextLayout, TheLineClampStopsMakingLines)
{
    Block b;
    TextLayoutParams p = Params(b, 50.0f);
    p.breakLongWords = 1;
    p.lineClamp = 2;
    const std::string word(7001, 'a');
    TextLayout l = TextLayout::Build(Spans({word}), p);
    ASSERT_EQ(l.lines.Size(), 2u);
    EXPECT_TRUE(l.clamped);
    EXPECT_FLOAT_EQ(l.height, 20.0f);
    EXPECT_EQ(LineText(l, 1), "aaaaa");
    // The word is measured once whole; the two kept lines cost next to nothing more.
    EXPECT_LT(b.face.glyphLookups, 4u * word.size());

    // A clamp that the text just fills is not a clamp, unless a line feed opens another line.
    TextLayoutParams q = Params(b, 50.0f);
    q.lineClamp = 2;
    EXPECT_FALSE(TextLayout::Build(Spans({"ab cd"}), q).clamped);
    TextLayout feed = TextLayout::Build(Spans({"ab\ncd\n"}), q);
    EXPECT_TRUE(feed.clamped);
    EXPECT_EQ(feed.lines.Size(), 2u);
    TextLayout three = TextLayout::Build(Spans({"ab\ncd\nef"}), q);
    EXPECT_TRUE(three.clamped);
    EXPECT_EQ(LineText(three, 1), "cd");
}

TEST(TextLayout, ClampAndEllipsis)
{
    Block b;
    TextLayoutParams p = Params(b, 40.0f);
    p.lineClamp = 2;
    p.textOverflow = 1;
    TextLayout clamped = TextLayout::Build(Spans({"ab cd ef gh ij"}), p);
    ASSERT_EQ(clamped.lines.Size(), 2u);
    EXPECT_TRUE(clamped.clamped);
    EXPECT_FLOAT_EQ(clamped.height, 20.0f);
    EXPECT_EQ(clamped.lines[1].ellipsized, 1);
    // The trailing space of the kept text is clipped before the ellipsis.
    EXPECT_EQ(Drawn(clamped, 1), "cd~");

    struct Case
    {
        u8 overflow;
        const char* drawn;
    };
    const Case cases[] = {{1, "abcd~"}, {2, "~ghij"}, {3, "ab~ij"}};
    for (const Case& c : cases)
    {
        TextLayoutParams q = Params(b, 55.0f);
        q.wraps = 0;
        q.textOverflow = c.overflow;
        TextLayout l = TextLayout::Build(Spans({"abcdefghij"}), q);
        EXPECT_EQ(Drawn(l, 0), c.drawn) << int(c.overflow);
        EXPECT_FLOAT_EQ(l.lines[0].width, 50.0f) << int(c.overflow);
        EXPECT_EQ(l.lines[0].ellipsized, 1);
    }
    // Within the 0.01 tolerance nothing happens.
    TextLayoutParams q = Params(b, 99.995f);
    q.wraps = 0;
    q.textOverflow = 1;
    EXPECT_EQ(TextLayout::Build(Spans({"abcdefghij"}), q).lines[0].ellipsized, 0);
}

TEST(TextLayout, EllipsisOnRightToLeftLines)
{
    InstallBidiLevelProvider();
    Block b;
    struct Case
    {
        u8 overflow;
        const char* drawn;
    };
    // On a right-to-left line the logical end is on the left.
    const Case cases[] = {{1, "~HHH"}, {2, "HHH~"}, {3, "H~H"}};
    for (const Case& c : cases)
    {
        TextLayoutParams q = Params(b, 45.0f);
        q.wraps = 0;
        q.direction = 2;
        q.textOverflow = c.overflow;
        TextLayout l = TextLayout::Build(Spans({"\xD7\x90\xD7\x91\xD7\x92\xD7\x93\xD7\x90\xD7\x91"}), q);
        EXPECT_EQ(l.lines[0].rtl, 1);
        EXPECT_EQ(Drawn(l, 0), c.drawn) << int(c.overflow);
    }
}

TEST(TextLayout, AlignmentAndBidiOrder)
{
    InstallBidiLevelProvider();
    Block b;
    TextLayoutParams centre = Params(b);
    centre.alignment = 1;
    EXPECT_EQ(TextLayout::Build(Spans({"abc"}), centre).lines[0].x, 0.0f);
    TextLayoutParams wide = Params(b, 100.0f);
    wide.alignment = 1;
    wide.wraps = 0;
    TextLayout l = TextLayout::Build(Spans({"abcdefghijkl"}), wide);
    EXPECT_FLOAT_EQ(l.lines[0].x, -10.0f);
    EXPECT_FLOAT_EQ(l.runs[0].x, -10.0f);

    // A Hebrew word inside Latin keeps logical item order; its glyphs run right to left (the
    // space after it is cut off at the paragraph level).
    TextLayout mixed = TextLayout::Build(Spans({"ab \xD7\x90\xD7\x91 cd"}), Params(b));
    EXPECT_EQ(mixed.lines[0].rtl, 0);
    ASSERT_EQ(mixed.runs.Size(), 4u);
    EXPECT_FLOAT_EQ(mixed.runs[2].x, 50.0f);
    EXPECT_FLOAT_EQ(mixed.runs[1].x, 30.0f);
    EXPECT_EQ(mixed.runs[1].glyphs[0].info.codepoint, 0x5d1u);

    // Right to left: trailing spaces of the last item sit left of 0.
    TextLayoutParams rtl = Params(b);
    rtl.direction = 2;
    TextLayout r = TextLayout::Build(Spans({"\xD7\x90 "}), rtl);
    EXPECT_EQ(r.lines[0].rtl, 1);
    EXPECT_FLOAT_EQ(r.runs[0].x, -10.0f);
    EXPECT_FLOAT_EQ(r.lines[0].width, 10.0f);
}

TEST(TextLayout, SplitItemsByBidi)
{
    Block b;
    core::Array<LayoutItem> items;
    LayoutItem& it = items.EmplaceBack();
    it.text = "abc";
    it.font.primary = &b.handle;
    it.Measure(0.0f);
    EXPECT_FALSE(SplitItemsByBidi(items, 0, false, 0.0f));
    EXPECT_EQ(items.Size(), 1u);

    // Without a provider a right-to-left text is not cut but marks its paragraph.
    SetBidiLevelProvider(nullptr);
    items[0].text = "\xD7\x90\xD7\x91";
    EXPECT_TRUE(SplitItemsByBidi(items, 2, false, 0.0f));
    EXPECT_EQ(items[0].level, 0);
    EXPECT_EQ(items[0].paragraphLevel, 1);
    EXPECT_EQ(items[0].direction, 0);

    // With one, three Latin letters glued to Hebrew are cut in two items, each measured.
    InstallBidiLevelProvider();
    items[0].text = "abc\xD7\x90\xD7\x91";
    items[0].level = items[0].paragraphLevel = 0;
    items[0].Measure(1.0f);
    f32 whole = items[0].width;
    EXPECT_TRUE(SplitItemsByBidi(items, 1, false, 1.0f));
    ASSERT_EQ(items.Size(), 2u);
    EXPECT_EQ(items[0].direction, 1);
    EXPECT_EQ(items[1].direction, 2);
    EXPECT_EQ(items[1].offset, 3u);
    EXPECT_FLOAT_EQ(items[0].width + items[1].width, whole);
}

TEST(TextLayout, UnderlinesIconsAndLinks)
{
    Block b;
    core::Array<TextSpan> spans = Spans({"ab cd", "", "e"});
    spans[0].underline = true;
    spans[1].image = core::StringView("star.svg");
    spans[1].underline = true;
    spans[2].link = core::StringView("go");
    TextLayout l = TextLayout::Build(spans, Params(b));
    ASSERT_EQ(l.icons.Size(), 1u);
    EXPECT_FLOAT_EQ(l.icons[0].width, 16.0f);
    EXPECT_FLOAT_EQ(l.icons[0].x, 50.0f);
    ASSERT_EQ(l.underlines.Size(), 3u);
    // Underlines join across words: the first covers "ab " whole.
    EXPECT_FLOAT_EQ(l.underlines[0].width, 30.0f);
    EXPECT_FLOAT_EQ(l.underlines[2].width, 16.0f);
    ASSERT_EQ(l.links.Size(), 1u);
    EXPECT_FLOAT_EQ(l.links[0].x, 66.0f);
    EXPECT_EQ(std::string(core::StringView(l.text).Data(), core::StringView(l.text).Size()), "ab cd\xEF\xBF\xBC" "e");
}

TEST(TextLayout, FaceMatchingOrder)
{
    i32 order[9];
    usize n = FontWeightMatchOrder(700, order);
    EXPECT_EQ(std::vector<i32>(order, order + n), (std::vector<i32>{700, 800, 900, 600, 500, 400, 300, 200, 100}));
    n = FontWeightMatchOrder(400, order);
    EXPECT_EQ(std::vector<i32>(order, order + n), (std::vector<i32>{400, 500, 300, 200, 100, 600, 700, 800, 900}));
    n = FontWeightMatchOrder(250, order);
    EXPECT_EQ(std::vector<i32>(order, order + n), (std::vector<i32>{300, 200, 100, 400, 500, 600, 700, 800, 900}));
    EXPECT_EQ(BolderWeight(300), 400);
    EXPECT_EQ(BolderWeight(500), 700);
    EXPECT_EQ(BolderWeight(600), 900);

    FONTS_REQUIRE_DEJAVU(bytes);
    TrueTypeFontSet set;
    core::Span<const u8> data(bytes.data(), bytes.size());
    ASSERT_EQ(set.AddFontData("Sans", data, FontBakeSettings()), core::ErrorCode::Ok);
    ASSERT_EQ(set.AddFontData("Sans Medium", data, FontBakeSettings()), core::ErrorCode::Ok);
    FaceMatch m = MatchFontFace(&set, "Sans", 700, true);
    EXPECT_EQ(core::StringView(m.name), core::StringView("Sans Medium"));
    EXPECT_EQ(m.synthBold, 1);
    EXPECT_EQ(m.synthItalic, 1);
    FaceMatch none = MatchFontFace(&set, "Serif", 600, false);
    EXPECT_EQ(core::StringView(none.name), core::StringView("Serif"));
    EXPECT_EQ(none.synthBold, 1);

    // Without a font set a span size has no effect; bold and italic are synthesised.
    Block b;
    TextSpan span;
    span.hasSize = true;
    span.size = 40.0f;
    span.bold = true;
    span.italic = true;
    RunFont rf = ResolveRunFont(span, Params(b));
    EXPECT_EQ(rf.size, 16.0f);
    EXPECT_EQ(rf.synthBold, 1);
    EXPECT_EQ(rf.synthItalic, 1);
}
