#include "Fonts/FontFace.h"
#include "Fonts/TextBlock.h"
#include "HarfBuzzShaper.h"
#include "TestFonts.h"

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace fonts;
using namespace fontstest;

namespace
{
    struct Block
    {
        FakeFace face{Advances("abcdefghijklmnopqrstuvwxyz \xE2\x80\xA6", 10.0f)};
        TextShaper shaper;
        FontHandle handle;
        TextBlock block;

        Block()
        {
            handle.face = &face;
            handle.shaper = &shaper;
            block.SetFont(&handle);
        }
    };

    std::vector<std::string> SpanTexts(TextBlock& block)
    {
        std::vector<std::string> out;
        for (const TextSpan& s : block.Spans().AsSpan())
            out.push_back(std::string(core::StringView(s.text).Data(), core::StringView(s.text).Size()));
        return out;
    }
} // namespace

TEST(TextBlock, CachesTwoWidthsFirstInFirstOut)
{
    Block b;
    b.block.SetText("abc def");
    const TextLayout* l100 = &b.block.Layout(100.0f);
    const TextLayout* l200 = &b.block.Layout(200.0f);
    EXPECT_NE(l100, l200);
    EXPECT_EQ(&b.block.Layout(100.0f), l100);
    // 300 replaces the entry filled first (width 100); 200 is still a hit.
    const TextLayout* l300 = &b.block.Layout(300.0f);
    EXPECT_EQ(l300, l100);
    EXPECT_EQ(&b.block.Layout(200.0f), l200);
    // The same text again keeps both entries; plain to rich with the same bytes does not.
    b.block.SetText("abc def");
    EXPECT_EQ(&b.block.Layout(200.0f), l200);
    b.block.SetRichText("abc def");
    EXPECT_TRUE(b.block.IsRich());
    // A NaN width never hits.
    const TextLayout& n1 = b.block.Layout(std::nanf(""));
    const TextLayout& n2 = b.block.Layout(std::nanf(""));
    EXPECT_NE(&n1, &n2);
}

namespace
{
    // Counts the shaping calls, so a test sees how many layouts a block actually made.
    class CountingShaper final : public TextShaper
    {
    public:
        ShapeResult ShapeParagraph(const ShapeRequest& request, core::Array<ShapedGlyph>& glyphs) override
        {
            ++calls;
            return TextShaper::ShapeParagraph(request, glyphs);
        }
        ShapeResult ShapeRun(FontFace& face, core::StringView text, f32 x, f32 y, core::Array<ShapedGlyph>& glyphs) override
        {
            ++calls;
            return TextShaper::ShapeRun(face, text, x, y, glyphs);
        }
        u32 calls = 0;
    };

    struct CountingBlock
    {
        FakeFace face{Advances("abcdefghijklmnopqrstuvwxyz ", 10.0f)};
        CountingShaper shaper;
        FontHandle handle;
        TextBlock block;
        u32 perLayout = 0;

        CountingBlock()
        {
            handle.face = &face;
            handle.shaper = &shaper;
            block.SetFont(&handle);
            block.SetText("abc");
            block.Layout(1.0f);
            perLayout = shaper.calls;
            block.SetText("abd");
            shaper.calls = 0;
        }
        // Layouts made since the last call.
        u32 Layouts()
        {
            u32 n = shaper.calls / perLayout;
            EXPECT_EQ(shaper.calls % perLayout, 0u);
            shaper.calls = 0;
            return n;
        }
    };
} // namespace

TEST(TextBlock, LaysOutOncePerWidthAndChange)
{
    CountingBlock b;
    ASSERT_GT(b.perLayout, 0u);
    b.block.Layout(100.0f);
    b.block.Layout(200.0f);
    b.block.Layout(100.0f);
    EXPECT_EQ(b.Layouts(), 2u);
    b.block.Layout(300.0f); // replaces the entry of width 100
    EXPECT_EQ(b.Layouts(), 1u);
    b.block.Layout(200.0f);
    EXPECT_EQ(b.Layouts(), 0u);
    b.block.Layout(100.0f);
    EXPECT_EQ(b.Layouts(), 1u);

    struct Step
    {
        const char* what;
        void (*change)(TextBlock&);
        u32 layouts; // of widths 100 and 300 after the change
    };
    const Step steps[] = {
        {"the same text", [](TextBlock& t) { t.SetText("abd"); }, 0},
        {"the same bytes as rich text", [](TextBlock& t) { t.SetRichText("abd"); }, 2},
        {"the same rich text", [](TextBlock& t) { t.SetRichText("abd"); }, 0},
        {"plain again", [](TextBlock& t) { t.SetText("abd"); }, 2},
        {"a negative line height (stored as 0, compared before)", [](TextBlock& t) { t.SetLineHeight(-5.0f); }, 2},
        {"line height 0 after it", [](TextBlock& t) { t.SetLineHeight(0.0f); }, 0},
        {"a negative line height again", [](TextBlock& t) { t.SetLineHeight(-5.0f); }, 2},
        {"an image source", [](TextBlock& t) { t.SetImageSource(reinterpret_cast<gui::ImageSourceCache*>(0x10)); }, 0},
        {"the same colour", [](TextBlock& t) { t.SetColor(core::Color(1, 1, 1, 1)); }, 0},
        {"another colour", [](TextBlock& t) { t.SetColor(core::Color(1, 0, 1, 1)); }, 2},
        {"a NaN letter spacing", [](TextBlock& t) { t.SetLetterSpacing(std::nanf("")); }, 2},
        {"a NaN letter spacing again (never equal)", [](TextBlock& t) { t.SetLetterSpacing(std::nanf("")); }, 2},
        {"the same composition", [](TextBlock& t) { t.SetComposition(0, 0); }, 0},
        {"a composition past the text (no split)", [](TextBlock& t) { t.SetComposition(0, 9); }, 2},
    };
    for (const Step& step : steps)
    {
        b.block.Layout(100.0f);
        b.block.Layout(300.0f);
        b.Layouts();
        step.change(b.block);
        b.block.Layout(100.0f);
        b.block.Layout(300.0f);
        EXPECT_EQ(b.Layouts(), step.layouts) << step.what;
    }
    // A NaN width never hits.
    b.block.Layout(std::nanf(""));
    b.block.Layout(std::nanf(""));
    EXPECT_EQ(b.Layouts(), 2u);
}

