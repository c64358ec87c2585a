/*
 * Loads fonts through TrueTypeFace and checks the error code, first with damaged or hand-built
 * files, then with a good one whose metrics, names and scaled copy are read back. The damage tests
 * patch big-endian fields in place with Put16 and Put32, at offsets that TableOffset and
 * TableRecord find in the file's directory. Load and LoadBytes turn the patched bytes into a
 * result. ChainFont needs no font on disk, while the tests on real data start from the bytes of
 * DejaVu Sans.
 */
#include "Fonts/FontFace.h"
#include "FontCheck.h"
#include "TestFonts.h"

#include <algorithm>
#include <cmath>
#include <string>

using namespace fonts;
using namespace fontstest;

namespace
{
    // The default height of 32 is part of later expectations: the 1.6 underline and the 0.75 ratio
    // of the scaled face both come from it.
    core::ErrorCode Load(const std::vector<u8>& bytes, TrueTypeFace& face, f32 height = 32.0f)
    {
        return face.Load(ToArray(bytes), height);
    }

    core::ErrorCode LoadBytes(const std::vector<u8>& bytes)
    {
        TrueTypeFace face;
        return Load(bytes, face);
    }

    // First glyph with contours (a simple glyph) and its glyf offset.
    usize SimpleGlyphOffset(const std::vector<u8>& b, u32* glyphOut = nullptr)
    {
        u32 loca = TableOffset(b, "loca"), glyf = TableOffset(b, "glyf");
        // A 1 at byte 50 of head means loca holds 32-bit offsets. Otherwise it holds 16-bit halves
        // of the offsets, hence the doubling below.
        bool longLoca = Be16(b, TableOffset(b, "head") + 50) == 1;
        // The loop has no upper bound, so the font must hold a simple glyph after glyph 0.
        for (u32 g = 1;; ++g)
        {
            u32 start = longLoca ? Be32(b, loca + 4 * g) : 2u * Be16(b, loca + 2 * g);
            u32 end = longLoca ? Be32(b, loca + 4 * g + 4) : 2u * Be16(b, loca + 2 * g + 2);
            // Equal offsets mean an empty glyph. The contour count is signed and negative for a
            // composite, so without the cast 0xffff would pass as 65535 contours.
            if (end > start && static_cast<i16>(Be16(b, glyf + start)) > 0)
            {
                if (glyphOut)
                    *glyphOut = g;
                return glyf + start;
            }
        }
    }
} // namespace

TEST(FontCheck, RefusesDamagedDirectories)
{
    // One byte short of the 12-byte file header.
    std::vector<u8> eleven(11, 0);
    EXPECT_EQ(LoadBytes(eleven), core::ErrorCode::InvalidArgument);

    std::vector<u8> collection(32, 0);
    std::memcpy(collection.data(), "ttcf", 4);
    Put32(collection, 4, 0x00010000);
    EXPECT_EQ(LoadBytes(collection), core::ErrorCode::InvalidArgument);

    // A whole header with a valid version, but the table count at byte 4 stays zero.
    std::vector<u8> noTables(12, 0);
    Put32(noTables, 0, 0x00010000);
    EXPECT_EQ(LoadBytes(noTables), core::ErrorCode::InvalidArgument);

    // A header and one 16-byte record. The table starts at 20 and is 9 long, so it ends at 29, one
    // byte past the 28 of the file.
    std::vector<u8> pastEnd(28, 0);
    Put32(pastEnd, 0, 0x00010000);
    Put16(pastEnd, 4, 1);
    std::memcpy(pastEnd.data() + 12, "cmap", 4);
    Put32(pastEnd, 20, 20);
    Put32(pastEnd, 24, 9);
    EXPECT_EQ(LoadBytes(pastEnd), core::ErrorCode::InvalidArgument);
}

