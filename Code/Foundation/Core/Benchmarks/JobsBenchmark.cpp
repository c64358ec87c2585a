// The job system against oneTBB: the overhead of 10 000 empty jobs, and a ParallelFor over
// 1 000 000 items, at 1, 4 and 15 workers (TBB gets an arena of the same number of threads:
// the workers plus the waiting thread). Also what an idle pool costs: the processor time a pool
// of 15 workers burns while one small job a frame arrives at 60 frames a second. Then jobs with
// real, uneven work (about 2-50 us each): plain fire-and-wait batches, jobs that wait on nested
// jobs, several producer threads at once, and a ParallelFor over uneven items, against TBB's
// task_group and parallel_for. The *Paired rows (also at 8 workers) run our pool and TBB's arena
// alternately within one benchmark and give the ratio of their median passes as a counter
// (ratio: TBB's time over ours, above 1 when ours is faster): this machine's speed drifts and
// other processes come and go, so separate rows can land in different spells, while passes that
// alternate share them. Each side's timed pass follows an untimed one that wakes its threads.
// They also give each side's median processor time of a pass (ours_cpu_us, tbb_cpu_us, the
// whole process's): on a busy machine a side can lose by time spent off the processor rather
// than by work done, and the two counters tell which.

#include "Core/Threading/JobSystem.h"

