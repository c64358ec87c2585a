#pragma once
// GPU timestamps (and pipeline statistics where offered) around render-graph passes, delivered to
// the frame profiler in the CPU performance-counter time base.
#include "Core/Containers/Array.h"
#include "Core/Result.h"

namespace rhi { class Device; class Queue; class QuerySet; class Buffer; class CommandEncoder; }

namespace render
{
    // Per-frame-slot query sets and readbacks; owns them until Shutdown.
    class GpuPassProfiler
    {
    public:
        static constexpr u32 kMaxPasses = 256;

        explicit GpuPassProfiler(core::Allocator* allocator);
        ~GpuPassProfiler();
        GpuPassProfiler(const GpuPassProfiler&) = delete;
        GpuPassProfiler& operator=(const GpuPassProfiler&) = delete;

        // NotSupported without timestamp queries, a queue or frame slots; Unknown when a query set or readback fails.
        core::ErrorCode Init(rhi::Device* device, u32 frameCount);
        // Collects the slot's older results, then starts timing the frame; false when timing is off for it.
        bool BeginFrame(rhi::CommandEncoder* encoder, u32 slot);
        // Times the pass; its statistics are left out when it executes bundles on a device whose
        // queries cannot stay active across them.
        void BeginPass(rhi::CommandEncoder* encoder, u32 scopeId, bool executesBundles = false);
        void EndPass(rhi::CommandEncoder* encoder);
        void EndFrame(rhi::CommandEncoder* encoder);
        void Collect(u32 slot);
        bool EnsureCalibrated();
        bool SyncCalibrate();
        // GPU ticks to performance-counter ticks; stamps from before the calibration give 0.
        u64 GpuToCpuTicks(u64 ticks) const;
        void Shutdown();

        // Test hooks: a fixed calibration, and the timestamp readback of a slot.
        void SetCalibrationForTesting(u64 gpu, u64 cpu, f64 period);
        rhi::Buffer* TimestampReadbackForTesting(u32 slot) const;

    private:
        struct FrameQueries
        {
            rhi::QuerySet* timestamps = nullptr;
            rhi::QuerySet* statistics = nullptr;
            rhi::Buffer* timestampReadback = nullptr;
            rhi::Buffer* statisticsReadback = nullptr;
            core::Array<u32> scopeIds;
            core::Array<u8> withStatistics; // one per scope id: 1 when its statistics query spanned the pass
            u64 frameNumber = 0;
            bool pending = false;
        };

        core::Allocator* m_allocator;
        rhi::Device* m_device = nullptr;
        rhi::Queue* m_queue = nullptr;
        core::Array<FrameQueries> m_frames;
        FrameQueries* m_current = nullptr;
        bool m_passOpen = false;
        bool m_statisticsOpen = false;
        bool m_inheritedQueries = false;
        u32 m_statisticsSize = 0;
        f64 m_timestampPeriod = 1.0;
        bool m_calibrated = false;
        bool m_fixedCalibration = false;
        u64 m_calibrationGpu = 0;
        u64 m_calibrationCpu = 0;
        u64 m_lastCalibration = 0;
    };
} // namespace render