namespace
{
    // Every placed position of a layout, exactly.
    std::string Placement(const TextLayout& l)
    {
        std::ostringstream out;
        out.precision(9);
        out << l.width << " " << l.height << " " << l.clamped << "\n";
        for (usize i = 0; i < l.textLines.Size(); ++i)
        {
            const TextLine& line = l.textLines[i];
            out << l.LineTop(i) << " " << line.height << " " << l.LineBaseline(i) << " " << line.x << " " << line.width << " "
                << l.LineStart(i) << "-" << l.LineEnd(i) << " " << u32(line.ellipsized) << u32(line.rtl) << "\n";
        }
        for (const GlyphRun& run : l.glyphRuns)
        {
            out << run.x << " " << run.width << " " << run.baseline << " " << l.LineOfRun(run) << " " << run.start << "-" << run.end << ":";
            for (const ShapedGlyph& g : run.glyphs.AsSpan())
                out << " " << g.glyphIndex << "@" << g.x << "," << g.y << "+" << g.advance;
            out << "\n";
        }
        for (const core::Array<TextBox>* boxes : {&l.icons, &l.underlines, &l.links})
            for (const TextBox& b : boxes->AsSpan())
                out << b.x << "," << b.y << " " << b.width << "x" << b.height << " " << b.line << "\n";
        return out.str();
    }
} // namespace

TEST(TextBlock, ARealignedLayoutIsTheLayoutBuiltAtItsWidth)
{
    // A text measured with no width, then laid out in boxes of other widths, after changes
    // that must drop the measured layout: each equals a fresh block's layout at that width.
    struct Step
    {
        const char* what;
        void (*change)(TextBlock&);
    };
    const Step steps[] = {
        {"nothing", [](TextBlock&) {}},
        {"the alignment", [](TextBlock& t) { t.SetAlignment(2, 0); }},
        {"the text", [](TextBlock& t) { t.SetText("abc de\nf"); }},
        {"the direction", [](TextBlock& t) { t.SetDirection(2, 0); }},
        {"the letter spacing", [](TextBlock& t) { t.SetLetterSpacing(1.5f); }},
        {"wrapping", [](TextBlock& t) { t.SetWhiteSpace(0); }},
        {"an ellipsis", [](TextBlock& t) { t.SetTextOverflow(1); }},
    };
    auto start = [](TextBlock& t) {
        t.SetWhiteSpace(1);
        t.SetAlignment(1, 0);
        t.SetText("abcdefg");
    };
    CountingBlock b;
    start(b.block);
    for (usize k = 0; k < std::size(steps); ++k)
    {
        b.block.Layout(0.0f);
        b.block.Layout(45.0f);
        steps[k].change(b.block);
        b.block.Layout(0.0f);
        for (f32 width : {45.0f, 33.5f, 0.0f, 45.0f, 120.25f})
        {
            CountingBlock fresh;
            start(fresh.block);
            for (usize i = 0; i <= k; ++i)
                steps[i].change(fresh.block);
            EXPECT_EQ(Placement(b.block.Layout(width)), Placement(fresh.block.Layout(width))) << steps[k].what << " " << width;
        }
    }
}

