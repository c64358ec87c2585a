// Keyboard focus and navigation: re-entrant focus changes, the sequential order with scopes and
// focus groups, directional moves by geometry, access keys, activation, key capture and the held
// direction repeat; and the queries that say where input goes.

#include "Gui/GuiContext.h"

#include "Gui/GuiEvent.h"
#include "Gui/SceneRoot.h"

#include <cmath>

namespace gui
{
    namespace
    {
        constexpr u32 kKeyEnter = 1, kKeyEscape = 2, kKeyTab = 4, kKeySpace = 5, kKeyLeft = 12, kKeyRight = 13,
                      kKeyUp = 14, kKeyDown = 15;
        // A scope value that is neither none nor one of these two still remembers focus and still
        // gets entered through its entry focus, but it lets a directional search go on outwards.
        constexpr u8 kScopeNone = 0, kScopeWrap = 2, kScopeContain = 3;
        constexpr u8 kKindPointer = 0, kKindKeyboard = 1, kKindPad = 2;
        // Bounds the focus changes that handlers can chain onto one SetFocus call. Without it, two
        // nodes that pass focus back and forth in their handlers would loop forever.
        constexpr int kMaxFocusFollowUps = 8;
        // Limits the steps taken in one update after a long frame.
        constexpr int kMaxRepeatsPerFrame = 8;

        // The modifier bit a modifier key sets; 0 for other keys.
        u32 ModifierBitOf(u32 key)
        {
            switch (key)
            {
            case 109:
            case 113:
                return GuiKeyModifier::kCtrl;
            case 110:
            case 114:
                return GuiKeyModifier::kShift;
            case 111:
            case 115:
                return GuiKeyModifier::kAlt;
            case 112:
            case 116:
                return GuiKeyModifier::kSuper;
            default:
                return 0;
            }
        }

        // These codes must stay the same as the kAlt cases of ModifierBitOf.
        bool IsAltKey(u32 key) { return key == 111 || key == 115; }

        // 'a' to 'z' for letter keys, '0' to '9' for digit keys, else 0.
        u32 AccessCharacterOf(u32 key)
        {
            // Letter codes are looked up in a table, so they need not be consecutive. The digit
            // codes below are treated as a run of ten starting at kDigit0.
            for (u32 i = 0; i < 26; ++i)
                if (GuiKey::kLetters[i] == key)
                    return 'a' + i;
            if (key >= GuiKey::kDigit0 && key < GuiKey::kDigit0 + 10)
                return '0' + (key - GuiKey::kDigit0);
            return 0;
        }

        // The nearest scope strictly above the node. A node that is a scope itself is not its own
        // container, so moving from a focused scope searches the scope around it. Null gives null.
        Node* ScopeContainerAbove(Node* node)
        {
            for (Node* n = node != nullptr ? node->GetParent() : nullptr; n != nullptr; n = n->GetParent())
                if (n->GetEffectiveNavScope() != kScopeNone)
                    return n;
            return nullptr;
        }

        // The move's override: 1 with a target, -1 blocked ("none"), 0 no override.
        int OverrideOf(core::StringView value, Node* root, Node** target)
        {
            *target = nullptr;
            if (value.IsEmpty() || value == core::StringView("auto"))
                return 0;
            if (value == core::StringView("none"))
                return -1;
            Node* found = root != nullptr ? root->FindById(value) : nullptr;
            // An unknown id, or a target that can't take focus now, counts as no override, so the
            // normal search still runs instead of the move being stuck.
            if (found == nullptr || !found->CanTakeFocus())
                return 0;
            *target = found;
            return 1;
        }

        // Rates candidate c for a move from r, where lower is better and -1 means not in that
        // direction. Directions are 0 up, 1 down, 2 left, 3 right. Moving right from x 0, width
        // 100, height 20 to an equal box at x 110 in the same row gives a gap of 10 and a score of
        // 10. The same box moved down by 30 has no shared row and misses by 10, so it scores 10 +
        // 1000000 + 20 = 1000030.
        f32 DirectionScore(const Rect& r, const Rect& c, u8 direction)
        {
            const bool vertical = direction <= 1;
            const f32 rStart = vertical ? r.y : r.x, rSize = vertical ? r.height : r.width;
            const f32 cStart = vertical ? c.y : c.x, cSize = vertical ? c.height : c.width;
            const bool forward = direction == 1 || direction == 3;
            const f32 rCentre = rStart + rSize * 0.5f, cCentre = cStart + cSize * 0.5f;
            // The centre must lie strictly further along, so equal centres are rejected. The
            // negated comparison also rejects NaN.
            if (forward ? !(cCentre > rCentre) : !(cCentre < rCentre))
                return -1.0f;
            const f32 nearEdge = forward ? cStart : cStart + cSize;
            const f32 farEdge = forward ? rStart + rSize : rStart;
            // The boxes may overlap along the move by up to a quarter of the smaller one. With
            // heights 20 and 40, moving down accepts a candidate that starts up to 5 above the
            // bottom of the reference.
            const f32 t = 0.25f * std::min(cSize, rSize);
            if (forward ? nearEdge < farEdge - t : nearEdge > farEdge + t)
                return -1.0f;
            const f32 d = forward ? std::max(0.0f, nearEdge - farEdge) : std::max(0.0f, farEdge - nearEdge);
            const f32 rcStart = vertical ? r.x : r.y, rcSize = vertical ? r.width : r.height;
            const f32 ccStart = vertical ? c.x : c.y, ccSize = vertical ? c.width : c.height;
            const f32 overlap = std::min(ccStart + ccSize, rcStart + rcSize) - std::max(ccStart, rcStart);
            // For boxes sharing part of the cross axis the distance decides, and the small centre
            // term mainly separates candidates at equal distance.
            if (overlap > 0.0f)
                return d + 0.01f * std::fabs((rcStart + rcSize * 0.5f) - (ccStart + ccSize * 0.5f));
            // The large constant ranks boxes without cross overlap behind the aligned ones at
            // ordinary screen distances. The overlap is zero or negative here, so the last term
            // adds twice the sideways gap.
            return d + 1000000.0f + 2.0f * (-overlap);
        }

