/*
 * Checks the free functions that keep a curve's keys in time order, derive tangents from
 * neighbouring keys and evaluate the curve at a position. A curve here is a bare array of keys, so
 * tests that fill it with PushBack supply ascending times themselves, while AddCurveKey finds the
 * place. Evaluation looks up the segment around x and blends by the left key's interpolation. The
 * last test holds batch evaluation to the exact bits of single evaluation.
 */
#include "Core/Math/Curve.h"

#include <cstring>
#include <limits>
#include <type_traits>

#include <gtest/gtest.h>

using namespace core;

// A member that owns memory or needs its own copy constructor would stop the build here, so keys
// and stops remain copyable as raw bytes.
static_assert(std::is_trivially_copyable_v<CurveKey> && std::is_trivially_copyable_v<GradientColorStop> &&
              std::is_trivially_copyable_v<GradientAlphaStop>);
static_assert(sizeof(CurveKeyInterpolation) == 1 && sizeof(CurveTangentMode) == 1 && sizeof(GradientInterpolation) == 1);

namespace
{
    // With the default mode Broken, UpdateCurveTangents leaves the given tangents alone; a test
    // that wants them recomputed has to pass another mode.
    CurveKey Key(f32 time, f32 value, CurveKeyInterpolation interpolation = CurveKeyInterpolation::Linear,
                 f32 tangentIn = 0, f32 tangentOut = 0, CurveTangentMode mode = CurveTangentMode::Broken)
    {
        CurveKey key;
        key.time = time;
        key.value = value;
        key.tangentIn = tangentIn;
        key.tangentOut = tangentOut;
        key.interpolation = interpolation;
        key.tangentMode = mode;
        return key;
    }
} // namespace

TEST(Curves, AddKeyKeepsTimeOrderAndInsertionOrderOfEqualTimes)
{
    Array<CurveKey> keys;
    EXPECT_EQ(CurveEndTime(keys), 0.0f);
    AddCurveKey(keys, Key(2, 20));
    AddCurveKey(keys, Key(1, 10));
    AddCurveKey(keys, Key(3, 30));
    AddCurveKey(keys, Key(2, 21));
    const f32 times[] = {1, 2, 2, 3};
    const f32 values[] = {10, 20, 21, 30};
    ASSERT_EQ(keys.Size(), 4u);
    for (usize i = 0; i < keys.Size(); ++i)
    {
        EXPECT_EQ(keys[i].time, times[i]) << i;
        EXPECT_EQ(keys[i].value, values[i]) << i;
    }
    EXPECT_EQ(CurveEndTime(keys), 3.0f);

    // A key taken from the list itself goes after its equals.
    AddCurveKey(keys, keys[1]);
    // The argument refers into the array being inserted into, so its value has to survive the
    // shift or growth of the storage. The copy of (2, 20) lands at index 3, behind 21.
    const f32 values5[] = {10, 20, 21, 20, 30};
    ASSERT_EQ(keys.Size(), 5u);
    for (usize i = 0; i < keys.Size(); ++i)
        EXPECT_EQ(keys[i].value, values5[i]) << i;
}

TEST(Curves, EvaluateEdgeCases)
{
    Array<CurveKey> keys;
    EXPECT_EQ(EvaluateCurve(keys, 5.0f), 0.0f);
    keys.PushBack(Key(3, 7));
    EXPECT_EQ(EvaluateCurve(keys, -100.0f), 7.0f);
    EXPECT_EQ(EvaluateCurve(keys, 100.0f), 7.0f);

    Array<CurveKey> line;
    line.PushBack(Key(0, 0, CurveKeyInterpolation::Linear));
    line.PushBack(Key(1, 10));
    struct Case
    {
        f32 x;
        f32 value;
    };
    // Positions outside the keys clamp to the nearest end: -5 gives 0 and 7 gives 10. The inner
    // value 0.25 * 10 = 2.5 is exact in binary, so plain equality works.
    for (Case c : {Case{0.25f, 2.5f}, Case{-5, 0}, Case{7, 10}, Case{0, 0}, Case{1, 10}})
        EXPECT_EQ(EvaluateCurve(line, c.x), c.value) << c.x;

    line[0].interpolation = CurveKeyInterpolation::Constant;
    EXPECT_EQ(EvaluateCurve(line, 0.9f), 0.0f);
    // An interpolation value outside the enum holds the left key like Constant; a linear blend
    // would give 9 here.
    line[0].interpolation = static_cast<CurveKeyInterpolation>(9);
    EXPECT_EQ(EvaluateCurve(line, 0.9f), 0.0f);
}

