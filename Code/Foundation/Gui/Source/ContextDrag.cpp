// Drag and drop: starting from a press, a keyboard pick or dropped files; finding the target from
// the node under the pointer upwards; the drag layer with its preview and hint; auto-scrolling
// and dwelling; dropping, cancelling and the end notification.

#include "Gui/DragRouter.h"
#include "Gui/Gui.h"
#include "Gui/GuiContext.h"
#include "Gui/Node.h"
#include "Gui/SceneRoot.h"

#include <cstdio>

namespace gui
{
    namespace
    {
        // Gives an empty Ref for null or for a node without a control block, so callers keep using
        // their raw pointer and treat the Ref only as a guard against release while handlers run.
        core::Ref<Node> Hold(Node* n) { return core::Ref<Node>(n != nullptr && n->HasControlBlock() ? n : nullptr); }

        // Stands in for the pointer position when a drag is carried by the keyboard.
        Float2 Center(Node* n) { return n->LocalToScreen({n->GetSize().x * 0.5f, n->GetSize().y * 0.5f}); }
    } // namespace

    // ---- DragLayer ----

    void DragLayer::Layout()
    {
        const LayoutConstraints unbounded;
        for (const Item& item : m_items)
        {
            // An entry may name a node that now has another parent; arranging it here would
            // disturb that parent's layout.
            if (item.node->GetParent() != this)
                continue;
            const Float2 size = item.node->Measure(unbounded);
            item.node->Arrange({item.position.x, item.position.y, size.x, size.y});
        }
    }

    void DragLayer::OnChildrenChanged()
    {
        // Runs backwards because RemoveAt shifts later entries down; a forward loop would skip the
        // one that moves into the freed place.
        for (usize i = m_items.Size(); i-- > 0;)
            if (m_items[i].node->GetParent() != this)
                m_items.RemoveAt(i);
    }

    // Adds the entry on the first call and updates it afterwards. A child that was only added with
    // AddChild has no entry, so Layout does not arrange it until this has been called.
    void DragLayer::SetItemPosition(Node* node, Float2 position)
    {
        bool found = false;
        for (Item& item : m_items)
            if (item.node == node)
            {
                item.position = position;
                found = true;
            }
        if (!found)
            m_items.PushBack(Item{node, position});
        InvalidateMeasure();
        InvalidateLayout();
    }

    // ---- effects ----

    u8 GuiContext::ResolveDropEffect(u32 modifiers, u8 allowed)
    {
        const bool ctrl = (modifiers & GuiKeyModifier::kCtrl) != 0, shift = (modifiers & GuiKeyModifier::kShift) != 0;
        u8 asked = 0;
        if (ctrl && shift)
            asked = dropeffect::kLink;
        else if (ctrl)
            asked = dropeffect::kCopy;
        else if (shift)
            asked = dropeffect::kMove;
        // A key only states a wish. With copy and move allowed, Ctrl+Shift asks for a link, fails
        // here, and the loop below returns move.
        if (asked != 0 && (dropeffect::Bit(asked) & allowed) != 0)
            return asked;
        for (u8 e : {dropeffect::kMove, dropeffect::kCopy, dropeffect::kLink})
            if ((dropeffect::Bit(e) & allowed) != 0)
                return e;
        // Nothing is allowed. WalkDropQuery does not accept a node whose query ends with effect 0.
        return 0;
    }

    Node* GuiContext::GetDragLayerNode() const { return m_dragLayer.Get(); }

    // While targets are being changed, m_dropEffect and m_dropIndex still hold the previous move's
    // result, so those events pass their query; a drop passes null and gets the stored values. The
    // event points at m_payload, so it must be delivered before EndDrag moves the payload away.
    DragEvent GuiContext::MakeDragEvent(GuiEventType type, const DropQuery* query, Float2 position)
    {
        DragEvent e(type, &m_payload);
        e.effect = query != nullptr ? query->effect : m_dropEffect;
        e.position = position;
        e.modifiers = static_cast<i32>(m_dragModifiers);
        e.index = query != nullptr ? query->index : m_dropIndex;
        return e;
    }

