// The script surface of physics called through its reflection records, as a script backend calls
// it: the scene property "physics", ScenePhysics' queries and requests, RayCastHit, the entity
// collection, the component facades and the enum setter rule.

#include "PhysicsSceneTestSupport.h"

#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Physics/ScenePhysics.h"
#include "ScriptFacades/Facades.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace physics;
using namespace physicstest;
using core::Float3;
using scene::EntityHandle;

namespace
{
    // Drives the physics script surface by looking up type records by name and invoking them with
    // boxed Variants, so names, parameter counts and exact argument types are tested along with
    // behaviour. A fixture registers the types, starts one scene and reads its facade. The tests
    // then place entities, add components, step the scene and compare what the calls answer with
    // the component records. Bodies come into being in a fixed step, so what is asked before the
    // first step lands in the record, and what is asked after it acts on the world. The last tests
    // check the reflection data itself, mostly without stepping.
    constexpr f32 kStep = 1.0f / 60.0f;

    // Overloads of this surface differ in their parameter counts.
    const core::MethodInfo* FindMethod(const core::TypeInfo* type, const char* name, u32 paramCount)
    {
        // The first record that matches both name and count wins. Argument types play no part in
        // the choice, so a wrong type surfaces later, as an error from Invoke. When nothing
        // matches, the test is marked failed and null comes back, which Call turns into NotFound.
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            const core::MethodInfo& m = type->methods[i];
            if (std::strcmp(m.name, name) == 0 && m.paramCount == paramCount)
                return &m;
        }
        ADD_FAILURE() << name << "/" << paramCount;
        return nullptr;
    }

    // Calls the member through its record with the arguments boxed as given.
    template <class Self, class... A>
    core::Result<core::Variant> Call(Self* self, const char* name, A... args)
    {
        const core::TypeInfo* type = core::TypeInfoOf<Self>();
        // The extra empty Variant at the end keeps the array from having zero length when the call
        // has no arguments. The span below is cut to sizeof...(A), so the method never sees it.
        core::Variant list[] = {core::Variant(args)..., core::Variant()};
        const core::MethodInfo* method = FindMethod(type, name, sizeof...(A));
        if (method == nullptr)
            return core::ErrorCode::NotFound;
        // Each argument keeps the C++ type written at the call: 5.0f is boxed as f32 and 5 as int.
        // Write literals with the suffix the parameter needs.
        return method->Invoke(core::ObjectRef(self, type), core::Span<core::Variant>(list, sizeof...(A)));
    }

    void ExpectNear(Float3 a, Float3 b, f32 tolerance)
    {
        EXPECT_NEAR(a.x, b.x, tolerance);
        EXPECT_NEAR(a.y, b.y, tolerance);
        EXPECT_NEAR(a.z, b.z, tolerance);
    }

    template <class T>
    T Value(const core::Result<core::Variant>& result)
    {
        // A failed call or a result of another type marks the test failed but doesn't stop it: the
        // caller gets T() and goes on. Use the exact type, for example f32 for bodyCount, because
        // nothing is converted here.
        EXPECT_TRUE(result.HasValue());
        const T* value = result.HasValue() ? result.Value().template TryGet<T>() : nullptr;
        EXPECT_NE(value, nullptr);
        return value != nullptr ? *value : T();
    }

    // A started scene with the script surface registered, and its facade read through "physics".
    struct ScriptScene
    {
        // The engine member is declared before the scene reference and so is constructed first,
        // which this initializer depends on. Keep the two in that order.
        ScriptScene() : scene(*engine.NewScene())
        {
            // Runs again for every fixture in the process, so registration has to answer true on
            // repeated calls too.
            EXPECT_TRUE(RegisterPhysicsScriptTypes());
            scene.StartSystems();
            // Read only after the systems have started, and then kept by value for the whole test.
            // Tests that stop and restart the systems go on using this same facade.
            facade = ReadFacade();
        }
        ScenePhysics ReadFacade()
        {
            script::Scene value{scene.Handle()};
            const core::TypeInfo* type = core::TypeInfoOf<script::Scene>();
            for (u32 i = 0; i < type->propertyCount; ++i)
            {
                if (std::strcmp(type->properties[i].name, "physics") != 0)
                    continue;
                core::Variant out;
                type->properties[i].Get(out, core::ObjectRef(&value, type));
                // Writing back even the value just read must be refused, which shows that the
                // property is read-only and not merely picky about its type.
                EXPECT_EQ(type->properties[i].Set(core::ObjectRef(&value, type), out), core::ErrorCode::NotSupported);
                const ScenePhysics* read = out.TryGet<ScenePhysics>();
                EXPECT_NE(read, nullptr);
                return read != nullptr ? *read : ScenePhysics{};
            }
            ADD_FAILURE() << "no property physics";
            return ScenePhysics{};
        }
        // Pairs a bare handle with this scene, the form in which the script calls take an entity.
        scene::Entity Of(EntityHandle entity) { return scene::Entity{scene.Handle(), entity}; }

        Engine engine;
        scene::Scene& scene;
        ScenePhysics facade;
    };
} // namespace

