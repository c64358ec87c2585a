/*
 * Builds camera and rotation matrices, derives a frustum's planes and corners from a
 * view-projection matrix, and fits, merges and classifies bounding spheres. Vectors are rows
 * multiplied from the left, so translation sits in m[12] to m[14] and clip coordinates come from
 * matrix columns. Projected depth runs from 1 at the near plane to 0 at the far plane, and
 * Frustum::Build depends on both conventions. Frustum planes face outward, so a negative distance
 * means inside.
 */
#include "Core/Math/Frustum.h"

namespace core
{
    Float4x4 Float4x4::LookAt(Float3 eye, Float3 target, Float3 up)
    {
        // z points from the target back to the eye, so the camera looks down its -z axis. The eye
        // and target must differ, and up must not be parallel to z, or there is no basis to build.
        Float3 z = Float3::Normalized(Float3::Sub(eye, target));
        Float3 x = Float3::Normalized(Float3::Cross(up, z));
        Float3 y = Float3::Cross(z, x);
        Float4x4 r;
        r.m[0] = x.x;
        r.m[1] = y.x;
        r.m[2] = z.x;
        r.m[4] = x.y;
        r.m[5] = y.y;
        r.m[6] = z.y;
        r.m[8] = x.z;
        r.m[9] = y.z;
        r.m[10] = z.z;
        r.m[12] = -Float3::Dot(x, eye);
        r.m[13] = -Float3::Dot(y, eye);
        r.m[14] = -Float3::Dot(z, eye);
        r.m[15] = 1.0f;
        return r;
    }

    Float4x4 Float4x4::Perspective(f32 fovY, f32 aspect, f32 nearPlane, f32 farPlane)
    {
        f32 c = 1.0f / Math::Tan(fovY / 2.0f);
        // Depth is z * q + q * farPlane, divided by w = -z. With near 1 and far 101, q is 0.01, so
        // z = -1 gives 1 and z = -101 gives 0. An infinite farPlane would make m[14] a NaN (0
        // times infinity).
        f32 q = nearPlane / (farPlane - nearPlane);
        Float4x4 r;
        r.m[0] = c / aspect;
        r.m[5] = c;
        r.m[10] = q;
        r.m[11] = -1.0f;
        r.m[14] = q * farPlane;
        return r;
    }

    Float4x4 Float4x4::Orthographic(f32 width, f32 height, f32 nearPlane, f32 farPlane)
    {
        // Depth runs in the same direction as in Perspective, but linearly in z, because w stays
        // 1.
        f32 q = 1.0f / (farPlane - nearPlane);
        Float4x4 r;
        r.m[0] = 2.0f / width;
        r.m[5] = 2.0f / height;
        r.m[10] = q;
        r.m[14] = q * farPlane;
        r.m[15] = 1.0f;
        return r;
    }

    // The angle is in radians; a positive one turns y towards z.
    Float4x4 Float4x4::RotationX(f32 angle)
    {
        f32 c = Math::Cos(angle);
        f32 s = Math::Sin(angle);
        Float4x4 r = Identity();
        r.m[5] = c;
        r.m[6] = s;
        r.m[9] = -s;
        r.m[10] = c;
        return r;
    }

    // A positive angle turns z towards x, hence the opposite sign placement to the other two axes.
    Float4x4 Float4x4::RotationY(f32 angle)
    {
        f32 c = Math::Cos(angle);
        f32 s = Math::Sin(angle);
        Float4x4 r = Identity();
        r.m[0] = c;
        r.m[2] = -s;
        r.m[8] = s;
        r.m[10] = c;
        return r;
    }

    // A positive angle turns x towards y.
    Float4x4 Float4x4::RotationZ(f32 angle)
    {
        f32 c = Math::Cos(angle);
        f32 s = Math::Sin(angle);
        Float4x4 r = Identity();
        r.m[0] = c;
        r.m[1] = s;
        r.m[4] = -s;
        r.m[5] = c;
        return r;
    }

    Frustum::Frustum(const Float4x4& viewProjection) { Build(viewProjection); }

    void Frustum::Build(const Float4x4& viewProjection)
    {
        matrix = viewProjection;
        const f32* m = viewProjection.m;
        // Column j as a four-vector (normal x, y, z, d).
        auto column = [m](int j) { return Float4(m[j], m[4 + j], m[8 + j], m[12 + j]); };
        Float4 col0 = column(0);
        Float4 col1 = column(1);
        Float4 col2 = column(2);
        Float4 col3 = column(3);
        // Each clip limit becomes a plane: x <= w means that the dot product of the point with
        // col0 - col3 is at most 0. The order is z = w (near), z = 0 (far), left, right, top,
        // bottom.
        Float4 vectors[6] = {
            Float4::Sub(col2, col3),
            Float4::Neg(col2),
            Float4::Neg(Float4::Add(col3, col0)),
            Float4::Sub(col0, col3),
            Float4::Sub(col1, col3),
            Float4::Neg(Float4::Add(col3, col1)),
        };
        for (int i = 0; i < 6; ++i)
        {
            planes[i] = Plane(vectors[i].XYZ(), vectors[i].w);
            planes[i].Normalize();
        }

        // Left and right cut by near and far give four edge lines, and top and bottom cut each of
        // them at a corner. Corners 0 to 3 go round the near face: top left, top right, bottom
        // right, bottom left. Corners 4 to 7 repeat that on the far face.
        Line3 nearLeft = Near().IntersectPlane(Left());
        Line3 rightNear = Right().IntersectPlane(Near());
        Line3 leftFar = Left().IntersectPlane(Far());
        Line3 farRight = Far().IntersectPlane(Right());
        corners[0] = Top().IntersectLine(nearLeft);
        corners[1] = Top().IntersectLine(rightNear);
        corners[2] = Bottom().IntersectLine(rightNear);
        corners[3] = Bottom().IntersectLine(nearLeft);
        corners[4] = Top().IntersectLine(leftFar);
        corners[5] = Top().IntersectLine(farRight);
        corners[6] = Bottom().IntersectLine(farRight);
        corners[7] = Bottom().IntersectLine(leftFar);
    }

