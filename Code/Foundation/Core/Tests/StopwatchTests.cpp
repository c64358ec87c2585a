/*
 * Checks tick and nanosecond conversions, the stopwatch's state changes, and ownership of loaded
 * libraries. The conversions use invented frequencies for exact results, while the stopwatch tests
 * run on the real counter and so compare only against lower bounds or a stopped value.
 */
#include "Core/Platform/DynamicLibrary.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Stopwatch.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(TickConversions, SplitSecondsFromTheRemainder)
{
    struct Case
    {
        i64 later;
        i64 earlier;
        i64 frequency;
        i64 expected;
    };
    // Results truncate toward zero in both directions, and a frequency of zero or less gives 0.
    // The year-long span is about 3.15e14 ticks; multiplying it by 1e9 at once would overflow 64
    // bits, so whole seconds and the remainder are converted separately.
    const Case cases[] = {
        {10, 0, 10, 1000000000},
        {3, 0, 4, 750000000},
        {0, 3, 4, -750000000},
        {7, 7, 3, 0},
        {5, 0, 0, 0},
        {5, 0, -1, 0},
        {1, 0, 3, 333333333},
        {-1, 0, 3, -333333333},
        // Large spans do not overflow the intermediate product.
        {INT64_C(10000000) * 3600 * 24 * 365, 0, 10000000, INT64_C(1000000000) * 3600 * 24 * 365},
        {INT64_MAX, INT64_MAX - 1, 1000000000, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::TicksToNanoseconds(c.later, c.earlier, c.frequency), c.expected)
            << c.later << " " << c.earlier << " " << c.frequency;
    EXPECT_EQ(core::TickCountToNanoseconds(3, 4), 750000000);
    EXPECT_EQ(core::TickCountToNanoseconds(3, 0), 0);
    EXPECT_EQ(core::TicksToNanoseconds(platform::PerformanceFrequency(), 0), 1000000000);
}

TEST(TickConversions, NanosecondsToTicksRoundsDownAndIgnoresNonPositive)
{
    EXPECT_EQ(core::NanosecondsToTicks(1000000000, 4), 4);
    EXPECT_EQ(core::NanosecondsToTicks(1500000000, 4), 6);
    // 249999999 ns at 4 ticks a second is just under one tick and rounds down to 0.
    EXPECT_EQ(core::NanosecondsToTicks(249999999, 4), 0);
    EXPECT_EQ(core::NanosecondsToTicks(0, 4), 0);
    EXPECT_EQ(core::NanosecondsToTicks(-5, 4), 0);
    i64 f = platform::PerformanceFrequency();
    i64 second = core::NanosecondsToTicks(1000000000, f);
    EXPECT_EQ(core::AddNanoseconds(100, 1000000000), 100 + second);
    // NanosecondsToTicks returns 0 for negative input, so AddNanoseconds has to handle the sign
    // itself to move backwards.
    EXPECT_EQ(core::AddNanoseconds(100, -1000000000), 100 - second);
    EXPECT_EQ(core::AddNanoseconds(100, 0), 100);
}

TEST(Stopwatch, StoppedTimeStaysAndStartKeepsARunningStart)
{
    core::Stopwatch watch;
    EXPECT_TRUE(watch.IsRunning());
    i64 first = watch.Elapsed();
    watch.Start();
    EXPECT_GE(watch.Elapsed(), first);
    watch.Stop();
    EXPECT_FALSE(watch.IsRunning());
    i64 stopped = watch.Elapsed();
    EXPECT_GE(stopped, first);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(watch.Elapsed(), stopped);
    watch.Stop();
    EXPECT_EQ(watch.Elapsed(), stopped);
    // Starting after a stop continues from the accumulated time, whereas Reset clears it and
    // leaves the watch stopped, and Restart clears it and runs.
    watch.Start();
    EXPECT_GE(watch.Elapsed(), stopped);
    watch.Reset();
    EXPECT_FALSE(watch.IsRunning());
    EXPECT_EQ(watch.Elapsed(), 0);
    watch.Restart();
    EXPECT_TRUE(watch.IsRunning());
    EXPECT_GE(watch.Elapsed(), 0);
}

TEST(Stopwatch, StartOnARunningStopwatchDoesNotMoveItsStart)
{
    core::Stopwatch watch;
    // Let at least a millisecond pass on the counter (no upper bound is checked).
    while (watch.Elapsed() < 1000000)
    {
    }
    // If this moved the start, the elapsed time would fall back to almost zero.
    watch.Start();
    EXPECT_GE(watch.Elapsed(), 1000000);
}

TEST(DynamicLibrary, LoadsFindsSymbolsAndMovesOwnership)
{
    core::DynamicLibrary library = core::DynamicLibrary::Open("libm.so.6");
    ASSERT_TRUE(library.IsLoaded());
    EXPECT_NE(library.FindSymbol("cos"), nullptr);
    EXPECT_EQ(library.FindSymbol("no_such_symbol_here"), nullptr);

    core::DynamicLibrary moved(std::move(library));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_TRUE(moved.IsLoaded());
    core::DynamicLibrary target;
    target = std::move(moved);
    EXPECT_TRUE(target.IsLoaded());
    EXPECT_FALSE(moved.IsLoaded());
    // Self-move must keep the handle; releasing the target before taking the source would lose it.
    target = std::move(target);
    EXPECT_TRUE(target.IsLoaded());
    target.Unload();
    EXPECT_FALSE(target.IsLoaded());
    EXPECT_EQ(target.FindSymbol("cos"), nullptr);

    // A raw handle has no owner, so the caller must unload it.
    void* handle = core::DynamicLibrary::OpenHandle("libm.so.6");
    EXPECT_NE(handle, nullptr);
    platform::UnloadLibrary(handle);
}

TEST(DynamicLibrary, LoadOfAMissingFileIsNotFoundAndEmpty)
{
    core::DynamicLibrary library;
    EXPECT_EQ(library.Load("/nonexistent/libnothing.so"), core::ErrorCode::NotFound);
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.Load("libm.so.6"), core::ErrorCode::Ok);
    EXPECT_TRUE(library.IsLoaded());
    // A failed Load also gives up the library held before, so the object ends up empty rather than
    // keeping the old one.
    EXPECT_EQ(library.Load(""), core::ErrorCode::NotFound);
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_FALSE(core::DynamicLibrary::Open("/nonexistent/libnothing.so").IsLoaded());
}