TEST(PhysicsScript, RayCastMeasuresInUnitsOfTheDirectionAndAMissGivesThePreset)
{
    ScriptScene s;
    EntityHandle wall = At(s.scene, "wall", Float3(0, 0, 4.5f));
    // The centre at z 4.5 and a half depth of 0.5 put the near face at z 4, the position the hits
    // below must report.
    AddBody(s.scene, wall, MotionKind::Static).halfExtents = Float3(5, 5, 0.5f);
    s.scene.FixedUpdate(kStep);

    // Distances count lengths of the direction vector. With direction (0, 0, 2) the face at z 4 is
    // reached at 4 / 2 = 2, and the maximum of 5 reaches as far as z 10.
    RayCastHit hit = Value<RayCastHit>(Call(&s.facade, "rayCast", Float3(0, 0, 0), Float3(0, 0, 2), 5.0f));
    EXPECT_TRUE(hit.hit);
    EXPECT_NEAR(hit.distance, 2.0f, 1e-4f);
    EXPECT_NEAR(hit.position.z, 4.0f, 1e-4f);
    scene::Entity entity = Value<scene::Entity>(Call(&hit, "entity"));
    EXPECT_TRUE(entity.entity == wall);
    // The number form takes from, then direction, then the distance.
    RayCastHit numbers = Value<RayCastHit>(Call(&s.facade, "rayCast", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f, 5.0f));
    EXPECT_TRUE(numbers.hit);
    EXPECT_NEAR(numbers.distance, 2.0f, 1e-4f);
    // A hit value that says nothing was hit names no entity, whatever it still holds.
    RayCastHit cleared = hit;
    cleared.hit = false;
    EXPECT_FALSE(Value<scene::Entity>(Call(&cleared, "entity")).entity.IsValid());

    struct Case
    {
        Float3 direction;
        u32 mask;
    };
    // One ray looks away from the wall with every mask bit set. The other looks straight at it,
    // well within reach, but with an empty mask, so only the mask can make it miss.
    const Case misses[] = {{Float3(0, 0, -1), 0xFFFFFFFFu}, {Float3(0, 0, 1), 0u}};
    for (const Case& c : misses)
    {
        RayCastHit miss = Value<RayCastHit>(Call(&s.facade, "rayCast", Float3(0, 0, 0), c.direction, 5.0f, c.mask));
        EXPECT_FALSE(miss.hit);
        // The preset of a miss is a distance of -1, no body and surface 0. Its scene is still
        // filled in, so the methods on the value can be called and answer with an invalid entity
        // and an empty Guid.
        EXPECT_EQ(miss.distance, -1.0f);
        EXPECT_EQ(miss.body, kInvalidId);
        EXPECT_EQ(miss.surface, 0);
        EXPECT_TRUE(miss.scene == s.scene.Handle());
        EXPECT_FALSE(Value<scene::Entity>(Call(&miss, "entity")).entity.IsValid());
        EXPECT_TRUE(Value<core::Guid>(Call(&miss, "material")) == core::Guid());
    }
    // Exact parameter types: an int maximum distance is refused.
    EXPECT_EQ(Call(&s.facade, "rayCast", Float3(0, 0, 0), Float3(0, 0, 1), 5).Error(), core::ErrorCode::InvalidArgument);
}

