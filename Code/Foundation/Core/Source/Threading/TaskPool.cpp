/*
 * Runs queued work on worker threads, or on the calling thread when the worker count is zero, and
 * hands results back through Pump. Submit puts a task in the ready list or behind the current task
 * of its lane; TakeNext moves it to the running list, RunTask executes it, and Finish records the
 * result and releases the next task of that lane. Pump then delivers messages and completions on
 * the thread that calls it. The pool's mutex guards the task lists and lanes, while each task has
 * its own mutex for progress and messages. Work and callbacks run with the pool's mutex released.
 */
#include "Core/Threading/TaskPool.h"

#include "Core/Platform/Platform.h"
#include "Core/Threading/JobSystem.h"

#include <utility>

namespace core
{
    namespace
    {
        // Removes the first reference to the task; false when it is not in the list.
        bool RemoveFirst(Array<Ref<Task>>& list, const Task* task)
        {
            for (usize i = 0; i < list.Size(); ++i)
            {
                if (list[i].Get() == task)
                {
                    list.RemoveAt(i);
                    return true;
                }
            }
            return false;
        }

        // Appends to a message list that doubles from 8 entries.
        void AppendDoubling(Array<WideString>& list, WideString&& text)
        {
            // Capacity goes 0, 8, 16, 32, so a task that posts many messages reallocates rarely.
            if (list.Size() == list.Capacity())
                list.Reserve(list.Capacity() == 0 ? 8 : list.Capacity() * 2);
            list.PushBack(std::move(text));
        }
    } // namespace

    Task::Task(Allocator* allocator, StringView name, u32 lane, TaskWork&& work, TaskCompletion&& completion,
               Ref<core::CancelToken> token)
        : m_allocator(allocator), m_name(name, allocator), m_lane(lane), m_work(std::move(work)),
          m_completion(std::move(completion)), m_cancel(std::move(token)), m_messages(allocator)
    {
    }

    bool Task::IsFinished() const
    {
        // The state is read once, so all three comparisons judge the same value even if a worker
        // changes it meanwhile.
        TaskState state = State();
        return state == TaskState::Succeeded || state == TaskState::Failed || state == TaskState::Cancelled;
    }

    // Copies all four fields under one lock, so they are read together while the work may be
    // updating them on another thread.
    TaskProgress Task::Progress()
    {
        TaskProgress copy;
        m_mutex.Lock();
        copy.progress = m_progress;
        copy.text = m_progressText;
        copy.first = m_first;
        copy.second = m_second;
        m_mutex.Unlock();
        return copy;
    }

    void Task::FlushMessages(const TaskMessageCallback& callback)
    {
        // The list is taken out under the lock and delivered after it is released, so a callback
        // may use the task again and the work can keep adding messages. Messages added meanwhile
        // wait for the next flush. With an empty callback the pending messages are discarded.
        m_mutex.Lock();
        Array<WideString> messages(std::move(m_messages));
        // The moved-from list is replaced by a fresh one that uses the task's allocator again.
        m_messages = Array<WideString>(m_allocator);
        m_mutex.Unlock();
        for (usize i = 0; callback && i < messages.Size(); ++i)
            callback(*this, messages[i].View());
    }

    void TaskContext::SetProgress(f32 progress)
    {
        m_task->m_mutex.Lock();
        m_task->m_progress = progress;
        m_task->m_mutex.Unlock();
    }

    // Leaves the two counters as they were; SetProgressCount in turn leaves the fraction alone.
    void TaskContext::SetProgressText(f32 progress, StringView text)
    {
        m_task->m_mutex.Lock();
        m_task->m_progress = progress;
        m_task->m_progressText = text;
        m_task->m_mutex.Unlock();
    }

    void TaskContext::SetProgressCount(StringView text, u64 first, u64 second)
    {
        m_task->m_mutex.Lock();
        m_task->m_progressText = text;
        m_task->m_first = first;
        m_task->m_second = second;
        m_task->m_mutex.Unlock();
    }

