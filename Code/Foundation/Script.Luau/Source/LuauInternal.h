#pragma once
// The Luau backend's objects, shared by its source files and its tests: the manager (the backend),
// the context with its state, pooled threads and call guard, the scheduled coroutines, the
// debugger, and the conversions between Variants and script values.

#include "Script.Luau/LuauBackend.h"

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/RTTI/TypeInfo.h"
#include "Core/Threading/Thread.h"

#include <lua.hpp>

#include <atomic>
#include <new>

namespace script
{
    class LuauContext;
    // The section given for an error of a scheduled coroutine: the script's own is named instead
    // wherever the error or its frames tell it.
    constexpr const char* kCoroutineSection = "coroutine";
    class LuauDebugger;
    class LuauDelegate;

    // Stops script calls that run past their budget without hooking every instruction (a hook of
    // any kind makes the virtual machine trap each one): a thread sleeps until the earliest
    // running call's deadline, then interrupts the thread making that call, whose interruption
    // arms a count hook on every state that thread is running script code on. The hook decides;
    // an interruption that comes late, after the call ended, only costs one hook call.
    class LuauWatchdog
    {
    public:
        LuauWatchdog() = default;
        // Stops the watching thread.
        ~LuauWatchdog();
        LuauWatchdog(const LuauWatchdog&) = delete;
        LuauWatchdog& operator=(const LuauWatchdog&) = delete;

        void SetBudget(f64 seconds);
        // A call began whose budget is partly spent already (a clean-up that continues the shared
        // one): the watching thread, which may sleep for a whole budget, looks again now.
        void Poke();
        // Watches the context's calls from now until Unwatch; starts the thread on first use.
        void Watch(LuauContext* context);
        void Unwatch(LuauContext* context);

    private:
        struct Watched
        {
            LuauContext* context;
            // The call last interrupted, and when to interrupt it again while it runs on.
            u64 interruptedCall;
            i64 retryAt;
            i64 retryTicks;
        };
        void Run();

        core::Mutex m_mutex;
        core::ConditionVariable m_wake;
        core::Array<Watched> m_watched;
        core::Thread m_thread;
        bool m_stop = false;
        i64 m_budgetTicks = 0;
    };

    // A state the calling thread runs script code on, for as long as it does: the scopes of one
    // thread chain innermost first, for the watchdog's interruption to arm.
    class LuauRunScope
    {
    public:
        explicit LuauRunScope(lua_State* state);
        ~LuauRunScope();
        LuauRunScope(const LuauRunScope&) = delete;
        LuauRunScope& operator=(const LuauRunScope&) = delete;

        // Arms the count hook of every state on the calling thread's chain (signal-safe).
        static void ArmChain();

    private:
        lua_State* m_state;
        LuauRunScope* m_outer;
    };

    // Where the record of a coroutine thread is: its index in the scheduled or the pending list.
    struct LuauCoroutineSlot
    {
        usize index;
        bool pending;
    };

    // One engine-scheduled coroutine.
    struct LuauCoroutine
    {
        LuauContext* context = nullptr;
        lua_State* thread = nullptr;
        i32 threadRef = LUA_NOREF;
        const void* owner = nullptr;
        f64 wait = 0.0;
        i32 predicateRef = LUA_NOREF;
        bool started = false;
        bool dropped = false;
        // The owner's other records, newest first, by thread: while linked, every record of an
        // owner is reached from its newest without a walk of the lists.
        bool linked = false;
        lua_State* ownerPrevious = nullptr;
        lua_State* ownerNext = nullptr;
    };

    // A dropped coroutine's thread whose to-be-closed variables are still to run; the reference
    // keeps it anchored until they have.
    struct LuauClosing
    {
        LuauContext* context;
        lua_State* thread;
        i32 threadRef;
    };

    class LuauScriptManager final : public ScriptBackend
    {
    public:
        explicit LuauScriptManager(core::Allocator* allocator);
        ~LuauScriptManager() override;

