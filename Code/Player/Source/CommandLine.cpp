/*
 * Turns the argument array into settings, with each function scanning the array afresh and keeping
 * no state, so they can be called in any order. Options are matched as whole arguments; unknown
 * ones are passed over without an error. When an option is repeated, the backend and data root
 * scans stop at the first match, while the validation and value scans let the last one win.
 * ProjectLocation also looks at the disk, and UsageText asks the graphics layer which backends it
 * can offer.
 */
#include "Player/CommandLine.h"

#include "Core/FileSystem/Path.h"
#include "Core/Platform/Platform.h"
#include "Rhi/GraphicsDevice.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace player
{
    namespace
    {
        // Seconds from the command line as a float: a value beyond the float range is held at its
        // edge rather than converted (which is undefined), and NaN means no time.
        f32 SecondsOption(const char* value)
        {
            // With no end pointer, strtod reads the leading number and ignores the rest: "5s"
            // gives 5, and text that starts with no number gives 0.
            double seconds = std::strtod(value, nullptr);
            if (std::isnan(seconds))
                return 0.0f;
            // The comparison is made in double, before the cast, so "1e100" ends at FLT_MAX and
            // "-1e100" at -FLT_MAX.
            return static_cast<f32>(seconds > FLT_MAX ? FLT_MAX : (seconds < -FLT_MAX ? -FLT_MAX : seconds));
        }

        // "--data-root" is 11 characters; the joined form needs '=' and at least one more.
        constexpr usize kDataRootLength = 11;

        // A whole-argument match against a backend option.
        bool MatchBackend(StringView argument, rhi::BackendKind& kind)
        {
            // Pairs one spelling of an option with its backend; a backend with a short form has
            // two entries.
            struct Name
            {
                const char* text;
                rhi::BackendKind kind;
            };
            static constexpr Name kNames[] = {
                {"--vulkan", rhi::BackendKind::Vulkan}, {"--vk", rhi::BackendKind::Vulkan},
                {"--dx12", rhi::BackendKind::DX12},     {"--d3d12", rhi::BackendKind::DX12},
                {"--webgpu", rhi::BackendKind::WebGPU}, {"--wgpu", rhi::BackendKind::WebGPU},
                {"--null-gpu", rhi::BackendKind::Null},
            };
            for (const Name& name : kNames)
            {
                if (argument == StringView(name.text))
                {
                    kind = name.kind;
                    return true;
                }
            }
            // Without a match kind is left unwritten, so a caller may read it only after a true
            // result.
            return false;
        }

        // A null entry reads as an empty argument, which equals none of the option names, so the
        // scans need no null check of their own.
        StringView Argument(char** argv, i32 index)
        {
            return argv[index] != nullptr ? StringView(argv[index]) : StringView();
        }
    } // namespace

    // Build number 0 marks a local build and is not printed. Version "1.2" with build 57 and stamp
    // "abc" gives "1.2 (build 57, abc)"; with build 0 it gives "1.2 (local build, abc)".
    WideString FormatBuildText(StringView version, u32 buildNumber, StringView stamp)
    {
        if (buildNumber != 0)
            return WideString::Format("{} (build {}, {})", version, buildNumber, stamp);
        return WideString::Format("{} (local build, {})", version, stamp);
    }

    bool HasArgument(i32 argc, char** argv, StringView text)
    {
        // Index 0 holds the program's own name, so this scan and the ones below start at 1.
        for (i32 i = 1; i < argc; ++i)
        {
            if (Argument(argv, i) == text)
                return true;
        }
        return false;
    }

    // The first backend option wins: "--vk --dx12" selects Vulkan. Arguments that name no backend
    // are skipped, and fallback is returned when none does.
    rhi::BackendKind ParseBackendOption(i32 argc, char** argv, rhi::BackendKind fallback)
    {
        for (i32 i = 1; i < argc; ++i)
        {
            rhi::BackendKind kind;
            if (MatchBackend(Argument(argv, i), kind))
                return kind;
        }
        return fallback;
    }

    // Goes through all arguments, so the last of the two flags decides. With neither present
    // desc.validation keeps the value the caller put there.
    void ParseGpuValidation(i32 argc, char** argv, rhi::GraphicsDeviceOptions& desc)
    {
        for (i32 i = 1; i < argc; ++i)
        {
            StringView argument = Argument(argv, i);
            if (argument == StringView("--gpu-validation"))
                desc.validation = true;
            else if (argument == StringView("--no-gpu-validation"))
                desc.validation = false;
        }
    }

    rhi::GraphicsDeviceOptions DeviceDescFromCommandLine(i32 argc, char** argv)
    {
        rhi::GraphicsDeviceOptions desc;
        // This fallback has to agree with the "(default)" mark in UsageText.
        desc.backend = ParseBackendOption(argc, argv, rhi::BackendKind::Vulkan);
        ParseGpuValidation(argc, argv, desc);
        return desc;
    }

    // Accepts "--data-root <dir>" and "--data-root=<dir>" and returns at the first usable one. An
    // empty result means no folder was given, which ResolveDataRoot answers with a search.
    WideString DataRootArgument(i32 argc, char** argv)
    {
        for (i32 i = 1; i < argc; ++i)
        {
            if (argv[i] == nullptr)
                continue;
            StringView argument(argv[i]);
            // The separate form ends the scan even when no value follows; the result is then
            // empty.
            if (argument == StringView("--data-root"))
                return i + 1 < argc && argv[i + 1] != nullptr ? WideString(StringView(argv[i + 1])) : WideString();
            // The size test comes first so that the prefix and the character at index 11 are known
            // to exist. "--data-root=" has 12 characters and is passed over; "--data-root=x" has
            // 13 and yields the one character from index 12.
            if (argument.Size() > kDataRootLength + 1 && argument.SubStr(0, kDataRootLength) == StringView("--data-root") &&
                argument[kDataRootLength] == '=')
                return WideString(argument.SubStr(kDataRootLength + 1, argument.Size() - kDataRootLength - 1));
        }
        return WideString();
    }

    // Either file is enough to make the folder a project; they are looked for but not opened here.
    bool IsProjectDirectory(StringView dir)
    {
        WideString pack = core::JoinPath(dir, "Content.pak", core::DefaultAllocator());
        if (platform::FileExists(pack.CStr()))
            return true;
        WideString project = core::JoinPath(dir, "Project.xml", core::DefaultAllocator());
        return platform::FileExists(project.CStr());
    }

    ValueOptions ScanValueOptions(i32 argc, char** argv)
    {
        ValueOptions options;
        // Stops one short of the end, since an option in last place has no value to read; it is
        // ignored there.
        for (i32 i = 1; i + 1 < argc; ++i)
        {
            StringView name = Argument(argv, i);
            // A null entry is replaced because strtod must be given a real string.
            const char* value = argv[i + 1] != nullptr ? argv[i + 1] : "";
            if (name == StringView("--scene"))
                options.sceneName = WideString(StringView(value));
            else if (name == StringView("--quality"))
                options.qualityLabel = WideString(StringView(value));
            else if (name == StringView("--exit-after"))
                options.exitAfter = SecondsOption(value);
            else if (name == StringView("--exit-after-running"))
                options.exitAfterRunning = SecondsOption(value);
            else if (name == StringView("--profile-capture"))
                options.profileCapture = std::strtod(value, nullptr);
        }
        return options;
    }

    // Tries the places in a fixed order: first argument, working folder, the executable's folder,
    // then a fixed name. A folder named by the user is returned without checking that it holds a
    // project.
    WideString ProjectLocation(i32 argc, char** argv, StringView executableDirectory)
    {
        // The folder counts only in first place: "player Demo --vk" uses Demo, while "player --vk
        // Demo" goes on to the search below.
        if (argc >= 2 && argv[1] != nullptr && argv[1][0] != '-')
            return WideString(StringView(argv[1]));
        if (IsProjectDirectory("."))
            return WideString(".");
        // An empty directory means the executable's place is unknown, so it is not searched.
        if (!executableDirectory.IsEmpty() && IsProjectDirectory(executableDirectory))
            return WideString(executableDirectory);
        return WideString("EditorProject");
    }

    WideString UsageText()
    {
        // Gives the note printed after a backend's line, empty when the backend can be used.
        // Whether it was compiled in is asked first, so a missing backend is reported as not built
        // rather than as unavailable.
        auto built = [](rhi::BackendKind kind) {
            if (!rhi::IsBackendCompiledIn(kind))
                return " (not built)";
            return rhi::CanBackendServeHere(kind) ? "" : " (built, but not available on this platform)";
        };
        // The three {} marks are filled in order by the three built() calls at the end, so moving
        // a backend's line means moving its argument too. The option list is written by hand and
        // does not follow the parsers above.
        return WideString::Format(
            "Usage: player [<project folder>] [options]\n"
            "  <project folder>             a folder holding Project.xml or Content.pak (default: the working\n"
            "                               folder, the executable's folder, then EditorProject)\n"
            "  --help, -h                   print this text and exit\n"
            "  --version                    print the build text and exit\n"
            "  --scene <name>               start with this scene instead of the project's default\n"
            "  --quality <label>            use this quality level\n"
            "  --exit-after <seconds>       exit with code 0 once this much frame time has passed (a frame counts at most 0.25 s:\n"
            "                               slower frames make the run longer)\n"
            "  --exit-after-running <seconds>\n"
            "                               exit with code 0 once the startup scene has run this much frame time (loading not counted)\n"
            "  --profile-capture <seconds>  capture this many seconds of profiler data at start\n"
            "  --profile-overlay            show the profiler overlay once the project has loaded\n"
            "  --data-root <dir>            the engine's data folder (also --data-root=<dir>)\n"
            "  --vulkan, --vk               use the Vulkan graphics backend (default){}\n"
            "  --dx12, --d3d12              use the DX12 graphics backend{}\n"
            "  --webgpu, --wgpu             use the WebGPU graphics backend{}\n"
            "  --null-gpu                   use the null graphics device (draws nothing)\n"
            "  --gpu-validation             turn the graphics validation layer on\n"
            "  --no-gpu-validation          turn the graphics validation layer off\n"
            "  --screenshot <path>          save a PNG of a rendered frame to the path\n"
            "  --screenshot-frame <n>       take the first shot on rendered frame n (default 30)\n"
            "  --screenshot-after <seconds> take the first shot once this much frame time has passed\n"
            "  --screenshot-count <n>       capture n consecutive frames (path-0, path-1, ...)\n"
            "  --screenshot-exit            exit after the last shot (code 1 when a shot failed)\n",
            built(rhi::BackendKind::Vulkan), built(rhi::BackendKind::DX12), built(rhi::BackendKind::WebGPU));
    }
} // namespace player
