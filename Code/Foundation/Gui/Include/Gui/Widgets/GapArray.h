#pragma once
// An array that keeps free room before its first element as well as after its last, so that
// inserting or removing at the front costs what it costs at the back; an insert or removal
// inside shifts the shorter side. Counts the elements it shifts.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"

#include <utility>

namespace gui
{
    // What GapArray tells of an element written to a storage place: nothing.
    struct IgnoreMoves
    {
        template <class T>
        void operator()(const T&, usize) const
        {
        }
    };

    // Each insert and removal takes an optional `moved(element, place)`, called for every element
    // written to a new storage place (the one inserted among them), so that a caller can keep
    // where each element stands: Place(i) and IndexOfPlace(place) convert between the two.
    template <class T>
    class GapArray
    {
    public:
        GapArray() = default;
        // Takes the elements of the array, with no room at the front.
        explicit GapArray(core::Array<T>&& items) : m_items(std::move(items)) {}
        GapArray& operator=(core::Array<T>&& items)
        {
            m_items = std::move(items);
            m_front = 0;
            return *this;
        }

        usize Size() const { return m_items.Size() - m_front; }
        bool IsEmpty() const { return Size() == 0; }
        T& operator[](usize i) { return m_items[m_front + i]; }
        const T& operator[](usize i) const { return m_items[m_front + i]; }
        T* begin() { return m_items.Data() + m_front; }
        T* end() { return m_items.Data() + m_items.Size(); }
        const T* begin() const { return m_items.Data() + m_front; }
        const T* end() const { return m_items.Data() + m_items.Size(); }
        // The storage place of element i, and the element at a place (past the end for a place
        // before the first element).
        usize Place(usize i) const { return m_front + i; }
        usize IndexOfPlace(usize place) const { return place >= m_front ? place - m_front : m_items.Size(); }
        // Elements written by inserts and removals so far: the one inserted or removed and those
        // moved one place to keep the order.
        u64 GetShifted() const { return m_shifted; }

        void Clear()
        {
            m_items.Clear();
            m_front = 0;
        }
        // Keeps the first n elements, or adds default ones at the end.
        void Resize(usize n) { m_items.Resize(m_front + n); }
        template <class Moved = IgnoreMoves>
        void PushBack(T&& value, Moved&& moved = Moved())
        {
            m_items.PushBack(std::move(value));
            moved(m_items[m_items.Size() - 1], m_items.Size() - 1);
        }
        // Before element `at` (at most Size()).
        template <class Moved = IgnoreMoves>
        void Insert(usize at, T&& value, Moved&& moved = Moved())
        {
            const usize n = Size();
            if (at > n)
                at = n;
            if (at < n / 2 || (at == 0 && n > 0))
            {
                if (m_front == 0)
                    OpenFront(moved);
                // The elements before `at` move one place towards the front.
                --m_front;
                for (usize i = 0; i < at; ++i)
                {
                    m_items[m_front + i] = std::move(m_items[m_front + i + 1]);
                    moved(m_items[m_front + i], m_front + i);
                }
                m_shifted += at + 1;
                m_items[m_front + at] = std::move(value);
                moved(m_items[m_front + at], m_front + at);
                return;
            }
            m_shifted += n - at + 1;
            m_items.Insert(m_front + at, std::move(value));
            for (usize i = m_front + at; i < m_items.Size(); ++i)
                moved(m_items[i], i);
        }
        template <class Moved = IgnoreMoves>
        void RemoveAt(usize at, Moved&& moved = Moved())
        {
            const usize n = Size();
            if (at >= n)
                return;
            if (at < n / 2)
            {
                // The elements before `at` move one place towards the back.
                for (usize i = at; i > 0; --i)
                {
                    m_items[m_front + i] = std::move(m_items[m_front + i - 1]);
                    moved(m_items[m_front + i], m_front + i);
                }
                m_shifted += at + 1;
                m_items[m_front] = T();
                ++m_front;
                if (m_front > 64 && m_front > 2 * Size())
                    CloseFront(moved);
                return;
            }
            m_shifted += n - at;
            m_items.RemoveAt(m_front + at);
            for (usize i = m_front + at; i < m_items.Size(); ++i)
                moved(m_items[i], i);
        }

