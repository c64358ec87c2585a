#include "Core/Containers/HashMap.h"

#include "HashMapModel.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

using core::HashMap;
using coretest::HashMapModel;
using coretest::KeyWithHash;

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

    // Applies each step to a map and to the slot model and checks after every step that the map
    // holds each key exactly where the model does.
    template <class K>
    struct Twin
    {
        HashMap<K, int> map;
        HashMapModel<K> model;

        ::testing::AssertionResult Same() const
        {
            const char* difference = coretest::FirstDifference(map, model);
            if (difference == nullptr)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "map and slot model differ: " << difference;
        }
        void Insert(const K& key, int value)
        {
            map.Insert(key, value);
            model.Insert(coretest::ModelKey<K>::From(key), value);
        }
        void InsertOrAssign(const K& key, int value)
        {
            map.InsertOrAssign(key, value);
            model.InsertOrAssign(coretest::ModelKey<K>::From(key), value);
        }
        void Erase(const K& key)
        {
            bool erased = model.Erase(coretest::ModelKey<K>::From(key));
            EXPECT_EQ(map.Erase(key), erased);
        }
        void ExpectFind(const K& key) const
        {
            usize slot = model.Find(coretest::ModelKey<K>::From(key));
            EXPECT_EQ(map.FindIndex(key), slot);
            const int* value = map.Find(key);
            if (slot == HashMapModel<K>::kNotFound)
                EXPECT_EQ(value, nullptr);
            else
                EXPECT_TRUE(value != nullptr && *value == model.ValueAt(slot));
        }
    };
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

