// The physics components, their enums and the scene settings: reflection and serialised forms.

#include "Physics/PhysicsComponents.h"

#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Resource/ResourceRefType.h"
#include "Scene/ComponentServices.h"
#include "SerializeHelpers.h"

#include <cmath>
#include <cstring>

namespace physics
{
    // Stores the physics components and scene settings under named keys, and describes the same
    // types to reflection so that tools and scripts can reach them by name. The two halves are
    // separate lists: a field added to a Serialize method is not thereby a property, nor the
    // reverse. Character requests such as moves and launches are only recorded in fields here, as
    // values with flags beside them. Type registration hangs off EnsureTypesRegistered, which runs
    // Register once; Register brings in the core, scene and physics asset types first, then
    // describes this module's types and finally registers them.
    void RigidBodyComponent::Serialize(core::Serializer& s)
    {
        SerializeEnum(s, "motion", motion);
        SerializeEnum(s, "layer", layer);
        SerializeEnum(s, "shape", shape);
        core::VectorField(s, "halfExtents", halfExtents);
        s.Field("radius", radius);
        s.Field("halfHeight", halfHeight);
        s.Field("planeHalfExtent", planeHalfExtent);
        s.Field("friction", friction);
        s.Field("restitution", restitution);
        s.Field("linearDamping", linearDamping);
        s.Field("angularDamping", angularDamping);
        s.Field("isTrigger", isTrigger);
        s.Field("collisionGroup", collisionGroup);
        // Key names the value that the reference's own Serialize call then handles, so the two
        // calls must stay adjacent and in this order. Something placed between them would land
        // under the wrong key. The material and heightfield pairs below work the same way.
        s.Key("collisionShape");
        collisionShape.Serialize(s);
        s.Key("material");
        material.Serialize(s);
        s.Key("heightfield");
        heightfield.Serialize(s);
        s.Field("continuousCollision", continuousCollision);
        s.Field("mass", mass);
    }

    // Uses the same keys as the rigid body for the shape kind, sizes and shape references, but
    // holds no motion, mass, friction or material of its own. A renamed key has to be changed in
    // both methods if the two forms are to stay alike.
    void ColliderComponent::Serialize(core::Serializer& s)
    {
        SerializeEnum(s, "shape", shape);
        core::VectorField(s, "halfExtents", halfExtents);
        s.Field("radius", radius);
        s.Field("halfHeight", halfHeight);
        s.Field("planeHalfExtent", planeHalfExtent);
        s.Key("collisionShape");
        collisionShape.Serialize(s);
        s.Key("heightfield");
        heightfield.Serialize(s);
    }

    void JointComponent::Serialize(core::Serializer& s)
    {
        SerializeEnum(s, "kind", kind);
        // Only the id inside the entity handle is stored, while reflection exposes the whole
        // targetEntity member.
        s.Field("targetEntity", targetEntity.id);
        core::VectorField(s, "localAnchor", localAnchor);
        core::VectorField(s, "localAxis", localAxis);
        s.Field("limitMin", limitMin);
        s.Field("limitMax", limitMax);
        s.Field("minDistance", minDistance);
        s.Field("maxDistance", maxDistance);
        s.Field("motorEnabled", motorEnabled);
        s.Field("motorTargetVelocity", motorTargetVelocity);
        s.Field("motorLimit", motorLimit);
    }

    // Only the tuning values are stored. The requests made through Move, Drive, Launch and
    // SetPosition, along with the velocity and ground normal, are left out, so a launch or
    // teleport still pending does not survive a save and load.
    void CharacterComponent::Serialize(core::Serializer& s)
    {
        s.Field("radius", radius);
        s.Field("halfHeight", halfHeight);
        s.Field("maxSlopeDegrees", maxSlopeDegrees);
        s.Field("mass", mass);
        s.Field("maxStrength", maxStrength);
        s.Field("stepUp", stepUp);
        s.Field("stepDown", stepDown);
    }

