#include "Fonts/FontSet.h"
#include "Fonts/FontSetTextService.h"
#include "Fonts/GlyphAtlas.h"
#include "TestFonts.h"
#include "VectorGraphics/VGContext.h"

#include "Assets/ImageBuffer.h"

#include <gtest/gtest.h>

using namespace fonts;

namespace
{
    // "Hello" in DejaVu Sans at 16 px through the adapter: five glyph quads whose texture
    // coordinates are the atlas regions of their glyphs, and the set's atlas image as the texture.
    TEST(FontSetTextService, DrawsHelloFromTheAtlasRegions)
    {
        FONTS_REQUIRE_DEJAVU(bytes);
        TrueTypeFontSet set;
        ASSERT_EQ(set.AddFontData("DejaVu Sans", core::Span<const u8>(bytes.data(), bytes.size()), FontBakeSettings()),
                  core::ErrorCode::Ok);
        FontSetTextService service(&set);
        const vg::TextFont* font = service.DefaultFont(16.0f);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(service.DefaultFont(16.0f), font) << "one text font per handle";
        EXPECT_EQ(service.FontCount(), 1u);
        FontHandle* handle = set.DefaultFont(16.0f);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(service.FindById(font), set.AtlasImageOf(reinterpret_cast<u64>(handle)));
        ASSERT_NE(service.FindById(font), nullptr);
        EXPECT_GT(font->metrics->Metrics().ascent, 0.0f);
        EXPECT_FLOAT_EQ(font->metrics->Advance("Hello"), handle->face->MeasureAdvance("Hello"));

        vg::VGContext context(&service);
        context.BeginFrame();
        context.DrawText("Hello", font, core::Float2(10.0f, 30.0f), core::Color(0, 0, 0, 1));
        ASSERT_EQ(context.vertices.Size(), 20u) << "five quads";
        const char* text = "Hello";
        const f32 width = static_cast<f32>(handle->atlas->Width());
        const f32 height = static_cast<f32>(handle->atlas->Height());
        for (u32 i = 0; i < 5; ++i)
        {
            GlyphRegion region;
            const i32 glyph = handle->atlas->GlyphIndex(static_cast<u8>(text[i]));
            ASSERT_TRUE(handle->atlas->Region(glyph, region)) << text[i];
            f32 u0 = 1e9f, v0 = 1e9f;
            for (u32 k = 0; k < 4; ++k)
            {
                u0 = std::min(u0, context.vertices[i * 4 + k].uv.x);
                v0 = std::min(v0, context.vertices[i * 4 + k].uv.y);
            }
            EXPECT_NEAR(u0 * width, static_cast<f32>(region.x), 1.0f) << text[i];
            EXPECT_NEAR(v0 * height, static_cast<f32>(region.y), 1.0f) << text[i];
        }

        // Another set drops the text fonts made for the old one.
        service.SetFontSet(nullptr);
        EXPECT_EQ(service.FontCount(), 0u);
        EXPECT_EQ(service.DefaultFont(16.0f), nullptr);
    }
} // namespace

#include "Fonts/TextBlock.h"

namespace
{
    struct DejaVuBlock
    {
        TrueTypeFontSet set;
        FontSetTextService service{&set};
        vg::VGContext canvas{&service};
        TextBlock block;

        bool Init(const std::vector<u8>& bytes, f32 size)
        {
            if (set.AddFontData("DejaVu Sans", core::Span<const u8>(bytes.data(), bytes.size()), FontBakeSettings()) !=
                core::ErrorCode::Ok)
                return false;
            block.SetFontSet(&set);
            block.SetFont(set.FindFont("DejaVu Sans", size));
            canvas.BeginFrame();
            return block.GetFont() != nullptr;
        }
        usize Quads() const { return canvas.vertices.Size() / 4; }
    };

    TEST(TextDrawing, RunsEffectsBoldAndUnderlines)
    {
        FONTS_REQUIRE_DEJAVU(bytes);
        {
            DejaVuBlock plain;
            ASSERT_TRUE(plain.Init(bytes, 16.0f));
            plain.block.SetText("Hello");
            plain.block.DrawAt(&plain.canvas, core::Float2(5.0f, 5.0f));
            EXPECT_EQ(plain.Quads(), 5u);
        }
        {
            // Synthetic bold: the run twice, 0.5 apart at 12 px.
            DejaVuBlock bold;
            ASSERT_TRUE(bold.Init(bytes, 12.0f));
            bold.block.SetRichText("[b]H[/b]");
            bold.block.DrawAt(&bold.canvas, core::Float2(0.0f, 0.0f));
            ASSERT_EQ(bold.Quads(), 2u);
            EXPECT_NEAR(bold.canvas.vertices[4].position.x - bold.canvas.vertices[0].position.x, 0.5f, 1e-4f);
        }
        {
            // A shadow span: its run in the effect pass (shadow quads only), then every run plain;
            // the canvas's effects come back as they were.
            DejaVuBlock shadow;
            ASSERT_TRUE(shadow.Init(bytes, 16.0f));
            shadow.block.SetRichText("[shadow=2 2]ab[/]c");
            shadow.block.DrawAt(&shadow.canvas, core::Float2(0.0f, 0.0f));
            EXPECT_EQ(shadow.Quads(), 5u) << "two shadow quads, three glyphs";
            EXPECT_FLOAT_EQ(shadow.canvas.vertices[0].color.a, 0.5f) << "the shadow first, beneath";
            EXPECT_FALSE(shadow.canvas.TextFillHidden());
            EXPECT_EQ(shadow.canvas.TextEffects().shadowColor.a, 0.0f);
        }
        {
            // Underlines are drawn after the text.
            DejaVuBlock underline;
            ASSERT_TRUE(underline.Init(bytes, 16.0f));
            underline.block.SetRichText("[u]ab[/u]");
            underline.block.DrawAt(&underline.canvas, core::Float2(0.0f, 0.0f));
            ASSERT_GE(underline.Quads(), 3u);
            const vg::VGVertex& last = underline.canvas.vertices[underline.canvas.vertices.Size() - 1];
            EXPECT_EQ(last.uv.x, underline.canvas.vertices[underline.canvas.vertices.Size() - 2].uv.x)
                << "a solid rectangle, not a glyph";
        }
    }
} // namespace
