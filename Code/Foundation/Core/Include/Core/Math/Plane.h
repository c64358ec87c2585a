#pragma once
// Planes (the points p with dot(normal, p) + d = 0) and lines.

#include "Core/Math/Vector.h"

namespace core
{
    // A point and a direction (not normalised).
    struct Line3
    {
        Float3 point;
        Float3 direction;
    };

    // {normal, d}; the signed distance is positive on the side the normal points to.
    struct Plane
    {
        Float3 normal;
        f32 d = 0.0f;

        constexpr Plane() = default;
        constexpr Plane(Float3 normal_, f32 d_) : normal(normal_), d(d_) {}

        // dot(normal, p) + d.
        constexpr f32 SignedDistance(Float3 p) const { return Float3::Dot(normal, p) + d; }
        // The plane through `point` with `normal` as given (not normalised).
        static constexpr Plane FromPointNormal(Float3 point, Float3 normal)
        {
            return {normal, -(normal.x * point.x + normal.y * point.y + normal.z * point.z)};
        }
        // A copy scaled to a unit normal; unchanged when the normal is at most 1e-6 long.
        Plane Normalized() const;
        // Divides the normal and d by the normal's length (unguarded); returns that length.
        f32 Normalize();
        // The line where this plane meets `other` (parallel planes divide by zero).
        Line3 IntersectPlane(const Plane& other) const;
        // The point where `line` crosses this plane (a parallel line divides by zero).
        Float3 IntersectLine(const Line3& line) const;
    };

    static_assert(sizeof(Plane) == 16);
} // namespace core
