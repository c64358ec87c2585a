#include "Player/Player.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/PackFileSystem.h"
#include "Core/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Profiler/Profiler.h"
#include "Player/BuildInfo.h"
#include "Player/CaptureManager.h"
#include "Player/CommandLine.h"
#include "Player/DataRoot.h"
#include "Player/Engine.h"
#include "Player/PlayerApp.h"
#include "Player/QuitSignals.h"
#include "Player/PlayerPaths.h"
#include "Project/ProjectSettings.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Messages.h"
#include "Shell/SdlShell.h"
#include "Shell/Shell.h"
#include "Shell/ShellWindow.h"

#include <cstdio>

namespace player
{
    namespace
    {
        // The shell and the device exist only for the run; an idle frame sleeps this long.
        constexpr u32 kIdleSleepMilliseconds = 10;
        constexpr f64 kNanosecondsPerSecond = 1e9;

        StringView Rest(StringView text, usize from) { return text.SubStr(from, text.Size() - from); }

        bool IsNameCharacter(char c)
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
        }

        // The length of the reporter's name that opens the text before `close` ("]" or ": "); 0 when
        // the text does not open with one.
        usize NameBefore(StringView text, usize from, StringView close)
        {
            for (usize i = from; i < text.Size(); ++i)
            {
                if (i > from && text.Size() - i >= close.Size() && text.SubStr(i, close.Size()) == close)
                    return i - from;
                if (!IsNameCharacter(text[i]))
                    return 0;
            }
            return 0;
        }

        // The device layer's texts carry their reporter in front, as "[Vulkan] ..." or
        // "RenderSubsystem: ...": that becomes the log line's category, the rest its text; a text
        // without one is the device layer's own ("RHI").
        bool ForwardDeviceMessage(void*, rhi::RhiMessageSeverity severity, const char* text)
        {
            const StringView whole(text != nullptr ? text : "");
            StringView category("RHI");
            StringView message = whole;
            if (!whole.IsEmpty() && whole[0] == '[')
            {
                if (const usize length = NameBefore(whole, 1, "]"); length != 0)
                {
                    category = whole.SubStr(1, length);
                    const usize after = length + 2;
                    message = Rest(whole, after < whole.Size() && whole[after] == ' ' ? after + 1 : after);
                }
            }
            else if (const usize length = NameBefore(whole, 0, ": "); length != 0)
            {
                category = whole.SubStr(0, length);
                message = Rest(whole, length + 2);
            }
            while (!message.IsEmpty() && message[message.Size() - 1] == '\n')
                message = message.SubStr(0, message.Size() - 1);
            core::Log(severity == rhi::RhiMessageSeverity::Error ? core::LogLevel::Error : core::LogLevel::Info, category,
                      "{}", message);
            return true;
        }

        // The console sink for the run, the device layer's texts through it; both removed on every
        // path out of the run.
        class ConsoleLogging
        {
        public:
            ConsoleLogging()
            {
                core::Logger::Get().AddSink(&m_sink);
                rhi::SetRhiMessageCallback(&ForwardDeviceMessage, nullptr);
            }
            ~ConsoleLogging() { Remove(); }
            void Remove()
            {
                if (m_added)
                {
                    rhi::SetRhiMessageCallback(nullptr, nullptr);
                    core::Logger::Get().RemoveSink(&m_sink);
                }
                m_added = false;
            }
            ConsoleLogging(const ConsoleLogging&) = delete;
            ConsoleLogging& operator=(const ConsoleLogging&) = delete;

        private:
            core::ConsoleLogSink m_sink;
            bool m_added = true;
        };

