#include "Core/Text/NumberText.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>

namespace core
{
    namespace
    {
        bool EqualsIgnoreCase(const char* first, const char* last, const char* word)
        {
            usize length = std::strlen(word);
            if (static_cast<usize>(last - first) != length)
                return false;
            for (usize i = 0; i < length; ++i)
            {
                char c = first[i];
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
                if (c != word[i])
                    return false;
            }
            return true;
        }

        bool IsDigit(char c)
        {
            return c >= '0' && c <= '9';
        }

        // The accepted grammar: [-] (digits with at most one '.', at least one digit) [(e|E) [+|-] digits]
        // or [-] inf | infinity | nan in any case.
        bool MatchesNumberGrammar(const char* first, const char* last)
        {
            const char* p = first;
            if (p != last && *p == '-')
                ++p;
            if (EqualsIgnoreCase(p, last, "inf") || EqualsIgnoreCase(p, last, "infinity") ||
                EqualsIgnoreCase(p, last, "nan"))
                return true;
            usize digits = 0;
            bool point = false;
            for (; p != last; ++p)
            {
                if (IsDigit(*p))
                    ++digits;
                else if (*p == '.' && !point)
                    point = true;
                else
                    break;
            }
            if (digits == 0)
                return false;
            if (p != last && (*p == 'e' || *p == 'E'))
            {
                ++p;
                if (p != last && (*p == '+' || *p == '-'))
                    ++p;
                if (p == last || !IsDigit(*p))
                    return false;
                while (p != last && IsDigit(*p))
                    ++p;
            }
            return p == last;
        }
    } // namespace

    bool ParseDouble(const char* first, const char* last, f64& out)
    {
        if (first == nullptr || first >= last || !MatchesNumberGrammar(first, last))
            return false;
        f64 value = 0.0;
        std::from_chars_result result = std::from_chars(first, last, value);
        if (result.ec != std::errc() || result.ptr != last)
            return false;
        out = value;
        return true;
    }

    namespace
    {
        // The blanks the C library skips before a number in the "C" locale.
        bool IsCSpace(char c)
        {
            return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        }

        // Blanks and an optional sign, as strtoll, strtoull and strtod take them.
        const char* SkipBlanksAndSign(const char* p, const char* end, bool& negative)
        {
            while (p != end && IsCSpace(*p))
                ++p;
            negative = false;
            if (p != end && (*p == '+' || *p == '-'))
            {
                negative = *p == '-';
                ++p;
            }
            return p;
        }

        bool IsNumberDigit(char c, bool hex)
        {
            return hex ? HexDigitValue(c) >= 0 : c >= '0' && c <= '9';
        }

        // The magnitude of an out-of-range number's text (in decimal digits, or in bits for the
        // hexadecimal form): above 0 it overflowed, else it underflowed.
        i64 NumberMagnitude(const char* p, const char* end, bool hex)
        {
            const i64 digitWeight = hex ? 4 : 1;
            while (p != end && *p == '0')
                ++p;
            i64 magnitude = 0;
            bool seenDigit = false;
            while (p != end && IsNumberDigit(*p, hex))
            {
                magnitude += digitWeight;
                seenDigit = true;
                ++p;
            }
            if (p != end && *p == '.')
            {
                ++p;
                while (p != end && IsNumberDigit(*p, hex))
                {
                    if (!seenDigit)
                    {
                        if (*p != '0')
                            seenDigit = true;
                        else
                            magnitude -= digitWeight;
                    }
                    ++p;
                }
            }
            if (p != end && (hex ? (*p == 'p' || *p == 'P') : (*p == 'e' || *p == 'E')))
            {
                ++p;
                bool negative = false;
                if (p != end && (*p == '+' || *p == '-'))
                {
                    negative = *p == '-';
                    ++p;
                }
                i64 exponent = 0;
                while (p != end && *p >= '0' && *p <= '9')
                {
                    if (exponent < 1000000000)
                        exponent = exponent * 10 + (*p - '0');
                    ++p;
                }
                magnitude += negative ? -exponent : exponent;
            }
            return magnitude;
        }

