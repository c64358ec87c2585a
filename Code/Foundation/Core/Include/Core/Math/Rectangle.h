#pragma once
// Axis-aligned rectangles: origin (x, y) and extent.

#include "Core/Math/Vector.h"

namespace core
{
    // {x, y, width, height}; all zero by default.
    struct Rectangle
    {
        f32 x = 0.0f;
        f32 y = 0.0f;
        f32 width = 0.0f;
        f32 height = 0.0f;

        constexpr Rectangle() = default;
        constexpr Rectangle(f32 x_, f32 y_, f32 width_, f32 height_) : x(x_), y(y_), width(width_), height(height_) {}

        // Edges included.
        constexpr bool Contains(Float2 p) const { return x <= p.x && p.x <= x + width && y <= p.y && p.y <= y + height; }
        // Touching edges intersect.
        constexpr bool Intersects(const Rectangle& other) const
        {
            return x <= other.x + other.width && other.x <= x + width && y <= other.y + other.height &&
                   other.y <= y + height;
        }
        // The overlap; disjoint rectangles give a zero extent at the larger origin.
        static constexpr Rectangle Intersection(const Rectangle& a, const Rectangle& b)
        {
            f32 left = b.x > a.x ? b.x : a.x;
            f32 top = b.y > a.y ? b.y : a.y;
            f32 aRight = a.x + a.width;
            f32 bRight = b.x + b.width;
            f32 aBottom = a.y + a.height;
            f32 bBottom = b.y + b.height;
            f32 w = (bRight < aRight ? bRight : aRight) - left;
            f32 h = (bBottom < aBottom ? bBottom : aBottom) - top;
            return {left, top, w > 0.0f ? w : 0.0f, h > 0.0f ? h : 0.0f};
        }
    };

    static_assert(sizeof(Rectangle) == 16);
} // namespace core
