// The shared window of frame numbers: clamped to the held range, zoomed around an anchor and
// panned, following the whole range until the user moves it.

#include "ProfilerGui/FrameAxis.h"
#include "Core/Profiler/Profiler.h"

#include "Core/Reflection/Reflection.h"
#include "Gui/GuiEvent.h"

#include <algorithm>
#include <cmath>

namespace profiler
{
    namespace
    {
        // A frame number from a double known to lie within the held range, which may reach the
        // top of u64 (where a double rounds up to 2^64): clamped before the conversion.
        u64 FrameFromDouble(f64 frame)
        {
            // Written as a negated test so that NaN lands here too, along with zero and negative
            // numbers.
            if (!(frame > 0.0))
                return 0;
            // This literal rounds to 2^64 as a double. The next lower double is 2^64 - 2048, so
            // whatever passes this test fits the cast below.
            if (frame >= 18446744073709551615.0)
                return ~0ull;
            return static_cast<u64>(frame);
        }
    } // namespace

    FrameAxis::FrameAxis(core::Allocator* allocator) : m_listeners(allocator) {}

    // Every change of the window ends here. The span is at least 1, and the start is held so that
    // the window stays inside the range: with frames 100 to 199 and a span of 50, a start of 180
    // becomes 150. If the span exceeds the range, the inner max picks the range's first frame.
    void FrameAxis::SetView(f64 first, f64 span)
    {
        span = std::max(1.0, span);
        if (m_hasRange)
        {
            if (first < m_rangeFirst)
                first = m_rangeFirst;
            else
                first = std::min(first, std::max(m_rangeFirst, m_rangeLast + 1.0 - span));
        }
        // An unchanged window tells no listener, so syncing or scrolling against a limit causes no
        // new layout.
        if (first == m_first && span == m_span)
            return;
        m_first = first;
        m_span = span;
        // Start and span are both stored by now, so a listener reads a matching pair.
        for (usize i = 0; i < m_listeners.Size(); ++i)
            m_listeners[i]->OnAxisChanged();
    }

    // Turns following back on, so the window given here lasts until the next SyncWithSource, which
    // shows the whole range. A b below a counts as a, giving one frame.
    void FrameAxis::ShowFrames(u64 a, u64 b)
    {
        m_fitAll = true;
        SetView(static_cast<f64>(a), static_cast<f64>(std::max(a, b) - a + 1));
    }

    // Stops following the range. From then on SyncWithSource updates the limits but leaves the
    // window where the user put it.
    void FrameAxis::ScrollBy(f64 delta)
    {
        m_fitAll = false;
        SetView(m_first + delta, m_span);
    }

    // A factor above 1 narrows the window while the anchor keeps its relative place. From start 0
    // and span 100, anchor 25 and factor 2 give r = 0.25, a span of 50 and a start of 12.5, so 25
    // is still a quarter of the way in. Near the ends of the range the clamp in SetView may shift
    // it.
    void FrameAxis::Zoom(f64 anchor, f64 factor)
    {
        if (!(factor > 0.0))
            return;
        const f64 r = (anchor - m_first) / m_span;
        // The limit is at least 8 so that it can't fall below the smallest span when few frames
        // are held. Without a range the current span is the limit.
        const f64 upper = m_hasRange ? std::max(8.0, m_rangeLast - m_rangeFirst + 1.0) : m_span;
        f64 s = m_span / factor;
        if (s < 8.0)
            s = 8.0;
        else
            s = std::min(s, upper);
        m_fitAll = false;
        SetView(anchor - s * r, s);
    }

    // The limits must be stored before SetView runs, because it clamps against them. With no
    // frames held, a following axis falls back to start 0 and span 1.
    void FrameAxis::SyncWithSource(const core::ProfileSource* source)
    {
        const bool held = source != nullptr && source->HasFrames();
        m_rangeFirst = held ? static_cast<f64>(source->FirstFrameNumber()) : 0.0;
        m_rangeLast = held ? static_cast<f64>(source->LastFrameNumber()) : 0.0;
        m_hasRange = held;
        if (m_fitAll)
            SetView(m_rangeFirst, held ? m_rangeLast - m_rangeFirst + 1.0 : 1.0);
    }

