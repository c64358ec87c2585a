// The vector renderer on the recording device: buffer growth and ceiling, uniform slots, scissors,
// stencil references, bind groups, pipeline fallbacks and the texture cache.
#include "GuiGpu/VGRenderer.h"

#include "FakeCommands.h"
#include "RecordingBackend.h"

#include "Assets/ImageBuffer.h"
#include "Core/Log.h"
#include "VectorGraphics/VGContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
    // A list prepared into a slot of `width` x `height`: its uploaded vertices, box records and
    // indices and its planned batches as bytes, and the count of those batches.
    std::pair<std::string, u32> PreparedBytes(vg::VGRenderer& r, u32 slot, const vg::VGContext& from, u32 width, u32 height)
    {
        using namespace vg;
        const VGSurfaceDraw draw = r.Prepare(from, slot, width, height);
        EXPECT_TRUE(draw.valid);
        std::string out;
        const u8* vertices = static_cast<const u8*>(r.VertexBuffer(slot)->Map());
        out.append(reinterpret_cast<const char*>(vertices + draw.vertexOffset), from.vertices.Size() * sizeof(VGVertex));
        out.append(reinterpret_cast<const char*>(vertices + draw.boxOffset), usize(from.BoxCount()) * sizeof(VGBoxVertex));
        r.VertexBuffer(slot)->Unmap();
        const u8* indices = static_cast<const u8*>(r.IndexBuffer(slot)->Map());
        out.append(reinterpret_cast<const char*>(indices + draw.indexOffset), from.indices.Size() * 4);
        r.IndexBuffer(slot)->Unmap();
        for (u32 b = draw.firstBatch; b < draw.firstBatch + draw.batchCount; ++b)
        {
            const VGBatch& batch = r.FrameBatches()[b];
            const f32 clip[4] = {batch.clipRect.x, batch.clipRect.y, batch.clipRect.width, batch.clipRect.height};
            out += "\n" + std::to_string(batch.first) + "+" + std::to_string(batch.count) + " s" +
                   std::to_string(batch.shaderKind) + " t" + std::to_string(batch.textureSlot) + " c" +
                   std::to_string(batch.clipMode) + " ";
            out.append(reinterpret_cast<const char*>(clip), sizeof clip);
        }
        return std::make_pair(out, draw.batchCount);
    }

    using namespace vg;
    using vgtest::FakeEncoder;
    using vgtest::FakePass;

    using vgtest::WarningCapture;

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
                shaders.modules[i] = modules[i];
            }
            context.BeginFrame();
        }
        ~VGRendererTest() override
        {
            renderer.reset();
            for (rhi::ShaderModule*& module : modules)
                device->DestroyShaderModule(&module);
            device->destroy();
            backend->destroy();
        }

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
            u32 first = static_cast<u32>(context.vertices.Size());
            for (i32 k = 0; k < 4; ++k)
                context.vertices.PushBack(VGVertex(Float2(f32(k & 1) * 10.0f, f32(k >> 1) * 10.0f), Color(1, 0, 0, 1), 1.0f));
            u32 firstIndex = static_cast<u32>(context.indices.Size());
            for (u32 i : {0u, 1u, 2u, 2u, 1u, 3u})
                context.indices.PushBack(first + i);
            VGBatch batch;
            batch.first = firstIndex;
            batch.count = 6;
            batch.shaderKind = kind;
            batch.pass = pass;
            return context.batches.PushBack(batch);
        }

        // A layer over bounds holding one content quad, and its composite quad over the four
        // given corners (drawn into the parent).
        i32 AddLayer(const Rectangle& bounds, f32 blur, f32 blurCopy, i32 parent, const Rectangle& composite)
        {
            VGLayer layer;
            layer.parent = parent;
            layer.bounds = bounds;
            layer.blurRadius = blur;
            layer.backdropBlur = blurCopy;
            context.layers.PushBack(layer);
            const i32 index = static_cast<i32>(context.layers.Size()) - 1;
            AddQuad().layer = index;
            const u32 first = static_cast<u32>(context.vertices.Size());
            const Float2 corners[4] = {{composite.x, composite.y},
                                       {composite.x + composite.width, composite.y},
                                       {composite.x, composite.y + composite.height},
                                       {composite.x + composite.width, composite.y + composite.height}};
            for (const Float2& corner : corners)
                context.vertices.PushBack(VGVertex::Composite(corner, Float2(0, 0), Color(1, 1, 1, 1), 1.0f, 1.0f));
            const u32 firstIndex = static_cast<u32>(context.indices.Size());
            for (u32 i : {0u, 1u, 2u, 2u, 1u, 3u})
                context.indices.PushBack(first + i);
            VGBatch batch;
            batch.first = firstIndex;
            batch.count = 6;
            batch.shaderKind = kPaintLayer;
            batch.layer = parent;
            batch.blurLayer = index;
            context.batches.PushBack(batch);
            return index;
        }

        // The vertex of the slot's buffer at a byte offset and index.
        VGVertex UploadedVertex(u32 slot, u64 offset, u32 index)
        {
            rhi::Buffer* buffer = renderer->VertexBuffer(slot);
            const u8* bytes = static_cast<const u8*>(buffer->Map());
            VGVertex v;
            std::memcpy(&v, bytes + offset + u64(index) * sizeof(VGVertex), sizeof(VGVertex));
            buffer->Unmap();
            return v;
        }

        template <class T>
        T UniformAt(u32 slot, u32 offset)
        {
            rhi::Buffer* buffer = renderer->UniformBuffer(slot);
            T value;
            std::memcpy(&value, static_cast<const u8*>(buffer->Map()) + offset, sizeof(T));
            buffer->Unmap();
            return value;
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
        for (u32 i = 0; i < 256; ++i)
            ASSERT_TRUE(r.Prepare(context, 0, 100, 100).valid) << i;
        EXPECT_FALSE(r.Prepare(context, 0, 100, 100).valid);
        EXPECT_FALSE(r.Prepare(context, 0, 100, 100).valid);
        EXPECT_EQ(capture.sink.messages.size(), 1u);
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
        context.vertices.Resize(200000, VGVertex(Float2(0, 0), Color(1, 1, 1, 1), 1.0f));
        r.BeginFrame(0);
        EXPECT_FALSE(r.Prepare(context, 0, 100, 100).valid);
        EXPECT_EQ(r.VertexCapacity(), 262144u);
        EXPECT_EQ(r.SlotCapacity(0), 131072u);
        r.BeginFrame(0);
        EXPECT_EQ(r.SlotCapacity(0), 262144u);
        EXPECT_EQ(r.SlotCapacity(1), 131072u);
        EXPECT_TRUE(r.Prepare(context, 0, 100, 100).valid);
    }

    TEST_F(VGRendererTest, ListPastTheCeilingWarnsOnceAndNeverDraws)
    {
        WarningCapture capture;
        VGRenderer& r = Make();
        AddQuad();
        context.vertices.Resize(3000000, VGVertex(Float2(0, 0), Color(1, 1, 1, 1), 1.0f));
        for (i32 frame = 0; frame < 3; ++frame)
        {
            r.BeginFrame(0);
            EXPECT_FALSE(r.Prepare(context, 0, 100, 100).valid);
        }
        EXPECT_EQ(r.VertexCapacity(), 131072u);
        ASSERT_EQ(capture.sink.messages.size(), 1u);
        EXPECT_NE(capture.sink.messages[0].find("3000001"), std::string::npos);
        EXPECT_NE(capture.sink.messages[0].find("2097152"), std::string::npos);
    }

    TEST(VGScissorTest, ClipsBecomeWholePixelsInsideTheViewport)
    {
        const f32 inf = std::numeric_limits<f32>::infinity();
        const f32 nan = std::numeric_limits<f32>::quiet_NaN();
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
            // A viewport starting before the target's origin (a game wider and higher than its
            // window, centred): the scissor starts at the target's edge, never at a negative pixel.
            {{0.0f, 0.0f, 320.0f, 180.0f}, {-10, -15, 320, 180}, 0, 0, 310, 165},
            {{5.0f, 20.0f, 30.0f, 30.0f}, {-10, -15, 320, 180}, 0, 5, 25, 30},
            {{5.0f, 5.0f, 4.0f, 4.0f}, {-10, -15, 320, 180}, 0, 0, 0, 0},
        };
        for (const Case& c : cases)
        {
            VGScissor s = ScissorRect(c.clip, c.viewport);
            EXPECT_EQ(s.x, c.x);
            EXPECT_EQ(s.y, c.y);
            EXPECT_EQ(s.width, c.w);
            EXPECT_EQ(s.height, c.h);
        }
    }

    TEST_F(VGRendererTest, ScissorsAndStencilReferencesFollowTheBatches)
    {
        VGRenderer& r = Make(static_cast<u32>(rhi::TextureFormat::Depth24PlusStencil8));
        ASSERT_TRUE(r.HasStencilPipelines());
        VGBatch& rect = AddQuad();
        rect.clipMode = 1;
        rect.clipRect = core::Rectangle(10.5f, 4.2f, 20.0f, 10.0f);
        VGBatch& masked = AddQuad();
        masked.clipMode = 2;
        AddQuad();
        // A clip written from coverage sets the clip bit (reference 0x80); a stencil clear writes 0.
        AddQuad(kPaintFill, kStencilClipFromCoverage);
        AddQuad(kPaintFill, kStencilReplace);
        r.BeginFrame(0);
        VGSurfaceDraw draw = r.Prepare(context, 0, 100, 100);
        FakePass pass;
        r.Draw(&pass, 0, 0, 100, 100, 0, draw);
        ASSERT_EQ(pass.scissors.size(), 5u);
        EXPECT_EQ(pass.scissors[0].x, 11);
        EXPECT_EQ(pass.scissors[0].y, 5);
        EXPECT_EQ(pass.scissors[0].w, 19u);
        EXPECT_EQ(pass.scissors[0].h, 9u);
        EXPECT_EQ(pass.scissors[2].w, 100u);
        EXPECT_EQ(pass.references, (std::vector<u32>{0u, 0x80u, 0u, 0x80u, 0u}));
        EXPECT_EQ(pass.draws.size(), 5u);
    }

    TEST_F(VGRendererTest, ImageMinusOneBindsImageZeroAndEqualImagesBindOnce)
    {
        VGRenderer& r = Make();
        VGBatch& first = AddQuad();
        first.textureSlot = static_cast<u32>(-1);
        AddQuad();
        r.BeginFrame(0);
        VGSurfaceDraw draw = r.Prepare(context, 0, 100, 100);
        FakePass pass;
        r.Draw(&pass, 0, 0, 100, 100, 0, draw);
        ASSERT_EQ(pass.groups.size(), 1u);
        EXPECT_NE(pass.groups[0], nullptr);
        EXPECT_EQ(pass.groups[0], r.ImageBindGroup(0, 0, 0));
        EXPECT_EQ(pass.offsetsSeen[0], draw.uniformOffset);
        EXPECT_EQ(pass.draws.size(), 2u);
    }

    TEST_F(VGRendererTest, ABatchWhoseImageHasNoTextureDrawsWithTheWhiteImagesGroup)
    {
        VGRenderer& r = Make();
        assets::OwnedImageBuffer empty(4, 4, assets::ImageFormat::RGBA8, core::Span<const u8>(), 0);
        context.images.PushBack(&empty);
        VGBatch& batch = AddQuad(kPaintLayer);
        batch.textureSlot = 1;
        r.BeginFrame(0);
        VGSurfaceDraw draw = r.Prepare(context, 0, 100, 100);
        FakePass pass;
        r.Draw(&pass, 0, 0, 100, 100, 0, draw);
        ASSERT_FALSE(pass.groups.empty());
        EXPECT_EQ(pass.groups[0], r.ImageBindGroup(0, 0, 0));
        EXPECT_EQ(pass.draws.size(), 1u);
    }

    TEST_F(VGRendererTest, MissingProgramsFallBackToFillOrSkip)
    {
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
        EXPECT_EQ(pass.draws.size(), 2u);
        EXPECT_EQ(pass.draws.back(), 6u);
        VGBatch clipped;
        clipped.clipMode = 2; // no stencil format: a clipped batch has no pipeline
        EXPECT_EQ(r.SelectPipeline(clipped), nullptr);
        VGBatch cover;
        cover.pass = kStencilCover;
        EXPECT_EQ(r.SelectPipeline(cover), nullptr);
    }

    TEST_F(VGRendererTest, FailedRadialVariantDrawsWithFillAndFailedShadowVariantSkips)
    {
        VGRenderer& r = Make();
        VGBatch radial;
        radial.shaderKind = kPaintRadial;
        radial.batchMode = 1;
        recorder.Push("Device::CreateRenderPipeline", core::ErrorCode::Unknown);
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
        EXPECT_EQ(r.SelectPipeline(shadow), made);
    }

    TEST_F(VGRendererTest, StencilPipelinesExistOnlyWithAStencilFormat)
    {
        Make();
        usize plain = recorder.pipelines.size();
        EXPECT_EQ(plain, 8u); // Fill, distance field, radial, conic, shadow, box, layer, blur
        Make(static_cast<u32>(rhi::TextureFormat::Depth24PlusStencil8));
        // The same eight, the two fills, three covers, clip-from-coverage and replace.
        EXPECT_EQ(recorder.pipelines.size() - plain, 15u);
    }

    // The states a pipeline of the family is made with: the blending of each blend mode and the
    // stencil test of each stencil mode, as the stencil mask's clip bit and winding counter need.
    TEST_F(VGRendererTest, BlendAndStencilStatesOfThePipelineFamily)
    {
        using rhi::BlendFactor;
        using rhi::CompareFunction;
        using Op = rhi::StencilOperation;
        VGRenderer& r = Make(static_cast<u32>(rhi::TextureFormat::Depth24PlusStencil8));
        struct Blend
        {
            VGBlendMode mode;
            BlendFactor srcColour, dstColour, srcAlpha, dstAlpha;
        };
        const Blend blends[] = {
            {VGBlendMode::Additive, BlendFactor::One, BlendFactor::One, BlendFactor::One, BlendFactor::One},
            {VGBlendMode::Multiply, BlendFactor::Dst, BlendFactor::OneMinusSrcAlpha, BlendFactor::One, BlendFactor::OneMinusSrcAlpha},
            {VGBlendMode::Screen, BlendFactor::One, BlendFactor::OneMinusSrc, BlendFactor::One, BlendFactor::OneMinusSrcAlpha},
        };
        for (const Blend& b : blends)
        {
            ASSERT_NE(r.PipelineVariant(VGPipelineKind::Fill, b.mode, false), nullptr);
            const rhi::ColorTargetState& t = recorder.pipelines.back().colorTargets.at(0);
            SCOPED_TRACE(static_cast<u32>(b.mode));
            EXPECT_TRUE(t.blendEnable);
            EXPECT_EQ(t.srcColorFactor, b.srcColour);
            EXPECT_EQ(t.dstColorFactor, b.dstColour);
            EXPECT_EQ(t.srcAlphaFactor, b.srcAlpha);
            EXPECT_EQ(t.dstAlphaFactor, b.dstAlpha);
            EXPECT_EQ(t.colorOperation, rhi::BlendOperation::Add);
            EXPECT_EQ(t.alphaOperation, rhi::BlendOperation::Add);
        }
        const rhi::ColorTargetState& normal = recorder.pipelines.at(0).colorTargets.at(0);
        EXPECT_EQ(normal.srcColorFactor, BlendFactor::One);
        EXPECT_EQ(normal.dstColorFactor, BlendFactor::OneMinusSrcAlpha);

        // Made with the renderer: Fill 0, the plain kinds 1-7, then NonZero 8, EvenOdd 9, FillCover 10,
        // RadialCover 11, ConicCover 12, ClipFromCoverage 13, Replace 14; the three blend variants above
        // 15-17; then three clipped ones.
        ASSERT_NE(r.PipelineVariant(VGPipelineKind::Fill, VGBlendMode::Normal, true), nullptr);
        ASSERT_NE(r.PipelineVariant(VGPipelineKind::FillCover, VGBlendMode::Normal, true), nullptr);
        ASSERT_NE(r.ClippedFillPipeline(true), nullptr);
        struct Stencil
        {
            usize pipeline;
            bool enabled;
            CompareFunction compare;
            u8 read, write;
            Op front, back, fail;
            bool colour;
        };
        const Stencil stencils[] = {
            {0, false, CompareFunction::Never, 0, 0, Op::Keep, Op::Keep, Op::Keep, true},
            {8, true, CompareFunction::Always, 0x80, 0x7F, Op::IncrementWrap, Op::DecrementWrap, Op::Keep, false},
            {9, true, CompareFunction::Always, 0x80, 0x7F, Op::Invert, Op::Invert, Op::Keep, false},
            {10, true, CompareFunction::NotEqual, 0x7F, 0x7F, Op::Zero, Op::Zero, Op::Zero, true},
            {11, true, CompareFunction::NotEqual, 0x7F, 0x7F, Op::Zero, Op::Zero, Op::Zero, true},
            {13, true, CompareFunction::NotEqual, 0x7F, 0xFF, Op::Replace, Op::Replace, Op::Zero, false},
            {14, true, CompareFunction::Always, 0xFF, 0xFF, Op::Replace, Op::Replace, Op::Keep, false},
            {18, true, CompareFunction::Equal, 0x80, 0x00, Op::Keep, Op::Keep, Op::Keep, true},
            {19, true, CompareFunction::Less, 0xFF, 0xFF, Op::Replace, Op::Replace, Op::Keep, true},
            {20, true, CompareFunction::Equal, 0x80, 0x7F, Op::IncrementWrap, Op::DecrementWrap, Op::Keep, false},
        };
        ASSERT_EQ(recorder.pipelines.size(), 21u);
        for (const Stencil& s : stencils)
        {
            SCOPED_TRACE(s.pipeline);
            const rhi::RenderPipelineDesc& d = recorder.pipelines[s.pipeline].desc;
            EXPECT_TRUE(d.hasDepthStencil);
            EXPECT_FALSE(d.depthStencil.depthTestEnable);
            EXPECT_FALSE(d.depthStencil.depthWriteEnable);
            EXPECT_EQ(d.depthStencil.stencilEnable, s.enabled);
            EXPECT_EQ(d.frontFace, rhi::FrontFace::CounterClockwise);
            EXPECT_EQ(d.cullMode, rhi::CullMode::None);
            EXPECT_EQ(recorder.pipelines[s.pipeline].colorTargets.at(0).writeMask != 0, s.colour);
            if (!s.enabled)
                continue;
            EXPECT_EQ(d.depthStencil.stencilReadMask, s.read);
            EXPECT_EQ(d.depthStencil.stencilWriteMask, s.write);
            EXPECT_EQ(d.depthStencil.stencilFront.compare, s.compare);
            EXPECT_EQ(d.depthStencil.stencilBack.compare, s.compare);
            EXPECT_EQ(d.depthStencil.stencilFront.passOp, s.front);
            EXPECT_EQ(d.depthStencil.stencilBack.passOp, s.back);
            for (const rhi::StencilFaceState* face : {&d.depthStencil.stencilFront, &d.depthStencil.stencilBack})
            {
                EXPECT_EQ(face->failOp, s.fail);
                EXPECT_EQ(face->depthFailOp, s.fail);
            }
        }
    }

    // The surface's uniform block: the projection of the target, the list's distance-field values and
    // the output flag (1.0 only for the flag 1).
    TEST_F(VGRendererTest, FrameUniformsHoldTheProjectionTheDistanceFieldValuesAndTheOutputFlag)
    {
        struct Case
        {
            u32 flag;
            f32 written;
        } cases[] = {{0, 0.0f}, {1, 1.0f}, {2, 0.0f}};
        AddQuad();
        context.distanceRange = 6.0f;
        context.atlasWidth = 1024.0f;
        context.atlasHeight = 256.0f;
        for (const Case& c : cases)
        {
            renderer = std::make_unique<VGRenderer>();
            VGMsaaConfig config;
            config.outputFlag = c.flag;
            ASSERT_EQ(renderer->Init(device, shaders, rhi::TextureFormat::RGBA8UnormSrgb, 2, config), core::ErrorCode::Ok);
            renderer->BeginFrame(1);
            const VGSurfaceDraw draw = renderer->Prepare(context, 1, 40, 20);
            ASSERT_TRUE(draw.valid);
            const VGFrameUniforms block = UniformAt<VGFrameUniforms>(1, draw.uniformOffset);
            // Pixel (x, y) lands on clip (x / 20 - 1, 1 - y / 10); depth 0 on 0.5.
            const f32 projection[16] = {0.05f, 0, 0, 0, 0, -0.1f, 0, 0, 0, 0, -0.5f, 0, -1.0f, 1.0f, 0.5f, 1.0f};
            for (u32 i = 0; i < 16; ++i)
                EXPECT_FLOAT_EQ(block.projection[i], projection[i]) << i;
            EXPECT_EQ(block.distanceFieldRange, 6.0f);
            EXPECT_EQ(block.atlasWidth, 1024.0f);
            EXPECT_EQ(block.atlasHeight, 256.0f);
            EXPECT_EQ(block.outputFlag, c.written) << c.flag;
        }
    }

    // Box batches read the box records at the record's box offset; the next plain batch goes back to
    // the vertices.
    TEST_F(VGRendererTest, BoxBatchesDrawFromTheBoxRecords)
    {
        VGRenderer& r = Make();
        AddQuad();
        VGBatch box;
        box.first = 0;
        box.count = 6;
        box.shaderKind = kPaintBox;
        for (u32 i = 0; i < 6; ++i)
        {
            VGBoxVertex v{};
            v.position = Float2(f32(i & 1) * 50.0f, f32(i >> 1) * 20.0f);
            context.boxVertices.PushBack(v);
        }
        context.batches.PushBack(box);
        VGBatch& clipped = AddQuad(); // another state: it cannot fold into the first quad
        clipped.clipMode = 1;
        clipped.clipRect = Rectangle(0, 0, 5, 5);
        r.BeginFrame(0);
        const VGSurfaceDraw draw = r.Prepare(context, 0, 100, 100);
        ASSERT_TRUE(draw.valid);
        EXPECT_NE(draw.boxOffset, draw.vertexOffset);
        FakePass pass;
        r.Draw(&pass, 0, 0, 100, 100, 0, draw);
        EXPECT_EQ(pass.vertexOffsets, (std::vector<u64>{draw.vertexOffset, draw.boxOffset, draw.vertexOffset}));
        EXPECT_EQ(pass.draws, (std::vector<u32>{6, 6, 6}));
    }

    TEST_F(VGRendererTest, ImagesUploadOncePerRendererAndRetireAfterTheFramesInFlight)
    {
        VGRenderer& r = Make(0, 2);
        r.BeginFrame(0);
        r.Prepare(context, 0, 100, 100);
        AddQuad();
        r.Prepare(context, 0, 100, 100);
        r.Prepare(context, 0, 100, 100);
        EXPECT_EQ(recorder.Count("Batch::writeTexture"), 1);
        EXPECT_EQ(r.CachedTextureCount(), 1u);
        const assets::ImageBuffer* white = context.images[0];
        r.ForgetImage(white);
        EXPECT_EQ(r.RetiredTextureCount(), 1u);
        int destroyed = recorder.Count("Device::DestroyTexture");
        r.BeginFrame(1);
        EXPECT_EQ(recorder.Count("Device::DestroyTexture"), destroyed);
        r.BeginFrame(0);
        EXPECT_EQ(recorder.Count("Device::DestroyTexture"), destroyed + 1);
        EXPECT_EQ(r.RetiredTextureCount(), 0u);
    }

    // A new image object at an old one's address, a stale report and an external view each give
    // the image a new holder; the old one retires for the frames in flight.
    TEST_F(VGRendererTest, ReplacedStaleAndBoundImagesGetNewHoldersAndTheOldOnesRetire)
    {
        VGRenderer& r = Make();
        const u8 red[4] = {255, 0, 0, 255};
        const u8 blue[4] = {0, 0, 255, 255};
        alignas(assets::OwnedImageBuffer) unsigned char storage[sizeof(assets::OwnedImageBuffer)];
        auto* image = new (storage) assets::OwnedImageBuffer(1, 1, assets::ImageFormat::RGBA8, core::Span<const u8>(red, 4), 0);
        ASSERT_NE(r.GetCachedTexture(image), nullptr);
        ASSERT_EQ(recorder.textureWrites.size(), 1u);
        image->~OwnedImageBuffer();
        image = new (storage) assets::OwnedImageBuffer(1, 1, assets::ImageFormat::RGBA8, core::Span<const u8>(blue, 4), 0);
        ASSERT_NE(r.GetCachedTexture(image), nullptr);
        ASSERT_EQ(recorder.textureWrites.size(), 2u) << "a new image object at the same address uploads again";
        EXPECT_EQ(recorder.textureWrites[1], (std::vector<u8>{0, 0, 255, 255}));
        EXPECT_EQ(r.RetiredTextureCount(), 1u);

        // Reported stale by the list that draws it: retired and uploaded again in the same Prepare.
        VGBatch& batch = AddQuad();
        batch.textureSlot = static_cast<u32>(context.images.Size());
        context.images.PushBack(image);
        context.retiredImages.PushBack(image);
        r.BeginFrame(0);
        ASSERT_TRUE(r.Prepare(context, 0, 100, 100).valid);
        EXPECT_EQ(r.RetiredTextureCount(), 2u) << "the replaced holder waits one more frame start; the stale one two";
        EXPECT_EQ(recorder.textureWrites.size(), 4u) << "the white image and the stale one again";

        rhi::Texture* texture = nullptr;
        rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::RGBA8Unorm, 4, 4, 1, "gui texture");
        ASSERT_EQ(device->CreateTexture(desc, &texture), rhi::ErrorCode::Ok);
        rhi::TextureView* view = nullptr;
        ASSERT_EQ(device->CreateTextureView(texture, rhi::TextureViewDesc(), &view), rhi::ErrorCode::Ok);
        r.SetImageTexture(image, view);
        EXPECT_EQ(r.RetiredTextureCount(), 3u) << "the image's own texture retires";
        ASSERT_NE(r.GetCachedTexture(image), nullptr);
        EXPECT_EQ(r.GetCachedTexture(image)->view, view);
        r.RetireImageTexture(image);
        EXPECT_EQ(r.RetiredTextureCount(), 3u) << "an external view is never stale";
        EXPECT_EQ(r.GetCachedTexture(image)->view, view);

        EXPECT_NE(r.SamplerFor(1), r.SamplerFor(0));
        EXPECT_NE(r.SamplerFor(2), r.SamplerFor(0));
        EXPECT_NE(r.SamplerFor(2), r.SamplerFor(1));
        EXPECT_EQ(r.SamplerFor(5), r.SamplerFor(0));

        context.BeginFrame();
        renderer.reset();
        image->~OwnedImageBuffer();
        device->DestroyTextureView(&view);
        device->DestroyTexture(&texture);
    }

    TEST_F(VGRendererTest, ThreeChannelImagesAreWidenedWithOpaqueAlpha)
    {
        VGRenderer& r = Make();
        const u8 rgb[6] = {10, 20, 30, 40, 50, 60};
        assets::OwnedImageBuffer image(2, 1, assets::ImageFormat::RGB8, core::Span<const u8>(rgb, 6), 0);
        ASSERT_NE(r.GetCachedTexture(&image), nullptr);
        ASSERT_EQ(recorder.textureWrites.size(), 1u);
        EXPECT_EQ(recorder.textureWrites[0], (std::vector<u8>{10, 20, 30, 255, 40, 50, 60, 255}));
    }

    TEST(VGMsaaTargetTest, PicksTheFirstStencilFormatTheDeviceMakes)
    {
        rhitest::Recorder recorder;
        auto* backend = new rhitest::RecBackend(&recorder);
        rhi::Device* device = nullptr;
        ASSERT_EQ(backend->enumerateAdapters()[0]->CreateDevice(rhi::DeviceDesc(), &device), core::ErrorCode::Ok);
        {
            VGMsaaTarget target;
            recorder.Push("Device::CreateTexture", core::ErrorCode::NotSupported);
            recorder.Push("Device::CreateTexture", core::ErrorCode::NotSupported);
            target.Configure(device, 4);
            EXPECT_EQ(target.StencilFormat(), static_cast<u32>(rhi::TextureFormat::Stencil8));
            EXPECT_FALSE(target.Create(rhi::TextureFormat::RGBA8UnormSrgb, 0, 64));
            EXPECT_TRUE(target.Create(rhi::TextureFormat::RGBA8UnormSrgb, 64, 64));
            EXPECT_EQ(target.TargetConfig(1).sampleCount, 4u);
        }
        device->destroy();
        backend->destroy();
    }
} // namespace

