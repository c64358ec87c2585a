#pragma once
// GpuStatisticsPublisher: once per tick, turns the graphics device's statistics into twelve
// profiler counters (per-frame counts as differences of running totals, memory as is, and the
// device's memory budget queried at most once a second).

#include "Core/Base.h"

namespace core
{
    class Profiler;
}

namespace player
{
    // One reading of the device's statistics, in this order: running totals of draws, dispatches,
    // render passes, compute passes, pipeline binds, bind group binds and transferred bytes;
    // current buffer, texture and render-target memory; two further values that are not published.
    struct GpuStatisticsReading
    {
        static constexpr u32 kCount = 12;
        static constexpr u32 kPerFrameCount = 7;
        static constexpr u32 kMemoryCount = 3;

        u64 values[kCount] = {};
    };

    // What the publisher reads from a graphics device.
    class GpuStatisticsSource
    {
    public:
        virtual ~GpuStatisticsSource();
        virtual GpuStatisticsReading ReadStatistics() = 0;
        // Whether the device can report its memory budget at all.
        virtual bool CanQueryMemoryBudget() = 0;
        // The budget and the amount in use; false when the query failed.
        virtual bool QueryMemoryBudget(u64& budget, u64& used) = 0;
    };

    // The engine's GPU statistics state; all zero until the first Publish.
    class GpuStatisticsPublisher
    {
    public:
        // The profiler counters, in the order Publish registers them.
        static constexpr u32 kCounterCount = 12;
        static const char* const kCounterNames[kCounterCount];

        // Registers the counters on first use, publishes this tick's values; `now` and
        // `ticksPerSecond` are the clock the budget query is limited by.
        void Publish(core::Profiler& profiler, GpuStatisticsSource& source, i64 now, i64 ticksPerSecond);

        bool IsRegistered() const { return m_registered; }
        // The profiler index of counter i (in kCounterNames order).
        i32 CounterIndex(u32 i) const { return i < kCounterCount ? m_counters[i] : -1; }

    private:
        bool m_registered = false;
        i32 m_counters[kCounterCount] = {};
        GpuStatisticsReading m_previous;
        bool m_hasPrevious = false;
        bool m_budgetValid = false;
        i64 m_lastBudgetQuery = 0;
        u64 m_lastBudget = 0;
        u64 m_lastUsed = 0;
    };
} // namespace player
