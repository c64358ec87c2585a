// The application's render step: with a composer it begins the frame, adds a view of the main
// scene and then of every other scene with the window image as target, composes and takes the
// image through its barrier; without one it clears the window. On a window, the fixed render size,
// the orientation and the window's safe area decide where the scenes are drawn and how the pointer
// maps into the game, frame by frame.
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/Path.h"
#include "Core/Reflection/TypeRegistry.h"
#include "GraphFake.h"
#include "Input/Input.h"
#include "Player/Application.h"
#include "Player/Engine.h"
#include "Render/Core/ScreenOverlay.h"
#include "RenderTestSupport.h"
#include "Rhi/GraphicsDevice.h"
#include "Scene/Scene.h"
#include "Serialization/AssetCatalog.h"
#include "TempFolder.h"
#include "WindowShell.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>

namespace
{
    using player::App;
    using player::Engine;

    core::Subsystem* CreateStubbedRender(App& app, Engine& engine)
    {
        core::SubsystemRegistry& registry = engine.Subsystems();
        return registry.Create<render::RenderSubsystem>(registry.GetAllocator(), engine.Device()->device(),
                                                        engine.Device()->framesInFlight(), app.ContentFileSystem(),
                                                        rendertest::StubCreators());
    }

    // The default objects but no composer: the render step has nothing to compose with.
    core::Subsystem* CreateRenderWithoutComposer(App& app, Engine& engine)
    {
        core::SubsystemRegistry& registry = engine.Subsystems();
        render::RenderCreators creators = render::DefaultRenderCreators();
        creators.composer = nullptr;
        return registry.Create<render::RenderSubsystem>(registry.GetAllocator(), engine.Device()->device(),
                                                        engine.Device()->framesInFlight(), app.ContentFileSystem(), creators);
    }

    // An application on the recording device over a data root with one shader source: with the
    // recording composer or with none, with or without the scene subsystem.
    struct StubbedApp
    {
        StubbedApp(bool composer, bool scenes)
        {
            // The stub composer's record is the process's; each step starts from an empty one.
            rendertest::Composed() = rendertest::ComposerLog();
            if (!scenes)
                app.SubsystemSlots()[0].create = nullptr;
            std::string shaders = dataRoot.Path() + "/Engine/Shaders";
            core::CreateParentDirectories((shaders + "/x").c_str());
            std::ofstream(shaders + "/Flat.vs.hlsl") << "float4 main(float3 p : POSITION) : SV_Position { return float4(p, 1); }\n";
            std::ofstream(dataRoot.Path() + "/.dataroot");
            app.SetDataRootMount(core::MakeUnique<core::DirectoryFileSystem>(core::DefaultAllocator(), dataRoot.Path().c_str(),
                                                                             core::DefaultAllocator()));
            app.SetProjectSource(&catalog);
            app.SubsystemSlots()[1].create = composer ? &CreateStubbedRender : &CreateRenderWithoutComposer;
            auto made = rhi::GraphicsDevice::FromBackend(new rhitest::RecBackend(&recorder), 2, rhi::DeviceLimits());
            EXPECT_TRUE(made);
            device = std::move(made.Value());
        }

        coretest::TempFolder dataRoot;
        coretest::TempFolder project;
        core::DirectoryFileSystem projectFiles{project.Path().c_str()};
        core::AssetCatalog catalog{core::DefaultAllocator(), &projectFiles, core::SerializerFactory(&xml::XmlSerializerFactory),
                                   ".xasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get()};
        rhitest::Recorder recorder;
        core::UniquePtr<rhi::GraphicsDevice> device;
        App app;
    };

    // The application's render step called by hand with a frame of the test's making.
    struct RenderStep : StubbedApp
    {
        explicit RenderStep(bool composer, bool scenes = true) : StubbedApp(composer, scenes), engine(core::DefaultAllocator())
        {
            engine.Start(app, nullptr, device.Get());
            frame.encoder = &encoder;
            frame.backbuffer = reinterpret_cast<rhi::Texture*>(&fakeObjects[0]);
            frame.backbufferView = reinterpret_cast<rhi::TextureView*>(&fakeObjects[1]);
            // A window image turned a quarter for presentation: the user sees it upright, 360 x 640.
            frame.width = 640;
            frame.height = 360;
            frame.preRotation = 1;
            frame.logicalWidth = 360;
            frame.logicalHeight = 640;
        }
        ~RenderStep() { engine.Shutdown(); }

