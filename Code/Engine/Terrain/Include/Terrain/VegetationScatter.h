#pragma once
// Vegetation placement, chunk by chunk: the flat parameter record a layer's rules come down to,
// the procedural scatter of one chunk (candidates drawn from a generator seeded per entity, layer
// and chunk, kept by the placement weight, slope and height window, within the per-chunk budget),
// and the selection of hand-placed props that fall in a chunk. Pure functions of the terrain data:
// the same inputs always give the same instances, in terrain-local space.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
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

    // What one stroke of the prop brush did.
    struct PaintResult
    {
        u32 attempts = 0;
        u32 placed = 0;
        u32 rejectedBySpacing = 0;
        u32 rejectedByFilter = 0;
        u32 rejectedByTerrain = 0;
    };

    // Asked with the terrain-local point (x, height, z) and the instance's radius; true rejects it
    // (another layer's prop there, a road, anything the editing tool keeps clear).
    using PaintFilter = core::Function<bool(core::Float3, f32)>;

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
    // The most instances ScatterVegetationChunk can keep in the chunk: the candidates its density
    // asks for there, within the layer's per-chunk budget.
    u32 VegetationScatterBound(const VegetationChunk& chunk, const VegetationPlacementParams& params);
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
    // The prop brush: one stroke of round(pi r^2 density strength) attempts (at most 16384) around
    // the centre, each drawn from the seed, kept when the terrain's slope, height window and holes
    // allow it, when no existing instance nor one placed in this stroke is nearer than
    // spacing x the mesh radius x the scale, and when the filter (may be null) does not reject it;
    // kept ones are appended to `instances`. `existing` may be `instances` itself.
    PaintResult PaintVegetationInstances(u64 seed, const Heightfield& field, const VegetationPlacementParams& params,
                                         const core::AABB& meshBounds, f32 centerX, f32 centerZ, f32 radius, f32 density,
                                         f32 strength, f32 spacing, core::Span<const core::Float4x4> existing,
                                         const PaintFilter* filter, core::Array<core::Float4x4>& instances);
    // Removes, keeping the order of the rest, every instance whose (x, z) lies within the radius
    // (on the circle included); how many it removed.
    u32 EraseInstancesWithin(core::Array<core::Float4x4>& instances, f32 x, f32 z, f32 radius);
    // The instance's (x, z) lies strictly inside the radius of (x, z).
    bool AnyInstanceWithin(const core::Float4x4& instance, f32 x, f32 z, f32 radius);
    // Any of `instances`, or of `more` from index `firstOfMore` on, lies strictly inside the radius.
    bool AnyInstanceWithin(f32 x, f32 z, f32 radius, core::Span<const core::Float4x4> instances,
                           core::Span<const core::Float4x4> more = {}, usize firstOfMore = 0);
} // namespace terrain
