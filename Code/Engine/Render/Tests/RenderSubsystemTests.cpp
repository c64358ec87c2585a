// The render subsystem on the null device with injected creators: construction, Init's steps and
// stops, services, hooks and overlays, scene listeners, Begin's per-frame values, and AddView with a
// recording composer.
#include "Assets/Texture.h"
#include "Core/Platform/Platform.h"
#include "Rhi/GraphicsDevice.h"
#include "Core/Threading/JobSystem.h"
#include "Core/RefCounted.h"
#include "Materials/MaterialGpuCache.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderSettingsSystems.h"
#include "Render/Components/RenderStorages.h"
#include "GraphFake.h"
#include "RenderTestSupport.h"
#include "Scene/Scene.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace rendertest
{
    using render::RenderSubsystem;

    namespace
    {
        std::unique_ptr<scene::Scene> MakeScene(const char* name)
        {
            auto scene = std::make_unique<scene::Scene>(core::DefaultAllocator(), name);
            render::RenderModule::AddSceneSystems(scene.get());
            return scene;
        }

        struct CountingExtractor final : render::SceneExtractor
        {
            void Extract(render::ExtractFrame&) override { ++calls; }
            int calls = 0;
        };

        struct OrderedHook final : render::ScenePassHook
        {
            explicit OrderedHook(i32 order) : order(order) {}
            i32 Order() const override { return order; }
            void Draw(rhi::RenderPassEncoder*, const render::SceneViewInfo&) override {}
            i32 order;
        };

        // A texture object that names fake GPU objects (no device: nothing is destroyed).
        core::Ref<assets::Texture> FakeTexture(u32 width, u32 height, bool gpu)
        {
            static int gpuObjects[2];
            core::Ref<assets::Texture> texture = core::MakeRef<assets::Texture>(core::DefaultAllocator());
            texture->Init(nullptr, gpu ? reinterpret_cast<rhi::Texture*>(&gpuObjects[0]) : nullptr,
                          gpu ? reinterpret_cast<rhi::TextureView*>(&gpuObjects[1]) : nullptr, nullptr, width, height, 18, 0);
            return texture;
        }

        rhi::TextureView* FakeTarget()
        {
            static int target;
            return reinterpret_cast<rhi::TextureView*>(&target);
        }
    } // namespace

    class RenderSubsystemTest : public DeviceFixture
    {
    protected:
        // The stub and composer logs are shared statics: each test starts from empty ones, so
        // the tests also pass when run together in one process.
        void SetUp() override
        {
            DeviceFixture::SetUp();
            Stubs() = {};
            Composed() = {};
        }

        // The subsystem goes before the device it uses.
        void TearDown() override
        {
            subsystem.reset();
            DeviceFixture::TearDown();
        }

        // A subsystem made with the stub creators and initialised; the data root holds one shader.
        RenderSubsystem& Stubbed(render::RenderCreators creators = StubCreators())
        {
            subsystem = std::make_unique<RenderSubsystem>(core::DefaultAllocator(), device, 2, DataRoot(true), creators);
            subsystem->Init();
            return *subsystem;
        }

        void View(scene::Scene* s, u64 key = 0, const render::ViewFeatureMask* mask = nullptr,
                  render::ViewportRect viewport = {0, 0, 640, 360})
        {
            subsystem->AddView(s, FakeTarget(), 24, 640, 360, viewport, nullptr, render::TargetTextureState(), mask, key,
                               nullptr, render::RenderTargetLayout{640, 360, {0, 0, 1, 1}, 0, 0});
        }

        std::unique_ptr<RenderSubsystem> subsystem;
    };

    TEST_F(RenderSubsystemTest, ConstructionStoresOneFrameForZeroAndReusesTheRenderTag)
    {
        RenderSubsystem first(core::DefaultAllocator(), device, 0, nullptr);
        RenderSubsystem second(core::DefaultAllocator(), device, 3, nullptr);
        EXPECT_EQ(first.FramesInFlight(), 1u);
        EXPECT_EQ(second.FramesInFlight(), 3u);
        EXPECT_EQ(static_cast<core::TaggedAllocator*>(first.GetAllocator())->Tag(),
                  static_cast<core::TaggedAllocator*>(second.GetAllocator())->Tag());
        EXPECT_EQ(first.DefaultQuality()->msaaSamples, 4u);
        EXPECT_EQ(recorder.Count("Device::CreateTexture"), 0);
    }

    TEST_F(RenderSubsystemTest, RegistersItselfAsAServiceAndWithdrawsOnRemoval)
    {
        core::SubsystemRegistry registry(core::DefaultAllocator());
        RenderSubsystem* render = registry.Create<RenderSubsystem>(core::DefaultAllocator(), device, 2, nullptr);
        EXPECT_EQ(registry.FindService<RenderSubsystem>(), render);
        // The debug-draw service hands out the same per-scene list as DebugDrawFor.
        scene::DebugDrawService* draws = registry.FindService<scene::DebugDrawService>();
        ASSERT_NE(draws, nullptr);
        auto* fakeScene = reinterpret_cast<scene::Scene*>(std::uintptr_t{64});
        scene::DebugDrawSink* sink = draws->For(fakeScene);
        EXPECT_EQ(sink, static_cast<scene::DebugDrawSink*>(render->DebugDrawFor(fakeScene)));
        sink->CenteredBox({0, 0, 0}, {1, 1, 1}, {1, 1, 1, 1}, false);
        EXPECT_EQ(render->DebugDrawFor(fakeScene)->Lines().Size(), 24u);
        registry.Remove(core::TypeInfoOf<RenderSubsystem>());
        EXPECT_EQ(registry.FindService<RenderSubsystem>(), nullptr);
        EXPECT_EQ(registry.FindService<scene::DebugDrawService>(), nullptr);
    }

    TEST_F(RenderSubsystemTest, ADataRootWithoutShadersIsAWarningOnARealDevice)
    {
        struct LevelSink final : core::LogSink
        {
            LevelSink() { core::Logger::Get().AddSink(this); }
            ~LevelSink() override { core::Logger::Get().RemoveSink(this); }
            void Write(core::LogLevel level, core::StringView, core::StringView message) override
            {
                if (std::string(message.Data(), message.Size()).rfind("the data root holds no shaders", 0) == 0)
                    levels.push_back(level);
            }
            std::vector<core::LogLevel> levels;
        };
        const u32 kinds[] = {static_cast<u32>(rhi::BackendKind::Null), static_cast<u32>(rhi::BackendKind::Vulkan)};
        for (u32 kind : kinds)
        {
            const u32 saved = device->backendKind;
            device->backendKind = kind;
            LevelSink sink;
            {
                RenderSubsystem render(core::DefaultAllocator(), device, 2, DataRoot(false), StubCreators());
                render.Init();
                render.Deinit();
            }
            device->backendKind = saved;
            const core::LogLevel expected =
                kind == static_cast<u32>(rhi::BackendKind::Null) ? core::LogLevel::Info : core::LogLevel::Warning;
            EXPECT_EQ(sink.levels, std::vector<core::LogLevel>{expected}) << kind;
        }
    }

    TEST_F(RenderSubsystemTest, ADataRootWithoutShadersStopsInitLikeAFailedHostAndDeinitStaysClean)
    {
        LineSink sink;
        RenderSubsystem render(core::DefaultAllocator(), device, 2, DataRoot(false), StubCreators());
        render.Init();
        EXPECT_TRUE(sink.Has("Player: the data root holds no shaders (Engine/Shaders): shader assets do not load"));
        EXPECT_FALSE(render.HasComposer());
        EXPECT_EQ(render.Shaders(), nullptr);
        EXPECT_EQ(Stubs().made, 0);
        render.Begin(nullptr, 0);
        render.AddView(nullptr, FakeTarget(), 24, 4, 4, {}, nullptr, {}, nullptr, 0, nullptr, {});
        render.Compose();
        EXPECT_EQ(Composed().begun, 0);
        render.Deinit();
        EXPECT_FALSE(render.HasComposer());
    }

    TEST_F(RenderSubsystemTest, PostProcessingPassesRetireThroughTheDestroyQueue)
    {
        // Their pipelines are rebuilt after a shader reload while frames in flight may still use them.
        RenderSubsystem& render = Stubbed();
        using S = render::RenderObjectSlot;
        for (S slot : {S::Tonemap, S::Bloom, S::Taa, S::Ao, S::Ssr, S::Ssgi, S::Fxaa, S::DebugBlit, S::AutoExposure})
        {
            auto* pass = static_cast<StubPass*>(render.PassObject(slot));
            ASSERT_NE(pass, nullptr);
            EXPECT_EQ(pass->destroyQueue, render.DestroyQueue()) << static_cast<u32>(slot);
        }
        render.Deinit();
    }

    TEST_F(RenderSubsystemTest, StubCreatorsBuildEveryObjectAndLogTheMissingResolvePass)
    {
        LineSink sink;
        MessageLog messages;
        RenderSubsystem& render = Stubbed();
        EXPECT_EQ(messages.CountOf("RenderSubsystem: using runtime shader compiler (SPIR-V)"), 1);
        EXPECT_TRUE(sink.Has("Render: scene-pass MSAA: resolve-pass=FAILED device-ceiling=1x"));
        EXPECT_TRUE(render.HasComposer());
        ASSERT_EQ(render.SceneRenderers().Size(), 2u);
        EXPECT_EQ(render.SceneRenderers()[0]->Id(), 0);
        EXPECT_EQ(render.SceneRenderers()[1]->Id(), 1);
        EXPECT_EQ(render.MeshRendererId(), 0);
        EXPECT_EQ(render.DestroyQueue()->Delay(), 3);
        // The shadow maps of tier High, then of tier Medium once the level changes.
        auto* shadows = static_cast<StubPass*>(render.PassObject(render::RenderObjectSlot::ShadowResources));
        EXPECT_EQ(shadows->sizes[0], 1024u);
        EXPECT_EQ(shadows->sizes[1], 512u);
        render::RenderQualitySettings medium;
        medium.shadows = render::QualityTier::Medium;
        medium.environmentResolution = render::ResolutionTier::Low;
        render.SetQualityLevel(medium);
        EXPECT_EQ(shadows->sizes[0], 768u);
        EXPECT_EQ(shadows->sizes[1], 512u);
        EXPECT_EQ(static_cast<StubPass*>(render.PassObject(render::RenderObjectSlot::ImageBasedLighting))->sizes[0], 128u);
        EXPECT_EQ(static_cast<StubPass*>(render.PassObject(render::RenderObjectSlot::ReflectionProbes))->sizes[0], 64u);
        // Any resolution above Low takes the larger environment and probe sizes.
        medium.environmentResolution = render::ResolutionTier::Medium;
        render.SetQualityLevel(medium);
        EXPECT_EQ(static_cast<StubPass*>(render.PassObject(render::RenderObjectSlot::ImageBasedLighting))->sizes[0], 256u);
        EXPECT_EQ(static_cast<StubPass*>(render.PassObject(render::RenderObjectSlot::ReflectionProbes))->sizes[0], 128u);
        medium.shadows = render::QualityTier::Low;
        render.SetQualityLevel(medium);
        EXPECT_EQ(shadows->sizes[0], 512u);
        EXPECT_EQ(shadows->sizes[1], 256u);
        render.Deinit();
        EXPECT_EQ(Stubs().made, Stubs().destroyed);
        EXPECT_FALSE(render.HasComposer());
    }

    TEST_F(RenderSubsystemTest, CreatorFailuresStopInitOnlyAtTheCacheAndTheMeshRenderer)
    {
        struct Case
        {
            const char* name;
            render::RenderObjectSlot failing;
            bool materialCacheMissing;
            bool composer;
        };
        const Case cases[] = {
            {"material cache", render::RenderObjectSlot::Count, true, false},
            {"mesh renderer", render::RenderObjectSlot::MeshRenderer, false, false},
            {"bloom", render::RenderObjectSlot::Bloom, false, true},
            {"sprites", render::RenderObjectSlot::SpriteRenderer, false, true},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            render::RenderCreators creators = StubCreators();
            if (c.materialCacheMissing)
                creators.materialCache = [](core::Allocator* a) { return core::UniquePtr<materials::MaterialGpuCache>(nullptr, a); };
            if (c.failing != render::RenderObjectSlot::Count)
                creators.passes[static_cast<u32>(c.failing)] = &render::CreatePassObject<FailingPass>;
            RenderSubsystem render(core::DefaultAllocator(), device, 2, DataRoot(true), creators);
            render.Init();
            EXPECT_EQ(render.HasComposer(), c.composer);
            if (c.failing != render::RenderObjectSlot::Count)
            {
                EXPECT_EQ(render.PassObject(c.failing), nullptr);
            }
            render.Deinit();
            EXPECT_EQ(Stubs().made, Stubs().destroyed);
        }
    }

    TEST_F(RenderSubsystemTest, AnOwnedObjectResetTwiceIsDestroyedOnce)
    {
        core::UniquePtr<render::RenderPassObject> pass = render::CreatePassObject<StubPass>(core::DefaultAllocator(), {});
        pass.Reset();
        pass.Reset();
        EXPECT_EQ(Stubs().made, 1);
        EXPECT_EQ(Stubs().destroyed, 1);
    }

    // An allocator with nothing to give: an empty owner that keeps the allocator, no constructor run.
    TEST_F(RenderSubsystemTest, ARefusedAllocationMakesNoObject)
    {
        struct Refusing final : core::Allocator
        {
            void* Allocate(usize, usize) override { return nullptr; }
            void Free(void*) override {}
        } refusing;
        core::UniquePtr<render::RenderPassObject> pass = render::CreatePassObject<StubPass>(&refusing, {});
        EXPECT_FALSE(pass);
        EXPECT_EQ(pass.GetAllocator(), &refusing);
        EXPECT_EQ(Stubs().made, 0);
    }

    TEST_F(RenderSubsystemTest, ARendererAddedTwiceHasTwoEntriesAndTheLaterId)
    {
        RenderSubsystem render(core::DefaultAllocator(), device, 2, nullptr);
        StubRenderer renderer(render::RenderObjectArgs{});
        EXPECT_EQ(render.AddSceneRenderer(&renderer), 0);
        EXPECT_EQ(render.AddSceneRenderer(&renderer), 1);
        EXPECT_EQ(render.AddSceneRenderer(nullptr), 0xFFFF);
        EXPECT_EQ(render.SceneRenderers().Size(), 2u);
        EXPECT_EQ(renderer.Id(), 1);
    }

    TEST_F(RenderSubsystemTest, ListingTheTexturesOfAnEmptyFrameEmptiesTheOutput)
    {
        RenderSubsystem render(core::DefaultAllocator(), device, 2, nullptr);
        core::Array<render::FrameTextureInfo> out;
        render::FrameTextureInfo stale;
        stale.name = core::WideString("stale");
        out.PushBack(stale);
        render.ListFrameTextures(out);
        EXPECT_TRUE(out.IsEmpty());
    }

    TEST_F(RenderSubsystemTest, HooksAndOverlaysStayOrderedStableAndUnique)
    {
        RenderSubsystem render(core::DefaultAllocator(), device, 2, nullptr);
        OrderedHook late(5), firstZero(0), secondZero(0), early(-3);
        render.AddScenePassHook(&late);
        render.AddScenePassHook(&firstZero);
        render.AddScenePassHook(&secondZero);
        render.AddScenePassHook(&early);
        render.AddScenePassHook(&firstZero);
        render.AddScenePassHook(nullptr);
        core::Span<render::ScenePassHook* const> hooks = render.ScenePassHooks();
        ASSERT_EQ(hooks.Size(), 4u);
        EXPECT_EQ(hooks[0], &early);
        EXPECT_EQ(hooks[1], &firstZero);
        EXPECT_EQ(hooks[2], &secondZero);
        EXPECT_EQ(hooks[3], &late);
        render.RemoveScenePassHook(&firstZero);
        EXPECT_EQ(render.ScenePassHooks()[1], &secondZero);
    }

    TEST_F(RenderSubsystemTest, ADestroyedSceneLosesItsExtractorsAndDebugListOnly)
    {
        RenderSubsystem& render = Stubbed();
        auto a = MakeScene("a");
        auto b = MakeScene("b");
        CountingExtractor ea1, ea2, eb;
        render.RegisterSceneExtractor(a.get(), &ea1);
        render.RegisterSceneExtractor(b.get(), &eb);
        render.RegisterSceneExtractor(a.get(), &ea2);
        render::DebugDrawList* listA = render.DebugDrawFor(a.get());
        render::DebugDrawList* listB = render.DebugDrawFor(b.get());
        EXPECT_EQ(render.DebugDrawFor(a.get()), listA);
        render.OnSceneDestroyed(a.get());
        EXPECT_EQ(render.SceneExtractorCount(), 1u);
        EXPECT_EQ(render.DebugDrawFor(b.get()), listB);
        render::DebugDrawList* again = render.DebugDrawFor(a.get());
        EXPECT_FALSE(again->HasContent());
        // The extractor that stays is the other scene's, not one moved from the front.
        render.Begin(nullptr, 0);
        View(b.get());
        EXPECT_EQ(eb.calls, 1);
        EXPECT_EQ(ea1.calls + ea2.calls, 0);
    }

    TEST_F(RenderSubsystemTest, ComposeClearsEveryDebugListAndKeepsTheEntries)
    {
        RenderSubsystem& render = Stubbed();
        auto a = MakeScene("a");
        render.DebugDrawFor(a.get())->SetGrid(core::Float4x4::Identity());
        render.DebugDrawForView(7)->Line({}, {1, 0, 0}, {1, 1, 1, 1});
        render.GlobalDebugDraw().Line({}, {1, 0, 0}, {1, 1, 1, 1});
        render.Compose();
        EXPECT_EQ(Composed().composed, 1);
        EXPECT_FALSE(render.DebugDrawFor(a.get())->HasContent());
        EXPECT_FALSE(render.DebugDrawForView(7)->HasContent());
        EXPECT_FALSE(render.GlobalDebugDraw().HasContent());
    }

    // Sets ENV_AO_DEBUG for one test and makes the render subsystem read it afresh; the variable
    // is gone again afterwards, so tests sharing a process do not see each other's value.
    struct AoDebugVariable
    {
        explicit AoDebugVariable(const char* value)
        {
            platform::SetEnvironment("ENV_AO_DEBUG", value);
            platform::ResetEnvironmentCache();
        }
        ~AoDebugVariable()
        {
            platform::SetEnvironment("ENV_AO_DEBUG", nullptr);
            platform::ResetEnvironmentCache();
        }
    };

    TEST_F(RenderSubsystemTest, AoDebugSevenIsForcedEveryFrameAndReadOnce)
    {
        AoDebugVariable variable("7");
        RenderSubsystem& render = Stubbed();
        render.Begin(nullptr, 0);
        EXPECT_EQ(Composed().settings.aoDebugMode, 7u);
        platform::SetEnvironment("ENV_AO_DEBUG", "3");
        render.SetAoDebugMode(1);
        render.Begin(nullptr, 1);
        EXPECT_EQ(Composed().settings.aoDebugMode, 7u);
        // Only a reset of the kept values reads it again.
        platform::ResetEnvironmentCache();
        render.Begin(nullptr, 2);
        EXPECT_EQ(Composed().settings.aoDebugMode, 3u);
    }

    void ExpectAoDebugUntouchedBy(RenderSubsystem& render, const char* value)
    {
        AoDebugVariable variable(value);
        render.SetAoDebugMode(2);
        render.Begin(nullptr, 0);
        EXPECT_EQ(Composed().settings.aoDebugMode, 2u) << value;
    }

    TEST_F(RenderSubsystemTest, AoDebugZeroForcesNothing) { ExpectAoDebugUntouchedBy(Stubbed(), "0"); }

    TEST_F(RenderSubsystemTest, AoDebugStartingWithALetterForcesNothing) { ExpectAoDebugUntouchedBy(Stubbed(), "x7"); }

    TEST_F(RenderSubsystemTest, TwoViewsOfOneSceneExtractItOnce)
    {
        RenderSubsystem& render = Stubbed();
        auto a = MakeScene("a");
        CountingExtractor extractor;
        render.RegisterSceneExtractor(a.get(), &extractor);
        render.DebugDrawFor(a.get());
        render.Begin(nullptr, 0);
        View(a.get(), 1);
        View(a.get(), 2);
        ASSERT_EQ(Composed().views.size(), 2u);
        EXPECT_EQ(extractor.calls, 1);
        EXPECT_EQ(Composed().views[0].frame, Composed().views[1].frame);
        EXPECT_EQ(Composed().views[0].sceneDebugDraw, render.DebugDrawFor(a.get()));
        // The next frame extracts again, into the same pooled frame.
        render::ExtractFrame* first = Composed().views[0].frame;
        render.Begin(nullptr, 1);
        View(a.get(), 1);
        EXPECT_EQ(extractor.calls, 2);
        EXPECT_EQ(Composed().views[2].frame, first);
    }

    TEST_F(RenderSubsystemTest, RenderTextureViewsGoFirstOncePerFrameWithPostProcessingOff)
    {
        RenderSubsystem& render = Stubbed();
        auto a = MakeScene("a");
        scene::EntityHandle e = a->CreateEntity("rt camera");
        render::CameraComponent& camera = a->GetSystem<render::CameraStorage>()->Add(e);
        camera.target.SetObject(FakeTexture(512, 256, true));
        render.Begin(nullptr, 0);
        View(a.get(), 1);
        View(a.get(), 2);
        ASSERT_EQ(Composed().views.size(), 3u);
        const RecordedView& rt = Composed().views[0];
        EXPECT_FALSE(rt.desc.isMainView);
        EXPECT_EQ(rt.width, 512u);
        EXPECT_FALSE(rt.desc.post.bloomEnabled);
        EXPECT_FALSE(rt.desc.post.taaEnabled);
        EXPECT_EQ(rt.desc.output.stateBefore, 8u);
        EXPECT_NEAR(rt.camera.projection(1, 1) / rt.camera.projection(0, 0), 2.0f, 1e-5f);
        EXPECT_TRUE(Composed().views[1].desc.isMainView);
        EXPECT_EQ(Composed().views[1].desc.viewKey, 1u);
    }

    TEST_F(RenderSubsystemTest, QualityShadowsOffAndTheShadowDistanceCap)
    {
        struct Case
        {
            render::QualityTier shadows;
            f32 distanceMax;
            f32 expected;
            bool sunKept;
        };
        const Case cases[] = {{render::QualityTier::High, 50.0f, 50.0f, true},
                              {render::QualityTier::High, 0.0f, 300.0f, true},
                              {render::QualityTier::High, 500.0f, 300.0f, true},
                              {render::QualityTier::Off, 0.0f, 300.0f, false}};
        for (const Case& c : cases)
        {
            RenderSubsystem& render = Stubbed();
            auto a = MakeScene("a");
            struct SunAndRequests final : render::SceneExtractor
            {
                void Extract(render::ExtractFrame& frame) override
                {
                    render::SunShadow sun;
                    sun.hasSun = true;
                    frame.SetSunShadow(sun);
                    frame.AddShadowRequest({});
                }
            } extractor;
            render::RenderQualitySettings level;
            level.shadows = c.shadows;
            level.shadowDistanceMax = c.distanceMax;
            render.SetQualityForView(9, level);
            render.Begin(nullptr, 0);
            // Extractors run after the quality step; the frame's own shadow state shows it.
            View(a.get(), 9);
            render::ExtractFrame* frame = Composed().views.back().frame;
            EXPECT_EQ(frame->ShadowDistance(), c.expected);
            render.RegisterSceneExtractor(a.get(), &extractor);
            render.Begin(nullptr, 1);
            View(a.get(), 9);
            EXPECT_TRUE(Composed().views.back().frame->Sun().hasSun);
            render.Deinit();
            Composed().views.clear();
        }
    }

    TEST_F(RenderSubsystemTest, SampleCountsAreLimitedByTheCeilingAndHalvedUntilSupported)
    {
        // The null device's ceiling is one sample: 8 and 4 both come out as 1.
        RenderSubsystem& render = Stubbed();
        auto a = MakeScene("a");
        render::ViewFeatureMask mask;
        mask.flags[render::ViewFeatureMask::kMsaaOverride] = 8;
        render.Begin(nullptr, 0);
        View(a.get(), 1, &mask);
        EXPECT_EQ(Composed().views.back().desc.post.msaaSamples, 1u);
        EXPECT_EQ(render.CurrentSampleCount(), 1u);
        EXPECT_FALSE(render.SupportsMsaa(4));
        EXPECT_TRUE(render.SupportsMsaa(1));
    }

    TEST_F(RenderSubsystemTest, EightSamplesComeDownToTheCeilingThenHalveUntilTheDeviceAccepts)
    {
        struct Case
        {
            u32 rejected;
            u32 expected;
        };
        for (const Case& c : {Case{0, 4}, Case{1u << 2, 2}, Case{(1u << 2) | (1u << 1), 1}})
        {
            SCOPED_TRACE(c.expected);
            recorder.maxSampleCount = 4;
            recorder.rejectedSamples = c.rejected;
            LineSink sink;
            render::RenderCreators creators = StubCreators();
            creators.passes[static_cast<u32>(render::RenderObjectSlot::MsaaResolve)] = &render::CreatePassObject<StubPass>;
            RenderSubsystem& render = Stubbed(creators);
            EXPECT_TRUE(sink.Has("Render: scene-pass MSAA: resolve-pass=ok device-ceiling=4x"));
            auto a = MakeScene("a");
            render::ViewFeatureMask mask;
            mask.flags[render::ViewFeatureMask::kMsaaOverride] = 8;
            render.Begin(nullptr, 0);
            View(a.get(), 1, &mask);
            EXPECT_EQ(Composed().views.back().desc.post.msaaSamples, c.expected);
            subsystem.reset();
        }
    }

    namespace
    {
        struct RecordingOverlay final : render::ScreenOverlay
        {
            RecordingOverlay(std::vector<std::string>* log, const char* name, i32 order) : log(log), name(name), order(order) {}
            i32 Order() const override { return order; }
            void Prepare(rhi::CommandEncoder*, const render::OverlayTarget& target) override
            {
                log->push_back(std::string("prepare ") + name);
                depthFormat = target.depthFormat;
            }
            void Draw(rhi::RenderPassEncoder*, const render::OverlayTarget&) override { log->push_back(std::string("draw ") + name); }
            std::vector<std::string>* log;
            const char* name;
            i32 order;
            u32 depthFormat = 0;
        };
    } // namespace

    TEST_F(RenderSubsystemTest, OverlaysArePreparedThenDrawnInOrderOverADepthClearedToOne)
    {
        RenderSubsystem render(core::DefaultAllocator(), device, 2, nullptr);
        LogEncoder encoder(&recorder);
        // No overlay: nothing happens at all.
        render.DrawOverlays(&encoder, FakeTarget(), 18, 256, 256, 0, nullptr, nullptr, 0);
        EXPECT_TRUE(encoder.log.empty());
        std::vector<std::string> log;
        RecordingOverlay second(&log, "second", 2), first(&log, "first", 1);
        render.AddOverlay(&second);
        render.AddOverlay(&first);
        render.AddOverlay(&first);
        render.DrawOverlays(&encoder, FakeTarget(), 18, 256, 256, 0, nullptr, nullptr, 0);
        EXPECT_EQ(log, (std::vector<std::string>{"prepare first", "prepare second", "draw first", "draw second"}));
        ASSERT_EQ(encoder.passes.size(), 1u);
        const rhi::RenderPassDesc& pass = encoder.passes[0];
        EXPECT_EQ(pass.colorAttachments[0].loadOp, rhi::LoadOp::Load);
        ASSERT_TRUE(pass.hasDepthStencil);
        EXPECT_EQ(pass.clearDepth, 1.0f);
        EXPECT_EQ(pass.depthLoadOp, rhi::LoadOp::Clear);
        EXPECT_EQ(first.depthFormat, 42u);
        EXPECT_EQ(encoder.log[0], "barrier T0:0->64[m0+all,l0+all]");
        // The same size keeps the depth texture; a new size replaces it through the destroy queue.
        int textures = recorder.Count("Device::CreateTexture");
        render.DrawOverlays(&encoder, FakeTarget(), 18, 256, 256, 1, nullptr, nullptr, 0);
        EXPECT_EQ(recorder.Count("Device::CreateTexture"), textures);
        render.DrawOverlays(&encoder, FakeTarget(), 18, 128, 128, 2, nullptr, nullptr, 0);
        EXPECT_EQ(recorder.Count("Device::CreateTexture"), textures + 1);
        EXPECT_EQ(render.DestroyQueue()->Size(), 2u);
    }

    TEST_F(RenderSubsystemTest, RenderTextureCamerasFollowTheirIntervalAndTheTextureAspect)
    {
        auto a = MakeScene("a");
        render::CameraStorage* cameras = a->GetSystem<render::CameraStorage>();
        scene::EntityHandle every3 = a->CreateEntity("every third");
        cameras->Add(every3).target.SetObject(FakeTexture(64, 64, true));
        cameras->Get(every3)->targetInterval = 3;
        scene::EntityHandle interval0 = a->CreateEntity("interval 0");
        cameras->Add(interval0).target.SetObject(FakeTexture(512, 0, true));
        cameras->Get(interval0)->targetInterval = 0;
        scene::EntityHandle notOnGpu = a->CreateEntity("not on the GPU yet");
        cameras->Add(notOnGpu).target.SetObject(FakeTexture(64, 64, false));
        core::Array<render::RenderTextureCamera> out;
        std::vector<usize> counts;
        for (u64 frame = 0; frame < 7; ++frame)
        {
            render::CollectRenderTextureCameras(a.get(), frame, out);
            counts.push_back(out.Size());
        }
        EXPECT_EQ(counts, (std::vector<usize>{2, 1, 1, 2, 1, 1, 2}));
        render::CollectRenderTextureCameras(a.get(), 1, out);
        ASSERT_EQ(out.Size(), 1u);
        EXPECT_NEAR(out[0].view.projection(1, 1) / out[0].view.projection(0, 0), 512.0f, 1e-2f);
        // An orthographic primary camera of height 0 uses 1e-4.
        scene::EntityHandle ortho = a->CreateEntity("ortho");
        render::CameraComponent& camera = cameras->Add(ortho);
        camera.projection = render::CameraProjection::Orthographic;
        camera.orthoHeight = 0.0f;
        render::CameraView view;
        core::Float4 clear;
        ASSERT_TRUE(render::ExtractPrimaryCamera(a.get(), view, &clear, 1.0f));
        EXPECT_NEAR(view.projection(1, 1), 2.0f / 1e-4f, 1.0f);
    }

    TEST_F(RenderSubsystemTest, DegenerateCameraLensesAreRepairedToFiniteMatrices)
    {
        const f32 nan = std::numeric_limits<f32>::quiet_NaN(), inf = std::numeric_limits<f32>::infinity();
        struct Case
        {
            const char* label;
            render::CameraProjection projection;
            f32 fov, nearZ, farZ;
        };
        const Case cases[] = {
            {"near equals far", render::CameraProjection::Perspective, 1.0f, 5.0f, 5.0f},
            {"near beyond far", render::CameraProjection::Perspective, 1.0f, 10.0f, 1.0f},
            {"near 0", render::CameraProjection::Perspective, 1.0f, 0.0f, 100.0f},
            {"NaN far", render::CameraProjection::Perspective, 1.0f, 0.1f, nan},
            {"infinite far", render::CameraProjection::Perspective, 1.0f, 0.1f, inf},
            {"NaN field of view", render::CameraProjection::Perspective, nan, 0.1f, 100.0f},
            {"field of view pi", render::CameraProjection::Perspective, 3.14159265f, 0.1f, 100.0f},
            {"field of view 0", render::CameraProjection::Perspective, 0.0f, 0.1f, 100.0f},
            {"orthographic near equals far", render::CameraProjection::Orthographic, 1.0f, 2.0f, 2.0f},
        };
        for (const Case& c : cases)
        {
            auto a = MakeScene("a");
            render::CameraComponent& camera = a->GetSystem<render::CameraStorage>()->Add(a->CreateEntity("camera"));
            camera.projection = c.projection;
            camera.fovYRadians = c.fov;
            camera.nearZ = c.nearZ;
            camera.farZ = c.farZ;
            render::CameraView view;
            ASSERT_TRUE(render::ExtractPrimaryCamera(a.get(), view, nullptr, 1.0f)) << c.label;
            for (f32 value : view.projection.m)
                EXPECT_TRUE(std::isfinite(value)) << c.label;
            EXPECT_TRUE(std::isfinite(view.position.w)) << c.label;
            EXPECT_GT(view.position.w, 0.0f) << c.label;
        }
        // A sound lens is left as it is.
        auto a = MakeScene("a");
        render::CameraComponent& camera = a->GetSystem<render::CameraStorage>()->Add(a->CreateEntity("camera"));
        camera.fovYRadians = 1.5707964f;
        camera.nearZ = 0.1f;
        camera.farZ = 100.0f;
        render::CameraView view;
        ASSERT_TRUE(render::ExtractPrimaryCamera(a.get(), view, nullptr, 2.0f));
        EXPECT_NEAR(view.projection(0, 0), 0.5f, 1e-5f);
        EXPECT_NEAR(view.projection(2, 2), 0.1f / 99.9f, 1e-6f);
        EXPECT_EQ(view.position.w, 100.0f);
    }

    // Every feature on, then one mask switch at a time: which features the view loses.
    TEST_F(RenderSubsystemTest, EachMaskSwitchClearsItsFeatures)
    {
        struct Case
        {
            u32 flag;
            bool bloom, ao, ssr, ssgi, taa, autoExposure, culling;
        };
        const Case cases[] = {
            {render::ViewFeatureMask::kNoPostProcessing, false, false, false, false, false, false, true},
            {render::ViewFeatureMask::kNoBloom, false, true, true, true, true, true, true},
            {render::ViewFeatureMask::kNoAo, true, false, true, true, true, true, true},
            {render::ViewFeatureMask::kNoSsr, true, true, false, true, true, true, true},
            {render::ViewFeatureMask::kNoAntialiasing, true, true, true, true, false, true, true},
            {render::ViewFeatureMask::kNoSsgi, true, true, true, false, true, true, true},
            {render::ViewFeatureMask::kNoCulling, true, true, true, true, true, true, false},
        };
        RenderSubsystem& render = Stubbed();
        auto a = MakeScene("a");
        render::PostProcessSettings& settings = a->GetSystem<render::PostProcessSystem>()->EffectiveSettings();
        settings.aoMode = render::AoMode::GTAO;
        settings.ssrEnabled = true;
        settings.ssgiEnabled = true;
        settings.autoExposure = true;
        render::RenderQualitySettings level;
        level.antialiasing = render::AaMode::TAA;
        render.SetQualityLevel(level);
        render.Begin(nullptr, 0);
        for (const Case& c : cases)
        {
            render::ViewFeatureMask mask;
            mask.flags[c.flag] = 1;
            View(a.get(), 1, &mask);
            const render::RenderViewDesc& desc = Composed().views.back().desc;
            EXPECT_EQ(desc.post.bloomEnabled, c.bloom) << c.flag;
            EXPECT_EQ(desc.post.aoMode != 0, c.ao) << c.flag;
            EXPECT_EQ(desc.post.ssrEnabled, c.ssr) << c.flag;
            EXPECT_EQ(desc.post.ssgiEnabled, c.ssgi) << c.flag;
            EXPECT_EQ(desc.post.taaEnabled, c.taa) << c.flag;
            EXPECT_FALSE(desc.post.fxaaEnabled) << c.flag;
            EXPECT_EQ(desc.post.autoExposure, c.autoExposure) << c.flag;
            EXPECT_EQ(desc.cullingEnabled, c.culling) << c.flag;
        }
    }

    // The camera's aspect: the layout's when valid, else the viewport's, else the target's.
    TEST_F(RenderSubsystemTest, TheSceneCameraTakesTheLayoutThenTheViewportThenTheTargetAspect)
    {
        struct Case
        {
            render::RenderTargetLayout layout;
            render::ViewportRect viewport;
            f32 aspect;
        };
        const Case cases[] = {
            {render::RenderTargetLayout{400, 100, {0, 0, 1, 1}, 0, 0}, {0, 0, 300, 100}, 4.0f},
            {render::RenderTargetLayout{}, {0, 0, 300, 100}, 3.0f},
            {render::RenderTargetLayout{}, {0, 0, 0, 100}, 640.0f / 360.0f},
        };
        RenderSubsystem& render = Stubbed();
        auto a = MakeScene("a");
        a->GetSystem<render::CameraStorage>()->Add(a->CreateEntity("main"));
        a->UpdateWorldTransforms();
        render.Begin(nullptr, 0);
        for (const Case& c : cases)
        {
            render.AddView(a.get(), FakeTarget(), 24, 640, 360, c.viewport, nullptr, render::TargetTextureState(), nullptr, 0,
                           nullptr, c.layout);
            const render::CameraView& camera = Composed().views.back().camera;
            EXPECT_NEAR(camera.projection(1, 1) / camera.projection(0, 0), c.aspect, 1e-4f) << c.aspect;
        }
    }

    TEST_F(RenderSubsystemTest, TaaFromTheLevelSetsHistoryAndTheMaskClearsIt)
    {
        RenderSubsystem& render = Stubbed();
        auto a = MakeScene("a");
        render::RenderQualitySettings level;
        level.antialiasing = render::AaMode::TAA;
        render.SetQualityLevel(level);
        render::ViewFeatureMask mask;
        mask.flags[render::ViewFeatureMask::kNoAntialiasing] = 1;
        render.Begin(nullptr, 0);
        View(a.get(), 1);
        View(a.get(), 2, &mask);
        EXPECT_TRUE(Composed().views[0].desc.post.taaEnabled);
        EXPECT_TRUE(Composed().views[0].desc.post.needsHistory);
        EXPECT_FALSE(Composed().views[1].desc.post.taaEnabled);
        EXPECT_FALSE(Composed().views[1].desc.post.needsHistory);
        EXPECT_FALSE(Composed().views[1].desc.cullingEnabled == false);
    }

    TEST_F(RenderSubsystemTest, HistoryIdsAreStableZeroBecomesOneAndTheOriginCounts)
    {
        RenderSubsystem& render = Stubbed();
        auto a = MakeScene("a");
        render.Begin(nullptr, 0);
        View(a.get(), 1);
        render.Begin(nullptr, 1);
        View(a.get(), 1);
        View(a.get(), 1, nullptr, {10, 0, 640, 360});
        EXPECT_EQ(Composed().views[0].desc.historyId, Composed().views[1].desc.historyId);
        EXPECT_NE(Composed().views[1].desc.historyId, Composed().views[2].desc.historyId);
        // A key that makes the chain 0 gives 1: solve the first step backwards.
        const u64 prime = 0x100000001b3ull, basis = 0xcbf29ce484222325ull;
        u64 inverse = prime;
        for (int i = 0; i < 6; ++i)
            inverse *= 2 - prime * inverse;
        u64 sceneId = a->Id();
        // h3 = ((h2 ^ sceneId) * p); want h4 = (h3 ^ origin) * p == 0 -> h3 == origin (0) -> h2 == sceneId.
        u64 h1 = sceneId * inverse;  // h2 = (h1 ^ 0) * p
        u64 key = (h1 * inverse) ^ basis;
        render.Begin(nullptr, 2);
        View(a.get(), key);
        EXPECT_EQ(Composed().views.back().desc.historyId, 1u);
    }

    TEST_F(RenderSubsystemTest, AGradingLutIsUsedOnlyAsAHeightSquaredStrip)
    {
        struct Case
        {
            u32 width, height;
            f32 size;
        };
        // A strip one texel short of the square, and a single texel (one slice of one texel: nothing
        // to interpolate between), are not used.
        for (const Case& c : {Case{256, 16, 16.0f}, Case{16, 16, 0.0f}, Case{256, 15, 0.0f}, Case{1, 1, 0.0f}, Case{4, 2, 2.0f}})
        {
            render::PostProcessSettings settings;
            settings.gradingLut.SetObject(FakeTexture(c.width, c.height, true));
            settings.gradingIntensity = 0.5f;
            render::ViewPostSettings post;
            render::ViewPostSettingsFromPostProcess(post, settings);
            EXPECT_EQ(post.gradingLutSize, c.size);
            EXPECT_EQ(post.gradingLutView != nullptr, c.size > 0.0f);
            EXPECT_EQ(post.gradingIntensity, 0.5f);
        }
    }

    // Every property away from its default reaches its own field (EVs as powers of two).
    TEST_F(RenderSubsystemTest, EveryPostProcessPropertyReachesItsViewField)
    {
        render::PostProcessSettings s;
        s.exposureEV = 1.0f;
        s.tonemapOperator = render::TonemapOperator::Clamp;
        s.bloomEnabled = false;
        s.bloomThreshold = 1.5f;
        s.bloomKnee = 0.25f;
        s.bloomIntensity = 0.125f;
        s.aoMode = render::AoMode::SSAO;
        s.aoStrength = 0.3f;
        s.aoRadius = 1.75f;
        s.aoIntensity = 2.5f;
        s.ssrEnabled = true;
        s.ssrIntensity = 0.4f;
        s.ssgiEnabled = true;
        s.ssgiIntensity = 0.7f;
        s.autoExposure = true;
        s.autoExposureKey = 0.3f;
        s.autoExposureSpeed = 5.0f;
        s.autoExposureMinEV = -2.0f;
        s.autoExposureMaxEV = 3.0f;
        s.gradingIntensity = 0.2f;
        s.taaBlendFactor = 0.9f;
        s.taaVarianceGamma = 1.5f;
        s.fxaaSubpixel = 0.5f;
        render::ViewPostSettings p;
        render::ViewPostSettingsFromPostProcess(p, s);
        const std::pair<const char*, std::pair<f32, f32>> fields[] = {
            {"exposure", {p.exposure, 2.0f}},
            {"agx", {p.agxTonemap ? 1.0f : 0.0f, 0.0f}},
            {"bloom", {p.bloomEnabled ? 1.0f : 0.0f, 0.0f}},
            {"bloomThreshold", {p.bloomThreshold, 1.5f}},
            {"bloomKnee", {p.bloomKnee, 0.25f}},
            {"bloomIntensity", {p.bloomIntensity, 0.125f}},
            {"aoMode", {static_cast<f32>(p.aoMode), 2.0f}},
            {"aoStrength", {p.aoStrength, 0.3f}},
            {"aoRadius", {p.aoRadius, 1.75f}},
            {"aoIntensity", {p.aoIntensity, 2.5f}},
            {"ssr", {p.ssrEnabled ? 1.0f : 0.0f, 1.0f}},
            {"ssrIntensity", {p.ssrIntensity, 0.4f}},
            {"ssgi", {p.ssgiEnabled ? 1.0f : 0.0f, 1.0f}},
            {"ssgiIntensity", {p.ssgiIntensity, 0.7f}},
            {"autoExposure", {p.autoExposure ? 1.0f : 0.0f, 1.0f}},
            {"autoExposureKey", {p.autoExposureKey, 0.3f}},
            {"autoExposureSpeed", {p.autoExposureSpeed, 5.0f}},
            {"autoExposureMin", {p.autoExposureMin, 0.25f}},
            {"autoExposureMax", {p.autoExposureMax, 8.0f}},
            {"gradingIntensity", {p.gradingIntensity, 0.2f}},
            {"taaBlendFactor", {p.taaBlendFactor, 0.9f}},
            {"taaVarianceGamma", {p.taaVarianceGamma, 1.5f}},
            {"fxaaSubpixel", {p.fxaaSubpixel, 0.5f}},
        };
        for (const auto& field : fields)
            EXPECT_FLOAT_EQ(field.second.first, field.second.second) << field.first;
    }

    TEST_F(RenderSubsystemTest, OverrideSettingsIgnoreTheSceneButKeepTheTiers)
    {
        RenderSubsystem& render = Stubbed();
        auto a = MakeScene("a");
        a->GetSystem<render::PostProcessSystem>()->EffectiveSettings().exposureEV = 2.0f;
        render::ViewPostSettings post;
        render.ResolvePostSettings(post, a.get(), 0);
        EXPECT_EQ(post.exposure, 4.0f);
        render.SetExposure(1.5f);
        render::RenderQualitySettings level;
        level.bloom = render::QualityTier::Off;
        level.reflections = render::QualityTier::Medium;
        render.SetQualityLevel(level);
        render.ResolvePostSettings(post, a.get(), 0);
        EXPECT_EQ(post.exposure, 1.5f);
        EXPECT_FALSE(post.bloomEnabled);
        EXPECT_EQ(post.ssrTierValue, 64u);
        EXPECT_EQ(post.bloomTierValue, 4u);
    }

    // The occlusion and GI tiers size their passes' work; an Off tier turns the effect off whatever
    // the scene asks for.
    TEST_F(RenderSubsystemTest, OcclusionAndGiTiersSetTheirCountsAndOffTurnsThemOff)
    {
        using T = render::QualityTier;
        struct Case
        {
            T tier;
            u32 ssaoSamples, gtaoDirections, gtaoSteps, giRays, aoMode;
            bool gi;
        };
        const Case cases[] = {
            {T::High, 16, 3, 6, 4, 2, true},
            {T::Medium, 12, 2, 6, 2, 2, true},
            {T::Low, 8, 2, 4, 1, 2, true},
            {T::Off, 8, 2, 4, 1, 0, false},
        };
        for (const Case& c : cases)
        {
            RenderSubsystem& render = Stubbed();
            auto a = MakeScene("a");
            render::PostProcessSettings& settings = a->GetSystem<render::PostProcessSystem>()->EffectiveSettings();
            settings.aoMode = render::AoMode::SSAO;
            settings.ssgiEnabled = true;
            render::RenderQualitySettings level;
            level.ambientOcclusion = c.tier;
            level.globalIllumination = c.tier;
            render.SetQualityLevel(level);
            render::ViewPostSettings post;
            render.ResolvePostSettings(post, a.get(), 0);
            const int tier = static_cast<int>(c.tier);
            EXPECT_EQ((std::vector<u32>{post.aoTierValueA, post.aoTierValueB, post.aoTierValueC, post.ssgiTierValue}),
                      (std::vector<u32>{c.ssaoSamples, c.gtaoDirections, c.gtaoSteps, c.giRays}))
                << tier;
            EXPECT_EQ(post.aoMode, c.aoMode) << tier;
            EXPECT_EQ(post.ssgiEnabled, c.gi) << tier;
        }
    }

    // Each tuning setter: what Begin hands the composer, what a view's post-processing reads, and
    // whether the views switch to the tuning values from then on.
    TEST_F(RenderSubsystemTest, TuningSettersReachTheComposerAndTheViews)
    {
        struct Case
        {
            const char* name;
            void (*set)(RenderSubsystem&);
            f32 (*framed)(const render::ComposerFrameSettings&);
            f32 (*posted)(const render::ViewPostSettings&);
            f32 expected;
            bool overrides;
        };
        using S = const render::ComposerFrameSettings&;
        using P = const render::ViewPostSettings&;
        const Case cases[] = {
            {"bloom off", [](RenderSubsystem& r) { r.SetBloomEnabled(false); }, [](S s) { return s.bloomIntensity; },
             [](P p) { return p.bloomEnabled ? 1.0f : 0.0f; }, 0.0f, true},
            {"bloom threshold", [](RenderSubsystem& r) { r.SetBloomThreshold(2.5f); }, [](S s) { return s.bloomThreshold; },
             [](P p) { return p.bloomThreshold; }, 2.5f, true},
            {"ao strength", [](RenderSubsystem& r) { r.SetAoStrength(0.25f); }, [](S s) { return s.aoStrength; },
             [](P p) { return p.aoStrength; }, 0.25f, true},
            {"ao radius", [](RenderSubsystem& r) { r.SetAoRadius(2.0f); }, [](S s) { return s.aoRadius; },
             [](P p) { return p.aoRadius; }, 2.0f, true},
            {"ao intensity", [](RenderSubsystem& r) { r.SetAoIntensity(3.0f); }, [](S s) { return s.aoIntensity; },
             [](P p) { return p.aoIntensity; }, 3.0f, true},
            {"taa blend", [](RenderSubsystem& r) { r.SetTaaBlendFactor(0.5f); }, [](S s) { return s.taaBlendFactor; },
             [](P p) { return p.taaBlendFactor; }, 0.5f, true},
            {"taa gamma", [](RenderSubsystem& r) { r.SetTaaVarianceGamma(2.0f); }, [](S s) { return s.taaVarianceGamma; },
             [](P p) { return p.taaVarianceGamma; }, 2.0f, true},
            {"fxaa subpixel", [](RenderSubsystem& r) { r.SetFxaaSubpixel(0.25f); }, [](S s) { return s.fxaaSubpixel; },
             [](P p) { return p.fxaaSubpixel; }, 0.25f, true},
            {"taa extra", [](RenderSubsystem& r) { r.SetTaaExtra(0.5f); }, [](S s) { return s.taaExtra; }, nullptr, 0.5f,
             false},
            {"prepass", [](RenderSubsystem& r) { r.SetPrepassSwitch(false); }, [](S s) { return s.prepass ? 1.0f : 0.0f; },
             nullptr, 0.0f, false},
            {"frustum culling", [](RenderSubsystem& r) { r.SetFrustumCulling(false); },
             [](S s) { return s.frustumCulling ? 1.0f : 0.0f; }, nullptr, 0.0f, false},
        };
        for (const Case& c : cases)
        {
            RenderSubsystem& render = Stubbed();
            c.set(render);
            EXPECT_EQ(render.OverrideSettings(), c.overrides) << c.name;
            render.Begin(nullptr, 0);
            EXPECT_EQ(c.framed(Composed().settings), c.expected) << c.name;
            if (c.posted != nullptr)
            {
                render::ViewPostSettings post;
                render.ResolvePostSettings(post, nullptr, 0);
                EXPECT_EQ(c.posted(post), c.expected) << c.name;
            }
        }
    }

    TEST_F(RenderSubsystemTest, FindSceneCameraTakesThePrimaryActiveCameraWithoutATarget)
    {
        RenderSubsystem render(core::DefaultAllocator(), device, 2, nullptr);
        auto a = MakeScene("a");
        render::CameraView view;
        EXPECT_FALSE(render.FindSceneCamera(a.get(), view));
        scene::EntityHandle withTarget = a->CreateEntity("rt");
        a->GetSystem<render::CameraStorage>()->Add(withTarget).target.SetObject(FakeTexture(4, 4, true));
        scene::EntityHandle main = a->CreateEntity("main");
        render::CameraComponent& camera = a->GetSystem<render::CameraStorage>()->Add(main);
        camera.aspect = 2.0f;
        scene::EntityHandle second = a->CreateEntity("second");
        a->GetSystem<render::CameraStorage>()->Add(second).farZ = 5.0f;
        a->SetLocalPosition(main, core::Float3(1, 2, 3));
        a->UpdateWorldTransforms();
        ASSERT_TRUE(render.FindSceneCamera(a.get(), view));
        EXPECT_EQ(view.position.x, 1.0f);
        EXPECT_EQ(view.position.w, 1000.0f);
        EXPECT_NEAR(view.projection(1, 1) / view.projection(0, 0), 2.0f, 1e-5f);
    }

    TEST_F(RenderSubsystemTest, BeginSizesTheExtractWorkersForTheRunningJobSystem)
    {
        RenderSubsystem& render = Stubbed();
        render.Begin(nullptr, 0);
        EXPECT_EQ(render.Workers().ActiveCount(), 1u);
        core::JobSystem::Startup(3);
        render.Begin(nullptr, 1);
        EXPECT_EQ(render.Workers().ActiveCount(), core::JobSystem::Instance()->ThreadCount());
        core::JobSystem::Shutdown();
        render.Begin(nullptr, 0);
        EXPECT_EQ(render.Workers().ActiveCount(), 1u);
    }

    TEST_F(RenderSubsystemTest, TheFirstViewRunsTheComponentExtractorsAfterTheMeshesResetTheFrame)
    {
        RenderSubsystem& render = Stubbed();
        auto a = MakeScene("a");
        core::Ref<assets::StaticMesh> mesh = core::MakeRef<assets::StaticMesh>(core::DefaultAllocator());
        scene::EntityHandle e = a->CreateEntity("m");
        a->GetSystem<render::MeshStorage>()->Add(e).mesh.SetObject(mesh);
        a->GetSystem<render::MeshStorage>()->Add(a->CreateEntity("hidden")).visible = false;
        a->GetSystem<render::LightStorage>()->Add(a->CreateEntity("sun")).castsShadows = true;
        a->GetSystem<render::ReflectionProbeStorage>()->Add(a->CreateEntity("probe"));
        render::InstancedMeshComponent& set = a->GetSystem<render::InstancedMeshStorage>()->Add(a->CreateEntity("set"));
        set.mesh.SetObject(mesh);
        render.Begin(nullptr, 0);
        View(a.get(), 1);
        View(a.get(), 2);
        render::ExtractFrame* frame = Composed().views.back().frame;
        ASSERT_EQ(frame->Items().Size(), 2u);
        EXPECT_EQ(frame->Items()[0]->entity, e.ToU64());
        EXPECT_EQ(frame->Items()[1]->flagC, 1);
        EXPECT_EQ(frame->Lights().Size(), 1u);
        EXPECT_TRUE(frame->Sun().hasSun);
        EXPECT_EQ(frame->Probes().Size(), 1u);
        EXPECT_TRUE(frame->CameraPositionValid());
        EXPECT_EQ(frame->SceneId(), a->Id());
    }
} // namespace rendertest