TEST(PhysicsScript, PendingImpulsesAddUpUntilTheBodyIsBuilt)
{
    ScriptScene s;
    EntityHandle crate = At(s.scene, "crate", Float3(0, 10, 0));
    // No step has run yet, so the body doesn't exist and the calls below can only collect in this
    // record.
    RigidBodyComponent& record = AddBody(s.scene, crate, MotionKind::Dynamic);
    record.mass = 1.0f;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Call(&s.facade, "applyImpulse", s.Of(crate), Float3(1, 0, 0)).HasValue());
    EXPECT_EQ(record.pendingImpulse.x, 3.0f);
    // The impulse names its entity in this scene whatever scene the argument carries.
    EXPECT_TRUE(Call(&s.facade, "applyImpulse", scene::Entity{scene::SceneHandle(), crate}, Float3(0, 0, 1)).HasValue());
    EXPECT_EQ(record.pendingImpulse.z, 1.0f);
    // Takes the sideways impulse out again, leaving x as the only impulse that competes with the
    // velocity requests.
    record.pendingImpulse.z = 0.0f;
    EXPECT_TRUE(Call(&s.facade, "setVelocity", s.Of(crate), Float3(0, 1, 0)).HasValue());
    // Velocity requests replace each other while impulses add up: after 1 and then 2 the record
    // holds 2, not 3.
    EXPECT_TRUE(Call(&s.facade, "setVelocity", s.Of(crate), Float3(0, 2, 0)).HasValue());
    EXPECT_EQ(record.pendingVelocity.y, 2.0f);
    s.scene.FixedUpdate(kStep);
    ASSERT_NE(record.bodyId, kInvalidId);
    // Building the body uses up both requests. They must be cleared, or a later build would apply
    // them a second time.
    EXPECT_EQ(record.pendingImpulse.x, 0.0f);
    EXPECT_FALSE(record.hasPendingVelocity);
    Float3 velocity = Value<Float3>(Call(&s.facade, "velocity", s.Of(crate)));
    // The velocity request wins over the collected impulse: x stays 0 although an impulse of 3 was
    // waiting on a mass of 1.
    EXPECT_NEAR(velocity.x, 0.0f, 1e-4f);
    // One step of gravity takes 9.81 / 60, about 0.16, from the requested 2, which leaves about
    // 1.84.
    EXPECT_GT(velocity.y, 1.5f);
    EXPECT_EQ(Value<f32>(Call(&s.facade, "bodyCount")), 1.0f);

    // Without a velocity request the collected impulse sets the new body moving.
    EntityHandle ball = At(s.scene, "ball", Float3(5, 10, 0));
    AddBody(s.scene, ball, MotionKind::Dynamic).mass = 1.0f;
    EXPECT_TRUE(Call(&s.facade, "applyImpulse", s.Of(ball), Float3(3, 0, 0)).HasValue());
    s.scene.FixedUpdate(kStep);
    // An impulse of 3 on a mass of 1 gives a speed of 3. The lower bound leaves room for what the
    // step takes away.
    EXPECT_GT(Value<Float3>(Call(&s.facade, "velocity", s.Of(ball))).x, 2.5f);
}

TEST(PhysicsScript, BodyCountGravityAndForces)
{
    ScriptScene s;
    for (int i = 0; i < 3; ++i)
        AddBody(s.scene, At(s.scene, "box", Float3(static_cast<f32>(i) * 3.0f, 5, 0)), MotionKind::Dynamic);
    s.scene.FixedUpdate(kStep);
    EXPECT_EQ(Value<f32>(Call(&s.facade, "bodyCount")), 3.0f);
    // Changes the running world only, as the restart below shows.
    EXPECT_TRUE(Call(&s.facade, "setGravity", Float3(0, -20, 0)).HasValue());
    EXPECT_EQ(Value<Float3>(Call(&s.facade, "gravity")).y, -20.0f);
    EXPECT_EQ(Value<f32>(Call(&s.facade, "gravityY")), -20.0f);
    // The settings keep theirs: a new world starts from them again.
    s.scene.StopSystems();
    // With the systems stopped there is no world, yet the queries still succeed and answer zero
    // instead of an error.
    EXPECT_EQ(Value<f32>(Call(&s.facade, "bodyCount")), 0.0f);
    EXPECT_EQ(Value<Float3>(Call(&s.facade, "gravity")).y, 0.0f);
    s.scene.StartSystems();
    EXPECT_NEAR(Value<f32>(Call(&s.facade, "gravityY")), -9.81f, 1e-6f);

    EntityHandle pushed = RigidBodiesOf(&s.scene)->Components()[0];
    // The force stays in the record and acts in every following step. The record still holds 1.0e6
    // after three of them.
    EXPECT_TRUE(Call(&s.facade, "setForce", s.Of(pushed), 0.0f, 1.0e6f, 0.0f).HasValue());
    for (int i = 0; i < 3; ++i)
        s.scene.FixedUpdate(kStep);
    // The box was placed at y 5 and gravity can only lower it, so a height above 5 must come from
    // the force.
    EXPECT_GT(RigidBodiesOf(&s.scene)->Get(pushed)->currentPosition.y, 5.0f);
    // Another scene's entity is not this facade's business.
    ScriptScene other;
    // The other scene has no such body, so the request changes nothing, but the call itself still
    // succeeds. A script can't tell from the result that nothing was found.
    EXPECT_TRUE(Call(&other.facade, "setForce", s.Of(pushed), Float3(0, 0, 0)).HasValue());
    EXPECT_EQ(RigidBodiesOf(&s.scene)->Get(pushed)->force.y, 1.0e6f);
}

