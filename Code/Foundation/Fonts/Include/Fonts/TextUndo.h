#pragma once
// Undo history of a text editor: whole-text snapshots with the caret range, on an undo list and
// a redo list that share one bound.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

namespace fonts
{
    // The edited text and its caret range in bytes; owns its text.
    struct TextUndoSnapshot
    {
        core::WideString text;
        u64 caretStart = 0;
        u64 caretEnd = 0;
    };

    // Two bounded lists of snapshots, oldest first; the editor that owns it decides when to push.
    class TextUndoStack
    {
    public:
        // Empties the redo list, then records the state an edit is about to change.
        void Push(core::StringView text, u64 caretStart, u64 caretEnd);
        // Moves the newest undo snapshot into `out` and the current state onto the redo list;
        // false (nothing changed) when there is nothing to undo.
        bool Undo(const TextUndoSnapshot& current, TextUndoSnapshot& out);
        // The same with the two lists exchanged.
        bool Redo(const TextUndoSnapshot& current, TextUndoSnapshot& out);
        void Clear();
        // The most snapshots each list keeps, never below 1; trims lists that hold more.
        void SetLimit(u64 limit);
        u64 Limit() const { return m_limit; }
        usize UndoCount() const { return m_undo.Size(); }
        usize RedoCount() const { return m_redo.Size(); }

    private:
        void Add(core::Array<TextUndoSnapshot>& list, TextUndoSnapshot&& snapshot);
        static bool Swap(core::Array<TextUndoSnapshot>& from, core::Array<TextUndoSnapshot>& to, u64 limit,
                         const TextUndoSnapshot& current, TextUndoSnapshot& out);

        core::Array<TextUndoSnapshot> m_undo;
        core::Array<TextUndoSnapshot> m_redo;
        u64 m_limit = 100;
    };
} // namespace fonts
