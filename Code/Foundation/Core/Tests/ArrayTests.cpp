/*
 * Exercises core::Array through growth, insertion, removal, copies, moves and failed allocations,
 * then FixedArray and Span in brief. CountingAllocator exposes the requested blocks, which shows
 * the growth rule, and Counted::live shows whether every constructed element was destroyed. Failed
 * checks that the container can survive are caught by RecordingHook; the death tests install no
 * hook and expect the process to stop.
 */
#include "Core/Containers/Array.h"
#include "Core/Containers/FixedArray.h"
#include "Core/Containers/Span.h"
#include "Core/Text/String.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using core::Array;

namespace
{
    // An element with its own move and destructor, counting live instances.
    struct Counted
    {
        // Shared by the whole process, so a test that leaves elements behind would upset the
        // counts of those that follow. That is why the tests compare it with zero once their
        // arrays are gone.
        static inline int live = 0;
        Counted() : value(0) { ++live; }
        Counted(int v) : value(v) { ++live; }
        Counted(const Counted& other) : value(other.value) { ++live; }
        // A moved-from element holds -1 but stays live until its destructor runs. Reading a value
        // after it was moved away therefore shows up as -1 in the comparisons.
        Counted(Counted&& other) noexcept : value(other.value)
        {
            other.value = -1;
            ++live;
        }
        Counted& operator=(const Counted&) = default;
        // Assignment writes to an element that already exists, so the live count stays as it is.
        Counted& operator=(Counted&& other) noexcept
        {
            value = other.value;
            other.value = -1;
            return *this;
        }
        ~Counted() { --live; }
        int value;
    };

    // Turns request sizes in bytes into capacities in elements: 64 bytes of u64 become 8. This
    // gives whole numbers because the array asks for room for its elements and nothing else.
    std::vector<usize> ElementCounts(const coretest::CountingAllocator& allocator, usize elementSize)
    {
        std::vector<usize> counts;
        for (const auto& request : allocator.requests)
            counts.push_back(request.size / elementSize);
        return counts;
    }

    // Needs an element type that converts to int. Counted does not, so tests on it gather the
    // value fields themselves.
    template <class T>
    std::vector<int> Values(const Array<T>& array)
    {
        std::vector<int> values;
        for (const T& element : array)
            values.push_back(static_cast<int>(element));
        return values;
    }
} // namespace

// The first append allocates 8 elements, the ninth finds them full and asks for 16, and the
// seventeenth asks for 32. One live block at the end shows that the two outgrown ones were freed.
TEST(Array, EmplaceDoublesFromEight)
{
    coretest::CountingAllocator allocator;
    Array<u64> array(&allocator);
    EXPECT_TRUE(allocator.requests.empty());
    for (u64 i = 0; i < 17; ++i)
        array.EmplaceBack(i);
    EXPECT_EQ(ElementCounts(allocator, sizeof(u64)), (std::vector<usize>{8, 16, 32}));
    EXPECT_EQ(allocator.requests[0].alignment, alignof(u64));
    EXPECT_EQ(array.Capacity(), 32u);
    EXPECT_EQ(array[16], 16u);
    EXPECT_EQ(allocator.live, 1);
}

// Reserve takes the number as given, without rounding up to the 8 that appending starts from.
// Asking for less than the capacity makes no request.
TEST(Array, ReserveIsExact)
{
    coretest::CountingAllocator allocator;
    Array<int> array(&allocator);
    array.Reserve(5);
    EXPECT_EQ(array.Capacity(), 5u);
    array.Reserve(3);
    EXPECT_EQ(array.Capacity(), 5u);
    EXPECT_EQ(allocator.requests.size(), 1u);
}

