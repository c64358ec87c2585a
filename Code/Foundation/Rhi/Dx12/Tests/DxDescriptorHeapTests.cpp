/*
 * Checks the bookkeeping of two descriptor allocators on plain numbers, with no device or real
 * heap. The pool hands out single CPU handles from a moving cursor, while the range allocator
 * hands out runs of slots, first from freed holes and then from an untouched region above its top.
 * Tests pin the exact slot returned after each step, so a change in search order or merging breaks
 * them even if allocation still works. The last test runs the range allocator from several
 * threads.
 */
#include "DxDescriptorHeaps.h"

#include "Core/Threading/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace rhi::dx12;

namespace
{
    // The start is nonzero so that no valid handle equals the null one that signals a full pool.
    // Slot i has the address 0x10000 + 32 * i, so slot 3 is 0x10060.
    constexpr SIZE_T kStart = 0x10000;
    constexpr u32 kIncrement = 32;

    // Turns a handle back into its slot index. A null handle gives 0xFFFFFFFF, which matches no
    // slot the tests expect.
    u32 SlotOf(const DxCpuDescriptorPool& pool, D3D12_CPU_DESCRIPTOR_HANDLE handle)
    {
        return handle.ptr == 0 ? 0xFFFFFFFFu : u32((handle.ptr - pool.cpuStart()) / pool.increment());
    }

    // Copies the free list in its own order as (start, count) pairs, so tests can compare it
    // whole.
    std::vector<std::pair<u32, u32>> Ranges(DxDescriptorRangeAllocator& allocator)
    {
        std::vector<std::pair<u32, u32>> out;
        for (const auto& entry : allocator.FreeList())
            out.emplace_back(entry.start, entry.count);
        return out;
    }
} // namespace

TEST(DxDescriptorPool, HandsOutRoundRobinAndRefusesWhenFull)
{
    DxCpuDescriptorPool pool;
    pool.Reset(4, kStart, kIncrement);
    D3D12_CPU_DESCRIPTOR_HANDLE handles[4];
    for (u32 i = 0; i < 4; ++i)
    {
        handles[i] = pool.Allocate();
        EXPECT_EQ(SlotOf(pool, handles[i]), i);
    }
    EXPECT_EQ(pool.Allocate().ptr, 0u);
    EXPECT_EQ(pool.used(), 4u);

    // The cursor wrapped to 0: the freed slot 1 is the next one found.
    pool.Free(handles[1]);
    EXPECT_EQ(SlotOf(pool, pool.Allocate()), 1u);
    // Now the cursor stands at 2: of the free slots 0 and 2, slot 2 comes first.
    pool.Free(handles[2]);
    pool.Free(handles[0]);
    EXPECT_EQ(SlotOf(pool, pool.Allocate()), 2u);
    // The search passes the occupied slot 3 and wraps round to slot 0.
    EXPECT_EQ(SlotOf(pool, pool.Allocate()), 0u);
    EXPECT_EQ(pool.used(), 4u);
}

TEST(DxDescriptorPool, IgnoresForeignAndRepeatedFrees)
{
    DxCpuDescriptorPool pool;
    pool.Reset(4, kStart, kIncrement);
    D3D12_CPU_DESCRIPTOR_HANDLE first = pool.Allocate();
    pool.Allocate();
    // One slot below the start: an unsigned subtraction without a range check would wrap to a huge
    // index.
    pool.Free(D3D12_CPU_DESCRIPTOR_HANDLE{kStart - kIncrement});
    // One past the last slot, the first address that no longer belongs to the pool.
    pool.Free(D3D12_CPU_DESCRIPTOR_HANDLE{kStart + 4 * kIncrement});
    pool.Free(D3D12_CPU_DESCRIPTOR_HANDLE{0});
    EXPECT_EQ(pool.used(), 2u);
    pool.Free(first);
    // The count falls from 2 to 1 and stays there. Counting the repeat would give 0 while the
    // second handle is still out.
    pool.Free(first);
    EXPECT_EQ(pool.used(), 1u);
}

TEST(DxDescriptorRanges, BumpsThenRefusesPastCapacity)
{
    DxDescriptorRangeAllocator ranges;
    ranges.Reset(10);
    EXPECT_EQ(ranges.AllocateRange(4), 0u);
    EXPECT_EQ(ranges.AllocateRange(4), 4u);
    // A third run of 4 would end at 12, past 10. The refusal must leave the top at 8, so that the
    // run of 2 still fits exactly.
    EXPECT_EQ(ranges.AllocateRange(4), kNoDescriptor);
    EXPECT_EQ(ranges.Top(), 8u);
    EXPECT_EQ(ranges.AllocateRange(2), 8u);
    EXPECT_EQ(ranges.AllocateRange(0), kNoDescriptor);
    // Added to the top of 10 in 32 bits, this count wraps to 9 and would look as if it fitted.
    EXPECT_EQ(ranges.AllocateRange(0xFFFFFFFFu), kNoDescriptor);
}

