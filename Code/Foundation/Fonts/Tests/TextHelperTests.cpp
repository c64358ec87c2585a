#include "Fonts/FontSet.h"
#include "Fonts/GlyphAtlas.h"
#include "Fonts/TextHelpers.h"
#include "TestFonts.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace fonts;
using namespace fontstest;

TEST(TextHelpers, Utf8Stepping)
{
    usize start = 99;
    EXPECT_EQ(Utf8PrevCodepoint("a\xC3\xA9", 0, start), u32('a'));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(Utf8PrevCodepoint("a\xC3\xA9", 3, start), 0xe9u);
    EXPECT_EQ(start, 1u);
    usize pos = 0;
    EXPECT_EQ(Utf8DecodeNext("\x80", pos), 0xfffdu);
    EXPECT_EQ(pos, 1u);
    pos = 0;
    core::StringView broken("\xE2\x82" "A");
    EXPECT_EQ(Utf8DecodeNext(broken, pos), 0xfffdu);
    EXPECT_EQ(Utf8DecodeNext(broken, pos), u32('A'));
    EXPECT_EQ(Utf8CountCodepoints("a\xC3\xA9\xE2\x82\xAC"), 3u);
    core::Array<u64> offsets;
    Utf8CodepointOffsets("a\xC3\xA9", 10, offsets);
    ASSERT_EQ(offsets.Size(), 3u);
    EXPECT_EQ(offsets[1], 11u);
    EXPECT_EQ(offsets[2], 13u);
    EXPECT_EQ(Utf8NextCodepointStart("a\xC3\xA9", 1), 3u);
    EXPECT_EQ(Utf8NextCodepointStart("a\xC3\xA9", 7), 3u);
    EXPECT_EQ(Utf8PrevCodepointStart("a\xC3\xA9", 9), 1u);
}

TEST(TextHelpers, GraphemeBoundaries)
{
    struct Case
    {
        std::string text;
        std::vector<usize> stops;
    };
    const std::string flags = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
    const Case cases[] = {
        {"e\xCC\x81", {3}},
        // The first and the last mark of the extend table stay with what precedes them.
        {"e\xCC\x80", {3}},
        {"e\xF3\xA0\x87\xAF", {5}},
        {"\r\n", {2}},
        {flags, {8, 16}},
        // Two emoji joined by U+200D stay one grapheme; a joiner before a letter does not join it.
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", {11}},
        {"\xE2\x80\x8D" "a", {3, 4}},
        {"ab", {1, 2}},
        {"\xD7\xA9\xD6\xB8x", {4, 5}},
    };
    for (const Case& c : cases)
    {
        core::StringView text(c.text.data(), c.text.size());
        std::vector<usize> stops;
        for (usize p = 0; p < text.Size();)
        {
            p = NextGraphemeBoundary(text, p);
            stops.push_back(p);
        }
        EXPECT_EQ(stops, c.stops) << c.text;
    }
    EXPECT_TRUE(IsGraphemeExtend(0x301));
    EXPECT_FALSE(IsGraphemeExtend(0x41));
    EXPECT_TRUE(IsRegionalIndicator(0x1f1e6));
}

TEST(TextHelpers, EllipsisAndWeights)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    TrueTypeFontSet set;
    core::Span<const u8> data(bytes.data(), bytes.size());
    ASSERT_EQ(set.AddFontData("Sans", data, FontBakeSettings()), core::ErrorCode::Ok);
    FontHandle* ascii = set.FindFont("Sans", 32.0f);
    EXPECT_EQ(EllipsisText(ascii), core::StringView("..."));
    FontBakeSettings wide;
    wide.pixelHeight = 20.0f;
    wide.lastCodepoint = 0x2026;
    wide.atlasWidth = wide.atlasHeight = 2048;
    ASSERT_EQ(set.AddFontData("Sans", data, wide), core::ErrorCode::Ok);
    FontHandle* full = set.FindFont("Sans", 20.0f);
    EXPECT_EQ(EllipsisText(full), core::StringView("\xE2\x80\xA6"));
    EXPECT_GT(EllipsisWidth(full), 0.0f);
    FontHandle bare{ascii->face, nullptr, nullptr, nullptr};
    EXPECT_TRUE(FontHasGlyphs(&bare, "\xE2\x80\xA6"));
    EXPECT_FALSE(FontHasGlyphs(nullptr, "a"));
    EXPECT_EQ(EllipsisWidth(nullptr), 0.0f);

    EXPECT_EQ(FontWeightSuffix(50), core::StringView(" Thin"));
    EXPECT_EQ(FontWeightSuffix(449), core::StringView(""));
    EXPECT_EQ(FontWeightSuffix(650), core::StringView(" Bold"));
    EXPECT_EQ(FontWeightSuffix(5000), core::StringView(" Black"));
    EXPECT_TRUE(StartsWithIgnoreCase("Roboto Bold", "roBOTO"));
    EXPECT_FALSE(StartsWithIgnoreCase("Rob", "Robo"));
    EXPECT_EQ(core::StringView(ConcatToString("Roboto", " Bold")), core::StringView("Roboto Bold"));
}