TEST(PhysicsScript, OverlapsAnswerTheNearestBodyAndTheLiveEntities)
{
    ScriptScene s;
    EntityHandle near = At(s.scene, "near", Float3(1, 0, 0));
    EntityHandle far = At(s.scene, "far", Float3(3, 0, 0));
    AddBody(s.scene, near, MotionKind::Static);
    AddBody(s.scene, far, MotionKind::Static);
    s.scene.FixedUpdate(kStep);
    RayCastHit nearest = Value<RayCastHit>(Call(&s.facade, "nearestOverlap", Float3(0, 0, 0), 5.0f));
    EXPECT_TRUE(nearest.hit);
    // The box at x 1 is measured to its origin, not to its nearer face, which would give less than
    // 1.
    EXPECT_NEAR(nearest.distance, 1.0f, 1e-5f);
    EXPECT_TRUE(Value<scene::Entity>(Call(&nearest, "entity")).entity == near);

    // No step runs between the destruction and the query, so the destroyed entity must drop out of
    // the answer at once and not only after the next update.
    s.scene.DestroyEntity(far);
    core::Array<scene::Entity> found =
        Value<core::Array<scene::Entity>>(Call(&s.facade, "overlapSphere", Float3(0, 0, 0), 5.0f));
    ASSERT_EQ(found.Size(), 1u);
    EXPECT_TRUE(found[0].entity == near);
    EXPECT_FALSE(Value<RayCastHit>(Call(&s.facade, "sphereCast", Float3(0, 5, 0), Float3(0, -1, 0), 10.0f, 0.0f)).hit);
    // This cast comes down directly above the remaining box at x 1, whereas the one before came
    // down at x 0 with no radius.
    EXPECT_TRUE(Value<RayCastHit>(Call(&s.facade, "sphereCast", Float3(1, 5, 0), Float3(0, -1, 0), 10.0f, 0.25f)).hit);
}

TEST(PhysicsScript, NearestOverlapBreaksTiesByListOrderAndTheNumberFormsTakeTheirMask)
{
    ScriptScene s;
    EntityHandle east = At(s.scene, "east", Float3(2, 0, 0));
    EntityHandle west = At(s.scene, "west", Float3(-2, 0, 0));
    EntityHandle up = At(s.scene, "up", Float3(0, 3, 0));
    // East and west are mirror images at distance 2, which makes the tie exact. The third box is
    // farther away and in another group, so the mask alone decides whether it can be found.
    AddBody(s.scene, east, MotionKind::Static).halfExtents = Float3(0.25f, 0.25f, 0.25f);
    AddBody(s.scene, west, MotionKind::Static).halfExtents = Float3(0.25f, 0.25f, 0.25f);
    RigidBodyComponent& high = AddBody(s.scene, up, MotionKind::Static);
    high.halfExtents = Float3(0.25f, 0.25f, 0.25f);
    high.collisionGroup = 3;
    s.scene.FixedUpdate(kStep);

    // Equally far: the first body the world lists wins; the distance is to its origin.
    core::Array<scene::Entity> listed =
        Value<core::Array<scene::Entity>>(Call(&s.facade, "overlapSphere", Float3(0, 0, 0), 5.0f, 1u));
    ASSERT_EQ(listed.Size(), 2u);
    RayCastHit tie = Value<RayCastHit>(Call(&s.facade, "nearestOverlap", Float3(0, 0, 0), 5.0f, 1u));
    ASSERT_TRUE(tie.hit);
    EXPECT_NEAR(tie.distance, 2.0f, 1e-5f);
    // Compared with the first listed entity and not with east or west by name, so the test holds
    // whichever order the world lists them in.
    EXPECT_TRUE(Value<scene::Entity>(Call(&tie, "entity")).entity == listed[0].entity);

    // The three-number forms take an int mask: only group 3 here.
    RayCastHit only = Value<RayCastHit>(Call(&s.facade, "nearestOverlap", 0.0f, 0.0f, 0.0f, 5.0f, i32(1 << 3)));
    ASSERT_TRUE(only.hit);
    EXPECT_NEAR(only.distance, 3.0f, 1e-5f);
    core::Array<scene::Entity> group3 =
        Value<core::Array<scene::Entity>>(Call(&s.facade, "overlapSphere", 0.0f, 0.0f, 0.0f, 5.0f, i32(1 << 3)));
    ASSERT_EQ(group3.Size(), 1u);
    EXPECT_TRUE(group3[0].entity == up);
}

