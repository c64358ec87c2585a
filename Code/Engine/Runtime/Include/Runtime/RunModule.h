#pragma once
// The runtime module's descriptor for the engine's module table.

namespace scene
{
    struct SceneModule;
} // namespace scene

namespace runtime
{
    struct RunModule
    {
        // Registers the module's script types: RunEvents and Run, then Save (once per process).
        static void Register();
        // The "run" descriptor: no scene setup, no types of its own, only Register.
        static const scene::SceneModule& Descriptor();
    };
} // namespace runtime
