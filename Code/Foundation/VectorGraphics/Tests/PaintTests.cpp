/*
 * Checks how paints turn a point into a colour. ParamAt maps a point to a gradient parameter,
 * SpreadParam brings a parameter into the range 0 to 1, ColorAtParam blends the stops around it,
 * and ColorAt goes from point to colour in one call. Much of the weight lies on edge cases: no
 * stops, coincident stops, a zero-length axis, a zero radius and very large start angles.
 */
#include "VectorGraphics/Geometry.h"
#include "VectorGraphics/Paint.h"

#include <gtest/gtest.h>

namespace
{
    using namespace vg;

    TEST(VGPaint, StopColours)
    {
        // A gradient without stops still yields a colour; the channels read here are 1.
        LinearGradientPaint none(Float2(0, 0), Float2(1, 0));
        EXPECT_EQ(none.ColorAtParam(0.3f).r, 1.0f);
        EXPECT_EQ(none.FirstColor().g, 1.0f);
        LinearGradientPaint one(Float2(0, 0), Float2(1, 0));
        one.AddStop(0.7f, Color(0.2f, 0.3f, 0.4f, 1));
        EXPECT_EQ(one.ColorAtParam(0.0f).r, 0.2f);
        EXPECT_EQ(one.ColorAt(Float2(5, 5), Rectangle()).b, 0.4f);

        LinearGradientPaint hard(Float2(0, 0), Float2(1, 0));
        hard.AddStop(0.0f, Color(0, 0, 0, 1));
        hard.AddStop(0.5f, Color(1, 0, 0, 1));
        hard.AddStop(0.5f, Color(0, 1, 0, 1));
        hard.AddStop(1.0f, Color(0, 0, 1, 1));
        // At exactly 0.5 the earlier of the two coincident stops wins, so red is 1. Just past it
        // the blend starts from the later one: 0.00001 into a span of 0.5 leaves green at about
        // 0.99998.
        EXPECT_EQ(hard.ColorAtParam(0.5f).r, 1.0f);
        EXPECT_EQ(hard.ColorAtParam(0.50001f).r, 0.0f);
        EXPECT_GT(hard.ColorAtParam(0.50001f).g, 0.99f);
        EXPECT_FLOAT_EQ(hard.ColorAtParam(0.25f).r, 0.5f);
        // Two stops closer than a ten-thousandth are an edge too: between them the colour is the
        // earlier stop's, not a blend.
        LinearGradientPaint near(Float2(0, 0), Float2(1, 0));
        near.AddStop(0.0f, Color(0, 0, 0, 1));
        near.AddStop(0.5f, Color(1, 0, 0, 1));
        near.AddStop(0.50005f, Color(0, 1, 0, 1));
        near.AddStop(1.0f, Color(0, 0, 1, 1));
        const Color between = near.ColorAtParam(0.50003f);
        EXPECT_EQ(between.r, 1.0f);
        EXPECT_EQ(between.g, 0.0f);

        LinearGradientPaint unordered(Float2(0, 0), Float2(1, 0));
        unordered.AddStop(0.0f, Color(1, 0, 0, 1));
        unordered.AddStop(0.8f, Color(0, 1, 0, 1));
        unordered.AddStop(0.2f, Color(0, 0, 1, 1));
        unordered.AddStop(1.0f, Color(1, 1, 1, 1));
        // Stops keep the order they were added in. The blend at 0.9 runs from blue to white, so b
        // is 1; sorted stops would put 0.9 halfway between green and white, with b at 0.5.
        EXPECT_EQ(unordered.ColorAtParam(0.9f).b, 1.0f);
    }

    TEST(VGPaint, SpreadModes)
    {
        struct Case
        {
            f32 t;
            u8 spread;
            f32 expected;
        };
        // Spread 0 clamps (1.3 to 1), 1 repeats (1.25 to 0.25) and 2 mirrors (1.25 to 0.75). An
        // unknown spread such as 9 leaves a parameter already in range alone.
        const Case cases[] = {{1.25f, 2, 0.75f}, {-0.25f, 2, 0.25f}, {-0.25f, 1, 0.75f}, {1.25f, 1, 0.25f},
                              {1.3f, 0, 1.0f},   {-0.2f, 0, 0.0f},   {0.4f, 9, 0.4f}};
        for (const Case& c : cases)
            EXPECT_FLOAT_EQ(SpreadParam(c.t, c.spread), c.expected) << c.t << " " << int(c.spread);
    }

