/*
 * Checks the tables of a TrueType font before a parser reads them, and accepts the data only if
 * the offsets, counts and nesting it looks at stay within bounds. Run reads the header and
 * directory first and stores where the required tables lie; the glyph, cmap, kern and GPOS checks
 * build on that. U16 and U32 test no bounds themselves, so a range check has to come before each
 * read. Composite glyphs are walked recursively, with results kept per glyph so that shared parts
 * cost one visit.
 */
#include "FontCheck.h"

#include "Core/Containers/Array.h"

namespace fonts
{
    namespace
    {
        using core::ErrorCode;

        // Composite glyphs may nest this deep; deeper (or cyclic) references are refused.
        constexpr u32 kMaxCompositeDepth = 8;
        // The parser outlines every component again wherever it is used and copies the outline
        // so far at each one, so a few nested composites that name their parts many times would
        // cost exponential time. A glyph may take this many outline steps (itself and every
        // component, counted as often as they are used) and this many points all told.
        constexpr u64 kMaxOutlineSteps = 1024;
        constexpr u64 kMaxCompositePoints = 65536;
        // Files the parser's signed 32-bit offsets can address.
        constexpr u64 kMaxFontBytes = 0x7fffffffu;

        // A table's byte range, with offset counted from the start of the data. present is false
        // when the directory has no such tag or gives it offset 0.
        struct Table
        {
            u64 offset = 0;
            u64 length = 0;
            bool present = false;
        };

        // Serves one Run: the state it gathers is never reset. It keeps only a pointer to the
        // bytes, so they must outlive it.
        class Checker
        {
        public:
            explicit Checker(core::Span<const u8> bytes) : m_data(bytes.Data()), m_size(bytes.Size()) {}

            bool Run(u32& fontOffset);

        private:
            // Compares by subtraction, so a huge offset plus length cannot wrap around. An empty
            // range at the very end passes.
            bool In(u64 offset, u64 length) const { return offset <= m_size && length <= m_size - offset; }
            // Here `at` counts from the table's start, while In takes an offset from the start of
            // the data.
            bool InTable(const Table& t, u64 at, u64 length) const { return at <= t.length && length <= t.length - at; }
            // Font data is big-endian: bytes 1 and 2 read as 258. The caller must have checked
            // that both bytes exist.
            u16 U16(u64 at) const { return static_cast<u16>(m_data[at] << 8 | m_data[at + 1]); }
            u32 U32(u64 at) const { return static_cast<u32>(U16(at)) << 16 | U16(at + 2); }

            Table Find(const char* tag) const;
            bool CheckGlyphs();
            // Height of a glyph's composite nesting (0 for a simple glyph), or -1 when damaged.
            // depth counts the composites above it on the walk; past the cap the glyph at the
            // top is too deep already, so the walk stops there instead of going on down.
            i32 GlyphHeight(u32 glyph, u32 depth);
            i32 CheckGlyphBody(u32 glyph, u32 depth);
            bool CheckCmap();
            bool CheckCmapSubtable(u64 at);
            bool CheckKern();
            bool CheckGpos();
            bool CheckCoverage(u64 at, u32 pairSetCount, bool checkIndexes);
            bool CheckClassDef(u64 at);

            const u8* m_data;
            u64 m_size;
            // 0 for a single font; in a collection, where its first font's directory starts.
            u64 m_directory = 0;
            u32 m_tableCount = 0;
            Table m_cmap, m_loca, m_head, m_glyf, m_hhea, m_hmtx, m_maxp;
            // From maxp; it sizes the per-glyph arrays and bounds every component index.
            u32 m_glyphCount = 0;
            bool m_longLoca = false;
            // Per glyph: kUnknown, kVisiting, or its verified height (so shared parts are
            // checked once and cycles are caught); for verified glyphs also the outline steps
            // and the points (with the parser's room for contour ends) that drawing it takes.
            core::Array<u8> m_heights;
            core::Array<u32> m_steps;
            core::Array<u32> m_points;
        };

        // Verified heights never exceed kMaxCompositeDepth, so the two marks cannot be mistaken
        // for one.
        constexpr u8 kUnknown = 0xff;
        constexpr u8 kVisiting = 0xfe;

