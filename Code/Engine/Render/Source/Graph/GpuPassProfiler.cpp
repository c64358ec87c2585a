/*
 * Measures GPU passes with timestamp and optional pipeline statistics queries and hands the
 * results to the CPU profiler on the CPU's clock. Each frame slot owns its query sets and readback
 * buffers. BeginFrame first collects what the slot recorded last time, then resets its queries;
 * BeginPass and EndPass bracket the passes, and EndFrame resolves the results into the readback
 * buffers. While m_current is null, the pass and end calls do nothing, so callers need not check
 * whether a frame is being profiled.
 */
#include "Render/Graph/GpuPassProfiler.h"

#include "Core/Platform/Platform.h"
#include "Core/Profiler/Profiler.h"
#include "Rhi/Interfaces.h"

namespace render
{
    namespace
    {
        // Pass n writes its begin stamp at 2n and its end stamp at 2n + 1.
        constexpr u32 kTimestampCount = GpuPassProfiler::kMaxPasses * 2;

        rhi::BufferDesc ReadbackDesc(u64 size)
        {
            rhi::BufferDesc desc;
            desc.size = size;
            desc.usage = rhi::BufferUsage::CopyDst;
            desc.memory = rhi::MemoryUsage::GpuToCpu;
            desc.label = "RG_Profiler_Readback";
            return desc;
        }
    } // namespace

    GpuPassProfiler::GpuPassProfiler(core::Allocator* allocator) : m_allocator(allocator), m_frames(allocator) {}

    GpuPassProfiler::~GpuPassProfiler() { Shutdown(); }

    // Unsupported devices are turned away before anything is created. Statistics are optional: a
    // m_statisticsSize of 0 leaves those members of the frame null, and the other methods test for
    // that.
    core::ErrorCode GpuPassProfiler::Init(rhi::Device* device, u32 frameCount)
    {
        if (device == nullptr || !device->limits.timestampQueries || frameCount == 0)
            return core::ErrorCode::NotSupported;
        m_device = device;
        m_queue = device->GetQueue(rhi::QueueType::Graphics, 0);
        if (m_queue == nullptr)
            return core::ErrorCode::NotSupported;
        m_statisticsSize = device->limits.pipelineStatisticsQueries ? device->QueryResultSize(rhi::QueryType::PipelineStatistics) : 0;
        m_inheritedQueries = device->limits.inheritedQueries;
        for (u32 i = 0; i < frameCount; ++i)
        {
            // The entry joins m_frames before its GPU objects exist, so that Shutdown can find and
            // destroy a half-built frame when a later creation fails.
            FrameQueries& frame = m_frames.EmplaceBack();
            frame.scopeIds = core::Array<u32>(m_allocator);
            frame.withStatistics = core::Array<u8>(m_allocator);
            rhi::QuerySetDesc timestamps;
            timestamps.type = rhi::QueryType::Timestamp;
            timestamps.count = kTimestampCount;
            timestamps.label = "RG_Profiler_Timestamps";
            bool ok = device->CreateQuerySet(timestamps, &frame.timestamps) == core::ErrorCode::Ok && frame.timestamps != nullptr;
            // 4096 bytes hold 512 stamps of eight bytes, enough for 256 passes; kMaxPasses must
            // not grow beyond that without a larger buffer.
            ok = ok && device->CreateBuffer(ReadbackDesc(4096), &frame.timestampReadback) == core::ErrorCode::Ok &&
                 frame.timestampReadback != nullptr;
            if (ok && m_statisticsSize > 0)
            {
                rhi::QuerySetDesc statistics;
                statistics.type = rhi::QueryType::PipelineStatistics;
                statistics.count = kMaxPasses;
                statistics.label = "RG_Profiler_Statistics";
                ok = device->CreateQuerySet(statistics, &frame.statistics) == core::ErrorCode::Ok && frame.statistics != nullptr;
                ok = ok && device->CreateBuffer(ReadbackDesc(u64(m_statisticsSize) * kMaxPasses), &frame.statisticsReadback) ==
                               core::ErrorCode::Ok && frame.statisticsReadback != nullptr;
            }
            if (!ok)
            {
                Shutdown();
                return core::ErrorCode::Unknown;
            }
        }
        m_timestampPeriod = m_queue->timestampPeriod();
        return core::ErrorCode::Ok;
    }

