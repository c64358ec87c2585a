#pragma once
// The HarfBuzz shaper: OpenType substitution and positioning for faces with font data, the
// default shaping for the others.

#include "Fonts/TextShaper.h"

struct hb_font_t;

namespace fonts
{
    // A HarfBuzz font made over a face's bytes (read in place).
    struct HarfBuzzFaceEntry
    {
        hb_font_t* font = nullptr;
        const u8* data = nullptr;
        u64 size = 0;
    };

    class HarfBuzzShaper final : public TextShaper
    {
    public:
        HarfBuzzShaper();
        ~HarfBuzzShaper() override;

        ShapeResult ShapeRun(FontFace& face, core::StringView text, f32 x, f32 y, core::Array<ShapedGlyph>& glyphs) override;
        ShapeResult ShapeText(FontFace& face, core::StringView text, core::Array<ShapedGlyph>& glyphs) override;
        i32 LayoutWrapped(FontFace& face, core::StringView text, f32 maxWidth, core::Array<ShapedGlyph>& glyphs, f32& height) override;
        void GlyphClosure(FontFace& face, core::Span<const u32> codepoints, core::Array<i32>& out) override;
        ShapeResult ShapeDirectionalRun(const ShapeRequest& request, const core::Array<u32>& codepoints, const core::Array<u64>& offsets,
                                        u64 first, u64 end, u8 direction, f32 x, f32 y, core::Array<ShapedGlyph>& glyphs) override;

        // The cached HarfBuzz font of a face; null without font data.
        hb_font_t* FaceFont(FontFace& face);
        // Number of cached fonts.
        usize CacheSize() const { return m_cache.Size(); }

    private:
        TextShaper m_fallback;
        core::Array<HarfBuzzFaceEntry> m_cache;
    };
} // namespace fonts
