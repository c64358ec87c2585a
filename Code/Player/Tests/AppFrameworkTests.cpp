// The application framework with stand-in subsystems: registration order and priorities, the
// subsystems that need a graphics device, the developer keys, and the linked modules' resource
// factories and scene setup.

#include "Assets/StaticMesh.h"
#include "Assets/Texture.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/Path.h"
#include "Core/Platform/Platform.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Fonts/FontResource.h"
#include "Materials/Material.h"
#include "Materials/Model.h"
#include "Animation/AnimationSubsystem.h"
#include "Audio/AudioSubsystem.h"
#include "Render/Core/RenderSubsystem.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Components/RenderSettings.h"
#include "Resource/ResourceManager.h"
#include "Scene/Prefabs.h"
#include "Scene/Scene.h"
#include "Script/RunScriptContext.h"
#include "Serialization/AssetCatalog.h"
#include "Shaders/ShaderResource.h"
#include "Xml/XmlSerializer.h"
#include "FakeNet.h"
#include "Input/Input.h"
#include "Physics/PhysicsSubsystem.h"
#include "Player/Application.h"
#include "Player/Engine.h"
#include "Player/Player.h"
#include "Core/Profiler/ProfileCapture.h"
#include "Core/Profiler/Profiler.h"
#include "GameGui/GuiSystem.h"
#include "Gui/GuiEvent.h"
#include "Gui/SceneRoot.h"
#include "Player/ProfilerOverlayController.h"
#include "ProfilerGui/ProfilerOverlay.h"
#include "PlayerTestSupport.h"
#include "RecordingBackend.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Null/NullBackend.h"
#include "Shell/ShellInput.h"
#include "TempFolder.h"
#include "WindowShell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
    using player::App;
    using player::Engine;

    std::vector<std::string>* g_updates = nullptr;

    // The table's slots in order, with the priorities their subsystems have.
    constexpr const char* kSlotNames[] = {"scene",      "render",     "animation", "particles", "terrain",
                                          "vegetation", "physics",    "navigation", "network",   "audio",
                                          "input",      "gui",        "behaviours"};
    constexpr i32 kSlotPriorities[] = {-500, 1000, 0, 0, 0, 0, -600, 0, 0, -100, 0, -640, 0};

    template <int N>
    class StubSubsystem final : public core::Subsystem
    {
    public:
        i32 Priority() const override { return kSlotPriorities[N]; }
        void Update(f32) override
        {
            if (g_updates != nullptr)
                g_updates->push_back(kSlotNames[N]);
        }
    };

    template <int N>
    core::Subsystem* MakeStub(App&, Engine& engine)
    {
        return engine.Subsystems().Create<StubSubsystem<N>>();
    }

    // The animation and input slots' indices in the table.
    constexpr int kAnimationSlot = 2;
    constexpr int kInputSlot = 10;

    // The physics and script behaviours slots' indices.
    constexpr int kPhysicsSlot = 6;
    constexpr int kBehavioursSlot = 12;

    // The GUI slot's index.
    constexpr int kGuiSlot = 11;

    template <int... N>
    void InstallStubs(App& app, std::integer_sequence<int, N...>, bool realInput, bool realContacts, bool realAnimation,
                      bool realGui)
    {
        core::Span<player::SubsystemSlot> slots = app.SubsystemSlots();
        auto keep = [&](int n) {
            return (realInput && n == kInputSlot) || (realContacts && (n == kPhysicsSlot || n == kBehavioursSlot)) ||
                   (realAnimation && n == kAnimationSlot) || (realGui && (n == kGuiSlot || n == kInputSlot));
        };
        ((slots[N].create = keep(N) ? slots[N].create : &MakeStub<N>), ...);
    }

    // An application with stub subsystems on an engine with a keyboard shell, with or without a device.
    struct Framework
    {
        explicit Framework(bool withDevice, bool realInput = false, bool realContacts = false, bool realAnimation = false,
                           bool realGui = false, std::vector<const char*> arguments = {})
            : engine(core::DefaultAllocator())
        {
            shell.input.hasKeyboard = true;
            InstallStubs(app, std::make_integer_sequence<int, static_cast<int>(player::kSubsystemSlotCount)>(), realInput,
                         realContacts, realAnimation, realGui);
            if (!arguments.empty())
            {
                arguments.insert(arguments.begin(), "player");
                app.ParseCommandLine(static_cast<i32>(arguments.size()), const_cast<char**>(arguments.data()));
            }
            if (withDevice)
            {
                backend = new rhitest::RecBackend(&recorder);
                auto made = rhi::GraphicsDevice::FromBackend(backend, 2, rhi::DeviceLimits());
                EXPECT_TRUE(made);
                device = std::move(made.Value());
            }
            engine.Start(app, &shell, device.Get());
        }
        ~Framework() { engine.Shutdown(); }

        playertest::WindowShell shell;
        rhitest::Recorder recorder;
        rhitest::RecBackend* backend = nullptr;
        core::UniquePtr<rhi::GraphicsDevice> device;
        App app;
        Engine engine;
    };

    TEST(AppFramework, SubsystemsUpdateInPriorityThenRegistrationOrder)
    {
        std::vector<std::string> updates;
        g_updates = &updates;
        {
            Framework framework(true);
            framework.engine.Tick(0.016f);
        }
        g_updates = nullptr;
        std::vector<std::string> expected = {"gui",     "physics",    "scene",      "audio",      "animation",
                                             "particles", "terrain",  "vegetation", "navigation", "network",
                                             "input",   "behaviours", "render"};
        EXPECT_EQ(updates, expected);
    }

    TEST(AppFramework, WithoutADeviceTheFiveRenderingSubsystemsAreAbsent)
    {
        std::vector<std::string> updates;
        g_updates = &updates;
        {
            Framework framework(false);
            framework.engine.Tick(0.016f);
        }
        g_updates = nullptr;
        std::vector<std::string> expected = {"gui",        "physics", "scene", "audio",
                                             "navigation", "network", "input", "behaviours"};
        EXPECT_EQ(updates, expected);
    }

    TEST(AppFramework, AbsentModulesRegisterNothing)
    {
        Framework framework(true);
        EXPECT_EQ(framework.engine.Subsystems().Subsystems().Size(), 13u);
        player::App plain;
        usize present = 0;
        for (const player::SubsystemSlot& slot : plain.SubsystemSlots())
            present += slot.create != nullptr ? 1 : 0;
        // The scene, physics, navigation, network, input, render, animation, particle, terrain,
        // vegetation, audio and GUI subsystems and the script behaviours.
        EXPECT_EQ(present, 13u);
    }

    TEST(AppFramework, TheContactForwarderListensOnPhysicsUntilShutdown)
    {
        Framework framework(false, false, true);
        physics::PhysicsSubsystem* physics = framework.app.Physics();
        ASSERT_NE(physics, nullptr);
        EXPECT_EQ(physics->Priority(), -600);
        ASSERT_EQ(physics->Listeners().Size(), 1u);
        EXPECT_TRUE(framework.app.Contacts().IsConnected());
        // An event of an unknown kind, for a scene without behaviours, reaches the behaviours and
        // changes nothing there.
        physics::PhysicsContactEvent event;
        event.kind = static_cast<physics::ContactEventKind>(9);
        physics->Listeners()[0]->OnContact(event);
        framework.engine.Shutdown();
        EXPECT_FALSE(framework.app.Contacts().IsConnected());
    }

    TEST(AppFramework, TheAnimationBridgeListensWhileTheAppRuns)
    {
        {
            Framework framework(true, false, false, true);
            animation::AnimationSubsystem* animation = framework.app.Animation();
            ASSERT_NE(animation, nullptr);
            EXPECT_EQ(framework.engine.Subsystems().Get<animation::AnimationSubsystem>(), animation);
            EXPECT_EQ(animation->ListenerCount(), 1u);
            // Connecting again replaces the connection instead of adding a second one.
            framework.app.ConnectAnimationBridge(animation);
            EXPECT_EQ(animation->ListenerCount(), 1u);
            // Shutdown disconnects it this way, before the subsystems stop.
            framework.app.ConnectAnimationBridge(nullptr);
            EXPECT_EQ(animation->ListenerCount(), 0u);
        }
        // Without a device there is no animation subsystem to connect to.
        Framework headless(false, false, false, true);
        EXPECT_EQ(headless.app.Animation(), nullptr);
    }

    TEST(AppFramework, PTwiceArmsTheProfilerThenPrintsAFrame)
    {
        Framework framework(false);
        framework.shell.input.keys.pressed = {16};
        testing::internal::CaptureStdout();
        framework.app.Update(framework.engine, 0.016f);
        std::string first = testing::internal::GetCapturedStdout();
        EXPECT_EQ(first, "Profiler armed; press P again for a frame.\n");
        framework.engine.Tick(0.016f);
        testing::internal::CaptureStdout();
        framework.app.Update(framework.engine, 0.016f);
        std::string second = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(second.empty());
        EXPECT_EQ(second.find("Profiler armed"), std::string::npos);
    }

    TEST(AppFramework, F9CapturesFiveSecondsIntoTheUserFolder)
    {
        coretest::TempFolder home;
        ASSERT_TRUE(platform::SetEnvironment("XDG_DATA_HOME", home.Path().c_str()));
        Framework framework(false);
        playertest::LogRecorder log;
        framework.shell.input.keys.pressed = {45};
        framework.app.Update(framework.engine, 0.016f);
        EXPECT_TRUE(log.Saw("[Info] Profiler: capturing five seconds to " + home.Path() + "/rezirivaduzadod/profiles"))
            << (log.lines.empty() ? std::string() : log.lines.back());
    }

    // F11 asks for a shot of the next frame, named by the tick count, in the working directory.
    TEST(AppFramework, F11RequestsAShotNamedByTheTickCount)
    {
        Framework framework(false);
        EXPECT_FALSE(framework.app.Capture().IsRequested());
        framework.shell.input.keys.pressed = {47};
        framework.app.Update(framework.engine, 0.016f);
        ASSERT_TRUE(framework.app.Capture().IsRequested());
        const std::string path(framework.app.Capture().Path().Data(), framework.app.Capture().Path().Size());
        const std::string prefix = "screenshot_";
        const std::string suffix = ".png";
        ASSERT_GT(path.size(), prefix.size() + suffix.size()) << path;
        EXPECT_EQ(path.substr(0, prefix.size()), prefix);
        EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix);
        const std::string digits = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << path;
    }

    // The overlay in the GUI's overlays layer, or null when it is not there.
    gui::Node* ShownOverlay(App& app)
    {
        gamegui::GuiSystem* gui = app.Gui();
        player::ProfilerOverlayController* controller = app.ProfilerOverlay();
        if (gui == nullptr || gui->Overlays() == nullptr || controller == nullptr || controller->Overlay() == nullptr)
            return nullptr;
        gui::Node* overlay = controller->Overlay();
        return overlay->GetParent() == gui->Overlays() ? overlay : nullptr;
    }

    void PressOnce(Framework& framework, shell::KeyCode key)
    {
        framework.shell.input.keys.pressed = {key};
        framework.app.Update(framework.engine, 0.016f);
        framework.shell.input.keys.pressed.clear();
    }

    TEST(AppFramework, ProfileOverlayOptionShowsTheOverlayAfterLoadAndF3TogglesIt)
    {
        // Another test of this process may hold an arm of its own (P arms for good).
        const bool armedBefore = core::Profiler::Get().IsArmed();
        Framework framework(false, false, false, false, true, {"--profile-overlay"});
        ASSERT_NE(framework.app.Gui(), nullptr);
        gui::Node* overlay = ShownOverlay(framework.app);
        ASSERT_NE(overlay, nullptr);
        EXPECT_EQ(std::string(static_cast<gui::UIWidget*>(overlay)->GetTag().CStr()), "profileroverlay");
        EXPECT_TRUE(core::Profiler::Get().IsArmed());
        // Refreshed in every update step: the overlay has its three lines once frames exist.
        framework.app.Update(framework.engine, 0.016f);

        PressOnce(framework, 39);
        EXPECT_EQ(ShownOverlay(framework.app), nullptr);
        EXPECT_FALSE(framework.app.ProfilerOverlay()->IsShown());
        EXPECT_TRUE(armedBefore || !core::Profiler::Get().IsArmed());
        PressOnce(framework, 39);
        EXPECT_EQ(ShownOverlay(framework.app), overlay) << "the same overlay comes back";
        EXPECT_TRUE(core::Profiler::Get().IsArmed());

        // Shutdown hides it and gives the arm back.
        framework.engine.Shutdown();
        EXPECT_FALSE(framework.app.ProfilerOverlay()->IsShown());
        EXPECT_EQ(overlay->GetParent(), nullptr);
        EXPECT_TRUE(armedBefore || !core::Profiler::Get().IsArmed());
    }

    // The shell's dropped files reach the GUI in the frame after they were collected: the node
    // under the pointer's root that takes files receives them, and the shell is emptied.
    TEST(AppFramework, DroppedFilesAreHandedToTheGuiEachFrame)
    {
        Framework framework(false, true, false, false, true);
        gamegui::GuiSystem* gui = framework.app.Gui();
        ASSERT_NE(gui, nullptr);
        core::Ref<gui::UIWidget> box = core::MakeRef<gui::UIWidget>(core::DefaultAllocator());
        {
            gui::ScopedStyleApply apply(box.Get());
            gui::ComputedStyle style = *box->GetComputedStyle();
            style.width = gui::Length::Percent(100.0f);
            style.height = gui::Length::Percent(100.0f);
            box->SetComputedStyle(style);
        }
        box->SetDropTypes("files");
        std::vector<std::string> received;
        box->AddEventListener(gui::event::kDrop, core::Function<void(gui::GuiEvent&)>([&](gui::GuiEvent& event) {
                                  const gui::DragData* data = static_cast<gui::DragEvent&>(event).data;
                                  received.push_back(data != nullptr ? std::string(data->text.CStr(), data->text.Size()) : "");
                              }));
        gui->MainScreens()->AddChild(box.Get());
        gui->PrepareRoot(*gui->MainSceneRoot(), {640.0f, 360.0f});
        shell::DroppedFile file;
        file.x = 20.0f;
        file.y = 20.0f;
        file.path = core::WideString("/home/someone/notes.txt");
        framework.shell.dropped.push_back(file);
        framework.engine.Tick(0.016f);
        EXPECT_TRUE(framework.shell.dropped.empty());
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], "/home/someone/notes.txt");
        // Handed out once: the next frame drops nothing again.
        framework.engine.Tick(0.016f);
        EXPECT_EQ(received.size(), 1u);
        gui->MainScreens()->RemoveChild(box.Get());
    }

    // A Back key that nothing in the GUI or the game's bindings took is handed to the shell, once
    // for the frame it was pressed in; other keys and quiet frames hand nothing.
    TEST(AppFramework, AnUnusedBackKeyIsTheShellsRequest)
    {
        Framework framework(false, true, false, false, true);
        ASSERT_NE(framework.app.Gui(), nullptr);
        auto frameWithKey = [&](shell::KeyCode key) {
            shell::InputEvent event;
            event.kind = shell::InputEventKind::KeyDown;
            event.key = key;
            framework.shell.input.events.assign(1, event);
            framework.engine.Tick(0.016f);
            framework.shell.input.events.clear();
        };
        frameWithKey(40);
        EXPECT_EQ(framework.shell.shellRequests, 0) << "another key";
        frameWithKey(117);
        EXPECT_EQ(framework.shell.shellRequests, 1);
        framework.engine.Tick(0.016f);
        framework.engine.Tick(0.016f);
        EXPECT_EQ(framework.shell.shellRequests, 1) << "one request per press";
    }

    // A shown overlay follows the frames as they pass, not only the ones it saw when it was shown.
    TEST(AppFramework, AShownOverlayIsRefreshedEveryUpdate)
    {
        Framework framework(false, false, false, false, true);
        framework.app.MainGame().Hooks().setProfilerOverlay(true);
        ASSERT_NE(ShownOverlay(framework.app), nullptr);
        const usize shown = framework.app.ProfilerOverlay()->Overlay()->Samples().Size();
        for (int frame = 0; frame < 3; ++frame)
            framework.engine.Tick(0.016f);
        EXPECT_GT(framework.app.ProfilerOverlay()->Overlay()->Samples().Size(), shown);
        framework.app.MainGame().Hooks().setProfilerOverlay(false);
    }

    TEST(AppFramework, WithoutTheOptionNoOverlayAndTheRunHooksSwitchIt)
    {
        Framework framework(false, false, false, false, true);
        EXPECT_EQ(framework.app.ProfilerOverlay(), nullptr);
        runtime::RunHooks& hooks = framework.app.MainGame().Hooks();
        EXPECT_TRUE(hooks.profilerAvailable());
        hooks.setProfilerOverlay(true);
        EXPECT_NE(ShownOverlay(framework.app), nullptr);
        hooks.setProfilerOverlay(true);
        EXPECT_EQ(framework.app.Gui()->OverlayCount(), 1u);
        hooks.setProfilerOverlay(false);
        EXPECT_EQ(ShownOverlay(framework.app), nullptr);
        EXPECT_NE(framework.app.ProfilerOverlay(), nullptr) << "hidden, kept for the next show";
    }

    // A widget or script that still holds the model after the controller went must find no source:
    // the controller detaches the model before it frees the live source.
    TEST(AppFramework, OverlayControllerDetachesTheModelBeforeFreeingItsSource)
    {
        Framework framework(false, false, false, false, true);
        ASSERT_NE(framework.app.Gui(), nullptr);
        core::Profiler profiler(core::DefaultAllocator());
        core::Ref<profiler::ProfilerViewModel> kept;
        {
            player::ProfilerOverlayController controller(core::DefaultAllocator(), &profiler);
            controller.Show(nullptr);
            EXPECT_FALSE(controller.IsShown());
            controller.Show(framework.app.Gui());
            ASSERT_TRUE(controller.IsShown());
            EXPECT_TRUE(profiler.IsArmed());
            EXPECT_EQ(framework.app.Gui()->OverlayCount(), 1u);
            controller.Show(framework.app.Gui());
            EXPECT_EQ(framework.app.Gui()->OverlayCount(), 1u) << "a second show changes nothing";
            controller.Toggle(framework.app.Gui());
            EXPECT_FALSE(profiler.IsArmed());
            EXPECT_EQ(framework.app.Gui()->OverlayCount(), 0u);
            controller.Toggle(framework.app.Gui());
            EXPECT_TRUE(profiler.IsArmed());
            kept = core::Ref<profiler::ProfilerViewModel>(controller.Model());
            ASSERT_NE(kept->Source(), nullptr);
        }
        EXPECT_EQ(kept->Source(), nullptr);
        EXPECT_FALSE(profiler.IsArmed());
        EXPECT_EQ(framework.app.Gui()->OverlayCount(), 0u);
        EXPECT_EQ(kept->ListenerCount(), 0u) << "the overlay left the model when it went";
    }

    // A loaded capture whose frames lie far apart, up to the top of u64, shown in the player's
    // overlay and drawn by the GUI on the null device: every walk of the overlay ends.
    TEST(AppFramework, TheOverlayDrawsALoadedCaptureWithFramesNumberedFarApart)
    {
        // The device outlives the GUI's renderer, which the framework's shutdown frees.
        core::Result<core::UniquePtr<rhi::GraphicsDevice>> made = rhi::CreateNullGraphicsDevice(2);
        ASSERT_TRUE(made.HasValue());
        rhi::Device* device = made.Value()->device();
        Framework framework(false, false, false, false, true);
        gamegui::GuiSystem* gui = framework.app.Gui();
        ASSERT_NE(gui, nullptr);
        core::Profiler names(core::DefaultAllocator());
        core::LiveProfileSource empty(&names);
        const u32 work = names.RegisterScopeName("Work");
        names.BeginFrame();
        names.EndFrame(); // publishes the name
        core::MemoryStream file;
        core::ProfileCaptureWriter writer(core::DefaultAllocator(), &file);
        core::ProfileCaptureHeader header;
        header.ticksPerSecond = 1000;
        ASSERT_TRUE(writer.WriteHeader(header));
        u64 start = 100;
        for (u64 number : {u64{0}, u64{5}, u64{1} << 60, ~u64{0} - 1, ~u64{0}})
        {
            core::FrameRecord record;
            record.number = number;
            record.start = start;
            record.end = start + 16;
            core::ThreadEvents& events = record.threads.EmplaceBack();
            events.events.PushBack(core::ScopeEvent{work, 0, start + 1, start + 9});
            start += 20;
            ASSERT_TRUE(writer.WriteFrame(empty, record));
        }
        file.Seek(0, core::SeekOrigin::Begin);
        core::ProfileCapture capture(core::DefaultAllocator());
        ASSERT_TRUE(capture.Read(&file));

        core::Profiler profiler(core::DefaultAllocator());
        {
            player::ProfilerOverlayController controller(core::DefaultAllocator(), &profiler);
            controller.Show(gui);
            ASSERT_TRUE(controller.IsShown());
            controller.Model()->SetSource(&capture);
            controller.Model()->SetFrameRange(profiler::FrameRange{0, ~u64{0}, 0});
            controller.Overlay()->Refresh();
            ASSERT_EQ(controller.Overlay()->Lines().Size(), 3u);
            const core::WideString& rate = controller.Overlay()->Lines()[2];
            EXPECT_EQ(std::string(rate.CStr(), rate.Size()), "62 fps over 2 frames") << "the newest 120 numbers";
            ASSERT_FALSE(controller.Overlay()->CpuRows().IsEmpty());

            gui->InitRenderer(device, 2);
            rhi::CommandPool* pool = nullptr;
            rhi::CommandEncoder* encoder = nullptr;
            ASSERT_EQ(device->createCommandPool(rhi::QueueType::Graphics, &pool), rhi::ErrorCode::Ok);
            ASSERT_EQ(pool->createCommandEncoder(&encoder), rhi::ErrorCode::Ok);
            gamegui::OverlayTargetInfo target;
            target.width = 1280;
            target.height = 720;
            target.colorFormat = static_cast<u32>(rhi::TextureFormat::BGRA8UnormSrgb);
            target.viewport = {0.0f, 0.0f, 1280.0f, 720.0f};
            const u64 passes = device->GetStatistics().renderPasses;
            gui->BeginFrame(0.016f);
            gui->PrepareScreen(encoder, target);
            rhi::RenderPassDesc pass;
            rhi::RenderPassEncoder* screen = encoder->beginRenderPass(pass);
            gui->DrawScreen(screen, target);
            screen->End();
            EXPECT_TRUE(gui->CanDraw());
            EXPECT_GT(device->GetStatistics().renderPasses, passes);
            pool->destroyCommandEncoder(&encoder);
            device->destroyCommandPool(&pool);
            controller.Hide();
        }
    }

    TEST(AppFramework, WithoutAGuiSubsystemTheOverlaySwitchesDoNothing)
    {
        Framework framework(false, false, false, false, false, {"--profile-overlay"});
        EXPECT_EQ(framework.app.Gui(), nullptr);
        EXPECT_EQ(framework.app.ProfilerOverlay(), nullptr);
        runtime::RunHooks& hooks = framework.app.MainGame().Hooks();
        EXPECT_FALSE(hooks.profilerAvailable());
        hooks.setProfilerOverlay(true);
        PressOnce(framework, 39);
        EXPECT_EQ(framework.app.ProfilerOverlay(), nullptr);
    }

    TEST(AppFramework, ExitAfterEndsTheRunOnceTheFrameTimeReachesIt)
    {
        Framework framework(false);
        framework.app.SetExitAfter(0.05f);
        framework.app.Update(framework.engine, 0.03f);
        EXPECT_TRUE(framework.engine.IsRunning());
        framework.app.Update(framework.engine, 0.03f);
        EXPECT_FALSE(framework.engine.IsRunning());
        EXPECT_EQ(framework.engine.ExitCode(), 0);
    }

    // The player's command line reaches the framework's own timer: its update alone ends the run
    // once the frame time reaches --exit-after; a value that is no number, or none, sets no timer.
    TEST(AppFramework, ThePlayersExitAfterReachesTheFrameworksOwnUpdate)
    {
        struct Row
        {
            std::vector<const char*> arguments;
            int endsInUpdate; // 0: the run goes on
        };
        const Row rows[] = {
            {{"player", "--exit-after", "0.05"}, 2},
            {{"player", "--scene", "x", "--exit-after", "0.09", "--exit-after", "0.01"}, 1},
            {{"player", "--exit-after", "soon"}, 0},
            {{"player", "--exit-after"}, 0},
        };
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.arguments.back());
            Framework framework(false);
            player::ApplyAppCommandLine(framework.app, static_cast<i32>(row.arguments.size()),
                                const_cast<char**>(row.arguments.data()));
            int ended = 0;
            for (int update = 1; update <= 5 && ended == 0; ++update)
            {
                framework.app.App::Update(framework.engine, 0.03f);
                ended = framework.engine.IsRunning() ? 0 : update;
            }
            EXPECT_EQ(ended, row.endsInUpdate);
            EXPECT_EQ(framework.engine.ExitCode(), 0);
        }
    }

    TEST(AppFramework, ActivatingNoSceneDoesNothing)
    {
        App app;
        app.ActivateScene(nullptr);
    }

    // ---- the linked modules' resource factories

    // The factories an application made for its project on an engine with or without a device,
    // over a data root that holds shader sources or not.
    // An application that lets a test act between its initialisation and its project load.
    class LoadHookApp final : public App
    {
    public:
        void LoadProject(Engine& engine) override
        {
            if (beforeLoad)
                beforeLoad(*this);
            App::LoadProject(engine);
        }
        std::function<void(App&)> beforeLoad;
    };

    struct ModuleFactories
    {
        ModuleFactories(bool withDevice, bool shadersInDataRoot, std::function<void(App&)> beforeLoad = {})
            : engine(core::DefaultAllocator())
        {
            app.beforeLoad = std::move(beforeLoad);
            if (shadersInDataRoot)
            {
                std::string shaders = dataRoot / "Engine/Shaders";
                core::CreateParentDirectories((shaders + "/x").c_str());
                std::ofstream(shaders + "/Flat.vs.hlsl") << "float4 main(float3 p : POSITION) : SV_Position { return float4(p, 1); }\n";
            }
            std::ofstream(dataRoot / ".dataroot");
            app.SetDataRootMount(core::MakeUnique<core::DirectoryFileSystem>(core::DefaultAllocator(), dataRoot.Path().c_str(),
                                                                             core::DefaultAllocator()));
            app.SetProjectSource(&catalog);
            if (withDevice)
            {
                auto made = rhi::GraphicsDevice::FromBackend(new rhitest::RecBackend(&recorder), 2, rhi::DeviceLimits());
                EXPECT_TRUE(made);
                device = std::move(made.Value());
            }
            engine.Start(app, nullptr, device.Get());
        }
        ~ModuleFactories() { engine.Shutdown(); }

        template <class T>
        bool Makes()
        {
            resource::ResourceManager* resources = app.Resources();
            return resources != nullptr && resources->HasFactory(core::TypeInfoOf<T>()->id);
        }

        coretest::TempFolder dataRoot;
        coretest::TempFolder project;
        core::DirectoryFileSystem projectFiles{project.Path().c_str()};
        core::AssetCatalog catalog{core::DefaultAllocator(), &projectFiles, core::SerializerFactory(&xml::XmlSerializerFactory),
                                   ".xasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get()};
        rhitest::Recorder recorder;
        core::UniquePtr<rhi::GraphicsDevice> device;
        LoadHookApp app;
        Engine engine;
    };

    TEST(ModuleFactories, WithoutADeviceTexturesAndShadersHaveNoFactoryAndMaterialsHaveOne)
    {
        ModuleFactories f(false, true);
        EXPECT_EQ(f.app.Render(), nullptr);
        EXPECT_FALSE(f.Makes<assets::Texture>());
        EXPECT_FALSE(f.Makes<shaders::ShaderResource>());
        EXPECT_TRUE(f.Makes<materials::Material>());
        EXPECT_TRUE(f.Makes<assets::StaticMesh>());
        EXPECT_TRUE(f.Makes<materials::ModelResource>());
        EXPECT_TRUE(f.Makes<render::RenderQualityLevel>());
        EXPECT_TRUE(f.Makes<render::EnvironmentProfile>());
        EXPECT_TRUE(f.Makes<fonts::Font>());
    }

    TEST(ModuleFactories, ADeviceMakesTexturesAndShadersCompileThroughTheRenderSubsystem)
    {
        ModuleFactories f(true, true);
        ASSERT_NE(f.app.Render(), nullptr);
        EXPECT_NE(f.app.Render()->Shaders(), nullptr);
        EXPECT_TRUE(f.Makes<assets::Texture>());
        EXPECT_TRUE(f.Makes<shaders::ShaderResource>());
        EXPECT_TRUE(f.Makes<materials::Material>());
    }

    TEST(ModuleFactories, ADataRootWithoutShadersOffersNoShaderSystem)
    {
        playertest::LogRecorder log;
        ModuleFactories f(true, false);
        ASSERT_NE(f.app.Render(), nullptr);
        EXPECT_EQ(f.app.Render()->Shaders(), nullptr);
        EXPECT_TRUE(f.Makes<assets::Texture>());
        EXPECT_FALSE(f.Makes<shaders::ShaderResource>());
        // The recording device stands for a real one, whose frames would all come out empty.
        const std::string noShaders = "[Warning] Player: the data root holds no shaders (Engine/Shaders): shader assets do not load";
        EXPECT_TRUE(log.Saw(noShaders));
        // The GUI cannot build its drawing programs either and says so once; it keeps its
        // documents, layout and input.
        const std::string guiUndrawn = "[Error] GUI: no shader compiler and no shader pack: the GUI will not draw";
        EXPECT_TRUE(log.Saw(guiUndrawn));
        // Nor does it hold the built-in font.
        const std::string noFont = "[Info] GUI: built-in font 'Engine/Fonts/roboto/Roboto-Regular.ttf' not in the data "
                                   "root: GUI text needs the project's fonts";
        EXPECT_TRUE(log.Saw(noFont));
        for (const std::string& line : log.lines)
        {
            if (line != noShaders && line != noFont)
            {
                EXPECT_EQ(line.find("[Warning]"), std::string::npos) << line;
            }
            if (line != guiUndrawn)
            {
                EXPECT_EQ(line.find("[Error]"), std::string::npos) << line;
            }
        }
    }

    TEST(ModuleFactories, NewScenesGetTheRenderStoragesAndSettingsSystems)
    {
        ModuleFactories f(false, false);
        scene::Scene* made = f.app.MainGame().CreateScene("Made", true);
        ASSERT_NE(made, nullptr);
        const char* const names[] = {"mesh", "instanced_mesh", "instance_member", "sprite",
                                     "decal", "camera", "light", "reflection_probe"};
        for (const char* name : names)
            EXPECT_NE(made->FindStorageByName(name), nullptr) << name;
        EXPECT_NE(made->FindStorage(core::TypeInfoOf<render::CameraComponent>()), nullptr);
    }

    // ---- further games

    std::string GameName(runtime::Game& game)
    {
        const core::StringView name = game.Name();
        return std::string(name.Data(), name.Size());
    }

    // The main game's sessions from now on, and every game added after, open with this cap.
    void NetworkSettingsWithCap(App& app, i32 maxPeersPerIp)
    {
        player::NetworkSettings settings;
        settings.session.maxPeersPerIp = maxPeersPerIp;
        app.SetNetworkSettings(settings);
        app.StartNetwork();
    }

    bool ManagesScenesOf(App& app, runtime::Game& game)
    {
        for (scene::SceneManager* manager : app.Scenes()->Managers())
        {
            if (manager == &game.Scenes())
                return true;
        }
        return false;
    }

    // Further games are numbered from 2 (the main game is the first), join the scene subsystem and
    // are stepped every update after the main game, hidden ones too.
    TEST(AppFramework, FurtherGamesAreNumberedAfterTheMainOneAndSteppedEveryUpdate)
    {
        ModuleFactories f(false, false);
        ASSERT_NE(f.app.Scenes(), nullptr);
        runtime::Game* second = f.app.AddGame(0);
        runtime::Game* third = f.app.AddGame(1);
        ASSERT_NE(second, nullptr);
        ASSERT_NE(third, nullptr);
        EXPECT_EQ(GameName(*second), "Game 2");
        EXPECT_EQ(GameName(*third), "Game 3");
        EXPECT_FALSE(second->IsHidden());
        EXPECT_TRUE(third->IsHidden());
        EXPECT_TRUE(ManagesScenesOf(f.app, *second));
        EXPECT_TRUE(ManagesScenesOf(f.app, *third));
        EXPECT_EQ(second->InputDevices(), f.app.InputViewport());
        // The game's hooks are the application's: its scene loads go through the project.
        EXPECT_TRUE(static_cast<bool>(third->Hooks().loadScene));
        f.app.Update(f.engine, 0.25f);
        EXPECT_EQ(f.app.MainGame().TotalTime(), 0.25);
        EXPECT_EQ(second->TotalTime(), 0.25);
        EXPECT_EQ(third->TotalTime(), 0.25);
    }

    // Without the scene or the behaviours subsystem, or before Initialize, no game is added.
    TEST(AppFramework, NoFurtherGameWithoutTheSceneAndBehavioursSubsystems)
    {
        {
            App app;
            EXPECT_EQ(app.AddGame(0), nullptr);
        }
        for (int missing : {0, kBehavioursSlot})
        {
            SCOPED_TRACE(missing);
            App app;
            app.SubsystemSlots()[static_cast<usize>(missing)].create = nullptr;
            Engine engine(core::DefaultAllocator());
            engine.Start(app, nullptr, nullptr);
            EXPECT_EQ(app.AddGame(0), nullptr);
            EXPECT_EQ(app.ExtraGameCount(), 0u);
            engine.Shutdown();
        }
    }

    // Removal takes the game out of the scene subsystem with its scenes and keeps the others in
    // order; null, the main game and a game the application did not make are ignored.
    TEST(AppFramework, RemovingAGameKeepsTheOthersOrderAndIgnoresNullAndTheMainGame)
    {
        ModuleFactories f(false, false);
        runtime::Game* second = f.app.AddGame(0);
        runtime::Game* third = f.app.AddGame(0);
        runtime::Game* fourth = f.app.AddGame(1);
        ASSERT_NE(fourth, nullptr);
        scene::Scene* scene = third->CreateScene("third's", true);
        ASSERT_NE(scene, nullptr);
        runtime::Game stranger;
        f.app.RemoveGame(nullptr);
        f.app.RemoveGame(&f.app.MainGame());
        f.app.RemoveGame(&stranger);
        EXPECT_EQ(f.app.ExtraGameCount(), 3u);
        EXPECT_TRUE(ManagesScenesOf(f.app, f.app.MainGame()));

        f.app.RemoveGame(third);
        ASSERT_EQ(f.app.ExtraGameCount(), 2u);
        EXPECT_EQ(&f.app.ExtraGameAt(0), second);
        EXPECT_EQ(&f.app.ExtraGameAt(1), fourth);
        EXPECT_EQ(f.app.Scenes()->Managers().Size(), 3u);
        // The next game goes on counting.
        runtime::Game* fifth = f.app.AddGame(0);
        ASSERT_NE(fifth, nullptr);
        EXPECT_EQ(GameName(*fifth), "Game 5");
        f.app.Update(f.engine, 0.5f);
        EXPECT_EQ(second->TotalTime(), 0.5);
        EXPECT_EQ(fourth->TotalTime(), 0.5);
    }

    // An added game is wired as the main one: a child of the runtime root, its script context
    // served by the behaviours subsystem, its sessions opened with the project's session block and
    // handed the application's prefab spawner.
    TEST(AppFramework, AnAddedGameIsWiredAsTheMainOne)
    {
        ModuleFactories f(false, false);
        NetworkSettingsWithCap(f.app, 8);
        runtime::Game* second = f.app.AddGame(0);
        ASSERT_NE(second, nullptr);
        core::RuntimeRoot* root = f.engine.Subsystems().RuntimeRoot();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->ChildCount(), 2u);
        EXPECT_EQ(second->Parent(), static_cast<core::RuntimeParent*>(root));
        EXPECT_EQ(f.app.MainGame().Parent(), static_cast<core::RuntimeParent*>(root));

        script::RunScriptContext& run = second->ScriptContext();
        EXPECT_EQ(run.ResolveService(core::TypeInfoOf<scene::SceneSubsystem>()->id), f.app.Scenes());
        EXPECT_TRUE(static_cast<bool>(run.Services().messageHook));

        EXPECT_EQ(f.app.MainGame().Endpoints().SessionSettings().maxPeersPerIp, 8);
        EXPECT_EQ(second->Endpoints().SessionSettings().maxPeersPerIp, 8);
        runtimetest::NetJournal journal;
        runtimetest::FakeOpener opener(journal);
        second->Endpoints().SetOpener(&opener);
        ASSERT_TRUE(second->StartServer(0, false));
        EXPECT_NE(std::find(journal.lines.begin(), journal.lines.end(), "server1 spawner"), journal.lines.end());
        second->StopNetworking();
    }

    // Removing a game stops its script context while the subsystems it used are all still there.
    TEST(AppFramework, RemovingAGameStopsItsScriptContext)
    {
        ModuleFactories f(false, false);
        runtime::Game* second = f.app.AddGame(0);
        ASSERT_NE(second, nullptr);
        ASSERT_NE(second->ScriptContext().EnsureBackend("luau"), nullptr);
        const core::LogLevel level = core::Logger::Get().Level();
        core::Logger::Get().SetLevel(core::LogLevel::Debug);
        playertest::LogRecorder log;
        f.app.RemoveGame(second);
        core::Logger::Get().SetLevel(level);
        EXPECT_TRUE(log.Saw("[Debug] Script: run script context torn down"));
    }

    // Scenes of an added game made before the project loaded get the project's resources with the
    // main game's.
    TEST(AppFramework, TheProjectLoadGivesEveryGamesScenesTheResources)
    {
        scene::Scene* early = nullptr;
        scene::Scene* mainEarly = nullptr;
        ModuleFactories f(false, false, [&](App& app) {
            runtime::Game* added = app.AddGame(0);
            ASSERT_NE(added, nullptr);
            early = added->Scenes().CreateScene("early", true);
            mainEarly = app.MainGame().Scenes().CreateScene("main early", true);
        });
        ASSERT_NE(f.app.Resources(), nullptr);
        for (scene::Scene* scene : {mainEarly, early})
        {
            ASSERT_NE(scene, nullptr);
            auto* prefabs = scene->GetSystem<scene::ScenePrefabSystem>();
            ASSERT_NE(prefabs, nullptr);
            EXPECT_EQ(prefabs->ResourceManager(), f.app.Resources());
        }
    }

    // A suspend writes every game's save; a shutdown writes them again, destroys every game's
    // scenes and lets go of every game's input.
    TEST(AppFramework, SuspendAndShutdownReachEveryGame)
    {
        coretest::TempFolder saves;
        ModuleFactories f(false, false);
        runtime::Game* second = f.app.AddGame(1);
        ASSERT_NE(second, nullptr);
        const std::string mainPath = saves.Path() + "/main.save.xml";
        const std::string addedPath = saves.Path() + "/added.save.xml";
        f.app.MainGame().Save().Load(core::StringView(mainPath.c_str()));
        second->Save().Load(core::StringView(addedPath.c_str()));
        f.app.MainGame().Save().MarkChanged();
        second->Save().MarkChanged();
        f.app.OnSuspend();
        EXPECT_TRUE(std::filesystem::exists(mainPath));
        EXPECT_TRUE(std::filesystem::exists(addedPath));
        EXPECT_FALSE(second->Save().IsChanged());

        std::filesystem::remove(mainPath);
        std::filesystem::remove(addedPath);
        f.app.MainGame().Save().MarkChanged();
        second->Save().MarkChanged();
        ASSERT_NE(second->Scenes().CreateScene("added", true), nullptr);
        EXPECT_NE(second->InputDevices(), nullptr);
        f.engine.Shutdown();
        EXPECT_TRUE(std::filesystem::exists(mainPath));
        EXPECT_TRUE(std::filesystem::exists(addedPath));
        EXPECT_EQ(second->Scenes().SceneCount(), 0u);
        EXPECT_EQ(second->InputDevices(), nullptr);
        EXPECT_EQ(f.app.MainGame().InputDevices(), nullptr);
    }
} // namespace