    // ---- starting ----

    void GuiContext::TryPointerDrag(Float2 position, u32 modifiers, u8 kind)
    {
        // Set before any node is asked, so a press where no node offers a drag also counts as
        // tried.
        m_dragTried = true;
        const Float2 start = m_pressStart;
        for (Node* n = m_pressTarget; n != nullptr; n = n->GetParent())
        {
            // Ends the whole walk rather than skipping one node: otherwise pulling a child's
            // scrollbar could drag one of its ancestors.
            if (!n->IsEnabledInTree() || n->HitsScrollbar(n->ScreenToLocal(start)))
                return;
            // Made anew for each node, so nothing written by a node that declined reaches its
            // parent.
            DragRequest request;
            request.grabPoint = n->ScreenToLocal(start);
            request.modifiers = modifiers;
            request.pointerKind = kind;
            if (n->NotifyDragStart(&request))
            {
                // Must come before BeginDrag, which sends the start event and makes the first
                // DragMove, both of which read the modifiers.
                m_dragModifiers = modifiers;
                BeginDrag(n, static_cast<DragRequest&&>(request), position);
                return;
            }
        }
    }

    // Skips the NotifyDragStart walk: the caller has already filled in the request, and the last
    // known pointer position serves as the start.
    void GuiContext::StartDrag(Node* source, DragRequest&& request)
    {
        BeginDrag(source, static_cast<DragRequest&&>(request), m_pointerPosition);
    }

    void GuiContext::DragPick()
    {
        // Picking again during a drag puts the item back; dropping it goes through
        // DropKeyboardDrag.
        if (m_dragging)
        {
            CancelDrag();
            return;
        }
        for (Node* n = m_focused; n != nullptr && n->IsEnabledInTree(); n = n->GetParent())
        {
            DragRequest request;
            // There is no pointer to measure from, so the middle of the source is taken as
            // grabbed. The drag itself starts at the middle of the focused node, which may be a
            // descendant of the source.
            request.grabPoint = {n->GetSize().x * 0.5f, n->GetSize().y * 0.5f};
            request.keyboard = true;
            if (n->NotifyDragStart(&request))
            {
                // A drag the keys carry shows where the focus is, as every key path does.
                EnterKeyboardMode();
                m_dragModifiers = 0;
                BeginDrag(n, static_cast<DragRequest&&>(request), Center(m_focused));
                return;
            }
        }
    }