    private:
        // Room for as many elements at the front as the array holds (a few at least).
        template <class Moved>
        void OpenFront(Moved& moved)
        {
            const usize n = Size();
            const usize room = n < 8 ? 8 : n;
            core::Array<T> grown;
            grown.Reserve(room + n);
            grown.Resize(room);
            for (usize i = 0; i < n; ++i)
            {
                grown.PushBack(std::move(m_items[m_front + i]));
                moved(grown[room + i], room + i);
            }
            m_shifted += n;
            m_items = std::move(grown);
            m_front = room;
        }
        // Gives back the room at the front once it is most of the array.
        template <class Moved>
        void CloseFront(Moved& moved)
        {
            const usize n = Size();
            core::Array<T> kept;
            kept.Reserve(n);
            for (usize i = 0; i < n; ++i)
            {
                kept.PushBack(std::move(m_items[m_front + i]));
                moved(kept[i], i);
            }
            m_shifted += n;
            m_items = std::move(kept);
            m_front = 0;
        }

        core::Array<T> m_items;
        usize m_front = 0;
        u64 m_shifted = 0;
    };
} // namespace gui

namespace gui
{
    // What MovingGapArray tells of an element written to a storage place: nothing.
    struct IgnorePlaces
    {
        template <class T>
        void operator()(const T&, usize, usize) const
        {
        }
    };

    // An array with free room before its first element, after its last and in one gap inside
    // that stays where the last change inside was. Each insert or removal takes the cheapest of
    // three ways: the elements before it move towards the front, those after it towards the back,
    // or the gap moves to it. So a change at either end costs what it inserts or removes, and a
    // run of changes near one another costs the distance between them, wherever the last change
    // was. Contiguous() closes the rooms for a caller that wants one span. Each change takes an
    // optional `moved(element, from, to)`, called for every element written to storage place
    // `to` (from is kNoPlace for an element inserted or one of a whole array laid out again,
    // which come in order), so that a caller can keep where each element stands. Counts the
    // elements it writes.
    template <class T>
    class MovingGapArray
    {
    public:
        static constexpr usize kNoPlace = ~usize(0);

        usize Size() const { return m_items.Size() - m_begin - m_gap; }
        bool IsEmpty() const { return Size() == 0; }
        T& operator[](usize i) { return m_items[Place(i)]; }
        const T& operator[](usize i) const { return m_items[Place(i)]; }
        // The storage place of element i.
        usize Place(usize i) const { return m_begin + i + (i < m_split ? 0 : m_gap); }
        // The element at a storage place; Size() for a free place.
        usize IndexOfPlace(usize place) const
        {
            const usize n = Size();
            if (place < m_begin || place >= m_items.Size())
                return n;
            const usize offset = place - m_begin;
            if (offset < m_split || m_gap == 0)
                return offset < n ? offset : n;
            return offset >= m_split + m_gap ? offset - m_gap : n;
        }
        // Elements written by inserts, removals and moves of the rooms so far.
        u64 GetShifted() const { return m_shifted; }

