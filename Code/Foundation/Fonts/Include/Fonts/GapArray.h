#pragma once
// GapArray: the elements of a sequence with a gap where the last splice was, so a splice moves
// the elements between it and the last one instead of the sequence's whole tail. Readers go
// through indices; a reader of consecutive elements in one piece takes them a piece at a time
// (`Piece`), the gap splitting a range in two at most.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Fonts/IndexIterator.h"
#include "Core/Memory/GrowBlock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace fonts
{
    // Element types a gap array moves as bytes: a byte copy moves an element's ownership, and a
    // default element owns nothing, so an element of the gap may be written over and a slot left
    // behind made a default one without running destructors. Trivially copyable types qualify; a
    // type of owning pointers (such as arrays of the engine's containers) opts in beside its
    // declaration.
    template <class T>
    inline constexpr bool kGapMovesBytes = std::is_trivially_copyable_v<T>;

    template <class T>
    class GapArray
    {
    public:
        template <class E, class Owner>
        using Iterator = IndexIterator<E, Owner>;

        GapArray() = default;
        // Empty, on `allocator`; allocates nothing.
        explicit GapArray(core::Allocator* allocator) : m_items(allocator) {}

        usize Size() const { return m_items.Size() - GapSize(); }
        bool IsEmpty() const { return Size() == 0; }
        // Elements the array holds room for without growing.
        usize Capacity() const { return m_items.Capacity() - GapSize(); }
        T& operator[](usize at) { return m_items[Slot(at)]; }
        const T& operator[](usize at) const { return m_items[Slot(at)]; }
        T& Back() { return (*this)[Size() - 1]; }
        const T& Back() const { return (*this)[Size() - 1]; }
        Iterator<T, GapArray> begin() { return {this, 0}; }
        Iterator<T, GapArray> end() { return {this, Size()}; }
        Iterator<const T, const GapArray> begin() const { return {this, 0}; }
        Iterator<const T, const GapArray> end() const { return {this, Size()}; }

        // Room for `count` elements in all, kept at the end.
        void Reserve(usize count)
        {
            MoveGapTo(Size());
            m_items.Reserve(count + GapSize());
        }
        T& PushBack(T&& value)
        {
            MoveGapTo(Size());
            if (GapSize() == 0)
            {
                m_items.PushBack(std::move(value));
                m_gapStart = m_gapEnd = m_items.Size();
                return m_items.Back();
            }
            m_items[m_gapStart] = std::move(value);
            return m_items[m_gapStart++];
        }
        T& PushBack(const T& value) { return PushBack(T(value)); }
        // Destroys every element and the gap; keeps the block for the elements pushed next.
        void Clear()
        {
            m_items.Clear();
            m_gapStart = m_gapEnd = 0;
        }
        void PopBack() { Splice(Size() - 1, 1, nullptr, 0); }
        void RemoveAt(usize at) { Splice(at, 1, nullptr, 0); }
        // Replaces `count` elements at `at` by those of `with` (moved from it); unless the counts
        // are equal, the gap is left after them.
        void Splice(usize at, usize count, core::Array<T>& with) { Splice(at, count, with.Data(), with.Size()); }
        void Splice(usize at, usize count, GapArray& with)
        {
            with.MoveGapTo(with.Size());
            Splice(at, count, with.m_items.Data(), with.Size());
        }

        // The consecutive elements from `at` on, up to `end` or the gap, whichever comes first:
        // a reader of [at, end) in one piece takes pieces until it reaches `end`.
        core::Span<const T> Piece(usize at, usize end) const
        {
            if (at < m_gapStart)
                return core::Span<const T>(m_items.Data() + at, std::min(end, m_gapStart) - at);
            return core::Span<const T>(m_items.Data() + at + GapSize(), end - at);
        }
        // The index of an element held in this array.
        usize IndexOf(const T& element) const
        {
            const usize slot = static_cast<usize>(&element - m_items.Data());
            return slot < m_gapStart ? slot : slot - GapSize();
        }
        // Elements moved so far by splices, pushes and growth (the array's own work).
        u64 Moved() const { return m_moved; }

    private:
        usize GapSize() const { return m_gapEnd - m_gapStart; }
        usize Slot(usize at) const { return at < m_gapStart ? at : at + GapSize(); }

        void Splice(usize at, usize count, T* with, usize put)
        {
            // As many as both counts take their places where they stand; the gap comes to the
            // rest alone, so a splice that keeps the count moves nothing.
            const usize inPlace = std::min(count, put);
            for (usize i = 0; i < inPlace; ++i)
                (*this)[at + i] = std::move(with[i]);
            at += inPlace;
            count -= inPlace;
            with += inPlace;
            put -= inPlace;
            if (count == 0 && put == 0)
                return;
            MoveGapTo(at + count);
            // The removed elements join the gap, holding nothing.
            for (usize i = at; i < at + count; ++i)
                m_items[i] = T();
            m_gapStart = at;
            if (GapSize() < put)
                Grow(put);
            for (usize i = 0; i < put; ++i)
                m_items[m_gapStart++] = std::move(with[i]);
        }

        void MoveGapTo(usize at)
        {
            if (GapSize() == 0)
            {
                m_gapStart = m_gapEnd = at;
                return;
            }
            T* items = m_items.Data();
            if (at < m_gapStart)
            {
                const usize n = m_gapStart - at;
                std::move_backward(items + at, items + m_gapStart, items + m_gapEnd);
                m_gapStart = at;
                m_gapEnd -= n;
                m_moved += n;
            }
            else if (at > m_gapStart)
            {
                const usize n = at - m_gapStart;
                std::move(items + m_gapEnd, items + m_gapEnd + n, items + m_gapStart);
                m_gapStart = at;
                m_gapEnd += n;
                m_moved += n;
            }
        }

        // A gap of at least `need` elements and a sixteenth of the array more, so splices that
        // add elements grow it a bounded number of times over its length. The block's own spare
        // room takes it when it can, and so does the block grown by its allocator: the elements
        // after the gap move alone. Otherwise a new block takes every element, moved once.
        void Grow(usize need)
        {
            const usize gap = need + Size() / 16 + 16;
            const usize add = gap - GapSize();
            if (m_items.Capacity() - m_items.Size() >= add)
                WidenInPlace(add);
            else if constexpr (kGapMovesBytes<T>)
                GrowBytes(gap);
            else
                MoveToNewBlock(gap);
        }

        // Default elements at the end within the block's capacity, then the elements after the
        // gap moved behind them.
        void WidenInPlace(usize add)
        {
            const usize end = m_items.Size();
            const usize tail = end - m_gapEnd;
            m_items.Resize(end + add);
            T* items = m_items.Data();
            if constexpr (kGapMovesBytes<T>)
            {
                std::memmove(static_cast<void*>(items + m_gapEnd + add), static_cast<const void*>(items + m_gapEnd),
                             tail * sizeof(T));
                // The slots the tail left hold byte copies of elements that now live further on.
                for (usize i = m_gapEnd; i < m_gapEnd + std::min(add, tail); ++i)
                    new (items + i) T();
            }
            else
            {
                std::move_backward(items + m_gapEnd, items + end, items + end + add);
            }
            m_gapEnd += add;
            m_moved += tail;
        }

        // The block grown by its allocator where it can (its pages kept, the elements after the
        // gap then moved behind the new gap), else the elements copied to a new block as bytes.
        // The old array is left undestroyed either way: its elements live on in the new block.
        void GrowBytes(usize gap)
        {
            const usize size = Size();
            const usize tail = m_items.Size() - m_gapEnd;
            core::Allocator* allocator = m_items.GetAllocator();
            if (!CORE_CHECK_MSG(size + gap <= static_cast<usize>(-1) / sizeof(T), "GapArray allocation failed"))
                CORE_FATAL("GapArray allocation failed");
            T* items = m_items.Data();
            union Abandoned
            {
                explicit Abandoned(core::Array<T>&& from) : array(std::move(from)) {}
                ~Abandoned() {}
                core::Array<T> array;
            };
            const Abandoned abandoned(std::move(m_items));
            T* block = static_cast<T*>(core::GrowBlock(allocator, items, (size + gap) * sizeof(T), alignof(T)));
            if (block != nullptr)
            {
                std::memmove(static_cast<void*>(block + m_gapStart + gap), static_cast<const void*>(block + m_gapEnd),
                             tail * sizeof(T));
                m_moved += tail;
            }
            else
            {
                block = static_cast<T*>(allocator->Allocate((size + gap) * sizeof(T), alignof(T)));
                if (!CORE_CHECK_MSG(block != nullptr, "GapArray allocation failed"))
                    CORE_FATAL("GapArray allocation failed");
                CopyBytes(block, items, m_gapStart);
                CopyBytes(block + m_gapStart + gap, items + m_gapEnd, tail);
                allocator->Free(items);
                m_moved += size;
            }
            for (usize i = m_gapStart; i < m_gapStart + gap; ++i)
                new (block + i) T();
            m_items.Adopt(block, size + gap, size + gap);
            m_gapEnd = m_gapStart + gap;
        }

        static void CopyBytes(T* to, const T* from, usize count)
        {
            if (count != 0)
                std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), count * sizeof(T));
        }

        // The elements moved one by one to a new block, for types that need their moves run.
        void MoveToNewBlock(usize gap)
        {
            const usize size = Size();
            core::Array<T> grown(m_items.GetAllocator());
            grown.Reserve(size + gap);
            for (usize i = 0; i < m_gapStart; ++i)
                grown.PushBack(std::move(m_items[i]));
            for (usize i = 0; i < gap; ++i)
                grown.EmplaceBack();
            for (usize i = m_gapEnd; i < m_items.Size(); ++i)
                grown.PushBack(std::move(m_items[i]));
            m_moved += size;
            m_gapEnd = m_gapStart + gap;
            m_items = std::move(grown);
        }

        // The elements before the gap, the gap (elements holding nothing), the elements after it.
        core::Array<T> m_items;
        usize m_gapStart = 0;
        usize m_gapEnd = 0;
        u64 m_moved = 0;
    };
} // namespace fonts
