/*
 * Pins down which texts the GUI style parsers accept, which they refuse, and the exact values that
 * come out. Refusal shows as an empty optional, so the tests check has_value() separately from the
 * parsed number. Lengths go from text to a CssLength holding a unit code and, for calc(), separate
 * components; resolving against a LengthContext and a percentage base then yields one float.
 * Table-driven cases stream their input text into the assertion, so a failure names the string
 * that broke. The tests share no state and can run in any order.
 */
#include "GuiValues/StyleLength.h"
#include "GuiValues/ValueParsers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace gui;

namespace
{
    // The tolerance of 1e-4 is far below one 8-bit step (1/255, about 0.0039), so a channel that
    // is off by one still fails, while a rounded constant such as 0.647 passes.
    void ExpectColor(const char* text, core::Color want)
    {
        std::optional<core::Color> got = ParseColor(text);
        // A fatal assertion returns from this helper only: the channel checks below never touch an
        // empty optional, and the calling test carries on with its next colour.
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_NEAR(got->r, want.r, 1e-4f) << text;
        EXPECT_NEAR(got->g, want.g, 1e-4f) << text;
        EXPECT_NEAR(got->b, want.b, 1e-4f) << text;
        EXPECT_NEAR(got->a, want.a, 1e-4f) << text;
    }
} // namespace

TEST(ValueParsers, NumberReadsALeadingDecimal)
{
    struct Case
    {
        const char* text;
        bool ok;
        f32 value;
    };
    // Reading stops at the first character that cannot continue the number, so "1e3" gives 1 and
    // "12px" gives 12. At least one digit is required: "5." and ".25" pass, but "." and a lone
    // sign do not.
    const Case cases[] = {{"  -0.5rem", true, -0.5f}, {".25", true, 0.25f}, {"+", false, 0}, {"12px", true, 12},
                          {"5.", true, 5},           {".", false, 0},       {"-", false, 0}, {"1e3", true, 1},
                          {"", false, 0},            {" \v\f ", false, 0}};
    for (const Case& c : cases)
    {
        std::optional<f32> got = ParseNumber(c.text);
        ASSERT_EQ(got.has_value(), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_FLOAT_EQ(*got, c.value) << c.text;
        }
    }
}

// Unlike ParseNumber, trailing text is an error and exponents count: "1e3" is 1000 here but 1
// there. Surrounding spaces and newlines are tolerated.
TEST(ValueParsers, DoubleNeedsTheWholeText)
{
    EXPECT_DOUBLE_EQ(*ParseDouble("2.5\n"), 2.5);
    EXPECT_DOUBLE_EQ(*ParseDouble(" 1e3 "), 1000.0);
    EXPECT_FALSE(ParseDouble("2.5 x").has_value());
    EXPECT_FALSE(ParseDouble("12px").has_value());
    EXPECT_FALSE(ParseDouble(" \t").has_value());
    // Vertical tab and form feed are not trimmed here.
    EXPECT_FALSE(ParseDouble("2\v").has_value());
}

TEST(ValueParsers, BoolWords)
{
    EXPECT_EQ(ParseBool(" yes "), std::optional<bool>(true));
    EXPECT_EQ(ParseBool("1"), std::optional<bool>(true));
    EXPECT_EQ(ParseBool("no"), std::optional<bool>(false));
    EXPECT_EQ(ParseBool("0"), std::optional<bool>(false));
    // Matching is case-sensitive, and an unknown or empty word yields no value instead of false,
    // so a caller can tell "no" from a typo.
    EXPECT_FALSE(ParseBool("True").has_value());
    EXPECT_FALSE(ParseBool("").has_value());
}

