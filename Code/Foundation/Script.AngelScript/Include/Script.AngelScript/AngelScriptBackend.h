#pragma once
// The AngelScript language backend: one script engine per backend, one module per context.
// Sources are compiled when loaded; every outermost call runs under the limits' time budget
// (nested calls share its clock) and failures answer Internal with a diagnostic carrying the line.
// Each module is compiled first by the angelscript-check program in a child process: a source on
// which the library's compiler crashes, runs out of time or goes over the memory budget is refused
// with one load error, and the process goes on.

#include "Script/ScriptBackend.h"

namespace core
{
    class CancelToken;
} // namespace core

namespace script
{
    // A new backend; null when the library refuses to make an engine.
    core::Ref<ScriptBackend> CreateAngelScriptBackend(core::Allocator* allocator);
    // Keeps the backend's compile-check verdicts in the folder (made when first needed), so that a
    // later run checks no source it has seen; without one they last for the process.
    void SetAngelScriptCheckFolder(ScriptBackend& backend, core::StringView folder);
    // From any thread, for a program that quits: the compile check the backend waits on ends at
    // once (its checker is killed) and every later one is refused, so the loads fail at once.
    // `said`: the program has already said why it quits (a timed end), so the refusal is only noted.
    void EndAngelScriptChecks(ScriptBackend& backend, bool said = false);
    // The program's quit, for the backend's compile checks: once the token is cancelled (from any
    // thread, a signal handler among them) the check that waits ends at once, its checker killed,
    // and every later one is refused, as after EndAngelScriptChecks.
    void SetAngelScriptCheckQuit(ScriptBackend& backend, core::Ref<core::CancelToken> quit);
    // The most seconds one try of the backend's compile check waits on its checker (0: only the
    // check's own bounds, a minute): a check asked from inside a frame, tried twice at most,
    // holds that frame at most twice this. No effect on another backend.
    void SetAngelScriptCheckWait(ScriptBackend& backend, u64 seconds);
    // The backend's compile-check steps (configuring a fresh checker, then each check) asked of
    // its checkers and answered by them so far, readable from any thread; zeros for another backend.
    struct AngelScriptCheckSteps
    {
        u32 asked = 0;
        u32 answered = 0;
    };
    AngelScriptCheckSteps AngelScriptChecks(ScriptBackend& backend);
    // Registers the "angelscript" language (extension "as") with the backend registry; the
    // backends it makes keep their verdicts in checkFolder (empty: none).
    void RegisterAngelScriptBackend(core::StringView checkFolder = core::StringView());
} // namespace script
