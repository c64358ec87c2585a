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

        // Takes the front job of the array, shifting the rest down.
        void TakeFront(Array<Job>& jobs, Job& out)
        {
            out = jobs[0];
            jobs.RemoveAt(0);
        }
    } // namespace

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
            void* memory = m_allocator->Allocate(sizeof(WorkerQueue), 16);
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
            m_mainQueueMutex.Unlock();
            return;
        }
        i32 own = CurrentWorkerIndex();
        u32 target = own >= 0 ? static_cast<u32>(own)
                              : m_nextQueue.fetch_add(1, std::memory_order_relaxed) % m_workerCount;
        WorkerQueue& queue = *m_queues[target].Get();
        queue.mutex.Lock();
        queue.jobs.PushBack(job);
        queue.mutex.Unlock();

        // Taking the wake mutex orders this signal after a worker's emptiness check.
        m_wakeMutex.Lock();
        m_wakeMutex.Unlock();
        m_wake.NotifyOne();
    }

    bool JobSystem::TryPop(Job& out)
    {
        i32 own = CurrentWorkerIndex();
        if (own >= 0)
        {
            WorkerQueue& queue = *m_queues[static_cast<usize>(own)].Get();
            queue.mutex.Lock();
            if (!queue.jobs.IsEmpty())
            {
                out = queue.jobs.Back();
                queue.jobs.PopBack();
                queue.mutex.Unlock();
                return true;
            }
            queue.mutex.Unlock();
        }
        for (u32 i = 0; i < m_workerCount; ++i)
        {
            if (static_cast<i32>(i) == own)
                continue;
            WorkerQueue& queue = *m_queues[i].Get();
            queue.mutex.Lock();
            if (!queue.jobs.IsEmpty())
            {
                TakeFront(queue.jobs, out);
                queue.mutex.Unlock();
                return true;
            }
            queue.mutex.Unlock();
        }
        m_mainQueueMutex.Lock();
        if (!m_mainQueue.IsEmpty())
        {
            TakeFront(m_mainQueue, out);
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
            counter->m_mutex.Lock();
            i32 before = counter->m_remaining.fetch_sub(1, std::memory_order_acq_rel);
            if (before == 1 && !counter->m_followUps.IsEmpty())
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
            WorkerQueue& queue = *m_queues[i].Get();
            queue.mutex.Lock();
            bool empty = queue.jobs.IsEmpty();
            queue.mutex.Unlock();
            if (!empty)
                return true;
        }
        m_mainQueueMutex.Lock();
        bool empty = m_mainQueue.IsEmpty();
        m_mainQueueMutex.Unlock();
        return !empty;
    }

    void JobSystem::Wait(JobCounter& counter)
    {
        while (counter.Remaining() != 0)
        {
            if (!TryRunOne())
                platform::Yield();
        }
        // The job that brought the count to 0 holds this mutex until it no longer touches the counter.
        counter.m_mutex.Lock();
        counter.m_mutex.Unlock();
    }

    void JobSystem::WaitIdle()
    {
        while (m_pending.load(std::memory_order_acquire) != 0)
        {
            if (!TryRunOne())
                platform::Yield();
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
            m_wakeMutex.Lock();
            if (m_stopping)
            {
                m_wakeMutex.Unlock();
                return;
            }
            if (!HasWork())
            {
                m_wake.Wait(m_wakeMutex);
                if (m_stopping && !HasWork())
                {
                    m_wakeMutex.Unlock();
                    return;
                }
            }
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
        void* memory = allocator->Allocate(sizeof(JobSystem), 16);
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
