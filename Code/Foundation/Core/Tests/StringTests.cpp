/*
 * Checks WideString, a text that lives inside the object up to 23 characters and on an allocator's
 * heap beyond that, and StringView, the view it is assigned and appended from. CountingAllocator
 * shows how many blocks are requested and how large they are, so growth steps and avoided
 * allocations are tested as well as contents. RecordingHook catches the reports of failed checks,
 * which lets a test go on and verify the fallback result. Much of the code deals with texts that
 * read from their own buffer while it moves or is overwritten.
 */
#include "Core/Text/String.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using core::StringView;
using core::WideString;

namespace
{
    // Lists the requested sizes in the order they were made, so one comparison checks both the
    // number of allocations and the growth steps.
    std::vector<usize> RequestSizes(const coretest::CountingAllocator& allocator)
    {
        std::vector<usize> sizes;
        for (const auto& request : allocator.requests)
            sizes.push_back(request.size);
        return sizes;
    }
} // namespace

TEST(WideString, EmptyIsInline)
{
    WideString s;
    EXPECT_EQ(s.Size(), 0u);
    EXPECT_FALSE(s.IsOnHeap());
    EXPECT_EQ(s.CStr()[0], '\0');
    // 23 characters and their end mark fill 24 bytes, half of the 48-byte object.
    EXPECT_EQ(s.Capacity(), 23u);
    EXPECT_EQ(sizeof(WideString), 48u);
}

TEST(WideString, GrowthSequence)
{
    coretest::CountingAllocator allocator;
    WideString s(&allocator);
    // Fills the inline part exactly, without touching the allocator. The 24th character forces the
    // move to the heap.
    for (int i = 0; i < 23; ++i)
        s.Append("x", 1);
    EXPECT_FALSE(s.IsOnHeap());
    EXPECT_TRUE(allocator.requests.empty());
    s.Append("x", 1);
    EXPECT_TRUE(s.IsOnHeap());
    EXPECT_EQ(s.Capacity(), 48u);
    for (int i = 24; i < 48; ++i)
        s.Append("x", 1);
    // Still the one block after the 48th character; the 49th doubles the capacity to 96.
    EXPECT_EQ(allocator.requests.size(), 1u);
    s.Append("x", 1);
    EXPECT_EQ(s.Capacity(), 96u);
    // A request is one byte larger than the capacity, for the end mark: 48 + 1 and 96 + 1.
    EXPECT_EQ(RequestSizes(allocator), (std::vector<usize>{49, 97}));
    EXPECT_EQ(allocator.requests[0].alignment, 1u);
    // Two blocks were requested but one is live, so growing released the first.
    EXPECT_EQ(allocator.live, 1);
    EXPECT_EQ(s.Size(), 49u);
    EXPECT_EQ(s.CStr()[49], '\0');

    coretest::CountingAllocator once;
    WideString big(&once);
    std::string hundred(100, 'y');
    // A single append beyond the next growth step gets exactly what it needs, 100 and the end
    // mark, whereas the character-by-character append below ends with a capacity of 192.
    big.Append(hundred.data(), hundred.size());
    EXPECT_EQ(big.Capacity(), 100u);
    EXPECT_EQ(RequestSizes(once), (std::vector<usize>{101}));

    coretest::CountingAllocator chars;
    WideString byChars(&chars);
    byChars.AppendChars(hundred.data(), hundred.size()); // one at a time: 48, 96, 192
    EXPECT_EQ(byChars.Capacity(), 192u);
    EXPECT_EQ(byChars, StringView(hundred.data(), hundred.size()));
}

TEST(WideString, ReserveIsExactAndNeverShrinks)
{
    coretest::CountingAllocator allocator;
    WideString s(StringView("abc"), &allocator);
    // Reserve takes the number as given, without rounding up to the 48 that appending would
    // choose.
    s.Reserve(30);
    EXPECT_EQ(s.Capacity(), 30u);
    EXPECT_EQ(RequestSizes(allocator), (std::vector<usize>{31}));
    s.Reserve(10);
    EXPECT_EQ(s.Capacity(), 30u);
    EXPECT_EQ(s, "abc");
    // Clear drops the characters but keeps the heap block for reuse.
    s.Clear();
    EXPECT_TRUE(s.IsOnHeap());
    EXPECT_EQ(s.Size(), 0u);
}

