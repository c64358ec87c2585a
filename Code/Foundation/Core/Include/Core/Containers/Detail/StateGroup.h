#pragma once
// Sixteen state bytes of a HashMap looked at together, so that a probe tests a run of slots with a
// few instructions and a lookup that hits takes the same branches every time. Included by
// Core/Containers/HashMap.h; include that header instead.

#include "Core/Base.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#else
#include <cstring>
#endif

namespace core
{
    namespace containers
    {
        // A slot's state byte. An empty slot's is the only one with the high bit set, so a group's
        // empty slots are its bytes' high bits and a probe learns where it ends without a compare.
        // A deleted slot's is 0x7f; an occupied slot's is its tag, below 0x7f.
        inline constexpr u8 kEmptyState = 0x80;
        inline constexpr u8 kDeletedState = 0x7f;
        constexpr bool IsOccupiedState(u8 state) { return state < kDeletedState; }

        // The tag is the hash's top seven bits (the slot comes from the low bits, so these add what
        // the slot does not already say), the one value that would read as deleted folded onto its
        // neighbour.
        constexpr u8 TagOf(u64 hash)
        {
            u8 top = static_cast<u8>(hash >> 57);
            return top == kDeletedState ? kDeletedState - 1 : top;
        }

        // Each tag repeated across a group, one row per value of the hash's top seven bits, so that
        // matching a tag compares with a row instead of first spreading the byte over a register.
        struct alignas(16) TagRow
        {
            u8 bytes[16];
        };
        struct TagRows
        {
            TagRow rows[128];
        };
        constexpr TagRows MakeTagRows()
        {
            TagRows table{};
            for (u64 top = 0; top < 128; ++top)
                for (u8& byte : table.rows[top].bytes)
                    byte = TagOf(top << 57);
            return table;
        }
        inline constexpr TagRows kTagRows = MakeTagRows();

        // Where the row of a hash's tag starts in kTagRows, in bytes. Lookups carry this instead of
        // the tag: it is what the group compare needs, and the tag is the row's first byte.
        constexpr usize TagRowOffset(u64 hash) { return static_cast<usize>(hash >> 57) * sizeof(TagRow); }
        CORE_FORCEINLINE const u8* TagRowAt(usize offset) { return reinterpret_cast<const u8*>(&kTagRows) + offset; }

        // The index of the lowest set bit of a non-zero mask. The compiler widens countr_zero's int
        // result with one more instruction; the instruction itself already leaves a full-width index.
        // Processors without tzcnt run it as bsf, which gives the same index for a non-zero mask.
        CORE_FORCEINLINE usize LowestBit(u32 mask)
        {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
            usize index;
            __asm__("tzcnt %k1, %k0" : "=r"(index) : "rm"(mask) : "cc");
            return index;
#else
            return static_cast<usize>(std::countr_zero(mask));
#endif
        }

        // Bit i of each mask speaks of the group's i-th byte; bits 16 and up are always clear.
        class StateGroup
        {
        public:
            static constexpr usize kWidth = 16;

#if defined(__SSE2__)
            CORE_FORCEINLINE explicit StateGroup(const u8* bytes) : m_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))) {}
            // The bytes holding the tag whose row starts at `rowOffset` (see TagRowOffset).
            CORE_FORCEINLINE u32 MatchTag(usize rowOffset) const
            {
                const __m128i tags = _mm_load_si128(reinterpret_cast<const __m128i*>(TagRowAt(rowOffset)));
                return static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(m_bytes, tags)));
            }
            // The empty slots.
            CORE_FORCEINLINE u32 Empty() const { return static_cast<u32>(_mm_movemask_epi8(m_bytes)); }
            // The empty and deleted slots: adding one sets the high bit of exactly those bytes.
            CORE_FORCEINLINE u32 Free() const
            {
                return static_cast<u32>(_mm_movemask_epi8(_mm_add_epi8(m_bytes, _mm_set1_epi8(1))));
            }

        private:
            __m128i m_bytes;
#else
            CORE_FORCEINLINE explicit StateGroup(const u8* bytes) { std::memcpy(m_bytes, bytes, kWidth); }
            // The bytes equal to `state`.
            CORE_FORCEINLINE u32 Match(u8 state) const
            {
                u32 mask = 0;
                for (usize i = 0; i < kWidth; ++i)
                    mask |= static_cast<u32>(m_bytes[i] == state) << i;
                return mask;
            }
            CORE_FORCEINLINE u32 MatchTag(usize rowOffset) const { return Match(*TagRowAt(rowOffset)); }
            CORE_FORCEINLINE u32 Empty() const { return Match(kEmptyState); }
            CORE_FORCEINLINE u32 Free() const
            {
                u32 mask = 0;
                for (usize i = 0; i < kWidth; ++i)
                    mask |= static_cast<u32>(!IsOccupiedState(m_bytes[i])) << i;
                return mask;
            }

        private:
            u8 m_bytes[kWidth];
#endif
        };

        // Walks a table of at least StateGroup::kWidth slots a group at a time from a starting slot,
        // wrapping at the end. A group never reads past the table: near the end it is the table's
        // last kWidth slots with the ones already visited masked off.
        class GroupProbe
        {
        public:
            CORE_FORCEINLINE GroupProbe(usize slot, usize capacity) : m_capacity(capacity) { Seek(slot); }

            // The group's first slot.
            CORE_FORCEINLINE usize Start() const { return m_start; }
            // The slots of the group that the probe has not visited yet, in slot order.
            CORE_FORCEINLINE u32 Unvisited() const { return m_unvisited; }
            // Moves on to the slots after this group.
            CORE_FORCEINLINE void Next()
            {
                usize next = m_start + StateGroup::kWidth;
                Seek(next == m_capacity ? 0 : next);
            }

        private:
            CORE_FORCEINLINE void Seek(usize slot)
            {
                usize last = m_capacity - StateGroup::kWidth;
                m_start = slot <= last ? slot : last;
                m_unvisited = (0xffffu << (slot - m_start)) & 0xffffu;
            }

            usize m_capacity;
            usize m_start = 0;
            u32 m_unvisited = 0;
        };
    } // namespace containers
} // namespace core
