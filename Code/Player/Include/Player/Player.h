#pragma once
// The player executable's entry: reads the command line, settles the project, makes the shell,
// the graphics device, the player application and the engine, runs the main loop and tears them
// down in order. Main thread only.

#include "Core/FileSystem/FileSystem.h"
#include "Core/FileSystem/PackFileSystem.h"
#include "Core/Memory/Allocator.h"

namespace rhi
{
    class GraphicsDevice;
} // namespace rhi

namespace shell
{
    class Shell;
} // namespace shell

namespace player
{
    class App;

    // What an embedding host may hand in (each owned, or empty); consumed on every path.
    struct PlayerHostParams
    {
        core::UniquePtr<core::FileSystem> projectMount;
        core::UniquePtr<core::PackFileSystem> contentPack;
        core::UniquePtr<core::FileSystem> dataRootMount;
    };

    // The whole run; returns the process exit code.
    i32 RunPlayer(i32 argc, char** argv, PlayerHostParams& host);
    // Hands the application what the framework reads of the command line: its own options and the
    // --exit-after seconds, after which its update ends the run with exit code 0.
    void ApplyAppCommandLine(App& app, i32 argc, char** argv);
    // Runs an application on a shell and a device the caller made and keeps; the engine's exit code.
    i32 RunApp(App& app, shell::Shell& shell, rhi::GraphicsDevice& device);
} // namespace player
