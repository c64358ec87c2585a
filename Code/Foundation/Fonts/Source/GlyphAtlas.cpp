/*
 * Bakes font faces into glyph atlases, turns atlases into RGBA images and answers glyph lookups
 * for drawing. Bakers sit in a shared list; BakeGlyphAtlas uses the first one that accepts the
 * face and settings, so InitFontSystem has to run before the built-in TrueType baker can be found.
 * The three atlas kinds answer the same queries: a codepoint gives a glyph index, and that index
 * gives a region in texels or a quad with normalized texture coordinates. ScaledAtlas stores no
 * glyphs and resizes the answers of a base atlas.
 */
#include "Fonts/GlyphAtlas.h"

#include "Assets/ImageBuffer.h"
#include "Fonts/FontFace.h"
#include "Fonts/TextHelpers.h"
#include "Fonts/TextShaper.h"

#include <cstring>

namespace fonts
{
    namespace
    {
        // A function-local static is built on first use, so registration works even during the
        // static initialization of another source file.
        core::Array<GlyphAtlasBaker*>& Bakers()
        {
            static core::Array<GlyphAtlasBaker*> bakers;
            return bakers;
        }

        // Whole names with ASCII letters folded.
        bool EqualsIgnoringAsciiCase(core::StringView a, core::StringView b) { return a.Size() == b.Size() && StartsWithIgnoreCase(a, b); }

        // The built-in baker: coverage atlases of run-time TrueType faces.
        class TrueTypeAtlasBaker final : public GlyphAtlasBaker
        {
        public:
            core::Span<const core::StringView> Extensions() const override
            {
                static const core::StringView kExtensions[] = {".ttf", ".ttc", ".otf"};
                return core::Span<const core::StringView>(kExtensions, 3);
            }
            bool AcceptsExtension(core::StringView extension) const override
            {
                for (core::StringView e : Extensions())
                    if (EqualsIgnoringAsciiCase(e, extension))
                        return true;
                return false;
            }
            // Distance-field settings are refused here, which leaves them to another registered
            // baker. CanBakeFace looks at the face alone.
            bool CanBake(FontFace& face, const FontBakeSettings& settings) const override
            {
                return face.Kind() == kTrueTypeFaceKind && settings.distanceField == 0;
            }
            bool CanBakeFace(FontFace& face) const override { return face.Kind() == kTrueTypeFaceKind; }

            core::Result<core::UniquePtr<GlyphAtlas>> Bake(FontFace& face, const FontBakeSettings& settings,
                                                           core::Allocator* allocator) override
            {
                if (face.Kind() != kTrueTypeFaceKind)
                    return core::ErrorCode::OutOfRange;
                core::Array<i32> extra;
                // Shaping can yield glyphs that no codepoint maps to directly, such as ligatures.
                // The closure over the requested range collects them for the atlas. Without a
                // shaper, extra stays empty and the bake goes on.
                if (TextShaper* shaper = CreateTextShaper(core::DefaultAllocator()))
                {
                    core::Array<u32> codepoints;
                    i32 first = settings.firstCodepoint < 0 ? 0 : settings.firstCodepoint;
                    // Capped at the last Unicode codepoint, which also keeps ++c in the loop below
                    // from overflowing. A range whose first exceeds its last adds no codepoints.
                    i32 last = settings.lastCodepoint > 0x10ffff ? 0x10ffff : settings.lastCodepoint;
                    for (i32 c = first; c <= last; ++c)
                        codepoints.PushBack(static_cast<u32>(c));
                    shaper->GlyphClosure(face, codepoints.AsSpan(), extra);
                    DestroyTextShaper(shaper, core::DefaultAllocator());
                }
                core::UniquePtr<TrueTypeAtlas> atlas = core::MakeUnique<TrueTypeAtlas>(allocator);
                if (!atlas.Get())
                    return core::ErrorCode::OutOfMemory;
                core::ErrorCode error = atlas->Build(face, settings, extra.AsSpan());
                // On an early return the UniquePtr frees the partly built atlas.
                if (error != core::ErrorCode::Ok)
                    return error;
                return core::UniquePtr<GlyphAtlas>(std::move(atlas));
            }
        };

