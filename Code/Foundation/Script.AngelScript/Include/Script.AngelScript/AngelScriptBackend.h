#pragma once
// The AngelScript language backend: one script engine per backend, one module per context.
// Sources are compiled when loaded; every outermost call runs under the limits' time budget
// (nested calls share its clock) and failures answer Internal with a diagnostic carrying the line.

#include "Script/ScriptBackend.h"

namespace script
{
    // A new backend; null when the library refuses to make an engine.
    core::Ref<ScriptBackend> CreateAngelScriptBackend(core::Allocator* allocator);
    // Registers the "angelscript" language (extension "as") with the backend registry.
    void RegisterAngelScriptBackend();
} // namespace script