    // Records a horizontal velocity and leaves override mode. The y component is fixed at zero, so
    // Move(3, 4) stores (3, 0, 4). Move and Drive share the velocityOverride flag, so whichever
    // was called last decides the mode.
    void CharacterComponent::Move(f32 velocityX, f32 velocityZ)
    {
        moveVelocity = core::Float3(velocityX, 0.0f, velocityZ);
        // An earlier Drive leaves its vector in overrideVelocity; clearing the flag is what marks
        // that vector as no longer in force.
        velocityOverride = false;
    }

    // Records a full three-axis velocity, vertical part included, and raises the flag that Move
    // clears. moveVelocity keeps its old value meanwhile.
    void CharacterComponent::Drive(f32 x, f32 y, f32 z)
    {
        overrideVelocity = core::Float3(x, y, z);
        velocityOverride = true;
    }

    // Leaves a request rather than changing the velocity at once. There is one slot and no queue:
    // Launch(5) followed by Launch(8) before the request is taken leaves only 8. The flag is
    // separate from the speed, so a launch at speed 0 still counts as a request. The Move or Drive
    // mode is untouched.
    void CharacterComponent::Launch(f32 speed)
    {
        launchSpeed = speed;
        launchPending = true;
    }

    // Records an absolute target, again in a single slot, so a later call replaces an earlier one
    // still pending. The flag is needed because the origin is a valid target and could not serve
    // as a "no request" value.
    void CharacterComponent::SetPosition(f32 x, f32 y, f32 z)
    {
        teleportTarget = core::Float3(x, y, z);
        teleportPending = true;
    }

    // The group names and group masks are stored here but are not among the properties that
    // DescribeSettings lists, so this method is where their persistent form is defined.
    void PhysicsSceneSettings::Serialize(core::Serializer& s)
    {
        core::VectorField(s, "gravity", gravity);
        s.Field("collisionSteps", collisionSteps);
        s.Field("debugDraw", debugDraw);
        // The core's string-array field reserves at most a bounded amount, never the stored count.
        s.Field("groupNames", groupNames);
        SerializeScalarArray(s, "groupCollides", groupCollides);
    }

    // Builds a fresh settings value from the scene's gravity and group masks. collisionSteps,
    // debugDraw and groupNames are not carried over, so code that needs them must read them from
    // the scene settings themselves.
    PhysicsWorldSettings PhysicsSceneSettings::MakeWorldSettings() const
    {
        PhysicsWorldSettings settings;
        settings.gravity = gravity;
        // These capacities are constants and not scene data, so a scene cannot raise them through
        // its stored settings.
        settings.maxBodies = 4096;
        settings.maxBodyPairs = 4096;
        settings.maxContactConstraints = 2048;
        // Fills all 32 masks whatever the length of the stored array. With three stored entries,
        // groups 0 to 2 take theirs and 3 to 31 get every bit set; an empty array gives every
        // group the full mask. A stored 0 is kept as it is, since only a missing entry gets the
        // default, and entries past the 32nd are ignored. The bounds test must come before the
        // index.
        for (usize i = 0; i < 32; ++i)
            settings.groupMasks[i] = i < groupCollides.Size() ? groupCollides[i] : 0xFFFFFFFFu;
        return settings;
    }

    namespace
    {
        // An enum property stored by the reflection's one enum rule.
        template <class T, auto Member>
        struct EnumAccess
        {
            using M = typename core::detail::MemberPointerTraits<decltype(Member)>::Member;
            // The object pointer is cast to T without a check, so the owner must really refer to a
            // T and must not be null. Get, Set and Address all go through this one cast.
            static M& Field(core::ObjectRef owner) { return static_cast<T*>(owner.object)->*Member; }
            static void Get(core::Variant& out, core::ObjectRef owner) { out = core::Variant(Field(owner)); }
            static core::ErrorCode Set(core::ObjectRef owner, const core::Variant& value)
            {
                // Assignment is left to StoreEnum, whose error code goes back to the caller
                // unchanged. Writing through the pointer from Address bypasses this step.
                return core::detail::StoreEnum(Field(owner), value);
            }
            static void* Address(core::ObjectRef owner) { return &Field(owner); }
        };

