#include "Core/Threading/JobSystem.h"

#include "Core/Platform/Platform.h"
#include "Core/Text/Format.h"

#include <new>
#include <type_traits>
#include <utility>
#include <x86intrin.h>

namespace core
{
    namespace
    {
        thread_local ThreadState t_threadState;

        // An idle worker's look-out before it sleeps: rounds of pauses (256 pauses take some
        // microseconds) between looks at the queues, as many as the worker's recent luck says.
        constexpr u32 kMinIdleRounds = 4;
        constexpr u32 kMaxIdleRounds = 64;
        constexpr u32 kPausesPerRound = 256;

        // A worker that has been running jobs for this long (time-stamp counter ticks, about a
        // millisecond and a half at 2.6 GHz) gives its time slice away before it takes the next
        // job. On a machine with more runnable threads than processors the scheduler takes the
        // processor away at the end of a slice anyway; where a worker gives it away itself, that
        // happens between two jobs, so no job sits half done on a thread that may wait
        // milliseconds for its next slice while the others, and the thread waiting for the job,
        // run out of work. With a processor to itself the worker is back at once (a system call
        // a millisecond and a half).
        constexpr u64 kYieldAfterTicks = u64{1} << 22;
        constexpr u64 kShortJobTicks = 4096;

        // A minimum to steal that passes over every other queue (and the main queue).
        constexpr u32 kOwnQueueOnly = 0x7fffffffu;
        // Added to a worker's minimum to steal: its scan of the other queues starts after its own
        // queue instead of at queue 0, so that idle workers spread over the queues rather than all
        // reading queue 0 first.
        constexpr u32 kScanFromOwn = 0x80000000u;

        // Waking a sleeping worker costs the waker a system call, much of it spent getting the
        // sleeper's processor to run it (ten microseconds and more on a virtual machine). A thread
        // that enqueues wakes sleepers only while fewer than this many wake-ups are on their way;
        // each worker that wakes passes the wake-up on to up to kWakesPassedOn more sleepers while
        // the queues hold jobs for them (see WakesToPassOn). A burst then no longer holds its
        // feeder for a system call per sleeper before its last jobs are queued, and the wakers
        // multiply: the pool is awake after a few wake-up latencies instead of one call per sleeper.
        constexpr u32 kWakesInFlight = 2;
        constexpr u32 kWakesPassedOn = 2;

        // What an idle worker's look-out saw.
        constexpr u32 kSawNothing = 0;
        constexpr u32 kSawOwnWork = 1;
        constexpr u32 kSawOtherWork = 2;

        std::atomic<const JobHookFunctions*>& HookSlot()
        {
            static std::atomic<const JobHookFunctions*> slot{nullptr};
            return slot;
        }

        // Adds to a counter that has one writer at a time (its owning thread, or the holder of the
        // lock guarding it): readers still see whole values, and no locked instruction is paid.
        template <class T>
        CORE_FORCEINLINE void AddSingleWriter(std::atomic<T>& counter, std::type_identity_t<T> amount,
                                              std::memory_order order)
        {
            counter.store(counter.load(std::memory_order_relaxed) + amount, order);
        }
        template <class T>
        CORE_FORCEINLINE void SubtractSingleWriter(std::atomic<T>& counter, std::type_identity_t<T> amount,
                                                   std::memory_order order)
        {
            counter.store(counter.load(std::memory_order_relaxed) - amount, order);
        }

        // Asks for the cache line in the exclusive state (a read prefetch would leave a store to wait
        // for the other copies to be dropped). The instruction is a no-op where it is not supported.
        CORE_FORCEINLINE void PrefetchForWriting(const void* address)
        {
            asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
        }
    } // namespace

    void JobDeque::PushBack(const Job& job)
    {
        if (m_size == m_capacity)
        {
            usize capacity = m_capacity == 0 ? 8 : m_capacity * 2;
            auto* jobs = static_cast<Job*>(m_allocator->Allocate(capacity * sizeof(Job), alignof(Job)));
            if (!CORE_CHECK_MSG(jobs != nullptr, "Job queue allocation failed"))
                CORE_FATAL("Job queue allocation failed");
            for (usize i = 0; i < m_size; ++i)
                jobs[i] = m_jobs[(m_head + i) & (m_capacity - 1)];
            m_allocator->Free(m_jobs);
            m_jobs = jobs;
            m_capacity = capacity;
            m_head = 0;
        }
        m_jobs[(m_head + m_size) & (m_capacity - 1)] = job;
        ++m_size;
    }

