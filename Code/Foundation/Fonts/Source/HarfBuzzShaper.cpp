/*
 * Shapes text into positioned glyphs with HarfBuzz, and hands a face whose bytes HarfBuzz cannot
 * take to the plain TextShaper. ShapeDirectionalRun does the central work: it cuts a run by face
 * and then by script, gets glyphs in font units from ShapeRaw, and has AppendRawGlyphs scale and
 * place them. ShapeRaw looks in a bounded memo before it calls HarfBuzz. LayoutWrapped measures a
 * whole paragraph, picks line ends from the widths, then shapes each line, where ReuseMeasured may
 * copy the measured glyphs instead. The buffer, scratch arrays and mode flags are plain members,
 * so one shaper must not be used by two threads at once.
 */
#include "HarfBuzzShaper.h"

#include "Fonts/HarfBuzz.h"

#include <algorithm>
#include <cstring>
#include <hb-ot.h>
#include <hb.h>

namespace fonts
{
    namespace
    {
        // HarfBuzz blobs take 32-bit lengths: larger font data is shaped without it.
        constexpr u64 kMaxHarfBuzzBytes = 0xffffffffu;

        // The substitution features whose lookups GlyphClosure follows. The closing 0 ends the
        // list for HarfBuzz, which is given no length, so new tags go before it.
        const hb_tag_t kClosureFeatures[] = {
            HB_TAG('c', 'c', 'm', 'p'), HB_TAG('l', 'o', 'c', 'l'), HB_TAG('r', 'l', 'i', 'g'), HB_TAG('l', 'i', 'g', 'a'),
            HB_TAG('c', 'l', 'i', 'g'), HB_TAG('c', 'a', 'l', 't'), HB_TAG('r', 'c', 'l', 't'), HB_TAG('i', 's', 'o', 'l'),
            HB_TAG('i', 'n', 'i', 't'), HB_TAG('m', 'e', 'd', 'i'), HB_TAG('m', 'e', 'd', '2'), HB_TAG('f', 'i', 'n', 'a'),
            HB_TAG('f', 'i', 'n', '2'), HB_TAG('f', 'i', 'n', '3'), HB_TAG('n', 'u', 'k', 't'), HB_TAG('a', 'k', 'h', 'n'),
            HB_TAG('r', 'p', 'h', 'f'), HB_TAG('r', 'k', 'r', 'f'), HB_TAG('p', 'r', 'e', 'f'), HB_TAG('b', 'l', 'w', 'f'),
            HB_TAG('a', 'b', 'v', 'f'), HB_TAG('h', 'a', 'l', 'f'), HB_TAG('p', 's', 't', 'f'), HB_TAG('v', 'a', 't', 'u'),
            HB_TAG('c', 'j', 'c', 't'), HB_TAG('p', 'r', 'e', 's'), HB_TAG('a', 'b', 'v', 's'), HB_TAG('b', 'l', 'w', 's'),
            HB_TAG('p', 's', 't', 's'), HB_TAG('h', 'a', 'l', 'n'), HB_TAG('l', 'j', 'm', 'o'), HB_TAG('v', 'j', 'm', 'o'),
            HB_TAG('t', 'j', 'm', 'o'), 0};

        // These values name no script of their own (spaces, digits, combining marks), so such code
        // points stay in the run around them instead of cutting it.
        bool IsJoiningScript(hb_script_t s) { return s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_COMMON || s == HB_SCRIPT_UNKNOWN; }

        // Returns where the script run starting at `from` ends, and its script. Leading neutral
        // code points take the first real script that follows: for "12 ab Ω" the digits and the
        // space join "ab", and the run ends at index 6 with Latin. With only neutral code points
        // the script stays HB_SCRIPT_INVALID and the run reaches `to`. For from < to the result is
        // greater than `from`, which the loop in ShapeDirectionalRun needs to finish.
        u64 ScriptRunEnd(const core::Array<u32>& codepoints, u64 from, u64 to, hb_script_t& script)
        {
            script = HB_SCRIPT_INVALID;
            for (u64 i = from; i < to; ++i)
            {
                hb_script_t s = static_cast<hb_script_t>(ScriptOfCodepoint(codepoints[static_cast<usize>(i)]));
                if (IsJoiningScript(s))
                    continue;
                if (script == HB_SCRIPT_INVALID)
                    script = s;
                else if (s != script)
                    return i;
            }
            return to;
        }

        using RawGlyph = HarfBuzzShaper::RawGlyph;

        // Room for `more` elements, growing at least twofold so that appending run after run
        // stays linear.
        template <class T>
        void ReserveMore(core::Array<T>& array, usize more)
        {
            const usize needed = array.Size() + more;
            // Size 90, capacity 100 and 20 more make 110 needed, so 200 are reserved. The maximum
            // with `needed` covers an empty array, whose doubled capacity is still 0.
            if (needed > array.Capacity())
                array.Reserve(std::max(needed, array.Capacity() * 2));
        }

