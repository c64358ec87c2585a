/*
 * Answers glyph, kerning and atlas queries from lookup tables, with fixed fallbacks for missing
 * entries. An atlas caller goes from codepoint to glyph index, then from index to region or quad.
 * Both quad calls end in QuadImpl, which divides by the oversample factors and the atlas size, so
 * SetOversample and SetPixels shape every quad built after them.
 */
#include "Fonts/BakedFont.h"

namespace fonts
{
    GlyphInfo BakedFontFace::Glyph(u32 codepoint)
    {
        const GlyphInfo* g = m_glyphs.Find(static_cast<i32>(codepoint));
        return g != nullptr ? *g : GlyphInfo();
    }

    f32 BakedFontFace::Kerning(u32 left, u32 right)
    {
        const f32* k = m_kerning.Find(PairKey(left, right));
        return k != nullptr ? *k : 0.0f;
    }

    void BakedGlyphAtlas::SetOversample(f32 x, f32 y)
    {
        // Zero, negative and NaN factors become 1, because QuadImpl divides by them.
        m_oversampleX = x > 0.0f ? x : 1.0f;
        m_oversampleY = y > 0.0f ? y : 1.0f;
    }

    void BakedGlyphAtlas::SetPixels(u32 width, u32 height, core::Array<u8>&& pixels)
    {
        m_width = width;
        m_height = height;
        m_pixels = std::move(pixels);
    }

    i32 BakedGlyphAtlas::GlyphIndex(u32 codepoint) const
    {
        const i32* g = m_codepointGlyphs.Find(static_cast<i32>(codepoint));
        return g != nullptr ? *g : -1;
    }

    bool BakedGlyphAtlas::Region(i32 glyph, GlyphRegion& out) const
    {
        const GlyphRegion* r = m_regions.Find(glyph);
        if (r == nullptr)
            return false;
        out = *r;
        return true;
    }

    bool BakedGlyphAtlas::QuadImpl(i32 glyph, f32* penX, f32 x, f32 y, GlyphQuad& out) const
    {
        out = GlyphQuad();
        const GlyphRegion* r = m_regions.Find(glyph);
        if (r == nullptr)
            return false;
        // A region without area draws nothing yet still advances the pen, so false does not mean
        // the pen stood still; only a missing glyph leaves it alone.
        if (r->width == 0 || r->height == 0)
        {
            if (penX != nullptr)
                *penX += r->advanceX;
            return false;
        }
        f32 iw = 1.0f / static_cast<f32>(m_width), ih = 1.0f / static_cast<f32>(m_height);
        out.x0 = x + r->offsetX;
        out.y0 = y + r->offsetY;
        // A region 20 pixels wide at oversample 2 covers 10 units.
        out.x1 = out.x0 + static_cast<f32>(r->width) / m_oversampleX;
        out.y1 = out.y0 + static_cast<f32>(r->height) / m_oversampleY;
        out.u0 = static_cast<f32>(r->x) * iw;
        out.v0 = static_cast<f32>(r->y) * ih;
        out.u1 = static_cast<f32>(r->x + r->width) * iw;
        out.v1 = static_cast<f32>(r->y + r->height) * ih;
        if (penX != nullptr)
            *penX += r->advanceX;
        return true;
    }

    // The third argument copies the pen before QuadImpl advances it, so the quad sits at the old
    // position.
    bool BakedGlyphAtlas::QuadAdvance(i32 glyph, f32& penX, f32 y, GlyphQuad& out) const { return QuadImpl(glyph, &penX, penX, y, out); }
    bool BakedGlyphAtlas::Quad(i32 glyph, f32 x, f32 y, GlyphQuad& out) const { return QuadImpl(glyph, nullptr, x, y, out); }
} // namespace fonts
