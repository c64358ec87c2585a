/*
 * Bakes DejaVu glyphs into coverage atlases and checks their regions, quads, white block and error
 * codes, then checks the quad arithmetic of scaled and distance-field atlases. A font test loads
 * the bytes into a TrueTypeFace at a pixel height, builds an atlas from that face with bake
 * settings, and looks glyphs up by index rather than by code point. The bakers that BakeGlyphAtlas
 * searches are state shared by the whole process, so the test that expects none to be found has to
 * run before anything calls InitFontSystem.
 */
#include <algorithm>
#include <utility>
#include "Assets/ImageBuffer.h"
#include "Fonts/GlyphAtlas.h"
#include "Fonts/HarfBuzz.h"
#include "TestFonts.h"

using namespace fonts;
using namespace fontstest;

namespace
{
    struct Baked
    {
        TrueTypeFace face;
        TrueTypeAtlas atlas;
        // Starts as a failure, so a Bake that stops at its load assertion cannot pass for a
        // finished build.
        core::ErrorCode error = core::ErrorCode::Unknown;
    };

    // Returns void because a failed ASSERT leaves by a plain return; that ends only this helper,
    // so callers still check the error. The empty last argument asks for no glyphs beyond those of
    // the code points.
    void Bake(Baked& out, const std::vector<u8>& bytes, const FontBakeSettings& settings)
    {
        ASSERT_EQ(out.face.Load(ToArray(bytes), settings.pixelHeight), core::ErrorCode::Ok);
        out.error = out.atlas.Build(out.face, settings, {});
    }

    // The rectangles are half-open, so touching edges do not count: a glyph ending at x = 510 is
    // clear of a block starting at 510.
    bool Overlaps(const GlyphRegion& r, i32 x0, i32 y0, i32 x1, i32 y1)
    {
        return r.x < x1 && x0 < r.x + r.width && r.y < y1 && y0 < r.y + r.height;
    }
} // namespace

TEST(TrueTypeAtlas, BakesPrintableAscii)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    Baked b;
    Bake(b, bytes, FontBakeSettings());
    ASSERT_EQ(b.error, core::ErrorCode::Ok);
    // Starts at 33 because the space, 32, has no ink and is checked separately below.
    for (u32 c = 33; c <= 126; ++c)
    {
        i32 g = b.atlas.GlyphIndex(c);
        ASSERT_GT(g, 0) << c;
        GlyphRegion r;
        EXPECT_TRUE(b.atlas.Region(g, r)) << c;
        EXPECT_GT(r.width, 0) << c;
        // Glyph rectangles keep out of the white block.
        EXPECT_FALSE(Overlaps(r, 510, 510, 512, 512)) << c;
    }
    i32 space = b.atlas.GlyphIndex(' ');
    GlyphRegion r;
    EXPECT_FALSE(b.atlas.Region(space, r));
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.advanceX, 0.0f);
    f32 pen = 10.0f;
    GlyphQuad q;
    // For a blank glyph this atlas still succeeds, with a quad of zero width and a moved pen; the
    // distance-field atlas below returns false in the same case.
    EXPECT_TRUE(b.atlas.QuadAdvance(space, pen, 0.0f, q));
    EXPECT_EQ(q.x1 - q.x0, 0.0f);
    EXPECT_GT(pen, 10.0f);

    // The white block: bottom-right 2 x 2 at 255, the UV at the centre of its top-left texel.
    core::Span<const u8> px = b.atlas.Pixels();
    for (usize y = 510; y < 512; ++y)
        for (usize x = 510; x < 512; ++x)
            EXPECT_EQ(px[y * 512 + x], 255);
    WhiteUV white = b.atlas.WhitePixel();
    EXPECT_FLOAT_EQ(white.u * 512.0f, 510.5f);
    EXPECT_FLOAT_EQ(white.v * 512.0f, 510.5f);

    EXPECT_EQ(b.atlas.GlyphIndex(0x5d0), -1);
    pen = 3.0f;
    // An unknown glyph must leave the pen where it was, or the text after it would shift.
    EXPECT_FALSE(b.atlas.QuadAdvance(99999, pen, 0.0f, q));
    EXPECT_EQ(pen, 3.0f);
    EXPECT_FALSE(b.atlas.IsScalable());

    core::UniquePtr<assets::OwnedImageBuffer> image = MakeAtlasImage(b.atlas, core::DefaultAllocator());
    ASSERT_NE(image.Get(), nullptr);
    EXPECT_EQ(image->Width(), 512);
    EXPECT_EQ(image->ColorSpace(), 0u);
    // With four bytes a pixel, (511 * 512 + 511) * 4 + 3 = 1048575 is the last byte of the image:
    // the alpha of a white-block pixel.
    EXPECT_EQ(image->Pixels()[(511 * 512 + 511) * 4 + 3], 255);
    EXPECT_EQ(image->Pixels()[0], 255);
}