    void TaskContext::AddMessage(StringView text)
    {
        // The copy is made before locking, so the text is not allocated and copied while a reader
        // waits for the mutex.
        WideString copy(text, m_task->m_allocator);
        m_task->m_mutex.Lock();
        AppendDoubling(m_task->m_messages, std::move(copy));
        m_task->m_mutex.Unlock();
    }

    u32 DefaultTaskThreadCount(u32 logicalProcessors)
    {
        // Two processors are left for other threads, within a range of 1 to 4 workers: 2
        // processors give 1, 4 give 2 and 16 give 4. Testing for less than 3 first also keeps the
        // unsigned subtraction from wrapping at 0 or 1.
        return logicalProcessors < 3 ? 1 : (logicalProcessors - 2 < 4 ? logicalProcessors - 2 : 4);
    }

    u32 DefaultTaskThreadCount()
    {
        return DefaultTaskThreadCount(platform::CpuCount());
    }

    TaskPool::TaskPool(Allocator* allocator, u32 workerCount)
        : m_allocator(allocator), m_workerCount(workerCount), m_lanes(allocator), m_ready(allocator),
          m_running(allocator), m_finished(allocator), m_threads(allocator)
    {
        // Lane 0 is the shared lane. It must exist before any AddLane call, because Submit and
        // Finish treat index 0 as the lane without ordering.
        TaskLane& shared = m_lanes.EmplaceBack();
        shared.name = WideString("Shared", allocator);
        shared.waiting = Array<Ref<Task>>(allocator);
    }

    // Cancels everything, then waits for the workers. Running work is only asked to stop, so the
    // joins last until it returns. Queued tasks end as cancelled without entering the finished
    // list, and no completion is called from here.
    TaskPool::~TaskPool()
    {
        m_mutex.Lock();
        // Set under the mutex, so a worker cannot test the flag, miss the change and then sleep
        // through the wake-up below.
        m_stopping = true;
        for (Ref<Task>& task : m_running)
            task->RequestCancel();
        auto drop = [](Ref<Task>& task) {
            task->RequestCancel();
            task->m_result.store(static_cast<i32>(kTaskCancelled), std::memory_order_release);
            task->SetState(TaskState::Cancelled);
        };
        for (Ref<Task>& task : m_ready)
            drop(task);
        m_ready.Clear();
        // Waiting tasks must go too, otherwise Finish would promote them when a running task ends
        // and the workers would go on with them.
        for (TaskLane& lane : m_lanes)
        {
            for (Ref<Task>& task : lane.waiting)
                drop(task);
            lane.waiting.Clear();
        }
        m_mutex.Unlock();

        m_workAvailable.NotifyAll();
        for (Thread& thread : m_threads)
            thread.Join();
    }

    i64 TaskPool::NowNanoseconds() const
    {
        if (m_clock)
            return m_clock();
        i64 ticks = platform::PerformanceCounter();
        i64 frequency = platform::PerformanceFrequency();
        if (frequency <= 0)
            return 0;
        // Whole seconds and the remainder are scaled separately, since ticks times 1000000000
        // would soon overflow 64 bits. With a frequency of 10000000, 25000003 ticks give
        // 2000000000 + 500000300 = 2500000300.
        return (ticks / frequency) * 1000000000 + (ticks % frequency) * 1000000000 / frequency;
    }

    // Needs the pool's mutex held. Returns the oldest ready task whose cancellation has not been
    // requested, or a null reference. Cancelled tasks met on the way are finished without running,
    // and since that can append the next task of their lane to the ready list, the loop tests the
    // list again each time.
    Ref<Task> TaskPool::TakeNext()
    {
        while (!m_ready.IsEmpty())
        {
            Ref<Task> task = std::move(m_ready[0]);
            m_ready.RemoveAt(0);
            if (!task->IsCancelRequested())
            {
                // The move from ready to running happens under one lock, so HasOutstandingWork
                // cannot find the task in neither list.
                task->SetState(TaskState::Running);
                m_running.PushBack(task);
                return task;
            }
            Finish(task, kTaskCancelled);
        }
        return Ref<Task>();
    }