        bool RectsIntersect(const Rect& a, const Rect& b)
        {
            // Inclusive comparisons: rectangles that merely touch count as meeting, so a candidate
            // flush with a clip edge is not treated as hidden.
            return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
        }

        // An ancestor that clips, is not scrollable and is not the child of a scrollable node, and
        // does not meet the candidate's rectangle, hides it.
        bool ClippedAway(Node* candidate, const Rect& rect)
        {
            for (Node* a = candidate->GetParent(); a != nullptr; a = a->GetParent())
            {
                const ComputedStyle* s = a->GetComputedStyle();
                const bool clips = a->GetClipChildren() || s->overflowX != 0 || s->overflowY != 0;
                // A scrollable ancestor does not rule a candidate out, because ApplyFocus asks the
                // ancestors to scroll the newly focused node into view.
                if (!clips || a->IsScrollable())
                    continue;
                if (a->GetParent() != nullptr && a->GetParent()->IsScrollable())
                    continue;
                if (!RectsIntersect(a->GetScreenRect(), rect))
                    return true;
            }
            return false;
        }
    } // namespace

    // ---- node helpers ----

    bool Node::CanTakeFocus() const
    {
        // Considers the ancestors as well: a focusable node under a disabled, hidden, leaving or
        // inert parent can't take focus.
        return m_focusable && IsEnabledInTree() && IsVisibleInTree() && !IsAnyAncestorLeavingOrInert();
    }

    // Depth-first search that includes this node. If ids are duplicated, the first one in document
    // order wins, and an empty id finds nothing.
    Node* Node::FindById(core::StringView id)
    {
        if (id.IsEmpty())
            return nullptr;
        if (UIWidget* w = core::Cast<UIWidget>(this); w != nullptr && w->GetId() == id)
            return this;
        for (usize i = 0; i < m_children.Size(); ++i)
            if (Node* found = m_children[i]->FindById(id))
                return found;
        return nullptr;
    }

    void Node::CollectFocusableNodes(core::Array<Node*>* out)
    {
        // A hidden node ends the walk for its whole subtree. A node that merely can't take focus
        // does not, so focusable children of a plain container are still found, parents before
        // children.
        if (!m_visible || !IsDisplayed())
            return;
        if (CanTakeFocus())
            out->PushBack(this);
        for (usize i = 0; i < m_children.Size(); ++i)
            m_children[i]->CollectFocusableNodes(out);
    }

    // Chooses where focus lands when it enters this subtree: the remembered node, then the
    // declared default, then the preferred member of a focus group, then the fallback. The
    // fallback is returned as given and may be null.
    Node* Node::EntryFocus(Node* fallback)
    {
        // The remembered node may have been moved elsewhere, disabled or hidden since it was
        // stored, so it is checked again before use.
        auto usable = [this](Node* n) { return n != nullptr && IsInclusiveAncestorOf(n) && n->CanTakeFocus(); };
        Node* remembered = GetRememberedFocus();
        if (usable(remembered))
            return remembered;
        Node* byDefault = FindById(GetNavDefault());
        if (usable(byDefault))
            return byDefault;
        if (m_focusGroup)
        {
            core::Array<Node*> nodes;
            CollectFocusableNodes(&nodes);
            for (usize i = 0; i < nodes.Size(); ++i)
                if (nodes[i]->IsPreferredInFocusGroup())
                    return nodes[i];
        }
        return fallback;
    }

    // ---- queries ----

    bool GuiContext::InsideRoot(Node* node) const
    {
        return node != nullptr && m_root != nullptr && static_cast<Node*>(m_root)->IsInclusiveAncestorOf(node);
    }

    // Finds the node under a position, after bringing layout up to date. NavigateDirection also
    // calls this with a far-away position purely for the layout work.
    Node* GuiContext::NodeAt(Float2 position)
    {
        Node* root = m_root;
        // Arranging can mark nodes dirty again, so it repeats until layout settles. The limit of 8
        // stops a layout that keeps invalidating itself from hanging input.
        for (int pass = 0; pass < 8 && (root->NeedsLayout() || root->ChildNeedsLayout()); ++pass)
        {
            Float2 at = root->GetPosition();
            Float2 size = root->GetSize();
            root->Arrange({at.x, at.y, size.x, size.y});
        }
        LayoutPopups();
        Node* hit = nullptr;
        // Later popups lie on top, so they are tested first, and the root's own tree comes last.
        // Popups of kind 2 and pointer-transparent ones let the position through to what is below.
        for (usize i = m_popups.Size(); i-- > 0 && hit == nullptr;)
        {
            const PopupEntry& e = m_popups[i];
            if (e.options.kind == 2 || e.options.pointerTransparent)
                continue;
            hit = e.node->HitTest(position);
        }
        if (hit == nullptr)
            hit = root->HitTest(position);
        // A node blocked by a modal popup gives null rather than the next node beneath it.
        return IsReachable(hit) ? hit : nullptr;
    }

