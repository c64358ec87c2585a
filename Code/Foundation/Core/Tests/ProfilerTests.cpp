/*
 * Checks the profiler from the outside: a test opens and closes frames and scopes, then reads back
 * the frame records, the name tables and the report text. The deterministic tests pass in a clock
 * moved by hand, so the expected milliseconds are exact figures and not tolerances. Scopes go into
 * a ring per thread, EndFrame collects the rings, and the result becomes a numbered record if the
 * profiler is armed at that moment. Calls therefore follow BeginFrame, scopes, EndFrame, and
 * records are read afterwards. Ring memory is followed through a counting allocator, and the
 * stress tests at the end balance events written against events collected while real threads run.
 */
#include "Core/Profiler/Profiler.h"

#include "Core/Platform/Platform.h"
#include "Core/Threading/JobSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

namespace
{
    using core::FrameRecord;
    using core::Profiler;

    // A clock that only moves when the test moves it; 1000 ticks per second, so a tick is 1 ms.
    struct FakeClock
    {
        // Read anew at each call of now, so adding to it in a test takes effect at the profiler's
        // next reading.
        u64 ticks = 1000;
        u64 frequency = 1000;
        // The returned clock points back at this object, so the FakeClock has to outlive the
        // profiler. The tests declare it first, which makes it the later of the two to be
        // destroyed.
        core::ProfilerClock Clock()
        {
            core::ProfilerClock clock;
            clock.now = [](void* context) { return static_cast<FakeClock*>(context)->ticks; };
            clock.context = this;
            // Copied here, unlike ticks: a test that wants another frequency has to set it before
            // it calls Clock().
            clock.frequency = frequency;
            return clock;
        }
    };

    // Copies by length, so the view needs no terminator, and gives gtest a type it can compare and
    // print.
    std::string Str(core::StringView view)
    {
        return std::string(view.Data(), view.Size());
    }

    // Runs the function on a thread of its own and waits for it.
    template <class F>
    void OnOtherThread(F function)
    {
        // The join below comes before the return, so the function may capture the caller's locals
        // by reference, and what it wrote is visible to the caller afterwards.
        core::Thread thread(function);
        // A failed ASSERT returns from this helper alone; the calling test goes on.
        ASSERT_TRUE(thread.IsJoinable());
        thread.Join();
    }

