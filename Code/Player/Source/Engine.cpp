/*
 * Drives an application through its life: Start connects the app, shell and device, Tick runs one
 * frame, and Shutdown takes things down again. A tick updates first, then renders every window,
 * then removes windows whose closing was requested. Windows sit in two lists that share their
 * indices, m_windows with plain pointers and m_ownedWindows with the objects, so both must change
 * together. The app, shell and device are borrowed and have to outlive the run.
 */
#include "Player/Engine.h"

#include "Core/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Profiler/Profiler.h"
#include "Core/Text/NumberText.h"
#include "Core/Threading/JobSystem.h"
#include "Core/Threading/Thread.h"
#include "Player/BuildInfo.h"
#include "Player/CaptureManager.h"
#include "Player/ShellNativeWindow.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Shell/Shell.h"
#include "Shell/ShellWindow.h"
#include "Shell/WindowManager.h"

#include <cmath>

namespace player
{
    namespace
    {
        // The main-thread share of the task pool's work per tick (only a pool without workers
        // runs tasks inline; the engine's pool always has workers).
        constexpr i64 kTaskBudgetNanoseconds = 8000000;

        // The device's statistics and memory budget as the GPU statistics publisher reads them.
        class DeviceStatisticsSource final : public GpuStatisticsSource
        {
        public:
            // Borrows the device. Tick makes one of these on the stack for a single Publish call.
            explicit DeviceStatisticsSource(rhi::Device* device) : m_device(device) {}
            GpuStatisticsReading ReadStatistics() override
            {
                rhi::DeviceStatistics statistics = m_device->GetStatistics();
                GpuStatisticsReading reading;
                // Copies the statistics by index, so the position in values is the index that
                // DeviceStatisticValue understands.
                for (u32 i = 0; i < GpuStatisticsReading::kCount; ++i)
                    reading.values[i] = rhi::DeviceStatisticValue(statistics, i);
                return reading;
            }
            bool CanQueryMemoryBudget() override { return m_device->limits.memoryBudget; }
            bool QueryMemoryBudget(u64& budget, u64& used) override { return m_device->MemoryBudget(&budget, &used); }

        private:
            rhi::Device* m_device;
        };
    } // namespace

    // Writes seconds only on success, so a caller's default survives text that is refused.
    bool ParseFixedFrameTime(core::StringView text, f32& seconds)
    {
        f64 value = 0.0;
        if (!core::ParseDouble(text.Data(), text.Data() + text.Size(), value))
            return false;
        f32 narrowed = static_cast<f32>(value);
        // Tested after narrowing, since a positive double can become zero as a float: 1e-60 does,
        // and is refused.
        if (!std::isfinite(narrowed) || !(narrowed > 0.0f))
            return false;
        seconds = narrowed;
        return true;
    }

    // Returns 0 when no fixed time applies, whether the variable is missing, too long or not
    // valid; the last two also log a warning.
    f32 FixedFrameTimeFromEnvironment()
    {
        char value[64];
        usize length = platform::GetEnvironment(kFixedFrameTimeVariable, value, sizeof(value));
        if (length == 0)
            return 0.0f;
        f32 seconds = 0.0f;
        // A length of 64 or more means the value did not fit, so the buffer is not read and the
        // log gets a fixed text.
        core::StringView text = length < sizeof(value) ? core::StringView(value, length) : core::StringView("(too long)");
        // The length is tested first, which keeps that fixed text from being parsed.
        if (length >= sizeof(value) || !ParseFixedFrameTime(text, seconds))
        {
            core::Log(core::LogLevel::Warning, "Runtime", "{} '{}' is not a finite number of seconds above 0 - ignored",
                      kFixedFrameTimeVariable, text);
            return 0.0f;
        }
        core::Log(core::LogLevel::Info, "Runtime", "every frame advances {} s ({})", seconds, kFixedFrameTimeVariable);
        return seconds;
    }

    IEngine::~IEngine() = default;

    Engine::Engine(core::Allocator* allocator)
        : m_registry(allocator), m_mainThreadTasks(allocator, core::TaskPool::DefaultThreadCount())
    {
    }

    // Shutdown does nothing unless Start has finished, so the lists are cleared again here for
    // windows made by a Start that did not reach its end.
    Engine::~Engine()
    {
        Shutdown();
        m_closingWindows.Clear();
        ReleaseWindows();
    }

