// Pointer routing: presses, moves and releases of the mouse and of touches become hover, press,
// click (with a multi-click count), context-menu, wheel and cancel events on nodes; a touch that
// travels pans the nearest scroll container and a fast release flings it.

#include "Gui/GuiContext.h"

#include "Gui/GuiEvent.h"
#include "Gui/SceneRoot.h"

#include <cmath>

namespace gui
{
    namespace
    {
        // Seconds between two presses, measured on m_clock. Each press restarts the window, so a
        // triple click may take up to 0.9 s in all.
        constexpr f32 kMultiClickTime = 0.45f;
        // These distances, like the slop, pan and fling limits below, are multiplied by
        // PixelRatio() where they are used. With a ratio of 2 the mouse reach is 12 and the touch
        // reach 48.
        constexpr f32 kMultiClickMouse = 6.0f, kMultiClickTouch = 24.0f;
        constexpr f32 kLongPressSlop = 24.0f;
        constexpr f32 kPanThreshold = 8.0f;
        constexpr f32 kFlingSpeed = 60.0f;
        // A release velocity is taken over at most the last 0.1 s of samples. A span of 4 ms or
        // less counts as no velocity, which keeps the division away from zero.
        constexpr f32 kVelocityWindow = 0.1f, kVelocityMinSpan = 0.004f;
        constexpr f32 kStickDeadZone = 0.2f, kStickSpeed = 1400.0f;
        constexpr u8 kKindPointer = 0, kKindPad = 2;
        constexpr u8 kPointerMouse = 0, kPointerTouch = 1;
        constexpr u8 kCursorAuto = 0, kCursorDefault = 1, kCursorNone = 19;

        f32 Manhattan(Float2 a, Float2 b) { return std::fabs(a.x - b.x) + std::fabs(a.y - b.y); }

        // Builds one pointer event and routes it through Node::SendEvent. The result says whether
        // the event was handled, and callers combine it with PointerTargetFallback to decide what
        // the press, move or release reports.
        bool Send(Node* target, i32 type, Float2 position, i32 button, u32 modifiers, i32 clicks, u8 kind, u64 id)
        {
            PointerEvent e(type, position, button, static_cast<i32>(modifiers));
            e.clickCount = clicks;
            e.pointerKind = kind;
            e.pointerId = id;
            return Node::SendEvent(target, e);
        }

        // The effective touch action: the node's bits ANDed over its ancestors; all without a node.
        u8 EffectiveTouchAction(Node* node)
        {
            // Bit 1 allows horizontal panning, bit 2 vertical panning, and bit 4 is the one the
            // pinch code tests. A node can only narrow what its ancestors allow: 7 & 3 & 6 leaves
            // 2, so only vertical panning remains.
            u8 bits = 7;
            for (Node* n = node; n != nullptr; n = n->GetParent())
                bits &= n->GetTouchAction();
            return bits;
        }

        // Whether a drag would start from a press at start on target, asked as a pointer drag
        // asks (up from the target, stopping at a disabled node or one whose scroll bar is
        // pressed) without starting it.
        bool WouldStartDrag(Node* target, Float2 start)
        {
            for (Node* n = target; n != nullptr; n = n->GetParent())
            {
                if (!n->IsEnabledInTree() || n->HitsScrollbar(n->ScreenToLocal(start)))
                    return false;
                // Each node gets a fresh request with the grab point in its own coordinates.
                // NotifyDragStart really runs on the node here, but the filled request is dropped
                // and only the answer is used.
                DragRequest request;
                request.grabPoint = n->ScreenToLocal(start);
                request.pointerKind = kPointerTouch;
                if (n->NotifyDragStart(&request))
                    return true;
            }
            return false;
        }
    } // namespace

    f32 GuiContext::PixelRatio() { return m_root != nullptr ? m_root->GetPixelRatio() : 1.0f; }

    // Decides whether an event that no handler took still counts as landing on the interface. The
    // walk stops before the root, so a point over nothing but the root reports false even if the
    // root is itself a pointer target.
    bool GuiContext::PointerTargetFallback(Node* node)
    {
        for (Node* n = node; n != nullptr && n != static_cast<Node*>(m_root); n = n->GetParent())
            if (n->IsPointerTarget())
                return true;
        return false;
    }

    bool GuiContext::IsPointerTargetAt(Float2 position) { return PointerTargetFallback(NodeAt(position)); }

