// The debug-draw renderer's passes on the recording device with the engine's own debug programs:
// the font, what is declared for empty and grid-only lists, the draw order by kind then list,
// screen vertices of text, right-aligned text and labels, and pipeline sets evicted or rebuilt
// retiring through the deferred-destroy queue.
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "GraphFake.h"
#include "Render/Debug/DebugDrawList.h"
#include "Render/Debug/DebugDrawRenderer.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Shaders/ShaderSystemHost.h"

#include <cstring>
#include <string>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    const core::Float4 kWhite(1, 1, 1, 1);
    constexpr u32 kColor = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
    constexpr u32 kDepth = static_cast<u32>(rhi::TextureFormat::Depth32Float);

    class DebugDrawPasses : public GraphFixture
    {
    protected:
        void SetUp() override
        {
            GraphFixture::SetUp();
            files = std::make_unique<core::DirectoryFileSystem>(RENDER_ENGINE_DATA_ROOT);
            host = std::make_unique<shaders::ShaderSystemHost>(core::DefaultAllocator());
            ASSERT_TRUE(host->Init(device, files.get(), shaders::ShaderHostMode::Development));
            renderer = std::make_unique<DebugDrawRenderer>(device, host->System(), 2);
            ASSERT_EQ(renderer->Init(), core::ErrorCode::Ok);
            graph.BeginFrame(0);
            RenderGraphTextureDesc c(kColor, 64, 64), d(kDepth, 64, 64);
            color = graph.CreateTexture("color", c);
            depth = graph.CreateTexture("depth", d);
        }
        void TearDown() override
        {
            graph.Reset();
            renderer.reset();
            host.reset();
            GraphFixture::TearDown();
        }
        void Geometry(const DebugDrawList* global, const DebugDrawList* scene, const DebugDrawList* view)
        {
            renderer->DeclareGeometryPass(graph, color, depth, core::Float4x4::Identity(), global, scene, view, kColor, kDepth, 0, 0, 64,
                                          64, 0, 0);
        }
        u32 Passes(const char* name) const
        {
            u32 count = 0;
            for (u32 i = 0; i < graph.PassCount(); ++i)
                count += graph.PassAt(i)->name == core::StringView(name) ? 1 : 0;
            return count;
        }
        // Runs every declared pass's execute on a recording pass.
        void ExecuteAll()
        {
            RecRenderPass pass(&recorder);
            for (u32 i = 0; i < graph.PassCount(); ++i)
                if (graph.PassAt(i)->execute)
                    graph.PassAt(i)->execute(pass);
        }

        std::unique_ptr<core::DirectoryFileSystem> files;
        std::unique_ptr<shaders::ShaderSystemHost> host;
        std::unique_ptr<DebugDrawRenderer> renderer;
        RenderGraph graph{core::DefaultAllocator(), nullptr, 2};
        RenderGraphResource color, depth;
    };

    TEST_F(DebugDrawPasses, InitUploadsTheFontWithItsGlyphsAndTheSolidCell)
    {
        EXPECT_TRUE(renderer->HoldsGpuObjects());
        ASSERT_FALSE(recorder.textureWrites.empty());
        const std::vector<u8>& font = recorder.textureWrites.back();
        ASSERT_EQ(font.size(), 6144u);
        std::vector<u8> expected(6144);
        DebugDrawRenderer::BuildFontImage(expected.data());
        EXPECT_EQ(font, expected);
        // The solid cell (column 15, row 5) is ink everywhere; a space is none.
        for (u32 y = 40; y < 48; ++y)
            for (u32 x = 120; x < 128; ++x)
                EXPECT_EQ(font[y * 128 + x], 255u);
        for (u32 y = 0; y < 8; ++y)
            for (u32 x = 0; x < 8; ++x)
                EXPECT_EQ(font[y * 128 + x], 0u);
        // Every printable character but the space has some ink in its cell.
        for (u32 c = 33; c < 127; ++c)
        {
            u32 column = (c - 32) % 16, row = (c - 32) / 16, ink = 0;
            for (u32 y = 0; y < 8; ++y)
                for (u32 x = 0; x < 8; ++x)
                    ink += font[(8 * row + y) * 128 + 8 * column + x] != 0 ? 1 : 0;
            EXPECT_GT(ink, 0u) << static_cast<char>(c);
        }
    }

    TEST_F(DebugDrawPasses, EmptyListsDeclareNothingAndAGridAloneOnlyItsDraw)
    {
        DebugDrawList empty;
        Geometry(&empty, nullptr, &empty);
        renderer->DeclareScreenPass(graph, color, core::Float4x4::Identity(), &empty, nullptr, nullptr, kColor, 0, 0, 64, 64, 0, 0);
        EXPECT_EQ(graph.PassCount(), 0u);

        DebugDrawList grid;
        grid.SetGrid(core::Float4x4::Identity());
        Geometry(nullptr, &grid, nullptr);
        ASSERT_EQ(Passes("debug.geom"), 1u);
        const RenderGraphPass* pass = graph.PassAt(0);
        EXPECT_TRUE(pass->depth.present && pass->depth.readOnly);
        EXPECT_EQ(pass->colorAttachments[0].loadOp, rhi::LoadOp::Load);
        EXPECT_TRUE(pass->sideEffects);
        ExecuteAll();
        EXPECT_EQ(recorder.Count("Pass::draw"), 1);
        EXPECT_EQ(recorder.Count("Pass::setVertexBuffer"), 0);
        EXPECT_EQ(recorder.Count("Pass::setPushConstants"), 1);
    }

    TEST_F(DebugDrawPasses, GeometryIsDrawnKindByKindAndWithinAKindListByList)
    {
        DebugDrawList global, scene, view;
        auto color = [](f32 r) { return core::Float4(r, 0, 0, 1); };
        global.Line({0, 0, 0}, {1, 0, 0}, color(0.1f));
        global.Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, color(0.2f));
        scene.Line({0, 0, 0}, {0, 1, 0}, color(0.3f));
        view.OverlayLine({0, 0, 0}, {0, 0, 1}, color(0.4f));
        Geometry(&global, &scene, &view);
        ASSERT_EQ(Passes("debug.geom"), 1u);
        rhi::Buffer* buffer = renderer->GeometryBuffer(renderer->BufferSlot(0, 0));
        ASSERT_NE(buffer, nullptr);
        const DebugVertex* vertices = static_cast<const DebugVertex*>(buffer->Map());
        ASSERT_NE(vertices, nullptr);
        const u32 expected[9] = {PackColor(color(0.1f)), PackColor(color(0.1f)), PackColor(color(0.3f)), PackColor(color(0.3f)),
                                 PackColor(color(0.4f)), PackColor(color(0.4f)), PackColor(color(0.2f)), PackColor(color(0.2f)),
                                 PackColor(color(0.2f))};
        for (u32 i = 0; i < 9; ++i)
            EXPECT_EQ(vertices[i].color, expected[i]) << i;
        buffer->Unmap();
        ExecuteAll();
        // Lines, overlay lines and triangles: three draws, each with its own pipeline.
        EXPECT_EQ(recorder.Count("Pass::draw"), 3);
        EXPECT_EQ(recorder.Count("Pass::setPipeline"), 3);
        EXPECT_EQ(renderer->GeometryCapacity(renderer->BufferSlot(0, 0)), 4096u);
    }

    TEST(DebugScreenVertices, TextGlyphsRightAlignmentRectanglesLinesAndLabels)
    {
        DebugDrawList list;
        list.ScreenText(10, 20, "A B", kWhite, 2.0f);
        core::Array<DebugScreenVertex> out;
        DebugDrawRenderer::BuildScreenVertices(list, core::Float4x4::Identity(), 320, 240, out);
        // Two glyphs of 16 pixels: the space makes none but moves the next one on.
        ASSERT_EQ(out.Size(), 12u);
        EXPECT_EQ(out[0].x, 10.0f);
        EXPECT_EQ(out[1].x, 26.0f);
        EXPECT_EQ(out[6].x, 42.0f);
        EXPECT_EQ(out[2].y, 36.0f);
        // 'A' is column 1, row 2 of the font.
        EXPECT_FLOAT_EQ(out[0].u, 8.0f / 128.0f);
        EXPECT_FLOAT_EQ(out[0].v, 16.0f / 48.0f);

        DebugDrawList three;
        three.ScreenText(5, 0, "abc", kWhite, 2.0f);
        three.ScreenTextRight(0, 50, "xy", kWhite, 1.0f);
        three.ScreenRect(1, 2, 3, 4, kWhite);
        three.ScreenLine(0, 0, 10, 0, kWhite, 2.0f);
        three.ScreenText(0, 0, "", kWhite, 1.0f);
        out.Clear();
        DebugDrawRenderer::BuildScreenVertices(three, core::Float4x4::Identity(), 320, 240, out);
        ASSERT_EQ(out.Size(), 18u + 12u + 6u + 6u);
        EXPECT_EQ(out[0].x, 5.0f);
        EXPECT_EQ(out[6].x, 21.0f);
        EXPECT_EQ(out[12].x, 37.0f);
        // Right-aligned at 0: the text ends at the viewport's right edge.
        EXPECT_EQ(out[18].x, 320.0f - 16.0f);
        EXPECT_EQ(out[24 + 1].x, 320.0f);
        // The rectangle samples the solid cell; the line its centre, offset by half its thickness.
        EXPECT_FLOAT_EQ(out[30].u, 0.9375f);
        EXPECT_FLOAT_EQ(out[36].u, 0.96875f);
        EXPECT_EQ(out[36].y, 1.0f);
        EXPECT_EQ(out[38].y, -1.0f);

        // A label lands where its clip position maps on the viewport, y growing downwards.
        DebugDrawList labels;
        labels.Text({0.5f, 0.5f, 0.0f}, "L", kWhite);
        out.Clear();
        DebugDrawRenderer::BuildScreenVertices(labels, core::Float4x4::Identity(), 320, 240, out);
        ASSERT_EQ(out.Size(), 6u);
        EXPECT_FLOAT_EQ(out[0].x, 240.0f);
        EXPECT_FLOAT_EQ(out[0].y, 60.0f);
        EXPECT_FLOAT_EQ(out[2].x, 248.0f);
    }

    TEST(DebugDrawColors, PackColorClampsRoundsAndPutsRedInTheLowestByte)
    {
        EXPECT_EQ(PackColor(core::Float4(1.2f, -0.5f, 0.5f, 1.0f)), 0xFF8000FFu);
        EXPECT_EQ(PackColor(core::Float4(0.0f, 1.0f, 0.0f, 0.0f)), 0x0000FF00u);
    }

    TEST(DebugScreenVertices, LabelsAtOrBehindTheCameraPlaneAreNotDrawn)
    {
        // w = -z: a point in front of the camera has z < 0.
        core::Float4x4 projection = core::Float4x4::Perspective(1.0f, 1.0f, 0.1f, 100.0f);
        struct Case
        {
            core::Float3 position;
            u32 vertices;
        } cases[] = {{{0, 0, -5}, 6}, {{0, 0, 0}, 0}, {{0, 0, 5}, 0}};
        for (const Case& c : cases)
        {
            DebugDrawList list;
            list.Text(c.position, "x", kWhite);
            core::Array<DebugScreenVertex> out;
            DebugDrawRenderer::BuildScreenVertices(list, projection, 200, 100, out);
            ASSERT_EQ(out.Size(), c.vertices) << c.position.z;
            if (c.vertices != 0)
            {
                EXPECT_FLOAT_EQ(out[0].x, 100.0f);
                EXPECT_FLOAT_EQ(out[0].y, 50.0f);
            }
        }
    }

    TEST_F(DebugDrawPasses, AFifthFormatPairEvictsTheFirstSetWhoseRetiredPipelinesGoAfterTheQueuesDelay)
    {
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        renderer->SetDestroyQueue(&queue);
        const u32 colors[5] = {18, 19, 23, 24, 34};
        for (u32 c : colors)
            ASSERT_NE(renderer->PipelineSetFor(c, kDepth), nullptr);
        // Five pipelines a set (the grid too); the fifth pair took the first set.
        EXPECT_EQ(recorder.Count("Device::CreateRenderPipeline"), 25);
        EXPECT_EQ(renderer->PipelineSet(0).colorFormat, 34u);
        EXPECT_EQ(renderer->PipelineSet(1).colorFormat, 19u);
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 0);
        EXPECT_EQ(queue.Size(), 5u);
        for (i32 tick = 1; tick <= queue.Delay(); ++tick)
        {
            EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 0) << tick;
            queue.Tick();
        }
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 5);
        // A known pair is found again without a new pipeline.
        ASSERT_NE(renderer->PipelineSetFor(19, kDepth), nullptr);
        EXPECT_EQ(recorder.Count("Device::CreateRenderPipeline"), 25);

        // The screen pipeline follows its colour format; the replaced one retires too.
        ASSERT_NE(renderer->ScreenPipelineFor(18), nullptr);
        ASSERT_NE(renderer->ScreenPipelineFor(18), nullptr);
        EXPECT_EQ(recorder.Count("Device::CreateRenderPipeline"), 26);
        ASSERT_NE(renderer->ScreenPipelineFor(23), nullptr);
        EXPECT_EQ(queue.Size(), 1u);
        EXPECT_EQ(renderer->ScreenPipelineFormat(), 23u);
        queue.Flush();
    }

    TEST_F(DebugDrawPasses, ASetThatCannotBeBuiltLeavesNothingAndIsTriedAgain)
    {
        recorder.Push("Device::CreateRenderPipeline", rhi::ErrorCode::Ok);
        recorder.Push("Device::CreateRenderPipeline", rhi::ErrorCode::Unknown);
        EXPECT_EQ(renderer->PipelineSetFor(18, kDepth), nullptr);
        // The three that were made are destroyed at once: nothing ever drew with them.
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 3);
        EXPECT_EQ(renderer->PipelineSet(0).lines, nullptr);
        EXPECT_NE(renderer->PipelineSetFor(18, kDepth), nullptr);
    }
} // namespace
