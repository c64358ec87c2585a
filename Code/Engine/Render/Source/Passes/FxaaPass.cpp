/*
 * Holds two screen passes, the FXAA filter and a debug blit that shows a colour or depth texture,
 * both built the same way. Declare gets a pipeline for the target's format, packs the constants
 * and adds a graph pass; its callback calls Execute, which looks up the source's view, gets a bind
 * group from the slot table and draws one triangle. ScreenPassSlot gives both their slot, so that
 * each frame in flight and view has its own bind group. Init has to succeed before either can
 * draw.
 */
#include "Render/Passes/FxaaPass.h"

#include "Render/Passes/PostHelpers.h"
#include "Render/Frame/RenderViewDesc.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/ToneMappingPass.h"
#include "Rhi/Interfaces.h"


namespace render::post
{
    // Numbers the slots by frame first, then by view. With 2 frames in flight, frame 5 and view 3
    // give 5 % 2 + 2 * 3 = 7; view 8 wraps to view 0. Eight frames in flight reach 7 + 8 * 7 = 63,
    // the last of the 64 slots; with more, a slot can fall outside the table, and Execute then
    // skips the draw.
    u32 ScreenPassSlot(u32 framesInFlight, u32 frameCounter, u32 viewIndex)
    {
        u32 frames = framesInFlight == 0 ? 1 : framesInFlight;
        return frameCounter % frames + frames * (viewIndex & 7);
    }

    namespace
    {
        // Shared by both passes' Release. It destroys the groups at once, so no frame in flight
        // may still use them, and resets each slot so that a second call finds nothing.
        void ReleaseTables(rhi::Device* device, FormatPipelineCache& pipelines, ViewBindGroupSlot (&slots)[64])
        {
            if (device == nullptr)
                return;
            for (ViewBindGroupSlot& slot : slots)
            {
                if (slot.group != nullptr)
                    device->DestroyBindGroup(&slot.group);
                slot = ViewBindGroupSlot();
            }
            pipelines.Release(device);
        }
    } // namespace

    // --- FXAA ---

    FxaaPass::FxaaPass(const RenderObjectArgs& args) : FxaaPass(args.device, args.shaders, args.framesInFlight) {}

    FxaaPass::FxaaPass(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight)
        : m_device(device), m_shaders(shaders), m_framesInFlight(framesInFlight == 0 ? 1 : framesInFlight), m_pipelines("fxaa", "fxaa")
    {
    }

    FxaaPass::~FxaaPass() { Release(); }

    core::ErrorCode FxaaPass::Init()
    {
        // One texture and one sampler, as Execute binds them.
        if (!CreateLayouts(m_device, 1, 1, sizeof(FxaaConstants), "fxaa.layout", &m_layout, &m_pipelineLayout))
            return core::ErrorCode::Unknown;
        m_sampler = CreateClampSampler(m_device, rhi::FilterMode::Linear, "fxaa.sampler");
        return m_sampler != nullptr ? core::ErrorCode::Ok : core::ErrorCode::Unknown;
    }

    // Also run by the destructor. The bind groups go before the sampler and the layout they were
    // made with.
    void FxaaPass::Release()
    {
        if (m_device == nullptr)
            return;
        ReleaseTables(m_device, m_pipelines, m_slots);
        if (m_sampler != nullptr)
            m_device->DestroySampler(&m_sampler);
        DestroyLayouts(m_device, m_layout, m_pipelineLayout);
    }

    rhi::RenderPipeline* FxaaPass::GetPipeline(u32 format)
    {
        return m_pipelines.Get(m_device, m_shaders, m_destroyQueue, m_pipelineLayout, format);
    }

    // Gathers the shader's constants. The scale and offset are those of the viewport within the
    // source texture, which may be larger than the part in use.
    FxaaConstants FxaaPass::MakeConstants(const FxaaDeclare& args) const
    {
        FxaaConstants c;
        c.rcpFrame[0] = args.texelSize.x;
        c.rcpFrame[1] = args.texelSize.y;
        c.uvScale[0] = args.viewportScale.x;
        c.uvScale[1] = args.viewportScale.y;
        c.uvOffset[0] = args.viewportOffset.x;
        c.uvOffset[1] = args.viewportOffset.y;
        c.subpixel = args.subpixel;
        // The flag is the inverse of the test: 0 for a format that TonemapEncodesSrgb accepts, 1
        // for the others.
        c.linearTarget = TonemapEncodesSrgb(args.format) ? 0.0f : 1.0f;
        return c;
    }

