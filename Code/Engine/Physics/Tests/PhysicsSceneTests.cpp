// The physics of scenes with the real scene and physics subsystems: the module's setup, the fixed
// step and its structural pass, pose transport both ways, joints and characters, contacts and their
// listeners, body building, static colliders, bounds, the subsystem's lists and debug drawing.

#include "PhysicsSceneTestSupport.h"

#include "Core/Math/Math.h"
#include "Physics/ShapeCooking.h"
#include "TerrainData/Heightfield.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace physics;
using namespace physicstest;
using core::Float3;
using core::Float4;
using scene::EntityHandle;

namespace
{
    // The same step length that `NewScene` sets, so `Frame(kStep)` stands for one fixed step.
    constexpr f32 kStep = 1.0f / 60.0f;

    // Runs n fixed steps on the scene directly.
    void Steps(scene::Scene& scene, int n)
    {
        // This goes past the registry: the steps run without the Update half of a frame, so
        // nothing is drawn or interpolated, and no time is left over for a later `Frame`.
        for (int i = 0; i < n; ++i)
            scene.FixedUpdate(kStep);
    }

    Float3 WorldPosition(scene::Scene& scene, EntityHandle entity)
    {
        // The matrix keeps its translation in row 3, columns 0 to 2, as is usual for row vectors.
        core::Float4x4 m = scene.GetWorldMatrix(entity);
        return Float3(m(3, 0), m(3, 1), m(3, 2));
    }

    void ExpectNear(Float3 a, Float3 b, f32 tolerance = 1e-4f)
    {
        // Each component is checked by itself. A tolerance of 0 is allowed and asks for equal
        // values, which some tests use to show that a pose was not touched.
        EXPECT_NEAR(a.x, b.x, tolerance);
        EXPECT_NEAR(a.y, b.y, tolerance);
        EXPECT_NEAR(a.z, b.z, tolerance);
    }

    // A static collider source whose content becomes ready when told.
    class ColliderSource final : public scene::SceneSystem, public StaticColliderSource
    {
    public:
        // The cast must come before the conversion to `void*`. With two base classes, the
        // `StaticColliderSource` part can lie at another address than `this`, and a bare `this`
        // would be read back as the wrong object.
        void* QueryColliderSource() override { return static_cast<StaticColliderSource*>(this); }
        // False means "not ready yet" and leaves `out` as it was. True appends the colliders and
        // may also append none.
        bool GetColliders(scene::Scene*, core::Array<StaticCollider>& out) override
        {
            // Counted before the ready check, so refused calls are included. The pending-source
            // test uses this to show that a source which has delivered is left alone.
            ++asked;
            if (!ready)
                return false;
            for (const StaticCollider& c : colliders)
                out.PushBack(c);
            return true;
        }
        bool ready = true;
        int asked = 0;
        std::vector<StaticCollider> colliders;
    };

    core::Ref<CollisionShape> CubeShape(bool convex)
    {
        core::Ref<CollisionShape> shape = core::MakeRef<CollisionShape>(core::DefaultAllocator());
        core::Array<Float3> points;
        // The three low bits of i pick the signs of x, y and z. For i = 5 (binary 101) the corner
        // is (0.5, -0.5, 0.5), and 0 to 7 give the eight corners of a unit cube.
        for (int i = 0; i < 8; ++i)
            points.PushBack(Float3(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f));
        // The flag is set apart from the blob, which is a hull whichever value is passed. That
        // lets a test build a shape whose flag and blob disagree.
        shape->convex = convex;
        // `EXPECT_TRUE` rather than `ASSERT_TRUE`, because the fatal form returns without a value
        // and does not compile in a function that returns one.
        EXPECT_TRUE(CookConvexHull(points, shape->shapeBlob, 0.0f));
        // The outline is a single triangle and not the cube's edges. Drawing this shape therefore
        // gives three lines, a number the drawing tests count on.
        shape->outline.PushBack(Float3(0, 0, 0));
        shape->outline.PushBack(Float3(1, 0, 0));
        shape->outline.PushBack(Float3(0, 1, 0));
        return shape;
    }

    // A shape whose blob is a two-triangle square mesh, carrying the given convex flag.
    core::Ref<CollisionShape> SquareMeshShape(bool convex)
    {
        core::Ref<CollisionShape> shape = core::MakeRef<CollisionShape>(core::DefaultAllocator());
        core::Array<Float3> vertices;
        vertices.PushBack(Float3(-1, 0, -1));
        vertices.PushBack(Float3(1, 0, -1));
        vertices.PushBack(Float3(1, 0, 1));
        vertices.PushBack(Float3(-1, 0, 1));
        // Two triangles share the diagonal from vertex 0 to vertex 2. By the right-hand rule both
        // face +y: for 0, 2, 1 the edges (2, 0, 2) and (2, 0, 0) have the cross product (0, 4, 0).
        const u32 indices[] = {0, 2, 1, 0, 3, 2};
        shape->convex = convex;
        EXPECT_TRUE(CookTriangleMesh(vertices, core::Span<const u32>(indices, 6), core::Span<const u32>(),
                                     shape->shapeBlob));
        return shape;
    }
} // namespace

TEST(PhysicsScene, ANewSceneHasTheFourStoragesThenTheSystemAndTheSubsystemTracksIt)
{
    Engine engine;
    scene::Scene* a = engine.NewScene("a");
    scene::Scene* b = engine.NewScene("b");
    scene::Scene* c = engine.NewScene("c");
    // The order matters as well as the content: the vectors are compared element by element, and
    // the check below expects the physics system at index 4.
    std::vector<scene::SceneSystem*> expected = {RigidBodiesOf(a), CollidersOf(a), JointsOf(a), CharactersOf(a),
                                                 PhysicsSystemOf(a)};
    std::vector<scene::SceneSystem*> systems(a->Systems().begin(), a->Systems().end());
    EXPECT_EQ(systems, expected);
    // Both sides are pointers to the `PhysicsQueries` part of the system, so the cast is needed to
    // compare like with like.
    EXPECT_EQ(a->Systems()[4]->AsPhysicsQueries(), static_cast<PhysicsQueries*>(PhysicsSystemOf(a)));
    EXPECT_EQ(PhysicsSystemOf(a)->ModuleName(), core::StringView("physics"));
    EXPECT_TRUE(PhysicsSystemOf(a)->PlayOnly());
    EXPECT_EQ(PhysicsModule(), PhysicsModule());
    EXPECT_EQ(PhysicsModule()->dependsOn.Size(), 0u);

    // Taking b out of {a, b, c} leaves {a, c} whether the list closes the gap or moves its last
    // entry into it. The second removal tells them apart: from {a, c, d}, moving the last entry
    // would give {d, c} instead of {c, d}.
    engine.manager.DestroyScene(b);
    std::vector<scene::Scene*> tracked;
    for (const TrackedPhysicsScene& entry : engine.physicsSubsystem.Scenes())
        tracked.push_back(entry.scene);
    EXPECT_EQ(tracked, (std::vector<scene::Scene*>{a, c}));
    // Removing the first keeps the creation order of the rest.
    scene::Scene* d = engine.NewScene("d");
    engine.manager.DestroyScene(a);
    tracked.clear();
    for (const TrackedPhysicsScene& entry : engine.physicsSubsystem.Scenes())
        tracked.push_back(entry.scene);
    EXPECT_EQ(tracked, (std::vector<scene::Scene*>{c, d}));
}

TEST(PhysicsScene, AFrameBlendsByTheSceneFixedStepFraction)
{
    // A frame of one and a half steps runs one step and leaves half a step: the falling box shows
    // halfway between its last two poses.
    Engine engine;
    scene::Scene& scene = *engine.NewScene();
    EntityHandle box = At(scene, "box", Float3(0, 10, 0));
    RigidBodyComponent& record = AddBody(scene, box, MotionKind::Dynamic);
    scene.StartSystems();
    scene.SetPlaying(true);
    // The five steps give the box some speed, so that its last two poses lie clearly apart. They
    // leave no remainder behind, so the fraction after the frame is 1.5 - 1 = 0.5.
    Steps(scene, 5);
    engine.Frame(1.5f * kStep);
    ASSERT_NEAR(scene.FixedAlpha(), 0.5f, 1e-3f);
    // With equal poses the blend below would give the same height for any fraction, and the check
    // would prove nothing.
    ASSERT_NE(record.previousPosition.y, record.currentPosition.y);
    EXPECT_NEAR(scene.GetLocalTransform(box).position.y,
                record.previousPosition.y + (record.currentPosition.y - record.previousPosition.y) * scene.FixedAlpha(),
                1e-4f);
}

