/*
 * Decides where vegetation instances stand on a terrain: scattered from a seed, selected from a
 * list of placed props, or painted with a brush. ScatterVegetationChunk draws candidates for one
 * chunk and tests them against PlacementWeight, slope and height; SelectPlacedInstances picks the
 * placed props of one chunk; PaintVegetationInstances appends new props to a list that
 * EraseInstancesWithin can thin out again. Nothing is kept between calls, so equal inputs give
 * equal results. Matrices use row vectors, with the position in row 3.
 */
#include "Terrain/VegetationScatter.h"

#include "Core/Math/Math.h"
#include "Core/Math/RandomGenerator.h"
#include "Core/Text/Format.h"
#include "TerrainData/Heightfield.h"
#include "TerrainData/SplatWeights.h"
#include "TerrainData/VegetationMask.h"

#include <cstring>

namespace terrain
{
    namespace
    {
        constexpr u64 kStream = 0xda3e39cb94b95bdbull;
        constexpr u32 kMaxCandidates = 1u << 20;
        constexpr u32 kMaxPaintAttempts = 1u << 14;
        constexpr f32 kTwoPi = 6.2831855f;

        void HashBytes(u64& h, const void* data, usize size)
        {
            const u8* bytes = static_cast<const u8*>(data);
            for (usize i = 0; i < size; ++i)
            {
                h ^= bytes[i];
                h *= 0x100000001b3ull;
            }
        }

        void HashU32(u64& h, u32 value)
        {
            const u8 bytes[4] = {static_cast<u8>(value), static_cast<u8>(value >> 8), static_cast<u8>(value >> 16),
                                 static_cast<u8>(value >> 24)};
            HashBytes(h, bytes, 4);
        }

        f32 Min(f32 a, f32 b) { return a < b ? a : b; }
        f32 Max(f32 a, f32 b) { return a > b ? a : b; }

        bool OverHole(const Heightfield& field, f32 x, f32 z)
        {
            if (!field.HasHoles())
                return false;
            i32 ix = 0, iz = 0;
            field.CellAt(x, z, ix, iz);
            return field.IsHoleCell(ix, iz);
        }

        // Scale, rotation, then translation (row vectors).
        core::Float4x4 Placed(const core::Float4x4& rotation, f32 scale, f32 x, f32 y, f32 z)
        {
            core::Float4x4 m = rotation;
            for (u32 row = 0; row < 3; ++row)
                for (u32 col = 0; col < 3; ++col)
                    m(row, col) = rotation(row, col) * scale;
            m(3, 0) = x;
            m(3, 1) = y;
            m(3, 2) = z;
            m(3, 3) = 1.0f;
            return m;
        }

        // The chunk's bounds widened by the largest instance's reach.
        void Widen(const core::AABB& meshBounds, f32 scaleMax, VegetationScatterResult& out)
        {
            if (out.instances.IsEmpty() || !(meshBounds.max.x >= meshBounds.min.x))
                return;
            // Rotation does not change lengths, so the distance to the mesh centre plus the length
            // of its extents bounds the mesh however it is turned. Centre (0, 2, 0) and extents
            // (1, 2, 2) at scale 1.5 give (2 + 3) * 1.5 = 7.5 on each side.
            f32 r = (core::Float3::Length(meshBounds.Center()) + core::Float3::Length(meshBounds.Extents())) * scaleMax;
            out.bounds.min = core::Float3(out.bounds.min.x - r, out.bounds.min.y - r, out.bounds.min.z - r);
            out.bounds.max = core::Float3(out.bounds.max.x + r, out.bounds.max.y + r, out.bounds.max.z + r);
        }

        // Both chunk functions start from here, so a reused `out` carries nothing over, and an
        // early return leaves a valid empty result with the chunk's own bounds.
        void Reset(const VegetationChunk& chunk, VegetationScatterResult& out)
        {
            out.instances.Clear();
            out.bounds = chunk.bounds;
            out.count = 0;
            out.density = 0.0f;
            out.overBudget = false;
        }
    } // namespace

    // Depends on nothing but the entity's Guid, the layer key and the chunk's position, so a
    // rebuilt chunk starts from the same random numbers. Column and row are hashed one after the
    // other, which gives chunks (1, 2) and (2, 1) different input. The result is never 0.
    u64 ChunkSeed(const core::Guid& entity, u32 layerKey, i32 col, i32 row)
    {
        u64 h = 0xcbf29ce484222325ull;
        HashBytes(h, &entity, sizeof(core::Guid));
        HashU32(h, layerKey);
        HashU32(h, static_cast<u32>(col));
        HashU32(h, static_cast<u32>(row));
        return h == 0 ? 1 : h;
    }

