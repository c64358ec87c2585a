/*
 * Drives the task pool through submission, running, cancellation, waiting and destruction, and
 * checks the exact order of what happened. Except in the stress test the pools have zero worker
 * threads, so work runs on the test's own thread inside Pump, Wait, WaitAll or RunOneInline, which
 * makes the order repeatable. Work, completion and message callbacks append text to a Journal that
 * the test then compares as a whole. Running work and delivering its completion are separate
 * steps: a completion comes only with a later delivery, and is dropped for a cancelled task or
 * when the pool is destroyed first.
 */
#include "Core/Threading/TaskPool.h"
#include "Core/Platform/Platform.h"
#include "Core/Threading/JobSystem.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace
{
    using core::ErrorCode;
    using core::Ref;
    using core::Task;
    using core::TaskContext;
    using core::TaskPool;
    using core::TaskState;

    // Records what a test's tasks did, in order.
    struct Journal
    {
        std::vector<std::string> entries;
        void Add(const std::string& entry) { entries.push_back(entry); }
    };

    core::TaskWork Work(Journal& journal, std::string name, ErrorCode result = ErrorCode::Ok)
    {
        // The journal is captured by reference and must outlive every run of the work; the name
        // and result are copied because the work runs long after this function has returned.
        return [&journal, name, result](TaskContext&) {
            journal.Add("run " + name);
            return result;
        };
    }

    core::TaskCompletion Completion(Journal& journal, std::string name)
    {
        // Writes the code as a number, so a NotFound result for "b" shows up as "done b 5" and Ok
        // as 0.
        return [&journal, name](ErrorCode code) { journal.Add("done " + name + " " + std::to_string(static_cast<int>(code))); };
    }

    core::TaskMessageCallback Messages(Journal& journal)
    {
        // Name and text are views, so each string is built from pointer and size rather than
        // relying on a terminating null.
        return [&journal](Task& task, core::StringView text) {
            journal.Add(std::string(task.Name().Data(), task.Name().Size()) + ": " + std::string(text.Data(), text.Size()));
        };
    }

    TEST(TaskPoolTest, DefaultThreadCount)
    {
        struct Case
        {
            u32 processors, expected;
        };
        // The cases match processors minus 2, held between 1 and 4: 5 gives 3, and 64 gives 4. One
        // processor is listed because an unsigned 1 - 2 would wrap to a huge number and end at the
        // upper bound instead of 1.
        for (Case c : {Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{5, 3}, Case{6, 4}, Case{8, 4}, Case{64, 4}})
            EXPECT_EQ(core::DefaultTaskThreadCount(c.processors), c.expected) << c.processors;
        // The machine's real processor count is unknown here, so only the range can be checked.
        u32 count = core::DefaultTaskThreadCount();
        EXPECT_GE(count, 1u);
        EXPECT_LE(count, 4u);
        EXPECT_EQ(core::TaskPool::DefaultThreadCount(), core::DefaultTaskThreadCount(platform::CpuCount()));
    }

    TEST(TaskPoolTest, PumpRunsInlineDeliversAndCompletesInOrder)
    {
        // Declared outside the inner scope so that the pool and the task references are gone
        // before the live count is compared with zero.
        coretest::CountingAllocator allocator;
        {
            TaskPool pool(&allocator, 0);
            EXPECT_EQ(pool.ThreadCount(), 0u);
            Journal journal;
            Ref<Task> a = pool.Submit("a", Work(journal, "a"), Completion(journal, "a"));
            Ref<Task> b = pool.Submit("b", Work(journal, "b", ErrorCode::NotFound), Completion(journal, "b"));
            Ref<Task> c = pool.Submit("c", Work(journal, "c"), nullptr);
            EXPECT_EQ(a->State(), TaskState::Queued);
            EXPECT_EQ(pool.OutstandingCount(), 3u);
            EXPECT_TRUE(journal.entries.empty());

            // The budget is large enough for all three tasks. Completions follow once the work is
            // done, so "done a" comes after "run c"; a failed task is completed too, and "c"
            // leaves no entry because its completion is null.
            pool.Pump(Messages(journal), 1000000000);
            EXPECT_EQ(journal.entries, (std::vector<std::string>{"run a", "run b", "run c", "done a 0", "done b 5"}));
            EXPECT_EQ(a->State(), TaskState::Succeeded);
            EXPECT_EQ(b->State(), TaskState::Failed);
            EXPECT_EQ(b->Result(), ErrorCode::NotFound);
            EXPECT_EQ(c->State(), TaskState::Succeeded);
            EXPECT_TRUE(c->IsFinished());
            EXPECT_EQ(pool.OutstandingCount(), 0u);
        }
        EXPECT_EQ(allocator.live, 0);
    }

    TEST(TaskPoolTest, PumpBudgetStopsAfterTheTaskThatReachesIt)
    {
        struct Case
        {
            // With a budget of 25 the clock reads 10, 20 and 30 after successive tasks, and the
            // pump stops after the third because 30 is the first value to reach 25. A budget of 10
            // is reached exactly by one task, and 0 still lets one run.
            i64 budget;
            int ranInFirstPump;
        };
        // Every task advances the clock by 10; the budget is checked after each task.
        for (Case c : {Case{0, 1}, Case{10, 1}, Case{11, 2}, Case{25, 3}, Case{1000, 5}})
        {
            TaskPool pool(core::DefaultAllocator(), 0);
            i64 now = 0;
            // A clock that only the tasks move makes the budget independent of real time.
            pool.SetClock([&now]() { return now; });
            int ran = 0;
            for (int i = 0; i < 5; ++i)
                pool.Submit("t", [&](TaskContext&) {
                    now += 10;
                    ++ran;
                    return ErrorCode::Ok;
                }, nullptr);
            pool.Pump(nullptr, c.budget);
            EXPECT_EQ(ran, c.ranInFirstPump) << c.budget;
            // Runs whatever the first pump left, which shows that stopping on the budget keeps the
            // remaining tasks queued.
            pool.Pump(nullptr, 1000000);
            EXPECT_EQ(ran, 5);
        }
    }

    TEST(TaskPoolTest, LaneRunsOneTaskAtATimeInOrder)
    {
        TaskPool pool(core::DefaultAllocator(), 0);
        u32 lane = pool.AddLane("Loads");
        // Lane 0 is the shared queue, so the first added lane gets number 1.
        EXPECT_EQ(lane, 1u);
        EXPECT_FALSE(pool.IsLaneBusy(lane));
        // Asking about a lane that does not exist answers false, while submitting to one fails an
        // assertion.
        EXPECT_FALSE(pool.IsLaneBusy(7));
        Journal journal;
        Ref<Task> first = pool.Submit("1", Work(journal, "1"), nullptr, lane);
        Ref<Task> second = pool.Submit("2", [&](TaskContext&) {
            journal.Add("run 2");
            // Asked from inside the work, because the lane has a running task only during that
            // time.
            Ref<Task> running = pool.RunningTaskOnLane(lane);
            journal.Add(running ? "running " + std::string(running->Name().Data(), running->Name().Size()) : "none");
            return ErrorCode::Ok;
        }, nullptr, lane);
        Ref<Task> third = pool.Submit("3", Work(journal, "3"), nullptr, lane);
        Ref<Task> shared = pool.Submit("s", Work(journal, "s"), nullptr, 0);
        EXPECT_TRUE(pool.IsLaneBusy(lane));
        // The shared lane does not count as busy even though "s" is queued on it.
        EXPECT_FALSE(pool.IsLaneBusy(0));
        EXPECT_EQ(pool.OutstandingCount(), 4u);

        // Budget 0 runs exactly one task per pump: the lane feeds its next task only when one finishes.
        pool.Pump(nullptr, 0);
        EXPECT_EQ(journal.entries, (std::vector<std::string>{"run 1"}));
        pool.Pump(nullptr, 0);
        // Task "2" joins the run queue only when "1" finishes, and by then "s" is already there,
        // so "s" goes first.
        EXPECT_EQ(journal.entries.back(), "run s");
        EXPECT_EQ(second->State(), TaskState::Queued);
        pool.Pump(nullptr, 0);
        pool.Pump(nullptr, 0);
        EXPECT_EQ(journal.entries, (std::vector<std::string>{"run 1", "run s", "run 2", "running 2", "run 3"}));
        EXPECT_FALSE(pool.IsLaneBusy(lane));
        EXPECT_EQ(pool.RunningTaskOnLane(lane), nullptr);
    }

    TEST(TaskPoolTest, CancelledWhileQueuedNeverRunsAndIsNotCompleted)
    {
        TaskPool pool(core::DefaultAllocator(), 0);
        u32 lane = pool.AddLane("L");
        Journal journal;
        Ref<Task> a = pool.Submit("a", Work(journal, "a"), Completion(journal, "a"));
        Ref<Task> b = pool.Submit("b", Work(journal, "b"), Completion(journal, "b"));
        Ref<Task> head = pool.Submit("head", Work(journal, "head"), Completion(journal, "head"), lane);
        Ref<Task> waiting = pool.Submit("w", Work(journal, "w"), Completion(journal, "w"), lane);
        a->RequestCancel();
        EXPECT_TRUE(a->IsCancelRequested());
        // The token and the task share one cancel state: cancelling through the token is visible
        // on the task.
        Ref<core::CancelToken> token = waiting->CancelToken();
        token->Cancel();
        EXPECT_TRUE(waiting->IsCancelRequested());

        // Waiting on a cancelled task still waiting in its lane removes it at once.
        pool.Wait(*waiting);
        EXPECT_EQ(waiting->State(), TaskState::Cancelled);
        EXPECT_EQ(waiting->Result(), core::kTaskCancelled);
        EXPECT_TRUE(journal.entries.empty());
        // Removing "w" must not disturb "head", which still holds the lane and has yet to run.
        EXPECT_TRUE(pool.IsLaneBusy(lane)) << "the lane stays busy with its head";

        // Task "a" was cancelled but is still queued; the pump takes it out and ends it without
        // calling its work or its completion.
        pool.Pump(Messages(journal), 1000000000);
        EXPECT_EQ(a->State(), TaskState::Cancelled);
        EXPECT_EQ(static_cast<int>(a->Result()), 9);
        EXPECT_EQ(journal.entries,
                  (std::vector<std::string>{"run b", "run head", "done b 0", "done head 0"}));
    }

    TEST(TaskPoolTest, WorkThatSucceedsAfterACancelRequestIsNotCompleted)
    {
        TaskPool pool(core::DefaultAllocator(), 0);
        Journal journal;
        // A cancel request does not interrupt running work. The work returns Ok, so the state is
        // Succeeded, yet the completion is skipped because the request was made before delivery.
        Ref<Task> task = pool.Submit("t", [&](TaskContext& context) {
            context.GetTask().RequestCancel();
            journal.Add(context.IsCancelled() ? "saw cancel" : "no cancel");
            return ErrorCode::Ok;
        }, Completion(journal, "t"));
        pool.WaitAll(nullptr);
        EXPECT_EQ(task->State(), TaskState::Succeeded);
        EXPECT_EQ(journal.entries, (std::vector<std::string>{"saw cancel"}));
    }

    TEST(TaskPoolTest, ProgressAndMessagesOfARunningTask)
    {
        TaskPool pool(core::DefaultAllocator(), 0);
        Journal journal;
        EXPECT_EQ(pool.OutstandingCount(), 0u);
        Ref<Task> task;
        task = pool.Submit("load", [&](TaskContext& context) {
            // Progress reads -1 until the work sets it for the first time.
            EXPECT_EQ(context.GetTask().Progress().progress, -1.0f);
            context.SetProgress(0.25f);
            context.SetProgressText(0.5f, "half");
            // Replaces the text and sets both counts but leaves the fraction alone, so 0.5 from
            // the call before it is what remains.
            context.SetProgressCount("items", 3, 7);
            for (int i = 0; i < 10; ++i)
                context.AddMessage(core::WideString::Format("m{}", i).View());
            // Pumping from inside the work delivers the messages of a running task.
            pool.Pump(Messages(journal), 0);
            context.AddMessage("last");
            return ErrorCode::Ok;
        }, nullptr);
        // Runs the work without delivering messages, so "last", added after the inner pump, stays
        // pending until the next Pump even though its task has finished.
        pool.RunOneInline();
        core::TaskProgress progress = task->Progress();
        EXPECT_EQ(progress.progress, 0.5f);
        EXPECT_EQ(progress.text, "items");
        EXPECT_EQ(progress.first, 3u);
        EXPECT_EQ(progress.second, 7u);
        ASSERT_EQ(journal.entries.size(), 10u);
        EXPECT_EQ(journal.entries[0], "load: m0");
        EXPECT_EQ(journal.entries[9], "load: m9");
        pool.Pump(Messages(journal), 0);
        EXPECT_EQ(journal.entries.back(), "load: last");
        pool.Pump(Messages(journal), 0);
        EXPECT_EQ(journal.entries.size(), 11u) << "messages are delivered once";
    }

    TEST(TaskPoolTest, WaitRunsOtherTasksInlineAndReturnsWhenNothingCanRun)
    {
        TaskPool pool(core::DefaultAllocator(), 0);
        Journal journal;
        Ref<Task> a = pool.Submit("a", Work(journal, "a"), nullptr);
        Ref<Task> b = pool.Submit("b", Work(journal, "b"), nullptr);
        Ref<Task> c = pool.Submit("c", Work(journal, "c"), nullptr);
        // Tasks run in queue order until "b" is finished: "a" has to run first, and "c" is left
        // untouched.
        pool.Wait(*b);
        EXPECT_EQ(journal.entries, (std::vector<std::string>{"run a", "run b"}));
        EXPECT_TRUE(b->IsFinished());
        EXPECT_FALSE(c->IsFinished());

        // A task that is waited on from inside its own work cannot finish: Wait returns once the
        // queue is empty.
        Ref<Task> self;
        self = pool.Submit("self", [&](TaskContext& context) {
            pool.Wait(context.GetTask());
            journal.Add(context.GetTask().IsFinished() ? "finished" : "returned early");
            return ErrorCode::Ok;
        }, nullptr);
        // Runs "c", still queued from above, before "self", so the queue is empty when "self"
        // waits on itself.
        pool.WaitAll(nullptr);
        EXPECT_EQ(journal.entries.back(), "returned early");
        EXPECT_EQ(journal.entries[2], "run c");
    }

    TEST(TaskPoolTest, DestructionCancelsWhatDidNotRunWithoutCompleting)
    {
        Journal journal;
        // These references outlive the pool, so the final states can be read after its
        // destruction.
        Ref<Task> queued, waiting, done;
        {
            TaskPool pool(core::DefaultAllocator(), 0);
            u32 lane = pool.AddLane("L");
            done = pool.Submit("done", Work(journal, "done"), Completion(journal, "done"));
            // Runs "done" but does not deliver its completion, and destroying the pool does not
            // deliver it either, so "done done 0" never appears.
            pool.RunOneInline();
            queued = pool.Submit("q", Work(journal, "q"), Completion(journal, "q"), lane);
            // Waits in the lane behind "q", so destruction is checked both for a lane's head and
            // for a task behind it.
            waiting = pool.Submit("w", Work(journal, "w"), Completion(journal, "w"), lane);
        }
        EXPECT_EQ(journal.entries, (std::vector<std::string>{"run done"}));
        for (Task* task : {queued.Get(), waiting.Get()})
        {
            EXPECT_EQ(task->State(), TaskState::Cancelled);
            EXPECT_TRUE(task->IsCancelRequested());
        }
        EXPECT_EQ(done->State(), TaskState::Succeeded);
    }

    TEST(TaskPoolTest, UnknownLaneFailsTheAssertion)
    {
        coretest::RecordingHook hook;
        TaskPool pool(core::DefaultAllocator(), 0);
        Journal journal;
        // Only lane 0 exists here. The hook lets Submit go on after the failed assertion, and it
        // then returns an empty reference and queues nothing.
        Ref<Task> task = pool.Submit("x", Work(journal, "x"), nullptr, 3);
        EXPECT_FALSE(task);
        ASSERT_TRUE(hook.SawOnly("static_cast<usize>(lane) < m_lanes.Size()"));
        EXPECT_EQ(hook.Records()[0].function, "Submit");
        // Pins the line of the assertion inside Submit, so an edit that moves it must change this
        // number as well.
        EXPECT_EQ(hook.Records()[0].line, 242);
        EXPECT_EQ(pool.OutstandingCount(), 0u);
    }

    TEST(TaskPoolTest, HooksWrapEveryTaskRun)
    {
        // Static because the hooks are plain function pointers, which a capturing lambda cannot
        // become; reset below so that a repeated run starts from zero.
        static int begins = 0, ends = 0;
        begins = ends = 0;
        static const core::JobHookFunctions hooks{[]() {
                                                      ++begins;
                                                      return true;
                                                  },
                                                  []() { ++ends; }};
        core::SetJobHooks(&hooks);
        TaskPool pool(core::DefaultAllocator(), 0);
        pool.Submit("a", [](TaskContext&) { return ErrorCode::Ok; }, nullptr);
        pool.Submit("b", [](TaskContext&) { return ErrorCode::Ok; }, nullptr);
        pool.WaitAll(nullptr);
        // The hooks are global to the process and would otherwise wrap the tasks of later tests.
        core::SetJobHooks(nullptr);
        EXPECT_EQ(begins, 2);
        EXPECT_EQ(ends, 2);
    }

    TEST(TaskPoolStressTest, WorkersRunLanesAndSharedTasksConcurrently)
    {
        TaskPool pool(core::DefaultAllocator(), 4);
        EXPECT_EQ(pool.ThreadCount(), 4u);
        u32 lanes[3] = {pool.AddLane("A"), pool.AddLane("B"), pool.AddLane("C")};
        std::atomic<int> inLane[3] = {0, 0, 0};
        std::atomic<int> overlaps{0};
        std::atomic<int> shared{0};
        // Plain vectors without a lock: they rely on a lane never running two of its tasks at
        // once.
        std::vector<int> order[3];
        int completions = 0;
        std::vector<Ref<Task>> tasks;
        for (int i = 0; i < 600; ++i)
        {
            // Remainders 0 to 2 pick a lane and 3 the shared queue, so 600 tasks split into four
            // groups of 150.
            u32 which = static_cast<u32>(i % 4);
            if (which == 3)
            {
                tasks.push_back(pool.Submit("s", [&](TaskContext& context) {
                    shared.fetch_add(1);
                    context.AddMessage("s");
                    return ErrorCode::Ok;
                }, [&](ErrorCode) { ++completions; }));
                continue;
            }
            // The index and lane are copied because the loop has moved on by the time a worker
            // runs the task.
            tasks.push_back(pool.Submit("l", [&, which, i](TaskContext&) {
                // fetch_add returns the earlier value, so anything but 0 means another task of
                // this lane is still inside.
                if (inLane[which].fetch_add(1) != 0)
                    overlaps.fetch_add(1);
                order[which].push_back(i);
                inLane[which].fetch_sub(1);
                return ErrorCode::Ok;
            }, [&](ErrorCode) { ++completions; }, lanes[which]));
        }
        // Wait on one task in the middle, then on all of them.
        pool.Wait(*tasks[300]);
        EXPECT_TRUE(tasks[300]->IsFinished());
        int messages = 0;
        pool.WaitAll([&](Task&, core::StringView) { ++messages; });
        EXPECT_EQ(overlaps.load(), 0);
        EXPECT_EQ(shared.load(), 150);
        EXPECT_EQ(messages, 150);
        EXPECT_EQ(completions, 600);
        // Submission indices must rise strictly within a lane: lane A, for example, sees 0, 4, 8
        // and so on up to 596.
        for (u32 lane = 0; lane < 3; ++lane)
        {
            ASSERT_EQ(order[lane].size(), 150u);
            for (usize k = 1; k < order[lane].size(); ++k)
                EXPECT_LT(order[lane][k - 1], order[lane][k]);
            EXPECT_FALSE(pool.IsLaneBusy(lanes[lane]));
        }
        EXPECT_EQ(pool.OutstandingCount(), 0u);

        // Cancellation while workers run: every task ends, none is left behind.
        for (int i = 0; i < 100; ++i)
            pool.Submit("c", [](TaskContext& context) { return context.IsCancelled() ? core::kTaskCancelled : ErrorCode::Ok; }, nullptr,
                        lanes[i % 3]);
        // How many tasks have already run at this point depends on timing, so only the outstanding
        // count is checked.
        pool.CancelAll();
        pool.WaitAll(nullptr);
        EXPECT_EQ(pool.OutstandingCount(), 0u);
    }
} // namespace