        template <auto Member, class T>
        void EnumProperty(core::TypeBuilder<T>& type, const char* name)
        {
            using Access = EnumAccess<T, Member>;
            // Appends the entry straight to the builder's property list. PropertyInfo is filled by
            // position, so the three accessors must keep the order get, set, address. As this is a
            // free function and not a builder method, callers cannot chain it and have to start a
            // new statement afterwards.
            type.m_data.properties.PushBack(core::PropertyInfo{name, core::TypeInfoOf<typename Access::M>(), 0,
                                                               &Access::Get, &Access::Set, &Access::Address, nullptr,
                                                               0});
        }

        // The size fields that rigid bodies and colliders share, each shown for its shape kinds.
        template <class C>
        void DescribeShapeSizes(core::TypeBuilder<C>& type)
        {
            // The conditions compare against enum numbers written as text, and a comma lists
            // alternatives: "shape=1,2" shows the radius for either value. Renumbering ShapeKind
            // would not fail to compile here, so these strings must be updated by hand, as must
            // those in the rigid body and collider descriptions. The template keyword is required
            // because the builder's type depends on C.
            type.template Property<&C::halfExtents>("halfExtents")
                .Attribute("visibleWhen", "shape=0")
                .template Property<&C::radius>("radius")
                .Attribute("visibleWhen", "shape=1,2")
                .template Property<&C::halfHeight>("halfHeight")
                .Attribute("visibleWhen", "shape=2")
                .template Property<&C::planeHalfExtent>("planeHalfExtent")
                .Attribute("visibleWhen", "shape=4");
        }

        // Getters for read-only properties: DescribeCharacter pairs this and the next function
        // with a null setter, so the values can be read through reflection but not assigned.
        core::Float3 VelocityOf(const CharacterComponent& c) { return c.velocity; }
        core::Float3 GroundNormalOf(const CharacterComponent& c) { return c.groundNormal; }

        void DescribeRigidBody(core::TypeBuilder<RigidBodyComponent>& type)
        {
            using C = RigidBodyComponent;
            type.TypeAttribute("displayName", "Rigid Body")
                .TypeAttribute("category", "Physics")
                .TypeAttribute("description",
                               "Makes the entity a physics body, static, kinematic or dynamic, with a collision shape.")
                .DataVersion(3, 0, false);
            // The enum properties go in before the chain starts, which puts the shape kind ahead
            // of the size fields whose visibility depends on it.
            EnumProperty<&C::motion>(type, "motion");
            EnumProperty<&C::layer>(type, "layer");
            EnumProperty<&C::shape>(type, "shape");
            DescribeShapeSizes(type);
            type.Property<&C::heightfield>("heightfield")
                .Attribute("visibleWhen", "shape=5")
                .Property<&C::friction>("friction")
                .Property<&C::restitution>("restitution")
                .Property<&C::linearDamping>("linearDamping")
                .Property<&C::angularDamping>("angularDamping")
                .Property<&C::isTrigger>("isTrigger")
                .Property<&C::continuousCollision>("continuousCollision")
                .Property<&C::mass>("mass")
                .Property<&C::collisionGroup>("collisionGroup")
                .Property<&C::collisionShape>("collisionShape")
                .Property<&C::material>("material")
                .Component<scene::ComponentServices>();
        }

        void DescribeCollider(core::TypeBuilder<ColliderComponent>& type)
        {
            using C = ColliderComponent;
            type.TypeAttribute("displayName", "Collider")
                .TypeAttribute("category", "Physics")
                .TypeAttribute("description", "Adds an extra collision shape to the nearest ancestor's rigid body.")
                .DataVersion(2, 0, false);
            EnumProperty<&C::shape>(type, "shape");
            DescribeShapeSizes(type);
            type.Property<&C::collisionShape>("collisionShape")
                .Attribute("visibleWhen", "shape=3")
                .Property<&C::heightfield>("heightfield")
                .Attribute("visibleWhen", "shape=5");
        }