    core::WideString DescribeLayer(u32 layerKey)
    {
        const bool prop = (layerKey & kPropLayerBit) != 0;
        return core::WideString::Format("{} layer {}", prop ? "prop" : "procedural", layerKey & ~kPropLayerBit);
    }

    f32 PlacementWeight(const VegetationPlacementParams& params, const Heightfield& field, const SplatWeights* weights,
                        const VegetationMask* mask, f32 x, f32 z)
    {
        if (OverHole(field, x, z))
            return 0.0f;
        const core::Float2 size = field.WorldSize();
        // Local coordinates run from -size / 2 to size / 2 and become 0 to 1: on a terrain 100
        // wide, x = -25 gives u = 0.25. The z extent is in size.y. The lower bound avoids a
        // division by zero.
        const f32 u = x / Max(1e-6f, size.x) + 0.5f;
        const f32 v = z / Max(1e-6f, size.y) + 0.5f;
        switch (static_cast<VegetationPlacement>(params.placement))
        {
        case VegetationPlacement::Uniform:
            return 1.0f;
        case VegetationPlacement::Splat:
            return weights != nullptr ? weights->SampleWeight(field, static_cast<i32>(params.splatLayer), x, z) : 0.0f;
        case VegetationPlacement::Mask:
            return mask != nullptr ? mask->Sample(params.maskPlane, u, v) : 0.0f;
        case VegetationPlacement::SplatTimesMask:
            if (weights == nullptr || mask == nullptr)
                return 0.0f;
            return mask->Sample(params.maskPlane, u, v) * weights->SampleWeight(field, static_cast<i32>(params.splatLayer), x, z);
        }
        return 0.0f;
    }

    core::Float4x4 RotationY(f32 angle)
    {
        const f32 c = core::Math::Cos(angle), s = core::Math::Sin(angle);
        core::Float4x4 m = core::Float4x4::Identity();
        m(0, 0) = c;
        m(0, 2) = -s;
        m(2, 0) = s;
        m(2, 2) = c;
        return m;
    }

    // Builds the rows of a rotation whose up axis is the ground normal: t is the yaw direction
    // laid into the slope, and b completes the frame. For an upright normal, t is (c, 0, -s) and b
    // is (s, 0, c), the same rows as RotationY, so level ground looks alike with alignment on or
    // off.
    core::Float4x4 AlignToNormal(core::Float3 normal, f32 angle)
    {
        const core::Float3 n = core::Float3::LengthSquared(normal) <= 1e-12f ? core::Float3() : core::Float3::Normalized(normal);
        const f32 c = core::Math::Cos(angle), s = core::Math::Sin(angle);
        auto project = [&n](core::Float3 v) {
            f32 d = core::Float3::Dot(n, v);
            return core::Float3(v.x - n.x * d, v.y - n.y * d, v.z - n.z * d);
        };
        core::Float3 t = project(core::Float3(c, 0.0f, -s));
        // The yaw direction can run almost along the normal, and its projection is then too short
        // to normalise. The second direction is at a right angle to the first, so it cannot run
        // along the normal as well.
        if (core::Float3::LengthSquared(t) < 1e-8f)
            t = project(core::Float3(s, 0.0f, c));
        t = core::Float3::Normalized(t);
        const core::Float3 b = core::Float3::Cross(t, n);
        core::Float4x4 m = core::Float4x4::Identity();
        const core::Float3 rows[3] = {t, n, b};
        for (u32 r = 0; r < 3; ++r)
        {
            m(r, 0) = rows[r].x;
            m(r, 1) = rows[r].y;
            m(r, 2) = rows[r].z;
        }
        return m;
    }

    // The most instances ScatterVegetationChunk can place, found without drawing any. An area of
    // 4096 at density 2 asks for 8192; with a budget of 5000 the bound is 5000. The arithmetic
    // must stay the same as in the scatter, or the bound stops being one.
    u32 VegetationScatterBound(const VegetationChunk& chunk, const VegetationPlacementParams& params)
    {
        if (!(params.density > 0.0f) || params.maxInstancesPerChunk == 0)
            return 0;
        const f32 area = (chunk.bounds.max.x - chunk.bounds.min.x) * (chunk.bounds.max.z - chunk.bounds.min.z);
        if (!(area > 0.0f))
            return 0;
        // Clamped as a float first, as the scatter does, so that the count is an integer only once it is in range.
        const f32 asked = Min(static_cast<f32>(kMaxCandidates), params.density * area);
        const u32 wanted = static_cast<u32>(asked + 0.5f);
        return wanted < params.maxInstancesPerChunk ? wanted : params.maxInstancesPerChunk;
    }

