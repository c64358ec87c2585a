/*
 * Turns the items of one view and pass group into draw packets and replays those into render
 * bundles. Record is the main path: it fills a SceneDrawContext, gathers the items, lets DrawRuns
 * call the scene renderers, and hands the packets to RecordPackets, which records one bundle in
 * place or slices the work across jobs. Packets, bundles and the item scratch are members reused
 * by each call, so one recorder can serve only one Record at a time. Worker command pools are kept
 * per frame slot, and ResetWorkerPools recycles the slot of the given frame.
 */
#include "Render/Compose/BundleRecorder.h"

#include "Core/Threading/JobSystem.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Core/SceneRenderer.h"
#include "Render/Frame/RenderView.h"
#include "Rhi/Interfaces.h"

namespace render
{
    // Tries the id as an index first and scans only when that slot is out of range, null or holds
    // another renderer. With id 3, a renderer 3 sitting in slot 3 is found at once; in slot 5 it
    // is found by the scan. An unknown id gives nullptr.
    SceneRenderer* FindRenderer(core::Span<SceneRenderer* const> renderers, u16 id)
    {
        if (id < renderers.Size() && renderers[id] != nullptr && renderers[id]->Id() == id)
            return renderers[id];
        for (SceneRenderer* renderer : renderers)
            if (renderer != nullptr && renderer->Id() == id)
                return renderer;
        return nullptr;
    }

    // Cuts the items into runs of neighbours with the same renderer and makes one renderer call
    // per run. Item order is kept and nothing is sorted, so renderer ids 1, 1, 2, 1 give three
    // runs and two calls to renderer 1. Items must not be null, since they are dereferenced
    // unchecked; out is not cleared here.
    void DrawRuns(core::Span<RenderItem* const> items, core::Span<SceneRenderer* const> renderers, const SceneDrawContext& context,
                  RunSlot slot, bool splitPhases, core::Array<DrawPacket>& out)
    {
        usize begin = 0;
        while (begin < items.Size())
        {
            const RenderItem* first = items[begin];
            usize end = begin + 1;
            while (end < items.Size() && items[end]->rendererId == first->rendererId && (!splitPhases || items[end]->phase == first->phase))
                ++end;
            // A run whose renderer is not registered is dropped, yet begin still moves past it, so
            // the loop always advances.
            if (SceneRenderer* renderer = FindRenderer(renderers, first->rendererId))
            {
                core::Span<RenderItem* const> run = items.SubSpan(begin, end - begin);
                switch (slot)
                {
                case RunSlot::Draw: renderer->Draw(context, run, out); break;
                case RunSlot::DrawDepth: renderer->DrawDepth(context, run, out); break;
                case RunSlot::DrawPick: renderer->DrawPick(context, run, out); break;
                }
            }
            begin = end;
        }
    }

    // Rebuilds out in draw-list order. Null items are filtered here, which is what lets DrawRuns
    // dereference freely. A passGroup of 0xFF accepts every group.
    void GatherViewItems(const RenderView& view, u8 passGroup, core::Array<RenderItem*>& out)
    {
        out.Clear();
        const RenderPhaseRegistry& phases = RenderPhaseRegistry::Get();
        for (const RenderView::DrawEntry& entry : view.DrawList())
        {
            if (entry.item == nullptr)
                continue;
            if (passGroup != 0xFF && phases.PassGroup(entry.item->phase) != passGroup)
                continue;
            out.PushBack(entry.item);
        }
    }

    // The frame count is raised to at least 1 because it is later used as a divisor for the frame
    // slot. No pools are created yet; EnsureWorkerPools does that on demand.
    BundleRecorder::BundleRecorder(core::Allocator* allocator, rhi::Device* device, u32 framesInFlight)
        : m_device(device), m_framesInFlight(framesInFlight > 0 ? framesInFlight : 1), m_packets(allocator),
          m_bundles(allocator), m_pools(allocator), m_chunkJobs(allocator), m_runScratch(allocator)
    {
    }

    BundleRecorder::~BundleRecorder() { ReleaseWorkerPools(); }

    // An explicitly set job system wins over the shared instance. The result can be null, so
    // callers test it before going parallel.
    core::JobSystem* BundleRecorder::Jobs() const { return m_jobs != nullptr ? m_jobs : core::JobSystem::Instance(); }

    // Rounds up twice. Ten packets on 4 threads give perChunk 3 and 4 chunks of 3, 3, 3 and 1;
    // nine packets give only 3 chunks. Chunks therefore never exceed threads, which the pool
    // indexing relies on. Zero packets give 0 and 0 without dividing by zero.
    void BundleRecorder::SliceShape(u32 packets, u32 threads, u32& perChunk, u32& chunks)
    {
        threads = threads > 0 ? threads : 1;
        perChunk = (packets + threads - 1) / threads;
        chunks = perChunk > 0 ? (packets + perChunk - 1) / perChunk : 0;
    }