        // Limits and the motor switch appear for kinds 2 and 3, the distances for kind 4. The two
        // motor values use the other form of condition, a bare property name, and so follow the
        // motorEnabled switch instead of a list of numbers.
        void DescribeJoint(core::TypeBuilder<JointComponent>& type)
        {
            using C = JointComponent;
            type.TypeAttribute("displayName", "Joint")
                .TypeAttribute("category", "Physics")
                .TypeAttribute("description", "Connects the entity's rigid body to another body or the world: fixed, "
                                              "point, hinge, slider or distance.")
                .DataVersion(1, 0, false);
            EnumProperty<&C::kind>(type, "kind");
            type.Property<&C::targetEntity>("targetEntity")
                .Property<&C::localAnchor>("localAnchor")
                .Property<&C::localAxis>("localAxis")
                .Attribute("visibleWhen", "kind=2,3")
                .Property<&C::limitMin>("limitMin")
                .Attribute("visibleWhen", "kind=2,3")
                .Property<&C::limitMax>("limitMax")
                .Attribute("visibleWhen", "kind=2,3")
                .Property<&C::minDistance>("minDistance")
                .Attribute("visibleWhen", "kind=4")
                .Property<&C::maxDistance>("maxDistance")
                .Attribute("visibleWhen", "kind=4")
                .Property<&C::motorEnabled>("motorEnabled")
                .Attribute("visibleWhen", "kind=2,3")
                .Property<&C::motorTargetVelocity>("motorTargetVelocity")
                .Attribute("visibleWhen", "motorEnabled")
                .Property<&C::motorLimit>("motorLimit")
                .Attribute("visibleWhen", "motorEnabled");
        }

        // Exposes the tuning fields as properties and the movement requests as callable methods.
        // "drive" and "setPosition" are each registered twice, once with separate x, y and z and
        // once with a single vector, so the name alone does not identify one method; the parameter
        // lists differ. The strings after a method's name are its parameter names, in order.
        void DescribeCharacter(core::TypeBuilder<CharacterComponent>& type)
        {
            using C = CharacterComponent;
            type.TypeAttribute("displayName", "Character")
                .TypeAttribute("category", "Physics")
                .TypeAttribute("description", "Moves the entity as a capsule character that walks slopes and steps, "
                                              "jumps and pushes bodies.")
                .DataVersion(1, 0, false)
                .Property<&C::radius>("radius")
                .Property<&C::halfHeight>("halfHeight")
                .Property<&C::maxSlopeDegrees>("maxSlopeDegrees")
                .Property<&C::mass>("mass")
                .Property<&C::maxStrength>("maxStrength")
                .Property<&C::stepUp>("stepUp")
                .Property<&C::stepDown>("stepDown")
                .Property<&VelocityOf, nullptr>("velocity")
                .Property<&GroundNormalOf, nullptr>("groundNormal")
                .Component<scene::ComponentServices>()
                .Method<&C::Move>("move", "velocityX", "velocityZ")
                .Method<&C::Drive>("drive", "x", "y", "z")
                .Method<&C::DriveVector>("drive", "velocity")
                .Method<&C::Jump>("jump", "speed")
                .Method<&C::Launch>("launch", "speed")
                .Method<&C::SetPosition>("setPosition", "x", "y", "z")
                .Method<&C::SetPositionVector>("setPosition", "position")
                .Method<&C::Grounded>("grounded")
                .Method<&C::PositionX>("positionX")
                .Method<&C::PositionY>("positionY")
                .Method<&C::PositionZ>("positionZ");
        }

        void DescribeSettings(core::TypeBuilder<PhysicsSceneSettings>& type)
        {
            using C = PhysicsSceneSettings;
            type.TypeAttribute("displayName", "Physics")
                .DataVersion(1, 0, false)
                .Property<&C::gravity>("gravity")
                .Property<&C::collisionSteps>("collisionSteps")
                .Property<&C::debugDraw>("debugDraw");
        }

        constexpr const char* kNamespace = "rtti::engine::physics";

