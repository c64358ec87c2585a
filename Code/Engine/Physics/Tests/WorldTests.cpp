/*
 * Checks the layer and group filter rules first as pure functions on packed layer values, then
 * through real worlds that are stepped and read back. The helpers in the unnamed namespace build
 * shape and body descriptions, which the world tests hand to CreateBody; the returned id is then
 * used to query position, mass, velocity or motion. Contact events are drained from the world
 * between steps rather than delivered by callback. Each test owns its worlds, so bodies and
 * gravity never leak from one test into the next. Many expected numbers follow from geometry: a
 * surface at y = 0 holds a box of half height 0.5 at y = 0.5.
 */
#include "Physics/PhysicsLayers.h"
#include "Physics/PhysicsWorld.h"
#include "Physics/ShapeCooking.h"

#include "Core/Log.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

using namespace physics;
using core::Float3;

namespace
{
    // Collects log lines for as long as it lives. The constructor hands the logger its address and
    // the destructor takes it back, so the logger keeps no pointer to a destroyed sink.
    struct LogCapture final : core::LogSink
    {
        LogCapture() { core::Logger::Get().AddSink(this); }
        ~LogCapture() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // The views are copied with their explicit size, so nothing here relies on a
            // terminating zero. The result reads "Error Physics: text", the form EdgeCases
            // compares in full.
            lines.push_back(std::string(core::LogLevelName(level)) + " " + std::string(category.Data(), category.Size()) +
                            ": " + std::string(message.Data(), message.Size()));
        }
        std::vector<std::string> lines;
    };

    // Takes half extents: Box({0.5f, 1.0f, 1.5f}) is 1 x 2 x 3 m, a volume of 6 cubic metres,
    // which the mass checks rely on.
    ShapeDesc Box(Float3 half)
    {
        ShapeDesc shape;
        shape.kind = ShapeKind::Box;
        shape.halfExtents = half;
        return shape;
    }

    // The layer follows from the motion, and kinematic bodies share the Dynamic layer with dynamic
    // ones. A test that needs another layer, such as the sensor, overwrites it afterwards.
    BodyDesc Body(MotionKind motion, ShapeDesc shape, Float3 position)
    {
        BodyDesc body;
        body.motion = motion;
        body.layer = motion == MotionKind::Static ? PhysicsLayer::Static : PhysicsLayer::Dynamic;
        body.shapes.PushBack(shape);
        body.position = position;
        return body;
    }

    ShapeDesc Plane()
    {
        ShapeDesc shape;
        shape.kind = ShapeKind::Plane;
        return shape;
    }

    Float3 PositionOf(PhysicsWorld& world, BodyId id)
    {
        Float3 p;
        core::Quaternion q;
        world.GetBodyPositionAndRotation(id, p, q);
        return p;
    }

    // Advances in fixed steps of 1/60 s, so 120 steps are two seconds of simulated time and 180
    // are three.
    void StepFor(PhysicsWorld& world, int steps)
    {
        for (int i = 0; i < steps; ++i)
            world.Step(1.0f / 60.0f, 1);
    }

    struct World
    {
        PhysicsWorld world{*core::DefaultAllocator(), PhysicsWorldSettings()};
    };
} // namespace

