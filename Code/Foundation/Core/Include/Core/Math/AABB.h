#pragma once
// Axis-aligned boxes.

#include "Core/Math/Vector.h"

namespace core
{
    struct Float4x4;

    // {min, max}; all zero by default. AABB::Empty is the start for accumulating points.
    struct AABB
    {
        Float3 min;
        Float3 max;

        constexpr AABB() = default;
        constexpr AABB(Float3 min_, Float3 max_) : min(min_), max(max_) {}

        // min = +kFloatMax and max = -kFloatMax on every axis (not valid until expanded).
        static constexpr AABB Empty() { return {{kFloatMax, kFloatMax, kFloatMax}, {-kFloatMax, -kFloatMax, -kFloatMax}}; }
        static constexpr AABB FromCenterExtents(Float3 center, Float3 extents)
        {
            return {Float3::Sub(center, extents), Float3::Add(center, extents)};
        }
        // (min + max) * 0.5.
        constexpr Float3 Center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f}; }
        // (max - min) * 0.5.
        constexpr Float3 Extents() const { return {(max.x - min.x) * 0.5f, (max.y - min.y) * 0.5f, (max.z - min.z) * 0.5f}; }
        // min <= p <= max on every axis (bounds included; a NaN coordinate fails).
        constexpr bool Contains(Float3 p) const
        {
            return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y && min.z <= p.z && p.z <= max.z;
        }
        // Grows the box to hold p.
        constexpr void Expand(Float3 p)
        {
            min.x = min.x < p.x ? min.x : p.x;
            min.y = min.y < p.y ? min.y : p.y;
            min.z = min.z < p.z ? min.z : p.z;
            max.x = max.x > p.x ? max.x : p.x;
            max.y = max.y > p.y ? max.y : p.y;
            max.z = max.z > p.z ? max.z : p.z;
        }
        // Overlap on every axis; touching boxes intersect.
        constexpr bool Intersects(const AABB& other) const
        {
            return other.max.x >= min.x && max.x >= other.min.x && other.max.y >= min.y && max.y >= other.min.y &&
                   other.max.z >= min.z && max.z >= other.min.z;
        }
        // max >= min on every axis.
        constexpr bool IsValid() const { return max.x >= min.x && max.y >= min.y && max.z >= min.z; }
        // The box around the eight corners of `box` times `m` (row vectors, translation in row 3).
        static AABB Transform(const AABB& box, const Float4x4& m);
    };

    static_assert(sizeof(AABB) == 24);
} // namespace core
