#include "Core/Math/RandomGenerator.h"

#include "Core/Platform/Platform.h"

#include <atomic>

namespace core
{
    namespace
    {
        u64 ReadLittleEndian64(const u8* bytes)
        {
            u64 value = 0;
            for (int i = 7; i >= 0; --i)
                value = (value << 8) | bytes[i];
            return value;
        }
    } // namespace

    RandomGenerator::RandomGenerator()
    {
        u8 bytes[16];
        u64 seed;
        u64 stream;
        if (platform::RandomBytes(bytes, sizeof(bytes)))
        {
            seed = ReadLittleEndian64(bytes);
            stream = ReadLittleEndian64(bytes + 8);
        }
        else
        {
            // Two generators made within the same second still get different streams.
            static std::atomic<u64> calls{0};
            u64 call = calls.fetch_add(1, std::memory_order_relaxed) + 1;
            seed = static_cast<u64>(platform::PerformanceCounter()) ^ 0x9e3779b97f4a7c15ull;
            stream = static_cast<u64>(platform::WallClock()) - call * 0x40a7b892e31b1a47ull;
        }
        Seed(seed, stream);
    }

    void RandomGenerator::Seed(u64 seed, u64 stream)
    {
        m_state = 0;
        m_increment = (stream << 1) | 1;
        Next();
        m_state += seed;
        Next();
    }

    u32 RandomGenerator::Next()
    {
        u64 old = m_state;
        m_state = old * 0x5851f42d4c957f2dull + m_increment;
        u32 xorShifted = static_cast<u32>(((old >> 18) ^ old) >> 27);
        u32 rotation = static_cast<u32>(old >> 59);
        return (xorShifted >> rotation) | (xorShifted << ((32 - rotation) & 31));
    }

    bool RandomGenerator::NextBool()
    {
        return (Next() & 1) != 0;
    }

    f32 RandomGenerator::NextFloat()
    {
        return static_cast<f32>(Next() >> 8) * (1.0f / 16777216.0f);
    }

    f32 RandomGenerator::Range(f32 min, f32 max)
    {
        return NextFloat() * (max - min) + min;
    }

    i32 RandomGenerator::RangeInt(i32 min, i32 max)
    {
        if (!CORE_CHECK(min <= max))
            return min;
        u32 span = static_cast<u32>(max) - static_cast<u32>(min) + 1u;
        u32 value = Next();
        // The full 32-bit range has a span of 2^32, which wraps to 0: every value is in range.
        u32 offset = span == 0 ? value : value % span;
        return static_cast<i32>(static_cast<u32>(min) + offset);
    }
} // namespace core
