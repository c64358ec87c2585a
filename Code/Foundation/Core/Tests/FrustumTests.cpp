/*
 * Checks the geometry types against values worked out by hand: frustum planes and corners,
 * containment, projection and view matrices, plane intersections and bounding spheres. The frustum
 * cases share one example frustum, and the matrix cases push points through a row-vector
 * transform. A plane's signed distance is normal dot p plus d, and frustum normals point outward,
 * so an inside point has a negative distance to all six planes. ClassifyPlane answers 0 for wholly
 * in front, 1 for wholly behind and 2 for cut.
 */
#include "Core/Math/Frustum.h"

#include <gtest/gtest.h>

using namespace core;

namespace
{
    void ExpectNear(Float3 actual, Float3 expected, f32 tolerance)
    {
        EXPECT_NEAR(actual.x, expected.x, tolerance);
        EXPECT_NEAR(actual.y, expected.y, tolerance);
        EXPECT_NEAR(actual.z, expected.z, tolerance);
    }

    // A 90 degree vertical view angle has a half-angle tangent of 1, so the half height equals the
    // distance and aspect 2 doubles it for the width: 1 by 0.5 at the near distance 0.5, and 200
    // by 100 at the far distance 100. The expected corners and planes below follow from these
    // numbers.
    Frustum ExampleFrustum()
    {
        Float4x4 projection = Float4x4::Perspective(Math::DegreesToRadians(90.0f), 2.0f, 0.5f, 100.0f);
        return Frustum(Float4x4::Mul(Float4x4::Identity(), projection));
    }

    // Transforms a row vector (x, y, z, 1) by m.
    Float4 TransformPoint(const Float4x4& m, Float3 p)
    {
        const f32* e = m.m;
        // Elements 12 to 14 hold the translation. The result is not divided by w, so perspective
        // callers must do that themselves.
        return {p.x * e[0] + p.y * e[4] + p.z * e[8] + e[12], p.x * e[1] + p.y * e[5] + p.z * e[9] + e[13],
                p.x * e[2] + p.y * e[6] + p.z * e[10] + e[14], p.x * e[3] + p.y * e[7] + p.z * e[11] + e[15]};
    }
} // namespace

TEST(Frusta, PlanesAndCornersOfAPerspective)
{
    Frustum frustum = ExampleFrustum();
    struct PlaneCase
    {
        // A reference, not a copy, because the test compares addresses to prove that each accessor
        // returns the matching element of planes.
        const Plane& plane;
        Float4 expected;
    };
    // The order is the index order of planes. The side normals come from the slopes: Right is (1,
    // 0, 2) divided by the square root of 5, which is zero at (200, 0, -100).
    const PlaneCase planes[] = {
        {frustum.Near(), {0, 0, 1, 0.5f}},
        {frustum.Far(), {0, 0, -1, -100}},
        {frustum.Left(), {-0.4472f, 0, 0.8944f, 0}},
        {frustum.Right(), {0.4472f, 0, 0.8944f, 0}},
        {frustum.Top(), {0, 0.7071f, 0.7071f, 0}},
        {frustum.Bottom(), {0, -0.7071f, 0.7071f, 0}},
    };
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(&planes[i].plane, &frustum.planes[i]);
        ExpectNear(planes[i].plane.normal, planes[i].expected.XYZ(), 1e-4f);
        EXPECT_NEAR(planes[i].plane.d, planes[i].expected.w, 1e-4f);
        EXPECT_NEAR(Float3::Length(planes[i].plane.normal), 1.0f, 1e-6f);
    }
    // The near four come first, then the far four, each going top left, top right, bottom right,
    // bottom left.
    const Float3 corners[8] = {{-1, 0.5f, -0.5f},    {1, 0.5f, -0.5f},    {1, -0.5f, -0.5f},
                               {-1, -0.5f, -0.5f},   {-200, 100, -100},   {200, 100, -100},
                               {200, -100, -100},    {-200, -100, -100}};
    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(i);
        ExpectNear(frustum.corners[i], corners[i], 1e-3f);
    }
}

