#pragma once
// RunScriptContext: the one gameplay script context of a run. It makes the backend of the run's
// language on first need (refusing every other language until torn down), reports script errors
// to the log and keeps the last one, resolves engine services for engine code called from
// scripts (the services record, then the host's attachments, then the fallback), carries the
// run's clock and random numbers and tears everything down at the end of the run.
// Main thread only, but for BackendMaking::Make, which may run on one other thread.

#include "Script/ScriptBackend.h"
#include "ScriptFacades/ScriptRunServices.h"

#include "Core/Function.h"

#include <atomic>

namespace script
{
    class ScriptClass;
    class RunScriptContext;

    // How a binding stopped by a quit is reported: a Warning, or an Info line when the program has
    // already said why it quits (a timed end the user asked for), so the quit reads as one line.
    enum class StopReport : u8
    {
        Warning,
        Info,
    };

    // The run's backend made in three steps, so that the slow one (binding every reflected type and
    // making the context) may run on another thread: RunScriptContext::BeginBackendForFile fills it
    // on the main thread, Make runs once on any one thread, RunScriptContext::AdoptBackend hands
    // the result to the run on the main thread. Owned by the caller; the run it names outlives it.
    class BackendMaking
    {
    public:
        BackendMaking() = default;
        BackendMaking(const BackendMaking&) = delete;
        BackendMaking& operator=(const BackendMaking&) = delete;

        // Binds the gathered types into the backend and makes the context, once; the context (the
        // run's own when it had one already), null when none was made. Reads only what Begin
        // gathered and the backend it made.
        ScriptContext* Make();
        // The context Make made or Begin found; null before Make or after a failure.
        ScriptContext* Context() const { return m_context.Get(); }
        // The backend the context belongs to; null when Begin made none.
        ScriptBackend* Backend() const { return m_backend.Get(); }
        // True from a successful Begin until AdoptBackend or DropBackend.
        bool IsPending() const { return m_run != nullptr; }
        // From any thread, for a program that quits: a Make under way stops between two types and
        // makes no context (its part-bound backend goes with DropBackend); a later Make makes nothing.
        // A binding it stops says so at the report's level.
        void Stop(StopReport report = StopReport::Warning)
        {
            m_stopReport.store(report, std::memory_order_relaxed);
            m_stopped.store(true, std::memory_order_release);
        }
        // Stop was called since Begin.
        bool IsStopped() const { return m_stopped.load(std::memory_order_acquire); }
        // The binding waits this long each time it asks whether to go on (a few times a type): a
        // test's stand-in for a slow binding; 0: none. Set after Begin (which clears it), before Make.
        void SetBindingPause(u32 milliseconds) { m_pauseMilliseconds = milliseconds; }

    private:
        friend class RunScriptContext;

        // Asked between two types: waits the pause, then false once stopped.
        bool BetweenTypes() const;

        RunScriptContext* m_run = nullptr;
        core::WideString m_language;
        core::Ref<ScriptBackend> m_backend;
        // The registry's records as Begin saw them: the registry itself is the main thread's.
        core::Array<const core::TypeInfo*> m_types;
        core::Ref<ScriptContext> m_context;
        // The context is the run's already (made earlier, or at once because a debugger waits).
        bool m_ready = false;
        bool m_made = false;
        std::atomic<bool> m_stopped{false};
        std::atomic<StopReport> m_stopReport{StopReport::Warning};
        u32 m_pauseMilliseconds = 0;
    };

    class RunScriptContext
    {
    public:
        explicit RunScriptContext(core::Allocator* allocator = core::DefaultAllocator());
        ~RunScriptContext();
        RunScriptContext(const RunScriptContext&) = delete;
        RunScriptContext& operator=(const RunScriptContext&) = delete;

        // The run's context of the language, made with its backend on first use; null (logged
        // once per context lifetime) for a second language, or when no backend makes one.
        ScriptContext* EnsureBackend(core::StringView language);
        // EnsureBackend of the language whose registry entry lists the file's extension, else of
        // the only registered language; null after an Error when nothing decides.
        core::Ref<ScriptContext> BackendForFile(core::StringView path);
        // The first step of BackendForFile in steps (see BackendMaking): chooses the language,
        // registers the script-facing types, takes a copy of the registry's records and makes the
        // backend, all on the main thread; false after an Error when nothing decides or no backend
        // is made. With a context already there (or a debugger asked for) the context is made or
        // taken now and Make has nothing left to do. Until AdoptBackend or DropBackend the run
        // makes no backend of its own.
        bool BeginBackendForFile(core::StringView path, BackendMaking& making);
        // After making.Make returned: the made context becomes the run's (diagnostics, services,
        // clock, debugger), or the one there stays; null (after an Error) when none was made.
        core::Ref<ScriptContext> AdoptBackend(BackendMaking& making);
        // Lets a begun making go without adopting it (Make has returned or never ran).
        void DropBackend(BackendMaking& making);
        // A backend is being made in steps.
        bool IsMakingBackend() const { return m_making; }

