#pragma once
// What text drawing needs of fonts: the abstract text service (font set), font metrics, faces,
// shapers and glyph runs. The fonts module plugs in by implementing these.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

namespace assets
{
    class ImageBuffer;
}

namespace vg
{
    // Vertical metrics of a font; descent is negative below the baseline.
    struct FontMetrics
    {
        f32 ascent = 0.0f;
        f32 descent = 0.0f;
        f32 lineGap = 0.0f;
        f32 lineHeight = 0.0f;
    };

    // A glyph's quad in local units and its atlas texture coordinates.
    struct GlyphQuad
    {
        f32 x0, y0, x1, y1;
        f32 s0, t0, s1, t1;
    };

    // One shaped glyph.
    struct ShapedGlyph
    {
        i32 glyphIndex = 0;
        f32 penX = 0.0f;
        f32 baselineY = 0.0f;
        f32 advance = 0.0f;
        f32 offsetX = 0.0f;
        f32 offsetY = 0.0f;
    };

    // The shaper's result.
    using GlyphRun = core::Array<ShapedGlyph>;

    // Metrics and measurement of a font.
    class FontMetricsSource
    {
    public:
        virtual ~FontMetricsSource() = default;
        virtual FontMetrics Metrics() const = 0;
        // Advance width of a UTF-8 string.
        virtual f32 Advance(core::StringView text) const = 0;
    };

    // A font's glyph atlas and glyph geometry.
    class FontFace
    {
    public:
        virtual ~FontFace() = default;
        virtual f32 AtlasWidth() const = 0;
        virtual f32 AtlasHeight() const = 0;
        // 1 when the atlas holds distance fields.
        virtual u8 IsDistanceField() const = 0;
        // Distance range in atlas pixels.
        virtual f32 DistanceRange() const = 0;
        // Glyph index of a code point; negative when missing.
        virtual i32 GlyphIndex(u32 codepoint) const = 0;
        // The quad of a glyph at the pen, advancing the pen; false for glyphs without a quad.
        virtual bool GlyphQuadAt(i32 glyphIndex, f32& penX, f32& penY, GlyphQuad& quad) const = 0;
    };

    // Turns strings into glyph runs; 0 on success.
    class TextShaper
    {
    public:
        virtual ~TextShaper() = default;
        virtual i32 Shape(core::StringView text, GlyphRun& out) = 0;
        // Wrapped at a width; lines differ by their baseline y.
        virtual i32 ShapeWrapped(core::StringView text, f32 width, GlyphRun& out) = 0;
    };

    // A font handle: its metrics, face and shaper (any may be null). Not owned by the context.
    struct TextFont
    {
        const FontMetricsSource* metrics = nullptr;
        const FontFace* face = nullptr;
        TextShaper* shaper = nullptr;
    };

    // The font set text drawing reaches fonts through.
    class TextService
    {
    public:
        virtual ~TextService() = default;
        // The default family's font of a size, or null.
        virtual const TextFont* DefaultFont(f32 size) = 0;
        // The glyph atlas of a font, or null.
        virtual const assets::ImageBuffer* FindById(const TextFont* font) = 0;
        // The text font of a font set's handle (laid-out text names its fonts by handle); null
        // when the service does not know handles.
        virtual const TextFont* FontOfHandle(const void*) { return nullptr; }
        // Changes whenever an atlas was replaced or its glyphs moved (recorded text is drawn again).
        virtual u64 Generation() const { return 0; }
    };
} // namespace vg
