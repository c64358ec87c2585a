/*
 * Checks the fixed-step accumulator: Advance adds a frame's time, returns how many whole steps to
 * run and keeps the rest in accumulated, and Alpha gives that rest as a fraction of a step. A
 * table covers single calls from a given state through one parameterised test, and the tests after
 * it follow several calls on one object.
 */
#include "Core/Math/FixedStepAccumulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    constexpr f32 kInf = std::numeric_limits<f32>::infinity();
    constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();

    struct StepCase
    {
        const char* name;
        f32 step;
        // Cap on the steps of one call. Whole steps above it are dropped, but the part below one
        // step stays: 10.375 with a step of 0.25 is 41 steps and 0.125, so 4 run and 0.125 is
        // kept.
        u32 maxSteps;
        // Time already waiting before the call. A dt that is NaN, infinite or negative adds
        // nothing, yet this backlog still runs: 0.375 gives one step and leaves 0.125.
        f32 accumulatedBefore;
        f32 dt;
        u32 expectedSteps;
        f32 expectedAccumulated;
    };

    // GoogleTest finds this overload by argument-dependent lookup and prints a case by its name
    // instead of dumping its bytes.
    void PrintTo(const StepCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    // Values chosen exact in 32-bit floats so that every remainder compares exactly.
    const StepCase kStepCases[] = {
        {"ThreeWholeSteps", 0.25f, 4, 0.0f, 0.75f, 3, 0.0f},
        {"FourStepsBySubtraction", 0.25f, 4, 0.0f, 1.125f, 4, 0.125f},
        {"EightStepsCappedSurplusDropped", 0.25f, 4, 0.0f, 2.0f, 4, 0.0f},
        {"ExactlyMaxPlusOneStepsTakesCap", 0.25f, 4, 0.0f, 1.25f, 4, 0.0f},
        {"BetweenMaxAndMaxPlusOneSubtracts", 0.25f, 4, 0.0f, 1.125f, 4, 0.125f},
        {"CapKeepsRemainderBelowStep", 0.25f, 4, 0.0f, 10.375f, 4, 0.125f},
        {"RemainderAddsToNextFrame", 0.25f, 4, 0.125f, 0.125f, 1, 0.0f},
        {"LessThanOneStepKept", 0.25f, 4, 0.0f, 0.125f, 0, 0.125f},
        {"MaxStepsZeroRunsNothing", 0.25f, 0, 0.0f, 0.5f, 0, 0.0f},
        {"MaxStepsZeroKeepsPartialStep", 0.25f, 0, 0.0f, 0.125f, 0, 0.125f},
        {"StepZeroClears", 0.0f, 4, 0.5f, 1.0f, 0, 0.0f},
        {"NegativeStepClears", -0.25f, 4, 0.5f, 1.0f, 0, 0.0f},
        {"NaNAddsNothingOldBacklogRuns", 0.25f, 4, 0.375f, kNaN, 1, 0.125f},
        {"InfinityAddsNothing", 0.25f, 4, 0.375f, kInf, 1, 0.125f},
        {"NegativeInfinityAddsNothing", 0.25f, 4, 0.375f, -kInf, 1, 0.125f},
        {"NegativeDtAddsNothing", 0.25f, 4, 0.375f, -1.0f, 1, 0.125f},
        {"ZeroDtAddsNothing", 0.25f, 4, 0.125f, 0.0f, 0, 0.125f},
        {"HugeBacklogTinyStepCaps", 1e-30f, 4, 0.0f, 1e30f, 4, 0.0f},
    };

    class FixedStepTable : public testing::TestWithParam<StepCase>
    {
    };

    TEST_P(FixedStepTable, AdvanceReturnsStepsAndKeepsRemainder)
    {
        const StepCase& c = GetParam();
        core::FixedStepAccumulator accumulator;
        accumulator.step = c.step;
        accumulator.maxSteps = c.maxSteps;
        accumulator.accumulated = c.accumulatedBefore;

        EXPECT_EQ(accumulator.Advance(c.dt), c.expectedSteps);
        EXPECT_EQ(accumulator.accumulated, c.expectedAccumulated);
        f32 alpha = accumulator.Alpha();
        EXPECT_GE(alpha, 0.0f);
        EXPECT_LT(alpha, 1.0f);
        // Without a positive step there is nothing to divide by, so the fraction has to be 0.
        if (c.step <= 0.0f)
        {
            EXPECT_EQ(alpha, 0.0f);
        }
    }

    // The case names become part of the test names, so they must be unique and hold only letters,
    // digits and underscores.
    INSTANTIATE_TEST_SUITE_P(Cases, FixedStepTable, testing::ValuesIn(kStepCases),
                             [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

    TEST(FixedStepAccumulator, SequenceOfFramesWithQuarterSteps)
    {
        core::FixedStepAccumulator accumulator{0.25f, 4, 0.0f};
        EXPECT_EQ(accumulator.Advance(0.75f), 3u);
        EXPECT_EQ(accumulator.accumulated, 0.0f);
        EXPECT_EQ(accumulator.Advance(1.125f), 4u);
        EXPECT_EQ(accumulator.accumulated, 0.125f);
        EXPECT_EQ(accumulator.Alpha(), 0.5f);
        EXPECT_EQ(accumulator.Advance(1.875f), 4u); // 2.0 in all: capped, the other 4 dropped
        EXPECT_EQ(accumulator.accumulated, 0.0f);
        // The steps dropped above do not come back; only the new 0.25 counts.
        EXPECT_EQ(accumulator.Advance(0.25f), 1u);
    }

    TEST(FixedStepAccumulator, SixtiethStepCarriesJustUnderOneStep)
    {
        core::FixedStepAccumulator accumulator{1.0f / 60.0f, 4, 0.0f};
        // As floats, three times 1/60 is about 0.0500000026 and 0.05f about 0.0500000007, so only
        // two steps fit and almost a whole one is left. The 1e-6 added below completes it.
        EXPECT_EQ(accumulator.Advance(0.05f), 2u);
        EXPECT_LT(accumulator.accumulated, accumulator.step);
        EXPECT_GT(accumulator.accumulated, accumulator.step * 0.99f);
        EXPECT_EQ(accumulator.Advance(0.0f), 0u);
        EXPECT_EQ(accumulator.Advance(1e-6f), 1u);
    }

    TEST(FixedStepAccumulator, StepZeroAlwaysReturnsZero)
    {
        core::FixedStepAccumulator accumulator{0.0f, 4, 0.0f};
        for (f32 dt : {0.0f, 0.016f, 1.0f, 100.0f})
        {
            EXPECT_EQ(accumulator.Advance(dt), 0u);
            EXPECT_EQ(accumulator.accumulated, 0.0f);
            EXPECT_EQ(accumulator.Alpha(), 0.0f);
        }
    }

    TEST(FixedStepAccumulator, OwnerMayChangeStepBetweenCalls)
    {
        core::FixedStepAccumulator accumulator{0.25f, 4, 0.0f};
        EXPECT_EQ(accumulator.Advance(0.125f), 0u);
        accumulator.step = 0.0625f;
        accumulator.maxSteps = 8;
        // No time is added: the 0.125 kept under the old step is now measured against 0.0625 and
        // makes two steps.
        EXPECT_EQ(accumulator.Advance(0.0f), 2u);
        EXPECT_EQ(accumulator.accumulated, 0.0f);
    }

    TEST(FixedStepAccumulator, HugeMaxStepsWithStepBelowPrecisionEnds)
    {
        // Subtracting the step no longer changes the total: the loop must still end.
        core::FixedStepAccumulator accumulator{1.0f, 0xffffffffu, 0.0f};
        // Near 1e9 neighbouring floats are 64 apart, so 1e9f - 1.0f rounds back to 1e9f.
        u32 steps = accumulator.Advance(1e9f);
        EXPECT_LE(steps, 0xffffffffu);
        EXPECT_GE(accumulator.accumulated, 0.0f);
        EXPECT_LT(accumulator.accumulated, 1.0f);
    }

    TEST(FixedStepAccumulator, IsFiniteByExponentBits)
    {
        // Infinity and NaN are the values with all exponent bits set, whatever the sign. The
        // largest value and the smallest subnormal one are both finite.
        struct Case
        {
            f32 value;
            bool finite;
        };
        const Case cases[] = {
            {0.0f, true},
            {-0.0f, true},
            {1.0f, true},
            {std::numeric_limits<f32>::max(), true},
            {-std::numeric_limits<f32>::max(), true},
            {std::numeric_limits<f32>::denorm_min(), true},
            {kInf, false},
            {-kInf, false},
            {kNaN, false},
            {-kNaN, false},
        };
        for (const Case& c : cases)
            EXPECT_EQ(core::IsFinite(c.value), c.finite) << c.value;
    }
} // namespace
