#pragma once
// Hooks other modules add to the render subsystem: ScenePassHook draws world-space UI into a main
// view's scene overlay pass; ScreenOverlay draws over the presented target after the frame.
//
// Overlays draw into one render pass over the target; when a depth format is available the pass
// has a depth attachment cleared to 1.0 every frame, so overlays use standard depth (compare Less,
// near values smaller), not the scene's reversed depth.

#include "Core/Base.h"
#include "Render/Frame/RenderViewDesc.h"
#include "Render/Frame/ViewConstants.h"

namespace scene
{
    class Scene;
}
namespace rhi
{
    class CommandEncoder;
    class RenderPassEncoder;
    class TextureView;
} // namespace rhi

namespace render
{
    // What the overlays draw into.
    struct OverlayTarget
    {
        rhi::TextureView* view = nullptr;
        // The texture format the pass's colour attachment has (the sRGB partner when its view is used).
        u32 format = 0;
        u32 width = 0;
        u32 height = 0;
        // 0 without a depth attachment.
        u32 depthFormat = 0;
        i32 frameIndex = 0;
        // x, y, width, height in pixels, or null for the whole target.
        const f32* viewport = nullptr;
        i32 extra = 0;
        // The pass writes the window's sRGB image through its UNORM alternate view: what is
        // drawn goes out as its own bytes, so colours must not be linearised on the way.
        bool alternateView = false;
    };

    class ScreenOverlay
    {
    public:
        virtual ~ScreenOverlay() = default;
        virtual i32 Order() const { return 0; }
        // Outside the pass: uploads and barriers.
        virtual void Prepare(rhi::CommandEncoder* encoder, const OverlayTarget& target) = 0;
        virtual void Draw(rhi::RenderPassEncoder* pass, const OverlayTarget& target) = 0;
    };

    // What a scene pass hook is told about the view it draws into.
    struct SceneViewInfo
    {
        // The scene the view shows (not owned); hooks keep their per-scene state by it.
        scene::Scene* scene = nullptr;
        ViewConstants constants;
        ViewportRect viewport;
        u32 width = 0;
        u32 height = 0;
        u32 format = 0;
        // 0 without a depth-stencil attachment.
        u32 overlayFormat = 0;
        u32 frameIndex = 0;
    };

    class ScenePassHook
    {
    public:
        virtual ~ScenePassHook() = default;
        virtual i32 Order() const { return 0; }
        virtual void Draw(rhi::RenderPassEncoder* pass, const SceneViewInfo& view) = 0;
    };
} // namespace render
