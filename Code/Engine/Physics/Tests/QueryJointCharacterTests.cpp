/*
 * Exercises the physics world through its public calls: ray, shape and point queries, joints, and
 * characters. Each test builds a fresh world, fills descriptors, creates bodies, joints or
 * characters from them, and then reads back hits, poses, states or events. Bodies and joints
 * advance through Step, while a character moves only when UpdateCharacter is called, after its
 * velocity has been set. Expected values follow from the geometry in each test, so moving or
 * resizing a shape means recomputing the numbers checked after it.
 */
#include "Physics/PhysicsWorld.h"
#include "Physics/ShapeCooking.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace physics;
using core::Float3;

namespace
{
    // Takes half extents, so Box({1, 1, 1}) is 2 units wide and its faces lie 1 unit from the body
    // position.
    ShapeDesc Box(Float3 half)
    {
        ShapeDesc shape;
        shape.halfExtents = half;
        return shape;
    }

    // The user data is derived from the group, so a hit can be traced to its body: group 3 gives
    // 103. The layer follows the motion kind, so trigger bodies must overwrite it after this call.
    BodyDesc Body(MotionKind motion, ShapeDesc shape, Float3 position, u32 group = 0)
    {
        BodyDesc body;
        body.motion = motion;
        body.layer = motion == MotionKind::Static ? PhysicsLayer::Static : PhysicsLayer::Dynamic;
        body.shapes.PushBack(shape);
        body.position = position;
        body.collisionGroup = group;
        body.userData = 100 + group;
        return body;
    }

    // Reads the whole pose and drops the rotation, for tests that check only where a body ended
    // up.
    Float3 PositionOf(PhysicsWorld& world, BodyId id)
    {
        Float3 p;
        core::Quaternion q;
        world.GetBodyPositionAndRotation(id, p, q);
        return p;
    }

    // Owns one world with default settings. Tests that compare cases create one per case, so no
    // body, joint or sleep state carries over.
    struct World
    {
        PhysicsWorld world{*core::DefaultAllocator(), PhysicsWorldSettings()};
    };
} // namespace

TEST(PhysicsQueries, RaysMasksTriggersAndMeshValues)
{
    World w;
    // The trigger's near face is at z = 4 and the wall's at z = 9, so a ray along +z meets the
    // trigger first unless the mask or the flag filters it out.
    BodyDesc trigger = Body(MotionKind::Static, Box({1, 1, 1}), {0, 0, 5}, 2);
    trigger.isTrigger = true;
    trigger.layer = PhysicsLayer::Trigger;
    BodyId triggerId = w.world.CreateBody(trigger);
    BodyId wall = w.world.CreateBody(Body(MotionKind::Static, Box({1, 1, 1}), {0, 0, 10}, 3));

    struct Case
    {
        const char* name;
        // One bit per collision group: group 3 is selected by 1u << 3, and a mask of 0 selects no
        // group at all.
        u32 mask;
        bool ignoreTriggers;
        BodyId expected;
    } cases[] = {
        {"trigger hit", 0xFFFFFFFFu, false, triggerId},
        {"trigger ignored", 0xFFFFFFFFu, true, wall},
        {"only group 3", 1u << 3, false, wall},
        {"mask 0", 0u, false, kInvalidId},
    };
    for (const Case& c : cases)
    {
        // Declared inside the loop so that each case starts from a default hit. The miss case
        // relies on this, since it expects the body to read kInvalidId.
        PhysicsHit hit;
        bool got = w.world.CastRay({0, 0, 0}, {0, 0, 1}, 20, hit, c.mask, c.ignoreTriggers);
        EXPECT_EQ(got, c.expected != kInvalidId) << c.name;
        EXPECT_EQ(hit.body, c.expected) << c.name;
    }

    // Direction (0, 0, 2) with maxDistance 5 covers 10 units.
    PhysicsHit hit;
    ASSERT_TRUE(w.world.CastRay({0, 0, 0}, {0, 0, 2}, 5, hit, 1u << 3, false));
    // The fraction is measured against direction times maxDistance: the wall's face at z = 9 over
    // a 10 unit ray gives 0.9.
    EXPECT_NEAR(hit.fraction, 0.9f, 1e-4f);
    EXPECT_NEAR(hit.point.z, 9.0f, 1e-3f);
    EXPECT_NEAR(hit.normal.z, -1.0f, 1e-4f);
    EXPECT_EQ(hit.userData, 103u);
    // A plain box has no per-triangle values, so this reads 0.
    EXPECT_EQ(hit.triangleUserData, 0u);

    // A cooked mesh reports the hit triangle's value.
    core::Array<Float3> vertices;
    vertices.PushBack({-1, 0, -1});
    vertices.PushBack({1, 0, -1});
    vertices.PushBack({1, 0, 1});
    vertices.PushBack({-1, 0, 1});
    // Both triangles are wound so that their normals point to +y, towards the rays cast down from
    // y = 5. One value in the next array belongs to each group of three indices.
    const u32 indices[] = {0, 2, 1, 0, 3, 2};
    const u32 values[] = {11, 22};
    core::Array<u8> mesh;
    ASSERT_TRUE(CookTriangleMesh(vertices, core::Span<const u32>(indices, 6), core::Span<const u32>(values, 2), mesh));
    ShapeDesc cooked;
    cooked.kind = ShapeKind::Cooked;
    // The descriptor refers to the bytes held by the mesh array, so that array has to stay alive
    // and unchanged while the body is created.
    cooked.blob = mesh.AsSpan();
    w.world.CreateBody(Body(MotionKind::Static, cooked, {20, 0, 0}));
    PhysicsHit a;
    // Relative to the body at x = 20 the ray lands at (0.5, -0.2). The shared diagonal is x = z,
    // and x > z is the side of the first triangle, hence 11. The second ray lands at (-0.5, 0.2),
    // on the other side, hence 22.
    ASSERT_TRUE(w.world.CastRay({20.5f, 5, -0.2f}, {0, -1, 0}, 10, a, 0xFFFFFFFFu, false));
    EXPECT_EQ(a.triangleUserData, 11u);
    PhysicsHit b;
    ASSERT_TRUE(w.world.CastRay({19.5f, 5, 0.2f}, {0, -1, 0}, 10, b, 0xFFFFFFFFu, false));
    EXPECT_EQ(b.triangleUserData, 22u);
}