    void Engine::ReleaseWindows()
    {
        // The plain pointers go before the objects they point to.
        m_windows.Clear();
        // First to last; each render window goes before the adapter it reads its shell window through.
        m_ownedWindows.Clear();
    }

    // Makes the adapter first, because the render window reads the shell window through it, and
    // then stores the two together. The shell window is not owned here: on a null result it still
    // exists and is the caller's to deal with.
    rhi::RenderWindow* Engine::AddWindow(shell::ShellWindow* shellWindow, const RenderWindowDesc& desc)
    {
        core::UniquePtr<ShellNativeWindow> source = core::MakeUnique<ShellNativeWindow>(core::DefaultAllocator(), shellWindow);
        if (!source)
            return nullptr;
        auto made = m_device->CreateRenderWindow(source.Get(), SwapChainSettingsOf(desc));
        if (!made)
            return nullptr;
        // Taken before the move below empties the result; moving the owner does not move the
        // window itself, so the pointer stays good.
        rhi::RenderWindow* window = made.Value().Get();
        m_ownedWindows.PushBack(OwnedWindow{std::move(source), std::move(made.Value())});
        m_windows.PushBack(window);
        return window;
    }

    // The main window is whichever stands at index 0; null when there are no windows.
    rhi::RenderWindow* Engine::MainWindow()
    {
        return m_windows.IsEmpty() ? nullptr : m_windows[0];
    }

    // Gives null for a null window and for one this engine does not own.
    shell::ShellWindow* Engine::ShellWindowOf(const rhi::RenderWindow* window) const
    {
        for (const OwnedWindow& owned : m_ownedWindows)
        {
            if (window != nullptr && owned.window.Get() == window)
                return owned.source->Window();
        }
        return nullptr;
    }

    rhi::RenderWindow* Engine::CreateWindow(const shell::ShellDesc& shellDesc, const RenderWindowDesc& desc)
    {
        // A render window is a shell window with a swap chain from the graphics device. Without a
        // shell or a device there is nothing to make it from, and no shell window is made that
        // would be left behind.
        if (m_shell == nullptr || m_device == nullptr)
            return nullptr;
        shell::WindowManager& windows = m_shell->Windows();
        core::Result<shell::ShellWindow*> shellWindow = windows.CreateWindow(shellDesc);
        if (!shellWindow || shellWindow.Value() == nullptr)
            return nullptr;
        rhi::RenderWindow* window = AddWindow(shellWindow.Value(), desc);
        if (window == nullptr)
        {
            // Takes back the shell window made above, so that a failed call leaves no empty window
            // on screen.
            windows.DestroyWindow(shellWindow.Value());
            windows.FlushDestroyedWindows();
        }
        return window;
    }

    // Only queues the window, since the call may come from the middle of a tick. A window closed
    // during Update is still rendered in that tick and goes in DropClosedWindows. Asking twice
    // queues it once.
    void Engine::DestroyWindow(rhi::RenderWindow* window)
    {
        if (window == nullptr)
            return;
        for (rhi::RenderWindow* queued : m_closingWindows)
        {
            if (queued == window)
                return;
        }
        m_closingWindows.PushBack(window);
    }

    // Sets the flag and the code without interrupting anything: a tick in progress runs to its
    // end. A later call replaces the code.
    void Engine::RequestExit(i32 code)
    {
        m_running = false;
        m_exitCode = code;
    }