        void FillQuad(GlyphQuad& q, f32 x0, f32 y0, f32 x1, f32 y1, f32 u0, f32 v0, f32 u1, f32 v1)
        {
            q = {x0, y0, x1, y1, u0, v0, u1, v1};
        }
    } // namespace

    // Sets the upper end of the range and the atlas size; the other settings, the first codepoint
    // included, keep their defaults.
    FontBakeSettings Latin1BakeSettings()
    {
        FontBakeSettings s;
        s.lastCodepoint = 255;
        s.atlasWidth = 1024;
        s.atlasHeight = 1024;
        return s;
    }

    void InitFontSystem()
    {
        static TrueTypeAtlasBaker baker;
        // The static's initializer runs once, even with concurrent first calls, so repeated calls
        // are harmless. The baker is static too because the list keeps its bare pointer.
        static bool registered = [] {
            RegisterAtlasBaker(&baker);
            return true;
        }();
        (void)registered;
    }

    // Null and already listed bakers are ignored. The list does not take ownership, so a baker
    // must live as long as lookups can reach it.
    void RegisterAtlasBaker(GlyphAtlasBaker* baker)
    {
        if (baker == nullptr)
            return;
        core::Array<GlyphAtlasBaker*>& bakers = Bakers();
        for (GlyphAtlasBaker* b : bakers.AsSpan())
            if (b == baker)
                return;
        bakers.PushBack(baker);
    }

    // Registration order is the priority: when two bakers accept the same request, the earlier one
    // wins.
    GlyphAtlasBaker* FindAtlasBaker(FontFace& face, const FontBakeSettings& settings)
    {
        for (GlyphAtlasBaker* b : Bakers().AsSpan())
            if (b->CanBake(face, settings))
                return b;
        return nullptr;
    }

    core::Result<core::UniquePtr<GlyphAtlas>> BakeGlyphAtlas(FontFace& face, const FontBakeSettings& settings,
                                                             core::Allocator* allocator)
    {
        GlyphAtlasBaker* baker = FindAtlasBaker(face, settings);
        if (baker == nullptr)
            return core::ErrorCode::OutOfRange;
        return baker->Bake(face, settings, allocator);
    }

    // Returns an empty pointer when a side is zero or the pixels are too few for the size. Both
    // atlas kinds end up as four bytes per texel.
    core::UniquePtr<assets::OwnedImageBuffer> MakeAtlasImage(const GlyphAtlas& atlas, core::Allocator* allocator)
    {
        // Widened to 64 bits so that width * height is not computed in 32 bits.
        u64 width = static_cast<u32>(atlas.Width());
        u64 height = static_cast<u32>(atlas.Height());
        core::Span<const u8> pixels = atlas.Pixels();
        // Must come before the size checks below, which divide by width.
        if (width == 0 || height == 0)
            return {};
        if (atlas.IsScalable())
        {
            // Distance-field texels are four bytes each and are uploaded as linear data.
            if (pixels.Size() / 4 / width < height)
                return {};
            core::Array<u8> bytes(allocator);
            bytes.Resize(static_cast<usize>(width * height * 4));
            std::memcpy(bytes.Data(), pixels.Data(), bytes.Size());
            return core::MakeUnique<assets::OwnedImageBuffer>(allocator, static_cast<i32>(width), static_cast<i32>(height),
                                                              assets::ImageFormat::RGBA8, std::move(bytes), 1u);
        }
        // Coverage atlases hold one byte per texel. Dividing instead of multiplying avoids
        // overflow: 5000 bytes at width 100 give 50 full rows, so a height of 51 is refused.
        if (pixels.Size() / width < height)
            return {};
        core::Array<u8> bytes(allocator);
        bytes.Resize(static_cast<usize>(width * height * 4));
        for (u64 i = 0; i < width * height; ++i)
        {
            // White with coverage in alpha, so tinting the image by a text color gives that color
            // with the glyph's soft edges.
            bytes[i * 4 + 0] = 255;
            bytes[i * 4 + 1] = 255;
            bytes[i * 4 + 2] = 255;
            bytes[i * 4 + 3] = pixels[i];
        }
        return core::MakeUnique<assets::OwnedImageBuffer>(allocator, static_cast<i32>(width), static_cast<i32>(height),
                                                          assets::ImageFormat::RGBA8, std::move(bytes), 0u);
    }

