// Popups: nodes shown above the tree by the context, owned by a node, placed against an anchor
// with flipping and clamping, closed by outside presses, Escape, competitors and owner removal.

#include "Gui/GuiContext.h"

#include "Gui/GuiCanvas.h"
#include "Gui/GuiEvent.h"
#include "Gui/SceneRoot.h"

#include <cmath>

namespace gui
{
    namespace
    {
        // Kinds differ in what closes them: a light-dismiss popup goes on an outside press or
        // CloseTopPopup, a sticky one stops both CloseTopPopup and CloseLightDismissPopups, and a
        // transient one is passed over by CloseTopPopup and OutsidePress.
        constexpr u8 kLightDismiss = 0, kSticky = 1, kTransient = 2;
        // Sides are logical: after and before follow the reading direction. The values for below
        // and above equal physical sides 0 and 1, so Physical can return them unchanged.
        constexpr u8 kBelow = 0, kAbove = 1, kAfter = 2, kBefore = 3;
        constexpr u8 kScopeNone = 0, kScopeContain = 3;

        // A popup goes back where it was, at `index` or last, when it still fits there: the
        // former parent may have moved deeper while the popup was away.
        void Rejoin(Node* former, Node* node, u64 index)
        {
            // When the node no longer fits, it is left without a parent.
            if (!node->FitsUnder(*former))
                return;
            const u64 count = former->GetChildCount();
            // The former parent may have lost children meanwhile, so the index is capped: a node
            // that was at 4 goes in at 2 when only two children remain.
            former->InsertChild(node, index < count ? index : count);
        }

        // Physical sides: 0 bottom, 1 top, 2 right, 3 left.
        u8 Physical(u8 side, bool rtl)
        {
            if (side == kAfter)
                return rtl ? 3 : 2;
            if (side == kBefore)
                return rtl ? 2 : 3;
            return side;
        }

        // Room between an edge of anchor a and the same edge of bounds b. With an anchor at y 100,
        // height 20, in bounds from 0 to 600, the bottom has 480 and the top 100. The result is
        // negative when the anchor reaches past the bounds.
        f32 Space(u8 physical, const Rect& a, const Rect& b)
        {
            switch (physical)
            {
            case 0: return (b.y + b.height) - (a.y + a.height);
            case 1: return a.y - b.y;
            case 2: return (b.x + b.width) - (a.x + a.width);
            default: return a.x - b.x;
            }
        }

        u8 Opposite(u8 side)
        {
            switch (side)
            {
            case kBelow: return kAbove;
            case kAbove: return kBelow;
            case kAfter: return kBefore;
            default: return kAfter;
            }
        }

        // Searches depth first, the node itself before its children. A hidden node rules out its
        // whole subtree, while a disabled or unfocusable one is only passed over and its children
        // are still tried.
        Node* FirstFocusable(Node* n)
        {
            if (!n->IsVisible() || !n->IsDisplayed())
                return nullptr;
            if (n->IsFocusable() && n->IsEnabledInTree())
                return n;
            for (usize i = 0; i < n->GetChildCount(); ++i)
                if (Node* f = FirstFocusable(n->GetChild(i)))
                    return f;
            return nullptr;
        }
    } // namespace