    void QueueLock::LockSlow()
    {
        // Holds are a few instructions long: spin a while, then let a preempted holder run.
        for (u32 attempt = 0;; ++attempt)
        {
            if (attempt < 128)
                __builtin_ia32_pause();
            else
                platform::Yield();
            if (TryLock())
                return;
        }
    }

    ThreadState& CurrentThreadState()
    {
        return t_threadState;
    }

    void SetJobHooks(const JobHookFunctions* hooks)
    {
        HookSlot().store(hooks, std::memory_order_release);
    }

    const JobHookFunctions* JobHooks()
    {
        return HookSlot().load(std::memory_order_acquire);
    }

    u32 JobSystem::ResolveWorkerCount(u32 requested, u32 logicalProcessors)
    {
        if (requested != 0)
            return requested;
        if (logicalProcessors < 2)
            return 0;
        return logicalProcessors - 1;
    }

    JobSystem::JobSystem(Allocator* allocator, u32 workerCount) : JobSystem(allocator, workerCount, JobSystemConfig())
    {
    }

    JobSystem::JobSystem(Allocator* allocator, u32 workerCount, const JobSystemConfig& config)
        : m_allocator(allocator), m_queues(allocator), m_mainQueue(allocator), m_threads(allocator)
    {
        u32 processors = config.logicalProcessors != 0 ? config.logicalProcessors : platform::CpuCount();
        m_workerCount = ResolveWorkerCount(workerCount, processors);
        if (m_workerCount == 0)
            return;

        m_queues.Reserve(m_workerCount);
        for (u32 i = 0; i < m_workerCount; ++i)
        {
            void* memory = m_allocator->Allocate(sizeof(WorkerQueue), alignof(WorkerQueue));
            if (!CORE_CHECK_MSG(memory != nullptr, "WorkerQueue allocation failed"))
                CORE_FATAL("WorkerQueue allocation failed");
            m_queues.EmplaceBack(new (memory) WorkerQueue(), m_allocator);
        }
        if (!config.startThreads)
            return;
        m_threads.Reserve(m_workerCount);
        for (u32 i = 0; i < m_workerCount; ++i)
        {
            JobSystem* pool = this;
            m_threads.EmplaceBack(Thread([pool, i]() { pool->WorkerMain(i); }));
        }
    }

    JobSystem::~JobSystem()
    {
        m_wakeMutex.Lock();
        m_stopping = true;
        m_wakeMutex.Unlock();
        m_wake.NotifyAll();
        for (Thread& thread : m_threads)
            thread.Join();
        // The members go in reverse declaration order: threads, main queue, queues.
    }

    i32 JobSystem::CurrentWorkerIndex() const
    {
        const ThreadState& state = t_threadState;
        return state.jobSystem == this ? state.workerIndex : -1;
    }

    u32 JobSystem::CurrentSlot() const
    {
        i32 index = CurrentWorkerIndex();
        return index >= 0 ? static_cast<u32>(index) : m_workerCount;
    }

    void JobSystem::Enqueue(const Job& job)
    {
        EnqueueBatch(&job, 1);
    }