        void AddType(const core::TypeInfo* type) override;
        void ValidateScriptTypeNames() override;
        core::Ref<ScriptContext> CreateContext() override;
        bool CheckClassSource(core::StringView source, core::StringView section, ScriptDiagnosticSink* sink) override;
        void SetLimits(const ScriptLimits& limits) override
        {
            m_limits = limits;
            m_watchdog.SetBudget(limits.budgetSeconds);
        }
        ScriptLimits Limits() const override { return m_limits; }
        // Within a clean-up (a scene's teardown, shutdown) every context's clean-ups share one
        // budget, made whole when the outermost begins; the calls made meanwhile (an onDestroy)
        // do not renew it.
        void BeginCleanup() override;
        void EndCleanup() override
        {
            if (m_cleanupScopes > 0)
                --m_cleanupScopes;
        }
        bool InCleanup() const { return m_cleanupScopes > 0; }
        void CollectGarbage() override;
        void CollectGarbageFor(f64 seconds) override;
        void UpdateCoroutines(f64 dt) override;
        void DropCoroutinesOf(ScriptObject* object) override;
        u32 Capabilities() const override { return 27; }
        core::Array<ScriptApiType> DescribeApi() override;
        Declarations WriteDeclarations() override;
        OwnedDebugger CreateDebugger() override;
        core::Result<core::Ref<ScriptBytecode>> CompileToBytecode(core::StringView source, core::StringView name) override;
        core::Ref<ScriptBytecode> CreateBytecodeHolder() override;

        core::Allocator* ObjectAllocator() const { return m_allocator; }
        core::Span<const core::TypeInfo* const> BoundTypes() const { return m_boundTypes.AsSpan(); }
        // The bound types' script surface.
        core::Array<const core::TypeInfo*> Surface() const;
        LuauDebugger* Debugger() const { return m_debugger; }

        void RegisterContext(LuauContext* context);
        // Drops the context's coroutines and any pause the debugger holds in it, then forgets it.
        void UnregisterContext(LuauContext* context);

        // Coroutines.
        void AddCoroutine(const LuauCoroutine& coroutine);
        LuauCoroutine* FindCoroutine(lua_State* thread);
        // True when the record is to be removed.
        bool ResumeCoroutine(LuauCoroutine& coroutine);
        // Classifies a finished resume of a coroutine thread; true when its record is to go.
        bool ClassifyCoroutineResume(LuauCoroutine& coroutine, int status);
        // Removes the record of that thread from the scheduled list (after a debugger resume).
        void RemoveCoroutineOf(lua_State* thread);
        // Drops every coroutine of a context that goes, and closes what they left pending.
        void DropCoroutinesOfContext(LuauContext* context);
        usize CoroutineCount() const { return m_coroutines.Size() + m_pendingCoroutines.Size() - m_droppedCoroutines; }
        // The scheduler's own work since the manager was made: records it visited, moved or looked up.
        u64 SchedulerWork() const { return m_schedulerWork; }

        // Script code of the context's coroutine ran for the ticks: every other context's call
        // running around it on this thread holds its clock for them.
        void HoldOtherCallClocks(const LuauContext* running, i64 ticks);
        // The threads the engine is resuming now, innermost last: only they stop in the debugger.
        void PushEngineThread(lua_State* thread) { m_engineThreads.PushBack(thread); }
        void PopEngineThread() { m_engineThreads.PopBack(); }
        lua_State* InnermostEngineThread() const { return m_engineThreads.IsEmpty() ? nullptr : m_engineThreads.Back(); }

        void SetDebugger(LuauDebugger* debugger) { m_debugger = debugger; }
        LuauWatchdog& Watchdog() { return m_watchdog; }
        core::Span<LuauContext* const> Contexts() const { return m_contexts.AsSpan(); }

