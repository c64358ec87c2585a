// Golden hashes of a fixed mixed scene: the same in every build on the same simulation library.

#include "Physics/PhysicsWorld.h"
#include "Physics/ShapeCooking.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

using namespace physics;
using core::Float3;

namespace
{
    // Folds raw bytes into the running hash, which is passed by reference so that successive calls
    // chain. Because the bit pattern is hashed and not the numeric value, there is no tolerance: a
    // change in the last bit of one float, or 0.0 becoming -0.0, gives a different result.
    void Mix(u64& hash, const void* data, usize size)
    {
        const u8* bytes = static_cast<const u8*>(data);
        for (usize i = 0; i < size; ++i)
        {
            hash ^= bytes[i];
            // The product wraps modulo 2^64, which is well defined for an unsigned type.
            // Multiplying after each XOR makes the result depend on byte order.
            hash *= 0x100000001B3ull;
        }
    }

    // FNV-1a over the pose and velocities of every body, in id order.
    u64 HashBodies(PhysicsWorld& world)
    {
        // A world without bodies returns this start value unchanged.
        u64 hash = 0xCBF29CE484222325ull;
        core::Array<BodyId> bodies;
        world.ListBodies(bodies);
        // Nothing is sorted here, so the hash relies on ListBodies returning the same order each
        // time.
        for (BodyId id : bodies)
        {
            Float3 p;
            core::Quaternion q;
            world.GetBodyPositionAndRotation(id, p, q);
            Float3 v = world.GetLinearVelocity(id);
            Float3 w = world.GetAngularVelocity(id);
            Mix(hash, &id, sizeof(id));
            Mix(hash, &p, sizeof(p));
            Mix(hash, &q, sizeof(q));
            Mix(hash, &v, sizeof(v));
            Mix(hash, &w, sizeof(w));
        }
        return hash;
    }