#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
    constexpr u32 kEmptyJobs = 10000;
    constexpr u32 kItems = 1000000;

    void EmptyRun(void*) {}
    void EmptyRelease(void*, core::Allocator*) {}

    double Median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    double ProcessSeconds()
    {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }

    // Microseconds of wall time and of the whole process's processor time of one pass.
    struct PassTimes
    {
        double wall;
        double cpu;
    };

    // Times one pass of `run` after an untimed one that wakes the side's threads (each side's
    // workers go idle while the other side runs).
    template <class Run>
    PassTimes TimeWarmPass(Run& run)
    {
        run();
        double cpuStart = ProcessSeconds();
        auto start = std::chrono::steady_clock::now();
        run();
        double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        return {wall, (ProcessSeconds() - cpuStart) * 1e6};
    }

    // Each iteration times a pass of ours and a pass of TBB's, in an order that alternates; the
    // counters give each side's median pass and the ratio (TBB's time over ours). First one pass of
    // each from a cleared output: `output` answers a digest of what the pass computed and clears
    // it, and the two digests must agree.
    template <class Ours, class Tbb, class Output>
    void RunPaired(benchmark::State& state, Ours ours, Tbb tbb, i64 itemsPerPass, Output output)
    {
        output();
        ours();
        const u64 oursOutput = output();
        tbb();
        if (output() != oursOutput)
        {
            state.SkipWithError("our pool and TBB computed different results");
            return;
        }
        std::vector<double> oursTimes, tbbTimes, oursCpu, tbbCpu;
        bool tbbFirst = false;
        for (auto _ : state)
        {
            for (int side = 0; side < 2; ++side)
            {
                PassTimes pass = (side == 0) == tbbFirst ? TimeWarmPass(tbb) : TimeWarmPass(ours);
                ((side == 0) == tbbFirst ? tbbTimes : oursTimes).push_back(pass.wall);
                ((side == 0) == tbbFirst ? tbbCpu : oursCpu).push_back(pass.cpu);
            }
            tbbFirst = !tbbFirst;
        }
        if (oursTimes.empty())
            return;
        state.counters["ours_us"] = Median(oursTimes);
        state.counters["tbb_us"] = Median(tbbTimes);
        state.counters["ratio"] = Median(tbbTimes) / Median(oursTimes);
        state.counters["ours_cpu_us"] = Median(oursCpu);
        state.counters["tbb_cpu_us"] = Median(tbbCpu);
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * itemsPerPass * 4);
    }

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

    // Real work: a chain of dependent steps, `steps` long (about 1.3 ns a step), whose result is kept.
    inline u64 Work(u32 steps)
    {
        u64 x = steps;
        for (u32 i = 0; i < steps; ++i)
            x = x * 6364136223846793005ull + 1442695040888963407ull;
        return x;
    }

    // Uneven amounts of work, from about 2 to 50 us, deterministic.
    std::vector<u32> MakeSteps(u32 count)
    {
        std::vector<u32> steps(count);
        u32 state = 12345;
        for (u32& s : steps)
        {
            state = state * 1664525u + 1013904223u;
            s = 1500 + (state >> 8) % 37000;
        }
        return steps;
    }

    constexpr u32 kWorkJobs = 2000;
    constexpr u32 kOuterJobs = 64;
    constexpr u32 kInnerJobs = 16;
    constexpr u32 kProducers = 4;
    constexpr u32 kJobsPerProducer = 400;

    struct WorkItem
    {
        u32 steps;
        u64 result;
    };

    void RunWorkItem(void* data)
    {
        WorkItem* item = static_cast<WorkItem*>(data);
        item->result = Work(item->steps);
    }

    // Enqueues one job per item and waits for them all.
    void EnqueueAndWait(core::JobSystem& pool, WorkItem* items, u32 count)
    {
        core::JobCounter counter(static_cast<i32>(count));
        for (u32 i = 0; i < count; ++i)
        {
            core::Job job;
            job.run = &RunWorkItem;
            job.release = &EmptyRelease;
            job.data = &items[i];
            job.counter = &counter;
            pool.Enqueue(job);
        }
        pool.Wait(counter);
    }

    std::vector<WorkItem> MakeItems(u32 count)
    {
        std::vector<WorkItem> items;
        for (u32 steps : MakeSteps(count))
            items.push_back({steps, 0});
        return items;
    }

    // A digest of the items' results (each weighted by its place), which it clears.
    u64 TakeResults(std::vector<WorkItem>& items)
    {
        u64 digest = 0;
        for (usize i = 0; i < items.size(); ++i)
        {
            digest += (items[i].result + 1) * (i + 1);
            items[i].result = 0;
        }
        return digest;
    }

    void JobSystemRealWork(benchmark::State& state)
    {
        core::JobSystem pool(core::DefaultAllocator(), static_cast<u32>(state.range(0)));
        std::vector<WorkItem> items = MakeItems(kWorkJobs);
        for (auto _ : state)
            EnqueueAndWait(pool, items.data(), kWorkJobs);
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kWorkJobs);
    }

    void TbbRealWork(benchmark::State& state)
    {
        tbb::task_arena arena(static_cast<int>(state.range(0)) + 1);
        std::vector<WorkItem> items = MakeItems(kWorkJobs);
        for (auto _ : state)
        {
            arena.execute([&] {
                tbb::task_group group;
                for (WorkItem& item : items)
                    group.run([&item] { item.result = Work(item.steps); });
                group.wait();
            });
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kWorkJobs);
    }

    // An outer job that splits its work into inner jobs and waits for them inside the job.
    struct OuterItem
    {
        core::JobSystem* pool;
        WorkItem* inner;
    };

    void RunOuterItem(void* data)
    {
        OuterItem* outer = static_cast<OuterItem*>(data);
        EnqueueAndWait(*outer->pool, outer->inner, kInnerJobs);
    }

    void JobSystemNestedWaits(benchmark::State& state)
    {
        core::JobSystem pool(core::DefaultAllocator(), static_cast<u32>(state.range(0)));
        std::vector<WorkItem> items = MakeItems(kOuterJobs * kInnerJobs);
        std::vector<OuterItem> outers;
        for (u32 i = 0; i < kOuterJobs; ++i)
            outers.push_back({&pool, &items[i * kInnerJobs]});
        for (auto _ : state)
        {
            core::JobCounter counter(static_cast<i32>(kOuterJobs));
            for (OuterItem& outer : outers)
            {
                core::Job job;
                job.run = &RunOuterItem;
                job.release = &EmptyRelease;
                job.data = &outer;
                job.counter = &counter;
                pool.Enqueue(job);
            }
            pool.Wait(counter);
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kOuterJobs * kInnerJobs);
    }

    void TbbNestedWaits(benchmark::State& state)
    {
        tbb::task_arena arena(static_cast<int>(state.range(0)) + 1);
        std::vector<WorkItem> items = MakeItems(kOuterJobs * kInnerJobs);
        for (auto _ : state)
        {
            arena.execute([&] {
                tbb::task_group outer;
                for (u32 o = 0; o < kOuterJobs; ++o)
                {
                    outer.run([&items, o] {
                        tbb::task_group inner;
                        for (u32 i = 0; i < kInnerJobs; ++i)
                        {
                            WorkItem& item = items[o * kInnerJobs + i];
                            inner.run([&item] { item.result = Work(item.steps); });
                        }
                        inner.wait();
                    });
                }
                outer.wait();
            });
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kOuterJobs * kInnerJobs);
    }

    // Several threads outside the pool each hand it a batch and wait for their own.
    void JobSystemProducers(benchmark::State& state)
    {
        core::JobSystem pool(core::DefaultAllocator(), static_cast<u32>(state.range(0)));
        std::vector<WorkItem> items = MakeItems(kProducers * kJobsPerProducer);
        for (auto _ : state)
        {
            std::vector<std::thread> producers;
            for (u32 p = 0; p < kProducers; ++p)
                producers.emplace_back([&, p] { EnqueueAndWait(pool, &items[p * kJobsPerProducer], kJobsPerProducer); });
            for (std::thread& producer : producers)
                producer.join();
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kProducers * kJobsPerProducer);
    }

    void TbbProducers(benchmark::State& state)
    {
        // A slot for each producer, as each helps in our pool while it waits: an arena with only
        // one master slot hands the other producers' batches to its workers while they block.
        tbb::task_arena arena(static_cast<int>(state.range(0) + kProducers), kProducers);
        std::vector<WorkItem> items = MakeItems(kProducers * kJobsPerProducer);
        for (auto _ : state)
        {
            std::vector<std::thread> producers;
            for (u32 p = 0; p < kProducers; ++p)
            {
                producers.emplace_back([&, p] {
                    arena.execute([&] {
                        tbb::task_group group;
                        for (u32 i = 0; i < kJobsPerProducer; ++i)
                        {
                            WorkItem& item = items[p * kJobsPerProducer + i];
                            group.run([&item] { item.result = Work(item.steps); });
                        }
                        group.wait();
                    });
                });
            }
            for (std::thread& producer : producers)
                producer.join();
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kProducers * kJobsPerProducer);
    }

    // A ParallelFor whose items cost 2-50 us each, unevenly.
    void JobSystemUnevenParallelFor(benchmark::State& state)
    {
        core::JobSystem pool(core::DefaultAllocator(), static_cast<u32>(state.range(0)));
        std::vector<WorkItem> items = MakeItems(kWorkJobs);
        for (auto _ : state)
            pool.ParallelFor(kWorkJobs, [&](u32 index) { items[index].result = Work(items[index].steps); });
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kWorkJobs);
    }

    void TbbUnevenParallelFor(benchmark::State& state)
    {
        tbb::task_arena arena(static_cast<int>(state.range(0)) + 1);
        std::vector<WorkItem> items = MakeItems(kWorkJobs);
        for (auto _ : state)
        {
            arena.execute([&] {
                tbb::parallel_for(tbb::blocked_range<u32>(0, kWorkJobs), [&](const tbb::blocked_range<u32>& range) {
                    for (u32 index = range.begin(); index != range.end(); ++index)
                        items[index].result = Work(items[index].steps);
                });
            });
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kWorkJobs);
    }

    // The paired rows: the same passes as the rows above, ours and TBB's alternating.

    // 10 000 empty jobs: ours enqueues them one by one with a counter and waits on it; TBB runs
    // them in a task_group and waits on the group.
    void EmptyJobsPaired(benchmark::State& state)
    {
        core::JobSystem pool(core::DefaultAllocator(), static_cast<u32>(state.range(0)));
        tbb::task_arena arena(static_cast<int>(state.range(0)) + 1);
        auto ours = [&] {
            core::JobCounter counter(kEmptyJobs);
            core::Job job;
            job.run = &EmptyRun;
            job.release = &EmptyRelease;
            job.counter = &counter;
            for (u32 i = 0; i < kEmptyJobs; ++i)
                pool.Enqueue(job);
            pool.Wait(counter);
        };
        auto tbb = [&] {
            arena.execute([] {
                tbb::task_group group;
                for (u32 i = 0; i < kEmptyJobs; ++i)
                    group.run([] {});
                group.wait();
            });
        };
        // Empty jobs compute nothing: the pass returning is all there is to check.
        RunPaired(state, ours, tbb, kEmptyJobs, [] { return u64(0); });
    }

    // 2000 jobs of 2-50 us each: ours enqueues one job per item with a counter and waits on it;
    // TBB runs one task per item in a task_group and waits on the group.
    void RealWorkPaired(benchmark::State& state)
    {
        core::JobSystem pool(core::DefaultAllocator(), static_cast<u32>(state.range(0)));
        tbb::task_arena arena(static_cast<int>(state.range(0)) + 1);
        std::vector<WorkItem> items = MakeItems(kWorkJobs);
        auto ours = [&] { EnqueueAndWait(pool, items.data(), kWorkJobs); };
        auto tbb = [&] {
            arena.execute([&] {
                tbb::task_group group;
                for (WorkItem& item : items)
                    group.run([&item] { item.result = Work(item.steps); });
                group.wait();
            });
        };
        RunPaired(state, ours, tbb, kWorkJobs, [&] { return TakeResults(items); });
    }

    // 64 jobs that each enqueue 16 jobs of real work and wait for them inside the job: ours with
    // counters, TBB with a task_group per level.
    void NestedWaitsPaired(benchmark::State& state)
    {
        core::JobSystem pool(core::DefaultAllocator(), static_cast<u32>(state.range(0)));
        tbb::task_arena arena(static_cast<int>(state.range(0)) + 1);
        std::vector<WorkItem> items = MakeItems(kOuterJobs * kInnerJobs);
        std::vector<OuterItem> outers;
        for (u32 i = 0; i < kOuterJobs; ++i)
            outers.push_back({&pool, &items[i * kInnerJobs]});
        auto ours = [&] {
            core::JobCounter counter(static_cast<i32>(kOuterJobs));
            for (OuterItem& outer : outers)
            {
                core::Job job;
                job.run = &RunOuterItem;
                job.release = &EmptyRelease;
                job.data = &outer;
                job.counter = &counter;
                pool.Enqueue(job);
            }
            pool.Wait(counter);
        };
        auto tbb = [&] {
            arena.execute([&] {
                tbb::task_group outer;
                for (u32 o = 0; o < kOuterJobs; ++o)
                {
                    outer.run([&items, o] {
                        tbb::task_group inner;
                        for (u32 i = 0; i < kInnerJobs; ++i)
                        {
                            WorkItem& item = items[o * kInnerJobs + i];
                            inner.run([&item] { item.result = Work(item.steps); });
                        }
                        inner.wait();
                    });
                }
                outer.wait();
            });
        };
        RunPaired(state, ours, tbb, kOuterJobs * kInnerJobs, [&] { return TakeResults(items); });
    }

    // Four threads started per pass, each handing 400 jobs of real work to the pool and waiting
    // for its own (ours: a counter each; TBB: a task_group each in an arena with a slot per
    // producer, as each helps in our pool while it waits).
    void ProducersPaired(benchmark::State& state)
    {
        core::JobSystem pool(core::DefaultAllocator(), static_cast<u32>(state.range(0)));
        tbb::task_arena arena(static_cast<int>(state.range(0) + kProducers), kProducers);
        std::vector<WorkItem> items = MakeItems(kProducers * kJobsPerProducer);
        auto ours = [&] {
            std::vector<std::thread> producers;
            for (u32 p = 0; p < kProducers; ++p)
                producers.emplace_back([&, p] { EnqueueAndWait(pool, &items[p * kJobsPerProducer], kJobsPerProducer); });
            for (std::thread& producer : producers)
                producer.join();
        };
        auto tbb = [&] {
            std::vector<std::thread> producers;
            for (u32 p = 0; p < kProducers; ++p)
            {
                producers.emplace_back([&, p] {
                    arena.execute([&] {
                        tbb::task_group group;
                        for (u32 i = 0; i < kJobsPerProducer; ++i)
                        {
                            WorkItem& item = items[p * kJobsPerProducer + i];
                            group.run([&item] { item.result = Work(item.steps); });
                        }
                        group.wait();
                    });
                });
            }
            for (std::thread& producer : producers)
                producer.join();
        };
        RunPaired(state, ours, tbb, kProducers * kJobsPerProducer, [&] { return TakeResults(items); });
    }

    // A loop over 2000 items of 2-50 us each: ours ParallelFor with the automatic batch size,
    // TBB's parallel_for with its automatic partitioner.
    void UnevenParallelForPaired(benchmark::State& state)
    {
        core::JobSystem pool(core::DefaultAllocator(), static_cast<u32>(state.range(0)));
        tbb::task_arena arena(static_cast<int>(state.range(0)) + 1);
        std::vector<WorkItem> items = MakeItems(kWorkJobs);
        auto ours = [&] {
            pool.ParallelFor(kWorkJobs, [&](u32 index) { items[index].result = Work(items[index].steps); });
        };
        auto tbb = [&] {
            arena.execute([&] {
                tbb::parallel_for(tbb::blocked_range<u32>(0, kWorkJobs), [&](const tbb::blocked_range<u32>& range) {
                    for (u32 index = range.begin(); index != range.end(); ++index)
                        items[index].result = Work(items[index].steps);
                });
            });
        };
        RunPaired(state, ours, tbb, kWorkJobs, [&] { return TakeResults(items); });
    }

    // A loop over 1 000 000 light items: ours ParallelFor with the automatic batch size, TBB's
    // parallel_for with its automatic partitioner.
    void ParallelForPaired(benchmark::State& state)
    {
        core::JobSystem pool(core::DefaultAllocator(), static_cast<u32>(state.range(0)));
        tbb::task_arena arena(static_cast<int>(state.range(0)) + 1);
        std::vector<float> out(kItems);
        auto ours = [&] {
            pool.ParallelFor(kItems, [&](u32 index) { Item(out, index); });
            benchmark::DoNotOptimize(out.data());
        };
        auto tbb = [&] {
            arena.execute([&] {
                tbb::parallel_for(tbb::blocked_range<u32>(0, kItems), [&](const tbb::blocked_range<u32>& range) {
                    for (u32 index = range.begin(); index != range.end(); ++index)
                        Item(out, index);
                });
            });
            benchmark::DoNotOptimize(out.data());
        };
        auto output = [&] {
            u64 digest = 0;
            for (usize i = 0; i < out.size(); ++i)
            {
                u32 bits = 0;
                std::memcpy(&bits, &out[i], sizeof(bits));
                digest += u64(bits) * (i + 1);
                out[i] = 0.0f;
            }
            return digest;
        };
        RunPaired(state, ours, tbb, kItems, output);
    }

    // Lets TBB start the largest arena asked for.
    tbb::global_control g_parallelism(tbb::global_control::max_allowed_parallelism, 16);
} // namespace

