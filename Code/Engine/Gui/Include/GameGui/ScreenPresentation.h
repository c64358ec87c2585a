#pragma once
// How a GUI root is fitted into a window target: where it lies, how large it lays out, how it is
// turned; and the drawing the screen overlay asks of the GUI renderer, which owns the surface.

#include "Core/Math/Float4x4.h"
#include "Core/Math/ScreenFit.h"
#include "Core/Math/Vector.h"

namespace rhi
{
    class CommandEncoder;
    class RenderPassEncoder;
} // namespace rhi
namespace render
{
    struct OverlayTarget;
}
namespace gui
{
    class SceneRoot;
}

namespace gamegui
{
    // One window target as the screen overlay sees it; equal when every member is (floats exactly).
    struct OverlayTargetInfo
    {
        u32 width = 0;
        u32 height = 0;
        u32 colorFormat = 0;
        // 0 without a depth-stencil attachment.
        u32 depthStencilFormat = 0;
        u32 frameIndex = 0;
        // The target is written through its alternate format view.
        u8 outputFlag = 0;
        // The game viewport inside the window, window pixels (x, y, width, height).
        core::Float4 viewport{0.0f, 0.0f, 0.0f, 0.0f};
        // The swap chain's pre-rotation, quarter turns 0 to 3.
        i32 preRotation = 0;

        // The render subsystem's overlay target; a missing viewport gives (0, 0, 0, 0).
        static OverlayTargetInfo From(const render::OverlayTarget& target);
        friend bool operator==(const OverlayTargetInfo& a, const OverlayTargetInfo& b);
    };

    // A root fitted into a target, computed every time it is recorded. Invalid: the root fills the
    // whole target untransformed.
    struct ScreenPresentation
    {
        bool valid = false;
        // Quarter turns.
        i32 rotation = 0;
        // Destination rectangle in target pixels (x, y, width, height).
        core::Float4 rect{0.0f, 0.0f, 0.0f, 0.0f};
        core::Float2 rootSize{0.0f, 0.0f};
        // Target pixels per design unit.
        f32 pixelRatio = 1.0f;
        // Root point to target point relative to the rectangle's origin.
        core::Float4x4 transform = core::Float4x4::Identity();
    };

    // Where one root is drawn: its rectangle in target pixels, the formats, the frame and the
    // root-to-target transform.
    struct ScreenDrawTarget
    {
        i32 x = 0;
        i32 y = 0;
        u32 width = 0;
        u32 height = 0;
        u32 colorFormat = 0;
        u32 stencilFormat = 0;
        u32 sampleCount = 1;
        u8 outputFlag = 0;
        u32 frameIndex = 0;
        core::Float4x4 transform = core::Float4x4::Identity();
    };

    // What the screen overlay needs of the GUI renderer; the renderer owns its surface and the two
    // records (slot 0 the main root, slot 1 the context root drawn with it).
    class ScreenRootDrawer
    {
    public:
        virtual ~ScreenRootDrawer() = default;
        // The surface exists and is ready.
        virtual bool CanDraw() const = 0;
        // Starts the surface's frame for one window.
        virtual void BeginFrame(rhi::CommandEncoder* encoder, u32 frameIndex) = 0;
        // Records the root into the slot, outside any pass.
        virtual void Record(u32 slot, gui::SceneRoot* root, const ScreenDrawTarget& target, rhi::CommandEncoder* encoder) = 0;
        // Replays the slot's record into the pass.
        virtual void DrawRecord(u32 slot, rhi::RenderPassEncoder* pass) = 0;
        // Records the root inside the pass and draws it.
        virtual void RecordAndDraw(gui::SceneRoot* root, const ScreenDrawTarget& target, rhi::RenderPassEncoder* pass) = 0;
    };

    // The presentation turned further by the swap chain's pre-rotation k inside a target of that
    // size (already swapped for a quarter turn); an invalid one starts from the whole target.
    ScreenPresentation ApplyPreRotation(const ScreenPresentation& presentation, core::Float2 targetSize, i32 k);
    // The root-to-rectangle transform of a root of that size in a rectangle of that size turned
    // by that many quarter turns.
    core::Float4x4 PresentationTransform(core::Float2 rectSize, core::Float2 rootSize, i32 rotation);
    // The fit that maps window points into the root of a presentation (points outside its
    // rectangle map outside the root).
    core::ScreenFit PresentationFit(const ScreenPresentation& presentation);
} // namespace gamegui
