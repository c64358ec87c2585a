/*
 * Pins down what single VGContext calls record: vertex positions, batch passes, shader kinds, clip
 * state and box records. Each case uses a fresh context or follows on from the calls just above
 * it, then reads the public arrays without rasterising. Ordinary fills gather in an open batch, so
 * tests that look at such batches flush first, whereas stencil fills, boxes, rendered images and
 * paint fills show up in the list at once. Later checks in a test often depend on earlier draws in
 * the same context, so their order matters.
 */
#include "VectorGraphics/Paint.h"
#include "VectorGraphics/VGContext.h"

#include "Assets/ImageBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <cstring>

namespace
{
    using namespace vg;

    const Color kRed(1, 0, 0, 1);

    // Pixel snapping is on by default and moves edges to whole pixels. Vertex 0 of a quad is the
    // top left corner and vertex 2 the bottom right, which is how most position checks here read a
    // quad.
    TEST(VGOperations, SnappedRectanglesAndLines)
    {
        VGContext context;
        context.FillRect(Rectangle(10.4f, 10.6f, 5, 5), kRed);
        ASSERT_EQ(context.vertices.Size(), 4u);
        EXPECT_EQ(context.vertices[0].position.x, 10.0f);
        EXPECT_EQ(context.vertices[0].position.y, 11.0f);
        // The far edges are 15.4 and 15.6 before snapping and land on 15 and 16, so the 5 by 5
        // size survives.
        EXPECT_EQ(context.vertices[2].position.x, 15.0f);
        EXPECT_EQ(context.vertices[2].position.y, 16.0f);

        VGContext unsnapped;
        unsnapped.SetPixelSnapping(false);
        unsnapped.FillRect(Rectangle(10.4f, 10.6f, 5, 5), kRed);
        // Without snapping the edges can fall between pixels, and the quad gets a second set of
        // four vertices whose effect[0] is 0.
        EXPECT_EQ(unsnapped.vertices.Size(), 8u);
        EXPECT_EQ(unsnapped.vertices[4].effect[0], 0.0f);

        struct Case
        {
            f32 width;
            f32 top;
            f32 bottom;
        };
        // A line thinner than a pixel is widened to one, here rows 10 to 11. The 3 wide line spans
        // 8.7 to 11.7 around y = 10.2 and snaps to 9 and 12.
        const Case cases[] = {{0.3f, 10.0f, 11.0f}, {3.0f, 9.0f, 12.0f}};
        for (const Case& c : cases)
        {
            VGContext lines;
            lines.DrawLine(Float2(0, 10.2f), Float2(100, 10.2f), kRed, c.width);
            ASSERT_EQ(lines.vertices.Size(), 4u);
            EXPECT_EQ(lines.vertices[0].position.y, c.top);
            EXPECT_EQ(lines.vertices[2].position.y, c.bottom);
        }
        VGContext diagonal;
        diagonal.DrawLine(Float2(0, 0), Float2(10, 10), kRed, 2.0f);
        // A diagonal cannot sit on the pixel grid, so it gets the eight vertices of an unsnapped
        // quad even though snapping is on.
        EXPECT_EQ(diagonal.vertices.Size(), 8u);

        // An inside outline keeps its stroke within the rectangle: the top side covers rows 10-12.
        VGContext inside;
        inside.StrokeRectInside(Rectangle(10, 10, 20, 20), kRed, 2.0f);
        // Four sides of four vertices each, the top side first.
        ASSERT_EQ(inside.vertices.Size(), 16u);
        EXPECT_EQ(inside.vertices[0].position.x, 10.0f);
        EXPECT_EQ(inside.vertices[0].position.y, 10.0f);
        EXPECT_EQ(inside.vertices[2].position.x, 30.0f);
        EXPECT_EQ(inside.vertices[2].position.y, 12.0f);
        // With the box shader, a rounded inside outline is a box over the same rectangle whose
        // radii are the given ones (reduced by half the width, grown back by the stroke).
        VGContext roundedInside;
        roundedInside.SetBoxShader(true);
        const f32 radii[4] = {10, 10, 10, 1};
        roundedInside.StrokeRoundedRectInside(Rectangle(0, 0, 100, 50), radii, kRed, 4.0f);
        ASSERT_EQ(roundedInside.boxVertices.Size(), 6u);
        EXPECT_EQ(roundedInside.boxVertices[0].radii[0], 10.0f);
        // The radius of 1 is smaller than half the width of 4, so the reduction stops at 0. A zero
        // radius is not grown back, and the corner stays square, while 10 goes to 8 and returns to
        // 10.
        EXPECT_EQ(roundedInside.boxVertices[0].radii[3], 0.0f);
        // Half of the full width of 100: the stroke's outer edge coincides with the given
        // rectangle.
        EXPECT_EQ(roundedInside.boxVertices[0].halfSize.x, 50.0f);
        EXPECT_EQ(roundedInside.boxVertices[0].borderWidths[0], 4.0f);
    }

