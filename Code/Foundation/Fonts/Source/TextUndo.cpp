/*
 * Keeps an undo list and a redo list of steps, newest at the back; a step holds byte changes plus
 * the caret and anchor before and after them. Begin opens a step, and Record adds edits to it and
 * empties the redo list. Undo and Redo both go through Move, which replays the last step into the
 * text and hands it to the opposite list. Both lists share one running total, m_bytes, so code
 * that adds or drops a step must adjust it. Old steps fall off when a list reaches m_limit or the
 * total exceeds a budget that grows with the text.
 */
#include "Fonts/TextUndo.h"

#include "Fonts/TextHelpers.h"

#include <utility>

namespace fonts
{
    namespace
    {
        // Removes the first `count` steps in one pass.
        u64 RemoveFront(core::Array<TextUndoStep>& list, usize count)
        {
            // Needs count <= list.Size(). The survivors slide down in order: with 5 steps and
            // count 2, steps 2, 3, 4 land in slots 0, 1, 2 and the last two slots are popped.
            u64 freed = 0;
            for (usize i = 0; i < count; ++i)
                freed += list[i].bytes;
            for (usize i = count; i < list.Size(); ++i)
                list[i - count] = std::move(list[i]);
            for (usize i = 0; i < count; ++i)
                list.PopBack();
            return freed;
        }

        // The two overloads give Move one call that works for either text type.
        void ReplaceIn(core::WideString& text, usize at, usize count, core::StringView with)
        {
            ReplaceBytes(text, at, count, with);
        }

        void ReplaceIn(BlockText& text, usize at, usize count, core::StringView with) { text.Replace(at, count, with); }
    } // namespace

    u64 TextUndoStack::ByteBudget(u64 currentTextBytes)
    {
        // Testing by division first makes a product that would overflow u64 saturate at the
        // maximum instead of wrapping to a small budget.
        const u64 scaled = currentTextBytes > ~u64(0) / kTextBudgetFactor ? ~u64(0) : currentTextBytes * kTextBudgetFactor;
        return scaled > kMinByteBudget ? scaled : kMinByteBudget;
    }

    void TextUndoStack::DropOldest(core::Array<TextUndoStep>& list, u64 keep)
    {
        if (list.Size() > keep)
            m_bytes -= RemoveFront(list, usize(list.Size() - keep));
    }

    // The newest step of the receiving list survives even when it alone exceeds the budget, while
    // the other list may be emptied. With budget 100, receiving steps of 60 and 50 and another of
    // 30, the total 140 drops to 80 after the 60 goes, and the loops stop.
    void TextUndoStack::FitBudget(core::Array<TextUndoStep>& receiving, core::Array<TextUndoStep>& other,
                                  u64 currentTextBytes)
    {
        const u64 budget = ByteBudget(currentTextBytes);
        // Count first, then remove each list's run of oldest steps at once.
        usize dropReceiving = 0;
        u64 bytes = m_bytes;
        while (bytes > budget && dropReceiving + 1 < receiving.Size())
            bytes -= receiving[dropReceiving++].bytes;
        usize dropOther = 0;
        while (bytes > budget && dropOther < other.Size())
            bytes -= other[dropOther++].bytes;
        if (dropReceiving > 0)
            m_bytes -= RemoveFront(receiving, dropReceiving);
        if (dropOther > 0)
            m_bytes -= RemoveFront(other, dropOther);
    }

    void TextUndoStack::Add(core::Array<TextUndoStep>& list, TextUndoStep&& step)
    {
        // The bound is kept one below the limit before the append, so a full list loses its oldest.
        DropOldest(list, m_limit - 1);
        m_bytes += step.bytes;
        list.PushBack(std::move(step));
    }

    void TextUndoStack::Begin(u64 caret, u64 anchor)
    {
        DropOldest(m_redo, 0);
        TextUndoStep step;
        // Before and after start out equal, so a step that never gets a change still restores a
        // valid caret. Record later moves only the after pair.
        step.caretBefore = step.caretAfter = caret;
        step.anchorBefore = step.anchorAfter = anchor;
        Add(m_undo, std::move(step));
        m_open = true;
    }

