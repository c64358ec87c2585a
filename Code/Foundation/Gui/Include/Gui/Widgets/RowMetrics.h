#pragma once
// Row bookkeeping of the item views: the heights and offsets of every view row (RowMetrics), how a
// row is brought into view (ScrollAlign) and the idle row elements kept per row kind (RowPool).

#include "Core/Containers/Array.h"
#include "Core/RefCounted.h"

namespace gui
{
    class ItemRow;

    // Places 0..n-1, each free or taken, in a Fenwick tree of counts: the free place of a rank is
    // found or taken, and the free places before a place counted, in O(log n).
    class RankedPlaces
    {
    public:
        // Allocates nothing for no places.
        RankedPlaces(usize n, core::Allocator* allocator);
        // All n places free.
        void Fill(usize n);
        void Clear();
        // The free place of 0-based rank `rank` (below the free count).
        usize Find(u64 rank) const;
        // Finds that place and takes it.
        usize Take(u64 rank);
        u64 CountBefore(usize place) const;

    private:
        core::Array<u32> m_counts;
        usize m_n = 0;
        usize m_top = 1;
    };

    // The heights of all view rows, with a Fenwick tree of partial sums so that offsets, the total
    // and the row at an offset cost O(log n), one height change O(log n), and moving rows O(n).
    // Small insertions, or small removals, wait and are made together at the next query (or when
    // the other kind comes), in one pass of O(n + k log n) for k rows, so rows inserted or removed
    // one at a time anywhere between two queries cost no shifting each. Over a built tree a small
    // removal instead leaves its places empty (no height, out of a second Fenwick tree of the
    // places still held) in O(k log n), so a query after each removal costs no rebuild; the rows
    // close up when most places are empty or another change comes. Rows and counts are u64 as models give them; the metric holds at most kMaxRows
    // rows. Heights are clamped to [0, kMaxRowHeight] (NaN counts 0), so no offset overflows.
    // Rows that all keep the height of the last reset, none measured, are only counted: inserting
    // or removing them and every query cost O(1) until a row takes another height.
    class RowMetrics
    {
    public:
        static constexpr u64 kMaxRows = 0x7fffffffu;
        static constexpr f32 kMaxRowHeight = 1.0e9f;

        // Arrays from the default allocator; holds no rows and allocates nothing.
        RowMetrics() = default;
        // Arrays from `allocator`, which must outlive the metric.
        explicit RowMetrics(core::Allocator* allocator);

        // n rows of height h, none measured; false (nothing changed) when n exceeds kMaxRows.
        bool Reset(u64 n, f32 h);
        // Builds the tree anew from the heights in O(n).
        void Rebuild();
        // Tree entries built and row entries shifted or placed so far: rows inserted, removed or
        // moved one at a time rebuild the tree once, at the next query, not once per change.
        u64 GetEntriesBuilt() const { return m_built; }
        // Stores the measured flag, then the height; false for a row past the end or an unchanged
        // height.
        bool SetHeight(u64 row, f32 h, bool measured);
        // Sum of the heights of the rows before `row`; the total for a row past the end.
        f32 GetOffset(u64 row) const;
        f32 GetTotal() const { return GetOffset(Size()); }
        // The row that holds offset y: a boundary gives the later row, a negative y row 0, a y past
        // the end the last row; 0 when there are no rows.
        u64 RowAt(f32 y) const;
        // 0 past the end.
        f32 HeightAt(u64 row) const;
        // False past the end.
        bool IsMeasured(u64 row) const;
        // Clears the measured flag; nothing past the end.
        void InvalidateRow(u64 row);
        // count unmeasured rows of height h before row min(at, n); false (nothing changed) when the
        // rows would exceed kMaxRows.
        bool Insert(u64 at, u64 count, f32 h);
        // Removes up to count rows from `at`; nothing when at is past the end.
        void Remove(u64 at, u64 count);
        // Takes up to count rows out at `from` and puts them, in order, before row `to` of the rows
        // left (to is clamped to their count); heights and flags move with them.
        void Move(u64 from, u64 count, u64 to);
        u64 Size() const { return m_uniform ? m_uniformRows : m_heights.Size() - m_dead + m_waitingRows - m_waitingRemoved; }

    private:
        // Insertions and removals of at most this many rows wait for the next query; larger ones
        // shift at once.
        static constexpr u64 kWaitingBlock = 64;

        // Rows inserted or removed together that wait for the next query: `count` rows (of height
        // `h`, inserted) before or from row `at` of the rows there were then.
        struct WaitingChange
        {
            u64 at;
            u64 count;
            f32 h;
        };

        // Makes the waiting changes (all insertions or all removals) in the heights and flags.
        void PlaceWaiting() const;
        void PlaceWaitingInsertions() const;
        void PlaceWaitingRemovals() const;
        // Places waiting rows, then rebuilds the tree when a change left it behind the heights.
        void Settle() const;
        // Stores the counted rows one by one, for a row that takes another height.
        void Materialize();
        // Closes up the places of rows removed in place; leaves the tree to be rebuilt.
        void Compact() const;
        // Drops the rows whose flag marks them gone, the others closing up in order.
        void CloseGone() const;
        // The place of a row in the heights and flags.
        usize Slot(u64 row) const;
        // count rows from `at` leave their places empty, over a built tree.
        void RemoveInPlace(u64 at, usize count);

        // Queries are const and place the waiting rows first, so the rows are mutable too.
        mutable core::Array<f32> m_heights;
        mutable core::Array<u8> m_measured;
        mutable core::Array<WaitingChange> m_waiting;
        mutable u64 m_waitingRows = 0;    // rows the waiting insertions add
        mutable u64 m_waitingRemoved = 0; // rows the waiting removals take
        // n + 1 partial sums over 1-based positions; entry 0 is 0. Built lazily: queries are
        // const, so the tree and its state are mutable.
        mutable core::Array<f32> m_tree;
        mutable u64 m_top = 1; // largest power of two not above n, 1 when n < 2
        mutable bool m_stale = false;
        mutable u64 m_built = 0;
        // Places of rows removed in place, and the places still held (filled at the first).
        mutable u64 m_dead = 0;
        mutable RankedPlaces m_live{0, core::DefaultAllocator()};
        // While set, the arrays are empty and there are m_uniformRows rows of m_uniformHeight.
        bool m_uniform = false;
        u64 m_uniformRows = 0;
        f32 m_uniformHeight = 0.0f;
    };

    // Where ItemView::ScrollToRow puts a row; a value outside the list acts as Nearest.
    enum class ScrollAlign : i32
    {
        Nearest = 0,
        Top = 1,
        Center = 2,
        Bottom = 3,
    };

    // The vertical scroll target that shows the row [top, bottom) in a viewport of height `viewport`
    // now scrolled to `current`. Nearest keeps a row in view where it is, else scrolls the least
    // distance, showing a row taller than the viewport from its top. Not clamped to the scroll range.
    f32 ScrollAlignTarget(ScrollAlign align, f32 top, f32 bottom, f32 viewport, f32 current);

    // The idle row elements of one row kind, hidden and waiting for a new row. The rows are children
    // of their view; the pool holds them counted.
    struct RowPool
    {
        i32 kind = 0;
        core::Array<core::Ref<ItemRow>> idle;
    };

    // The first pool of `kind`, appending an empty one when there is none; the reference lives until
    // the next pool is appended.
    RowPool& FindRowPool(core::Array<RowPool>& pools, i32 kind);
} // namespace gui
