/*
 * Checks a font set that keeps TrueType data and bakes further sizes when they are asked for.
 * AddFontData bakes a first entry for a family, and FindFont then returns an existing handle or
 * bakes a new one, with the size rounded and clamped first. EntryCount is read around calls to
 * show whether they baked anything. Family matching and FontDescription equality are covered too.
 */
#include "Assets/ImageBuffer.h"
#include "Fonts/FontSet.h"
#include "Fonts/FontFace.h"
#include "TestFonts.h"

#include <cmath>

using namespace fonts;
using namespace fontstest;

TEST(TrueTypeFontSet, FindsAndBakesSizes)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    TrueTypeFontSet set;
    EXPECT_EQ(set.FindFont("Roboto", 32.0f), nullptr);
    EXPECT_EQ(set.DefaultFamily(), core::StringView("Default"));
    core::Span<const u8> data(bytes.data(), bytes.size());
    ASSERT_EQ(set.AddFontData("Roboto", data, FontBakeSettings()), core::ErrorCode::Ok);
    EXPECT_EQ(set.DefaultFamily(), core::StringView("Roboto"));
    FontHandle* base = set.FindFont("Roboto", 32.0f);
    ASSERT_NE(base, nullptr);
    // An unknown family gets the default family's existing 32 px entry, not a new bake at 20.
    EXPECT_EQ(set.FindFont("Unknown", 20.0f), base);
    EXPECT_EQ(set.FindFont("roboto", 32.0004f), base);
    EXPECT_TRUE(set.HasFamily("ROBOTO"));
    EXPECT_FALSE(set.HasFamily(""));

    FontHandle* thirteen = set.FindFont("Roboto", 13.4f);
    ASSERT_NE(thirteen, nullptr);
    // 13.4 is baked as 13, and asking for 13.4 again must find that entry instead of baking
    // another.
    EXPECT_FLOAT_EQ(thirteen->face->PixelHeight(), 13.0f);
    usize entries = set.EntryCount();
    EXPECT_EQ(set.FindFont("Roboto", 13.4f), thirteen);
    EXPECT_EQ(set.EntryCount(), entries);
    // Sizes are held between 4 and 256: 2 becomes 4, and 500 becomes 256 with an atlas 4096 wide.
    EXPECT_FLOAT_EQ(set.FindFont("Roboto", 2.0f)->face->PixelHeight(), 4.0f);
    FontHandle* big = set.FindFont("Roboto", 500.0f);
    ASSERT_NE(big, nullptr);
    EXPECT_FLOAT_EQ(big->face->PixelHeight(), 256.0f);
    EXPECT_EQ(big->atlas->Width(), 4096);

    // Sizes that are not finite and positive find nothing and bake nothing.
    entries = set.EntryCount();
    for (f32 size : {std::nanf(""), 0.0f, -1.0f, INFINITY})
    {
        EXPECT_EQ(set.FindFont("Roboto", size), nullptr) << size;
        EXPECT_EQ(set.DefaultFont(size), nullptr) << size;
    }
    EXPECT_EQ(set.EntryCount(), entries);

    const assets::ImageBuffer* image = set.AtlasImageOf(reinterpret_cast<u64>(base));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), 512);
    EXPECT_EQ(set.AtlasImage("Roboto", 32.0f), image);
    EXPECT_EQ(set.AtlasImageOf(12345), nullptr);
}

// Each rejected call reports its own error code and adds neither an entry nor a default font.
TEST(TrueTypeFontSet, FailuresLeaveTheSetUnchanged)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    TrueTypeFontSet set;
    core::Span<const u8> data(bytes.data(), bytes.size());
    FontBakeSettings df;
    df.distanceField = 1;
    EXPECT_EQ(set.AddFontData("A", data, df), core::ErrorCode::OutOfRange);
    FontBakeSettings tiny;
    // A 16 x 16 atlas is too small for the bake, which is reported as AlreadyExists.
    tiny.atlasWidth = tiny.atlasHeight = 16;
    EXPECT_EQ(set.AddFontData("A", data, tiny), core::ErrorCode::AlreadyExists);
    u8 junk[11] = {};
    EXPECT_EQ(set.AddFontData("A", core::Span<const u8>(junk, 11), FontBakeSettings()), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(set.EntryCount(), 0u);
    EXPECT_EQ(set.DefaultFont(32.0f), nullptr);
    // A second font for a family adds an entry and keeps the first source.
    ASSERT_EQ(set.AddFontData("A", data, FontBakeSettings()), core::ErrorCode::Ok);
    FontBakeSettings other;
    other.pixelHeight = 20.0f;
    // "a" names the same family as "A", so its 20 px bake becomes that family's second entry.
    ASSERT_EQ(set.AddFontData("a", data, other), core::ErrorCode::Ok);
    EXPECT_EQ(set.EntryCount(), 2u);
    set.SetDefaultFamily("A");
    EXPECT_NE(set.DefaultFont(20.0f), nullptr);
}

TEST(TrueTypeFontSet, FamiliesMatchWholeNamesInAnyAsciiCase)
{
    // A family answers to its own spelling and to its letters in another case, never to a name
    // of another length or with another byte in it.
    FONTS_REQUIRE_DEJAVU(bytes);
    TrueTypeFontSet set;
    ASSERT_EQ(set.AddFontData("Roboto", core::Span<const u8>(bytes.data(), bytes.size()), FontBakeSettings()), core::ErrorCode::Ok);
    FontHandle* roboto = set.FindFont("Roboto", 32.0f);
    ASSERT_NE(roboto, nullptr);
    struct Case
    {
        const char* name;
        bool found;
    };
    // "Robota", "R0boto" and the name with the two-byte UTF-8 letter are all six bytes long like
    // "Roboto", so comparing lengths alone would not reject them.
    const Case cases[] = {{"Roboto", true},  {"roboto", true},   {"ROBOTO", true},  {"rObOtO", true}, {"Robot", false},
                          {"Robotos", false}, {"Robota", false}, {"R0boto", false}, {"Rob\xC3\xB6t", false}, {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(set.HasFamily(c.name), c.found) << c.name;
    // A size not baked yet is baked for the family however it is spelt.
    FontHandle* twenty = set.FindFont("ROBOTO", 20.0f);
    ASSERT_NE(twenty, nullptr);
    EXPECT_NE(twenty, roboto);
    EXPECT_EQ(set.FindFont("Roboto", 20.0f), twenty);
}

// Changes one field at a time and resets b from a in between, so each inequality rests on a single
// field.
TEST(FontDescription, Equality)
{
    FontDescription a{"Roboto", 400, 0};
    FontDescription b{"Roboto", 400, 0};
    EXPECT_TRUE(a == b);
    b.weight = 700;
    EXPECT_FALSE(a == b);
    b = a;
    b.style = 1;
    EXPECT_FALSE(a == b);
    b = a;
    // Same length and different only in the last byte, so the comparison has to reach the end of
    // the name.
    b.family = core::StringView("Robotp");
    EXPECT_FALSE(a == b);
}