    // Moves the hover state to node by comparing the old and new ancestor chains, so that only
    // nodes that differ get enter or leave events. A null node, or one that Admits refuses,
    // empties the hover.
    void GuiContext::UpdateHover(Node* node, Float2 position)
    {
        if (!Admits(node))
            node = nullptr;
        // A pointer resting over the same node (every frame's poll) leaves and enters nothing.
        if (IsHoverChainOf(node))
        {
            m_hoverTarget = node;
            return;
        }
        core::Array<Node*> chain;
        ChainTo(node, chain);
        // Chains run from the outermost node inwards, so the shared part is a prefix. Going from
        // root, panel, button to root, panel, label gives common = 2: button leaves, label enters,
        // root and panel notice nothing.
        usize common = 0;
        while (common < chain.Size() && common < m_hoverChain.Size() && chain[common] == m_hoverChain[common])
            ++common;
        // The new chain and target are stored before any event goes out, so a handler that looks
        // at the hover state sees the new one. The loops below run over the local copies, which a
        // nested hover change cannot alter.
        core::Array<Node*> old = static_cast<core::Array<Node*>&&>(m_hoverChain);
        m_hoverChain = chain;
        m_hoverTarget = node;
        // Leave handlers may drop the last reference to a node that is still to be visited. These
        // references keep the old chain alive until the function returns; nodes without a control
        // block are not held.
        core::Array<core::Ref<Node>> held;
        for (usize i = 0; i < old.Size(); ++i)
            if (old[i]->HasControlBlock())
                held.PushBack(core::Ref<Node>(old[i]));
        // Leaves run from the deepest node outwards and enters from the outermost inwards, so a
        // parent is never left before its child nor entered after it. The event is delivered to
        // each node directly in the target phase instead of being sent through the tree.
        for (usize i = old.Size(); i-- > common;)
        {
            old[i]->SetHovered(false);
            PointerEvent leave(event::kMouseLeave, position, 0, 0);
            leave.target = old[i];
            leave.phase = GuiEventPhase::Target;
            old[i]->DeliverEvent(leave, true);
        }
        for (usize i = common; i < chain.Size(); ++i)
        {
            chain[i]->SetHovered(true);
            PointerEvent enter(event::kMouseEnter, position, 0, 0);
            enter.target = chain[i];
            enter.phase = GuiEventPhase::Target;
            chain[i]->DeliverEvent(enter, true);
        }
    }

    void GuiContext::ClearPressedChain()
    {
        for (usize i = 0; i < m_pressedChain.Size(); ++i)
            m_pressedChain[i]->SetPressed(false);
        m_pressedChain.Clear();
    }

    bool GuiContext::PointerDown(Float2 position, i32 button, u32 modifiers)
    {
        return PointerPress(position, button, modifiers, kPointerMouse, 0);
    }

    bool GuiContext::PointerMove(Float2 position, u32 modifiers) { return PointerTrack(position, modifiers, kPointerMouse, 0); }

    bool GuiContext::PointerUp(Float2 position, i32 button, u32 modifiers)
    {
        return PointerRelease(position, button, modifiers, kPointerMouse, 0);
    }

    // Shared by mouse and touch. The order matters: hover is updated first, then popups may absorb
    // the press, then the click count, press target and pressed chain are set, then focus moves,
    // and only then does the node get its mouse-down. A handler therefore sees the finished press
    // state and may still change the focus.
    bool GuiContext::PointerPress(Float2 position, i32 button, u32 modifiers, u8 kind, u64 id)
    {
        RunBeforeInput();
        // The pointer is the input now, also for a press that only cancels a keyboard drag.
        SetInputKind(kKindPointer);
        m_focusVisible = false;
        m_pointerPosition = position;
        if (m_dragging)
        {
            // A press during a drag cancels it; its release reaches no one.
            CancelDrag();
            m_swallowPointerUp = true;
            return true;
        }
        m_dragArmed = false;
        // Marking the drag as already tried is what keeps other buttons from starting one:
        // PointerTrack begins a drag only while this flag is false, so only button 0 can.
        m_dragTried = button != 0;
        Node* hit = NodeAt(position);
        // Hover, popup and focus changes below can run handlers that remove the node. The
        // reference keeps hit valid for the whole press.
        core::Ref<Node> hold(hit != nullptr && hit->HasControlBlock() ? hit : nullptr);
        UpdateHover(hit, position);

        ClosePopupsOfKind(2, popupreason::kOutsidePress);
        if (OutsidePress(hit))
        {
            // A press that dismisses popups reaches no node.
            m_swallowPointerUp = true;
            m_pressTarget = nullptr;
            return true;
        }

        // Compares squared lengths to avoid a root. With a mouse at ratio 2 the reach is 12, so a
        // second press 6 right and 8 down gives 36 + 64 = 100 against 144 and counts as a double
        // click. The position and time are those of the previous press, not of its release.
        const f32 reach = (kind == kPointerTouch ? kMultiClickTouch : kMultiClickMouse) * PixelRatio();
        const f32 dx = position.x - m_lastClickPosition.x, dy = position.y - m_lastClickPosition.y;
        if (button == m_lastClickButton && dx * dx + dy * dy <= reach * reach && m_clock - m_lastClickTime <= kMultiClickTime)
            m_clickCount = m_clickCount + 1;
        else
            m_clickCount = 1;
        m_lastClickPosition = position;
        m_lastClickTime = m_clock;
        m_lastClickButton = button;

        // Only a touch on a node arms the long press. The start position recorded here is also the
        // origin for the drag, slop and pan distances measured later.
        m_longPressArmed = kind == kPointerTouch && hit != nullptr;
        m_longPressTime = 0.0f;
        m_pressStart = position;
        m_pressTarget = hit;
        m_clickCancelled = false;
        ClearPressedChain();
        // The whole ancestor chain is shown as pressed, and it is remembered in m_pressedChain
        // because the tree may have changed by the time ClearPressedChain undoes it. A disabled
        // node gets no pressed look but still becomes the press target.
        if (hit != nullptr && hit->IsEnabledInTree())
            for (Node* n = hit; n != nullptr; n = n->GetParent())
            {
                m_pressedChain.PushBack(n);
                n->SetPressed(true);
            }

        // The nearest enabled focusable ancestor takes the focus. A node that keeps focus on press
        // ends the search with the focus untouched, but only if it comes first on the way up. If
        // neither is found, SetFocus(nullptr) is called.
        Node* focus = nullptr;
        bool keep = false;
        for (Node* n = hit; n != nullptr; n = n->GetParent())
        {
            if (n->IsFocusable() && n->IsEnabledInTree())
            {
                focus = n;
                break;
            }
            if (n->KeepsFocusOnPress())
            {
                keep = true;
                break;
            }
        }
        if (!keep)
            SetFocus(focus);

        if (hit != nullptr && hit->IsEnabledInTree() &&
            Send(hit, event::kMouseDown, position, button, modifiers, m_clickCount, kind, id))
            return true;
        return PointerTargetFallback(hit);
    }

