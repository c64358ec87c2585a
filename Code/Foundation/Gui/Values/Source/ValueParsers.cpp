/*
 * Reads numbers, booleans, lengths and colours from style text and gives no value when the text
 * does not fit. Blanks around the text are trimmed first, and the work is done on views into the
 * caller's characters. Colours go through ParseColorAt, which picks a notation by its prefix;
 * color-mix() calls back into it for its two parts, with a depth count that bounds the recursion.
 * Lengths split into a number and a unit, or hand a calc() body to EvaluateCalc and keep one
 * coefficient per unit.
 */
#include "GuiValues/ValueParsers.h"

#include "CalcExpression.h"
#include "Core/Text/NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gui
{
    namespace
    {
        using core::StringView;

        // color-mix() may nest colours inside colours; deeper text is refused.
        constexpr u32 kMaxColorDepth = 16;

        // Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
        bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
        // Narrower than IsBlank: vertical tab and form feed are not trimmed here.
        bool IsDoubleBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

        // The result points into the same characters as text, so it is valid only as long as they
        // are. Text made only of blanks gives an empty view, because the second loop stops at
        // first.
        template <class Pred>
        StringView TrimWith(StringView text, Pred blank)
        {
            usize first = 0, last = text.Size();
            while (first < last && blank(text.Data()[first]))
                ++first;
            while (last > first && blank(text.Data()[last - 1]))
                --last;
            return StringView(text.Data() + first, last - first);
        }

        StringView BlankTrim(StringView text) { return TrimWith(text, IsBlank); }

        bool StartsWith(StringView text, StringView prefix)
        {
            // The size test comes first, so SubStr is not asked for more characters than there
            // are.
            return text.Size() >= prefix.Size() && text.SubStr(0, prefix.Size()) == prefix;
        }

        // text must not be empty, or the index would wrap around; callers check the size first.
        char Last(StringView text) { return text.Data()[text.Size() - 1]; }

        // n must not exceed the size, as the unsigned subtraction would wrap.
        StringView DropLast(StringView text, usize n) { return StringView(text.Data(), text.Size() - n); }

        struct NamedColor
        {
            const char* name;
            core::Color color;
        };

        // Channels run from 0 to 1, alpha last. ParseColorAt searches the table only after the
        // notations with a prefix are ruled out.
        constexpr NamedColor kNamedColors[] = {
            {"white", {1, 1, 1, 1}},      {"black", {0, 0, 0, 1}},     {"red", {1, 0, 0, 1}},
            {"green", {0, 1, 0, 1}},      {"blue", {0, 0, 1, 1}},      {"transparent", {0, 0, 0, 0}},
            {"yellow", {1, 1, 0, 1}},     {"cyan", {0, 1, 1, 1}},      {"magenta", {1, 0, 1, 1}},
            {"gray", {0.5f, 0.5f, 0.5f, 1}}, {"grey", {0.5f, 0.5f, 0.5f, 1}}, {"orange", {1, 0.647f, 0, 1}},
        };

        // Declared early because the calls form a ring: ParseColorAt calls ParseColorMix, which
        // reaches ParseColorAt again through MixPart.
        std::optional<core::Color> ParseColorAt(StringView text, u32 depth);

        std::optional<core::Color> ParseHex(StringView text)
        {
            // The size counts the '#': 4 is #rgb, 7 is #rrggbb and 9 is #rrggbbaa. Other sizes are
            // refused.
            usize n = text.Size();
            if (n == 4)
            {
                f32 c[3];
                for (usize i = 0; i < 3; ++i)
                {
                    i32 d = core::HexDigitValue(text[i + 1]);
                    if (d < 0)
                        return std::nullopt;
                    // Multiplying by 17 repeats the digit, since d * 17 = d * 16 + d: the 8 in
                    // #f80 becomes 0x88 = 136, or about 0.533.
                    c[i] = static_cast<f32>(d * 17) / 255.0f;
                }
                return core::Color(c[0], c[1], c[2], 1.0f);
            }
            if (n != 7 && n != 9)
                return std::nullopt;
            f32 c[4] = {0, 0, 0, 1};
            // Runs over three pairs for size 7 and four for size 9; without the fourth, alpha
            // stays 1.
            for (usize i = 0; i < (n - 1) / 2; ++i)
            {
                i32 hi = core::HexDigitValue(text[1 + 2 * i]);
                i32 lo = core::HexDigitValue(text[2 + 2 * i]);
                if (hi < 0 || lo < 0)
                    return std::nullopt;
                c[i] = static_cast<f32>(hi * 16 + lo) / 255.0f;
            }
            return core::Color(c[0], c[1], c[2], c[3]);
        }

        // open is the index of the '('. Channels are divided by 255 while alpha is taken as
        // written, so rgba(255, 0, 0, 0.5) gives (1, 0, 0, 0.5).
        std::optional<core::Color> ParseRgb(StringView text, usize open)
        {
            usize close = open + 1;
            while (close < text.Size() && text[close] != ')')
                ++close;
            StringView args(text.Data() + open + 1, close - open - 1);
            f32 c[4] = {0, 0, 0, 1};
            usize index = 0, start = 0;
            // i runs one past the end, so the last argument is closed like those before it. An
            // empty argument, as in rgb(1,,2), fails in ParseNumber.
            for (usize i = 0; i <= args.Size(); ++i)
            {
                if (i < args.Size() && args[i] != ',')
                    continue;
                std::optional<f32> v = ParseNumber(StringView(args.Data() + start, i - start));
                if (!v)
                    return std::nullopt;
                if (index < 4)
                    c[index] = index < 3 ? *v / 255.0f : *v;
                ++index;
                start = i + 1;
            }
            return core::Color(c[0], c[1], c[2], c[3]);
        }

        // A number optionally followed by "%" (read the same either way).
        std::optional<f32> PercentOrNumber(StringView arg)
        {
            if (arg.Size() >= 2 && Last(arg) == '%')
                return ParseNumber(DropLast(arg, 1));
            return ParseNumber(arg);
        }

        std::optional<core::Color> ParseHsl(StringView inner)
        {
            StringView args[4];
            u32 count = SplitColorArguments(inner, args);
            if (count < 3)
                return std::nullopt;
            // The hue is in degrees with or without the "deg" suffix.
            StringView hueText = args[0];
            if (hueText.Size() > 3 && hueText.EndsWith("deg"))
                hueText = DropLast(hueText, 3);
            std::optional<f32> hue = ParseNumber(hueText);
            std::optional<f32> sat = PercentOrNumber(args[1]);
            std::optional<f32> light = PercentOrNumber(args[2]);
            std::optional<f32> alpha = 1.0f;
            if (count == 4)
            {
                // A percentage is scaled down, so 50% and 0.5 give the same alpha.
                if (args[3].Size() >= 2 && Last(args[3]) == '%')
                {
                    alpha = ParseNumber(DropLast(args[3], 1));
                    if (alpha)
                        *alpha /= 100.0f;
                }
                else
                    alpha = ParseNumber(args[3]);
            }
            if (!hue || !sat || !light || !alpha)
                return std::nullopt;
            f32 l = std::clamp(*light / 100.0f, 0.0f, 1.0f);
            f32 s = std::clamp(*sat / 100.0f, 0.0f, 1.0f);
            // The farthest a channel may move from the lightness. It is 0 for black, white and
            // greys, where the hue then has no effect.
            f32 a = std::min(l, 1.0f - l) * s;
            // fmod keeps the sign, so -90 stays -90 and needs the added 360 to become 270.
            f32 h = std::fmod(*hue, 360.0f);
            if (h < 0.0f)
                h += 360.0f;
            h /= 30.0f;
            // With h in steps of 30 degrees, hsl(120, 100%, 50%) has l = 0.5, a = 0.5 and h = 4.
            // Red gets k = 4 and 0.5 - 0.5 = 0, green k = 0 and 0.5 + 0.5 = 1, blue k = 8 and 0:
            // pure green.
            auto channel = [&](f32 n) {
                f32 k = std::fmod(n + h, 12.0f);
                return l - a * std::clamp(std::min(k - 3.0f, 9.0f - k), -1.0f, 1.0f);
            };
            return core::Color(channel(0), channel(8), channel(4), std::clamp(*alpha, 0.0f, 1.0f));
        }

        // One colour part of color-mix(): the colour and its percentage when one is written.
        bool MixPart(StringView part, u32 depth, core::Color& color, std::optional<f32>& percent)
        {
            StringView colorText = part;
            percent.reset();
            // Only the last space can part the colour from its percentage, since the colour may
            // hold spaces itself: "rgb(1, 2, 3) 40%" is cut before the 40. The value part.Size()
            // means that no space was found.
            usize lastSpace = part.Size();
            for (usize i = 0; i < part.Size(); ++i)
                if (part[i] == ' ')
                    lastSpace = i;
            if (lastSpace < part.Size() && Last(part) == '%')
            {
                StringView suffix(part.Data() + lastSpace + 1, part.Size() - lastSpace - 1);
                if (suffix.Size() >= 2)
                    suffix = DropLast(suffix, 1);
                percent = ParseNumber(suffix);
                colorText = BlankTrim(StringView(part.Data(), lastSpace));
            }
            std::optional<core::Color> parsed = ParseColorAt(colorText, depth + 1);
            if (!parsed)
                return false;
            color = *parsed;
            return true;
        }

        std::optional<core::Color> ParseColorMix(StringView inner, u32 depth)
        {
            StringView parts[3];
            usize count = 0, start = 0;
            i32 nesting = 0;
            for (usize i = 0; i <= inner.Size() && count < 3; ++i)
            {
                // The end of the text acts as a closing comma. Commas inside parentheses belong to
                // a nested colour, such as rgb(255, 0, 0), and do not split.
                char c = i < inner.Size() ? inner[i] : ',';
                if (c == '(')
                    ++nesting;
                else if (c == ')')
                    --nesting;
                else if (c == ',' && (nesting == 0 || i == inner.Size()))
                {
                    parts[count++] = BlankTrim(StringView(inner.Data() + start, i - start));
                    start = i + 1;
                }
            }
            if (count < 3)
                return std::nullopt;
            if (!(parts[0] == StringView("in srgb") || parts[0] == StringView("in srgb-linear")))
                return std::nullopt;
            core::Color c1, c2;
            std::optional<f32> p1, p2;
            if (!MixPart(parts[1], depth, c1, p1) || !MixPart(parts[2], depth, c2, p2))
                return std::nullopt;
            // With no percentage written both sides weigh 50. One written alone leaves the rest of
            // 100 to the other, so 30% on the first gives 30 and 70.
            f32 w1p = 50.0f, w2p = 50.0f;
            if (p1 && p2)
            {
                w1p = *p1;
                w2p = *p2;
            }
            else if (p1)
            {
                w1p = *p1;
                w2p = 100.0f - *p1;
            }
            else if (p2)
            {
                w2p = *p2;
                w1p = 100.0f - *p2;
            }
            f32 sum = w1p + w2p;
            // Negated so that NaN fails too; a zero sum would break the divisions that follow.
            if (!(sum > 0.0f))
                return std::nullopt;
            f32 w1 = w1p / sum, w2 = w2p / sum;
            f32 alpha = c1.a * w1 + c2.a * w2;
            // Two fully transparent colours leave nothing to recover, and mix would divide by 0.
            if (!(alpha > 0.0f))
                return core::Color(0, 0, 0, 0);
            // Channels are weighted by alpha as well as by share, then divided by the mixed alpha.
            // Opaque red with transparent, half each, gives alpha 0.5 and red (1 * 1 * 0.5 + 0) /
            // 0.5 = 1, so the red does not darken.
            auto mix = [&](f32 a, f32 b) { return (a * c1.a * w1 + b * c2.a * w2) / alpha; };
            // Percentages that add up to less than 100 thin the result: 20% and 30% of two opaque
            // colours mix as 0.4 and 0.6, with alpha 0.5.
            return core::Color(mix(c1.r, c2.r), mix(c1.g, c2.g), mix(c1.b, c2.b), alpha * std::min(sum, 100.0f) / 100.0f);
        }

        std::optional<core::Color> ParseColorAt(StringView raw, u32 depth)
        {
            // ParseColor starts at 0 and each color-mix() level adds 1, so deep nesting ends here
            // instead of using up the stack.
            if (depth > kMaxColorDepth)
                return std::nullopt;
            StringView text = BlankTrim(raw);
            usize n = text.Size();
            if (n == 0)
                return std::nullopt;
            // The minimum size covers the name and both parentheses, so the index stays in range
            // and n - 5 cannot wrap. The test of text[3] lets hsla( fall through to the next
            // branch.
            if (n >= 5 && StartsWith(text, "hsl") && text[3] == '(' && Last(text) == ')')
                return ParseHsl(StringView(text.Data() + 4, n - 5));
            if (n >= 6 && StartsWith(text, "hsla") && text[4] == '(' && Last(text) == ')')
                return ParseHsl(StringView(text.Data() + 5, n - 6));
            if (n >= 11 && StartsWith(text, "color-mix") && text[9] == '(' && Last(text) == ')')
                return ParseColorMix(StringView(text.Data() + 10, n - 11), depth);
            if (text[0] == '#')
                return ParseHex(text);
            // The second argument is the index of the '(' in the text.
            if (n >= 6 && StartsWith(text, "rgba("))
                return ParseRgb(text, 4);
            if (n >= 5 && StartsWith(text, "rgb("))
                return ParseRgb(text, 3);
            for (const NamedColor& named : kNamedColors)
                if (text == StringView(named.name))
                    return named.color;
            return std::nullopt;
        }
    } // namespace

    // Reads an optional sign, digits and an optional fraction: "-1.25" gives integer 1, numerator
    // 25 and denominator 100. At least one digit is needed on either side of the point, so "."
    // fails while ".5" passes. Reading stops at the first character that does not fit, and what
    // follows is not looked at; ParseLength therefore cuts the unit off itself.
    std::optional<f32> ParseNumber(StringView raw)
    {
        StringView text = BlankTrim(raw);
        usize i = 0, n = text.Size();
        if (n == 0)
            return std::nullopt;
        f64 sign = 1.0;
        if (text[0] == '+' || text[0] == '-')
        {
            sign = text[0] == '-' ? -1.0 : 1.0;
            ++i;
        }
        f64 integer = 0.0, numerator = 0.0, denominator = 1.0;
        bool any = false;
        for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i, any = true)
            integer = integer * 10.0 + (text[i] - '0');
        if (i < n && text[i] == '.')
            for (++i; i < n && text[i] >= '0' && text[i] <= '9'; ++i, any = true)
            {
                numerator = numerator * 10.0 + (text[i] - '0');
                denominator *= 10.0;
            }
        if (!any)
            return std::nullopt;
        // Several hundred decimals push the denominator to infinity; the fraction is then dropped,
        // as infinity / infinity would be NaN.
        f64 fraction = std::isfinite(denominator) ? numerator / denominator : 0.0;
        return static_cast<f32>(sign * (integer + fraction));
    }

    std::optional<f64> ParseDouble(StringView raw)
    {
        StringView text = TrimWith(raw, IsDoubleBlank);
        if (text.IsEmpty())
            return std::nullopt;
        f64 value = 0.0;
        if (!core::ParseDouble(text.begin(), text.end(), value))
            return std::nullopt;
        return value;
    }

    // An unknown word gives no value rather than false, so a caller can tell it from a written
    // "no".
    std::optional<bool> ParseBool(StringView raw)
    {
        StringView text = BlankTrim(raw);
        if (text == StringView("true") || text == StringView("1") || text == StringView("yes"))
            return true;
        if (text == StringView("false") || text == StringView("0") || text == StringView("no"))
            return false;
        return std::nullopt;
    }

    std::optional<CssLength> ParseLength(StringView raw)
    {
        StringView text = BlankTrim(raw);
        usize n = text.Size();
        if (n == 0)
            return std::nullopt;
        if (n > 5 && StartsWith(text, "calc("))
        {
            if (Last(text) != ')')
                return std::nullopt;
            CalcValue value;
            // The view passed on starts at the '(' and still includes the closing ')'.
            if (!EvaluateCalc(StringView(text.Data() + 4, n - 4), value))
                return std::nullopt;
            CssLength length;
            if (value.isNumber)
            {
                // A result without units is a length only when it is zero.
                if (value.number != 0.0)
                    return std::nullopt;
                return length;
            }
            length.value = 1.0f;
            length.unit = static_cast<i32>(LengthUnit::Calc);
            // The order must match that of value.components, as both are walked with one index.
            f32* fields[6] = {&length.px, &length.em, &length.rem, &length.vw, &length.vh, &length.percent};
            // The sum is kept in doubles; a component beyond the float range has no length.
            for (u32 i = 0; i < 6; ++i)
            {
                // Written as a negated test so that NaN is refused as well.
                if (!(std::fabs(value.components[i]) <= static_cast<f64>(std::numeric_limits<f32>::max())))
                    return std::nullopt;
                *fields[i] = static_cast<f32>(value.components[i]);
            }
            return length;
        }
        // Finds where the unit starts by the same steps as ParseNumber. Exponents are not read, so
        // "1e3" leaves "e3" as the unit and fails.
        usize i = 0;
        if (text[0] == '+' || text[0] == '-')
            ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i < n && text[i] == '.')
            for (++i; i < n && text[i] >= '0' && text[i] <= '9';)
                ++i;
        std::optional<f32> number = ParseNumber(StringView(text.Data(), i));
        // Digits beyond the float range read as infinity, which no length is.
        if (!number || !std::isfinite(*number))
            return std::nullopt;
        // Trimmed again, so "10 px" reads like "10px".
        StringView unit = BlankTrim(StringView(text.Data() + i, n - i));
        // The index is stored as the unit, so this order must match the values of LengthUnit.
        static const char* const kUnits[6] = {"px", "em", "rem", "vw", "vh", "%"};
        CssLength length;
        length.value = *number;
        if (unit.IsEmpty())
            return length;
        for (i32 u = 0; u < 6; ++u)
        {
            if (unit == StringView(kUnits[u]))
            {
                length.unit = u;
                return length;
            }
        }
        return std::nullopt;
    }

    std::optional<core::Color> ParseColor(StringView text) { return ParseColorAt(text, 0); }

    // Cuts the text into at most four trimmed parts and returns how many were filled; entries past
    // that count are left as they were. The parts point into inner.
    u32 SplitColorArguments(StringView inner, StringView (&out)[4])
    {
        bool commas = false;
        for (char c : inner)
            commas = commas || c == ',';
        u32 count = 0;
        usize start = 0;
        for (usize i = 0; i <= inner.Size() && count < 4; ++i)
        {
            // One comma anywhere makes commas the only separator; otherwise spaces and '/' cut.
            // "120 50% 50% / 0.5" also yields empty parts around the '/', which are dropped,
            // leaving four.
            bool cut = i == inner.Size() || (commas ? inner[i] == ',' : (inner[i] == ' ' || inner[i] == '/'));
            if (!cut)
                continue;
            StringView part = BlankTrim(StringView(inner.Data() + start, i - start));
            if (!part.IsEmpty())
                out[count++] = part;
            start = i + 1;
        }
        return count;
    }
} // namespace gui
