#include "Fonts/FontSet.h"
#include "Fonts/FontSetTextService.h"
#include "Fonts/GlyphAtlas.h"
#include "TestFonts.h"
#include "VectorGraphics/VGContext.h"

#include "Assets/ImageBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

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
            // A bold run with a shadow: one shadow beneath, then the glyph twice; the effect pass
            // draws no second copy, so the shadow does not thicken.
            DejaVuBlock boldShadow;
            ASSERT_TRUE(boldShadow.Init(bytes, 16.0f));
            boldShadow.block.SetRichText("[shadow=2 2][b]H[/b][/]");
            boldShadow.block.DrawAt(&boldShadow.canvas, core::Float2(0.0f, 0.0f));
            EXPECT_EQ(boldShadow.Quads(), 3u) << "one shadow quad, the glyph and its bold copy";
        }
        {
            // A shadow the canvas already carries (a parent's) and a span with its own: the effect
            // pass draws each run's shadow once, the text after it is drawn without any, and the
            // parent's effects are the canvas's again afterwards.
            DejaVuBlock inherited;
            ASSERT_TRUE(inherited.Init(bytes, 16.0f));
            vg::VGTextEffects parent;
            parent.shadowOffset = core::Float2(1.0f, 1.0f);
            parent.shadowColor = core::Color(0.0f, 0.0f, 1.0f, 0.25f);
            inherited.canvas.SetTextEffects(parent);
            inherited.block.SetRichText("[shadow=2 2]a[/]b");
            inherited.block.DrawAt(&inherited.canvas, core::Float2(0.0f, 0.0f));
            EXPECT_EQ(inherited.Quads(), 4u) << "two shadows, two glyphs";
            EXPECT_FLOAT_EQ(inherited.canvas.TextEffects().shadowColor.a, 0.25f);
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

    // The underline range (an access key's character): one solid rectangle under exactly the
    // glyphs of the range, after the text; an empty or out-of-text range draws nothing.
    TEST(TextDrawing, UnderlineRangeCoversItsGlyphs)
    {
        FONTS_REQUIRE_DEJAVU(bytes);
        struct Case
        {
            u64 begin, end;
            usize quads;
        };
        const Case cases[] = {{0, 1, 5}, {1, 3, 5}, {2, 2, 4}, {3, 1, 4}, {10, 20, 4}};
        for (const Case& c : cases)
        {
            DejaVuBlock text;
            ASSERT_TRUE(text.Init(bytes, 16.0f));
            text.block.SetText("File");
            text.block.SetUnderlineRange(c.begin, c.end);
            text.block.DrawAt(&text.canvas, core::Float2(3.0f, 2.0f));
            ASSERT_EQ(text.Quads(), c.quads) << c.begin << ".." << c.end;
            if (c.quads == 4)
                continue;
            const TextLayout& layout = text.block.Layout(0.0f);
            f32 left = 1e9f, right = -1e9f, top = 1e9f;
            for (usize k = text.canvas.vertices.Size() - 4; k < text.canvas.vertices.Size(); ++k)
            {
                left = std::min(left, text.canvas.vertices[k].position.x);
                right = std::max(right, text.canvas.vertices[k].position.x);
                top = std::min(top, text.canvas.vertices[k].position.y);
            }
            // The glyphs' own extent, as a selection of the range covers it; solid rectangles
            // land on whole pixels.
            core::Array<core::Float2> spans;
            layout.SelectionRects(c.begin, c.end, 0, spans);
            ASSERT_EQ(spans.Size(), 1u);
            EXPECT_NEAR(left, 3.0f + spans[0].x, 1.0f);
            EXPECT_NEAR(right, 3.0f + spans[0].y, 1.0f);
            EXPECT_GT(right - left, 4.0f);
            EXPECT_GT(top, 2.0f + layout.LineBaseline(0) - 0.01f) << "below the baseline";
        }
    }
} // namespace

#include "Rasteriser.h"
#include "VectorGraphics/ImageSourceCache.h"

namespace
{
    class NoAssets final : public vg::ImageSourceCache
    {
    public:
        const assets::ImageBuffer* ResolveImage(core::StringView) override { return nullptr; }
        bool ResolveText(core::StringView, core::WideString&) override { return false; }
        vg::VectorPicture* ResolvePicture(core::StringView) override { return nullptr; }
    };

