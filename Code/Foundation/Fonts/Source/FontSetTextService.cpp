/*
 * Lets text code written against the vg interfaces draw with the fonts of a FontSet. DefaultFont
 * gets a handle from the set, and FontOf wraps that handle's face, atlas and shaper in small
 * adapters, cached under the handle's address. FindById goes the other way, from a text font back
 * to the atlas image. The adapters hold plain pointers and own nothing, so the wrapped objects
 * must outlive their use. SetFontSet destroys the cached fonts, which ends the life of text font
 * pointers handed out before.
 */
#include "Fonts/FontSetTextService.h"

#include "Fonts/FontFace.h"
#include "Fonts/FontSet.h"
#include "Fonts/GlyphAtlas.h"
#include "Fonts/TextShaper.h"

namespace fonts
{
    namespace
    {
        class MetricsAdapter final : public vg::FontMetricsSource
        {
        public:
            explicit MetricsAdapter(FontFace* face) : m_face(face) {}
            vg::FontMetrics Metrics() const override
            {
                const FontMetrics m = m_face->Metrics();
                return vg::FontMetrics{m.ascent, m.descent, m.lineGap, m.lineHeight};
            }
            f32 Advance(core::StringView text) const override { return m_face->MeasureAdvance(text); }

        private:
            FontFace* m_face;
        };

        class FaceAdapter final : public vg::FontFace
        {
        public:
            explicit FaceAdapter(const GlyphAtlas* atlas) : m_atlas(atlas) {}
            f32 AtlasWidth() const override { return static_cast<f32>(m_atlas->Width()); }
            f32 AtlasHeight() const override { return static_cast<f32>(m_atlas->Height()); }
            u8 IsDistanceField() const override { return m_atlas->IsScalable() ? 1 : 0; }
            f32 DistanceRange() const override { return m_atlas->DistanceRange(); }
            i32 GlyphIndex(u32 codepoint) const override { return m_atlas->GlyphIndex(codepoint); }
            // A false return leaves quad untouched, but penX may still have moved: a
            // distance-field atlas advances past a blank glyph and returns false. penY stays as it
            // was, since the atlas takes y by value.
            bool GlyphQuadAt(i32 glyph, f32& penX, f32& penY, vg::GlyphQuad& quad) const override
            {
                GlyphQuad q;
                if (!m_atlas->QuadAdvance(glyph, penX, penY, q))
                    return false;
                quad = vg::GlyphQuad{q.x0, q.y0, q.x1, q.y1, q.u0, q.v0, q.u1, q.v1};
                return true;
            }

        private:
            const GlyphAtlas* m_atlas;
        };

        // Appends to out without clearing it, so a caller that reuses a run must empty it first.
        void CopyRun(const core::Array<ShapedGlyph>& in, vg::GlyphRun& out)
        {
            for (const ShapedGlyph& g : in)
            {
                vg::ShapedGlyph glyph;
                glyph.glyphIndex = g.glyphIndex;
                glyph.penX = g.x;
                glyph.baselineY = g.y;
                glyph.advance = g.advance;
                glyph.offsetX = g.xOffset;
                glyph.offsetY = g.yOffset;
                out.PushBack(glyph);
            }
        }

        class ShaperAdapter final : public vg::TextShaper
        {
        public:
            ShaperAdapter(fonts::TextShaper* shaper, fonts::FontFace* face) : m_shaper(shaper), m_face(face) {}
            // Returns 0 for success and 1 for failure, the reverse of ShapeText's bool. Shaping
            // goes into a local array, so out is unchanged on failure.
            i32 Shape(core::StringView text, vg::GlyphRun& out) override
            {
                core::Array<ShapedGlyph> glyphs;
                if (!m_shaper->ShapeText(*m_face, text, glyphs))
                    return 1;
                CopyRun(glyphs, out);
                return 0;
            }
            i32 ShapeWrapped(core::StringView text, f32 width, vg::GlyphRun& out) override
            {
                core::Array<ShapedGlyph> glyphs;
                // LayoutWrapped needs somewhere to put the height, but this interface has no way
                // to return it, so the value is dropped.
                f32 height = 0.0f;
                if (m_shaper->LayoutWrapped(*m_face, text, width, glyphs, height) != 0)
                    return 1;
                CopyRun(glyphs, out);
                return 0;
            }

