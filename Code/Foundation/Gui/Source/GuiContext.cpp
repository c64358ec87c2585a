// The interaction state of a tree: what this layer needs of focus, hover, press and capture.

#include "Gui/GuiContext.h"

#include "Gui/Gui.h"
#include "Gui/GuiEvent.h"
#include "Gui/SceneRoot.h"

namespace gui
{
    // Keeps track of which nodes of a tree are hovered, pressed, focused, capturing the pointer or
    // part of a drag, and tells them when that changes. The hover, press and capture setters first
    // ask Admits, so they take null or a node under the root that is neither leaving nor inert.
    // Update moves the timed parts on. OnNodeRemoved must run while the subtree is still alive, as
    // it calls into the nodes it lets go, and it also reaches contexts of other trees whose drag
    // is over this one.
    GuiContext::GuiContext(SceneRoot* root) : m_root(root) {}

    GuiContext::~GuiContext() = default;

    // A null node is never inside, so callers can pass an unset target directly; the subtree
    // itself must not be null.
    bool GuiContext::Inside(Node* node, Node* subtree) { return node != nullptr && subtree->IsInclusiveAncestorOf(node); }

    bool GuiContext::Admits(Node* node)
    {
        // Only a node under the root is ever told it leaves: one outside it could die unnoticed.
        return node == nullptr || (InsideRoot(node) && !node->IsAnyAncestorLeavingOrInert());
    }

    void GuiContext::Update(f32 dt)
    {
        m_clock += dt;
        // Leaving popups are finished and a hidden node loses focus before the timed steps below
        // run.
        FinishLeavingPopups();
        if (m_focused != nullptr && !m_focused->IsVisibleInTree())
            SetFocus(nullptr);
        UpdateTooltip(dt);
        UpdateStickScroll(dt);
        if (m_longPressArmed && m_pressed)
        {
            m_longPressTime += dt;
            if (m_longPressTime >= kLongPressTime)
                FireLongPress();
        }
        UpdateNavRepeat(dt);
        UpdateDrag(dt);
    }

    // Fills `out` with the root first and the node last, by walking up and reversing in place.
    // OnNodeRemoved relies on this order to cut the hover chain at one index.
    void GuiContext::ChainTo(Node* node, core::Array<Node*>& out)
    {
        out.Clear();
        for (Node* n = node; n != nullptr; n = n->GetParent())
            out.PushBack(n);
        for (usize i = 0, j = out.Size(); i + 1 < j; ++i, --j)
        {
            Node* t = out[i];
            out[i] = out[j - 1];
            out[j - 1] = t;
        }
    }

    // Compares from the target end while walking up, without building a chain. A null node matches
    // only an empty chain.
    bool GuiContext::IsHoverChainOf(Node* node) const
    {
        usize i = m_hoverChain.Size();
        for (Node* n = node; n != nullptr; n = n->GetParent())
            if (i == 0 || m_hoverChain[--i] != n)
                return false;
        return i == 0;
    }

    void GuiContext::SetHoverTarget(Node* node)
    {
        if (!Admits(node))
            return;
        // The chains of the last two targets keep their blocks: a move of the hover allocates nothing.
        core::Array<Node*> chain = static_cast<core::Array<Node*>&&>(m_hoverScratch);
        ChainTo(node, chain);
        // Only nodes missing from the new chain are told they lost the hover, so shared ancestors
        // never flicker. Going from root, a, b to root, a, c switches off b alone.
        for (usize i = 0; i < m_hoverChain.Size(); ++i)
        {
            bool kept = false;
            for (usize j = 0; j < chain.Size(); ++j)
                kept = kept || chain[j] == m_hoverChain[i];
            if (!kept)
                m_hoverChain[i]->SetHovered(false);
        }
        for (usize j = 0; j < chain.Size(); ++j)
            chain[j]->SetHovered(true);
        m_hoverScratch = static_cast<core::Array<Node*>&&>(m_hoverChain);
        m_hoverChain = static_cast<core::Array<Node*>&&>(chain);
        m_hoverTarget = node;
    }

    void GuiContext::SetPressTarget(Node* node)
    {
        if (!Admits(node))
            return;
        // Unlike the hover, the old chain is released in full first, so a shared ancestor goes to
        // unpressed and back to pressed.
        for (usize i = 0; i < m_pressedChain.Size(); ++i)
            m_pressedChain[i]->SetPressed(false);
        m_pressedChain.Clear();
        // Stored from the target upwards, the reverse of the hover chain.
        for (Node* n = node; n != nullptr; n = n->GetParent())
        {
            m_pressedChain.PushBack(n);
            n->SetPressed(true);
        }
        m_pressTarget = node;
    }

    void GuiContext::SetPointerCapture(Node* node)
    {
        if (m_capture == node || !Admits(node))
            return;
        Node* old = m_capture;
        // The new holder is set before the old one hears of its loss, so a handler that looks at
        // the capture sees the current state.
        m_capture = node;
        if (old != nullptr)
        {
            GuiEvent lost(event::kCaptureLost);
            lost.target = old;
            old->DeliverEvent(lost, true);
        }
    }

    void GuiContext::ReleasePointerCapture(Node* node)
    {
        if (m_capture == node && node != nullptr)
            SetPointerCapture(nullptr);
    }

    void GuiContext::SetDeferredFocus(Node* node)
    {
        // A leaving subtree may still be asked: the request waits until it can take focus.
        if (node == nullptr || InsideRoot(node))
            m_deferredFocus = node;
    }

