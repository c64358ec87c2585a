// The layout debug overlay: margin and padding bands, border-box outlines and baselines.

#include "Gui/GuiCanvas.h"
#include "Gui/Node.h"

namespace gui
{
    // The top and bottom bands span the outer width while the side bands cover just the inner
    // height, so no corner is filled twice; with a translucent color an overlap would show darker.
    void GuiCanvas::FillRing(const Rect& o, const Rect& i, const core::Color& color)
    {
        const Rect bands[4] = {
            {o.x, o.y, o.width, i.y - o.y},
            {o.x, i.y + i.height, o.width, o.y + o.height - i.y - i.height},
            {o.x, i.y, i.x - o.x, i.height},
            {i.x + i.width, i.y, o.x + o.width - i.x - i.width, i.height},
        };
        // A negative margin puts the outer edge inside the inner one: a left margin of -5 gives a
        // band of width -5, which is skipped.
        for (const Rect& b : bands)
            if (b.width > 0.0f && b.height > 0.0f)
                FillRect(b, color);
    }

    void Node::DrawLayoutDebug(GuiCanvas* canvas, bool outline, bool padding, bool margins, bool baseline)
    {
        // Returning here leaves out the whole subtree, not just this node.
        if (!m_visible || !IsDisplayed())
            return;
        const f32 w = m_size.x, h = m_size.y;
        const f32 scale = canvas->Scale();
        // Keeps lines one unit wide after scaling: at scale 2 the width is 0.5. The floor avoids
        // dividing by zero and caps the width at 100.
        const f32 lineWidth = 1.0f / (scale > 0.01f ? scale : 0.01f);
        if (margins)
        {
            const Insets m = ResolveMargins(m_paddingPercentBase);
            canvas->FillRing({0.0f - m.left, 0.0f - m.top, w + m.left + m.right, h + m.top + m.bottom}, {0.0f, 0.0f, w, h},
                             core::Color(1.0f, 0.6f, 0.2f, 0.35f));
        }
        if (padding)
        {
            const Rect c = GetContentRect();
            const Insets p = ResolvePadding();
            canvas->FillRing({c.x - p.left, c.y - p.top, c.width + p.left + p.right, c.height + p.top + p.bottom}, c,
                             core::Color(0.3f, 0.85f, 0.4f, 0.35f));
        }
        if (outline)
            canvas->StrokeRect({0.0f, 0.0f, w, h}, core::Color(1.0f, 0.25f, 0.25f, 0.8f), lineWidth);
        if (baseline)
        {
            const f32 b = GetBaseline(m_size);
            const f32 bottom = h - GetInsets().bottom;
            // Draws the baseline just when it stands apart from the bottom inner edge: with height
            // 40 and a bottom inset of 4, one at 36 is left out.
            if (b - bottom > 0.01f || bottom - b > 0.01f)
                canvas->DrawLine({0.0f, b}, {w, b}, core::Color(1.0f, 0.2f, 0.9f, 0.9f), lineWidth);
        }
        if (m_children.IsEmpty())
            return;
        const bool clip = ClipsChildren();
        // Pushed before the scroll shift, so the clip stays on this node's box while the children
        // move under it.
        if (clip)
            canvas->PushClip({0.0f, 0.0f, w, h});
        const Float2 s = GetSnappedScrollOffset();
        for (usize i = 0; i < m_children.Size(); ++i)
        {
            Node* child = m_children[i].Get();
            // Saved and restored per child, so one child's scroll shift and matrix don't pile up
            // on the next.
            canvas->Save();
            Transform2D shift;
            shift.Translate(-s.x, -s.y);
            canvas->Transform(shift);
            canvas->Transform(child->GetMatrix());
            child->DrawLayoutDebug(canvas, outline, padding, margins, baseline);
            canvas->Restore();
        }
        if (clip)
            canvas->PopClip();
    }
} // namespace gui
