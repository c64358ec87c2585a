// The line debugger: while one exists, engine-resumed call and coroutine threads run with a line
// hook; a stop yields the thread from the hook (the flag tells it from a script's own yield) and
// keeps it paused until the front end resumes it.

#include "LuauInternal.h"

#include <cstring>

namespace script
{
    namespace
    {
        // Locals are offered for this many levels of the paused thread, innermost first.
        constexpr int kMaxLocalLevels = 64;
    } // namespace

    // Contexts that already exist are attached here, after the manager knows of the debugger.
    LuauDebugger::LuauDebugger(LuauScriptManager& manager) : m_manager(manager)
    {
        m_manager.SetDebugger(this);
        for (LuauContext* context : m_manager.Contexts())
            Attach(*context);
    }

    LuauDebugger::~LuauDebugger()
    {
        // Every context is detached before a paused thread is released, because the release can
        // run script code: the thread's pending to-be-closed variables.
        for (LuauContext* context : m_manager.Contexts())
            Detach(*context);
        // A paused call thread goes back to its pool; a paused coroutine stays with its record and
        // the scheduler resumes it at its next update.
        if (m_pausedThread != nullptr && m_pausedContext != nullptr && m_manager.FindCoroutine(m_pausedThread) == nullptr)
            m_pausedContext->ReleaseThread(m_pausedThread);
        m_pausedThread = nullptr;
        m_pausedContext = nullptr;
        m_manager.SetDebugger(nullptr);
    }

    void LuauDebugger::Attach(LuauContext& context) { context.SetDebugger(this); }

    void LuauDebugger::Detach(LuauContext& context)
    {
        // A context that points to another debugger keeps it.
        if (context.Debugger() == this)
            context.SetDebugger(nullptr);
    }

    void LuauDebugger::AddBreakpoint(core::StringView section, i32 line)
    {
        // A section and line pair is stored at most once, so RemoveBreakpoint can stop at its
        // first match.
        if (!HasBreakpoint(section, line))
            m_breakpoints.PushBack(Breakpoint{core::WideString(section), line});
    }

    void LuauDebugger::RemoveBreakpoint(core::StringView section, i32 line)
    {
        for (usize i = 0; i < m_breakpoints.Size(); ++i)
        {
            if (m_breakpoints[i].line == line && m_breakpoints[i].source.View() == section)
            {
                m_breakpoints.RemoveAt(i);
                return;
            }
        }
    }

    bool LuauDebugger::HasBreakpoint(core::StringView source, i32 line) const
    {
        for (const Breakpoint& breakpoint : m_breakpoints)
            if (breakpoint.line == line && breakpoint.source.View() == source)
                return true;
        return false;
    }

    void LuauDebugger::Notify(i32 event)
    {
        // Without a listener the event is dropped, but the pause or resume it tells of still takes
        // place.
        if (m_listener != nullptr)
            m_listener->OnDebuggerEvent(event);
    }

    void LuauDebugger::OnLine(lua_State* thread, lua_Debug* record)
    {
        // One stop is held at a time, and a coroutine that a script resumes itself is not the
        // innermost engine thread, so its lines pass without a stop.
        if (m_pausedThread != nullptr || m_manager.InnermostEngineThread() != thread)
            return;
        const i32 line = record->currentline;
        const i32 depth = StackDepth(thread);
        bool sameStop = false;
        if (m_skipLine != -1 && depth <= m_skipDepth)
        {
            if (line == m_skipLine)
                sameStop = depth == m_skipDepth;
            else
                m_skipLine = -1;
        }
        core::StringView source;
        if (lua_getinfo(thread, "S", record) != 0)
            source = core::StringView(record->short_src);

        i32 reason = -1;
        if (m_pauseRequested)
        {
            m_pauseRequested = false;
            reason = 1;
        }
        else if (m_stepping && (m_stepMode == 1 || depth <= m_stepDepth) && (line != m_stepLine || depth != m_stepDepth))
            reason = 1;
        else if (!sameStop && HasBreakpoint(source, line))
            reason = 0;
        else if (m_pendingBreak)
            reason = m_pendingReason;
        if (reason < 0)
            return;
        // Lua raises an error on a yield across a C call that cannot be continued, such as a
        // table.sort comparison. The stop is remembered instead and taken at the next line event
        // where the thread can yield, even if that line has no breakpoint.
        if (!lua_isyieldable(thread))
        {
            m_pendingBreak = true;
            m_pendingReason = reason;
            return;
        }
        m_pendingBreak = false;
        m_stepping = false;
        m_skipLine = -1;
        m_stopReason = reason;
        m_currentLine = line;
        // Set before the yield, since whoever resumed the thread learns only from this flag,
        // through TakeBreak, that the yield was a stop.
        m_breakIssued = true;
        SnapshotLocalNames(thread);
        // A hook may yield only without values, so the later resume passes none either.
        lua_yield(thread, 0);
    }