        Engine engine;
        rendertest::LogEncoder encoder{&recorder};
        rhi::RenderFrame frame;
        int fakeObjects[2] = {};
    };

    TEST(RenderStep, TheMainSceneThenTheOthersAreViewedIntoTheWindowImage)
    {
        RenderStep step(true);
        ASSERT_NE(step.app.Render(), nullptr);
        ASSERT_TRUE(step.app.Render()->HasComposer());
        scene::SceneManager& scenes = step.app.MainGame().Scenes();
        scene::Scene* other = scenes.CreateScene("other", true);
        other->StartSystems();
        // A scene still loading has not started: it gets no view until it does.
        scene::Scene* loading = scenes.CreateScene("loading", true);
        scene::Scene* main = scenes.CreateScene("main", true);
        step.app.SetActiveScene(main);
        step.app.Render(step.engine, step.frame);

        const rendertest::ComposerLog& composed = rendertest::Composed();
        EXPECT_EQ(composed.begun, 1);
        EXPECT_EQ(composed.composed, 1);
        ASSERT_EQ(composed.views.size(), 2u);
        EXPECT_EQ(composed.views[0].scene, main);
        EXPECT_EQ(composed.views[1].scene, other);
        EXPECT_NE(composed.views[1].scene, loading);
        const render::RenderViewDesc& desc = composed.views[0].desc;
        EXPECT_EQ(composed.views[0].target, step.frame.backbufferView);
        EXPECT_EQ(desc.output.texture, step.frame.backbuffer);
        EXPECT_EQ(desc.output.stateBefore, 32u);
        // The scene is drawn upright at the size the user sees and turned into the whole image.
        EXPECT_EQ(desc.target.rotation, 1u);
        EXPECT_EQ(desc.target.handle, 0u);
        EXPECT_EQ(desc.target.width, 360u);
        EXPECT_EQ(desc.target.height, 640u);
        EXPECT_EQ(desc.viewportRect.x, 0);
        EXPECT_EQ(desc.viewportRect.y, 0);
        EXPECT_EQ(desc.viewportRect.width, 640u);
        EXPECT_EQ(desc.viewportRect.height, 360u);
        // The window image's barrier, and no clear: the composer drew the frame; the GUI's screen
        // overlay then draws over it, keeping what the composer drew.
        EXPECT_EQ(step.encoder.log, (std::vector<std::string>{"barrier T0:32->32[m0+all,l0+all]",
                                                              "barrier T1:0->64[m0+all,l0+all]",
                                                              "beginRenderPass screen.overlays"}));
        ASSERT_EQ(step.encoder.passes.size(), 1u);
        ASSERT_EQ(step.encoder.passes[0].colorAttachmentCount, 1u);
        EXPECT_EQ(step.encoder.passes[0].colorAttachments[0].loadOp, rhi::LoadOp::Load);
    }