TEST(PhysicsLayers, PairRulesAsPureFunctions)
{
    // With every group accepting every other, the masks cannot reject a pair, so the table below
    // tests the layer and trigger rules alone.
    u32 all[32];
    for (u32& mask : all)
        mask = 0xFFFFFFFFu;
    struct Case
    {
        PhysicsLayer a;
        bool triggerA;
        PhysicsLayer b;
        bool triggerB;
        bool collide;
    } cases[] = {
        {PhysicsLayer::Static, false, PhysicsLayer::Static, false, false},
        {PhysicsLayer::Static, false, PhysicsLayer::Trigger, false, false},
        {PhysicsLayer::Static, false, PhysicsLayer::Dynamic, true, false},
        {PhysicsLayer::Trigger, false, PhysicsLayer::Dynamic, true, false},
        {PhysicsLayer::Static, false, PhysicsLayer::Dynamic, false, true},
        {PhysicsLayer::Kinematic, false, PhysicsLayer::Dynamic, false, true},
        {PhysicsLayer::Trigger, false, PhysicsLayer::Dynamic, false, true},
    };
    for (const Case& c : cases)
    {
        u16 a = ObjectLayerOf(c.a, c.triggerA, 0);
        u16 b = ObjectLayerOf(c.b, c.triggerB, 0);
        EXPECT_EQ(ObjectLayersCollide(a, b, all), c.collide) << int(c.a) << " " << int(c.b);
        // The same pair with its sides swapped must give the same answer, since the order in which
        // two bodies meet must not decide whether they collide.
        EXPECT_EQ(ObjectLayersCollide(b, a, all), c.collide);
    }
    // 33 modulo 32 leaves group 1 in the low five bits. Dynamic contributes 0x100 and the trigger
    // flag 0x200, which makes 0x301.
    EXPECT_EQ(ObjectLayerOf(PhysicsLayer::Dynamic, true, 33), 0x301);
    // The group is taken modulo 32: all five bits survive.
    const struct
    {
        // For example 0x10010 is 65552, and modulo 32 that is 16, so the layer is 0x100 + 0x10 =
        // 0x110. Likewise 63 wraps to 31 and gives 0x11F.
        u32 group;
        u16 layer;
    } groups[] = {{16, 0x110}, {20, 0x114}, {31, 0x11F}, {63, 0x11F}, {0x10010, 0x110}};
    for (const auto& g : groups)
        EXPECT_EQ(ObjectLayerOf(PhysicsLayer::Dynamic, false, g.group), g.layer) << g.group;
    // 0x205 has the trigger bit but not 0x100, and still counts as moving; the group in the low
    // bits plays no part.
    EXPECT_EQ(BroadPhaseLayerOf(0x205), BroadPhaseLayer::Moving);
    EXPECT_EQ(BroadPhaseLayerOf(0x005), BroadPhaseLayer::NonMoving);
    // A layer value of zero skips the non-moving tree but searches the moving one, while 0x100
    // searches the non-moving tree too. This agrees with the table above, where two static bodies
    // never collide.
    EXPECT_FALSE(ObjectCollidesWithBroadPhase(0x000, BroadPhaseLayer::NonMoving));
    EXPECT_TRUE(ObjectCollidesWithBroadPhase(0x000, BroadPhaseLayer::Moving));
    EXPECT_TRUE(ObjectCollidesWithBroadPhase(0x100, BroadPhaseLayer::NonMoving));

    // The group check is mutual.
    u32 masks[32];
    for (u32& mask : masks)
        mask = 0xFFFFFFFFu;
    // Only group 5 refuses group 3; masks[3] still accepts group 5. One refusal is enough to stop
    // the pair, and groups 3 and 4 are untouched by it.
    masks[5] &= ~(1u << 3);
    EXPECT_FALSE(ObjectLayersCollide(0x103, 0x105, masks));
    EXPECT_TRUE(ObjectLayersCollide(0x103, 0x104, masks));
    // The mask is tested at the bit of the group in the low five bits: 0x103 is group 3, so bit 3
    // accepts it. A zero mask accepts nothing, not even group 0.
    EXPECT_TRUE(GroupMaskAccepts(1u << 3, 0x103));
    EXPECT_FALSE(GroupMaskAccepts(1u << 3, 0x104));
    EXPECT_FALSE(GroupMaskAccepts(0, 0x100));
}

