#pragma once
// Undo history of a text editor: whole-text snapshots with the caret range, on an undo list and
// a redo list that share one count bound and one byte budget.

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
    // Besides the count limit, the text bytes both lists hold stay within a budget of
    // max(kMinByteBudget, kTextBudgetFactor x the current text): the oldest steps go first, the
    // newest snapshot always stays.
    class TextUndoStack
    {
    public:
        static constexpr u64 kMinByteBudget = u64(16) * 1024 * 1024;
        static constexpr u64 kTextBudgetFactor = 4;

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
        // Text bytes held by both lists.
        u64 HeldBytes() const { return m_bytes; }
        // The byte budget for a current text of this many bytes.
        static u64 ByteBudget(u64 currentTextBytes);

    private:
        void Add(core::Array<TextUndoSnapshot>& list, TextUndoSnapshot&& snapshot);
        void DropOldest(core::Array<TextUndoSnapshot>& list, u64 keep);
        // Drops the oldest snapshots, `receiving` first and never its newest, until the held
        // bytes fit the budget.
        void FitBudget(core::Array<TextUndoSnapshot>& receiving, core::Array<TextUndoSnapshot>& other,
                       u64 currentTextBytes);
        bool Swap(core::Array<TextUndoSnapshot>& from, core::Array<TextUndoSnapshot>& to,
                  const TextUndoSnapshot& current, TextUndoSnapshot& out);

        core::Array<TextUndoSnapshot> m_undo;
        core::Array<TextUndoSnapshot> m_redo;
        u64 m_limit = 100;
        u64 m_bytes = 0;
    };
} // namespace fonts
