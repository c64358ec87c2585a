/*
 * Gives faces their shared text behaviour: derived line metrics, a simple left-to-right layout,
 * and a wrapper that serves another face at a new pixel height. ShapeSimple and MeasureAdvance
 * walk the text by codepoint with the same kerning rule, so measured and laid-out widths agree.
 * ScaledFace forwards to its base face and multiplies the results by one fixed ratio, so the base
 * must outlive it.
 */
#include "Fonts/FontFace.h"

#include "Fonts/TextShaper.h"

#include <algorithm>

namespace fonts
{
    // Derives the underline and strike from size: 20 px with ascent 16 gives offsets 2.4 and -5.6,
    // and thickness 1.
    FontMetrics::FontMetrics(f32 ascent_, f32 descent_, f32 lineGap_, f32 pixelHeight_, f32 scale_)
        : FontMetrics(ascent_, descent_, lineGap_, pixelHeight_, scale_, 0.12f * pixelHeight_,
                      std::max(0.05f * pixelHeight_, 1.0f), -0.35f * ascent_, std::max(0.05f * pixelHeight_, 1.0f))
    {
    }

    // Descent is subtracted, so it is expected negative: 24 - (-6) + 2 gives a line height of 32.
    FontMetrics::FontMetrics(f32 ascent_, f32 descent_, f32 lineGap_, f32 pixelHeight_, f32 scale_, f32 underlineOffset_,
                             f32 underlineThickness_, f32 strikeOffset_, f32 strikeThickness_)
        : ascent(ascent_), descent(descent_), lineGap(lineGap_), lineHeight(ascent_ - descent_ + lineGap_),
          pixelHeight(pixelHeight_), scale(scale_), underlineOffset(underlineOffset_),
          underlineThickness(underlineThickness_), strikeOffset(strikeOffset_), strikeThickness(strikeThickness_)
    {
    }

    f32 FontFace::ShapeSimple(core::StringView text, core::Array<ShapedGlyph>& glyphs)
    {
        glyphs.Clear();
        f32 pen = 0.0f;
        u32 previous = 0;
        usize offset = 0;
        for (i32 i = 0; offset < text.Size(); ++i)
        {
            u32 c = NextCodepoint(text, offset);
            GlyphInfo info = Glyph(c);
            // Kerning moves the pen before the glyph is placed: advances 10 and 8 with kerning -1
            // give x 0 and 9, and return 17.
            if (previous != 0)
                pen += Kerning(previous, c);
            ShapedGlyph& g = glyphs.EmplaceBack();
            g.cluster = i;
            g.glyphIndex = info.glyphIndex;
            g.x = pen;
            g.advance = info.advanceWidth;
            g.info = info;
            pen += info.advanceWidth;
            previous = c;
        }
        return pen;
    }

    f32 FontFace::MeasureAdvance(core::StringView text)
    {
        f32 pen = 0.0f;
        u32 previous = 0;
        usize offset = 0;
        while (offset < text.Size())
        {
            u32 c = NextCodepoint(text, offset);
            if (previous != 0)
                pen += Kerning(previous, c);
            pen += Glyph(c).advanceWidth;
            previous = c;
        }
        return pen;
    }

    // The base is read here, so it must not be null; a base height of zero gives ratio 1.
    ScaledFace::ScaledFace(FontFace* base, f32 pixelHeight)
        : m_base(base), m_pixelHeight(pixelHeight),
          m_ratio(base->PixelHeight() > 0.0f ? pixelHeight / base->PixelHeight() : 1.0f)
    {
    }

    FontMetrics ScaledFace::Metrics() const
    {
        FontMetrics b = m_base->Metrics();
        // Decoration is recomputed, not scaled, so the 1 px minimum applies at the new size.
        return FontMetrics(b.ascent * m_ratio, b.descent * m_ratio, b.lineGap * m_ratio, m_pixelHeight, b.scale * m_ratio);
    }

    GlyphInfo ScaledFace::Glyph(u32 codepoint)
    {
        GlyphInfo g = m_base->Glyph(codepoint);
        g.advanceWidth *= m_ratio;
        g.leftSideBearing *= m_ratio;
        g.boundsX *= m_ratio;
        g.boundsY *= m_ratio;
        g.boundsWidth *= m_ratio;
        g.boundsHeight *= m_ratio;
        return g;
    }
} // namespace fonts
