/*
 * Declares the forward, transparent and world UI raster passes of a view in the render graph. Each
 * declaration states attachments, reads and viewport up front, then installs a callback that runs
 * BundleRecorder::Record once the graph executes the pass. The transparent and world UI passes
 * load colour and use depth read-only, so they build on what earlier passes wrote. The callback
 * copies its inputs but keeps raw pointers to the view, recorder and graph, which must stay alive
 * until execution. Without a graph or a view of non-zero size, no pass is added and kNoPass is
 * returned.
 */
#include "Render/Compose/GeometryPasses.h"

#include "Render/Compose/PassHelpers.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Frame/RenderView.h"
#include "Render/Graph/RenderGraph.h"

namespace render
{
    namespace
    {
        constexpr f32 kOpaqueBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};

        bool ZeroSize(const RenderView* view) { return view == nullptr || view->Width() == 0 || view->Height() == 0; }

        void SetViewport(RenderGraphPassBuilder& b, const RenderView& view)
        {
            const ViewportRect& v = view.Viewport();
            // The origin may be negative while the builder takes unsigned values, so -8 becomes 0
            // here instead of wrapping to a huge number.
            b.SetViewport(v.x > 0 ? static_cast<u32>(v.x) : 0u, v.y > 0 ? static_cast<u32>(v.y) : 0u, v.width, v.height);
        }

        // The shadow maps, light grid, probes and environment the lit passes sample.
        void ReadLightingInputs(RenderGraphPassBuilder& b, const GeometryPassSetup& s, bool probeAtlas)
        {
            // Handles are optional, and a feature that is absent simply declares no read.
            // Declaring a read is how the graph learns that this pass depends on whichever pass
            // writes the resource, so a newly sampled resource needs an entry here too.
            if (s.shadows.cascadeMapHandle.IsValid())
                b.ReadTexture(s.shadows.cascadeMapHandle);
            if (s.shadows.atlasHandle.IsValid())
                b.ReadTexture(s.shadows.atlasHandle);
            if (s.lightGrid.lightBuffer.IsValid())
                b.ReadBuffer(s.lightGrid.lightBuffer);
            if (s.lightGrid.gridBuffer.IsValid())
                b.ReadBuffer(s.lightGrid.gridBuffer);
            if (s.lightGrid.indexBuffer.IsValid())
                b.ReadBuffer(s.lightGrid.indexBuffer);
            if (s.probesOn && s.probeBuffer.IsValid())
                b.ReadBuffer(s.probeBuffer);
            if (s.environment.present)
            {
                if (s.environment.prefilteredHandle.IsValid())
                    b.ReadTexture(s.environment.prefilteredHandle);
                if (s.environment.brdfHandle.IsValid())
                    b.ReadTexture(s.environment.brdfHandle);
                if (s.environment.shHandle.IsValid())
                    b.ReadBuffer(s.environment.shHandle);
            }
            // Requested by the forward pass only; the transparent pass passes false.
            if (probeAtlas && s.probeAtlas.IsValid())
                b.ReadTexture(s.probeAtlas);
        }

        // Flattens the setup into what Record needs. World UI keeps the default lighting, shadow,
        // environment and probe fields, in line with its pass, which declares no lighting reads.
        // The depth view is left for the execute callback to fill.
        BundlePassInputs Inputs(const GeometryPassSetup& s, BundlePassKind kind)
        {
            BundlePassInputs in;
            in.frameIndex = s.frameIndex;
            in.viewIndex = s.viewIndex;
            in.viewProjection = s.viewProjection;
            in.previousViewProjection = s.previousViewProjection;
            in.jitter = s.jitter;
            in.previousJitter = s.previousJitter;
            in.kind = kind;
            in.colorFormat = s.colorFormat;
            in.sampleCount = s.sampleCount;
            if (kind != BundlePassKind::WorldUi)
            {
                in.lightGrid = s.lightGrid;
                in.shadows = s.shadows;
                in.environment = s.environment;
                in.probesOn = s.probesOn;
                in.firstProbe = s.firstProbe;
                in.probeCount = s.probeCount;
            }
            return in;
        }

