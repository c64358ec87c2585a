#pragma once
// The scalar constants and functions of the math types. Everything is single precision; the
// C library's transcendental functions stay out of line so that this header stays light.

#include "Core/Base.h"

#include <bit>

namespace core
{
    inline constexpr f32 kPi = std::bit_cast<f32>(0x40490fdbu);
    inline constexpr f32 kTwoPi = std::bit_cast<f32>(0x40c90fdbu);
    inline constexpr f32 kHalfPi = std::bit_cast<f32>(0x3fc90fdbu);
    inline constexpr f32 kInvPi = std::bit_cast<f32>(0x3ea2f983u);
    inline constexpr f32 kDegToRad = std::bit_cast<f32>(0x3c8efa35u);
    inline constexpr f32 kRadToDeg = std::bit_cast<f32>(0x42652ee0u);
    inline constexpr f32 kEpsilon = std::bit_cast<f32>(0x358637bdu);
    inline constexpr f32 kFloatMax = std::bit_cast<f32>(0x7f7fffffu);

    // Holder of the scalar functions (all static, all f32).
    struct Math
    {
        // x with the sign bit cleared.
        static f32 Abs(f32 x) { return __builtin_fabsf(x); }
        // Square root; a negative x gives a NaN.
        static f32 Sqrt(f32 x) { return __builtin_sqrtf(x); }
        static f32 Sin(f32 x);
        static f32 Cos(f32 x);
        static f32 Tan(f32 x);
        static f32 Asin(f32 x);
        static f32 Acos(f32 x);
        // The angle of (x, y).
        static f32 Atan2(f32 y, f32 x);
        static f32 Exp(f32 x);
        // Natural logarithm.
        static f32 Log(f32 x);
        static f32 Pow(f32 base, f32 exp);
        static f32 Floor(f32 x) { return __builtin_floorf(x); }
        static f32 Ceil(f32 x) { return __builtin_ceilf(x); }
        // Nearest integer, halfway cases away from zero.
        static f32 Round(f32 x) { return __builtin_roundf(x); }
        static f32 DegreesToRadians(f32 degrees) { return degrees * kDegToRad; }
        static f32 RadiansToDegrees(f32 radians) { return radians * kRadToDeg; }
        // (b - a) * t + a; t is not clamped.
        static f32 Lerp(f32 a, f32 b, f32 t) { return (b - a) * t + a; }
        // b when b < a, else a (a on ties and whenever either is a NaN).
        static f32 Min(f32 a, f32 b) { return b < a ? b : a; }
        // b when b > a, else a.
        static f32 Max(f32 a, f32 b) { return b > a ? b : a; }
        // lo when lo > x, otherwise hi when hi < x, otherwise x (a NaN x comes back unchanged).
        static f32 Clamp(f32 x, f32 lo, f32 hi) { return lo > x ? lo : (hi < x ? hi : x); }
    };
} // namespace core
