#pragma once
// The job system: short fire-and-wait work items run by a pool of worker threads with one queue
// each. Workers feed their own queue, other threads feed the queues round robin, idle workers
// steal, and a waiting thread runs queued jobs instead of sleeping.

#include "Core/Containers/Array.h"
#include "Core/Memory/Allocator.h"
#include "Core/Threading/Thread.h"

#include <atomic>

namespace core
{
    class JobCounter;
    class JobSystem;

    // One work item, copied by value into and out of the queues. Both functions are always set
    // and always called: run first, then release (which frees what data holds).
    struct Job
    {
        void (*run)(void* data) = nullptr;
        void (*release)(void* data, Allocator* allocator) = nullptr;
        void* data = nullptr;
        // Counted down when the job is done; null when nobody waits for it.
        JobCounter* counter = nullptr;
    };

    // A count-down of unfinished jobs, made by the code that enqueues them (usually on its stack)
    // and destroyed only after JobSystem::Wait on it returned.
    class JobCounter
    {
    public:
        // Set to the number of jobs before any of them is enqueued.
        explicit JobCounter(i32 count) : m_remaining(count) {}
        JobCounter(const JobCounter&) = delete;
        JobCounter& operator=(const JobCounter&) = delete;

        // The number of jobs not yet finished.
        i32 Remaining() const { return m_remaining.load(std::memory_order_acquire); }

        std::atomic<i32> m_remaining;
        // Serialises the last decrement with the waiter's return.
        Mutex m_mutex;
        // Jobs enqueued when the count reaches 0.
        Array<Job> m_followUps;
    };

    // A double-ended queue of jobs in a power-of-two ring, so that taking the oldest job costs
    // as little as taking the newest.
    class JobDeque
    {
    public:
        explicit JobDeque(Allocator* allocator = DefaultAllocator()) : m_allocator(allocator) {}
        ~JobDeque() { m_allocator->Free(m_jobs); }
        JobDeque(const JobDeque&) = delete;
        JobDeque& operator=(const JobDeque&) = delete;

        bool IsEmpty() const { return m_size == 0; }
        usize Size() const { return m_size; }
        // Appends at the back (the ring doubles, starting at 8 jobs).
        void PushBack(const Job& job);
        // Takes the newest job.
        Job PopBack()
        {
            --m_size;
            return m_jobs[(m_head + m_size) & (m_capacity - 1)];
        }
        // Takes the oldest job.
        Job PopFront()
        {
            Job job = m_jobs[m_head];
            m_head = (m_head + 1) & (m_capacity - 1);
            --m_size;
            return job;
        }

    private:
        Allocator* m_allocator;
        Job* m_jobs = nullptr;
        usize m_capacity = 0;
        usize m_head = 0;
        usize m_size = 0;
    };

    // A lock for holds of a few instructions: one word that spins, then gives the time slice
    // away while another thread holds it (a holder may have been preempted).
    class QueueLock
    {
    public:
        bool TryLock()
        {
            return m_locked.load(std::memory_order_relaxed) == 0 && m_locked.exchange(1, std::memory_order_acquire) == 0;
        }
        // Asks for the line in the exclusive state at once: a thread that means to write the
        // queue gains nothing from reading the lock first.
        void Lock()
        {
            if (m_locked.exchange(1, std::memory_order_acquire) != 0)
                LockSlow();
        }
        void Unlock() { m_locked.store(0, std::memory_order_release); }

    private:
        void LockSlow();
        std::atomic<u32> m_locked{0};
    };

    // A worker's queue of jobs and its lock. The count mirrors the queue's size (changed under
    // the lock) so that empty queues can be passed over without locking them. Lock, count and
    // ring share one cache line, so an enqueue from another thread moves one line besides the
    // job's slot; the worker's own counts live on the next line.
    struct alignas(64) WorkerQueue
    {
        QueueLock mutex;
        std::atomic<u32> count{0};
        JobDeque jobs;
        // Jobs other threads put on this queue, changed under the lock (so without a locked
        // instruction of its own): their share of the pool's pending count.
        std::atomic<u64> enqueuedByOthers{0};
        // Jobs that this worker enqueued and finished (its share of the pool's pending count),
        // written by the worker alone.
        alignas(64) std::atomic<u64> enqueued{0};
        std::atomic<u64> finished{0};
    };

    // The calling thread's block in thread-local storage: the pool it works for and its index.
    struct ThreadState
    {
        JobSystem* jobSystem = nullptr;
        i32 workerIndex = -1;
    };

    // The calling thread's ThreadState (filled by job-system workers when they start).
    ThreadState& CurrentThreadState();