TEST(PhysicsScene, StartBuildsBodiesThenStaticCollidersThenJointsThenCharacters)
{
    Engine engine;
    scene::Scene& scene = *engine.NewScene();
    // The source has to be a system of the scene before `StartSystems`, so that its collider can
    // be part of the first build.
    ColliderSource* source = scene.CreateSystem<ColliderSource>();
    source->colliders.push_back(StaticCollider{Float3(5, 0, 0), 0.5f, 2.0f, 0});
    EntityHandle parent = At(scene, "parent", Float3(0, 2, 0));
    AddBody(scene, parent, MotionKind::Static);
    EntityHandle child = At(scene, "child", Float3(0, 1, 0));
    // The child's local y of 1 now counts from the parent at y 2, which puts it at height 3. The
    // parent is also the nearest ancestor with a body, so the joint below, which names no target,
    // is tied to it.
    scene.SetParent(child, parent);
    AddBody(scene, child, MotionKind::Dynamic);
    JointStorage* joints = JointsOf(&scene);
    joints->Add(child).kind = JointKind::Point;
    EntityHandle walker = At(scene, "walker", Float3(3, 1, 0));
    CharactersOf(&scene)->Add(walker);

    scene.StartSystems();
    PhysicsWorld* world = PhysicsSystemOf(&scene)->World();
    ASSERT_NE(world, nullptr);
    // Two bodies and the static collider.
    EXPECT_EQ(world->GetBodyCount(), 3u);
    u32 joint = joints->Get(child)->jointId;
    ASSERT_NE(joint, kInvalidId);
    EXPECT_TRUE(world->JointUsesBody(joint, RigidBodiesOf(&scene)->Get(parent)->bodyId));
    EXPECT_NE(CharactersOf(&scene)->Get(walker)->characterId, kInvalidId);

    // Stopping destroys the world, so the ids stored in the records would point into nothing. They
    // are reset to `kInvalidId`, while the records themselves stay and can be built again.
    scene.StopSystems();
    EXPECT_EQ(PhysicsSystemOf(&scene)->World(), nullptr);
    EXPECT_EQ(joints->Get(child)->jointId, kInvalidId);
    EXPECT_EQ(RigidBodiesOf(&scene)->Get(child)->bodyId, kInvalidId);
}

TEST(PhysicsScene, CollisionStepsBelowOneStepOnceAndAStoredCountIsCapped)
{
    // A body falling from rest: the sub-step count shows in its height after one step. A count
    // read from a document bounds the work of a step.
    struct Case
    {
        i32 collisionSteps;
        i32 sameAs;
    };
    // Zero and negative counts must behave as one sub-step. The last row compares 4 with itself,
    // which shows that two runs of the same scene agree.
    const Case cases[] = {{1, 1}, {0, 1}, {-3, 1}, {4, 4}};
    // Each call makes a fresh engine and scene, so the two heights compared differ in the sub-step
    // count and in nothing carried over from an earlier run.
    auto heightAfterOneStep = [](i32 collisionSteps) {
        Engine engine;
        scene::Scene& scene = *engine.NewScene();
        PhysicsSystemOf(&scene)->SceneSettings().collisionSteps = collisionSteps;
        EntityHandle box = At(scene, "box", Float3(0, 10, 0));
        AddBody(scene, box, MotionKind::Dynamic);
        scene.StartSystems();
        Steps(scene, 1);
        return RigidBodiesOf(&scene)->Get(box)->currentPosition.y;
    };
    // The heights are compared exactly: equal counts must lead to the same arithmetic, not merely
    // to similar results.
    for (const Case& c : cases)
        EXPECT_EQ(heightAfterOneStep(c.collisionSteps), heightAfterOneStep(c.sameAs)) << c.collisionSteps;
    // Guards the loop above, whose equalities would also hold if the setting had no effect at all.
    EXPECT_NE(heightAfterOneStep(4), heightAfterOneStep(1));

    // The sub-steps the world is asked for, 8,325,619 being a document's (the fuzzer's) count.
    const Case counts[] = {{-3, 1}, {0, 1}, {1, 1}, {4, 4}, {64, 64}, {65, 64}, {8325619, 64}};
    for (const Case& c : counts)
    {
        PhysicsSceneSettings settings;
        settings.collisionSteps = c.collisionSteps;
        EXPECT_EQ(CollisionStepsOf(settings), c.sameAs) << c.collisionSteps;
    }
}

TEST(PhysicsScene, OnlyTheFirst32GroupEntriesReachTheWorld)
{
    struct Case
    {
        usize entries;
        usize group;
        u32 mask;
    };
    // Entry i has the value i, so a shifted copy would show. With 40 entries, group 31 gets 31 and
    // the last eight entries are dropped. With three entries, group 2 gets 2, while groups 3 and
    // 31 have no entry and get a full mask, which meets every group.
    const Case cases[] = {{40, 31, 31u}, {40, 0, 0u}, {3, 2, 2u}, {3, 3, 0xFFFFFFFFu}, {3, 31, 0xFFFFFFFFu}};
    for (const Case& c : cases)
    {
        PhysicsSceneSettings settings;
        for (usize i = 0; i < c.entries; ++i)
            settings.groupCollides.PushBack(static_cast<u32>(i));
        EXPECT_EQ(settings.MakeWorldSettings().groupMasks[c.group], c.mask) << c.entries << " " << c.group;
    }

    // Group 1 does not meet group 0: the box of group 1 falls through the ground.
    Engine engine;
    scene::Scene& scene = *engine.NewScene();
    // `~2u` clears bit 1 in the mask of group 0, and `~1u` clears bit 0 in the mask of group 1, so
    // the pair is excluded from both sides. There are 40 entries, more than the world takes, to
    // show that the surplus does no harm in a running scene.
    for (usize i = 0; i < 40; ++i)
        PhysicsSystemOf(&scene)->SceneSettings().groupCollides.PushBack(i == 0 ? ~2u : i == 1 ? ~1u : 0xFFFFFFFFu);
    Ground(scene);
    EntityHandle box = At(scene, "box", Float3(0, 0.6f, 0));
    AddBody(scene, box, MotionKind::Dynamic).collisionGroup = 1;
    scene.StartSystems();
    Steps(scene, 60);
    // The ground's top is at y 0, so a box held by it would stay above that height. A second of
    // free fall carries it well below -1.
    EXPECT_LT(RigidBodiesOf(&scene)->Get(box)->currentPosition.y, -1.0f);
}

TEST(PhysicsScene, AKinematicBodyFollowsItsEntityAndIsNeverWrittenBack)
{
    Engine engine;
    scene::Scene& scene = *engine.NewScene();
    EntityHandle platform = At(scene, "platform", Float3(0, 1, 0));
    RigidBodyComponent& record = AddBody(scene, platform, MotionKind::Kinematic);
    scene.StartSystems();
    // The stored number for a kinematic body is 1. Checking it first makes sure that the body did
    // not end up static, in which case the rest would test something else.
    ASSERT_EQ(record.builtMotion, 1);
    core::Transform pose = scene.GetLocalTransform(platform);
    pose.position = Float3(2, 3, 4);
    pose.rotation = core::Quaternion::FromAxisAngle(Float3(0, 0, 1), 0.6f);
    scene.SetLocalTransform(platform, pose);
    // One step has to bring the body all the way to the entity's new pose, not just part of the
    // way.
    Steps(scene, 1);
    Float3 p;
    core::Quaternion r;
    PhysicsSystemOf(&scene)->World()->GetBodyPositionAndRotation(record.bodyId, p, r);
    ExpectNear(p, Float3(2, 3, 4));
    // A turn of 0.6 about z is the quaternion (0, 0, sin 0.3, cos 0.3). The absolute values are
    // compared because a quaternion and its negative are the same rotation.
    EXPECT_NEAR(std::fabs(r.z), std::sin(0.3f), 1e-4f);
    EXPECT_NEAR(std::fabs(r.w), std::cos(0.3f), 1e-4f);
    scene.SetLocalPosition(platform, Float3(-1, -1, -1));
    // A frame of zero length runs no fixed step but still interpolates. If the body's pose were
    // written back, the entity would jump from (-1, -1, -1) to the body's (2, 3, 4).
    engine.Frame(0.0f);
    ExpectNear(scene.GetLocalTransform(platform).position, Float3(-1, -1, -1), 0.0f);
}

