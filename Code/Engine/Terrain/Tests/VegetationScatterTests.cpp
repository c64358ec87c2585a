// The vegetation scatter: chunk seeds, placement weights, the procedural scatter with its budget
// and the selection of placed props.
#include "Terrain/VegetationScatter.h"
#include "TerrainData/VegetationMask.h"
#include "TerrainGpuTestSupport.h"

#include <cmath>
#include <cstring>

using namespace terrain;
using namespace terraintest;

namespace
{
    const core::Guid kEntity(0x0123456789abcdefull, 0xfedcba9876543210ull);

    u64 HashInstances(const core::Array<core::Float4x4>& instances)
    {
        u64 h = 0xcbf29ce484222325ull;
        for (const core::Float4x4& m : instances)
        {
            const u8* bytes = reinterpret_cast<const u8*>(m.m);
            for (usize i = 0; i < sizeof(m.m); ++i)
            {
                h ^= bytes[i];
                h *= 0x100000001b3ull;
            }
        }
        return h;
    }

    // A 65-sample rolling field over 64 m (one chunk) with a gentle slope.
    core::Ref<Heightfield> RollingField()
    {
        core::Ref<Heightfield> field = FlatField(65);
        for (i32 z = 0; z < 65; ++z)
            for (i32 x = 0; x < 65; ++x)
                field->SetRawHeight(x, z, static_cast<u16>(300 * x + 200 * z + (x * z) % 97));
        return field;
    }

    VegetationChunk OnlyChunk(const Heightfield& field)
    {
        core::Array<VegetationChunk> chunks;
        BuildVegetationChunks(field, chunks);
        return chunks[0];
    }

    VegetationPlacementParams Uniform(f32 density, u32 budget)
    {
        VegetationPlacementParams params;
        params.placement = static_cast<u8>(VegetationPlacement::Uniform);
        params.density = density;
        params.maxInstancesPerChunk = budget;
        params.maxSlopeDegrees = 90.0f;
        return params;
    }

    TEST(VegetationScatter, SeedsAndLayerNames)
    {
        u64 seed = ChunkSeed(kEntity, 0, 0, 0);
        EXPECT_EQ(ChunkSeed(kEntity, 0, 0, 0), seed);
        EXPECT_NE(ChunkSeed(kEntity, 1, 0, 0), seed);
        EXPECT_NE(ChunkSeed(kEntity, 0, 1, 0), seed);
        EXPECT_NE(ChunkSeed(kEntity, 0, 0, 1), seed);
        EXPECT_EQ(DescribeLayer(0), core::WideString("procedural layer 0"));
        EXPECT_EQ(DescribeLayer(0x80000000u), core::WideString("prop layer 0"));
        EXPECT_EQ(DescribeLayer(0x80000007u), core::WideString("prop layer 7"));

        core::Float4x4 upright = AlignToNormal({0, 1, 0}, 0.7f);
        core::Float4x4 turned = RotationY(0.7f);
        for (u32 i = 0; i < 16; ++i)
            EXPECT_NEAR(upright.m[i], turned.m[i], 1e-6f) << i;
    }

    TEST(VegetationScatter, TheSameInputsGiveThePinnedInstances)
    {
        core::Ref<Heightfield> field = RollingField();
        VegetationChunk chunk = OnlyChunk(*field);
        VegetationPlacementParams params = Uniform(0.25f, 4096);
        params.alignToNormal = true;
        params.maxSlopeDegrees = 35.0f;
        VegetationScatterResult a, b;
        ScatterVegetationChunk(ChunkSeed(kEntity, 2, 0, 0), chunk, *field, nullptr, nullptr, params, core::AABB({-1, 0, -1}, {1, 2, 1}), a);
        ScatterVegetationChunk(ChunkSeed(kEntity, 2, 0, 0), chunk, *field, nullptr, nullptr, params, core::AABB({-1, 0, -1}, {1, 2, 1}), b);
        ASSERT_FALSE(a.instances.IsEmpty());
        EXPECT_EQ(HashInstances(a.instances), HashInstances(b.instances));
        EXPECT_EQ(a.count, 1024u);
        EXPECT_EQ(a.instances.Size(), 1024u);
        EXPECT_EQ(HashInstances(a.instances), 0x0c5802449fc00137ull) << std::hex << HashInstances(a.instances);
        EXPECT_LT(a.bounds.min.x, chunk.bounds.min.x); // widened by the mesh's reach
        VegetationScatterResult other;
        ScatterVegetationChunk(ChunkSeed(kEntity, 3, 0, 0), chunk, *field, nullptr, nullptr, params, core::AABB(), other);
        EXPECT_NE(HashInstances(a.instances), HashInstances(other.instances));
    }

