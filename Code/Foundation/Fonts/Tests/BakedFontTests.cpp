/*
 * Fills a baked face and its atlas by hand, without a font file, and checks the measuring, shaping
 * and quad arithmetic on numbers small enough to work out on paper.
 */
#include "Fonts/BakedFont.h"
#include "Fonts/TextShaper.h"

#include <gtest/gtest.h>

using namespace fonts;

namespace
{
    GlyphInfo Info(u32 c, i32 glyph, f32 advance)
    {
        GlyphInfo g;
        g.codepoint = c;
        g.glyphIndex = glyph;
        g.advanceWidth = advance;
        return g;
    }
} // namespace

TEST(BakedFontFace, MetricsAndKerningFromMaps)
{
    BakedFontFace face;
    face.SetGlyph('A', Info('A', 36, 7.0f));
    face.SetGlyph('V', Info('V', 57, 8.0f));
    face.SetKerning('A', 'V', -1.5f);
    // Kerning belongs to the ordered pair: AV is 7 + 8 - 1.5 = 13.5, while VA has no entry and
    // stays 15.
    EXPECT_FLOAT_EQ(face.MeasureAdvance("AV"), 13.5f);
    EXPECT_FLOAT_EQ(face.MeasureAdvance("VA"), 15.0f);
    EXPECT_EQ(face.MeasureAdvance("zz"), 0.0f);
    core::Array<ShapedGlyph> glyphs;
    EXPECT_FLOAT_EQ(face.ShapeSimple("AV", glyphs), 13.5f);
    ASSERT_EQ(glyphs.Size(), 2u);
    EXPECT_EQ(glyphs[1].cluster, 1);
    // The kerning is already in the second glyph's position: 7 - 1.5 = 5.5.
    EXPECT_FLOAT_EQ(glyphs[1].x, 5.5f);
    GlyphInfo missing = face.Glyph('z');
    EXPECT_EQ(missing.codepoint, 0u);
    EXPECT_FALSE(face.HasGlyph('z'));
    // The later record for a code point wins.
    face.SetGlyph('A', Info('A', 40, 9.0f));
    EXPECT_EQ(face.Glyph('A').glyphIndex, 40);
    EXPECT_EQ(face.Kind(), 0u);
    EXPECT_EQ(face.FontData().Size(), 0u);
}

TEST(BakedGlyphAtlas, QuadRule)
{
    BakedGlyphAtlas atlas;
    core::Array<u8> pixels;
    pixels.Resize(512 * 512);
    atlas.SetPixels(512, 512, std::move(pixels));
    atlas.SetOversample(2.0f, 2.0f);
    // The size is in texels and is divided by the oversampling, but offsets and advance are in
    // pixels. From pen 10 and baseline 20, x0 = 11 and x1 = 11 + 20 / 2 = 21, y0 = 8 and y1 = 8 +
    // 30 / 2 = 23, and the pen ends at 21.
    atlas.SetRegion(5, {100, 50, 20, 30, 1.0f, -12.0f, 11.0f});
    atlas.SetRegion(3, {0, 0, 0, 0, 0.0f, 0.0f, 4.0f});
    GlyphQuad q;
    f32 pen = 10.0f;
    ASSERT_TRUE(atlas.QuadAdvance(5, pen, 20.0f, q));
    EXPECT_FLOAT_EQ(q.x0, 11.0f);
    EXPECT_FLOAT_EQ(q.y0, 8.0f);
    EXPECT_FLOAT_EQ(q.x1, 21.0f);
    EXPECT_FLOAT_EQ(q.y1, 23.0f);
    EXPECT_FLOAT_EQ(q.u0, 0.1953125f);
    EXPECT_FLOAT_EQ(q.v0, 0.09765625f);
    EXPECT_FLOAT_EQ(q.u1, 0.234375f);
    EXPECT_FLOAT_EQ(q.v1, 0.15625f);
    EXPECT_FLOAT_EQ(pen, 21.0f);
    pen = 0.0f;
    EXPECT_FALSE(atlas.QuadAdvance(3, pen, 0.0f, q));
    EXPECT_FLOAT_EQ(pen, 4.0f);
    EXPECT_EQ(q.x1, 0.0f);
    EXPECT_FALSE(atlas.Quad(3, 0.0f, 0.0f, q));
    // A glyph without a record leaves the pen alone, unlike the empty one above.
    EXPECT_FALSE(atlas.QuadAdvance(9, pen, 0.0f, q));
    EXPECT_FLOAT_EQ(pen, 4.0f);
    EXPECT_TRUE(atlas.HasRegion(3));
    EXPECT_EQ(atlas.GlyphIndex('x'), -1);
    BakedGlyphAtlas other;
    // Zero or negative oversampling counts as 1, so the 4-texel glyph stays 4 wide.
    other.SetOversample(0.0f, -2.0f);
    other.SetRegion(1, {0, 0, 4, 4, 0.0f, 0.0f, 1.0f});
    other.SetPixels(8, 8, core::Array<u8>());
    ASSERT_TRUE(other.Quad(1, 0.0f, 0.0f, q));
    EXPECT_FLOAT_EQ(q.x1, 4.0f);
    EXPECT_EQ(other.Pixels().Data(), nullptr);
}