    // Gives a fractional frame number. With start 50, span 100 and width 200, x = 100 gives 100. A
    // width below 1 counts as 1, which keeps the division defined.
    f64 FrameAxis::XToFrame(f32 x, f32 width) const
    {
        return static_cast<f64>(x) / std::max(1.0, static_cast<f64>(width)) * m_span + m_first;
    }

    // Undoes XToFrame for widths of 1 or more. Frames outside the window give an x below 0 or
    // beyond the width.
    f32 FrameAxis::FrameToX(f64 frame, f32 width) const
    {
        return static_cast<f32>((frame - m_first) / m_span * static_cast<f64>(width));
    }

    // Duplicates aren't checked: a listener added twice is called twice, and RemoveListener drops
    // only its first entry.
    void FrameAxis::AddListener(FrameAxisListener* listener) { m_listeners.PushBack(listener); }

    void FrameAxis::RemoveListener(FrameAxisListener* listener)
    {
        for (usize i = 0; i < m_listeners.Size(); ++i)
        {
            if (m_listeners[i] == listener)
            {
                m_listeners.RemoveAt(i);
                return;
            }
        }
    }

    void FrameAxisView::DescribeType(core::TypeBuilder<FrameAxisView>& type) { type.Base<ProfilerWidget>(); }

    FrameAxisView::FrameAxisView() { SetFocusable(false); }

    // The axis is shared and may outlive this view, so the view must leave its list or the next
    // change would call a dead object.
    FrameAxisView::~FrameAxisView()
    {
        if (m_axis.Get() != nullptr)
            m_axis->RemoveListener(this);
    }

    // The view leaves the old axis first, so it listens to one axis at a time and isn't listed
    // twice when the same one is set again.
    void FrameAxisView::SetAxis(core::Ref<FrameAxis> axis)
    {
        if (m_axis.Get() != nullptr)
            m_axis->RemoveListener(this);
        m_axis = std::move(axis);
        if (m_axis.Get() != nullptr)
        {
            m_axis->AddListener(this);
            m_axis->SyncWithSource(Source());
        }
        InvalidateLayout();
    }

    // Up to 128 units on the left are kept for labels: content 500 wide leaves a plot of 372, and
    // content of 128 or less leaves a width of 0.
    gui::Rect FrameAxisView::PlotRect() const
    {
        const gui::Rect c = GetContentRect();
        const f32 n = std::min(c.width, 128.0f);
        return {c.x + n, c.y, std::max(0.0f, c.width - n), c.height};
    }

    // Maps a local x to a held frame. Positions outside the held frames are clamped to the oldest
    // or newest, so false means there is no axis, source or frame, and then frame is left alone.
    bool FrameAxisView::FrameAtX(f32 x, u64& frame) const
    {
        const core::ProfileSource* source = Source();
        if (m_axis.Get() == nullptr || source == nullptr || !source->HasFrames())
            return false;
        const gui::Rect plot = PlotRect();
        const f64 g = std::floor(m_axis->XToFrame(x - plot.x, plot.width));
        const u64 oldest = source->FirstFrameNumber();
        const u64 newest = source->LastFrameNumber();
        // Compared as doubles first: a frame left of the oldest (or NaN) never becomes an integer.
        if (!(g >= static_cast<f64>(oldest)))
            frame = oldest;
        else if (g >= static_cast<f64>(newest))
            frame = newest;
        else
            frame = std::min(FrameFromDouble(g), newest);
        return true;
    }

