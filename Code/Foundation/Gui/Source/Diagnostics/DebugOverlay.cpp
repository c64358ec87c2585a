// The debug overlays a root paints over its tree: labels, fading redraw flashes, the keyboard
// focus order, the candidates of the last directional move, the focus path and the hovered node.

#include "Gui/Diagnostics/DebugOverlay.h"

#include "Core/Text/Format.h"
#include "Gui/GuiCanvas.h"
#include "Gui/SceneRoot.h"
#include "VectorGraphics/VGContext.h"
#include "Widgets/WidgetPaint.h"

#include <algorithm>
#include <cmath>

namespace gui
{
    namespace
    {
        Float2 Centre(const Rect& r) { return {r.x + r.width * 0.5f, r.y + r.height * 0.5f}; }

        // Without a vector context the disc is approximated by a polygon with 16 corners, one
        // every 22.5 degrees.
        void FillDisc(GuiCanvas* canvas, Float2 centre, f32 radius, const core::Color& color)
        {
            if (vg::VGContext* vc = canvas->VectorContext())
            {
                vc->FillCircle(centre, radius, color);
                return;
            }
            constexpr usize kSteps = 16;
            Float2 points[kSteps];
            for (usize i = 0; i < kSteps; ++i)
            {
                const f32 a = 6.2831853f * static_cast<f32>(i) / static_cast<f32>(kSteps);
                points[i] = {centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)};
            }
            paint::FillPolygon(canvas, points, kSteps, color);
        }

        // Text in a box: horizontal and vertical alignment 0 start, 1 centre, 2 end.
        void DrawBoxText(GuiCanvas* canvas, const vg::TextFont* font, const Rect& box, core::StringView text, i32 horizontal,
                         const core::Color& color)
        {
            if (font == nullptr || text.IsEmpty())
                return;
            // Text needs the vector context; on a canvas without one nothing is drawn.
            if (vg::VGContext* vc = canvas->VectorContext())
                vc->DrawTextAligned(text, font, box, horizontal, 1, color);
        }