    // Works in four steps: choose the side, shrink to the room there if fit is set, position along
    // and across the anchor, then clamp into b. `side` is both input and output: it carries the
    // preferred side in and the side really used out.
    Rect PlacePopup(const Rect& a, Float2 size, const Rect& b, u8* side, u8 align, f32 gap, bool fit, f32 crossOffset,
                    bool rtl)
    {
        f32 w = size.x, h = size.y;
        u8 s = *side;
        auto extent = [&](u8 sd) { return (sd == kBelow || sd == kAbove) ? h : w; };
        const f32 here = Space(Physical(s, rtl), a, b);
        const f32 there = Space(Physical(Opposite(s), rtl), a, b);
        // Flips only when the popup does not fit and the other side has strictly more room, so a
        // tie keeps the preferred side. Anchor y 500, height 20, bounds 600, popup height 100, gap
        // 4: below leaves 80 - 4 = 76, above has 500, so it goes above.
        if (here - gap < extent(s) && there > here)
            s = Opposite(s);
        const u8 phys = Physical(s, rtl);
        if (fit)
        {
            // Floored at zero, because an anchor at or past the edge of the bounds would otherwise
            // give a negative size.
            const f32 m = std::max(0.0f, Space(phys, a, b) - gap);
            if (s == kAfter || s == kBefore)
            {
                h = std::min(h, b.height);
                w = std::min(m, w);
            }
            else
            {
                h = std::min(m, h);
                w = std::min(b.width, w);
            }
        }
        f32 x = 0.0f, y = 0.0f;
        switch (phys)
        {
        case 0: y = a.y + a.height + gap; break;
        case 1: y = a.y - gap - h; break;
        case 2: x = a.x + a.width + gap; break;
        default: x = a.x - gap - w; break;
        }
        if (s == kAfter || s == kBefore)
        {
            // Align 0 lines up the starts, 1 the centres, 2 the ends. The vertical axis is not
            // mirrored for right-to-left.
            y = align == 0 ? a.y : align == 1 ? a.y + (a.height - h) * 0.5f : a.y + a.height - h;
            y += crossOffset;
        }
        else
        {
            u8 al = align;
            f32 off = crossOffset;
            if (rtl)
            {
                // Right-to-left swaps start and end and turns the offset round, so callers give
                // both in reading order.
                al = al == 0 ? 2 : al == 2 ? 0 : al;
                off = -off;
            }
            x = al == 0 ? a.x : al == 1 ? a.x + (a.width - w) * 0.5f : a.x + a.width - w;
            x += off;
        }
        // The order of min and max matters for a popup larger than the bounds: width 500 in bounds
        // of 400 gives min(x, -100), then max(0, -100) = 0, so its left edge stays visible. The
        // clamp may push the popup over its anchor.
        x = std::max(b.x, std::min(x, b.x + b.width - w));
        y = std::max(b.y, std::min(y, b.y + b.height - h));
        *side = s;
        return {x, y, w, h};
    }

    // Searches open popups only. One that is still playing its leave transition is in
    // m_leavingPopups and gives -1.
    i64 GuiContext::FindPopup(Node* node) const
    {
        for (usize i = 0; i < m_popups.Size(); ++i)
            if (m_popups[i].node.Get() == node)
                return static_cast<i64>(i);
        return -1;
    }

    bool GuiContext::IsPopupOpen(Node* node) const { return node != nullptr && FindPopup(node) >= 0; }

