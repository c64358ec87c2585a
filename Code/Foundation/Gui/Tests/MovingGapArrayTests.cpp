// The display rows' array against a plain vector: inserts and removals at both ends, near one
// another and far apart keep the order, the places the array reports follow every element, and
// a change at either end moves nothing else.

#include "Gui/Widgets/GapArray.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
    using Rows = gui::MovingGapArray<int>;

    // Where each value stands, as the array's reports of writes leave it.
    struct PlaceBook
    {
        std::vector<std::size_t> placeOf = std::vector<std::size_t>(100000, Rows::kNoPlace);
        auto Keeper()
        {
            return [this](const int& value, usize, usize to) { placeOf[std::size_t(value)] = to; };
        }
    };

    void ExpectSame(const Rows& rows, const std::vector<int>& plain, const PlaceBook& book)
    {
        ASSERT_EQ(rows.Size(), plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i)
        {
            ASSERT_EQ(rows[i], plain[i]) << "element " << i;
            ASSERT_EQ(book.placeOf[std::size_t(plain[i])], rows.Place(i)) << "element " << i;
            ASSERT_EQ(rows.IndexOfPlace(rows.Place(i)), i) << "element " << i;
        }
    }
} // namespace

TEST(MovingGapArray, RandomChangesMatchAVectorAndReportEveryPlace)
{
    for (unsigned seed : {1u, 5u, 77u, 2024u})
    {
        std::mt19937 random(seed);
        Rows rows;
        std::vector<int> plain;
        PlaceBook book;
        int nextValue = 0;
        for (int step = 0; step < 3000 && nextValue < 99000; ++step)
        {
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
            const usize n = plain.size();
            // Ends half the time, anywhere else otherwise.
            const unsigned where = random() % 4;
            const usize at = where == 0 ? 0 : where == 1 ? n : usize(random() % (n + 1));
            if (random() % 2 == 0 || n == 0)
            {
                std::vector<int> values(1 + random() % (random() % 8 == 0 ? 40 : 3));
                for (int& v : values)
                    v = nextValue++;
                rows.Insert(at, core::Span<const int>(values.data(), values.size()), book.Keeper());
                plain.insert(plain.begin() + long(at), values.begin(), values.end());
            }
            else
            {
                const usize first = at < n ? at : n - 1;
                const usize count = 1 + random() % 4;
                rows.Remove(first, count, book.Keeper());
                plain.erase(plain.begin() + long(first), plain.begin() + long(first + std::min(count, n - first)));
            }
            ExpectSame(rows, plain, book);
            if (random() % 200 == 0)
            {
                const core::Array<int>& flat = rows.Contiguous(book.Keeper());
                ASSERT_EQ(flat.Size(), plain.size());
                ExpectSame(rows, plain, book);
            }
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

TEST(MovingGapArray, ChangesAtBothEndsMoveNothingElse)
{
    // 4,000 elements, then removals and inserts alternating between the front and the back.
    Rows rows;
    std::vector<int> start(4000);
    for (int i = 0; i < 4000; ++i)
        start[std::size_t(i)] = i;
    rows.Insert(0, core::Span<const int>(start.data(), start.size()));
    const u64 before = rows.GetShifted();
    const int one[1] = {-1};
    for (int i = 0; i < 1000; ++i)
    {
        rows.Remove(0, 1);
        rows.Remove(rows.Size() - 1, 1);
        rows.Insert(0, core::Span<const int>(one, 1));
        rows.Insert(rows.Size(), core::Span<const int>(one, 1));
        rows.Insert(1, core::Span<const int>(one, 1));
        rows.Remove(1, 1);
    }
    EXPECT_EQ(rows.Size(), 4000u);
    // Each change writes what it inserts or removes and at most one other element; room made
    // at the front once costs one pass over the elements.
    EXPECT_LE(rows.GetShifted() - before, 6000u + 1000u + 4000u + 16u);
}