TEST(FontCheck, RefusesDamagedTables)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    // The untouched font must load, or each case below could be refused for a reason other than
    // its damage.
    ASSERT_EQ(LoadBytes(bytes), core::ErrorCode::Ok);

    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*damage)(std::vector<u8>&);
    };
    const Case cases[] = {
        {"loca runs backwards",
         [](std::vector<u8>& b) {
             // Entry 2 of loca sits at byte 8 in the long format and byte 4 in the short one.
             // Raised this high, it lies above entry 3.
             u32 loca = TableOffset(b, "loca");
             bool longLoca = Be16(b, TableOffset(b, "head") + 50) == 1;
             if (longLoca)
                 Put32(b, loca + 8, 0xfffffff0u);
             else
                 Put16(b, loca + 4, 0xffff);
         }},
        {"loca past glyf",
         [](std::vector<u8>& b) {
             u32 loca = TableOffset(b, "loca");
             // loca has one entry more than there are glyphs. The entry at this index is the end
             // of the last glyph, and is set 4 bytes past the end of glyf.
             u32 glyphs = Be16(b, TableOffset(b, "maxp") + 4);
             bool longLoca = Be16(b, TableOffset(b, "head") + 50) == 1;
             if (longLoca)
                 Put32(b, loca + 4 * glyphs, TableLength(b, "glyf") + 4);
             else
                 Put16(b, loca + 2 * glyphs, (TableLength(b, "glyf") + 4) / 2);
         }},
        {"glyf contour ends run backwards",
         [](std::vector<u8>& b) {
             // A glyph starts with its contour count and an 8-byte box, so the contour ends begin
             // at byte 10. Two contours ending at points 5 and 3 are out of order.
             usize g = SimpleGlyphOffset(b);
             Put16(b, g, 2);
             Put16(b, g + 10, 5);
             Put16(b, g + 12, 3);
         }},
        {"glyf points past the glyph",
         [](std::vector<u8>& b) {
             usize g = SimpleGlyphOffset(b);
             Put16(b, g, 1);
             // The last contour end is also the last point, so this claims 60001 points.
             Put16(b, g + 10, 60000);
         }},
        {"glyf composite names a missing glyph",
         [](std::vector<u8>& b) {
             usize g = SimpleGlyphOffset(b);
             // 0xffff is a count of -1, which marks a composite. Its component follows at byte 10:
             // flags, then glyph id. Flags of 0x0002 mean byte offsets and no further component.
             Put16(b, g, 0xffff);
             Put16(b, g + 10, 0x0002);
             Put16(b, g + 12, 65000);
         }},
        {"glyf composite names itself",
         [](std::vector<u8>& b) {
             u32 glyph = 0;
             // The helper also returns the glyph's id, which the component then names as its part.
             usize g = SimpleGlyphOffset(b, &glyph);
             Put16(b, g, 0xffff);
             Put16(b, g + 10, 0x0002);
             Put16(b, g + 12, glyph);
         }},
        {"cmap subtable offset past the table", [](std::vector<u8>& b) { Put32(b, TableOffset(b, "cmap") + 8, 0x7ffffff0u); }},
        {"cmap count past the table", [](std::vector<u8>& b) { Put16(b, TableOffset(b, "cmap") + 2, 0xffff); }},
        {"hmtx shorter than the glyphs", [](std::vector<u8>& b) { Put32(b, static_cast<usize>(TableRecord(b, "hmtx")) + 12, 8); }},
        {"CFF outlines (no glyf)", [](std::vector<u8>& b) { std::memcpy(b.data() + TableRecord(b, "glyf"), "CFF ", 4); }},
        {"maxp at offset 0 (read as absent: every glyph id below 65535 counts)",
         [](std::vector<u8>& b) {
             Put32(b, static_cast<usize>(TableRecord(b, "maxp")) + 8, 0);
             // Byte 34 of hhea counts the full entries in hmtx; glyphs past that count share the
             // last advance.
             Put16(b, TableOffset(b, "hhea") + 34, 1);
         }},
        {"glyf at offset 0 (read as a CFF font)", [](std::vector<u8>& b) { Put32(b, static_cast<usize>(TableRecord(b, "glyf")) + 8, 0); }},
        {"zero line height", [](std::vector<u8>& b) {
             // Ascent and descent are both zero, so a scale of pixel height over their difference
             // would divide by zero.
             u32 hhea = TableOffset(b, "hhea");
             Put16(b, hhea + 4, 0);
             Put16(b, hhea + 6, 0);
         }},
    };
    for (const Case& c : cases)
    {
        // Each case damages a fresh copy, so one case's damage can't cause the next one's refusal.
        std::vector<u8> damaged = bytes;
        c.damage(damaged);
        EXPECT_EQ(LoadBytes(damaged), core::ErrorCode::InvalidArgument) << c.name;
    }
}

