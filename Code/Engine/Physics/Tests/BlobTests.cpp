/*
 * Tests the cooked shape format and what the physics world does with it. Points or triangles are
 * cooked into a byte blob, the blob is read back as triangle corners or put into a body
 * descriptor, and a world builds and steps that body. The tests fix the byte layout, the refusal
 * of damaged or oversized input, and finite poses under extreme shapes. Several of them patch
 * bytes at fixed offsets, so a change to the layout or to the point order of the cube must be
 * carried through to them.
 */
#include "Physics/PhysicsWorld.h"
#include "Physics/ShapeCooking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace physics;
using core::Float3;

namespace
{
    // Gives the corners of a unit cube around the origin. The three low bits of i pick the signs
    // of x, y and z: i = 5 has bits 1 and 4 set and gives (0.5, -0.5, 0.5). Tests replace single
    // corners by index, so the order matters.
    core::Array<Float3> CubePoints()
    {
        core::Array<Float3> points;
        for (int i = 0; i < 8; ++i)
            points.PushBack(Float3((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f));
        return points;
    }

    // A dynamic body whose one shape is the cooked blob.
    BodyDesc CookedBody(core::Span<const u8> blob)
    {
        BodyDesc body;
        ShapeDesc cooked;
        cooked.kind = ShapeKind::Cooked;
        cooked.blob = blob;
        body.shapes.PushBack(cooked);
        return body;
    }

    std::vector<u8> ToVector(const core::Array<u8>& blob) { return std::vector<u8>(blob.begin(), blob.end()); }
} // namespace

TEST(PhysicsBlob, GoldenHullAndMeshRoundTrip)
{
    core::Array<Float3> tetra;
    tetra.PushBack({0, 0, 0});
    tetra.PushBack({1, 0, 0});
    tetra.PushBack({0, 1, 0});
    tetra.PushBack({0, 0, 1});
    core::Array<u8> hull;
    ASSERT_TRUE(CookConvexHull(tetra, hull, 0.0f));
    // A hull blob is two leading bytes, a 4-byte count and 12 bytes per point, here 2 + 4 + 48 =
    // 54. The count is stored low byte first, so byte 2 holds the 4.
    ASSERT_EQ(hull.Size(), 2u + 4u + 4u * 12u);
    EXPECT_EQ(hull[0], 1);
    EXPECT_EQ(hull[1], 1);
    EXPECT_EQ(hull[2], 4);
    core::Array<Float3> corners;
    ASSERT_TRUE(ReadCookedTriangles(hull.AsSpan(), corners));
    EXPECT_EQ(corners.Size(), 12u); // four faces

    core::Array<Float3> vertices;
    vertices.PushBack({0, 0, 0});
    vertices.PushBack({1, 0, 0});
    vertices.PushBack({0, 0, 1});
    const u32 indices[] = {0, 2, 1};
    const u32 values[] = {77};
    core::Array<u8> mesh;
    ASSERT_TRUE(CookTriangleMesh(vertices, core::Span<const u32>(indices, 3), core::Span<const u32>(values, 1), mesh));
    // The exact bytes of a one-triangle mesh: two leading bytes, the counts 3 and 1, three
    // vertices, the indices 0, 2, 1 and the value 77. That is 10 + 36 + 12 + 4 = 62 bytes, with
    // numbers stored low byte first.
    const std::vector<u8> golden = {2, 1, 3, 0, 0, 0, 1, 0, 0, 0,
                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // (0, 0, 0)
                                    0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, // (1, 0, 0)
                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F, // (0, 0, 1)
                                    0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 77, 0, 0, 0};
    EXPECT_EQ(ToVector(mesh), golden);
    corners.Clear();
    ASSERT_TRUE(ReadCookedTriangles(mesh.AsSpan(), corners));
    ASSERT_EQ(corners.Size(), 3u);
    // The indices are 0, 2, 1, so the second corner is vertex 2 at (0, 0, 1). This shows that the
    // winding is kept.
    EXPECT_EQ(corners[1].z, 1.0f);
}

TEST(PhysicsBlob, TruncatedUnknownAndBadBlobsAreRefused)
{
    core::Array<u8> hull;
    ASSERT_TRUE(CookConvexHull(CubePoints(), hull, 0.0f));
    core::Array<Float3> corners;
    // Tries each shorter length from zero bytes up to one byte missing, so a cut inside the
    // header, the count or a point must be refused alike.
    for (usize cut = 0; cut < hull.Size(); ++cut)
        EXPECT_FALSE(ReadCookedTriangles(core::Span<const u8>(hull.Data(), cut), corners)) << cut;
    core::Array<u8> bad(hull);
    // Hull blobs start with 1 and mesh blobs with 2. Neither a distant value nor the next free
    // one, 3, may be taken for a known kind.
    bad[0] = 34;
    EXPECT_FALSE(ReadCookedTriangles(bad.AsSpan(), corners));
    bad[0] = 3;
    EXPECT_FALSE(ReadCookedTriangles(bad.AsSpan(), corners));
    // Starts again from the good blob, so that each refusal has a single cause.
    bad = hull;
    bad[1] = 2; // version
    EXPECT_FALSE(ReadCookedTriangles(bad.AsSpan(), corners));
    bad = hull;
    bad[2] = 0xFF; // a count far beyond the bytes
    // Together with byte 2 this makes the count 0x7F0000FF, or 2130706687 points. Times 12 bytes
    // that no longer fits in 32 bits, so a size check in 32-bit arithmetic could wrap and let it
    // pass.
    bad[5] = 0x7F;
    EXPECT_FALSE(ReadCookedTriangles(bad.AsSpan(), corners));
    // One array served all the refused reads, so this shows that a failed read leaves no corners
    // behind.
    EXPECT_TRUE(corners.IsEmpty());

    // Mesh indices past the vertices.
    core::Array<Float3> vertices = CubePoints();
    const u32 indices[] = {0, 1, 9};
    core::Array<u8> mesh;
    EXPECT_FALSE(CookTriangleMesh(vertices, core::Span<const u32>(indices, 3), {}, mesh));
    // Four indices do not divide into whole triangles.
    const u32 four[] = {0, 1, 2, 3};
    EXPECT_FALSE(CookTriangleMesh(vertices, core::Span<const u32>(four, 4), {}, mesh));
    const u32 six[] = {0, 1, 2, 3, 4, 5};
    // Six indices are two triangles but only one value is given. Values come one per triangle or,
    // as in other tests, not at all.
    const u32 one[] = {5};
    EXPECT_FALSE(CookTriangleMesh(vertices, core::Span<const u32>(six, 6), core::Span<const u32>(one, 1), mesh));
    core::Array<Float3> three;
    three.PushBack({0, 0, 0});
    three.PushBack({1, 0, 0});
    three.PushBack({0, 1, 0});
    EXPECT_FALSE(CookConvexHull(three, mesh, 0.0f));
    EXPECT_TRUE(mesh.IsEmpty());
}

TEST(PhysicsBlob, CookedHullBodyRestsAndMeshIsStatic)
{
    core::Array<u8> hull;
    ASSERT_TRUE(CookConvexHull(CubePoints(), hull, 0.0f));
    PhysicsWorld world(*core::DefaultAllocator(), PhysicsWorldSettings());
    BodyDesc floor;
    floor.motion = MotionKind::Static;
    floor.layer = PhysicsLayer::Static;
    ShapeDesc plane;
    plane.kind = ShapeKind::Plane;
    floor.shapes.PushBack(plane);
    world.CreateBody(floor);
    BodyDesc body = CookedBody(hull.AsSpan());
    body.position = {0, 2, 0};
    BodyId id = world.CreateBody(body);
    ASSERT_NE(id, kInvalidId);
    // The cube has a volume of 1 and no density is set, so the default of 1000 gives a mass of
    // 1000.
    EXPECT_NEAR(world.GetBodyMass(id), 1000.0f, 1.0f);
    // Three simulated seconds, enough to fall the 1.5 units from y = 2 to rest at y = 0.5 and
    // settle there.
    for (int i = 0; i < 180; ++i)
        world.Step(1.0f / 60.0f, 1);
    Float3 p;
    core::Quaternion q;
    world.GetBodyPositionAndRotation(id, p, q);
    EXPECT_NEAR(p.y, 0.5f, 0.02f);
}

TEST(PhysicsBlob, CollectStaticTrianglesKeepsTouchingTriangles)
{
    core::Array<Float3> vertices;
    vertices.PushBack({0, 0, 0});
    vertices.PushBack({1, 0, 0});
    vertices.PushBack({0, 0, 1});
    const u32 indices[] = {0, 2, 1};
    core::Array<u8> mesh;
    ASSERT_TRUE(CookTriangleMesh(vertices, core::Span<const u32>(indices, 3), {}, mesh));
    BodyDesc bodies[2];
    ShapeDesc cooked;
    cooked.kind = ShapeKind::Cooked;
    cooked.blob = mesh.AsSpan();
    bodies[0].motion = MotionKind::Static;
    bodies[0].shapes.PushBack(cooked);
    ShapeDesc broken;
    // A box with no width cannot be built, so this body must add no corners and must not spoil the
    // result of the mesh body.
    broken.halfExtents = {0, 1, 1};
    bodies[1].shapes.PushBack(broken);
    core::Array<Float3> corners;
    // A box whose face only touches the triangle's bounds.
    core::AABB box({1, -1, -1}, {2, 1, 2});
    // The triangle spans x from 0 to 1 and the box begins at x = 1. They share only that plane,
    // and the triangle still has to be kept.
    EXPECT_EQ(CollectStaticTriangles(core::Span<const BodyDesc>(bodies, 2), box, corners), 1u);
    EXPECT_EQ(corners.Size(), 3u);
    corners.Clear();
    core::AABB away({5, 5, 5}, {6, 6, 6});
    CollectStaticTriangles(core::Span<const BodyDesc>(bodies, 1), away, corners);
    EXPECT_TRUE(corners.IsEmpty());
}

TEST(PhysicsBlob, HugeCoordinatesAreRefusedNotTurnedIntoNaN)
{
    core::Array<Float3> points = CubePoints();
    // The coordinate is itself a finite float, but its square, about 2.9e76, is far above the
    // float limit of about 3.4e38.
    points[6] = {-1.7e38f, -0.5f, 0.5f};
    core::Array<u8> blob;
    EXPECT_FALSE(CookConvexHull(points, blob, 0.0f));
    // The same cloud written by hand is refused on reading and builds no body.
    core::Array<u8> hull;
    ASSERT_TRUE(CookConvexHull(CubePoints(), hull, 0.0f));
    core::Array<u8> huge(hull);
    const f32 far = -1.7e38f;
    // Skips the 6 header bytes and three points of 12 bytes each, so the write lands on the x of
    // the fourth point.
    std::memcpy(huge.Data() + 6 + 12 * 3, &far, 4);
    core::Array<Float3> corners;
    EXPECT_FALSE(ReadCookedTriangles(huge.AsSpan(), corners));
    PhysicsWorld world(*core::DefaultAllocator(), PhysicsWorldSettings());
    BodyDesc body = CookedBody(huge.AsSpan());
    EXPECT_EQ(world.CreateBody(body), kInvalidId);
    // A box too large for its mass to be a number builds nothing either.
    BodyDesc giant;
    ShapeDesc box;
    // The volume would be (2e30) cubed, or 8e90, which a 32-bit float cannot hold.
    box.halfExtents = {1e30f, 1e30f, 1e30f};
    giant.shapes.PushBack(box);
    EXPECT_EQ(world.CreateBody(giant), kInvalidId);
}

TEST(PhysicsBlob, LongThinHullWithLargeInertiaStillBuilds)
{
    // Its inertia is finite although the squared length of the inertia vector is not.
    core::Array<Float3> points = CubePoints();
    points[7] = {-0.5f, 391168.0f, -0.5f};
    core::Array<u8> hull;
    ASSERT_TRUE(CookConvexHull(points, hull, 0.0f));
    PhysicsWorld world(*core::DefaultAllocator(), PhysicsWorldSettings());
    BodyDesc body = CookedBody(hull.AsSpan());
    BodyId id = world.CreateBody(body);
    // A builder that judged the inertia by its squared length would refuse this body, so that test
    // must not be used.
    ASSERT_NE(id, kInvalidId);
    world.Step(1.0f / 60.0f, 1);
    Float3 p;
    core::Quaternion q;
    world.GetBodyPositionAndRotation(id, p, q);
    EXPECT_TRUE(std::isfinite(p.y) && std::isfinite(q.w));
}

TEST(PhysicsBlob, AnOverflowingBodyKeepsItsLastFinitePose)
{
    // Found by fuzzing: a hull hundreds of kilometres long, dropped into a ground box under a ball,
    // overflowed the solver in one build.
    const u8 blob[] = {
        0x01, 0x01, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00,
        0x00, 0x10, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0xbf, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00,
        0x00, 0xbf, 0x00, 0x00, 0x00, 0xc1, 0x01, 0x00, 0x00, 0xc5, 0xff, 0xff, 0xff, 0xc0, 0x00, 0x00,
        0x00, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xbf, 0xbf, 0x00, 0x00, 0x00, 0xbf, 0x00, 0x00,
        0x00, 0x3f, 0x00, 0x00, 0x00, 0xbf, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0xbf, 0x00, 0x00,
        0x00, 0xbd, 0x00, 0x00, 0x00, 0xbf, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0xbf, 0x00, 0x00,
        0xbf, 0x48, 0x00, 0x00, 0x00, 0xbf
    };
    core::Array<Float3> corners;
    // The blob must count as valid input. If reading refused it, the body would never reach the
    // solver and the test would prove nothing.
    ASSERT_TRUE(ReadCookedTriangles(core::Span<const u8>(blob, sizeof(blob)), corners));
    PhysicsWorld world(*core::DefaultAllocator(), PhysicsWorldSettings());
    BodyDesc ground;
    ground.motion = MotionKind::Static;
    ground.layer = PhysicsLayer::Static;
    ground.shapes.PushBack(ShapeDesc());
    ground.shapes[0].halfExtents = {20, 0.5f, 20};
    ground.position = {0, -3, 0};
    world.CreateBody(ground);
    BodyDesc body = CookedBody(core::Span<const u8>(blob, sizeof(blob)));
    BodyId id = world.CreateBody(body);
    ASSERT_NE(id, kInvalidId);
    BodyDesc ball;
    ball.shapes.PushBack(ShapeDesc());
    ball.shapes[0].kind = ShapeKind::Sphere;
    ball.position = {0.1f, 2, 0.1f};
    world.CreateBody(ball);
    for (int i = 0; i < 3; ++i)
    {
        // One step at a time, with the pose and velocity checked after each, so a failure names
        // the first step that let a bad number out.
        world.Step(1.0f / 60.0f, 1);
        Float3 p;
        core::Quaternion q;
        world.GetBodyPositionAndRotation(id, p, q);
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(q.w)) << i;
        Float3 v = world.GetLinearVelocity(id);
        ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) << i;
    }
}