    // While a pointer drag runs, moves feed only the drag and no node gets a mouse-move. Otherwise
    // a move may start a drag, disarm the long press and update the hover, in that order, before
    // the event is sent.
    bool GuiContext::PointerTrack(Float2 position, u32 modifiers, u8 kind, u64 id)
    {
        if (m_dragging && !m_keyboardDrag)
        {
            // The keys held now pick the effect the target is offered.
            m_dragModifiers = modifiers;
            DragMove(position);
            return true;
        }
        m_pointerPosition = position;
        // A touch starts a drag only once a long press on a drag source armed it.
        if ((kind == kPointerMouse || m_dragArmed) && !m_dragTried && !m_dragging && m_pressTarget != nullptr &&
            Manhattan(position, m_pressStart) > m_dragThreshold * PixelRatio())
        {
            TryPointerDrag(position, modifiers, kind);
            if (m_dragging)
                return true;
        }
        // Uses the summed distance on both axes: at ratio 1, a finger that drifted 15 right and 10
        // down has moved 25 and no longer counts as held still.
        if (m_longPressArmed && Manhattan(position, m_pressStart) > kLongPressSlop * PixelRatio())
            m_longPressArmed = false;
        Node* hit = NodeAt(position);
        core::Ref<Node> hold(hit != nullptr && hit->HasControlBlock() ? hit : nullptr);
        UpdateHover(hit, position);
        // Capture wins over the press target, and the press target wins over the node under the
        // pointer. A pressed node thus keeps receiving moves after the pointer has left it.
        Node* target = m_capture != nullptr ? m_capture : (m_pressTarget != nullptr ? m_pressTarget : hit);
        if (target != nullptr && target->IsEnabledInTree() &&
            Send(target, event::kMouseMove, position, 0, modifiers, 1, kind, id))
            return true;
        return PointerTargetFallback(hit);
    }

