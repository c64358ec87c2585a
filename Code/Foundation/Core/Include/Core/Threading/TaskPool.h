#pragma once
// The task pool: longer background work on a few worker threads, ordered by lanes, with progress,
// messages and cancellation; results come back on the owner's thread through Pump.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/RefCounted.h"
#include "Core/Result.h"
#include "Core/Text/String.h"
#include "Core/Threading/Thread.h"

#include <atomic>

namespace core
{
    class Task;
    class TaskContext;

    // The result code of a task that was cancelled before it ran (one above the last ErrorCode).
    inline constexpr ErrorCode kTaskCancelled = static_cast<ErrorCode>(9);

    // Where a task is in its life.
    enum class TaskState : u8
    {
        Queued = 0,
        Running = 1,
        Succeeded = 2,
        Failed = 3,
        Cancelled = 4,
    };

    // A shared cancellation request; the work decides when to look at it.
    class CancelToken : public RefCounted
    {
    public:
        // Requests cancellation.
        void Cancel() { m_cancelled.store(true, std::memory_order_release); }
        // True once cancellation was requested.
        bool IsCancelled() const { return m_cancelled.load(std::memory_order_acquire); }

    private:
        std::atomic<bool> m_cancelled{false};
    };

    // A snapshot of a task's progress.
    struct TaskProgress
    {
        f32 progress = -1.0f;
        WideString text;
        u64 first = 0;
        u64 second = 0;
    };

    // The work of a task: receives its context, returns the result code (Ok for success).
    using TaskWork = Function<ErrorCode(TaskContext&)>;
    // Called on the owner's thread with the result code of a finished task that was not cancelled.
    using TaskCompletion = Function<void(ErrorCode)>;
    // Receives each message of a task on the owner's thread.
    using TaskMessageCallback = Function<void(Task&, StringView)>;

    // One submitted task; shared by the pool and the submitter.
    class Task : public RefCounted
    {
    public:
        Task(Allocator* allocator, StringView name, u32 lane, TaskWork&& work, TaskCompletion&& completion,
             Ref<core::CancelToken> token);

        TaskState State() const { return static_cast<TaskState>(m_state.load(std::memory_order_acquire)); }
        // True when the task succeeded, failed or was cancelled.
        bool IsFinished() const;
        ErrorCode Result() const { return static_cast<ErrorCode>(m_result.load(std::memory_order_acquire)); }
        u32 Lane() const { return m_lane; }
        StringView Name() const { return m_name.View(); }

        // Requests cancellation.
        void RequestCancel() { m_cancel->Cancel(); }
        bool IsCancelRequested() const { return m_cancel->IsCancelled(); }
        // A new reference to the task's token.
        Ref<core::CancelToken> CancelToken() const { return m_cancel; }
        // The progress fields, copied under the task's lock.
        TaskProgress Progress();
        // Hands every queued message to the callback (dropped when it is empty), once.
        void FlushMessages(const TaskMessageCallback& callback);

    private:
        friend class TaskPool;
        friend class TaskContext;

        void SetState(TaskState state) { m_state.store(static_cast<u8>(state), std::memory_order_release); }

        Allocator* m_allocator;
        WideString m_name;
        u32 m_lane;
        TaskWork m_work;
        TaskCompletion m_completion;
        Ref<core::CancelToken> m_cancel;
        std::atomic<u8> m_state{static_cast<u8>(TaskState::Queued)};
        std::atomic<i32> m_result{0};
        Mutex m_mutex;
        f32 m_progress = -1.0f;
        WideString m_progressText;
        u64 m_first = 0;
        u64 m_second = 0;
        Array<WideString> m_messages;
    };

    // What the work receives; valid while the work runs.
    class TaskContext
    {
    public:
        explicit TaskContext(Task* task) : m_task(task) {}

