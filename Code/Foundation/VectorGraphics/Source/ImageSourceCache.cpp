/*
 * Finds the picture for an image source and keeps the parsed result of SVG data URLs, so that
 * repeated lookups need no second decode. Entries are ordered from least to most recently used:
 * Get moves a hit to the back, and Evict drops from the front before a new entry is added. Other
 * sources go straight to ResolvePicture. The free functions below split a data URL at its comma
 * and undo percent and base64 encoding.
 */
#include "VectorGraphics/ImageSourceCache.h"

#include "Core/Text/NumberText.h"

namespace vg
{
    ImageSourceCache::ImageSourceCache(core::Allocator* allocator)
        : m_allocator(allocator != nullptr ? allocator : core::DefaultAllocator()), m_entries(m_allocator)
    {
    }

    // Returns a borrowed pointer, or null if the data URL could not be decoded or parsed. A caller
    // that keeps the picture beyond later lookups needs its own Ref, since another call may evict
    // the entry.
    VectorPicture* ImageSourceCache::Get(core::StringView source)
    {
        if (!IsSvgDataUrl(source))
            return ResolvePicture(source);
        for (usize i = 0; i < m_entries.Size(); ++i)
        {
            if (m_entries[i].key.View() != source)
                continue;
            // A hit becomes the most recently used entry.
            if (i + 1 < m_entries.Size())
            {
                // Moved out first, because RemoveAt closes the gap the entry leaves.
                Entry hit = static_cast<Entry&&>(m_entries[i]);
                m_entries.RemoveAt(i);
                m_entries.PushBack(static_cast<Entry&&>(hit));
            }
            return m_entries.Back().picture.Get();
        }
        // Runs before the new entry exists, so the entry being added cannot be evicted itself.
        Evict(source.Size());
        Entry entry{core::WideString(source, m_allocator), core::Ref<VectorPicture>()};
        core::WideString text(m_allocator);
        ++m_decodes;
        // A failure leaves the picture null, yet the entry is stored all the same, so a broken URL
        // is not decoded again while it stays cached.
        if (DecodeDataUrl(source, text))
        {
            core::Result<core::Ref<VectorPicture>> parsed = ParseSvg(text.View(), m_allocator);
            if (parsed)
                entry.picture = parsed.Value();
        }
        m_keyBytes += source.Size();
        return m_entries.PushBack(static_cast<Entry&&>(entry)).picture.Get();
    }

    void ImageSourceCache::Evict(usize incomingBytes)
    {
        usize drop = 0;
        usize bytes = m_keyBytes;
        // The + 1 counts the entry about to be added. With a limit of 4 and four entries, one is
        // dropped. A URL larger than the byte limit empties the cache and is still stored
        // afterwards.
        while (drop < m_entries.Size() &&
               (m_entries.Size() - drop + 1 > kMaxDataUrls || bytes + incomingBytes > kMaxDataUrlBytes))
        {
            bytes -= m_entries[drop].key.Size();
            ++drop;
        }
        if (drop == 0)
            return;
        // Holders keep their pictures through their Refs; only the cache's own references go.
        for (usize i = drop; i < m_entries.Size(); ++i)
            m_entries[i - drop] = static_cast<Entry&&>(m_entries[i]);
        for (usize i = 0; i < drop; ++i)
            m_entries.PopBack();
        m_keyBytes = bytes;
    }

    bool DecodeDataUrl(core::StringView source, core::WideString& out)
    {
        out.Clear();
        if (!IsSvgDataUrl(source))
            return false;
        usize comma = 0;
        while (comma < source.Size() && source[comma] != ',')
            ++comma;
        if (comma == source.Size())
            return false;
        const core::StringView payload = source.SubStr(comma + 1, source.Size() - comma - 1);
        static constexpr char kBase64[] = ";base64";
        // The marker has seven characters and must end right at the comma, in upper or lower case.
        // In "data:image/svg+xml;base64," the comma is at 25 and the marker starts at 18.
        bool base64 = comma >= 7;
        for (usize i = 0; base64 && i < 7; ++i)
        {
            char c = source[comma - 7 + i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            base64 = c == kBase64[i];
        }
        if (!base64)
            return PercentDecode(payload, out);
        // Base64 text may itself contain escapes such as %2B for a plus sign, so these are undone
        // first.
        core::WideString decoded(out.GetAllocator());
        PercentDecode(payload, decoded);
        return DecodeBase64(decoded.View(), out);
    }

    bool PercentDecode(core::StringView text, core::WideString& out)
    {
        for (usize i = 0; i < text.Size(); ++i)
        {
            // An incomplete or invalid escape is copied as it stands, so decoding cannot fail.
            // "%3C" gives 3 * 16 + 12 = 60, which is '<'.
            if (text[i] == '%' && i + 2 < text.Size())
            {
                const i32 high = core::HexDigitValue(text[i + 1]);
                const i32 low = core::HexDigitValue(text[i + 2]);
                if (high >= 0 && low >= 0)
                {
                    out.AppendChar(static_cast<char>(high * 16 + low));
                    i += 2;
                    continue;
                }
            }
            out.AppendChar(text[i]);
        }
        return true;
    }

    bool DecodeBase64(core::StringView text, core::WideString& out)
    {
        u32 bits = 0;
        u32 pending = 0;
        for (char c : text)
        {
            i32 value;
            // Padding and whitespace are skipped wherever they occur; leftover bits at the end
            // that do not fill a byte are dropped.
            if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '=')
                continue;
            if (c >= 'A' && c <= 'Z')
                value = c - 'A';
            else if (c >= 'a' && c <= 'z')
                value = c - 'a' + 26;
            else if (c >= '0' && c <= '9')
                value = c - '0' + 52;
            else if (c == '+' || c == '-')
                value = 62;
            else if (c == '/' || c == '_')
                value = 63;
            else
                return false;
            bits = (bits << 6) | static_cast<u32>(value);
            pending += 6;
            if (pending >= 8)
            {
                pending -= 8;
                out.AppendChar(static_cast<char>((bits >> pending) & 0xFF));
                // Keeps just the bits not yet written, at most six, so the buffer cannot overflow.
                // "PHN2" has the values 15, 7, 13, 54 and yields 60, 115, 118, or "<sv".
                bits &= (1u << pending) - 1u;
            }
        }
        return true;
    }
} // namespace vg
