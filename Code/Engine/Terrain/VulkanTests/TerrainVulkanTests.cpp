// The terrain renderer and its programs on the CPU Vulkan driver with the validation layer on: a
// code-made 129 x 129 hill with a hole, default textures, a sun with its shadow map, tone mapped
// and compared with a golden image; a GPU pick of a terrain pixel; and the frame after a
// "terrain" shader reload.
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Math/Math.h"
#include "Golden.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Frame/RenderView.h"
#include "Render/Frame/RenderViewDesc.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/GpuPickPass.h"
#include "Render/Passes/ToneMappingPass.h"
#include "Scene/Scene.h"
#include "Shaders/ShaderPack.h"
#include "Shaders/ShaderSystem.h"
#include "Shaders/ShaderSystemHost.h"
#include "Terrain/TerrainRenderer.h"
#include "Terrain/TerrainStorage.h"
#include "TerrainData/Heightfield.h"
#include "VkGpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace render;
using namespace terrain;

namespace
{
    constexpr u32 kWidth = 320;
    constexpr u32 kHeight = 240;
    constexpr u32 kShadowSize = 512;

    // A 48 m square: a 6 m hill off the centre, a ridge along x and a hole patch in front.
    core::Ref<Heightfield> HillField()
    {
        core::Ref<Heightfield> field = core::MakeRef<Heightfield>(core::DefaultAllocator(), 129, core::Float2(48.0f, 48.0f), 0.0f, 8.0f);
        for (i32 z = 0; z < 129; ++z)
            for (i32 x = 0; x < 129; ++x)
            {
                core::Float2 p = field->GridToLocal(static_cast<f32>(x), static_cast<f32>(z));
                f32 dx = p.x - 4.0f, dz = p.y + 6.0f;
                f32 hill = 6.0f * std::exp(-(dx * dx + dz * dz) / 60.0f);
                f32 ridge = 1.5f + 1.0f * std::sin(p.x * 0.3f) * std::cos(p.y * 0.2f);
                field->SetRawHeight(x, z, field->EncodeHeight(hill + ridge));
            }
        for (i32 z = 84; z <= 96; ++z)
            for (i32 x = 40; x <= 56; ++x)
                field->SetHole(x, z, true);
        return field;
    }

    struct PickContext
    {
        TerrainRenderer* renderer;
        core::Span<RenderItem* const> items;
        SceneDrawContext view;
    };

    void DrawPickIds(void* user, rhi::RenderPassEncoder* pass, const core::Float4x4& crop, const PickRect&, const RenderView*)
    {
        auto* pick = static_cast<PickContext*>(user);
        SceneDrawContext context = pick->view;
        context.viewProjection = crop;
        context.colorFormat = static_cast<u32>(rhi::TextureFormat::RG32Uint);
        context.passFlag = 1;
        core::Array<DrawPacket> packets;
        pick->renderer->DrawPick(context, pick->items, packets);
        ReplayDrawPackets(*pass, packets.AsSpan());
    }