    // A scene about to start is drawn once into a target of its own with the window's format and a
    // quarter of the game's size, and not into the window; the frame after draws it into the window again.
    TEST(RenderStep, APrewarmedSceneIsDrawnOnceOutOfTheWindow)
    {
        RenderStep step(true);
        ASSERT_NE(step.app.Render(), nullptr);
        // A window image of a known format: the target takes it.
        rhi::Texture window;
        window.desc.format = rhi::TextureFormat::BGRA8UnormSrgb;
        step.frame.backbuffer = &window;
        scene::SceneManager& scenes = step.app.MainGame().Scenes();
        scene::Scene* main = scenes.CreateScene("main", true);
        scene::Scene* starting = scenes.CreateScene("starting", true);
        step.app.SetActiveScene(main);
        step.app.PrewarmScene(starting);
        EXPECT_TRUE(step.app.IsPrewarmPending());
        step.app.Render(step.engine, step.frame);
        EXPECT_FALSE(step.app.IsPrewarmPending());

        const rendertest::ComposerLog& first = rendertest::Composed();
        ASSERT_EQ(first.views.size(), 2u);
        EXPECT_EQ(first.views[0].scene, main);
        EXPECT_EQ(first.views[0].target, step.frame.backbufferView);
        const rendertest::RecordedView& prewarm = first.views[1];
        EXPECT_EQ(prewarm.scene, starting);
        EXPECT_NE(prewarm.target, nullptr);
        EXPECT_NE(prewarm.target, step.frame.backbufferView);
        EXPECT_NE(prewarm.desc.output.texture, step.frame.backbuffer);
        EXPECT_EQ(prewarm.desc.output.stateBefore, 0u);
        // A quarter of the game's upright 360 x 640.
        EXPECT_EQ(prewarm.width, 90u);
        EXPECT_EQ(prewarm.height, 160u);
        EXPECT_EQ(prewarm.desc.viewportRect.width, 90u);
        EXPECT_EQ(prewarm.desc.output.texture->desc.width, 90u);
        EXPECT_EQ(prewarm.desc.output.texture->desc.format, rhi::TextureFormat::BGRA8UnormSrgb);
        EXPECT_EQ(prewarm.desc.viewKey, player::App::PrewarmViewKey(scene::Scene::HandleOf(starting)));
        EXPECT_NE(prewarm.desc.viewKey, render::WindowViewKey(scene::Scene::HandleOf(starting)));

        // Started after its prewarm, it is drawn into the window.
        starting->StartSystems();
        rendertest::Composed() = rendertest::ComposerLog();
        step.app.Render(step.engine, step.frame);
        const rendertest::ComposerLog& second = rendertest::Composed();
        ASSERT_EQ(second.views.size(), 2u);
        EXPECT_EQ(second.views[1].scene, starting);
        EXPECT_EQ(second.views[1].target, step.frame.backbufferView);
    }

    // Further games are drawn after the main one, in the order made; a hidden one never is.
    TEST(RenderStep, FurtherGamesAreDrawnAfterTheMainOneAndHiddenOnesNever)
    {
        RenderStep step(true);
        ASSERT_NE(step.app.Render(), nullptr);
        runtime::Game* shown = step.app.AddGame(0);
        runtime::Game* hidden = step.app.AddGame(1);
        ASSERT_NE(shown, nullptr);
        ASSERT_NE(hidden, nullptr);
        scene::Scene* main = step.app.MainGame().Scenes().CreateScene("main", true);
        step.app.SetActiveScene(main);
        scene::Scene* hiddenScene = hidden->Scenes().CreateScene("hidden", true);
        hiddenScene->StartSystems();
        scene::Scene* shownScene = shown->Scenes().CreateScene("shown", true);
        shownScene->StartSystems();
        step.app.Render(step.engine, step.frame);

        const rendertest::ComposerLog& composed = rendertest::Composed();
        ASSERT_EQ(composed.views.size(), 2u);
        EXPECT_EQ(composed.views[0].scene, main);
        EXPECT_EQ(composed.views[1].scene, shownScene);
    }

    // Every update tells the renderer the run's elapsed time, the framework's own update too.
    TEST(RenderStep, EachUpdateTellsTheRendererTheElapsedTime)
    {
        RenderStep step(true);
        ASSERT_NE(step.app.Render(), nullptr);
        step.app.Update(step.engine, 0.25f);
        EXPECT_EQ(step.app.Render()->Time(), 0.25f);
        step.app.Update(step.engine, 0.5f);
        EXPECT_EQ(step.app.Render()->Time(), 0.75f);
    }

    // Without a composer, or without the scene subsystem, the window is only cleared.
    TEST(RenderStep, WithoutAComposerOrTheSceneSubsystemTheWindowIsCleared)
    {
        for (bool composer : {false, true})
        {
            SCOPED_TRACE(composer);
            RenderStep step(composer, !composer);
            ASSERT_NE(step.app.Render(), nullptr);
            EXPECT_EQ(step.app.Render()->HasComposer(), composer);
            EXPECT_EQ(step.app.Scenes() != nullptr, !composer);
            step.app.Render(step.engine, step.frame);
            ASSERT_EQ(step.encoder.passes.size(), 1u);
            EXPECT_EQ(step.encoder.passes[0].colorAttachments[0].clearColor[0], 0.08f);
            EXPECT_EQ(step.encoder.passes[0].colorAttachments[0].clearColor[2], 0.12f);
            EXPECT_EQ(rendertest::Composed().views.size(), 0u);
            EXPECT_EQ(rendertest::Composed().begun, 0);
        }
    }

    // ---- the frame on a window: fixed size, orientation and safe area