    struct BudgetCase
    {
        const char* name;
        f32 density; // per square metre over the 64 x 64 m chunk
        u32 budget;
        u8 placement;
        u32 instances;
        u32 count;
        bool overBudget;
    };

    TEST(VegetationScatter, TheBudgetAndTheCandidateCap)
    {
        core::Ref<Heightfield> field = FlatField(65);
        VegetationChunk chunk = OnlyChunk(*field);
        const f32 perTen = 10.0f / 4096.0f;
        const BudgetCase cases[] = {
            {"exact fill is not over budget", perTen, 10, 0, 10, 10, false},
            {"one short stops the scatter", perTen, 9, 0, 9, 9, true},
            {"density 0", 0.0f, 10, 0, 0, 0, false},
            {"budget 0", perTen, 0, 0, 0, 0, false},
            {"placement 3 grows nothing", perTen, 10, 3, 0, 10, false},
            {"at most 2^20 candidates", 1.0e9f, 4096, 3, 0, 1u << 20, false},
        };
        for (const BudgetCase& c : cases)
        {
            VegetationPlacementParams params = Uniform(c.density, c.budget);
            params.placement = c.placement;
            VegetationScatterResult result;
            ScatterVegetationChunk(7, chunk, *field, nullptr, nullptr, params, core::AABB(), result);
            EXPECT_EQ(result.instances.Size(), c.instances) << c.name;
            EXPECT_EQ(result.count, c.count) << c.name;
            EXPECT_EQ(result.overBudget, c.overBudget) << c.name;
            if (c.overBudget)
            {
                EXPECT_FLOAT_EQ(result.density, 9.0f / 4096.0f) << c.name;
            }
        }
    }

