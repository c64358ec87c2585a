#pragma once
// The script surface of physics: ScenePhysics (the read-only scene property "physics", a value
// that only names its scene) with its ray, sphere and overlap queries, gravity, body pushes and
// character requests, and RayCastHit, the answer of the casts. Every member resolves the scene,
// its physics system and world first and answers documented defaults when something is gone.
// Scripts reach them through their reflection records only. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Math/Guid.h"
#include "Core/Math/Vector.h"
#include "Scene/Handles.h"

namespace physics
{
    struct RigidBodyComponent;
    struct CharacterComponent;

    // The answer of a cast or nearest-overlap query; the preset when nothing was hit.
    struct RayCastHit
    {
        scene::SceneHandle scene;
        u32 body = 0xFFFFFFFFu;
        // The hit body's user value (the entity handle with its halves exchanged).
        u64 entity = 0;
        bool hit = false;
        f32 distance = -1.0f;
        core::Float3 position;
        core::Float3 normal;
        i32 surface = 0;

        // The hit entity while it lives, else the invalid Entity.
        scene::Entity Entity() const;
        // The material asset id of the hit entity's rigid body, else the nil Guid.
        core::Guid Material() const;
        // Pushes the hit body (dynamic bodies only) while its world exists.
        void Impulse(f32 x, f32 y, f32 z) const;
    };

    struct ScenePhysics
    {
        scene::SceneHandle handle;

        RayCastHit RayCast(core::Float3 from, core::Float3 direction, f32 maxDistance) const;
        RayCastHit RayCastMasked(core::Float3 from, core::Float3 direction, f32 maxDistance, u32 groupMask) const;
        RayCastHit RayCastNumbers(f32 fromX, f32 fromY, f32 fromZ, f32 dirX, f32 dirY, f32 dirZ, f32 maxDistance) const;
        RayCastHit SphereCast(core::Float3 from, core::Float3 direction, f32 maxDistance, f32 radius) const;
        RayCastHit SphereCastMasked(core::Float3 from, core::Float3 direction, f32 maxDistance, f32 radius,
                                    u32 groupMask) const;
        RayCastHit SphereCastNumbers(f32 fromX, f32 fromY, f32 fromZ, f32 dirX, f32 dirY, f32 dirZ, f32 maxDistance,
                                     f32 radius) const;
        RayCastHit NearestOverlap(core::Float3 center, f32 radius) const;
        RayCastHit NearestOverlapMasked(core::Float3 center, f32 radius, u32 groupMask) const;
        RayCastHit NearestOverlapNumbers(f32 x, f32 y, f32 z, f32 radius, i32 groupMask) const;
        core::Array<scene::Entity> OverlapSphere(core::Float3 center, f32 radius) const;
        core::Array<scene::Entity> OverlapSphereMasked(core::Float3 center, f32 radius, u32 groupMask) const;
        core::Array<scene::Entity> OverlapSphereNumbers(f32 x, f32 y, f32 z, f32 radius, i32 groupMask) const;
        void SetGravity(core::Float3 gravity);
        void SetGravityNumbers(f32 x, f32 y, f32 z);
        core::Float3 Gravity() const;
        f32 GravityY() const;
        f32 BodyCount() const;
        void ApplyImpulse(scene::Entity entity, core::Float3 impulse);
        void ApplyImpulseNumbers(scene::Entity entity, f32 x, f32 y, f32 z);
        void SetVelocity(scene::Entity entity, core::Float3 velocity);
        void SetVelocityNumbers(scene::Entity entity, f32 x, f32 y, f32 z);
        core::Float3 Velocity(scene::Entity entity) const;
        void SetForce(scene::Entity entity, core::Float3 force);
        void SetForceNumbers(scene::Entity entity, f32 x, f32 y, f32 z);
        void MoveCharacter(scene::Entity entity, f32 velocityX, f32 velocityZ) const;
        void JumpCharacter(scene::Entity entity, f32 speed) const;
        void LaunchCharacter(scene::Entity entity, f32 speed) const;
        void SetCharacterPosition(scene::Entity entity, core::Float3 position) const;
        bool IsCharacterGrounded(scene::Entity entity) const;
    };

    // The record of a script Entity in the facade's scene: null when the facade's scene is gone, the
    // entity belongs to another scene, or it has no such component (or it is pending removal).
    RigidBodyComponent* FindRigidBodyRecord(scene::SceneHandle facadeScene, const scene::Entity& entity);
    CharacterComponent* FindCharacterRecord(scene::SceneHandle facadeScene, const scene::Entity& entity);
} // namespace physics
