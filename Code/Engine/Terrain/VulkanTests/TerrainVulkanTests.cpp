// The terrain renderer and its programs on the CPU Vulkan driver with the validation layer on: a
// code-made 129 x 129 hill with a hole, default textures, a sun with its shadow map, tone mapped
// and compared with a golden image; a terrain pixel's depth read back; a GPU pick of a terrain
// pixel; and the frame after a "terrain" shader reload. Then grass cards over the same hill, drawn
// by the mesh renderer from the vegetation extraction's instanced items: near, and from a camera
// far enough back that the grass is in its fade band.
#include "Assets/StaticMesh.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Math/Math.h"
#include "Golden.h"
#include "Materials/MaterialGpuCache.h"
#include "Materials/MaterialTemplates.h"
#include "Materials/MeshPipelineCache.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Frame/RenderView.h"
#include "Render/Frame/RenderViewDesc.h"
#include "Render/Extract/InstancedExtract.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Mesh/MeshRenderer.h"
#include "Render/Passes/GpuPickPass.h"
#include "Render/Passes/ToneMappingPass.h"
#include "Scene/Scene.h"
#include "Shaders/ShaderPack.h"
#include "Shaders/ShaderSystem.h"
#include "Shaders/ShaderSystemHost.h"
#include "Terrain/TerrainRenderer.h"
#include "Terrain/TerrainStorage.h"
#include "Terrain/VegetationStorage.h"
#include "TerrainData/Heightfield.h"
#include "VkGpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace render;
using namespace terrain;

namespace
{
    // Validation's reports of a vertex output the fragment program does not read.
    std::string Unconsumed(const vktest::Messages& messages)
    {
        // Joins the matching texts rather than counting them, so a failed comparison with the
        // empty string prints the reports themselves. An empty result means no message contained
        // the marker.
        std::string unread;
        for (const std::string& text : messages.texts)
            if (text.find("OutputNotConsumed") != std::string::npos)
                unread += text + "\n";
        return unread;
    }

    // The output, the graph's transient targets, the camera's aspect ratio and the image
    // comparisons all use this size, and the pixel coordinates in the tests (170, 120 and the
    // image's middle) are picked for it. Changing it invalidates the golden images too.
    constexpr u32 kWidth = 320;
    constexpr u32 kHeight = 240;
    // Also sets the cascade texel size in HillView, 72 m / 512 = 0.140625 m, so the map and the
    // bias inputs stay in step when this changes.
    constexpr u32 kShadowSize = 512;

    // A 48 m square: a 6 m hill off the centre, a ridge along x and a hole patch in front.
    core::Ref<Heightfield> HillField()
    {
        // 129 samples make 128 intervals, so the grid spacing is 48 / 128 = 0.375 m. Heights are
        // encoded in the range 0 to 8, which the sum below has to stay within.
        core::Ref<Heightfield> field = core::MakeRef<Heightfield>(core::DefaultAllocator(), 129, core::Float2(48.0f, 48.0f), 0.0f, 8.0f);
        for (i32 z = 0; z < 129; ++z)
            for (i32 x = 0; x < 129; ++x)
            {
                core::Float2 p = field->GridToLocal(static_cast<f32>(x), static_cast<f32>(z));
                // Offsets from the hill's top at local (4, -6). The signs differ because the
                // centre's second coordinate is negative.
                f32 dx = p.x - 4.0f, dz = p.y + 6.0f;
                // A Gaussian bump: 6 m at the centre, and 6 / e, about 2.2 m, at sqrt(60), about
                // 7.7 m away.
                f32 hill = 6.0f * std::exp(-(dx * dx + dz * dz) / 60.0f);
                // Varies between 0.5 and 2.5 m, so the ground never reaches the bottom of the
                // range. At the hill's centre it is 1.5 + sin(1.2) * cos(-1.2), about 1.84, which
                // makes a total of about 7.84 m, just under the 8 m top. Raising either term needs
                // a larger range in the constructor above.
                f32 ridge = 1.5f + 1.0f * std::sin(p.x * 0.3f) * std::cos(p.y * 0.2f);
                field->SetRawHeight(x, z, field->EncodeHeight(hill + ridge));
            }
        // Both bounds are inclusive: 13 rows of 17 samples, 221 in all. The heights written above
        // stay in place; just the hole flag is added.
        for (i32 z = 84; z <= 96; ++z)
            for (i32 x = 40; x <= 56; ++x)
                field->SetHole(x, z, true);
        return field;
    }