    // With stencil fills on, a concave path takes two batches: pass 1 writes the shape into the
    // stencil and pass 2 covers it with colour. Pass 0 is an ordinary draw.
    TEST(VGOperations, StencilThenCoverForConcavePaths)
    {
        VGContext context;
        context.SetStencilFills(true);
        context.FillStar(Float2(50, 50), 40, 15, 5, kRed);
        ASSERT_EQ(context.batches.Size(), 2u);
        EXPECT_EQ(context.batches[0].pass, 1);
        // A five-pointed star has 10 outline points, and a fan over them makes 10 - 2 = 8
        // triangles.
        EXPECT_EQ(context.batches[0].count, 3u * 8u);
        EXPECT_EQ(context.batches[1].pass, 2);
        EXPECT_EQ(context.batches[1].count, 6u);
        EXPECT_EQ(context.batches[1].fillRule, 0u);
        // The 10 outline points plus the 4 corners of the covering quad.
        EXPECT_EQ(context.vertices.Size(), 14u);

        VGContext plain;
        plain.FillStar(Float2(50, 50), 40, 15, 5, kRed);
        plain.FlushBatch();
        ASSERT_EQ(plain.batches.Size(), 1u);
        EXPECT_EQ(plain.batches[0].pass, 0);

        // A convex shape has no need of the stencil, so even with stencil fills on it stays a
        // single ordinary batch.
        VGContext convex;
        convex.SetStencilFills(true);
        convex.FillCircle(Float2(10, 10), 5, kRed);
        convex.FlushBatch();
        ASSERT_EQ(convex.batches.Size(), 1u);
        EXPECT_EQ(convex.batches[0].pass, 0);
    }