TEST(PhysicsWorld, GroupMasksDecideInSteppedWorld)
{
    // Group 0 does not accept group 1; groups 0 and 2 collide.
    PhysicsWorldSettings settings;
    // Only the floor's side refuses; the entry of group 1 keeps its default. The blocked box must
    // fall through all the same, which shows the mutual rule at work during stepping.
    settings.groupMasks[0] = ~(1u << 1);
    PhysicsWorld world(*core::DefaultAllocator(), settings);
    BodyDesc floor = Body(MotionKind::Static, Box({5, 0.5f, 5}), {0, -0.5f, 0});
    floor.collisionGroup = 0;
    world.CreateBody(floor);
    BodyDesc blocked = Body(MotionKind::Dynamic, Box({0.5f, 0.5f, 0.5f}), {-2, 2, 0});
    blocked.collisionGroup = 1;
    BodyDesc resting = Body(MotionKind::Dynamic, Box({0.5f, 0.5f, 0.5f}), {2, 2, 0});
    resting.collisionGroup = 34; // group 2
    BodyId a = world.CreateBody(blocked);
    BodyId b = world.CreateBody(resting);
    // In two seconds a free fall covers about 19.6 m, so the blocked box is far below -1. The
    // floor's top is at -0.5 + 0.5 = 0, so the other box rests with its centre at 0.5.
    StepFor(world, 120);
    EXPECT_LT(PositionOf(world, a).y, -1.0f);
    EXPECT_NEAR(PositionOf(world, b).y, 0.5f, 0.01f);
}

TEST(PhysicsWorld, BoxRestsOnPlaneAndOnBox)
{
    World w;
    w.world.CreateBody(Body(MotionKind::Static, Plane(), {0, 0, 0}));
    BodyId onPlane = w.world.CreateBody(Body(MotionKind::Dynamic, Box({0.5f, 0.5f, 0.5f}), {0, 2, 0}));
    // Its top lies at y = 0 like the plane, and it stands ten metres away so that the two falling
    // boxes never touch.
    w.world.CreateBody(Body(MotionKind::Static, Box({1, 0.5f, 1}), {10, -0.5f, 0}));
    BodyId onBox = w.world.CreateBody(Body(MotionKind::Dynamic, Box({0.5f, 0.5f, 0.5f}), {10, 2, 0}));
    StepFor(w.world, 180);
    EXPECT_NEAR(PositionOf(w.world, onPlane).y, 0.5f, 0.01f);
    EXPECT_NEAR(PositionOf(w.world, onBox).y, 0.5f, 0.01f);
    // Static bodies count as well: the plane, the static box and the two falling boxes.
    EXPECT_EQ(w.world.GetBodyCount(), 4u);
}

TEST(PhysicsWorld, EventsCarryUserValuesAndSensorEntersThenExits)
{
    World w;
    BodyDesc floor = Body(MotionKind::Static, Box({5, 0.5f, 5}), {0, -0.5f, 0});
    floor.userData = 0x1111;
    BodyId floorId = w.world.CreateBody(floor);
    BodyDesc box = Body(MotionKind::Dynamic, Box({0.5f, 0.5f, 0.5f}), {0, 1.5f, 0});
    box.userData = 0x2222;
    BodyId boxId = w.world.CreateBody(box);
    core::Array<ContactEvent> events;
    // Stops at the first step that records anything, so events[0] is the very first contact and
    // not a later one.
    for (int i = 0; i < 60 && events.IsEmpty(); ++i)
    {
        w.world.Step(1.0f / 60.0f, 1);
        w.world.TakeContactEvents(events);
    }
    ASSERT_FALSE(events.IsEmpty());
    const ContactEvent& begin = events[0];
    EXPECT_EQ(begin.kind, ContactEventKind::ContactBegin);
    EXPECT_TRUE((begin.bodyA == floorId && begin.bodyB == boxId) || (begin.bodyA == boxId && begin.bodyB == floorId));
    // Which body becomes A is not fixed, so the sum is compared: 0x1111 + 0x2222 = 0x3333 in
    // either order.
    EXPECT_EQ(begin.userDataA + begin.userDataB, 0x3333u);
    // The box falls one metre before it touches, which gives about sqrt(2 * 9.81 * 1) = 4.4 m/s. A
    // speed read after the contact was resolved would be near zero and fail here.
    EXPECT_GT(begin.approachSpeed, 1.0f);
    // The normal points from body A towards body B; the point lies on body A.
    EXPECT_NEAR(begin.normal.y, begin.bodyA == floorId ? 1.0f : -1.0f, 1e-3f);
    EXPECT_NEAR(begin.point.y, 0.0f, 0.05f);

    // A sensor crossed by a falling sphere.
    World s;
    BodyDesc sensor = Body(MotionKind::Static, Box({2, 0.5f, 2}), {0, 0, 0});
    // Body() chose the Static layer from the motion, so the layer has to be replaced as well as
    // the trigger flag set.
    sensor.layer = PhysicsLayer::Trigger;
    sensor.isTrigger = true;
    sensor.userData = 7;
    BodyId sensorId = s.world.CreateBody(sensor);
    ShapeDesc ball;
    ball.kind = ShapeKind::Sphere;
    ball.radius = 0.25f;
    BodyDesc falling = Body(MotionKind::Dynamic, ball, {0, 2, 0});
    falling.userData = 9;
    s.world.CreateBody(falling);
    core::Array<ContactEvent> sensed;
    // The sphere touches the sensor's top after falling 1.25 m, at about 0.5 s, and leaves its
    // bottom after 2.75 m, at about 0.75 s. Both events fall well inside the two seconds, in
    // different steps, so the count of two below also needs TakeContactEvents to keep what the
    // array already holds.
    for (int i = 0; i < 120; ++i)
    {
        s.world.Step(1.0f / 60.0f, 1);
        s.world.TakeContactEvents(sensed);
    }
    ASSERT_EQ(sensed.Size(), 2u);
    EXPECT_EQ(sensed[0].kind, ContactEventKind::TriggerEnter);
    EXPECT_EQ(sensed[1].kind, ContactEventKind::TriggerExit);
    EXPECT_TRUE(sensed[0].bodyA == sensorId || sensed[0].bodyB == sensorId);
    EXPECT_EQ(sensed[0].userDataA + sensed[0].userDataB, 16u);
    // The end of the contact names both bodies too, so scripts learn who left.
    EXPECT_TRUE(sensed[1].bodyA == sensorId || sensed[1].bodyB == sensorId);
    EXPECT_EQ(sensed[1].userDataA + sensed[1].userDataB, 16u);

    // Taking with nothing recorded leaves the array as it was.
    core::Array<ContactEvent> none;
    s.world.TakeContactEvents(none);
    EXPECT_TRUE(none.IsEmpty());
}