        // Compiles the class into the run's context of its language ("angelscript" when it names
        // none) unless this very class is there already; a class of the same name is replaced
        // (its module stays). Classes compile from source: no stored bytecode reaches a backend.
        bool LoadBehaviorClass(ScriptClass& scriptClass);
        // LoadBehaviorClass, then an instance of the class; null after an Error on failure.
        core::Ref<ScriptObject> InstantiateClass(ScriptClass& scriptClass, core::Span<core::Variant> args);
        usize LoadedClassCount() const { return m_classes.Size(); }

        // Services record, host attachments, fallback; null when nothing answers.
        void* ResolveService(u64 typeId) const;
        ScriptRunServices& Services() { return m_services; }
        const ScriptRunServices& Services() const { return m_services; }
        // Last step of service resolution (the subsystem registry in the player).
        void SetFallbackResolver(core::Function<void*(u64 typeId)>&& resolver) { m_fallbackResolver = std::move(resolver); }

        // Moves out the last error text (empty when none) and clears it.
        core::WideString TakeLastError();
        // Receives every diagnostic after it was logged (not owned; null for none).
        void SetDiagnosticForward(ScriptDiagnosticSink* forward) { m_diagnostics.forward = forward; }
        // Marks that a game script keeps the context in use.
        void SetKeptByHost(bool kept) { m_keptByHost = kept; }
        bool IsKeptByHost() const { return m_keptByHost; }
        // Set while a debugger holds the run's scripts stopped; failed calls are then no faults.
        bool IsPausedInDebugger() const { return m_debuggerListener.paused; }
        ScriptBackend* Backend() const { return m_backend.Get(); }
        bool HasContext() const { return static_cast<bool>(m_context); }
        core::StringView Language() const { return m_language.View(); }
        void SetHostValue(u64 value) { m_hostValue = value; }
        u64 HostValue() const { return m_hostValue; }

        // The backend's full collection when there is a backend.
        void CollectGarbage();
        // Once per frame: the clock moves on and the backend gets its collection slice.
        void Tick(f32 dt);
        f32 DeltaTime() const { return m_services.delta; }
        f64 Time() const { return m_services.time; }

        // Asks for a debugger (made now, or with the next backend that can make one); the
        // function is told about each new one.
        void EnableDebugger(core::Function<void(ScriptDebugger*)>&& onCreated);
        // Receives the debugger's events (not owned; null for none).
        void SetDebuggerListenerForward(ScriptDebuggerListener* forward) { m_debuggerListener.forward = forward; }

        // Releases the debugger, context, backend and loaded classes; the services, keptByHost and
        // the forwards stay.
        void Teardown();

    private:
        friend class BackendMaking;

        class RunDiagnosticSink final : public ScriptDiagnosticSink
        {
        public:
            explicit RunDiagnosticSink(core::Allocator* allocator) : lastError(allocator) {}
            void Report(const ScriptDiagnostic& diagnostic) override;

            ScriptDiagnosticSink* forward = nullptr;
            core::WideString lastError;
        };

        class RunDebuggerListener final : public ScriptDebuggerListener
        {
        public:
            bool OnDebuggerEvent(i32 event) override;

            ScriptDebuggerListener* forward = nullptr;
            bool paused = false;
        };

        void MakeDebuggerIfWanted();
        // The language's entry, with the types registered and the backend made; null after a log.
        core::Ref<ScriptBackend> MakeBackend(core::StringView language);
        // The made context becomes the run's.
        ScriptContext* Install(core::Ref<ScriptBackend> backend, core::Ref<ScriptContext> context, core::StringView language);
        // The language of the file's registry entry; empty after an Error.
        static core::WideString LanguageForFile(core::StringView path);

        core::Ref<ScriptBackend> m_backend;
        core::Ref<ScriptContext> m_context;
        core::WideString m_language;
        RunDiagnosticSink m_diagnostics;
        ScriptRunServices m_services;
        core::Allocator* m_allocator;
        core::Function<void*(u64 typeId)> m_fallbackResolver;
        OwnedDebugger m_debugger;
        RunDebuggerListener m_debuggerListener;
        core::Function<void(ScriptDebugger*)> m_onDebuggerCreated;
        core::Array<core::Ref<ScriptClass>> m_classes;
        u32 m_moduleCounter = 0;
        u64 m_hostValue = 0;
        bool m_mismatchLogged = false;
        bool m_debuggerWanted = false;
        bool m_keptByHost = false;
        bool m_making = false;
        bool m_makingRefusalLogged = false;
    };
} // namespace script
