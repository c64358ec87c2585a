#pragma once
// RunScriptContext: the script host state of one run: its run record (through which script calls
// find the run's Game), the host value, the halted flag, the last script error and the run's time.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/RefCounted.h"
#include "Core/Text/String.h"
#include "Runtime/CurrentContext.h"
#include "Runtime/ScriptHost.h"

namespace runtime
{
    class RunScriptContext
    {
    public:
        explicit RunScriptContext(core::Allocator* allocator);
        RunScriptContext(const RunScriptContext&) = delete;
        RunScriptContext& operator=(const RunScriptContext&) = delete;

        // The record script calls of this run make current.
        RunContext& Context() { return m_context; }
        const RunContext& Context() const { return m_context; }
        void SetHostValue(u64 value) { m_hostValue = value; }
        u64 HostValue() const { return m_hostValue; }
        // Marks that a game script keeps the context in use.
        void SetKeptByHost(bool kept) { m_keptByHost = kept; }
        bool IsKeptByHost() const { return m_keptByHost; }
        // Set while a debugger holds the run's scripts stopped; failed calls are then no faults.
        bool IsPausedInDebugger() const { return m_halted; }
        // A debugger's notice: kind 1 or 2 halts, 0 resumes; each is passed on to the forward.
        void NotifyDebugger(u8 kind);
        void SetDiagnosticForward(core::Function<void(u8)>&& forward) { m_forward = std::move(forward); }
        // Adds a language (not owned); the first one added for an extension wins.
        void AddBackend(ScriptBackend* backend);
        // The run's context of the language that runs the file (by the text after the last '.',
        // else the only backend), made on first use; null after an Error when none does.
        core::Ref<ScriptContext> BackendForFile(core::StringView path);
        // Records the text of the last failed script call.
        void SetLastError(core::StringView text);
        // Moves out the last error text (empty when none) and clears it.
        core::WideString TakeLastError();
        // Stores dt and accumulates the run's script time.
        void Tick(f32 dt);
        f32 DeltaTime() const { return m_deltaTime; }
        f64 Time() const { return m_time; }
        // Releases the run's script contexts and state.
        void Teardown();

    private:
        core::Allocator* m_allocator;
        RunContext m_context;
        u64 m_hostValue = 0;
        bool m_keptByHost = false;
        core::Function<void(u8)> m_forward;
        struct Language
        {
            ScriptBackend* backend;
            core::Ref<ScriptContext> context;
        };
        core::Array<Language> m_languages;
        bool m_halted = false;
        core::WideString m_lastError;
        f32 m_deltaTime = 0.0f;
        f64 m_time = 0.0;
    };
} // namespace runtime
