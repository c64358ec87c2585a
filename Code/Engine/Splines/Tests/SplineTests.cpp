// Splines: curve evaluation and the default spline, the stored form, path following on a real
// scene, and SceneSplines through reflection.

#include "Core/Reflection/Reflection.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Scene/Scene.h"
#include "Scene/SceneManager.h"
#include "Scene/SceneSubsystem.h"
#include "ScriptFacades/Facades.h"
#include "Splines/Spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace spline;
using core::Float3;

namespace
{
    // Runs the storage's own start hook on an empty component, so the tests see the very points,
    // handles and table that a new component gets.
    SplineComponent DefaultSpline()
    {
        SplineComponent c;
        SplineStorage storage;
        storage.OnComponentStart(&c, scene::EntityHandle());
        return c;
    }

    // The handles keep their zero defaults, so the pace along the line is uneven: x = length *
    // (3t² - 2t³). Closed is set directly rather than through SetClosed, hence one explicit
    // rebuild at the end.
    SplineComponent Straight(f32 length, bool closed = false)
    {
        SplineComponent c;
        SplinePoint a;
        SplinePoint b;
        b.position = Float3(length, 0, 0);
        c.points.PushBack(a);
        c.points.PushBack(b);
        c.closed = closed;
        c.RebuildArcLengths();
        return c;
    }

    // The module set is local and ends with this function, so its entries are copied into a value
    // that can be returned.
    scene::SceneExtensions SplineExtensions()
    {
        const scene::SceneModule* modules[] = {SplineModule()};
        scene::SceneModuleSet set = scene::SceneModuleSet::Build(core::Span<const scene::SceneModule* const>(modules));
        scene::SceneExtensions copy;
        copy.entries = set.Extensions().entries;
        return copy;
    }

    // A running scene with the spline systems in it. The extensions are handed over before the
    // manager is added and the scene is created, so that the scene can be built with them.
    struct Engine
    {
        Engine() : registry(core::DefaultAllocator()), manager(core::DefaultAllocator())
        {
            registry.Add(core::TypeInfoOf<scene::SceneSubsystem>(), &scenes);
            scenes.SetModuleExtensions(SplineExtensions());
            scenes.AddSceneManager(&manager);
            registry.Start();
            scene = manager.CreateScene("level", true);
        }
        // Scenes go first, while the subsystem, registry and manager are all still alive; the
        // members are then destroyed in reverse order of declaration, with the subsystem last
        // because the registry holds its address.
        ~Engine() { manager.DestroyAll(); }

        scene::SceneSubsystem scenes;
        core::SubsystemRegistry registry;
        scene::SceneManager manager;
        scene::Scene* scene = nullptr;
    };
} // namespace

