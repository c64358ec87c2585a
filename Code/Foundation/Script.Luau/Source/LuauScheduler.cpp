// Engine-scheduled coroutines: startCoroutine queues a thread, waitSeconds and waitUntil yield it,
// and UpdateCoroutines resumes each once a frame in start order.
//
// The work of a step is linear in what its scripts do: a record is found by its thread through an
// index, an owner's records through a chain of their own, records leave their list in one
// order-keeping sweep (dropped ones, outside an update, once they are half of it).
//
// Each start, resume and predicate is a call of its own with its own budget, so a coroutine is
// judged by what it runs itself, and its time is never charged to another context's call that the
// step runs inside. A step that has run script code for one budget starts no more:
// the records it did not reach keep their place and the next step begins at the first of them, so
// a frame costs about one budget and every coroutine gets its turn.

#include "LuauInternal.h"
#include "LuauProtect.h"

#include "Core/Platform/Platform.h"

#include <algorithm>

namespace script
{
    void LuauScriptManager::PlaceCoroutine(const LuauCoroutine& coroutine, bool pending, usize index)
    {
        ++m_schedulerWork;
        m_coroutineSlots.InsertOrAssign(coroutine.thread, LuauCoroutineSlot{index, pending});
    }

    void LuauScriptManager::ForgetCoroutine(LuauCoroutine& coroutine, bool pending, usize index)
    {
        ++m_schedulerWork;
        UnlinkOwner(coroutine);
        if (coroutine.dropped)
            --m_droppedCoroutines;
        // A record released during an update may have let its thread go, and a new coroutine's
        // thread may have its address by now: the slot is only this record's while it names it.
        const LuauCoroutineSlot* slot = m_coroutineSlots.Find(coroutine.thread);
        if (slot != nullptr && slot->pending == pending && slot->index == index)
            m_coroutineSlots.Erase(coroutine.thread);
    }

    LuauCoroutine* LuauScriptManager::LocateCoroutine(lua_State* thread, bool* pending)
    {
        ++m_schedulerWork;
        const LuauCoroutineSlot* slot = thread != nullptr ? m_coroutineSlots.Find(thread) : nullptr;
        if (slot == nullptr)
            return nullptr;
        core::Array<LuauCoroutine>& list = slot->pending ? m_pendingCoroutines : m_coroutines;
        if (slot->index >= list.Size() || list[slot->index].thread != thread)
            return nullptr;
        if (pending != nullptr)
            *pending = slot->pending;
        return &list[slot->index];
    }

    void LuauScriptManager::LinkOwner(LuauCoroutine& coroutine)
    {
        if (coroutine.owner == nullptr)
            return;
        ++m_schedulerWork;
        lua_State** head = m_ownerHeads.Find(coroutine.owner);
        coroutine.ownerPrevious = nullptr;
        coroutine.ownerNext = head != nullptr ? *head : nullptr;
        if (LuauCoroutine* next = LocateCoroutine(coroutine.ownerNext))
            next->ownerPrevious = coroutine.thread;
        m_ownerHeads.InsertOrAssign(coroutine.owner, coroutine.thread);
        coroutine.linked = true;
    }

    void LuauScriptManager::UnlinkOwner(LuauCoroutine& coroutine)
    {
        // A linked record holds its thread, so the threads of a chain are never reused meanwhile.
        if (!coroutine.linked)
            return;
        ++m_schedulerWork;
        if (coroutine.ownerPrevious != nullptr)
        {
            if (LuauCoroutine* previous = LocateCoroutine(coroutine.ownerPrevious))
                previous->ownerNext = coroutine.ownerNext;
        }
        else if (coroutine.ownerNext != nullptr)
            m_ownerHeads.InsertOrAssign(coroutine.owner, coroutine.ownerNext);
        else
            m_ownerHeads.Erase(coroutine.owner);
        if (LuauCoroutine* next = LocateCoroutine(coroutine.ownerNext))
            next->ownerPrevious = coroutine.ownerPrevious;
        coroutine.linked = false;
        coroutine.ownerPrevious = nullptr;
        coroutine.ownerNext = nullptr;
    }

    void LuauScriptManager::MarkDropped(LuauCoroutine& coroutine)
    {
        if (!coroutine.dropped)
            ++m_droppedCoroutines;
        coroutine.dropped = true;
        UnlinkOwner(coroutine);
    }

    void LuauScriptManager::SweepIfMostlyDropped()
    {
        if (!m_updating && m_droppedCoroutines > 0 && m_droppedCoroutines * 2 >= m_coroutines.Size())
            SweepCoroutines(m_coroutines, false, [](const LuauCoroutine& record) { return record.dropped; });
    }

