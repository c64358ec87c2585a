#pragma once
// The scene passes' declaring functions: each makes one graph pass with its attachments, viewport
// and marks from a setup record that the frame composer fills on its stack, and installs an
// execute function that carries a copy of the record, so that the drawing routine it names runs
// when the graph executes the pass, long after the composer's stack frame is gone. They draw
// nothing themselves. Each returns the new pass's index.
//
// Depth clears to 0.0: the engine's projections use reversed depth (1 at the near plane).

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Render/Graph/RenderGraph.h"

namespace rhi
{
    class CommandEncoder;
    class RenderPassEncoder;
    class RenderBundle;
} // namespace rhi

namespace render
{
    class RenderView;

    // The world-space UI of a view, recorded into render bundles before its pass begins; colour
    // loaded and stored, the depth read-only, the view's viewport, never culled.
    struct WorldUiPassSetup
    {
        RenderView* view = nullptr;
        RenderGraphResource depth;
        RenderGraphResource color;
        void* context = nullptr;
        void (*record)(rhi::CommandEncoder& encoder, core::Array<rhi::RenderBundle*>& bundles, const WorldUiPassSetup& setup) = nullptr;
    };

    // One cascade of a directional light's shadow map: one layer of the cascade map cleared and drawn.
    struct ShadowCascadePassSetup
    {
        RenderGraphResource cascadeMap;
        u32 resolution = 0;
        u32 cascadeLayer = 0;
        u32 cascadeIndex = 0;
        void* context = nullptr;
        void (*draw)(rhi::RenderPassEncoder& pass, const ShadowCascadePassSetup& setup) = nullptr;
    };

    // A view's depth prepass: the depth cleared and written over the view's viewport, never culled
    // unless `keep` is cleared (then the graph drops it when no pass reads its depth).
    struct DepthPrepassSetup
    {
        RenderGraphResource depth;
        RenderView* view = nullptr;
        void* context = nullptr;
        void (*draw)(rhi::RenderPassEncoder& pass, const DepthPrepassSetup& setup) = nullptr;
        u32 viewIndex = 0;
        bool keep = true;
    };

    // The overlays over a target: colour loaded and stored; a cleared, discarded depth-stencil
    // attachment only when `depthStencil` is valid; the attachments' size; never culled.
    struct SceneOverlayPassSetup
    {
        RenderGraphResource color;
        RenderGraphResource depthStencil;
        void* context = nullptr;
        void (*draw)(rhi::RenderPassEncoder& pass, const SceneOverlayPassSetup& setup) = nullptr;
    };

    // One layer of the shadow atlas: cleared unless `load` keeps the tiles drawn in earlier frames.
    struct ShadowAtlasPassSetup
    {
        RenderGraphResource atlas;
        u32 tileSize = 0;
        u32 atlasLayer = 0;
        bool load = false;
        void* context = nullptr;
        void (*draw)(rhi::RenderPassEncoder& pass, const ShadowAtlasPassSetup& setup) = nullptr;
    };

    // A multisampled colour resolved into `resolveTarget` by the attachment itself; never culled.
    struct ResolvePassSetup
    {
        RenderGraphResource color;
        RenderGraphResource resolveTarget;
    };

    u32 AddWorldUiPass(RenderGraph& graph, core::StringView name, RenderGraphPassType kind, const WorldUiPassSetup& setup);
    u32 AddShadowCascadePass(RenderGraph& graph, core::StringView name, RenderGraphPassType kind, const ShadowCascadePassSetup& setup);
    u32 AddDepthPrepass(RenderGraph& graph, core::StringView name, RenderGraphPassType kind, const DepthPrepassSetup& setup);
    u32 AddSceneOverlayPass(RenderGraph& graph, core::StringView name, RenderGraphPassType kind, const SceneOverlayPassSetup& setup);
    u32 AddShadowAtlasPass(RenderGraph& graph, core::StringView name, RenderGraphPassType kind, const ShadowAtlasPassSetup& setup);
    u32 AddResolvePass(RenderGraph& graph, core::StringView name, RenderGraphPassType kind, const ResolvePassSetup& setup);

    // The same with a raster pass.
    inline u32 AddWorldUiPass(RenderGraph& graph, core::StringView name, const WorldUiPassSetup& setup)
    {
        return AddWorldUiPass(graph, name, RenderGraphPassType::Raster, setup);
    }
    inline u32 AddShadowCascadePass(RenderGraph& graph, core::StringView name, const ShadowCascadePassSetup& setup)
    {
        return AddShadowCascadePass(graph, name, RenderGraphPassType::Raster, setup);
    }
    inline u32 AddDepthPrepass(RenderGraph& graph, core::StringView name, const DepthPrepassSetup& setup)
    {
        return AddDepthPrepass(graph, name, RenderGraphPassType::Raster, setup);
    }
    inline u32 AddSceneOverlayPass(RenderGraph& graph, core::StringView name, const SceneOverlayPassSetup& setup)
    {
        return AddSceneOverlayPass(graph, name, RenderGraphPassType::Raster, setup);
    }
    inline u32 AddShadowAtlasPass(RenderGraph& graph, core::StringView name, const ShadowAtlasPassSetup& setup)
    {
        return AddShadowAtlasPass(graph, name, RenderGraphPassType::Raster, setup);
    }
    inline u32 AddResolvePass(RenderGraph& graph, core::StringView name, const ResolvePassSetup& setup)
    {
        return AddResolvePass(graph, name, RenderGraphPassType::Raster, setup);
    }

    // A pass whose caller's setup sets everything over the builder (the forward and transparent passes).
    template <class Setup>
    u32 AddPassWithSetup(RenderGraph& graph, core::StringView name, RenderGraphPassType kind, Setup&& setup)
    {
        return graph.AddPass(name, kind, static_cast<Setup&&>(setup));
    }
} // namespace render
