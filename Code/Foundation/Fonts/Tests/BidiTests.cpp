#include "BidiLevels.h"
#include "Fonts/HarfBuzz.h"
#include "Fonts/TextShaper.h"
#include "TestFonts.h"

#include <cstring>
#include <string>
#include <vector>

using namespace fonts;
using namespace fontstest;

namespace
{
    std::string LevelsOf(const char* text, u8 direction = 0)
    {
        core::Array<u32> cps;
        core::Array<u64> offs;
        DecodeUtf8(text, cps, offs);
        BidiLevels levels;
        BidiLevelProvider::Instance().ComputeLevels(cps.AsSpan(), direction, levels);
        std::string out;
        for (u8 l : levels.levels.AsSpan())
            out += static_cast<char>('0' + l);
        return out;
    }

    std::string Runs(std::vector<u8> levelValues, u8 paragraph, const char* text = nullptr)
    {
        BidiLevels levels;
        for (u8 l : levelValues)
            levels.levels.PushBack(l);
        levels.paragraphLevel = paragraph;
        core::Array<u32> cps;
        core::Array<u64> offs;
        if (text != nullptr)
            DecodeUtf8(text, cps, offs);
        else
            for (usize i = 0; i < levelValues.size(); ++i)
                cps.PushBack('a');
        core::Array<LevelRun> runs;
        ReorderLevelRuns(levels, cps, 0, levelValues.size(), runs);
        std::string out;
        for (const LevelRun& r : runs.AsSpan())
            out += "[" + std::to_string(r.start) + "," + std::to_string(r.end) + ")" + std::to_string(r.level);
        return out;
    }
} // namespace