// A block that shares layouts across widths reuses one only while no width could change it; each
// row's second layout is at another width and must match what a fresh block lays out there.
TEST(TextBlock, SharesALayoutAcrossWidthsOnlyWhileNoWidthChangesIt)
{
    struct Case
    {
        const char* what;
        u8 whiteSpace;
        i32 alignment;
        u8 direction;
        u8 overflow;
        const char* text;
        bool shared; // the layout of width 0 serves width 45 as it is or realigned, unshaped
    };
    const Case cases[] = {
        {"no wrap, start, left to right", 1, 3, 1, 0, "abcdefg", true},
        {"no wrap, left", 1, 0, 1, 0, "abcdefg", true},
        {"no wrap, centre", 1, 1, 1, 0, "abcdefg", true},
        {"no wrap, end", 1, 4, 1, 0, "abcdefg", true},
        {"no wrap, start, right to left", 1, 3, 2, 0, "abcdefg", true},
        {"no wrap, centre, two lines", 1, 1, 1, 0, "abc\nabcdefg", true},
        {"no wrap, ellipsis", 1, 3, 1, 1, "abcdefg", false},
        {"wrapping", 0, 3, 1, 0, "abcdefg", false},
    };
    for (const Case& c : cases)
    {
        CountingBlock b;
        b.block.SetShareLayoutAcrossWidths(true);
        b.block.SetWhiteSpace(c.whiteSpace);
        b.block.SetAlignment(c.alignment, 0);
        b.block.SetDirection(c.direction, 0);
        b.block.SetTextOverflow(c.overflow);
        b.block.SetText(c.text);
        b.shaper.calls = 0;
        b.block.Layout(0.0f);
        const u32 measured = b.shaper.calls;
        const TextLayout& shared = b.block.Layout(45.0f);
        // One layout's shaping when shared (an ellipsis shapes a run of its own, so only more is asked).
        if (c.shared)
            EXPECT_EQ(b.shaper.calls, measured) << c.what;
        else
            EXPECT_GT(b.shaper.calls, measured) << c.what;
        b.shaper.calls = 0;

        CountingBlock fresh;
        fresh.block.SetWhiteSpace(c.whiteSpace);
        fresh.block.SetAlignment(c.alignment, 0);
        fresh.block.SetDirection(c.direction, 0);
        fresh.block.SetTextOverflow(c.overflow);
        fresh.block.SetText(c.text);
        const TextLayout& expected = fresh.block.Layout(45.0f);
        ASSERT_EQ(shared.textLines.Size(), expected.textLines.Size()) << c.what;
        EXPECT_FLOAT_EQ(shared.width, expected.width) << c.what;
        for (usize l = 0; l < expected.textLines.Size(); ++l)
        {
            EXPECT_FLOAT_EQ(shared.textLines[l].x, expected.textLines[l].x) << c.what;
            EXPECT_EQ(shared.textLines[l].ellipsized, expected.textLines[l].ellipsized) << c.what;
        }
        EXPECT_EQ(Placement(shared), Placement(expected)) << c.what;
    }

    // A shared layout goes with the text, the font and the settings like any other.
    CountingBlock b;
    b.block.SetShareLayoutAcrossWidths(true);
    b.block.Layout(0.0f);
    b.Layouts();
    EXPECT_FLOAT_EQ(b.block.Layout(200.0f).width, 30.0f);
    b.block.SetText("abcd");
    EXPECT_FLOAT_EQ(b.block.Layout(200.0f).width, 40.0f);
    FakeFace wider{Advances("abcdefghijklmnopqrstuvwxyz ", 20.0f)};
    FontHandle handle;
    handle.face = &wider;
    handle.shaper = &b.shaper;
    b.block.SetFont(&handle);
    EXPECT_FLOAT_EQ(b.block.Layout(200.0f).width, 80.0f);
    b.block.SetWhiteSpace(0);
    EXPECT_EQ(b.block.Layout(50.0f).textLines.Size(), 1u);
    b.block.SetText("ab cd");
    EXPECT_EQ(b.block.Layout(50.0f).textLines.Size(), 2u);
    EXPECT_EQ(b.block.Layout(200.0f).textLines.Size(), 1u);
}

// A label measured with no width and drawn in its box: the measured layout turns into the box's
// in place, every size request is answered by whichever layout is held, and each layout asked for
// afterwards is a fresh block's at that width.
TEST(TextBlock, AMeasuredLayoutRealignedInPlaceAnswersEverySizeAndWidth)
{
    struct Case
    {
        const char* what;
        i32 alignment;
        u8 direction;
        const char* text;
        bool measureFirst; // else laid out in its box before any size is asked
    };
    const Case cases[] = {
        {"centre", 1, 1, "abcdefg", true},
        {"right", 2, 1, "abcdefg", true},
        {"end", 4, 1, "abc\nabcdefg", true},
        {"start, right to left", 3, 2, "abcdefg", true},
        {"start, left to right", 3, 1, "abcdefg", true},
        {"centre, drawn before measured", 1, 1, "abc\nabcdefg", false},
    };
    auto set = [](TextBlock& t, const Case& c) {
        t.SetWhiteSpace(1);
        t.SetAlignment(c.alignment, 1);
        t.SetDirection(c.direction, 0);
        t.SetText(c.text);
    };
    for (const Case& c : cases)
    {
        CountingBlock fresh;
        set(fresh.block, c);
        const TextSize size = fresh.block.SizeForWidth(1e30f);
        auto expected = [&](f32 width) {
            CountingBlock other;
            set(other.block, c);
            return Placement(other.block.Layout(width));
        };

        CountingBlock b;
        b.block.SetShareLayoutAcrossWidths(true);
        set(b.block, c);
        b.shaper.calls = 0;
        if (c.measureFirst)
        {
            const TextSize measured = b.block.SizeForWidth(1e30f);
            EXPECT_EQ(measured.width, size.width) << c.what;
            EXPECT_EQ(measured.height, size.height) << c.what;
            EXPECT_GT(b.shaper.calls, 0u) << c.what;
            b.shaper.calls = 0;
        }
        EXPECT_EQ(Placement(b.block.Layout(45.0f)), expected(45.0f)) << c.what;
        // Realigned, not shaped again (or laid out once when drawn first).
        EXPECT_EQ(b.shaper.calls == 0, c.measureFirst) << c.what;
        b.shaper.calls = 0;
        for (int k = 0; k < 2; ++k)
        {
            const TextSize again = k == 0 ? b.block.SizeForWidth(1e30f) : b.block.NaturalSize();
            EXPECT_EQ(again.width, size.width) << c.what << " " << k;
            EXPECT_EQ(again.height, size.height) << c.what << " " << k;
        }
        EXPECT_EQ(b.block.NaturalWidth(), size.width) << c.what;
        EXPECT_EQ(b.shaper.calls, 0u) << c.what;
        for (f32 width : {0.0f, 45.0f, 80.5f, 0.0f, 45.0f})
            EXPECT_EQ(Placement(b.block.Layout(width)), expected(width)) << c.what << " " << width;
        // A change drops every layout: the next size is measured again.
        b.block.SetText("ab");
        b.shaper.calls = 0;
        EXPECT_EQ(b.block.SizeForWidth(1e30f).width, 20.0f) << c.what;
        EXPECT_GT(b.shaper.calls, 0u) << c.what;
    }
}

