/*
 * Drives an undo history through a small editor model and checks that text, caret and step counts
 * come back as expected. Each edit optionally opens a step with the caret from before it, changes
 * the text, then records the removed and inserted pieces with the new caret and text size. Undo
 * and redo write straight into the editor's own text and caret, so the tests compare those with
 * the strings they expect. Two bounds are covered, the number of steps and the bytes held, and
 * then a long run of random edits.
 */
#include "Fonts/TextUndo.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace fonts;

namespace
{
    std::string Str(const core::WideString& s) { return std::string(s.View().Data(), s.View().Size()); }

    // An editor's text with its history: each edit opens a step of its own unless `join` says
    // it continues the last one.
    struct Editor
    {
        core::WideString text;
        TextUndoStack stack;
        u64 caret = 0;
        u64 anchor = 0;

        // The range must lie inside the text: std::string::substr throws if start or start +
        // length is past the end. Begin takes the caret before it moves, since that is what an
        // undo restores; Record comes after the change because it needs the new caret and size.
        // Inserting "b" at 1 in "a" records "" and "b", caret 2, size 2.
        void Edit(u64 start, u64 length, const std::string& with, bool join = false)
        {
            if (!join)
                stack.Begin(caret, anchor);
            const std::string old = Str(text);
            const std::string removed = old.substr(usize(start), usize(length));
            const std::string next = old.substr(0, usize(start)) + with + old.substr(usize(start + length));
            text = core::StringView(next.data(), next.size());
            caret = anchor = start + with.size();
            stack.Record(start, core::StringView(removed.data(), removed.size()), core::StringView(with.data(), with.size()),
                         caret, anchor, text.Size());
        }
        bool Undo() { return stack.Undo(text, &caret, &anchor); }
        bool Redo() { return stack.Redo(text, &caret, &anchor); }
    };

    std::string Name(int i) { return std::to_string(i); }
} // namespace

TEST(TextUndo, HundredAndFirstStepDropsTheOldest)
{
    Editor e;
    EXPECT_EQ(e.stack.Limit(), 100u);
    // Edit i replaces the whole text by the number i, so step 1 turned "" into "1". With that step
    // dropped, a hundred undos stop at "1".
    for (int i = 1; i <= 101; ++i)
        e.Edit(0, e.text.Size(), Name(i));
    EXPECT_EQ(e.stack.UndoCount(), 100u);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(e.Undo());
    EXPECT_EQ(Str(e.text), "1") << "the first step fell out: its text stays";
    EXPECT_FALSE(e.Undo());
    EXPECT_EQ(e.stack.RedoCount(), 100u);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(e.Redo());
    EXPECT_EQ(Str(e.text), "101");
}

TEST(TextUndo, EmptyListsChangeNothingAndRedoRestores)
{
    Editor e;
    e.text = core::StringView("a");
    // A caret outside the one-character text shows up any write by a failed undo or redo.
    e.caret = 7;
    EXPECT_FALSE(e.Undo());
    EXPECT_FALSE(e.Redo());
    EXPECT_EQ(Str(e.text), "a");
    EXPECT_EQ(e.caret, 7u);

    e.text = core::StringView("");
    e.caret = e.anchor = 0;
    e.Edit(0, 0, "a");
    e.Edit(1, 0, "b");
    ASSERT_TRUE(e.Undo());
    EXPECT_EQ(Str(e.text), "a");
    EXPECT_EQ(e.caret, 1u) << "the caret before the step";
    ASSERT_TRUE(e.Redo());
    EXPECT_EQ(Str(e.text), "ab");
    EXPECT_EQ(e.caret, 2u) << "the caret after the step";
    ASSERT_TRUE(e.Undo());
    e.Edit(0, 1, "x");
    EXPECT_EQ(e.stack.RedoCount(), 0u) << "a new step empties the redo list";
    EXPECT_FALSE(e.Redo());
}

TEST(TextUndo, LimitZeroKeepsOnlyTheNewestStep)
{
    Editor e;
    // Inserting at the front gives "43210"; lowering the limit then trims the steps already held,
    // not just later ones.
    for (int i = 0; i < 5; ++i)
        e.Edit(0, 0, Name(i));
    e.stack.SetLimit(0);
    EXPECT_EQ(e.stack.Limit(), 1u);
    EXPECT_EQ(e.stack.UndoCount(), 1u);
    e.Edit(0, 0, "a");
    e.Edit(0, 0, "b");
    EXPECT_EQ(e.stack.UndoCount(), 1u);
    ASSERT_TRUE(e.Undo());
    EXPECT_EQ(Str(e.text), "a43210");
    EXPECT_FALSE(e.Undo());
    // The undone "b" still sits in the redo list here, so clearing has something to drop.
    e.stack.Clear();
    EXPECT_EQ(e.stack.RedoCount(), 0u);
    EXPECT_EQ(e.stack.HeldBytes(), 0u);
}