    TEST(TextDrawing, ItalicKeepsTheBaseline)
    {
        FONTS_REQUIRE_DEJAVU(bytes);
        DejaVuBlock upright;
        ASSERT_TRUE(upright.Init(bytes, 16.0f));
        upright.block.SetRichText("l");
        upright.block.DrawAt(&upright.canvas, core::Float2(0.0f, 0.0f));
        DejaVuBlock slanted;
        ASSERT_TRUE(slanted.Init(bytes, 16.0f));
        slanted.block.SetRichText("[i]l[/i]");
        slanted.block.DrawAt(&slanted.canvas, core::Float2(0.0f, 0.0f));
        ASSERT_EQ(upright.Quads(), 1u);
        ASSERT_EQ(slanted.Quads(), 1u);
        // The bottom corners sit on the baseline in both; the top corners lean right.
        f32 bottomUp = -1e9f, bottomSlant = -1e9f;
        for (u32 k = 0; k < 4; ++k)
        {
            bottomUp = std::max(bottomUp, upright.canvas.vertices[k].position.y);
            bottomSlant = std::max(bottomSlant, slanted.canvas.vertices[k].position.y);
        }
        EXPECT_NEAR(bottomUp, bottomSlant, 1e-3f);
        f32 topUpX = 0.0f, topSlantX = 0.0f;
        for (u32 k = 0; k < 4; ++k)
        {
            if (upright.canvas.vertices[k].position.y < bottomUp - 1.0f)
                topUpX = upright.canvas.vertices[k].position.x;
            if (slanted.canvas.vertices[k].position.y < bottomSlant - 1.0f)
                topSlantX = slanted.canvas.vertices[k].position.x;
        }
        EXPECT_GT(topSlantX, topUpX);
        // A corner moves a fifth of its height more than the corner below it.
        usize pairs = 0;
        for (u32 k = 0; k < 4; ++k)
            for (u32 j = 0; j < 4; ++j)
            {
                const vg::VGVertex& upTop = upright.canvas.vertices[k];
                const vg::VGVertex& upLow = upright.canvas.vertices[j];
                if (std::fabs(upTop.position.x - upLow.position.x) > 1e-4f || upTop.position.y > upLow.position.y - 1.0f)
                    continue;
                const f32 topMoved = slanted.canvas.vertices[k].position.x - upTop.position.x;
                const f32 lowMoved = slanted.canvas.vertices[j].position.x - upLow.position.x;
                EXPECT_NEAR(topMoved - lowMoved, 0.2f * (upLow.position.y - upTop.position.y), 1e-3f);
                ++pairs;
            }
        EXPECT_EQ(pairs, 2u);
    }

    TEST(TextDrawing, SyntheticBoldDrawsTheGlyphsAgainALittleToTheRight)
    {
        // The font has no bold face: a bold run is drawn twice, the second max(size / 24, 0.5)
        // to the right; 24 px moves it by 1, 6 px by the floor of 0.5.
        FONTS_REQUIRE_DEJAVU(bytes);
        for (const auto& [size, step] : {std::pair<f32, f32>{24.0f, 1.0f}, std::pair<f32, f32>{6.0f, 0.5f}})
        {
            DejaVuBlock bold;
            ASSERT_TRUE(bold.Init(bytes, size));
            bold.block.SetRichText("[b]l[/b]");
            bold.block.DrawAt(&bold.canvas, core::Float2(0.0f, 0.0f));
            ASSERT_EQ(bold.Quads(), 2u) << size;
            EXPECT_NEAR(bold.canvas.vertices[4].position.x - bold.canvas.vertices[0].position.x, step, 1e-3f) << size;
        }
    }

    // Rich text in DejaVu Sans at 16 px: a shadowed word, an underlined one and an inline SVG icon
    // from a data URL.
    TEST(TextDrawing, RichTextGolden)
    {
        FONTS_REQUIRE_DEJAVU(bytes);
        DejaVuBlock text;
        ASSERT_TRUE(text.Init(bytes, 16.0f));
        NoAssets images;
        text.block.SetImageSource(&images);
        text.block.SetColor(core::Color(0.1f, 0.1f, 0.2f, 1.0f));
        text.block.SetRichText("[shadow=2 2 0 #e04030]Shadow[/] [u]under[/u] "
                               "[icon=data:image/svg+xml,%3Csvg%20width='10'%20height='10'%3E%3Ccircle%20cx='5'%20cy='5'"
                               "%20r='5'%20fill='%232e8b3a'/%3E%3C/svg%3E]");
        text.block.DrawAt(&text.canvas, core::Float2(4.0f, 6.0f));
        text.canvas.FlushBatch();
        vgtest::Rasteriser image(160, 32, core::Color(1, 1, 1, 1));
        image.Draw(text.canvas);
        std::string message;
        EXPECT_TRUE(vgtest::MatchesGolden("rich_text", image, message)) << message;
    }
} // namespace

