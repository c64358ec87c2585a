/*
 * Checks the vertices, batches and counters that a VGContext produces when it draws text. The fake
 * text service gives glyphs that are 8 units wide and 10 apart, so expected positions can be
 * worked out by hand. A drawn glyph adds one quad of four vertices, which is why the checks step
 * through the vertices in fours. The flag passed to the service chooses between distance field
 * glyphs and plain ones, and setting its shaper to fail exercises the paths without shaping.
 * Vertices accumulate over the draws of a context, so checks of absolute indices start from a
 * fresh one.
 */
#include "VectorGraphics/VGContext.h"

#include "FakeFont.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
    using namespace vg;

    const Color kWhite(1, 1, 1, 1);

    // The colour of each glyph quad written, in order.
    std::vector<Color> QuadColours(const VGContext& context)
    {
        std::vector<Color> colours;
        // Reads the first corner of each quad only, as a stand for the whole quad.
        for (usize i = 0; i < context.vertices.Size(); i += 4)
            colours.push_back(context.vertices[i].color);
        return colours;
    }

    VGTextEffects AllEffects()
    {
        VGTextEffects e;
        e.shadowColor = Color(0, 0, 0, 1);
        e.shadowOffset = Float2(2, 2);
        e.outlineWidth = 2.0f;
        e.outlineColor = Color(0, 0, 1, 1);
        e.glowRadius = 4.0f;
        e.glowColor = Color(0, 1, 0, 1);
        return e;
    }

    TEST(VGText, EffectPassesInOrder)
    {
        struct Case
        {
            bool field;
            bool hide;
            // "ab" has two glyphs, so each pass contributes its marker twice in a row.
            std::vector<f32> blue; // one marker per pass: shadow 0, outline 1, glow 0.5, glyph 0.25
        };
        // Without a distance field only the shadow and the glyphs are drawn, though outline and
        // glow are set. Hiding the fill drops the last pass and keeps the effects: 3 passes of 2
        // glyphs leave 6 quads.
        const Case cases[] = {
            {true, false, {0, 0, 1, 1, 0.5f, 0.5f, 0.25f, 0.25f}},
            {false, false, {0, 0, 0.25f, 0.25f}},
            {true, true, {0, 0, 1, 1, 0.5f, 0.5f}},
        };
        for (const Case& c : cases)
        {
            vgtest::FakeTextService service(c.field);
            VGContext context(&service);
            VGTextEffects e = AllEffects();
            // The glow from AllEffects has blue 0, the same as the shadow; 0.5 lets the blue
            // channel alone tell the passes apart.
            e.glowColor = Color(0, 1, 0.5f, 1);
            e.shadowBlur = 3.0f;
            context.SetTextEffects(e);
            context.SetTextFillHidden(c.hide);
            context.DrawText("ab", &service.font, Float2(10, 20), Color(1, 1, 0.25f, 1));
            std::vector<Color> colours = QuadColours(context);
            ASSERT_EQ(colours.size(), c.blue.size()) << c.field;
            for (usize i = 0; i < colours.size(); ++i)
                EXPECT_EQ(colours[i].b, c.blue[i]) << i;
            // The first quad belongs to the shadow pass: pen x 10 plus the shadow offset 2.
            EXPECT_EQ(context.vertices[0].position.x, 12.0f); // shadow offset
            // Closes the pending batch so that it can be inspected. All passes must have landed in
            // that single batch.
            context.FlushBatch();
            ASSERT_EQ(context.batches.Size(), 1u);
            EXPECT_EQ(context.batches[0].shaderKind, c.field ? 1u : 0u);
            // The batch keeps the shader kind it was drawn with, while the context itself is back
            // at 0 for whatever is drawn next.
            EXPECT_EQ(context.shaderKind, 0u);
            if (c.field)
            {
                EXPECT_EQ(context.distanceRange, 4.0f);
                EXPECT_EQ(context.atlasHeight, 128.0f);
                EXPECT_GT(context.vertices[0].effect[2], 0.0f); // soft shadow
            }
            else
            {
                EXPECT_EQ(context.vertices[0].effect[2], 0.0f); // hard shadow
            }
        }
    }

    // Twenty glyphs 10 units apart (each 8 wide) against the surface's pixels and the clip, each
    // widened by a pixel: only the glyphs touching both add quads.
    TEST(VGText, GlyphsOutsideTheSurfaceAndTheClipAddNothing)
    {
        struct Case
        {
            const char* name;
            bool surface;        // bounds 0, 0, 45, 100
            Rectangle clip;      // none when empty
            Float2 translate;
            f32 scale;
            usize quads;
        };
        // Glyph i covers 10i to 10i + 8. The surface widened to 46 reaches the glyphs at 0 to 40,
        // so 5. The clip 25 to 35 widens to 24 to 36 and touches those at 20 and 30, so 2. Moved
        // by -100, glyphs 10 to 14 take the places of the first five. At scale 2 the glyphs start
        // 20 apart, and those at 0, 20 and 40 remain.
        const Case cases[] = {
            {"nothing bounds them", false, Rectangle(), Float2(), 1.0f, 20},
            {"the surface", true, Rectangle(), Float2(), 1.0f, 5},
            {"the surface and a wider clip", true, Rectangle(0, 0, 100, 100), Float2(), 1.0f, 5},
            {"a clip alone", false, Rectangle(25, 0, 10, 100), Float2(), 1.0f, 2},
            {"a clip past the surface", true, Rectangle(60, 0, 20, 100), Float2(), 1.0f, 0},
            {"moved left", true, Rectangle(), Float2(-100, 0), 1.0f, 5},
            {"scaled", true, Rectangle(), Float2(), 2.0f, 3},
        };
        for (const Case& c : cases)
        {
            vgtest::FakeTextService service(false);
            VGContext context(&service);
            context.BeginFrame();
            if (c.surface)
                context.SetSurfaceBounds(Rectangle(0, 0, 45, 100));
            // A default Rectangle stands for no clip at all, so it must not be pushed as an empty
            // one.
            if (c.clip.width > 0.0f)
                context.PushClip(c.clip);
            context.Translate(c.translate.x, c.translate.y);
            context.Scale(c.scale, c.scale);
            context.DrawText("aaaaaaaaaaaaaaaaaaaa", &service.font, Float2(0, 20), kWhite);
            EXPECT_EQ(context.vertices.Size() / 4, c.quads) << c.name;
            // Drawn and culled glyphs must add up to the 20 in the text.
            EXPECT_EQ(context.CulledGlyphCount(), 20 - c.quads) << c.name;
        }
    }

    TEST(VGText, DistanceFieldDilationIsLimited)
    {
        vgtest::FakeTextService service(true);
        VGContext context(&service);
        VGTextEffects e;
        // k = (8 / 256) * 256 / 8 / 4 = 0.25 distance units per local unit.
        e.outlineWidth = 3.2f; // d = 0.8, s = 0.4: 0.2 + 0.8 = 1.0 > 0.49
        e.outlineColor = Color(0, 0, 1, 1);
        context.SetTextEffects(e);
        // With the fill hidden, the outline is the only pass left, so one glyph gives exactly four
        // vertices.
        context.SetTextFillHidden(true);
        context.DrawText("a", &service.font, Float2(0, 0), kWhite);
        ASSERT_EQ(context.vertices.Size(), 4u);
        // The sum 1.0 exceeds the limit, so both values shrink by the same factor 0.49 / 1.0 and
        // keep their ratio: 0.8 becomes 0.392 and 0.4 becomes 0.196.
        EXPECT_FLOAT_EQ(context.vertices[0].effect[1], 0.8f * 0.49f);
        EXPECT_FLOAT_EQ(context.vertices[0].effect[2], 0.4f * 0.49f);
        VGTextEffects small;
        small.glowRadius = 1.0f;
        small.glowColor = Color(0, 1, 0, 1);
        context.SetTextEffects(small);
        context.DrawText("a", &service.font, Float2(0, 0), kWhite);
        // The fill is still hidden, so the last vertex belongs to the glow. Its 1.0 * 0.25 = 0.25
        // stays under the limit and is not scaled.
        EXPECT_FLOAT_EQ(context.vertices.Back().effect[2], 0.25f);
    }

    TEST(VGText, MalformedUtf8DrawsTheReplacementCharacter)
    {
        vgtest::FakeTextService service(false);
        // With shaping failing, the text is decoded and drawn character by character.
        service.shaper.fail = true;
        VGContext context(&service);
        // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte. Only the first byte is
        // replaced; 0x28 is then read again as '(' and gets its own quad, one advance further at x
        // 10.
        const char bytes[] = {static_cast<char>(0xC3), 0x28, 0};
        context.DrawText(core::StringView(bytes, 2), &service.font, Float2(0, 0), kWhite);
        ASSERT_EQ(context.vertices.Size(), 8u);
        EXPECT_EQ(context.vertices[0].uv.x, static_cast<f32>(200 % 32) * 8.0f / 256.0f);
        EXPECT_EQ(context.vertices[4].uv.x, static_cast<f32>('(' % 32) * 8.0f / 256.0f);
        EXPECT_EQ(context.vertices[4].position.x, 10.0f);
        // A failed attempt at shaping does not count as a shaped run.
        EXPECT_EQ(context.ShapedRunCount(), 0u);
    }

    TEST(VGText, RunsAreShapedOnce)
    {
        vgtest::FakeTextService service(true);
        VGContext context(&service);
        context.DrawText("hello", &service.font, Float2(0, 0), kWhite);
        context.BeginFrame();
        context.DrawText("hello", &service.font, Float2(5, 5), kWhite);
        // The run outlives BeginFrame and does not depend on the position, so the second draw
        // finds it in the cache.
        EXPECT_EQ(context.ShapedRunCount(), 1u);
        EXPECT_EQ(service.shaper.calls, 1);
        context.DrawText("hello!", &service.font, Float2(5, 5), kWhite);
        EXPECT_EQ(context.ShapedRunCount(), 2u);
        f32 width = 0.0f;
        ASSERT_NE(context.ShapedRun("hello", &service.font, width), nullptr);
        EXPECT_EQ(width, 50.0f);
        // Empty text has no run, so callers must expect null here.
        EXPECT_EQ(context.ShapedRun("", &service.font, width), nullptr);
        // Past 4,096 texts the cache starts again.
        VGContext many(&service);
        // The inclusive bound gives 4097 different texts, one more than the cache holds. The last
        // one empties it and is then stored alone, while the count of shaped runs goes on.
        for (i32 i = 0; i <= 4096; ++i)
            ASSERT_NE(many.ShapedRun(core::StringView(std::to_string(i).c_str()), &service.font, width), nullptr);
        EXPECT_EQ(many.runCache.Size(), 1u);
        EXPECT_EQ(many.ShapedRunCount(), 4097u);
        // A context without a text service draws nothing, even when given a font.
        VGContext none;
        none.DrawText("hello", &service.font, Float2(0, 0), kWhite);
        EXPECT_TRUE(none.vertices.IsEmpty());
    }

    TEST(VGText, AlignmentAndWrapping)
    {
        vgtest::FakeTextService service(false);
        VGContext context(&service);
        context.DrawTextAligned("ab", &service.font, Rectangle(0, 0, 100, 30), 2, 2, kWhite);
        ASSERT_EQ(context.vertices.Size(), 8u);
        // "ab" advances by 20, so right alignment starts it at 100 - 20 = 80.
        EXPECT_EQ(context.vertices[0].position.x, 80.0f);
        EXPECT_EQ(context.vertices[2].position.y, 28.0f); // bottom + descent

        VGContext centred(&service);
        centred.DrawTextAligned("ab", &service.font, Rectangle(0, 0, 100, 30), 1, 1, kWhite);
        EXPECT_EQ(centred.vertices[0].position.x, 40.0f);
        // The line is 12 high, which leaves (30 - 12) / 2 = 9 above it; the quad's lower edge lies
        // 8 below the top of the line.
        EXPECT_EQ(centred.vertices[2].position.y, 9.0f + 8.0f);

        VGContext wrapped(&service);
        wrapped.DrawTextWrapped("abcde", &service.font, Float2(0, 0), 35.0f, kWhite, 2);
        // Lines "abc" (right 30) and "de" (right 20) move by 5 and 15.
        ASSERT_EQ(wrapped.vertices.Size(), 20u);
        EXPECT_EQ(wrapped.vertices[0].position.x, 5.0f);
        // Index 12 is the fourth quad, the "d" that opens the second line, since a fourth glyph
        // would need 40 of the 35 units.
        EXPECT_EQ(wrapped.vertices[12].position.x, 15.0f);
        // One line height of 12 plus the 8 down to the quad's lower edge.
        EXPECT_EQ(wrapped.vertices[14].position.y, 20.0f);
        EXPECT_EQ(wrapped.MeasureWrappedHeight("abcde", &service.font, 35.0f), 24.0f);

        VGContext centredLines(&service);
        centredLines.DrawTextWrapped("abcde", &service.font, Float2(0, 0), 35.0f, kWhite, 1);
        ASSERT_EQ(centredLines.vertices.Size(), 20u);
        // Centring halves the space left on each line: (35 - 30) / 2 = 2.5 and (35 - 20) / 2 =
        // 7.5.
        EXPECT_EQ(centredLines.vertices[0].position.x, 2.5f);
        EXPECT_EQ(centredLines.vertices[12].position.x, 7.5f);

        VGContext boxed(&service);
        // This overload packs x, y and the wrap width into one Float3 and must give the same
        // vertices byte for byte.
        boxed.DrawTextWrapped("abcde", &service.font, core::Float3(0, 0, 35.0f), kWhite, 2);
        ASSERT_EQ(boxed.vertices.Size(), wrapped.vertices.Size());
        EXPECT_EQ(std::memcmp(boxed.vertices.Data(), wrapped.vertices.Data(), boxed.vertices.Size() * sizeof(VGVertex)), 0);

        VGContext full(&service);
        full.DrawTextWrapped("abc", &service.font, Float2(0, 0), 30.0f, kWhite, 2);
        // A line that fills the width exactly must not wrap. If "c" moved down, "ab" would start
        // at 10 instead of 0.
        EXPECT_EQ(full.vertices[0].position.x, 0.0f);

        service.shaper.fail = true;
        // A new context has no runs cached, so the failure really reaches the drawing calls.
        // Wrapped text then draws nothing, whereas aligned text falls back to single glyphs and
        // still finds its width of 20.
        VGContext failed(&service);
        failed.DrawTextWrapped("abc", &service.font, Float2(0, 0), 30.0f, kWhite, 0);
        EXPECT_TRUE(failed.vertices.IsEmpty());
        failed.DrawTextAligned("ab", &service.font, Rectangle(0, 0, 100, 30), 2, 0, kWhite);
        ASSERT_EQ(failed.vertices.Size(), 8u);
        EXPECT_EQ(failed.vertices[0].position.x, 80.0f);
        // Measuring takes the font metrics alone and so works while shaping fails: 3 * 10 wide and
        // one line high.
        Float2 size = failed.MeasureText("abc", &service.metrics);
        EXPECT_EQ(size.x, 30.0f);
        EXPECT_EQ(size.y, 12.0f);
    }
} // namespace