    // --- TrueTypeAtlas queries

    const PackedGlyph* TrueTypeAtlas::Packed(i32 glyph) const
    {
        // Glyph indices are sparse, so a map leads to the slot in the packed array. A slot past
        // the array's end counts as missing.
        const u64* slot = m_glyphSlots.Find(glyph);
        return slot != nullptr && *slot < m_packed.Size() ? &m_packed[static_cast<usize>(*slot)] : nullptr;
    }

    // Returns -1 for a codepoint the atlas lacks.
    i32 TrueTypeAtlas::GlyphIndex(u32 codepoint) const
    {
        const i32* g = m_codepointGlyphs.Find(static_cast<i32>(codepoint));
        return g != nullptr ? *g : -1;
    }

    bool TrueTypeAtlas::Region(i32 glyph, GlyphRegion& out) const
    {
        out = GlyphRegion();
        const PackedGlyph* p = Packed(glyph);
        // A glyph with an empty box, such as a space, has no region, though Quad still succeeds
        // for it.
        if (p == nullptr || !(p->x0 < p->x1 && p->y0 < p->y1))
            return false;
        out = {p->x0, p->y0, static_cast<u16>(p->x1 - p->x0), static_cast<u16>(p->y1 - p->y0), p->xoff, p->yoff, p->xadvance};
        return true;
    }

    // The quad is placed at the pen before the advance is added. A blank glyph also returns true,
    // with an empty box, and moves the pen; an unknown glyph leaves it alone.
    bool TrueTypeAtlas::QuadAdvance(i32 glyph, f32& penX, f32 y, GlyphQuad& out) const
    {
        if (!Quad(glyph, penX, y, out))
            return false;
        penX += Packed(glyph)->xadvance;
        return true;
    }

    bool TrueTypeAtlas::Quad(i32 glyph, f32 x, f32 y, GlyphQuad& out) const
    {
        out = GlyphQuad();
        const PackedGlyph* p = Packed(glyph);
        if (p == nullptr)
            return false;
        // Turns texels into 0 to 1 texture coordinates: in an atlas 1024 wide, x0 = 256 becomes
        // 0.25.
        f32 iw = 1.0f / static_cast<f32>(m_width), ih = 1.0f / static_cast<f32>(m_height);
        FillQuad(out, x + p->xoff, y + p->yoff, x + p->xoff2, y + p->yoff2, p->x0 * iw, p->y0 * ih, p->x1 * iw, p->y1 * ih);
        return true;
    }

    bool TrueTypeAtlas::HasRegion(i32 glyph) const
    {
        const PackedGlyph* p = Packed(glyph);
        return p != nullptr && p->x0 < p->x1 && p->y0 < p->y1;
    }

    // --- DistanceFieldAtlas

    void DistanceFieldAtlas::SetPixels(i32 width, i32 height, core::Array<u8>&& pixels)
    {
        m_width = width;
        m_height = height;
        m_pixels = std::move(pixels);
    }

    i32 DistanceFieldAtlas::GlyphIndex(u32 codepoint) const
    {
        const i32* g = m_codepointGlyphs.Find(static_cast<i32>(codepoint));
        return g != nullptr ? *g : -1;
    }

