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

    void ActionRunner::Run(core::Ref<Action> action)
    {
        if (!action)
            return;
        action->Start();
        m_actions.PushBack(static_cast<core::Ref<Action>&&>(action));
    }

    bool ActionRunner::RemoveForNode(Node* node)
    {
        bool removed = false;
        for (core::Ref<Action>& action : m_actions)
            if (action && action->GetTarget() == node && action->WasBound())
            {
                action.Reset();
                ++m_holes;
                removed = true;
            }
        if (m_updating == 0)
            Compact();
        return removed;
    }

    void ActionRunner::Clear()
    {
        if (m_updating == 0)
        {
            m_actions.Clear();
            m_holes = 0;
            return;
        }
        // Inside an update the entries only empty: the pass walking them keeps its place.
        for (core::Ref<Action>& action : m_actions)
            if (action)
            {
                action.Reset();
                ++m_holes;
            }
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
                m_actions[i].Reset();
                ++m_holes;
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
            {
                m_actions[i].Reset();
                ++m_holes;
            }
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
