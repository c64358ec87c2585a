// Scrolling: the offset and its range, smooth and inertial scrolling, stick-to-end, scrolling into
// view, the built-in scroll bars (geometry, painting, dragging, paging, fading) and the default
// response to wheel, pointer and key events no handler took.

#include "Gui/Actions.h"
#include "Gui/GuiCanvas.h"
#include "Gui/GuiContext.h"
#include "Gui/Node.h"

#include <cmath>

namespace gui
{
    namespace
    {
        bool Scrolls(u8 overflow) { return overflow == 2 || overflow == 3; }
        f32 Clamp(f32 v, f32 lo, f32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
        // Divides as f64, so a long tick keeps its nanoseconds until the result is narrowed.
        f32 Seconds(i64 ns) { return static_cast<f32>(static_cast<f64>(ns) / 1e9); }

        // After this long about 37% of the distance is left; a 16 ms tick covers about 23% of it.
        constexpr f32 kSmoothTime = 0.06f; // smooth scrolling time constant, seconds
        // A fling travels at most velocity times this: 1000 units per second carries 350 units.
        constexpr f32 kInertiaTime = 0.35f; // fling decay time constant, seconds
        constexpr f32 kInertiaStop = 12.0f; // units per second
        constexpr f32 kFadeDelay = 0.8f, kFadeTime = 0.3f;
        // A track shorter than this still wins: the thumb is cut to the track's length afterwards.
        constexpr f32 kMinThumb = 20.0f;

        // Scroll keys (the key-chord numbering).
        constexpr i32 kKeyHome = 8, kKeyEnd = 9, kKeyPageUp = 10, kKeyPageDown = 11, kKeyLeft = 12, kKeyRight = 13,
                      kKeyUp = 14, kKeyDown = 15;
    } // namespace

    // ---- offset and range ----

    Float2 Node::ClampScrollOffset(Float2 p) const
    {
        // With layout pending the range would come from outdated sizes, so the offset passes
        // unclamped; SetContentExtent sends the stored offset through here again.
        if (m_needsLayout || m_childNeedsLayout)
            return p;
        // The range getters are not const, though only their results are wanted here.
        Node* self = const_cast<Node*>(this);
        const Float2 lo = self->GetMinScroll(), hi = self->GetScrollRangeEnd();
        auto axis = [](f32 v, f32 min, f32 max) { return v < min ? min : (v > max ? max : v); };
        return {axis(p.x, lo.x, hi.x), axis(p.y, lo.y, hi.y)};
    }

    // The upper bound of the offset, which for x is not always GetMaxScroll: right to left, x runs
    // from a negative minimum up to 0. With a maximum of 300 the end is 300 in one direction and 0
    // in the other.
    Float2 Node::GetScrollRangeEnd()
    {
        const Float2 max = GetMaxScroll();
        return {HasRightToLeftScroll() ? 0.0f : max.x, max.y};
    }

    // Every change of the offset here ends in this method. It leaves smooth scrolling and inertia
    // running, since their ticks call it; a caller that must stop them uses
    // SetScrollOffsetImmediate.
    void Node::SetScrollOffset(Float2 offset)
    {
        // The comparison follows the clamp, so pushing against an end of the range changes nothing
        // and sends no scroll event.
        const Float2 clamped = ClampScrollOffset(offset);
        if (Float2::Equals(clamped, m_scrollOffset))
            return;
        m_scrollOffset = clamped;
        InvalidateLayout();
        // Needs the new offset already stored. Scrolling away from the end releases the stick, and
        // scrolling back to it takes hold again.
        if (m_stickToEnd)
            m_stuckAtEnd = IsScrolledToEnd();
        if (m_computedStyle.scrollbarVisibility == 1)
            ShowScrollbars();
        // The offset and the stuck state are settled before the hook and the event, so handlers
        // read the new values and may scroll again.
        OnScrolled();
        GuiEvent e(event::kScroll);
        DispatchEvent(e);
    }

    // Clearing the flags is enough to stop both animations: a tick still registered finds its flag
    // off, clears its ticking mark and ends.
    void Node::SetScrollOffsetImmediate(Float2 offset)
    {
        m_smoothActive = false;
        m_inertiaActive = false;
        SetScrollOffset(offset);
    }

