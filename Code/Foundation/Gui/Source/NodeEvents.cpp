// Listeners, dispatch, propagation and the node notifications.

#include "Gui/Gui.h"
#include "Gui/GuiContext.h"
#include "Gui/Node.h"

namespace gui
{
    namespace
    {
        bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

        // Returns a view into the caller's own characters, so the text passed in must outlive the
        // result. For "  ab " begin stops at 2 and end at 4, giving a view of size 2; text of
        // blanks alone leaves begin equal to end and yields an empty view.
        core::StringView TrimBlanks(core::StringView text)
        {
            usize begin = 0, end = text.Size();
            while (begin < end && IsBlank(text.Data()[begin]))
                ++begin;
            while (end > begin && IsBlank(text.Data()[end - 1]))
                --end;
            return core::StringView(text.Data() + begin, end - begin);
        }
    } // namespace

    // Returns an id that RemoveEventListener and RemoveHandler accept. A listener added while this
    // node is dispatching waits in the pending list, so it does not see the event now being
    // delivered.
    u32 Node::AddEventListener(GuiEventType type, core::Function<void(GuiEvent&)> handler, bool capture)
    {
        EventListener record;
        // Event listeners and command handlers draw from this one counter, so an id names one
        // record across both lists. RemoveHandler relies on that.
        record.id = ++m_nextHandlerId;
        record.type = type;
        record.handler = static_cast<core::Function<void(GuiEvent&)>&&>(handler);
        record.capture = capture;
        // The id is copied out first because the record is moved into a list below.
        u32 id = record.id;
        NodeRareState& rare = Rare();
        if (m_dispatchDepth > 0)
            rare.pendingListeners.PushBack(static_cast<EventListener&&>(record));
        else
            rare.listeners.PushBack(static_cast<EventListener&&>(record));
        return id;
    }

    bool Node::RemoveEventListener(u32 id)
    {
        if (!m_rare)
            return false;
        core::Array<EventListener>& listeners = m_rare->listeners;
        for (usize i = 0; i < listeners.Size(); ++i)
        {
            if (listeners[i].id != id || listeners[i].removed)
                continue;
            // During a dispatch the entry is only marked: erasing it would shift the entries the
            // running loop is indexing and could destroy the handler that is executing.
            // FlushListeners erases it later. A second removal of the same id skips the marked
            // entry and returns false.
            if (m_dispatchDepth > 0)
                listeners[i].removed = true;
            else
                listeners.RemoveAt(i);
            return true;
        }
        // No loop runs handlers from the pending list, so an entry can be erased from it at once,
        // even in the middle of a dispatch.
        core::Array<EventListener>& pending = m_rare->pendingListeners;
        for (usize i = 0; i < pending.Size(); ++i)
            if (pending[i].id == id)
            {
                pending.RemoveAt(i);
                return true;
            }
        return false;
    }

    bool Node::RemoveHandler(i64 id)
    {
        // The range is checked before narrowing to 32 bits. Without it 4294967297 would become 1
        // and remove someone else's handler, and the 0 returned for a refused registration would
        // be looked up.
        if (id <= 0 || id > 0xFFFFFFFFll)
            return false;
        if (RemoveEventListener(static_cast<u32>(id)))
            return true;
        return RemoveCommandHandler(static_cast<u32>(id));
    }

    // The handler's result tells whether it took the command: on false, RunCommandHandlers sets
    // the invocation's pass flag.
    u32 Node::AddCommandHandler(core::StringView name, core::Function<bool()> handler)
    {
        CommandHandlerRecord record;
        record.id = ++m_nextHandlerId;
        record.name = name;
        record.handler = static_cast<core::Function<bool()>&&>(handler);
        u32 id = record.id;
        NodeRareState& rare = Rare();
        if (m_dispatchDepth > 0)
            rare.pendingCommandHandlers.PushBack(static_cast<CommandHandlerRecord&&>(record));
        else
            rare.commandHandlers.PushBack(static_cast<CommandHandlerRecord&&>(record));
        NotifyCommandMap();
        return id;
    }