    // Checks the request, takes the node back from a running leave transition, closes competitors,
    // records what closing must restore, and only then moves the node under its owner. A refused
    // request returns silently and leaves the tree as it was.
    void GuiContext::OpenPopup(Node* owner, Node* node, PopupOptions&& options)
    {
        PopupOptions opts = static_cast<PopupOptions&&>(options);
        // A node that contains its owner is refused because adding it there would make a cycle in
        // the tree. For a popup that is already open the new options are dropped.
        if (owner == nullptr || node == nullptr || FindPopup(node) >= 0 || node->IsInclusiveAncestorOf(owner))
            return;
        // A popup joins the tree through its owner; an anchor is kept only while it is in the tree.
        if (!InsideRoot(owner))
            return;
        // Without an anchor, LayoutPopups falls back to the anchor rectangle if one was given.
        if (!InsideRoot(opts.anchor))
            opts.anchor = nullptr;
        // A popup joins its owner under the same depth rule as any other subtree.
        if (node->GetParent() != owner && !node->FitsUnder(*owner))
            return;
        // Keeps the node alive while it has no parent between removal and insertion, and while
        // handlers run at the end.
        core::Ref<Node> hold(node);
        // A popup reopened while it still plays its leave transition comes back first.
        for (usize i = 0; i < m_leavingPopups.Size(); ++i)
            if (m_leavingPopups[i].node.Get() == node)
            {
                // The leaving record has to go now, or FinishLeavingPopups would later put the
                // reopened node back into layout.
                LeavingPopup leaving = static_cast<LeavingPopup&&>(m_leavingPopups[i]);
                m_leavingPopups.RemoveAt(i);
                node->SetExcludedFromLayout(false);
                // Returning to the former parent first lets the code below record that parent,
                // rather than the owner of the previous opening, as the place to go back to.
                if (node->GetParent() != nullptr)
                    node->RemoveFromParent();
                if (Node* former = leaving.formerParent.Resolve())
                    Rejoin(former, node, leaving.formerIndex);
                break;
            }
        // A sticky popup displaces nothing. Others walk from the newest down and stop at the first
        // modal or sticky popup, so nothing beneath that one is touched.
        if (opts.kind != kSticky)
            for (usize i = m_popups.Size(); i-- > 0;)
            {
                // One close can take nested popups with it or run handlers that close more, so the
                // index may have passed the end of the list.
                if (i >= m_popups.Size())
                    continue;
                const PopupEntry& e = m_popups[i];
                if (e.options.modal || e.options.kind == kSticky)
                    break;
                // A transient popup replaces only transient ones. A light-dismiss popup closes
                // those that do not contain its owner: with menu A and its submenu B open, opening
                // C from an item in A closes B and keeps A.
                const bool close = opts.kind == kTransient ? e.options.kind == kTransient
                                                           : !e.node->IsInclusiveAncestorOf(owner);
                if (close)
                    ClosePopupAt(i, popupreason::kReplaced);
            }
        PopupEntry entry;
        entry.node = hold;
        entry.measured = node->GetSize();
        // The place is noted before the node is removed, since its index is lost afterwards. A
        // handle is stored so that closing can find out whether the former parent still exists.
        if (opts.returnToParent && node->GetParent() != nullptr)
        {
            entry.formerParent = node->GetParent()->GetHandle();
            entry.formerIndex = static_cast<u64>(node->GetParent()->IndexOfChild(node));
        }
        if (node->GetParent() != owner)
        {
            if (node->GetParent() != nullptr)
                node->RemoveFromParent();
            // Out of layout before it joins: the owner's children are not arranged again for it.
            node->SetExcludedFromLayout(true);
            owner->AddChild(node);
        }
        // Worked out here because opts is moved into the entry before the second use. A transient
        // popup never takes focus, even when the options ask for it.
        const bool focusing = (opts.takesFocus || opts.modal) && opts.kind != kTransient;
        if (focusing)
        {
            // Stores the focused node and all its ancestors, innermost first, before SetFocus
            // below changes m_focused. If nothing has focus the path stays empty and closing
            // restores none.
            for (Node* n = m_focused; n != nullptr; n = n->GetParent())
                entry.focusPath.PushBack(n->GetHandle());
            // The node's own scope is kept for closing to put back. It is overridden only when it
            // is kScopeNone, so a scope chosen by the node stays in force.
            entry.navScope = node->GetNavScope();
            entry.savedNavScope = true;
            if (entry.navScope == kScopeNone)
                node->SetNavScope(kScopeContain);
        }
        // Needed as well for a node that already was a child of the owner, since the branch above
        // is skipped for it.
        node->SetExcludedFromLayout(true);
        if (opts.modal)
            node->SetIsolating(true);
        entry.options = static_cast<PopupOptions&&>(opts);
        m_popups.PushBack(static_cast<PopupEntry&&>(entry));
        // Placement comes before Enter and the focus change, so both find the node at its popup
        // position.
        LayoutPopups();
        node->Enter();
        if (focusing)
            SetFocus(FirstFocusable(node));
        // Sent last, when the popup is already listed, so a handler that asks IsPopupOpen gets
        // true.
        ToggleEvent toggle(true, popupreason::kCode);
        toggle.target = node;
        node->DispatchEvent(toggle);
    }

    bool GuiContext::ClosePopup(Node* node, u8 reason)
    {
        i64 i = FindPopup(node);
        if (i < 0)
            return false;
        ClosePopupAt(static_cast<usize>(i), reason);
        return true;
    }