TEST(PhysicsScript, AHitPushesOnlyWhenItHitAndForcesNeedNoWorld)
{
    ScriptScene s;
    EntityHandle crate = At(s.scene, "crate", Float3(0, 0, 0));
    AddBody(s.scene, crate, MotionKind::Dynamic).mass = 1.0f;
    s.scene.FixedUpdate(kStep);
    RayCastHit hit = Value<RayCastHit>(Call(&s.facade, "nearestOverlap", Float3(0, 0, 0), 1.0f));
    ASSERT_TRUE(hit.hit);
    const bool hits[] = {false, true};
    // The order matters: the push that must do nothing comes first, while the crate still has no
    // sideways speed. After the real push, vx could no longer be expected to be 0.
    for (bool h : hits)
    {
        RayCastHit push = hit;
        push.hit = h;
        // Both calls succeed, whether or not the value says it hit. An impulse of 4 on a mass of 1
        // shows up in the velocity immediately, with no step between.
        EXPECT_TRUE(Call(&push, "impulse", 4.0f, 0.0f, 0.0f).HasValue());
        const f32 vx = Value<Float3>(Call(&s.facade, "velocity", s.Of(crate))).x;
        if (h)
            EXPECT_GT(vx, 3.0f);
        else
            EXPECT_NEAR(vx, 0.0f, 1e-4f);
    }

    // A force set while the scene's physics is stopped is kept for the record.
    s.scene.StopSystems();
    EXPECT_TRUE(Call(&s.facade, "setForce", s.Of(crate), Float3(0, 10, 0)).HasValue());
    EXPECT_EQ(RigidBodiesOf(&s.scene)->Get(crate)->force.y, 10.0f);
}

TEST(PhysicsScript, AJumpWaitsForTheLandingAndComponentMethodsSteerTheCharacter)
{
    ScriptScene s;
    Ground(s.scene);
    EntityHandle walker = At(s.scene, "walker", Float3(0, 3, 0));
    const core::TypeInfo* type = core::TypeInfoOf<CharacterComponent>();
    core::Variant argument(s.Of(walker));
    // addTo belongs to the type and not to an instance, so it is invoked on an empty ObjectRef
    // with the entity as its argument.
    core::Result<core::Variant> made = FindMethod(type, "addTo", 1)->Invoke(core::ObjectRef(), core::Span<core::Variant>(&argument, 1));
    ASSERT_TRUE(made.HasValue());
    core::ObjectRef component = made.Value().AsObjectRef();
    // The returned reference points at the stored component itself, not at a copy. The later calls
    // through it therefore change what the next step reads.
    ASSERT_EQ(component.Object(), CharactersOf(&s.scene)->Get(walker));
    s.scene.FixedUpdate(kStep);

    EXPECT_TRUE(Call(&s.facade, "jumpCharacter", s.Of(walker), 6.0f).HasValue());
    EXPECT_FALSE(Value<bool>(Call(&s.facade, "isCharacterGrounded", s.Of(walker))));
    CharacterComponent& c = *CharactersOf(&s.scene)->Get(walker);
    // Falling 3 units under gravity takes about 0.8 seconds, or some 47 steps. The limit of 120
    // steps ends the loop if the character never lands.
    for (int i = 0; i < 120 && !c.Grounded(); ++i)
    {
        s.scene.FixedUpdate(kStep);
        if (!c.Grounded())
        {
            // The request made in mid-air must survive every step until the landing, neither used
            // nor dropped.
            EXPECT_EQ(c.jumpSpeed, 6.0f);
        }
    }
    ASSERT_TRUE(Value<bool>(Call(&s.facade, "isCharacterGrounded", s.Of(walker))));
    s.scene.FixedUpdate(kStep);
    // The first step after the landing spends the waiting jump: 6 less one step of gravity is
    // about 5.84.
    EXPECT_GT(c.velocity.y, 5.0f);

    // Instance methods through the component's own record.
    auto invoke = [&](const char* name, std::vector<core::Variant> args) {
        const core::MethodInfo* method = FindMethod(type, name, static_cast<u32>(args.size()));
        return method->Invoke(component, core::Span<core::Variant>(args.data(), args.size()));
    };
    EXPECT_TRUE(invoke("drive", {core::Variant(0.0f), core::Variant(5.0f), core::Variant(0.0f)}).HasValue());
    EXPECT_TRUE(c.velocityOverride);
    EXPECT_TRUE(invoke("move", {core::Variant(1.0f), core::Variant(2.0f)}).HasValue());
    // move hands control back from drive by clearing the override. Its two numbers are x and z,
    // hence the check on z below.
    EXPECT_FALSE(c.velocityOverride);
    EXPECT_EQ(c.moveVelocity.z, 2.0f);
    EXPECT_TRUE(invoke("setPosition", {core::Variant(Float3(4, 5, 6))}).HasValue());
    s.scene.FixedUpdate(kStep);
    // Exactly 5 after a full step: the teleport step adds no fall of its own.
    EXPECT_EQ(Value<f32>(invoke("positionY", {})), 5.0f);
    EXPECT_FALSE(Value<bool>(invoke("grounded", {})));
    // A literal without the f suffix is a double, and jump doesn't narrow it to f32.
    EXPECT_EQ(invoke("jump", {core::Variant(6.0)}).Error(), core::ErrorCode::InvalidArgument);
    // The measured velocity is read-only.
    for (u32 i = 0; i < type->propertyCount; ++i)
    {
        if (std::strcmp(type->properties[i].name, "velocity") == 0)
        {
            EXPECT_EQ(type->properties[i].Set(component, core::Variant(Float3())), core::ErrorCode::NotSupported);
        }
    }
    // removeFrom takes it away; of then answers nothing.
    core::Result<core::Variant> removed =
        FindMethod(type, "removeFrom", 1)->Invoke(core::ObjectRef(), core::Span<core::Variant>(&argument, 1));
    EXPECT_TRUE(Value<bool>(removed));
    // Pending removals are carried out here, before the lookup. From this point on neither
    // component nor c may be used.
    s.scene.FlushPending();
    core::Result<core::Variant> of = FindMethod(type, "of", 1)->Invoke(core::ObjectRef(), core::Span<core::Variant>(&argument, 1));
    EXPECT_TRUE(of.HasValue() && of.Value().AsObjectRef().IsNull());
}