    void GuiContext::BeginDrag(Node* source, DragRequest&& request, Float2 position)
    {
        // Returns before CancelDrag, so a source that is not admitted leaves a running drag as it
        // was.
        if (!Admits(source))
            return;
        // Ends any earlier drag first, because EndDrag resets the same fields that are filled in
        // below.
        CancelDrag();
        core::Ref<Node> holdSource = Hold(source);
        CancelPress();
        CloseTooltip();
        m_dragging = true;
        m_dragSource = source;
        if (source != nullptr)
            source->SetDragSource(true);
        m_keyboardDrag = request.keyboard;
        m_payload = static_cast<DragData&&>(request.payload);
        if (m_payload.text.IsEmpty())
            m_payload.text = m_payload.type;
        if (source != nullptr)
            source->MarkStateChanged(0x5);
        m_preview = request.preview;
        // UpdateDragFeedback subtracts this from the pointer position. With the grab point, the
        // grabbed spot stays under the pointer; with the default, a pointer at (100, 100) puts the
        // preview at (114, 112). The choice is made before CreateDragPreview runs, so a preview
        // created there gets the default unless the request set an offset.
        m_previewOffset = request.hasPreviewOffset ? request.previewOffset
                                                   : (m_preview ? request.grabPoint : Float2{-14.0f, -12.0f});
        m_onDragMove = static_cast<core::Function<void(Float2)>&&>(request.onDragMove);
        // The source is asked for a preview only when the request brought neither a preview nor a
        // move callback of its own.
        if (!m_preview && !m_onDragMove && source != nullptr)
            m_preview = source->CreateDragPreview(&m_payload);
        if (m_root != nullptr)
        {
            core::Ref<DragLayer> layer = core::MakeRef<DragLayer>(core::DefaultAllocator());
            // The layer covers the whole root, so item positions can be given in root coordinates;
            // sizeToContent is off below to match.
            layer->SetSize(m_root->GetSize());
            if (m_preview)
            {
                // The preview travels with the pointer, so it must not be what the pointer hits.
                m_preview->SetPointerEvents(false);
                layer->AddChild(m_preview.Get());
            }
            PopupOptions options;
            options.kind = 1;
            options.pointerTransparent = true;
            options.sizeToContent = false;
            m_dragLayer = core::Ref<Node>(layer.Get());
            OpenPopup(m_root, layer.Get(), static_cast<PopupOptions&&>(options));
            // Records which context holds the popup, since DragMove may shift it to another and
            // EndDrag has to close it where it is.
            m_dragLayerHost = this;
        }
        // Reset before the start event: a handler may end the drag, and EndDrag reports from these
        // flags.
        m_targetContext = this;
        m_outsideAll = false;
        m_overForeignSurface = false;
        if (source != nullptr)
        {
            DragEvent e(event::kDragStart, &m_payload);
            e.position = m_root != nullptr ? m_root->ScreenToLocal(position) : position;
            e.modifiers = static_cast<i32>(m_dragModifiers);
            source->DispatchEvent(e);
        }
        // Finds a target and places the preview at once, without waiting for the pointer to move.
        DragMove(position);
    }

    // ---- moving ----

    void GuiContext::WalkDropQuery(Node* start, DropQuery* query, Node** target)
    {
        *target = nullptr;
        // The nearest willing node wins. One query serves the whole walk, so what a node writes
        // into it stays visible to its ancestors; only localPosition is renewed for each.
        for (Node* n = start; n != nullptr; n = n->GetParent())
        {
            // A disabled node ends the search; its ancestors are not asked in its place.
            if (!n->IsEnabledInTree())
                return;
            query->localPosition = n->ScreenToLocal(m_targetPosition);
            n->NotifyDragQuery(query);
            // A refusal leaves no target, but the hint stays in the query so the feedback can show
            // it.
            if (query->refused)
                return;
            // A node that decides on effect 0 without refusing lets the walk go on to its parent.
            if (query->decided && query->effect != 0)
            {
                *target = n;
                return;
            }
        }
    }