    // The application run by the engine on a window of the given size with a resting mouse and one
    // started scene in the main game: the engine's own render window gives each frame.
    struct WindowFrame : StubbedApp
    {
        WindowFrame(i32 width, i32 height) : StubbedApp(true, true), shell(width, height), engine(core::DefaultAllocator())
        {
            shell.input.hasMouse = true;
            engine.Start(app, &shell, device.Get());
            scene::Scene* main = app.MainGame().Scenes().CreateScene("main", true);
            app.SetActiveScene(main);
        }
        ~WindowFrame() { engine.Shutdown(); }

        // One frame with the mouse at the window point; the view the frame drew of the main scene.
        const rendertest::RecordedView* Frame(f32 x, f32 y)
        {
            shell.input.mouse.x = x;
            shell.input.mouse.y = y;
            rendertest::Composed() = rendertest::ComposerLog();
            engine.Tick(1.0f / 60.0f);
            const rendertest::ComposerLog& composed = rendertest::Composed();
            return composed.views.empty() ? nullptr : &composed.views[0];
        }
        // The game sees the mouse at the point.
        void ExpectGameMouse(f32 x, f32 y)
        {
            input::InputSource* devices = app.MainGame().InputDevices();
            shell::MouseState* mouse = devices != nullptr ? devices->Mouse() : nullptr;
            ASSERT_NE(mouse, nullptr);
            EXPECT_FLOAT_EQ(mouse->X(), x);
            EXPECT_FLOAT_EQ(mouse->Y(), y);
        }
        // Moved to the window point, the mouse reaches the game at the game point.
        void ExpectGameMouseAt(f32 windowX, f32 windowY, f32 x, f32 y)
        {
            shell.input.mouse.x = windowX;
            shell.input.mouse.y = windowY;
            ExpectGameMouse(x, y);
        }
        bool Mapped() { return app.InputViewport() != &app.Input()->State(); }

        playertest::WindowShell shell;
        Engine engine;
    };

    // Keeps the viewport the screen overlays were last told.
    class ViewportOverlay final : public render::ScreenOverlay
    {
    public:
        void Prepare(rhi::CommandEncoder*, const render::OverlayTarget& target) override
        {
            hasViewport = target.viewport != nullptr;
            for (int i = 0; i < 4 && hasViewport; ++i)
                viewport[i] = target.viewport[i];
        }
        void Draw(rhi::RenderPassEncoder*, const render::OverlayTarget&) override {}
        bool hasViewport = false;
        f32 viewport[4] = {};
    };

    void ExpectRect(const render::ViewportRect& rect, i32 x, i32 y, u32 width, u32 height)
    {
        EXPECT_EQ(rect.x, x);
        EXPECT_EQ(rect.y, y);
        EXPECT_EQ(rect.width, width);
        EXPECT_EQ(rect.height, height);
    }

