#pragma once
// RunScriptContext: the one gameplay script context of a run. It makes the backend of the run's
// language on first need (refusing every other language until torn down), reports script errors
// to the log and keeps the last one, resolves engine services for engine code called from
// scripts (the services record, then the host's attachments, then the fallback), carries the
// run's clock and random numbers and tears everything down at the end of the run.
// Main thread only.

#include "Script/ScriptBackend.h"
#include "ScriptFacades/ScriptRunServices.h"

#include "Core/Function.h"

namespace script
{
    class ScriptClass;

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
    };
} // namespace script
