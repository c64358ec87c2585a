/*
 * Pins the numeric behaviour of the core math types with GoogleTest: exact values or bits where a
 * result must be reproducible, a tolerance where trigonometry or a chain of operations rounds. The
 * helpers in the unnamed namespace compare results and build matrices, and the tests feed
 * hand-worked inputs to the value types. Much of the weight lies on edge inputs such as NaN,
 * signed zero, near-zero lengths, small determinants and ties. Matrices are stored row by row with
 * the translation in elements 12 to 14, and the expected numbers depend on that layout. The tests
 * share no mutable state, so their order does not matter.
 */
#include "Core/Math/AABB.h"
#include "Core/Math/Color.h"
#include "Core/Math/Float3x3.h"
#include "Core/Math/Plane.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Rectangle.h"

#include "TestSupport.h"

#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

#include <gtest/gtest.h>

using namespace core;

namespace
{
    constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();

    // The tolerance is absolute, not relative, so large components need a wider one. A NaN
    // component fails the check, because its difference is never within the tolerance.
    void ExpectNear(Float3 actual, Float3 expected, f32 tolerance = 1e-5f)
    {
        EXPECT_NEAR(actual.x, expected.x, tolerance);
        EXPECT_NEAR(actual.y, expected.y, tolerance);
        EXPECT_NEAR(actual.z, expected.z, tolerance);
    }

    // Compares component by component, so q and -q count as different although they describe the
    // same rotation. A caller that may get either has to settle the sign first, as ToMatrixAndBack
    // does. A tolerance of 0 demands equal values.
    void ExpectNear(const Quaternion& actual, const Quaternion& expected, f32 tolerance = 1e-5f)
    {
        EXPECT_NEAR(actual.x, expected.x, tolerance);
        EXPECT_NEAR(actual.y, expected.y, tolerance);
        EXPECT_NEAR(actual.z, expected.z, tolerance);
        EXPECT_NEAR(actual.w, expected.w, tolerance);
    }

    // The streamed number is the flat index, row * 4 + column: element 9 is row 2, column 1.
    void ExpectMatrixNear(const Float4x4& actual, const Float4x4& expected, f32 tolerance = 1e-5f)
    {
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
    }

    // Lets a test write a matrix as it looks on paper: the first four values are row 0, the next
    // four row 1. The index is not checked, so a list may hold at most 16 values.
    Float4x4 Rows(std::initializer_list<f32> values)
    {
        Float4x4 r;
        int i = 0;
        for (f32 v : values)
            r.m[i++] = v;
        return r;
    }
} // namespace

// The records are plain data: containers and the value box move them with memory copies.
static_assert(std::is_trivially_copyable_v<Float2> && std::is_trivially_copyable_v<Float3> &&
              std::is_trivially_copyable_v<Float4> && std::is_trivially_copyable_v<Float3x3> &&
              std::is_trivially_copyable_v<Float4x4> && std::is_trivially_copyable_v<Quaternion> &&
              std::is_trivially_copyable_v<Transform> && std::is_trivially_copyable_v<AABB> &&
              std::is_trivially_copyable_v<Plane> && std::is_trivially_copyable_v<Rectangle> &&
              std::is_trivially_copyable_v<Color>);