    void GuiContext::SetInputKind(u8 kind)
    {
        // Setting the same kind again causes no notification, layout or event.
        if (kind == m_inputKind)
            return;
        m_inputKind = kind;
        if (kind == 0)
            m_focusVisible = false;
        if (m_focused != nullptr)
        {
            bool visible = kind != 0;
            m_focused->SetFocusVisible(visible);
        }
        m_inputKindObservable.Notify();
        m_root->InvalidateLayout();
        GuiEvent e(event::kInputKind);
        m_root->DispatchEvent(e);
    }

    void GuiContext::SetAutoScroll(f32 edge, f32 speed)
    {
        // The comparison also turns a NaN into 1, and the one below turns it into 0.
        m_autoScrollEdge = edge > 1.0f ? edge : 1.0f;
        m_autoScrollSpeed = speed > 0.0f ? speed : 0.0f;
    }

    void GuiContext::RunBeforeInput()
    {
        if (m_beforeInput)
            m_beforeInput();
    }

    void GuiContext::OnNodeRemoved(Node* subtree)
    {
        if (subtree == nullptr)
            return;
        // Runs backwards and tests the index again, because closing one popup may shorten the list
        // by more than one entry.
        for (usize i = m_popups.Size(); i-- > 0;)
            if (i < m_popups.Size() && subtree->IsInclusiveAncestorOf(m_popups[i].node.Get()))
                CloseQuietly(i, subtree);
        // Popups that stay open but were anchored in the subtree lose just their anchor.
        for (usize i = 0; i < m_popups.Size(); ++i)
            if (Inside(m_popups[i].options.anchor, subtree))
                m_popups[i].options.anchor = nullptr;
        if (Inside(m_tooltipOwner, subtree))
            m_tooltipOwner = nullptr;
        // The spare block's entries are stale past the next change; none may outlive its node.
        m_hoverScratch.Clear();
        // The chain runs from the root down, so everything after the first removed node lies below
        // it. With root, a, b, c and b removed, b and c are switched off and a becomes the target.
        for (usize i = 0; i < m_hoverChain.Size(); ++i)
        {
            if (!Inside(m_hoverChain[i], subtree))
                continue;
            for (usize j = i; j < m_hoverChain.Size(); ++j)
                m_hoverChain[j]->SetHovered(false);
            m_hoverChain.Resize(i);
            m_hoverTarget = i > 0 ? m_hoverChain[i - 1] : nullptr;
            break;
        }
        // The pressed chain runs from the press target upward: the removed part is its front.
        usize firstKept = 0;
        while (firstKept < m_pressedChain.Size() && Inside(m_pressedChain[firstKept], subtree))
            m_pressedChain[firstKept++]->SetPressed(false);
        if (firstKept > 0)
        {
            core::Array<Node*> rest;
            for (usize i = firstKept; i < m_pressedChain.Size(); ++i)
                rest.PushBack(m_pressedChain[i]);
            m_pressedChain = rest;
        }
        if (Inside(m_pressTarget, subtree))
            m_pressTarget = nullptr;
        if (Inside(m_panTarget, subtree))
        {
            m_panTarget = nullptr;
            m_panning = false;
        }
        // Goes through the setter so that the node still receives its capture-lost event.
        if (Inside(m_capture, subtree))
            SetPointerCapture(nullptr);
        if (Inside(m_focused, subtree))
            SetFocus(nullptr);
        if (Inside(m_deferredFocus, subtree))
            m_deferredFocus = nullptr;
        if (Inside(m_dropTarget, subtree))
        {
            m_dropTarget->SetDropTarget(false);
            m_dropTarget = nullptr;
        }
        if (Inside(m_dragSource, subtree))
        {
            // A source that leaves ends its drag; it is gone, so it hears nothing.
            m_dragSource->SetDragSource(false);
            m_dragSource = nullptr;
            CancelDrag();
        }
        if (Inside(m_dwellTarget, subtree))
            m_dwellTarget = nullptr;
        ForgetInOtherContexts(subtree);
    }

    void GuiContext::ForgetInOtherContexts(Node* subtree)
    {
        // A drag from another tree over this one holds its target and dwell node here.
        Gui* gui = m_root != nullptr ? m_root->GetGui() : nullptr;
        if (gui == nullptr)
            return;
        // Only contexts whose drag currently targets this one can hold its nodes as drop or dwell
        // target.
        for (SceneRoot* other : gui->GetRoots())
        {
            GuiContext* context = other != nullptr ? other->GetContext() : nullptr;
            if (context != nullptr && context != this && context->m_targetContext == this)
                context->ForgetForeignTargets(subtree);
        }
    }

    void GuiContext::ForgetForeignTargets(Node* subtree)
    {
        if (Inside(m_dropTarget, subtree))
        {
            m_dropTarget->SetDropTarget(false);
            m_dropTarget = nullptr;
        }
        if (Inside(m_dwellTarget, subtree))
            m_dwellTarget = nullptr;
    }

    // When the context a drag points at goes away, the drag falls back to its own context and
    // counts as outside all trees. A drop target in the other tree is dropped without being told.
    void GuiContext::ForgetContext(GuiContext* other)
    {
        if (m_targetContext == other)
        {
            m_targetContext = this;
            m_outsideAll = true;
            if (m_dropTarget != nullptr && other->m_root->IsInclusiveAncestorOf(m_dropTarget))
                m_dropTarget = nullptr;
        }
        if (m_dragLayerHost == other)
            m_dragLayerHost = nullptr;
    }
} // namespace gui