        Table Checker::Find(const char* tag) const
        {
            // The first record with the tag wins, as in the parser, which also takes a table at
            // offset 0 for an absent one (and would then read other tables in its place).
            for (u32 i = 0; i < m_tableCount; ++i)
            {
                // Records of 16 bytes follow the 12-byte header: tag, checksum, offset, length.
                // Record 2 starts at byte 44.
                u64 record = m_directory + 12 + 16 * static_cast<u64>(i);
                if (m_data[record] == static_cast<u8>(tag[0]) && m_data[record + 1] == static_cast<u8>(tag[1]) &&
                    m_data[record + 2] == static_cast<u8>(tag[2]) && m_data[record + 3] == static_cast<u8>(tag[3]))
                {
                    u32 offset = U32(record + 8);
                    // A match ends the search even at offset 0, so a later record with the same
                    // tag is not used instead.
                    return {offset, U32(record + 12), offset != 0};
                }
            }
            return {};
        }

        bool Checker::Run(u32& fontOffset)
        {
            if (m_size < 12 || m_size > kMaxFontBytes)
                return false;
            // A collection starts with the tag ttcf, its font count at byte 8 and the first font's
            // offset at byte 12. Only that first font is checked.
            if (m_data[0] == 't' && m_data[1] == 't' && m_data[2] == 'c' && m_data[3] == 'f')
            {
                if (m_size < 16 || U32(8) == 0)
                    return false;
                m_directory = U32(12);
            }
            if (!In(m_directory, 12))
                return false;
            m_tableCount = U16(m_directory + 4);
            if (m_tableCount == 0 || !In(m_directory + 12, 16 * static_cast<u64>(m_tableCount)))
                return false;
            // Every record is tested, including tables nobody looks up here, so any range Find
            // returns already lies inside the data.
            for (u32 i = 0; i < m_tableCount; ++i)
            {
                u64 record = m_directory + 12 + 16 * static_cast<u64>(i);
                if (!In(U32(record + 8), U32(record + 12)))
                    return false;
            }
            // Written before the remaining checks, so the value means something only when Run
            // returns true.
            fontOffset = static_cast<u32>(m_directory);

            m_cmap = Find("cmap");
            m_loca = Find("loca");
            m_head = Find("head");
            m_glyf = Find("glyf");
            m_hhea = Find("hhea");
            m_hmtx = Find("hmtx");
            m_maxp = Find("maxp");
            // Outlines must be TrueType quadratics: CFF fonts (no glyf) are refused.
            if (!m_cmap.present || !m_loca.present || !m_head.present || !m_glyf.present || !m_hhea.present ||
                !m_hmtx.present || !m_maxp.present)
                return false;
            // Table offsets are 32-bit, but the parser adds small constants to them: keep every
            // table start away from zero (the parser's "absent" value) only by presence above.
            if (m_head.length < 54 || m_hhea.length < 36 || m_maxp.length < 6)
                return false;
            // 0 means 16-bit loca entries and 1 means 32-bit ones. The length test above already
            // covers bytes 50 and 51.
            u16 locaFormat = U16(m_head.offset + 50);
            if (locaFormat > 1)
                return false;
            m_longLoca = locaFormat == 1;
            m_glyphCount = U16(m_maxp.offset + 4);
            if (m_glyphCount == 0)
                return false;
            // The scale divides by ascent - descent.
            i32 ascent = static_cast<i16>(U16(m_hhea.offset + 4));
            // Both values are signed and descent is usually negative: 800 and -200 give a height
            // of 1000. Read unsigned, -200 would become 65336.
            i32 descent = static_cast<i16>(U16(m_hhea.offset + 6));
            if (ascent - descent <= 0)
                return false;
            u32 longMetrics = U16(m_hhea.offset + 34);
            if (longMetrics == 0 || longMetrics > m_glyphCount)
                return false;
            // The first longMetrics glyphs take 4 bytes each and the rest 2: with 3 long metrics
            // and 10 glyphs, 12 + 14 = 26 bytes.
            if (m_hmtx.length < 4 * static_cast<u64>(longMetrics) + 2 * static_cast<u64>(m_glyphCount - longMetrics))
                return false;
            return CheckGlyphs() && CheckCmap() && CheckKern() && CheckGpos();
        }