    // Fills out from left to right with x measured from the plot's left edge. Up to one frame per
    // pixel, each frame gets its own column; beyond that, each pixel gets a column spanning
    // several frames. Places without held frames get none.
    void FrameAxisView::VisibleColumns(core::Array<FrameColumn>& out) const
    {
        out.Clear();
        const core::ProfileSource* source = Source();
        if (m_axis.Get() == nullptr || source == nullptr || !source->HasFrames())
            return;
        const f32 w = PlotRect().width;
        if (!(w > 0.0f))
            return;
        const u64 a = source->FirstFrameNumber();
        const u64 b = source->LastFrameNumber();
        const f64 first = m_axis->First();
        const f64 span = m_axis->Span();
        const f64 p = span / static_cast<f64>(w);
        if (p <= 1.0)
        {
            // At most one frame per pixel, so this walk is bounded by the plot's width.
            const f64 end = std::min(static_cast<f64>(b) + 1.0, first + span);
            // Rounding down keeps a frame cut by the left edge. With a start of 10.5, frame 10
            // gets a negative x, so painters must clip to the plot.
            const f64 start = std::max(static_cast<f64>(a), std::floor(first));
            if (!(start < end))
                return;
            for (u64 n = FrameFromDouble(start); static_cast<f64>(n) < end && n <= b; ++n)
            {
                const f32 x0 = m_axis->FrameToX(static_cast<f64>(n), w);
                const f32 x1 = m_axis->FrameToX(static_cast<f64>(n) + 1.0, w);
                out.PushBack(FrameColumn{n, n, x0, x1 - x0});
                // Needed when b is the largest u64: ++n would wrap to 0 and n <= b would never
                // become false.
                if (n == b)
                    break;
            }
            return;
        }
        const i32 pixels = static_cast<i32>(std::ceil(w));
        for (i32 i = 0; i < pixels; ++i)
        {
            const f64 lo = std::max(static_cast<f64>(a), std::floor(m_axis->XToFrame(static_cast<f32>(i), w)));
            // The small step back gives a frame that starts exactly on the next pixel to that
            // pixel: at 4 frames per pixel, pixel 0 holds 0 to 3 and pixel 1 holds 4 to 7. At 1.5
            // per pixel, frame 1 straddles the edge and falls in both.
            const f64 hi = std::min(static_cast<f64>(b), std::floor(m_axis->XToFrame(static_cast<f32>(i + 1), w) - 1e-9));
            // A pixel beyond the held frames ends up with lo > hi and is skipped. The min with b
            // is needed because a huge b can round up as a double.
            if (lo <= hi)
                out.PushBack(FrameColumn{FrameFromDouble(lo), std::min(b, FrameFromDouble(hi)), static_cast<f32>(i), 1.0f});
        }
    }

    // Callers pass the ends in order. The model is updated before onSelect runs, so the callback
    // sees the new range.
    void FrameAxisView::SelectFrames(u64 first, u64 last)
    {
        ProfilerViewModel* model = Model();
        if (model == nullptr)
            return;
        model->SetFrameRange(FrameRange{first, last, 0});
        if (onSelect)
            onSelect();
    }

    void FrameAxisView::UpdateHoverText()
    {
        m_hoverText = core::WideString();
        u64 frame = 0;
        // FrameAtX clamps instead of refusing, so the label area left of the plot has to be ruled
        // out here.
        if (m_hovering && m_hoverX >= PlotRect().x && FrameAtX(m_hoverX, frame))
            m_hoverText = FrameTooltip(frame);
    }

    void FrameAxisView::OnMouseDown(gui::GuiEvent* event)
    {
        if (m_axis.Get() == nullptr)
            return;
        const gui::PointerEvent* pointer = static_cast<const gui::PointerEvent*>(event);
        const gui::Float2 p = ScreenToLocal(pointer->position);
        if (pointer->button == 0)
        {
            event->handled = true;
            if (pointer->clickCount == 2)
            {
                const core::ProfileSource* source = Source();
                // Besides showing everything, this makes the axis follow new frames again.
                if (source != nullptr && source->HasFrames())
                    m_axis->ShowFrames(source->FirstFrameNumber(), source->LastFrameNumber());
                return;
            }
            u64 frame = 0;
            if (FrameAtX(p.x, frame))
            {
                // The fixed end of the selection is kept as a frame number, so it stays put if the
                // wheel zooms during the drag.
                m_dragAnchorFrame = frame;
                m_dragAnchorX = p.x;
                m_dragging = true;
                SelectFrames(frame, frame);
            }
        }
        else if (pointer->button == 2)
        {
            event->handled = true;
            m_panAnchorX = p.x;
            m_panning = true;
            m_panAnchorFirst = m_axis->First();
        }
    }