    // This form hands the handler the whole invocation and binds it to one phase. An empty handler
    // is refused with id 0 and nothing is stored.
    u32 Node::AddCommandHandler(core::StringView name, core::Function<void(CommandInvocation&)> handler, u8 phase)
    {
        if (!handler)
            return 0;
        CommandHandlerRecord record;
        record.id = ++m_nextHandlerId;
        record.name = name;
        record.invocationHandler = static_cast<core::Function<void(CommandInvocation&)>&&>(handler);
        // Any nonzero phase is stored as 1, so a caller's 5 still matches an invocation whose
        // phase is 1.
        record.phase = phase == 0 ? 0 : 1;
        u32 id = record.id;
        NodeRareState& rare = Rare();
        if (m_dispatchDepth > 0)
            rare.pendingCommandHandlers.PushBack(static_cast<CommandHandlerRecord&&>(record));
        else
            rare.commandHandlers.PushBack(static_cast<CommandHandlerRecord&&>(record));
        NotifyCommandMap();
        return id;
    }

    // Whether a command can run depends on the handlers along the key path.
    void Node::NotifyCommandMap()
    {
        // A node that belongs to no Gui has no command map to tell.
        if (Gui* gui = GetGui())
            gui->GetCommandMap().Notify();
    }

    // Returns whether any handler matched, not whether one took the command; the outcome is left
    // in the invocation. A pass does not stop the loop, so every matching handler on this node
    // runs.
    bool Node::RunCommandHandlers(CommandInvocation& invocation)
    {
        bool ran = false;
        if (!m_rare)
            return ran;
        // The depth is shared with event dispatch, so while either kind of loop is open on this
        // node, additions and removals of both kinds are deferred. That keeps the reference r
        // valid while its handler runs.
        ++m_dispatchDepth;
        core::Array<CommandHandlerRecord>& handlers = m_rare->commandHandlers;
        for (usize i = 0; i < handlers.Size(); ++i)
        {
            // Counts every entry looked at, including those skipped on the next check.
            ++m_rare->handlersWalked;
            CommandHandlerRecord& r = handlers[i];
            if (r.removed || r.phase != invocation.phase || !(r.name == invocation.name))
                continue;
            ran = true;
            // A record holds one of two handler forms. The invocation form sets its own result on
            // the invocation, while the plain form can only report a pass by returning false.
            if (r.invocationHandler)
                r.invocationHandler(invocation);
            else if (r.handler && !r.handler())
                invocation.pass = true;
        }
        --m_dispatchDepth;
        // Handlers may run commands or events on this node again. Only the outermost loop, which
        // brings the depth back to 0, may change the lists.
        if (m_dispatchDepth == 0)
            FlushListeners();
        return ran;
    }

    // Matches on name alone, whatever the phase. Handlers still waiting in the pending list are
    // not counted until they are flushed.
    bool Node::HasCommandHandler(core::StringView name) const
    {
        if (!m_rare)
            return false;
        const core::Array<CommandHandlerRecord>& handlers = m_rare->commandHandlers;
        for (usize i = 0; i < handlers.Size(); ++i)
            if (!handlers[i].removed && handlers[i].name == name)
                return true;
        return false;
    }

    bool Node::RemoveCommandHandler(u32 id)
    {
        if (!m_rare)
            return false;
        core::Array<CommandHandlerRecord>& handlers = m_rare->commandHandlers;
        for (usize i = 0; i < handlers.Size(); ++i)
        {
            if (handlers[i].id != id || handlers[i].removed)
                continue;
            if (m_dispatchDepth > 0)
                handlers[i].removed = true;
            else
                handlers.RemoveAt(i);
            // The map is told at once even if the entry is only marked, because HasCommandHandler
            // already ignores marked entries.
            NotifyCommandMap();
            return true;
        }
        core::Array<CommandHandlerRecord>& pending = m_rare->pendingCommandHandlers;
        for (usize i = 0; i < pending.Size(); ++i)
            if (pending[i].id == id)
            {
                pending.RemoveAt(i);
                NotifyCommandMap();
                return true;
            }
        return false;
    }

    // Looks only at listeners that a dispatch would reach now: pending ones and those marked
    // removed are left out.
    bool Node::HasLiveListener(GuiEventType type) const
    {
        if (!m_rare)
            return false;
        const core::Array<EventListener>& listeners = m_rare->listeners;
        for (usize i = 0; i < listeners.Size(); ++i)
            if (listeners[i].type == type && !listeners[i].removed)
                return true;
        return false;
    }

    // Also counts pending listeners, so a listener registered during a dispatch is reported
    // straight away.
    bool Node::HasEventListener(GuiEventType type) const
    {
        if (HasLiveListener(type))
            return true;
        if (!m_rare)
            return false;
        const core::Array<EventListener>& pending = m_rare->pendingListeners;
        for (usize i = 0; i < pending.Size(); ++i)
            if (pending[i].type == type)
                return true;
        return false;
    }