    private:
        void FlushCoroutines();
        // One record's turn in a step; true when the record is to go.
        bool StepCoroutine(usize index, f64 dt);
        // True once the running step has spent its share (one budget since it began), or the call
        // it runs inside has spent its budget: it then starts no further script code.
        bool StepShareSpent(LuauContext& context);
        // A step that stopped short notes the first record it left; the next one begins there.
        void NoteTurn(const LuauCoroutine& coroutine);
        void RotateToTurn();
        // Index upkeep: the record now at that place of a list, and a record that leaves it.
        void PlaceCoroutine(const LuauCoroutine& coroutine, bool pending, usize index);
        void ForgetCoroutine(LuauCoroutine& coroutine, bool pending, usize index);
        // The record of the thread in either list, dropped or not; null when it has none.
        LuauCoroutine* LocateCoroutine(lua_State* thread, bool* pending = nullptr);
        // The owner's chain: a new record becomes its newest; a dropped or removed one leaves it.
        void LinkOwner(LuauCoroutine& coroutine);
        void UnlinkOwner(LuauCoroutine& coroutine);
        // Marks the record dropped (it leaves its owner's chain and waits in its list for a sweep).
        void MarkDropped(LuauCoroutine& coroutine);
        // Outside an update: sweeps the dropped records out once they are half the list or more.
        void SweepIfMostlyDropped();
        // Takes the records `goes` picks out of the list in one pass that keeps the others' order.
        template <class Goes>
        void SweepCoroutines(core::Array<LuauCoroutine>& list, bool pending, Goes goes);
        // Forgets the record's references; a thread with variables left to close waits for
        // CloseReleased, which every path that releases records calls once it is done with them.
        void ReleaseCoroutine(LuauCoroutine& coroutine);
        void CloseReleased();

        core::Allocator* m_allocator;
        core::Array<LuauCoroutine> m_coroutines;
        bool m_updating = false;
        core::Array<LuauCoroutine> m_pendingCoroutines;
        core::Array<LuauClosing> m_closing;
        // Every record's place by its thread, kept as the lists change.
        core::HashMap<const lua_State*, LuauCoroutineSlot> m_coroutineSlots;
        // The thread of each owner's newest record, and how many dropped records the lists hold.
        core::HashMap<const void*, lua_State*> m_ownerHeads;
        usize m_droppedCoroutines = 0;
        // When the running step began, and the thread of the first record a step stopped short of.
        i64 m_stepStart = 0;
        bool m_stepRan = false;
        lua_State* m_turn = nullptr;
        u64 m_schedulerWork = 0;
        core::Array<const core::TypeInfo*> m_boundTypes;
        core::Array<LuauContext*> m_contexts;
        LuauDebugger* m_debugger = nullptr;
        ScriptLimits m_limits;
        core::Array<lua_State*> m_engineThreads;
        u32 m_cleanupScopes = 0;
        LuauWatchdog m_watchdog;
    };

    class LuauContext final : public ScriptContext
    {
    public:
        explicit LuauContext(core::Ref<LuauScriptManager> manager);
        ~LuauContext() override;

        bool IsValid() const { return m_state != nullptr; }

        void SetDiagnosticSink(ScriptDiagnosticSink* sink) override { m_sink = sink; }
        core::ErrorCode LoadSource(core::StringView source, core::StringView name,
                                   core::Span<const ScriptInclude> includes) override;
        core::ErrorCode LoadSources(core::Span<const ScriptSourceEntry> entries, core::StringView moduleName) override;
        core::ErrorCode LoadBytecode(ScriptBytecode& bytecode) override;
        void SetGlobal(core::StringView name, const core::Variant& value) override;
        core::Variant GetGlobal(core::StringView name) override;
        bool HasFunction(core::StringView name) override;
        core::Result<core::Variant> CallFunction(core::StringView name, core::Span<core::Variant> args) override;
        core::Ref<ScriptObject> Instantiate(core::StringView className, core::Span<core::Variant> args) override;
        void CollectGarbage() override;

        LuauScriptManager& Manager() const { return *m_manager; }
        lua_State* State() const { return m_state; }
        u64 BytesInUse() const { return m_bytesInUse; }
        i32 CallDepth() const { return m_callDepth; }
        usize PooledThreads() const { return m_threadPool.Size(); }