    TEST(VegetationScatter, SplatThresholdMaskAndReversedRanges)
    {
        core::Ref<Heightfield> field = FlatField(65);
        VegetationChunk chunk = OnlyChunk(*field);
        core::Ref<SplatWeights> weights = core::MakeRef<SplatWeights>(core::DefaultAllocator(), 8, 8);
        for (usize i = 0; i < weights->MutableWeights().Size(); i += 4)
            weights->MutableWeights()[i] = 255; // layer 0 everywhere, weight 1
        VegetationPlacementParams params = Uniform(10.0f / 4096.0f, 100);
        params.placement = static_cast<u8>(VegetationPlacement::Splat);
        params.splatThreshold = 1.0f; // equal to the weight: kept
        VegetationScatterResult result;
        ScatterVegetationChunk(3, chunk, *field, weights.Get(), nullptr, params, core::AABB(), result);
        EXPECT_EQ(result.instances.Size(), 10u);
        params.splatThreshold = 1.0001f;
        ScatterVegetationChunk(3, chunk, *field, weights.Get(), nullptr, params, core::AABB(), result);
        EXPECT_EQ(result.instances.Size(), 0u);
        ScatterVegetationChunk(3, chunk, *field, nullptr, nullptr, params, core::AABB(), result);
        EXPECT_EQ(result.instances.Size(), 0u); // no weights, no growth

        // Mask placement: plane 1 painted full, plane 0 empty.
        VegetationMask mask(4, 4, 2);
        for (i32 y = 0; y < 4; ++y)
            for (i32 x = 0; x < 4; ++x)
                mask.SetTexel(1, x, y, 255);
        params.placement = static_cast<u8>(VegetationPlacement::Mask);
        params.maskPlane = 1;
        ScatterVegetationChunk(3, chunk, *field, nullptr, &mask, params, core::AABB(), result);
        EXPECT_EQ(result.instances.Size(), 10u);
        params.maskPlane = 0;
        ScatterVegetationChunk(3, chunk, *field, nullptr, &mask, params, core::AABB(), result);
        EXPECT_EQ(result.instances.Size(), 0u);

        // Both: the product of the two weights, held to the splat threshold as well.
        params.placement = static_cast<u8>(VegetationPlacement::SplatTimesMask);
        params.maskPlane = 1;
        params.splatThreshold = 1.0f;
        ScatterVegetationChunk(3, chunk, *field, weights.Get(), &mask, params, core::AABB(), result);
        EXPECT_EQ(result.instances.Size(), 10u);
        params.splatThreshold = 1.0001f;
        ScatterVegetationChunk(3, chunk, *field, weights.Get(), &mask, params, core::AABB(), result);
        EXPECT_EQ(result.instances.Size(), 0u);
        params.splatThreshold = 0.0f;
        ScatterVegetationChunk(3, chunk, *field, weights.Get(), nullptr, params, core::AABB(), result);
        EXPECT_EQ(result.instances.Size(), 0u); // no mask, no growth

        // Nothing grows over a hole cell, whatever the placement gives.
        core::Ref<Heightfield> holed = FlatField(65);
        holed->SetHole(32, 32, true);
        VegetationPlacementParams uniform = Uniform(1.0f, 100);
        EXPECT_EQ(PlacementWeight(uniform, *holed, nullptr, nullptr, 0.5f, 0.5f), 0.0f);
        EXPECT_EQ(PlacementWeight(uniform, *holed, nullptr, nullptr, -20.0f, -20.0f), 1.0f);

        // Reversed ranges behave as sorted ones.
        VegetationPlacementParams sorted = Uniform(10.0f / 4096.0f, 100);
        sorted.scaleRange = {0.5f, 2.0f};
        sorted.heightRange = {-1.0f, 1.0f};
        VegetationPlacementParams reversed = sorted;
        reversed.scaleRange = {2.0f, 0.5f};
        reversed.heightRange = {1.0f, -1.0f};
        VegetationScatterResult a, b;
        ScatterVegetationChunk(5, chunk, *field, nullptr, nullptr, sorted, core::AABB(), a);
        ScatterVegetationChunk(5, chunk, *field, nullptr, nullptr, reversed, core::AABB(), b);
        EXPECT_EQ(a.instances.Size(), 10u);
        EXPECT_EQ(HashInstances(a.instances), HashInstances(b.instances));
    }

    TEST(VegetationScatter, PlacedPropsLandInTheirChunkOrTheNearestEdgeAndHolesDropThem)
    {
        core::Ref<Heightfield> field = FlatField(129); // 2 x 2 chunks over 128 m
        PunchHoles(*field, 100, 100, 102, 102);
        core::Array<VegetationChunk> chunks;
        BuildVegetationChunks(*field, chunks);
        auto at = [](f32 x, f32 z) {
            core::Float4x4 m = core::Float4x4::Identity();
            m(3, 0) = x;
            m(3, 2) = z;
            return m;
        };
        const core::Float4x4 placed[] = {at(-1000.0f, -10.0f), at(10.0f, -10.0f), at(37.0f, 37.0f), at(500.0f, 500.0f)};
        VegetationPlacementParams params;
        u32 counts[4] = {};
        for (u32 c = 0; c < 4; ++c)
        {
            VegetationScatterResult result;
            SelectPlacedInstances(chunks[c], chunks[0], 2, *field, core::Span<const core::Float4x4>(placed, 4), params,
                                  core::AABB(), result);
            counts[c] = static_cast<u32>(result.instances.Size());
        }
        EXPECT_EQ(counts[0], 1u); // far left: the edge chunk
        EXPECT_EQ(counts[1], 1u);
        EXPECT_EQ(counts[2], 0u);
        EXPECT_EQ(counts[3], 1u); // (37, 37) is over the hole: dropped; far outside: the corner chunk
        // The kept props widen their chunk's bounds by the mesh's reach at the layer's largest scale.
        params.scaleRange = {3.0f, 1.0f};
        VegetationScatterResult widened;
        SelectPlacedInstances(chunks[0], chunks[0], 2, *field, core::Span<const core::Float4x4>(placed, 4), params,
                              core::AABB(core::Float3(-1.0f, 0.0f, -1.0f), core::Float3(1.0f, 2.0f, 1.0f)), widened);
        const f32 reach = (1.0f + std::sqrt(3.0f)) * 3.0f; // centre (0, 1, 0), extents (1, 1, 1)
        EXPECT_NEAR(widened.bounds.min.x, chunks[0].bounds.min.x - reach, 1e-4f);
    }
} // namespace