        // The execute every bundle pass installs: the recorder fills the pass's bundle list.
        void InstallRecording(RenderGraphPassBuilder& b, const GeometryPassTools& tools, const GeometryPassSetup& setup, BundlePassKind kind)
        {
            // Everything the callback needs is copied into locals, because the references to tools
            // and setup may be gone by the time the graph runs.
            GeometryPassTools t = tools;
            BundlePassInputs in = Inputs(setup, kind);
            const RenderView* view = setup.view;
            RenderGraphResource depth = setup.depth;
            b.SetBundleExecute([t, in, view, depth](rhi::CommandEncoder& encoder, core::Array<rhi::RenderBundle*>& bundles) mutable {
                if (t.recorder == nullptr || view == nullptr)
                    return;
                // The handle is turned into a view during execution rather than at declaration.
                // Writing it into the captured inputs is why the lambda is mutable.
                if (in.kind == BundlePassKind::Transparent && t.graph != nullptr)
                    in.depthView = t.graph->ViewOf(depth);
                t.recorder->Record(*view, t.renderers, encoder, in, bundles);
            });
        }
    } // namespace

    // Stops at the first item in the group. The number tested has to equal the value of
    // BundlePassKind::WorldUi, since Record gathers by that value; otherwise the pass could be
    // declared with nothing to draw, or left out with items waiting.
    bool ViewHasWorldUi(const RenderView& view)
    {
        const RenderPhaseRegistry& phases = RenderPhaseRegistry::Get();
        for (const RenderView::DrawEntry& entry : view.DrawList())
            if (entry.item != nullptr && phases.PassGroup(entry.item->phase) == 2)
                return true;
        return false;
    }

    u32 DeclareForwardPass(const GeometryPassTools& tools, const GeometryPassSetup& setup)
    {
        if (ZeroSize(setup.view) || tools.graph == nullptr)
            return kNoPass;
        // The setup lambda refers to the caller's objects, so it is valid only during this call;
        // whatever must last longer is copied by InstallRecording.
        return AddPassWithSetup(*tools.graph, "forward", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            const core::Float4& c = setup.view->Desc().clearColor;
            f32 clear[4] = {c.x, c.y, c.z, c.w};
            b.SetColorAttachment(0, setup.color, setup.clearColor ? rhi::LoadOp::Clear : rhi::LoadOp::Load, rhi::StoreOp::Store, clear,
                                 setup.colorRange);
            const RenderGraphResource gbuffer[4] = {setup.normal, setup.velocity, setup.material, setup.albedo};
            // Slot 0 is the scene colour, so target i goes to slot i + 1: normal 1, velocity 2,
            // material 3, albedo 4. This order must stay in step with the colour formats in
            // Record.
            for (u32 i = 0; i < 4; ++i)
                if (gbuffer[i].IsValid())
                    b.SetColorAttachment(i + 1, gbuffer[i], rhi::LoadOp::Clear, rhi::StoreOp::Store, kOpaqueBlack);
            // Depth is reversed, so clearing to 0 means the far plane. With clearDepth off,
            // existing depth is kept, for instance from a prepass.
            b.SetDepthAttachment(setup.depth, setup.clearDepth ? rhi::LoadOp::Clear : rhi::LoadOp::Load, rhi::StoreOp::Store, 0.0f);
            ReadLightingInputs(b, setup, true);
            SetViewport(b, *setup.view);
            // Keeps the graph from dropping the pass when no later pass reads its outputs.
            b.SetSideEffects();
            InstallRecording(b, tools, setup, BundlePassKind::Forward);
        });
    }

    u32 DeclareTransparentPass(const GeometryPassTools& tools, const GeometryPassSetup& setup)
    {
        if (ZeroSize(setup.view) || tools.graph == nullptr)
            return kNoPass;
        return AddPassWithSetup(*tools.graph, "transparent", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, setup.color, rhi::LoadOp::Load, rhi::StoreOp::Store, kOpaqueBlack, setup.colorRange);
            // Read-only depth lets the pass test against the scene depth and also sample it
            // through the view resolved in InstallRecording.
            b.SetDepthAttachmentReadOnly(setup.depth);
            ReadLightingInputs(b, setup, false);
            SetViewport(b, *setup.view);
            b.SetSideEffects();
            InstallRecording(b, tools, setup, BundlePassKind::Transparent);
        });
    }

    u32 DeclareWorldUiPass(const GeometryPassTools& tools, const GeometryPassSetup& setup)
    {
        // ViewHasWorldUi comes last because it dereferences the view, which ZeroSize has by then
        // shown to be non-null.
        if (ZeroSize(setup.view) || tools.graph == nullptr || !ViewHasWorldUi(*setup.view))
            return kNoPass;
        return AddPassWithSetup(*tools.graph, "worldui", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            const core::Float4& c = setup.view->Desc().clearColor;
            f32 clear[4] = {c.x, c.y, c.z, c.w};
            b.SetColorAttachment(0, setup.color, rhi::LoadOp::Load, rhi::StoreOp::Store, clear);
            b.SetDepthAttachmentReadOnly(setup.depth);
            SetViewport(b, *setup.view);
            b.SetSideEffects();
            InstallRecording(b, tools, setup, BundlePassKind::WorldUi);
        });
    }
} // namespace render
