#include "Core/Threading/JobSystem.h"

#include "Core/Platform/Platform.h"
#include "Core/Text/Format.h"

#include <new>
#include <utility>

namespace core
{
    namespace
    {
        thread_local ThreadState t_threadState;

        std::atomic<const JobHookFunctions*>& HookSlot()
        {
            static std::atomic<const JobHookFunctions*> slot{nullptr};
            return slot;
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
        m_pending.fetch_add(1, std::memory_order_acq_rel);
        if (m_workerCount == 0)
        {
            m_mainQueueMutex.Lock();
            m_mainQueue.PushBack(job);
            m_mainQueueCount.fetch_add(1, std::memory_order_seq_cst);
            m_mainQueueMutex.Unlock();
            return;
        }
        i32 own = CurrentWorkerIndex();
        u32 target = own >= 0 ? static_cast<u32>(own)
                              : m_nextQueue.fetch_add(1, std::memory_order_relaxed) % m_workerCount;
        WorkerQueue& queue = *m_queues[target].Get();
        LockQueue(queue.mutex);
        queue.jobs.PushBack(job);
        queue.count.fetch_add(1, std::memory_order_seq_cst);
        queue.mutex.Unlock();

        // A worker counts itself as a sleeper before its last emptiness check (both sequentially
        // consistent, like the count above): either that check sees this job or this load sees
        // the sleeper. Taking the wake mutex then orders the signal after its check; a sleeper that
        // was already woken is not woken again.
        if (m_sleepers.load(std::memory_order_seq_cst) == 0)
            return;
        LockQueue(m_wakeMutex);
        bool wake = m_sleepers.load(std::memory_order_relaxed) > m_signalled;
        if (wake)
            ++m_signalled;
        m_wakeMutex.Unlock();
        if (wake)
            m_wake.NotifyOne();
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
        i32 own = CurrentWorkerIndex();
        if (own >= 0)
        {
            WorkerQueue& queue = *m_queues[static_cast<usize>(own)].Get();
            if (queue.count.load(std::memory_order_acquire) != 0)
            {
                LockQueue(queue.mutex);
                bool found = !queue.jobs.IsEmpty();
                if (found)
                {
                    out = queue.jobs.PopBack();
                    queue.count.fetch_sub(1, std::memory_order_relaxed);
                }
                queue.mutex.Unlock();
                if (found)
                    return true;
            }
        }
        // Then every other queue from 0 upwards, oldest job first. Workers pass over a queue whose
        // lock is taken rather than wait for it: they look again anyway before they sleep.
        for (u32 i = 0; i < m_workerCount; ++i)
        {
            if (static_cast<i32>(i) == own)
                continue;
            WorkerQueue& queue = *m_queues[i].Get();
            if (queue.count.load(std::memory_order_acquire) == 0)
                continue;
            if (own >= 0)
            {
                if (!queue.mutex.TryLock())
                    continue;
            }
            else
            {
                LockQueue(queue.mutex);
            }
            bool found = !queue.jobs.IsEmpty();
            if (found)
            {
                out = queue.jobs.PopFront();
                queue.count.fetch_sub(1, std::memory_order_relaxed);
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
        const JobHookFunctions* hooks = JobHooks();
        bool began = false;
        if (hooks != nullptr && hooks->begin != nullptr)
            began = hooks->begin();
        job.run(job.data);
        job.release(job.data, m_allocator);
        if (began && hooks->end != nullptr)
            hooks->end();

        if (JobCounter* counter = job.counter)
        {
            // The follow-up list changes only when the last job takes it, after every other job's
            // decrement, so reading it first is safe. Without follow-ups the decrement is this
            // job's last touch of the counter, and the waiter may destroy it right after.
            if (counter->m_followUps.IsEmpty())
            {
                counter->m_remaining.fetch_sub(1, std::memory_order_acq_rel);
            }
            else
            {
                counter->m_mutex.Lock();
                i32 before = counter->m_remaining.fetch_sub(1, std::memory_order_acq_rel);
                if (before == 1)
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
        m_pending.fetch_sub(1, std::memory_order_acq_rel);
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

    void JobSystem::Wait(JobCounter& counter)
    {
        u32 misses = 0;
        while (counter.Remaining() != 0)
        {
            if (TryRunOne())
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
        while (m_pending.load(std::memory_order_acquire) != 0)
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

        for (;;)
        {
            if (TryRunOne())
                continue;
            // Jobs often come in bursts: look again for a while (spinning, then yielding) before
            // paying for a sleep and a wake-up.
            bool found = false;
            for (int spin = 0, pauses = 1; spin < 256 && !found; ++spin)
            {
                found = HasWork();
                for (int p = 0; p < pauses; ++p)
                    __builtin_ia32_pause();
                pauses = pauses < 64 ? pauses * 2 : 64;
            }
            for (int spin = 0; spin < 64 && !found; ++spin)
            {
                platform::Yield();
                found = HasWork();
            }
            if (found)
                continue;
            LockQueue(m_wakeMutex);
            if (m_stopping)
            {
                m_wakeMutex.Unlock();
                return;
            }
            m_sleepers.fetch_add(1, std::memory_order_seq_cst);
            if (!HasWork())
            {
                m_wake.Wait(m_wakeMutex);
                if (m_signalled > 0)
                    --m_signalled;
                if (m_stopping && !HasWork())
                {
                    m_sleepers.fetch_sub(1, std::memory_order_relaxed);
                    m_wakeMutex.Unlock();
                    return;
                }
            }
            m_sleepers.fetch_sub(1, std::memory_order_relaxed);
            m_wakeMutex.Unlock();
        }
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