    void BundleRecorder::Record(const RenderView& view, core::Span<SceneRenderer* const> renderers, rhi::CommandEncoder& encoder,
                                const BundlePassInputs& in, core::Array<rhi::RenderBundle*>& out)
    {
        // 1. The context.
        SceneDrawContext context = SceneDrawContext::ForView(&view, m_time, m_previousTime);
        // ForView fills only what the view and its frame supply; the per-pass values are laid over
        // it here.
        context.viewProjection = in.viewProjection;
        context.previousViewProjection = in.previousViewProjection;
        context.jitter = in.jitter;
        context.previousJitter = in.previousJitter;
        context.cascades = in.shadows.cascades;
        context.firstCascadeLayer = in.shadows.firstCascadeLayer;
        context.firstShadowView = in.shadows.firstShadowView;
        context.environment = in.environment;
        context.lightGrid = in.lightGrid;
        context.firstProbe = in.firstProbe;
        context.probeCount = in.probeCount;
        context.frameIndex = in.frameIndex;
        context.viewIndex = in.viewIndex;
        context.colorFormat = in.colorFormat;
        context.depthFormat = m_depthFormat;
        context.depthView = in.kind == BundlePassKind::Transparent ? in.depthView : nullptr;
        context.probesOn = in.probesOn ? 1 : 0;
        // Only the forward kind can be multisampled, and a count of 0 is read as 1. The bundle
        // description below takes the same value so both agree.
        context.sampleCount = in.kind == BundlePassKind::Forward ? (in.sampleCount > 0 ? in.sampleCount : 1) : 1;

        // 2. The packets of the pass's runs.
        m_packets.Clear();
        // The kind is cast straight to a pass group, so the BundlePassKind values must match the
        // groups in the phase registry.
        GatherViewItems(view, static_cast<u8>(in.kind), m_runScratch);
        DrawRuns(m_runScratch.AsSpan(), renderers, context, RunSlot::Draw, false, m_packets);

        // 3. The bundles' description; Vulkan bundles inherit no viewport, so they carry the view's.
        rhi::RenderBundleEncoderDesc desc;
        // Bundle formats have to agree with the attachments of the pass that executes them. Slots
        // 1 to 4 follow the normal, velocity, material and albedo order of DeclareForwardPass; the
        // other kinds have one colour target.
        if (in.kind == BundlePassKind::Forward)
        {
            desc.colorFormats[0] = static_cast<rhi::TextureFormat>(in.colorFormat);
            desc.colorFormats[1] = rhi::TextureFormat::RG16Float;
            desc.colorFormats[2] = rhi::TextureFormat::RG16Float;
            desc.colorFormats[3] = rhi::TextureFormat::RG8Unorm;
            desc.colorFormats[4] = rhi::TextureFormat::RGBA8Unorm;
            desc.colorFormatCount = 5;
        }
        else
        {
            desc.colorFormats[0] = static_cast<rhi::TextureFormat>(in.colorFormat);
            desc.colorFormatCount = 1;
        }
        desc.depthStencilFormat = static_cast<rhi::TextureFormat>(m_depthFormat);
        // Matches the read-only depth attachment that the transparent and world UI passes declare.
        desc.depthReadOnly = in.kind != BundlePassKind::Forward;
        desc.sampleCount = context.sampleCount;
        const ViewportRect& viewport = view.Viewport();
        desc.viewportX = viewport.x;
        desc.viewportY = viewport.y;
        desc.viewportWidth = viewport.width;
        desc.viewportHeight = viewport.height;
        desc.label = "forward.bundle";

        // 4. and 5.
        RecordPackets(encoder, desc, in.frameIndex);
        // A slice that failed leaves a null entry, which is skipped. Bundles are appended in slice
        // order, so the draw order of the packets survives parallel recording.
        for (rhi::RenderBundle* bundle : m_bundles)
            if (bundle != nullptr)
                out.PushBack(bundle);
    }

    void BundleRecorder::RecordPackets(rhi::CommandEncoder& encoder, const rhi::RenderBundleEncoderDesc& desc, u32 frameIndex)
    {
        // Cleared before the empty test, so a pass without packets does not hand out the previous
        // call's bundles.
        m_bundles.Clear();
        if (m_packets.IsEmpty())
            return;
        if (Jobs() != nullptr && m_packets.Size() >= kParallelThreshold)
        {
            RecordParallel(desc, frameIndex);
            return;
        }
        rhi::RenderBundleEncoder* bundle = encoder.createRenderBundleEncoder(desc);
        if (bundle == nullptr)
            return;
        ReplayDrawPackets(*bundle, m_packets.AsSpan());
        m_bundles.PushBack(bundle->finish());
    }

    // The pool set only grows. Since the index layout depends on m_poolsPerFrame, a larger thread
    // count rebuilds the whole set instead of appending. If a pool cannot be created, the partial
    // set is released and the count stays 0, so the next call tries again.
    bool BundleRecorder::EnsureWorkerPools(u32 threads)
    {
        if (threads == 0)
            threads = 1;
        if (m_poolsPerFrame >= threads)
            return true;
        ReleaseWorkerPools();
        if (m_device == nullptr)
            return false;
        u32 total = m_framesInFlight * threads;
        for (u32 i = 0; i < total; ++i)
        {
            rhi::CommandPool* pool = nullptr;
            if (m_device->createCommandPool(rhi::QueueType::Graphics, &pool) != rhi::ErrorCode::Ok || pool == nullptr)
            {
                ReleaseWorkerPools();
                return false;
            }
            m_pools.PushBack(pool);
        }
        m_poolsPerFrame = threads;
        return true;
    }