        private:
            fonts::TextShaper* m_shaper;
            fonts::FontFace* m_face;
        };
    } // namespace

    // One handle's text font and the adapters it points to; made again when the handle's face,
    // atlas or shaper changes.
    struct FontSetTextService::Entry
    {
        // The font ends up pointing at members of this same Entry, so an Entry must stay at one
        // address; the cache therefore holds it through a UniquePtr.
        Entry(FontHandle* handle_)
            : handle(handle_), face(handle_->face), atlas(handle_->atlas), shaper(handle_->shaper), metricsAdapter(face),
              faceAdapter(atlas), shaperAdapter(shaper, face)
        {
            font.metrics = &metricsAdapter;
            font.face = &faceAdapter;
            // The adapter is built even for a null shaper and would dereference it, so it is
            // published only when there is a shaper.
            font.shaper = shaper != nullptr ? &shaperAdapter : nullptr;
        }
        bool Matches(const FontHandle* h) const { return h->face == face && h->atlas == atlas && h->shaper == shaper; }

        FontHandle* handle;
        // The face, atlas and shaper must stay declared before the adapters: members are
        // initialized in declaration order, and the adapters are built from these three.
        FontFace* face;
        GlyphAtlas* atlas;
        TextShaper* shaper;
        MetricsAdapter metricsAdapter;
        FaceAdapter faceAdapter;
        ShaperAdapter shaperAdapter;
        vg::TextFont font;
    };

    FontSetTextService::FontSetTextService(FontSet* set, core::Allocator* allocator)
        : m_set(set), m_allocator(allocator != nullptr ? allocator : core::DefaultAllocator()), m_fonts(m_allocator)
    {
    }

    FontSetTextService::~FontSetTextService() { SetFontSet(nullptr); }

    void FontSetTextService::SetFontSet(FontSet* set)
    {
        m_fonts.Clear();
        m_set = set;
        // Changes on every call, even when the same set is passed again, because the cached fonts
        // are gone either way.
        ++m_generation;
    }

    // The result stays valid until the font set is replaced or a later call finds that the
    // handle's face, atlas or shaper has changed. A missing shaper is accepted; a missing face or
    // atlas gives null.
    const vg::TextFont* FontSetTextService::FontOf(FontHandle* handle)
    {
        if (handle == nullptr || handle->face == nullptr || handle->atlas == nullptr)
            return nullptr;
        const u64 key = reinterpret_cast<u64>(handle);
        if (core::UniquePtr<Entry>* found = m_fonts.Find(key))
        {
            if ((*found)->Matches(handle))
                return &(*found)->font;
            m_fonts.Erase(key);
        }
        core::UniquePtr<Entry> entry = core::MakeUnique<Entry>(m_allocator, handle);
        if (!entry.Get())
            return nullptr;
        // Taken before entry is moved from. The move hands over ownership and leaves the Entry
        // where it is, so the address still holds.
        const vg::TextFont* font = &entry->font;
        m_fonts.Insert(key, static_cast<core::UniquePtr<Entry>&&>(entry));
        return font;
    }

    const vg::TextFont* FontSetTextService::DefaultFont(f32 size)
    {
        if (m_set == nullptr)
            return nullptr;
        return FontOf(m_set->DefaultFont(size));
    }

    // A linear scan over the table's slots that compares addresses and does not dereference font.
    // The key of the matching slot is the handle's address, which is what AtlasImageOf is given.
    const assets::ImageBuffer* FontSetTextService::FindById(const vg::TextFont* font)
    {
        if (m_set == nullptr || font == nullptr)
            return nullptr;
        for (usize i = 0; i < m_fonts.Capacity(); ++i)
            if (m_fonts.StateAt(i) == decltype(m_fonts)::kOccupied && &m_fonts.EntryAt(i).value->font == font)
                return m_set->AtlasImageOf(m_fonts.EntryAt(i).key);
        return nullptr;
    }
} // namespace fonts
