// The job system against oneTBB: the overhead of 10 000 empty jobs, and a ParallelFor over
// 1 000 000 items, at 1, 4 and 15 workers (TBB gets an arena of the same number of threads:
// the workers plus the waiting thread).

#include "Core/Threading/JobSystem.h"

#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <cmath>
#include <vector>

namespace
{
    constexpr u32 kEmptyJobs = 10000;
    constexpr u32 kItems = 1000000;

    void EmptyRun(void*) {}
    void EmptyRelease(void*, core::Allocator*) {}

    void JobSystemEmptyJobs(benchmark::State& state)
    {
        core::JobSystem pool(core::DefaultAllocator(), static_cast<u32>(state.range(0)));
        for (auto _ : state)
        {
            core::JobCounter counter(kEmptyJobs);
            core::Job job;
            job.run = &EmptyRun;
            job.release = &EmptyRelease;
            job.counter = &counter;
            for (u32 i = 0; i < kEmptyJobs; ++i)
                pool.Enqueue(job);
            pool.Wait(counter);
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kEmptyJobs);
    }

    void TbbEmptyJobs(benchmark::State& state)
    {
        tbb::task_arena arena(static_cast<int>(state.range(0)) + 1);
        for (auto _ : state)
        {
            arena.execute([] {
                tbb::task_group group;
                for (u32 i = 0; i < kEmptyJobs; ++i)
                    group.run([] {});
                group.wait();
            });
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kEmptyJobs);
    }

    // A little arithmetic per item, so that the loop is neither free nor dominated by memory.
    inline void Item(std::vector<float>& out, u32 index)
    {
        float x = static_cast<float>(index) * 0.001f;
        out[index] = std::sqrt(x * x + 1.0f) * 0.5f + x;
    }

    void JobSystemParallelFor(benchmark::State& state)
    {
        core::JobSystem pool(core::DefaultAllocator(), static_cast<u32>(state.range(0)));
        std::vector<float> out(kItems);
        for (auto _ : state)
        {
            pool.ParallelFor(kItems, [&](u32 index) { Item(out, index); });
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kItems);
    }

    void TbbParallelFor(benchmark::State& state)
    {
        tbb::task_arena arena(static_cast<int>(state.range(0)) + 1);
        std::vector<float> out(kItems);
        for (auto _ : state)
        {
            arena.execute([&] {
                tbb::parallel_for(tbb::blocked_range<u32>(0, kItems), [&](const tbb::blocked_range<u32>& range) {
                    for (u32 index = range.begin(); index != range.end(); ++index)
                        Item(out, index);
                });
            });
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kItems);
    }

    // Lets TBB start the largest arena asked for.
    tbb::global_control g_parallelism(tbb::global_control::max_allowed_parallelism, 16);
} // namespace

BENCHMARK(JobSystemEmptyJobs)->Arg(1)->Arg(4)->Arg(15)->UseRealTime();
BENCHMARK(TbbEmptyJobs)->Arg(1)->Arg(4)->Arg(15)->UseRealTime();
BENCHMARK(JobSystemParallelFor)->Arg(1)->Arg(4)->Arg(15)->UseRealTime();
BENCHMARK(TbbParallelFor)->Arg(1)->Arg(4)->Arg(15)->UseRealTime();