TEST(Curves, EvaluateCubicWithTangents)
{
    struct Case
    {
        f32 tangent;
        f32 x;
        f32 value;
    };
    // With zero tangents the cubic reduces to 3t^2 - 2t^3, so t = 0.25 gives 0.1875 - 0.03125 =
    // 0.15625. With both tangents 1 the tangent terms add up to t minus that, which leaves the
    // straight line.
    const Case cases[] = {{0, 0.5f, 0.5f}, {1, 0.5f, 0.5f}, {1, 0.25f, 0.25f}, {0, 0.25f, 0.15625f}};
    for (const Case& c : cases)
    {
        Array<CurveKey> keys;
        keys.PushBack(Key(0, 0, CurveKeyInterpolation::Cubic, 0, c.tangent));
        keys.PushBack(Key(1, 1, CurveKeyInterpolation::Cubic, c.tangent, 0));
        EXPECT_NEAR(EvaluateCurve(keys, c.x), c.value, 1e-6f) << c.tangent << " " << c.x;
    }
    // Tangents scale with the segment length: a straight line over 2 units has slope 0.5.
    Array<CurveKey> wide;
    wide.PushBack(Key(0, 0, CurveKeyInterpolation::Cubic, 0, 0.5f));
    wide.PushBack(Key(2, 1, CurveKeyInterpolation::Cubic, 0.5f, 0));
    // Here t = 0.5 / 2 = 0.25 and each tangent counts as 0.5 * 2 = 1, giving 0.25. Unscaled
    // tangents would give about 0.203.
    EXPECT_NEAR(EvaluateCurve(wide, 0.5f), 0.25f, 1e-6f);
}

TEST(Curves, EqualTimesUseTheLastKeyAsLeft)
{
    Array<CurveKey> keys;
    keys.PushBack(Key(0, 0));
    keys.PushBack(Key(1, 5));
    keys.PushBack(Key(1, 8));
    keys.PushBack(Key(2, 10));
    // At the shared time the later key wins, so the step from 5 to 8 has already happened at x =
    // 1. Right of it the blend runs from 8 to 10, left of it from 0 to 5.
    EXPECT_EQ(EvaluateCurve(keys, 1.0f), 8.0f);
    EXPECT_EQ(EvaluateCurve(keys, 1.5f), 9.0f);
    EXPECT_EQ(EvaluateCurve(keys, 0.5f), 2.5f);

    // A segment shorter than 1e-6 gives the right key's value.
    Array<CurveKey> close;
    close.PushBack(Key(0, 0));
    close.PushBack(Key(1, 1));
    close.PushBack(Key(1.0000005f, 4));
    close.PushBack(Key(2, 6));
    EXPECT_EQ(EvaluateCurve(close, 1.0000002f), 4.0f);
}