    // Functions wrapped around every job and every task run; the record must outlive them.
    struct JobHookFunctions
    {
        // Called before the work; its result tells whether end is called afterwards.
        bool (*begin)() = nullptr;
        // Called after the work when begin returned true.
        void (*end)() = nullptr;
    };

    // Installs the process-wide job hooks (null removes them).
    void SetJobHooks(const JobHookFunctions* hooks);
    // The installed job hooks, or null.
    const JobHookFunctions* JobHooks();

    // Settings a pool normally takes from the machine; tests use them to get a fixed shape.
    struct JobSystemConfig
    {
        // The number of logical processors the automatic worker count is based on; 0 asks the platform.
        u32 logicalProcessors = 0;
        // When false no worker thread is started: the queues exist and are drained only by
        // waiting threads, as when every thread failed to start.
        bool startThreads = true;
    };

    // A pool of workers with per-worker queues.
    class JobSystem
    {
    public:
        // A pool with workerCount workers; 0 asks for the logical processors less one (none below two).
        JobSystem(Allocator* allocator, u32 workerCount);
        JobSystem(Allocator* allocator, u32 workerCount, const JobSystemConfig& config);
        // Stops the workers after they have run every queued job; jobs left in the main queue of a
        // pool without workers are dropped without running.
        ~JobSystem();
        JobSystem(const JobSystem&) = delete;
        JobSystem& operator=(const JobSystem&) = delete;

        // The worker count a request gives on a machine with that many logical processors.
        static u32 ResolveWorkerCount(u32 requested, u32 logicalProcessors);

        // Queues the job and wakes a worker.
        void Enqueue(const Job& job);
        // Returns when the counter reaches 0, running queued jobs meanwhile.
        void Wait(JobCounter& counter);
        // Returns when no job is pending, running queued jobs meanwhile.
        void WaitIdle();
        // Takes one queued job and runs it; false when none was found.
        bool TryRunOne();
        // Takes a job: the caller's own queue newest first, then the others oldest first, then the main queue.
        bool TryPop(Job& out);
        // Runs the job inside the hooks, releases it and counts it down.
        void Run(const Job& job);
        // True when some queue holds a job.
        bool HasWork();

        u32 WorkerCount() const { return m_workerCount; }
        // Workers plus one slot shared by every other thread.
        u32 ThreadCount() const { return m_workerCount + 1; }
        // The calling thread's worker index in this pool, or -1.
        i32 CurrentWorkerIndex() const;
        // The worker index, or the worker count for any thread that is not a worker of this pool.
        u32 CurrentSlot() const;
        // Workers asleep (or about to be) until a job comes.
        u32 SleepingWorkers() const { return m_sleepers.load(std::memory_order_acquire); }
        // Sleeping workers woken so far by threads that enqueued jobs, and by workers that woke
        // up to a burst and passed the wake-up on (see WakesToPassOn).
        u64 WakesByEnqueuers();
        u64 WakesByWorkers();
        Allocator* GetAllocator() const { return m_allocator; }

        // Calls body(index) once for every index below count, in batches of `batch` items
        // (0: about four batches per worker); returns when all are done.
        template <class Body>
        void ParallelFor(u32 count, Body&& body, u32 batch = 0);

        // Makes the process-wide pool once (main thread only); a second call does nothing.
        static void Startup(u32 workerCount);
        // Destroys the process-wide pool; nothing when there is none.
        static void Shutdown();
        // The process-wide pool, or null.
        static JobSystem* Instance();
        static bool IsRunning() { return Instance() != nullptr; }

    private:
        template <class Body>
        struct ForClosure
        {
            Body* body;
            u32 begin;
            u32 end;
        };

        // The next unclaimed item of one ParallelFor job, alone on its cache line.
        struct alignas(64) ForCursor
        {
            std::atomic<u64> next;
        };
        // A ParallelFor of few jobs whose items threads with nothing else to do may take over:
        // every item is claimed, a few at a time, through its job's cursor, by the job itself or by
        // an idle thread (HelpParallelFor), so uneven jobs end together instead of leaving threads
        // idle while one finishes. Lives on the ParallelFor's stack while it is registered.
        struct SharedFor
        {
            void (*runItems)(void* body, u32 begin, u32 end);
            void* body;
            ForCursor* cursors;
            u32 jobs;
            u32 batch;
            u32 count;
            u32 grain;
            // Idle threads working on its items; the ParallelFor returns only once this is 0.
            std::atomic<u32> helpers{0};
        };
        template <class Body>
        struct SharedForClosure
        {
            SharedFor* shared;
            u32 job;
            u32 end;
        };
        // ParallelFors of at most this many jobs share their items with idle threads.
        static constexpr u32 kMaxSharedJobs = 64;
        static constexpr u32 kMaxSharedFors = 8;

