#pragma once
// The per-layer caches of the vegetation storage: one per entity and layer, holding the layer's
// chunk grid and one batch of instances per chunk (terrain-local as scattered, and world-space for
// drawing), with the identities, revisions and hashes everything was built from, so that a frame
// rebuilds only the chunks whose inputs changed and a moved terrain only re-multiplies matrices.
// Also the distance fade both the extraction and its tests share.

#include "Core/Containers/Array.h"
#include "Core/Math/AABB.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Guid.h"
#include "Core/RefCounted.h"
#include "Scene/Handles.h"
#include "Terrain/VegetationScatter.h"

namespace materials
{
    class Material;
}

namespace terrain
{
    // Terrain-local instances the built batches of one procedural layer hold at most (64 MB of
    // matrices in both spaces): 8 chunks at the per-chunk ceiling, thousands of grass chunks.
    inline constexpr u64 kMaxBuiltInstancesPerLayer = u64{1} << 19;
    // Procedural instances one extraction pass scatters at most (one chunk at the per-chunk ceiling):
    // a layer at its ceiling builds one chunk a frame instead of several in one long frame.
    inline constexpr u64 kScatteredInstancesPerExtract = u64{1} << 16;

    // An inclusive rectangle of heightfield samples whose content changed.
    struct VegetationDirtyRect
    {
        i32 x0 = 0;
        i32 z0 = 0;
        i32 x1 = -1;
        i32 z1 = -1;

        bool IsEmpty() const { return x1 < x0 || z1 < z0; }
        i32 Width() const { return IsEmpty() ? 0 : x1 - x0 + 1; }
        i32 Height() const { return IsEmpty() ? 0 : z1 - z0 + 1; }
        void Extend(i32 x, i32 z);
    };

    // One chunk's instances.
    struct VegetationBatch
    {
        // The chunk's seed; also the instance set's identity in the draw records.
        u64 seed = 0;
        // +1 whenever worldInstances is recomputed.
        u32 version = 0;
        bool built = false;
        bool dirty = true;
        core::Array<core::Float4x4> worldInstances;
        core::Array<core::Float4x4> localInstances;
        core::AABB localBounds = core::AABB::Empty();
        core::Float3 worldCenter;
        f32 worldRadius = 0.0f;
        // The storage's use count when the batch was last built or drawn: the least recently used
        // built batches are released first when a layer holds more than its budget.
        u64 lastUsed = 0;
    };

    struct VegetationLayerCache
    {
        // Which layer of which entity this cache is: two keys that hash alike still get two caches.
        scene::EntityHandle entity;
        core::Guid entityGuid;
        u32 layerKey = 0;
        u64 heightfieldId = 0;
        u64 heightfieldRevision = 0;
        u64 splatId = 0;
        u64 splatRevision = 0;
        u64 maskId = 0;
        u64 maskRevision = 0;
        u64 placedHash = 0;
        u64 paramsHash = 0;
        u64 meshId = 0;
        core::Float4x4 world = core::Float4x4::Identity();
        bool worldValid = false;
        i32 chunksPerSide = 0;
        core::Array<VegetationChunk> chunks;
        core::Array<VegetationBatch> batches;
        bool touched = false;
        // Terrain-local instances held by the built batches.
        u64 builtInstances = 0;
        bool budgetWarned = false;
        bool meshWarned = false;
        // The layer's materials for drawing, one per slot, null where a slot does not resolve.
        core::Array<core::Ref<materials::Material>> materials;
    };

    // FNV-1a 64 from the entity handle (generation high, index low) over the layer key's bytes.
    u64 LayerCacheKey(scene::EntityHandle entity, u32 layerKey);
    // FNV-1a 64 over the rules that change what the scatter places (not fading or shadows).
    u64 HashPlacementParams(const VegetationPlacementParams& params);
    // FNV-1a 64 (golden-ratio basis) over the count and every matrix's bytes.
    u64 HashPlacedInstances(core::Span<const core::Float4x4> instances);
    // The chunks (row * n + col, each once) whose samples the rectangle touches; a sample on a
    // chunk seam touches both sides.
    void ChunksTouched(const VegetationDirtyRect& rect, i32 chunksPerSide, core::Array<u32>& out);
    // A dirty rectangle from a 0..1 region across the terrain; nothing for an inverted region.
    bool DirtyRectFromRegion(f32 uMin, f32 vMin, f32 uMax, f32 vMax, i32 size, VegetationDirtyRect& out);

    // 1 inside fadeStart, 0 from fadeEnd on, one minus smoothstep between (1 when start >= end).
    f32 FadeFactor(f32 distance, f32 fadeStart, f32 fadeEnd);
    // The prefix of n a fade factor draws: trunc(n * f + 0.5), at most n.
    u32 FadedCount(u32 n, f32 factor);
    // Items of the same mesh and first material share the low 24 bits.
    u32 VegetationBatchKey(const void* mesh, const void* firstMaterial);

    // Empties the grid and rebuilds chunks and (dirty, unbuilt) batches with their seeds.
    void ResetLayerCache(VegetationLayerCache& cache, const Heightfield& field, const core::Guid& entityGuid, u32 layerKey);
    void MarkAllBatchesDirty(VegetationLayerCache& cache);
    // Frees a built batch's instances and leaves it dirty, to be built again when next needed.
    void ReleaseBatch(VegetationLayerCache& cache, VegetationBatch& batch);
    // worldInstances = localInstances x world; the bounding sphere from the local bounds' corners.
    void UpdateBatchWorld(VegetationLayerCache& cache, VegetationBatch& batch);
} // namespace terrain