    template <class Goes>
    void LuauScriptManager::SweepCoroutines(core::Array<LuauCoroutine>& list, bool pending, Goes goes)
    {
        usize kept = 0;
        for (usize i = 0; i < list.Size(); ++i)
        {
            ++m_schedulerWork;
            if (goes(list[i]))
            {
                ForgetCoroutine(list[i], pending, i);
                ReleaseCoroutine(list[i]);
                continue;
            }
            if (kept != i)
            {
                list[kept] = list[i];
                PlaceCoroutine(list[kept], pending, kept);
            }
            ++kept;
        }
        list.Resize(kept);
    }

    void LuauScriptManager::AddCoroutine(const LuauCoroutine& coroutine)
    {
        core::Array<LuauCoroutine>& list = m_updating ? m_pendingCoroutines : m_coroutines;
        list.PushBack(coroutine);
        PlaceCoroutine(coroutine, m_updating, list.Size() - 1);
        LinkOwner(list.Back());
    }

    LuauCoroutine* LuauScriptManager::FindCoroutine(lua_State* thread)
    {
        // A dropped record that let its thread go waits only for a sweep: it is gone already.
        LuauCoroutine* coroutine = LocateCoroutine(thread);
        if (coroutine == nullptr || (coroutine->dropped && coroutine->threadRef == LUA_NOREF))
            return nullptr;
        return coroutine;
    }

    void LuauScriptManager::ReleaseCoroutine(LuauCoroutine& coroutine)
    {
        if (coroutine.context == nullptr)
            return;
        lua_State* state = coroutine.context->State();
        if (coroutine.predicateRef != LUA_NOREF)
            luaL_unref(state, LUA_REGISTRYINDEX, coroutine.predicateRef);
        // A coroutine dropped while suspended, or after it failed, may hold to-be-closed variables:
        // its thread waits, still anchored, for CloseReleased, which runs them once no record is
        // being walked (they run script code, which may start or drop coroutines).
        if (coroutine.threadRef != LUA_NOREF && lua_status(coroutine.thread) != LUA_OK)
            m_closing.PushBack(LuauClosing{coroutine.context, coroutine.thread, coroutine.threadRef});
        else if (coroutine.threadRef != LUA_NOREF)
            luaL_unref(state, LUA_REGISTRYINDEX, coroutine.threadRef);
        coroutine.predicateRef = LUA_NOREF;
        coroutine.threadRef = LUA_NOREF;
    }

    void LuauScriptManager::CloseReleased()
    {
        // Each is taken off the list before it runs, so a close that releases more only adds to it.
        while (!m_closing.IsEmpty())
        {
            const LuauClosing closing = m_closing.Back();
            m_closing.PopBack();
            // Inside a call the closing is part of it; outside one it runs under the clean-up
            // budget. A failed coroutine was reported already; a suspended one reports a handler
            // that fails. One that the debugger holds paused is left as it is.
            const int before = lua_status(closing.thread);
            const bool held = m_debugger != nullptr && m_debugger->PausedThread() == closing.thread;
            if (!held && before != LUA_OK && closing.context->CloseThread(closing.thread) != LUA_OK && before == LUA_YIELD)
                closing.context->ReportThreadError(closing.thread, ScriptDiagnostic::kRunError, kCoroutineSection);
            luaL_unref(closing.context->State(), LUA_REGISTRYINDEX, closing.threadRef);
        }
    }

    bool LuauScriptManager::ClassifyCoroutineResume(LuauCoroutine& coroutine, int status)
    {
        if (status == LUA_OK)
            return true;
        if (status == LUA_YIELD)
        {
            if (m_debugger != nullptr && m_debugger->TakeBreak())
                m_debugger->TakePausedThread(coroutine.thread, *coroutine.context);
            return false;
        }
        coroutine.context->ReportThreadError(coroutine.thread, ScriptDiagnostic::kRunError, kCoroutineSection);
        return true;
    }

    bool LuauScriptManager::ResumeCoroutine(LuauCoroutine& coroutine)
    {
        if (coroutine.dropped || coroutine.context == nullptr)
            return true;
        LuauContext& context = *coroutine.context;
        lua_State* thread = coroutine.thread;
        // The script resumed the thread itself (through the coroutine library) to its end or to
        // an error its resume answered: there is nothing left to run, and nothing to report.
        const int before = lua_status(thread);
        if (coroutine.started && before != LUA_YIELD && (before != LUA_OK || lua_gettop(thread) == 0))
            return true;
        context.ArmHook(thread, m_debugger != nullptr);
        int status = LUA_OK;
        const i64 start = platform::PerformanceCounter();
        {
            core::ScopedCurrentContext current(&context);
            LuauCallGuard guard(context);
            LuauRunScope scope(thread);
            PushEngineThread(thread);
            int results = 0;
            status = lua_resume(thread, nullptr, 0, &results);
            PopEngineThread();
            // What a plain coroutine.yield hands back is dropped.
            if (status == LUA_YIELD)
                lua_pop(thread, results);
        }
        HoldOtherCallClocks(&context, platform::PerformanceCounter() - start);
        // Found again by its thread: what the script did may have dropped it meanwhile.
        LuauCoroutine* record = FindCoroutine(thread);
        if (record == nullptr)
            return true;
        return ClassifyCoroutineResume(*record, status);
    }

