#pragma once
// Glyph atlases: one image holding the glyphs of one face at one height, the rectangles and quad
// rule of each glyph, the registry of atlas bakers and the image conversion of an atlas.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/Memory/Allocator.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

namespace assets
{
    class OwnedImageBuffer;
}

namespace fonts
{
    class FontFace;

    // How a face is baked into an atlas.
    struct FontBakeSettings
    {
        f32 pixelHeight = 32.0f;
        i32 firstCodepoint = 32;
        i32 lastCodepoint = 126;
        i32 atlasWidth = 512;
        i32 atlasHeight = 512;
        u8 oversampleX = 2;
        u8 oversampleY = 2;
        u8 padding = 2;
        u8 distanceField = 0;
        f32 distanceFieldPixelRange = 4.0f;
    };

    // The default settings with code points 32 to 255 on a 1024 x 1024 atlas.
    FontBakeSettings Latin1BakeSettings();

    // A glyph's rectangle in atlas pixels and its placement relative to the pen.
    struct GlyphRegion
    {
        u16 x = 0;
        u16 y = 0;
        u16 width = 0;
        u16 height = 0;
        f32 offsetX = 0.0f;
        f32 offsetY = 0.0f;
        f32 advanceX = 0.0f;
    };

    // A screen rectangle with its texture coordinates.
    struct GlyphQuad
    {
        f32 x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
        f32 u0 = 0.0f, v0 = 0.0f, u1 = 0.0f, v1 = 0.0f;
    };

    // Texture coordinates of an opaque texel.
    struct WhiteUV
    {
        f32 u = 0.0f;
        f32 v = 0.0f;
    };

    // The glyphs of one face at one height in one image. Glyph arguments are glyph ids.
    class GlyphAtlas
    {
    public:
        virtual ~GlyphAtlas() = default;
        virtual i32 Width() const = 0;
        virtual i32 Height() const = 0;
        virtual core::Span<const u8> Pixels() const = 0;
        // Glyph id baked for a code point, -1 when absent.
        virtual i32 GlyphIndex(u32 codepoint) const = 0;
        virtual bool Region(i32 glyph, GlyphRegion& out) const = 0;
        // The glyph's quad at the pen; advances the pen.
        virtual bool QuadAdvance(i32 glyph, f32& penX, f32 y, GlyphQuad& out) const = 0;
        virtual bool Quad(i32 glyph, f32 x, f32 y, GlyphQuad& out) const = 0;
        virtual bool HasRegion(i32 glyph) const = 0;
        virtual WhiteUV WhitePixel() const = 0;
        virtual bool IsScalable() const = 0;
        virtual f32 DistanceRange() const = 0;
    };

    // One packed glyph: atlas rectangle and placement (stb_truetype's packed record layout).
    struct PackedGlyph
    {
        u16 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        f32 xoff = 0.0f, yoff = 0.0f, xadvance = 0.0f, xoff2 = 0.0f, yoff2 = 0.0f;
    };

    // Coverage atlas rasterised and packed at run time from a TrueType face.
    class TrueTypeAtlas final : public GlyphAtlas
    {
    public:
        TrueTypeAtlas() = default;
        // Rasterises the settings' code points and the extra glyphs; InvalidArgument for sides
        // outside 2..4096, AlreadyExists when they do not fit, OutOfMemory when the font is refused.
        core::ErrorCode Build(FontFace& face, const FontBakeSettings& settings, core::Span<const i32> extraGlyphs);

        i32 Width() const override { return m_width; }
        i32 Height() const override { return m_height; }
        core::Span<const u8> Pixels() const override { return m_pixels.AsSpan(); }
        i32 GlyphIndex(u32 codepoint) const override;
        bool Region(i32 glyph, GlyphRegion& out) const override;
        bool QuadAdvance(i32 glyph, f32& penX, f32 y, GlyphQuad& out) const override;
        bool Quad(i32 glyph, f32 x, f32 y, GlyphQuad& out) const override;
        bool HasRegion(i32 glyph) const override;
        WhiteUV WhitePixel() const override { return {m_whiteU, m_whiteV}; }
        bool IsScalable() const override { return false; }
        f32 DistanceRange() const override { return 0.0f; }

    private:
        const PackedGlyph* Packed(i32 glyph) const;

        i32 m_width = 0;
        i32 m_height = 0;
        core::Array<u8> m_pixels;
        core::Array<i32> m_glyphs;
        core::Array<PackedGlyph> m_packed;
        core::HashMap<i32, u64> m_glyphSlots;
        core::HashMap<i32, i32> m_codepointGlyphs;
        f32 m_whiteU = 0.0f;
        f32 m_whiteV = 0.0f;
    };

