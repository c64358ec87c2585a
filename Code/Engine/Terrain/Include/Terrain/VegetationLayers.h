#pragma once
// The two kinds of vegetation layer a terrain vegetation component holds: a procedural layer
// scatters one mesh over the terrain by its placement rule; a prop layer keeps props a brush
// placed one by one. Both open with the same block of rules (mesh, materials, scale, slope and
// height limits, fading, shadows, the per-chunk budget, visibility, trunk collision), and each
// comes down to one VegetationPlacementParams record for the scatter and the drawing. The
// placement enum and the two layer types are reflected (rtti::foundation::vegetation and
// rtti::engine::vegetation).

#include "Core/Containers/Array.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Vector.h"
#include "Core/Text/String.h"
#include "Render/Components/MaterialRef.h"
#include "Render/Components/RenderComponents.h"
#include "Terrain/VegetationScatter.h"

namespace terrain
{
    // The most instances one chunk of one layer may hold: a stored maxInstancesPerChunk above it
    // is clamped on read (with a warning) and when the scatter's rules are made.
    inline constexpr u32 kMaxInstancesPerChunkCeiling = 65536;

    // The rules both layer kinds open with.
    struct VegetationLayerBase
    {
        core::WideString name;
        render::MeshRef mesh;
        core::Array<render::MaterialRef> materials;
        core::Float2 scaleRange{0.8f, 1.2f};
        f32 maxSlopeDegrees = 35.0f;
        core::Float2 heightRange{-1000000.0f, 1000000.0f};
        bool alignToNormal = false;
        f32 fadeStart = 40.0f;
        f32 fadeEnd = 80.0f;
        bool castShadows = false;
        u32 maxInstancesPerChunk = 4096;
        bool visible = true;
        // A solid trunk round each instance (metres, scaled with it); 0 is scenery only.
        f32 collisionRadius = 0.0f;
        f32 collisionHeight = 0.0f;
        u8 collisionGroup = 0;
    };

    struct ProceduralVegetationLayer : VegetationLayerBase
    {
        VegetationPlacement placement = VegetationPlacement::Mask;
        u32 splatLayer = 0;
        f32 splatThreshold = 0.25f;
        u32 maskPlane = 0;
        f32 density = 2.0f;

        // The shared rules, then placement, splat layer and threshold, mask plane and density as
        // they are (a placement byte that names no constant passes through).
        VegetationPlacementParams PlacementParams() const;
    };

    struct PropVegetationLayer : VegetationLayerBase
    {
        // One terrain-local transform per placed prop (stored, not reflected).
        core::Array<core::Float4x4> instances;

        // The shared rules, uniform placement and density 0.
        VegetationPlacementParams PlacementParams() const;
    };

    // The placement enum's constants and the two layer types' records (once per process).
    void RegisterVegetationLayerTypes();
} // namespace terrain