    void GuiContext::DragMove(Float2 position)
    {
        m_pointerPosition = position;
        if (m_onDragMove)
            m_onDragMove(m_root != nullptr ? m_root->ScreenToLocal(position) : position);
        // Defaults for a drag within this context; the router branch replaces them when the
        // pointer is over another surface.
        m_targetPosition = position;
        m_targetContext = this;
        m_outsideAll = false;
        m_overForeignSurface = false;
        Node* under = nullptr;
        if (!m_keyboardDrag)
        {
            Float2 surface;
            if (m_dragRouter != nullptr && m_dragRouter->SurfaceAt(this, position, &surface))
            {
                m_overForeignSurface = true;
                m_surface = surface;
                Float2 local;
                // From here the target position is in the other context's coordinates. A surface
                // that maps to no context counts as outside everything, yet m_overForeignSurface
                // and m_surface stay set for the end notification.
                if (GuiContext* other = m_dragRouter->MapSurface(surface, &local))
                {
                    m_targetContext = other;
                    m_targetPosition = local;
                }
                else
                    m_outsideAll = true;
            }
            else if (m_root != nullptr)
            {
                const Float2 local = m_root->ScreenToLocal(position);
                const Float2 size = m_root->GetSize();
                // The far edges are exclusive: with a root 800 wide, x = 799.5 is inside and x =
                // 800 is outside.
                m_outsideAll = local.x < 0.0f || local.y < 0.0f || local.x >= size.x || local.y >= size.y;
            }
            // The drag layer follows the pointer into the tree it is over.
            if (!m_outsideAll && m_dragLayer && m_targetContext != m_dragLayerHost && m_targetContext->m_root != nullptr)
            {
                // Closed in the old host before it is opened in the new one; m_dragLayer keeps the
                // layer, with its preview and hint, alive in between.
                if (m_dragLayerHost != nullptr)
                    m_dragLayerHost->ClosePopup(m_dragLayer.Get(), popupreason::kCode);
                m_dragLayer->SetSize(m_targetContext->m_root->GetSize());
                PopupOptions options;
                options.kind = 1;
                options.pointerTransparent = true;
                options.sizeToContent = false;
                m_targetContext->OpenPopup(m_targetContext->m_root, m_dragLayer.Get(), static_cast<PopupOptions&&>(options));
                m_dragLayerHost = m_targetContext;
            }
            under = m_outsideAll ? nullptr : m_targetContext->NodeAt(m_targetPosition);
        }
        else
            under = m_focused;
        // The dwell clock restarts only when the node changes, so small movements within one node
        // do not delay it.
        if (under != m_dwellTarget)
        {
            m_dwellTarget = under;
            m_dwellTime = 0.0f;
            m_dwellFired = false;
        }
        DropQuery query;
        query.data = &m_payload;
        query.modifiers = static_cast<i32>(m_dragModifiers);
        query.proposedEffect = ResolveDropEffect(m_dragModifiers, m_payload.allowedEffects);
        query.keyboard = m_keyboardDrag;
        Node* target = nullptr;
        WalkDropQuery(under, &query, &target);
        // Called for a null target too: that is how the old target gets its leave event and how
        // the hint is updated.
        SetDropTargetFrom(target, query);
    }

    void GuiContext::SetDropTargetFrom(Node* node, const DropQuery& query)
    {
        // Event positions are given in the root space of the tree the target lives in, which may
        // belong to another context.
        const bool elsewhere = m_targetContext != nullptr && m_targetContext != this && !m_outsideAll;
        SceneRoot* targetRoot = elsewhere ? m_targetContext->m_root : m_root;
        const Float2 from = elsewhere ? m_targetPosition : m_pointerPosition;
        const Float2 at = targetRoot != nullptr ? targetRoot->ScreenToLocal(from) : from;
        if (node != m_dropTarget)
        {
            if (Node* old = m_dropTarget)
            {
                core::Ref<Node> hold = Hold(old);
                // Cleared before the old target is told, so if its handler ends the drag, EndDrag
                // finds no target and sends no second leave.
                m_dropTarget = nullptr;
                old->SetDropTarget(false);
                DragEvent leave = MakeDragEvent(event::kDragLeave, &query, at);
                old->NotifyDragEvent(leave);
            }
            m_dropTarget = node;
            if (node != nullptr)
            {
                node->SetDropTarget(true);
                DragEvent enter = MakeDragEvent(event::kDragEnter, &query, at);
                node->NotifyDragEvent(enter);
            }
        }
        // Tests the member again, as the enter handler may have cleared it. A new target thus gets
        // enter and then over in the same move.
        if (m_dropTarget != nullptr)
        {
            core::Ref<Node> hold = Hold(m_dropTarget);
            DragEvent over = MakeDragEvent(event::kDragOver, &query, at);
            m_dropTarget->NotifyDragEvent(over);
        }
        // Stored only after the events have gone out; DropKeyboardDrag and DropFiles read it to
        // decide whether there is a drop.
        m_dropEffect = m_dropTarget != nullptr ? query.effect : 0;
        m_dropIndex = query.index;
        UpdateDragFeedback(query.hint, query.refused, at);
    }

