/*
 * Checks the drawing context by driving its public calls and then reading its state, stacks,
 * batches and caches directly. The tests cover the state stacks and clipping, transforms, batch
 * cutting, gradient ramps, text run caching and the reset at the start of a frame. Several build
 * up state in one context step by step, so the order of calls within a test matters. Expected
 * counts follow from what was drawn before: a filled rectangle adds four vertices and six indices.
 */
#include "VectorGraphics/Paint.h"
#include "VectorGraphics/VGContext.h"

#include "Assets/ImageBuffer.h"
#include "Core/Containers/Hash.h"

#include "FakeFont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
    using namespace vg;

    TEST(VGContext, ConstructionHoldsTheWhiteImageAsSlotZero)
    {
        VGContext context;
        ASSERT_EQ(context.images.Size(), 1u);
        const assets::ImageBuffer* white = context.images[0];
        EXPECT_EQ(white->Width(), 1);
        EXPECT_EQ(white->Format(), assets::ImageFormat::RGBA8);
        // Four bytes at one RGBA8 pixel each means the image is 1 x 1.
        ASSERT_EQ(white->Pixels().Size(), 4u);
        EXPECT_EQ(white->Pixels()[0], 0xFF);
        EXPECT_EQ(white->Pixels()[3], 0xFF);
        EXPECT_EQ(context.stateStack.Capacity(), 16u);
        // A null image resolves to the white slot, so drawing without an image needs no special
        // slot.
        EXPECT_EQ(context.ImageSlot(nullptr), 0u);
    }

    TEST(VGContext, PoppingEmptyStacksIsHarmless)
    {
        VGContext context;
        context.Translate(3.0f, 4.0f);
        context.PushOpacity(0.5f);
        // Nothing was saved, so this must leave both the translation and the opacity as they are.
        context.Restore();
        EXPECT_EQ(context.GetTransform().m[12], 3.0f);
        EXPECT_EQ(context.state.groupAlpha, 0.5f);
        context.PopOpacity();
        // The first pop brings the opacity back to 1; this one finds an empty stack and must not
        // change it.
        context.PopOpacity();
        EXPECT_EQ(context.state.groupAlpha, 1.0f);
        context.PushClip(Rectangle(0, 0, 10, 10));
        context.PopClip();
        context.PopClip();
        EXPECT_EQ(context.state.clipActive, 0);
        EXPECT_EQ(context.state.clipMode, 0u);
        // A pop with nothing saved switches an active clip off.
        context.PushClip(Rectangle(0, 0, 10, 10));
        // Emptying the stack directly leaves the clip active with no saved state to return to.
        context.clipStack.Clear();
        context.PopClip();
        EXPECT_EQ(context.state.clipActive, 0);
        EXPECT_EQ(context.state.clipRect.width, 0.0f);
        EXPECT_EQ(context.state.clipMode, 0u);
    }

    TEST(VGContext, OpacityIsClampedAndColoursAtFullAlphaAreBitExact)
    {
        struct Case
        {
            f32 alpha;
            f32 expected;
        };
        const Case cases[] = {{1.7f, 1.0f}, {-0.2f, 0.0f}, {0.25f, 0.25f}};
        for (const Case& c : cases)
        {
            VGContext context;
            context.PushOpacity(c.alpha);
            EXPECT_EQ(context.state.groupAlpha, c.expected) << c.alpha;
        }
        VGContext context;
        Color odd(0.1f, 0.3f, 0.7f, 0.123456789f);
        // 1.7 clamps to exactly 1, so the colour has to reach the vertex with the same bits. The
        // long alpha fraction would show up rounding that a plain 0.5 could hide.
        context.PushOpacity(1.7f);
        context.FillRect(Rectangle(1, 1, 4, 4), odd);
        ASSERT_EQ(context.vertices.Size(), 4u);
        EXPECT_EQ(std::memcmp(&context.vertices[0].color, &odd, sizeof(Color)), 0);
        context.PushOpacity(0.5f);
        // Group opacity scales alpha alone; red stays as given, so the colour is not premultiplied
        // here.
        EXPECT_EQ(context.ApplyGroupAlpha(odd).a, odd.a * 0.5f);
        EXPECT_EQ(context.ApplyGroupAlpha(odd).r, odd.r);
    }

    TEST(VGContext, ClipRectanglesUnderRotationAndDisjointClips)
    {
        VGContext context;
        context.Rotate(3.14159265f / 4.0f);
        context.PushClip(Rectangle(0, 0, 10, 10));
        // Turned by 45 degrees, the corners land at (0, 0), (7.07, 7.07), (0, 14.14) and (-7.07,
        // 7.07). The clip is their bounding box: x from -7.07 to 7.07 and y from 0 to 14.14.
        f32 half = 10.0f * std::sqrt(2.0f) / 2.0f;
        EXPECT_NEAR(context.state.clipRect.x, -half, 1e-4f);
        EXPECT_NEAR(context.state.clipRect.y, 0.0f, 1e-4f);
        EXPECT_NEAR(context.state.clipRect.width, 2.0f * half, 1e-4f);
        EXPECT_NEAR(context.state.clipRect.height, 2.0f * half, 1e-4f);
        EXPECT_EQ(context.state.clipMode, 1u);

        VGContext disjoint;
        disjoint.PushClip(Rectangle(0, 0, 10, 10));
        Rectangle first = disjoint.state.clipRect;
        disjoint.PushClip(Rectangle(20, 0, 10, 10));
        // The clips span x 0 to 10 and 20 to 30. Their overlap would be 10 - 20 = -10 wide, which
        // has to come out as zero, not negative.
        EXPECT_EQ(disjoint.state.clipRect.width, 0.0f);
        EXPECT_GE(disjoint.state.clipRect.height, 0.0f);
        EXPECT_FALSE(disjoint.IsRectVisible(Rectangle(0, 0, 100, 100)));
        disjoint.PopClip();
        // Compared by bytes: the pop has to bring back the stored rectangle rather than compute a
        // similar one.
        EXPECT_EQ(std::memcmp(&disjoint.state.clipRect, &first, sizeof(Rectangle)), 0);
        EXPECT_EQ(disjoint.state.clipActive, 1);
        EXPECT_TRUE(disjoint.IsRectVisible(Rectangle(10, 10, 5, 5))); // touching counts
    }

    TEST(VGContext, TransformsPrependAndMapPoints)
    {
        VGContext context;
        context.Translate(10.0f, 0.0f);
        context.Scale(2.0f, 2.0f);
        Float2 p = context.MapPoint(Float2(1.0f, 0.0f));
        // The later scale applies to the point first: 1 * 2 + 10 = 12. The opposite order would
        // give (1 + 10) * 2 = 22.
        EXPECT_EQ(p.x, 12.0f);
        EXPECT_EQ(p.y, 0.0f);
        // Tolerance and fringe are in local units, so a scale of 2 halves them: 0.05 becomes 0.025
        // and 0.75 becomes 0.375.
        EXPECT_FLOAT_EQ(context.FlattenTolerance(), 0.025f);
        EXPECT_FLOAT_EQ(context.FringeWidth(), 0.375f);
        EXPECT_TRUE(context.IsAxisAligned());
        Rectangle local;
        context.PushClip(Rectangle(0, 0, 10, 10));
        // The clip was pushed under the same transform, so mapping it back has to return the
        // original 0 to 10 range.
        ASSERT_TRUE(context.ClipBoundsLocal(local));
        EXPECT_NEAR(local.x, 0.0f, 1e-5f);
        EXPECT_NEAR(local.width, 10.0f, 1e-5f);
        context.ResetTransform();
        EXPECT_EQ(context.FringeWidth(), 0.75f);
        VGContext none;
        EXPECT_FALSE(none.ClipBoundsLocal(local));
    }

    TEST(VGContext, BatchesAreCutOnlyWhenStateChangesAfterIndices)
    {
        VGContext context;
        context.FlushBatch();
        EXPECT_TRUE(context.batches.IsEmpty());
        context.FillRect(Rectangle(0, 0, 4, 4), Color(1, 0, 0, 1));
        context.FillRect(Rectangle(8, 0, 4, 4), Color(0, 1, 0, 1));
        // The kind is already 0 after plain colour fills, so setting it again must not cut a
        // batch. The two fills differ just in vertex colour and stay together.
        context.SetShaderKind(0);
        EXPECT_TRUE(context.batches.IsEmpty());
        context.SetBatchMode(3);
        ASSERT_EQ(context.batches.Size(), 1u);
        // Two rectangles of six indices each were pending when the mode changed.
        EXPECT_EQ(context.batches[0].count, 12u);
        EXPECT_EQ(context.batches[0].fillRule, 1u);
        EXPECT_EQ(context.batches[0].layer, -1);
        EXPECT_EQ(context.flushedIndexCount, 12u);
        context.AppendBatch(12, 1, 0);
        EXPECT_EQ(context.batches.Size(), 1u);
    }

    TEST(VGContext, GradientRampsAreSharedByContentAndRetiredInBulk)
    {
        VGContext context;
        LinearGradientPaint a(Float2(0, 0), Float2(1, 0));
        a.AddStop(0.0f, Color(1, 0, 0, 1));
        a.AddStop(1.0f, Color(0, 0, 1, 1));
        LinearGradientPaint b(Float2(5, 5), Float2(9, 0));
        b.AddStop(0.0f, Color(1, 0, 0, 1));
        b.AddStop(1.0f, Color(0, 0, 1, 1));
        EXPECT_EQ(context.SelectPaint(a), 1);
        u32 slot = context.textureSlot;
        EXPECT_EQ(context.SelectPaint(b), 1);
        // The end points differ but the stops match. The ramp depends on the stops, so both paints
        // use one image and one slot.
        EXPECT_EQ(context.textureSlot, slot);
        EXPECT_EQ(context.rampCache.Size(), 1u);

        context.BeginFrame();
        for (i32 i = 0; i < 257; ++i)
        {
            LinearGradientPaint p(Float2(0, 0), Float2(1, 0));
            p.AddStop(0.0f, Color(static_cast<f32>(i) / 256.0f, 0, 0, 1));
            context.SelectPaint(p);
        }
        // The 257 reds make 256 different ramps: 128/256 scales to 127.5 and 129/256 to about
        // 128.496, and both round to byte 128. The red to blue ramp from before BeginFrame is
        // still cached, which brings the total to 257.
        EXPECT_EQ(context.rampCache.Size(), 257u);
        EXPECT_TRUE(context.retiredImages.IsEmpty());
        // The cache has grown enough to be emptied as a whole. Its images move to the retired
        // lists and live one more frame, until the next BeginFrame drops them.
        context.BeginFrame();
        EXPECT_EQ(context.rampCache.Size(), 0u);
        EXPECT_EQ(context.retiredImages.Size(), 257u);
        EXPECT_EQ(context.retiredRamps.Size(), 257u);
        EXPECT_EQ(context.images.Size(), 1u);
        context.BeginFrame();
        EXPECT_TRUE(context.retiredRamps.IsEmpty());
        EXPECT_TRUE(context.retiredImages.IsEmpty());
    }

    TEST(VGContext, RampChannelsRoundToTheNearestByteWithinRange)
    {
        struct Case
        {
            Color color;
            u8 bytes[4];
        };
        // Channels are clamped, scaled by 255 and rounded: 0.5 gives 127.5 and so 128, 0.003 gives
        // 0.765 and so 1, 0.998 gives 254.49 and so 254.
        const Case cases[] = {{Color(0.5f, 0.25f, 0.003f, 1.0f), {128, 64, 1, 255}},
                              {Color(1.5f, -0.2f, 0.998f, 0.001f), {255, 0, 254, 0}}};
        for (const Case& c : cases)
        {
            VGContext context;
            LinearGradientPaint paint(Float2(0, 0), Float2(1, 0));
            paint.AddStop(0.0f, c.color);
            ASSERT_EQ(context.SelectPaint(paint), 1);
            const assets::ImageBuffer* ramp = context.images[context.textureSlot];
            ASSERT_EQ(ramp->Pixels().Size(), 1024u);
            // A single stop fills the whole ramp with one colour, so the first and the last of its
            // 256 texels must match.
            for (usize i : {usize(0), usize(255)})
                for (usize k = 0; k < 4; ++k)
                    EXPECT_EQ(ramp->Pixels()[i * 4 + k], c.bytes[k]) << i << " " << k;
        }
    }

    TEST(VGContext, ARampWhoseHashCollidesGetsItsOwnImage)
    {
        VGContext context;
        LinearGradientPaint paint(Float2(0, 0), Float2(1, 0));
        paint.AddStop(0.0f, Color(0, 1, 0, 1));
        u8 ramp[1024];
        for (i32 i = 0; i < 256; ++i)
        {
            ramp[i * 4 + 0] = 0;
            ramp[i * 4 + 1] = 255;
            ramp[i * 4 + 2] = 0;
            ramp[i * 4 + 3] = 255;
        }
        // The key must be hashed from the same 1024 bytes that the context builds for this paint;
        // otherwise the planted entry would not be found and no collision would occur.
        u64 hash = core::HashFnv1a(reinterpret_cast<const char*>(ramp), sizeof(ramp));
        // Another ramp stored under the same key stands in for a hash collision.
        u8 other[1024] = {};
        context.rampCache.Insert(hash, OwnedImage::Make(256, 1, core::Span<const u8>(other, sizeof(other))));
        const assets::ImageBuffer* cached = context.rampCache.Find(hash)->Get();
        context.SelectPaint(paint);
        const assets::ImageBuffer* bound = context.images[context.textureSlot];
        EXPECT_NE(bound, cached);
        ASSERT_EQ(bound->Pixels().Size(), 1024u);
        EXPECT_EQ(std::memcmp(bound->Pixels().Data(), ramp, sizeof(ramp)), 0);
        // The image made for the colliding ramp is kept in the retired list, while the cache entry
        // stays with the first owner.
        EXPECT_EQ(context.retiredImages.Size(), 1u);
        EXPECT_EQ(context.rampCache.Find(hash)->Get(), cached);
    }

    TEST(VGContext, SelectPaintPicksTheShaderKind)
    {
        struct Case
        {
            bool shaders;
            i32 kind;
            i32 expected;
        };
        // `kind` indexes the paints array below. With gradient shaders off, radial and conic
        // paints fall back to result 1, the same as a linear one.
        const Case cases[] = {{true, 1, 1}, {true, 2, 2}, {true, 3, 3}, {false, 2, 1}, {false, 3, 1}, {true, 0, 0}};
        for (const Case& c : cases)
        {
            VGContext context;
            context.SetGradientShaders(c.shaders);
            LinearGradientPaint linear(Float2(0, 0), Float2(1, 0));
            RadialGradientPaint radial(Float2(0, 0), 1.0f);
            ConicGradientPaint conic(Float2(0, 0), 0.0f);
            SolidPaint solid(Color(1, 0, 0, 1));
            const Paint* paints[4] = {&solid, &linear, &radial, &conic};
            EXPECT_EQ(context.SelectPaint(*paints[c.kind]), c.expected);
            // Result 1 draws through a ramp image with shader kind 0, as solid colour does; 2 and
            // 3 are passed on as the shader kind.
            EXPECT_EQ(context.shaderKind, static_cast<u32>(c.expected == 1 ? 0 : c.expected));
        }
    }

    TEST(VGContext, AnotherTextServiceEmptiesTheRunCache)
    {
        vgtest::FakeTextService first(true);
        vgtest::FakeTextService second(true);
        // Declared after both services, so the context is destroyed before the services it points
        // to.
        VGContext context(&first);
        context.DrawText("abc", &first.font, Float2(0, 0), Color(1, 1, 1, 1));
        EXPECT_EQ(context.runCache.Size(), 1u);
        context.SetTextService(&first);
        EXPECT_EQ(context.runCache.Size(), 1u);
        context.SetTextService(&second);
        EXPECT_EQ(context.runCache.Size(), 0u);
        EXPECT_EQ(context.TextService(), &second);
    }

    TEST(VGContext, BeginFrameResetsTheFrame)
    {
        VGContext context;
        assets::OwnedImageBuffer image(2, 2, assets::ImageFormat::RGBA8, core::Span<const u8>(), 0);
        context.DrawImage(&image, Rectangle(0, 0, 2, 2));
        context.Save();
        context.PushClip(Rectangle(0, 0, 1, 1));
        // The Save and the clip are left open, so BeginFrame itself has to drop them along with
        // the hidden text flag.
        context.SetTextFillHidden(true);
        context.BeginFrame();
        EXPECT_EQ(context.images.Size(), 1u);
        EXPECT_TRUE(context.vertices.IsEmpty());
        EXPECT_TRUE(context.stateStack.IsEmpty());
        EXPECT_EQ(context.state.clipActive, 0);
        EXPECT_FALSE(context.TextFillHidden());
        EXPECT_EQ(context.textureSlot, 0u);
    }
} // namespace