// A baked atlas maps a code point it lacks to glyph 0, the missing-glyph box, and usually keeps
// a region for that box: such a font must not count as covering the text, or an ellipsis would
// draw as a box instead of three full stops.
TEST(TextHelpers, OnlyARealGlyphWithARegionCoversACodepoint)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    TrueTypeFontSet set;
    ASSERT_EQ(set.AddFontData("Sans", core::Span<const u8>(bytes.data(), bytes.size()), FontBakeSettings()), core::ErrorCode::Ok);
    FontHandle* ascii = set.FindFont("Sans", 32.0f);
    ASSERT_NE(ascii, nullptr);
    struct Case
    {
        const char* what;
        i32 glyph;
        bool region;
        const char* ellipsis;
    };
    const Case cases[] = {
        {"a real glyph with a region", 7, true, "\xE2\x80\xA6"},
        {"a real glyph without a region", 7, false, "..."},
        {"the missing-glyph box, baked", 0, true, "..."},
        {"no glyph at all", -1, true, "..."},
    };
    for (const Case& c : cases)
    {
        DistanceFieldAtlas atlas;
        if (c.glyph >= 0)
            atlas.SetGlyphIndex(0x2026, c.glyph);
        if (c.region)
            atlas.SetRegion(c.glyph < 0 ? 0 : c.glyph, GlyphRegion());
        FontHandle handle{ascii->face, &atlas, nullptr, nullptr};
        EXPECT_EQ(EllipsisText(&handle), core::StringView(c.ellipsis)) << c.what;
        EXPECT_EQ(FontHasGlyphs(&handle, "\xE2\x80\xA6"), c.ellipsis[0] != '.') << c.what;
    }
}

TEST(TextHelpers, AWalkerFollowsTheBoundaryRuleThroughARunOfFlags)
{
    // A run of flags (regional indicators pair up): the walker, which keeps the run's count as it
    // goes, stops exactly where the boundary rule (which counts the run back) says.
    for (usize flags : {usize(500), usize(2000)})
    {
        std::string text = "a";
        for (usize i = 0; i < 2 * flags; ++i)
            text += "\xF0\x9F\x87\xA6"; // U+1F1E6
        text += "e\xCC\x81\r\nz";
        core::StringView view(text.data(), text.size());
        fonts::GraphemeWalker walker(view, 0);
        usize steps = 0;
        for (usize p = 0; p < view.Size();)
        {
            const usize next = walker.Next();
            usize expected = fonts::Utf8NextCodepointStart(view, p);
            while (expected < view.Size() && !fonts::IsGraphemeBoundary(view, expected))
                expected = fonts::Utf8NextCodepointStart(view, expected);
            ASSERT_EQ(next, expected) << p;
            p = next;
            ++steps;
        }
        // a, the flags, e with its accent, CR LF, z.
        EXPECT_EQ(steps, flags + 4);
        // Started inside the run, a walk counts the indicators behind it once.
        fonts::GraphemeWalker middle(view, 1 + 8 * (flags / 2));
        EXPECT_EQ(middle.Next(), 1 + 8 * (flags / 2) + 8);
    }
}

TEST(TextHelpers, WalkersBothWaysStopWhereTheBoundaryRuleSays)
{
    // Random texts of flags, joiners, marks, line ends, stray continuation bytes and plain letters:
    // a walk back from the end and a walk forward from the start, each one walker for the whole
    // text, stop at exactly the boundaries the one-off rule gives, in the same places both ways.
    const char* pieces[] = {"\xF0\x9F\x87\xA6", "\xF0\x9F\x87\xA6", "\xF0\x9F\x87\xAA", "\xE2\x80\x8D", "\xCC\x81", "\r", "\n",
                            "\x80", "\xBF", "a", "e", "\xC3\xA9", "\xF0\x9F\x91\x8D", "\xE0\xA4\xBF", " "};
    u32 seed = 12345u;
    auto next = [&seed]() { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int round = 0; round < 400; ++round)
    {
        std::string text;
        const u32 length = next() % 40;
        for (u32 i = 0; i < length; ++i)
            text += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
        const core::StringView view(text.data(), text.size());
        std::vector<usize> expected{0};
        for (usize p = 0; p < view.Size();)
        {
            p = Utf8NextCodepointStart(view, p);
            while (p < view.Size() && !IsGraphemeBoundary(view, p))
                p = Utf8NextCodepointStart(view, p);
            expected.push_back(p);
        }
        if (view.IsEmpty())
            expected.push_back(0);
        std::vector<usize> forward{0};
        GraphemeWalker ahead(view, 0);
        while (forward.back() < view.Size())
            forward.push_back(ahead.Next());
        if (view.IsEmpty())
            forward.push_back(0);
        std::vector<usize> back{view.Size()};
        ReverseGraphemeWalker behind(view, view.Size());
        while (back.back() > 0)
            back.push_back(behind.Prev());
        if (view.IsEmpty())
            back.push_back(0);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(forward, expected) << round;
        EXPECT_EQ(back, expected) << round;
        // Started anywhere (a boundary or not), the first step back is the last boundary before it.
        const usize from = view.IsEmpty() ? 0 : next() % (view.Size() + 1);
        usize before = 0;
        for (usize b : expected)
            before = b < from ? b : before;
        EXPECT_EQ(ReverseGraphemeWalker(view, from).Prev(), before) << round << " @" << from;
        // And the first step forward, from inside a code point too, is the first boundary the
        // one-off rule gives after it.
        usize after = Utf8NextCodepointStart(view, from);
        while (after < view.Size() && !IsGraphemeBoundary(view, after))
            after = Utf8NextCodepointStart(view, after);
        EXPECT_EQ(GraphemeWalker(view, from).Next(), after) << round << " @" << from;
    }
}
