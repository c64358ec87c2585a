/*
 * Converts between performance counter ticks and nanoseconds, and measures elapsed time over one
 * or more runs. The conversions divide before they multiply and do their arithmetic unsigned, with
 * fractions cut off. The stopwatch keeps the nanoseconds of finished runs apart from the start
 * tick of the current one, so stopping and starting again adds to the total.
 */
#include "Core/Platform/Stopwatch.h"

#include "Core/Platform/Platform.h"

namespace core
{
    namespace
    {
        constexpr u64 kNanosecondsPerSecond = 1000000000;

        // Whole seconds and the remainder are scaled apart so the product stays in range.
        u64 ScaleToNanoseconds(u64 ticks, u64 frequency)
        {
            // At 3 ticks per second, 7 ticks give 2 whole seconds and 1 tick over, which is
            // 2000000000 + 333333333 nanoseconds. The frequency must not be 0, which the callers
            // check.
            return (ticks / frequency) * kNanosecondsPerSecond +
                   ((ticks % frequency) * kNanosecondsPerSecond) / frequency;
        }
    } // namespace

    i64 TicksToNanoseconds(i64 later, i64 earlier)
    {
        return TicksToNanoseconds(later, earlier, platform::PerformanceFrequency());
    }

    i64 TicksToNanoseconds(i64 later, i64 earlier, i64 frequency)
    {
        if (frequency <= 0)
            return 0;
        // The distance as an unsigned value is exact even when the signed difference would overflow.
        bool negative = later < earlier;
        u64 distance = negative ? static_cast<u64>(earlier) - static_cast<u64>(later)
                                : static_cast<u64>(later) - static_cast<u64>(earlier);
        u64 nanoseconds = ScaleToNanoseconds(distance, static_cast<u64>(frequency));
        // The sign is put back after scaling, so both directions cut towards zero by the same
        // amount.
        return negative ? static_cast<i64>(0 - nanoseconds) : static_cast<i64>(nanoseconds);
    }

    i64 TickCountToNanoseconds(i64 ticks, i64 frequency)
    {
        if (frequency <= 0 || ticks <= 0)
            return 0;
        return static_cast<i64>(ScaleToNanoseconds(static_cast<u64>(ticks), static_cast<u64>(frequency)));
    }

    i64 NanosecondsToTicks(i64 nanoseconds, i64 frequency)
    {
        if (nanoseconds <= 0 || frequency <= 0)
            return 0;
        u64 ns = static_cast<u64>(nanoseconds);
        u64 f = static_cast<u64>(frequency);
        // Partial ticks are dropped. At 1000 ticks per second, 2500000000 nanoseconds give 2000 +
        // 500 ticks, and 1999999 give 1.
        return static_cast<i64>(f * (ns / kNanosecondsPerSecond) +
                                (f * (ns % kNanosecondsPerSecond)) / kNanosecondsPerSecond);
    }

    i64 AddNanoseconds(i64 ticks, i64 nanoseconds)
    {
        i64 frequency = platform::PerformanceFrequency();
        u64 base = static_cast<u64>(ticks);
        if (nanoseconds > 0)
            return static_cast<i64>(base + static_cast<u64>(NanosecondsToTicks(nanoseconds, frequency)));
        if (nanoseconds < 0)
        {
            // -INT64_MIN does not exist; one nanosecond less cannot make a tick of difference there.
            i64 magnitude = nanoseconds == INT64_MIN ? INT64_MAX : -nanoseconds;
            return static_cast<i64>(base - static_cast<u64>(NanosecondsToTicks(magnitude, frequency)));
        }
        return ticks;
    }

    Stopwatch::Stopwatch()
    {
        Start();
    }

    void Stopwatch::Start()
    {
        // Starting a running stopwatch keeps its first start tick, so no time is lost.
        if (m_running)
            return;
        m_running = true;
        m_start = platform::PerformanceCounter();
    }

    void Stopwatch::Stop()
    {
        if (!m_running)
            return;
        m_accumulated += TicksToNanoseconds(platform::PerformanceCounter(), m_start);
        m_running = false;
    }

    // This also stops the stopwatch, whereas Restart clears the total and keeps measuring.
    void Stopwatch::Reset()
    {
        m_accumulated = 0;
        m_running = false;
    }

    void Stopwatch::Restart()
    {
        m_accumulated = 0;
        m_running = true;
        m_start = platform::PerformanceCounter();
    }

    i64 Stopwatch::Elapsed() const
    {
        if (!m_running)
            return m_accumulated;
        // The current run is added without being stored, so reading does not disturb the
        // measurement.
        return m_accumulated + TicksToNanoseconds(platform::PerformanceCounter(), m_start);
    }
} // namespace core
