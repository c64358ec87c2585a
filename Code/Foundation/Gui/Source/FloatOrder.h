#pragma once
// std::fmin and std::fmax in line, with the C library's answers bit for bit: of two zeros the
// second, of a number and a NaN the number, of two NaNs their sum. Bounds and layout take several
// per node, each a library call otherwise.

#include "Core/Base.h"

namespace gui
{
    inline f32 LeastOf(f32 x, f32 y)
    {
        if (x != x)
            return y != y ? x + y : y;
        if (y != y)
            return x;
        return x < y ? x : y;
    }

    inline f32 GreatestOf(f32 x, f32 y)
    {
        if (x != x)
            return y != y ? x + y : y;
        if (y != y)
            return x;
        return x > y ? x : y;
    }
} // namespace gui
