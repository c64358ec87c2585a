/*
 * Checks core::RandomGenerator against fixed sequences and against values worked out by hand from
 * raw Next() output. Most tests copy a seeded generator and let the copy act as a reference: it
 * draws plain words while the generator under test derives bools, floats or ranged values from the
 * same state. Comparing a later Next() of both then shows how many draws the derived call used up.
 * Seeds are fixed except in the last test, so a failure repeats on the next run.
 */
#include "Core/Math/RandomGenerator.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <set>

namespace
{
    using core::RandomGenerator;

    // A default-constructed generator has a start of its own, so Seed has to replace the whole
    // state. If part of it survived, two calls with equal arguments would give different
    // sequences.
    RandomGenerator Seeded(u64 seed, u64 stream)
    {
        RandomGenerator generator;
        generator.Seed(seed, stream);
        return generator;
    }

    TEST(RandomGenerator, ReproducesTheReferenceSequence)
    {
        RandomGenerator generator = Seeded(42, 54);
        const u32 expected[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e};
        for (u32 value : expected)
            EXPECT_EQ(generator.Next(), value);
    }

    TEST(RandomGenerator, NextU64PutsTheFirstDrawHigh)
    {
        RandomGenerator generator = Seeded(42, 54);
        // The first word, 0xa15c02b7, fills the upper 32 bits and the second, 0x7b47f409, the
        // lower ones. The two draws need a fixed order: inside one expression C++ leaves the order
        // of the calls open.
        EXPECT_EQ(generator.NextU64(), 0xa15c02b77b47f409ull);
        EXPECT_EQ(generator.NextU64(), 0xba1d333083d2f293ull);
    }

    TEST(RandomGenerator, EqualSeedsRepeatAndCopiesContinueTheSequence)
    {
        RandomGenerator a = Seeded(7, 3);
        RandomGenerator b = Seeded(7, 3);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(a.Next(), b.Next());
        // The copy is taken after 100 draws, so it must carry the advanced state and not just the
        // seed.
        RandomGenerator copy = a;
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(a.Next(), copy.Next());
    }

    TEST(RandomGenerator, StreamsDifferingOnlyInTheTopBitAreTheSame)
    {
        RandomGenerator a = Seeded(99, 5);
        // Bit 63 of the stream number has no effect, so it can't be used to tell two streams
        // apart.
        RandomGenerator b = Seeded(99, 5 | (1ull << 63));
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(a.Next(), b.Next());
        RandomGenerator other = Seeded(99, 6);
        RandomGenerator again = Seeded(99, 5);
        // Two streams may agree on a single word by chance, so one difference within 20 draws is
        // enough.
        bool differs = false;
        for (int i = 0; i < 20; ++i)
            differs |= other.Next() != again.Next();
        EXPECT_TRUE(differs);
    }

    TEST(RandomGenerator, DerivedValuesComeFromOneNext)
    {
        RandomGenerator generator = Seeded(1, 2);
        for (int i = 0; i < 1000; ++i)
        {
            // Each derived call below works on its own copy, so all of them see the same upcoming
            // word.
            RandomGenerator reference = generator;
            u32 bits = reference.Next();

            RandomGenerator forBool = generator;
            EXPECT_EQ(forBool.NextBool(), (bits & 1) != 0);

            RandomGenerator forFloat = generator;
            f32 value = forFloat.NextFloat();
            // The shift leaves 24 bits, which an f32 holds exactly, and dividing by 2^24 is exact
            // too. The largest result is 16777215 / 16777216, so 1.0 is never reached.
            EXPECT_EQ(value, static_cast<f32>(bits >> 8) / 16777216.0f);
            EXPECT_GE(value, 0.0f);
            EXPECT_LT(value, 1.0f);

            RandomGenerator forRange = generator;
            EXPECT_EQ(forRange.Range(-2.0f, 6.0f), value * 8.0f - 2.0f);

            // Each consumed exactly one value.
            u32 following = RandomGenerator(reference).Next();
            EXPECT_EQ(forBool.Next(), following);
            EXPECT_EQ(forRange.Next(), following);
            // Going on from a copy that has drawn moves the loop to the next word; otherwise all
            // rounds would test the same one.
            generator = forFloat;
        }
    }

