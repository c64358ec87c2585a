/*
 * Stores editable text in one of two forms: a single whole string until the first edit, then a
 * buffer with a gap at the edit point. An empty m_bytes marks the first form. Replace opens the
 * gap, moves it to the edit, widens it over the deleted bytes and fills it from the front. Readers
 * get views into the storage, and View may move the gap, so a view must not be kept across an edit
 * or a call to View.
 */
#include "Fonts/GapText.h"

#include <cstring>

namespace fonts
{
    namespace
    {
        // The gap a block gets for edits to grow into: an eighth of the text, so growing (which
        // copies the text once) happens once per eighth of the text inserted.
        usize RoomFor(usize size) { return size / 8 + 64; }
    } // namespace

    void GapText::Assign(core::StringView text)
    {
        m_whole = text;
        m_bytes = core::Array<char>();
        m_gapStart = m_gapEnd = 0;
    }

    // With 800 bytes and at = 100, the buffer gets 800 + 164 = 964 bytes; the gap runs from 100 to
    // 964 - 700 = 264.
    void GapText::OpenGapAt(usize at)
    {
        const core::StringView whole = m_whole.View();
        m_bytes.Resize(whole.Size() + RoomFor(whole.Size()));
        if (at != 0)
            std::memcpy(m_bytes.Data(), whole.Data(), at);
        m_gapStart = at;
        m_gapEnd = m_bytes.Size() - (whole.Size() - at);
        if (whole.Size() != at)
            std::memcpy(m_bytes.Data() + m_gapEnd, whole.Data() + at, whole.Size() - at);
        m_moved += whole.Size();
        m_whole = core::WideString();
    }

    void GapText::MoveGapTo(usize at) const
    {
        const usize gap = m_gapEnd - m_gapStart;
        char* bytes = m_bytes.Data();
        if (at < m_gapStart)
        {
            // The source and target overlap when the distance moved exceeds the gap, hence
            // memmove.
            std::memmove(bytes + at + gap, bytes + at, m_gapStart - at);
            m_moved += m_gapStart - at;
        }
        else if (at > m_gapStart)
        {
            std::memmove(bytes + m_gapStart, bytes + m_gapEnd, at - m_gapStart);
            m_moved += at - m_gapStart;
        }
        m_gapStart = at;
        m_gapEnd = at + gap;
    }

    // Keeps the gap's start and puts the tail at the end of the new buffer, so the gap becomes
    // need plus the spare room.
    void GapText::Grow(usize need)
    {
        const usize size = Size();
        const usize after = m_bytes.Size() - m_gapEnd;
        core::Array<char> bytes;
        bytes.Resize(size + need + RoomFor(size));
        if (m_gapStart != 0)
            std::memcpy(bytes.Data(), m_bytes.Data(), m_gapStart);
        if (after != 0)
            std::memcpy(bytes.Data() + bytes.Size() - after, m_bytes.Data() + m_gapEnd, after);
        m_moved += size;
        m_bytes = static_cast<core::Array<char>&&>(bytes);
        m_gapEnd = m_bytes.Size() - after;
    }

    void GapText::Replace(usize at, usize count, core::StringView with)
    {
        // Bytes of this text (a view a reader took) would move under the copy: copy them first.
        const char* bytes = m_bytes.IsEmpty() ? m_whole.CStr() : m_bytes.Data();
        const usize held = m_bytes.IsEmpty() ? m_whole.Size() : m_bytes.Size();
        if (!with.IsEmpty() && with.Data() >= bytes && with.Data() < bytes + held)
        {
            const core::WideString own(with);
            Replace(at, count, own.View());
            return;
        }
        if (m_bytes.IsEmpty())
            OpenGapAt(at);
        MoveGapTo(at);
        // Deletion is just widening the gap, so at + count must not pass the end of the text. The
        // deleted bytes also become room for the new ones.
        m_gapEnd += count;
        if (with.Size() > m_gapEnd - m_gapStart)
            Grow(with.Size());
        if (!with.IsEmpty())
            std::memcpy(m_bytes.Data() + m_gapStart, with.Data(), with.Size());
        m_gapStart += with.Size();
    }

    core::StringView GapText::Range(usize at, usize count, core::WideString& scratch) const
    {
        if (count == 0)
            return core::StringView();
        if (m_bytes.IsEmpty())
            return m_whole.View().SubStr(at, count);
        const char* bytes = m_bytes.Data();
        if (at + count <= m_gapStart)
            return core::StringView(bytes + at, count);
        if (at >= m_gapStart)
            return core::StringView(bytes + at + (m_gapEnd - m_gapStart), count);
        // The range straddles the gap, so its two pieces are joined in scratch, and the view lasts
        // only as long as scratch is unchanged.
        scratch = core::StringView(bytes + at, m_gapStart - at);
        scratch.Append(core::StringView(bytes + m_gapEnd, count - (m_gapStart - at)));
        m_moved += count;
        return scratch.View();
    }

    core::StringView GapText::View() const
    {
        if (m_bytes.IsEmpty())
            return m_whole.View();
        // With the gap at the end, the text is one contiguous block.
        MoveGapTo(Size());
        return core::StringView(m_bytes.Data(), m_gapStart);
    }
} // namespace fonts