    // Closes nested popups, announces the close, takes the entry off the list, undoes what
    // OpenPopup changed, then restores focus and runs callbacks. Handlers may change the list at
    // several points, so the popup is followed by node and not by index.
    void GuiContext::ClosePopupAt(usize index, u8 reason)
    {
        if (index >= m_popups.Size())
            return;
        core::Ref<Node> p = m_popups[index].node;
        // Popups owned by nodes inside this one sit in its subtree and must go first, newest
        // before oldest. This happens while the subtree is still attached, so the ancestor test
        // can find them.
        for (usize i = m_popups.Size(); i-- > index + 1;)
            if (i < m_popups.Size() && p->IsInclusiveAncestorOf(m_popups[i].node.Get()))
                ClosePopupAt(i, reason);
        // Closing the nested popups ran handlers, and one of them may have closed this popup too.
        if (FindPopup(p.Get()) < 0)
            return;
        // Sent while the node is still open and in the tree. The index is looked up again
        // afterwards because a handler can open or close popups.
        ToggleEvent toggle(false, reason);
        toggle.target = p.Get();
        p->DispatchEvent(toggle);
        i64 at = FindPopup(p.Get());
        if (at < 0)
            return;
        // The entry leaves the list before focus and callbacks run, so a callback that opens or
        // closes popups cannot meet it half closed.
        PopupEntry entry = static_cast<PopupEntry&&>(m_popups[static_cast<usize>(at)]);
        m_popups.RemoveAt(static_cast<usize>(at));
        // Asked before the node is detached. If focus has already moved elsewhere outside the
        // popup, it is not pulled back.
        const bool focusInside = m_focused == nullptr || p->IsInclusiveAncestorOf(m_focused);
        p->SetIsolating(false);
        if (entry.savedNavScope)
            p->SetNavScope(entry.navScope);
        // With a leave transition the node stays (out of layout) until it has played.
        Node* treeRoot = p->GetParent() != nullptr ? p->GetRoot() : nullptr;
        // A leave transition is played only by a node that is in a tree whose root has been styled
        // at least once; otherwise the node is detached at once.
        const bool leaving = entry.options.animateLeave && treeRoot != nullptr && treeRoot->IsStyledOnce();
        if (leaving)
        {
            LeavingPopup record;
            record.node = p;
            record.formerParent = entry.formerParent;
            record.formerIndex = entry.formerIndex;
            // DrawPopups reads this flag to keep painting the backdrop during the transition.
            record.modal = entry.options.modal;
            // Handed over so that it runs from FinishLeavingPopups, once the transition has ended.
            record.onClosed = static_cast<core::Function<void()>&&>(entry.options.onClosed);
            m_leavingPopups.PushBack(static_cast<LeavingPopup&&>(record));
            p->Leave();
        }
        else
        {
            // Leaves its owner while still out of layout, so the owner is not laid out again.
            if (p->GetParent() != nullptr)
                p->RemoveFromParent();
            p->SetExcludedFromLayout(false);
            if (Node* former = entry.formerParent.Resolve())
                Rejoin(former, p.Get(), entry.formerIndex);
        }
        if (focusInside && !entry.focusPath.IsEmpty())
            RestoreFocus(entry.focusPath, nullptr);
        // onDismiss runs at once with the reason, even when a transition is starting. onClosed
        // waits until the node has finished leaving.
        if (entry.options.onDismiss)
            entry.options.onDismiss(reason);
        if (!leaving && entry.options.onClosed)
            entry.options.onClosed();
    }

