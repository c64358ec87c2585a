// The screen presentation of GUI roots and the screen overlay that draws the main root last,
// over the whole window, fitted and turned like the game's render target.

#include "GameGui/GuiSystem.h"

#include "Gui/Input/GuiInputBridge.h"
#include "Gui/SceneRoot.h"
#include "Render/Core/ScreenOverlay.h"

namespace gamegui
{
    namespace
    {
        // These are the rotations that swap width and height.
        bool IsQuarterTurn(i32 rotation) { return rotation == 1 || rotation == 3; }
    } // namespace

    OverlayTargetInfo OverlayTargetInfo::From(const render::OverlayTarget& target)
    {
        OverlayTargetInfo info;
        info.width = target.width;
        info.height = target.height;
        info.colorFormat = target.format;
        info.depthStencilFormat = target.depthFormat;
        info.frameIndex = static_cast<u32>(target.frameIndex);
        // The viewport is optional. Without one the field keeps its default, and
        // ComputePresentation takes a viewport without an area as the whole target.
        if (target.viewport != nullptr)
            info.viewport = {target.viewport[0], target.viewport[1], target.viewport[2], target.viewport[3]};
        info.preRotation = target.extra;
        // Through the UNORM view of an sRGB image the vector programs work on encoded values.
        info.outputFlag = target.alternateView ? 1 : 0;
        return info;
    }

    // DrawScreen replays a prepared record only if this returns true, so every field that From
    // fills in is compared. A new field that affects drawing must be added here, or a record made
    // for another target would be reused.
    bool operator==(const OverlayTargetInfo& a, const OverlayTargetInfo& b)
    {
        return a.width == b.width && a.height == b.height && a.colorFormat == b.colorFormat &&
               a.depthStencilFormat == b.depthStencilFormat && a.frameIndex == b.frameIndex && a.outputFlag == b.outputFlag &&
               core::Float4::Equals(a.viewport, b.viewport) && a.preRotation == b.preRotation;
    }

    // Returns the matrix that turns a root's content into its rectangle. Without rotation it is
    // the identity, whatever the two sizes are, because the root is then laid out at the
    // rectangle's size.
    core::Float4x4 PresentationTransform(core::Float2 rectSize, core::Float2 rootSize, i32 rotation)
    {
        if (rotation == 0)
            return core::Float4x4::Identity();
        // The affine map through the images of (0, 0), (1, 0) and (0, 1) under a stretch fit of the
        // root into the rectangle with the rotation.
        core::ScreenFit fit;
        fit.windowWidth = rectSize.x;
        fit.windowHeight = rectSize.y;
        fit.renderWidth = rootSize.x;
        fit.renderHeight = rootSize.y;
        fit.fitMode = core::FitMode::Stretch;
        fit.rotation = rotation;
        const core::Float2 o = fit.RenderToWindow({0.0f, 0.0f});
        const core::Float2 ex = fit.RenderToWindow({1.0f, 0.0f});
        const core::Float2 ey = fit.RenderToWindow({0.0f, 1.0f});
        core::Float4x4 m = core::Float4x4::Identity();
        // The images of the unit steps minus the image of the origin are the first two rows, and
        // the origin's image goes into row 3, as row vectors need it. Three points are enough
        // because the map is affine.
        m.m[0] = ex.x - o.x;
        m.m[1] = ex.y - o.y;
        m.m[4] = ey.x - o.x;
        m.m[5] = ey.y - o.y;
        m.m[12] = o.x;
        m.m[13] = o.y;
        return m;
    }