        // Shapes the code points in the buffer; the glyphs go to `raw`. Returns whether the
        // buffer ended up right to left.
        bool ShapeBuffer(hb_buffer_t* buffer, hb_font_t* font, const u32* codepoints, usize count, hb_script_t script,
                         hb_direction_t direction, hb_language_t language, core::Array<RawGlyph>& raw)
        {
            // This drops the last run's text, script, direction and language but keeps the
            // buffer's memory. Without it the new code points would be added behind the old ones.
            hb_buffer_clear_contents(buffer);
            // At this level cluster values stay monotone while marks keep clusters of their own.
            // The one-walk length search in AppendRawGlyphs and the slicing in ReuseMeasured gain
            // from that order.
            hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
            // The run is passed as the entire text, so clusters count from 0 within it and
            // HarfBuzz sees no neighbouring characters. The memo depends on this: equal code
            // points give equal glyphs wherever the run stands.
            hb_buffer_add_utf32(buffer, codepoints, static_cast<int>(count), 0, static_cast<int>(count));
            if (script != HB_SCRIPT_INVALID)
                hb_buffer_set_script(buffer, script);
            if (direction != HB_DIRECTION_INVALID)
                hb_buffer_set_direction(buffer, direction);
            else if (script != HB_SCRIPT_INVALID)
            {
                // Some scripts have no single horizontal direction and answer
                // HB_DIRECTION_INVALID; the guess below then settles it.
                hb_direction_t d = hb_script_get_horizontal_direction(script);
                if (d != HB_DIRECTION_INVALID)
                    hb_buffer_set_direction(buffer, d);
            }
            if (language != nullptr)
                hb_buffer_set_language(buffer, language);
            // Fills in only what is still unset, so it must come after the explicit script,
            // direction and language.
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(font, buffer, nullptr, 0);

            unsigned int n = 0;
            hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &n);
            hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
            raw.Clear();
            raw.Reserve(n);
            for (unsigned int i = 0; i < n; ++i)
            {
                u8 unsafe = (hb_glyph_info_get_glyph_flags(&infos[i]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) ? 1 : 0;
                raw.PushBack({infos[i].codepoint, infos[i].cluster, positions[i].x_advance, positions[i].x_offset,
                              positions[i].y_offset, unsafe});
            }
            // Read back after the guess, so the answer is right even when the caller gave no
            // direction.
            return hb_buffer_get_direction(buffer) == HB_DIRECTION_RTL;
        }

        // Appends shaped glyphs from pen x, positions scaled from font units to pixels; returns
        // the width.
        f32 AppendRawGlyphs(core::Span<const RawGlyph> raw, bool rtl, core::Array<u32>& clusters, FontFace& face,
                            const u32* codepoints, usize count, u64 clusterBase, f32 x, f32 y,
                            core::Array<ShapedGlyph>& glyphs, core::Array<u8>* unsafe)
        {
            const usize n = raw.Size();
            // A cluster's length runs to the next larger cluster value of the run. In the usual
            // monotone runs (ascending left to right, descending right to left) that value is
            // found by one walk against the order; other runs search a sorted copy.
            clusters.Clear();
            clusters.Resize(n);
            bool ascending = true, descending = true;
            for (usize i = 1; i < n; ++i)
            {
                // Equal neighbours satisfy both tests, since one cluster may give several glyphs.
                // A run of no glyphs or one glyph counts as ascending.
                ascending = ascending && raw[i - 1].cluster <= raw[i].cluster;
                descending = descending && raw[i - 1].cluster >= raw[i].cluster;
            }
            u32* nextLarger = clusters.Data();
            if (ascending)
            {
                // Walks backwards, with the run's end as the limit of the last cluster. Clusters
                // 0, 0, 2 with count 4 give limits 2, 2, 4, so each glyph gets a cluster length of
                // 2.
                u32 larger = static_cast<u32>(count);
                for (usize i = n; i > 0; --i)
                {
                    if (i < n && raw[i].cluster > raw[i - 1].cluster)
                        larger = raw[i].cluster;
                    nextLarger[i - 1] = larger;
                }
            }
            else if (descending)
            {
                // The mirror case walks forwards, because the largest cluster comes first.
                // Clusters 3, 1, 1, 0 with count 4 give limits 4, 3, 3, 1 and so lengths 1, 2, 2,
                // 1.
                u32 larger = static_cast<u32>(count);
                for (usize i = 0; i < n; ++i)
                {
                    if (i > 0 && raw[i - 1].cluster > raw[i].cluster)
                        larger = raw[i - 1].cluster;
                    nextLarger[i] = larger;
                }
            }
            else
            {
                // Here the array holds the sorted cluster values, not a limit per glyph; the
                // placing loop searches it when `monotone` is false.
                for (usize i = 0; i < n; ++i)
                    nextLarger[i] = raw[i].cluster;
                std::sort(nextLarger, nextLarger + n);
            }
            // The HarfBuzz font keeps its default scale of one unit per font unit, so the size
            // enters only here. Cached fonts and memoised glyphs therefore hold no pixel values.
            f32 scale = face.Metrics().scale;
            f32 pen = x;
            ReserveMore(glyphs, n);
            if (unsafe != nullptr)
                ReserveMore(*unsafe, n);
            const bool monotone = ascending || descending;
            for (usize i = 0; i < n; ++i)
            {
                const RawGlyph& r = raw[i];
                u32 cluster = r.cluster;
                u32 nextCluster = nextLarger[i];
                if (!monotone)
                {
                    // upper_bound skips values equal to this cluster and finds the next larger
                    // one; past the largest, the run's end is the limit.
                    const u32* next = std::upper_bound(nextLarger, nextLarger + n, cluster);
                    nextCluster = next != nextLarger + n ? *next : static_cast<u32>(count);
                }
                ShapedGlyph& g = glyphs.EmplaceBack();
                // HarfBuzz counted from the start of this run; adding clusterBase turns the value
                // into an index into the caller's code points.
                g.cluster = static_cast<i32>(clusterBase + cluster);
                g.glyphIndex = static_cast<i32>(r.glyph);
                g.x = pen;
                g.y = y;
                g.advance = static_cast<f32>(r.xAdvance) * scale;
                g.info.codepoint = cluster < count ? codepoints[cluster] : 0;
                g.info.glyphIndex = g.glyphIndex;
                g.info.advanceWidth = g.advance;
                g.clusterLength = static_cast<i32>(nextCluster - cluster);
                g.xOffset = static_cast<f32>(r.xOffset) * scale;
                // HarfBuzz offsets grow upwards while y grows downwards here, as LayoutWrapped
                // adds the line height for each further line, hence the sign change.
                g.yOffset = -(static_cast<f32>(r.yOffset) * scale);
                g.rtl = rtl ? 1 : 0;
                // The pen moves right for right-to-left runs too, because HarfBuzz returns glyphs
                // in visual order.
                pen += g.advance;
                if (unsafe != nullptr)
                    unsafe->PushBack(r.unsafeToBreak);
            }
            return pen - x;
        }

