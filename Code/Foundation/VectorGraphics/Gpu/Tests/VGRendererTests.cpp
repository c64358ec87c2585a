// The vector renderer on the recording device: buffer growth and ceiling, uniform slots, scissors,
// stencil references, bind groups, pipeline fallbacks and the texture cache.
#include "VectorGraphicsGpu/VGRenderer.h"

#include "RecordingBackend.h"

#include "Assets/ImageBuffer.h"
#include "Core/Log.h"
#include "VectorGraphics/VGContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
    using namespace vg;

    // Records the render-pass commands the renderer issues.
    class FakePass final : public rhi::RenderPassEncoder
    {
    public:
        struct Scissor
        {
            i32 x, y;
            u32 w, h;
        };
        // Every call is kept, repeats included, so the list's length shows whether the renderer
        // skips a pipeline that is already set.
        void setPipeline(rhi::RenderPipeline* p) override { pipelines.push_back(p); }
        void setBindGroup(u32, rhi::BindGroup* g, rhi::Span<const u32> offsets) override
        {
            groups.push_back(g);
            // Anything but exactly one dynamic offset is stored as ~0u, which keeps the list in
            // step with groups and cannot be mistaken for a real uniform offset.
            offsetsSeen.push_back(offsets.Size() == 1 ? offsets[0] : ~0u);
        }
        void setPushConstants(u32, u32, u32, const void*) override {}
        void setVertexBuffer(u32, rhi::Buffer*, u64 offset) override { vertexOffsets.push_back(offset); }
        void setIndexBuffer(rhi::Buffer*, rhi::IndexFormat, u64) override {}
        // Indexed and plain draws share one list, so it holds the order of both; the stored number
        // is the index or vertex count.
        void draw(u32 count, u32, u32, u32) override { draws.push_back(count); }
        void drawIndexed(u32 count, u32, u32, i32, u32) override { draws.push_back(count); }
        void drawIndirect(rhi::Buffer*, u64, u32, u32) override {}
        void drawIndexedIndirect(rhi::Buffer*, u64, u32, u32) override {}
        void setViewport(f32, f32, f32, f32, f32, f32) override {}
        void setScissor(i32 x, i32 y, u32 w, u32 h) override { scissors.push_back({x, y, w, h}); }
        void setBlendConstants(f32, f32, f32, f32) override {}
        void setStencilReference(u32 r) override { references.push_back(r); }
        void executeBundles(rhi::Span<rhi::RenderBundle* const>) override {}
        void writeTimestamp(rhi::QuerySet*, u32) override {}
        void beginOcclusionQuery(rhi::QuerySet*, u32) override {}
        void endOcclusionQuery(rhi::QuerySet*, u32) override {}
        void End() override {}

        std::vector<rhi::RenderPipeline*> pipelines;
        std::vector<rhi::BindGroup*> groups;
        std::vector<u32> offsetsSeen;
        std::vector<u64> vertexOffsets;
        std::vector<u32> draws;
        std::vector<Scissor> scissors;
        std::vector<u32> references;
    };

    // Keeps warnings of the VG category alone, so messages from elsewhere cannot upset the tests
    // that count them.
    struct WarningSink final : core::LogSink
    {
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            if (level == core::LogLevel::Warning && category == core::StringView("VG"))
                messages.emplace_back(message.Data(), message.Size());
        }
        std::vector<std::string> messages;
    };

    // Listens on the global logger for the length of a scope. The logger is given the sink's
    // address, so the destructor removes it; that body runs before the member is destroyed.
    struct WarningCapture
    {
        WarningCapture() { core::Logger::Get().AddSink(&sink); }
        ~WarningCapture() { core::Logger::Get().RemoveSink(&sink); }
        WarningSink sink;
    };

    // Gives each test a recording device, a full shader set and a context with its frame begun.
    // The renderer is left to Make, so that a test can change the shader set first.
    class VGRendererTest : public ::testing::Test
    {
    protected:
        VGRendererTest()
        {
            backend = new rhitest::RecBackend(&recorder);
            EXPECT_EQ(backend->enumerateAdapters()[0]->CreateDevice(rhi::DeviceDesc(), &device), core::ErrorCode::Ok);
            for (u32 i = 0; i < kShaderCount; ++i)
            {
                rhi::ShaderModuleDesc desc;
                desc.entryPoint = "main";
                device->CreateShaderModule(desc, &modules[i]);
                // Each module is held twice: a test may null an entry of shaders to drop a
                // program, and the destructor still finds the module in the other array.
                shaders.modules[i] = modules[i];
            }
            // After this the context's image list holds one entry, the white image at slot 0, so
            // an image that a test pushes gets slot 1.
            context.BeginFrame();
        }
        ~VGRendererTest() override
        {
            // The renderer's objects belong to the device, so it goes first, then the modules, the
            // device and last the backend.
            renderer.reset();
            for (rhi::ShaderModule*& module : modules)
                device->DestroyShaderModule(&module);
            device->destroy();
            backend->destroy();
        }

        // Init takes the shader set as it stands now, so changes to it must come before this call.
        // A second call replaces the earlier renderer, and references to that one die with it. The
        // defaults are no stencil format and two frame slots.
        VGRenderer& Make(u32 stencilFormat = 0, u32 frames = 2)
        {
            renderer = std::make_unique<VGRenderer>();
            VGMsaaConfig config;
            config.stencilFormat = stencilFormat;
            EXPECT_EQ(renderer->Init(device, shaders, rhi::TextureFormat::RGBA8UnormSrgb, frames, config), core::ErrorCode::Ok);
            return *renderer;
        }

        // One quad batch of the given kind and pass.
        VGBatch& AddQuad(u32 kind = kPaintFill, u8 pass = 0)
        {
            // Taken before the vertices are added, because the indices count from the start of the
            // whole vertex list.
            u32 first = static_cast<u32>(context.vertices.Size());
            // The low bit of k picks x and the high bit y, giving the corners (0,0), (10,0),
            // (0,10) and (10,10).
            for (i32 k = 0; k < 4; ++k)
                context.vertices.PushBack(VGVertex(Float2(f32(k & 1) * 10.0f, f32(k >> 1) * 10.0f), Color(1, 0, 0, 1), 1.0f));
            u32 firstIndex = static_cast<u32>(context.indices.Size());
            // Two triangles that share the edge between corners 1 and 2. For a second quad, first
            // is 4 and the indices are 4, 5, 6, 6, 5, 7.
            for (u32 i : {0u, 1u, 2u, 2u, 1u, 3u})
                context.indices.PushBack(first + i);
            VGBatch batch;
            batch.first = firstIndex;
            batch.count = 6;
            batch.shaderKind = kind;
            batch.pass = pass;
            // The reference points into the batch array, which may move when it grows, so set the
            // fields before calling AddQuad again.
            return context.batches.PushBack(batch);
        }

        rhitest::Recorder recorder;
        rhitest::RecBackend* backend = nullptr;
        rhi::Device* device = nullptr;
        rhi::ShaderModule* modules[kShaderCount] = {};
        VGShaderSet shaders;
        VGContext context;
        std::unique_ptr<VGRenderer> renderer;
    };

    TEST_F(VGRendererTest, UniformSlotsRunOutAfter256SurfacesWithOneWarning)
    {
        WarningCapture capture;
        VGRenderer& r = Make();
        AddQuad();
        r.BeginFrame(0);
        // Each Prepare takes one uniform slot, even for the same list, so this uses up all 256 of
        // the frame.
        for (u32 i = 0; i < 256; ++i)
            ASSERT_TRUE(r.Prepare(context, 0, 100, 100).valid) << i;
        // Refused twice, so that the count below proves the warning is given once and not per
        // refusal.
        EXPECT_FALSE(r.Prepare(context, 0, 100, 100).valid);
        EXPECT_FALSE(r.Prepare(context, 0, 100, 100).valid);
        EXPECT_EQ(capture.sink.messages.size(), 1u);
        // Beginning the slot's frame again hands its uniform slots back.
        r.BeginFrame(0);
        EXPECT_TRUE(r.Prepare(context, 0, 100, 100).valid);
    }

    TEST_F(VGRendererTest, TwoSurfacesGetConsecutiveRangesAndSlots)
    {
        VGRenderer& r = Make();
        AddQuad();
        r.BeginFrame(0);
        VGSurfaceDraw a = r.Prepare(context, 0, 100, 100);
        VGSurfaceDraw b = r.Prepare(context, 0, 100, 100);
        // The second list starts right behind the first: four vertices of 44 bytes, six indices of
        // 4 bytes and one uniform step of 256. A change to the vertex layout changes the 44 here.
        EXPECT_EQ(b.vertexOffset, a.vertexOffset + 4 * 44);
        EXPECT_EQ(b.indexOffset, a.indexOffset + 6 * 4);
        EXPECT_EQ(b.uniformOffset, a.uniformOffset + 256);
        EXPECT_EQ(b.firstBatch, a.firstBatch + 1);
        EXPECT_EQ(r.FrameBatches()[b.firstBatch].textureSlot, 1u); // image 0 of the second list, rebased
    }

    TEST_F(VGRendererTest, ListPastTheBuffersGrowsForTheSlotsNextFrame)
    {
        VGRenderer& r = Make();
        AddQuad();
        // 200000 lies between the starting capacity of 131072 and its double, 262144, so one
        // doubling is enough. The quad's four vertices stay at the front, so its indices remain
        // valid.
        context.vertices.Resize(200000, VGVertex(Float2(0, 0), Color(1, 1, 1, 1), 1.0f));
        r.BeginFrame(0);
        EXPECT_FALSE(r.Prepare(context, 0, 100, 100).valid);
        // The refused list raises the wanted capacity at once, but the buffers of slot 0 keep
        // their size until that slot begins its next frame.
        EXPECT_EQ(r.VertexCapacity(), 262144u);
        EXPECT_EQ(r.SlotCapacity(0), 131072u);
        r.BeginFrame(0);
        EXPECT_EQ(r.SlotCapacity(0), 262144u);
        // Slot 1 has not begun a frame since, so its buffers are still the old size.
        EXPECT_EQ(r.SlotCapacity(1), 131072u);
        EXPECT_TRUE(r.Prepare(context, 0, 100, 100).valid);
    }

    TEST_F(VGRendererTest, ListPastTheCeilingWarnsOnceAndNeverDraws)
    {
        WarningCapture capture;
        VGRenderer& r = Make();
        AddQuad();
        // Above the ceiling of 2097152 vertices, so no growth could make this list fit.
        context.vertices.Resize(3000000, VGVertex(Float2(0, 0), Color(1, 1, 1, 1), 1.0f));
        // Three frames show that the warning is held back across frames, not just within one.
        for (i32 frame = 0; frame < 3; ++frame)
        {
            r.BeginFrame(0);
            EXPECT_FALSE(r.Prepare(context, 0, 100, 100).valid);
        }
        // The capacity stays at its starting value: a list that cannot fit must not make the
        // buffers grow.
        EXPECT_EQ(r.VertexCapacity(), 131072u);
        ASSERT_EQ(capture.sink.messages.size(), 1u);
        // The message has to quote both the figure asked for and the ceiling.
        EXPECT_NE(capture.sink.messages[0].find("3000001"), std::string::npos);
        EXPECT_NE(capture.sink.messages[0].find("2097152"), std::string::npos);
    }

    TEST(VGScissorTest, ClipsBecomeWholePixelsInsideTheViewport)
    {
        const f32 inf = std::numeric_limits<f32>::infinity();
        const f32 nan = std::numeric_limits<f32>::quiet_NaN();
        // Edges round inwards: the first clip spans 10.5 to 30.5 across and 4.2 to 14.2 down, so
        // its pixels run from 11 to 30 and from 5 to 14, giving 19 by 9. The third clip is
        // relative to its viewport: 90 + 20 and 90 + 30 give the origin 110, 120, and the
        // viewport's far edge cuts 50 down to 10.
        struct Case
        {
            core::Rectangle clip;
            core::Rectangle viewport;
            i32 x, y;
            u32 w, h;
        } cases[] = {
            {{10.5f, 4.2f, 20.0f, 10.0f}, {0, 0, 100, 100}, 11, 5, 19, 9},
            {{-10.0f, -10.0f, 50.0f, 50.0f}, {0, 0, 100, 100}, 0, 0, 40, 40},
            {{90.0f, 90.0f, 50.0f, 50.0f}, {20, 30, 100, 100}, 110, 120, 10, 10},
            {{10.0f, 10.0f, 0.0f, 10.0f}, {0, 0, 100, 100}, 10, 10, 0, 10},
            // Not finite or beyond any pixel: empty, never an overflowing conversion.
            {{nan, 0.0f, 10.0f, 10.0f}, {0, 0, 100, 100}, 0, 0, 0, 0},
            {{0.0f, 0.0f, inf, 10.0f}, {0, 0, 100, 100}, 0, 0, 0, 0},
            {{3e38f, 3e38f, 3e38f, 3e38f}, {0, 0, 100, 100}, 100, 100, 0, 0},
            {{-3e38f, -3e38f, 3e38f, 3e38f}, {0, 0, 100, 100}, 0, 0, 0, 0},
            {{0.0f, 0.0f, 10.0f, 10.0f}, {0, 0, 1e30f, 1e30f}, 0, 0, 0, 0},
        };
        for (const Case& c : cases)
        {
            // Converting a float outside the integer's range is undefined in C++, so the huge
            // cases must be clamped or emptied before conversion. Adding 3e38 to 3e38 already
            // overflows an f32 to infinity.
            VGScissor s = ScissorRect(c.clip, c.viewport);
            EXPECT_EQ(s.x, c.x);
            EXPECT_EQ(s.y, c.y);
            EXPECT_EQ(s.width, c.w);
            EXPECT_EQ(s.height, c.h);
        }
    }

    TEST_F(VGRendererTest, ScissorsAndStencilReferencesFollowTheBatches)
    {
        // The batch with clip mode 2 needs a stencil format; without one it has no pipeline and
        // would not be drawn.
        VGRenderer& r = Make(static_cast<u32>(rhi::TextureFormat::Depth24PlusStencil8));
        ASSERT_TRUE(r.HasStencilPipelines());
        VGBatch& rect = AddQuad();
        rect.clipMode = 1;
        rect.clipRect = core::Rectangle(10.5f, 4.2f, 20.0f, 10.0f);
        VGBatch& masked = AddQuad();
        masked.clipMode = 2;
        AddQuad();
        r.BeginFrame(0);
        VGSurfaceDraw draw = r.Prepare(context, 0, 100, 100);
        FakePass pass;
        r.Draw(&pass, 0, 0, 100, 100, 0, draw);
        // One scissor for each of the three batches, which is why they can be indexed by batch
        // below.
        ASSERT_EQ(pass.scissors.size(), 3u);
        EXPECT_EQ(pass.scissors[0].x, 11);
        EXPECT_EQ(pass.scissors[0].y, 5);
        EXPECT_EQ(pass.scissors[0].w, 19u);
        EXPECT_EQ(pass.scissors[0].h, 9u);
        // The unclipped last batch must return to the full viewport and not inherit an earlier
        // scissor.
        EXPECT_EQ(pass.scissors[2].w, 100u);
        // The reference rises to 0x80 for the batch with clip mode 2 and must drop back to 0 for
        // the one after it.
        EXPECT_EQ(pass.references, (std::vector<u32>{0u, 0x80u, 0u}));
        EXPECT_EQ(pass.draws.size(), 3u);
    }

    TEST_F(VGRendererTest, ImageMinusOneBindsImageZeroAndEqualImagesBindOnce)
    {
        VGRenderer& r = Make();
        VGBatch& first = AddQuad();
        // Becomes 0xFFFFFFFF, the slot that names no image.
        first.textureSlot = static_cast<u32>(-1);
        AddQuad();
        r.BeginFrame(0);
        VGSurfaceDraw draw = r.Prepare(context, 0, 100, 100);
        FakePass pass;
        r.Draw(&pass, 0, 0, 100, 100, 0, draw);
        // The first batch falls back to image 0 and the second uses slot 0 by default, so both
        // resolve to one group and the second bind is left out. Both draws still happen.
        ASSERT_EQ(pass.groups.size(), 1u);
        EXPECT_NE(pass.groups[0], nullptr);
        EXPECT_EQ(pass.groups[0], r.ImageBindGroup(0, 0, 0));
        // The surface's uniform slot reaches the shader as the group's single dynamic offset.
        EXPECT_EQ(pass.offsetsSeen[0], draw.uniformOffset);
        EXPECT_EQ(pass.draws.size(), 2u);
    }

    TEST_F(VGRendererTest, ABatchWhoseImageHasNoTextureDrawsWithTheWhiteImagesGroup)
    {
        VGRenderer& r = Make();
        // It has a size but no pixel bytes, so no texture can be made from it.
        assets::OwnedImageBuffer empty(4, 4, assets::ImageFormat::RGBA8, core::Span<const u8>(), 0);
        context.images.PushBack(&empty);
        VGBatch& batch = AddQuad(kPaintLayer);
        batch.textureSlot = 1;
        r.BeginFrame(0);
        VGSurfaceDraw draw = r.Prepare(context, 0, 100, 100);
        FakePass pass;
        r.Draw(&pass, 0, 0, 100, 100, 0, draw);
        ASSERT_FALSE(pass.groups.empty());
        // The batch is still drawn, with the group of slot 0 standing in for the missing one.
        EXPECT_EQ(pass.groups[0], r.ImageBindGroup(0, 0, 0));
        EXPECT_EQ(pass.draws.size(), 1u);
    }

    TEST_F(VGRendererTest, MissingProgramsFallBackToFillOrSkip)
    {
        // Cleared before Make, because Init is what reads the shader set.
        shaders.modules[kDistanceFieldFragment] = nullptr;
        shaders.modules[kShadowFragment] = nullptr;
        VGRenderer& r = Make();
        AddQuad(kPaintDistanceField);
        AddQuad(kPaintShadow);
        AddQuad(kPaintBox);
        r.BeginFrame(0);
        VGSurfaceDraw draw = r.Prepare(context, 0, 100, 100);
        FakePass pass;
        r.Draw(&pass, 0, 0, 100, 100, 0, draw);
        // The distance-field batch draws with Fill (set first, so no change); the shadow is skipped.
        EXPECT_EQ(pass.pipelines.size(), 2u);
        // The distance-field and box batches. The box comes after the skipped shadow, so its draw
        // shows that skipping one batch does not end the list.
        EXPECT_EQ(pass.draws.size(), 2u);
        EXPECT_EQ(pass.draws.back(), 6u);
        VGBatch clipped;
        clipped.clipMode = 2; // no stencil format: a clipped batch has no pipeline
        EXPECT_EQ(r.SelectPipeline(clipped), nullptr);
        VGBatch cover;
        // A cover pass works on the stencil buffer, so it too has no pipeline without a stencil
        // format.
        cover.pass = kStencilCover;
        EXPECT_EQ(r.SelectPipeline(cover), nullptr);
    }

    TEST_F(VGRendererTest, FailedRadialVariantDrawsWithFillAndFailedShadowVariantSkips)
    {
        VGRenderer& r = Make();
        VGBatch radial;
        radial.shaderKind = kPaintRadial;
        radial.batchMode = 1;
        // Queues one failure for the next pipeline creation. Batch mode 1 variants are made on
        // first request, so the radial request below is the one that meets it.
        recorder.Push("Device::CreateRenderPipeline", core::ErrorCode::Unknown);
        // Fill was made during Init, so fetching it creates nothing and does not use up the queued
        // failure.
        rhi::RenderPipeline* fill = r.SelectPipeline(VGBatch());
        EXPECT_EQ(r.SelectPipeline(radial), fill);
        VGBatch shadow;
        shadow.shaderKind = kPaintShadow;
        shadow.batchMode = 1;
        recorder.Push("Device::CreateRenderPipeline", core::ErrorCode::Unknown);
        EXPECT_EQ(r.SelectPipeline(shadow), nullptr);
        // The entry stayed empty: the next request makes it.
        rhi::RenderPipeline* made = r.SelectPipeline(shadow);
        EXPECT_NE(made, nullptr);
        // The second request returns the same pointer, so the variant is kept once it has been
        // made.
        EXPECT_EQ(r.SelectPipeline(shadow), made);
    }

    TEST_F(VGRendererTest, StencilPipelinesExistOnlyWithAStencilFormat)
    {
        Make();
        // The recorder's list does not shrink when the first renderer is replaced, so the second
        // one is measured as a difference: 8 + 2 + 3 + 1 + 1 is 15.
        usize plain = recorder.pipelines.size();
        EXPECT_EQ(plain, 8u); // Fill, distance field, radial, conic, shadow, box, layer, blur
        Make(static_cast<u32>(rhi::TextureFormat::Depth24PlusStencil8));
        // The same eight, the two fills, three covers, clip-from-coverage and replace.
        EXPECT_EQ(recorder.pipelines.size() - plain, 15u);
    }

    TEST_F(VGRendererTest, ImagesUploadOncePerRendererAndRetireAfterTheFramesInFlight)
    {
        VGRenderer& r = Make(0, 2);
        r.BeginFrame(0);
        // Prepared once with no batches and twice with the quad; the three calls together may
        // upload the white image a single time.
        r.Prepare(context, 0, 100, 100);
        AddQuad();
        r.Prepare(context, 0, 100, 100);
        r.Prepare(context, 0, 100, 100);
        EXPECT_EQ(recorder.Count("Batch::writeTexture"), 1);
        EXPECT_EQ(r.CachedTextureCount(), 1u);
        const assets::ImageBuffer* white = context.images[0];
        // Moves the texture from the cache to the retired list and does not destroy it, since
        // frames already submitted may still sample it.
        r.ForgetImage(white);
        EXPECT_EQ(r.RetiredTextureCount(), 1u);
        // Counted here so that earlier destructions do not matter to the checks below.
        int destroyed = recorder.Count("Device::DestroyTexture");
        r.BeginFrame(1);
        EXPECT_EQ(recorder.Count("Device::DestroyTexture"), destroyed);
        // By now both frame slots have begun again since the image was forgotten, so no frame in
        // flight can still use the texture.
        r.BeginFrame(0);
        EXPECT_EQ(recorder.Count("Device::DestroyTexture"), destroyed + 1);
        EXPECT_EQ(r.RetiredTextureCount(), 0u);
    }

    TEST_F(VGRendererTest, ThreeChannelImagesAreWidenedWithOpaqueAlpha)
    {
        VGRenderer& r = Make();
        const u8 rgb[6] = {10, 20, 30, 40, 50, 60};
        assets::OwnedImageBuffer image(2, 1, assets::ImageFormat::RGB8, core::Span<const u8>(rgb, 6), 0);
        // The upload happens inside this call, with no frame begun.
        ASSERT_NE(r.GetCachedTexture(&image), nullptr);
        ASSERT_EQ(recorder.textureWrites.size(), 1u);
        // Each pixel gains a fourth byte of 255 behind its own three, so six bytes become eight.
        EXPECT_EQ(recorder.textureWrites[0], (std::vector<u8>{10, 20, 30, 255, 40, 50, 60, 255}));
    }

    TEST(VGMsaaTargetTest, PicksTheFirstStencilFormatTheDeviceMakes)
    {
        rhitest::Recorder recorder;
        auto* backend = new rhitest::RecBackend(&recorder);
        rhi::Device* device = nullptr;
        ASSERT_EQ(backend->enumerateAdapters()[0]->CreateDevice(rhi::DeviceDesc(), &device), core::ErrorCode::Ok);
        {
            // The inner block ends the target's life before the device is destroyed.
            VGMsaaTarget target;
            // Two queued failures reject the first two formats tried, so Configure has to reach
            // its third choice, Stencil8. Had it stopped at the first refusal, there would be no
            // stencil format.
            recorder.Push("Device::CreateTexture", core::ErrorCode::NotSupported);
            recorder.Push("Device::CreateTexture", core::ErrorCode::NotSupported);
            target.Configure(device, 4);
            EXPECT_EQ(target.StencilFormat(), static_cast<u32>(rhi::TextureFormat::Stencil8));
            // A zero width must be refused; the same target then succeeds with a real size, so the
            // refusal leaves it usable.
            EXPECT_FALSE(target.Create(rhi::TextureFormat::RGBA8UnormSrgb, 0, 64));
            EXPECT_TRUE(target.Create(rhi::TextureFormat::RGBA8UnormSrgb, 64, 64));
            // The sample count given to Configure comes back in the config for the renderer.
            EXPECT_EQ(target.TargetConfig(1).sampleCount, 4u);
        }
        device->destroy();
        backend->destroy();
    }
} // namespace