        bool Checker::CheckGlyphs()
        {
            u64 entry = m_longLoca ? 4 : 2;
            // Glyph g runs from entry g to entry g + 1, so the table needs one entry more than
            // there are glyphs: 100 glyphs with short entries take 202 bytes.
            if (m_loca.length < entry * (static_cast<u64>(m_glyphCount) + 1))
                return false;
            u64 previous = 0;
            for (u32 g = 0; g <= m_glyphCount; ++g)
            {
                u64 at = m_loca.offset + entry * g;
                // Short entries store half the offset: 25 stands for byte 50.
                u64 value = m_longLoca ? U32(at) : 2 * static_cast<u64>(U16(at));
                // Offsets that never fall and never pass the end of glyf let CheckGlyphBody
                // subtract start from end without wrapping, and keep each glyph inside the table.
                if (value < previous || value > m_glyf.length)
                    return false;
                previous = value;
            }
            m_heights.Resize(m_glyphCount, kUnknown);
            // One step is the cost of a glyph without components, so simple and empty glyphs never
            // need to write this entry.
            m_steps.Resize(m_glyphCount, 1);
            m_points.Resize(m_glyphCount, 0);
            for (u32 g = 0; g < m_glyphCount; ++g)
                if (GlyphHeight(g, 0) < 0)
                    return false;
            return true;
        }

        // Depth-first walk with memory: CheckGlyphBody calls back here for each component, and a
        // glyph already verified returns its stored height at once.
        i32 Checker::GlyphHeight(u32 glyph, u32 depth)
        {
            // Meeting kVisiting means the glyph contains itself or has failed before. The index
            // test comes first because the arrays are read with it.
            if (glyph >= m_glyphCount || m_heights[glyph] == kVisiting || depth > kMaxCompositeDepth)
                return -1;
            if (m_heights[glyph] != kUnknown)
                return m_heights[glyph];
            m_heights[glyph] = kVisiting;
            i32 height = CheckGlyphBody(glyph, depth);
            // A failed glyph keeps the kVisiting mark, so another use of it fails too.
            m_heights[glyph] = height < 0 ? kVisiting : static_cast<u8>(height);
            return height;
        }

