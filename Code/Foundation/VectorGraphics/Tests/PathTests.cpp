/*
 * Checks the path pipeline from VGPath, which records commands and points, through Finish, which
 * produces a VGPathData, to the queries on that data: bounds, containment, length and flattening
 * into polylines. Finish leaves the builder usable, so a test can finish a path, extend it and
 * finish it again. The last tests cover the polylines themselves, whose convexity and number
 * decide whether a fill needs the stencil.
 */
#include "VectorGraphics/Path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace
{
    using namespace vg;

    TEST(VGPath, BuilderCases)
    {
        VGPath lineOnly;
        // A line with no subpath open starts one at the origin, so two commands are stored and the
        // first point is (0, 0).
        lineOnly.LineTo(5, 5);
        ASSERT_EQ(lineOnly.commands.Size(), 2u);
        EXPECT_EQ(lineOnly.commands[0], kMoveTo);
        EXPECT_EQ(lineOnly.commands[1], kLineTo);
        EXPECT_EQ(lineOnly.points[0].x, 0.0f);
        EXPECT_EQ(lineOnly.points[1].y, 5.0f);

        VGPath closes;
        // Close on an empty path is ignored, but a repeated Close after a subpath is recorded:
        // move, line, close, close makes 4. The LineTo that follows does not count as a new
        // subpath.
        closes.Close();
        EXPECT_EQ(closes.CommandCount(), 0u);
        closes.MoveTo(1, 1);
        closes.LineTo(2, 1);
        closes.Close();
        closes.Close();
        EXPECT_EQ(closes.CommandCount(), 4u);
        closes.LineTo(3, 3);
        EXPECT_EQ(closes.SubpathCount(), 1u);

        VGPath arc;
        arc.MoveTo(4, 4);
        // An arc that ends where it starts adds nothing. With a zero radius it becomes a straight
        // cubic instead, its control points lying on the two ends (x 4 and x 10).
        arc.ArcTo(5, 5, 0, false, true, 4, 4);
        EXPECT_EQ(arc.CommandCount(), 1u);
        EXPECT_EQ(arc.current.x, 4.0f);
        arc.ArcTo(0, 5, 0, false, true, 10, 4);
        ASSERT_EQ(arc.CommandCount(), 2u);
        EXPECT_EQ(arc.commands[1], kCubicTo);
        EXPECT_EQ(arc.points[1].x, 4.0f);
        EXPECT_EQ(arc.points[2].x, 10.0f);

        VGPath polygon;
        AddRegularPolygon(polygon, Float2(0, 0), 1.0f, 2);
        EXPECT_EQ(polygon.CommandCount(), 0u);
        AddRegularPolygon(polygon, Float2(0, 0), 1.0f, 4);
        // The first corner points straight up, towards negative y.
        EXPECT_NEAR(polygon.points[0].x, 0.0f, 1e-6f);
        EXPECT_NEAR(polygon.points[0].y, -1.0f, 1e-6f);

        VGPath pill;
        const f32 radii[4] = {50, 50, 50, 50};
        // Radii of 50 cannot fit a height of 20 and are cut to 10, so the outline starts at x 10
        // and the bounds stay 100 by 20.
        AddRoundedRect(pill, Rectangle(0, 0, 100, 20), radii);
        VGPathData data = pill.Finish();
        Rectangle bounds = data.Bounds();
        EXPECT_NEAR(bounds.width, 100.0f, 1e-4f);
        EXPECT_NEAR(bounds.height, 20.0f, 1e-4f);
        EXPECT_EQ(pill.points[0].x, 10.0f);
        pill.Reset();
        EXPECT_EQ(pill.CommandCount(), 0u);
        EXPECT_FALSE(pill.hasSubpath);
    }

    TEST(VGPath, IdentitiesOfFinishedPaths)
    {
        VGPath path;
        path.MoveTo(0, 0);
        VGPathData a = path.Finish();
        VGPathData copy(a);
        EXPECT_NE(copy.id, a.id);
        u64 id = a.id;
        // A move hands the id over and leaves the source with a different one, whereas a copy gets
        // an id of its own. Reading a.id after the move is deliberate.
        VGPathData moved(std::move(a));
        EXPECT_EQ(moved.id, id);
        EXPECT_NE(a.id, id);
        VGPathData assigned;
        u64 before = assigned.id;
        // Copy assignment gives the target a fresh id, neither its old one nor the source's, since
        // its contents have changed.
        assigned = moved;
        EXPECT_NE(assigned.id, before);
        EXPECT_NE(assigned.id, moved.id);
    }

    TEST(VGPath, ContainsFollowsTheWinding)
    {
        VGPath open;
        open.MoveTo(0, 0);
        open.LineTo(2, 0);
        open.LineTo(2, 2);
        VGPathData openData = open.Finish();
        open.Close();
        VGPathData closedData = open.Finish();
        struct Case
        {
            const VGPathData* path;
            Float2 point;
            u32 rule;
            bool inside;
        };
        // Contains does not add the missing edge of an open path. On a ray to the right, (0.5,
        // 1.5) meets only the side at x 2 and counts as inside; closing adds the diagonal at x
        // 1.5, which cancels it. Rule 7 is unknown and reports outside even where the winding is
        // 1.
        const Case cases[] = {
            {&openData, {0.5f, 1.5f}, 0, true},   {&openData, {0.5f, 1.5f}, 1, true},
            {&closedData, {0.5f, 1.5f}, 0, false}, {&closedData, {0.5f, 1.5f}, 1, false},
            {&closedData, {1.5f, 0.5f}, 0, true}, {&closedData, {1.5f, 0.5f}, 1, true},
            {&openData, {1.5f, 0.5f}, 1, true},   {&closedData, {1.5f, 0.5f}, 7, false},
            // Edges are half open: a point level with the lowest corner is outside.
            {&closedData, {1.9f, 2.0f}, 1, false}, {&closedData, {1.99f, 1.9f}, 1, true},
        };
        for (const Case& c : cases)
            EXPECT_EQ(c.path->Contains(c.point, c.rule), c.inside) << c.point.x << "," << c.point.y << " rule " << c.rule;

        // Two squares wound the same way: inside both is winding 2.
        VGPath nested;
        nested.MoveTo(0, 0), nested.LineTo(10, 0), nested.LineTo(10, 10), nested.LineTo(0, 10), nested.Close();
        nested.MoveTo(2, 2), nested.LineTo(8, 2), nested.LineTo(8, 8), nested.LineTo(2, 8), nested.Close();
        VGPathData twice = nested.Finish();
        // Rule 0 is even-odd, so winding 2 is outside; rule 1 is non-zero, so it is inside. The
        // point (1, 5) lies in the outer square alone, with winding 1.
        EXPECT_FALSE(twice.Contains(Float2(5, 5), 0));
        EXPECT_TRUE(twice.Contains(Float2(5, 5), 1));
        EXPECT_TRUE(twice.Contains(Float2(1, 5), 0));
    }

    TEST(VGPath, MeasuresAlongThePath)
    {
        VGPath square;
        square.MoveTo(0, 0);
        square.LineTo(1, 0);
        square.LineTo(1, 1);
        square.LineTo(0, 1);
        square.Close();
        VGPathData data = square.Finish();
        // The closing side is not measured: three sides of 1 give 3, not 4. Length 1.5 is
        // therefore halfway down the second side.
        EXPECT_FLOAT_EQ(data.Length(), 3.0f);
        Float2 p = data.PointAtLength(1.5f);
        EXPECT_FLOAT_EQ(p.x, 1.0f);
        EXPECT_FLOAT_EQ(p.y, 0.5f);
        Float2 t = data.TangentAtLength(1.5f);
        EXPECT_FLOAT_EQ(t.y, 1.0f);
        // Past the end the point stays on the last corner, but the tangent falls back to +x, not
        // the last side's direction, which is -x.
        EXPECT_EQ(data.PointAtLength(100.0f).y, 1.0f);
        EXPECT_EQ(data.TangentAtLength(100.0f).x, 1.0f);
        // A line shorter than the point tolerance points along x.
        VGPath dot;
        dot.MoveTo(3, 3);
        dot.LineTo(3, 3.00001f);
        Float2 along = dot.Finish().TangentAtLength(0.0f);
        EXPECT_EQ(along.x, 1.0f);
        EXPECT_EQ(along.y, 0.0f);
        VGPathData empty;
        EXPECT_EQ(empty.PointAtLength(1.0f).x, 0.0f);
        EXPECT_EQ(empty.Bounds().width, 0.0f);
    }

    TEST(VGPath, FlattenCases)
    {
        VGPath triangle;
        triangle.MoveTo(0, 0);
        triangle.LineTo(10, 0);
        triangle.LineTo(0, 10);
        triangle.LineTo(0, 0);
        triangle.Close();
        triangle.MoveTo(50, 50);
        core::Array<Polyline> out;
        // The last LineTo repeats the start, and the duplicate is dropped from the closed
        // polyline, leaving 3 points. The trailing MoveTo still gives a polyline of one point.
        triangle.Finish().Flatten(0.05f, out);
        ASSERT_EQ(out.Size(), 2u);
        EXPECT_EQ(out[0].points.Size(), 3u);
        EXPECT_TRUE(out[0].closed);
        EXPECT_EQ(out[1].points.Size(), 1u);
        EXPECT_FALSE(out[1].closed);
    }

    TEST(VGPath, FlattenSkipsCommandsWithPointsThatAreNotNumbers)
    {
        const f32 nan = std::numeric_limits<f32>::quiet_NaN();
        const f32 inf = std::numeric_limits<f32>::infinity();
        VGPath path;
        path.MoveTo(0, 0);
        path.CubicTo(nan, 0, 10, 10, 20, 0);
        path.LineTo(inf, 5);
        path.QuadTo(5, 5, 10, 0);
        // These coordinates are finite but enormous; subdividing to a tolerance of 0.05 must not
        // let the point count run away.
        path.CubicTo(1e30f, -1e30f, -1e30f, 1e30f, 30, 0);
        path.MoveTo(nan, nan);
        path.LineTo(1, 1);
        core::Array<Polyline> out;
        path.Finish().Flatten(0.05f, out);
        // The move to NaN opens no second polyline.
        ASSERT_EQ(out.Size(), 1u);
        EXPECT_LT(out[0].points.Size(), 1000u);
        for (const Float2& p : out[0].points)
        {
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        }
    }

    TEST(VGPath, ConvexityChecks)
    {
        auto make = [](const Float2* pts, usize n) {
            Polyline p;
            for (usize i = 0; i < n; ++i)
                p.points.PushBack(pts[i]);
            return p;
        };
        Float2 star[10];
        Float2 pentagram[5];
        for (i32 i = 0; i < 10; ++i)
        {
            f32 a = 2.0f * 3.14159265f * static_cast<f32>(i) / 10.0f;
            f32 r = i % 2 == 0 ? 10.0f : 4.0f;
            star[i] = Float2(r * std::cos(a), r * std::sin(a));
        }
        for (i32 i = 0; i < 5; ++i)
        {
            // Stepping by two visits the corners as 0, 2, 4, 1, 3. Each turn goes the same way, so
            // checking turn signs alone would call this convex; it is rejected because the outline
            // goes round twice.
            f32 a = 2.0f * 3.14159265f * static_cast<f32>((i * 2) % 5) / 5.0f;
            pentagram[i] = Float2(10.0f * std::cos(a), 10.0f * std::sin(a));
        }
        const Float2 square[5] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
        EXPECT_FALSE(make(star, 10).IsConvex());
        EXPECT_FALSE(make(pentagram, 5).IsConvex());
        // A repeated first point at the end does not spoil convexity.
        EXPECT_TRUE(make(square, 5).IsConvex());

        core::Array<Polyline> lists;
        lists.PushBack(make(square, 5));
        // One convex polyline fills directly. Two need the stencil even if each is convex, as does
        // a single concave one. Two points enclose no area and need none.
        EXPECT_FALSE(NeedsStencilFill(lists));
        lists.PushBack(make(square, 4));
        EXPECT_TRUE(NeedsStencilFill(lists));
        core::Array<Polyline> starOnly;
        starOnly.PushBack(make(star, 10));
        EXPECT_TRUE(NeedsStencilFill(starOnly));
        core::Array<Polyline> none;
        none.PushBack(make(square, 2));
        EXPECT_FALSE(NeedsStencilFill(none));
    }
} // namespace