    // Ends a press in one of three ways: the release is swallowed, it finishes a drag, or it sends
    // mouse-up followed by a context menu or a click. The press state and capture are cleared only
    // after these events, so their handlers still see them.
    bool GuiContext::PointerRelease(Float2 position, i32 button, u32 modifiers, u8 kind, u64 id)
    {
        m_longPressArmed = false;
        m_pointerPosition = position;
        // Set by a press that cancelled a drag or dismissed a popup. The flag is used up here, so
        // exactly one release is dropped.
        if (m_swallowPointerUp)
        {
            m_swallowPointerUp = false;
            return true;
        }
        if (m_dragging && !m_keyboardDrag)
        {
            m_dragModifiers = modifiers;
            // The drop target and effect are brought up to date with the release position and the
            // keys held now before they are tested. Without an accepting target the drag ends with
            // effect 0.
            DragMove(position);
            if (m_dropTarget != nullptr && m_dropEffect != 0)
            {
                core::Ref<Node> target(m_dropTarget->HasControlBlock() ? m_dropTarget : nullptr);
                DragEvent drop = MakeDragEvent(event::kDrop, nullptr, m_root->ScreenToLocal(position));
                m_dropTarget->NotifyDragEvent(drop);
                EndDrag(m_dropEffect, m_dropTarget, false);
            }
            else
                EndDrag(0, nullptr, false);
            return true;
        }
        Node* hit = NodeAt(position);
        core::Ref<Node> holdHit(hit != nullptr && hit->HasControlBlock() ? hit : nullptr);
        Node* pressTarget = m_pressTarget;
        core::Ref<Node> holdPress(pressTarget != nullptr && pressTarget->HasControlBlock() ? pressTarget : nullptr);
        Node* target = m_capture != nullptr ? m_capture : (pressTarget != nullptr ? pressTarget : hit);
        bool handled = false;
        // Send stands on the left of || here and below so that it runs even if an earlier event
        // was already handled.
        if (target != nullptr && target->IsEnabledInTree())
            handled = Send(target, event::kMouseUp, position, button, modifiers, m_clickCount, kind, id) || handled;
        if (button == 1)
        {
            // The mouse-up handler may have taken the node out of the tree. The reference above
            // keeps the object valid, and InsideRoot keeps a detached node from getting a menu
            // event.
            if (hit != nullptr && hit->IsEnabledInTree() && InsideRoot(hit))
                handled = Send(hit, event::kContextMenu, position, button, modifiers, 1, kind, id) || handled;
        }
        else if (button == 0 && pressTarget != nullptr && hit != nullptr && !m_clickCancelled)
        {
            // A click goes to the nearest node that contains both the press and the release.
            // Pressing one label of a row and releasing on its neighbour clicks the row; pressing
            // and releasing on the same node clicks that node.
            Node* common = pressTarget;
            while (common != nullptr && !common->IsInclusiveAncestorOf(hit))
                common = common->GetParent();
            if (common != nullptr && common->IsEnabledInTree())
                handled = Send(common, event::kClick, position, 0, modifiers, m_clickCount, kind, id) || handled;
        }
        m_pressTarget = nullptr;
        ClearPressedChain();
        if (m_capture != nullptr)
            SetPointerCapture(nullptr);
        return handled || PointerTargetFallback(hit);
    }

    // Withdraws the current press without a click. The target is cleared before the cancel event
    // is sent, so a handler sees no press in progress, and a later PointerRelease finds no press
    // target and sends no click.
    void GuiContext::CancelPress()
    {
        Node* former = m_pressTarget;
        core::Ref<Node> hold(former != nullptr && former->HasControlBlock() ? former : nullptr);
        m_pressTarget = nullptr;
        ClearPressedChain();
        if (former != nullptr && former->IsEnabledInTree())
        {
            // m_pressed tells a touch press from a mouse press, so code that cancels a touch must
            // clear that flag after this call if the event is to carry the finger's id.
            const bool touch = m_pressed;
            Send(former, event::kPointerCancel, m_pointerPosition, 0, 0, 1, touch ? kPointerTouch : kPointerMouse,
                 touch ? m_pressPointerId : 0);
        }
        if (m_capture != nullptr)
            SetPointerCapture(nullptr);
    }

    bool GuiContext::Wheel(Float2 position, Float2 delta, u32 modifiers)
    {
        m_pointerPosition = position;
        Node* target = NodeAt(position);
        // A disabled node passes the wheel on to its nearest enabled ancestor, so a list still
        // scrolls when the pointer rests on a disabled row.
        while (target != nullptr && !target->IsEnabledInTree())
            target = target->GetParent();
        if (target == nullptr)
            return false;
        WheelEvent e(position, delta, static_cast<i32>(modifiers));
        if (Node::SendEvent(target, e))
            return true;
        return PointerTargetFallback(target);
    }

    // ---- touch ----

    void GuiContext::RecordSample(Float2 position)
    {
        // A ring of eight: the count keeps growing and its remainder picks the slot, so the tenth
        // sample (count 9) overwrites slot 1. The newest sample is always at (count - 1) % 8.
        m_samples[m_sampleCount % 8] = PointerSample{m_clock, position};
        ++m_sampleCount;
    }

    // Average speed between the newest sample and the oldest one within the velocity window, in
    // screen units per second. With x = 0, 20, 55 at 1.00, 1.05 and 1.12 s, the first sample is
    // too old, so the result is 35 / 0.07 = 500. A finger that rested before lifting has no other
    // sample in the window and yields zero.
    Float2 GuiContext::ReleaseVelocity() const
    {
        if (m_sampleCount < 2)
            return {};
        const PointerSample& newest = m_samples[(m_sampleCount - 1) % 8];
        PointerSample reference = newest;
        const u64 available = m_sampleCount < 8 ? m_sampleCount : 8;
        for (u64 k = 1; k < available; ++k)
        {
            const PointerSample& older = m_samples[(m_sampleCount - 1 - k) % 8];
            if (newest.time - older.time > kVelocityWindow)
                break;
            reference = older;
        }
        const f32 span = newest.time - reference.time;
        if (!(span > kVelocityMinSpan))
            return {};
        return {(newest.position.x - reference.position.x) / span, (newest.position.y - reference.position.y) / span};
    }