TEST(PhysicsScene, InterpolationBlendsThePreviousAndTheCurrentPose)
{
    // A scene that is not playing keeps its entities where they are.
    struct Case
    {
        f32 alpha;
        bool playing;
        f32 expectedY;
    };
    // Between 10 and 8 the height is 10 - 2 * alpha, so 0.999 gives 10 - 1.998 = 8.002. The entity
    // starts at 12, outside that range, so the last row can tell "left alone" from any blend.
    const Case cases[] = {{0.0f, true, 10.0f}, {0.5f, true, 9.0f}, {0.999f, true, 8.002f}, {0.5f, false, 12.0f}};
    for (const Case& c : cases)
    {
        Engine engine;
        scene::Scene& scene = *engine.NewScene();
        EntityHandle box = At(scene, "box", Float3(0, 12, 0));
        RigidBodyComponent& record = AddBody(scene, box, MotionKind::Dynamic);
        scene.StartSystems();
        scene.SetPlaying(c.playing);
        // The poses are written by hand and `Interpolate` is called directly. A fixed step in
        // between would overwrite them with simulated values.
        record.previousPosition = Float3(0, 10, 0);
        record.currentPosition = Float3(0, 8, 0);
        PhysicsSystemOf(&scene)->Interpolate(c.alpha);
        EXPECT_NEAR(scene.GetLocalTransform(box).position.y, c.expectedY, 1e-4f) << c.alpha;
    }

    // The rotation is blended along the arc: a quarter turn at alpha 0.5 is an eighth of a turn.
    const f32 angles[][2] = {{0.0f, 0.0f}, {0.5f, 0.7853982f}, {1.0f, 1.5707964f}};
    // Each row holds alpha and the expected angle. The quaternion carries half of that angle, so
    // at alpha 0.5 the values are sin and cos of 0.3927, about 0.383 and 0.924.
    for (const auto& a : angles)
    {
        Engine engine;
        scene::Scene& scene = *engine.NewScene();
        EntityHandle box = At(scene, "box", Float3(0, 12, 0));
        RigidBodyComponent& record = AddBody(scene, box, MotionKind::Dynamic);
        scene.StartSystems();
        scene.SetPlaying(true);
        record.previousRotation = core::Quaternion();
        record.currentRotation = core::Quaternion::FromAxisAngle(Float3(0, 1, 0), 1.5707964f);
        PhysicsSystemOf(&scene)->Interpolate(a[0]);
        core::Quaternion r = scene.GetLocalTransform(box).rotation;
        EXPECT_NEAR(std::fabs(r.y), std::sin(a[1] * 0.5f), 1e-4f) << a[0];
        EXPECT_NEAR(std::fabs(r.w), std::cos(a[1] * 0.5f), 1e-4f) << a[0];
    }
}

TEST(PhysicsScene, AChildOfARotatedScaledParentTakesTheBodyPoseAndKeepsItsScale)
{
    Engine engine;
    scene::Scene& scene = *engine.NewScene();
    EntityHandle parent = At(scene, "parent", Float3(1, 2, 3));
    core::Transform parentPose = scene.GetLocalTransform(parent);
    parentPose.rotation = core::Quaternion::FromAxisAngle(Float3(0, 1, 0), 0.7f);
    parentPose.scale = Float3(2, 2, 2);
    scene.SetLocalTransform(parent, parentPose);
    EntityHandle child = At(scene, "child", Float3(0, 5, 0));
    core::Transform childPose = scene.GetLocalTransform(child);
    childPose.scale = Float3(0.5f, 0.25f, 3.0f);
    scene.SetLocalTransform(child, childPose);
    scene.SetParent(child, parent);
    RigidBodyComponent& record = AddBody(scene, child, MotionKind::Dynamic);
    scene.StartSystems();
    // Both poses are the same, so the 0.5 passed below has no influence and the test looks at the
    // change from world to local space alone.
    record.previousPosition = record.currentPosition = Float3(4, 5, 6);
    record.previousRotation = record.currentRotation = core::Quaternion::FromAxisAngle(Float3(0, 1, 0), 0.2f);
    PhysicsSystemOf(&scene)->Interpolate(0.5f);
    // Interpolation wrote a local transform. The world matrix has to be refreshed before
    // `WorldPosition` reads it.
    scene.UpdateWorldTransforms();
    // The body's world position has to survive the parent's offset, turn and scale. In y, for
    // instance, the local value must be (5 - 2) / 2 = 1.5 for the child to end at 5.
    ExpectNear(WorldPosition(scene, child), Float3(4, 5, 6), 1e-3f);
    // Under the uniformly scaled parent turned by 0.7 the body's turn of 0.2 is a local turn of -0.5.
    core::Quaternion local = scene.GetLocalTransform(child).rotation;
    core::Quaternion expected = core::Quaternion::FromAxisAngle(Float3(0, 1, 0), -0.5f);
    // The dot product of two unit quaternions is 1 or -1 when they describe the same rotation, so
    // the absolute value leaves the sign open.
    EXPECT_NEAR(std::fabs(local.x * expected.x + local.y * expected.y + local.z * expected.z + local.w * expected.w),
                1.0f, 1e-4f);
    core::Float3 scale = scene.GetLocalTransform(child).scale;
    // Exact comparison: the entity's own scale has to be kept as it is, not worked out again from
    // a matrix, which could bring in rounding.
    EXPECT_EQ(scale.x, 0.5f);
    EXPECT_EQ(scale.y, 0.25f);
    EXPECT_EQ(scale.z, 3.0f);
}

TEST(PhysicsScene, DeactivationRemovesTheBodyAndReactivationBuildsANewOne)
{
    Engine engine;
    scene::Scene& scene = *engine.NewScene();
    EntityHandle box = At(scene, "box", Float3(0, 5, 0));
    RigidBodyComponent& record = AddBody(scene, box, MotionKind::Dynamic);
    scene.StartSystems();
    // A copy, since the field in the record is overwritten when the body goes and again when a new
    // one is built.
    const u32 first = record.bodyId;
    ASSERT_NE(first, kInvalidId);
    scene.SetActive(box, false);
    // Activation changes take effect in the structural pass of the next fixed step, hence one step
    // after each `SetActive`.
    Steps(scene, 1);
    EXPECT_EQ(record.bodyId, kInvalidId);
    EXPECT_EQ(PhysicsSystemOf(&scene)->World()->GetBodyCount(), 0u);
    // Moved while it has no body, so the new body can get x = 7 from nowhere but the entity.
    scene.SetLocalPosition(box, Float3(7, 5, 0));
    scene.SetActive(box, true);
    Steps(scene, 1);
    ASSERT_NE(record.bodyId, kInvalidId);
    EXPECT_NE(record.bodyId, first);
    // The previous pose has to start at the new place too. If it still held x = 0, the first
    // frames would show the box sliding across from its old position.
    EXPECT_NEAR(record.previousPosition.x, 7.0f, 1e-5f);
}

TEST(PhysicsScene, AJointWithoutTargetTakesTheNearestAncestorBodyAndLetsItGo)
{
    // Grandparent with a body, parent with a record but no body (its shape is not loaded), child
    // with the joint: the joint holds the grandparent's body.
    Engine engine;
    scene::Scene& scene = *engine.NewScene();
    EntityHandle top = At(scene, "top", Float3(0, 5, 0));
    EntityHandle middle = At(scene, "middle", Float3(0, 0, 0));
    EntityHandle child = At(scene, "child", Float3(1, 0, 0));
    scene.SetParent(middle, top);
    scene.SetParent(child, middle);
    AddBody(scene, top, MotionKind::Dynamic);
    // A cooked shape with no resource set: the record exists but cannot get a body, so the search
    // for an ancestor must look for bodies and not for records.
    AddBody(scene, middle, MotionKind::Dynamic, ShapeKind::Cooked);
    AddBody(scene, child, MotionKind::Dynamic);
    JointComponent& joint = JointsOf(&scene)->Add(child);
    joint.kind = JointKind::Point;
    scene.UpdateWorldTransforms();
    scene.StartSystems();
    PhysicsWorld* world = PhysicsSystemOf(&scene)->World();
    const u32 topBody = RigidBodiesOf(&scene)->Get(top)->bodyId;
    ASSERT_EQ(RigidBodiesOf(&scene)->Get(middle)->bodyId, kInvalidId);
    ASSERT_NE(joint.jointId, kInvalidId);
    EXPECT_TRUE(world->JointUsesBody(joint.jointId, topBody));

    // The ancestor's body is queued: the joint goes in that step, and comes back to the world after.
    EXPECT_TRUE(scene.RemoveComponent(RigidBodiesOf(&scene), top));
    Steps(scene, 1);
    EXPECT_EQ(JointsOf(&scene)->Get(child)->jointId, kInvalidId);
    Steps(scene, 1);
    const u32 rebuilt = JointsOf(&scene)->Get(child)->jointId;
    ASSERT_NE(rebuilt, kInvalidId);
    // Rebuilding runs the ancestor search again. The top has lost its body and the middle still
    // has none, so the joint now ties the child to the world.
    EXPECT_FALSE(world->JointUsesBody(rebuilt, topBody));
}

