#pragma once
// The one drawing surface that node drawing, the frame passes and the overlays use. A real
// renderer plugs in behind it through an adapter; RecordingCanvas logs every call for tests.

#include "Core/Containers/Array.h"
#include "Gui/GuiTypes.h"

namespace core
{
    struct Color;
}

namespace vg
{
    class VGContext;
    class VGPictureCache;
}

namespace gui
{
    struct BoxStyle;
    struct PartStyle;

    // Abstract canvas with the draw-context operations the GUI tree walk calls.
    class GuiCanvas
    {
    public:
        virtual ~GuiCanvas() = default;

        // Saves / restores the whole drawing state, transform included.
        virtual void Save() = 0;
        virtual void Restore() = 0;
        // Concatenates a node transform: it applies first, then the current transform.
        virtual void Transform(const Transform2D& t) = 0;
        // Uniform scale of the current transform.
        virtual f32 Scale() = 0;
        // Culling check of a local rectangle.
        virtual bool IsVisible(const Rect& r) = 0;
        // The visible area in local coordinates; false when there is none to give.
        virtual bool VisibleRect(Rect* out) = 0;
        // Axis-aligned device-space bounds of a local rectangle.
        virtual Rect DeviceBounds(const Rect& r) = 0;

        // Drawn and culled node counters of the pass.
        virtual void CountDrawn() = 0;
        virtual void CountCulled() = 0;
        virtual u32 DrawnCount() = 0;
        virtual u32 CulledCount() = 0;
        // Serial number of the draw pass.
        virtual void SetFrame(u32 frame) = 0;
        virtual u32 Frame() = 0;

        // Damage collector (device rectangles of nodes whose drawn bounds changed); null: none.
        virtual void SetDamageRects(core::Array<Rect>* rects) = 0;
        virtual bool HasDamageRects() = 0;
        virtual void AddDamageRect(const Rect& r) = 0;
        // Repaint-highlight collector; null: none.
        virtual void SetRepaintRects(core::Array<Rect>* rects) = 0;
        virtual bool HasRepaintRects() = 0;
        virtual void AddRepaintRect(const Rect& r) = 0;

        // Rectangle clip in current coordinates, intersected with the clip.
        virtual void PushClip(const Rect& r) = 0;
        virtual void PopClip() = 0;
        // Group alpha multiplied in.
        virtual void PushOpacity(f32 alpha) = 0;
        virtual void PopOpacity() = 0;
        // Clip by a rounded rectangle (radii top-left, top-right, bottom-right, bottom-left).
        virtual void PushClipPath(const Rect& r, const f32 radii[4]) = 0;
        virtual void PopClipPath() = 0;
        // Offscreen layer with opacity, effect, blur radius and two factors.
        virtual void PushLayer(f32 opacity, u8 effect, f32 blurRadius, f32 factorA, f32 factorB) = 0;
        virtual void PopLayer() = 0;

        // Running vertex and draw-command counters of the canvas.
        virtual u32 VertexCount() = 0;
        virtual u32 CommandCount() = 0;

        // Box painting: whether the box needs an offscreen layer, its outer effect, the backdrop
        // filter over what is already drawn, and the box itself (optionally without outer effect).
        virtual bool NeedsLayer(const BoxStyle& box) = 0;
        virtual void DrawOuterEffect(const BoxStyle& box, const Rect& r) = 0;
        virtual void ApplyBackdrop(const BoxStyle& box, const Rect& r) = 0;
        virtual void DrawBox(const BoxStyle& box, const Rect& r, bool withOuterEffect) = 0;

        // Plain shapes for overlays and scroll bars, in current coordinates.
        virtual void FillRect(const Rect& r, const core::Color& color) = 0;
        virtual void StrokeRect(const Rect& r, const core::Color& color, f32 width) = 0;
        virtual void DrawLine(Float2 from, Float2 to, const core::Color& color, f32 width) = 0;
        // The vector canvas behind this canvas; null when there is none (a recording canvas).
        virtual vg::VGContext* VectorContext() { return nullptr; }
        // The picture cache of the pass (baked rasters of vector pictures); null: none.
        void SetPictureCache(vg::VGPictureCache* cache) { m_pictureCache = cache; }
        vg::VGPictureCache* PictureCache() const { return m_pictureCache; }

        // A part style over a base box: the groups the part gives replace the base's, the whole
        // drawn at the part's opacity; nothing at opacity 0 or less.
        void DrawPartBox(const BoxStyle& base, const PartStyle& part, const Rect& r);
        // Fills the area between an outer and an inner rectangle (each band only when positive).
        void FillRing(const Rect& outer, const Rect& inner, const core::Color& color);

    private:
        vg::VGPictureCache* m_pictureCache = nullptr;
    };
} // namespace gui