    // The first finger drives the pointer as a press of button 0. A second finger is first offered
    // as a pinch, and if that is refused it is ignored while the first one is down.
    bool GuiContext::TouchDown(u64 finger, Float2 position)
    {
        bool known = false;
        for (usize i = 0; i < m_touches.Size(); ++i)
            known = known || m_touches[i].finger == finger;
        if (!known)
            m_touches.PushBack(TouchRecord{finger, position, position});
        if (m_touches.Size() == 2 && TryStartPinch())
            return true;
        if (m_pressed)
            return false;
        m_pressed = true;
        m_pressPointerId = finger;
        m_panning = false;
        m_panTarget = nullptr;
        m_sampleCount = 0;
        bool stoppedFling = false;
        // Touching moving content stops it. This is done before the press and remembered, because
        // such a touch is meant as a catch: the press is cancelled below, so lifting the finger
        // clicks nothing, yet m_pressed stays set and the same finger can pan again.
        for (Node* n = NodeAt(position); n != nullptr; n = n->GetParent())
            if (n->IsInertiaActive())
            {
                n->StopInertia();
                stoppedFling = true;
            }
        bool result = PointerPress(position, 0, 0, kPointerTouch, finger);
        RecordSample(position);
        if (stoppedFling)
        {
            CancelPress();
            m_longPressArmed = false;
            return true;
        }
        return result;
    }

    bool GuiContext::TouchMove(u64 finger, Float2 position)
    {
        for (usize i = 0; i < m_touches.Size(); ++i)
            if (m_touches[i].finger == finger)
                m_touches[i].current = position;
        if (m_gestureActive && m_twoFingerGesture && (finger == m_gestureTouchA || finger == m_gestureTouchB))
        {
            UpdatePinch();
            return true;
        }
        if (!m_pressed || finger != m_pressPointerId)
            return false;
        RecordSample(position);
        // An armed or running drag rules out panning, so after a long press on a drag source the
        // finger moves the item and not the list.
        if (!m_panning && !m_dragging && !m_dragArmed)
        {
            const f32 dx = position.x - m_pressStart.x, dy = position.y - m_pressStart.y;
            const f32 limit = kPanThreshold * PixelRatio();
            if (std::fabs(dx) > limit || std::fabs(dy) > limit)
            {
                // The larger axis decides the direction, and a tie counts as vertical. A move of
                // 10 right and 3 down at ratio 1 passes the limit of 8 and needs the horizontal
                // bit.
                const bool horizontal = std::fabs(dx) > std::fabs(dy);
                Node* under = NodeAt(m_pressStart);
                const u8 allowed = EffectiveTouchAction(under);
                if ((allowed & (horizontal ? 1u : 2u)) != 0)
                    for (Node* n = under; n != nullptr; n = n->GetParent())
                    {
                        if (!n->IsScrollable())
                            continue;
                        Float2 range = n->GetMaxScroll();
                        // Containers that cannot scroll along this axis are skipped, so a
                        // horizontal swipe inside a vertical list reaches a horizontally scrolling
                        // ancestor. If none is found, the moves stay ordinary pointer moves.
                        if ((horizontal ? range.x : range.y) > 0.0f)
                        {
                            m_panTarget = n;
                            m_panning = true;
                            // Starting from the press position makes the first step include the
                            // distance spent on reaching the threshold, so the content does not
                            // lag behind the finger.
                            m_panLast = m_pressStart;
                            CancelPress();
                            m_longPressArmed = false;
                            break;
                        }
                    }
            }
        }
        if (!m_panning)
            return PointerTrack(position, 0, kPointerTouch, finger);
        if (m_panTarget != nullptr)
        {
            // Both points are converted with the same scroll offset in place, so their difference
            // is the finger's travel in the target's own units. A finger moving from y = 300 to
            // 290 on an unscaled target raises the offset by 10.
            Float2 from = m_panTarget->ScreenToLocal(position);
            Float2 to = m_panTarget->ScreenToLocal(m_panLast);
            Float2 offset = m_panTarget->GetScrollOffset();
            m_panTarget->SetScrollOffset({offset.x + (to.x - from.x), offset.y + (to.y - from.y)});
        }
        m_panLast = position;
        m_pointerPosition = position;
        return true;
    }