    void LuauScriptManager::RemoveCoroutineOf(lua_State* thread)
    {
        bool pending = false;
        LuauCoroutine* coroutine = LocateCoroutine(thread, &pending);
        if (coroutine == nullptr || pending || coroutine->dropped)
            return;
        MarkDropped(*coroutine);
        ReleaseCoroutine(*coroutine);
        // During an update the step's walk takes the marked record out; otherwise a later sweep.
        SweepIfMostlyDropped();
        CloseReleased();
    }

    bool LuauScriptManager::StepShareSpent(LuauContext& context)
    {
        // A step inside a running call of the context is part of that call and its budget. The
        // first script code of a step always runs, so every step moves the list on.
        if (context.BudgetSpent())
            return true;
        const f64 elapsed = f64(platform::PerformanceCounter() - m_stepStart) / f64(platform::PerformanceFrequency());
        if (m_stepRan && elapsed >= m_limits.budgetSeconds)
            return true;
        m_stepRan = true;
        return false;
    }

    void LuauScriptManager::NoteTurn(const LuauCoroutine& coroutine)
    {
        if (m_turn == nullptr)
            m_turn = coroutine.thread;
    }

    void LuauScriptManager::RotateToTurn()
    {
        // The record the last step stopped short of comes first; the others keep their order
        // around it. A record that went meanwhile leaves the list as it is.
        lua_State* turn = m_turn;
        m_turn = nullptr;
        bool pending = false;
        const LuauCoroutine* first = turn != nullptr ? LocateCoroutine(turn, &pending) : nullptr;
        if (first == nullptr || pending)
            return;
        const usize at = usize(first - m_coroutines.Data());
        if (at == 0)
            return;
        std::rotate(m_coroutines.begin(), m_coroutines.begin() + at, m_coroutines.end());
        for (usize i = 0; i < m_coroutines.Size(); ++i)
            PlaceCoroutine(m_coroutines[i], false, i);
    }

    bool LuauScriptManager::StepCoroutine(usize index, f64 dt)
    {
        LuauCoroutine* coroutine = &m_coroutines[index];
        if (coroutine->dropped)
            return true;
        if (m_debugger != nullptr && m_debugger->PausedThread() == coroutine->thread)
            return false;
        // Past the step's share a record keeps its place for the next step: its timer runs down,
        // but it neither starts nor is resumed, nor is its predicate asked.
        bool resume = false;
        if (!coroutine->started)
        {
            if (StepShareSpent(*coroutine->context))
            {
                NoteTurn(*coroutine);
                return false;
            }
            coroutine->started = true;
            if (ResumeCoroutine(*coroutine))
                return true;
            coroutine = &m_coroutines[index];
            const bool paused = m_debugger != nullptr && m_debugger->PausedThread() == coroutine->thread;
            if (paused || coroutine->predicateRef != LUA_NOREF)
                return coroutine->dropped;
            coroutine->wait -= dt;
            resume = coroutine->wait <= 0.0;
        }
        else if (coroutine->predicateRef != LUA_NOREF)
        {
            LuauContext& context = *coroutine->context;
            if (StepShareSpent(context))
            {
                NoteTurn(*coroutine);
                return false;
            }
            lua_State* state = context.State();
            int status = LUA_ERRMEM;
            if (lua_checkstack(state, 2))
            {
                lua_rawgeti(state, LUA_REGISTRYINDEX, coroutine->predicateRef);
                const i64 start = platform::PerformanceCounter();
                {
                    LuauCallGuard guard(context);
                    LuauRunScope scope(state);
                    context.ArmHook(state, false);
                    status = lua_pcall(state, 0, 1, 0);
                }
                HoldOtherCallClocks(&context, platform::PerformanceCounter() - start);
            }
            coroutine = &m_coroutines[index];
            if (status != LUA_OK)
            {
                if (status == LUA_ERRMEM && lua_gettop(state) == 0)
                    PushText(state, "not enough memory");
                context.ReportTopError(ScriptDiagnostic::kRunError, kCoroutineSection);
                return true;
            }
            const bool ready = lua_toboolean(state, -1) != 0;
            lua_pop(state, 1);
            if (ready)
            {
                luaL_unref(state, LUA_REGISTRYINDEX, coroutine->predicateRef);
                coroutine->predicateRef = LUA_NOREF;
                resume = !coroutine->dropped;
            }
        }
        else
        {
            coroutine->wait -= dt;
            resume = coroutine->wait <= 0.0;
        }
        if (resume && !m_coroutines[index].dropped)
        {
            if (StepShareSpent(*m_coroutines[index].context))
            {
                NoteTurn(m_coroutines[index]);
                return false;
            }
            if (ResumeCoroutine(m_coroutines[index]))
                return true;
        }
        return m_coroutines[index].dropped;
    }