    void ScatterVegetationChunk(u64 seed, const VegetationChunk& chunk, const Heightfield& field, const SplatWeights* weights,
                                const VegetationMask* mask, const VegetationPlacementParams& params,
                                const core::AABB& meshBounds, VegetationScatterResult& out)
    {
        Reset(chunk, out);
        if (field.IsEmpty() || !(params.density > 0.0f) || params.maxInstancesPerChunk == 0)
            return;
        const f32 minX = chunk.bounds.min.x, minZ = chunk.bounds.min.z;
        const f32 extentX = chunk.bounds.max.x - minX, extentZ = chunk.bounds.max.z - minZ;
        const f32 area = extentX * extentZ;
        if (!(area > 0.0f))
            return;
        // Clamped as a float first, so that the count is an integer only once it is in range.
        const f32 asked = Min(static_cast<f32>(kMaxCandidates), params.density * area);
        const u32 wanted = static_cast<u32>(asked + 0.5f);
        out.count = wanted;
        out.density = params.density;
        if (wanted == 0)
            return;
        // A negative or NaN slope counts as 0, which leaves only level ground. Steeper ground has
        // a smaller n.y, so the limit is turned into a cosine once and compared directly.
        const f32 slope = params.maxSlopeDegrees > 0.0f ? Min(params.maxSlopeDegrees, 90.0f) : 0.0f;
        const f32 cosSlope = core::Math::Cos(slope * 0.017453292f);
        const f32 scaleMin = Min(params.scaleRange.x, params.scaleRange.y);
        const f32 scaleMax = Max(params.scaleRange.x, params.scaleRange.y);
        const f32 heightMin = Min(params.heightRange.x, params.heightRange.y);
        const f32 heightMax = Max(params.heightRange.x, params.heightRange.y);
        const bool thresholded = params.placement == static_cast<u8>(VegetationPlacement::Splat) ||
                                 params.placement == static_cast<u8>(VegetationPlacement::SplatTimesMask);
        core::RandomGenerator random;
        random.Seed(seed, kStream);
        out.instances.Reserve(params.maxInstancesPerChunk < wanted ? params.maxInstancesPerChunk : wanted);
        for (u32 i = 0; i < wanted; ++i)
        {
            // Checked at the start of a candidate, so filling the budget with the very last one is
            // not over budget. If a budget of 100 is filled at i = 179 of 250, the loop stops at i
            // = 180: count becomes 180, and density becomes 100 over the area.
            if (out.instances.Size() >= params.maxInstancesPerChunk)
            {
                out.overBudget = true;
                out.count = i;
                out.density = static_cast<f32>(params.maxInstancesPerChunk) / area;
                break;
            }
            // All five numbers are drawn before any test, so candidate i uses the same ones
            // whatever happened to those before it. Drawing them only when needed would shift the
            // later plants whenever the mask is painted in one spot.
            const f32 r0 = random.NextFloat(), r1 = random.NextFloat(), r2 = random.NextFloat();
            const f32 r3 = random.NextFloat(), r4 = random.NextFloat();
            const f32 x = minX + r0 * extentX, z = minZ + r1 * extentZ;
            const f32 w = PlacementWeight(params, field, weights, mask, x, z);
            // The weight is a chance: at w = 0.3 a candidate survives when r2 is below 0.3. Under
            // SplatTimesMask the threshold is compared with the product, not the splat weight
            // alone. A NaN weight fails the first test.
            if (!(w > 0.0f) || (thresholded && w < params.splatThreshold) || r2 >= w)
                continue;
            const core::Float3 n = field.Normal(x, z);
            if (n.y < cosSlope)
                continue;
            const f32 h = field.SampleHeight(x, z);
            if (h < heightMin || h > heightMax)
                continue;
            const f32 s = scaleMin + r4 * (scaleMax - scaleMin);
            const f32 yaw = r3 * kTwoPi;
            out.instances.PushBack(Placed(params.alignToNormal ? AlignToNormal(n, yaw) : RotationY(yaw), s, x, h, z));
        }
        Widen(meshBounds, scaleMax, out);
    }

