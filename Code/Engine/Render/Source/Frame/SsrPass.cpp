/*
 * Adds screen-space reflections to a render graph as two full-screen passes: a trace into a
 * reflection texture, and a resolve that combines it with the scene colour and a per-slot history.
 * Init builds layouts, samplers and pipelines; Declare then records the passes, and their
 * callbacks run ExecuteTrace and ExecuteResolve when the graph executes. Each history slot holds
 * two textures that swap between reading and writing on successive declarations. Bind groups are
 * cached between frames, and replaced ones wait in a retired list that Declare ages once per frame
 * number.
 */
#include "Render/Frame/SsrPass.h"

#include "Core/Log.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/PostHelpers.h"
#include "Rhi/Interfaces.h"
#include "Shaders/ShaderSystem.h"

#include <cstring>

namespace render
{
    namespace
    {
        // The 64-bit FNV prime, used to fold allocation ids into one key in ExecuteTrace.
        constexpr u64 kFnvPrime = 1099511628211ull;
        // The graph textures must have the same format as the colour targets the pipelines are
        // built with.
        constexpr u32 kHdr = static_cast<u32>(rhi::TextureFormat::RGBA16Float);

        // Expresses the viewport as fractions of the full texture: x = 480 and a viewport width of
        // 960 in a 1920-wide texture give 0.25 and 0.5. Width and height must not be zero, which
        // Declare checks first.
        void ViewRect(const SsrDeclare& args, f32 (&rect)[4])
        {
            f32 w = static_cast<f32>(args.width), h = static_cast<f32>(args.height);
            rect[0] = static_cast<f32>(args.x) / w;
            rect[1] = static_cast<f32>(args.y) / h;
            rect[2] = static_cast<f32>(args.viewportWidth) / w;
            rect[3] = static_cast<f32>(args.viewportHeight) / h;
        }
    } // namespace

    // Packs the settings into the block that ExecuteTrace pushes byte for byte, so the order and
    // size of the fields must match what the shader reads.
    SsrTraceConstants MakeSsrTraceConstants(const SsrDeclare& args)
    {
        SsrTraceConstants c;
        std::memcpy(c.invProjection, args.inverseProjection.m, sizeof(c.invProjection));
        ViewRect(args, c.viewRect);
        const core::Float4x4& p = args.projection;
        // Same test as in RenderView::JitterProjection. An orthographic matrix keeps its offset in
        // row 3 with the opposite sign, hence the negation that brings both kinds to one
        // convention.
        bool ortho = p(3, 3) != 0.0f;
        c.projectionOffset[0] = ortho ? -p(3, 0) : p(2, 0);
        c.projectionOffset[1] = ortho ? -p(3, 1) : p(2, 1);
        c.projectionScale[0] = p(0, 0);
        c.projectionScale[1] = p(1, 1);
        const SsrSettings& s = args.settings;
        c.thickness = s.values[0];
        c.intensity = s.intensity;
        // The lower bound keeps the stride above zero, also when the setting is zero, negative or
        // NaN.
        c.stride = s.values[1] > 0.0001f ? s.values[1] : 0.0001f;
        c.fade = s.values[2];
        // At least one step is taken; a limit of 0 becomes 1.
        c.stepCount = s.stepLimit > 1 ? s.stepLimit : 1;
        // The device query behind this word answers false on every backend.
        c.deviceSign = -1.0f;
        c.mode = static_cast<u32>(s.reserved);
        c.roughnessCut = s.values[3] > 0.0f ? s.values[3] : 0.0f;
        return c;
    }

    // Counterpart for the resolve pass. The caller decides whether the history can be used, since
    // the settings alone cannot tell.
    SsrResolveConstants MakeSsrResolveConstants(const SsrDeclare& args, bool historyValid)
    {
        SsrResolveConstants c;
        ViewRect(args, c.viewRect);
        c.texelSize[0] = 1.0f / static_cast<f32>(args.width);
        c.texelSize[1] = 1.0f / static_cast<f32>(args.height);
        const SsrSettings& s = args.settings;
        c.historyWeight = s.more[0];
        // Passed as a float so that the shader can multiply by it as well as test it.
        c.historyValid = historyValid ? 1.0f : 0.0f;
        c.velocityScale = s.more[1];
        c.depthReject = s.more[2];
        c.temporal = s.temporal != 0 ? 1u : 0u;
        c.mode = static_cast<u32>(s.reserved);
        c.blurRadius = s.more[3];
        return c;
    }