namespace
{
    // Everything a drawing recorded, exactly: positions, texture coordinates and colours.
    std::string Recorded(const vg::VGContext& canvas)
    {
        std::string out;
        char line[160];
        for (const vg::VGVertex& v : canvas.vertices.AsSpan())
        {
            std::snprintf(line, sizeof line, "%.9g,%.9g %.9g,%.9g %.9g %.9g %.9g %.9g\n", v.position.x, v.position.y, v.uv.x,
                          v.uv.y, v.color.r, v.color.g, v.color.b, v.color.a);
            out += line;
        }
        return out;
    }

    // A block's drawing at its natural width and in a wider box, on a canvas of its own.
    std::string DrawnBoth(TextBlock& block, FontSetTextService& service)
    {
        vg::VGContext canvas{&service};
        canvas.BeginFrame();
        block.DrawAt(&canvas, core::Float2(2.0f, 3.0f));
        block.Draw(&canvas, core::Rectangle(4.0f, 30.0f, 90.5f, 20.0f));
        return Recorded(canvas);
    }

    // Blocks measured with one share take one layout only while a fresh layout of theirs would be
    // the same apart from the colour; each draws exactly what a block that never shared draws, in
    // its own colour, at its natural width and realigned in a box, also after it changes.
    TEST(TextDrawing, SharedLayoutsDrawAsFreshOnes)
    {
        FONTS_REQUIRE_DEJAVU(bytes);
        TrueTypeFontSet set;
        ASSERT_EQ(set.AddFontData("DejaVu Sans", core::Span<const u8>(bytes.data(), bytes.size()), FontBakeSettings()),
                  core::ErrorCode::Ok);
        FontSetTextService service(&set);
        FontHandle* font = set.FindFont("DejaVu Sans", 16.0f);
        ASSERT_NE(font, nullptr);
        const core::Color red(1.0f, 0.0f, 0.0f, 1.0f), blue(0.0f, 0.2f, 1.0f, 1.0f);
        auto base = [&](TextBlock& t) {
            t.SetFontSet(&set);
            t.SetFont(font);
            t.SetWhiteSpace(1);
            t.SetAlignment(1, 1);
            t.SetColor(red);
            t.SetText("File");
        };
        struct Case
        {
            const char* what;
            void (*change)(TextBlock&, const core::Color&);
            bool shares;
            // Layouts the share built: rich blocks and compositions never ask it.
            usize built;
        };
        const Case cases[] = {
            {"the same", [](TextBlock&, const core::Color&) {}, true, 1},
            {"another colour", [](TextBlock& t, const core::Color& c) { t.SetColor(c); }, true, 1},
            {"other text", [](TextBlock& t, const core::Color&) { t.SetText("Fila"); }, false, 2},
            {"rich text", [](TextBlock& t, const core::Color&) { t.SetRichText("File"); }, false, 1},
            {"another alignment", [](TextBlock& t, const core::Color&) { t.SetAlignment(3, 1); }, false, 2},
            {"letter spacing", [](TextBlock& t, const core::Color&) { t.SetLetterSpacing(1.0f); }, false, 2},
            {"other blanks", [](TextBlock& t, const core::Color&) { t.SetWhiteSpace(2); }, false, 2},
            {"a composition", [](TextBlock& t, const core::Color&) { t.SetComposition(1, 3); }, false, 1},
            {"another direction", [](TextBlock& t, const core::Color&) { t.SetDirection(2, 0); }, false, 2},
        };
        // Sharing across widths realigns the measured layout in place (a label's), else a copy.
        for (const bool acrossWidths : {false, true})
        {
            for (const Case& c : cases)
            {
                TextLayoutShare share;
                TextBlock first, second, fresh, freshFirst;
                for (TextBlock* t : {&first, &second, &fresh, &freshFirst})
                {
                    base(*t);
                    t->SetShareLayoutAcrossWidths(acrossWidths);
                }
                c.change(second, blue);
                c.change(fresh, blue);
                first.SizeForWidth(1e30f, &share);
                const TextSize size = second.SizeForWidth(1e30f, &share);
                EXPECT_EQ(share.Taken(), c.shares ? 1u : 0u) << c.what << " " << acrossWidths;
                EXPECT_EQ(share.Built(), c.built) << c.what << " " << acrossWidths;
                EXPECT_EQ(size.width, fresh.SizeForWidth(1e30f).width) << c.what << " " << acrossWidths;
                EXPECT_EQ(DrawnBoth(second, service), DrawnBoth(fresh, service)) << c.what << " " << acrossWidths;
                EXPECT_EQ(DrawnBoth(first, service), DrawnBoth(freshFirst, service)) << c.what << " " << acrossWidths;
                // A change after sharing is the changed block's alone.
                second.SetText("Edit");
                fresh.SetText("Edit");
                second.SizeForWidth(1e30f, &share);
                EXPECT_EQ(DrawnBoth(second, service), DrawnBoth(fresh, service)) << c.what << " changed " << acrossWidths;
                EXPECT_EQ(DrawnBoth(first, service), DrawnBoth(freshFirst, service))
                    << c.what << " beside a changed one " << acrossWidths;
                second.SetColor(red);
                fresh.SetColor(red);
                EXPECT_EQ(DrawnBoth(second, service), DrawnBoth(fresh, service)) << c.what << " recoloured " << acrossWidths;
            }
        }
    }
} // namespace