// A component whose arguments are not x/y offsets has them skipped by no one: the parser reads
// the next component two bytes earlier than a walk that skips them. Here the parser's second
// component is the glyph itself, which would recurse without end when the glyph is drawn.
TEST(FontCheck, WalksCompositesAsTheParserDoes)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    TrueTypeFace face;
    ASSERT_EQ(Load(bytes, face), core::ErrorCode::Ok);
    u32 self = static_cast<u32>(face.Glyph('a').glyphIndex);
    u32 part = static_cast<u32>(face.Glyph('b').glyphIndex);
    // Read as flags by the skipping walk, the id must end its components (no "more" bit).
    ASSERT_EQ(self & 0x20u, 0u);
    u32 loca = TableOffset(bytes, "loca"), glyf = TableOffset(bytes, "glyf");
    bool longLoca = Be16(bytes, TableOffset(bytes, "head") + 50) == 1;
    u32 start = longLoca ? Be32(bytes, loca + 4 * self) : 2u * Be16(bytes, loca + 2 * self);
    u32 end = longLoca ? Be32(bytes, loca + 4 * self + 4) : 2u * Be16(bytes, loca + 2 * self + 2);
    // The writes below end at byte 24 of the glyph, so they stay inside it and leave its
    // neighbours alone.
    ASSERT_GE(end - start, 32u);
    usize g = glyf + start;
    Put16(bytes, g, 0xffff);
    Put16(bytes, g + 10, 0x0020); // more components; byte arguments that are not offsets
    Put16(bytes, g + 12, part);
    // The parser goes from the id at byte 12 straight to flags here and takes the id at 16, the
    // glyph itself. A walk that skips two argument bytes takes its flags from 16 and its id from
    // 18, and so finds only the harmless part.
    Put16(bytes, g + 14, 0x0002); // the parser's second component: offsets, last one
    Put16(bytes, g + 16, self);
    Put16(bytes, g + 18, part);
    Put32(bytes, g + 20, 0);
    TrueTypeFace damaged;
    EXPECT_EQ(Load(bytes, damaged), core::ErrorCode::InvalidArgument);
}

// Each use of a component outlines it again, so composites of composites that name their parts
// many times multiply the work (here about 60 x 60 outlines for one glyph; one level more and
// drawing it would take minutes). Such glyphs are refused.
TEST(FontCheck, RefusesCompositesThatMultiplyTheirParts)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    TrueTypeFace face;
    ASSERT_EQ(Load(bytes, face), core::ErrorCode::Ok);
    u32 loca = TableOffset(bytes, "loca"), glyf = TableOffset(bytes, "glyf");
    bool longLoca = Be16(bytes, TableOffset(bytes, "head") + 50) == 1;
    // Makes the glyph a composite of up to 60 uses of the part; returns the uses written.
    auto compose = [&](u32 glyph, u32 part) {
        u32 start = longLoca ? Be32(bytes, loca + 4 * glyph) : 2u * Be16(bytes, loca + 2 * glyph);
        u32 end = longLoca ? Be32(bytes, loca + 4 * glyph + 4) : 2u * Be16(bytes, loca + 2 * glyph + 2);
        // The header takes 10 bytes and each use 6: flags, id and two offset bytes. Sixty uses
        // therefore need 370 bytes.
        u32 uses = std::min<u32>((end - start - 10) / 6, 60);
        usize g = glyf + start;
        Put16(bytes, g, 0xffff);
        for (u32 i = 0; i < uses; ++i)
        {
            // All but the last use carry 0x0020, the bit that says another component follows.
            Put16(bytes, g + 10 + 6 * i, i + 1 < uses ? 0x0022 : 0x0002);
            Put16(bytes, g + 12 + 6 * i, part);
            Put16(bytes, g + 14 + 6 * i, 0);
        }
        return uses;
    };
    // The largest printable glyphs of the font, so each has room for 60 components.
    u32 a = static_cast<u32>(face.Glyph('&').glyphIndex), b = static_cast<u32>(face.Glyph('w').glyphIndex);
    u32 c = static_cast<u32>(face.Glyph('y').glyphIndex), d = static_cast<u32>(face.Glyph('W').glyphIndex);
    u32 empty = static_cast<u32>(face.Glyph(' ').glyphIndex);
    // Uses of an empty glyph add outline steps but no points.
    ASSERT_EQ(compose(a, empty), 60u);
    {
        // Sixty uses on a single level are still accepted, so the refusal below comes from the
        // multiplying and not from the count in one glyph.
        TrueTypeFace one;
        EXPECT_EQ(Load(bytes, one), core::ErrorCode::Ok);
    }
    ASSERT_EQ(compose(b, a), 60u);
    TrueTypeFace two;
    EXPECT_EQ(Load(bytes, two), core::ErrorCode::InvalidArgument);
    // The patches pile up in the same bytes. With 60 uses on each level, the outermost glyph would
    // ask for 60 x 60 x 60 x 60 = 12,960,000 uses of the empty one.
    compose(c, b);
    compose(d, c);
    TrueTypeFace four;
    EXPECT_EQ(Load(bytes, four), core::ErrorCode::InvalidArgument);
}

