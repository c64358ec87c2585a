/*
 * Checks how GpuStatisticsPublisher turns a device's running totals, memory sizes and budget into
 * profiler counters. A test builds its own Harness, may change numbers on the fake device, and
 * publishes once per profiler frame. The clock is a plain tick count passed in, so no test waits
 * for real time. Publisher and profiler live as long as the harness, so base totals and the last
 * budget carry over between Frame calls, and the order of those calls matters.
 */
#include "Player/GpuStatistics.h"

#include "Core/Profiler/Profiler.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
    using player::GpuStatisticsPublisher;
    using player::GpuStatisticsReading;

    // Statistics set by the test; counts the budget queries.
    class FakeDevice final : public player::GpuStatisticsSource
    {
    public:
        GpuStatisticsReading ReadStatistics() override { return reading; }
        bool CanQueryMemoryBudget() override { return canQueryBudget; }
        bool QueryMemoryBudget(u64& outBudget, u64& outUsed) override
        {
            // Counted before the failure check, so failed attempts show up too; the retry test
            // relies on this. A failed query leaves both outputs untouched.
            ++budgetQueries;
            if (!budgetWorks)
                return false;
            outBudget = budget;
            outUsed = used;
            return true;
        }

        GpuStatisticsReading reading;
        bool canQueryBudget = true;
        bool budgetWorks = true;
        u64 budget = 8000;
        u64 used = 3000;
        int budgetQueries = 0;
    };

    // With 1000 ticks to the second, tick 999 is still inside the first second and tick 1000 is
    // the first one past it.
    constexpr i64 kTicksPerSecond = 1000;

    // Runs one profiler frame around a Publish and returns the counters recorded for it by name.
    struct Harness
    {
        Harness() : profiler(core::DefaultAllocator()) { profiler.Arm(); }

        // A counter that was not published in this frame is absent from the map rather than zero,
        // which lets tests check the size or the presence of a name.
        std::map<std::string, double> Frame(i64 now)
        {
            profiler.BeginFrame();
            publisher.Publish(profiler, device, now, kTicksPerSecond);
            profiler.EndFrame();
            std::map<std::string, double> values;
            const core::FrameRecord* record = profiler.LatestFrame();
            for (const core::CounterValue& value : record->counters)
            {
                // A recorded value carries only an index, so its name comes from the profiler's
                // counter table.
                core::StringView name = profiler.Counters()[value.index].name.View();
                values[std::string(name.Data(), name.Size())] = value.value;
            }
            return values;
        }

        core::Profiler profiler;
        FakeDevice device;
        GpuStatisticsPublisher publisher;
    };

    // Slots 0 to 6 hold growing totals: base 10 gives 10, 20, up to 70. Raising the base to 15
    // makes slot i grow by 5 * (i + 1), so every difference is distinct and a mixed-up slot shows.
    // The memory slots ignore the base because they are published as they stand.
    void SetTotals(GpuStatisticsReading& reading, u64 base)
    {
        for (u32 i = 0; i < GpuStatisticsReading::kPerFrameCount; ++i)
            reading.values[i] = base * (i + 1);
        reading.values[7] = 100;
        reading.values[8] = 200;
        reading.values[9] = 300;
        reading.values[10] = 111; // the two values that are not published
        reading.values[11] = 222;
    }

    TEST(GpuStatisticsTest, RegistersTheTwelveCountersOnFirstUse)
    {
        Harness h;
        EXPECT_FALSE(h.publisher.IsRegistered());
        h.Frame(0);
        EXPECT_TRUE(h.publisher.IsRegistered());
        // Must be an ASSERT, since the loop below indexes the counter table.
        ASSERT_EQ(h.profiler.Counters().Size(), 12u);
        const char* const names[] = {"Draws",          "Dispatches",     "Render passes",        "Compute passes",
                                     "Pipeline binds", "Bind group binds", "Transfer",           "Buffer memory",
                                     "Texture memory", "Render target memory", "GPU memory budget", "GPU memory used"};
        for (u32 i = 0; i < 12; ++i)
        {
            // Goes through CounterIndex, so the publisher's order need not match the profiler's
            // own indices.
            const core::CounterInfo& counter = h.profiler.Counters()[static_cast<usize>(h.publisher.CounterIndex(i))];
            EXPECT_EQ(counter.name.View(), core::StringView(names[i]));
            EXPECT_EQ(counter.kind, static_cast<u8>(i < 6 ? core::CounterKind::Count : core::CounterKind::Bytes)) << i;
        }
    }

    TEST(GpuStatisticsTest, FirstCallPublishesOnlyMemoryAndBudget)
    {
        Harness h;
        SetTotals(h.device.reading, 10);
        std::map<std::string, double> first = h.Frame(0);
        // Comparing the whole map also rejects per-frame counters published as zero: with no
        // earlier totals there is no difference to report.
        EXPECT_EQ(first, (std::map<std::string, double>{{"Buffer memory", 100.0},
                                                         {"Texture memory", 200.0},
                                                         {"Render target memory", 300.0},
                                                         {"GPU memory budget", 8000.0},
                                                         {"GPU memory used", 3000.0}}));
    }

    TEST(GpuStatisticsTest, FirstCallWithoutABudgetPublishesOnlyMemory)
    {
        Harness h;
        h.device.canQueryBudget = false;
        std::map<std::string, double> first = h.Frame(0);
        EXPECT_EQ(first.size(), 3u);
        EXPECT_EQ(h.device.budgetQueries, 0);
    }

    TEST(GpuStatisticsTest, LaterCallsPublishDifferencesAndZeroWhenATotalFell)
    {
        Harness h;
        SetTotals(h.device.reading, 10);
        h.Frame(0);
        SetTotals(h.device.reading, 15);
        // Falls from 40 to 1, so a plain subtraction would give -39, or a huge number if it
        // wrapped.
        h.device.reading.values[3] = 1; // the compute-pass total went down
        std::map<std::string, double> second = h.Frame(1);
        EXPECT_EQ(second["Draws"], 5.0);
        EXPECT_EQ(second["Dispatches"], 10.0);
        EXPECT_EQ(second["Render passes"], 15.0);
        EXPECT_EQ(second["Compute passes"], 0.0);
        EXPECT_EQ(second["Pipeline binds"], 25.0);
        EXPECT_EQ(second["Bind group binds"], 30.0);
        EXPECT_EQ(second["Transfer"], 35.0);
        EXPECT_EQ(second["Buffer memory"], 100.0);
        EXPECT_EQ(second.size(), 12u);
        // The fallen total is the new base.
        h.device.reading.values[3] = 4;
        // 4 - 1 = 3; had the base stayed at 40, this would be zero again.
        EXPECT_EQ(h.Frame(2)["Compute passes"], 3.0);
    }

    TEST(GpuStatisticsTest, TheBudgetIsQueriedAtMostOnceASecond)
    {
        Harness h;
        h.Frame(0);
        EXPECT_EQ(h.device.budgetQueries, 1);
        h.device.budget = 9000;
        std::map<std::string, double> values = h.Frame(kTicksPerSecond - 1);
        EXPECT_EQ(h.device.budgetQueries, 1);
        EXPECT_EQ(values["GPU memory budget"], 8000.0); // the last value is published again
        // Exactly one second after the query at tick 0, so the limit is inclusive.
        values = h.Frame(kTicksPerSecond);
        EXPECT_EQ(h.device.budgetQueries, 2);
        EXPECT_EQ(values["GPU memory budget"], 9000.0);
        // The wait restarts at the latest query, here tick 1000, and only 10 ticks have passed.
        h.Frame(kTicksPerSecond + 10);
        EXPECT_EQ(h.device.budgetQueries, 2);
    }

    TEST(GpuStatisticsTest, AFailedBudgetQueryIsRetriedAndPublishesNoBudget)
    {
        Harness h;
        h.device.budgetWorks = false;
        std::map<std::string, double> values = h.Frame(0);
        // Uses count because operator[] would insert the missing name.
        EXPECT_EQ(values.count("GPU memory budget"), 0u);
        // One tick later the query runs again: a failure does not start the one-second wait.
        h.Frame(1);
        EXPECT_EQ(h.device.budgetQueries, 2);
        h.device.budgetWorks = true;
        values = h.Frame(2);
        EXPECT_EQ(values["GPU memory used"], 3000.0);
        // The success at tick 2 does start the wait, so the count stays at 3.
        h.Frame(3);
        EXPECT_EQ(h.device.budgetQueries, 3);
    }
} // namespace