// Steps hold what their changes replaced and put, never the whole text: the bytes both lists
// hold stay within max(16 MB, 4 x the current text), the oldest steps going first.
TEST(TextUndo, HeldBytesStayWithinTheBudget)
{
    struct Case
    {
        u64 textBytes;
        int steps;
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
        // Each step replaces the whole text by another of the same size: it holds both.
        Editor e;
        e.text = core::WideString(core::StringView(std::string(usize(c.textBytes), 'x').c_str()));
        for (int i = 0; i < c.steps; ++i)
        {
            e.Edit(0, e.text.Size(), std::string(usize(c.textBytes), char('a' + i % 26)));
            ASSERT_LE(e.stack.HeldBytes(), c.budget);
        }
        // A step holds the removed and the inserted text: 16 MB / (2 x 1 MB) = 8 of 40 steps, and
        // 24 MB / (2 x 6 MB) = 2 of 9.
        const u64 fit = c.budget / (2 * c.textBytes);
        EXPECT_EQ(e.stack.UndoCount(), fit) << "as many of the newest steps as fit";
        u64 seen = 0;
        int step = c.steps - 1;
        while (e.Undo())
        {
            // Undoing a step brings back the letter of the one before: after step 39 the text is
            // step 38's, 'a' + 12 = 'm'.
            --step;
            ASSERT_EQ(e.text.View()[0], step >= 0 ? char('a' + step % 26) : 'x');
            ++seen;
            ASSERT_LE(e.stack.HeldBytes(), c.budget);
        }
        EXPECT_EQ(seen, fit);
        EXPECT_LE(e.stack.RedoCount(), fit);
    }

    // Small edits are bounded by the count alone; clearing frees every byte.
    Editor small;
    for (int i = 0; i < 150; ++i)
        small.Edit(0, 0, "abc");
    EXPECT_EQ(small.stack.UndoCount(), 100u);
    EXPECT_EQ(small.stack.HeldBytes(), 300u);
    small.stack.Clear();
    EXPECT_EQ(small.stack.HeldBytes(), 0u);
}

// Changes joined into one step (typing on, deleting backward and forward, edits elsewhere in the
// same step) come back as the text was, in both directions, over random edits.
TEST(TextUndo, StepsOfJoinedAndScatteredChangesUndoAndRedoExactly)
{
    // A fixed seed repeats the same edits on every run.
    std::mt19937 random(3);
    Editor e;
    e.text = core::StringView("the quick brown fox");
    std::vector<std::string> before;
    for (int step = 0; step < 60; ++step)
    {
        before.push_back(Str(e.text));
        const int kind = static_cast<int>(random() % 4);
        const int changes = 1 + static_cast<int>(random() % 6);
        u64 at = e.text.Size() > 0 ? random() % (e.text.Size() + 1) : 0;
        for (int k = 0; k < changes; ++k)
        {
            const bool join = k > 0;
            const u64 size = e.text.Size();
            if (kind == 0) // typing on
            {
                e.Edit(at, 0, std::string(1, char('a' + k)), join);
                at += 1;
            }
            else if (kind == 1 && at > 0) // backspace
            {
                e.Edit(at - 1, 1, "", join);
                at -= 1;
            }
            else if (kind == 2 && at < size) // forward delete
                e.Edit(at, 1, "", join);
            else // anywhere
            {
                const u64 start = size > 0 ? random() % size : 0;
                // The first remainder keeps the range inside the text, the second caps it at three
                // characters: size 10 and start 8 give a length of 0 to 2.
                const u64 length = size > start ? random() % (size - start + 1) % 4 : 0;
                e.Edit(start, length, "<" + std::to_string(k) + ">", join);
                at = e.caret;
            }
        }
    }
    const std::string last = Str(e.text);
    // Sixty steps stay under the limit of 100, so the very first text is reachable. The test
    // decrements i after comparing, which runs the body from 59 down to 0 without unsigned wrap.
    for (usize i = before.size(); i-- > 0;)
    {
        ASSERT_TRUE(e.Undo());
        ASSERT_EQ(Str(e.text), before[i]) << "step " << i;
    }
    EXPECT_FALSE(e.Undo());
    for (usize i = 1; i < before.size(); ++i)
    {
        ASSERT_TRUE(e.Redo());
        ASSERT_EQ(Str(e.text), before[i]) << "step " << i;
    }
    // The last step has no entry in before, so its result is compared with the final text instead.
    ASSERT_TRUE(e.Redo());
    EXPECT_EQ(Str(e.text), last);
}