    bool GuiContext::IsReachable(Node* node)
    {
        // Null counts as reachable, so a caller that needs a node has to test for null separately.
        if (node == nullptr)
            return true;
        if (node->IsAnyAncestorLeavingOrInert())
            return false;
        // Finds the topmost modal popup. With popups A, B (modal) and C from bottom to top, nodes
        // inside B and C are reachable, while A and the rest of the tree are not.
        for (usize i = m_popups.Size(); i-- > 0;)
        {
            if (!m_popups[i].options.modal)
                continue;
            // Only popups at or above the topmost modal one take input.
            for (usize j = i; j < m_popups.Size(); ++j)
                if (m_popups[j].node->IsInclusiveAncestorOf(node))
                    return true;
            return false;
        }
        return true;
    }

    // The subtree that keyboard navigation works in: the topmost popup that takes focus or is
    // modal, otherwise the root. Popups of kind 2 are passed over even when they are on top.
    Node* GuiContext::InputRoot()
    {
        for (usize i = m_popups.Size(); i-- > 0;)
        {
            const PopupOptions& o = m_popups[i].options;
            if (o.kind != 2 && (o.takesFocus || o.modal))
                return m_popups[i].node.Get();
        }
        return m_root;
    }

    Node* GuiContext::KeyTarget()
    {
        Node* target = m_focused != nullptr ? m_focused : static_cast<Node*>(m_root);
        // Focus can still sit below a modal popup that has just opened. Keys then go to the input
        // root instead of the blocked node.
        if (!IsReachable(target))
            target = InputRoot();
        if (target != nullptr && !target->IsEnabledInTree())
            return nullptr;
        return target;
    }

    // ---- focus ----

    Node* GuiContext::GetFocusedTracked()
    {
        // Registers the reader with the observable that ApplyFocus notifies, so code using this
        // getter learns of later focus changes.
        m_focusObservable.Track();
        return m_focused;
    }

    // Changes focus, and may be called again from the blur and focus handlers it triggers. A
    // nested call is queued and applied once the running change is done, so handlers don't see one
    // change inside another. Whether the node is focusable is left to the caller.
    void GuiContext::SetFocus(Node* node)
    {
        // An explicit request for a node replaces a pending deferred one. Clearing focus leaves
        // the deferred request in place.
        if (node != nullptr)
            m_deferredFocus = nullptr;
        if (m_inSetFocus)
        {
            // There is one slot, so when handlers make several requests during one change, the
            // last one wins. The reference keeps the node alive until its turn.
            m_queuedFocus = core::Ref<Node>(node);
            m_focusQueued = true;
            return;
        }
        m_inSetFocus = true;
        ApplyFocus(node);
        for (int i = 0; i < kMaxFocusFollowUps && m_focusQueued; ++i)
        {
            // The flag and slot are emptied before applying, because handlers run by ApplyFocus
            // may fill them again for the next round.
            m_focusQueued = false;
            core::Ref<Node> next = static_cast<core::Ref<Node>&&>(m_queuedFocus);
            m_queuedFocus.Reset();
            ApplyFocus(next.Get());
        }
        // Requests still waiting after the limit are dropped, so they can't leak into a later,
        // unrelated call.
        m_focusQueued = false;
        m_queuedFocus.Reset();
        m_inSetFocus = false;
        // A handler may have taken the focused node out of the tree. The plain pointer has to be
        // cleared before the reference that kept the node alive is released on the next line.
        if (m_focused != nullptr && !InsideRoot(m_focused))
            m_focused = nullptr;
        m_focusRef.Reset();
    }

    void GuiContext::ApplyFocus(Node* node)
    {
        if (node == m_focused)
            return;
        // A refused node leaves the present focus as it is; it does not clear it.
        if (node != nullptr && (node->IsAnyAncestorLeavingOrInert() || !InsideRoot(node)))
            return;
        // Both nodes are referenced before any notification, because a handler may remove either
        // one from the tree.
        core::Ref<Node> old(m_focused);
        m_focused = node;
        m_focusRef = core::Ref<Node>(node);
        // The new focus is already stored at this point, so observers and the blur handler of the
        // old node read the new node.
        m_focusObservable.Notify();
        if (old)
            old->NotifyBlur();
        if (node == nullptr)
            return;
        // Scopes at every level record the node, so EntryFocus can return to it from an inner or
        // an outer scope.
        for (Node* a = node->GetParent(); a != nullptr; a = a->GetParent())
            if (a->GetEffectiveNavScope() != kScopeNone)
                a->RememberFocus(node);
        // Set before the focus notification, so the handler already finds the right visibility.
        // Focus gained by pointer is not shown.
        node->SetFocusVisible(m_inputKind != kKindPointer);
        node->NotifyFocus();
        // Scrolls from the innermost ancestor outwards, so nested scrollers each get to act. The
        // walk ends at an ancestor excluded from layout, after asking that one too, since what
        // lies above does not position it.
        if (!node->IsExcludedFromLayout())
            for (Node* a = node->GetParent(); a != nullptr; a = a->GetParent())
            {
                a->ScrollIntoView(node);
                if (a->IsExcludedFromLayout())
                    break;
            }
        // A keyboard drag follows the focus.
        if (m_dragging && m_keyboardDrag)
            RefreshDrag();
    }

