#pragma once
// The scene geometry passes of a view: "forward" (colour and G-buffer), "transparent" and
// "worldui" record their draws into render bundles through the BundleRecorder before their render
// pass begins; each uses the view's viewport and is never culled. A view of zero width or height
// declares none of them, and a view without a world-UI item no "worldui".

#include "Core/Containers/Span.h"
#include "Render/Compose/BundleRecorder.h"
#include "Render/Graph/RenderGraphTypes.h"

namespace render
{
    class RenderGraph;
    class RenderView;
    class SceneRenderer;
    class SkyPass;
    struct IblEnvironment;

    // What the forward pass is declared with; the transparent and world-UI passes take the fields
    // they need.
    struct GeometryPassSetup
    {
        const RenderView* view = nullptr;
        u32 frameIndex = 0;
        u32 viewIndex = 0;
        RenderGraphResource color;
        // The colour target's layer for a probe face; the whole texture otherwise.
        SubresourceRange colorRange;
        RenderGraphResource depth;
        bool clearColor = false;
        bool clearDepth = false;
        u32 colorFormat = 0;
        RenderGraphResource normal, velocity, material, albedo;
        core::Float4x4 viewProjection = core::Float4x4::Identity();
        core::Float4x4 previousViewProjection = core::Float4x4::Identity();
        core::Float2 jitter;
        core::Float2 previousJitter;
        LightGridBindings lightGrid;
        ViewShadowRecord shadows;
        EnvironmentBindings environment;
        RenderGraphResource probeBuffer;
        RenderGraphResource probeAtlas;
        bool probesOn = false;
        u32 firstProbe = 0;
        u32 probeCount = 0;
        u32 sampleCount = 1;
    };

    // What every bundle pass's recording needs at execute time.
    struct GeometryPassTools
    {
        RenderGraph* graph = nullptr;
        BundleRecorder* recorder = nullptr;
        core::Span<SceneRenderer* const> renderers;
    };

    // Each returns the pass index, or ~0u when nothing was declared.
    u32 DeclareForwardPass(const GeometryPassTools& tools, const GeometryPassSetup& setup);
    u32 DeclareTransparentPass(const GeometryPassTools& tools, const GeometryPassSetup& setup);
    u32 DeclareWorldUiPass(const GeometryPassTools& tools, const GeometryPassSetup& setup);

    // True when one of the view's visible items belongs to a world-UI phase.
    bool ViewHasWorldUi(const RenderView& view);

    inline constexpr u32 kNoPass = ~0u;
} // namespace render
