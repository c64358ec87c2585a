// Timing functions evaluated (Bezier, steps, the named families and their exact ends), the action
// runner's lookups and scaled steps, and the number range's step and fraction queries.

#include "Gui/Actions.h"
#include "Gui/Animation/Easing.h"
#include "Gui/Node.h"
#include "TestGui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace gui;
using guitest::Make;

namespace
{
    // Compares easing curves, action stepping and range arithmetic with values worked out
    // beforehand. Spec turns timing-function text into an EasingSpec for the easing test; text
    // that fails to parse is reported and yields a default spec, so the remaining rows still run.
    // The action tests drive an ActionRunner by hand with Update and watch what reaches the
    // callbacks. The range tests change one RangeSpec field at a time, so the order of assignments
    // and checks matters within each test.
    EasingSpec Spec(const char* text)
    {
        std::optional<EasingSpec> spec = ParseTimingFunction(text);
        EXPECT_TRUE(spec.has_value()) << text;
        return spec.value_or(EasingSpec{});
    }

    TEST(Easing, EvaluateTable)
    {
        struct Case
        {
            const char* easing;
            f32 t;
            f32 expected;
            // Largest allowed difference; 0 demands the exact value, which the table uses for step
            // levels and for ends that must land precisely.
            f32 tolerance;
        } cases[] = {
            {"ease", 0.5f, 0.8024f, 1e-4f},
            {"ease", 0.25f, 0.4085f, 1e-4f},
            {"ease", 0.75f, 0.9605f, 1e-4f},
            {"ease", -0.5f, 0.0f, 0.0f},
            {"ease", 1.5f, 1.0f, 1e-6f},
            {"linear", 0.3f, 0.3f, 0.0f},
            {"linear", std::numeric_limits<f32>::quiet_NaN(), 0.0f, 0.0f},
            {"cubic-bezier(0, 0, 1, 1)", 0.37f, 0.37f, 1e-6f},
            {"steps(4)", 0.0f, 0.0f, 0.0f},
            {"steps(4)", 0.25f, 0.25f, 0.0f},
            {"steps(4)", 0.99f, 0.75f, 0.0f},
            {"steps(4)", 1.0f, 1.0f, 0.0f},
            {"steps(4, jump-start)", 0.0f, 0.25f, 0.0f},
            {"steps(2, jump-none)", 0.49f, 0.0f, 0.0f},
            {"steps(2, jump-none)", 0.5f, 1.0f, 0.0f},
            {"steps(3, jump-both)", 0.0f, 0.25f, 0.0f},
            {"steps(3, jump-both)", 0.999f, 0.75f, 0.0f},
            {"steps(3, jump-both)", 1.0f, 1.0f, 0.0f},
            {"ease-in-expo", 0.0f, 0.0f, 0.0f},
            {"ease-out-expo", 1.0f, 1.0f, 0.0f},
            {"ease-in-out-expo", 0.0f, 0.0f, 0.0f},
            {"ease-in-elastic", 1.0f, 1.0f, 0.0f},
            {"ease-out-bounce", 1.0f, 1.0f, 1e-6f},
            {"ease-in-quad", 0.5f, 0.25f, 0.0f},
            {"ease-in-out-cubic", 0.25f, 0.0625f, 1e-7f},
            {"ease-out-sine", 1.0f, 1.0f, 1e-6f},
            {"ease-in-out-bounce", 0.5f, 0.5f, 1e-6f},
            // Each arc of the bounce, and the overshoot of back.
            {"ease-out-bounce", 0.2f, 0.3025f, 1e-5f},
            {"ease-out-bounce", 0.5f, 0.765625f, 1e-5f},
            {"ease-out-bounce", 0.8f, 0.94f, 1e-5f},
            {"ease-out-bounce", 0.95f, 0.98453125f, 1e-5f},
            {"ease-out-back", 0.5f, 1.0876975f, 1e-5f},
        };
        // For steps, count the jumps passed and divide by the levels: steps(4) at 0.99 gives
        // floor(3.96) / 4 = 0.75. steps(3, jump-both) has already jumped once at 0 and has four
        // intervals, so it starts at 1/4 and reaches 3/4 at 0.999.
        for (const Case& c : cases)
            EXPECT_NEAR(Easing::Evaluate(Spec(c.easing), c.t), c.expected, c.tolerance) << c.easing << " at " << c.t;

        // ease-in-back dips below 0, to about -0.1 near t = 0.42.
        const EasingSpec back = Spec("ease-in-back");
        f32 lowest = 1.0f;
        for (int i = 0; i <= 100; ++i)
            lowest = std::fmin(lowest, Easing::Evaluate(back, static_cast<f32>(i) / 100.0f));
        EXPECT_NEAR(lowest, -0.1f, 0.003f);
        // The sweep samples 0.42 too, so this checks where the minimum lies as well as how deep it
        // is.
        EXPECT_NEAR(Easing::Evaluate(back, 0.42f), lowest, 0.001f);

        // A steps spec with no steps acts as one step; unknown kinds and families are linear.
        EasingSpec none;
        // The kind is stored as a raw byte, so it can hold a number that no EasingKind has, as the
        // 9 below does.
        none.kind = static_cast<u8>(EasingKind::Steps);
        none.steps = 0;
        // Halfway is still before the single jump, so the result stays 0; a division by the zero
        // step count would not give that.
        EXPECT_EQ(Easing::Evaluate(none, 0.5f), 0.0f);
        EXPECT_EQ(Easing::Evaluate(none, 1.0f), 1.0f);
        EasingSpec odd;
        odd.kind = 9;
        EXPECT_EQ(Easing::Evaluate(odd, 0.4f), 0.4f);
        odd.kind = static_cast<u8>(EasingKind::Named);
        odd.family = 12;
        EXPECT_EQ(Easing::Evaluate(odd, 0.4f), 0.4f);

        const EasingSpec ease = EasingSpec::Ease();
        const f32 u = Easing::SolveBezierX(ease, 0.5f);
        // Puts the solved parameter back into the curve's x polynomial, where both control points
        // have x = 0.25. It reduces to 0.75u - 0.75u^2 + u^3, so u near 0.70 gives 0.525 - 0.3675
        // + 0.343, about 0.5.
        const f32 x = 3.0f * (1 - u) * (1 - u) * u * 0.25f + 3.0f * (1 - u) * u * u * 0.25f + u * u * u;
        EXPECT_NEAR(x, 0.5f, 1e-6f);
    }

