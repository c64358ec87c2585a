/*
 * Three controls draw and edit one number range, m_range: a slider, a progress bar and a scroll
 * bar. Geometry is not cached: drawing and pointer handling both derive it from the current
 * content rectangle and range, so what is painted and what is hit stay in step. In the slider and
 * scroll bar, a press on the thumb starts a drag, moves feed positions back through ValueAt, and
 * EndDrag commits once. The progress bar takes no input; when indeterminate, its drawing starts a
 * tick action that advances a phase and asks for the next frame.
 */
#include "Gui/Widgets/Ranges.h"

#include "Gui/Actions.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "WidgetPaint.h"

#include <algorithm>

namespace gui
{
    namespace
    {
        // Compared directly with KeyEvent::key, so these must agree with the numbering used by
        // whatever fills in that field.
        constexpr i32 kKeyEscape = 2, kKeyHome = 8, kKeyEnd = 9, kKeyPageUp = 10, kKeyPageDown = 11, kKeyLeft = 12,
                      kKeyRight = 13, kKeyUp = 14, kKeyDown = 15;

        core::StringView OrientationText(bool vertical) { return vertical ? core::StringView("vertical") : core::StringView("horizontal"); }

        // Stores views rather than strings, so the names must outlive the array; string literals
        // do.
        void AddParts(core::Array<core::StringView>* out, std::initializer_list<const char*> names)
        {
            for (const char* name : names)
                out->PushBack(name);
        }

    } // namespace

    // ---- slider ----

    Slider::Slider()
    {
        SetTag("slider");
        SetFocusable(true);
    }

    core::StringView Slider::GetOrientation() const { return OrientationText(IsVertical()); }

    // Any text other than "vertical" selects horizontal; there is no error path.
    void Slider::SetOrientation(core::StringView text) { SetVertical(text == core::StringView("vertical")); }

    void Slider::SetVertical(bool vertical)
    {
        const u8 orientation = vertical ? 1 : 0;
        if (orientation == m_orientation)
            return;
        m_orientation = orientation;
        // The preferred size swaps between 160x24 and 24x160, so the slider has to be measured
        // again as well as laid out.
        InvalidateMeasure();
        InvalidateLayout();
    }

    void Slider::SetTicks(i32 count)
    {
        // Negative counts become 0. Both 0 and 1 draw no ticks, because DrawContent needs at least
        // one interval.
        m_ticks = count > 0 ? count : 0;
        InvalidateLayout();
    }

    void Slider::SetTrackColor(const core::Color& color)
    {
        m_trackColor = color;
        InvalidateLayout();
    }

    void Slider::SetFillColor(const core::Color& color)
    {
        m_fillColor = color;
        InvalidateLayout();
    }

    void Slider::SetThumbColor(const core::Color& color)
    {
        m_thumbColor = color;
        InvalidateLayout();
    }

    void Slider::SetFocusColor(const core::Color& color)
    {
        m_focusColor = color;
        InvalidateLayout();
    }

    Float2 Slider::MeasureContent(Float2) { return IsVertical() ? Float2{24.0f, 160.0f} : Float2{160.0f, 24.0f}; }

    // Takes the thumb size from the "thumb" style, width before height, and falls back to the full
    // cross size. It never exceeds the cross size: with a 24 high horizontal slider, no style
    // gives radius 12 and a styled width of 16 gives 8.
    f32 Slider::GetThumbRadius(const Rect& content)
    {
        const f32 cross = IsVertical() ? content.width : content.height;
        const PartStyle& thumb = FindPartStyle("thumb");
        const f32 size = thumb.m_hasWidth ? thumb.m_width : (thumb.m_hasHeight ? thumb.m_height : cross);
        return std::min(cross, size) * 0.5f;
    }

