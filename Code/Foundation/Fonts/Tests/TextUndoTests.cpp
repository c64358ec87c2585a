#include "Fonts/TextUndo.h"

#include <gtest/gtest.h>

#include <string>

using namespace fonts;

namespace
{
    TextUndoSnapshot State(const char* text, u64 start, u64 end)
    {
        TextUndoSnapshot s;
        s.text = core::StringView(text);
        s.caretStart = start;
        s.caretEnd = end;
        return s;
    }

    core::WideString Name(int i)
    {
        core::WideString s;
        s.AppendDecimal(i32(i));
        return s;
    }
} // namespace

TEST(TextUndo, HundredAndFirstPushDropsTheOldest)
{
    TextUndoStack stack;
    EXPECT_EQ(stack.Limit(), 100u);
    for (int i = 1; i <= 101; ++i)
        stack.Push(Name(i), u64(i), u64(i));
    EXPECT_EQ(stack.UndoCount(), 100u);
    TextUndoSnapshot current = State("now", 0, 0);
    TextUndoSnapshot out;
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_TRUE(stack.Undo(current, out));
        current = out;
    }
    EXPECT_EQ(current.text, "2");
    EXPECT_EQ(current.caretStart, 2u);
    EXPECT_FALSE(stack.Undo(current, out));
    // The redo list is bounded by the same limit: the state before the first undo is the oldest
    // and fell out.
    EXPECT_EQ(stack.RedoCount(), 100u);
}

TEST(TextUndo, EmptyListsChangeNothingAndRedoRestores)
{
    TextUndoStack stack;
    TextUndoSnapshot out = State("untouched", 7, 8);
    EXPECT_FALSE(stack.Undo(State("a", 0, 0), out));
    EXPECT_FALSE(stack.Redo(State("a", 0, 0), out));
    EXPECT_EQ(out.text, "untouched");
    EXPECT_EQ(out.caretEnd, 8u);

    stack.Push("", 0, 0);
    stack.Push("a", 1, 1);
    TextUndoSnapshot current = State("ab", 2, 2);
    ASSERT_TRUE(stack.Undo(current, out));
    EXPECT_EQ(out.text, "a");
    TextUndoSnapshot back;
    ASSERT_TRUE(stack.Redo(out, back));
    EXPECT_EQ(back.text, "ab");
    EXPECT_EQ(back.caretStart, 2u);
    ASSERT_TRUE(stack.Undo(back, out));
    stack.Push("x", 0, 1);
    EXPECT_EQ(stack.RedoCount(), 0u);
    EXPECT_FALSE(stack.Redo(out, back));
}

TEST(TextUndo, LimitZeroKeepsOnlyTheNewestSnapshot)
{
    TextUndoStack stack;
    for (int i = 0; i < 5; ++i)
        stack.Push(Name(i), 0, 0);
    stack.SetLimit(0);
    EXPECT_EQ(stack.Limit(), 1u);
    EXPECT_EQ(stack.UndoCount(), 1u);
    stack.Push("a", 0, 0);
    stack.Push("b", 0, 0);
    EXPECT_EQ(stack.UndoCount(), 1u);
    TextUndoSnapshot out;
    ASSERT_TRUE(stack.Undo(State("c", 0, 0), out));
    EXPECT_EQ(out.text, "b");
    EXPECT_FALSE(stack.Undo(out, out));
    stack.Clear();
    EXPECT_EQ(stack.RedoCount(), 0u);
}

// Every push of a large text copies it whole: the bytes both lists hold stay within
// max(16 MB, 4 x the current text), the oldest steps going first.
TEST(TextUndo, HeldBytesStayWithinTheBudget)
{
    struct Case
    {
        u64 textBytes;
        int pushes;
        u64 budget;
    };
    const u64 mb = 1024 * 1024;
    const Case cases[] = {
        {mb, 40, 16 * mb},     // the 16 MB floor
        {6 * mb, 9, 24 * mb},  // four times the text
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.textBytes);
        EXPECT_EQ(TextUndoStack::ByteBudget(c.textBytes), c.budget);
        TextUndoStack stack;
        std::string text(usize(c.textBytes), 'x');
        for (int i = 0; i < c.pushes; ++i)
        {
            text[0] = char('a' + i % 26);
            stack.Push(core::StringView(text.data(), text.size()), u64(i), u64(i));
            ASSERT_LE(stack.HeldBytes(), c.budget);
        }
        const u64 fit = c.budget / c.textBytes;
        EXPECT_EQ(stack.UndoCount(), fit) << "as many of the newest steps as fit";

        // Undoing walks back through the newest steps; the redo list shares the budget.
        TextUndoSnapshot current;
        current.text = core::StringView(text.data(), text.size());
        TextUndoSnapshot out;
        u64 seen = 0;
        int step = c.pushes - 1;
        while (stack.Undo(current, out))
        {
            EXPECT_EQ(out.caretStart, u64(step));
            EXPECT_EQ(out.text[0], char('a' + step % 26));
            --step;
            ++seen;
            current = std::move(out);
            ASSERT_LE(stack.HeldBytes(), c.budget);
        }
        EXPECT_GE(seen, fit - 1);
        EXPECT_LE(stack.RedoCount(), fit);
    }

    // Small texts are bounded by the count alone; clearing frees every byte.
    TextUndoStack small;
    for (int i = 0; i < 150; ++i)
        small.Push("abc", 0, 0);
    EXPECT_EQ(small.UndoCount(), 100u);
    EXPECT_EQ(small.HeldBytes(), 300u);
    small.Clear();
    EXPECT_EQ(small.HeldBytes(), 0u);
}