    TEST(TerrainVulkan, AHillWithAHoleUnderTheSunMatchesItsGoldenAndPicks)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(TERRAIN_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        {
            DeferredDestroyQueue queue;
            queue.Init(gpu.device, 2);
            TerrainRenderer renderer(gpu.device, host.System(), 2);
            ASSERT_EQ(renderer.CreateStaticResources(), core::ErrorCode::Ok);
            renderer.SetDestroyQueue(&queue);
            renderer.SetId(0);
            ToneMappingPass tonemap(gpu.device, host.System(), 2);
            ASSERT_EQ(tonemap.Init(), core::ErrorCode::Ok);
            GpuPickPass picks(core::DefaultAllocator(), gpu.device, 1);

            // The terrain goes through its storage's extraction, as in a scene.
            scene::Scene scene(core::DefaultAllocator(), "terrain");
            TerrainSceneModule().setupScene(&scene);
            TerrainStorage* storage = scene.GetSystem<TerrainStorage>();
            scene::EntityHandle entity = scene.CreateEntity(core::Guid(7, 7), "Terrain");
            for (u32 i = 0; i < 6; ++i)
                entity = scene.CreateEntity(core::Guid(7, 8 + i), "Filler"); // index 6: a non-zero pick id
            core::Ref<TerrainResource> resource = core::MakeRef<TerrainResource>(core::DefaultAllocator());
            resource->heightfield.SetObject(HillField());
            storage->Add(entity).terrain.SetObject(resource);
            storage->Connect(gpu.device, renderer.Id(), &queue);
            ExtractFrame frame(core::DefaultAllocator());
            storage->Extract(frame);
            ASSERT_EQ(frame.Items().Size(), 1u);
            core::Span<RenderItem* const> items = frame.Items();

            // The camera and the sun's one cascade.
            ViewConstants constants;
            constants.view = core::Float4x4::LookAt({-6.0f, 16.0f, 30.0f}, {0.0f, 1.0f, -2.0f}, {0.0f, 1.0f, 0.0f});
            constants.projection =
                core::Float4x4::Perspective(0.9f, static_cast<f32>(kWidth) / static_cast<f32>(kHeight), 0.1f, 200.0f);
            constants.far = 200.0f;
            RenderView renderView;
            renderView.Setup(&frame, constants, RenderViewDesc(), 0, 0, kWidth, kHeight);
            LightRecord sun;
            sun.direction = core::Float3::Normalized(core::Float3(0.8f, -0.35f, -0.45f));
            sun.intensity = 3.0f;
            sun.type = 0.0f;
            core::Float3 eye(-sun.direction.x * 60.0f, -sun.direction.y * 60.0f, -sun.direction.z * 60.0f);
            core::Float4x4 lightView = core::Float4x4::LookAt(eye, {0, 0, 0}, {0, 1, 0});
            core::Float4x4 lightMatrix = core::Float4x4::Mul(lightView, core::Float4x4::Orthographic(72.0f, 72.0f, 1.0f, 140.0f));

            SceneDrawContext context = SceneDrawContext::ForView(&renderView, 0.0f, 0.0f);
            context.viewMatrix = constants.view;
            context.viewProjection = constants.ViewProjection();
            context.previousViewProjection = context.viewProjection;
            context.cameraPosition = core::Float3(-6.0f, 16.0f, 30.0f);
            context.ambientColor = core::Float3(0.12f, 0.13f, 0.16f);
            context.lights = core::Span<const LightRecord>(&sun, 1);
            context.colorFormat = static_cast<u32>(rhi::TextureFormat::RGBA16Float);
            context.depthFormat = static_cast<u32>(rhi::TextureFormat::Depth32Float);
            context.cascades.valid = true;
            for (u32 c = 0; c < CascadeSet::kCascades; ++c)
            {
                context.cascades.viewProjection[c] = lightMatrix;
                context.cascades.splitFar[c] = 1000.0f;
                context.cascades.texelSize[c] = 72.0f / kShadowSize;
            }
            context.cascades.sunNormalBias = 0.02f;
            context.cascades.sunDepthBias = 0.002f;
            context.cascades.fadeDistance = 1000.0f;

            rhi::Texture* shadowMap = gpu.MakeTexture(rhi::TextureFormat::Depth32Float, kShadowSize, kShadowSize, 1, 1,
                                                      rhi::TextureUsage::DepthStencil | rhi::TextureUsage::Sampled);
            rhi::TextureViewDesc attachmentDesc;
            attachmentDesc.format = rhi::TextureFormat::Depth32Float;
            attachmentDesc.dimension = rhi::TextureViewDimension::View2D;
            attachmentDesc.mipLevelCount = attachmentDesc.arrayLayerCount = 1;
            attachmentDesc.aspect = rhi::TextureAspect::DepthOnly;
            rhi::TextureView* shadowAttachment = nullptr;
            ASSERT_EQ(gpu.device->CreateTextureView(shadowMap, attachmentDesc, &shadowAttachment), rhi::ErrorCode::Ok);
            attachmentDesc.dimension = rhi::TextureViewDimension::View2DArray;
            rhi::TextureView* shadowSampled = nullptr;
            ASSERT_EQ(gpu.device->CreateTextureView(shadowMap, attachmentDesc, &shadowSampled), rhi::ErrorCode::Ok);

            rhi::Texture* output = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kWidth, kHeight, 1, 1,
                                                   rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* outputView = gpu.MakeView(output);
            // A pixel of the hill's slope in front of the camera.
            u32 pickId = picks.Request(1, PickRect{170, 120, 1, 1});
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            std::vector<u8> frames[3];
            for (u32 f = 0; f < 3; ++f)
            {
                if (f == 2)
                    host.System()->BumpRevision(shaders::ShaderNameHash("terrain")); // a reload: new pipelines
                queue.Tick();
                graph.BeginFrame(f % 2);
                graph.SetReferenceSize(kWidth, kHeight);
                picks.Update(0);
                renderer.Prepare(1, f % 2);
                rhi::CommandEncoder* encoder = gpu.Begin();
                renderer.DrawInstanced({}, encoder);
                renderer.SetShadowMap(shadowSampled, 1);
                core::Array<DrawPacket> shadow, depth, forward;
                SceneDrawContext shadowContext = context;
                // The camera's view picks the shadow pass's levels of detail too, so that the shadow
                // map holds the surface the colour pass draws.
                shadowContext.viewProjection = lightMatrix;
                shadowContext.passFlag = 0;
                renderer.DrawDepth(shadowContext, items, shadow);
                SceneDrawContext prepass = context;
                prepass.passFlag = 1;
                renderer.DrawDepth(prepass, items, depth);
                renderer.Draw(context, items, forward);
                ASSERT_FALSE(shadow.IsEmpty());
                ASSERT_FALSE(forward.IsEmpty());
                ASSERT_EQ(depth.Size(), forward.Size());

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
                RenderGraphResource depthTarget = target("forward.depth", rhi::TextureFormat::Depth32Float, rhi::TextureUsage::DepthStencil);
                RenderGraphResource shadowHandle =
                    graph.ImportTexture("shadow.map", shadowMap, shadowAttachment, u32(rhi::ResourceState::DepthRead), std::nullopt);
                RenderGraphResource out =
                    graph.ImportTexture("view.output", output, outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                graph.AddPass("shadow", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    b.SetDepthAttachment(shadowHandle, rhi::LoadOp::Clear, rhi::StoreOp::Store, 0.0f);
                    b.SetExecute([&shadow](rhi::RenderPassEncoder& pass) { ReplayDrawPackets(pass, shadow.AsSpan()); });
                });
                graph.AddPass("prepass", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    b.SetDepthAttachment(depthTarget, rhi::LoadOp::Clear, rhi::StoreOp::Store, 0.0f);
                    b.SetExecute([&depth](rhi::RenderPassEncoder& pass) { ReplayDrawPackets(pass, depth.AsSpan()); });
                });
                graph.AddPass("forward", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    b.ReadDepth(shadowHandle);
                    b.SetColorAttachment(0, hdr, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.3f, 0.42f, 0.6f, 1.0f});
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
                tone.frameCounter = f;
                tone.agx = true;
                ASSERT_TRUE(tonemap.DeclareArgs(graph, tone));
                PickContext pickContext{&renderer, items, context};
                if (f == 0)
                    picks.DeclareRequests(graph, 1, constants.view, constants.projection, kWidth, kHeight,
                                          static_cast<u32>(rhi::TextureFormat::Depth32Float), 0, &DrawPickIds, &pickContext, nullptr);
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                renderer.EndFrame();
                gpu.Run(encoder);
                graph.EndFrame();
                frames[f] = gpu.ReadTexture(output, 0, kWidth, kHeight);
            }
            picks.Update(0);
            PickResult result;
            ASSERT_TRUE(picks.TakeResult(pickId, result));
            EXPECT_TRUE(result.ok);
            ASSERT_EQ(result.hits.Size(), 1u);
            EXPECT_EQ(result.hits[0].index, entity.index);
            EXPECT_EQ(result.hits[0].generation, entity.generation);

            std::string message;
            EXPECT_TRUE(rendertest::MatchesGolden("TerrainHill", frames[1], kWidth, kHeight, message)) << message;
            EXPECT_TRUE(rendertest::MatchesGolden("TerrainHill", frames[2], kWidth, kHeight, message)) << message;
            // The terrain covers the middle of the image with something other than the sky.
            const u8* middle = &frames[1][(120 * kWidth + 160) * 4];
            const u8* corner = &frames[1][(2 * kWidth + 2) * 4];
            EXPECT_NE(std::memcmp(middle, corner, 3), 0);

            gpu.device->WaitIdle();
            storage->Disconnect();
            queue.Flush();
            gpu.device->DestroyTextureView(&shadowAttachment);
            gpu.device->DestroyTextureView(&shadowSampled);
            gpu.device->DestroyTexture(&shadowMap);
            gpu.device->DestroyTextureView(&outputView);
            gpu.device->DestroyTexture(&output);
            picks.ReleaseAll();
            tonemap.Release();
        }
        host.Shutdown();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }
} // namespace