    // The order matters: the pointers and timing are stored before any application code runs,
    // because Initialize may already call back into the engine, for example through CreateWindow.
    // The project is loaded once the registry has started and the main window has been tried.
    void Engine::Start(IApp& app, shell::Shell* shell, rhi::GraphicsDevice* device)
    {
        if (m_started)
            return;
        m_app = &app;
        app.m_runningEngine = this;
        m_shell = shell;
        m_device = device;
        m_timing = app.GetTiming();
        CaptureManager::Instance().SetBuildInfo(platform::PlatformName(), BuildStamp());
        if (core::CurrentThreadName().IsEmpty())
            core::SetCurrentThreadName("Main");
        // From here on an exit requested during start-up ends the run before the first tick.
        m_running = true;
        // Jobs are available before Initialize and the registry's start; Shutdown stops them after
        // both have been taken down.
        core::JobSystem::Startup(0);
        app.Initialize(*this);
        m_registry.Start();
        shell::ShellWindow* mainShellWindow = m_shell != nullptr ? m_shell->Windows().MainWindow() : nullptr;
        if (m_device != nullptr && mainShellWindow != nullptr)
        {
            RenderWindowDesc desc = app.GetSwapChainDesc();
            // A failure here is logged and start-up goes on with no main render window.
            if (AddWindow(mainShellWindow, desc) == nullptr)
                core::Log(core::LogLevel::Error, "Runtime",
                          "failed to create the main render window (surface/swap chain) - the application runs but "
                          "renders NOTHING");
        }
        if (m_shell != nullptr)
        {
            // These callbacks hold a plain pointer to the engine, which is why Shutdown resets
            // them.
            m_shell->m_onSuspend = [this] { OnSuspend(); };
            m_shell->m_onResume = [this] { OnResume(); };
        }
        app.LoadProject(*this);
        app.Start(*this);
        // Set last, as Shutdown acts only on a start that was completed.
        m_started = true;
    }

    // Runs the update phases in a fixed order: fixed steps, finished tasks, subsystems, the
    // application, then the subsystems' post update. PreUpdate and the application's Update
    // receive the unscaled dt; the registry's Update and PostUpdate receive the scaled time.
    void Engine::Tick(f32 dt)
    {
        if (m_app == nullptr)
            return;
        // Leaves before the profiler frame is opened, so BeginFrame and EndFrame stay paired.
        // Nothing is updated, and windows waiting to close stay queued.
        if (m_shell != nullptr && m_shell->ShouldSkipFrame())
        {
            m_presented = false;
            return;
        }
        core::Profiler& profiler = core::Profiler::Get();
        profiler.BeginFrame();
        m_registry.PreUpdate(dt);
        {
            core::ProfileScope update("Update");
            // With a time scale of 0.5 and a dt of 0.04 the fixed clock and the subsystems advance
            // by 0.02.
            f32 scaled = m_registry.TimeScale() * dt;
            // The step is handed on every tick to both the registry and the clock, so the two
            // agree before any step runs.
            m_registry.SetFixedStep(m_timing.fixedStep);
            m_fixedClock.step = m_timing.fixedStep;
            m_fixedClock.maxSteps = m_timing.maxFixedSteps;
            // The step length is never scaled: the time scale changes how many steps run.
            u32 steps = m_fixedClock.Advance(scaled);
            if (steps > 0)
            {
                core::ProfileScope fixed("Update.Fixed");
                for (u32 i = 0; i < steps; ++i)
                    m_app->FixedUpdate(*this, m_timing.fixedStep);
            }
            {
                core::ProfileScope tasks("Update.Tasks");
                // For repeatable frames all outstanding tasks are finished first, so what a frame
                // sees does not depend on how quickly the workers ran.
                if (m_repeatableFrames)
                    m_mainThreadTasks.WaitAll(core::TaskMessageCallback());
                m_mainThreadTasks.Pump(core::TaskMessageCallback(), kTaskBudgetNanoseconds);
            }
            {
                core::ProfileScope subsystems("Update.Subsystems");
                m_registry.Update(scaled);
            }
            {
                core::ProfileScope app("Update.App");
                m_app->Update(*this, dt);
            }
            {
                core::ProfileScope post("Update.PostSubsystems");
                m_registry.PostUpdate(scaled);
            }
        }
        // Cleared before rendering, so that a tick in which no window gets a frame reports nothing
        // presented.
        m_presented = false;
        if (m_device != nullptr)
            RenderWindows();
        m_registry.EndFrame();
        DropClosedWindows();
        if (m_device != nullptr && m_device->device() != nullptr)
        {
            // Reached only with a live device object, and before EndFrame, so the values belong to
            // this profiler frame.
            DeviceStatisticsSource source(m_device->device());
            m_gpuStats.Publish(profiler, source, platform::PerformanceCounter(), platform::PerformanceFrequency());
        }
        profiler.EndFrame();
        CaptureManager& capture = CaptureManager::Instance();
        // Comes after EndFrame, so the capture reads a completed frame.
        if (capture.IsCapturing() && capture.Update(profiler))
            core::Log(core::LogLevel::Info, "Profiler", "capture written: {}", capture.LastPath());
    }

