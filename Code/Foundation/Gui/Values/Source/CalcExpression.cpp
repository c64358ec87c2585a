/*
 * Evaluates a calc() text in a single pass by recursive descent, computing values as it reads
 * instead of building a tree. EvaluateCalc enters CalcParser at Factor; Factor hands a parenthesis
 * to Sum, Sum reads Products and Product reads Factors, which is what makes * and / bind tighter
 * than + and -. The methods share a cursor that only moves forward and a nesting counter. The
 * first false ends the whole parse, so neither is restored on failure and the result may be half
 * written.
 */
#include "CalcExpression.h"

#include <cmath>

namespace gui
{
    namespace
    {
        // Parentheses nest at most this deep; deeper text is refused, not recursed into.
        constexpr u32 kMaxDepth = 32;

        // The text needs no terminator: each read through p is preceded by a check against end,
        // and new code here must keep that up.
        struct CalcParser
        {
            const char* p;
            const char* end;
            u32 depth = 0;

            void SkipBlanks()
            {
                // Codes 9 to 13 run from tab to carriage return.
                while (p < end && (*p == ' ' || (*p >= 9 && *p <= 13)))
                    ++p;
            }

            // A number with an optional sign directly in front of its digits, then its unit.
            bool Number(CalcValue& out)
            {
                f64 sign = 1.0;
                if (p < end && (*p == '+' || *p == '-'))
                    sign = *p++ == '-' ? -1.0 : 1.0;
                f64 integer = 0.0, fraction = 0.0, scale = 1.0;
                // Set by a digit on either side of the dot, so "5." and ".5" are numbers while "."
                // or a lone sign is not.
                bool any = false;
                while (p < end && *p >= '0' && *p <= '9')
                {
                    integer = integer * 10.0 + (*p++ - '0');
                    any = true;
                }
                if (p < end && *p == '.')
                {
                    ++p;
                    while (p < end && *p >= '0' && *p <= '9')
                    {
                        fraction = fraction * 10.0 + (*p++ - '0');
                        scale *= 10.0;
                        any = true;
                    }
                }
                if (!any)
                    return false;
                // For "1.25" integer is 1, fraction 25 and scale 100, giving 1 + 25/100.
                f64 value = sign * (integer + fraction / scale);
                const char* unitStart = p;
                while (p < end && ((*p >= 'a' && *p <= 'z') || *p == '%'))
                    ++p;
                // Only lower-case letters and % are collected. "2PX" therefore reads as the plain
                // number 2, and the caller then fails on the P.
                core::StringView unit(unitStart, static_cast<usize>(p - unitStart));
                // The order must match CalcValue::components, since the index found here is the
                // slot written.
                static const char* const kUnits[6] = {"px", "em", "rem", "vw", "vh", "%"};
                out = CalcValue();
                if (unit.IsEmpty())
                {
                    out.number = value;
                    return true;
                }
                for (u32 i = 0; i < 6; ++i)
                {
                    if (unit == core::StringView(kUnits[i]))
                    {
                        out.isNumber = false;
                        out.components[i] = value;
                        return true;
                    }
                }
                return false;
            }

            bool Factor(CalcValue& out)
            {
                SkipBlanks();
                if (p >= end)
                    return false;
                // A nested calc( reads like a parenthesis. Signs are not operators here: they
                // belong to the number they precede, so -(1px) and - 1px are refused.
                static constexpr char kCalc[] = "calc(";
                // Skips the four letters only; the parenthesis stays for the branch below, which
                // also keeps p short of end.
                if (end - p >= 5 && core::StringView(p, 5) == core::StringView(kCalc))
                    p += 4;
                if (*p == '(')
                {
                    ++p;
                    // 32 open parentheses pass and the 33rd is refused before Sum recurses again.
                    if (++depth > kMaxDepth || !Sum(out))
                        return false;
                    --depth;
                    SkipBlanks();
                    if (p >= end || *p != ')')
                        return false;
                    ++p;
                    return true;
                }
                return Number(out);
            }

            // Works left to right, so 12px / 2 * 3 is 18px.
            bool Product(CalcValue& out)
            {
                if (!Factor(out))
                    return false;
                for (;;)
                {
                    SkipBlanks();
                    if (p >= end || (*p != '*' && *p != '/'))
                        return true;
                    char op = *p++;
                    CalcValue rhs;
                    if (!Factor(rhs))
                        return false;
                    if (op == '*')
                    {
                        if (!out.isNumber && !rhs.isNumber)
                            return false;
                        // The operand that may carry a unit is scaled by the other one, so 2 * 3px
                        // and 3px * 2 both give 6px. With two plain numbers the right one is
                        // scaled by the left.
                        const CalcValue& dim = out.isNumber ? rhs : out;
                        f64 k = out.isNumber ? out.number : rhs.number;
                        CalcValue r = dim;
                        r.number = dim.number * k;
                        for (f64& c : r.components)
                            c *= k;
                        // Built in r first, because dim may refer to out itself.
                        out = r;
                    }
                    else
                    {
                        if (!rhs.isNumber || rhs.number == 0.0)
                            return false;
                        out.number /= rhs.number;
                        for (f64& c : out.components)
                            c /= rhs.number;
                    }
                }
            }

            // Also left to right: 10px - 2px - 3px is 5px. A sign after a complete product is
            // taken as the operator, with or without blanks, so 1px -2px is -1px and 1px - -2px is
            // 3px.
            bool Sum(CalcValue& out)
            {
                if (!Product(out))
                    return false;
                for (;;)
                {
                    SkipBlanks();
                    if (p >= end || (*p != '+' && *p != '-'))
                        return true;
                    f64 sign = *p++ == '-' ? -1.0 : 1.0;
                    CalcValue rhs;
                    if (!Product(rhs))
                        return false;
                    // A number and a length do not add up to anything.
                    if (out.isNumber != rhs.isNumber)
                        return false;
                    out.number += sign * rhs.number;
                    for (u32 i = 0; i < 6; ++i)
                        out.components[i] += sign * rhs.components[i];
                }
            }
        };
    } // namespace

    bool EvaluateCalc(core::StringView text, CalcValue& out)
    {
        CalcParser parser{text.Data(), text.Data() + text.Size()};
        // Starting at Factor, not Sum, admits one number or one parenthesised expression. A bare
        // "1px + 2px" stops after 1px and fails the end check below.
        if (!parser.Factor(out))
            return false;
        parser.SkipBlanks();
        if (parser.p != parser.end)
            return false;
        // Long digit runs or products can overflow to infinity and turn into NaN later on; testing
        // the final value catches both without a check at each step.
        if (!std::isfinite(out.number))
            return false;
        for (f64 c : out.components)
            if (!std::isfinite(c))
                return false;
        return true;
    }
} // namespace gui
