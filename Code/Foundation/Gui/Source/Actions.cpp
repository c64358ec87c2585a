// Actions, the action runner and the deferred-call runner.

#include "Gui/Actions.h"
#include "Gui/Node.h"
#include "GuiTypeRecord.h"

#include <cmath>
#include <cstdint>

namespace gui
{
    namespace
    {
        // Whole nanoseconds of a scaled step; beyond the 64-bit range (an infinite scale too) the
        // step saturates rather than wrapping or vanishing.
        i64 ScaledStep(f64 nanoseconds)
        {
            if (std::isnan(nanoseconds))
                return 0;
            if (nanoseconds >= 9223372036854775807.0)
                return INT64_MAX;
            if (nanoseconds <= -9223372036854775808.0)
                return INT64_MIN;
            return static_cast<i64>(nanoseconds);
        }
    } // namespace

    const core::TypeInfo* Action::GetType() const { return core::TypeInfoOf<Action>(); }
    const core::TypeInfo* TickAction::GetType() const { return core::TypeInfoOf<TickAction>(); }

    Action::~Action()
    {
        if (m_scriptLedger)
            --m_scriptLedger->actions;
    }

    void Action::ChargeTo(ScriptRowLedger* ledger)
    {
        if (m_scriptLedger || ledger == nullptr)
            return;
        m_scriptLedger = core::Ref<ScriptRowLedger>(ledger);
        ++ledger->actions;
    }

    Node* Action::GetTarget() const
    {
        if (m_targetHandle.table != nullptr)
            return m_targetHandle.Resolve();
        return m_target;
    }

    void TickAction::Update(i64 dtNanoseconds)
    {
        if (m_done)
            return;
        if (m_tick && m_tick(dtNanoseconds))
            return;
        m_done = true;
        NotifyFinished();
    }

    ActionRunner::~ActionRunner()
    {
        for (const core::Ref<Action>& action : m_actions)
            if (action)
            {
                --action->m_held;
                if (action->m_countedIn == this)
                {
                    action->m_countedIn = nullptr;
                    action->m_countedEntries = 0;
                }
            }
        for (auto& bucket : m_filed)
            for (const core::WeakRef<Action>& filed : bucket.value)
                if (Action* action = filed.Get(); action != nullptr && action->m_filedIn == this)
                    action->m_filedIn = nullptr;
    }

    void ActionRunner::Run(core::Ref<Action> action)
    {
        if (!action)
            return;
        // Held before it starts: what its start files must not look stale to a sweep.
        ++action->m_held;
        if (action->m_scriptLedger && (action->m_countedIn == nullptr || action->m_countedIn == this))
        {
            action->m_countedIn = this;
            ++action->m_countedEntries;
            ++m_scriptCount;
        }
        action->Start();
        m_actions.PushBack(static_cast<core::Ref<Action>&&>(action));
    }

    void ActionRunner::CountScriptAction(Action* action)
    {
        if (action == nullptr || !action->m_scriptLedger || action->m_countedIn != nullptr || action->m_held == 0)
            return;
        // Held entries elsewhere would count here too: an over-count only refuses scripts early.
        action->m_countedIn = this;
        action->m_countedEntries = action->m_held;
        m_scriptCount += action->m_held;
    }

    void ActionRunner::Drop(core::Ref<Action>& entry)
    {
        --entry->m_held;
        if (entry->m_countedIn == this && entry->m_countedEntries > 0)
        {
            --m_scriptCount;
            if (--entry->m_countedEntries == 0)
                entry->m_countedIn = nullptr;
        }
        entry.Reset();
        ++m_holes;
    }

    bool ActionRunner::RemoveForNode(Node* node)
    {
        bool removed = false;
        for (core::Ref<Action>& action : m_actions)
            if (action && action->GetTarget() == node && action->WasBound())
            {
                Drop(action);
                removed = true;
            }
        if (m_updating == 0)
            Compact();
        return removed;
    }

    void ActionRunner::Clear()
    {
        // Inside an update the entries only empty: the pass walking them keeps its place.
        for (core::Ref<Action>& action : m_actions)
            if (action)
                Drop(action);
        if (m_updating == 0)
        {
            m_actions.Clear();
            m_holes = 0;
        }
    }

    bool ActionRunner::IsStale(Action& action) const
    {
        if (action.IsDone() || (action.WasBound() && action.GetTarget() == nullptr))
            return true;
        // Groups nest at most some 64 levels; a longer chain is never walked by a look-up either.
        const Action* top = &action;
        for (u32 level = 0; top->m_ownerGroup != nullptr; ++level)
        {
            if (level > 80)
                return true;
            top = top->m_ownerGroup;
        }
        return top->m_held == 0;
    }