TEST(PhysicsScript, CharacterMethodsCarryEveryAxisToTheNextStep)
{
    ScriptScene s;
    EntityHandle flyer = At(s.scene, "flyer", Float3(0, 3, 0));
    const core::TypeInfo* type = core::TypeInfoOf<CharacterComponent>();
    core::Variant argument(s.Of(flyer));
    core::Result<core::Variant> made =
        FindMethod(type, "addTo", 1)->Invoke(core::ObjectRef(), core::Span<core::Variant>(&argument, 1));
    ASSERT_TRUE(made.HasValue());
    core::ObjectRef component = made.Value().AsObjectRef();
    s.scene.FixedUpdate(kStep);
    // Finds the overload by the number of arguments, so one Variant holding a Float3 and three
    // Variants holding f32 reach different forms of the same method.
    auto invoke = [&](const char* name, std::vector<core::Variant> args) {
        const core::MethodInfo* method = FindMethod(type, name, static_cast<u32>(args.size()));
        return method->Invoke(component, core::Span<core::Variant>(args.data(), args.size()));
    };
    auto read = [&](const char* property) {
        for (u32 i = 0; i < type->propertyCount; ++i)
        {
            if (std::strcmp(type->properties[i].name, property) != 0)
                continue;
            core::Variant out;
            type->properties[i].Get(out, component);
            const Float3* value = out.TryGet<Float3>();
            EXPECT_NE(value, nullptr) << property;
            return value != nullptr ? *value : Float3();
        }
        ADD_FAILURE() << "no property " << property;
        return Float3();
    };
    auto position = [&] {
        return Float3(Value<f32>(invoke("positionX", {})), Value<f32>(invoke("positionY", {})),
                      Value<f32>(invoke("positionZ", {})));
    };

    // A teleport lands on every axis, at rest, with the upright ground normal.
    ASSERT_TRUE(invoke("setPosition", {core::Variant(1.0f), core::Variant(4.0f), core::Variant(-2.0f)}).HasValue());
    s.scene.FixedUpdate(kStep);
    // Zero tolerance: the teleport must arrive exactly, without gravity or collision shifting it
    // within the step. There is no ground in this scene, so the normal is a preset and not a
    // contact.
    ExpectNear(position(), Float3(1, 4, -2), 0.0f);
    ExpectNear(read("velocity"), Float3(0, 0, 0), 0.0f);
    ExpectNear(read("groundNormal"), Float3(0, 1, 0), 0.0f);

    // Both drive forms move the character on all three axes without gravity until move.
    struct DriveCase
    {
        std::vector<core::Variant> args;
        Float3 velocity;
    };
    const DriveCase drives[] = {
        {{core::Variant(0.0f), core::Variant(5.0f), core::Variant(0.0f)}, Float3(0, 5, 0)},
        {{core::Variant(Float3(1, 2, 3))}, Float3(1, 2, 3)},
    };
    for (const DriveCase& d : drives)
    {
        Float3 before = position();
        ASSERT_TRUE(invoke("drive", d.args).HasValue());
        // Six steps make 0.1 seconds, so a drive of (1, 2, 3) must move the character by (0.1,
        // 0.2, 0.3). A single step with gravity mixed in would already miss the expected velocity.
        for (int i = 0; i < 6; ++i)
            s.scene.FixedUpdate(kStep);
        ExpectNear(read("velocity"), d.velocity, 1e-3f);
        Float3 after = position();
        ExpectNear(Float3(after.x - before.x, after.y - before.y, after.z - before.z),
                   Float3(d.velocity.x * 6 * kStep, d.velocity.y * 6 * kStep, d.velocity.z * 6 * kStep), 1e-3f);
    }
    ASSERT_TRUE(invoke("move", {core::Variant(0.0f), core::Variant(0.0f)}).HasValue());
    s.scene.FixedUpdate(kStep);
    // Back under gravity, from the driven vertical speed.
    ExpectNear(read("velocity"), Float3(0, 2.0f - 9.81f * kStep, 0), 1e-3f);

    // Only firm ground counts as grounded.
    CharacterComponent& c = *CharactersOf(&s.scene)->Get(flyer);
    for (u8 state : {u8(0), u8(1), u8(2), u8(3)})
    {
        // Written straight into the component with no step afterwards, so the simulation can't
        // overwrite the state before it is read. Only 0 counts as grounded.
        c.groundState = state;
        EXPECT_EQ(Value<bool>(invoke("grounded", {})), state == 0) << int(state);
    }

    // A second addTo answers the same component with its values; a rigid body the entity lacks
    // is neither found nor removed.
    c.radius = 0.5f;
    core::Result<core::Variant> again =
        FindMethod(type, "addTo", 1)->Invoke(core::ObjectRef(), core::Span<core::Variant>(&argument, 1));
    ASSERT_TRUE(again.HasValue());
    EXPECT_EQ(again.Value().AsObjectRef().Object(), CharactersOf(&s.scene)->Get(flyer));
    EXPECT_EQ(c.radius, 0.5f);
    const core::TypeInfo* bodyType = core::TypeInfoOf<RigidBodyComponent>();
    core::Result<core::Variant> noBody =
        FindMethod(bodyType, "of", 1)->Invoke(core::ObjectRef(), core::Span<core::Variant>(&argument, 1));
    // Asking for an absent component is no error: of succeeds with a null reference and removeFrom
    // answers false.
    EXPECT_TRUE(noBody.HasValue() && noBody.Value().AsObjectRef().IsNull());
    EXPECT_FALSE(Value<bool>(
        FindMethod(bodyType, "removeFrom", 1)->Invoke(core::ObjectRef(), core::Span<core::Variant>(&argument, 1))));
}