namespace
{
    // A root layer at {-10, -10, 50, 50} on a 100 x 100 target lies at {0, 0, 40, 40} in a 64 x 64
    // texture; the composite's vertex at (20, 20) samples (0.3125, 0.3125) of it.
    TEST_F(VGRendererTest, RootLayerIsClippedToTheTargetAndItsCompositeSamplesItsPixels)
    {
        VGRenderer& r = Make();
        AddLayer(Rectangle(-10, -10, 50, 50), 0, 0, -1, Rectangle(20, 20, 20, 20));
        r.BeginFrame(0);
        VGSurfaceDraw draw = r.Prepare(context, 0, 100, 100);
        ASSERT_TRUE(draw.valid);
        ASSERT_EQ(draw.layerCount, 1u);
        const VGLayerPlacement& p = r.LayerPlacements()[0];
        EXPECT_EQ(p.x, 0.0f);
        EXPECT_EQ(p.y, 0.0f);
        EXPECT_EQ(p.width, 40.0f);
        EXPECT_EQ(p.height, 40.0f);
        EXPECT_EQ(p.pixelWidth, 40u);
        EXPECT_EQ(p.textureWidth, 64u);
        EXPECT_EQ(p.textureHeight, 64u);
        EXPECT_TRUE(p.active);
        EXPECT_EQ(p.uniformOffset, 256u);
        EXPECT_EQ(r.UsedUniformSlots(0), 2u);
        const VGVertex corner = UploadedVertex(0, draw.vertexOffset, 4);
        EXPECT_FLOAT_EQ(corner.uv.x, 0.3125f);
        EXPECT_FLOAT_EQ(corner.uv.y, 0.3125f);
        EXPECT_EQ(context.vertices[4].uv.x, 0.0f); // the list itself is left as it was
        // The layer's block maps its origin to the top-left corner of its target.
        const VGFrameUniforms block = UniformAt<VGFrameUniforms>(0, p.uniformOffset);
        EXPECT_FLOAT_EQ(block.projection[0], 2.0f / 40.0f);
        EXPECT_FLOAT_EQ(block.projection[12], -1.0f);
        EXPECT_FLOAT_EQ(block.projection[13], 1.0f);

        FakeEncoder encoder;
        r.RenderLayers(&encoder, 0, draw);
        ASSERT_EQ(encoder.labels, std::vector<std::string>{"VG layer"});
        EXPECT_EQ(r.LayerPlacements()[0].target, 0);
        ASSERT_EQ(r.LayerTargets().Size(), 1u);
        EXPECT_EQ(r.LayerTargets()[0].width, 64u);
        // Inside the layer's pass: only its own quad, with its block.
        EXPECT_EQ(encoder.pass.draws, std::vector<u32>{6});
        EXPECT_EQ(encoder.pass.offsetsSeen.back(), 256u);
        // The surface draws the composite with the layer target's group.
        FakePass pass;
        r.Draw(&pass, 0, 0, 100, 100, 0, draw);
        EXPECT_EQ(pass.draws, std::vector<u32>{6});
        EXPECT_EQ(pass.groups.back(), r.LayerTargets()[0].bindGroup);
    }

