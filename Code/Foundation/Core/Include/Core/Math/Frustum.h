#pragma once
// View frusta built from view-projection matrices, and bounding spheres.

#include "Core/Containers/Span.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Plane.h"

namespace core
{
    // The six planes (normals pointing out) and eight corners of a view-projection matrix.
    struct Frustum
    {
        Float4x4 matrix;
        // Near, far, left, right, top, bottom; each with a unit normal.
        Plane planes[6];
        // Near top-left, top-right, bottom-right, bottom-left, then the far ones in the same order.
        Float3 corners[8];

        // Zeroes everything, then builds from `viewProjection`.
        explicit Frustum(const Float4x4& viewProjection);

        // Fills the matrix, planes and corners.
        void Build(const Float4x4& viewProjection);
        Plane& Near() { return planes[0]; }
        Plane& Far() { return planes[1]; }
        Plane& Left() { return planes[2]; }
        Plane& Right() { return planes[3]; }
        Plane& Top() { return planes[4]; }
        Plane& Bottom() { return planes[5]; }
        const Plane& Near() const { return planes[0]; }
        const Plane& Far() const { return planes[1]; }
        const Plane& Left() const { return planes[2]; }
        const Plane& Right() const { return planes[3]; }
        const Plane& Top() const { return planes[4]; }
        const Plane& Bottom() const { return planes[5]; }
        // Inside every plane; a point exactly on a plane is outside.
        bool Contains(Float3 point) const;
        // Of the corners: 0 all on the positive side, 1 none (touching counts as negative), 2 both.
        int ClassifyPlane(const Plane& plane) const;
    };

    // {center, radius}.
    struct BoundingSphere
    {
        Float3 center;
        f32 radius = 0.0f;

        constexpr BoundingSphere() = default;
        constexpr BoundingSphere(Float3 center_, f32 radius_) : center(center_), radius(radius_) {}

        // Strictly inside.
        bool Contains(Float3 point) const;
        // Grows the sphere to touch p and the far side of the old one (when p is outside).
        void Encapsulate(Float3 p);
        // A sphere holding all points (not always the smallest); zero for none.
        static BoundingSphere FromPoints(Span<const Float3> points);
        static BoundingSphere Merge(const BoundingSphere& a, const BoundingSphere& b);
        // 0 entirely on the positive side, 1 entirely on the negative side, 2 straddling.
        int ClassifyPlane(const Plane& plane) const;
    };

    // a + (b - a) * t for each of the two pairs' vectors, into `out`.
    void LerpFloat3Pair(const Float3 (&a)[2], const Float3 (&b)[2], f32 t, Float3 (&out)[2]);
    // a = b exactly, or a - b >= 1e-7.
    inline bool IsGreaterOrEqualTolerant(f32 a, f32 b) { return a == b || a - b >= 1e-7f; }
} // namespace core