TEST(WideString, AppendingItselfOrItsTail)
{
    WideString s("abcdef");
    s.Append(s.View());
    EXPECT_EQ(s, "abcdefabcdef");
    WideString t("0123456789abcdefghijk"); // 21 characters: the next append moves it to the heap
    // The source pointer leads into the text's own inline buffer, and 21 + 3 = 24 characters no
    // longer fit there. The append has to find the bytes again after the move.
    t.Append(t.CStr() + t.Size() - 3, 3);
    EXPECT_TRUE(t.IsOnHeap());
    EXPECT_EQ(t, "0123456789abcdefghijkijk");
    // Now on the heap, where 24 + 3 characters fit into the 48 available: the same self-append
    // without a move.
    t.Append(t.CStr() + t.Size() - 3, 3);
    EXPECT_EQ(t, "0123456789abcdefghijkijkijk");
    // The first bytes of a text that leaves the inline buffer, and a heap text that outgrows its
    // buffer: the bytes appended are read from where the text lies after the growth.
    WideString head("ABCDEFGHIJKLMNOPQRSTUVW"); // 23 characters, inline
    head.Append(head.CStr(), 4);
    EXPECT_EQ(head, "ABCDEFGHIJKLMNOPQRSTUVWABCD");
    WideString full(std::string(48, 'x').c_str());
    // Marks the first character, so index 48 shows whether the copy began at the start of the
    // text.
    full[0] = 'y';
    // The text must fill its buffer completely; otherwise the append below would not outgrow it
    // and the case would test nothing.
    ASSERT_EQ(full.Capacity(), 48u);
    full.Append(full.View());
    ASSERT_EQ(full.Size(), 96u);
    EXPECT_EQ(full[48], 'y');
    EXPECT_EQ(full[95], 'x');
}

TEST(WideString, AssigningAViewOfItself)
{
    struct Case
    {
        usize offset;
        usize count;
        const char* expected;
    };
    const Case cases[] = {{0, 3, "abc"}, {2, 3, "cde"}, {0, 6, "abcdef"}, {6, 0, ""}};
    for (const Case& c : cases)
    {
        WideString s("abcdef");
        // The view points into s itself. Clearing first would overwrite the bytes about to be
        // copied, and for offset 2, count 3 the source cde overlaps its destination, so the copy
        // must cope with overlap.
        s = s.View().SubStr(c.offset, c.count);
        EXPECT_EQ(s, c.expected) << c.offset << "," << c.count;
        EXPECT_EQ(s.CStr()[s.Size()], '\0');
    }
}

TEST(WideString, AppendingNothingAllocatesNothing)
{
    coretest::CountingAllocator allocator;
    WideString s(&allocator);
    s.Append("", 0);
    s.Append(StringView());
    EXPECT_FALSE(s.IsOnHeap());
    EXPECT_TRUE(allocator.requests.empty());
}