namespace
{
    // A small TrueType file made here: every glyph but the last is a composite of the next one,
    // so the composites form one chain through all the glyphs.
    std::vector<u8> ChainFont(u32 glyphs)
    {
        struct Table
        {
            const char* tag;
            std::vector<u8> data;
        };
        std::vector<Table> tables;
        // A 4-byte header, one 8-byte record and a 24-byte format 4 subtable, which starts at byte
        // 12 as the record says.
        std::vector<u8> cmap(4 + 8 + 24, 0);
        Put16(cmap, 2, 1);
        Put16(cmap, 4, 3);
        Put16(cmap, 6, 1);
        Put32(cmap, 8, 12);
        Put16(cmap, 12, 4);
        Put16(cmap, 14, 24);
        Put16(cmap, 18, 2); // one segment: 0xffff
        Put16(cmap, 20, 2);
        Put16(cmap, 26, 0xffff);
        Put16(cmap, 30, 0xffff);
        // The closing segment maps 0xffff to glyph 0, since adding 1 wraps in 16 bits. No
        // character reaches the chain, so a refusal has to come from walking the glyphs
        // themselves.
        Put16(cmap, 32, 1);
        std::vector<u8> head(54, 0);
        Put16(head, 18, 1000);
        // Long loca offsets are needed: 65534 composites of 16 bytes take 1,048,544 bytes, while
        // short entries reach only 131,070.
        Put16(head, 50, 1);
        std::vector<u8> hhea(36, 0);
        Put16(hhea, 4, 800);
        // 0xff38 is -200, so the line height is 800 + 200 = 1000 and not zero.
        Put16(hhea, 6, 0xff38);
        Put16(hhea, 34, 1);
        // One full entry of 4 bytes, then 2 bytes for each other glyph: 18 bytes for 8 glyphs.
        std::vector<u8> hmtx(4 + 2 * (glyphs - 1), 0);
        Put16(hmtx, 0, 500);
        std::vector<u8> maxp(6, 0);
        Put16(maxp, 4, glyphs);
        std::vector<u8> loca(4 * (glyphs + 1), 0), glyf;
        for (u32 g = 0; g < glyphs; ++g)
        {
            Put32(loca, 4 * g, static_cast<u32>(glyf.size()));
            // The last glyph gets an offset but no bytes, so it is empty and ends the chain.
            if (g + 1 == glyphs)
                continue;
            usize at = glyf.size();
            // Ten bytes of header and one 6-byte component. The zero fill leaves the component's
            // offsets at 0.
            glyf.resize(at + 16, 0);
            Put16(glyf, at, 0xffff);
            Put16(glyf, at + 6, 10);
            Put16(glyf, at + 8, 10);
            Put16(glyf, at + 10, 0x0002);
            Put16(glyf, at + 12, g + 1);
        }
        Put32(loca, 4 * glyphs, static_cast<u32>(glyf.size()));
        // Kept in tag order, as the format asks of the table directory.
        tables = {{"cmap", cmap}, {"glyf", glyf}, {"head", head}, {"hhea", hhea},
                  {"hmtx", hmtx}, {"loca", loca}, {"maxp", maxp}};
        std::vector<u8> out(12 + 16 * tables.size(), 0);
        Put32(out, 0, 0x00010000);
        Put16(out, 4, static_cast<u32>(tables.size()));
        for (usize i = 0; i < tables.size(); ++i)
        {
            usize record = 12 + 16 * i;
            std::memcpy(out.data() + record, tables[i].tag, 4);
            // The offset is the size of the file so far, so it must be taken before the table is
            // appended.
            Put32(out, record + 8, static_cast<u32>(out.size()));
            Put32(out, record + 12, static_cast<u32>(tables[i].data.size()));
            out.insert(out.end(), tables[i].data.begin(), tables[i].data.end());
            // Tables start on 4-byte bounds, while the record keeps the unpadded length: 18 bytes
            // of hmtx take up 20.
            out.resize((out.size() + 3) & ~usize(3), 0);
        }
        return out;
    }
} // namespace

