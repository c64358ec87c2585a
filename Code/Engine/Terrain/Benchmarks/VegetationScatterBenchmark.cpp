// ScatterVegetationChunk over one 64 x 64-quad chunk of a rolling 65-sample terrain: 4,096
// candidates, all kept (uniform placement, no slope limit), upright and aligned to the normal.

#include "Terrain/VegetationScatter.h"
#include "TerrainData/Heightfield.h"

#include <benchmark/benchmark.h>

namespace
{
    using namespace terrain;

    void VegetationScatterChunk(benchmark::State& state)
    {
        core::Ref<Heightfield> field = core::MakeRef<Heightfield>(core::DefaultAllocator(), 65, core::Float2(64.0f, 64.0f), 0.0f, 10.0f);
        // The largest raw height is below 300 * 64 + 200 * 64 + 97 = 32,097, so the cast to u16
        // never wraps and the slopes have no sudden cliffs.
        for (i32 z = 0; z < 65; ++z)
            for (i32 x = 0; x < 65; ++x)
                field->SetRawHeight(x, z, static_cast<u16>(300 * x + 200 * z + (x * z) % 97));
        core::Array<VegetationChunk> chunks;
        BuildVegetationChunks(*field, chunks);
        VegetationPlacementParams params;
        params.placement = static_cast<u8>(VegetationPlacement::Uniform);
        params.density = 1.0f;
        params.maxSlopeDegrees = 90.0f;
        params.alignToNormal = state.range(0) != 0;
        // Shared by all iterations: the count checked after the loop holds only if each call
        // replaces the previous instances instead of appending to them.
        VegetationScatterResult result;
        // A fixed seed outside the loop gives every iteration the same input, so timings stay
        // comparable.
        const u64 seed = ChunkSeed(core::Guid(1, 2), 0, 0, 0);
        for (auto _ : state)
        {
            ScatterVegetationChunk(seed, chunks[0], *field, nullptr, nullptr, params, core::AABB({-1, 0, -1}, {1, 2, 1}), result);
            benchmark::DoNotOptimize(result.instances.Data());
        }
        // Looks at the last iteration's result; a scatter that dropped candidates would do less
        // work and seem faster.
        if (result.instances.Size() != 4096)
            state.SkipWithError("the scatter did not keep 4,096 instances");
        state.counters["instances"] = static_cast<double>(result.instances.Size());
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * result.instances.Size()));
    }
} // namespace

// The argument reaches the body as state.range(0): 0 scatters upright, 1 aligns to the normal.
BENCHMARK(VegetationScatterChunk)->Arg(0)->Arg(1)->MinTime(1.0);