    void GuiContext::ApplyDeferredFocus()
    {
        Node* node = m_deferredFocus;
        // Cleared first so the request is used once, even when no usable node is found.
        m_deferredFocus = nullptr;
        if (node == nullptr)
            return;
        // The requested node may be a plain container. Focus then goes to its entry focus, with
        // its first focusable descendant as fallback; if there is none, focus stays as it is.
        if (!node->CanTakeFocus())
        {
            core::Array<Node*> focusable;
            node->CollectFocusableNodes(&focusable);
            node = node->EntryFocus(focusable.IsEmpty() ? nullptr : focusable[0]);
        }
        if (node != nullptr)
            SetFocus(node);
    }

    // Tries the handles in path order and focuses the first node that is still usable, ignoring
    // the excluded subtree. If none qualifies, focus is cleared.
    void GuiContext::RestoreFocus(const core::Array<NodeHandle>& path, Node* excluded)
    {
        for (usize i = 0; i < path.Size(); ++i)
        {
            Node* n = path[i].Resolve();
            if (n == nullptr || !InsideRoot(n) || (excluded != nullptr && excluded->IsInclusiveAncestorOf(n)))
                continue;
            if (!n->IsFocusable() || !n->IsEnabledInTree() || !n->IsVisibleInTree() || !IsReachable(n))
                continue;
            SetFocus(n);
            return;
        }
        SetFocus(nullptr);
    }

    void GuiContext::EnterKeyboardMode()
    {
        // Only pointer input is switched to keyboard, so a pad stays the recorded kind when pad
        // code calls this.
        if (m_inputKind == kKindPointer)
            SetInputKind(kKindKeyboard);
        m_focusVisible = true;
        if (m_focused != nullptr)
            m_focused->SetFocusVisible(true);
    }

    void GuiContext::ClearInvisibleFocus()
    {
        if (m_focused != nullptr && !m_focused->IsVisibleInTree())
            SetFocus(nullptr);
    }

    // ---- sequential order ----

    core::Array<Node*> GuiContext::BuildFocusOrder()
    {
        core::Array<Node*> order;
        Node* root = InputRoot();
        if (root == nullptr)
            return order;
        // Narrows the walk to the nearest containing scope around the focus, which keeps Tab
        // inside it. A scope outside the input root is ignored, so a popup that has taken over
        // input wins.
        if (m_focused != nullptr)
            for (Node* a = m_focused->GetParent(); a != nullptr; a = a->GetParent())
                if (a->GetEffectiveNavScope() == kScopeContain)
                {
                    if (root->IsInclusiveAncestorOf(a))
                        root = a;
                    break;
                }
        // Focusable and enabled nodes in document order, hidden subtrees skipped.
        core::Array<Node*> stack;
        stack.PushBack(root);
        core::Array<Node*> listed;
        while (!stack.IsEmpty())
        {
            Node* n = stack.Back();
            stack.PopBack();
            if (!n->IsVisible() || !n->IsDisplayed())
                continue;
            if (n->IsFocusable() && n->IsEnabledInTree())
                listed.PushBack(n);
            // Children are pushed in reverse so that they pop in document order.
            for (usize i = n->GetChildCount(); i-- > 0;)
                stack.PushBack(n->GetChild(i));
        }
        // A focus group contributes one entry.
        core::Array<Node*> groups;
        for (usize i = 0; i < listed.Size(); ++i)
        {
            Node* entry = listed[i];
            Node* group = nullptr;
            // Keeps the outermost group below the root, so nested groups collapse into one entry.
            // The root itself does not count: when it is a group, its members are listed one by
            // one.
            for (Node* a = entry->GetParent(); a != nullptr && a != root; a = a->GetParent())
                if (a->IsFocusGroup())
                    group = a;
            if (group == nullptr)
            {
                order.PushBack(entry);
                continue;
            }
            bool seen = false;
            for (usize g = 0; g < groups.Size(); ++g)
                seen = seen || groups[g] == group;
            if (seen)
                continue;
            groups.PushBack(group);
            // The focused member stands for its group, so the next step leaves the group. With A,
            // a group of B, C, D, then E, and focus on C, the order is A, C, E and moving on
            // reaches E.
            if (m_focused != nullptr && group->IsInclusiveAncestorOf(m_focused) && m_focused->IsFocusable())
                order.PushBack(m_focused);
            else
                order.PushBack(group->EntryFocus(entry));
        }
        // Negative tab indexes are dropped after groups have collapsed, so a group whose entry has
        // one disappears from the order as a whole.
        core::Array<Node*> kept;
        for (usize i = 0; i < order.Size(); ++i)
            if (order[i]->GetTabIndex() >= 0)
                kept.PushBack(order[i]);
        // Stable insertion sort: positive indexes come first in ascending order, then the zeros in
        // document order. Indexes 0, 2, 0, 1 become 1, 2, 0, 0.
        for (usize i = 1; i < kept.Size(); ++i)
            for (usize j = i; j > 0; --j)
            {
                i32 own = kept[j]->GetTabIndex(), before = kept[j - 1]->GetTabIndex();
                if (own > 0 && (before == 0 || before > own))
                    std::swap(kept[j], kept[j - 1]);
                else
                    break;
            }
        return kept;
    }