    // Applies the changes that were deferred during a dispatch. It must run only at depth 0, since
    // it erases from and appends to the arrays the dispatch loops index.
    void Node::FlushListeners()
    {
        if (!m_rare)
            return;
        NodeRareState& rare = *m_rare;
        // Walking backwards means an erase shifts only entries already checked. With entries 1 and
        // 2 marked, erasing 2 and then 1 misses neither.
        for (usize i = rare.listeners.Size(); i-- > 0;)
            if (rare.listeners[i].removed)
                rare.listeners.RemoveAt(i);
        // Pending entries are moved over in the order they were added, behind the existing ones,
        // so registration order is also running order. Clearing the list afterwards drops the
        // moved-from shells.
        for (usize i = 0; i < rare.pendingListeners.Size(); ++i)
            rare.listeners.PushBack(static_cast<EventListener&&>(rare.pendingListeners[i]));
        rare.pendingListeners.Clear();
        for (usize i = rare.commandHandlers.Size(); i-- > 0;)
            if (rare.commandHandlers[i].removed)
                rare.commandHandlers.RemoveAt(i);
        for (usize i = 0; i < rare.pendingCommandHandlers.Size(); ++i)
            rare.commandHandlers.PushBack(static_cast<CommandHandlerRecord&&>(rare.pendingCommandHandlers[i]));
        rare.pendingCommandHandlers.Clear();
    }

    namespace
    {
        // Runs the matching listeners of one node. A captureFilter of 1 picks capture listeners, 0
        // picks the others and a negative value picks both. The event's handled flag is not
        // consulted, so one listener cannot silence the next on the same node.
        void RunListenerLoop(Node* node, core::Array<EventListener>& listeners, u16& depth, GuiEvent& event,
                             int captureFilter, u64& walked)
        {
            (void)node;
            // This is the node's own m_dispatchDepth by reference. While it is above 0, adding or
            // removing a listener leaves this array's layout alone.
            ++depth;
            for (usize i = 0; i < listeners.Size(); ++i)
            {
                ++walked;
                EventListener& record = listeners[i];
                if (record.removed || record.type != event.type)
                    continue;
                if (captureFilter >= 0 && record.capture != (captureFilter == 1))
                    continue;
                // The handler may add listeners (they go to the pending list) but never reallocates this one.
                record.handler(event);
            }
            --depth;
        }
    } // namespace

    // Delivers to this node's listeners alone, capture and other alike, with no walk through the
    // parents and no call to the On... input hooks. SendEvent is the route that propagates.
    void Node::DispatchEvent(GuiEvent& event)
    {
        // Most nodes listen to nothing: with no listener, nothing pending and no dispatch open
        // there is nothing to run or flush (layout sends every node it places one or two events).
        if (!m_rare ||
            (m_rare->listeners.IsEmpty() && m_dispatchDepth == 0 && m_rare->pendingListeners.IsEmpty() &&
             m_rare->commandHandlers.IsEmpty() && m_rare->pendingCommandHandlers.IsEmpty()))
            return;
        // A handler may drop the last outside reference to this node, yet the depth and the lists
        // are still touched after the loop. The reference keeps the node alive until return; a
        // node without a control block gets an empty one.
        core::Ref<Node> hold(HasControlBlock() ? this : nullptr);
        RunListenerLoop(this, m_rare->listeners, m_dispatchDepth, event, -1, m_rare->handlersWalked);
        if (m_dispatchDepth == 0)
            FlushListeners();
    }

    void Node::RunListeners(GuiEvent& event, bool capture)
    {
        core::Ref<Node> hold(HasControlBlock() ? this : nullptr);
        // Without the rare state nothing listens and nothing waits to be flushed.
        if (!m_rare)
            return;
        RunListenerLoop(this, m_rare->listeners, m_dispatchDepth, event, capture ? 1 : 0, m_rare->handlersWalked);
        if (m_dispatchDepth == 0)
            FlushListeners();
    }

    // Runs one node's share of a SendEvent step. The Capture phase reaches capture listeners only,
    // and Bubble reaches the input hook and then the remaining listeners. Target does all three in
    // that order, so a capture listener on the target runs before the node's own hook.
    void Node::DeliverEvent(GuiEvent& event, bool runInputHandlers)
    {
        event.currentTarget = this;
        if (event.phase != GuiEventPhase::Bubble)
            RunListeners(event, true);
        if (event.phase != GuiEventPhase::Capture)
        {
            if (runInputHandlers)
                DispatchInputEvent(event);
            RunListeners(event, false);
        }
    }