TEST(PhysicsWorld, TwoWorldsShareOneRuntimeCount)
{
    // Counts are compared with this starting value, not with zero, so that references held
    // elsewhere in the process do not matter.
    i32 before = PhysicsRuntimeReferences();
    {
        // Held by pointer so that it can be destroyed while the second world is alive; the count
        // must then drop by one, not to the starting value.
        auto first = std::make_unique<PhysicsWorld>(*core::DefaultAllocator(), PhysicsWorldSettings());
        PhysicsWorld second(*core::DefaultAllocator(), PhysicsWorldSettings());
        EXPECT_EQ(PhysicsRuntimeReferences(), before + 2);
        first.reset();
        EXPECT_EQ(PhysicsRuntimeReferences(), before + 1);
    }
    EXPECT_EQ(PhysicsRuntimeReferences(), before);
}

TEST(PhysicsWorld, GravityReadsBackAndActsOnNextStep)
{
    World w;
    EXPECT_FLOAT_EQ(w.world.GetGravity().y, -9.81f);
    w.world.SetGravity({0, 0, 0});
    EXPECT_FLOAT_EQ(w.world.GetGravity().y, 0.0f);
    // Created at rest with gravity already off, so after half a second it must still be at its
    // starting height.
    BodyId id = w.world.CreateBody(Body(MotionKind::Dynamic, Box({0.5f, 0.5f, 0.5f}), {0, 5, 0}));
    StepFor(w.world, 30);
    EXPECT_FLOAT_EQ(PositionOf(w.world, id).y, 5.0f);
}

