#pragma once
// The calc() evaluator: sums and differences of lengths, scaled by plain numbers.

#include "Core/Text/String.h"

namespace gui
{
    // Components px, em, rem, vw, vh, percent, or a plain number when isNumber is set.
    struct CalcValue
    {
        f64 components[6] = {};
        f64 number = 0.0;
        bool isNumber = true;
    };

    // Evaluates the whole text (the parenthesised expression after "calc"); false when the text is
    // malformed, not consumed entirely, nested deeper than a fixed cap, or multiplies or divides
    // two lengths.
    bool EvaluateCalc(core::StringView text, CalcValue& out);
} // namespace gui