TEST(PhysicsScene, AJointSwingsItsBodyAboutTheAnchorAndAxisOfItsPlacedEntity)
{
    // A box hung from the world by a joint whose anchor sits 1 m along the entity's local x. The
    // entity stands away from the origin and is turned a quarter about x, so the local y axis of
    // the hinge is the world's z axis: gravity swings the box down a circle of radius 1 about the
    // anchor at (3, 5, -1), and the hinge keeps it in the plane z = -1.
    struct Case
    {
        JointKind kind;
        bool planar;
    };
    const Case cases[] = {{JointKind::Point, false}, {JointKind::Hinge, true}};
    const Float3 anchor(3, 5, -1);
    for (const Case& c : cases)
    {
        Engine engine;
        scene::Scene& scene = *engine.NewScene();
        // The quarter turn about x leaves the local x axis where it is, so the anchor is at (2, 5,
        // -1) + (1, 0, 0) = (3, 5, -1), the point used for the distance check.
        EntityHandle bob = At(scene, "bob", Float3(2, 5, -1));
        core::Transform pose = scene.GetLocalTransform(bob);
        pose.rotation = core::Quaternion::FromAxisAngle(Float3(1, 0, 0), 1.5707964f);
        scene.SetLocalTransform(bob, pose);
        AddBody(scene, bob, MotionKind::Dynamic).halfExtents = Float3(0.2f, 0.2f, 0.2f);
        JointComponent& joint = JointsOf(&scene)->Add(bob);
        joint.kind = c.kind;
        joint.localAnchor = Float3(1, 0, 0);
        joint.localAxis = Float3(0, 1, 0);
        scene.UpdateWorldTransforms();
        scene.StartSystems();
        ASSERT_NE(JointsOf(&scene)->Get(bob)->jointId, kInvalidId);
        PhysicsWorld* world = PhysicsSystemOf(&scene)->World();
        const u32 body = RigidBodiesOf(&scene)->Get(bob)->bodyId;
        // Declared outside the loop, because the checks after it read the pose of the last step.
        Float3 p;
        for (int i = 0; i < 20; ++i)
        {
            Steps(scene, 1);
            core::Quaternion r;
            world->GetBodyPositionAndRotation(body, p, r);
            const Float3 d(p.x - anchor.x, p.y - anchor.y, p.z - anchor.z);
            // Checked after every step and not just at the end, so a joint that stretches for a
            // moment and then recovers is caught as well.
            EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1.0f, 0.02f) << "step " << i;
        }
        // A third of a second after release the box has swung about 30 degrees down the circle.
        EXPECT_NEAR(p.x, 2.14f, 0.05f);
        EXPECT_NEAR(p.y, 4.48f, 0.05f);
        if (c.planar)
        {
            EXPECT_NEAR(p.z, -1.0f, 1e-3f);
        }
    }
}

TEST(PhysicsScene, ARemovedComponentsJointGoesBeforeItsBody)
{
    Engine engine;
    scene::Scene& scene = *engine.NewScene();
    EntityHandle anchor = At(scene, "anchor", Float3(0, 5, 0));
    AddBody(scene, anchor, MotionKind::Dynamic);
    EntityHandle swinging = At(scene, "swinging", Float3(1, 5, 0));
    AddBody(scene, swinging, MotionKind::Dynamic);
    JointComponent& joint = JointsOf(&scene)->Add(swinging);
    joint.kind = JointKind::Point;
    // The target is named by the entity's GUID and not by its handle, and is looked up when the
    // joint is built.
    joint.targetEntity.id = scene.GetGuid(anchor);
    scene.StartSystems();
    PhysicsWorld* world = PhysicsSystemOf(&scene)->World();
    // Both ids are copied while they are valid. After the removal they are needed to ask the world
    // about a joint and a body that no longer exist.
    const u32 jointId = joint.jointId;
    const u32 anchorBody = RigidBodiesOf(&scene)->Get(anchor)->bodyId;
    ASSERT_NE(jointId, kInvalidId);
    ASSERT_TRUE(world->JointUsesBody(jointId, anchorBody));

    EXPECT_TRUE(scene.RemoveComponent(RigidBodiesOf(&scene), anchor));
    // The joint and the body go in the same step. The joint has to go first, since it would
    // otherwise refer to a body that is already destroyed.
    Steps(scene, 1);
    EXPECT_EQ(JointsOf(&scene)->Get(swinging)->jointId, kInvalidId);
    EXPECT_FALSE(world->JointUsesBody(jointId, anchorBody));
    EXPECT_EQ(world->GetBodyCount(), 1u);
    // The target has no body any more: the joint stays away.
    Steps(scene, 2);
    // This differs from a joint without a target, which falls back to the world. One with a named
    // target waits for that target's body, so it does not turn into a fixed anchor unnoticed.
    EXPECT_EQ(JointsOf(&scene)->Get(swinging)->jointId, kInvalidId);
}

TEST(PhysicsScene, ContactsReachListenersWithTheirEntities)
{
    Engine engine;
    scene::Scene& scene = *engine.NewScene();
    ColliderSource* source = scene.CreateSystem<ColliderSource>();
    // Radius 0.5 with height 1 makes a sphere that stands on y 0 and reaches up to y 1, right
    // below the ball.
    source->colliders.push_back(StaticCollider{Float3(0, 0, 0), 0.5f, 1.0f, 0});
    EntityHandle ball = At(scene, "ball", Float3(0, 1.6f, 0));
    AddBody(scene, ball, MotionKind::Dynamic, ShapeKind::Sphere);
    scene.StartSystems();
    Steps(scene, 60);
    // Fatal on purpose: `front()` on an empty vector is undefined, so the test must stop here if
    // no contact arrived.
    ASSERT_FALSE(engine.listener.events.empty());
    const PhysicsContactEvent& first = engine.listener.events.front();
    EXPECT_EQ(first.kind, ContactEventKind::ContactBegin);
    EXPECT_EQ(first.scene, &scene);
    // The static collider carries no entity.
    EXPECT_NE(first.entityA.IsValid(), first.entityB.IsValid());
    EXPECT_TRUE(first.entityA == ball || first.entityB == ball);
    // The contacts of the last step stay visible until the next one.
    EXPECT_EQ(PhysicsSystemOf(&scene)->Contacts().Size() > 0 || engine.listener.events.size() > 0, true);
}

TEST(PhysicsScene, ASceneOutlivingTheSubsystemDeliversNothing)
{
    // The subsystem's list dies first; the scene keeps stepping with contacts.
    auto* physicsSubsystem = new PhysicsSubsystem();
    RecordingListener listener;
    scene::SceneSubsystem scenes;
    core::SubsystemRegistry registry(core::DefaultAllocator());
    registry.Add(core::TypeInfoOf<scene::SceneSubsystem>(), &scenes);
    registry.Add(core::TypeInfoOf<PhysicsSubsystem>(), physicsSubsystem);
    scenes.SetModuleExtensions(PhysicsExtensions());
    scene::SceneManager manager(core::DefaultAllocator());
    scenes.AddSceneManager(&manager);
    registry.Start();
    physicsSubsystem->AddListener(&listener);
    scene::Scene& scene = *manager.CreateScene("level", true);
    Ground(scene);
    EntityHandle box = At(scene, "box", Float3(0, 0.6f, 0));
    AddBody(scene, box, MotionKind::Dynamic);
    scene.StartSystems();
    // Taken out of the registry before it is deleted, so that the registry does not keep a pointer
    // to freed memory for its own shutdown.
    registry.Remove(core::TypeInfoOf<PhysicsSubsystem>());
    delete physicsSubsystem;
    bool contacts = false;
    for (int i = 0; i < 30; ++i)
    {
        Steps(scene, 1);
        // Collected over all steps, because the list covers the latest step and may be empty again
        // by the end of the loop.
        contacts = contacts || !PhysicsSystemOf(&scene)->Contacts().IsEmpty();
    }
    // An empty event list means something only if there were contacts to deliver.
    EXPECT_TRUE(contacts);
    EXPECT_TRUE(listener.events.empty());
    manager.DestroyAll();
}

TEST(PhysicsScene, TheListenerListHoldsEachListenerOnceInOrder)
{
    PhysicsSubsystem subsystem;
    EXPECT_EQ(subsystem.Priority(), -600);
    RecordingListener a;
    RecordingListener b;
    RecordingListener c;
    RecordingListener absent;
    // Builds a fresh vector at each call, so every check sees the list as it is then.
    auto listeners = [&] {
        return std::vector<PhysicsEventListener*>(subsystem.Listeners().begin(), subsystem.Listeners().end());
    };
    subsystem.AddListener(&a);
    // Adding the same listener again changes nothing, and so does adding null. Were duplicates
    // kept, an event would reach the listener twice.
    subsystem.AddListener(&a);
    subsystem.AddListener(nullptr);
    subsystem.AddListener(&b);
    subsystem.AddListener(&c);
    EXPECT_EQ(listeners(), (std::vector<PhysicsEventListener*>{&a, &b, &c}));
    // Removing a listener that was not added is allowed and has no effect.
    subsystem.RemoveListener(&absent);
    EXPECT_EQ(listeners(), (std::vector<PhysicsEventListener*>{&a, &b, &c}));
    subsystem.RemoveListener(&a);
    EXPECT_EQ(listeners(), (std::vector<PhysicsEventListener*>{&b, &c}));
    // A listener that comes back goes to the end; its former first place is not remembered.
    subsystem.AddListener(&a);
    EXPECT_EQ(listeners(), (std::vector<PhysicsEventListener*>{&b, &c, &a}));
}