TEST(PhysicsBodies, EdgeCases)
{
    // Declared before the world, so it is destroyed after it and hears everything the world logs
    // in between.
    LogCapture log;
    World w;
    BodyDesc empty;
    EXPECT_EQ(w.world.CreateBody(empty), kInvalidId);

    struct Case
    {
        const char* name;
        ShapeDesc shape;
        bool builds;
    };
    ShapeDesc zeroBox = Box({1, 0, 1});
    // Ordered comparisons with NaN are false, so a check written only as "half extent <= 0" would
    // let this box through.
    ShapeDesc nanBox = Box({1, NAN, 1});
    ShapeDesc sphere0;
    sphere0.kind = ShapeKind::Sphere;
    sphere0.radius = 0.0f;
    ShapeDesc capsule0;
    capsule0.kind = ShapeKind::Capsule;
    capsule0.halfHeight = 0.0f;
    ShapeDesc negScale = Box({1, 1, 1});
    negScale.scale = {1, -1, 1};
    ShapeDesc zeroScale = Box({1, 1, 1});
    zeroScale.scale = {0, 1, 1};
    ShapeDesc infScale = Box({1, 1, 1});
    infScale.scale = {INFINITY, 1, 1};
    // A positive, finite scale just off 1 has to build; this is the one accepted row, set against
    // the zero, negative and infinite scales.
    ShapeDesc scaled = Box({1, 1, 1});
    scaled.scale = {1, 1, 1.0001f};
    ShapeDesc field;
    field.kind = ShapeKind::Heightfield;
    u16 heights[4] = {0, 0, 0, 0};
    field.heights = heights;
    // Two samples per side need four heights, and only three are declared.
    field.heightCount = 3;
    field.heightfieldSize = 2;
    field.worldSize = {1, 1};
    ShapeDesc field1 = field;
    // Here the count is large enough, but a single sample per side spans no cell. The copy refers
    // to the same heights array, which has to live until CreateBody has read it.
    field1.heightCount = 4;
    field1.heightfieldSize = 1;
    ShapeDesc cookedEmpty;
    cookedEmpty.kind = ShapeKind::Cooked;
    ShapeDesc unknown;
    unknown.kind = static_cast<ShapeKind>(9);
    Case cases[] = {
        {"zero box", zeroBox, false},       {"nan box", nanBox, false},
        {"sphere 0", sphere0, false},       {"capsule 0", capsule0, false},
        {"negative scale", negScale, false}, {"zero scale", zeroScale, false},
        {"infinite scale", infScale, false}, {"scaled", scaled, true},
        {"short field", field, false},      {"field size 1", field1, false},
        {"empty blob", cookedEmpty, false}, {"unknown kind", unknown, false},
    };
    for (const Case& c : cases)
    {
        BodyId id = w.world.CreateBody(Body(MotionKind::Dynamic, c.shape, {0, 0, 0}));
        EXPECT_EQ(id != kInvalidId, c.builds) << c.name;
        if (id != kInvalidId)
        {
            // A body that builds must also weigh something finite and positive.
            EXPECT_TRUE(std::isfinite(w.world.GetBodyMass(id))) << c.name;
            EXPECT_GT(w.world.GetBodyMass(id), 0.0f) << c.name;
        }
    }

    // Two shapes where the second does not build: no body.
    BodyDesc two = Body(MotionKind::Dynamic, Box({1, 1, 1}), {0, 0, 0});
    // One bad shape refuses the whole body; it is not built from the good shape alone.
    two.shapes.PushBack(zeroBox);
    EXPECT_EQ(w.world.CreateBody(two), kInvalidId);

    // A dynamic body over a plane is static, with the error text.
    log.lines.clear();
    BodyId plane = w.world.CreateBody(Body(MotionKind::Dynamic, Plane(), {0, 3, 0}));
    ASSERT_NE(plane, kInvalidId);
    // The lines were cleared just before, so whatever the refused shapes logged is not counted,
    // and exactly one line belongs to this body.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Error Physics: dynamic body over a mesh/plane/heightfield shape: such a shape can only be "
                            "static (a moving body needs a convex shape: box, sphere, capsule, convex hull) - "
                            "simulated as STATIC");
    EXPECT_EQ(w.world.GetBodyMotion(plane), 0);

    // A mass override keeps the box's inertia shape, scaled to the mass.
    BodyDesc heavy = Body(MotionKind::Dynamic, Box({0.5f, 1.0f, 1.5f}), {50, 0, 0});
    BodyId natural = w.world.CreateBody(heavy);
    heavy.mass = 10.0f;
    BodyId overridden = w.world.CreateBody(heavy);
    EXPECT_FLOAT_EQ(w.world.GetBodyMass(overridden), 10.0f);
    // 6 cubic metres at 1000 kg each give 6000 kg, while the override replaces that total with 10
    // kg.
    EXPECT_NEAR(w.world.GetBodyMass(natural), 1000.0f * 1 * 2 * 3, 1e-2f);
    // A density that is not positive (a material stored without one) weighs as water.
    for (const f32 density : {0.0f, -5.0f, 250.0f})
    {
        BodyDesc d = Body(MotionKind::Dynamic, Box({0.5f, 1.0f, 1.5f}), {60, 0, 0});
        d.density = density;
        // Densities 0 and -5 both fall back to 1000 and give 6000 kg; 250 is used as it is and
        // gives 1500 kg.
        const f32 expected = (density > 0.0f ? density : 1000.0f) * 1 * 2 * 3;
        EXPECT_NEAR(w.world.GetBodyMass(w.world.CreateBody(d)), expected, 1e-2f) << density;
    }
    Float3 in = w.world.GetBodyInverseInertia(natural);
    Float3 io = w.world.GetBodyInverseInertia(overridden);
    // For one shape the inertia grows with the mass, so its inverse grows as the mass shrinks:
    // 6000 / 10 = 600. Both inertias are read before the natural body is removed further down.
    EXPECT_NEAR(io.x / in.x, 600.0f, 0.5f);
    EXPECT_NEAR(io.z / in.z, 600.0f, 0.5f);

    // Motion, removal and stale ids.
    BodyId stat = w.world.CreateBody(Body(MotionKind::Static, Box({1, 1, 1}), {0, 0, 0}));
    EXPECT_EQ(w.world.GetBodyMotion(stat), 0);
    w.world.RemoveBody(natural);
    // A stale id answers 0, the same value as a static body, so 0 does not prove that a body
    // exists.
    EXPECT_EQ(w.world.GetBodyMotion(natural), 0);
    BodyId reused = w.world.CreateBody(Body(MotionKind::Dynamic, Box({1, 1, 1}), {0, 0, 0}));
    // The low 23 bits are equal because the freed slot is taken again, while the full ids differ.
    // That difference is what lets the world tell the old id from the new body in the same slot.
    EXPECT_EQ(reused & 0x7FFFFFu, natural & 0x7FFFFFu);
    EXPECT_NE(reused, natural);
    EXPECT_EQ(w.world.GetBodyUserData(natural), 0u);
    // Starts at 5 so that the zero below shows that the lookup of a stale id writes its outputs
    // instead of leaving them alone.
    Float3 p{5, 5, 5};
    core::Quaternion q(1, 0, 0, 0);
    w.world.GetBodyPositionAndRotation(natural, p, q);
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_EQ(w.world.GetBodyMass(natural), 0.0f);
}