    bool Frustum::Contains(Float3 point) const
    {
        for (const Plane& plane : planes)
        {
            // A point on a plane counts as outside.
            if (IsGreaterOrEqualTolerant(plane.SignedDistance(point), 0.0f))
                return false;
        }
        return true;
    }

    // Returns 0 with all corners on the positive side, 1 with none there and 2 for a split.
    // Corners are enough because the frustum is convex; one exactly on the plane counts as
    // negative.
    int Frustum::ClassifyPlane(const Plane& plane) const
    {
        bool positive = false;
        bool negative = false;
        for (const Float3& corner : corners)
        {
            if (plane.SignedDistance(corner) > 0.0f)
                positive = true;
            else
                negative = true;
            if (positive && negative)
                return 2;
        }
        return positive ? 0 : 1;
    }

    bool BoundingSphere::Contains(Float3 point) const
    {
        // The comparison is strict, so a sphere of radius 0 does not contain even its own centre.
        return Float3::LengthSquared(Float3::Sub(point, center)) < radius * radius;
    }

    void BoundingSphere::Encapsulate(Float3 p)
    {
        Float3 offset = Float3::Sub(p, center);
        f32 dist = Float3::Length(offset);
        if (dist <= radius)
            return;
        // The new sphere spans from the far side of the old one to p. With radius 1 and p at
        // distance 3, the radius becomes 2 and the centre moves 3 * (1 - 2/3) = 1 towards p.
        f32 newRadius = (radius + dist) / 2.0f;
        center = Float3::Add(center, Float3::Mul(offset, 1.0f - newRadius / dist));
        radius = newRadius;
    }

    BoundingSphere BoundingSphere::FromPoints(Span<const Float3> points)
    {
        if (points.IsEmpty())
            return {};
        const Float3* p = points.Data();
        usize n = points.Size();
        usize minX = 0, maxX = 0, minY = 0, maxY = 0, minZ = 0, maxZ = 0;
        for (usize i = 1; i < n; ++i)
        {
            if (p[i].x < p[minX].x)
                minX = i;
            if (p[i].x > p[maxX].x)
                maxX = i;
            if (p[i].y < p[minY].y)
                minY = i;
            if (p[i].y > p[maxY].y)
                maxY = i;
            if (p[i].z < p[minZ].z)
                minZ = i;
            if (p[i].z > p[maxZ].z)
                maxZ = i;
        }
        // Compared as distances, not squared distances: they can differ where square roots round together.
        f32 dx = Float3::Distance(p[minX], p[maxX]);
        f32 dy = Float3::Distance(p[minY], p[maxY]);
        f32 dz = Float3::Distance(p[minZ], p[maxZ]);
        Float3 a = p[minZ];
        Float3 b = p[maxZ];
        // On equal distances the later axis wins, as both tests are strict.
        if (dx > dy && dx > dz)
        {
            a = p[minX];
            b = p[maxX];
        }
        else if (dy > dz)
        {
            a = p[minY];
            b = p[maxY];
        }
        // Starts from the widest of the three pairs, then grows over the points still outside. The
        // result depends on the order of the points and need not be the smallest enclosing sphere.
        BoundingSphere sphere(Float3::Mul(Float3::Add(a, b), 0.5f), Float3::Distance(a, b) * 0.5f);
        for (usize i = 0; i < n; ++i)
            sphere.Encapsulate(p[i]);
        return sphere;
    }

    BoundingSphere BoundingSphere::Merge(const BoundingSphere& a, const BoundingSphere& b)
    {
        Float3 offset = Float3::Sub(b.center, a.center);
        f32 d = Float3::Length(offset);
        if (d <= a.radius + b.radius)
        {
            if (d <= a.radius - b.radius)
                return a;
            if (d <= b.radius - a.radius)
                return b;
        }
        // Positions along the line of centres, with a at 0 and b at d. Two radii of 1 with d = 4
        // give lo = -1, hi = 5, radius 3 and a centre at 2. With non-negative radii d is not 0
        // here, since concentric spheres have returned above.
        f32 lo = Math::Min(d - b.radius, -a.radius);
        f32 hi = Math::Max(d + b.radius, a.radius);
        f32 radius = (hi - lo) / 2.0f;
        return {Float3::Add(a.center, Float3::Mul(Float3::Div(offset, d), lo + radius)), radius};
    }

    int BoundingSphere::ClassifyPlane(const Plane& plane) const
    {
        f32 s = plane.SignedDistance(center);
        // Uses the codes of Frustum::ClassifyPlane, except that a sphere just touching the plane
        // gives 2.
        if (s > radius)
            return 0;
        if (s < -radius)
            return 1;
        return 2;
    }

    // t is not clamped, so values outside 0..1 extrapolate. out may be the same array as a or b,
    // because each element is computed in full before it is stored.
    void LerpFloat3Pair(const Float3 (&a)[2], const Float3 (&b)[2], f32 t, Float3 (&out)[2])
    {
        for (int i = 0; i < 2; ++i)
            out[i] = Float3(a[i].x + (b[i].x - a[i].x) * t, a[i].y + (b[i].y - a[i].y) * t, a[i].z + (b[i].z - a[i].z) * t);
    }
} // namespace core
