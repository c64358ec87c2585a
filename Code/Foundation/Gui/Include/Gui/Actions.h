#pragma once
// Timed work a GUI advances once a frame (Action, TickAction), the runner that drives it, and the
// queue of calls deferred to a fixed point of the frame (after the actions and bindings, before
// layout): leave removals and enter steps go through it.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Function.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/WeakRef.h"
#include "Gui/NodeHandle.h"
#include "Gui/ScriptRowLedger.h"

namespace gui
{
    class ActionRunner;
    class Node;

    // A unit of timed work bound to a node. The runner calls Start once, then Update every frame
    // until IsDone, and drops it when its node is gone.
    class Action : public core::Object
    {
    public:
        const core::TypeInfo* GetType() const override;

        Action() = default;
        ~Action() override;

        // Resets the action to its beginning; called once when the runner takes it.
        virtual void Start() = 0;
        // Ends it at once, without the finished notification.
        virtual void Finish() = 0;
        // Advances by dt nanoseconds (already scaled).
        virtual void Update(i64 dtNanoseconds) = 0;
        virtual bool IsDone() = 0;
        virtual f32 Progress() = 0;
        // Whole length in nanoseconds; 0 when open-ended.
        virtual i64 Duration() = 0;
        // False when the action only changes how its node is painted.
        virtual bool AffectsLayout() { return true; }
        virtual bool WantsFrames() { return true; }
        virtual i64 Delay() { return 0; }
        virtual void OnTargetSet(Node*) {}
        // Nanoseconds of the last step the action did not need because it ended in it.
        virtual i64 Overshoot() { return 0; }

        bool IsPaintOnly() { return !AffectsLayout(); }
        // The live node: through the weak handle when one is set (null once the node is gone),
        // else the stored pointer.
        Node* GetTarget() const;
        // Whether the action was ever bound to a node.
        bool WasBound() const { return m_target != nullptr; }
        void SetTarget(Node* node)
        {
            m_target = node;
            OnTargetSet(node);
        }
        void SetTargetHandle(const NodeHandle& handle) { m_targetHandle = handle; }
        void SetOnFinished(core::Function<void(Action*)> fn) { m_onFinished = static_cast<core::Function<void(Action*)>&&>(fn); }
        void NotifyFinished()
        {
            if (m_onFinished)
                m_onFinished(this);
        }
        void* GetTag1() const { return m_tag1; }
        void* GetTag2() const { return m_tag2; }
        void SetTag1(void* tag) { m_tag1 = tag; }
        void SetTag2(void* tag) { m_tag2 = tag; }

        // The group the action is a step of; null when it is in none.
        Action* GetOwnerGroup() const { return m_ownerGroup; }
        // Counts the action against the ledger of what a GUI's scripts made until it dies.
        void ChargeTo(ScriptRowLedger* ledger);

    private:
        friend class TweenGroup;
        friend class ActionRunner;
        Action* m_ownerGroup = nullptr; // not counted; cleared when the group goes
        u32 m_held = 0;                 // runner entries holding the action (set by the runners)
        const ActionRunner* m_filedIn = nullptr; // not owned; the runner whose filing lists it, if any
        u64 m_filedKey = 0;
        const ActionRunner* m_countedIn = nullptr; // not owned; the runner counting it as a script's
        u32 m_countedEntries = 0;                  // entries of m_countedIn that count it
        core::Ref<ScriptRowLedger> m_scriptLedger;
        Node* m_target = nullptr; // not counted
        NodeHandle m_targetHandle;
        core::Function<void(Action*)> m_onFinished;
        void* m_tag1 = nullptr;
        void* m_tag2 = nullptr;
    };

    // Runs a per-frame function until it answers false.
    class TickAction : public Action
    {
    public:
        const core::TypeInfo* GetType() const override;

        TickAction() = default;
        explicit TickAction(core::Function<bool(i64)> tick, bool wantsFrames = true)
            : m_tick(static_cast<core::Function<bool(i64)>&&>(tick)), m_wantsFrames(wantsFrames)
        {
        }

        void Start() override { m_done = false; }
        void Finish() override { m_done = true; }
        void Update(i64 dtNanoseconds) override;
        bool IsDone() override { return m_done; }
        f32 Progress() override { return m_done ? 1.0f : 0.0f; }
        i64 Duration() override { return 0; }
        bool WantsFrames() override { return m_wantsFrames; }

    private:
        core::Function<bool(i64)> m_tick;
        bool m_done = false;
        bool m_wantsFrames = true;
    };

    // The running actions of one Gui, in start order.
    class ActionRunner
    {
    public:
        ActionRunner() = default;
        ActionRunner(const ActionRunner&) = delete;
        ActionRunner& operator=(const ActionRunner&) = delete;
        // Lets the actions go and forgets the filing.
        ~ActionRunner();