TEST(TrueTypeAtlas, InvertedGlyphBoxesGetNoRegion)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    TrueTypeFace original;
    ASSERT_EQ(original.Load(ToArray(bytes), 32.0f), core::ErrorCode::Ok);
    const i32 glyph = original.GlyphIndexOf('A');
    ASSERT_GT(glyph, 0);
    // Swap the glyph header's xMin and xMax (or yMin and yMax): the box runs backwards.
    for (usize field : {2u, 4u})
    {
        // A fresh copy each time, so that only one axis is inverted per bake.
        std::vector<u8> damaged = bytes;
        const u32 loca = TableOffset(damaged, "loca"), glyf = TableOffset(damaged, "glyf");
        // The word at offset 50 of head selects the loca format: 1 means 32-bit byte offsets, 0
        // means 16-bit values holding half the offset. For glyph 36 the entry is at loca + 144 or
        // loca + 72, and the short one is doubled.
        const bool longLoca = Be16(damaged, TableOffset(damaged, "head") + 50) == 1;
        const u32 g = static_cast<u32>(glyph);
        const usize at = glyf + (longLoca ? Be32(damaged, loca + 4 * g) : 2u * Be16(damaged, loca + 2 * g));
        // Each maximum lies 4 bytes after its minimum in the glyph header: offsets 2 and 6 for x,
        // 4 and 8 for y.
        const u16 low = Be16(damaged, at + field), high = Be16(damaged, at + field + 4);
        Put16(damaged, at + field, high);
        Put16(damaged, at + field + 4, low);
        Baked b;
        Bake(b, damaged, FontBakeSettings());
        ASSERT_EQ(b.error, core::ErrorCode::Ok) << field;
        GlyphRegion r;
        EXPECT_FALSE(b.atlas.Region(b.atlas.GlyphIndex('A'), r)) << field;
        // The neighbour must still bake: a bad box costs its own glyph, not the atlas.
        EXPECT_TRUE(b.atlas.Region(b.atlas.GlyphIndex('B'), r)) << field;
    }
}

TEST(TrueTypeAtlas, SmallPaddingKeepsTheWhiteBlockOffGlyphs)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    TrueTypeFace face;
    ASSERT_EQ(face.Load(ToArray(bytes), 24.0f), core::ErrorCode::Ok);
    GlyphInfo m = face.Glyph('M');
    for (u8 padding : {u8(0), u8(1)})
    {
        // An atlas exactly the glyph's size (plus padding): the glyph would fill the corner.
        FontBakeSettings s;
        s.pixelHeight = 24.0f;
        s.firstCodepoint = s.lastCodepoint = 'M';
        // Without oversampling one texel is one pixel, so the glyph's bounds can serve as atlas
        // sizes.
        s.oversampleX = s.oversampleY = 1;
        s.padding = padding;
        s.atlasWidth = static_cast<i32>(m.boundsWidth) + padding * 2;
        s.atlasHeight = static_cast<i32>(m.boundsHeight) + padding * 2;
        Baked tight;
        Bake(tight, bytes, s);
        // AlreadyExists is the code for an atlas without enough room; here the glyph and the 2 x 2
        // white block want the same corner.
        EXPECT_EQ(tight.error, core::ErrorCode::AlreadyExists) << int(padding);
        // Two more pixels each way leave room for both.
        s.atlasWidth += 2;
        s.atlasHeight += 2;
        Baked roomy;
        Bake(roomy, bytes, s);
        ASSERT_EQ(roomy.error, core::ErrorCode::Ok) << int(padding);
        GlyphRegion r;
        ASSERT_TRUE(roomy.atlas.Region(roomy.atlas.GlyphIndex('M'), r));
        EXPECT_FALSE(Overlaps(r, s.atlasWidth - 2, s.atlasHeight - 2, s.atlasWidth, s.atlasHeight));
    }
}

