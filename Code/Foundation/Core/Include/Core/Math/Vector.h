#pragma once
// Two-, three- and four-component float vectors: plain records, passed by value.

#include "Core/Math/Math.h"

namespace core
{
    // (x, y).
    struct Float2
    {
        f32 x = 0.0f;
        f32 y = 0.0f;

        constexpr Float2() = default;
        constexpr Float2(f32 x_, f32 y_) : x(x_), y(y_) {}

        static constexpr Float2 Add(Float2 a, Float2 b) { return {a.x + b.x, a.y + b.y}; }
        static constexpr Float2 Sub(Float2 a, Float2 b) { return {a.x - b.x, a.y - b.y}; }
        // Component-wise product.
        static constexpr Float2 Mul(Float2 a, Float2 b) { return {a.x * b.x, a.y * b.y}; }
        static constexpr Float2 Mul(Float2 v, f32 s) { return {v.x * s, v.y * s}; }
        // Each component divided by s (a division, not a multiplication by 1 / s).
        static constexpr Float2 Div(Float2 v, f32 s) { return {v.x / s, v.y / s}; }
        static constexpr Float2 Neg(Float2 v) { return {-v.x, -v.y}; }
        // Every component equal under IEEE comparison.
        static constexpr bool Equals(Float2 a, Float2 b) { return a.x == b.x && a.y == b.y; }
    };

    // (x, y, z).
    struct Float3
    {
        f32 x = 0.0f;
        f32 y = 0.0f;
        f32 z = 0.0f;

        constexpr Float3() = default;
        constexpr Float3(f32 x_, f32 y_, f32 z_) : x(x_), y(y_), z(z_) {}

        static constexpr Float3 Add(Float3 a, Float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
        static constexpr Float3 Sub(Float3 a, Float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
        // Component-wise product.
        static constexpr Float3 Mul(Float3 a, Float3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
        static constexpr Float3 Mul(Float3 v, f32 s) { return {v.x * s, v.y * s, v.z * s}; }
        // Component-wise quotient; a zero divisor gives the IEEE infinities and NaNs.
        static constexpr Float3 Div(Float3 a, Float3 b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
        // Each component divided by s (a division, not a multiplication by 1 / s).
        static constexpr Float3 Div(Float3 v, f32 s) { return {v.x / s, v.y / s, v.z / s}; }
        static constexpr Float3 Neg(Float3 v) { return {-v.x, -v.y, -v.z}; }
        // Every component equal under IEEE comparison.
        static constexpr bool Equals(Float3 a, Float3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
        static constexpr f32 Dot(Float3 a, Float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
        static constexpr Float3 Cross(Float3 a, Float3 b)
        {
            return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
        }
        static constexpr f32 LengthSquared(Float3 v) { return v.x * v.x + v.y * v.y + v.z * v.z; }
        static f32 Length(Float3 v) { return Math::Sqrt(LengthSquared(v)); }
        // Length of b - a.
        static f32 Distance(Float3 a, Float3 b) { return Length(Sub(b, a)); }
        // The unit vector; (0, 0, 0) when the squared length is at most 1e-12.
        static Float3 Normalized(Float3 v)
        {
            f32 s = LengthSquared(v);
            if (s <= 1e-12f)
                return {};
            f32 length = Math::Sqrt(s);
            return {v.x / length, v.y / length, v.z / length};
        }
        // (b - a) * t + a per component; t is not clamped.
        static constexpr Float3 Lerp(Float3 a, Float3 b, f32 t)
        {
            return {(b.x - a.x) * t + a.x, (b.y - a.y) * t + a.y, (b.z - a.z) * t + a.z};
        }

        // Divides x, y and z by s in place.
        constexpr void DivideAssign(f32 s)
        {
            x /= s;
            y /= s;
            z /= s;
        }
    };

    // (x, y, z, w).
    struct Float4
    {
        f32 x = 0.0f;
        f32 y = 0.0f;
        f32 z = 0.0f;
        f32 w = 0.0f;

        constexpr Float4() = default;
        constexpr Float4(f32 x_, f32 y_, f32 z_, f32 w_) : x(x_), y(y_), z(z_), w(w_) {}

        static constexpr Float4 Add(Float4 a, Float4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
        static constexpr Float4 Sub(Float4 a, Float4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
        static constexpr Float4 Mul(Float4 v, f32 s) { return {v.x * s, v.y * s, v.z * s, v.w * s}; }
        static constexpr Float4 Neg(Float4 v) { return {-v.x, -v.y, -v.z, -v.w}; }
        // Every component equal under IEEE comparison.
        static constexpr bool Equals(Float4 a, Float4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
        // (x, y, z), w dropped.
        constexpr Float3 XYZ() const { return {x, y, z}; }
    };

    static_assert(sizeof(Float2) == 8 && sizeof(Float3) == 12 && sizeof(Float4) == 16);
} // namespace core
