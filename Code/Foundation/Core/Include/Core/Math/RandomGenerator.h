#pragma once
// The engine's pseudo-random numbers for gameplay and content (PCG32); not for secrets.

#include "Core/Base.h"

namespace core
{
    // PCG32 (XSH-RR, 64-bit state, 32-bit output). A plain value: copies repeat the sequence.
    class RandomGenerator
    {
    public:
        // Seeded from the system's random generator, or from the clocks when that fails.
        RandomGenerator();
        // Restarts the sequence chosen by the seed and the stream; equal pairs repeat it.
        void Seed(u64 seed, u64 stream);
        // The next 32 random bits.
        u32 Next();
        // Two draws of Next: the first in the high 32 bits, the second in the low 32 bits.
        u64 NextU64()
        {
            u64 high = Next();
            return (high << 32) | Next();
        }
        // The lowest bit of Next.
        bool NextBool();
        // One of the 2^24 values k / 2^24 in [0, 1).
        f32 NextFloat();
        // NextFloat scaled into [min, max) (max can come out through rounding).
        f32 Range(f32 min, f32 max);
        // A value from min to max inclusive (requires min <= max); uses exactly one Next.
        i32 RangeInt(i32 min, i32 max);

    private:
        u64 m_state = 0;
        u64 m_increment = 1; // always odd; selects the stream
    };
} // namespace core
