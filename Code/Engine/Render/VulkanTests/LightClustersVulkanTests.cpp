// The light clusters on the CPU Vulkan driver with the validation layer on: a ground slab, a cube
// and a sphere under a sun and fourteen point and spot lights, drawn once with every fragment
// visiting every light and once through "cluster_build"'s clusters; the two images match, so the
// binning leaves out no light that reaches a fragment. The lighting, sprite and decal programs
// build their pipelines against the layouts their passes make, and a decal colours what its box
// covers.
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Math/Color.h"
#include "Materials/Material.h"
#include "Materials/MaterialTemplates.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Frame/RenderView.h"
#include "Render/Passes/LightClusters.h"
#include "Render/Passes/ProjectedDecals.h"
#include "Render/Passes/SpriteRenderer.h"
#include "SceneSetup.h"
#include "Shaders/ShaderSystemHost.h"
#include "VkGpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace render;
using namespace rendertest;

namespace
{
    // The decal test's probe pixels are worked out for this size: at 640 by 360 the middle half of
    // the target runs from 160 to 480 in x and from 90 to 270 in y.
    constexpr u32 kWidth = 640;
    constexpr u32 kHeight = 360;

    // Point lights along two rows over the slab, of several colours and ranges, and two spots.
    void AddLights(ExtractFrame& frame)
    {
        LightRecord sun;
        sun.direction = core::Float3::Normalized(core::Float3(-0.6f, -1.0f, -0.5f));
        sun.intensity = 0.4f;
        sun.type = 0.0f;
        frame.AddLight(sun);
        const core::Float3 colors[4] = {{1.0f, 0.3f, 0.2f}, {0.2f, 1.0f, 0.3f}, {0.3f, 0.4f, 1.0f}, {1.0f, 0.9f, 0.4f}};
        // x runs from -3.3 to 3.3 in steps of 0.6, even lights in the row at z = -1.5 and odd ones
        // at z = 1.2. Ranges cycle through 1, 1.25, 1.5 and 1.75, so light 5 sits at (-0.3, 0.1,
        // 1.2) with range 1.25 and the second colour. Such short ranges let a light reach only
        // part of the slab, which gives the binning something to leave out.
        for (int i = 0; i < 12; ++i)
        {
            LightRecord point;
            point.type = 1.0f;
            point.position = core::Float3(-3.3f + 0.6f * static_cast<f32>(i), -0.2f + 0.15f * static_cast<f32>(i % 3),
                                          (i % 2 == 0) ? -1.5f : 1.2f);
            point.range = 1.0f + 0.25f * static_cast<f32>(i % 4);
            point.color = colors[i % 4];
            point.intensity = 1.5f;
            frame.AddLight(point);
        }
        for (int i = 0; i < 2; ++i)
        {
            LightRecord spot;
            spot.type = 2.0f;
            spot.position = core::Float3(i == 0 ? -1.5f : 1.8f, 1.5f, 0.5f);
            spot.direction = core::Float3::Normalized(core::Float3(0.0f, -1.0f, -0.2f));
            spot.range = 4.0f;
            // Both limits are cosines, so the inner one is the larger: 0.95 is about 18 degrees
            // from the axis and 0.85 about 32.
            spot.cosInner = 0.95f;
            spot.cosOuter = 0.85f;
            spot.color = core::Float3(1.0f, 1.0f, 1.0f);
            spot.intensity = 6.0f;
            frame.AddLight(spot);
        }
    }