TEST(DxDescriptorRanges, FreesMergeAndReturnToTheBumpRegion)
{
    DxDescriptorRangeAllocator ranges;
    ranges.Reset(10);
    ranges.AllocateRange(4);
    ranges.AllocateRange(4);
    ranges.AllocateRange(2);
    ranges.FreeRange(0, 4);
    ranges.FreeRange(4, 4);
    EXPECT_EQ(Ranges(ranges), (std::vector<std::pair<u32, u32>>{{0, 8}}));
    // This run ends at the top, so the top drops to 8. The merged hole {0, 8} then touches it as
    // well and is absorbed, leaving the top at 0.
    ranges.FreeRange(8, 2);
    EXPECT_TRUE(Ranges(ranges).empty());
    EXPECT_EQ(ranges.Top(), 0u);
    ranges.FreeRange(3, 0);
    EXPECT_TRUE(Ranges(ranges).empty());

    // Freed in the other order, the earlier range takes in the one after it.
    ranges.AllocateRange(4);
    ranges.AllocateRange(4);
    ranges.AllocateRange(2);
    ranges.FreeRange(4, 4);
    ranges.FreeRange(0, 4);
    EXPECT_EQ(Ranges(ranges), (std::vector<std::pair<u32, u32>>{{0, 8}}));
    // The top stands at 10, so a run of 8 can come only from the merged hole.
    EXPECT_EQ(ranges.AllocateRange(8), 0u);
}

TEST(DxDescriptorRanges, FirstFitSplitsAFreedHole)
{
    DxDescriptorRangeAllocator ranges;
    ranges.Reset(10);
    ranges.AllocateRange(4);
    ranges.AllocateRange(4);
    ranges.AllocateRange(2);
    ranges.FreeRange(4, 4);
    EXPECT_EQ(Ranges(ranges), (std::vector<std::pair<u32, u32>>{{4, 4}}));
    // The region above the top is used up, so the hole {4, 4} is split: its front is handed out
    // and {6, 2} remains.
    EXPECT_EQ(ranges.AllocateRange(2), 4u);
    EXPECT_EQ(Ranges(ranges), (std::vector<std::pair<u32, u32>>{{6, 2}}));
    EXPECT_EQ(ranges.AllocateRange(2), 6u);
    EXPECT_TRUE(Ranges(ranges).empty());
    EXPECT_EQ(ranges.Top(), 10u);
}

// Threads allocate and free ranges side by side; afterwards every descriptor is back.
TEST(DxDescriptorRanges, DxRangeAllocatorStress)
{
    DxDescriptorRangeAllocator ranges;
    ranges.Reset(4096);
    constexpr int kThreads = 4;
    std::atomic<int> overlaps{0};
    // Holds one mark per descriptor: 0 when free, otherwise the holding thread's number plus one.
    // Finding a mark already set means two threads were given the same descriptor.
    std::vector<std::atomic<u8>> owner(4096);
    core::Thread threads[kThreads];
    for (int t = 0; t < kThreads; ++t)
    {
        threads[t] = core::Thread([&, t] {
            std::vector<std::pair<u32, u32>> held;
            for (int round = 0; round < 2000; ++round)
            {
                // Run lengths cycle through 1 to 13, offset by thread: thread 0 asks for 1, then
                // 8, then 2. Mixed sizes force holes to split and merge.
                u32 count = u32(1 + (round * 7 + t) % 13);
                u32 start = ranges.AllocateRange(count);
                if (start != kNoDescriptor)
                {
                    for (u32 i = start; i < start + count; ++i)
                        if (owner[i].exchange(u8(t + 1)) != 0)
                            ++overlaps;
                    held.emplace_back(start, count);
                }
                if (held.size() > 8 || (start == kNoDescriptor && !held.empty()))
                {
                    auto [freeStart, freeCount] = held.front();
                    held.erase(held.begin());
                    // The marks are cleared before the range is freed. In the other order, another
                    // thread could receive the range first and count a false overlap.
                    for (u32 i = freeStart; i < freeStart + freeCount; ++i)
                        owner[i].store(0);
                    ranges.FreeRange(freeStart, freeCount);
                }
            }
            for (auto [freeStart, freeCount] : held)
            {
                for (u32 i = freeStart; i < freeStart + freeCount; ++i)
                    owner[i].store(0);
                ranges.FreeRange(freeStart, freeCount);
            }
        });
    }
    for (core::Thread& thread : threads)
        thread.Join();
    EXPECT_EQ(overlaps.load(), 0);
    // With everything returned, all holes must have merged back into the top, whatever order the
    // threads freed them in.
    EXPECT_EQ(ranges.Top(), 0u);
    EXPECT_TRUE(Ranges(ranges).empty());
}
