#pragma once
// Light extraction: the scene's enabled LightComponents become the frame's light records; the
// first shadow-casting directional light becomes the sun, and shadow-casting point and spot
// lights compete for 16 shadow-map slots per update class (realtime, static), nearest first.
// LightAt evaluates the same light model at a point, with a physics ray per shadowed light.
// Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Vector.h"
#include "Render/Core/ExtractFrame.h"
#include "Scene/Handles.h"

namespace physics
{
    class PhysicsQueries;
}

namespace scene
{
    class Scene;
}

namespace render
{
    struct LightComponent;

    // Shadow-map slots of one update class.
    inline constexpr u32 kShadowSlotsPerClass = 16;

    // One shadow-casting point or spot light competing for shadow slots.
    struct ShadowCandidate
    {
        u32 light = 0; // index of its light record
        u32 type = 0;
        core::Float3 position;
        core::Float3 direction;
        f32 range = 0.0f;
        f32 outerAngle = 0.0f;
        bool isStatic = false;
        f32 normalBias = 0.0f;
        f32 depthBias = 0.0f;
        u32 slots = 1; // 6 for a point light, 1 for a spot light
        f32 beyondRange = 0.0f;
        f32 distance = 0.0f;
        bool selected = false;
    };

    // The record of an enabled light under its entity's world matrix, without a shadow slot.
    LightRecord MakeLightRecord(const LightComponent& light, const core::Float4x4& world);
    // Stable sort of candidate indices by distance beyond range, then distance; a NaN key never
    // moves past another element. Allocation-free up to 32 candidates.
    void SortShadowCandidates(core::Array<u32>& indices, core::Span<const ShadowCandidate> candidates);
    // Records, shadow requests and the sun of the scene's lights; nothing without a light storage.
    void ExtractLights(scene::Scene* scene, ExtractFrame& frame);

    // The light arriving at `point`: the ambient term plus every enabled light's, shadowed by a
    // ray per shadow-casting light when the scene offers physics queries (rays use `groupMask`).
    core::Float3 LightAt(scene::Scene* scene, const core::Float3& point, u32 groupMask);
    // One light's contribution added to `sum`.
    void AccumulateLight(const scene::Scene* scene, const LightComponent& light, scene::EntityHandle entity,
                         const core::Float3& point, physics::PhysicsQueries* queries, u32 groupMask, core::Float3& sum);
} // namespace render
