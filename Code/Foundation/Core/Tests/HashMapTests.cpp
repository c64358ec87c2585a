#include "Core/Containers/HashMap.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using core::HashMap;

namespace
{
    // Keys whose hashes fall into a chosen slot of a table of `capacity` slots.
    std::vector<u64> KeysForSlot(usize slot, usize capacity, usize count, u64 start = 1)
    {
        std::vector<u64> keys;
        for (u64 k = start; keys.size() < count; ++k)
            if ((core::HashInteger(k) & (capacity - 1)) == slot)
                keys.push_back(k);
        return keys;
    }
} // namespace

TEST(Hash, FinaliserAndFnvConstants)
{
    EXPECT_EQ(core::HashInteger(0), 0u);
    EXPECT_EQ(core::HashFnv1a("", 0), 0xcbf29ce484222325ull);
    EXPECT_EQ(core::HashFnv1a("a", 1), 0xaf63dc4c8601ec8cull);
    const char zeros[16] = {};
    u64 expected = 0xcbf29ce484222325ull;
    for (int i = 0; i < 16; ++i)
        expected = (expected ^ 0) * 0x100000001b3ull;
    EXPECT_EQ(core::HashFnv1a(zeros, 16), expected);
    EXPECT_EQ(core::Hasher<core::WideString>::Hash("a"), 0xaf63dc4c8601ec8cull);
}

TEST(HashMap, FirstInsertMakesSixteenAndTwelfthDoubles)
{
    coretest::CountingAllocator allocator;
    HashMap<u64, u64> map(&allocator);
    EXPECT_EQ(map.Find(u64{3}), nullptr);
    EXPECT_TRUE(allocator.requests.empty());
    map.Insert(u64{0}, u64{100});
    EXPECT_EQ(map.Capacity(), 16u);
    EXPECT_EQ(map.StateAt(0), 1); // key 0 hashes to 0
    ASSERT_EQ(allocator.requests.size(), 2u);
    EXPECT_EQ(allocator.requests[0].size, 16 * sizeof(HashMap<u64, u64>::Entry));
    EXPECT_EQ(allocator.requests[1].size, 16u);
    EXPECT_EQ(allocator.requests[1].alignment, 1u);
    for (u64 k = 1; k < 11; ++k)
        map.Insert(k, k * 100);
    EXPECT_EQ(map.Size(), 11u);
    EXPECT_EQ(map.Capacity(), 16u);
    map.Insert(u64{11}, u64{1100});
    EXPECT_EQ(map.Capacity(), 32u);
    for (u64 k = 0; k < 12; ++k)
        ASSERT_NE(map.Find(k), nullptr);
    EXPECT_EQ(*map.Find(u64{7}), 700u);
    EXPECT_EQ(allocator.live, 2);
}

TEST(HashMap, TombstoneRebuildRules)
{
    struct Case
    {
        usize growTo;
        usize live;
        usize deleted;
        usize expectedCapacity;
    };
    const Case cases[] = {
        {16, 5, 6, 16},
        {64, 10, 37, 32}, // 47 used slots is the most a 64-slot table holds
    };
    for (const Case& c : cases)
    {
        HashMap<u64, int> map;
        map.Rehash(c.growTo);
        for (u64 k = 0; k < c.live + c.deleted; ++k)
            map.Insert(k, 1);
        for (u64 k = 0; k < c.deleted; ++k)
            EXPECT_TRUE(map.Erase(k));
        ASSERT_EQ(map.Capacity(), c.growTo);
        ASSERT_EQ(map.Size(), c.live);
        ASSERT_EQ(map.Tombstones(), c.deleted);
        map.Insert(u64{1000}, 2);
        EXPECT_EQ(map.Capacity(), c.expectedCapacity);
        EXPECT_EQ(map.Tombstones(), 0u);
        EXPECT_EQ(map.Size(), c.live + 1);
        for (u64 k = c.deleted; k < c.live + c.deleted; ++k)
            EXPECT_NE(map.Find(k), nullptr);
        EXPECT_EQ(map.Find(u64{0}), nullptr);
    }
}

