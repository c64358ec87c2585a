/*
 * Drives the engine's render path without a GPU: a fake shell supplies the windows, and a graphics
 * device over a recording backend notes the calls it gets. RenderLoop ties them together and
 * shares one journal between the application and a subsystem, so a test can check the order of
 * hooks as well as the number of device calls. A typical test ticks once, calls Take() to drop old
 * entries, changes the shell window or queues a failure with Push(), and ticks again. Two tests do
 * without RenderLoop, one using the null device and one the window adapter alone.
 */
#include "Core/Profiler/Profiler.h"
#include "FakeShell.h"
#include "Player/Engine.h"
#include "Player/ShellNativeWindow.h"
#include "PlayerTestSupport.h"
#include "RecordingBackend.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
    using player::Engine;
    using playertest::Journal;
    using playertest::LogRecorder;
    using playertest::RecordingApp;
    using playertest::RecordingSubsystem;

    // Equal to the default fixed step, so a tick of this length runs one fixed step.
    constexpr f32 kStep = 1.0f / 60.0f;

    // Journals every rendered frame with its sizes and clears it.
    class RenderingApp final : public RecordingApp
    {
    public:
        using RecordingApp::RecordingApp;

        // Asked during Engine::Start(), so a test that wants another description fills in desc
        // before starting.
        player::RenderWindowDesc GetSwapChainDesc() override
        {
            journal.push_back("app swapchain");
            return desc;
        }
        void Render(player::Engine&, rhi::RenderFrame& frame) override
        {
            // The entry holds the pixel size, then the logical size. They differ when the surface
            // is pre-rotated: "app render 1920x1080 1080x1920".
            journal.push_back("app render " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " " +
                              std::to_string(frame.logicalWidth) + "x" + std::to_string(frame.logicalHeight));
            // Keeps a copy of the frame, so tests can look at its index after the tick is over.
            frames.push_back(frame);
            frame.Clear(0.08f, 0.09f, 0.12f, 1.0f);
        }

        player::RenderWindowDesc desc;
        std::vector<rhi::RenderFrame> frames;
    };

    // An engine started with a fake shell and a graphics device over the recording backend.
    struct RenderLoop
    {
        // Pass false to change the description or queue a backend failure before the main window
        // is made, and call Start() afterwards.
        explicit RenderLoop(bool startNow = true, u32 framesInFlight = 2)
            : app(journal), subsystem(journal), engine(core::DefaultAllocator())
        {
            // Start() makes the surface from this handle, so it is set first. The pointer value
            // just has to be recognisable in the backend's lastWindow.
            MainShellWindow()->nativeHandle.system = shell::WindowSystem::X11;
            MainShellWindow()->nativeHandle.window = reinterpret_cast<void*>(0x1234);
            // The fixture keeps a plain pointer to read the backend's notes and does not delete
            // it.
            backend = new rhitest::RecBackend(&recorder);
            auto made = rhi::GraphicsDevice::FromBackend(backend, framesInFlight, rhi::DeviceLimits());
            // An EXPECT because gtest's ASSERT macros cannot be used in a constructor.
            EXPECT_TRUE(made);
            device = std::move(made.Value());
            // Added before the start, so that the subsystem gets its init and start hooks from it.
            engine.Subsystems().Add(core::TypeInfoOf<RecordingSubsystem>(), &subsystem);
            if (startNow)
                Start();
        }
        // The engine (declared last) goes before the device it rendered with.
        ~RenderLoop() { engine.Shutdown(); }
        void Start() { engine.Start(app, &shell, device.Get()); }
        shelltest::FakeWindow* MainShellWindow() { return static_cast<shelltest::FakeWindow*>(shell.manager.MainWindow()); }
        // Empties the journal while returning it, so each check sees just what happened since the
        // last call.
        Journal Take()
        {
            Journal taken = journal;
            journal.clear();
            return taken;
        }
        // Counts rendered windows, not ticks: two windows in one tick give two entries.
        int Renders(const Journal& entries) const
        {
            return static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                                  [](const std::string& e) { return e.rfind("app render", 0) == 0; }));
        }

        // The order of the members matters. The application and the subsystem write into the
        // journal, and the engine uses everything above it, so the engine is built last and
        // destroyed first.
        Journal journal;
        shelltest::FakeShell shell;
        rhitest::Recorder recorder;
        rhitest::RecBackend* backend = nullptr;
        core::UniquePtr<rhi::GraphicsDevice> device;
        RenderingApp app;
        RecordingSubsystem subsystem;
        Engine engine;
    };

    TEST(EngineRenderTest, StartMakesTheMainRenderWindowFromTheApplicationsDescription)
    {
        RenderLoop loop(false);
        // The description carries plain numbers, which must arrive as the device's own types: 24
        // as BGRA8UnormSrgb and 1 as Mailbox.
        loop.app.desc.format = 24;
        loop.app.desc.imageCount = 3;
        loop.app.desc.presentMode = 1;
        loop.app.desc.allowPreRotation = true;
        loop.Start();
        // The description is asked for after the subsystems have started and before the
        // application loads.
        EXPECT_EQ(loop.Take(), (Journal{"app timing", "app initialize", "sub init", "sub start", "app swapchain", "app load",
                                        "app start"}));
        ASSERT_NE(loop.engine.MainWindow(), nullptr);
        EXPECT_EQ(loop.engine.Windows().Size(), 1u);
        const rhi::SwapChainDesc& desc = static_cast<rhitest::RecDevice*>(loop.device->device())->lastSwapChainDesc;
        EXPECT_EQ(desc.format, rhi::TextureFormat::BGRA8UnormSrgb);
        // For an sRGB format the swap chain also allows views in the matching format without sRGB.
        EXPECT_EQ(desc.alternateViewFormat, rhi::TextureFormat::BGRA8Unorm);
        EXPECT_EQ(desc.imageCount, 3u);
        EXPECT_EQ(desc.presentMode, rhi::PresentMode::Mailbox);
        EXPECT_TRUE(desc.preRotate);
        // The application's description set no size here; 1280x720 comes from the shell window.
        EXPECT_EQ(desc.width, 1280u);
        EXPECT_EQ(desc.height, 720u);
        EXPECT_EQ(loop.backend->lastKind, 2u) << "X11";
        EXPECT_EQ(loop.backend->lastWindow, reinterpret_cast<void*>(0x1234));
    }

    TEST(EngineRenderTest, AFailedMainWindowIsLoggedAndTheRunGoesOn)
    {
        LogRecorder log;
        RenderLoop loop(false);
        // Queues an error for the coming createSurface call. It has to be in place before Start(),
        // which makes the main window.
        loop.recorder.Push("Backend::createSurface", rhi::ErrorCode::Unknown);
        loop.Start();
        EXPECT_TRUE(log.Saw("[Error] Runtime: failed to create the main render window (surface/swap chain) - the "
                            "application runs but renders NOTHING"));
        EXPECT_EQ(loop.engine.MainWindow(), nullptr);
        EXPECT_TRUE(loop.engine.IsRunning());
        loop.Take();
        loop.engine.Tick(kStep);
        EXPECT_EQ(loop.Renders(loop.Take()), 0);
        EXPECT_FALSE(loop.engine.IsIdle()) << "no windows: never idle";
        // One tick has passed. Frame bookkeeping must not depend on having a window to draw to.
        EXPECT_EQ(loop.device->frameIndex(), 1u) << "the device still advances once per tick";
    }

    TEST(EngineRenderTest, EachTickRendersUnderItsScopesAndAdvancesTheDevice)
    {
        RenderLoop loop;
        core::Profiler& profiler = core::Profiler::Get();
        // Runs before the profiler is armed, to use up the first of the two frame slots.
        loop.engine.Tick(kStep);
        profiler.Arm();
        loop.engine.Tick(kStep);
        loop.engine.Tick(kStep);
        profiler.Disarm();
        ASSERT_NE(profiler.LatestFrame(), nullptr);
        // Holds the scopes of the third tick, the last one profiled. The first six names are the
        // Update scopes, which the check below skips to compare the rendering part alone.
        std::vector<std::string> names = playertest::LatestFrameScopeNames();
        // Closing order; the third tick reuses the first tick's slot, so it waits on its fence.
        std::vector<std::string> render(names.begin() + 6, names.end());
        EXPECT_EQ(render, (std::vector<std::string>{"Render.Acquire.Fence", "Render.Acquire.Image", "Render.Acquire",
                                                    "Render.App", "Render.Present", "Render.Advance", "Render"}));
        // Each slot counts its own submissions. The three ticks use slots 0, 1 and 0, which gives
        // 1, 1 and then 2.
        EXPECT_EQ(loop.recorder.submittedValues, (std::vector<u64>{1, 1, 2}));
        // The third tick alone finds its slot used before, and waits for the value 1 that the
        // first tick submitted there.
        EXPECT_EQ(loop.recorder.fenceWaits, (std::vector<u64>{1}));
        // One clearing pass a tick, as the recording encoder saw them.
        EXPECT_EQ(loop.recorder.Count("Encoder::beginRenderPass"), 3);
        EXPECT_FALSE(loop.engine.IsIdle());
    }

    TEST(EngineRenderTest, PixelSizeAndPreRotationReachTheFrame)
    {
        RenderLoop loop;
        loop.engine.Tick(kStep);
        // Changed after a frame was rendered at the old size, so the next tick has to resize the
        // swap chain before it draws.
        loop.MainShellWindow()->SetSize(1920, 1080);
        loop.recorder.preRotation = 1;
        loop.Take();
        loop.engine.Tick(kStep);
        // A quarter turn swaps the logical size to 1080x1920, while the pixel size stays that of
        // the window.
        EXPECT_EQ(loop.Take(), (Journal{"sub pre 0.016667", "app fixed 0.016667", "sub update 0.016667",
                                        "app update 0.016667", "sub post 0.016667", "app render 1920x1080 1080x1920",
                                        "sub endframe"}));
        ASSERT_EQ(loop.recorder.resizes.size(), 1u);
        // The resize is asked for in the window's own orientation, not the turned one.
        EXPECT_EQ(loop.recorder.resizes[0], (std::pair<u32, u32>(1920, 1080)));
    }

    TEST(EngineRenderTest, OutOfDateWindowIsResizedFirstButNotWithoutPixels)
    {
        RenderLoop loop;
        // One present reports the swap chain as out of date. The frame is already drawn by then,
        // so the window is just marked and the rebuild is left to a later tick.
        loop.recorder.Push("SwapChain::present", rhi::kSwapChainOutOfDate);
        loop.engine.Tick(kStep);
        EXPECT_TRUE(loop.engine.MainWindow()->needsRebuild());

        // A scale of 0 leaves the window without pixels. A swap chain cannot have a zero size, so
        // the rebuild waits and nothing is drawn.
        loop.MainShellWindow()->pixelScale = 0;
        loop.Take();
        loop.engine.Tick(kStep);
        EXPECT_EQ(loop.Renders(loop.Take()), 0);
        EXPECT_TRUE(loop.recorder.resizes.empty());
        EXPECT_TRUE(loop.engine.IsIdle());

        loop.MainShellWindow()->pixelScale = 1;
        // With pixels back, the same tick resizes once, clears the mark and renders.
        loop.engine.Tick(kStep);
        EXPECT_EQ(loop.Renders(loop.Take()), 1);
        EXPECT_EQ(loop.recorder.resizes.size(), 1u);
        EXPECT_FALSE(loop.engine.MainWindow()->needsRebuild());
    }

    TEST(EngineRenderTest, MinimisedWindowIsSkippedAndTheEngineIdles)
    {
        RenderLoop loop;
        loop.MainShellWindow()->minimized = true;
        loop.Take();
        loop.engine.Tick(kStep);
        EXPECT_EQ(loop.Renders(loop.Take()), 0);
        // Idle means that there are windows but none could be drawn. An engine without windows
        // does not count as idle.
        EXPECT_TRUE(loop.engine.IsIdle());
        loop.MainShellWindow()->minimized = false;
        loop.engine.Tick(kStep);
        EXPECT_EQ(loop.Renders(loop.Take()), 1);
        EXPECT_FALSE(loop.engine.IsIdle());
    }

    TEST(EngineRenderTest, SuspendReleasesTheSwapChainsAndTheNextAcquireRebuildsThem)
    {
        RenderLoop loop;
        loop.engine.Tick(kStep);
        loop.Take();
        loop.shell.EnterBackground();
        // The application hears of the suspension before the subsystems do.
        EXPECT_EQ(loop.Take(), (Journal{"app suspend", "sub pause"}));
        // The RenderWindow object outlives the suspension and just its surface and swap chain go,
        // so this pointer can be used again after the return.
        rhi::RenderWindow* window = loop.engine.MainWindow();
        EXPECT_EQ(window->swapChain(), nullptr);
        EXPECT_EQ(window->surface(), nullptr);
        EXPECT_EQ(loop.recorder.Count("Device::DestroySwapChain"), 1);
        EXPECT_EQ(loop.recorder.Count("Device::DestroySurface"), 1);
        loop.engine.Tick(kStep);
        EXPECT_TRUE(loop.Take().empty()) << "a suspended tick does nothing";

        // Resized while suspended, to show that the rebuilt swap chain takes the current size and
        // not the one it had before.
        loop.MainShellWindow()->SetSize(1024, 600);
        loop.shell.EnterForeground();
        loop.engine.Tick(kStep);
        Journal journal = loop.Take();
        EXPECT_NE(std::find(journal.begin(), journal.end(), "app render 1024x600 1024x600"), journal.end());
        // One from the start and one from the rebuild in the tick after the return.
        EXPECT_EQ(loop.recorder.Count("Device::CreateSwapChain"), 2);
        EXPECT_NE(window->swapChain(), nullptr);
    }

    TEST(EngineRenderTest, CreateWindowAddsARenderedWindowOrLeavesNothingBehind)
    {
        RenderLoop loop;
        shell::ShellDesc second;
        second.width = 320;
        second.height = 200;
        rhi::RenderWindow* window = loop.engine.CreateWindow(second, player::RenderWindowDesc());
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(loop.engine.Windows().Size(), 2u);
        // The first window in the list remains the main one when others are added.
        EXPECT_EQ(loop.engine.MainWindow(), loop.engine.Windows()[0]);
        EXPECT_EQ(loop.shell.manager.Windows().Size(), 2u);
        // The fake's new window has no native handle, but the recording backend makes its surface anyway.
        loop.Take();
        loop.engine.Tick(kStep);
        Journal journal = loop.Take();
        EXPECT_EQ(loop.Renders(journal), 2);
        EXPECT_NE(std::find(journal.begin(), journal.end(), "app render 320x200 320x200"), journal.end());

        // The shell window is made before the swap chain, so a failure here must take back a
        // window that already exists.
        loop.recorder.Push("Device::CreateSwapChain", rhi::ErrorCode::Unknown);
        EXPECT_EQ(loop.engine.CreateWindow(second, player::RenderWindowDesc()), nullptr);
        EXPECT_EQ(loop.shell.manager.Windows().Size(), 2u) << "the shell window was destroyed again";
        EXPECT_EQ(loop.engine.Windows().Size(), 2u);

        loop.shell.manager.refuseWindows = true;
        EXPECT_EQ(loop.engine.CreateWindow(second, player::RenderWindowDesc()), nullptr);
        // The main window, the second window and the failed attempt make three. The last call
        // stopped at the refused shell window and did not reach the device.
        EXPECT_EQ(loop.recorder.Count("Device::CreateSwapChain"), 3);
    }

    TEST(EngineRenderTest, DestroyedWindowIsRenderedUntilTheEndOfTheTick)
    {
        RenderLoop loop;
        rhi::RenderWindow* window = loop.engine.CreateWindow(shell::ShellDesc(), player::RenderWindowDesc());
        ASSERT_NE(window, nullptr);
        loop.engine.DestroyWindow(window);
        // Asking twice for the same window must not remove it twice. Both calls leave the list
        // alone until the tick ends.
        loop.engine.DestroyWindow(window);
        EXPECT_EQ(loop.engine.Windows().Size(), 2u);
        // Compared as a difference, so flushes made before this point do not matter.
        int flushes = loop.shell.manager.flushes;
        loop.Take();
        loop.engine.Tick(kStep);
        EXPECT_EQ(loop.Renders(loop.Take()), 2);
        EXPECT_EQ(loop.engine.Windows().Size(), 1u);
        // The pointer is stale by now and is compared, not dereferenced.
        EXPECT_NE(loop.engine.MainWindow(), window);
        EXPECT_EQ(loop.shell.manager.Windows().Size(), 1u);
        EXPECT_EQ(loop.shell.manager.flushes, flushes + 1);
        EXPECT_EQ(loop.recorder.Count("Device::DestroySwapChain"), 1) << "the render window was destroyed";
        // Two pools, matching the two frames in flight the fixture asks for.
        EXPECT_EQ(loop.recorder.Count("Device::destroyCommandPool"), 2);

        // Destroys the remaining main window, which brings the count to 2. The fixture's
        // destructor calls Shutdown() again, which then has nothing to do.
        loop.engine.Shutdown();
        EXPECT_TRUE(loop.engine.Windows().IsEmpty());
        EXPECT_EQ(loop.recorder.Count("Device::DestroySwapChain"), 2);
    }

    TEST(EngineRenderTest, TheNullDeviceCountsOneRenderPassPerClear)
    {
        Journal journal;
        RenderingApp app(journal);
        shelltest::FakeShell shell;
        auto device = rhi::CreateNullGraphicsDevice(2);
        ASSERT_TRUE(device);
        {
            // The inner scope ends the engine before the device and the shell it uses. The
            // application outlives it, so its frames can be checked afterwards.
            Engine engine(core::DefaultAllocator());
            engine.Start(app, &shell, device.Value().Get());
            for (u64 i = 1; i <= 4; ++i)
            {
                engine.Tick(kStep);
                // The count adds up over the device's life: after tick i there have been i clears,
                // each one pass.
                EXPECT_EQ(device.Value()->device()->GetStatistics().renderPasses, i);
            }
            engine.Shutdown();
        }
        EXPECT_EQ(app.frames.size(), 4u);
        // The index names the slot, not the tick. With two frames in flight it runs 0, 1, 0, 1.
        EXPECT_EQ(app.frames[1].frameIndex, 1u);
        EXPECT_EQ(app.frames[2].frameIndex, 0u);
    }

    TEST(EngineRenderTest, ShellWindowAdapterAnswersFromTheShellWindow)
    {
        // The width is negative on purpose, to reach the clamp to 0. The height of 300 at scale 2
        // gives 600 pixels.
        shelltest::FakeWindow window(7, -5, 300);
        window.pixelScale = 2;
        window.nativeHandle.system = shell::WindowSystem::Wayland;
        window.nativeHandle.display = reinterpret_cast<void*>(0x10);
        window.nativeHandle.window = reinterpret_cast<void*>(0x20);
        player::ShellNativeWindow adapter(&window);
        EXPECT_EQ(adapter.Width(), 0u) << "negative sizes have no pixels";
        EXPECT_EQ(adapter.Height(), 300u);
        EXPECT_EQ(adapter.PixelHeight(), 600u);
        rhi::NativeWindowHandle handle = adapter.NativeHandle();
        // The handle carries the window system as a number: 3 for Wayland, where the X11 test
        // above expects 2.
        EXPECT_EQ(handle.kind, 3u);
        EXPECT_EQ(handle.display, reinterpret_cast<void*>(0x10));
        EXPECT_EQ(handle.window, reinterpret_cast<void*>(0x20));
        // The adapter was made before this change, so it has to ask the shell window each time and
        // keep no copy.
        window.minimized = true;
        EXPECT_TRUE(adapter.IsMinimized());
    }
} // namespace