    // A fixed render size is drawn at its own size into the fit's rectangle of the window, and the
    // pointer reaches the game in render-size pixels, from the first frame on.
    TEST(AppFrame, AFixedRenderSizeMapsThePointerIntoTheGameAndDrawsIntoTheFit)
    {
        struct Case
        {
            i32 windowWidth, windowHeight, fit;
            f32 x, y;
            f32 gameX, gameY;
            i32 drawnX, drawnY;
            u32 drawnWidth, drawnHeight;
        };
        const Case cases[] = {
            // The window's centre is the game's, its corners the game's corners.
            {640, 360, 1, 320.0f, 180.0f, 160.0f, 90.0f, 0, 0, 640, 360},
            {640, 360, 1, 640.0f, 360.0f, 320.0f, 180.0f, 0, 0, 640, 360},
            {640, 360, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0, 0, 640, 360},
            // Letterboxed into a taller window: bars of 60 above and below.
            {640, 480, 1, 320.0f, 60.0f, 160.0f, 0.0f, 0, 60, 640, 360},
            {640, 480, 1, 160.0f, 240.0f, 80.0f, 90.0f, 0, 60, 640, 360},
            // Cropped: the game covers the window and its sides are cut.
            {640, 480, 2, 320.0f, 240.0f, 160.0f, 90.0f, 0, 0, 640, 480},
            // Whole multiples on a window smaller than the game: once, centred, its middle seen
            // over the whole window and never drawn past its edges.
            {300, 150, 3, 150.0f, 75.0f, 160.0f, 90.0f, 0, 0, 300, 150},
            {300, 150, 3, 0.0f, 0.0f, 10.0f, 15.0f, 0, 0, 300, 150},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.windowWidth) + "x" + std::to_string(c.windowHeight) + " fit " + std::to_string(c.fit) +
                         " at " + std::to_string(c.x) + "," + std::to_string(c.y));
            WindowFrame frame(c.windowWidth, c.windowHeight);
            frame.app.SetRenderSize(320, 180, c.fit);
            const rendertest::RecordedView* first = frame.Frame(c.x, c.y);
            ASSERT_NE(first, nullptr);
            const rendertest::RecordedView* view = frame.Frame(c.x, c.y);
            ASSERT_NE(view, nullptr);
            frame.ExpectGameMouse(c.gameX, c.gameY);
            ExpectRect(view->desc.viewportRect, c.drawnX, c.drawnY, c.drawnWidth, c.drawnHeight);
            EXPECT_EQ(view->desc.target.width, 320u);
            EXPECT_EQ(view->desc.target.height, 180u);
            EXPECT_EQ(view->desc.target.rotation, 0u);
        }
    }

    // A cropped fit draws the visible middle of the game: its source part, as a fraction; so does
    // a whole-multiple fit on a window smaller than the game.
    TEST(AppFrame, ACroppedFitDrawsTheVisiblePartOfTheGame)
    {
        struct Case
        {
            i32 windowWidth, windowHeight, fit;
            f32 x, y, width, height;
        };
        const Case cases[] = {
            // 480 / 180 scales the game to 853.3 wide: 640 of it are seen, the middle three quarters.
            {640, 480, 2, 0.125f, 0.0f, 0.75f, 1.0f},
            // At scale 1 on 300 x 150: 10 columns and 15 rows are cut on each side.
            {300, 150, 3, 10.0f / 320.0f, 15.0f / 180.0f, 300.0f / 320.0f, 150.0f / 180.0f},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.windowWidth) + "x" + std::to_string(c.windowHeight));
            WindowFrame frame(c.windowWidth, c.windowHeight);
            frame.app.SetRenderSize(320, 180, c.fit);
            const rendertest::RecordedView* view = frame.Frame(0.0f, 0.0f);
            ASSERT_NE(view, nullptr);
            const core::Float4& rect = view->desc.target.rect;
            EXPECT_NEAR(rect.x, c.x, 1e-5f);
            EXPECT_NEAR(rect.y, c.y, 1e-5f);
            EXPECT_NEAR(rect.z, c.width, 1e-5f);
            EXPECT_NEAR(rect.w, c.height, 1e-5f);
        }
    }

    // The fit's bounds become whole pixels by truncation: a letterboxed 320 x 179 on a 641 x 361
    // window covers 358.56 rows from row 1.22, drawn as 358 from row 1 (rounding would give 359).
    TEST(AppFrame, TheFittedBoundsAreTruncatedToWholePixels)
    {
        struct Case
        {
            i32 windowWidth, windowHeight, renderWidth, renderHeight, fit;
            i32 x, y;
            u32 width, height;
        };
        const Case cases[] = {
            {641, 361, 320, 179, 1, 0, 1, 641, 358},
            // 3.125 times 320 x 180 into 1000 x 700, three times whole: the bounds are exact.
            {1000, 700, 320, 180, 3, 20, 80, 960, 540},
            {1000, 700, 320, 180, 1, 0, 68, 1000, 562},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.windowWidth) + "x" + std::to_string(c.windowHeight) + " fit " + std::to_string(c.fit));
            WindowFrame frame(c.windowWidth, c.windowHeight);
            frame.app.SetRenderSize(c.renderWidth, c.renderHeight, c.fit);
            const rendertest::RecordedView* view = frame.Frame(0.0f, 0.0f);
            ASSERT_NE(view, nullptr);
            ExpectRect(view->desc.viewportRect, c.x, c.y, c.width, c.height);
        }
    }

    // A swap chain turned a quarter for presentation: the safe area, as the user sees it, is turned
    // into the window image by a quarter turn ((x, y) -> (H - y, x) in the 640 x 360 the user sees),
    // and the game with it; the other way round would put the notch at the image's other end.
    TEST(AppFrame, APreRotatedWindowTurnsAPartialSafeAreaAQuarterIntoTheImage)
    {
        struct Case
        {
            i32 renderWidth, renderHeight;
            i32 x, y;
            u32 width, height;
            u32 targetWidth, targetHeight;
        };
        const Case cases[] = {
            // The notch's 40 columns on the left become 40 rows at the top; the bar of 20 below,
            // 20 columns on the left.
            {0, 0, 20, 40, 340, 600, 600, 340},
            // 320 x 180 letterboxed into the 600 x 340 area: 337.5 wide from 21.25 in the image.
            {320, 180, 21, 40, 337, 600, 320, 180},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.renderWidth) + "x" + std::to_string(c.renderHeight));
            // The recording swap chain's image is the window's size: 360 x 640, seen as 640 x 360.
            WindowFrame frame(360, 640);
            frame.recorder.preRotation = 1;
            frame.app.SetRenderSize(c.renderWidth, c.renderHeight, 1);
            frame.shell.window->SetSafeArea(core::Rectangle(40.0f, 0.0f, 600.0f, 340.0f));
            ASSERT_NE(frame.Frame(0.0f, 0.0f), nullptr);
            const rendertest::RecordedView* view = frame.Frame(0.0f, 0.0f);
            ASSERT_NE(view, nullptr);
            ExpectRect(view->desc.viewportRect, c.x, c.y, c.width, c.height);
            EXPECT_EQ(view->desc.target.rotation, 1u);
            EXPECT_EQ(view->desc.target.width, c.targetWidth);
            EXPECT_EQ(view->desc.target.height, c.targetHeight);
        }
    }

    // A safe area smaller than the window draws the game into it and maps the pointer from it;
    // once the area is the whole window again the mapping goes and the games read the input itself.
    TEST(AppFrame, ASafeAreaSmallerThanTheWindowInstallsTheInputViewUntilItGrowsBack)
    {
        WindowFrame frame(640, 360);
        runtime::Game* added = frame.app.AddGame(0);
        ASSERT_NE(added, nullptr);
        const rendertest::RecordedView* whole = frame.Frame(320.0f, 180.0f);
        ASSERT_NE(whole, nullptr);
        EXPECT_FALSE(frame.Mapped());
        ExpectRect(whole->desc.viewportRect, 0, 0, 640, 360);

        // A notch of 40 pixels on the left and a bar of 20 below.
        frame.shell.window->SetSafeArea(core::Rectangle(40.0f, 0.0f, 600.0f, 340.0f));
        const rendertest::RecordedView* notched = frame.Frame(340.0f, 170.0f);
        ASSERT_NE(notched, nullptr);
        EXPECT_TRUE(frame.Mapped());
        EXPECT_EQ(frame.app.MainGame().InputDevices(), frame.app.InputViewport());
        EXPECT_EQ(added->InputDevices(), frame.app.InputViewport());
        ExpectRect(notched->desc.viewportRect, 40, 0, 600, 340);
        EXPECT_EQ(notched->desc.target.width, 600u);
        EXPECT_EQ(notched->desc.target.height, 340u);
        // The game is the safe area's size: its origin is the area's corner.
        frame.ExpectGameMouse(300.0f, 170.0f);
        frame.ExpectGameMouseAt(40.0f, 0.0f, 0.0f, 0.0f);

        frame.shell.window->ClearSafeArea();
        const rendertest::RecordedView* back = frame.Frame(320.0f, 180.0f);
        ASSERT_NE(back, nullptr);
        EXPECT_FALSE(frame.Mapped());
        EXPECT_EQ(frame.app.MainGame().InputDevices(), &frame.app.Input()->State());
        EXPECT_EQ(added->InputDevices(), &frame.app.Input()->State());
        EXPECT_EQ(&frame.app.Input()->Source(), &frame.app.Input()->State());
        ExpectRect(back->desc.viewportRect, 0, 0, 640, 360);
        frame.ExpectGameMouse(320.0f, 180.0f);
    }

    // The screen overlays draw over the whole safe area, whatever part of it the game covers.
    TEST(AppFrame, TheScreenOverlaysAreGivenTheSafeArea)
    {
        struct Case
        {
            bool notched;
            u32 renderWidth, renderHeight;
            f32 x, y, width, height;
        };
        const Case cases[] = {
            {false, 320, 180, 0.0f, 0.0f, 640.0f, 480.0f},
            {true, 0, 0, 40.0f, 0.0f, 600.0f, 460.0f},
            {true, 320, 180, 40.0f, 0.0f, 600.0f, 460.0f},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.notched) + " " + std::to_string(c.renderWidth));
            WindowFrame frame(640, 480);
            frame.app.SetRenderSize(static_cast<i32>(c.renderWidth), static_cast<i32>(c.renderHeight), 1);
            if (c.notched)
                frame.shell.window->SetSafeArea(core::Rectangle(40.0f, 0.0f, 600.0f, 460.0f));
            ViewportOverlay overlay;
            frame.app.Render()->AddOverlay(&overlay);
            ASSERT_NE(frame.Frame(0.0f, 0.0f), nullptr);
            frame.app.Render()->RemoveOverlay(&overlay);
            ASSERT_TRUE(overlay.hasViewport);
            EXPECT_EQ(overlay.viewport[0], c.x);
            EXPECT_EQ(overlay.viewport[1], c.y);
            EXPECT_EQ(overlay.viewport[2], c.width);
            EXPECT_EQ(overlay.viewport[3], c.height);
        }
    }

    // What the platform reports as safe is clamped to the window: the whole window exactly is no
    // part of it, anything beyond it or not a number is cut back, and an area never goes below a pixel.
    TEST(AppFrame, TheSafeAreaIsClampedToTheWindow)
    {
        const f32 nan = std::numeric_limits<f32>::quiet_NaN();
        const f32 inf = std::numeric_limits<f32>::infinity();
        struct Case
        {
            core::Rectangle safe;
            bool partial;
            i32 x, y;
            u32 width, height;
        };
        const Case cases[] = {
            {core::Rectangle(0.0f, 0.0f, 640.0f, 360.0f), false, 0, 0, 640, 360},
            {core::Rectangle(0.0f, 0.0f, 639.0f, 360.0f), true, 0, 0, 639, 360},
            {core::Rectangle(0.0f, 1.0f, 640.0f, 359.0f), true, 0, 1, 640, 359},
            {core::Rectangle(-20.0f, -5.0f, 1e9f, inf), false, 0, 0, 640, 360},
            {core::Rectangle(nan, nan, nan, nan), true, 0, 0, 1, 1},
            {core::Rectangle(700.0f, 400.0f, 50.0f, 50.0f), true, 640, 360, 1, 1},
            {core::Rectangle(10.5f, 20.75f, 0.0f, -3.0f), true, 10, 20, 1, 1},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.safe.x) + "," + std::to_string(c.safe.y) + " " + std::to_string(c.safe.width) + "x" +
                         std::to_string(c.safe.height));
            WindowFrame frame(640, 360);
            frame.shell.window->SetSafeArea(c.safe);
            const rendertest::RecordedView* view = frame.Frame(0.0f, 0.0f);
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(frame.Mapped(), c.partial);
            if (c.partial)
                ExpectRect(view->desc.viewportRect, c.x, c.y, c.width, c.height);
            else
                ExpectRect(view->desc.viewportRect, 0, 0, 640, 360);
        }
    }

    // A landscape game on a window higher than wide is turned three quarters: drawn at its own
    // landscape size into the whole window, and a window point reaches it through the same turn.
    TEST(AppFrame, ALandscapeGameOnAnUprightWindowIsTurnedAndThePointerTurnsWithIt)
    {
        WindowFrame frame(360, 640);
        frame.app.SetOrientation(1);
        const rendertest::RecordedView* view = frame.Frame(100.0f, 50.0f);
        ASSERT_NE(view, nullptr);
        ExpectRect(view->desc.viewportRect, 0, 0, 360, 640);
        EXPECT_EQ(view->desc.target.width, 640u);
        EXPECT_EQ(view->desc.target.height, 360u);
        EXPECT_EQ(view->desc.target.rotation, 3u);
        // The game's top left corner lies at the window's bottom left; its x runs up the window.
        frame.ExpectGameMouse(590.0f, 100.0f);
        frame.ExpectGameMouseAt(0.0f, 640.0f, 0.0f, 0.0f);

        // On a window of its own shape the game is not turned and the pointer maps one to one.
        WindowFrame wide(640, 360);
        wide.app.SetOrientation(1);
        const rendertest::RecordedView* upright = wide.Frame(100.0f, 50.0f);
        ASSERT_NE(upright, nullptr);
        EXPECT_EQ(upright->desc.target.rotation, 0u);
        ExpectRect(upright->desc.viewportRect, 0, 0, 640, 360);
        wide.ExpectGameMouse(100.0f, 50.0f);
    }

    // A fixed size together with a turn: the landscape render size letterboxed into the upright
    // window's turned frame.
    TEST(AppFrame, AFixedSizeAndAnOrientationFitTheTurnedGame)
    {
        WindowFrame frame(360, 640);
        frame.app.SetRenderSize(320, 180, 1);
        frame.app.SetOrientation(1);
        const rendertest::RecordedView* view = frame.Frame(180.0f, 320.0f);
        ASSERT_NE(view, nullptr);
        // 640 x 360 turned holds 320 x 180 twice over exactly: the whole window.
        ExpectRect(view->desc.viewportRect, 0, 0, 360, 640);
        EXPECT_EQ(view->desc.target.width, 320u);
        EXPECT_EQ(view->desc.target.rotation, 3u);
        frame.ExpectGameMouse(160.0f, 90.0f);
    }
    // The view comes with a fixed size (both sides) or an orientation and goes with the last of
    // them; while it is installed every frame maps through what is set now.
    TEST(AppFramework, InputViewportFollowsTheFixedSizeAndTheOrientation)
    {
        WindowFrame frame(640, 360);
        input::Input* input = frame.app.Input();
        ASSERT_NE(input, nullptr);
        // A game added before the view comes is given it as it comes and goes, as the main one is.
        runtime::Game* added = frame.app.AddGame(0);
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(frame.app.InputViewport(), &input->State());
        EXPECT_EQ(frame.app.MainGame().InputDevices(), &input->State());
        EXPECT_EQ(added->InputDevices(), &input->State());

        frame.app.SetRenderSize(320, 0, 1);
        EXPECT_EQ(frame.app.RenderWidth(), 0u) << "a fixed size needs both sides";
        // A side the device cannot draw follows the window as no size does.
        const struct
        {
            i32 width, height;
        } undrawable[] = {{-5, 180}, {320, -180}, {100000, 180}, {320, 100000}};
        for (const auto& c : undrawable)
        {
            frame.app.SetRenderSize(c.width, c.height, 1);
            EXPECT_EQ(frame.app.RenderWidth(), 0u) << c.width << "x" << c.height;
            EXPECT_EQ(frame.app.RenderHeight(), 0u) << c.width << "x" << c.height;
            EXPECT_EQ(frame.app.InputViewport(), &input->State());
        }
        EXPECT_EQ(frame.app.InputViewport(), &input->State());
        ASSERT_NE(frame.Frame(320.0f, 180.0f), nullptr);
        frame.ExpectGameMouse(320.0f, 180.0f);

        frame.app.SetRenderSize(320, 180, 2);
        input::InputSource* view = frame.app.InputViewport();
        ASSERT_NE(view, &input->State());
        EXPECT_EQ(&input->Source(), view);
        EXPECT_EQ(frame.app.MainGame().InputDevices(), view);
        EXPECT_EQ(added->InputDevices(), view);
        // Already in the update that set it, the last frame's window maps the pointer.
        frame.ExpectGameMouse(160.0f, 90.0f);
        ASSERT_NE(frame.Frame(480.0f, 270.0f), nullptr);
        frame.ExpectGameMouse(240.0f, 135.0f);

        frame.app.SetOrientation(2);
        frame.app.SetRenderSize(0, 0, 1);
        EXPECT_EQ(frame.app.InputViewport(), view) << "the orientation keeps the same view";
        // A portrait game on the wide window: turned, at the window's size turned.
        ASSERT_NE(frame.Frame(100.0f, 50.0f), nullptr);
        frame.ExpectGameMouse(310.0f, 100.0f);

        frame.app.SetOrientation(0);
        EXPECT_EQ(frame.app.InputViewport(), &input->State());
        EXPECT_EQ(&input->Source(), &input->State());
        EXPECT_EQ(frame.app.MainGame().InputDevices(), &input->State());
        EXPECT_EQ(added->InputDevices(), &input->State());
        ASSERT_NE(frame.Frame(100.0f, 50.0f), nullptr);
        frame.ExpectGameMouse(100.0f, 50.0f);
    }
} // namespace
