#pragma once
// Measuring time in performance-counter ticks, and turning ticks into nanoseconds and back.

#include "Core/Base.h"

namespace core
{
    // Signed nanoseconds from earlier to later at the performance counter's frequency.
    i64 TicksToNanoseconds(i64 later, i64 earlier);
    // Signed nanoseconds from earlier to later at the given frequency; 0 for a frequency of 0.
    i64 TicksToNanoseconds(i64 later, i64 earlier, i64 frequency);
    // Nanoseconds of a non-negative tick count at the given frequency; 0 for a frequency of 0.
    i64 TickCountToNanoseconds(i64 ticks, i64 frequency);
    // Ticks (rounded down) of a nanosecond count at the given frequency; 0 unless ns > 0.
    i64 NanosecondsToTicks(i64 nanoseconds, i64 frequency);
    // The tick value nanoseconds later (earlier when negative) than `ticks`.
    i64 AddNanoseconds(i64 ticks, i64 nanoseconds);

    // Accumulates running time between Start and Stop, in nanoseconds.
    class Stopwatch
    {
    public:
        // Zeroed and started.
        Stopwatch();

        // Starts from now when stopped; nothing when already running.
        void Start();
        // Adds the time since Start and stops; nothing when stopped.
        void Stop();
        // Zero and stopped.
        void Reset();
        // Zero and running from now.
        void Restart();
        bool IsRunning() const { return m_running; }
        // Accumulated nanoseconds, plus the current run while running.
        i64 Elapsed() const;

    private:
        i64 m_start = 0;
        i64 m_accumulated = 0;
        bool m_running = false;
    };
} // namespace core