TEST(PhysicsBodies, CompoundReportsBodyOrigin)
{
    World w;
    w.world.SetGravity({0, 0, 0});
    ShapeDesc offset = Box({0.5f, 0.5f, 0.5f});
    // Two equal boxes at y 0.001 and 0 put the centre of mass at 0.0005. The tolerance of 1e-4 is
    // smaller, so a position reported at the centre of mass would fail even on this axis; on x it
    // would be off by a full metre.
    offset.position = {0, 0.001f, 0};
    BodyDesc desc = Body(MotionKind::Dynamic, offset, {3, 4, 5});
    desc.shapes.PushBack(Box({0.5f, 0.5f, 0.5f}));
    desc.shapes[1].position = {2, 0, 0};
    BodyId id = w.world.CreateBody(desc);
    ASSERT_NE(id, kInvalidId);
    Float3 p = PositionOf(w.world, id);
    EXPECT_NEAR(p.x, 3.0f, 1e-4f);
    EXPECT_NEAR(p.y, 4.0f, 1e-4f);
    EXPECT_NEAR(p.z, 5.0f, 1e-4f);
    // Teleporting keeps the reported origin.
    w.world.SetBodyTransform(id, {1, 1, 1}, core::Quaternion());
    p = PositionOf(w.world, id);
    EXPECT_NEAR(p.x, 1.0f, 1e-4f);
}