    TEST(RandomGenerator, NextFloatOfAnOutputBelow256IsZero)
    {
        // Seeds whose first output after seeding on stream 54 is below 256.
        const u64 seeds[] = {7926344, 53407120, 63275771};
        for (u64 seed : seeds)
        {
            RandomGenerator generator = Seeded(seed, 54);
            RandomGenerator reference = generator;
            // Guards the seed list: if seeding changes, this fails first and shows that the seeds
            // no longer fit the case.
            ASSERT_LT(reference.Next(), 256u) << seed;
            f32 value = generator.NextFloat();
            EXPECT_EQ(value, 0.0f) << seed;
            // Negative zero compares equal to 0.0f, so the sign needs its own check.
            EXPECT_FALSE(std::signbit(value)) << seed;
        }
    }

    TEST(RandomGenerator, RangeWithMinAboveMaxLiesBetweenThem)
    {
        RandomGenerator generator = Seeded(5, 5);
        for (int i = 0; i < 1000; ++i)
        {
            // The span is 2 - 10 = -8, so the result is 10 - 8 * value. A value of 0 gives 10
            // itself, and since value stays below 1 the result stays above 2.
            f32 value = generator.Range(10.0f, 2.0f);
            EXPECT_GT(value, 2.0f);
            EXPECT_LE(value, 10.0f);
        }
    }

    TEST(RandomGenerator, RangeIntOfOneValueStillAdvances)
    {
        RandomGenerator generator = Seeded(11, 1);
        RandomGenerator reference = generator;
        for (int i = 0; i < 10; ++i)
        {
            // The span is 1 and anything modulo 1 is 0, yet a word is still drawn, so the sequence
            // position doesn't depend on the range being trivial.
            EXPECT_EQ(generator.RangeInt(5, 5), 5);
            reference.Next();
        }
        EXPECT_EQ(generator.Next(), reference.Next());
    }

    TEST(RandomGenerator, RangeIntCoversASmallRange)
    {
        RandomGenerator generator = Seeded(3, 4);
        std::set<i32> seen;
        for (int i = 0; i < 2000; ++i)
        {
            i32 value = generator.RangeInt(-3, 3);
            ASSERT_GE(value, -3);
            ASSERT_LE(value, 3);
            seen.insert(value);
        }
        EXPECT_EQ(seen.size(), 7u);
    }

    TEST(RandomGenerator, RangeIntIsMinPlusNextModuloSpan)
    {
        struct Case
        {
            i32 min;
            i32 max;
        };
        const Case cases[] = {{0, 9}, {-100, 100}, {INT_MIN, INT_MAX - 1}, {INT_MIN + 1, INT_MAX}, {INT_MAX - 1, INT_MAX},
                              {INT_MIN, INT_MIN}, {-1, 0}};
        for (const Case& c : cases)
        {
            RandomGenerator generator = Seeded(8, 8);
            RandomGenerator reference = generator;
            for (int i = 0; i < 100; ++i)
            {
                // Unsigned arithmetic wraps where int would overflow: INT_MIN to INT_MAX - 1 gives
                // a span of 0xFFFFFFFF. The full range is left out of the table because its span
                // wraps to 0, which can't be a divisor.
                u32 span = static_cast<u32>(c.max) - static_cast<u32>(c.min) + 1u;
                i32 expected = static_cast<i32>(static_cast<u32>(c.min) + reference.Next() % span);
                ASSERT_EQ(generator.RangeInt(c.min, c.max), expected) << c.min << ".." << c.max;
            }
        }
    }

    TEST(RandomGenerator, RangeIntOverTheFullRangeGivesEveryBit)
    {
        RandomGenerator generator = Seeded(21, 22);
        RandomGenerator reference = generator;
        for (int i = 0; i < 100; ++i)
        {
            u32 bits = reference.Next();
            // With a span of 2^32 the raw word is used whole. Adding INT_MIN modulo 2^32 just
            // flips the top bit, so bits of 0 give INT_MIN and 0x80000000 gives 0.
            EXPECT_EQ(generator.RangeInt(INT_MIN, INT_MAX), static_cast<i32>(bits ^ 0x80000000u));
        }
    }

    TEST(RandomGenerator, RangeIntWithMinAboveMaxAssertsAndGivesMin)
    {
        coretest::RecordingHook hook;
        RandomGenerator generator = Seeded(1, 1);
        RandomGenerator reference = generator;
        EXPECT_EQ(generator.RangeInt(4, 3), 4);
        EXPECT_TRUE(hook.SawOnly("min <= max"));
        // Unlike the one-value range, a refused range draws nothing, so both generators are still
        // level.
        EXPECT_EQ(generator.Next(), reference.Next());
    }

    TEST(RandomGenerator, DefaultGeneratorsDiffer)
    {
        RandomGenerator a;
        RandomGenerator b;
        bool differs = false;
        for (int i = 0; i < 4; ++i)
            differs |= a.Next() != b.Next();
        EXPECT_TRUE(differs);
    }
} // namespace