        void Clear()
        {
            m_items.Clear();
            m_begin = 0;
            m_split = 0;
            m_gap = 0;
        }
        // The elements in order with no room; the caller may change the array freely.
        template <class Moved = IgnorePlaces>
        core::Array<T>& Contiguous(Moved&& moved = Moved())
        {
            if (m_begin != 0 || m_gap != 0)
                Relayout(0, Size(), 0, moved);
            return m_items;
        }
        // The values, in order, before element `at` (clamped to Size()).
        template <class Moved = IgnorePlaces>
        void Insert(usize at, core::Span<const T> values, Moved&& moved = Moved())
        {
            const usize n = Size();
            const usize k = values.Size();
            if (at > n)
                at = n;
            if (k == 0)
                return;
            // A room too small is made once as large as the array: growing stays amortised.
            const usize room = k + (n < 8 ? 8 : n);
            switch (Cheapest(at, at, m_gap >= k ? Distance(at) : 0))
            {
            case Way::Back:
                m_items.Resize(m_items.Size() + k);
                for (usize i = n; i > at; --i)
                    Write(Place(i - 1), Place(i - 1) + k, moved);
                break;
            case Way::Front:
                if (m_begin < k)
                    Relayout(room, m_gap == 0 ? n : m_split, m_gap < room ? m_gap : room, moved);
                for (usize i = 0; i < at; ++i)
                    Write(Place(i), Place(i) - k, moved);
                m_begin -= k;
                m_split += m_gap == 0 ? 0 : k;
                break;
            case Way::Gap:
                if (m_gap < k)
                    Relayout(m_begin < room ? m_begin : room, at, room, moved);
                else
                    MoveGap(at, moved);
                m_split += k;
                m_gap -= k;
                break;
            }
            for (usize i = 0; i < k; ++i)
            {
                m_items[Place(at + i)] = values[i];
                moved(m_items[Place(at + i)], kNoPlace, Place(at + i));
            }
            m_shifted += k;
        }
        // Up to count elements from `at`; nothing when at is past the end.
        template <class Moved = IgnorePlaces>
        void Remove(usize at, usize count, Moved&& moved = Moved())
        {
            const usize n = Size();
            if (at >= n || count == 0)
                return;
            if (count > n - at)
                count = n - at;
            switch (Cheapest(at, at + count, Distance(at)))
            {
            case Way::Back:
                for (usize i = at; i < n - count; ++i)
                    Write(Place(i + count), Place(i + count) - count, moved);
                // Popped rather than resized: a shrink through Resize reads to the optimiser as a
                // possible growth by a wrapped count.
                for (usize i = 0; i < count; ++i)
                    m_items.PopBack();
                break;
            case Way::Front:
                for (usize i = at; i > 0; --i)
                    Write(Place(i - 1), Place(i - 1) + count, moved);
                for (usize i = 0; i < count; ++i)
                    m_items[m_begin + i] = T();
                m_begin += count;
                m_split -= m_gap == 0 ? 0 : count;
                break;
            case Way::Gap:
                MoveGap(at, moved);
                for (usize i = 0; i < count; ++i)
                    m_items[m_begin + at + m_gap + i] = T();
                m_gap += count;
                break;
            }
            m_shifted += count;
        }

    private:
        enum class Way : u8
        {
            Back,  // the elements after the change move
            Front, // the elements before it move
            Gap,   // the gap moves to it
        };

        // How far the gap moves to stand before element `at`; nothing while there is none.
        usize Distance(usize at) const
        {
            if (m_gap == 0)
                return 0;
            return at < m_split ? m_split - at : at - m_split;
        }

        // The cheapest way for a change of the elements [first, last); the front and the back move
        // only elements on their side of the gap.
        Way Cheapest(usize first, usize last, usize gapCost) const
        {
            const usize n = Size();
            const bool open = m_gap == 0;
            const usize back = open || first >= m_split ? n - last : kNoPlace;
            const usize front = open || last <= m_split ? first : kNoPlace;
            if (back <= front && back <= gapCost)
                return Way::Back;
            return front <= gapCost ? Way::Front : Way::Gap;
        }

        template <class Moved>
        void Write(usize from, usize to, Moved& moved)
        {
            m_items[to] = std::move(m_items[from]);
            moved(m_items[to], from, to);
            ++m_shifted;
        }

        // Puts the gap before element `at` (at most Size()), moving the elements between.
        template <class Moved>
        void MoveGap(usize at, Moved& moved)
        {
            if (m_gap != 0)
            {
                for (usize i = m_split; i > at; --i)
                    Write(m_begin + i - 1, m_begin + i - 1 + m_gap, moved);
                for (usize i = m_split; i < at; ++i)
                    Write(m_begin + i + m_gap, m_begin + i, moved);
            }
            m_split = at;
        }

        // The elements again in a new block: `front` free places first, then the elements with a
        // gap of `gap` places before element `split`.
        template <class Moved>
        void Relayout(usize front, usize split, usize gap, Moved& moved)
        {
            const usize n = Size();
            core::Array<T> items(m_items.GetAllocator());
            items.Resize(front + n + gap);
            for (usize i = 0; i < n; ++i)
            {
                const usize to = front + i + (i < split ? 0 : gap);
                items[to] = std::move(m_items[Place(i)]);
                moved(items[to], kNoPlace, to);
            }
            m_shifted += n;
            m_items = std::move(items);
            m_begin = front;
            m_split = split;
            m_gap = gap;
        }

        core::Array<T> m_items;
        usize m_begin = 0; // free places before the first element
        usize m_split = 0; // the elements before the gap
        usize m_gap = 0;   // free places after element m_split - 1
        u64 m_shifted = 0;
    };
} // namespace gui