    TEST(LightClustersVulkan, ClusteredLightingMatchesEveryLightForEveryFragment)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        {
            // This inner scope ends before host.Shutdown(), so everything built on host.System()
            // is destroyed while the shader system still exists.
            MeshRendering meshes(gpu.device, host.System());
            ASSERT_EQ(meshes.Init(), core::ErrorCode::Ok);
            MeshRenderer& renderer = meshes.renderer;
            // The 2 is the number of frames the object cycles through; it has to agree with the
            // graph's 2 and with renderer.Prepare(2, pass) below, since the same index is handed
            // to all three.
            LightClusters clusters(gpu.device, host.System(), 2);
            ASSERT_EQ(clusters.Init(), core::ErrorCode::Ok);

            assets::StaticMesh cube;
            MakeCube(cube);
            core::Ref<materials::Material> grey =
                materials::BuildPbrTemplate("grey", core::Color(0.7f, 0.7f, 0.7f, 1.0f), 0.0f, 0.7f, "forward");
            RenderItem ground, box;
            ground.mesh = &cube;
            ground.material = grey.Get();
            ground.entity = 1;
            ground.transform = Placed(0.0f, -0.6f, 0.0f, 9.0f, 0.2f, 6.0f);
            box.mesh = &cube;
            box.material = grey.Get();
            box.entity = 2;
            box.transform = Placed(0.3f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
            RenderItem* list[2] = {&ground, &box};
            // The span only points at the local array, which in turn points at the two local
            // items, so all of them have to stay alive for both passes.
            core::Span<RenderItem* const> items(list, 2);

            ExtractFrame frame(core::DefaultAllocator());
            AddLights(frame);
            ViewConstants constants;
            constants.view = core::Float4x4::LookAt({0.0f, 2.5f, 5.0f}, {0.0f, -0.4f, 0.0f}, {0.0f, 1.0f, 0.0f});
            constants.projection = core::Float4x4::Perspective(0.9f, static_cast<f32>(kWidth) / static_cast<f32>(kHeight), 0.1f, 100.0f);
            constants.position = core::Float3(0.0f, 2.5f, 5.0f);
            // Repeats the far plane given to Perspective above; the two values have to change
            // together.
            constants.far = 100.0f;
            RenderView view;
            // Only clusters.Declare reads this view. It is built from the same matrices and light
            // list as the draw context below, because clusters cut for another camera would not
            // line up with the fragments that look them up.
            view.Setup(&frame, constants, RenderViewDesc(), 0, static_cast<u32>(rhi::TextureFormat::RGBA16Float), kWidth, kHeight);

            // Both passes start from this one context. Its colour format is that of the real
            // output texture, since a Vulkan pipeline has to match the attachment it draws into.
            SceneDrawContext context = ForwardContext(constants.view, constants.projection, constants.position,
                                                      core::Float3(0.02f, 0.02f, 0.02f), frame.Lights(),
                                                      static_cast<u32>(rhi::TextureFormat::RGBA8Unorm));

            // Linear light straight into an 8-bit target: the comparison needs no tone mapping.
            rhi::Texture* output = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kWidth, kHeight, 1, 1,
                                                   rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* outputView = gpu.MakeView(output);
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            std::vector<u8> images[2];
            // The pass number doubles as the frame index, 0 and then 1. Camera, items and lights
            // stay the same in both; the light grid is the one input that changes, so a difference
            // between the images can only come from it.
            for (u32 pass = 0; pass < 2; ++pass)
            {
                bool clustered = pass == 1;
                graph.BeginFrame(pass);
                graph.SetReferenceSize(kWidth, kHeight);
                renderer.Prepare(2, pass);
                clusters.Prepare(pass);
                rhi::CommandEncoder* encoder = gpu.Begin();
                // Recorded before graph.Execute on the same encoder, so the uploads come ahead of
                // the draws that use them. The outer span holds a single item list.
                renderer.UploadFrameData(core::Span<const core::Span<RenderItem* const>>(&items, 1), encoder);
                // A copy per pass, so the grid set for the clustered pass never leaks into the
                // shared context.
                SceneDrawContext drawContext = context;
                if (clustered)
                {
                    drawContext.lightGrid = clusters.Declare(graph, view, pass, 0);
                    // Without this check an empty grid would go unnoticed: the second pass would
                    // then draw with the same context as the first, and the comparison would
                    // succeed without testing the clusters.
                    ASSERT_NE(drawContext.lightGrid.builderData, nullptr);
                }
                core::Array<DrawPacket> depth, forward;
                SceneDrawContext prepass = drawContext;
                // Set on a copy, so the forward draw below keeps its own flag.
                prepass.passFlag = 1;
                renderer.DrawDepth(prepass, items, depth);
                renderer.Draw(drawContext, items, forward);
                // Two frames without draws would both be black and would match each other.
                ASSERT_GT(forward.Size(), 0u);

                // The linear light goes straight into the output: no HDR target.
                ForwardTargets targets = CreateForwardTargets(graph, kWidth, kHeight, false);
                // Replaces the colour target made by CreateForwardTargets, before the passes are
                // added. The graph leaves the texture in CopySrc, the state the readback after the
                // frame copies from.
                targets.color = graph.ImportTexture("view.output", output, outputView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                const f32 black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                AddForwardPasses(graph, targets, depth, forward, black, [&](RenderGraphPassBuilder& b) {
                    // In the first pass the handles are still the invalid defaults and nothing is
                    // declared. In the second, declaring the reads tells the graph that the
                    // forward pass depends on the buffers the cluster build writes, which gives it
                    // the order and the barriers between them.
                    if (drawContext.lightGrid.gridBuffer.IsValid())
                        b.ReadBuffer(drawContext.lightGrid.gridBuffer);
                    if (drawContext.lightGrid.indexBuffer.IsValid())
                        b.ReadBuffer(drawContext.lightGrid.indexBuffer);
                });
                // Execute only records into the encoder; the work is submitted by gpu.Run. The
                // image can therefore be read only after Run, and it has to be read before the
                // next pass draws over the same output.
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                renderer.EndFrame();
                gpu.Run(encoder);
                graph.EndFrame();
                images[pass] = gpu.ReadTexture(output, 0, kWidth, kHeight);
            }
            gpu.device->WaitIdle();

            // The sums run in another order; nothing else may differ.
            ASSERT_EQ(images[0].size(), images[1].size());
            // 640 * 360 * 4 = 921600 bytes, one byte for each channel.
            ASSERT_EQ(images[0].size(), usize(kWidth) * kHeight * 4);
            // Both counters count single colour channels, not pixels, so one pixel can add up to
            // three to each.
            usize differing = 0, lit = 0;
            for (usize i = 0; i < images[0].size(); ++i)
            {
                if (i % 4 == 3)
                    continue;
                // Adding the same floats in another order can change the last bits, and a value
                // near a rounding edge then lands on the neighbouring level: 127.49 is stored as
                // 127 and 127.51 as 128. One level is accepted for that; two or more count as a
                // difference.
                if (std::abs(static_cast<int>(images[0][i]) - static_cast<int>(images[1][i])) > 1)
                    ++differing;
                if (images[0][i] > 60)
                    ++lit;
            }
            EXPECT_EQ(differing, 0u);
            // Guards against two equal but dark images. 640 * 360 / 20 asks for more than 11520
            // bright channels out of 691200, each above 60 of 255, or about 0.24 in linear light.
            EXPECT_GT(lit, usize(kWidth) * kHeight / 20) << "the local lights light the scene";
            // The device is idle by now, and the view goes before the texture it was made from.
            gpu.device->DestroyTextureView(&outputView);
            gpu.device->DestroyTexture(&output);
            clusters.ReleaseAll();
        }
        host.Shutdown();
        // Counted after the teardown, so validation errors raised while objects are destroyed fail
        // the test as well; the collected messages are printed with the failure.
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // Nothing is drawn here. A driver may hand back a pipeline although its shaders disagree with
    // the layout, so a non-null pointer alone proves little; the count of validation errors at the
    // end covers that case.
    TEST(LightClustersVulkan, TheProgramsBuildTheirPipelines)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        {
            LightClusters clusters(gpu.device, host.System(), 2);
            EXPECT_EQ(clusters.Init(), core::ErrorCode::Ok);
            EXPECT_NE(clusters.Pipeline(), nullptr);
            ShadowMaps maps(gpu.device, 2, host.System());
            EXPECT_NE(maps.TileClearPipeline(), nullptr);
            SpriteRenderer sprites(gpu.device, host.System(), 2);
            // An assertion, unlike the checks around it, because the Pipeline calls that follow
            // depend on these resources.
            ASSERT_TRUE(sprites.CreateResources());
            // Two variants for the same colour format, with the flag off and on and with different
            // last arguments, so more than one path through the pipeline creation is taken.
            EXPECT_NE(sprites.Pipeline(static_cast<u32>(rhi::TextureFormat::RGBA16Float), false, 1), nullptr);
            EXPECT_NE(sprites.Pipeline(static_cast<u32>(rhi::TextureFormat::RGBA16Float), true, 4), nullptr);
            ProjectedDecals decals(gpu.device, host.System(), 2);
            EXPECT_TRUE(decals.CreateResources());
            gpu.device->WaitIdle();
        }
        host.Shutdown();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    // A decal box around the origin over a view whose depth lies at 0.5 everywhere, with an identity
    // view-projection: the box covers the middle half of the target in x and y, where the decal's
    // colour replaces the cleared black; the surface faces the box's axis, so nothing fades.
    TEST(LightClustersVulkan, ADecalColoursWhatItsBoxCovers)
    {
        VKTEST_OPEN_GPU(gpu);
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &dataRoot, shaders::ShaderHostMode::Development));
        {
            ProjectedDecals decals(gpu.device, host.System(), 2);
            ASSERT_TRUE(decals.CreateResources());
            rhi::Texture* color = gpu.MakeTexture(rhi::TextureFormat::RGBA16Float, kWidth, kHeight, 1, 1,
                                                  rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
            rhi::TextureView* colorView = gpu.MakeView(color);
            rhi::Texture* depth = gpu.MakeTexture(rhi::TextureFormat::Depth32Float, kWidth, kHeight, 1, 1,
                                                  rhi::TextureUsage::DepthStencil | rhi::TextureUsage::Sampled);
            rhi::TextureView* depthView = gpu.MakeView(depth);
            rhi::Texture* paint = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, 4, 4, 1, 1,
                                                  rhi::TextureUsage::RenderTarget | rhi::TextureUsage::Sampled);
            rhi::TextureView* paintView = gpu.MakeView(paint);
            DecalRecord decal;
            decal.color = core::Float4(1.0f, 0.25f, 0.0f, 1.0f);
            decal.fadeStart = 0.0f;
            decal.fadeEnd = 1.3f;
            // The record carries a plain view and not a graph handle, so the texture has to be
            // filled and in a readable state before the decal pass samples it.
            decal.texture = paintView;
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            // Frame 0 paints the decal's texture and frame 1 clears the targets and draws the
            // decal. The BeginFrame and EndFrame calls of the graph and the decals run in both,
            // also in frame 0, which declares no decal.
            for (u32 frame = 0; frame < 2; ++frame)
            {
                graph.BeginFrame(frame);
                decals.BeginFrame(frame);
                rhi::CommandEncoder* encoder = gpu.Begin();
                if (frame == 0)
                {
                    // The decal's texture: white, left ready to be sampled next frame.
                    RenderGraphResource white =
                        graph.ImportTexture("paint", paint, paintView, u32(rhi::ResourceState::ShaderRead), std::nullopt);
                    graph.AddPass("paint", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                        b.SetColorAttachment(0, white, rhi::LoadOp::Clear, rhi::StoreOp::Store, {1.0f, 1.0f, 1.0f, 1.0f});
                        // No other pass of this frame reads the texture, so the graph could
                        // otherwise drop the pass as unused and leave the texture unpainted.
                        b.SetNeverCull();
                        // The body is empty because the clear on load already does all the
                        // painting.
                        b.SetExecute([](rhi::RenderPassEncoder&) {});
                    });
                }
                else
                {
                    RenderGraphResource target =
                        graph.ImportTexture("color", color, colorView, u32(rhi::ResourceState::CopySrc), std::nullopt);
                    RenderGraphResource depthTarget = graph.ImportTexture("depth", depth, depthView);
                    // This pass needs no SetNeverCull: the decal pass declared next works on both
                    // of its targets.
                    graph.AddPass("clear", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                        b.SetColorAttachment(0, target, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 1.0f});
                        b.SetDepthAttachment(depthTarget, rhi::LoadOp::Clear, rhi::StoreOp::Store, 0.5f);
                        b.SetExecute([](rhi::RenderPassEncoder&) {});
                    });
                    // Declared after the clear, so the decal goes over the black and reads the
                    // depth of 0.5. With the identity matrix, clip coordinates are also world
                    // coordinates: pixel 160 of 640 is x = 160 / 640 * 2 - 1 = -0.5, the left side
                    // of the box.
                    decals.Declare(graph, target, depthTarget, core::Span<const DecalRecord>(&decal, 1), core::Float4x4::Identity(), kWidth,
                                   kHeight, 0, 0, kWidth, kHeight, 1);
                }
                ASSERT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                decals.EndFrame();
                gpu.Run(encoder);
                graph.EndFrame();
            }
            gpu.device->WaitIdle();

            // Half-float texels, read back eight bytes each.
            u32 rowBytes = kWidth * 8;
            // A row takes 640 * 8 = 5120 bytes with no padding, so the buffer holds 5120 * 360 =
            // 1843200 bytes, in memory the CPU can read.
            rhi::Buffer* readback = gpu.MakeBuffer(u64(rowBytes) * kHeight, rhi::BufferUsage::CopyDst, rhi::MemoryUsage::GpuToCpu);
            rhi::CommandEncoder* encoder = gpu.Begin();
            rhi::BufferTextureCopy region;
            region.bytesPerRow = rowBytes;
            region.rowsPerImage = kHeight;
            region.width = kWidth;
            region.height = kHeight;
            region.depth = 1;
            // No transition is needed first: the import in frame 1 asked the graph to leave the
            // colour texture in CopySrc.
            encoder->copyTextureToBuffer(color, readback, region);
            gpu.Run(encoder);
            const u8* texels = static_cast<const u8*>(readback->Map());
            // Decodes one half-float channel, with c counting from red at 0. It reads through the
            // mapped pointer, so it may only be called until the readback buffer is destroyed.
            // Texel (320, 180) starts at 180 * 5120 + 320 * 8 = 924160, and its green channel lies
            // two bytes further on.
            auto channel = [&](u32 x, u32 y, u32 c) {
                const u8* p = texels + u64(y) * rowBytes + u64(x) * 8 + c * 2;
                u16 h = static_cast<u16>(p[0] | (p[1] << 8));
                // Five bits of exponent and ten of mantissa; the sign bit is dropped, so the
                // result is a magnitude.
                u32 exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
                // An exponent of 0 means zero or a subnormal, a plain multiple of 2^-24. Otherwise
                // the hidden bit 0x400 is added, and 25 is the bias of 15 plus the ten mantissa
                // bits. 0x3C00 has exponent 15 and mantissa 0: 1024 * 2^-10 = 1. 0x3400 has
                // exponent 13: 1024 * 2^-12 = 0.25.
                return exponent == 0 ? std::ldexp(static_cast<f32>(mantissa), -24)
                                     : std::ldexp(static_cast<f32>(mantissa | 0x400), static_cast<int>(exponent) - 25);
            };
            // The first three pixels lie in the box and the last three outside it. Apart from the
            // centre they sit ten pixels from an edge: x = 170 is just inside the left edge at 160
            // and x = 150 just outside, and y = 80 is just above the top edge at 90. A box of the
            // wrong size or place therefore fails at one of them.
            const struct
            {
                u32 x, y;
                f32 red, green;
            } rows[] = {
                {320, 180, 1.0f, 0.25f}, {170, 100, 1.0f, 0.25f}, {470, 260, 1.0f, 0.25f},
                {150, 180, 0.0f, 0.0f},  {320, 80, 0.0f, 0.0f},   {490, 280, 0.0f, 0.0f},
            };
            for (const auto& row : rows)
            {
                EXPECT_NEAR(channel(row.x, row.y, 0), row.red, 0.01f) << row.x << "," << row.y;
                EXPECT_NEAR(channel(row.x, row.y, 1), row.green, 0.01f) << row.x << "," << row.y;
                // Blue is 0 for each row, as neither the decal's colour nor the cleared background
                // has any.
                EXPECT_NEAR(channel(row.x, row.y, 2), 0.0f, 0.01f) << row.x << "," << row.y;
            }
            gpu.device->DestroyBuffer(&readback);
            // The destroy calls take the address of the pointer, so the loops run over addresses;
            // the views go before their textures.
            for (rhi::TextureView** view : {&colorView, &depthView, &paintView})
                gpu.device->DestroyTextureView(view);
            for (rhi::Texture** texture : {&color, &depth, &paint})
                gpu.device->DestroyTexture(texture);
        }
        host.Shutdown();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }
} // namespace
