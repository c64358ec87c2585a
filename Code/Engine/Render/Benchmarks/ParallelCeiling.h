#pragma once
// The speed-up the machine grants a job-system pass at the moment of measuring: a pure arithmetic
// load that touches no memory, cut into as many equal jobs as the pass under test uses, on the same
// job system, against the same load on the calling thread. A paired benchmark runs it alternating
// with its own two sides, so that both meet the same spells of a busy machine (other processes,
// processors taken by the host): its ratio is the most any pass of that shape could reach then, and
// the pass's ratio over it tells how much of that our code leaves unused.

#include "Core/Threading/JobSystem.h"

#include <chrono>
#include <new>

namespace benchsupport
{
    class ParallelCeiling
    {
    public:
        // Calibrates the load so that the serial side takes about `serialNs`.
        void Calibrate(double serialNs, u32 jobs)
        {
            m_jobs = jobs > 0 ? jobs : 1;
            constexpr u64 kProbe = u64{1} << 20;
            auto start = std::chrono::steady_clock::now();
            Sink(Spin(kProbe, 1));
            double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            double perSpin = ns > 0.0 ? ns / static_cast<double>(kProbe) : 1.0;
            double total = serialNs / perSpin;
            m_perJob = static_cast<u64>(total / m_jobs) + 1;
        }

        // The whole load on the calling thread.
        void Serial() const
        {
            for (u32 i = 0; i < m_jobs; ++i)
                Sink(Spin(m_perJob, i + 1));
        }

        // The load as jobs, enqueued one by one and waited for as the passes under test do.
        void Parallel(core::JobSystem& jobs) const
        {
            core::JobCounter counter(static_cast<i32>(m_jobs));
            for (u32 i = 0; i < m_jobs; ++i)
            {
                core::Job job;
                job.run = [](void* data) {
                    const Part& part = *static_cast<const Part*>(data);
                    Sink(Spin(part.spins, part.seed));
                };
                job.release = [](void* data, core::Allocator* allocator) { allocator->Free(data); };
                job.counter = &counter;
                void* memory = jobs.GetAllocator()->Allocate(sizeof(Part), alignof(Part));
                if (memory == nullptr)
                {
                    // Nothing to run: the counter still counts the job down.
                    job.run = [](void*) {};
                    job.release = [](void*, core::Allocator*) {};
                }
                else
                    job.data = new (memory) Part{m_perJob, u64{i} + 1};
                jobs.Enqueue(job);
            }
            jobs.Wait(counter);
        }

    private:
        struct Part
        {
            u64 spins;
            u64 seed;
        };

        // A chain of dependent multiply-adds that the compiler can neither fold nor vectorise.
        static u64 Spin(u64 count, u64 seed)
        {
            u64 x = seed;
            for (u64 i = 0; i < count; ++i)
            {
                x = x * 6364136223846793005ull + 1442695040888963407ull;
                asm volatile("" : "+r"(x));
            }
            return x;
        }
        static void Sink(u64 value) { asm volatile("" : : "r"(value) : "memory"); }

        u32 m_jobs = 1;
        u64 m_perJob = 1;
    };
} // namespace benchsupport