    // Runs ahead of the node's non-capture listeners, so those see the event after the hook and
    // any scrolling have had their turn.
    void Node::DispatchInputEvent(GuiEvent& event)
    {
        switch (event.type)
        {
        case event::kMouseDown: OnMouseDown(&event); break;
        case event::kMouseUp: OnMouseUp(&event); break;
        case event::kMouseMove: OnMouseMove(&event); break;
        case event::kMouseEnter: OnMouseEnter(&event); break;
        case event::kMouseLeave: OnMouseLeave(&event); break;
        case event::kClick: OnClick(&event); break;
        case event::kWheel: OnWheel(&event); break;
        case event::kKeyDown: OnKeyDown(&event); break;
        case event::kKeyUp: OnKeyUp(&event); break;
        case event::kTextInput: OnTextInput(&event); break;
        case event::kComposition: OnComposition(&event); break;
        case event::kContextMenu: OnContextMenu(&event); break;
        case event::kCaptureLost: OnCaptureLost(&event); break;
        case event::kPointerCancel: OnPointerCancel(&event); break;
        default: break;
        }
        // What no handler took falls back to the node's own scrolling.
        const ComputedStyle& s = m_computedStyle;
        if (!event.handled && (s.overflowX == 2 || s.overflowX == 3 || s.overflowY == 2 || s.overflowY == 3))
            HandleScrollInput(event);
    }

    // Walks from the outermost node down to the target and back up, and returns whether the event
    // was handled. Handling stops the walk between nodes, not within one.
    bool Node::SendEvent(Node* target, GuiEvent& event)
    {
        if (target == nullptr)
            return false;
        // The path is fixed for the whole send; each node is held for its duration.
        core::Array<core::Ref<Node>> path;
        core::Array<Node*> nodes;
        for (Node* node = target; node != nullptr; node = node->m_parent)
        {
            if (node->HasControlBlock())
                path.PushBack(core::Ref<Node>(node));
            nodes.PushBack(node);
            // An isolating node is itself the last on the path, so its ancestors see nothing of
            // the event.
            if (node->m_isolating)
                break;
        }
        // The root is noted before any handler runs. A node that a handler has since moved to
        // another tree no longer matches it and is skipped in all phases.
        Node* root = target->GetRoot();
        event.target = target;
        event.phase = GuiEventPhase::Capture;
        event.handled = false;
        // Index 0 is the target and the highest index the outermost node. For button, panel,
        // window the size is 3, so this visits 2 (window) and 1 (panel) and leaves 0 for the
        // target phase.
        for (usize i = nodes.Size(); i-- > 1;)
        {
            if (nodes[i]->GetRoot() != root)
                continue;
            nodes[i]->DeliverEvent(event, true);
            // Handling during capture ends the send here, before the target has seen the event.
            if (event.handled)
                return true;
        }
        event.phase = GuiEventPhase::Target;
        if (target->GetRoot() == root)
            target->DeliverEvent(event, true);
        event.phase = GuiEventPhase::Bubble;
        // Once the walk has passed a node excluded from layout, the nodes above it get only their
        // listeners, without input hooks or fallback scrolling.
        bool skipHandlers = target->m_excludedFromLayout;
        for (usize i = 1; i < nodes.Size() && !event.handled; ++i)
        {
            if (nodes[i]->GetRoot() == root)
                nodes[i]->DeliverEvent(event, !skipHandlers);
            // Set after delivery, so the excluded node still runs its own hooks and only those
            // above it lose them.
            if (nodes[i]->m_excludedFromLayout)
                skipHandlers = true;
        }
        return event.handled;
    }

    // Sends a click at the node's centre through the full path, so ancestors can capture or handle
    // it; a size of 80 by 20 gives the local point (40, 10). The result is true whether or not
    // anything handled the click.
    bool Node::Click()
    {
        PointerEvent click(event::kClick, LocalToScreen({m_size.x * 0.5f, m_size.y * 0.5f}), 0, 0);
        SendEvent(this, click);
        return true;
    }

    void Node::DispatchCustomEvent(core::StringView name, core::StringView detail)
    {
        CustomEvent custom(name, detail);
        DispatchEvent(custom);
    }