    // Finds each prop's cell in the grid that starts at `first`, which needs chunks of equal size.
    // A prop beyond the edge is clamped into the outer chunk: with chunks 64 wide from -128 and 4
    // per side, x = -60 gives column 1, and x = 200 gives 5, clamped to 3. Slope, height and
    // budget are not applied, and count stays 0.
    void SelectPlacedInstances(const VegetationChunk& chunk, const VegetationChunk& first, i32 chunksPerSide,
                               const Heightfield& field, core::Span<const core::Float4x4> placed,
                               const VegetationPlacementParams& params, const core::AABB& meshBounds,
                               VegetationScatterResult& out)
    {
        Reset(chunk, out);
        const f32 extentX = Max(1e-6f, chunk.bounds.max.x - chunk.bounds.min.x);
        const f32 extentZ = Max(1e-6f, chunk.bounds.max.z - chunk.bounds.min.z);
        const f32 last = static_cast<f32>(chunksPerSide > 0 ? chunksPerSide - 1 : 0);
        // The grid cell of a coordinate, clamped as a float before it becomes an integer (a NaN
        // lands in cell 0).
        auto cell = [last](f32 value) {
            f32 c = core::Math::Floor(value);
            c = c > 0.0f ? (c < last ? c : last) : 0.0f;
            return static_cast<i32>(c);
        };
        for (const core::Float4x4& instance : placed)
        {
            const f32 x = instance(3, 0), z = instance(3, 2);
            if (cell((x - first.bounds.min.x) / extentX) != chunk.col || cell((z - first.bounds.min.z) / extentZ) != chunk.row)
                continue;
            // Left out of the result but still in the layer's list, so the prop returns if the
            // hole is closed.
            if (OverHole(field, x, z))
                continue;
            out.instances.PushBack(instance);
        }
        Widen(meshBounds, Max(params.scaleRange.x, params.scaleRange.y), out);
    }

    // Measures across the ground and ignores height. The strict test means that radius 0 matches
    // nothing.
    bool AnyInstanceWithin(const core::Float4x4& instance, f32 x, f32 z, f32 radius)
    {
        const f32 dx = instance(3, 0) - x, dz = instance(3, 2) - z;
        return dx * dx + dz * dz < radius * radius;
    }

    bool AnyInstanceWithin(f32 x, f32 z, f32 radius, core::Span<const core::Float4x4> instances,
                           core::Span<const core::Float4x4> more, usize firstOfMore)
    {
        for (const core::Float4x4& instance : instances)
            if (AnyInstanceWithin(instance, x, z, radius))
                return true;
        for (usize i = firstOfMore; i < more.Size(); ++i)
            if (AnyInstanceWithin(more[i], x, z, radius))
                return true;
        return false;
    }

    // Moves the kept props forward in one pass, so their order stays: erasing b from a, b, c, d
    // leaves a, c, d and returns 1. Unlike in AnyInstanceWithin, a prop exactly on the radius
    // counts as inside.
    u32 EraseInstancesWithin(core::Array<core::Float4x4>& instances, f32 x, f32 z, f32 radius)
    {
        const f32 r2 = radius * radius;
        usize kept = 0;
        for (usize i = 0; i < instances.Size(); ++i)
        {
            const f32 dx = instances[i](3, 0) - x, dz = instances[i](3, 2) - z;
            if (dx * dx + dz * dz <= r2)
                continue;
            if (kept != i)
                instances[kept] = instances[i];
            ++kept;
        }
        const u32 removed = static_cast<u32>(instances.Size() - kept);
        instances.Resize(kept);
        return removed;
    }