    // Called without the pool's mutex, so other threads can submit, cancel or finish tasks while
    // the work runs.
    ErrorCode TaskPool::RunTask(Task& task)
    {
        const JobHookFunctions* hooks = JobHooks();
        bool began = false;
        if (hooks != nullptr && hooks->begin != nullptr)
            began = hooks->begin();
        ErrorCode result;
        {
            TaskContext context(&task);
            result = task.m_work(context);
        }
        // What the work captured is released on the thread that ran it.
        task.m_work.Reset();
        // The end hook is paired with a begin hook that returned true; if begin was absent or
        // returned false, end is skipped.
        if (began && hooks->end != nullptr)
            hooks->end();
        return result;
    }

    // Needs the pool's mutex held. Serves both tasks that ran and ready tasks cancelled before
    // running; for the latter the removal from the running list finds nothing.
    void TaskPool::Finish(const Ref<Task>& task, ErrorCode result)
    {
        // The result goes in before the state, because IsFinished looks only at the state and a
        // finished task should already have its result.
        task->m_result.store(static_cast<i32>(result), std::memory_order_release);
        task->SetState(result == kTaskCancelled ? TaskState::Cancelled
                       : result != ErrorCode::Ok ? TaskState::Failed
                                                 : TaskState::Succeeded);
        Ref<Task> keep = task;
        RemoveFirst(m_running, keep.Get());
        m_finished.PushBack(keep);
        u32 lane = keep->m_lane;
        // Keeps a lane to one task at a time. If A, B and C are submitted to lane 2, A becomes
        // ready while B and C wait; finishing A makes B ready with the lane still busy, and only
        // finishing C clears the flag.
        if (lane != 0 && lane < m_lanes.Size())
        {
            TaskLane& owner = m_lanes[lane];
            if (!owner.waiting.IsEmpty())
            {
                Ref<Task> next = std::move(owner.waiting[0]);
                owner.waiting.RemoveAt(0);
                m_ready.PushBack(std::move(next));
                m_workAvailable.NotifyOne();
            }
            else
            {
                owner.busy = false;
            }
        }
        m_taskFinished.NotifyAll();
    }

    // Submission: make the task, start the workers on first use, then queue it on its lane (or
    // behind the lane's current task).
    Ref<Task> TaskPool::Submit(StringView name, TaskWork&& work, TaskCompletion&& completion, u32 lane)
    {
        Ref<core::CancelToken> token = MakeRef<core::CancelToken>(m_allocator);
        if (!CORE_CHECK_MSG(token, "Task allocation failed"))
            return Ref<Task>();
        Ref<Task> task = MakeRef<Task>(m_allocator, m_allocator, name, lane, std::move(work), std::move(completion),
                                       std::move(token));
        if (!CORE_CHECK_MSG(task, "Task allocation failed"))
            return Ref<Task>();

        // Workers start on first use, before the lock: only the owner's thread submits.
        while (m_threads.Size() < m_workerCount)
        {
            TaskPool* pool = this;
            // Each worker keeps a plain pointer to the pool, so the pool must stay at its address
            // until the destructor has joined them.
            m_threads.EmplaceBack(Thread([pool]() { pool->WorkerMain(); }));
        }

        m_mutex.Lock();
        // An unknown lane yields a null reference, and the task is dropped with its work and
        // completion uncalled.
        if (!CORE_CHECK(static_cast<usize>(lane) < m_lanes.Size()))
        {
            m_mutex.Unlock();
            return Ref<Task>();
        }
        // This reference into the lane array holds only while the mutex is held, because AddLane
        // may make the array grow.
        TaskLane& target = m_lanes[lane];
        if (lane != 0 && target.busy)
        {
            target.waiting.PushBack(task);
        }
        else
        {
            if (lane != 0)
                target.busy = true;
            m_ready.PushBack(task);
        }
        m_mutex.Unlock();
        m_workAvailable.NotifyOne();
        return task;
    }

