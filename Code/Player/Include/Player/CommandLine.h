#pragma once
// The player's command line: the build text, the backend and validation options, the data-root
// argument, the options with values, the project probe and the usage text.

#include "Core/Text/String.h"

namespace rhi
{
    enum class BackendKind : u8;
    struct GraphicsDeviceOptions;
} // namespace rhi

namespace player
{
    using core::StringView;
    using core::WideString;

    // The engine version of this build.
    inline constexpr const char* kEngineVersion = "0.1.0-beta.4";

    // "{} (build {}, {})" with a build number, "{} (local build, {})" for number 0.
    WideString FormatBuildText(StringView version, u32 buildNumber, StringView stamp);
    // True when some argument after the program name is exactly the text.
    bool HasArgument(i32 argc, char** argv, StringView text);
    // The first backend option on the command line, else the fallback.
    rhi::BackendKind ParseBackendOption(i32 argc, char** argv, rhi::BackendKind fallback);
    // The last of "--gpu-validation" and "--no-gpu-validation" decides; without either the flag stays.
    void ParseGpuValidation(i32 argc, char** argv, rhi::GraphicsDeviceOptions& desc);
    // The device description of the player: the options above over the defaults.
    rhi::GraphicsDeviceOptions DeviceDescFromCommandLine(i32 argc, char** argv);
    // The value of "--data-root <dir>" or "--data-root=<dir>" (the first one); empty when absent.
    WideString DataRootArgument(i32 argc, char** argv);
    // True when the folder holds a file "Content.pak" or "Project.xml".
    bool IsProjectDirectory(StringView dir);

    // The options that take the next argument as their value, read by one scan.
    struct ValueOptions
    {
        WideString sceneName;
        WideString qualityLabel;
        f32 exitAfter = 0.0f;
        // --exit-after-running: seconds of the running scene's frame time (loading not counted).
        f32 exitAfterRunning = 0.0f;
        f64 profileCapture = 0.0;
    };
    // Every index from 1 to argc - 2 compared with the five names; values are examined as names
    // too, later occurrences win, text that is no number reads 0.
    ValueOptions ScanValueOptions(i32 argc, char** argv);
    // The project location: argv[1] when it does not begin with '-', else "." or the executable's
    // folder when either holds a project, else "EditorProject".
    WideString ProjectLocation(i32 argc, char** argv, StringView executableDirectory);
    // The usage text: the project argument and every option, one line each; an option this build
    // cannot serve (a backend not compiled in, the profiler overlay) is marked "(not built)".
    WideString UsageText();
} // namespace player