    TEST(Actions, TickActionFinishesOnceAndTheRunnerFindsByKey)
    {
        int ticks = 0, finished = 0;
        // Returning true keeps the action alive; the third call returns false and ends it.
        core::Ref<TickAction> tick = Make<TickAction>(core::Function<bool(i64)>([&](i64) { return ++ticks < 3; }));
        tick->SetOnFinished(core::Function<void(Action*)>([&](Action*) { ++finished; }));
        // FindByKey compares this tag as an integer, so 42 is a key in pointer form and is not
        // dereferenced here.
        tick->SetTag2(reinterpret_cast<void*>(static_cast<uintptr_t>(42)));
        ActionRunner runner;
        // A null action is ignored rather than stored, so the count stays 0.
        runner.Run(core::Ref<Action>());
        EXPECT_EQ(runner.GetCount(), 0u);
        runner.Run(tick);
        EXPECT_EQ(runner.FindByKey(42), tick.Get());
        EXPECT_EQ(runner.FindByKey(7), nullptr);
        for (int i = 0; i < 3; ++i)
            runner.Update(1000, {});
        EXPECT_EQ(ticks, 3);
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(runner.GetCount(), 0u);

        core::Ref<TickAction> stopped = Make<TickAction>(core::Function<bool(i64)>([&](i64) { return true; }));
        stopped->SetOnFinished(core::Function<void(Action*)>([&](Action*) { ++finished; }));
        runner.Run(stopped);
        // Finishing by hand does not call the finished callback: the count stays at the 1 left by
        // the first action, and the runner still lets go of this one.
        stopped->Finish();
        runner.Update(1000, {});
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(runner.GetCount(), 0u);
        runner.Run(Make<TickAction>());
        runner.Clear();
        EXPECT_EQ(runner.GetCount(), 0u);
    }

    // A scale that takes the step past the 64-bit range saturates instead of dropping the frame.
    TEST(Actions, AScaledStepSaturates)
    {
        core::Ref<Node> node = Make<Node>();
        struct Case
        {
            f32 scale;
            i64 expected;
        } cases[] = {{2.0f, 2000000000},
                     {0.0f, -1},
                     {-1.0f, -1},
                     {std::numeric_limits<f32>::quiet_NaN(), -1},
                     {1e30f, std::numeric_limits<i64>::max()},
                     {std::numeric_limits<f32>::infinity(), std::numeric_limits<i64>::max()}};
        for (const Case& c : cases)
        {
            // Stays -1 if the callback is never reached, which is how the zero, negative and NaN
            // scales show that they skip the tick.
            i64 seen = -1;
            // The action never ends by itself, so each case gets its own runner.
            ActionRunner runner;
            core::Ref<TickAction> tick = Make<TickAction>(core::Function<bool(i64)>([&](i64 dt) {
                seen = dt;
                return true;
            }));
            tick->SetTarget(node.Get());
            runner.Run(tick);
            // A scale of 2 gives 2e9. A scale of 1e30 gives 1e39, far above the i64 limit of about
            // 9.2e18, so the step is held at that limit.
            runner.Update(1000000000, core::Function<f32(Node*)>([&](Node*) { return c.scale; }));
            EXPECT_EQ(seen, c.expected) << c.scale;
        }
    }

