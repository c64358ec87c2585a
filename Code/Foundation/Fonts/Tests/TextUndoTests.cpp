#include "Fonts/TextUndo.h"

#include <gtest/gtest.h>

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