    // Finds the two extreme positions of the thumb centre, inset by the radius so the thumb stays
    // inside the content, and the current position between them. For x 0, width 160 and radius 12,
    // the centre runs from 12 to 148; fraction 0.25 lands at 46, or at 114 when right to left.
    // Vertical sliders have their minimum at the bottom. MoveToPointer inverts this mapping, so
    // change both together.
    Slider::Travel Slider::ComputeTravel(const Rect& c)
    {
        Travel t;
        t.radius = GetThumbRadius(c);
        const PartStyle& track = FindPartStyle("track");
        // Without a styled size across the track, thickness keeps the initial value that Travel
        // gives it.
        if (IsVertical() ? track.m_hasWidth : track.m_hasHeight)
            t.thickness = IsVertical() ? track.m_width : track.m_height;
        const f32 f = static_cast<f32>(m_range.Fraction());
        if (IsVertical())
        {
            t.start = c.y + t.radius;
            t.end = c.y + c.height - t.radius;
            t.position = t.end - (t.end - t.start) * f;
        }
        else
        {
            t.start = c.x + t.radius;
            t.end = c.x + c.width - t.radius;
            t.position = IsRightToLeft() ? t.end - (t.end - t.start) * f : t.start + (t.end - t.start) * f;
        }
        return t;
    }

    f32 Slider::GetThumbPosition() { return ComputeTravel(GetContentRect()).position; }

    // Paint order matters: track, fill, ticks, focus ring, then thumb, each over the ones before.
    void Slider::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        const Rect c = GetContentRect();
        const Travel t = ComputeTravel(c);
        const f32 half = t.thickness * 0.5f;
        const bool vertical = IsVertical();
        const f32 cx = c.x + c.width * 0.5f, cy = c.y + c.height * 0.5f;
        const Rect track = vertical ? Rect{cx - half, c.y, t.thickness, c.height} : Rect{c.x, cy - half, c.width, t.thickness};
        canvas->DrawPartBox(paint::Filled(m_trackColor, half), FindPartStyle("track"), track);

        // The fill starts at the content edge, not at t.start, and ends at the thumb centre, where
        // the thumb drawn later covers the join.
        Rect fill;
        if (vertical)
            fill = {track.x, t.position, t.thickness, c.y + c.height - t.position};
        else if (IsRightToLeft())
            fill = {t.position, track.y, c.x + c.width - t.position, t.thickness};
        else
            fill = {c.x, track.y, t.position - c.x, t.thickness};
        canvas->DrawPartBox(paint::Filled(m_fillColor, half), FindPartStyle("fill"), fill);

        if (m_ticks > 1)
        {
            const PartStyle& tick = FindPartStyle("tick");
            const BoxStyle box(m_trackColor, 0, 0, 0, 0);
            const f32 travel = t.end - t.start;
            // Held in 64 bits so that last + room - 1 below cannot overflow for a tick count near
            // the 32-bit limit. It is at least 1 here, so dividing by it is fine.
            const i64 last = static_cast<i64>(m_ticks) - 1;
            // At most one tick per pixel of travel: past that every other (third, ...) tick is
            // drawn, and always the last one.
            const i64 room = travel >= 1.0f ? static_cast<i64>(std::min(travel, 2147483647.0f)) : 1;
            // Division rounded up. With 1001 ticks on 136 pixels, last is 1000 and the stride is
            // 1135 / 136 = 8, so ticks 0, 8, ... 992 are drawn, then 1000. With room 1, only the
            // first and last remain.
            const i64 stride = last <= room ? 1 : (last + room - 1) / room;
            // The half pixel centres the 1 pixel mark on its position; the offset of one full
            // thickness from the centre line places it beyond the track edge.
            auto draw = [&](i64 i) {
                const f32 d = static_cast<f32>(i) / static_cast<f32>(last) * travel;
                const Rect r = vertical ? Rect{cx + t.thickness, t.end - d - 0.5f, 4.0f, 1.0f}
                                        : Rect{t.start + d - 0.5f, cy + t.thickness, 1.0f, 4.0f};
                canvas->DrawPartBox(box, tick, r);
            };
            // Stops short of last, so the final tick is drawn exactly once whether or not the
            // stride divides it evenly.
            for (i64 i = 0; i < last; i += stride)
                draw(i);
            draw(last);
        }

