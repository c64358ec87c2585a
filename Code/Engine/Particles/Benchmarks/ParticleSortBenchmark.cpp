// The back-to-front order of an Alpha system's particles: our stable sort (insertion within runs
// of 32, then bottom-up merges through a reused scratch array) against std::stable_sort of the
// same indices by the same keys, largest first. SortPaired alternates the two in one benchmark
// over 100,000 particles at seeded random positions, checks once that both give the same order,
// and reports the counter "ratio" as the reference's time over ours.
#include "Core/Math/RandomGenerator.h"
#include "Particles/ParticleExtract.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <vector>

namespace
{
    using namespace particles;

    constexpr i32 kParticles = 100000;

    double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
        return values[values.size() / 2];
    }

    // Squared distances from a camera to particles spread through a fountain-sized box; a few
    // coincide, so that stability is exercised.
    std::vector<f32> Keys()
    {
        core::RandomGenerator random;
        random.Seed(42, 54);
        std::vector<f32> keys(kParticles);
        for (i32 i = 0; i < kParticles; ++i)
        {
            f32 x = random.NextFloat() * 4.0f - 2.0f, y = random.NextFloat() * 5.0f, z = random.NextFloat() * 4.0f - 2.0f - 8.0f;
            keys[static_cast<usize>(i)] = i % 97 == 0 ? 64.0f : x * x + y * y + z * z;
        }
        return keys;
    }

    void Ours(const std::vector<f32>& keys, std::vector<i32>& indices, core::Array<i32>& scratch)
    {
        std::iota(indices.begin(), indices.end(), 0);
        SortFarthestFirst(keys.data(), indices.data(), kParticles, scratch);
    }

    void Reference(const std::vector<f32>& keys, std::vector<i32>& indices)
    {
        std::iota(indices.begin(), indices.end(), 0);
        const f32* k = keys.data();
        std::stable_sort(indices.begin(), indices.end(), [k](i32 a, i32 b) { return k[a] > k[b]; });
    }

    void SortPaired(benchmark::State& state)
    {
        const std::vector<f32> keys = Keys();
        std::vector<i32> ours(kParticles);
        std::vector<i32> theirs(kParticles);
        core::Array<i32> scratch;
        Ours(keys, ours, scratch);
        Reference(keys, theirs);
        if (ours != theirs)
        {
            state.SkipWithError("the orders differ");
            return;
        }
        std::vector<double> ourTimes;
        std::vector<double> theirTimes;
        bool referenceFirst = true;
        for (auto _ : state)
        {
            for (int side = 0; side < 2; ++side)
            {
                bool runReference = (side == 0) == referenceFirst;
                auto start = std::chrono::steady_clock::now();
                if (runReference)
                    Reference(keys, theirs);
                else
                    Ours(keys, ours, scratch);
                std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
                (runReference ? theirTimes : ourTimes).push_back(elapsed.count());
            }
            benchmark::DoNotOptimize(ours.data());
            benchmark::DoNotOptimize(theirs.data());
            referenceFirst = !referenceFirst;
        }
        state.counters["ours_us"] = Median(ourTimes);
        state.counters["reference_us"] = Median(theirTimes);
        state.counters["ratio"] = Median(theirTimes) / Median(ourTimes);
    }
} // namespace

BENCHMARK(SortPaired)->Unit(benchmark::kMicrosecond);