        // Claims and runs items of job `job` of `shared` until its cursor passes `end`.
        static void RunSharedItems(SharedFor& shared, u32 job, u32 end);
        // Makes a ParallelFor's items available to idle threads; false when too many are.
        bool RegisterShared(SharedFor* shared);
        // Withdraws it, then waits until no idle thread still runs one of its items.
        void UnregisterShared(SharedFor* shared);
        // Runs unclaimed items of some registered ParallelFor; false when there were none.
        bool HelpParallelFor();
        template <class Body>
        void ParallelForShared(u32 count, Body& body, u32 batchSize, u32 jobs);

        // Enqueues the jobs in order, as that many Enqueue calls would, locking each queue once.
        void EnqueueBatch(const Job* jobs, u32 count);
        // A worker's life: run what is queued, look out for more a while, else sleep until woken.
        void WorkerMain(u32 index);
        // TryPop, passing over other queues that hold fewer jobs than minimumToSteal.
        bool TryPopFrom(Job& out, u32 minimumToSteal);
        // Runs jobs until no queue offers one (see TryPopFrom), counting runs of one counter down once.
        void RunQueuedJobs(u32 minimumToSteal);
        // Spins for the adaptive look-out; tells whether work turned up on the worker's own queue,
        // only on others, or nowhere (the next look-out doubles when some did, else it halves).
        u32 LookOutForWork(WorkerQueue& own, u32& idleRounds);
        // Sleeps until a job is enqueued; false when the pool is stopping.
        bool SleepUntilWork();
        // For a worker just woken, under the wake mutex: how many further sleepers it wakes (counted
        // as signalled), while the queues hold more jobs than the threads on their way to them take.
        u32 WakesToPassOn();
        // The jobs in every queue, read without locking.
        u32 QueuedJobs() const;
        // Runs the job inside the hooks and releases it.
        void Execute(const Job& job);
        // Counts that many finished jobs of the counter (null: none) down, then off pending.
        void Finish(JobCounter* counter, u32 jobs);
        static void LockQueue(Mutex& mutex);
        // HasWork, reading each queue's count under its lock (the sleep handshake with EnqueueBatch).
        bool HasWorkLocked();
        // One idle round of a waiting thread that found no job.
        void IdleStep(u32& misses);
        // True when every job enqueued so far has finished (pending is 0).
        bool NothingPending() const;
        static JobSystem*& InstanceSlot();

        Allocator* m_allocator;
        u32 m_workerCount = 0;
        Array<UniquePtr<WorkerQueue>> m_queues;
        Mutex m_mainQueueMutex;
        JobDeque m_mainQueue;
        std::atomic<u32> m_mainQueueCount{0};
        Array<Thread> m_threads;
        Mutex m_wakeMutex;
        ConditionVariable m_wake;
        // Pending jobs are counted per thread slot so that producers and workers do not fight over
        // one cache line: each worker's queue counts the jobs it enqueued and finished and the jobs
        // other threads put on it, the first of these counts the main queue's jobs (under its
        // mutex) and the second the jobs other threads finished. Pending is the sum of the
        // enqueued counts less the sum of the finished ones.
        alignas(64) std::atomic<u64> m_enqueuedElsewhere{0};
        std::atomic<u64> m_finishedElsewhere{0};
        alignas(64) std::atomic<u32> m_nextQueue{0};
        // Workers between their last emptiness check and the end of their sleep; Enqueue signals
        // only when there is one.
        alignas(64) std::atomic<u32> m_sleepers{0};
        // Sleepers already woken that have not yet taken the wake mutex back (under the wake mutex).
        u32 m_signalled = 0;
        // The wake-ups issued, by enqueuing threads and by woken workers (under the wake mutex).
        u64 m_wakesByEnqueuers = 0;
        u64 m_wakesByWorkers = 0;
        // ParallelFors whose items idle threads may take (see SharedFor), under m_sharedMutex.
        Mutex m_sharedMutex;
        SharedFor* m_shared[kMaxSharedFors] = {};
        alignas(64) std::atomic<u32> m_sharedCount{0};
        bool m_stopping = false;
    };

