/*
 * Adds single passes to a render graph: world UI, shadow cascade, depth prepass, scene overlay,
 * shadow atlas and resolve. Each helper declares its attachments at once. Except for the resolve,
 * it then copies its setup into an execute callback that later calls the draw or record function
 * held in that copy. With a null function the pass still runs its load and store operations but
 * draws nothing. Pointers inside a setup are copied as pointers, so their targets must live until
 * the graph executes.
 */
#include "Render/Compose/PassHelpers.h"

#include "Render/Frame/RenderView.h"

namespace render
{
    namespace
    {
        // Fills the clear colour argument of passes that load their colour, so the value is not
        // applied there.
        constexpr f32 kOpaqueBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        // Reversed depth: the far plane is 0.
        constexpr f32 kFarDepth = 0.0f;

        // Narrows an attachment to a single array layer, so a clear leaves the other layers alone.
        SubresourceRange Layer(u32 layer) { return SubresourceRange{0, 0, layer, 1}; }

        void SetViewViewport(RenderGraphPassBuilder& b, const RenderView& view)
        {
            const ViewportRect& v = view.Viewport();
            // Negative origins become 0 before the cast to unsigned, which would otherwise wrap.
            b.SetViewport(v.x > 0 ? static_cast<u32>(v.x) : 0u, v.y > 0 ? static_cast<u32>(v.y) : 0u, v.width, v.height);
        }
    } // namespace

    u32 AddWorldUiPass(RenderGraph& graph, core::StringView name, RenderGraphPassType kind, const WorldUiPassSetup& setup)
    {
        return graph.AddPass(name, kind, [&](RenderGraphPassBuilder& b) {
            f32 clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            // The view is optional: without one, no viewport is declared and the clear colour
            // stays opaque black. That colour has no effect while the attachment below is loaded.
            if (setup.view != nullptr)
            {
                const core::Float4& c = setup.view->Desc().clearColor;
                clear[0] = c.x, clear[1] = c.y, clear[2] = c.z, clear[3] = c.w;
                SetViewViewport(b, *setup.view);
            }
            b.SetColorAttachment(0, setup.color, rhi::LoadOp::Load, rhi::StoreOp::Store, clear);
            b.SetDepthAttachmentReadOnly(setup.depth);
            b.SetSideEffects();
            // setup is a reference to the caller's object, so the callback gets its own copy,
            // which is also what record receives.
            WorldUiPassSetup captured = setup;
            b.SetBundleExecute([captured](rhi::CommandEncoder& encoder, core::Array<rhi::RenderBundle*>& bundles) {
                if (captured.record != nullptr)
                    captured.record(encoder, bundles, captured);
            });
        });
    }

    u32 AddShadowCascadePass(RenderGraph& graph, core::StringView name, RenderGraphPassType kind, const ShadowCascadePassSetup& setup)
    {
        return graph.AddPass(name, kind, [&](RenderGraphPassBuilder& b) {
            // Each cascade is a pass of its own that clears only its layer. No side effects are
            // declared, so the pass depends on a later read of the map to be kept, such as the one
            // the lit passes declare.
            b.SetDepthAttachment(setup.cascadeMap, rhi::LoadOp::Clear, rhi::StoreOp::Store, kFarDepth, Layer(setup.cascadeLayer));
            b.SetViewport(0, 0, setup.resolution, setup.resolution);
            ShadowCascadePassSetup captured = setup;
            b.SetExecute([captured](rhi::RenderPassEncoder& pass) {
                if (captured.draw != nullptr)
                    captured.draw(pass, captured);
            });
        });
    }

    u32 AddDepthPrepass(RenderGraph& graph, core::StringView name, RenderGraphPassType kind, const DepthPrepassSetup& setup)
    {
        return graph.AddPass(name, kind, [&](RenderGraphPassBuilder& b) {
            b.SetDepthAttachment(setup.depth, rhi::LoadOp::Clear, rhi::StoreOp::Store, kFarDepth);
            if (setup.view != nullptr)
                SetViewViewport(b, *setup.view);
            // Without keep, the graph is free to drop the prepass when nothing uses its depth;
            // keep forces it to run.
            if (setup.keep)
                b.SetSideEffects();
            DepthPrepassSetup captured = setup;
            b.SetExecute([captured](rhi::RenderPassEncoder& pass) {
                if (captured.draw != nullptr)
                    captured.draw(pass, captured);
            });
        });
    }

    u32 AddSceneOverlayPass(RenderGraph& graph, core::StringView name, RenderGraphPassType kind, const SceneOverlayPassSetup& setup)
    {
        return graph.AddPass(name, kind, [&](RenderGraphPassBuilder& b) {
            // Overlays are drawn over the finished colour, hence the load. If no depth-stencil
            // handle is given, the pass has colour only.
            b.SetColorAttachment(0, setup.color, rhi::LoadOp::Load, rhi::StoreOp::Store, kOpaqueBlack);
            // The overlays' own depth lives for this pass only.
            if (setup.depthStencil.IsValid())
                b.SetDepthAttachment(setup.depthStencil, rhi::LoadOp::Clear, rhi::StoreOp::Discard, kFarDepth, {}, rhi::LoadOp::Clear,
                                     rhi::StoreOp::Discard, 0);
            b.SetSideEffects();
            SceneOverlayPassSetup captured = setup;
            b.SetExecute([captured](rhi::RenderPassEncoder& pass) {
                if (captured.draw != nullptr)
                    captured.draw(pass, captured);
            });
        });
    }

    u32 AddShadowAtlasPass(RenderGraph& graph, core::StringView name, RenderGraphPassType kind, const ShadowAtlasPassSetup& setup)
    {
        return graph.AddPass(name, kind, [&](RenderGraphPassBuilder& b) {
            // A clear covers the whole layer, not just one tile. A pass that adds a tile to a
            // layer already drawn in must therefore set load, or the earlier tiles are lost.
            b.SetDepthAttachment(setup.atlas, setup.load ? rhi::LoadOp::Load : rhi::LoadOp::Clear, rhi::StoreOp::Store, kFarDepth,
                                 Layer(setup.atlasLayer));
            // The viewport is one tile in size at the layer's origin; placing a tile elsewhere is
            // left to the draw function.
            b.SetViewport(0, 0, setup.tileSize, setup.tileSize);
            ShadowAtlasPassSetup captured = setup;
            b.SetExecute([captured](rhi::RenderPassEncoder& pass) {
                if (captured.draw != nullptr)
                    captured.draw(pass, captured);
            });
        });
    }

    u32 AddResolvePass(RenderGraph& graph, core::StringView name, RenderGraphPassType kind, const ResolvePassSetup& setup)
    {
        return graph.AddPass(name, kind, [&](RenderGraphPassBuilder& b) {
            // Loading keeps the samples that earlier passes rendered; a clear would wipe them
            // before they are resolved.
            b.SetColorAttachment(0, setup.color, rhi::LoadOp::Load, rhi::StoreOp::Store, kOpaqueBlack);
            b.SetResolveTarget(0, setup.resolveTarget);
            // The pass issues no draws, so it is marked to keep the graph from removing it as
            // having no effect.
            b.SetSideEffects();
            // The work is the attachment's resolve at the end of the pass.
            b.SetExecute([](rhi::RenderPassEncoder&) {});
        });
    }
} // namespace render