        // Runs longer than this are unlikely to come again and are not memoised; the memo of a
        // shaper (one per font and size) keeps at most kMaxMemoGlyphs glyphs of at most
        // kMaxMemoRuns runs (a megabyte and a half at most).
        constexpr usize kMaxMemoRun = 64;
        // Paragraphs of up to this many bytes decode into blocks the shaper keeps.
        constexpr usize kMaxKeptParagraph = 4096;
        constexpr usize kMaxMemoGlyphs = 1u << 15;
        constexpr usize kMaxMemoRuns = 1u << 13;
    } // namespace

    // Setting bit 0x20 folds capitals onto small letters, and the unsigned subtraction wraps for
    // anything below 'a', so one comparison checks both ends. 'A' (0x41) becomes 0x61 and gives 0,
    // which is Latin; '[' (0x5B) becomes 0x7B and gives 26, which is Common; '1' wraps to a huge
    // value and is Common.
    u32 ScriptOfCodepoint(u32 codepoint)
    {
        // Most text is ASCII, whose letters are Latin and everything else Common: no call out.
        if (codepoint < 0x80)
            return static_cast<u32>(((codepoint | 0x20u) - 'a') < 26u ? HB_SCRIPT_LATIN : HB_SCRIPT_COMMON);
        return static_cast<u32>(hb_unicode_script(hb_unicode_funcs_get_default(), codepoint));
    }

    // Constructs the shaper in memory from the given allocator and returns null when the
    // allocation fails.
    TextShaper* CreateHarfBuzzShaper(core::Allocator* allocator, usize factoryCount)
    {
        (void)factoryCount;
        void* block = allocator->Allocate(sizeof(HarfBuzzShaper), 8);
        return block != nullptr ? new (block) HarfBuzzShaper() : nullptr;
    }

    void InstallHarfBuzzShaper() { RegisterShaperFactory(&CreateHarfBuzzShaper); }

    // One buffer per shaper, emptied before each run: shaping a run allocates nothing once the
    // buffer has grown.
    HarfBuzzShaper::HarfBuzzShaper() : m_buffer(hb_buffer_create()) {}

    // Each cache entry holds the shaper's one reference to its font, and the font keeps its face
    // and blob alive, so dropping the font releases all three. The font bytes themselves are not
    // freed, as the blob has no destroy callback.
    HarfBuzzShaper::~HarfBuzzShaper()
    {
        hb_buffer_destroy(m_buffer);
        for (HarfBuzzFaceEntry& e : m_cache.AsSpan())
            hb_font_destroy(e.font);
    }