    struct LayerCase
    {
        const char* name;
        f32 blur, blurCopy;
        u32 slots;            // uniform slots the layer takes
        f32 sigma;
        u32 targets;          // targets in the pool after rendering
        int passes;           // render passes
        bool blurredCopy;
    };

    class LayerBlurTest : public VGRendererTest, public ::testing::WithParamInterface<LayerCase>
    {
    };

    TEST_P(LayerBlurTest, SlotsSigmaTargetsAndPasses)
    {
        const LayerCase& c = GetParam();
        VGRenderer& r = Make();
        AddLayer(Rectangle(10, 10, 30, 20), c.blur, c.blurCopy, -1, Rectangle(10, 10, 30, 20));
        r.BeginFrame(0);
        VGSurfaceDraw draw = r.Prepare(context, 0, 100, 100);
        ASSERT_TRUE(draw.valid);
        EXPECT_EQ(r.UsedUniformSlots(0), 1u + c.slots);
        const VGLayerPlacement p = r.LayerPlacements()[0];
        if (c.slots == 3)
        {
            const VGBlurUniforms h = UniformAt<VGBlurUniforms>(0, p.blurUniformOffset);
            const VGBlurUniforms v = UniformAt<VGBlurUniforms>(0, p.blurUniformOffset + 256);
            EXPECT_EQ(p.blurUniformOffset, 512u);
            EXPECT_FLOAT_EQ(h.sigma, c.sigma);
            EXPECT_FLOAT_EQ(h.radius, std::ceil(c.sigma * 3.0f));
            EXPECT_FLOAT_EQ(h.texelStep[0], 1.0f / 64.0f);
            EXPECT_EQ(h.texelStep[1], 0.0f);
            EXPECT_EQ(v.texelStep[0], 0.0f);
            EXPECT_FLOAT_EQ(v.texelStep[1], 1.0f / 64.0f);
            EXPECT_FLOAT_EQ(h.uvScale[0], 30.0f / 64.0f);
            EXPECT_FLOAT_EQ(h.uvScale[1], 20.0f / 64.0f);
        }
        FakeEncoder encoder;
        r.RenderLayers(&encoder, 0, draw);
        EXPECT_EQ(r.LayerTargets().Size(), c.targets);
        EXPECT_EQ(static_cast<int>(encoder.labels.size()), c.passes);
        EXPECT_EQ(r.LayerPlacements()[0].blurredTarget >= 0, c.blurredCopy);
        EXPECT_TRUE(r.LayerTargets()[0].plain == false);
        for (usize i = 1; i < r.LayerTargets().Size(); ++i)
            EXPECT_TRUE(r.LayerTargets()[i].plain);
    }

