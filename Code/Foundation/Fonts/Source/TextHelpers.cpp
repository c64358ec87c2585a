/*
 * Steps through UTF-8 text by code point and by grapheme cluster, and adds small helpers for fonts
 * and strings. The code point functions rest on one test, whether a byte is a continuation byte,
 * and positions are byte offsets throughout. One pairwise rule decides grapheme boundaries; the
 * one-off query and both walkers feed it the two neighbouring code points and a count of regional
 * indicators. The walkers carry that count from step to step, where the one-off query scans back
 * for it. The font helpers choose text a font can show, and the last functions build or edit
 * strings by bytes.
 */
#include "Fonts/TextHelpers.h"

#include "Fonts/FontFace.h"
#include "Fonts/FontSet.h"
#include "Fonts/TextShaper.h"

#include <cstring>

namespace fonts
{
    namespace
    {
        // Both ends of a range are included. The joiner 0x200d is left out on purpose of this
        // table's use: BoundaryBetween treats it separately, because it also affects the code
        // point after it.
        constexpr CodepointRange kGraphemeExtend[] = {
            {0x0300, 0x036f}, {0x0483, 0x0489}, {0x0591, 0x05bd}, {0x05bf, 0x05bf}, {0x05c1, 0x05c2}, {0x05c4, 0x05c5},
            {0x05c7, 0x05c7}, {0x0610, 0x061a}, {0x064b, 0x065f}, {0x0670, 0x0670}, {0x06d6, 0x06dc}, {0x06df, 0x06e4},
            {0x06e7, 0x06e8}, {0x06ea, 0x06ed}, {0x0900, 0x0903}, {0x093a, 0x093c}, {0x093e, 0x094f}, {0x0951, 0x0957},
            {0x0962, 0x0963}, {0x0981, 0x0983}, {0x09bc, 0x09bc}, {0x09be, 0x09cd}, {0x0e31, 0x0e31}, {0x0e34, 0x0e3a},
            {0x0e47, 0x0e4e}, {0x1ab0, 0x1aff}, {0x1dc0, 0x1dff}, {0x200c, 0x200c}, {0x20d0, 0x20ff}, {0x302a, 0x302f},
            {0x3099, 0x309a}, {0xfe00, 0xfe0f}, {0xfe20, 0xfe2f}, {0x1f3fb, 0x1f3ff}, {0xe0020, 0xe007f}, {0xe0100, 0xe01ef},
        };
        // Adding or removing a range stops the build until this count is changed with it.
        static_assert(sizeof(kGraphemeExtend) / sizeof(kGraphemeExtend[0]) == 36);

        // One entry for each hundred from 100 to 900, indexed by FontWeightSuffix, so order and
        // number must stay as they are.
        const char* const kWeightSuffixes[] = {" Thin", " ExtraLight", " Light", "", " Medium", " SemiBold", " Bold", " ExtraBold", " Black"};
    } // namespace

    bool IsUtf8Continuation(u8 byte) { return (byte & 0xc0) == 0x80; }

    // Counts the bytes that begin a code point: a two-byte letter adds 1, and a stray continuation
    // byte adds nothing.
    usize Utf8CountCodepoints(core::StringView text)
    {
        usize n = 0;
        for (char c : text)
            n += !IsUtf8Continuation(static_cast<u8>(c));
        return n;
    }

    // Yields one entry more than there are code points, the last being the end, so entry i + 1
    // always closes code point i. An "a" followed by a two-byte letter with base 10 gives 10, 11,
    // 13; empty text gives just the base.
    core::Array<u64>& Utf8CodepointOffsets(core::StringView text, u64 base, core::Array<u64>& out)
    {
        out.Clear();
        for (usize i = 0; i < text.Size(); ++i)
            if (!IsUtf8Continuation(static_cast<u8>(text[i])))
                out.PushBack(base + i);
        out.PushBack(base + text.Size());
        return out;
    }

    u32 Utf8DecodeNext(core::StringView text, usize& position) { return NextCodepoint(text, position); }

    u32 Utf8DecodeAt(core::StringView text, usize position, usize& next)
    {
        next = position;
        return NextCodepoint(text, next);
    }

