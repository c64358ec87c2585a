/*
 * Checks how a VGContext records layers: their limit, clamped settings, bounds, composites and the
 * state they save. The tests read the context's public arrays and state directly, so nothing is
 * rasterised. A push opens a layer and resets part of the state, a pop restores it and, if the
 * layer holds content, appends a batch that composites it. One test also listens to the logger to
 * count warnings.
 */
#include "VectorGraphics/VGContext.h"

#include "Core/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using namespace vg;

    // Registers with the global logger for its own lifetime, so it has to be created before the
    // calls whose warnings it should catch.
    class WarningSink final : public core::LogSink
    {
    public:
        WarningSink() { core::Logger::Get().AddSink(this); }
        ~WarningSink() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // Other levels are dropped, so the line count in the test is a count of warnings
            // alone.
            if (level == core::LogLevel::Warning)
                lines.push_back(std::string(category.Data(), category.Size()) + ": " +
                                std::string(message.Data(), message.Size()));
        }
        std::vector<std::string> lines;
    };

    TEST(VGLayers, TheLayerLimitFallsBackToGroupAlphaAndWarnsOnce)
    {
        WarningSink sink;
        VGContext context;
        context.SetLayersEnabled(true);
        // Two frames with two pushes past the limit in both make four chances to warn, yet one
        // line is expected in total.
        for (i32 frame = 0; frame < 2; ++frame)
        {
            context.BeginFrame();
            for (i32 i = 0; i < 130; ++i)
            {
                context.PushLayer(0.5f, 0, 0.0f, 1.0f, 1.0f);
                context.FillRect(Rectangle(0, 0, 4, 4), Color(1, 0, 0, 1));
            }
            // Records stop at 128 but the stack holds all 130 pushes, so that pops stay balanced;
            // the two extra entries carry -1 as their layer.
            EXPECT_EQ(context.layers.Size(), 128u);
            ASSERT_EQ(context.layerStack.Size(), 130u);
            EXPECT_EQ(context.layerStack[128].layerIndex, -1);
            EXPECT_EQ(context.layerStack[129].layerIndex, -1);
            // A push that gets a layer resets the group alpha to 1. The last two pushes get none
            // and multiply instead: 1 * 0.5 * 0.5 = 0.25.
            EXPECT_FLOAT_EQ(context.state.groupAlpha, 0.25f);
            for (i32 i = 0; i < 130; ++i)
                context.PopLayer();
            EXPECT_TRUE(context.layerStack.IsEmpty());
            EXPECT_EQ(context.currentLayer, -1);
            EXPECT_EQ(context.state.groupAlpha, 1.0f);
        }
        ASSERT_EQ(sink.lines.size(), 1u);
        EXPECT_EQ(sink.lines[0], "VG: layers full (128 per batch), drawing past them without their effects");
    }

    TEST(VGLayers, RecordsClampTheirSettings)
    {
        struct Case
        {
            f32 opacity, blur, adjustA;
            f32 opacityStored, blurStored, adjustStored;
        };
        // Opacity is held to 0 to 1 and blur to 0 to 32. adjustA has a floor of 0, but 2 passes
        // unchanged, so it is not cut at 1.
        const Case cases[] = {{-0.5f, 40.0f, -1.0f, 0.0f, 32.0f, 0.0f}, {2.0f, -3.0f, 2.0f, 1.0f, 0.0f, 2.0f}};
        for (const Case& c : cases)
        {
            VGContext context;
            context.SetLayersEnabled(true);
            context.PushLayer(c.opacity, 7, c.blur, c.adjustA, 1.0f);
            ASSERT_EQ(context.layers.Size(), 1u);
            EXPECT_EQ(context.layers[0].opacity, c.opacityStored);
            EXPECT_EQ(context.layers[0].blurRadius, c.blurStored);
            EXPECT_EQ(context.layers[0].adjustA, c.adjustStored);
            EXPECT_EQ(context.layers[0].blendMode, 7u);
        }
    }

    TEST(VGLayers, ContentBoundsGrowByTheBlurMarginAndCompositeOnce)
    {
        VGContext context;
        context.SetLayersEnabled(true);
        context.SetPixelSnapping(false);
        context.PushLayer(1.0f, 0, 0.0f, 1.0f, 1.0f);
        context.AddSolidQuad(10.2f, 10.2f, 20.7f, 20.7f, Color(1, 1, 1, 1));
        context.PopLayer();
        ASSERT_EQ(context.layers.Size(), 1u);
        // The quad from 10.2 to 20.7 rounds outward to 10 and 21, and one more pixel on both sides
        // gives 9 to 22, a width of 13.
        EXPECT_EQ(context.layers[0].bounds.x, 9.0f);
        EXPECT_EQ(context.layers[0].bounds.width, 13.0f);
        // The composite reads layer 0 through blurLayer and draws to the base target, which is
        // layer -1.
        const VGBatch& composite = context.batches.Back();
        EXPECT_EQ(composite.shaderKind, 5u);
        EXPECT_EQ(composite.blurLayer, 0);
        EXPECT_EQ(composite.layer, -1);
        EXPECT_EQ(context.vertices.Back().effect[1], 0.0f);

        VGContext blurred;
        blurred.SetLayersEnabled(true);
        blurred.PushLayer(1.0f, 0, 40.0f, 1.0f, 1.0f);
        blurred.AddSolidQuad(10.2f, 10.2f, 20.7f, 20.7f, Color(1, 1, 1, 1));
        blurred.PopLayer();
        // The blur of 40 is clamped to 32, and the margin of 96 is three times that on both sides.
        EXPECT_EQ(blurred.layers[0].bounds.x, 9.0f - 96.0f);
        EXPECT_EQ(blurred.layers[0].bounds.width, 13.0f + 192.0f);

        VGContext empty;
        empty.SetLayersEnabled(true);
        empty.PushLayer(1.0f, 0, 0.0f, 1.0f, 1.0f);
        empty.PopLayer();
        // A layer without content keeps its record with empty bounds, but popping it adds no
        // composite batch.
        EXPECT_EQ(empty.layers[0].bounds.width, 0.0f);
        EXPECT_TRUE(empty.batches.IsEmpty());
    }

    TEST(VGLayers, PopRestoresTheStateSavedByPush)
    {
        VGContext context;
        context.SetLayersEnabled(true);
        context.Translate(5.0f, 0.0f);
        context.PushClip(Rectangle(0, 0, 50, 50));
        context.PushOpacity(0.5f);
        // Compared byte for byte after the pop, so a field added to VGState is covered without
        // changing this test.
        VGState before = context.state;
        usize clips = context.clipStack.Size();
        context.PushLayer(0.8f, 0, 0.0f, 1.0f, 1.0f);
        // Inside a layer the clip and opacity start afresh, because they are applied when the
        // layer is composited. The transform carries on.
        EXPECT_EQ(context.state.clipActive, 0);
        EXPECT_EQ(context.state.groupAlpha, 1.0f);
        EXPECT_EQ(context.GetTransform().m[12], 5.0f);
        // Left open on purpose: PopLayer has to discard clips pushed inside the layer.
        context.PushClip(Rectangle(1, 1, 2, 2));
        context.FillRect(Rectangle(0, 0, 10, 10), Color(1, 1, 1, 1));
        context.PopLayer();
        EXPECT_EQ(std::memcmp(&context.state, &before, sizeof(VGState)), 0);
        EXPECT_EQ(context.clipStack.Size(), clips);
        EXPECT_EQ(context.opacityStack.Size(), 1u);
        // The composite carries the outer opacity times the layer's own, 0.5 * 0.8 = 0.4.
        EXPECT_FLOAT_EQ(context.vertices.Back().color.a, 0.4f);
        // No layer is open any more, so this pop must leave the state alone.
        context.PopLayer();
        EXPECT_EQ(context.state.groupAlpha, 0.5f);
    }

    TEST(VGLayers, BackdropBlurMovesTheBackdropIntoALayer)
    {
        VGContext context;
        context.SetLayersEnabled(true);
        context.FillRect(Rectangle(0, 0, 40, 40), Color(1, 0, 0, 1));
        const f32 radii[4] = {4, 4, 4, 4};
        context.DrawBackdropBlur(Rectangle(5, 5, 20, 20), radii, 50.0f);
        ASSERT_EQ(context.layers.Size(), 1u);
        EXPECT_EQ(context.layers[0].backdropBlur, 32.0f);
        // The fill was recorded before any layer existed, so its batch is moved into the new layer
        // 0. Batch 1 then puts that layer back sharp, and the last batch draws its blurred content
        // on top.
        EXPECT_EQ(context.batches[0].layer, 0);
        EXPECT_EQ(context.batches[1].blurLayer, 0);
        EXPECT_EQ(context.batches[1].blurredContent, 0);
        EXPECT_EQ(context.batches.Back().blurredContent, 1);
        EXPECT_EQ(context.batches.Back().shaderKind, 5u);

        // Layers are off unless enabled, and then a backdrop blur creates none.
        VGContext nothing;
        nothing.DrawBackdropBlur(Rectangle(5, 5, 20, 20), radii, 10.0f);
        EXPECT_TRUE(nothing.layers.IsEmpty());
    }
} // namespace
