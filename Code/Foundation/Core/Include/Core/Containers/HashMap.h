#pragma once
// Open addressing with linear probing over a power-of-two table; one state byte per slot in a
// separate array so that probing touches only bytes. An occupied slot's byte also keeps seven
// bits of its key's hash, so a probe compares keys only where those bits agree. Probes read the
// state bytes sixteen at a time and visit the slots in the same order as a slot-by-slot walk.

#include "Core/Containers/Detail/StateGroup.h"
#include "Core/Containers/Hash.h"
#include "Core/Memory/Allocator.h"
#include "Core/Text/String.h"

#include <bit>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace core
{
    template <>
    struct Hasher<WideString>
    {
        static u64 Hash(StringView key) { return HashFnv1a(key.Data(), key.Size()); }
    };
    template <>
    struct Hasher<StringView>
    {
        static u64 Hash(StringView key) { return HashFnv1a(key.Data(), key.Size()); }
    };

    template <class K, class V>
    class HashMap
    {
    public:
        // The states StateAt reports.
        static constexpr u8 kEmpty = 0;
        static constexpr u8 kOccupied = 1;
        static constexpr u8 kDeleted = 2;
        static constexpr usize kNotFound = static_cast<usize>(-1);

        struct Entry
        {
            K key;
            V value;
        };

        HashMap() : m_allocator(DefaultAllocator()) {}
        explicit HashMap(Allocator* allocator) : m_allocator(allocator) {}
        HashMap(const HashMap& other) : m_allocator(other.m_allocator) { CopyFrom(other); }
        HashMap& operator=(const HashMap& other)
        {
            if (this != &other)
            {
                Release();
                CopyFrom(other);
            }
            return *this;
        }
        HashMap(HashMap&& other) noexcept : m_allocator(other.m_allocator) { TakeFrom(other); }
        HashMap& operator=(HashMap&& other) noexcept
        {
            if (this != &other)
            {
                Release();
                m_allocator = other.m_allocator;
                TakeFrom(other);
            }
            return *this;
        }
        ~HashMap() { Release(); }

        // The slot of the key, or kNotFound. Accepts any key type hashing and comparing like K.
        template <class Q>
        CORE_FORCEINLINE usize FindIndex(const Q& key) const
        {
            const Entry* entry = FindEntry(key);
            return entry == nullptr ? kNotFound : static_cast<usize>(entry - m_entries);
        }
        // The value of the key, or null.
        template <class Q>
        CORE_FORCEINLINE V* Find(const Q& key)
        {
            Entry* entry = FindEntry(key);
            return entry == nullptr ? nullptr : &entry->value;
        }
        template <class Q>
        CORE_FORCEINLINE const V* Find(const Q& key) const
        {
            const Entry* entry = FindEntry(key);
            return entry == nullptr ? nullptr : &entry->value;
        }
        template <class Q>
        bool Contains(const Q& key) const
        {
            return FindIndex(key) != kNotFound;
        }

        // Inserts a key the caller knows to be absent; returns the stored value.
        template <class KK, class VV>
        V* Insert(KK&& key, VV&& value)
        {
            if (!Grow())
                return nullptr;
            return Place(std::forward<KK>(key), std::forward<VV>(value));
        }

        // Assigns when present, otherwise inserts; returns the stored value.
        template <class KK, class VV>
        V* InsertOrAssign(KK&& key, VV&& value)
        {
            usize slot = FindIndex(key);
            if (slot != kNotFound)
            {
                m_entries[slot].value = std::forward<VV>(value);
                return &m_entries[slot].value;
            }
            if (WillRehash() && (InsideEntries(&key) || InsideEntries(&value)))
            {
                K keyCopy(key);
                V valueCopy(value);
                if (!Grow())
                    return nullptr;
                return Place(std::move(keyCopy), std::move(valueCopy));
            }
            if (!Grow())
                return nullptr;
            return Place(std::forward<KK>(key), std::forward<VV>(value));
        }

        // Removes the key; false when it was absent.
        template <class Q>
        bool Erase(const Q& key)
        {
            usize slot = FindIndex(key);
            if (slot == kNotFound)
                return false;
            m_entries[slot].~Entry();
            m_states[slot] = containers::kDeletedState;
            --m_size;
            ++m_tombstones;
            return true;
        }

        // The growth check run before every insertion; false when the table could not be made.
        bool Grow()
        {
            if (m_capacity == 0)
                return Rehash(16);
            if ((m_size + m_tombstones) * 4 + 4 < m_capacity * 3)
                return true;
            const usize capacity = CapacityFor(m_size + 1);
            if (capacity != m_capacity)
                return Rehash(capacity);
            SweepInPlace();
            return true;
        }

        // The capacity a rebuild holding `live` entries takes: the smallest of at least 16 they fill
        // at most five eighths of. A table that only grew doubles, as it filled three quarters; one
        // whose deleted slots filled it while its size stayed put (keys coming and going) is swept
        // at its capacity, not doubled, and the eighth left keeps the sweeps rare.
        static usize CapacityFor(usize live)
        {
            usize capacity = 16;
            while (capacity * 5 < live * 8)
                capacity <<= 1;
            return capacity;
        }

        // Rebuilds the table at a power-of-two capacity; false (map unchanged) on allocation failure.
        bool Rehash(usize newCapacity)
        {
            Entry* oldEntries = m_entries;
            u8* oldStates = m_states;
            usize oldCapacity = m_capacity;
            m_entries = newCapacity > static_cast<usize>(-1) / sizeof(Entry)
                            ? nullptr
                            : static_cast<Entry*>(m_allocator->Allocate(newCapacity * sizeof(Entry), alignof(Entry)));
            m_states = static_cast<u8*>(m_allocator->Allocate(newCapacity, 1));
            if (!CORE_CHECK_MSG(m_entries != nullptr && m_states != nullptr, "HashMap allocation failed"))
            {
                m_allocator->Free(m_entries);
                m_allocator->Free(m_states);
                m_entries = oldEntries;
                m_states = oldStates;
                return false;
            }
            u8* newStates = m_states;
            std::memset(newStates, containers::kEmptyState, newCapacity);
            m_capacity = newCapacity;
            m_size = 0;
            m_tombstones = 0;
            for (usize i = 0; i < oldCapacity; ++i)
            {
                if (!IsOccupied(oldStates[i]))
                    continue;
                u64 hash = Hasher<K>::Hash(oldEntries[i].key);
                usize slot = FirstFreeSlot(hash);
                new (&m_entries[slot]) Entry(std::move(oldEntries[i]));
                m_states[slot] = Tag(hash);
                ++m_size;
                oldEntries[i].~Entry();
            }
            m_allocator->Free(oldEntries);
            m_allocator->Free(oldStates);
            return true;
        }

        // Empties the deleted slots without a new table, so a map whose keys come and go allocates
        // nothing for it: each entry, in slot order, moves to the first slot from its own that holds
        // no entry placed already (trading places with one not yet placed), so no empty slot is
        // left between an entry's own slot and the slot it takes.
        void SweepInPlace()
        {
            for (usize i = 0; i < m_capacity; ++i)
                m_states[i] = IsOccupied(m_states[i]) ? containers::kDeletedState : containers::kEmptyState;
            m_tombstones = 0;
            // While sweeping, a deleted state marks an entry not yet placed again.
            for (usize i = 0; i < m_capacity; ++i)
            {
                while (m_states[i] == containers::kDeletedState)
                {
                    const u64 hash = Hasher<K>::Hash(m_entries[i].key);
                    const usize to = FirstFreeSlot(hash);
                    if (to == i)
                    {
                        m_states[i] = Tag(hash);
                        break;
                    }
                    if (m_states[to] == containers::kDeletedState)
                    {
                        Entry held(std::move(m_entries[to]));
                        m_entries[to].~Entry();
                        new (&m_entries[to]) Entry(std::move(m_entries[i]));
                        m_entries[i].~Entry();
                        new (&m_entries[i]) Entry(std::move(held));
                    }
                    else
                    {
                        new (&m_entries[to]) Entry(std::move(m_entries[i]));
                        m_entries[i].~Entry();
                        m_states[i] = containers::kEmptyState;
                    }
                    m_states[to] = Tag(hash);
                }
            }
        }

        // Destroys every entry; keeps the table.
        void Clear()
        {
            DestroyEntries();
            if (m_capacity != 0)
                std::memset(m_states, containers::kEmptyState, m_capacity);
            m_size = 0;
            m_tombstones = 0;
        }

        usize Size() const { return m_size; }
        bool IsEmpty() const { return m_size == 0; }
        usize Capacity() const { return m_capacity; }
        usize Tombstones() const { return m_tombstones; }
        Allocator* GetAllocator() const { return m_allocator; }
        const Entry& EntryAt(usize slot) const { return m_entries[slot]; }
        u8 StateAt(usize slot) const
        {
            u8 state = m_states[slot];
            return IsOccupied(state) ? kOccupied : state == containers::kEmptyState ? kEmpty : kDeleted;
        }

        // Visits each occupied slot in slot order.
        template <class EntryT, class MapT>
        class IteratorBase
        {
        public:
            IteratorBase(MapT* map, usize slot) : m_map(map), m_slot(slot) { SkipFree(); }
            EntryT& operator*() const { return m_map->m_entries[m_slot]; }
            EntryT* operator->() const { return &m_map->m_entries[m_slot]; }
            IteratorBase& operator++()
            {
                ++m_slot;
                SkipFree();
                return *this;
            }
            bool operator==(const IteratorBase& other) const { return m_slot == other.m_slot; }
            usize Slot() const { return m_slot; }

        private:
            void SkipFree()
            {
                const u8* states = m_map->m_states;
                usize capacity = m_map->m_capacity;
                while (m_slot < capacity && !IsOccupied(states[m_slot]))
                {
                    // Eight state bytes at a time across the free stretches of a sparse table.
                    if constexpr (std::endian::native == std::endian::little)
                    {
                        if (capacity - m_slot >= 8)
                        {
                            u64 word;
                            std::memcpy(&word, states + m_slot, 8);
                            // Adding one to each byte (no byte carries) sets the high bit of
                            // the free ones only.
                            u64 occupied = ~(word + 0x0101010101010101ull) & 0x8080808080808080ull;
                            if (occupied == 0)
                            {
                                m_slot += 8;
                                continue;
                            }
                            m_slot += static_cast<usize>(std::countr_zero(occupied)) >> 3;
                            return;
                        }
                    }
                    ++m_slot;
                }
            }
            MapT* m_map;
            usize m_slot;
        };
        using Iterator = IteratorBase<Entry, HashMap>;
        using ConstIterator = IteratorBase<const Entry, const HashMap>;

        Iterator begin() { return Iterator(this, 0); }
        Iterator end() { return Iterator(this, m_capacity); }
        ConstIterator begin() const { return ConstIterator(this, 0); }
        ConstIterator end() const { return ConstIterator(this, m_capacity); }

    private:
        // The byte of an occupied slot (see containers::TagOf).
        static u8 Tag(u64 hash) { return containers::TagOf(hash); }
        static bool IsOccupied(u8 state) { return containers::IsOccupiedState(state); }

        bool WillRehash() const { return m_capacity == 0 || (m_size + m_tombstones) * 4 + 4 >= m_capacity * 3; }

        bool InsideEntries(const void* pointer) const
        {
            auto address = reinterpret_cast<std::uintptr_t>(pointer);
            auto begin = reinterpret_cast<std::uintptr_t>(m_entries);
            return m_entries != nullptr && address >= begin && address < begin + m_capacity * sizeof(Entry);
        }

        // How the out-of-line probe takes the key: small plain keys (numbers, pointers, string views)
        // by value, so that the inline lookup keeps them in registers instead of storing them for a
        // call it seldom makes.
        template <class Q>
        using ProbeKey = std::conditional_t<std::is_trivially_copyable_v<Q> && !std::is_array_v<Q> && sizeof(Q) <= 2 * sizeof(void*), Q, const Q&>;

        // The entry of the key, or null. Most lookups settle within the group that starts at the
        // key's own slot; the rest (runs longer than a group, groups that would pass the table's end,
        // tables smaller than a group) take the full probe out of line.
        template <class Q>
        CORE_FORCEINLINE Entry* FindEntry(const Q& key) const
        {
            u64 hash = Hasher<K>::Hash(key);
            usize slot = static_cast<usize>(hash) & (m_capacity - 1);
            usize rowOffset = containers::TagRowOffset(hash);
            // The group from the own slot ends inside the table. Never true for tables smaller than a
            // group, the empty one included: nothing is below zero, even when the sum wraps.
            if (CORE_LIKELY(slot + (containers::StateGroup::kWidth - 1) < m_capacity))
            {
                Entry* own = m_entries + slot;
                // Most keys sit in their own slot: start fetching its entry while the states are read.
                __builtin_prefetch(own);
                containers::StateGroup group(m_states + slot);
                for (u32 candidates = group.MatchTag(rowOffset); candidates != 0; candidates &= candidates - 1)
                {
                    Entry* entry = own + containers::LowestBit(candidates);
                    if (CORE_LIKELY(entry->key == key))
                        return entry;
                }
                if (CORE_LIKELY(group.Empty() != 0))
                    return nullptr;
            }
            else if (m_capacity >= containers::StateGroup::kWidth)
            {
                // Near the end, and anywhere in a small table, read the table's last group and
                // ignore its slots before the own one; a run that goes on at slot 0 continues below.
                usize start = m_capacity - containers::StateGroup::kWidth;
                u32 ahead = (0xffffu << (slot - start)) & 0xffffu;
                containers::StateGroup group(m_states + start);
                for (u32 candidates = group.MatchTag(rowOffset) & ahead; candidates != 0; candidates &= candidates - 1)
                {
                    Entry* entry = m_entries + start + containers::LowestBit(candidates);
                    if (entry->key == key)
                        return entry;
                }
                if ((group.Empty() & ahead) != 0)
                    return nullptr;
            }
            return FindEntryProbing<Q>(key, slot, rowOffset);
        }

        // The whole probe from the key's own slot: a state at a time in tables smaller than a group,
        // otherwise a group at a time, wrapping at the end. A slot holding the key lies after its
        // own slot with no empty slot between, so tag matches past an empty slot are never the key
        // and need not be skipped.
        template <class Q>
        CORE_NOINLINE Entry* FindEntryProbing(ProbeKey<Q> key, usize slot, usize rowOffset) const
        {
            if (m_capacity == 0)
                return nullptr;
            if (m_capacity < containers::StateGroup::kWidth)
            {
                u8 tag = *containers::TagRowAt(rowOffset);
                for (;; slot = (slot + 1) & (m_capacity - 1))
                {
                    u8 state = m_states[slot];
                    if (state == containers::kEmptyState)
                        return nullptr;
                    if (state == tag && m_entries[slot].key == key)
                        return m_entries + slot;
                }
            }
            for (containers::GroupProbe probe(slot, m_capacity);; probe.Next())
            {
                containers::StateGroup group(m_states + probe.Start());
                for (u32 candidates = group.MatchTag(rowOffset) & probe.Unvisited(); candidates != 0; candidates &= candidates - 1)
                {
                    Entry* entry = m_entries + probe.Start() + containers::LowestBit(candidates);
                    if (entry->key == key)
                        return entry;
                }
                if ((group.Empty() & probe.Unvisited()) != 0)
                    return nullptr;
            }
        }

        // The first empty or deleted slot probing from the hash's slot.
        CORE_FORCEINLINE usize FirstFreeSlot(u64 hash) const
        {
            usize slot = static_cast<usize>(hash) & (m_capacity - 1);
            // Below three quarters full the key's own slot is mostly free, or one a few further on.
            if (CORE_LIKELY(!IsOccupied(m_states[slot])))
                return slot;
            if (CORE_LIKELY(slot + containers::StateGroup::kWidth <= m_capacity))
            {
                u32 free = containers::StateGroup(m_states + slot).Free();
                if (CORE_LIKELY(free != 0))
                    return slot + static_cast<usize>(std::countr_zero(free));
            }
            return FirstFreeSlotAfter(slot);
        }
        usize FirstFreeSlotAfter(usize slot) const
        {
            if (m_capacity < containers::StateGroup::kWidth)
            {
                while (IsOccupied(m_states[slot]))
                    slot = (slot + 1) & (m_capacity - 1);
                return slot;
            }
            for (containers::GroupProbe probe(slot, m_capacity);; probe.Next())
            {
                u32 free = containers::StateGroup(m_states + probe.Start()).Free() & probe.Unvisited();
                if (free != 0)
                    return probe.Start() + static_cast<usize>(std::countr_zero(free));
            }
        }

        template <class KK, class VV>
        V* Place(KK&& key, VV&& value)
        {
            u64 hash = Hasher<K>::Hash(key);
            usize slot = FirstFreeSlot(hash);
            if (m_states[slot] == containers::kDeletedState)
                --m_tombstones;
            new (&m_entries[slot]) Entry{K(std::forward<KK>(key)), V(std::forward<VV>(value))};
            m_states[slot] = Tag(hash);
            ++m_size;
            return &m_entries[slot].value;
        }

        // Destroys the occupied entries in slot order; the states stay as they are.
        void DestroyEntries()
        {
            if constexpr (!std::is_trivially_destructible_v<Entry>)
            {
                for (usize i = 0; i < m_capacity; ++i)
                    if (IsOccupied(m_states[i]))
                        m_entries[i].~Entry();
            }
        }

        void Release()
        {
            DestroyEntries();
            m_size = 0;
            m_tombstones = 0;
            m_allocator->Free(m_entries);
            m_allocator->Free(m_states);
            m_entries = nullptr;
            m_states = nullptr;
            m_capacity = 0;
        }

        void CopyFrom(const HashMap& other)
        {
            for (const Entry& entry : other)
                Insert(entry.key, entry.value);
        }

        void TakeFrom(HashMap& other)
        {
            m_entries = other.m_entries;
            m_states = other.m_states;
            m_size = other.m_size;
            m_tombstones = other.m_tombstones;
            m_capacity = other.m_capacity;
            other.m_entries = nullptr;
            other.m_states = nullptr;
            other.m_size = 0;
            other.m_tombstones = 0;
            other.m_capacity = 0;
        }

        Entry* m_entries = nullptr;
        u8* m_states = nullptr;
        usize m_size = 0;
        usize m_tombstones = 0;
        usize m_capacity = 0;
        Allocator* m_allocator;
    };
} // namespace core
