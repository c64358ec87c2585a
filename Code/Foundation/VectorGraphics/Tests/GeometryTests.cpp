/*
 * Checks the geometry code with hand-counted shapes, random polygons and one very large outline.
 * Curves and arcs are judged by the points they write. Triangulations are judged by triangle
 * count, winding and summed area, and fills by vertex and index counts or by whether sample points
 * are covered. The helpers at file scope build the input or measure the output; the random
 * polygons come from a fixed seed, so a failing round can be repeated.
 */
#include "VectorGraphics/Geometry.h"
#include "VectorGraphics/Paint.h"

#include "Core/Math/RandomGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
    using namespace vg;

    f32 TriangleArea(Float2 a, Float2 b, Float2 c)
    {
        // The area is signed: (0, 0), (1, 0), (0, 1) gives 0.5, and swapping the last two points
        // gives -0.5. The tests use the sign to check winding.
        return 0.5f * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
    }

    TEST(VGCurves, QuarterCircleFlattensByTolerance)
    {
        // 0.5522848 times the radius is the usual control point distance with which one cubic
        // approximates a quarter circle, here of radius 100.
        const f32 k = 0.5522848f * 100.0f;
        struct Case
        {
            f32 tolerance;
            usize points;
        };
        // The counts are 32 and 16 segments plus the start point. At radius 100, 16 equal segments
        // stray about 0.12 from the arc, which fits 0.25 but not 0.05; 32 segments stray about
        // 0.03.
        const Case cases[] = {{0.05f, 33}, {0.25f, 17}};
        for (const Case& c : cases)
        {
            core::Array<Float2> out;
            FlattenCubic(Float2(100, 0), Float2(100, k), Float2(k, 100), Float2(0, 100), c.tolerance, out);
            EXPECT_EQ(out.Size(), c.points) << c.tolerance;
        }
        core::Array<Float2> straight;
        FlattenCubic(Float2(0, 0), Float2(3, 0), Float2(6, 0), Float2(10, 0), 0.05f, straight);
        // The control points lie on the chord, so there is nothing to subdivide and just the two
        // end points are written.
        EXPECT_EQ(straight.Size(), 2u);
        // A cubic that ends where it starts (a loop) has no chord: its control points are measured
        // from the start, and it is subdivided.
        core::Array<Float2> loop;
        FlattenCubic(Float2(0, 0), Float2(100, 0), Float2(100, 100), Float2(0, 0), 0.05f, loop);
        EXPECT_GT(loop.Size(), 16u);
        // Four equal points have no direction, yet the tangent must not be a zero vector: it falls
        // back to x = 1.
        EXPECT_EQ(CubicTangent(Float2(1, 1), Float2(1, 1), Float2(1, 1), Float2(1, 1), 0.5f).x, 1.0f);
    }

    TEST(VGCurves, ArcsSplitIntoQuarterTurns)
    {
        struct Case
        {
            f32 degrees;
            usize cubics;
        };
        // 90 degrees has to stay a single cubic even though its end point comes from rounded sines
        // and cosines, while 91 already needs two.
        const Case cases[] = {{180.0f, 2}, {91.0f, 2}, {90.0f, 1}};
        for (const Case& c : cases)
        {
            f32 a = c.degrees * 3.14159265f / 180.0f;
            Float2 start(10, 0);
            Float2 end(10 * std::cos(a), 10 * std::sin(a));
            core::Array<Float2> out;
            ArcToCubics(start, 10, 10, 0, c.degrees > 180.0f, true, end, out);
            // A cubic adds three points, two controls and an end; the start point is not written.
            EXPECT_EQ(out.Size(), 3 * c.cubics) << c.degrees;
            EXPECT_NEAR(out.Back().x, end.x, 1e-3f);
            EXPECT_NEAR(out.Back().y, end.y, 1e-3f);
        }
        core::Array<Float2> none;
        ArcToCubics(Float2(1, 1), 5, 5, 0, false, true, Float2(1, 1), none);
        // An arc that ends where it starts draws nothing, whatever its radii.
        EXPECT_TRUE(none.IsEmpty());
        core::Array<Float2> small;
        // Radius 1 cannot span a chord of 10, so the radii grow to 5. The result is a half turn of
        // two cubics, and the first ends at the top or bottom of the arc, 5 from the chord.
        ArcToCubics(Float2(0, 0), 1, 1, 0, false, true, Float2(10, 0), small);
        EXPECT_EQ(small.Size(), 6u); // scaled to a half ellipse
        EXPECT_NEAR(small[2].x, 5.0f, 1e-3f);
        EXPECT_NEAR(std::fabs(small[2].y), 5.0f, 1e-3f);
        EXPECT_NEAR(small.Back().x, 10.0f, 1e-3f);
        // A chord of one radius spans 60 degrees: the small arc is one cubic, the large one 300
        // degrees in four, each leaving its start towards the side its sweep gives.
        struct Flags
        {
            bool largeArc;
            bool sweep;
            usize points;
            f32 side;
        };
        const Flags flags[] = {{false, false, 3, 1.0f}, {false, true, 3, -1.0f}, {true, false, 12, 1.0f}, {true, true, 12, -1.0f}};
        for (const Flags& f : flags)
        {
            core::Array<Float2> arc;
            ArcToCubics(Float2(0, 0), 10, 10, 0, f.largeArc, f.sweep, Float2(10, 0), arc);
            ASSERT_EQ(arc.Size(), f.points) << f.largeArc << f.sweep;
            // As the start is left out, arc[0] is the first control point. The sign of its y tells
            // to which side of the chord the arc sets off.
            EXPECT_GT(arc[0].y * f.side, 0.0f) << f.largeArc << f.sweep;
        }
    }

    TEST(VGTriangulate, SmallContours)
    {
        core::Array<u32> indices;
        const Float2 clockwise[3] = {{0, 0}, {0, 1}, {1, 0}};
        Triangulate(core::Span<const Float2>(clockwise, 3), 0, indices, 10);
        ASSERT_EQ(indices.Size(), 3u);
        // The input winds the negative way, so the triangle comes out as 0, 2, 1 to make its area
        // positive. The base index 10 is added to each: 10, 12, 11.
        EXPECT_EQ(indices[0], 10u);
        EXPECT_EQ(indices[1], 12u);
        EXPECT_EQ(indices[2], 11u);

        const Float2 lShape[6] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
        core::Array<u32> l;
        Triangulate(core::Span<const Float2>(lShape, 6), 0, l, 0);
        // Six points give 6 - 2 = 4 triangles, which is 12 indices.
        ASSERT_EQ(l.Size(), 12u);
        f32 area = 0.0f;
        for (usize t = 0; t < l.Size(); t += 3)
        {
            Float2 a = lShape[l[t]], b = lShape[l[t + 1]], c = lShape[l[t + 2]];
            f32 ta = TriangleArea(a, b, c);
            EXPECT_GT(ta, 0.0f);
            area += ta;
            Float2 centroid((a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3);
            // The missing corner is where x and y both exceed 1; a triangle centred there would
            // fill the notch.
            EXPECT_FALSE(centroid.x > 1.0f && centroid.y > 1.0f) << "covers the notch";
        }
        // The 2 x 2 square without its 1 x 1 notch has area 3. With positive triangles, an overlap
        // or a gap would shift this sum.
        EXPECT_FLOAT_EQ(area, 3.0f);

        const Float2 bowTie[4] = {{0, 0}, {2, 2}, {2, 0}, {0, 2}};
        core::Array<u32> bow;
        Triangulate(core::Span<const Float2>(bowTie, 4), 0, bow, 0);
        // The outline crosses itself, so no proper triangulation exists, but the count of n - 2
        // triangles is still met.
        EXPECT_EQ(bow.Size(), 6u);

        const Float2 line[4] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
        // Points on one line never turn, and zero turns count as convex.
        EXPECT_TRUE(IsConvex(core::Span<const Float2>(line, 4)));
    }

    // A star-shaped simple polygon: sorted angles with random radii.
    std::vector<Float2> RandomPolygon(core::RandomGenerator& random, Float2 centre, f32 minRadius, f32 maxRadius,
                                      i32 count, bool clockwise)
    {
        std::vector<Float2> points;
        for (i32 i = 0; i < count; ++i)
        {
            // The jitter is below a third of a step, so the angles keep rising and the outline
            // cannot cross itself. Even with three points, neighbours are at most 1.3 / 3 of a
            // turn apart, about 156 degrees, which keeps the centre inside.
            f32 a = 2.0f * 3.14159265f * (static_cast<f32>(i) + 0.3f * random.NextFloat()) / static_cast<f32>(count);
            // Negating the angle walks the circle the other way, which flips the sign of the area.
            if (clockwise)
                a = -a;
            f32 r = minRadius + (maxRadius - minRadius) * random.NextFloat();
            points.push_back(Float2(centre.x + r * std::cos(a), centre.y + r * std::sin(a)));
        }
        return points;
    }

    bool SegmentsCross(Float2 a, Float2 b, Float2 c, Float2 d)
    {
        f32 d1 = Orient(c, d, a), d2 = Orient(c, d, b), d3 = Orient(a, b, c), d4 = Orient(a, b, d);
        // The segments cross when the ends of each lie on different sides of the other. An
        // orientation of exactly zero is grouped with the negative side.
        return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0));
    }

    // The bridge (no visibility check) from the hole's rightmost point to the nearest outer point
    // crosses an edge of either contour: such input is outside what the bridge promises.
    bool BridgeCrosses(const std::vector<Float2>& outer, const std::vector<Float2>& hole)
    {
        usize h = 0;
        // The strict comparison keeps the first of several equally far points. This choice and the
        // nearest point below must match those of the bridge in TriangulateWithHoles, or the wrong
        // segment would be tested.
        for (usize i = 1; i < hole.size(); ++i)
            if (hole[i].x > hole[h].x)
                h = i;
        usize o = 0;
        auto d2 = [](Float2 a, Float2 b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); };
        for (usize i = 1; i < outer.size(); ++i)
            if (d2(outer[i], hole[h]) < d2(outer[o], hole[h]))
                o = i;
        for (const std::vector<Float2>* contour : {&outer, &hole})
        {
            usize n = contour->size();
            for (usize i = 0; i < n; ++i)
            {
                Float2 a = (*contour)[i], b = (*contour)[(i + 1) % n];
                // Edges that meet the bridge at one of its own end points touch it by construction
                // and are left out. Comparing the pointers tells the two contours apart.
                if ((contour == &outer && (i == o || (i + 1) % n == o)) || (contour == &hole && (i == h || (i + 1) % n == h)))
                    continue;
                if (SegmentsCross(hole[h], outer[o], a, b))
                    return true;
            }
        }
        return false;
    }

    TEST(VGTriangulate, RandomSimplePolygonsCoverTheirArea)
    {
        core::RandomGenerator random;
        random.Seed(1234, 1);
        for (i32 round = 0; round < 200; ++round)
        {
            // Gives 3 to 62 points for random values from 0 up to but not including 1.
            i32 count = 3 + static_cast<i32>(random.NextFloat() * 60.0f);
            bool clockwise = round % 2 == 1;
            std::vector<Float2> outer = RandomPolygon(random, Float2(0, 0), 20.0f, 100.0f, count, clockwise);
            core::Span<const Float2> span(outer.data(), outer.size());
            core::Array<u32> indices;
            Triangulate(span, 1, indices, 0);
            ASSERT_EQ(indices.Size(), 3 * (outer.size() - 2)) << round;
            f32 sum = 0.0f;
            for (usize t = 0; t < indices.Size(); t += 3)
            {
                f32 area = TriangleArea(outer[indices[t]], outer[indices[t + 1]], outer[indices[t + 2]]);
                // Long thin triangles may round to slightly below zero, hence the small allowance;
                // a truly flipped triangle would fall well under it.
                EXPECT_GE(area, -1e-3f) << round;
                sum += area;
            }
            // The tolerance is a thousandth of the area, because rounding grows with the size of
            // the polygon.
            EXPECT_NEAR(sum, std::fabs(SignedArea(span)), 1e-3f * std::fabs(SignedArea(span))) << round;

            // An outline with a hole wound the other way. The bridge has no visibility check, so the
            // outline is kept wide enough that the bridge to its nearest point stays inside.
            outer = RandomPolygon(random, Float2(0, 0), 60.0f, 100.0f, count, clockwise);
            // The assignment above replaced the points of `outer`, so the span has to be taken
            // again before use.
            span = core::Span<const Float2>(outer.data(), outer.size());
            std::vector<Float2> hole = RandomPolygon(random, Float2(0, 0), 5.0f, 15.0f, 3 + round % 9, !clockwise);
            core::Span<const Float2> holeSpan(hole.data(), hole.size());
            // Both outlines are drawn from the generator before this check, so skipping a round
            // does not change the polygons of later rounds.
            if (BridgeCrosses(outer, hole))
                continue;
            core::Array<Float2> points;
            core::Array<u32> holed;
            TriangulateWithHoles(span, core::Span<const core::Span<const Float2>>(&holeSpan, 1), 1, holed, points);
            f32 holedSum = 0.0f;
            for (usize t = 0; t < holed.Size(); t += 3)
            {
                // The indices refer to `points`, the merged outline with the bridge points
                // repeated, and not to `outer`.
                f32 area = TriangleArea(points[holed[t]], points[holed[t + 1]], points[holed[t + 2]]);
                EXPECT_GE(area, -1e-3f) << round;
                holedSum += area;
            }
            f32 expected = std::fabs(SignedArea(span)) - std::fabs(SignedArea(holeSpan));
            EXPECT_NEAR(holedSum, expected, 1e-3f * expected) << round;
        }
    }

    TEST(VGTriangulate, HolesWithEqualMaxXKeepTheirOrder)
    {
        const Float2 outer[4] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
        const Float2 holeA[3] = {{2, 2}, {4, 2}, {3, 4}};
        const Float2 holeB[3] = {{2, 6}, {4, 6}, {3, 8}};
        core::Span<const Float2> holes[2] = {core::Span<const Float2>(holeA, 3), core::Span<const Float2>(holeB, 3)};
        core::Array<Float2> points;
        core::Array<u32> indices;
        TriangulateWithHoles(core::Span<const Float2>(outer, 4), core::Span<const core::Span<const Float2>>(holes, 2), 0,
                             indices, points);
        // Four outer points, and for each hole its three points plus two repeated ones where the
        // bridge goes in and comes back: 4 + 2 * 5 = 14.
        EXPECT_EQ(points.Size(), 4u + 2u * 5u);
        // The first hole was bridged first, so the second sits before it in the outline.
        usize a = 0, b = 0;
        for (usize i = 0; i < points.Size(); ++i)
        {
            // y = 2 occurs just in the first hole and y = 6 just in the second. Zero doubles as
            // "not found yet", which works as long as no hole point has index 0.
            if (points[i].y == 2.0f && a == 0)
                a = i;
            if (points[i].y == 6.0f && b == 0)
                b = i;
        }
        // Also fails when neither hole was found, since both would still be 0.
        EXPECT_NE(a, b);
        // Bridged first, the first hole starts the merged outline's holes.
        EXPECT_LT(a, b);
    }

    VGPathData Square(f32 x, f32 y, f32 size, bool clockwise = false)
    {
        VGPath path;
        path.MoveTo(x, y);
        if (clockwise)
        {
            path.LineTo(x, y + size);
            path.LineTo(x + size, y + size);
            path.LineTo(x + size, y);
        }
        else
        {
            path.LineTo(x + size, y);
            path.LineTo(x + size, y + size);
            path.LineTo(x, y + size);
        }
        // Repeats the start point before closing. The fill has to drop the duplicate, or a square
        // would count five points instead of four.
        path.LineTo(x, y);
        path.Close();
        return path.Finish();
    }

    TEST(VGFill, CountsOfSimpleFills)
    {
        struct Case
        {
            bool twoSquares;
            bool antialias;
            usize vertices;
            usize indices;
        };
        // With antialiasing a square has an inner and an outer ring of 4 vertices, and 6 interior
        // indices plus 6 for each of 4 edges: 8 and 30. Without it, 4 and 6 remain. Two separate
        // squares double these numbers.
        const Case cases[] = {{false, true, 8, 30}, {false, false, 4, 6}, {true, true, 16, 60}, {true, false, 8, 12}};
        for (const Case& c : cases)
        {
            core::Array<VGVertex> vertices;
            core::Array<u32> indices;
            VGPathData data = Square(0, 0, 10);
            if (c.twoSquares)
            {
                VGPath both;
                both.MoveTo(0, 0), both.LineTo(10, 0), both.LineTo(10, 10), both.LineTo(0, 10), both.Close();
                both.MoveTo(20, 0), both.LineTo(30, 0), both.LineTo(30, 10), both.LineTo(20, 10), both.Close();
                data = both.Finish();
            }
            TessellateFill(data, 0, Color(1, 0, 0, 1), c.antialias, vertices, indices, 0.05f, 0.75f);
            EXPECT_EQ(vertices.Size(), c.vertices);
            EXPECT_EQ(indices.Size(), c.indices);
        }
        VGPath line;
        line.MoveTo(0, 0);
        line.LineTo(5, 5);
        core::Array<VGVertex> vertices;
        core::Array<u32> indices;
        TessellateFill(line.Finish(), 0, Color(), true, vertices, indices, 0.05f, 0.75f);
        // Two points enclose no area, so nothing is written, not even a fringe. The arrays are
        // still empty for the next fill.
        EXPECT_TRUE(vertices.IsEmpty());
        // An unclosed outline that comes back to its start fills as a triangle of three points.
        VGPath back;
        back.MoveTo(0, 0), back.LineTo(10, 0), back.LineTo(0, 10), back.LineTo(0, 0);
        TessellateFill(back.Finish(), 0, Color(1, 0, 0, 1), true, vertices, indices, 0.05f, 0.75f);
        // The returning fourth point is dropped, leaving 3 points in two rings, and 3 interior
        // indices plus 3 edges of 6.
        EXPECT_EQ(vertices.Size(), 6u);
        EXPECT_EQ(indices.Size(), 3u + 18u);
        // A clip-mask fill is one batch that samples no image, numbered by the counter.
        MaskCounter counter;
        core::Array<VGBatch> batches;
        // Cleared so that the counts below belong to the mask alone.
        vertices.Clear();
        indices.Clear();
        AppendMaskPath(counter, Square(0, 0, 10), 1, vertices, indices, batches, 0.05f);
        ASSERT_EQ(batches.Size(), 1u);
        EXPECT_EQ(batches[0].textureSlot, 0xFFFFFFFFu);
        EXPECT_EQ(batches[0].batchValue, counter.counter);
        EXPECT_EQ(batches[0].clipMode, 2u);
        EXPECT_EQ(batches[0].count, 6u);
        // Four vertices and six indices show that the mask is filled without a fringe.
        EXPECT_EQ(vertices.Size(), 4u);
    }

    TEST(VGFill, FringeNormals)
    {
        const Float2 square[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
        const Float2 clockwise[4] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
        core::Array<Float2> a, b;
        ComputeFringeNormals(core::Span<const Float2>(square, 4), a);
        ComputeFringeNormals(core::Span<const Float2>(clockwise, 4), b);
        // At a right angle the normal is stretched so that both edges move out by one unit: (-1,
        // -1), with length 1.41421.
        EXPECT_NEAR(std::sqrt(a[0].x * a[0].x + a[0].y * a[0].y), 1.41421f, 1e-4f);
        EXPECT_NEAR(a[0].x, -1.0f, 1e-5f); // points away from the square
        // The same corner reached with the opposite winding must still point outwards.
        EXPECT_NEAR(b[0].x, -1.0f, 1e-5f);
        // The tip at (100, 1) is so sharp that a full miter would be about 100 long. Lengths are
        // capped at 3, and the tip itself falls back to 1.
        const Float2 spike[3] = {{0, 0}, {100, 1}, {0, 2}};
        core::Array<Float2> s;
        ComputeFringeNormals(core::Span<const Float2>(spike, 3), s);
        for (const Float2& n : s)
            EXPECT_LE(std::sqrt(n.x * n.x + n.y * n.y), 3.0f + 1e-5f);
        EXPECT_NEAR(std::sqrt(s[1].x * s[1].x + s[1].y * s[1].y), 1.0f, 1e-4f);
    }

    TEST(VGFill, PaintFills)
    {
        LinearGradientPaint paint(Float2(0, 0), Float2(10, 0));
        // x = -2 on a gradient from 0 to 10 is position -0.2. It clamps to 0 and lands on the
        // centre of the first of 256 texels, so filtering does not reach past the ramp's edge.
        EXPECT_FLOAT_EQ(PaintCoords(1, paint, Float2(-2, 0), Rectangle()).x, 0.5f / 256.0f);
        EXPECT_FLOAT_EQ(PaintCoords(1, paint, Float2(13, 0), Rectangle()).x, 255.5f / 256.0f);
        paint.spread = 1;
        // With spread 1 the position is passed on unclamped: 13 / 10 = 1.3.
        EXPECT_FLOAT_EQ(PaintCoords(1, paint, Float2(13, 0), Rectangle()).x, 1.3f);

        SolidPaint solid(Color(0.5f, 0.25f, 1, 1));
        core::Array<VGVertex> a, b;
        core::Array<u32> ia, ib;
        TessellateFill(Square(0, 0, 10), 0, solid.color, true, a, ia, 0.05f, 0.75f);
        TessellateFillPaint(Square(0, 0, 10), 0, solid, true, b, ib, 0.05f, 0.75f, 0);
        ASSERT_EQ(a.Size(), b.Size());
        // A solid paint has to write the same vertex bytes as the plain colour fill.
        EXPECT_EQ(std::memcmp(a.Data(), b.Data(), a.Size() * sizeof(VGVertex)), 0);
        EXPECT_EQ(ia.Size(), ib.Size());
    }

    // Inside fraction of a point under the triangles written: 1 when some interior triangle covers it.
    bool Covered(const core::Array<VGVertex>& vertices, const core::Array<u32>& indices, Float2 p)
    {
        for (usize t = 0; t < indices.Size(); t += 3)
        {
            const VGVertex& a = vertices[indices[t]];
            const VGVertex& b = vertices[indices[t + 1]];
            const VGVertex& c = vertices[indices[t + 2]];
            // An effect value below 1 marks the outer edge of the fringe; triangles that use such
            // a vertex are not interior.
            if (a.effect[0] < 1.0f || b.effect[0] < 1.0f || c.effect[0] < 1.0f)
                continue;
            // Triangles with almost no area are ignored, because a point on their line could pass
            // the inside test without being filled.
            if (PointInTriangle(p, a.position, b.position, c.position) &&
                std::fabs(TriangleArea(a.position, b.position, c.position)) > 1e-6f)
                return true;
        }
        return false;
    }

    TEST(VGFill, NestedContoursLeaveTheirHolesOpen)
    {
        struct Case
        {
            bool innerClockwise;
            u32 rule;
            bool centreFilled;
        };
        // Even-odd opens the hole either way; non-zero only when the inner contour turns the other way.
        const Case cases[] = {{false, 0, false}, {true, 0, false}, {true, 1, false}, {false, 1, true}};
        for (const Case& c : cases)
        {
            for (bool antialias : {false, true})
            {
                VGPath path;
                path.MoveTo(0, 0), path.LineTo(30, 0), path.LineTo(30, 30), path.LineTo(0, 30), path.Close();
                if (c.innerClockwise)
                    path.MoveTo(10, 10), path.LineTo(10, 20), path.LineTo(20, 20), path.LineTo(20, 10), path.Close();
                else
                    path.MoveTo(10, 10), path.LineTo(20, 10), path.LineTo(20, 20), path.LineTo(10, 20), path.Close();
                core::Array<VGVertex> vertices;
                core::Array<u32> indices;
                TessellateFill(path.Finish(), c.rule, Color(1, 1, 1, 1), antialias, vertices, indices, 0.05f, 0.75f);
                EXPECT_EQ(Covered(vertices, indices, Float2(15, 15)), c.centreFilled)
                    << c.innerClockwise << " rule " << c.rule << " aa " << antialias;
                EXPECT_TRUE(Covered(vertices, indices, Float2(5, 5)));
                // This point and the one before lie between the two contours, so they are filled
                // under both rules.
                EXPECT_TRUE(Covered(vertices, indices, Float2(25, 15)));
                // Interior triangles keep one winding (the fringe strips have their own).
                for (usize t = 0; t < indices.Size(); t += 3)
                {
                    const VGVertex& a = vertices[indices[t]];
                    const VGVertex& b = vertices[indices[t + 1]];
                    const VGVertex& d = vertices[indices[t + 2]];
                    if (a.effect[0] == 1.0f && b.effect[0] == 1.0f && d.effect[0] == 1.0f)
                    {
                        EXPECT_GE(TriangleArea(a.position, b.position, d.position), -1e-3f);
                    }
                }
            }
        }
        // An island inside the hole is filled again under even-odd.
        VGPath island;
        island.MoveTo(0, 0), island.LineTo(30, 0), island.LineTo(30, 30), island.LineTo(0, 30), island.Close();
        island.MoveTo(5, 5), island.LineTo(25, 5), island.LineTo(25, 25), island.LineTo(5, 25), island.Close();
        island.MoveTo(12, 12), island.LineTo(18, 12), island.LineTo(18, 18), island.LineTo(12, 18), island.Close();
        core::Array<VGVertex> vertices;
        core::Array<u32> indices;
        TessellateFill(island.Finish(), 0, Color(1, 1, 1, 1), true, vertices, indices, 0.05f, 0.75f);
        // (15, 15) lies inside three contours and (2, 15) inside one, both odd and so filled. (8,
        // 15) lies inside two, so it stays open.
        EXPECT_TRUE(Covered(vertices, indices, Float2(15, 15)));
        EXPECT_FALSE(Covered(vertices, indices, Float2(8, 15)));
        EXPECT_TRUE(Covered(vertices, indices, Float2(2, 15)));
    }
} // namespace

namespace
{
    using namespace vg;

    TEST(VGTriangulate, HugeConcaveOutlinesFinishWithTheirTriangleCount)
    {
        // A comb of 20000 points: ear clipping would take far too long, so the fan finishes it.
        std::vector<Float2> comb;
        // Each tooth adds four points and the base three more, 20003 in total.
        const i32 teeth = 5000;
        for (i32 i = 0; i < teeth; ++i)
        {
            f32 x = static_cast<f32>(i) * 2.0f;
            comb.push_back(Float2(x, 0));
            comb.push_back(Float2(x, 10));
            comb.push_back(Float2(x + 1, 10));
            comb.push_back(Float2(x + 1, 1));
        }
        comb.push_back(Float2(teeth * 2.0f, 1));
        comb.push_back(Float2(teeth * 2.0f, -5));
        comb.push_back(Float2(0, -5));
        core::Array<u32> indices;
        Triangulate(core::Span<const Float2>(comb.data(), comb.size()), 0, indices, 0);
        // Just the count is checked here: 20001 triangles, whatever method produced them.
        EXPECT_EQ(indices.Size(), 3 * (comb.size() - 2));
    }
} // namespace