    // Can be called repeatedly, since clearing m_frames leaves nothing to destroy the second time.
    // The GPU must have finished with the queries and buffers before this runs.
    void GpuPassProfiler::Shutdown()
    {
        if (m_device != nullptr)
        {
            for (FrameQueries& frame : m_frames)
            {
                if (frame.timestamps != nullptr)
                    m_device->DestroyQuerySet(&frame.timestamps);
                if (frame.statistics != nullptr)
                    m_device->DestroyQuerySet(&frame.statistics);
                if (frame.timestampReadback != nullptr)
                    m_device->DestroyBuffer(&frame.timestampReadback);
                if (frame.statisticsReadback != nullptr)
                    m_device->DestroyBuffer(&frame.statisticsReadback);
            }
        }
        m_frames.Clear();
        m_current = nullptr;
    }

    // Returns true when this frame is being recorded. The caller must have waited for the slot's
    // previous GPU work, because its readback buffers are read here. Slots wrap: slot 5 with three
    // frames uses entry 2.
    bool GpuPassProfiler::BeginFrame(rhi::CommandEncoder* encoder, u32 slot)
    {
        if (m_frames.IsEmpty())
            return false;
        m_current = &m_frames[slot % m_frames.Size()];
        // Collecting comes before the armed test, so results recorded just before the profiler was
        // disarmed are still delivered. It also has to come before scopeIds is cleared, as the old
        // ids label the old stamps.
        Collect(slot % static_cast<u32>(m_frames.Size()));
        core::Profiler& profiler = core::Profiler::Get();
        if (profiler.IsArmed() && EnsureCalibrated())
        {
            m_current->frameNumber = profiler.FrameCount();
            m_current->scopeIds.Clear();
            m_current->withStatistics.Clear();
            // Queries must be reset before they are written again, and the whole set is reset
            // because the number of passes is not known yet.
            encoder->resetQuerySet(m_current->timestamps, 0, kTimestampCount);
            if (m_current->statistics != nullptr)
                encoder->resetQuerySet(m_current->statistics, 0, kMaxPasses);
            m_passOpen = false;
            return true;
        }
        m_current = nullptr;
        return false;
    }

    void GpuPassProfiler::BeginPass(rhi::CommandEncoder* encoder, u32 scopeId, bool executesBundles)
    {
        // Passes beyond kMaxPasses go unmeasured. m_passOpen is still false from the previous
        // EndPass, so the matching EndPass does nothing either.
        if (m_current == nullptr || m_current->scopeIds.Size() >= kMaxPasses)
            return;
        u32 n = static_cast<u32>(m_current->scopeIds.Size());
        m_current->scopeIds.PushBack(scopeId);
        encoder->writeTimestamp(m_current->timestamps, 2 * n);
        m_statisticsOpen = false;
        if (m_current->statistics != nullptr)
        {
            encoder->beginPipelineStatisticsQuery(m_current->statistics, n);
            // Without inherited queries no query may be active while bundles run: this pass's
            // query is closed at once, so that the frame's resolve still finds it available.
            m_statisticsOpen = !executesBundles || m_inheritedQueries;
            if (!m_statisticsOpen)
                encoder->endPipelineStatisticsQuery(m_current->statistics, n);
        }
        // Pushed for every measured pass, with or without statistics, to keep withStatistics and
        // scopeIds index for index.
        m_current->withStatistics.PushBack(m_statisticsOpen ? 1 : 0);
        m_passOpen = true;
    }

    // Passes cannot nest, as one flag tracks the open pass. BeginPass has already counted this
    // pass, hence the minus one: for the third pass n is 3, the statistics query is 2 and the end
    // stamp is 5, matching its begin stamp at 4.
    void GpuPassProfiler::EndPass(rhi::CommandEncoder* encoder)
    {
        if (m_current == nullptr || !m_passOpen)
            return;
        u32 n = static_cast<u32>(m_current->scopeIds.Size());
        if (m_statisticsOpen)
            encoder->endPipelineStatisticsQuery(m_current->statistics, n - 1);
        encoder->writeTimestamp(m_current->timestamps, 2 * n - 1);
        m_passOpen = false;
        m_statisticsOpen = false;
    }

