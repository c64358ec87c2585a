#pragma once
// BlockArray: a sequence kept in blocks of at most kBlockMax elements, each block with offsets
// that count toward the fields of every element it holds. A splice moves the elements of the one
// or two blocks it touches; a shift of a field for every element from an index on adds to the
// offsets of the later blocks instead of touching their elements. So an edit anywhere costs the
// size of a block and the count of blocks, however far it lies from the last one.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Fonts/IndexIterator.h"

#include <algorithm>
#include <utility>

namespace fonts
{
    // The fields of an element that a block's offsets count toward: none unless the element type
    // says (`kCount` offsets; `Add` adds `delta`, modulo 2^64, to the fields of offset `which`).
    template <class T>
    struct BlockOffsets
    {
        static constexpr usize kCount = 0;
        static void Add(T&, usize, u64) {}
    };

    template <class T, usize kMax = 512>
    class BlockArray
    {
    public:
        // A block splits in two past this many elements, and merges with a neighbour below a
        // quarter of it: a splice costs one block, a shift one step a block.
        static constexpr usize kBlockMax = kMax;
        static constexpr usize kOffsetCount = BlockOffsets<T>::kCount;

        template <class E, class Owner>
        using Iterator = IndexIterator<E, Owner>;

        usize Size() const { return m_size; }
        bool IsEmpty() const { return m_size == 0; }
        // Elements the blocks hold room for without growing.
        usize Capacity() const
        {
            usize room = 0;
            for (const Block& block : m_blocks.AsSpan())
                room += block.items.Capacity();
            return room;
        }
        // The element as stored: its offset fields count from its block's offsets (`Offset`).
        T& operator[](usize at)
        {
            const usize b = BlockOf(at);
            return m_blocks[b].items[at - m_starts[b]];
        }
        const T& operator[](usize at) const
        {
            const usize b = BlockOf(at);
            return m_blocks[b].items[at - m_starts[b]];
        }
        T& Back() { return m_blocks.Back().items.Back(); }
        const T& Back() const { return m_blocks.Back().items.Back(); }
        Iterator<T, BlockArray> begin() { return {this, 0}; }
        Iterator<T, BlockArray> end() { return {this, Size()}; }
        Iterator<const T, const BlockArray> begin() const { return {this, 0}; }
        Iterator<const T, const BlockArray> end() const { return {this, Size()}; }

        // What the block of the element at `at` adds to the fields of offset `which`.
        u64 Offset(usize at, usize which) const { return m_blocks[BlockOf(at)].offsets[which]; }

        // Room for `count` elements in all (in the last block, up to a block's size).
        void Reserve(usize count)
        {
            if (m_blocks.IsEmpty())
                m_blocks.EmplaceBack();
            Block& last = m_blocks.Back();
            last.items.Reserve(std::min(kBlockMax, last.items.Size() + (count > m_size ? count - m_size : 0)));
        }
        // A new last element, its fields whole (not counting from a block).
        T& PushBack(T&& value)
        {
            if (m_blocks.IsEmpty() || m_blocks.Back().items.Size() >= kBlockMax)
            {
                m_blocks.EmplaceBack();
                m_starts.PushBack(m_size);
            }
            Block& last = m_blocks.Back();
            if (m_starts.IsEmpty())
                m_starts.PushBack(0);
            Rebase(value, last.offsets, true);
            ++m_size;
            return last.items.PushBack(std::move(value));
        }
        T& PushBack(const T& value) { return PushBack(T(value)); }
        // Copies of `with` (whole) after the last element, filling the last block and new ones.
        void AppendCopies(core::Span<const T> with)
        {
            for (usize done = 0; done < with.Size();)
            {
                if (m_blocks.IsEmpty() || m_blocks.Back().items.Size() >= kBlockMax)
                    m_blocks.EmplaceBack();
                if (m_starts.Size() < m_blocks.Size())
                    m_starts.PushBack(m_size);
                Block& last = m_blocks.Back();
                const usize from = last.items.Size();
                const usize take = std::min(kBlockMax - from, with.Size() - done);
                last.items.AppendCopies(with.Data() + done, take);
                for (usize i = from; i < from + take; ++i)
                    Rebase(last.items[i], last.offsets, true);
                m_size += take;
                done += take;
            }
        }
        // Destroys every element; keeps the first block's room for the elements pushed next.
        void Clear()
        {
            if (m_blocks.Size() > 1)
                m_blocks.Resize(1);
            if (!m_blocks.IsEmpty())
            {
                m_blocks[0].items.Clear();
                for (u64& offset : m_blocks[0].offsets)
                    offset = 0;
            }
            m_starts.Clear();
            m_size = 0;
        }
        void PopBack() { RemoveAt(Size() - 1); }
        void RemoveAt(usize at) { Splice(at, 1, static_cast<const T*>(nullptr), 0); }
        // Replaces `count` elements at `at` by those of `with` (moved from it, their fields whole).
        void Splice(usize at, usize count, core::Array<T>& with) { Splice(at, count, with.Data(), with.Size()); }
        // The same with copies of `with`, which must not lie in this array.
        void SpliceCopies(usize at, usize count, core::Span<const T> with) { Splice(at, count, with.Data(), with.Size()); }
        void Splice(usize at, usize count, BlockArray& with)
        {
            core::Array<T> whole;
            whole.Reserve(with.Size());
            for (Block& block : with.m_blocks.AsSpan())
                for (T& element : block.items)
                {
                    Rebase(element, block.offsets, false);
                    whole.PushBack(std::move(element));
                }
            with.Clear();
            Splice(at, count, whole);
        }

