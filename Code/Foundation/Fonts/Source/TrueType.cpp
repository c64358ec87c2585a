// Everything that calls stb_truetype lives in this file: the implementation is compiled here with
// static linkage, so it cannot clash with any other copy in the process.
#include "FontCheck.h"
#include "Fonts/FontFace.h"
#include "Fonts/GlyphAtlas.h"
#include "Fonts/TextShaper.h"

#include <cmath>
#include <cstring>

// Unsupported-format paths of the parser are reached only by fonts the check refuses; in a debug
// build its assertion would abort instead of returning "no glyph".
#define STBTT_assert(x) ((void)0)
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace fonts
{
    namespace
    {
        // TrueTypeFace keeps its parser record in the raw storage m_info and reaches it by
        // casting, so the record has to fit there.
        static_assert(sizeof(stbtt_fontinfo) <= 256, "the face's parser record storage is too small");
        // Build writes the elements of m_packed through stbtt_packedchar references, so the two
        // types must keep the same size and field order.
        static_assert(sizeof(PackedGlyph) == sizeof(stbtt_packedchar), "packed glyph layout");

        // Largest pixel height a face is loaded at; keeps glyph boxes well inside 32-bit pixels.
        constexpr f32 kMaxPixelHeight = 4096.0f;
        // Atlas sides outside this range are refused.
        constexpr i32 kMinAtlasSide = 2;
        // The upper bound also keeps packed coordinates within the u16 fields of a packed glyph.
        constexpr i32 kMaxAtlasSide = 4096;
        constexpr i32 kMaxCodepoint = 0x10ffff;

        // Font tables store numbers high byte first. The caller must make sure that two bytes can
        // be read.
        u16 ReadU16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }

        // Appends one to four bytes depending on the size of the code point: 0xe9 takes the second
        // branch and gives 0xc3 0xa9. Surrogates and values above 0x10ffff are not filtered here,
        // so callers pass neither.
        void AppendUtf8(core::WideString& out, u32 c)
        {
            char buffer[4];
            usize n = 0;
            if (c < 0x80)
                buffer[n++] = static_cast<char>(c);
            else if (c < 0x800)
            {
                buffer[n++] = static_cast<char>(0xc0 | (c >> 6));
                buffer[n++] = static_cast<char>(0x80 | (c & 0x3f));
            }
            else if (c < 0x10000)
            {
                buffer[n++] = static_cast<char>(0xe0 | (c >> 12));
                buffer[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
                buffer[n++] = static_cast<char>(0x80 | (c & 0x3f));
            }
            else
            {
                buffer[n++] = static_cast<char>(0xf0 | (c >> 18));
                buffer[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
                buffer[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
                buffer[n++] = static_cast<char>(0x80 | (c & 0x3f));
            }
            out.Append(buffer, n);
        }

        // The family name (name id 1) of one platform/encoding/language, bounds-checked; the
        // Windows form is UTF-16 (pairs joined, lone halves as U+FFFD), the Macintosh form bytes.
        bool FindFamilyName(const u8* data, u64 size, u64 nameTable, u64 nameLength, u16 platform, u16 encoding,
                            u16 language, core::WideString& out)
        {
            // The header takes 6 bytes: the record count is at 2 and the start of the string area
            // at 4. Offsets are summed in u64, so 32-bit table values cannot wrap.
            if (nameLength < 6 || nameTable + nameLength > size)
                return false;
            const u8* table = data + nameTable;
            u32 count = ReadU16(table + 2);
            u64 strings = ReadU16(table + 4);
            for (u32 i = 0; i < count; ++i)
            {
                u64 record = 6 + 12 * static_cast<u64>(i);
                // Records are 12 bytes each and lie in sequence, so once one crosses the end of
                // the table the later ones do too and the search ends.
                if (record + 12 > nameLength)
                    return false;
                const u8* r = table + record;
                if (ReadU16(r) != platform || ReadU16(r + 2) != encoding || ReadU16(r + 4) != language || ReadU16(r + 6) != 1)
                    continue;
                u64 length = ReadU16(r + 8);
                u64 offset = strings + ReadU16(r + 10);
                // A string reaching outside the table disqualifies only its own record; a later
                // match may still be usable.
                if (offset + length > nameLength)
                    continue;
                const u8* text = table + offset;
                out.Clear();
                if (platform == 3)
                {
                    // The test on k + 1 ignores an odd last byte.
                    for (u64 k = 0; k + 1 < length; k += 2)
                    {
                        u32 unit = ReadU16(text + k);
                        if (unit == 0)
                            continue;
                        // A high half needs two more bytes after it to form a pair. For d83d de00
                        // the result is 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
                        if (unit >= 0xd800 && unit < 0xdc00 && k + 3 < length)
                        {
                            u32 low = ReadU16(text + k + 2);
                            if (low >= 0xdc00 && low < 0xe000)
                            {
                                AppendUtf8(out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
                                // Together with the loop's own step this passes both halves of the
                                // pair.
                                k += 2;
                                continue;
                            }
                        }
                        AppendUtf8(out, unit >= 0xd800 && unit < 0xe000 ? 0xfffd : unit);
                    }
                }
                else
                {
                    for (u64 k = 0; k < length; ++k)
                        if (text[k] != 0)
                            AppendUtf8(out, text[k]);
                }
                // A matching record whose text turned out empty does not end the search.
                if (!out.IsEmpty())
                    return true;
            }
            return false;
        }

        // Finds the "name" table in the font's directory and tries several records for the family
        // name, ending with a fixed name so that out is never left empty. The directory is read
        // without bounds tests here, so the data must have passed CheckFontData first, as Load
        // ensures.
        void ReadFamilyName(const u8* data, u64 size, u32 fontOffset, core::WideString& out)
        {
            u64 nameTable = 0, nameLength = 0;
            u32 tables = ReadU16(data + fontOffset + 4);
            for (u32 i = 0; i < tables; ++i)
            {
                // The directory follows a 12-byte header, with 16 bytes per table: the tag at 0,
                // the offset at 8 and the length at 12.
                const u8* record = data + fontOffset + 12 + 16 * static_cast<u64>(i);
                if (std::memcmp(record, "name", 4) == 0)
                {
                    nameTable = static_cast<u64>(ReadU16(record + 8)) << 16 | ReadU16(record + 10);
                    nameLength = static_cast<u64>(ReadU16(record + 12)) << 16 | ReadU16(record + 14);
                    break;
                }
            }
            if (nameLength != 0)
            {
                // Windows records are tried in this order of language ids, the first five being
                // English variants, and the first non-empty name wins. The Macintosh record is
                // consulted only when all of them fail.
                static const u16 kLanguages[] = {0x0409, 0x0809, 0x0c09, 0x1009, 0x1409, 0};
                for (u16 language : kLanguages)
                    if (FindFamilyName(data, size, nameTable, nameLength, 3, 1, language, out))
                        return;
                if (FindFamilyName(data, size, nameTable, nameLength, 1, 0, 0, out))
                    return;
            }
            out = core::StringView("TrueType Font");
        }

        // The glyph of a code point; ids at or above the glyph count (which a cmap may name) count
        // as missing so that no metric read goes past the tables.
        i32 SafeGlyphIndex(const stbtt_fontinfo& info, u32 codepoint)
        {
            // Tested before the cast, since a large u32 would turn into a negative i32.
            if (codepoint > static_cast<u32>(kMaxCodepoint))
                return 0;
            i32 g = stbtt_FindGlyphIndex(&info, static_cast<i32>(codepoint));
            return g > 0 && g < info.numGlyphs ? g : 0;
        }

        // Parses checked bytes into a parser record; false when the parser refuses them.
        bool InitChecked(stbtt_fontinfo& info, core::Span<const u8> bytes)
        {
            u32 offset = 0;
            if (CheckFontData(bytes, offset) != core::ErrorCode::Ok)
                return false;
            return stbtt_InitFont(&info, const_cast<u8*>(bytes.Data()), static_cast<i32>(offset)) != 0;
        }
    } // namespace

    TrueTypeFace::TrueTypeFace() = default;
    TrueTypeFace::~TrueTypeFace() = default;

    // Takes over the bytes, checks them, and only then lets the parser read them. The old state is
    // invalidated first, so after a failed load m_loaded is false and lookups report missing
    // glyphs. m_info points into m_fontData, so the bytes must not be replaced or resized without
    // initializing the parser again.
    core::ErrorCode TrueTypeFace::Load(core::Array<u8>&& bytes, f32 pixelHeight)
    {
        m_fontData = std::move(bytes);
        m_pixelHeight = pixelHeight;
        m_loaded = false;
        // Cached records were scaled for the previous font and height, so they cannot be kept.
        m_glyphCache = core::HashMap<i32, GlyphInfo>();
        // Written as a negated range test so that NaN, which fails every comparison, is refused
        // too.
        if (!(pixelHeight > 0.0f && pixelHeight <= kMaxPixelHeight))
            return core::ErrorCode::InvalidArgument;
        u32 offset = 0;
        if (CheckFontData(m_fontData.AsSpan(), offset) != core::ErrorCode::Ok)
            return core::ErrorCode::InvalidArgument;
        stbtt_fontinfo* info = reinterpret_cast<stbtt_fontinfo*>(m_info);
        if (stbtt_InitFont(info, m_fontData.Data(), static_cast<i32>(offset)) == 0)
            return core::ErrorCode::OutOfMemory;
        m_loaded = true;
        m_glyphCount = info->numGlyphs;
        // The scale maps font units to pixels so that ascent minus descent spans the pixel height.
        // With ascent 1900, descent -500 and height 24 it is 24 / 2400 = 0.01, giving 19 and -5
        // pixels; descent keeps its sign.
        m_scale = stbtt_ScaleForPixelHeight(info, pixelHeight);
        i32 ascent = 0, descent = 0, lineGap = 0;
        stbtt_GetFontVMetrics(info, &ascent, &descent, &lineGap);
        m_metrics = FontMetrics(static_cast<f32>(ascent) * m_scale, static_cast<f32>(descent) * m_scale,
                                static_cast<f32>(lineGap) * m_scale, pixelHeight, m_scale);
        ReadFamilyName(m_fontData.Data(), m_fontData.Size(), offset, m_family);
        return core::ErrorCode::Ok;
    }

    i32 TrueTypeFace::GlyphIndexOf(u32 codepoint) const
    {
        if (!m_loaded)
            return 0;
        return SafeGlyphIndex(*reinterpret_cast<const stbtt_fontinfo*>(m_info), codepoint);
    }

    // Measures a code point once and answers later calls from the cache. Missing glyphs are cached
    // as well, with glyphIndex 0 and the other fields at their defaults.
    GlyphInfo TrueTypeFace::Glyph(u32 codepoint)
    {
        i32 key = static_cast<i32>(codepoint);
        if (const GlyphInfo* cached = m_glyphCache.Find(key))
            return *cached;
        GlyphInfo record;
        record.codepoint = codepoint;
        record.glyphIndex = GlyphIndexOf(codepoint);
        if (record.glyphIndex > 0)
        {
            const stbtt_fontinfo* info = reinterpret_cast<const stbtt_fontinfo*>(m_info);
            i32 advance = 0, bearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            stbtt_GetGlyphHMetrics(info, record.glyphIndex, &advance, &bearing);
            // The box is in whole pixels relative to the glyph origin with y pointing down, so
            // boundsY is normally negative for shapes above the baseline.
            stbtt_GetGlyphBitmapBox(info, record.glyphIndex, m_scale, m_scale, &x0, &y0, &x1, &y1);
            record.advanceWidth = static_cast<f32>(advance) * m_scale;
            record.leftSideBearing = static_cast<f32>(bearing) * m_scale;
            record.boundsX = static_cast<f32>(x0);
            record.boundsY = static_cast<f32>(y0);
            record.boundsWidth = static_cast<f32>(x1 - x0);
            record.boundsHeight = static_cast<f32>(y1 - y0);
            // A space has an advance but an empty box, so it counts as a glyph without a bitmap.
            record.hasBitmap = x1 - x0 > 0 && y1 - y0 > 0;
        }
        m_glyphCache.InsertOrAssign(key, record);
        return record;
    }

    f32 TrueTypeFace::Kerning(u32 left, u32 right)
    {
        if (!m_loaded)
            return 0.0f;
        const stbtt_fontinfo* info = reinterpret_cast<const stbtt_fontinfo*>(m_info);
        // Both fields are table offsets, 0 when the font lacks the table, so fonts without kerning
        // data skip the two glyph lookups.
        if (!info->kern && !info->gpos)
            return 0.0f;
        // The parser answers in font units, hence the scale.
        return static_cast<f32>(stbtt_GetGlyphKernAdvance(info, GlyphIndexOf(left), GlyphIndexOf(right))) * m_scale;
    }

    // Goes through Glyph, so asking also fills the cache.
    bool TrueTypeFace::HasGlyph(u32 codepoint) { return Glyph(codepoint).glyphIndex > 0; }

    // Bakes glyphs into a single-channel atlas in stages: collect glyph ids, size a rectangle for
    // each, pack them all, then draw each one and record its place. It parses the face's bytes
    // into a local record and uses settings.pixelHeight, so the face's own height plays no part.
    core::ErrorCode TrueTypeAtlas::Build(FontFace& face, const FontBakeSettings& settings, core::Span<const i32> extraGlyphs)
    {
        if (settings.atlasWidth < kMinAtlasSide || settings.atlasWidth > kMaxAtlasSide ||
            settings.atlasHeight < kMinAtlasSide || settings.atlasHeight > kMaxAtlasSide ||
            !(settings.pixelHeight > 0.0f && settings.pixelHeight <= kMaxPixelHeight))
            return core::ErrorCode::InvalidArgument;
        m_width = settings.atlasWidth;
        m_height = settings.atlasHeight;
        m_pixels.Clear();
        m_pixels.Resize(static_cast<usize>(m_width) * static_cast<usize>(m_height));

        stbtt_fontinfo info;
        if (!InitChecked(info, face.FontData()))
            return core::ErrorCode::OutOfMemory;

        // Gives each new glyph the next slot. Code points that share a glyph share its slot, so it
        // is drawn once; the same index addresses m_glyphs, m_packed and the rectangles below.
        auto addGlyph = [&](i32 g) {
            if (m_glyphSlots.Contains(g))
                return;
            m_glyphSlots.Insert(g, static_cast<u64>(m_glyphs.Size()));
            m_glyphs.PushBack(g);
        };
        // The clamping keeps c within the code point range, and a range whose end lies before its
        // start simply adds nothing.
        i32 first = settings.firstCodepoint < 0 ? 0 : settings.firstCodepoint;
        i32 last = settings.lastCodepoint > kMaxCodepoint ? kMaxCodepoint : settings.lastCodepoint;
        for (i32 c = first; c <= last; ++c)
        {
            i32 g = SafeGlyphIndex(info, static_cast<u32>(c));
            if (g > 0)
            {
                m_codepointGlyphs.InsertOrAssign(c, g);
                addGlyph(g);
            }
        }
        // These are glyph ids rather than code points, so they get a slot but no entry in
        // m_codepointGlyphs. Ids outside the font are skipped.
        for (i32 g : extraGlyphs)
            if (g > 0 && g < info.numGlyphs)
                addGlyph(g);
        m_packed.Clear();
        m_packed.Resize(m_glyphs.Size());

        // Oversampling 0 means none; above 8 the packer keeps 1.
        i32 overX = settings.oversampleX == 0 ? 1 : settings.oversampleX;
        i32 overY = settings.oversampleY == 0 ? 1 : settings.oversampleY;
        i32 padding = settings.padding;
        // With padding below 2 the packing area shrinks so that the white block in the
        // bottom-right 2 x 2 corner can never cover a glyph.
        i32 shrink = padding < 2 ? 2 - padding : 0;
        // The packer needs an area of at least one pixel each way after the margins are taken off.
        if (m_width - shrink - padding < 1 || m_height - shrink - padding < 1)
            return core::ErrorCode::AlreadyExists;
        stbtt_pack_context pack;
        if (!stbtt_PackBegin(&pack, m_pixels.Data(), m_width - shrink, m_height - shrink, m_width, padding, nullptr))
            return core::ErrorCode::AlreadyExists;
        stbtt_PackSetOversampling(&pack, static_cast<u32>(overX), static_cast<u32>(overY));

        bool allPacked = true;
        usize count = m_glyphs.Size();
        if (count > 0)
        {
            // Read back from the packer, because it may have kept 1 instead of the requested
            // value; sizes and offsets must use what is in effect.
            i32 h = static_cast<i32>(pack.h_oversample), v = static_cast<i32>(pack.v_oversample);
            f32 scale = stbtt_ScaleForPixelHeight(&info, settings.pixelHeight);
            core::Array<stbrp_rect> rects;
            rects.Resize(count);
            for (usize i = 0; i < count; ++i)
            {
                i32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
                // The box is measured at the oversampled scale, so its width is about h times the
                // final width and its height about v times.
                stbtt_GetGlyphBitmapBoxSubpixel(&info, m_glyphs[i], scale * static_cast<f32>(h), scale * static_cast<f32>(v), 0, 0,
                                                &x0, &y0, &x1, &y1);
                rects[i].id = static_cast<i32>(i);
                // A glyph header whose box runs backwards (damaged data) has nothing to draw.
                if (x1 <= x0 || y1 <= y0)
                    rects[i].w = rects[i].h = 0;
                else
                {
                    // The extra h - 1 columns leave room for the filter to spread. A box 10 wide
                    // with padding 1 and h = 2 reserves 10 + 1 + 1 = 12 columns.
                    rects[i].w = x1 - x0 + padding + h - 1;
                    rects[i].h = y1 - y0 + padding + v - 1;
                }
            }
            stbtt_PackFontRangesPackRects(&pack, rects.Data(), static_cast<i32>(count));
            f32 recipH = 1.0f / static_cast<f32>(h), recipV = 1.0f / static_cast<f32>(v);
            f32 subX = stbtt__oversample_shift(h), subY = stbtt__oversample_shift(v);
            // Matches the width given to the packer. At width 512 and padding 1, shrink is 1 and
            // the area is 510, so no accepted glyph reaches the last two columns.
            i32 areaWidth = m_width - shrink - padding;
            for (usize i = 0; i < count; ++i)
            {
                stbrp_rect& r = rects[i];
                stbtt_packedchar& out = reinterpret_cast<stbtt_packedchar&>(m_packed[i]);
                i32 advance = 0, bearing = 0;
                stbtt_GetGlyphHMetrics(&info, m_glyphs[i], &advance, &bearing);
                if (r.w == 0 || r.h == 0)
                {
                    // Blank glyphs take no pixels but keep their advance, so a space still moves
                    // the pen.
                    out = stbtt_packedchar{};
                    out.xadvance = scale * static_cast<f32>(advance);
                    continue;
                }
                // The row packer places a rectangle wider than the atlas at x 0 anyway; such a
                // glyph would be drawn past its row (and past the buffer on the last row).
                if (!r.was_packed || r.x + r.w > areaWidth)
                {
                    out = stbtt_packedchar{};
                    // The loop goes on rather than returning so that PackEnd still runs and frees
                    // what PackBegin allocated.
                    allPacked = false;
                    continue;
                }
                // The reserved padding lies to the left and above. Moving the corner in and
                // shrinking the size leaves the glyph's own pixels.
                r.x += padding;
                r.y += padding;
                r.w -= padding;
                r.h -= padding;
                i32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
                stbtt_GetGlyphBitmapBox(&info, m_glyphs[i], scale * static_cast<f32>(h), scale * static_cast<f32>(v), &x0, &y0, &x1, &y1);
                u8* target = m_pixels.Data() + r.x + static_cast<usize>(r.y) * static_cast<usize>(m_width);
                // Draws only the glyph's box, without the filter's columns and rows: a reserved
                // width of 12 is now 11 and the drawn width 11 - 2 + 1 = 10. The row stride is the
                // full atlas width, not the shrunken one.
                stbtt_MakeGlyphBitmapSubpixel(&info, target, r.w - h + 1, r.h - v + 1, m_width, scale * static_cast<f32>(h),
                                              scale * static_cast<f32>(v), 0.0f, 0.0f, m_glyphs[i]);
                // The filter averages h neighbouring columns in place and spreads into the spare
                // ones, so it has to follow the drawing.
                if (h > 1)
                    stbtt__h_prefilter(target, r.w, r.h, m_width, static_cast<u32>(h));
                if (v > 1)
                    stbtt__v_prefilter(target, r.w, r.h, m_width, static_cast<u32>(v));
                out.x0 = static_cast<u16>(r.x);
                out.y0 = static_cast<u16>(r.y);
                out.x1 = static_cast<u16>(r.x + r.w);
                out.y1 = static_cast<u16>(r.y + r.h);
                out.xadvance = scale * static_cast<f32>(advance);
                // Offsets are converted back to final pixels, and subX undoes the shift caused by
                // the filter. With x0 = 3 and h = 2 that is 3 * 0.5 - 0.25 = 1.25.
                out.xoff = static_cast<f32>(x0) * recipH + subX;
                out.yoff = static_cast<f32>(y0) * recipV + subY;
                out.xoff2 = static_cast<f32>(x0 + r.w) * recipH + subX;
                out.yoff2 = static_cast<f32>(y0 + r.h) * recipV + subY;
            }
        }
        stbtt_PackEnd(&pack);
        if (!allPacked)
            return core::ErrorCode::AlreadyExists;
        // Sides are at least 2, so these starting indexes cannot be negative. An atlas without
        // glyphs gets the block as well.
        for (i32 y = m_height - 2; y < m_height; ++y)
            for (i32 x = m_width - 2; x < m_width; ++x)
                m_pixels[static_cast<usize>(y) * static_cast<usize>(m_width) + static_cast<usize>(x)] = 255;
        // Points at the centre of the block's top-left pixel: for width 512 this is 510.5 / 512.
        m_whiteU = (static_cast<f32>(m_width) - 2.0f + 0.5f) / static_cast<f32>(m_width);
        m_whiteV = (static_cast<f32>(m_height) - 2.0f + 0.5f) / static_cast<f32>(m_height);
        return core::ErrorCode::Ok;
    }
} // namespace fonts
