// The heightfield's grid queries, value conversions and raycasts.

#include "TerrainData/Heightfield.h"

#include "Core/Object.h"

#include <gtest/gtest.h>

#include <cmath>

using terrain::Heightfield;

namespace
{
    // Size counts samples per side, so there are size - 1 cells across the world extent. A new
    // field starts with raw height 0 everywhere and no holes, which several tests rely on.
    core::Ref<Heightfield> Field(i32 size, core::Float2 world, f32 minY, f32 maxY)
    {
        return core::MakeRef<Heightfield>(core::DefaultAllocator(), size, world, minY, maxY);
    }

    // 5 x 5 samples over 4 x 4 m, heights 0..100 m; every sample at raw `raw`.
    core::Ref<Heightfield> Flat(u16 raw)
    {
        core::Ref<Heightfield> field = Field(5, {4, 4}, 0.0f, 100.0f);
        for (i32 z = 0; z < 5; ++z)
            for (i32 x = 0; x < 5; ++x)
                field->SetRawHeight(x, z, raw);
        return field;
    }
} // namespace

TEST(Heightfield, EmptyFieldAnswersNeutralValues)
{
    core::Ref<Heightfield> field = core::MakeRef<Heightfield>(core::DefaultAllocator());
    EXPECT_TRUE(field->IsEmpty());
    EXPECT_FALSE(field->HasHoles());
    EXPECT_EQ(field->SampleHeight(1, 2), 0.0f);
    core::Float3 n = field->Normal(1, 2);
    EXPECT_EQ(n.x, 0.0f);
    EXPECT_EQ(n.y, 1.0f);
    EXPECT_EQ(n.z, 0.0f);
    f32 distance = -1;
    EXPECT_FALSE(field->Raycast({0, 10, 0}, {0, -1, 0}, distance));
    EXPECT_FALSE(field->RaycastIgnoringHoles({0, 10, 0}, {0, -1, 0}, distance));
    EXPECT_EQ(field->Revision(), 1u);
}

// The consecutive ids hold only while nothing else draws from the counter between the two
// constructions. Edits leave the revision alone, so code that changes samples or holes must call
// MarkChanged itself once it is done.
TEST(Heightfield, IdsAreConsecutiveAndRevisionAdvancesOnlyOnMarkChanged)
{
    core::Ref<Heightfield> a = Field(3, {1, 1}, 0, 1);
    core::Ref<Heightfield> b = Field(3, {1, 1}, 0, 1);
    EXPECT_EQ(b->Id(), a->Id() + 1);
    a->SetRawHeight(1, 1, 7);
    a->SetHole(1, 1, true);
    EXPECT_EQ(a->Revision(), 1u);
    a->MarkChanged();
    EXPECT_EQ(a->Revision(), 2u);
}

