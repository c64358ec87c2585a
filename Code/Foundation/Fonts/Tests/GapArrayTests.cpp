// A sequence kept with a gap at its last splice reads as the sequence the splices make, wherever
// the gap stands, and a splice moves the elements between it and the last splice only.

#include "Fonts/GapArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using fonts::GapArray;

namespace
{
    // An element owning a block, moved as bytes: a slot left behind that kept its bytes would free
    // the block twice, one written over that owned one would leak it (the sanitizers tell).
    struct Owning
    {
        core::Array<int> values;
    };
} // namespace

template <>
inline constexpr bool fonts::kGapMovesBytes<Owning> = true;

namespace
{
    static_assert(!fonts::kGapMovesBytes<std::string> && fonts::kGapMovesBytes<u64>);

    // The three ways elements move: one by one (strings), as bytes of trivially copyable values,
    // as bytes of owning elements.
    std::string Make(std::string*, int value) { return std::to_string(value); }
    int Read(const std::string& element) { return std::stoi(element); }
    u64 Make(u64*, int value) { return static_cast<u64>(value); }
    int Read(u64 element) { return static_cast<int>(element); }
    Owning Make(Owning*, int value)
    {
        Owning element;
        element.values.PushBack(value);
        element.values.PushBack(-value);
        return element;
    }
    int Read(const Owning& element) { return element.values.Size() == 2 && element.values[1] == -element.values[0] ? element.values[0] : -1; }

    template <class T>
    void ExpectValues(const GapArray<T>& array, const std::vector<int>& expected)
    {
        ASSERT_EQ(array.Size(), expected.size());
        for (usize i = 0; i < expected.size(); ++i)
            ASSERT_EQ(Read(array[i]), expected[i]) << "element " << i;
    }

    // The first splice that adds elements to a thousand pushed ones in a block of `room`: what it
    // moves, then later splices read as the model's.
    struct FirstGrowth
    {
        const char* name;
        usize room;
        usize at;
        usize put;
        // The spare room holds the gap: the elements after it move alone.
        bool fits;
    };

    // Whether the array's block grows where it stands (its allocator grows blocks and its
    // elements move as bytes), so that its first growth moves the elements after the gap alone.
    template <class T>
    void CheckFirstGrowth(const FirstGrowth& row, core::Allocator* allocator, bool blockGrows)
    {
        constexpr usize kCount = 1000;
        GapArray<T> array(allocator);
        array.Reserve(row.room);
        std::vector<int> model;
        for (usize i = 0; i < kCount; ++i)
        {
            array.PushBack(Make(static_cast<T*>(nullptr), static_cast<int>(i)));
            model.push_back(static_cast<int>(i));
        }
        ASSERT_EQ(array.Moved(), 0u);
        auto splice = [&](usize at, usize count, usize put, int first)
        {
            core::Array<T> with;
            for (usize i = 0; i < put; ++i)
            {
                with.PushBack(Make(static_cast<T*>(nullptr), first + static_cast<int>(i)));
                model.insert(model.begin() + long(at + count + i), first + static_cast<int>(i));
            }
            model.erase(model.begin() + long(at), model.begin() + long(at + count));
            array.Splice(at, count, with);
        };
        splice(row.at, 0, row.put, 5000);
        EXPECT_EQ(array.Moved(), row.fits || blockGrows ? kCount - row.at : kCount);
        ExpectValues(array, model);
        // Later splices before, inside and after the grown gap, one more growth among them.
        splice(row.at / 2, 3, 1, 6000);
        splice(model.size() - 5, 2, 0, 0);
        splice(row.at / 3, 0, 400, 7000);
        splice(0, 1, 2, 8000);
        ExpectValues(array, model);
        GapArray<T> copy = array;
        ExpectValues(copy, model);
    }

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

TEST(GapArray, TheFirstGrowthMovesTheElementsAfterTheGapWhenTheBlockHasOrGetsRoom)
{
    // A thousand elements: the first growth's gap takes what is put, 62 and 16 more.
    const FirstGrowth rows[] = {
        {"room for the gap, a key near the end", 1200, 900, 1, true},
        {"room for the gap, a key at the start", 1200, 0, 1, true},
        {"room for the gap, a key at the end", 1200, 1000, 1, true},
        {"room for exactly the gap", 1079, 500, 1, true},
        {"room for a long paste's gap", 1300, 700, 150, true},
        {"no room", 1000, 900, 1, false},
        {"room one short of the gap", 1078, 900, 1, false},
        {"room for the paste, not its gap", 1200, 900, 150, false},
    };
    // The process heap grows blocks; a tagged allocator over it does not (a new block is taken).
    core::Allocator* heap = core::DefaultAllocator();
    core::TaggedAllocator tagged(heap, core::RegisterMemoryTag("GapArrayTests"));
    for (const FirstGrowth& row : rows)
    {
        SCOPED_TRACE(row.name);
        CheckFirstGrowth<std::string>(row, heap, false);
        CheckFirstGrowth<u64>(row, heap, true);
        CheckFirstGrowth<Owning>(row, heap, true);
        CheckFirstGrowth<u64>(row, &tagged, false);
        CheckFirstGrowth<Owning>(row, &tagged, false);
    }
}
