// The job system against oneTBB: the overhead of 10 000 empty jobs, and a ParallelFor over
// 1 000 000 items, at 1, 4 and 15 workers (TBB gets an arena of the same number of threads:
// the workers plus the waiting thread). Also what an idle pool costs: the processor time a pool
// of 15 workers burns while one small job a frame arrives at 60 frames a second.

#include "Core/Threading/JobSystem.h"

#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>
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

    double ProcessSeconds()
    {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }

    // Each frame hands the pool a little work, as a frame's chunked update would (a ParallelFor of
    // 1000 light items), then sleeps to the next frame at 60 frames a second; "cores" is the
    // processor time of the whole process per second of wall time, most of it spent idle.
    void JobSystemIdleTrickle(benchmark::State& state)
    {
        core::JobSystem pool(core::DefaultAllocator(), static_cast<u32>(state.range(0)));
        constexpr int kFrames = 60;
        std::vector<float> out(1000);
        double cpu = 0.0;
        double wall = 0.0;
        for (auto _ : state)
        {
            auto start = std::chrono::steady_clock::now();
            double cpuStart = ProcessSeconds();
            for (int frame = 0; frame < kFrames; ++frame)
            {
                pool.ParallelFor(static_cast<u32>(out.size()), [&](u32 index) { Item(out, index); });
                benchmark::DoNotOptimize(out.data());
                std::this_thread::sleep_until(start + std::chrono::microseconds(16667 * (frame + 1)));
            }
            cpu += ProcessSeconds() - cpuStart;
            wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        state.counters["cores"] = wall > 0.0 ? cpu / wall : 0.0;
    }

    // Lets TBB start the largest arena asked for.
    tbb::global_control g_parallelism(tbb::global_control::max_allowed_parallelism, 16);
} // namespace

BENCHMARK(JobSystemEmptyJobs)->Arg(1)->Arg(4)->Arg(15)->UseRealTime();
BENCHMARK(TbbEmptyJobs)->Arg(1)->Arg(4)->Arg(15)->UseRealTime();
BENCHMARK(JobSystemParallelFor)->Arg(1)->Arg(4)->Arg(15)->UseRealTime();
BENCHMARK(TbbParallelFor)->Arg(1)->Arg(4)->Arg(15)->UseRealTime();
BENCHMARK(JobSystemIdleTrickle)->Arg(15)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