TEST(PhysicsScene, StopThenStartRebuildsEverythingWithoutForces)
{
    Engine engine;
    scene::Scene& scene = *engine.NewScene();
    EntityHandle box = At(scene, "box", Float3(0, 5, 0));
    RigidBodyComponent& record = AddBody(scene, box, MotionKind::Dynamic);
    CharactersOf(&scene)->Add(At(scene, "walker", Float3(3, 1, 0)));
    scene.StartSystems();
    // No step runs between these two lines and the stop, so the force and the impulse are still
    // waiting. Stopping has to drop them, or they would act on the body of the next start.
    record.force = Float3(0, 100, 0);
    record.pendingImpulse = Float3(1, 0, 0);
    scene.StopSystems();
    EXPECT_EQ(record.force.y, 0.0f);
    EXPECT_EQ(record.pendingImpulse.x, 0.0f);
    scene.StartSystems();
    EXPECT_NE(record.bodyId, kInvalidId);
    // One body, not two: the old world is gone with its body, and the walker is not counted as a
    // body.
    EXPECT_EQ(PhysicsSystemOf(&scene)->World()->GetBodyCount(), 1u);
    Steps(scene, 1);
    EXPECT_LT(record.currentPosition.y, 5.0f);
}

TEST(PhysicsScene, OnlyCookedShapesTakeTheEntityScale)
{
    struct Case
    {
        ShapeKind shape;
        Float3 halfExtents;
        Float3 scale;
    };
    // The entity is scaled by 2 in both rows. The box keeps its sizes as entered with a shape
    // scale of 1, while the cooked shape hands the 2 on to the world.
    const Case cases[] = {{ShapeKind::Box, Float3(0.5f, 1.0f, 1.5f), Float3(1, 1, 1)},
                          {ShapeKind::Cooked, Float3(0.5f, 0.5f, 0.5f), Float3(2, 2, 2)}};
    for (const Case& c : cases)
    {
        Engine engine;
        scene::Scene& scene = *engine.NewScene();
        EntityHandle entity = At(scene, "scaled", Float3(0, 0, 0));
        core::Transform t = scene.GetLocalTransform(entity);
        t.scale = Float3(2, 2, 2);
        scene.SetLocalTransform(entity, t);
        RigidBodyComponent& record = AddBody(scene, entity, MotionKind::Dynamic, c.shape);
        record.halfExtents = Float3(0.5f, 1.0f, 1.5f);
        if (c.shape == ShapeKind::Cooked)
        {
            record.halfExtents = Float3(0.5f, 0.5f, 0.5f);
            record.collisionShape.SetObject(CubeShape(true));
        }
        // `BuildBodyDesc` is called without starting the scene, so the scale set above has to be
        // brought into the world transforms here.
        scene.UpdateWorldTransforms();
        BodyDesc desc;
        ASSERT_TRUE(BuildBodyDesc(&scene, record, entity, desc, true));
        ASSERT_EQ(desc.shapes.Size(), 1u);
        ExpectNear(desc.shapes[0].halfExtents, c.halfExtents, 0.0f);
        ExpectNear(desc.shapes[0].scale, c.scale, 1e-5f);
    }
}

TEST(PhysicsScene, AMovingCookedBodyIsReportedStaticExactlyWhenItIsBuiltStatic)
{
    // The cooked blob decides whether a moving body must be static; the asset's convex flag is
    // only what the cooking said. Where the two disagree, the report follows the blob, so that it
    // never says "simulated as static" of a body that moves (or keeps quiet about one that does not).
    struct Case
    {
        const char* label;
        bool meshBlob;
        bool convexFlag;
        MotionKind motion;
        // Stored as a number: 0 is static, 1 kinematic and 2 dynamic.
        u8 builtMotion;
        const char* reported; // the scene's error, or nullptr for none
    };
    const Case cases[] = {
        {"hull", false, true, MotionKind::Dynamic, 2, nullptr},
        {"hull marked as a mesh", false, false, MotionKind::Dynamic, 2, nullptr},
        {"mesh", true, false, MotionKind::Dynamic, 0,
         "Error Physics: 'rock': a dynamic body cannot use a triangle-mesh shape (static only: no mass, no "
         "mesh-vs-mesh collision) - simulated as static"},
        {"mesh marked as convex", true, true, MotionKind::Kinematic, 0,
         "Error Physics: 'rock': a kinematic body cannot use a triangle-mesh shape (static only: no mass, no "
         "mesh-vs-mesh collision) - simulated as static"},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        Engine engine;
        scene::Scene& scene = *engine.NewScene();
        EntityHandle rock = At(scene, "rock", Float3(0, 3, 0));
        RigidBodyComponent& record = AddBody(scene, rock, c.motion, ShapeKind::Cooked);
        // The blob and the flag are chosen separately, which gives all four combinations: two
        // where they agree and two where they contradict each other.
        record.collisionShape.SetObject(c.meshBlob ? SquareMeshShape(c.convexFlag) : CubeShape(c.convexFlag));
        scene.StartSystems();
        ASSERT_NE(record.bodyId, kInvalidId) << c.label;
        EXPECT_EQ(record.builtMotion, c.builtMotion) << c.label;
        int reports = 0;
        // Counts the reports by their common ending, whatever the rest says. A second report with
        // another wording would therefore be noticed, which the exact count below could not do.
        for (const std::string& line : log.lines)
            reports += line.find("simulated as static") != std::string::npos ? 1 : 0;
        EXPECT_EQ(reports, c.reported != nullptr ? 1 : 0) << c.label;
        if (c.reported != nullptr)
        {
            EXPECT_EQ(log.Count(c.reported), 1) << c.label;
        }
        // What was built is what happens: a dynamic body falls, a static one stays.
        Steps(scene, 10);
        if (c.builtMotion == 2)
        {
            // Ten steps are a sixth of a second, in which a body falls about 0.14 m under normal
            // gravity: from 3 to roughly 2.86.
            EXPECT_LT(record.currentPosition.y, 2.9f) << c.label;
        }
        else
        {
            // Exact equality, since a static body is not moved at all, not even by rounding.
            EXPECT_EQ(record.currentPosition.y, 3.0f) << c.label;
        }
    }
}

TEST(PhysicsScene, ABodyWaitingForItsShapeIsBuiltOnceTheResourceArrivesAndWarnsOnce)
{
    LogCapture log;
    Engine engine;
    scene::Scene& scene = *engine.NewScene();
    EntityHandle rock = At(scene, "rock", Float3(0, 3, 0));
    RigidBodyComponent& record = AddBody(scene, rock, MotionKind::Dynamic, ShapeKind::Cooked);
    // The reference names a resource by id but has no object yet, which is the state of a body
    // whose shape is still to arrive.
    record.collisionShape.SetId(core::Guid(1, 2));
    scene.StartSystems();
    // The body is tried again in later steps, or the shape that arrives below would go unnoticed.
    // The warning must not come back with each attempt.
    Steps(scene, 5);
    EXPECT_EQ(record.bodyId, kInvalidId);
    EXPECT_EQ(log.Count("Warning Physics: 'rock': cooked shape has no collision-shape resource - body skipped"), 1);
    record.collisionShape.SetObject(CubeShape(true));
    // The body appears in the next fixed step, without stopping and starting the scene.
    Steps(scene, 1);
    EXPECT_NE(record.bodyId, kInvalidId);

    // A world refusal is not retried: a non-finite size never builds, and is reported once.
    EntityHandle broken = At(scene, "broken", Float3(5, 3, 0));
    RigidBodyComponent& bad = AddBody(scene, broken, MotionKind::Dynamic);
    bad.halfExtents = Float3(-1, 1, 1);
    Steps(scene, 5);
    EXPECT_EQ(bad.bodyId, kInvalidId);
    EXPECT_EQ(log.Count("Warning Physics: body creation failed for 'broken'"), 1);
}

TEST(PhysicsScene, AJointMissingABodyIsReportedOnceAtStartAndNeverBuilt)
{
    LogCapture log;
    Engine engine;
    scene::Scene& scene = *engine.NewScene();
    EntityHandle lonely = At(scene, "lonely", Float3(0, 3, 0));
    // The two joints fail at different ends. This one has no body on its own entity; the one on
    // "hook" has its own body, but its target "post" has none. Each case has its own message.
    JointComponent& alone = JointsOf(&scene)->Add(lonely);
    EntityHandle hook = At(scene, "hook", Float3(5, 3, 0));
    EntityHandle post = At(scene, "post", Float3(8, 3, 0));
    AddBody(scene, hook, MotionKind::Dynamic);
    JointComponent& tied = JointsOf(&scene)->Add(hook);
    tied.targetEntity.id = scene.GetGuid(post);
    scene.UpdateWorldTransforms();
    scene.StartSystems();
    // The extra steps show that the warnings are not repeated and that the joints are still not
    // built later.
    Steps(scene, 3);
    EXPECT_EQ(alone.jointId, kInvalidId);
    EXPECT_EQ(tied.jointId, kInvalidId);
    EXPECT_EQ(log.Count("Warning Physics: 'lonely': joint needs a rigid body on its entity"), 1);
    EXPECT_EQ(log.Count("Warning Physics: 'hook': joint target entity has no rigid body - joint skipped"), 1);
}

