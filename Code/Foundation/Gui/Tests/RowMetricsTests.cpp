// Row metrics of the item views against plain prefix sums: moves keep heights and flags in order,
// the row at an offset on every boundary, seeded random edits, estimated and measured heights,
// clamped heights and counts, the bytes a large metric takes; the scroll targets of each alignment
// and the per-kind row pools.

#include "TestGui.h"

#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/RowMetrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace gui;

namespace
{
    // Books every block with its size, so tests can tell how much a metric holds.
    class ByteTally final : public core::Allocator
    {
    public:
        void* Allocate(usize size, usize alignment) override
        {
            void* block = core::DefaultAllocator()->Allocate(size, alignment);
            ++allocations;
            allocated += size;
            live += size;
            sizes[block] = size;
            return block;
        }
        void Free(void* pointer) override
        {
            if (pointer == nullptr)
                return;
            live -= sizes[pointer];
            sizes.erase(pointer);
            core::DefaultAllocator()->Free(pointer);
        }
        int allocations = 0;
        usize allocated = 0;
        usize live = 0;
        std::unordered_map<void*, usize> sizes;
    };

    // Rows A, B, C... carry the heights 1, 2, 3... so their order can be read back as letters.
    RowMetrics Lettered(int count)
    {
        RowMetrics m;
        m.Reset(u64(count), 0.0f);
        for (int i = 0; i < count; ++i)
            m.SetHeight(u64(i), f32(i + 1), i % 2 == 0);
        return m;
    }

    std::string Letters(const RowMetrics& m)
    {
        std::string out;
        for (u64 i = 0; i < m.Size(); ++i)
            out += char('A' + int(m.HeightAt(i)) - 1);
        return out;
    }

    // The plain model: heights and flags in vectors; offsets as running sums made anew for each check.
    struct Plain
    {
        std::vector<f32> heights;
        std::vector<bool> measured;

        std::vector<f32> Prefix() const
        {
            std::vector<f32> prefix(1, 0.0f);
            for (f32 h : heights)
                prefix.push_back(prefix.back() + h);
            return prefix;
        }
    };

    // The last row whose offset is at or below y, clamped to the rows.
    u64 PlainRowAt(const std::vector<f32>& prefix, f32 y)
    {
        const u64 n = prefix.size() - 1;
        if (n == 0)
            return 0;
        const auto after = std::upper_bound(prefix.begin(), prefix.end(), y);
        const u64 p = after == prefix.begin() ? 0 : u64(after - prefix.begin()) - 1;
        return std::min<u64>(p, n - 1);
    }

    void ExpectSame(const RowMetrics& m, const Plain& plain, const std::string& where)
    {
        SCOPED_TRACE(where);
        const u64 n = plain.heights.size();
        ASSERT_EQ(m.Size(), n);
        const std::vector<f32> prefix = plain.Prefix();
        f32 offset = 0.0f;
        for (u64 i = 0; i <= n; ++i)
        {
            ASSERT_EQ(m.GetOffset(i), offset) << "offset of row " << i;
            if (i < n)
            {
                ASSERT_EQ(m.HeightAt(i), plain.heights[i]) << "row " << i;
                ASSERT_EQ(m.IsMeasured(i), bool(plain.measured[i])) << "row " << i;
                // The boundary, the middle and just before the end of the row.
                for (f32 y : {offset, offset + plain.heights[i] * 0.5f, offset + plain.heights[i] - 0.25f})
                    ASSERT_EQ(m.RowAt(y), PlainRowAt(prefix, y)) << "y " << y;
                offset += plain.heights[i];
            }
        }
        EXPECT_EQ(m.GetTotal(), offset);
        EXPECT_EQ(m.GetOffset(n + 5), offset);
        EXPECT_EQ(m.HeightAt(n), 0.0f);
        EXPECT_FALSE(m.IsMeasured(n));
        EXPECT_EQ(m.RowAt(-3.0f), 0u);
        EXPECT_EQ(m.RowAt(offset + 100.0f), n == 0 ? 0 : n - 1);
    }
} // namespace

