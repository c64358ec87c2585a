#pragma once
// The resolver of the image, picture and text sources that GUI documents and styles name. Inline
// SVG data URLs are decoded and parsed here and kept, the most recently used ones up to a bound;
// the engine side derives from it and answers the three resolve slots from its assets.

#include "Core/Containers/Array.h"
#include "Core/RefCounted.h"
#include "Core/Text/String.h"
#include "VectorGraphics/Svg.h"

namespace assets
{
    class ImageBuffer;
}

namespace vg
{
    class ImageSourceCache
    {
    public:
        // The entries and their pictures use the allocator (null: the default one).
        explicit ImageSourceCache(core::Allocator* allocator = nullptr);
        ImageSourceCache(const ImageSourceCache&) = delete;
        ImageSourceCache& operator=(const ImageSourceCache&) = delete;
        virtual ~ImageSourceCache() = default;

        // The raster image of a path or asset source, or null; owned by the implementation.
        virtual const assets::ImageBuffer* ResolveImage(core::StringView source) = 0;
        // The text of a source (a document or style sheet asset); false when it has none.
        virtual bool ResolveText(core::StringView source, core::WideString& out) = 0;
        // The vector picture of a path or asset source, or null; owned by the implementation.
        virtual VectorPicture* ResolvePicture(core::StringView source) = 0;

        // The vector picture of any source: SVG data URLs from the cache (decoded and parsed the
        // first time, a failure kept as null), every other source through ResolvePicture. The
        // cache keeps the kMaxDataUrls most recently used data URLs (and at most kMaxDataUrlBytes of
        // their texts), so a GUI that makes a new data URL every frame does not grow it for ever;
        // a holder across frames keeps a Ref, and an evicted URL is decoded again when asked.
        VectorPicture* Get(core::StringView source);
        usize EntryCount() const { return m_entries.Size(); }
        usize Decodes() const { return m_decodes; }

        static constexpr usize kMaxDataUrls = 256;
        static constexpr usize kMaxDataUrlBytes = usize(16) << 20;

    private:
        struct Entry
        {
            core::WideString key;
            core::Ref<VectorPicture> picture;
        };
        void Evict(usize incomingBytes);

        core::Allocator* m_allocator;
        core::Array<Entry> m_entries; // least recently used first
        usize m_keyBytes = 0;
        usize m_decodes = 0;
    };

    // The payload of an SVG data URL: percent-decoded, then base64-decoded when the parameters
    // end with ";base64". False for other texts and for payloads that are not base64.
    bool DecodeDataUrl(core::StringView source, core::WideString& out);
    // '%' and two hexadecimal digits become that byte; any other '%' stays as it is.
    bool PercentDecode(core::StringView text, core::WideString& out);
    // Both the standard and the URL-safe alphabet; blanks and '=' are skipped, leftover bits
    // dropped. False at a character outside both alphabets (what was decoded stays in out).
    bool DecodeBase64(core::StringView text, core::WideString& out);
} // namespace vg
