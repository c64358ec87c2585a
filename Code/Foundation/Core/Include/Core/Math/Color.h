#pragma once
// Linear RGBA colours, nominally 0 to 1 per channel and never clamped in storage.

#include "Core/Base.h"

namespace core
{
    // (r, g, b, a); opaque black (0, 0, 0, 1) by default.
    struct Color
    {
        f32 r = 0.0f;
        f32 g = 0.0f;
        f32 b = 0.0f;
        f32 a = 1.0f;

        constexpr Color() = default;
        constexpr Color(f32 r_, f32 g_, f32 b_, f32 a_) : r(r_), g(g_), b(b_), a(a_) {}

        // Packs 0xRRGGBBAA: each channel clamped to 0..1 (a NaN gives 0), then x 255 + 0.5 truncated.
        u32 ToRGBA8() const;
        // Unpacks 0xRRGGBBAA, each byte divided by 255.
        static Color FromRGBA8(u32 value);
        // All four channels added, no clamping.
        static constexpr Color Add(const Color& x, const Color& y) { return {x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a}; }
        // All four channels multiplied by s.
        static constexpr Color Mul(const Color& c, f32 s) { return {c.r * s, c.g * s, c.b * s, c.a * s}; }
        // Exact equality of the four channels.
        static constexpr bool Equals(const Color& x, const Color& y) { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; }
    };

    static_assert(sizeof(Color) == 16);
} // namespace core
