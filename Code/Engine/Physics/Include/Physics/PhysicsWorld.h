#pragma once
// PhysicsWorld: one running rigid-body simulation with its bodies, joints and characters, its
// collision layers and the contact events of its steps. One thread drives it; nothing inside it
// runs on other threads. The simulation library stays behind this interface.

#include "Core/Memory/Allocator.h"
#include "Physics/PhysicsTypes.h"

namespace physics
{
    struct PhysicsWorldState;

    // Takes a reference on the process-wide contact routing; the first installs it.
    void AcquirePhysicsRuntime();
    // Drops a reference; the last uninstalls the routing.
    void ReleasePhysicsRuntime();
    // The number of references held (worlds and stand-alone shape builds).
    i32 PhysicsRuntimeReferences();

    // One simulation. Not copyable; owns everything it creates.
    class PhysicsWorld
    {
    public:
        // A live world, its state allocated from allocator (which must outlive the world).
        PhysicsWorld(core::Allocator& allocator, const PhysicsWorldSettings& settings);
        ~PhysicsWorld();
        PhysicsWorld(const PhysicsWorld&) = delete;
        PhysicsWorld& operator=(const PhysicsWorld&) = delete;

        // Advances by deltaTime in collisionSteps equal sub-steps (at least 1); returns 0.
        u32 Step(f32 deltaTime, i32 collisionSteps);
        // Appends the events recorded since the last take and forgets them.
        void TakeContactEvents(core::Array<ContactEvent>& out);
        core::Float3 GetGravity() const;
        // Takes effect from the next step.
        void SetGravity(core::Float3 gravity);

        // Bodies. Ids of removed bodies miss: their operations do nothing or answer neutral values.
        // A new body, or kInvalidId when its shape does not build or the world is full.
        BodyId CreateBody(const BodyDesc& desc);
        void RemoveBody(BodyId body);
        u32 GetBodyCount() const;
        // Body origin and rotation; the origin and identity for a missing body.
        void GetBodyPositionAndRotation(BodyId body, core::Float3& position, core::Quaternion& rotation) const;
        u64 GetBodyUserData(BodyId body) const;
        // Whether the body is awake.
        bool IsBodyActive(BodyId body) const;
        // 1 (kinematic) or 2 (dynamic) for a live moving body; 0 otherwise.
        u8 GetBodyMotion(BodyId body) const;
        // Kinematic bodies only: moves towards the pose over dt (spread over the next step).
        void MoveKinematic(BodyId body, core::Float3 position, core::Quaternion rotation, f32 dt);
        // Teleports the body and wakes it.
        void SetBodyTransform(BodyId body, core::Float3 position, core::Quaternion rotation);
        // Dynamic bodies only: a force for the next step.
        void AddForce(BodyId body, core::Float3 force);
        // Dynamic bodies only: changes the velocity by impulse / mass at once.
        void AddImpulse(BodyId body, core::Float3 impulse);
        // Moving bodies only (clamped to 500 m/s); wakes the body unless the velocity is zero.
        void SetLinearVelocity(BodyId body, core::Float3 velocity);
        core::Float3 GetLinearVelocity(BodyId body) const;
        core::Float3 GetAngularVelocity(BodyId body) const;
        // The mass of a dynamic body; 0 otherwise.
        f32 GetBodyMass(BodyId body) const;
        // Diagonal of the local inverse inertia of a dynamic body; zero otherwise.
        core::Float3 GetBodyInverseInertia(BodyId body) const;
        // Every live body id, in slot order.
        void ListBodies(core::Array<BodyId>& out) const;

        // Queries, filtered by a group mask (bit g accepts bodies of collision group g).
        // Closest hit of the ray origin + direction x maxDistance; hit untouched on a miss.
        bool CastRay(core::Float3 origin, core::Float3 direction, f32 maxDistance, PhysicsHit& hit, u32 groupMask,
                     bool ignoreTriggers);
        // Closest hit of the swept shape; a start inside a body reports fraction 0. False also for an
        // invalid shape.
        bool CastShape(const QueryShape& shape, core::Float3 origin, core::Quaternion rotation, core::Float3 direction,
                       f32 maxDistance, PhysicsHit& hit, u32 groupMask);
        // Bodies touching the shape, each once; false (and empty) for an invalid shape.
        bool CollideShape(const QueryShape& shape, core::Float3 position, core::Quaternion rotation,
                          core::Array<BodyId>& bodies, u32 groupMask);
        // Bodies whose sub-shapes contain the point, once per sub-shape.
        void CollidePoint(core::Float3 point, core::Array<BodyId>& bodies, u32 groupMask);

        // Joints: ids index a table whose freed slots are reused.
        u32 CreateJoint(const JointDesc& desc);
        void RemoveJoint(u32 joint);
        // Hinge and slider only.
        void SetJointMotor(u32 joint, bool enabled, f32 targetVelocity);
        bool JointUsesBody(u32 joint, BodyId body) const;

        // Characters: ids index a table whose freed slots are reused. A size that is not finite
        // and above 0 gives kInvalidId.
        u32 CreateCharacter(const CharacterDesc& desc);
        // Frees the slot; no trigger exits are reported for it.
        void RemoveCharacter(u32 character);
        // Moves the character by its velocity over dt, then reports its trigger crossings.
        void UpdateCharacter(u32 character, f32 dt);
        core::Float3 GetCharacterPosition(u32 character) const;
        void SetCharacterPosition(u32 character, core::Float3 position);
        core::Float3 GetCharacterVelocity(u32 character) const;
        void SetCharacterVelocity(u32 character, core::Float3 velocity);
        void SetCharacterMaxStrength(u32 character, f32 maxStrength);
        CharacterGroundState GetCharacterGroundState(u32 character) const;
        // The ground normal while supported, else (0, 1, 0).
        core::Float3 GetCharacterGroundNormal(u32 character) const;

        // The inner state (for the implementation's own files).
        PhysicsWorldState* State() const { return m_state.Get(); }

    private:
        core::UniquePtr<PhysicsWorldState> m_state;
    };
} // namespace physics