    void GuiContext::UpdateDragFeedback(core::StringView hint, bool refused, Float2 position)
    {
        // The cast holds because BeginDrag puts nothing but a DragLayer here. Dropped files make
        // no layer, so their feedback ends at the null test.
        auto* layer = static_cast<DragLayer*>(m_dragLayer.Get());
        if (layer == nullptr)
            return;
        if (m_preview)
        {
            m_preview->SetDropEffect(m_dropEffect);
            layer->SetItemPosition(m_preview.Get(), {position.x - m_previewOffset.x, position.y - m_previewOffset.y});
        }
        if (!hint.IsEmpty())
        {
            // An unchanged hint is only moved. A new node is made when the text or the refusal
            // changes, or when there is no hint node yet.
            const bool same = m_dropHint && m_hintRefused == refused && m_hintText.View() == hint;
            if (!same)
            {
                if (m_dropHint)
                    m_dropHint->RemoveFromParent();
                m_dropHint = m_dragSource != nullptr ? m_dragSource->CreateDropHint(hint, refused) : core::Ref<Node>();
                if (m_dropHint)
                {
                    m_dropHint->SetPointerEvents(false);
                    layer->AddChild(m_dropHint.Get());
                }
            }
        }
        else if (m_dropHint)
        {
            m_dropHint->RemoveFromParent();
            m_dropHint.Reset();
        }
        m_hintText = core::WideString(hint);
        m_hintRefused = refused;
        if (m_dropHint)
        {
            // Without a preview a pointer at (100, 100) puts the hint at (116, 122). With a
            // preview 30 high at the default offset, it goes 4 below the preview, at (114, 146).
            Float2 at{position.x + 16.0f, position.y + 22.0f};
            if (m_preview)
            {
                const Float2 size = m_preview->Measure(LayoutConstraints());
                at = {position.x - m_previewOffset.x, position.y - m_previewOffset.y + size.y + 4.0f};
            }
            layer->SetItemPosition(m_dropHint.Get(), at);
        }
    }

    // Repeats the target search where the drag already is, for when the tree beneath it or the
    // focus has changed. A keyboard drag first moves to the focused node, or stays put if nothing
    // has focus.
    void GuiContext::RefreshDrag()
    {
        if (!m_dragging)
            return;
        if (!m_keyboardDrag)
        {
            DragMove(m_pointerPosition);
            return;
        }
        m_pointerPosition = m_focused != nullptr ? Center(m_focused) : m_pointerPosition;
        DragMove(m_pointerPosition);
    }

    // ---- auto-scroll and dwell ----