    // Works out the rectangle, layout size, pixel ratio and rotation of a root on the target. A
    // result that stays invalid is a normal answer: the root is drawn over the whole target,
    // unturned and at ratio 1.
    ScreenPresentation GuiSystem::ComputePresentation(const GuiRoot& root, core::Float2 targetSize, core::Float4 viewport)
    {
        ScreenPresentation p;
        const f32 W = targetSize.x, H = targetSize.y;
        if (!(W > 0.0f) || !(H > 0.0f))
            return p;
        // A viewport without an area, or with NaN sides, stands for the whole target.
        if (!(viewport.z > 0.0f) || !(viewport.w > 0.0f))
            viewport = {0.0f, 0.0f, W, H};
        const bool full = viewport.x == 0.0f && viewport.y == 0.0f && viewport.z == W && viewport.w == H;
        // The root is turned if its wanted orientation and the viewport's longer side disagree. A
        // landscape root in a 1080 x 1920 viewport gets rotation 3; a square viewport is left
        // unturned.
        const i32 rotation = (root.m_orientation == static_cast<i32>(core::ScreenOrientation::Landscape) && viewport.w > viewport.z) ||
                                     (root.m_orientation == static_cast<i32>(core::ScreenOrientation::Portrait) && viewport.z > viewport.w)
                                 ? 3
                                 : 0;
        core::Float2 design;
        core::FitMode fitMode = core::FitMode::Stretch;
        if (root.HasRenderSize())
        {
            design = root.m_renderSize;
            fitMode = static_cast<core::FitMode>(root.m_renderFit);
        }
        else
        {
            // Without a design size, a turn or a partial viewport there is nothing to fit, so p
            // stays invalid.
            if (rotation == 0 && full)
                return p;
            // A turned root is designed with the sides swapped, so the 1080 x 1920 viewport gives
            // a 1920 x 1080 design.
            design = rotation == 3 ? core::Float2{viewport.w, viewport.z} : core::Float2{viewport.z, viewport.w};
        }
        core::ScreenFit fit;
        fit.windowX = viewport.x;
        fit.windowY = viewport.y;
        fit.windowWidth = viewport.z;
        fit.windowHeight = viewport.w;
        fit.renderWidth = design.x;
        fit.renderHeight = design.y;
        fit.fitMode = fitMode;
        fit.rotation = rotation;
        const core::Rectangle bounds = fit.DestinationBounds();
        const core::ScreenFitResult placed = fit.Compute();
        p.valid = true;
        p.rotation = rotation;
        p.rect = {bounds.x, bounds.y, bounds.width, bounds.height};
        p.rootSize = rotation == 3 ? core::Float2{bounds.height, bounds.width} : core::Float2{bounds.width, bounds.height};
        // The ratio is destination height over source height: 2160 over 1080 gives a quotient of
        // 0.5 and a ratio of 2. If either height is zero the ratio is 1, so nothing is divided by
        // zero.
        const f32 quotient = placed.destinationHeight != 0.0f ? placed.sourceHeight / placed.destinationHeight : 0.0f;
        p.pixelRatio = quotient > 0.0f ? 1.0f / quotient : 1.0f;
        p.transform = PresentationTransform({p.rect.z, p.rect.w}, p.rootSize, rotation);
        return p;
    }

    // Turns a finished presentation by k quarter turns for a swap chain image that is itself
    // rotated. The target size must be the one before that turn, as RecordScreenRoot passes it.
    ScreenPresentation ApplyPreRotation(const ScreenPresentation& presentation, core::Float2 targetSize, i32 k)
    {
        const f32 W = targetSize.x, H = targetSize.y;
        if (k == 0 || !(W > 0.0f) || !(H > 0.0f))
            return presentation;
        ScreenPresentation p = presentation;
        // An invalid presentation has no rectangle to turn, so it first becomes an explicit one
        // that covers the target.
        if (!p.valid)
        {
            p.valid = true;
            p.rect = {0.0f, 0.0f, W, H};
            p.rootSize = {W, H};
            p.pixelRatio = 1.0f;
            p.rotation = 0;
        }
        const f32 x = p.rect.x, y = p.rect.y, w = p.rect.z, h = p.rect.w;
        const f32 right = x + w, bottom = y + h;
        // Brings k into 0 to 3 for negative values too: -1 becomes 3.
        const i32 turns = ((k % 4) + 4) % 4;
        switch (turns)
        {
        // For a 1920 x 1080 target the rectangle at (100, 50) with size 200 x 80 has its bottom at
        // 130, so one turn puts it at (950, 100) with size 80 x 200.
        case 1: p.rect = {H - bottom, x, h, w}; break;
        case 2: p.rect = {W - right, H - bottom, w, h}; break;
        case 3: p.rect = {y, W - right, h, w}; break;
        default: break;
        }
        // The turns add up, so a root already at 3 that gets one more ends at 0. The root size
        // stays as it was, because the layout is done in the root's own unturned frame.
        p.rotation = (turns + p.rotation) % 4;
        p.transform = PresentationTransform({p.rect.z, p.rect.w}, p.rootSize, p.rotation);
        return p;
    }

    // Expresses a presentation as a fit, so that the input bridge maps window points through the
    // same rectangle and rotation as the drawing. Call it with a valid presentation.
    core::ScreenFit PresentationFit(const ScreenPresentation& presentation)
    {
        core::ScreenFit fit;
        fit.windowX = presentation.rect.x;
        fit.windowY = presentation.rect.y;
        fit.windowWidth = presentation.rect.z;
        fit.windowHeight = presentation.rect.w;
        fit.renderWidth = presentation.rootSize.x;
        fit.renderHeight = presentation.rootSize.y;
        fit.fitMode = core::FitMode::Stretch;
        fit.rotation = presentation.rotation;
        return fit;
    }