    void JobSystem::EnqueueBatch(const Job* jobs, u32 count)
    {
        if (count == 0)
            return;
        // The enqueued counts grow before the jobs become visible; only the counting thread (or
        // the holder of the queue's lock) writes them.
        i32 own = CurrentWorkerIndex();
        u32 sleepers = 0;
        if (m_workerCount == 0)
        {
            m_mainQueueMutex.Lock();
            AddSingleWriter(m_enqueuedElsewhere, count, std::memory_order_release);
            for (u32 i = 0; i < count; ++i)
                m_mainQueue.PushBack(jobs[i]);
            m_mainQueueCount.fetch_add(count, std::memory_order_seq_cst);
            m_mainQueueMutex.Unlock();
            return;
        }
        if (own >= 0)
        {
            WorkerQueue& queue = *m_queues[static_cast<u32>(own)].Get();
            AddSingleWriter(queue.enqueued, count, std::memory_order_release);
            queue.mutex.Lock();
            for (u32 i = 0; i < count; ++i)
                queue.jobs.PushBack(jobs[i]);
            AddSingleWriter(queue.count, count, std::memory_order_relaxed);
            sleepers = m_sleepers.load(std::memory_order_relaxed);
            queue.mutex.Unlock();
        }
        else
        {
            // Job i takes round-robin ticket first + i, as if enqueued one by one, so each queue
            // receives every worker-count-th job; each queue is locked once for all of its share.
            u32 firstQueue = m_nextQueue.fetch_add(count, std::memory_order_relaxed) % m_workerCount;
            u32 queues = count < m_workerCount ? count : m_workerCount;
            // The queue the next ticket names is asked for in the exclusive state now, while this
            // enqueue runs: a thread feeding the pool job by job then finds each queue's line ready
            // instead of waiting for it to come back from the worker that last touched it.
            u32 nextQueue = firstQueue + (count < m_workerCount ? count : count % m_workerCount);
            PrefetchForWriting(m_queues[nextQueue < m_workerCount ? nextQueue : nextQueue - m_workerCount].Get());
            for (u32 q = 0; q < queues; ++q)
            {
                u32 index = firstQueue + q < m_workerCount ? firstQueue + q : firstQueue + q - m_workerCount;
                WorkerQueue& queue = *m_queues[index].Get();
                u32 pushed = 0;
                queue.mutex.Lock();
                for (u32 i = q; i < count; i += m_workerCount, ++pushed)
                    queue.jobs.PushBack(jobs[i]);
                AddSingleWriter(queue.enqueuedByOthers, pushed, std::memory_order_release);
                AddSingleWriter(queue.count, pushed, std::memory_order_relaxed);
                sleepers |= m_sleepers.load(std::memory_order_relaxed);
                queue.mutex.Unlock();
            }
        }

        // A worker counts itself as a sleeper before its last emptiness check, which reads each
        // queue's count under the queue's lock; the sleeper count was read above under the same
        // lock, so either that check sees these jobs or this thread saw the sleeper. Taking the
        // wake mutex then orders the signal after its check; a sleeper that was already woken is
        // not woken again, no more sleepers are woken than jobs came, and none while enough
        // wake-ups are on their way: each woken worker wakes further ones while jobs are left.
        if (sleepers == 0)
            return;
        LockQueue(m_wakeMutex);
        u32 sleeping = m_sleepers.load(std::memory_order_relaxed);
        u32 wake = sleeping > m_signalled ? sleeping - m_signalled : 0;
        if (wake > count)
            wake = count;
        u32 room = m_signalled < kWakesInFlight ? kWakesInFlight - m_signalled : 0;
        if (wake > room)
            wake = room;
        m_signalled += wake;
        m_wakesByEnqueuers += wake;
        m_wakeMutex.Unlock();
        for (u32 i = 0; i < wake; ++i)
            m_wake.NotifyOne();
    }

    u32 JobSystem::QueuedJobs() const
    {
        u32 queued = m_mainQueueCount.load(std::memory_order_relaxed);
        for (u32 i = 0; i < m_workerCount; ++i)
            queued += m_queues[i].Get()->count.load(std::memory_order_relaxed);
        return queued;
    }

    u32 JobSystem::WakesToPassOn()
    {
        // One of the queued jobs is the waking worker's; the sleepers already woken take one each.
        u32 sleeping = m_sleepers.load(std::memory_order_relaxed);
        u32 wake = sleeping > m_signalled ? sleeping - m_signalled : 0;
        if (wake == 0)
            return 0;
        u32 queued = QueuedJobs();
        u32 left = queued > m_signalled + 1 ? queued - m_signalled - 1 : 0;
        wake = wake < left ? wake : left;
        wake = wake < kWakesPassedOn ? wake : kWakesPassedOn;
        m_signalled += wake;
        m_wakesByWorkers += wake;
        return wake;
    }

    u64 JobSystem::WakesByEnqueuers()
    {
        LockQueue(m_wakeMutex);
        u64 wakes = m_wakesByEnqueuers;
        m_wakeMutex.Unlock();
        return wakes;
    }

    u64 JobSystem::WakesByWorkers()
    {
        LockQueue(m_wakeMutex);
        u64 wakes = m_wakesByWorkers;
        m_wakeMutex.Unlock();
        return wakes;
    }