    // Creates no GPU objects; until Init succeeds there are no pipelines to draw with.
    SsrPass::SsrPass(rhi::Device* device, shaders::ShaderSystem* shaderSystem)
        : m_device(device), m_shaderSystem(shaderSystem), m_traceBindGroups(core::DefaultAllocator()),
          m_resolveBindGroups(core::DefaultAllocator()), m_retiredBindGroups(core::DefaultAllocator())
    {
    }

    SsrPass::SsrPass(const RenderObjectArgs& args) : SsrPass(args.device, args.shaders) {}

    SsrPass::~SsrPass()
    {
        // The members then go in reverse order: the retired list, the resolve cache, the trace cache.
        Release();
    }

    // Stops at the first failure and leaves what was already created in the members, where Release
    // finds it. Each pipeline layout has to exist before the pipeline that uses it.
    core::ErrorCode SsrPass::Init()
    {
        // The depth (texture 1) is read unfiltered.
        if (!post::CreateLayouts(m_device, 4, 2, sizeof(SsrTraceConstants), "ssr.traceLayout", &m_traceLayout, &m_tracePipelineLayout,
                                 1u << 1))
            return core::ErrorCode::Unknown;
        // The nearest sampler is bound first and the linear one second, in both passes.
        m_sampler = post::CreateClampSampler(m_device, rhi::FilterMode::Nearest, "ssr.sampler");
        m_linearSampler = post::CreateClampSampler(m_device, rhi::FilterMode::Linear, "ssr.linear");
        if (m_sampler == nullptr || m_linearSampler == nullptr)
            return core::ErrorCode::Unknown;
        rhi::ColorTargetState hdr = post::ColorTarget(rhi::TextureFormat::RGBA16Float);
        m_tracePipeline = post::CreateFullScreenPipeline(m_device, m_shaderSystem, "ssr", m_tracePipelineLayout,
                                                         core::Span<const rhi::ColorTargetState>(&hdr, 1), nullptr, "ssr");
        if (m_tracePipeline == nullptr)
            return core::ErrorCode::Unknown;
        // Four textures and two samplers again: reflection, previous history, velocity and colour,
        // in the order ExecuteResolve binds them.
        if (!post::CreateLayouts(m_device, 4, 2, sizeof(SsrResolveConstants), "ssr.resolveLayout", &m_resolveLayout,
                                 &m_resolvePipelineLayout))
            return core::ErrorCode::Unknown;
        // The resolve writes the visible result and the new history together, so its pipeline
        // needs two targets of the same format.
        rhi::ColorTargetState two[2] = {hdr, hdr};
        m_resolvePipeline = post::CreateFullScreenPipeline(m_device, m_shaderSystem, "ssr_resolve", m_resolvePipelineLayout,
                                                           core::Span<const rhi::ColorTargetState>(two, 2), nullptr, "ssr_resolve");
        // Built from these revisions: the first declaration has nothing to rebuild.
        m_shaderRevision = m_shaderSystem->Revision("ssr_resolve") + m_shaderSystem->Revision("ssr");
        return m_resolvePipeline != nullptr ? core::ErrorCode::Ok : core::ErrorCode::Unknown;
    }

    // Replaces only the pipelines. The layouts stay, so cached bind groups still fit the new
    // pipelines. A failed build leaves a null member, which Declare takes as a sign to skip the
    // pass.
    void SsrPass::BuildPipelines()
    {
        // Frames in flight may still draw with the pipelines being replaced.
        post::RetirePipeline(m_device, m_destroyQueue, m_tracePipeline);
        post::RetirePipeline(m_device, m_destroyQueue, m_resolvePipeline);
        rhi::ColorTargetState hdr = post::ColorTarget(rhi::TextureFormat::RGBA16Float);
        m_tracePipeline = post::CreateFullScreenPipeline(m_device, m_shaderSystem, "ssr", m_tracePipelineLayout,
                                                         core::Span<const rhi::ColorTargetState>(&hdr, 1), nullptr, "ssr");
        rhi::ColorTargetState two[2] = {hdr, hdr};
        m_resolvePipeline = post::CreateFullScreenPipeline(m_device, m_shaderSystem, "ssr_resolve", m_resolvePipelineLayout,
                                                           core::Span<const rhi::ColorTargetState>(two, 2), nullptr, "ssr_resolve");
    }