TEST(WideString, MovesHandOverTheBuffer)
{
    coretest::CountingAllocator allocator;
    WideString heap(StringView("this text is longer than twenty-three"), &allocator);
    // Kept to show that the move passes on this very block instead of copying the characters.
    const char* buffer = heap.CStr();
    WideString moved(std::move(heap));
    EXPECT_EQ(moved.CStr(), buffer);
    EXPECT_EQ(moved.GetAllocator(), &allocator);
    // The moved-from string is a valid empty inline text and keeps its allocator, so it can be
    // used again.
    EXPECT_FALSE(heap.IsOnHeap());
    EXPECT_EQ(heap.Size(), 0u);
    EXPECT_EQ(heap.CStr()[0], '\0');
    EXPECT_EQ(heap.GetAllocator(), &allocator);

    WideString small("short");
    // An inline text has no block to hand over, as its characters lie inside the object. They are
    // copied and the source is emptied.
    WideString movedSmall(std::move(small));
    EXPECT_EQ(movedSmall, "short");
    EXPECT_EQ(small.Size(), 0u);

    coretest::CountingAllocator other;
    WideString target(StringView("another text longer than twenty-three"), &other);
    // The target releases its old block to the allocator it came from, then takes over both the
    // block and the allocator of the source, since a block must go back to where it was requested.
    target = std::move(moved);
    EXPECT_EQ(other.live, 0);
    EXPECT_EQ(target.GetAllocator(), &allocator);
    EXPECT_EQ(target.CStr(), buffer);

    WideString copyTarget(&other);
    copyTarget = target; // copy assignment keeps its own allocator
    EXPECT_EQ(copyTarget.GetAllocator(), &other);
    WideString copy(target); // copy construction takes the source's
    EXPECT_EQ(copy.GetAllocator(), &allocator);
    EXPECT_EQ(copy, target);
}

TEST(WideString, CopiesAndAssignmentsAtEverySizeAcrossTheInlineEdge)
{
    // Copy construction, copy assignment and view assignment of texts on either side of every
    // copy width and of the inline capacity, into empty, inline and heap strings: the bytes,
    // the end mark, where the text lives and what was allocated are those of clearing and
    // appending.
    const usize sizes[] = {0, 1, 3, 4, 7, 8, 15, 16, 17, 22, 23, 24, 31, 32, 33, 47, 48, 49, 100};
    for (usize size : sizes)
    {
        std::string text;
        // Runs through the alphabet, so a chunk copied to the wrong place or left out changes the
        // text.
        for (usize i = 0; i < size; ++i)
            text += static_cast<char>('a' + i % 26);
        const StringView view(text.data(), text.size());
        coretest::CountingAllocator source;
        WideString original(view, &source);
        // A heap string holding a short text copies it inline.
        WideString shrunk(StringView("a text that is longer than the inline part"), &source);
        shrunk = view;
        for (const WideString* from : {&original, &shrunk})
        {
            WideString copy(*from);
            EXPECT_EQ(copy, view) << size;
            EXPECT_EQ(copy.CStr()[size], '\0') << size;
            // Where a copy lives depends on its size alone: copying a short text from a heap
            // string gives an inline one.
            EXPECT_EQ(copy.IsOnHeap(), size > WideString::kInlineCapacity) << size;
            EXPECT_EQ(copy.GetAllocator(), &source) << size;
        }
        for (const char* start : {"", "short", "a text that is longer than the inline part, and more"})
        {
            coretest::CountingAllocator target;
            WideString byCopy(StringView(start), &target);
            WideString byView(StringView(start), &target);
            // Read before the assignments, because these may change both the capacity and the
            // place of the text.
            const usize capacity = byCopy.Capacity();
            const bool wasOnHeap = byCopy.IsOnHeap();
            byCopy = original;
            byView = view;
            for (WideString* assigned : {&byCopy, &byView})
            {
                EXPECT_EQ(*assigned, view) << size << " into '" << start << "'";
                EXPECT_EQ(assigned->CStr()[size], '\0') << size;
                EXPECT_EQ(assigned->GetAllocator(), &target) << size;
                // The buffer stays while the text fits; past it the growth rule from empty applies.
                EXPECT_EQ(assigned->Capacity(), size <= capacity ? capacity : WideString::GrownCapacity(capacity, size, false))
                    << size << " into '" << start << "'";
                // A string that was on the heap stays there even when it is assigned an empty
                // text.
                EXPECT_EQ(assigned->IsOnHeap(), wasOnHeap || size > capacity) << size;
            }
        }
        // Comes last because it empties the original, which the loops above still copy from.
        WideString moved(std::move(original));
        EXPECT_EQ(moved, view) << size;
        EXPECT_EQ(moved.CStr()[size], '\0') << size;
        EXPECT_TRUE(original.IsEmpty());
    }
}

