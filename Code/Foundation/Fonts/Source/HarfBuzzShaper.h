#pragma once
// The HarfBuzz shaper: OpenType substitution and positioning for faces with font data, the
// default shaping for the others.

#include "Core/Containers/HashMap.h"
#include "Fonts/TextShaper.h"

struct hb_font_t;
struct hb_buffer_t;

namespace fonts
{
    // A HarfBuzz font made over a face's bytes (read in place).
    struct HarfBuzzFaceEntry
    {
        hb_font_t* font = nullptr;
        const u8* data = nullptr;
        u64 size = 0;
    };

    // A run of one face and one script inside a directional run; indexes are code points.
    struct ScriptRunRecord
    {
        u64 start = 0;
        u64 end = 0;
        u8 face = 0;
        u32 script = 0;
    };

    // The script (an hb_script_t) the Unicode data gives the code point, as HarfBuzz answers it.
    u32 ScriptOfCodepoint(u32 codepoint);

    class HarfBuzzShaper final : public TextShaper
    {
    public:
        HarfBuzzShaper();
        ~HarfBuzzShaper() override;

        // The default paragraph shaping, decoding into arrays the shaper keeps.
        ShapeResult ShapeParagraph(const ShapeRequest& request, core::Array<ShapedGlyph>& glyphs) override;
        ShapeResult ShapeRun(FontFace& face, core::StringView text, f32 x, f32 y, core::Array<ShapedGlyph>& glyphs) override;
        bool ShapesRunsAsParagraphs() const override { return true; }
        ShapeResult ShapeText(FontFace& face, core::StringView text, core::Array<ShapedGlyph>& glyphs) override;
        i32 LayoutWrapped(FontFace& face, core::StringView text, f32 maxWidth, core::Array<ShapedGlyph>& glyphs, f32& height) override;
        void GlyphClosure(FontFace& face, core::Span<const u32> codepoints, core::Array<i32>& out) override;
        ShapeResult ShapeDirectionalRun(const ShapeRequest& request, const core::Array<u32>& codepoints, const core::Array<u64>& offsets,
                                        u64 first, u64 end, u8 direction, f32 x, f32 y, core::Array<ShapedGlyph>& glyphs) override;

        // The cached HarfBuzz font of a face; null without font data.
        hb_font_t* FaceFont(FontFace& face);
        // Number of cached fonts.
        usize CacheSize() const { return m_cache.Size(); }
        // Whether wrapped layout places lines from the runs it measured where HarfBuzz marks the
        // line ends safe to break, and a run shaped before (in any text, until the bounded memo
        // fills and starts again) is not shaped again (the glyphs are the same as shaping every
        // run afresh, which false asks for).
        void SetRunReuse(bool reuse) { m_allowReuse = reuse; }

        // One glyph as HarfBuzz returned it (font units), before it becomes a ShapedGlyph.
        struct RawGlyph
        {
            u32 glyph = 0;
            u32 cluster = 0;
            i32 xAdvance = 0;
            i32 xOffset = 0;
            i32 yOffset = 0;
            u8 unsafeToBreak = 0;
        };

    private:
        // A run shaped with HarfBuzz, kept so that the same code points in the same font,
        // script, direction and language are not shaped again: a text is measured, then shaped
        // in place, and the same words come back in many texts.
        struct MemoRun
        {
            hb_font_t* font = nullptr;
            u32 script = 0;
            u32 direction = 0;
            const void* language = nullptr;
            usize codepointStart = 0;
            usize codepointCount = 0;
            usize glyphStart = 0;
            usize glyphCount = 0;
            u8 rtl = 0;
            // Next run with the same hash, or kNoRun.
            u32 next = 0;
        };
        static constexpr u32 kNoRun = 0xffffffffu;

        // The raw glyphs of a run, shaped now or recalled from the memo (valid until the next
        // call); rtl tells whether HarfBuzz laid the run out right to left.
        core::Span<const RawGlyph> ShapeRaw(hb_font_t* font, const u32* codepoints, usize count, u32 script, u32 direction,
                                            const void* language, bool& rtl);
        void ClearMemo();

        // A run shaped while measuring, with HarfBuzz's unsafe-to-break flag per glyph.
        struct MeasuredRun
        {
            u64 first = 0;
            u64 end = 0;
            u8 direction = 0;
            // Its glyphs and flags: [glyphStart, glyphEnd) of the measured arrays.
            usize glyphStart = 0;
            usize glyphEnd = 0;
            // Cluster order of the glyphs: 1 ascending, 2 descending, 0 neither.
            u8 order = 0;
        };

        u8 ClusterOrder(usize start, usize end) const;
        bool ReuseMeasured(u64 first, u64 end, u8 direction, f32 x, f32 y, core::Array<ShapedGlyph>& glyphs, f32& width) const;

        TextShaper m_fallback;
        core::Array<HarfBuzzFaceEntry> m_cache;
        core::Array<MeasuredRun> m_measured;
        core::Array<ShapedGlyph> m_measuredGlyphs;
        core::Array<u8> m_measuredUnsafe;
        core::Array<u8>* m_unsafeSink = nullptr;
        // The code points and offsets of the paragraph being shaped; a paragraph shaped while
        // they are in use decodes into arrays of its own.
        core::Array<u32> m_paragraphCodepoints;
        core::Array<u64> m_paragraphOffsets;
        bool m_paragraphBusy = false;
        // Scratch of ShapeDirectionalRun, kept so that shaping a run allocates nothing.
        core::Array<u32> m_runCodepoints;
        core::Array<u64> m_runOffsets;
        core::Array<FaceRun> m_faceRuns;
        core::Array<u32> m_clusters;
        core::Array<RawGlyph> m_raw;
        core::Array<ScriptRunRecord> m_scriptRuns;
        // The memo: runs, their code points and raw glyphs, and the first run of each hash.
        core::Array<MemoRun> m_memo;
        core::Array<u32> m_memoCodepoints;
        core::Array<RawGlyph> m_memoGlyphs;
        core::HashMap<u64, u32> m_memoIndex;
        hb_buffer_t* m_buffer = nullptr;
        bool m_reuseActive = false;
        bool m_allowReuse = true;
    };
} // namespace fonts
