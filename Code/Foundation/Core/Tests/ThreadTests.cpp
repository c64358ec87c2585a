#include "Core/Threading/Thread.h"
#include "Core/Platform/Platform.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // The C library's gettid calls this thread made (see the stand-in below).
    thread_local int t_gettidCalls = 0;

    int SystemThreadId()
    {
        return static_cast<int>(syscall(SYS_gettid));
    }

    // Reads the calling thread's id a hundred times; 0 when every read gave the kernel's id and
    // the kernel was asked at most once, else 1 (for a forked child's exit status).
    int ReadIdsOnThisThread()
    {
        int callsBefore = t_gettidCalls;
        bool right = true;
        for (int i = 0; i < 100; ++i)
            right = right && core::Thread::CurrentId() == static_cast<u64>(SystemThreadId());
        return right && t_gettidCalls - callsBefore <= 1 ? 0 : 1;
    }
} // namespace

// Stands in for the C library's gettid in this test program, counting the calls of each thread, so
// that a test can tell how often the thread id is asked of the kernel.
extern "C" pid_t gettid() noexcept
{
    ++t_gettidCalls;
    return static_cast<pid_t>(SystemThreadId());
}

namespace
{
    // Counts how often its copies are destroyed, to see the callable's block cleaned up.
    struct CountedCallable
    {
        std::atomic<int>* runs;
        std::atomic<int>* destroyed;
        bool live = true;

        CountedCallable(std::atomic<int>* r, std::atomic<int>* d) : runs(r), destroyed(d) {}
        CountedCallable(CountedCallable&& other) noexcept : runs(other.runs), destroyed(other.destroyed)
        {
            other.live = false;
        }
        ~CountedCallable()
        {
            if (live)
                destroyed->fetch_add(1);
        }
        void operator()() { runs->fetch_add(1); }
    };

    void WaitFor(const std::atomic<bool>& flag)
    {
        for (int i = 0; i < 100000 && !flag.load(); ++i)
            core::Thread::Yield();
    }

    // Makes every new thread ask for an impossible stack, so that starting one fails.
    class ImpossibleThreads
    {
    public:
        ImpossibleThreads()
        {
            pthread_getattr_default_np(&m_saved);
            pthread_attr_t huge;
            pthread_attr_init(&huge);
            pthread_attr_setstacksize(&huge, usize{1} << 46);
            pthread_setattr_default_np(&huge);
            pthread_attr_destroy(&huge);
        }
        ~ImpossibleThreads()
        {
            pthread_setattr_default_np(&m_saved);
            pthread_attr_destroy(&m_saved);
        }

    private:
        pthread_attr_t m_saved;
    };
} // namespace

TEST(Thread, RunsTheCallableAndJoinsOnce)
{
    std::atomic<int> runs{0};
    std::atomic<int> destroyed{0};
    core::Thread thread{CountedCallable(&runs, &destroyed)};
    EXPECT_TRUE(thread.IsJoinable());
    thread.Join();
    EXPECT_FALSE(thread.IsJoinable());
    EXPECT_EQ(thread.m_handle, nullptr);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(destroyed.load(), 1); // the thread destroyed its callable
    thread.Join();                   // the second call does nothing
    thread.Detach();
    EXPECT_FALSE(thread.IsJoinable());
}

TEST(Thread, DetachedThreadRunsOn)
{
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    core::Thread thread([&] {
        WaitFor(release);
        finished.store(true);
    });
    thread.Detach();
    EXPECT_FALSE(thread.IsJoinable());
    release.store(true);
    WaitFor(finished);
    EXPECT_TRUE(finished.load());
}

TEST(Thread, MovesCarryTheThread)
{
    coretest::RecordingHook hook;
    std::atomic<int> value{0};
    core::Thread first([&] { value.store(5); });
    core::Thread second(std::move(first));
    EXPECT_FALSE(first.IsJoinable());
    EXPECT_TRUE(second.IsJoinable());

    core::Thread third;
    third = std::move(second); // into an empty thread: silent
    third = std::move(third);  // onto itself: nothing
    EXPECT_TRUE(third.IsJoinable());
    third.Join();
    EXPECT_EQ(value.load(), 5);

    third = core::Thread([] {}); // into a joined thread: silent
    third.Join();
    EXPECT_TRUE(hook.Records().empty());
}

