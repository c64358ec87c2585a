/*
 * Checks the allocators from the bottom up: the heap allocator, GrowBlock, the tagged allocator
 * that books its use in the process-wide MemoryTagRegistry, UniquePtr and the scratch buffer.
 * CountingAllocator stands in as the parent where a test must see the exact requests or make them
 * fail, and RecordingHook collects failed checks so that the test can go on. Registry counters
 * outlive a test, so the tests that read them register a tag name of their own and expect it to
 * start at zero.
 */
#include "Core/Memory/Allocator.h"
#include "Core/Memory/GrowBlock.h"
#include "Core/Containers/Array.h"
#include "Core/Memory/ScratchAllocator.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <malloc.h>
#include <cstring>
#include <cstdlib>
#include <string>

using core::MemoryTagRegistry;

namespace
{
    bool IsAligned(const void* pointer, usize alignment)
    {
        return reinterpret_cast<std::uintptr_t>(pointer) % alignment == 0;
    }

    // What the C heap really handed out.
    usize UsableSize(void* pointer)
    {
        // Works only on a pointer that came straight from the C heap. A tagged block begins past
        // its header, so it must not be passed here.
        return malloc_usable_size(pointer);
    }
} // namespace

// Sizes are rounded up to the alignment, which is at least 8: one byte becomes 8, and 100 bytes at
// alignment 64 become 128. A request for zero bytes yields null, and freeing null is accepted.
TEST(HeapAllocator, SizesAndAlignments)
{
    core::Allocator* heap = core::DefaultAllocator();
    EXPECT_EQ(heap, core::DefaultAllocator());
    EXPECT_EQ(heap->Allocate(0, 8), nullptr);

    void* small = heap->Allocate(1, 1);
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(IsAligned(small, 8));
    EXPECT_GE(UsableSize(small), 8u);
    heap->Free(small);

    void* wide = heap->Allocate(100, 64);
    ASSERT_NE(wide, nullptr);
    EXPECT_TRUE(IsAligned(wide, 64));
    EXPECT_GE(UsableSize(wide), 128u);
    std::memset(wide, 0xab, 128); // the rounded size is really usable
    heap->Free(wide);

    heap->Free(nullptr);
}

TEST(GrowBlock, GrowsHeapBlocksWithTheirBytesAndRefusesTheRest)
{
    core::Allocator* heap = core::DefaultAllocator();
    // A small block and one the C heap maps on its own.
    for (usize size : {usize(64), usize(256) << 10})
    {
        auto* block = static_cast<u8*>(heap->Allocate(size, 16));
        ASSERT_NE(block, nullptr);
        // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so bytes
        // that were lost or shifted by the move show up in the count below.
        for (usize i = 0; i < size; ++i)
            block[i] = static_cast<u8>(i * 7 + 3);
        auto* grown = static_cast<u8*>(core::GrowBlock(heap, block, size * 3, 16));
        ASSERT_NE(grown, nullptr) << size;
        EXPECT_TRUE(IsAligned(grown, 16));
        EXPECT_GE(UsableSize(grown), size * 3);
        usize kept = 0;
        for (usize i = 0; i < size; ++i)
            kept += grown[i] == static_cast<u8>(i * 7 + 3) ? 1 : 0;
        EXPECT_EQ(kept, size);
        std::memset(grown + size, 0xcd, size * 2); // the new bytes are really usable
        // Only the grown block is freed: once GrowBlock succeeds, the old pointer is no longer the
        // caller's.
        heap->Free(grown);
    }
    // Refused, the block unchanged and still the caller's: another allocator, an alignment
    // wider than the C heap keeps, no block.
    core::TaggedAllocator tagged(heap, core::RegisterMemoryTag("GrowBlockTests"));
    void* taggedBlock = tagged.Allocate(64, 8);
    EXPECT_EQ(core::GrowBlock(&tagged, taggedBlock, 128, 8), nullptr);
    tagged.Free(taggedBlock);
    void* wide = heap->Allocate(64, 64);
    EXPECT_EQ(core::GrowBlock(heap, wide, 128, 64), nullptr);
    heap->Free(wide);
    EXPECT_EQ(core::GrowBlock(heap, nullptr, 128, 8), nullptr);
}

