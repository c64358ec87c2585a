#include "Core/Platform/PlatformThread.h"

#include <cerrno>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <cstdlib>
#include <time.h>
#include <unistd.h>

namespace platform
{
    static_assert(sizeof(pthread_mutex_t) <= kSyncStorageSize && alignof(pthread_mutex_t) <= kSyncStorageAlignment,
                  "the lock does not fit its storage");
    static_assert(sizeof(pthread_cond_t) <= kSyncStorageSize && alignof(pthread_cond_t) <= kSyncStorageAlignment,
                  "the condition variable does not fit its storage");
    static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle), "a thread id must fit a handle");

    namespace
    {
        // The hand-over block: made on the C heap by the starting thread, freed by the new one.
        struct ThreadStart
        {
            ThreadEntryFunction entry;
            void* argument;
        };

        void* ThreadEntry(void* parameter)
        {
            auto* start = static_cast<ThreadStart*>(parameter);
            ThreadEntryFunction entry = start->entry;
            void* argument = start->argument;
            std::free(start);
            entry(argument);
            return nullptr;
        }

        // glibc's pthread_t is the address of the thread's control block, never 0 for a live thread.
        ThreadHandle ToHandle(pthread_t thread)
        {
            return reinterpret_cast<ThreadHandle>(static_cast<uintptr_t>(thread));
        }
        pthread_t FromHandle(ThreadHandle handle)
        {
            return static_cast<pthread_t>(reinterpret_cast<uintptr_t>(handle));
        }

        pthread_mutex_t* AsMutex(void* storage)
        {
            return static_cast<pthread_mutex_t*>(storage);
        }
        pthread_cond_t* AsCondition(void* storage)
        {
            return static_cast<pthread_cond_t*>(storage);
        }

        // The calling thread's id, 0 until it is first asked for: the id is read every frame (the
        // profiler, twice), and asking the kernel each time was most of a headless frame's
        // system time.
        thread_local u64 t_threadId = 0;

        // A forked child's one thread is a new thread with the id of the child process.
        void ForgetThreadIdInChild()
        {
            t_threadId = 0;
        }

        [[gnu::noinline]] u64 FetchThreadId()
        {
            // Registered before any thread keeps an id, so no fork after that misses it; without
            // the handler nothing is kept.
            static const bool forgetInChild = pthread_atfork(nullptr, nullptr, &ForgetThreadIdInChild) == 0;
            u64 id = static_cast<u64>(gettid());
            if (forgetInChild)
                t_threadId = id;
            return id;
        }
    } // namespace

    ThreadHandle StartThread(ThreadEntryFunction entry, void* argument)
    {
        auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
        if (start == nullptr)
            return nullptr;
        start->entry = entry;
        start->argument = argument;
        pthread_t thread{};
        if (pthread_create(&thread, nullptr, &ThreadEntry, start) != 0)
        {
            std::free(start);
            return nullptr;
        }
        return ToHandle(thread);
    }

    void JoinThread(ThreadHandle thread)
    {
        if (thread != nullptr)
            pthread_join(FromHandle(thread), nullptr);
    }

    void CloseThread(ThreadHandle thread)
    {
        if (thread != nullptr)
            pthread_detach(FromHandle(thread));
    }

    void Yield()
    {
        // sched_yield cannot report whether another thread ran; it always gives up the slice.
        sched_yield();
    }

    u64 CurrentThreadId()
    {
        u64 id = t_threadId;
        return id != 0 ? id : FetchThreadId();
    }

    bool ThreadRunning(u64 threadId)
    {
        if (threadId == 0 || threadId > 0x7fffffff)
            return false;
        // Signal 0 only checks that the thread exists; the kernel forgets an id as the thread ends.
        return tgkill(getpid(), static_cast<pid_t>(threadId), 0) == 0 || errno == EPERM;
    }

    void MutexInit(void* mutex)
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(AsMutex(mutex), &attributes);
        pthread_mutexattr_destroy(&attributes);
    }

    void MutexDestroy(void* mutex)
    {
        pthread_mutex_destroy(AsMutex(mutex));
    }

    void MutexLock(void* mutex)
    {
        pthread_mutex_lock(AsMutex(mutex));
    }

    bool MutexTryLock(void* mutex)
    {
        return pthread_mutex_trylock(AsMutex(mutex)) == 0;
    }

    void MutexUnlock(void* mutex)
    {
        pthread_mutex_unlock(AsMutex(mutex));
    }

    void ConditionInit(void* condition)
    {
        pthread_cond_init(AsCondition(condition), nullptr);
    }

    void ConditionDestroy(void* condition)
    {
        pthread_cond_destroy(AsCondition(condition));
    }

    void ConditionNotifyOne(void* condition)
    {
        pthread_cond_signal(AsCondition(condition));
    }

    void ConditionNotifyAll(void* condition)
    {
        pthread_cond_broadcast(AsCondition(condition));
    }

    void ConditionWait(void* condition, void* mutex)
    {
        // A failed wait returns to the caller, which re-checks its condition anyway.
        pthread_cond_wait(AsCondition(condition), AsMutex(mutex));
    }

    void ConditionWaitFor(void* condition, void* mutex, u64 nanoseconds)
    {
        // The monotonic clock, so that a change of the wall clock neither shortens nor stretches it.
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        constexpr u64 kPerSecond = 1000000000ull;
        const u64 nanos = u64(until.tv_nsec) + nanoseconds % kPerSecond;
        until.tv_sec += time_t(nanoseconds / kPerSecond + nanos / kPerSecond);
        until.tv_nsec = long(nanos % kPerSecond);
        pthread_cond_clockwait(AsCondition(condition), AsMutex(mutex), CLOCK_MONOTONIC, &until);
    }
} // namespace platform