    // The end is judged on the vertical axis unless only the horizontal one can scroll. A node
    // with nothing to scroll counts as at its end, so content that later outgrows the view can
    // stick from the start. Half a unit of slack absorbs rounding.
    bool Node::IsScrolledToEnd()
    {
        const Float2 max = GetMaxScroll();
        if (max.y > 0.0f || max.x <= 0.0f)
            return m_scrollOffset.y >= max.y - 0.5f;
        // Right to left the end is the left edge, which is the minimum of x.
        if (HasRightToLeftScroll())
            return m_scrollOffset.x <= GetMinScroll().x + 0.5f;
        return m_scrollOffset.x >= max.x - 0.5f;
    }

    // Turning this on does not scroll: the node sticks at once only if it is at the end already,
    // otherwise when a scroll brings it there.
    void Node::SetStickToEnd(bool stick)
    {
        m_stickToEnd = stick;
        m_stuckAtEnd = stick && IsScrolledToEnd();
    }

    // Picks the axis by the same test as IsScrolledToEnd, so both mean the same end; the other
    // coordinate is kept from p.
    Float2 Node::GetEndOffset(Float2 p)
    {
        const Float2 max = GetMaxScroll();
        if (max.y > 0.0f || max.x <= 0.0f)
            return {p.x, max.y};
        return {HasRightToLeftScroll() ? GetMinScroll().x : max.x, p.y};
    }

    void Node::ScrollTo(Float2 target, u8 behavior)
    {
        // Behavior 2 asks for smooth scrolling and 0 leaves it to the style; any other value, such
        // as 1, jumps.
        const bool smooth = behavior == 2 || (behavior == 0 && m_computedStyle.scrollBehavior == 2);
        if (!smooth)
        {
            SetScrollOffsetImmediate(target);
            return;
        }
        Rare().smoothTarget = ClampScrollOffset(target);
        // The target may equal the present offset while an earlier smooth scroll is still heading
        // elsewhere; that one is cancelled.
        if (Float2::Equals(Rare().smoothTarget, m_scrollOffset))
        {
            m_smoothActive = false;
            return;
        }
        m_smoothActive = true;
        StartSmoothScroll();
    }

    // Starts from the scroll target, not the offset, which may be partway through a smooth scroll:
    // steps in quick succession add up instead of losing the distance still to go.
    void Node::ScrollBy(Float2 delta, u8 behavior) { ScrollTo(Float2::Add(GetScrollTarget(), delta), behavior); }

    void Node::ScrollToEnd(u8 behavior) { ScrollTo(GetEndOffset(GetScrollTarget()), behavior); }

    // ---- animations ----

    void Node::StartSmoothScroll()
    {
        // One tick action serves all smooth scrolls of the node. It reads the target anew each
        // time, so a new target only has to be stored.
        if (Rare().smoothTicking)
            return;
        // With no runner nothing would ever tick, so the scroll jumps to its target.
        if (GetActionRunner() == nullptr)
        {
            SetScrollOffsetImmediate(Rare().smoothTarget);
            return;
        }
        Rare().smoothTicking = true;
        RunAction(core::MakeRef<TickAction>(core::DefaultAllocator(), core::Function<bool(i64)>([this](i64 ns) {
            // Something else ended the scroll. The ticking mark falls only here or on arrival, so
            // a scroll restarted before this tick goes on with the same action.
            if (!m_smoothActive)
            {
                Rare().smoothTicking = false;
                return false;
            }
            // The share of the distance left after this tick. Being exponential, two ticks of 8 ms
            // move as far as one of 16 ms: from 0 towards 100 either reaches about 23.4.
            const f32 k = std::exp(-Seconds(ns) / kSmoothTime);
            const Float2 before = m_scrollOffset, target = Rare().smoothTarget;
            Float2 next{target.x - (target.x - before.x) * k, target.y - (target.y - before.y) * k};
            // The decay alone would never quite arrive, so the last half unit is taken in one
            // step.
            if (std::fabs(next.x - target.x) <= 0.5f && std::fabs(next.y - target.y) <= 0.5f)
                next = target;
            SetScrollOffset(next);
            // An offset that did not move is held by the range and cannot get nearer, so the
            // scroll ends there too instead of ticking on.
            if (Float2::Equals(m_scrollOffset, target) || Float2::Equals(m_scrollOffset, before))
            {
                m_smoothActive = false;
                Rare().smoothTicking = false;
                return false;
            }
            return true;
        })));
    }