    void ActionRunner::Prune(core::Array<core::WeakRef<Action>>& filed)
    {
        usize kept = 0;
        for (usize i = 0; i < filed.Size(); ++i)
        {
            ++m_entriesExamined;
            Action* action = filed[i].Get();
            if (action == nullptr || IsStale(*action))
            {
                if (action != nullptr && action->m_filedIn == this)
                    action->m_filedIn = nullptr;
                continue;
            }
            if (kept != i)
                filed[kept] = static_cast<core::WeakRef<Action>&&>(filed[i]);
            ++kept;
        }
        m_filedCount -= filed.Size() - kept;
        filed.Resize(kept);
    }

    void ActionRunner::Sweep()
    {
        core::Array<u64> emptied;
        for (auto& bucket : m_filed)
        {
            Prune(bucket.value);
            if (bucket.value.Size() == 0)
                emptied.PushBack(bucket.key);
        }
        for (const u64 key : emptied)
            m_filed.Erase(key);
        // The next sweep waits until as many entries again were filed: each costs one entry a filing.
        m_sweepAt = 2 * m_filedCount + 64;
    }

    void ActionRunner::File(u64 key, Action* action)
    {
        if (action == nullptr || (action->m_filedIn == this && action->m_filedKey == key))
            return;
        if (m_filedCount >= m_sweepAt)
            Sweep();
        core::Array<core::WeakRef<Action>>* filed = m_filed.Find(key);
        if (filed == nullptr)
            filed = m_filed.Insert(key, core::Array<core::WeakRef<Action>>());
        if (filed == nullptr)
            return;
        filed->PushBack(core::WeakRef<Action>(action));
        action->m_filedIn = this;
        action->m_filedKey = key;
        ++m_filedCount;
    }

    void ActionRunner::VisitFiled(u64 key, const core::Function<void(Action*)>& visit)
    {
        core::Array<core::WeakRef<Action>>* filed = m_filed.Find(key);
        if (filed == nullptr)
            return;
        Prune(*filed);
        if (filed->Size() == 0)
        {
            m_filed.Erase(key);
            return;
        }
        // Held apart and alive: a visit may start or end actions, filing more under the key.
        core::Array<core::Ref<Action>> found;
        found.Reserve(filed->Size());
        for (const core::WeakRef<Action>& action : *filed)
            found.PushBack(action.Lock());
        for (const core::Ref<Action>& action : found)
            if (action)
                visit(action.Get());
    }

    Action* ActionRunner::FindByTag(const void* key) const
    {
        for (usize i = 0; i < m_actions.Size(); ++i)
            if (m_actions[i] && m_actions[i]->GetTag2() == key)
                return m_actions[i].Get();
        return nullptr;
    }

    void ActionRunner::Compact()
    {
        if (m_holes == 0)
            return;
        // One pass keeping start order: each kept entry moves at most once.
        usize kept = 0;
        for (usize i = 0; i < m_actions.Size(); ++i)
            if (m_actions[i])
            {
                if (kept != i)
                {
                    m_actions[kept] = static_cast<core::Ref<Action>&&>(m_actions[i]);
                    ++m_entriesMoved;
                }
                ++kept;
            }
        m_actions.Resize(kept);
        m_holes = 0;
    }

    void ActionRunner::Update(i64 dtNanoseconds, const core::Function<f32(Node*)>& scaleOf)
    {
        // Finished and orphaned entries are emptied where they stand and the list is compacted
        // once at the end: removing each on its own would move every later entry each time.
        ++m_updating;
        for (usize i = 0; i < m_actions.Size(); ++i)
        {
            if (!m_actions[i])
                continue;
            // Held: an update may finish or drop the action.
            core::Ref<Action> action = m_actions[i];
            Node* target = action->GetTarget();
            if (target == nullptr && action->WasBound())
            {
                Drop(m_actions[i]);
                continue;
            }
            const f32 scale = (scaleOf && target != nullptr) ? scaleOf(target) : 1.0f;
            const bool quiet = target != nullptr && target->NotDrawnThisFrame() && !action->IsPaintOnly();
            if (quiet)
                target->SuspendLayoutPropagation();
            if (scale == 1.0f)
                action->Update(dtNanoseconds);
            else if (scale > 0.0f)
            {
                const f32 seconds = static_cast<f32>(static_cast<f64>(dtNanoseconds) / 1e9);
                const f64 scaled = static_cast<f64>(seconds * scale) * 1e9;
                action->Update(ScaledStep(scaled));
            }
            if (quiet)
                target->ResumeLayoutPropagation();
            // Entries never move during the pass; one the update dropped is empty already.
            if (action->IsDone() && m_actions[i].Get() == action.Get())
                Drop(m_actions[i]);
        }
        if (--m_updating == 0)
            Compact();
    }

    void TransitionRunner::RunPending()
    {
        core::Array<core::Function<void()>> taken = static_cast<core::Array<core::Function<void()>>&&>(m_pending);
        m_pending = core::Array<core::Function<void()>>();
        for (usize i = 0; i < taken.Size(); ++i)
            taken[i]();
    }
} // namespace gui

namespace core
{
    GUI_TYPE_RECORD(TickAction, gui::Action)
} // namespace core