    // Meant to run before recording for this frame index and after the slot's earlier work has
    // finished, because resetting a pool takes back the memory of what was recorded from it.
    void BundleRecorder::ResetWorkerPools(u32 frameIndex)
    {
        core::JobSystem* jobs = Jobs();
        if (jobs == nullptr || !EnsureWorkerPools(jobs->ThreadCount()))
            return;
        // With 2 frames in flight and 8 pools per frame, frame 5 falls in slot 1 and uses pools 8
        // to 15.
        u32 base = (frameIndex % m_framesInFlight) * m_poolsPerFrame;
        for (u32 i = 0; i < m_poolsPerFrame; ++i)
            if (m_pools[base + i] != nullptr)
                m_pools[base + i]->Reset();
    }

    void BundleRecorder::ReleaseWorkerPools()
    {
        for (rhi::CommandPool*& pool : m_pools)
            if (pool != nullptr && m_device != nullptr)
                m_device->destroyCommandPool(&pool);
        m_pools.Clear();
        m_poolsPerFrame = 0;
    }

    void BundleRecorder::RecordParallel(const rhi::RenderBundleEncoderDesc& desc, u32 frameIndex)
    {
        core::JobSystem* jobs = Jobs();
        u32 threads = jobs->ThreadCount();
        // 1. One pool per thread and frame slot; without them nothing is recorded this time.
        if (!EnsureWorkerPools(threads))
            return;
        // 2. At most one slice per thread.
        u32 packets = static_cast<u32>(m_packets.Size());
        u32 perChunk = 0, chunks = 0;
        SliceShape(packets, threads, perChunk, chunks);
        // Sized before any job starts, so each job writes its own element and the array never
        // moves under them.
        m_bundles.Resize(chunks);
        for (rhi::RenderBundle*& bundle : m_bundles)
            bundle = nullptr;
        // 3. Up to four jobs per worker.
        u32 workers = jobs->WorkerCount() > 0 ? jobs->WorkerCount() : 1;
        // Chunks are grouped so that there are at most four jobs per worker. Nine chunks on 2
        // workers give target 8, perJob 2 and 5 jobs; the last one's end of 10 is clamped to 9.
        u32 target = 4 * workers;
        u32 perJob = (chunks + target - 1) / target;
        perJob = perJob > 0 ? perJob : 1;
        u32 jobCount = (chunks + perJob - 1) / perJob;
        // Jobs hold pointers to these elements, so the array must have its final size before the
        // first Enqueue.
        m_chunkJobs.Resize(jobCount);
        core::JobCounter counter(static_cast<i32>(jobCount));
        for (u32 i = 0; i < jobCount; ++i)
        {
            u32 end = perJob * (i + 1);
            m_chunkJobs[i] = ChunkJob{this, &desc, perJob * i, end < chunks ? end : chunks, frameIndex, perChunk};
            core::Job job;
            job.run = [](void* data) {
                const ChunkJob& chunk = *static_cast<const ChunkJob*>(data);
                for (u32 k = chunk.firstChunk; k < chunk.endChunk; ++k)
                    chunk.recorder->RecordChunk(*chunk.desc, k, chunk.frameIndex, chunk.perChunk);
            };
            // The job data belongs to m_chunkJobs, so there is nothing to free.
            job.release = [](void*, core::Allocator*) {};
            job.data = &m_chunkJobs[i];
            job.counter = &counter;
            jobs->Enqueue(job);
        }
        // The wait is what keeps desc, counter and the chunk jobs valid: the jobs point at all of
        // them, and the first two live on the callers' stacks.
        jobs->Wait(counter);
    }

    // Runs inside a job. It only reads m_packets and writes its own m_bundles element, so slices
    // need no lock. The pool is picked by slice number, not by thread, so no two slices of one
    // call share a pool. On failure the entry stays null and that slice's draws are missing.
    void BundleRecorder::RecordChunk(const rhi::RenderBundleEncoderDesc& desc, u32 chunk, u32 frameIndex, u32 perChunk)
    {
        m_bundles[chunk] = nullptr;
        u32 poolIndex = (frameIndex % m_framesInFlight) * m_poolsPerFrame + chunk;
        if (poolIndex >= m_pools.Size() || m_pools[poolIndex] == nullptr)
            return;
        rhi::RenderBundleEncoder* bundle = m_pools[poolIndex]->createRenderBundleEncoder(desc);
        if (bundle == nullptr)
            return;
        // With 10 packets and perChunk 3, chunk 3 starts at 9 and its end is clamped from 12 to
        // 10.
        usize first = static_cast<usize>(chunk) * perChunk;
        usize end = first + perChunk < m_packets.Size() ? first + perChunk : m_packets.Size();
        for (usize i = first; i < end; ++i)
            ReplayDrawPacket(*bundle, m_packets[i]);
        m_bundles[chunk] = bundle->finish();
    }
} // namespace render