    // Maps a window point for a root with a render size; other roots take the point unchanged. It
    // reads the target size, viewport and rotation that RecordScreenRoot stored, so the pointer
    // follows the placement that was last recorded.
    core::Float2 GuiSystem::PointToRoot(const GuiRoot& root, core::Float2 point)
    {
        if (!root.HasRenderSize())
            return point;
        core::Float4 viewport = root.m_viewport;
        if (!(viewport.z > 0.0f) || !(viewport.w > 0.0f))
            viewport = {0.0f, 0.0f, root.m_targetSize.x, root.m_targetSize.y};
        core::ScreenFit fit;
        fit.windowX = viewport.x;
        fit.windowY = viewport.y;
        fit.windowWidth = viewport.z;
        fit.windowHeight = viewport.w;
        fit.renderWidth = root.m_renderSize.x;
        fit.renderHeight = root.m_renderSize.y;
        fit.fitMode = static_cast<core::FitMode>(root.m_renderFit);
        fit.rotation = root.m_rotation;
        const core::ScreenFitResult placed = fit.Compute();
        const f32 quotient = placed.destinationHeight != 0.0f ? placed.sourceHeight / placed.destinationHeight : 0.0f;
        const f32 f = quotient > 0.0f ? 1.0f / quotient : 1.0f;
        return {(point.x - placed.sourceX) * f, (point.y - placed.sourceY) * f};
    }

    // Gives the root its size and lays it out. The size is in pixels, and the layout works in
    // units of the pixel ratio: 1920 pixels at ratio 2 are laid out as 960. The ratio must
    // therefore be set before this call.
    void GuiSystem::PrepareRoot(gui::SceneRoot& root, core::Float2 size)
    {
        const core::Float2 current = root.GetViewportSize();
        if (current.x != size.x || current.y != size.y)
            root.SetViewportSize(size.x, size.y);
        // A root measures its content unless its size is fixed: it covers its viewport, laid out
        // at the viewport size over its pixel ratio (set as style, so sheets never see it as local).
        const f32 ratio = root.GetPixelRatio();
        const gui::Length width = gui::Length::Px(size.x / ratio);
        const gui::Length height = gui::Length::Px(size.y / ratio);
        const gui::ComputedStyle* style = root.GetComputedStyle();
        // The style is installed only if the size differs, while RestyleAndLayout below runs each
        // time, since the content may have changed.
        if (style->width.kind != width.kind || style->width.value != width.value || style->height.kind != height.kind ||
            style->height.value != height.value)
        {
            gui::ScopedStyleApply apply(&root);
            gui::ComputedStyle fixed = *style;
            fixed.width = width;
            fixed.height = height;
            root.SetComputedStyle(fixed);
        }
        RestyleAndLayout(root);
    }

    // A key of 0 stands for no context. The test of m_root lets callers use the tree of the
    // returned root without a check of their own.
    GuiRoot* GuiSystem::CurrentContextRoot()
    {
        if (!m_multiRoot || m_currentContextKey == 0)
            return nullptr;
        for (core::UniquePtr<GuiRoot>& root : m_contextRoots)
        {
            if (root->m_contextKey == m_currentContextKey && root->m_root)
                return root.Get();
        }
        return nullptr;
    }

