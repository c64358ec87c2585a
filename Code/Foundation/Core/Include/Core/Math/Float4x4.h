#pragma once
// 4x4 float matrix, row-major with row vectors: a point transforms as p x M, the translation lies
// in row 3 and applying A then B is A x B.

#include "Core/Math/Vector.h"

namespace core
{
    struct Quaternion;

    // Sixteen floats in row-major order (element (row, col) at row * 4 + col); all zero by default.
    struct Float4x4
    {
        f32 m[16] = {};

        // Element (row, col); asserts on a row or column of 4 or more.
        f32 operator()(u32 row, u32 col) const
        {
            if (!CORE_CHECK(row < 4 && col < 4))
                return 0.0f;
            return m[row * 4 + col];
        }
        f32& operator()(u32 row, u32 col)
        {
            if (!CORE_CHECK(row < 4 && col < 4))
                CORE_FATAL("Float4x4 element out of range");
            return m[row * 4 + col];
        }

        static constexpr Float4x4 Identity()
        {
            Float4x4 r;
            r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
            return r;
        }
        // a x b, each element summed from k = 0 upwards.
        static Float4x4 Mul(const Float4x4& a, const Float4x4& b);
        static Float4x4 Transpose(const Float4x4& m);
        // The determinant, by expansion along row 0.
        static f32 Determinant(const Float4x4& m);
        // Inverse by the adjugate; the identity when the determinant is 0 or at most 1e-6 in magnitude.
        static Float4x4 Inverse(const Float4x4& m);
        // Splits an affine matrix into translation, rotation and scale (a mirror negates scale z).
        // A zero-length basis row gives scale (1, 1, 1), the identity rotation and false; the
        // translation is set either way.
        static bool Decompose(const Float4x4& m, Float3& translation, Quaternion& rotation, Float3& scale);

        // Right-handed view matrix looking from eye towards target.
        static Float4x4 LookAt(Float3 eye, Float3 target, Float3 up);
        // Perspective projection mapping view depth -near to 1 and -far to 0.
        static Float4x4 Perspective(f32 fovY, f32 aspect, f32 nearPlane, f32 farPlane);
        // Orthographic projection centred on the view axis, depth reversed like Perspective.
        static Float4x4 Orthographic(f32 width, f32 height, f32 nearPlane, f32 farPlane);
        static Float4x4 RotationX(f32 angle);
        static Float4x4 RotationY(f32 angle);
        static Float4x4 RotationZ(f32 angle);
    };

    static_assert(sizeof(Float4x4) == 64);
} // namespace core