    // Entries are matched by address and size and stay until the shaper is destroyed, while
    // HarfBuzz reads the bytes in place. A face's font data must therefore stay where it is,
    // unchanged, for as long as the shaper lives. Faces sharing the same bytes share one font,
    // whatever their size. The search is linear, which suits a small number of fonts.
    hb_font_t* HarfBuzzShaper::FaceFont(FontFace& face)
    {
        core::Span<const u8> data = face.FontData();
        // Null is the signal for callers to take the fallback, or, in GlyphClosure, to return
        // nothing.
        if (data.Size() == 0 || data.Size() > kMaxHarfBuzzBytes)
            return nullptr;
        for (const HarfBuzzFaceEntry& e : m_cache.AsSpan())
            if (e.data == data.Data() && e.size == data.Size())
                return e.font;
        hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data.Data()), static_cast<unsigned int>(data.Size()),
                                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        hb_face_t* hbFace = hb_face_create(blob, 0);
        // The face holds its own reference to the blob, and the font below holds one to the face,
        // so these calls give up only the local references. What remains is the font reference
        // that goes into the cache.
        hb_blob_destroy(blob);
        hb_font_t* font = hb_font_create(hbFace);
        hb_face_destroy(hbFace);
        m_cache.PushBack({font, data.Data(), data.Size()});
        return font;
    }

    ShapeResult HarfBuzzShaper::ShapeParagraph(const ShapeRequest& request, core::Array<ShapedGlyph>& glyphs)
    {
        // The kept arrays already hold the outer paragraph at this point, and decoding into them
        // would overwrite it. The explicitly named base method is used instead of the virtual one,
        // which would come straight back here.
        if (m_paragraphBusy)
            return TextShaper::ShapeParagraph(request, glyphs);
        m_paragraphBusy = true;
        ShapeResult r = ShapeParagraphWith(request, glyphs, m_paragraphCodepoints, m_paragraphOffsets);
        m_paragraphBusy = false;
        // A long paragraph's blocks go rather than staying with the shaper.
        if (m_paragraphOffsets.Capacity() > kMaxKeptParagraph)
        {
            m_paragraphCodepoints = core::Array<u32>();
            m_paragraphOffsets = core::Array<u64>();
        }
        return r;
    }

    // Treats the run as a paragraph with a single face. The span points at the local array, which
    // is enough because shaping finishes before this returns.
    ShapeResult HarfBuzzShaper::ShapeRun(FontFace& face, core::StringView text, f32 x, f32 y, core::Array<ShapedGlyph>& glyphs)
    {
        FontFace* faces[1] = {&face};
        ShapeRequest request;
        request.text = text;
        request.faces = core::Span<FontFace* const>(faces, 1);
        request.x = x;
        request.y = y;
        return ShapeParagraph(request, glyphs);
    }

    ShapeResult HarfBuzzShaper::ShapeText(FontFace& face, core::StringView text, core::Array<ShapedGlyph>& glyphs)
    {
        return ShapeRun(face, text, 0.0f, 0.0f, glyphs);
    }

    // Shapes code points [first, end) of the paragraph and appends the glyphs from left to right,
    // starting at x; the result is the width. Direction is 1 for left to right, 2 for right to
    // left and 0 when it is left to the script. `offsets` gives the byte position of each code
    // point and must also have an entry at `end`.
    ShapeResult HarfBuzzShaper::ShapeDirectionalRun(const ShapeRequest& request, const core::Array<u32>& codepoints,
                                                    const core::Array<u64>& offsets, u64 first, u64 end, u8 direction, f32 x, f32 y,
                                                    core::Array<ShapedGlyph>& glyphs)
    {
        f32 reusedWidth = 0.0f;
        // Set only while LayoutWrapped places its lines. When the measured glyphs cannot be cut at
        // these ends, the run is shaped afresh below.
        if (m_reuseActive && ReuseMeasured(first, end, direction, x, y, glyphs, reusedWidth))
            return reusedWidth;
        // HarfBuzz returns the same pointer for the same language tag, which lets ShapeRaw compare
        // languages by pointer.
        hb_language_t language = request.language.IsEmpty()
                                     ? nullptr
                                     : hb_language_from_string(request.language.Data(), static_cast<int>(request.language.Size()));
        if (request.faces.Size() == 1)
        {
            // One face serves the whole run, as SplitFaceRuns would find; no copies needed.
            m_faceRuns.Clear();
            if (end > first)
                m_faceRuns.PushBack({0, end - first, offsets[static_cast<usize>(first)], offsets[static_cast<usize>(end)], 0});
        }
        else
        {
            // SplitFaceRuns gets only this slice, so its runs count from 0 and `first` is added
            // back below. The offsets need one entry more than the code points, so that the last
            // one has an end.
            m_runCodepoints.Clear();
            m_runOffsets.Clear();
            m_runCodepoints.Reserve(static_cast<usize>(end - first));
            m_runOffsets.Reserve(static_cast<usize>(end - first + 1));
            for (u64 i = first; i < end; ++i)
                m_runCodepoints.PushBack(codepoints[static_cast<usize>(i)]);
            for (u64 i = first; i <= end; ++i)
                m_runOffsets.PushBack(offsets[static_cast<usize>(i)]);
            SplitFaceRuns(request.faces, m_runCodepoints, m_runOffsets, m_faceRuns);
        }
        m_scriptRuns.Clear();
        for (const FaceRun& fr : m_faceRuns.AsSpan())
        {
            u64 a = first + fr.first, b = first + fr.end;
            // A script asked for by the caller holds for the whole face run, so no cuts by script
            // are made.
            if (request.script != 0)
            {
                m_scriptRuns.PushBack({a, b, fr.face, static_cast<u32>(hb_script_from_iso15924_tag(request.script))});
                continue;
            }
            while (a < b)
            {
                hb_script_t script;
                u64 e = ScriptRunEnd(codepoints, a, b, script);
                m_scriptRuns.PushBack({a, e, fr.face, static_cast<u32>(script)});
                a = e;
            }
        }
        hb_direction_t hbDirection = direction == 1 ? HB_DIRECTION_LTR : (direction == 2 ? HB_DIRECTION_RTL : HB_DIRECTION_INVALID);
        f32 pen = x;
        core::Array<ShapedGlyph> scratch;
        for (usize k = 0; k < m_scriptRuns.Size(); ++k)
        {
            // With direction 2 the logically last run stands leftmost, so runs 0, 1, 2 are placed
            // as 2, 1, 0 while the pen keeps moving right.
            const ScriptRunRecord run = m_scriptRuns[direction == 2 ? m_scriptRuns.Size() - 1 - k : k];
            FontFace* face = request.faces[run.face];
            // A missing face leaves its run out: no glyphs and no width.
            if (face == nullptr)
                continue;
            usize before = glyphs.Size();
            if (hb_font_t* font = FaceFont(*face))
            {
                const u32* runCodepoints = codepoints.Data() + run.start;
                usize count = static_cast<usize>(run.end - run.start);
                if (count != 0)
                {
                    bool rtl = false;
                    core::Span<const RawGlyph> raw =
                        ShapeRaw(font, runCodepoints, count, run.script, static_cast<u32>(hbDirection), language, rtl);
                    // Must use `raw` before the next ShapeRaw call, which may overwrite or move
                    // the glyphs behind it. The sink is null except while LayoutWrapped measures.
                    pen += AppendRawGlyphs(raw, rtl, m_clusters, *face, runCodepoints, count, run.start, pen, y, glyphs,
                                           m_unsafeSink);
                }
            }
            else
            {
                // The fallback takes text rather than code points, so the run is turned back into
                // its byte range. It writes no break flags, and LayoutWrapped notices the missing
                // ones by their count.
                u64 a = offsets[static_cast<usize>(run.start)], b = offsets[static_cast<usize>(run.end)];
                ShapeResult r = m_fallback.ShapeRun(*face, request.text.SubStr(static_cast<usize>(a), static_cast<usize>(b - a)), pen, y,
                                                    scratch);
                for (ShapedGlyph& g : scratch.AsSpan())
                {
                    // The fallback saw only the substring, so its clusters are moved to paragraph
                    // indexes like those of the HarfBuzz glyphs.
                    g.cluster += static_cast<i32>(run.start);
                    glyphs.PushBack(g);
                }
                pen += r.Value();
            }
            // Covers the glyphs of either branch. Direction 2 forces the mark, while otherwise the
            // value set by the branch above stays.
            for (usize i = before; i < glyphs.Size(); ++i)
            {
                glyphs[i].faceIndex = run.face;
                if (direction == 2)
                    glyphs[i].rtl = 1;
            }
        }
        return pen - x;
    }

    core::Span<const HarfBuzzShaper::RawGlyph> HarfBuzzShaper::ShapeRaw(hb_font_t* font, const u32* codepoints, usize count,
                                                                        u32 script, u32 direction, const void* language,
                                                                        bool& rtl)
    {
        hb_language_t hbLanguage = static_cast<hb_language_t>(language);
        // Bypassed runs neither read nor change the memo.
        if (!m_allowReuse || count > kMaxMemoRun)
        {
            rtl = ShapeBuffer(m_buffer, font, codepoints, count, static_cast<hb_script_t>(script),
                              static_cast<hb_direction_t>(direction), hbLanguage, m_raw);
            return m_raw.AsSpan();
        }
        const usize bytes = count * sizeof(u32);
        // The hash covers the code points alone. Runs that differ in font, script, direction or
        // language share a chain and are told apart by the full comparison, which also catches
        // plain hash collisions.
        u64 hash = core::kFnv1aOffset;
        for (usize i = 0; i < count; ++i)
            hash = (hash ^ codepoints[i]) * core::kFnv1aPrime;
        u32 head = kNoRun;
        if (const u32* found = m_memoIndex.Find(hash))
            head = *found;
        for (u32 r = head; r != kNoRun; r = m_memo[r].next)
        {
            const MemoRun& memo = m_memo[r];
            if (memo.font == font && memo.script == script && memo.direction == direction && memo.language == language &&
                memo.codepointCount == count &&
                std::memcmp(m_memoCodepoints.Data() + memo.codepointStart, codepoints, bytes) == 0)
            {
                rtl = memo.rtl != 0;
                return core::Span<const RawGlyph>(m_memoGlyphs.Data() + memo.glyphStart, memo.glyphCount);
            }
        }
        rtl = ShapeBuffer(m_buffer, font, codepoints, count, static_cast<hb_script_t>(script),
                          static_cast<hb_direction_t>(direction), hbLanguage, m_raw);
        // A full memo starts again: the runs of the texts laid out now come back soonest.
        if (m_memoGlyphs.Size() + m_raw.Size() > kMaxMemoGlyphs || m_memo.Size() >= kMaxMemoRuns)
        {
            // Clearing makes every old index meaningless, so `head` must be reset too; otherwise
            // the new run would link to one that is gone. With 32,750 glyphs kept, a run of 20
            // would make 32,770, over the limit of 32,768, and starts the memo again.
            ClearMemo();
            head = kNoRun;
        }
        // A run with more glyphs than the whole memo may hold is returned but not kept.
        if (m_raw.Size() <= kMaxMemoGlyphs)
        {
            MemoRun memo;
            memo.font = font;
            memo.script = script;
            memo.direction = direction;
            memo.language = language;
            memo.codepointStart = m_memoCodepoints.Size();
            memo.codepointCount = count;
            memo.glyphStart = m_memoGlyphs.Size();
            memo.glyphCount = m_raw.Size();
            memo.rtl = rtl ? 1 : 0;
            // The new run goes to the front of its chain and points to the former first one, or to
            // kNoRun.
            memo.next = head;
            for (usize i = 0; i < count; ++i)
                m_memoCodepoints.PushBack(codepoints[i]);
            for (const RawGlyph& g : m_raw.AsSpan())
                m_memoGlyphs.PushBack(g);
            // The size before the push is the index the new run is about to get, so this must come
            // before PushBack.
            m_memoIndex.InsertOrAssign(hash, static_cast<u32>(m_memo.Size()));
            m_memo.PushBack(memo);
        }
        return m_raw.AsSpan();
    }

    // The four containers refer to each other by index and are valid only together. Runs also
    // compare font pointers, so a font must not be destroyed while the memo still holds runs made
    // with it.
    void HarfBuzzShaper::ClearMemo()
    {
        m_memo.Clear();
        m_memoCodepoints.Clear();
        m_memoGlyphs.Clear();
        m_memoIndex.Clear();
    }

    // Breaks text at newlines and, greedily, at maxWidth, replacing what `glyphs` held. Each
    // paragraph is shaped once in full to get widths, and then its lines are placed one below the
    // other from x = 0.
    i32 HarfBuzzShaper::LayoutWrapped(FontFace& face, core::StringView text, f32 maxWidth, core::Array<ShapedGlyph>& glyphs, f32& height)
    {
        if (FaceFont(face) == nullptr)
            return m_fallback.LayoutWrapped(face, text, maxWidth, glyphs, height);
        glyphs.Clear();
        height = 0.0f;
        f32 lineHeight = face.Metrics().lineHeight;
        core::Array<u32> cps;
        core::Array<u64> offs;
        DecodeUtf8(text, cps, offs);
        FontFace* faces[1] = {&face};
        ShapeRequest request;
        request.text = text;
        request.faces = core::Span<FontFace* const>(faces, 1);
        f32 y = 0.0f;
        core::Array<f32> widths;
        u64 count = cps.Size();
        u64 ps = 0;
        // The `<=` gives an empty last paragraph its line: for "a\n" a second pass starts at ps =
        // 2 = count, and the height is two lines. Empty text is one line high.
        while (ps <= count)
        {
            u64 pe = ps;
            while (pe < count && cps[static_cast<usize>(pe)] != 10)
                ++pe;
            if (pe > ps)
            {
                BidiLevels levels;
                bool bidi = ComputeBidiLevels(0, cps, ps, pe, levels);
                // Emptied before resizing, because the widths are summed with += and must not
                // start from those of the previous paragraph.
                widths.Clear();
                widths.Resize(static_cast<usize>(pe - ps));
                m_measured.Clear();
                m_measuredGlyphs.Clear();
                m_measuredUnsafe.Clear();
                // Shapes one run and adds each advance to the code point that starts its cluster.
                // The others in the cluster keep width 0: an "fi" ligature of advance 12 at index
                // 3 gives widths 12 and 0.
                auto measure = [&](u64 a, u64 b, u8 mode) {
                    usize start = m_measuredGlyphs.Size();
                    // Both counts are compared after shaping. A run partly shaped by the fallback
                    // has fewer flags than glyphs; it is not recorded for reuse, and its flags are
                    // filled up with 1 so that both arrays line up again for the next run.
                    usize flagsBefore = m_measuredUnsafe.Size();
                    m_unsafeSink = &m_measuredUnsafe;
                    ShapeDirectionalRun(request, cps, offs, a, b, mode, 0.0f, 0.0f, m_measuredGlyphs);
                    m_unsafeSink = nullptr;
                    for (usize i = start; i < m_measuredGlyphs.Size(); ++i)
                    {
                        const ShapedGlyph& g = m_measuredGlyphs[i];
                        if (static_cast<u64>(g.cluster) >= ps && static_cast<u64>(g.cluster) < pe)
                            widths[static_cast<usize>(static_cast<u64>(g.cluster) - ps)] += g.advance;
                    }
                    // Only runs shaped wholly by HarfBuzz carry break flags for every glyph.
                    if (m_allowReuse && m_measuredUnsafe.Size() - flagsBefore == m_measuredGlyphs.Size() - start &&
                        flagsBefore == start)
                        m_measured.PushBack({a, b, mode, start, m_measuredGlyphs.Size(), ClusterOrder(start, m_measuredGlyphs.Size())});
                    else
                        m_measuredUnsafe.Resize(m_measuredGlyphs.Size(), 1);
                };
                if (bidi)
                {
                    for (u64 a = ps; a < pe;)
                    {
                        u64 b = a;
                        u8 level = levels.levels[static_cast<usize>(a - ps)];
                        while (b < pe && levels.levels[static_cast<usize>(b - ps)] == level)
                            ++b;
                        // Even levels run left to right and odd ones right to left: levels 0 and 2
                        // give mode 1, level 1 gives mode 2.
                        measure(a, b, static_cast<u8>((level & 1) + 1));
                        a = b;
                    }
                }
                else
                    measure(ps, pe, 0);
                u64 ls = ps;
                while (ls < pe)
                {
                    f32 total = 0.0f;
                    i64 space = -1;
                    u64 je = pe;
                    for (u64 j = ls; j < pe; ++j)
                    {
                        f32 w = widths[static_cast<usize>(j - ps)];
                        bool isSpace = cps[static_cast<usize>(j)] == 32;
                        // Requiring j > ls puts at least one code point on each line, so the loop
                        // advances even when a single glyph is wider than maxWidth. A space that
                        // does not fit causes no break; it hangs past the edge.
                        if (total + w > maxWidth && j > ls)
                        {
                            if (!isSpace)
                            {
                                // The break comes after the last space of the line, or right
                                // before j if there is none. With widths of 10 and maxWidth 50,
                                // "aaa bbb" overflows at index 5, the space is at 3, and the next
                                // line starts at 4.
                                je = space >= static_cast<i64>(ls) ? static_cast<u64>(space) + 1 : j;
                                break;
                            }
                            space = static_cast<i64>(j);
                        }
                        else if (isSpace)
                            space = static_cast<i64>(j);
                        total += w;
                    }
                    // The measured runs are known only by code point indexes of this paragraph, so
                    // reuse must be off for any other text, where equal indexes would pick the
                    // wrong glyphs.
                    m_reuseActive = true;
                    // `ps` goes along because the levels are indexed from the paragraph's start,
                    // not from the line's.
                    ShapeLevelRuns(*this, request, cps, offs, ls, je, bidi ? &levels : nullptr, 0.0f, y, glyphs, ps);
                    m_reuseActive = false;
                    if (je < pe)
                        y += lineHeight;
                    ls = je;
                }
            }
            if (pe < count)
                y += lineHeight;
            ps = pe + 1;
        }
        m_measured.Clear();
        // y is the top step of the last line, whose own height is still to be added: two lines
        // leave y at one line height and give a height of two.
        height = y + lineHeight;
        return 0;
    }

    // Tries to place [first, end) by copying glyphs measured earlier. False means that nothing was
    // appended and the caller must shape the range itself.
    bool HarfBuzzShaper::ReuseMeasured(u64 first, u64 end, u8 direction, f32 x, f32 y, core::Array<ShapedGlyph>& glyphs, f32& width) const
    {
        // Measured runs are in ascending order and do not overlap.
        usize lo0 = 0, hi0 = m_measured.Size();
        // Finds the first measured run that ends after `first`: with runs [0, 5) and [5, 9), first
        // = 5 gives the second. Only this run can contain the range, so the loop below looks at no
        // other.
        while (lo0 < hi0)
        {
            usize mid = (lo0 + hi0) / 2;
            if (m_measured[mid].end <= first)
                lo0 = mid + 1;
            else
                hi0 = mid;
        }
        for (usize r = lo0; r < m_measured.Size() && r < lo0 + 1; ++r)
        {
            const MeasuredRun& run = m_measured[r];
            if (run.direction != direction || first < run.first || end > run.end)
                continue;
            // The glyphs of [first, end) must be one contiguous stretch, and a cut inside the
            // run must fall on a cluster start that HarfBuzz marks safe to break.
            i64 lo = -1, hi = -1;
            // An end that matches the run's own end needs no flag, as the run was shaped with that
            // very cut.
            bool startFound = first == run.first, endFound = end == run.end;
            // Glyphs before the first one that can matter are skipped: in ascending order those
            // below `first`, in descending order those above `end`.
            const ShapedGlyph* runBegin = m_measuredGlyphs.Data() + run.glyphStart;
            const ShapedGlyph* runEnd = m_measuredGlyphs.Data() + run.glyphEnd;
            const ShapedGlyph* scanFrom = runBegin;
            if (run.order == 1)
                scanFrom = std::partition_point(runBegin, runEnd, [first](const ShapedGlyph& g) { return static_cast<u64>(g.cluster) < first; });
            else if (run.order == 2)
                scanFrom = std::partition_point(runBegin, runEnd, [end](const ShapedGlyph& g) { return static_cast<u64>(g.cluster) > end; });
            // In descending order the glyphs at `end` are kept in the scan, because their flag
            // still has to be checked.
            const usize scanStart = run.glyphStart + static_cast<usize>(scanFrom - runBegin);
            for (usize i = scanStart; i < run.glyphEnd; ++i)
            {
                // For a run [0, 10) with one glyph per code point and the slice [4, 7), the scan
                // starts at glyph 4, checks the flags of glyphs 4 and 7, collects 4 to 6 and stops
                // at 7.
                u64 cluster = static_cast<u64>(m_measuredGlyphs[i].cluster);
                if (cluster == first && first != run.first)
                {
                    if (m_measuredUnsafe[i])
                        return false;
                    startFound = true;
                }
                if (cluster == end && end != run.end)
                {
                    if (m_measuredUnsafe[i])
                        return false;
                    endFound = true;
                }
                if (cluster < first || cluster >= end)
                {
                    // Clusters run monotonically, so past the slice with both cuts seen: done.
                    if (lo >= 0 && startFound && endFound)
                        break;
                    continue;
                }
                // A gap between collected glyphs means the slice is not one stretch, so copying
                // from lo to hi would take in foreign glyphs.
                if (lo < 0)
                    lo = static_cast<i64>(i);
                else if (hi + 1 != static_cast<i64>(i))
                    return false;
                hi = static_cast<i64>(i);
            }
            // A cut that met no cluster start lies inside a cluster, such as a ligature, and the
            // text has to be shaped again.
            if (!startFound || !endFound || lo < 0)
                return false;
            f32 pen = x;
            ReserveMore(glyphs, static_cast<usize>(hi - lo + 1));
            for (i64 i = lo; i <= hi; ++i)
            {
                // Only the position changes. The cluster is already a paragraph index, and the
                // face, advance and offsets hold as measured.
                ShapedGlyph g = m_measuredGlyphs[static_cast<usize>(i)];
                g.x = pen;
                g.y = y;
                glyphs.PushBack(g);
                pen += g.advance;
            }
            width = pen - x;
            return true;
        }
        return false;
    }

    // Tells ReuseMeasured whether it may search the range by halving, which needs sorted clusters.
    // Ranges that are empty, hold one glyph or have equal clusters throughout answer 1.
    u8 HarfBuzzShaper::ClusterOrder(usize start, usize end) const
    {
        bool ascending = true, descending = true;
        for (usize i = start + 1; i < end; ++i)
        {
            ascending = ascending && m_measuredGlyphs[i - 1].cluster <= m_measuredGlyphs[i].cluster;
            descending = descending && m_measuredGlyphs[i - 1].cluster >= m_measuredGlyphs[i].cluster;
        }
        return ascending ? 1 : (descending ? 2 : 0);
    }

    // Collects the glyphs that substitution can produce from the given code points, without the
    // glyphs the code points map to directly. For "f" and "i" in a font with that ligature, the
    // ligature glyph is among them. The list is in ascending order, and empty for a face without a
    // HarfBuzz font.
    void HarfBuzzShaper::GlyphClosure(FontFace& face, core::Span<const u32> codepoints, core::Array<i32>& out)
    {
        out.Clear();
        hb_font_t* font = FaceFont(face);
        if (font == nullptr)
            return;
        hb_set_t* nominal = hb_set_create();
        for (u32 c : codepoints)
        {
            hb_codepoint_t glyph = 0;
            // The signed test skips 0 and values from 0x80000000 up; code points the font does not
            // map are left out as well.
            if (static_cast<i32>(c) > 0 && hb_font_get_nominal_glyph(font, c, &glyph))
                hb_set_add(nominal, glyph);
        }
        // A borrowed pointer that belongs to the font, so it is not destroyed below.
        hb_face_t* hbFace = hb_font_get_face(font);
        hb_set_t* lookups = hb_set_create();
        // The two nulls stand for all scripts and all languages, so the result does not depend on
        // the language of a text.
        hb_ot_layout_collect_lookups(hbFace, HB_OT_TAG_GSUB, nullptr, nullptr, kClosureFeatures, lookups);
        hb_set_t* closure = hb_set_create();
        // HarfBuzz grows the set it is given, so it starts as a copy; `nominal` must stay as it
        // was to be subtracted afterwards.
        hb_set_union(closure, nominal);
        hb_ot_layout_lookups_substitute_closure(hbFace, lookups, closure);
        hb_set_subtract(closure, nominal);
        // This value makes hb_set_next begin at the smallest member.
        hb_codepoint_t g = HB_SET_VALUE_INVALID;
        while (hb_set_next(closure, &g))
            out.PushBack(static_cast<i32>(g));
        hb_set_destroy(closure);
        hb_set_destroy(lookups);
        hb_set_destroy(nominal);
    }
} // namespace fonts