    TEST(ProfilerTest, RoundUpPowerOfTwo)
    {
        struct Case
        {
            u32 value, expected;
        };
        // Zero gives 1, exact powers stay as they are, and anything above 2^30 is held at 2^30:
        // (1u << 30) + 1 would otherwise need 2^31, and 0xffffffff has no power of two above it
        // that fits in 32 bits.
        for (Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{100, 128}, Case{16384, 16384},
                       Case{16385, 32768}, Case{(1u << 30) + 1, 1u << 30}, Case{0xffffffffu, 1u << 30}})
            EXPECT_EQ(core::RoundUpPowerOfTwo(c.value), c.expected) << c.value;
    }

    TEST(ProfilerTest, UnarmedFramesAdvanceFeedTheHistoryAndEmptyTheRings)
    {
        FakeClock clock;
        Profiler profiler(core::DefaultAllocator(), clock.Clock());
        EXPECT_EQ(Str(profiler.Report().View()), "=== Profile: not armed ===\n");
        EXPECT_FALSE(profiler.BeginScope("A"));
        EXPECT_EQ(profiler.ScopeNameCount(), 0u) << "nothing is registered while unarmed";

        // Opened while armed, closed after disarming: written, then discarded by the unarmed frame end.
        profiler.BeginFrame();
        // Arming in mid-frame lets scopes in at once, but there is nothing to report until a frame
        // has ended armed.
        profiler.Arm();
        EXPECT_EQ(Str(profiler.Report().View()), "=== Profile: no frame recorded yet ===\n");
        EXPECT_TRUE(profiler.BeginScope("A"));
        profiler.Disarm();
        profiler.Disarm(); // extra disarms are ignored
        EXPECT_FALSE(profiler.IsArmed());
        clock.ticks += 4;
        // The scope was started, so it still has to be closed after the disarm; otherwise it would
        // stay open into the next frame.
        profiler.EndScope();
        profiler.EndFrame();
        // An unarmed frame uses up a number and adds its 4 ticks, 4 ms, to the average, yet leaves
        // no record.
        EXPECT_EQ(profiler.FrameCount(), 1u);
        EXPECT_FALSE(profiler.HasFrames());
        EXPECT_EQ(profiler.LatestFrame(), nullptr);
        EXPECT_EQ(profiler.AverageFrameMs(), 4.0);

        profiler.Arm();
        profiler.BeginFrame();
        clock.ticks += 2;
        profiler.EndFrame();
        const FrameRecord* record = profiler.LatestFrame();
        ASSERT_NE(record, nullptr);
        // The first record has number 1, because the unarmed frame before it was number 0.
        EXPECT_EQ(record->number, 1u);
        EXPECT_TRUE(record->threads.IsEmpty()) << "the ring was emptied by the unarmed frame";
        // Both frames count, recorded or not: (4 + 2) / 2 = 3.
        EXPECT_EQ(profiler.AverageFrameMs(), 3.0);
        EXPECT_EQ(profiler.Frame(0), nullptr);
    }

    TEST(ProfilerTest, ReportTextOfNestedScopesCountersAndGpu)
    {
        FakeClock clock;
        Profiler profiler(core::DefaultAllocator(), clock.Clock());
        core::SetCurrentThreadName("Main");
        profiler.Arm();
        profiler.BeginFrame();
        u32 draws = profiler.CounterIndex("Draws", static_cast<u8>(core::CounterKind::Count));
        u32 memory = profiler.CounterIndex("Texture memory", static_cast<u8>(core::CounterKind::Bytes));
        // Asking again by the same text gives the same index, and the kind from the first call
        // stands even though this call names another one.
        EXPECT_EQ(profiler.CounterIndex("Draws", static_cast<u8>(core::CounterKind::Percent)), draws);
        EXPECT_EQ(profiler.Counters()[draws].kind, static_cast<u8>(core::CounterKind::Count));

        // A (outer) and B (inner) start in the same tick; C follows at depth 0.
        profiler.BeginScope("A");
        profiler.BeginScope("B");
        clock.ticks += 2;
        profiler.EndScope();
        clock.ticks += 1;
        profiler.EndScope();
        profiler.BeginScope(core::StringView("Render.Present"));
        clock.ticks += 5;
        profiler.EndScope();
        profiler.SetCounterValue(memory, 2048.0);
        // Only two counters are registered, so index 99 is out of range and must be ignored. The
        // record below holds one value: this one left no trace, and "Draws" was registered but
        // never set.
        profiler.SetCounterValue(99, 1.0);
        profiler.EndFrame();

        const FrameRecord* record = profiler.LatestFrame();
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->counters.Size(), 1u);
        EXPECT_EQ(record->counters[0].index, memory);
        EXPECT_EQ(record->counters[0].value, 2048.0);
        // 2 + 1 + 5 ticks at 1000 per second.
        EXPECT_EQ(record->DurationMs(profiler.TicksPerSecond()), 8.0);

        core::GpuScope pass;
        // The text was already registered by BeginScope, so this gives the id of the existing
        // name, and the GPU line prints the same words as the CPU line.
        pass.scopeId = profiler.RegisterScopeName("Render.Present");
        pass.start = 100;
        pass.end = 103;
        profiler.AppendToFrame(0, core::Span<const core::GpuScope>(&pass, 1));
        // B closes before A and starts in the same tick, so neither the closing order nor the
        // start time alone puts A first; the outer scope still has to head its inner one. The 3
        // scopes in the heading are A, B and the CPU's Render.Present; the GPU pass is not
        // counted.
        EXPECT_EQ(profiler.Report(), core::StringView("=== Profile: frame 0  8.00 ms (avg 8.00 ms)  3 scopes ===\n"
                                                      "  [Main]\n"
                                                      "    A: 3.00 ms\n"
                                                      "      B: 2.00 ms\n"
                                                      "    Render.Present: 5.00 ms\n"
                                                      "  [GPU]\n"
                                                      "    Render.Present: 3.00 ms\n"));

        // The set flags were cleared: the next frame has no counter values.
        profiler.BeginFrame();
        profiler.EndFrame();
        EXPECT_TRUE(profiler.LatestFrame()->counters.IsEmpty());
        EXPECT_EQ(profiler.LatestFrame()->hasGpu, 0);
        // The second frame lasts 0 ms, which halves the average: (8 + 0) / 2 = 4.
        EXPECT_EQ(Str(profiler.Report().View()), "=== Profile: frame 1  0.00 ms (avg 4.00 ms)  0 scopes ===\n");
    }

    // The printed figures are rounded to two decimals, as the overlay shows them: a frame of a
    // third of a second and one of two thirds, each with a scope as long.
    TEST(ProfilerTest, TheReportRoundsItsMillisecondsToTwoDecimals)
    {
        FakeClock clock;
        // With 3 ticks per second a tick is 333.33... ms, a value that two decimals cannot hold
        // exactly. It is set before Clock() copies it.
        clock.frequency = 3;
        Profiler profiler(core::DefaultAllocator(), clock.Clock());
        // The thread's name heads its block; named here, so the test reads the same run alone.
        core::SetCurrentThreadName("Main");
        profiler.Arm();
        for (u64 ticks : {1u, 2u})
        {
            profiler.BeginFrame();
            profiler.BeginScope("Step");
            clock.ticks += ticks;
            profiler.EndScope();
            profiler.EndFrame();
        }
        // Only the latest frame is listed: 2 of 3 ticks is 666.666... ms, rounded up to 666.67.
        // The average is taken from the unrounded values, (333.33... + 666.66...) / 2 = 500.
        EXPECT_EQ(Str(profiler.Report().View()), "=== Profile: frame 1  666.67 ms (avg 500.00 ms)  1 scopes ===\n"
                                                 "  [Main]\n"
                                                 "    Step: 666.67 ms\n");
    }

    TEST(ProfilerTest, RingOverflowCountsDroppedEvents)
    {
        FakeClock clock;
        Profiler profiler(core::DefaultAllocator(), clock.Clock());
        profiler.Arm();
        profiler.BeginFrame();
        // The main thread opens no scope in this test, so the worker is the first to get a buffer
        // and has index 0 in the names below.
        OnOtherThread([&]() {
            core::SetCurrentThreadName("Worker 0");
            EXPECT_EQ(profiler.LocalBuffer()->ring.Size(), 16384u);
            // One scope more than the ring holds. The main thread is waiting in Join meanwhile, so
            // no collection can make room and exactly one event is lost.
            for (int i = 0; i < 16385; ++i)
            {
                profiler.BeginScope("Job");
                profiler.EndScope();
            }
        });
        profiler.EndFrame();
        const FrameRecord* record = profiler.LatestFrame();
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->threads.Size(), 1u);
        EXPECT_EQ(record->threads[0].events.Size(), 16384u);
        EXPECT_EQ(record->threads[0].dropped, 1u);
        EXPECT_EQ(Str(profiler.ThreadNames()[0].name.View()), "Worker 0");
        std::string report(profiler.Report().CStr());
        // Keeps the text up to and including the second newline: the heading and the thread's
        // line. The scopes follow after that, 16384 of them.
        EXPECT_EQ(report.substr(0, report.find('\n', report.find('\n') + 1) + 1),
                  "=== Profile: frame 0  0.00 ms (avg 0.00 ms)  16384 scopes ===\n  [Worker 0] (1 dropped)\n");

        // The ring is free again after the collection.
        profiler.BeginFrame();
        profiler.EndFrame();
        EXPECT_TRUE(profiler.LatestFrame()->threads.IsEmpty());
    }

    TEST(ProfilerTest, ScopeNamesAreSharedByTextAndPublishedAtTheFrameEnd)
    {
        FakeClock clock;
        Profiler profiler(core::DefaultAllocator(), clock.Clock());
        profiler.Arm();
        profiler.BeginFrame();
        // Two arrays with equal text at different addresses, so a lookup that compared pointers
        // would register the name twice.
        char first[] = "Update.Fixed";
        char second[] = "Update.Fixed";
        profiler.BeginScope(first);
        profiler.BeginScope(second);
        profiler.EndScope();
        profiler.EndScope();
        EXPECT_EQ(profiler.ScopeNameCount(), 1u) << "registered on the main thread: published at once";
        EXPECT_EQ(Str(profiler.ScopeName(0)), "Update.Fixed");
        // An id that was never registered gives an empty name instead of a read past the end.
        EXPECT_EQ(Str(profiler.ScopeName(5)), "");

        u32 workerId = 0;
        OnOtherThread([&]() {
            // Registering from another thread gives an id that can be used at once, although its
            // text cannot be read until the frame end publishes it.
            workerId = profiler.RegisterScopeName("Physics.Step");
            EXPECT_EQ(profiler.RegisterScopeName("Update.Fixed"), 0u);
            profiler.BeginScope(workerId);
            profiler.EndScope();
        });
        EXPECT_EQ(workerId, 1u);
        EXPECT_EQ(Str(profiler.ScopeName(workerId)), "") << "not published before the frame ends";
        profiler.EndFrame();
        EXPECT_EQ(Str(profiler.ScopeName(workerId)), "Physics.Step");
        const FrameRecord* record = profiler.LatestFrame();
        ASSERT_EQ(record->threads.Size(), 2u);
        // Events are stored in the order in which scopes close, so the first one is the inner
        // scope, at depth 1.
        EXPECT_EQ(record->threads[0].events[0].scopeId, 0u);
        EXPECT_EQ(record->threads[0].events[1].scopeId, 0u);
        EXPECT_EQ(record->threads[0].events[0].depth, 1u);
        // This thread set no name, so it gets one made from its index.
        EXPECT_EQ(Str(profiler.ThreadNames()[1].name.View()), "Thread 1");
    }

    TEST(ProfilerTest, FrameRingKeepsThreeHundredRecords)
    {
        FakeClock clock;
        Profiler profiler(core::DefaultAllocator(), clock.Clock());
        profiler.Arm();
        // Frames 0 to 299 just fill the ring, so the oldest stays 0 throughout.
        for (int frame = 0; frame < 300; ++frame)
        {
            profiler.BeginFrame();
            clock.ticks += 1;
            profiler.EndFrame();
            ASSERT_EQ(profiler.OldestFrameNumber(), 0u);
        }
        EXPECT_EQ(profiler.LatestFrameNumber(), 299u);
        profiler.BeginFrame();
        profiler.EndFrame();
        EXPECT_EQ(profiler.LatestFrameNumber(), 300u);
        EXPECT_EQ(profiler.OldestFrameNumber(), 1u);
        EXPECT_EQ(profiler.Frame(0), nullptr) << "frame 300 took its place";
        ASSERT_NE(profiler.Frame(300), nullptr);
        ASSERT_NE(profiler.Frame(1), nullptr);

        core::GpuScope pass;
        // Frame 0 is gone and its slot now belongs to frame 300. A late GPU result has to be
        // matched by frame number, or it would be attached to the wrong frame.
        profiler.AppendToFrame(0, core::Span<const core::GpuScope>(&pass, 1));
        EXPECT_EQ(profiler.Frame(300)->hasGpu, 0);
        profiler.AppendToFrame(300, core::Span<const core::GpuScope>());
        EXPECT_EQ(profiler.Frame(300)->hasGpu, 1) << "set even for an empty span";

        // Frames that end unarmed leave gaps.
        profiler.Disarm();
        profiler.BeginFrame();
        profiler.EndFrame();
        EXPECT_EQ(profiler.Frame(301), nullptr);
        EXPECT_EQ(profiler.LatestFrameNumber(), 300u);

        // Resizing drops the records held so far. A size of 0 still leaves room for one frame, as
        // the next recorded frame shows.
        profiler.SetHistorySize(0);
        EXPECT_FALSE(profiler.HasFrames());
        profiler.Arm();
        profiler.BeginFrame();
        profiler.EndFrame();
        // Numbering goes on across the resize: 301 was the unarmed frame, so this one is 302.
        EXPECT_NE(profiler.Frame(302), nullptr);
        EXPECT_EQ(profiler.OldestFrameNumber(), 302u);
    }

    // A loading mark belongs to the one frame that ends next, recorded or not; a ring slot that
    // held a loading frame holds a running one once it is reused.
    TEST(ProfilerTest, ALoadingMarkBelongsToTheNextFrameToEnd)
    {
        FakeClock clock;
        Profiler profiler(core::DefaultAllocator(), clock.Clock());
        // With two slots, frame 2 goes where frame 0 was, which shows whether a reused slot keeps
        // an old mark.
        profiler.SetHistorySize(2);
        profiler.Arm();
        // Frames 0 to 4: marked, marked before it began, running, marked while unarmed, running.
        profiler.BeginFrame();
        profiler.MarkFrameLoading();
        profiler.EndFrame();
        // Set between two frames, the mark waits for the next EndFrame; the BeginFrame that
        // follows must not clear it.
        profiler.MarkFrameLoading();
        profiler.BeginFrame();
        profiler.EndFrame();
        ASSERT_NE(profiler.Frame(0), nullptr);
        EXPECT_EQ(profiler.Frame(0)->loading, 1);
        EXPECT_EQ(profiler.Frame(1)->loading, 1);
        profiler.BeginFrame();
        profiler.EndFrame();
        ASSERT_NE(profiler.Frame(2), nullptr);
        EXPECT_EQ(profiler.Frame(2)->loading, 0) << "frame 0's slot, reused";
        profiler.Disarm();
        profiler.BeginFrame();
        profiler.MarkFrameLoading();
        profiler.EndFrame();
        profiler.Arm();
        profiler.BeginFrame();
        profiler.EndFrame();
        ASSERT_NE(profiler.Frame(4), nullptr);
        EXPECT_EQ(profiler.Frame(4)->loading, 0) << "the unarmed frame 3 took its mark along";
    }

    // The live source's next held frame, across a pause in recording: slots not written since the
    // pause still hold frames older than the ring's window, and Frame finds them.
    TEST(ProfilerTest, NextHeldFrameFollowsTheRingAcrossAPauseInRecording)
    {
        FakeClock clock;
        Profiler profiler(core::DefaultAllocator(), clock.Clock());
        profiler.SetHistorySize(4);
        core::LiveProfileSource source(&profiler);
        EXPECT_EQ(source.FindFrameFrom(0), nullptr) << "nothing recorded yet";
        // Arms for the length of a single frame, so each number can be recorded or skipped by
        // choice.
        auto frame = [&](bool armed) {
            if (armed)
                profiler.Arm();
            profiler.BeginFrame();
            clock.ticks += 1;
            profiler.EndFrame();
            if (armed)
                profiler.Disarm();
        };
        // Frames 0 to 3 recorded, 4 to 8 not, 9 and 10 recorded into the slots of 1 and 2.
        for (int n = 0; n <= 10; ++n)
            frame(n <= 3 || n >= 9);
        // The window is counted from the latest number, 10 - 4 + 1 = 7, even though 7 and 8 were
        // never recorded. The oldest number is thus a bound and not necessarily a frame that is
        // held.
        ASSERT_EQ(profiler.OldestFrameNumber(), 7u);
        ASSERT_EQ(profiler.LatestFrameNumber(), 10u);

        // Four slots, a frame going to its number modulo 4: slot 0 still has 0, slot 1 has 9, slot
        // 2 has 10 and slot 3 still has 3.
        const u64 held[] = {0, 3, 9, 10};
        for (u64 asked = 0; asked <= 12; ++asked)
        {
            // The expected answer is the first held number not below the one asked for: 1 gives 3,
            // 4 gives 9, and 11 gives none.
            const u64* next = std::find_if(std::begin(held), std::end(held), [asked](u64 h) { return h >= asked; });
            const FrameRecord* found = source.FindFrameFrom(asked);
            if (next == std::end(held))
            {
                EXPECT_EQ(found, nullptr) << asked;
                continue;
            }
            ASSERT_NE(found, nullptr) << asked;
            EXPECT_EQ(found->number, *next) << asked;
            EXPECT_EQ(found, profiler.Frame(*next)) << asked;
        }
        // Every number the walk skips is one Frame does not hold.
        for (u64 n = 0; n <= 12; ++n)
            EXPECT_EQ(profiler.Frame(n) != nullptr, std::find(std::begin(held), std::end(held), n) != std::end(held)) << n;
        // The largest number there is: the search has to end with nothing and not wrap round to
        // frame 0.
        EXPECT_EQ(source.FindFrameFrom(~0ull), nullptr);

        std::vector<u64> walked;
        for (const FrameRecord* record : core::FrameWalk(&source, 0, ~0ull))
            walked.push_back(record->number);
        EXPECT_EQ(walked, (std::vector<u64>{0, 3, 9, 10}));
        walked.clear();
        // Both ends belong to the range: frame 9 is returned, while 3 and 10 lie outside it.
        for (const FrameRecord* record : core::FrameWalk(&source, 4, 9))
            walked.push_back(record->number);
        EXPECT_EQ(walked, (std::vector<u64>{9}));
    }

    TEST(ProfilerTest, AverageCoversTheLastSixtyFourFrames)
    {
        FakeClock clock;
        Profiler profiler(core::DefaultAllocator(), clock.Clock());
        // No frame has ended yet; the average is 0 and not a division by zero.
        EXPECT_EQ(profiler.AverageFrameMs(), 0.0);
        for (u64 frame = 1; frame <= 100; ++frame)
        {
            profiler.BeginFrame();
            clock.ticks += frame; // frame n lasts n ms
            profiler.EndFrame();
            if (frame == 10)
            {
                // Fewer than 64 frames are averaged over those there are: (1 + 10) / 2. The
                // profiler is never armed here, so this history does not depend on records.
                EXPECT_EQ(profiler.AverageFrameMs(), 5.5);
            }
        }
        // Frames 37 to 100.
        EXPECT_EQ(profiler.AverageFrameMs(), (37.0 + 100.0) / 2.0);
    }

    TEST(ProfilerTest, RingSizesApplyToThreadsThatRegisterAfterwards)
    {
        FakeClock clock;
        Profiler profiler(core::DefaultAllocator(), clock.Clock());
        // Before the first BeginFrame every thread counts as another thread.
        u32 early = 0;
        OnOtherThread([&]() { early = static_cast<u32>(profiler.LocalBuffer()->ring.Size()); });
        EXPECT_EQ(early, 16384u);
        // The first size is for the main thread, the second for all others, and both are rounded
        // up to a power of two: 100 to 128 and 3 to 4.
        profiler.SetRingSizes(100, 3);
        // The thread that calls this becomes the main thread. It comes before this thread's first
        // LocalBuffer call, which is when the ring gets its size.
        profiler.BeginFrame();
        EXPECT_EQ(profiler.LocalBuffer()->ring.Size(), 128u);
        u32 late = 0;
        OnOtherThread([&]() { late = static_cast<u32>(profiler.LocalBuffer()->ring.Size()); });
        EXPECT_EQ(late, 4u);
    }

    // Counts the bytes it holds, from any thread.
    class LiveBytesAllocator final : public core::Allocator
    {
    public:
        void* Allocate(usize size, usize alignment) override
        {
            // The space in front of the user's pointer holds two usize values and keeps the
            // alignment. An alignment of 8 gives an offset of 16; one of 64 gives 64, with the
            // size and the offset stored in the last 16 bytes before the pointer where usize is 8
            // bytes.
            usize offset = alignment > 16 ? alignment : 16;
            auto* block = static_cast<unsigned char*>(core::DefaultAllocator()->Allocate(size + offset, offset));
            if (block == nullptr)
                return nullptr;
            unsigned char* user = block + offset;
            reinterpret_cast<usize*>(user)[-1] = size;
            reinterpret_cast<usize*>(user)[-2] = offset;
            // Counts the requested size without the header, and Free takes off the same stored
            // figure, so the total returns to 0 once everything is given back. Relaxed order is
            // enough, as no other data is published through this counter.
            live.fetch_add(size, std::memory_order_relaxed);
            return user;
        }
        void Free(void* pointer) override
        {
            if (pointer == nullptr)
                return;
            auto* user = static_cast<unsigned char*>(pointer);
            live.fetch_sub(reinterpret_cast<usize*>(user)[-1], std::memory_order_relaxed);
            // The stored offset leads back to the start of the block, which is the address the
            // underlying allocator handed out.
            core::DefaultAllocator()->Free(user - reinterpret_cast<usize*>(user)[-2]);
        }

        std::atomic<u64> live{0};
    };

    // Ends frames until done() holds, for at most five seconds.
    template <typename Done>
    void CollectUntil(Profiler& profiler, Done done)
    {
        // The condition is tested before each round, so no frame is run if it already holds.
        // Running out of rounds is not reported here; callers check the condition again
        // themselves.
        for (int round = 0; round < 5000 && !done(); ++round)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            profiler.BeginFrame();
            profiler.EndFrame();
        }
    }

    TEST(ProfilerTest, RingsOfEndedThreadsAreFreedOnceCollected)
    {
        LiveBytesAllocator allocator;
        FakeClock clock;
        // The size of one full ring, used below as the yardstick for whether any ring is still
        // held.
        u64 ringBytes = 16384 * sizeof(core::ScopeEvent);
        {
            // The profiler lives in an inner block, so it is destroyed before the allocator's
            // final count is checked.
            Profiler profiler(&allocator, clock.Clock());
            profiler.Arm();
            profiler.BeginFrame();
            u64 before = allocator.live.load();
            for (u32 i = 0; i < 20; ++i)
            {
                OnOtherThread([&]() {
                    profiler.BeginScope("Short");
                    profiler.EndScope();
                });
                profiler.EndFrame();
                // The ended thread's event was collected before its ring went.
                const FrameRecord* frame = profiler.LatestFrame();
                ASSERT_NE(frame, nullptr);
                ASSERT_EQ(frame->threads.Size(), 1u);
                // An index is never given to a second thread: the i-th thread has index i although
                // the earlier ones have ended.
                EXPECT_EQ(frame->threads[0].threadIndex, i);
                EXPECT_EQ(frame->threads[0].events.Size(), 1u);
                profiler.BeginFrame();
            }
            // Twenty threads came and went: their records stay, their rings do not. A joined thread
            // can stay known to the kernel for a moment, so its ring may go a few frames later.
            CollectUntil(profiler, [&]() { return allocator.live.load() - before < ringBytes; });
            // Growth of less than one ring means that none of the twenty is left; the small
            // records that stay fit under that limit.
            EXPECT_LT(allocator.live.load() - before, ringBytes);
            ASSERT_EQ(profiler.ThreadNames().Size(), 20u);
            for (u32 i = 0; i < 20; ++i)
            {
                EXPECT_EQ(profiler.ThreadNames()[i].threadIndex, i);
                EXPECT_EQ(Str(profiler.ThreadNames()[i].name.View()), "Thread " + std::to_string(i));
            }

            // A thread that still runs keeps its ring across frames.
            std::atomic<bool> release{false};
            std::atomic<bool> written{false};
            core::ThreadBuffer* running = nullptr;
            core::Thread waiting([&]() {
                // Stored before written is set, and the main thread reads it only after it has
                // seen written, so the pointer is there by then.
                running = profiler.LocalBuffer();
                profiler.BeginScope("Long");
                profiler.EndScope();
                written.store(true);
                while (!release.load())
                    core::Thread::Yield();
            });
            while (!written.load())
                core::Thread::Yield();
            // Two frames end while the thread is still spinning. Its ring is empty of events by
            // then, but an idle ring must not be taken for that of an ended thread.
            profiler.EndFrame();
            profiler.BeginFrame();
            profiler.EndFrame();
            EXPECT_EQ(running->ring.Size(), 16384u);
            release.store(true);
            waiting.Join();
            // Only the ring goes when the thread has ended. The buffer itself stays, which is why
            // the pointer can still be read here.
            CollectUntil(profiler, [&]() { return running->ring.IsEmpty(); });
            EXPECT_TRUE(running->ring.IsEmpty());
            EXPECT_EQ(running->threadIndex, 20u);
        }
        EXPECT_EQ(allocator.live.load(), 0u);
    }

    TEST(ProfilerTest, ProcessWideInstanceRecordsJobsAndUnstartedScopesCloseNothing)
    {
        Profiler& profiler = Profiler::Get();
        EXPECT_EQ(&Profiler::Get(), &profiler);
        // The "Job" scope expected below is not opened by this test; it comes from the job system
        // by way of these hooks.
        ASSERT_NE(core::JobHooks(), nullptr);
        profiler.BeginFrame();
        {
            core::ProfileScope unarmed("Ignored");
        }
        profiler.Arm();
        EXPECT_TRUE(profiler.BeginScope("Outer"));
        profiler.Disarm();
        {
            // Not started: its end must not close "Outer".
            core::ProfileScope unarmed("Ignored");
        }
        // Armed again so that the job is recorded and the frame ends armed; otherwise there would
        // be no record to look at.
        profiler.Arm();
        {
            core::JobSystemConfig config;
            config.logicalProcessors = 1;
            core::JobSystem pool(core::DefaultAllocator(), 0, config);
            core::Job job;
            job.run = [](void*) {};
            job.release = [](void*, core::Allocator*) {};
            pool.Enqueue(job);
            pool.WaitIdle();
        }
        profiler.EndScope();
        profiler.EndFrame();
        const FrameRecord* record = profiler.LatestFrame();
        ASSERT_NE(record, nullptr);
        // A single thread, with "Job" at depth 1: the job ran on this thread, inside "Outer". Two
        // events also show that neither "Ignored" scope was written.
        ASSERT_EQ(record->threads.Size(), 1u);
        ASSERT_EQ(record->threads[0].events.Size(), 2u);
        EXPECT_EQ(Str(profiler.ScopeName(record->threads[0].events[0].scopeId)), "Job");
        EXPECT_EQ(record->threads[0].events[0].depth, 1u);
        EXPECT_EQ(Str(profiler.ScopeName(record->threads[0].events[1].scopeId)), "Outer");
        EXPECT_EQ(profiler.TicksPerSecond(), static_cast<u64>(platform::PerformanceFrequency()));
        // This instance outlives the test, so it is left disarmed for whatever runs next in the
        // process.
        profiler.Disarm();
    }

    TEST(ProfilerStressTest, WorkersWriteWhileTheMainThreadCollects)
    {
        Profiler profiler(core::DefaultAllocator());
        profiler.Arm();
        profiler.BeginFrame();
        std::atomic<bool> stop{false};
        std::atomic<u64> written{0};
        core::Thread writers[3];
        for (core::Thread& writer : writers)
            writer = core::Thread([&]() {
                // The flag is tested only between complete pairs, so a writer never stops with a
                // scope open, and every scope it started is in the count.
                while (!stop.load())
                {
                    profiler.BeginScope("Work");
                    profiler.BeginScope(core::StringView("Inner"));
                    profiler.EndScope();
                    profiler.EndScope();
                    written.fetch_add(2);
                }
            });
        // Collect frames while the writers run, until a good number of events went through.
        u64 collected = 0;
        int frames = 0;
        // Both limits must be reached: enough events to fill the rings repeatedly, and enough
        // frames for collections to overlap with writing.
        while (written.load() < 200000 || frames < 50)
        {
            // The loop starts with a frame open and leaves one open, which the last EndFrame after
            // the joins then closes.
            profiler.EndFrame();
            for (const core::ThreadEvents& thread : profiler.LatestFrame()->threads)
                collected += thread.events.Size() + thread.dropped;
            profiler.BeginFrame();
            ++frames;
            core::Thread::Yield();
        }
        stop.store(true);
        for (core::Thread& writer : writers)
            writer.Join();
        // Runs after the writers have been joined, so it picks up what they wrote since the last
        // collection and nothing can arrive later.
        profiler.EndFrame();
        for (const core::ThreadEvents& thread : profiler.LatestFrame()->threads)
            collected += thread.events.Size() + thread.dropped;
        // Every closed scope was either collected or counted as dropped.
        EXPECT_EQ(collected, written.load());
        // Three threads used the same two texts, and still each text has one entry.
        EXPECT_EQ(profiler.ScopeNameCount(), 2u);
    }

    TEST(ProfilerStressTest, ShortLivedThreadsComeAndGoWhileTheMainThreadCollects)
    {
        LiveBytesAllocator allocator;
        {
            Profiler profiler(&allocator);
            // Small rings for the main thread and the others alike; a thread writes 10 events, far
            // fewer than the 1024 that fit.
            profiler.SetRingSizes(1024, 1024);
            profiler.Arm();
            profiler.BeginFrame();
            std::atomic<bool> stop{false};
            std::atomic<u64> written{0};
            core::Thread spawner([&]() {
                for (int i = 0; i < 200; ++i)
                {
                    core::Thread shortLived([&]() {
                        for (int k = 0; k < 10; ++k)
                        {
                            profiler.BeginScope("Short");
                            profiler.EndScope();
                        }
                        written.fetch_add(10);
                    });
                    shortLived.Join();
                }
                // Set after the last short thread has been joined, so all 200 * 10 events are
                // written by the time the collecting loop sees it.
                stop.store(true);
            });
            u64 collected = 0;
            auto collect = [&]() {
                profiler.EndFrame();
                for (const core::ThreadEvents& thread : profiler.LatestFrame()->threads)
                    collected += thread.events.Size() + thread.dropped;
                profiler.BeginFrame();
            };
            while (!stop.load())
                collect();
            spawner.Join();
            // The first call fetches events written after the loop's last collection; the second
            // gives rings of threads that have just ended one more frame in which to be freed.
            collect();
            collect();
            // A ring may be freed only after its events were taken, so the sums match although the
            // threads that wrote them are gone.
            EXPECT_EQ(collected, written.load());
            // The spawner's ring and those of threads not yet seen ended at most; never 200.
            u64 ringBytes = 1024 * sizeof(core::ScopeEvent);
            // The limit leaves room for rings whose threads were not yet seen to have ended, but
            // lies far below the 200 that would remain if none were freed.
            EXPECT_LT(allocator.live.load(), 20 * ringBytes);
        }
        EXPECT_EQ(allocator.live.load(), 0u);
    }
} // namespace
