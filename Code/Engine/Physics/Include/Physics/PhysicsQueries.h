#pragma once
// PhysicsQueries: the ray query that other scene systems reach through
// SceneSystem::AsPhysicsQueries (the renderer's light sampling casts its shadow rays with it).

#include "Core/Math/Vector.h"

namespace physics
{
    // The nearest hit of a ray: its distance along the ray, the point and the surface normal.
    struct RayHit
    {
        f32 distance = 0.0f;
        core::Float3 point;
        core::Float3 normal;
    };

    class PhysicsQueries
    {
    public:
        virtual ~PhysicsQueries() = default;
        // True with the nearest hit in out when the ray from origin along direction (not
        // normalised here) hits a body of the groups in groupMask within maxDistance; triggers
        // are not hit. False when there is no world or nothing is hit.
        virtual bool RayCast(const core::Float3& origin, const core::Float3& direction, f32 maxDistance, u32 groupMask,
                             RayHit& out) = 0;
    };
} // namespace physics