    // Renders outside a tick: nothing is updated and no queued window is removed. m_outsideTick is
    // set for just the length of the call.
    void Engine::PresentWindows()
    {
        if (m_device == nullptr || m_app == nullptr)
            return;
        m_outsideTick = true;
        RenderWindows();
        m_outsideTick = false;
    }

    void Engine::RenderWindows()
    {
        core::ProfileScope render("Render");
        // By index: the application may add windows while it renders; they are rendered this tick too.
        for (usize i = 0; i < m_windows.Size(); ++i)
        {
            rhi::RenderWindow* window = m_windows[i];
            // Resized before the acquire, so the frame is taken from a swap chain that already
            // fits the window.
            window->Resize();
            rhi::RenderFrame frame;
            {
                core::ProfileScope acquire("Render.Acquire");
                frame = window->Acquire();
            }
            // A window without a frame is skipped for this round; the others are still rendered.
            if (!frame.valid)
                continue;
            {
                core::ProfileScope app("Render.App");
                m_app->Render(*this, frame);
            }
            {
                core::ProfileScope present("Render.Present");
                // Tested again because the application has had the frame in between; one that is
                // no longer valid must not be presented.
                if (frame.valid)
                    window->Present(frame);
            }
            m_presented = true;
        }
        // Called once per round after all the windows, not once per window.
        if (m_presented)
            m_app->FramePresented(*this);
        core::ProfileScope advance("Render.Advance");
        // Runs even when no window gave a frame, so the device moves on every round.
        m_device->AdvanceFrame();
    }

    // Carries out the requests queued by DestroyWindow, once rendering is over and no frame is in
    // use. A queued pointer that is no longer in m_windows is simply passed over.
    void Engine::DropClosedWindows()
    {
        shell::WindowManager* service = m_shell != nullptr ? &m_shell->Windows() : nullptr;
        for (rhi::RenderWindow* closing : m_closingWindows)
        {
            for (usize i = 0; i < m_windows.Size(); ++i)
            {
                if (m_windows[i] != closing)
                    continue;
                // Fetched first, because the adapter that knows the shell window goes with the
                // entry removed below.
                shell::ShellWindow* shellWindow = m_ownedWindows[i].source->Window();
                // The render window is destroyed here: device idle, pools, fences, swap chain, surface.
                m_ownedWindows.RemoveAt(i);
                m_windows.RemoveAt(i);
                // The shell window goes after the render window, whose surface was made on it.
                if (service != nullptr)
                    service->DestroyWindow(shellWindow);
                // The indices have shifted after the removal, and a window is listed once, so the
                // search ends here.
                break;
            }
        }
        m_closingWindows.Clear();
        // Done every tick, even when nothing was queued here.
        if (service != nullptr)
            service->FlushDestroyedWindows();
    }

    // The application is told before the subsystems pause; OnResume goes the other way round, so
    // it finds them running again.
    void Engine::OnSuspend()
    {
        if (m_app != nullptr)
            m_app->OnSuspend();
        m_registry.Pause();
        // The next acquire makes the swap chains again.
        for (rhi::RenderWindow* window : m_windows)
            window->ReleaseSwapChain();
    }

    void Engine::OnResume()
    {
        m_registry.Resume();
        if (m_app != nullptr)
            m_app->OnResume();
    }

    // Undoes Start, and a second call does nothing. The application is called twice: OnShutdown
    // while the subsystems still run, and Shutdown once they have stopped. Windows are released
    // after that, while the borrowed device must still exist.
    void Engine::Shutdown()
    {
        if (!m_started)
            return;
        if (m_shell != nullptr)
        {
            // Reset first, so the shell cannot call into an engine that is being taken down.
            m_shell->m_onSuspend.Reset();
            m_shell->m_onResume.Reset();
        }
        m_app->OnShutdown(*this);
        m_registry.Shutdown();
        m_app->Shutdown(*this);
        m_closingWindows.Clear();
        ReleaseWindows();
        core::JobSystem::Shutdown();
        m_app->m_runningEngine = nullptr;
        m_started = false;
        m_running = false;
    }
} // namespace player
