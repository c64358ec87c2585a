#include "Assets/ImageBuffer.h"
#include "Gui/BoxPainter.h"
#include "Gui/DrawContext.h"
#include "VectorGraphics/Svg.h"
#include "VectorGraphics/VGContext.h"

#include "Rasteriser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
    using gui::BoxStyle;
    using gui::Rect;

    const core::Color kInk(0.15f, 0.25f, 0.6f, 1.0f);

    struct BoxScene
    {
        const char* name;
        std::function<void(BoxStyle&)> make;
    };

    // Paints the scene's box into a fresh context; with the box shader off every part of the box
    // (rounded fills, solid borders) becomes paths the CPU rasteriser draws.
    void PaintInto(vg::VGContext& canvas, const BoxScene& scene, bool boxShader)
    {
        canvas.SetGradientShaders(true);
        canvas.SetBoxShader(boxShader);
        canvas.BeginFrame();
        gui::DrawContext dc(&canvas, 1.0f);
        BoxStyle box;
        scene.make(box);
        gui::BoxPainter::Draw(box, dc, Rect(12, 12, 40, 40), true);
        canvas.FlushBatch();
    }

    void Paint(const BoxScene& scene)
    {
        vg::VGContext canvas;
        PaintInto(canvas, scene, false);
        EXPECT_EQ(canvas.boxVertices.Size(), 0u) << "the box shader is off: nothing goes to the box program";
        vgtest::Rasteriser image(64, 64, core::Color(1, 1, 1, 1));
        image.Draw(canvas);
        std::string message;
        EXPECT_TRUE(vgtest::MatchesGolden(std::string("box_") + scene.name, image, message)) << message;
    }

    void Sides(BoxStyle& box, f32 width, u8 style, const core::Color& color)
    {
        box.borderWidths = gui::Insets{width, width, width, width};
        for (u32 i = 0; i < 4; ++i)
        {
            box.borderStyles[i] = style;
            box.borderColors[i] = color;
        }
    }

    const BoxScene kScenes[] = {
        // A crisp ring shadow around a filled box with a solid border (the one-call path).
        {"ring_shadow",
         [](BoxStyle& box) {
             box.background = core::Color(0.95f, 0.8f, 0.3f, 1);
             Sides(box, 2.0f, 0, kInk);
             gui::BoxShadow ring;
             ring.spread = 4.0f;
             ring.color = core::Color(0.8f, 0.1f, 0.1f, 1);
             box.shadows.PushBack(ring);
             for (f32& r : box.radii)
                 r = 8.0f;
         }},
        // Layers in order: the second gradient is painted first, the first covers its top half.
        {"layer_order",
         [](BoxStyle& box) {
             gui::BackgroundLayer top;
             top.angle = 3.1415927f;
             top.stops.PushBack({0.0f, core::Color(0.1f, 0.6f, 0.2f, 1)});
             top.stops.PushBack({0.5f, core::Color(0.1f, 0.6f, 0.2f, 1)});
             top.stops.PushBack({0.5f, core::Color(0, 0, 0, 0)});
             top.stops.PushBack({1.0f, core::Color(0, 0, 0, 0)});
             gui::BackgroundLayer under;
             under.angle = 1.5707964f;
             under.stops.PushBack({0.0f, core::Color(1, 0, 0, 1)});
             under.stops.PushBack({1.0f, core::Color(0, 0, 1, 1)});
             box.layers.PushBack(static_cast<gui::BackgroundLayer&&>(top));
             box.layers.PushBack(static_cast<gui::BackgroundLayer&&>(under));
         }},
        // Solid sides of their own widths and colours around rounded corners: the shape the box
        // program draws in one quad, here as the fill and border paths.
        {"mixed_solid_sides",
         [](BoxStyle& box) {
             box.background = core::Color(0.85f, 0.95f, 0.85f, 1);
             box.borderWidths = gui::Insets{2.0f, 6.0f, 4.0f, 8.0f};
             const core::Color colors[4] = {core::Color(0.8f, 0.1f, 0.1f, 1), core::Color(0.1f, 0.6f, 0.2f, 1),
                                            core::Color(0.1f, 0.2f, 0.8f, 1), core::Color(0.9f, 0.6f, 0.1f, 1)};
             for (u32 i = 0; i < 4; ++i)
             {
                 box.borderStyles[i] = 0;
                 box.borderColors[i] = colors[i];
             }
             // The top-left and bottom-right inner corners are round and split between their sides.
             box.radii[0] = 14.0f;
             box.radii[1] = 4.0f;
             box.radii[2] = 10.0f;
             box.radii[3] = 0.0f;
         }},
        {"dashed_sides", [](BoxStyle& box) { Sides(box, 2.0f, 1, kInk); }},
        {"dotted_sides", [](BoxStyle& box) { Sides(box, 4.0f, 2, kInk); }},
        {"dashed_rounded",
         [](BoxStyle& box) {
             Sides(box, 3.0f, 1, kInk);
             for (f32& r : box.radii)
                 r = 12.0f;
         }},
        // Stripes that repeat between their 0.2 and 0.4 stops.
        {"repeating_gradient",
         [](BoxStyle& box) {
             gui::BackgroundLayer layer;
             layer.angle = 1.5707964f;
             layer.repeating = 1;
             layer.stops.PushBack({0.2f, core::Color(0.9f, 0.9f, 0.2f, 1)});
             layer.stops.PushBack({0.4f, core::Color(0.2f, 0.3f, 0.9f, 1)});
             box.layers.PushBack(static_cast<gui::BackgroundLayer&&>(layer));
         }},
        // A nine-slice border image from a picture: corners, edges tiled whole, a filled middle.
        {"nine_slice_picture",
         [](BoxStyle& box) {
             static core::Ref<vg::VectorPicture> frame =
                 vg::ParseSvg("<svg width='12' height='12'><rect width='12' height='12' fill='#204080'/>"
                              "<rect x='4' y='4' width='4' height='4' fill='#f0c020'/>"
                              "<circle cx='2' cy='2' r='1.5' fill='white'/><circle cx='10' cy='2' r='1.5' fill='white'/>"
                              "<circle cx='10' cy='10' r='1.5' fill='white'/><circle cx='2' cy='10' r='1.5' fill='white'/></svg>")
                     .Value();
             box.borderImage.picture = frame;
             for (u32 i = 0; i < 4; ++i)
             {
                 box.borderImage.slice[i] = 4.0f;
                 box.borderImage.width[i] = 8.0f;
             }
             box.borderImage.fill = true;
             box.borderImage.repeatX = 2;
             box.borderImage.repeatY = 1;
         }},
    };

    class BoxGoldens : public ::testing::TestWithParam<BoxScene>
    {
    };

    TEST_P(BoxGoldens, MatchTheirGolden) { Paint(GetParam()); }

    // The same solid boxes with the box shader on go to the box program instead, which the CPU
    // rasteriser does not draw: the goldens above are the path fallback.
    TEST(BoxShader, SolidBoxesUseTheBoxProgramOnlyWhenOn)
    {
        for (const BoxScene& scene : kScenes)
        {
            const std::string name = scene.name;
            if (name != "ring_shadow" && name != "mixed_solid_sides")
                continue;
            vg::VGContext on;
            PaintInto(on, scene, true);
            EXPECT_GT(on.boxVertices.Size(), 0u) << name;
            vg::VGContext off;
            PaintInto(off, scene, false);
            EXPECT_EQ(off.boxVertices.Size(), 0u) << name;
        }
    }

    // A moved inset shadow is cast over the whole box and nowhere else: its shadow quads tile the
    // box exactly, the strip the move uncovers included; a rounded box clips it to its shape.
    TEST(BoxShadows, MovedInsetShadowsCoverTheirBoxAndStayInsideIt)
    {
        struct Case
        {
            f32 x, y, spread, radius;
        };
        for (const Case& c : {Case{8, 6, 0, 0}, Case{-6, -4, 3, 0}, Case{70, 0, 0, 0}, Case{4, 4, 0, 10}})
        {
            BoxStyle style(core::Color(0.9f, 0.95f, 1, 1), c.radius, c.radius, c.radius, c.radius);
            gui::BoxShadow shadow;
            shadow.offset = core::Float2(c.x, c.y);
            shadow.spread = c.spread;
            shadow.blur = 6;
            shadow.color = core::Color(0, 0, 0, 0.8f);
            shadow.inset = true;
            style.shadows.PushBack(shadow);
            vg::VGContext canvas;
            canvas.SetStencilFills(true);
            gui::DrawContext dc(&canvas, 1.0f);
            const Rect box(10, 20, 52, 36);
            gui::BoxPainter::Draw(style, dc, box, false, true);
            canvas.FlushBatch();
            f32 area = 0.0f;
            bool clipped = false;
            for (const vg::VGBatch& batch : canvas.batches)
            {
                if (batch.shaderKind != 4)
                    continue;
                clipped = clipped || batch.clipMode != 0 || batch.clipWithMasks != 0;
                for (u32 k = batch.first; k + 5 < batch.first + batch.count + 1; k += 6)
                {
                    const core::Float2 a = canvas.vertices[canvas.indices[k]].position;
                    const core::Float2 b = canvas.vertices[canvas.indices[k + 2]].position;
                    area += std::fabs((b.x - a.x) * (b.y - a.y));
                    for (u32 j = 0; j < 6; ++j)
                    {
                        const core::Float2 p = canvas.vertices[canvas.indices[k + j]].position;
                        EXPECT_TRUE(p.x >= 10 && p.x <= 62 && p.y >= 20 && p.y <= 56) << c.x << ": " << p.x << ", " << p.y;
                    }
                }
            }
            EXPECT_FLOAT_EQ(area, 52.0f * 36.0f) << c.x;
            EXPECT_EQ(clipped, c.radius > 0) << c.x;
        }
    }

    // The colour a layer puts on a few pixels, read back from the CPU rasteriser: where the conic
    // paint starts, how far the stops of a repeating radial paint reach, which part of an image a
    // sized and positioned layer shows, and that a picture larger than its box is clipped to it.
    TEST(BoxLayers, SampledPixelsFollowTheLayerGeometry)
    {
        const core::Color red(1, 0, 0, 1), blue(0, 0, 1, 1), black(0, 0, 0, 1), white(1, 1, 1, 1);
        const u8 sideBySide[8] = {255, 0, 0, 255, 0, 0, 255, 255}; // red | blue
        const u8 stacked[8] = {255, 0, 0, 255, 0, 0, 255, 255};    // red over blue
        static const assets::OwnedImageBuffer wide(2, 1, assets::ImageFormat::RGBA8, core::Span<const u8>(sideBySide, 8), 0);
        static const assets::OwnedImageBuffer tall(1, 2, assets::ImageFormat::RGBA8, core::Span<const u8>(stacked, 8), 0);
        static core::Ref<vg::VectorPicture> square =
            vg::ParseSvg("<svg width='40' height='40'><rect width='40' height='40' fill='black'/></svg>").Value();
        auto gradient = [&](u8 kind, bool repeating, f32 first, f32 last, f32 angle) {
            gui::BackgroundLayer layer;
            layer.gradientKind = kind;
            layer.repeating = repeating ? 1 : 0;
            layer.angle = angle;
            layer.stops.PushBack({first, red});
            layer.stops.PushBack({last, blue});
            return layer;
        };
        auto image = [](const assets::ImageBuffer* from, u8 mode) {
            gui::BackgroundLayer layer;
            layer.isImage = 1;
            layer.image = from;
            layer.sizeMode = mode;
            return layer;
        };
        struct Sample
        {
            i32 x, y;
            core::Color colour;
        };
        struct Case
        {
            const char* what;
            Rect box;
            std::function<gui::BackgroundLayer()> layer;
            std::vector<Sample> samples;
        };
        const Case cases[] = {
            // Angle 0 starts the turn straight up: just right of up is the first stop, just left the last.
            {"conic", Rect(0, 0, 64, 64), [&] { return gradient(2, false, 0, 1, 0); }, {{40, 4, red}, {23, 4, blue}}},
            // Radius: half the diagonal (45.25) times the last stop (0.5); the first stop lands at 0.4 of it.
            {"repeating radial", Rect(0, 0, 64, 64), [&] { return gradient(1, true, 0.2f, 0.5f, 0); },
             {{40, 32, red}, {52, 32, core::Color(0.16f, 0, 0.84f, 1)}}},
            // Cover scales the 1 x 2 image by 64: its red half fills the box.
            {"cover", Rect(0, 0, 64, 32), [&] { return image(&tall, 2); }, {{32, 28, red}, {60, 2, red}}},
            // 128 wide, pushed right (100 %): the box shows the image's right half only.
            {"positioned image", Rect(0, 0, 64, 32),
             [&] {
                 gui::BackgroundLayer layer = image(&wide, 4);
                 layer.sizeWidth.px = 128.0f;
                 layer.sizeHeight.px = 32.0f;
                 layer.positionX.percent = 100.0f;
                 return layer;
             },
             {{8, 16, blue}, {56, 16, blue}}},
            // A 40 x 40 picture at its own size in a 20 x 20 box: clipped to the box.
            {"clipped picture", Rect(0, 0, 20, 20),
             [&] {
                 gui::BackgroundLayer layer;
                 layer.isImage = 1;
                 layer.picture = square;
                 layer.sizeMode = 1;
                 return layer;
             },
             {{10, 10, black}, {30, 30, white}, {10, 30, white}}},
        };
        for (const Case& c : cases)
        {
            vg::VGContext canvas;
            canvas.SetGradientShaders(true);
            canvas.BeginFrame();
            gui::DrawContext dc(&canvas, 1.0f);
            BoxStyle box;
            box.layers.PushBack(c.layer());
            gui::BoxPainter::Draw(box, dc, c.box, true);
            canvas.FlushBatch();
            vgtest::Rasteriser raster(64, 64, white);
            raster.Draw(canvas);
            const std::vector<u8> bytes = raster.Bytes();
            for (const Sample& s : c.samples)
            {
                const u8* p = &bytes[(usize(s.y) * 64 + usize(s.x)) * 4];
                const f32 got[3] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
                const f32 want[3] = {s.colour.r, s.colour.g, s.colour.b};
                for (u32 k = 0; k < 3; ++k)
                    EXPECT_NEAR(got[k], want[k], 0.12f) << c.what << " at " << s.x << ", " << s.y << " channel " << k;
            }
        }
    }

    // An inset shadow on a filled box with solid borders leaves the one-call path: it is drawn.
    TEST(BoxShadows, InsetShadowOnASolidBorderedBoxIsDrawn)
    {
        BoxStyle style(core::Color(0.9f, 0.95f, 1, 1), 0, 0, 0, 0);
        style.borderWidths = gui::Insets{2, 2, 2, 2};
        for (core::Color& c : style.borderColors)
            c = core::Color(0, 0, 0, 1);
        gui::BoxShadow shadow;
        shadow.offset = core::Float2(3, 3);
        shadow.blur = 4;
        shadow.color = core::Color(0, 0, 0, 0.8f);
        shadow.inset = true;
        style.shadows.PushBack(shadow);
        vg::VGContext canvas;
        gui::DrawContext dc(&canvas, 1.0f);
        gui::BoxPainter::Draw(style, dc, Rect(10, 10, 40, 30), false, true);
        canvas.FlushBatch();
        bool shadowDrawn = false;
        for (const vg::VGBatch& batch : canvas.batches)
            shadowDrawn = shadowDrawn || (batch.shaderKind == 4 && batch.count > 0);
        EXPECT_TRUE(shadowDrawn);
    }

    INSTANTIATE_TEST_SUITE_P(Box, BoxGoldens, ::testing::ValuesIn(kScenes),
                             [](const ::testing::TestParamInfo<BoxScene>& info) { return std::string(info.param.name); });
} // namespace