    bool GuiContext::FocusNext() { return MoveFocusSequential(1); }
    bool GuiContext::FocusPrevious() { return MoveFocusSequential(-1); }

    bool GuiContext::MoveFocusSequential(i32 step)
    {
        EnterKeyboardMode();
        if (m_focused != nullptr)
        {
            Node* target = nullptr;
            // An explicit override beats the computed order, and "none" stops the move without
            // falling back to that order.
            int o = OverrideOf(step > 0 ? m_focused->GetNavNext() : m_focused->GetNavPrev(), InputRoot(), &target);
            if (o < 0)
                return false;
            if (o > 0)
            {
                SetFocus(target);
                return true;
            }
        }
        core::Array<Node*> order = BuildFocusOrder();
        if (order.IsEmpty())
            return false;
        const usize n = order.Size();
        usize at = n;
        for (usize i = 0; i < n; ++i)
            if (order[i] == m_focused)
                at = i;
        Node* next;
        // If the focus is not in the order, for example because its tab index is negative, moving
        // forward starts at the first entry and moving back at the last.
        if (at == n)
            next = step > 0 ? order[0] : order[n - 1];
        else
            next = step > 0 ? order[(at + 1) % n] : order[(at + n - 1) % n];
        SetFocus(next);
        return true;
    }

    // ---- directional navigation ----

    bool GuiContext::NavigateDirection(u8 direction)
    {
        EnterKeyboardMode();
        Node* root = InputRoot();
        if (root == nullptr)
            return false;
        NodeAt(Float2{-1.0e9f, -1.0e9f}); // brings layout up to date
        Node* target = DirectionalTarget(root, m_focused, direction);
        // Returning false when nothing moves tells the caller that the key had no effect.
        if (target == nullptr || target == m_focused)
            return false;
        SetFocus(target);
        return true;
    }

    // Picks the target of a directional move: the override if there is one, otherwise the best box
    // by geometry, searched from the innermost scope outwards. It also refills the debug record.
    Node* GuiContext::DirectionalTarget(Node* root, Node* current, u8 direction)
    {
        m_navDebug = NavDebugRecord();
        m_navDebug.direction = direction;
        m_navDebug.valid = true;
        if (current != nullptr)
            m_navDebug.reference = current->GetScreenRect();
        // Without a usable starting point there is no geometry to compare, so the move enters the
        // root through its entry focus.
        if (current == nullptr || !root->IsInclusiveAncestorOf(current) || !current->CanTakeFocus())
        {
            core::Array<Node*> focusable;
            root->CollectFocusableNodes(&focusable);
            return root->EntryFocus(focusable.IsEmpty() ? nullptr : focusable[0]);
        }
        core::StringView property = direction == 0   ? current->GetNavUp()
                                    : direction == 1 ? current->GetNavDown()
                                    : direction == 2 ? current->GetNavLeft()
                                                     : current->GetNavRight();
        Node* explicitTarget = nullptr;
        int o = OverrideOf(property, root, &explicitTarget);
        if (o < 0)
            return nullptr;
        if (o > 0)
        {
            m_navDebug.usedOverride = true;
            return explicitTarget;
        }
        Rect reference = current->GetScreenRect();
        Node* s = ScopeContainerAbove(current);
        Node* found = nullptr;
        Node* q = root;
        // Each round searches one scope and climbs to the next one out if it finds nothing. A
        // scope outside the root is replaced by the root, which makes that the last round.
        for (;;)
        {
            q = (s != nullptr && root->IsInclusiveAncestorOf(s)) ? s : root;
            found = BestCandidate(q, current, reference, direction);
            if (found != nullptr)
                break;
            const u8 scope = q->GetEffectiveNavScope();
            // Wrapping places the reference just beyond the opposite edge and searches again.
            // Moving down in a scope with y 0 and a reference of height 20 gives y -21, so the
            // reference ends at -1 and a box at the top is 1 away. The search ends here even
            // without a result, so a wrapping scope is not left this way.
            if (scope == kScopeWrap)
            {
                Rect b = q->GetScreenRect();
                Rect w = reference;
                switch (direction)
                {
                case 0: w.y = b.y + b.height + 1.0f; break;
                case 1: w.y = b.y - 1.0f - w.height; break;
                case 2: w.x = b.x + b.width + 1.0f; break;
                default: w.x = b.x - 1.0f - w.width; break;
                }
                m_navDebug.wrapped = true;
                // Null is passed as current so that the starting node is a candidate too. If it is
                // the only one, it comes back and NavigateDirection reports no move.
                return BestCandidate(q, nullptr, w, direction);
            }
            if (scope == kScopeContain || q == root)
                return nullptr;
            s = ScopeContainerAbove(s);
        }
        // Entering a scope container the current node is not in: its entry focus.
        Node* entered = nullptr;
        // The outermost newly entered scope wins, because the loop keeps overwriting the result on
        // its way up to the searched scope.
        for (Node* a = found->GetParent(); a != nullptr && a != q; a = a->GetParent())
            if (a->GetEffectiveNavScope() != kScopeNone && !a->IsInclusiveAncestorOf(current))
                entered = a;
        return entered != nullptr ? entered->EntryFocus(found) : found;
    }