TEST(Frusta, ContainsTreatsThePlaneAsOutside)
{
    Frustum frustum = ExampleFrustum();
    EXPECT_TRUE(frustum.Contains({0, 0, -10}));
    // Exactly on the near plane the distance is -0.5 + 0.5 = 0, which already counts as outside.
    EXPECT_FALSE(frustum.Contains({0, 0, -0.5f}));
    EXPECT_FALSE(frustum.Contains({0, 0, -0.4f}));
    EXPECT_FALSE(frustum.Contains({0, 0, -101}));
    // At depth 10 the half width is 20, so x = 30 lies beyond the right plane.
    EXPECT_FALSE(frustum.Contains({30, 0, -10}));
    EXPECT_TRUE(IsGreaterOrEqualTolerant(0.0f, 0.0f));
    EXPECT_TRUE(IsGreaterOrEqualTolerant(1e-7f, 0.0f));
    EXPECT_FALSE(IsGreaterOrEqualTolerant(5e-8f, 0.0f));
    EXPECT_FALSE(IsGreaterOrEqualTolerant(-1.0f, 0.0f));
}

TEST(Frusta, ClassifyPlane)
{
    Frustum frustum = ExampleFrustum();
    EXPECT_EQ(frustum.ClassifyPlane(Plane({0, 0, 1}, 200)), 0);   // everything in front of it
    EXPECT_EQ(frustum.ClassifyPlane(Plane({0, 0, 1}, -1)), 1);    // everything behind it
    EXPECT_EQ(frustum.ClassifyPlane(Plane({0, 0, 1}, 10)), 2);    // cuts through
    // The near corners give -0.5 + 0.5 = 0 and the far ones -99.5, so no corner is strictly in
    // front.
    EXPECT_EQ(frustum.ClassifyPlane(Plane({0, 0, 1}, 0.5f)), 1);   // touching the near corners counts as negative
    EXPECT_EQ(frustum.ClassifyPlane(frustum.Near()), 1);
}

TEST(Frusta, PerspectiveAndOrthographicDepth)
{
    Float4x4 p = Float4x4::Perspective(1.0f, 1.5f, 0.5f, 100.0f);
    Float4 nearPoint = TransformPoint(p, {0, 0, -0.5f});
    Float4 farPoint = TransformPoint(p, {0, 0, -100});
    // Depth is reversed: the near distance maps to 1 and the far distance to 0.
    EXPECT_NEAR(nearPoint.z / nearPoint.w, 1.0f, 1e-6f);
    EXPECT_NEAR(farPoint.z / farPoint.w, 0.0f, 1e-6f);
    // This element makes w equal to -z, and the zero in element 15 keeps any constant out of it.
    EXPECT_EQ(p.m[11], -1.0f);
    EXPECT_EQ(p.m[15], 0.0f);

    // Width 20 and height 10 put the edges at x = 10 and y = 5, which map to 1. No division is
    // needed here.
    Float4x4 o = Float4x4::Orthographic(20, 10, 1, 11);
    EXPECT_NEAR(TransformPoint(o, {0, 0, -1}).z, 1.0f, 1e-6f);
    EXPECT_NEAR(TransformPoint(o, {0, 0, -11}).z, 0.0f, 1e-6f);
    EXPECT_NEAR(TransformPoint(o, {10, 5, -1}).x, 1.0f, 1e-6f);
    EXPECT_NEAR(TransformPoint(o, {10, 5, -1}).y, 1.0f, 1e-6f);
}