        // The main loop until the engine stops or the shell goes away. A fixed frame time (from
        // the environment, read before the start) replaces the measured one in every tick and
        // makes the frames repeatable.
        void RunMainLoop(Engine& engine, shell::Shell& shell, f32 fixedFrameTime)
        {
            i64 frequency = platform::PerformanceFrequency();
            i64 previous = platform::PerformanceCounter();
            if (!shell.IsRunning())
                return;
            while (engine.IsRunning())
            {
                shell.PumpEvents();
                i64 now = platform::PerformanceCounter();
                f64 nanoseconds = frequency > 0 ? static_cast<f64>(now - previous) * kNanosecondsPerSecond /
                                                      static_cast<f64>(frequency)
                                                : 0.0;
                previous = now;
                f32 dt = fixedFrameTime > 0.0f ? fixedFrameTime : static_cast<f32>(nanoseconds / kNanosecondsPerSecond);
                f32 limit = engine.Timing().maxFrameTime;
                engine.Tick(dt < limit ? dt : limit);
                if (engine.IsIdle())
                    platform::Sleep(kIdleSleepMilliseconds);
                if (!shell.IsRunning())
                    break;
            }
        }

        void WriteError(const char* text)
        {
            std::fputs(text, stderr);
            std::fflush(stderr);
        }
    } // namespace

    void ApplyAppCommandLine(App& app, i32 argc, char** argv)
    {
        app.ParseCommandLine(argc, argv);
        app.SetExitAfter(ScanValueOptions(argc, argv).exitAfter);
    }

    i32 RunApp(App& app, shell::Shell& shell, rhi::GraphicsDevice& device)
    {
        Engine engine(core::DefaultAllocator());
        // Known before the start: the start-up already runs differently when frames must repeat.
        const f32 fixedFrameTime = FixedFrameTimeFromEnvironment();
        engine.SetRepeatableFrames(fixedFrameTime > 0.0f);
        QuitSignals quitSignals(app.QuitToken());
        engine.Start(app, &shell, &device);
        RunMainLoop(engine, shell, fixedFrameTime);
        engine.Shutdown();
        return engine.ExitCode();
    }

    i32 RunPlayer(i32 argc, char** argv, PlayerHostParams& host)
    {
        // The host's objects are consumed on every path, also the early ones.
        PlayerHostParams params{std::move(host.projectMount), std::move(host.contentPack), std::move(host.dataRootMount)};
        WideString buildText = FormatBuildText(kEngineVersion, 0, BuildStamp());
        if (HasArgument(argc, argv, "--version"))
        {
            WideString line = WideString::Format("Player {}\n", buildText.View());
            platform::WriteStdout(line.CStr(), line.Size());
            return 0;
        }
        if (HasArgument(argc, argv, "--help") || HasArgument(argc, argv, "-h"))
        {
            WideString usage = UsageText();
            platform::WriteStdout(usage.CStr(), usage.Size());
            return 0;
        }

        ConsoleLogging logging;
        core::Log(core::LogLevel::Info, "Build", "Player {}", buildText.View());
        core::Logger::Get().SetLevel(core::LogLevel::Info);

        core::Allocator* allocator = core::DefaultAllocator();
        WideString executableDirectory = ExecutableDirectory();
        WideString projectPath = params.projectMount ? WideString("(the host's mount)")
                                                     : ProjectLocation(argc, argv, executableDirectory.View());
        ValueOptions values = ScanValueOptions(argc, argv);

        project::ProjectSettings manifest;
        {
            core::UniquePtr<core::FileSystem> folder;
            core::FileSystem* fs = params.projectMount.Get();
            if (fs == nullptr)
            {
                folder = core::MakeUnique<core::DirectoryFileSystem>(allocator, projectPath.View(), allocator);
                fs = folder.Get();
            }
            // A manifest that is there but does not read gives the default window too; the
            // project's loading then names its file, key and value after its Error.
            const core::ErrorCode player = fs != nullptr ? ReadProjectSettingsFile(*fs, manifest, "player.xml") : core::ErrorCode::NotFound;
            const core::ErrorCode project = fs != nullptr && player != core::ErrorCode::Ok
                                                ? ReadProjectSettingsFile(*fs, manifest, "Project.xml")
                                                : core::ErrorCode::NotFound;
            if (player != core::ErrorCode::Ok && project != core::ErrorCode::Ok)
            {
                manifest = project::ProjectSettings();
                core::Log(core::LogLevel::Warning, "Player", "no manifest in '{}', the default window", projectPath.View());
            }
        }
        WideString title = manifest.name.IsEmpty() ? WideString("Player") : manifest.name;
        CaptureManager::Instance().SetName(title.View());

        shell::ShellDesc shellDesc;
        shellDesc.title = title.View();
        shellDesc.width = static_cast<i32>(manifest.windowWidth == 0 ? 1 : (manifest.windowWidth > 0x7FFFFFFFu ? 0x7FFFFFFFu : manifest.windowWidth));
        shellDesc.height = static_cast<i32>(manifest.windowHeight == 0 ? 1 : (manifest.windowHeight > 0x7FFFFFFFu ? 0x7FFFFFFFu : manifest.windowHeight));
        shellDesc.resizable = manifest.windowResizable;
        u8 mode = static_cast<u8>(manifest.windowMode);
        shellDesc.fullscreenMode = mode == 1 || mode == 2 ? mode : 0;
        core::UniquePtr<shell::Shell> shell = shell::CreateShell(*allocator, shellDesc);
        if (!shell || shell->MainWindow() == nullptr)
        {
            WriteError("Korvath: failed to create the OS shell/window\n");
            return 1;
        }

        rhi::GraphicsDeviceOptions deviceDesc = DeviceDescFromCommandLine(argc, argv);
        // A window with no native window (SDL's dummy video driver: no display) has no surface to
        // present to. The run goes on as a headless one does, on the null device, and says so once.
        if (deviceDesc.backend != rhi::BackendKind::Null && shell->MainWindow()->NativeHandle().window == nullptr)
        {
            core::Log(core::LogLevel::Info, "Player",
                      "no display to draw on (the window has no native surface): running headless on the null graphics "
                      "device, as --null-gpu does");
            deviceDesc.backend = rhi::BackendKind::Null;
        }
        core::Result<core::UniquePtr<rhi::GraphicsDevice>> device = rhi::CreateGraphicsDevice(deviceDesc);
        if (!device || !device.Value())
        {
            WriteError("Korvath: failed to create the graphics device\n");
            return 1;
        }

        PlayerOptions options;
        options.projectPath = std::move(projectPath);
        options.projectMount = std::move(params.projectMount);
        options.contentPack = std::move(params.contentPack);
        options.sceneName = std::move(values.sceneName);
        options.qualityLabel = std::move(values.qualityLabel);
        options.exitAfter = values.exitAfter;
        options.exitAfterRunning = values.exitAfterRunning;
        core::UniquePtr<PlayerApp> app = core::MakeUnique<PlayerApp>(allocator, std::move(options));
        if (!app)
            return 1;
        if (params.dataRootMount)
            app->SetDataRootMount(std::move(params.dataRootMount));
        else
        {
            WideString dataRoot = DataRootArgument(argc, argv);
            app->SetDataRootOption(dataRoot.View());
        }
        ApplyAppCommandLine(*app, argc, argv);
        if (values.profileCapture > 0.0)
        {
            WideString folder = UserDataPath(kUserFolder);
            folder.Append("/profiles");
            CaptureManager::Instance().Arm(core::Profiler::Get(), values.profileCapture, folder.View());
        }

        core::UniquePtr<Engine> engine = core::MakeUnique<Engine>(allocator, allocator);
        if (!engine)
            return 1;
        // Known before the start: the start-up already runs differently when frames must repeat.
        const f32 fixedFrameTime = FixedFrameTimeFromEnvironment();
        engine->SetRepeatableFrames(fixedFrameTime > 0.0f);
        // The shell's handlers end the loop at its next frame; in front of them a quit signal
        // also ends at once what a frame or the load waits on (a compile check). Put back before
        // the shell goes, which takes its own handlers away.
        core::UniquePtr<QuitSignals> quitSignals = core::MakeUnique<QuitSignals>(allocator, app->QuitToken());
        engine->Start(*app, shell.Get(), device.Value().Get());
        RunMainLoop(*engine, *shell, fixedFrameTime);
        engine->Shutdown();
        i32 exitCode = engine->ExitCode();
        engine.Reset();
        // The app's games let go of their script contexts last: what their teardown says (a
        // destructor's stop among it) reaches the console before the log ends.
        app.Reset();
        quitSignals.Reset();
        device.Value().Reset();
        shell.Reset();
        logging.Remove();
        return exitCode;
    }
} // namespace player