    INSTANTIATE_TEST_SUITE_P(
        Blur, LayerBlurTest,
        ::testing::Values(LayerCase{"none", 0, 0, 1, 0, 1, 1, false},
                          // Blurred in place with sigma 4 (12 taps a side) through one plain temporary.
                          LayerCase{"blur4", 4, 0, 3, 4, 2, 3, false},
                          // A sharp layer and a blurred copy of it with sigma 2.
                          LayerCase{"copy2", 0, 2, 3, 2, 3, 3, true},
                          // Both blurs at sigma 3; the copy is blurred from the blurred layer
                          // (the first temporary stays in use for the frame, so a second one).
                          LayerCase{"blur3copy2", 3, 2, 3, 3, 4, 5, true}),
        [](const ::testing::TestParamInfo<LayerCase>& info) { return std::string(info.param.name); });

    // Layers of depths 0, 1, 1, 2 are placed parents first and rendered deepest first, the two
    // depth-1 layers in list order; a child outside its parent is inactive, and so are its children.
    TEST_F(VGRendererTest, LayersArePlacedByDepthAndRenderedDeepestFirst)
    {
        VGRenderer& r = Make();
        const i32 root = AddLayer(Rectangle(0, 0, 80, 80), 0, 0, -1, Rectangle(0, 0, 80, 80));
        const i32 a = AddLayer(Rectangle(10, 10, 20, 20), 0, 0, root, Rectangle(10, 10, 20, 20));
        const i32 b = AddLayer(Rectangle(40, 40, 20, 20), 0, 0, root, Rectangle(40, 40, 20, 20));
        AddLayer(Rectangle(12, 12, 10, 10), 0, 0, a, Rectangle(12, 12, 10, 10));
        const i32 outside = AddLayer(Rectangle(90, 90, 5, 5), 0, 0, b, Rectangle(90, 90, 5, 5));
        AddLayer(Rectangle(90, 90, 2, 2), 0, 0, outside, Rectangle(90, 90, 2, 2));
        r.BeginFrame(0);
        VGSurfaceDraw draw = r.Prepare(context, 0, 100, 100);
        ASSERT_EQ(draw.layerCount, 6u);
        const auto& placements = r.LayerPlacements();
        EXPECT_EQ(placements[3].depth, 2);
        EXPECT_EQ(placements[3].parent, a);
        // Slots in placement order: surface, root, a, b, the depth-2 child; the rest inactive.
        EXPECT_EQ(placements[0].uniformOffset, 256u);
        EXPECT_EQ(placements[1].uniformOffset, 512u);
        EXPECT_EQ(placements[2].uniformOffset, 768u);
        EXPECT_EQ(placements[3].uniformOffset, 1024u);
        EXPECT_FALSE(placements[4].active);
        EXPECT_FALSE(placements[5].active);
        EXPECT_EQ(r.UsedUniformSlots(0), 5u);
        // Layer a's block maps its own top-left pixel (10, 10) to the clip corner (-1, 1).
        const VGFrameUniforms block = UniformAt<VGFrameUniforms>(0, placements[1].uniformOffset);
        EXPECT_FLOAT_EQ(block.projection[0], 0.1f);
        EXPECT_FLOAT_EQ(block.projection[5], -0.1f);
        EXPECT_FLOAT_EQ(block.projection[12], -2.0f);
        EXPECT_FLOAT_EQ(block.projection[13], 2.0f);
        FakeEncoder encoder;
        r.RenderLayers(&encoder, 0, draw);
        // Rendered: depth 2 (layer 3), then a and b, then the root; each into its own target.
        EXPECT_EQ(encoder.labels.size(), 4u);
        EXPECT_EQ(placements[3].target, 0);
        EXPECT_EQ(placements[1].target, 1);
        EXPECT_EQ(placements[2].target, 2);
        EXPECT_EQ(placements[0].target, 3);
        EXPECT_EQ(placements[4].target, -1);
    }

    // Targets of one slot: two of one size in a frame are two targets, reused by the slot's next
    // frame; one unused for 121 frames of its slot is gone at the next BeginFrame.
    TEST_F(VGRendererTest, LayerTargetsArePooledPerSlotAndDestroyedAfter121IdleFrames)
    {
        VGRenderer& r = Make();
        r.BeginFrame(0);
        const i32 first = r.AcquireLayerTarget(0, 64, 64, false);
        const i32 second = r.AcquireLayerTarget(0, 64, 64, false);
        EXPECT_NE(first, second);
        EXPECT_EQ(r.AcquireLayerTarget(1, 64, 64, false), 2); // another slot's target
        r.BeginFrame(0);
        EXPECT_EQ(r.AcquireLayerTarget(0, 64, 64, false), first);
        EXPECT_EQ(r.AcquireLayerTarget(0, 64, 64, false), second);
        const int destroyed = recorder.Count("Device::DestroyTexture");
        for (int frame = 0; frame < 121; ++frame)
            r.BeginFrame(0); // the first one ends the frame that used them
        EXPECT_EQ(r.LayerTargets().Size(), 3u);
        r.BeginFrame(0);
        ASSERT_EQ(r.LayerTargets().Size(), 1u);
        EXPECT_EQ(r.LayerTargets()[0].slot, 1u);
        EXPECT_EQ(recorder.Count("Device::DestroyTexture") - destroyed, 2);
    }

    // A layer without a target (creation failed) keeps target -1 and its composite is skipped.
    TEST_F(VGRendererTest, CompositeOfALayerWithoutTargetIsSkipped)
    {
        VGRenderer& r = Make();
        AddLayer(Rectangle(10, 10, 30, 20), 0, 0, -1, Rectangle(10, 10, 30, 20));
        r.BeginFrame(0);
        VGSurfaceDraw draw = r.Prepare(context, 0, 100, 100);
        recorder.Push("Device::CreateTexture", rhi::ErrorCode::OutOfMemory);
        FakeEncoder encoder;
        r.RenderLayers(&encoder, 0, draw);
        EXPECT_TRUE(encoder.labels.empty());
        EXPECT_EQ(r.LayerPlacements()[0].target, -1);
        FakePass pass;
        r.Draw(&pass, 0, 0, 100, 100, 0, draw);
        EXPECT_TRUE(pass.draws.empty());
    }
    // Rendered images (kind 5) bound to external views sample premultiplied texels: the renderer
    // marks their vertices for the image program in its copy; CPU images stay as they are.
    TEST_F(VGRendererTest, RenderedImagesOfExternalViewsAreMarkedPremultiplied)
    {
        VGRenderer& r = Make();
        const u8 pixel[4] = {255, 255, 255, 255};
        assets::OwnedImageBuffer cpu(1, 1, assets::ImageFormat::RGBA8, core::Span<const u8>(pixel, 4), 0);
        assets::ImageBufferView bound(8, 8, assets::ImageFormat::RGBA8, 0u);
        rhi::Texture* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::RGBA8UnormSrgb, 8, 8, 1, "t"),
                                        &texture),
                  rhi::ErrorCode::Ok);
        rhi::TextureViewDesc viewDesc;
        viewDesc.format = rhi::TextureFormat::RGBA8UnormSrgb;
        viewDesc.mipLevelCount = 1;
        viewDesc.arrayLayerCount = 1;
        rhi::TextureView* view = nullptr;
        ASSERT_EQ(device->CreateTextureView(texture, viewDesc, &view), rhi::ErrorCode::Ok);
        r.SetImageTexture(&bound, view);
        context.DrawRenderedImage(&bound, Rectangle(0, 0, 8, 8), Rectangle(0, 0, 8, 8), Color(1, 1, 1, 1));
        context.DrawRenderedImage(&cpu, Rectangle(10, 0, 8, 8), Rectangle(0, 0, 1, 1), Color(1, 1, 1, 1));
        context.FlushBatch();
        r.BeginFrame(0);
        VGSurfaceDraw draw = r.Prepare(context, 0, 100, 100);
        ASSERT_TRUE(draw.valid);
        EXPECT_GT(UploadedVertex(0, draw.vertexOffset, 0).effect[0], 3.5f);
        EXPECT_LT(UploadedVertex(0, draw.vertexOffset, 4).effect[0], 1.5f);
        EXPECT_LT(context.vertices[0].effect[0], 1.5f);
        r.ReleaseGpuObjects();
        device->DestroyTextureView(&view);
        device->DestroyTexture(&texture);
    }
} // namespace

namespace
{
    using namespace vg;

    // A primitive of a folding case: a quad of one batch, its state and what it stands for.
    struct Shape
    {
        enum Kind : u8
        {
            Fill,    // indexed quad, white image
            Glyphs,  // indexed quad, image 1
            Box,     // box-stream quad
            Masked,  // indexed quad clipped by masks
            Stencil, // stencil write and cover of an indexed quad
            Layer,   // a layer's content quad and its composite
            Broken,  // indexed quad with a vertex that is not finite
        };
        Shape(Kind k, Rectangle r, Rectangle c = Rectangle()) : kind(k), rect(r), clip(c) {}
        Kind kind = Fill;
        Rectangle rect;
        Rectangle clip; // a rectangle clip when it has a size
    };

    struct FoldCase
    {
        const char* name;
        std::vector<Shape> shapes;
        usize drawnBatches; // batches the renderer keeps
    };

    class VGBatchFoldChecks : public VGRendererTest
    {
    protected:
        // Appends one batch per shape (two for a stencil fill or a layer); every vertex carries its
        // shape's number in its colour so that the uploaded streams tell which shape was drawn.
        void Build(const std::vector<Shape>& shapes)
        {
            image = std::make_unique<assets::OwnedImageBuffer>(1, 1, assets::ImageFormat::RGBA8,
                                                               core::Span<const u8>(white, 4), 0);
            context.images.PushBack(image.get());
            for (usize n = 0; n < shapes.size(); ++n)
            {
                const Shape& shape = shapes[n];
                const Rectangle& r = shape.rect;
                const Float2 corners[4] = {{r.x, r.y}, {r.x + r.width, r.y}, {r.x, r.y + r.height},
                                           {r.x + r.width, r.y + r.height}};
                const Color tag(f32(n), 0, 0, 1);
                VGBatch batch;
                if (shape.clip.width > 0.0f)
                {
                    batch.clipMode = 1;
                    batch.clipRect = shape.clip;
                }
                if (shape.kind == Shape::Box)
                {
                    batch.first = static_cast<u32>(context.boxVertices.Size());
                    batch.count = 6;
                    batch.shaderKind = kPaintBox;
                    for (u32 i : {0u, 1u, 2u, 2u, 1u, 3u})
                    {
                        VGBoxVertex v{};
                        v.position = corners[i];
                        v.fillColor = tag;
                        context.boxVertices.PushBack(v);
                    }
                    context.batches.PushBack(batch);
                    continue;
                }
                auto quad = [&](u32 shaderKind) {
                    const u32 first = static_cast<u32>(context.vertices.Size());
                    for (const Float2& corner : corners)
                        context.vertices.PushBack(VGVertex(corner, Float2(0, 0), tag, 1.0f, 1.0f));
                    if (shape.kind == Shape::Broken)
                        context.vertices[first + 3].position.x = std::numeric_limits<f32>::quiet_NaN();
                    VGBatch b = batch;
                    b.first = static_cast<u32>(context.indices.Size());
                    b.count = 6;
                    b.shaderKind = shaderKind;
                    for (u32 i : {0u, 1u, 2u, 2u, 1u, 3u})
                        context.indices.PushBack(first + i);
                    return b;
                };
                VGBatch b = quad(kPaintFill);
                if (shape.kind == Shape::Glyphs)
                    b.textureSlot = 1;
                else if (shape.kind == Shape::Masked)
                    b.clipMode = 2;
                else if (shape.kind == Shape::Stencil)
                {
                    b.pass = kStencilFill;
                    context.batches.PushBack(b);
                    b = quad(kPaintFill);
                    b.pass = kStencilCover;
                }
                else if (shape.kind == Shape::Layer)
                {
                    VGLayer layer;
                    layer.bounds = r;
                    context.layers.PushBack(layer);
                    b.layer = static_cast<i32>(context.layers.Size()) - 1;
                    context.batches.PushBack(b);
                    b = quad(kPaintLayer);
                    b.blurLayer = static_cast<i32>(context.layers.Size()) - 1;
                }
                context.batches.PushBack(b);
            }
        }

