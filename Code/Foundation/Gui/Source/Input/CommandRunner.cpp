// Key chords to commands: the pending chord sequence and its time-out, key contexts along the key
// path, and running commands capture then bubble from the key target.

#include "Gui/Gui.h"
#include "Gui/SceneRoot.h"

namespace gui
{
    // The path is gathered from the start node up to the first isolating node, that one included,
    // then read from the outermost node inwards. Each level is a copy of the running context after
    // it parsed one node's text. Three nodes with an empty middle one give two levels, outermost
    // first.
    core::Array<KeyContext> CollectKeyContexts(Node* start)
    {
        core::Array<Node*> path;
        for (Node* n = start; n != nullptr; n = n->GetParent())
        {
            path.PushBack(n);
            if (n->IsIsolating())
                break;
        }
        core::Array<KeyContext> levels;
        KeyContext running;
        for (usize i = path.Size(); i-- > 0;)
        {
            core::StringView text = path[i]->GetKeyContext();
            if (text.IsEmpty())
                continue;
            running.Parse(text);
            levels.PushBack(running);
        }
        return levels;
    }

    void Gui::Update(i64 dtNanoseconds)
    {
        PerformAccessibilityRequests();

        // The step, clamped to the longest one allowed.
        i64 step = dtNanoseconds > 0 ? dtNanoseconds : 0;
        const f64 seconds = static_cast<f64>(step) / 1e9;
        // A limit of zero or less turns the clamp off. With a limit of 0.25, a stall of 2 seconds
        // advances everything below by 250,000,000 nanoseconds.
        if (m_maxStep > 0.0f && static_cast<f64>(m_maxStep) < seconds)
            step = static_cast<i64>(static_cast<f64>(m_maxStep) * 1e9);
        const f32 dt = static_cast<f32>(static_cast<f64>(step) / 1e9);

        // Actions, each scaled by its tree's animation time scale (0 while paused).
        m_actionRunner.Update(step, core::Function<f32(Node*)>([](Node* node) {
            // A node outside a tree has no time scale to ask for, so its actions run at full
            // speed.
            SceneRoot* root = node->GetSceneRoot();
            return root != nullptr ? root->GetAnimationTimeScale() : 1.0f;
        }));

        if (!m_pendingChords.IsEmpty())
        {
            // The timer counts clamped steps since the last chord, because HandleKeyChord resets
            // it on each one.
            m_chordTimer += dt;
            if (m_chordTimer > kChordTimeout)
            {
                SceneRoot* target = m_activeRoot != nullptr ? m_activeRoot : (m_roots.IsEmpty() ? nullptr : m_roots[0]);
                if (target != nullptr)
                    target->FlushPendingChords();
                // The flush empties the list itself when it runs; this also covers the case where
                // there is no root to flush to.
                m_pendingChords.Clear();
                m_chordTimer = 0.0f;
            }
        }
        // A root's update may destroy roots: walk a held copy, in the block the last frame's had
        // (a nested update finds the member empty and makes its own).
        core::Array<core::Ref<SceneRoot>> roots = static_cast<core::Array<core::Ref<SceneRoot>>&&>(m_updateRoots);
        roots.Clear();
        // Only roots that can be referenced are copied, and only the copied ones are updated and
        // laid out this frame.
        for (usize i = 0; i < m_roots.Size(); ++i)
            if (m_roots[i]->HasControlBlock())
                roots.PushBack(core::Ref<SceneRoot>(m_roots[i]));
        for (usize i = 0; i < roots.Size(); ++i)
        {
            roots[i]->GetContext()->Update(dt);
            roots[i]->OnUpdate(dt);
        }

        // Bindings whose inputs changed, then the deferred calls (leave removals, enter steps),
        // then layout, so the frame is drawn from settled state.
        m_lastObserverCount = m_observerQueue.Flush();
        m_transitionRunner.RunPending();
        // The held reference keeps a root alive but not attached: one that left this Gui during
        // the updates is skipped.
        for (usize i = 0; i < roots.Size(); ++i)
            if (roots[i]->GetGui() == this && !roots[i]->DefersLayoutToRestyle())
                roots[i]->LayoutPass();
        SyncAccessibility();
        // Drops the references now, so the stored array keeps its memory for the next frame
        // without keeping dead roots alive.
        roots.Clear();
        m_updateRoots = static_cast<core::Array<core::Ref<SceneRoot>>&&>(roots);
    }

    Node* SceneRoot::GetKeyTarget()
    {
        Node* focused = m_context.GetFocused();
        // Focus held outside this root's tree does not count, so the root itself becomes the
        // target; a target that input cannot reach gives way to the input root.
        Node* target = focused != nullptr && IsInclusiveAncestorOf(focused) ? focused : this;
        if (!m_context.IsReachable(target))
            target = m_context.InputRoot();
        return target;
    }

    // Lists the target first and the isolating or topmost node last. The callers rely on this
    // order for their capture and bubble passes.
    void SceneRoot::KeyPath(core::Array<Node*>* out)
    {
        for (Node* n = GetKeyTarget(); n != nullptr; n = n->GetParent())
        {
            out->PushBack(n);
            if (n->IsIsolating())
                break;
        }
    }