    void TaskPool::WorkerMain()
    {
        for (;;)
        {
            m_mutex.Lock();
            Ref<Task> task;
            for (;;)
            {
                // Ready work is tried before the stop flag is looked at, and again after every
                // wake-up, since another worker may have taken the task first.
                task = TakeNext();
                if (task || m_stopping)
                    break;
                m_workAvailable.Wait(m_mutex);
            }
            m_mutex.Unlock();
            // A null task here means the pool is stopping, as the inner loop leaves without a task
            // for no other reason.
            if (!task)
                return;
            ErrorCode result = RunTask(*task);
            m_mutex.Lock();
            Finish(task, result);
            m_mutex.Unlock();
        }
    }

    // Does one round of the worker loop on the calling thread. Returns false when no ready task
    // was left to run, even if cancelled ones were finished on the way.
    bool TaskPool::RunOneInline()
    {
        m_mutex.Lock();
        Ref<Task> task = TakeNext();
        m_mutex.Unlock();
        if (!task)
            return false;
        ErrorCode result = RunTask(*task);
        m_mutex.Lock();
        Finish(task, result);
        m_mutex.Unlock();
        return true;
    }

    void TaskPool::Pump(const TaskMessageCallback& callback, i64 budgetNanoseconds)
    {
        // Without workers this is where tasks run. The budget is checked after each task, so one
        // long task can exceed it, and even a budget of zero runs one. Running them before the
        // lists are taken lets their completions be delivered in this same call.
        if (m_workerCount == 0)
        {
            i64 start = NowNanoseconds();
            while (RunOneInline())
            {
                if (NowNanoseconds() - start >= budgetNanoseconds)
                    break;
            }
        }

        m_mutex.Lock();
        // The lists are taken under the lock and walked without it, so callbacks may call back
        // into the pool. Tasks that finish from now on are left for the next Pump.
        Array<Ref<Task>> running(m_running);
        Array<Ref<Task>> finished(std::move(m_finished));
        m_finished = Array<Ref<Task>>(m_allocator);
        m_mutex.Unlock();

        for (Ref<Task>& task : running)
            task->FlushMessages(callback);
        for (Ref<Task>& task : finished)
        {
            // Remaining messages go out before the completion, so the receiver has them all when
            // it sees the result.
            task->FlushMessages(callback);
            // A cancel request suppresses the completion even if the work still returned Ok.
            if (!task->IsCancelRequested() && task->m_completion)
                task->m_completion(task->Result());
            // Whatever the completion captured is released here, even when it was not called and
            // even if someone still holds the task.
            task->m_completion.Reset();
        }
    }

    // Needs the pool's mutex held. Takes a task that has not started out of its queue and returns
    // false for one that is running or finished. It does not set the cancel flag; Wait calls it
    // only after that flag is set.
    bool TaskPool::Cancel(Task& task)
    {
        for (usize i = 0; i < m_ready.Size(); ++i)
        {
            if (m_ready[i].Get() == &task)
            {
                Ref<Task> removed = std::move(m_ready[i]);
                m_ready.RemoveAt(i);
                // A ready task may hold its lane, so it goes through Finish, which starts the next
                // one waiting there.
                Finish(removed, kTaskCancelled);
                return true;
            }
        }
        for (TaskLane& lane : m_lanes)
        {
            for (usize i = 0; i < lane.waiting.Size(); ++i)
            {
                if (lane.waiting[i].Get() == &task)
                {
                    Ref<Task> removed = std::move(lane.waiting[i]);
                    lane.waiting.RemoveAt(i);
                    // A waiting task does not hold its lane, so the lane is left untouched; going
                    // through Finish would release a second task beside the current one.
                    removed->m_result.store(static_cast<i32>(kTaskCancelled), std::memory_order_release);
                    removed->SetState(TaskState::Cancelled);
                    m_finished.PushBack(std::move(removed));
                    m_taskFinished.NotifyAll();
                    return true;
                }
            }
        }
        return false;
    }