TEST(PhysicsBodies, KinematicMoveAndDrivingOperations)
{
    World w;
    BodyId kinematic = w.world.CreateBody(Body(MotionKind::Kinematic, Box({0.5f, 0.5f, 0.5f}), {0, 0, 0}));
    BodyId dynamic = w.world.CreateBody(Body(MotionKind::Dynamic, Box({0.5f, 0.5f, 0.5f}), {10, 10, 0}));
    EXPECT_EQ(w.world.GetBodyMotion(kinematic), 1);
    EXPECT_EQ(w.world.GetBodyMotion(dynamic), 2);
    w.world.MoveKinematic(kinematic, {1, 0, 0}, core::Quaternion(), 1.0f / 60.0f);
    w.world.MoveKinematic(dynamic, {1, 0, 0}, core::Quaternion(), 1.0f / 60.0f);
    // The step covers the same 1/60 s that MoveKinematic was given, so the kinematic body arrives
    // exactly at its target. The dynamic body got the same call and must keep its x.
    w.world.Step(1.0f / 60.0f, 2);
    EXPECT_NEAR(PositionOf(w.world, kinematic).x, 1.0f, 1e-5f);
    EXPECT_NEAR(PositionOf(w.world, dynamic).x, 10.0f, 1e-5f);

    w.world.SetGravity({0, 0, 0});
    // The box is 1 cubic metre and weighs 1000 kg, so an impulse of 1000 changes its speed by 1
    // m/s.
    w.world.AddImpulse(dynamic, {1000, 0, 0});
    EXPECT_NEAR(w.world.GetLinearVelocity(dynamic).x, 1.0f, 1e-4f);
    // Asks for twice the limit: a dynamic body's speed is cut to 500 m/s.
    w.world.SetLinearVelocity(dynamic, {1000, 0, 0});
    EXPECT_NEAR(w.world.GetLinearVelocity(dynamic).x, 500.0f, 1e-3f);
    w.world.SetLinearVelocity(kinematic, {1, 0, 0});
    EXPECT_EQ(w.world.GetLinearVelocity(kinematic).x, 1.0f);
}

TEST(PhysicsBodies, AKinematicBodyMovedByItsPoseCarriesItsVelocityAndPushes)
{
    // A platform driven only by pose targets must act on the bodies it meets as a moving body
    // does: it reports the velocity of its move and shoves a resting box ahead of it.
    World w;
    // There is no floor, so without this the dynamic box would drop out of the pusher's path.
    w.world.SetGravity({0, 0, 0});
    BodyId pusher = w.world.CreateBody(Body(MotionKind::Kinematic, Box({0.5f, 0.5f, 0.5f}), {0, 0, 0}));
    BodyId box = w.world.CreateBody(Body(MotionKind::Dynamic, Box({0.5f, 0.5f, 0.5f}), {1.5f, 0, 0}));
    const f32 step = 1.0f / 60.0f;
    const f32 speed = 3.0f;
    f32 x = 0.0f;
    for (int i = 0; i < 30; ++i)
    {
        // The target moves 3 / 60 = 0.05 m a step, so 30 steps reach 1.5 m. The gap between the
        // facing sides is 0.5 m, so contact comes after about ten steps and leaves twenty of
        // pushing.
        x += speed * step;
        // Has to be given again before each step with the new target, for the duration of that
        // step.
        w.world.MoveKinematic(pusher, {x, 0, 0}, core::Quaternion(), step);
        w.world.Step(step, 1);
    }
    EXPECT_NEAR(PositionOf(w.world, pusher).x, 1.5f, 1e-4f);
    EXPECT_NEAR(w.world.GetLinearVelocity(pusher).x, speed, 1e-3f);
    // The box travels with the platform, clear of it (not sunk into it).
    EXPECT_GT(PositionOf(w.world, box).x, 1.5f + 0.95f);
    EXPECT_NEAR(w.world.GetLinearVelocity(box).x, speed, 0.05f * speed);
}