TEST(Array, AdoptedBlockGrowsAndIsFreedLikeItsOwn)
{
    coretest::CountingAllocator allocator;
    {
        Array<u64> array(&allocator);
        // The block must come from the array's own allocator, because after Adopt the array frees
        // it there.
        auto* block = static_cast<u64*>(allocator.Allocate(2 * sizeof(u64), alignof(u64)));
        block[0] = 10;
        block[1] = 11;
        array.Adopt(block, 2, 2);
        EXPECT_EQ(array.Size(), 2u);
        EXPECT_EQ(array.Capacity(), 2u);
        array.PushBack(12);
        EXPECT_EQ(Values(array), (std::vector<int>{10, 11, 12}));
        // Growth doubles the adopted capacity of 2 to 4; the start at 8 applies to an array that
        // has no block yet.
        EXPECT_EQ(array.Capacity(), 4u);
        EXPECT_EQ(allocator.live, 1);
    }
    EXPECT_EQ(allocator.live, 0);
}

// Resize allocates the larger of the wanted size and one and a half times the capacity. From 0 to
// 10 gives exactly 10, 11 gives 10 + 5 = 15, and 40 beats 15 + 7 = 22. Shrinking destroys the tail
// but keeps the block, so the capacity stays at 15 with two elements live.
TEST(Array, ResizeGrowsByHalfAndShrinksInPlace)
{
    coretest::CountingAllocator allocator;
    {
        Array<Counted> array(&allocator);
        array.Resize(10);
        EXPECT_EQ(array.Capacity(), 10u);
        EXPECT_EQ(array.Size(), 10u);
        EXPECT_EQ(array[9].value, 0);
        array.Resize(11);
        EXPECT_EQ(array.Capacity(), 15u);
        EXPECT_EQ(Counted::live, 11);
        array.Resize(2);
        EXPECT_EQ(array.Capacity(), 15u);
        EXPECT_EQ(Counted::live, 2);
        array.Resize(40, Counted(7));
        EXPECT_EQ(array.Capacity(), 40u);
        EXPECT_EQ(array[39].value, 7);
    }
    EXPECT_EQ(Counted::live, 0);

    Array<int> zeroed;
    zeroed.Resize(4);
    EXPECT_EQ(Values(zeroed), (std::vector<int>{0, 0, 0, 0}));
}

// A reference into the array points at the old block, which growth gives up, so the value has to
// be secured before that happens. Each mode starts with 8 elements in a capacity of 8 to force the
// growth.
TEST(Array, ArgumentsReferringIntoTheArraySurviveGrowth)
{
    for (int mode = 0; mode < 3; ++mode)
    {
        Array<Counted> array;
        for (int i = 0; i < 8; ++i)
            array.EmplaceBack(i + 10);
        ASSERT_EQ(array.Size(), array.Capacity());
        if (mode == 0)
        {
            array.EmplaceBack(array[0]);
            EXPECT_EQ(array.Back().value, 10);
        }
        else if (mode == 1)
        {
            array.Insert(0, array[2]);
            EXPECT_EQ(array.Front().value, 12);
            // The insert at the front shifted the source from index 2 to 3, where it must still
            // hold its 12, as it was only copied.
            EXPECT_EQ(array[3].value, 12);
        }
        else
        {
            array.Resize(20, array[5]);
            EXPECT_EQ(array[19].value, 15);
        }
    }
    EXPECT_EQ(Counted::live, 0);
}

