// A sequence kept with a gap at its last splice reads as the sequence the splices make, wherever
// the gap stands, and a splice moves the elements between it and the last splice only.

#include "Fonts/GapArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using fonts::GapArray;

namespace
{
    // Every element read by index, by iteration and through the pieces, against the expected.
    void ExpectReads(const GapArray<std::string>& array, const std::vector<std::string>& expected)
    {
        ASSERT_EQ(array.Size(), expected.size());
        for (usize i = 0; i < expected.size(); ++i)
        {
            ASSERT_EQ(array[i], expected[i]) << "element " << i;
            ASSERT_EQ(array.IndexOf(array[i]), i);
        }
        usize at = 0;
        for (const std::string& element : array)
            ASSERT_EQ(element, expected[at++]);
        for (usize from = 0; from <= expected.size(); from += 3)
        {
            usize pieces = 0;
            for (usize i = from; i < expected.size(); ++pieces)
            {
                const core::Span<const std::string> piece = array.Piece(i, expected.size());
                ASSERT_GT(piece.Size(), 0u);
                for (usize k = 0; k < piece.Size(); ++k)
                    ASSERT_EQ(piece[k], expected[i + k]);
                i += piece.Size();
            }
            EXPECT_LE(pieces, 2u);
        }
    }

    core::Array<std::string> Elements(std::initializer_list<const char*> names)
    {
        core::Array<std::string> out;
        for (const char* name : names)
            out.PushBack(name);
        return out;
    }
} // namespace

TEST(GapArray, SplicesAnywhereReadAsTheSplicedSequence)
{
    struct Splice
    {
        const char* name;
        usize at;
        usize count;
        std::initializer_list<const char*> with;
    };
    const Splice splices[] = {
        {"more in the middle", 3, 1, {"x", "y", "z"}},
        {"as many in place", 4, 2, {"p", "q"}},
        {"fewer before the gap", 1, 2, {"r"}},
        {"removed at the end", 7, 2, {}},
        {"added at the start", 0, 0, {"s", "t"}},
        {"added at the end", 9, 0, {"u"}},
        {"everything replaced", 0, 10, {"v", "w"}},
        {"all removed", 0, 2, {}},
        {"added to nothing", 0, 0, {"a", "b", "c"}},
    };
    GapArray<std::string> array;
    std::vector<std::string> model;
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"})
    {
        array.PushBack(std::string(name));
        model.push_back(name);
    }
    for (const Splice& s : splices)
    {
        SCOPED_TRACE(s.name);
        core::Array<std::string> with = Elements(s.with);
        array.Splice(s.at, s.count, with);
        model.erase(model.begin() + long(s.at), model.begin() + long(s.at + s.count));
        model.insert(model.begin() + long(s.at), s.with.begin(), s.with.end());
        ExpectReads(array, model);
        // A copy reads the same, and a push or pop after a splice goes to the end.
        GapArray<std::string> copy = array;
        copy.PushBack(std::string("end"));
        std::vector<std::string> pushed = model;
        pushed.push_back("end");
        ExpectReads(copy, pushed);
        copy.PopBack();
        ExpectReads(copy, model);
    }
}

TEST(GapArray, ASpliceMovesTheElementsBetweenItAndTheLastOne)
{
    GapArray<std::string> array;
    for (int i = 0; i < 1000; ++i)
        array.PushBack(std::to_string(i));
    core::Array<std::string> one = Elements({"x"});
    array.Splice(500, 0, one);
    EXPECT_EQ(array.Moved(), 1000u) << "the first insertion makes the gap: every element moves once";
    struct Step
    {
        usize at;
        usize count;
        usize put;
        u64 moved;
    };
    // Where the last splice left the gap (after its elements), what each splice moves.
    const Step steps[] = {{501, 0, 1, 0}, {502, 1, 0, 1}, {480, 0, 2, 22}, {490, 3, 0, 11}, {700, 2, 2, 0}, {490, 1, 1, 0}};
    for (const Step& s : steps)
    {
        const u64 before = array.Moved();
        core::Array<std::string> with;
        for (usize i = 0; i < s.put; ++i)
            with.PushBack("n");
        array.Splice(s.at, s.count, with);
        EXPECT_EQ(array.Moved() - before, s.moved) << s.at << " " << s.count << " " << s.put;
    }
}