    void TextUndoStack::Record(u64 start, core::StringView removed, core::StringView inserted, u64 caretAfter,
                               u64 anchorAfter, u64 textBytes)
    {
        // A full step is continued by a new one that starts at the caret where the full one ended,
        // so a very long edit takes several undos.
        if (!m_open || m_undo.IsEmpty())
            Begin(start, start);
        else if (m_undo.Back().changes.Size() >= kMaxChangesPerStep)
            Begin(m_undo.Back().caretAfter, m_undo.Back().anchorAfter);
        DropOldest(m_redo, 0);
        // Taken only after the possible Begin calls, because appending to m_undo can move its
        // elements.
        TextUndoStep& step = m_undo.Back();
        step.caretAfter = caretAfter;
        step.anchorAfter = anchorAfter;
        TextChange* last = step.changes.IsEmpty() ? nullptr : &step.changes.Back();
        // A run of typing stays one change: after "abc" inserted at 5, the next insertion at 8
        // extends it.
        if (last != nullptr && removed.IsEmpty() && start == last->start + last->inserted.Size())
            last->inserted.Append(inserted); // typing on
        else if (last != nullptr && inserted.IsEmpty() && last->inserted.IsEmpty() && start == last->start)
            last->removed.Append(removed); // deleting forward
        else if (last != nullptr && inserted.IsEmpty() && last->inserted.IsEmpty() && start + removed.Size() == last->start)
        {
            // Deleting backward: the new bytes go before the ones already removed.
            core::WideString joined(removed);
            // With "f" removed at 5 and then "e" at 4, 4 + 1 equals 5, so the change becomes "ef"
            // removed at 4.
            joined.Append(last->removed.View());
            last->removed = std::move(joined);
            last->start = start;
        }
        else
        {
            // The start counts in the text as left by the earlier changes of the step, so the
            // changes are only valid when replayed in sequence.
            TextChange change;
            change.start = start;
            change.removed = removed;
            change.inserted = inserted;
            step.changes.PushBack(std::move(change));
        }
        const u64 added = removed.Size() + inserted.Size();
        step.bytes += added;
        m_bytes += added;
        FitBudget(m_undo, m_redo, textBytes);
    }

    // Returns false, with the text, both lists and the caret outputs untouched, when there is no
    // step or the step does not fit the text.
    template <class Text>
    bool TextUndoStack::Move(core::Array<TextUndoStep>& from, core::Array<TextUndoStep>& to, bool undo, Text& text,
                             u64* caret, u64* anchor)
    {
        if (from.IsEmpty())
            return false;
        TextUndoStep& step = from.Back();
        const usize count = step.changes.Size();
        // Every change must fit the text as the ones before it leave it; checked on the sizes
        // alone first, so a step that does not fit changes nothing.
        u64 size = text.Size();
        for (usize k = 0; k < count; ++k)
        {
            // Undo takes the changes back newest first; redo makes them again in order.
            const TextChange& change = step.changes[undo ? count - 1 - k : k];
            const u64 cut = undo ? change.inserted.Size() : change.removed.Size();
            const u64 put = undo ? change.removed.Size() : change.inserted.Size();
            // Comparing cut with size - start, after start <= size is known, avoids a sum that
            // could wrap.
            if (change.start > size || cut > size - change.start)
                return false;
            size = size - cut + put;
        }
        // The changes are made in the text where it stands: only the bytes after each move.
        u64 lo = ~u64(0), keptTail = ~u64(0);
        for (usize k = 0; k < count; ++k)
        {
            const TextChange& change = step.changes[undo ? count - 1 - k : k];
            const core::StringView put = undo ? change.removed.View() : change.inserted.View();
            const u64 cut = undo ? change.inserted.Size() : change.removed.Size();
            ReplaceIn(text, usize(change.start), usize(cut), put);
            m_built += put.Size();
            lo = change.start < lo ? change.start : lo;
            // Bytes before lo and the last keptTail bytes are the same as before the move. Undoing
            // "abc" typed at 5 in a 10-byte text leaves 7 bytes, so lo is 5 and keptTail is 7 - 5
            // - 0 = 2.
            const u64 after = text.Size() - change.start - put.Size();
            keptTail = after < keptTail ? after : keptTail;
        }
        // A step without changes reports the whole text as kept.
        m_lastStart = count == 0 ? 0 : lo;
        m_lastKeptTail = count == 0 ? text.Size() : keptTail;
        *caret = undo ? step.caretBefore : step.caretAfter;
        *anchor = undo ? step.anchorBefore : step.anchorAfter;
        // The step refers into the from list, so it is moved out before PopBack destroys its slot.
        // Its bytes leave the total here because Add counts them again.
        TextUndoStep moved = std::move(step);
        m_bytes -= moved.bytes;
        from.PopBack();
        Add(to, std::move(moved));
        // Closing the step makes the next Record start a new one instead of extending a step that
        // was just replayed.
        m_open = false;
        FitBudget(to, from, text.Size());
        return true;
    }

    bool TextUndoStack::Undo(core::WideString& text, u64* caret, u64* anchor)
    {
        return Move(m_undo, m_redo, true, text, caret, anchor);
    }

    bool TextUndoStack::Redo(core::WideString& text, u64* caret, u64* anchor)
    {
        return Move(m_redo, m_undo, false, text, caret, anchor);
    }

    bool TextUndoStack::Undo(BlockText& text, u64* caret, u64* anchor) { return Move(m_undo, m_redo, true, text, caret, anchor); }

    bool TextUndoStack::Redo(BlockText& text, u64* caret, u64* anchor) { return Move(m_redo, m_undo, false, text, caret, anchor); }

    void TextUndoStack::Clear()
    {
        m_undo.Clear();
        m_redo.Clear();
        m_bytes = 0;
        m_open = false;
    }

    void TextUndoStack::SetLimit(u64 limit)
    {
        // Add computes m_limit - 1, which would wrap to a huge number at 0 and switch the bound
        // off. The limit applies to each list separately.
        m_limit = limit < 1 ? 1 : limit;
        DropOldest(m_undo, m_limit);
        DropOldest(m_redo, m_limit);
    }
} // namespace fonts