        // Adds `delta` (modulo 2^64) to the fields of offset `which` of every element from `at`
        // on: the later blocks through their offsets, and `at`'s block through the fewer of its
        // elements, those from `at` on or (its offset taking the delta) those before. Returns how
        // many elements it touched.
        u64 AddFrom(usize at, usize which, u64 delta)
        {
            if (at >= m_size || delta == 0)
                return 0;
            const usize b = BlockOf(at);
            Block& block = m_blocks[b];
            const usize i = at - m_starts[b];
            const usize size = block.items.Size();
            const bool before = i < size - i;
            for (usize j = before ? 0 : i; j < (before ? i : size); ++j)
                BlockOffsets<T>::Add(block.items[j], which, before ? u64(0) - delta : delta);
            for (usize later = before ? b : b + 1; later < m_blocks.Size(); ++later)
                m_blocks[later].offsets[which] += delta;
            return before ? i : size - i;
        }

        // The consecutive elements from `at` on, up to `end` or the end of `at`'s block: a reader
        // of [at, end) in one piece takes pieces until it reaches `end`.
        core::Span<const T> Piece(usize at, usize end) const
        {
            const usize b = BlockOf(at);
            const usize i = at - m_starts[b];
            const core::Array<T>& items = m_blocks[b].items;
            return core::Span<const T>(items.Data() + i, std::min(end - at, items.Size() - i));
        }
        // The index of an element held in this array (a walk over the blocks).
        usize IndexOf(const T& element) const
        {
            for (usize b = 0; b < m_blocks.Size(); ++b)
            {
                const core::Array<T>& items = m_blocks[b].items;
                if (&element >= items.Data() && &element < items.Data() + items.Size())
                    return m_starts[b] + static_cast<usize>(&element - items.Data());
            }
            return m_size;
        }
        // Whether the pointer points into an element of this array.
        bool Holds(const T* pointer) const
        {
            for (const Block& block : m_blocks.AsSpan())
                if (pointer >= block.items.Data() && pointer < block.items.Data() + block.items.Size())
                    return true;
            return false;
        }
        // Elements moved so far from one place of a block to another, or between blocks.
        u64 Moved() const { return m_moved; }
        // Blocks held (a shift's steps).
        usize BlockCount() const { return m_blocks.Size(); }

    private:
        struct Block
        {
            core::Array<T> items;
            u64 offsets[kOffsetCount == 0 ? 1 : kOffsetCount] = {};
        };

        // The block of the element at `at`; the last block for the end.
        usize BlockOf(usize at) const
        {
            if (at >= m_size)
                return m_blocks.Size() - 1;
            const usize* found = std::upper_bound(m_starts.begin(), m_starts.end(), at);
            return static_cast<usize>(found - m_starts.begin()) - 1;
        }

        // Takes the offsets out of an element's fields (entering a block) or puts them in (leaving).
        static void Rebase(T& element, const u64* offsets, bool entering)
        {
            for (usize k = 0; k < kOffsetCount; ++k)
                if (offsets[k] != 0)
                    BlockOffsets<T>::Add(element, k, entering ? u64(0) - offsets[k] : offsets[k]);
        }

        // `with` points to the elements to move in, or to const ones to copy. As many as both
        // counts take their places where they stand; the rest are removed or put in.
        template <class P>
        void Splice(usize at, usize count, P with, usize put)
        {
            const usize same = std::min(count, put);
            for (usize i = 0; i < same; ++i)
            {
                const usize b = BlockOf(at + i);
                T& slot = m_blocks[b].items[at + i - m_starts[b]];
                slot = std::move(with[i]);
                Rebase(slot, m_blocks[b].offsets, true);
            }
            if (count != put)
                SpliceRest(at + same, count - same, with + same, put - same);
        }

        // Removes `count` elements at `at` and puts `put` in their place, one count being zero.
        template <class P>
        void SpliceRest(usize at, usize count, P with, usize put)
        {
            if (m_blocks.IsEmpty())
                m_blocks.EmplaceBack();
            // Blocks before `first`'s neighbour keep their places and first indices.
            const usize first = BlockOf(at);
            const usize kept = first == 0 ? 0 : first - 1;
            const usize i = at - (m_starts.IsEmpty() ? 0 : m_starts[first]);
            usize into = first;
            usize intoAt = i;
            bool within = i + count < m_blocks[first].items.Size();
            // The insertion falls where the removal began, unless that block went with it.
            if (Erase(first, i, count))
            {
                within = false;
                Restart(kept);
                into = BlockOf(at);
                intoAt = at - (m_starts.IsEmpty() ? 0 : m_starts[into]);
            }
            Insert(into, intoAt, with, put);
            const usize split = SplitLarge(into);
            const usize merged = MergeSmall(kept, into + split + 2);
            // A splice within one block that leaves the blocks as they were moves the later
            // blocks' first indices by its change of count (one pass over the indices alone).
            if (within && split == 0 && merged == 0 && !m_starts.IsEmpty() && m_starts.Size() == m_blocks.Size())
                for (usize b = into + 1; b < m_blocks.Size(); ++b)
                    m_starts[b] += put - count;
            else
                Restart(kept);
        }