TEST(PhysicsQueries, ShapeCastOverlapAndPoint)
{
    World w;
    BodyId box = w.world.CreateBody(Body(MotionKind::Static, Box({1, 1, 1}), {0, 0, 10}));
    // Two overlapping sub-shapes.
    BodyDesc pair = Body(MotionKind::Static, Box({1, 1, 1}), {10, 0, 0});
    pair.shapes[0].position = {0.25f, 0, 0};
    pair.shapes.PushBack(Box({1, 1, 1}));
    pair.shapes[1].position = {-0.25f, 0, 0};
    BodyId twin = w.world.CreateBody(pair);

    // Each shape has one dimension at zero: a sphere's radius, a box's y extent, a capsule's half
    // height. Any of these makes the query report failure.
    QueryShape invalid[3];
    invalid[0].kind = QueryShapeKind::Sphere;
    invalid[0].radius = 0.0f;
    invalid[1].kind = QueryShapeKind::Box;
    invalid[1].halfExtents = {1, 0, 1};
    invalid[2].kind = QueryShapeKind::Capsule;
    invalid[2].halfHeight = 0.0f;
    for (const QueryShape& shape : invalid)
    {
        PhysicsHit hit;
        core::Array<BodyId> bodies;
        // A leftover entry shows that a rejected overlap query still empties the output array.
        bodies.PushBack(5);
        EXPECT_FALSE(w.world.CastShape(shape, {0, 0, 0}, core::Quaternion(), {0, 0, 1}, 20, hit, ~0u));
        EXPECT_FALSE(w.world.CollideShape(shape, {0, 0, 0}, core::Quaternion(), bodies, ~0u));
        EXPECT_TRUE(bodies.IsEmpty());
    }

    QueryShape sphere;
    sphere.radius = 0.5f;
    PhysicsHit hit;
    ASSERT_TRUE(w.world.CastShape(sphere, {0, 0, 0}, core::Quaternion(), {0, 0, 1}, 20, hit, ~0u));
    EXPECT_EQ(hit.body, box);
    // The sphere stops when its surface touches the face at z = 9, so its centre has travelled 9 -
    // 0.5 = 8.5 of the 20 units.
    EXPECT_NEAR(hit.fraction * 20.0f, 8.5f, 0.05f);
    EXPECT_NEAR(hit.normal.z, -1.0f, 1e-3f);

    // Shape casts take the group mask (the box is in group 0) and the capsule's full length.
    struct MaskCase
    {
        u32 mask;
        bool hits;
    };
    const MaskCase masks[] = {{1u, true}, {1u << 3, false}, {0u, false}};
    for (const MaskCase& c : masks)
    {
        PhysicsHit masked;
        EXPECT_EQ(w.world.CastShape(sphere, {0, 0, 0}, core::Quaternion(), {0, 0, 1}, 20, masked, c.mask), c.hits)
            << c.mask;
    }
    QueryShape capsule;
    capsule.kind = QueryShapeKind::Capsule;
    capsule.radius = 0.25f;
    capsule.halfHeight = 1.0f;
    PhysicsHit below;
    ASSERT_TRUE(w.world.CastShape(capsule, {0, 5, 10}, core::Quaternion(), {0, -1, 0}, 10, below, ~0u));
    // halfHeight leaves out the round caps, so the capsule reaches 1 + 0.25 = 1.25 below its
    // centre. From y = 5 down to the box top at y = 1 that leaves 5 - 1 - 1.25 = 2.75 units of
    // travel.
    EXPECT_NEAR(below.fraction * 10.0f, 2.75f, 0.05f);

    // Starting inside: fraction 0.
    PhysicsHit inside;
    ASSERT_TRUE(w.world.CastShape(sphere, {0, 0, 9.5f}, core::Quaternion(), {0, 0, 1}, 20, inside, ~0u));
    EXPECT_EQ(inside.body, box);
    EXPECT_EQ(inside.fraction, 0.0f);

    core::Array<BodyId> bodies;
    // A shape overlap lists a body once, however many of its sub-shapes are touched.
    ASSERT_TRUE(w.world.CollideShape(sphere, {10, 0, 0}, core::Quaternion(), bodies, ~0u));
    ASSERT_EQ(bodies.Size(), 1u);
    EXPECT_EQ(bodies[0], twin);
    // A point query adds one entry per sub-shape containing the point, so the twin appears twice.
    // The size is 2 and not 3 because the earlier result is cleared first.
    w.world.CollidePoint({10, 0, 0}, bodies, ~0u);
    ASSERT_EQ(bodies.Size(), 2u);
    EXPECT_EQ(bodies[0], twin);
    EXPECT_EQ(bodies[1], twin);
    w.world.CollidePoint({10, 0, 0}, bodies, 0u);
    EXPECT_TRUE(bodies.IsEmpty());
    w.world.CollidePoint({30, 0, 0}, bodies, ~0u);
    EXPECT_TRUE(bodies.IsEmpty());
}