BENCHMARK(JobSystemEmptyJobs)->Arg(1)->Arg(4)->Arg(15)->UseRealTime();
BENCHMARK(TbbEmptyJobs)->Arg(1)->Arg(4)->Arg(15)->UseRealTime();
BENCHMARK(JobSystemParallelFor)->Arg(1)->Arg(4)->Arg(15)->UseRealTime();
BENCHMARK(TbbParallelFor)->Arg(1)->Arg(4)->Arg(15)->UseRealTime();
BENCHMARK(JobSystemIdleTrickle)->Arg(15)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(JobSystemRealWork)->Arg(4)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TbbRealWork)->Arg(4)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(JobSystemNestedWaits)->Arg(4)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TbbNestedWaits)->Arg(4)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(JobSystemProducers)->Arg(4)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TbbProducers)->Arg(4)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(JobSystemUnevenParallelFor)->Arg(4)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TbbUnevenParallelFor)->Arg(4)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EmptyJobsPaired)->Arg(1)->Arg(4)->Arg(8)->Arg(15)->UseRealTime();
BENCHMARK(ParallelForPaired)->Arg(4)->Arg(8)->Arg(15)->UseRealTime();
BENCHMARK(RealWorkPaired)->Arg(4)->Arg(8)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(NestedWaitsPaired)->Arg(4)->Arg(8)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ProducersPaired)->Arg(4)->Arg(8)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(UnevenParallelForPaired)->Arg(4)->Arg(8)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);
