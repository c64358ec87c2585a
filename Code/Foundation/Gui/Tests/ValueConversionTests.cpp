/*
 * Pins down how GUI values change type, through three functions: ConvertVariant turns one variant
 * into another type, VariantToText writes a variant as text, and ParsePropertyValue reads text
 * according to a property's type. A conversion that is not possible gives an empty variant, so the
 * tests check for emptiness or the type before they read a value. The ConvertVariant table
 * compares its results through VariantToText, so an error in the text form can show up there as
 * well.
 */
#include "Gui/ValueConversion.h"

#include "Core/Math/Color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace gui;

namespace
{
    // Wraps the text as a WideString variant, which is a different source type from the StringView
    // variant used in the VariantToText table.
    core::Variant Text(const char* text) { return core::Variant(core::WideString(core::StringView(text))); }

    // The targets for the last test, which pairs each of them with each source. Color is left out
    // and has cases of its own.
    const core::TypeInfo* const kTargets[] = {
        core::TypeInfoOf<core::WideString>(), core::TypeInfoOf<f32>(), core::TypeInfoOf<f64>(),
        core::TypeInfoOf<i32>(),              core::TypeInfoOf<i64>(), core::TypeInfoOf<u32>(),
        core::TypeInfoOf<u64>(),              core::TypeInfoOf<bool>()};
} // namespace

TEST(ValueConversion, ConvertVariantToIntegersRoundsHalfAwayFromZero)
{
    struct Case
    {
        f64 in;
        i32 want;
    };
    // The halves tell the rounding modes apart: half-to-even would turn 2.5 into 2, and floor(x +
    // 0.5) would turn -2.5 into -2.
    const Case cases[] = {{2.5, 3}, {-2.5, -3}, {-0.4, 0}, {0.5, 1}, {1.49, 1}, {-7.0, -7}};
    for (const Case& c : cases)
    {
        core::Variant got = ConvertVariant(core::Variant(c.in), core::TypeInfoOf<i32>());
        ASSERT_TRUE(got.Is<i32>()) << c.in;
        EXPECT_EQ(got.Get<i32>(), c.want) << c.in;
    }
    // int keeps the low 32 bits of an in-range value, uint clamps negatives to 0 first.
    EXPECT_EQ(ConvertVariant(core::Variant(4294967297.0), core::TypeInfoOf<i32>()).Get<i32>(), 1);
    EXPECT_EQ(ConvertVariant(core::Variant(-5.0), core::TypeInfoOf<u32>()).Get<u32>(), 0u);
    // 4294967297 is 2^32 + 1. It is not clamped to the largest u32; the low 32 bits are kept,
    // which leaves 1.
    EXPECT_EQ(ConvertVariant(core::Variant(4294967297.0), core::TypeInfoOf<u32>()).Get<u32>(), 1u);
    // Truncation would give -2 here.
    EXPECT_EQ(ConvertVariant(core::Variant(-2.6), core::TypeInfoOf<i64>()).Get<i64>(), -3);
}

TEST(ValueConversion, ConvertVariantTable)
{
    struct Case
    {
        core::Variant in;
        const core::TypeInfo* target;
        // The expected value as text, or null for an empty result.
        const char* want;
    };
    // Text is trimmed and must then be a decimal number as a whole: " 7.0 " gives 7, while "12px"
    // and "0x10" give nothing. "true" and "false" count as text only for a bool target, so "false"
    // to i32 is empty although the bool true becomes 1. NaN becomes true because it is not equal
    // to zero.
    const Case cases[] = {
        {Text(" 7.0 "), core::TypeInfoOf<u32>(), "7"},
        {Text("\t12\n"), core::TypeInfoOf<i32>(), "12"},
        {Text("-3"), core::TypeInfoOf<u64>(), "0"},
        {Text("yes"), core::TypeInfoOf<bool>(), nullptr},
        {Text("12px"), core::TypeInfoOf<i32>(), nullptr},
        {Text("0x10"), core::TypeInfoOf<i32>(), nullptr},
        {Text("false"), core::TypeInfoOf<bool>(), "false"},
        {Text(" true "), core::TypeInfoOf<bool>(), "true"},
        {Text("false"), core::TypeInfoOf<i32>(), nullptr},
        {Text("2"), core::TypeInfoOf<bool>(), "true"},
        {core::Variant(true), core::TypeInfoOf<i32>(), "1"},
        {core::Variant(true), core::TypeInfoOf<core::WideString>(), "true"},
        {core::Variant(i32(5)), core::TypeInfoOf<i32>(), "5"},
        {core::Variant(i32(5)), core::TypeInfoOf<f64>(), "5"},
        {core::Variant(u64(9)), core::TypeInfoOf<f32>(), "9"},
        {core::Variant(std::nan("")), core::TypeInfoOf<bool>(), "true"},
        {core::Variant(0.0f), core::TypeInfoOf<bool>(), "false"},
        {core::Variant(), core::TypeInfoOf<i32>(), nullptr},
        {core::Variant(1.0), core::TypeInfoOf<core::Color>(), nullptr},
        {core::Variant(core::Color(1, 0, 0, 1)), core::TypeInfoOf<i32>(), nullptr},
    };
    for (const Case& c : cases)
    {
        core::Variant got = ConvertVariant(c.in, c.target);
        if (c.want == nullptr)
        {
            EXPECT_TRUE(got.IsEmpty()) << VariantToText(c.in).View().Data() << " to " << c.target->name;
            continue;
        }
        ASSERT_FALSE(got.IsEmpty()) << c.want;
        // The text alone cannot tell the types apart, since "7" could come from an i32 or a u32,
        // so the type is checked separately.
        EXPECT_EQ(got.Type(), c.target) << c.want;
        EXPECT_EQ(VariantToText(got).View(), core::StringView(c.want)) << c.target->name;
    }
    // The same type copies, a colour included.
    core::Variant colour = ConvertVariant(core::Variant(core::Color(1, 0, 0, 1)), core::TypeInfoOf<core::Color>());
    // Colours need this check of their own because VariantToText gives an empty text for them.
    ASSERT_TRUE(colour.Is<core::Color>());
    EXPECT_TRUE(core::Color::Equals(colour.Get<core::Color>(), core::Color(1, 0, 0, 1)));
}

