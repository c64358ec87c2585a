#pragma once
// Baked fonts: the FontResource document (sizes baked ahead of time, with "data" and "font"
// sidecars), the runtime Font it loads into, and the "fonts" resource group with FontFactory.

#include "Core/Containers/Array.h"
#include "Core/Memory/Allocator.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Text/String.h"
#include "Fonts/FontFace.h"
#include "Fonts/GlyphAtlas.h"

namespace assets
{
    class OwnedImageBuffer;
}

namespace resource
{
    struct ResourceFactoryGroup;
}

namespace fonts
{
    // A code point's metrics as baked.
    struct BakedGlyph
    {
        i32 codepoint = 0;
        GlyphInfo info;
    };

    // Extra pen advance between two code points.
    struct BakedKerningPair
    {
        i32 first = 0;
        i32 second = 0;
        f32 amount = 0.0f;
    };

    // A glyph's atlas rectangle as baked.
    struct BakedGlyphRegion
    {
        i32 glyph = 0;
        GlyphRegion region;
    };

    // One baked size; its texels are [pixelOffset, pixelOffset + pixelBytes) of the "data" sidecar.
    struct BakedFontEntry
    {
        f32 pixelHeight = 0.0f;
        f32 ascent = 0.0f;
        f32 descent = 0.0f;
        f32 lineGap = 0.0f;
        f32 scale = 1.0f;
        core::Array<BakedGlyph> glyphs;
        core::Array<BakedKerningPair> kerning;
        core::Array<BakedGlyphRegion> regions;
        u32 atlasWidth = 0;
        u32 atlasHeight = 0;
        f32 whitePixelU = 0.0f;
        f32 whitePixelV = 0.0f;
        f32 distanceFieldPixelRange = 4.0f;
        f32 oversampleX = 1.0f;
        f32 oversampleY = 1.0f;
        u64 pixelOffset = 0;
        u64 pixelBytes = 0;
    };

    // The baked-font asset document.
    class FontResource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(FontResource, "rtti::fonts")

        FontResource() = default;
        void Serialize(core::Serializer& serializer) override;

        core::WideString family;
        // 1: distance-field texels (four bytes each); anything else: coverage (one byte each).
        u32 pixels = 0;
        core::Array<BakedFontEntry> entries;
    };

    // One loaded size: face, atlas and atlas image, each owned with the allocator that made it.
    struct FontEntry
    {
        f32 pixelHeight = 0.0f;
        FontFace* face = nullptr;
        GlyphAtlas* atlas = nullptr;
        assets::OwnedImageBuffer* atlasImage = nullptr;
        core::Allocator* allocator = nullptr;

        FontEntry() = default;
        FontEntry(FontEntry&& other) noexcept;
        FontEntry& operator=(FontEntry&& other) noexcept;
        FontEntry(const FontEntry&) = delete;
        FontEntry& operator=(const FontEntry&) = delete;
        // Destroys the image, then the atlas, then the face.
        ~FontEntry();
    };

    // A loaded baked font: its family, its font file (may be empty) and its sizes.
    class Font final : public core::Object
    {
        CORE_REFLECTED_OBJECT(Font, "rtti::fonts")

        Font() = default;
        core::StringView Family() const { return m_family; }
        void SetFamily(core::StringView family) { m_family = family; }
        core::Span<const u8> FontData() const { return m_fontData.AsSpan(); }
        void SetFontData(core::Array<u8>&& bytes) { m_fontData = std::move(bytes); }
        usize EntryCount() const { return m_entries.Size(); }
        const FontEntry& Entry(usize index) const { return m_entries[index]; }
        // Appends a loaded size.
        void AddEntry(FontEntry&& entry) { m_entries.PushBack(std::move(entry)); }

    private:
        core::WideString m_family;
        core::Array<u8> m_fontData;
        core::Array<FontEntry> m_entries;
    };

    // True when the object is a FontResource (or derives from one).
    bool IsFontResource(const core::Object* object);
    // Builds a Font from a resource and its sidecars' bytes (empty spans when absent); null when
    // no size could be made. Shared by the factory and the tests.
    core::Ref<Font> BuildFont(const FontResource& resource, core::Span<const u8> data, core::Array<u8>&& fontFile,
                              core::Allocator* allocator);
    // Registers FontResource with the type and factory registries.
    void RegisterFontTypes();
    // The module's resource group "fonts": FontFactory turning FontResource assets into Fonts.
    const resource::ResourceFactoryGroup& FontsResourceGroup();
} // namespace fonts
