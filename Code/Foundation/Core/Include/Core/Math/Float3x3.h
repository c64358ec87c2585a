#pragma once
// 3x3 float matrix, row-major: element (row, col) at index row * 3 + col.

#include "Core/Math/Vector.h"

namespace core
{
    // Nine floats in row-major order; all zero by default.
    struct Float3x3
    {
        f32 m[9] = {};

        static constexpr Float3x3 Identity()
        {
            Float3x3 r;
            r.m[0] = r.m[4] = r.m[8] = 1.0f;
            return r;
        }
        // a x b, each element summed from k = 0 upwards.
        static Float3x3 Mul(const Float3x3& a, const Float3x3& b);
        static Float3x3 Transpose(const Float3x3& m);
        // m0 (m4 m8 - m5 m7) - m1 (m3 m8 - m5 m6) + m2 (m3 m7 - m4 m6).
        static f32 Determinant(const Float3x3& m);
        // Inverse by the adjugate; the identity when the determinant is 0 or at most 1e-6 in magnitude.
        static Float3x3 Inverse(const Float3x3& m);
    };

    static_assert(sizeof(Float3x3) == 36);
} // namespace core