        // The shapes in the order the renderer's batches draw them, one entry per triangle.
        std::vector<u32> DrawnOrder(const VGSurfaceDraw& draw)
        {
            std::vector<u32> order;
            const u8* indices = static_cast<const u8*>(renderer->IndexBuffer(0)->Map());
            const u8* vertices = static_cast<const u8*>(renderer->VertexBuffer(0)->Map());
            for (u32 b = draw.firstBatch; b < draw.firstBatch + draw.batchCount; ++b)
            {
                const VGBatch& batch = renderer->FrameBatches()[b];
                for (u32 i = 0; i < batch.count; i += 3)
                {
                    Color tag;
                    if (batch.shaderKind == kPaintBox)
                    {
                        VGBoxVertex v;
                        std::memcpy(&v, vertices + draw.boxOffset + u64(batch.first + i) * sizeof(VGBoxVertex), sizeof v);
                        tag = v.fillColor;
                    }
                    else
                    {
                        u32 index = 0;
                        std::memcpy(&index, indices + draw.indexOffset + u64(batch.first + i) * 4, 4);
                        VGVertex v;
                        std::memcpy(&v, vertices + draw.vertexOffset + u64(index) * sizeof(VGVertex), sizeof v);
                        tag = v.color;
                    }
                    order.push_back(static_cast<u32>(tag.r));
                }
            }
            renderer->VertexBuffer(0)->Unmap();
            renderer->IndexBuffer(0)->Unmap();
            return order;
        }

        static bool Touch(const Rectangle& a, const Rectangle& b)
        {
            // Two pixels of slack on each side: shapes this close count as overlapping.
            return a.x - 2 < b.x + b.width && b.x - 2 < a.x + a.width && a.y - 2 < b.y + b.height &&
                   b.y - 2 < a.y + a.height;
        }

        // Prepares the shapes into a target of `size` pixels and checks that each shape is drawn
        // whole, after every earlier shape it overlaps (and every stencil, mask or layer shape
        // before it), and with its own state; the count of batches drawn is returned.
        u32 CheckFolds(VGRenderer& r, const std::vector<Shape>& shapes, u32 size)
        {
            context.BeginFrame();
            Build(shapes);
            r.BeginFrame(0);
            const VGSurfaceDraw draw = r.Prepare(context, 0, size, size);
            EXPECT_TRUE(draw.valid);
            if (!draw.valid)
                return 0;
            CheckOrderAndStates(r, draw, shapes);
            return draw.batchCount;
        }

        void CheckOrderAndStates(VGRenderer& r, const VGSurfaceDraw& draw, const std::vector<Shape>& shapes)
        {
            const std::vector<u32> order = DrawnOrder(draw);
            std::vector<std::vector<usize>> at(shapes.size());
            for (usize i = 0; i < order.size(); ++i)
            {
                ASSERT_LT(order[i], shapes.size());
                at[order[i]].push_back(i);
            }
            // Each shape's triangles all drawn, in their batches' order among the shapes that overlap
            // or that carry stencil, mask or layer state.
            for (usize n = 0; n < shapes.size(); ++n)
            {
                const Shape::Kind kind = shapes[n].kind;
                const usize triangles = (kind == Shape::Stencil || kind == Shape::Layer) ? 4u : 2u;
                ASSERT_EQ(at[n].size(), triangles) << n;
            }
            auto plain = [](Shape::Kind k) { return k == Shape::Fill || k == Shape::Glyphs || k == Shape::Box; };
            for (usize a = 0; a < shapes.size(); ++a)
            {
                for (usize b = a + 1; b < shapes.size(); ++b)
                {
                    if (Touch(shapes[a].rect, shapes[b].rect) || !plain(shapes[a].kind) || !plain(shapes[b].kind))
                    {
                        EXPECT_LT(at[a].back(), at[b].front()) << "shapes " << a << " and " << b;
                    }
                }
            }

            // Every triangle is drawn with the state of the batch it came from (a rectangle clip only
            // when it cuts the shape).
            usize triangle = 0;
            for (u32 b = draw.firstBatch; b < draw.firstBatch + draw.batchCount; ++b)
            {
                const VGBatch& batch = r.FrameBatches()[b];
                for (u32 i = 0; i < batch.count; i += 3, ++triangle)
                {
                    const Shape& shape = shapes[order[triangle]];
                    u32 expectedKind = shape.kind == Shape::Box ? u32(kPaintBox) : u32(kPaintFill);
                    EXPECT_EQ(batch.textureSlot, shape.kind == Shape::Glyphs ? 1u : 0u) << triangle;
                    if (shape.kind == Shape::Masked)
                    {
                        EXPECT_EQ(batch.clipMode, 2u);
                    }
                    if (shape.kind == Shape::Layer && batch.blurLayer >= 0)
                        expectedKind = kPaintLayer;
                    EXPECT_EQ(batch.shaderKind, expectedKind) << triangle;
                    const Rectangle& clip = shape.clip;
                    const Rectangle& rect = shape.rect;
                    const bool cuts = clip.width > 0.0f && (rect.x - 1 < std::ceil(clip.x) || rect.y - 1 < std::ceil(clip.y) ||
                                                            rect.x + rect.width + 1 > std::floor(clip.x + clip.width) ||
                                                            rect.y + rect.height + 1 > std::floor(clip.y + clip.height));
                    if (cuts)
                    {
                        EXPECT_EQ(batch.clipMode, 1u) << triangle;
                        EXPECT_EQ(batch.clipRect.x, clip.x);
                        EXPECT_EQ(batch.clipRect.width, clip.width);
                    }
                    else if (plain(shape.kind))
                    {
                        EXPECT_EQ(batch.clipMode, 0u) << triangle;
                    }
                }
            }
            EXPECT_EQ(triangle, order.size());
        }

        std::unique_ptr<assets::OwnedImageBuffer> image;
        u8 white[4] = {255, 255, 255, 255};
    };

    class VGBatchFoldTest : public VGBatchFoldChecks, public ::testing::WithParamInterface<FoldCase>
    {
    };

    TEST_P(VGBatchFoldTest, KeepsTheOrderOfEverythingThatOverlapsAndTheStateOfEveryShape)
    {
        const FoldCase& c = GetParam();
        VGRenderer& r = Make(static_cast<u32>(rhi::TextureFormat::Depth24PlusStencil8));
        EXPECT_EQ(CheckFolds(r, c.shapes, 100), c.drawnBatches);
    }

