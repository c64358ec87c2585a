// The logging canvas used as the oracle of GUI drawing.

#include "Gui/RecordingCanvas.h"

#include "Gui/BoxStyle.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace gui
{
    namespace
    {
        // Applied in local units, before mapping to the device in IsVisible and after mapping back
        // in VisibleRect, so on the device it scales with the transform.
        constexpr f32 kCullMargin = 32.0f;

        // Each side moves out by m, so a width of 10 with a margin of 32 becomes 74.
        Rect Grow(const Rect& r, f32 m) { return {r.x - m, r.y - m, r.width + 2.0f * m, r.height + 2.0f * m}; }
    } // namespace

    RecordingCanvas::RecordingCanvas() = default;

    // Starting out clipped lets the culling queries test against the viewport before any clip is
    // pushed.
    RecordingCanvas::RecordingCanvas(const Rect& viewport)
    {
        m_state.clip = viewport;
        m_state.clipped = true;
    }

    // Every log entry is built here and ends with one newline. The text is held in a fixed buffer,
    // so an entry carries at most 255 characters.
    void RecordingCanvas::Line(const char* format, ...)
    {
        char buffer[256];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
        // A negative result is a formatting error; the buffer is then not used and no line is
        // added.
        if (n < 0)
            return;
        // vsnprintf returns the length the full text would have had, so 300 must be cut to the 255
        // characters really stored.
        m_log.Append(core::StringView(buffer, static_cast<usize>(n) < sizeof(buffer) ? static_cast<usize>(n) : sizeof(buffer) - 1));
        m_log.Append(core::StringView("\n"));
    }

    // The whole state is kept, transform and clip together, on a stack separate from the one the
    // clip calls use.
    void RecordingCanvas::Save()
    {
        Line("Save");
        m_saved.PushBack(m_state);
    }

    void RecordingCanvas::Restore()
    {
        Line("Restore");
        // A Restore without a matching Save is still logged but leaves the state alone.
        if (m_saved.IsEmpty())
            return;
        m_state = m_saved.Back();
        m_saved.PopBack();
    }

    // The state's transform is more than a log entry: clips, bounds and visibility queries are all
    // mapped through it.
    void RecordingCanvas::Transform(const Transform2D& t)
    {
        Line("Transform %g %g %g %g %g %g", t.a, t.b, t.c, t.d, t.tx, t.ty);
        Transform2D m = m_state.transform;
        m.Multiply(t);
        m_state.transform = m;
    }

    // The square root of the absolute determinant, a mean scale over both axes: factors of 2 and 8
    // give 4. A rotation leaves it unchanged, and the absolute value keeps a mirrored transform
    // from taking the root of a negative number.
    f32 RecordingCanvas::Scale()
    {
        const Transform2D& m = m_state.transform;
        f32 s = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
        // Queries draw nothing, so they reach the log only on request; with the flag off, asking
        // more or fewer of them leaves the log the same.
        if (m_logQueries)
            Line("Scale -> %g", s);
        return s;
    }

    // Maps through the current transform only; the clip does not cut the result.
    Rect RecordingCanvas::DeviceBounds(const Rect& r)
    {
        Rect d = m_state.transform.MapRect(r);
        if (m_logQueries)
            Line("DeviceBounds %g %g %g %g -> %g %g %g %g", r.x, r.y, r.width, r.height, d.x, d.y, d.width, d.height);
        return d;
    }

    // Everything counts as visible while culling is off or no clip is set. Otherwise the grown
    // rectangle is mapped to the device and tested against the clip there.
    bool RecordingCanvas::IsVisible(const Rect& r)
    {
        bool visible = true;
        if (m_culling && m_state.clipped)
            visible = m_state.transform.MapRect(Grow(r, kCullMargin)).Intersects(m_state.clip);
        if (m_logQueries)
            Line("IsVisible %g %g %g %g -> %d", r.x, r.y, r.width, r.height, visible ? 1 : 0);
        return visible;
    }

    // The clip goes back through the inverse transform, so the result is in the caller's local
    // space. The output is written only when true is returned and must not be read after false.
    bool RecordingCanvas::VisibleRect(Rect* out)
    {
        bool has = m_culling && m_state.clipped;
        if (has)
            *out = Grow(m_state.transform.Inverted().MapRect(m_state.clip), kCullMargin);
        if (m_logQueries)
        {
            if (has)
                Line("VisibleRect -> %g %g %g %g", out->x, out->y, out->width, out->height);
            else
                Line("VisibleRect -> none");
        }
        return has;
    }

    // The counter advances whether or not the call is logged.
    void RecordingCanvas::CountDrawn()
    {
        ++m_drawn;
        if (m_logQueries)
            Line("CountDrawn");
    }

    void RecordingCanvas::CountCulled()
    {
        ++m_culled;
        if (m_logQueries)
            Line("CountCulled");
    }

    void RecordingCanvas::SetFrame(u32 frame)
    {
        Line("SetFrame %u", frame);
        m_frame = frame;
    }

    // Only the pointer is kept, so the array must stay alive until another one or null is set.
    void RecordingCanvas::SetDamageRects(core::Array<Rect>* rects)
    {
        Line("SetDamageRects %s", rects != nullptr ? "on" : "off");
        m_damage = rects;
    }

    // The log line is written even with no array set. The rectangle is stored as it was given,
    // without applying the transform.
    void RecordingCanvas::AddDamageRect(const Rect& r)
    {
        Line("AddDamageRect %g %g %g %g", r.x, r.y, r.width, r.height);
        if (m_damage != nullptr)
            m_damage->PushBack(r);
    }

    // Follows the same rule as the damage array: the caller owns it and has to detach it before it
    // goes away.
    void RecordingCanvas::SetRepaintRects(core::Array<Rect>* rects)
    {
        Line("SetRepaintRects %s", rects != nullptr ? "on" : "off");
        m_repaint = rects;
    }

    void RecordingCanvas::AddRepaintRect(const Rect& r)
    {
        Line("AddRepaintRect %g %g %g %g", r.x, r.y, r.width, r.height);
        if (m_repaint != nullptr)
            m_repaint->PushBack(r);
    }

    // The first clip is taken as it is and later ones can only narrow it: 0 to 100 followed by 50
    // to 150 leaves 50 to 100. The rectangle must already be in device space.
    void RecordingCanvas::PushDeviceClip(const Rect& device)
    {
        m_clipStack.PushBack(m_state);
        m_state.clip = m_state.clipped ? Rect::Intersection(m_state.clip, device) : device;
        m_state.clipped = true;
    }

    void RecordingCanvas::PopDeviceClip()
    {
        if (m_clipStack.IsEmpty())
            return;
        // Only the two clip fields are put back, not the saved transform, so a Transform made
        // since the push stays in force.
        m_state.clip = m_clipStack.Back().clip;
        m_state.clipped = m_clipStack.Back().clipped;
        m_clipStack.PopBack();
    }

    // The clip is mapped with the transform of this moment, so later transforms do not move it.
    void RecordingCanvas::PushClip(const Rect& r)
    {
        Line("PushClip %g %g %g %g", r.x, r.y, r.width, r.height);
        PushDeviceClip(m_state.transform.MapRect(r));
    }

    void RecordingCanvas::PopClip()
    {
        Line("PopClip");
        PopDeviceClip();
    }

    // Opacity is logged but changes neither the state nor the command count.
    void RecordingCanvas::PushOpacity(f32 alpha) { Line("PushOpacity %g", alpha); }
    void RecordingCanvas::PopOpacity() { Line("PopOpacity"); }

    // The radii go to the log only. The clip used for culling is the full mapped rectangle, so
    // something lying just in a rounded corner still counts as visible.
    void RecordingCanvas::PushClipPath(const Rect& r, const f32 radii[4])
    {
        Line("PushClipPath %g %g %g %g radii %g %g %g %g", r.x, r.y, r.width, r.height, radii[0], radii[1], radii[2],
             radii[3]);
        PushDeviceClip(m_state.transform.MapRect(r));
    }

    // Shares its stack with PopClip, so both kinds of clip have to be closed in the reverse order
    // of their opening.
    void RecordingCanvas::PopClipPath()
    {
        Line("PopClipPath");
        PopDeviceClip();
    }

    // A layer counts as one command when it is pushed; popping it adds none.
    void RecordingCanvas::PushLayer(f32 opacity, u8 effect, f32 blurRadius, f32 factorA, f32 factorB)
    {
        Line("PushLayer %g %u %g %g %g", opacity, effect, blurRadius, factorA, factorB);
        ++m_commands;
    }

    void RecordingCanvas::PopLayer() { Line("PopLayer"); }

    // The box itself gives the answer; the canvas only passes it on and can log it.
    bool RecordingCanvas::NeedsLayer(const BoxStyle& box)
    {
        bool needs = box.NeedsLayer();
        if (m_logQueries)
            Line("NeedsLayer -> %d", needs ? 1 : 0);
        return needs;
    }

    // Counts a command but no vertices, as ApplyBackdrop does.
    void RecordingCanvas::DrawOuterEffect(const BoxStyle& box, const Rect& r)
    {
        Line("DrawOuterEffect %g %g %g %g extent %g", r.x, r.y, r.width, r.height, box.OuterEffectExtent());
        ++m_commands;
    }

    void RecordingCanvas::ApplyBackdrop(const BoxStyle&, const Rect& r)
    {
        Line("ApplyBackdrop %g %g %g %g", r.x, r.y, r.width, r.height);
        ++m_commands;
    }

    void RecordingCanvas::DrawBox(const BoxStyle& box, const Rect& r, bool withOuterEffect)
    {
        // Border widths are printed in the order top, right, bottom, left.
        Line("DrawBox %g %g %g %g bg %g %g %g %g outer %d layers %u border %g %g %g %g styles %u%u%u%u image %d "
             "radii %g %g %g %g shadows %u blur %g backdrop %g blend %u text %u",
             r.x, r.y, r.width, r.height, box.background.r, box.background.g, box.background.b, box.background.a,
             withOuterEffect ? 1 : 0, static_cast<unsigned>(box.layers.Size()), box.borderWidths.top,
             box.borderWidths.right, box.borderWidths.bottom, box.borderWidths.left, box.borderStyles[0],
             box.borderStyles[1], box.borderStyles[2], box.borderStyles[3], box.HasBorderImage() ? 1 : 0, box.radii[0],
             box.radii[1], box.radii[2], box.radii[3], static_cast<unsigned>(box.shadows.Size()), box.filterBlur,
             box.backdropBlur, box.blendMode, box.textEffectFlags);
        // A box with nothing visible is still logged in full but adds nothing to the counters.
        if (box.HasVisibleBox())
        {
            m_vertices += 4;
            ++m_commands;
        }
    }

    // The counters advance even for a fully transparent color or an empty rectangle.
    void RecordingCanvas::FillRect(const Rect& r, const core::Color& c)
    {
        Line("FillRect %g %g %g %g color %g %g %g %g", r.x, r.y, r.width, r.height, c.r, c.g, c.b, c.a);
        m_vertices += 4;
        ++m_commands;
    }

    void RecordingCanvas::StrokeRect(const Rect& r, const core::Color& c, f32 width)
    {
        Line("StrokeRect %g %g %g %g color %g %g %g %g width %g", r.x, r.y, r.width, r.height, c.r, c.g, c.b, c.a,
             width);
        // Four times the vertices of a filled rectangle, yet still a single command.
        m_vertices += 16;
        ++m_commands;
    }

    void RecordingCanvas::DrawLine(Float2 from, Float2 to, const core::Color& c, f32 width)
    {
        Line("DrawLine %g %g %g %g color %g %g %g %g width %g", from.x, from.y, to.x, to.y, c.r, c.g, c.b, c.a, width);
        m_vertices += 4;
        ++m_commands;
    }
} // namespace gui
