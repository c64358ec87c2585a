// The vegetation scatter: chunk seeds, placement weights, the procedural scatter with its budget
// and the selection of placed props.
#include "Terrain/VegetationScatter.h"
#include "TerrainData/VegetationMask.h"
#include "TerrainGpuTestSupport.h"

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
    }
} // namespace