    void LuauDebugger::SnapshotLocalNames(lua_State* thread)
    {
        // A thread that yielded from its hook reports its position one instruction early, where a
        // local assigned by the previous line is not yet named: the names are taken here.
        m_localNames.Clear();
        lua_Debug record;
        // Levels are found from the innermost one: the outer ones of a deep recursion are left out.
        for (int level = 0; level < kMaxLocalLevels && lua_getstack(thread, level, &record) != 0; ++level)
        {
            core::Array<core::WideString> names;
            for (int n = 1;; ++n)
            {
                const char* name = lua_getlocal(thread, &record, n);
                if (name == nullptr)
                    break;
                // lua_getlocal pushes the value along with answering the name; only the name is
                // wanted here.
                lua_pop(thread, 1);
                // Unnamed slots are kept too, so that entry n - 1 of the list stays Lua's local n
                // when Locals reads the values.
                names.PushBack(core::WideString(name));
            }
            m_localNames.PushBack(std::move(names));
        }
    }

    void LuauDebugger::TakePausedThread(lua_State* thread, LuauContext& context)
    {
        // The pause is recorded before the listener hears of it, so the listener can ask for the
        // call stack and locals from within the event.
        m_pausedThread = thread;
        m_pausedContext = &context;
        Notify(m_stopReason == 1 ? ScriptDebuggerListener::kStoppedAfterStep : ScriptDebuggerListener::kStoppedAtBreakpoint);
    }

    void LuauDebugger::DropPauseOf(LuauContext& context)
    {
        // A pause held in another context is left alone.
        if (m_pausedContext != &context)
            return;
        m_pausedThread = nullptr;
        m_pausedContext = nullptr;
        m_valueCache.Clear();
        Notify(ScriptDebuggerListener::kFinished);
    }

    void LuauDebugger::Resume(i32 mode)
    {
        if (m_pausedThread == nullptr)
            return;
        // Thread, context and depth are read now because the members are cleared below and the
        // depth changes once the thread runs.
        lua_State* thread = m_pausedThread;
        LuauContext& context = *m_pausedContext;
        const i32 depth = StackDepth(thread);
        m_stepping = mode != 0;
        if (m_stepping)
        {
            m_stepMode = mode;
            m_stepDepth = depth;
            m_stepLine = m_currentLine;
        }
        // Set for every mode, so a plain continue also gets past the breakpoint it stands on.
        m_skipLine = m_currentLine;
        m_skipDepth = depth;
        const bool coroutine = m_manager.FindCoroutine(thread) != nullptr;
        // Must be cleared before the resume: OnLine ignores every line while a thread is paused,
        // so no further stop could happen.
        m_pausedThread = nullptr;
        m_pausedContext = nullptr;
        m_valueCache.Clear();
        Notify(ScriptDebuggerListener::kResumed);

        int status = LUA_OK;
        int results = 0;
        {
            core::ScopedCurrentContext current(&context);
            // The guard opens a call of its own; when it is the outermost, the budget's clock
            // starts here and the time spent paused is not counted.
            LuauCallGuard guard(context);
            LuauRunScope scope(thread);
            context.ArmHook(thread, true);
            // OnLine accepts only the innermost engine thread, so the thread has to be listed
            // while it runs.
            m_manager.PushEngineThread(thread);
            status = lua_resume(thread, coroutine ? nullptr : context.State(), 0, &results);
            m_manager.PopEngineThread();
        }
        // TakeBreak clears the flag, so it is asked only after a yield, and once. The scope above
        // has closed by now, so the listener is told outside the call.
        if (status == LUA_YIELD && TakeBreak())
        {
            TakePausedThread(thread, context);
            return;
        }
        if (coroutine)
        {
            if (status == LUA_YIELD)
            {
                // The script's own yield: the values are discarded and the record stays for the
                // scheduler.
                lua_pop(thread, results);
                return;
            }
            // Looked up again, as the code that just ran may have moved or removed the record.
            LuauCoroutine* record = m_manager.FindCoroutine(thread);
            if (record != nullptr && m_manager.ClassifyCoroutineResume(*record, status))
                m_manager.RemoveCoroutineOf(thread);
            Notify(ScriptDebuggerListener::kFinished);
            return;
        }
        if (status != LUA_YIELD)
            status = LuauContext::FinishCallThread(thread, status);
        // LUA_OK is 0 and LUA_YIELD is 1, so only error codes pass. The report comes before the
        // release, which resets the thread holding the error.
        if (status > LUA_YIELD)
            context.ReportThreadError(thread, ScriptDiagnostic::kRunError, "debug");
        context.ReleaseThread(thread);
        Notify(ScriptDebuggerListener::kFinished);
    }