    void JobSystem::LockQueue(Mutex& mutex)
    {
        // Queue holds are a few instructions long: spin briefly before sleeping in the lock (waking
        // from it costs far more than a hold).
        for (int attempt = 0; attempt < 256; ++attempt)
        {
            if (mutex.TryLock())
                return;
            __builtin_ia32_pause();
        }
        mutex.Lock();
    }

    bool JobSystem::TryPop(Job& out)
    {
        return TryPopFrom(out, 1);
    }

    bool JobSystem::TryPopFrom(Job& out, u32 minimumToSteal)
    {
        i32 own = CurrentWorkerIndex();
        bool scanFromOwn = (minimumToSteal & kScanFromOwn) != 0 && own >= 0;
        minimumToSteal &= ~kScanFromOwn;
        if (own >= 0)
        {
            WorkerQueue& queue = *m_queues[static_cast<usize>(own)].Get();
            if (queue.count.load(std::memory_order_acquire) != 0)
            {
                queue.mutex.Lock();
                bool found = !queue.jobs.IsEmpty();
                if (found)
                {
                    out = queue.jobs.PopBack();
                    SubtractSingleWriter(queue.count, 1, std::memory_order_relaxed);
                }
                queue.mutex.Unlock();
                if (found)
                    return true;
            }
        }
        // Then every other queue from 0 upwards (or from the one after the caller's), oldest job
        // first. Workers pass over a queue whose lock is taken rather than wait for it: they look
        // again anyway before they sleep.
        if (minimumToSteal == kOwnQueueOnly)
            return false;
        u32 start = scanFromOwn ? static_cast<u32>(own) + 1 : 0;
        for (u32 k = 0; k < m_workerCount; ++k)
        {
            u32 i = start + k < m_workerCount ? start + k : start + k - m_workerCount;
            if (static_cast<i32>(i) == own)
                continue;
            WorkerQueue& queue = *m_queues[i].Get();
            if (queue.count.load(std::memory_order_acquire) < minimumToSteal)
                continue;
            if (own >= 0)
            {
                if (!queue.mutex.TryLock())
                    continue;
            }
            else
            {
                queue.mutex.Lock();
            }
            bool found = !queue.jobs.IsEmpty();
            if (found)
            {
                out = queue.jobs.PopFront();
                SubtractSingleWriter(queue.count, 1, std::memory_order_relaxed);
            }
            queue.mutex.Unlock();
            if (found)
                return true;
        }
        if (m_mainQueueCount.load(std::memory_order_acquire) == 0)
            return false;
        m_mainQueueMutex.Lock();
        if (!m_mainQueue.IsEmpty())
        {
            out = m_mainQueue.PopFront();
            m_mainQueueCount.fetch_sub(1, std::memory_order_relaxed);
            m_mainQueueMutex.Unlock();
            return true;
        }
        m_mainQueueMutex.Unlock();
        return false;
    }

    void JobSystem::Run(const Job& job)
    {
        Execute(job);
        Finish(job.counter, 1);
    }

    void JobSystem::Execute(const Job& job)
    {
        const JobHookFunctions* hooks = JobHooks();
        bool began = false;
        if (hooks != nullptr && hooks->begin != nullptr)
            began = hooks->begin();
        job.run(job.data);
        job.release(job.data, m_allocator);
        if (began && hooks->end != nullptr)
            hooks->end();
    }

    void JobSystem::Finish(JobCounter* counter, u32 jobs)
    {
        if (counter != nullptr)
        {
            // The follow-up list changes only when the last job takes it, after every other job's
            // decrement, so reading it first is safe. Without follow-ups the decrement is this
            // job's last touch of the counter, and the waiter may destroy it right after.
            if (counter->m_followUps.IsEmpty())
            {
                counter->m_remaining.fetch_sub(static_cast<i32>(jobs), std::memory_order_acq_rel);
            }
            else
            {
                counter->m_mutex.Lock();
                i32 before = counter->m_remaining.fetch_sub(static_cast<i32>(jobs), std::memory_order_acq_rel);
                if (before == static_cast<i32>(jobs))
                {
                    Array<Job> followUps(std::move(counter->m_followUps));
                    counter->m_followUps = Array<Job>();
                    counter->m_mutex.Unlock();
                    for (const Job& next : followUps)
                        Enqueue(next);
                }
                else
                {
                    counter->m_mutex.Unlock();
                }
            }
        }
        // A worker's own finished count has no other writer: a plain add does.
        i32 own = CurrentWorkerIndex();
        if (own >= 0)
        {
            AddSingleWriter(m_queues[static_cast<u32>(own)].Get()->finished, jobs, std::memory_order_release);
        }
        else
        {
            m_finishedElsewhere.fetch_add(jobs, std::memory_order_acq_rel);
        }
    }