TEST(Frusta, LookAtAndRotations)
{
    // The view looks down negative z, so a target 10 units ahead lands at z = -10.
    Float4x4 view = Float4x4::LookAt({1, 2, 3}, {1, 2, -7}, {0, 1, 0});
    Float4 eye = TransformPoint(view, {1, 2, 3});
    ExpectNear(eye.XYZ(), {0, 0, 0}, 1e-6f);
    Float4 ahead = TransformPoint(view, {1, 2, -7});
    ExpectNear(ahead.XYZ(), {0, 0, -10}, 1e-5f);
    Float4 right = TransformPoint(view, {2, 2, 3});
    ExpectNear(right.XYZ(), {1, 0, 0}, 1e-6f);

    // Looking straight along the up vector leaves no sideways direction. The first two axes become
    // zero instead of NaN, while the third still points from target to eye, here (0, 1, 0).
    Float4x4 degenerate = Float4x4::LookAt({0, 5, 0}, {0, 0, 0}, {0, 1, 0});
    for (int row = 0; row < 3; ++row)
    {
        EXPECT_EQ(degenerate(row, 0), 0.0f);
        EXPECT_EQ(degenerate(row, 1), 0.0f);
    }
    EXPECT_EQ(degenerate(1, 2), 1.0f);

    // Positive quarter turns carry y to z, z to x and x to y.
    ExpectNear(TransformPoint(Float4x4::RotationX(kHalfPi), {0, 1, 0}).XYZ(), {0, 0, 1}, 1e-6f);
    ExpectNear(TransformPoint(Float4x4::RotationY(kHalfPi), {0, 0, 1}).XYZ(), {1, 0, 0}, 1e-6f);
    ExpectNear(TransformPoint(Float4x4::RotationZ(kHalfPi), {1, 0, 0}).XYZ(), {0, 1, 0}, 1e-6f);
}

TEST(Frusta, PlaneIntersections)
{
    Plane a({1, 0, 0}, -2); // x = 2
    Plane b({0, 1, 0}, -3); // y = 3
    Line3 line = a.IntersectPlane(b);
    ExpectNear(line.point, {2, 3, 0}, 1e-6f);
    ExpectNear(line.direction, {0, 0, 1}, 0.0f);
    // The normal has length 2, so this also shows that IntersectLine needs no unit normal: 2z - 8
    // = 0 gives z = 4.
    Plane c({0, 0, 2}, -8); // z = 4
    ExpectNear(c.IntersectLine(line), {2, 3, 4}, 1e-6f);
    Plane n({0, 3, 4}, 10);
    // Normalize returns the old length and divides d by it too, 10 / 5 = 2, so the plane stays in
    // the same place.
    EXPECT_EQ(n.Normalize(), 5.0f);
    ExpectNear(n.normal, {0, 0.6f, 0.8f}, 0.0f);
    EXPECT_EQ(n.d, 2.0f);

    Float3 from[2] = {{0, 0, 0}, {1, 1, 1}};
    Float3 to[2] = {{2, 4, 6}, {3, 3, 3}};
    Float3 out[2];
    LerpFloat3Pair(from, to, 0.5f, out);
    ExpectNear(out[0], {1, 2, 3}, 0.0f);
    ExpectNear(out[1], {2, 2, 2}, 0.0f);
}

TEST(Spheres, ContainsEncapsulateAndClassify)
{
    BoundingSphere s({0, 0, 0}, 1);
    EXPECT_TRUE(s.Contains({0.5f, 0, 0}));
    // A point exactly on the surface is not contained.
    EXPECT_FALSE(s.Contains({1, 0, 0}));
    s.Encapsulate({0.5f, 0, 0});
    EXPECT_EQ(s.radius, 1.0f);
    // The new sphere spans from the old far side at x = -1 to the point at x = 3, hence radius 2
    // and centre 1.
    s.Encapsulate({3, 0, 0});
    EXPECT_EQ(s.radius, 2.0f);
    ExpectNear(s.center, {1, 0, 0}, 1e-6f);

    BoundingSphere t({0, 0, 0}, 2);
    // Touching counts as cutting from either side, unlike the frustum, where touching from behind
    // gives 1.
    EXPECT_EQ(t.ClassifyPlane(Plane({0, 0, 1}, 2)), 2);  // touching from the positive side
    EXPECT_EQ(t.ClassifyPlane(Plane({0, 0, 1}, 2.5f)), 0);
    EXPECT_EQ(t.ClassifyPlane(Plane({0, 0, 1}, -2.5f)), 1);
    EXPECT_EQ(t.ClassifyPlane(Plane({0, 0, 1}, -2)), 2);
}

