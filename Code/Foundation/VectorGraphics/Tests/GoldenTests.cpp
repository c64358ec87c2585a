/*
 * Draws small scenes through a VGContext, rasterises the recorded batches in software at 64 by 64
 * and checks the pixels. A table of scenes drives one parameterised test, which looks up a stored
 * golden by scene name. Two further tests read bytes straight from the image and need no golden.
 * In both styles the context has to be flushed before the rasteriser reads it, and the white
 * background is what the byte checks count on.
 */
#include "VectorGraphics/Paint.h"
#include "VectorGraphics/VGContext.h"

#include "Assets/ImageBuffer.h"

#include "Rasteriser.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
    using namespace vg;

    const Color kBackground(1, 1, 1, 1);

    // The name is both the golden's key and the test name suffix, so it must be unique and made of
    // letters, digits and underscores, as gtest demands.
    struct Scene
    {
        const char* name;
        bool stencil;
        std::function<void(VGContext&)> draw;
    };

    void Check(const Scene& scene)
    {
        VGContext context;
        // Gradient shaders are on for the whole table, so the three gradient scenes go through
        // them; only the stencil setting differs from scene to scene.
        context.SetGradientShaders(true);
        context.SetStencilFills(scene.stencil);
        context.BeginFrame();
        scene.draw(context);
        // Closes the batch still being collected; without it the last shapes of a scene could be
        // absent from what the rasteriser draws.
        context.FlushBatch();
        vgtest::Rasteriser image(64, 64, kBackground);
        image.Draw(context);
        std::string message;
        EXPECT_TRUE(vgtest::MatchesGolden(scene.name, image, message)) << message;
    }

    const f32 kRadii[4] = {10, 10, 10, 10};

    class GoldenScenes : public ::testing::TestWithParam<Scene>
    {
    };

    TEST_P(GoldenScenes, MatchTheirGolden)
    {
        Check(GetParam());
    }

    // The transparent fill leaves just the 6 wide border: on the left it covers x from 8 to 14,
    // and the opening runs from 14 to 50. The byte test below picks its two pixels from these
    // numbers.
    void Ring(VGContext& context)
    {
        const f32 widths[4] = {6, 6, 6, 6};
        const Color colors[4] = {Color(0.1f, 0.3f, 0.8f, 1), Color(0.1f, 0.3f, 0.8f, 1), Color(0.1f, 0.3f, 0.8f, 1),
                                 Color(0.1f, 0.3f, 0.8f, 1)};
        context.DrawBoxPaths(Rectangle(8, 8, 48, 48), kRadii, Color(0, 0, 0, 0), widths, colors);
    }

    const Scene kScenes[] = {
        {"rounded_rect", false,
         [](VGContext& c) { c.FillRoundedRect(Rectangle(8.5f, 12.25f, 47, 39), kRadii, Color(0.9f, 0.2f, 0.1f, 1)); }},
        {"circle", false, [](VGContext& c) { c.FillCircle(Float2(32, 32), 22.5f, Color(0.2f, 0.6f, 0.3f, 1)); }},
        {"linear_gradient", false,
         [](VGContext& c) {
             // The axis runs from x 8 to 56 while the shape spans 6 to 58, so the golden also
             // holds the colours just beyond the first and last stop.
             LinearGradientPaint paint(Float2(8, 0), Float2(56, 0));
             paint.AddStop(0.0f, Color(1, 0, 0, 1));
             paint.AddStop(0.5f, Color(1, 1, 0, 1));
             paint.AddStop(1.0f, Color(0, 0, 1, 1));
             VGPath path;
             AddRoundedRect(path, Rectangle(6, 6, 52, 52), kRadii);
             c.FillPathPaint(path.Finish(), paint, 0, true);
         }},
        {"radial_gradient", false,
         [](VGContext& c) {
             RadialGradientPaint paint(Float2(32, 32), 26);
             paint.AddStop(0.0f, Color(1, 1, 1, 1));
             paint.AddStop(1.0f, Color(0.1f, 0.1f, 0.5f, 1));
             VGPath path;
             AddCircle(path, Float2(32, 32), 26);
             c.FillPathPaint(path.Finish(), paint, 0, true);
         }},
        {"conic_gradient", false,
         [](VGContext& c) {
             // First and last stop differ, so the golden shows a hard seam where the sweep closes.
             ConicGradientPaint paint(Float2(32, 32), 0.0f);
             paint.AddStop(0.0f, Color(1, 0, 0, 1));
             paint.AddStop(0.5f, Color(0, 1, 0, 1));
             paint.AddStop(1.0f, Color(0, 0, 1, 1));
             VGPath path;
             AddCircle(path, Float2(32, 32), 26);
             c.FillPathPaint(path.Finish(), paint, 0, true);
         }},
        {"stencil_star", true, [](VGContext& c) { c.FillStar(Float2(32, 33), 28, 11, 5, Color(0.8f, 0.5f, 0.0f, 1)); }},
        {"ring_stencil", true, Ring},
        {"ring_tessellated", false, Ring},
        {"dashed_round_stroke", false,
         [](VGContext& c) {
             VGPath path;
             path.MoveTo(8, 54);
             path.LineTo(20, 12);
             path.LineTo(34, 44);
             path.QuadTo(44, 4, 56, 30);
             StrokeStyle style;
             style.width = 4.0f;
             style.cap = LineCap::Round;
             style.join = LineJoin::Round;
             // Round caps of a 4 wide stroke add 2 at both ends of a dash, so a gap of 5 shows as
             // about 1.
             const f32 dashes[2] = {14, 5};
             c.StrokePath(path.Finish(), Color(0.1f, 0.1f, 0.1f, 1), style, core::Span<const f32>(dashes, 2), true);
         }},
        {"images", false,
         [](VGContext& c) {
             // Static because Check rasterises after this lambda has returned, and the image must
             // still be alive then.
             static const assets::OwnedImageBuffer checker = [] {
                 u8 pixels[4 * 4 * 4];
                 for (i32 i = 0; i < 16; ++i)
                 {
                     // Column plus row decides the shade: i = 4 is column 0, row 1, sum 1, dark; i
                     // = 5 is column 1, row 1, sum 2, light.
                     bool dark = ((i % 4) + (i / 4)) % 2 == 1;
                     pixels[i * 4 + 0] = dark ? 40 : 230;
                     pixels[i * 4 + 1] = dark ? 60 : 200;
                     pixels[i * 4 + 2] = dark ? 160 : 40;
                     pixels[i * 4 + 3] = 255;
                 }
                 return assets::OwnedImageBuffer(4, 4, assets::ImageFormat::RGBA8,
                                                 core::Span<const u8>(pixels, sizeof(pixels)), 0);
             }();
             c.DrawImage(&checker, Rectangle(4, 4, 32, 32));
             // Overlaps the first image from 24 to 36 on both axes, so the golden shows half alpha
             // over image as well as over background.
             c.DrawRenderedImageAlpha(&checker, Rectangle(24, 24, 36, 36), Rectangle(0, 0, 4, 4), 0.5f);
         }},
        {"translucent_stroke_rect", false,
         [](VGContext& c) { c.StrokeRect(Rectangle(10, 10, 44, 40), Color(0.0f, 0.0f, 1.0f, 0.5f), 3.0f); }},
    };

    INSTANTIATE_TEST_SUITE_P(VG, GoldenScenes, ::testing::ValuesIn(kScenes),
                             [](const ::testing::TestParamInfo<Scene>& info) { return std::string(info.param.name); });

    TEST(VGGolden, RingsLookTheSameWithAndWithoutStencil)
    {
        auto render = [](bool stencil) {
            VGContext context;
            context.SetStencilFills(stencil);
            Ring(context);
            context.FlushBatch();
            vgtest::Rasteriser image(64, 64, kBackground);
            image.Draw(context);
            return image.Bytes();
        };
        std::vector<u8> a = render(true);
        std::vector<u8> b = render(false);
        ASSERT_EQ(a.size(), b.size());
        // The centre stays open either way.
        usize centre = (32 * 64 + 32) * 4;
        // Byte 8320 is the red of pixel (32, 32), still the white background.
        EXPECT_EQ(a[centre], 255);
        EXPECT_EQ(b[centre], 255);
        // Pixel (10, 32) lies inside the left border, whose red of 0.1 comes to about 26, well
        // under the limit of 100.
        usize border = (32 * 64 + 10) * 4;
        EXPECT_LT(a[border], 100);
        EXPECT_LT(b[border], 100);
    }

    TEST(VGGolden, TranslucentOutlineCoversNoPixelTwice)
    {
        VGContext context;
        context.StrokeRect(Rectangle(10, 10, 44, 40), Color(0.0f, 0.0f, 1.0f, 0.5f), 3.0f);
        context.FlushBatch();
        vgtest::Rasteriser image(64, 64, kBackground);
        image.Draw(context);
        std::vector<u8> bytes = image.Bytes();
        // Steps over the red bytes. One layer of half blue takes 255 to 128, while a corner
        // painted by two sides would drop to about 64.
        for (usize i = 0; i < bytes.size(); i += 4)
        {
            // Either untouched white or exactly one layer of half blue.
            EXPECT_TRUE(bytes[i] == 255 || bytes[i] == 128) << i / 4;
        }
    }
} // namespace