        bool Register()
        {
            // The descriptions below rely on core and scene types, such as Float3 and
            // ComponentServices, so those modules are brought in before anything here is
            // described.
            rtti::core::EnsureTypesRegistered();
            rtti::scene::EnsureTypesRegistered();
            RegisterPhysicsAssetTypes();
            // The enums are described ahead of the components because EnumProperty asks for their
            // type information. The names given here are separate from the C++ enumerators, so a
            // new enumerator needs its own Value call to be known by name.
            core::DescribeEnum<MotionKind>(kNamespace, "MotionKind", [](core::EnumBuilder& e) {
                e.Value("Static", MotionKind::Static).Value("Kinematic", MotionKind::Kinematic).Value("Dynamic", MotionKind::Dynamic);
            });
            core::DescribeEnum<PhysicsLayer>(kNamespace, "PhysicsLayer", [](core::EnumBuilder& e) {
                e.Value("Static", PhysicsLayer::Static)
                    .Value("Dynamic", PhysicsLayer::Dynamic)
                    .Value("Kinematic", PhysicsLayer::Kinematic)
                    .Value("Trigger", PhysicsLayer::Trigger);
            });
            core::DescribeEnum<ShapeKind>(kNamespace, "ShapeKind", [](core::EnumBuilder& e) {
                e.Value("Box", ShapeKind::Box)
                    .Value("Sphere", ShapeKind::Sphere)
                    .Value("Capsule", ShapeKind::Capsule)
                    .Value("Cooked", ShapeKind::Cooked)
                    .Value("Plane", ShapeKind::Plane)
                    .Value("Heightfield", ShapeKind::Heightfield);
            });
            core::DescribeEnum<JointKind>(kNamespace, "JointKind", [](core::EnumBuilder& e) {
                e.Value("Fixed", JointKind::Fixed)
                    .Value("Point", JointKind::Point)
                    .Value("Hinge", JointKind::Hinge)
                    .Value("Slider", JointKind::Slider)
                    .Value("Distance", JointKind::Distance);
            });
            // The reference types are described before the components that have members of these
            // types.
            resource::DescribeResourceRef<CollisionShape>("rtti::physics", "CollisionShapeRef", true);
            resource::DescribeResourceRef<PhysicalMaterial>("rtti::physics", "PhysicalMaterialRef", true);
            resource::DescribeResourceRef<terrain::Heightfield>("rtti::heightfield", "HeightfieldRef", true);
            core::DescribeValueType<RigidBodyComponent>(kNamespace, "RigidBodyComponent", &DescribeRigidBody);
            core::DescribeValueType<ColliderComponent>(kNamespace, "ColliderComponent", &DescribeCollider);
            core::DescribeValueType<JointComponent>(kNamespace, "JointComponent", &DescribeJoint);
            core::DescribeValueType<CharacterComponent>(kNamespace, "CharacterComponent", &DescribeCharacter);
            core::DescribeValueType<PhysicsSceneSettings>(kNamespace, "PhysicsSceneSettings", &DescribeSettings);
            // Registration is a second pass after all the descriptions. A new enum or component
            // needs an entry in both passes.
            core::RegisterType<MotionKind>(core::kRuntimeOwnerId);
            core::RegisterType<PhysicsLayer>(core::kRuntimeOwnerId);
            core::RegisterType<ShapeKind>(core::kRuntimeOwnerId);
            core::RegisterType<JointKind>(core::kRuntimeOwnerId);
            core::RegisterType<RigidBodyComponent>(core::kRuntimeOwnerId);
            core::RegisterType<ColliderComponent>(core::kRuntimeOwnerId);
            core::RegisterType<JointComponent>(core::kRuntimeOwnerId);
            core::RegisterType<CharacterComponent>(core::kRuntimeOwnerId);
            core::RegisterType<PhysicsSceneSettings>(core::kRuntimeOwnerId);
            // The result carries no status; it exists so that the call can initialise a static
            // variable.
            return true;
        }
    } // namespace
} // namespace physics

namespace rtti::engine::physics
{
    // Can be called any number of times and from several threads: the language runs a
    // function-local static's initialiser once and makes other callers wait for it. Register must
    // therefore not lead back into this function, since re-entering the initialiser is undefined
    // behaviour.
    void EnsureTypesRegistered()
    {
        // The leading :: is needed because plain "physics" would name the enclosing
        // rtti::engine::physics here.
        static const bool registered = ::physics::Register();
        static_cast<void>(registered);
    }
} // namespace rtti::engine::physics
