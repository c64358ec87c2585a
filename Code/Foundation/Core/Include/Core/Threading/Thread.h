#pragma once
// The core's threading primitives: a re-entrant lock, a condition variable, an owned thread that
// must be joined or detached before it goes away, and the calling thread's name.

#include "Core/Memory/Allocator.h"
#include "Core/Platform/PlatformThread.h"
#include "Core/Text/String.h"

#include <type_traits>
#include <utility>

namespace core
{
    // A re-entrant lock: the holder may take it again and releases it as often as it took it.
    class Mutex
    {
    public:
        Mutex() { platform::MutexInit(Native()); }
        ~Mutex() { platform::MutexDestroy(Native()); }
        Mutex(const Mutex&) = delete;
        Mutex& operator=(const Mutex&) = delete;

        // Blocks until the calling thread holds the lock.
        void Lock() { platform::MutexLock(Native()); }
        // Takes the lock only if that needs no waiting; true when taken.
        bool TryLock() { return platform::MutexTryLock(Native()); }
        // Releases one hold.
        void Unlock() { platform::MutexUnlock(Native()); }
        // The storage of the native lock, for the platform layer.
        void* Native() { return m_storage; }

    private:
        alignas(platform::kSyncStorageAlignment) unsigned char m_storage[platform::kSyncStorageSize];
    };

    // A condition variable waited on with a Mutex. Waits may end without a notification, so every
    // waiter re-checks its condition in a loop under the mutex.
    class ConditionVariable
    {
    public:
        ConditionVariable() { platform::ConditionInit(Native()); }
        ~ConditionVariable() { platform::ConditionDestroy(Native()); }
        ConditionVariable(const ConditionVariable&) = delete;
        ConditionVariable& operator=(const ConditionVariable&) = delete;

        // Wakes one waiting thread.
        void NotifyOne() { platform::ConditionNotifyOne(Native()); }
        // Wakes every waiting thread.
        void NotifyAll() { platform::ConditionNotifyAll(Native()); }
        // Atomically releases the held mutex, sleeps until woken and takes the mutex again.
        void Wait(Mutex& mutex) { platform::ConditionWait(Native(), mutex.Native()); }
        // As Wait, but wakes by itself after that many seconds (none when not positive, a year at most).
        void WaitFor(Mutex& mutex, f64 seconds)
        {
            const f64 clamped = seconds > 0.0 ? (seconds < 3.2e7 ? seconds : 3.2e7) : 0.0;
            platform::ConditionWaitFor(Native(), mutex.Native(), u64(clamped * 1e9));
        }
        // The storage of the native condition variable, for the platform layer.
        void* Native() { return m_storage; }

    private:
        alignas(platform::kSyncStorageAlignment) unsigned char m_storage[platform::kSyncStorageSize];
    };

    // An owned operating-system thread. A joinable Thread must be joined or detached before it is
    // destroyed or overwritten; both mistakes are assertion failures.
    class Thread
    {
    public:
        // Empty: holds no thread.
        Thread() = default;
        // Starts a thread running the callable (moved into a block on the default allocator, which
        // the new thread destroys and frees). When the start fails the object stays empty.
        template <class F>
            requires(!std::is_same_v<std::remove_cvref_t<F>, Thread> && std::is_invocable_v<std::decay_t<F>&>)
        explicit Thread(F&& callable)
        {
            using Callable = std::decay_t<F>;
            Allocator* allocator = DefaultAllocator();
            void* block = allocator->Allocate(sizeof(Callable), alignof(Callable));
            if (block == nullptr)
                return;
            new (block) Callable(std::forward<F>(callable));
            m_handle = platform::StartThread(&Thread::Entry<Callable>, block);
            if (m_handle == nullptr)
            {
                static_cast<Callable*>(block)->~Callable();
                allocator->Free(block);
                return;
            }
            m_joinable = true;
        }
        Thread(Thread&& other) noexcept : m_handle(other.m_handle), m_joinable(other.m_joinable)
        {
            other.m_handle = nullptr;
            other.m_joinable = false;
        }
        // Takes the other thread; asserts when this object is still joinable.
        Thread& operator=(Thread&& other);
        Thread(const Thread&) = delete;
        Thread& operator=(const Thread&) = delete;
        // Asserts when still joinable, then lets the thread run on.
        ~Thread();

        // Waits for the thread to end; nothing when not joinable.
        void Join();
        // Lets the thread run on its own; nothing when not joinable.
        void Detach();
        // True while the object owns a thread that was neither joined nor detached.
        bool IsJoinable() const { return m_joinable; }

        // The calling thread's operating-system id.
        static u64 CurrentId();
        // Gives the processor to another ready thread.
        static void Yield();

        platform::ThreadHandle m_handle = nullptr;
        bool m_joinable = false;

    private:
        template <class Callable>
        static void Entry(void* block)
        {
            auto* callable = static_cast<Callable*>(block);
            (*callable)();
            callable->~Callable();
            DefaultAllocator()->Free(block);
        }
    };

    // Names the calling thread (the first 31 bytes are kept); the name stays inside the engine.
    void SetCurrentThreadName(StringView name);
    // The calling thread's name; empty when it was never named.
    StringView CurrentThreadName();
} // namespace core
