#pragma once
// Small vector helpers of the tessellators (f32, libm square roots).

#include "VectorGraphics/VGTypes.h"

#include "Core/Containers/Array.h"

#include <cmath>

namespace vg
{
    inline constexpr f32 kVgPi = 3.14159265358979f;

    inline Float2 operator+(Float2 a, Float2 b) { return {a.x + b.x, a.y + b.y}; }
    inline Float2 operator-(Float2 a, Float2 b) { return {a.x - b.x, a.y - b.y}; }
    inline Float2 operator-(Float2 a) { return {-a.x, -a.y}; }
    inline Float2 operator*(Float2 a, f32 s) { return {a.x * s, a.y * s}; }
    inline Float2 operator*(f32 s, Float2 a) { return {a.x * s, a.y * s}; }
    inline f32 Dot2(Float2 a, Float2 b) { return a.x * b.x + a.y * b.y; }
    inline f32 LengthSq(Float2 a) { return a.x * a.x + a.y * a.y; }
    inline f32 Length(Float2 a) { return sqrtf(a.x * a.x + a.y * a.y); }
    // Points closer than 0.01 (squared distance below 0.0001) are the same point.
    inline bool SamePoint(Float2 a, Float2 b) { return LengthSq(a - b) < 0.0001f; }
    inline bool IsFinitePoint(Float2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }
    inline f32 Clamp01(f32 v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
    inline f32 Minf(f32 a, f32 b) { return a < b ? a : b; }
    inline f32 Maxf(f32 a, f32 b) { return a > b ? a : b; }

    // Makes room for `extra` more elements, growing at least by doubling: Array::Reserve grows
    // to exactly the request, which repeated per piece would copy the whole frame every time.
    template <class T>
    void ReserveMore(core::Array<T>& array, usize extra)
    {
        usize need = array.Size() + extra;
        if (need > array.Capacity())
            array.Reserve(need > array.Capacity() * 2 ? need : array.Capacity() * 2);
    }

    // The bounding rectangle of the points added; the zero rectangle without points.
    struct BoundsBuilder
    {
        bool any = false;
        f32 minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;

        void Add(Float2 p)
        {
            if (!any)
            {
                minX = maxX = p.x;
                minY = maxY = p.y;
                any = true;
                return;
            }
            minX = Minf(minX, p.x);
            minY = Minf(minY, p.y);
            maxX = Maxf(maxX, p.x);
            maxY = Maxf(maxY, p.y);
        }
        Rectangle Get() const { return any ? Rectangle(minX, minY, maxX - minX, maxY - minY) : Rectangle(); }
    };
} // namespace vg
