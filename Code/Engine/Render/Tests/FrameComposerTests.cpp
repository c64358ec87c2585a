// The scene frame composer on the recording device: the passes it declares per view on the LDR
// and HDR paths (golden lists), shared targets, zero-size views, history slots, samples, FXAA and
// TAA, debug blits, the overlay depth format probe, jitter, the depth the debug geometry is tested
// against, the scene renderers' preparation and its place in the default creators.
#include "ComposeFakes.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Render/Compose/SceneFrameComposer.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Core/ScreenOverlay.h"
#include "Render/Debug/DebugDrawList.h"
#include "Render/Debug/DebugDrawRenderer.h"
#include "Render/Extract/CameraExtract.h"
#include "Render/Frame/RenderViewDesc.h"
#include "Shaders/ShaderSystemHost.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    // Leaves the encoder alone and keeps just the number of calls and the width of the latest
    // view, enough to tell how often the overlay was drawn and for what size of view.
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

    // Shared ground of the composer tests. As set up, `args` holds no pass object, which gives the
    // LDR path; a test that wants the HDR path calls Fill on the fakes first, which enters them in
    // `args` and `settings`. Composers are made in the tests, after those changes.
    class FrameComposerTest : public GraphFixture
    {
    protected:
        void SetUp() override
        {
            GraphFixture::SetUp();
            args.device = device;
            args.framesInFlight = 2;
            // The address of the array is stored, not its contents, so renderers a test pushes
            // after SetUp still reach the composers built from these arguments.
            args.sceneRenderers = &renderers;
            // Two targets of the size View uses by default, so a test can let views share one
            // image or give them one each.
            for (u32 i = 0; i < 2; ++i)
            {
                rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::RGBA8Unorm, 320, 240, 1, "target");
                ASSERT_EQ(device->CreateTexture(desc, &textures[i]), rhi::ErrorCode::Ok);
                ASSERT_EQ(device->CreateTextureView(textures[i], rhi::TextureViewDesc{}, &views[i]), rhi::ErrorCode::Ok);
            }
            fakes = std::make_unique<AllFakes>(device);
        }
        void TearDown() override
        {
            // The fakes were built on the device, so they go first. Then each view goes before the
            // texture it looks at, and the base fixture, which SetUp started before all of these,
            // comes last.
            fakes.reset();
            for (u32 i = 0; i < 2; ++i)
            {
                device->DestroyTextureView(&views[i]);
                device->DestroyTexture(&textures[i]);
            }
            GraphFixture::TearDown();
        }

        // The result points at `desc` and at the one camera of the fixture. The description must
        // therefore live until Compose has run, and a change to `camera` shows in every view made
        // here. The extract frame is not set; a test that needs items, a sun or a sky assigns it
        // afterwards.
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

        // One frame of the given views.
        void Frame(SceneFrameComposer& composer, std::initializer_list<ComposerView> list, u32 frameIndex = 0)
        {
            // The encoder lives for this call only, while the tests look at the graph after it has
            // returned. They check what was declared and what the recorder and the fakes noted.
            // The order is fixed: BeginFrame opens the frame, the views are added, and Compose
            // works on the views gathered by then.
            LogEncoder encoder(&recorder);
            composer.BeginFrame(&encoder, frameIndex);
            for (const ComposerView& view : list)
                composer.AddView(view);
            composer.Compose();
        }

        // Lists the passes in graph order and includes culled ones, so a name in the list does not
        // show that the pass ran. Tests that care about that look at `culled` or CulledPassCount
        // as well.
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
        // Counts records, not uses: a target shared by two views gives 1, while importing it twice
        // under one name would give 2. Empty entries of the resource table are skipped.
        static u32 ResourceCount(const RenderGraph& graph, const char* name)
        {
            u32 count = 0;
            for (RenderGraphResourceRecord* record : graph.Resources())
                if (record != nullptr && record->name == core::StringView(name))
                    ++count;
            return count;
        }
        static int Count(const std::vector<std::string>& names, const char* name)
        {
            return static_cast<int>(std::count(names.begin(), names.end(), name));
        }
        // Gives the first pass of that name or null when there is none. With several views a name
        // occurs several times, so this suits graphs in which the wanted pass is declared once.
        static const RenderGraphPass* FindPass(const RenderGraph& graph, const char* name)
        {
            for (u32 i = 0; i < graph.PassCount(); ++i)
                if (graph.PassAt(i)->name == core::StringView(name))
                    return graph.PassAt(i);
            return nullptr;
        }

        FrameComposerArgs args;
        ComposerFrameSettings settings;
        core::Array<SceneRenderer*> renderers;
        CameraView camera;
        rhi::Texture* textures[2] = {};
        rhi::TextureView* views[2] = {};
        std::unique_ptr<AllFakes> fakes;
    };

    // Pins the exact order of passes for three set-ups of one scene. A golden list fails on a
    // missing, an extra and a moved pass alike, so a deliberate change to the composer's order has
    // to be made here too.
    TEST_F(FrameComposerTest, GoldenPassListsOfTheLdrAndHdrPaths)
    {
        ExtractFrame frame(core::DefaultAllocator());
        RenderItem* item = frame.NewItem();
        item->phase = kPhaseOpaque;
        frame.AddItem(item);
        RenderItem* label = frame.NewItem();
        label->phase = kPhaseWorldUi;
        frame.AddItem(label);
        SunShadow sun;
        sun.hasSun = true;
        frame.SetSunShadow(sun);
        RenderViewDesc desc;
        // The items get no bounds here. With culling off they stay in the view's list anyway, and
        // the label can bring in the "worldui" pass.
        desc.cullingEnabled = false;
        desc.post.taaEnabled = false;
        desc.post.ssrEnabled = desc.post.ssgiEnabled = desc.post.autoExposure = true;
        desc.post.aoMode = 1;
        desc.post.fxaaEnabled = true;
        // This value asks for the "debug.blit" that closes the first HDR list. The LDR composer
        // has no object for that pass and leaves it out. Further down the value goes back to 0 and
        // the blit is gone from the last list.
        desc.nameAndLens.valueA = 1;
        ComposerView view = View(desc, views[0]);
        view.frame = &frame;

        // LDR: no pass object at all.
        {
            SceneFrameComposer composer(core::DefaultAllocator(), args);
            Frame(composer, {view});
            EXPECT_EQ(PassNames(composer.Graph()),
                      (std::vector<std::string>{"depth.prepass", "forward", "transparent", "worldui"}));
        }
        // HDR with every pass object: FXAA after the tone map; then TAA with four samples, a pick
        // request and a view drawn at an internal resolution, scaled onto its target.
        fakes->Fill(args, settings);
        {
            SceneFrameComposer composer(core::DefaultAllocator(), args);
            composer.Configure(settings);
            Frame(composer, {view});
            EXPECT_EQ(PassNames(composer.Graph()),
                      (std::vector<std::string>{"ibl",           "shadow.cascade", "shadow.cascade", "shadow.cascade", "shadow.cascade",
                                                "lights.cluster", "depth.prepass",  "forward",        "sky",            "decals",
                                                "ssgi",          "ssr",            "ao",             "ao.apply",       "transparent",
                                                "bloom",         "exposure",       "tonemap",        "worldui",        "fxaa",
                                                "debug.blit"}));
            // The cascades are read by the forward pass, so none is culled.
            EXPECT_EQ(composer.Graph().CulledPassCount(), 0u);
            // FXAA reads a finished LDR image and writes the target, so the tone map and the world
            // UI need one image in between. Without FXAA this texture is not created.
            EXPECT_EQ(ResourceCount(composer.Graph(), "post.ldr"), 1u);
        }
        // The description is changed in place, and `view` keeps pointing at it, so the last
        // composer sees the new settings without a new view. With TAA on, the "fxaa" pass
        // disappears although fxaaEnabled is still true.
        desc.post.taaEnabled = true;
        desc.post.msaaSamples = 4;
        desc.post.ssgiEnabled = desc.post.ssrEnabled = desc.post.autoExposure = false;
        desc.post.aoMode = 0;
        desc.post.bloomEnabled = false;
        desc.nameAndLens.valueA = 0;
        desc.viewKey = 9;
        // Differs from the 320 by 240 set in the view. That difference brings in the extra
        // "view.scene" image and the second "tonemap" at the end of the list, which just copies.
        desc.target.width = 640;
        desc.target.height = 480;
        // The same key as the view's viewKey above, which is how the request finds its view and
        // the "pick" pass gets declared.
        fakes->pick.key = 9;
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        composer.Configure(settings);
        Frame(composer, {view});
        EXPECT_EQ(PassNames(composer.Graph()),
                  (std::vector<std::string>{"ibl",     "shadow.cascade", "shadow.cascade", "shadow.cascade", "shadow.cascade",
                                            "lights.cluster", "pick",    "depth.prepass",  "forward",        "sky",
                                            "msaa.colorResolve", "msaa.resolve", "decals",  "taa",            "transparent",
                                            "tonemap", "worldui",        "tonemap"}));
        EXPECT_EQ(ResourceCount(composer.Graph(), "view.scene"), 1u);
        // The fake gathers calls over both HDR composers: index 0 is the tone map of the first
        // one, index 1 the tone map of the second, and index 2 the copy that scales the image onto
        // the target. Clearing the calls in between would shift these indices.
        ASSERT_EQ(fakes->tonemap.calls.size(), 3u);
        EXPECT_TRUE(fakes->tonemap.calls[2].copyMode);
        EXPECT_FALSE(fakes->tonemap.calls[1].noTaa);
    }

    // Shadow passes are declared before it is known whether a view will read their maps, and the
    // graph drops them if none does. Both halves are checked: the passes stay in the list, and
    // their `culled` flag depends on the view.
    TEST_F(FrameComposerTest, ShadowPassesAreCulledUnlessAViewReadsTheirMaps)
    {
        fakes->Fill(args, settings);
        ExtractFrame frame(core::DefaultAllocator());
        SunShadow sun;
        sun.hasSun = true;
        frame.SetSunShadow(sun);
        ShadowRequest light;
        light.type = 2;
        light.range = 5.0f;
        light.outerAngle = 0.5f;
        frame.AddShadowRequest(light);
        RenderViewDesc desc;
        // One side of zero is enough to make a view empty; the height stays 240 in both rounds.
        for (u32 width : {0u, 320u})
        {
            SCOPED_TRACE(width);
            SceneFrameComposer composer(core::DefaultAllocator(), args);
            composer.Configure(settings);
            ComposerView view = View(desc, views[0], width, 240);
            view.frame = &frame;
            Frame(composer, {view});
            std::vector<std::string> names = PassNames(composer.Graph());
            EXPECT_EQ(Count(names, "shadow.cascade"), 4);
            EXPECT_EQ(Count(names, "shadow.atlas"), 1);
            // A zero-size view declares no forward, transparent or world-UI pass; nothing reads the maps.
            EXPECT_EQ(Count(names, "forward"), width == 0 ? 0 : 1);
            EXPECT_EQ(Count(names, "transparent"), width == 0 ? 0 : 1);
            // Four cascades and one atlas pass make five. All five must be culled for the empty
            // view and none for the other; a count in between would mean that some maps are drawn
            // for nobody or read without being drawn.
            u32 culled = 0;
            for (u32 i = 0; i < composer.Graph().PassCount(); ++i)
            {
                const RenderGraphPass* pass = composer.Graph().PassAt(i);
                if (pass->name == core::StringView("shadow.cascade") || pass->name == core::StringView("shadow.atlas"))
                    culled += pass->culled ? 1 : 0;
            }
            EXPECT_EQ(culled, width == 0 ? 5u : 0u);
        }
    }

    // Two views of one image, as in a split screen. The target must enter the graph once, so that
    // the graph knows both forward passes write the same texture.
    TEST_F(FrameComposerTest, TwoCamerasOnOneTargetShareItsImportAndOnlyTheFirstClears)
    {
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        RenderViewDesc left, right;
        left.historyId = 1;
        right.historyId = 2;
        Frame(composer, {View(left, views[0]), View(right, views[0])});
        const RenderGraph& graph = composer.Graph();
        EXPECT_EQ(PassNames(graph), (std::vector<std::string>{"depth.prepass", "forward", "transparent", "depth.prepass", "forward",
                                                              "transparent"}));
        EXPECT_EQ(ResourceCount(graph, "forward.color"), 1u);
        // Three passes a view put the two forward passes at positions 1 and 4. The second has to
        // load: a clear there would wipe what the first camera has just drawn.
        EXPECT_EQ(graph.PassAt(1)->colorAttachments[0].loadOp, rhi::LoadOp::Clear);
        EXPECT_EQ(graph.PassAt(4)->colorAttachments[0].loadOp, rhi::LoadOp::Load);
        EXPECT_EQ(graph.CulledPassCount(), 0u);

        core::Array<FrameTextureInfo> textures;
        composer.PublishGraphTextures(textures);
        // One entry per distinct transient name: the depth and the four G-buffer textures.
        ASSERT_EQ(textures.Size(), 5u);
        // The depth comes first in the published list. The target itself is imported, not
        // transient, and is not among the five entries.
        EXPECT_TRUE(textures[0].isDepth);
        EXPECT_EQ(textures[0].width, 320u);
    }

    // The label is in one of two extract frames. Both frames hold an opaque item, so the two views
    // differ in nothing but the label, and "worldui" must appear once, after the transparent pass
    // of the second view.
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
        RenderViewDesc first, second;
        first.cullingEnabled = second.cullingEnabled = false;
        second.historyId = 2;
        // The view whose scene has no label goes first. Were the question asked for the whole
        // frame instead of for each view, "worldui" would show up among its passes as well.
        ComposerView a = View(first, views[0]);
        a.frame = &without;
        ComposerView b = View(second, views[1]);
        b.frame = &withUi;
        Frame(composer, {a, b});
        EXPECT_EQ(PassNames(composer.Graph()), (std::vector<std::string>{"depth.prepass", "forward", "transparent", "depth.prepass",
                                                                         "forward", "transparent", "worldui"}));
    }

    TEST_F(FrameComposerTest, AZeroSizeViewDeclaresNoForwardTransparentOrWorldUiPass)
    {
        fakes->Fill(args, settings);
        ExtractFrame frame(core::DefaultAllocator());
        RenderItem* label = frame.NewItem();
        label->phase = kPhaseWorldUi;
        frame.AddItem(label);
        for (bool hdr : {false, true})
        {
            SCOPED_TRACE(hdr);
            FrameComposerArgs local = args;
            // Taking away the tone map alone is enough to put the composer on the LDR path, even
            // with the other pass objects in place. So the loop covers both paths with one set of
            // fakes.
            if (!hdr)
                local.passes[static_cast<u32>(RenderObjectSlot::Tonemap)] = nullptr;
            SceneFrameComposer composer(core::DefaultAllocator(), local);
            RenderViewDesc desc;
            desc.cullingEnabled = false;
            ComposerView zero = View(desc, views[0], 0, 240);
            zero.frame = &frame;
            // Two ways of having nothing to draw into: a width of 0 on a real target, and a full
            // size with no target. Neither may declare any of the four passes below, and the label
            // in the first view's frame must not change that.
            Frame(composer, {zero, View(desc, nullptr)});
            std::vector<std::string> names = PassNames(composer.Graph());
            for (const char* name : {"forward", "transparent", "worldui", "depth.prepass"})
                EXPECT_EQ(Count(names, name), 0) << name;
        }
        // Without an encoder nothing is declared at all.
        SceneFrameComposer idle(core::DefaultAllocator(), args);
        RenderViewDesc desc;
        // A null encoder must be taken without a failure: adding a view and composing are still
        // allowed, and the graph stays empty.
        idle.BeginFrame(nullptr, 0);
        idle.AddView(View(desc, views[0]));
        idle.Compose();
        EXPECT_EQ(idle.Graph().PassCount(), 0u);
    }

    // Each row gives the switches and the number of resources and passes expected from them.
    // `resolved` is used three times: for the resolved image, for the "msaa.colorResolve" pass,
    // and to pick the expected sample count, 4 where it is 1 and 1 where it is 0.
    TEST_F(FrameComposerTest, SamplesNeedTheResolvePassAndFxaaGivesWayToTaa)
    {
        fakes->Fill(args, settings);
        struct Case
        {
            const char* name;
            bool resolve;
            u8 samples;
            bool fxaa;
            bool taa;
            u32 resolved;
            u32 postLdr;
            int taaPasses;
            int fxaaPasses;
        } cases[] = {
            {"four samples without a resolve pass", false, 4, false, false, 0, 0, 0, 0},
            {"four samples with the resolve pass", true, 4, false, false, 1, 0, 0, 0},
            {"FXAA alone", true, 1, true, false, 0, 1, 0, 1},
            {"FXAA with TAA", true, 1, true, true, 0, 0, 1, 0},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            ComposerFrameSettings local = settings;
            // The resolve pass travels in the settings and not in the slots of `args`, so taking
            // it away needs a changed copy of the settings. In the first row it is null, and the
            // request for four samples falls back to one.
            local.msaaResolve = c.resolve ? &fakes->resolve : nullptr;
            SceneFrameComposer composer(core::DefaultAllocator(), args);
            composer.Configure(local);
            RenderViewDesc desc;
            // All three switches are set in each round, so the expected counts do not hang on the
            // defaults of the description.
            desc.post.msaaSamples = c.samples;
            desc.post.fxaaEnabled = c.fxaa;
            desc.post.taaEnabled = c.taa;
            Frame(composer, {View(desc, views[0])});
            const RenderGraph& graph = composer.Graph();
            std::vector<std::string> names = PassNames(graph);
            EXPECT_EQ(ResourceCount(graph, "forward.hdr.resolved"), c.resolved);
            EXPECT_EQ(Count(names, "msaa.colorResolve"), static_cast<int>(c.resolved));
            EXPECT_EQ(ResourceCount(graph, "post.ldr"), c.postLdr);
            EXPECT_EQ(Count(names, "taa"), c.taaPasses);
            EXPECT_EQ(Count(names, "fxaa"), c.fxaaPasses);
            // Starts at 0, which is neither of the expected values, so the check also fails when
            // there is no "forward.hdr" at all. The whole name is compared; "forward.hdr.resolved"
            // does not match.
            u32 samples = 0;
            for (RenderGraphResourceRecord* record : graph.Resources())
                if (record != nullptr && record->name == core::StringView("forward.hdr"))
                    samples = record->desc.sampleCount;
            EXPECT_EQ(samples, c.resolved != 0 ? 4u : 1u);
        }
    }

    TEST_F(FrameComposerTest, ANamedTextureIsBlittedOnlyWhenItIsSingleSampled)
    {
        fakes->Fill(args, settings);
        for (u8 samples : {1, 4})
        {
            SCOPED_TRACE(samples);
            // The fakes outlive the composers of the loop. Without this the blit of the first
            // round would still be counted in the second, where none is expected.
            fakes->fakes.log.clear();
            SceneFrameComposer composer(core::DefaultAllocator(), args);
            composer.Configure(settings);
            RenderViewDesc desc;
            desc.post.msaaSamples = samples;
            // Here the blit is asked for by the name of a graph texture and not by a value. The
            // normals have as many samples as the view, so the same request gives one blit at one
            // sample and none at four.
            desc.nameAndLens.name = core::StringView("forward.normal");
            Frame(composer, {View(desc, views[0])});
            EXPECT_EQ(Count(fakes->fakes.log, "debug.blit"), samples == 1 ? 1 : 0);
        }
    }

    // Walks through the eight slots with keys chosen by hand. Slots are asked for directly, so a
    // null encoder will do for BeginFrame. `fresh` tells the caller that the slot held another
    // key, or none, and that its history must not be used.
    TEST_F(FrameComposerTest, HistorySlotsFollowTheirKeysAndTheNinthViewTakesIndexAndSeven)
    {
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        composer.BeginFrame(nullptr, 0);
        bool fresh = false;
        for (u32 view = 0; view < 8; ++view)
        {
            // Keys 100 to 107 find empty slots and take 0 to 7 in order.
            EXPECT_EQ(composer.AcquireHistorySlot(100 + view, view, fresh), view);
            EXPECT_TRUE(fresh);
        }
        // The slots have all been used in this frame, so age cannot decide and the view index
        // does: 8 & 7 is 0. Key 100 loses its slot, and the result is fresh although the slot was
        // in use.
        EXPECT_EQ(composer.AcquireHistorySlot(108, 8, fresh), 0u);
        EXPECT_TRUE(fresh);
        // Every slot touched this frame: a tenth view takes slot 9 & 7.
        EXPECT_EQ(composer.AcquireHistorySlot(109, 9, fresh), 1u);
        EXPECT_TRUE(fresh);

        composer.BeginFrame(nullptr, 1);
        // Key 103 took slot 3 in the frame before and was not pushed out, as 108 and 109 took
        // slots 0 and 1. It is found by its key, although its view index is now 0 and not 3.
        EXPECT_EQ(composer.AcquireHistorySlot(103, 0, fresh), 3u);
        EXPECT_FALSE(fresh);
        // All eight used: the slot idle longest among the untouched ones; a later slot wins a tie.
        EXPECT_EQ(composer.AcquireHistorySlot(200, 1, fresh), 7u);
        EXPECT_TRUE(fresh);
        // A key of 0 stands for the view index.
        composer.BeginFrame(nullptr, 0);
        u32 a = composer.AcquireHistorySlot(0, 4, fresh);
        EXPECT_TRUE(fresh);
        // The same index without a key, asked again in the same frame, finds its own slot. That is
        // why the first call is fresh and this one is not.
        EXPECT_EQ(composer.AcquireHistorySlot(0, 4, fresh), a);
        EXPECT_FALSE(fresh);
        // Another view without a key is another camera: its own slot.
        EXPECT_NE(composer.AcquireHistorySlot(0, 5, fresh), a);
        EXPECT_TRUE(fresh);
    }

    TEST_F(FrameComposerTest, WithoutAnOverlayFormatTheOverlayHasNoDepthAndTheDeviceIsAskedOnce)
    {
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        CountingHook hook;
        ScenePassHook* hooks[1] = {&hook};
        // The settings hold a span over this local array, so the array and the hook must live as
        // long as frames are composed with them.
        settings.scenePassHooks = core::Span<ScenePassHook* const>(hooks, 1);
        composer.Configure(settings);
        RenderViewDesc main, side;
        // Only the main view gets the overlay. Two views a frame must therefore give one
        // "scene.overlay" pass and one call of the hook, which makes two calls in the two frames.
        side.isMainView = false;
        side.historyId = 2;
        // Queues three refusals for the next three texture creations. They are meant for the
        // format probes, which have to come before the graph creates textures of its own;
        // otherwise the graph's textures would be refused instead.
        for (int i = 0; i < 3; ++i)
            recorder.Push("Device::CreateTexture", rhi::ErrorCode::NotSupported);
        int before = recorder.Count("Device::CreateTexture");
        for (u32 frame = 0; frame < 2; ++frame)
        {
            Frame(composer, {View(main, views[0]), View(side, views[1])}, frame);
            std::vector<std::string> names = PassNames(composer.Graph());
            EXPECT_EQ(Count(names, "scene.overlay"), 1);
            EXPECT_EQ(ResourceCount(composer.Graph(), "scene.overlay.ds"), 0u);
        }
        // 0 stands for no usable format. The overlay pass is still declared and drawn, just
        // without a depth attachment.
        EXPECT_EQ(composer.OverlayDepthFormat(), 0u);
        EXPECT_EQ(hook.draws, 2);
        EXPECT_EQ(hook.lastWidth, 320u);
        // Three probes in the first frame, then only the graph's own textures.
        int probes = recorder.Count("Device::CreateTexture") - before;
        // A lower bound, because the textures created by the graph are counted under the same name
        // as the probes.
        EXPECT_GE(probes, 3);
        recorder.calls.clear();
        Frame(composer, {View(main, views[0])});
        EXPECT_LE(recorder.Count("Device::CreateTexture"), 5);
    }

    TEST_F(FrameComposerTest, TheFirstAcceptedOverlayFormatGivesTheOverlayItsDepth)
    {
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        CountingHook hook;
        ScenePassHook* hooks[1] = {&hook};
        settings.scenePassHooks = core::Span<ScenePassHook* const>(hooks, 1);
        composer.Configure(settings);
        // One refusal: the first candidate fails and the next is accepted, so the expected format
        // below is the second one the composer tries. A change to the order of the candidates
        // shows up here.
        recorder.Push("Device::CreateTexture", rhi::ErrorCode::NotSupported);
        RenderViewDesc main;
        Frame(composer, {View(main, views[0])});
        EXPECT_EQ(composer.OverlayDepthFormat(), static_cast<u32>(rhi::TextureFormat::Depth32FloatStencil8));
        EXPECT_EQ(ResourceCount(composer.Graph(), "scene.overlay.ds"), 1u);
    }

    // Follows the jitter over nine frames, one more than the cycle is long, so that the return to
    // the start is seen. It is run once with a real TAA fake in the slot and once with an object
    // that is no TAA pass.
    TEST_F(FrameComposerTest, JitterReturnsToZeroAfterEightFramesAndNeedsTheTaaPass)
    {
        RenderViewDesc desc;
        desc.post.taaEnabled = true;
        for (bool withTaa : {false, true})
        {
            SCOPED_TRACE(withTaa);
            FrameComposerArgs taaArgs = args;
            // A pass object of another kind in the slot counts as no TAA.
            RenderPassObject other;
            // The slot is filled in both rounds, so a check for null would not be enough: the
            // composer has to look at the kind of the object before it jitters anything.
            taaArgs.passes[static_cast<u32>(RenderObjectSlot::Taa)] = withTaa ? static_cast<RenderPassObject*>(&fakes->taa) : &other;
            SceneFrameComposer composer(core::DefaultAllocator(), taaArgs);
            // The Halton (2, 3) samples of the eight frames, then the first again.
            const f32 halton[9][2] = {{1.0f / 2, 1.0f / 3}, {1.0f / 4, 2.0f / 3}, {3.0f / 4, 1.0f / 9}, {1.0f / 8, 4.0f / 9}, {5.0f / 8, 7.0f / 9},
                                      {3.0f / 8, 2.0f / 9}, {7.0f / 8, 5.0f / 9}, {1.0f / 16, 8.0f / 9}, {1.0f / 2, 1.0f / 3}};
            std::vector<i32> indices;
            for (u32 frame = 0; frame < 9; ++frame)
            {
                // `args` allows two frames in flight, so the frame index runs 0, 1, 0, 1 while the
                // jitter counts on by itself.
                Frame(composer, {View(desc, views[0])}, frame & 1);
                indices.push_back(composer.JitterIndex());
                if (withTaa)
                {
                    // Moves the sample from 0..1 to a range around zero and scales it to clip
                    // space, where a pixel is 2 / 320 wide. In frame 1 the x sample is 1/4, which
                    // gives 2 * (-0.25) / 320, or a quarter of a pixel to the left.
                    EXPECT_FLOAT_EQ(composer.Jitter(0).x, 2.0f * (halton[frame][0] - 0.5f) / 320.0f) << "frame " << frame;
                    EXPECT_FLOAT_EQ(composer.Jitter(0).y, 2.0f * (halton[frame][1] - 0.5f) / 240.0f) << "frame " << frame;
                }
            }
            // The index is read after Compose and already points at the next sample: 1 after the
            // first frame, 0 after the eighth. Without TAA it never moves.
            EXPECT_EQ(indices, withTaa ? (std::vector<i32>{1, 2, 3, 4, 5, 6, 7, 0, 1}) : std::vector<i32>(9, 0));
            if (!withTaa)
            {
                // Only y can tell here. The sample of the ninth frame would be (1/2, 1/3), whose x
                // offset is 0 even with jitter, while its y offset would not be.
                EXPECT_EQ(composer.Jitter(0).y, 0.0f);
            }
        }
    }

    // An orthographic projection gives the sky parallel rays, and with them one direction for the
    // whole image, so the sky is drawn with a perspective of its own. The scene's matrix must
    // carry the jitter and the sky's must not.
    TEST_F(FrameComposerTest, AnOrthographicTaaViewIsJitteredWhileItsSkyGetsASixtyDegreePerspectiveAndNoJitter)
    {
        fakes->Fill(args, settings);
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        composer.Configure(settings);
        camera.projection = core::Float4x4::Orthographic(32.0f, 24.0f, 0.5f, 50.0f);
        camera.view = core::Float4x4::LookAt({0, 0, 10}, {0, 0, 0}, {0, 1, 0});
        ExtractFrame frame(core::DefaultAllocator());
        RenderViewDesc desc;
        desc.post.taaEnabled = true;
        ComposerView view = View(desc, views[0]);
        view.frame = &frame;
        Frame(composer, {view});

        core::Float2 jitter = composer.Jitter(0);
        EXPECT_FLOAT_EQ(jitter.x, 0.0f);
        EXPECT_FLOAT_EQ(jitter.y, (1.0f / 3.0f - 0.5f) * 2.0f / 240.0f);
        core::Float4x4 plain = core::Float4x4::Mul(camera.view, camera.projection);
        // The x jitter is 0 in the first frame, so the y translation of the matrix is the element
        // in which the jitter can be seen.
        EXPECT_NE(composer.ViewProjection(0).m[13], plain.m[13]);
        // The ratio of the two scales gives back the shape of the view: 32 by 24 leads to 4/3. The
        // far plane of 50 is taken over from the camera, while the near plane is 0.1 and not the
        // camera's 0.5.
        f32 aspect = camera.projection(1, 1) / camera.projection(0, 0);
        core::Float4x4 expected =
            core::Float4x4::Mul(camera.view, core::Float4x4::Perspective(core::kPi / 3.0f, aspect, 0.1f, 50.0f));
        for (u32 i = 0; i < 16; ++i)
            EXPECT_NEAR(composer.SecondViewProjection(0).m[i], expected.m[i], 1e-4f) << i;
        ASSERT_EQ(fakes->sky.calls.size(), 1u);
        const SkyDeclare& sky = fakes->sky.calls[0];
        EXPECT_EQ(sky.jitter.x, 0.0f);
        EXPECT_EQ(sky.jitter.y, 0.0f);
        EXPECT_EQ(sky.previousJitter.x, 0.0f);
        EXPECT_EQ(sky.previousJitter.y, 0.0f);
        core::Float4x4 inverse = core::Float4x4::Inverse(expected);
        for (u32 i = 0; i < 16; ++i)
            EXPECT_NEAR(sky.inverseViewProjection.m[i], inverse.m[i], 1e-2f) << i;
    }

    // A debug line lying on a surface must show alike at every quality level. It is drawn over the
    // finished image with the view-projection before the jitter, so its depth test needs a depth
    // drawn with that same projection, one sample a pixel: neither the jittered scene depth nor a
    // multisampled one resolved to the sample nearest the camera. Each level's "debug.geom" is run
    // for the matrix it pushes, and the pass that writes the depth it reads is run for the matrix
    // and sample count its depth draws get.
    TEST_F(FrameComposerTest, DebugLinesAreTestedAgainstADepthDrawnWithTheirOwnProjectionAtEveryLevel)
    {
        // The debug renderer is the real one and needs its shaders, so this test reads the
        // engine's data folder. The passes around it are still fakes, and the device is still the
        // recording one.
        core::DirectoryFileSystem files(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(device, &files, shaders::ShaderHostMode::Development));
        DebugDrawRenderer debug(device, host.System(), 2);
        ASSERT_EQ(debug.Init(), core::ErrorCode::Ok);
        std::vector<std::string> log;
        PacketRenderer mesh(&log);
        // The packet renderer keeps the context of each draw it is asked for, which is how the
        // matrix and the sample count of the depth draws come to light. It notes the preparation
        // calls in `log`.
        renderers.PushBack(&mesh);
        fakes->Fill(args, settings);
        settings.debugRenderer = &debug;
        camera.projection = core::Float4x4::Perspective(1.0f, 320.0f / 240.0f, 0.1f, 100.0f);
        camera.view = core::Float4x4::LookAt({0, 2.5f, -5}, {0, 0, 0}, {0, 1, 0});
        const core::Float4x4 plain = core::Float4x4::Mul(camera.view, camera.projection);
        ExtractFrame frame(core::DefaultAllocator());
        RenderItem* item = frame.NewItem();
        item->phase = kPhaseOpaque;
        frame.AddItem(item);
        DebugDrawList lines;
        lines.Line({-0.25f, 0, 0}, {0.25f, 0, 0}, core::Float4(1, 1, 0, 1));

        const struct
        {
            const char* level;
            u32 samples;
            bool taa;
            // The scene's own depth already fits (nothing is drawn twice).
            bool sceneDepth;
        } levels[] = {
            {"one sample, no jitter (Low)", 1, false, true},
            {"jittered", 1, true, false},
            {"multisampled", 4, false, false},
            {"multisampled and jittered (High)", 4, true, false},
        };
        // One level fits as it is: one sample and no jitter. Jitter or more samples alone must
        // already lead to a separate "debug.depth", and both together to one as well, not two.
        for (const auto& level : levels)
        {
            SCOPED_TRACE(level.level);
            SceneFrameComposer composer(core::DefaultAllocator(), args);
            composer.Configure(settings);
            RenderViewDesc desc;
            desc.cullingEnabled = false;
            desc.post.msaaSamples = level.samples;
            desc.post.taaEnabled = level.taa;
            ComposerView view = View(desc, views[0]);
            view.frame = &frame;
            view.sceneDebugDraw = &lines;
            // The log and the renderer are shared by the four levels, so the count below would
            // include the calls of earlier levels without this.
            log.clear();
            Frame(composer, {view});
            // A second depth draw of the view counts as one more view for the renderers' rings.
            EXPECT_EQ(std::count(log.begin(), log.end(), level.sceneDepth ? "r0 SetOption2 0" : "r0 SetOption2 1"), 1);
            const RenderGraph& graph = composer.Graph();
            const RenderGraphPass* geometry = FindPass(graph, "debug.geom");
            ASSERT_NE(geometry, nullptr);
            ASSERT_TRUE(geometry->depth.present);
            EXPECT_TRUE(geometry->depth.readOnly);

            // The lines' matrix: the view-projection before the jitter.
            recorder.pushConstants.clear();
            RecRenderPass pass(&recorder);
            geometry->execute(pass);
            ASSERT_EQ(recorder.pushConstants.size(), 1u);
            ASSERT_EQ(recorder.pushConstants[0].size(), sizeof(core::Float4x4));
            core::Float4x4 pushed;
            std::memcpy(pushed.m, recorder.pushConstants[0].data(), sizeof(pushed.m));
            for (u32 i = 0; i < 16; ++i)
                EXPECT_FLOAT_EQ(pushed.m[i], plain.m[i]) << i;

            // The depth they are tested against: one sample, written by a pass of depth draws with
            // that same matrix at one sample.
            const RenderGraphResourceRecord* tested = graph.ResolveResource(geometry->depth.texture);
            ASSERT_NE(tested, nullptr);
            EXPECT_EQ(tested->desc.sampleCount, 1u);
            EXPECT_TRUE(tested->name == core::StringView(level.sceneDepth ? "forward.depth" : "debug.depth"));
            // The pass that clears it and draws it anew (a later pass may go on drawing into it).
            const RenderGraphPass* writer = nullptr;
            // Stops at the first pass that clears and writes the very texture the lines read,
            // matched by its index in the graph. Matching by pass name would tie the test to one
            // level, since the writer differs between the levels.
            for (u32 i = 0; i < graph.PassCount() && writer == nullptr; ++i)
            {
                const RenderGraphPass* p = graph.PassAt(i);
                if (p->depth.present && !p->depth.readOnly && p->depth.depthLoadOp == rhi::LoadOp::Clear &&
                    p->depth.texture.index == geometry->depth.texture.index)
                    writer = p;
            }
            ASSERT_NE(writer, nullptr) << "no pass draws the depth the lines are tested against";
            EXPECT_FALSE(writer->culled);
            ASSERT_TRUE(static_cast<bool>(writer->execute));
            // Emptied for the same reason as the push constants: the prepass and the forward pass
            // have left contexts here, and the one checked below must come from the writer.
            mesh.contexts.clear();
            writer->execute(pass);
            ASSERT_EQ(mesh.contexts.size(), 1u);
            const SceneDrawContext& drawn = mesh.contexts[0];
            EXPECT_EQ(drawn.sampleCount, 1u);
            // The flag is 1 for draws of depth alone and 0 for the forward pass, so this makes
            // sure the writer draws no colour.
            EXPECT_EQ(drawn.passFlag, 1u);
            // Even the first frame gives a jittered matrix away: its offset is 0 in x, but 2 *
            // (1/3 - 1/2) / 240 in y, about -0.0014, far more than this comparison lets through.
            for (u32 i = 0; i < 16; ++i)
                EXPECT_FLOAT_EQ(drawn.viewProjection.m[i], plain.m[i]) << i;
            // A second depth of the view is no prepass: the renderers keep nothing of it for the forward pass.
            if (!level.sceneDepth)
            {
                EXPECT_EQ(drawn.prepass, 0u);
            }
        }
    }

    // Debug geometry that is never depth-tested (overlays, screen text) or no debug geometry at all
    // costs the jittered, multisampled view no second depth draw.
    TEST_F(FrameComposerTest, OnlyDepthTestedDebugGeometryDrawsADepthOfItsOwn)
    {
        core::DirectoryFileSystem files(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(device, &files, shaders::ShaderHostMode::Development));
        DebugDrawRenderer debug(device, host.System(), 2);
        ASSERT_EQ(debug.Init(), core::ErrorCode::Ok);
        PacketRenderer mesh;
        renderers.PushBack(&mesh);
        fakes->Fill(args, settings);
        settings.debugRenderer = &debug;
        camera.projection = core::Float4x4::Perspective(1.0f, 320.0f / 240.0f, 0.1f, 100.0f);
        ExtractFrame frame(core::DefaultAllocator());
        RenderItem* item = frame.NewItem();
        item->phase = kPhaseOpaque;
        frame.AddItem(item);
        DebugDrawList empty, overlay, text, tested, grid;
        // One list for each kind of debug geometry. Lines on the overlay and text on the screen
        // are drawn over everything, while triangles and the grid can be hidden by the scene and
        // need a depth to be tested against.
        overlay.OverlayLine({0, 0, 0}, {1, 0, 0}, core::Float4(1, 1, 1, 1));
        text.ScreenText(4, 4, "hi", core::Float4(1, 1, 1, 1), 1.0f);
        tested.Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, core::Float4(1, 1, 1, 1));
        grid.SetGrid(core::Float4x4::Identity());
        const struct
        {
            const char* lists;
            DebugDrawList* list;
            // Used for two checks: the number of "debug.depth" textures and the number of draws on
            // top of the usual two.
            u32 depthDraws;
        } cases[] = {{"none", nullptr, 0}, {"empty", &empty, 0}, {"overlay line", &overlay, 0}, {"screen text", &text, 0},
                     {"triangle", &tested, 1}, {"grid", &grid, 1}};
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.lists);
            SceneFrameComposer composer(core::DefaultAllocator(), args);
            composer.Configure(settings);
            RenderViewDesc desc;
            desc.cullingEnabled = false;
            // Four samples and TAA together make sure the scene's own depth never fits. So a
            // missing "debug.depth" can only mean that nothing in the list asked for one.
            desc.post.msaaSamples = 4;
            desc.post.taaEnabled = true;
            ComposerView view = View(desc, views[0]);
            view.frame = &frame;
            view.sceneDebugDraw = c.list;
            mesh.contexts.clear();
            Frame(composer, {view});
            EXPECT_EQ(ResourceCount(composer.Graph(), "debug.depth"), c.depthDraws);
            // The prepass, the forward pass, and the debug depth where there is one.
            EXPECT_EQ(mesh.contexts.size(), 2u + c.depthDraws);
        }
    }

    // The last two columns are what the sky pass must receive, not what goes in: the sky record
    // below holds an intensity of 2.5 and the sun a slanted direction in all rows.
    TEST_F(FrameComposerTest, TheSkyGetsTheSunOfItsSceneAndNoDiscForTexturedSkies)
    {
        struct Case
        {
            const char* name;
            u32 skyMode;
            bool hasSun;
            f32 sunIntensity;
            core::Float3 sunDirection;
        };
        // The two directions differ in x and in y and share a z of 0, which is why comparing x and
        // y below is enough.
        const core::Float3 down(0.0f, -1.0f, 0.0f), slanted(0.6f, -0.8f, 0.0f);
        // Modes 3 and 4 show an image that may hold a sun already, so their intensity must come
        // out as 0. Without a sun in the scene the direction falls back to straight down, and the
        // slanted one in the record is ignored.
        const Case cases[] = {
            {"Procedural", 0, true, 2.5f, slanted},    {"Analytic", 1, true, 2.5f, slanted}, {"Color", 2, true, 2.5f, slanted},
            {"HDREquirect", 3, true, 0.0f, slanted},   {"Cubemap", 4, true, 0.0f, slanted},
            {"Procedural without a sun", 0, false, 2.5f, down},
        };
        fakes->Fill(args, settings);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            fakes->sky.calls.clear();
            SceneFrameComposer composer(core::DefaultAllocator(), args);
            composer.Configure(settings);
            ExtractFrame frame(core::DefaultAllocator());
            SkyRecord sky;
            sky.skyMode = c.skyMode;
            sky.sunIntensity = 2.5f;
            sky.sunAngularSize = 0.75f;
            sky.skyBackgroundIntensity = 0.5f;
            frame.SetSky(sky);
            SunShadow sun;
            sun.hasSun = c.hasSun;
            sun.sunDirection = slanted;
            frame.SetSunShadow(sun);
            RenderViewDesc desc;
            ComposerView view = View(desc, views[0]);
            view.frame = &frame;
            Frame(composer, {view});
            ASSERT_EQ(fakes->sky.calls.size(), 1u);
            const SkyDeclare& declared = fakes->sky.calls[0];
            ASSERT_NE(declared.environment, nullptr);
            EXPECT_EQ(declared.sunIntensity, c.sunIntensity);
            EXPECT_EQ(declared.sunAngularSize, 0.75f);
            EXPECT_EQ(declared.backgroundIntensity, 0.5f);
            EXPECT_EQ(declared.sunDirection.x, c.sunDirection.x);
            EXPECT_EQ(declared.sunDirection.y, c.sunDirection.y);
        }
    }

    // Both renderers write into one log, so the order between them can be seen and not just the
    // calls each of them got.
    TEST_F(FrameComposerTest, RenderersArePreparedStepByStepAndEndTheirFrame)
    {
        std::vector<std::string> log;
        PacketRenderer first(&log), second(&log);
        // The id is what the fake puts at the front of its lines, and it separates "r0" from "r1".
        second.SetId(1);
        renderers.PushBack(&first);
        renderers.PushBack(&second);
        fakes->Fill(args, settings);
        fakes->probes.count = 2;
        fakes->pick.key = 5;
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        composer.Configure(settings);
        ExtractFrame frame(core::DefaultAllocator());
        frame.AddLight(LightRecord());
        RenderViewDesc desc;
        ComposerView view = View(desc, views[0]);
        view.frame = &frame;
        Frame(composer, {view}, 1);
        // Each step goes to both renderers before the next one begins, so the lines come in pairs.
        // EndFrame closes the list, after the draws. The scene sets no sun and no shadow request,
        // and the two shadow steps hand over null.
        EXPECT_EQ(log, (std::vector<std::string>{
                           "r0 SetShadowMap null", "r1 SetShadowMap null", "r0 SetShadowAtlas null 0", "r1 SetShadowAtlas null 0",
                           "r0 SetOption1 0", "r1 SetOption1 0", "r0 SetOption2 1", "r1 SetOption2 1", "r0 SetOption3 1",
                           "r1 SetOption3 1", "r0 SetOption4 0", "r1 SetOption4 0", "r0 SetEnvironment 2", "r1 SetEnvironment 2",
                           "r0 Prepare 0 1", "r1 Prepare 0 1", "r0 SetLights 0", "r1 SetLights 0", "r0 DrawInstanced 1",
                           "r1 DrawInstanced 1", "r0 EndFrame", "r1 EndFrame"}));
    }

    TEST_F(FrameComposerTest, ASceneSeenByFiveViewsGetsCascadesInTheFirstFourOnly)
    {
        fakes->Fill(args, settings);
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        composer.Configure(settings);
        ExtractFrame frame(core::DefaultAllocator());
        SunShadow sun;
        sun.hasSun = true;
        frame.SetSunShadow(sun);
        // An array that outlives the whole frame, because each view keeps a pointer to its
        // description. The ids start at 1, since a key of 0 stands for the view index.
        RenderViewDesc descs[5];
        std::vector<ComposerView> list;
        for (u32 i = 0; i < 5; ++i)
        {
            descs[i].historyId = i + 1;
            list.push_back(View(descs[i], views[i & 1]));
            list.back().frame = &frame;
        }
        // The steps of Frame written out, as that helper takes a fixed list in braces and the
        // views here are gathered in a loop.
        LogEncoder encoder(&recorder);
        composer.BeginFrame(&encoder, 0);
        for (const ComposerView& view : list)
            composer.AddView(view);
        composer.Compose();
        // Four views with four cascades each. The fifth view adds none, although it looks at the
        // same scene with the same sun.
        EXPECT_EQ(Count(PassNames(composer.Graph()), "shadow.cascade"), 16);
        for (u32 i = 0; i < 5; ++i)
        {
            EXPECT_EQ(composer.ViewShadows(i).cascadesValid, i < 4) << i;
            // The views take layers 0, 4, 8 and 12 as their first. The fifth reports 0, which is
            // also the layer of the first view, so cascadesValid has to be asked before the layer
            // is used.
            EXPECT_EQ(composer.ViewShadows(i).firstCascadeLayer, i < 4 ? 4 * i : 0u) << i;
        }
    }

    TEST_F(FrameComposerTest, ANonFiniteCascadeSplitTakesTheDefaultHalf)
    {
        fakes->Fill(args, settings);
        std::vector<CascadeSet> sets;
        // The first value is the default itself and gives the set the other two are compared with,
        // so it must stay in front. NaN and infinity are tried separately, because NaN fails every
        // ordered comparison and infinity does not.
        for (f32 split : {0.5f, std::numeric_limits<f32>::quiet_NaN(), std::numeric_limits<f32>::infinity()})
        {
            SceneFrameComposer composer(core::DefaultAllocator(), args);
            composer.Configure(settings);
            ExtractFrame frame(core::DefaultAllocator());
            SunShadow sun;
            sun.hasSun = true;
            frame.SetSunShadow(sun);
            frame.SetShadowSettings(50.0f, split, 40.0f);
            RenderViewDesc desc;
            ComposerView view = View(desc, views[0]);
            view.frame = &frame;
            LogEncoder encoder(&recorder);
            composer.BeginFrame(&encoder, 0);
            composer.AddView(view);
            composer.Compose();
            ASSERT_TRUE(composer.ViewShadows(0).cascadesValid) << split;
            EXPECT_EQ(Count(PassNames(composer.Graph()), "shadow.cascade"), 4) << split;
            sets.push_back(composer.ViewShadows(0).cascades);
        }
        for (usize i = 1; i < sets.size(); ++i)
            for (u32 c = 0; c < CascadeSet::kCascades; ++c)
            {
                // Compared exactly: a replaced split must be 0.5 itself, and the same input then
                // gives the same bits in the split distances and the matrices.
                EXPECT_EQ(sets[i].splitFar[c], sets[0].splitFar[c]) << i;
                for (u32 e = 0; e < 16; ++e)
                    EXPECT_EQ(sets[i].viewProjection[c].m[e], sets[0].viewProjection[c].m[e]) << i;
            }
    }

    TEST_F(FrameComposerTest, ProbesAreCapturedOneAFrameInTurnAndSkippedWhenTheirSceneIsNotDrawn)
    {
        fakes->Fill(args, settings);
        ExtractFrame frame(core::DefaultAllocator()), unseen(core::DefaultAllocator());
        // Beside the probes on +X only: still in every face's list, which is not culled.
        RenderItem* item = frame.NewItem();
        item->boundsCenter = core::Float3(50, 0, 0);
        item->boundsRadius = 1.0f;
        frame.AddItem(item);
        fakes->probes.count = 3;
        // The third probe belongs to a scene that no view of this frame draws, so its turn must
        // pass without a capture.
        fakes->probes.updates = {ProbeUpdate{0, {1, 0, 0}, &frame}, ProbeUpdate{1, {2, 0, 0}, &frame}, ProbeUpdate{2, {3, 0, 0}, &unseen}};
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        composer.Configure(settings);
        RenderViewDesc desc;
        ComposerView view = View(desc, views[0]);
        view.frame = &frame;
        std::vector<std::string> captured;
        // Eight frames over three entries put the cursor on 0, 1, 2, 0, 1, 2, 0, 1. The two turns
        // of entry 2 give nothing, which leaves six captures.
        for (u32 n = 0; n < 8; ++n)
        {
            fakes->fakes.log.clear();
            Frame(composer, {view});
            for (const std::string& line : fakes->fakes.log)
                if (line.rfind("probes.captured", 0) == 0)
                    captured.push_back(line);
        }
        // Cursor 0..7 over three entries; the third one's scene is not drawn and is passed over.
        EXPECT_EQ(captured, (std::vector<std::string>{"probes.captured 0", "probes.captured 1", "probes.captured 0", "probes.captured 1",
                                                      "probes.captured 0", "probes.captured 1"}));
        // The cursor moves on in the frames without a capture too. If it waited there, the entry
        // that cannot be drawn would hold up the others for good.
        EXPECT_EQ(composer.ProbeCursor(), 8u);
        // The eighth frame (cursor 7) captured the entry at position 1: six faces, each a forward and a sky pass.
        std::vector<std::string> names = PassNames(composer.Graph());
        EXPECT_EQ(Count(names, "probes.blit"), 1);
        // Six faces and the view itself. The last sky belongs to the view, with its camera at 0
        // and not at the probe's 2, so the faces are declared before the view.
        EXPECT_EQ(Count(names, "forward"), 7);
        EXPECT_EQ(fakes->sky.calls.back().cameraPosition.x, 0.0f);
        const RenderView& face = composer.ProbeFaceView(5);
        EXPECT_EQ(face.Constants().position.x, 2.0f);
        EXPECT_EQ(face.Width(), 16u);
        EXPECT_EQ(composer.Graph().CulledPassCount(), 0u);
        // A quarter-turn square lens, the capture clear colour, and every face in its own layer.
        EXPECT_NEAR(face.Constants().projection(1, 1), 1.0f, 1e-5f);
        EXPECT_NEAR(face.Constants().projection(0, 0), 1.0f, 1e-5f);
        EXPECT_EQ(face.Desc().clearColor.x, 0.392f);
        // The last face looks along -Z, while the item lies far out on +X. That it is listed all
        // the same shows that the faces take the whole scene.
        EXPECT_EQ(face.DrawList().Size(), 1u);
        std::vector<u32> layers;
        for (u32 i = 0; i < composer.Graph().PassCount(); ++i)
        {
            const RenderGraphPass* pass = composer.Graph().PassAt(i);
            // The passes of the faces write one layer each of the capture texture. The test for a
            // layer count of 1 picks them out and leaves the view's own forward pass aside.
            if (core::StringView(pass->name) == core::StringView("forward") && pass->colorAttachments[0].range.layerCount == 1)
                layers.push_back(pass->colorAttachments[0].range.baseLayer);
        }
        // Six layers a probe, so probe 1 starts at layer 6 and its face f goes to layer 6 + f.
        EXPECT_EQ(layers, (std::vector<u32>{6, 7, 8, 9, 10, 11}));
        // The faces look along +X, -X, +Y, -Y, +Z, -Z, the two vertical ones with -Z and +Z up.
        const core::Float3 directions[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        // Looking along +Y or -Y, an up vector of +Y would be parallel to the view direction and
        // LookAt would have no sideways axis, so these two faces use Z instead.
        const core::Float3 ups[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
        const core::Float3 centre(2, 0, 0);
        for (u32 f = 0; f < 6; ++f)
        {
            const core::Float4x4 want = core::Float4x4::LookAt(centre, core::Float3::Add(centre, directions[f]), ups[f]);
            const core::Float4x4& got = composer.ProbeFaceView(f).Constants().view;
            // Whole matrices are compared as vectors, exactly, so that a failure prints all
            // sixteen values of both.
            EXPECT_EQ(std::vector<f32>(got.m, got.m + 16), std::vector<f32>(want.m, want.m + 16)) << "face " << f;
        }
    }

    TEST_F(FrameComposerTest, EachFramesTimeMovesTheLastIntoThePreviousTimeTheRenderersSee)
    {
        PacketRenderer mesh;
        renderers.PushBack(&mesh);
        SceneFrameComposer composer(core::DefaultAllocator(), args);
        ExtractFrame frame(core::DefaultAllocator());
        RenderItem* item = frame.NewItem();
        item->phase = kPhaseOpaque;
        frame.AddItem(item);
        RenderViewDesc desc;
        desc.cullingEnabled = false;
        ComposerView view = View(desc, views[0]);
        view.frame = &frame;
        // The last time is repeated on purpose: with the clock standing still, the previous time
        // must catch up with the current one, 2.5 and 2.5, and not stay at 1.
        for (f32 time : {1.0f, 2.5f, 2.5f})
        {
            settings.time = time;
            composer.Configure(settings);
            Frame(composer, {view});
        }
        EXPECT_EQ(composer.Recorder().Time(), 2.5f);
        EXPECT_EQ(composer.Recorder().PreviousTime(), 2.5f);
        // A frame hands the renderer a prepass and a forward context; those of the second frame.
        ASSERT_EQ(mesh.contexts.size(), 6u);
        EXPECT_EQ(mesh.contexts[2].passFlag, 1u);
        EXPECT_EQ(mesh.contexts[3].passFlag, 0u);
        EXPECT_EQ(mesh.contexts[3].time, 2.5f);
        EXPECT_EQ(mesh.contexts[3].previousTime, 1.0f);
        // The scene's own clock wins when the frame has one.
        frame.SetEnvironmentTimes(7.0f, 6.0f);
        Frame(composer, {view});
        EXPECT_EQ(mesh.contexts.back().time, 7.0f);
        EXPECT_EQ(mesh.contexts.back().previousTime, 6.0f);
    }

    TEST(FrameComposerCreators, TheDefaultTableMakesTheSceneFrameComposer)
    {
        RenderCreators creators = DefaultRenderCreators();
        EXPECT_EQ(creators.composer, &CreateSceneFrameComposer);
        FrameComposerArgs args;
        // Made from empty arguments, without a device: building a composer and asking for its
        // counts must work before any frame has begun.
        core::UniquePtr<FrameComposer> composer = creators.composer(core::DefaultAllocator(), args);
        ASSERT_TRUE(static_cast<bool>(composer));
        // Starting at -1 shows that ViewItemCounts really writes both values; a call that left
        // them alone would not pass for zero items.
        i32 drawn = -1, culled = -1;
        composer->ViewItemCounts(drawn, culled);
        EXPECT_EQ(drawn, 0);
        EXPECT_EQ(culled, 0);
    }
} // namespace