    bool JobSystem::NothingPending() const
    {
        // Finished counts first: a job counted there was enqueued before, so its enqueue (and that
        // of any follow-up it enqueued before finishing) shows in the enqueued counts read after.
        u64 finished = m_finishedElsewhere.load(std::memory_order_acquire);
        for (u32 i = 0; i < m_workerCount; ++i)
            finished += m_queues[i].Get()->finished.load(std::memory_order_acquire);
        u64 enqueued = m_enqueuedElsewhere.load(std::memory_order_acquire);
        for (u32 i = 0; i < m_workerCount; ++i)
        {
            const WorkerQueue& queue = *m_queues[i].Get();
            enqueued += queue.enqueued.load(std::memory_order_acquire) +
                        queue.enqueuedByOthers.load(std::memory_order_acquire);
        }
        return enqueued == finished;
    }

    bool JobSystem::TryRunOne()
    {
        Job job;
        if (!TryPop(job))
            return false;
        Run(job);
        return true;
    }

    bool JobSystem::HasWork()
    {
        for (u32 i = 0; i < m_workerCount; ++i)
        {
            if (m_queues[i].Get()->count.load(std::memory_order_seq_cst) != 0)
                return true;
        }
        return m_mainQueueCount.load(std::memory_order_seq_cst) != 0;
    }

    bool JobSystem::HasWorkLocked()
    {
        for (u32 i = 0; i < m_workerCount; ++i)
        {
            WorkerQueue& queue = *m_queues[i].Get();
            queue.mutex.Lock();
            bool any = queue.count.load(std::memory_order_relaxed) != 0;
            queue.mutex.Unlock();
            if (any)
                return true;
        }
        return m_mainQueueCount.load(std::memory_order_seq_cst) != 0;
    }

    void JobSystem::IdleStep(u32& misses)
    {
        // Another thread's jobs usually finish within microseconds: spin first, and give the time
        // slice away only when nothing has been queued for a while (a yield on a busy machine
        // can cost a whole slice).
        if (HasWork())
        {
            misses = 0;
            return;
        }
        ++misses;
        if (misses < 64)
        {
            for (u32 i = 0; i < misses; ++i)
                __builtin_ia32_pause();
            return;
        }
        platform::Yield();
    }

    void JobSystem::RunSharedItems(SharedFor& shared, u32 job, u32 end)
    {
        for (;;)
        {
            u64 begin = shared.cursors[job].next.fetch_add(shared.grain, std::memory_order_relaxed);
            if (begin >= end)
                return;
            u64 stop = begin + shared.grain < end ? begin + shared.grain : end;
            shared.runItems(shared.body, static_cast<u32>(begin), static_cast<u32>(stop));
        }
    }

    bool JobSystem::RegisterShared(SharedFor* shared)
    {
        LockQueue(m_sharedMutex);
        for (SharedFor*& slot : m_shared)
        {
            if (slot == nullptr)
            {
                slot = shared;
                m_sharedCount.fetch_add(1, std::memory_order_release);
                m_sharedMutex.Unlock();
                return true;
            }
        }
        m_sharedMutex.Unlock();
        return false;
    }

    void JobSystem::UnregisterShared(SharedFor* shared)
    {
        LockQueue(m_sharedMutex);
        for (SharedFor*& slot : m_shared)
        {
            if (slot == shared)
            {
                slot = nullptr;
                m_sharedCount.fetch_sub(1, std::memory_order_relaxed);
                break;
            }
        }
        m_sharedMutex.Unlock();
        // Every item is claimed by now (each job ran until its cursor passed its end); a helper
        // may still be running its last claim.
        u32 spins = 0;
        while (shared->helpers.load(std::memory_order_acquire) != 0)
        {
            if (++spins < 64)
                __builtin_ia32_pause();
            else
                platform::Yield();
        }
    }

