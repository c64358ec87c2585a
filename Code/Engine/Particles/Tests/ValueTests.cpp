/*
 * Pins down the numeric rules of the particle value types: curves, emission shapes, flipbooks,
 * ranges, bounded arrays and float-to-integer conversion. Many tests run a table of inputs through
 * one call and compare with numbers worked out by hand, using a case name or value to identify a
 * failure. Others write bad counts or sizes straight into public fields, as damaged stored data
 * might, and expect them to be clamped when read. Random sampling starts from a fixed seed, so a
 * failing sample can be repeated. The tests share no state and can run in any order.
 */
#include "Particles/ParticleValues.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace particles;
using core::CurveKeyInterpolation;
using core::CurveTangentMode;

namespace
{
    // Both tangents are 0 and Broken, so the result depends on times, values and the chosen
    // interpolation. The interpolation is passed through unchecked, which lets a caller supply a
    // number outside the enum.
    ParticleCurveFloat TwoKeys(f32 t0, f32 v0, f32 t1, f32 v1, CurveKeyInterpolation interpolation)
    {
        ParticleCurveFloat c;
        c.AddKey(t0, v0, 0, 0, interpolation, CurveTangentMode::Broken);
        c.AddKey(t1, v1, 0, 0, interpolation, CurveTangentMode::Broken);
        return c;
    }

    // Each call returns a generator in the same state, so two calls give identical sequences.
    core::RandomGenerator Seeded()
    {
        core::RandomGenerator random;
        random.Seed(7, 54);
        return random;
    }
} // namespace

