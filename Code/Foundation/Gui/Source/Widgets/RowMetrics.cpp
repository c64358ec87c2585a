#include "Gui/Widgets/RowMetrics.h"

#include "Gui/Widgets/Collections.h"

#include <algorithm>
#include <cstring>

namespace gui
{
    // The tallest rows at the largest count still sum to a finite offset.
    static_assert(f32(RowMetrics::kMaxRows) * RowMetrics::kMaxRowHeight < 1.0e30f);

    namespace
    {
        // NaN and negative heights count 0; the cap keeps kMaxRows rows' total finite.
        f32 ClampHeight(f32 h)
        {
            if (!(h > 0.0f))
                return 0.0f;
            return h < RowMetrics::kMaxRowHeight ? h : RowMetrics::kMaxRowHeight;
        }

        // Sizes `values` to n copies of `fill`, growing to exactly `room` (>= n) when n does not fit.
        // A block over four times too large is given back, so a reset never holds memory far ahead
        // of its rows.
        template <class T>
        void Refill(core::Array<T>& values, usize n, usize room, T fill)
        {
            if (n < values.Capacity() / 4)
                values = core::Array<T>(values.GetAllocator());
            values.Clear();
            if (n > values.Capacity())
                values.Reserve(room);
            values.Resize(n);
            std::fill(values.begin(), values.end(), fill);
        }

        // Opens `count` places before `at` (at <= size) and fills them with `fill`.
        template <class T>
        void OpenGap(core::Array<T>& values, usize at, usize count, T fill)
        {
            const usize n = values.Size();
            values.Resize(n + count);
            T* data = values.Data();
            std::memmove(data + at + count, data + at, (n - at) * sizeof(T));
            std::fill(data + at, data + at + count, fill);
        }

        template <class T>
        void CloseGap(core::Array<T>& values, usize at, usize count)
        {
            const usize n = values.Size();
            T* data = values.Data();
            std::memmove(data + at, data + at + count, (n - at - count) * sizeof(T));
            values.Resize(n - count);
        }

        // Moves [from, from + count) to start at `to` of the list without them.
        template <class T>
        void MoveBlock(core::Array<T>& values, usize from, usize count, usize to)
        {
            T* data = values.Data();
            if (to < from)
                std::rotate(data + to, data + from, data + from + count);
            else if (to > from)
                std::rotate(data + from, data + from + count, data + to + count);
        }
    } // namespace

    RowMetrics::RowMetrics(core::Allocator* allocator)
        : m_heights(allocator), m_measured(allocator), m_waiting(allocator), m_tree(allocator)
    {
    }

    bool RowMetrics::Reset(u64 n, f32 h)
    {
        if (n > kMaxRows)
            return false;
        m_waiting.Clear();
        m_waitingRows = 0;
        Refill(m_heights, usize(n), usize(n), ClampHeight(h));
        Refill(m_measured, usize(n), usize(n), u8(0));
        Rebuild();
        return true;
    }

    void RowMetrics::Rebuild()
    {
        m_stale = true;
        Settle();
    }