TEST(TrueTypeAtlas, RefusesUnusableSettings)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    struct Case
    {
        i32 width, height;
        i32 last;
        u8 oversample;
        core::ErrorCode want;
    };
    // Unusable atlas sizes give InvalidArgument, glyphs that do not fit give AlreadyExists, and an
    // oversampling of 0 or 9 is no error.
    const Case cases[] = {
        {16, 16, 0x10ffff, 2, core::ErrorCode::AlreadyExists},
        {1, 512, 126, 2, core::ErrorCode::InvalidArgument},
        {512, 5000, 126, 2, core::ErrorCode::InvalidArgument},
        {512, 512, 126, 0, core::ErrorCode::Ok},
        {512, 512, 126, 9, core::ErrorCode::Ok},
        // A glyph wider than the atlas must not be placed past its row.
        {8, 512, 'W', 1, core::ErrorCode::AlreadyExists},
    };
    for (const Case& c : cases)
    {
        FontBakeSettings s;
        s.atlasWidth = c.width;
        s.atlasHeight = c.height;
        s.lastCodepoint = c.last;
        // With W as the only code point, no other glyph can cause the failure.
        if (c.last == 'W')
            s.firstCodepoint = 'W';
        s.oversampleX = s.oversampleY = c.oversample;
        Baked b;
        Bake(b, bytes, s);
        EXPECT_EQ(b.error, c.want) << c.width << "x" << c.height;
    }
}

// Oversampling 0 bakes as 1, and so does a value above 8: the atlases are identical.
TEST(TrueTypeAtlas, OversamplingOutsideOneToEightBakesAsOne)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    auto bake = [&](u8 x, u8 y, Baked& b) {
        FontBakeSettings s;
        s.pixelHeight = 20.0f;
        s.atlasWidth = s.atlasHeight = 256;
        s.oversampleX = x;
        s.oversampleY = y;
        Bake(b, bytes, s);
        ASSERT_EQ(b.error, core::ErrorCode::Ok) << int(x) << "x" << int(y);
    };
    Baked one, two;
    bake(1, 1, one);
    bake(2, 1, two);
    core::Span<const u8> reference = one.atlas.Pixels();
    // One and two samples must differ first, or the equalities below would prove nothing about the
    // oversampling used.
    ASSERT_FALSE(std::equal(reference.begin(), reference.end(), two.atlas.Pixels().begin()));
    // The pairs put x and y out of range separately and together. Naming the type of the first
    // pair lets the others be plain braces.
    for (auto [x, y] : {std::pair<u8, u8>{0, 0}, {9, 1}, {1, 200}, {0, 9}})
    {
        Baked b;
        bake(x, y, b);
        core::Span<const u8> px = b.atlas.Pixels();
        // std::equal takes its length from the first range only, so the sizes must match before it
        // runs.
        ASSERT_EQ(px.Size(), reference.Size());
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), px.begin())) << int(x) << "x" << int(y);
        GlyphQuad q1, q2;
        ASSERT_TRUE(one.atlas.Quad(one.atlas.GlyphIndex('g'), 0, 0, q1));
        ASSERT_TRUE(b.atlas.Quad(b.atlas.GlyphIndex('g'), 0, 0, q2));
        // Equal texels are not enough: a quad sized by the raw setting instead of the one used
        // would have another width.
        EXPECT_EQ(q1.x1 - q1.x0, q2.x1 - q2.x0) << int(x) << "x" << int(y);
    }
}

TEST(TrueTypeAtlas, BakerRegistry)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    TrueTypeFace face;
    ASSERT_EQ(face.Load(ToArray(bytes), 32.0f), core::ErrorCode::Ok);
    FontBakeSettings s;
    // No baker is registered yet, which is reported as OutOfRange.
    EXPECT_EQ(BakeGlyphAtlas(face, s, core::DefaultAllocator()).Error(), core::ErrorCode::OutOfRange);
    InitFontSystem();
    // A second call must do no harm, since several tests call it.
    InitFontSystem();
    auto atlas = BakeGlyphAtlas(face, s, core::DefaultAllocator());
    ASSERT_TRUE(atlas.HasValue());
    EXPECT_EQ(atlas.Value()->Width(), 512);
    s.distanceField = 1;
    EXPECT_EQ(BakeGlyphAtlas(face, s, core::DefaultAllocator()).Error(), core::ErrorCode::OutOfRange);
    // A face of another kind finds no baker even with settings that worked for the TrueType face.
    FakeFace fake(Advances("a", 1));
    s.distanceField = 0;
    EXPECT_EQ(BakeGlyphAtlas(fake, s, core::DefaultAllocator()).Error(), core::ErrorCode::OutOfRange);
    GlyphAtlasBaker* baker = FindAtlasBaker(face, s);
    ASSERT_NE(baker, nullptr);
    // The extension is matched with its dot and without regard to case.
    EXPECT_TRUE(baker->AcceptsExtension(".TTF"));
    EXPECT_FALSE(baker->AcceptsExtension(".woff"));
}