    // Returns the candidate with the lowest score, or null. The strict comparison keeps the
    // earlier node in document order on a tie. Clipped and wrong-way nodes are recorded for
    // debugging but can't win.
    Node* GuiContext::BestCandidate(Node* scope, Node* current, const Rect& reference, u8 direction)
    {
        core::Array<Node*> candidates;
        scope->CollectFocusableNodes(&candidates);
        Node* best = nullptr;
        f32 bestScore = 0.0f;
        usize bestRecord = 0;
        for (usize i = 0; i < candidates.Size(); ++i)
        {
            Node* c = candidates[i];
            // The scope itself is no target: wrapping around inside a focusable container must
            // not land on the container.
            if (c == scope || (current != nullptr && c->IsInclusiveAncestorOf(current)))
                continue;
            NavCandidate record;
            record.rect = c->GetScreenRect();
            record.name = c->GetDebugName();
            if (ClippedAway(c, record.rect))
            {
                record.score = -1.0f;
                record.state = 3;
            }
            else
            {
                record.score = DirectionScore(reference, record.rect, direction);
                // Record states are 0 chosen, 1 in the right direction but not chosen, 2 wrong
                // direction, 3 clipped. State 0 is written after the loop, once the winner is
                // known.
                record.state = record.score < 0.0f ? 2 : 1;
            }
            m_navDebug.candidates.PushBack(record);
            if (record.score >= 0.0f && (best == nullptr || record.score < bestScore))
            {
                best = c;
                bestScore = record.score;
                // The record index is absolute, because the list may already hold candidates from
                // inner scopes searched earlier in the same move.
                bestRecord = m_navDebug.candidates.Size() - 1;
            }
        }
        if (best != nullptr)
            m_navDebug.candidates[bestRecord].state = 0;
        return best;
    }

    // ---- keys ----

    bool GuiContext::KeyDown(u32 key, u32 modifiers) { return HandleKey(kKindKeyboard, key, modifiers); }

    // Offers a key to its possible takers in a fixed order: drag, capture, a key-holding node, the
    // target node, Tab, the chord handler, access keys, then activation and arrows. The first that
    // takes it ends the call, so moving a step changes who wins.
    bool GuiContext::HandleKey(u8 kind, u32 key, u32 modifiers)
    {
        RunBeforeInput();
        ClearInvisibleFocus();
        SetInputKind(kind);
        m_swallowTextInput = false;
        if (IsAltKey(key))
        {
            // The state is read before the flag changes, so that InvalidateAccessKeyNodes can tell
            // whether the display really switched.
            bool before = AreAccessKeysShown();
            m_altHeld = true;
            InvalidateAccessKeyNodes(before);
        }
        if (m_dragging && key == kKeyEscape)
        {
            CancelDrag();
            return true;
        }
        if (m_dragging && m_keyboardDrag && (key == kKeyEnter || key == kKeySpace))
        {
            DropKeyboardDrag();
            return true;
        }
        if (m_capturing)
        {
            // Escape with modifiers is captured like other keys. A modifier key is merely
            // remembered: another key pressed after it completes the capture as a combination,
            // while releasing it first lets KeyUp capture the modifier alone.
            if (key == kKeyEscape && modifiers == 0 && !m_captureAcceptsEscape)
                CancelKeyCapture();
            else if (ModifierBitOf(key) != 0)
                m_captureModifierKey = key;
            else
            {
                m_swallowTextInput = true;
                CompleteKeyCapture(KeyChord{key, modifiers, false});
            }
            return true;
        }
        if (m_dragging && !m_keyboardDrag)
        {
            // During a pointer drag the keys only choose the effect (Ctrl copies, Shift moves,
            // both link): the target is asked again at once, and no node sees the key.
            const u32 held = modifiers | ModifierBitOf(key);
            // The pressed key's own bit is added, so the result is the same whether or not the
            // caller already included it. Comparing with the stored value avoids repeating the
            // drag move on key repeats.
            if (held != m_dragModifiers)
            {
                m_dragModifiers = held;
                DragMove(m_pointerPosition);
            }
            return true;
        }
        // A node holding the keys receives them before Tab, chords and navigation, and the call
        // returns true either way. The release chord is the exception: it ends the hold and is not
        // sent as a key press.
        if (m_focused != nullptr && m_focused->HoldsKeys())
        {
            if (!m_releaseDisabled && key == m_releaseKey && (modifiers & ~ModifierBitOf(key)) == m_releaseModifiers)
            {
                // The event handler may drop the node or move focus, so the holder is kept alive
                // and addressed directly.
                core::Ref<Node> holder(m_focused);
                holder->SetHoldsKeys(false);
                CustomEvent released(core::StringView("keysreleased"), core::StringView());
                holder->DispatchEvent(released);
            }
            else
            {
                KeyEvent down(event::kKeyDown, static_cast<i32>(key), static_cast<i32>(modifiers));
                Node::SendEvent(KeyTarget(), down);
            }
            return true;
        }
        if (m_tooltipOwner != nullptr)
            m_tooltipSuppressed = true;
        ClosePopupsOfKind(2, popupreason::kCode);
        // The target node sees the key before the default actions, so a text field, for example,
        // can use the arrows or Enter itself.
        KeyEvent down(event::kKeyDown, static_cast<i32>(key), static_cast<i32>(modifiers));
        if (Node::SendEvent(KeyTarget(), down))
            return true;
        if (key == kKeyTab)
        {
            const bool captures = m_focused != nullptr && m_focused->GetTabCaptures();
            // A node that captures Tab is left with Ctrl+Tab, others with plain Tab. Shift is
            // masked out of the comparison because it just selects the direction.
            const u32 c = captures ? GuiKeyModifier::kCtrl : 0;
            if ((modifiers & ~GuiKeyModifier::kShift) == c)
                return (modifiers & GuiKeyModifier::kShift) != 0 ? FocusPrevious() : FocusNext();
            // The capturing node has already been sent this Tab, so it is reported as handled and
            // goes no further, even if the node did nothing with it.
            if (captures && (modifiers == 0 || modifiers == GuiKeyModifier::kShift))
                return true;
        }
        // The key's own modifier bit is removed, so pressing Ctrl alone gives the handler the
        // chord of that key with no modifiers.
        if (m_keyChordHandler && m_keyChordHandler(KeyChord{key, modifiers & ~ModifierBitOf(key), false}))
            return true;
        if (modifiers == GuiKeyModifier::kAlt && HandleAccessKey(AccessCharacterOf(key)))
            return true;
        if (modifiers == 0)
        {
            switch (key)
            {
            case kKeyEnter:
            case kKeySpace:
                return ActivateFocused();
            case kKeyLeft:
                return NavigateDirection(2);
            case kKeyRight:
                return NavigateDirection(3);
            case kKeyUp:
                return NavigateDirection(0);
            case kKeyDown:
                return NavigateDirection(1);
            default:
                break;
            }
        }
        return false;
    }