        // Runs the function and count - 1 arguments on top of the main state on a pooled thread;
        // leaves exactly one value (first result, nil, or the error) and answers the status.
        int ProtectedCall(int count);
        // A call thread's resume status and stack as {value on top, status of the call}.
        static int FinishCallThread(lua_State* thread, int status);
        void SetLastErrorStack(core::Array<ScriptStackFrame>&& frames) { m_lastErrorStack = std::move(frames); }
        lua_State* AcquireThread();
        // Resets the thread (its pending to-be-closed variables run, see CloseThread) and pools it.
        void ReleaseThread(lua_State* thread);
        // Resets a suspended or failed thread of this state: its pending to-be-closed variables
        // run inside the running call's budget, or outside a call under the clean-up budget.
        // Answers the status of the closing; on failure the error is the thread's only value.
        int CloseThread(lua_State* thread);
        // Sets the hook of a state about to run: the debugger's line events when asked for, and the
        // budget's count hook only when the running call is already past its budget.
        void ArmHook(lua_State* thread, bool lines);

        // Loads text (mode "t") or this process's compiled chunks (mode "b") and runs them.
        core::ErrorCode LoadChunk(const char* bytes, usize size, core::StringView name, const char* mode,
                                  core::StringView section);

        void ReportError(u32 severity, core::StringView section, core::StringView message,
                         core::Span<const ScriptStackFrame> frames);
        // Reports the value on top of the main state and pops it.
        void ReportTopError(u32 severity, core::StringView section);
        void ReportThreadError(lua_State* thread, u32 severity, core::StringView section);
        // Says, at the thread's innermost script line, why a call it asked for was refused.
        void ReportRefusedCall(lua_State* thread, core::StringView message);
        static core::Array<ScriptStackFrame> CaptureStack(lua_State* thread);

        void AddDelegate(LuauDelegate* delegate) { m_delegates.PushBack(delegate); }
        void RemoveDelegate(LuauDelegate* delegate);
        void SetDebugger(LuauDebugger* debugger) { m_debugger = debugger; }
        LuauDebugger* Debugger() const { return m_debugger; }

        // The budget: true once the running outermost call is past it.
        bool BudgetSpent();
        void EnterCall() { Enter(false); }
        void LeaveCall();
        // Script code the engine runs outside any call (clean-ups of what it releases): every such
        // run until the next call shares one budget, which a new outermost call renews.
        void EnterCleanup() { Enter(true); }
        // The clean-up budget is whole again (a clean-up scope begins).
        void RefillCleanup() { m_cleanupTicks = 0; }
        // Holds the running call's clock for script code of another context that ran nested in it
        // on the engine's schedule (a coroutine's step): that time is not this call's. Only a call
        // on the calling thread is moved.
        void HoldCallClock(i64 ticks);
        // The running outermost call as the watchdog sees it from its thread: false when none.
        struct CallClock
        {
            u64 call;
            i64 start;
            u64 threadId;
        };
        bool ReadCallClock(CallClock& clock) const;
        // The number of the running outermost call that the budget stopped (0 when none has).
        u64 StoppedCall() const { return m_stoppedCall.load(std::memory_order_relaxed); }

        // Allocation hook of the state (user data: the context).
        static void* Allocate(void* userData, void* block, size_t oldSize, size_t newSize);
        static void Hook(lua_State* state, lua_Debug* record);
        // Stops the running call past its budget from native code on the state: raises the budget
        // message, and hooks the state so that every instruction raises it again.
        [[noreturn]] static void RaiseBudgetStop(lua_State* state);

    private:
        void OpenLibraries();
        void RegisterCoroutineGlobals();
        // An outermost entry starts its clock.
        void Enter(bool cleanup);

