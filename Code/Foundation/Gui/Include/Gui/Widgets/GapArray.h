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
    // An array with one gap of free room that stays where the last insert or removal was, so a
    // run of changes near one another costs the distance between them and the rows they insert,
    // not the tail after each. Contiguous() closes the gap for a caller that wants one span.
    // Counts the elements it writes.
    template <class T>
    class MovingGapArray
    {
    public:
        usize Size() const { return m_items.Size() - m_gap; }
        bool IsEmpty() const { return Size() == 0; }
        T& operator[](usize i) { return m_items[i < m_at ? i : i + m_gap]; }
        const T& operator[](usize i) const { return m_items[i < m_at ? i : i + m_gap]; }
        // Elements written by inserts, removals and moves of the gap so far.
        u64 GetShifted() const { return m_shifted; }

        void Clear()
        {
            m_items.Clear();
            m_at = 0;
            m_gap = 0;
        }
        // The elements in order with no gap; the caller may change the array freely.
        core::Array<T>& Contiguous()
        {
            MoveGap(Size());
            m_items.Resize(Size());
            m_gap = 0;
            m_at = 0;
            return m_items;
        }
        // The values, in order, before element `at` (clamped to Size()).
        void Insert(usize at, core::Span<const T> values)
        {
            const usize n = Size();
            const usize k = values.Size();
            if (at > n)
                at = n;
            if (k == 0)
                return;
            if (m_gap < k)
            {
                // Room for as many again as the array holds: growing stays amortised.
                MoveGap(n);
                const usize room = k + (n < 8 ? 8 : n);
                m_items.Resize(n + room);
                m_gap = room;
                m_at = n;
            }
            MoveGap(at);
            for (usize i = 0; i < k; ++i)
                m_items[m_at + i] = values[i];
            m_at += k;
            m_gap -= k;
            m_shifted += k;
        }
        // Up to count elements from `at`; nothing when at is past the end.
        void Remove(usize at, usize count)
        {
            const usize n = Size();
            if (at >= n || count == 0)
                return;
            if (count > n - at)
                count = n - at;
            MoveGap(at);
            for (usize i = 0; i < count; ++i)
                m_items[m_at + m_gap + i] = T();
            m_gap += count;
            m_shifted += count;
        }

    private:
        // Puts the gap before element `at` (at most Size()), moving the elements between.
        void MoveGap(usize at)
        {
            if (m_gap == 0)
            {
                m_at = at;
                return;
            }
            if (at < m_at)
            {
                for (usize i = m_at; i > at; --i)
                    m_items[i - 1 + m_gap] = std::move(m_items[i - 1]);
                m_shifted += m_at - at;
            }
            else
            {
                for (usize i = m_at; i < at; ++i)
                    m_items[i] = std::move(m_items[i + m_gap]);
                m_shifted += at - m_at;
            }
            m_at = at;
        }

        core::Array<T> m_items;
        usize m_at = 0;  // the first element after the gap is element m_at
        usize m_gap = 0; // free places at m_at
        u64 m_shifted = 0;
    };
} // namespace gui