        core::WideString DebugNameOf(Node* node) { return node->GetDebugName(); }
    } // namespace

    // Width in local units that comes out as one unit after scaling: 0.5 at scale 2. The floor of
    // 0.01 avoids division by zero and limits the result to 100.
    f32 HairlineWidth(f32 scale) { return 1.0f / std::max(0.01f, scale); }

    void DrawDebugLabel(GuiCanvas* canvas, const vg::TextFont* font, const Rect& r, core::StringView text,
                        const core::Color& color)
    {
        if (font == nullptr || text.IsEmpty())
            return;
        // The width is estimated, not measured: 7 per character plus 8 of padding, so five
        // characters give 43.
        const f32 width = 7.0f * static_cast<f32>(text.Size()) + 8.0f;
        // The label sits above the rectangle, or inside its top when fewer than 16 units remain
        // above.
        const f32 top = r.y >= 16.0f ? r.y - 16.0f : r.y;
        const Rect box{r.x, top, width, 16.0f};
        canvas->FillRect(box, {0.0f, 0.0f, 0.0f, 0.75f});
        DrawBoxText(canvas, font, {box.x + 4.0f, box.y, box.width - 4.0f, box.height}, text, 0, color);
    }

    f32 RedrawFlashAlpha(f64 age)
    {
        // Written as a negated comparison so that NaN also counts as expired. A negative result
        // tells the caller to drop the flash.
        if (!(age < 0.5))
            return -1.0f;
        // Fades linearly: 0.35 at age 0, 0.175 at 0.25, towards 0 at 0.5. Negative ages count as 0
        // and cannot exceed the starting alpha.
        return static_cast<f32>((1.0 - 2.0 * std::max(age, 0.0)) * 0.35);
    }

    core::WideString FormatNavScore(f32 score)
    {
        core::FormatBuffer out;
        // Scores from 1000000 up are shown without that offset and marked with a tilde: 1000250
        // becomes "~250".
        const bool far = score >= 1000000.0f;
        const f64 shown = far ? static_cast<f64>(score) - 1000000.0 : static_cast<f64>(score);
        // Truncated toward zero into 32 bits; scores beyond that range (or NaN) saturate.
        i32 whole = 0;
        // The range is tested before the cast, since converting an out-of-range float to an
        // integer is undefined in C++. NaN fails all the tests and leaves 0.
        if (shown >= 2147483647.0)
            whole = 2147483647;
        else if (shown <= -2147483648.0)
            whole = -2147483647 - 1;
        else if (shown == shown)
            whole = static_cast<i32>(shown);
        out.AppendFormat(far ? "~{}" : "{}", whole);
        return core::WideString(out.View());
    }

    void SceneRoot::DrawRedrawFlashes(GuiCanvas* canvas)
    {
        // Records are brought into the root's own space through the inverse matrix, because the
        // flashes are painted there.
        const Transform2D inverse = GetMatrix().Inverted();
        for (const Rect& r : m_redrawRecords)
        {
            RedrawFlash flash;
            flash.rect = inverse.MapRect(r);
            m_flashes.PushBack(flash);
        }
        // Cleared so that one record starts just one flash.
        m_redrawRecords.Clear();
        for (u64 i = 0; i < m_flashes.Size();)
        {
            const f32 alpha = RedrawFlashAlpha(static_cast<f64>(m_flashes[i].age.Elapsed()) / 1e9);
            if (alpha < 0.0f)
            {
                // The index stays put after a removal, since the next flash moves into this slot.
                m_flashes.RemoveAt(i);
                continue;
            }
            canvas->FillRect(m_flashes[i].rect, {1.0f, 0.2f, 0.2f, alpha});
            ++i;
        }
    }

    void SceneRoot::DrawNavigationDebug(GuiCanvas* canvas)
    {
        const f32 w = HairlineWidth(canvas->Scale());
        const Transform2D inverse = GetMatrix().Inverted();
        const vg::TextFont* font = m_debugFont;

        if (m_debugFlags[5])
        {
            const core::Color gold{1.0f, 0.85f, 0.2f, 1.0f};
            // The order is built anew on each draw while this flag is set. Each node is joined to
            // the one before it and numbered from 1.
            const core::Array<Node*> order = m_context.BuildFocusOrder();
            Float2 previous;
            for (u64 i = 0; i < order.Size(); ++i)
            {
                const Rect r = NodeRectInRoot(order[i]);
                const Float2 c = Centre(r);
                if (i > 0)
                    canvas->DrawLine(previous, c, {1.0f, 0.85f, 0.2f, 0.6f}, 1.5f * w);
                canvas->StrokeRect(r, {1.0f, 0.85f, 0.2f, 0.5f}, w);
                FillDisc(canvas, {r.x, r.y}, 9.0f, gold);
                core::FormatBuffer number;
                number.AppendFormat("{}", i + 1);
                DrawBoxText(canvas, font, {r.x - 9.0f, r.y - 9.0f, 18.0f, 18.0f}, number.View(), 1, {0.0f, 0.0f, 0.0f, 1.0f});
                previous = c;
            }
        }

        const NavDebugRecord& nav = m_context.GetNavDebug();
        if (m_debugFlags[6] && nav.valid)
        {
            const Rect origin = inverse.MapRect(nav.reference);
            canvas->StrokeRect(origin, {1.0f, 1.0f, 1.0f, 0.9f}, 2.0f * w);
            static const core::Color kKinds[] = {
                {0.3f, 1.0f, 0.4f, 1.0f}, {0.45f, 0.65f, 1.0f, 0.9f}, {0.6f, 0.6f, 0.6f, 0.35f}, {1.0f, 0.35f, 0.3f, 0.6f}};
            for (const NavCandidate& candidate : nav.candidates)
            {
                const Rect r = inverse.MapRect(candidate.rect);
                // States outside 0 to 3 are treated as 2, which keeps the index inside the colour
                // table.
                const i32 kind = candidate.state >= 0 && candidate.state <= 3 ? candidate.state : 2;
                const core::Color& color = kKinds[kind];
                // Kind 0 stands out with a double outline and a line from the origin; only kinds 0
                // and 1 get their score printed.
                if (kind == 0)
                {
                    canvas->StrokeRect(r, color, 2.0f * w);
                    canvas->DrawLine(Centre(origin), Centre(r), color, 2.0f * w);
                }
                else
                    canvas->StrokeRect(r, color, w);
                if (kind <= 1)
                    DrawBoxText(canvas, font, {r.x + r.width - 48.0f, r.y + r.height - 16.0f, 46.0f, 16.0f},
                                FormatNavScore(candidate.score).View(), 2, color);
            }
            // One label at most is drawn; an override takes precedence over wrapping.
            if (nav.usedOverride)
                DrawDebugLabel(canvas, font, origin, "nav override", kKinds[0]);
            else if (nav.wrapped)
                DrawDebugLabel(canvas, font, origin, "wrapped", kKinds[0]);
        }

        Node* focused = m_context.GetFocused();
        if (m_debugFlags[4] && focused != nullptr && focused != this)
        {
            core::FormatBuffer path;
            f32 alpha = 0.7f;
            u32 named = 0;
            // Ancestor outlines fade by a quarter per level, 0.7, 0.525, 0.39 and so on, down to
            // 0.15. Outlining goes on up to the root, but only the nearest four names join the
            // label.
            for (Node* up = focused->GetParent(); up != nullptr && up != this; up = up->GetParent())
            {
                canvas->StrokeRect(NodeRectInRoot(up), {0.2f, 0.85f, 1.0f, alpha}, w);
                alpha = std::max(alpha * 0.75f, 0.15f);
                if (named < 4)
                {
                    const core::WideString name = DebugNameOf(up);
                    path.Append(" < ");
                    path.Append(name.CStr(), name.Size());
                    ++named;
                }
            }
            const Rect r = NodeRectInRoot(focused);
            const core::Color cyan{0.2f, 0.85f, 1.0f, 1.0f};
            canvas->StrokeRect(r, cyan, 2.0f * w);
            core::FormatBuffer label;
            const core::WideString name = DebugNameOf(focused);
            label.Append(name.CStr(), name.Size());
            // The path was gathered on the way up, so the label reads from the focused node
            // outwards, as in "a < b < c".
            label.Append(path.CStr(), path.Size());
            DrawDebugLabel(canvas, font, r, label.View(), cyan);
        }

        Node* hovered = m_context.GetHoverTarget();
        if (m_debugFlags[7] && hovered != nullptr && hovered != this)
        {
            const Rect r = NodeRectInRoot(hovered);
            const core::Color pink{1.0f, 0.3f, 0.85f, 1.0f};
            canvas->StrokeRect(r, pink, 2.0f * w);
            core::FormatBuffer label;
            const core::WideString name = DebugNameOf(hovered);
            label.Append(name.CStr(), name.Size());
            label.AppendFormat(" {}x{}", static_cast<i64>(r.width), static_cast<i64>(r.height));
            // DrawDebugLabel paints 16 above the rectangle it gets, so this one is shifted to put
            // the label directly under the node: y 100 and height 30 give 146, and the label
            // starts at 130.
            DrawDebugLabel(canvas, font, {r.x, r.y + r.height + 16.0f, r.width, r.height}, label.View(), pink);
        }
    }
} // namespace gui
