#include "Fonts/FontSet.h"
#include "Fonts/HarfBuzz.h"
#include "Fonts/TextLayout.h"
#include "TestFonts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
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
        return std::string(t.Data() + l.LineStart(i), l.LineEnd(i) - l.LineStart(i));
    }

    // The runs of a line as text: glyph code points in x order, "~" for the ellipsis run.
    std::string Drawn(const TextLayout& l, u64 line)
    {
        std::vector<std::pair<f32, std::string>> glyphs;
        for (const GlyphRun& r : l.glyphRuns)
            if (l.LineOfRun(r) == line)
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
    ASSERT_EQ(empty.textLines.Size(), 1u);
    EXPECT_EQ(empty.LineStart(0), 0u);
    EXPECT_EQ(empty.LineEnd(0), 0u);
    EXPECT_FLOAT_EQ(empty.height, 10.0f);

    TextLayout two = TextLayout::Build(Spans({"a\n"}), Params(b));
    ASSERT_EQ(two.textLines.Size(), 2u);
    EXPECT_EQ(two.LineStart(1), 2u);
    EXPECT_FLOAT_EQ(two.LineTop(1), 10.0f);
    EXPECT_FLOAT_EQ(two.height, 20.0f);
}

TEST(TextLayout, WrappingAndLongWords)
{
    Block b;
    TextLayout whole = TextLayout::Build(Spans({"abcdef"}), Params(b, 50.0f));
    EXPECT_EQ(whole.textLines.Size(), 1u);
    TextLayoutParams p = Params(b, 50.0f);
    p.breakLongWords = 1;
    TextLayout cut = TextLayout::Build(Spans({"abcdefghijkl"}), p);
    ASSERT_EQ(cut.textLines.Size(), 3u);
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
    ASSERT_EQ(spaces.textLines.Size(), 2u);
    EXPECT_EQ(LineText(spaces, 0), "ab ");
    EXPECT_FLOAT_EQ(spaces.textLines[0].width, 20.0f);
    // Nor do they push a later word to the next line: "cd " ends exactly at the width.
    TextLayout exact = TextLayout::Build(Spans({"ab cd "}), Params(b, 50.0f));
    EXPECT_EQ(exact.textLines.Size(), 1u);
    EXPECT_EQ(TextLayout::Build(Spans({"ab cde"}), Params(b, 50.0f)).textLines.Size(), 2u);
}

TEST(TextLayout, ASetLineHeightCentresTheTextInIt)
{
    // The test font's lines are 10 px (ascent 8): in 20 px lines the text sits 5 px lower.
    Block b;
    TextLayoutParams p = Params(b);
    p.lineHeight = 20.0f;
    TextLayout l = TextLayout::Build(Spans({"a\nb"}), p);
    ASSERT_EQ(l.textLines.Size(), 2u);
    EXPECT_FLOAT_EQ(l.LineBaseline(0), 13.0f);
    EXPECT_FLOAT_EQ(l.LineBaseline(1), 33.0f);
    EXPECT_FLOAT_EQ(l.height, 40.0f);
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
        ASSERT_EQ(l.textLines.Size(), c.lines) << c.width;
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
    ASSERT_EQ(l.textLines.Size(), 2u);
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
    EXPECT_EQ(feed.textLines.Size(), 2u);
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
    ASSERT_EQ(clamped.textLines.Size(), 2u);
    EXPECT_TRUE(clamped.clamped);
    EXPECT_FLOAT_EQ(clamped.height, 20.0f);
    EXPECT_EQ(clamped.textLines[1].ellipsized, 1);
    // The trailing space of the kept text is clipped before the ellipsis.
    EXPECT_EQ(Drawn(clamped, 1), "cd~");

    // The ellipsis run stands at the line's end offset for an end ellipsis and at its start
    // offset otherwise.
    struct Case
    {
        u8 overflow;
        const char* drawn;
        u64 ellipsisAt;
    };
    const Case cases[] = {{1, "abcd~", 10}, {2, "~ghij", 0}, {3, "ab~ij", 0}};
    for (const Case& c : cases)
    {
        TextLayoutParams q = Params(b, 55.0f);
        q.wraps = 0;
        q.textOverflow = c.overflow;
        TextLayout l = TextLayout::Build(Spans({"abcdefghij"}), q);
        EXPECT_EQ(Drawn(l, 0), c.drawn) << int(c.overflow);
        usize ellipses = 0;
        for (const GlyphRun& run : l.glyphRuns)
            if (run.span < 0)
            {
                ++ellipses;
                EXPECT_EQ(run.start, c.ellipsisAt) << int(c.overflow);
                EXPECT_EQ(run.end, c.ellipsisAt) << int(c.overflow);
            }
        EXPECT_EQ(ellipses, 1u) << int(c.overflow);
        EXPECT_FLOAT_EQ(l.textLines[0].width, 50.0f) << int(c.overflow);
        EXPECT_EQ(l.textLines[0].ellipsized, 1);
    }
    // Within the 0.01 tolerance nothing happens.
    TextLayoutParams q = Params(b, 99.995f);
    q.wraps = 0;
    q.textOverflow = 1;
    EXPECT_EQ(TextLayout::Build(Spans({"abcdefghij"}), q).textLines[0].ellipsized, 0);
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
        EXPECT_EQ(l.textLines[0].rtl, 1);
        EXPECT_EQ(Drawn(l, 0), c.drawn) << int(c.overflow);
    }
}