    // From inside a code point this goes to the start of the following one; at or past the end it
    // returns the size.
    usize Utf8NextCodepointStart(core::StringView text, usize position)
    {
        if (position >= text.Size())
            return text.Size();
        usize p = position + 1;
        while (p < text.Size() && IsUtf8Continuation(static_cast<u8>(text[p])))
            ++p;
        return p;
    }

    // Positions past the end count as the end. For a two-byte letter at bytes 1 and 2, both
    // position 3 and position 2 lead back to 1.
    usize Utf8PrevCodepointStart(core::StringView text, usize position)
    {
        if (position == 0 || text.IsEmpty())
            return 0;
        usize p = (position < text.Size() ? position : text.Size()) - 1;
        while (p > 0 && IsUtf8Continuation(static_cast<u8>(text[p])))
            --p;
        return p;
    }

    // At position 0 of a text that is not empty this decodes the first code point, not a previous
    // one, so the callers here rule out position 0 first.
    u32 Utf8PrevCodepoint(core::StringView text, usize position, usize& start)
    {
        start = Utf8PrevCodepointStart(text, position);
        if (text.IsEmpty())
            return 0;
        usize next = start;
        return NextCodepoint(text, next);
    }

    bool InRanges(u32 codepoint, const CodepointRange* ranges, usize count)
    {
        for (usize i = 0; i < count; ++i)
            if (codepoint >= ranges[i].first && codepoint <= ranges[i].last)
                return true;
        return false;
    }

    bool IsGraphemeExtend(u32 codepoint)
    {
        // 0x300 is the lowest entry of the table, so common Latin text skips the linear scan. A
        // lower range added to the table would need this limit lowered too.
        return codepoint >= 0x300 && InRanges(codepoint, kGraphemeExtend, sizeof(kGraphemeExtend) / sizeof(kGraphemeExtend[0]));
    }

    bool IsRegionalIndicator(u32 codepoint) { return codepoint >= 0x1f1e6 && codepoint <= 0x1f1ff; }

    namespace
    {
        // Regional indicators that end at position, counted back to the start of their run.
        usize IndicatorsEndingAt(core::StringView text, usize position)
        {
            usize count = 0;
            usize at = position < text.Size() ? position : text.Size();
            while (at > 0)
            {
                usize s = 0;
                if (!IsRegionalIndicator(Utf8PrevCodepoint(text, at, s)))
                    break;
                ++count;
                at = s;
            }
            return count;
        }

        // Steps 3 to 9 of the boundary rule between p and c, given the indicators that end before c.
        bool BoundaryBetween(u32 p, u32 c, usize indicatorsBefore)
        {
            // The order of the tests matters. Line breaks come before the extend test, so a
            // combining mark after a newline starts its own cluster, while "\r\n" stays together.
            if (p == '\r')
                return c != '\n';
            if (p == '\n' || c == '\r' || c == '\n')
                return true;
            if (c > 0x2ff && IsGraphemeExtend(c))
                return false;
            if (c == 0x200d)
                return false;
            // After a joiner only an ASCII character starts a new cluster, which keeps joined
            // emoji sequences whole.
            if (p == 0x200d)
                return c <= 0x7f;
            // The count includes p. In four indicators A B C D it is 1 before B, 2 before C and 3
            // before D, so the one break falls before C and leaves two pairs.
            if (IsRegionalIndicator(p) && IsRegionalIndicator(c))
                return indicatorsBefore % 2 == 0;
            return true;
        }
    } // namespace

    bool IsGraphemeBoundary(core::StringView text, usize position)
    {
        if (position == 0 || position >= text.Size())
            return true;
        usize next = 0;
        u32 c = Utf8DecodeAt(text, position, next);
        usize start = 0;
        u32 p = Utf8PrevCodepoint(text, position, start);
        // The backward scan costs time in proportion to the run of indicators, so it is made only
        // when the rule will use its result.
        const bool pair = IsRegionalIndicator(p) && IsRegionalIndicator(c);
        return BoundaryBetween(p, c, pair ? IndicatorsEndingAt(text, position) : 0);
    }

