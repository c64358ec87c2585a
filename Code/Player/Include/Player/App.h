#pragma once
// IApp: the interface through which the engine loop drives one application, with its two small
// records, AppTiming and RenderWindowDesc. Every operation runs on the main thread and has a
// default that does nothing.

#include "Core/Base.h"

namespace rhi
{
    struct RenderFrame;
}

namespace player
{
    class Engine;

    // The frame timing an application asks for.
    struct AppTiming
    {
        // Length of one fixed step in seconds.
        f32 fixedStep = 1.0f / 60.0f;
        // The longest frame time the main loop passes to a tick, in seconds.
        f32 maxFrameTime = 0.25f;
        // The most fixed steps one tick runs.
        u32 maxFixedSteps = 4;
    };

    // How a render window's swap chain is made; kept with the window to remake it after a release.
    struct RenderWindowDesc
    {
        // A texture format of the graphics device (24: BGRA8UnormSrgb).
        u32 format = 24;
        u32 imageCount = 2;
        // 0 immediate, 1 mailbox, 2 FIFO, 3 FIFO relaxed.
        u32 presentMode = 2;
        bool allowPreRotation = false;
    };

    // One application driven by the engine loop, in the order the loop gives. An application that
    // goes while an engine still runs it ends that run first (see EndRun): whichever of the two
    // goes first, the engine's shutdown runs once, while both are whole.
    class IApp
    {
    public:
        // Ends the run of the engine that still runs this application (see EndRun).
        virtual ~IApp();
        virtual AppTiming GetTiming();
        // The description of the application's render windows.
        virtual RenderWindowDesc GetSwapChainDesc();
        // Called by the entry point before the engine starts.
        virtual void ParseCommandLine(i32 argc, char** argv);
        // Registers the engine subsystems; may request exit.
        virtual void Initialize(Engine& engine);
        virtual void LoadProject(Engine& engine);
        virtual void Start(Engine& engine);
        // Once per tick, with the unscaled frame time in seconds.
        virtual void Update(Engine& engine, f32 dt);
        // Zero to maxFixedSteps times per tick, with the fixed step in seconds.
        virtual void FixedUpdate(Engine& engine, f32 step);
        // Once per acquired window per tick.
        virtual void Render(Engine& engine, rhi::RenderFrame& frame);
        // Once per tick after the acquired windows were presented.
        virtual void FramePresented(Engine& engine);
        // The application went to the background.
        virtual void OnSuspend();
        // The application came back.
        virtual void OnResume();
        // First step of the engine's shutdown, before the subsystems stop.
        virtual void OnShutdown(Engine& engine);
        // After the subsystems stopped.
        virtual void Shutdown(Engine& engine);

    protected:
        // Shuts down the engine that runs this application, if one still does; nothing otherwise.
        // The most derived application's destructor calls it first, so that its own shutdown
        // hooks run while its members are whole (a base's destructor can only run the base's).
        void EndRun();

    private:
        friend class Engine;
        // The engine between its Start with this application and its Shutdown; null otherwise.
        Engine* m_runningEngine = nullptr;
    };
} // namespace player