    // Drops the history's contents but keeps its textures, so the slot's next declaration starts
    // without blending and without reallocating. Slots out of range are ignored.
    void SsrPass::InvalidateHistory(u32 slot)
    {
        if (slot < kHistorySlots)
            m_history[slot].valid = false;
    }

    // Takes over a bind group that earlier command buffers may still use. The count of 4 means it
    // survives three ageing steps and is destroyed in the fourth.
    void SsrPass::Retire(rhi::BindGroup* group)
    {
        if (group != nullptr)
            m_retiredBindGroups.PushBack(RetiredBindGroup{group, 4});
    }

    // Ages the retired groups by one frame. Several views can declare in the same frame, so a
    // repeated frame number returns at once; otherwise the countdown would run once per view and
    // end too early.
    void SsrPass::RetireBindGroups(u32 frameIndex)
    {
        if (static_cast<i32>(frameIndex) == m_lastAgedFrame)
            return;
        m_lastAgedFrame = static_cast<i32>(frameIndex);
        usize kept = 0;
        for (usize i = 0; i < m_retiredBindGroups.Size(); ++i)
        {
            RetiredBindGroup entry = m_retiredBindGroups[i];
            if (entry.framesLeft > 1)
            {
                --entry.framesLeft;
                // Survivors move to the front in place; kept never passes i, so no unread entry is
                // overwritten.
                m_retiredBindGroups[kept++] = entry;
            }
            else if (entry.group != nullptr)
                m_device->DestroyBindGroup(&entry.group);
        }
        m_retiredBindGroups.Resize(kept);
    }

    // Destroys immediately, so the GPU must be done with the slot. The null checks let it also
    // clean up a slot that EnsureHistory filled only in part.
    void SsrPass::ReleaseHistory(SsrHistorySlot& slot)
    {
        for (u32 i = 0; i < 2; ++i)
        {
            // The view goes before the texture it refers to.
            if (slot.views[i] != nullptr)
                m_device->DestroyTextureView(&slot.views[i]);
            if (slot.textures[i] != nullptr)
                m_device->DestroyTexture(&slot.textures[i]);
            slot.states[i] = 0;
        }
        slot.width = slot.height = 0;
        slot.current = 0;
        slot.valid = false;
    }