TEST(PhysicsJoints, ZeroAxisMotorDistanceAndSlotReuse)
{
    World w;
    w.world.SetGravity({0, 0, 0});
    BodyDesc wheelDesc = Body(MotionKind::Dynamic, Box({0.5f, 0.1f, 0.5f}), {0, 0, 0});
    BodyId wheel = w.world.CreateBody(wheelDesc);
    JointDesc hinge;
    hinge.kind = JointKind::Hinge;
    hinge.bodyA = wheel;
    // A zero axis is accepted and falls back to +Y, which the spin check below confirms.
    hinge.axis = {0, 0, 0}; // turns about +Y
    hinge.motorEnabled = true;
    hinge.motorTargetVelocity = 2.0f;
    u32 h = w.world.CreateJoint(hinge);
    ASSERT_NE(h, kInvalidId);
    // Sixty steps of 1/60 s give the motor one second to bring the wheel to 2 rad/s.
    for (int i = 0; i < 60; ++i)
        w.world.Step(1.0f / 60.0f, 1);
    Float3 spin = w.world.GetAngularVelocity(wheel);
    EXPECT_NEAR(spin.y, 2.0f, 0.04f);
    EXPECT_NEAR(spin.x, 0.0f, 0.04f);
    EXPECT_TRUE(w.world.JointUsesBody(h, wheel));

    // A distance joint to the world keeps its length under gravity.
    World d;
    // The body starts 2 units from the anchor at (0, 5, 0). No distances are set, so that starting
    // length is the one the joint holds.
    BodyId bob = d.world.CreateBody(Body(MotionKind::Dynamic, Box({0.1f, 0.1f, 0.1f}), {2, 5, 0}));
    JointDesc rope;
    rope.kind = JointKind::Distance;
    rope.bodyA = bob;
    rope.anchor = {0, 5, 0};
    u32 ropeId = d.world.CreateJoint(rope);
    ASSERT_NE(ropeId, kInvalidId);
    // The world end of a joint is no body.
    EXPECT_TRUE(d.world.JointUsesBody(ropeId, bob));
    EXPECT_FALSE(d.world.JointUsesBody(ropeId, kInvalidId));
    for (int i = 0; i < 240; ++i)
    {
        d.world.Step(1.0f / 60.0f, 1);
        Float3 p = PositionOf(d.world, bob);
        f32 length = std::sqrt(p.x * p.x + (p.y - 5) * (p.y - 5) + p.z * p.z);
        // Checked after every step, not just at the end, so a brief stretch during the swing also
        // fails.
        ASSERT_NEAR(length, 2.0f, 0.02f) << i;
    }

    // Failures and slot reuse.
    JointDesc missing;
    missing.bodyA = bob;
    BodyId gone = d.world.CreateBody(Body(MotionKind::Dynamic, Box({0.1f, 0.1f, 0.1f}), {9, 9, 9}));
    d.world.RemoveBody(gone);
    // The id of a removed body is an error, unlike an unset bodyB, which attaches the joint to the
    // world.
    missing.bodyB = gone;
    EXPECT_EQ(d.world.CreateJoint(missing), kInvalidId);
    JointDesc badKind;
    badKind.bodyA = bob;
    badKind.kind = static_cast<JointKind>(7);
    EXPECT_EQ(d.world.CreateJoint(badKind), kInvalidId);
    JointDesc point;
    point.kind = JointKind::Point;
    point.bodyA = bob;
    point.anchor = {2, 5, 0};
    u32 j1 = d.world.CreateJoint(point);
    u32 j2 = d.world.CreateJoint(point);
    u32 j3 = d.world.CreateJoint(point);
    // The distance joint holds id 0, so getting 1 here also shows that the two failed creations
    // used up no slot.
    EXPECT_EQ(j1, 1u);
    EXPECT_EQ(j3, 3u);
    d.world.RemoveJoint(j2);
    EXPECT_FALSE(d.world.JointUsesBody(j2, bob));
    // A removed joint's id goes to the next joint created, so a stale id may later name a
    // different joint. Callers should drop ids once they remove the joint.
    EXPECT_EQ(d.world.CreateJoint(point), j2);
    d.world.SetJointMotor(j1, true, 5.0f); // a point joint has no motor: nothing happens
    // Removing an invalid id must be harmless; there is no result to check.
    d.world.RemoveJoint(kInvalidId);
}

