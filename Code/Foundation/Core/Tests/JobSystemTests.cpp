#include "Core/Threading/JobSystem.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using core::Job;
    using core::JobCounter;
    using core::JobSystem;
    using core::JobSystemConfig;

    // A job that appends its number to a shared log when it runs and counts its release.
    struct LoggedJob
    {
        std::vector<int>* log;
        int number;
        int* releases;
    };

    Job MakeLogged(LoggedJob* data, JobCounter* counter = nullptr)
    {
        Job job;
        job.run = [](void* d) {
            auto* j = static_cast<LoggedJob*>(d);
            j->log->push_back(j->number);
        };
        job.release = [](void* d, core::Allocator*) {
            auto* j = static_cast<LoggedJob*>(d);
            if (j->releases != nullptr)
                ++*j->releases;
        };
        job.data = data;
        job.counter = counter;
        return job;
    }

    JobSystemConfig NoThreads(u32 processors = 1)
    {
        JobSystemConfig config;
        config.logicalProcessors = processors;
        config.startThreads = false;
        return config;
    }

    TEST(JobSystemTest, WorkerCountFollowsTheProcessorCount)
    {
        struct Case
        {
            u32 requested, processors, expected;
        };
        for (Case c : {Case{0, 1, 0}, Case{0, 0, 0}, Case{1, 1, 1}, Case{0, 2, 1}, Case{0, 8, 7}, Case{3, 8, 3}})
            EXPECT_EQ(JobSystem::ResolveWorkerCount(c.requested, c.processors), c.expected)
                << c.requested << " on " << c.processors;
    }

    TEST(JobSystemTest, OneProcessorPoolRunsJobsInEnqueueOrderOnlyWhenWaiting)
    {
        coretest::CountingAllocator allocator;
        JobSystemConfig config;
        config.logicalProcessors = 1;
        JobSystem pool(&allocator, 0, config);
        EXPECT_EQ(pool.WorkerCount(), 0u);
        EXPECT_EQ(pool.ThreadCount(), 1u);
        EXPECT_EQ(pool.CurrentWorkerIndex(), -1);
        EXPECT_EQ(pool.CurrentSlot(), 0u);
        EXPECT_FALSE(pool.HasWork());
        EXPECT_FALSE(pool.TryRunOne());

        std::vector<int> log;
        int releases = 0;
        LoggedJob data[4] = {{&log, 0, &releases}, {&log, 1, &releases}, {&log, 2, &releases}, {&log, 3, &releases}};
        JobCounter counter(3);
        for (int i = 0; i < 3; ++i)
            pool.Enqueue(MakeLogged(&data[i], &counter));
        pool.Enqueue(MakeLogged(&data[3]));
        EXPECT_TRUE(log.empty());
        EXPECT_TRUE(pool.HasWork());
        EXPECT_EQ(counter.Remaining(), 3);

        pool.Wait(counter);
        EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(counter.Remaining(), 0);
        EXPECT_EQ(releases, 3);
        // The job without a counter is still pending and runs in WaitIdle.
        pool.WaitIdle();
        EXPECT_EQ(log, (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(releases, 4);
        EXPECT_EQ(allocator.live, 1) << "the main queue keeps its storage";
    }

    TEST(JobSystemTest, JobsLeftInTheMainQueueAreDroppedUnrun)
    {
        std::vector<int> log;
        int releases = 0;
        LoggedJob data{&log, 7, &releases};
        {
            JobSystem pool(core::DefaultAllocator(), 0, NoThreads());
            pool.Enqueue(MakeLogged(&data));
        }
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(releases, 0);
    }

    TEST(JobSystemTest, OtherThreadsFeedTheQueuesRoundRobin)
    {
        // Two queues whose threads never started: the waiting thread drains queue 0 front to back,
        // then queue 1, so the run order shows where each job landed.
        JobSystem pool(core::DefaultAllocator(), 2, NoThreads());
        EXPECT_EQ(pool.WorkerCount(), 2u);
        EXPECT_EQ(pool.CurrentSlot(), 2u);
        std::vector<int> log;
        LoggedJob data[5] = {{&log, 0, nullptr}, {&log, 1, nullptr}, {&log, 2, nullptr}, {&log, 3, nullptr}, {&log, 4, nullptr}};
        JobCounter counter(5);
        for (LoggedJob& d : data)
            pool.Enqueue(MakeLogged(&d, &counter));
        pool.Wait(counter);
        EXPECT_EQ(log, (std::vector<int>{0, 2, 4, 1, 3}));
    }

    TEST(JobSystemTest, AWorkerTakesItsOwnNewestJobThenStealsOldestFirstFromQueueZeroUp)
    {
        // Three queues whose threads never started; this thread then poses as worker 1.
        JobSystem pool(core::DefaultAllocator(), 3, NoThreads());
        std::vector<int> log;
        LoggedJob data[8];
        for (int i = 0; i < 8; ++i)
            data[i] = {&log, i, nullptr};
        // Round robin: queue 0 gets 0 and 3, queue 1 gets 1 and 4, queue 2 gets 2 and 5.
        for (int i = 0; i < 6; ++i)
            pool.Enqueue(MakeLogged(&data[i]));

        core::ThreadState saved = core::CurrentThreadState();
        core::CurrentThreadState() = {&pool, 1};
        EXPECT_EQ(pool.CurrentWorkerIndex(), 1);
        EXPECT_EQ(pool.CurrentSlot(), 1u);
        // A worker's own job lands on its own queue and is the next one it takes.
        pool.Enqueue(MakeLogged(&data[6]));
        ASSERT_TRUE(pool.TryRunOne());
        EXPECT_EQ(log, (std::vector<int>{6}));
        while (pool.TryRunOne())
        {
        }
        core::CurrentThreadState() = saved;
        EXPECT_EQ(log, (std::vector<int>{6, 4, 1, 0, 3, 2, 5}));
        EXPECT_FALSE(pool.HasWork());
    }

    TEST(JobSystemTest, ReleaseGetsThePoolAllocatorAndHooksWrapEveryJob)
    {
        static int begins = 0, ends = 0;
        static bool beginResult = true;
        begins = ends = 0;
        beginResult = true;
        static const core::JobHookFunctions hooks{[]() {
                                                      ++begins;
                                                      return beginResult;
                                                  },
                                                  []() { ++ends; }};
        core::SetJobHooks(&hooks);
        EXPECT_EQ(core::JobHooks(), &hooks);

        coretest::CountingAllocator allocator;
        JobSystem pool(&allocator, 0, NoThreads());
        struct Data
        {
            core::Allocator* seen = nullptr;
        } data;
        Job job;
        job.run = [](void*) {};
        job.release = [](void* d, core::Allocator* a) { static_cast<Data*>(d)->seen = a; };
        job.data = &data;
        pool.Enqueue(job);
        pool.WaitIdle();
        EXPECT_EQ(data.seen, &allocator);
        EXPECT_EQ(begins, 1);
        EXPECT_EQ(ends, 1);

        // A begin that returns false is not paired with an end.
        beginResult = false;
        pool.Enqueue(job);
        EXPECT_TRUE(pool.TryRunOne());
        EXPECT_EQ(begins, 2);
        EXPECT_EQ(ends, 1);
        core::SetJobHooks(nullptr);
        EXPECT_EQ(core::JobHooks(), nullptr);
    }

    TEST(JobSystemTest, FollowUpsAreEnqueuedWhenTheCountReachesZero)
    {
        JobSystem pool(core::DefaultAllocator(), 0, NoThreads());
        std::vector<int> log;
        LoggedJob first{&log, 1, nullptr}, second{&log, 2, nullptr}, follow{&log, 3, nullptr};
        JobCounter counter(2);
        counter.m_followUps.PushBack(MakeLogged(&follow));
        pool.Enqueue(MakeLogged(&first, &counter));
        pool.Enqueue(MakeLogged(&second, &counter));
        pool.Wait(counter);
        EXPECT_TRUE(counter.m_followUps.IsEmpty());
        EXPECT_TRUE(pool.HasWork());
        pool.WaitIdle();
        EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
    }

    // The batches ParallelFor makes, recovered from the order in which a threadless pool runs them.
    struct Batches
    {
        std::vector<std::pair<u32, u32>> ranges; // {first, last} of each contiguous run
        void Add(u32 index)
        {
            if (!ranges.empty() && ranges.back().second + 1 == index)
                ranges.back().second = index;
            else
                ranges.push_back({index, index});
        }
    };

    TEST(JobSystemTest, ParallelForBatchArithmetic)
    {
        struct Case
        {
            u32 workers, count, batch;
            usize jobs;
            u32 lastFirst;
        };
        for (Case c : {Case{7, 1000, 0, 28, 972}, Case{3, 10, 0, 10, 9}, Case{0, 10, 0, 4, 9}, Case{2, 5, 1, 5, 4},
                       Case{2, 100, 30, 4, 90}})
        {
            coretest::CountingAllocator allocator;
            JobSystem pool(&allocator, c.workers, NoThreads(1));
            std::vector<u32> seen;
            Batches batches;
            usize requestsBefore = allocator.requests.size();
            int liveBefore = allocator.live;
            pool.ParallelFor(c.count, [&](u32 index) {
                seen.push_back(index);
                batches.Add(index);
            }, c.batch);
            std::vector<u32> sorted = seen;
            std::sort(sorted.begin(), sorted.end());
            ASSERT_EQ(sorted.size(), c.count);
            for (u32 i = 0; i < c.count; ++i)
                ASSERT_EQ(sorted[i], i);
            // One 16-byte closure per job, all returned.
            usize closures = 0;
            for (usize i = requestsBefore; i < allocator.requests.size(); ++i)
                closures += allocator.requests[i].size == 16 ? 1 : 0;
            EXPECT_EQ(closures, c.jobs) << c.workers << "/" << c.count;
            EXPECT_EQ(allocator.live, liveBefore + (c.workers == 0 ? 1 : 0)) << "a threadless pool keeps its main queue";
            if (c.count == 1000)
            {
                // Round robin over 7 queues: each run is one batch of 36; the last is 972 to 999.
                ASSERT_EQ(batches.ranges.size(), 28u);
                for (auto& range : batches.ranges)
                {
                    EXPECT_EQ(range.first % 36, 0u);
                    EXPECT_EQ(range.second, std::min(range.first + 35, 999u));
                }
                EXPECT_EQ(batches.ranges.back().first, 972u); // job 27 sits last on queue 6
            }
            (void)c.lastFirst;
        }
    }

    // Counts the 16-byte closures ParallelFor allocates, from any thread.
    class ClosureCountingAllocator final : public core::Allocator
    {
    public:
        void* Allocate(usize size, usize alignment) override
        {
            if (size == 16)
                closures.fetch_add(1, std::memory_order_relaxed);
            return core::DefaultAllocator()->Allocate(size, alignment);
        }
        void Free(void* pointer) override { core::DefaultAllocator()->Free(pointer); }

        std::atomic<u64> closures{0};
    };

    TEST(JobSystemTest, ParallelForNearTheTopOfTheCountRangeMakesFourBatchesPerWorker)
    {
        // With 32-bit arithmetic the rounding up wrapped: batch 1 and one job per item.
        ClosureCountingAllocator allocator;
        JobSystem pool(&allocator, 3);
        constexpr u32 kCount = 0xFFFFFFFFu;
        std::atomic<u32> first{0};
        std::atomic<u32> last{0};
        pool.ParallelFor(kCount, [&](u32 index) {
            if (index == 0)
                first.fetch_add(1, std::memory_order_relaxed);
            if (index == kCount - 1)
                last.fetch_add(1, std::memory_order_relaxed);
        });
        EXPECT_EQ(allocator.closures.load(), 12u);
        EXPECT_EQ(first.load(), 1u);
        EXPECT_EQ(last.load(), 1u);
    }

    TEST(JobSystemTest, ParallelForJobsContinueTheRoundRobin)
    {
        // Two queues whose threads never started: one job goes to queue 0, then the five one-item
        // batches take queues 1, 0, 1, 0, 1. The waiting thread drains queue 0, then queue 1.
        JobSystem pool(core::DefaultAllocator(), 2, NoThreads());
        std::vector<int> log;
        LoggedJob single{&log, -1, nullptr};
        pool.Enqueue(MakeLogged(&single));
        pool.ParallelFor(5, [&](u32 index) { log.push_back(static_cast<int>(index)); }, 1);
        EXPECT_EQ(log, (std::vector<int>{-1, 1, 3, 0, 2, 4}));
        EXPECT_FALSE(pool.HasWork());
    }

    TEST(JobSystemTest, ParallelForOverNothingMakesNoJob)
    {
        coretest::CountingAllocator allocator;
        JobSystem pool(&allocator, 0, NoThreads());
        int calls = 0;
        pool.ParallelFor(0, [&](u32) { ++calls; });
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(allocator.requests.empty());
    }

    TEST(JobSystemTest, StartupTwiceKeepsTheFirstPoolAndShutdownWithoutPoolDoesNothing)
    {
        JobSystem::Shutdown();
        EXPECT_FALSE(JobSystem::IsRunning());
        JobSystem::Startup(2);
        JobSystem* first = JobSystem::Instance();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->WorkerCount(), 2u);
        JobSystem::Startup(3);
        EXPECT_EQ(JobSystem::Instance(), first);
        JobSystem::Shutdown();
        EXPECT_EQ(JobSystem::Instance(), nullptr);
        JobSystem::Shutdown();
    }

    TEST(JobSystemTest, WorkersAreNamedAndFeedTheirOwnQueue)
    {
        JobSystemConfig config;
        config.logicalProcessors = 8;
        JobSystem pool(core::DefaultAllocator(), 0, config);
        ASSERT_EQ(pool.WorkerCount(), 7u);

        // One job per worker that holds its worker until all seven have arrived, so each worker runs one.
        struct Shared
        {
            std::atomic<int> arrived{0};
            std::mutex mutex;
            std::vector<std::string> names;
            std::vector<int> ownQueueNext;
            JobSystem* pool;
        } shared;
        shared.pool = &pool;
        JobCounter counter(7);
        for (int i = 0; i < 7; ++i)
        {
            Job job;
            job.run = [](void* d) {
                auto* s = static_cast<Shared*>(d);
                core::StringView name = core::CurrentThreadName();
                {
                    std::lock_guard<std::mutex> lock(s->mutex);
                    s->names.emplace_back(name.Data(), name.Size());
                }
                EXPECT_EQ(s->pool->CurrentSlot(), static_cast<u32>(s->pool->CurrentWorkerIndex()));
                s->arrived.fetch_add(1);
                while (s->arrived.load() < 7)
                    core::Thread::Yield();
            };
            job.release = [](void*, core::Allocator*) {};
            job.data = &shared;
            job.counter = &counter;
            pool.Enqueue(job);
        }
        // Not Wait: this thread must not take one of the seven.
        while (counter.Remaining() != 0)
            core::Thread::Yield();
        pool.Wait(counter);
        std::sort(shared.names.begin(), shared.names.end());
        std::vector<std::string> expected;
        for (int i = 0; i < 7; ++i)
            expected.push_back("Worker " + std::to_string(i));
        EXPECT_EQ(shared.names, expected);
    }

    // Every inner job spawns sub-jobs and waits for them, so waits nest inside jobs on every
    // thread. A waiting job may pick up any other job (including another inner one), so the tree is
    // kept shallow and wide to bound the nesting.
    struct StressNode
    {
        JobSystem* pool;
        std::atomic<u64>* sum;
        u32 level;
        u32 value;
    };

    constexpr u32 kFanOut[2] = {100, 1000};

    void RunStressNode(void* d)
    {
        auto* node = static_cast<StressNode*>(d);
        node->sum->fetch_add(node->value, std::memory_order_relaxed);
        if (node->level == 2)
            return;
        u32 fanOut = kFanOut[node->level];
        std::vector<StressNode> children(fanOut);
        JobCounter counter(static_cast<i32>(fanOut));
        for (u32 i = 0; i < fanOut; ++i)
        {
            children[i] = {node->pool, node->sum, node->level + 1, node->value * fanOut + i};
            Job job;
            job.run = &RunStressNode;
            job.release = [](void*, core::Allocator*) {};
            job.data = &children[i];
            job.counter = &counter;
            node->pool->Enqueue(job);
        }
        node->pool->Wait(counter);
    }

    TEST(JobSystemStressTest, HundredThousandJobsWithNestedWaits)
    {
        for (u32 workers : {1u, 4u, 15u})
        {
            JobSystem pool(core::DefaultAllocator(), workers);
            // 1 + 100 + 100000 jobs.
            std::atomic<u64> sum{0};
            StressNode root{&pool, &sum, 0, 0};
            JobCounter counter(1);
            Job job;
            job.run = &RunStressNode;
            job.release = [](void*, core::Allocator*) {};
            job.data = &root;
            job.counter = &counter;
            pool.Enqueue(job);
            pool.Wait(counter);
            // Each level's values run from 0 to its node count - 1.
            u64 expected = 0;
            for (u64 count : {1ull, 100ull, 100000ull})
                expected += count * (count - 1) / 2;
            EXPECT_EQ(sum.load(), expected) << workers;

            std::atomic<u64> items{0};
            pool.ParallelFor(100000, [&](u32 index) { items.fetch_add(index + 1, std::memory_order_relaxed); });
            EXPECT_EQ(items.load(), 100000ull * 100001ull / 2);
            pool.WaitIdle();
        }
    }

    void CountRun(void* data)
    {
        static_cast<std::atomic<u32>*>(data)->fetch_add(1, std::memory_order_relaxed);
    }

    void NoRelease(void*, core::Allocator*) {}

    // Waits, without running any job, until the count reaches the target; false after 10 seconds.
    bool WaitWithoutHelping(const std::atomic<u32>& count, u32 target)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (count.load(std::memory_order_acquire) < target)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    TEST(JobSystemStressTest, JobsFromAThreadThatNeverHelpsWakeSleepingWorkers)
    {
        // Only the workers run these jobs: a lost wake-up leaves a job queued with every worker
        // asleep, and the count stops short.
        for (u32 workers : {1u, 2u, 4u})
        {
            JobSystem pool(core::DefaultAllocator(), workers);
            std::atomic<u32> ran{0};
            u32 total = 0;
            for (u32 round = 0; round < 2000; ++round)
            {
                // Now and then a pause long enough for every worker to fall asleep; otherwise the
                // next jobs race the workers on their way to sleep.
                if (round % 16 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                u32 jobs = 1 + round % 3;
                for (u32 i = 0; i < jobs; ++i)
                {
                    Job job;
                    job.run = &CountRun;
                    job.release = &NoRelease;
                    job.data = &ran;
                    pool.Enqueue(job);
                }
                total += jobs;
                ASSERT_TRUE(WaitWithoutHelping(ran, total)) << workers << " workers, round " << round;
            }
        }
    }

    // Waits until every worker of the pool sleeps; false after 10 seconds.
    bool WaitUntilAllSleep(const JobSystem& pool)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pool.SleepingWorkers() < pool.WorkerCount())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // A job that marks the thread it ran on and then keeps that thread busy for a while, so that
    // no thread can run two of a burst's jobs before the others have woken.
    struct MarkedJob
    {
        std::atomic<u32>* ran;
        std::mutex* mutex;
        std::vector<std::thread::id>* threads;
    };

    void RunMarked(void* data)
    {
        auto* job = static_cast<MarkedJob*>(data);
        {
            std::lock_guard<std::mutex> lock(*job->mutex);
            job->threads->push_back(std::this_thread::get_id());
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        job->ran->fetch_add(1, std::memory_order_release);
    }

    TEST(JobSystemStressTest, ABurstWakesEverySleeperWithoutTheFeederWakingEachOne)
    {
        // Each wake-up costs its waker a system call (some microseconds on a virtual machine): a
        // thread feeding a burst to a sleeping pool wakes a few workers, and the woken ones wake
        // the rest while it goes on enqueueing.
        JobSystem pool(core::DefaultAllocator(), 8);
        constexpr int kRounds = 5;
        u64 enqueuerWakes = pool.WakesByEnqueuers();
        for (int round = 0; round < kRounds; ++round)
        {
            ASSERT_TRUE(WaitUntilAllSleep(pool)) << "round " << round;
            u64 wakesBefore = pool.WakesByEnqueuers() + pool.WakesByWorkers();
            std::atomic<u32> ran{0};
            std::mutex mutex;
            std::vector<std::thread::id> threads;
            std::vector<MarkedJob> jobs(64, MarkedJob{&ran, &mutex, &threads});
            for (MarkedJob& marked : jobs)
            {
                Job job;
                job.run = &RunMarked;
                job.release = &NoRelease;
                job.data = &marked;
                pool.Enqueue(job);
            }
            ASSERT_TRUE(WaitWithoutHelping(ran, 64)) << "round " << round;
            std::sort(threads.begin(), threads.end());
            threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
            // Every sleeper was woken (on a busy machine one may still come too late for a job).
            EXPECT_GE(pool.WakesByEnqueuers() + pool.WakesByWorkers() - wakesBefore, 8u) << "round " << round;
            EXPECT_GE(threads.size(), 2u) << "round " << round;
        }
        // The feeder wakes two and the woken pass it on; it wakes more only when it got ahead of
        // them, which a loaded machine makes common (one run beside other sanitizer runs woke 21
        // in five rounds). A feeder that woke each sleeper itself wakes eight every round.
        EXPECT_LT(pool.WakesByEnqueuers() - enqueuerWakes, 8u * kRounds);
        EXPECT_GT(pool.WakesByWorkers(), 0u);
    }

    TEST(JobSystemStressTest, DestroyingAPoolRunsEveryQueuedJob)
    {
        for (u32 workers : {1u, 3u, 8u})
        {
            for (int repeat = 0; repeat < 20; ++repeat)
            {
                std::atomic<u32> ran{0};
                {
                    JobSystem pool(core::DefaultAllocator(), workers);
                    // Some workers are asleep, some busy, when the pool goes.
                    if (repeat % 2 == 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    for (u32 i = 0; i < 5000; ++i)
                    {
                        Job job;
                        job.run = &CountRun;
                        job.release = &NoRelease;
                        job.data = &ran;
                        pool.Enqueue(job);
                    }
                }
                EXPECT_EQ(ran.load(), 5000u) << workers << " workers, repeat " << repeat;
            }
        }
    }
} // namespace