    // clipMode is 0 without a clip, 1 for a rectangle and 2 for a mask. Without stencil fills a
    // clip path is reduced to the rectangle around it.
    TEST(VGOperations, ClipPathsWithAndWithoutStencil)
    {
        VGPath circle;
        AddCircle(circle, Float2(50, 50), 10);
        VGPathData circleData = circle.Finish();
        VGContext plain;
        plain.PushClipPath(circleData);
        EXPECT_NEAR(plain.state.clipRect.x, 40.0f, 1e-4f);
        EXPECT_NEAR(plain.state.clipRect.y, 40.0f, 1e-4f);
        EXPECT_NEAR(plain.state.clipRect.width, 20.0f, 1e-4f);
        EXPECT_NEAR(plain.state.clipRect.height, 20.0f, 1e-4f);
        EXPECT_EQ(plain.state.clipMode, 1u);
        plain.PopClipPath();
        EXPECT_EQ(plain.state.clipActive, 0);
        EXPECT_EQ(plain.state.clipMode, 0u);
        // Under an active clip rectangle the path's bounds are cut to it.
        plain.PushClip(Rectangle(0, 0, 45, 100));
        plain.PushClipPath(circleData);
        // The circle's bounds run from 40 to 60 and the active clip ends at 45, which leaves a
        // width of 5.
        EXPECT_NEAR(plain.state.clipRect.x, 40.0f, 1e-4f);
        EXPECT_NEAR(plain.state.clipRect.width, 5.0f, 1e-4f);
        plain.PopClipPath();
        EXPECT_EQ(plain.state.clipRect.width, 45.0f);
        plain.PopClip();

        VGContext stencil;
        stencil.SetStencilFills(true);
        // This rectangle stays at the bottom of the clip stack, so undoing both masks must lead
        // back to mode 1, not 0.
        stencil.PushClip(Rectangle(0, 0, 200, 200));
        VGPath square;
        square.MoveTo(45, 45), square.LineTo(100, 45), square.LineTo(100, 100), square.LineTo(45, 100), square.Close();
        stencil.PushClipPath(circleData);
        // Copied before the second push, to check later that the outer mask came through the
        // nested push and pop unchanged.
        Rectangle first = stencil.clipMasks[0].bounds;
        stencil.PushClipPath(square.Finish());
        EXPECT_EQ(stencil.state.clipMode, 2u);
        Rectangle second = stencil.clipMasks[1].bounds;
        // The square starts at 45 and the circle's bounds end at 60, so the nested mask is 15
        // wide.
        EXPECT_NEAR(second.x, 45.0f, 1e-4f);
        EXPECT_NEAR(second.width, first.x + first.width - 45.0f, 1e-4f);
        // A mask push ends with two batches: the shape is written with pass 1, then turned into a
        // mask with pass 3.
        const VGBatch& write = stencil.batches[stencil.batches.Size() - 2];
        EXPECT_EQ(write.pass, 1);
        EXPECT_EQ(write.clipMode, 2u); // a chained mask is written inside the one below
        EXPECT_EQ(stencil.batches.Back().pass, 3);
        // A chained mask resolves over the bounds of the mask below it.
        const VGBatch& resolve = stencil.batches.Back();
        // Indices first and first + 2 name opposite corners of the resolve quad, so these two
        // checks cover its left and right edges.
        EXPECT_EQ(stencil.vertices[stencil.indices[resolve.first]].position.x, first.x);
        EXPECT_EQ(stencil.vertices[stencil.indices[resolve.first + 2]].position.x, first.x + first.width);
        stencil.FillRect(Rectangle(0, 0, 10, 10), kRed);
        stencil.FlushBatch();
        // An ordinary draw under a mask is flagged on its batch, so the renderer can tell it from
        // a draw that needs just the rectangle.
        EXPECT_EQ(stencil.batches.Back().clipWithMasks, 1);
        stencil.PopClipPath();
        // Still mode 2, because the circle's mask remains in force after the inner one goes.
        EXPECT_EQ(stencil.state.clipMode, 2u);
        ASSERT_EQ(stencil.clipMasks.Size(), 1u);
        EXPECT_EQ(std::memcmp(&stencil.clipMasks[0].bounds, &first, sizeof(Rectangle)), 0);
        stencil.PopClipPath();
        EXPECT_EQ(stencil.state.clipMode, 1u);
        bool sawClear = false;
        // Somewhere in the list there has to be a batch with pass 4; its position is left open.
        for (const VGBatch& b : stencil.batches)
            sawClear = sawClear || b.pass == 4;
        EXPECT_TRUE(sawClear);
        // One pop too many: the rectangle below was pushed with PushClip, so PopClipPath must not
        // remove it.
        stencil.PopClipPath();
        EXPECT_EQ(stencil.state.clipMode, 1u);
    }