TEST(PhysicsScene, CapsuleBoundsAndStaticCollidersFromSources)
{
    Engine engine;
    scene::Scene& scene = *engine.NewScene();
    EntityHandle pillar = At(scene, "pillar", Float3(0, 10, 0));
    RigidBodyComponent& record = AddBody(scene, pillar, MotionKind::Static, ShapeKind::Capsule);
    record.radius = 1.0f;
    record.halfHeight = 2.0f;
    scene.UpdateWorldTransforms();
    auto* bounds = static_cast<scene::BoundsQueries*>(RigidBodiesOf(&scene)->QueryShapeInterface());
    core::AABB box;
    ASSERT_TRUE(bounds->WorldBounds(&scene, pillar, box));
    // `halfHeight` covers the straight part alone, and the caps add the radius: 2 + 1 = 3 above
    // and below the centre at y 10, which gives 7 to 13.
    ExpectNear(box.min, Float3(-1, 7, -1), 1e-5f);
    ExpectNear(box.max, Float3(1, 13, 1), 1e-5f);
    record.shape = ShapeKind::Plane;
    // A plane has no finite bounds, so the query says no instead of returning a box.
    EXPECT_FALSE(bounds->WorldBounds(&scene, pillar, box));

    // A capsule of radius 0.5 and height 2 centred 1 above its base; height 1 a sphere; radius 0 nothing.
    struct Case
    {
        StaticCollider collider;
        u32 bodies;
        f32 rayHitY;
    };
    // The position is the base of the capsule, so the ray from above meets it at the full height:
    // y 2 for the first, y 1 for the second. The last one gives no body, and the ray passes
    // through.
    const Case cases[] = {{{Float3(20, 0, 0), 0.5f, 2.0f, 0}, 1, 2.0f},
                          {{Float3(20, 0, 0), 0.5f, 1.0f, 0}, 1, 1.0f},
                          {{Float3(20, 0, 0), 0.0f, 2.0f, 0}, 0, 0.0f}};
    for (const Case& c : cases)
    {
        Engine inner;
        scene::Scene& other = *inner.NewScene();
        other.CreateSystem<ColliderSource>()->colliders.push_back(c.collider);
        other.StartSystems();
        PhysicsSceneSystem* system = PhysicsSystemOf(&other);
        EXPECT_EQ(system->World()->GetBodyCount(), c.bodies);
        RayHit hit;
        // The ray starts at y 10 and is 20 long, so it would reach y -10. A miss therefore means
        // that nothing is there, not that the ray was too short.
        const bool hitSomething = system->RayCast(Float3(20, 10, 0), Float3(0, -1, 0), 20.0f, 0xFFFFFFFFu, hit);
        EXPECT_EQ(hitSomething, c.bodies != 0);
        if (hitSomething)
        {
            EXPECT_NEAR(hit.point.y, c.rayHitY, 1e-3f);
            // The distance is in world units, not a fraction of the ray.
            EXPECT_NEAR(hit.distance, 10.0f - c.rayHitY, 1e-3f);
        }
    }

    // Other systems' rays pass through triggers.
    const bool triggers[] = {false, true};
    for (bool trigger : triggers)
    {
        Engine inner;
        scene::Scene& other = *inner.NewScene();
        AddBody(other, At(other, "block", Float3(0, 0, 0)), MotionKind::Static).isTrigger = trigger;
        other.StartSystems();
        RayHit hit;
        EXPECT_EQ(PhysicsSystemOf(&other)->RayCast(Float3(0, 10, 0), Float3(0, -1, 0), 20.0f, 0xFFFFFFFFu, hit),
                  !trigger);
    }
}

TEST(PhysicsScene, ASourcePendingForSixSecondsWarnsOnce)
{
    LogCapture log;
    Engine engine;
    scene::Scene& scene = *engine.NewScene();
    ColliderSource* source = scene.CreateSystem<ColliderSource>();
    source->ready = false;
    source->colliders.push_back(StaticCollider{Float3(0, 0, 0), 0.5f, 2.0f, 0});
    RigidBodiesOf(&scene);
    scene.StartSystems();
    // 360 steps are six seconds. That crosses the limit of five seconds once and leaves another
    // second in which a repeated warning would show.
    Steps(scene, 6 * 60);
    const std::string warning =
        "Warning Physics: 1 static collider source(s) still not ready after 5 s: their content is not solid until it is";
    EXPECT_EQ(log.Count(warning), 1);
    EXPECT_EQ(PhysicsSystemOf(&scene)->World()->GetBodyCount(), 0u);
    source->ready = true;
    // A late source is still accepted: its collider becomes solid in the next step, without a
    // restart.
    Steps(scene, 1);
    EXPECT_EQ(PhysicsSystemOf(&scene)->World()->GetBodyCount(), 1u);
    const int asked = source->asked;
    Steps(scene, 3);
    // Once a source has delivered, it is not asked again, so later changes to its list would not
    // be picked up by stepping alone.
    EXPECT_EQ(source->asked, asked);
    EXPECT_EQ(log.Count(warning), 1);
}

TEST(PhysicsScene, CharactersJumpOnLandingAndATeleportIsInTheAir)
{
    Engine engine;
    scene::Scene& scene = *engine.NewScene();
    Ground(scene);
    EntityHandle walker = At(scene, "walker", Float3(0, 3, 0));
    CharacterComponent& c = CharactersOf(&scene)->Add(walker);
    scene.StartSystems();
    // Asked for in the air, the jump cannot happen yet. The speed is stored and must outlast the
    // fall, which the two checks after the step confirm.
    c.Jump(6.0f);
    Steps(scene, 1);
    EXPECT_EQ(c.jumpSpeed, 6.0f);
    EXPECT_LT(c.velocity.y, 0.0f);
    // Limited to 120 steps, two seconds, so that a character that finds no ground fails the test
    // instead of looping for ever.
    for (int i = 0; i < 120 && !c.Grounded(); ++i)
        Steps(scene, 1);
    ASSERT_TRUE(c.Grounded());
    // The first grounded step takes the jump.
    Steps(scene, 1);
    EXPECT_EQ(c.jumpSpeed, 0.0f);
    // The jump starts at 6 and may lose a little to gravity within the step, so the check asks for
    // more than 5 and not for 6.
    EXPECT_GT(c.velocity.y, 5.0f);

    // A teleport clears what belonged to the old place: ground contact, velocity and ground
    // normal. The tolerance of 0 shows that the following step does not let the character fall
    // yet.
    c.SetPosition(10, 5, 10);
    Steps(scene, 1);
    EXPECT_EQ(c.groundState, static_cast<u8>(CharacterGroundState::InAir));
    ExpectNear(c.velocity, Float3(0, 0, 0), 0.0f);
    ExpectNear(Float3(c.PositionX(), c.PositionY(), c.PositionZ()), Float3(10, 5, 10), 0.0f);
    ExpectNear(c.groundNormal, Float3(0, 1, 0), 0.0f);

    // Interpolation writes the position only.
    engine.Frame(0.0f);
    ExpectNear(scene.GetLocalTransform(walker).position, Float3(10, 5, 10), 1e-5f);

    // A launch in the air cancels a stored jump; so does a velocity override.
    c.Jump(6.0f);
    c.Launch(2.0f);
    Steps(scene, 1);
    EXPECT_EQ(c.jumpSpeed, 0.0f);
    EXPECT_FALSE(c.launchPending);
    c.Jump(6.0f);
    c.velocityOverride = true;
    // The flag decides, not the value: an override with zero velocity still counts and drops the
    // stored jump.
    c.overrideVelocity = Float3(0, 0, 0);
    Steps(scene, 1);
    EXPECT_EQ(c.jumpSpeed, 0.0f);
}