    // Collects popups whose transition has ended or whose node has lost its parent, puts them back
    // into layout and returns them to their former place.
    void GuiContext::FinishLeavingPopups()
    {
        for (usize i = 0; i < m_leavingPopups.Size();)
        {
            Node* node = m_leavingPopups[i].node.Get();
            if (node->GetParent() != nullptr && node->IsLeaving())
            {
                ++i;
                continue;
            }
            // Moving the record out keeps the node referenced after RemoveAt. The index does not
            // advance, because the next record slides into this slot.
            LeavingPopup done = static_cast<LeavingPopup&&>(m_leavingPopups[i]);
            m_leavingPopups.RemoveAt(i);
            node->SetExcludedFromLayout(false);
            // A node that has a parent at this point stays where it is.
            if (node->GetParent() == nullptr)
                if (Node* former = done.formerParent.Resolve())
                    Rejoin(former, node, done.formerIndex);
            if (done.onClosed)
                done.onClosed();
        }
    }

    // Used for owner removal: it sends no ToggleEvent and plays no transition, and leaves the
    // node's parent alone. The index must be valid, as it is not checked here.
    void GuiContext::CloseQuietly(usize index, Node* removed)
    {
        PopupEntry entry = static_cast<PopupEntry&&>(m_popups[index]);
        m_popups.RemoveAt(index);
        Node* p = entry.node.Get();
        const bool focusInside = m_focused == nullptr || p->IsInclusiveAncestorOf(m_focused);
        p->SetExcludedFromLayout(false);
        p->SetIsolating(false);
        if (entry.savedNavScope)
            p->SetNavScope(entry.navScope);
        // The removed node is passed along so that RestoreFocus can take it into account.
        if (focusInside && !entry.focusPath.IsEmpty())
            RestoreFocus(entry.focusPath, removed);
        if (entry.options.onDismiss)
            entry.options.onDismiss(popupreason::kOwnerRemoved);
    }

    // The topmost popup that is not transient decides, by the same rule as CloseTopPopup, so true
    // means that CloseTopPopup would find one to close.
    bool GuiContext::HasDismissablePopup() const
    {
        for (usize i = m_popups.Size(); i-- > 0;)
        {
            if (m_popups[i].options.kind == kTransient)
                continue;
            return m_popups[i].options.kind == kLightDismiss;
        }
        return false;
    }

    // Counts open popups only; a modal one that is playing its leave transition no longer matters
    // here.
    bool GuiContext::HasModalPopup() const
    {
        for (const PopupEntry& entry : m_popups)
            if (entry.options.modal)
                return true;
        return false;
    }

    // A sticky popup on top blocks the call, and a light-dismiss one beneath it stays open. With a
    // transient tip above a menu, the tip is skipped and the menu closes.
    bool GuiContext::CloseTopPopup(u8 reason)
    {
        for (usize i = m_popups.Size(); i-- > 0;)
        {
            if (m_popups[i].options.kind == kTransient)
                continue;
            if (m_popups[i].options.kind != kLightDismiss)
                return false;
            ClosePopupAt(i, reason);
            return true;
        }
        return false;
    }

    // Closes from the top, transient popups included, and ends at the first sticky one.
    void GuiContext::CloseLightDismissPopups(u8 reason)
    {
        while (!m_popups.IsEmpty() && m_popups.Back().options.kind != kSticky)
            ClosePopupAt(m_popups.Size() - 1, reason);
    }

    void GuiContext::ClosePopupsOfKind(u8 kind, u8 reason)
    {
        for (usize i = m_popups.Size(); i-- > 0;)
            if (i < m_popups.Size() && m_popups[i].options.kind == kind)
                ClosePopupAt(i, reason);
    }

    void GuiContext::CloseAllPopups(u8 reason)
    {
        // Closing index 0 also takes the popups nested in it. The guard ends the loop after 4096
        // rounds if handlers keep opening new popups.
        for (usize guard = 0; !m_popups.IsEmpty() && guard < 4096; ++guard)
            ClosePopupAt(0, reason);
    }