        const Float2 centre = vertical ? Float2{cx, t.position} : Float2{t.position, cy};
        if (IsFocusVisible())
        {
            const PartStyle& focus = FindPartStyle("focus");
            // A border colour in the "focus" style wins over m_focusColor; only its first entry is
            // used, for both the ring and the glow.
            const core::Color ring = focus.m_hasBorderColor ? focus.m_box.borderColors[0] : m_focusColor;
            const f32 s = t.radius + 3.0f;
            BoxStyle box = paint::Outline(2.0f, ring, s);
            BoxShadow glow;
            glow.blur = 6.0f;
            glow.spread = 1.0f;
            glow.color = ring;
            glow.color.a *= 0.45f;
            box.shadows.PushBack(glow);
            canvas->DrawPartBox(box, focus, {centre.x - s, centre.y - s, 2.0f * s, 2.0f * s});
        }
        canvas->DrawPartBox(paint::Filled(m_thumbColor, t.radius), FindPartStyle("thumb"),
                            {centre.x - t.radius, centre.y - t.radius, 2.0f * t.radius, 2.0f * t.radius});
    }

    // Turns a pointer position into a value, undoing ComputeTravel: with x 0, width 160 and radius
    // 12, local x 46 gives (46 - 12) / 136 = 0.25. The event must be a non-null pointer event,
    // which callers ensure. The fraction is not clamped here, so a pointer beyond the track passes
    // a number below 0 or above 1 to ValueAt.
    void Slider::MoveToPointer(GuiEvent* event)
    {
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        const Float2 local = ScreenToLocal(pointer->position);
        const Rect c = GetContentRect();
        const f32 r = GetThumbRadius(c);
        const f32 s = IsVertical() ? c.y : c.x;
        const f32 e = IsVertical() ? c.height : c.width;
        const f32 p = IsVertical() ? local.y : local.x;
        f64 f = e - 2.0f * r > 0.0f ? static_cast<f64>((p - (s + r)) / (e - 2.0f * r)) : 0.0;
        // Both cases place the minimum at the far end of the axis, so the fraction is reversed.
        if (IsVertical() || IsRightToLeft())
            f = 1.0 - f;
        // Drag updates pass false and leave Commit to EndDrag; key and wheel steps pass true and
        // make no separate Commit call.
        SetValueFromUser(m_range.ValueAt(f), false);
    }

    void Slider::OnMouseDown(GuiEvent* event)
    {
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        if (pointer == nullptr || pointer->button != 0)
            return;
        // Changing the value can run handlers that release the slider; this reference keeps it
        // alive until the method returns.
        core::Ref<Slider> hold = paint::Hold(this);
        m_dragging = true;
        // Must be read before MoveToPointer changes the value, since Escape restores it.
        m_valueAtPress = GetValue();
        MoveToPointer(event);
        event->handled = true;
    }

    void Slider::OnMouseMove(GuiEvent* event)
    {
        if (m_dragging && event != nullptr)
        {
            core::Ref<Slider> hold = paint::Hold(this);
            MoveToPointer(event);
        }
    }

    // Shared by release and cancel, so a cancelled pointer keeps the dragged value and commits it.
    // Clearing the flag before Commit makes a repeated or nested call do nothing.
    void Slider::EndDrag()
    {
        if (!m_dragging)
            return;
        m_dragging = false;
        core::Ref<Slider> hold = paint::Hold(this);
        Commit();
    }

    void Slider::OnMouseUp(GuiEvent*) { EndDrag(); }

    void Slider::OnPointerCancel(GuiEvent*) { EndDrag(); }

    void Slider::OnKeyDown(GuiEvent* event)
    {
        const KeyEvent* key = static_cast<const KeyEvent*>(event);
        if (key == nullptr || key->modifiers != 0)
            return;
        core::Ref<Slider> hold = paint::Hold(this);
        // During a drag only Escape acts; other keys return unhandled so they cannot move the
        // value under the pointer.
        if (m_dragging)
        {
            if (key->key != kKeyEscape)
                return;
            // With the flag cleared, the later mouse release finds no drag and commits nothing.
            m_dragging = false;
            SetValue(m_valueAtPress);
            if (m_onDragCancel)
                m_onDragCancel();
            event->handled = true;
            return;
        }
        const f64 value = m_range.value;
        const f64 small = m_range.SmallStep(), large = m_range.LargeStep();
        f64 next = 0.0;
        bool acts = true;
        switch (key->key)
        {
        case kKeyDown:
        case kKeyUp:
            // Arrows across the slider's axis are left unhandled, so other code can still use
            // them.
            acts = IsVertical();
            next = key->key == kKeyUp ? value + small : value - small;
            break;
        case kKeyLeft:
        case kKeyRight:
        {
            acts = !IsVertical();
            // Right increases the value in left-to-right layout; in right-to-left layout Left
            // does.
            const bool increases = (key->key == kKeyRight) != IsRightToLeft();
            next = increases ? value + small : value - small;
            break;
        }
        case kKeyPageUp: next = value + large; break;
        case kKeyPageDown: next = value - large; break;
        case kKeyHome: next = m_range.min; break;
        // If max lies below min, End goes to min instead of below it.
        case kKeyEnd: next = std::max(m_range.max, m_range.min); break;
        default: acts = false; break;
        }
        if (!acts)
            return;
        SetValueFromUser(next, true);
        event->handled = true;
    }

    void Slider::OnWheel(GuiEvent* event)
    {
        const WheelEvent* wheel = static_cast<const WheelEvent*>(event);
        if (wheel == nullptr)
            return;
        // Vertical movement takes priority; horizontal counts only when there is none. The amount
        // scales the step, so a delta of 2 moves two small steps.
        const f32 delta = wheel->delta.y != 0.0f ? wheel->delta.y : wheel->delta.x;
        if (delta == 0.0f || !m_wheelEnabled)
            return;
        core::Ref<Slider> hold = paint::Hold(this);
        const f64 before = m_range.value;
        SetValueFromUser(before + m_range.SmallStep() * static_cast<f64>(delta), true);
        // A wheel turn that changes nothing, as at the end of the range, stays unhandled and is
        // free for others to act on.
        if (m_range.value != before)
            event->handled = true;
    }

    // These names match the ones this class passes to FindPartStyle; keep the two in step.
    void Slider::ListParts(core::Array<core::StringView>* out) { AddParts(out, {"track", "fill", "thumb", "focus", "tick"}); }

    void Slider::DescribeType(core::TypeBuilder<Slider>& type)
    {
        type.Base<RangeWidget>().TypeAttribute("accessRole", core::WideString("slider"));
        GuiProperty<&Slider::GetPage, &Slider::SetPage>(type, "page").Attribute("css", core::WideString("page"));
        GuiProperty<&Slider::GetOrientation, &Slider::SetOrientation>(type, "orientation")
            .Attribute("css", core::WideString("orientation"));
        GuiProperty<&Slider::GetTicks, &Slider::SetTicks>(type, "ticks").Attribute("css", core::WideString("ticks"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Slider>());
    }

    // ---- progress bar ----

    ProgressBar::ProgressBar()
    {
        SetTag("progressbar");
    }

    void ProgressBar::SetIndeterminate(bool indeterminate)
    {
        // Setting the same state again must not restart a running sweep. Switching off does not
        // stop the tick action here: it sees the flag on its next run and ends itself, and if the
        // state is switched back on before then, it simply carries on.
        if (indeterminate == m_indeterminate)
            return;
        m_indeterminate = indeterminate;
        m_phase = 0.0f;
        InvalidateLayout();
    }

    void ProgressBar::SetTrackColor(const core::Color& color)
    {
        m_trackColor = color;
        InvalidateLayout();
    }

    void ProgressBar::SetFillColor(const core::Color& color)
    {
        m_fillColor = color;
        InvalidateLayout();
    }

    // Called from every indeterminate draw, so it must be cheap to repeat: m_animating allows one
    // action at a time. Without a runner it does nothing and a later draw tries again.
    void ProgressBar::StartSweep()
    {
        if (m_animating || GetActionRunner() == nullptr)
            return;
        m_animating = true;
        // The runner drops the action with the bar, so the function never outlives it.
        core::Ref<TickAction> tick = core::MakeRef<TickAction>(core::DefaultAllocator(), core::Function<bool(i64)>([this](i64 dt) {
            // Clearing m_animating here lets a later indeterminate draw start a new action.
            if (!m_indeterminate)
            {
                m_animating = false;
                return false;
            }
            // The divisors read dt as nanoseconds and make one sweep last 1.4 seconds; a 16 ms
            // frame adds about 0.011.
            m_phase += static_cast<f32>(static_cast<f64>(dt) / 1e9 / 1.4);
            // A frame of many periods (or a NaN) must not spin: the phase stays in [0, 1).
            if (!(m_phase < 64.0f))
                m_phase = 0.0f;
            // Runs at most 63 times, because a phase of 64 or more was reset above.
            while (m_phase >= 1.0f)
                m_phase -= 1.0f;
            InvalidateLayout();
            return true;
        }));
        // If the runner refuses the action, the flag is undone; otherwise no later draw could
        // start the sweep.
        if (!RunAction(tick))
            m_animating = false;
    }

    void ProgressBar::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        const Rect c = GetContentRect();
        const f32 k = c.height * 0.5f;
        const bool rtl = IsRightToLeft();
        canvas->DrawPartBox(paint::Filled(m_trackColor, k), FindPartStyle("track"), c);
        const BoxStyle fill = paint::Filled(m_fillColor, k);
        if (m_indeterminate)
        {
            StartSweep();
            const f32 s = c.width / 3.0f;
            // The segment is a third of the bar and travels from just outside the left edge to
            // just outside the right. For x 0 and width 120, phase 0.5 puts it at 40 to 80; phase
            // 0.125 puts it at -20 to 20, clipped to 0 to 20. Right to left mirrors that to 100 to
            // 120.
            const f32 m = (c.width + s) * m_phase + (c.x - s);
            const f32 a = std::max(m, c.x), b = std::min(m + s, c.x + c.width);
            // At phase 0 the segment is wholly outside the bar and the clipped width is zero, so
            // nothing is drawn.
            if (b > a)
                canvas->DrawPartBox(fill, FindPartStyle("fill"), {rtl ? 2.0f * c.x + c.width - b : a, c.y, b - a, c.height});
            return;
        }
        const f32 f = static_cast<f32>(m_range.Fraction());
        if (f > 0.0f)
            canvas->DrawPartBox(fill, FindPartStyle("fill"),
                                {rtl ? c.x + c.width - f * c.width : c.x, c.y, f * c.width, c.height});
    }

    void ProgressBar::ListParts(core::Array<core::StringView>* out) { AddParts(out, {"track", "fill"}); }

    void ProgressBar::DescribeType(core::TypeBuilder<ProgressBar>& type)
    {
        type.Base<RangeWidget>().TypeAttribute("accessRole", core::WideString("progress"));
        GuiProperty<&ProgressBar::IsIndeterminate, &ProgressBar::SetIndeterminate>(type, "indeterminate")
            .Attribute("css", core::WideString("indeterminate"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ProgressBar>());
    }

    // ---- scroll bar ----

    ScrollBar::ScrollBar()
    {
        SetTag("scrollbar");
        SetPageLimitsMax(true);
        SetBoxStyle(BoxStyle(m_trackColor, 0, 0, 0, 0), false);
    }

    core::StringView ScrollBar::GetOrientation() const { return OrientationText(IsVertical()); }

    // Surrounding whitespace is ignored; any other text selects horizontal.
    void ScrollBar::SetOrientation(core::StringView text) { SetVertical(text.Trim() == core::StringView("vertical")); }

    void ScrollBar::SetVertical(bool vertical)
    {
        m_orientation = vertical ? 1 : 0;
        InvalidateMeasure();
        InvalidateLayout();
    }

    void ScrollBar::SetTrackColor(const core::Color& color)
    {
        m_trackColor = color;
        // The track is the widget's own box, not a part drawn by DrawContent, so a new colour
        // shows only once the box style is rebuilt.
        SetBoxStyle(BoxStyle(m_trackColor, 0, 0, 0, 0), false);
    }

    void ScrollBar::SetThumbColor(const core::Color& color)
    {
        m_thumbColor = color;
        InvalidateLayout();
    }

    Float2 ScrollBar::MeasureContent(Float2) { return IsVertical() ? Float2{12.0f, 120.0f} : Float2{120.0f, 12.0f}; }

    // Sizes the thumb by the share of the range that one page covers. For a 120 track, range 0 to
    // 100 and page 20, the length is 24 and 96 stays free; fraction 0.5 gives offset 48. Page 5
    // would give 6, raised to 16. The outer min comes last so a track shorter than 16 still
    // contains its thumb. An empty range fills the track. The offset counts from the minimum end,
    // before any mirroring.
    ScrollBar::Thumb ScrollBar::ComputeThumb(const Rect& c) const
    {
        Thumb t;
        const f32 track = IsVertical() ? c.height : c.width;
        const f64 span = m_range.max - m_range.min;
        const f32 visible = span > 0.0 ? static_cast<f32>(std::min(m_range.page / span, 1.0)) : 1.0f;
        t.length = std::min(std::max(visible * track, 16.0f), track);
        t.free = std::max(track - t.length, 0.0f);
        t.offset = static_cast<f32>(m_range.Fraction()) * t.free;
        return t;
    }

    // Turns the offset into a rectangle, mirrored for right to left: in a 120 wide bar, offset 0
    // and length 24 then start at 96.
    Rect ScrollBar::GetThumbRect()
    {
        const Rect c = GetContentRect();
        const Thumb t = ComputeThumb(c);
        if (IsVertical())
            return {c.x, c.y + t.offset, c.width, t.length};
        if (IsRightToLeft())
            return {c.x + c.width - t.offset - t.length, c.y, t.length, c.height};
        return {c.x + t.offset, c.y, t.length, c.height};
    }

    void ScrollBar::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        const Rect thumb = GetThumbRect();
        const f32 radius = std::min(thumb.width, thumb.height) * 0.5f;
        canvas->DrawPartBox(paint::Filled(m_thumbColor, radius), FindPartStyle("thumb"), thumb);
    }

    // Measures from the minimum end, like Thumb::offset, so the press and drag code needs no
    // direction checks. The event must be a non-null pointer event.
    f32 ScrollBar::PointerAlong(GuiEvent* event)
    {
        const Float2 local = ScreenToLocal(static_cast<const PointerEvent*>(event)->position);
        const Rect c = GetContentRect();
        if (IsVertical())
            return local.y - c.y;
        return IsRightToLeft() ? c.x + c.width - local.x : local.x - c.x;
    }

    void ScrollBar::OnMouseDown(GuiEvent* event)
    {
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        if (pointer == nullptr || pointer->button != 0)
            return;
        event->handled = true;
        core::Ref<ScrollBar> hold = paint::Hold(this);
        const Thumb t = ComputeThumb(GetContentRect());
        const f32 p = PointerAlong(event);
        if (p >= t.offset && p <= t.offset + t.length)
        {
            m_dragging = true;
            // Remembers where on the thumb it was gripped, so the thumb does not jump to the
            // pointer on the first move.
            m_grabOffset = p - t.offset;
            return;
        }
        const f64 page = m_range.LargeStep();
        // A press beside the thumb moves one large step towards the pointer and starts no drag, so
        // the release that follows does nothing.
        SetValueFromUser(p < t.offset ? m_range.value - page : m_range.value + page, true);
    }

    void ScrollBar::OnMouseMove(GuiEvent* event)
    {
        if (!m_dragging || event == nullptr)
            return;
        const Thumb t = ComputeThumb(GetContentRect());
        // A thumb that fills the track has nowhere to go, and the division below would be by zero.
        if (t.free <= 0.0f)
            return;
        core::Ref<ScrollBar> hold = paint::Hold(this);
        // With 96 free, a grip at 10 and the pointer at 58, the fraction is 48 / 96 = 0.5.
        SetValueFromUser(m_range.ValueAt(static_cast<f64>((PointerAlong(event) - m_grabOffset) / t.free)), false);
    }

    void ScrollBar::EndDrag()
    {
        if (!m_dragging)
            return;
        // Cleared before Commit so that a handler which ends the drag again cannot commit twice.
        m_dragging = false;
        core::Ref<ScrollBar> hold = paint::Hold(this);
        Commit();
    }

    void ScrollBar::OnMouseUp(GuiEvent*) { EndDrag(); }

    void ScrollBar::OnPointerCancel(GuiEvent*) { EndDrag(); }

    void ScrollBar::ListParts(core::Array<core::StringView>* out) { out->PushBack("thumb"); }

    void ScrollBar::DescribeType(core::TypeBuilder<ScrollBar>& type)
    {
        type.Base<RangeWidget>().TypeAttribute("accessRole", core::WideString("scrollbar"));
        GuiProperty<&ScrollBar::GetPage, &ScrollBar::SetPage>(type, "page").Attribute("css", core::WideString("page"));
        GuiProperty<&ScrollBar::GetOrientation, &ScrollBar::SetOrientation>(type, "orientation")
            .Attribute("css", core::WideString("orientation"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ScrollBar>());
    }
} // namespace gui