    bool JobSystem::HelpParallelFor()
    {
        if (m_sharedCount.load(std::memory_order_relaxed) == 0)
            return false;
        // The registered ParallelFor with the most unclaimed items, pinned by counting this thread
        // as its helper before the lock is let go.
        SharedFor* best = nullptr;
        u64 bestLeft = 0;
        LockQueue(m_sharedMutex);
        for (SharedFor* shared : m_shared)
        {
            if (shared == nullptr)
                continue;
            u64 left = 0;
            for (u32 job = 0; job < shared->jobs; ++job)
            {
                u64 end = u64{shared->batch} * (job + 1) < shared->count ? u64{shared->batch} * (job + 1) : shared->count;
                u64 next = shared->cursors[job].next.load(std::memory_order_relaxed);
                left += next < end ? end - next : 0;
            }
            if (left > bestLeft)
            {
                best = shared;
                bestLeft = left;
            }
        }
        if (best != nullptr)
            best->helpers.fetch_add(1, std::memory_order_relaxed);
        m_sharedMutex.Unlock();
        if (best == nullptr)
            return false;
        // Each job in turn, starting at one that depends on the thread, so helpers spread out.
        u32 start = CurrentSlot() % best->jobs;
        for (u32 k = 0; k < best->jobs; ++k)
        {
            u32 job = (start + k) % best->jobs;
            u64 end = u64{best->batch} * (job + 1) < best->count ? u64{best->batch} * (job + 1) : best->count;
            RunSharedItems(*best, job, static_cast<u32>(end));
        }
        best->helpers.fetch_sub(1, std::memory_order_release);
        return true;
    }

    void JobSystem::Wait(JobCounter& counter)
    {
        u32 misses = 0;
        while (counter.Remaining() != 0)
        {
            if (TryRunOne() || HelpParallelFor())
                misses = 0;
            else
                IdleStep(misses);
        }
        // The job that brought the count to 0 holds this mutex until it no longer touches the counter.
        counter.m_mutex.Lock();
        counter.m_mutex.Unlock();
    }

    void JobSystem::WaitIdle()
    {
        u32 misses = 0;
        while (!NothingPending())
        {
            if (TryRunOne())
                misses = 0;
            else
                IdleStep(misses);
        }
    }

    void JobSystem::WorkerMain(u32 index)
    {
        t_threadState.jobSystem = this;
        t_threadState.workerIndex = static_cast<i32>(index);
        FormatBuffer name(DefaultAllocator());
        name.AppendFormat("Worker {}", index);
        SetCurrentThreadName(name.View());

        WorkerQueue& own = *m_queues[index].Get();
        u32 idleRounds = kMinIdleRounds;
        // Right after its own queue ran dry a worker leaves a lone job on another worker's queue to
        // that worker, which is usually about to take it (two threads fighting over one job cost
        // both a cache miss). A worker whose look-out found its own queue fed runs that queue
        // alone: scanning the others after every job would keep pulling their lines away from the
        // threads feeding them. Work seen only elsewhere is stolen where it piles up (two jobs or
        // more) first, and any job once a second look-out in a row still sees work elsewhere only.
        u32 minimumToSteal = 2;
        u32 othersOnly = 0;
        for (;;)
        {
            RunQueuedJobs(minimumToSteal | kScanFromOwn);
            minimumToSteal = 2;
            if (HelpParallelFor())
                continue;
            u32 seen = LookOutForWork(own, idleRounds);
            if (seen != kSawNothing)
            {
                othersOnly = seen == kSawOtherWork ? othersOnly + 1 : 0;
                minimumToSteal = seen == kSawOwnWork ? kOwnQueueOnly : (othersOnly > 1 ? 1 : 2);
                continue;
            }
            othersOnly = 0;
            if (!SleepUntilWork())
                return;
        }
    }

    void JobSystem::RunQueuedJobs(u32 minimumToSteal)
    {
        // A run of jobs of one counter is counted down once, when the run ends: the counter cannot
        // reach 0 before the job at hand is done anyway, so holding back the earlier jobs' share
        // delays nobody, and the counter's cache line moves once per run instead of once per job.
        JobCounter* heldCounter = nullptr;
        u32 held = 0;
        u64 runStart = __rdtsc();
        for (u32 ran = 1;; ++ran)
        {
            // The clock is read every eighth job only, and a run of short jobs (under about two
            // microseconds on average) never yields: a preemption then seldom lands inside a
            // job, and giving the slice away would only cost the run its time.
            u64 elapsed = (ran & 7) == 0 ? __rdtsc() - runStart : 0;
            if (elapsed > kYieldAfterTicks && elapsed > u64{ran} * kShortJobTicks)
            {
                // The jobs held back are finished: count them down first, so that no waiter
                // waits for this thread while it is away.
                if (held != 0)
                {
                    Finish(heldCounter, held);
                    held = 0;
                }
                platform::Yield();
                runStart = __rdtsc();
            }
            Job job;
            if (TryPopFrom(job, minimumToSteal))
            {
                if (held != 0 && job.counter != heldCounter)
                {
                    Finish(heldCounter, held);
                    held = 0;
                }
                Execute(job);
                heldCounter = job.counter;
                ++held;
                continue;
            }
            if (held == 0)
                return;
            Finish(heldCounter, held);
            held = 0;
        }
    }