TEST(ValueConversion, NumbersOutsideInt64GiveNothingForIntegerTargets)
{
    // The last two values sit just outside the range: 2^63 is one above the largest i64, and
    // -9223372036854777856 is the next double below -2^63.
    const f64 sources[] = {std::nan(""), 1e300, -std::numeric_limits<f64>::infinity(),
                           std::numeric_limits<f64>::infinity(), 9223372036854775808.0, -9223372036854777856.0};
    const core::TypeInfo* const integers[] = {core::TypeInfoOf<i32>(), core::TypeInfoOf<i64>(),
                                              core::TypeInfoOf<u32>(), core::TypeInfoOf<u64>()};
    for (f64 x : sources)
    {
        for (const core::TypeInfo* target : integers)
        {
            EXPECT_TRUE(ConvertVariant(core::Variant(x), target).IsEmpty()) << x << " to " << target->name;
            // As a float, 1e300 is an infinity.
            if (!std::isfinite(static_cast<f32>(x)))
            {
                // The finite check leaves out the two boundary values. As a float,
                // -9223372036854777856 rounds to exactly -2^63, which is in range and would
                // convert.
                EXPECT_TRUE(ConvertVariant(core::Variant(static_cast<f32>(x)), target).IsEmpty()) << x;
            }
        }
    }
    // The largest u64 must be copied as it is. Taken through f64 it would round to 2^64 and be
    // refused as out of range.
    EXPECT_TRUE(ConvertVariant(core::Variant(std::numeric_limits<u64>::max()), core::TypeInfoOf<u64>()).Is<u64>());
    EXPECT_TRUE(ConvertVariant(core::Variant(std::numeric_limits<u64>::max()), core::TypeInfoOf<i64>()).IsEmpty());
    EXPECT_TRUE(ConvertVariant(Text("1e300"), core::TypeInfoOf<i32>()).IsEmpty());
    // The lower limit itself is allowed: -2^63 is exactly the smallest i64, while +2^63 above is
    // refused.
    EXPECT_EQ(ConvertVariant(core::Variant(-9223372036854775808.0), core::TypeInfoOf<i64>()).Get<i64>(),
              std::numeric_limits<i64>::min());
}