    // Finds the topmost popup that contains the hit, then closes the light-dismiss ones above it.
    // With A below B, a press inside A closes B only; a press outside both closes both.
    bool GuiContext::OutsidePress(Node* hit)
    {
        i64 a = -1;
        for (usize i = m_popups.Size(); i-- > 0;)
            if (hit != nullptr && m_popups[i].node->IsInclusiveAncestorOf(hit))
            {
                a = static_cast<i64>(i);
                break;
            }
        bool closed = false;
        for (i64 i = static_cast<i64>(m_popups.Size()) - 1; i > a; --i)
        {
            if (static_cast<usize>(i) >= m_popups.Size())
                continue;
            const PopupEntry& e = m_popups[static_cast<usize>(i)];
            const bool light = e.options.kind == kLightDismiss;
            // A modal popup that is not light-dismiss shields everything below it from the press.
            if (e.options.modal && !light)
                break;
            if (light)
            {
                ClosePopupAt(static_cast<usize>(i), popupreason::kOutsidePress);
                closed = true;
            }
        }
        // True only when something closed and the press was outside every popup, so a press inside
        // a lower popup reports false even though others closed.
        return closed && a == -1;
    }

    bool GuiContext::MovePopupToRect(Node* node, const Rect& rect)
    {
        i64 i = FindPopup(node);
        if (i < 0)
            return false;
        PopupOptions& o = m_popups[static_cast<usize>(i)].options;
        // The node anchor has to be cleared, because LayoutPopups prefers it to the rectangle. The
        // rectangle is in root coordinates.
        o.anchor = nullptr;
        o.anchorRect = rect;
        o.useAnchorRect = true;
        LayoutPopups();
        return true;
    }

    void GuiContext::ResizePopup(Node* node, Float2 size)
    {
        if (node == nullptr)
            return;
        node->SetSize(size);
        const i64 i = FindPopup(node);
        if (i < 0)
            return;
        // LayoutPopups sizes from `measured`, so without this update the next layout would bring
        // back the old size.
        m_popups[static_cast<usize>(i)].measured = size;
        LayoutPopups();
    }

    // Recomputes every popup from its options. It also runs on each DrawPopups, so a popup follows
    // an anchor that moves.
    void GuiContext::LayoutPopups()
    {
        if (m_root == nullptr)
            return;
        const Float2 rootSize = m_root->GetSize();
        const Rect bounds{0.0f, 0.0f, rootSize.x, rootSize.y};
        for (usize i = 0; i < m_popups.Size(); ++i)
        {
            PopupEntry& e = m_popups[i];
            Node* node = e.node.Get();
            const PopupOptions& o = e.options;
            Rect anchor;
            u8 side = o.side, align = o.align;
            f32 gap = o.gap, offset = o.crossOffset;
            if (o.sizeToContent)
                e.measured = node->Measure(LayoutConstraints());
            if (o.centered)
            {
                // Centring uses a zero-height strip across the root as anchor. For a 200 by 100
                // popup in an 800 by 600 root the strip is at y 250, and centre alignment gives x
                // (800 - 200) / 2 = 300.
                anchor = {0.0f, std::max(0.0f, (rootSize.y - e.measured.y) * 0.5f), rootSize.x, 0.0f};
                side = kBelow;
                align = 1;
                gap = 0.0f;
                offset = 0.0f;
            }
            else if (o.anchor != nullptr && InsideRoot(o.anchor))
                anchor = m_root->NodeRectInRoot(o.anchor);
            else if (o.useAnchorRect)
                anchor = o.anchorRect;
            else
                continue;
            // The anchor's reading direction wins over the popup's own, except for a centred
            // popup.
            const bool rtl = (o.anchor != nullptr && !o.centered) ? o.anchor->IsRightToLeft() : node->IsRightToLeft();
            if (o.alignContent)
            {
                // Shifts by the inset so that the content, not the outer edge, lines up with the
                // anchor: a left inset of 8 gives an offset of -8. PlacePopup turns the sign round
                // for right-to-left.
                const Insets in = node->GetInsets();
                offset -= (side == kAfter || side == kBefore) ? in.top : (rtl ? in.right : in.left);
            }
            // `side` is a local copy, so a flip is not remembered and each layout tries the
            // preferred side again.
            Rect r = PlacePopup(anchor, e.measured, bounds, &side, align, gap, o.fit, offset, rtl);
            const f32 ratio = std::max(node->GetPixelRatio(), 0.01f);
            // Edges snap outward to whole device pixels so the popup never gets smaller than its
            // content by more than the tolerance. At ratio 1.5, left 10.5 becomes 15.75, then 15,
            // so 10. The 0.001 stops rounding noise such as 14.9995 from moving an edge by a full
            // pixel.
            const f32 left = std::floor(ratio * r.x + 0.001f) / ratio;
            const f32 right = std::ceil(ratio * (r.x + r.width) - 0.001f) / ratio;
            const f32 top = std::floor(ratio * r.y + 0.001f) / ratio;
            const f32 bottom = std::ceil(ratio * (r.y + r.height) - 0.001f) / ratio;
            const Rect snapped{left, top, right - left, bottom - top};
            // The rectangle is in root coordinates; the node sits under its owner.
            Node* parent = node->GetParent();
            Float2 at = parent != nullptr ? parent->ScreenToLocal(m_root->LocalToScreen({snapped.x, snapped.y}))
                                          : Float2{snapped.x, snapped.y};
            if (o.sizeToContent)
                node->Arrange({at.x, at.y, snapped.width, snapped.height});
            else
            {
                ScopedStyleApply apply(node);
                // Position and size are set only when they differ, since this code runs on every
                // draw.
                if (!Float2::Equals(node->GetPosition(), at))
                    node->SetPosition(at);
                if (!Float2::Equals(node->GetSize(), {snapped.width, snapped.height}))
                    node->SetSize({snapped.width, snapped.height});
            }
        }
    }