    void FrameAxisView::OnMouseMove(gui::GuiEvent* event)
    {
        const gui::PointerEvent* pointer = static_cast<const gui::PointerEvent*>(event);
        const gui::Float2 p = ScreenToLocal(pointer->position);
        m_hoverX = p.x;
        m_hovering = true;
        // Less than 3 units from the press the selection stays as last set, so a click with a
        // slight shake still picks one frame.
        if (m_dragging && std::fabs(p.x - m_dragAnchorX) >= 3.0f)
        {
            u64 frame = 0;
            if (FrameAtX(p.x, frame))
                SelectFrames(std::min(m_dragAnchorFrame, frame), std::max(m_dragAnchorFrame, frame));
        }
        else if (m_panning && m_axis.Get() != nullptr)
        {
            const f64 q = m_axis->Span() / std::max(1.0, static_cast<f64>(PlotRect().width));
            // The first term cancels the current start, so the new start depends only on the press
            // and the total movement, and rounding doesn't build up. Pressed at start 100 with
            // span 200 and width 400, a move of 40 to the right gives 100 - 40 * 0.5 = 80.
            m_axis->ScrollBy((m_panAnchorFirst - m_axis->First()) - static_cast<f64>(p.x - m_panAnchorX) * q);
        }
        UpdateHoverText();
    }

    void FrameAxisView::OnMouseUp(gui::GuiEvent* event)
    {
        const gui::PointerEvent* pointer = static_cast<const gui::PointerEvent*>(event);
        if (pointer->button == 0)
            m_dragging = false;
        else if (pointer->button == 2)
            m_panning = false;
    }

    // Ends both gestures at once; the frames selected so far stay selected.
    void FrameAxisView::OnPointerCancel(gui::GuiEvent*)
    {
        m_dragging = false;
        m_panning = false;
    }

    // Only the hover state ends here. A drag or pan goes on if further moves arrive.
    void FrameAxisView::OnMouseLeave(gui::GuiEvent* event)
    {
        ProfilerWidget::OnMouseLeave(event);
        m_hovering = false;
        m_hoverText = core::WideString();
    }

    void FrameAxisView::OnWheel(gui::GuiEvent* event)
    {
        const gui::WheelEvent* wheel = static_cast<const gui::WheelEvent*>(event);
        if (m_axis.Get() == nullptr || wheel->delta.y == 0.0f)
            return;
        event->handled = true;
        const gui::Rect plot = PlotRect();
        const f64 anchor = m_axis->XToFrame(ScreenToLocal(wheel->position).x - plot.x, plot.width);
        // Powers make opposite steps cancel: +1 gives 1.25 and -1 gives 0.8. A delta of 2 gives
        // 1.5625, which takes a span of 1000 to 640.
        m_axis->Zoom(anchor, std::pow(1.25, static_cast<f64>(wheel->delta.y)));
    }

    u8 FrameAxisView::GetCursor()
    {
        if (m_panning)
            return 6;
        return ProfilerWidget::GetCursor();
    }

    core::StringView FrameAxisView::GetTooltip()
    {
        // The result refers to m_hoverText, which the next mouse move or leave replaces.
        if (!m_hoverText.IsEmpty())
            return m_hoverText.View();
        return ProfilerWidget::GetTooltip();
    }

    void FrameAxisView::ListParts(core::Array<core::StringView>* out)
    {
        ProfilerWidget::ListParts(out);
        out->PushBack("plot");
        out->PushBack("chosen-box");
        out->PushBack("chosen-fill");
    }

    void FrameAxisView::OnDataChanged()
    {
        if (m_axis.Get() != nullptr)
            m_axis->SyncWithSource(Source());
        // Needed even if the window stayed the same, since the frames inside it may have changed.
        InvalidateLayout();
    }

    void FrameAxisView::OnAxisChanged() { InvalidateLayout(); }
} // namespace profiler