TEST(RowMetrics, MoveCountsTheDestinationAfterTheRemoval)
{
    const u64 huge = std::numeric_limits<u64>::max();
    const struct
    {
        u64 from, count, to;
        const char* order;
    } cases[] = {
        {0, 2, 3, "CDEAB"},
        {3, 2, 0, "DEABC"},
        {1, 1, 1, "ABCDE"},
        {0, 1, 4, "BCDEA"},
        {4, 5, 0, "EABCD"},   // the count stops at the last row
        {2, 1, 99, "ABDEC"},  // the destination is clamped to the rows left
        {1, huge, huge, "ABCDE"},
        {5, 1, 0, "ABCDE"},   // nothing taken past the end
        {0, 0, 2, "ABCDE"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "Move(" << c.from << ", " << c.count << ", " << c.to << ")");
        RowMetrics m = Lettered(5);
        m.Move(c.from, c.count, c.to);
        EXPECT_EQ(Letters(m), c.order);
        // Flags travel with their rows (A, C and E were measured) and the offsets follow the order.
        Plain plain;
        for (char letter : std::string(c.order))
        {
            plain.heights.push_back(f32(letter - 'A' + 1));
            plain.measured.push_back((letter - 'A') % 2 == 0);
        }
        ExpectSame(m, plain, c.order);
    }
}