    bool SsrPass::EnsureHistory(SsrHistorySlot& slot, u32 width, u32 height)
    {
        // A first texture that is present implies a complete pair with views, because a failed
        // creation releases everything again.
        if (slot.textures[0] != nullptr && slot.width == width && slot.height == height)
            return true;
        // The old textures may still be read by a frame in flight: wait for the device once.
        if (slot.textures[0] != nullptr)
            m_device->WaitIdle();
        ReleaseHistory(slot);
        for (u32 i = 0; i < 2; ++i)
        {
            rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::RGBA16Float, width, height, 1, "ssr.history");
            rhi::TextureViewDesc viewDesc;
            viewDesc.dimension = rhi::TextureViewDimension::View2D;
            if (m_device->CreateTexture(desc, &slot.textures[i]) != core::ErrorCode::Ok || slot.textures[i] == nullptr ||
                m_device->CreateTextureView(slot.textures[i], viewDesc, &slot.views[i]) != core::ErrorCode::Ok || slot.views[i] == nullptr)
            {
                ReleaseHistory(slot);
                return false;
            }
            // New textures have no contents, so their first import starts from Undefined, and the
            // slot stays invalid until a resolve has been declared.
            slot.states[i] = rhi::ResourceState::Undefined;
        }
        slot.width = width;
        slot.height = height;
        slot.current = 0;
        slot.valid = false;
        return true;
    }

    // Records both passes and returns the resolved scene texture, or the untouched input colour
    // when the pass cannot run, so a caller can use the result either way.
    RenderGraphResource SsrPass::Declare(RenderGraph& graph, const SsrDeclare& args)
    {
        if (args.width == 0 || args.height == 0 || args.historySlot >= kHistorySlots || m_shaderSystem == nullptr)
            return args.color;
        // The sum changes when either shader gets a new revision, which makes one stored number
        // enough to notice a reload.
        u64 sum = m_shaderSystem->Revision("ssr_resolve") + m_shaderSystem->Revision("ssr");
        if (sum != m_shaderRevision)
        {
            BuildPipelines();
            // Stored even if the rebuild failed, so the attempt and its warning are not repeated
            // each frame; the next shader change tries again.
            m_shaderRevision = sum;
            if (m_tracePipeline == nullptr || m_resolvePipeline == nullptr)
                core::Log(core::LogLevel::Warning, "Render",
                          "SSR pipelines failed to rebuild after shader reload - the pass is OFF (shader/binary mismatch? restart with a "
                          "rebuilt editor)");
        }
        if (m_tracePipeline == nullptr || m_resolvePipeline == nullptr)
            return args.color;
        RetireBindGroups(static_cast<u32>(args.frameNumber));

        RenderGraphTextureDesc desc(kHdr, args.width, args.height);
        // Taken before any pass is added, so that PassesComplete below receives the index where
        // this pair begins.
        const u32 firstPass = graph.PassCount();
        RenderGraphResource reflection = graph.CreateTexture("ssr.refl", desc);
        SsrTraceConstants trace = MakeSsrTraceConstants(args);
        RenderGraph* graphPtr = &graph;
        RenderGraphResource traceInputs[4] = {args.color, args.depth, args.normal, args.material};
        graph.AddPass("ssr.trace", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            const f32 clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            b.SetColorAttachment(0, reflection, rhi::LoadOp::Clear, rhi::StoreOp::Store, clear);
            for (RenderGraphResource input : traceInputs)
                b.ReadTexture(input);
            b.SetViewport(0, 0, args.width, args.height);
            b.SetNeverCull();
            // Handles and constants are captured by value because Declare's locals are gone by the
            // time the graph runs this. The pass object and the graph are held by pointer and must
            // still exist then.
            b.SetExecute([this, graphPtr, traceInputs, trace](rhi::RenderPassEncoder& pass) { ExecuteTrace(pass, *graphPtr, traceInputs, trace); });
        });

        SsrHistorySlot& slot = m_history[args.historySlot];
        // Comes before the imports below, since a size change replaces the textures and resets
        // current and valid.
        if (!EnsureHistory(slot, args.width, args.height))
            return args.color;
        RenderGraphResource scene = graph.CreateTexture("ssr.scene", desc);
        // The slot's current texture is written and the other one read. With current = 0, texture
        // 1 is the previous history; the swap at the end makes the next declaration write 1 and
        // read 0.
        u32 c = slot.current, p = c ^ 1u;
        RenderGraphResource histPrev = graph.ImportTexture("ssr.histPrev", slot.textures[p], slot.views[p],
                                                           std::optional<u32>(rhi::ResourceState::ShaderRead), std::optional<u32>(slot.states[p]));
        // The import above used the state left by the last declaration; recording the requested
        // state now gives the next one its starting point.
        slot.states[p] = rhi::ResourceState::ShaderRead;
        RenderGraphResource histCur = graph.ImportTexture("ssr.histCur", slot.textures[c], slot.views[c],
                                                          std::optional<u32>(rhi::ResourceState::RenderTarget), std::optional<u32>(slot.states[c]));
        slot.states[c] = rhi::ResourceState::RenderTarget;
        // A history whose last write was left out (or never executed) holds nothing to blend with.
        SsrResolveConstants resolve = MakeSsrResolveConstants(args, slot.valid && slot.fill.Done());
        // The history view comes from the slot rather than from a graph allocation, so it travels
        // separately from the inputs that are looked up through the graph.
        rhi::TextureView* previous = slot.views[p];
        RenderGraphResource resolveInputs[3] = {reflection, args.velocity, args.color};
        graph.AddPass("ssr.resolve", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            const f32 clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            b.SetColorAttachment(0, scene, rhi::LoadOp::Clear, rhi::StoreOp::Store, clear);
            b.SetColorAttachment(1, histCur, rhi::LoadOp::Clear, rhi::StoreOp::Store, clear);
            b.ReadTexture(reflection);
            b.ReadTexture(histPrev);
            b.ReadTexture(args.velocity);
            b.ReadTexture(args.color);
            // The new history is meant for the slot's next declaration, a use that the reads
            // declared here do not express.
            b.SetNeverCull();
            b.SetExecute([this, graphPtr, resolveInputs, previous, resolve](rhi::RenderPassEncoder& pass) {
                ExecuteResolve(pass, *graphPtr, resolveInputs, previous, resolve);
            });
        });
        // Must follow the Done() query above, which asks about the previous fill and not the one
        // starting here.
        slot.fill.Begin(graph);
        graph.PassesComplete(firstPass, slot.fill);
        slot.current = p;
        slot.valid = true;
        return scene;
    }

    // Draws the trace with a cached bind group when possible. A missing input view or a failed
    // bind group skips the draw, leaving the target at its clear colour.
    void SsrPass::ExecuteTrace(rhi::RenderPassEncoder& pass, RenderGraph& graph, const RenderGraphResource (&inputs)[4],
                               const SsrTraceConstants& constants)
    {
        rhi::TextureView* views[4];
        u64 ids[4];
        for (u32 i = 0; i < 4; ++i)
        {
            views[i] = graph.ViewOf(inputs[i]);
            ids[i] = graph.AllocationIdOf(inputs[i]);
            if (views[i] == nullptr)
                return;
        }
        // View pointers alone cannot prove a match, because a new view may reuse the address of a
        // destroyed one. The allocation ids are folded in order, so exchanging two inputs
        // generally changes the key as well.
        u64 key = ((((ids[0] ^ ids[1]) * kFnvPrime) ^ ids[2]) * kFnvPrime ^ ids[3]) * kFnvPrime;
        // There is one entry per colour view; the other three views are compared inside the entry.
        u64 mapKey = reinterpret_cast<u64>(views[0]);
        TraceEntry* entry = m_traceBindGroups.Find(mapKey);
        rhi::BindGroup* group = nullptr;
        if (entry != nullptr && entry->group != nullptr && entry->key == key && entry->views[0] == views[1] && entry->views[1] == views[2] &&
            entry->views[2] == views[3])
            group = entry->group;
        else
        {
            if (entry != nullptr && entry->group != nullptr)
            {
                Retire(entry->group);
                // Cleared before the new group is created: if creation fails, the map must not
                // keep a pointer that the retired list will destroy.
                entry->group = nullptr;
            }
            rhi::Sampler* samplers[2] = {m_sampler, m_linearSampler};
            group = post::CreateBindGroup(m_device, m_traceLayout, core::Span<rhi::TextureView* const>(views, 4),
                                          core::Span<rhi::Sampler* const>(samplers, 2), "ssr.traceBindGroup");
            if (group == nullptr)
                return;
            TraceEntry fresh;
            fresh.group = group;
            fresh.views[0] = views[1];
            fresh.views[1] = views[2];
            fresh.views[2] = views[3];
            fresh.key = key;
            m_traceBindGroups.InsertOrAssign(mapKey, fresh);
        }
        pass.setPipeline(m_tracePipeline);
        pass.setBindGroup(0, group, {});
        pass.setPushConstants(rhi::ShaderStage::Fragment, 0, sizeof(SsrTraceConstants), &constants);
        // Three vertices form one triangle that covers the whole screen.
        pass.draw(3, 1, 0, 0);
    }

    // Works like ExecuteTrace but is keyed by the history view being read. Since a slot alternates
    // between two views, it settles on two entries instead of replacing one each frame.
    void SsrPass::ExecuteResolve(rhi::RenderPassEncoder& pass, RenderGraph& graph, const RenderGraphResource (&inputs)[3],
                                 rhi::TextureView* previous, const SsrResolveConstants& constants)
    {
        if (previous == nullptr)
            return;
        rhi::TextureView* views[3];
        u64 ids[3];
        for (u32 i = 0; i < 3; ++i)
        {
            views[i] = graph.ViewOf(inputs[i]);
            ids[i] = graph.AllocationIdOf(inputs[i]);
            if (views[i] == nullptr)
                return;
        }
        u64 mapKey = reinterpret_cast<u64>(previous);
        ResolveEntry* entry = m_resolveBindGroups.Find(mapKey);
        rhi::BindGroup* group = nullptr;
        // The ids are compared in full here, so no folded key is needed.
        if (entry != nullptr && entry->group != nullptr && std::memcmp(entry->views, views, sizeof(views)) == 0 &&
            std::memcmp(entry->ids, ids, sizeof(ids)) == 0)
            group = entry->group;
        else
        {
            if (entry != nullptr && entry->group != nullptr)
            {
                Retire(entry->group);
                entry->group = nullptr;
            }
            // The binding order differs from the views array: the previous history goes in second
            // place, between reflection and velocity.
            rhi::TextureView* bound[4] = {views[0], previous, views[1], views[2]};
            rhi::Sampler* samplers[2] = {m_sampler, m_linearSampler};
            group = post::CreateBindGroup(m_device, m_resolveLayout, core::Span<rhi::TextureView* const>(bound, 4),
                                          core::Span<rhi::Sampler* const>(samplers, 2), "ssr.resolveBindGroup");
            if (group == nullptr)
                return;
            ResolveEntry fresh;
            fresh.group = group;
            std::memcpy(fresh.views, views, sizeof(views));
            std::memcpy(fresh.ids, ids, sizeof(ids));
            m_resolveBindGroups.InsertOrAssign(mapKey, fresh);
        }
        pass.setPipeline(m_resolvePipeline);
        pass.setBindGroup(0, group, {});
        pass.setPushConstants(rhi::ShaderStage::Fragment, 0, sizeof(SsrResolveConstants), &constants);
        pass.draw(3, 1, 0, 0);
    }

    // Destroys everything at once, including retired groups whose countdown has not ended, so the
    // GPU must have finished with them. Bind groups and pipelines go before the layouts they were
    // created from.
    void SsrPass::Release()
    {
        if (m_device == nullptr)
            return;
        for (auto& entry : m_traceBindGroups)
            if (entry.value.group != nullptr)
                m_device->DestroyBindGroup(&entry.value.group);
        m_traceBindGroups.Clear();
        for (auto& entry : m_resolveBindGroups)
            if (entry.value.group != nullptr)
                m_device->DestroyBindGroup(&entry.value.group);
        m_resolveBindGroups.Clear();
        for (RetiredBindGroup& retired : m_retiredBindGroups)
            if (retired.group != nullptr)
                m_device->DestroyBindGroup(&retired.group);
        m_retiredBindGroups.Clear();
        for (SsrHistorySlot& slot : m_history)
            ReleaseHistory(slot);
        if (m_tracePipeline != nullptr)
            m_device->DestroyRenderPipeline(&m_tracePipeline);
        if (m_resolvePipeline != nullptr)
            m_device->DestroyRenderPipeline(&m_resolvePipeline);
        if (m_sampler != nullptr)
            m_device->DestroySampler(&m_sampler);
        if (m_linearSampler != nullptr)
            m_device->DestroySampler(&m_linearSampler);
        if (m_tracePipelineLayout != nullptr)
            m_device->DestroyPipelineLayout(&m_tracePipelineLayout);
        if (m_resolvePipelineLayout != nullptr)
            m_device->DestroyPipelineLayout(&m_resolvePipelineLayout);
        if (m_traceLayout != nullptr)
            m_device->DestroyBindGroupLayout(&m_traceLayout);
        if (m_resolveLayout != nullptr)
            m_device->DestroyBindGroupLayout(&m_resolveLayout);
        m_shaderRevision = 0;
    }
} // namespace render