    // The sun and its one orthographic cascade over the whole hill.
    struct HillSun
    {
        HillSun()
        {
            // The direction in which the light travels, so y is negative. After normalising, y is
            // about -0.36, a sun some 21 degrees above the horizon, low enough for the hill to
            // cast a long shadow.
            light.direction = core::Float3::Normalized(core::Float3(0.8f, -0.35f, -0.45f));
            light.intensity = 3.0f;
            light.type = 0.0f;
            // Steps back 60 m against the light from the origin, to about (-49, 21, 27), so that
            // the whole field lies in front of the shadow camera.
            core::Float3 eye(-light.direction.x * 60.0f, -light.direction.y * 60.0f, -light.direction.z * 60.0f);
            // View first, then projection. The 72 m extent covers the field's diagonal, 48 *
            // sqrt(2) or about 68 m, whichever way the sun turns. Ground within 34 m of the origin
            // lies roughly 26 to 94 m from the eye, inside the 1 to 140 m depth range.
            matrix = core::Float4x4::Mul(core::Float4x4::LookAt(eye, {0, 0, 0}, {0, 1, 0}),
                                         core::Float4x4::Orthographic(72.0f, 72.0f, 1.0f, 140.0f));
        }
        LightRecord light;
        core::Float4x4 matrix;
    };

    // The camera at `eye` looking at the hill, set up on `renderView`, and the draw context of it.
    SceneDrawContext HillView(ExtractFrame& frame, core::Float3 eye, const HillSun& sun, RenderView& renderView,
                              ViewConstants& constants)
    {
        // The target is a fixed point, so moving the eye changes distance and angle but keeps the
        // hill in the picture.
        constants.view = core::Float4x4::LookAt(eye, {0.0f, 1.0f, -2.0f}, {0.0f, 1.0f, 0.0f});
        constants.projection = core::Float4x4::Perspective(0.9f, static_cast<f32>(kWidth) / static_cast<f32>(kHeight), 0.1f, 200.0f);
        // Has to repeat the far distance given to the projection above, as the two are set
        // separately.
        constants.far = 200.0f;
        renderView.Setup(&frame, constants, RenderViewDesc(), 0, 0, kWidth, kHeight);
        // The context keeps a pointer to the view, and the view was set up with a pointer to the
        // frame, so the caller has to keep both alive while it draws with the returned context.
        SceneDrawContext context = SceneDrawContext::ForView(&renderView, 0.0f, 0.0f);
        context.viewMatrix = constants.view;
        context.viewProjection = constants.ViewProjection();
        // Last frame's matrix equals this one's, so the camera has no motion and a picture does
        // not depend on the frame before it.
        context.previousViewProjection = context.viewProjection;
        context.cameraPosition = eye;
        context.ambientColor = core::Float3(0.12f, 0.13f, 0.16f);
        // A span over the caller's HillSun, not a copy: the sun must outlive every context made
        // from it. Both tests declare it outside their frame loops.
        context.lights = core::Span<const LightRecord>(&sun.light, 1);
        // The two formats must agree with the forward.hdr and forward.depth targets in
        // DeclareHillPasses, because a Vulkan pipeline has to match the attachments it draws into.
        context.colorFormat = static_cast<u32>(rhi::TextureFormat::RGBA16Float);
        context.depthFormat = static_cast<u32>(rhi::TextureFormat::Depth32Float);
        context.cascades.valid = true;
        // Every cascade gets the same matrix, since there is one shadow map. A split distance of
        // 1000 lies beyond the camera's 200 m far plane, so no visible depth passes even the first
        // split.
        for (u32 c = 0; c < CascadeSet::kCascades; ++c)
        {
            context.cascades.viewProjection[c] = sun.matrix;
            context.cascades.splitFar[c] = 1000.0f;
            // World size of one shadow texel: the 72 m orthographic width over 512 texels. It must
            // follow the extent used in HillSun.
            context.cascades.texelSize[c] = 72.0f / kShadowSize;
        }
        context.cascades.sunNormalBias = 0.02f;
        context.cascades.sunDepthBias = 0.002f;
        // Also past the far plane, so shadows do not fade with distance anywhere in the picture.
        context.cascades.fadeDistance = 1000.0f;
        return context;
    }

