#pragma once
// Shapes the panels draw beyond plain rectangles: rounded swatches and filled triangles through
// the vector context, with plain rectangles and outlines on canvases without one (the recording
// canvas logs those), and the milliseconds of a tick count as the panels show them.

#include "Core/Math/Color.h"
#include "Gui/GuiCanvas.h"
#include "ProfilerGui/ProfilerFormat.h"
#include "VectorGraphics/Path.h"
#include "VectorGraphics/VGContext.h"

namespace profiler::paint
{
    inline void FillRoundedRect(gui::GuiCanvas* canvas, const gui::Rect& r, f32 radius, const core::Color& color)
    {
        if (vg::VGContext* vc = canvas->VectorContext())
        {
            vc->FillRoundedRectUniform(r, radius, color);
            return;
        }
        canvas->FillRect(r, color);
    }

    inline void FillTriangle(gui::GuiCanvas* canvas, gui::Float2 a, gui::Float2 b, gui::Float2 c, const core::Color& color)
    {
        if (vg::VGContext* vc = canvas->VectorContext())
        {
            vg::VGPath path;
            path.MoveTo(a);
            path.LineTo(b);
            path.LineTo(c);
            path.Close();
            vc->FillPath(path.Finish(), color, 0, true);
            return;
        }
        canvas->DrawLine(a, b, color, 1.0f);
        canvas->DrawLine(b, c, color, 1.0f);
        canvas->DrawLine(c, a, color, 1.0f);
    }

    // A fold arrow centred at (x, y): pointing right when folded, down when open.
    inline void DrawFoldArrow(gui::GuiCanvas* canvas, gui::Float2 p, bool folded, const core::Color& color)
    {
        if (folded)
            FillTriangle(canvas, {p.x - 2.0f, p.y - 4.0f}, {p.x + 3.0f, p.y}, {p.x - 2.0f, p.y + 4.0f}, color);
        else
            FillTriangle(canvas, {p.x - 4.0f, p.y - 2.0f}, {p.x + 4.0f, p.y - 2.0f}, {p.x, p.y + 3.0f}, color);
    }

    // Milliseconds of ticks at a rate (0 counts as 1), rounded to single precision for text.
    inline f32 Ms(u64 ticks, u64 ticksPerSecond) { return static_cast<f32>(TicksToMilliseconds(ticks, ticksPerSecond)); }

    inline core::Color WithAlpha(core::Color c, f32 factor)
    {
        c.a *= factor;
        return c;
    }
} // namespace profiler::paint