    bool GraphemeBoundaryBetween(u32 before, u32 after, usize indicatorsBefore)
    {
        return BoundaryBetween(before, after, indicatorsBefore);
    }

    GraphemeWalker::GraphemeWalker(core::StringView text, usize position)
        : m_text(text), m_position(position < text.Size() ? position : text.Size()), m_indicators(0)
    {
        // Inside a code point the walk starts at the next code point's start, which the first
        // step asks the one-off rule about, with the indicators that end there.
        m_inside = m_position < text.Size() && IsUtf8Continuation(static_cast<u8>(text[m_position]));
        if (m_inside)
            m_position = Utf8NextCodepointStart(text, m_position);
        m_indicators = IndicatorsEndingAt(text, m_position);
    }

    // Returns the next boundary, and the text's size on every call once the end is reached. The
    // indicator count survives between calls, so a long run of flags is not scanned again.
    usize GraphemeWalker::Next()
    {
        const usize size = m_text.Size();
        if (m_inside)
        {
            m_inside = false;
            // For a start inside a code point, the position the constructor moved to may itself be
            // the answer. If it is not a boundary the loop goes on from there.
            if (m_position >= size || IsGraphemeBoundary(m_text, m_position))
                return m_position;
        }
        while (m_position < size)
        {
            usize after = 0;
            const u32 p = Utf8DecodeAt(m_text, m_position, after);
            // Step by code point starts, as the one-off query does, so a lone continuation byte
            // stays inside the code point before it.
            after = Utf8NextCodepointStart(m_text, m_position);
            // Counted before the rule is asked, so that the number includes p; any other code
            // point starts it again at 0.
            m_indicators = IsRegionalIndicator(p) ? m_indicators + 1 : 0;
            m_position = after;
            if (m_position >= size)
                break;
            usize next = 0;
            const u32 c = Utf8DecodeAt(m_text, m_position, next);
            if (BoundaryBetween(p, c, m_indicators))
                return m_position;
        }
        m_position = size;
        return size;
    }

    ReverseGraphemeWalker::ReverseGraphemeWalker(core::StringView text, usize position)
        : m_text(text), m_position(position < text.Size() ? position : text.Size())
    {
    }

    usize ReverseGraphemeWalker::Prev()
    {
        while (m_position > 0)
        {
            m_position = Utf8PrevCodepointStart(m_text, m_position);
            if (m_position == 0 || BoundaryAt(m_position))
                return m_position;
        }
        return 0;
    }

    // The one-off boundary rule, with the run of indicators counted once: between two indicators,
    // the count that ends at the earlier one is one fewer than the count at this position.
    bool ReverseGraphemeWalker::BoundaryAt(usize position)
    {
        usize next = 0;
        const u32 c = Utf8DecodeAt(m_text, position, next);
        usize start = 0;
        const u32 p = Utf8PrevCodepoint(m_text, position, start);
        if (!IsRegionalIndicator(p) || !IsRegionalIndicator(c))
            return BoundaryBetween(p, c, 0);
        // Going back over A B C D at four bytes each, position 12 scans and finds 3, then stores 2
        // for position 8. There the stored 2 is used and gives the boundary, so the run is scanned
        // once and not at every step.
        const usize count = m_countedAt == position ? m_indicators : IndicatorsEndingAt(m_text, position);
        m_indicators = count - 1;
        m_countedAt = start;
        return BoundaryBetween(p, c, count);
    }

    // Builds a new walker for each call, which recounts the indicators before the position. To go
    // through a whole text, keep one GraphemeWalker.
    usize NextGraphemeBoundary(core::StringView text, usize position)
    {
        if (position >= text.Size())
            return text.Size();
        return GraphemeWalker(text, position).Next();
    }

