#pragma once
// The engine loop: IEngine, the interface through which the application and the subsystems reach
// the engine, and Engine, which owns the subsystem registry, the main-thread task pool, the render
// windows and the frame timing, and drives one application from Start through one Tick per frame
// to Shutdown. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Math/FixedStepAccumulator.h"
#include "Core/Memory/Allocator.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Core/Threading/TaskPool.h"
#include "Player/App.h"
#include "Player/GpuStatistics.h"

namespace rhi
{
    class GraphicsDevice;
    class RenderWindow;
}

namespace shell
{
    class Shell;
    class ShellWindow;
    struct ShellDesc;
}

namespace player
{
    class ShellNativeWindow;

    // What the application and the subsystems may ask of the engine. Slot order is binding.
    class IEngine
    {
    public:
        virtual ~IEngine();
        virtual core::SubsystemRegistry& Subsystems() = 0;
        // The operating-system shell, or null.
        virtual shell::Shell* Shell() = 0;
        // The graphics device, or null.
        virtual rhi::GraphicsDevice* Device() = 0;
        // The pool whose completions run on the main thread during the tick.
        virtual core::TaskPool& MainThreadTasks() = 0;
        // The first render window, or null.
        virtual rhi::RenderWindow* MainWindow() = 0;
        // A new shell window with its render window, or null (no shell, no device, or a failure
        // that leaves no shell window behind).
        virtual rhi::RenderWindow* CreateWindow(const shell::ShellDesc& shellDesc, const RenderWindowDesc& desc) = 0;
        // Queues the window for removal at the end of the frame.
        virtual void DestroyWindow(rhi::RenderWindow* window) = 0;
        // Ends the run after the current tick with that exit code.
        virtual void RequestExit(i32 code) = 0;
    };

    // The environment variable that fixes the time every tick of the main loop is given, so that
    // runs under test advance the same way on any machine.
    inline constexpr const char* kFixedFrameTimeVariable = "ENGINE_FIXED_FRAME_TIME";
    // True when the whole text is one number that is, as an f32, finite and above 0 (seconds).
    bool ParseFixedFrameTime(core::StringView text, f32& seconds);
    // The fixed frame time the environment asks for, or 0 when the variable is missing or empty;
    // a value that is no such number is ignored with a Warning (0).
    f32 FixedFrameTimeFromEnvironment();

    // Runs one application.
    class Engine final : public IEngine
    {
    public:
        // Not started; the registry and the task pool take `allocator`.
        explicit Engine(core::Allocator* allocator);
        // Shuts down a run still going (the application is whole: one that went first ended the
        // run as it went), then releases the windows, the task pool and the registry.
        ~Engine() override;
        Engine(const Engine&) = delete;
        Engine& operator=(const Engine&) = delete;

        core::SubsystemRegistry& Subsystems() override { return m_registry; }
        shell::Shell* Shell() override { return m_shell; }
        rhi::GraphicsDevice* Device() override { return m_device; }
        core::TaskPool& MainThreadTasks() override { return m_mainThreadTasks; }
        rhi::RenderWindow* MainWindow() override;
        rhi::RenderWindow* CreateWindow(const shell::ShellDesc& shellDesc, const RenderWindowDesc& desc) override;
        // Ignores null and windows already queued.
        void DestroyWindow(rhi::RenderWindow* window) override;
        // Clears running and stores the code.
        void RequestExit(i32 code) override;

        // Starts the engine once (app not owned; shell and device not owned, may be null).
        void Start(IApp& app, shell::Shell* shell, rhi::GraphicsDevice* device);
        // One frame; dt is the time since the previous tick in seconds, already limited to the
        // timing's maxFrameTime by the caller.
        void Tick(f32 dt);
        // Repeatable frames (runs with a fixed frame time): every update first waits for the
        // background tasks submitted so far and delivers their completions, so that when a load
        // lands does not depend on how fast the threads ran.
        void SetRepeatableFrames(bool repeatable) { m_repeatableFrames = repeatable; }
        bool RepeatableFrames() const { return m_repeatableFrames; }
        // Draws and presents every window once outside a tick: what the application shows while
        // a start-up step holds the main thread (its loading screen) reaches the window at once.
        // Nothing without a device.
        void PresentWindows();
        // The windows are being drawn by PresentWindows, outside the run's numbered frames.
        bool PresentingOutsideTick() const { return m_outsideTick; }
        // Ends the run; nothing unless Start completed. The application's destructor calls it when
        // the engine still runs it, and the engine's destructor when it is still started.
        void Shutdown();

        bool IsRunning() const { return m_running; }
        i32 ExitCode() const { return m_exitCode; }
        const AppTiming& Timing() const { return m_timing; }
        core::Span<rhi::RenderWindow* const> Windows() const { return m_windows.AsSpan(); }
        // The shell window a render window of this engine shows; null for any other window.
        shell::ShellWindow* ShellWindowOf(const rhi::RenderWindow* window) const;
        // A device, at least one window, and no window acquired in the last tick.
        bool IsIdle() const { return m_device != nullptr && !m_windows.IsEmpty() && !m_presented; }
        bool IsStarted() const { return m_started; }

        // The shell's suspend and resume callbacks.
        void OnSuspend();
        void OnResume();

    private:
        // A render window with the adapter through which it reads its shell window.
        struct OwnedWindow
        {
            core::UniquePtr<ShellNativeWindow> source;
            core::UniquePtr<rhi::RenderWindow> window;
        };

        // Makes the render window of a shell window and appends it; null on failure.
        rhi::RenderWindow* AddWindow(shell::ShellWindow* shellWindow, const RenderWindowDesc& desc);
        void RenderWindows();
        void DropClosedWindows();
        void ReleaseWindows();

        core::SubsystemRegistry m_registry;
        core::TaskPool m_mainThreadTasks;
        AppTiming m_timing;
        IApp* m_app = nullptr;
        shell::Shell* m_shell = nullptr;
        rhi::GraphicsDevice* m_device = nullptr;
        // Render windows, the main window first. They are made only with a graphics device;
        // m_ownedWindows holds each one (same order) with its shell window adapter.
        core::Array<rhi::RenderWindow*> m_windows;
        core::Array<OwnedWindow> m_ownedWindows;
        core::Array<rhi::RenderWindow*> m_closingWindows;
        bool m_started = false;
        bool m_running = false;
        bool m_presented = false;
        bool m_outsideTick = false;
        bool m_repeatableFrames = false;
        i32 m_exitCode = 0;
        core::FixedStepAccumulator m_fixedClock{1.0f / 60.0f, 4, 0.0f};
        GpuStatisticsPublisher m_gpuStats;
    };
} // namespace player