// Appended copies keep their values whether the room exists, must be grown, or the source is the
// array's own elements that the growth moves; a trivially copyable tail is copied, not built first.
TEST(Array, AppendCopiesKeepsValuesAcrossGrowthAndFromItsOwnElements)
{
    struct Case
    {
        int initial;
        bool ownSource;
    };
    // In order: room to spare (2 + 3 fit in 8), growth from an outside source, growth while
    // reading the array's own block, and its own elements with room left.
    for (Case c : {Case{2, false}, Case{8, false}, Case{8, true}, Case{3, true}})
    {
        Array<Counted> counted;
        Array<int> plain;
        for (int i = 0; i < c.initial; ++i)
        {
            counted.EmplaceBack(i);
            plain.PushBack(i);
        }
        const int outside[3] = {100, 101, 102};
        const Counted outsideCounted[3] = {Counted(100), Counted(101), Counted(102)};
        counted.AppendCopies(c.ownSource ? counted.Data() : outsideCounted, 3);
        plain.AppendCopies(c.ownSource ? plain.Data() : outside, 3);
        std::vector<int> expected;
        for (int i = 0; i < c.initial; ++i)
            expected.push_back(i);
        // With the array as its own source, the tail repeats the first three elements: 0 to 7 is
        // followed by 0, 1, 2.
        for (int i = 0; i < 3; ++i)
            expected.push_back(c.ownSource ? i : 100 + i);
        EXPECT_EQ(Values(plain), expected) << c.initial << " " << c.ownSource;
        std::vector<int> countedValues;
        for (const Counted& element : counted)
            countedValues.push_back(element.value);
        EXPECT_EQ(countedValues, expected) << c.initial << " " << c.ownSource;
        // An empty append accepts a null source and changes nothing.
        plain.AppendCopies(nullptr, 0);
        EXPECT_EQ(plain.Size(), expected.size());
    }
    EXPECT_EQ(Counted::live, 0);
}

// Even though the argument is an rvalue, an element of the array itself must not end up hollowed
// out. The new front is 12, and the source, now at index 3, also reads 12 instead of the -1 of a
// moved-from Counted.
TEST(Array, MovingInsertOfItsOwnElementInsertsTheFormerValue)
{
    for (int extra : {0, 1}) // full (the insert grows) and with room (only shifting)
    {
        Array<Counted> array;
        for (int i = 0; i < 8 - extra; ++i)
            array.EmplaceBack(i + 10);
        array.Insert(0, std::move(array[2]));
        EXPECT_EQ(array.Front().value, 12) << extra;
        EXPECT_EQ(array[3].value, 12) << extra;
        // The start is 8 - extra elements and the insert adds one, hence 9 - extra.
        EXPECT_EQ(array.Size(), 9u - extra);
    }
    EXPECT_EQ(Counted::live, 0);
}

// Insert follows the same growth steps as EmplaceBack. Every value goes in at the front, so the
// order is reversed: the last one, 16, is at index 0 and the first, 0, at index 16.
TEST(Array, InsertDoublesFromEight)
{
    coretest::CountingAllocator allocator;
    Array<u64> array(&allocator);
    for (u64 i = 0; i < 17; ++i)
        array.Insert(0, i);
    EXPECT_EQ(ElementCounts(allocator, sizeof(u64)), (std::vector<usize>{8, 16, 32}));
    EXPECT_EQ(array.Capacity(), 32u);
    EXPECT_EQ(array[0], 16u);
    EXPECT_EQ(array[16], 0u);
}

TEST(Array, InsertRemoveAndSwapRemove)
{
    Array<Counted> array;
    array.Insert(0, Counted(2));
    array.Insert(1, Counted(4)); // index == size appends
    array.Insert(0, Counted(1));
    array.Insert(2, Counted(3));
    std::vector<int> values;
    for (const Counted& c : array)
        values.push_back(c.value);
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 4}));

    // RemoveAt closes the gap by shifting, so the order is kept: 1, 3, 4. The live count of 3
    // shows that the leftover slot at the end was destroyed.
    array.RemoveAt(1);
    EXPECT_EQ(array.Size(), 3u);
    EXPECT_EQ(array[1].value, 3);
    EXPECT_EQ(Counted::live, 3);

    Array<int> abc;
    abc.PushBack(1);
    abc.PushBack(2);
    abc.PushBack(3);
    // RemoveAtSwap fills the gap with the last element, which turns 1, 2, 3 into 3, 2. The second
    // call removes the last element itself, where there is nothing to move in.
    abc.RemoveAtSwap(0);
    EXPECT_EQ(Values(abc), (std::vector<int>{3, 2}));
    abc.RemoveAtSwap(1);
    EXPECT_EQ(Values(abc), (std::vector<int>{3}));
    abc.PopBack();
    EXPECT_TRUE(abc.IsEmpty());
}