    TEST_F(VGBatchFoldChecks, SeededRandomScreensKeepTheOrderOfEverythingThatOverlaps)
    {
        // Shapes of three plain states at random places and sizes (many overlapping, many apart),
        // now and then a mask or stencil shape: every shape drawn after each earlier one it
        // overlaps, whatever batch it folds into.
        VGRenderer& r = Make(static_cast<u32>(rhi::TextureFormat::Depth24PlusStencil8));
        std::mt19937 random(20270102u);
        auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<u32>(n)); };
        const Shape::Kind kinds[] = {Shape::Fill, Shape::Glyphs, Shape::Box};
        u32 drawn = 0, listed = 0;
        for (int trial = 0; trial < 150; ++trial)
        {
            SCOPED_TRACE("trial " + std::to_string(trial));
            std::vector<Shape> shapes;
            const int count = 8 + pick(40);
            for (int n = 0; n < count; ++n)
            {
                Shape::Kind kind = kinds[pick(3)];
                if (pick(40) == 0)
                    kind = pick(2) == 0 ? Shape::Masked : Shape::Stencil;
                const f32 size = trial % 2 == 0 ? 30.0f : 8.0f;
                shapes.emplace_back(kind, Rectangle(f32(pick(100)), f32(pick(100)), 1.0f + f32(pick(int(size))),
                                                    1.0f + f32(pick(int(size)))));
            }
            drawn += CheckFolds(r, shapes, 100);
            listed += static_cast<u32>(context.batches.Size());
            if (HasFatalFailure())
                return;
        }
        EXPECT_LT(drawn, listed / 2) << "most batches fold";
    }

    TEST_F(VGRendererTest, BoxesReplayedByReferenceUploadAndFoldAsCopiedOnes)
    {
        // Widgets kept as spans (a box and a fill each) and replayed in the next frame, their box
        // records copied into the list or read where they were kept: the same streams go up and
        // the same batches fold (so the bounds kept with the records are the records' bounds).
        VGRenderer& r = Make();
        const f32 radii[4] = {2, 2, 2, 2};
        const f32 widths[4] = {1, 1, 1, 1};
        const Color borders[4] = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
        const f32 nan = std::numeric_limits<f32>::quiet_NaN();
        // Side by side (folding), one over the first widget's fill (nothing folds past it), one far
        // off, one not finite (covering everything), one after it.
        const Rectangle widgets[] = {{0, 0, 20, 10}, {30, 0, 20, 10}, {5, 5, 20, 10},
                                     {150, 150, 20, 10}, {nan, 40, 20, 10}, {60, 60, 20, 10}};
        auto frames = [&](bool byReference, u32 slot) {
            VGContext list;
            list.SetBoxShader(true);
            list.SetReplayByReference(byReference);
            std::vector<VGRecording> kept(std::size(widgets));
            for (int frame = 0; frame < 2; ++frame)
            {
                list.BeginFrame();
                for (usize i = 0; i < std::size(widgets); ++i)
                {
                    if (frame == 1)
                    {
                        EXPECT_TRUE(list.ReplaySpan(kept[i])) << i;
                        continue;
                    }
                    const VGSpanStart start = list.BeginSpan();
                    const Rectangle& w = widgets[i];
                    list.DrawBox(w, radii, Color(0.2f, 0.4f, f32(i) / 8.0f, 1), widths, borders);
                    list.FillRect({w.x + 2, w.y + 2, 10, 6}, Color(1, 1, 1, 1));
                    list.EndSpan(start, kept[i]);
                    EXPECT_TRUE(kept[i].valid) << i;
                }
                list.FlushBatch();
            }
            EXPECT_EQ(list.boxVertices.IsEmpty(), byReference);
            r.BeginFrame(slot);
            return PreparedBytes(r, slot, list, 200, 200);
        };
        const auto copied = frames(false, 0);
        const auto referenced = frames(true, 1);
        EXPECT_EQ(referenced.first, copied.first);
        EXPECT_EQ(referenced.second, copied.second);
        EXPECT_LT(copied.second, 2u * std::size(widgets)) << "some batches fold";
    }

    using P = Shape;

    INSTANTIATE_TEST_SUITE_P(
        Cases, VGBatchFoldTest,
        ::testing::Values(
            // Two widgets side by side (box, then its text): the second folds into the first's batches.
            FoldCase{"Widgets", {{P::Box, {0, 0, 20, 10}}, {P::Glyphs, {2, 2, 10, 6}}, {P::Box, {30, 0, 20, 10}},
                                 {P::Glyphs, {32, 2, 10, 6}}}, 2},
            // The second box overlaps the first text: nothing folds past it.
            FoldCase{"OverlapOfTwoKinds", {{P::Box, {0, 0, 20, 10}}, {P::Glyphs, {2, 2, 10, 6}}, {P::Box, {8, 4, 20, 10}},
                                           {P::Glyphs, {40, 40, 10, 6}}}, 3},
            // A fill overlapping a box between two fills of the same state stays after the box.
            FoldCase{"FillBoxFill", {{P::Fill, {0, 0, 10, 10}}, {P::Box, {5, 5, 10, 10}}, {P::Fill, {12, 12, 5, 5}}}, 3},
            // Overlaps found wherever they lie: in a far cell of a large shape, past the target.
            FoldCase{"FarCell", {{P::Fill, {0, 0, 5, 5}}, {P::Box, {80, 80, 10, 10}}, {P::Fill, {0, 0, 100, 100}}}, 3},
            FoldCase{"PastTheTarget", {{P::Fill, {150, 150, 10, 10}}, {P::Box, {155, -300, 10, 500}},
                                       {P::Fill, {158, 158, 5, 5}}, {P::Fill, {-50, -50, 5, 5}}}, 3},
            // Half a pixel apart is still too close (the rasteriser's rounding).
            FoldCase{"Adjacent", {{P::Box, {0, 0, 10, 10}}, {P::Fill, {10.5f, 0, 10, 10}}, {P::Box, {21, 0, 5, 5}}}, 3},
            // Drawn as an immediate-mode screen draws, panel by panel: the second panel's
            // background folds into the first one's (not the fill over the first panel's box drawn
            // after it), so that the second panel's box and text fold into the first one's too.
            FoldCase{"PanelAfterPanel", {{P::Fill, {0, 0, 40, 40}}, {P::Box, {2, 2, 16, 8}}, {P::Glyphs, {4, 4, 8, 4}},
                                         {P::Fill, {2, 8, 16, 6}}, {P::Fill, {50, 0, 40, 40}}, {P::Box, {52, 2, 16, 8}},
                                         {P::Glyphs, {54, 4, 8, 4}}}, 4},
            // Different images never share a batch.
            FoldCase{"Images", {{P::Fill, {0, 0, 5, 5}}, {P::Glyphs, {10, 0, 5, 5}}, {P::Fill, {20, 0, 5, 5}},
                                {P::Glyphs, {30, 0, 5, 5}}}, 2},
            // A clip that cuts its shape keeps it apart from shapes with another clip or none...
            FoldCase{"ScissorsThatCut", {{P::Fill, {0, 0, 10, 10}, {0, 0, 5, 5}}, {P::Box, {50, 50, 5, 5}},
                                         {P::Fill, {20, 0, 10, 10}, {20, 0, 5, 5}}, {P::Fill, {40, 0, 10, 10}}}, 4},
            // ...and shapes with the same clip fold.
            FoldCase{"SameScissor", {{P::Fill, {0, 0, 10, 10}, {0, 0, 30, 5}}, {P::Box, {50, 50, 5, 5}},
                                     {P::Fill, {20, 0, 10, 10}, {0, 0, 30, 5}}}, 2},
            // A clip that holds its shape whole changes nothing: the shape folds with unclipped ones.
            FoldCase{"ScissorThatHolds", {{P::Fill, {0, 0, 10, 10}}, {P::Box, {50, 50, 5, 5}},
                                          {P::Fill, {20, 20, 10, 10}, {10, 10, 40, 30}}}, 2},
            // One that cuts a single side (here the right one) still keeps its scissor.
            FoldCase{"ScissorThatCutsOneSide", {{P::Fill, {0, 0, 10, 10}}, {P::Box, {50, 50, 5, 5}},
                                                {P::Fill, {20, 20, 10, 10}, {10, 10, 15, 30}}}, 3},
            // Nothing folds across a layer, a mask clip or a stencil fill, even far away.
            FoldCase{"AcrossALayer", {{P::Fill, {0, 0, 5, 5}}, {P::Layer, {50, 50, 10, 10}}, {P::Fill, {10, 0, 5, 5}}}, 4},
            FoldCase{"AcrossAMask", {{P::Fill, {0, 0, 5, 5}}, {P::Masked, {50, 50, 10, 10}}, {P::Fill, {10, 0, 5, 5}}}, 3},
            FoldCase{"AcrossAStencilFill", {{P::Fill, {0, 0, 5, 5}}, {P::Stencil, {50, 50, 10, 10}}, {P::Fill, {10, 0, 5, 5}}}, 4},
            // Two masked or stencil shapes never fold either.
            FoldCase{"MasksAndStencils", {{P::Masked, {0, 0, 5, 5}}, {P::Masked, {10, 0, 5, 5}}, {P::Stencil, {20, 0, 5, 5}},
                                          {P::Stencil, {30, 0, 5, 5}}}, 6},
            // A vertex that is not finite covers everything: nothing folds past it (the last fill
            // folds into it, which keeps their order).
            FoldCase{"NotFinite", {{P::Glyphs, {0, 0, 5, 5}}, {P::Broken, {50, 50, 5, 5}}, {P::Glyphs, {60, 60, 5, 5}},
                                   {P::Fill, {10, 0, 5, 5}}}, 3}),
        [](const ::testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.name); });
} // namespace

namespace
{
    using namespace vg;

    // One frame of widgets kept as spans: the order they draw in and what changes before it.
    struct KeptFrame
    {
        const char* name;
        std::vector<int> order;
        int recolour = -1;       // this widget is drawn again in another colour
        bool widerText = false;  // widget 0 is drawn again with one more fill (more vertices)
        bool remakeAll = false;  // every recording is dropped and made again
        bool direct = false;     // drawn straight, nothing replayed (the frame's own records)
        bool noBoxes = false;    // fills only
        bool secondList = false; // another list follows into the same slot
        bool twice = false;      // the list goes into the slot again after itself
        bool allKept = false;    // every box record lies where this slot's last frame put it (the first time)
        bool tooLarge = false;   // past the buffers: nothing goes up and the slots' buffers grow
    };

    TEST_F(VGRendererTest, BoxRecordsLeftInPlaceEqualAFreshUploadFrameByFrame)
    {
        // Widgets replayed by reference over frames in two slots, with the changes a screen sees
        // (a recolour, more vertices ahead of the boxes, a new order, a widget gone, recordings
        // made again, frames of own records or none), each frame's upload compared byte for byte
        // with a renderer that never kept anything.
        VGRenderer& kept = Make(0, 2);
        const f32 radii[4] = {2, 2, 2, 2};
        const f32 widths[4] = {1, 1, 1, 1};
        const Color borders[4] = {{0, 0, 0, 1}, {0.5f, 0, 0, 1}, {0, 0.5f, 0, 1}, {0, 0, 0.5f, 1}};
        constexpr int kWidgets = 6;
        std::vector<int> colours(kWidgets, 0);
        std::vector<VGRecording> recordings(kWidgets);
        bool wider = false;
        auto drawWidget = [&](VGContext& list, int i) {
            const Rectangle w(f32(i % 3) * 40.0f, f32(i / 3) * 30.0f, 30.0f, 20.0f);
            list.DrawBox(w, radii, Color(0.2f, 0.1f * f32(colours[usize(i)]), f32(i) / 8.0f, 1), widths, borders);
            list.FillRect({w.x + 2, w.y + 2, 10, 6}, Color(1, 1, 1, 1));
            if (i == 0 && wider)
                list.FillRect({w.x + 14, w.y + 2, 10, 6}, Color(1, 1, 0, 1));
        };
        VGContext list;
        list.SetBoxShader(true);
        list.SetReplayByReference(true);
        VGContext other;
        other.SetBoxShader(true);
        auto upload = [](VGRenderer& r, u32 slot, const VGContext& from) {
            const VGSurfaceDraw draw = r.Prepare(from, slot, 200, 200);
            EXPECT_TRUE(draw.valid);
            std::string out;
            const u8* vertices = static_cast<const u8*>(r.VertexBuffer(slot)->Map());
            out.append(reinterpret_cast<const char*>(vertices + draw.vertexOffset), from.vertices.Size() * sizeof(VGVertex));
            out.append(reinterpret_cast<const char*>(vertices + draw.boxOffset), usize(from.BoxCount()) * sizeof(VGBoxVertex));
            r.VertexBuffer(slot)->Unmap();
            const u8* indices = static_cast<const u8*>(r.IndexBuffer(slot)->Map());
            out.append(reinterpret_cast<const char*>(indices + draw.indexOffset), from.indices.Size() * 4);
            r.IndexBuffer(slot)->Unmap();
            for (u32 b = draw.firstBatch; b < draw.firstBatch + draw.batchCount; ++b)
            {
                const VGBatch& batch = r.FrameBatches()[b];
                out += "\n" + std::to_string(batch.first) + "+" + std::to_string(batch.count) + " s" +
                       std::to_string(batch.shaderKind);
            }
            return out;
        };
        const std::vector<int> all = {0, 1, 2, 3, 4, 5};
        const KeptFrame frames[] = {
            {"Recorded", all},
            {"ReplayedIntoTheOtherSlot", all},
            {"ReplayedAfterOwnRecords", all},
            {"Replayed", all, -1, false, false, false, false, false, false, true},
            {"Recoloured", all, 2},
            {"ReplayedAfterTheRecolour", all},
            {"MoreVerticesAhead", all, -1, true},
            {"ReplayedWithMoreVertices", all},
            {"NewOrder", {0, 1, 3, 2, 4, 5}},
            {"OneGone", {0, 3, 2, 4, 5}},
            {"OneBack", {0, 1, 3, 2, 4, 5}},
            {"RecordingsMadeAgain", all, -1, false, true},
            {"ReplayedOnceMore", all},
            {"ReplayedOnceMoreInTheOtherSlot", all},
            {"ReplayedAndKept", all, -1, false, false, false, false, false, false, true},
            {"DrawnStraight", all, -1, false, false, true},
            {"FillsOnly", all, -1, false, false, false, true},
            {"ReplayedAfterFills", all},
            {"ReplayedAfterFillsAgain", all},
            {"TwoListsInOneSlot", all, -1, false, false, false, false, true},
            {"ReplayedAfterTwoLists", all},
            {"ReplayedAfterTwoListsAgain", all},
            {"TheListTwiceInOneSlot", all, -1, false, false, false, false, false, true, true},
            {"ReplayedAfterTheListTwice", all},
            {"ReplayedAfterTheListTwiceAgain", all},
            {"Steady", all, -1, false, false, false, false, false, false, true},
            {"TooLargeForTheBuffers", all, -1, false, false, false, false, false, false, false, true},
            {"ReplayedIntoAGrownBuffer", all},
            {"ReplayedIntoTheOtherGrownBuffer", all},
            {"SteadyInGrownBuffers", all, -1, false, false, false, false, false, false, true},
        };
        for (usize f = 0; f < std::size(frames); ++f)
        {
            const KeptFrame& frame = frames[f];
            SCOPED_TRACE(frame.name);
            // A widget that changed is recorded again into its recording, as a node does.
            std::vector<bool> redraw(kWidgets, false);
            if (frame.recolour >= 0)
            {
                ++colours[usize(frame.recolour)];
                redraw[usize(frame.recolour)] = true;
            }
            if (frame.widerText != wider)
            {
                wider = frame.widerText;
                redraw[0] = true;
            }
            if (frame.remakeAll)
                for (VGRecording& r : recordings)
                    r = VGRecording();
            list.BeginFrame();
            for (int i : frame.order)
            {
                if (frame.noBoxes)
                {
                    list.FillRect({f32(i) * 20.0f, 100.0f, 15, 15}, Color(0, 1, 0, 1));
                    continue;
                }
                if (frame.direct)
                {
                    drawWidget(list, i);
                    continue;
                }
                VGRecording& r = recordings[usize(i)];
                if (!redraw[usize(i)] && r.valid && list.ReplaySpan(r))
                    continue;
                const VGSpanStart start = list.BeginSpan();
                drawWidget(list, i);
                list.EndSpan(start, r);
                EXPECT_TRUE(r.valid) << i;
            }
            if (frame.tooLarge)
                for (int b = 0; b < 8000; ++b)
                    list.DrawBox({f32(b % 100), f32(b / 100), 2, 2}, radii, Color(1, 1, 1, 1), widths, borders);
            list.FlushBatch();
            if (frame.secondList)
            {
                other.BeginFrame();
                other.DrawBox({150, 150, 20, 20}, radii, Color(1, 0, 1, 1), widths, borders);
                other.FillRect({152, 152, 5, 5}, Color(1, 1, 1, 1));
                other.FlushBatch();
            }
            const u32 slot = u32(f % 2);
            const u64 keptBefore = kept.BoxRecordsKept();
            kept.BeginFrame(slot);
            if (frame.tooLarge)
            {
                EXPECT_FALSE(kept.Prepare(list, slot, 200, 200).valid);
                continue;
            }
            const std::string keptUpload = upload(kept, slot, list);
            const u64 keptRecords = kept.BoxRecordsKept() - keptBefore;
            VGRenderer fresh;
            VGMsaaConfig config;
            ASSERT_EQ(fresh.Init(device, shaders, rhi::TextureFormat::RGBA8UnormSrgb, 2, config), core::ErrorCode::Ok);
            fresh.BeginFrame(slot);
            EXPECT_EQ(keptUpload, upload(fresh, slot, list));
            if (frame.secondList)
            {
                EXPECT_EQ(upload(kept, slot, other), upload(fresh, slot, other));
            }
            if (frame.twice)
            {
                EXPECT_EQ(upload(kept, slot, list), upload(fresh, slot, list));
            }
            if (frame.allKept)
            {
                EXPECT_EQ(keptRecords, u64(list.BoxCount()));
            }
            if (frame.remakeAll || frame.direct || frame.noBoxes)
            {
                EXPECT_EQ(keptRecords, 0u);
            }
            EXPECT_EQ(fresh.BoxRecordsKept(), 0u);
        }
    }
} // namespace