    core::Array<ScriptStackFrame> LuauDebugger::CallStack()
    {
        if (m_pausedThread == nullptr)
            return core::Array<ScriptStackFrame>();
        core::Array<ScriptStackFrame> frames = LuauContext::CaptureStack(m_pausedThread);
        // The thread's own position lags after a yield from the hook, so the innermost frame takes
        // the line noted at the stop.
        if (!frames.IsEmpty())
            frames[0].line = m_currentLine;
        return frames;
    }

    core::Array<DebugVariable> LuauDebugger::Locals(i32 frameLevel)
    {
        core::Array<DebugVariable> variables;
        lua_Debug record;
        if (m_pausedThread == nullptr || frameLevel < 0 || lua_getstack(m_pausedThread, frameLevel, &record) == 0)
            return variables;
        // Levels past those named at the stop, such as level 64 and beyond, give an empty list.
        if (usize(frameLevel) >= m_localNames.Size())
            return variables;
        const core::Array<core::WideString>& names = m_localNames[usize(frameLevel)];
        for (usize n = 0; n < names.Size() && lua_checkstack(m_pausedThread, 2); ++n)
        {
            // Lua counts locals from 1. The name answered now is only tested for null; the one
            // shown comes from the snapshot.
            if (lua_getlocal(m_pausedThread, &record, int(n + 1)) == nullptr)
                break;
            DebugVariable variable;
            variable.name = names[n];
            StackValueText(*this, m_pausedThread, -1, variable);
            lua_pop(m_pausedThread, 1);
            // Lua puts the names of internal slots in parentheses, such as "(temporary)"; they are
            // read to keep the count but not shown.
            if (names[n].Size() > 0 && names[n][0] != '(')
                variables.PushBack(std::move(variable));
        }
        return variables;
    }

    u64 LuauDebugger::CacheValue(const core::Variant& value)
    {
        // Ids keep counting up when the cache is cleared, so an id from an earlier stop finds
        // nothing instead of another value.
        const u64 id = m_nextValueId++;
        m_valueCache.PushBack(CachedValue{id, value});
        return id;
    }

    core::Array<DebugVariable> LuauDebugger::Children(u64 childrenId)
    {
        core::Array<DebugVariable> variables;
        const core::Variant* value = nullptr;
        for (const CachedValue& cached : m_valueCache)
            if (cached.id == childrenId)
                value = &cached.value;
        // An unknown id or an empty value has no members.
        if (value == nullptr || value->Type() == nullptr)
            return variables;
        // The cache may grow while the children are described: work on a copy.
        const core::Variant owner = *value;
        const core::TypeInfo* type = owner.Type();
        const core::ObjectRef object = owner.AsObjectRef();
        for (u32 i = 0; i < type->propertyCount; ++i)
        {
            const core::PropertyInfo& property = type->properties[i];
            // Collections and properties without a getter are left out.
            if ((property.flags & core::kPropertyCollection) != 0 || property.Get == nullptr)
                continue;
            DebugVariable variable;
            variable.name = core::WideString(property.name);
            core::Variant member;
            // For a null object the members are still listed, with an empty value.
            if (!object.IsNull())
                property.Get(member, object);
            ValueText(*this, member, variable);
            // Set after ValueText, so the property's declared type is shown even where the value
            // is empty.
            variable.type = core::WideString(ReflectedTypeName(property.type));
            variables.PushBack(std::move(variable));
        }
        return variables;
    }
} // namespace script