TEST(PhysicsScript, EnumPropertiesTakeNumbersByTheOneEnumRule)
{
    ScriptScene s;
    struct Case
    {
        core::Variant value;
        core::ErrorCode result;
        ShapeKind stored;
    };
    // Integers wrap to the stored byte, so 260 becomes 260 - 256 = 4. A double is cut off and not
    // rounded, so 2.9 becomes 2. The enum's own type is taken as it is, but f32 is refused and the
    // record keeps its initial Box.
    const Case cases[] = {{core::Variant(i64(260)), core::ErrorCode::Ok, ShapeKind::Plane},
                          {core::Variant(2.9), core::ErrorCode::Ok, ShapeKind::Capsule},
                          {core::Variant(ShapeKind::Sphere), core::ErrorCode::Ok, ShapeKind::Sphere},
                          {core::Variant(1.0f), core::ErrorCode::InvalidArgument, ShapeKind::Box}};
    const core::TypeInfo* type = core::TypeInfoOf<RigidBodyComponent>();
    for (const Case& c : cases)
    {
        // A new record for each case, so a refused value can't pass on the shape stored by the
        // case before.
        RigidBodyComponent record;
        for (u32 i = 0; i < type->propertyCount; ++i)
        {
            if (std::strcmp(type->properties[i].name, "shape") == 0)
            {
                EXPECT_EQ(type->properties[i].Set(core::ObjectRef(&record, type), c.value), c.result);
            }
        }
        EXPECT_EQ(record.shape, c.stored);
    }
}