    // True means the chord was consumed, either by a command or by waiting for the rest of a
    // sequence.
    bool SceneRoot::HandleKeyChord(const KeyChord& chord)
    {
        if (!m_gui)
            return false;
        core::Array<KeyContext> levels = CollectKeyContexts(GetKeyTarget());
        core::Span<const KeyContext> view(levels.Data(), levels.Size());
        core::Array<KeyChord>& pending = m_gui->PendingChords();
        pending.PushBack(chord);
        m_gui->ResetChordTimer();
        core::WideString command;
        PartialMatch r = m_gui->GetInputMap().LookupPartial(core::Span<const KeyChord>(pending.Data(), pending.Size()), view, &command);
        if (r == PartialMatch::None && pending.Size() > 1)
        {
            // The longer sequence leads nowhere, so the earlier chords get their own command, if
            // they have one, and the new chord starts afresh. With A pending and B typed, A is
            // flushed and B is then looked up alone.
            pending.PopBack();
            FlushPendingChords();
            pending.PushBack(chord);
            r = m_gui->GetInputMap().LookupPartial(core::Span<const KeyChord>(pending.Data(), pending.Size()), view, &command);
        }
        // The chord stays pending until another one arrives or the time-out in Gui::Update flushes
        // it.
        if (r == PartialMatch::Prefix)
            return true;
        pending.Clear();
        if (r == PartialMatch::None || command.IsEmpty())
            return false;
        core::Array<Node*> path;
        KeyPath(&path);
        // Without a popup to dismiss or a handler on the path the chord is not consumed, so the
        // caller can go on with the key press.
        bool claimed = command == core::StringView("back") && m_context.HasDismissablePopup();
        for (usize i = 0; i < path.Size() && !claimed; ++i)
            claimed = path[i]->HasCommandHandler(command);
        if (!claimed)
            return false;
        Command* defined = m_gui->GetCommandMap().Find(command);
        if (defined != nullptr && !defined->IsEnabledUntracked())
            return true; // a disabled command swallows its chord
        return RunCommand(command);
    }

    void SceneRoot::FlushPendingChords()
    {
        if (!m_gui || m_gui->PendingChords().IsEmpty())
            return;
        core::Array<KeyContext> levels = CollectKeyContexts(GetKeyTarget());
        // The chords are copied and the shared list emptied before the command runs, so a handler
        // that feeds in new chords starts from an empty sequence.
        core::Array<KeyChord> typed = m_gui->PendingChords();
        m_gui->PendingChords().Clear();
        core::WideString command;
        if (m_gui->GetInputMap().Lookup(core::Span<const KeyChord>(typed.Data(), typed.Size()),
                                        core::Span<const KeyContext>(levels.Data(), levels.Size()), &command))
            RunCommand(command);
    }

    // Returns true once a popup closes, a capture handler stops the command or a bubble handler
    // keeps it. A name missing from the command map still runs; only a defined and disabled
    // command is refused.
    bool SceneRoot::RunCommand(core::StringView name)
    {
        if (m_gui)
        {
            Command* defined = m_gui->GetCommandMap().Find(name);
            if (defined != nullptr && !defined->IsEnabledUntracked())
                return false;
        }
        if (name == core::StringView("back") && m_context.CloseTopPopup(popupreason::kEscape))
            return true;
        core::Array<Node*> nodes;
        KeyPath(&nodes);
        // Handlers may remove nodes from the tree; these references keep the nodes alive until
        // both passes are done.
        core::Array<core::Ref<Node>> held;
        for (usize i = 0; i < nodes.Size(); ++i)
            if (nodes[i]->HasControlBlock())
                held.PushBack(core::Ref<Node>(nodes[i]));
        CommandInvocation invocation;
        invocation.name = name;
        invocation.phase = 0;
        // Capture runs from the outermost node to the target. The handlers' result is ignored
        // here, and only stop ends the pass.
        for (usize i = nodes.Size(); i-- > 0;)
        {
            nodes[i]->RunCommandHandlers(invocation);
            if (invocation.stop)
                return true;
        }
        invocation.phase = 1;
        for (usize i = 0; i < nodes.Size(); ++i)
        {
            // Reset for each node, or one handler's pass would also release the command from the
            // next node that handles it.
            invocation.pass = false;
            if (nodes[i]->RunCommandHandlers(invocation) && !invocation.pass)
                return true;
        }
        return false;
    }

    bool SceneRoot::CanRunCommand(core::StringView name)
    {
        Command* defined = nullptr;
        if (m_gui)
        {
            // The map, the focus and the enabled state are all tracked, so an observer runs again
            // when the command is first added, the focus moves or the state flips. Tracking the
            // map matters most while Find still returns null.
            m_gui->GetCommandMap().Track();
            defined = m_gui->GetCommandMap().Find(name);
        }
        m_context.GetFocusedTracked();
        if (defined != nullptr && !defined->IsEnabled())
            return false;
        if (name == core::StringView("back") && m_context.HasDismissablePopup())
            return true;
        core::Array<Node*> path;
        KeyPath(&path);
        for (usize i = 0; i < path.Size(); ++i)
            if (path[i]->HasCommandHandler(name))
                return true;
        return false;
    }
} // namespace gui
