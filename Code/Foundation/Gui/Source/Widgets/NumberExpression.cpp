/*
 * Evaluates arithmetic text with + - * /, signs and parentheses straight to a double, without
 * building a tree. Expression calls Term and Term calls Factor, so the call order sets precedence,
 * and Factor calls back into Expression for a parenthesis. They share one cursor that only moves
 * forward, and a false from one of them ends the whole parse.
 */
#include "Core/Text/NumberText.h"
#include "Gui/Widgets/TextWidgets.h"

#include <cmath>

namespace gui
{
    namespace
    {
        // Nesting of parentheses and signs; outside text deeper than this is refused, not recursed.
        constexpr i32 kMaxDepth = 64;

        struct ExpressionReader
        {
            const char* at;
            const char* end;
            i32 depth = 0;

            void SkipBlanks()
            {
                while (at < end && (*at == ' ' || *at == '\t'))
                    ++at;
            }

            bool Peek(char c)
            {
                SkipBlanks();
                return at < end && *at == c;
            }

            bool Expression(f64* out)
            {
                if (!Term(out))
                    return false;
                // Folding to the left as terms arrive makes 8 - 3 - 2 give 3. Peek has already
                // skipped blanks, so the cursor stands on the operator.
                while (Peek('+') || Peek('-'))
                {
                    const char op = *at++;
                    f64 rhs = 0.0;
                    if (!Term(&rhs))
                        return false;
                    *out = op == '+' ? *out + rhs : *out - rhs;
                }
                return true;
            }

            bool Term(f64* out)
            {
                if (!Factor(out))
                    return false;
                while (Peek('*') || Peek('/'))
                {
                    const char op = *at++;
                    f64 rhs = 0.0;
                    if (!Factor(&rhs))
                        return false;
                    // A zero divisor, negative zero included, fails the parse instead of yielding
                    // infinity or NaN.
                    if (op == '/' && rhs == 0.0)
                        return false;
                    *out = op == '*' ? *out * rhs : *out / rhs;
                }
                return true;
            }

            bool Factor(f64* out)
            {
                SkipBlanks();
                if (at >= end)
                    return false;
                const char c = *at;
                if (c == '+' || c == '-' || c == '(')
                {
                    if (depth >= kMaxDepth)
                        return false;
                    ++depth;
                    ++at;
                    bool ok = false;
                    if (c == '(')
                        ok = Expression(out) && Peek(')') && (++at, true);
                    else
                        ok = Factor(out);
                    --depth;
                    // The sign applies to one factor, so -2*3 is (-2)*3 and --2 gives 2.
                    if (ok && c == '-')
                        *out = -*out;
                    return ok;
                }
                // No exponent is taken here: 1e5 reads as 1, and the leftover e5 makes
                // ParseNumberExpression fail.
                const char* first = at;
                while (at < end && ((*at >= '0' && *at <= '9') || *at == '.'))
                    ++at;
                return at > first && core::ParseDouble(first, at, *out);
            }
        };
    } // namespace

    bool ParseNumberExpression(core::StringView text, f64* out)
    {
        ExpressionReader reader{text.Data(), text.Data() + text.Size()};
        // A failed parse can leave a partial result behind, so it goes into a local and the
        // caller's out stays untouched.
        f64 value = 0.0;
        if (!reader.Expression(&value))
            return false;
        reader.SkipBlanks();
        // Overflowing products and sums give no number a field could hold.
        if (reader.at != reader.end || !std::isfinite(value))
            return false;
        *out = value;
        return true;
    }
} // namespace gui
