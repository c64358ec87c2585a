#include "Gui/BoxPainter.h"
#include "Gui/DrawContext.h"
#include "VectorGraphics/Svg.h"
#include "VectorGraphics/VGContext.h"

#include "Rasteriser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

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

    INSTANTIATE_TEST_SUITE_P(Box, BoxGoldens, ::testing::ValuesIn(kScenes),
                             [](const ::testing::TestParamInfo<BoxScene>& info) { return std::string(info.param.name); });
} // namespace