    // All custom events share one event type, so the name test is wrapped around the user's
    // handler. The wrapper is an ordinary listener, and the returned id removes it like any other.
    u32 Node::AddCustomEventListener(core::StringView name, core::Function<void(GuiEvent&)> handler)
    {
        // The listener keeps its own copy of the name.
        auto filter = [ownName = core::WideString(name), user = static_cast<core::Function<void(GuiEvent&)>&&>(handler)](
                          GuiEvent& e) mutable {
            if (e.type == event::kCustom && static_cast<CustomEvent&>(e).name == core::StringView(ownName))
                user(e);
        };
        return AddEventListener(event::kCustom, core::Function<void(GuiEvent&)>(static_cast<decltype(filter)&&>(filter)), false);
    }

    // Names that EventTypeFromName knows become listeners of that type; a negative result means
    // the name is unknown and it is treated as a custom event. An empty name or handler returns 0,
    // which is not a valid id for RemoveHandler.
    u32 Node::On(core::StringView name, core::Function<void(GuiEvent&)> handler)
    {
        if (name.IsEmpty() || !handler)
            return 0;
        GuiEventType type = EventTypeFromName(name);
        if (type >= 0)
            return AddEventListener(type, static_cast<core::Function<void(GuiEvent&)>&&>(handler), false);
        return AddCustomEventListener(name, static_cast<core::Function<void(GuiEvent&)>&&>(handler));
    }

    // ---- notifications ----

    void Node::NotifyMoved()
    {
        OnMoved();
        InvalidateLayout();
        GuiEvent e(event::kMoved);
        DispatchEvent(e);
    }

    void Node::NotifyResized()
    {
        // The transform is brought up to date first, so OnResized and the listeners see one that
        // fits the new size.
        if ((m_styleTransform && !m_styleTransform->ops.IsEmpty()) || m_mirrored)
            UpdateStyleTransform();
        OnResized();
        InvalidateLayout();
        GuiEvent e(event::kResized);
        DispatchEvent(e);
    }

    void Node::NotifyVisibilityChanged()
    {
        OnVisibilityChanged();
        InvalidateLayout();
        if (!m_visible)
            PropagateBoundsChange();
        GuiEvent e(event::kVisibilityChanged);
        DispatchEvent(e);
    }

    void Node::NotifyEnabledChanged()
    {
        OnEnabledChanged();
        MarkStateChanged(0x28);
        InvalidateLayout();
        GuiEvent e(event::kEnabledChanged);
        DispatchEvent(e);
    }

    // Brings inherited direction state up to date from the top down: the node's own hook runs
    // before its children are visited, because they read their parent's state.
    void Node::RunInheritedChanged()
    {
        // An inheriting child's direction state is a function of its own direction and its
        // parent's state alone, and each was brought up to date against its parent's when either
        // last changed; so when a UINode's state comes out as it was, so does every state below
        // it and the walk ends there (a subtree built bottom-up is walked once, not once a level).
        const UINode* ui = core::Cast<UINode>(static_cast<core::Object*>(this));
        const u8 before[2] = {ui != nullptr ? ui->GetDirectionState()[0] : u8{0},
                              ui != nullptr ? ui->GetDirectionState()[1] : u8{0}};
        OnInheritedChanged();
        // A node that is not a UINode has no state to compare, so the walk always goes on through
        // it to its children.
        if (ui != nullptr && ui->GetDirectionState()[0] == before[0] && ui->GetDirectionState()[1] == before[1])
            return;
        for (usize i = 0; i < m_children.Size(); ++i)
        {
            Node* child = m_children[i].Get();
            // Only directions 0 and 3 inherit. A child with any other value settles its own, so
            // its whole subtree is left out of the walk.
            if (child->m_direction == 0 || child->m_direction == 3)
                child->RunInheritedChanged();
        }
    }

    // Keeps the rule that a flagged node has only flagged ancestors, which lets this loop stop at
    // the first flagged one and NotifyParentObservers stop at the first unflagged one.
    void Node::MarkParentObserved()
    {
        // A flagged node's ancestors are flagged already.
        for (Node* n = this; n != nullptr && !n->m_parentObserved; n = n->m_parent)
            n->m_parentObserved = true;
    }

    void Node::NotifyParentObservers()
    {
        // A subtree where nothing read its place has nobody to tell (a tree built or moved whole
        // is not walked node by node for nothing).
        if (!m_parentObserved)
            return;
        if (m_rare)
            m_rare->parentObservers.Notify();
        for (usize i = 0; i < m_children.Size(); ++i)
            m_children[i]->NotifyParentObservers();
    }