TEST(TrueTypeAtlas, BakesLigaturesFromTheClosure)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    InitFontSystem();
    // Installed before the bake and before CreateTextShaper, so that both can work with the font's
    // substitutions.
    InstallHarfBuzzShaper();
    TrueTypeFace face;
    ASSERT_EQ(face.Load(ToArray(bytes), 32.0f), core::ErrorCode::Ok);
    auto atlas = BakeGlyphAtlas(face, FontBakeSettings(), core::DefaultAllocator());
    ASSERT_TRUE(atlas.HasValue());
    TextShaper* shaper = CreateTextShaper(core::DefaultAllocator());
    core::Array<ShapedGlyph> glyphs;
    ASSERT_TRUE(shaper->ShapeText(face, "fi", glyphs).HasValue());
    ASSERT_EQ(glyphs.Size(), 1u);
    // The pair was shaped to a single ligature glyph, so its region comes from the substitutions
    // and not from the glyphs of f and i.
    EXPECT_TRUE(atlas.Value()->HasRegion(glyphs[0].glyphIndex));
    DestroyTextShaper(shaper, core::DefaultAllocator());
}

TEST(ScaledAtlas, HalvesQuadsAndAdvances)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    Baked b;
    Bake(b, bytes, FontBakeSettings());
    ASSERT_EQ(b.error, core::ErrorCode::Ok);
    ScaledAtlas half(&b.atlas, 0.5f);
    i32 g = b.atlas.GlyphIndex('W');
    GlyphRegion base;
    ASSERT_TRUE(b.atlas.Region(g, base));
    GlyphQuad q;
    f32 pen = 0.0f;
    ASSERT_TRUE(half.QuadAdvance(g, pen, 0.0f, q));
    EXPECT_FLOAT_EQ(q.x1 - q.x0, base.width * 0.5f);
    // Scaling changes positions and the pen but not the texture coordinates, which still divide by
    // the full 512 texels.
    EXPECT_FLOAT_EQ(q.u0, base.x / 512.0f);
    EXPECT_FLOAT_EQ(pen, base.advanceX * 0.5f);
    EXPECT_FALSE(half.Quad(99999, 0.0f, 0.0f, q));
}

TEST(DistanceFieldAtlas, QuadRule)
{
    DistanceFieldAtlas atlas;
    core::Array<u8> pixels;
    pixels.Resize(64 * 32 * 4);
    atlas.SetPixels(64, 32, std::move(pixels));
    // Traced from pen 2 and baseline 20: x0 = 2 + 1 = 3, y0 = 20 - 11 = 9, x1 = 3 + 10 = 13, u1 =
    // (8 + 10) / 64, v1 = (4 + 12) / 32, and the pen ends at 2 + 9 = 11.
    atlas.SetRegion(7, {8, 4, 10, 12, 1.0f, -11.0f, 9.0f});
    atlas.SetRegion(8, {0, 0, 0, 0, 0.0f, 0.0f, 4.0f});
    atlas.SetGlyphIndex('x', 7);
    EXPECT_EQ(atlas.GlyphIndex('x'), 7);
    EXPECT_EQ(atlas.GlyphIndex('y'), -1);
    GlyphQuad q;
    f32 pen = 2.0f;
    ASSERT_TRUE(atlas.QuadAdvance(7, pen, 20.0f, q));
    EXPECT_FLOAT_EQ(q.x0, 3.0f);
    EXPECT_FLOAT_EQ(q.y0, 9.0f);
    EXPECT_FLOAT_EQ(q.x1, 13.0f);
    EXPECT_FLOAT_EQ(q.u1, 18.0f / 64.0f);
    EXPECT_FLOAT_EQ(q.v1, 16.0f / 32.0f);
    EXPECT_FLOAT_EQ(pen, 11.0f);
    // An empty region draws nothing but still advances, 11 + 4 = 15, so a false result does not
    // mean the pen stood still.
    EXPECT_FALSE(atlas.QuadAdvance(8, pen, 0.0f, q));
    EXPECT_FLOAT_EQ(pen, 15.0f);
    // HasRegion tells that a record exists, not that there is anything to draw.
    EXPECT_TRUE(atlas.HasRegion(8));
    EXPECT_FALSE(atlas.QuadAdvance(9, pen, 0.0f, q));
    core::UniquePtr<assets::OwnedImageBuffer> image = MakeAtlasImage(atlas, core::DefaultAllocator());
    ASSERT_NE(image.Get(), nullptr);
    EXPECT_EQ(image->ColorSpace(), 1u);
    DistanceFieldAtlas empty;
    // An atlas without pixels gives a null image, so callers must check the pointer.
    EXPECT_EQ(MakeAtlasImage(empty, core::DefaultAllocator()).Get(), nullptr);
}
