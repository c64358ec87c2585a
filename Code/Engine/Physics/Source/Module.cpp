// The "physics" scene module: descriptor, scene setup, registrations and resource group.

#include "Physics/PhysicsModule.h"

#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Physics/PhysicsAssets.h"
#include "Physics/PhysicsSceneSystem.h"
#include "Physics/ScenePhysics.h"
#include "Scene/Scene.h"
#include "ScriptFacades/Facades.h"

namespace physics
{
    namespace
    {
        // Gives each type a plain function whose address fits the factory table. The type lookup
        // then runs when the table is used, not while static objects are being initialized.
        template <class T>
        const core::TypeInfo* TypeOf()
        {
            return core::TypeInfoOf<T>();
        }

        // Gives each factory class the same creation signature, so that one table can hold them
        // all. These factories need none of the services, so that argument is ignored.
        template <class Factory>
        core::UniquePtr<resource::ResourceFactory> MakeFactory(core::Allocator* allocator,
                                                               const resource::FactoryServices&)
        {
            return core::UniquePtr<resource::ResourceFactory>(core::MakeUnique<Factory>(allocator));
        }

        // PhysicsResourceGroup hands out a span over this array, so it must have static storage.
        // Each row pairs a runtime type with its source type and factory; a new physics resource
        // needs a row here.
        const resource::ResourceFactoryDescriptor kFactories[] = {
            {&TypeOf<CollisionShape>, &TypeOf<CollisionShapeSource>, nullptr, &MakeFactory<CollisionShapeFactory>,
             nullptr, 0},
            {&TypeOf<PhysicalMaterial>, &TypeOf<PhysicalMaterialSource>, nullptr,
             &MakeFactory<PhysicalMaterialFactory>, nullptr, 0},
        };

        // The module's slot takes a function without a result, so the success flag is dropped
        // here. Callers that need it can call RegisterPhysicsScriptTypes directly.
        void RegisterPhysicsModule() { static_cast<void>(RegisterPhysicsScriptTypes()); }

        // ---- the script types

        ScenePhysics PhysicsOf(const script::Scene& scene) { return ScenePhysics{scene.handle}; }

        // The strings are the names that scripts see, so changing one breaks scripts that use it,
        // while the C++ members can be renamed freely. Fields are bound as properties, and the
        // rest are calls; impulse takes its vector as three numbers.
        void DescribeRayCastHit(core::TypeBuilder<RayCastHit>& type)
        {
            using H = RayCastHit;
            type.Property<&H::hit>("hit")
                .Property<&H::distance>("distance")
                .Property<&H::position>("position")
                .Property<&H::normal>("normal")
                .Property<&H::surface>("surface")
                .Method<&H::Entity>("entity")
                .Method<&H::Material>("material")
                .Method<&H::Impulse>("impulse", "x", "y", "z");
        }

        // Several C++ methods share one script name and differ in their parameters: rayCast exists
        // with 3, 4 and 7 of them, setGravity with 1 and 3. A new overload should keep its
        // parameter count distinct within its name, as the present ones do. The Numbers variants
        // take vectors as separate components.
        void DescribeScenePhysics(core::TypeBuilder<ScenePhysics>& type)
        {
            using P = ScenePhysics;
            type.Method<&P::RayCast>("rayCast", "from", "direction", "maxDistance")
                .Method<&P::RayCastMasked>("rayCast", "from", "direction", "maxDistance", "groupMask")
                .Method<&P::RayCastNumbers>("rayCast", "fromX", "fromY", "fromZ", "dirX", "dirY", "dirZ", "maxDistance")
                .Method<&P::SphereCast>("sphereCast", "from", "direction", "maxDistance", "radius")
                .Method<&P::SphereCastMasked>("sphereCast", "from", "direction", "maxDistance", "radius", "groupMask")
                .Method<&P::SphereCastNumbers>("sphereCast", "fromX", "fromY", "fromZ", "dirX", "dirY", "dirZ",
                                               "maxDistance", "radius")
                .Method<&P::NearestOverlap>("nearestOverlap", "center", "radius")
                .Method<&P::NearestOverlapMasked>("nearestOverlap", "center", "radius", "groupMask")
                .Method<&P::NearestOverlapNumbers>("nearestOverlap", "x", "y", "z", "radius", "groupMask")
                .Method<&P::OverlapSphere>("overlapSphere", "center", "radius")
                .Method<&P::OverlapSphereMasked>("overlapSphere", "center", "radius", "groupMask")
                .Method<&P::OverlapSphereNumbers>("overlapSphere", "x", "y", "z", "radius", "groupMask")
                .Method<&P::SetGravity>("setGravity", "gravity")
                .Method<&P::SetGravityNumbers>("setGravity", "x", "y", "z")
                .Method<&P::Gravity>("gravity")
                .Method<&P::GravityY>("gravityY")
                .Method<&P::BodyCount>("bodyCount")
                .Method<&P::ApplyImpulse>("applyImpulse", "entity", "impulse")
                .Method<&P::ApplyImpulseNumbers>("applyImpulse", "entity", "x", "y", "z")
                .Method<&P::SetVelocity>("setVelocity", "entity", "velocity")
                .Method<&P::SetVelocityNumbers>("setVelocity", "entity", "x", "y", "z")
                .Method<&P::Velocity>("velocity", "entity")
                .Method<&P::SetForce>("setForce", "entity", "force")
                .Method<&P::SetForceNumbers>("setForce", "entity", "x", "y", "z")
                .Method<&P::MoveCharacter>("moveCharacter", "entity", "velocityX", "velocityZ")
                .Method<&P::JumpCharacter>("jumpCharacter", "entity", "speed")
                .Method<&P::LaunchCharacter>("launchCharacter", "entity", "speed")
                .Method<&P::SetCharacterPosition>("setCharacterPosition", "entity", "position")
                .Method<&P::IsCharacterGrounded>("isCharacterGrounded", "entity");
        }