    bool GuiContext::KeyUp(u32 key, u32 modifiers)
    {
        if (IsAltKey(key))
        {
            bool before = AreAccessKeysShown();
            m_altHeld = false;
            InvalidateAccessKeyNodes(before);
        }
        if (m_capturing)
        {
            // The remembered modifier was released with no other key completing the capture, so it
            // becomes the captured key itself. Other releases during a capture are swallowed.
            if (m_captureModifierKey != 0 && key == m_captureModifierKey)
                CompleteKeyCapture(KeyChord{key, modifiers & ~ModifierBitOf(key), false});
            return true;
        }
        if (m_dragging && !m_keyboardDrag)
        {
            const u32 held = modifiers & ~ModifierBitOf(key);
            if (held != m_dragModifiers)
            {
                m_dragModifiers = held;
                DragMove(m_pointerPosition);
            }
            return true;
        }
        // The target is looked up anew, so if the key press moved focus, the release goes to the
        // newly focused node.
        KeyEvent up(event::kKeyUp, static_cast<i32>(key), static_cast<i32>(modifiers));
        return Node::SendEvent(KeyTarget(), up);
    }

    bool GuiContext::PadButton(u32 button)
    {
        if (m_focused != nullptr && m_focused->HoldsKeys())
            return true;
        RunBeforeInput();
        ClearInvisibleFocus();
        SetInputKind(kKindPad);
        // Called after the input kind is set, so the pad remains the input kind and the focus
        // becomes visible.
        EnterKeyboardMode();
        // Capture comes before the buttons' usual meanings, so button 1 can be captured and does
        // not act as Escape here.
        if (m_capturing)
        {
            CompleteKeyCapture(KeyChord{button, 0, true});
            return true;
        }
        if (m_keyChordHandler && m_keyChordHandler(KeyChord{button, 0, true}))
            return true;
        if (button == 0)
            return ActivateFocused();
        // Takes the full key path as Escape, so a drag is cancelled or a node can respond just as
        // with the keyboard.
        if (button == 1)
            return HandleKey(kKindPad, kKeyEscape, 0);
        return false;
    }

    bool GuiContext::ActivateFocused()
    {
        if (m_focused == nullptr || !m_focused->IsEnabledInTree())
            return false;
        // Activation may remove the node or move focus, so a reference keeps it alive for the
        // duration of the call.
        core::Ref<Node> hold(m_focused);
        return hold->OnActivate();
    }

    bool GuiContext::HandleAccessKey(u32 character)
    {
        if (character == 0)
            return false;
        Node* root = nullptr;
        // The topmost popup not of kind 2 limits the search, even if it does not take focus, so
        // access keys below an open popup don't respond.
        for (usize i = m_popups.Size(); i-- > 0 && root == nullptr;)
            if (m_popups[i].options.kind != 2)
                root = m_popups[i].node.Get();
        if (root == nullptr)
            root = InputRoot();
        if (root == nullptr)
            return false;
        core::Array<Node*> stack;
        stack.PushBack(root);
        Node* found = nullptr;
        while (!stack.IsEmpty() && found == nullptr)
        {
            Node* n = stack.Back();
            stack.PopBack();
            // Hidden and disabled nodes are skipped with everything below them. Among several
            // nodes with the same key, the first in document order wins.
            if (!n->IsVisible() || !n->IsDisplayed() || !n->IsEnabledInTree())
                continue;
            if (n->GetAccessKey() == character)
            {
                found = n;
                break;
            }
            for (usize i = n->GetChildCount(); i-- > 0;)
                stack.PushBack(n->GetChild(i));
        }
        if (found == nullptr)
            return false;
        core::Ref<Node> hold(found);
        EnterKeyboardMode();
        // Focus moves before activation. A node that isn't focusable is still activated, and the
        // key counts as handled whatever the activation returns.
        if (found->IsFocusable())
            SetFocus(found);
        found->OnActivate();
        return true;
    }

    void GuiContext::SetShowAccessKeys(bool show)
    {
        bool before = AreAccessKeysShown();
        m_showAccessKeys = show;
        InvalidateAccessKeyNodes(before);
    }

