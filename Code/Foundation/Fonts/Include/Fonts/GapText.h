#pragma once
// GapText: the bytes of a text with a gap where the last edit was, so an edit moves the bytes
// between it and the last edit instead of the text's whole tail.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

namespace fonts
{
    class GapText
    {
    public:
        GapText() = default;
        explicit GapText(core::StringView text) { Assign(text); }
        GapText& operator=(core::StringView text)
        {
            Assign(text);
            return *this;
        }

        // The text becomes these bytes, held in one piece until the first edit.
        void Assign(core::StringView text);
        usize Size() const { return m_bytes.IsEmpty() ? m_whole.Size() : m_bytes.Size() - (m_gapEnd - m_gapStart); }
        bool IsEmpty() const { return Size() == 0; }
        char operator[](usize at) const
        {
            return m_bytes.IsEmpty() ? m_whole[at] : m_bytes[at < m_gapStart ? at : at + (m_gapEnd - m_gapStart)];
        }
        // Replaces `count` bytes at `at` by `with`: the gap moves there first.
        void Replace(usize at, usize count, core::StringView with);
        // The bytes [at, at + count) in one piece: in place when the gap is not among them, else
        // copied into `scratch`. The gap stays where it is.
        core::StringView Range(usize at, usize count, core::WideString& scratch) const;
        // The whole text in one piece: the gap moves to the end (once until the next edit).
        core::StringView View() const;
        operator core::StringView() const { return View(); }
        // Bytes moved or copied so far by edits, views and growth (the text's own work).
        u64 BytesMoved() const { return m_moved; }

    private:
        void MoveGapTo(usize at) const;
        // The whole text copied into a block with a gap at `at`.
        void OpenGapAt(usize at);
        // A new block whose gap takes at least `need` bytes.
        void Grow(usize need);

        // A text never edited (most are laid out and dropped): its bytes alone, a short one
        // without a block of its own. Empty once `m_bytes` holds the text.
        core::WideString m_whole;
        // The text before the gap, the gap, the text after it; moving the gap changes no byte
        // of the text, so views and readers may do it on a const text (one thread at a time:
        // a layout an edit moved is its block's alone).
        mutable core::Array<char> m_bytes;
        mutable usize m_gapStart = 0;
        mutable usize m_gapEnd = 0;
        mutable u64 m_moved = 0;
    };
} // namespace fonts
