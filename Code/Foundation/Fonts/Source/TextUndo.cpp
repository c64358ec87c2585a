#include "Fonts/TextUndo.h"

#include <utility>

namespace fonts
{
    namespace
    {
        void DropOldest(core::Array<TextUndoSnapshot>& list, u64 keep)
        {
            while (list.Size() > keep)
                list.RemoveAt(0);
        }

        TextUndoSnapshot Copy(const TextUndoSnapshot& state)
        {
            TextUndoSnapshot copy;
            copy.text = state.text.View();
            copy.caretStart = state.caretStart;
            copy.caretEnd = state.caretEnd;
            return copy;
        }
    } // namespace

    void TextUndoStack::Add(core::Array<TextUndoSnapshot>& list, TextUndoSnapshot&& snapshot)
    {
        // The bound is kept one below the limit before the append, so a full list loses its oldest.
        DropOldest(list, m_limit - 1);
        list.PushBack(std::move(snapshot));
    }

    void TextUndoStack::Push(core::StringView text, u64 caretStart, u64 caretEnd)
    {
        m_redo.Clear();
        TextUndoSnapshot snapshot;
        snapshot.text = text;
        snapshot.caretStart = caretStart;
        snapshot.caretEnd = caretEnd;
        Add(m_undo, std::move(snapshot));
    }

    bool TextUndoStack::Swap(core::Array<TextUndoSnapshot>& from, core::Array<TextUndoSnapshot>& to, u64 limit,
                             const TextUndoSnapshot& current, TextUndoSnapshot& out)
    {
        if (from.IsEmpty())
            return false;
        DropOldest(to, limit - 1);
        to.PushBack(Copy(current));
        out = std::move(from.Back());
        from.PopBack();
        return true;
    }

    bool TextUndoStack::Undo(const TextUndoSnapshot& current, TextUndoSnapshot& out)
    {
        return Swap(m_undo, m_redo, m_limit, current, out);
    }

    bool TextUndoStack::Redo(const TextUndoSnapshot& current, TextUndoSnapshot& out)
    {
        return Swap(m_redo, m_undo, m_limit, current, out);
    }

    void TextUndoStack::Clear()
    {
        m_undo.Clear();
        m_redo.Clear();
    }

    void TextUndoStack::SetLimit(u64 limit)
    {
        m_limit = limit < 1 ? 1 : limit;
        DropOldest(m_undo, m_limit);
        DropOldest(m_redo, m_limit);
    }
} // namespace fonts
