#pragma once
// 128-bit ids with the 8-4-4-4-12 lower-case text form.

#include "Core/Containers/Hash.h"

namespace core
{
    class StringView;
    class FormatWriter;

    // {high, low}: `high` holds the first 16 hex digits of the text form, `low` the last 16.
    struct alignas(8) Guid
    {
        u64 high = 0;
        u64 low = 0;

        // Length of the text form, without the terminating zero.
        static constexpr usize kTextLength = 36;

        constexpr Guid() = default;
        constexpr Guid(u64 high_, u64 low_) : high(high_), low(low_) {}

        // Both words zero.
        constexpr bool IsNil() const { return high == 0 && low == 0; }
        static constexpr bool Equals(const Guid& a, const Guid& b) { return a.high == b.high && a.low == b.low; }
        friend constexpr bool operator==(const Guid& a, const Guid& b) { return Equals(a, b); }

        // Writes the 36-character text form and a terminating zero into `buffer` (at least 37 bytes).
        static void ToString(const Guid& guid, char* buffer);
        // Parses the 8-4-4-4-12 form (either case); false on any deviation, `out` then untouched.
        static bool Parse(StringView text, Guid& out);
        // A random version-4 id from two 64-bit draws of `generator`, each made of two 32-bit
        // `Next` results, the first in the high half.
        template <class Generator>
        static Guid NewRandom(Generator& generator)
        {
            u64 w0 = static_cast<u64>(generator.Next()) << 32;
            w0 |= static_cast<u64>(generator.Next());
            u64 w1 = static_cast<u64>(generator.Next()) << 32;
            w1 |= static_cast<u64>(generator.Next());
            return Guid((w0 & ~0xB000ull) | 0x4000ull, (w1 & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull);
        }
    };

    static_assert(sizeof(Guid) == 16 && alignof(Guid) == 8);

    // Formats a Guid as its 36-character text form.
    void AppendFormatArgument(FormatWriter& writer, const Guid& guid);

    // FNV-1a 64 over the 16 bytes in memory order.
    template <>
    struct Hasher<Guid>
    {
        static u64 Hash(const Guid& key) { return HashFnv1a(reinterpret_cast<const char*>(&key), sizeof(Guid)); }
    };
} // namespace core