TEST(WideString, AllocationFailureKeepsTheText)
{
    coretest::CountingAllocator allocator;
    coretest::RecordingHook hook;
    WideString s(StringView("keep me"), &allocator);
    // Set after construction; the 7 characters lie inline, and appending 40 needs the heap. When
    // that fails the append is dropped whole, with no partial text.
    allocator.failAll = true;
    s.Append("0123456789012345678901234567890123456789", 40);
    EXPECT_TRUE(hook.SawOnly("newData != nullptr", "WideString allocation failed"));
    // Append gets its memory through Reserve, so the report carries that name.
    EXPECT_EQ(hook.Records()[0].function, "Reserve");
    EXPECT_EQ(s, "keep me");
    EXPECT_FALSE(s.IsOnHeap());
}

TEST(WideString, AppendDecimal)
{
    struct Case
    {
        // A plain function pointer, to which lambdas without captures convert; it lets one table
        // hold calls to different overloads.
        void (*append)(WideString&);
        const char* expected;
    };
    // The cases include both ends of the ranges. The lowest i32 has no positive counterpart in its
    // type, so code that simply negated it would overflow; it is written as -2147483647 - 1
    // because 2147483648 does not fit an int. The float must print in its short form, not as
    // 0.100000001.
    const Case cases[] = {
        {[](WideString& s) { s.AppendDecimal(u32{0}); }, "0"},
        {[](WideString& s) { s.AppendDecimal(u32{100}); }, "100"},
        {[](WideString& s) { s.AppendDecimal(u32{4294967295u}); }, "4294967295"},
        {[](WideString& s) { s.AppendDecimal(i32{-2147483647 - 1}); }, "-2147483648"},
        {[](WideString& s) { s.AppendDecimal(u64{18446744073709551615ull}); }, "18446744073709551615"},
        {[](WideString& s) { s.AppendDecimal(i32{7}); }, "7"},
        {[](WideString& s) { s.AppendFloat(0.1f); }, "0.1"},
    };
    for (const Case& c : cases)
    {
        WideString s;
        c.append(s);
        EXPECT_EQ(s, c.expected);
    }
}

TEST(WideString, IndexAndEquality)
{
    WideString s("abc");
    EXPECT_EQ(s[2], 'c');
    EXPECT_TRUE(s == StringView("abc"));
    EXPECT_FALSE(s == StringView("abcd", 4));
    // The view has four characters, the last of them zero. A comparison that stopped at the end
    // mark would wrongly find the two equal.
    EXPECT_FALSE(s == StringView("abc\0", 4));
    coretest::RecordingHook hook;
    // Index 3 equals the size and is out of range. The cast selects the const overload, which
    // reports the failed check and returns a zero character.
    EXPECT_EQ(static_cast<const WideString&>(s)[3], '\0');
    EXPECT_TRUE(hook.SawOnly("index < m_size"));
}

TEST(StringView, SubStrAndTrims)
{
    StringView view("hello world");
    EXPECT_EQ(view.SubStr(6, 5), "world");
    coretest::RecordingHook hook;
    // 7 + 5 = 12 exceeds the 11 characters. The view is not shortened to what is left; the call
    // reports and returns an empty view.
    EXPECT_TRUE(view.SubStr(7, 5).IsEmpty());
    EXPECT_TRUE(hook.SawOnly("offset + count <= m_size"));
    EXPECT_EQ(hook.Records()[0].function, "SubStr");

    struct Case
    {
        const char* text;
        const char* trimmed;
        // TrimAsciiBlanks removes space, tab, carriage return and line feed but keeps vertical tab
        // and form feed, which Trim removes too.
        const char* blanksTrimmed;
    };
    const Case cases[] = {
        {" \tmiddle\r\n", "middle", "middle"},
        {"\va\f", "a", "\va\f"},
        {" \t\r\n\v\f", "", "\v\f"},
        {"   ", "", ""},
        {"", "", ""},
        {"x", "x", "x"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(StringView(c.text).Trim(), StringView(c.trimmed)) << c.text;
        EXPECT_EQ(StringView(c.text).TrimAsciiBlanks(), StringView(c.blanksTrimmed)) << c.text;
    }
}