    void Node::NotifyParentChanged()
    {
        // The readers in this subtree are under the new ancestors now.
        if (m_parentObserved && m_parent != nullptr)
            m_parent->MarkParentObserved();
        OnParentChanged();
        if (m_direction == 0 || m_direction == 3)
            RunInheritedChanged();
        InvalidateLayout();
        GuiEvent e(event::kParentChanged);
        DispatchEvent(e);
        // Observers are told last, once the inherited state has been updated and the hook and
        // listeners have run.
        NotifyParentObservers();
    }

    void Node::NotifyFocus()
    {
        m_focused = true;
        MarkStateChanged(0x52);
        // Each ancestor counts focused nodes below it; the node itself is marked by m_focused and
        // not counted. All of this is in place before OnFocus and the listeners run.
        for (Node* p = m_parent; p != nullptr; p = p->m_parent)
        {
            ++p->m_focusWithinCount;
            p->MarkStateChanged(0x40);
        }
        OnFocus();
        GuiEvent e(event::kFocus);
        DispatchEvent(e);
    }

    void Node::NotifyBlur()
    {
        m_focused = false;
        MarkStateChanged(0x52);
        for (Node* p = m_parent; p != nullptr; p = p->m_parent)
        {
            // Stops the count from going below zero on an ancestor that was not counted when focus
            // arrived.
            if (p->m_focusWithinCount > 0)
                --p->m_focusWithinCount;
            p->MarkStateChanged(0x40);
        }
        OnBlur();
        GuiEvent e(event::kBlur);
        DispatchEvent(e);
    }

    // The node's own hook is asked first; the stored callback is tried only if the hook declines.
    // With no callback the answer is false.
    bool Node::NotifyDragStart(DragRequest* request)
    {
        if (OnDragStart(request))
            return true;
        return m_rare && m_rare->onDragStart ? m_rare->onDragStart(request) : false;
    }

    // Asks in order the hook, the listeners, the stored callback and the list of accepted types.
    // The first to decide ends the query, and a refusal counts as a decision just as an acceptance
    // does.
    void Node::NotifyDragQuery(DropQuery* query)
    {
        OnDragQuery(query);
        if (query->decided || query->refused)
            return;
        if (HasEventListener(event::kDragQuery))
        {
            DragEvent e(event::kDragQuery, query->data);
            e.effect = query->proposedEffect;
            e.modifiers = query->modifiers;
            DispatchEvent(e);
            // Listeners see only the event, not the query, so marking the event handled is how
            // they accept. Leaving it unhandled passes the question on rather than refusing.
            if (e.handled)
            {
                query->Accept(0);
                return;
            }
        }
        if (m_rare && m_rare->onDragQuery)
        {
            m_rare->onDragQuery(query);
            if (query->decided || query->refused)
                return;
        }
        if (query->data != nullptr && AcceptsDropType(query->data->type))
            query->Accept(0);
    }

    // The hook for the type runs before the listeners. The event is the caller's own, so what
    // either one sets on it is visible to the caller afterwards.
    void Node::NotifyDragEvent(DragEvent& e)
    {
        switch (e.type)
        {
        case event::kDragEnter: OnDragEnter(&e); break;
        case event::kDragOver: OnDragOver(&e); break;
        case event::kDragLeave: OnDragLeave(&e); break;
        case event::kDrop: OnDrop(&e); break;
        default: break;
        }
        DispatchEvent(e);
    }

    void Node::NotifyDragEnd(DragEndInfo* info, DragEvent& e)
    {
        OnDragEnd(info, &e);
        if (m_rare && m_rare->onDragEnd)
            m_rare->onDragEnd(info);
        DispatchEvent(e);
    }

    // Compares the name exactly, case included, with each entry of the space-separated dropTypes
    // list.
    bool Node::AcceptsDropType(core::StringView name) const
    {
        core::StringView text = TrimBlanks(RareOrEmpty().dropTypes);
        while (!text.IsEmpty())
        {
            usize space = 0;
            // The text is trimmed and not empty here, so the entry found has at least one
            // character and an empty name matches nothing.
            while (space < text.Size() && text.Data()[space] != ' ')
                ++space;
            if (core::StringView(text.Data(), space) == name)
                return true;
            // The last entry has no space after it. Going on would make the unsigned size below
            // wrap around.
            if (space >= text.Size())
                break;
            // Skips the separator and trims any further blanks. From "image  text" the space is at
            // 5, the rest is " text" with size 11 - 5 - 1 = 5, and trimming leaves "text".
            text = TrimBlanks(core::StringView(text.Data() + space + 1, text.Size() - space - 1));
        }
        return false;
    }
} // namespace gui