namespace
{
    core::Float4x4 PropAt(f32 x, f32 z)
    {
        core::Float4x4 m = core::Float4x4::Identity();
        m(3, 0) = x;
        m(3, 2) = z;
        return m;
    }

    VegetationPlacementParams BrushParams()
    {
        VegetationPlacementParams params;
        params.maxSlopeDegrees = 90.0f;
        params.scaleRange = core::Float2(1.0f, 2.0f);
        return params;
    }

    const core::AABB kUnitMesh(core::Float3(-0.5f, 0.0f, -0.5f), core::Float3(0.5f, 1.0f, 0.5f));
} // namespace

// One stroke: round(pi r^2 density strength) attempts, every one counted once, the placed ones
// inside the brush on the terrain with a scale of the range; the same seed paints the same props.
TEST(VegetationBrush, AStrokeCountsEveryAttemptAndRepeatsForItsSeed)
{
    core::Ref<Heightfield> field = RollingField();
    const VegetationPlacementParams params = BrushParams();
    core::Array<core::Float4x4> painted;
    const PaintResult r = PaintVegetationInstances(7, *field, params, kUnitMesh, 3.0f, -4.0f, 5.0f, 0.5f, 0.8f, 0.0f, {}, nullptr, painted);
    EXPECT_EQ(r.attempts, 31u);  // trunc(pi x 25 x 0.5 x 0.8 + 0.5)
    EXPECT_EQ(r.placed, 31u) << "no spacing, no filter, a gentle slope";
    EXPECT_EQ(r.placed + r.rejectedBySpacing + r.rejectedByFilter + r.rejectedByTerrain, r.attempts);
    ASSERT_EQ(painted.Size(), 31u);
    for (const core::Float4x4& m : painted)
    {
        const f32 dx = m(3, 0) - 3.0f, dz = m(3, 2) + 4.0f;
        EXPECT_LE(dx * dx + dz * dz, 25.0f + 1e-3f);
        EXPECT_NEAR(m(3, 1), field->SampleHeight(m(3, 0), m(3, 2)), 1e-4f);
        const f32 scale = core::Float3::Length(core::Float3(m(1, 0), m(1, 1), m(1, 2)));
        EXPECT_GE(scale, 1.0f - 1e-5f);
        EXPECT_LE(scale, 2.0f + 1e-5f);
    }
    core::Array<core::Float4x4> again;
    PaintVegetationInstances(7, *field, params, kUnitMesh, 3.0f, -4.0f, 5.0f, 0.5f, 0.8f, 0.0f, {}, nullptr, again);
    EXPECT_EQ(HashInstances(again), HashInstances(painted));
    core::Array<core::Float4x4> other;
    PaintVegetationInstances(8, *field, params, kUnitMesh, 3.0f, -4.0f, 5.0f, 0.5f, 0.8f, 0.0f, {}, nullptr, other);
    EXPECT_NE(HashInstances(other), HashInstances(painted));

    // Strength above 1 counts as 1; nothing is attempted without a radius, density, strength or terrain.
    core::Array<core::Float4x4> none;
    EXPECT_EQ(PaintVegetationInstances(7, *field, params, kUnitMesh, 0, 0, 5.0f, 0.5f, 9.0f, 0.0f, {}, nullptr, none).attempts, 39u);
    none.Clear();
    const f32 nothing[][3] = {{0.0f, 1.0f, 1.0f}, {5.0f, 0.0f, 1.0f}, {5.0f, 1.0f, 0.0f}, {-1.0f, 1.0f, 1.0f}, {0.01f, 1.0f, 1.0f}};
    for (const auto& c : nothing)
        EXPECT_EQ(PaintVegetationInstances(7, *field, params, kUnitMesh, 0, 0, c[0], c[1], c[2], 0.0f, {}, nullptr, none).attempts, 0u);
    Heightfield empty;
    EXPECT_EQ(PaintVegetationInstances(7, empty, params, kUnitMesh, 0, 0, 5.0f, 1.0f, 1.0f, 0.0f, {}, nullptr, none).attempts, 0u);
    EXPECT_TRUE(none.IsEmpty());
    // A huge stroke is bounded, not an overflow.
    EXPECT_EQ(PaintVegetationInstances(7, *field, params, kUnitMesh, 0, 0, 1e30f, 1.0f, 1.0f, 0.0f, {}, nullptr, none).attempts, 16384u);
}