    // Unlike the TrueType version, this succeeds for a stored glyph of zero size, so its advance
    // can still be read.
    bool DistanceFieldAtlas::Region(i32 glyph, GlyphRegion& out) const
    {
        const GlyphRegion* r = m_regions.Find(glyph);
        out = r != nullptr ? *r : GlyphRegion();
        return r != nullptr;
    }

    // Shared by both quad queries; a null penX means the caller wants no advance.
    bool DistanceFieldAtlas::QuadImpl(i32 glyph, f32* penX, f32 x, f32 y, GlyphQuad& out) const
    {
        out = GlyphQuad();
        const GlyphRegion* r = m_regions.Find(glyph);
        if (r == nullptr)
            return false;
        // A blank glyph has nothing to draw but still takes up space, so the pen moves before
        // false is returned. Callers can't take false to mean that the pen stayed put.
        if (r->width == 0 || r->height == 0)
        {
            if (penX != nullptr)
                *penX += r->advanceX;
            return false;
        }
        f32 iw = 1.0f / static_cast<f32>(m_width), ih = 1.0f / static_cast<f32>(m_height);
        f32 x0 = x + r->offsetX, y0 = y + r->offsetY;
        FillQuad(out, x0, y0, x0 + r->width, y0 + r->height, r->x * iw, r->y * ih, (r->x + r->width) * iw, (r->y + r->height) * ih);
        if (penX != nullptr)
            *penX += r->advanceX;
        return true;
    }

    // penX is passed twice: by address to be advanced, and by value as the position of the quad.
    bool DistanceFieldAtlas::QuadAdvance(i32 glyph, f32& penX, f32 y, GlyphQuad& out) const { return QuadImpl(glyph, &penX, penX, y, out); }
    bool DistanceFieldAtlas::Quad(i32 glyph, f32 x, f32 y, GlyphQuad& out) const { return QuadImpl(glyph, nullptr, x, y, out); }

    // --- ScaledAtlas

    bool ScaledAtlas::Region(i32 glyph, GlyphRegion& out) const
    {
        if (!m_base->Region(glyph, out))
            return false;
        // Only the layout values scale. The position and size of the region remain in texels of
        // the base image, which is not resized.
        out.offsetX *= m_factor;
        out.offsetY *= m_factor;
        out.advanceX *= m_factor;
        return true;
    }

    // Reads the base region, not this class's own Region, so the factor is applied once. With
    // factor 0.5, x = 10, offsetX = 4 and width = 40, the quad runs from 12 to 32, while the
    // texture coordinates still cover the full 40 texels.
    bool ScaledAtlas::QuadImpl(i32 glyph, f32* penX, f32 x, f32 y, GlyphQuad& out) const
    {
        out = GlyphQuad();
        GlyphRegion r;
        if (!m_base->Region(glyph, r))
            return false;
        bool drawn = false;
        if (r.width != 0 && r.height != 0)
        {
            f32 w = static_cast<f32>(m_base->Width()), h = static_cast<f32>(m_base->Height());
            f32 x0 = x + m_factor * r.offsetX, y0 = y + m_factor * r.offsetY;
            FillQuad(out, x0, y0, x0 + m_factor * r.width, y0 + m_factor * r.height, r.x / w, r.y / h, (r.x + r.width) / w,
                     (r.y + r.height) / h);
            drawn = true;
        }
        // Reached for zero-size regions too, so blanks advance by the scaled amount even though
        // the result is false.
        if (penX != nullptr)
            *penX += m_factor * r.advanceX;
        return drawn;
    }

    bool ScaledAtlas::QuadAdvance(i32 glyph, f32& penX, f32 y, GlyphQuad& out) const { return QuadImpl(glyph, &penX, penX, y, out); }
    bool ScaledAtlas::Quad(i32 glyph, f32 x, f32 y, GlyphQuad& out) const { return QuadImpl(glyph, nullptr, x, y, out); }
} // namespace fonts
