// The mesh renderer, its programs and the tone mapping on the CPU Vulkan driver with the
// validation layer on: lit cubes (one instanced batch) and a sphere of two materials under one
// directional light, and a GPU pick of the front cube; and a cube and a sphere casting the sun's
// cascaded shadows on a ground slab, also lit by the procedural sky's environment.
#include "Assets/StaticMesh.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Math/Color.h"
#include "Golden.h"
#include "Materials/Material.h"
#include "Materials/MaterialGpuCache.h"
#include "Materials/MaterialTemplates.h"
#include "Materials/MeshPipelineCache.h"
#include "Render/Compose/PassHelpers.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Render/Compose/ShadowSetup.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Mesh/MeshRenderer.h"
#include "Render/Passes/EnvironmentSky.h"
#include "Render/Passes/GpuPickPass.h"
#include "Render/Passes/ImageBasedLighting.h"
#include "Render/Passes/ShadowMaps.h"
#include "Render/Passes/ToneMappingPass.h"
#include "Shaders/ShaderSystemHost.h"
#include "VkGpu.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace render;

namespace
{
    constexpr u32 kWidth = 640;
    constexpr u32 kHeight = 360;

    void AddQuad(assets::StaticMesh& mesh, core::Float3 normal, core::Float3 u, core::Float3 v)
    {
        u32 base = mesh.VertexCount();
        const f32 corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners)
        {
            assets::MeshVertex vertex;
            vertex.position = core::Float3(normal.x + u.x * c[0] + v.x * c[1], normal.y + u.y * c[0] + v.y * c[1],
                                           normal.z + u.z * c[0] + v.z * c[1]);
            vertex.position = core::Float3(vertex.position.x * 0.5f, vertex.position.y * 0.5f, vertex.position.z * 0.5f);
            vertex.normal = normal;
            vertex.uv = core::Float2((c[0] + 1) * 0.5f, (c[1] + 1) * 0.5f);
            mesh.m_vertices.PushBack(vertex);
        }
        const u32 order[6] = {0, 1, 2, 0, 2, 3};
        u32 at = mesh.m_indices.Count();
        mesh.m_indices.Resize(at + 6);
        for (u32 i = 0; i < 6; ++i)
            mesh.m_indices.Set(at + i, base + order[i]);
    }

    void MakeCube(assets::StaticMesh& mesh)
    {
        AddQuad(mesh, {1, 0, 0}, {0, 0, -1}, {0, 1, 0});
        AddQuad(mesh, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0});
        AddQuad(mesh, {0, 1, 0}, {1, 0, 0}, {0, 0, -1});
        AddQuad(mesh, {0, -1, 0}, {1, 0, 0}, {0, 0, 1});
        AddQuad(mesh, {0, 0, 1}, {1, 0, 0}, {0, 1, 0});
        AddQuad(mesh, {0, 0, -1}, {-1, 0, 0}, {0, 1, 0});
    }

    void MakeSphere(assets::StaticMesh& mesh, u32 rings, u32 segments)
    {
        for (u32 r = 0; r <= rings; ++r)
        {
            f32 theta = 3.14159265f * static_cast<f32>(r) / static_cast<f32>(rings);
            for (u32 s = 0; s <= segments; ++s)
            {
                f32 phi = 2.0f * 3.14159265f * static_cast<f32>(s) / static_cast<f32>(segments);
                core::Float3 n(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
                assets::MeshVertex vertex;
                vertex.position = core::Float3(n.x * 0.6f, n.y * 0.6f, n.z * 0.6f);
                vertex.normal = n;
                mesh.m_vertices.PushBack(vertex);
            }
        }
        mesh.m_indices.Resize(rings * segments * 6);
        u32 at = 0;
        for (u32 r = 0; r < rings; ++r)
            for (u32 s = 0; s < segments; ++s)
            {
                u32 a = r * (segments + 1) + s, b = a + segments + 1;
                const u32 quad[6] = {a, b, a + 1, a + 1, b, b + 1};
                for (u32 q : quad)
                    mesh.m_indices.Set(at++, q);
            }
    }

    core::Float4x4 Translation(f32 x, f32 y, f32 z)
    {
        core::Float4x4 m = core::Float4x4::Identity();
        m.m[12] = x;
        m.m[13] = y;
        m.m[14] = z;
        return m;
    }

    struct PickContext
    {
        MeshRenderer* renderer;
        core::Span<RenderItem* const> items;
        SceneDrawContext view;
    };

    void DrawPickIds(void* user, rhi::RenderPassEncoder* pass, const core::Float4x4& crop, const PickRect&, const RenderView*)
    {
        auto* pick = static_cast<PickContext*>(user);
        SceneDrawContext context = pick->view;
        context.viewProjection = crop;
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
            materials::MeshPipelineCache pipelines(host.System(), gpu.device, 2);
            materials::MaterialGpuCache materialCache;
            ASSERT_EQ(materialCache.Init(gpu.device, 2), 0);
            RenderObjectArgs args;
            args.device = gpu.device;
            args.shaders = host.System();
            args.framesInFlight = 2;
            args.meshStore = &pipelines;
            args.materialCache = &materialCache;
            MeshRenderer renderer(core::DefaultAllocator(), args);
            ASSERT_EQ(renderer.Init(), core::ErrorCode::Ok);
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
            cubeItem.entity = (u64(3) << 32) | 7u;
            cubeItem.transform = Translation(-0.9f, 0.0f, 0.0f);
            sphereItem.mesh = &sphere;
            sphereItem.material = blue.Get();
            sphereItem.entity = 9;
            sphereItem.transform = Translation(0.9f, 0.0f, 0.0f);
            // Two more cubes of the same material: the three cubes draw as one instanced batch.
            RenderItem leftCube = cubeItem, rightCube = cubeItem;
            leftCube.entity = 11;
            leftCube.transform = Translation(-2.3f, 0.0f, -1.5f);
            rightCube.entity = 12;
            rightCube.transform = Translation(2.4f, 0.0f, -1.5f);
            RenderItem* list[4] = {&cubeItem, &leftCube, &rightCube, &sphereItem};
            core::Span<RenderItem* const> items(list, 4);

            LightRecord sun;
            sun.direction = core::Float3::Normalized(core::Float3(-0.6f, -1.0f, -0.5f));
            sun.intensity = 3.0f;
            sun.type = 0.0f;
            SceneDrawContext context;
            core::Float4x4 view = core::Float4x4::LookAt({0.0f, 1.2f, 4.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
            core::Float4x4 projection =
                core::Float4x4::Perspective(0.9f, static_cast<f32>(kWidth) / static_cast<f32>(kHeight), 0.1f, 100.0f);
            context.viewMatrix = view;
            context.viewProjection = core::Float4x4::Mul(view, projection);
            context.previousViewProjection = context.viewProjection;
            context.cameraPosition = core::Float3(0.0f, 1.2f, 4.0f);
            context.ambientColor = core::Float3(0.08f, 0.08f, 0.1f);
            context.lights = core::Span<const LightRecord>(&sun, 1);
            context.colorFormat = static_cast<u32>(rhi::TextureFormat::RGBA16Float);

            rhi::Texture* output = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kWidth, kHeight, 1, 1,
                                                   rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* outputView = gpu.MakeView(output);
            u32 pickId = picks.Request(1, PickRect{236, 180, 1, 1});
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            for (u32 frame = 0; frame < 2; ++frame)
            {
                graph.BeginFrame(frame);
                graph.SetReferenceSize(kWidth, kHeight);
                picks.Update(0);
                renderer.Prepare(4, frame);
                rhi::CommandEncoder* encoder = gpu.Begin();
                renderer.UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&items, 1), encoder);
                core::Array<DrawPacket> depth, forward;
                SceneDrawContext prepass = context;
                prepass.passFlag = 1;
                renderer.DrawDepth(prepass, items, depth);
                renderer.Draw(context, items, forward);
                ASSERT_EQ(depth.Size(), 2u);
                ASSERT_EQ(forward.Size(), 2u);
                EXPECT_EQ(depth[0].instanceCount, 3u);
                EXPECT_EQ(forward[0].instanceCount, 3u);

                auto target = [&](const char* name, rhi::TextureFormat format, u32 usage) {
                    RenderGraphTextureDesc desc(static_cast<u32>(format), kWidth, kHeight);
                    desc.usage = usage;
                    return graph.CreateTexture(name, desc);
                };
                const u32 rt = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::Sampled;
                RenderGraphResource hdr = target("forward.hdr", rhi::TextureFormat::RGBA16Float, rt);
                RenderGraphResource normal = target("forward.normal", rhi::TextureFormat::RG16Float, rt);
                RenderGraphResource velocity = target("forward.velocity", rhi::TextureFormat::RG16Float, rt);
                RenderGraphResource material = target("forward.material", rhi::TextureFormat::RG8Unorm, rt);
                RenderGraphResource albedo = target("forward.albedo", rhi::TextureFormat::RGBA8Unorm, rt);
                RenderGraphResource depthTarget =
                    target("forward.depth", rhi::TextureFormat::Depth32Float, rhi::TextureUsage::DepthStencil);
                RenderGraphResource out =
                    graph.ImportTexture("view.output", output, outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                graph.AddPass("prepass", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    b.SetDepthAttachment(depthTarget, rhi::LoadOp::Clear, rhi::StoreOp::Store, 0.0f);
                    b.SetExecute([&depth](rhi::RenderPassEncoder& pass) { ReplayDrawPackets(pass, depth.AsSpan()); });
                });
                graph.AddPass("forward", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    b.SetColorAttachment(0, hdr, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.25f, 0.35f, 0.55f, 1.0f});
                    b.SetColorAttachment(1, normal, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
                    b.SetColorAttachment(2, velocity, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
                    b.SetColorAttachment(3, material, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
                    b.SetColorAttachment(4, albedo, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
                    b.SetDepthAttachment(depthTarget, rhi::LoadOp::Load, rhi::StoreOp::Store, 0.0f);
                    b.SetExecute([&forward](rhi::RenderPassEncoder& pass) { ReplayDrawPackets(pass, forward.AsSpan()); });
                });
                TonemapArgs tone;
                tone.scene = hdr;
                tone.target = out;
                tone.clear = true;
                tone.outputFormat = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
                tone.width = kWidth;
                tone.height = kHeight;
                tone.frameCounter = frame;
                tone.agx = true;
                ASSERT_TRUE(tonemap.DeclareArgs(graph, tone));
                PickContext pickContext{&renderer, items, context};
                picks.DeclareRequests(graph, 1, view, projection, kWidth, kHeight, static_cast<u32>(rhi::TextureFormat::Depth32Float),
                              0, &DrawPickIds, &pickContext, nullptr);
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                renderer.EndFrame();
                gpu.Run(encoder);
                graph.EndFrame();
            }
            picks.Update(0);
            PickResult result;
            ASSERT_TRUE(picks.TakeResult(pickId, result));
            EXPECT_TRUE(result.ok);
            EXPECT_EQ(result.hits.Size(), 1u);
            if (result.hits.Size() == 1)
            {
                EXPECT_EQ(result.hits[0].index, 7u);
                EXPECT_EQ(result.hits[0].generation, 3u);
            }

            std::vector<u8> rgba = gpu.ReadTexture(output, 0, kWidth, kHeight);
            std::string message;
            EXPECT_TRUE(rendertest::MatchesGolden("MeshLitScene", rgba, kWidth, kHeight, message)) << message;
            gpu.device->WaitIdle();
            gpu.device->DestroyTextureView(&outputView);
            gpu.device->DestroyTexture(&output);
            picks.ReleaseAll();
            tonemap.Release();
        }
        host.Shutdown();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    core::Float4x4 Scaled(core::Float4x4 m, f32 x, f32 y, f32 z)
    {
        m.m[0] *= x;
        m.m[5] *= y;
        m.m[10] *= z;
        return m;
    }

    // The sun's four cascades drawn with the shadow program into ShadowMaps' cascade map, then the
    // forward pass sampling it: the cube and the sphere throw their shadows on the slab.
    // The shadowed scene; with image-based lighting the procedural sky's environment is captured
    // in the first frame (the second only imports it), lights the surfaces and, sampled by the
    // sky pass, stands behind them.
    void RenderShadowedScene(vktest::Gpu& gpu, bool imageBasedLighting, const char* golden)
    {
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        {
            materials::MeshPipelineCache pipelines(host.System(), gpu.device, 2);
            materials::MaterialGpuCache materialCache;
            ASSERT_EQ(materialCache.Init(gpu.device, 2), 0);
            RenderObjectArgs args;
            args.device = gpu.device;
            args.shaders = host.System();
            args.framesInFlight = 2;
            args.meshStore = &pipelines;
            args.materialCache = &materialCache;
            MeshRenderer renderer(core::DefaultAllocator(), args);
            ASSERT_EQ(renderer.Init(), core::ErrorCode::Ok);
            ToneMappingPass tonemap(gpu.device, host.System(), 2);
            ASSERT_EQ(tonemap.Init(), core::ErrorCode::Ok);
            ShadowMaps maps(gpu.device, 2);
            maps.SetSizes(1024, 512);
            ImageBasedLighting ibl(gpu.device, host.System());
            EnvironmentSky sky(gpu.device, host.System(), 2);
            if (imageBasedLighting)
            {
                ASSERT_EQ(ibl.Init(), core::ErrorCode::Ok);
                ASSERT_EQ(sky.Init(), core::ErrorCode::Ok);
            }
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
            groundItem.transform = Scaled(Translation(0.0f, -0.6f, 0.0f), 8.0f, 0.2f, 8.0f);
            RenderItem* list[3] = {&groundItem, &cubeItem, &sphereItem};
            core::Span<RenderItem* const> items(list, 3);

            LightRecord sun;
            sun.direction = core::Float3::Normalized(core::Float3(-0.6f, -1.0f, -0.5f));
            sun.intensity = 3.0f;
            sun.type = 0.0f;
            sunShadow.sunDirection = sun.direction;
            scene.SetSunShadow(sunShadow);
            ViewConstants constants;
            constants.view = core::Float4x4::LookAt({0.0f, 2.2f, 4.5f}, {0.0f, -0.3f, 0.0f}, {0.0f, 1.0f, 0.0f});
            constants.projection = core::Float4x4::Perspective(0.9f, static_cast<f32>(kWidth) / static_cast<f32>(kHeight), 0.1f, 100.0f);
            constants.position = core::Float3(0.0f, 2.2f, 4.5f);
            constants.far = 100.0f;
            CascadeSet cascades = ComputeCascades(constants, sun.direction, 0.1f + 20.0f, maps.CascadeResolution(), 0.5f);
            ASSERT_TRUE(cascades.valid);
            SceneDrawContext context;
            context.viewMatrix = constants.view;
            context.viewProjection = core::Float4x4::Mul(constants.view, constants.projection);
            context.previousViewProjection = context.viewProjection;
            context.cameraPosition = constants.position;
            context.ambientColor = core::Float3(0.08f, 0.08f, 0.1f);
            context.lights = core::Span<const LightRecord>(&sun, 1);
            context.colorFormat = static_cast<u32>(rhi::TextureFormat::RGBA16Float);
            context.cascades = cascades;
            context.firstCascadeLayer = 0;

            rhi::Texture* output = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kWidth, kHeight, 1, 1,
                                                   rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* outputView = gpu.MakeView(output);
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            for (u32 frame = 0; frame < 2; ++frame)
            {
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
                    environment = ibl.Declare(scene, nullptr, sun.direction, graph);
                    ASSERT_NE(environment, nullptr);
                    EXPECT_EQ(graph.PassCount(), frame == 0 ? 62u : 0u) << "the BRDF table and the capture come only first";
                    context.environment.shBuffer = environment->shBuffer;
                    context.environment.prefiltered = environment->prefilteredView;
                    context.environment.brdf = ibl.BrdfView();
                    context.environment.maxPrefilteredLevel = ibl.MaxPrefilteredLevel();
                    context.environment.version = environment->version;
                    context.environment.present = true;
                }
                renderer.UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&items, 1), encoder);
                core::Array<DrawPacket> casters[CascadeSet::kCascades];
                for (u32 j = 0; j < CascadeSet::kCascades; ++j)
                {
                    SceneDrawContext shadow;
                    shadow.viewProjection = cascades.viewProjection[j];
                    shadow.depthFormat = maps.DepthFormat();
                    shadow.frameIndex = frame;
                    renderer.DrawDepth(shadow, items, casters[j]);
                }
                core::Array<DrawPacket> depth, forward;
                SceneDrawContext prepass = context;
                prepass.passFlag = 1;
                renderer.DrawDepth(prepass, items, depth);
                renderer.Draw(context, items, forward);

                RenderGraphResource cascadeHandle = maps.ImportCascadeMap(graph, frame);
                for (u32 j = 0; j < CascadeSet::kCascades; ++j)
                {
                    ShadowCascadePassSetup setup;
                    setup.cascadeMap = cascadeHandle;
                    setup.resolution = maps.CascadeResolution();
                    setup.cascadeLayer = j;
                    setup.cascadeIndex = j;
                    setup.context = &casters[j];
                    setup.draw = [](rhi::RenderPassEncoder& pass, const ShadowCascadePassSetup& s) {
                        ReplayDrawPackets(pass, static_cast<core::Array<DrawPacket>*>(s.context)->AsSpan());
                    };
                    AddShadowCascadePass(graph, "shadow.cascade", setup);
                }
                auto target = [&](const char* name, rhi::TextureFormat format, u32 usage) {
                    RenderGraphTextureDesc desc(static_cast<u32>(format), kWidth, kHeight);
                    desc.usage = usage;
                    return graph.CreateTexture(name, desc);
                };
                const u32 rt = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::Sampled;
                RenderGraphResource hdr = target("forward.hdr", rhi::TextureFormat::RGBA16Float, rt);
                RenderGraphResource normal = target("forward.normal", rhi::TextureFormat::RG16Float, rt);
                RenderGraphResource velocity = target("forward.velocity", rhi::TextureFormat::RG16Float, rt);
                RenderGraphResource material = target("forward.material", rhi::TextureFormat::RG8Unorm, rt);
                RenderGraphResource albedo = target("forward.albedo", rhi::TextureFormat::RGBA8Unorm, rt);
                RenderGraphResource depthTarget =
                    target("forward.depth", rhi::TextureFormat::Depth32Float, rhi::TextureUsage::DepthStencil);
                RenderGraphResource out =
                    graph.ImportTexture("view.output", output, outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                graph.AddPass("prepass", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    b.SetDepthAttachment(depthTarget, rhi::LoadOp::Clear, rhi::StoreOp::Store, 0.0f);
                    b.SetExecute([&depth](rhi::RenderPassEncoder& pass) { ReplayDrawPackets(pass, depth.AsSpan()); });
                });
                graph.AddPass("forward", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    b.SetColorAttachment(0, hdr, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.25f, 0.35f, 0.55f, 1.0f});
                    b.SetColorAttachment(1, normal, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
                    b.SetColorAttachment(2, velocity, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
                    b.SetColorAttachment(3, material, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
                    b.SetColorAttachment(4, albedo, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
                    b.SetDepthAttachment(depthTarget, rhi::LoadOp::Load, rhi::StoreOp::Store, 0.0f);
                    b.ReadTexture(cascadeHandle);
                    if (environment != nullptr)
                    {
                        b.ReadTexture(environment->prefilteredHandle);
                        b.ReadBuffer(environment->shHandle);
                        b.ReadTexture(ibl.BrdfHandle());
                    }
                    b.SetExecute([&forward](rhi::RenderPassEncoder& pass) { ReplayDrawPackets(pass, forward.AsSpan()); });
                });
                if (imageBasedLighting)
                {
                    SkyDeclare skyArgs;
                    skyArgs.color = hdr;
                    skyArgs.velocity = velocity;
                    skyArgs.depth = depthTarget;
                    skyArgs.colorFormat = static_cast<u32>(rhi::TextureFormat::RGBA16Float);
                    skyArgs.depthFormat = static_cast<u32>(rhi::TextureFormat::Depth32Float);
                    skyArgs.inverseViewProjection = core::Float4x4::Inverse(context.viewProjection);
                    skyArgs.previousViewProjection = context.viewProjection;
                    skyArgs.cameraPosition = constants.position;
                    skyArgs.sunDirection = sun.direction;
                    skyArgs.width = kWidth;
                    skyArgs.height = kHeight;
                    skyArgs.frameIndex = frame;
                    skyArgs.environment = environment;
                    sky.Declare(graph, skyArgs);
                }
                TonemapArgs tone;
                tone.scene = hdr;
                tone.target = out;
                tone.clear = true;
                tone.outputFormat = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
                tone.width = kWidth;
                tone.height = kHeight;
                tone.frameCounter = frame;
                ASSERT_TRUE(tonemap.DeclareArgs(graph, tone));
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