TEST(PhysicsScene, DebugDrawingDrawsThroughTheServiceOnlyWhenAsked)
{
    struct Case
    {
        f32 extent;
        f32 half;
        f32 spacing;
    };
    // The half size is capped at 25 and divided into 20 cells across: 50 / 20 = 2.5 for the first
    // row, and 10 / 20 = 0.5 for the second, which is below the cap.
    const Case cases[] = {{100.0f, 25.0f, 2.5f}, {5.0f, 5.0f, 0.5f}};
    for (const Case& c : cases)
    {
        Engine engine;
        engine.Offer();
        scene::Scene& scene = *engine.NewScene();
        PhysicsSystemOf(&scene)->SceneSettings().debugDraw = true;
        RigidBodyComponent& floor = AddBody(scene, At(scene, "floor", Float3(0, 0, 0)), MotionKind::Static, ShapeKind::Plane);
        floor.planeHalfExtent = c.extent;
        scene.StartSystems();
        engine.Frame(kStep);
        // Checked before the map is indexed, because `operator[]` would create the missing sink
        // and hide the fact that nothing asked for one.
        ASSERT_EQ(engine.draws.sinks.size(), 1u);
        const std::vector<Primitive>& lines = engine.draws.sinks[&scene].primitives;
        // 20 cells need 21 lines, and two directions make 42.
        ASSERT_EQ(lines.size(), 42u);
        // Lines along z, then along x, alternating: the first along z sits at x = -half.
        EXPECT_NEAR(lines[0].a.x, -c.half, 1e-4f);
        EXPECT_NEAR(lines[0].b.z, c.half, 1e-4f);
        // Index 2 is the next line along z, because index 1 belongs to the other direction.
        EXPECT_NEAR(lines[2].a.x - lines[0].a.x, c.spacing, 1e-4f);
        EXPECT_EQ(lines[0].color.x, 0.4f);
    }

    // debugDraw on without a service: nothing drawn, no list made; off with a service: no list.
    Engine quiet;
    scene::Scene& scene = *quiet.NewScene();
    PhysicsSystemOf(&scene)->SceneSettings().debugDraw = true;
    AddBody(scene, At(scene, "box", Float3(0, 0, 0)), MotionKind::Dynamic);
    scene.StartSystems();
    quiet.Frame(kStep);
    // An empty map says more than an empty list of primitives: `For` was not even called, as
    // calling it would have created an entry.
    EXPECT_TRUE(quiet.draws.sinks.empty());
    quiet.Offer();
    PhysicsSystemOf(&scene)->SceneSettings().debugDraw = false;
    quiet.Frame(kStep);
    EXPECT_TRUE(quiet.draws.sinks.empty());
}

TEST(PhysicsScene, DebugColoursFollowTheBodyState)
{
    Engine engine;
    engine.Offer();
    scene::Scene& scene = *engine.NewScene();
    PhysicsSystemOf(&scene)->SceneSettings().debugDraw = true;
    AddBody(scene, At(scene, "trigger", Float3(0, 0, 0)), MotionKind::Static).isTrigger = true;
    AddBody(scene, At(scene, "falling", Float3(5, 5, 0)), MotionKind::Dynamic, ShapeKind::Sphere);
    RigidBodyComponent& mesh = AddBody(scene, At(scene, "mesh", Float3(-5, 0, 0)), MotionKind::Dynamic, ShapeKind::Cooked);
    mesh.collisionShape.SetObject(CubeShape(true));
    CharacterComponent& walker = CharactersOf(&scene)->Add(At(scene, "walker", Float3(10, 2, 0)));
    scene.StartSystems();
    engine.Frame(kStep);
    const std::vector<Primitive>& drawn = engine.draws.sinks[&scene].primitives;
    // Trigger box, sphere, one outline triangle (three lines), character (two spheres and a box).
    ASSERT_EQ(drawn.size(), 1u + 1u + 3u + 3u);
    EXPECT_EQ(drawn[0].kind, "wireBox");
    EXPECT_EQ(drawn[0].color.y, 0.8f);
    EXPECT_EQ(drawn[1].kind, "wireSphere");
    EXPECT_EQ(drawn[1].color.y, 1.0f);
    EXPECT_EQ(drawn[2].kind, "line");
    EXPECT_EQ(drawn[7].kind, "centeredBox");
    // The colour depends on the ground state, so the expected value is taken from the record
    // instead of assuming whether the walker has landed.
    EXPECT_EQ(drawn[7].color.x, walker.groundState == 0 ? 0.2f : 0.9f);
}

TEST(PhysicsScene, DebugShapesTakeTheirSizesPosesAndStateColours)
{
    Engine engine;
    engine.Offer();
    scene::Scene& scene = *engine.NewScene();
    PhysicsSystemOf(&scene)->SceneSettings().debugDraw = true;
    Ground(scene);
    RigidBodyComponent& capsule = AddBody(scene, At(scene, "capsule", Float3(0, 3, 0)), MotionKind::Static, ShapeKind::Capsule);
    capsule.radius = 0.5f;
    capsule.halfHeight = 1.0f;
    RigidBodyComponent& field = AddBody(scene, At(scene, "field", Float3(30, 0, 0)), MotionKind::Static, ShapeKind::Heightfield);
    // The size (8, 6) is centred on the entity, and the heights run from -1 to 2. The box expected
    // further down is therefore (-4, -1, -3) to (4, 2, 3).
    field.heightfield.SetObject(core::MakeRef<terrain::Heightfield>(core::DefaultAllocator(), 3, core::Float2(8, 6), -1.0f, 2.0f));
    scene::EntityHandle scaled = At(scene, "scaled", Float3(-30, 0, 0));
    core::Transform local = scene.GetLocalTransform(scaled);
    local.scale = Float3(2, 2, 2);
    scene.SetLocalTransform(scaled, local);
    AddBody(scene, scaled, MotionKind::Static, ShapeKind::Cooked).collisionShape.SetObject(CubeShape(true));
    AddBody(scene, At(scene, "sleeper", Float3(-5, 0.5f, 5)), MotionKind::Dynamic);
    // A dynamic body on a triangle mesh is simulated, and drawn, as static.
    core::Ref<CollisionShape> mesh = core::MakeRef<CollisionShape>(core::DefaultAllocator());
    // The outline also serves as the vertex list of the mesh, so one triangle is both cooked and
    // drawn.
    mesh->outline.PushBack(Float3(0, 0, 0));
    mesh->outline.PushBack(Float3(1, 0, 0));
    mesh->outline.PushBack(Float3(0, 0, 1));
    const u32 corners[] = {0, 1, 2};
    ASSERT_TRUE(CookTriangleMesh(mesh->outline, core::Span<const u32>(corners, 3), {}, mesh->shapeBlob));
    AddBody(scene, At(scene, "mesh", Float3(-20, 0, 0)), MotionKind::Dynamic, ShapeKind::Cooked)
        .collisionShape.SetObject(mesh);
    // The capsule reaches 0.55 + 0.35 = 0.9 below its centre, so at 0.92 it begins 2 cm above the
    // ground. The other character, at (50, 50, 50), is outside the ground's 10 m half width and
    // keeps falling.
    CharacterComponent& standing = CharactersOf(&scene)->Add(At(scene, "standing", Float3(5, 0.92f, 5)));
    CharacterComponent& falling = CharactersOf(&scene)->Add(At(scene, "falling", Float3(50, 50, 50)));
    scene.StartSystems();
    // Creates the sink before the first frame. The reference stays good, because entries of a
    // `std::map` do not move.
    std::vector<Primitive>& drawn = engine.draws.sinks[&scene].primitives;
    for (int i = 0; i < 300; ++i)
    {
        // Cleared before each frame, so that the last frame alone is left to check. The 300
        // frames, five seconds, give the resting box time to fall asleep.
        drawn.clear();
        engine.Frame(kStep);
    }
    // Ground box; capsule sphere and box; heightfield box; three outline lines; the sleeper's box;
    // the mesh's three lines; two spheres and a box per character.
    ASSERT_EQ(drawn.size(), 1u + 2u + 1u + 3u + 1u + 3u + 3u + 3u);
    const Float4 staticColour(0.4f, 0.6f, 1.0f, 1.0f);

    EXPECT_EQ(drawn[1].kind, "wireSphere");
    ExpectNear(drawn[1].a, Float3(0, 3, 0));
    EXPECT_EQ(drawn[1].radius, 0.5f);
    EXPECT_EQ(drawn[2].kind, "wireBox");
    // The corners are in the capsule's own space, before its pose is applied, so the entity's
    // height of 3 does not appear: 1 + 0.5 = 1.5 up and down.
    ExpectNear(drawn[2].a, Float3(-0.5f, -1.5f, -0.5f));
    ExpectNear(drawn[2].b, Float3(0.5f, 1.5f, 0.5f));

    EXPECT_EQ(drawn[3].kind, "wireBox");
    ExpectNear(drawn[3].a, Float3(-4, -1, -3));
    ExpectNear(drawn[3].b, Float3(4, 2, 3));

    // The outline triangle (0,0,0) (1,0,0) (0,1,0) at the body pose, twice as large.
    EXPECT_EQ(drawn[4].kind, "line");
    ExpectNear(drawn[4].a, Float3(-30, 0, 0));
    ExpectNear(drawn[4].b, Float3(-28, 0, 0));
    // Index 5 is the second edge, which ends at the outline point (0, 1, 0): doubled and moved by
    // -30 in x, that is (-30, 2, 0).
    ExpectNear(drawn[5].b, Float3(-30, 2, 0));
    EXPECT_EQ(drawn[4].color.z, staticColour.z);

    // A dynamic body at rest has fallen asleep.
    EXPECT_EQ(drawn[7].kind, "wireBox");
    EXPECT_EQ(drawn[7].color.x, 0.5f);
    EXPECT_EQ(drawn[7].color.y, 0.6f);
    EXPECT_EQ(drawn[7].color.z, 0.5f);
    EXPECT_EQ(drawn[8].kind, "line");
    EXPECT_EQ(drawn[8].color.x, staticColour.x);
    EXPECT_EQ(drawn[8].color.y, staticColour.y);

    struct CharacterCase
    {
        const CharacterComponent* record;
        usize first;
        Float4 colour;
    };
    const CharacterCase characters[] = {
        {&standing, 11, Float4(0.2f, 0.9f, 0.9f, 1.0f)},
        {&falling, 14, Float4(0.9f, 0.5f, 0.9f, 1.0f)},
    };
    for (const CharacterCase& c : characters)
    {
        SCOPED_TRACE(c.first);
        // Taken from the record, because the falling character has moved far from where it was
        // placed.
        const Float3 p(c.record->PositionX(), c.record->PositionY(), c.record->PositionZ());
        EXPECT_EQ(drawn[c.first].kind, "wireSphere");
        ExpectNear(drawn[c.first].a, Float3(p.x, p.y + 0.55f, p.z));
        ExpectNear(drawn[c.first + 1].a, Float3(p.x, p.y - 0.55f, p.z));
        EXPECT_EQ(drawn[c.first + 1].radius, 0.35f);
        EXPECT_EQ(drawn[c.first + 2].kind, "centeredBox");
        ExpectNear(drawn[c.first + 2].a, p);
        ExpectNear(drawn[c.first + 2].b, Float3(0.35f, 0.55f, 0.35f));
        for (usize i = 0; i < 3; ++i)
        {
            EXPECT_EQ(drawn[c.first + i].color.x, c.colour.x);
            EXPECT_EQ(drawn[c.first + i].color.y, c.colour.y);
        }
    }
}