    void GuiContext::DrawPopups(GuiCanvas* canvas)
    {
        LayoutPopups();
        const Float2 size = m_root->GetSize();
        // Leaving popups are painted first and so appear beneath the open ones.
        for (usize i = 0; i < m_leavingPopups.Size(); ++i)
        {
            Node* node = m_leavingPopups[i].node.Get();
            Node* parent = node->GetParent();
            if (parent == nullptr)
                continue;
            if (m_leavingPopups[i].modal)
                node->DrawBackdrop(canvas, {0.0f, 0.0f, size.x, size.y});
            canvas->Save();
            canvas->Transform(parent->GetContentToScreenMatrix());
            node->DrawTree(canvas);
            canvas->Restore();
        }
        // List order is paint order: later popups cover earlier ones, and a modal backdrop covers
        // everything opened before it. The backdrop is drawn before the parent's transform is
        // applied because its rectangle is the whole root.
        for (usize i = 0; i < m_popups.Size(); ++i)
        {
            Node* node = m_popups[i].node.Get();
            if (m_popups[i].options.modal)
                node->DrawBackdrop(canvas, {0.0f, 0.0f, size.x, size.y});
            canvas->Save();
            Node* parent = node->GetParent();
            if (parent != nullptr)
                canvas->Transform(parent->GetContentToScreenMatrix());
            node->DrawTree(canvas);
            canvas->Restore();
        }
    }

    // ---- tooltips ----

    void GuiContext::CloseTooltip()
    {
        // The reason kCode matters: onDismiss treats other reasons as a dismissal and suppresses
        // the tooltip.
        if (m_tooltip && IsPopupOpen(m_tooltip.Get()))
            ClosePopup(m_tooltip.Get(), popupreason::kCode);
    }