    bool GuiContext::TouchUp(u64 finger, Float2 position)
    {
        for (usize i = 0; i < m_touches.Size(); ++i)
            if (m_touches[i].finger == finger)
            {
                m_touches.RemoveAt(i);
                break;
            }
        if (m_gestureActive && m_twoFingerGesture && (finger == m_gestureTouchA || finger == m_gestureTouchB))
        {
            EndGesture(event::kGestureEnd);
            return true;
        }
        if (!m_pressed || finger != m_pressPointerId)
            return false;
        m_pressed = false;
        if (!m_panning)
        {
            // An armed drag that never began must not turn into a click. Cancelling first clears
            // the press target, which PointerRelease needs for one.
            if (m_dragArmed && !m_dragging)
                CancelPress();
            m_dragArmed = false;
            bool result = PointerRelease(position, 0, 0, kPointerTouch, finger);
            // A lifted finger no longer points at anything, so the hover is cleared, unlike after
            // a mouse release.
            UpdateHover(nullptr, position);
            return result;
        }
        RecordSample(position);
        m_panning = false;
        Float2 v = ReleaseVelocity();
        if (m_panTarget != nullptr && std::fabs(v.x) + std::fabs(v.y) > kFlingSpeed * PixelRatio())
        {
            // Content follows the finger: the scroll moves against it, in the target's units.
            Float2 origin = m_panTarget->ScreenToLocal({0.0f, 0.0f});
            Float2 tip = m_panTarget->ScreenToLocal(v);
            m_panTarget->StartInertia({-(tip.x - origin.x), -(tip.y - origin.y)});
        }
        m_panTarget = nullptr;
        UpdateHover(nullptr, position);
        return true;
    }

    bool GuiContext::TouchCancel(u64 finger)
    {
        for (usize i = 0; i < m_touches.Size(); ++i)
            if (m_touches[i].finger == finger)
            {
                m_touches.RemoveAt(i);
                break;
            }
        if (m_gestureActive && m_twoFingerGesture && (finger == m_gestureTouchA || finger == m_gestureTouchB))
        {
            EndGesture(event::kGestureCancel);
            return true;
        }
        if (!m_pressed || finger != m_pressPointerId)
            return false;
        // A pan has already cancelled the press when it began, so cancelling again is only needed
        // without one.
        if (!m_panning)
            CancelPress();
        m_pressed = false;
        m_panning = false;
        m_panTarget = nullptr;
        m_longPressArmed = false;
        m_dragArmed = false;
        UpdateHover(nullptr, m_pointerPosition);
        return true;
    }

    // Ends a long press by arming a drag, opening a context menu or, if no handler took the menu
    // event, showing the nearest tooltip up the tree. In the last two cases the press is
    // cancelled, so the release brings no click.
    void GuiContext::FireLongPress()
    {
        m_longPressArmed = false;
        Node* target = m_pressTarget;
        if (target == nullptr || !target->IsEnabledInTree())
            return;
        core::Ref<Node> hold(target->HasControlBlock() ? target : nullptr);
        // A finger held on something that can be dragged arms the drag: the next move past the
        // threshold starts it, and no context menu opens.
        if (WouldStartDrag(target, m_pressStart))
        {
            m_dragArmed = true;
            return;
        }
        const bool handled = Send(target, event::kContextMenu, m_pressStart, 0, 0, 1, kPointerTouch, m_pressPointerId);
        CancelPress();
        if (handled)
            return;
        for (Node* n = target; n != nullptr; n = n->GetParent())
            if (!n->GetTooltip().IsEmpty())
            {
                ShowTooltip(n, m_pressStart, false);
                break;
            }
    }

    bool GuiContext::ContextMenuKey()
    {
        Node* target = KeyTarget();
        if (target == nullptr)
            return false;
        EnterKeyboardMode();
        // The menu is anchored at the target's local point (0, height), since a key press has no
        // pointer position of its own.
        Float2 corner = target->LocalToScreen({0.0f, target->GetSize().y});
        return Send(target, event::kContextMenu, corner, 0, 0, 1, kPointerMouse, 0);
    }