TEST(TextBlock, SettersInvalidateOnlyOnChange)
{
    Block b;
    b.block.SetText("ab");
    const TextLayout* first = &b.block.Layout(50.0f);
    b.block.SetLineHeight(-5.0f);
    EXPECT_EQ(b.block.GetLineHeight(), 0.0f);
    b.block.Layout(60.0f);
    b.block.Layout(50.0f); // Rebuilt after the change: the first slot was reused.
    b.block.SetLineHeight(0.0f);
    const TextLayout* again = &b.block.Layout(50.0f);
    EXPECT_EQ(&b.block.Layout(50.0f), again);
    b.block.SetLineHeight(-5.0f);
    b.block.Layout(70.0f);
    b.block.Layout(80.0f);
    EXPECT_NE(&b.block.Layout(70.0f), nullptr);
    (void)first;
    b.block.SetLineHeight(20.0f);
    EXPECT_FLOAT_EQ(b.block.Layout(50.0f).height, 20.0f);
    FontDescription none;
    b.block.SetFontRequest(reinterpret_cast<FontSet*>(0x1), "", none);
    EXPECT_EQ(b.block.GetFontSet(), nullptr);
}

TEST(TextBlock, WhiteSpaceModes)
{
    Block b;
    b.block.SetWhiteSpace(0);
    b.block.SetText("  a \t\n b  ");
    EXPECT_EQ(b.block.PlainText(), core::StringView("a b"));
    b.block.SetWhiteSpace(2);
    EXPECT_EQ(b.block.PlainText(), core::StringView("  a \t\n b  "));
    EXPECT_EQ(b.block.Layout(0.0f).textLines.Size(), 2u);
    // A new block does not wrap: the size ignores the width.
    Block n;
    n.block.SetText("abc def ghi");
    EXPECT_FALSE(n.block.Wraps());
    EXPECT_FLOAT_EQ(n.block.SizeForWidth(30.0f).width, 110.0f);
    n.block.SetWhiteSpace(3);
    EXPECT_FLOAT_EQ(n.block.SizeForWidth(30.0f).height, 30.0f);
    EXPECT_FLOAT_EQ(n.block.SizeForWidth(-4.0f).height, 30.0f);
    EXPECT_FLOAT_EQ(n.block.SizeForWidth(1e8f).height, 10.0f);
    // Spans of a rich text collapse across span boundaries.
    Block r;
    r.block.SetRichText("a [b] b[/b]  c ");
    EXPECT_EQ(SpanTexts(r.block), (std::vector<std::string>{"a ", "b", " c"}));
    // Trailing spaces go from every span at the end, not only the last; an icon counts as a word.
    r.block.SetRichText("a [b] [/b]");
    EXPECT_EQ(SpanTexts(r.block), (std::vector<std::string>{"a"}));
    r.block.SetRichText("a [icon=i.svg] b");
    EXPECT_EQ(r.block.PlainText(), core::StringView("a \xEF\xBF\xBC b"));
}

TEST(TextBlock, PlainSpansFollowEveryChangeOfTextModeAndComposition)
{
    // One block taken through texts that collapsing leaves as they are and texts it changes, in
    // every white-space mode, with and without a composition and as rich text: each time the
    // spans, plain text and layout are a fresh block's.
    auto collapse = [](const std::string& text) {
        std::string out;
        bool afterWhite = true;
        for (char c : text)
        {
            const bool white = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            if (white && !afterWhite)
                out += ' ';
            else if (!white)
                out += c;
            afterWhite = white;
        }
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out;
    };
    const char* texts[] = {"abc", "a b c", "a  b", " a", "a ", "a\tb", "a\nb", "ab\r", "", " ", "x\v y", "abc def", "[b]x[/b]"};
    Block b;
    for (u8 mode = 0; mode < 4; ++mode)
        for (const char* text : texts)
            for (int variant = 0; variant < 3; ++variant)
            {
                const std::string t(text);
                auto apply = [&](TextBlock& block) {
                    block.SetWhiteSpace(mode);
                    block.SetComposition(variant == 1 ? 1 : 0, variant == 1 ? 2 : 0);
                    if (variant == 2)
                        block.SetRichText(text);
                    else
                        block.SetText(text);
                };
                apply(b.block);
                Block fresh;
                apply(fresh.block);
                const std::string what = "'" + t + "' mode " + std::to_string(mode) + " variant " + std::to_string(variant);
                EXPECT_EQ(SpanTexts(b.block), SpanTexts(fresh.block)) << what;
                EXPECT_EQ(std::string(b.block.PlainText().Data(), b.block.PlainText().Size()),
                          std::string(fresh.block.PlainText().Data(), fresh.block.PlainText().Size()))
                    << what;
                EXPECT_EQ(b.block.ParseMessages().Size(), fresh.block.ParseMessages().Size()) << what;
                EXPECT_EQ(Placement(b.block.Layout(0.0f)), Placement(fresh.block.Layout(0.0f))) << what;
                if (variant == 0)
                {
                    const std::string plain(b.block.PlainText().Data(), b.block.PlainText().Size());
                    EXPECT_EQ(plain, mode < 2 ? collapse(t) : t) << what;
                    EXPECT_EQ(b.block.Spans().Size(), plain.empty() ? 0u : 1u) << what;
                    for (const TextSpan& span : b.block.Spans().AsSpan())
                        EXPECT_FALSE(span.underline || span.bold || span.hasColor || span.HasIcon() || !span.link.IsEmpty()) << what;
                }
            }
}

