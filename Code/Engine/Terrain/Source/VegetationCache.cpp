/*
 * Keeps a batch of instances per terrain chunk for one vegetation layer, and supplies the hashes
 * that show whether a layer's inputs have changed. ResetLayerCache pairs batches[i] with
 * chunks[i]; a dirty rectangle of grid samples is turned into chunk indexes by ChunksTouched.
 * UpdateBatchWorld derives world matrices and a bounding sphere from a batch's local data, and
 * ReleaseBatch gives that data up. FadeFactor and FadedCount thin a number of instances by
 * distance.
 */
#include "Terrain/VegetationCache.h"

#include "TerrainData/Heightfield.h"

#include <cmath>
#include <cstring>

namespace terrain
{
    namespace
    {
        constexpr u64 kFnvPrime = 0x100000001b3ull;

        void HashBytes(u64& h, const void* data, usize size)
        {
            const u8* bytes = static_cast<const u8*>(data);
            for (usize i = 0; i < size; ++i)
            {
                h ^= bytes[i];
                h *= kFnvPrime;
            }
        }

        // Little-endian bytes whatever the host: the hashes are the same on every machine.
        void HashU32(u64& h, u32 value)
        {
            for (u32 i = 0; i < 4; ++i)
            {
                h ^= (value >> (8 * i)) & 0xFF;
                h *= kFnvPrime;
            }
        }

        void HashF32(u64& h, f32 value)
        {
            u32 bits = 0;
            std::memcpy(&bits, &value, 4);
            HashU32(h, bits);
        }