TEST(PhysicsScript, TheEntityCollectionMovesInsertsAndRemoves)
{
    ScriptScene s;
    // The editing functions for arrays of entities are reached through the type record, without
    // naming the array's own methods.
    const core::ElementAccess* elements = core::TypeInfoOf<core::Array<scene::Entity>>()->elements;
    ASSERT_NE(elements, nullptr);
    auto list = [](std::initializer_list<u32> indices) {
        core::Array<scene::Entity> entities;
        for (u32 i : indices)
            entities.PushBack(scene::Entity{scene::SceneHandle(), EntityHandle(i, 1)});
        return entities;
    };
    auto indices = [](const core::Array<scene::Entity>& entities) {
        std::vector<u32> out;
        for (const scene::Entity& e : entities)
            out.push_back(e.entity.index);
        return out;
    };
    struct Case
    {
        u64 from;
        u64 to;
        std::vector<u32> expected;
    };
    // The target is the index the element has afterwards, counted with it already taken out:
    // moving 0 to 2 in {0, 1, 2} gives {1, 2, 0}. Moving an element onto itself succeeds and
    // changes nothing.
    const Case moves[] = {{0, 2, {1, 2, 0}}, {2, 0, {2, 0, 1}}, {1, 1, {0, 1, 2}}};
    for (const Case& c : moves)
    {
        core::Array<scene::Entity> entities = list({0, 1, 2});
        core::ObjectRef container(&entities, core::TypeInfoOf<core::Array<scene::Entity>>());
        EXPECT_EQ(elements->Move(container, c.from, c.to), core::ErrorCode::Ok);
        EXPECT_EQ(indices(entities), c.expected);
    }
    core::Array<scene::Entity> entities = list({0, 1, 2});
    core::ObjectRef container(&entities, core::TypeInfoOf<core::Array<scene::Entity>>());
    // With three elements the last valid target is 2. Move refuses the count itself, whereas
    // InsertDefault below accepts it as an append.
    EXPECT_EQ(elements->Move(container, 0, 3), core::ErrorCode::InvalidArgument);
    // At or past the count: the empty Variant, whatever the out value held.
    core::Variant past(7.0f);
    elements->Get(past, container, 3);
    EXPECT_TRUE(past.IsEmpty());
    core::Variant at;
    elements->Get(at, container, 1);
    EXPECT_EQ(at.TryGet<scene::Entity>()->entity.index, 1u);
    core::ObjectRef appended;
    elements->InsertDefault(appended, container, 3);
    ASSERT_EQ(entities.Size(), 4u);
    EXPECT_FALSE(entities[3].entity.IsValid());
    // The reference points into the array's own storage, so it has to be compared before the array
    // changes again.
    EXPECT_EQ(appended.Object(), &entities[3]);
    EXPECT_EQ(elements->RemoveAt(container, 4), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(elements->RemoveAt(container, 0), core::ErrorCode::Ok);
    // Removing index 0 shifts the rest down. The last value is the index of the invalid handle
    // that InsertDefault put in.
    EXPECT_EQ(indices(entities), (std::vector<u32>{1, 2, 0xFFFFFFFFu}));
    EXPECT_EQ(elements->Set(container, 0, core::Variant(1.0f)), core::ErrorCode::InvalidArgument);
}

TEST(PhysicsScript, TheModuleOffersItsFourScriptTypesByNameAndInTheRegistry)
{
    // Only these four reach scripts; colliders, joints and the settings stay behind their records.
    ASSERT_TRUE(RegisterPhysicsScriptTypes());
    const char* offered[] = {"RigidBodyComponent", "CharacterComponent", "RayCastHit", "ScenePhysics"};
    for (const char* name : offered)
    {
        bool named = false;
        for (core::StringView n : script::FacadeNames())
            named = named || n == core::StringView(name);
        EXPECT_TRUE(named) << name;
        // The registry finds the type by namespace and name, and the facade list must hold the
        // very same record, compared by address.
        const core::TypeInfo* type = core::TypeRegistry::Get().Find("rtti::engine::physics", name);
        ASSERT_NE(type, nullptr) << name;
        bool facade = false;
        for (const core::TypeInfo* t : script::FacadeTypes())
            facade = facade || t == type;
        EXPECT_TRUE(facade) << name;
    }
    for (core::StringView n : script::FacadeNames())
    {
        EXPECT_FALSE(n == core::StringView("ColliderComponent"));
        EXPECT_FALSE(n == core::StringView("JointComponent"));
    }
    // A hit's reflected properties and methods, in their order.
    const core::TypeInfo* hit = core::TypeRegistry::Get().Find("rtti::engine::physics", "RayCastHit");
    ASSERT_NE(hit, nullptr);
    // A hit's scene and body, which the tests above read in C++, are not among the reflected
    // properties. Adding, removing or reordering a property or method means updating these lists
    // and the counts.
    const char* properties[] = {"hit", "distance", "position", "normal", "surface"};
    // Stops the test on a wrong count, since the loop after it indexes both lists up to that
    // number.
    ASSERT_EQ(hit->propertyCount, 5u);
    for (u32 i = 0; i < 5; ++i)
        EXPECT_STREQ(hit->properties[i].name, properties[i]) << i;
    const char* methods[] = {"entity", "material", "impulse"};
    ASSERT_EQ(hit->methodCount, 3u);
    for (u32 i = 0; i < 3; ++i)
        EXPECT_STREQ(hit->methods[i].name, methods[i]) << i;
}