TEST(TextBlock, CompositionSplitsThePlainSpan)
{
    Block b;
    b.block.SetText("abcdefg");
    b.block.SetComposition(2, 5);
    EXPECT_EQ(SpanTexts(b.block), (std::vector<std::string>{"ab", "cde", "fg"}));
    EXPECT_TRUE(b.block.Spans()[1].underline);
    EXPECT_FALSE(b.block.Spans()[0].underline);
    b.block.SetComposition(2, 7);
    EXPECT_EQ(SpanTexts(b.block), (std::vector<std::string>{"ab", "cdefg"}));
    b.block.SetComposition(3, 3);
    EXPECT_EQ(SpanTexts(b.block).size(), 1u);
    b.block.SetComposition(2, 5);
    b.block.SetRichText("abcdefg");
    EXPECT_EQ(SpanTexts(b.block).size(), 1u);
}

TEST(TextBlock, SizesOriginsAndLinks)
{
    Block b;
    EXPECT_FLOAT_EQ(b.block.NaturalSize().width, 0.0f);
    EXPECT_FLOAT_EQ(b.block.NaturalSize().height, 10.0f);
    EXPECT_FLOAT_EQ(b.block.SizeForWidth(100.0f).height, 0.0f);
    TextBlock noFont;
    noFont.SetText("abc");
    EXPECT_FLOAT_EQ(noFont.NaturalWidth(), 0.0f);
    EXPECT_FLOAT_EQ(noFont.FirstBaseline({0, 0, 50, 40}), 40.0f);
    EXPECT_EQ(noFont.EffectiveLineHeight(), 0.0f);

    b.block.SetRichText("ab [link=home]cd[/link]");
    b.block.SetAlignment(0, 1);
    core::Rectangle rect{10, 20, 200, 30};
    EXPECT_FLOAT_EQ(b.block.TextOrigin(rect).y, 30.0f);
    EXPECT_FLOAT_EQ(b.block.FirstBaseline(rect), 38.0f);
    EXPECT_EQ(b.block.LinkAt(rect, {45, 35}), core::StringView("home"));
    EXPECT_EQ(b.block.LinkAt(rect, {15, 35}), core::StringView());
    b.block.SetAlignment(0, 2);
    EXPECT_FLOAT_EQ(b.block.TextOrigin(rect).y, 40.0f); // bottom: 20 + 30 - 10
    b.block.SetAlignment(0, 1);
    EXPECT_FLOAT_EQ(b.block.EffectiveLineHeight(), 10.0f);
    b.block.SetLineHeight(14.0f);
    EXPECT_FLOAT_EQ(b.block.EffectiveLineHeight(), 14.0f);
}

// A copied block holds the layouts it was copied with; whichever of the two changes or lays out
// again afterwards (a new width, the measured layout realigned in place) makes a layout of its
// own and leaves the other's as it was: both lay out exactly as fresh blocks do.
TEST(TextBlock, ACopyAndItsOriginalLayOutAsFreshBlocksWhicheverChanges)
{
    struct Change
    {
        const char* what;
        void (*apply)(TextBlock&);
    };
    const Change changes[] = {
        {"nothing", [](TextBlock&) {}},
        {"the text", [](TextBlock& t) { t.SetText("abc\nabcdefg"); }},
        {"the colour", [](TextBlock& t) { t.SetColor(core::Color(0, 1, 0, 1)); }},
        {"the alignment", [](TextBlock& t) { t.SetAlignment(2, 1); }},
        {"wrapping", [](TextBlock& t) { t.SetWhiteSpace(0); }},
        {"a composition", [](TextBlock& t) { t.SetComposition(1, 3); }},
        {"the letter spacing", [](TextBlock& t) { t.SetLetterSpacing(2.0f); }},
    };
    auto start = [](TextBlock& t, bool acrossWidths) {
        t.SetShareLayoutAcrossWidths(acrossWidths);
        t.SetWhiteSpace(1);
        t.SetAlignment(1, 1);
        t.SetText("abcdefg");
    };
    for (const Change& change : changes)
        for (const bool acrossWidths : {false, true})
            for (const bool copyChanges : {false, true})
                for (const bool assigned : {false, true})
                    for (const bool bothHeld : {false, true})
                    {
                        const std::string what = std::string(change.what) + (acrossWidths ? " across widths" : "") +
                                                 (copyChanges ? ", the copy changed" : ", the original changed") +
                                                 (assigned ? ", assigned" : ", constructed") +
                                                 (bothHeld ? ", two layouts held" : ", the measured one held");
                        Block original;
                        start(original.block, acrossWidths);
                        // With only the measured layout held, the first width realigns it in place.
                        original.block.Layout(0.0f);
                        if (bothHeld)
                        {
                            original.block.Layout(80.5f);
                            original.block.Layout(0.0f);
                        }
                        Block copyHolder;
                        copyHolder.block.SetText("something else");
                        copyHolder.block.SetComposition(0, 2);
                        copyHolder.block.Layout(10.0f);
                        if (assigned)
                            copyHolder.block = original.block;
                        TextBlock constructed(original.block);
                        TextBlock& copy = assigned ? copyHolder.block : constructed;
                        EXPECT_EQ(&copy.Layout(0.0f), &original.block.Layout(0.0f)) << what << ": one layout held by both";
                        TextBlock& changed = copyChanges ? copy : original.block;
                        TextBlock& kept = copyChanges ? original.block : copy;
                        change.apply(changed);

                        Block freshChanged, freshKept;
                        start(freshChanged.block, acrossWidths);
                        start(freshKept.block, acrossWidths);
                        change.apply(freshChanged.block);
                        for (f32 width : {45.0f, 0.0f, 80.5f, 33.0f, 45.0f})
                        {
                            EXPECT_EQ(Placement(changed.Layout(width)), Placement(freshChanged.block.Layout(width)))
                                << what << ", changed " << width;
                            EXPECT_EQ(Placement(kept.Layout(width)), Placement(freshKept.block.Layout(width)))
                                << what << ", kept " << width;
                        }
                        EXPECT_EQ(SpanTexts(changed), SpanTexts(freshChanged.block)) << what;
                        EXPECT_EQ(SpanTexts(kept), SpanTexts(freshKept.block)) << what;
                        EXPECT_EQ(changed.GetText(), freshChanged.block.GetText()) << what;
                        EXPECT_EQ(kept.GetText(), freshKept.block.GetText()) << what;
                    }

    // A moved block keeps the very layouts it held.
    Block source;
    start(source.block, true);
    const TextLayout* measured = &source.block.Layout(0.0f);
    TextBlock moved(static_cast<TextBlock&&>(source.block));
    EXPECT_EQ(&moved.Layout(0.0f), measured);
    EXPECT_EQ(moved.GetText(), core::StringView("abcdefg"));
}

