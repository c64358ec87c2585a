#include "Fonts/TextShaper.h"
#include "TestFonts.h"

#include <string>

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
