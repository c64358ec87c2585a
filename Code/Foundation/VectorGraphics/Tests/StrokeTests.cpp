/*
 * Pins the triangles that strokes turn into, by vertex count, index count and position. The first
 * tests call the polyline stroker through two small helpers, the next ones check corner offsets
 * and dash splitting on their own, and the last goes through a context. Positions are read by
 * fixed index, so the expectations depend on the order in which vertices are appended as well as
 * on the shape.
 */
#include "VectorGraphics/Geometry.h"
#include "VectorGraphics/VGContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
    using namespace vg;

    struct Output
    {
        core::Array<VGVertex> vertices;
        core::Array<u32> indices;
    };

    // Runs one stroke into empty arrays, so counts start from zero. The fixed 0.75 feeds into the
    // expected positions: width 4 reaches 4 / 2 + 0.75 / 2 = 2.375 from the line.
    Output Stroke(core::Span<const Float2> points, bool closed, StrokeStyle style, bool antialias = true,
                  core::Span<const f32> dashes = core::Span<const f32>())
    {
        Output out;
        StrokePolyline(points, closed, style, dashes, antialias, Color(1, 1, 1, 1), out.vertices, out.indices, 0.75f);
        return out;
    }

    // Fields not set here keep their defaults; JointOffsets counts on that for the miter limit of
    // 4.
    StrokeStyle Style(f32 width, LineCap cap = LineCap::Butt, LineJoin join = LineJoin::Miter)
    {
        StrokeStyle style;
        style.width = width;
        style.cap = cap;
        style.join = join;
        return style;
    }

    TEST(VGStroke, CountsOfCapsAndBands)
    {
        const Float2 two[2] = {{0, 0}, {10, 0}};
        struct Case
        {
            LineCap cap;
            bool antialias;
            usize vertices;
            usize indices;
        };
        // An antialiased band has four vertices at each point and three quads of 6 indices; a
        // plain one has two and one quad. A square cap adds a centre and two rings of four, filled
        // by 3 triangles and 3 quads, so two caps give 26 vertices and 72 indices.
        const Case cases[] = {
            {LineCap::Butt, true, 8, 18},
            {LineCap::Square, true, 8 + 2 * (1 + 4 + 4), 18 + 2 * (3 * 3 + 6 * 3)},
            {LineCap::Butt, false, 4, 6},
        };
        for (const Case& c : cases)
        {
            Output out = Stroke(core::Span<const Float2>(two, 2), false, Style(4, c.cap), c.antialias);
            EXPECT_EQ(out.vertices.Size(), c.vertices);
            EXPECT_EQ(out.indices.Size(), c.indices);
        }
        const Float2 same[2] = {{3, 3}, {3, 3}};
        Output degenerate = Stroke(core::Span<const Float2>(same, 2), false, Style(4, LineCap::Round));
        EXPECT_EQ(degenerate.vertices.Size(), 8u);
        EXPECT_EQ(degenerate.vertices[0].position.y, 3.0f + 2.375f);
        const Float2 one[1] = {{0, 0}};
        EXPECT_TRUE(Stroke(core::Span<const Float2>(one, 1), false, Style(4)).vertices.IsEmpty());
    }

    TEST(VGStroke, ThinStrokesScaleTheirAlpha)
    {
        const Float2 two[2] = {{0, 0}, {10, 0}};
        // Half of 0.5 is 0.25, less than the 0.375 taken by half the soft edge, so nothing is left
        // for the core and alpha drops instead.
        Output out = Stroke(core::Span<const Float2>(two, 2), false, Style(0.5f));
        EXPECT_FLOAT_EQ(out.vertices[0].color.a, 0.8f);
        EXPECT_EQ(out.vertices[4].position.y, 0.0f); // the core collapses to the centre line
    }

    TEST(VGStroke, RoundCapsAndJoinsScaleWithTheRadius)
    {
        const Float2 two[2] = {{0, 0}, {100, 0}};
        Output cap = Stroke(core::Span<const Float2>(two, 2), false, Style(20, LineCap::Round));
        // Band 8 + two caps of a centre, 6 inner and 6 outer ring vertices.
        EXPECT_EQ(cap.vertices.Size(), 8u + 2u * 13u);
        // Three points give a band of 12 vertices and 36 indices. The round join adds a centre and
        // 8 rim points, and its 7 fan triangles make the 21 indices. Index 12 + 1 + 4 thus skips
        // band and centre to a rim point near the middle.
        const Float2 corner[3] = {{0, 0}, {100, 0}, {100, 100}};
        Output join = Stroke(core::Span<const Float2>(corner, 3), false, Style(20, LineCap::Butt, LineJoin::Round));
        EXPECT_EQ(join.vertices.Size(), 12u + 9u);
        EXPECT_EQ(join.indices.Size(), 36u + 21u);
        // The fan goes on the outer side of the turn (up and right of the corner).
        const VGVertex& mid = join.vertices[12 + 1 + 4];
        EXPECT_GT(mid.position.x, 100.0f);
        EXPECT_LT(mid.position.y, 0.0f);
        Output bevel = Stroke(core::Span<const Float2>(corner, 3), false, Style(20, LineCap::Butt, LineJoin::Bevel));
        EXPECT_EQ(bevel.vertices.Size(), 12u + 3u);
        const Float2 straight[3] = {{0, 0}, {50, 0}, {100, 0}};
        Output none = Stroke(core::Span<const Float2>(straight, 3), false, Style(20, LineCap::Butt, LineJoin::Round));
        EXPECT_EQ(none.vertices.Size(), 12u);
    }

    TEST(VGStroke, JointOffsets)
    {
        // The half width passed below is 1, so an offset's length is the corner's scale itself.
        // The fifth argument caps that length.
        StrokeStyle miter = Style(2);
        Float2 offset, direction;
        // Right angle: 1 / cos 45.
        ComputeJointOffset(Float2(0, 1), Float2(-1, 0), miter, 1.0f, 100.0f, offset, direction);
        EXPECT_NEAR(std::sqrt(offset.x * offset.x + offset.y * offset.y), 1.41421f, 1e-4f);
        // 170-degree turn: 1 / cos 85 = 11.5 exceeds 4, so the corner is cut at one half width.
        f32 a = 170.0f * 3.14159265f / 180.0f;
        Float2 before(0, 1);
        Float2 after(-std::sin(a), std::cos(a));
        ComputeJointOffset(before, after, miter, 1.0f, 1000.0f, offset, direction);
        EXPECT_NEAR(std::sqrt(offset.x * offset.x + offset.y * offset.y), 1.0f, 1e-5f);
        StrokeStyle round = Style(2, LineCap::Butt, LineJoin::Round);
        // A round join is not cut by the miter limit, so the full 11.47 stays until the next
        // call's cap of 3. The tolerance is loose because 1 / cos grows steeply near 90 degrees.
        ComputeJointOffset(before, after, round, 1.0f, 1000.0f, offset, direction);
        EXPECT_NEAR(std::sqrt(offset.x * offset.x + offset.y * offset.y), 1.0f / std::cos(85.0f * 3.14159265f / 180.0f),
                    0.05f);
        ComputeJointOffset(before, after, round, 1.0f, 3.0f, offset, direction);
        EXPECT_NEAR(std::sqrt(offset.x * offset.x + offset.y * offset.y), 3.0f, 1e-4f);
        // Opposite normals cancel and leave no bisector to scale; the expected y is the first
        // normal times the half width.
        ComputeJointOffset(Float2(0, 1), Float2(0, -1), miter, 1.0f, 10.0f, offset, direction);
        EXPECT_EQ(offset.y, 1.0f);
        // Short sides of a square lower the scale, never below 1.01.
        ComputeJointOffset(Float2(0, 1), Float2(-1, 0), miter, 1.0f, 0.5f, offset, direction);
        EXPECT_NEAR(std::sqrt(offset.x * offset.x + offset.y * offset.y), 1.01f, 1e-5f);
    }

    f32 DashLength(const core::Array<Float2>& dash)
    {
        f32 sum = 0.0f;
        for (usize i = 1; i < dash.Size(); ++i)
            sum += std::sqrt((dash[i].x - dash[i - 1].x) * (dash[i].x - dash[i - 1].x) +
                             (dash[i].y - dash[i - 1].y) * (dash[i].y - dash[i - 1].y));
        return sum;
    }

    TEST(VGStroke, Dashes)
    {
        const Float2 line[2] = {{0, 0}, {36, 0}};
        core::Span<const Float2> span(line, 2);
        {
            // With three entries, on and off swap roles in the second round, so the full period is
            // 24, not 12.
            const f32 pattern[3] = {4, 2, 6};
            core::Array<core::Array<Float2>> dashes;
            SplitDashes(span, false, core::Span<const f32>(pattern, 3), 0.0f, dashes);
            // On 4 off 2 on 6 off 4 on 2 off 6, then again.
            const f32 expected[6][2] = {{0, 4}, {6, 12}, {16, 18}, {24, 28}, {30, 36}};
            ASSERT_GE(dashes.Size(), 5u);
            for (usize i = 0; i < 5; ++i)
            {
                EXPECT_NEAR(dashes[i][0].x, expected[i][0], 1e-4f) << i;
                EXPECT_NEAR(dashes[i].Back().x, expected[i][1], 1e-4f) << i;
            }
        }
        {
            // A pattern of zero length could never advance along the line. It yields no dashes,
            // and the stroke then draws nothing rather than a solid line.
            const f32 zero[2] = {0, 0};
            core::Array<core::Array<Float2>> dashes;
            SplitDashes(span, false, core::Span<const f32>(zero, 2), 0.0f, dashes);
            EXPECT_TRUE(dashes.IsEmpty());
            Output out = Stroke(span, false, Style(2), true, core::Span<const f32>(zero, 2));
            EXPECT_TRUE(out.vertices.IsEmpty());
        }
        {
            const f32 pattern[2] = {4, 2};
            core::Array<core::Array<Float2>> dashes;
            // The period is 6, so -3 equals a start 3 into the pattern: 1 of the 4 on remains,
            // then a gap of 2 brings the next dash to x = 3.
            SplitDashes(span, false, core::Span<const f32>(pattern, 2), -3.0f, dashes);
            ASSERT_GE(dashes.Size(), 2u);
            EXPECT_NEAR(dashes[0][0].x, 0.0f, 1e-5f);
            EXPECT_NEAR(DashLength(dashes[0]), 1.0f, 1e-4f);
            EXPECT_NEAR(dashes[1][0].x, 3.0f, 1e-4f);
        }
        {
            // A lone entry is no pattern: 8 vertices is one solid band, where 3 on and 3 off would
            // give six bands.
            const f32 single[1] = {3};
            Output solid = Stroke(span, false, Style(2), true, core::Span<const f32>(single, 1));
            EXPECT_EQ(solid.vertices.Size(), 8u);
        }
        {
            // A dash that turns a corner keeps its points in one array.
            const Float2 corner[3] = {{0, 0}, {3, 0}, {3, 3}};
            const f32 pattern[2] = {5, 1};
            core::Array<core::Array<Float2>> dashes;
            SplitDashes(core::Span<const Float2>(corner, 3), false, core::Span<const f32>(pattern, 2), 0.0f, dashes);
            ASSERT_GE(dashes.Size(), 1u);
            EXPECT_EQ(dashes[0].Size(), 3u);
        }
        {
            const f32 tiny[2] = {1e-12f, 1e-12f};
            core::Array<core::Array<Float2>> dashes;
            SplitDashes(span, false, core::Span<const f32>(tiny, 2), 0.0f, dashes); // bounded, returns
            EXPECT_LE(dashes.Size(), 32769u);
        }
    }

    TEST(VGStroke, ContextStrokes)
    {
        VGContext context;
        context.Stroke(Color(1, 1, 1, 1), 2.0f);
        EXPECT_TRUE(context.vertices.IsEmpty());
        context.FlushBatch();
        EXPECT_TRUE(context.batches.IsEmpty());

        // Snapped outline: no pixel covered twice.
        context.StrokeRect(Rectangle(10, 10, 100, 50), Color(1, 1, 1, 1), 1.0f);
        // Four sides of one quad each. A line of width 1 fills 10 to 11 on the near side and 110
        // to 111 on the far one, hence 10 + 100 + 1.
        ASSERT_EQ(context.vertices.Size(), 16u);
        EXPECT_EQ(context.vertices[0].position.x, 10.0f);
        EXPECT_EQ(context.vertices[2].position.x, 111.0f);
        EXPECT_EQ(context.vertices[6].position.y, 61.0f);

        VGContext thin;
        thin.StrokeRect(Rectangle(10, 10, 100, 50), Color(1, 1, 1, 1), 0.3f);
        EXPECT_EQ(thin.vertices[2].position.y - thin.vertices[0].position.y, 1.0f);

        VGContext box;
        box.SetBoxShader(true);
        const f32 radii[4] = {0, 5, 0, 5};
        box.StrokeRoundedRect(Rectangle(0, 0, 20, 20), radii, Color(1, 1, 1, 1), 2.0f);
        ASSERT_EQ(box.boxVertices.Size(), 6u);
        // The outer edge lies half the width of 2 outside, so 5 grows to 6, while a square corner
        // stays at 0.
        EXPECT_EQ(box.boxVertices[0].radii[0], 0.0f);
        EXPECT_EQ(box.boxVertices[0].radii[1], 6.0f);

        // Snapped without the box shader, a rounded outline thinner than a pixel is drawn one
        // pixel wide centred on half pixels: the stroke of the rectangle moved there.
        VGContext snapped, moved;
        const f32 round[4] = {4, 4, 4, 4};
        snapped.StrokeRoundedRect(Rectangle(10, 10, 20, 20), round, Color(1, 1, 1, 1), 0.3f);
        moved.SetPixelSnapping(false);
        moved.StrokeRoundedRect(Rectangle(10.5f, 10.5f, 20, 20), round, Color(1, 1, 1, 1), 1.0f);
        ASSERT_EQ(snapped.vertices.Size(), moved.vertices.Size());
        // Two empty outputs would match too, so this guards the byte compare, which accepts no
        // rounding difference.
        ASSERT_FALSE(snapped.vertices.IsEmpty());
        EXPECT_EQ(std::memcmp(snapped.vertices.Data(), moved.vertices.Data(), snapped.vertices.Size() * sizeof(VGVertex)), 0);

        // Box paths: an inner corner's radius shrinks by the wider of its two sides.
        VGContext ring;
        ring.SetStencilFills(true);
        const f32 corner[4] = {5, 0, 0, 0};
        const f32 widths[4] = {1, 0, 0, 4};
        const Color white[4] = {Color(1, 1, 1, 1), Color(1, 1, 1, 1), Color(1, 1, 1, 1), Color(1, 1, 1, 1)};
        // Widths 1 and 4 meet at the rounded corner, whose inner edges are y = 1 and x = 4. The
        // radius becomes 5 - 4 = 1, so the curve starts at x = 5; shrinking by 1 would start it at
        // 4 + 4 = 8.
        ring.DrawBoxPaths(Rectangle(0, 0, 40, 20), corner, Color(0, 0, 0, 0), widths, white);
        bool innerStart = false, wrongStart = false;
        for (const VGVertex& v : ring.vertices)
        {
            innerStart = innerStart || (v.position.x == 5.0f && v.position.y == 1.0f);
            wrongStart = wrongStart || (v.position.x == 8.0f && v.position.y == 1.0f);
        }
        EXPECT_TRUE(innerStart);
        EXPECT_FALSE(wrongStart);
    }
} // namespace