TEST(Spheres, FromPoints)
{
    BoundingSphere none = BoundingSphere::FromPoints({});
    EXPECT_EQ(none.radius, 0.0f);
    ExpectNear(none.center, {0, 0, 0}, 0.0f);

    Float3 one[] = {{1, 2, 3}};
    BoundingSphere single = BoundingSphere::FromPoints(one);
    ExpectNear(single.center, {1, 2, 3}, 0.0f);
    EXPECT_EQ(single.radius, 0.0f);

    // The x extremes are 8 apart, the widest pair, so the start sphere has radius 4 and already
    // holds every other point.
    Float3 points[] = {{-4, 0, 0}, {4, 0, 0}, {0, 1, 0}, {0, -1, 2}, {1, 1, 1}, {0, 0, 3.9f}};
    BoundingSphere sphere = BoundingSphere::FromPoints(points);
    ExpectNear(sphere.center, {0, 0, 0}, 1e-6f);
    EXPECT_EQ(sphere.radius, 4.0f);
    for (Float3 p : points)
        EXPECT_LE(Float3::Distance(p, sphere.center), sphere.radius * 1.000001f);

    // The y extremes win here and give a start radius of about 2.55. The remaining point is about
    // 2.92 from that centre, so the sphere has to grow.
    Float3 grow[] = {{0, 0, 0}, {2, 0, 0}, {1, 5, 0}};
    BoundingSphere grown = BoundingSphere::FromPoints(grow);
    for (Float3 p : grow)
        EXPECT_LE(Float3::Distance(p, grown.center), grown.radius * 1.000001f);
}

TEST(Spheres, FromPointsComparesTheExtremePairsByDistance)
{
    // The x pair is 4.0000005 apart squared but 2 apart, as far as the y pair: on equal distances
    // the later axis wins, so the start sphere lies between the y extremes.
    Float3 points[] = {{0, 0, 0}, {2, 0.0006f, 0}, {1, -1, 0}, {1, 1, 0}};
    // These two checks guard the setup: the squared distances must differ while the rounded
    // distances tie, or the case would prove nothing.
    ASSERT_GT(Float3::LengthSquared(Float3::Sub(points[1], points[0])), 4.0f);
    ASSERT_EQ(Float3::Distance(points[0], points[1]), 2.0f);
    // The sphere between the y extremes. Starting from the x pair would instead put the centre
    // near y = 0.0003.
    BoundingSphere expected({1, 0, 0}, 1);
    for (Float3 p : points)
        expected.Encapsulate(p);
    BoundingSphere sphere = BoundingSphere::FromPoints(points);
    EXPECT_TRUE(Float3::Equals(sphere.center, expected.center));
    EXPECT_EQ(sphere.radius, expected.radius);
}

TEST(Spheres, Merge)
{
    BoundingSphere outer({0, 0, 0}, 5);
    BoundingSphere inner({1, 0, 0}, 1);
    BoundingSphere m = BoundingSphere::Merge(outer, inner);
    ExpectNear(m.center, outer.center, 0.0f);
    EXPECT_EQ(m.radius, 5.0f);
    // When one sphere holds the other, the outer one comes back whichever argument it is.
    m = BoundingSphere::Merge(inner, outer);
    EXPECT_EQ(m.radius, 5.0f);

    m = BoundingSphere::Merge(BoundingSphere({0, 0, 0}, 1), BoundingSphere({4, 0, 0}, 1));
    ExpectNear(m.center, {2, 0, 0}, 1e-6f);
    EXPECT_EQ(m.radius, 3.0f);

    // Overlapping spheres covering y from -2 to 2 and from 1 to 3 merge into -2 to 3: radius 2.5,
    // centre 0.5.
    m = BoundingSphere::Merge(BoundingSphere({0, 0, 0}, 2), BoundingSphere({0, 2, 0}, 1));
    EXPECT_EQ(m.radius, 2.5f);
    ExpectNear(m.center, {0, 0.5f, 0}, 1e-6f);
}