TEST(Curves, UpdateTangentsByMode)
{
    Array<CurveKey> keys;
    keys.PushBack(Key(0, 0, CurveKeyInterpolation::Cubic, 9, 9, CurveTangentMode::Auto));
    keys.PushBack(Key(1, 2, CurveKeyInterpolation::Cubic, 9, 9, CurveTangentMode::Auto));
    keys.PushBack(Key(3, 2, CurveKeyInterpolation::Cubic, 9, 9, CurveTangentMode::Auto));
    UpdateCurveTangents(keys);
    // The stale 9s must be overwritten. An end key takes the slope to its one neighbour, (2 - 0) /
    // (1 - 0) = 2; the middle key takes the slope across both neighbours, (2 - 0) / (3 - 0).
    EXPECT_EQ(keys[0].tangentIn, 2.0f);
    EXPECT_EQ(keys[0].tangentOut, 2.0f);
    EXPECT_EQ(keys[1].tangentIn, 2.0f / 3.0f);
    EXPECT_EQ(keys[1].tangentOut, 2.0f / 3.0f);
    EXPECT_EQ(keys[2].tangentIn, 0.0f);
    EXPECT_EQ(keys[2].tangentOut, 0.0f);

    Array<CurveKey> modes;
    modes.PushBack(Key(0, 0, CurveKeyInterpolation::Cubic, 1, 2, CurveTangentMode::Broken));
    modes.PushBack(Key(1, 0, CurveKeyInterpolation::Cubic, 1, 2, CurveTangentMode::Smooth));
    modes.PushBack(Key(2, 0, CurveKeyInterpolation::Cubic, 1, 2, CurveTangentMode::Flat));
    modes.PushBack(Key(3, 0, CurveKeyInterpolation::Cubic, 1, 2, static_cast<CurveTangentMode>(7)));
    UpdateCurveTangents(modes);
    // Broken keeps both sides, Smooth copies the outgoing tangent to the incoming side, Flat
    // zeroes both, and a mode outside the enum changes nothing.
    const f32 expectedIn[] = {1, 2, 0, 1};
    const f32 expectedOut[] = {2, 2, 0, 2};
    for (usize i = 0; i < 4; ++i)
    {
        EXPECT_EQ(modes[i].tangentIn, expectedIn[i]) << i;
        EXPECT_EQ(modes[i].tangentOut, expectedOut[i]) << i;
    }

    // Neighbours closer than 1e-6 in time give slope 0; a single key too.
    Array<CurveKey> close;
    close.PushBack(Key(1, 0, CurveKeyInterpolation::Linear, 5, 5, CurveTangentMode::Auto));
    close.PushBack(Key(1.0000002f, 3, CurveKeyInterpolation::Linear, 5, 5, CurveTangentMode::Auto));
    UpdateCurveTangents(close);
    EXPECT_EQ(close[0].tangentOut, 0.0f);
    EXPECT_EQ(close[1].tangentIn, 0.0f);
    // Neighbours a ten-thousandth apart are far enough: their slope stands.
    Array<CurveKey> near;
    near.PushBack(Key(1, 0, CurveKeyInterpolation::Linear, 5, 5, CurveTangentMode::Auto));
    near.PushBack(Key(1.0001f, 3, CurveKeyInterpolation::Linear, 5, 5, CurveTangentMode::Auto));
    UpdateCurveTangents(near);
    // The expected slope repeats the float subtraction because 1.0001f - 1.0f is not exactly
    // 0.0001; a literal 30000 would not compare equal.
    EXPECT_EQ(near[0].tangentOut, 3.0f / (1.0001f - 1.0f));
    EXPECT_GT(near[1].tangentIn, 20000.0f);
    Array<CurveKey> single;
    single.PushBack(Key(0, 4, CurveKeyInterpolation::Linear, 5, 5, CurveTangentMode::Auto));
    UpdateCurveTangents(single);
    EXPECT_EQ(single[0].tangentIn, 0.0f);
}

TEST(Curves, BatchEvaluationGivesTheSameBitsAsSingleEvaluation)
{
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    // The positions are deliberately unsorted and include a key's exact time, a point just past
    // it, both infinities, NaN and negative zero, so batch code may not assume ascending or finite
    // input.
    const f32 xs[] = {-inf, -1.0f, 0.0f, 0.2f, 0.25f, 0.5f, 0.7f, 1.0f, 2.0f, inf, nan, -0.0f, 0.2500001f};
    const CurveKey linear[] = {Key(0.25f, 1), Key(0.75f, -3)};
    const CurveKey cubic[] = {Key(0.25f, 1, CurveKeyInterpolation::Cubic, 0, 2), Key(0.75f, -3, CurveKeyInterpolation::Cubic, 5, 0)};
    const CurveKey close[] = {Key(0.25f, 1), Key(0.2500005f, 9)};
    const CurveKey constant[] = {Key(0, 1, CurveKeyInterpolation::Constant), Key(1, 2, CurveKeyInterpolation::Constant)};
    const CurveKey three[] = {Key(0, 1, CurveKeyInterpolation::Cubic), Key(0.5f, 2), Key(1, 0)};
    const Span<const CurveKey> curves[] = {Span<const CurveKey>(linear, 2), Span<const CurveKey>(cubic, 2), Span<const CurveKey>(close, 2),
                                           Span<const CurveKey>(constant, 2), Span<const CurveKey>(three, 3), Span<const CurveKey>(linear, 1),
                                           Span<const CurveKey>()};
    const usize n = sizeof(xs) / sizeof(xs[0]);
    for (Span<const CurveKey> keys : curves)
    {
        f32 batch[n];
        EvaluateCurveBatch(keys, xs, batch, n);
        for (usize i = 0; i < n; ++i)
        {
            f32 single = EvaluateCurve(keys, xs[i]);
            // Bytes are compared because == would reject two equal NaNs and accept 0 against -0.
            EXPECT_EQ(std::memcmp(&single, &batch[i], sizeof(f32)), 0) << keys.Size() << " keys at " << xs[i];
        }
    }
}