    // Returns once the task has finished, but its completion still waits for Pump. Without workers
    // it runs ready tasks in order, possibly others before this one, and gives up when none can
    // run.
    void TaskPool::Wait(Task& task)
    {
        m_mutex.Lock();
        for (;;)
        {
            if (task.IsFinished())
                break;
            if (task.State() == TaskState::Queued && task.IsCancelRequested() && Cancel(task))
                break;
            if (m_workerCount != 0)
            {
                while (!task.IsFinished())
                    m_taskFinished.Wait(m_mutex);
                break;
            }
            m_mutex.Unlock();
            if (!RunOneInline())
                return; // nothing can run now, so the task cannot finish
            m_mutex.Lock();
        }
        m_mutex.Unlock();
    }

    // Needs the pool's mutex held. Finished tasks that Pump has yet to deliver do not count here,
    // unlike in OutstandingCount.
    bool TaskPool::HasOutstandingWork() const
    {
        if (!m_ready.IsEmpty() || !m_running.IsEmpty())
            return true;
        for (const TaskLane& lane : m_lanes)
        {
            if (!lane.waiting.IsEmpty())
                return true;
        }
        return false;
    }

    void TaskPool::WaitAll(const TaskMessageCallback& callback)
    {
        m_mutex.Lock();
        while (HasOutstandingWork())
        {
            if (m_workerCount != 0)
            {
                // Finish wakes this wait after each task, and the loop condition then looks at all
                // lists again.
                m_taskFinished.Wait(m_mutex);
                continue;
            }
            m_mutex.Unlock();
            bool ran = RunOneInline();
            m_mutex.Lock();
            if (!ran)
                break;
        }
        m_mutex.Unlock();
        // Messages and completions are delivered only now, with a budget of 8 milliseconds for
        // tasks run inline.
        Pump(callback, 8000000);
    }

    // Only sets the flags. Running work has to notice the request itself, and queued tasks stay in
    // their lists until TakeNext reaches them and finishes them as cancelled.
    void TaskPool::CancelAll()
    {
        m_mutex.Lock();
        for (Ref<Task>& task : m_running)
            task->RequestCancel();
        for (Ref<Task>& task : m_ready)
            task->RequestCancel();
        for (TaskLane& lane : m_lanes)
        {
            for (Ref<Task>& task : lane.waiting)
                task->RequestCancel();
        }
        m_mutex.Unlock();
    }

    // Lanes are only ever appended, so a returned index stays valid. The first call returns 1,
    // because the constructor made lane 0.
    u32 TaskPool::AddLane(StringView name)
    {
        m_mutex.Lock();
        TaskLane& lane = m_lanes.EmplaceBack();
        lane.name = WideString(name, m_allocator);
        lane.waiting = Array<Ref<Task>>(m_allocator);
        u32 index = static_cast<u32>(m_lanes.Size() - 1);
        m_mutex.Unlock();
        return index;
    }

    // False for an unknown index, and for lane 0, which is never marked busy. For other lanes a
    // task that is ready but not yet started already counts.
    bool TaskPool::IsLaneBusy(u32 lane)
    {
        m_mutex.Lock();
        bool busy = lane < m_lanes.Size() && m_lanes[lane].busy;
        m_mutex.Unlock();
        return busy;
    }

    // Gives a null reference when nothing on the lane is running. Lane 0 may have several running
    // tasks, in which case the first in the list is returned.
    Ref<Task> TaskPool::RunningTaskOnLane(u32 lane)
    {
        m_mutex.Lock();
        Ref<Task> found;
        for (Ref<Task>& task : m_running)
        {
            if (task->m_lane == lane)
            {
                found = task;
                break;
            }
        }
        m_mutex.Unlock();
        return found;
    }

    usize TaskPool::OutstandingCount()
    {
        m_mutex.Lock();
        // Finished tasks count until Pump collects them, so zero also means that no completion is
        // still waiting to be picked up.
        usize count = m_ready.Size() + m_running.Size() + m_finished.Size();
        for (const TaskLane& lane : m_lanes)
            count += lane.waiting.Size();
        m_mutex.Unlock();
        return count;
    }

    u32 TaskPool::DefaultThreadCount()
    {
        return DefaultTaskThreadCount();
    }
} // namespace core