    void GuiContext::ShowTooltip(Node* owner, Float2 position, bool keyboardForm)
    {
        if (m_root == nullptr || owner == nullptr)
            return;
        core::WideString text(owner->GetTooltip());
        core::Ref<Node> node = owner->CreateTooltip(text);
        if (!node)
            return;
        // UpdateTooltip compares this with the owner's current text to notice a change while the
        // tooltip is open.
        m_tooltipText = text;
        node->SetDirection(owner->IsRightToLeft() ? 2 : 1);
        m_tooltipInteractive = owner->IsTooltipInteractive();
        node->SetPointerEvents(m_tooltipInteractive);
        PopupOptions o;
        o.kind = m_tooltipInteractive ? kLightDismiss : kTransient;
        if (keyboardForm)
        {
            o.anchor = owner;
            o.gap = 4.0f;
        }
        else
        {
            // The pointer form uses an empty rectangle beside the pointer. For a pointer at (100,
            // 50) the tooltip starts at (112, 68), or ends at x 88 in right-to-left, before
            // clamping.
            const f32 shift = owner->IsRightToLeft() ? -12.0f : 12.0f;
            o.anchorRect = {position.x + shift, position.y, 0.0f, 0.0f};
            o.useAnchorRect = true;
            o.gap = 18.0f;
        }
        o.side = kBelow;
        o.align = 0;
        o.fit = false;
        o.sizeToContent = true;
        // The close time lets the next tooltip appear without delay. Suppression lasts until
        // UpdateTooltip sees a different candidate.
        o.onDismiss = [this](u8 reason) {
            m_lastTooltipClose = m_clock;
            if (reason != popupreason::kCode)
                m_tooltipSuppressed = true;
        };
        // Must come before m_tooltip is replaced, because CloseTooltip closes whatever m_tooltip
        // refers to.
        CloseTooltip();
        m_tooltip = node;
        m_tooltipOwner = owner;
        OpenPopup(m_root, node.Get(), static_cast<PopupOptions&&>(o));
    }

    void GuiContext::UpdateTooltip(f32 dt)
    {
        if (m_dragging)
            return;
        Node* candidate = nullptr;
        bool keyboardForm = false;
        // While a button is held the candidate is frozen, so a press does not switch owners.
        if (m_pressed)
            candidate = m_tooltipOwner;
        else
        {
            // The nearest node with a tooltip text wins, starting from the hovered one. Focus is
            // consulted only if hovering finds nothing.
            for (Node* n = m_hoverTarget; n != nullptr && candidate == nullptr; n = n->GetParent())
                if (!n->GetTooltip().IsEmpty())
                    candidate = n;
            if (candidate == nullptr && m_tooltipsOnFocus && m_inputKind != 0 && m_focusVisible)
                for (Node* n = m_focused; n != nullptr && candidate == nullptr; n = n->GetParent())
                    if (!n->GetTooltip().IsEmpty())
                    {
                        candidate = n;
                        keyboardForm = true;
                    }
        }
        const bool open = m_tooltip && IsPopupOpen(m_tooltip.Get());
        // An interactive tooltip gets 0.3 of grace, so the pointer can cross the gap to reach it.
        // Being over the tooltip resets the count.
        if (open && m_tooltipInteractive && candidate != m_tooltipOwner)
        {
            if (m_hoverTarget != nullptr && m_tooltip->IsInclusiveAncestorOf(m_hoverTarget))
            {
                m_tooltipSwitchTime = 0.0f;
                return;
            }
            m_tooltipSwitchTime += dt;
            if (m_tooltipSwitchTime < 0.3f)
                return;
        }
        m_tooltipSwitchTime = 0.0f;
        if (candidate != m_tooltipOwner)
        {
            CloseTooltip();
            m_tooltipOwner = candidate;
            m_tooltipHoverTime = 0.0f;
            m_tooltipSuppressed = false;
        }
        if (m_tooltipOwner == nullptr)
            return;
        // The stale tooltip closes here and, unless a button is held, comes back with the new text
        // in the same call, because the recent close makes the delay zero.
        if (m_tooltip && IsPopupOpen(m_tooltip.Get()) && !m_tooltipInteractive &&
            !(m_tooltipOwner->GetTooltip() == core::StringView(m_tooltipText)))
            CloseTooltip();
        if (m_tooltipSuppressed || m_pressed || (m_tooltip && IsPopupOpen(m_tooltip.Get())))
            return;
        m_tooltipHoverTime += dt;
        // Within 0.6 of the last close, a new owner's tooltip shows at once; after that the full
        // delay applies.
        const f32 delay = m_clock - m_lastTooltipClose <= 0.6f ? 0.0f : m_tooltipDelay;
        if (m_tooltipHoverTime >= delay)
            ShowTooltip(m_tooltipOwner, m_pointerPosition, keyboardForm);
    }
} // namespace gui