// Spacing keeps props apart from the existing ones and from those placed in the same stroke; the
// filter is asked with the point and the instance's radius; the terrain rejects steep ground, the
// height window and holes.
TEST(VegetationBrush, SpacingFilterAndTerrainReject)
{
    core::Ref<Heightfield> field = FlatField(65);
    VegetationPlacementParams params = BrushParams();
    core::Array<core::Float4x4> existing;
    existing.PushBack(PropAt(0.0f, 0.0f));
    core::Array<core::Float4x4> painted;
    // Clearance 4 x |extents| (0.87) x scale >= 3.4 m round each prop, in a 3 m brush at the existing one.
    PaintResult r = PaintVegetationInstances(1, *field, params, kUnitMesh, 0, 0, 3.0f, 2.0f, 1.0f, 4.0f, existing.AsSpan(), nullptr, painted);
    EXPECT_EQ(r.placed, 0u) << "everything in the brush is within the existing prop's clearance";
    EXPECT_EQ(r.rejectedBySpacing, r.attempts);
    // Without the existing prop, the stroke spaces its own props.
    r = PaintVegetationInstances(1, *field, params, kUnitMesh, 0, 0, 3.0f, 2.0f, 1.0f, 4.0f, {}, nullptr, painted);
    EXPECT_GE(r.placed, 1u);
    EXPECT_GT(r.rejectedBySpacing, 0u);
    EXPECT_EQ(r.placed + r.rejectedBySpacing, r.attempts);
    for (usize i = 0; i < painted.Size(); ++i)
        for (usize j = i + 1; j < painted.Size(); ++j)
            EXPECT_FALSE(AnyInstanceWithin(painted[i], painted[j](3, 0), painted[j](3, 2), 4.0f * 0.866f));
    // The array the stroke appends to may be the existing list too: the second stroke places
    // nothing near the first stroke's props.
    const usize before = painted.Size();
    r = PaintVegetationInstances(1, *field, params, kUnitMesh, 0, 0, 3.0f, 2.0f, 1.0f, 4.0f, painted.AsSpan(), nullptr, painted);
    EXPECT_EQ(r.placed, 0u);
    EXPECT_EQ(painted.Size(), before);

    // The filter sees every point that passed the terrain and spacing, with the scaled radius.
    std::vector<core::Float3> asked;
    PaintFilter everywhere = [&asked](core::Float3 point, f32 radius) {
        asked.push_back(point);
        EXPECT_GE(radius, 0.866f - 1e-3f);
        EXPECT_LE(radius, 2.0f * 0.866f + 1e-3f);
        return true;
    };
    core::Array<core::Float4x4> filtered;
    r = PaintVegetationInstances(2, *field, params, kUnitMesh, 5, 5, 4.0f, 1.0f, 1.0f, 0.0f, {}, &everywhere, filtered);
    EXPECT_EQ(r.rejectedByFilter, r.attempts);
    EXPECT_EQ(asked.size(), r.attempts);
    EXPECT_TRUE(filtered.IsEmpty());
    PaintFilter empty;
    r = PaintVegetationInstances(2, *field, params, kUnitMesh, 5, 5, 4.0f, 1.0f, 1.0f, 0.0f, {}, &empty, filtered);
    EXPECT_EQ(r.placed, r.attempts) << "an empty filter rejects nothing";

    // Terrain: the height window, a slope limit on a rolling field, and a hole under the brush.
    params.heightRange = core::Float2(5.0f, 10.0f);
    core::Array<core::Float4x4> out;
    r = PaintVegetationInstances(3, *field, params, kUnitMesh, 0, 0, 4.0f, 1.0f, 1.0f, 0.0f, {}, nullptr, out);
    EXPECT_EQ(r.rejectedByTerrain, r.attempts) << "the flat field lies at 0, below the window";
    params = BrushParams();
    params.maxSlopeDegrees = 0.0f;
    r = PaintVegetationInstances(3, *RollingField(), params, kUnitMesh, 0, 0, 4.0f, 1.0f, 1.0f, 0.0f, {}, nullptr, out);
    EXPECT_EQ(r.rejectedByTerrain, r.attempts) << "no slope is allowed on sloping ground";
    params = BrushParams();
    core::Ref<Heightfield> holed = FlatField(65);
    for (i32 z = 28; z < 37; ++z)
        for (i32 x = 28; x < 37; ++x)
            holed->SetHole(x, z, true);
    out.Clear();
    r = PaintVegetationInstances(3, *holed, params, kUnitMesh, 0, 0, 2.0f, 2.0f, 1.0f, 0.0f, {}, nullptr, out);
    EXPECT_EQ(r.rejectedByTerrain, r.attempts) << "the brush lies over hole cells";
    EXPECT_TRUE(out.IsEmpty());
}