TEST(Heightfield, SamplingClampsToTheEdgesAndBlendsRawValues)
{
    // A range of 0 to 65535 makes one raw step equal one metre, so the expected heights can be
    // read straight as raw values.
    core::Ref<Heightfield> field = Field(5, {4, 4}, 0.0f, 65535.0f);
    for (i32 z = 0; z < 5; ++z)
        for (i32 x = 0; x < 5; ++x)
            field->SetRawHeight(x, z, static_cast<u16>(x * 1000 + z * 10));
    struct Case
    {
        const char* name;
        f32 x, z, expected;
    };
    // World x 0.5 is column 2.5, halfway between 2020 and 3020, hence 2520. Positions off the grid
    // take the edge value, and NaN has to be mapped to the first sample explicitly because no
    // ordered comparison with it is true.
    const Case cases[] = {
        {"grid point (2, 2)", 0.0f, 0.0f, 2020.0f},
        {"between columns 2 and 3", 0.5f, 0.0f, 2520.0f},
        {"far beyond +X is column 4", 1000.0f, 0.0f, 4020.0f},
        {"far beyond -Z is row 0", 0.0f, -1000.0f, 2000.0f},
        {"exactly on the last grid line", 2.0f, 2.0f, 4040.0f},
        {"no number is the first sample", NAN, NAN, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(field->SampleHeight(c.x, c.z), c.expected) << c.name;
    EXPECT_EQ(field->RawHeight(-5, 99), field->RawHeight(0, 4));
    // Column 99 clamps to 4 and row -3 to 0, giving index 0 * 5 + 4.
    EXPECT_EQ(field->SampleIndex(99, -3), 4u);
}

TEST(Heightfield, FlatFieldAtZeroIsMinYWithAnUpNormal)
{
    // The samples are left at raw 0, which must decode to minY exactly, without rounding error,
    // wherever the field is sampled.
    core::Ref<Heightfield> field = Field(5, {4, 4}, -3.0f, 10.0f);
    EXPECT_EQ(field->SampleHeight(0.3f, -1.7f), -3.0f);
    core::Float3 n = field->Normal(0.3f, -1.7f);
    EXPECT_EQ(n.x, 0.0f);
    EXPECT_EQ(n.y, 1.0f);
    EXPECT_EQ(n.z, 0.0f);
}

TEST(Heightfield, NormalOfAPlaneFallsAwayFromTheSlopeOnEachAxis)
{
    // 1 m spacing along X, 2 m along Z; 1 mm per raw step: the plane rises 1 m per metre of X
    // and 1.5 m per metre of Z, so its normal is (-1, 1, -1.5) normalised everywhere inside.
    core::Ref<Heightfield> field = Field(5, {4, 8}, 0.0f, 65.535f);
    // Each row adds 3000 steps of 1 mm over 2 m, which gives the slope of 1.5. The largest raw
    // value is 4000 + 12000 = 16000, so nothing wraps in the cast.
    for (i32 z = 0; z < 5; ++z)
        for (i32 x = 0; x < 5; ++x)
            field->SetRawHeight(x, z, static_cast<u16>(x * 1000 + z * 3000));
    struct Case
    {
        const char* name;
        f32 x, z;
    };
    const Case cases[] = {
        {"centre", 0.0f, 0.0f},
        {"between grid points", 0.25f, -1.5f},
    };
    // The length of (-1, 1, -1.5): the last term is 1.5 squared.
    const f32 length = std::sqrt(1.0f + 1.0f + 2.25f);
    for (const Case& c : cases)
    {
        core::Float3 n = field->Normal(c.x, c.z);
        EXPECT_NEAR(n.x, -1.0f / length, 1e-4f) << c.name;
        EXPECT_NEAR(n.y, 1.0f / length, 1e-4f) << c.name;
        EXPECT_NEAR(n.z, -1.5f / length, 1e-4f) << c.name;
    }
}

TEST(Heightfield, EncodeHeightClampsAndRoundsHalfAwayFromZero)
{
    core::Ref<Heightfield> field = Field(2, {1, 1}, 10.0f, 30.0f);
    // With maxY below minY a plain division would still give (20 - 30) / -20 = 0.5 and encode the
    // midpoint. The expected 0 shows that an inverted range is caught first.
    core::Ref<Heightfield> inverted = Field(2, {1, 1}, 30.0f, 10.0f);
    struct Case
    {
        const char* name;
        const Heightfield* field;
        f32 y;
        u16 expected;
    };
    // The midpoint is 0.5 * 65535 = 32767.5, which rounds up to 32768. NaN needs its own answer,
    // since converting it to an integer is undefined in C++.
    const Case cases[] = {
        {"midpoint", field.Get(), 20.0f, 32768},
        {"below minY", field.Get(), -100.0f, 0},
        {"above maxY", field.Get(), 100.0f, 65535},
        {"minY", field.Get(), 10.0f, 0},
        {"maxY", field.Get(), 30.0f, 65535},
        {"no number", field.Get(), NAN, 0},
        {"maxY below minY", inverted.Get(), 20.0f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.field->EncodeHeight(c.y), c.expected) << c.name;
    EXPECT_FLOAT_EQ(field->DecodeHeight(65535.0f), 30.0f);
}

TEST(Heightfield, HoleEditsKeepTheCount)
{
    core::Ref<Heightfield> field = Field(3, {2, 2}, 0, 1);
    // Clearing a sample that is no hole must not touch the count; it is unsigned and would wrap
    // below zero.
    field->SetHole(1, 1, false);
    EXPECT_EQ(field->HoleCount(), 0u);
    // Setting the same hole twice counts once, so the count follows changes of state and not
    // calls.
    field->SetHole(1, 1, true);
    field->SetHole(1, 1, true);
    EXPECT_EQ(field->HoleCount(), 1u);
    // Sample (1, 1) of a 3 wide field is index 1 * 3 + 1 = 4.
    EXPECT_EQ(field->Holes()[4], 0xFF);
    field->SetHole(1, 1, false);
    EXPECT_EQ(field->HoleCount(), 0u);

    // Two nonzero bytes of different value, at 1 and 6; both must be stored as 0xFF and counted.
    u8 holes[9] = {0, 1, 0, 0, 0, 0, 7, 0, 0};
    // The eight bytes passed still contain both holes, so a partial copy would show in the count
    // or in byte 1. A refused call leaves the field as it was.
    EXPECT_FALSE(field->SetHoles(core::Span<const u8>(holes, 8))); // one byte short
    EXPECT_EQ(field->HoleCount(), 0u);
    EXPECT_EQ(field->Holes()[1], 0);
    EXPECT_TRUE(field->SetHoles(core::Span<const u8>(holes, 9)));
    EXPECT_EQ(field->HoleCount(), 2u);
    EXPECT_EQ(field->Holes()[1], 0xFF);
    EXPECT_EQ(field->Holes()[6], 0xFF);
}

TEST(Heightfield, OneHoleCornerMakesAHoleCell)
{
    core::Ref<Heightfield> field = Field(4, {3, 3}, 0, 1);
    EXPECT_FALSE(field->IsHoleCell(0, 0));
    field->SetHole(1, 1, true);
    struct Case
    {
        i32 ix, iz;
        bool hole;
    };
    // A cell is named by its lowest corner, so sample (1, 1) belongs to the cells (0, 0), (1, 0),
    // (0, 1) and (1, 1). Cells (2, 2) and (2, 0) do not touch it.
    const Case cases[] = {{0, 0, true}, {1, 0, true}, {0, 1, true}, {1, 1, true}, {2, 2, false}, {2, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(field->IsHoleCell(c.ix, c.iz), c.hole) << c.ix << "," << c.iz;
    // Rectangles may run past the grid on either side. The first covers the hole; the second
    // starts beyond it.
    EXPECT_TRUE(field->AnyHoleIn(-10, -10, 1, 1));
    EXPECT_FALSE(field->AnyHoleIn(2, 2, 99, 99));
}

TEST(Heightfield, HeightRangeOfAnEmptyRectangleIsInverted)
{
    core::Ref<Heightfield> field = Field(3, {2, 2}, -5.0f, 5.0f);
    field->SetRawHeight(2, 2, 65535);
    f32 lo = 0;
    f32 hi = 0;
    // Columns 2 to 1 hold no samples, so the result is lo = maxY and hi = minY. An inverted pair
    // like this changes nothing when it is merged with another range by min and max.
    field->HeightRange(2, 0, 1, 2, lo, hi);
    EXPECT_EQ(lo, 5.0f);
    EXPECT_EQ(hi, -5.0f);
    field->HeightRange(0, 0, 2, 2, lo, hi);
    EXPECT_EQ(lo, -5.0f);
    EXPECT_EQ(hi, 5.0f);
    field->HeightRange(5, 5, 9, 9, lo, hi); // beyond the grid: the clamped edge sample
    EXPECT_EQ(lo, 5.0f);
    EXPECT_EQ(hi, 5.0f);
    // Still empty when both ends lie beyond the grid and clamp onto the same edge sample.
    field->HeightRange(9, 2, 5, 2, lo, hi);
    // Emptiness has to be decided from the rectangle as given. After clamping, columns 9 and 5 are
    // both 2, and the range would wrongly come out as 5 to 5.
    EXPECT_EQ(lo, 5.0f);
    EXPECT_EQ(hi, -5.0f);
}

TEST(Heightfield, RaycastCases)
{
    // Flat at 50 m; the centre sample is a hole, so its four cells are hole cells.
    core::Ref<Heightfield> field = Flat(32768);
    field->SetHole(2, 2, true);
    // Raw 32768 decodes to slightly more than 50, so the expected distances are derived from the
    // sampled surface. The point lies on the hole itself: SampleHeight gives the height there
    // regardless.
    f32 surface = field->SampleHeight(0, 0);
    struct Case
    {
        const char* name;
        core::Float3 origin, direction;
        bool honour;
        bool hits;
        f32 distance;
    };
    // (-1.5, -1.5) falls in the solid cell (0, 0) and (0.2, 0.2) in the hole cell (2, 2). An
    // origin inside the ground hits at distance 0 whatever the direction. Distances are in metres
    // along the ray, so a direction of length 8 gives the same result as a unit one.
    const Case cases[] = {
        {"vertical over solid ground", {-1.5f, 90, -1.5f}, {0, -1, 0}, true, true, 90 - surface},
        {"vertical over a hole, honoured", {0.2f, 90, 0.2f}, {0, -1, 0}, true, false, 0},
        {"vertical over a hole, ignored", {0.2f, 90, 0.2f}, {0, -1, 0}, false, true, 90 - surface},
        {"origin under the surface", {-1.5f, 20, -1.5f}, {1, 0, 0}, true, true, 0},
        {"origin under the surface, holes ignored", {0.2f, 20, 0.2f}, {0, 1, 0}, false, true, 0},
        // Under a hole cell the ray is not inside the ground: it rises through the hole unhit.
        {"origin under the surface over a hole, honoured", {0.2f, 20, 0.2f}, {0, 1, 0}, true, false, 0},
        {"unnormalised direction", {-1.5f, 90, -1.5f}, {0, -8, 0}, true, true, 90 - surface},
        {"pointing away from the box", {-1.5f, 200, -1.5f}, {0, 1, 0}, true, false, 0},
        {"vertical beyond the +X edge", {3, 90, 0}, {0, -1, 0}, true, false, 0},
        {"vertical beyond the -Z edge", {0, 90, -3}, {0, -1, 0}, false, false, 0},
        {"zero direction outside the box", {-1.5f, 200, -1.5f}, {0, 0, 0}, true, false, 0},
        {"zero direction above the surface", {-1.5f, 90, -1.5f}, {0, 0, 0}, true, false, 0},
        {"tiny direction above the surface", {-1.5f, 90, -1.5f}, {1e-7f, 0, 0}, true, false, 0},
        {"no-number origin", {NAN, 90, 0}, {0, -1, 0}, true, false, 0},
        {"infinite direction", {0, 90, 0}, {0, -INFINITY, 0}, true, false, 0},
    };
    for (const Case& c : cases)
    {
        f32 distance = -1;
        bool hit = c.honour ? field->Raycast(c.origin, c.direction, distance)
                            : field->RaycastIgnoringHoles(c.origin, c.direction, distance);
        EXPECT_EQ(hit, c.hits) << c.name;
        // The distance is compared only for an expected hit; a wrong hit or miss has already
        // failed above.
        if (hit && c.hits)
        {
            EXPECT_NEAR(distance, c.distance, 0.01f) << c.name;
        }
    }
}

TEST(Heightfield, MarchStepsAreBoundedByTheBoxDiagonal)
{
    // A ray along the box just above a flat field marches its whole length without a hit.
    core::Ref<Heightfield> field = Flat(0);
    struct Case
    {
        const char* name;
        core::Float3 origin, direction;
    };
    const Case cases[] = {
        {"along X", {-2, 50, 0}, {1, 0, 0}},
        {"diagonal down", {-2, 100, -2}, {1, -0.1f, 1}},
        {"vertical", {0, 100, 0}, {0, 1e-3f, 0}},
    };
    f64 spacing = 4.0 / 4.0;
    for (const Case& c : cases)
    {
        f32 distance = 0;
        field->Raycast(c.origin, c.direction, distance);
        core::Float3 d = core::Float3::Normalized(c.direction);
        // The larger of the horizontal and vertical parts of the unit direction sets the step, so
        // a single step moves at most half a cell either way. Along X that is m = 1 and a step of
        // 0.5 m; the diagonal is about 100.16 m, so at most 203 steps are allowed.
        f64 m = std::max(static_cast<f64>(std::sqrt(d.x * d.x + d.z * d.z)), std::fabs(static_cast<f64>(d.y)));
        f64 step = spacing * 0.5 / m;
        f64 diagonal = std::sqrt(4.0 * 4.0 + 100.0 * 100.0 + 4.0 * 4.0);
        // The step count belongs to the last raycast and is not tied to a field, so it has to be
        // read before another ray is cast.
        EXPECT_LE(static_cast<f64>(Heightfield::LastMarchSteps()), std::ceil(diagonal / step) + 2) << c.name;
    }
    // A zero direction never marches.
    f32 distance = 0;
    // The early return must also reset the count, or the figure of the previous ray would remain.
    EXPECT_FALSE(field->Raycast({0, 50, 0}, {0, 0, 0}, distance));
    EXPECT_EQ(Heightfield::LastMarchSteps(), 0u);

    // A box far taller than its sample spacing stays within the hard cap.
    core::Ref<Heightfield> tall = Field(65, {1, 1}, -1e30f, 1e30f);
    // The samples are 1/64 m apart, and the ray has about 9e29 m of box above it. Half-cell steps
    // alone would number more than 1e32, so only the cap ends the march. The surface lies at minY,
    // far below, so there is no hit.
    EXPECT_FALSE(tall->Raycast({0, 1e29f, 0}, {0, 1, 0}, distance));
    EXPECT_LE(Heightfield::LastMarchSteps(), Heightfield::kMaxMarchSteps);
}
