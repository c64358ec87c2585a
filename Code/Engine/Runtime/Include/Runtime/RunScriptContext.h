#pragma once
// RunScriptContext: the script host state of one run: its run record (through which script calls
// find the run's Game), the host value, the halted flag, the last script error and the run's time.

#include "Core/Text/String.h"
#include "Runtime/CurrentContext.h"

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
        void SetGameScriptActive(bool active) { m_gameScriptActive = active; }
        bool IsGameScriptActive() const { return m_gameScriptActive; }
        // Set while a debugger holds the run's scripts stopped; failed calls are then no faults.
        bool IsHalted() const { return m_halted; }
        void SetHalted(bool halted) { m_halted = halted; }
        // Records the text of the last failed script call.
        void SetLastError(core::StringView text);
        // Moves out the last error text (empty when none) and clears it.
        core::WideString TakeLastError();
        // Stores dt and accumulates the run's script time.
        void Tick(f32 dt);
        f32 DeltaTime() const { return m_deltaTime; }
        f64 Time() const { return m_time; }
        // Releases the run's script state.
        void Teardown();

    private:
        core::Allocator* m_allocator;
        RunContext m_context;
        u64 m_hostValue = 0;
        bool m_gameScriptActive = false;
        bool m_halted = false;
        core::WideString m_lastError;
        f32 m_deltaTime = 0.0f;
        f64 m_time = 0.0;
    };
} // namespace runtime