        core::Ref<LuauScriptManager> m_manager;
        lua_State* m_state = nullptr;
        ScriptDiagnosticSink* m_sink = nullptr;
        core::Array<ScriptStackFrame> m_lastErrorStack;
        LuauDebugger* m_debugger = nullptr;
        i32 m_callDepth = 0;
        i64 m_callStart = 0;
        bool m_budgetSpent = false;
        // Whether the outermost entry running is a clean-up, and the ticks clean-ups have spent
        // since the last call began.
        bool m_cleaning = false;
        i64 m_cleanupTicks = 0;
        // Outermost calls as the watchdog reads them: the count is odd while one runs, and the
        // start and thread are written while it is even.
        std::atomic<u64> m_callCount{0};
        std::atomic<i64> m_watchedStart{0};
        std::atomic<u64> m_watchedThread{0};
        std::atomic<u64> m_stoppedCall{0};
        u64 m_bytesInUse = 0;
        core::Array<LuauDelegate*> m_delegates;
        core::Array<lua_State*> m_threadPool;
    };

    // Holds a script call of the context open: the outermost one starts the budget's clock.
    class LuauCallGuard
    {
    public:
        explicit LuauCallGuard(LuauContext& context) : m_context(context) { m_context.EnterCall(); }
        ~LuauCallGuard() { m_context.LeaveCall(); }
        LuauCallGuard(const LuauCallGuard&) = delete;
        LuauCallGuard& operator=(const LuauCallGuard&) = delete;

    private:
        LuauContext& m_context;
    };

    // Holds a clean-up of the context open: within a call it is part of that call; outside one it
    // runs under the clean-up budget that releases share until the next call.
    class LuauCleanupGuard
    {
    public:
        explicit LuauCleanupGuard(LuauContext& context) : m_context(context) { m_context.EnterCleanup(); }
        ~LuauCleanupGuard() { m_context.LeaveCall(); }
        LuauCleanupGuard(const LuauCleanupGuard&) = delete;
        LuauCleanupGuard& operator=(const LuauCleanupGuard&) = delete;

    private:
        LuauContext& m_context;
    };

    class LuauDelegate final : public IScriptDelegate
    {
    public:
        LuauDelegate(LuauContext* context, lua_State* state, i32 reference)
            : m_context(context), m_state(state), m_reference(reference)
        {
        }
        ~LuauDelegate() override;
        core::Result<core::Variant> Invoke(core::Span<core::Variant> args) override;
        void Detach()
        {
            m_context = nullptr;
            m_state = nullptr;
            m_reference = LUA_NOREF;
        }

    private:
        LuauContext* m_context;
        lua_State* m_state;
        i32 m_reference;
    };

    class LuauScriptObject final : public ScriptObject
    {
    public:
        LuauScriptObject(LuauContext& context, i32 reference) : m_context(&context), m_reference(reference) {}
        ~LuauScriptObject() override;
        core::Result<core::Variant> Call(core::StringView name, core::Span<core::Variant> args) override;
        core::Result<core::Variant> GetField(core::StringView name) override;
        i32 Reference() const { return m_reference; }
        LuauContext& Context() const { return *m_context; }

    private:
        core::Ref<LuauContext> m_context;
        i32 m_reference;
    };

    class LuauBytecode final : public ScriptBytecode
    {
    public:
        void Serialize(core::Serializer& serializer) override;
        core::Array<u8> bytes;
        // Set only on what CompileToBytecode made in this process: nothing read from outside is
        // handed to the virtual machine, whose binary chunks are not checked.
        bool compiledHere = false;
    };

    class LuauDebugger final : public ScriptDebugger
    {
    public:
        explicit LuauDebugger(LuauScriptManager& manager);
        ~LuauDebugger() override;

        void AddBreakpoint(core::StringView section, i32 line) override;
        void RemoveBreakpoint(core::StringView section, i32 line) override;
        void RequestPause() override { m_pauseRequested = true; }
        void Continue() override { Resume(0); }
        void StepInto() override { Resume(1); }
        void StepOver() override { Resume(2); }
        core::Array<ScriptStackFrame> CallStack() override;
        core::Array<DebugVariable> Locals(i32 frameLevel) override;
        core::Array<DebugVariable> Children(u64 childrenId) override;
        void SetListener(ScriptDebuggerListener* listener) override { m_listener = listener; }