    template <class Body>
    void JobSystem::ParallelFor(u32 count, Body&& body, u32 batch)
    {
        using BodyType = std::remove_reference_t<Body>;
        using Closure = ForClosure<BodyType>;
        static_assert(sizeof(Closure) == 16, "a ParallelFor closure is 16 bytes");
        if (count == 0)
            return;
        // In 64 bits: a count near 2^32 would wrap the rounding up and make one job per item.
        u64 batchSize = batch;
        if (batchSize == 0)
        {
            u64 per = u64{m_workerCount > 1 ? m_workerCount : 1u} * 4;
            batchSize = (u64{count} + per - 1) / per;
        }
        // The counter counts at most 2^31 - 1 jobs: larger batches when a given one needs more.
        constexpr u64 kMaxJobs = 0x7fffffff;
        if ((u64{count} + batchSize - 1) / batchSize > kMaxJobs)
            batchSize = (u64{count} + kMaxJobs - 1) / kMaxJobs;
        u32 jobs = static_cast<u32>((u64{count} + batchSize - 1) / batchSize);
        if (jobs > 1 && jobs <= kMaxSharedJobs && m_workerCount > 0)
        {
            ParallelForShared(count, body, static_cast<u32>(batchSize), jobs);
            return;
        }
        JobCounter counter(static_cast<i32>(jobs));
        // Jobs go out in groups, each queue locked once per group.
        constexpr u32 kGroup = 64;
        Job group[kGroup];
        u32 grouped = 0;
        for (u32 i = 0; i < jobs; ++i)
        {
            void* memory = m_allocator->Allocate(sizeof(Closure), alignof(Closure));
            if (!CORE_CHECK_MSG(memory != nullptr, "ParallelFor closure allocation failed"))
                CORE_FATAL("ParallelFor closure allocation failed");
            u64 begin = batchSize * i;
            u64 end = begin + batchSize < count ? begin + batchSize : count;
            auto* closure = new (memory) Closure{&body, static_cast<u32>(begin), static_cast<u32>(end)};
            Job& job = group[grouped++];
            job.run = [](void* data) {
                auto* c = static_cast<Closure*>(data);
                for (u32 index = c->begin; index < c->end; ++index)
                    (*c->body)(index);
            };
            job.release = [](void* data, Allocator* allocator) { allocator->Free(data); };
            job.data = closure;
            job.counter = &counter;
            if (grouped == kGroup || i + 1 == jobs)
            {
                EnqueueBatch(group, grouped);
                grouped = 0;
            }
        }
        Wait(counter);
    }

    template <class Body>
    void JobSystem::ParallelForShared(u32 count, Body& body, u32 batchSize, u32 jobs)
    {
        using Closure = SharedForClosure<Body>;
        static_assert(sizeof(Closure) == 16, "a ParallelFor closure is 16 bytes");
        ForCursor cursors[kMaxSharedJobs];
        SharedFor shared;
        shared.runItems = [](void* target, u32 begin, u32 end) {
            for (u32 index = begin; index < end; ++index)
                (*static_cast<Body*>(target))(index);
        };
        shared.body = const_cast<void*>(static_cast<const void*>(&body));
        shared.cursors = cursors;
        shared.jobs = jobs;
        shared.batch = batchSize;
        shared.count = count;
        // Claims of about a thirty-second of a batch: few enough to cost nothing next to the
        // items, small enough that the last claims even out.
        shared.grain = batchSize / 32 > 0 ? batchSize / 32 : 1;
        for (u32 i = 0; i < jobs; ++i)
            cursors[i].next.store(u64{batchSize} * i, std::memory_order_relaxed);
        bool registered = RegisterShared(&shared);
        JobCounter counter(static_cast<i32>(jobs));
        constexpr u32 kGroup = 64;
        Job group[kGroup];
        for (u32 i = 0; i < jobs; ++i)
        {
            void* memory = m_allocator->Allocate(sizeof(Closure), alignof(Closure));
            if (!CORE_CHECK_MSG(memory != nullptr, "ParallelFor closure allocation failed"))
                CORE_FATAL("ParallelFor closure allocation failed");
            u64 end = u64{batchSize} * (i + 1) < count ? u64{batchSize} * (i + 1) : count;
            auto* closure = new (memory) Closure{&shared, i, static_cast<u32>(end)};
            Job& job = group[i];
            job.run = [](void* data) {
                auto* c = static_cast<Closure*>(data);
                RunSharedItems(*c->shared, c->job, c->end);
            };
            job.release = [](void* data, Allocator* allocator) { allocator->Free(data); };
            job.data = closure;
            job.counter = &counter;
        }
        EnqueueBatch(group, jobs);
        Wait(counter);
        if (registered)
            UnregisterShared(&shared);
    }
} // namespace core