TEST(Thread, DestroyingAJoinableThreadAsserts)
{
    coretest::RecordingHook hook;
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    {
        core::Thread thread([&] {
            WaitFor(release);
            finished.store(true);
        });
    }
    ASSERT_TRUE(hook.SawOnly("false", "Thread destroyed while still joinable; call Join or Detach"));
    EXPECT_EQ(hook.Records()[0].function, "~Thread");
    EXPECT_NE(hook.Records()[0].file.find("Threading/Thread"), std::string::npos);
    release.store(true); // the thread ran on, released
    WaitFor(finished);
    EXPECT_TRUE(finished.load());
}

TEST(Thread, OverwritingAJoinableThreadAsserts)
{
    coretest::RecordingHook hook;
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    core::Thread thread([&] {
        WaitFor(release);
        finished.store(true);
    });
    thread = core::Thread([] {});
    ASSERT_TRUE(hook.SawOnly("!m_joinable", "Thread overwritten while still joinable"));
    EXPECT_TRUE(thread.IsJoinable()); // it now holds the second thread
    thread.Join();
    release.store(true); // the overwritten thread ran on, released
    WaitFor(finished);
    EXPECT_TRUE(finished.load());
}

TEST(ThreadDeathTest, DestroyingAJoinableThreadStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            core::Thread thread([] { platform::Sleep(1000); });
        },
        "Thread destroyed while still joinable; call Join or Detach");
}

TEST(ThreadDeathTest, OverwritingAJoinableThreadStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            core::Thread thread([] { platform::Sleep(1000); });
            thread = core::Thread([] {});
        },
        "Thread overwritten while still joinable");
}

TEST(Thread, AFailedStartLeavesAnEmptyThreadAndFreesTheCallable)
{
    coretest::RecordingHook hook;
    std::atomic<int> runs{0};
    std::atomic<int> destroyed{0};
    {
        ImpossibleThreads impossible;
        core::Thread thread{CountedCallable(&runs, &destroyed)};
        EXPECT_FALSE(thread.IsJoinable());
        EXPECT_EQ(thread.m_handle, nullptr);
        thread.Join();
        thread.Detach();
    }
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_TRUE(hook.Records().empty());
}