        void Attach(LuauContext& context);
        void Detach(LuauContext& context);
        // The line hook of an engine-resumed thread; may yield it (a stop).
        void OnLine(lua_State* thread, lua_Debug* record);
        // After a resume answered a yield: true when it was our stop, which the flag says.
        bool TakeBreak()
        {
            bool issued = m_breakIssued;
            m_breakIssued = false;
            return issued;
        }
        void TakePausedThread(lua_State* thread, LuauContext& context);
        lua_State* PausedThread() const { return m_pausedThread; }
        LuauContext* PausedContext() const { return m_pausedContext; }
        // The context goes: its paused thread is dropped before its state closes.
        void DropPauseOf(LuauContext& context);
        void Notify(i32 event);
        // Keeps an engine value shown in this stop; its id opens its members.
        u64 CacheValue(const core::Variant& value);

    private:
        struct Breakpoint
        {
            core::WideString source;
            i32 line;
        };
        struct CachedValue
        {
            u64 id;
            core::Variant value;
        };
        void Resume(i32 mode);
        void SnapshotLocalNames(lua_State* thread);
        bool HasBreakpoint(core::StringView source, i32 line) const;

        LuauScriptManager& m_manager;
        ScriptDebuggerListener* m_listener = nullptr;
        core::Array<Breakpoint> m_breakpoints;
        lua_State* m_pausedThread = nullptr;
        LuauContext* m_pausedContext = nullptr;
        bool m_pauseRequested = false;
        bool m_stepping = false;
        i32 m_stepMode = 0;
        i32 m_stepLine = -1;
        i32 m_stepDepth = 0;
        i32 m_currentLine = -1;
        i32 m_skipLine = -1;
        i32 m_skipDepth = 0;
        bool m_pendingBreak = false;
        i32 m_pendingReason = 0;
        i32 m_stopReason = 0;
        bool m_breakIssued = false;
        core::Array<CachedValue> m_valueCache;
        u64 m_nextValueId = 1;
        // Per level of the paused thread, the names of its locals at the stop.
        core::Array<core::Array<core::WideString>> m_localNames;
    };

    // ---- Values (LuauValues.cpp) -------------------------------------------------------------

    // The records of the types values convert by, looked up once.
    struct KnownTypes
    {
        const core::TypeInfo* boolean;
        const core::TypeInfo* f32Type;
        const core::TypeInfo* f64Type;
        const core::TypeInfo* i8Type;
        const core::TypeInfo* i16Type;
        const core::TypeInfo* i32Type;
        const core::TypeInfo* i64Type;
        const core::TypeInfo* u8Type;
        const core::TypeInfo* u16Type;
        const core::TypeInfo* u32Type;
        const core::TypeInfo* u64Type;
        const core::TypeInfo* string;
        const core::TypeInfo* float3;
        const core::TypeInfo* variant;
    };
    const KnownTypes& Known();
    // Whether the type is one of the eight integer types (bool is not).
    bool IsIntegerType(const core::TypeInfo* type);

    // The arguments of one reflected call: up to eight in place, more on the heap.
    class ArgumentList
    {
    public:
        explicit ArgumentList(usize count)
        {
            if (count > kInline)
                m_heap.Reserve(count);
        }
        ~ArgumentList()
        {
            for (usize i = 0; i < m_count && m_heap.IsEmpty(); ++i)
                Inline()[i].~Variant();
        }
        ArgumentList(const ArgumentList&) = delete;
        ArgumentList& operator=(const ArgumentList&) = delete;