    // The sun's shadow map, its attachment and its sampled array view; and the tone-mapped output.
    struct HillTargets
    {
        explicit HillTargets(vktest::Gpu& gpu) : gpu(gpu)
        {
            // One texture with both usages: the shadow pass writes it as a depth attachment and
            // the forward pass samples it later in the same frame.
            shadowMap = gpu.MakeTexture(rhi::TextureFormat::Depth32Float, kShadowSize, kShadowSize, 1, 1,
                                        rhi::TextureUsage::DepthStencil | rhi::TextureUsage::Sampled);
            rhi::TextureViewDesc desc;
            desc.format = rhi::TextureFormat::Depth32Float;
            desc.dimension = rhi::TextureViewDimension::View2D;
            desc.mipLevelCount = desc.arrayLayerCount = 1;
            desc.aspect = rhi::TextureAspect::DepthOnly;
            // EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the
            // function and cannot be used in a constructor.
            EXPECT_EQ(gpu.device->CreateTextureView(shadowMap, desc, &shadowAttachment), rhi::ErrorCode::Ok);
            // The same description with just the dimension changed: the renderers are handed an
            // array view, while the attachment is a plain 2D one. The single layer is shared by
            // both.
            desc.dimension = rhi::TextureViewDimension::View2DArray;
            EXPECT_EQ(gpu.device->CreateTextureView(shadowMap, desc, &shadowSampled), rhi::ErrorCode::Ok);
            // CopySrc lets the tests read the finished picture back to the CPU.
            output = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kWidth, kHeight, 1, 1,
                                     rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            outputView = gpu.MakeView(output);
        }
        // Views go before the textures they refer to. Nothing here waits for the GPU, so the tests
        // call WaitIdle before this object leaves scope.
        ~HillTargets()
        {
            gpu.device->DestroyTextureView(&shadowAttachment);
            gpu.device->DestroyTextureView(&shadowSampled);
            gpu.device->DestroyTexture(&shadowMap);
            gpu.device->DestroyTextureView(&outputView);
            gpu.device->DestroyTexture(&output);
        }
        // Held by reference for the destructor, so the Gpu must outlive the targets.
        vktest::Gpu& gpu;
        rhi::Texture* shadowMap = nullptr;
        rhi::TextureView* shadowAttachment = nullptr;
        rhi::TextureView* shadowSampled = nullptr;
        rhi::Texture* output = nullptr;
        rhi::TextureView* outputView = nullptr;
    };

    // The packets of one frame, by pass.
    struct HillPackets
    {
        // The graph's callbacks refer to these arrays and do not copy them, so a HillPackets has
        // to stay alive and unchanged from DeclareHillPasses until graph.Execute returns.
        core::Array<DrawPacket> shadow, depth, forward;
    };