    void RowMetrics::PlaceWaiting() const
    {
        if (m_waiting.IsEmpty())
            return;
        const usize old = m_heights.Size();
        const usize n = old + usize(m_waitingRows);
        // Taken backwards, each insertion's rows are the free places of their ranks among the places
        // no later insertion took: a Fenwick tree of free places finds each in O(log n).
        core::Array<u32> free(m_heights.GetAllocator());
        free.Resize(n + 1);
        free[0] = 0;
        for (usize i = 1; i <= n; ++i)
            free[i] = u32(i & (0 - i));
        usize top = 1;
        while (2 * top <= n)
            top *= 2;
        struct Placed
        {
            usize place;
            f32 h;
        };
        core::Array<Placed> placed(m_heights.GetAllocator());
        placed.Reserve(usize(m_waitingRows));
        for (usize w = m_waiting.Size(); w-- > 0;)
        {
            const WaitingInsert& insert = m_waiting[w];
            // The highest rank first, so the lower ranks of the same rows stay where they are.
            for (u64 j = insert.count; j-- > 0;)
            {
                u64 rank = insert.at + j + 1;
                usize p = 0;
                for (usize step = top; step != 0; step /= 2)
                {
                    if (p + step <= n && free[p + step] < rank)
                    {
                        rank -= free[p + step];
                        p += step;
                    }
                }
                // p is the 0-based place of that rank.
                placed.PushBack(Placed{p, insert.h});
                for (usize i = p + 1; i <= n; i += i & (0 - i))
                    --free[i];
            }
        }
        std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.place < b.place; });
        // Filled from the back in place: an old row only moves to a later place.
        m_heights.Resize(n);
        m_measured.Resize(n);
        f32* heights = m_heights.Data();
        u8* measured = m_measured.Data();
        usize from = old;
        usize next = placed.Size();
        for (usize place = n; place-- > 0;)
        {
            if (next > 0 && placed[next - 1].place == place)
            {
                heights[place] = placed[--next].h;
                measured[place] = 0;
            }
            else
            {
                --from;
                heights[place] = heights[from];
                measured[place] = measured[from];
            }
        }
        m_built += n + placed.Size();
        m_waiting.Clear();
        m_waitingRows = 0;
        m_stale = true;
    }

    void RowMetrics::Settle() const
    {
        PlaceWaiting();
        if (!m_stale)
            return;
        m_stale = false;
        const u64 n = Size();
        m_built += n;
        // The tree grows with the heights' block, so inserting rows one by one stays amortised.
        Refill(m_tree, usize(n + 1), m_heights.Capacity() + 1, 0.0f);
        f32* tree = m_tree.Data();
        const f32* heights = m_heights.Data();
        for (u64 i = 1; i <= n; ++i)
        {
            tree[i] += heights[i - 1];
            const u64 j = i + (i & (0 - i));
            if (j <= n)
                tree[j] += tree[i];
        }
        m_top = 1;
        while (2 * m_top <= n)
            m_top *= 2;
    }

    bool RowMetrics::SetHeight(u64 row, f32 h, bool measured)
    {
        PlaceWaiting();
        const u64 n = Size();
        if (row >= n)
            return false;
        m_measured[usize(row)] = measured ? 1 : 0;
        h = ClampHeight(h);
        const f32 old = m_heights[usize(row)];
        if (h == old)
            return false;
        m_heights[usize(row)] = h;
        // A tree left behind takes the height when it is rebuilt.
        if (m_stale)
            return true;
        const f32 delta = h - old;
        f32* tree = m_tree.Data();
        for (u64 i = row + 1; i <= n; i += i & (0 - i))
            tree[i] += delta;
        return true;
    }

    f32 RowMetrics::GetOffset(u64 row) const
    {
        Settle();
        u64 i = std::min(row, Size());
        const f32* tree = m_tree.Data();
        f32 sum = 0.0f;
        while (i != 0)
        {
            sum += tree[i];
            i &= i - 1;
        }
        // Height changes are applied as differences; rounding must not make an offset negative.
        return sum > 0.0f ? sum : 0.0f;
    }

    u64 RowMetrics::RowAt(f32 y) const
    {
        const u64 n = Size();
        if (n == 0)
            return 0;
        Settle();
        const f32* tree = m_tree.Data();
        u64 p = 0;
        for (u64 step = m_top; step != 0; step /= 2)
        {
            if (p + step <= n && y >= tree[p + step])
            {
                y -= tree[p + step];
                p += step;
            }
        }
        return std::min(p, n - 1);
    }

    f32 RowMetrics::HeightAt(u64 row) const
    {
        PlaceWaiting();
        return row < Size() ? m_heights[usize(row)] : 0.0f;
    }

    bool RowMetrics::IsMeasured(u64 row) const
    {
        PlaceWaiting();
        return row < Size() && m_measured[usize(row)] != 0;
    }

    void RowMetrics::InvalidateRow(u64 row)
    {
        PlaceWaiting();
        if (row < Size())
            m_measured[usize(row)] = 0;
    }

    bool RowMetrics::Insert(u64 at, u64 count, f32 h)
    {
        const u64 n = Size();
        if (count > kMaxRows - n)
            return false;
        if (count == 0)
            return true;
        // A few rows wait, so that many single insertions cost one pass; a block opens its gap now.
        if (count <= kWaitingBlock)
        {
            m_waiting.PushBack(WaitingInsert{std::min(at, n), count, ClampHeight(h)});
            m_waitingRows += count;
            return true;
        }
        PlaceWaiting();
        const usize p = usize(std::min(at, n));
        OpenGap(m_heights, p, usize(count), ClampHeight(h));
        OpenGap(m_measured, p, usize(count), u8(0));
        m_built += n - p;
        // Many single changes between two queries cost one rebuild.
        m_stale = true;
        return true;
    }

    void RowMetrics::Remove(u64 at, u64 count)
    {
        PlaceWaiting();
        const u64 n = Size();
        if (at >= n || count == 0)
            return;
        const usize k = usize(std::min(count, n - at));
        CloseGap(m_heights, usize(at), k);
        CloseGap(m_measured, usize(at), k);
        m_built += n - at - k;
        // Many single changes between two queries cost one rebuild.
        m_stale = true;
    }

    void RowMetrics::Move(u64 from, u64 count, u64 to)
    {
        PlaceWaiting();
        const u64 n = Size();
        if (from >= n || count == 0)
            return;
        const u64 k = std::min(count, n - from);
        const u64 d = std::min(to, n - k);
        MoveBlock(m_heights, usize(from), usize(k), usize(d));
        MoveBlock(m_measured, usize(from), usize(k), usize(d));
        m_built += (from > d ? from - d : d - from) + k;
        // Many single changes between two queries cost one rebuild.
        m_stale = true;
    }

    f32 ScrollAlignTarget(ScrollAlign align, f32 top, f32 bottom, f32 viewport, f32 current)
    {
        switch (align)
        {
        case ScrollAlign::Top:
            return top;
        case ScrollAlign::Center:
            return (top + bottom - viewport) * 0.5f;
        case ScrollAlign::Bottom:
            return bottom - viewport;
        case ScrollAlign::Nearest:
        default:
            if (top < current)
                return top;
            if (bottom > current + viewport)
                return std::min(bottom - viewport, top);
            return current;
        }
    }

    RowPool& FindRowPool(core::Array<RowPool>& pools, i32 kind)
    {
        for (RowPool& pool : pools)
        {
            if (pool.kind == kind)
                return pool;
        }
        RowPool& pool = pools.EmplaceBack();
        pool.kind = kind;
        return pool;
    }
} // namespace gui
