// Tests the block array: splices and shifts anywhere read as the same steps on a plain sequence,
// and a far edit costs its block and the count of blocks.

#include "Fonts/BlockArray.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
    // An element with one field its block offsets count toward, and a name they do not.
    struct Item
    {
        u64 value = 0;
        std::string name;
    };
} // namespace

template <>
struct fonts::BlockOffsets<Item>
{
    static constexpr usize kCount = 1;
    static void Add(Item& item, usize, u64 delta) { item.value += delta; }
};

namespace
{
    using Items = fonts::BlockArray<Item>;
    constexpr usize kBlock = Items::kBlockMax;

    Item Make(u64 value) { return {value, "n" + std::to_string(value)}; }

    void ExpectReads(const Items& items, const std::vector<Item>& expected)
    {
        ASSERT_EQ(items.Size(), expected.size());
        for (usize i = 0; i < expected.size(); ++i)
        {
            ASSERT_EQ(items[i].value + items.Offset(i, 0), expected[i].value) << "at " << i;
            ASSERT_EQ(items[i].name, expected[i].name) << "at " << i;
        }
        usize covered = 0;
        for (usize at = 0; at < items.Size(); at += items.Piece(at, items.Size()).Size())
            covered += items.Piece(at, items.Size()).Size();
        EXPECT_EQ(covered, items.Size());
        // Any two neighbouring blocks hold a quarter of a block between them.
        EXPECT_LE(items.BlockCount(), 8 * items.Size() / kBlock + 2);
    }
} // namespace

TEST(BlockArray, SplicesAndShiftsAnywhereReadAsThePlainSequence)
{
    // Random splices (single elements, pastes of several blocks, removals across blocks) and
    // shifts from random places, checked against a vector after each step.
    std::mt19937 random(184);
    Items items;
    std::vector<Item> expected;
    for (u64 i = 0; i < 3000; ++i)
    {
        items.PushBack(Make(i));
        expected.push_back(Make(i));
    }
    ExpectReads(items, expected);
    for (int step = 0; step < 400; ++step)
    {
        SCOPED_TRACE(step);
        const usize at = random() % (expected.size() + 1);
        const usize kind = random() % 4;
        if (kind == 0)
        {
            const u64 delta = random() % 2 == 0 ? u64(random() % 1000) : u64(0) - u64(random() % 1000);
            items.AddFrom(at, 0, delta);
            for (usize i = at; i < expected.size(); ++i)
                expected[i].value += delta;
        }
        else
        {
            const usize most = kind == 1 ? 3 : 3 * kBlock;
            const usize count = std::min<usize>(random() % (most + 1), expected.size() - at);
            const usize put = random() % (most + 1);
            core::Array<Item> with;
            std::vector<Item> plain;
            for (usize i = 0; i < put; ++i)
            {
                with.PushBack(Make(10000 + u64(step) * 10000 + i));
                plain.push_back(Make(10000 + u64(step) * 10000 + i));
            }
            items.Splice(at, count, with);
            expected.erase(expected.begin() + at, expected.begin() + at + count);
            expected.insert(expected.begin() + at, plain.begin(), plain.end());
        }
        ExpectReads(items, expected);
        if (HasFatalFailure())
            return;
    }
    // Emptied and filled again, the array reads as what it holds.
    Items none;
    items.Splice(0, items.Size(), none);
    ExpectReads(items, {});
    items.PushBack(Make(7));
    ExpectReads(items, {Make(7)});
}

TEST(BlockArray, AFarEditCostsItsBlockNotTheDistance)
{
    // A single element put far from the last one, and a shift from there, at two lengths: the
    // elements moved and touched stay within a block, at 4x the length as at 1x.
    struct Row
    {
        usize size;
        u64 work;
    };
    Row rows[] = {{20000, 0}, {80000, 0}};
    for (Row& row : rows)
    {
        Items items;
        for (u64 i = 0; i < row.size; ++i)
            items.PushBack(Make(i));
        const u64 before = items.Moved();
        u64 touched = 0;
        for (usize k = 0; k < 16; ++k)
        {
            const usize at = k % 2 == 0 ? 5 : row.size - 5;
            core::Array<Item> one;
            one.PushBack(Make(1));
            items.Splice(at, 0, one);
            touched += items.AddFrom(at + 1, 0, 1);
            items.RemoveAt(at);
            touched += items.AddFrom(at, 0, u64(0) - 1);
        }
        row.work = items.Moved() - before + touched;
        std::vector<Item> expected;
        for (u64 i = 0; i < row.size; ++i)
            expected.push_back(Make(i));
        ExpectReads(items, expected);
        EXPECT_LE(row.work, 16u * 4u * kBlock) << row.size;
    }
    EXPECT_LE(rows[1].work, 2 * rows[0].work + 4 * kBlock);
}