TEST(TextLayout, AlignmentAndBidiOrder)
{
    InstallBidiLevelProvider();
    Block b;
    TextLayoutParams centre = Params(b);
    centre.alignment = 1;
    EXPECT_EQ(TextLayout::Build(Spans({"abc"}), centre).textLines[0].x, 0.0f);
    TextLayoutParams wide = Params(b, 100.0f);
    wide.alignment = 1;
    wide.wraps = 0;
    TextLayout l = TextLayout::Build(Spans({"abcdefghijkl"}), wide);
    EXPECT_FLOAT_EQ(l.textLines[0].x, -10.0f);
    EXPECT_FLOAT_EQ(l.glyphRuns[0].x, -10.0f);

    // A Hebrew word inside Latin keeps logical item order; its glyphs run right to left (the
    // space after it is cut off at the paragraph level).
    TextLayout mixed = TextLayout::Build(Spans({"ab \xD7\x90\xD7\x91 cd"}), Params(b));
    EXPECT_EQ(mixed.textLines[0].rtl, 0);
    ASSERT_EQ(mixed.glyphRuns.Size(), 4u);
    EXPECT_FLOAT_EQ(mixed.glyphRuns[2].x, 50.0f);
    EXPECT_FLOAT_EQ(mixed.glyphRuns[1].x, 30.0f);
    EXPECT_EQ(mixed.glyphRuns[1].glyphs[0].info.codepoint, 0x5d1u);

    // Right to left: trailing spaces of the last item sit left of 0.
    TextLayoutParams rtl = Params(b);
    rtl.direction = 2;
    TextLayout r = TextLayout::Build(Spans({"\xD7\x90 "}), rtl);
    EXPECT_EQ(r.textLines[0].rtl, 1);
    EXPECT_FLOAT_EQ(r.glyphRuns[0].x, -10.0f);
    EXPECT_FLOAT_EQ(r.textLines[0].width, 10.0f);

    // Right to left, the logically last word comes first and only its letters take room: the
    // word before it starts where they end.
    TextLayout two = TextLayout::Build(Spans({"\xD7\x90\xD7\x91 \xD7\x92\xD7\x93 "}), rtl);
    ASSERT_EQ(two.glyphRuns.Size(), 2u);
    EXPECT_FLOAT_EQ(two.glyphRuns[1].x, -10.0f);
    EXPECT_FLOAT_EQ(two.glyphRuns[0].x, 20.0f);
    // A line that wraps after a stretch of spaces between right-to-left words ends in those
    // spaces, which take the paragraph's level there: no run of the line lies left of it.
    TextLayout spaces = TextLayout::Build(Spans({"\xD7\x90\xD7\x91", "  ", "\xD7\x92\xD7\x93"}), Params(b, 30.0f));
    ASSERT_EQ(spaces.textLines.Size(), 2u);
    ASSERT_EQ(spaces.glyphRuns.Size(), 3u);
    EXPECT_FLOAT_EQ(spaces.glyphRuns[0].x, 0.0f);
    EXPECT_FLOAT_EQ(spaces.glyphRuns[1].x, 0.0f);

    // With the direction left open, the first strong character decides: the multiplication and
    // division signs do not, Arabic presentation forms do; without one (or without text) the
    // inherited direction does.
    struct Auto
    {
        const char* text;
        u8 inherited;
        u8 rtl;
    } autos[] = {{"\xC3\x97\xD7\x90", 0, 1}, {"\xC3\xB7\xD7\x90", 0, 1}, {"\xC3\x80\xD7\x90", 0, 0},
                 {"1 \xEF\xBA\x8E", 0, 1}, {"1 \xEF\xAD\x90", 0, 1}, {"1 \xE0\xA4\x85\xD7\x90", 0, 0},
                 {"12", 1, 1}, {"", 1, 1}, {"ab", 1, 0}, {"12", 0, 0}};
    for (const Auto& c : autos)
    {
        TextLayoutParams open = Params(b);
        open.direction = 0;
        open.inheritedRtl = c.inherited;
        EXPECT_EQ(TextLayout::Build(Spans({c.text}), open).textLines[0].rtl, c.rtl) << c.text << " " << int(c.inherited);
    }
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

namespace
{
    // Named handles, found by family at any size.
    struct NamedSet final : FontSet
    {
        std::vector<std::pair<std::string, FontHandle*>> fonts;

        FontHandle* FindFont(core::StringView family, f32) override
        {
            for (auto& f : fonts)
                if (family == core::StringView(f.first.data(), f.first.size()))
                    return f.second;
            return nullptr;
        }
        FontHandle* DefaultFont(f32) override { return nullptr; }
        const assets::ImageBuffer* AtlasImage(core::StringView, f32) override { return nullptr; }
        const assets::ImageBuffer* AtlasImageOf(u64) override { return nullptr; }
        core::StringView DefaultFamily() const override { return ""; }
        bool HasFamily(core::StringView name) const override
        {
            for (auto& f : fonts)
                if (name == core::StringView(f.first.data(), f.first.size()))
                    return true;
            return false;
        }
    };

    // A face with its own shaper in a handle.
    struct Face
    {
        FakeFace face;
        TextShaper shaper;
        FontHandle handle;

        Face(const char* letters, f32 advance, bool shaped = true) : face(Advances(letters, advance))
        {
            handle.face = &face;
            handle.shaper = shaped ? &shaper : nullptr;
        }
    };
} // namespace

TEST(TextLayout, LetterSpacingWidensEveryGlyph)
{
    // Shaped or measured per code point, a glyph moves by the spacing of the code points before
    // it on its line and its advance takes its own.
    Block b;
    FontHandle unshaped;
    unshaped.face = &b.face;
    struct Case
    {
        const char* name;
        FontHandle* font;
        u8 unshaped;
    } cases[] = {{"shaped", &b.handle, 0}, {"unshaped", &unshaped, 1}};
    for (const Case& c : cases)
    {
        TextLayoutParams p;
        p.font = c.font;
        p.letterSpacing = 2.0f;
        TextLayout l = TextLayout::Build(Spans({"ab c"}), p);
        std::vector<ShapedGlyph> glyphs;
        for (const GlyphRun& run : l.glyphRuns)
        {
            EXPECT_EQ(run.unshaped, c.unshaped) << c.name;
            for (const ShapedGlyph& g : run.glyphs.AsSpan())
                glyphs.push_back(g);
        }
        ASSERT_EQ(glyphs.size(), 4u) << c.name;
        for (usize i = 0; i < glyphs.size(); ++i)
        {
            EXPECT_FLOAT_EQ(glyphs[i].x, 12.0f * f32(i)) << c.name << " " << i;
            EXPECT_FLOAT_EQ(glyphs[i].advance, 12.0f) << c.name << " " << i;
        }
        EXPECT_FLOAT_EQ(l.textLines[0].width, 48.0f) << c.name;
    }
}

TEST(TextLayout, IconLinkAndUnderlineBoxes)
{
    // An icon stands on the baseline of a line set taller than its text; a link covers each
    // item whole, trailing space included, from the line's top to its bottom; underlines join
    // words and stop at the last word's letters.
    Block b;
    core::Array<TextSpan> spans = Spans({"ab ", "", "e f"});
    spans[1].image = core::StringView("star.svg");
    spans[2].link = core::StringView("go");
    spans[2].underline = true;
    TextLayoutParams p = Params(b);
    p.lineHeight = 40.0f;
    TextLayout l = TextLayout::Build(spans, p);
    // Ascent 16 (the icon), descent 2, centred in 40: baseline 27.
    ASSERT_FLOAT_EQ(l.LineBaseline(0), 27.0f);
    struct Box
    {
        const char* name;
        const core::Array<TextBox>* boxes;
        usize index;
        f32 x, y, width, height;
    } boxes[] = {{"icon", &l.icons, 0, 30.0f, 11.0f, 16.0f, 16.0f},
                 {"link of e", &l.links, 0, 46.0f, 0.0f, 20.0f, 40.0f},
                 {"link of f", &l.links, 1, 66.0f, 0.0f, 10.0f, 40.0f},
                 {"underline of e", &l.underlines, 0, 46.0f, 28.2f, 20.0f, 1.0f},
                 {"underline of f", &l.underlines, 1, 66.0f, 28.2f, 10.0f, 1.0f}};
    EXPECT_EQ(l.icons.Size(), 1u);
    EXPECT_EQ(l.links.Size(), 2u);
    EXPECT_EQ(l.underlines.Size(), 2u);
    for (const Box& box : boxes)
    {
        ASSERT_LT(box.index, box.boxes->Size()) << box.name;
        const TextBox& t = (*box.boxes)[box.index];
        EXPECT_FLOAT_EQ(t.x, box.x) << box.name;
        EXPECT_FLOAT_EQ(t.y, box.y) << box.name;
        EXPECT_FLOAT_EQ(t.width, box.width) << box.name;
        EXPECT_FLOAT_EQ(t.height, box.height) << box.name;
    }

    // The underline of a right-to-left word ending its line starts after the trailing space
    // that lies left of it.
    InstallBidiLevelProvider();
    core::Array<TextSpan> hebrew = Spans({"\xD7\x90\xD7\x91 "});
    hebrew[0].underline = true;
    TextLayoutParams rtl = Params(b);
    rtl.direction = 2;
    TextLayout r = TextLayout::Build(hebrew, rtl);
    ASSERT_EQ(r.underlines.Size(), 1u);
    EXPECT_FLOAT_EQ(r.glyphRuns[0].x, -10.0f);
    EXPECT_FLOAT_EQ(r.underlines[0].x, 0.0f);
    EXPECT_FLOAT_EQ(r.underlines[0].width, 20.0f);
}

TEST(TextLayout, FallbackFacesMeasureAndSplitRuns)
{
    // Measured by face runs (no shaper): a letter goes to the first face that has it, a digit or
    // punctuation stays with the face before it when that face has it.
    Face latin("abcdefghijklmnopqrstuvwxyz 1", 10.0f, false);
    Face greek("\xCE\xB1" "c1", 7.0f, false);
    NamedSet set;
    set.fonts = {{"Greek", &greek.handle}};
    struct Case
    {
        const char* text;
        f32 width;
    } cases[] = {{"\xCE\xB1" "c", 17.0f}, {"\xCE\xB1" "1", 14.0f}, {"a" "\xCE\xB1", 17.0f}, {"1a", 20.0f}};
    for (const Case& c : cases)
    {
        TextLayoutParams p;
        p.font = &latin.handle;
        p.fontSet = &set;
        p.familyList = core::StringView("Greek");
        EXPECT_FLOAT_EQ(TextLayout::Build(Spans({c.text}), p).textLines[0].width, c.width) << c.text;
    }

    // Shaped right to left, a fallback face's glyphs make a run of that face over the bytes of
    // all its glyphs, whichever comes first on the pen.
    InstallBidiLevelProvider();
    Face primary("abcdefghijklmnopqrstuvwxyz ", 10.0f);
    Face hebrew("\xD7\x90\xD7\x91", 7.0f);
    NamedSet hebrewSet;
    hebrewSet.fonts = {{"Hebrew", &hebrew.handle}};
    TextLayoutParams p;
    p.font = &primary.handle;
    p.fontSet = &hebrewSet;
    p.familyList = core::StringView("Hebrew");
    TextLayout l = TextLayout::Build(Spans({"ab \xD7\x90\xD7\x91"}), p);
    ASSERT_EQ(l.glyphRuns.Size(), 2u);
    EXPECT_EQ(l.glyphRuns[0].font, &primary.handle);
    const GlyphRun& run = l.glyphRuns[1];
    EXPECT_EQ(run.font, &hebrew.handle);
    EXPECT_EQ(run.start, 3u);
    EXPECT_EQ(run.end, 7u);
    EXPECT_FLOAT_EQ(run.x, 30.0f);
    EXPECT_FLOAT_EQ(run.width, 14.0f);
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
    EXPECT_EQ(BolderWeight(349), 400);
    EXPECT_EQ(BolderWeight(350), 700);
    EXPECT_EQ(BolderWeight(549), 700);
    EXPECT_EQ(BolderWeight(550), 900);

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

namespace
{
    // A shaper passing every call to another, counting the runs it shapes; whether layouts may
    // keep measured glyphs is the test's to say.
    struct ForwardingShaper final : TextShaper
    {
        TextShaper* inner = nullptr;
        bool keepsMeasured = false;
        u32 runs = 0;

        ShapeResult ShapeParagraph(const ShapeRequest& request, core::Array<ShapedGlyph>& glyphs) override
        {
            return inner->ShapeParagraph(request, glyphs);
        }
        ShapeResult ShapeRun(FontFace& face, core::StringView text, f32 x, f32 y, core::Array<ShapedGlyph>& glyphs) override
        {
            ++runs;
            return inner->ShapeRun(face, text, x, y, glyphs);
        }
        ShapeResult ShapeDirectionalRun(const ShapeRequest& request, const core::Array<u32>& codepoints, const core::Array<u64>& offsets,
                                        u64 first, u64 end, u8 direction, f32 x, f32 y, core::Array<ShapedGlyph>& glyphs) override
        {
            return inner->ShapeDirectionalRun(request, codepoints, offsets, first, end, direction, x, y, glyphs);
        }
        bool ShapesRunsAsParagraphs() const override { return keepsMeasured; }
    };

    void Bits(std::string& out, f32 v)
    {
        char text[16];
        u32 bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        std::snprintf(text, sizeof text, " %08x", bits);
        out += text;
    }

    // Everything a layout holds, floats as their bits.
    std::string EveryField(const TextLayout& l)
    {
        std::string out(core::StringView(l.text).Data(), core::StringView(l.text).Size());
        Bits(out, l.width);
        Bits(out, l.height);
        out += l.clamped ? " clamped\n" : "\n";
        for (usize i = 0; i < l.textLines.Size(); ++i)
        {
            const TextLine& line = l.textLines[i];
            for (f32 v : {l.LineTop(i), line.height, l.LineBaseline(i), line.x, line.width})
                Bits(out, v);
            out += " " + std::to_string(l.LineStart(i)) + "-" + std::to_string(l.LineEnd(i)) + " " + std::to_string(line.ellipsized) +
                   std::to_string(line.rtl) + "\n";
        }
        for (const GlyphRun& run : l.glyphRuns)
        {
            for (f32 v : {run.color.r, run.color.g, run.color.b, run.color.a, run.size, run.baseline, run.x, run.width})
                Bits(out, v);
            out += " " + std::to_string(run.synthBold) + std::to_string(run.synthItalic) + std::to_string(run.unshaped) + " " +
                   std::to_string(run.start) + "-" + std::to_string(run.end) + " " + std::to_string(l.LineOfRun(run)) + " " +
                   std::to_string(run.span) + ":";
            for (usize i = 0; i < run.glyphs.Size(); ++i)
            {
                const ShapedGlyph& g = run.glyphs[i];
                out += " " + std::to_string(g.cluster) + "/" + std::to_string(g.glyphIndex) + "/" + std::to_string(g.clusterLength) + "/" +
                       std::to_string(g.faceIndex) + std::to_string(g.rtl) + "/" + std::to_string(g.info.codepoint) + "/" +
                       std::to_string(g.info.glyphIndex);
                for (f32 v : {g.x, g.y, g.advance, g.xOffset, g.yOffset, g.info.advanceWidth})
                    Bits(out, v);
                out += " [" + std::to_string(run.clusterStarts[i]) + "," + std::to_string(run.clusterEnds[i]) + ")";
            }
            out += "\n";
        }
        for (const core::Array<TextBox>* boxes : {&l.icons, &l.underlines, &l.links})
            for (const TextBox& b : boxes->AsSpan())
            {
                for (f32 v : {b.x, b.y, b.width, b.height})
                    Bits(out, v);
                out += " " + std::to_string(b.span) + " " + std::to_string(b.line) + "\n";
            }
        return out;
    }
} // namespace

TEST(TextLayout, KeptMeasuredGlyphsAreTheRunsShapedAgain)
{
    // A layout keeps the glyphs it measured for a run placed at the start of a line, when the
    // shaper says its runs are paragraphs of one face; every field is as shaping the run again
    // gives, for words at and away from a line's start, wrapped, cut, spaced, aligned, marked
    // with an ellipsis, clamped, underlined and right to left.
    FONTS_REQUIRE_DEJAVU(bytes);
    InstallBidiLevelProvider();
    TrueTypeFace face;
    ASSERT_EQ(face.Load(ToArray(bytes), 14.0f), core::ErrorCode::Ok);
    InstallHarfBuzzShaper();
    TextShaper* harfBuzz = CreateTextShaper(core::DefaultAllocator());
    ASSERT_NE(harfBuzz, nullptr);
    ASSERT_TRUE(harfBuzz->ShapesRunsAsParagraphs());
    ForwardingShaper keeping, shaping;
    keeping.inner = shaping.inner = harfBuzz;
    keeping.keepsMeasured = true;
    FontHandle keptFont, shapedFont;
    keptFont.face = shapedFont.face = &face;
    keptFont.shaper = &keeping;
    shapedFont.shaper = &shaping;
    struct Case
    {
        std::vector<std::string> spans;
        f32 width;
        void (*set)(TextLayoutParams&);
    };
    auto none = [](TextLayoutParams&) {};
    const Case cases[] = {
        {{"office"}, 0.0f, none},
        {{"AV fi ffi waves, Wa"}, 0.0f, none},
        {{"AV fi ffi waves, Wa"}, 60.0f, none},
        {{"  lead  and trail  "}, 0.0f, none},
        {{"one\ntwo\n\nfour"}, 0.0f, none},
        {{"first ", "second", " third"}, 0.0f, none},
        {{"spaced words"}, 0.0f, [](TextLayoutParams& p) { p.letterSpacing = 1.25f; }},
        {{"centred words"}, 200.0f, [](TextLayoutParams& p) { p.alignment = 1; }},
        {{"right"}, 90.5f, [](TextLayoutParams& p) { p.alignment = 2; }},
        {{"supercalifragilistic"}, 40.0f, [](TextLayoutParams& p) { p.breakLongWords = 1; }},
        {{"an ellipsis at the end"}, 70.0f, [](TextLayoutParams& p) {
             p.wraps = 0;
             p.textOverflow = 1;
         }},
        {{"in the middle of it all"}, 80.0f, [](TextLayoutParams& p) {
             p.wraps = 0;
             p.textOverflow = 3;
         }},
        {{"clamped to two lines of words here"}, 50.0f, [](TextLayoutParams& p) {
             p.lineClamp = 2;
             p.textOverflow = 1;
         }},
        {{"Hello \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D world"}, 0.0f, none},
        {{"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D office"}, 0.0f, [](TextLayoutParams& p) { p.direction = 2; }},
        {{"caf\xC3\xA9 \xE2\x82\xAC 5"}, 0.0f, none},
        {{"rtl paragraph"}, 0.0f, [](TextLayoutParams& p) { p.direction = 2; }},
    };
    for (const Case& c : cases)
    {
        core::Array<TextSpan> spans = Spans(c.spans);
        if (spans.Size() > 1)
            spans[1].underline = true;
        TextLayoutParams kept, shaped;
        kept.font = &keptFont;
        shaped.font = &shapedFont;
        kept.maxWidth = shaped.maxWidth = c.width;
        c.set(kept);
        c.set(shaped);
        shaping.runs = keeping.runs = 0;
        const TextLayout a = TextLayout::Build(spans, kept);
        const TextLayout b = TextLayout::Build(spans, shaped);
        EXPECT_EQ(EveryField(a), EveryField(b)) << c.spans[0];
        EXPECT_LE(keeping.runs, shaping.runs) << c.spans[0];
    }
    // The first word of a left-to-right line is not shaped again.
    const TextLayoutParams params = [&] {
        TextLayoutParams p;
        p.font = &keptFont;
        return p;
    }();
    keeping.runs = 0;
    TextLayout::Build(Spans({"office"}), params);
    EXPECT_EQ(keeping.runs, 0u);
    DestroyTextShaper(harfBuzz, core::DefaultAllocator());
}

TEST(TextLayout, OneWordTextsLayOutAsTheGeneralSteps)
{
    // A text of one word is laid out without the general steps' lists; its layout is theirs
    // field for field. The general steps are what a layout asking for an ellipsis at a width its
    // text fits (or at no width) takes, which marks nothing: the two must agree for every font
    // kind (shaped by HarfBuzz, by the default shaper, unshaped, with a fallback face, none),
    // alignment, spacing, line height, colour and synthesised style.
    FONTS_REQUIRE_DEJAVU(bytes);
    InstallHarfBuzzShaper();
    TrueTypeFontSet set;
    core::Span<const u8> data(bytes.data(), bytes.size());
    FontBakeSettings settings;
    settings.pixelHeight = 14.0f;
    ASSERT_EQ(set.AddFontData("Sans", data, settings), core::ErrorCode::Ok);
    ASSERT_EQ(set.AddFontData("Other", data, settings), core::ErrorCode::Ok);
    FontHandle* sans = set.FindFont("Sans", 14.0f);
    ASSERT_NE(sans, nullptr);
    ASSERT_NE(sans->shaper, nullptr);
    Block block;
    FontHandle unshaped;
    unshaped.face = &block.face;
    struct Font
    {
        const char* name;
        FontHandle* handle;
        FontSet* set;
        const char* familyList;
    };
    const Font fontsToTry[] = {{"harfbuzz", sans, nullptr, ""},
                               {"family list", sans, &set, "Sans"},
                               {"fallback", sans, &set, "Other, Sans"},
                               {"default shaper", &block.handle, nullptr, ""},
                               {"unshaped", &unshaped, nullptr, ""},
                               {"none", nullptr, nullptr, ""}};
    struct Variant
    {
        const char* name;
        f32 width;
        void (*set)(TextLayoutParams&, core::Array<TextSpan>&);
    };
    const Variant variants[] = {
        {"plain", 0.0f, [](TextLayoutParams&, core::Array<TextSpan>&) {}},
        {"boxed", 300.0f, [](TextLayoutParams&, core::Array<TextSpan>&) {}},
        {"centred", 300.0f, [](TextLayoutParams& p, core::Array<TextSpan>&) { p.alignment = 1; }},
        {"right", 250.5f, [](TextLayoutParams& p, core::Array<TextSpan>&) { p.alignment = 2; }},
        {"start", 300.0f, [](TextLayoutParams& p, core::Array<TextSpan>&) { p.alignment = 3; }},
        {"end", 300.0f, [](TextLayoutParams& p, core::Array<TextSpan>&) { p.alignment = 4; }},
        {"automatic direction", 300.0f, [](TextLayoutParams& p, core::Array<TextSpan>&) {
             p.direction = 0;
             p.alignment = 4;
         }},
        {"no wrapping", 300.0f, [](TextLayoutParams& p, core::Array<TextSpan>&) { p.wraps = 0; }},
        {"cut long words", 300.0f, [](TextLayoutParams& p, core::Array<TextSpan>&) { p.breakLongWords = 1; }},
        {"clamped", 300.0f, [](TextLayoutParams& p, core::Array<TextSpan>&) { p.lineClamp = 1; }},
        {"spaced", 300.0f, [](TextLayoutParams& p, core::Array<TextSpan>&) {
             p.letterSpacing = 1.25f;
             p.alignment = 1;
         }},
        {"tall lines", 0.0f, [](TextLayoutParams& p, core::Array<TextSpan>&) { p.lineHeight = 31.0f; }},
        {"short lines", 0.0f, [](TextLayoutParams& p, core::Array<TextSpan>&) { p.lineHeight = 3.0f; }},
        {"coloured", 0.0f, [](TextLayoutParams& p, core::Array<TextSpan>& s) {
             p.color = core::Color(0.25f, 0.5f, 0.75f, 1.0f);
             s[0].hasColor = true;
             s[0].color = core::Color(1.0f, 0.0f, 0.5f, 0.5f);
         }},
        {"bold", 0.0f, [](TextLayoutParams& p, core::Array<TextSpan>&) { p.weight = 700; }},
        {"italic span", 0.0f, [](TextLayoutParams&, core::Array<TextSpan>& s) { s[0].italic = true; }},
        {"sized span", 0.0f, [](TextLayoutParams&, core::Array<TextSpan>& s) {
             s[0].hasSize = true;
             s[0].size = 20.0f;
         }},
    };
    const char* const words[] = {"L123", "B12", "C", "office", "AVfi", "caf\xC3\xA9", "\xE2\x82\xAC" "5"};
    for (const Font& font : fontsToTry)
        for (const Variant& variant : variants)
            for (const char* word : words)
            {
                core::Array<TextSpan> spans = Spans({word});
                TextLayoutParams oneWord;
                oneWord.font = font.handle;
                oneWord.fontSet = font.set;
                oneWord.family = core::StringView("Sans");
                oneWord.familyList = core::StringView(font.familyList);
                oneWord.size = 14.0f;
                oneWord.maxWidth = variant.width;
                variant.set(oneWord, spans);
                TextLayoutParams general = oneWord;
                general.textOverflow = 1;
                const TextLayout a = TextLayout::Build(spans, oneWord);
                const TextLayout b = TextLayout::Build(spans, general);
                ASSERT_EQ(a.textLines.Size(), 1u) << font.name << " " << variant.name << " " << word;
                EXPECT_EQ(b.textLines[0].ellipsized, 0u);
                EXPECT_EQ(EveryField(a), EveryField(b)) << font.name << " " << variant.name << " " << word;
            }
}
