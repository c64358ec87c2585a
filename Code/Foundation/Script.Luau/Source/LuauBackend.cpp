/*
 * Runs scripts for the engine through the Lua C API: a manager keeps the limits, the bound types
 * and the list of contexts, and a context owns one virtual machine state. An engine call finds its
 * function on the main state, pushes the arguments there, and ProtectedCall moves them to a pooled
 * thread and brings one result or error text back. The call depth, the call clock and the count
 * hook together stop a call past its budget, while Allocate keeps the memory cap. Values are
 * pushed and read under Protect, because a Lua error raised outside a protected call aborts the
 * process.
 */
#include "LuauInternal.h"
#include "LuauProtect.h"

#include "Script/RegisterTypes.h"
#include "Script/ScriptBackendRegistry.h"
#include "ScriptFacades/Facades.h"
#include "Serialization/Serializer.h"

#include "Core/Log.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Platform/Platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace script
{
    namespace
    {
        // Engine calls into script and back nest at most this deep (each level holds native frames).
        constexpr i32 kMaxCallDepth = 64;
        // A failure's report names at most this many frames, innermost first.
        constexpr usize kMaxReportedFrames = 32;

        // Gives an empty view for anything but a string or a number, so an error raised with a
        // table has no text. The view points into the virtual machine's own string, so it must be
        // copied before the value is popped. A number is turned into a string in its stack slot by
        // lua_tolstring.
        core::StringView ViewOf(lua_State* state, int index)
        {
            size_t size = 0;
            const char* text = lua_type(state, index) == LUA_TSTRING || lua_type(state, index) == LUA_TNUMBER
                                   ? lua_tolstring(state, index, &size)
                                   : nullptr;
            return text != nullptr ? core::StringView(text, size) : core::StringView();
        }

        // Makes the zero-terminated copy that the C API needs, since a view need not end in a
        // zero. A name with a zero byte inside is cut there by the calls that take c_str().
        std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

        // ---- The library set ------------------------------------------------------------------

        int Print(lua_State* state)
        {
            const int count = lua_gettop(state);
            core::WideString text;
            for (int i = 1; i <= count; ++i)
            {
                size_t size = 0;
                // luaL_tolstring takes values of other types too and honours __tostring. It pushes
                // the text it makes, so the pop must wait until the text is appended, and without
                // the pop the stack would grow by one slot per argument.
                const char* part = luaL_tolstring(state, i, &size);
                if (i > 1)
                    text.AppendChar('\t');
                text.Append(part, size);
                lua_pop(state, 1);
            }
            // The script's log line, cut past kMaxScriptLogLineBytes as Log.info cuts it.
            Log::Info(std::move(text));
            return 0;
        }

        // The collector as scripts may drive it: a full cycle, or the heap size in kilobytes.
        int CollectGarbageOption(lua_State* state)
        {
            const char* option = luaL_optstring(state, 1, "collect");
            if (std::strcmp(option, "collect") == 0)
            {
                lua_gc(state, LUA_GCCOLLECT);
                lua_pushinteger(state, 0);
                return 1;
            }
            if (std::strcmp(option, "count") == 0)
            {
                // The virtual machine reports whole kilobytes and the remaining bytes separately:
                // a heap of 2560 bytes gives 2 and 512, so 2 + 512 / 1024 = 2.5. Options such as
                // "stop" fall through to the error below, so a script cannot switch the collector
                // off.
                lua_pushnumber(state, f64(lua_gc(state, LUA_GCCOUNT)) + f64(lua_gc(state, LUA_GCCOUNTB)) / 1024.0);
                return 1;
            }
            return luaL_error(state, "collectgarbage must be called with 'count' or 'collect'");
        }

        // setmetatable without finalizers: a script __gc would run with the budget's hook off.
        int SetMetatable(lua_State* state)
        {
            luaL_checktype(state, 1, LUA_TTABLE);
            const int type = lua_type(state, 2);
            // An explicit nil removes the metatable, but a missing second argument has type
            // LUA_TNONE and is refused, as in the standard function.
            luaL_argexpected(state, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table");
            if (luaL_getmetafield(state, 1, "__metatable") != LUA_TNIL)
                return luaL_error(state, "cannot change a protected metatable");
            if (type == LUA_TTABLE)
            {
                lua_pushliteral(state, "__gc");
                // Read raw, so an __index on the metatable itself plays no part. Looking once is
                // enough: Lua marks an object for finalization only if __gc is present when the
                // metatable is set, and a field added later has no effect.
                const bool finalizer = lua_rawget(state, 2) != LUA_TNIL;
                lua_pop(state, 1);
                if (finalizer)
                    return luaL_error(state, "setmetatable: a __gc metamethod is not supported");
            }
            // Drops extra arguments, so that the metatable or nil is on top. lua_setmetatable pops
            // it, which leaves the first argument as the value to return.
            lua_settop(state, 2);
            lua_setmetatable(state, 1);
            return 1;
        }

        // ---- Coroutines resumed by scripts ---------------------------------------------------------
        // coroutine.resume, coroutine.close and the functions coroutine.wrap makes run script code
        // on another state: while they do, that state is on the thread's chain for the budget's
        // watchdog, with its hook set as the running call's budget stands (line events kept).

        void ArmResumed(lua_State* state, lua_State* thread)
        {
            // Hooks belong to a single Lua state, so the caller's hook does not act on a coroutine
            // it resumes. With the budget already spent the coroutine gets a count hook that stops
            // it at once; otherwise just its line events are kept.
            if (LuauContext* context = ContextOf(state))
                context->ArmHook(thread, (lua_gethookmask(thread) & LUA_MASKLINE) != 0);
        }

        // coroutine.resume and coroutine.close: the library's own function (upvalue 1) on the
        // running call's stack.
        int RunOnCoroutine(lua_State* state)
        {
            // The library's function is called directly as a C function, not through lua_call, so
            // it works on the same arguments and its results are returned as they are. A first
            // argument that is no coroutine is left to the library's own check, which words the
            // error.
            const lua_CFunction library = lua_tocfunction(state, lua_upvalueindex(1));
            lua_State* thread = lua_tothread(state, 1);
            if (thread == nullptr)
                return library(state);
            ArmResumed(state, thread);
            LuauRunScope scope(thread);
            return library(state);
        }

        // A function coroutine.wrap made: calls the library's (upvalue 1), which resumes upvalue 2.
        int CallWrapped(lua_State* state)
        {
            lua_State* thread = lua_tothread(state, lua_upvalueindex(2));
            ArmResumed(state, thread);
            LuauRunScope scope(thread);
            // Puts the function below the arguments: a call with a and b has the stack a, b, then
            // function, a, b, and the top of 3 minus 1 gives 2 arguments. lua_call removes them
            // all, so what is left on the stack afterwards is exactly the results.
            lua_pushvalue(state, lua_upvalueindex(1));
            lua_insert(state, 1);
            lua_call(state, lua_gettop(state) - 1, LUA_MULTRET);
            return lua_gettop(state);
        }

        // Calls the library's coroutine.wrap (upvalue 1) and returns CallWrapped in place of the
        // function it made. The closure holds that function and its coroutine; without the
        // coroutine at hand, CallWrapped could neither set its hook nor put it on the chain the
        // watchdog follows.
        int Wrap(lua_State* state)
        {
            lua_pushvalue(state, lua_upvalueindex(1));
            lua_insert(state, 1);
            lua_call(state, lua_gettop(state) - 1, 1);
            // The library's function keeps its coroutine as its only upvalue.
            lua_getupvalue(state, -1, 1);
            // lua_getupvalue pushes nothing when the function has no such upvalue. The top is then
            // the function itself, and this check turns that into an error instead of a closure
            // with a wrong second upvalue.
            luaL_argcheck(state, lua_type(state, -1) == LUA_TTHREAD, 1, "no coroutine to wrap");
            lua_pushcclosure(state, &CallWrapped, 2);
            return 1;
        }

        // Needs the coroutine library to be open already, since it takes each function from the
        // library's table and stores it as upvalue 1 of its replacement. Of the three names only
        // "wrap" begins with w, so the first letter picks between Wrap and RunOnCoroutine.
        void WrapCoroutineLibrary(lua_State* state)
        {
            lua_getglobal(state, LUA_COLIBNAME);
            for (const char* name : {"resume", "close", "wrap"})
            {
                lua_getfield(state, -1, name);
                lua_pushcclosure(state, name[0] == 'w' ? &Wrap : &RunOnCoroutine, 1);
                lua_setfield(state, -2, name);
            }
            lua_pop(state, 1);
        }

        // ---- xpcall -------------------------------------------------------------------------------
        // The virtual machine runs a message handler with hooks off when the error came from a
        // hook, as the budget's stop does: past the budget the script's handler is not run and the
        // error goes on as raised.

        int GuardedHandler(lua_State* state)
        {
            LuauContext* context = ContextOf(state);
            // Asked when the handler runs, not when xpcall is called, because the budget may run
            // out in between. The error value is on top of the stack, so answering 1 hands it on
            // unchanged as the handler's result.
            if (context != nullptr && context->BudgetSpent())
                return lua_gettop(state) > 0 ? 1 : 0;
            lua_pushvalue(state, lua_upvalueindex(1));
            lua_insert(state, 1);
            lua_call(state, lua_gettop(state) - 1, 1);
            return 1;
        }

        // Ends an xpcall both when lua_pcallk returns and, as its continuation, when the protected
        // function yielded and was resumed; in that case LUA_YIELD means success. `extra` is the
        // number of slots below the answer. On failure the error is on top, so false and a copy of
        // it are pushed and returned.
        int FinishProtectedCall(lua_State* state, int status, lua_KContext extra)
        {
            if (status != LUA_OK && status != LUA_YIELD)
            {
                lua_pushboolean(state, 0);
                lua_pushvalue(state, -2);
                return 2;
            }
            return lua_gettop(state) - int(extra);
        }

        // Lays out the stack so that the answer is ready when the call ends. For xpcall(f, h, a)
        // the count is 3: f, guard, a becomes f, guard, a, true, f, and the rotation gives f,
        // guard, true, f, a. The call takes count - 2 = 1 argument and leaves its results after
        // true. The top minus the 2 slots of f and guard is then true plus the results.
        int ProtectedCallWithHandler(lua_State* state)
        {
            const int count = lua_gettop(state);
            luaL_checktype(state, 2, LUA_TFUNCTION);
            lua_pushvalue(state, 2);
            lua_pushcclosure(state, &GuardedHandler, 1);
            lua_replace(state, 2);
            lua_pushboolean(state, 1);
            lua_pushvalue(state, 1);
            lua_rotate(state, 3, 2);
            const int status = lua_pcallk(state, count - 2, LUA_MULTRET, 2, 2, &FinishProtectedCall);
            return FinishProtectedCall(state, status, 2);
        }

        // Opens one library as a global. luaL_requiref also leaves the library's table on the
        // stack, and the pop keeps the stack level over a series of such calls.
        void Open(lua_State* state, const char* name, lua_CFunction open)
        {
            luaL_requiref(state, name, open, 1);
            lua_pop(state, 1);
        }

        void SetGlobalNil(lua_State* state, const char* name)
        {
            lua_pushnil(state);
            lua_setglobal(state, name);
        }

        // Builds what scripts find as globals, and the order matters: the libraries come first,
        // then the wrappers that take functions out of them, then the replacements and removals,
        // which opening the base library later would undo. The io, package and debug libraries are
        // not opened here. It can raise errors, so the constructor runs it under Protect.
        int OpenLibrarySet(lua_State* state)
        {
            Open(state, LUA_GNAME, luaopen_base);
            Open(state, LUA_COLIBNAME, luaopen_coroutine);
            Open(state, LUA_TABLIBNAME, luaopen_table);
            Open(state, LUA_STRLIBNAME, luaopen_string);
            Open(state, LUA_MATHLIBNAME, luaopen_math);
            Open(state, LUA_UTF8LIBNAME, luaopen_utf8);
            WrapCoroutineLibrary(state);
            BoundLibraryLoops(state);
            lua_register(state, "xpcall", &ProtectedCallWithHandler);
            // The first two read files and load takes binary chunks as well as text, so with them
            // a script could bring in code that did not pass through LoadChunk. string.dump, which
            // makes binary chunks, is removed right after.
            for (const char* name : {"dofile", "loadfile", "load", "warn"})
                SetGlobalNil(state, name);
            lua_getglobal(state, LUA_STRLIBNAME);
            lua_pushnil(state);
            lua_setfield(state, -2, "dump");
            lua_pop(state, 1);
            lua_register(state, "print", &Print);
            lua_register(state, "collectgarbage", &CollectGarbageOption);
            lua_register(state, "setmetatable", &SetMetatable);
            // os: the clock and calendar functions only.
            lua_pushcfunction(state, luaopen_os);
            // Opened without luaL_requiref, so the full table does not become a global at any
            // point. Four functions are copied into a new table, which becomes os, and the full
            // one is popped; os.execute, os.exit and os.remove stay out of the scripts' reach.
            lua_call(state, 0, 1);
            lua_createtable(state, 0, 4);
            for (const char* name : {"clock", "date", "difftime", "time"})
            {
                lua_getfield(state, -2, name);
                lua_setfield(state, -2, name);
            }
            lua_setglobal(state, "os");
            lua_pop(state, 1);
            return 0;
        }

        // ---- Coroutine globals ------------------------------------------------------------------

        LuauContext* UpvalueContext(lua_State* state)
        {
            // The pointer is the light userdata that RegisterCoroutineGlobals stored. It stays
            // valid for as long as a script can call the function, because the context closes the
            // state when it is destroyed.
            return static_cast<LuauContext*>(lua_touserdata(state, lua_upvalueindex(1)));
        }

        // Hands a new thread with the function on its stack to the manager; the function itself is
        // not resumed here, so startCoroutine gives no result. An optional table as second
        // argument is noted as the owner by its address alone, which does not keep that table
        // alive.
        int StartCoroutine(lua_State* state)
        {
            LuauContext* context = UpvalueContext(state);
            if (lua_type(state, 1) != LUA_TFUNCTION)
                return luaL_error(state, "startCoroutine expects a function");
            lua_State* thread = lua_newthread(state);
            // The registry reference keeps the thread from being collected while it waits, and
            // luaL_ref pops it from this stack. The record carries the reference so that it can be
            // released later.
            const int threadRef = luaL_ref(state, LUA_REGISTRYINDEX);
            lua_pushvalue(state, 1);
            lua_xmove(state, thread, 1);
            LuauCoroutine coroutine;
            coroutine.context = context;
            coroutine.thread = thread;
            coroutine.threadRef = threadRef;
            coroutine.owner = lua_gettop(state) >= 2 && lua_type(state, 2) == LUA_TTABLE ? lua_topointer(state, 2) : nullptr;
            context->Manager().AddCoroutine(coroutine);
            return 0;
        }

        // Works only on a thread the manager knows: the calling state itself is looked up, so a
        // call from a plain function, or from a coroutine that a script made inside a scheduled
        // one, ends in the error.
        int WaitSeconds(lua_State* state)
        {
            LuauContext* context = UpvalueContext(state);
            LuauCoroutine* coroutine = context->Manager().FindCoroutine(state);
            if (coroutine == nullptr)
                return luaL_error(state, "waitSeconds outside a startCoroutine coroutine");
            // A value that is not a number reads as 0, so waitSeconds() asks for no waiting time.
            // A predicate from an earlier waitUntil is released next, so that the coroutine waits
            // for the time alone and the registry slot can be used again.
            coroutine->wait = lua_tonumberx(state, 1, nullptr);
            if (coroutine->predicateRef != LUA_NOREF)
                luaL_unref(state, LUA_REGISTRYINDEX, coroutine->predicateRef);
            coroutine->predicateRef = LUA_NOREF;
            return lua_yield(state, 0);
        }

        int WaitUntil(lua_State* state)
        {
            LuauContext* context = UpvalueContext(state);
            LuauCoroutine* coroutine = context->Manager().FindCoroutine(state);
            if (coroutine == nullptr || lua_type(state, 1) != LUA_TFUNCTION)
                return luaL_error(state, "waitUntil expects a predicate, inside a coroutine");
            lua_pushvalue(state, 1);
            const int reference = luaL_ref(state, LUA_REGISTRYINDEX);
            // The record may have moved while the reference grew the registry: find it again.
            coroutine = context->Manager().FindCoroutine(state);
            // The earlier predicate is released only once the new reference exists. luaL_ref can
            // raise an out-of-memory error, and the record then still holds a valid reference.
            // Setting the wait to 0 below clears a time left by waitSeconds.
            if (coroutine->predicateRef != LUA_NOREF)
                luaL_unref(state, LUA_REGISTRYINDEX, coroutine->predicateRef);
            coroutine->predicateRef = reference;
            coroutine->wait = 0.0;
            return lua_yield(state, 0);
        }

        struct ChunkReader
        {
            const char* bytes;
            size_t size;
        };

        // lua_dump calls this repeatedly with consecutive pieces of the binary chunk, so the bytes
        // are appended and not assigned. Returning 0 asks for the next piece; another value would
        // end the dump with an error.
        int WriteDump(lua_State*, const void* data, size_t size, void* userData)
        {
            auto* bytes = static_cast<core::Array<u8>*>(userData);
            const auto* from = static_cast<const u8*>(data);
            for (size_t i = 0; i < size; ++i)
                bytes->PushBack(from[i]);
            return 0;
        }
    } // namespace

    // ---- Contexts ---------------------------------------------------------------------------------

    LuauContext* ContextOf(lua_State* state)
    {
        // The constructor stores the pointer in the main state's extra space, and Lua copies that
        // space into each thread made from the state. So the lookup works for pooled threads and
        // coroutines alike without a table.
        return state != nullptr ? *static_cast<LuauContext**>(lua_getextraspace(state)) : nullptr;
    }

    i32 StackDepth(lua_State* thread)
    {
        // lua_getstack walks from the innermost level, so the depth is searched for: doubling to
        // a level past the bottom, then halving between the last level found and that one.
        lua_Debug record;
        // Without a running function there is no level 0, and the search below would wrongly
        // answer 1.
        if (lua_getstack(thread, 0, &record) == 0)
            return 0;
        i32 found = 0;
        i32 beyond = 1;
        while (lua_getstack(thread, beyond, &record) != 0)
        {
            found = beyond;
            beyond *= 2;
        }
        // Here `found` exists and `beyond` does not. With 6 levels, 0 to 5, the doubling stops at
        // found 4 and beyond 8; the halving tries 6, which fails, then 5, which exists, and ends
        // with 5 and 6. Levels count from 0, so the answer is 5 + 1 = 6.
        while (beyond - found > 1)
        {
            const i32 middle = found + (beyond - found) / 2;
            if (lua_getstack(thread, middle, &record) != 0)
                found = middle;
            else
                beyond = middle;
        }
        return found + 1;
    }

    // The allocator of the context's state: it frees, grows and shrinks blocks and keeps
    // m_bytesInUse in step. It reads the cap from the manager, so m_manager must be set before
    // lua_newstate runs. When growth is refused with null, the virtual machine tries a full
    // collection and then raises its memory error.
    void* LuauContext::Allocate(void* userData, void* block, size_t oldSize, size_t newSize)
    {
        auto* context = static_cast<LuauContext*>(userData);
        // A new block's old size is a type code, not a size.
        if (block == nullptr)
            oldSize = 0;
        if (newSize == 0)
        {
            std::free(block);
            context->m_bytesInUse -= oldSize;
            return nullptr;
        }
        if (newSize > oldSize)
        {
            const u64 cap = context->m_manager->Limits().memoryBytes;
            const u64 growth = newSize - oldSize;
            // Compares without adding, so that no sum can overflow; the first test keeps cap -
            // growth from wrapping. With a cap of 8388608 and 8388000 in use, a growth of 1000 is
            // refused, as 8388000 exceeds 8387608, while 600 passes. Shrinking is not tested, so
            // it works even after the cap was lowered below the use.
            if (growth > cap || context->m_bytesInUse > cap - growth)
                return nullptr;
        }
        void* grown = std::realloc(block, newSize);
        if (grown == nullptr)
            return nullptr;
        // Counted only after realloc succeeded, since on failure the old block and its count both
        // stay. Adding before subtracting keeps the unsigned sum from wrapping when a block
        // shrinks: 1000 + 40 - 100 = 940.
        context->m_bytesInUse = context->m_bytesInUse + newSize - oldSize;
        return grown;
    }

    // False outside a call, so a hook left from an earlier call stops nothing. Once the time is
    // exceeded the answer is kept in m_budgetSpent until the outermost call ends, even if
    // HoldCallClock moves the start later. At 10,000,000 ticks a second, 250,000 ticks are 0.025
    // s, which is past a budget of 0.02 s.
    bool LuauContext::BudgetSpent()
    {
        if (m_callDepth <= 0)
            return false;
        if (m_budgetSpent)
            return true;
        const f64 elapsed = f64(platform::PerformanceCounter() - m_callStart) / f64(platform::PerformanceFrequency());
        m_budgetSpent = elapsed > m_manager->Limits().budgetSeconds;
        return m_budgetSpent;
    }

    void LuauContext::Enter(bool cleanup)
    {
        // Only the outermost call starts the clock. A script that calls into the engine and is
        // called back from there goes on spending the same budget, so nesting cannot win more
        // time.
        if (m_callDepth++ == 0)
        {
            const i64 now = platform::PerformanceCounter();
            // A call renews the clean-up budget (not within a clean-up scope, whose clean-ups
            // share one); a clean-up starts as far back as the clean-ups since then reach, so
            // that together they end at one budget.
            if (!cleanup && !m_manager->InCleanup())
                m_cleanupTicks = 0;
            m_cleaning = cleanup;
            // With a budget of 1 s, a clean-up after earlier ones that took 0.4 s starts its clock
            // 0.4 s in the past and has 0.6 s left.
            m_callStart = cleanup ? now - m_cleanupTicks : now;
            m_budgetSpent = false;
            // Released, so that a watchdog that reads them also sees the count's last even value.
            m_watchedStart.store(m_callStart, std::memory_order_release);
            m_watchedThread.store(platform::CurrentThreadId(), std::memory_order_release);
            // The count is odd while a call runs and even between calls. It is raised after the
            // start and the thread are stored, so a reader that sees the odd count also sees the
            // values that belong to it.
            m_callCount.store(m_callCount.load(std::memory_order_relaxed) + 1, std::memory_order_release);
            // Its deadline may come before the watchdog's next look, planned for a whole budget.
            if (cleanup && m_cleanupTicks > 0)
                m_manager->Watchdog().Poke();
        }
    }

    void LuauContext::LeaveCall()
    {
        if (--m_callDepth == 0)
        {
            // m_callStart was already set back by the earlier clean-ups, so this difference is the
            // new total and not an addition: 0.4 s before and 0.3 s now give 0.7 s. It must be
            // taken before m_cleaning is cleared.
            if (m_cleaning)
                m_cleanupTicks = platform::PerformanceCounter() - m_callStart;
            m_cleaning = false;
            m_budgetSpent = false;
            m_callCount.store(m_callCount.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        }
    }

    // Moves the running call's start later, so that time spent elsewhere is not charged to it: a
    // start at 100 held for 40 ticks becomes 140, and at 200 the call has used 60. It does nothing
    // without a call, for zero or negative ticks, or when another thread runs the call.
    void LuauContext::HoldCallClock(i64 ticks)
    {
        if (m_callDepth <= 0 || ticks <= 0 || m_watchedThread.load(std::memory_order_relaxed) != platform::CurrentThreadId())
            return;
        m_callStart += ticks;
        // The watchdog may read either start: the earlier one only interrupts early, and the hook
        // then finds the call within its budget.
        m_watchedStart.store(m_callStart, std::memory_order_release);
    }

    bool LuauContext::ReadCallClock(CallClock& clock) const
    {
        // The start and thread belong to the call counted when the count reads the same after them.
        const u64 before = m_callCount.load(std::memory_order_acquire);
        // An even count means that no call is running, so there is no deadline to read.
        if ((before & 1) == 0)
            return false;
        clock.call = before;
        clock.start = m_watchedStart.load(std::memory_order_acquire);
        clock.threadId = m_watchedThread.load(std::memory_order_acquire);
        // A call that ended or began during the reads has changed the count, and the values may
        // then belong to two different calls. The answer is false in that case, and `clock` must
        // not be used although its fields were written.
        return m_callCount.load(std::memory_order_relaxed) == before;
    }

    void LuauContext::Hook(lua_State* state, lua_Debug* record)
    {
        LuauContext* context = ContextOf(state);
        if (context == nullptr)
            return;
        // Two kinds of events share this hook: count events stop a call that is past its budget,
        // line events go to the debugger. A stop does not return from RaiseBudgetStop, so the
        // debugger is not asked after it.
        if (record->event == LUA_HOOKCOUNT)
        {
            if (!context->BudgetSpent())
            {
                // Armed for a call that has ended, or by an interruption meant for another
                // context on this thread: back to the hook the state had.
                const int lines = lua_gethookmask(state) & LUA_MASKLINE;
                lua_sethook(state, lines != 0 ? &LuauContext::Hook : nullptr, lines, 0);
                return;
            }
            RaiseBudgetStop(state);
        }
        if (record->event == LUA_HOOKLINE && context->m_debugger != nullptr)
            context->m_debugger->OnLine(state, record);
    }

    // Ends the running script code with an error and does not return. It needs a state whose
    // context is set, as the result of ContextOf is used without a test. The number of the stopped
    // call is noted before the error is raised.
    void LuauContext::RaiseBudgetStop(lua_State* state)
    {
        LuauContext* context = ContextOf(state);
        context->m_stoppedCall.store(context->m_callCount.load(std::memory_order_relaxed), std::memory_order_relaxed);
        // Past the budget every instruction of this thread raises again, so that a script's
        // pcall cannot catch the stop and run on.
        lua_sethook(state, &LuauContext::Hook, lua_gethookmask(state) | LUA_MASKCOUNT, 1);
        // Placed at the script line that ran: the running function's when the hook stopped it,
        // else its caller's (a library function of ours that counts its work). A to-be-closed
        // handler run by a thread's reset has no script caller, so the caller's place is no help.
        char where[160] = "";
        lua_Debug record;
        for (int level = 0; level < 2; ++level)
        {
            // A C function has no current line and reports -1, so the loop passes over it to its
            // caller at level 1. With no script line at either level `where` stays empty and the
            // message has no place.
            if (lua_getstack(state, level, &record) != 0 && lua_getinfo(state, "Sl", &record) != 0 && record.currentline > 0)
            {
                std::snprintf(where, sizeof(where), "%s:%d: ", record.short_src, record.currentline);
                break;
            }
        }
        char text[256];
        std::snprintf(text, sizeof(text), "%sscript call stopped: ran past its %.1f s budget", where,
                      context->m_manager->Limits().budgetSeconds);
        // lua_pushstring copies the text, which it must, because the buffers of this function are
        // gone once lua_error has unwound.
        lua_pushstring(state, text);
        lua_error(state);
        // luaL_error unwinds; the virtual machine's own declaration does not say so.
        __builtin_unreachable();
    }

    // Sets the hook to fit the moment. Before the budget is spent and without line events the mask
    // is 0 and the hook is removed, so a plain call runs without hook costs. Once the budget is
    // spent the count of 1 makes the first instruction raise the stop.
    void LuauContext::ArmHook(lua_State* thread, bool lines)
    {
        const int mask = (lines ? LUA_MASKLINE : 0) | (BudgetSpent() ? LUA_MASKCOUNT : 0);
        lua_sethook(thread, mask != 0 ? &LuauContext::Hook : nullptr, mask, 1);
    }

    // Leaves m_state null when the state or its libraries cannot be made, and CreateContext then
    // answers null. The extra space is filled before the setup, since functions that use ContextOf
    // depend on it. The manager learns of the context last, so it lists only contexts that are
    // fully set up.
    LuauContext::LuauContext(core::Ref<LuauScriptManager> manager) : m_manager(std::move(manager))
    {
        m_state = lua_newstate(&LuauContext::Allocate, this);
        if (m_state == nullptr)
            return;
        *static_cast<LuauContext**>(lua_getextraspace(m_state)) = this;
        m_manager->Watchdog().Watch(this);
        const bool opened = Protect(m_state, [this](lua_State* state) {
            OpenLibrarySet(state);
            InstallBaseMetatable(state);
            RegisterCoroutineGlobals();
            BindContextTypes(*this);
        });
        if (!opened)
        {
            // The watchdog must let go of the context before the state is closed, or it could
            // still look at a state that no longer exists. The destructor keeps the same order.
            m_manager->Watchdog().Unwatch(this);
            lua_close(m_state);
            m_state = nullptr;
            return;
        }
        m_manager->RegisterContext(this);
    }

    // The order counts: the manager first drops the coroutines and the debugger's pause while the
    // state is still open, then the delegates are detached, because engine code may hold them
    // longer than the context lives. Only then is the state closed, which ends its pooled threads
    // too.
    LuauContext::~LuauContext()
    {
        if (m_state != nullptr)
            m_manager->UnregisterContext(this);
        for (LuauDelegate* delegate : m_delegates)
            delegate->Detach();
        m_delegates.Clear();
        if (m_state != nullptr)
        {
            m_manager->Watchdog().Unwatch(this);
            lua_close(m_state);
        }
        m_state = nullptr;
    }

    // Makes the three globals closures over this context, which is how they reach its manager.
    // Pushing them can raise a memory error, so it is called inside the constructor's Protect.
    void LuauContext::RegisterCoroutineGlobals()
    {
        struct Global
        {
            const char* name;
            lua_CFunction function;
        };
        for (Global global : {Global{"startCoroutine", &StartCoroutine}, Global{"waitSeconds", &WaitSeconds},
                              Global{"waitUntil", &WaitUntil}})
        {
            lua_pushlightuserdata(m_state, this);
            lua_pushcclosure(m_state, global.function, 1);
            lua_setglobal(m_state, global.name);
        }
    }

    void LuauContext::RemoveDelegate(LuauDelegate* delegate)
    {
        for (usize i = 0; i < m_delegates.Size(); ++i)
        {
            if (m_delegates[i] == delegate)
            {
                // The last entry takes the place of the removed one, so the order of the list is
                // not kept. The loop returns at once and does not go on over the changed list.
                m_delegates.RemoveAtSwap(i);
                return;
            }
        }
    }

    // Takes the thread released last or makes a new one. A new thread is anchored in the registry
    // and its reference is not kept, because pooled threads live as long as the state. `made` is
    // set after luaL_ref, so a memory error in either step gives null.
    lua_State* LuauContext::AcquireThread()
    {
        if (!m_threadPool.IsEmpty())
        {
            lua_State* thread = m_threadPool.Back();
            m_threadPool.PopBack();
            return thread;
        }
        lua_State* made = nullptr;
        Protect(m_state, [&made](lua_State* state) {
            lua_State* thread = lua_newthread(state);
            luaL_ref(state, LUA_REGISTRYINDEX);
            made = thread;
        });
        return made;
    }

    int LuauContext::CloseThread(lua_State* thread)
    {
        // The closing runs script code: it is watched and stopped like a call's, and once the
        // budget is spent each pending handler stops at its first instruction.
        core::ScopedCurrentContext current(this);
        LuauCleanupGuard guard(*this);
        LuauRunScope scope(thread);
        ArmHook(thread, (lua_gethookmask(thread) & LUA_MASKLINE) != 0);
        // Closes the thread's pending to-be-closed variables and makes it usable again. An error
        // from a handler comes back as the status, with the error value left on the thread.
        return lua_resetthread(thread);
    }

    void LuauContext::ReleaseThread(lua_State* thread)
    {
        // A thread that finished has nothing left to close; one that yielded or failed may.
        if (lua_status(thread) != LUA_OK)
            CloseThread(thread);
        else
            lua_resetthread(thread);
        // A reset can leave an error value behind. Threads in the pool must be empty, since
        // ProtectedCall puts CallBody at the bottom of the stack and FinishCallThread takes an
        // empty stack to mean that there was no result.
        lua_settop(thread, 0);
        m_threadPool.PushBack(thread);
    }

    void LuauContext::CollectGarbage()
    {
        if (m_state != nullptr)
            lua_gc(m_state, LUA_GCCOLLECT);
    }

    namespace
    {
        // The message handler of a call thread's body: keeps the failing call's frames.
        int KeepErrorStack(lua_State* thread)
        {
            // Runs at the point of the error, before the stack unwinds; after lua_pcallk has
            // returned, the failing frames are gone. The error value stays on top, so returning 1
            // passes it on unchanged.
            if (LuauContext* context = ContextOf(thread))
                context->SetLastErrorStack(LuauContext::CaptureStack(thread));
            return 1;
        }

        // Serves as lua_pcallk's continuation and its normal end. A body that yielded, was resumed
        // and then finished arrives with LUA_YIELD, which counts as success and is turned into
        // LUA_OK.
        int FinishCallBody(lua_State* thread, int status, lua_KContext)
        {
            lua_pushinteger(thread, status == LUA_YIELD ? LUA_OK : status);
            return 2;
        }

        // The bottom of every call thread: runs the function in a protected call that yields
        // through, and answers {first result or error, status}. An error that a hook raised leaves
        // the thread unable to run hooks again unless a protected call inside it catches the error.
        int CallBody(lua_State* thread)
        {
            lua_pushcfunction(thread, &KeepErrorStack);
            lua_insert(thread, 1);
            // The handler now lies at index 1 below the function. For a function with two
            // arguments the top is 4, and 4 - 2 leaves the 2 arguments. Exactly one result is
            // asked for, so further results are dropped and a missing one becomes nil.
            const int status = lua_pcallk(thread, lua_gettop(thread) - 2, 1, 1, 0, &FinishCallBody);
            return FinishCallBody(thread, status, 0);
        }
    } // namespace

    // Takes the status that CallBody put on top and leaves the result or error value below it. The
    // resume's own status only tells how CallBody ended, so a script error is found in the inner
    // status. An outer failure has no such pair and is returned as it is.
    int LuauContext::FinishCallThread(lua_State* thread, int status)
    {
        if (status != LUA_OK)
            return status;
        const int inner = int(lua_tointeger(thread, -1));
        lua_pop(thread, 1);
        if (lua_gettop(thread) == 0)
            lua_pushnil(thread);
        return inner;
    }

    // Takes `count` values from the top of the main state, the function included, and leaves
    // exactly one there: the first result, nil or an error text. A function with two arguments
    // needs a count of 3. Callers therefore pop one value whatever the status, and on failure
    // ReportTopError does so.
    int LuauContext::ProtectedCall(int count)
    {
        lua_State* state = m_state;
        // A nested call takes a thread of its own, because the outer one is still running. The
        // depth is tested first, as each level also uses native stack.
        lua_State* thread = m_callDepth < kMaxCallDepth ? AcquireThread() : nullptr;
        if (thread == nullptr || !lua_checkstack(thread, count + 2))
        {
            if (thread != nullptr)
                m_threadPool.PushBack(thread);
            lua_pop(state, count);
            PushText(state, m_callDepth < kMaxCallDepth ? "not enough memory" : "script calls nested too deeply");
            return m_callDepth < kMaxCallDepth ? LUA_ERRMEM : LUA_ERRRUN;
        }
        lua_pushcfunction(thread, &CallBody);
        // CallBody goes below the moved values, so the resume starts CallBody with the function
        // and its arguments as its own arguments.
        lua_xmove(state, thread, count);
        LuauDebugger* debugger = m_manager->Debugger();
        ArmHook(thread, debugger != nullptr);
        m_lastErrorStack.Clear();
        int status = LUA_OK;
        bool paused = false;
        {
            core::ScopedCurrentContext current(this);
            LuauCallGuard guard(*this);
            LuauRunScope scope(thread);
            m_manager->PushEngineThread(thread);
            int results = 0;
            status = lua_resume(thread, state, count, &results);
            m_manager->PopEngineThread();
            // What the call leaves to close (the to-be-closed variables a yield left pending, the
            // reset of a failed thread) runs inside the call's guard and budget.
            paused = status == LUA_YIELD && debugger != nullptr && debugger->TakeBreak();
            if (status == LUA_YIELD && !paused)
            {
                // Reported at the yield, whose frames go before the thread is reset.
                m_lastErrorStack = CaptureStack(thread);
                PushText(state, "script call yielded outside a coroutine");
                ReleaseThread(thread);
                return LUA_ERRRUN;
            }
            if (!paused)
            {
                if (status != LUA_OK)
                    m_lastErrorStack = CaptureStack(thread);
                status = FinishCallThread(thread, status);
                // The value is moved to the main state before the thread is released, because
                // ReleaseThread clears the thread's stack.
                if (lua_gettop(thread) > 0)
                    lua_xmove(thread, state, 1);
                else
                    lua_pushnil(state);
                ReleaseThread(thread);
                return status;
            }
        }
        // A paused thread does not go back to the pool, as the debugger still has to continue it.
        // The guard above has ended by now, so the pause does not use up the call's budget. The
        // engine goes on with nil and success.
        debugger->TakePausedThread(thread, *this);
        lua_pushnil(state);
        return LUA_OK;
    }

    core::Array<ScriptStackFrame> LuauContext::CaptureStack(lua_State* thread)
    {
        // Each level is found by walking from the innermost call: only the innermost frames are
        // taken, so that a failure deep in a recursion costs bounded work.
        core::Array<ScriptStackFrame> frames;
        lua_Debug record;
        for (int level = 0; frames.Size() < kMaxReportedFrames && lua_getstack(thread, level, &record) != 0; ++level)
        {
            // Levels of C functions are passed over and do not count towards kMaxReportedFrames,
            // so the report holds script frames only. A function for which Lua finds no name is
            // listed as "?".
            if (lua_getinfo(thread, "Sln", &record) == 0 || std::strcmp(record.what, "C") == 0)
                continue;
            ScriptStackFrame frame;
            frame.source = core::WideString(record.short_src);
            frame.function = core::WideString(record.name != nullptr ? record.name : "?");
            frame.line = record.currentline;
            frames.PushBack(std::move(frame));
        }
        return frames;
    }

    // Sends one diagnostic to the sink or, without one, a line to the log. It fills in what the
    // caller left out: the frames from the last failed call, the line and, for coroutines, the
    // section.
    void LuauContext::ReportError(u32 severity, core::StringView section, core::StringView message,
                                  core::Span<const ScriptStackFrame> frames)
    {
        // Taken out of the member before anything is reported, so that a script call made by the
        // sink, or a later error, does not find these frames. `frames` may point into `stored`,
        // which therefore has to live to the end of the method.
        core::Array<ScriptStackFrame> stored = std::move(m_lastErrorStack);
        m_lastErrorStack = core::Array<ScriptStackFrame>();
        if (frames.Size() == 0 && severity == ScriptDiagnostic::kRunError)
            frames = stored.AsSpan();
        // A message without a place of its own is placed at the innermost script frame.
        i32 line = ParseErrorLine(message);
        for (usize i = 0; line < 0 && i < frames.Size(); ++i)
            if (frames[i].line > 0)
                line = frames[i].line;
        // A coroutine's error names the script's section: the one the message places itself in,
        // else the innermost script frame's; "coroutine" only without either.
        if (section == core::StringView(kCoroutineSection))
            section = ScriptSectionOf(message, frames, section);
        if (m_sink == nullptr)
        {
            // A message that begins with its own place ("Scripts/Spinner.luau:28: ...") gives the
            // line its one place.
            const core::LogLevel level = severity == ScriptDiagnostic::kWarning ? core::LogLevel::Warning : core::LogLevel::Error;
            if (BeginsWithPlace(message))
                core::Log(level, "Script", "{}", message);
            else
                core::Log(level, "Script", "{}:{}: {}", section, line, message);
            return;
        }
        ScriptDiagnostic diagnostic;
        diagnostic.severity = severity;
        diagnostic.section = section;
        diagnostic.line = line;
        diagnostic.column = -1;
        diagnostic.message = message;
        diagnostic.stack = frames;
        m_sink->Report(diagnostic);
    }

    // Expects the error on top of the main state and pops it, which is what ProtectedCall,
    // lua_pcall and a failed load leave there.
    void LuauContext::ReportTopError(u32 severity, core::StringView section)
    {
        // The text is copied first: the report may run script code that moves the stack.
        core::WideString message(ViewOf(m_state, -1));
        lua_pop(m_state, 1);
        ReportError(severity, section, message.View(), {});
    }

    void LuauContext::ReportRefusedCall(lua_State* thread, core::StringView message)
    {
        // Refused before the handler ran (nested past the limit of engine calls, a full stack):
        // said at the script's line that asked for it.
        core::Array<ScriptStackFrame> frames = CaptureStack(thread);
        // Without a script frame there is no file to name, and "delegate" stands in as the
        // section.
        core::WideString section(frames.Size() > 0 ? frames[0].source.View() : core::StringView("delegate"));
        ReportError(ScriptDiagnostic::kRunError, section.View(), message, frames.AsSpan());
    }

    // Reports a failed thread from its own stack. The error value is left there and the frames are
    // taken at this moment, so it has to be called before the thread is reset. An empty stack
    // gives an empty message.
    void LuauContext::ReportThreadError(lua_State* thread, u32 severity, core::StringView section)
    {
        core::WideString message(lua_gettop(thread) > 0 ? ViewOf(thread, -1) : core::StringView());
        core::Array<ScriptStackFrame> frames = CaptureStack(thread);
        ReportError(severity, section, message.View(), frames.AsSpan());
    }

    core::ErrorCode LuauContext::LoadChunk(const char* bytes, usize size, core::StringView name, const char* mode,
                                           core::StringView section)
    {
        std::string chunkName = "=" + Str(name);
        if (!lua_checkstack(m_state, 2))
            return core::ErrorCode::OutOfMemory;
        // The mode limits what is accepted: "t" refuses a binary chunk given as source and "b"
        // refuses text. A chunk that does not load is reported as a load error with
        // InvalidArgument; one that fails while it runs is a run error with Unknown.
        if (luaL_loadbufferx(m_state, bytes, size, chunkName.c_str(), mode) != LUA_OK)
        {
            ReportTopError(ScriptDiagnostic::kLoadError, section);
            return core::ErrorCode::InvalidArgument;
        }
        int status = LUA_OK;
        {
            // The chunk's top level runs on the main state, not on a pooled thread, under the same
            // budget as a call but without line events. The scope ends before the error is
            // reported, so time spent in the sink is not charged to the chunk.
            core::ScopedCurrentContext current(this);
            LuauCallGuard guard(*this);
            LuauRunScope scope(m_state);
            ArmHook(m_state, false);
            status = lua_pcall(m_state, 0, 0, 0);
        }
        if (status != LUA_OK)
        {
            ReportTopError(ScriptDiagnostic::kRunError, section);
            return core::ErrorCode::Unknown;
        }
        return core::ErrorCode::Ok;
    }

    core::ErrorCode LuauContext::LoadSource(core::StringView source, core::StringView name,
                                            core::Span<const ScriptInclude> includes)
    {
        (void)includes;
        return LoadChunk(source.Data(), source.Size(), name, "t", name);
    }

    core::ErrorCode LuauContext::LoadSources(core::Span<const ScriptSourceEntry> entries, core::StringView moduleName)
    {
        (void)moduleName;
        // Stored bytecode is never loaded: the virtual machine does not check binary chunks, so
        // every entry compiles from its text.
        for (const ScriptSourceEntry& entry : entries)
        {
            // Entries run in the given order, so a later one can use the globals of an earlier
            // one. The first failure ends the loop, and what the earlier entries defined stays in
            // the state.
            core::ErrorCode code = LoadSource(entry.source, entry.name, {});
            if (code != core::ErrorCode::Ok)
                return code;
        }
        return core::ErrorCode::Ok;
    }

    core::ErrorCode LuauContext::LoadBytecode(ScriptBytecode& bytecode)
    {
        auto* ours = dynamic_cast<LuauBytecode*>(&bytecode);
        // Three things are refused: a holder of another backend, an empty one, and one whose bytes
        // did not come from CompileToBytecode. Serialize clears the flag when it reads, so a
        // compiled holder that is later read into is refused as well.
        if (ours == nullptr || ours->bytes.IsEmpty() || !ours->compiledHere)
            return core::ErrorCode::InvalidArgument;
        return LoadChunk(reinterpret_cast<const char*>(ours->bytes.Data()), ours->bytes.Size(), "blob", "b", "blob");
    }

    void LuauContext::SetGlobal(core::StringView name, const core::Variant& value)
    {
        std::string key = Str(name);
        Protect(m_state, [&](lua_State* state) {
            PushVariant(*this, state, value);
            lua_setglobal(state, key.c_str());
        });
    }

    core::Variant LuauContext::GetGlobal(core::StringView name)
    {
        std::string key = Str(name);
        core::Variant value;
        // When the read fails inside Protect, the caller gets the default Variant.
        Protect(m_state, [&](lua_State* state) {
            lua_getglobal(state, key.c_str());
            value = ReadLuauValue(*this, state, -1);
            lua_pop(state, 1);
        });
        return value;
    }

    bool LuauContext::HasFunction(core::StringView name)
    {
        std::string key = Str(name);
        bool function = false;
        Protect(m_state, [&](lua_State* state) {
            // Tests the type alone, so a table that can be called through __call does not count.
            // CallFunction uses the same test.
            function = lua_getglobal(state, key.c_str()) == LUA_TFUNCTION;
            lua_pop(state, 1);
        });
        return function;
    }

    namespace
    {
        // Pushes the arguments; false (nothing left pushed) when the state refuses, with why in
        // `refusal` when one is given.
        bool PushArguments(LuauContext& context, core::Span<core::Variant> args, core::WideString* refusal = nullptr)
        {
            lua_State* state = context.State();
            const int top = lua_gettop(state);
            if (!lua_checkstack(state, int(args.Size()) + 2))
            {
                if (refusal != nullptr)
                    *refusal = core::WideString("stack overflow");
                return false;
            }
            const bool pushed = Protect(
                state,
                [&](lua_State* inner) {
                    luaL_checkstack(inner, int(args.Size()) + 2, nullptr);
                    for (const core::Variant& arg : args)
                        PushVariant(context, inner, arg);
                },
                refusal);
            // A failure can come after some arguments are already pushed. Going back to the
            // recorded top removes those and leaves the function that the caller pushed before
            // them.
            if (!pushed)
                lua_settop(state, top);
            return pushed;
        }

        // The value on top of the main state as a Variant; pops it.
        core::Variant TakeResult(LuauContext& context)
        {
            core::Variant value;
            lua_State* state = context.State();
            ProtectArgs(state, 1, [&](lua_State* inner) {
                value = ReadLuauValue(context, inner, 1);
                lua_settop(inner, 0);
            });
            return value;
        }
    } // namespace

    // Runs in four steps on the main state: find the global, push the arguments above it, call,
    // and take the result. The count is the arguments plus 1 for the function. NotFound means no
    // such function, OutOfMemory that the arguments could not be pushed, and Unknown that the
    // script failed, which is reported first.
    core::Result<core::Variant> LuauContext::CallFunction(core::StringView name, core::Span<core::Variant> args)
    {
        std::string key = Str(name);
        const int top = lua_gettop(m_state);
        bool found = false;
        Protect(m_state, [&](lua_State* state) {
            found = lua_getglobal(state, key.c_str()) == LUA_TFUNCTION;
            if (!found)
                lua_pop(state, 1);
        });
        if (!found)
        {
            lua_settop(m_state, top);
            return core::ErrorCode::NotFound;
        }
        if (!PushArguments(*this, args))
        {
            lua_settop(m_state, top);
            return core::ErrorCode::OutOfMemory;
        }
        if (ProtectedCall(int(args.Size()) + 1) != LUA_OK)
        {
            ReportTopError(ScriptDiagnostic::kRunError, name);
            return core::ErrorCode::Unknown;
        }
        return TakeResult(*this);
    }

    // Calls the `new` function of a global class table with the arguments alone, without passing
    // the class. The answer is null when the class or its `new` is missing, when the call fails,
    // or when it returns something other than a table; only the failed call is reported.
    core::Ref<ScriptObject> LuauContext::Instantiate(core::StringView className, core::Span<core::Variant> args)
    {
        std::string key = Str(className);
        const int top = lua_gettop(m_state);
        bool found = false;
        Protect(m_state, [&](lua_State* state) {
            if (lua_getglobal(state, key.c_str()) != LUA_TTABLE)
                return;
            lua_getfield(state, -1, "new");
            // Removes the class table below the function, so that the arguments come directly
            // after the function, as ProtectedCall expects.
            lua_remove(state, -2);
            found = lua_type(state, -1) == LUA_TFUNCTION;
        });
        if (!found || !PushArguments(*this, args))
        {
            lua_settop(m_state, top);
            return core::Ref<ScriptObject>();
        }
        if (ProtectedCall(int(args.Size()) + 1) != LUA_OK)
        {
            ReportTopError(ScriptDiagnostic::kRunError, className);
            return core::Ref<ScriptObject>();
        }
        if (lua_type(m_state, -1) != LUA_TTABLE)
        {
            lua_settop(m_state, top);
            return core::Ref<ScriptObject>();
        }
        i32 reference = LUA_NOREF;
        // The registry reference keeps the instance alive while the engine holds its object, and
        // LuauScriptObject's destructor releases it. Until that object exists nobody owns the
        // reference, so a failed allocation below has to release it by hand.
        if (!ProtectArgs(m_state, 1, [&](lua_State* state) { reference = luaL_ref(state, LUA_REGISTRYINDEX); }))
        {
            lua_settop(m_state, top);
            return core::Ref<ScriptObject>();
        }
        lua_settop(m_state, top);
        core::Ref<LuauScriptObject> object =
            core::MakeRef<LuauScriptObject>(m_manager->ObjectAllocator(), *this, reference);
        if (!object)
        {
            luaL_unref(m_state, LUA_REGISTRYINDEX, reference);
            return core::Ref<ScriptObject>();
        }
        return core::Ref<ScriptObject>(object);
    }

    // ---- Script objects ------------------------------------------------------------------------

    LuauScriptObject::~LuauScriptObject()
    {
        if (m_context && m_context->State() != nullptr)
            luaL_unref(m_context->State(), LUA_REGISTRYINDEX, m_reference);
    }

    core::Result<core::Variant> LuauScriptObject::Call(core::StringView name, core::Span<core::Variant> args)
    {
        LuauContext& context = *m_context;
        lua_State* state = context.State();
        const int top = lua_gettop(state);
        // A name that ends in "=" with one argument sets a field: "speed=" with 5 assigns 5 to
        // `speed`. A lone "=" or another number of arguments is taken as a method name.
        // lua_setfield honours __newindex, so script code may run in the assignment.
        if (args.Size() == 1 && name.Size() > 1 && name.Data()[name.Size() - 1] == '=')
        {
            std::string field = Str(name.SubStr(0, name.Size() - 1));
            if (!Protect(state, [&](lua_State* inner) {
                    lua_rawgeti(inner, LUA_REGISTRYINDEX, m_reference);
                    PushVariant(context, inner, args[0]);
                    lua_setfield(inner, -2, field.c_str());
                    lua_pop(inner, 1);
                }))
            {
                lua_settop(state, top);
                return core::ErrorCode::Unknown;
            }
            return core::Variant();
        }
        bool found = false;
        Protect(state, [&](lua_State* inner) {
            lua_rawgeti(inner, LUA_REGISTRYINDEX, m_reference);
            lua_pushlstring(inner, name.Data(), name.Size());
            // Looks the method up with metamethods, so one that lives in the class is found
            // through __index. The instance is then moved above the function to become its self
            // argument, which is why the count below is the arguments plus 2.
            found = lua_gettable(inner, -2) == LUA_TFUNCTION;
            if (found)
                lua_insert(inner, -2); // function, instance
        });
        if (!found)
        {
            lua_settop(state, top);
            return core::ErrorCode::NotFound;
        }
        if (!PushArguments(context, args))
        {
            lua_settop(state, top);
            return core::ErrorCode::OutOfMemory;
        }
        if (context.ProtectedCall(int(args.Size()) + 2) != LUA_OK)
        {
            context.ReportTopError(ScriptDiagnostic::kRunError, name);
            return core::ErrorCode::Unknown;
        }
        return TakeResult(context);
    }

    core::Result<core::Variant> LuauScriptObject::GetField(core::StringView name)
    {
        LuauContext& context = *m_context;
        lua_State* state = context.State();
        const int top = lua_gettop(state);
        bool found = false;
        core::Variant value;
        Protect(state, [&](lua_State* inner) {
            lua_rawgeti(inner, LUA_REGISTRYINDEX, m_reference);
            lua_pushlstring(inner, name.Data(), name.Size());
            // Read raw: just what the instance itself holds is seen, and a default that lives in
            // the class counts as not found. Nil and functions are not fields here either.
            const int type = lua_rawget(inner, -2);
            found = type != LUA_TNIL && type != LUA_TFUNCTION;
            if (found)
                value = ReadLuauValue(context, inner, -1);
        });
        lua_settop(state, top);
        if (!found)
            return core::ErrorCode::NotFound;
        return value;
    }

    // ---- Delegates -----------------------------------------------------------------------------

    LuauDelegate::~LuauDelegate()
    {
        // A detached delegate has no context any more, and the state its reference belonged to may
        // be closed already, so there is nothing to release.
        if (m_context == nullptr)
            return;
        m_context->RemoveDelegate(this);
        if (m_state != nullptr && m_reference != LUA_NOREF)
            luaL_unref(m_state, LUA_REGISTRYINDEX, m_reference);
    }

    core::Result<core::Variant> LuauDelegate::Invoke(core::Span<core::Variant> args)
    {
        if (m_context == nullptr || m_reference == LUA_NOREF)
            return core::ErrorCode::Internal;
        LuauContext& context = *m_context;
        // PushArguments, TakeResult and ReportTopError work on the context's main state, so
        // m_state has to be that same state, or function and arguments would end up on different
        // stacks.
        lua_State* state = m_state;
        const int top = lua_gettop(state);
        if (!lua_checkstack(state, 2))
        {
            context.ReportRefusedCall(state, "stack overflow");
            return core::ErrorCode::OutOfMemory;
        }
        lua_rawgeti(state, LUA_REGISTRYINDEX, m_reference);
        core::WideString refusal;
        if (!PushArguments(context, args, &refusal))
        {
            lua_settop(state, top);
            context.ReportRefusedCall(state, refusal.View());
            return core::ErrorCode::OutOfMemory;
        }
        int status = LUA_OK;
        {
            // Runs in place on the main state under the call guard, so a delegate invoked from
            // within a script call spends that call's budget. The guard ends before the error is
            // reported or the result is read.
            core::ScopedCurrentContext current(&context);
            LuauCallGuard guard(context);
            LuauRunScope scope(state);
            context.ArmHook(state, false);
            status = lua_pcall(state, int(args.Size()), 1, 0);
        }
        if (status != LUA_OK)
        {
            context.ReportTopError(ScriptDiagnostic::kRunError, "delegate");
            return core::ErrorCode::Unknown;
        }
        return TakeResult(context);
    }

    // ---- Bytecode ------------------------------------------------------------------------------

    void LuauBytecode::Serialize(core::Serializer& serializer)
    {
        // What a serializer reads came from outside: it is kept, never loaded.
        if (serializer.Mode() == core::SerializeMode::Read)
            compiledHere = false;
        serializer.Field("bytecode", bytes);
    }

    // ---- The manager ---------------------------------------------------------------------------

    LuauScriptManager::LuauScriptManager(core::Allocator* allocator) : m_allocator(allocator)
    {
        m_watchdog.SetBudget(m_limits.budgetSeconds);
    }

    LuauScriptManager::~LuauScriptManager()
    {
        // Each context holds a reference to the manager and takes itself off the list in its
        // destructor, so the list is empty once the last reference is gone.
        CORE_ASSERT(m_contexts.IsEmpty());
    }

    // Null and repeated types are ignored, so m_boundTypes holds each type once and none of its
    // users has to filter duplicates.
    void LuauScriptManager::AddType(const core::TypeInfo* type)
    {
        if (type == nullptr)
            return;
        for (const core::TypeInfo* bound : m_boundTypes)
            if (bound == type)
                return;
        m_boundTypes.PushBack(type);
    }

    void LuauScriptManager::ValidateScriptTypeNames()
    {
        // The names that become globals: the surface and the bound enums. Types the surface does
        // not reach (unnamed native records among them) bind nothing, so their names cannot clash.
        core::Array<const core::TypeInfo*> named = Surface();
        for (const core::TypeInfo* type : m_boundTypes)
            if (type != nullptr && type->enumValueCount > 0)
                named.PushBack(type);
        script::ValidateScriptMethodNames(named.AsSpan());
        script::ValidateScriptTypeNames(named.AsSpan());
    }

    core::Array<const core::TypeInfo*> LuauScriptManager::Surface() const
    {
        core::Array<const core::TypeInfo*> surface;
        CollectReachableTypes(m_boundTypes.AsSpan(), surface);
        return surface;
    }

    core::Ref<ScriptContext> LuauScriptManager::CreateContext()
    {
        // The context receives a counted reference to this manager, so the manager outlives it
        // even if the engine lets go of the backend first.
        core::Ref<LuauContext> context = core::MakeRef<LuauContext>(m_allocator, core::Ref<LuauScriptManager>(this));
        if (!context || !context->IsValid())
            return core::Ref<ScriptContext>();
        return core::Ref<ScriptContext>(context);
    }

    // The list holds plain pointers and keeps no context alive; the context's destructor removes
    // its own. A debugger that exists already is attached here, so contexts made after it can be
    // debugged too.
    void LuauScriptManager::RegisterContext(LuauContext* context)
    {
        m_contexts.PushBack(context);
        if (m_debugger != nullptr)
            m_debugger->Attach(*context);
    }

    // Keeps work done in one context from using up the budget of calls that wait in others.
    // HoldCallClock itself passes over contexts that are idle or whose call runs on another
    // thread.
    void LuauScriptManager::HoldOtherCallClocks(const LuauContext* running, i64 ticks)
    {
        for (LuauContext* context : m_contexts)
            if (context != running)
                context->HoldCallClock(ticks);
    }

    void LuauScriptManager::BeginCleanup()
    {
        // Only the outermost scope refills the clean-up budgets. If nested scopes did so too, a
        // chain of them could run far past one budget.
        if (m_cleanupScopes++ == 0)
            for (LuauContext* context : m_contexts)
                context->RefillCleanup();
    }

    void LuauScriptManager::UnregisterContext(LuauContext* context)
    {
        // The coroutines go first, while the context is still listed and its state open. The
        // debugger then gives up a pause in this context before it is detached from it.
        DropCoroutinesOfContext(context);
        if (m_debugger != nullptr)
        {
            m_debugger->DropPauseOf(*context);
            m_debugger->Detach(*context);
        }
        for (usize i = 0; i < m_contexts.Size(); ++i)
        {
            if (m_contexts[i] == context)
            {
                m_contexts.RemoveAt(i);
                break;
            }
        }
    }

    void LuauScriptManager::CollectGarbage()
    {
        for (LuauContext* context : m_contexts)
            lua_gc(context->State(), LUA_GCCOLLECT);
    }

    // Shares one time budget among all contexts, measured from a single start, so a late context
    // may get just its one step. Zero, negative and NaN seconds give a budget of 0 ticks and thus
    // one step each.
    void LuauScriptManager::CollectGarbageFor(f64 seconds)
    {
        const i64 start = platform::PerformanceCounter();
        const f64 ticks = seconds > 0.0 ? seconds * f64(platform::PerformanceFrequency()) : 0.0;
        // Converting a floating-point value beyond the range of u64 is undefined, so anything from
        // 1.8e19 up, infinity included, becomes the largest budget. At 10,000,000 ticks a second,
        // 0.002 s gives 20,000 ticks.
        const u64 budget = ticks < 1.8e19 ? u64(ticks) : ~0ull;
        for (LuauContext* context : m_contexts)
        {
            // The virtual machine cannot say whether its collector rests between cycles: a step that
            // ends a cycle counts as resting, and every context gets at least one step.
            for (;;)
            {
                if (lua_gc(context->State(), LUA_GCSTEP, 0) != 0)
                    break;
                if (u64(platform::PerformanceCounter() - start) >= budget)
                    break;
            }
        }
    }

    core::Result<core::Ref<ScriptBytecode>> LuauScriptManager::CompileToBytecode(core::StringView source,
                                                                                 core::StringView name)
    {
        core::Ref<LuauBytecode> holder = core::MakeRef<LuauBytecode>(m_allocator);
        if (!holder)
            return core::ErrorCode::OutOfMemory;
        std::string chunkName = "=" + Str(name);
        // Compiles in a state of its own, so neither the globals nor the memory cap of a context
        // is involved, and the source is not run.
        lua_State* scratch = luaL_newstate();
        if (scratch == nullptr)
            return core::ErrorCode::OutOfMemory;
        // The last argument of lua_dump keeps the debug information, so errors in the loaded chunk
        // still have their lines. A syntax error, a failed dump and a dump that does not load
        // again all end in InvalidArgument.
        bool ok = luaL_loadbufferx(scratch, source.Data(), source.Size(), chunkName.c_str(), "t") == LUA_OK &&
                  lua_dump(scratch, &WriteDump, &holder->bytes, 0) == 0;
        lua_close(scratch);
        if (ok)
        {
            // The dump must load again as it is.
            lua_State* check = luaL_newstate();
            ok = check != nullptr && luaL_loadbufferx(check, reinterpret_cast<const char*>(holder->bytes.Data()),
                                                      holder->bytes.Size(), chunkName.c_str(), "b") == LUA_OK;
            if (check != nullptr)
                lua_close(check);
        }
        if (!ok)
            return core::ErrorCode::InvalidArgument;
        // Set only after the check has passed; this flag is what lets LoadBytecode accept the
        // holder.
        holder->compiledHere = true;
        return core::Ref<ScriptBytecode>(holder);
    }

    core::Ref<ScriptBytecode> LuauScriptManager::CreateBytecodeHolder()
    {
        return core::Ref<ScriptBytecode>(core::MakeRef<LuauBytecode>(m_allocator));
    }

    // Compiles the source without running it, then looks for names of types that exist but are not
    // bound. A syntax error ends the check with one report, while each unavailable name found is
    // reported. Without a sink the result is the same, just without reports.
    bool LuauScriptManager::CheckClassSource(core::StringView source, core::StringView section, ScriptDiagnosticSink* sink)
    {
        auto report = [&](i32 line, i32 column, core::StringView message) {
            if (sink == nullptr)
                return;
            ScriptDiagnostic diagnostic;
            diagnostic.severity = ScriptDiagnostic::kLoadError;
            diagnostic.section = section;
            diagnostic.line = line;
            diagnostic.column = column;
            diagnostic.message = message;
            sink->Report(diagnostic);
        };
        std::string chunkName = "=" + Str(section);
        lua_State* scratch = luaL_newstate();
        if (scratch == nullptr)
            return false;
        if (luaL_loadbufferx(scratch, source.Data(), source.Size(), chunkName.c_str(), "t") != LUA_OK)
        {
            size_t size = 0;
            const char* text = lua_tolstring(scratch, -1, &size);
            // The text belongs to the scratch state and is freed by lua_close, so it is copied
            // before that.
            core::WideString message(core::StringView(text != nullptr ? text : "", text != nullptr ? size : 0));
            lua_close(scratch);
            report(ParseErrorLine(message.View()), -1, message.View());
            return false;
        }
        lua_close(scratch);

        // Names of registered types this surface does not bind.
        core::Array<core::WideString> unbound;
        for (const core::TypeInfo* type : core::TypeRegistry::Get().Types())
        {
            bool bound = false;
            for (const core::TypeInfo* known : m_boundTypes)
                bound = bound || known == type;
            if (!bound && type != nullptr)
                unbound.PushBack(core::WideString(ScriptNameOf(*type)));
        }
        bool failed = false;
        if (!unbound.IsEmpty())
        {
            for (const NameUse& use : FindGlobalNameUses(source, unbound.AsSpan()))
            {
                core::WideString message = core::WideString::Format(
                    "'{}' is not available here: its type is not registered on this surface", use.name.View());
                report(use.line, use.column, message.View());
                failed = true;
            }
        }
        return !failed;
    }

    core::Array<ScriptApiType> LuauScriptManager::DescribeApi() { return DescribeLuauApi(m_boundTypes.AsSpan()); }

    ScriptBackend::Declarations LuauScriptManager::WriteDeclarations()
    {
        Declarations declarations;
        declarations.fileName = core::WideString("engine.d.luau");
        declarations.text = BuildDeclarationText(m_boundTypes.AsSpan());
        return declarations;
    }

    OwnedDebugger LuauScriptManager::CreateDebugger()
    {
        // One debugger at a time: a second request while one lives is refused.
        if (m_debugger != nullptr)
            return OwnedDebugger{};
        void* block = m_allocator->Allocate(sizeof(LuauDebugger), alignof(LuauDebugger));
        if (block == nullptr)
            return OwnedDebugger{};
        // The object lies in a block from m_allocator, so the allocator travels with it for the
        // release; a plain delete would not match.
        return OwnedDebugger{new (block) LuauDebugger(*this), m_allocator};
    }

    // ---- Registration --------------------------------------------------------------------------

    core::Ref<ScriptBackend> CreateLuauBackend(core::Allocator* allocator)
    {
        // The allocator is given twice: the first creates the manager itself, the second is kept
        // by it for contexts, bytecode holders and the debugger.
        return core::Ref<ScriptBackend>(core::MakeRef<LuauScriptManager>(allocator, allocator));
    }

    void RegisterLuauBackend()
    {
        ScriptBackendInfo info;
        info.language = core::WideString("luau");
        info.displayName = core::WideString("Luau");
        info.extensions.PushBack(core::WideString("luau"));
        // The registry receives a way to make the backend, not a backend, so registering creates
        // no virtual machine.
        info.factory = [](core::Allocator* allocator) { return CreateLuauBackend(allocator); };
        ScriptBackendRegistry::Register(std::move(info));
    }
} // namespace script