    // Moves the offset along the velocity's sign. The position is computed from the start point
    // and the total time, not summed tick by tick, so it does not depend on the tick rate.
    void Node::StartInertia(Float2 velocity)
    {
        Rare().inertiaStart = m_scrollOffset;
        m_smoothActive = false;
        // The limit bounds a fling to 8000 * 0.35 = 2800 units on each axis.
        Rare().inertiaVelocity = {Clamp(velocity.x, -8000.0f, 8000.0f), Clamp(velocity.y, -8000.0f, 8000.0f)};
        Rare().inertiaTime = 0.0f;
        m_inertiaActive = true;
        // A tick already running picks up the new start, velocity and time, so a second fling adds
        // no second action.
        if (Rare().inertiaTicking || GetActionRunner() == nullptr)
            return;
        Rare().inertiaTicking = true;
        RunAction(core::MakeRef<TickAction>(core::DefaultAllocator(), core::Function<bool(i64)>([this](i64 ns) {
            if (!m_inertiaActive)
            {
                Rare().inertiaTicking = false;
                return false;
            }
            Rare().inertiaTime += Seconds(ns);
            // The share of the starting speed that is left; the distance covered so far is the
            // velocity times kInertiaTime times (1 - a).
            const f32 a = std::exp(-Rare().inertiaTime / kInertiaTime);
            const Float2 v = Rare().inertiaVelocity, before = m_scrollOffset;
            SetScrollOffset({Rare().inertiaStart.x + v.x * kInertiaTime * (1.0f - a),
                             Rare().inertiaStart.y + v.y * kInertiaTime * (1.0f - a)});
            // Ends once both axes are slower than kInertiaStop or the range holds the offset
            // still. At 1000 units per second that is after about 1.55 s and 346 units.
            if ((std::fabs(v.x) * a < kInertiaStop && std::fabs(v.y) * a < kInertiaStop) ||
                Float2::Equals(before, m_scrollOffset))
            {
                m_inertiaActive = false;
                Rare().inertiaTicking = false;
                return false;
            }
            return true;
        })));
    }

    // Each call restores full opacity and restarts the idle time, also in the middle of a fade.
    // The tick that fades the bars is added once and ends when they are gone.
    void Node::ShowScrollbars()
    {
        Rare().scrollbarOpacity = 1.0f;
        Rare().scrollbarIdle = 0.0f;
        InvalidateLayout();
        // Without a runner the bars stay at full opacity, as nothing fades them.
        if (Rare().fadeTicking || GetActionRunner() == nullptr)
            return;
        Rare().fadeTicking = true;
        RunAction(core::MakeRef<TickAction>(core::DefaultAllocator(), core::Function<bool(i64)>([this](i64 ns) {
            const f32 dt = Seconds(ns);
            // The bars do not fade under the pointer or during a drag; drag axis 2 means that
            // neither bar is dragged.
            if (m_hovered || m_scrollbarDragAxis != 2)
                Rare().scrollbarIdle = 0.0f;
            else
                Rare().scrollbarIdle += dt;
            if (Rare().scrollbarIdle <= kFadeDelay)
                return true;
            // A 16 ms tick takes off about 0.053, so the whole fade lasts 0.3 s once the delay is
            // over.
            const f32 faded = Rare().scrollbarOpacity - dt / kFadeTime;
            Rare().scrollbarOpacity = faded > 0.0f ? faded : 0.0f;
            InvalidateLayout();
            if (Rare().scrollbarOpacity > 0.0f)
                return true;
            Rare().fadeTicking = false;
            return false;
        })));
    }