    // The shadow, depth and forward passes and the tone mapping into the output; the depth target.
    RenderGraphResource DeclareHillPasses(RenderGraph& graph, HillTargets& targets, HillPackets& packets, ToneMappingPass& tonemap,
                                          u32 frameCounter)
    {
        // All transient targets share the output's size, as attachments of one pass cover the same
        // area. Only name, format and usage differ.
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
        // CopySrc is there for the first test's depth readback, which copies a pixel out of this
        // target after the forward pass.
        RenderGraphResource depthTarget = target("forward.depth", rhi::TextureFormat::Depth32Float,
                                                 rhi::TextureUsage::DepthStencil | rhi::TextureUsage::CopySrc);
        RenderGraphResource shadowHandle = graph.ImportTexture("shadow.map", targets.shadowMap, targets.shadowAttachment,
                                                               u32(rhi::ResourceState::DepthRead), std::nullopt);
        RenderGraphResource out =
            graph.ImportTexture("view.output", targets.output, targets.outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
        // The inner callback runs from graph.Execute, after this function has returned, so it
        // captures only the packets, which the caller owns. The handles are locals and are used
        // just while the pass is being declared.
        graph.AddPass("shadow", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            // Depth is reversed, so clearing to 0 means farthest away and any drawn surface is
            // nearer than the clear value. The prepass clears to the same value.
            b.SetDepthAttachment(shadowHandle, rhi::LoadOp::Clear, rhi::StoreOp::Store, 0.0f);
            b.SetExecute([&packets](rhi::RenderPassEncoder& pass) { ReplayDrawPackets(pass, packets.shadow.AsSpan()); });
        });
        graph.AddPass("prepass", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetDepthAttachment(depthTarget, rhi::LoadOp::Clear, rhi::StoreOp::Store, 0.0f);
            b.SetExecute([&packets](rhi::RenderPassEncoder& pass) { ReplayDrawPackets(pass, packets.depth.AsSpan()); });
        });
        graph.AddPass("forward", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            // Declares the dependency on the shadow pass, so the graph knows the map is read here
            // and can order the passes and move the texture to a readable state.
            b.ReadDepth(shadowHandle);
            // The sky colour. Pixels that no packet covers, around the terrain and through its
            // hole, keep it up to the tone mapping.
            b.SetColorAttachment(0, hdr, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.3f, 0.42f, 0.6f, 1.0f});
            b.SetColorAttachment(1, normal, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
            b.SetColorAttachment(2, velocity, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
            b.SetColorAttachment(3, material, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
            b.SetColorAttachment(4, albedo, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 0.0f});
            // Loads what the prepass stored instead of clearing. Anything drawn in the forward
            // pass should therefore be in the depth packets as well, which is why the callers fill
            // both lists from the same items.
            b.SetDepthAttachment(depthTarget, rhi::LoadOp::Load, rhi::StoreOp::Store, 0.0f);
            b.SetExecute([&packets](rhi::RenderPassEncoder& pass) { ReplayDrawPackets(pass, packets.forward.AsSpan()); });
        });
        TonemapArgs tone;
        // Tone mapping reads the HDR colour and writes the 8-bit output, the image that the golden
        // comparisons use.
        tone.scene = hdr;
        tone.target = out;
        tone.clear = true;
        tone.outputFormat = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
        tone.width = kWidth;
        tone.height = kHeight;
        tone.frameCounter = frameCounter;
        tone.agx = true;
        // A failure is recorded but the function goes on, since a fatal assertion cannot be used
        // in a function that returns a value.
        EXPECT_TRUE(tonemap.DeclareArgs(graph, tone));
        return depthTarget;
    }

    // What DrawPickIds needs, passed through the pick pass as an untyped pointer. The view is a
    // copy, but the renderer and the items are borrowed, so they and this struct must last until
    // the graph has executed.
    struct PickContext
    {
        TerrainRenderer* renderer;
        core::Span<RenderItem* const> items;
        SceneDrawContext view;
    };

    // Called back by the pick pass with its render pass already open. It draws the same items as
    // the camera's frame but through the crop matrix it is given, starting from a copy of the view
    // so that the shared context stays unchanged.
    void DrawPickIds(void* user, rhi::RenderPassEncoder* pass, const core::Float4x4& crop, const PickRect&, const RenderView*)
    {
        auto* pick = static_cast<PickContext*>(user);
        SceneDrawContext context = pick->view;
        context.viewProjection = crop;
        // Replaces the HDR format of the camera's context: identifiers are written as two unsigned
        // integers, and the pipeline must match that target.
        context.colorFormat = static_cast<u32>(rhi::TextureFormat::RG32Uint);
        context.passFlag = 1;
        // Can be local because the packets are replayed before the function returns, unlike those
        // of the graph's deferred passes.
        core::Array<DrawPacket> packets;
        pick->renderer->DrawPick(context, pick->items, packets);
        ReplayDrawPackets(*pass, packets.AsSpan());
    }

    // Renders three frames of one extracted terrain. Frame 0 also carries the pick, frame 1 is the
    // settled picture, and frame 2 follows a shader reload; frames 1 and 2 must match the same
    // golden image.
    TEST(TerrainVulkan, AHillWithAHoleUnderTheSunMatchesItsGoldenAndPicks)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(TERRAIN_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        {
            // The inner block makes everything built on the shader system go out of scope before
            // host.Shutdown runs below. The queue is declared first and so is destroyed last of
            // them.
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
            // The handle is overwritten on each pass, so the terrain component goes on the last
            // filler and not on the entity named Terrain. The pick must later return this handle's
            // index and generation.
            for (u32 i = 0; i < 6; ++i)
                entity = scene.CreateEntity(core::Guid(7, 8 + i), "Filler"); // index 6: a non-zero pick id
            core::Ref<TerrainResource> resource = core::MakeRef<TerrainResource>(core::DefaultAllocator());
            resource->heightfield.SetObject(HillField());
            storage->Add(entity).terrain.SetObject(resource);
            storage->Connect(gpu.device, renderer.Id(), &queue);
            ExtractFrame frame(core::DefaultAllocator());
            // Extracted once for all three frames. The items are borrowed from this frame, so it
            // has to outlive the loop.
            storage->Extract(frame);
            ASSERT_EQ(frame.Items().Size(), 1u);
            core::Span<RenderItem* const> items = frame.Items();

            // The camera and the sun's one cascade.
            HillSun sun;
            ViewConstants constants;
            RenderView renderView;
            SceneDrawContext context = HillView(frame, core::Float3(-6.0f, 16.0f, 30.0f), sun, renderView, constants);
            HillTargets targets(gpu);
            // A pixel of the hill's slope in front of the camera.
            u32 pickId = picks.Request(1, PickRect{170, 120, 1, 1});
            // Holds one full row of the copy's 256-byte stride, though a single 4-byte depth value
            // is written to it.
            rhi::Buffer* depthReadback = gpu.MakeBuffer(256, rhi::BufferUsage::CopyDst, rhi::MemoryUsage::GpuToCpu);
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            std::vector<u8> frames[3];
            for (u32 f = 0; f < 3; ++f)
            {
                // Done before Prepare and the draw calls, so that frame 2 collects its packets
                // after the revision has changed.
                if (f == 2)
                    host.System()->BumpRevision(shaders::ShaderNameHash("terrain")); // a reload: new pipelines
                queue.Tick();
                // The slot alternates 0, 1, 0, matching the two frames in flight that the queue,
                // renderer and graph were created with. The graph and the renderer have to be
                // given the same slot.
                graph.BeginFrame(f % 2);
                graph.SetReferenceSize(kWidth, kHeight);
                picks.Update(0);
                renderer.Prepare(1, f % 2);
                rhi::CommandEncoder* encoder = gpu.Begin();
                // Runs on the bare encoder, before the graph opens its render passes on the same
                // one.
                renderer.DrawInstanced({}, encoder);
                renderer.SetShadowMap(targets.shadowSampled, 1);
                HillPackets packets;
                SceneDrawContext shadowContext = context;
                // The camera's view picks the shadow pass's levels of detail too, so that the shadow
                // map holds the surface the colour pass draws.
                shadowContext.viewProjection = sun.matrix;
                // Shadow draws use 0 here and the camera's prepass uses 1; each works on its own
                // copy of the context, which the forward pass needs unchanged.
                shadowContext.passFlag = 0;
                renderer.DrawDepth(shadowContext, items, packets.shadow);
                SceneDrawContext prepass = context;
                prepass.passFlag = 1;
                renderer.DrawDepth(prepass, items, packets.depth);
                renderer.Draw(context, items, packets.forward);
                ASSERT_FALSE(packets.shadow.IsEmpty());
                ASSERT_FALSE(packets.forward.IsEmpty());
                // The forward pass loads the prepass depth, so each forward packet should have its
                // counterpart there. Different counts would mean the two draws chose different
                // sets of patches.
                ASSERT_EQ(packets.depth.Size(), packets.forward.Size());
                RenderGraphResource depthTarget = DeclareHillPasses(graph, targets, packets, tonemap, f);
                // The depth of one terrain pixel, read back: reverse depth, so the far plane is 0.
                graph.AddPass("depth.readback", RenderGraphPassType::Encoder, [&](RenderGraphPassBuilder& b) {
                    // No later pass reads the buffer, so the graph would see the copy as useless
                    // and could drop it without SetNeverCull. The handle and buffer pointer are
                    // captured by value, and the texture is looked up only when the callback runs.
                    b.CopyFrom(depthTarget).SetNeverCull().SetEncoderExecute([&graph, depthTarget, depthReadback](rhi::CommandEncoder& encoder) {
                        rhi::BufferTextureCopy region;
                        region.bytesPerRow = 256;
                        region.rowsPerImage = 1;
                        region.originX = 170;
                        region.originY = 120;
                        region.width = region.height = region.depth = 1;
                        encoder.copyTextureToBuffer(graph.TextureOf(depthTarget), depthReadback, region);
                    });
                });
                // Declared outside the condition below so that it is still alive when
                // graph.Execute calls DrawPickIds.
                PickContext pickContext{&renderer, items, context};
                if (f == 0)
                    picks.DeclareRequests(graph, 1, constants.view, constants.projection, kWidth, kHeight,
                                          static_cast<u32>(rhi::TextureFormat::Depth32Float), 0, &DrawPickIds, &pickContext, nullptr);
                // Records the passes into the encoder; the work is submitted afterwards by
                // gpu.Run, and only then can the output be read.
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                renderer.EndFrame();
                gpu.Run(encoder);
                graph.EndFrame();
                frames[f] = gpu.ReadTexture(targets.output, 0, kWidth, kHeight);
            }
            // One more update after the last submission collects the finished pick, so TakeResult
            // can hand it over.
            picks.Update(0);
            PickResult result;
            ASSERT_TRUE(picks.TakeResult(pickId, result));
            EXPECT_TRUE(result.ok);
            ASSERT_EQ(result.hits.Size(), 1u);
            EXPECT_EQ(result.hits[0].index, entity.index);
            EXPECT_EQ(result.hits[0].generation, entity.generation);

            // The buffer is overwritten in each frame, so this is frame 2's value. With the near
            // plane at 0.1 m and the far one at 200 m, reverse depth some 36 m away is only about
            // 0.002; a small positive number is the expected result.
            f32 depth = 0.0f;
            std::memcpy(&depth, depthReadback->Map(), 4);
            depthReadback->Unmap();
            EXPECT_GT(depth, 0.0f); // nearer than the far plane
            EXPECT_LE(depth, 1.0f);

            std::string message;
            EXPECT_TRUE(rendertest::MatchesGolden("TerrainHill", frames[1], kWidth, kHeight, message)) << message;
            EXPECT_TRUE(rendertest::MatchesGolden("TerrainHill", frames[2], kWidth, kHeight, message)) << message;
            // The terrain covers the middle of the image with something other than the sky.
            const u8* middle = &frames[1][(120 * kWidth + 160) * 4];
            // Byte offset of pixel (2, 2) in tightly packed rows of four bytes: (2 * 320 + 2) * 4
            // = 2568.
            const u8* corner = &frames[1][(2 * kWidth + 2) * 4];
            // Compares red, green and blue and leaves out alpha.
            EXPECT_NE(std::memcmp(middle, corner, 3), 0);

            // The GPU must be done before anything is freed. Disconnecting the storage comes
            // before the flush, so that whatever it retires through the queue is destroyed by it.
            gpu.device->WaitIdle();
            storage->Disconnect();
            queue.Flush();
            gpu.device->DestroyBuffer(&depthReadback);
            picks.ReleaseAll();
            tonemap.Release();
        }
        host.Shutdown();
        // Counted after the teardown, so validation errors raised while destroying objects fail
        // the test too.
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
        // Every vertex output of the colour, depth (with and without holes) and pick pipelines is read.
        EXPECT_EQ(Unconsumed(gpu.messages), "");
    }
    // A grass card: two quads crossed at right angles, 1.2 m wide and 1 m tall from the ground up,
    // each with its back face too so it shows from every side.
    void MakeGrassCard(assets::StaticMesh& card)
    {
        // Two directions times two sides gives four quads, 16 vertices and 24 indices. The sides
        // cannot share vertices because their normals are opposite.
        const core::Float3 acrosses[] = {{1, 0, 0}, {0, 0, 1}};
        for (const core::Float3& across : acrosses)
            for (f32 side : {1.0f, -1.0f})
            {
                // Taken before the quad's vertices are added, as its indices are relative to this.
                // For the second quad it is 4, and the back order becomes 4, 5, 6, 4, 6, 7.
                const u32 first = card.VertexCount();
                // The first number is in half widths, so 0.6 * -1 to 0.6 * 1 gives the 1.2 m; the
                // second is the height in metres.
                const f32 corners[4][2] = {{-1, 0}, {1, 0}, {1, 1}, {-1, 1}};
                for (const auto& corner : corners)
                {
                    assets::MeshVertex vertex;
                    vertex.position = core::Float3(0.6f * corner[0] * across.x, corner[1], 0.6f * corner[0] * across.z);
                    // Horizontal and at right angles to the quad: across (1, 0, 0) gives (0, 0,
                    // -1) on the first side and (0, 0, 1) on the other.
                    vertex.normal = core::Float3(across.z * side, 0.0f, -across.x * side);
                    vertex.tangent = across;
                    // V runs downwards: the ground corners get 1 and the top corners 0, so a
                    // texture stands upright on the card.
                    vertex.uv = core::Float2(0.5f * (corner[0] + 1.0f), 1.0f - corner[1]);
                    card.m_vertices.PushBack(vertex);
                }
                // The two orders wind in opposite directions, each agreeing with its side's
                // normal: for the quad along x, corners 0, 2, 1 turn around -z, which is the
                // normal when side is 1.
                const u32 front[] = {0u, 2u, 1u, 0u, 3u, 2u};
                const u32 back[] = {0u, 1u, 2u, 0u, 2u, 3u};
                const u32 at = card.m_indices.Count();
                card.m_indices.Resize(at + 6);
                for (u32 i = 0; i < 6; ++i)
                    card.m_indices.Set(at + i, first + (side > 0.0f ? front : back)[i]);
            }
        // Comes last because the bounds depend on all the vertices.
        card.ComputeBounds();
    }

    // One grass picture: its golden and where the camera stands.
    struct GrassShot
    {
        const char* golden;
        core::Float3 eye;
    };

    // Draws four frames, two per camera, with the terrain and mesh renderers filling the same
    // packet lists. Besides the two golden images it compares how many grass instances were drawn
    // with how many the chunks hold.
    TEST(TerrainVulkan, GrassOverTheHillMatchesItsGoldenNearAndInItsFadeBand)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(TERRAIN_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        {
            DeferredDestroyQueue queue;
            queue.Init(gpu.device, 2);
            TerrainRenderer terrainRenderer(gpu.device, host.System(), 2);
            ASSERT_EQ(terrainRenderer.CreateStaticResources(), core::ErrorCode::Ok);
            terrainRenderer.SetDestroyQueue(&queue);
            terrainRenderer.SetId(0);
            // The mesh renderer is given pointers to this cache and the next, so both are declared
            // before it and outlive it.
            materials::MeshPipelineCache pipelines(host.System(), gpu.device, 2);
            materials::MaterialGpuCache materialCache;
            ASSERT_EQ(materialCache.Init(gpu.device, 2), 0);
            RenderObjectArgs args;
            args.device = gpu.device;
            args.shaders = host.System();
            args.framesInFlight = 2;
            args.meshStore = &pipelines;
            args.materialCache = &materialCache;
            // Destroyed before the queue's last flush, which its buffers retire through.
            auto meshes = std::make_unique<MeshRenderer>(core::DefaultAllocator(), args);
            MeshRenderer& meshRenderer = *meshes;
            ASSERT_EQ(meshRenderer.Init(), core::ErrorCode::Ok);
            meshRenderer.SetDestroyQueue(&queue);
            // Must differ from the terrain renderer's 0: the frame loop sorts the extracted items
            // by this id.
            meshRenderer.SetId(1);
            ToneMappingPass tonemap(gpu.device, host.System(), 2);
            ASSERT_EQ(tonemap.Init(), core::ErrorCode::Ok);

            // The hill with one uniform grass layer on the terrain's entity, fading out from 30 m
            // to 100 m from the camera.
            scene::Scene scene(core::DefaultAllocator(), "grass");
            TerrainSceneModule().setupScene(&scene);
            VegetationSceneModule().setupScene(&scene);
            TerrainStorage* terrains = scene.GetSystem<TerrainStorage>();
            TerrainVegetationStorage* vegetation = scene.GetSystem<TerrainVegetationStorage>();
            scene::EntityHandle entity = scene.CreateEntity(core::Guid(7, 7), "Terrain");
            core::Ref<TerrainResource> resource = core::MakeRef<TerrainResource>(core::DefaultAllocator());
            resource->heightfield.SetObject(HillField());
            terrains->Add(entity).terrain.SetObject(resource);
            core::Ref<assets::StaticMesh> card = core::MakeRef<assets::StaticMesh>(core::DefaultAllocator());
            MakeGrassCard(*card);
            core::Ref<materials::Material> green =
                materials::BuildPbrTemplate("grass", core::Color(0.35f, 0.62f, 0.22f, 1.0f), 0.0f, 0.8f, "forward");
            green->Key().cullMode = 0;
            ProceduralVegetationLayer grass;
            grass.mesh.SetObject(card);
            grass.materials.EmplaceBack().SetObject(green);
            grass.placement = VegetationPlacement::Uniform;
            // Taken per square metre, 48 * 48 * 0.6 is about 1382 plants before the slope limit
            // and the hole remove any, which leaves room above the 1000 that the test asks for.
            grass.density = 0.6f;
            grass.maxSlopeDegrees = 60.0f;
            grass.fadeStart = 30.0f;
            grass.fadeEnd = 100.0f;
            // The layer is moved into the component, so every setting has to be made before this
            // line.
            vegetation->Add(entity).proceduralLayers.PushBack(std::move(grass));
            vegetation->SetMeshRendererId(meshRenderer.Id());
            // A generous budget, so that chunks are not left unbuilt when the second frame of a
            // shot is compared; the held totals of the two shots must also come out equal.
            vegetation->SetChunkBuildsPerExtract(64);
            terrains->Connect(gpu.device, terrainRenderer.Id(), &queue);

            HillTargets targets(gpu);
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            HillSun sun;

            // The second eye is about 82 m from the field's origin, well inside the layer's 30 to
            // 100 m fade band.
            const GrassShot shots[] = {{"TerrainGrass", {-6.0f, 16.0f, 30.0f}}, {"TerrainGrassFading", {-14.0f, 36.0f, 72.0f}}};
            u32 drawn[2] = {0, 0}, held[2] = {0, 0};
            // Runs on across both cameras, 0 to 3, so the frame slots keep alternating and are not
            // reused out of turn when the camera changes.
            u32 frameIndex = 0;
            for (u32 s = 0; s < 2; ++s)
            {
                const GrassShot& shot = shots[s];
                std::vector<u8> image;
                // The second frame of each camera is compared: the first uploads the instances.
                for (u32 repeat = 0; repeat < 2; ++repeat, ++frameIndex)
                {
                    ExtractFrame frame(core::DefaultAllocator());
                    // Set before the extraction, because the fade depends on the distance from the
                    // camera and the instance counts are settled while extracting.
                    frame.SetCameraPosition(shot.eye);
                    terrains->Extract(frame);
                    vegetation->Extract(frame);
                    std::vector<RenderItem*> terrainItems, grassItems;
                    // Reset in each frame, so the checks after the loop see the counts of each
                    // camera's second frame and not a sum of both.
                    drawn[s] = held[s] = 0;
                    for (RenderItem* item : frame.Items())
                    {
                        // Only the vegetation was given the mesh renderer's id, so these items can
                        // be cast to the instanced type. Everything else is the terrain's single
                        // item.
                        if (item->rendererId == meshRenderer.Id())
                        {
                            grassItems.push_back(item);
                            drawn[s] += static_cast<InstancedRenderItem*>(item)->instanceCount;
                            // The chunk's full instance count, against which the thinned
                            // instanceCount is compared.
                            held[s] += static_cast<InstancedRenderItem*>(item)->reserved[0];
                        }
                        else
                            terrainItems.push_back(item);
                    }
                    ASSERT_EQ(terrainItems.size(), 1u);
                    core::Span<RenderItem* const> terrainSpan(terrainItems.data(), terrainItems.size());
                    core::Span<RenderItem* const> grassSpan(grassItems.data(), grassItems.size());

                    ViewConstants constants;
                    RenderView renderView;
                    SceneDrawContext context = HillView(frame, shot.eye, sun, renderView, constants);

                    queue.Tick();
                    graph.BeginFrame(frameIndex % 2);
                    graph.SetReferenceSize(kWidth, kHeight);
                    terrainRenderer.Prepare(1, frameIndex % 2);
                    meshRenderer.Prepare(static_cast<u32>(grassItems.size()), frameIndex % 2);
                    rhi::CommandEncoder* encoder = gpu.Begin();
                    terrainRenderer.DrawInstanced({}, encoder);
                    // Needs the encoder outside a render pass, so it comes before the graph
                    // executes. The grass items are passed as one list.
                    meshRenderer.UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&grassSpan, 1), encoder);
                    terrainRenderer.SetShadowMap(targets.shadowSampled, 1);
                    meshRenderer.SetShadowMap(targets.shadowSampled, 1);
                    HillPackets packets;
                    SceneDrawContext shadowContext = context;
                    shadowContext.viewProjection = sun.matrix;
                    shadowContext.passFlag = 0;
                    // Only the terrain goes into the shadow map; the grass receives the sun's
                    // shadow but casts none.
                    terrainRenderer.DrawDepth(shadowContext, terrainSpan, packets.shadow);
                    SceneDrawContext prepass = context;
                    prepass.passFlag = 1;
                    terrainRenderer.DrawDepth(prepass, terrainSpan, packets.depth);
                    // Appended after the terrain in the same list. The grass has to be in the
                    // prepass as well as in the forward list, as the forward pass loads this
                    // depth.
                    meshRenderer.DrawDepth(prepass, grassSpan, packets.depth);
                    terrainRenderer.Draw(context, terrainSpan, packets.forward);
                    meshRenderer.Draw(context, grassSpan, packets.forward);
                    DeclareHillPasses(graph, targets, packets, tonemap, frameIndex);
                    ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                    terrainRenderer.EndFrame();
                    meshRenderer.EndFrame();
                    gpu.Run(encoder);
                    graph.EndFrame();
                    // Overwritten by the second frame, so the comparison after the loop sees that
                    // one.
                    image = gpu.ReadTexture(targets.output, 0, kWidth, kHeight);
                }
                std::string message;
                EXPECT_TRUE(rendertest::MatchesGolden(shot.golden, image, kWidth, kHeight, message)) << message;
            }
            // Near, every instance draws; far back, every chunk is kept but thinned by its fade.
            EXPECT_GT(drawn[0], 1000u);
            EXPECT_EQ(drawn[0], held[0]);
            // Moving back must not lose whole chunks: the total held stays the same and only the
            // drawn part shrinks.
            EXPECT_EQ(held[1], held[0]);
            EXPECT_GT(drawn[1], 0u);
            // Less than three quarters drawn, written with integers: 1200 held would require fewer
            // than 900 drawn.
            EXPECT_LT(drawn[1] * 4, held[1] * 3);

            gpu.device->WaitIdle();
            terrains->Disconnect();
            // Destroyed by hand between the wait and the flush; leaving it to the end of the scope
            // would retire its buffers after the queue had been flushed.
            meshes.reset();
            queue.Flush();
            tonemap.Release();
        }
        host.Shutdown();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
        // Every vertex output of the colour, depth (with and without holes) and pick pipelines is read.
        EXPECT_EQ(Unconsumed(gpu.messages), "");
    }
} // namespace