TEST(Thread, IdsAreTheSystemThreadIdsAskedOncePerThread)
{
    // The id is read every frame (the profiler): each thread asks the kernel once, and a forked
    // child, whose one thread has a new id, asks again.
    u64 main = core::Thread::CurrentId();
    EXPECT_EQ(ReadIdsOnThisThread(), 0);

    std::atomic<u64> other{0};
    std::atomic<int> otherResult{-1};
    core::Thread thread([&] {
        other.store(core::Thread::CurrentId());
        otherResult.store(ReadIdsOnThisThread());
    });
    thread.Join();
    EXPECT_EQ(otherResult.load(), 0);
    EXPECT_NE(other.load(), 0u);
    EXPECT_NE(other.load(), main);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(core::Thread::CurrentId() != main && ReadIdsOnThisThread() == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Thread, NamesArePerThreadAndCutAt31Bytes)
{
    // This thread may have been named by an earlier test of the process; its name comes back at the end.
    std::string before(core::CurrentThreadName().Data(), core::CurrentThreadName().Size());
    core::SetCurrentThreadName("Main");
    EXPECT_EQ(core::CurrentThreadName(), core::StringView("Main"));

    std::string seen = "unset";
    core::Thread thread([&] {
        seen = std::string(core::CurrentThreadName().Data(), core::CurrentThreadName().Size());
        core::SetCurrentThreadName(core::WideString::Format("Worker {}", 3));
    });
    thread.Join();
    EXPECT_EQ(seen, "");                                         // a new thread has no name
    EXPECT_EQ(core::CurrentThreadName(), core::StringView("Main")); // its naming did not touch ours

    const char* forty = "0123456789012345678901234567890123456789";
    core::SetCurrentThreadName(forty);
    EXPECT_EQ(core::CurrentThreadName().Size(), 31u);
    EXPECT_EQ(core::CurrentThreadName(), core::StringView(forty, 31));
    EXPECT_EQ(core::CurrentThreadName().Data()[31], '\0');
    core::SetCurrentThreadName("");
    EXPECT_TRUE(core::CurrentThreadName().IsEmpty());
    core::SetCurrentThreadName(core::StringView(before.data(), before.size()));
}

TEST(Mutex, IsReentrantAndExcludesOtherThreads)
{
    core::Mutex mutex;
    mutex.Lock();
    EXPECT_TRUE(mutex.TryLock()); // the holder may take it again
    mutex.Lock();

    std::atomic<int> tried{-1};
    core::Thread other([&] { tried.store(mutex.TryLock() ? 1 : 0); });
    other.Join();
    EXPECT_EQ(tried.load(), 0); // held elsewhere: false at once

    mutex.Unlock();
    mutex.Unlock();
    mutex.Unlock(); // released as often as taken

    core::Thread again([&] {
        bool taken = mutex.TryLock();
        tried.store(taken ? 1 : 0);
        if (taken)
            mutex.Unlock();
    });
    again.Join();
    EXPECT_EQ(tried.load(), 1);
}

TEST(Mutex, GuardsACounterAcrossThreads)
{
    core::Mutex mutex;
    int counter = 0;
    core::Thread threads[4];
    for (core::Thread& thread : threads)
    {
        thread = core::Thread([&] {
            for (int i = 0; i < 10000; ++i)
            {
                mutex.Lock();
                ++counter;
                mutex.Unlock();
            }
        });
    }
    for (core::Thread& thread : threads)
        thread.Join();
    EXPECT_EQ(counter, 40000);
}

TEST(ConditionVariable, ATimedWaitEndsByItselfNotBeforeItsTime)
{
    core::Mutex mutex;
    core::ConditionVariable condition;
    mutex.Lock();
    // Nothing notifies and no signal arrives, so the wait ends by its clock (never spuriously here).
    const i64 start = platform::PerformanceCounter();
    condition.WaitFor(mutex, 0.02);
    EXPECT_GE(f64(platform::PerformanceCounter() - start) / f64(platform::PerformanceFrequency()), 0.02);
    // Waits of no time return at once.
    condition.WaitFor(mutex, 0.0);
    condition.WaitFor(mutex, -1.0);
    mutex.Unlock();
}

TEST(ConditionVariable, WakesWaitersThatRecheckTheirCondition)
{
    core::Mutex mutex;
    core::ConditionVariable condition;
    int stage = 0;
    int woken = 0;

    core::Thread waiters[3];
    for (core::Thread& waiter : waiters)
    {
        waiter = core::Thread([&] {
            mutex.Lock();
            while (stage == 0)
                condition.Wait(mutex);
            ++woken;
            mutex.Unlock();
        });
    }
    mutex.Lock();
    stage = 1;
    mutex.Unlock();
    condition.NotifyAll();
    for (core::Thread& waiter : waiters)
        waiter.Join();
    EXPECT_EQ(woken, 3);

    // Ping-pong with NotifyOne.
    int turn = 0;
    core::Thread partner([&] {
        for (int i = 0; i < 100; ++i)
        {
            mutex.Lock();
            while (turn != 1)
                condition.Wait(mutex);
            turn = 0;
            mutex.Unlock();
            condition.NotifyOne();
        }
    });
    for (int i = 0; i < 100; ++i)
    {
        mutex.Lock();
        turn = 1;
        mutex.Unlock();
        condition.NotifyOne();
        mutex.Lock();
        while (turn != 0)
            condition.Wait(mutex);
        mutex.Unlock();
    }
    partner.Join();
    EXPECT_EQ(turn, 0);
}