// Composite nesting is capped while it is walked, not after: a chain through every glyph of a
// font is refused without walking it to its end.
TEST(FontCheck, RefusesLongCompositeChainsWithoutWalkingThem)
{
    // A font of n glyphs nests n - 1 composites. Eight levels pass and nine are refused, so the
    // pair of 9 and 10 glyphs pins the cap from both sides.
    EXPECT_EQ(LoadBytes(ChainFont(8)), core::ErrorCode::Ok);
    EXPECT_EQ(LoadBytes(ChainFont(9)), core::ErrorCode::Ok);
    EXPECT_EQ(LoadBytes(ChainFont(10)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(LoadBytes(ChainFont(65535)), core::ErrorCode::InvalidArgument);
}

TEST(FontCheck, RefusesBadPixelHeights)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    // NaN compares false with everything, so a test for heights at or below zero would let it
    // through.
    for (f32 h : {0.0f, -1.0f, std::nanf(""), 1e9f})
    {
        TrueTypeFace face;
        EXPECT_EQ(Load(bytes, face, h), core::ErrorCode::InvalidArgument) << h;
    }
}

TEST(TrueTypeFace, LoadsDejaVuSans)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    TrueTypeFace face;
    ASSERT_EQ(Load(bytes, face), core::ErrorCode::Ok);
    EXPECT_EQ(face.FamilyName(), core::StringView("DejaVu Sans"));
    EXPECT_EQ(face.Kind(), 0x54544646u);
    EXPECT_EQ(face.FontData().Size(), bytes.size());
    FontMetrics m = face.Metrics();
    EXPECT_FLOAT_EQ(m.pixelHeight, 32.0f);
    // The pixel height spans ascent to descent, not the em square. Descent is negative, so
    // subtracting it adds.
    EXPECT_NEAR(m.ascent - m.descent, 32.0f, 1e-3f);
    EXPECT_FLOAT_EQ(m.lineHeight, m.ascent - m.descent + m.lineGap);
    EXPECT_FLOAT_EQ(m.underlineThickness, 1.6f);

    GlyphInfo a = face.Glyph('A');
    EXPECT_GT(a.glyphIndex, 0);
    EXPECT_GT(a.advanceWidth, 0.0f);
    EXPECT_TRUE(a.hasBitmap);
    // A space moves the pen but has nothing to draw, so no bitmap must not be read as no glyph.
    GlyphInfo space = face.Glyph(' ');
    EXPECT_GT(space.advanceWidth, 0.0f);
    EXPECT_FALSE(space.hasBitmap);
    // A character the font lacks gives index 0 with no advance and no bitmap, not the metrics of
    // the font's own glyph 0.
    GlyphInfo missing = face.Glyph(0x10fffd);
    EXPECT_EQ(missing.glyphIndex, 0);
    EXPECT_EQ(missing.advanceWidth, 0.0f);
    EXPECT_FALSE(missing.hasBitmap);
    EXPECT_FALSE(face.HasGlyph(0x10fffd));
    EXPECT_TRUE(face.HasGlyph(0x05d0));

    core::Array<ShapedGlyph> glyphs;
    f32 width = face.ShapeSimple("AV", glyphs);
    ASSERT_EQ(glyphs.Size(), 2u);
    EXPECT_FLOAT_EQ(width, face.MeasureAdvance("AV"));
    // Kerning moves the second glyph, not the first: its x is the advance of A plus the adjustment
    // for the pair.
    EXPECT_FLOAT_EQ(glyphs[1].x, a.advanceWidth + face.Kerning('A', 'V'));
}