    void GuiContext::UpdateDrag(f32 dt)
    {
        // Scrolling and dwelling work only over this context's own tree; over another context the
        // drag does neither.
        if (!m_dragging || m_outsideAll || m_targetContext != this)
            return;
        bool scrolled = false;
        if (m_dropTarget != nullptr && !m_keyboardDrag)
        {
            // Scrolls at most one node per update, the innermost that can move. One already at its
            // limit yields zero velocity, so the walk passes on to the next scrollable ancestor.
            for (Node* n = NodeAt(m_pointerPosition); n != nullptr && !scrolled; n = n->GetParent())
            {
                // Only a node that contains the drop target, or is the target, may scroll.
                if (!n->IsScrollable() || !n->IsInclusiveAncestorOf(m_dropTarget))
                    continue;
                const Float2 local = n->ScreenToLocal(m_pointerPosition);
                const Float2 max = n->GetMaxScroll(), min = n->GetMinScroll(), end = n->GetScrollRangeEnd();
                const Float2 offset = n->GetScrollOffset();
                Float2 velocity{0.0f, 0.0f};
                for (int axis = 0; axis < 2; ++axis)
                {
                    if ((axis == 0 ? max.x : max.y) <= 0.0f)
                        continue;
                    const f32 c = axis == 0 ? local.x : local.y, e = axis == 0 ? n->GetSize().x : n->GetSize().y;
                    const f32 o = axis == 0 ? offset.x : offset.y;
                    const f32 lo = axis == 0 ? min.x : min.y, hi = axis == 0 ? end.x : end.y;
                    const f32 band = m_autoScrollEdge;
                    f32 v = 0.0f;
                    // Speed grows linearly towards the edge. With a band of 40 and a speed of 600,
                    // a pointer 10 from the start gives -(1 - 10/40) * 600 = -450 per second; past
                    // the edge the distance is clamped to 0, giving the full 600.
                    if (c < band && o > lo)
                        v = -(1.0f - (c > 0.0f ? c : 0.0f) / band) * m_autoScrollSpeed;
                    else if (c > e - band && o < hi)
                        v = (1.0f - (e - c > 0.0f ? e - c : 0.0f) / band) * m_autoScrollSpeed;
                    (axis == 0 ? velocity.x : velocity.y) = v;
                }
                if (velocity.x != 0.0f || velocity.y != 0.0f)
                {
                    n->SetScrollOffsetImmediate({offset.x + velocity.x * dt, offset.y + velocity.y * dt});
                    scrolled = true;
                }
            }
        }
        if (scrolled)
        {
            // The content has moved under a still pointer, so the target is sought again. An
            // update that scrolls adds nothing to the dwell time.
            DragMove(m_pointerPosition);
            return;
        }
        if (m_dwellFired || m_dwellTarget == nullptr)
            return;
        m_dwellTime += dt;
        if (m_dwellTime < m_dragHoverDelay)
            return;
        // Set before any node is asked, so a dwell that no node takes is not repeated until the
        // dwell target changes.
        m_dwellFired = true;
        for (Node* n = m_dwellTarget; n != nullptr; n = n->GetParent())
        {
            core::Ref<Node> hold = Hold(n);
            if (n->OnLongPress(n->ScreenToLocal(m_pointerPosition)))
            {
                // The node that took the dwell may have changed what lies under the pointer.
                RefreshDrag();
                return;
            }
        }
    }

    // ---- ending ----

    void GuiContext::DropKeyboardDrag()
    {
        if (!m_dragging)
            return;
        // Brings the target up to date with the present focus before deciding whether to drop.
        RefreshDrag();
        if (m_dropTarget != nullptr && m_dropEffect != 0)
        {
            core::Ref<Node> target = Hold(m_dropTarget);
            // Sent before EndDrag, while m_payload is still whole; the null query selects the
            // stored effect and index.
            DragEvent drop = MakeDragEvent(event::kDrop, nullptr, m_root->ScreenToLocal(m_pointerPosition));
            target->NotifyDragEvent(drop);
            // Passing the target tells EndDrag that the drop was delivered, so the node gets no
            // leave event.
            EndDrag(m_dropEffect, target.Get(), false);
        }
        else
            EndDrag(0, nullptr, false);
    }

    void GuiContext::CancelDrag() { EndDrag(0, nullptr, true); }