// Settings kept apart until first set read as their defaults before, as set after, and as the
// defaults again once set back (a block set back lays out as one never set).
TEST(TextBlock, RarelySetSettingsReadBackAndLayOutAsSet)
{
    Block b;
    EXPECT_EQ(b.block.GetUnderlineBegin(), 0u);
    EXPECT_EQ(b.block.GetUnderlineEnd(), 0u);
    b.block.SetUnderlineRange(5, 3);
    EXPECT_EQ(b.block.GetUnderlineBegin(), 5u);
    EXPECT_EQ(b.block.GetUnderlineEnd(), 3u);
    b.block.SetUnderlineRange(0, 0);
    EXPECT_EQ(b.block.GetUnderlineBegin(), 0u);
    EXPECT_EQ(b.block.GetUnderlineEnd(), 0u);

    CountingBlock c;
    c.block.Layout(0.0f);
    c.Layouts();
    // Font requests, the requested family the description's or another: each change lays out again.
    struct Request
    {
        const char* family;
        const char* descriptionFamily;
        u16 weight;
        u32 layouts;
    };
    const Request requests[] = {
        {"", "", 400, 0},          {"", "", 700, 1},           {"", "", 700, 0},           {"Serif", "", 700, 1},
        {"Serif", "", 700, 0},     {"Serif", "Serif", 700, 1}, {"Serif", "Serif", 700, 0}, {"", "Serif", 700, 1},
        {"", "Serif", 700, 0},     {"Sans", "Serif", 700, 1},  {"Serif", "Serif", 700, 1}, {"", "", 400, 1},
    };
    for (usize i = 0; i < std::size(requests); ++i)
    {
        FontDescription description;
        description.family = core::StringView(requests[i].descriptionFamily);
        description.weight = requests[i].weight;
        c.block.SetFontRequest(nullptr, requests[i].family, description);
        c.block.Layout(0.0f);
        EXPECT_EQ(c.Layouts(), requests[i].layouts) << "request " << i;
    }

    c.block.SetComposition(1, 2);
    EXPECT_EQ(SpanTexts(c.block), (std::vector<std::string>{"a", "b", "d"}));
    c.block.SetComposition(0, 0);
    EXPECT_EQ(SpanTexts(c.block), (std::vector<std::string>{"abd"}));
    CountingBlock fresh;
    EXPECT_EQ(Placement(c.block.Layout(30.0f)), Placement(fresh.block.Layout(30.0f)));
}

// A plain block keeps no spans for its layouts alone: spans and plain text asked for between
// changes and layouts in any order are those of the block's settings at the time.
TEST(TextBlock, SpansAskedBetweenLayoutsFollowTheBlock)
{
    Block b;
    auto spans = [](TextBlock& t) {
        std::string joined;
        for (const std::string& s : SpanTexts(t))
            joined += "[" + s + "]";
        return joined + " " + std::string(t.PlainText().Data(), t.PlainText().Size());
    };
    b.block.SetText("ab  cd");
    b.block.Layout(0.0f);
    b.block.Layout(30.0f);
    EXPECT_EQ(spans(b.block), "[ab cd] ab cd");
    b.block.SetText("x\ty");
    b.block.Layout(0.0f);
    EXPECT_EQ(spans(b.block), "[x y] x y");
    b.block.SetComposition(1, 2);
    b.block.Layout(0.0f);
    EXPECT_EQ(spans(b.block), "[x][ ][y] x y");
    b.block.SetRichText("a[b]c[/b]");
    EXPECT_EQ(spans(b.block), "[a][c] ac");
    b.block.SetText("plain");
    b.block.Layout(0.0f);
    EXPECT_EQ(spans(b.block), "[p][l][ain] plain") << "the composition stays";
    Block fresh;
    fresh.block.SetText("plain");
    fresh.block.SetComposition(1, 2);
    EXPECT_EQ(Placement(b.block.Layout(30.0f)), Placement(fresh.block.Layout(30.0f)));
}