    TEST(NumberRange, RoundHalfAwayKeepsWholeAndNonFiniteValues)
    {
        struct Case
        {
            // 0.49999999999999994 is the double just below one half: adding 0.5 to it rounds up to
            // 1.0, so a plain floor(x + 0.5) would return 1 instead of 0.
            f64 value;
            f64 expected;
        } cases[] = {{2.5, 3.0},
                     {-2.5, -3.0},
                     {0.49999999999999994, 0.0},
                     {4503599627370497.0, 4503599627370497.0}, // 2^52 + 1: a tie after adding a half
                     {9007199254740993e3, 9007199254740993e3},
                     {std::numeric_limits<f64>::infinity(), std::numeric_limits<f64>::infinity()}};
        for (const Case& c : cases)
            EXPECT_EQ(RoundHalfAwayExact(c.value), c.expected) << c.value;
        // NaN compares unequal to itself, so it cannot be a row of the table above.
        EXPECT_TRUE(std::isnan(RoundHalfAwayExact(std::numeric_limits<f64>::quiet_NaN())));
        EXPECT_EQ(Clamp01(std::numeric_limits<f64>::quiet_NaN()), 0.0);
        EXPECT_EQ(Clamp01(1.5), 1.0);
    }

    TEST(NumberRange, StepsAndFractions)
    {
        RangeSpec r;
        r.min = 0.0;
        r.max = 100.0;
        // With neither step nor page set, the steps come from the span: 100 / 20 = 5 and 100 / 10
        // = 10.
        EXPECT_EQ(r.SmallStep(), 5.0);
        EXPECT_EQ(r.LargeStep(), 10.0);
        r.page = 30.0;
        EXPECT_EQ(r.LargeStep(), 30.0);
        r.step = 40.0;
        // The large step is not allowed below the step, so 40 wins over the page of 30.
        EXPECT_EQ(r.LargeStep(), 40.0);

        RangeSpec bar;
        bar.max = 1000.0;
        bar.page = 200.0;
        bar.pageLimitsMax = true;
        // The page takes up the end of the range: 1000 - 200 = 800. Fractions are measured against
        // that, so 400 is one half, and values or fractions past the end are clamped.
        EXPECT_EQ(bar.UsableMax(), 800.0);
        EXPECT_EQ(bar.FractionOf(400.0), 0.5);
        EXPECT_EQ(bar.FractionOf(5000.0), 1.0);
        EXPECT_EQ(bar.ValueAt(2.0), 800.0);
        bar.page = 2000.0;
        // 1000 - 2000 would be negative, so the usable end stops at the minimum.
        EXPECT_EQ(bar.UsableMax(), 0.0);

        RangeSpec flat;
        flat.min = flat.max = 10.0;
        // An empty range has no span to divide by; the fraction is 0 even for a value above it.
        EXPECT_EQ(flat.FractionOf(10.0), 0.0);
        EXPECT_EQ(flat.FractionOf(20.0), 0.0);

        RangeSpec exp;
        exp.min = 1.0;
        exp.max = 1000.0;
        exp.exponential = true;
        EXPECT_TRUE(exp.IsExponential());
        // Exponential ranges are even in the logarithm: log(10) / log(1000) = 1/3, and halfway is
        // sqrt(1000), about 31.62.
        EXPECT_NEAR(exp.FractionOf(10.0), 1.0 / 3.0, 1e-6);
        EXPECT_NEAR(exp.ValueAt(0.5), 31.62, 0.01);
        exp.value = 1000.0;
        EXPECT_NEAR(exp.Fraction(), 1.0, 1e-6);
        // A minimum of 0 has no logarithm, so the range falls back to linear although the flag is
        // still set: 500 / 1000 = 0.5.
        exp.min = 0.0;
        EXPECT_FALSE(exp.IsExponential());
        EXPECT_EQ(exp.FractionOf(500.0), 0.5);
        EXPECT_EQ(exp.ValueAt(0.25), 250.0);
    }
} // namespace