        // Removes `count` elements from block `b`'s index `i` on, and through the blocks after;
        // true when block `b` itself went.
        bool Erase(usize b, usize i, usize count)
        {
            const usize first = b;
            bool firstWent = false;
            while (count > 0)
            {
                core::Array<T>& items = m_blocks[b].items;
                const usize k = std::min(count, items.Size() - i);
                std::move(items.begin() + i + k, items.end(), items.begin() + i);
                m_moved += items.Size() - i - k;
                items.Resize(items.Size() - k);
                m_size -= k;
                count -= k;
                if (items.IsEmpty() && m_blocks.Size() > 1)
                {
                    firstWent = firstWent || b == first;
                    m_blocks.RemoveAt(b);
                }
                else
                    ++b;
                i = 0;
            }
            return firstWent;
        }

        // Puts `put` whole elements into block `b` at index `i`.
        template <class P>
        void Insert(usize b, usize i, P with, usize put)
        {
            if (put == 0)
                return;
            Block& block = m_blocks[b];
            const usize size = block.items.Size();
            block.items.Resize(size + put);
            std::move_backward(block.items.begin() + i, block.items.begin() + size, block.items.begin() + size + put);
            m_moved += size - i;
            for (usize j = 0; j < put; ++j)
            {
                block.items[i + j] = std::move(with[j]);
                Rebase(block.items[i + j], block.offsets, true);
            }
            m_size += put;
        }

        // Cuts a block past the bound into blocks of half of it (each with its offsets); returns
        // how many blocks it added.
        usize SplitLarge(usize b)
        {
            const usize size = m_blocks[b].items.Size();
            if (size <= kBlockMax)
                return 0;
            const usize pieces = (size + kBlockMax / 2 - 1) / (kBlockMax / 2);
            const usize each = (size + pieces - 1) / pieces;
            for (usize p = 1; p < pieces; ++p)
            {
                Block piece;
                for (usize k = 0; k < kOffsetCount; ++k)
                    piece.offsets[k] = m_blocks[b].offsets[k];
                const usize from = p * each;
                const usize to = std::min(size, from + each);
                piece.items.Reserve(to - from);
                for (usize j = from; j < to; ++j)
                    piece.items.PushBack(std::move(m_blocks[b].items[j]));
                m_moved += to - from;
                m_blocks.Insert(b + p, std::move(piece));
            }
            m_blocks[b].items.Resize(each);
            return pieces - 1;
        }

        // Joins each block of [from, to) below a quarter of the bound with the one after it when
        // both fit in one block, the later one's elements taking the earlier's offsets; returns
        // how many it joined.
        usize MergeSmall(usize from, usize to)
        {
            usize merged = 0;
            for (usize b = from; b < to && b + 1 < m_blocks.Size();)
            {
                Block& left = m_blocks[b];
                Block& right = m_blocks[b + 1];
                const usize joined = left.items.Size() + right.items.Size();
                const bool small = left.items.Size() < kBlockMax / 4 || right.items.Size() < kBlockMax / 4;
                if (!small || joined > kBlockMax)
                {
                    ++b;
                    continue;
                }
                left.items.Reserve(joined);
                for (T& element : right.items)
                {
                    Rebase(element, right.offsets, false);
                    Rebase(element, left.offsets, true);
                    left.items.PushBack(std::move(element));
                }
                m_moved += right.items.Size();
                m_blocks.RemoveAt(b + 1);
                ++merged;
            }
            return merged;
        }

        // Each block's first index again from block `from` on (the blocks before it kept theirs).
        void Restart(usize from)
        {
            if (m_blocks.Size() > 1 || (m_blocks.Size() == 1 && !m_blocks[0].items.IsEmpty()))
            {
                from = std::min(from, m_starts.Size());
                m_starts.Resize(m_blocks.Size());
                usize start = from == 0 ? 0 : m_starts[from - 1] + m_blocks[from - 1].items.Size();
                for (usize b = from; b < m_blocks.Size(); ++b)
                {
                    m_starts[b] = start;
                    start += m_blocks[b].items.Size();
                }
            }
            else
                m_starts.Clear();
        }

        core::Array<Block> m_blocks;
        // The index of each block's first element (none while the array is empty).
        core::Array<usize> m_starts;
        usize m_size = 0;
        u64 m_moved = 0;
    };
} // namespace fonts