TEST(TextBlock, SpansMadeOnlyForALayoutGiveTheLayoutOfKeptSpans)
{
    // A plain block whose spans nobody asked for lays out without keeping any (from its text as
    // its one span, when the spans step would leave it so); its layout is the one a block that
    // keeps its spans builds, in every white-space mode, alone or through a share, and stays so
    // after other blocks have been laid out.
    std::string longText;
    for (int i = 0; i < 60; ++i)
        longText += "word" + std::string(i % 7 == 0 ? "  " : " ");
    const std::string texts[] = {"L123", "two words", "  padded   out  ", "line\nbreak", "tab\there", "x", longText};
    for (const std::string& text : texts)
        for (u8 whiteSpace = 0; whiteSpace < 4; ++whiteSpace)
            for (bool shared : {false, true})
            {
                Block scratch, kept, other;
                TextLayoutShare share;
                for (Block* b : {&scratch, &kept})
                {
                    b->block.SetWhiteSpace(whiteSpace);
                    b->block.SetText(core::StringView(text.data(), text.size()));
                }
                kept.block.Spans();
                const TextLayout& laid = scratch.block.Layout(70.0f, shared ? &share : nullptr);
                const std::string first = Placement(laid);
                const std::string plain(core::StringView(laid.text).Data(), core::StringView(laid.text).Size());
                other.block.SetText("something else entirely");
                other.block.Layout(70.0f, shared ? &share : nullptr);
                const std::string where = text + " / white-space " + std::to_string(whiteSpace);
                EXPECT_EQ(first, Placement(kept.block.Layout(70.0f))) << where;
                EXPECT_EQ(Placement(scratch.block.Layout(70.0f)), first) << where;
                EXPECT_EQ(plain, std::string(kept.block.PlainText().Data(), kept.block.PlainText().Size())) << where;
            }
}

TEST(TextBlock, LayoutsBuiltInPlaceAfterSharedOnesAreTheBlocksOwn)
{
    // A cache slot that held a layout taken from a share, then laid out alone at another width,
    // holds a layout of its own: each step equals a fresh block's layout at that width, in the
    // block's colour, and the realigning later widths ask for reads only layouts it may.
    const core::Color red(1.0f, 0.0f, 0.0f, 1.0f), blue(0.0f, 0.0f, 1.0f, 1.0f);
    for (bool acrossWidths : {false, true})
    {
        Block first, second;
        TextLayoutShare share;
        for (Block* b : {&first, &second})
        {
            b->block.SetShareLayoutAcrossWidths(acrossWidths);
            b->block.SetWhiteSpace(1);
            b->block.SetAlignment(1, 0);
            b->block.SetText("centred words");
        }
        second.block.SetFont(&first.handle);
        first.block.SetColor(red);
        second.block.SetColor(blue);
        first.block.Layout(0.0f, &share);
        second.block.Layout(0.0f, &share);
        EXPECT_EQ(share.Taken(), 1u);
        for (f32 width : {50.0f, 80.0f, 0.0f, 120.0f, 50.0f})
        {
            const TextLayout& laid = second.block.Layout(width);
            Block fresh;
            fresh.block.SetWhiteSpace(1);
            fresh.block.SetAlignment(1, 0);
            fresh.block.SetText("centred words");
            EXPECT_EQ(Placement(laid), Placement(fresh.block.Layout(width))) << acrossWidths << " " << width;
        }
        second.block.SetText("other words");
        for (f32 width : {50.0f, 0.0f, 90.0f})
        {
            const TextLayout& laid = second.block.Layout(width);
            ASSERT_FALSE(laid.glyphRuns.IsEmpty());
            for (const GlyphRun& run : laid.glyphRuns)
                EXPECT_TRUE(core::Color::Equals(run.color, blue)) << acrossWidths << " " << width;
        }
    }
}

namespace
{
    // A block whose face has Hebrew letters and the ellipsis too, for right-to-left and marked lines.
    struct WideBlock
    {
        FakeFace face{Advances("abcdefghijklmnopqrstuvwxyz \xD7\x90\xD7\x91\xE2\x80\xA6", 10.0f)};
        TextShaper shaper;
        FontHandle handle;
        TextBlock block;

        WideBlock()
        {
            handle.face = &face;
            handle.shaper = &shaper;
            block.SetFont(&handle);
        }
    };

    // What Placement leaves out: the text, the runs' byte offsets and the layout's flags.
    std::string Offsets(const TextLayout& l)
    {
        std::ostringstream out;
        out << std::string(core::StringView(l.text).Data(), core::StringView(l.text).Size()) << " " << l.bidi << l.runsInLineOrder << " "
            << l.lineWidths.size() << "\n";
        // The lines' and runs' fields as stored, which count from their blocks' offsets: a fresh
        // layout's are the whole values.
        for (usize i = 0; i < l.textLines.Size(); ++i)
            out << l.textLines[i].storedStart << "-" << l.textLines[i].storedEnd << "@" << l.textLines[i].storedTop << " "
                << l.textLines.Offset(i, 0) << "," << l.textLines.Offset(i, 1) << "\n";
        for (usize r = 0; r < l.glyphRuns.Size(); ++r)
            out << l.glyphRuns[r].storedLine << "," << l.glyphRuns.Offset(r, 0) << " ";
        for (const GlyphRun& run : l.glyphRuns)
        {
            out << u32(run.unshaped) << " " << run.span << ":";
            for (usize g = 0; g < run.glyphs.Size(); ++g)
                out << " " << run.clusterStarts[g] << "-" << run.clusterEnds[g];
            out << "\n";
        }
        return out.str();
    }
} // namespace