    // Distance-field atlas filled from a baked font; texels are four bytes each, kept as given.
    class DistanceFieldAtlas final : public GlyphAtlas
    {
    public:
        void SetPixelRange(f32 range) { m_range = range; }
        void SetPixels(i32 width, i32 height, core::Array<u8>&& pixels);
        void SetRegion(i32 glyph, const GlyphRegion& region) { m_regions.InsertOrAssign(glyph, region); }
        void SetGlyphIndex(u32 codepoint, i32 glyph) { m_codepointGlyphs.InsertOrAssign(static_cast<i32>(codepoint), glyph); }
        void SetWhitePixel(f32 u, f32 v) { m_whiteU = u; m_whiteV = v; }

        i32 Width() const override { return m_width; }
        i32 Height() const override { return m_height; }
        core::Span<const u8> Pixels() const override { return m_pixels.AsSpan(); }
        i32 GlyphIndex(u32 codepoint) const override;
        bool Region(i32 glyph, GlyphRegion& out) const override;
        bool QuadAdvance(i32 glyph, f32& penX, f32 y, GlyphQuad& out) const override;
        bool Quad(i32 glyph, f32 x, f32 y, GlyphQuad& out) const override;
        bool HasRegion(i32 glyph) const override { return m_regions.Contains(glyph); }
        WhiteUV WhitePixel() const override { return {m_whiteU, m_whiteV}; }
        bool IsScalable() const override { return true; }
        f32 DistanceRange() const override { return m_range; }

    private:
        bool QuadImpl(i32 glyph, f32* penX, f32 x, f32 y, GlyphQuad& out) const;

        i32 m_width = 0;
        i32 m_height = 0;
        f32 m_range = 4.0f;
        core::Array<u8> m_pixels;
        core::HashMap<i32, GlyphRegion> m_regions;
        core::HashMap<i32, i32> m_codepointGlyphs;
        f32 m_whiteU = 0.0f;
        f32 m_whiteV = 0.0f;
    };

    // A base atlas (not owned) drawn at `factor` times its size.
    class ScaledAtlas final : public GlyphAtlas
    {
    public:
        ScaledAtlas(GlyphAtlas* base, f32 factor) : m_base(base), m_factor(factor) {}

        i32 Width() const override { return m_base->Width(); }
        i32 Height() const override { return m_base->Height(); }
        core::Span<const u8> Pixels() const override { return m_base->Pixels(); }
        i32 GlyphIndex(u32 codepoint) const override { return m_base->GlyphIndex(codepoint); }
        bool Region(i32 glyph, GlyphRegion& out) const override;
        bool QuadAdvance(i32 glyph, f32& penX, f32 y, GlyphQuad& out) const override;
        bool Quad(i32 glyph, f32 x, f32 y, GlyphQuad& out) const override;
        bool HasRegion(i32 glyph) const override { return m_base->HasRegion(glyph); }
        WhiteUV WhitePixel() const override { return m_base->WhitePixel(); }
        bool IsScalable() const override { return m_base->IsScalable(); }
        f32 DistanceRange() const override { return m_base->DistanceRange(); }

    private:
        bool QuadImpl(i32 glyph, f32* penX, f32 x, f32 y, GlyphQuad& out) const;

        GlyphAtlas* m_base;
        f32 m_factor;
    };

    // Makes atlases for the faces and settings it accepts.
    class GlyphAtlasBaker
    {
    public:
        virtual ~GlyphAtlasBaker() = default;
        virtual core::Span<const core::StringView> Extensions() const = 0;
        virtual bool AcceptsExtension(core::StringView extension) const = 0;
        virtual bool CanBake(FontFace& face, const FontBakeSettings& settings) const { (void)settings; return CanBakeFace(face); }
        virtual bool CanBakeFace(FontFace& face) const = 0;
        virtual core::Result<core::UniquePtr<GlyphAtlas>> Bake(FontFace& face, const FontBakeSettings& settings,
                                                               core::Allocator* allocator) = 0;
    };

    // Adds a baker (null and repeats ignored); bakers live until process exit.
    void RegisterAtlasBaker(GlyphAtlasBaker* baker);
    // The first registered baker that can bake the face with the settings, or null.
    GlyphAtlasBaker* FindAtlasBaker(FontFace& face, const FontBakeSettings& settings);
    // Bakes through the first fitting baker; OutOfRange when none takes the face.
    core::Result<core::UniquePtr<GlyphAtlas>> BakeGlyphAtlas(FontFace& face, const FontBakeSettings& settings,
                                                             core::Allocator* allocator);
    // RGBA image of a coverage atlas (white with coverage alpha); a distance-field atlas is
    // wrapped as it is, as linear data. Null for an empty or short atlas.
    core::UniquePtr<assets::OwnedImageBuffer> MakeAtlasImage(const GlyphAtlas& atlas, core::Allocator* allocator);
} // namespace fonts