// Erasing is inclusive of the circle and keeps the order of what stays; the spacing query is
// strict and reads a second list from a start index.
TEST(VegetationBrush, EraseAndQueryWithinARadius)
{
    core::Array<core::Float4x4> props;
    const f32 xs[] = {0.0f, 3.0f, 1.0f, -2.0f, 5.0f, 2.0f};
    for (f32 x : xs)
        props.PushBack(PropAt(x, 0.0f));
    EXPECT_EQ(EraseInstancesWithin(props, 0.0f, 0.0f, 2.0f), 4u) << "0, 1, -2 and 2 (on the circle)";
    ASSERT_EQ(props.Size(), 2u);
    EXPECT_EQ(props[0](3, 0), 3.0f);
    EXPECT_EQ(props[1](3, 0), 5.0f);
    EXPECT_EQ(EraseInstancesWithin(props, 100.0f, 0.0f, 1.0f), 0u);
    EXPECT_EQ(props.Size(), 2u);

    EXPECT_FALSE(AnyInstanceWithin(PropAt(2.0f, 0.0f), 0.0f, 0.0f, 2.0f)) << "on the circle is not inside";
    EXPECT_TRUE(AnyInstanceWithin(PropAt(1.9f, 0.0f), 0.0f, 0.0f, 2.0f));
    core::Array<core::Float4x4> stroke;
    stroke.PushBack(PropAt(0.5f, 0.0f));
    stroke.PushBack(PropAt(9.0f, 0.0f));
    EXPECT_FALSE(AnyInstanceWithin(0.0f, 0.0f, 2.0f, props.AsSpan()));
    EXPECT_TRUE(AnyInstanceWithin(0.0f, 0.0f, 2.0f, props.AsSpan(), stroke.AsSpan(), 0));
    EXPECT_FALSE(AnyInstanceWithin(0.0f, 0.0f, 2.0f, props.AsSpan(), stroke.AsSpan(), 1)) << "only from the start index on";
    EXPECT_TRUE(AnyInstanceWithin(9.0f, 0.0f, 0.5f, props.AsSpan(), stroke.AsSpan(), 1));
}