        // Starts the action and keeps it; nothing for null. The action counts as held while it starts.
        void Run(core::Ref<Action> action);
        void Clear();
        // Drops every action bound to the node; true when one was dropped.
        bool RemoveForNode(Node* node);
        // The first action whose second tag is the key.
        Action* FindByTag(const void* key) const;
        // The same lookup with the key as a number (the second tag's address bits).
        Action* FindByKey(u64 key) const { return FindByTag(reinterpret_cast<const void*>(static_cast<uintptr_t>(key))); }
        // Advances every action by dt scaled per target (scaleOf: null gives 1; 0, negative or
        // NaN skips the action this frame; a scaled step beyond the 64-bit range saturates),
        // dropping the done ones and those whose node is gone.
        // Actions started meanwhile run in the same pass.
        void Update(i64 dtNanoseconds, const core::Function<f32(Node*)>& scaleOf);
        usize GetCount() const { return m_actions.Size() - m_holes; }
        // Running entries whose action a script made (charged to a script ledger when it started,
        // or counted since by CountScriptAction); the engine's own actions are not among them.
        usize GetScriptCount() const { return m_scriptCount; }
        // Counts the entries holding an action charged to a script after it started here (a
        // spring a script takes over or starts); nothing when it is counted already.
        void CountScriptAction(Action* action);

        // Files a starting action under a key its maker picks (a hash of what it acts on), so the
        // ones of a key are found without walking every running action; the filing holds it weakly
        // (never keeps it alive) until it is found gone or stale. Nothing for null or one filed
        // here under the key already.
        void File(u64 key, Action* action);
        // Visits the actions filed under the key, in filing order, after unfiling the stale ones:
        // gone, done, held by no runner (themselves or through their outermost group), or bound to
        // a node that is gone. Keys are hashes: the visitor checks what it looks for.
        void VisitFiled(u64 key, const core::Function<void(Action*)>& visit);
        // Actions in the filing (stale ones included until a look-up or a sweep finds them).
        usize GetFiledCount() const { return m_filedCount; }
        // Entries examined by look-ups so far: filed entries visited or swept, and list entries
        // copied by walks over every running action (the work finding actions cost).
        u64 GetEntriesExamined() const { return m_entriesExamined; }
        // Adds to the count of entries examined; for walks over GetActions.
        void NoteEntriesExamined(u64 count) { m_entriesExamined += count; }
        // Entries moved to close the gaps of dropped actions since the runner was made (the work
        // dropping them cost).
        u64 GetEntriesMoved() const { return m_entriesMoved; }
        // The running actions in start order (done ones included until the next update drops them;
        // during an update, entries it dropped are null).
        core::Span<const core::Ref<Action>> GetActions() const { return m_actions.AsSpan(); }

    private:
        // Closes the gaps dropped entries left, in one pass.
        void Compact();
        // Empties a list entry, counting the gap.
        void Drop(core::Ref<Action>& entry);
        // Whether a filed action can no longer be found by a look-up until it starts again.
        bool IsStale(Action& action) const;
        // Unfiles the stale entries of one key's list, in one pass.
        void Prune(core::Array<core::WeakRef<Action>>& filed);
        // Prunes every key's list; run when the filing has doubled since the last sweep.
        void Sweep();

        core::Array<core::Ref<Action>> m_actions;
        core::HashMap<u64, core::Array<core::WeakRef<Action>>> m_filed;
        usize m_filedCount = 0;
        usize m_sweepAt = 64; // filing size at which the next File sweeps
        u64 m_entriesExamined = 0;
        usize m_holes = 0;    // null entries awaiting the compaction
        u64 m_entriesMoved = 0;
        u32 m_updating = 0;   // nesting of Update calls
        usize m_scriptCount = 0;
    };

    // Calls deferred to the Gui's next update, after actions and bindings, before layout.
    class TransitionRunner
    {
    public:
        TransitionRunner() = default;
        TransitionRunner(const TransitionRunner&) = delete;
        TransitionRunner& operator=(const TransitionRunner&) = delete;

        void Add(core::Function<void()> fn) { m_pending.PushBack(static_cast<core::Function<void()>&&>(fn)); }
        // Runs what was added before the call; what those add waits for the next run.
        void RunPending();
        usize GetPendingCount() const { return m_pending.Size(); }

    private:
        core::Array<core::Function<void()>> m_pending;
    };
} // namespace gui

namespace core
{
    template <>
    const TypeInfo* TypeInfoOf<gui::Action>();
    template <>
    const TypeInfo* TypeInfoOf<gui::TickAction>();
} // namespace core