        core::Float3 TransformPoint(const core::Float3& p, const core::Float4x4& m)
        {
            return core::Float3(p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0) + m(3, 0),
                                p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1) + m(3, 1),
                                p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2) + m(3, 2));
        }

        i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

        f32 Clamp01(f32 v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
    } // namespace

    void VegetationDirtyRect::Extend(i32 x, i32 z)
    {
        x0 = x < x0 ? x : x0;
        z0 = z < z0 ? z : z0;
        x1 = x > x1 ? x : x1;
        z1 = z > z1 ? z : z1;
    }

    u64 LayerCacheKey(scene::EntityHandle entity, u32 layerKey)
    {
        u64 h = entity.ToU64();
        HashU32(h, layerKey);
        return h;
    }

    // Covers the settings that decide which instances a chunk gets. Fade distances and castShadows
    // are left out because the scatter does not read them, so changing them leaves the hash as it
    // was. A new setting that moves instances must be added here.
    u64 HashPlacementParams(const VegetationPlacementParams& p)
    {
        u64 h = 0xcbf29ce484222325ull;
        HashBytes(h, &p.placement, 1);
        HashU32(h, p.splatLayer);
        HashF32(h, p.splatThreshold);
        HashU32(h, p.maskPlane);
        HashF32(h, p.density);
        HashF32(h, p.scaleRange.x);
        HashF32(h, p.scaleRange.y);
        HashF32(h, p.maxSlopeDegrees);
        HashF32(h, p.heightRange.x);
        HashF32(h, p.heightRange.y);
        u8 align = p.alignToNormal ? 1 : 0;
        HashBytes(h, &align, 1);
        HashU32(h, p.maxInstancesPerChunk);
        return h;
    }

    u64 HashPlacedInstances(core::Span<const core::Float4x4> instances)
    {
        u64 h = 0x9e3779b97f4a7c15ull;
        const u64 count = instances.Size();
        HashU32(h, static_cast<u32>(count));
        HashU32(h, static_cast<u32>(count >> 32));
        for (const core::Float4x4& m : instances)
        {
            for (u32 i = 0; i < 16; ++i)
                HashF32(h, m.m[i]);
        }
        return h;
    }

    void ChunksTouched(const VegetationDirtyRect& rect, i32 n, core::Array<u32>& out)
    {
        if (rect.IsEmpty() || n < 1)
            return;
        // A sample on a chunk border belongs to both neighbours, hence the -1 on the low side.
        // With 64 quads a chunk, x0 = x1 = 64 gives c0 = 63 / 64 = 0 and c1 = 64 / 64 = 1. At x0 =
        // 0 the division truncates -1 / 64 to 0, and the last border is clamped to n - 1.
        const i32 c0 = Clamp((rect.x0 - 1) / kChunkQuads, 0, n - 1), c1 = Clamp(rect.x1 / kChunkQuads, 0, n - 1);
        const i32 r0 = Clamp((rect.z0 - 1) / kChunkQuads, 0, n - 1), r1 = Clamp(rect.z1 / kChunkQuads, 0, n - 1);
        for (i32 r = r0; r <= r1; ++r)
        {
            for (i32 c = c0; c <= c1; ++c)
            {
                const u32 index = static_cast<u32>(r * n + c);
                bool seen = false;
                for (u32 listed : out)
                    seen = seen || listed == index;
                if (!seen)
                    out.PushBack(index);
            }
        }
    }

    bool DirtyRectFromRegion(f32 uMin, f32 vMin, f32 uMax, f32 vMax, i32 size, VegetationDirtyRect& out)
    {
        // NaN bounds compare false everywhere: they fail these tests and record nothing.
        if (size <= 1 || !(uMin <= uMax) || !(vMin <= vMax))
            return false;
        // Floor and ceil round outwards, so the samples on both sides of an edge are included:
        // with size 257, a region at u = 0.501 gives 128.256, hence x0 = 128 and x1 = 129.
        const f32 m = static_cast<f32>(size - 1);
        const i32 last = size - 1;
        // Clamped to 0..1 first, so the products are finite and within the grid before they turn integer.
        out.x0 = Clamp(static_cast<i32>(std::floor(m * Clamp01(uMin))), 0, last);
        out.x1 = Clamp(static_cast<i32>(std::ceil(m * Clamp01(uMax))), 0, last);
        out.z0 = Clamp(static_cast<i32>(std::floor(m * Clamp01(vMin))), 0, last);
        out.z1 = Clamp(static_cast<i32>(std::ceil(m * Clamp01(vMax))), 0, last);
        return !out.IsEmpty();
    }

    // Falls from 1 at s to 0 at e along a smoothstep curve: with s = 10, e = 20 and d = 12.5, t is
    // 0.25 and the result 1 - 2.5 * 0.0625 = 0.84375. The test on e comes first, so s >= e makes a
    // hard cut at e and no division by zero.
    f32 FadeFactor(f32 d, f32 s, f32 e)
    {
        if (d >= e)
            return 0.0f;
        if (d <= s || s >= e)
            return 1.0f;
        const f32 t = (d - s) / (e - s);
        return 1.0f - (3.0f - 2.0f * t) * t * t;
    }

    u32 FadedCount(u32 n, f32 f)
    {
        if (!(f > 0.0f))
            return 0;
        if (f >= 1.0f)
            return n;
        // Rounds to the nearest whole count in 64-bit floats, as a 32-bit float cannot hold every
        // count above 2^24: n = 10 and f = 0.25 give 2.5 + 0.5 = 3. A NaN f has already returned
        // 0.
        const f64 faded = std::trunc(static_cast<f64>(n) * static_cast<f64>(f) + 0.5);
        return faded < static_cast<f64>(n) ? static_cast<u32>(faded) : n;
    }

    // Built from addresses and cut to 24 bits, so a key holds for one run only and two pairs can
    // share one; it suits grouping, not identity.
    u32 VegetationBatchKey(const void* mesh, const void* firstMaterial)
    {
        const u64 m = static_cast<u64>(reinterpret_cast<uintptr_t>(mesh));
        const u64 f = static_cast<u64>(reinterpret_cast<uintptr_t>(firstMaterial));
        return static_cast<u32>(((f >> 4) + (m >> 4) * 435) & 0xFFFFFFu);
    }

    void ResetLayerCache(VegetationLayerCache& cache, const Heightfield& field, const core::Guid& entityGuid, u32 layerKey)
    {
        cache.entityGuid = entityGuid;
        cache.layerKey = layerKey;
        cache.heightfieldId = field.Id();
        cache.heightfieldRevision = field.Revision();
        cache.splatId = cache.splatRevision = cache.maskId = cache.maskRevision = 0;
        cache.worldValid = false;
        cache.chunks.Clear();
        BuildVegetationChunks(field, cache.chunks);
        cache.chunksPerSide = ChunksPerSide(field.Size());
        cache.batches.Clear();
        cache.builtInstances = 0;
        // The batches were cleared first, so these are new ones and not leftovers of the old grid.
        // A seed depends on column and row, so a rebuilt chunk gets the same seed.
        cache.batches.Resize(cache.chunks.Size());
        for (usize i = 0; i < cache.chunks.Size(); ++i)
            cache.batches[i].seed = ChunkSeed(entityGuid, layerKey, cache.chunks[i].col, cache.chunks[i].row);
    }

    void MarkAllBatchesDirty(VegetationLayerCache& cache)
    {
        for (VegetationBatch& batch : cache.batches)
            batch.dirty = true;
    }

    void ReleaseBatch(VegetationLayerCache& cache, VegetationBatch& batch)
    {
        if (batch.built)
        {
            // The size must be read before the arrays are dropped below. The subtraction stops at
            // 0 instead of wrapping round.
            const u64 held = batch.localInstances.Size();
            cache.builtInstances = cache.builtInstances > held ? cache.builtInstances - held : 0;
        }
        batch.built = false;
        batch.dirty = true;
        // Assigning empty arrays gives the blocks back; clearing would keep them.
        batch.localInstances = core::Array<core::Float4x4>();
        batch.worldInstances = core::Array<core::Float4x4>();
        batch.localBounds = core::AABB::Empty();
        batch.worldCenter = core::Float3();
        batch.worldRadius = 0.0f;
    }

    void UpdateBatchWorld(VegetationLayerCache& cache, VegetationBatch& batch)
    {
        const usize count = batch.localInstances.Size();
        batch.worldInstances.Resize(count);
        for (usize i = 0; i < count; ++i)
            batch.worldInstances[i] = core::Float4x4::Mul(batch.localInstances[i], cache.world);
        const core::AABB& local = batch.localBounds;
        ++batch.version;
        if (local.min.x > local.max.x || local.min.y > local.max.y || local.min.z > local.max.z)
        {
            // Nothing placed: a point at the terrain's origin, never an infinite sphere.
            batch.worldCenter = TransformPoint(core::Float3(0.0f, 0.0f, 0.0f), cache.world);
            batch.worldRadius = 0.0f;
            return;
        }
        core::AABB box = core::AABB::Empty();
        for (u32 k = 0; k < 8; ++k)
        {
            // The three low bits of k pick min or max per axis: k = 5 takes max x, min y, max z.
            // Under a rotation all eight corners are needed, since the min and max corners alone
            // would not bound the box.
            const core::Float3 corner((k & 1) ? local.max.x : local.min.x, (k & 2) ? local.max.y : local.min.y,
                                      (k & 4) ? local.max.z : local.min.z);
            box.Expand(TransformPoint(corner, cache.world));
        }
        batch.worldCenter = box.Center();
        batch.worldRadius = core::Float3::Length(box.Extents());
    }
} // namespace terrain
