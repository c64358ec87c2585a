#pragma once
// BundleRecorder: turns a pass's draw packets into render bundles. Scene renderers append packets
// for a view's items on the main thread; a pass of fewer than 256 packets (or without the job
// system) is recorded into one bundle there, a larger one is cut into at most ThreadCount() slices
// recorded by jobs, each slice on its own command pool, so that the bundles, executed in order,
// keep the packets' order. One recorder per composer; main thread only apart from its jobs.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Memory/Allocator.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Rhi/PipelineTypes.h"

namespace core
{
    class JobSystem;
}

namespace rhi
{
    class CommandEncoder;
    class CommandPool;
    class Device;
    class RenderBundle;
} // namespace rhi

namespace render
{
    class RenderView;
    class SceneRenderer;
    struct RenderItem;

    // Which of the bundle passes a recording is for; a phase's pass group in the phase registry.
    enum class BundlePassKind : u32
    {
        Forward = 0,
        Transparent = 1,
        WorldUi = 2,
    };

    // What a bundle pass hands the scene renderers besides the view.
    struct BundlePassInputs
    {
        u32 frameIndex = 0;
        u32 viewIndex = 0;
        core::Float4x4 viewProjection = core::Float4x4::Identity();
        core::Float4x4 previousViewProjection = core::Float4x4::Identity();
        core::Float2 jitter;
        core::Float2 previousJitter;
        BundlePassKind kind = BundlePassKind::Forward;
        LightGridBindings lightGrid;
        ViewShadowRecord shadows;
        EnvironmentBindings environment;
        // The transparent pass's read-only depth.
        rhi::TextureView* depthView = nullptr;
        bool probesOn = false;
        u32 firstProbe = 0;
        u32 probeCount = 0;
        u32 colorFormat = static_cast<u32>(rhi::TextureFormat::BGRA8Unorm);
        // The view's effective sample count (the forward pass only; the others draw one sample).
        u32 sampleCount = 1;
    };

    class BundleRecorder
    {
    public:
        // Passes of at least this many packets are recorded on the job system.
        static constexpr u32 kParallelThreshold = 256;

        BundleRecorder(core::Allocator* allocator, rhi::Device* device, u32 framesInFlight);
        // Releases the worker pools.
        ~BundleRecorder();
        BundleRecorder(const BundleRecorder&) = delete;
        BundleRecorder& operator=(const BundleRecorder&) = delete;

        // The pool jobs go to; null (the default) means the process-wide one, if it runs.
        void SetJobSystem(core::JobSystem* jobs) { m_jobs = jobs; }
        void SetGBufferWanted(bool wanted) { m_gbufferWanted = wanted; }
        bool GBufferWanted() const { return m_gbufferWanted; }
        void SetTimes(f32 time, f32 previousTime)
        {
            m_time = time;
            m_previousTime = previousTime;
        }
        f32 Time() const { return m_time; }
        f32 PreviousTime() const { return m_previousTime; }
        // The depth format of every view depth target.
        u32 DepthFormat() const { return m_depthFormat; }
        void SetDepthFormat(u32 format) { m_depthFormat = format; }
        u32 FramesInFlight() const { return m_framesInFlight; }

        // One bundle pass of a view: builds its context, hands every run of the view's items of
        // the pass's group to its renderer, records the packets and appends the bundles to `out`.
        void Record(const RenderView& view, core::Span<SceneRenderer* const> renderers, rhi::CommandEncoder& encoder,
                    const BundlePassInputs& inputs, core::Array<rhi::RenderBundle*>& out);
        // Records the packet list as it stands: one bundle from `encoder` below the threshold or
        // without jobs, else the slices on the workers' pools. The bundles replace the bundle list.
        void RecordPackets(rhi::CommandEncoder& encoder, const rhi::RenderBundleEncoderDesc& desc, u32 frameIndex);

        // Frames in flight x `threads` pools unless at least `threads` per frame exist; all or none.
        bool EnsureWorkerPools(u32 threads);
        // Resets this frame slot's worker pools (once per frame, before recording).
        void ResetWorkerPools(u32 frameIndex);
        void ReleaseWorkerPools();

        core::Array<DrawPacket>& Packets() { return m_packets; }
        core::Span<rhi::RenderBundle* const> Bundles() const { return m_bundles.AsSpan(); }
        u32 PoolsPerFrame() const { return m_poolsPerFrame; }

        // The slice shape of a parallel recording of `packets` on `threads` threads.
        static void SliceShape(u32 packets, u32 threads, u32& perChunk, u32& chunks);

    private:
        struct ChunkJob
        {
            BundleRecorder* recorder;
            const rhi::RenderBundleEncoderDesc* desc;
            u32 firstChunk;
            u32 endChunk;
            u32 frameIndex;
            u32 perChunk;
        };

        core::JobSystem* Jobs() const;
        void RecordParallel(const rhi::RenderBundleEncoderDesc& desc, u32 frameIndex);
        void RecordChunk(const rhi::RenderBundleEncoderDesc& desc, u32 chunk, u32 frameIndex, u32 perChunk);

        rhi::Device* m_device;
        u32 m_framesInFlight;
        u32 m_depthFormat = static_cast<u32>(rhi::TextureFormat::Depth32Float);
        bool m_gbufferWanted = false;
        f32 m_time = 0.0f;
        f32 m_previousTime = 0.0f;
        core::JobSystem* m_jobs = nullptr;
        core::Array<DrawPacket> m_packets;
        core::Array<rhi::RenderBundle*> m_bundles;
        core::Array<rhi::CommandPool*> m_pools;
        u32 m_poolsPerFrame = 0;
        core::Array<ChunkJob> m_chunkJobs;
        core::Array<RenderItem*> m_runScratch;
    };

    // Hands the runs of `items` to their renderers' `slot`: consecutive items of one renderer id
    // (and, when `splitPhases`, one phase) form a run. A run whose renderer is not in the list is
    // skipped; the others still draw.
    enum class RunSlot : u8 { Draw, DrawDepth, DrawPick };
    void DrawRuns(core::Span<RenderItem* const> items, core::Span<SceneRenderer* const> renderers, const SceneDrawContext& context,
                  RunSlot slot, bool splitPhases, core::Array<DrawPacket>& out);
    // The items of a view's draw list whose phase belongs to `passGroup` (any group when it is
    // 0xFF), in list order, into `out` (emptied first).
    void GatherViewItems(const RenderView& view, u8 passGroup, core::Array<RenderItem*>& out);
    // The renderer with this id, or null.
    SceneRenderer* FindRenderer(core::Span<SceneRenderer* const> renderers, u16 id);
} // namespace render