// These methods return without acting when their check fails, so the array can be compared
// afterwards. Both removals share one expression, and the recorded function name tells them apart.
TEST(Array, BoundsChecksNameTheirRule)
{
    coretest::RecordingHook hook;
    Array<int> array;
    array.PushBack(1);
    struct Case
    {
        const char* expression;
        const char* function;
        void (*run)(Array<int>&);
    };
    const Case cases[] = {
        {"index < m_size", "RemoveAt", [](Array<int>& a) { a.RemoveAt(a.Size()); }},
        {"index < m_size", "RemoveAtSwap", [](Array<int>& a) { a.RemoveAtSwap(5); }},
    };
    for (const Case& c : cases)
    {
        hook.Clear();
        c.run(array);
        EXPECT_TRUE(hook.SawOnly(c.expression)) << c.function;
        EXPECT_EQ(hook.Records()[0].function, c.function);
        EXPECT_EQ(Values(array), (std::vector<int>{1})); // nothing touched
    }
    Array<int> empty;
    hook.Clear();
    empty.PopBack();
    EXPECT_TRUE(hook.SawOnly("m_size > 0"));
    EXPECT_EQ(hook.Records()[0].function, "PopBack");
}

// Front, Back and operator[] must return a reference, and an empty array has no element to refer
// to, so a failed check cannot simply be skipped.
TEST(ArrayDeathTest, AccessorsThatCannotSkipStop)
{
    Array<int> empty;
    EXPECT_DEATH(empty.Front(), "expression: m_size > 0");
    EXPECT_DEATH(empty.Back(), "expression: m_size > 0");
    // The pattern is a regular expression, so the parentheses and brackets of the report are
    // escaped.
    EXPECT_DEATH(empty[0], "expression: index < m_size\n  message   : \\(none\\)\n.*\n  function  : operator\\[\\]");
    // Insert allows an index equal to the size, which appends. On an empty array, 1 is therefore
    // the first index it refuses.
    EXPECT_DEATH(empty.Insert(1, 5), "expression: index <= m_size");
}

TEST(Array, AllocationFailureLeavesTheArrayAsItWas)
{
    coretest::CountingAllocator allocator;
    coretest::RecordingHook hook;
    Array<int> array(&allocator);
    array.PushBack(1);
    // The first append has already obtained its block of 8, so only the growth attempts below
    // fail.
    allocator.failAll = true;
    array.Reserve(100);
    EXPECT_TRUE(hook.SawOnly("newData != nullptr", "Array allocation failed"));
    EXPECT_EQ(hook.Records()[0].function, "Reserve");
    // Resize has to give up before it changes the size; otherwise the array would claim 50
    // elements in a block of 8.
    array.Resize(50);
    EXPECT_EQ(array.Size(), 1u);
    EXPECT_EQ(array.Capacity(), 8u);
    EXPECT_EQ(array[0], 1);
}

// A copy-constructed array takes the source's allocator and only as much room as its size, 3
// rather than 8. Copy assignment keeps the target's allocator. Both kinds of move take the block
// together with the allocator it came from, since that is where it must be freed.
TEST(Array, CopiesKeepOrTakeAllocatorsAndMovesEmptyTheSource)
{
    coretest::CountingAllocator first;
    coretest::CountingAllocator second;
    Array<int> source(&first);
    for (int i = 0; i < 3; ++i)
        source.PushBack(i);

    Array<int> copy(source);
    EXPECT_EQ(copy.GetAllocator(), &first);
    EXPECT_EQ(copy.Capacity(), 3u); // exact
    EXPECT_EQ(Values(copy), (std::vector<int>{0, 1, 2}));

    Array<int> target(&second);
    target = source;
    EXPECT_EQ(target.GetAllocator(), &second);
    EXPECT_EQ(second.requests.size(), 1u);

    Array<int> moved(std::move(source));
    EXPECT_EQ(moved.GetAllocator(), &first);
    EXPECT_EQ(source.Size(), 0u);
    EXPECT_EQ(source.Capacity(), 0u);
    EXPECT_EQ(source.Data(), nullptr);
    EXPECT_EQ(source.GetAllocator(), &first);
    // The moved-from array kept its allocator, so it can allocate a new block.
    source.PushBack(9); // reusable
    EXPECT_EQ(source[0], 9);

    target = std::move(moved);
    EXPECT_EQ(target.GetAllocator(), &first);
    // Before taking over the moved block, the target returned its old one to the allocator that
    // had supplied it.
    EXPECT_EQ(second.live, 0);
}