        // Returns 0 for an empty or simple glyph, the nesting height for a composite and -1 for
        // damage. On success m_steps and m_points hold the glyph's totals, which composites naming
        // it add up.
        i32 Checker::CheckGlyphBody(u32 glyph, u32 depth)
        {
            u64 entry = m_longLoca ? 4 : 2;
            u64 at = m_loca.offset + entry * glyph;
            u64 start = m_longLoca ? U32(at) : 2 * static_cast<u64>(U16(at));
            u64 end = m_longLoca ? U32(at + entry) : 2 * static_cast<u64>(U16(at + entry));
            // Equal offsets are how loca marks a glyph without an outline, such as a space.
            if (start == end)
                return 0;
            // The fixed header is 10 bytes: the contour count and four bounding box values.
            if (end - start < 10)
                return -1;
            u64 base = m_glyf.offset + start;
            u64 limit = m_glyf.offset + end;
            i32 contours = static_cast<i16>(U16(base));
            if (contours == 0)
                return 0;
            if (contours > 0)
            {
                u64 p = base + 10;
                // The extra 2 bytes are the instruction length that follows the contour end
                // points.
                if (p + 2 * static_cast<u64>(contours) + 2 > limit)
                    return -1;
                // End points must rise strictly, so 3, 7, 7 is refused. Starting at -1 lets the
                // first contour end at point 0.
                i64 last = -1;
                for (i32 c = 0; c < contours; ++c)
                {
                    i64 endPoint = U16(p + 2 * static_cast<u64>(c));
                    if (endPoint <= last)
                        return -1;
                    last = endPoint;
                }
                u64 points = static_cast<u64>(last) + 1;
                p += 2 * static_cast<u64>(contours);
                u64 instructions = U16(p);
                // Steps over the length field and the instructions; the flags start after them.
                p += 2 + instructions;
                if (p > limit)
                    return -1;
                // Flags with repeats, then the x and y coordinate sizes they imply.
                u64 xBytes = 0, yBytes = 0;
                for (u64 i = 0; i < points;)
                {
                    if (p >= limit)
                        return -1;
                    u8 flag = m_data[p++];
                    u64 count = 1;
                    // Bit 8 says the next byte holds how many more points share this flag.
                    if (flag & 8)
                    {
                        if (p >= limit)
                            return -1;
                        count += m_data[p++];
                    }
                    // A run longer than the points left is cut, so i ends exactly at points.
                    if (count > points - i)
                        count = points - i;
                    // A short coordinate takes 1 byte, a repeated one none and any other 2. Flag 2
                    // repeated over 4 points thus adds 4 bytes for x and 8 for y.
                    xBytes += count * ((flag & 2) ? 1 : ((flag & 16) ? 0 : 2));
                    yBytes += count * ((flag & 4) ? 1 : ((flag & 32) ? 0 : 2));
                    i += count;
                }
                // p is no greater than limit here, so the subtraction cannot wrap.
                if (xBytes + yBytes > limit - p)
                    return -1;
                // Two extra points are counted per contour: one contour of 4 points counts as 6.
                m_points[glyph] = static_cast<u32>(points + 2 * static_cast<u64>(contours));
                return 0;
            }
            // Composite: components name existing glyphs, nesting under a cap.
            u64 p = base + 10;
            i32 height = 0;
            u64 steps = 1, points = 0;
            for (;;)
            {
                // Each pass moves p on by at least 4 bytes, so this test also ends the loop when
                // no component is marked as the last.
                if (p + 4 > limit)
                    return -1;
                u16 flags = U16(p);
                u16 part = U16(p + 2);
                p += 4;
                // The parser skips the arguments only when they are x/y offsets (bit 1); walking
                // them otherwise would check other components than the ones it draws.
                if (flags & 2)
                    p += (flags & 1) ? 4 : 2;
                // Bit 8 brings one scale, 64 separate x and y scales, and 128 a 2x2 matrix, at 2
                // bytes per value.
                if (flags & 8)
                    p += 2;
                else if (flags & 64)
                    p += 4;
                else if (flags & 128)
                    p += 8;
                if (p > limit)
                    return -1;
                // Must run before m_steps and m_points are read below: it refuses a part outside
                // the glyph range and fills in the part's totals.
                i32 partHeight = GlyphHeight(part, depth + 1);
                // A stored height comes back whatever the current depth, so nesting is tested here
                // again: a part of height 8 would make this glyph 9 and is refused.
                if (partHeight < 0 || partHeight + 1 > static_cast<i32>(kMaxCompositeDepth))
                    return -1;
                if (partHeight + 1 > height)
                    height = partHeight + 1;
                // A part's total already includes its own parts, and each use counts in full:
                // naming a part of 3 steps twice gives 1 + 3 + 3 = 7.
                steps += m_steps[part];
                points += m_points[part];
                // Tested after each component, so the sums stay small enough for the u32 arrays.
                if (steps > kMaxOutlineSteps || points > kMaxCompositePoints)
                    return -1;
                // Bit 32 announces another component. Totals are stored only after the last one
                // has passed.
                if (!(flags & 32))
                {
                    m_steps[glyph] = static_cast<u32>(steps);
                    m_points[glyph] = static_cast<u32>(points);
                    return height;
                }
            }
        }