TEST(PhysicsCharacters, GroundStatesStepAndTriggers)
{
    World w;
    // The floor's centre is at -0.5 with a half height of 0.5, so its top is at y = 0 and heights
    // below can be read directly.
    w.world.CreateBody(Body(MotionKind::Static, Box({20, 0.5f, 20}), {0, -0.5f, 0}));
    // A 0.3 m step and a 0.6 m wall.
    w.world.CreateBody(Body(MotionKind::Static, Box({1, 0.15f, 5}), {5, 0.15f, 0}));
    w.world.CreateBody(Body(MotionKind::Static, Box({1, 0.3f, 5}), {-5, 0.3f, 0}));
    // A slope steeper than 50 degrees.
    BodyDesc slope = Body(MotionKind::Static, Box({3, 0.5f, 3}), {0, 2, 15});
    slope.rotation = core::Quaternion::FromAxisAngle({1, 0, 0}, 1.2f);
    w.world.CreateBody(slope);

    CharacterDesc desc;
    desc.position = {0, 1.5f, 0};
    desc.userData = 42;
    u32 c = w.world.CreateCharacter(desc);
    ASSERT_NE(c, kInvalidId);
    // Before its first update a character reports InAir with an upward normal, whatever lies
    // beneath it.
    EXPECT_EQ(w.world.GetCharacterGroundState(c), CharacterGroundState::InAir);
    EXPECT_EQ(w.world.GetCharacterGroundNormal(c).y, 1.0f);
    // Horizontal speed is set afresh on each update, while the vertical part is carried over with
    // one step of gravity added. The caller has to supply gravity this way, because the velocity
    // set here is what drives the character.
    auto tick = [&](u32 id, Float3 velocity, int steps) {
        for (int i = 0; i < steps; ++i)
        {
            Float3 v = velocity;
            v.y = w.world.GetCharacterVelocity(id).y - 9.81f / 60.0f;
            w.world.SetCharacterVelocity(id, v);
            w.world.UpdateCharacter(id, 1.0f / 60.0f);
        }
    };
    tick(c, {0, 0, 0}, 90);
    EXPECT_EQ(w.world.GetCharacterGroundState(c), CharacterGroundState::OnGround);
    EXPECT_NEAR(w.world.GetCharacterPosition(c).y, 0.9f, 0.05f);

    // Walk onto the 0.3 m step; the 0.6 m wall blocks.
    tick(c, {3, 0, 0}, 90);
    EXPECT_GT(w.world.GetCharacterPosition(c).x, 4.0f);
    EXPECT_NEAR(w.world.GetCharacterPosition(c).y, 1.2f, 0.06f);
    w.world.SetCharacterPosition(c, {-1, 0.92f, 0});
    tick(c, {-3, 0, 0}, 90);
    // The wall's face is at x = -4. Unblocked, the character would reach -5.5; these bounds
    // require its centre to stop between -4 and -3.6.
    EXPECT_LT(w.world.GetCharacterPosition(c).x, -5.0f + 1.0f + 0.35f + 0.05f);
    EXPECT_GT(w.world.GetCharacterPosition(c).x, -5.0f + 1.0f);

    // Steep ground.
    u32 s = w.world.CreateCharacter([] {
        CharacterDesc d;
        d.position = {0, 4, 15};
        return d;
    }());
    for (int i = 0; i < 10; ++i)
    {
        // The velocity is reset before each update, so sliding along the slope cannot build up
        // speed and carry the character off it.
        w.world.SetCharacterVelocity(s, {0, -2, 0});
        w.world.UpdateCharacter(s, 1.0f / 60.0f);
    }
    EXPECT_EQ(w.world.GetCharacterGroundState(s), CharacterGroundState::OnSteepGround);
    // The slope is tilted by 1.2 rad, about 69 degrees, so its normal has y near cos(1.2) = 0.36.
    // The bound 0.64 is about cos(50 degrees).
    EXPECT_LT(w.world.GetCharacterGroundNormal(s).y, 0.64f);
    w.world.RemoveCharacter(s);
    // Asking about a removed character gives InAir instead of failing.
    EXPECT_EQ(w.world.GetCharacterGroundState(s), CharacterGroundState::InAir);
}