    // Places, lays out and records one root for both ways of drawing. With inPass it draws at once
    // into the pass and the encoder may be null; otherwise it records into the slot through the
    // encoder and the pass may be null. Callers make sure that the root has a tree and the target
    // an area.
    void GuiSystem::RecordScreenRoot(GuiRoot& root, const OverlayTargetInfo& target, u32 slot, rhi::CommandEncoder* encoder,
                                     rhi::RenderPassEncoder* pass, bool inPass)
    {
        const bool quarter = IsQuarterTurn(target.preRotation);
        // On a quarter turn the image has the window's sides swapped. An image of 1080 x 2340 with
        // such a turn is laid out as 2340 x 1080.
        const core::Float2 targetSize = quarter ? core::Float2{static_cast<f32>(target.height), static_cast<f32>(target.width)}
                                                : core::Float2{static_cast<f32>(target.width), static_cast<f32>(target.height)};
        // These fields, with the rotation below, are what PointToRoot uses to map the pointer
        // until the next recording.
        root.m_targetSize = targetSize;
        root.m_viewport = target.viewport;
        ScreenPresentation presentation = ComputePresentation(root, targetSize, target.viewport);
        root.m_rotation = presentation.rotation;
        // Window points reach the root through the presentation before the swap chain turns it.
        if (root.m_bridge)
        {
            if (presentation.valid)
                root.m_bridge->SetScreenFit(PresentationFit(presentation));
            else
                root.m_bridge->ClearScreenFit();
        }
        // Must come after the bridge got its fit, since the turn concerns the image and not the
        // window points.
        presentation = ApplyPreRotation(presentation, targetSize, target.preRotation);

        ScreenDrawTarget draw;
        if (presentation.valid)
        {
            // Rectangles come from the fit in floats; they are window-sized, so the casts are safe
            // once the values are known to be finite and inside the target.
            const f32 maxSide = targetSize.x > targetSize.y ? targetSize.x : targetSize.y;
            // NaN is the one value not equal to itself, and it becomes 0. With a longer side of
            // 1920, a value of 5000 is cut to 1920. Sizes are cut the same way but don't go below
            // 1, so the target rectangle is never empty.
            auto toInt = [maxSide](f32 v) -> i32 { return v == v ? static_cast<i32>(v < -maxSide ? -maxSide : v > maxSide ? maxSide : v) : 0; };
            auto toSize = [maxSide](f32 v) -> u32 {
                return v == v && v >= 1.0f ? static_cast<u32>(v > maxSide ? maxSide : v) : 1u;
            };
            draw.x = toInt(presentation.rect.x);
            draw.y = toInt(presentation.rect.y);
            draw.width = toSize(presentation.rect.z);
            draw.height = toSize(presentation.rect.w);
            draw.transform = presentation.transform;
        }
        else
        {
            // Takes the image's own sides and not targetSize, whose sides may be swapped.
            draw.width = target.width;
            draw.height = target.height;
        }
        draw.colorFormat = target.colorFormat;
        draw.stencilFormat = target.depthStencilFormat;
        draw.sampleCount = 1;
        draw.outputFlag = target.outputFlag;
        draw.frameIndex = target.frameIndex;

        gui::SceneRoot& tree = *root.m_root;
        const f32 ratio = presentation.valid ? presentation.pixelRatio : 1.0f;
        // Set before PrepareRoot, which divides the size by it.
        if (tree.GetPixelRatio() != ratio)
            tree.SetPixelRatio(ratio);
        // The root never lays out larger than the target's longer side (a viewport past the
        // target, or a non-finite one, gives no larger or unordered size).
        const f32 longest = targetSize.x > targetSize.y ? targetSize.x : targetSize.y;
        auto bound = [longest](f32 v) -> f32 { return v == v && v > 0.0f ? (v < longest ? v : longest) : 0.0f; };
        const core::Float2 size = presentation.valid ? presentation.rootSize : targetSize;
        PrepareRoot(tree, {bound(size.x), bound(size.y)});
        if (inPass)
            m_screenDrawer->RecordAndDraw(&tree, draw, pass);
        else
            m_screenDrawer->Record(slot, &tree, draw, encoder);
    }

    // Records the roots ahead of the render pass, the context root in slot 1 and the main root in
    // slot 0, and remembers the target they were made for. DrawScreen then replays them.
    void GuiSystem::PrepareScreen(rhi::CommandEncoder* encoder, const OverlayTargetInfo& target)
    {
        if (!CanDraw())
            return;
        // Cleared first, so that a return below can't leave an old record marked as ready.
        m_prepared = false;
        m_screenDrawer->BeginFrame(encoder, target.frameIndex);
        if (!m_mainRoot.m_root || target.width == 0 || target.height == 0)
            return;
        GuiRoot* context = CurrentContextRoot();
        // Tells DrawScreen whether slot 1 was filled for this record.
        m_hasContextRecord = context != nullptr;
        if (context != nullptr)
            RecordScreenRoot(*context, target, 1, encoder, nullptr, false);
        RecordScreenRoot(m_mainRoot, target, 0, encoder, nullptr, false);
        m_preparedTarget = target;
        m_prepared = true;
    }

    // Replays the prepared record if it was made for an equal target; otherwise it lays out and
    // draws inside the pass. On both ways the context root is drawn first, so the main root lies
    // on top.
    void GuiSystem::DrawScreen(rhi::RenderPassEncoder* pass, const OverlayTargetInfo& target)
    {
        if (!CanDraw() || !m_mainRoot.m_root || target.width == 0 || target.height == 0)
            return;
        if (m_prepared && m_preparedTarget == target)
        {
            // A record is used once, and a second call without a new PrepareScreen takes the
            // direct way.
            m_prepared = false;
            if (m_hasContextRecord)
                m_screenDrawer->DrawRecord(1, pass);
            m_screenDrawer->DrawRecord(0, pass);
            return;
        }
        m_prepared = false;
        if (GuiRoot* context = CurrentContextRoot())
            RecordScreenRoot(*context, target, 1, nullptr, pass, true);
        RecordScreenRoot(m_mainRoot, target, 0, nullptr, pass, true);
    }
} // namespace gamegui