    bool FontHasGlyphs(const FontHandle* handle, core::StringView text)
    {
        if (handle == nullptr || handle->face == nullptr)
            return false;
        // Without an atlas there is nothing to look glyphs up in, and the font is taken to have
        // them. Empty text needs no glyph.
        if (handle->atlas == nullptr || text.IsEmpty())
            return true;
        usize offset = 0;
        while (offset < text.Size())
        {
            i32 glyph = handle->atlas->GlyphIndex(NextCodepoint(text, offset));
            // A glyph index alone does not suffice; the atlas must also have a region for it.
            if (glyph < 1 || !handle->atlas->HasRegion(glyph))
                return false;
        }
        return true;
    }

    core::StringView EllipsisText(const FontHandle* handle)
    {
        static const char kEllipsis[] = "\xE2\x80\xA6";
        // Both strings have static storage, so the returned view outlives the call. A null handle
        // or face leads to the three dots.
        return FontHasGlyphs(handle, kEllipsis) ? core::StringView(kEllipsis) : core::StringView("...");
    }

    f32 EllipsisWidth(const FontHandle* handle)
    {
        if (handle == nullptr || handle->face == nullptr)
            return 0.0f;
        return handle->face->MeasureAdvance(EllipsisText(handle));
    }

    core::StringView FontWeightSuffix(i32 weight)
    {
        // Clamps to 100 to 900, then rounds to the nearest hundred with halves going up: 449 gives
        // 4, 450 gives 5 and so " Medium".
        i32 rounded = ((weight < 100 ? 100 : (weight > 900 ? 900 : weight)) + 50) / 100;
        if (rounded > 9)
            rounded = 9;
        return kWeightSuffixes[rounded - 1];
    }

    // Touches A to Z alone, so the bytes of longer UTF-8 sequences pass through unchanged.
    char AsciiToLower(char code) { return code >= 'A' && code <= 'Z' ? static_cast<char>(code - 'A' + 'a') : code; }

    bool StartsWithIgnoreCase(core::StringView text, core::StringView prefix)
    {
        if (text.Size() < prefix.Size())
            return false;
        for (usize i = 0; i < prefix.Size(); ++i)
            if (AsciiToLower(text[i]) != AsciiToLower(prefix[i]))
                return false;
        return true;
    }

    core::WideString ConcatToString(core::StringView view, const char* suffix)
    {
        core::WideString out(view);
        out.Append(suffix, std::strlen(suffix));
        return out;
    }
    // Replaces count bytes at the given offset and returns how many bytes lie from there to the
    // new end, or 0 if nothing was replaced. Removing bytes up to the end also gives 0. The new
    // bytes must not be a view into the same string, since its contents move before they are
    // copied.
    u64 ReplaceBytes(core::WideString& text, usize at, usize count, core::StringView with)
    {
        const usize size = text.Size();
        // Written as a subtraction because at + count could wrap; the first test keeps size - at
        // from wrapping.
        if (at > size || count > size - at)
            return 0;
        const usize tail = size - at - count;
        if (with.Size() > count)
        {
            // Room first (any bytes: they are overwritten), then the tail moves out of the way.
            const usize grow = with.Size() - count;
            text.Append(with.Data(), grow);
            if (text.Size() != size + grow)
                return 0;
            char* data = text.Data();
            // "abcdef" with 2 bytes at 1 replaced by "WXYZ" grows by 2; "def" moves from 3 to 5,
            // giving "aWXYZdef" and a result of 7. Old and new place overlap, hence memmove. The
            // data pointer is taken after Append, which may have moved the buffer.
            std::memmove(data + at + with.Size(), data + at + count, tail);
            std::memcpy(data + at, with.Data(), with.Size());
        }
        else
        {
            char* data = text.Data();
            if (!with.IsEmpty())
                std::memcpy(data + at, with.Data(), with.Size());
            if (with.Size() < count)
            {
                // The new bytes are no longer than the gap, so copying them first left the tail
                // intact. "abcdef" with 3 bytes at 1 replaced by "X" pulls "ef" from 4 to 2 and is
                // cut to 4 bytes, "aXef".
                std::memmove(data + at + with.Size(), data + at + count, tail);
                // A view of the string's own start: only its size and end mark change.
                text = core::StringView(text.CStr(), size - (count - with.Size()));
            }
        }
        return with.Size() + tail;
    }
} // namespace fonts
