/*
 * Checks gradient evaluation: how colour stops mix in each interpolation mode, how alpha stops
 * supply the w component, and what empty lists or parameters outside the stops yield. A
 * black-to-white gradient serves the table of single evaluations. The last test then uses single
 * evaluation as the reference for the batch function, so a change to either one has to keep their
 * results identical.
 */
#include "Core/Math/ColorGradient.h"

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

using namespace core;

namespace
{
    struct GradientCase
    {
        const char* name;
        GradientInterpolation interpolation;
        f32 t;
        f32 rgb;
        f32 tolerance;
    };

    // The stops carry alphas of 0.25 and 0.75 on purpose. No alpha stops are passed, so a w other
    // than 1 would mean that a colour's own alpha had leaked through.
    Float4 BlackToWhite(GradientInterpolation interpolation, f32 t)
    {
        const GradientColorStop stops[] = {{0.0f, Color(0, 0, 0, 0.25f)}, {1.0f, Color(1, 1, 1, 0.75f)}};
        return EvaluateColorGradient(Span<const GradientColorStop>(stops, 2), {}, interpolation, t);
    }
} // namespace

TEST(ColorGradient, BlackToWhiteMixesInEachColourSpace)
{
    // Half-way in linear light is 0.5, which the sRGB curve encodes as 1.055 * 0.5^(1/2.4) -
    // 0.055, about 0.735. The enum value 9 has no named mode and must yield white, not a mix.
    const GradientCase cases[] = {
        {"srgb half", GradientInterpolation::Srgb, 0.5f, 0.5f, 0.0f},
        {"linear light half", GradientInterpolation::LinearLight, 0.5f, 0.735f, 0.001f},
        {"oklab keeps ends", GradientInterpolation::OkLab, 1.0f, 1.0f, 1e-5f},
        {"constant takes the left stop", GradientInterpolation::Constant, 0.5f, 0.0f, 0.0f},
        {"unknown mode stays white", static_cast<GradientInterpolation>(9), 0.5f, 1.0f, 0.0f},
        {"before the first stop", GradientInterpolation::Srgb, -1.0f, 0.0f, 0.0f},
    };
    for (const GradientCase& c : cases)
    {
        Float4 v = BlackToWhite(c.interpolation, c.t);
        EXPECT_NEAR(v.x, c.rgb, c.tolerance) << c.name;
        EXPECT_NEAR(v.z, c.rgb, c.tolerance) << c.name;
        EXPECT_EQ(v.w, 1.0f) << c.name << ": a colour stop's alpha never shows";
    }
    Float4 ok = BlackToWhite(GradientInterpolation::OkLab, 0.5f);
    // The OkLab midpoint is held to a range instead of an exact value; the table above pins only
    // its end point.
    EXPECT_GT(ok.x, 0.3f);
    EXPECT_LT(ok.x, 0.7f);
}

TEST(ColorGradient, AlphaStopsAndEmptyLists)
{
    // With neither colour nor alpha stops the result is opaque white.
    EXPECT_TRUE(Float4::Equals(EvaluateColorGradient({}, {}, GradientInterpolation::Srgb, 0.3f), Float4(1, 1, 1, 1)));
    const GradientAlphaStop alphas[] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
    Span<const GradientAlphaStop> a(alphas, 2);
    // A quarter of the way from alpha 1 to alpha 0 gives 1 - 0.25 = 0.75. Constant mode holds the
    // left value up to 0.99 and switches exactly at 1.0.
    EXPECT_EQ(EvaluateColorGradient({}, a, GradientInterpolation::Srgb, 0.25f).w, 0.75f);
    EXPECT_EQ(EvaluateColorGradient({}, a, GradientInterpolation::Constant, 0.99f).w, 1.0f);
    EXPECT_EQ(EvaluateColorGradient({}, a, GradientInterpolation::Constant, 1.0f).w, 0.0f);

    // Two stops at one position leave an interval of zero length. At t = 0.5 the first stop, red,
    // must win, so x is 1.
    const GradientColorStop same[] = {{0.5f, Color(1, 0, 0, 1)}, {0.5f, Color(0, 0, 1, 1)}};
    Float4 at = EvaluateColorGradient(Span<const GradientColorStop>(same, 2), {}, GradientInterpolation::Srgb, 0.5f);
    EXPECT_EQ(at.x, 1.0f) << "t at the first of two equal stops is not after it";
}

TEST(ColorGradient, TransferFunctionRoundTrips)
{
    // 0.02 lies on the straight segment near black of the standard sRGB curve and the larger
    // values on its power segment, so both branches are covered.
    for (f32 c : {0.0f, 0.02f, 0.2f, 0.5f, 1.0f})
        EXPECT_NEAR(LinearToSrgb(SrgbToLinear(c)), c, 1e-5f);
}

TEST(ColorGradient, BatchGivesTheSameBitsAsSingleEvaluation)
{
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    // The parameters include both infinities, NaN, negative zero, exact stop positions and a value
    // just above 0.25.
    const f32 ts[] = {-inf, -1.0f, 0.0f, 0.2f, 0.25f, 0.5f, 0.7f, 1.0f, 2.0f, inf, nan, -0.0f, 0.2500001f};
    const GradientColorStop two[] = {{0.25f, Color(1, 0.5f, -0.0f, 1)}, {0.75f, Color(0.1f, 0.9f, 0.3f, 0)}};
    // These stops are only a few representable floats apart, which makes the division by their
    // distance extreme.
    const GradientColorStop same[] = {{0.25f, Color(1, 0, 0, 1)}, {0.2500001f, Color(0, 0, 1, 1)}};
    const GradientColorStop three[] = {{0.0f, Color(1, 0, 0, 1)}, {0.5f, Color(0, 1, 0, 1)}, {1.0f, Color(0, 0, 1, 1)}};
    const GradientAlphaStop alphas[] = {{0.1f, 0.2f}, {0.9f, 1.0f}};
    struct Case
    {
        Span<const GradientColorStop> colors;
        Span<const GradientAlphaStop> alphas;
    };
    const Case cases[] = {
        {Span<const GradientColorStop>(two, 2), Span<const GradientAlphaStop>(alphas, 2)},
        {Span<const GradientColorStop>(two, 1), Span<const GradientAlphaStop>(alphas, 1)},
        {Span<const GradientColorStop>(same, 2), {}},
        {{}, Span<const GradientAlphaStop>(alphas, 2)},
        {Span<const GradientColorStop>(three, 3), Span<const GradientAlphaStop>(alphas, 2)},
        {{}, {}},
    };
    const GradientInterpolation modes[] = {GradientInterpolation::Srgb, GradientInterpolation::LinearLight, GradientInterpolation::OkLab,
                                           GradientInterpolation::Constant, static_cast<GradientInterpolation>(7)};
    const usize n = sizeof(ts) / sizeof(ts[0]);
    for (const Case& c : cases)
    {
        for (GradientInterpolation mode : modes)
        {
            Float4 batch[n];
            EvaluateColorGradientBatch(c.colors, c.alphas, mode, ts, batch, n);
            for (usize i = 0; i < n; ++i)
            {
                Float4 single = EvaluateColorGradient(c.colors, c.alphas, mode, ts[i]);
                // Bytes are compared because == would reject equal NaNs and accept 0.0 for -0.0.
                // Six cases, five modes and 13 parameters give 390 comparisons.
                EXPECT_EQ(std::memcmp(&single, &batch[i], sizeof(Float4)), 0)
                    << "mode " << static_cast<int>(mode) << ", t " << ts[i] << ", " << c.colors.Size() << " stops";
            }
        }
    }
}