    void GuiContext::InvalidateAccessKeyNodes(bool shownBefore)
    {
        if (AreAccessKeysShown() == shownBefore || m_root == nullptr)
            return;
        core::Array<Node*> stack;
        stack.PushBack(m_root);
        while (!stack.IsEmpty())
        {
            Node* n = stack.Back();
            stack.PopBack();
            if (n->GetAccessKey() != 0)
            {
                // The node and everything below it.
                core::Array<Node*> below;
                below.PushBack(n);
                // The whole subtree is laid out again, since descendants may be what shows the
                // key. The outer walk then skips it, so no node is visited twice.
                while (!below.IsEmpty())
                {
                    Node* b = below.Back();
                    below.PopBack();
                    b->InvalidateLayout();
                    for (usize i = 0; i < b->GetChildCount(); ++i)
                        below.PushBack(b->GetChild(i));
                }
                continue;
            }
            for (usize i = 0; i < n->GetChildCount(); ++i)
                stack.PushBack(n->GetChild(i));
        }
    }

    void GuiContext::BeginKeyCapture(core::Function<void(const KeyChord&)> onCaptured, core::Function<void()> onCancelled,
                                     bool acceptsEscape)
    {
        // A running capture is cancelled first, so its owner is told before its callbacks are
        // replaced.
        if (m_capturing)
            CancelKeyCapture();
        m_onKeyCaptured = static_cast<core::Function<void(const KeyChord&)>&&>(onCaptured);
        m_onCaptureCancelled = static_cast<core::Function<void()>&&>(onCancelled);
        m_captureAcceptsEscape = acceptsEscape;
        m_capturing = true;
        m_captureModifierKey = 0;
    }

    void GuiContext::CancelKeyCapture()
    {
        if (!m_capturing)
            return;
        // All state is cleared and the callback moved to a local before it runs, so the callback
        // may begin a new capture without having it wiped afterwards.
        m_capturing = false;
        m_onKeyCaptured = core::Function<void(const KeyChord&)>();
        core::Function<void()> cancel = static_cast<core::Function<void()>&&>(m_onCaptureCancelled);
        m_onCaptureCancelled = core::Function<void()>();
        if (cancel)
            cancel();
    }

    void GuiContext::CompleteKeyCapture(const KeyChord& chord)
    {
        m_capturing = false;
        // The cancel callback is dropped unused: a capture ends with one of its two callbacks, not
        // both.
        m_onCaptureCancelled = core::Function<void()>();
        core::Function<void(const KeyChord&)> receiver = static_cast<core::Function<void(const KeyChord&)>&&>(m_onKeyCaptured);
        m_onKeyCaptured = core::Function<void(const KeyChord&)>();
        if (receiver)
            receiver(chord);
    }

    // ---- held direction ----

    bool GuiContext::NavigatePress(u8 direction)
    {
        if (m_focused != nullptr && m_focused->HoldsKeys())
            return true;
        RunBeforeInput();
        SetInputKind(kKindPad);
        // Starts the repeat and takes the first step at once; the first repeat follows after 0.4
        // seconds. A second direction pressed meanwhile replaces the first and restarts the
        // timing.
        m_navRepeat = true;
        m_navRepeatDirection = direction;
        m_navHeldTime = 0.0f;
        m_navNextRepeat = 0.4f;
        NavigationStep(direction);
        return true;
    }

    void GuiContext::NavigateRelease(u8 direction)
    {
        // Releasing a direction that has since been replaced does not stop the newer one.
        if (m_navRepeat && direction == m_navRepeatDirection)
            m_navRepeat = false;
    }

    void GuiContext::NavigationStep(u8 direction)
    {
        EnterKeyboardMode();
        // Indexed by direction, so the order must match the numbering 0 up, 1 down, 2 left, 3
        // right. The target gets the arrow key first, and focus moves only if it doesn't handle
        // it.
        static constexpr u32 kKeys[4] = {kKeyUp, kKeyDown, kKeyLeft, kKeyRight};
        KeyEvent down(event::kKeyDown, static_cast<i32>(kKeys[direction & 3]), 0);
        if (!Node::SendEvent(KeyTarget(), down))
            NavigateDirection(direction);
    }

    void GuiContext::UpdateNavRepeat(f32 dt)
    {
        if (!m_navRepeat)
            return;
        // A step may have moved focus onto a node that holds keys, so the repeat ends rather than
        // carrying on into it.
        if (m_focused != nullptr && m_focused->HoldsKeys())
        {
            m_navRepeat = false;
            return;
        }
        m_navHeldTime += dt;
        // The repeat flag is tested again on each pass, because a handler run by a step may
        // release the direction. Repeats beyond the limit stay due and are caught up in later
        // updates.
        for (int i = 0; i < kMaxRepeatsPerFrame && m_navRepeat && m_navHeldTime >= m_navNextRepeat; ++i)
        {
            NavigationStep(m_navRepeatDirection);
            // The interval shrinks from 0.16 seconds at 0.4 held to 0.05 from 1.6 on; at 1.0 held
            // it is 0.16 - 0.055 = 0.105. Adding to the due time instead of restarting from now
            // keeps the rhythm independent of frame length.
            m_navNextRepeat += 0.16f - 0.11f * std::min((m_navHeldTime - 0.4f) / 1.2f, 1.0f);
        }
    }
} // namespace gui