    void GpuPassProfiler::EndFrame(rhi::CommandEncoder* encoder)
    {
        if (m_current != nullptr && !m_current->scopeIds.IsEmpty())
        {
            u32 n = static_cast<u32>(m_current->scopeIds.Size());
            // Just the queries written this frame are resolved. A frame without passes resolves
            // nothing and stays not pending, so Collect skips it.
            encoder->resolveQuerySet(m_current->timestamps, 0, 2 * n, m_current->timestampReadback, 0);
            if (m_current->statistics != nullptr)
                encoder->resolveQuerySet(m_current->statistics, 0, n, m_current->statisticsReadback, 0);
            m_current->pending = true;
        }
        m_current = nullptr;
    }

    void GpuPassProfiler::Collect(u32 slot)
    {
        if (slot >= m_frames.Size() || !m_frames[slot].pending)
            return;
        FrameQueries& frame = m_frames[slot];
        // Cleared before mapping, so a failed Map drops this frame's results instead of trying
        // them again later.
        frame.pending = false;
        const u64* ts = static_cast<const u64*>(frame.timestampReadback->Map());
        if (ts == nullptr)
            return;
        const u8* stats = frame.statisticsReadback != nullptr ? static_cast<const u8*>(frame.statisticsReadback->Map()) : nullptr;
        core::Array<core::GpuScope> records(m_allocator);
        for (usize j = 0; j < frame.scopeIds.Size(); ++j)
        {
            u64 begin = ts[2 * j], end = ts[2 * j + 1];
            // A zero begin stamp counts as not written, and an end before its begin gives no
            // usable duration; such a pass is left out while the others are kept.
            if (begin == 0 || end < begin)
                continue;
            core::GpuScope record;
            record.scopeId = frame.scopeIds[j];
            record.start = GpuToCpuTicks(begin);
            record.end = GpuToCpuTicks(end);
            // Passes whose query was closed early for bundles hold no useful counts, so their
            // record goes out with times alone.
            if (stats != nullptr && j < frame.withStatistics.Size() && frame.withStatistics[j] != 0)
            {
                rhi::PipelineStatistics s = m_device->DecodePipelineStatistics(stats + j * m_statisticsSize);
                const u64 values[6] = {s.inputAssemblyVertices, s.inputAssemblyPrimitives, s.vertexShaderInvocations,
                                       s.clippingPrimitives, s.fragmentShaderInvocations, s.computeShaderInvocations};
                for (int k = 0; k < 6; ++k)
                    record.statistics[k] = values[k];
                record.hasStatistics = 1;
            }
            records.PushBack(record);
        }
        if (stats != nullptr)
            frame.statisticsReadback->Unmap();
        frame.timestampReadback->Unmap();
        // The results arrive late, so they are added to the frame number saved in BeginFrame, not
        // to the profiler's current frame.
        core::Profiler::Get().AppendToFrame(frame.frameNumber, records.AsSpan());
    }

    u64 GpuPassProfiler::GpuToCpuTicks(u64 ticks) const
    {
        // A signed difference: stamps taken before a recalibration lie behind it and must not wrap.
        f64 delta = ticks >= m_calibrationGpu ? static_cast<f64>(ticks - m_calibrationGpu)
                                              : -static_cast<f64>(m_calibrationGpu - ticks);
        f64 frequency = static_cast<f64>(::platform::PerformanceFrequency());
        // m_timestampPeriod is in nanoseconds per GPU tick. A delta of 1000000 ticks at period 1.0
        // with a 10 MHz CPU counter adds 1000000 * 10000000 / 1000000000 = 10000 CPU ticks.
        f64 cpu = static_cast<f64>(m_calibrationCpu) + delta * m_timestampPeriod * frequency / 1000000000.0;
        if (!(cpu > 0.0))
            return 0;
        // As an f64 this constant rounds to 2^64, so any value that would not fit in u64 is caught
        // before the cast.
        if (cpu >= 18446744073709551615.0)
            return ~u64(0);
        return static_cast<u64>(cpu);
    }

    // Makes sure a matching pair of GPU and CPU times exists; false means the frame cannot be
    // profiled. Where the device can calibrate, the pair is renewed after a second to limit clock
    // drift; otherwise it is measured once by SyncCalibrate.
    bool GpuPassProfiler::EnsureCalibrated()
    {
        if (m_fixedCalibration)
            return true;
        u64 now = static_cast<u64>(::platform::PerformanceCounter());
        if (m_device->limits.timestampCalibration)
        {
            u64 frequency = static_cast<u64>(::platform::PerformanceFrequency());
            if (m_calibrated && now - m_lastCalibration < frequency)
                return true;
            u64 gpu = 0, cpu = 0;
            // A failed call keeps the older pair in use and leaves m_lastCalibration alone, so the
            // next frame tries again.
            if (m_queue->calibrateTimestamps(&gpu, &cpu))
            {
                m_calibrationGpu = gpu;
                m_calibrationCpu = cpu;
                m_lastCalibration = now;
                m_calibrated = true;
            }
            return m_calibrated;
        }
        if (!m_calibrated)
            m_calibrated = SyncCalibrate();
        return m_calibrated;
    }

