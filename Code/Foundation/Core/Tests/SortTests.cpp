/*
 * Compares the stable sort with std::stable_sort on repeatable pseudo-random data, then checks
 * that sorting a range leaves the elements around it alone.
 */
#include "Core/Containers/Sort.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace
{
    // The comparison ignores order, which records the insertion position, so swapped equal keys
    // become visible.
    struct Keyed
    {
        int key = 0;
        int order = 0;
    };

    // Sizes around the run width and the merge-pass boundaries, with many equal keys.
    TEST(StableSort, MatchesTheStandardStableSortAndKeepsEqualKeysInOrder)
    {
        for (usize n : {usize(0), usize(1), usize(2), usize(31), usize(32), usize(33), usize(64), usize(65), usize(97),
                        usize(1000), usize(4099)})
        {
            core::Array<Keyed> values;
            std::vector<Keyed> expected;
            u32 state = 12345u + static_cast<u32>(n);
            for (usize i = 0; i < n; ++i)
            {
                state = state * 1664525u + 1013904223u;
                // Keys run from 0 to 16, so any input above 17 elements must contain equal keys.
                Keyed k{static_cast<int>((state >> 16) % 17), static_cast<int>(i)};
                values.PushBack(k);
                expected.push_back(k);
            }
            auto less = [](const Keyed& a, const Keyed& b) { return a.key < b.key; };
            core::StableSort(values, less);
            std::stable_sort(expected.begin(), expected.end(), less);
            ASSERT_EQ(values.Size(), expected.size());
            for (usize i = 0; i < n; ++i)
            {
                EXPECT_EQ(values[i].key, expected[i].key) << n << " at " << i;
                EXPECT_EQ(values[i].order, expected[i].order) << n << " at " << i;
            }
        }
    }

    TEST(StableSort, SortsOnlyTheGivenRange)
    {
        core::Array<int> values;
        for (int i = 0; i < 100; ++i)
            values.PushBack(100 - i);
        // The end is exclusive. Index i starts with 100 - i, so positions 10 to 59 hold 90 down to
        // 41 and become 41 up to 90, while index 60 keeps 40.
        core::StableSort(values, 10, 60, [](int a, int b) { return a < b; });
        EXPECT_EQ(values[0], 100);
        EXPECT_EQ(values[9], 91);
        for (usize i = 10; i < 60; ++i)
            EXPECT_EQ(values[i], static_cast<int>(41 + (i - 10)));
        EXPECT_EQ(values[60], 40);
        // A range past the end is cut at the size; an empty one changes nothing.
        core::StableSort(values, 90, 500, [](int a, int b) { return a < b; });
        // The cut range, 90 to 99, held 10 down to 1 and is now ascending.
        EXPECT_EQ(values[90], 1);
        EXPECT_EQ(values[99], 10);
        core::StableSort(values, 5, 5, [](int a, int b) { return a > b; });
        EXPECT_EQ(values[5], 95);
    }
} // namespace
