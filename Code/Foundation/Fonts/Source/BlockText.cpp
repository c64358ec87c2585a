/*
 * Holds a text either as one string or as blocks, with m_inBlocks telling which form is current.
 * The first Replace moves it into blocks, and View joins it again, even through a const object.
 * Range reads from both forms. Alternating Replace and View therefore copies the whole text each
 * time, which m_moved counts.
 */
#include "Fonts/BlockText.h"

#include <algorithm>

namespace fonts
{
    void BlockText::Assign(core::StringView text)
    {
        m_whole = text;
        m_blocks.Clear();
        m_inBlocks = false;
    }

    void BlockText::ToBlocks()
    {
        const core::StringView whole = m_whole.View();
        m_blocks.Clear();
        m_blocks.AppendCopies(core::Span<const char>(whole.Data(), whole.Size()));
        m_moved += whole.Size();
        m_whole = core::WideString();
        m_inBlocks = true;
    }

    void BlockText::Replace(usize at, usize count, core::StringView with)
    {
        // Bytes of this text (a view a reader took) would move under the copy: copy them first.
        const bool own = !with.IsEmpty() && (m_inBlocks ? m_blocks.Holds(with.Data())
                                                        : with.Data() >= m_whole.CStr() && with.Data() < m_whole.CStr() + m_whole.Size());
        if (own)
        {
            // The copy lives outside this text, so the nested call takes the other path and the
            // recursion ends there.
            const core::WideString copy(with);
            Replace(at, count, copy.View());
            return;
        }
        // ToBlocks empties m_whole, so the overlap test has to come before it.
        if (!m_inBlocks)
            ToBlocks();
        m_blocks.SpliceCopies(at, count, core::Span<const char>(with.Data(), with.Size()));
    }

    core::StringView BlockText::Range(usize at, usize count, core::WideString& scratch) const
    {
        if (count == 0)
            return core::StringView();
        if (!m_inBlocks)
            return m_whole.View().SubStr(at, count);
        const core::Span<const char> piece = m_blocks.Piece(at, at + count);
        // A range inside one block is returned in place; only one that crosses blocks is gathered
        // in scratch. The result lasts no longer than the storage it points into.
        if (piece.Size() == count)
            return core::StringView(piece.Data(), count);
        scratch = core::StringView();
        const usize end = std::min(at + count, m_blocks.Size());
        for (usize from = at; from < end;)
        {
            const core::Span<const char> part = m_blocks.Piece(from, end);
            scratch.Append(core::StringView(part.Data(), part.Size()));
            // A piece may stop at a block's end, so the next one starts where it stopped.
            from += part.Size();
        }
        m_moved += count;
        return scratch.View();
    }

    core::StringView BlockText::View() const
    {
        if (m_inBlocks)
        {
            core::WideString whole;
            whole.Reserve(m_blocks.Size());
            for (usize from = 0; from < m_blocks.Size();)
            {
                const core::Span<const char> part = m_blocks.Piece(from, m_blocks.Size());
                whole.Append(core::StringView(part.Data(), part.Size()));
                from += part.Size();
            }
            m_moved += m_blocks.Size();
            // The blocks go only after their bytes are joined, which ends views into them.
            m_blocks.Clear();
            m_whole = static_cast<core::WideString&&>(whole);
            m_inBlocks = false;
        }
        return m_whole.View();
    }
} // namespace fonts