    TEST(VGPaint, Parameters)
    {
        // Start and end coincide, so there is no axis to project on; the parameter is 0 instead of
        // a division by zero.
        LinearGradientPaint degenerate(Float2(3, 3), Float2(3, 3));
        EXPECT_EQ(degenerate.ParamAt(Float2(10, 10), Rectangle()), 0.0f);
        LinearGradientPaint linear(Float2(0, 0), Float2(10, 0));
        EXPECT_FLOAT_EQ(linear.ParamAt(Float2(5, 99), Rectangle()), 0.5f);
        EXPECT_EQ(linear.LocalPoint(Float2(5, 5), Rectangle()).x, 0.0f);
        RadialGradientPaint zero(Float2(1, 1), 0.0f);
        EXPECT_EQ(zero.ParamAt(Float2(5, 5), Rectangle()), 0.0f);
        EXPECT_EQ(zero.LocalPoint(Float2(5, 1), Rectangle()).x, 4.0f);
        RadialGradientPaint radial(Float2(0, 0), 4.0f);
        EXPECT_FLOAT_EQ(radial.ParamAt(Float2(0, 2), Rectangle()), 0.5f);
        ConicGradientPaint conic(Float2(0, 0), 0.0f);
        EXPECT_FLOAT_EQ(conic.ParamAt(Float2(0, 1), Rectangle()), 0.25f);
        ConicGradientPaint turned(Float2(0, 0), 1.5707964f);
        EXPECT_NEAR(turned.LocalPoint(Float2(0, 1), Rectangle()).x, 1.0f, 1e-6f);
        // The upper bound is exclusive: even when the angle dwarfs a turn, the parameter may not
        // round up to 1.
        ConicGradientPaint huge(Float2(0, 0), 1e30f);
        const f32 hugeT = huge.ParamAt(Float2(0, 1), Rectangle());
        EXPECT_GE(hugeT, 0.0f);
        EXPECT_LT(hugeT, 1.0f);
        // A start angle of many turns (an animated rotation) gives the parameter of its angle
        // within one turn, to the ramp coordinate and the colour.
        ConicGradientPaint quarter(Float2(0, 0), 0.5f);
        quarter.AddStop(0.0f, Color(0, 0, 0, 1));
        quarter.AddStop(1.0f, Color(1, 1, 1, 1));
        const f32 expected = quarter.ParamAt(Float2(0, 1), Rectangle());
        // At 1000 turns the angle is near 6283 radians, where neighbouring floats lie about 0.0005
        // apart, hence the loose tolerance.
        for (f32 turns : {1.0f, 10.0f, 100.0f, -100.0f, 1000.0f})
        {
            ConicGradientPaint spun(Float2(0, 0), 0.5f + turns * 6.2831853f);
            spun.stops = quarter.stops;
            EXPECT_NEAR(spun.ParamAt(Float2(0, 1), Rectangle()), expected, 2e-3f) << turns;
            EXPECT_NEAR(PaintCoords(1, spun, Float2(0, 1), Rectangle()).x, PaintCoords(1, quarter, Float2(0, 1), Rectangle()).x, 2e-3f)
                << turns;
            EXPECT_NEAR(spun.ColorAt(Float2(0, 1), Rectangle()).r, quarter.ColorAt(Float2(0, 1), Rectangle()).r, 2e-3f) << turns;
        }
        EXPECT_EQ(conic.Spread(), 0);
        EXPECT_EQ(SolidPaint::Red().Kind(), 0);
        EXPECT_FALSE(SolidPaint::Transparent().IsGradient());
        EXPECT_EQ(SolidPaint::Blue().FirstColor().b, 1.0f);
    }
} // namespace
