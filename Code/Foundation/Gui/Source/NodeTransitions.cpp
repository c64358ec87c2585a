// Enter and leave transitions, deferred removal, and focus moves by code.

#include "Gui/Actions.h"
#include "Gui/GuiContext.h"
#include "Gui/Node.h"
#include "Gui/SceneRoot.h"

namespace gui
{
    namespace
    {
        // The two bits only tell MarkStateChanged that a state flipped; the states themselves live
        // in m_enterPhase and m_leaving.
        constexpr u32 kEnteringBit = 0x800000u;
        constexpr u32 kLeavingBit = 0x400000u;

        bool IsWidget(Node* node) { return core::Cast<UIWidget>(static_cast<core::Object*>(node)) != nullptr; }
    } // namespace

    // Phase 1 waits for the style pass, phase 2 follows a queued step, and phase 0 comes with
    // kEntered. A node that is no widget, or whose root was never styled, skips straight to the
    // event.
    void Node::Enter()
    {
        if (m_leaving || m_parent == nullptr)
            return;
        Node* root = GetRoot();
        if (GetContext() != nullptr && root != nullptr && root->IsStyledOnce() && IsWidget(this))
        {
            m_enterPhase = 1;
            m_enterTransitionPending = true;
            MarkStateChanged(kEnteringBit);
            InvalidateLayout();
            return;
        }
        m_enterPhase = 0;
        GuiEvent e(event::kEntered);
        DispatchEvent(e);
    }

    void Node::Leave()
    {
        if (m_leaving || m_parent == nullptr)
            return;
        GuiContext* context = GetContext();
        if (context == nullptr)
        {
            RemoveFromParent();
            return;
        }
        // Set before the context's clean-up, so a second Leave made from there returns at once.
        m_leaving = true;
        if (m_enterPhase != 0)
        {
            // An enter step still queued finds a phase other than the one it captured and does
            // nothing.
            m_enterPhase = 0;
            MarkStateChanged(kEnteringBit);
        }
        context->OnNodeRemoved(this);
        MarkStateChanged(kLeavingBit);
        InvalidateLayout();
        Node* root = GetRoot();
        // Otherwise the removal waits for UpdateTransitionState, which schedules it once the
        // leaving state has been styled.
        if (root == nullptr || !root->IsStyledOnce() || !IsWidget(this))
            ScheduleLeaveRemoval();
    }

    void Node::UpdateTransitionState()
    {
        // A pending restyle means the flagged state has not reached the styles yet, so neither
        // kind of transition may advance.
        if (m_needsRestyle)
            return;
        if (m_leaving)
        {
            ScheduleLeaveRemoval();
            return;
        }
        if (m_enterPhase == 0 || m_enterStarted)
            return;
        // Each step moves one phase: 1 becomes 2 and asks for another restyle, then a later call
        // takes 2 to 0 and sends kEntered.
        auto step = [](Node* node, u8 phase) {
            node->m_enterStarted = false;
            if (node->m_enterPhase != phase)
                return;
            if (phase == 1)
            {
                node->m_enterPhase = 2;
                node->MarkStateChanged(kEnteringBit);
                return;
            }
            node->m_enterPhase = 0;
            GuiEvent e(event::kEntered);
            node->DispatchEvent(e);
        };
        const u8 phase = m_enterPhase;
        // The queued step holds the node; one without a control block cannot be held.
        TransitionRunner* runner = HasControlBlock() ? GetTransitionRunner() : nullptr;
        if (runner != nullptr)
        {
            // Keeps one step in the queue at a time; the step clears it when it runs.
            m_enterStarted = true;
            core::Ref<Node> self(this);
            runner->Add(core::Function<void()>([self, phase, step]() { step(self.Get(), phase); }));
            return;
        }
        step(this, phase);
    }

    void Node::ScheduleLeaveRemoval()
    {
        if (!m_leaving || m_leaveStarted)
            return;
        TransitionRunner* runner = HasControlBlock() ? GetTransitionRunner() : nullptr;
        if (runner == nullptr)
        {
            RemoveFromParent();
            return;
        }
        m_leaveStarted = true;
        core::Ref<Node> self(this);
        // The first due removal takes every sibling whose removal is due with it, in one pass of
        // the parent's children: many rows destroyed in one call cost one pass and one numbering,
        // not a search and a shift each; the later removals find their node gone.
        runner->Add(core::Function<void()>([self]() {
            Node* parent = self->m_parent;
            // By now the node may have been removed or placed elsewhere, which clears m_leaving.
            if (!self->m_leaving || parent == nullptr)
                return;
            // Hooks run by the removal could release the parent while it is still working.
            core::Ref<Node> hold(parent);
            // Siblings that are leaving but have no removal scheduled yet stay.
            parent->RemoveChildrenIf([](const void*, const Node* child) { return child->m_leaving && child->m_leaveStarted; }, nullptr);
        }));
    }

    void Node::Focus()
    {
        if (GuiContext* context = GetContext())
            context->SetFocus(this);
    }

    void Node::Blur()
    {
        GuiContext* context = GetContext();
        // Only the node that holds the focus may clear it, so blurring another one changes
        // nothing.
        if (context != nullptr && context->GetFocused() == this)
            context->SetFocus(nullptr);
    }

    void Node::ReleaseFromContext(Node* node)
    {
        if (GuiContext* context = GetContext())
            context->OnNodeRemoved(node);
    }

    i32 Node::ArrowStep(i32 key)
    {
        if (key != 12 && key != 13)
            return 0;
        // Key 12 gives -1 and key 13 gives 1; in a right-to-left node the signs swap.
        const i32 step = key == 12 ? -1 : 1;
        return IsRightToLeft() ? -step : step;
    }

    bool Node::AreAccessKeysShown()
    {
        GuiContext* context = GetContext();
        return context != nullptr && context->AreAccessKeysShown();
    }
} // namespace gui