TEST(PhysicsCharacters, TriggerEnterInHitOrderAndNoExitOnRemoval)
{
    World w;
    BodyId sensors[2];
    for (int i = 0; i < 2; ++i)
    {
        // The sensors cover x from 0.7 to 1.3 and from 1.4 to 2.0. The gap between them gives the
        // crossings a clear order along +x.
        BodyDesc sensor = Body(MotionKind::Static, Box({0.3f, 1, 1}), {1.0f + 0.7f * static_cast<f32>(i), 0, 0});
        sensor.isTrigger = true;
        sensor.layer = PhysicsLayer::Trigger;
        sensor.userData = 500 + static_cast<u64>(i);
        sensors[i] = w.world.CreateBody(sensor);
    }
    w.world.SetGravity({0, 0, 0});
    CharacterDesc desc;
    desc.userData = 9;
    u32 c = w.world.CreateCharacter(desc);
    core::Array<ContactEvent> events;
    // The first update, at the origin, touches neither sensor, so it must queue nothing.
    w.world.UpdateCharacter(c, 1.0f / 60.0f);
    w.world.TakeContactEvents(events);
    EXPECT_TRUE(events.IsEmpty());
    w.world.SetCharacterVelocity(c, {1.5f * 60.0f, 0, 0}); // 1.5 m in one update
    w.world.UpdateCharacter(c, 1.0f / 60.0f);
    w.world.TakeContactEvents(events);
    // A single 1.5 m move enters both sensors, and the events come in the order they were met, not
    // merely as a set.
    ASSERT_EQ(events.Size(), 2u);
    EXPECT_EQ(events[0].kind, ContactEventKind::TriggerEnter);
    EXPECT_EQ(events[0].bodyA, sensors[0]);
    EXPECT_EQ(events[1].bodyA, sensors[1]);
    // A character has no body id, so its side of the event is identified by user data alone.
    EXPECT_EQ(events[0].bodyB, kInvalidId);
    EXPECT_EQ(events[0].userDataA, 500u);
    EXPECT_EQ(events[0].userDataB, 9u);
    // Crossings are placed where the character ended its update.
    const Float3 at = w.world.GetCharacterPosition(c);
    EXPECT_EQ(events[1].point.x, at.x);
    EXPECT_EQ(events[1].point.y, at.y);
    // Leave the first: one exit.
    events.Clear();
    // Moving on to about x = 2.0 clears the first sensor but still overlaps the second, so exactly
    // one exit is due.
    w.world.SetCharacterVelocity(c, {0.5f * 60.0f, 0, 0});
    w.world.UpdateCharacter(c, 1.0f / 60.0f);
    w.world.TakeContactEvents(events);
    ASSERT_EQ(events.Size(), 1u);
    EXPECT_EQ(events[0].kind, ContactEventKind::TriggerExit);
    EXPECT_EQ(events[0].bodyA, sensors[0]);
    events.Clear();
    // Removed while still inside the second sensor: the overlap is dropped without an exit event,
    // so listeners must not count on enters and exits pairing up.
    w.world.RemoveCharacter(c);
    w.world.Step(1.0f / 60.0f, 1);
    w.world.TakeContactEvents(events);
    EXPECT_TRUE(events.IsEmpty());

    // The freed slot is reused by the next character, which starts with no overlaps: standing in
    // the second sensor, its first update enters it again.
    CharacterDesc again;
    again.position = {1.7f, 0, 0};
    again.userData = 10;
    EXPECT_EQ(w.world.CreateCharacter(again), c);
    w.world.UpdateCharacter(c, 1.0f / 60.0f);
    w.world.TakeContactEvents(events);
    ASSERT_EQ(events.Size(), 1u);
    EXPECT_EQ(events[0].kind, ContactEventKind::TriggerEnter);
    EXPECT_EQ(events[0].bodyA, sensors[1]);
    EXPECT_EQ(events[0].userDataB, 10u);
    events.Clear();

    CharacterDesc bad;
    // An invalid descriptor yields no character, only kInvalidId.
    bad.radius = -1.0f;
    EXPECT_EQ(w.world.CreateCharacter(bad), kInvalidId);
}