        void SetProgress(f32 progress);
        void SetProgressText(f32 progress, StringView text);
        // Sets the text and the two counts; the progress value stays.
        void SetProgressCount(StringView text, u64 first, u64 second);
        // Queues a copy of the text for the next Pump.
        void AddMessage(StringView text);
        bool IsCancelled() const { return m_task->IsCancelRequested(); }
        Ref<core::CancelToken> CancelToken() const { return m_task->CancelToken(); }
        Task& GetTask() const { return *m_task; }

    private:
        Task* m_task;
    };

    // A named lane: lane 0 runs its tasks concurrently, every other lane one at a time in order.
    struct TaskLane
    {
        WideString name;
        Array<Ref<Task>> waiting;
        bool busy = false;
    };

    // Background workers with lanes; owned and pumped by one thread.
    class TaskPool
    {
    public:
        // A pool with workerCount workers (0: tasks run inside Pump, Wait and WaitAll) and lane 0
        // "Shared". No thread starts before the first submission.
        TaskPool(Allocator* allocator, u32 workerCount);
        // Cancels what has not run, lets running tasks end and joins the workers.
        ~TaskPool();
        TaskPool(const TaskPool&) = delete;
        TaskPool& operator=(const TaskPool&) = delete;

        // Queues work on a lane; the completion (may be empty) is called by a later Pump.
        Ref<Task> Submit(StringView name, TaskWork&& work, TaskCompletion&& completion, u32 lane = 0);
        // Runs queued tasks inline while the budget lasts (only without workers), then delivers
        // messages and completions on the calling thread.
        void Pump(const TaskMessageCallback& callback, i64 budgetNanoseconds);
        // Returns when the task has finished, or was removed as cancelled; without workers it
        // runs queued tasks inline and returns early when nothing can run.
        void Wait(Task& task);
        // Waits until nothing is ready, running or waiting, then pumps with a budget of 8 ms.
        void WaitAll(const TaskMessageCallback& callback);
        // Requests cancellation of every running, ready and waiting task.
        void CancelAll();
        // Appends a lane; returns its index.
        u32 AddLane(StringView name);
        // True while a task of the lane is ready or running; false for an unknown lane.
        bool IsLaneBusy(u32 lane);
        // The first running task of the lane, or null.
        Ref<Task> RunningTaskOnLane(u32 lane);
        // Ready, running, finished-but-not-pumped and waiting tasks.
        usize OutstandingCount();
        // The configured worker count.
        u32 ThreadCount() const { return m_workerCount; }
        // The worker count an engine gives its pool: DefaultTaskThreadCount() (logical processors
        // less 2, clamped to 1..4).
        static u32 DefaultThreadCount();
        // Replaces the clock Pump measures its budget with (nanoseconds); empty restores the
        // performance counter.
        void SetClock(Function<i64()>&& nowNanoseconds) { m_clock = std::move(nowNanoseconds); }

        // Takes one ready task and runs it on the calling thread; false when none was ready.
        bool RunOneInline();

    private:
        void WorkerMain();
        Ref<Task> TakeNext();
        ErrorCode RunTask(Task& task);
        void Finish(const Ref<Task>& task, ErrorCode result);
        bool Cancel(Task& task);
        bool HasOutstandingWork() const;
        i64 NowNanoseconds() const;

        Allocator* m_allocator;
        u32 m_workerCount;
        Mutex m_mutex;
        ConditionVariable m_workAvailable;
        ConditionVariable m_taskFinished;
        Array<TaskLane> m_lanes;
        Array<Ref<Task>> m_ready;
        Array<Ref<Task>> m_running;
        Array<Ref<Task>> m_finished;
        bool m_stopping = false;
        Array<Thread> m_threads;
        Function<i64()> m_clock;
    };

    // The worker count the engine gives its pool: 1 below 3 logical processors, else the count
    // less 2, at most 4.
    u32 DefaultTaskThreadCount();
    // The same rule for a given processor count.
    u32 DefaultTaskThreadCount(u32 logicalProcessors);
} // namespace core
