#pragma once
// BlockText: the bytes of a text kept in blocks once edited, so an edit moves the bytes of the
// block it falls in (and renumbers the blocks), wherever the last edit was.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Fonts/BlockArray.h"

namespace fonts
{
    class BlockText
    {
    public:
        // A block of bytes splits in two past this many.
        static constexpr usize kBlockBytes = 16384;

        BlockText() = default;
        explicit BlockText(core::StringView text) { Assign(text); }
        BlockText& operator=(core::StringView text)
        {
            Assign(text);
            return *this;
        }

        // The text becomes these bytes, held in one piece until the first edit.
        void Assign(core::StringView text);
        usize Size() const { return m_inBlocks ? m_blocks.Size() : m_whole.Size(); }
        bool IsEmpty() const { return Size() == 0; }
        char operator[](usize at) const { return m_inBlocks ? m_blocks[at] : m_whole[at]; }
        // Replaces `count` bytes at `at` by `with` (which may be a view of this text).
        void Replace(usize at, usize count, core::StringView with);
        // The bytes [at, at + count) in one piece: in place when one block holds them, else
        // copied into `scratch`.
        core::StringView Range(usize at, usize count, core::WideString& scratch) const;
        // The whole text in one piece: the blocks are joined into one (once until the next edit).
        core::StringView View() const;
        operator core::StringView() const { return View(); }
        // Bytes moved or copied so far by edits, views and ranges (the text's own work).
        u64 BytesMoved() const { return m_moved + m_blocks.Moved(); }

    private:
        // The text in one piece moved into blocks, for an edit.
        void ToBlocks();

        // The text in one piece (never edited, or viewed since the last edit), or in blocks; one
        // of them holds it at a time. Joining the blocks changes no byte of the text, so views
        // may do it on a const text (one thread at a time: a layout an edit moved is its block's
        // alone).
        mutable core::WideString m_whole;
        mutable BlockArray<char, kBlockBytes> m_blocks;
        mutable bool m_inBlocks = false;
        mutable u64 m_moved = 0;
    };
} // namespace fonts
