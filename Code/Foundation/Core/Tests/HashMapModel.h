#pragma once
// A slot-by-slot model of HashMap's placement rules (growth, linear probing, tombstones) used by
// the tests and the fuzz target to check that a map puts every key exactly where the rules say,
// whatever its probing does internally. Also makes u64 keys of a chosen hash.

#include "Core/Containers/HashMap.h"

#include <string>
#include <utility>
#include <vector>

namespace coretest
{
    // The inverse of an odd number modulo 2^64 (Newton's iteration doubles the correct low bits
    // each step).
    constexpr u64 InverseOfOdd(u64 odd)
    {
        u64 result = odd;
        for (int i = 0; i < 6; ++i)
            result *= 2 - odd * result;
        return result;
    }

    // The u64 key whose HashInteger is `hash` (the finaliser is a bijection).
    inline u64 KeyWithHash(u64 hash)
    {
        constexpr u64 kInverseSecond = InverseOfOdd(0xc4ceb9fe1a85ec53ull);
        constexpr u64 kInverseFirst = InverseOfOdd(0xff51afd7ed558ccdull);
        u64 x = hash;
        x ^= x >> 33;
        x *= kInverseSecond;
        x ^= x >> 33;
        x *= kInverseFirst;
        x ^= x >> 33;
        return x;
    }

    // How the model stores a key of the map's key type K.
    template <class K>
    struct ModelKey
    {
        using Type = K;
        static const K& From(const K& key) { return key; }
        static bool Same(const K& a, const K& b) { return a == b; }
        static u64 Hash(const K& key) { return core::Hasher<K>::Hash(key); }
    };
    template <>
    struct ModelKey<core::WideString>
    {
        using Type = std::string;
        static std::string From(const core::WideString& key) { return std::string(key.CStr(), key.Size()); }
        static bool Same(const core::WideString& a, const std::string& b)
        {
            return a == core::StringView(b.data(), b.size());
        }
        static u64 Hash(const std::string& key)
        {
            return core::Hasher<core::WideString>::Hash(core::StringView(key.data(), key.size()));
        }
    };

    template <class K>
    class HashMapModel
    {
    public:
        using Key = typename ModelKey<K>::Type;
        static constexpr usize kNotFound = static_cast<usize>(-1);

        usize Capacity() const { return m_states.size(); }
        usize Size() const { return m_size; }
        usize Tombstones() const { return m_tombstones; }
        u8 StateAt(usize slot) const { return m_states[slot]; }
        const Key& KeyAt(usize slot) const { return m_keys[slot]; }
        int ValueAt(usize slot) const { return m_values[slot]; }

        usize Find(const Key& key) const
        {
            if (m_states.empty())
                return kNotFound;
            usize mask = m_states.size() - 1;
            for (usize slot = ModelKey<K>::Hash(key) & mask;; slot = (slot + 1) & mask)
            {
                if (m_states[slot] == 0)
                    return kNotFound;
                if (m_states[slot] == 1 && m_keys[slot] == key)
                    return slot;
            }
        }

        void Rehash(usize capacity)
        {
            std::vector<u8> states = std::move(m_states);
            std::vector<Key> keys = std::move(m_keys);
            std::vector<int> values = std::move(m_values);
            m_states.assign(capacity, 0);
            m_keys.assign(capacity, Key());
            m_values.assign(capacity, 0);
            m_size = 0;
            m_tombstones = 0;
            for (usize i = 0; i < states.size(); ++i)
                if (states[i] == 1)
                    Place(keys[i], values[i]);
        }

        void Insert(const Key& key, int value)
        {
            Grow();
            Place(key, value);
        }

        void InsertOrAssign(const Key& key, int value)
        {
            usize slot = Find(key);
            if (slot != kNotFound)
                m_values[slot] = value;
            else
                Insert(key, value);
        }

        bool Erase(const Key& key)
        {
            usize slot = Find(key);
            if (slot == kNotFound)
                return false;
            m_states[slot] = 2;
            --m_size;
            ++m_tombstones;
            return true;
        }

        void Clear()
        {
            std::fill(m_states.begin(), m_states.end(), u8{0});
            m_size = 0;
            m_tombstones = 0;
        }

    private:
        void Grow()
        {
            if (m_states.empty())
                return Rehash(16);
            if ((m_size + m_tombstones) * 4 + 4 < m_states.size() * 3)
                return;
            usize capacity = 16;
            while (capacity * 5 < (m_size + 1) * 8)
                capacity <<= 1;
            if (capacity == m_states.size())
                Sweep();
            else
                Rehash(capacity);
        }

        // The same capacity again without a new table: tombstones emptied, then each key in slot
        // order moved to the first slot from its own that holds no key placed already (3 marks a
        // key not yet placed again), trading places with a key not yet placed.
        void Sweep()
        {
            for (u8& state : m_states)
                state = state == 1 ? 3 : 0;
            m_tombstones = 0;
            usize mask = m_states.size() - 1;
            for (usize i = 0; i < m_states.size(); ++i)
            {
                while (m_states[i] == 3)
                {
                    usize to = ModelKey<K>::Hash(m_keys[i]) & mask;
                    while (m_states[to] == 1)
                        to = (to + 1) & mask;
                    if (to != i)
                    {
                        std::swap(m_keys[i], m_keys[to]);
                        std::swap(m_values[i], m_values[to]);
                        m_states[i] = m_states[to] == 3 ? 3 : 0;
                    }
                    m_states[to] = 1;
                }
            }
        }

        void Place(const Key& key, int value)
        {
            usize mask = m_states.size() - 1;
            usize slot = ModelKey<K>::Hash(key) & mask;
            while (m_states[slot] == 1)
                slot = (slot + 1) & mask;
            if (m_states[slot] == 2)
                --m_tombstones;
            m_states[slot] = 1;
            m_keys[slot] = key;
            m_values[slot] = value;
            ++m_size;
        }

        std::vector<u8> m_states;
        std::vector<Key> m_keys;
        std::vector<int> m_values;
        usize m_size = 0;
        usize m_tombstones = 0;
    };

    // The first way the map differs from the model (counts, any slot's state, key or value,
    // iteration order, a lookup of every live key), or null when it matches.
    template <class K>
    const char* FirstDifference(const core::HashMap<K, int>& map, const HashMapModel<K>& model)
    {
        if (map.Size() != model.Size() || map.Capacity() != model.Capacity() || map.Tombstones() != model.Tombstones())
            return "size, capacity or tombstone count";
        for (usize slot = 0; slot < model.Capacity(); ++slot)
        {
            if (map.StateAt(slot) != model.StateAt(slot))
                return "slot state";
            if (model.StateAt(slot) != 1)
                continue;
            const auto& entry = map.EntryAt(slot);
            if (!ModelKey<K>::Same(entry.key, model.KeyAt(slot)) || entry.value != model.ValueAt(slot))
                return "slot entry";
            if (map.FindIndex(entry.key) != model.Find(model.KeyAt(slot)))
                return "lookup of a live key";
        }
        usize expected = 0;
        for (auto it = map.begin(); it != map.end(); ++it, ++expected)
        {
            while (expected < model.Capacity() && model.StateAt(expected) != 1)
                ++expected;
            if (it.Slot() != expected)
                return "iteration order";
        }
        while (expected < model.Capacity() && model.StateAt(expected) != 1)
            ++expected;
        if (expected != model.Capacity())
            return "iteration ended early";
        return nullptr;
    }
} // namespace coretest
