/*
 * Passes each call straight to <cmath>, so angles are in radians and input outside a function's
 * domain, such as Asin(2) or Log(-1), gives NaN.
 */
#include "Core/Math/Math.h"

#include <cmath>

namespace core
{
    f32 Math::Sin(f32 x) { return std::sin(x); }
    f32 Math::Cos(f32 x) { return std::cos(x); }
    f32 Math::Tan(f32 x) { return std::tan(x); }
    f32 Math::Asin(f32 x) { return std::asin(x); }
    f32 Math::Acos(f32 x) { return std::acos(x); }
    f32 Math::Atan2(f32 y, f32 x) { return std::atan2(y, x); }
    f32 Math::Exp(f32 x) { return std::exp(x); }
    f32 Math::Log(f32 x) { return std::log(x); }
    f32 Math::Pow(f32 base, f32 exp) { return std::pow(base, exp); }
} // namespace core