        // Both value types described in this module are placed in this namespace.
        constexpr const char* kNamespace = "rtti::engine::physics";
    } // namespace

    // Reached from scene setup, from the script registration and through the module descriptor, in
    // whatever order the host uses them. The call behind it therefore has to tolerate repetition.
    void RegisterPhysicsTypes()
    {
        rtti::engine::physics::EnsureTypesRegistered();
    }

    // The reflected types are registered first, because the block below looks up the component
    // types. The returned flag is the result of extending the scene type, not of the individual
    // registrations.
    bool RegisterPhysicsScriptTypes()
    {
        RegisterPhysicsTypes();
        // A static local runs its initializer once, even when several threads arrive together, so
        // repeated calls do not describe or register the types again.
        static const bool described = [] {
            // The two components already have type information and only need publishing to
            // scripts. The value types further down have to be described before they can be
            // registered.
            for (const core::TypeInfo* type : {core::TypeInfoOf<RigidBodyComponent>(), core::TypeInfoOf<CharacterComponent>()})
            {
                // The registry takes a mutable pointer while the lookup returns a const one, hence
                // the cast. The same applies to the described types below.
                core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(type), core::kRuntimeOwnerId);
                script::RegisterFacadeType(type);
            }
            script::RegisterFacadeName("RigidBodyComponent");
            script::RegisterFacadeName("CharacterComponent");
            const core::TypeInfo* hit = core::DescribeValueType<RayCastHit>(kNamespace, "RayCastHit", &DescribeRayCastHit);
            core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(hit), core::kRuntimeOwnerId);
            script::RegisterFacadeType(hit);
            script::RegisterFacadeName("RayCastHit");
            // The entity collection that overlap queries answer.
            core::DescribeArrayElements<scene::Entity>();
            // The facade goes through the same sequence as the hit type: describe, register with
            // the runtime owner, then publish the type and its name to scripts.
            const core::TypeInfo* facade =
                core::DescribeValueType<ScenePhysics>(kNamespace, "ScenePhysics", &DescribeScenePhysics);
            core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(facade), core::kRuntimeOwnerId);
            script::RegisterFacadeType(facade);
            script::RegisterFacadeName("ScenePhysics");
            return true;
        }();
        // The variable exists only for the side effects of its initializer; the cast keeps
        // compilers from reporting it as unused.
        static_cast<void>(described);
        // Stands outside the block that runs once, so every call repeats it. It makes PhysicsOf
        // the source of the "physics" member on script scenes, building the facade from the
        // scene's handle.
        return script::ExtendScene<&PhysicsOf>("physics");
    }

    // A null scene is ignored. The types are registered before any system is created, and the
    // component storages come before PhysicsSceneSystem, so they are already in the scene when
    // that system is constructed.
    void SetupPhysicsScene(scene::Scene* scene)
    {
        if (scene == nullptr)
            return;
        RegisterPhysicsTypes();
        scene->CreateSystem<RigidBodyStorage>();
        scene->CreateSystem<ColliderStorage>();
        scene->CreateSystem<JointStorage>();
        scene->CreateSystem<CharacterStorage>();
        scene->CreateSystem<PhysicsSceneSystem>();
    }

    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference. The group views kFactories instead of owning its rows.
    const resource::ResourceFactoryGroup& PhysicsResourceGroup()
    {
        static const resource::ResourceFactoryGroup group{"physics", &RegisterPhysicsAssetTypes,
                                                          core::Span<const resource::ResourceFactoryDescriptor>(kFactories)};
        return group;
    }

    const scene::SceneModule* PhysicsModule()
    {
        // The module keeps a span over this array, so the array must be static as well. The span's
        // length is written out as 1 below and has to grow with the array.
        static const resource::ResourceFactoryGroup* const groups[] = {&PhysicsResourceGroup()};
        // The fields are filled by position. Several of them are functions, so a swap of two with
        // the same signature, such as the type and module registrations, would still compile.
        static const scene::SceneModule module{"physics",
                                               {},
                                               &SetupPhysicsScene,
                                               &RegisterPhysicsTypes,
                                               &RegisterPhysicsModule,
                                               core::Span<const resource::ResourceFactoryGroup* const>(groups, 1)};
        // Each call returns the same address, and it stays valid for the rest of the program.
        return &module;
    }
} // namespace physics