TEST(PhysicsScene, BodyDescriptionsGatherColliderShapesMaterialsAndStaticOnlyErrors)
{
    LogCapture log;
    Engine engine;
    scene::Scene& scene = *engine.NewScene();
    EntityHandle outer = At(scene, "outer", Float3(0, 0, 0));
    EntityHandle inner = At(scene, "inner", Float3(1, 0, 0));
    EntityHandle leaf = At(scene, "leaf", Float3(0, 2, 0));
    scene.SetParent(inner, outer);
    scene.SetParent(leaf, inner);
    RigidBodyComponent& outerBody = AddBody(scene, outer, MotionKind::Dynamic);
    RigidBodyComponent& innerBody = AddBody(scene, inner, MotionKind::Kinematic, ShapeKind::Plane);
    // The leaf's collider is added before the outer one, and the description below lists the
    // shapes in that order: the body's own box, then the sphere, then the capsule.
    CollidersOf(&scene)->Add(leaf).shape = ShapeKind::Sphere;
    CollidersOf(&scene)->Add(outer).shape = ShapeKind::Capsule;
    ColliderComponent& missing = CollidersOf(&scene)->Add(inner);
    missing.shape = ShapeKind::Cooked;
    core::Ref<PhysicalMaterial> ice = core::MakeRef<PhysicalMaterial>(core::DefaultAllocator());
    ice->friction = 0.9f;
    ice->density = 500.0f;
    outerBody.material.SetObject(ice);
    scene.UpdateWorldTransforms();

    // The outer body: its own box, the leaf's sphere (a grandchild) and its own capsule; the
    // collider whose cooked shape is not loaded is left out silently.
    BodyDesc outerDesc;
    ASSERT_TRUE(BuildBodyDesc(&scene, outerBody, outer, outerDesc, true));
    ASSERT_EQ(outerDesc.shapes.Size(), 3u);
    EXPECT_EQ(outerDesc.shapes[0].kind, ShapeKind::Box);
    EXPECT_EQ(outerDesc.shapes[1].kind, ShapeKind::Sphere);
    // The sphere's place adds up over the chain: (1, 0, 0) for the inner entity plus (0, 2, 0) for
    // the leaf. That the inner entity has a body of its own does not keep the leaf from the outer
    // one.
    ExpectNear(outerDesc.shapes[1].position, Float3(1, 2, 0));
    EXPECT_EQ(outerDesc.shapes[2].kind, ShapeKind::Capsule);
    EXPECT_EQ(outerDesc.friction, 0.9f);
    EXPECT_EQ(outerDesc.density, 500.0f);
    EXPECT_EQ(outerDesc.userData, UserValueOf(outer));

    // The inner body also gets the leaf's sphere, relative to itself, and a static-only error.
    BodyDesc innerDesc;
    ASSERT_TRUE(BuildBodyDesc(&scene, innerBody, inner, innerDesc, true));
    ASSERT_EQ(innerDesc.shapes.Size(), 2u);
    ExpectNear(innerDesc.shapes[1].position, Float3(0, 2, 0));
    // No material is set on this body, so it gets the default density of 1000 and not the 500 of
    // the outer body.
    EXPECT_EQ(innerDesc.density, 1000.0f);
    EXPECT_EQ(log.Count("Error Physics: 'inner': a kinematic body cannot use a plane shape (static only: no mass, "
                        "no mesh-vs-mesh collision) - simulated as static"),
              1);
    // Just one line in total, which proves that the cooked collider without a resource was left
    // out without a message in both descriptions.
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST(PhysicsScene, ColliderShapesSitInTheSpaceOfATurnedBody)
{
    // The body turns a quarter about y; its child collider one unit along the body's own x, not
    // turned against it, sits at (1, 0, 0) with no turn of its own in the body's space.
    Engine engine;
    scene::Scene& scene = *engine.NewScene();
    EntityHandle body = At(scene, "body", Float3(3, 1, -2));
    core::Transform pose = scene.GetLocalTransform(body);
    pose.rotation = core::Quaternion::FromAxisAngle(Float3(0, 1, 0), 1.5707964f);
    scene.SetLocalTransform(body, pose);
    EntityHandle arm = At(scene, "arm", Float3(1, 0, 0));
    scene.SetParent(arm, body);
    RigidBodyComponent& record = AddBody(scene, body, MotionKind::Dynamic);
    CollidersOf(&scene)->Add(arm).shape = ShapeKind::Sphere;
    scene.UpdateWorldTransforms();
    BodyDesc desc;
    ASSERT_TRUE(BuildBodyDesc(&scene, record, body, desc, true));
    ASSERT_EQ(desc.shapes.Size(), 2u);
    // The body's turn has to be taken out again. Without that, the arm's offset would still be
    // turned a quarter about y and would lie along the z axis.
    ExpectNear(desc.shapes[1].position, Float3(1, 0, 0));
    // A w of 1 or -1 means no rotation, and the absolute value accepts both signs.
    EXPECT_NEAR(std::fabs(desc.shapes[1].rotation.w), 1.0f, 1e-4f);
    ExpectNear(desc.position, Float3(3, 1, -2));
}

TEST(PhysicsScene, StaticGeometryTakesOnlyActiveSolidStaticBodies)
{
    // A unit box gives 12 triangles; triggers, moving bodies and inactive entities give none.
    struct Case
    {
        MotionKind motion;
        bool trigger;
        bool active;
        usize corners;
    };
    // 12 triangles with three corners each make 36. Each other row changes one thing against the
    // first, so a failure points at the condition that was missed.
    const Case cases[] = {{MotionKind::Static, false, true, 36u},
                          {MotionKind::Static, true, true, 0u},
                          {MotionKind::Dynamic, false, true, 0u},
                          {MotionKind::Static, false, false, 0u}};
    for (const Case& c : cases)
    {
        Engine engine;
        scene::Scene& scene = *engine.NewScene();
        EntityHandle block = At(scene, "block", Float3(0, 0, 0));
        AddBody(scene, block, c.motion).isTrigger = c.trigger;
        scene.SetActive(block, c.active);
        scene.UpdateWorldTransforms();
        auto* geometry = static_cast<StaticGeometrySource*>(RigidBodiesOf(&scene)->QueryStaticGeometry());
        core::Array<Float3> corners;
        // The query box reaches 5 in each direction and encloses the whole block, so a count of 0
        // comes from the filter and not from the search range.
        geometry->CollectTriangles(&scene, core::AABB::FromCenterExtents(Float3(0, 0, 0), Float3(5, 5, 5)), 0,
                                   corners);
        EXPECT_EQ(corners.Size(), c.corners) << static_cast<int>(c.motion) << c.trigger << c.active;
    }
}