TEST(RowMetrics, RowAtGivesTheLaterRowOnABoundary)
{
    RowMetrics m;
    m.Reset(4, 0.0f);
    const f32 heights[] = {10.0f, 0.0f, 20.0f, 30.0f}; // rows start at 0, 10, 10, 30; total 60
    for (u64 i = 0; i < 4; ++i)
        m.SetHeight(i, heights[i], true);
    const struct
    {
        f32 y;
        u64 row;
    } cases[] = {
        {-5.0f, 0},  {0.0f, 0},  {9.75f, 0},  {10.0f, 2}, // the empty row 1 holds no offset
        {29.75f, 2}, {30.0f, 3}, {59.75f, 3}, {60.0f, 3}, {1.0e30f, 3},
        {std::numeric_limits<f32>::quiet_NaN(), 0}, {-std::numeric_limits<f32>::infinity(), 0},
        {std::numeric_limits<f32>::infinity(), 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m.RowAt(c.y), c.row) << "y " << c.y;

    RowMetrics one;
    one.Reset(1, 24.0f);
    EXPECT_EQ(one.RowAt(23.5f), 0u);
    EXPECT_EQ(one.RowAt(24.0f), 0u);

    RowMetrics empty;
    EXPECT_EQ(empty.RowAt(10.0f), 0u);
    EXPECT_EQ(empty.GetTotal(), 0.0f);
    EXPECT_EQ(empty.GetOffset(3), 0.0f);
    EXPECT_FALSE(empty.SetHeight(0, 5.0f, true));
}

TEST(RowMetrics, RandomEditsMatchPlainPrefixSums)
{
    // Heights are multiples of 0.5 below 64 and rows stay below 400, so every sum is exact in f32.
    // The second pass removes half the time, so rows removed in place meet every other change.
    for (bool removing : {false, true})
    for (u32 seed : {1u, 7u, 42u, 1234u, 99991u, 0xdeadbeefu})
    {
        std::mt19937 random(seed);
        auto below = [&](u32 bound) { return u64(random() % bound); };
        auto height = [&] { return f32(below(128)) * 0.5f; };
        RowMetrics m;
        Plain plain;
        for (int step = 0; step < 400; ++step)
        {
            const u64 n = plain.heights.size();
            std::string what;
            const u64 kind = removing && below(2) == 0 ? 3 : below(n < 300 ? 7 : 6);
            switch (kind)
            {
            case 0:
            {
                const u64 count = below(40);
                const f32 h = height();
                what = "Reset";
                EXPECT_TRUE(m.Reset(count, h));
                plain.heights.assign(count, h);
                plain.measured.assign(count, false);
                break;
            }
            case 1:
            case 2:
            {
                const u64 row = below(u32(n + 2));
                const f32 h = below(4) == 0 && row < n ? plain.heights[row] : height();
                const bool measured = below(2) == 0;
                what = "SetHeight";
                const bool changed = row < n && h != plain.heights[row];
                EXPECT_EQ(m.SetHeight(row, h, measured), changed) << "seed " << seed << " step " << step;
                if (row < n)
                {
                    plain.heights[row] = h;
                    plain.measured[row] = measured;
                }
                break;
            }
            case 3:
            {
                const u64 at = below(u32(n + 3));
                const u64 count = below(2) == 0 ? below(4) : below(40);
                what = "Remove";
                m.Remove(at, count);
                if (at < n)
                {
                    const u64 k = std::min(count, n - at);
                    plain.heights.erase(plain.heights.begin() + long(at), plain.heights.begin() + long(at + k));
                    plain.measured.erase(plain.measured.begin() + long(at), plain.measured.begin() + long(at + k));
                }
                break;
            }
            case 4:
            {
                const u64 from = below(u32(n + 2));
                const u64 count = below(12);
                const u64 to = below(u32(n + 3));
                what = "Move";
                m.Move(from, count, to);
                if (from < n)
                {
                    const u64 k = std::min(count, n - from);
                    std::vector<f32> h(plain.heights.begin() + long(from), plain.heights.begin() + long(from + k));
                    std::vector<bool> f(plain.measured.begin() + long(from), plain.measured.begin() + long(from + k));
                    plain.heights.erase(plain.heights.begin() + long(from), plain.heights.begin() + long(from + k));
                    plain.measured.erase(plain.measured.begin() + long(from), plain.measured.begin() + long(from + k));
                    const u64 d = std::min<u64>(to, plain.heights.size());
                    plain.heights.insert(plain.heights.begin() + long(d), h.begin(), h.end());
                    plain.measured.insert(plain.measured.begin() + long(d), f.begin(), f.end());
                }
                break;
            }
            case 5:
            {
                const u64 row = below(u32(n + 2));
                what = "InvalidateRow";
                m.InvalidateRow(row);
                if (row < n)
                    plain.measured[row] = false;
                break;
            }
            default:
            {
                const u64 at = below(u32(n + 3));
                const u64 count = below(2) == 0 ? below(4) : below(30);
                const f32 h = height();
                what = "Insert";
                EXPECT_TRUE(m.Insert(at, count, h));
                const u64 p = std::min(at, n);
                plain.heights.insert(plain.heights.begin() + long(p), count, h);
                plain.measured.insert(plain.measured.begin() + long(p), count, false);
                break;
            }
            }
            ExpectSame(m, plain, "seed " + std::to_string(seed) + (removing ? " removing" : "") + " step " + std::to_string(step) + " " + what);
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

TEST(RowMetrics, UnmeasuredRowsCountTheEstimate)
{
    RowMetrics m;
    m.Reset(10, 24.0f);
    EXPECT_EQ(m.GetTotal(), 240.0f);
    for (u64 row = 0; row < 10; ++row)
        EXPECT_FALSE(m.IsMeasured(row));

    // The four rows in view are measured at 40; the rows below still count 24.
    for (u64 row = 0; row < 4; ++row)
        EXPECT_TRUE(m.SetHeight(row, 40.0f, true));
    EXPECT_EQ(m.GetTotal(), 4 * 40.0f + 6 * 24.0f);
    EXPECT_EQ(m.GetOffset(4), 160.0f);
    EXPECT_EQ(m.RowAt(159.5f), 3u);
    EXPECT_EQ(m.RowAt(160.0f), 4u);
    for (u64 row = 4; row < 10; ++row)
    {
        EXPECT_EQ(m.HeightAt(row), 24.0f);
        EXPECT_FALSE(m.IsMeasured(row));
    }

    // A measurement equal to the estimate changes nothing but still settles the row.
    EXPECT_FALSE(m.SetHeight(5, 24.0f, true));
    EXPECT_TRUE(m.IsMeasured(5));
    // A pending style keeps the flag clear while the provisional height is stored.
    EXPECT_TRUE(m.SetHeight(6, 30.0f, false));
    EXPECT_FALSE(m.IsMeasured(6));
    EXPECT_EQ(m.GetTotal(), 4 * 40.0f + 30.0f + 5 * 24.0f);
    // Invalidating keeps the height until the row is measured again.
    m.InvalidateRow(2);
    EXPECT_FALSE(m.IsMeasured(2));
    EXPECT_EQ(m.HeightAt(2), 40.0f);

    // Rows inserted above the measured ones arrive unmeasured at the estimate, pushing them down.
    EXPECT_TRUE(m.Insert(0, 3, 24.0f));
    EXPECT_EQ(m.GetOffset(3), 72.0f);
    EXPECT_EQ(m.HeightAt(3), 40.0f);
    EXPECT_TRUE(m.IsMeasured(3));
    EXPECT_FALSE(m.IsMeasured(0));
}

TEST(RowMetrics, HeightsAreClampedSoOffsetsStayFinite)
{
    const f32 inf = std::numeric_limits<f32>::infinity();
    const struct
    {
        f32 given;
        f32 stored;
    } cases[] = {
        {std::numeric_limits<f32>::quiet_NaN(), 0.0f},
        {-3.0f, 0.0f},
        {-inf, 0.0f},
        {inf, RowMetrics::kMaxRowHeight},
        {3.0e38f, RowMetrics::kMaxRowHeight},
        {12.5f, 12.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "height " << c.given);
        RowMetrics set;
        set.Reset(3, 10.0f);
        set.SetHeight(1, c.given, true);
        EXPECT_EQ(set.HeightAt(1), c.stored);
        EXPECT_EQ(set.GetTotal(), 20.0f + c.stored);

        RowMetrics reset;
        reset.Reset(1000, c.given);
        EXPECT_EQ(reset.HeightAt(999), c.stored);
        EXPECT_TRUE(std::isfinite(reset.GetTotal()));

        RowMetrics inserted;
        inserted.Insert(0, 1000, c.given);
        EXPECT_EQ(inserted.HeightAt(0), c.stored);
        EXPECT_TRUE(std::isfinite(inserted.GetTotal()));
    }
}

TEST(RowMetrics, CountsPastTheLimitChangeNothingAndAllocateNothing)
{
    const u64 huge = std::numeric_limits<u64>::max();
    ByteTally tally;
    RowMetrics m(&tally);
    EXPECT_EQ(tally.allocations, 0);
    for (u64 n : {RowMetrics::kMaxRows + 1, u64(1) << 40, huge})
    {
        EXPECT_FALSE(m.Reset(n, 24.0f)) << n;
        EXPECT_FALSE(m.Insert(0, n, 24.0f)) << n;
    }
    EXPECT_EQ(m.Size(), 0u);
    EXPECT_EQ(tally.allocations, 0);

    ASSERT_TRUE(m.Reset(5, 24.0f));
    const int afterReset = tally.allocations;
    EXPECT_FALSE(m.Insert(2, RowMetrics::kMaxRows - 4, 24.0f)); // one row past the limit
    EXPECT_FALSE(m.Insert(huge, huge, 24.0f));
    EXPECT_EQ(tally.allocations, afterReset);
    EXPECT_EQ(m.Size(), 5u);
    EXPECT_EQ(m.GetTotal(), 120.0f);

    // Positions past the end clamp: an insert appends, a removal from past the end removes nothing,
    // a removal of a huge count stops at the end.
    EXPECT_TRUE(m.Insert(huge, 2, 10.0f));
    EXPECT_EQ(m.Size(), 7u);
    EXPECT_EQ(m.HeightAt(6), 10.0f);
    m.Remove(huge, 3);
    EXPECT_EQ(m.Size(), 7u);
    m.Remove(3, huge);
    EXPECT_EQ(m.Size(), 3u);
    EXPECT_EQ(m.GetTotal(), 72.0f);
    EXPECT_EQ(m.GetOffset(huge), 72.0f);
    EXPECT_FALSE(m.SetHeight(huge, 1.0f, true));
}

TEST(RowMetrics, AHundredThousandRowsTakeWhatTheyNeed)
{
    constexpr u64 kRows = 100000;
    // One height, one flag and one tree entry a row, plus the tree's entry 0.
    constexpr usize kBytes = kRows * sizeof(f32) + kRows * sizeof(u8) + (kRows + 1) * sizeof(f32);
    const struct
    {
        const char* name;
        bool (*build)(RowMetrics&);
        // Rows of the reset's height are only counted until one takes another height.
        int allocationsBeforeAChange;
    } builds[] = {
        {"Reset", [](RowMetrics& m) { return m.Reset(kRows, 24.0f); }, 0},
        {"one Insert", [](RowMetrics& m) { return m.Insert(0, kRows, 24.0f); }, 3},
    };
    for (const auto& b : builds)
    {
        SCOPED_TRACE(b.name);
        ByteTally tally;
        {
            RowMetrics m(&tally);
            ASSERT_TRUE(b.build(m));
            // Each array is allocated once, at its exact size: no growth steps, nothing ahead of use
            // (an insertion's tree is built at the first query).
            EXPECT_EQ(m.GetTotal(), 2400000.0f);
            EXPECT_EQ(tally.allocations, b.allocationsBeforeAChange);
            EXPECT_EQ(tally.allocated, b.allocationsBeforeAChange == 0 ? 0u : kBytes);
            EXPECT_EQ(m.GetOffset(99999), 2399976.0f);
            EXPECT_EQ(m.RowAt(1199999.5f), 49999u);
            EXPECT_EQ(m.RowAt(1200000.0f), 50000u);

            // A height change touches only the tree entries above it.
            EXPECT_TRUE(m.SetHeight(50000, 40.0f, true));
            EXPECT_EQ(m.GetOffset(50001), 1200040.0f);
            EXPECT_EQ(m.GetTotal(), 2400016.0f);
            EXPECT_EQ(tally.allocations, 3);
            EXPECT_EQ(tally.allocated, kBytes);

            // Moving a block rebuilds in place.
            m.Move(50000, 1, 0);
            EXPECT_EQ(m.HeightAt(0), 40.0f);
            EXPECT_EQ(m.GetOffset(1), 40.0f);
            EXPECT_EQ(tally.allocations, 3);

            // Shrinking to a few rows gives the large blocks back.
            ASSERT_TRUE(m.Reset(10, 24.0f));
            EXPECT_LT(tally.live, usize(200));
            EXPECT_EQ(m.GetTotal(), 240.0f);
        }
        EXPECT_EQ(tally.live, 0u);
    }
}

TEST(RowMetrics, InsertingRowsOneByOneGrowsGeometrically)
{
    ByteTally tally;
    RowMetrics m(&tally);
    Plain plain;
    for (int i = 0; i < 2000; ++i)
    {
        ASSERT_TRUE(m.Insert(u64(i / 2), 1, f32(i % 7)));
        plain.heights.insert(plain.heights.begin() + i / 2, f32(i % 7));
        plain.measured.push_back(false);
    }
    // Three arrays growing by half each time: far fewer blocks than rows.
    EXPECT_LT(tally.allocations, 3 * 25);
    ExpectSame(m, plain, "one by one");
}

TEST(RowMetrics, RowsInsertedOneAtATimeGoInTogetherAtTheNextQuery)
{
    // Single rows and small blocks inserted anywhere, many between two queries, on a metric with
    // measured rows already in it: the rows must come out where each insertion put them, and the
    // work grows with the rows, not with rows times insertions.
    auto run = [](u32 seed, int inserts, int perQuery, u64& work) {
        std::mt19937 random(seed);
        RowMetrics m = Lettered(8);
        Plain plain;
        for (int i = 0; i < 8; ++i)
        {
            plain.heights.push_back(f32(i + 1));
            plain.measured.push_back(i % 2 == 0);
        }
        const u64 before = m.GetEntriesBuilt();
        for (int i = 0; i < inserts; ++i)
        {
            const u64 n = plain.heights.size();
            const u64 at = random() % (n + 3);
            const u64 count = 1 + random() % 3;
            const f32 h = f32(10 + i % 50) * 0.5f;
            EXPECT_TRUE(m.Insert(at, count, h));
            const u64 p = std::min(at, n);
            plain.heights.insert(plain.heights.begin() + long(p), count, h);
            plain.measured.insert(plain.measured.begin() + long(p), count, false);
            EXPECT_EQ(m.Size(), plain.heights.size()) << "the count is right before the rows are placed";
            if ((i + 1) % perQuery == 0)
            {
                EXPECT_GE(m.GetTotal(), 0.0f);
            }
        }
        EXPECT_GE(m.GetTotal(), 0.0f);
        work = m.GetEntriesBuilt() - before;
        ExpectSame(m, plain, "seed " + std::to_string(seed));
    };
    for (u32 seed : {3u, 77u, 2024u})
        for (int perQuery : {1, 7, 1000000})
        {
            u64 work = 0;
            run(seed, 300, perQuery, work);
            if (testing::Test::HasFatalFailure())
                return;
        }
    // Work at n and 4n insertions, all before one query.
    u64 small = 0, large = 0;
    run(5, 2000, 1000000, small);
    run(5, 8000, 1000000, large);
    EXPECT_LE(large, 5 * small) << small << " then " << large;
}

TEST(RowMetrics, RowsRemovedOneAtATimeGoTogetherAtTheNextQuery)
{
    // Single rows and small blocks removed anywhere, with insertions between some of them (the two
    // kinds do not wait together), on lettered rows: the rows left must be the ones a plain model
    // keeps, and the work of removals alone grows with the rows, not rows times removals.
    auto run = [](u32 seed, int rows, int perQuery, bool insertsToo, u64& work) {
        std::mt19937 random(seed);
        RowMetrics m;
        Plain plain;
        ASSERT_TRUE(m.Reset(u64(rows), 0.0f));
        for (int i = 0; i < rows; ++i)
        {
            m.SetHeight(u64(i), f32(1 + i % 61) * 0.5f, i % 3 == 0);
            plain.heights.push_back(f32(1 + i % 61) * 0.5f);
            plain.measured.push_back(i % 3 == 0);
        }
        const u64 before = m.GetEntriesBuilt();
        for (int i = 0; plain.heights.size() > 4; ++i)
        {
            const u64 n = plain.heights.size();
            if (insertsToo && i % 5 == 4)
            {
                const u64 at = random() % (n + 1);
                EXPECT_TRUE(m.Insert(at, 1, 7.5f));
                plain.heights.insert(plain.heights.begin() + long(at), 7.5f);
                plain.measured.insert(plain.measured.begin() + long(at), false);
            }
            const u64 at = random() % (n + 2);
            const u64 count = 1 + random() % 3;
            m.Remove(at, count);
            if (at < plain.heights.size())
            {
                const u64 k = std::min<u64>(count, plain.heights.size() - at);
                plain.heights.erase(plain.heights.begin() + long(at), plain.heights.begin() + long(at + k));
                plain.measured.erase(plain.measured.begin() + long(at), plain.measured.begin() + long(at + k));
            }
            EXPECT_EQ(m.Size(), plain.heights.size()) << "the count is right before the rows go";
            if ((i + 1) % perQuery == 0)
            {
                EXPECT_GE(m.GetTotal(), 0.0f);
            }
        }
        EXPECT_GE(m.GetTotal(), 0.0f);
        work = m.GetEntriesBuilt() - before;
        ExpectSame(m, plain, "seed " + std::to_string(seed));
    };
    for (u32 seed : {4u, 91u, 2027u})
        for (int perQuery : {1, 7, 1000000})
            for (bool insertsToo : {false, true})
            {
                u64 work = 0;
                run(seed, 300, perQuery, insertsToo, work);
                if (testing::Test::HasFatalFailure())
                    return;
            }
    // Work at n and 4n rows, removed down to four before one query.
    u64 small = 0, large = 0;
    run(6, 2000, 1000000, false, small);
    run(6, 8000, 1000000, false, large);
    EXPECT_LE(large, 5 * small) << small << " then " << large;
}

TEST(ScrollAlign, TargetsOfEachAlignment)
{
    const struct
    {
        const char* name;
        ScrollAlign align;
        f32 top, bottom, viewport, current;
        f32 target;
    } cases[] = {
        {"top", ScrollAlign::Top, 200, 224, 100, 0, 200},
        {"center", ScrollAlign::Center, 200, 224, 100, 0, 162},
        {"bottom", ScrollAlign::Bottom, 200, 224, 100, 0, 124},
        {"nearest below", ScrollAlign::Nearest, 200, 224, 100, 0, 124},
        {"nearest above", ScrollAlign::Nearest, 30, 54, 100, 50, 30},
        {"nearest in view stays", ScrollAlign::Nearest, 30, 54, 100, 0, 0},
        {"nearest exactly at the bottom stays", ScrollAlign::Nearest, 76, 100, 100, 0, 0},
        {"nearest taller than the viewport shows its top", ScrollAlign::Nearest, 200, 400, 100, 0, 200},
        {"nearest tall row starting above", ScrollAlign::Nearest, 50, 300, 100, 60, 50},
        {"top of a row above", ScrollAlign::Top, 0, 24, 100, 500, 0},
        {"an unknown value acts as nearest", static_cast<ScrollAlign>(7), 200, 224, 100, 0, 124},
        {"a negative value acts as nearest", static_cast<ScrollAlign>(-1), 30, 54, 100, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScrollAlignTarget(c.align, c.top, c.bottom, c.viewport, c.current), c.target) << c.name;
}

TEST(RowPool, OnePoolPerKindMadeOnFirstAsk)
{
    core::Array<RowPool> pools;
    RowPool& three = FindRowPool(pools, 3);
    EXPECT_EQ(three.kind, 3);
    EXPECT_TRUE(three.idle.IsEmpty());
    three.idle.PushBack(guitest::Make<ItemRow>(nullptr));
    EXPECT_EQ(pools.Size(), 1u);

    EXPECT_EQ(FindRowPool(pools, 0).kind, 0);
    ASSERT_EQ(pools.Size(), 2u);
    EXPECT_EQ(pools[0].kind, 3);
    EXPECT_EQ(pools[1].kind, 0);

    // Asking again finds the existing pool with its idle row.
    RowPool& again = FindRowPool(pools, 3);
    EXPECT_EQ(&again, &pools[0]);
    EXPECT_EQ(again.idle.Size(), 1u);
    EXPECT_EQ(FindRowPool(pools, 0).idle.Size(), 0u);
    EXPECT_EQ(pools.Size(), 2u);
}