    // Adds the filter pass from `input` to `output`. Without a pipeline no pass is added and the
    // output is left untouched.
    void FxaaPass::Declare(RenderGraph& graph, const FxaaDeclare& args)
    {
        rhi::RenderPipeline* pipeline = GetPipeline(args.format);
        if (pipeline == nullptr)
            return;
        u32 slot = ScreenPassSlot(m_framesInFlight, args.frameIndex, args.viewIndex);
        m_lastSlot = slot;
        FxaaConstants constants = MakeConstants(args);
        // Opaque black unless the view description brings its own colour; it matters only when
        // `args.clear` is set.
        f32 clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        if (args.desc != nullptr)
        {
            clear[0] = args.desc->clearColor.x;
            clear[1] = args.desc->clearColor.y;
            clear[2] = args.desc->clearColor.z;
            clear[3] = args.desc->clearColor.w;
        }
        RenderGraph* graphPtr = &graph;
        RenderGraphResource source = args.input;
        graph.AddPass("fxaa", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            // Without a requested clear the old contents are loaded, which keeps what lies outside
            // this viewport, such as another view on the same target.
            if (args.clear)
                b.SetColorAttachment(0, args.output, rhi::LoadOp::Clear, rhi::StoreOp::Store, clear);
            else
                b.SetColorAttachment(0, args.output, rhi::LoadOp::Load, rhi::StoreOp::Store);
            b.ReadTexture(source);
            b.SetViewport(args.x, args.y, args.width, args.height);
            b.SetNeverCull();
            // Constants and handles are copied, but the graph and this pass are held by pointer,
            // so both must live until the graph has executed.
            b.SetExecute([this, graphPtr, source, pipeline, slot, constants](rhi::RenderPassEncoder& pass) {
                Execute(pass, *graphPtr, source, pipeline, slot, constants);
            });
        });
    }

    // Records the draw. The source is looked up here and not in Declare, because the graph's
    // texture behind the handle is needed only now; without a bind group the pass draws nothing.
    void FxaaPass::Execute(rhi::RenderPassEncoder& pass, RenderGraph& graph, RenderGraphResource source, rhi::RenderPipeline* pipeline,
                           u32 slot, const FxaaConstants& constants)
    {
        if (slot >= kBindGroupSlots)
            return;
        // The allocation id goes in with the view, so that the slot can tell a new texture from an
        // old one at the same address.
        rhi::BindGroup* group =
            SlotBindGroup(m_device, m_layout, m_slots[slot], graph.ViewOf(source), graph.AllocationIdOf(source), m_sampler, "fxaa.bindGroup");
        if (group == nullptr)
            return;
        pass.setPipeline(pipeline);
        pass.setBindGroup(0, group, {});
        pass.setPushConstants(rhi::ShaderStage::Fragment, 0, sizeof(FxaaConstants), &constants);
        pass.draw(3, 1, 0, 0);
    }

    // --- debug blit ---

    DebugBlitPass::DebugBlitPass(const RenderObjectArgs& args) : DebugBlitPass(args.device, args.shaders, args.framesInFlight) {}

    DebugBlitPass::DebugBlitPass(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight)
        : m_device(device), m_shaders(shaders), m_framesInFlight(framesInFlight == 0 ? 1 : framesInFlight),
          m_pipelines("debug_blit", "debug.blit")
    {
    }

    DebugBlitPass::~DebugBlitPass() { Release(); }

    core::ErrorCode DebugBlitPass::Init()
    {
        // No sampler in this layout, which is why Execute hands a null one to SlotBindGroup.
        if (!CreateLayouts(m_device, 1, 0, sizeof(DebugBlitConstants), "debug_blit.layout", &m_layout, &m_pipelineLayout, 1u))
            return core::ErrorCode::Unknown;
        return core::ErrorCode::Ok;
    }

    void DebugBlitPass::Release()
    {
        if (m_device == nullptr)
            return;
        ReleaseTables(m_device, m_pipelines, m_slots);
        DestroyLayouts(m_device, m_layout, m_pipelineLayout);
    }

    // Gathers the blit's constants; a view without name and lens settings gets the defaults of
    // ViewNameAndLens.
    DebugBlitConstants DebugBlitPass::MakeConstants(const DebugBlitDeclare& args) const
    {
        DebugBlitConstants c;
        c.sourceSize[0] = args.sourceWidth;
        c.sourceSize[1] = args.sourceHeight;
        ViewNameAndLens defaults;
        const ViewNameAndLens& lens = args.nameAndLens != nullptr ? *args.nameAndLens : defaults;
        c.range[0] = lens.valueB;
        c.range[1] = lens.valueC;
        c.nearFar[0] = lens.nearZ;
        c.nearFar[1] = lens.farZ;
        // The low three bits choose the mode, and 16 is added for a depth source with `valueE`
        // set. With valueD 10 the mode is 10 & 7 = 2, or 18 with the flag; the two parts can't
        // overlap, as the first is at most 7.
        c.mode = (lens.valueD & 7u) + (args.isDepth && lens.valueE != 0 ? 16u : 0u);
        return c;
    }

    // Adds a pass that draws the source into the given rectangle of the target. Without a pipeline
    // it adds none.
    void DebugBlitPass::Declare(RenderGraph& graph, const DebugBlitDeclare& args)
    {
        rhi::RenderPipeline* pipeline = m_pipelines.Get(m_device, m_shaders, m_destroyQueue, m_pipelineLayout, args.format);
        if (pipeline == nullptr)
            return;
        u32 slot = ScreenPassSlot(m_framesInFlight, args.frameIndex, args.viewIndex);
        m_lastSlot = slot;
        DebugBlitConstants constants = MakeConstants(args);
        RenderGraph* graphPtr = &graph;
        RenderGraphResource source = args.source;
        bool depth = args.isDepth;
        graph.AddPass("debug.blit", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            // Loaded, so the rest of the target around the rectangle survives.
            b.SetColorAttachment(0, args.target, rhi::LoadOp::Load, rhi::StoreOp::Store);
            // Depth sources are declared as depth reads, in step with the view that Execute picks
            // for them.
            if (depth)
                b.ReadDepth(source);
            else
                b.ReadTexture(source);
            b.SetViewport(args.x, args.y, args.width, args.height);
            b.SetNeverCull();
            b.SetExecute([this, graphPtr, source, depth, pipeline, slot, constants](rhi::RenderPassEncoder& pass) {
                Execute(pass, *graphPtr, source, depth, pipeline, slot, constants);
            });
        });
    }

    // Records the blit. `depth` must be the same flag that Declare used for its read, since it
    // selects the view here.
    void DebugBlitPass::Execute(rhi::RenderPassEncoder& pass, RenderGraph& graph, RenderGraphResource source, bool depth,
                                rhi::RenderPipeline* pipeline, u32 slot, const DebugBlitConstants& constants)
    {
        if (slot >= kBindGroupSlots)
            return;
        // Prefers the view with the depth aspect alone. Colour sources, and depth sources for
        // which the graph has no such view, fall back to the ordinary view.
        rhi::TextureView* view = depth ? graph.DepthOnlyViewOf(source) : nullptr;
        if (view == nullptr)
            view = graph.ViewOf(source);
        rhi::BindGroup* group = SlotBindGroup(m_device, m_layout, m_slots[slot], view, graph.AllocationIdOf(source), nullptr, "debug_blit.bindGroup");
        if (group == nullptr)
            return;
        pass.setPipeline(pipeline);
        pass.setBindGroup(0, group, {});
        pass.setPushConstants(rhi::ShaderStage::Fragment, 0, sizeof(DebugBlitConstants), &constants);
        pass.draw(3, 1, 0, 0);
    }
} // namespace render::post
