// The mesh renderer, its programs and the tone mapping on the CPU Vulkan driver with the
// validation layer on: lit cubes (one instanced batch) and a sphere of two materials under one
// directional light, and a GPU pick of the front cube; and a cube and a sphere casting the sun's
// cascaded shadows on a ground slab, also lit by the procedural sky's environment.
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Math/Color.h"
#include "Golden.h"
#include "Materials/Material.h"
#include "Materials/MaterialTemplates.h"
#include "Render/Compose/ShadowSetup.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Passes/GpuPickPass.h"
#include "SceneSetup.h"
#include "Shaders/ShaderSystemHost.h"
#include "VkGpu.h"

#include <gtest/gtest.h>

using namespace render;
using namespace rendertest;

namespace
{
    // The picture's size is used for the output texture, the graph's reference size, the
    // projection's aspect ratio (640 / 360, about 1.78) and the comparison with the golden image.
    // The stored goldens were made for this size, so changing either constant needs new ones.
    constexpr u32 kWidth = 640;
    constexpr u32 kHeight = 360;
    // The forward pass's clear: a blue sky behind the objects.
    const f32 kSkyClear[4] = {0.25f, 0.35f, 0.55f, 1.0f};

    // What DrawPickIds needs, passed through its void pointer. It owns neither the renderer nor
    // the items behind the span. The test builds it on the stack inside the frame loop, where it
    // stays alive until graph.Execute has run the pick pass.
    struct PickContext
    {
        MeshRenderer* renderer;
        core::Span<RenderItem* const> items;
        SceneDrawContext view;
    };

    // The pick pass calls this to draw the scene's ids. It draws the same items as the picture,
    // but through the cropped matrix it is handed and into an integer target, then replays the
    // packets into the pass at once, so the local packet array need not outlive the call.
    void DrawPickIds(void* user, rhi::RenderPassEncoder* pass, const core::Float4x4& crop, const PickRect&, const RenderView*)
    {
        auto* pick = static_cast<PickContext*>(user);
        // Work on a copy. The stored context keeps the camera's own matrix and the HDR colour
        // format, and the two changes below apply to this draw alone.
        SceneDrawContext context = pick->view;
        context.viewProjection = crop;
        // Two unsigned 32-bit channels hold one 64-bit entity id. The test reads it back as an
        // index and a generation.
        context.colorFormat = static_cast<u32>(rhi::TextureFormat::RG32Uint);
        core::Array<DrawPacket> packets;
        pick->renderer->DrawPick(context, pick->items, packets);
        ReplayDrawPackets(*pass, packets.AsSpan());
    }