TEST(PhysicsCharacters, PushesAreCappedByStrength)
{
    // With zero strength the character still walks into the crate but must not move it; with 500
    // the same walk must push it more than 0.3 m.
    for (f32 strength : {0.0f, 500.0f})
    {
        World w;
        w.world.CreateBody(Body(MotionKind::Static, Box({20, 0.5f, 20}), {0, -0.5f, 0}));
        BodyDesc crate = Body(MotionKind::Dynamic, Box({0.3f, 0.3f, 0.3f}), {1.2f, 0.3f, 0});
        crate.friction = 0.1f;
        BodyId crateId = w.world.CreateBody(crate);
        CharacterDesc desc;
        desc.position = {0, 0.92f, 0};
        u32 c = w.world.CreateCharacter(desc);
        w.world.SetCharacterMaxStrength(c, strength);
        for (int i = 0; i < 60; ++i)
        {
            w.world.SetCharacterVelocity(c, {2, w.world.GetCharacterVelocity(c).y - 9.81f / 60.0f, 0});
            // The character pushes during its own update, and the following Step then moves the
            // crate, so both calls are needed in each iteration.
            w.world.UpdateCharacter(c, 1.0f / 60.0f);
            w.world.Step(1.0f / 60.0f, 1);
        }
        f32 moved = PositionOf(w.world, crateId).x - 1.2f;
        if (strength == 0.0f)
            EXPECT_NEAR(moved, 0.0f, 0.01f);
        else
            EXPECT_GT(moved, 0.3f);
    }
}