        // The end of the hexadecimal number that starts at p (after its "0x"); p when it has no digit.
        const char* HexNumberEnd(const char* p, const char* end)
        {
            const char* q = p;
            bool digits = false;
            while (q != end && HexDigitValue(*q) >= 0)
            {
                ++q;
                digits = true;
            }
            if (q != end && *q == '.')
            {
                ++q;
                while (q != end && HexDigitValue(*q) >= 0)
                {
                    ++q;
                    digits = true;
                }
            }
            if (!digits)
                return p;
            if (q == end || (*q != 'p' && *q != 'P'))
                return q;
            const char* e = q + 1;
            if (e != end && (*e == '+' || *e == '-'))
                ++e;
            if (e == end || *e < '0' || *e > '9')
                return q;
            while (e != end && *e >= '0' && *e <= '9')
                ++e;
            return e;
        }

        // strtod in the "C" locale: blanks, sign, decimal or hexadecimal number, inf or nan.
        template <class F>
        bool ReadFloatingPoint(const char* first, const char* end, F& out)
        {
            bool negative = false;
            const char* p = SkipBlanksAndSign(first, end, negative);
            // from_chars takes a '-' of its own; the C call takes one sign only, the one skipped above.
            if (p != end && (*p == '-' || *p == '+'))
                return false;
            F value = 0;
            if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
            {
                // The extent strtod takes: digits with an optional point, then "p", an optional sign and
                // digits. from_chars alone would also take a sign, inf or nan after "0x", or "p+-3".
                const char* stop = HexNumberEnd(p + 2, end);
                std::from_chars_result hex = std::from_chars(p + 2, stop, value, std::chars_format::hex);
                if (stop == p + 2 || hex.ptr == p + 2)
                    value = 0; // only the "0" converts
                else if (hex.ec == std::errc::result_out_of_range)
                    value = NumberMagnitude(p + 2, hex.ptr, true) > 0 ? std::numeric_limits<F>::infinity() : F(0);
            }
            else
            {
                std::from_chars_result result = std::from_chars(p, end, value, std::chars_format::general);
                if (result.ptr == p)
                    return false;
                if (result.ec == std::errc::result_out_of_range)
                {
                    if constexpr (std::is_same_v<F, f32>)
                    {
                        // Rounded through double, as strtof gives infinity or the nearest small value.
                        f64 wide = 0;
                        if (!ReadFloatingPoint<f64>(p, result.ptr, wide))
                            return false;
                        value = static_cast<f32>(wide);
                    }
                    else
                        value = NumberMagnitude(p, result.ptr, false) > 0 ? std::numeric_limits<F>::infinity() : F(0);
                }
            }
            out = negative ? -value : value;
            return true;
        }

        // strtoull in base 10: the magnitude, with overflow saturating; false when no digit converts.
        struct Magnitude
        {
            u64 value = 0;
            bool negative = false;
            bool overflow = false; // the digits exceed 64 bits
        };
        bool ReadMagnitude(const char* first, const char* end, Magnitude& out)
        {
            const char* p = SkipBlanksAndSign(first, end, out.negative);
            std::from_chars_result result = std::from_chars(p, end, out.value, 10);
            if (result.ptr == p)
                return false;
            out.overflow = result.ec == std::errc::result_out_of_range;
            return true;
        }
    } // namespace

    bool ReadFloat(const char* first, const char* last, f32& out)
    {
        return ReadFloatingPoint(first, last, out);
    }

    bool ReadDouble(const char* first, const char* last, f64& out)
    {
        return ReadFloatingPoint(first, last, out);
    }

    bool ReadInt64(const char* first, const char* last, i64& out)
    {
        Magnitude magnitude;
        if (!ReadMagnitude(first, last, magnitude))
            return false;
        constexpr u64 kMaxPositive = static_cast<u64>(std::numeric_limits<i64>::max());
        if (magnitude.negative)
        {
            if (magnitude.overflow || magnitude.value > kMaxPositive + 1)
                out = std::numeric_limits<i64>::min();
            else
                out = static_cast<i64>(0 - magnitude.value);
        }
        else if (magnitude.overflow || magnitude.value > kMaxPositive)
            out = std::numeric_limits<i64>::max();
        else
            out = static_cast<i64>(magnitude.value);
        return true;
    }

    bool ReadUInt64(const char* first, const char* last, u64& out)
    {
        Magnitude magnitude;
        if (!ReadMagnitude(first, last, magnitude))
            return false;
        if (magnitude.overflow)
            out = std::numeric_limits<u64>::max();
        else
            out = magnitude.negative ? 0 - magnitude.value : magnitude.value;
        return true;
    }
} // namespace core
