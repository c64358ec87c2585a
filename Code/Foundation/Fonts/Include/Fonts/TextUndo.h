#pragma once
// Undo history of a text editor: steps that keep the changes an edit made (the range replaced,
// what it held and what took its place) with the caret range before and after, on an undo list
// and a redo list that share one count bound and one byte budget. No step holds a copy of the
// whole text, so a long history of small edits costs what the edits changed.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Fonts/BlockText.h"

namespace fonts
{
    // At byte `start`, `removed` gave way to `inserted`; owns both texts.
    struct TextChange
    {
        u64 start = 0;
        core::WideString removed;
        core::WideString inserted;
    };

    // The changes of one undo step in the order they were made, and the caret range before the
    // first and after the last.
    struct TextUndoStep
    {
        core::Array<TextChange> changes;
        u64 caretBefore = 0;
        u64 anchorBefore = 0;
        u64 caretAfter = 0;
        u64 anchorAfter = 0;
        // Text bytes the step's changes hold.
        u64 bytes = 0;
    };

    // Two bounded lists of steps, oldest first; the editor that owns it decides when a step
    // begins. Besides the count limit, the text bytes both lists hold stay within a budget of
    // max(kMinByteBudget, kTextBudgetFactor x the current text): the oldest steps go first, the
    // newest step always stays.
    class TextUndoStack
    {
    public:
        static constexpr u64 kMinByteBudget = u64(16) * 1024 * 1024;
        static constexpr u64 kTextBudgetFactor = 4;
        // A step of this many changes takes no more: the next change opens a step of its own, so
        // one undo rebuilds the text a bounded number of times.
        static constexpr usize kMaxChangesPerStep = 64;

        // Empties the redo list and opens a step from that caret range.
        void Begin(u64 caret, u64 anchor);
        // Adds a change to the newest step (opening one at the change when none is open), the
        // caret range after it and the size of the text it left; a change that continues the
        // step's last one (typing on at its end, deleting on at either edge) joins it, and a step
        // of kMaxChangesPerStep changes is followed by a new one.
        void Record(u64 start, core::StringView removed, core::StringView inserted, u64 caretAfter, u64 anchorAfter,
                    u64 textBytes);
        // Takes the newest step back out of `text` and moves it to the redo list; the caret range
        // before it comes back. False (nothing changed) when there is nothing to undo or the
        // step does not fit the text.
        bool Undo(core::WideString& text, u64* caret, u64* anchor);
        // Makes the newest undone step again; the caret range after it comes back.
        bool Redo(core::WideString& text, u64* caret, u64* anchor);
        // The same in a text kept in blocks: each change moves the bytes of its block.
        bool Undo(BlockText& text, u64* caret, u64* anchor);
        bool Redo(BlockText& text, u64* caret, u64* anchor);
        void Clear();
        // The most steps each list keeps, never below 1; trims lists that hold more.
        void SetLimit(u64 limit);
        u64 Limit() const { return m_limit; }
        usize UndoCount() const { return m_undo.Size(); }
        usize RedoCount() const { return m_redo.Size(); }
        // Text bytes held by both lists.
        u64 HeldBytes() const { return m_bytes; }
        // Bytes of text undos and redos wrote so far (the work they did; the text is edited
        // where it stands, so the bytes after each change only move).
        u64 BytesBuilt() const { return m_built; }
        // The bytes the last successful undo or redo left unchanged: the first `start` and the
        // last `keptTail` of the text; what lies between is what it replaced.
        u64 LastChangeStart() const { return m_lastStart; }
        u64 LastChangeKeptTail() const { return m_lastKeptTail; }
        // The byte budget for a current text of this many bytes.
        static u64 ByteBudget(u64 currentTextBytes);

    private:
        void Add(core::Array<TextUndoStep>& list, TextUndoStep&& step);
        void DropOldest(core::Array<TextUndoStep>& list, u64 keep);
        // Drops the oldest steps, `receiving` first and never its newest, until the held bytes
        // fit the budget.
        void FitBudget(core::Array<TextUndoStep>& receiving, core::Array<TextUndoStep>& other, u64 currentTextBytes);
        template <class Text>
        bool Move(core::Array<TextUndoStep>& from, core::Array<TextUndoStep>& to, bool undo, Text& text, u64* caret,
                  u64* anchor);

        core::Array<TextUndoStep> m_undo;
        core::Array<TextUndoStep> m_redo;
        u64 m_limit = 100;
        u64 m_bytes = 0;
        u64 m_built = 0;
        u64 m_lastStart = 0;
        u64 m_lastKeptTail = 0;
        // The newest undo step takes further changes (Begin opened it and no undo came since).
        bool m_open = false;
    };
} // namespace fonts