TEST(TrueTypeFace, NamesJoinSurrogatePairs)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    u32 name = TableOffset(bytes, "name");
    u32 count = Be16(bytes, name + 2), strings = Be16(bytes, name + 4);
    bool patched = false;
    for (u32 i = 0; i < count && !patched; ++i)
    {
        usize r = name + 6 + 12 * i;
        // Picks the Windows, Unicode, US English family name, whose text is stored as big-endian
        // UTF-16.
        if (Be16(bytes, r) == 3 && Be16(bytes, r + 2) == 1 && Be16(bytes, r + 4) == 0x409 && Be16(bytes, r + 6) == 1)
        {
            // The record's offset counts from the string storage, which itself counts from the
            // start of the name table.
            usize text = name + strings + Be16(bytes, r + 10);
            // U+1F600 as a pair, a lone high half, then 'A'; the rest of "DejaVu Sans" stays.
            Put16(bytes, text, 0xd83d);
            // The pair joins as 0x10000 + 0x3d * 0x400 + 0x200 = 0x1f600.
            Put16(bytes, text + 2, 0xde00);
            Put16(bytes, text + 4, 0xd800);
            Put16(bytes, text + 6, 'A');
            patched = true;
        }
    }
    // Without a matching record nothing was patched, and the check of the name would mean nothing.
    ASSERT_TRUE(patched);
    TrueTypeFace face;
    ASSERT_EQ(Load(bytes, face), core::ErrorCode::Ok);
    // The lone half becomes U+FFFD, bytes EF BF BD. The literal is split because A is a hex digit
    // and would otherwise be read as part of the \xBD escape.
    EXPECT_EQ(std::string(face.FamilyName().Data(), face.FamilyName().Size()), "\xF0\x9F\x98\x80\xEF\xBF\xBD"
                                                                                 "AVu Sans");
}

TEST(TrueTypeFace, FallsBackToAGenericName)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    // Renaming the tag hides the table from lookup while all offsets stay valid. A missing name
    // table does not stop the load.
    std::memcpy(bytes.data() + TableRecord(bytes, "name"), "xame", 4);
    TrueTypeFace face;
    ASSERT_EQ(Load(bytes, face), core::ErrorCode::Ok);
    EXPECT_EQ(face.FamilyName(), core::StringView("TrueType Font"));
}

TEST(ScaledFace, ScalesTheBase)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    TrueTypeFace base;
    ASSERT_EQ(Load(bytes, base), core::ErrorCode::Ok);
    ScaledFace scaled(&base, 24.0f);
    EXPECT_FLOAT_EQ(scaled.PixelHeight(), 24.0f);
    // 24 over the base height of 32 gives 0.75.
    EXPECT_NEAR(scaled.Metrics().lineHeight, base.Metrics().lineHeight * 0.75f, 1e-4f);
    EXPECT_NEAR(scaled.Glyph('W').advanceWidth, base.Glyph('W').advanceWidth * 0.75f, 1e-4f);
    EXPECT_NEAR(scaled.MeasureAdvance("Wave"), base.MeasureAdvance("Wave") * 0.75f, 1e-3f);
    EXPECT_EQ(scaled.Kind(), 0u);
}

TEST(FontMetrics, DefaultsAndDerivedValues)
{
    // Thicknesses and scale start at 1, not 0, so metrics nobody filled in still give visible
    // lines and an unchanged size.
    FontMetrics d;
    EXPECT_EQ(d.underlineThickness, 1.0f);
    EXPECT_EQ(d.strikeThickness, 1.0f);
    EXPECT_EQ(d.scale, 1.0f);
    EXPECT_EQ(d.lineHeight, 0.0f);
    // Ascent 20, descent -5 and gap 2 give a line of 20 + 5 + 2 = 27. The underline is a twentieth
    // of the pixel height, 40 / 20 = 2. Offsets grow downward from the baseline, so the
    // underline's is positive and the strike's negative.
    FontMetrics m(20, -5, 2, 40, 0.5f);
    EXPECT_FLOAT_EQ(m.lineHeight, 27);
    EXPECT_FLOAT_EQ(m.underlineOffset, 4.8f);
    EXPECT_FLOAT_EQ(m.underlineThickness, 2);
    EXPECT_FLOAT_EQ(m.strikeOffset, -7);
}