    TEST(MeshRendererVulkan, ALitCubeAndSphereAreToneMappedAndPicked)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        {
            // The renderer and the passes live in this inner scope because they are built on the
            // host's shader system: they must be released and destroyed before host.Shutdown
            // below.
            MeshRendering meshes(gpu.device, host.System());
            ASSERT_EQ(meshes.Init(), core::ErrorCode::Ok);
            MeshRenderer& renderer = meshes.renderer;
            ToneMappingPass tonemap(gpu.device, host.System(), 2);
            ASSERT_EQ(tonemap.Init(), core::ErrorCode::Ok);
            GpuPickPass picks(core::DefaultAllocator(), gpu.device, 1);

            assets::StaticMesh cube, sphere;
            MakeCube(cube);
            MakeSphere(sphere, 16, 24);
            core::Ref<materials::Material> red =
                materials::BuildPbrTemplate("red", core::Color(0.8f, 0.2f, 0.15f, 1.0f), 0.0f, 0.6f, "forward");
            core::Ref<materials::Material> blue =
                materials::BuildPbrTemplate("blue", core::Color(0.2f, 0.35f, 0.8f, 1.0f), 0.3f, 0.3f, "forward");
            red->Key().cullMode = 0;
            blue->Key().cullMode = 0;
            RenderItem cubeItem, sphereItem;
            cubeItem.mesh = &cube;
            cubeItem.material = red.Get();
            // The entity id packs a generation in the upper 32 bits and an index in the lower 32.
            // (3 << 32) | 7 must therefore come back from the pick as generation 3 and index 7,
            // which shows that both halves survive the trip through the GPU.
            cubeItem.entity = (u64(3) << 32) | 7u;
            cubeItem.transform = Translation(-0.9f, 0.0f, 0.0f);
            sphereItem.mesh = &sphere;
            sphereItem.material = blue.Get();
            sphereItem.entity = 9;
            sphereItem.transform = Translation(0.9f, 0.0f, 0.0f);
            // Two more cubes of the same material: the three cubes draw as one instanced batch.
            RenderItem leftCube = cubeItem, rightCube = cubeItem;
            // The copies keep cubeItem's mesh and material pointers, which is what lets them share
            // its batch. Only the entity and the transform differ from cube to cube.
            leftCube.entity = 11;
            leftCube.transform = Translation(-2.3f, 0.0f, -1.5f);
            rightCube.entity = 12;
            rightCube.transform = Translation(2.4f, 0.0f, -1.5f);
            RenderItem* list[4] = {&cubeItem, &leftCube, &rightCube, &sphereItem};
            core::Span<RenderItem* const> items(list, 4);

            LightRecord sun = Sun(3.0f);
            core::Float4x4 view = core::Float4x4::LookAt({0.0f, 1.2f, 4.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
            core::Float4x4 projection =
                core::Float4x4::Perspective(0.9f, static_cast<f32>(kWidth) / static_cast<f32>(kHeight), 0.1f, 100.0f);
            SceneDrawContext context = ForwardContext(view, projection, core::Float3(0.0f, 1.2f, 4.0f), core::Float3(0.08f, 0.08f, 0.1f),
                                                      core::Span<const LightRecord>(&sun, 1),
                                                      static_cast<u32>(rhi::TextureFormat::RGBA16Float));

            rhi::Texture* output = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kWidth, kHeight, 1, 1,
                                                   rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* outputView = gpu.MakeView(output);
            // Asks for a single pixel before the first frame is recorded. Row 180 is the middle of
            // 360, and column 236 lies 84 pixels left of the middle column 320, on the front cube
            // at x -0.9. Moving the camera or that cube means choosing a new pixel.
            u32 pickId = picks.Request(1, PickRect{236, 180, 1, 1});
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            for (u32 frame = 0; frame < 2; ++frame)
            {
                graph.BeginFrame(frame);
                graph.SetReferenceSize(kWidth, kHeight);
                picks.Update(0);
                renderer.Prepare(4, frame);
                rhi::CommandEncoder* encoder = gpu.Begin();
                // The item data is recorded into the same encoder that the graph fills later,
                // ahead of the passes that draw from it. The call takes a list of item lists; here
                // there is just one.
                renderer.UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&items, 1), encoder);
                core::Array<DrawPacket> depth, forward;
                // The depth prepass differs from the forward pass only by its flag, so it takes a
                // copy of the context and leaves the forward one unflagged.
                SceneDrawContext prepass = context;
                prepass.passFlag = 1;
                renderer.DrawDepth(prepass, items, depth);
                renderer.Draw(context, items, forward);
                // Four items become two packets: the three cubes share a mesh and a material, and
                // the sphere stands alone. The sizes are asserted before packet 0, the cube batch,
                // is indexed below.
                ASSERT_EQ(depth.Size(), 2u);
                ASSERT_EQ(forward.Size(), 2u);
                EXPECT_EQ(depth[0].instanceCount, 3u);
                EXPECT_EQ(forward[0].instanceCount, 3u);

                ForwardTargets targets = CreateForwardTargets(graph, kWidth, kHeight);
                // The CopySrc state goes with the texture's CopySrc usage: the output is read back
                // with gpu.ReadTexture after the loop.
                RenderGraphResource out =
                    graph.ImportTexture("view.output", output, outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                AddForwardPasses(graph, targets, depth, forward, kSkyClear);
                TonemapArgs tone = ToneMapInto(targets.color, out, kWidth, kHeight, frame);
                // The golden picture uses the AgX curve, so this flag is part of what the stored
                // image expects.
                tone.agx = true;
                ASSERT_TRUE(tonemap.DeclareArgs(graph, tone));
                PickContext pickContext{&renderer, items, context};
                picks.DeclareRequests(graph, 1, view, projection, kWidth, kHeight, static_cast<u32>(rhi::TextureFormat::Depth32Float),
                              0, &DrawPickIds, &pickContext, nullptr);
                // Execute records the declared passes, the pick callback among them, into the
                // encoder. Only then is the renderer's frame ended, the encoder run and the
                // graph's frame closed.
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                renderer.EndFrame();
                gpu.Run(encoder);
                graph.EndFrame();
            }
            // The request's result is collected by an update after the frames have run. The
            // assertion that follows needs this last call, since the updates in the loop come
            // before each frame's own work is recorded.
            picks.Update(0);
            PickResult result;
            ASSERT_TRUE(picks.TakeResult(pickId, result));
            EXPECT_TRUE(result.ok);
            EXPECT_EQ(result.hits.Size(), 1u);
            // The count above is an EXPECT and does not stop the test, so this guard keeps an
            // empty hit list from being indexed.
            if (result.hits.Size() == 1)
            {
                EXPECT_EQ(result.hits[0].index, 7u);
                EXPECT_EQ(result.hits[0].generation, 3u);
            }

            std::vector<u8> rgba = gpu.ReadTexture(output, 0, kWidth, kHeight);
            std::string message;
            EXPECT_TRUE(rendertest::MatchesGolden("MeshLitScene", rgba, kWidth, kHeight, message)) << message;
            // The device must be idle before anything the last frame used is destroyed, and the
            // view goes before the texture it looks at.
            gpu.device->WaitIdle();
            gpu.device->DestroyTextureView(&outputView);
            gpu.device->DestroyTexture(&output);
            picks.ReleaseAll();
            tonemap.Release();
        }
        host.Shutdown();
        // The validation messages are counted after the shutdown, so errors raised while releasing
        // the passes and the shader system fail the test as well.
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // The sun's four cascades drawn with the shadow program into ShadowMaps' cascade map, then the
    // forward pass sampling it: the cube and the sphere throw their shadows on the slab.
    // The shadowed scene; with image-based lighting the procedural sky's environment is captured
    // in the first frame (the second only imports it), lights the surfaces and, sampled by the
    // sky pass, stands behind them.
    void RenderShadowedScene(vktest::Gpu& gpu, bool imageBasedLighting, const char* golden)
    {
        // Both shadow tests run this function, which differs only in the environment steps and the
        // golden's name. An ASSERT in here returns from this function alone; the callers then
        // still count the validation errors.
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        {
            MeshRendering meshes(gpu.device, host.System());
            ASSERT_EQ(meshes.Init(), core::ErrorCode::Ok);
            MeshRenderer& renderer = meshes.renderer;
            ToneMappingPass tonemap(gpu.device, host.System(), 2);
            ASSERT_EQ(tonemap.Init(), core::ErrorCode::Ok);
            ShadowMaps maps(gpu.device, 2);
            // The sizes are set before CascadeResolution is read for ComputeCascades and before
            // the first CascadeMapView, so the cascades are fitted to the map that is really
            // drawn.
            maps.SetSizes(1024, 512);
            ImageBasedLighting ibl(gpu.device, host.System());
            EnvironmentSky sky(gpu.device, host.System(), 2);
            // The environment passes are constructed in both variants but initialised only when
            // used. Their release calls at the end run either way.
            if (imageBasedLighting)
            {
                ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
                ASSERT_EQ(sky.Init(), core::ErrorCode::Ok);
            }
            // This frame description carries the scene id and the sun to ibl.Declare. The meshes
            // do not go through it; they are drawn from the item list.
            ExtractFrame scene(core::DefaultAllocator());
            scene.SetSceneId(1);
            SunShadow sunShadow;
            sunShadow.hasSun = true;

            assets::StaticMesh cube, sphere;
            MakeCube(cube);
            MakeSphere(sphere, 16, 24);
            core::Ref<materials::Material> red =
                materials::BuildPbrTemplate("red", core::Color(0.8f, 0.2f, 0.15f, 1.0f), 0.0f, 0.6f, "forward");
            core::Ref<materials::Material> grey =
                materials::BuildPbrTemplate("grey", core::Color(0.6f, 0.6f, 0.6f, 1.0f), 0.0f, 0.8f, "forward");
            red->Key().cullMode = 0;
            RenderItem cubeItem, sphereItem, groundItem;
            cubeItem.mesh = &cube;
            cubeItem.material = red.Get();
            cubeItem.entity = 1;
            cubeItem.transform = Translation(-0.9f, 0.0f, 0.0f);
            sphereItem.mesh = &sphere;
            sphereItem.material = red.Get();
            sphereItem.entity = 2;
            sphereItem.transform = Translation(0.9f, 0.1f, 0.0f);
            groundItem.mesh = &cube;
            groundItem.material = grey.Get();
            groundItem.entity = 3;
            // The ground reuses the cube mesh, stretched to 8 by 0.2 by 8. With a cube of side 1
            // its top lies at -0.6 + 0.1 = -0.5.
            groundItem.transform = Placed(0.0f, -0.6f, 0.0f, 8.0f, 0.2f, 8.0f);
            RenderItem* list[3] = {&groundItem, &cubeItem, &sphereItem};
            core::Span<RenderItem* const> items(list, 3);

            LightRecord sun = Sun(3.0f);
            // One direction feeds the light, the cascades, the captured environment and the sky
            // pass. If they differed, the shadows would no longer match the lighting or the sky
            // behind it.
            sunShadow.sunDirection = sun.direction;
            scene.SetSunShadow(sunShadow);
            // The camera is described twice: the eye appears in the view matrix and in position,
            // and the far plane in the projection and in far. Change each pair together.
            ViewConstants constants;
            constants.view = core::Float4x4::LookAt({0.0f, 2.2f, 4.5f}, {0.0f, -0.3f, 0.0f}, {0.0f, 1.0f, 0.0f});
            constants.projection = core::Float4x4::Perspective(0.9f, static_cast<f32>(kWidth) / static_cast<f32>(kHeight), 0.1f, 100.0f);
            constants.position = core::Float3(0.0f, 2.2f, 4.5f);
            constants.far = 100.0f;
            // The third argument is 20.1, the projection's near plane 0.1 plus 20, well short of
            // the far plane at 100.
            CascadeSet cascades = ComputeCascades(constants, sun.direction, 0.1f + 20.0f, maps.CascadeResolution(), 0.5f);
            ASSERT_TRUE(cascades.valid);
            SceneDrawContext context =
                ForwardContext(constants.view, constants.projection, constants.position, core::Float3(0.08f, 0.08f, 0.1f),
                               core::Span<const LightRecord>(&sun, 1), static_cast<u32>(rhi::TextureFormat::RGBA16Float));
            // The cascades go into the context before any packet is built from it, so the forward
            // draws can find their place in the shadow map.
            context.cascades = cascades;
            context.firstCascadeLayer = 0;

            rhi::Texture* output = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kWidth, kHeight, 1, 1,
                                                   rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* outputView = gpu.MakeView(output);
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            for (u32 frame = 0; frame < 2; ++frame)
            {
                // The map's view is fetched for each frame index and handed to the renderer before
                // the forward draws are built, together with the maps' generation.
                rhi::TextureView* cascadeMap = maps.CascadeMapView(frame, 1);
                ASSERT_NE(cascadeMap, nullptr);
                renderer.SetShadowMap(cascadeMap, maps.Generation());
                graph.BeginFrame(frame);
                graph.SetReferenceSize(kWidth, kHeight);
                renderer.Prepare(3, frame);
                rhi::CommandEncoder* encoder = gpu.Begin();
                const IblEnvironment* environment = nullptr;
                if (imageBasedLighting)
                {
                    ibl.Prepare(encoder);
                    ibl.BuildPipelines(graph);
                    // The returned environment is checked and bound into the context before the
                    // forward packets are built. The context outlives the loop body, so each frame
                    // binds its own environment anew.
                    environment = ibl.Declare(scene, nullptr, sun.direction, graph);
                    ASSERT_NE(environment, nullptr);
                    // The count is taken before other passes are declared, so it covers the
                    // environment alone: 62 passes in frame 0, and none in frame 1, which must
                    // find the captured result ready.
                    EXPECT_EQ(graph.PassCount(), frame == 0 ? 62u : 0u) << "the BRDF table and the capture come only first";
                    BindEnvironment(context, ibl, *environment);
                }
                renderer.UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&items, 1), encoder);
                // One packet array for each cascade. They belong to the loop body and so live
                // until after graph.Execute, like the depth and forward arrays.
                core::Array<DrawPacket> casters[CascadeSet::kCascades];
                DrawCascadeCasters(renderer, maps, cascades, frame, items, casters);
                core::Array<DrawPacket> depth, forward;
                SceneDrawContext prepass = context;
                prepass.passFlag = 1;
                renderer.DrawDepth(prepass, items, depth);
                renderer.Draw(context, items, forward);

                RenderGraphResource cascadeHandle = maps.ImportCascadeMap(graph, frame);
                AddCascadePasses(graph, maps, cascadeHandle, casters);
                ForwardTargets targets = CreateForwardTargets(graph, kWidth, kHeight);
                RenderGraphResource out =
                    graph.ImportTexture("view.output", output, outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                // These reads tell the graph that the forward pass depends on the cascade map and
                // the environment, so the passes that write them come first. The environment may
                // be null and is then left out.
                AddForwardPasses(graph, targets, depth, forward, kSkyClear, [&](RenderGraphPassBuilder& b) {
                    b.ReadTexture(cascadeHandle);
                    if (environment != nullptr)
                    {
                        b.ReadTexture(environment->prefilteredHandle);
                        b.ReadBuffer(environment->shHandle);
                        b.ReadTexture(ibl.BrdfHandle());
                    }
                });
                // The sky is declared after the forward passes, whose targets it is given, and
                // before the tone mapping, so the colour that is tone-mapped already contains it.
                if (imageBasedLighting)
                    sky.Declare(graph, SkyBehind(targets, context, constants.position, sun.direction, environment, kWidth, kHeight, frame));
                ASSERT_TRUE(tonemap.DeclareArgs(graph, ToneMapInto(targets.color, out, kWidth, kHeight, frame)));
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                renderer.EndFrame();
                gpu.Run(encoder);
                graph.EndFrame();
            }
            std::vector<u8> rgba = gpu.ReadTexture(output, 0, kWidth, kHeight);
            std::string message;
            EXPECT_TRUE(rendertest::MatchesGolden(golden, rgba, kWidth, kHeight, message)) << message;
            gpu.device->WaitIdle();
            gpu.device->DestroyTextureView(&outputView);
            gpu.device->DestroyTexture(&output);
            tonemap.Release();
            maps.Release();
            sky.Release();
            ibl.ReleaseAll();
        }
        host.Shutdown();
    }

    TEST(MeshRendererVulkan, TheSunsCascadesShadowTheGround)
    {
        VKTEST_OPEN_GPU(gpu);
        RenderShadowedScene(gpu, false, "MeshShadowedScene");
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // The environment's irradiance and prefiltered reflections light the shadowed scene.
    TEST(MeshRendererVulkan, TheSkysEnvironmentLightsTheShadowedScene)
    {
        VKTEST_OPEN_GPU(gpu);
        RenderShadowedScene(gpu, true, "MeshEnvironmentScene");
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }
} // namespace