    void LuauScriptManager::UpdateCoroutines(f64 dt)
    {
        if (m_updating)
            return;
        m_updating = true;
        RotateToTurn();
        m_stepStart = platform::PerformanceCounter();
        m_stepRan = false;
        // One walk that compacts as it goes: records that stay move down to the next free place
        // and the slot each leaves is blanked, so that nothing the scripts do meanwhile (drops,
        // look-ups by thread) meets a copy. Coroutines started meanwhile wait in the pending list,
        // so the list neither grows nor moves during the walk.
        usize kept = 0;
        for (usize i = 0; i < m_coroutines.Size(); ++i)
        {
            ++m_schedulerWork;
            if (StepCoroutine(i, dt))
            {
                ForgetCoroutine(m_coroutines[i], false, i);
                ReleaseCoroutine(m_coroutines[i]);
                m_coroutines[i] = LuauCoroutine{};
                continue;
            }
            if (kept != i)
            {
                m_coroutines[kept] = m_coroutines[i];
                m_coroutines[i] = LuauCoroutine{};
                PlaceCoroutine(m_coroutines[kept], false, kept);
            }
            ++kept;
        }
        m_coroutines.Resize(kept);
        m_updating = false;
        FlushCoroutines();
        CloseReleased();
    }

    void LuauScriptManager::FlushCoroutines()
    {
        SweepCoroutines(m_coroutines, false, [](const LuauCoroutine& record) { return record.dropped; });
        for (usize i = 0; i < m_pendingCoroutines.Size(); ++i)
        {
            LuauCoroutine& coroutine = m_pendingCoroutines[i];
            if (coroutine.dropped)
            {
                ForgetCoroutine(coroutine, true, i);
                ReleaseCoroutine(coroutine);
                continue;
            }
            m_coroutines.PushBack(coroutine);
            PlaceCoroutine(coroutine, false, m_coroutines.Size() - 1);
        }
        m_pendingCoroutines.Clear();
    }

    void LuauScriptManager::DropCoroutinesOf(ScriptObject* object)
    {
        auto* luau = dynamic_cast<LuauScriptObject*>(object);
        if (luau == nullptr)
            return;
        lua_State* state = luau->Context().State();
        if (state == nullptr || !lua_checkstack(state, 1))
            return;
        lua_rawgeti(state, LUA_REGISTRYINDEX, luau->Reference());
        const void* key = lua_topointer(state, -1);
        lua_pop(state, 1);
        if (key == nullptr)
            return;
        // The owner's records, by its chain. Each is marked; during an update a scheduled one keeps
        // its references until the walk or the flush takes it out, any other lets them go now.
        lua_State** head = m_ownerHeads.Find(key);
        lua_State* thread = head != nullptr ? *head : nullptr;
        while (thread != nullptr)
        {
            bool pending = false;
            LuauCoroutine* coroutine = LocateCoroutine(thread, &pending);
            if (coroutine == nullptr)
                break;
            thread = coroutine->ownerNext;
            MarkDropped(*coroutine);
            if (!m_updating || pending)
                ReleaseCoroutine(*coroutine);
        }
        SweepIfMostlyDropped();
        CloseReleased();
    }

    void LuauScriptManager::DropCoroutinesOfContext(LuauContext* context)
    {
        auto of = [context](const LuauCoroutine& record) { return record.context == context; };
        SweepCoroutines(m_pendingCoroutines, true, of);
        if (m_updating)
        {
            // Released at once: the context's state closes before the walk reaches them.
            for (LuauCoroutine& coroutine : m_coroutines)
            {
                ++m_schedulerWork;
                if (coroutine.context != context)
                    continue;
                MarkDropped(coroutine);
                ReleaseCoroutine(coroutine);
                coroutine.context = nullptr;
            }
        }
        else
            SweepCoroutines(m_coroutines, false, of);
        // The context's dropped coroutines close before its state does.
        CloseReleased();
    }
} // namespace script