namespace
{
    using namespace vg;


    // One frame of a screen of widgets kept as spans, for the merge plan kept across frames: the
    // slot it goes into, the order of its spans and what changed before it.
    struct PlanFrame
    {
        const char* name;
        u32 slot = 0;
        std::vector<int> order;
        int recolour = -1;        // this widget is recorded again in another colour
        int move = -1;            // this widget is recorded again onto its neighbour (or back)
        f32 directFillX = -1.0f;  // a fill drawn straight before the second span, at this x
        f32 directBoxX = -1.0f;   // a box drawn straight after the second span (its open box batch grows)
        bool secondList = false;  // another list of the same spans follows into the slot
        bool straightAlone = false; // a list drawn straight (no spans) alone takes the frame
        bool straightInList = false; // the same, drawn straight through the widgets' own context
        bool otherScreen = false;   // the widgets' context replays another screen's recordings
        bool tooLarge = false;    // past the buffers: nothing goes up and the buffers grow
        bool expectKept = false;  // some batches are planned from what the slot's last frame kept
    };

    TEST_F(VGRendererTest, KeptMergePlansEqualAFreshPlanFrameByFrame)
    {
        // Widgets (a box, a fill like a text, and on odd ones a badge box last, whose batch stays
        // open; one a fill alone) replayed by reference over frames in two slots, with the changes a screen sees:
        // a recolour, a widget moved over another (the same count of records, other rectangles),
        // a new order, a span gone and back, a new one between kept ones, direct draws before a
        // span (its first batch takes them) and after one (its last batch grows) that move, slot
        // switches, a second list in a slot, two lists by turns in one slot, one context drawing a
        // screen straight or another screen's spans by turns, and buffer growth.
        // Each frame's vertices, boxes, indices and batches are compared byte for byte with a
        // renderer that keeps nothing.
        VGRenderer& kept = Make(0, 2);
        const f32 radii[4] = {2, 2, 2, 2};
        const f32 widths[4] = {1, 1, 1, 1};
        const Color borders[4] = {{0, 0, 0, 1}, {0.5f, 0, 0, 1}, {0, 0.5f, 0, 1}, {0, 0, 0.5f, 1}};
        constexpr int kWidgets = 9;
        std::vector<int> colours(kWidgets, 0);
        std::vector<bool> moved(kWidgets, false);
        std::vector<VGRecording> recordings(kWidgets);
        std::vector<VGRecording> otherRecordings(kWidgets); // another screen of the same look
        auto drawWidget = [&](VGContext& list, int i) {
            const int at = moved[usize(i)] ? i + 1 : i;
            const Rectangle w(f32(at % 4) * 45.0f, f32(at / 4) * 35.0f, 40.0f, 30.0f);
            if (i != 4) // widget 4 is a fill alone (a span without box records)
                list.DrawBox(w, radii, Color(0.2f, 0.1f * f32(colours[usize(i)]), f32(i) / 10.0f, 1), widths, borders);
            list.FillRect({w.x + 4, w.y + 4, 20, 8}, Color(1, 1, 1, 1));
            if (i % 2 == 1)
                list.DrawBox({w.x + 30, w.y + 20, 8, 8}, radii, Color(1, 0, 0, 1), widths, borders);
        };
        auto upload = [](VGRenderer& r, u32 slot, const VGContext& from) { return PreparedBytes(r, slot, from, 200, 200); };
        std::vector<int> all;
        for (int i = 0; i < kWidgets - 1; ++i)
            all.push_back(i);
        const std::vector<int> swapped = {0, 1, 3, 2, 4, 5, 6, 7};
        const std::vector<int> oneGone = {0, 1, 3, 2, 4, 6, 7};
        const std::vector<int> oneNew = {0, 1, 8, 3, 2, 4, 6, 7};
        auto frame = [](const char* name, u32 slot, std::vector<int> order, bool expectKept) {
            PlanFrame f;
            f.name = name;
            f.slot = slot;
            f.order = std::move(order);
            f.expectKept = expectKept;
            return f;
        };
        std::vector<PlanFrame> frames = {
            frame("Recorded", 0, all, false),
            frame("ReplayedIntoTheOtherSlot", 1, all, false),
            frame("Replayed", 0, all, true), // the list's last Prepare went into the other slot
            frame("ReplayedAgain", 1, all, true),
            frame("Recoloured", 0, all, true),
            frame("Moved", 1, all, true),
            frame("MovedInTheOtherSlot", 0, all, true),
            frame("MovedBack", 1, all, true),
            frame("MovedBackInTheOtherSlot", 0, all, true),
            frame("FillMoved", 1, all, true),
            frame("FillMovedInTheOtherSlot", 0, all, true),
            frame("FillMovedBack", 1, all, true),
            frame("FillMovedBackInTheOtherSlot", 0, all, true),
            frame("NewOrder", 1, swapped, true),
            frame("NewOrderAgain", 0, swapped, true),
            frame("OneGone", 1, oneGone, true),
            frame("OneBack", 1, swapped, true),
            frame("NewBetweenKept", 1, oneNew, true),
            frame("NewOneKept", 1, oneNew, true),
            frame("DirectFill", 0, all, true),
            frame("DirectFillMoves", 0, all, true),
            frame("DirectBox", 1, all, true),
            frame("DirectBoxMoves", 1, all, true),
            frame("SameSlotTwice", 1, all, true),
            frame("TwoLists", 0, all, true),
            frame("TwoListsAgain", 0, all, true),
            // Two screens drawn by turns through one renderer: each finds its own last plan.
            frame("StraightListAlone", 0, all, false),
            frame("ListAfterTheStraightOne", 0, all, true),
            frame("StraightListInTheOtherSlot", 1, all, false),
            frame("ListAfterItInTheOtherSlot", 1, all, true),
            // The same through one context (a surface drawing its roots one after another): the
            // plans are found by what they hold, not by the context object.
            frame("StraightInTheList", 0, all, false),
            frame("ListAfterItsStraightFrame", 0, all, true),
            frame("OtherScreenInTheList", 1, all, false),
            frame("ListAfterTheOtherScreen", 1, all, true),
            frame("OtherScreenReplayed", 0, all, false), // its first replays: nothing kept yet
            frame("ListAfterTheOtherScreenReplayed", 0, all, true),
            frame("OtherScreenAgain", 1, all, true),
            frame("ListAgainAfterTheOtherScreen", 1, all, true),
            frame("TooLarge", 1, all, false),
            frame("IntoAGrownBuffer", 1, all, true),
            frame("IntoTheOtherGrownBuffer", 0, all, true),
            frame("SteadyInGrownBuffers", 1, all, true),
        };
        auto find = [&](const char* name) -> PlanFrame& {
            for (PlanFrame& f : frames)
                if (std::string(f.name) == name)
                    return f;
            return frames[0];
        };
        find("Recoloured").recolour = 2;
        find("Moved").move = 1;
        find("MovedBack").move = 1;
        find("FillMoved").move = 4;
        find("FillMovedBack").move = 4;
        find("DirectFill").directFillX = 95.0f;
        find("DirectFillMoves").directFillX = 5.0f;
        find("DirectBox").directBoxX = 95.0f;
        find("DirectBoxMoves").directBoxX = 5.0f;
        find("TwoLists").secondList = true;
        find("TwoListsAgain").secondList = true;
        find("StraightListAlone").straightAlone = true;
        find("StraightListInTheOtherSlot").straightAlone = true;
        find("StraightInTheList").straightInList = true;
        find("OtherScreenInTheList").otherScreen = true;
        find("OtherScreenReplayed").otherScreen = true;
        find("OtherScreenAgain").otherScreen = true;
        find("TooLarge").tooLarge = true;
        VGContext list;
        list.SetBoxShader(true);
        list.SetReplayByReference(true);
        VGContext other;
        other.SetBoxShader(true);
        other.SetReplayByReference(true);
        VGContext straight;
        straight.SetBoxShader(true);
        for (const PlanFrame& f : frames)
        {
            SCOPED_TRACE(f.name);
            std::vector<bool> redraw(kWidgets, false);
            if (f.recolour >= 0)
            {
                ++colours[usize(f.recolour)];
                redraw[usize(f.recolour)] = true;
            }
            if (f.move >= 0)
            {
                moved[usize(f.move)] = !moved[usize(f.move)];
                redraw[usize(f.move)] = true;
            }
            auto draw = [&](VGContext& into, bool withDirect, std::vector<VGRecording>& spans) {
                into.BeginFrame();
                for (usize p = 0; p < f.order.size(); ++p)
                {
                    const int i = f.order[p];
                    if (withDirect && p == 1 && f.directFillX >= 0.0f)
                        into.FillRect({f.directFillX, 40.0f, 30.0f, 20.0f}, Color(0, 1, 0, 1));
                    VGRecording& r = spans[usize(i)];
                    if (!redraw[usize(i)] && r.valid && into.ReplaySpan(r))
                        ;
                    else
                    {
                        const VGSpanStart start = into.BeginSpan();
                        drawWidget(into, i);
                        into.EndSpan(start, r);
                        redraw[usize(i)] = false;
                    }
                    if (withDirect && p == 1 && f.directBoxX >= 0.0f)
                        into.DrawBox({f.directBoxX, 40.0f, 30.0f, 20.0f}, radii, Color(0, 0, 1, 1), widths, borders);
                }
                if (withDirect && f.tooLarge)
                    for (int b = 0; b < 12000; ++b)
                        into.DrawBox({f32(b % 100), f32(b / 100), 2, 2}, radii, Color(1, 1, 1, 1), widths, borders);
                into.FlushBatch();
            };
            if (f.straightAlone || f.straightInList)
            {
                VGContext& into = f.straightInList ? list : straight;
                into.BeginFrame();
                for (const int i : f.order)
                    drawWidget(into, i);
                into.FlushBatch();
            }
            else
                draw(list, true, f.otherScreen ? otherRecordings : recordings);
            VGContext& first = f.straightAlone ? straight : list;
            if (f.secondList)
                draw(other, false, recordings);
            const u64 keptBefore = kept.PlannedBatchesKept();
            kept.BeginFrame(f.slot);
            if (f.tooLarge)
            {
                EXPECT_FALSE(kept.Prepare(list, f.slot, 200, 200).valid);
                continue;
            }
            const auto keptUpload = upload(kept, f.slot, first);
            VGRenderer fresh;
            VGMsaaConfig config;
            ASSERT_EQ(fresh.Init(device, shaders, rhi::TextureFormat::RGBA8UnormSrgb, 2, config), core::ErrorCode::Ok);
            fresh.BeginFrame(f.slot);
            const auto freshUpload = upload(fresh, f.slot, first);
            EXPECT_EQ(keptUpload.first, freshUpload.first);
            EXPECT_LT(freshUpload.second, first.batches.Size()) << "some batches fold";
            EXPECT_EQ(fresh.PlannedBatchesKept(), 0u);
            const bool keptFirst = kept.PlannedBatchesKept() > keptBefore;
            if (f.secondList)
            {
                // A second list of the same spans finds the first one's plan in either renderer.
                EXPECT_EQ(upload(kept, f.slot, other).first, upload(fresh, f.slot, other).first);
            }
            EXPECT_EQ(keptFirst, f.expectKept);
        }
    }