    TEST(VGOperations, ABoxsSixRecordsAreItsTwoTrianglesCornerByCorner)
    {
        // Whatever the transform and whatever came before, the six records of a box are one
        // record with the corners of the triangles (0, 1, 2) and (0, 2, 3) each: the same box
        // fields, the corner's offset from the centre, and where the transform puts that corner.
        struct Case
        {
            const char* what;
            f32 angle;
            // The number of boxes drawn first, which moves the start of the tested records: after
            // two boxes they begin at index 12.
            int before;
        };
        const Case cases[] = {{"snapped", 0.0f, 0}, {"after two boxes", 0.0f, 2}, {"rotated", 0.4f, 1}};
        // Radii, widths and colours differ from side to side, so that a swapped field cannot go
        // unnoticed.
        const f32 radii[4] = {4, 3, 2, 1};
        const f32 widths[4] = {1, 2, 3, 4};
        const Color colors[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 0.5f}};
        // The signs of the corner offsets in the order top left, top right, bottom right, bottom
        // left.
        const f32 sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
        // Maps a record to its corner: record 4 is corner 2, so both of its offsets must be
        // positive.
        const u32 corners[6] = {0, 1, 2, 0, 2, 3};
        for (const Case& k : cases)
        {
            VGContext context;
            context.SetBoxShader(true);
            const Rectangle r(10, 12, 40, 20);
            for (int i = 0; i < k.before; ++i)
                context.DrawBox(Rectangle(100.0f + 30.0f * f32(i), 0, 20, 10), radii, colors[1], widths, colors);
            // Comes after the earlier boxes, so those stay unrotated. An angle of 0 keeps the
            // snapped layout.
            context.Rotate(k.angle);
            const usize at = context.boxVertices.Size();
            context.DrawBox(r, radii, colors[2], widths, colors);
            // Has to stop the test on failure, because the six records are read through a raw
            // pointer from here on.
            ASSERT_EQ(context.boxVertices.Size(), at + 6) << k.what;
            const VGBoxVertex* records = context.boxVertices.Data() + at;
            const VGBoxVertex& first = records[0];
            // Snapped boxes are laid out in device pixels around their snapped centre.
            const Float2 centre = k.angle == 0.0f ? Float2(first.position.x - first.local.x, first.position.y - first.local.y)
                                                  : Float2(r.x + r.width / 2.0f, r.y + r.height / 2.0f);
            for (u32 n = 0; n < 6; ++n)
            {
                const VGBoxVertex& b = records[n];
                // Compares from halfSize to the end of the struct, so the fields that differ per
                // corner, position and local, have to stay in front of halfSize.
                EXPECT_EQ(std::memcmp(&b.halfSize, &first.halfSize, sizeof(VGBoxVertex) - offsetof(VGBoxVertex, halfSize)), 0)
                    << k.what << " record " << n;
                const u32 c = corners[n];
                EXPECT_GT(b.local.x * sx[c], 0.0f) << k.what << " record " << n;
                EXPECT_GT(b.local.y * sy[c], 0.0f) << k.what << " record " << n;
                const Float2 corner(centre.x + b.local.x, centre.y + b.local.y);
                // The snapped corner is already in device pixels, so mapping is applied to the
                // rotated box alone.
                const Float2 want = k.angle == 0.0f ? corner : context.MapPoint(corner);
                EXPECT_EQ(b.position.x, want.x) << k.what << " record " << n;
                EXPECT_EQ(b.position.y, want.y) << k.what << " record " << n;
            }
        }
    }

    // In device pixels a box has its borders rounded, its quad widened by a pixel for the soft
    // edge, and its batch shared with the box before it.
    TEST(VGOperations, BoxesSnapTheirBordersAndShareBatches)
    {
        VGContext context;
        context.SetBoxShader(true);
        const f32 radii[4] = {100, 2, 2, 2};
        const f32 widths[4] = {0.2f, 0.0f, 1.6f, 2.0f};
        const Color colors[4] = {kRed, kRed, kRed, kRed};
        context.DrawBox(Rectangle(10, 10, 40, 20), radii, kRed, widths, colors);
        ASSERT_EQ(context.boxVertices.Size(), 6u);
        const VGBoxVertex& box = context.boxVertices[0];
        // A radius of 100 is cut to 10, half of the box's shorter side.
        EXPECT_EQ(box.radii[0], 10.0f);
        // A thin border of 0.2 is raised to one pixel so that it stays visible, a width of 0
        // remains 0, and 1.6 rounds to 2.
        EXPECT_EQ(box.borderWidths[0], 1.0f);
        EXPECT_EQ(box.borderWidths[1], 0.0f);
        EXPECT_EQ(box.borderWidths[2], 2.0f);
        EXPECT_EQ(box.halfSize.x, 20.0f);
        // The box starts at 10 and the quad one pixel earlier. The offset from the centre at 30 is
        // therefore -21.
        EXPECT_EQ(box.position.x, 9.0f);
        EXPECT_EQ(box.local.x, -21.0f);
        EXPECT_EQ(context.boxVertices[5].position.y, 31.0f);
        context.DrawBox(Rectangle(60, 10, 40, 20), radii, kRed, widths, colors);
        ASSERT_EQ(context.batches.Size(), 1u);
        // Two boxes of six records share one batch, since nothing about the state changed between
        // them.
        EXPECT_EQ(context.batches[0].count, 12u);
        EXPECT_EQ(context.batches[0].shaderKind, 6u);
        // A new clip has to start a new batch. The next box lies outside this clip and is recorded
        // all the same.
        context.PushClip(Rectangle(0, 0, 50, 50));
        context.DrawBox(Rectangle(60, 10, 40, 20), radii, kRed, widths, colors);
        EXPECT_EQ(context.batches.Size(), 2u);
        // A box of zero width adds no records: the count stays at three boxes, 18.
        context.DrawBox(Rectangle(60, 10, 0, 20), radii, kRed, widths, colors);
        EXPECT_EQ(context.boxVertices.Size(), 18u);

        // Unsnapped, the quad grows by one device pixel in local units (half a unit at scale 2)
        // and the widths stay as given.
        VGContext scaled;
        scaled.SetBoxShader(true);
        scaled.SetPixelSnapping(false);
        scaled.Scale(2, 2);
        scaled.DrawBox(Rectangle(10, 10, 40, 20), radii, kRed, widths, colors);
        ASSERT_EQ(scaled.boxVertices.Size(), 6u);
        EXPECT_EQ(scaled.boxVertices[0].local.x, -20.5f);
        // The centre is at 30 in local units, so the corner is (30 - 20.5) * 2 = 19 in device
        // pixels.
        EXPECT_EQ(scaled.boxVertices[0].position.x, 19.0f);
        EXPECT_EQ(scaled.boxVertices[0].borderWidths[0], 0.2f);
        EXPECT_EQ(scaled.boxVertices[0].radii[0], 10.0f);

        VGContext rounded;
        rounded.SetBoxShader(true);
        const f32 tiny[4] = {0.001f, 0, 0, 0};
        const f32 zero[4] = {0, 0, 0, 0};
        // With four zero radii the call falls back to a plain quad even though the box shader is
        // on; the smallest positive radius is enough to choose the box.
        rounded.FillRoundedRect(Rectangle(0, 0, 10, 10), zero, kRed);
        EXPECT_EQ(rounded.vertices.Size(), 4u);
        rounded.FillRoundedRect(Rectangle(0, 0, 10, 10), tiny, kRed);
        EXPECT_EQ(rounded.boxVertices.Size(), 6u);
    }

    // The quads of an inset shadow have to tile the box wherever the casting rectangle lies,
    // because the area it leaves uncovered is in shadow too.
    TEST(VGOperations, InsetShadowsCoverTheirBoxAndNothingOutsideIt)
    {
        const f32 radii[4] = {4, 0, 2, 6};
        // Cast by the box itself, it is the plain inset shadow, vertex for vertex.
        VGContext plain, own;
        plain.DrawBoxShadow(Rectangle(2, 3, 40, 20), radii, 4.0f, kRed, true);
        own.DrawInsetBoxShadow(Rectangle(2, 3, 40, 20), Rectangle(2, 3, 40, 20), radii, 4.0f, kRed);
        ASSERT_EQ(own.vertices.Size(), plain.vertices.Size());
        for (usize i = 0; i < own.vertices.Size(); ++i)
        {
            EXPECT_EQ(own.vertices[i].position.x, plain.vertices[i].position.x) << i;
            EXPECT_EQ(own.vertices[i].position.y, plain.vertices[i].position.y) << i;
            EXPECT_EQ(own.vertices[i].uv.x, plain.vertices[i].uv.x) << i;
            EXPECT_EQ(own.vertices[i].uv.y, plain.vertices[i].uv.y) << i;
            EXPECT_EQ(own.vertices[i].effect[0], plain.vertices[i].effect[0]) << i;
            // The value 1 in effect[1] marks an inset shadow; an outer one carries 0 there.
            EXPECT_EQ(own.vertices[i].effect[1], 1.0f) << i;
        }

        struct Case
        {
            Rectangle rect;
            f32 blur;
            // The expected number of quads, normally one per quadrant of the casting rectangle.
            usize quads;
        };
        const Rectangle box(0, 0, 40, 20);
        // The third rectangle has its centre at x = 120, so its right quadrants miss the box and
        // two quads remain. The fourth has a negative size and still has to fill the box.
        const Case cases[] = {
            {Rectangle(10, 5, 40, 20), 4.0f, 4},   // moved right and down
            {Rectangle(-6, 0, 40, 20), 0.0f, 4},   // moved left, crisp
            {Rectangle(100, 0, 40, 20), 4.0f, 2},  // moved past the right edge: the left quadrants span the box
            {Rectangle(15, 12, -10, -4), 4.0f, 4}, // spread past half the box
        };
        for (const Case& c : cases)
        {
            VGContext context;
            context.DrawInsetBoxShadow(box, c.rect, radii, c.blur, kRed);
            ASSERT_EQ(context.vertices.Size(), c.quads * 4) << c.rect.x;
            f32 area = 0.0f;
            for (usize q = 0; q < c.quads; ++q)
            {
                const Float2 a = context.vertices[q * 4].position, b = context.vertices[q * 4 + 2].position;
                // Vertices 0 and 2 are opposite corners. The absolute value is needed because a
                // mirrored quadrant may run right to left.
                area += std::fabs((b.x - a.x) * (b.y - a.y));
            }
            // The box is 40 * 20 = 800. A gap would lower the sum and an overlap would raise it,
            // while the loop below makes sure that no quad reaches outside.
            EXPECT_FLOAT_EQ(area, 800.0f) << c.rect.x;
            for (const VGVertex& v : context.vertices)
            {
                EXPECT_TRUE(v.position.x >= 0.0f && v.position.x <= 40.0f && v.position.y >= 0.0f && v.position.y <= 20.0f)
                    << c.rect.x << ": " << v.position.x << ", " << v.position.y;
                EXPECT_EQ(v.effect[1], 1.0f);
            }
        }
        // The strip a move uncovers lies past the rect's edge: positive distances, so in shadow.
        VGContext moved;
        moved.DrawInsetBoxShadow(box, Rectangle(10, 5, 40, 20), radii, 4.0f, kRed);
        // Vertex 1 sits on the box's left edge, 10 units outside the moved rectangle.
        EXPECT_EQ(moved.vertices[1].position.x, 0.0f);
        EXPECT_GT(moved.vertices[1].uv.x, 0.0f);
        VGContext empty;
        // An empty box and a fully transparent colour both draw nothing.
        empty.DrawInsetBoxShadow(Rectangle(0, 0, 0, 10), box, radii, 4.0f, kRed);
        empty.DrawInsetBoxShadow(box, box, radii, 4.0f, Color(1, 0, 0, 0));
        EXPECT_TRUE(empty.vertices.IsEmpty());
    }

    TEST(VGOperations, ShadowsAndBoxPaths)
    {
        const f32 radii[4] = {4, 4, 4, 4};
        VGContext inset;
        // Cast by the box itself, an inset shadow without blur has no visible part and is skipped,
        // unlike the crisp moved one in the test above. An outer shadow without blur is still
        // drawn.
        inset.DrawBoxShadow(Rectangle(0, 0, 20, 20), radii, 0.0f, kRed, true);
        EXPECT_TRUE(inset.vertices.IsEmpty());
        VGContext flat;
        flat.DrawBoxShadow(Rectangle(0, 0, 20, 20), radii, 0.0f, kRed, false);
        EXPECT_FALSE(flat.vertices.IsEmpty());
        VGContext soft;
        soft.DrawBoxShadow(Rectangle(0, 0, 20, 20), radii, 4.0f, kRed, false);
        ASSERT_EQ(soft.vertices.Size(), 16u);
        // At a blur of 4 the radius of 4 is stored as 2. The softness also reaches outward, and
        // vertex 2 lies 6 units beyond the left edge.
        EXPECT_EQ(soft.vertices[0].effect[0], 2.0f);
        EXPECT_EQ(soft.vertices[0].effect[1], 0.0f);
        // A square inset shadow keeps its inset mark although its radius is zero.
        const f32 square[4] = {0, 0, 0, 0};
        VGContext squareInset;
        squareInset.DrawBoxShadow(Rectangle(0, 0, 20, 20), square, 4.0f, kRed, true);
        ASSERT_EQ(squareInset.vertices.Size(), 16u);
        for (const VGVertex& vertex : squareInset.vertices)
        {
            EXPECT_EQ(vertex.effect[0], 0.0f);
            EXPECT_EQ(vertex.effect[1], 1.0f);
        }
        EXPECT_EQ(soft.vertices[2].position.x, -6.0f);
        soft.FlushBatch();
        EXPECT_EQ(soft.batches[0].shaderKind, 4u);
        // The batch keeps the shadow's shader kind, while the context is already back at 0 for the
        // next solid draw.
        EXPECT_EQ(soft.shaderKind, 0u);

        const f32 widths[4] = {1, 0, 1, 0};
        const Color same[4] = {kRed, kRed, kRed, kRed};
        VGContext ring;
        ring.SetStencilFills(true);
        ring.DrawBoxPaths(Rectangle(0, 0, 20, 20), radii, Color(0, 0, 0, 0), widths, same);
        ring.FlushBatch();
        // All sides share one colour, so the border is a single path: one stencil batch and one
        // cover batch.
        ASSERT_EQ(ring.batches.Size(), 2u);
        EXPECT_EQ(ring.batches[1].fillRule, 0u);
        // One side with a different alpha is enough to rule out the single path, so the sides are
        // drawn separately, each through its own mask.
        const Color alphas[4] = {kRed, kRed, Color(1, 0, 0, 0.5f), kRed};
        VGContext sides;
        sides.SetStencilFills(true);
        sides.DrawBoxPaths(Rectangle(0, 0, 20, 20), radii, Color(0, 0, 0, 0), widths, alphas);
        // Pass 3 ends the writing of a mask, so counting it counts the masks.
        u32 resolves = 0;
        for (const VGBatch& b : sides.batches)
            resolves += b.pass == 3 ? 1 : 0;
        // The zero-width sides write no mask; the round inner corners go to the top and bottom.
        EXPECT_EQ(resolves, 2u + 4u);
    }

    TEST(VGOperations, Images)
    {
        // The checks concern recorded geometry, so the buffer is given a size but no pixel data.
        assets::OwnedImageBuffer image(32, 16, assets::ImageFormat::RGBA8, core::Span<const u8>(), 0);
        VGContext context;
        context.DrawImageAt(&image, Float2(5, 5));
        ASSERT_EQ(context.vertices.Size(), 4u);
        // Drawn at its own size from (5, 5), the image ends at 5 + 32 = 37 and 5 + 16 = 21.
        EXPECT_EQ(context.vertices[2].position.x, 37.0f);
        EXPECT_EQ(context.vertices[2].position.y, 21.0f);
        EXPECT_EQ(context.vertices[2].uv.x, 1.0f);
        EXPECT_EQ(context.vertices[0].uv.y, 0.0f);
        EXPECT_EQ(context.textureSlot, 1u);

        const f32 zero[4] = {0, 0, 0, 0};
        VGContext a, b;
        a.DrawImageRounded(&image, Rectangle(1, 2, 30, 20), Rectangle(0, 0, 32, 16), zero, kRed);
        b.DrawImageRect(&image, Rectangle(1, 2, 30, 20), Rectangle(0, 0, 32, 16), kRed);
        ASSERT_EQ(a.vertices.Size(), b.vertices.Size());
        // Zero radii must give the very same vertices as the plain call, down to the byte.
        EXPECT_EQ(std::memcmp(a.vertices.Data(), b.vertices.Data(), a.vertices.Size() * sizeof(VGVertex)), 0);
        // Rounded, the fringe outside the rectangle repeats the image's edge texels.
        const f32 round[4] = {6, 6, 6, 6};
        VGContext rounded;
        rounded.DrawImageRounded(&image, Rectangle(1, 2, 30, 20), Rectangle(0, 0, 32, 16), round, kRed);
        // More than eight vertices shows that the corners really were rounded and this is not a
        // plain quad with a fringe.
        ASSERT_GT(rounded.vertices.Size(), 8u);
        // Both start at the far end of the range, so the loop can pull them to the values found.
        f32 lowU = 1.0f, highU = 0.0f;
        for (const VGVertex& v : rounded.vertices)
        {
            lowU = std::min(lowU, v.uv.x);
            highU = std::max(highU, v.uv.x);
            EXPECT_GE(v.uv.y, 0.0f);
            EXPECT_LE(v.uv.y, 1.0f);
        }
        EXPECT_EQ(lowU, 0.0f);
        EXPECT_EQ(highU, 1.0f);

        VGContext nine;
        // The two insets of 20 add up to 40, more than the target's 30, so the middle band in that
        // direction vanishes. Six of the nine patches are left.
        const f32 insets[4] = {20, 2, 20, 2};
        nine.DrawImageNineSlice(&image, Rectangle(0, 0, 30, 30), Rectangle(0, 0, 32, 16), insets, kRed);
        EXPECT_EQ(nine.vertices.Size(), 4u * 6u);

        assets::OwnedImageBuffer picture(64, 64, assets::ImageFormat::RGBA8, core::Span<const u8>(), 0);
        VGContext rendered;
        rendered.DrawRenderedImage(&picture, Rectangle(10.3f, 10.3f, 64, 64), Rectangle(0, 0, 64, 64), kRed);
        // Rendered images are snapped as a whole: 10.3 becomes 10 and the far edge 74, which keeps
        // the 64 texels one to one with the pixels.
        EXPECT_EQ(rendered.vertices[0].position.x, 10.0f);
        EXPECT_EQ(rendered.vertices[2].position.x, 74.0f);
        rendered.DrawRenderedImageAlpha(&picture, Rectangle(100, 10, 64, 64), Rectangle(0, 0, 64, 64), 0.5f);
        // Alpha travels in the vertex colour, so a different alpha does not split the batch and
        // both quads share it.
        ASSERT_EQ(rendered.batches.Size(), 1u);
        EXPECT_EQ(rendered.batches[0].count, 12u);
        EXPECT_EQ(rendered.batches[0].shaderKind, 5u);
        // The texture slot is already back at 0, whereas DrawImageAt above leaves it at 1.
        EXPECT_EQ(rendered.textureSlot, 0u);
        EXPECT_EQ(rendered.vertices[4].color.a, 0.5f);

        VGContext none;
        // A null image and an empty target rectangle are both accepted and draw nothing.
        none.DrawImage(nullptr, Rectangle(0, 0, 4, 4));
        none.DrawRenderedImage(&picture, Rectangle(0, 0, 0, 4), Rectangle(0, 0, 64, 64), kRed);
        EXPECT_TRUE(none.vertices.IsEmpty());
    }

    TEST(VGOperations, PaintFillsRestoreTheSolidState)
    {
        VGContext context;
        context.SetGradientShaders(true);
        RadialGradientPaint radial(Float2(10, 10), 10);
        radial.AddStop(0, kRed);
        radial.AddStop(1, Color(0, 0, 1, 1));
        VGPath circle;
        AddCircle(circle, Float2(10, 10), 10);
        context.PushOpacity(0.5f);
        context.FillPathPaint(circle.Finish(), radial, 0, true);
        // A paint fill closes its own batch with shader kind 2 and then resets kind and texture
        // slot; a following solid fill would otherwise be drawn with the gradient.
        EXPECT_EQ(context.shaderKind, 0u);
        EXPECT_EQ(context.textureSlot, 0u);
        ASSERT_EQ(context.batches.Size(), 1u);
        EXPECT_EQ(context.batches[0].shaderKind, 2u);
        // The group opacity scales alpha alone. Red stays at 1, so the vertex colour is not
        // premultiplied.
        EXPECT_EQ(context.vertices[0].color.a, 0.5f);
        EXPECT_EQ(context.vertices[0].color.r, 1.0f);
    }
} // namespace