TEST(ValueParsers, LengthsWithUnits)
{
    struct Case
    {
        const char* text;
        bool ok;
        f32 value;
        // Codes expected below: 0 for px or a bare number, 1 em, 2 rem, 3 vw, 4 vh, 5 percent.
        // Calc results with components use 6.
        i32 unit;
    };
    // A space before the unit is fine here, though calc() refuses "10 px". "calc(0)" is the one
    // unitless calc accepted, and it collapses to a plain 0 with unit 0.
    const Case cases[] = {{"12", true, 12, 0},     {"12 px", true, 12, 0}, {"12PX", false, 0, 0},
                          {"-4.5vh", true, -4.5f, 4}, {"50%", true, 50, 5}, {"2em", true, 2, 1},
                          {"3rem", true, 3, 2},    {"10vw", true, 10, 3},  {"calc(0)", true, 0, 0},
                          {"calc(2)", false, 0, 0}, {"calc(10px * 2em)", false, 0, 0}, {"px", false, 0, 0},
                          {"calc(1px", false, 0, 0}, {"calc(1px))", false, 0, 0}};
    for (const Case& c : cases)
    {
        std::optional<CssLength> got = ParseLength(c.text);
        ASSERT_EQ(got.has_value(), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_FLOAT_EQ(got->value, c.value) << c.text;
            EXPECT_EQ(got->unit, c.unit) << c.text;
        }
    }
}

TEST(ValueParsers, CalcLengthKeepsItsComponents)
{
    std::optional<CssLength> got = ParseLength("calc(100% - 20px)");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->unit, 6);
    EXPECT_FLOAT_EQ(got->percent, 100);
    EXPECT_FLOAT_EQ(got->px, -20);
    // Worked through: (1em + 2px) * 2 is 2em + 4px, and dividing by 4 leaves 0.5em + 1px.
    got = ParseLength("calc((1em + 2px) * 2 / 4)");
    ASSERT_TRUE(got.has_value());
    EXPECT_FLOAT_EQ(got->em, 0.5f);
    EXPECT_FLOAT_EQ(got->px, 1.0f);
    // Nesting is capped rather than recursed into without end.
    std::string deep = "calc(" + std::string(10000, '(') + "1px" + std::string(10000, ')') + ")";
    EXPECT_FALSE(ParseLength(core::StringView(deep.data(), deep.size())).has_value());
    EXPECT_FALSE(ParseLength("calc(1px + 2)").has_value());
    EXPECT_FALSE(ParseLength("calc(1px / 0)").has_value());
}

