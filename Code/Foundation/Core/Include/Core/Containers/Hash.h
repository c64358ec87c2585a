#pragma once
// The hash functions of HashMap and of the type ids.

#include "Core/Base.h"

#include <type_traits>

namespace core
{
    // The 64-bit finaliser of MurmurHash3.
    constexpr u64 HashInteger(u64 x)
    {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ull;
        x ^= x >> 33;
        return x;
    }

    inline constexpr u64 kFnv1aOffset = 0xcbf29ce484222325ull;
    inline constexpr u64 kFnv1aPrime = 0x100000001b3ull;

    // FNV-1a 64 over bytes, continuing from `hash`.
    constexpr u64 HashFnv1a(const char* data, usize size, u64 hash = kFnv1aOffset)
    {
        for (usize i = 0; i < size; ++i)
        {
            hash ^= static_cast<u8>(data[i]);
            hash *= kFnv1aPrime;
        }
        return hash;
    }

    // The hash of a key kind: specialise for further key types beside the type.
    template <class K, class Enable = void>
    struct Hasher;

    template <class K>
    struct Hasher<K, std::enable_if_t<std::is_integral_v<K> || std::is_enum_v<K>>>
    {
        static constexpr u64 Hash(K key)
        {
            if constexpr (std::is_enum_v<K>)
                return HashInteger(static_cast<u64>(static_cast<std::make_unsigned_t<std::underlying_type_t<K>>>(key)));
            else
                return HashInteger(static_cast<u64>(static_cast<std::make_unsigned_t<K>>(key)));
        }
    };

    template <class K>
    struct Hasher<K*>
    {
        static u64 Hash(const K* key) { return HashInteger(reinterpret_cast<std::uintptr_t>(key)); }
    };
} // namespace core