// A map whose size stays put while keys come and go (an id table under spawns and despawns) keeps
// the capacity its growth gave it while its live keys fill at most five eighths of it: sweeping the
// deleted slots neither doubles it nor allocates, at small and large sizes, and the sweeps stay rare
// (at most one per eighth of the table's slots erased). Past five eighths a sweep doubles it once.
TEST(HashMap, SteadySizeUnderErasuresAndInsertionsKeepsItsGrownCapacity)
{
    struct Case
    {
        usize size;
        usize grownCapacity;
        usize churnedCapacity;
    };
    const Case cases[] = {
        {40, 64, 64},  // 40 of 64: five eighths, kept
        {41, 64, 128}, // one more is past it: doubled
        {5000, 8192, 8192},
        {40000, 65536, 65536},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        coretest::CountingAllocator allocator;
        HashMap<u64, u64> map(&allocator);
        u64 next = 0;
        for (; next < c.size; ++next)
            map.Insert(next, next);
        ASSERT_EQ(map.Capacity(), c.grownCapacity);
        const usize requestsGrown = allocator.requests.size();
        // Four turnovers of the map, the oldest key erased before each new one. A sweep empties
        // every deleted slot at once (an insertion takes back one at most).
        usize sweeps = 0;
        for (u64 oldest = 0; oldest < 4 * c.size; ++oldest, ++next)
        {
            ASSERT_TRUE(map.Erase(oldest));
            const usize deleted = map.Tombstones();
            ASSERT_NE(map.Insert(next, next), nullptr);
            sweeps += map.Tombstones() + 1 < deleted ? 1 : 0;
        }
        EXPECT_EQ(map.Size(), c.size);
        EXPECT_EQ(map.Capacity(), c.churnedCapacity);
        EXPECT_EQ(allocator.requests.size() - requestsGrown, c.churnedCapacity == c.grownCapacity ? 0u : 2u);
        EXPECT_EQ(allocator.live, 2);
        EXPECT_GE(sweeps, 1u);
        EXPECT_LE(sweeps, 4 * c.size / (c.grownCapacity / 8) + 1);
        for (u64 k = next - c.size; k < next; ++k)
            ASSERT_NE(map.Find(k), nullptr);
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

TEST(HashMap, KeysOfAChosenHash)
{
    for (u64 hash : {0ull, 1ull, 0x8000000000000000ull, 0x123456789abcdef0ull, ~0ull})
        EXPECT_EQ(core::HashInteger(KeyWithHash(hash)), hash);
}

// Runs that cross the end of the table go on at slot 0, for lookups, erasures and reuse alike.
TEST(HashMap, ProbesWrapAroundTheTableEnd)
{
    for (usize capacity : {16u, 32u, 64u, 256u})
    {
        SCOPED_TRACE(capacity);
        Twin<u64> twin;
        twin.map.Rehash(capacity);
        twin.model.Rehash(capacity);
        // Nine keys whose own slot is three before the end, then keys of slots 0 and 1.
        std::vector<u64> keys;
        for (u64 i = 0; i < 9; ++i)
            keys.push_back(KeyWithHash((capacity - 3) | (i << 20)));
        keys.push_back(KeyWithHash(0 | (1ull << 40)));
        keys.push_back(KeyWithHash(1 | (1ull << 40)));
        for (usize i = 0; i < keys.size(); ++i)
            twin.Insert(keys[i], static_cast<int>(i));
        ASSERT_TRUE(twin.Same());
        EXPECT_EQ(twin.map.FindIndex(keys[8]), 5u); // slots capacity-3 .. capacity-1, then 0 .. 5
        for (u64 key : keys)
            twin.ExpectFind(key);
        // A miss whose run crosses the end, and one that starts right at the end.
        twin.ExpectFind(KeyWithHash((capacity - 3) | (77ull << 20)));
        twin.ExpectFind(KeyWithHash((capacity - 1) | (78ull << 20)));
        twin.Erase(keys[1]);
        twin.Erase(keys[7]);
        for (u64 key : keys)
            twin.ExpectFind(key);
        twin.Insert(KeyWithHash((capacity - 2) | (99ull << 20)), 99); // reuses the first tombstone
        twin.Insert(KeyWithHash((capacity - 3) | (98ull << 20)), 98);
        EXPECT_TRUE(twin.Same());
        EXPECT_EQ(twin.map.Tombstones(), 0u);
    }
}

// Keys sharing both their slot and their seven tag bits have identical state bytes: only the keys
// tell them apart, across tombstones and group boundaries.
TEST(HashMap, EqualTagsAreToldApartByTheirKeys)
{
    Twin<u64> twin;
    twin.map.Rehash(64);
    twin.model.Rehash(64);
    const u64 shared = 13 | (0x5aull << 57);
    std::vector<u64> keys;
    for (u64 i = 1; i <= 24; ++i)
        keys.push_back(KeyWithHash(shared | (i << 20)));
    for (usize i = 0; i < keys.size(); ++i)
        twin.Insert(keys[i], static_cast<int>(i));
    ASSERT_TRUE(twin.Same());
    for (usize slot = 13; slot < 13 + 24; ++slot)
        EXPECT_EQ(twin.map.FindIndex(keys[slot - 13]), slot);
    const u64 absent = KeyWithHash(shared | (1000ull << 20));
    twin.ExpectFind(absent);
    for (usize i = 0; i < keys.size(); i += 3)
        twin.Erase(keys[i]);
    for (u64 key : keys)
        twin.ExpectFind(key);
    twin.ExpectFind(absent);
    twin.Insert(absent, 1000);
    EXPECT_EQ(twin.map.FindIndex(absent), 13u);
    EXPECT_TRUE(twin.Same());
}

// The two highest values of the seven tag bits share one state byte (the next value up marks a
// deleted slot): keys differing only there are told apart by their keys, and erasing one of them
// neither hides the other nor reads as a free slot.
TEST(HashMap, TheTwoHighestTagsShareAByte)
{
    Twin<u64> twin;
    twin.map.Rehash(32);
    twin.model.Rehash(32);
    std::vector<u64> keys;
    for (u64 i = 1; i <= 6; ++i)
        keys.push_back(KeyWithHash(30 | ((i % 2 == 0 ? 127ull : 126ull) << 57) | (i << 20)));
    for (usize i = 0; i < keys.size(); ++i)
        twin.Insert(keys[i], static_cast<int>(i));
    ASSERT_TRUE(twin.Same());
    for (u64 key : keys)
        twin.ExpectFind(key);
    twin.ExpectFind(KeyWithHash(30 | (127ull << 57) | (99ull << 20)));
    twin.Erase(keys[0]);
    twin.Erase(keys[3]);
    for (u64 key : keys)
        twin.ExpectFind(key);
    EXPECT_EQ(twin.map.StateAt(30), (HashMap<u64, int>::kDeleted));
    EXPECT_EQ(twin.map.StateAt(29), (HashMap<u64, int>::kEmpty));
    twin.Insert(KeyWithHash(31 | (127ull << 57) | (98ull << 20)), 98); // takes the tombstone in slot 1
    EXPECT_TRUE(twin.Same());
    EXPECT_EQ(twin.map.Tombstones(), 1u);
}

// Filled to the last insertion before growth, with long runs and tombstones, at each size the
// small-table walk and the group probe serve.
TEST(HashMap, FullTablesAtTheGrowthLimit)
{
    for (usize capacity : {1u, 2u, 4u, 8u, 16u, 32u, 64u, 1024u})
    {
        SCOPED_TRACE(capacity);
        Twin<u64> twin;
        twin.map.Rehash(capacity);
        twin.model.Rehash(capacity);
        // Keys crowd into four slots so the runs are long and wrap.
        std::vector<u64> keys;
        for (u64 i = 0; keys.size() < capacity * 3 / 4 + 2; ++i)
            keys.push_back(KeyWithHash(((capacity - 1) * (i % 4) / 3) | (i << 24)));
        for (usize i = 0; i < keys.size(); ++i)
        {
            twin.Insert(keys[i], static_cast<int>(i));
            if (i % 5 == 4)
                twin.Erase(keys[i - 2]);
            ASSERT_TRUE(twin.Same()) << "after key " << i;
        }
        for (u64 key : keys)
            twin.ExpectFind(key);
        twin.ExpectFind(KeyWithHash(capacity - 1));
        EXPECT_GT(twin.map.Capacity(), 0u);
    }
}

// Random mixes of every operation on crowded u64 keys and on text keys, against the slot model.
TEST(HashMap, RandomOperationsMatchTheSlotModel)
{
    for (u64 seed = 1; seed <= 6; ++seed)
    {
        SCOPED_TRACE(seed);
        std::mt19937_64 random(seed);
        Twin<u64> numbers;
        Twin<core::WideString> texts;
        for (int step = 0; step < 3000; ++step)
        {
            u64 r = random();
            // Few slots and two tags: collisions of slot and tag are common.
            u64 key = KeyWithHash((r % 64) | (((r >> 6) % 2) << 57) | (((r >> 8) % 24) << 20));
            core::WideString text = core::WideString::Format("k{}", (r >> 8) % 300);
            int value = static_cast<int>(r >> 40);
            switch ((r >> 32) % 16)
            {
            case 0:
            case 1:
            case 2:
            case 3:
                if (numbers.model.Find(key) == HashMapModel<u64>::kNotFound)
                    numbers.Insert(key, value);
                texts.InsertOrAssign(text, value);
                break;
            case 4:
            case 5:
                numbers.InsertOrAssign(key, value);
                if (texts.model.Find(std::string(text.CStr())) == HashMapModel<core::WideString>::kNotFound)
                    texts.Insert(text, value);
                break;
            case 6:
            case 7:
            case 8:
                numbers.Erase(key);
                texts.Erase(text);
                break;
            case 9:
                numbers.map.Rehash(std::bit_ceil(numbers.map.Size() + 1) << (r % 3));
                numbers.model.Rehash(std::bit_ceil(numbers.model.Size() + 1) << (r % 3));
                break;
            case 10:
                if (step % 500 == 0)
                {
                    numbers.map.Clear();
                    numbers.model.Clear();
                }
                break;
            default:
                numbers.ExpectFind(key);
                texts.ExpectFind(text);
                break;
            }
            if (step % 50 == 0 || step > 2900)
            {
                ASSERT_TRUE(numbers.Same()) << "step " << step;
                ASSERT_TRUE(texts.Same()) << "step " << step;
            }
        }
    }
}