TEST(HashMap, DeletedSlotsKeepProbeChainsAndAreReused)
{
    std::vector<u64> keys = KeysForSlot(3, 16, 3);
    HashMap<u64, int> map;
    map.Insert(keys[0], 0);
    map.Insert(keys[1], 1);
    EXPECT_TRUE(map.Erase(keys[0]));
    EXPECT_FALSE(map.Erase(keys[0]));
    ASSERT_NE(map.Find(keys[1]), nullptr);
    EXPECT_EQ(*map.Find(keys[1]), 1);
    EXPECT_EQ(map.Tombstones(), 1u);
    map.Insert(keys[2], 2);
    EXPECT_EQ(map.Tombstones(), 0u);
    EXPECT_EQ(map.FindIndex(keys[2]), 3u);
}

TEST(HashMap, InsertOrAssignKeepsTheSlot)
{
    HashMap<core::WideString, int> map;
    int* first = map.InsertOrAssign(core::WideString("alpha"), 1);
    int* again = map.InsertOrAssign(core::WideString("alpha"), 2);
    EXPECT_EQ(first, again);
    EXPECT_EQ(*again, 2);
    EXPECT_EQ(map.Size(), 1u);
    EXPECT_EQ(*map.Find(core::StringView("alpha")), 2);
    EXPECT_EQ(*map.Find("alpha"), 2);
    EXPECT_EQ(map.Find("beta"), nullptr);
}

TEST(HashMap, InsertOrAssignFromItsOwnEntriesDuringRehash)
{
    HashMap<core::WideString, core::WideString> map;
    for (int i = 0; i < 11; ++i)
        map.Insert(core::WideString::Format("key{}", i), core::WideString::Format("a long value number {} here", i));
    ASSERT_EQ(map.Capacity(), 16u);
    const auto& entry = *map.begin();
    map.InsertOrAssign(core::WideString("new"), entry.value); // value lives inside the table being rebuilt
    EXPECT_EQ(map.Capacity(), 32u);
    core::WideString expected = *map.Find("new");
    bool found = false;
    for (const auto& e : map)
        found = found || (e.key != core::StringView("new") && e.value == expected);
    EXPECT_TRUE(found);
}

TEST(HashMap, IterationVisitsEachEntryOnce)
{
    HashMap<u32, u32> map;
    for (u32 k = 0; k < 100; ++k)
        map.Insert(k, k * 2);
    for (u32 k = 0; k < 100; k += 3)
        map.Erase(k);
    std::set<u32> seen;
    for (const auto& entry : map)
    {
        EXPECT_EQ(entry.value, entry.key * 2);
        EXPECT_TRUE(seen.insert(entry.key).second);
    }
    EXPECT_EQ(seen.size(), map.Size());
}

TEST(HashMap, RehashFailureKeepsTheContents)
{
    coretest::CountingAllocator allocator;
    coretest::RecordingHook hook;
    HashMap<u64, int> map(&allocator);
    for (u64 k = 0; k < 11; ++k)
        map.Insert(k, 1);
    allocator.failAll = true;
    EXPECT_EQ(map.Insert(u64{50}, 2), nullptr);
    EXPECT_TRUE(hook.SawOnly("m_entries != nullptr && m_states != nullptr", "HashMap allocation failed"));
    EXPECT_EQ(hook.Records()[0].function, "Rehash");
    EXPECT_EQ(map.Size(), 11u);
    EXPECT_EQ(map.Capacity(), 16u);
    EXPECT_NE(map.Find(u64{10}), nullptr);
}

TEST(HashMap, DestructionFreesBothArraysAndEntries)
{
    coretest::CountingAllocator allocator;
    {
        HashMap<u64, core::WideString> map(&allocator);
        for (u64 k = 0; k < 40; ++k)
            map.Insert(k, core::WideString(core::StringView("value long enough for the heap"), &allocator));
    }
    EXPECT_EQ(allocator.live, 0);
}
