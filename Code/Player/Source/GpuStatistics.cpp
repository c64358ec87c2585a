/*
 * Turns a source's running GPU totals into profiler counters. Each Publish call reads the source
 * once, reports per-frame work as the difference from the previous reading and memory amounts as
 * they stand, then adds the memory budget, which is queried less often. The counters'
 * registration, the last reading and the last budget answer are kept between calls.
 */
#include "Player/GpuStatistics.h"

#include "Core/Profiler/Profiler.h"

namespace player
{
    GpuStatisticsSource::~GpuStatisticsSource() = default;

    // The position is the key: m_counters, the reading's values and the two budget constants below
    // index by it, and Publish takes the counter's kind from it. Moving a name means moving all of
    // these.
    const char* const GpuStatisticsPublisher::kCounterNames[kCounterCount] = {
        "Draws",         "Dispatches",     "Render passes",        "Compute passes",
        "Pipeline binds", "Bind group binds", "Transfer",           "Buffer memory",
        "Texture memory", "Render target memory", "GPU memory budget", "GPU memory used",
    };

    namespace
    {
        constexpr u32 kBudgetCounter = 10;
        constexpr u32 kUsedCounter = 11;
    }

    void GpuStatisticsPublisher::Publish(core::Profiler& profiler, GpuStatisticsSource& source, i64 now,
                                         i64 ticksPerSecond)
    {
        if (!m_registered)
        {
            for (u32 i = 0; i < kCounterCount; ++i)
            {
                // The first six are counts, the rest are byte amounts.
                core::CounterKind kind = i < 6 ? core::CounterKind::Count : core::CounterKind::Bytes;
                m_counters[i] = static_cast<i32>(profiler.CounterIndex(kCounterNames[i], static_cast<u8>(kind)));
            }
            m_registered = true;
        }

        GpuStatisticsReading reading = source.ReadStatistics();
        // The first call has nothing to subtract from, so it leaves the per-frame counters unset
        // instead of showing the whole total as one frame. Later, totals of 100 and then 130
        // publish 30.
        if (m_hasPrevious)
        {
            for (u32 i = 0; i < GpuStatisticsReading::kPerFrameCount; ++i)
            {
                // A total that went down (a device reset) counts as no work rather than a huge one.
                u64 delta = reading.values[i] >= m_previous.values[i] ? reading.values[i] - m_previous.values[i] : 0;
                profiler.SetCounterValue(static_cast<u32>(m_counters[i]), static_cast<f64>(delta));
            }
        }
        for (u32 i = GpuStatisticsReading::kPerFrameCount;
             i < GpuStatisticsReading::kPerFrameCount + GpuStatisticsReading::kMemoryCount; ++i)
            profiler.SetCounterValue(static_cast<u32>(m_counters[i]), static_cast<f64>(reading.values[i]));
        m_previous = reading;
        m_hasPrevious = true;

        if (source.CanQueryMemoryBudget())
        {
            // With 1000 ticks per second and a query at 5000, a call at 5999 publishes the kept
            // values and one at 6000 asks again. A failed query clears m_budgetValid, so nothing
            // is published for it and the next call retries without waiting.
            if (!m_budgetValid || now - m_lastBudgetQuery >= ticksPerSecond)
            {
                u64 budget = 0;
                u64 used = 0;
                m_budgetValid = source.QueryMemoryBudget(budget, used);
                m_lastBudgetQuery = now;
                if (m_budgetValid)
                {
                    m_lastBudget = budget;
                    m_lastUsed = used;
                }
            }
            if (m_budgetValid)
            {
                profiler.SetCounterValue(static_cast<u32>(m_counters[kBudgetCounter]), static_cast<f64>(m_lastBudget));
                profiler.SetCounterValue(static_cast<u32>(m_counters[kUsedCounter]), static_cast<f64>(m_lastUsed));
            }
        }
    }
} // namespace player