TEST(ValueConversion, VariantToTextTable)
{
    struct Case
    {
        core::Variant in;
        core::WideString want;
    };
    // Where the digits are the formatter's choice, the expected text comes from Format with the
    // same value; whole numbers below the limit are spelled out. 999999999999999 is the last whole
    // number before 1e15 and still has the integer form. Text passes through with its spaces, and
    // a colour or an empty variant gives empty text.
    const Case cases[] = {
        {core::Variant(0.5f), core::WideString::Format("{}", 0.5f)},
        {core::Variant(0.1f), core::WideString::Format("{}", 0.1f)}, // the float's digits, not its double's
        {core::Variant(3.0f), core::WideString(core::StringView("3"))},
        {core::Variant(2.0), core::WideString(core::StringView("2"))},
        {core::Variant(-2.0), core::WideString(core::StringView("-2"))},
        {core::Variant(1e15), core::WideString::Format("{}", 1e15)},
        {core::Variant(999999999999999.0), core::WideString(core::StringView("999999999999999"))},
        {core::Variant(2.25), core::WideString::Format("{}", 2.25)},
        {core::Variant(i32(-4)), core::WideString(core::StringView("-4"))},
        {core::Variant(u64(12)), core::WideString(core::StringView("12"))},
        {core::Variant(false), core::WideString(core::StringView("false"))},
        {Text(" kept as is "), core::WideString(core::StringView(" kept as is "))},
        {core::Variant(core::StringView("view")), core::WideString(core::StringView("view"))},
        {core::Variant(core::Color(1, 1, 1, 1)), core::WideString()},
        {core::Variant(), core::WideString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VariantToText(c.in).View(), c.want.View());
    // Makes sure the 0.1f row can fail: if the float and its double printed the same digits, the
    // row would pass whichever of them was formatted.
    ASSERT_NE(core::WideString::Format("{}", 0.1f).View(), core::WideString::Format("{}", static_cast<f64>(0.1f)).View());
    // The integer form stops below 1e15, so 1e15 is not written as its sixteen digits.
    EXPECT_NE(VariantToText(core::Variant(1e15)).View(), core::StringView("1000000000000000"));
}

TEST(ValueConversion, ParsePropertyValueByPropertyType)
{
    auto property = [](const core::TypeInfo* type) {
        // Only the name and the type are filled in. The values are given by position, so a change
        // to the field order of PropertyInfo has to be followed here.
        return core::PropertyInfo{"p", type, 0, nullptr, nullptr, nullptr, nullptr, 0};
    };
    LengthContext context;
    // The two font sizes differ so that a mix-up shows: 2em is 2 * 16 = 32, while the root size
    // would give 20.
    context.fontSize = 16.0f;
    context.rootFontSize = 10.0f;

    core::Variant em = ParsePropertyValue(property(core::TypeInfoOf<f32>()), " 2em ", context);
    ASSERT_TRUE(em.Is<f32>());
    EXPECT_FLOAT_EQ(em.Get<f32>(), 32.0f);
    core::Variant percent = ParsePropertyValue(property(core::TypeInfoOf<f32>()), "50%", context);
    ASSERT_TRUE(percent.Is<f32>());
    // A percentage is accepted and resolves to 0 here, as the test sets nothing in the context but
    // the font sizes. That is a value, unlike the empty result for "wide".
    EXPECT_FLOAT_EQ(percent.Get<f32>(), 0.0f);
    EXPECT_TRUE(ParsePropertyValue(property(core::TypeInfoOf<f32>()), "wide", context).IsEmpty());

    core::Variant colour = ParsePropertyValue(property(core::TypeInfoOf<core::Color>()), " #ff0000 ", context);
    ASSERT_TRUE(colour.Is<core::Color>());
    EXPECT_TRUE(core::Color::Equals(colour.Get<core::Color>(), core::Color(1, 0, 0, 1)));
    // Four hex digits are refused, not read as a short form with alpha.
    EXPECT_TRUE(ParsePropertyValue(property(core::TypeInfoOf<core::Color>()), "#ff00", context).IsEmpty());

    // "no" is read as a bool here, whereas ConvertVariant gets nothing from "yes"; the accepted
    // words must not be assumed to be the same.
    core::Variant flag = ParsePropertyValue(property(core::TypeInfoOf<bool>()), "\tno\n", context);
    ASSERT_TRUE(flag.Is<bool>());
    EXPECT_FALSE(flag.Get<bool>());
    EXPECT_TRUE(ParsePropertyValue(property(core::TypeInfoOf<bool>()), "maybe", context).IsEmpty());

    core::Variant text = ParsePropertyValue(property(core::TypeInfoOf<core::WideString>()), "  a b  ", context);
    ASSERT_TRUE(text.Is<core::WideString>());
    // Only the outer spaces go; the one between the words stays.
    EXPECT_EQ(text.Get<core::WideString>().View(), core::StringView("a b"));

    core::Variant integer = ParsePropertyValue(property(core::TypeInfoOf<i32>()), " 2.5 ", context);
    ASSERT_TRUE(integer.Is<i32>());
    EXPECT_EQ(integer.Get<i32>(), 3);
    // A unit is refused for an integer property, although " 2.5 " is trimmed and rounded to 3; the
    // em and percent forms above are read for an f32.
    EXPECT_TRUE(ParsePropertyValue(property(core::TypeInfoOf<i32>()), "3px", context).IsEmpty());
}

TEST(ValueConversion, EveryTargetOfEveryKindGivesItsTypeOrNothing)
{
    // Nine sources against eight targets make 72 pairs. 2^40 is there because it does not fit 32
    // bits, and "nope" because it is neither a number nor a bool.
    const core::Variant sources[] = {core::Variant(1.5),       core::Variant(-1.5f),    core::Variant(i32(-2)),
                                     core::Variant(i64(1) << 40), core::Variant(u32(7)), core::Variant(u64(8)),
                                     core::Variant(true),      Text("4.5"),             Text("nope")};
    for (const core::Variant& source : sources)
    {
        for (const core::TypeInfo* target : kTargets)
        {
            core::Variant got = ConvertVariant(source, target);
            // The rule callers depend on: a result that is not empty has exactly the requested
            // type, so testing IsEmpty is enough before Get.
            EXPECT_TRUE(got.IsEmpty() || got.Type() == target) << target->name;
        }
    }
}
