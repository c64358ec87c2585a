// The scene frame composer on the null device: the passes it declares per view, shared targets,
// zero-size views, history slots, the overlay depth format probe and its place in the default
// creators.
#include "GraphFake.h"
#include "Render/Compose/SceneFrameComposer.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Core/ScreenOverlay.h"
#include "Render/Extract/CameraExtract.h"
#include "Render/Frame/RenderViewDesc.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    class CountingHook final : public ScenePassHook
    {
    public:
        void Draw(rhi::RenderPassEncoder*, const SceneViewInfo& view) override
        {
            ++draws;
            lastWidth = view.width;
        }
        int draws = 0;
        u32 lastWidth = 0;
    };

    class FrameComposerTest : public GraphFixture
    {
    protected:
        void SetUp() override
        {
            GraphFixture::SetUp();
            args.device = device;
            args.framesInFlight = 2;
            for (u32 i = 0; i < 2; ++i)
            {
                rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::RGBA8Unorm, 320, 240, 1, "target");
                ASSERT_EQ(device->CreateTexture(desc, &textures[i]), rhi::ErrorCode::Ok);
                ASSERT_EQ(device->CreateTextureView(textures[i], rhi::TextureViewDesc{}, &views[i]), rhi::ErrorCode::Ok);
            }
        }
        void TearDown() override
        {
            for (u32 i = 0; i < 2; ++i)
            {
                device->DestroyTextureView(&views[i]);
                device->DestroyTexture(&textures[i]);
            }
            GraphFixture::TearDown();
        }

        ComposerView View(const RenderViewDesc& desc, rhi::TextureView* target, u32 width = 320, u32 height = 240)
        {
            ComposerView view;
            view.camera = &camera;
            view.desc = &desc;
            view.target = target;
            view.format = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
            view.width = width;
            view.height = height;
            return view;
        }

        static std::vector<std::string> PassNames(const RenderGraph& graph)
        {
            std::vector<std::string> names;
            for (u32 i = 0; i < graph.PassCount(); ++i)
            {
                core::StringView name(graph.PassAt(i)->name);
                names.push_back(std::string(name.Data(), name.Size()));
            }
            return names;
        }

        static u32 ResourceCount(const RenderGraph& graph, const char* name)
        {
            u32 count = 0;
            for (RenderGraphResourceRecord* record : graph.Resources())
            {
                if (record == nullptr)
                    continue;
                core::StringView recordName(record->name);
                if (std::string(recordName.Data(), recordName.Size()) == name)
                    ++count;
            }
            return count;
        }

        FrameComposerArgs args;
        CameraView camera;
        rhi::Texture* textures[2] = {};
        rhi::TextureView* views[2] = {};
    };

    TEST_F(FrameComposerTest, TwoCamerasOnOneTargetShareItsImportAndOnlyTheFirstClears)
    {
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        LogEncoder encoder(&recorder);
        RenderViewDesc left, right;
        left.historyId = 1;
        right.historyId = 2;
        composer.BeginFrame(&encoder, 0);
        composer.AddView(View(left, views[0]));
        composer.AddView(View(right, views[0]));
        composer.Compose();
        const RenderGraph& graph = composer.Graph();
        EXPECT_EQ(PassNames(graph), (std::vector<std::string>{"depth.prepass", "forward", "transparent", "depth.prepass", "forward",
                                                              "transparent"}));
        EXPECT_EQ(ResourceCount(graph, "forward.color"), 1u);
        EXPECT_EQ(graph.PassAt(1)->colorAttachments[0].loadOp, rhi::LoadOp::Clear);
        EXPECT_EQ(graph.PassAt(4)->colorAttachments[0].loadOp, rhi::LoadOp::Load);
        EXPECT_EQ(graph.CulledPassCount(), 0u);
        EXPECT_EQ(encoder.passes.size(), 6u);

        core::Array<FrameTextureInfo> textures;
        composer.PublishGraphTextures(textures);
        // One entry per distinct transient name: the depth and the four G-buffer textures.
        ASSERT_EQ(textures.Size(), 5u);
        EXPECT_TRUE(textures[0].isDepth);
        EXPECT_EQ(textures[0].width, 320u);
    }

    TEST_F(FrameComposerTest, OnlyAViewThatSeesAWorldUiItemDeclaresTheWorldUiPass)
    {
        ExtractFrame withUi(core::DefaultAllocator()), without(core::DefaultAllocator());
        for (ExtractFrame* frame : {&withUi, &without})
        {
            RenderItem* item = frame->NewItem();
            item->phase = kPhaseOpaque;
            frame->AddItem(item);
        }
        RenderItem* label = withUi.NewItem();
        label->phase = kPhaseWorldUi;
        withUi.AddItem(label);
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        LogEncoder encoder(&recorder);
        RenderViewDesc first, second;
        first.cullingEnabled = second.cullingEnabled = false;
        second.historyId = 2;
        composer.BeginFrame(&encoder, 0);
        ComposerView a = View(first, views[0]);
        a.frame = &without;
        composer.AddView(a);
        ComposerView b = View(second, views[1]);
        b.frame = &withUi;
        composer.AddView(b);
        composer.Compose();
        EXPECT_EQ(PassNames(composer.Graph()), (std::vector<std::string>{"depth.prepass", "forward", "transparent", "depth.prepass",
                                                                         "forward", "transparent", "worldui"}));
    }

    TEST_F(FrameComposerTest, AZeroSizeViewDeclaresNoForwardOrTransparentPass)
    {
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        LogEncoder encoder(&recorder);
        RenderViewDesc desc;
        composer.BeginFrame(&encoder, 0);
        composer.AddView(View(desc, views[0], 0, 240));
        composer.AddView(View(desc, nullptr));
        composer.Compose();
        EXPECT_TRUE(PassNames(composer.Graph()).empty());
        // Without an encoder nothing is declared at all.
        SceneFrameComposer idle(core::DefaultAllocator(), args);
        idle.BeginFrame(nullptr, 0);
        idle.AddView(View(desc, views[0]));
        idle.Compose();
        EXPECT_EQ(idle.Graph().PassCount(), 0u);
    }

    TEST_F(FrameComposerTest, HistorySlotsFollowTheirKeysAndTheNinthViewTakesIndexAndSeven)
    {
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        composer.BeginFrame(nullptr, 0);
        bool fresh = false;
        for (u32 view = 0; view < 8; ++view)
        {
            EXPECT_EQ(composer.AcquireHistorySlot(100 + view, view, fresh), view);
            EXPECT_TRUE(fresh);
        }
        EXPECT_EQ(composer.AcquireHistorySlot(108, 8, fresh), 0u);
        EXPECT_TRUE(fresh);

        composer.BeginFrame(nullptr, 1);
        EXPECT_EQ(composer.AcquireHistorySlot(103, 0, fresh), 3u);
        EXPECT_FALSE(fresh);
        // All eight used: the slot idle longest among the untouched ones; a later slot wins a tie.
        EXPECT_EQ(composer.AcquireHistorySlot(200, 1, fresh), 7u);
        EXPECT_TRUE(fresh);
        // A key of 0 stands for the view index.
        composer.BeginFrame(nullptr, 0);
        u32 a = composer.AcquireHistorySlot(0, 4, fresh);
        EXPECT_TRUE(fresh);
        EXPECT_EQ(composer.AcquireHistorySlot(0, 4, fresh), a);
        EXPECT_FALSE(fresh);
    }

    TEST_F(FrameComposerTest, WithoutAnOverlayFormatTheOverlayHasNoDepthAndTheDeviceIsAskedOnce)
    {
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        CountingHook hook;
        ScenePassHook* hooks[1] = {&hook};
        ComposerFrameSettings settings;
        settings.scenePassHooks = core::Span<ScenePassHook* const>(hooks, 1);
        composer.Configure(settings);
        RenderViewDesc main, side;
        side.isMainView = false;
        side.historyId = 2;
        for (int i = 0; i < 3; ++i)
            recorder.Push("Device::CreateTexture", rhi::ErrorCode::NotSupported);
        int before = recorder.Count("Device::CreateTexture");
        for (u32 frame = 0; frame < 2; ++frame)
        {
            LogEncoder encoder(&recorder);
            composer.BeginFrame(&encoder, frame);
            composer.AddView(View(main, views[0]));
            composer.AddView(View(side, views[1]));
            composer.Compose();
            std::vector<std::string> names = PassNames(composer.Graph());
            EXPECT_EQ(std::count(names.begin(), names.end(), "scene.overlay"), 1);
            EXPECT_EQ(ResourceCount(composer.Graph(), "scene.overlay.ds"), 0u);
        }
        EXPECT_EQ(composer.OverlayDepthFormat(), 0u);
        EXPECT_EQ(hook.draws, 2);
        EXPECT_EQ(hook.lastWidth, 320u);
        // Three probes in the first frame, then only the graph's own textures.
        int probes = recorder.Count("Device::CreateTexture") - before;
        EXPECT_GE(probes, 3);
        recorder.calls.clear();
        LogEncoder encoder(&recorder);
        composer.BeginFrame(&encoder, 0);
        composer.AddView(View(main, views[0]));
        composer.Compose();
        int third = recorder.Count("Device::CreateTexture");
        EXPECT_LE(third, 5);
    }

    TEST_F(FrameComposerTest, TheFirstAcceptedOverlayFormatGivesTheOverlayItsDepth)
    {
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        CountingHook hook;
        ScenePassHook* hooks[1] = {&hook};
        ComposerFrameSettings settings;
        settings.scenePassHooks = core::Span<ScenePassHook* const>(hooks, 1);
        composer.Configure(settings);
        recorder.Push("Device::CreateTexture", rhi::ErrorCode::NotSupported);
        RenderViewDesc main;
        LogEncoder encoder(&recorder);
        composer.BeginFrame(&encoder, 0);
        composer.AddView(View(main, views[0]));
        composer.Compose();
        EXPECT_EQ(composer.OverlayDepthFormat(), static_cast<u32>(rhi::TextureFormat::Depth32FloatStencil8));
        EXPECT_EQ(ResourceCount(composer.Graph(), "scene.overlay.ds"), 1u);
    }

    TEST_F(FrameComposerTest, JitterReturnsToZeroAfterEightFramesAndNeedsTheTaaPass)
    {
        RenderPassObject taa;
        RenderViewDesc desc;
        desc.post.taaEnabled = true;
        for (bool withTaa : {false, true})
        {
            SCOPED_TRACE(withTaa);
            FrameComposerArgs taaArgs = args;
            taaArgs.passes[static_cast<u32>(RenderObjectSlot::Taa)] = withTaa ? &taa : nullptr;
            SceneFrameComposer composer(core::DefaultAllocator(), taaArgs);
            std::vector<i32> indices;
            for (u32 frame = 0; frame < 8; ++frame)
            {
                LogEncoder encoder(&recorder);
                composer.BeginFrame(&encoder, frame & 1);
                composer.AddView(View(desc, views[0]));
                composer.Compose();
                indices.push_back(composer.JitterIndex());
            }
            EXPECT_EQ(indices, withTaa ? (std::vector<i32>{1, 2, 3, 4, 5, 6, 7, 0}) : std::vector<i32>(8, 0));
            if (!withTaa)
            {
                EXPECT_EQ(composer.Jitter(0).y, 0.0f);
            }
        }
    }

    TEST_F(FrameComposerTest, AnOrthographicTaaViewIsJitteredWhileItsSecondMatrixIsASixtyDegreePerspective)
    {
        RenderPassObject taa;
        args.passes[static_cast<u32>(RenderObjectSlot::Taa)] = &taa;
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        camera.projection = core::Float4x4::Orthographic(32.0f, 24.0f, 0.5f, 50.0f);
        camera.view = core::Float4x4::LookAt({0, 0, 10}, {0, 0, 0}, {0, 1, 0});
        RenderViewDesc desc;
        desc.post.taaEnabled = true;
        LogEncoder encoder(&recorder);
        composer.BeginFrame(&encoder, 0);
        composer.AddView(View(desc, views[0]));
        composer.Compose();

        core::Float2 jitter = composer.Jitter(0);
        EXPECT_FLOAT_EQ(jitter.x, 0.0f);
        EXPECT_FLOAT_EQ(jitter.y, (1.0f / 3.0f - 0.5f) * 2.0f / 240.0f);
        core::Float4x4 plain = core::Float4x4::Mul(camera.view, camera.projection);
        EXPECT_NE(composer.ViewProjection(0).m[13], plain.m[13]);
        f32 aspect = camera.projection(1, 1) / camera.projection(0, 0);
        core::Float4x4 expected =
            core::Float4x4::Mul(camera.view, core::Float4x4::Perspective(core::kPi / 3.0f, aspect, 0.1f, 50.0f));
        for (u32 i = 0; i < 16; ++i)
            EXPECT_NEAR(composer.SecondViewProjection(0).m[i], expected.m[i], 1e-4f) << i;
    }

    TEST(FrameComposerCreators, TheDefaultTableMakesTheSceneFrameComposer)
    {
        RenderCreators creators = DefaultRenderCreators();
        EXPECT_EQ(creators.composer, &CreateSceneFrameComposer);
        FrameComposerArgs args;
        core::UniquePtr<FrameComposer> composer = creators.composer(core::DefaultAllocator(), args);
        ASSERT_TRUE(static_cast<bool>(composer));
        i32 drawn = -1, culled = -1;
        composer->ViewItemCounts(drawn, culled);
        EXPECT_EQ(drawn, 0);
        EXPECT_EQ(culled, 0);
    }
} // namespace