    void GuiContext::EndDrag(u8 effect, Node* target, bool cancelled)
    {
        if (!m_dragging)
            return;
        core::Ref<Node> source = Hold(m_dragSource);
        // Kept beside the Ref because Hold returns an empty one for a node without a control
        // block, which must still be notified.
        Node* sourceNode = m_dragSource;
        // Cleared before any handler runs, so a CancelDrag called from one returns at once.
        m_dragging = false;
        // Moved into a local that the leave and end events point at, so they stay valid while the
        // members are reset.
        DragData payload = static_cast<DragData&&>(m_payload);
        m_payload = DragData();
        if (Node* current = m_dropTarget)
        {
            core::Ref<Node> hold = Hold(current);
            m_dropTarget = nullptr;
            current->SetDropTarget(false);
            if (target == nullptr)
            {
                DragEvent leave(event::kDragLeave, &payload);
                leave.position = m_root->ScreenToLocal(m_pointerPosition);
                leave.modifiers = static_cast<i32>(m_dragModifiers);
                current->NotifyDragEvent(leave);
            }
        }
        if (m_dragLayer)
        {
            // The member is emptied before the popup closes, while this local Ref keeps the layer
            // alive through the call.
            core::Ref<Node> layer = static_cast<core::Ref<Node>&&>(m_dragLayer);
            m_dragLayer.Reset();
            (m_dragLayerHost != nullptr ? m_dragLayerHost : this)->ClosePopup(layer.Get(), popupreason::kCode);
        }
        m_dragLayerHost = nullptr;
        // Filled in before the flags it reads are reset below.
        DragEndInfo info;
        info.effect = effect;
        info.dropTarget = target;
        info.cancelled = cancelled;
        // Needs all three: outside everything, no target and not cancelled. Giving up a drag
        // outside the window is therefore not reported as a drop there.
        info.droppedOutside = m_outsideAll && target == nullptr && !cancelled;
        info.overForeignSurface = m_overForeignSurface;
        info.surface = m_surface;
        m_targetContext = nullptr;
        m_outsideAll = false;
        m_overForeignSurface = false;
        m_preview.Reset();
        m_onDragMove = core::Function<void(Float2)>();
        m_dropHint.Reset();
        m_dragSource = nullptr;
        m_dropEffect = 0;
        m_hintText = core::WideString();
        m_hintRefused = false;
        m_keyboardDrag = false;
        m_dwellTarget = nullptr;
        // Comes last, once the drag state is cleared, so a handler that starts a new drag does not
        // have it overwritten here.
        if (sourceNode != nullptr)
        {
            sourceNode->SetDragSource(false);
            DragEvent end(event::kDragEnd, &payload);
            end.effect = effect;
            end.position = m_root->ScreenToLocal(m_pointerPosition);
            sourceNode->NotifyDragEnd(&info, end);
        }
    }

    // Runs a whole drag in one call: fill the payload, make a single DragMove to find a target,
    // then drop or end.
    bool GuiContext::DropFiles(Float2 position, const core::Array<core::WideString>& paths)
    {
        if (paths.IsEmpty())
            return false;
        CancelDrag();
        RunBeforeInput();
        core::Array<core::Variant> list;
        for (const core::WideString& p : paths)
            list.PushBack(core::Variant(p));
        m_payload = DragData();
        m_payload.type = core::WideString("files");
        m_payload.value = core::Variant(static_cast<core::Array<core::Variant>&&>(list));
        // One path is shown as itself; three give "3 files".
        if (paths.Size() == 1)
            m_payload.text = paths[0];
        else
        {
            char text[32];
            std::snprintf(text, sizeof(text), "%zu files", static_cast<size_t>(paths.Size()));
            m_payload.text = core::WideString(text);
        }
        // Copy is the only effect allowed, so ResolveDropEffect proposes copy whatever the
        // modifiers.
        m_payload.allowedEffects = dropeffect::kAllowCopy;
        m_dragging = true;
        // With no source node, EndDrag sends no end notification.
        m_dragSource = nullptr;
        m_dragModifiers = 0;
        m_keyboardDrag = false;
        DragMove(position);
        if (m_dropTarget != nullptr && m_dropEffect != 0)
        {
            core::Ref<Node> target = Hold(m_dropTarget);
            DragEvent drop = MakeDragEvent(event::kDrop, nullptr, m_root->ScreenToLocal(position));
            target->NotifyDragEvent(drop);
            EndDrag(m_dropEffect, target.Get(), false);
            return true;
        }
        EndDrag(0, nullptr, false);
        // The fallback handler runs after the drag has ended, and its result tells the caller
        // whether the files were taken.
        return m_fileDropHandler ? m_fileDropHandler(paths, m_root->ScreenToLocal(position)) : false;
    }
} // namespace gui