// The scatter's edge rules read back from its results: an inclusive height window, a slope limit
// below zero treated as zero, the mask sampled across the terrain's X extent, bounds widened by the
// mesh's reach from its own origin, and the fallback axis of a normal along the yaw direction.
TEST(VegetationScatter, EdgeRulesOfWindowSlopeMaskBoundsAndAlignment)
{
    core::Ref<Heightfield> flat = FlatField(65); // every height 0
    const VegetationChunk chunk = OnlyChunk(*flat);
    VegetationPlacementParams params = Uniform(10.0f / 4096.0f, 100);
    params.heightRange = {-1.0f, 0.0f}; // the flat ground lies on the window's top
    VegetationScatterResult result;
    ScatterVegetationChunk(3, chunk, *flat, nullptr, nullptr, params, core::AABB(), result);
    EXPECT_EQ(result.instances.Size(), 10u);

    core::Ref<Heightfield> rolling = RollingField(); // a slope of about 3 degrees
    params = Uniform(10.0f / 4096.0f, 100);
    params.maxSlopeDegrees = -10.0f; // as 0: nothing stands on a slope
    ScatterVegetationChunk(3, OnlyChunk(*rolling), *rolling, nullptr, nullptr, params, core::AABB(), result);
    EXPECT_EQ(result.instances.Size(), 0u);

    // A terrain of 64 m by 256 m with the first of four mask texels painted: the mask's u runs
    // across the 64 m, so plants grow in the western strip only, west of x = -8 m.
    core::Ref<Heightfield> wide = core::MakeRef<Heightfield>(core::DefaultAllocator(), 65, core::Float2(64.0f, 256.0f), 0.0f, 10.0f);
    VegetationMask mask(4, 1, 1);
    mask.SetTexel(0, 0, 0, 255);
    params = Uniform(0.01f, 100000);
    params.placement = static_cast<u8>(VegetationPlacement::Mask);
    ScatterVegetationChunk(3, OnlyChunk(*wide), *wide, nullptr, &mask, params, core::AABB(), result);
    ASSERT_GT(result.instances.Size(), 20u);
    for (const core::Float4x4& m : result.instances)
        EXPECT_LT(m(3, 0), -8.0f);

    // Bounds grow by (|centre| + |extents|) x the largest scale of a mesh off its origin.
    params = Uniform(10.0f / 4096.0f, 100);
    params.scaleRange = {1.0f, 2.0f};
    const core::AABB offset(core::Float3(1.0f, 0.0f, 0.0f), core::Float3(3.0f, 2.0f, 2.0f));
    ScatterVegetationChunk(3, chunk, *flat, nullptr, nullptr, params, offset, result);
    const f32 reach = (std::sqrt(6.0f) + std::sqrt(3.0f)) * 2.0f;
    EXPECT_NEAR(result.bounds.min.x, chunk.bounds.min.x - reach, 1e-4f);
    EXPECT_NEAR(result.bounds.max.y, chunk.bounds.max.y + reach, 1e-4f);

    // A normal along the yaw direction (1, 0, 0) at yaw 0 takes the fallback axis (0, 0, 1).
    const core::Float4x4 m = AlignToNormal(core::Float3(1.0f, 0.0f, 0.0f), 0.0f);
    const f32 rows[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 3; ++c)
            EXPECT_NEAR(m(r, c), rows[r][c], 1e-6f) << r << "," << c;
}

// Spacing grows with each prop's scale, and the brush spreads its attempts evenly over its disc
// (a quarter of them inside half the radius).
TEST(VegetationBrush, SpacingScalesAndAttemptsCoverTheDiscEvenly)
{
    core::Ref<Heightfield> field = FlatField(65);
    VegetationPlacementParams params = BrushParams();
    params.scaleRange = core::Float2(2.0f, 2.0f);
    core::Array<core::Float4x4> painted;
    PaintVegetationInstances(1, *field, params, kUnitMesh, 0, 0, 6.0f, 2.0f, 1.0f, 4.0f, {}, nullptr, painted);
    ASSERT_GE(painted.Size(), 2u);
    for (usize i = 0; i < painted.Size(); ++i)
        for (usize j = i + 1; j < painted.Size(); ++j)
            EXPECT_FALSE(AnyInstanceWithin(painted[i], painted[j](3, 0), painted[j](3, 2), 4.0f * 0.866f * 2.0f));

    core::Array<core::Float4x4> spread;
    const PaintResult r = PaintVegetationInstances(9, *field, BrushParams(), kUnitMesh, 0, 0, 20.0f, 2.0f, 1.0f, 0.0f, {}, nullptr, spread);
    ASSERT_EQ(r.placed, r.attempts);
    usize inner = 0;
    for (const core::Float4x4& p : spread)
        inner += p(3, 0) * p(3, 0) + p(3, 2) * p(3, 2) < 100.0f ? 1 : 0;
    const f32 share = static_cast<f32>(inner) / static_cast<f32>(spread.Size());
    EXPECT_GT(share, 0.2f);
    EXPECT_LT(share, 0.3f);
}