    // Boxes, spheres, capsules, a cooked hull and a compound falling on a plane and a ramp, with a
    // hinge and a distance joint.
    void BuildScene(PhysicsWorld& world, core::Array<u8>& hullBlob)
    {
        BodyDesc ground;
        ground.motion = MotionKind::Static;
        ground.layer = PhysicsLayer::Static;
        ShapeDesc plane;
        plane.kind = ShapeKind::Plane;
        ground.shapes.PushBack(plane);
        world.CreateBody(ground);

        BodyDesc ramp;
        ramp.motion = MotionKind::Static;
        ramp.layer = PhysicsLayer::Static;
        ShapeDesc rampBox;
        rampBox.halfExtents = {4, 0.25f, 4};
        ramp.shapes.PushBack(rampBox);
        ramp.position = {0, 1, 0};
        ramp.rotation = core::Quaternion::FromAxisAngle({0, 0, 1}, 0.3f);
        world.CreateBody(ramp);

        core::Array<Float3> points;
        for (int i = 0; i < 12; ++i)
        {
            // The angle only picks the x scale: i = 0 to 5 stays below 3 and gives 0.4 in size, i
            // = 6 to 11 gives 0.2. For i = 0 the point is (0.4, -0.45, -0.35).
            f32 a = static_cast<f32>(i) * 0.5235988f;
            points.PushBack({0.4f * static_cast<f32>(i % 3 == 0 ? 1 : -1) * (a < 3 ? 1.0f : 0.5f), 0.3f * static_cast<f32>((i % 4) - 1.5f),
                             0.35f * static_cast<f32>((i % 5) - 2) * 0.5f});
        }
        // Must run before the loop below, where every fifth body takes a span over these bytes.
        CookConvexHull(points, hullBlob, 0.0f);

        for (int i = 0; i < 40; ++i)
        {
            BodyDesc body;
            ShapeDesc shape;
            switch (i % 5)
            {
            case 0:
                shape.halfExtents = {0.3f, 0.2f, 0.4f};
                break;
            case 1:
                shape.kind = ShapeKind::Sphere;
                shape.radius = 0.3f;
                break;
            case 2:
                shape.kind = ShapeKind::Capsule;
                shape.radius = 0.2f;
                shape.halfHeight = 0.3f;
                break;
            case 3:
                shape.kind = ShapeKind::Cooked;
                shape.blob = hullBlob.AsSpan();
                break;
            default:
                // The compound is built from one descriptor used twice: the box is pushed here,
                // then the same variable is turned into the sphere, which the shared PushBack
                // after the switch adds.
                shape.halfExtents = {0.2f, 0.2f, 0.2f};
                shape.position = {0.3f, 0, 0};
                body.shapes.PushBack(shape);
                shape.kind = ShapeKind::Sphere;
                shape.radius = 0.25f;
                shape.position = {-0.3f, 0.1f, 0};
                break;
            }
            body.shapes.PushBack(shape);
            // Six bodies per layer, with i / 6 as integer division. For i = 13 this gives x = 0.9
            // - 2.5 = -1.6, y = 3 + 2 * 0.8 = 4.6 and z = 0.7 - 1 = -0.3.
            body.position = {static_cast<f32>(i % 6) * 0.9f - 2.5f, 3.0f + static_cast<f32>(i / 6) * 0.8f,
                             static_cast<f32>(i % 4) * 0.7f - 1.0f};
            body.rotation = core::Quaternion::FromAxisAngle({1, 1, 0}, static_cast<f32>(i) * 0.37f);
            // The periods 7 and 3 share no factor with the 5 shape kinds, so each kind appears
            // with varied friction (0.4 to 0.46) and restitution (0 to 0.2).
            body.friction = 0.4f + 0.01f * static_cast<f32>(i % 7);
            body.restitution = 0.1f * static_cast<f32>(i % 3);
            world.CreateBody(body);
        }

        BodyDesc paddle;
        paddle.shapes.PushBack(ShapeDesc());
        paddle.shapes[0].halfExtents = {1.0f, 0.1f, 0.2f};
        paddle.position = {6, 2, 0};
        BodyId paddleId = world.CreateBody(paddle);
        JointDesc hinge;
        hinge.kind = JointKind::Hinge;
        hinge.bodyA = paddleId;
        // Equal to the paddle's position, so the motor spins it about its own centre.
        hinge.anchor = {6, 2, 0};
        hinge.axis = {0, 0, 1};
        hinge.motorEnabled = true;
        hinge.motorTargetVelocity = 1.5f;
        hinge.motorLimit = 500.0f;
        world.CreateJoint(hinge);

        BodyDesc bob;
        bob.shapes.PushBack(ShapeDesc());
        bob.shapes[0].kind = ShapeKind::Sphere;
        bob.shapes[0].radius = 0.2f;
        bob.position = {-6, 4, 0};
        BodyId bobId = world.CreateBody(bob);
        JointDesc rope;
        rope.kind = JointKind::Distance;
        rope.bodyA = bobId;
        rope.anchor = {-4.5f, 5, 0};
        world.CreateJoint(rope);
    }
} // namespace

TEST(PhysicsDeterminism, GoldenHashesOfMixedScene)
{
    // Pinned to the simulation library of the supported distribution (Bullet 3.24).
    const u64 golden[3] = {0xfd23113683d79596ull, 0xd54af4f7191cab59ull, 0x176445fcce7899bbull};
    // Total step counts, not increments.
    const int checkpoints[3] = {1, 60, 600};
    u64 runs[2][3] = {};
    for (int run = 0; run < 2; ++run)
    {
        // A new world and hull for each run, so the second run starts from nothing the first one
        // left behind.
        PhysicsWorld world(*core::DefaultAllocator(), PhysicsWorldSettings());
        core::Array<u8> hull;
        BuildScene(world, hull);
        int stepped = 0;
        for (int c = 0; c < 3; ++c)
        {
            // stepped carries over between checkpoints, so the passes advance 1, 59 and 540 steps.
            for (; stepped < checkpoints[c]; ++stepped)
                world.Step(1.0f / 60.0f, 1);
            runs[run][c] = HashBodies(world);
        }
    }
    for (int c = 0; c < 3; ++c)
    {
        // If only this check fails, results vary within one process; if only the next one fails,
        // they repeat but differ from the pinned values. EXPECT_EQ continues after a failure, so
        // the first failing checkpoint shows how early the divergence begins.
        EXPECT_EQ(runs[0][c], runs[1][c]) << "two runs differ after " << checkpoints[c] << " steps";
        EXPECT_EQ(runs[0][c], golden[c]) << "after " << checkpoints[c] << " steps: 0x" << std::hex << runs[0][c];
    }
}