    // Only visibility 1 fades; with any other value the bars are drawn at full opacity.
    f32 Node::GetScrollbarDrawOpacity() const
    {
        return m_computedStyle.scrollbarVisibility == 1 ? RareOrEmpty().scrollbarOpacity : 1.0f;
    }

    // ---- extent and scrolling into view ----

    void Node::SetContentExtent(Float2 extent)
    {
        // Read before the extent changes: once the content has grown, the old offset is no longer
        // the end. If the maximum goes from 300 to 400, an offset of 300 is moved on to 400 below.
        const bool stuck = IsStuckToEnd();
        const bool changed = !Float2::Equals(extent, m_contentExtent);
        m_contentExtent = extent;
        // Setting the same offset again clamps it to the new range, so shrunken content pulls it
        // back and sends a scroll event; otherwise this does nothing.
        SetScrollOffset(m_scrollOffset);
        // A running smooth scroll keeps going towards a target that still exists, and neither it
        // nor a fling is overridden by the stick.
        if (m_smoothActive)
            Rare().smoothTarget = ClampScrollOffset(Rare().smoothTarget);
        else if (stuck && !m_inertiaActive)
        {
            SetScrollOffset(GetEndOffset(m_scrollOffset));
            // SetScrollOffset returns before updating this when the offset is already right, so it
            // is set here.
            m_stuckAtEnd = true;
        }
        // The caret is followed only when the extent changed; doing so on every call would undo
        // scrolling away from it.
        if (!changed)
            return;
        GuiContext* context = GetContext();
        Node* focused = context != nullptr ? context->GetFocused() : nullptr;
        Rect caret;
        if (focused != nullptr && focused != this && IsInclusiveAncestorOf(focused) && focused->GetCaretRect(&caret))
            ScrollIntoViewRect(focused, caret, 0, 1);
    }

    // Uses the nearest alignment and the style's scroll behavior; null is ignored.
    void Node::ScrollIntoView(Node* descendant)
    {
        if (descendant != nullptr)
            ScrollIntoViewRect(descendant, descendant->GetLocalRect(), 0, 0);
    }

    // Scrolls only this node, and by no more than its range allows. Align 1 puts the rectangle at
    // the start of the view, 2 in the middle and 3 at the end; any other value moves just far
    // enough to show it.
    void Node::ScrollIntoViewRect(Node* descendant, const Rect& rect, u8 align, u8 behavior)
    {
        const bool scrollable = Scrolls(m_computedStyle.overflowX) || Scrolls(m_computedStyle.overflowY);
        if (!scrollable || descendant == nullptr || descendant == this)
            return;
        const Transform2D m = descendant->GetGlobalMatrix();
        // All four corners are mapped, as a rotated or mirrored descendant can have any of them
        // outermost.
        const Float2 corners[4] = {m.Apply({rect.x, rect.y}), m.Apply({rect.x + rect.width, rect.y}),
                                   m.Apply({rect.x, rect.y + rect.height}),
                                   m.Apply({rect.x + rect.width, rect.y + rect.height})};
        Float2 lo = corners[0], hi = corners[0];
        for (const Float2& c : corners)
        {
            lo = {std::fmin(lo.x, c.x), std::fmin(lo.y, c.y)};
            hi = {std::fmax(hi.x, c.x), std::fmax(hi.y, c.y)};
        }
        const Float2 a = ScreenToLocal(lo), b = ScreenToLocal(hi);
        const Rect content = GetContentRect();
        const Float2 target = GetScrollTarget(), offset = m_scrollOffset;
        // On one axis, T is the scroll target, O the present offset, s and e the rectangle's edges
        // as they are now, c and w the start and length of the view. The edges are first moved to
        // where they will be once a running scroll arrives: with T 100 and O 40, an edge at 250
        // counts as 190.
        auto solve = [align](f32 T, f32 O, f32 s, f32 e, f32 c, f32 w) {
            s -= T - O;
            e -= T - O;
            switch (align)
            {
            case 1: return T + (s - c);
            case 2: return T + ((s + e) * 0.5f - (c + w * 0.5f));
            case 3: return T + (e - (c + w));
            default:
                if (s < c)
                    return T - (c - s);
                // The smaller move wins, so a rectangle longer than the view shows its start. In a
                // view of 0 to 200, edges 250 and 280 scroll by 80, while 250 and 550 scroll by
                // 250 and not 350.
                if (e > c + w)
                    return T + std::fmin(s - c, e - (c + w));
                return T;
            }
        };
        // The edges are ordered again because this node's own transform may have swapped them.
        ScrollTo({solve(target.x, offset.x, std::fmin(a.x, b.x), std::fmax(a.x, b.x), content.x, content.width),
                  solve(target.y, offset.y, std::fmin(a.y, b.y), std::fmax(a.y, b.y), content.y, content.height)},
                 behavior);
    }

