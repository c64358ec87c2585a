#include "Core/Math/ColorGradient.h"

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

    Float4 BlackToWhite(GradientInterpolation interpolation, f32 t)
    {
        const GradientColorStop stops[] = {{0.0f, Color(0, 0, 0, 0.25f)}, {1.0f, Color(1, 1, 1, 0.75f)}};
        return EvaluateColorGradient(Span<const GradientColorStop>(stops, 2), {}, interpolation, t);
    }
} // namespace

TEST(ColorGradient, BlackToWhiteMixesInEachColourSpace)
{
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
    EXPECT_GT(ok.x, 0.3f);
    EXPECT_LT(ok.x, 0.7f);
}

TEST(ColorGradient, AlphaStopsAndEmptyLists)
{
    EXPECT_TRUE(Float4::Equals(EvaluateColorGradient({}, {}, GradientInterpolation::Srgb, 0.3f), Float4(1, 1, 1, 1)));
    const GradientAlphaStop alphas[] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
    Span<const GradientAlphaStop> a(alphas, 2);
    EXPECT_EQ(EvaluateColorGradient({}, a, GradientInterpolation::Srgb, 0.25f).w, 0.75f);
    EXPECT_EQ(EvaluateColorGradient({}, a, GradientInterpolation::Constant, 0.99f).w, 1.0f);
    EXPECT_EQ(EvaluateColorGradient({}, a, GradientInterpolation::Constant, 1.0f).w, 0.0f);

    const GradientColorStop same[] = {{0.5f, Color(1, 0, 0, 1)}, {0.5f, Color(0, 0, 1, 1)}};
    Float4 at = EvaluateColorGradient(Span<const GradientColorStop>(same, 2), {}, GradientInterpolation::Srgb, 0.5f);
    EXPECT_EQ(at.x, 1.0f) << "t at the first of two equal stops is not after it";
}

TEST(ColorGradient, TransferFunctionRoundTrips)
{
    for (f32 c : {0.0f, 0.02f, 0.2f, 0.5f, 1.0f})
        EXPECT_NEAR(LinearToSrgb(SrgbToLinear(c)), c, 1e-5f);
}
