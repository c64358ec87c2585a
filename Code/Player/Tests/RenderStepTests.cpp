// The application's render step: with a composer it begins the frame, adds a view of the main
// scene and then of every other scene with the window image as target, composes and takes the
// image through its barrier; without one it clears the window.
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/Path.h"
#include "Core/Reflection/TypeRegistry.h"
#include "GraphFake.h"
#include "Player/Application.h"
#include "Player/Engine.h"
#include "RenderTestSupport.h"
#include "Rhi/GraphicsDevice.h"
#include "Scene/Scene.h"
#include "Serialization/AssetCatalog.h"
#include "TempFolder.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <fstream>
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

    // An application on the recording device over a data root with one shader source, with or
    // without the scene subsystem.
    struct RenderStep
    {
        explicit RenderStep(bool composer, bool scenes = true) : engine(core::DefaultAllocator())
        {
            if (!scenes)
                app.SubsystemSlots()[0].create = nullptr;
            // The stub composer's record is the process's; each step starts from an empty one.
            rendertest::Composed() = rendertest::ComposerLog();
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

        coretest::TempFolder dataRoot;
        coretest::TempFolder project;
        core::DirectoryFileSystem projectFiles{project.Path().c_str()};
        core::AssetCatalog catalog{core::DefaultAllocator(), &projectFiles, core::SerializerFactory(&xml::XmlSerializerFactory),
                                   ".xasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get()};
        rhitest::Recorder recorder;
        core::UniquePtr<rhi::GraphicsDevice> device;
        App app;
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
} // namespace