    void GuiContext::UpdateStickScroll(f32 dt)
    {
        // Rescales the range outside the dead zone to 0..1 and squares it for fine control near
        // the centre, keeping the sign. A deflection of 0.6 gives (0.6 - 0.2) / 0.8 = 0.5, squared
        // 0.25, which scrolls at 350 units per second.
        auto shape = [](f32 x) {
            f32 a = std::fabs(x);
            if (a <= kStickDeadZone)
                return 0.0f;
            f32 t = std::min((a - kStickDeadZone) / 0.8f, 1.0f);
            return (x < 0.0f ? -1.0f : 1.0f) * t * t;
        };
        const f32 sx = shape(m_stickScroll.x), sy = shape(m_stickScroll.y);
        if (sx == 0.0f && sy == 0.0f)
            return;
        Node* start = m_focused != nullptr ? m_focused : m_hoverTarget;
        // Each axis looks for its own container, so a diagonal push can scroll an inner list
        // vertically and an outer one horizontally. Multiplying by dt makes the speed independent
        // of the frame rate.
        for (int axis = 0; axis < 2; ++axis)
        {
            const f32 amount = (axis == 0 ? sx : sy) * kStickSpeed * dt;
            if (amount == 0.0f)
                continue;
            for (Node* n = start; n != nullptr; n = n->GetParent())
            {
                if (!n->IsScrollable())
                    continue;
                Float2 range = n->GetMaxScroll();
                if ((axis == 0 ? range.x : range.y) <= 0.0f)
                    continue;
                Float2 o = n->GetScrollOffset();
                n->SetScrollOffset(axis == 0 ? Float2{o.x + amount, o.y} : Float2{o.x, o.y + amount});
                break;
            }
        }
    }

    // A drag shows its drop effect and comes before everything else; next, pad input hides the
    // cursor. Otherwise the nearest node with a cursor of its own decides, starting from the
    // capture or press target so that the cursor stays steady during a press.
    u8 GuiContext::GetCursor()
    {
        if (m_dragging)
        {
            switch (m_dropEffect)
            {
            case 1: return 16; // copy
            case 2: return 4;  // move
            case 3: return 17; // alias
            default: return 18; // no-drop
            }
        }
        if (m_inputKind == kKindPad)
            return kCursorNone;
        Node* start = m_capture != nullptr ? m_capture : (m_pressTarget != nullptr ? m_pressTarget : m_hoverTarget);
        for (Node* n = start; n != nullptr; n = n->GetParent())
        {
            u8 c = n->GetCursor();
            if (c != kCursorAuto)
                return c;
        }
        return kCursorDefault;
    }

    // ---- gestures ----

    bool GuiContext::FingerPosition(u64 finger, Float2* out) const
    {
        for (usize i = 0; i < m_touches.Size(); ++i)
            if (m_touches[i].finger == finger)
            {
                *out = m_touches[i].current;
                return true;
            }
        return false;
    }

    // Turns two touches into a gesture on the nearest node containing both. It gives up without
    // changing any state if a gesture is running, there is no shared node or the touch action
    // reserves pinching.
    bool GuiContext::TryStartPinch()
    {
        if (m_gestureActive || m_touches.Size() != 2)
            return false;
        // Copies, because the cancel event sent below runs handlers while these positions are
        // still needed.
        const TouchRecord one = m_touches[0], two = m_touches[1];
        Node* a = NodeAt(one.current);
        Node* b = NodeAt(two.current);
        Node* shared = a;
        while (shared != nullptr && !shared->IsInclusiveAncestorOf(b))
            shared = shared->GetParent();
        // "pinch-zoom" in the touch action leaves two fingers to default handling: no events.
        if (shared == nullptr || b == nullptr || (EffectiveTouchAction(shared) & 4u) != 0)
            return false;
        core::Ref<Node> hold(shared->HasControlBlock() ? shared : nullptr);
        if (m_pressed)
        {
            // Must come before m_pressed is cleared, since CancelPress reads it to report the
            // touch. From here on neither finger acts as a pointer.
            CancelPress();
            m_longPressArmed = false;
            m_dragArmed = false;
            m_panning = false;
            m_panTarget = nullptr;
            m_pressed = false;
            UpdateHover(nullptr, m_pointerPosition);
        }
        const f32 dx = two.current.x - one.current.x, dy = two.current.y - one.current.y;
        m_gestureTouchA = one.finger;
        m_gestureTouchB = two.finger;
        // The floor of 1 keeps the scale division in UpdatePinch finite when both fingers land on
        // the same point.
        m_gestureStartDistance = std::max(std::sqrt(dx * dx + dy * dy), 1.0f);
        m_gestureAngle = std::atan2(dy, dx);
        m_gestureScale = 1.0f;
        m_gestureRotation = 0.0f;
        m_gestureTranslation = {};
        m_gestureCentre = {(one.current.x + two.current.x) * 0.5f, (one.current.y + two.current.y) * 0.5f};
        m_gestureTarget = core::Ref<Node>(shared);
        m_twoFingerGesture = true;
        m_gestureActive = true;
        GestureEvent start(event::kGestureStart, m_gestureCentre);
        Node::SendEvent(shared, start);
        return true;
    }

