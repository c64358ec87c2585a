#pragma once
// The Luau language backend: one virtual machine state per context, every engine-initiated call on
// a pooled thread under the limits' wall-clock budget and memory cap, engine-scheduled coroutines,
// a line debugger, the reflected types bound through their records, and the declaration file
// "engine.d.luau" with the API description for editors.

#include "Script/ScriptBackend.h"

namespace script
{
    // A script function that crossed into engine code: what a Luau function converts to.
    struct ScriptFunctionValue
    {
        core::Ref<IScriptDelegate> delegate;
    };

    // A new backend whose object comes from the allocator; null when that allocation fails.
    core::Ref<ScriptBackend> CreateLuauBackend(core::Allocator* allocator);
    // Registers the "luau" language (display name "Luau", extension "luau") with the backend registry.
    void RegisterLuauBackend();
} // namespace script