namespace
{
    // Blocks that took one measured layout and are drawn in boxes: a box width another holder was
    // drawn at gives the layout that holder realigned (one layout, not a copy per block), and every
    // drawing is exactly a fresh block's, in each block's own colour, also past the widths kept and
    // after a change.
    TEST(TextDrawing, RealignedSharedLayoutsDrawAsFreshOnes)
    {
        FONTS_REQUIRE_DEJAVU(bytes);
        TrueTypeFontSet set;
        ASSERT_EQ(set.AddFontData("DejaVu Sans", core::Span<const u8>(bytes.data(), bytes.size()), FontBakeSettings()),
                  core::ErrorCode::Ok);
        FontSetTextService service(&set);
        FontHandle* font = set.FindFont("DejaVu Sans", 16.0f);
        ASSERT_NE(font, nullptr);
        const core::Color red(1.0f, 0.0f, 0.0f, 1.0f), blue(0.0f, 0.2f, 1.0f, 1.0f);
        auto base = [&](TextBlock& t, i32 alignment, const core::Color& color) {
            t.SetFontSet(&set);
            t.SetFont(font);
            t.SetWhiteSpace(1);
            t.SetAlignment(alignment, 1);
            t.SetColor(color);
            t.SetText("File");
            t.SetShareLayoutAcrossWidths(true);
        };
        auto drawn = [&](TextBlock& t, f32 width) {
            vg::VGContext canvas{&service};
            canvas.BeginFrame();
            t.Draw(&canvas, core::Rectangle(4.0f, 30.0f, width, 20.0f));
            return Recorded(canvas);
        };
        struct Case
        {
            const char* what;
            i32 alignment;
            // The box widths the first block and then the second are drawn at, in turn.
            std::vector<f32> firstWidths, secondWidths;
            // The second's last layout is the one the first was last laid out at.
            bool same;
        };
        const Case cases[] = {
            {"centred, one width", 1, {90.5f}, {90.5f}, true},
            {"right, one width", 2, {90.5f}, {90.5f}, true},
            {"centred, another width", 1, {90.5f}, {70.0f}, false},
            {"centred, back to a width kept", 1, {90.5f, 70.0f}, {70.0f, 90.5f}, false},
            {"centred, past the widths kept", 1, {50.0f, 60.0f, 70.0f, 80.0f, 90.5f}, {90.5f}, false},
            {"start: nothing moves", 3, {90.5f}, {90.5f}, true},
        };
        for (const Case& c : cases)
        {
            TextLayoutShare share;
            TextBlock first, second;
            base(first, c.alignment, red);
            base(second, c.alignment, blue);
            first.SizeForWidth(1e30f, &share);
            second.SizeForWidth(1e30f, &share);
            ASSERT_EQ(share.Taken(), 1u) << c.what;
            for (f32 width : c.firstWidths)
            {
                TextBlock fresh;
                base(fresh, c.alignment, red);
                EXPECT_EQ(drawn(first, width), drawn(fresh, width)) << c.what << " first " << width;
            }
            for (f32 width : c.secondWidths)
            {
                TextBlock fresh;
                base(fresh, c.alignment, blue);
                EXPECT_EQ(drawn(second, width), drawn(fresh, width)) << c.what << " second " << width;
            }
            const f32 last = c.secondWidths.back();
            EXPECT_EQ(&second.Layout(last) == &first.Layout(c.firstWidths.back()), c.same) << c.what;
            // The first is still drawn as a fresh block beside the second, and a change to one is its own.
            TextBlock freshFirst;
            base(freshFirst, c.alignment, red);
            EXPECT_EQ(drawn(first, last), drawn(freshFirst, last)) << c.what << " first again";
            second.SetText("Edit");
            TextBlock freshSecond;
            base(freshSecond, c.alignment, blue);
            freshSecond.SetText("Edit");
            EXPECT_EQ(drawn(second, last), drawn(freshSecond, last)) << c.what << " changed";
            EXPECT_EQ(drawn(first, last), drawn(freshFirst, last)) << c.what << " beside a changed one";
        }
    }
} // namespace
