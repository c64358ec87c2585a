#pragma once
// The face and coverage atlas of a font size baked ahead of time: everything is served from maps
// the loader fills once; nothing is computed from a font file at run time.

#include "Fonts/FontFace.h"
#include "Fonts/GlyphAtlas.h"

namespace fonts
{
    // A baked size's metrics, glyph metrics by code point and kerning by code-point pair.
    class BakedFontFace final : public FontFace
    {
    public:
        void SetFamily(core::StringView family) { m_family = family; }
        // A view of the owning font's file bytes (kept alive by the font).
        void SetFontData(core::Span<const u8> data) { m_fontData = data; }
        void SetPixelHeight(f32 height) { m_pixelHeight = height; }
        void SetMetrics(const FontMetrics& metrics) { m_metrics = metrics; }
        void SetGlyph(u32 codepoint, const GlyphInfo& info) { m_glyphs.InsertOrAssign(static_cast<i32>(codepoint), info); }
        void SetKerning(u32 first, u32 second, f32 amount) { m_kerning.InsertOrAssign(PairKey(first, second), amount); }

        u32 Kind() const override { return 0; }
        core::StringView FamilyName() const override { return m_family; }
        core::Span<const u8> FontData() const override { return m_fontData; }
        FontMetrics Metrics() const override { return m_metrics; }
        f32 PixelHeight() const override { return m_pixelHeight; }
        GlyphInfo Glyph(u32 codepoint) override;
        f32 Kerning(u32 left, u32 right) override;
        bool HasGlyph(u32 codepoint) override { return m_glyphs.Contains(static_cast<i32>(codepoint)); }

    private:
        static u64 PairKey(u32 first, u32 second) { return static_cast<u64>(first) << 32 | second; }

        core::Span<const u8> m_fontData;
        core::WideString m_family;
        f32 m_pixelHeight = 0.0f;
        FontMetrics m_metrics;
        core::HashMap<i32, GlyphInfo> m_glyphs;
        core::HashMap<u64, f32> m_kerning;
    };

    // A baked coverage atlas: regions by glyph, glyphs by code point, oversampled texels.
    class BakedGlyphAtlas final : public GlyphAtlas
    {
    public:
        void SetWhitePixel(f32 u, f32 v) { m_whiteU = u; m_whiteV = v; }
        // Values of 0 or less count as 1.
        void SetOversample(f32 x, f32 y);
        void SetRegion(i32 glyph, const GlyphRegion& region) { m_regions.InsertOrAssign(glyph, region); }
        void SetGlyphIndex(u32 codepoint, i32 glyph) { m_codepointGlyphs.InsertOrAssign(static_cast<i32>(codepoint), glyph); }
        void SetPixels(u32 width, u32 height, core::Array<u8>&& pixels);

        i32 Width() const override { return static_cast<i32>(m_width); }
        i32 Height() const override { return static_cast<i32>(m_height); }
        core::Span<const u8> Pixels() const override { return m_pixels.AsSpan(); }
        i32 GlyphIndex(u32 codepoint) const override;
        bool Region(i32 glyph, GlyphRegion& out) const override;
        bool QuadAdvance(i32 glyph, f32& penX, f32 y, GlyphQuad& out) const override;
        bool Quad(i32 glyph, f32 x, f32 y, GlyphQuad& out) const override;
        bool HasRegion(i32 glyph) const override { return m_regions.Contains(glyph); }
        WhiteUV WhitePixel() const override { return {m_whiteU, m_whiteV}; }
        bool IsScalable() const override { return false; }
        f32 DistanceRange() const override { return 0.0f; }

    private:
        bool QuadImpl(i32 glyph, f32* penX, f32 x, f32 y, GlyphQuad& out) const;

        u32 m_width = 0;
        u32 m_height = 0;
        f32 m_oversampleX = 1.0f;
        f32 m_oversampleY = 1.0f;
        core::Array<u8> m_pixels;
        core::HashMap<i32, GlyphRegion> m_regions;
        core::HashMap<i32, i32> m_codepointGlyphs;
        f32 m_whiteU = 0.0f;
        f32 m_whiteV = 0.0f;
    };
} // namespace fonts
