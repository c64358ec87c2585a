#pragma once
// Font handles and font sets: which face, atlas and shaper render a family at a pixel size, and
// the set that bakes TrueType fonts at run time.

#include "Core/Containers/Array.h"
#include "Core/Memory/Allocator.h"
#include "Core/RefCounted.h"
#include "Core/Result.h"
#include "Core/Text/String.h"
#include "Fonts/GlyphAtlas.h"

namespace assets
{
    class ImageBuffer;
    class OwnedImageBuffer;
}

namespace fonts
{
    class Font;
    class FontFace;
    class TextShaper;

    // A face with its atlas and shaper. Destroy frees the shaper, the atlas and the face (each
    // still set) through the allocator; a set that only lends face or atlas clears them first.
    struct FontHandle
    {
        FontFace* face = nullptr;
        GlyphAtlas* atlas = nullptr;
        TextShaper* shaper = nullptr;
        core::Allocator* allocator = nullptr;

        // Destroys the handle and whatever it still owns.
        static void Destroy(FontHandle* handle);
    };

    // A font request of a text style: family, CSS weight and style (0 normal, else italic).
    struct FontDescription
    {
        core::WideString family;
        u16 weight = 400;
        u8 style = 0;

        friend bool operator==(const FontDescription& a, const FontDescription& b)
        {
            return core::StringView(a.family) == core::StringView(b.family) && a.weight == b.weight && a.style == b.style;
        }
    };

    // Answers which handle renders a family at a size, and which image holds its glyphs.
    class FontSet
    {
    public:
        virtual ~FontSet() = default;
        virtual FontHandle* FindFont(core::StringView family, f32 size) = 0;
        virtual FontHandle* DefaultFont(f32 size) = 0;
        virtual const assets::ImageBuffer* AtlasImage(core::StringView family, f32 size) = 0;
        virtual const assets::ImageBuffer* AtlasImageOf(u64 handle) = 0;
        virtual void Update() {}
        virtual core::StringView DefaultFamily() const = 0;
        virtual bool HasFamily(core::StringView name) const = 0;
    };

    // One (family, size) a set serves; the set owns the handle (and the image where noted).
    struct FontSetEntry
    {
        core::WideString family;
        f32 size = 0.0f;
        FontHandle* handle = nullptr;
        assets::OwnedImageBuffer* image = nullptr;
        bool derived = false;
    };

    // Bakes TrueType fonts at run time; families match ASCII case-insensitively; sizes that were
    // not baked are baked on demand (rounded, 4 to 256 px) from the family's first font file.
    class TrueTypeFontSet final : public FontSet
    {
    public:
        explicit TrueTypeFontSet(core::Allocator* allocator = core::DefaultAllocator());
        ~TrueTypeFontSet() override;
        TrueTypeFontSet(const TrueTypeFontSet&) = delete;
        TrueTypeFontSet& operator=(const TrueTypeFontSet&) = delete;

        // Bakes the font now and keeps a copy of the bytes as the family's source.
        core::ErrorCode AddFontData(core::StringView family, core::Span<const u8> bytes, const FontBakeSettings& settings);
        void SetDefaultFamily(core::StringView name) { m_defaultFamily = name; }
        // Number of entries (baked sizes).
        usize EntryCount() const { return m_entries.Size(); }

        FontHandle* FindFont(core::StringView family, f32 size) override;
        FontHandle* DefaultFont(f32 size) override { return FindFont(m_defaultFamily, size); }
        const assets::ImageBuffer* AtlasImage(core::StringView family, f32 size) override;
        const assets::ImageBuffer* AtlasImageOf(u64 handle) override;
        core::StringView DefaultFamily() const override { return m_defaultFamily; }
        bool HasFamily(core::StringView name) const override;

    private:
        struct Source
        {
            core::WideString family;
            core::Array<u8> bytes;
            FontBakeSettings settings;
        };

        core::ErrorCode BakeFromBytes(core::StringView family, core::Span<const u8> bytes, const FontBakeSettings& settings);
        FontSetEntry* Exact(core::StringView family, f32 size);
        FontSetEntry* Nearest(core::StringView family, f32 size);
        FontHandle* BakeSize(core::StringView family, f32 size);

        core::Allocator* m_allocator;
        core::Array<FontSetEntry*> m_entries;
        core::Array<Source*> m_sources;
        core::WideString m_defaultFamily;
        FontHandle* m_defaultFont = nullptr;
    };

    // Serves the sizes of baked fonts; families match byte for byte. A scalable (distance-field)
    // size is served at other sizes through derived entries, one per distinct size, made on demand
    // for finite positive sizes quantised to 1/4 px up to 1024 px.
    class BakedFontSet final : public FontSet
    {
    public:
        explicit BakedFontSet(core::Allocator* allocator = core::DefaultAllocator());
        ~BakedFontSet() override;
        BakedFontSet(const BakedFontSet&) = delete;
        BakedFontSet& operator=(const BakedFontSet&) = delete;

        // Adds every size of a loaded font (null is ignored); the set keeps a reference.
        void AddFont(Font* font);
        void SetDefaultFamily(core::StringView name) { m_defaultFamily = name; }
        usize EntryCount() const { return m_entries.Size(); }

        FontHandle* FindFont(core::StringView family, f32 size) override;
        FontHandle* DefaultFont(f32 size) override { return FindFont(m_defaultFamily, size); }
        const assets::ImageBuffer* AtlasImage(core::StringView family, f32 size) override;
        const assets::ImageBuffer* AtlasImageOf(u64 handle) override;
        core::StringView DefaultFamily() const override { return m_defaultFamily; }
        bool HasFamily(core::StringView name) const override;

    private:
        struct Entry
        {
            core::WideString family;
            f32 size = 0.0f;
            FontHandle* handle = nullptr;
            const assets::ImageBuffer* image = nullptr;
            bool derived = false;
        };

        Entry* Nearest(core::StringView family, f32 size);
        FontHandle* NewHandle(FontFace* face, GlyphAtlas* atlas);

        core::Allocator* m_allocator;
        core::Array<Entry*> m_entries;
        core::Array<core::Ref<Font>> m_fonts;
        core::WideString m_defaultFamily;
    };
} // namespace fonts