// Compares bits because a change in the last place would be invisible in printed decimals. The
// patterns also show exact doubling: kTwoPi and kPi differ only by 0x00800000, one step of the
// exponent, and kHalfPi lies one step below kPi.
TEST(MathConstants, BitPatterns)
{
    struct Case
    {
        f32 value;
        u32 bits;
    };
    const Case cases[] = {
        {kPi, 0x40490fdbu},       {kTwoPi, 0x40c90fdbu},    {kHalfPi, 0x3fc90fdbu},  {kInvPi, 0x3ea2f983u},
        {kDegToRad, 0x3c8efa35u}, {kRadToDeg, 0x42652ee0u}, {kEpsilon, 0x358637bdu}, {kFloatMax, 0x7f7fffffu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::bit_cast<u32>(c.value), c.bits);
    EXPECT_EQ(kFloatMax, std::numeric_limits<f32>::max());
    EXPECT_EQ(kEpsilon, 1e-6f);
}

TEST(MathScalar, EdgeCases)
{
    // Ties go away from zero. Rounding to the nearest even number would give -2 and 2 here.
    EXPECT_EQ(Math::Round(-2.5f), -3.0f);
    EXPECT_EQ(Math::Round(2.5f), 3.0f);
    // This is the largest float below 0.5. A rounding written as floor(x + 0.5) in float
    // arithmetic would fail, since the sum already rounds up to 1.
    EXPECT_EQ(Math::Round(0.49999997f), 0.0f);
    EXPECT_EQ(Math::Clamp(5.0f, 0.0f, 1.0f), 1.0f);
    // With reversed bounds the lower one wins: 0.5 is below 1, so the result is 1. Taking the
    // maximum first and the minimum last would give 0.
    EXPECT_EQ(Math::Clamp(0.5f, 1.0f, 0.0f), 1.0f);
    EXPECT_TRUE(std::isnan(Math::Clamp(kNaN, 0.0f, 1.0f)));
    // Min and Max are not symmetric for NaN. A comparison with NaN is false, and the first operand
    // is then the one returned: NaN first gives NaN, NaN second gives 1. Swapping operands inside
    // either function would break callers that count on this.
    EXPECT_TRUE(std::isnan(Math::Min(kNaN, 1.0f)));
    EXPECT_EQ(Math::Min(1.0f, kNaN), 1.0f);
    EXPECT_TRUE(std::isnan(Math::Max(kNaN, 1.0f)));
    EXPECT_EQ(Math::Max(1.0f, kNaN), 1.0f);
    // Looks at the bits because -0 == +0 is true, so a plain comparison could not tell whether the
    // sign was cleared.
    EXPECT_EQ(std::bit_cast<u32>(Math::Abs(-0.0f)), 0u);
    EXPECT_EQ(Math::Abs(-3.5f), 3.5f);
    EXPECT_TRUE(std::isnan(Math::Sqrt(-1.0f)));
    // The factor is not clamped: 2 + (4 - 2) * 1.5 = 5.
    EXPECT_EQ(Math::Lerp(2.0f, 4.0f, 1.5f), 5.0f);
    // Exact equality holds the conversion to one multiplication by the constant; going through pi
    // / 180 in another order could differ in the last bit.
    EXPECT_EQ(Math::DegreesToRadians(180.0f), 180.0f * kDegToRad);
    EXPECT_EQ(Math::RadiansToDegrees(kPi), kPi * kRadToDeg);
    // Floor goes towards minus infinity, so -1.5 gives -2 where truncation would give -1. Ceil is
    // the opposite case.
    EXPECT_EQ(Math::Floor(-1.5f), -2.0f);
    EXPECT_EQ(Math::Ceil(-1.5f), -1.0f);
    // The y argument comes first: y = 1, x = 0 points straight up, a quarter turn. Swapped
    // arguments would give 0.
    EXPECT_NEAR(Math::Atan2(1.0f, 0.0f), kHalfPi, 1e-6f);
    EXPECT_EQ(Math::Sin(0.5f), std::sin(0.5f));
    EXPECT_EQ(Math::Pow(2.0f, 10.0f), 1024.0f);
    EXPECT_NEAR(Math::Log(Math::Exp(1.0f)), 1.0f, 1e-6f);
}

TEST(Vectors, Operations)
{
    EXPECT_TRUE(Float3::Equals(Float3::Add({1, 2, 3}, {4, 5, 6}), {5, 7, 9}));
    EXPECT_TRUE(Float3::Equals(Float3::Sub({1, 2, 3}, {4, 5, 6}), {-3, -3, -3}));
    EXPECT_TRUE(Float3::Equals(Float3::Mul(Float3(1, 2, 3), Float3(4, 5, 6)), {4, 10, 18}));
    EXPECT_TRUE(Float3::Equals(Float3::Mul(Float3(1, 2, 3), 2.0f), {2, 4, 6}));
    EXPECT_TRUE(Float3::Equals(Float3::Div(Float3(1, 2, 3), 2.0f), {0.5f, 1, 1.5f}));
    EXPECT_TRUE(Float3::Equals(Float3::Div(Float3(1, 2, 3), Float3(1, 4, 2)), {1, 0.5f, 1.5f}));
    // Division by zero has no guard; the IEEE result, here infinity, reaches the caller.
    EXPECT_TRUE(std::isinf(Float3::Div(Float3(1, 0, 0), 0.0f).x));
    // A true division: 3 / 7 is 0.428571433, where 3 x (1 / 7) would round to 0.428571463.
    EXPECT_EQ(Float3::Div(Float3(3, 3, 3), 7.0f).x, 3.0f / 7.0f);
    EXPECT_EQ(Float2::Div(Float2(3, 3), 7.0f).y, 3.0f / 7.0f);
    // x cross y gives +z; swapped operands would give -z.
    EXPECT_TRUE(Float3::Equals(Float3::Cross({1, 0, 0}, {0, 1, 0}), {0, 0, 1}));
    EXPECT_EQ(Float3::Dot({1, 2, 3}, {4, 5, 6}), 32.0f);
    EXPECT_EQ(Float3::Length({3, 4, 0}), 5.0f);
    EXPECT_EQ(Float3::LengthSquared({3, 4, 0}), 25.0f);
    // The difference is (3, 4, 0), and the root of 25 is exact, so no tolerance is needed.
    EXPECT_EQ(Float3::Distance({1, 1, 1}, {4, 5, 1}), 5.0f);
    // Extrapolates past the end point, as the scalar Lerp does: 8 * 1.5 = 12.
    EXPECT_TRUE(Float3::Equals(Float3::Lerp({0, 0, 0}, {2, 4, 8}, 1.5f), {3, 6, 12}));
    EXPECT_TRUE(Float3::Equals(Float3::Neg({1, -2, 0}), {-1, 2, -0.0f}));
    // Equality follows float comparison, not memory: identical NaN vectors are unequal, while +0
    // and -0 are equal. A memcmp would get both wrong.
    EXPECT_FALSE(Float3::Equals({kNaN, 0, 0}, {kNaN, 0, 0}));
    EXPECT_TRUE(Float3::Equals({0.0f, 0, 0}, {-0.0f, 0, 0}));

    EXPECT_TRUE(Float2::Equals(Float2::Add({1, 2}, {3, 4}), {4, 6}));
    EXPECT_TRUE(Float2::Equals(Float2::Sub({1, 2}, {3, 4}), {-2, -2}));
    EXPECT_TRUE(Float2::Equals(Float2::Mul(Float2(1, 2), Float2(3, 4)), {3, 8}));
    EXPECT_TRUE(Float2::Equals(Float2::Mul(Float2(1, 2), 3.0f), {3, 6}));
    EXPECT_TRUE(Float2::Equals(Float2::Div(Float2(1, 2), 4.0f), {0.25f, 0.5f}));
    EXPECT_TRUE(Float2::Equals(Float2::Neg({1, 2}), {-1, -2}));

    Float4 v(1, 2, 3, 4);
    EXPECT_TRUE(Float4::Equals(Float4::Add(v, v), {2, 4, 6, 8}));
    EXPECT_TRUE(Float4::Equals(Float4::Sub(v, v), {}));
    EXPECT_TRUE(Float4::Equals(Float4::Mul(v, 0.5f), {0.5f, 1, 1.5f, 2}));
    EXPECT_TRUE(Float4::Equals(Float4::Neg(v), {-1, -2, -3, -4}));
    EXPECT_TRUE(Float3::Equals(v.XYZ(), {1, 2, 3}));

    Float3 d(2, 4, 8);
    d.DivideAssign(2.0f);
    EXPECT_TRUE(Float3::Equals(d, {1, 2, 4}));
}

// A vector too short to have a dependable direction becomes the zero vector instead of being blown
// up to unit length: 1e-7 along x gives 0, not 1. A caller must therefore allow for a zero result.
// Above the threshold the division is ordinary: (3, 0, 4) has length 5 and gives (0.6, 0, 0.8).
TEST(Vectors, NormalizedThreshold)
{
    struct Case
    {
        Float3 in;
        Float3 out;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{1e-7f, 0, 0}, {0, 0, 0}},
        {{3, 0, 4}, {0.6f, 0, 0.8f}},
        {{0, -2, 0}, {0, -1, 0}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Float3::Equals(Float3::Normalized(c.in), c.out)) << c.in.x << " " << c.in.y << " " << c.in.z;
}

// The variables are declared without braces, so the constructors themselves have to set these
// values. Not all defaults are zero: colours are opaque, quaternions are the identity and scales
// are one.
TEST(Defaults, ValueConstructedRecords)
{
    EXPECT_TRUE(Float4::Equals(Float4(), {0, 0, 0, 0}));
    Color c;
    EXPECT_TRUE(Color::Equals(c, {0, 0, 0, 1}));
    Quaternion q;
    ExpectNear(q, {0, 0, 0, 1}, 0.0f);
    Transform t;
    EXPECT_TRUE(Float3::Equals(t.position, {0, 0, 0}));
    EXPECT_TRUE(Float3::Equals(t.scale, {1, 1, 1}));
    EXPECT_EQ(t.rotation.w, 1.0f);
    // The default box is a single point at the origin. It differs from AABB::Empty(), which is
    // invalid until it is expanded; growing a default box would always keep the origin inside.
    AABB box;
    EXPECT_TRUE(Float3::Equals(box.min, {}) && Float3::Equals(box.max, {}));
    // A default matrix is all zeros, not the identity. Other tests use Float4x4() as the zero
    // matrix.
    Float4x4 m;
    for (f32 e : m.m)
        EXPECT_EQ(e, 0.0f);
}

TEST(Quaternions, FromAxisAngle)
{
    // A zero axis has no direction, so the vector part is 0 while w is still the cosine of half
    // the angle, cos(0.5). The result is not a unit quaternion.
    ExpectNear(Quaternion::FromAxisAngle({0, 0, 0}, 1.0f), {0, 0, 0, std::cos(0.5f)}, 0.0f);
    // The axis is normalised before use: with length 2 left in, y would be 2 instead of sin(pi /
    // 2) = 1. The tolerance covers w, as kPi is not exactly pi.
    ExpectNear(Quaternion::FromAxisAngle({0, 2, 0}, kPi), {0, 1, 0, 0}, 1e-6f);
}

TEST(Quaternions, YawPitchRollRotations)
{
    // These three lines fix axis and direction for each argument: yaw turns +z to +x about y, roll
    // turns +x to +y about z, and pitch turns +y to +z about x. Angles are in radians.
    ExpectNear(Quaternion::RotateVector(Quaternion::FromYawPitchRoll(kHalfPi, 0, 0), {0, 0, 1}), {1, 0, 0});
    ExpectNear(Quaternion::RotateVector(Quaternion::FromYawPitchRoll(0, 0, kHalfPi), {1, 0, 0}), {0, 1, 0});
    ExpectNear(Quaternion::RotateVector(Quaternion::FromYawPitchRoll(0, kHalfPi, 0), {0, 1, 0}), {0, 0, 1});
    // Roll first, then pitch, then yaw.
    Quaternion yaw = Quaternion::FromAxisAngle({0, 1, 0}, 0.3f);
    Quaternion pitch = Quaternion::FromAxisAngle({1, 0, 0}, 0.2f);
    Quaternion roll = Quaternion::FromAxisAngle({0, 0, 1}, 0.1f);
    ExpectNear(Quaternion::FromYawPitchRoll(0.3f, 0.2f, 0.1f), Quaternion::Mul(Quaternion::Mul(yaw, pitch), roll));
}

// The two axes differ so that the rotations do not commute; with a shared axis either order of Mul
// would pass.
TEST(Quaternions, MulAppliesSecondOperandFirst)
{
    Quaternion a = Quaternion::FromAxisAngle({0, 1, 0}, 0.7f);
    Quaternion b = Quaternion::FromAxisAngle({1, 0, 1}, -1.1f);
    Float3 v(0.3f, -2.0f, 5.0f);
    ExpectNear(Quaternion::RotateVector(Quaternion::Mul(a, b), v),
               Quaternion::RotateVector(a, Quaternion::RotateVector(b, v)));
}

TEST(Quaternions, NormalizedInverseAndDegenerateInputs)
{
    // A quaternion too short to normalise or invert falls back to the identity, where a short
    // vector falls back to zero. The result can thus still be used as a rotation.
    ExpectNear(Quaternion::Normalized({0, 0, 0, 0}), {0, 0, 0, 1}, 0.0f);
    ExpectNear(Quaternion::Normalized({1e-7f, 0, 0, 0}), {0, 0, 0, 1}, 0.0f);
    ExpectNear(Quaternion::Inverse({0, 0, 0, 1e-7f}), {0, 0, 0, 1}, 0.0f);
    ExpectNear(Quaternion::Normalized({0, 0, 3, 4}), {0, 0, 0.6f, 0.8f});
    // The inverse is the conjugate divided by the squared length: -2 / 4 = -0.5. Dividing by the
    // length alone would give -1, and for unit quaternions the mistake would not show.
    ExpectNear(Quaternion::Inverse({0, 0, 2, 0}), {0, 0, -0.5f, 0}, 0.0f);
    ExpectNear(Quaternion::Conjugate({1, 2, 3, 4}), {-1, -2, -3, 4}, 0.0f);
    Quaternion q = Quaternion::FromAxisAngle({1, 2, 3}, 0.9f);
    ExpectNear(Quaternion::Mul(q, Quaternion::Inverse(q)), {0, 0, 0, 1});
    // A non-unit quaternion scales by its squared length.
    ExpectNear(Quaternion::RotateVector({0, 0, 0, 2}, {1, 2, 3}), {4, 8, 12}, 0.0f);
}

TEST(Quaternions, Slerp)
{
    Quaternion a = Quaternion::FromAxisAngle({0, 1, 0}, 0.5f);
    // The negated quaternion is the same rotation, with a dot product of -1. Slerp has to flip one
    // end first; after that both ends are equal and each t gives a, even t = 2 beyond the end.
    for (f32 t : {0.0f, 0.25f, 0.5f, 1.0f, 2.0f})
        ExpectNear(Quaternion::Slerp(a, {-a.x, -a.y, -a.z, -a.w}, t), a, 1e-6f);
    Quaternion b = Quaternion::FromAxisAngle({0, 1, 0}, 1.5f);
    ExpectNear(Quaternion::Slerp(a, b, 0.0f), a);
    ExpectNear(Quaternion::Slerp(a, b, 1.0f), b);
    // Halfway between turns of 0.5 and 1.5 about the same axis is a turn of 1.0.
    ExpectNear(Quaternion::Slerp(a, b, 0.5f), Quaternion::FromAxisAngle({0, 1, 0}, 1.0f));
    // The shorter arc: b negated gives the same rotation path.
    ExpectNear(Quaternion::Slerp(a, {-b.x, -b.y, -b.z, -b.w}, 0.5f), Quaternion::FromAxisAngle({0, 1, 0}, 1.0f));
    // Quaternions closer than the 0.9995 dot product are blended linearly and renormalised: an
    // extrapolation to t = 4 of a 0.05 rad turn falls short of the spherical 0.2 rad.
    Quaternion near = Quaternion::FromAxisAngle({0, 1, 0}, 0.05f);
    Quaternion far = Quaternion::Slerp(Quaternion(), near, 4.0f);
    // Rebuilds the linear blend by hand. The start is the identity (0, 0, 0, 1), so y is near.y *
    // 4 and w is 1 plus four times the change in w.
    Quaternion blend(0.0f, near.y * 4.0f, 0.0f, 1.0f + (near.w - 1.0f) * 4.0f);
    ExpectNear(far, Quaternion::Normalized(blend), 1e-6f);
    // Shows that the linear branch really ran: far.y is about 0.09962, while a spherical turn of
    // 0.2 would give sin(0.1), about 0.09983.
    EXPECT_GT(std::fabs(far.y - std::sin(0.1f)), 1e-4f);
    // The linear branch renormalises.
    Quaternion unnormalised(0, 0, 0, 2);
    ExpectNear(Quaternion::Slerp(unnormalised, unnormalised, 0.0f), {0, 0, 0, 1}, 0.0f);
}

TEST(Matrix, IdentityMulTransposeAndElementAccess)
{
    Float4x4 a = Rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    ExpectMatrixNear(Float4x4::Mul(a, Float4x4::Identity()), a, 0.0f);
    Float4x4 t = Float4x4::Transpose(a);
    // Transposing swaps the indices: t(0, 1) is a(1, 0) = 5 and t(3, 0) is a(0, 3) = 4.
    EXPECT_EQ(t(0, 1), 5.0f);
    EXPECT_EQ(t(3, 0), 4.0f);
    Float4x4 sq = Float4x4::Mul(a, a);
    // Row 0 of the left factor times column 0 of the right; the next check does the same with row
    // 2 and column 3.
    EXPECT_EQ(sq(0, 0), 1 * 1 + 2 * 5 + 3 * 9 + 4 * 13);
    EXPECT_EQ(sq(2, 3), 9 * 4 + 10 * 8 + 11 * 12 + 12 * 16);
    // Element access is row first and writes through to storage: 2 * 4 + 1 = 9.
    a(2, 1) = 42.0f;
    EXPECT_EQ(a.m[9], 42.0f);
    EXPECT_EQ(Float4x4::Determinant(Float4x4::Identity()), 1.0f);
    // The matrix is lower triangular, so the determinant is the product of the diagonal, 2 * 3 * 4
    // * 1. The translation row adds nothing.
    EXPECT_EQ(Float4x4::Determinant(Rows({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1})), 24.0f);
}

TEST(Matrix, ProductSumsStartFromTheFirstTerm)
{
    // Every product is 0 x -1 = -0, and a sum of -0 terms is -0 (a sum started from +0 would give +0).
    Float4x4 negative4;
    for (f32& e : negative4.m)
        e = -1.0f;
    Float4x4 product4 = Float4x4::Mul(Float4x4(), negative4);
    // Checks bits because a float comparison would accept +0 for -0.
    for (f32 e : product4.m)
        EXPECT_EQ(std::bit_cast<u32>(e), 0x80000000u);

    Float3x3 negative3;
    for (f32& e : negative3.m)
        e = -1.0f;
    Float3x3 product3 = Float3x3::Mul(Float3x3(), negative3);
    for (f32 e : product3.m)
        EXPECT_EQ(std::bit_cast<u32>(e), 0x80000000u);
}

// Row 4 would be flat index 16, one past the last element. The access reports the assertion and
// then yields 0 instead of that memory. The hook has to exist before the access so that it can
// record the message.
TEST(Matrix, ElementAccessOutOfRangeAsserts)
{
    coretest::RecordingHook hook;
    const Float4x4 m = Float4x4::Identity();
    EXPECT_EQ(m(4, 0), 0.0f);
    EXPECT_TRUE(hook.SawOnly("row < 4 && col < 4"));
}

// Inverse returns the identity when the determinant's absolute value is 1e-6 or less. A matrix can
// be invertible in theory and still fall back: a scale of 0.001 has determinant 1e-9, while a
// scale of 0.02 has 8e-6 and is inverted. The cases at 1e-6 and -1e-6 show that the limit itself
// counts as singular and that the sign is ignored.
TEST(Matrix, InverseNearSingularThresholds)
{
    struct Case
    {
        const char* name;
        Float4x4 m;
        // True if the fallback is expected. No input here is itself the identity, so an identity
        // result can only be the fallback.
        bool identity;
    };
    const Case cases[] = {
        {"equal rows", Rows({1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}), true},
        {"scale 0.001", Rows({0.001f, 0, 0, 0, 0, 0.001f, 0, 0, 0, 0, 0.001f, 0, 0, 0, 0, 1}), true},
        {"zero", Float4x4(), true},
        {"determinant 1e-6", Rows({1e-6f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), true},
        {"determinant -1e-6", Rows({-1e-6f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), true},
        {"determinant 1.1e-6", Rows({1.1e-6f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), false},
        {"scale 0.02", Rows({0.02f, 0, 0, 0, 0, 0.02f, 0, 0, 0, 0, 0.02f, 0, 0, 0, 0, 1}), false},
    };
    for (const Case& c : cases)
    {
        Float4x4 inverse = Float4x4::Inverse(c.m);
        bool isIdentity = true;
        for (int i = 0; i < 16; ++i)
            isIdentity = isIdentity && inverse.m[i] == Float4x4::Identity().m[i];
        EXPECT_EQ(isIdentity, c.identity) << c.name;
    }
}

TEST(Matrix, InverseOfGeneralMatrix)
{
    Transform t;
    t.position = {1, -2, 3};
    t.rotation = Quaternion::FromAxisAngle({1, 1, 0}, 0.8f);
    t.scale = {2, 3, 0.5f};
    Float4x4 m = t.ToMatrix();
    m.m[3] = 0.25f; // not affine, so every cofactor matters
    // Multiplies in both orders, since an inverse has to work from the left and from the right.
    ExpectMatrixNear(Float4x4::Mul(m, Float4x4::Inverse(m)), Float4x4::Identity(), 1e-5f);
    ExpectMatrixNear(Float4x4::Mul(Float4x4::Inverse(m), m), Float4x4::Identity(), 1e-5f);
    EXPECT_NEAR(Float4x4::Determinant(m) * Float4x4::Determinant(Float4x4::Inverse(m)), 1.0f, 1e-5f);
}

TEST(Matrix, Float3x3)
{
    Float3x3 m;
    const f32 values[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};
    for (int i = 0; i < 9; ++i)
        m.m[i] = values[i];
    // 2 * 12 - 0 + 1 * 1 = 25, exact because small integers have no rounding in float.
    EXPECT_EQ(Float3x3::Determinant(m), 2 * (3 * 4 - 0 * 1) - 0 * (1 * 4 - 0 * 0) + 1 * (1 * 1 - 3 * 0));
    // Every cofactor counts, the middle one with its minus sign: 1 (50 - 48) - 2 (40 - 42) + 3 (32 - 35).
    Float3x3 full;
    const f32 fullValues[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    for (int i = 0; i < 9; ++i)
        full.m[i] = fullValues[i];
    EXPECT_EQ(Float3x3::Determinant(full), -3.0f);
    Float3x3 product = Float3x3::Mul(m, Float3x3::Inverse(m));
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(product.m[i], Float3x3::Identity().m[i], 1e-6f);
    // Element 1 of the transpose is row 1, column 0 of m, which is 1; without transposing it would
    // be 0.
    EXPECT_EQ(Float3x3::Transpose(m).m[1], 1.0f);
    Float3x3 tiny = Float3x3::Identity();
    tiny.m[0] = 1e-6f; // determinant exactly at the threshold
    Float3x3 inverse = Float3x3::Inverse(tiny);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(inverse.m[i], Float3x3::Identity().m[i]);
    // Just above the threshold the real inverse comes back, here a reciprocal of about 500000.
    tiny.m[0] = 2e-6f;
    EXPECT_EQ(Float3x3::Inverse(tiny).m[0], 1.0f / 2e-6f);
}

TEST(Transforms, ToMatrixAndBack)
{
    Transform t;
    t.position = {1, 2, 3};
    t.scale = {2, 2, 2};
    Float4x4 m = t.ToMatrix();
    // The scale sits on the diagonal and the position in the last row, so the matrix can be read
    // back exactly.
    ExpectMatrixNear(m, Rows({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}), 0.0f);
    Transform back = Transform::FromMatrix(m);
    EXPECT_TRUE(Float3::Equals(back.position, t.position));
    EXPECT_TRUE(Float3::Equals(back.scale, t.scale));
    ExpectNear(back.rotation, {0, 0, 0, 1}, 0.0f);

    // A rotation takes each decomposition branch depending on which diagonal term dominates.
    for (Float3 axis : {Float3(1, 0, 0), Float3(0, 1, 0), Float3(0, 0, 1), Float3(1, 2, 3)})
    {
        Transform r;
        r.position = {-4, 5, 6};
        // At 3 radians the trace of the rotation, 1 + 2 cos(3), is about -0.98 for each axis. A
        // negative trace rules out the w branch, so the largest diagonal term decides.
        r.rotation = Quaternion::FromAxisAngle(axis, 3.0f);
        r.scale = {1.5f, 0.5f, 3.0f};
        Transform d = Transform::FromMatrix(r.ToMatrix());
        ExpectNear(d.position, r.position);
        ExpectNear(d.scale, r.scale);
        // Decomposition may return the negated quaternion, which is the same rotation. Two
        // products are enough to find the sign: w is cos(1.5), about 0.07, so their sum cannot
        // vanish even for the axes with x = 0.
        f32 sign = d.rotation.w * r.rotation.w + d.rotation.x * r.rotation.x < 0 ? -1.0f : 1.0f;
        ExpectNear({d.rotation.x * sign, d.rotation.y * sign, d.rotation.z * sign, d.rotation.w * sign}, r.rotation);
    }
}

TEST(Transforms, DecomposeMirrorAndZeroRow)
{
    Float3 translation;
    Quaternion rotation;
    Float3 scale;
    // The determinant is -1, which no rotation can have, so the mirror must show up as a negative
    // scale. The rotation then stays the identity.
    Float4x4 mirror = Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 7, 8, 9, 1});
    EXPECT_TRUE(Float4x4::Decompose(mirror, translation, rotation, scale));
    EXPECT_TRUE(Float3::Equals(scale, {1, 1, -1}));
    ExpectNear(rotation, {0, 0, 0, 1}, 0.0f);
    EXPECT_TRUE(Float3::Equals(translation, {7, 8, 9}));

    // A half turn about (1, -1, 0): r00 and r11 tie (both 0), and ties go to the x branch, so x
    // comes out positive and y negative rather than the opposite quaternion.
    Transform half;
    half.rotation = Quaternion::FromAxisAngle({1, -1, 0}, kPi);
    ASSERT_TRUE(Float4x4::Decompose(half.ToMatrix(), translation, rotation, scale));
    EXPECT_GT(rotation.x, 0.7f);
    EXPECT_LT(rotation.y, -0.7f);

    Float4x4 zeroRow = Rows({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1});
    // Filled with other values first, so that the check below proves the failing call writes the
    // identity and does not merely leave the argument alone.
    rotation = {1, 2, 3, 4};
    // On failure the outputs are still usable: scale is reported as one even for the zero row,
    // rotation is the identity, and the translation is still read from the matrix.
    EXPECT_FALSE(Float4x4::Decompose(zeroRow, translation, rotation, scale));
    EXPECT_TRUE(Float3::Equals(scale, {1, 1, 1}));
    ExpectNear(rotation, {0, 0, 0, 1}, 0.0f);
    EXPECT_TRUE(Float3::Equals(translation, {4, 5, 6}));
}

TEST(Transforms, Lerp)
{
    Transform a;
    Transform b;
    b.position = {2, 4, 6};
    b.scale = {3, 3, 3};
    b.rotation = Quaternion::FromAxisAngle({0, 0, 1}, 1.0f);
    Transform mid = Transform::Lerp(a, b, 0.5f);
    EXPECT_TRUE(Float3::Equals(mid.position, {1, 2, 3}));
    // The default scale is 1, so the midpoint is (1 + 3) / 2 = 2.
    EXPECT_TRUE(Float3::Equals(mid.scale, {2, 2, 2}));
    ExpectNear(mid.rotation, Quaternion::FromAxisAngle({0, 0, 1}, 0.5f));
}

TEST(Boxes, AABB)
{
    // The empty box is inverted, which makes it invalid but lets the first Expand set both corners
    // to the point.
    AABB empty = AABB::Empty();
    EXPECT_FALSE(empty.IsValid());
    empty.Expand({1, -2, 3});
    EXPECT_TRUE(empty.IsValid());
    EXPECT_TRUE(Float3::Equals(empty.min, {1, -2, 3}));
    EXPECT_TRUE(Float3::Equals(empty.max, {1, -2, 3}));
    // Each component moves only if the point lies outside: min.y stays -2, while max.y rises from
    // -2 to 0.
    empty.Expand({-1, 0, 5});
    EXPECT_TRUE(Float3::Equals(empty.min, {-1, -2, 3}));
    EXPECT_TRUE(Float3::Equals(empty.max, {1, 0, 5}));

    // Extents are half sizes: centre 1 with extent 3 on z spans -2 to 4.
    AABB box = AABB::FromCenterExtents({1, 1, 1}, {1, 2, 3});
    EXPECT_TRUE(Float3::Equals(box.min, {0, -1, -2}));
    EXPECT_TRUE(Float3::Equals(box.Center(), {1, 1, 1}));
    EXPECT_TRUE(Float3::Equals(box.Extents(), {1, 2, 3}));
    // The faces belong to the box, so both corners are inside.
    EXPECT_TRUE(box.Contains({0, -1, -2}));
    EXPECT_TRUE(box.Contains({2, 3, 4}));
    EXPECT_FALSE(box.Contains({2.0001f, 0, 0}));
    // A NaN coordinate must count as outside. Comparisons with NaN are false, so a test written as
    // "not below min and not above max" would wrongly accept it.
    EXPECT_FALSE(box.Contains({kNaN, 0, 0}));
    // Boxes that share just one corner intersect; below, a gap on x alone is enough to separate
    // them.
    EXPECT_TRUE(box.Intersects(AABB({2, 3, 4}, {5, 5, 5})));
    EXPECT_FALSE(box.Intersects(AABB({2.5f, 0, 0}, {5, 5, 5})));

    // Transform: the box around the moved corners (a quarter turn about y, then a shift).
    Float4x4 turn = Float4x4::RotationY(1.5707963f);
    turn.m[12] = 10.0f;
    // After the turn the new x is the old z and the new z is minus the old x. So z from 0 to 4
    // becomes x from 10 to 14, and x from 0 to 2 becomes z from -2 to 0.
    AABB moved = AABB::Transform(AABB({0, 0, 0}, {2, 1, 4}), turn);
    EXPECT_NEAR(moved.min.x, 10.0f, 1e-5f);
    EXPECT_NEAR(moved.max.x, 14.0f, 1e-5f);
    EXPECT_NEAR(moved.min.z, -2.0f, 1e-5f);
    EXPECT_NEAR(moved.max.z, 0.0f, 1e-5f);
    EXPECT_NEAR(moved.max.y, 1.0f, 1e-5f);
}

TEST(Boxes, Rectangle)
{
    Rectangle r(0, 0, 10, 5);
    EXPECT_TRUE(r.Contains({0, 0}));
    // The far edges belong to the rectangle too, and the first Intersects check below counts a
    // shared corner as an overlap.
    EXPECT_TRUE(r.Contains({10, 5}));
    EXPECT_FALSE(r.Contains({10.5f, 5}));
    EXPECT_TRUE(r.Intersects({10, 5, 1, 1}));
    EXPECT_FALSE(r.Intersects({10.5f, 0, 1, 1}));

    // On x the overlap runs from max(0, 5) = 5 to min(10, 15) = 10, on y from max(0, -2) = 0 to
    // min(5, 2) = 2.
    Rectangle overlap = Rectangle::Intersection(r, {5, -2, 10, 4});
    EXPECT_EQ(overlap.x, 5.0f);
    EXPECT_EQ(overlap.y, 0.0f);
    EXPECT_EQ(overlap.width, 5.0f);
    EXPECT_EQ(overlap.height, 2.0f);
    // Without an overlap the width would come out as 10 - 20 = -10; it is held at 0 instead. The
    // corner is still the larger of the two, so test the size, not the position.
    Rectangle none = Rectangle::Intersection(r, {20, 30, 1, 1});
    EXPECT_EQ(none.x, 20.0f);
    EXPECT_EQ(none.y, 30.0f);
    EXPECT_EQ(none.width, 0.0f);
    EXPECT_EQ(none.height, 0.0f);
}

TEST(Planes, FromPointNormalAndNormalized)
{
    // The normal is kept at its given length, and d is minus its dot product with the point: -(2 *
    // 3) = -6.
    Plane p = Plane::FromPointNormal({1, 2, 3}, {0, 0, 2});
    EXPECT_TRUE(Float3::Equals(p.normal, {0, 0, 2}));
    EXPECT_EQ(p.d, -6.0f);
    EXPECT_EQ(p.SignedDistance({1, 2, 3}), 0.0f);
    // The result is scaled by the normal's length: 2 * 4 - 6 = 2, although the point is only 1
    // away. It is a true distance only for a normalised plane.
    EXPECT_EQ(p.SignedDistance({0, 0, 4}), 2.0f);
    Plane n = p.Normalized();
    EXPECT_TRUE(Float3::Equals(n.normal, {0, 0, 1}));
    EXPECT_EQ(n.d, -3.0f);
    // A normal too short to divide by leaves the whole plane unchanged, d included.
    Plane tiny({0, 0, 1e-7f}, 5.0f);
    Plane same = tiny.Normalized();
    EXPECT_TRUE(Float3::Equals(same.normal, tiny.normal));
    EXPECT_EQ(same.d, 5.0f);
    // The short-normal test must not catch NaN: it goes on to the division and spoils d, so bad
    // input stays visible.
    Plane nanPlane({kNaN, 0, 1}, 1.0f);
    EXPECT_TRUE(std::isnan(nanPlane.Normalized().d));
}

// Red is the highest byte and alpha the lowest. Channels are limited to 0..1 before they are
// scaled to 255 and rounded: 0.5 gives 127.5 and so 0x80, 0.998 gives 254.49 and so 0xFE. The
// limit has to come before the integer conversion, which is undefined in C++ for values out of
// range. NaN packs as 0, although Math::Clamp lets NaN through.
TEST(Colors, PackAndUnpack)
{
    struct Case
    {
        Color color;
        u32 packed;
    };
    const Case cases[] = {
        {{1, 0.5f, 0, 2}, 0xFF8000FFu},
        {{-1, kNaN, 1.0f, 0.0f}, 0x0000FF00u},
        {{1e30f, -1e30f, 0.002f, 0.998f}, 0xFF0001FEu},
        {{std::numeric_limits<f32>::infinity(), -std::numeric_limits<f32>::infinity(), 0, 1}, 0xFF0000FFu},
        {{}, 0x000000FFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.color.ToRGBA8(), c.packed) << std::hex << c.packed;

    Color unpacked = Color::FromRGBA8(0xFF8000FFu);
    EXPECT_TRUE(Color::Equals(unpacked, {1, 128.0f / 255.0f, 0, 1}));
    // Dividing by 255 and rounding back has to restore each byte, or repeated load and save would
    // drift.
    for (u32 v : {0u, 0x12345678u, 0xFFFFFFFFu, 0x80FF0001u})
        EXPECT_EQ(Color::FromRGBA8(v).ToRGBA8(), v);

    // Colour arithmetic neither clamps nor spares alpha; values above 1 survive until packing.
    EXPECT_TRUE(Color::Equals(Color::Add({1, 2, 3, 4}, {1, 1, 1, 1}), {2, 3, 4, 5}));
    EXPECT_TRUE(Color::Equals(Color::Mul({1, 2, 3, 4}, 0.5f), {0.5f, 1, 1.5f, 2}));
    EXPECT_FALSE(Color::Equals({kNaN, 0, 0, 1}, {kNaN, 0, 0, 1}));
}
