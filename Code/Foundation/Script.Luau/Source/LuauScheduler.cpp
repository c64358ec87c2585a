// Engine-scheduled coroutines: startCoroutine queues a thread, waitSeconds and waitUntil yield it,
// and UpdateCoroutines resumes each once a frame in start order.

#include "LuauInternal.h"
#include "LuauProtect.h"

namespace script
{
    void LuauScriptManager::AddCoroutine(const LuauCoroutine& coroutine)
    {
        if (m_updating)
            m_pendingCoroutines.PushBack(coroutine);
        else
            m_coroutines.PushBack(coroutine);
    }

    LuauCoroutine* LuauScriptManager::FindCoroutine(lua_State* thread)
    {
        for (LuauCoroutine& coroutine : m_coroutines)
            if (coroutine.thread == thread)
                return &coroutine;
        for (LuauCoroutine& coroutine : m_pendingCoroutines)
            if (coroutine.thread == thread)
                return &coroutine;
        return nullptr;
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
                closing.context->ReportThreadError(closing.thread, ScriptDiagnostic::kRunError, "coroutine");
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
        coroutine.context->ReportThreadError(coroutine.thread, ScriptDiagnostic::kRunError, "coroutine");
        return true;
    }

    bool LuauScriptManager::ResumeCoroutine(LuauCoroutine& coroutine)
    {
        if (coroutine.dropped || coroutine.context == nullptr)
            return true;
        LuauContext& context = *coroutine.context;
        lua_State* thread = coroutine.thread;
        context.ArmHook(thread, m_debugger != nullptr);
        int status = LUA_OK;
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
        // The record may have moved (a coroutine started from inside went to the pending list,
        // which never moves the scheduled one): find it again by its thread.
        LuauCoroutine* record = FindCoroutine(thread);
        if (record == nullptr)
            return true;
        return ClassifyCoroutineResume(*record, status);
    }

    void LuauScriptManager::RemoveCoroutineOf(lua_State* thread)
    {
        for (usize i = 0; i < m_coroutines.Size(); ++i)
        {
            if (m_coroutines[i].thread != thread)
                continue;
            if (m_updating)
            {
                m_coroutines[i].dropped = true;
                ReleaseCoroutine(m_coroutines[i]);
            }
            else
            {
                ReleaseCoroutine(m_coroutines[i]);
                m_coroutines.RemoveAt(i);
            }
            CloseReleased();
            return;
        }
    }

    void LuauScriptManager::UpdateCoroutines(f64 dt)
    {
        if (m_updating)
            return;
        m_updating = true;
        auto remove = [this](usize index) {
            ReleaseCoroutine(m_coroutines[index]);
            m_coroutines.RemoveAt(index);
        };
        for (usize i = 0; i < m_coroutines.Size();)
        {
            LuauCoroutine* coroutine = &m_coroutines[i];
            if (coroutine->dropped || (m_debugger != nullptr && m_debugger->PausedThread() == coroutine->thread))
            {
                ++i;
                continue;
            }
            bool resume = false;
            if (!coroutine->started)
            {
                coroutine->started = true;
                if (ResumeCoroutine(*coroutine))
                {
                    remove(i);
                    continue;
                }
                coroutine = &m_coroutines[i];
                const bool paused = m_debugger != nullptr && m_debugger->PausedThread() == coroutine->thread;
                if (paused || coroutine->predicateRef != LUA_NOREF)
                {
                    if (coroutine->dropped)
                        remove(i);
                    else
                        ++i;
                    continue;
                }
                coroutine->wait -= dt;
                resume = coroutine->wait <= 0.0;
            }
            else if (coroutine->predicateRef != LUA_NOREF)
            {
                LuauContext& context = *coroutine->context;
                lua_State* state = context.State();
                int status = LUA_ERRMEM;
                if (lua_checkstack(state, 2))
                {
                    lua_rawgeti(state, LUA_REGISTRYINDEX, coroutine->predicateRef);
                    LuauCallGuard guard(context);
                    LuauRunScope scope(state);
                    context.ArmHook(state, false);
                    status = lua_pcall(state, 0, 1, 0);
                }
                coroutine = &m_coroutines[i];
                if (status != LUA_OK)
                {
                    if (status == LUA_ERRMEM && lua_gettop(state) == 0)
                        PushText(state, "not enough memory");
                    context.ReportTopError(ScriptDiagnostic::kRunError, "coroutine");
                    remove(i);
                    continue;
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
            if (resume)
            {
                if (ResumeCoroutine(m_coroutines[i]))
                {
                    remove(i);
                    continue;
                }
            }
            if (m_coroutines[i].dropped)
                remove(i);
            else
                ++i;
        }
        m_updating = false;
        FlushCoroutines();
        CloseReleased();
    }

    void LuauScriptManager::FlushCoroutines()
    {
        for (usize i = 0; i < m_coroutines.Size();)
        {
            if (m_coroutines[i].dropped)
            {
                ReleaseCoroutine(m_coroutines[i]);
                m_coroutines.RemoveAt(i);
            }
            else
                ++i;
        }
        for (const LuauCoroutine& coroutine : m_pendingCoroutines)
            m_coroutines.PushBack(coroutine);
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
        for (usize i = 0; i < m_pendingCoroutines.Size();)
        {
            if (m_pendingCoroutines[i].owner == key)
            {
                ReleaseCoroutine(m_pendingCoroutines[i]);
                m_pendingCoroutines.RemoveAt(i);
            }
            else
                ++i;
        }
        for (usize i = 0; i < m_coroutines.Size();)
        {
            if (m_coroutines[i].owner != key)
            {
                ++i;
                continue;
            }
            if (m_updating)
            {
                m_coroutines[i].dropped = true;
                ++i;
            }
            else
            {
                ReleaseCoroutine(m_coroutines[i]);
                m_coroutines.RemoveAt(i);
            }
        }
        CloseReleased();
    }
} // namespace script
