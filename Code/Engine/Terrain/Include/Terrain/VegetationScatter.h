#pragma once
// Vegetation placement, chunk by chunk: the flat parameter record a layer's rules come down to,
// the procedural scatter of one chunk (candidates drawn from a generator seeded per entity, layer
// and chunk, kept by the placement weight, slope and height window, within the per-chunk budget),
// and the selection of hand-placed props that fall in a chunk. Pure functions of the terrain data:
// the same inputs always give the same instances, in terrain-local space.

#include "Core/Containers/Array.h"
#include "Core/Math/AABB.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Guid.h"
#include "Core/Text/String.h"
#include "TerrainData/TerrainChunks.h"

namespace terrain
{
    class Heightfield;
    class SplatWeights;
    class VegetationMask;

    // Where a layer grows (the stored byte; 3 and above 4 name nothing and grow nothing).
    enum class VegetationPlacement : u8
    {
        Uniform = 0,
        Splat = 1,
        Mask = 2,
        SplatTimesMask = 4,
    };

    // A layer's rules as the scatter and the drawing read them.
    struct VegetationPlacementParams
    {
        u8 placement = static_cast<u8>(VegetationPlacement::Splat);
        u32 splatLayer = 0;
        f32 splatThreshold = 0.25f;
        u32 maskPlane = 0;
        // Instances per square metre.
        f32 density = 2.0f;
        core::Float2 scaleRange{0.8f, 1.2f};
        f32 maxSlopeDegrees = 35.0f;
        core::Float2 heightRange{-1000000.0f, 1000000.0f};
        bool alignToNormal = false;
        f32 fadeStart = 40.0f;
        f32 fadeEnd = 80.0f;
        bool castShadows = false;
        u32 maxInstancesPerChunk = 4096;
    };

    // One chunk's instances (terrain-local, translation in row 3) and its budget report.
    struct VegetationScatterResult
    {
        core::Array<core::Float4x4> instances;
        // The chunk's bounds, grown by the instance radius when an instance was kept.
        core::AABB bounds;
        // Candidates wanted, or drawn before the budget stopped the scatter.
        u32 count = 0;
        // The density asked for, or reached when the budget stopped the scatter.
        f32 density = 0.0f;
        bool overBudget = false;
    };

    // The layer key of procedural layer i is i; of prop layer i, i | 0x80000000.
    inline constexpr u32 kPropLayerBit = 0x80000000u;

    // FNV-1a 64 over the entity's Guid bytes, the layer key, col and row (least significant byte
    // first); 0 becomes 1.
    u64 ChunkSeed(const core::Guid& entity, u32 layerKey, i32 col, i32 row);
    // "procedural layer 3", "prop layer 7".
    core::WideString DescribeLayer(u32 layerKey);
    // The share (0..1) of the placement at terrain-local (x, z); 0 over a hole cell.
    f32 PlacementWeight(const VegetationPlacementParams& params, const Heightfield& field, const SplatWeights* weights,
                        const VegetationMask* mask, f32 x, f32 z);
    // Row vectors: (cos a, 0, -sin a), (0, 1, 0), (sin a, 0, cos a).
    core::Float4x4 RotationY(f32 angle);
    // Rows (tangent, normal, bitangent): the yaw turned into the plane of the normal.
    core::Float4x4 AlignToNormal(core::Float3 normal, f32 angle);
    // The procedural scatter of one chunk.
    void ScatterVegetationChunk(u64 seed, const VegetationChunk& chunk, const Heightfield& field, const SplatWeights* weights,
                                const VegetationMask* mask, const VegetationPlacementParams& params,
                                const core::AABB& meshBounds, VegetationScatterResult& out);
    // The placed props whose translation falls in the chunk (those outside the terrain in the
    // nearest edge chunk), minus those over hole cells.
    void SelectPlacedInstances(const VegetationChunk& chunk, const VegetationChunk& first, i32 chunksPerSide,
                               const Heightfield& field, core::Span<const core::Float4x4> placed,
                               const VegetationPlacementParams& params, const core::AABB& meshBounds,
                               VegetationScatterResult& out);
} // namespace terrain