TEST(HeapAllocator, AlignmentMustBeAPowerOfTwo)
{
    EXPECT_TRUE(core::IsPowerOfTwo(1));
    EXPECT_TRUE(core::IsPowerOfTwo(1ull << 63));
    EXPECT_FALSE(core::IsPowerOfTwo(0));
    EXPECT_FALSE(core::IsPowerOfTwo(24));

    coretest::RecordingHook hook;
    for (usize alignment : {usize{0}, usize{24}})
    {
        // Records from the round before would make SawOnly fail, so the hook starts each alignment
        // empty.
        hook.Clear();
        void* block = core::DefaultAllocator()->Allocate(16, alignment);
        EXPECT_TRUE(hook.SawOnly("IsPowerOfTwo(alignment)"));
        ASSERT_NE(block, nullptr); // goes on with a usable alignment
        EXPECT_TRUE(IsAligned(block, 8));
        core::DefaultAllocator()->Free(block);
    }
    // The hook was last cleared at the start of the second round, so this record belongs to
    // alignment 24.
    EXPECT_EQ(hook.Records()[0].function, "Allocate");
}

// The registry books the bytes the caller asked for, without the header: 100, not the 116 the
// parent is asked for. Current bytes and live blocks fall on Free, while the total and the peak
// only rise, so after both frees they still read 2 and 150.
TEST(TaggedAllocator, BooksBytesAndBlocks)
{
    core::MemoryTag tag = core::RegisterMemoryTag("TestTag");
    ASSERT_NE(tag, 0u);
    core::TaggedAllocator tagged(core::DefaultAllocator(), tag);
    MemoryTagRegistry& registry = MemoryTagRegistry::Get();

    void* block = tagged.Allocate(100, 8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(registry.currentBytes[tag].load(), 100u);
    EXPECT_EQ(registry.liveAllocations[tag].load(), 1u);
    EXPECT_EQ(registry.totalAllocations[tag].load(), 1u);
    EXPECT_EQ(registry.peakBytes[tag].load(), 100u);

    void* second = tagged.Allocate(50, 8);
    EXPECT_EQ(registry.peakBytes[tag].load(), 150u);
    tagged.Free(second);
    tagged.Free(block);
    EXPECT_EQ(registry.currentBytes[tag].load(), 0u);
    EXPECT_EQ(registry.liveAllocations[tag].load(), 0u);
    EXPECT_EQ(registry.totalAllocations[tag].load(), 2u);
    EXPECT_EQ(registry.peakBytes[tag].load(), 150u);

    // Freeing null must not touch the books; a decrement from zero would wrap the unsigned
    // counter.
    tagged.Free(nullptr);
    EXPECT_EQ(registry.liveAllocations[tag].load(), 0u);
}

// The header size H is the larger of 16 and the alignment, and the parent is asked for H plus the
// size. With size 10 and alignment 64 that is 64 + 10 = 74. H is a multiple of the alignment, so a
// result H bytes into an aligned parent block is aligned too.
TEST(TaggedAllocator, HeaderLayoutAndParentRequests)
{
    struct Case
    {
        usize size;
        usize alignment;
        usize parentSize;
        usize parentAlignment;
    };
    const Case cases[] = {
        {10, 64, 74, 64}, // H = 64
        {10, 8, 26, 8},   // H = 16
        {10, 16, 26, 16}, // H = 16
        {10, 32, 42, 32}, // H = 32
        {0, 8, 16, 8},    // size 0 still gets a distinct block
        {10, 1, 26, 8},   // alignment raised to 8
    };
    for (const Case& c : cases)
    {
        // A fresh parent for each case keeps requests[0] the request of this case and live a count
        // of its block alone.
        coretest::CountingAllocator parent;
        core::TaggedAllocator tagged(&parent, 0);
        auto* result = static_cast<char*>(tagged.Allocate(c.size, c.alignment));
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(parent.requests.size(), 1u);
        EXPECT_EQ(parent.requests[0].size, c.parentSize) << c.size << "/" << c.alignment;
        EXPECT_EQ(parent.requests[0].alignment, c.parentAlignment);
        EXPECT_TRUE(IsAligned(result, c.parentAlignment));
        u64 storedSize;
        char* storedBlock;
        // The last 16 bytes before the result hold the requested size and then the parent's block
        // pointer. Their place is fixed relative to the result, so Free can find them without
        // knowing H. At alignment 64, the first 48 bytes of the header are padding.
        std::memcpy(&storedSize, result - 16, 8);
        std::memcpy(&storedBlock, result - 8, 8);
        EXPECT_EQ(storedSize, c.size);
        // The parent size less the requested size is H, so the stored pointer plus H must lead
        // back to the result.
        EXPECT_EQ(storedBlock + (c.parentSize - c.size), result);
        tagged.Free(result);
        EXPECT_EQ(parent.live, 0);
    }
}

// Booking has to wait until the parent has delivered. Counters raised before a failed request
// would never come down again, as there is no block to free.
TEST(TaggedAllocator, ParentFailureBooksNothing)
{
    core::MemoryTag tag = core::RegisterMemoryTag("Failing");
    coretest::CountingAllocator parent;
    parent.failAll = true;
    core::TaggedAllocator tagged(&parent, tag);
    EXPECT_EQ(tagged.Allocate(100, 8), nullptr);
    MemoryTagRegistry& registry = MemoryTagRegistry::Get();
    EXPECT_EQ(registry.currentBytes[tag].load(), 0u);
    EXPECT_EQ(registry.liveAllocations[tag].load(), 0u);
    EXPECT_EQ(registry.totalAllocations[tag].load(), 0u);
    EXPECT_EQ(registry.peakBytes[tag].load(), 0u);
}

// Registering a known name returns its existing tag, and tag 0 is always "Default". A full table
// reports the failure and falls back to tag 0, so a caller still gets a tag it can index with.
TEST(MemoryTagRegistryDeathTest, NamesAreFoundAgainAndTheTableFills)
{
    MemoryTagRegistry& registry = MemoryTagRegistry::Get();
    EXPECT_STREQ(registry.names[0], "Default");
    EXPECT_EQ(core::RegisterMemoryTag("Default"), 0u);
    core::MemoryTag render = core::RegisterMemoryTag("Render");
    EXPECT_EQ(core::RegisterMemoryTag("Render"), render);
    std::string copy = "Render"; // compared by bytes, not by pointer
    EXPECT_EQ(core::RegisterMemoryTag(copy.c_str()), render);

    // Filling the table is done in a child process: the table lives as long as the process, and
    // tests that run after this one in the same process still register their own tags.
    auto fillTheTable = []
    {
        MemoryTagRegistry& table = MemoryTagRegistry::Get();
        bool ok = true;
        for (u32 n = table.count.load(); n < MemoryTagRegistry::kMaxTags; ++n)
        {
            static std::string names[MemoryTagRegistry::kMaxTags]; // registered names must stay alive
            names[n] = "Fill" + std::to_string(n);
            // New tags are numbered in order, so each one must equal the count before it. Once ok
            // is false, the short circuit skips every later registration.
            ok = ok && core::RegisterMemoryTag(names[n].c_str()) == n;
        }
        ok = ok && table.count.load() == 64u;
        coretest::RecordingHook hook;
        ok = ok && core::RegisterMemoryTag("OneTooMany") == 0u;
        ok = ok && hook.SawOnly("false", "Memory tag registry full");
        ok = ok && core::RegisterMemoryTag("Fill63") == 63u; // existing names are still found
        ok = ok && core::RegisterMemoryTag("Render") != 0u;
        // The exit code is the only result that reaches the parent process. _Exit ends the child
        // at once, without running static destructors or exit handlers.
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(fillTheTable(), ::testing::ExitedWithCode(0), "");
}

namespace
{
    // Counts destructor runs rather than objects: a Tracked adds one and a Derived adds two. The
    // virtual destructor is what lets a UniquePtr<Tracked> destroy a Derived completely.
    struct Tracked
    {
        explicit Tracked(int* destroyed) : m_destroyed(destroyed) {}
        virtual ~Tracked() { ++*m_destroyed; }
        int* m_destroyed;
    };
    struct Derived : Tracked
    {
        using Tracked::Tracked;
        ~Derived() override { ++*m_destroyed; }
    };
} // namespace

TEST(UniquePtr, OwnsThroughItsAllocator)
{
    // The allocator and the counter are declared outside the inner scope because the pointers use
    // both when they are destroyed at its end.
    coretest::CountingAllocator allocator;
    int destroyed = 0;
    {
        core::UniquePtr<Tracked> a = core::MakeUnique<Derived>(&allocator, &destroyed);
        ASSERT_TRUE(a);
        EXPECT_EQ(allocator.requests[0].size, sizeof(Derived));
        EXPECT_EQ(allocator.requests[0].alignment, alignof(Derived));
        core::UniquePtr<Tracked> b = std::move(a);
        EXPECT_FALSE(a);
        b = std::move(b); // self-assignment does nothing
        EXPECT_TRUE(b);
        core::UniquePtr<Tracked> c = core::MakeUnique<Tracked>(&allocator, &destroyed);
        // The plain Tracked in c goes first, which makes the count 1. The Derived that moves in
        // adds 2 when the scope ends, giving 3.
        c = std::move(b); // destroys what c held first
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(allocator.live, 1);
    }
    EXPECT_EQ(destroyed, 3); // Derived runs both destructors
    EXPECT_EQ(allocator.live, 0);
}

// When the allocation fails, no object is constructed, so neither a destructor nor a Free may run.
// The pointer still remembers its allocator.
TEST(UniquePtr, FailedAllocationHoldsNull)
{
    coretest::CountingAllocator allocator;
    allocator.failAll = true;
    int destroyed = 0;
    {
        core::UniquePtr<Tracked> p = core::MakeUnique<Tracked>(&allocator, &destroyed);
        EXPECT_FALSE(p);
        EXPECT_EQ(p.GetAllocator(), &allocator);
    }
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(allocator.frees, 0);
}

TEST(ScratchAllocator, ArraysOutgrowTheBufferIntact)
{
    // Two lists share a small buffer: neither overlaps the other, each keeps its values when it
    // grows onto the heap, and an over-aligned block never comes from the buffer.
    core::ScratchAllocator<96> scratch;
    // The scratch allocator is declared before the arrays and so destroyed after them, which
    // matters because their destructors hand blocks back to it.
    core::Array<u64> a(&scratch);
    core::Array<u32> b(&scratch);
    a.Reserve(4);
    b.Reserve(4);
    for (u64 i = 0; i < 4; ++i)
    {
        a.PushBack(i * 3);
        b.PushBack(static_cast<u32>(i + 100));
    }
    const void* inBuffer = a.Data();
    EXPECT_TRUE(reinterpret_cast<const unsigned char*>(b.Data()) >= reinterpret_cast<const unsigned char*>(a.Data() + 4));
    // 200 values of u64 take 1600 bytes, far more than the 96 in the buffer, so the data must
    // move. Pushing to both lists in turn makes their growth interleave.
    for (u64 i = 4; i < 200; ++i)
    {
        a.PushBack(i * 3);
        b.PushBack(static_cast<u32>(i + 100));
    }
    EXPECT_NE(static_cast<const void*>(a.Data()), inBuffer);
    for (u64 i = 0; i < 200; ++i)
    {
        EXPECT_EQ(a[static_cast<usize>(i)], i * 3);
        EXPECT_EQ(b[static_cast<usize>(i)], static_cast<u32>(i + 100));
    }
    void* wide = scratch.Allocate(16, 64);
    ASSERT_NE(wide, nullptr);
    EXPECT_TRUE(IsAligned(wide, 64));
    scratch.Free(wide);
}

// The buffer hands out space from front to back and can take back only its last block. Here the
// first block covers bytes 0 to 16 and the second 16 to 32. Freeing the second moves the end back
// to 16, so the 32-byte block starts there and ends at 48. The 16 bytes left are too few for
// another 32.
TEST(ScratchAllocator, TheLastBlockIsTakenBack)
{
    core::ScratchAllocator<64> scratch;
    void* first = scratch.Allocate(16, 8);
    void* second = scratch.Allocate(16, 8);
    EXPECT_EQ(static_cast<unsigned char*>(second), static_cast<unsigned char*>(first) + 16);
    scratch.Free(second);
    EXPECT_EQ(scratch.Allocate(32, 8), second); // the freed end is handed out again
    void* spill = scratch.Allocate(32, 8);      // no room left: from the heap
    ASSERT_NE(spill, nullptr);
    EXPECT_TRUE(static_cast<unsigned char*>(spill) < static_cast<unsigned char*>(first) ||
                static_cast<unsigned char*>(spill) >= static_cast<unsigned char*>(first) + 64);
    scratch.Free(spill);
    scratch.Free(first); // not the last block: kept, nothing reused
    // Freeing the first block left the end at 48, so these 8 bytes come from there and not from
    // the start of the buffer.
    EXPECT_NE(scratch.Allocate(8, 8), first);
}
