#pragma once
// The operating-system threads, locks and condition variables beneath core::Thread, core::Mutex
// and core::ConditionVariable. Lock and condition storage is opaque to callers: each function
// takes the storage area that the owning object keeps (64 bytes aligned to 16).

#include "Core/Base.h"

namespace platform
{
    // An operating-system thread; null when there is none.
    using ThreadHandle = void*;
    // The function a new thread runs, with its one argument.
    using ThreadEntryFunction = void (*)(void* argument);

    // Bytes and alignment of the storage a lock or a condition variable lives in.
    inline constexpr usize kSyncStorageSize = 64;
    inline constexpr usize kSyncStorageAlignment = 16;

    // Starts a thread running entry(argument); null when it could not be started.
    ThreadHandle StartThread(ThreadEntryFunction entry, void* argument);
    // Waits without time-out for the thread to end and releases the handle.
    void JoinThread(ThreadHandle thread);
    // Releases the handle without waiting; the thread runs on.
    void CloseThread(ThreadHandle thread);
    // Gives the processor to another ready thread.
    void Yield();
    // The calling thread's operating-system id.
    u64 CurrentThreadId();
    // Whether a thread of this process with that operating-system id is running (an id may be
    // given again to a later thread once its thread ended).
    bool ThreadRunning(u64 threadId);

    // Constructs a re-entrant lock in the storage.
    void MutexInit(void* mutex);
    // Destroys the lock (it must not be held).
    void MutexDestroy(void* mutex);
    // Blocks until the calling thread holds the lock (again, when it already holds it).
    void MutexLock(void* mutex);
    // Takes the lock only when that needs no waiting; true when taken.
    bool MutexTryLock(void* mutex);
    // Releases one hold of the lock.
    void MutexUnlock(void* mutex);

    // Constructs a condition variable in the storage.
    void ConditionInit(void* condition);
    // Destroys it (no thread may wait on it).
    void ConditionDestroy(void* condition);
    // Wakes one waiting thread.
    void ConditionNotifyOne(void* condition);
    // Wakes every waiting thread.
    void ConditionNotifyAll(void* condition);
    // Releases the held lock, sleeps until woken (or spuriously), and takes the lock again.
    void ConditionWait(void* condition, void* mutex);
    // As ConditionWait, but wakes by itself once that many nanoseconds of the monotonic clock passed.
    void ConditionWaitFor(void* condition, void* mutex, u64 nanoseconds);
} // namespace platform
