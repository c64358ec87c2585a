/*
 * Converts loosely typed values to the type a property expects, and to text. Text and numeric
 * sources are first reduced to a text view or an f64, and the target type then decides how that is
 * rounded, tested or formatted. ParsePropertyValue handles lengths, colours, flags and strings
 * itself and hands other types to ConvertVariant as trimmed text. Failure is reported as an empty
 * Variant, which differs from a Variant holding an empty string.
 */
#include "Gui/ValueConversion.h"

#include "Core/Math/Color.h"
#include "GuiValues/ValueParsers.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace gui
{
    namespace
    {
        // The range from tab to carriage return also covers line feed, vertical tab and form feed.
        // Unlike isspace, the test does not depend on the locale and accepts negative char values.
        bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

        // Returns a view into the same characters, so the result lives only as long as the source
        // text. Text made up of blanks gives an empty view, because both loops stop where begin
        // and end meet.
        core::StringView Trim(core::StringView text)
        {
            const char* begin = text.begin();
            const char* end = text.end();
            while (begin != end && IsBlank(*begin))
                ++begin;
            while (end != begin && IsBlank(end[-1]))
                --end;
            return core::StringView(begin, static_cast<usize>(end - begin));
        }

        // The view borrows from the variant, which must outlive it. Nothing is returned for a
        // value that is not text, which is different from empty text.
        std::optional<core::StringView> TextOf(const core::Variant& value)
        {
            if (const core::WideString* text = value.TryGet<core::WideString>())
                return text->View();
            if (const core::StringView* view = value.TryGetStringView())
                return *view;
            return std::nullopt;
        }

        // The number of a numeric source, in the order the kinds are tested.
        std::optional<f64> NumberOf(const core::Variant& value)
        {
            if (const f64* v = value.TryGet<f64>())
                return *v;
            if (const f32* v = value.TryGet<f32>())
                return static_cast<f64>(*v);
            if (const i32* v = value.TryGet<i32>())
                return static_cast<f64>(*v);
            if (const i64* v = value.TryGet<i64>())
                return static_cast<f64>(*v);
            if (const u32* v = value.TryGet<u32>())
                return static_cast<f64>(*v);
            if (const u64* v = value.TryGet<u64>())
                return static_cast<f64>(*v);
            if (const bool* v = value.TryGet<bool>())
            {
                // The byte is read through memcpy because loading a bool whose storage is neither
                // 0 nor 1 is undefined; here any nonzero byte counts as true.
                u8 byte = 0;
                std::memcpy(&byte, v, 1);
                return byte != 0 ? 1.0 : 0.0;
            }
            return std::nullopt;
        }

        // x rounded half away from zero to int64; nothing when x is not finite or the rounded value
        // does not fit (the conversion would be undefined there).
        std::optional<i64> RoundToI64(f64 x)
        {
            if (!std::isfinite(x))
                return std::nullopt;
            // Moving half a unit away from zero before truncating gives 2.5 to 3, -2.5 to -3 and
            // 2.4 to 2.
            const f64 rounded = std::trunc(x < 0.0 ? x - 0.5 : x + 0.5);
            constexpr f64 kTwo63 = 9223372036854775808.0;
            // The bounds are uneven because -2^63 fits in an i64 while 2^63 is already one too
            // many. Both are exact as f64, so the comparison itself does not round.
            if (!(rounded >= -kTwo63 && rounded < kTwo63))
                return std::nullopt;
            return static_cast<i64>(rounded);
        }

        core::Variant FromNumber(f64 x, const core::TypeInfo* type)
        {
            if (type == core::TypeInfoOf<f32>())
                return core::Variant(static_cast<f32>(x));
            if (type == core::TypeInfoOf<f64>())
                return core::Variant(x);
            // Tested without rounding, so 0.25 is true even though it would round to the integer
            // 0.
            if (type == core::TypeInfoOf<bool>())
                return core::Variant(x != 0.0);
            const bool isInteger = type == core::TypeInfoOf<i32>() || type == core::TypeInfoOf<i64>() ||
                                   type == core::TypeInfoOf<u32>() || type == core::TypeInfoOf<u64>();
            if (!isInteger)
                return core::Variant();
            std::optional<i64> r = RoundToI64(x);
            if (!r)
                return core::Variant();
            const u64 bits = static_cast<u64>(*r);
            // Negative results become 0 for the unsigned targets instead of wrapping round: -3
            // gives 0, while 7 stays 7.
            const u64 positive = *r > 0 ? bits : 0u;
            if (type == core::TypeInfoOf<i32>())
                return core::Variant(static_cast<i32>(static_cast<u32>(bits)));
            if (type == core::TypeInfoOf<i64>())
                return core::Variant(*r);
            if (type == core::TypeInfoOf<u32>())
                return core::Variant(static_cast<u32>(positive));
            return core::Variant(positive);
        }
    } // namespace

    core::Variant ConvertVariant(const core::Variant& value, const core::TypeInfo* type)
    {
        if (value.IsEmpty() || type == nullptr)
            return core::Variant();
        // A value that already has the right type skips the trip through f64, so a large i64 keeps
        // digits that f64 would round off beyond 2^53.
        if (value.Type() == type)
            return value;
        // Has to come before the numeric path, which has no text target and would return an empty
        // Variant.
        if (type == core::TypeInfoOf<core::WideString>())
            return core::Variant(VariantToText(value));
        std::optional<f64> number = NumberOf(value);
        if (!number)
        {
            std::optional<core::StringView> text = TextOf(value);
            if (!text)
                return core::Variant();
            core::StringView trimmed = Trim(*text);
            if (type == core::TypeInfoOf<bool>())
            {
                // Only these two words are special for a bool target. Other text falls through to
                // the number parser, so "0" gives false and "2" gives true.
                if (trimmed == core::StringView("true"))
                    return core::Variant(true);
                if (trimmed == core::StringView("false"))
                    return core::Variant(false);
            }
            number = ParseDouble(trimmed);
            if (!number)
                return core::Variant();
        }
        return FromNumber(*number, type);
    }

    core::WideString VariantToText(const core::Variant& value)
    {
        if (std::optional<core::StringView> text = TextOf(value))
            return core::WideString(*text);
        // Tested before NumberOf, which also accepts a bool and would turn true into 1.
        if (const bool* flag = value.TryGet<bool>())
        {
            u8 byte = 0;
            std::memcpy(&byte, flag, 1);
            return core::WideString(core::StringView(byte != 0 ? "true" : "false"));
        }
        std::optional<f64> number = NumberOf(value);
        if (!number)
            return core::WideString();
        if (const f32* single = value.TryGet<f32>())
        {
            // A fractional f32 is formatted at its own precision: widened to f64, 0.1f is about
            // 0.100000001490116, not 0.1. Whole values go on to the common path below.
            if (std::isnan(*single) || *single != std::trunc(*single))
                return core::WideString::Format("{}", *single);
        }
        const f64 x = *number;
        // Whole numbers below 1e15 in size are printed as integers, so 3.0 gives 3; the bound also
        // keeps the cast well inside i64. Infinities and NaN fail the first test and are formatted
        // as f64.
        if (std::fabs(x) < 1e15 && x == std::trunc(x))
            return core::WideString::Format("{}", static_cast<i64>(x));
        return core::WideString::Format("{}", x);
    }

    core::Variant ParsePropertyValue(const core::PropertyInfo& property, core::StringView text,
                                     const LengthContext& context)
    {
        const core::TypeInfo* type = property.type;
        core::StringView trimmed = Trim(text);
        if (type == core::TypeInfoOf<f32>())
        {
            // An f32 property is read as a length, so its text may carry a unit that is resolved
            // against context, which the plain number path of ConvertVariant could not do.
            std::optional<CssLength> length = ParseLength(trimmed);
            if (!length)
                return core::Variant();
            return core::Variant(ResolveLength(*length, context, 0.0f));
        }
        if (type == core::TypeInfoOf<core::Color>())
        {
            std::optional<core::Color> colour = ParseColor(trimmed);
            if (!colour)
                return core::Variant();
            return core::Variant(*colour);
        }
        if (type == core::TypeInfoOf<bool>())
        {
            std::optional<bool> flag = ParseBool(trimmed);
            if (!flag)
                return core::Variant();
            return core::Variant(*flag);
        }
        if (type == core::TypeInfoOf<core::WideString>())
            return core::Variant(core::WideString(trimmed));
        // The remaining types go through the text conversion, with its rounding: " 12.5 " for an
        // i32 property is trimmed, parsed as 12.5 and stored as 13.
        return ConvertVariant(core::Variant(core::WideString(trimmed)), type);
    }
} // namespace gui