    void GuiContext::UpdatePinch()
    {
        if (!m_gestureTarget || !InsideRoot(m_gestureTarget.Get()))
        {
            EndGesture(event::kGestureCancel);
            return;
        }
        Float2 a, b;
        if (!FingerPosition(m_gestureTouchA, &a) || !FingerPosition(m_gestureTouchB, &b))
            return;
        const f32 dx = b.x - a.x, dy = b.y - a.y;
        f32 angle = std::atan2(dy, dx);
        // atan2 jumps where the angle passes half a turn. Going from 3.1 to -3.1 gives d = -6.2,
        // and adding a full turn yields the true step of about 0.083. Both angles lie within half
        // a turn of zero, so one correction is enough.
        f32 d = angle - m_gestureAngle;
        constexpr f32 kPi = 3.14159265358979f;
        if (d > kPi)
            d -= 2.0f * kPi;
        else if (d < -kPi)
            d += 2.0f * kPi;
        m_gestureRotation += d;
        m_gestureAngle = angle;
        // Scale, rotation and translation are totals since the start, while the delta fields hold
        // the change since the last event. With a start distance of 100 and a previous scale of
        // 1.2, a distance of 150 gives scale 1.5 and scaleDelta 1.25.
        const f32 scale = std::max(1.0f, std::sqrt(dx * dx + dy * dy)) / m_gestureStartDistance;
        const Float2 mid{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
        const Float2 local = m_root->ScreenToLocal(mid), origin = m_root->ScreenToLocal(m_gestureCentre);
        const Float2 translation{local.x - origin.x, local.y - origin.y};
        GestureEvent change(event::kGestureChange, mid);
        change.scale = scale;
        change.rotation = m_gestureRotation;
        change.translation = translation;
        change.scaleDelta = scale / m_gestureScale;
        change.rotationDelta = d;
        change.delta = {translation.x - m_gestureTranslation.x, translation.y - m_gestureTranslation.y};
        // Stored before sending, so that a handler which ends the gesture reports the current
        // totals. The local reference keeps the target alive even if that handler resets the
        // member.
        m_gestureScale = scale;
        m_gestureTranslation = translation;
        core::Ref<Node> target = m_gestureTarget;
        Node::SendEvent(target.Get(), change);
    }

    void GuiContext::EndGesture(i32 code)
    {
        // The gesture is marked over and its target moved out before the event is sent, so a
        // handler finds no gesture in progress. A target that has left the tree gets no closing
        // event.
        m_gestureActive = false;
        core::Ref<Node> target = static_cast<core::Ref<Node>&&>(m_gestureTarget);
        m_gestureTarget.Reset();
        if (!target || !InsideRoot(target.Get()))
            return;
        // When a finger was lifted, its record is already gone and the lookup fails, so the event
        // falls back to the centre where the gesture began.
        Float2 a, b, at = m_gestureCentre;
        if (m_twoFingerGesture && FingerPosition(m_gestureTouchA, &a) && FingerPosition(m_gestureTouchB, &b))
            at = {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
        GestureEvent end(code, at);
        end.scale = m_gestureScale;
        end.rotation = m_gestureRotation;
        end.translation = m_gestureTranslation;
        Node::SendEvent(target.Get(), end);
    }

    // Entry for gestures that arrive as ready-made steps instead of two tracked touches. They act
    // on the node under the pointer, carry only a scale, and are refused while a two-finger
    // gesture runs.
    bool GuiContext::Gesture(i32 code, f32 value)
    {
        if (code == event::kGestureStart)
        {
            if (m_gestureActive)
                return false;
            Node* under = NodeAt(m_pointerPosition);
            if (under == nullptr || (EffectiveTouchAction(under) & 4u) != 0)
                return false;
            m_gestureTouchA = m_gestureTouchB = ~u64(0);
            m_gestureCentre = m_pointerPosition;
            m_gestureScale = 1.0f;
            m_gestureRotation = 0.0f;
            m_gestureTranslation = {};
            m_twoFingerGesture = false;
            m_gestureTarget = core::Ref<Node>(under);
            m_gestureActive = true;
            GestureEvent start(event::kGestureStart, m_gestureCentre);
            Node::SendEvent(under, start);
            return true;
        }
        if (!m_gestureActive || m_twoFingerGesture)
            return false;
        if (code == event::kGestureChange)
        {
            if (!m_gestureTarget || !InsideRoot(m_gestureTarget.Get()))
            {
                EndGesture(event::kGestureCancel);
                return true;
            }
            // value is a factor relative to the previous step, so the total is a product: two
            // steps of 1.1 give a scale of 1.21.
            m_gestureScale *= value;
            GestureEvent change(event::kGestureChange, m_gestureCentre);
            change.scale = m_gestureScale;
            change.scaleDelta = value;
            core::Ref<Node> target = m_gestureTarget;
            Node::SendEvent(target.Get(), change);
            return true;
        }
        EndGesture(code == event::kGestureCancel ? event::kGestureCancel : event::kGestureEnd);
        return true;
    }
} // namespace gui
