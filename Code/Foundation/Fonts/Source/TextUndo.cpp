#include "Fonts/TextUndo.h"

#include <utility>

namespace fonts
{
    namespace
    {
        TextUndoSnapshot Copy(const TextUndoSnapshot& state)
        {
            TextUndoSnapshot copy;
            copy.text = state.text.View();
            copy.caretStart = state.caretStart;
            copy.caretEnd = state.caretEnd;
            return copy;
        }

        // Removes the first `count` snapshots in one pass.
        u64 RemoveFront(core::Array<TextUndoSnapshot>& list, usize count)
        {
            u64 freed = 0;
            for (usize i = 0; i < count; ++i)
                freed += list[i].text.Size();
            for (usize i = count; i < list.Size(); ++i)
                list[i - count] = std::move(list[i]);
            for (usize i = 0; i < count; ++i)
                list.PopBack();
            return freed;
        }
    } // namespace

    u64 TextUndoStack::ByteBudget(u64 currentTextBytes)
    {
        const u64 scaled = currentTextBytes > ~u64(0) / kTextBudgetFactor ? ~u64(0) : currentTextBytes * kTextBudgetFactor;
        return scaled > kMinByteBudget ? scaled : kMinByteBudget;
    }

    void TextUndoStack::DropOldest(core::Array<TextUndoSnapshot>& list, u64 keep)
    {
        if (list.Size() > keep)
            m_bytes -= RemoveFront(list, usize(list.Size() - keep));
    }

    void TextUndoStack::FitBudget(core::Array<TextUndoSnapshot>& receiving, core::Array<TextUndoSnapshot>& other,
                                  u64 currentTextBytes)
    {
        const u64 budget = ByteBudget(currentTextBytes);
        // Count first, then remove each list's run of oldest snapshots at once.
        usize dropReceiving = 0;
        u64 bytes = m_bytes;
        while (bytes > budget && dropReceiving + 1 < receiving.Size())
            bytes -= receiving[dropReceiving++].text.Size();
        usize dropOther = 0;
        while (bytes > budget && dropOther < other.Size())
            bytes -= other[dropOther++].text.Size();
        if (dropReceiving > 0)
            m_bytes -= RemoveFront(receiving, dropReceiving);
        if (dropOther > 0)
            m_bytes -= RemoveFront(other, dropOther);
    }

    void TextUndoStack::Add(core::Array<TextUndoSnapshot>& list, TextUndoSnapshot&& snapshot)
    {
        // The bound is kept one below the limit before the append, so a full list loses its oldest.
        DropOldest(list, m_limit - 1);
        m_bytes += snapshot.text.Size();
        list.PushBack(std::move(snapshot));
    }

    void TextUndoStack::Push(core::StringView text, u64 caretStart, u64 caretEnd)
    {
        DropOldest(m_redo, 0);
        TextUndoSnapshot snapshot;
        snapshot.text = text;
        snapshot.caretStart = caretStart;
        snapshot.caretEnd = caretEnd;
        Add(m_undo, std::move(snapshot));
        // The pushed state is the text an edit is about to change: the size of the current text.
        FitBudget(m_undo, m_redo, text.Size());
    }

    bool TextUndoStack::Swap(core::Array<TextUndoSnapshot>& from, core::Array<TextUndoSnapshot>& to,
                             const TextUndoSnapshot& current, TextUndoSnapshot& out)
    {
        if (from.IsEmpty())
            return false;
        Add(to, Copy(current));
        m_bytes -= from.Back().text.Size();
        out = std::move(from.Back());
        from.PopBack();
        FitBudget(to, from, out.text.Size() > current.text.Size() ? out.text.Size() : current.text.Size());
        return true;
    }

    bool TextUndoStack::Undo(const TextUndoSnapshot& current, TextUndoSnapshot& out)
    {
        return Swap(m_undo, m_redo, current, out);
    }

    bool TextUndoStack::Redo(const TextUndoSnapshot& current, TextUndoSnapshot& out)
    {
        return Swap(m_redo, m_undo, current, out);
    }

    void TextUndoStack::Clear()
    {
        m_undo.Clear();
        m_redo.Clear();
        m_bytes = 0;
    }

    void TextUndoStack::SetLimit(u64 limit)
    {
        m_limit = limit < 1 ? 1 : limit;
        DropOldest(m_undo, m_limit);
        DropOldest(m_redo, m_limit);
    }
} // namespace fonts
