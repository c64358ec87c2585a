// What a short pass can gain on this machine: about a millisecond of pure arithmetic cut into four
// jobs per worker (the shape of the renderer's chunked passes), timed on the calling thread alone,
// on our job system (jobs enqueued one by one, then waited for), on a oneTBB arena of as many
// threads (a task_group), and on plain threads that are already spinning when the pass starts
// (they claim jobs from one atomic index, so nothing but the arithmetic and one shared line is
// paid: the most any scheduler could reach). The sides alternate within one benchmark so that they
// share the machine's spells, and each timed pass follows another side's pass, as in a frame
// whose parallel passes come between serial work: a pool's workers may be asleep when it starts.
// Counters: each side's median pass (serial_us, ours_us, tbb_us, spinning_us), the speed-ups over
// the serial pass (ours_x, tbb_x, spinning_x), and for ours and TBB when the k-th distinct thread
// began its first job (ours_start_k_us, tbb_start_k_us, median over passes; k = 2, 4, 8, 12, 16)
// and when the feeding thread had enqueued the last job (ours_fed_us, tbb_fed_us).

#include "Core/Threading/JobSystem.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    // A chain of dependent multiply-adds that the compiler can neither fold nor vectorise.
    u64 Spin(u64 count, u64 seed)
    {
        u64 x = seed;
        for (u64 i = 0; i < count; ++i)
        {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            asm volatile("" : "+r"(x));
        }
        return x;
    }
    void Sink(u64 value) { asm volatile("" : : "r"(value) : "memory"); }

    // When each job of one pass started, and on which thread (slot), in nanoseconds from the pass's start.
    class StartLog
    {
    public:
        explicit StartLog(u32 jobs) : m_slot(jobs), m_at(jobs) {}
        void Begin() { m_start = Clock::now(); }
        // The feeding thread has enqueued the last job.
        void Fed() { m_fed = std::chrono::duration<double, std::nano>(Clock::now() - m_start).count(); }
        double FedNs() const { return m_fed; }
        void Record(u32 job, u32 slot)
        {
            m_slot[job] = slot;
            m_at[job] = std::chrono::duration<double, std::nano>(Clock::now() - m_start).count();
        }
        // When the k-th distinct thread (1-based) took its first job; the pass's end when fewer took part.
        std::vector<double> DistinctStarts(u32 slots, double passNs) const
        {
            std::vector<double> first(slots, -1.0);
            for (usize j = 0; j < m_slot.size(); ++j)
            {
                u32 s = m_slot[j] < slots ? m_slot[j] : slots - 1;
                if (first[s] < 0.0 || m_at[j] < first[s])
                    first[s] = m_at[j];
            }
            for (double& f : first)
                f = f < 0.0 ? passNs : f;
            std::sort(first.begin(), first.end());
            return first;
        }

    private:
        Clock::time_point m_start;
        double m_fed = 0.0;
        std::vector<u32> m_slot;
        std::vector<double> m_at;
    };

    // Plain threads that spin on a pass number while a pass is announced and sleep otherwise.
    class SpinningThreads
    {
    public:
        explicit SpinningThreads(u32 threads)
        {
            for (u32 i = 0; i < threads; ++i)
                m_threads.emplace_back([this] { Main(); });
        }
        ~SpinningThreads()
        {
            m_stop.store(true);
            m_awake.store(1);
            m_awake.notify_all();
            for (std::thread& t : m_threads)
                t.join();
        }

        // Wakes every thread and returns once all of them spin.
        void Prepare()
        {
            m_awake.store(1, std::memory_order_release);
            m_awake.notify_all();
            while (m_spinning.load(std::memory_order_acquire) != m_threads.size())
                __builtin_ia32_pause();
        }
        // Runs job(index) for every index below jobs on the spinning threads and the caller.
        template <class Job>
        void Run(u32 jobs, Job& job)
        {
            m_job = &job;
            m_invoke = [](void* target, u32 index) { (*static_cast<Job*>(target))(index); };
            m_jobs = jobs;
            m_next.store(0, std::memory_order_relaxed);
            m_done.store(0, std::memory_order_relaxed);
            m_pass.fetch_add(1, std::memory_order_release);
            Claim();
            while (m_done.load(std::memory_order_acquire) != jobs)
                __builtin_ia32_pause();
        }
        // Lets the threads sleep again; returns once none spins.
        void Release()
        {
            m_awake.store(0, std::memory_order_release);
            while (m_spinning.load(std::memory_order_acquire) != 0)
                __builtin_ia32_pause();
        }

    private:
        void Claim()
        {
            for (;;)
            {
                u32 index = m_next.fetch_add(1, std::memory_order_relaxed);
                if (index >= m_jobs)
                    return;
                m_invoke(m_job, index);
                m_done.fetch_add(1, std::memory_order_release);
            }
        }
        void Main()
        {
            u64 seen = 0;
            for (;;)
            {
                m_awake.wait(0, std::memory_order_acquire);
                if (m_stop.load())
                    return;
                m_spinning.fetch_add(1, std::memory_order_acq_rel);
                while (m_awake.load(std::memory_order_acquire) != 0)
                {
                    u64 pass = m_pass.load(std::memory_order_acquire);
                    if (pass != seen)
                    {
                        seen = pass;
                        Claim();
                    }
                    __builtin_ia32_pause();
                }
                m_spinning.fetch_sub(1, std::memory_order_acq_rel);
            }
        }

        std::vector<std::thread> m_threads;
        std::atomic<u32> m_awake{0};
        std::atomic<u32> m_spinning{0};
        std::atomic<bool> m_stop{false};
        alignas(64) std::atomic<u64> m_pass{0};
        void* m_job = nullptr;
        void (*m_invoke)(void*, u32) = nullptr;
        u32 m_jobs = 0;
        alignas(64) std::atomic<u32> m_next{0};
        alignas(64) std::atomic<u32> m_done{0};
    };

    void ShortPassCeiling(benchmark::State& state)
    {
        const u32 workers = static_cast<u32>(state.range(0));
        const u32 slots = workers + 1;
        const u32 jobs = workers * 4;
        // The load's calibration: about a millisecond on the calling thread.
        constexpr u64 kProbe = u64{1} << 20;
        Clock::time_point probeStart = Clock::now();
        Sink(Spin(kProbe, 1));
        double perSpin = std::chrono::duration<double, std::nano>(Clock::now() - probeStart).count() / kProbe;
        const u64 perJob = static_cast<u64>(1.0e6 / perSpin / jobs) + 1;

        core::JobSystem pool(core::DefaultAllocator(), workers);
        tbb::task_arena arena(static_cast<int>(slots));
        SpinningThreads spinning(workers);

        StartLog log(jobs);
        struct Part
        {
            u64 spins;
            u32 index;
            StartLog* log;
            core::JobSystem* pool;
        };
        std::vector<Part> parts(jobs);
        for (u32 i = 0; i < jobs; ++i)
            parts[i] = {perJob, i, &log, &pool};

        auto serial = [&] {
            for (u32 i = 0; i < jobs; ++i)
                Sink(Spin(perJob, i + 1));
        };
        auto ours = [&] {
            core::JobCounter counter(static_cast<i32>(jobs));
            for (u32 i = 0; i < jobs; ++i)
            {
                core::Job job;
                job.run = [](void* data) {
                    const Part& part = *static_cast<const Part*>(data);
                    part.log->Record(part.index, part.pool->CurrentSlot());
                    Sink(Spin(part.spins, part.index + 1));
                };
                job.release = [](void*, core::Allocator*) {};
                job.data = &parts[i];
                job.counter = &counter;
                pool.Enqueue(job);
            }
            log.Fed();
            pool.Wait(counter);
        };
        auto tbb = [&] {
            arena.execute([&] {
                tbb::task_group group;
                for (u32 i = 0; i < jobs; ++i)
                {
                    group.run([&, i] {
                        int slot = tbb::this_task_arena::current_thread_index();
                        log.Record(i, slot >= 0 ? static_cast<u32>(slot) : workers);
                        Sink(Spin(perJob, i + 1));
                    });
                }
                log.Fed();
                group.wait();
            });
        };
        auto raw = [&](u32 index) { Sink(Spin(perJob, index + 1)); };

        // A first pass of each wakes its threads once and lets TBB make its workers.
        serial();
        ours();
        tbb();
        spinning.Prepare();
        spinning.Run(jobs, raw);
        spinning.Release();

        std::vector<double> serialNs, oursNs, tbbNs, spinningNs, oursFedNs, tbbFedNs;
        std::vector<std::vector<double>> oursStarts(slots), tbbStarts(slots);
        constexpr u32 kSides = 4;
        u32 round = 0;
        for (auto _ : state)
        {
            for (u32 step = 0; step < kSides; ++step)
            {
                u32 side = (round + step) % kSides;
                if (side == 3)
                    spinning.Prepare();
                log.Begin();
                Clock::time_point start = Clock::now();
                if (side == 0)
                    serial();
                else if (side == 1)
                    ours();
                else if (side == 2)
                    tbb();
                else
                    spinning.Run(jobs, raw);
                double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
                if (side == 3)
                    spinning.Release();
                (side == 0 ? serialNs : side == 1 ? oursNs : side == 2 ? tbbNs : spinningNs).push_back(ns);
                if (side == 1 || side == 2)
                {
                    (side == 1 ? oursFedNs : tbbFedNs).push_back(log.FedNs());
                    std::vector<double> starts = log.DistinctStarts(slots, ns);
                    for (u32 k = 0; k < slots; ++k)
                        (side == 1 ? oursStarts : tbbStarts)[k].push_back(starts[k]);
                }
            }
            ++round;
        }
        double s = Median(serialNs);
        state.counters["serial_us"] = s / 1000.0;
        state.counters["ours_us"] = Median(oursNs) / 1000.0;
        state.counters["tbb_us"] = Median(tbbNs) / 1000.0;
        state.counters["spinning_us"] = Median(spinningNs) / 1000.0;
        state.counters["ours_x"] = s / Median(oursNs);
        state.counters["tbb_x"] = s / Median(tbbNs);
        state.counters["spinning_x"] = s / Median(spinningNs);
        state.counters["ours_fed_us"] = Median(oursFedNs) / 1000.0;
        state.counters["tbb_fed_us"] = Median(tbbFedNs) / 1000.0;
        for (u32 k : {2u, 4u, 8u, 12u, 16u})
        {
            if (k > slots)
                continue;
            state.counters["ours_start_" + std::to_string(k) + "_us"] = Median(oursStarts[k - 1]) / 1000.0;
            state.counters["tbb_start_" + std::to_string(k) + "_us"] = Median(tbbStarts[k - 1]) / 1000.0;
        }
    }

    // Lets TBB start the largest arena asked for.
    tbb::global_control g_parallelism(tbb::global_control::max_allowed_parallelism, 16);
} // namespace

BENCHMARK(ShortPassCeiling)->Arg(15)->Arg(7)->MinTime(2.0)->UseRealTime();