    // ---- scroll bars ----

    Rect Node::GetScrollbarThumbRect(u32 axis)
    {
        // The thumb's length is to the track as the view is to the content: a track and view of
        // 200 with an extent of 1000 give 40. An empty track gives an empty rectangle.
        const Rect track = GetScrollbarTrackRect(axis);
        if (track.width <= 0.0f && track.height <= 0.0f)
            return Rect{};
        const Rect content = GetContentRect();
        const f32 L = axis == 0 ? track.width : track.height;
        const f32 view = axis == 0 ? content.width : content.height;
        const f32 extent = axis == 0 ? m_contentExtent.x : m_contentExtent.y;
        // Never less than the view, so short content fills the track instead of overrunning it.
        const f32 total = extent > view ? extent : view;
        f32 thumb = L * view / (total > 1.0f ? total : 1.0f);
        thumb = thumb > kMinThumb ? thumb : kMinThumb;
        thumb = thumb < L ? thumb : L;
        const f32 max = axis == 0 ? GetMaxScroll().x : GetMaxScroll().y;
        // Right to left x is negative, so it is measured from its minimum; p then grows from the
        // left edge in both directions.
        const f32 p = axis == 0 ? m_scrollOffset.x - GetMinScroll().x : m_scrollOffset.y;
        // The thumb travels only the track's free length: with 200 and 40, an offset of 400 out of
        // 800 puts it at 80.
        const f32 at = max > 0.0f ? (L - thumb) * Clamp(p / max, 0.0f, 1.0f) : 0.0f;
        return axis == 0 ? Rect{track.x + at, track.y, thumb, track.height} : Rect{track.x, track.y + at, track.width, thumb};
    }

    void Node::DrawScrollbars(GuiCanvas* canvas)
    {
        const f32 opacity = GetScrollbarDrawOpacity();
        if (!(opacity > 0.0f))
            return;
        // The same test guards the pop at the end, so both must change together.
        if (opacity < 1.0f)
            canvas->PushOpacity(opacity);
        for (u32 axis = 0; axis < 2; ++axis)
        {
            const Rect track = GetScrollbarTrackRect(axis);
            if (track.width <= 0.0f && track.height <= 0.0f)
                continue;
            // The track has no look of its own: without a style for this part only the thumb is
            // painted.
            if (const PartStyle* bar = GetPartStyle("scrollbar"))
                canvas->DrawPartBox(BoxStyle(), *bar, track);
            const Rect thumb = GetScrollbarThumbRect(axis);
            // The hover state does not say which bar it is on, so hovering one thumb brightens
            // both; a drag brightens only its own.
            const f32 alpha = m_scrollbarDragAxis == i32(axis) ? 0.85f : (m_scrollbarHover == 2 ? 0.72f : 0.55f);
            Rect inset{thumb.x + 1.5f, thumb.y + 1.5f, thumb.width - 3.0f, thumb.height - 3.0f};
            inset.width = inset.width > 0.0f ? inset.width : 0.0f;
            inset.height = inset.height > 0.0f ? inset.height : 0.0f;
            // Half the shorter side gives the thumb fully round ends.
            const f32 radius = (inset.width < inset.height ? inset.width : inset.height) * 0.5f;
            const BoxStyle base(core::Color(0.62f, 0.66f, 0.72f, alpha), radius, radius, radius, radius);
            if (const PartStyle* part = GetPartStyle("scrollbar-thumb"))
                canvas->DrawPartBox(base, *part, inset);
            else
                canvas->DrawBox(base, inset, true);
        }
        if (opacity < 1.0f)
            canvas->PopOpacity();
    }

