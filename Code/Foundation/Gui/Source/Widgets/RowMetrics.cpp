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
        // The flag of a row that was removed in place and waits for the next compaction.
        constexpr u8 kGone = 2;
    } // namespace

    RankedPlaces::RankedPlaces(usize n, core::Allocator* allocator) : m_counts(allocator)
    {
        if (n > 0)
            Fill(n);
    }

    void RankedPlaces::Fill(usize n)
    {
        m_n = n;
        m_counts.Resize(n + 1);
        m_counts[0] = 0;
        for (usize i = 1; i <= n; ++i)
            m_counts[i] = u32(i & (0 - i));
        m_top = 1;
        while (2 * m_top <= n)
            m_top *= 2;
    }

    void RankedPlaces::Clear()
    {
        m_counts.Clear();
        m_n = 0;
        m_top = 1;
    }

    usize RankedPlaces::Find(u64 rank) const
    {
        u64 left = rank + 1;
        usize p = 0;
        for (usize step = m_top; step != 0; step /= 2)
        {
            if (p + step <= m_n && m_counts[p + step] < left)
            {
                left -= m_counts[p + step];
                p += step;
            }
        }
        return p;
    }

    usize RankedPlaces::Take(u64 rank)
    {
        const usize p = Find(rank);
        for (usize i = p + 1; i <= m_n; i += i & (0 - i))
            --m_counts[i];
        return p;
    }

    u64 RankedPlaces::CountBefore(usize place) const
    {
        u64 count = 0;
        for (usize i = place < m_n ? place : m_n; i != 0; i &= i - 1)
            count += m_counts[i];
        return count;
    }

    RowMetrics::RowMetrics(core::Allocator* allocator)
        : m_heights(allocator), m_measured(allocator), m_waiting(allocator), m_tree(allocator), m_live(0, allocator)
    {
    }

    bool RowMetrics::Reset(u64 n, f32 h)
    {
        if (n > kMaxRows)
            return false;
        m_waiting.Clear();
        m_waitingRows = 0;
        m_waitingRemoved = 0;
        Refill(m_heights, 0, 0, 0.0f);
        Refill(m_measured, 0, 0, u8(0));
        Refill(m_tree, 0, 0, 0.0f);
        m_live.Clear();
        m_dead = 0;
        m_stale = false;
        m_uniform = true;
        m_uniformRows = n;
        m_uniformHeight = ClampHeight(h);
        return true;
    }

    void RowMetrics::Materialize()
    {
        if (!m_uniform)
            return;
        m_uniform = false;
        const usize n = usize(m_uniformRows);
        Refill(m_heights, n, n, m_uniformHeight);
        Refill(m_measured, n, n, u8(0));
        m_uniformRows = 0;
        m_stale = true;
    }

    void RowMetrics::Rebuild()
    {
        if (m_uniform)
            return;
        m_stale = true;
        Settle();
    }

    void RowMetrics::PlaceWaiting() const
    {
        if (m_waiting.IsEmpty())
            return;
        Compact();
        if (m_waitingRemoved > 0)
            PlaceWaitingRemovals();
        else
            PlaceWaitingInsertions();
        m_waiting.Clear();
        m_waitingRows = 0;
        m_waitingRemoved = 0;
        m_stale = true;
    }

    void RowMetrics::PlaceWaitingInsertions() const
    {
        const usize old = m_heights.Size();
        const usize n = old + usize(m_waitingRows);
        // Taken backwards, each insertion's rows are the free places of their ranks among the places
        // no later insertion took.
        RankedPlaces free(n, m_heights.GetAllocator());
        struct Placed
        {
            usize place;
            f32 h;
        };
        core::Array<Placed> placed(m_heights.GetAllocator());
        placed.Reserve(usize(m_waitingRows));
        for (usize w = m_waiting.Size(); w-- > 0;)
        {
            const WaitingChange& insert = m_waiting[w];
            // The highest rank first, so the lower ranks of the same rows stay where they are.
            for (u64 j = insert.count; j-- > 0;)
                placed.PushBack(Placed{free.Take(insert.at + j), insert.h});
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
    }

    void RowMetrics::PlaceWaitingRemovals() const
    {
        const usize n = m_heights.Size();
        // In order, each removal takes the rows of its ranks among the rows no earlier one took.
        RankedPlaces left(n, m_heights.GetAllocator());
        for (const WaitingChange& removal : m_waiting)
        {
            // The highest rank first, so the lower ranks of the same rows stay where they are.
            for (u64 j = removal.count; j-- > 0;)
                m_measured[left.Take(removal.at + j)] = kGone;
        }
        CloseGone();
        m_built += usize(m_waitingRemoved);
    }

    void RowMetrics::CloseGone() const
    {
        // Compacted from the front in place: a kept row only moves to an earlier place.
        const usize n = m_heights.Size();
        f32* heights = m_heights.Data();
        u8* measured = m_measured.Data();
        usize to = 0;
        for (usize from = 0; from < n; ++from)
        {
            if (measured[from] == kGone)
                continue;
            heights[to] = heights[from];
            measured[to] = measured[from];
            ++to;
        }
        m_heights.Resize(to);
        m_measured.Resize(to);
        m_built += n;
    }

    void RowMetrics::Compact() const
    {
        if (m_dead == 0)
            return;
        CloseGone();
        m_dead = 0;
        m_live.Clear();
        m_stale = true;
    }

    usize RowMetrics::Slot(u64 row) const { return m_dead == 0 ? usize(row) : m_live.Find(row); }

    void RowMetrics::RemoveInPlace(u64 at, usize count)
    {
        const usize places = m_heights.Size();
        if (m_dead == 0)
        {
            m_live.Fill(places);
            m_built += places;
        }
        f32* tree = m_tree.Data();
        for (usize j = 0; j < count; ++j)
        {
            const usize slot = m_live.Take(at);
            const f32 delta = -m_heights[slot];
            m_heights[slot] = 0.0f;
            m_measured[slot] = kGone;
            ++m_dead;
            for (usize i = slot + 1; i <= places; i += i & (0 - i))
            {
                tree[i] += delta;
                ++m_built;
            }
        }
        // Once most places are gone the rows close up, which the removals since pay for.
        if (m_dead > places / 2)
            Compact();
    }

    void RowMetrics::Settle() const
    {
        PlaceWaiting();
        if (!m_stale)
            return;
        Compact();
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
        if (m_uniform)
        {
            if (row >= m_uniformRows || (!measured && ClampHeight(h) == m_uniformHeight))
                return false;
            Materialize();
        }
        PlaceWaiting();
        if (row >= Size())
            return false;
        const usize slot = Slot(row);
        m_measured[slot] = measured ? 1 : 0;
        h = ClampHeight(h);
        const f32 old = m_heights[slot];
        if (h == old)
            return false;
        m_heights[slot] = h;
        // A tree left behind takes the height when it is rebuilt.
        if (m_stale)
            return true;
        const f32 delta = h - old;
        f32* tree = m_tree.Data();
        const usize places = m_heights.Size();
        for (usize i = slot + 1; i <= places; i += i & (0 - i))
            tree[i] += delta;
        return true;
    }

    f32 RowMetrics::GetOffset(u64 row) const
    {
        if (m_uniform)
            return static_cast<f32>(static_cast<f64>(std::min(row, m_uniformRows)) * m_uniformHeight);
        Settle();
        u64 i = row < Size() ? Slot(row) : m_heights.Size();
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
        if (m_uniform)
        {
            // Rows of no height all end at 0: an offset from there is past them all.
            if (!(y >= 0.0f))
                return 0;
            if (!(m_uniformHeight > 0.0f))
                return n - 1;
            const f64 at = static_cast<f64>(y) / m_uniformHeight;
            return at < static_cast<f64>(n - 1) ? static_cast<u64>(at) : n - 1;
        }
        Settle();
        const f32* tree = m_tree.Data();
        const u64 places = m_heights.Size();
        u64 p = 0;
        for (u64 step = m_top; step != 0; step /= 2)
        {
            if (p + step <= places && y >= tree[p + step])
            {
                y -= tree[p + step];
                p += step;
            }
        }
        // Removed places hold no height, so the place found is a row's unless it is past them all.
        const u64 row = m_dead == 0 ? p : m_live.CountBefore(usize(p));
        return std::min(row, n - 1);
    }

    f32 RowMetrics::HeightAt(u64 row) const
    {
        if (m_uniform)
            return row < m_uniformRows ? m_uniformHeight : 0.0f;
        PlaceWaiting();
        return row < Size() ? m_heights[Slot(row)] : 0.0f;
    }

    bool RowMetrics::IsMeasured(u64 row) const
    {
        if (m_uniform)
            return false;
        PlaceWaiting();
        return row < Size() && m_measured[Slot(row)] != 0;
    }

    void RowMetrics::InvalidateRow(u64 row)
    {
        if (m_uniform)
            return;
        PlaceWaiting();
        if (row < Size())
            m_measured[Slot(row)] = 0;
    }

    bool RowMetrics::Insert(u64 at, u64 count, f32 h)
    {
        if (m_uniform)
        {
            if (count > kMaxRows - m_uniformRows)
                return false;
            if (ClampHeight(h) == m_uniformHeight)
            {
                m_uniformRows += count;
                return true;
            }
            Materialize();
        }
        // Insertions and removals do not wait together.
        if (m_waitingRemoved > 0)
            PlaceWaiting();
        const u64 n = Size();
        if (count > kMaxRows - n)
            return false;
        if (count == 0)
            return true;
        // A few rows wait, so that many single insertions cost one pass; a block opens its gap now.
        if (count <= kWaitingBlock)
        {
            m_waiting.PushBack(WaitingChange{std::min(at, n), count, ClampHeight(h)});
            m_waitingRows += count;
            return true;
        }
        PlaceWaiting();
        Compact();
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
        if (m_uniform)
        {
            if (at < m_uniformRows)
                m_uniformRows -= std::min(count, m_uniformRows - at);
            return;
        }
        if (m_waitingRows > 0)
            PlaceWaiting();
        const u64 n = Size();
        if (at >= n || count == 0)
            return;
        const usize k = usize(std::min(count, n - at));
        // Over a built tree a few rows leave their places empty at once, each in O(log n).
        if (k <= kWaitingBlock && !m_stale && m_waiting.IsEmpty())
        {
            RemoveInPlace(at, k);
            return;
        }
        // Else a few rows wait, as insertions do, so that many single removals cost one pass.
        if (k <= kWaitingBlock)
        {
            m_waiting.PushBack(WaitingChange{at, k, 0.0f});
            m_waitingRemoved += k;
            return;
        }
        PlaceWaiting();
        Compact();
        CloseGap(m_heights, usize(at), k);
        CloseGap(m_measured, usize(at), k);
        m_built += n - at - k;
        // Many single changes between two queries cost one rebuild.
        m_stale = true;
    }

    void RowMetrics::Move(u64 from, u64 count, u64 to)
    {
        // Rows of one height moved leave every row as it was.
        if (m_uniform)
            return;
        PlaceWaiting();
        Compact();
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