        bool Checker::CheckCmap()
        {
            if (m_cmap.length < 4)
                return false;
            u32 count = U16(m_cmap.offset + 2);
            if (!InTable(m_cmap, 4, 8 * static_cast<u64>(count)))
                return false;
            // Stays false when no record has a selected encoding, and such a font is refused. One
            // bad subtable among the selected ones refuses it as well.
            bool usable = false;
            for (u32 i = 0; i < count; ++i)
            {
                u64 record = m_cmap.offset + 4 + 8 * static_cast<u64>(i);
                u16 platform = U16(record);
                u16 encoding = U16(record + 2);
                // The encodings the parser selects; the others it never reads.
                if (!(platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))))
                    continue;
                u64 sub = U32(record + 4);
                if (sub == 0 || !CheckCmapSubtable(sub))
                    return false;
                usable = true;
            }
            return usable;
        }

        bool Checker::CheckCmapSubtable(u64 at)
        {
            if (!InTable(m_cmap, at, 4))
                return false;
            u16 format = U16(m_cmap.offset + at);
            u64 base = m_cmap.offset + at;
            switch (format)
            {
            case 0:
            {
                // The subtable states its own length; a value below 6 is raised to 6 so that the
                // header is always covered.
                u64 bytes = U16(base + 2);
                return InTable(m_cmap, at, bytes < 6 ? 6 : bytes);
            }
            case 6:
                // The header must fit before the entry count at byte 8 is read; each entry then
                // takes 2 bytes.
                return InTable(m_cmap, at, 10) && InTable(m_cmap, at, 10 + 2 * static_cast<u64>(U16(base + 8)));
            case 4:
            {
                if (!InTable(m_cmap, at, 14))
                    return false;
                u32 segX2 = U16(base + 6);
                u32 segments = segX2 / 2;
                if (segments == 0 || (segX2 & 1))
                    return false;
                // The parser's binary search trusts these three fields: only their exact values
                // for the segment count keep it inside the arrays.
                u32 power = 1, selector = 0;
                // Finds the largest power of two not above the segment count. For 5 segments that
                // is 4 with selector 2, so the three fields must read 8, 2 and 10 - 8 = 2.
                while (power * 2 <= segments)
                {
                    power *= 2;
                    ++selector;
                }
                if (U16(base + 8) != 2 * power || U16(base + 10) != selector || U16(base + 12) != segX2 - 2 * power)
                    return false;
                // Four arrays of 2 bytes per segment, plus 14 bytes of header and 2 of padding
                // after the end codes.
                if (!InTable(m_cmap, at, 16 + 8 * static_cast<u64>(segments)))
                    return false;
                for (u32 s = 0; s < segments; ++s)
                {
                    u32 endCode = U16(base + 14 + 2 * s);
                    u32 startCode = U16(base + 16 + 2 * segments + 2 * s);
                    // Range offsets are the last of the four arrays: with 5 segments they start at
                    // byte 46.
                    u64 rangeAt = 16 + 6 * static_cast<u64>(segments) + 2 * s;
                    u32 rangeOffset = U16(base + rangeAt);
                    // With range offset 0 the glyph comes from the delta alone, and a segment
                    // whose start lies above its end matches no code, so neither reads the glyph
                    // array.
                    if (rangeOffset == 0 || startCode > endCode)
                        continue;
                    // The offset counts from the position of its own field. A segment from 65 to
                    // 90 needs 2 * 25 + 2 = 52 bytes there.
                    if (!InTable(m_cmap, at + rangeAt + rangeOffset, 2 * static_cast<u64>(endCode - startCode) + 2))
                        return false;
                }
                return true;
            }
            case 12:
            case 13:
                // Groups take 12 bytes each. The 32-bit count is widened first so that the product
                // cannot wrap.
                return InTable(m_cmap, at, 16) && InTable(m_cmap, at, 16 + 12 * static_cast<u64>(U32(base + 12)));
            default:
                // Formats the parser does not read (it stops on them).
                return false;
            }
        }

        // The kern table is optional: without it, without a subtable, or with a first subtable
        // whose coverage field is not 1, the check passes.
        bool Checker::CheckKern()
        {
            Table kern = Find("kern");
            if (!kern.present)
                return true;
            if (kern.length < 4)
                return false;
            if (U16(kern.offset + 2) < 1)
                return true;
            if (kern.length < 18)
                return false;
            if (U16(kern.offset + 8) != 1)
                return true;
            // Pairs of 6 bytes start after the 4-byte table header and the 14-byte subtable
            // header.
            return InTable(kern, 18, 6 * static_cast<u64>(U16(kern.offset + 10)));
        }

        // Takes `at` from the start of the data. With checkIndexes, each coverage index must also
        // name an existing pair set; without it, pairSetCount is ignored.
        bool Checker::CheckCoverage(u64 at, u32 pairSetCount, bool checkIndexes)
        {
            if (at + 4 > m_size)
                return false;
            u16 format = U16(at);
            u32 count = U16(at + 2);
            // In format 1 a glyph's index is its place in the list, so comparing the counts bounds
            // every index.
            if (format == 1)
                return In(at + 4, 2 * static_cast<u64>(count)) && (!checkIndexes || count <= pairSetCount);
            if (format == 2)
            {
                if (!In(at + 4, 6 * static_cast<u64>(count)))
                    return false;
                if (!checkIndexes)
                    return true;
                for (u32 r = 0; r < count; ++r)
                {
                    u64 record = at + 4 + 6 * static_cast<u64>(r);
                    // A range of glyphs 10 to 14 with start index 3 reaches index 7, so it needs
                    // at least 8 pair sets.
                    u32 first = U16(record), last = U16(record + 2), index = U16(record + 4);
                    // The parser reads the pair-set offset before it compares with the count.
                    if (last >= first && static_cast<u64>(index) + (last - first) >= pairSetCount)
                        return false;
                }
                return true;
            }
            return true;
        }

        bool Checker::CheckClassDef(u64 at)
        {
            if (at + 4 > m_size)
                return false;
            u16 format = U16(at);
            // Format 1 has a 6-byte header, longer than the 4 bytes tested above, followed by one
            // 2-byte class per glyph.
            if (format == 1)
                return In(at, 6) && In(at + 6, 2 * static_cast<u64>(U16(at + 4)));
            if (format == 2)
                return In(at + 4, 6 * static_cast<u64>(U16(at + 2)));
            return true;
        }

        // Follows the chain from lookup list to lookup, subtable, coverage and pair data. Each
        // 16-bit offset counts from the structure that holds it, and each range is checked before
        // the next offset is read from it.
        bool Checker::CheckGpos()
        {
            Table gpos = Find("GPOS");
            if (!gpos.present)
                return true;
            if (gpos.length < 4)
                return false;
            if (U16(gpos.offset) != 1 || U16(gpos.offset + 2) != 0)
                return true;
            if (gpos.length < 10)
                return false;
            u64 list = gpos.offset + U16(gpos.offset + 8);
            if (!In(list, 2))
                return false;
            u32 lookups = U16(list);
            if (!In(list + 2, 2 * static_cast<u64>(lookups)))
                return false;
            for (u32 i = 0; i < lookups; ++i)
            {
                u64 lookup = list + U16(list + 2 + 2 * static_cast<u64>(i));
                if (!In(lookup, 6))
                    return false;
                u32 subtables = U16(lookup + 4);
                if (!In(lookup + 6, 2 * static_cast<u64>(subtables)))
                    return false;
                // Type 2 is pair adjustment, the kind that holds kerning; other lookups are passed
                // over.
                if (U16(lookup) != 2)
                    continue;
                for (u32 s = 0; s < subtables; ++s)
                {
                    u64 table = lookup + U16(lookup + 6 + 2 * static_cast<u64>(s));
                    if (!In(table, 16))
                        return false;
                    u16 format = U16(table);
                    u64 coverage = table + U16(table + 2);
                    // True when the first glyph carries only an x advance and the second nothing.
                    // That fixes the sizes used below: 4 bytes per pair in format 1 and 2 per
                    // class cell in format 2.
                    bool simpleValues = U16(table + 4) == 4 && U16(table + 6) == 0;
                    if (format == 1)
                    {
                        u32 pairSets = U16(table + 8);
                        if (!CheckCoverage(coverage, pairSets, simpleValues))
                            return false;
                        if (!simpleValues)
                            continue;
                        if (!In(table + 10, 2 * static_cast<u64>(pairSets)))
                            return false;
                        for (u32 k = 0; k < pairSets; ++k)
                        {
                            // Each pair set is a 2-byte count followed by its records of second
                            // glyph and advance.
                            u64 pairs = table + U16(table + 10 + 2 * static_cast<u64>(k));
                            if (!In(pairs, 2) || !In(pairs + 2, 4 * static_cast<u64>(U16(pairs))))
                                return false;
                        }
                    }
                    else if (format == 2)
                    {
                        if (!CheckCoverage(coverage, 0, false))
                            return false;
                        if (!simpleValues)
                            continue;
                        if (!CheckClassDef(table + U16(table + 8)) || !CheckClassDef(table + U16(table + 10)))
                            return false;
                        // One value per combination of first and second class: 3 by 5 classes make
                        // 15 cells, or 30 bytes. The 64-bit product holds even the largest counts.
                        u64 cells = static_cast<u64>(U16(table + 12)) * U16(table + 14);
                        if (!In(table + 16, 2 * cells))
                            return false;
                    }
                }
            }
            return true;
        }
    } // namespace

    // Every refusal becomes InvalidArgument, without a hint at which check failed; use fontOffset
    // only after Ok.
    core::ErrorCode CheckFontData(core::Span<const u8> bytes, u32& fontOffset)
    {
        Checker checker(bytes);
        return checker.Run(fontOffset) ? ErrorCode::Ok : ErrorCode::InvalidArgument;
    }
} // namespace fonts
