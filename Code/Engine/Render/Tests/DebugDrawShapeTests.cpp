// Debug-draw shapes: the number of vertices each shape adds, the list it lands in, and the few
// points whose position the renderer and its golden images rely on.
#include "Core/Math/Frustum.h"
#include "Render/Debug/DebugDrawList.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace rendertest
{
    using namespace render;
    using core::Float3;
    using core::Float4;

    namespace
    {
        const Float4 kWhite(1.0f, 1.0f, 1.0f, 1.0f);

        // Compares each component on its own, with an absolute tolerance of 1e-5, so a failure
        // names the axis. A NaN component also fails, since no difference to NaN counts as within
        // the tolerance.
        void ExpectNear(Float3 actual, Float3 expected)
        {
            EXPECT_NEAR(actual.x, expected.x, 1e-5f);
            EXPECT_NEAR(actual.y, expected.y, 1e-5f);
            EXPECT_NEAR(actual.z, expected.z, 1e-5f);
        }

        // One row of the table test. The three counts are whole lines and triangles, not vertices;
        // the loop turns them into vertex counts. A zero is a real expectation too: the shape must
        // leave that list alone.
        struct ShapeCase
        {
            const char* name;
            std::function<void(DebugDrawList&)> draw;
            usize lines;
            usize overlayLines;
            usize triangles;
        };
    } // namespace

    TEST(DebugDrawShapes, EachShapeAddsItsLinesAndTrianglesToItsList)
    {
        // The counts follow from the segment argument where there is one. A wire sphere of 12
        // segments gives 36 lines, 3 per segment; a cone of 6 gives 12, 2 per segment; a grid of 4
        // cells gives 2 x (4 + 1) = 10, because both directions need a closing line. Segment and
        // cell counts of zero or less must add nothing.
        const ShapeCase cases[] = {
            {"line overlay", [](DebugDrawList& l) { l.Line({}, {1, 0, 0}, kWhite, true); }, 0, 1, 0},
            {"overlay line", [](DebugDrawList& l) { l.OverlayLine({}, {1, 0, 0}, kWhite); }, 0, 1, 0},
            {"quad", [](DebugDrawList& l) { l.Quad({}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, kWhite); }, 0, 0, 2},
            {"ray", [](DebugDrawList& l) { l.Ray({}, {0, 2, 0}, kWhite); }, 1, 0, 0},
            {"arrow", [](DebugDrawList& l) { l.Arrow({}, {0, 0, 1}, 0.2f, kWhite); }, 5, 0, 0},
            {"cross", [](DebugDrawList& l) { l.Cross({}, 1.0f, kWhite); }, 3, 0, 0},
            {"axes", [](DebugDrawList& l) { l.Axes(core::Float4x4::Identity(), 1.0f); }, 3, 0, 0},
            {"circle 0 segments", [](DebugDrawList& l) { l.Circle({}, {1, 0, 0}, {0, 1, 0}, 1.0f, 0, kWhite); }, 0, 0, 0},
            {"circle -3 segments", [](DebugDrawList& l) { l.Circle({}, {1, 0, 0}, {0, 1, 0}, 1.0f, -3, kWhite); }, 0, 0, 0},
            {"overlay circle", [](DebugDrawList& l) { l.OverlayCircle({}, {1, 0, 0}, {0, 1, 0}, 1.0f, 5, kWhite); }, 0, 5, 0},
            {"wire circle", [](DebugDrawList& l) { l.WireCircle({}, 1.0f, {0, 1, 0}, 8, kWhite); }, 8, 0, 0},
            {"wire sphere 12", [](DebugDrawList& l) { l.WireSphere({}, 1.0f, 12, kWhite); }, 36, 0, 0},
            {"bounding sphere", [](DebugDrawList& l) { l.WireSphere(core::BoundingSphere({}, 1.0f), 4, kWhite); }, 12, 0, 0},
            {"overlay wire sphere", [](DebugDrawList& l) { l.OverlayWireSphere({}, 1.0f, 6, kWhite); }, 0, 18, 0},
            {"wire cylinder", [](DebugDrawList& l) { l.WireCylinder({}, 1.0f, 2.0f, 8, kWhite); }, 24, 0, 0},
            // The cylinder part (3 per segment) and two half circles of 4 lines over each pole.
            {"wire capsule", [](DebugDrawList& l) { l.WireCapsule({}, 0.5f, 3.0f, 8, kWhite); }, 24 + 16, 0, 0},
            {"wire cone", [](DebugDrawList& l) { l.WireCone({}, {0, 0, 1}, 2.0f, 0.5f, 6, kWhite); }, 12, 0, 0},
            {"wire box", [](DebugDrawList& l) { l.WireBox({}, {1, 1, 1}, kWhite); }, 12, 0, 0},
            {"wire box centred", [](DebugDrawList& l) { l.WireBoxCentered({}, {1, 1, 1}, kWhite, true); }, 0, 12, 0},
            {"wire box transformed",
             [](DebugDrawList& l) { l.WireBoxTransformed({}, {1, 1, 1}, core::Float4x4::Identity(), kWhite); }, 12, 0, 0},
            {"solid box", [](DebugDrawList& l) { l.SolidBox({}, {1, 1, 1}, kWhite); }, 0, 0, 12},
            {"solid box centred", [](DebugDrawList& l) { l.SolidBoxCentered({}, {1, 1, 1}, kWhite); }, 0, 0, 12},
            {"frustum", [](DebugDrawList& l) { l.Frustum(core::Float4x4::Identity(), kWhite); }, 12, 0, 0},
            {"grid 4", [](DebugDrawList& l) { l.Grid({}, 4.0f, 4, kWhite); }, 10, 0, 0},
            {"grid 0", [](DebugDrawList& l) { l.Grid({}, 4.0f, 0, kWhite); }, 0, 0, 0},
            {"grid -1", [](DebugDrawList& l) { l.Grid({}, 4.0f, -1, kWhite); }, 0, 0, 0},
        };
        for (const ShapeCase& c : cases)
        {
            SCOPED_TRACE(c.name);
            // A fresh list per row, because shapes append and the counts below are totals.
            DebugDrawList list;
            c.draw(list);
            EXPECT_EQ(list.Lines().Size(), c.lines * 2);
            EXPECT_EQ(list.OverlayLines().Size(), c.overlayLines * 2);
            EXPECT_EQ(list.Triangles().Size(), c.triangles * 3);
            // No row expects overlay triangles, so this catches a filled shape that lands in the
            // wrong list.
            EXPECT_TRUE(list.OverlayTriangles().IsEmpty());
        }
    }

    TEST(DebugDrawShapes, ArrowHeadUsesTheVerticalReferenceAndAZeroShaftEndsAtTheTip)
    {
        DebugDrawList list;
        // Vertical shaft: the side axis comes from (1, 0, 0), so side = dir x (1, 0, 0) = (0, 0, -1).
        list.Arrow({0, 0, 0}, {0, 2, 0}, 1.0f, kWhite);
        const auto& v = list.Lines();
        // Fatal on purpose: the lines below index up to v[5], which must not be read from a
        // shorter list.
        ASSERT_EQ(v.Size(), 10u);
        ExpectNear(v[2].position, {0, 2, 0});
        // The head starts at the tip (0, 2, 0) and goes back by the head size of 1 along the
        // shaft, to y = 1. It then moves sideways by half that size: 0.5 x (0, 0, -1) gives z =
        // -0.5, and the opposite side gives +0.5.
        ExpectNear(v[3].position, {0, 1, -0.5f});
        ExpectNear(v[5].position, {0, 1, 0.5f});

        DebugDrawList zero;
        // Start and end coincide, so there is no direction to normalise. All five lines are still
        // added, but each of their ten vertices must collapse onto the tip; a division by the zero
        // length would surface here as NaN.
        zero.Arrow({1, 1, 1}, {1, 1, 1}, 1.0f, kWhite);
        ASSERT_EQ(zero.Lines().Size(), 10u);
        for (const DebugVertex& vertex : zero.Lines())
            ExpectNear(vertex.position, {1, 1, 1});
    }

    TEST(DebugDrawShapes, PointsOfCircleCrossAxesBoxAndGrid)
    {
        DebugDrawList list;
        // The two axes have lengths 2 and 3 to show that only their direction counts. With radius
        // 2 the first point is 1 + 2 = 3 in x; an axis used at its own length would give 5.
        list.Circle({1, 0, 0}, {2, 0, 0}, {0, 0, 3}, 2.0f, 4, kWhite);
        const auto& c = list.Lines();
        ASSERT_EQ(c.Size(), 8u);
        ExpectNear(c[0].position, {3, 0, 0});
        ExpectNear(c[1].position, {1, 0, 2});
        // Four segments make eight vertices, and the end of the last line must meet the start of
        // the first.
        ExpectNear(c[7].position, {3, 0, 0});

        DebugDrawList axes;
        core::Float4x4 m = core::Float4x4::Identity();
        // Scales the x axis by 2 and moves the origin to x = 5. An axis length of 0.5 then ends at
        // 5 + 2 x 0.5 = 6, so the matrix scale applies to the drawn length.
        m.m[0] = 2.0f;
        m.m[12] = 5.0f;
        axes.Axes(m, 0.5f);
        ExpectNear(axes.Lines()[0].position, {5, 0, 0});
        ExpectNear(axes.Lines()[1].position, {6, 0, 0});
        EXPECT_EQ(axes.Lines()[0].color, PackColor(Float4(1, 0, 0, 1)));
        // Each axis adds two vertices, so index 4 is the start of the third line, the blue z axis.
        EXPECT_EQ(axes.Lines()[4].color, PackColor(Float4(0, 0, 1, 1)));

        // A transformed box divides by w: a matrix that doubles w halves every corner.
        DebugDrawList box;
        core::Float4x4 half = core::Float4x4::Identity();
        half.m[15] = 2.0f;
        box.WireBoxTransformed({0, 0, 0}, {2, 4, 6}, half, kWhite);
        // Collects the largest value per component. Starting from zero is enough because the box
        // runs from the origin into the positive octant; (2, 4, 6) divided by w = 2 must come out
        // as (1, 2, 3).
        Float3 far(0, 0, 0);
        for (const DebugVertex& vertex : box.Lines())
            far = Float3(vertex.position.x > far.x ? vertex.position.x : far.x, vertex.position.y > far.y ? vertex.position.y : far.y,
                         vertex.position.z > far.z ? vertex.position.z : far.z);
        ExpectNear(far, {1, 2, 3});

        // A capsule's height includes its caps: the poles lie at the centre plus and minus half of it.
        DebugDrawList capsule;
        // With height 4 the poles are at y = 2 and y = -2. If the caps of radius 1 were added on
        // top of the height, they would lie at 3 and -3.
        capsule.WireCapsule({0, 0, 0}, 1.0f, 4.0f, 8, kWhite);
        f32 top = -1e9f, bottom = 1e9f;
        for (const DebugVertex& vertex : capsule.Lines())
        {
            top = vertex.position.y > top ? vertex.position.y : top;
            bottom = vertex.position.y < bottom ? vertex.position.y : bottom;
        }
        EXPECT_NEAR(top, 2.0f, 1e-5f);
        EXPECT_NEAR(bottom, -2.0f, 1e-5f);

        // A normal steeper than 0.99 in y switches the reference axis; 0.95 keeps (0, 1, 0), so the
        // first point lies towards -z.
        DebugDrawList steep;
        // Normalising turns the y of 0.95 into about 0.954, still below 0.99. The cross product
        // (0, 1, 0) x normal points along -z, while (1, 0, 0) x normal points along +z, so the
        // sign of the first point tells which reference was used.
        steep.WireCircle({0, 0, 0}, 1.0f, Float3::Normalized(Float3(0.3f, 0.95f, 0.0f)), 4, kWhite);
        ExpectNear(steep.Lines()[0].position, {0, 0, -1});

        DebugDrawList grid;
        // A size of 2 reaches 1 to each side of the centre, and the grid stays at the centre's
        // height, y = 1. The first line runs along x at z = -1 and the second along z at x = -1.
        grid.Grid({0, 1, 0}, 2.0f, 2, kWhite);
        ExpectNear(grid.Lines()[0].position, {-1, 1, -1});
        ExpectNear(grid.Lines()[1].position, {1, 1, -1});
        ExpectNear(grid.Lines()[2].position, {-1, 1, -1});
        ExpectNear(grid.Lines()[3].position, {-1, 1, 1});
    }

    TEST(DebugDrawShapes, ScreenItemsKeepTheirKindOffsetsAndRightAlignment)
    {
        DebugDrawList list;
        list.ScreenText(1, 2, "", kWhite, 1.0f);
        list.ScreenTextRight(4, 2, "", kWhite, 1.0f);
        EXPECT_TRUE(list.ScreenItems().IsEmpty());
        EXPECT_FALSE(list.HasContent());

        list.ScreenText(1, 2, "ab", kWhite, 1.0f);
        list.ScreenTextRight(4, 2, "cde", kWhite, 2.0f);
        list.ScreenLine(0, 1, 2, 3, kWhite, 3.0f);
        const auto& items = list.ScreenItems();
        ASSERT_EQ(items.Size(), 3u);
        // All texts share one byte buffer, and each item refers to its part by offset and length.
        // "ab" takes bytes 0 and 1, so "cde" starts at 2.
        EXPECT_EQ(items[0].textOffset, 0u);
        EXPECT_EQ(items[1].textOffset, 2u);
        EXPECT_EQ(items[1].textLength, 3u);
        EXPECT_EQ(items[1].a, -5.0f);
        EXPECT_EQ(items[2].kind, 2);
        // A line item reuses the general fields: c holds the x of its second point and size its
        // thickness. It has no text, so its length must stay zero.
        EXPECT_EQ(items[2].c, 2.0f);
        EXPECT_EQ(items[2].size, 3.0f);
        EXPECT_EQ(items[2].textLength, 0u);
        // Built from pointer and size, so a terminator or padding byte stored between the texts
        // would make the comparison fail.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.TextBytes().Data()), list.TextBytes().Size()), "abcde");
    }
} // namespace rendertest