    // 0 is off the bars, 1 on a track and 2 on a thumb. An unchanged value returns at once, so
    // pointer moves within one zone invalidate nothing.
    void Node::SetScrollbarHover(u8 hover)
    {
        if (m_scrollbarHover == hover)
            return;
        m_scrollbarHover = hover;
        MarkStateChanged(5);
        InvalidateLayout();
    }

    // ---- input ----

    void Node::HandleScrollInput(GuiEvent& event)
    {
        switch (event.type)
        {
        case event::kMouseDown:
        {
            auto& e = static_cast<PointerEvent&>(event);
            if (e.button != 0)
                return;
            // The track and thumb rectangles are in local coordinates, so the pointer is brought
            // there first.
            const Float2 p = ScreenToLocal(e.position);
            for (u32 axis = 0; axis < 2; ++axis)
            {
                const Rect track = GetScrollbarTrackRect(axis);
                if ((track.width <= 0.0f && track.height <= 0.0f) || p.x < track.x || p.y < track.y ||
                    p.x > track.x + track.width || p.y > track.y + track.height)
                    continue;
                const Rect thumb = GetScrollbarThumbRect(axis);
                const f32 along = axis == 0 ? p.x : p.y;
                const f32 thumbStart = axis == 0 ? thumb.x : thumb.y;
                const f32 thumbLength = axis == 0 ? thumb.width : thumb.height;
                if (along >= thumbStart && along <= thumbStart + thumbLength)
                {
                    m_scrollbarDragAxis = i32(axis);
                    MarkStateChanged(5);
                    // Where the thumb was gripped is kept, so that it does not jump to put its
                    // start under the pointer on the first move.
                    Rare().scrollbarGrab = along - thumbStart;
                    if (GuiContext* context = GetContext())
                        context->SetPointerCapture(this);
                }
                else
                {
                    const Rect content = GetContentRect();
                    // A press on the track beside the thumb moves one view length towards the
                    // pointer, at once and not smoothly.
                    const f32 page = (axis == 0 ? content.width : content.height) * (thumbStart > along ? -1.0f : 1.0f);
                    ScrollBy(axis == 0 ? Float2{page, 0.0f} : Float2{0.0f, page}, 1);
                }
                event.handled = true;
                InvalidateLayout();
                return;
            }
            return;
        }
        case event::kMouseUp:
        case event::kPointerCancel:
        case event::kCaptureLost:
            // Losing the capture ends a drag just as releasing the button does. The event is not
            // marked handled.
            if (m_scrollbarDragAxis != 2)
            {
                m_scrollbarDragAxis = 2;
                MarkStateChanged(5);
                InvalidateLayout();
            }
            return;
        case event::kMouseMove:
        case event::kMouseEnter:
        case event::kMouseLeave:
        {
            auto& e = static_cast<PointerEvent&>(event);
            if (event.type != event::kMouseLeave && m_computedStyle.scrollbarVisibility == 1)
                ShowScrollbars();
            const Float2 p = ScreenToLocal(e.position);
            if (m_scrollbarDragAxis == 2)
            {
                // Hover is followed only while nothing is dragged; leaving the node always resets
                // it to 0.
                u8 hover = 0;
                if (event.type != event::kMouseLeave)
                    for (u32 axis = 0; axis < 2 && hover == 0; ++axis)
                    {
                        const Rect track = GetScrollbarTrackRect(axis);
                        if ((track.width <= 0.0f && track.height <= 0.0f) || p.x < track.x || p.y < track.y ||
                            p.x > track.x + track.width || p.y > track.y + track.height)
                            continue;
                        const Rect thumb = GetScrollbarThumbRect(axis);
                        const bool onThumb = p.x >= thumb.x && p.y >= thumb.y && p.x <= thumb.x + thumb.width &&
                                             p.y <= thumb.y + thumb.height;
                        hover = onThumb ? 2 : 1;
                    }
                SetScrollbarHover(hover);
                return;
            }
            // During a drag only moves count; crossing the node's edge changes nothing.
            if (event.type != event::kMouseMove)
                return;
            const u32 axis = u32(m_scrollbarDragAxis);
            const Rect track = GetScrollbarTrackRect(axis), thumb = GetScrollbarThumbRect(axis);
            const f32 along = axis == 0 ? p.x - track.x : p.y - track.y;
            const f32 room = axis == 0 ? track.width - thumb.width : track.height - thumb.height;
            // The pointer's place less the grip, over the free length. With a track of 200, a
            // thumb of 40, a grip of 10 and the pointer at 90, it is 80 / 160 = 0.5. A thumb
            // filling its track gives 0.
            const f32 f = room > 0.0f ? Clamp((along - RareOrEmpty().scrollbarGrab) / room, 0.0f, 1.0f) : 0.0f;
            const Float2 max = GetMaxScroll(), min = GetMinScroll();
            const Float2 o = m_scrollOffset;
            // Stops any running animation, which would otherwise pull the content away from the
            // pointer.
            SetScrollOffsetImmediate(axis == 0 ? Float2{max.x * f + min.x, o.y} : Float2{o.x, max.y * f + min.y});
            event.handled = true;
            return;
        }
        case event::kWheel:
        {
            auto& e = static_cast<WheelEvent&>(event);
            f32 dx = e.delta.x, dy = e.delta.y;
            // This modifier turns a vertical wheel sideways, unless the wheel already reports a
            // sideways delta.
            if ((e.modifiers & 1) != 0 && dx == 0.0f)
            {
                dx = dy;
                dy = 0.0f;
            }
            const Float2 max = GetMaxScroll();
            // A node that scrolls only sideways takes the vertical wheel too. The sign is swapped
            // right to left, so the same turn still leads towards the end.
            if (dx == 0.0f && max.y <= 0.0f && max.x > 0.0f)
            {
                dx = HasRightToLeftScroll() ? -dy : dy;
                dy = 0.0f;
            }
            const Float2 before = GetScrollTarget();
            const f32 step = RareOrEmpty().scrollStep;
            ScrollBy({-dx * step, -dy * step}, 0);
            // Targets are compared because a smooth scroll has not moved the offset yet. At the
            // end of the range the event stays unhandled, unless overscroll behavior 1 keeps it
            // here.
            if (!Float2::Equals(before, GetScrollTarget()) || m_computedStyle.overscrollBehavior == 1)
                event.handled = true;
            return;
        }
        case event::kKeyDown:
        {
            // Keys aimed at a descendant are left alone, and the node must have keyboard scrolling
            // turned on.
            if (event.target != this || !RareOrEmpty().keyboardScroll)
                return;
            auto& e = static_cast<KeyEvent&>(event);
            const Float2 before = GetScrollTarget();
            const f32 page = GetContentRect().height;
            switch (e.key)
            {
            // Home, End and the page keys are taken even when nothing moves; the arrows below only
            // when the target changed.
            case kKeyHome: ScrollTo({before.x, 0.0f}, 0); event.handled = true; return;
            case kKeyEnd: ScrollTo({before.x, GetMaxScroll().y}, 0); event.handled = true; return;
            case kKeyPageUp: ScrollBy({0.0f, -page}, 0); event.handled = true; return;
            case kKeyPageDown: ScrollBy({0.0f, page}, 0); event.handled = true; return;
            case kKeyLeft: ScrollBy({-RareOrEmpty().scrollStep, 0.0f}, 0); break;
            case kKeyRight: ScrollBy({RareOrEmpty().scrollStep, 0.0f}, 0); break;
            case kKeyUp: ScrollBy({0.0f, -RareOrEmpty().scrollStep}, 0); break;
            case kKeyDown: ScrollBy({0.0f, RareOrEmpty().scrollStep}, 0); break;
            default: return;
            }
            if (!Float2::Equals(before, GetScrollTarget()))
                event.handled = true;
            return;
        }
        default: return;
        }
    }
} // namespace gui