TEST(ParticleValues, FloatCurveEvaluation)
{
    struct Case
    {
        const char* name;
        ParticleCurveFloat curve;
        f32 x;
        f32 expected;
    };
    ParticleCurveFloat tooMany;
    for (i32 i = 0; i < 8; ++i)
        tooMany.AddKey(static_cast<f32>(i), static_cast<f32>(i), 0, 0, CurveKeyInterpolation::Linear, CurveTangentMode::Broken);
    // Writes the count directly, past the 8 keys that were added. Evaluate must clamp it or it
    // would read beyond the array; at x = 100 the eighth key's value, 7, is expected.
    tooMany.keyCount = 20;
    ParticleCurveFloat negative = ParticleCurveFloat::Constant(3);
    negative.keyCount = -5;
    ParticleCurveFloat unknown = TwoKeys(0, 2, 1, 4, static_cast<CurveKeyInterpolation>(3));
    // Worked values: ease in at 0.5 is 0.5 * 0.5 = 0.25, ease out is 1 - 0.25 = 0.75, and smooth
    // at 0.25 is 3 * 0.0625 - 2 * 0.015625 = 0.15625. For the nearly coincident keys a plain blend
    // would give about 4; the expected 9 means that so narrow a gap acts as a step to the later
    // key.
    const Case cases[] = {
        {"no keys", ParticleCurveFloat(), 0.5f, 0.0f},
        {"one key", ParticleCurveFloat::Constant(3), 0.9f, 3.0f},
        {"linear middle", ParticleCurveFloat::Linear(2, 4), 0.25f, 2.5f},
        {"at the first key", ParticleCurveFloat::Linear(2, 4), 0.0f, 2.0f},
        {"at the last key", ParticleCurveFloat::Smooth(2, 4), 1.0f, 4.0f},
        {"ease in is t squared", ParticleCurveFloat::EaseIn(0, 1), 0.5f, 0.25f},
        {"ease in at 0.3", ParticleCurveFloat::EaseIn(0, 1), 0.3f, 0.09f},
        {"ease out", ParticleCurveFloat::EaseOut(0, 1), 0.5f, 0.75f},
        {"smooth", ParticleCurveFloat::Smooth(0, 1), 0.25f, 0.15625f},
        {"keys 1e-6 apart give the right value", TwoKeys(0.5f, 1, 0.5000005f, 9, CurveKeyInterpolation::Linear), 0.5000002f, 9.0f},
        {"interpolation 3 is constant", unknown, 0.5f, 2.0f},
        {"keyCount -5 reads as none", negative, 0.5f, 0.0f},
        {"keyCount 20 reads as 8", tooMany, 100.0f, 7.0f},
        {"pulse peak", ParticleCurveFloat::Pulse(5, 0.25f), 0.25f, 5.0f},
        {"hold", ParticleCurveFloat::HoldThenFade(2, 0.5f), 0.4f, 2.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.curve.Evaluate(c.x), c.expected, 1e-6f) << c.name;
}

TEST(ParticleValues, SortedInsertion)
{
    ParticleCurveFloat curve;
    // Times arrive as 7, 6, ... 0, so each new key has to go in front of those already stored.
    for (i32 i = 0; i < 8; ++i)
        EXPECT_TRUE(curve.AddKey(static_cast<f32>(7 - i), static_cast<f32>(i), 0, 0, CurveKeyInterpolation::Linear,
                                 CurveTangentMode::Broken));
    // A ninth key is refused and must leave the eight existing ones as they were.
    EXPECT_FALSE(curve.InsertKey(MakeCurveKey(3, 3)));
    EXPECT_EQ(curve.keyCount, 8);
    for (i32 i = 0; i < 8; ++i)
        EXPECT_EQ(curve.keys[i].time, static_cast<f32>(i));

    // Linear has keys at times 0 and 1, so the new key at time 0 lands at index 1, between them.
    ParticleCurveFloat equal = ParticleCurveFloat::Linear(0, 1);
    equal.InsertKey(MakeCurveKey(0, 5));
    EXPECT_EQ(equal.keys[1].value, 5.0f) << "an equal time goes after the existing key";
    EXPECT_EQ(ParticleCurveFloat().keys[3].interpolation, CurveKeyInterpolation::Linear);
}

TEST(ParticleValues, ColorCurve)
{
    // A curve without stops evaluates to opaque white, and its unused slots hold ones as well.
    ParticleCurveColor empty;
    EXPECT_TRUE(Float4::Equals(empty.Evaluate(0.5f), Float4(1, 1, 1, 1)));
    EXPECT_EQ(empty.colors[5].color.g, 1.0f);
    EXPECT_EQ(empty.alphas[5].alpha, 1.0f);

    ParticleCurveColor full;
    for (i32 i = 0; i < 8; ++i)
        full.AddColorStop(static_cast<f32>(i) / 8.0f, core::Color(0, 0, 0, 0));
    // AddKey feeds two separate lists. It reports false because the colour list is full, yet the
    // alpha part is stored, and as the single alpha stop it gives 0.25 at 0.9 too.
    EXPECT_FALSE(full.AddKey(0.5f, core::Color(1, 1, 1, 0.25f)));
    EXPECT_EQ(full.colorCount, 8);
    EXPECT_EQ(full.alphaCount, 1) << "a full colour list still takes the alpha stop";
    EXPECT_EQ(full.Evaluate(0.9f).w, 0.25f);
    // The colour stop a key adds is opaque: its alpha goes to the alpha list only (and so into
    // stored effects as 1).
    ParticleCurveColor solid = ParticleCurveColor::Solid(core::Color(0.2f, 0.4f, 0.6f, 0.3f));
    ASSERT_EQ(solid.colorCount, 1);
    EXPECT_EQ(solid.colors[0].color.a, 1.0f);
    EXPECT_EQ(solid.colors[0].color.b, 0.6f);
    ASSERT_EQ(solid.alphaCount, 1);
    EXPECT_EQ(solid.alphas[0].alpha, 0.3f);

    struct Case
    {
        core::GradientInterpolation interpolation;
        f32 expected;
        f32 tolerance;
    };
    // Halfway from black to white, sRGB blending gives 0.5. Linear light blends to 0.5 in linear
    // space, which encodes to about 0.735 in sRGB. Constant keeps the first stop, 0.
    const Case cases[] = {{core::GradientInterpolation::Srgb, 0.5f, 0.0f},
                          {core::GradientInterpolation::LinearLight, 0.735f, 0.001f},
                          {core::GradientInterpolation::Constant, 0.0f, 0.0f}};
    for (const Case& c : cases)
    {
        ParticleCurveColor blend = ParticleCurveColor::Blend(core::Color(0, 0, 0, 1), core::Color(1, 1, 1, 1));
        blend.interpolation = c.interpolation;
        Float4 v = blend.Evaluate(0.5f);
        EXPECT_NEAR(v.y, c.expected, c.tolerance) << static_cast<int>(c.interpolation);
        EXPECT_EQ(v.w, 1.0f);
    }

    // Alpha stays at 0.5 until time 0.5 and then falls linearly to 0 at time 1, so 0.75 gives
    // 0.25. The colour does not fade with it.
    ParticleCurveColor fade = ParticleCurveColor::FadeOut(core::Color(1, 0, 0, 0.5f), 0.5f);
    EXPECT_EQ(fade.Evaluate(0.25f).w, 0.5f);
    EXPECT_EQ(fade.Evaluate(0.75f).w, 0.25f);
    EXPECT_EQ(fade.Evaluate(0.75f).x, 1.0f);
}

TEST(ParticleValues, EmissionShapes)
{
    struct ArcCase
    {
        f32 arc;
        bool allAtStart;
    };
    // A zero or negative arc collapses to the start point (2, 0, 0), while an arc of 7 must still
    // spread the samples. The radius has to hold in each case.
    for (ArcCase c : {ArcCase{0.0f, true}, ArcCase{-3.0f, true}, ArcCase{7.0f, false}})
    {
        EmissionShape ring = EmissionShape::Ring(2);
        ring.arc = c.arc;
        core::RandomGenerator random = Seeded();
        bool allAtStart = true;
        for (int i = 0; i < 32; ++i)
        {
            Float3 p;
            Float3 d;
            ring.Sample(random, p, d);
            allAtStart = allAtStart && p.x == 2.0f && p.z == 0.0f;
            EXPECT_NEAR(Float3::Length(p), 2.0f, 1e-5f);
        }
        EXPECT_EQ(allAtStart, c.allAtStart) << c.arc;
    }

    core::RandomGenerator random = Seeded();
    Float3 p;
    Float3 d;
    // A box without extent must give the exact origin and the upward direction, not a NaN from
    // normalising a zero vector.
    EmissionShape::Box(Float3()).Sample(random, p, d);
    EXPECT_TRUE(Float3::Equals(p, Float3()));
    EXPECT_TRUE(Float3::Equals(d, Float3(0, 1, 0)));

    // The hemisphere covers the +z half, whereas the cone emits along +y. With 0 as its second
    // argument the cone has no spread, so each direction is exactly up.
    EmissionShape hemisphere;
    hemisphere.type = EmissionShapeType::Hemisphere;
    EmissionShape cone = EmissionShape::Cone(3, 0);
    for (int i = 0; i < 64; ++i)
    {
        hemisphere.Sample(random, p, d);
        EXPECT_GE(p.z, 0.0f);
        cone.Sample(random, p, d);
        EXPECT_TRUE(Float3::Equals(d, Float3(0, 1, 0)));
    }

    // An edge emits along x, straight up.
    EmissionShape edge;
    edge.type = EmissionShapeType::Edge;
    edge.radius = 2.0f;
    for (int i = 0; i < 16; ++i)
    {
        edge.Sample(random, p, d);
        EXPECT_LE(std::fabs(p.x), 2.0f);
        EXPECT_TRUE(p.y == 0.0f && p.z == 0.0f);
        EXPECT_TRUE(Float3::Equals(d, Float3(0, 1, 0)));
    }

    // Sampling advances one copy of the generator and leaves the other alone, so any number drawn
    // would make the next values differ.
    core::RandomGenerator before = Seeded();
    core::RandomGenerator after = before;
    EmissionShape().Sample(after, p, d);
    EXPECT_EQ(before.Next(), after.Next()) << "a point draws nothing";
    EXPECT_TRUE(Float3::Equals(d, Float3(0, 1, 0)));
}

TEST(ParticleValues, FlipbookFrames)
{
    struct Case
    {
        const char* name;
        i32 columns;
        i32 rows;
        i32 startFrame;
        f32 normalizedAge;
        Float4 rect;
    };
    // Rects are offset x, y, then width, height. In a 4 x 2 sheet, age 0.49 * 8 = 3.92 gives frame
    // 3, at column 3 of row 0; 0.5 * 8 = 4 starts row 1. Frame 8 wraps to 0 and -1 to 7. With 64
    // columns, start 65 wraps to frame 1.
    const Case cases[] = {
        {"0.49 shows frame 3", 4, 2, 0, 0.49f, {0.75f, 0.0f, 0.25f, 0.5f}},
        {"0.5 shows frame 4", 4, 2, 0, 0.5f, {0.0f, 0.5f, 0.25f, 0.5f}},
        {"1.0 shows frame 0", 4, 2, 0, 1.0f, {0.0f, 0.0f, 0.25f, 0.5f}},
        {"start -1 is frame 7", 4, 2, -1, 0.0f, {0.75f, 0.5f, 0.25f, 0.5f}},
        {"a stored 0 x 0 sheet shows frame 0", 0, 0, 0, 0.7f, {0.0f, 0.0f, 1.0f, 1.0f}},
        {"negative sizes count as 1", -4, -9, 3, 0.7f, {0.0f, 0.0f, 1.0f, 1.0f}},
        {"sizes beyond 64 count as 64", 1000, 1, 65, 0.0f, {1.0f / 64.0f, 0.0f, 1.0f / 64.0f, 1.0f}},
    };
    for (const Case& c : cases)
    {
        FlipbookSettings f;
        f.columns = c.columns;
        f.rows = c.rows;
        f.startFrame = c.startFrame;
        EXPECT_TRUE(Float4::Equals(f.FrameRect(c.normalizedAge, 0.0f), c.rect)) << c.name;
    }
    FlipbookSettings timed;
    timed.columns = 4;
    timed.rows = 2;
    timed.overLifetime = false;
    // 1e30 * 1e9 is beyond the f32 range, and the start frame is already the largest i32, so both
    // the conversion and the addition are put under strain.
    timed.fps = 1e30f;
    timed.startFrame = 2147483647;
    Float4 r = timed.FrameRect(0, 1e9f); // a frame number beyond any integer saturates, never overflows
    EXPECT_GE(r.x, 0.0f);
    // 2147483647 modulo 8 is 7, the last frame: column 3, row 1.
    timed.fps = std::numeric_limits<f32>::quiet_NaN();
    EXPECT_TRUE(Float4::Equals(timed.FrameRect(0, 1), Float4(0.75f, 0.5f, 0.25f, 0.5f))) << "NaN counts as frame 0 after the start";
}

TEST(ParticleValues, RangesUseOneDrawForEveryComponent)
{
    // One factor moves all components together, so the result lies on the line between the two
    // ends: red 1 to 0.75, blue 0 to 0.25.
    RangeColor red{{1, 0, 0, 1}, {0, 0, 1, 1}};
    Float4 c = red.Lerp(0.25f);
    EXPECT_TRUE(Float4::Equals(c, Float4(0.75f, 0, 0.25f, 1)));
    RangeFloat2 size{{1, 2}, {3, 4}};
    EXPECT_TRUE(Float2::Equals(size.Lerp(0.5f), Float2(2, 3)));
    // Reversed ends are not swapped: 5 + (1 - 5) * 0.25 = 4, where sorted ends would give 2.
    RangeFloat backwards{5, 1};
    EXPECT_EQ(backwards.Lerp(0.25f), 4.0f);
}

TEST(ParticleValues, BoundedArrayOperations)
{
    CollisionPlane planes[kMaxCollisionShapes];
    i32 count = 3;
    for (i32 i = 0; i < 3; ++i)
        planes[i].distance = static_cast<f32>(i);
    // The view owns nothing; it edits the caller's array and count in place.
    BoundedArrayView<CollisionPlane, kMaxCollisionShapes> view{planes, &count};
    // Move shifts the elements in between: 0, 1, 2 becomes 1, 2, 0. A swap would give 2, 1, 0.
    EXPECT_TRUE(view.Move(0, 2));
    EXPECT_EQ(planes[0].distance, 1.0f);
    EXPECT_EQ(planes[1].distance, 2.0f);
    EXPECT_EQ(planes[2].distance, 0.0f);
    // Index 5 would leave a gap after three elements and is refused; index 3 equals the count and
    // appends.
    EXPECT_EQ(view.Insert(5, [] { return CollisionPlane(); }), nullptr);
    EXPECT_NE(view.Insert(3, [] { return CollisionPlane(); }), nullptr);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(view.Insert(0, [] { return CollisionPlane(); }), nullptr) << "full";
    EXPECT_TRUE(view.Remove(0));
    // Removing one element left three, so index 3 is now out of range for Remove and for Move.
    EXPECT_FALSE(view.Remove(3));
    EXPECT_FALSE(view.Move(0, 3));
}

TEST(ParticleValues, SaturatingConversions)
{
    // A plain C++ cast of NaN or an out-of-range float to an integer is undefined behaviour, so
    // these helpers must give fixed results. Values in range truncate toward zero, as -2.9 to -2.
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    EXPECT_EQ(SaturateToI32(nan), 0);
    EXPECT_EQ(SaturateToI32(inf), 2147483647);
    EXPECT_EQ(SaturateToI32(-inf), -2147483647 - 1);
    EXPECT_EQ(SaturateToI32(-2.9f), -2);
    EXPECT_EQ(SaturateToI64(1e30f), 9223372036854775807ll);
    EXPECT_EQ(SaturateToI64(nan), 0);
}