// A block laid out again for each new text builds over its last layout: every step equals a
// fresh block's layout of the same text and settings, whatever the layout held before (more
// lines and runs, boxes, marks, right-to-left order, an edit's pending shifts).
TEST(TextBlock, ALayoutBuiltOverAnotherIsAFreshOne)
{
    struct Step
    {
        const char* what;
        const char* text;
        bool rich;
        u8 whiteSpace;
        i32 lineClamp;
        u8 overflow;
        f32 width;
        // 1 left to right, 2 right to left.
        u8 direction = 1;
    };
    const Step steps[] = {
        {"one word", "abc", false, 1, 0, 0, 0.0f},
        {"wrapped, clamped and marked", "ab cd ef gh ij", false, 0, 2, 1, 45.0f},
        {"one word after marks", "de", false, 1, 0, 0, 45.0f},
        {"links and underlines", "ab [link=home]cd[/link] [u]ef[/u]", true, 1, 0, 0, 0.0f},
        {"one word after boxes", "ghi", false, 1, 0, 0, 0.0f},
        {"right to left", "\xD7\x90\xD7\x91 ab \xD7\x91", false, 1, 0, 0, 80.0f, 2},
        {"one word after right to left", "cd", false, 1, 0, 0, 80.0f},
        {"right to left again", "\xD7\x90 \xD7\x91", false, 1, 0, 0, 0.0f, 2},
        {"words after right to left", "ab cd", false, 1, 0, 0, 80.0f},
        {"lines of a text area", "ab\ncd\nef", false, 3, 0, 0, 60.0f},
        {"one shorter word", "a", false, 1, 0, 0, 60.0f},
        {"the empty text", "", false, 1, 0, 0, 60.0f},
        {"one word after nothing", "abcdefgh", false, 1, 0, 0, 0.0f},
    };
    WideBlock b;
    for (const Step& step : steps)
    {
        auto apply = [&](TextBlock& t) {
            t.SetWhiteSpace(step.whiteSpace);
            t.SetLineClamp(step.lineClamp);
            t.SetTextOverflow(step.overflow);
            t.SetDirection(step.direction, 0);
            if (step.rich)
                t.SetRichText(step.text);
            else
                t.SetText(step.text);
        };
        apply(b.block);
        const TextLayout& laid = b.block.Layout(step.width);
        WideBlock fresh;
        apply(fresh.block);
        const TextLayout& made = fresh.block.Layout(step.width);
        EXPECT_EQ(Placement(laid), Placement(made)) << step.what;
        EXPECT_EQ(Offsets(laid), Offsets(made)) << step.what;
        if (step.direction == 2)
        {
            EXPECT_TRUE(laid.bidi) << step.what;
        }
        if (step.whiteSpace == 3)
        {
            // An edit that narrows a widest line leaves later lines moved and the lines' widths
            // counted in the layout, which the next build must not inherit.
            b.block.EditText(3, 1, "");
            const TextLayout& edited = b.block.Layout(step.width);
            ASSERT_EQ(&edited, &laid) << step.what;
            ASSERT_NE(edited.LineStart(edited.textLines.Size() - 1), made.LineStart(made.textLines.Size() - 1)) << step.what;
            ASSERT_FALSE(edited.lineWidths.empty()) << step.what;
        }
    }
}

// A label's new text each frame: after the first, each layout is built in the blocks of the
// last (the layout's own, its lines', runs' and glyphs'), so a text of no more glyphs, runs and
// lines than the last allocates none of them; with the default shaper (which shapes a run again
// after measuring it) and with HarfBuzz (whose measured glyphs become the run's).
TEST(TextBlock, ANewShortTextIsLaidOutInTheLastTextsBlocks)
{
    struct Case
    {
        const char* what;
        const char* texts[3];
        f32 width;
    };
    const Case cases[] = {
        {"one word", {"abcd", "abce", "abc"}, 0.0f},
        {"one word in a box", {"abcd", "bbcd", "cb"}, 120.0f},
        {"words on a line", {"ab cd", "ab ce", "a c"}, 0.0f},
        {"wrapped words", {"ab cd ef", "ab cd eg", "ab cd e"}, 50.0f},
    };
    Block fake;
    TrueTypeFace dejaVu;
    HarfBuzzShaper harfBuzz;
    FontHandle harfBuzzHandle;
    harfBuzzHandle.face = &dejaVu;
    harfBuzzHandle.shaper = &harfBuzz;
    const std::vector<u8> bytes = DejaVuBytes();
    std::vector<std::pair<const char*, FontHandle*>> fonts = {{"default shaper", &fake.handle}};
    if (!bytes.empty() && dejaVu.Load(ToArray(bytes), 10.0f) == core::ErrorCode::Ok)
        fonts.push_back({"HarfBuzz", &harfBuzzHandle});
    for (const auto& [shaper, font] : fonts)
        for (const Case& c : cases)
        {
            TextBlock block;
            block.SetFont(font);
            block.SetWhiteSpace(c.width > 0.0f ? 0 : 1);
            block.SetText(c.texts[0]);
            const TextLayout* first = &block.Layout(c.width);
            auto blocksOf = [](const TextLayout& l) {
                std::vector<const void*> held;
                for (const GlyphRun& run : l.glyphRuns)
                {
                    held.push_back(run.glyphs.Data());
                    held.push_back(run.clusterStarts.Data());
                    held.push_back(run.clusterEnds.Data());
                }
                return held;
            };
            const std::vector<const void*> held = blocksOf(*first);
            const usize lineRoom = first->textLines.Capacity(), runRoom = first->glyphRuns.Capacity();
            for (usize t = 1; t < 3; ++t)
            {
                block.SetText(c.texts[t]);
                const TextLayout& again = block.Layout(c.width);
                EXPECT_EQ(&again, first) << shaper << ", " << c.what << " " << t;
                EXPECT_EQ(again.textLines.Capacity(), lineRoom) << shaper << ", " << c.what << " " << t;
                EXPECT_EQ(again.glyphRuns.Capacity(), runRoom) << shaper << ", " << c.what << " " << t;
                EXPECT_EQ(blocksOf(again), held) << shaper << ", " << c.what << " " << t;
            }
        }
}