    // An attempt ends in exactly one of four counters, so placed plus the three rejections equals
    // attempts. Radius 2, density 1 and strength 0.5 ask for 6.28, hence 6 attempts. Props already
    // in `instances` are checked for spacing only if they are passed in through `existing`.
    PaintResult PaintVegetationInstances(u64 seed, const Heightfield& field, const VegetationPlacementParams& params,
                                         const core::AABB& meshBounds, f32 centerX, f32 centerZ, f32 radius, f32 density,
                                         f32 strength, f32 spacing, core::Span<const core::Float4x4> existing,
                                         const PaintFilter* filter, core::Array<core::Float4x4>& instances)
    {
        PaintResult result;
        if (field.IsEmpty() || !(radius > 0.0f) || !(density > 0.0f) || !(strength > 0.0f))
            return result;
        // Clamped as a float, so that a huge radius or density is a bounded stroke, not an overflow;
        // each attempt is checked against the props of the stroke so far, so the bound is small.
        const f32 asked = 3.1415927f * (radius * radius) * density * Min(strength, 1.0f);
        const f32 bounded = Min(static_cast<f32>(kMaxPaintAttempts), asked);
        result.attempts = static_cast<u32>(bounded + 0.5f);
        if (result.attempts == 0)
            return result;
        const f32 slope = params.maxSlopeDegrees > 0.0f ? Min(params.maxSlopeDegrees, 90.0f) : 0.0f;
        const f32 cosSlope = core::Math::Cos(slope * 0.017453292f);
        const f32 scaleMin = Min(params.scaleRange.x, params.scaleRange.y);
        const f32 scaleMax = Max(params.scaleRange.x, params.scaleRange.y);
        const f32 heightMin = Min(params.heightRange.x, params.heightRange.y);
        const f32 heightMax = Max(params.heightRange.x, params.heightRange.y);
        // Inverted bounds have no usable extent; the radius of 0.5 keeps spacing working in that
        // case.
        const f32 meshRadius = meshBounds.max.x >= meshBounds.min.x ? core::Float3::Length(meshBounds.Extents()) : 0.5f;
        const f32 apart = spacing > 0.0f ? spacing : 0.0f;
        // `existing` may be the very array the stroke appends to: it is then read by index, as
        // growing the array moves its elements.
        const core::Float4x4* block = instances.Data();
        const bool aliased = existing.Size() > 0 && block != nullptr && existing.Data() >= block &&
                             existing.Data() < block + instances.Size();
        const usize aliasFirst = aliased ? static_cast<usize>(existing.Data() - block) : 0;
        const usize strokeStart = instances.Size();
        // Only existing props within reach of the brush can be too near: gathered once, so a
        // stroke over a layer of a million props costs one pass over them, not one per attempt.
        core::Array<core::Float4x4> near;
        // The farthest a prop can be from the brush centre and still block a new one: brush radius
        // plus largest clearance. Radius 5, spacing 2, mesh radius 0.5 and scale 1.5 give 6.5.
        const f32 reach = radius + apart * meshRadius * scaleMax;
        if (apart > 0.0f)
        {
            for (usize i = 0; i < existing.Size(); ++i)
            {
                const core::Float4x4& m = aliased ? instances[aliasFirst + i] : existing[i];
                if (AnyInstanceWithin(m, centerX, centerZ, reach) || !(reach < 3.0e38f))
                    near.PushBack(m);
            }
        }
        core::RandomGenerator random;
        random.Seed(seed, kStream);
        for (u32 attempt = 0; attempt < result.attempts; ++attempt)
        {
            const f32 r0 = random.NextFloat(), r1 = random.NextFloat(), r2 = random.NextFloat(), r3 = random.NextFloat();
            const f32 theta = r0 * kTwoPi;
            // The square root spreads the points evenly over the disc: r1 = 0.25 gives half the
            // radius, and a disc of half the radius holds a quarter of the area.
            const f32 d = core::Math::Sqrt(r1) * radius;
            const f32 x = centerX + core::Math::Cos(theta) * d, z = centerZ + core::Math::Sin(theta) * d;
            const core::Float3 n = field.Normal(x, z);
            const f32 h = field.SampleHeight(x, z);
            if (n.y < cosSlope || h < heightMin || h > heightMax || OverHole(field, x, z))
            {
                ++result.rejectedByTerrain;
                continue;
            }
            const f32 s = scaleMin + r3 * (scaleMax - scaleMin);
            const f32 clearance = apart * meshRadius * s;
            if (clearance > 0.0f)
            {
                // The span is taken afresh for each attempt, since PushBack can move the array.
                if (AnyInstanceWithin(x, z, clearance, near.AsSpan(), instances.AsSpan(), strokeStart))
                {
                    ++result.rejectedBySpacing;
                    continue;
                }
            }
            // True from the filter means reject. It runs last, so it is asked only about spots
            // that passed the other tests.
            if (filter != nullptr && *filter && (*filter)(core::Float3(x, h, z), meshRadius * s))
            {
                ++result.rejectedByFilter;
                continue;
            }
            const f32 yaw = r2 * kTwoPi;
            instances.PushBack(Placed(params.alignToNormal ? AlignToNormal(n, yaw) : RotationY(yaw), s, x, h, z));
            ++result.placed;
        }
        return result;
    }
} // namespace terrain