TEST(Array, CopyOfAnArrayOnATaggedAllocatorAllocatesThere)
{
    core::MemoryTag tag = core::RegisterMemoryTag("ArrayCopies");
    core::TaggedAllocator tagged(core::DefaultAllocator(), tag);
    core::MemoryTagRegistry& registry = core::MemoryTagRegistry::Get();
    Array<u32> source(&tagged);
    source.PushBack(1);
    source.PushBack(2);
    ASSERT_EQ(registry.liveAllocations[tag].load(), 1u);

    Array<u32> copy(source);
    EXPECT_EQ(copy.GetAllocator(), &tagged);
    EXPECT_EQ(registry.liveAllocations[tag].load(), 2u);
    // Capacity is booked, not size: 8 elements for the source, grown by PushBack, and 2 for the
    // exact copy, so 10 * 4 = 40 bytes.
    EXPECT_EQ(registry.currentBytes[tag].load(), (8u + 2u) * sizeof(u32));

    coretest::CountingAllocator other;
    Array<u32> target(&other);
    target = source;
    EXPECT_EQ(target.GetAllocator(), &other);
    EXPECT_EQ(other.live, 1);
    // The assignment allocated from the target's own allocator, so the tag still counts only the
    // source and the copy.
    EXPECT_EQ(registry.liveAllocations[tag].load(), 2u);
}

// The storage cannot grow, so a ninth Add is reported and dropped, leaving the last stored element
// as it was.
TEST(FixedArray, AddsUpToItsCapacity)
{
    core::FixedArray<int, 8> fixed;
    for (int i = 0; i < 8; ++i)
        fixed.Add(i);
    coretest::RecordingHook hook;
    fixed.Add(99);
    EXPECT_TRUE(hook.SawOnly("count < Capacity"));
    EXPECT_EQ(hook.Records()[0].function, "Add");
    EXPECT_EQ(fixed.Size(), 8u);
    EXPECT_EQ(fixed[7], 7);
}

// A range may end exactly at the end of the span: 2 + 3 = 5 passes for five elements. 3 + 3 = 6
// does not, and yields an empty span instead of a shortened one.
TEST(Span, SubSpanChecksItsRange)
{
    int values[5] = {0, 1, 2, 3, 4};
    core::Span<int> span(values);
    core::Span<int> tail = span.SubSpan(2, 3);
    EXPECT_EQ(tail.Size(), 3u);
    EXPECT_EQ(tail[0], 2);
    EXPECT_EQ(tail[2], 4);

    coretest::RecordingHook hook;
    core::Span<int> bad = span.SubSpan(3, 3);
    EXPECT_TRUE(hook.SawOnly("offset + count <= m_size"));
    EXPECT_EQ(hook.Records()[0].function, "SubSpan");
    EXPECT_TRUE(bad.IsEmpty());
}

// Indexing returns a reference, so it has no empty result to fall back on as SubSpan does. Index 2
// is the first one past two elements.
TEST(SpanDeathTest, IndexPastTheEndStops)
{
    int values[2] = {1, 2};
    core::Span<int> span(values);
    EXPECT_DEATH(span[2], "expression: index < m_size");
}