TEST(PhysicsJoints, LimitsMotorsAndRangesHoldWhereTheyShould)
{
    enum class Measure
    {
        AngleAboutY,
        OffsetX,
        DistanceToAnchor,
    };
    struct Case
    {
        const char* name;
        JointKind kind;
        // A minimum above the maximum, such as 1 and -1, means no limits. This pair is what the
        // unlimited cases pass.
        f32 limitMin;
        f32 limitMax;
        // Zero also leaves the motor disabled, as the setup loop derives motorEnabled from it.
        f32 motorTarget;
        // The largest torque for a hinge or force for a slider; with 0 the motor runs but cannot
        // move the body.
        f32 motorLimit;
        // A negative bound takes the distance between body and anchor at creation, which is 2
        // here.
        f32 minDistance;
        f32 maxDistance;
        bool gravity;
        int steps;
        Measure measure;
        f32 expected;
    };
    // Close to the largest float, so the motor is in effect unlimited.
    constexpr f32 kStrong = 3.4e38f;
    // Expected values come from speed times steps / 60. The free hinge turns 2 rad/s for 30 steps,
    // or 1 rad; the limited one would reach 4 rad in 120 steps but stops at 0.5. The free slider
    // covers 1 m/s for 2 s, or 2 units.
    const Case cases[] = {
        {"hinge motor stops at its upper limit", JointKind::Hinge, -0.5f, 0.5f, 2.0f, kStrong, -1, -1, false, 120,
         Measure::AngleAboutY, 0.5f},
        {"hinge without limits turns freely", JointKind::Hinge, 1.0f, -1.0f, 2.0f, kStrong, -1, -1, false, 30,
         Measure::AngleAboutY, 1.0f},
        {"hinge motor without torque stays put", JointKind::Hinge, 1.0f, -1.0f, 2.0f, 0.0f, -1, -1, false, 30,
         Measure::AngleAboutY, 0.0f},
        // A slider's position is body B's along the axis from body A: with the world as body B a
        // forward motor moves body A backwards.
        {"slider without limits slides on (its anchor unused)", JointKind::Slider, 1.0f, -1.0f, 1.0f, kStrong, -1, -1,
         false, 120, Measure::OffsetX, -2.0f},
        {"slider motor stops at its upper limit", JointKind::Slider, 0.0f, 0.5f, 1.0f, kStrong, -1, -1, false, 120,
         Measure::OffsetX, -0.5f},
        {"slider motor without force stays put", JointKind::Slider, 1.0f, -1.0f, 1.0f, 0.0f, -1, -1, false, 60,
         Measure::OffsetX, 0.0f},
        {"distance joint falls to its maximum", JointKind::Distance, 1.0f, -1.0f, 0.0f, kStrong, 1.0f, 3.0f, true, 240,
         Measure::DistanceToAnchor, 3.0f},
        {"distance joint with equal bounds is a rod of that length", JointKind::Distance, 1.0f, -1.0f, 0.0f, kStrong,
         3.0f, 3.0f, false, 120, Measure::DistanceToAnchor, 3.0f},
        {"distance joint keeps its length at creation", JointKind::Distance, 1.0f, -1.0f, 0.0f, kStrong, -1, -1, true,
         240, Measure::DistanceToAnchor, 2.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        World w;
        if (!c.gravity)
            w.world.SetGravity({0, 0, 0});
        BodyId body = w.world.CreateBody(Body(MotionKind::Dynamic, Box({0.2f, 0.2f, 0.2f}), {2, 5, 0}));
        JointDesc desc;
        desc.kind = c.kind;
        desc.bodyA = body;
        // The hinge is anchored at the body's own position, so it turns without shifting. The
        // distance joint is anchored 2 units away. The slider gets an unrelated point to show that
        // its result does not depend on the anchor.
        desc.anchor = c.kind == JointKind::Slider ? Float3{7, -3, 4} : Float3{c.kind == JointKind::Hinge ? 2.0f : 0.0f, 5, 0};
        desc.axis = c.kind == JointKind::Slider ? Float3{1, 0, 0} : Float3{0, 1, 0};
        desc.limitMin = c.limitMin;
        desc.limitMax = c.limitMax;
        desc.minDistance = c.minDistance;
        desc.maxDistance = c.maxDistance;
        desc.motorEnabled = c.motorTarget != 0.0f;
        desc.motorTargetVelocity = c.motorTarget;
        desc.motorLimit = c.motorLimit;
        ASSERT_NE(w.world.CreateJoint(desc), kInvalidId);
        for (int i = 0; i < c.steps; ++i)
            w.world.Step(1.0f / 60.0f, 1);
        Float3 p;
        core::Quaternion q;
        w.world.GetBodyPositionAndRotation(body, p, q);
        f32 value = 0.0f;
        if (c.measure == Measure::AngleAboutY)
            value = 2.0f * std::atan2(q.y, q.w);
        else if (c.measure == Measure::OffsetX)
            value = p.x - 2.0f;
        else
            value = std::sqrt(p.x * p.x + (p.y - 5) * (p.y - 5) + p.z * p.z);
        EXPECT_NEAR(value, c.expected, 0.06f);
    }
}

TEST(PhysicsJoints, RemovalAndMotorsWakeOnlyMovingBodies)
{
    World w;
    w.world.CreateBody(Body(MotionKind::Static, Box({20, 0.5f, 20}), {0, -0.5f, 0}));
    BodyId a = w.world.CreateBody(Body(MotionKind::Dynamic, Box({0.3f, 0.3f, 0.3f}), {0, 0.3f, 0}));
    BodyId b = w.world.CreateBody(Body(MotionKind::Dynamic, Box({0.3f, 0.3f, 0.3f}), {1, 0.3f, 0}));
    BodyId wall = w.world.CreateBody(Body(MotionKind::Static, Box({0.3f, 0.3f, 0.3f}), {-4, 0.3f, 0}));
    BodyId c = w.world.CreateBody(Body(MotionKind::Dynamic, Box({0.3f, 0.3f, 0.3f}), {-3, 0.3f, 0}));
    JointDesc fixed;
    fixed.bodyA = a;
    fixed.bodyB = b;
    u32 pair = w.world.CreateJoint(fixed);
    JointDesc hinge;
    hinge.kind = JointKind::Hinge;
    hinge.bodyA = c;
    hinge.bodyB = wall;
    hinge.anchor = {-3, 0.3f, 0};
    u32 toWall = w.world.CreateJoint(hinge);
    ASSERT_NE(pair, kInvalidId);
    ASSERT_NE(toWall, kInvalidId);
    // Runs five simulated seconds so that resting bodies fall asleep. The wake checks mean nothing
    // unless the bodies were asleep just before, which is why each settle is followed by an
    // assertion.
    auto settle = [&] {
        for (int i = 0; i < 300; ++i)
            w.world.Step(1.0f / 60.0f, 1);
    };
    settle();
    ASSERT_FALSE(w.world.IsBodyActive(a));
    ASSERT_FALSE(w.world.IsBodyActive(b));
    ASSERT_FALSE(w.world.IsBodyActive(c));

    // Enabling a motor with no speed leaves the bodies asleep; a speed wakes them.
    w.world.SetJointMotor(toWall, true, 0.0f);
    EXPECT_FALSE(w.world.IsBodyActive(c));
    w.world.SetJointMotor(toWall, true, 1.0f);
    EXPECT_TRUE(w.world.IsBodyActive(c));
    // The motor is switched off before settling again, so that the later wake-up can only come
    // from removing the joint.
    w.world.SetJointMotor(toWall, false, 0.0f);
    settle();
    ASSERT_FALSE(w.world.IsBodyActive(c));

    w.world.RemoveJoint(pair);
    EXPECT_TRUE(w.world.IsBodyActive(a));
    EXPECT_TRUE(w.world.IsBodyActive(b));
    w.world.RemoveJoint(toWall);
    EXPECT_TRUE(w.world.IsBodyActive(c));
    // Removing the joint wakes its dynamic end; the static wall never becomes active.
    EXPECT_FALSE(w.world.IsBodyActive(wall));
}

TEST(PhysicsCharacters, StepDownKeepsAWalkingCharacterOnTheFloor)
{
    struct Case
    {
        f32 stepDown;
        bool airborneWalkingDownhill;
    };
    for (Case c : {Case{0.5f, false}, Case{0.0f, true}})
    {
        SCOPED_TRACE(c.stepDown);
        World w;
        // A 20 degree slope falling towards +x.
        BodyDesc slope = Body(MotionKind::Static, Box({10, 0.5f, 5}), {0, 0, 0});
        // A negative turn about +z lowers the +x side; 0.35 rad is about 20 degrees.
        slope.rotation = core::Quaternion::FromAxisAngle({0, 0, 1}, -0.35f);
        w.world.CreateBody(slope);
        CharacterDesc desc;
        desc.position = {-3, 2.8f, 0};
        desc.stepDown = c.stepDown;
        u32 id = w.world.CreateCharacter(desc);
        auto tick = [&](f32 speed) {
            w.world.SetCharacterVelocity(id, {speed, w.world.GetCharacterVelocity(id).y - 9.81f / 60.0f, 0});
            w.world.UpdateCharacter(id, 1.0f / 60.0f);
        };
        // Lets the character drop onto the slope and come to rest, so that any later InAir state
        // is caused by walking.
        for (int i = 0; i < 60; ++i)
            tick(0.0f);
        ASSERT_EQ(w.world.GetCharacterGroundState(id), CharacterGroundState::OnGround);
        bool airborne = false;
        for (int i = 0; i < 40; ++i)
        {
            tick(3.0f);
            // Remembers any airborne update, since the character may land again before the loop
            // ends. Each update moves 0.05 m forward while the slope drops about 0.018 m; one
            // update of gravity from rest covers only about 0.003 m, so without stepDown the
            // character loses the ground.
            airborne = airborne || w.world.GetCharacterGroundState(id) == CharacterGroundState::InAir;
        }
        EXPECT_EQ(airborne, c.airborneWalkingDownhill);
        // 40 updates at 3 m/s cover 2 m, from -3 to about -1. This rules out passing merely
        // because the character stood still.
        EXPECT_GT(w.world.GetCharacterPosition(id).x, -1.2f);
    }
}
