#pragma once
// The physics components a scene author attaches to entities, and the scene's physics settings.
// Each component is a plain record: its authored fields (reflected and saved) and a runtime block
// that the physics scene system writes while the scene plays (never saved).

#include "Core/Containers/Array.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"
#include "Core/Text/String.h"
#include "Physics/PhysicsAssets.h"
#include "Physics/PhysicsTypes.h"
#include "Resource/ResourceRef.h"
#include "Scene/EntityRef.h"
#include "TerrainData/Heightfield.h"

namespace core
{
    class Serializer;
} // namespace core

namespace physics
{
    // Makes the entity a body of the physics world.
    struct RigidBodyComponent
    {
        MotionKind motion = MotionKind::Dynamic;
        PhysicsLayer layer = PhysicsLayer::Dynamic;
        ShapeKind shape = ShapeKind::Box;
        core::Float3 halfExtents{0.5f, 0.5f, 0.5f};
        f32 radius = 0.5f;
        f32 halfHeight = 0.5f;
        f32 planeHalfExtent = 1000.0f;
        f32 friction = 0.5f;
        f32 restitution = 0.0f;
        f32 linearDamping = 0.05f;
        f32 angularDamping = 0.05f;
        bool isTrigger = false;
        bool continuousCollision = false;
        f32 mass = 0.0f;
        u8 collisionGroup = 0;
        resource::ResourceRef<CollisionShape> collisionShape;
        resource::ResourceRef<terrain::Heightfield> heightfield;
        resource::ResourceRef<PhysicalMaterial> material;

        // Runtime block.
        u32 bodyId = kInvalidId;
        u8 builtMotion = 0;
        // The last build failed for a cooked shape or heightfield not loaded yet: every fixed step
        // tries again (and stays quiet) until it builds.
        bool awaitingResource = false;
        core::Float3 pendingImpulse;
        core::Float3 pendingVelocity;
        bool hasPendingVelocity = false;
        core::Float3 force;
        bool lastActive = false;
        core::Float3 previousPosition;
        core::Float3 currentPosition;
        core::Quaternion previousRotation;
        core::Quaternion currentRotation;

        // Writes or reads the authored fields.
        void Serialize(core::Serializer& serializer);
    };

    // One more collision shape for the rigid body of the entity or its nearest ancestor.
    struct ColliderComponent
    {
        ShapeKind shape = ShapeKind::Box;
        core::Float3 halfExtents{0.5f, 0.5f, 0.5f};
        f32 radius = 0.5f;
        f32 halfHeight = 0.5f;
        f32 planeHalfExtent = 1000.0f;
        resource::ResourceRef<CollisionShape> collisionShape;
        resource::ResourceRef<terrain::Heightfield> heightfield;

        void Serialize(core::Serializer& serializer);
    };

    // Connects the entity's rigid body to another entity's body or to the world.
    struct JointComponent
    {
        JointKind kind = JointKind::Fixed;
        scene::EntityRef targetEntity;
        core::Float3 localAnchor;
        core::Float3 localAxis{0.0f, 1.0f, 0.0f};
        f32 limitMin = 1.0f;
        f32 limitMax = -1.0f;
        f32 minDistance = -1.0f;
        f32 maxDistance = -1.0f;
        bool motorEnabled = false;
        f32 motorTargetVelocity = 0.0f;
        f32 motorLimit = 1000000.0f;

        // Runtime block.
        u32 jointId = kInvalidId;
        bool lastActive = false;

        void Serialize(core::Serializer& serializer);
    };

    // Moves the entity as a capsule character.
    struct CharacterComponent
    {
        f32 radius = 0.35f;
        f32 halfHeight = 0.55f;
        f32 maxSlopeDegrees = 50.0f;
        f32 mass = 70.0f;
        f32 maxStrength = 500.0f;
        f32 stepUp = 0.4f;
        f32 stepDown = 0.5f;

        // Runtime block.
        core::Float3 moveVelocity;
        f32 jumpSpeed = 0.0f;
        f32 launchSpeed = 0.0f;
        bool launchPending = false;
        core::Float3 teleportTarget;
        bool teleportPending = false;
        bool velocityOverride = false;
        core::Float3 overrideVelocity;
        u32 characterId = kInvalidId;
        bool lastActive = false;
        u8 groundState = 3;
        core::Float3 previousPosition;
        core::Float3 currentPosition;
        core::Float3 velocity;
        core::Float3 groundNormal{0.0f, 1.0f, 0.0f};

        void Serialize(core::Serializer& serializer);

        // Script requests, used by the next fixed step. Walks at (x, 0, z) and ends a drive.
        void Move(f32 velocityX, f32 velocityZ);
        // The whole velocity, gravity included, until the next Move.
        void Drive(f32 x, f32 y, f32 z);
        void DriveVector(core::Float3 velocity) { Drive(velocity.x, velocity.y, velocity.z); }
        // Jumps at the first step on ground.
        void Jump(f32 speed) { jumpSpeed = speed; }
        // Leaves at the next step whatever the ground.
        void Launch(f32 speed);
        // Teleports at the next step.
        void SetPosition(f32 x, f32 y, f32 z);
        void SetPositionVector(core::Float3 position) { SetPosition(position.x, position.y, position.z); }
        bool Grounded() const { return groundState == 0; }
        // The position after the last fixed step (not interpolated).
        f32 PositionX() const { return currentPosition.x; }
        f32 PositionY() const { return currentPosition.y; }
        f32 PositionZ() const { return currentPosition.z; }
    };

    // The per-scene physics configuration.
    struct PhysicsSceneSettings
    {
        core::Float3 gravity{0.0f, -9.81f, 0.0f};
        // Collision sub-steps per fixed step; 0 or less means 1.
        i32 collisionSteps = 1;
        bool debugDraw = false;
        // Display names of the collision groups (editors only).
        core::Array<core::WideString> groupNames;
        // Entry i: bit j set when group i may collide with group j; missing entries allow all.
        core::Array<u32> groupCollides;

        void Serialize(core::Serializer& serializer);
        // The world's creation record from these settings.
        PhysicsWorldSettings MakeWorldSettings() const;
    };
} // namespace physics

namespace rtti::engine::physics
{
    // Describes the four components, their enums and the settings; once per process.
    void EnsureTypesRegistered();
} // namespace rtti::engine::physics
