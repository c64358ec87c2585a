/*
 * Finds the row a user means when typing letters over a list. Each call to Find adds the typed
 * text to a buffer that a pause empties, then walks the labels from the current row, wrapping at
 * the end, and compares prefixes through FoldCase. A walk that reaches its row limit gives up and
 * remembers the stretch it covered, so the next key can carry on from there.
 */
#include "Fonts/TextHelpers.h"
#include "Gui/Widgets/Menus.h"

namespace gui
{
    // Maps one code point to its lower case. Latin, Greek and Cyrillic capitals shift by a fixed
    // distance (0xc9 gives 0xe9), while paired letters sit side by side, with the capital even or
    // odd depending on the block.
    u32 FoldCase(u32 c)
    {
        if ((c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7) || (c >= 0x391 && c <= 0x3ab && c != 0x3a2) ||
            (c >= 0x410 && c <= 0x42f))
            return c + 32;
        if (c >= 0x400 && c <= 0x40f)
            return c + 80;
        const bool even = (c & 1u) == 0;
        if ((even && c >= 0x100 && c <= 0x137 && c != 0x130) || (even && c >= 0x14a && c <= 0x177) ||
            (!even && c >= 0x139 && c <= 0x148) || (!even && c >= 0x179 && c <= 0x17e))
            return c + 1;
        if (c == 0x178)
            return 0xff;
        return c;
    }

    bool StartsWithCaseless(core::StringView text, core::StringView prefix)
    {
        usize t = 0;
        usize p = 0;
        while (p < prefix.Size())
        {
            if (t >= text.Size())
                return false;
            if (FoldCase(fonts::Utf8DecodeNext(text, t)) != FoldCase(fonts::Utf8DecodeNext(prefix, p)))
                return false;
        }
        return true;
    }

    i32 TypeAheadBuffer::Find(core::StringView text, f32 time, i32 count, i32 current,
                              const core::Function<core::StringView(i32)>& label)
    {
        if (text.IsEmpty() || count <= 0)
            return -1;
        if (time - m_lastTime > 1.0f)
            m_buffer.Clear();
        m_lastTime = time;
        m_buffer.Append(text);

        core::StringView buffer = m_buffer.View();
        const usize first = fonts::Utf8NextCodepointStart(buffer, 0);
        bool repeated = true;
        for (usize at = first; at < buffer.Size() && repeated; at += first)
            repeated = at + first <= buffer.Size() && buffer.SubStr(at, first) == buffer.SubStr(0, first);
        core::StringView search = buffer;
        i64 start = current;
        // One letter, or the same letter again, steps on to the next match: "aa" searches for "a"
        // after the current row. "ab" starts at the current row, which may still match.
        if (repeated)
        {
            search = buffer.SubStr(0, first);
            start = i64(current) + 1;
        }
        else if (current < 0)
            start = 0;
        // Brings start into 0 to count - 1, even for a negative or outdated current row.
        start = (count + start % count) % count;
        // Rows a search for a prefix of this one looked at already cannot match: they are
        // stepped over, so a long list is searched a bounded stretch per key.
        i64 skipAt = -1, skipLength = 0;
        if (m_searched > 0 && m_searchedCount == count && StartsWithCaseless(search, m_searchedFor.View()))
        {
            skipAt = ((m_searchedFrom - start) % count + count) % count;
            skipLength = m_searched;
        }
        m_searched = 0;
        i64 offset = 0;
        for (i32 asked = 0; offset < count; ++offset)
        {
            if (offset == skipAt)
            {
                // One less than the stretch, because the loop's own increment adds the last step.
                offset += skipLength - 1;
                continue;
            }
            if (asked == kTypeAheadRowsPerKey)
            {
                m_searchedFor = core::WideString(search);
                m_searchedFrom = start;
                m_searched = offset;
                m_searchedCount = count;
                return -1;
            }
            ++asked;
            const i32 index = i32((start + offset) % count);
            if (StartsWithCaseless(label(index), search))
                return index;
        }
        return -1;
    }
} // namespace gui