TEST(PhysicsShapes, SphereFallsThroughHoleAndRayMisses)
{
    World w;
    constexpr u32 n = 5;
    u16 heights[n * n] = {};
    u8 holes[n * n] = {};
    holes[2 * n + 2] = 0xFF; // the centre sample: its four cells are holes
    ShapeDesc field;
    field.kind = ShapeKind::Heightfield;
    field.heights = heights;
    field.heightCount = n * n;
    field.holes = holes;
    field.holeCount = n * n;
    field.heightfieldSize = n;
    // Five samples over 8 m stand 2 m apart and are centred on the body, so the hole covers -2 to
    // 2 on both axes. The ball at 0.5 is well inside it, and the one at 3 is over solid ground.
    field.worldSize = {8, 8};
    BodyId ground = w.world.CreateBody(Body(MotionKind::Static, field, {0, 0, 0}));
    ASSERT_NE(ground, kInvalidId);
    ShapeDesc ball;
    ball.kind = ShapeKind::Sphere;
    ball.radius = 0.3f;
    BodyId overHole = w.world.CreateBody(Body(MotionKind::Dynamic, ball, {0.5f, 2, 0.5f}));
    BodyId overGround = w.world.CreateBody(Body(MotionKind::Dynamic, ball, {3, 2, 3}));
    StepFor(w.world, 120);
    EXPECT_LT(PositionOf(w.world, overHole).y, -1.0f);
    EXPECT_NEAR(PositionOf(w.world, overGround).y, 0.3f, 0.02f);

    PhysicsHit hit;
    // The ray ends at y = -5. The ball dropped through this hole is about 17 m down by now, so it
    // cannot be hit in place of the missing ground.
    EXPECT_FALSE(w.world.CastRay({0.5f, 5, 0.5f}, {0, -1, 0}, 10, hit, 0xFFFFFFFFu, false));
    EXPECT_TRUE(w.world.CastRay({-3, 5, -3}, {0, -1, 0}, 10, hit, 0xFFFFFFFFu, false));
    EXPECT_EQ(hit.body, ground);
    EXPECT_NEAR(hit.point.y, 0.0f, 1e-3f);
}

TEST(PhysicsShapes, HeightfieldSamplesDecodeBetweenMinYAndMaxY)
{
    // Raw 0, 32768 and 65535 over -2..6 m: the ground lies at -2, about 2 and 6 m.
    struct Case
    {
        u16 raw;
        f32 surface;
    };
    // A sample decodes as minY + (maxY - minY) * raw / 65535. For 32768 that is -2 + 8 * 0.500008,
    // a little above 2.
    const Case cases[] = {{0, -2.0f}, {32768, -2.0f + 8.0f * (32768.0f / 65535.0f)}, {65535, 6.0f}};
    for (const Case& c : cases)
    {
        // A fresh world for each case, so the ray cannot meet the ground of an earlier one.
        World w;
        constexpr u32 n = 3;
        u16 heights[n * n];
        for (u16& h : heights)
            h = c.raw;
        ShapeDesc field;
        field.kind = ShapeKind::Heightfield;
        field.heights = heights;
        field.heightCount = n * n;
        field.heightfieldSize = n;
        field.worldSize = {4, 4};
        field.minY = -2.0f;
        field.maxY = 6.0f;
        BodyId ground = w.world.CreateBody(Body(MotionKind::Static, field, {0, 0, 0}));
        ASSERT_NE(ground, kInvalidId) << c.raw;
        PhysicsHit hit;
        // Runs from y = 20 down to -20 and so covers the whole range from -2 to 6.
        ASSERT_TRUE(w.world.CastRay({0.5f, 20, 0.5f}, {0, -1, 0}, 40, hit, 0xFFFFFFFFu, false)) << c.raw;
        EXPECT_NEAR(hit.point.y, c.surface, 1e-3f) << c.raw;
    }
    // A range that is no number builds no shape.
    u16 flat[4] = {};
    ShapeDesc broken;
    broken.kind = ShapeKind::Heightfield;
    broken.heights = flat;
    broken.heightCount = 4;
    broken.heightfieldSize = 2;
    broken.worldSize = {1, 1};
    // All the other values describe a valid field of 2 x 2 samples, so the NaN is the only reason
    // for the refusal.
    broken.maxY = NAN;
    World w;
    EXPECT_EQ(w.world.CreateBody(Body(MotionKind::Static, broken, {0, 0, 0})), kInvalidId);
}