    // Estimates the clock pair by submitting a single timestamp and timing the round trip on the
    // CPU. It stalls the queue and the calling thread, so EnsureCalibrated stops calling it once
    // it has succeeded.
    bool GpuPassProfiler::SyncCalibrate()
    {
        rhi::QuerySet* query = nullptr;
        rhi::Buffer* buffer = nullptr;
        rhi::CommandPool* pool = nullptr;
        rhi::Fence* fence = nullptr;
        rhi::CommandEncoder* encoder = nullptr;
        bool result = false;
        rhi::QuerySetDesc desc;
        desc.type = rhi::QueryType::Timestamp;
        desc.count = 1;
        desc.label = "RG_Profiler_Sync";
        bool ok = m_device->CreateQuerySet(desc, &query) == core::ErrorCode::Ok && query != nullptr;
        // Each step runs only if the ones before it succeeded. Objects after a failure stay null,
        // and the cleanup below skips them.
        ok = ok && m_device->CreateBuffer(ReadbackDesc(8), &buffer) == core::ErrorCode::Ok && buffer != nullptr;
        ok = ok && m_device->createCommandPool(rhi::QueueType::Graphics, &pool) == core::ErrorCode::Ok && pool != nullptr;
        ok = ok && m_device->createFence(0, &fence) == core::ErrorCode::Ok && fence != nullptr;
        ok = ok && pool->createCommandEncoder(&encoder) == core::ErrorCode::Ok && encoder != nullptr;
        if (ok)
        {
            encoder->resetQuerySet(query, 0, 1);
            encoder->writeTimestamp(query, 0);
            encoder->resolveQuerySet(query, 0, 1, buffer, 0);
            rhi::CommandBuffer* commands = encoder->finish();
            if (commands != nullptr)
            {
                // Earlier work must drain first, or its run time would fall between the two CPU
                // readings and spoil the estimate.
                m_queue->waitIdle();
                u64 before = static_cast<u64>(::platform::PerformanceCounter());
                rhi::CommandBuffer* list[] = {commands};
                m_queue->submit(core::Span<rhi::CommandBuffer* const>(list, 1), fence, 1);
                bool waited = fence->wait(1, ~u64(0));
                u64 after = static_cast<u64>(::platform::PerformanceCounter());
                const u64* mapped = static_cast<const u64*>(buffer->Map());
                if (waited && mapped != nullptr && mapped[0] != 0)
                {
                    m_calibrationGpu = mapped[0];
                    // The stamp is taken to lie midway between the readings: before 1000 and after
                    // 1400 give 1200.
                    m_calibrationCpu = before + (after - before) / 2;
                    result = true;
                }
                if (mapped != nullptr)
                    buffer->Unmap();
            }
        }
        // The encoder belongs to the pool, so it has to go first.
        if (encoder != nullptr)
            pool->destroyCommandEncoder(&encoder);
        if (fence != nullptr)
            m_device->destroyFence(&fence);
        if (pool != nullptr)
            m_device->destroyCommandPool(&pool);
        if (buffer != nullptr)
            m_device->DestroyBuffer(&buffer);
        if (query != nullptr)
            m_device->DestroyQuerySet(&query);
        return result;
    }

    // Pins the clock pair, after which EnsureCalibrated returns at once without touching the
    // device. Call it after Init, which overwrites the period.
    void GpuPassProfiler::SetCalibrationForTesting(u64 gpu, u64 cpu, f64 period)
    {
        m_calibrationGpu = gpu;
        m_calibrationCpu = cpu;
        m_timestampPeriod = period;
        m_calibrated = true;
        m_fixedCalibration = true;
    }

    rhi::Buffer* GpuPassProfiler::TimestampReadbackForTesting(u32 slot) const
    {
        // Unlike in BeginFrame, the slot is not wrapped; one out of range gives null.
        return slot < m_frames.Size() ? m_frames[slot].timestampReadback : nullptr;
    }
} // namespace render