TEST(Spline, DefaultSplineIsAStraightCubicOfLengthTwo)
{
    const SplineComponent c = DefaultSpline();
    ASSERT_EQ(c.points.Size(), 2u);
    // The neighbours are 2 apart and a handle is a sixth of that.
    EXPECT_NEAR(c.points[0].out.x, 1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(c.points[1].in.x, -1.0f / 3.0f, 1e-6f);
    // One segment gives 16 steps plus the leading zero entry.
    ASSERT_EQ(c.arcLengths.Size(), 17u);
    // The curve starts slowly: with control points -1, -2/3, 2/3 and 1, t = 1/16 gives x of about
    // -0.9263. An even pace would have put 0.125 here.
    EXPECT_NEAR(c.arcLengths[1], 0.0737f, 1e-4f);
    EXPECT_NEAR(c.arcLengths[8], 1.0f, 1e-5f);
    EXPECT_NEAR(c.Length(), 2.0f, 1e-5f);
    EXPECT_NEAR(c.PositionAt(0.5f).x, 0.0f, 1e-6f);
    EXPECT_NEAR(c.ParameterAtDistance(1.0f), 0.5f, 1e-5f);
}

TEST(Spline, ParameterMappingTable)
{
    struct Case
    {
        bool closed;
        f32 u;
        f32 expectedX;
    };
    // Two points 0 and 4 on x with zero handles: closed gives a loop there and back.
    const Case cases[] = {{false, 5.0f, 4.0f}, {false, -1.0f, 0.0f}, {true, 2.0f, 0.0f}, {true, -0.5f, 2.0f}, {true, 1.0f, 4.0f}};
    for (const Case& c : cases)
    {
        SplineComponent s = Straight(4.0f, c.closed);
        EXPECT_NEAR(s.PositionAt(c.u).x, c.expectedX, 1e-5f) << c.closed << " " << c.u;
    }
    // The distance methods clamp where PositionAt wraps: parameter 9 counts as 2, the end of the
    // loop, and not as 1.
    SplineComponent closed = Straight(4.0f, true);
    EXPECT_EQ(closed.DistanceAtParameter(9.0f), closed.Length());
    EXPECT_EQ(closed.ParameterAtDistance(-1.0f), 0.0f);
    // An exact comparison is possible: the clamped distance equals the last entry, so the fraction
    // within the last step is exactly 1 and the result is (31 + 1) / 16.
    EXPECT_EQ(closed.ParameterAtDistance(100.0f), 2.0f);
    // A component without points must still answer, with the origin and parameter 0.
    SplineComponent empty;
    EXPECT_EQ(empty.PositionAt(3.0f).x, 0.0f);
    EXPECT_EQ(empty.ClosestPoint(Float3(1, 1, 1)).parameter, 0.0f);
}

// Works on the default spline for the ordinary cases, then on two shapes where samples coincide
// and the outcome depends on how ties are broken.
TEST(Spline, DistancesParametersAndClosestPoints)
{
    const SplineComponent c = DefaultSpline();
    // Between table entries a distance is interpolated: a 32nd of the way is half the first step.
    struct Case
    {
        f32 u;
        f32 distance;
    };
    const Case cases[] = {{0.0f, 0.0f}, {1.0f / 32.0f, 0.5f * c.arcLengths[1]}, {0.5f, 1.0f}, {1.0f, 2.0f}, {3.0f, 2.0f}};
    for (const Case& k : cases)
        EXPECT_NEAR(c.DistanceAtParameter(k.u), k.distance, 1e-5f) << k.u;

    // A closest point lies between the coarse samples, not at one of them.
    for (const f32 x : {0.3f, -0.77f, 0.91f})
    {
        // The query sits off the line by 0.05 in y only, so the nearest x stays the query's own x
        // and can be compared directly.
        const SplineProjection hit = c.ClosestPoint(Float3(x, 0.05f, 0.0f));
        EXPECT_NEAR(hit.position.x, x, 1e-4f) << x;
        EXPECT_NEAR(c.PositionAt(hit.parameter).x, hit.position.x, 1e-6f) << x;
    }

    // A second segment that does not move: its samples coincide, so its distances map to the
    // lower sample's parameter.
    SplineComponent stalled = Straight(4.0f);
    // Repeats the end position of the first segment, again with zero handles, so that every sample
    // of the second segment falls on the same spot.
    SplinePoint still;
    still.position = Float3(4, 0, 0);
    stalled.points.PushBack(still);
    stalled.RebuildArcLengths();
    ASSERT_EQ(stalled.arcLengths.Size(), 33u);
    EXPECT_NEAR(stalled.Length(), 4.0f, 1e-5f);
    // Entries 16 to 32 all hold about 4. The search pushes its lower index up to 31, finds no
    // usable span to entry 32 and returns 31/16 rather than dividing.
    EXPECT_EQ(stalled.ParameterAtDistance(4.0f), 31.0f / 16.0f);

    // Closed over two points the curve runs there and back on itself: of two equally near samples
    // the first wins, so the nearest point is found on the way there.
    const SplineComponent loop = Straight(4.0f, true);
    for (const f32 x : {1.0f, 2.5f})
    {
        const SplineProjection hit = loop.ClosestPoint(Float3(x, 0.5f, 0.0f));
        // Parameter 1 is the turning point; a value below it is on the way out, even though the
        // way back passes through the same places.
        EXPECT_LT(hit.parameter, 1.0f) << x;
        EXPECT_NEAR(hit.position.x, x, 1e-3f) << x;
    }
}

// The texts are attributes of the reflected types, so the types have to be registered before they
// are looked up.
TEST(Spline, EditorTexts)
{
    RegisterSplineTypes();
    // An attribute value may be held as either of two string types. One of another type reads as
    // "?" and a missing one as empty, so both fail the comparison with a visible value instead of
    // ending the test early.
    auto text = [](const core::TypeInfo* type, const char* name) {
        for (u32 i = 0; i < type->attributeCount; ++i)
        {
            if (std::string(type->attributes[i].name) != name)
                continue;
            if (const core::WideString* value = type->attributes[i].value.TryGet<core::WideString>())
                return std::string(value->View().Data(), value->View().Size());
            if (const char* const* value = type->attributes[i].value.TryGet<const char*>())
                return std::string(*value);
            return std::string("?");
        }
        return std::string();
    };
    struct Case
    {
        const core::TypeInfo* type;
        const char* displayName;
        const char* category;
        const char* description;
    };
    const Case cases[] = {
        {core::TypeInfoOf<SplineComponent>(), "Spline", "Utility",
         "Holds a curve of points, open or closed, for paths and followers; shape it with the spline tool."},
        {core::TypeInfoOf<PathFollowComponent>(), "Path Follow", "Utility",
         "Moves the entity along another entity's spline at a set speed, optionally facing its direction."},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(text(c.type, "displayName"), c.displayName) << c.type->name;
        EXPECT_EQ(text(c.type, "category"), c.category) << c.type->name;
        EXPECT_EQ(text(c.type, "description"), c.description) << c.type->name;
    }
}

// Points at 0, 3 and 6 put the automatic handles of the middle one at 1 and -1. The last point has
// a mode other than 0, so its hand-set handle must survive both the automatic pass and closing.
TEST(Spline, HandlesAndClosing)
{
    SplineComponent c;
    for (f32 x : {0.0f, 3.0f, 6.0f})
    {
        SplinePoint p;
        p.position = Float3(x, 0, 0);
        c.points.PushBack(p);
    }
    c.points[2].mode = 3;
    c.points[2].in = Float3(0, 5, 0);
    c.ComputeAutoHandles();
    EXPECT_EQ(c.points[1].in.x, -c.points[1].out.x);
    EXPECT_EQ(c.points[2].in.y, 5.0f);
    c.RebuildArcLengths();
    const usize before = c.arcLengths.Size();
    // Setting the value it already has returns early and leaves the table alone.
    c.SetClosed(false);
    EXPECT_EQ(c.arcLengths.Size(), before);
    c.SetClosed(true);
    // Closing adds a third segment, and the table must grow with it at once, from 33 entries to
    // 49.
    EXPECT_EQ(c.arcLengths.Size(), 16u * 3u + 1u);
    EXPECT_EQ(c.points[2].in.y, 5.0f);
}

// The properties are reached by index, so this also fixes their order: closed first, then the
// point count.
TEST(Spline, ReflectionClosedAndReadOnlyPointCount)
{
    RegisterSplineTypes();
    const core::TypeInfo* type = core::TypeInfoOf<SplineComponent>();
    ASSERT_EQ(type->propertyCount, 2u);
    SplineComponent c = DefaultSpline();
    core::ObjectRef self(&c, type);
    const core::PropertyInfo& closed = type->properties[0];
    const core::PropertyInfo& count = type->properties[1];
    EXPECT_EQ(closed.Set(self, core::Variant(true)), core::ErrorCode::Ok);
    EXPECT_TRUE(c.closed);
    // Setting the flag through reflection must rebuild the table as well: two points have two
    // segments once closed, so 17 entries become 33. Writing the bare field would leave the old
    // table behind.
    EXPECT_EQ(c.arcLengths.Size(), 33u);
    // An integer is not converted to a bool; the setter rejects it.
    EXPECT_EQ(closed.Set(self, core::Variant(1)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(count.Set(self, core::Variant(3u)), core::ErrorCode::NotSupported);
    EXPECT_NE(count.flags & core::kPropertyReadOnly, 0u);
    // The count is read as a u32 exactly; TryGet returns null for another type, hence the check
    // before it is dereferenced.
    core::Variant read;
    count.Get(read, self);
    ASSERT_NE(read.TryGet<u32>(), nullptr);
    EXPECT_EQ(*read.TryGet<u32>(), 2u);
}

// A stored count claims far more points than the data holds: reading reserves a bounded amount,
// grows as points arrive and keeps the ones read before the data ran out.
namespace
{
    class ClaimingReader final : public core::Serializer
    {
    public:
        ClaimingReader() : core::Serializer(core::SerializeMode::Read) {}
        // Replaces the count that the caller passed in, which is how a reading serializer reports
        // the stored size.
        void BeginArray(u32& count) override { count = 0x7FFFFFF0u; }
        // The 31st scalar would be the first of a fourth point. It sets the error that stops the
        // loop in Serialize, so that point is never stored.
        void Scalar(void* value, core::ScalarKind kind) override
        {
            // Three points of ten scalars each, then the data runs out.
            if (++m_scalars > 30)
            {
                SetError(core::ErrorCode::InvalidArgument);
                return;
            }
            // Other kinds keep the caller's value; they still count as one of the ten scalars.
            if (kind == core::ScalarKind::F32)
                *static_cast<f32*>(value) = static_cast<f32>(m_scalars);
        }
        void String(core::WideString&) override {}
        void Blob(u8*, usize) override {}

    private:
        u32 m_scalars = 0;
    };
} // namespace

TEST(Spline, StoredPointCountDoesNotSizeTheReservation)
{
    SplineComponent c;
    ClaimingReader reader;
    c.Serialize(reader);
    // The points read before the error remain, and the failed read does not clear them.
    EXPECT_EQ(c.points.Size(), 3u);
    // The reservation is the smaller of the claimed count and 64, and three points cannot make it
    // grow. Sizing it by the claim would ask for more than two thousand million points.
    EXPECT_LE(c.points.Capacity(), 64u);
}

// Every row is one update of half a second on a straight curve of length 10, so a speed of 4 moves
// the follower by 2.
TEST(PathFollow, AdvanceTable)
{
    struct Case
    {
        bool loop;
        f32 speed, distance, expectedDistance;
        bool expectedPlaying;
        // A closed curve (there and back, 20 long) wraps with loop off; an inactive follower
        // stays; a spline entity away from the origin carries its curve with it.
        bool closed = false;
        bool active = true;
        f32 splineX = 0.0f;
    };
    // Without loop, 9 + 2 = 11 stops at 10 and 1 - 2 = -1 stops at 0, and playing ends. With loop
    // the same steps come round to 1 and 9. On the closed curve of length 20, 19 + 2 = 21 comes
    // round to 1 although loop is off.
    const Case cases[] = {{false, 4.0f, 9.0f, 10.0f, false},
                          {false, -4.0f, 1.0f, 0.0f, false},
                          {true, 4.0f, 9.0f, 1.0f, true},
                          {true, -4.0f, 1.0f, 9.0f, true},
                          {false, 4.0f, 19.0f, 1.0f, true, true},
                          {false, 4.0f, 9.0f, 9.0f, true, false, false},
                          {false, 4.0f, 3.0f, 5.0f, true, false, true, 100.0f}};
    for (const Case& c : cases)
    {
        // A fresh engine for each row, so nothing carries over from the row before.
        Engine engine;
        scene::Scene& scene = *engine.scene;
        scene::EntityHandle curve = scene.CreateEntity("Curve");
        // The assignment brings the points together with their finished arc-length table.
        scene.GetSystem<SplineStorage>()->Add(curve) = Straight(10.0f, c.closed);
        scene.SetLocalPosition(curve, Float3(c.splineX, 0, 0));
        scene::EntityHandle follower = scene.CreateEntity("Follower");
        PathFollowComponent& f = scene.GetSystem<PathFollowStorage>()->Add(follower);
        // The follower names its curve by the entity's identifier, not by a pointer or handle.
        f.spline.id = scene.GetGuid(curve);
        f.loop = c.loop;
        f.speed = c.speed;
        f.distance = c.distance;
        scene.SetActive(follower, c.active);
        // Systems are started before the first update, and the component values are set before
        // both.
        scene.StartSystems();
        scene.Update(0.5f);
        const PathFollowComponent& after = *scene.GetSystem<PathFollowStorage>()->Get(follower);
        EXPECT_NEAR(after.distance, c.expectedDistance, 1e-4f);
        EXPECT_EQ(after.playing, c.expectedPlaying);
        // The table is a polyline of 16 samples per segment: positions are within its precision.
        const f32 expectedX = c.active ? c.splineX + c.expectedDistance : 0.0f;
        EXPECT_NEAR(scene.GetLocalTransform(follower).position.x, expectedX, 0.02f) << c.distance;
        // Heading along +X: a yaw of -90 degrees about +Y; at the very end the zero handle leaves
        // no direction, and the rotation stays.
        const core::Quaternion q = scene.GetLocalTransform(follower).rotation;
        // The y part of a -90 degree yaw is sin(-45 degrees). The row that ends at distance 0 also
        // meets a zero handle, yet a direction exists there: TangentAt can look slightly ahead
        // from the start, but not from the end.
        EXPECT_NEAR(q.y, c.active && c.expectedDistance < 10.0f ? -std::sqrt(0.5f) : 0.0f, 1e-4f) << c.distance;
    }
}

TEST(PathFollow, ARisingCurvePitchesTheFollowerThenTurnsItAboutWorldUp)
{
    Engine engine;
    scene::Scene& scene = *engine.scene;
    scene::EntityHandle curve = scene.CreateEntity("Curve");
    scene.GetSystem<SplineStorage>()->Add(curve) = Straight(10.0f);
    // The curve runs along +X in its entity, turned 30 degrees up about +Z: it rises.
    const f32 rise = 30.0f * 3.14159265f / 180.0f;
    // The whole transform is read, changed and written back, so position and scale stay as they
    // were.
    core::Transform turned = scene.GetLocalTransform(curve);
    turned.rotation = core::Quaternion::FromAxisAngle(Float3(0, 0, 1), rise);
    scene.SetLocalTransform(curve, turned);
    scene::EntityHandle follower = scene.CreateEntity("Follower");
    PathFollowComponent& f = scene.GetSystem<PathFollowStorage>()->Add(follower);
    f.spline.id = scene.GetGuid(curve);
    f.distance = 5.0f;
    // With no speed the update leaves the distance at 5, and only placement and orientation are
    // under test.
    f.speed = 0.0f;
    scene.StartSystems();
    scene.Update(0.5f);
    const core::Quaternion expected =
        core::Quaternion::Mul(core::Quaternion::FromAxisAngle(Float3(0, 1, 0), -3.14159265f / 2.0f),
                              core::Quaternion::FromAxisAngle(Float3(1, 0, 0), rise));
    const core::Quaternion q = scene.GetLocalTransform(follower).rotation;
    // A quaternion and its negation describe the same rotation, so the comparison uses the
    // absolute dot product: 1 means equal either way.
    const f32 dot = q.x * expected.x + q.y * expected.y + q.z * expected.z + q.w * expected.w;
    EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-4f) << q.x << " " << q.y << " " << q.z << " " << q.w;
    // Five units along a line rising at 30 degrees is a height of 2.5.
    EXPECT_NEAR(scene.GetLocalTransform(follower).position.y, 5.0f * std::sin(rise), 0.02f);
}

// The methods are invoked by index: 1 adds the component, 2 removes it, and 0 is used here only
// for its handling of a wrong argument.
TEST(PathFollow, ScriptServicesAndDefaults)
{
    RegisterSplineScriptTypes();
    Engine engine;
    scene::EntityHandle e = engine.scene->CreateEntity("Follower");
    // The value names both scene and entity, so the calls need no object of their own and get an
    // empty ObjectRef.
    const scene::Entity entity{engine.scene->Handle(), e};
    const core::TypeInfo* type = core::TypeInfoOf<PathFollowComponent>();
    ASSERT_GE(type->methodCount, 3u);
    core::Variant args[] = {core::Variant(entity)};
    EXPECT_TRUE(type->methods[1].Invoke(core::ObjectRef(), core::Span<core::Variant>(args)).HasValue());
    const PathFollowComponent* added = engine.scene->GetSystem<PathFollowStorage>()->Get(e);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->speed, 1.0f);
    EXPECT_TRUE(added->playing && added->loop && added->alignToTangent);
    // An integer where an entity is expected must yield no value instead of being reinterpreted.
    core::Variant wrong[] = {core::Variant(3)};
    EXPECT_FALSE(type->methods[0].Invoke(core::ObjectRef(), core::Span<core::Variant>(wrong)).HasValue());
    core::Variant removed = type->methods[2].Invoke(core::ObjectRef(), core::Span<core::Variant>(args)).Value();
    ASSERT_NE(removed.TryGet<bool>(), nullptr);
    EXPECT_TRUE(*removed.TryGet<bool>());
}

// The binary record is positional: spline, speed, distance, playing, loop, alignToTangent.
TEST(PathFollow, BinaryFieldsComeInTheStoredOrder)
{
    Engine engine;
    scene::EntityHandle e = engine.scene->CreateEntity("Follower");
    PathFollowStorage& storage = *engine.scene->GetSystem<PathFollowStorage>();
    PathFollowComponent& c = storage.Add(e);
    // Speed and distance differ, and loop differs from the flags on both sides of it, so
    // exchanging two neighbours among these fields would show.
    c.spline.id = core::Guid(1, 2);
    c.speed = 2.5f;
    c.distance = 3.25f;
    c.playing = false;
    c.loop = true;
    c.alignToTangent = false;
    core::Array<u8> blob;
    storage.WriteComponentBlob(e, blob);
    ASSERT_GE(blob.Size(), 11u);
    // Counted from the end: two floats of 4 bytes and three flags of 1 byte make 11. Whatever
    // precedes them, the spline reference included, can then have any size.
    const u8* tail = blob.Data() + blob.Size() - 11;
    f32 speed;
    f32 distance;
    // Copied out byte by byte because a position inside the blob need not be aligned for a float.
    std::memcpy(&speed, tail, 4);
    std::memcpy(&distance, tail + 4, 4);
    EXPECT_EQ(speed, 2.5f);
    EXPECT_EQ(distance, 3.25f);
    EXPECT_EQ(tail[8], 0u);
    EXPECT_EQ(tail[9], 1u);
    EXPECT_EQ(tail[10], 0u);
}

TEST(SceneSplines, QueriesThroughReflection)
{
    RegisterSplineScriptTypes();
    Engine engine;
    scene::Scene& scene = *engine.scene;
    scene::EntityHandle curve = scene.CreateEntity("Curve");
    scene.GetSystem<SplineStorage>()->Add(curve) = DefaultSpline();
    scene.SetLocalPosition(curve, Float3(10, 0, 0));
    // The facade is bound to one scene by its handle; the entities passed to it name their scene
    // too.
    SceneSplines facade{scene.Handle()};
    const scene::Entity entity{scene.Handle(), curve};
    EXPECT_NEAR(facade.Length(entity), 2.0f, 1e-5f);
    EXPECT_EQ(facade.PointCount(entity), 2);
    EXPECT_FALSE(facade.IsClosed(entity));
    // Closing the two-point curve adds a straight way back, because the outer handles are zero;
    // the length doubles from 2 to 4.
    scene.GetSystem<SplineStorage>()->Get(curve)->SetClosed(true);
    EXPECT_TRUE(facade.IsClosed(entity));
    EXPECT_NEAR(facade.Length(entity), 4.0f, 1e-5f);
    scene.GetSystem<SplineStorage>()->Get(curve)->SetClosed(false);
    SplineHit hit = facade.SampleAt(entity, 0.0f);
    // The local start at -1 is carried by the entity's position of 10.
    EXPECT_NEAR(hit.position.x, 9.0f, 1e-5f);
    hit = facade.SampleAt(entity, 7.0f);
    // The hit returns the parameter as it was asked for, while the distance is held to the curve's
    // length.
    EXPECT_EQ(hit.t, 7.0f);
    EXPECT_NEAR(hit.distance, 2.0f, 1e-5f);

    const core::TypeInfo* type = core::TypeInfoOf<SceneSplines>();
    const core::MethodInfo* four = nullptr;
    const core::MethodInfo* two = nullptr;
    for (u32 i = 0; i < type->methodCount; ++i)
    {
        // Two methods share this name, so they are told apart by parameter count: an entity with
        // three floats, or an entity with one Float3.
        if (std::string(type->methods[i].name) == "closestPoint")
            (type->methods[i].paramCount == 4 ? four : two) = &type->methods[i];
    }
    ASSERT_NE(four, nullptr);
    ASSERT_NE(two, nullptr);
    core::ObjectRef self(&facade, type);
    core::Variant fourArgs[] = {core::Variant(entity), core::Variant(10.0f), core::Variant(5.0f), core::Variant(0.0f)};
    core::Variant twoArgs[] = {core::Variant(entity), core::Variant(Float3(10, 5, 0))};
    // The query is directly above the middle of the curve at x = 10. Both forms describe the same
    // point, so their results are compared exactly further down.
    SplineHit a = *four->Invoke(self, core::Span<core::Variant>(fourArgs)).Value().TryGet<SplineHit>();
    SplineHit b = *two->Invoke(self, core::Span<core::Variant>(twoArgs)).Value().TryGet<SplineHit>();
    EXPECT_TRUE(a.valid);
    EXPECT_NEAR(a.position.x, 10.0f, 1e-3f);
    EXPECT_NEAR(a.t, 0.5f, 1e-3f);
    EXPECT_EQ(a.t, b.t);
    EXPECT_EQ(a.position.x, b.position.x);
    // A lone float does not stand for a vector; the call must fail without a value.
    core::Variant badArgs[] = {core::Variant(entity), core::Variant(1.0f)};
    EXPECT_FALSE(two->Invoke(self, core::Span<core::Variant>(badArgs)).HasValue());

    // An entity without a spline gives neutral answers: an invalid hit, zero length, not closed
    // and no points.
    scene::EntityHandle plain = scene.CreateEntity("Plain");
    EXPECT_FALSE(facade.SampleAt(scene::Entity{scene.Handle(), plain}, 0.5f).valid);
    EXPECT_EQ(facade.Length(scene::Entity{scene.Handle(), plain}), 0.0f);
    EXPECT_FALSE(facade.IsClosed(scene::Entity{scene.Handle(), plain}));
    EXPECT_EQ(facade.PointCount(scene::Entity{scene.Handle(), plain}), 0);
}

TEST(SceneSplines, AScaledSplinesHitsAndAnotherScenesEntity)
{
    RegisterSplineScriptTypes();
    Engine engine;
    scene::Scene& scene = *engine.scene;
    scene::EntityHandle curve = scene.CreateEntity("Curve");
    scene.GetSystem<SplineStorage>()->Add(curve) = DefaultSpline();
    // Scaling by 2 separates world space from local space, which coincide in the other tests.
    core::Transform scaled = scene.GetLocalTransform(curve);
    scaled.scale = Float3(2, 2, 2);
    scene.SetLocalTransform(curve, scaled);
    SceneSplines facade{scene.Handle()};
    const scene::Entity entity{scene.Handle(), curve};
    // Positions in world space, distances along the local curve, tangents of unit length.
    struct Case
    {
        f32 t;
        f32 x, distance;
    };
    // The ends at -1 and 1 land on -2 and 2, while the distances still run from 0 to 2 as on the
    // unscaled curve.
    const Case cases[] = {{0.0f, -2.0f, 0.0f}, {0.5f, 0.0f, 1.0f}, {1.0f, 2.0f, 2.0f}};
    for (const Case& c : cases)
    {
        const SplineHit hit = facade.SampleAt(entity, c.t);
        EXPECT_TRUE(hit.valid);
        EXPECT_NEAR(hit.position.x, c.x, 1e-5f) << c.t;
        EXPECT_NEAR(hit.distance, c.distance, 1e-5f) << c.t;
        // The scale would stretch the tangent to length 2 if it were not brought back to unit
        // length.
        EXPECT_NEAR(hit.tangent.x, 1.0f, 1e-5f) << c.t;
    }
    // A negative distance counts as the start of the curve.
    const SplineHit start = facade.SampleAtDistance(entity, -3.0f);
    EXPECT_EQ(start.t, 0.0f);
    EXPECT_NEAR(start.position.x, -2.0f, 1e-5f);

    // The same curve in another scene is not this facade's to answer for.
    scene::Scene& other = *engine.manager.CreateScene("other", true);
    scene::EntityHandle elsewhere = other.CreateEntity("Curve");
    other.GetSystem<SplineStorage>()->Add(elsewhere) = DefaultSpline();
    const scene::Entity foreign{other.Handle(), elsewhere};
    EXPECT_EQ(facade.Length(foreign), 0.0f);
    EXPECT_EQ(facade.PointCount(foreign), 0);
    EXPECT_FALSE(facade.SampleAt(foreign, 0.5f).valid);
    // A facade of the entity's own scene does find the curve, so the zeros above come from the
    // difference in scenes and not from a missing spline.
    EXPECT_NEAR(SceneSplines{other.Handle()}.Length(foreign), 2.0f, 1e-5f);
}
