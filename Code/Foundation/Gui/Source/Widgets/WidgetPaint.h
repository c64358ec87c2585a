#pragma once
// Small helpers the widgets share: polylines and filled polygons through the vector context, with
// plain lines as the fallback on canvases without one (the recording canvas logs them), the colour
// of a part that style sheets may set, default boxes, and holding a widget through its callbacks.

#include "Gui/GuiCanvas.h"
#include "Gui/Node.h"
#include "VectorGraphics/VGContext.h"

namespace gui::paint
{
    // Round caps and joins, miter limit 4: the stroke of every widget glyph.
    inline void StrokePolyline(GuiCanvas* canvas, const Float2* points, usize count, const core::Color& color, f32 width,
                               bool closed = false)
    {
        if (count < 2)
            return;
        if (vg::VGContext* vc = canvas->VectorContext())
        {
            vg::VGPath path;
            path.MoveTo(points[0]);
            for (usize i = 1; i < count; ++i)
                path.LineTo(points[i]);
            if (closed)
                path.Close();
            vg::StrokeStyle stroke;
            stroke.width = width;
            stroke.cap = vg::LineCap::Round;
            stroke.join = vg::LineJoin::Round;
            stroke.miterLimit = 4.0f;
            vc->StrokePath(path.Finish(), color, stroke, core::Span<const f32>(), true);
            return;
        }
        for (usize i = 1; i < count; ++i)
            canvas->DrawLine(points[i - 1], points[i], color, width);
        if (closed)
            canvas->DrawLine(points[count - 1], points[0], color, width);
    }

    inline void FillPolygon(GuiCanvas* canvas, const Float2* points, usize count, const core::Color& color)
    {
        if (count < 3)
            return;
        if (vg::VGContext* vc = canvas->VectorContext())
        {
            vg::VGPath path;
            path.MoveTo(points[0]);
            for (usize i = 1; i < count; ++i)
                path.LineTo(points[i]);
            path.Close();
            vc->FillPath(path.Finish(), color, 0, true);
            return;
        }
        for (usize i = 0; i < count; ++i)
            canvas->DrawLine(points[i], points[(i + 1) % count], color, 1.0f);
    }

    // The part's background when a style sheet set one, else the fallback; alpha times the
    // part's opacity.
    inline core::Color PartBackgroundOr(const PartStyle& part, const core::Color& fallback)
    {
        core::Color c = part.m_hasBackground ? part.m_box.background : fallback;
        c.a *= part.m_opacity;
        return c;
    }

    // The part's colour when a style sheet set one, else the fallback; alpha times its opacity.
    inline core::Color PartColorOr(const PartStyle& part, const core::Color& fallback)
    {
        core::Color c = part.m_hasColor ? part.m_color : fallback;
        c.a *= part.m_opacity;
        return c;
    }

    // A box with one border width and colour on every side, one radius on every corner.
    inline BoxStyle Outline(f32 width, const core::Color& color, f32 radius)
    {
        BoxStyle box;
        box.borderWidths = {width, width, width, width};
        for (core::Color& c : box.borderColors)
            c = color;
        for (f32& r : box.radii)
            r = radius;
        return box;
    }

    inline BoxStyle Filled(const core::Color& color, f32 radius) { return BoxStyle(color, radius, radius, radius, radius); }

    // A counted reference that keeps a widget alive through a callback that may drop its last
    // owner; empty for a node that is not counted (one on the stack).
    template <class T>
    core::Ref<T> Hold(T* node)
    {
        return node != nullptr && node->HasControlBlock() ? core::Ref<T>(node) : core::Ref<T>();
    }
} // namespace gui::paint