TEST(ValueParsers, CalcGrammarCases)
{
    // Components in the order px, em, rem, vw, vh, percent.
    struct Case
    {
        const char* text;
        bool ok;
        // Only these three components are compared; rem, vw and vh are not checked by this table.
        f32 px, em, percent;
    };
    const Case cases[] = {
        {"calc(100% - 20px)", true, -20, 0, 100},
        {"calc(2 * (10px + 1em))", true, 20, 2, 0},
        {"calc((10px + 1em) * 2)", true, 20, 2, 0},
        {"calc(10px / 2)", true, 5, 0, 0},
        {"calc(10px-5px)", true, 5, 0, 0},
        {"calc(-1px + 3px)", true, 2, 0, 0},
        {"calc(+2px)", true, 2, 0, 0},
        {"calc(calc(10px) + 5px)", true, 15, 0, 0},
        {"calc(2 * calc(1em + calc(3px)))", true, 6, 2, 0},
        {"calc(10px / 0)", false, 0, 0, 0},
        {"calc(10px / 2px)", false, 0, 0, 0},
        {"calc(10px * 2px)", false, 0, 0, 0},
        {"calc(10px + 2)", false, 0, 0, 0},
        {"calc(5)", false, 0, 0, 0},
        {"calc(10PX)", false, 0, 0, 0},
        {"calc(10 px)", false, 0, 0, 0},
        // Signs belong to numbers only.
        {"calc(-(1px))", false, 0, 0, 0},
        {"calc(- 1px)", false, 0, 0, 0},
        {"calc(--1px)", false, 0, 0, 0},
        {"calc(-calc(1px))", false, 0, 0, 0},
        {"calc(calc 1px)", false, 0, 0, 0},
        {"calc(calc(1px)", false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        std::optional<CssLength> got = ParseLength(c.text);
        ASSERT_EQ(got.has_value(), c.ok) << c.text;
        if (!c.ok)
            continue;
        // Even a calc() made of px alone, such as "calc(10px / 2)", keeps unit 6 and is not
        // reduced to a plain px length.
        EXPECT_EQ(got->unit, 6) << c.text;
        EXPECT_FLOAT_EQ(got->px, c.px) << c.text;
        EXPECT_FLOAT_EQ(got->em, c.em) << c.text;
        EXPECT_FLOAT_EQ(got->percent, c.percent) << c.text;
    }
    // Nested calc( counts towards the nesting cap like a parenthesis.
    std::string deep = "calc(";
    // With the outer one this makes 41 openings, matched by 41 closings, so the refusal comes from
    // depth and not from unbalanced brackets.
    for (int i = 0; i < 40; ++i)
        deep += "calc(";
    deep += "1px" + std::string(41, ')');
    EXPECT_FALSE(ParseLength(core::StringView(deep.data(), deep.size())).has_value());
    // A result beyond the float range is refused rather than converted.
    std::string huge = "calc(1" + std::string(40, '0') + "px)";
    EXPECT_FALSE(ParseLength(core::StringView(huge.data(), huge.size())).has_value());
    std::string hugePlain = " 01" + std::string(54, '5') + "1 ";
    EXPECT_FALSE(ParseLength(core::StringView(hugePlain.data(), hugePlain.size())).has_value());
    std::string hugePx = std::string(50, '9') + "px";
    EXPECT_FALSE(ParseLength(core::StringView(hugePx.data(), hugePx.size())).has_value());
    // Each term, 3e38, fits in a float (maximum about 3.4e38), but the sum of 6e38 does not, so
    // checking the terms alone would miss it.
    std::string hugeSum = "calc(3" + std::string(38, '0') + "px + 3" + std::string(38, '0') + "px)";
    EXPECT_FALSE(ParseLength(core::StringView(hugeSum.data(), hugeSum.size())).has_value());
    // The accepting side of the cap: 20 parentheses inside one calc( must still parse.
    std::string shallow = "calc(" + std::string(20, '(') + "1px" + std::string(21, ')');
    EXPECT_TRUE(ParseLength(core::StringView(shallow.data(), shallow.size())).has_value());
}

TEST(ValueParsers, ColorForms)
{
    ExpectColor("#FFF", {1, 1, 1, 1});
    // Short hex digits are doubled: 8 becomes 0x88, which is 136.
    ExpectColor("#f80", {1, 136 / 255.0f, 0, 1});
    ExpectColor("#ffffff80", {1, 1, 1, 128 / 255.0f});
    ExpectColor("rgb(255, 0, 0)", {1, 0, 0, 1});
    ExpectColor("rgba(0,0,0,0.5)", {0, 0, 0, 0.5f});
    ExpectColor("rgb(255 0 0)", {1, 0, 0, 1});
    // The percent sign does not rescale an rgb channel: 50% is read as 50 out of 255.
    ExpectColor("rgb(50%, 0, 0)", {50 / 255.0f, 0, 0, 1});
    ExpectColor("hsl(120deg, 100%, 50%)", {0, 1, 0, 1});
    ExpectColor("hsl(120 100% 50% / 0.5)", {0, 1, 0, 0.5f});
    // Hue wraps around, so -240 equals 120, and saturation and lightness may omit their percent
    // signs.
    ExpectColor("hsl(-240, 100, 50)", {0, 1, 0, 1});
    ExpectColor("hsla(0, 100%, 50%, 50%)", {1, 0, 0, 0.5f});
    ExpectColor("color-mix(in srgb, red, blue)", {0.5f, 0, 0.5f, 1});
    // Weights adding up to less than 100% are normalised to 50/50 for the colour, while their sum,
    // 60%, scales the alpha to 0.6.
    ExpectColor("color-mix(in srgb, red 30%, blue 30%)", {0.5f, 0, 0.5f, 0.6f});
    ExpectColor("color-mix(in srgb-linear, rgb(255, 0, 0) 25%, blue)", {0.25f, 0, 0.75f, 1});
    ExpectColor("color-mix(in srgb, color-mix(in srgb, red, blue), blue)", {0.25f, 0, 0.75f, 1});
    ExpectColor("  transparent ", {0, 0, 0, 0});
    ExpectColor("green", {0, 1, 0, 1});
    ExpectColor("orange", {1, 0.647f, 0, 1});
    // Four-digit hex and capitalised names are refused, as is a mix whose weights total zero,
    // which leaves nothing to normalise by.
    const char* failures[] = {"#ffff", "#ggg", "Red", "", "rgb(a, 0, 0)", "hsl(1, 2)", "color-mix(in srgb, red 0%, blue 0%)",
                              "color-mix(in hsl, red, blue)", "purple"};
    for (const char* text : failures)
        EXPECT_FALSE(ParseColor(text).has_value()) << text;
    // The brackets balance, so it is the 100 levels of nesting that must be refused; the two-level
    // mix above is accepted.
    std::string deep;
    for (int i = 0; i < 100; ++i)
        deep += "color-mix(in srgb, red, ";
    deep += "blue";
    for (int i = 0; i < 100; ++i)
        deep += ")";
    EXPECT_FALSE(ParseColor(core::StringView(deep.data(), deep.size())).has_value());
}

TEST(ValueParsers, SplitColorArgumentsStopsAtFour)
{
    core::StringView parts[4];
    // The fifth argument is dropped without an error, so the count never exceeds the array of
    // four.
    EXPECT_EQ(SplitColorArguments("1,  2 ,3,4,5", parts), 4u);
    EXPECT_EQ(parts[1], core::StringView("2"));
    // Runs of spaces act as one separator, and a slash separates too, giving 120, 100%, 50% and
    // 0.5.
    EXPECT_EQ(SplitColorArguments("120   100% 50%/ 0.5", parts), 4u);
    EXPECT_EQ(parts[3], core::StringView("0.5"));
    EXPECT_EQ(SplitColorArguments("   ", parts), 0u);
}

TEST(StyleLength, ResolvesAgainstTheContext)
{
    LengthContext context;
    context.fontSize = 14;
    context.rootFontSize = 10;
    context.viewportWidth = 1280;
    context.viewportHeight = 720;
    // The last argument is the base for percentages: 50% of 300 is 150. Other units ignore it and
    // use the context, so 2em is 2 * 14.
    EXPECT_FLOAT_EQ(*ResolveLengthText("50%", context, 300), 150);
    EXPECT_FLOAT_EQ(*ResolveLengthText("2em", context, 0), 28);
    EXPECT_FLOAT_EQ(*ResolveLengthText("3rem", context, 0), 30);
    EXPECT_FLOAT_EQ(*ResolveLengthText("10vw", context, 0), 128);
    EXPECT_FLOAT_EQ(*ResolveLengthText("10vh", context, 0), 72);
    EXPECT_FLOAT_EQ(*ResolveLengthText("calc(100% - 20px)", context, 500), 480);
    // Each calc term against its own number: 2em 28, 1rem 10, 10vw 128, 10vh 72.
    EXPECT_FLOAT_EQ(*ResolveLengthText("calc(2em + 1rem)", context, 0), 38);
    EXPECT_FLOAT_EQ(*ResolveLengthText("calc(10vw + 10vh)", context, 0), 200);
    EXPECT_FALSE(ResolveLengthText("auto", context, 0).has_value());
    // An unknown unit code falls back to the raw value, so 7 comes back unscaled.
    CssLength odd{7, 42};
    EXPECT_FLOAT_EQ(ResolveLength(odd, context, 0), 7);
}