    // Seeded random screens of kept widgets edited frame by frame, for the kept merge plans and box
    // records; VG_PLAN_SEQUENCES asks for more sequences than the default.
    TEST_F(VGRendererTest, KeptPlansAndBoxRecordsEqualAFreshRendererOverRandomEdits)
    {
        // Twelve widgets on a grid of cells that overlap their neighbours by a few pixels (so that
        // whether a batch folds depends on its rectangles), each a box, a fill like a text and on
        // some a badge box, replayed by reference. Every frame makes one to four random edits:
        // a widget recoloured or moved to another cell (recorded again), two swapped in the order,
        // one left out or put back, a fill or a box drawn straight between spans, a second list of
        // the same spans after the first, the screen drawn straight or another screen's spans
        // through the same context, a slot switch. Each frame's uploaded vertices, box records,
        // indices and planned batches are compared byte for byte with a renderer that keeps nothing.
        usize sequences = 10;
        if (const char* count = std::getenv("VG_PLAN_SEQUENCES"); count != nullptr)
            sequences = std::max<usize>(1, static_cast<usize>(std::strtoull(count, nullptr, 10)));
        constexpr int kWidgets = 12, kFrames = 24, kCells = 16;
        const f32 radii[4] = {2, 2, 2, 2};
        const f32 widths[4] = {1, 1, 1, 1};
        const Color borders[4] = {{0, 0, 0, 1}, {0.5f, 0, 0, 1}, {0, 0.5f, 0, 1}, {0, 0, 0.5f, 1}};
        u64 keptBatches = 0, keptBoxes = 0, frames = 0;
        for (usize sequence = 0; sequence < sequences; ++sequence)
        {
            SCOPED_TRACE("sequence " + std::to_string(sequence));
            std::mt19937 random(static_cast<u32>(sequence) * 7919u + 17u);
            auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<u32>(n)); };
            VGRenderer& kept = Make(0, 2);
            std::vector<int> cell(kWidgets), colour(kWidgets, 0);
            std::vector<bool> shown(kWidgets, true);
            for (int i = 0; i < kWidgets; ++i)
                cell[usize(i)] = i;
            std::vector<int> order(kWidgets);
            for (int i = 0; i < kWidgets; ++i)
                order[usize(i)] = i;
            std::vector<VGRecording> recordings(kWidgets), otherRecordings(kWidgets);
            auto drawWidget = [&](VGContext& into, int i) {
                const int at = cell[usize(i)];
                // 44 x 34 cells of widgets 46 x 36: each widget reaches 2 px into its neighbours.
                const Rectangle w(f32(at % 4) * 44.0f, f32(at / 4) * 34.0f, 46.0f, 36.0f);
                if (i % 5 != 4) // some widgets are a fill alone (a span without box records)
                    into.DrawBox(w, radii, Color(0.2f, 0.1f * f32(colour[usize(i)] % 8), f32(i) / 12.0f, 1), widths, borders);
                into.FillRect({w.x + 4, w.y + 4, 20.0f + f32(i % 3) * 10.0f, 8}, Color(1, 1, 1, 1));
                if (i % 3 == 1)
                    into.DrawBox({w.x + 36, w.y + 26, 10, 10}, radii, Color(1, 0, 0, 1), widths, borders);
            };
            VGContext list, other;
            for (VGContext* c : {&list, &other})
            {
                c->SetBoxShader(true);
                c->SetReplayByReference(true);
            }
            u32 slot = 0;
            for (int f = 0; f < kFrames; ++f)
            {
                SCOPED_TRACE("frame " + std::to_string(f));
                std::vector<bool> redraw(kWidgets, false);
                int directAt = -1;
                bool directBox = false, secondList = false, straight = false, otherScreen = false;
                Rectangle direct;
                const int edits = 1 + pick(4);
                for (int e = 0; e < edits; ++e)
                {
                    const int w = pick(kWidgets);
                    switch (pick(9))
                    {
                    case 0: ++colour[usize(w)], redraw[usize(w)] = true; break;
                    case 1: cell[usize(w)] = pick(kCells), redraw[usize(w)] = true; break;
                    case 2: std::swap(order[usize(pick(kWidgets))], order[usize(w)]); break;
                    case 3: shown[usize(w)] = !shown[usize(w)]; break;
                    case 4:
                    case 5:
                        directAt = pick(kWidgets);
                        directBox = pick(2) == 1;
                        direct = Rectangle(f32(pick(170)), f32(pick(130)), 10.0f + f32(pick(40)), 10.0f + f32(pick(30)));
                        break;
                    case 6: secondList = true; break;
                    case 7: straight = pick(3) == 0, otherScreen = !straight; break;
                    default: slot = 1 - slot; break;
                    }
                }
                auto draw = [&](VGContext& into, bool withDirect, std::vector<VGRecording>& spans) {
                    into.BeginFrame();
                    for (usize p = 0; p < order.size(); ++p)
                    {
                        const int i = order[p];
                        if (withDirect && int(p) == directAt)
                        {
                            if (directBox)
                                into.DrawBox(direct, radii, Color(0, 0, 1, 1), widths, borders);
                            else
                                into.FillRect(direct, Color(0, 1, 0, 1));
                        }
                        if (!shown[usize(i)])
                            continue;
                        VGRecording& r = spans[usize(i)];
                        if (redraw[usize(i)] || !r.valid || !into.ReplaySpan(r))
                        {
                            const VGSpanStart start = into.BeginSpan();
                            drawWidget(into, i);
                            into.EndSpan(start, r);
                        }
                    }
                    into.FlushBatch();
                };
                if (straight)
                {
                    list.BeginFrame();
                    for (const int i : order)
                        if (shown[usize(i)])
                            drawWidget(list, i);
                    list.FlushBatch();
                }
                else
                    draw(list, true, otherScreen ? otherRecordings : recordings);
                if (secondList)
                    draw(other, false, recordings);
                // The edits are drawn into both screens' recordings alike.
                std::fill(redraw.begin(), redraw.end(), false);
                kept.BeginFrame(slot);
                const auto keptUpload = PreparedBytes(kept, slot, list, 200, 160);
                VGRenderer keepsNothing;
                ASSERT_EQ(keepsNothing.Init(device, shaders, rhi::TextureFormat::RGBA8UnormSrgb, 2, VGMsaaConfig()),
                          core::ErrorCode::Ok);
                keepsNothing.BeginFrame(slot);
                ASSERT_EQ(keptUpload.first, PreparedBytes(keepsNothing, slot, list, 200, 160).first);
                EXPECT_EQ(keepsNothing.PlannedBatchesKept(), 0u);
                // A second list of the same spans finds the first one's plan in either renderer.
                if (secondList)
                {
                    const auto second = PreparedBytes(keepsNothing, slot, other, 200, 160);
                    ASSERT_EQ(PreparedBytes(kept, slot, other, 200, 160).first, second.first);
                }
                ++frames;
            }
            keptBatches += kept.PlannedBatchesKept();
            keptBoxes += kept.BoxRecordsKept();
        }
        // The sequences exercise what is kept, not only fresh plans.
        EXPECT_GT(keptBatches, frames * 4);
        EXPECT_GT(keptBoxes, frames * 8);
    }

    TEST_F(VGRendererTest, ThePlanIsTheSameWhateverGridItsTargetGives)
    {
        // The cells only narrow the search for what a batch overlaps: the same list prepared into
        // targets of one cell (every rectangle in one list), of a few and of the most cells must
        // give the same streams and batches byte for byte. The screen has panels of widgets (a
        // box with a fill on it, so that states alternate and fold), panels past the target's
        // right and bottom edges, a fill across many cells, and boxes drawn over earlier widgets
        // and on cell edges, so that some batches may not fold.
        VGRenderer& r = Make(0, 1);
        const f32 radii[4] = {2, 2, 2, 2};
        const f32 widths[4] = {1, 1, 1, 1};
        const Color borders[4] = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
        VGContext list;
        list.SetBoxShader(true);
        list.BeginFrame();
        for (int p = 0; p < 12; ++p)
        {
            const f32 px = f32(p % 4) * 130.0f - 20.0f, py = f32(p / 4) * 110.0f + 30.0f;
            list.DrawBox({px, py, 120, 100}, radii, Color(0.2f, 0.3f, 0.4f, 1), widths, borders);
            for (int w = 0; w < 6; ++w)
            {
                const f32 x = px + 4.0f + f32(w % 3) * 38.0f, y = py + 4.0f + f32(w / 3) * 46.0f;
                list.DrawBox({x, y, 36, 40}, radii, Color(f32(w) / 6.0f, 0.4f, 0.5f, 1), widths, borders);
                list.FillRect({x + 4, y + 6, 20, 8}, Color(1, 1, 1, 1));
            }
            if (p % 3 == 1)
            {
                list.FillRect({px + 10, py + 40, 100, 6}, Color(0, 1, 0, 1));
                list.DrawBox({px + 60, py + 20, 50, 30}, radii, Color(1, 0, 0, 1), widths, borders);
                list.DrawBox({px + 63.5f, py + 63.5f, 2, 2}, radii, Color(1, 0, 1, 1), widths, borders);
            }
        }
        list.FillRect({0, 200, 500, 3}, Color(0, 0, 1, 1));
        list.DrawBox({127, 127, 4, 4}, radii, Color(0, 1, 1, 1), widths, borders);
        list.FlushBatch();
        const struct
        {
            u32 width, height;
        } targets[] = {{1, 1}, {64, 64}, {100, 300}, {480, 320}, {4096, 4096}, {65536, 40}};
        std::string first;
        for (const auto& t : targets)
        {
            SCOPED_TRACE(std::to_string(t.width) + " x " + std::to_string(t.height));
            r.BeginFrame(0);
            const auto planned = PreparedBytes(r, 0, list, t.width, t.height);
            EXPECT_LT(planned.second, list.batches.Size()) << "some batches fold";
            if (first.empty())
                first = planned.first;
            else
                EXPECT_EQ(planned.first, first);
        }
    }
} // namespace