    u32 JobSystem::LookOutForWork(WorkerQueue& own, u32& idleRounds)
    {
        // Jobs often come in bursts: look again for a while before paying for a sleep and a
        // wake-up. How long adapts: a look-out that found work doubles the next one (up to
        // some hundred microseconds), one that ended in sleep halves it. Workers fed in
        // bursts thus stay awake between jobs, while an idle pool fed a little work per frame
        // goes to sleep almost at once (a fixed long look-out cost 15 idle workers half a
        // core at 60 frames a second). The worker watches its own queue and looks at the
        // others after the first round and every fourth one after it (a lone job it passed over
        // is taken a look-out later), now and then giving its time slice away.
        u32 found = kSawNothing;
        for (u32 round = 0; round < idleRounds && found == kSawNothing; ++round)
        {
            for (u32 p = 0; p < kPausesPerRound; ++p)
                __builtin_ia32_pause();
            if ((round & 3) == 3)
                platform::Yield();
            if (own.count.load(std::memory_order_relaxed) != 0)
                found = kSawOwnWork;
            else if ((round & 3) == 0 && HasWork())
                found = kSawOtherWork;
        }
        if (found != kSawNothing)
            idleRounds = idleRounds * 2 < kMaxIdleRounds ? idleRounds * 2 : kMaxIdleRounds;
        else
            idleRounds = idleRounds / 2 > kMinIdleRounds ? idleRounds / 2 : kMinIdleRounds;
        return found;
    }

    bool JobSystem::SleepUntilWork()
    {
        // Counting itself as a sleeper before the last look pairs with the enqueuer's check of the
        // sleeper count (see EnqueueBatch): one of the two sees the other.
        LockQueue(m_wakeMutex);
        if (m_stopping)
        {
            m_wakeMutex.Unlock();
            return false;
        }
        m_sleepers.fetch_add(1, std::memory_order_seq_cst);
        u32 passOn = 0;
        if (!HasWorkLocked())
        {
            m_wake.Wait(m_wakeMutex);
            if (m_signalled > 0)
                --m_signalled;
            if (m_stopping && !HasWorkLocked())
            {
                m_sleepers.fetch_sub(1, std::memory_order_relaxed);
                m_wakeMutex.Unlock();
                return false;
            }
            m_sleepers.fetch_sub(1, std::memory_order_relaxed);
            // Decided under the same hold as this worker's own wake-up, so that an enqueuer never
            // sees the wake-up gone before the ones passed on are counted.
            passOn = WakesToPassOn();
        }
        else
        {
            m_sleepers.fetch_sub(1, std::memory_order_relaxed);
        }
        m_wakeMutex.Unlock();
        for (u32 i = 0; i < passOn; ++i)
            m_wake.NotifyOne();
        return true;
    }

    JobSystem*& JobSystem::InstanceSlot()
    {
        static JobSystem* instance = nullptr;
        return instance;
    }

    void JobSystem::Startup(u32 workerCount)
    {
        JobSystem*& instance = InstanceSlot();
        if (instance != nullptr)
            return;
        Allocator* allocator = DefaultAllocator();
        void* memory = allocator->Allocate(sizeof(JobSystem), alignof(JobSystem));
        if (memory == nullptr)
            return;
        instance = new (memory) JobSystem(allocator, workerCount);
    }

    void JobSystem::Shutdown()
    {
        JobSystem*& instance = InstanceSlot();
        if (instance == nullptr)
            return;
        Allocator* allocator = instance->m_allocator;
        instance->~JobSystem();
        allocator->Free(instance);
        instance = nullptr;
    }

    JobSystem* JobSystem::Instance()
    {
        return InstanceSlot();
    }
} // namespace core
