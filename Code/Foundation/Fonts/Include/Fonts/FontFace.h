#pragma once
// Font faces: per-code-point metrics of one font at one pixel height, the run-time TrueType face
// and the scaled view that serves another height from an existing face.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

namespace fonts
{
    struct ShapedGlyph;

    // Metrics of one code point at a face's scale; all zero but codepoint when the font lacks it.
    struct GlyphInfo
    {
        u32 codepoint = 0;
        i32 glyphIndex = 0;
        f32 advanceWidth = 0.0f;
        f32 leftSideBearing = 0.0f;
        f32 boundsX = 0.0f;
        f32 boundsY = 0.0f;
        f32 boundsWidth = 0.0f;
        f32 boundsHeight = 0.0f;
        bool hasBitmap = false;
    };

    // Line metrics of a face in pixels (descent negative) with the derived decoration values.
    struct FontMetrics
    {
        f32 ascent = 0.0f;
        f32 descent = 0.0f;
        f32 lineGap = 0.0f;
        f32 lineHeight = 0.0f;
        f32 pixelHeight = 0.0f;
        f32 scale = 1.0f;
        f32 underlineOffset = 0.0f;
        f32 underlineThickness = 1.0f;
        f32 strikeOffset = 0.0f;
        f32 strikeThickness = 1.0f;

        FontMetrics() : FontMetrics(0.0f, 0.0f, 0.0f, 0.0f, 1.0f) {}
        // Derives line height and the decorations from the pixel height and ascent.
        FontMetrics(f32 ascent, f32 descent, f32 lineGap, f32 pixelHeight, f32 scale);
        // Takes the four decoration values as given.
        FontMetrics(f32 ascent, f32 descent, f32 lineGap, f32 pixelHeight, f32 scale, f32 underlineOffset,
                    f32 underlineThickness, f32 strikeOffset, f32 strikeThickness);
    };

    // Tag of run-time TrueType faces ('TTFF'): only those can be baked at run time.
    constexpr u32 kTrueTypeFaceKind = 0x54544646;

    // One font at one pixel height.
    class FontFace
    {
    public:
        virtual ~FontFace() = default;
        // Four-character tag of the implementation; 0 for faces that cannot be baked at run time.
        virtual u32 Kind() const = 0;
        virtual core::StringView FamilyName() const = 0;
        // The font file behind the face (empty when there is none); owned by the face or its base.
        virtual core::Span<const u8> FontData() const = 0;
        virtual FontMetrics Metrics() const = 0;
        virtual f32 PixelHeight() const = 0;
        virtual GlyphInfo Glyph(u32 codepoint) = 0;
        // Extra advance between two code points in pixels.
        virtual f32 Kerning(u32 left, u32 right) = 0;
        virtual bool HasGlyph(u32 codepoint) = 0;
        // One glyph per code point with kerning; returns the pen advance.
        virtual f32 ShapeSimple(core::StringView text, core::Array<ShapedGlyph>& glyphs);
        // The pen advance of ShapeSimple without the glyph records.
        virtual f32 MeasureAdvance(core::StringView text);
    };

    // A face over stb_truetype that owns its font file; the bytes are checked before any parsing.
    class TrueTypeFace final : public FontFace
    {
    public:
        TrueTypeFace();
        ~TrueTypeFace() override;
        TrueTypeFace(const TrueTypeFace&) = delete;
        TrueTypeFace& operator=(const TrueTypeFace&) = delete;

        // Takes the bytes over and parses them: InvalidArgument for damaged or unsupported data.
        core::ErrorCode Load(core::Array<u8>&& bytes, f32 pixelHeight);

        u32 Kind() const override { return kTrueTypeFaceKind; }
        core::StringView FamilyName() const override { return m_family; }
        core::Span<const u8> FontData() const override { return m_fontData.AsSpan(); }
        FontMetrics Metrics() const override { return m_metrics; }
        f32 PixelHeight() const override { return m_pixelHeight; }
        GlyphInfo Glyph(u32 codepoint) override;
        f32 Kerning(u32 left, u32 right) override;
        bool HasGlyph(u32 codepoint) override;

        // Glyph id of a code point; 0 when missing (or not loaded).
        i32 GlyphIndexOf(u32 codepoint) const;
        // The glyph count of the loaded font.
        i32 GlyphCount() const { return m_glyphCount; }

    private:
        core::WideString m_family;
        FontMetrics m_metrics;
        f32 m_pixelHeight = 0.0f;
        core::Array<u8> m_fontData;
        // The parser's record (stbtt_fontinfo), kept opaque here.
        alignas(8) u8 m_info[256] = {};
        bool m_loaded = false;
        i32 m_glyphCount = 0;
        f32 m_scale = 0.0f;
        core::HashMap<i32, GlyphInfo> m_glyphCache;
    };

    // Serves another pixel height from a base face (not owned; must outlive this view).
    class ScaledFace final : public FontFace
    {
    public:
        ScaledFace(FontFace* base, f32 pixelHeight);

        u32 Kind() const override { return 0; }
        core::StringView FamilyName() const override { return m_base->FamilyName(); }
        core::Span<const u8> FontData() const override { return m_base->FontData(); }
        FontMetrics Metrics() const override;
        f32 PixelHeight() const override { return m_pixelHeight; }
        GlyphInfo Glyph(u32 codepoint) override;
        f32 Kerning(u32 left, u32 right) override { return m_base->Kerning(left, right) * m_ratio; }
        bool HasGlyph(u32 codepoint) override { return m_base->HasGlyph(codepoint); }
        f32 MeasureAdvance(core::StringView text) override { return m_base->MeasureAdvance(text) * m_ratio; }

    private:
        FontFace* m_base;
        f32 m_pixelHeight;
        f32 m_ratio;
    };

    // Registers the built-in TrueType atlas baker once (until process exit).
    void InitFontSystem();
} // namespace fonts