TEST(BidiLevels, MixedParagraphs)
{
    EXPECT_EQ(LevelsOf("Hello \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D world 123"), "00000011110000000000");
    EXPECT_EQ(LevelsOf("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D Hello 123!"), "111112222222221");
    // A tab between Hebrew words stays at their level (trailing-space rules are applied per line).
    EXPECT_EQ(LevelsOf("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\t\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 1), "111111111");
    EXPECT_EQ(LevelsOf("abc", 2), "222");
    EXPECT_EQ(LevelsOf("123"), "000");
    EXPECT_EQ(LevelsOf("123", 2), "222");
    // After the first paragraph separator everything takes the paragraph level.
    EXPECT_EQ(LevelsOf("\xD7\xA9\r\nab"), "11111");
    EXPECT_EQ(LevelsOf("ab\r\n\xD7\xA9"), "00000");
    EXPECT_EQ(LevelsOf(""), "");
}

TEST(BidiLevels, ReorderLevelRuns)
{
    EXPECT_EQ(Runs({0, 0, 1, 1, 0}, 0), "[0,2)0[2,4)1[4,5)0");
    EXPECT_EQ(Runs({1, 1, 2, 2, 1}, 1), "[4,5)1[2,4)2[0,2)1");
    EXPECT_EQ(Runs({0, 2, 2, 0}, 0), "[0,1)0[1,3)2[3,4)0");
    // Trailing spaces take the paragraph level before the runs are cut.
    EXPECT_EQ(Runs({1, 1, 1, 1}, 0, "ab  "), "[0,2)1[2,4)0");
    EXPECT_EQ(Runs({1, 1}, 0, "  "), "[0,2)0");
    // So do tabs, no-break, em and ideographic spaces; other characters stop the walk.
    EXPECT_EQ(Runs({1, 1, 1, 1, 1}, 0, "ab\t\xC2\xA0\xE3\x80\x80"), "[0,2)1[2,5)0");
    EXPECT_EQ(Runs({1, 1, 1}, 0, "a\xE2\x80\x83 "), "[0,1)1[1,3)0");
    EXPECT_EQ(Runs({1, 1, 1}, 0, "a\xE2\x80\x8B "), "[0,2)1[2,3)0");
    BidiLevels few;
    few.levels.PushBack(0);
    core::Array<u32> cps;
    core::Array<LevelRun> runs;
    cps.PushBack('a');
    cps.PushBack('b');
    ReorderLevelRuns(few, cps, 0, 2, runs);
    EXPECT_EQ(runs.Size(), 0u);
}

TEST(BidiLevels, ComputeBidiLevelsNeedsAProvider)
{
    core::Array<u32> cps;
    core::Array<u64> offs;
    DecodeUtf8("ab", cps, offs);
    BidiLevels levels;
    EXPECT_FALSE(ComputeBidiLevels(0, cps, 0, 2, levels));
    InstallBidiLevelProvider();
    EXPECT_TRUE(ComputeBidiLevels(0, cps, 0, 2, levels));
    EXPECT_FALSE(ComputeBidiLevels(0, cps, 1, 1, levels));
}

TEST(BidiLevels, DefaultShaperOrdersRunsVisually)
{
    InstallBidiLevelProvider();
    TextShaper shaper;
    FakeFace face(Advances("ab \xD7\x90\xD7\x91", 10.0f));
    FontFace* faces[] = {&face};
    ShapeRequest request;
    request.text = "ab \xD7\x90\xD7\x91";
    request.faces = core::Span<FontFace* const>(faces, 1);
    core::Array<ShapedGlyph> glyphs;
    ShapeResult r = shaper.ShapeParagraph(request, glyphs);
    EXPECT_EQ(r.Value(), 50.0f);
    ASSERT_EQ(glyphs.Size(), 5u);
    // a b space, then bet alef from left to right.
    EXPECT_EQ(glyphs[3].info.codepoint, 0x5d1u);
    EXPECT_EQ(glyphs[3].cluster, 4);
    EXPECT_EQ(glyphs[3].x, 30.0f);
    EXPECT_EQ(glyphs[4].info.codepoint, 0x5d0u);
    EXPECT_EQ(glyphs[4].rtl, 1);
}

TEST(BidiLevels, PlainProseShortcutMatchesTheLibrary)
{
    // Letters of both directions (Latin, Hebrew, Arabic), white space and neutral punctuation,
    // which take the shortcut, mixed with digits, marks, separators and brackets, which do not.
    const u32 alphabet[] = {'a', 'Z', 0xe9, 0x5e9, 0x5d0, 0x627, 0x644, ' ', ' ', '\t', '!', '"', '?', 0x2003, '&',
                            '1', ',', '.', '-', 0xa0, '(', ')', 0x301, 0x200f, 0x2029, 0x202b, 0x661};
    const usize plainCount = 15;
    u32 state = 2024;
    auto next = [&state](u32 bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    int shortcuts = 0;
    for (int trial = 0; trial < 6000; ++trial)
    {
        // Half the trials use only the shortcut's alphabet.
        const u32 bound = trial % 2 == 0 ? static_cast<u32>(plainCount) : static_cast<u32>(sizeof(alphabet) / sizeof(alphabet[0]));
        const usize length = 1 + next(24);
        core::Array<u32> cps;
        for (usize i = 0; i < length; ++i)
            cps.PushBack(alphabet[next(bound)]);
        for (u8 direction = 0; direction < 3; ++direction)
        {
            BidiLevels fast;
            BidiLevels full;
            const bool shortcut = ComputeLevelsWithFriBidi(cps.AsSpan(), direction, true, fast);
            EXPECT_FALSE(ComputeLevelsWithFriBidi(cps.AsSpan(), direction, false, full));
            if (trial % 2 == 0)
            {
                ASSERT_TRUE(shortcut) << trial;
            }
            shortcuts += shortcut;
            ASSERT_EQ(fast.paragraphLevel, full.paragraphLevel) << trial;
            ASSERT_EQ(fast.levels.Size(), full.levels.Size()) << trial;
            for (usize i = 0; i < fast.levels.Size(); ++i)
                ASSERT_EQ(fast.levels[i], full.levels[i]) << "trial " << trial << " direction " << int(direction) << " at " << i;
        }
    }
    // Mixed trials with a digit, mark or separator took the library.
    EXPECT_LT(shortcuts, 6000 * 3);
}

TEST(BidiLevels, LeftToRightShortcutMatchesTheLibrary)
{
    // Left-to-right letters with digits, number separators and terminators, marks, brackets,
    // tabs and paragraph ends take the left-to-right shortcut in a paragraph that is not right to
    // left; a right-to-left letter, Arabic digit, mark or control among them sends it on.
    const u32 alphabet[] = {'a', 'Z', 0xe9, '1', '0', ',', '.', ':', '/', '-', '+', '$', '%', '#', 0x301, '(', ')', '[',
                            ']', ' ', '\t', '!', 0xa0, 13, 10, 0x2029, 0x2003, 0x5d0, 0x661, 0x200f, 0x202b, 0x2067,
                            0x200b, 0xad};
    const usize leftToRightCount = 27;
    u32 state = 77;
    auto next = [&state](u32 bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    for (int trial = 0; trial < 6000; ++trial)
    {
        const u32 bound = trial % 2 == 0 ? static_cast<u32>(leftToRightCount) : static_cast<u32>(std::size(alphabet));
        const usize length = 1 + next(24);
        core::Array<u32> cps;
        for (usize i = 0; i < length; ++i)
            cps.PushBack(alphabet[next(bound)]);
        for (u8 direction = 0; direction < 3; ++direction)
        {
            BidiLevels fast;
            BidiLevels full;
            const bool shortcut = ComputeLevelsWithFriBidi(cps.AsSpan(), direction, true, fast);
            EXPECT_FALSE(ComputeLevelsWithFriBidi(cps.AsSpan(), direction, false, full));
            if (trial % 2 == 0 && direction != 2)
            {
                ASSERT_TRUE(shortcut) << trial;
            }
            ASSERT_EQ(fast.paragraphLevel, full.paragraphLevel) << trial;
            ASSERT_EQ(fast.levels.Size(), full.levels.Size()) << trial;
            for (usize i = 0; i < fast.levels.Size(); ++i)
                ASSERT_EQ(fast.levels[i], full.levels[i]) << "trial " << trial << " direction " << int(direction) << " at " << i;
        }
    }
}

namespace
{
    // The built-in levels from the library itself, through a provider of another type, so that
    // a shaper takes its general path.
    struct LibraryLevels final : BidiLevelProvider
    {
        void ComputeLevels(core::Span<const u32> codepoints, u8 direction, BidiLevels& out) override
        {
            ComputeLevelsWithFriBidi(codepoints, direction, false, out);
        }
    };

    // Every field of two glyph lists, bit for bit.
    void ExpectSameGlyphs(const core::Array<ShapedGlyph>& a, const core::Array<ShapedGlyph>& b, const std::string& what)
    {
        ASSERT_EQ(a.Size(), b.Size()) << what;
        for (usize i = 0; i < a.Size(); ++i)
        {
            EXPECT_EQ(a[i].cluster, b[i].cluster) << what << " " << i;
            EXPECT_EQ(a[i].glyphIndex, b[i].glyphIndex) << what << " " << i;
            EXPECT_EQ(std::memcmp(&a[i].x, &b[i].x, sizeof(f32)), 0) << what << " " << i;
            EXPECT_EQ(std::memcmp(&a[i].y, &b[i].y, sizeof(f32)), 0) << what << " " << i;
            EXPECT_EQ(std::memcmp(&a[i].advance, &b[i].advance, sizeof(f32)), 0) << what << " " << i;
            EXPECT_EQ(a[i].info.codepoint, b[i].info.codepoint) << what << " " << i;
            EXPECT_EQ(a[i].info.glyphIndex, b[i].info.glyphIndex) << what << " " << i;
            EXPECT_EQ(a[i].clusterLength, b[i].clusterLength) << what << " " << i;
            EXPECT_EQ(a[i].xOffset, b[i].xOffset) << what << " " << i;
            EXPECT_EQ(a[i].yOffset, b[i].yOffset) << what << " " << i;
            EXPECT_EQ(a[i].faceIndex, b[i].faceIndex) << what << " " << i;
            EXPECT_EQ(a[i].rtl, b[i].rtl) << what << " " << i;
        }
    }
} // namespace

TEST(BidiLevels, LeftToRightAsciiShapesAsTheLibraryLevelsWould)
{
    // Printable ASCII, tabs and line ends in paragraphs that are not right to left skip the
    // level computation; the glyphs and the width are those of shaping by the library's levels,
    // for every such character alone and among others, at any pen position. A right-to-left
    // paragraph, a control character or a letter beyond ASCII takes the general path.
    InstallBidiLevelProvider();
    std::string every;
    for (int c = 0x20; c < 0x7f; ++c)
        every += static_cast<char>(c);
    every += "\t\n\r\x0b\x0c";
    std::vector<std::string> texts;
    for (char c : every)
        texts.push_back(std::string(1, c));
    texts.push_back(every);
    texts.push_back("Hello, world! 12.5% (a+b)/2 = $3 #1\tend\r\nnext line");
    texts.push_back("  trailing   ");
    texts.push_back("ab\x01" "cd");
    texts.push_back("abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 123");
    texts.push_back("");
    FakeFace fake(Advances(every.c_str(), 7.25f));
    FONTS_REQUIRE_DEJAVU(bytes);
    TrueTypeFace dejavu;
    ASSERT_EQ(dejavu.Load(ToArray(bytes), 13.0f), core::ErrorCode::Ok);
    TextShaper plain;
    TextShaper* harfBuzz = nullptr;
    InstallHarfBuzzShaper();
    harfBuzz = CreateTextShaper(core::DefaultAllocator());
    ASSERT_NE(harfBuzz, nullptr);
    struct Setup
    {
        TextShaper* shaper;
        FontFace* face;
    };
    const Setup setups[] = {{&plain, &fake}, {harfBuzz, &dejavu}, {&plain, &dejavu}};
    LibraryLevels library;
    for (const Setup& setup : setups)
        for (const std::string& text : texts)
            for (u8 direction = 0; direction < 3; ++direction)
                for (f32 x : {0.0f, 0.1f, 13.7f})
                {
                    FontFace* faces[] = {setup.face};
                    ShapeRequest request;
                    request.text = core::StringView(text.data(), text.size());
                    request.faces = core::Span<FontFace* const>(faces, 1);
                    request.direction = direction;
                    request.x = x;
                    request.y = 3.5f;
                    core::Array<ShapedGlyph> fast, general;
                    SetBidiLevelProvider(&BidiLevelProvider::Instance());
                    const ShapeResult a = setup.shaper->ShapeParagraph(request, fast);
                    SetBidiLevelProvider(&library);
                    const ShapeResult b = setup.shaper->ShapeParagraph(request, general);
                    const std::string what = "'" + text + "' direction " + std::to_string(direction) + " x " + std::to_string(x);
                    ASSERT_EQ(a.HasValue(), b.HasValue()) << what;
                    if (a.HasValue())
                    {
                        EXPECT_EQ(std::memcmp(&a.Value(), &b.Value(), sizeof(f32)), 0) << what;
                    }
                    ExpectSameGlyphs(fast, general, what);
                }
    InstallBidiLevelProvider();
    DestroyTextShaper(harfBuzz, core::DefaultAllocator());
}