        template <class T>
        void Emplace(T value)
        {
            if (m_heap.Capacity() > 0)
                m_heap.EmplaceBack(value);
            else
                new (&Inline()[m_count]) core::Variant(value);
            ++m_count;
        }
        void Add(core::Variant&& value)
        {
            if (m_heap.Capacity() > 0)
                m_heap.PushBack(std::move(value));
            else
                new (&Inline()[m_count]) core::Variant(std::move(value));
            ++m_count;
        }
        core::Span<core::Variant> AsSpan()
        {
            return m_heap.Capacity() > 0 ? m_heap.AsSpan() : core::Span<core::Variant>(Inline(), m_count);
        }

    private:
        static constexpr usize kInline = 8;
        core::Variant* Inline() { return reinterpret_cast<core::Variant*>(m_storage); }

        alignas(core::Variant) unsigned char m_storage[kInline * sizeof(core::Variant)];
        usize m_count = 0;
        core::Array<core::Variant> m_heap;
    };

    // The context a state (or any of its threads) belongs to.
    LuauContext* ContextOf(lua_State* state);
    // Replaces the string and table functions whose native loops a script sizes with ones that
    // count their work against the running call's budget (LuauLibraryBounds.cpp).
    void BoundLibraryLoops(lua_State* state);
    // Number of active call levels of the thread.
    i32 StackDepth(lua_State* thread);

    void PushVariant(LuauContext& context, lua_State* state, const core::Variant& value);
    core::Variant ReadLuauValue(LuauContext& context, lua_State* state, int index);
    core::Variant ReadLuauValueAs(LuauContext& context, lua_State* state, int index, const core::TypeInfo* expected);
    // The engine value a userdata at index holds, or null for any other value.
    core::Variant* ToEngineValue(lua_State* state, int index);
    // Makes the table on top an engine value's metatable: destructor, private marker, lock.
    void MarkEngineMetatable(lua_State* state);
    // Installs the metatable every engine value without a bound type gets.
    void InstallBaseMetatable(lua_State* state);

    // The reflected name of a type, with the engine's spelling for the number, bool and string
    // types that carry no name of their own.
    const char* ReflectedTypeName(const core::TypeInfo* type);
    core::WideString LuauTypeName(const core::TypeInfo* type, core::Span<const core::TypeInfo* const> surface);
    bool IsDeclaredProperty(const core::PropertyInfo& property, core::Span<const core::TypeInfo* const> surface);
    core::Array<const core::PropertyInfo*> CollectDeclaredProperties(const core::TypeInfo& type,
                                                                     core::Span<const core::TypeInfo* const> surface);
    // Type and value texts of the stack value at index (the debugger's variables).
    void StackValueText(LuauDebugger& debugger, lua_State* state, int index, DebugVariable& out);
    void ValueText(LuauDebugger& debugger, const core::Variant& value, DebugVariable& out);

    // ---- Binding (LuauBinding.cpp) -----------------------------------------------------------

    void BindContextTypes(LuauContext& context);
    core::WideString BuildDeclarationText(core::Span<const core::TypeInfo* const> types);
    core::Array<ScriptApiType> DescribeLuauApi(core::Span<const core::TypeInfo* const> types);

    // ---- Checks (LuauCheck.cpp) ----------------------------------------------------------------

    // The first ":<digits>:" run of the text as a line; -1 when there is none.
    i32 ParseErrorLine(core::StringView text);
    // Whether the text begins with a place of its own, "<source>:<line>: ".
    bool BeginsWithPlace(core::StringView text);
    // The script section an error is in: the source of the place its message begins with
    // ("Scripts/Spinner.luau" of "Scripts/Spinner.luau:28: ..."), else the innermost script frame's;
    // the fallback without either.
    core::StringView ScriptSectionOf(core::StringView message, core::Span<const ScriptStackFrame> frames, core::StringView fallback);
    // Uses of global names among the given names, outside "." or ":" access and local declarations.
    struct NameUse
    {
        core::WideString name;
        i32 line;
        i32 column;
    };
    core::Array<NameUse> FindGlobalNameUses(core::StringView source, core::Span<const core::WideString> names);
} // namespace script
