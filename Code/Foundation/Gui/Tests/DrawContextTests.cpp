/*
 * Exercises the drawing layer of the gui library by drawing into a CPU-side vector canvas and
 * reading back what lands there: the transform, vertices, texture coordinates, colours and opacity
 * stack. Most cases build a fresh Pass, set state on its DrawContext, draw through it or
 * BoxPainter, then inspect the canvas. Tests that need a node tree take a root from the TestGui
 * fixture and must lay it out before drawing. Small fakes of the picture cache, a node and a
 * drawable record what the code under test asks of them.
 */
#include "Assets/ImageBuffer.h"
#include "Gui/BoxPainter.h"
#include "Gui/DrawContext.h"
#include "VectorGraphics/PictureCache.h"
#include "VectorGraphics/VGContext.h"

#include "TestGui.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
    using gui::DrawContext;
    using gui::Rect;
    using gui::Float2;

    // One canvas with a frame already begun and a context drawing into it at scale 1. Tests make a
    // new one per case, so clips, transforms, counters and vertices from one case cannot leak into
    // the next.
    struct Pass
    {
        // Must stay declared ahead of dc: members are built in declaration order and destroyed in
        // reverse, so the address handed to dc refers to a live canvas for the whole life of dc.
        vg::VGContext canvas;
        DrawContext dc{&canvas, 1.0f};
        Pass() { canvas.BeginFrame(); }
    };

    // Culling compares a rectangle with the current clip grown by 32 units on each side. With
    // culling off or no clip pushed, everything counts as visible and there is no visible
    // rectangle to report.
    TEST(DrawContext, CullingAgainstTheClip)
    {
        struct Case
        {
            const char* what;
            bool culling;
            bool clip;
            Rect clipRect;
            Rect query;
            bool visible;
            bool hasVisibleRect;
            Rect visibleRect;
        };
        // For the clip 0..100 the grown range is -32..132, hence a width of 164: a query starting
        // at x 120 is kept and one starting at 133 is dropped. The empty clip reports the margin
        // around the origin, -32..32. The query at 10,10 lies within those numbers and must still
        // be culled, so emptiness has to be decided apart from the overlap test.
        const Case cases[] = {
            {"inside the 32-unit margin", true, true, {0, 0, 100, 100}, {120, 10, 10, 10}, true, true, {-32, -32, 164, 164}},
            {"beyond the margin", true, true, {0, 0, 100, 100}, {133, 10, 10, 10}, false, true, {-32, -32, 164, 164}},
            {"culling off", false, true, {0, 0, 100, 100}, {500, 500, 1, 1}, true, false, {}},
            {"no clip", true, false, {}, {5000, 5000, 1, 1}, true, false, {}},
            {"an empty clip", true, true, {10, 10, 0, 0}, {10, 10, 5, 5}, false, true, {-32, -32, 64, 64}},
        };
        for (const Case& c : cases)
        {
            Pass pass;
            pass.dc.SetCulling(c.culling);
            // The clip is left pushed, since the Pass is thrown away at the end of the iteration.
            if (c.clip)
                pass.dc.PushClip(c.clipRect);
            EXPECT_EQ(pass.dc.IsVisible(c.query), c.visible) << c.what;
            Rect out;
            // Asserted rather than expected, because the comparisons below read out, which is
            // meaningful when the call returned true.
            ASSERT_EQ(pass.dc.VisibleRect(&out), c.hasVisibleRect) << c.what;
            if (c.hasVisibleRect)
            {
                EXPECT_EQ(out.x, c.visibleRect.x) << c.what;
                EXPECT_EQ(out.y, c.visibleRect.y) << c.what;
                EXPECT_EQ(out.width, c.visibleRect.width) << c.what;
                EXPECT_EQ(out.height, c.visibleRect.height) << c.what;
            }
        }
    }

    // Scale() must be a positive length factor whatever the matrix does to direction, and
    // DeviceBounds must enclose the mapped corners.
    TEST(DrawContext, TransformsScaleAndBounds)
    {
        Pass mirrored;
        gui::Transform2D mirror;
        // Mirroring has determinant -1, yet the scale has to come out as 1, not -1.
        mirror.a = -1.0f;
        mirrored.dc.Transform(mirror);
        EXPECT_FLOAT_EQ(mirrored.dc.Scale(), 1.0f);

        Pass rotated;
        gui::Transform2D turn;
        // A quarter turn combined with doubling leaves zeros on the diagonal, so a scale read from
        // a and d alone would give 0 instead of 2.
        turn.a = 0.0f;
        turn.b = 2.0f;
        turn.c = -2.0f;
        turn.d = 0.0f;
        rotated.dc.Transform(turn);
        EXPECT_FLOAT_EQ(rotated.dc.Scale(), 2.0f);

        // The node transform applies first, then the one already on the canvas.
        Pass nested;
        gui::Transform2D move;
        move.tx = 10.0f;
        gui::Transform2D twice;
        twice.a = twice.d = 2.0f;
        nested.dc.Transform(move);
        nested.dc.Transform(twice);
        // The point (1, 1) is doubled to (2, 2) and then moved to (12, 2). Composing the other way
        // round would move first and give (22, 2).
        const Float2 p = gui::TransformPoint(nested.canvas.GetTransform(), Float2(1, 1));
        EXPECT_FLOAT_EQ(p.x, 12.0f);
        EXPECT_FLOAT_EQ(p.y, 2.0f);

        Pass diagonal;
        const f32 h = 0.70710677f;
        gui::Transform2D quarter;
        quarter.a = h;
        quarter.b = h;
        quarter.c = -h;
        quarter.d = h;
        diagonal.dc.Transform(quarter);
        // Turned by 45 degrees, the corners of the 10 x 10 square land at (0, 0), (7.07, 7.07),
        // (-7.07, 7.07) and (0, 14.14). The bounds therefore start at x -7.07 and measure 14.14
        // both ways.
        const Rect b = diagonal.dc.DeviceBounds(Rect(0, 0, 10, 10));
        EXPECT_NEAR(b.x, -7.0710678f, 1e-4f);
        EXPECT_NEAR(b.width, 14.142136f, 1e-4f);
        EXPECT_NEAR(b.height, 14.142136f, 1e-4f);
    }

    // A node's transform goes onto the canvas as the full matrix product would put it, bit for bit:
    // signed zeros, infinities and NaNs in either matrix and the canvas's 3D entries included (a NaN
    // element is one where the product has a NaN).
    TEST(DrawContext, TransformIsTheMatrixProductBitForBit)
    {
        const f32 inf = INFINITY, nan = NAN;
        auto affine = [](f32 a, f32 b, f32 c, f32 d, f32 tx, f32 ty) {
            gui::Transform2D t;
            t.a = a;
            t.b = b;
            t.c = c;
            t.d = d;
            t.tx = tx;
            t.ty = ty;
            return t;
        };
        // These cover the shapes a shortcut in the transform might single out, such as identity,
        // pure move and mirror, plus values where skipping a multiplication by 0 or 1 shows:
        // negative zeros, infinities, NaNs, and elements near the float limits at both ends.
        const gui::Transform2D nodes[] = {
            affine(1, 0, 0, 1, 0, 0),          affine(1, 0, 0, 1, 12.5f, -3.25f), affine(-0.0f, 0, 0, -0.0f, -0.0f, -0.0f),
            affine(-1, 0, 0, 1, 7, 0),         affine(0.70710677f, 0.70710677f, -0.70710677f, 0.70710677f, 3, 4),
            affine(1, 0, 0, 1, inf, -inf),     affine(nan, 0, 0, 1, 0, nan),      affine(3.0e38f, 1e-45f, -1e-45f, 3.0e38f, 1, 1),
        };
        core::Float4x4 identity = core::Float4x4::Identity();
        core::Float4x4 negativeZeros = identity;
        // The comparison with 0.0f matches either sign of zero, so each zero of the identity ends
        // up negative.
        for (f32& v : negativeZeros.m)
            if (v == 0.0f)
                v = -0.0f;
        // Every one of the 16 entries is nonzero here, so code that assumes the canvas matrix is
        // flat and skips its 3D entries gives a different result from the full product.
        core::Float4x4 general;
        for (int i = 0; i < 16; ++i)
            general.m[i] = 0.37f * static_cast<f32>(i) - 2.1f + (i % 3 == 0 ? 1e-7f : 0.0f);
        core::Float4x4 overflowing = identity;
        // An infinity times a zero in the node's matrix is a NaN in the full product. A path that
        // leaves out zero terms would keep a finite number or the infinity instead.
        overflowing.m[0] = inf;
        overflowing.m[5] = -0.0f;
        overflowing.m[12] = nan;
        overflowing.m[13] = 3.0e38f;
        const core::Float4x4 canvases[] = {identity, negativeZeros, general, overflowing};
        for (usize c = 0; c < std::size(canvases); ++c)
            for (usize n = 0; n < std::size(nodes); ++n)
            {
                // A new Pass for each of the 32 pairs, as Transform composes with what the canvas
                // already holds.
                Pass pass;
                pass.canvas.SetTransform(canvases[c]);
                pass.dc.Transform(nodes[n]);
                // The node's matrix is the left operand and the canvas's earlier one the right.
                // Matrix products do not commute, so this order is part of what is being fixed.
                const core::Float4x4 expected = core::Float4x4::Mul(gui::TransformMatrix(nodes[n]), canvases[c]);
                const core::Float4x4 got = pass.canvas.GetTransform();
                for (int i = 0; i < 16; ++i)
                {
                    // A NaN is a NaN: which operand's payload an operation passes on is the compiler's pick.
                    const bool bothNaN = std::isnan(got.m[i]) && std::isnan(expected.m[i]);
                    // Comparing bytes tells -0.0 from 0.0, which == would treat as equal. NaNs
                    // need the separate test above because their bits may differ.
                    EXPECT_TRUE(bothNaN || std::memcmp(&got.m[i], &expected.m[i], sizeof(f32)) == 0)
                        << "canvas " << c << ", node " << n << ", element " << i << ": " << got.m[i] << " for " << expected.m[i];
                }
            }
    }

    // The device bounds of a rectangle are those the library's fmin and fmax give over its four
    // mapped corners, NaN and infinite corners included (a NaN corner is passed over).
    TEST(DrawContext, DeviceBoundsAreTheLibrarysMinimaAndMaximaOfTheCorners)
    {
        const f32 nan = std::nanf(""), inf = INFINITY, h = 0.70710677f;
        struct Case
        {
            const char* what;
            gui::Transform2D t;
            Rect r;
        };
        // Two traces: "mirrored" maps x -4..4 onto itself and y 3..9 to -6..-18, so the bounds are
        // (-4, -18, 8, 12). "negative size" has corners at x 10 and 5, y 10 and 3, so the bounds
        // come out normalised as (5, 3, 5, 7).
        const Case cases[] = {
            {"moved", {1, 0, 0, 1, 12.5f, -3.25f}, {1, 2, 30, 40}},
            {"turned a quarter", {h, h, -h, h, 5, 5}, {0, 0, 10, 10}},
            {"mirrored", {-1, 0, 0, -2, 0, 0}, {-4, 3, 8, 6}},
            {"negative size", {1, 0, 0, 1, 0, 0}, {10, 10, -5, -7}},
            {"a NaN width", {1, 0, 0, 1, 0, 0}, {1, 2, nan, 4}},
            {"a NaN origin", {1, 0, 0, 1, 0, 0}, {nan, 2, 3, 4}},
            {"a NaN move", {1, 0, 0, 1, nan, 0}, {1, 2, 3, 4}},
            {"an infinite height", {1, 0, 0, 1, 0, 0}, {1, 2, 3, inf}},
            {"a sheared infinity", {1, 0, 1, 1, 0, 0}, {0, 0, 1, -inf}},
            {"a zero scale", {0, 0, 0, 0, 0, 0}, {-1, -2, 3, 4}},
        };
        for (const Case& c : cases)
        {
            Pass pass;
            pass.dc.Transform(c.t);
            // Read back from the canvas, so the expected corners go through the same matrix that
            // DeviceBounds sees and a difference can be put down to the bounds alone.
            const core::Float4x4 m = pass.canvas.GetTransform();
            const Float2 corners[4] = {gui::TransformPoint(m, {c.r.x, c.r.y}), gui::TransformPoint(m, {c.r.x + c.r.width, c.r.y}),
                                       gui::TransformPoint(m, {c.r.x, c.r.y + c.r.height}),
                                       gui::TransformPoint(m, {c.r.x + c.r.width, c.r.y + c.r.height})};
            // Starting from the first corner is fine even if it is NaN: fmin and fmax return the
            // other operand when one is NaN, so the first real number replaces it. If a coordinate
            // is NaN at all four corners, the result stays NaN.
            f32 x0 = corners[0].x, y0 = corners[0].y, x1 = corners[0].x, y1 = corners[0].y;
            for (const Float2& p : corners)
            {
                x0 = std::fmin(x0, p.x);
                y0 = std::fmin(y0, p.y);
                x1 = std::fmax(x1, p.x);
                y1 = std::fmax(y1, p.y);
            }
            const Rect expected(x0, y0, x1 - x0, y1 - y0);
            const Rect b = pass.dc.DeviceBounds(c.r);
            const f32 got[4] = {b.x, b.y, b.width, b.height}, want[4] = {expected.x, expected.y, expected.width, expected.height};
            // Plain == is used here, unlike the bitwise transform test: fmin and fmax may return
            // either zero when given 0.0 and -0.0, so the sign of a zero is not part of the
            // contract. Two NaNs count as a match.
            for (int k = 0; k < 4; ++k)
                EXPECT_TRUE(got[k] == want[k] || (std::isnan(got[k]) && std::isnan(want[k]))) << c.what << " " << k;
        }
    }

    // The rectangle collectors are optional arrays owned by the caller, and the drawn and culled
    // counters are independent of each other.
    TEST(DrawContext, CollectorsAndCounters)
    {
        Pass pass;
        EXPECT_EQ(pass.dc.CreatorValue(), 1.0f);
        EXPECT_TRUE(pass.dc.Culling());
        EXPECT_EQ(pass.dc.Frame(), 0u);
        EXPECT_EQ(pass.dc.VectorContext(), &pass.canvas);
        // With no collector set, added rectangles are dropped, not kept for later. The sizes of 1
        // asserted below confirm it: after the arrays are attached, each holds just the rectangle
        // added since.
        pass.dc.AddDamageRect(Rect(1, 2, 3, 4));
        pass.dc.AddRepaintRect(Rect(1, 2, 3, 4));
        EXPECT_FALSE(pass.dc.HasDamageRects());
        core::Array<Rect> damage;
        pass.dc.SetDamageRects(&damage);
        pass.dc.AddDamageRect(Rect(1, 2, 3, 4));
        core::Array<Rect> repaint;
        pass.dc.SetRepaintRects(&repaint);
        pass.dc.AddRepaintRect(Rect(5, 6, 7, 8));
        ASSERT_EQ(damage.Size(), 1u);
        ASSERT_EQ(repaint.Size(), 1u);
        // The two rectangles share no numbers, so a mix-up between the damage and repaint arrays
        // would show.
        for (const auto& [got, x, y, w, h] : {std::make_tuple(damage[0], 1.0f, 2.0f, 3.0f, 4.0f),
                                              std::make_tuple(repaint[0], 5.0f, 6.0f, 7.0f, 8.0f)})
        {
            EXPECT_EQ(got.x, x);
            EXPECT_EQ(got.y, y);
            EXPECT_EQ(got.width, w);
            EXPECT_EQ(got.height, h);
        }
        pass.dc.CountDrawn();
        pass.dc.CountCulled();
        pass.dc.CountCulled();
        EXPECT_EQ(pass.dc.DrawnCount(), 1u);
        EXPECT_EQ(pass.dc.CulledCount(), 2u);
        gui::RecordingCanvas recording;
        // A canvas may have no vector context behind it, so code that draws through a GuiCanvas
        // has to test this pointer for null before using it.
        EXPECT_EQ(recording.VectorContext(), nullptr);
    }

    // A picture cache whose revision the test moves.
    class FakePictureCache final : public vg::VGPictureCache
    {
    public:
        // Both lookups find nothing, which leaves the revision as the one thing about this cache
        // that can change.
        vg::VGAtlasPlace FindInAtlas(vg::VectorPicture*, u32, u32, bool) override { return {}; }
        const assets::ImageBuffer* FindBaked(vg::VectorPicture*, u32, u32) override { return nullptr; }
        u64 Revision() const override { return revision; }
        // Public so that a test can raise it directly.
        u64 revision = 3;
    };

    // Adds nothing to TestGui; it gives the test below a suite name of its own and access to the
    // fixture's root.
    class PictureRoot : public guitest::TestGui
    {
    };

    // A root remembers the cache revision it has drawn with. A higher revision is a reason to
    // redraw until the next draw has caught up.
    TEST_F(PictureRoot, RepaintsOnceAfterTheCacheRevisionRises)
    {
        FakePictureCache cache;
        root->SetPictureCache(&cache);
        root->SetViewportSize(100, 100);
        root->LayoutPass();
        Pass pass;
        root->Draw(&pass.dc);
        EXPECT_EQ(pass.dc.PictureCache(), &cache);
        // The result is ignored because set-up may leave redraw reasons of its own. The check that
        // matters comes after the revision has moved.
        root->CheckRedrawReasons();
        EXPECT_FALSE(root->PicturesChanged());

        cache.revision = 4;
        // Asking must not use up the change: CheckRedrawReasons on the next line still has to
        // report it.
        EXPECT_TRUE(root->PicturesChanged());
        EXPECT_TRUE(root->CheckRedrawReasons());
        // Drawing with revision 4 settles the matter, so both questions then answer no. If they
        // did not, the gui would repaint every frame after a single bake.
        root->Draw(&pass.dc);
        EXPECT_FALSE(root->PicturesChanged());
        EXPECT_FALSE(root->CheckRedrawReasons());
    }

    // Covers the arithmetic behind borders, which needs no canvas. The first argument of
    // BorderSideDashes picks the line style: 0 solid, 1 dashed, 2 dotted. The last of TileAxis
    // picks the fit: 0 one stretched tile, 1 repeat, 2 round.
    TEST(BoxPainting, DashesTilesAndWidths)
    {
        // A dashed side of width 2 along 100: ten dashes of 6 with gaps of 40 / 9.
        gui::SideDashes dashed = gui::BorderSideDashes(1, 2.0f, 100.0f);
        EXPECT_FALSE(dashed.solid);
        EXPECT_EQ(dashed.count, 10u);
        EXPECT_FLOAT_EQ(dashed.dash, 6.0f);
        // A dash is three widths long, so ten take 60 of the 100 and the remaining 40 is shared by
        // the nine gaps between them. The pattern thus begins and ends with a dash.
        EXPECT_FLOAT_EQ(dashed.gap, 40.0f / 9.0f);
        // At width 3 the dots are round and the dash has almost no length; at width 2, below, they
        // are squares as long as the side is wide.
        gui::SideDashes dots = gui::BorderSideDashes(2, 3.0f, 100.0f);
        EXPECT_TRUE(dots.roundDots);
        EXPECT_FLOAT_EQ(dots.dash, 0.001f);
        gui::SideDashes squares = gui::BorderSideDashes(2, 2.0f, 100.0f);
        EXPECT_FALSE(squares.roundDots);
        EXPECT_FLOAT_EQ(squares.dash, 2.0f);
        // Only near 2, because the gap is adjusted to fit a whole number of squares: 25 of them
        // would leave 50 for 24 gaps, about 2.08, and 26 would leave 48 for 25 gaps, 1.92.
        EXPECT_NEAR(squares.gap, 2.0f, 0.1f);
        EXPECT_TRUE(gui::BorderSideDashes(0, 2.0f, 100.0f).solid);
        // A side of 5 is shorter than one dash of 6, so it is drawn solid.
        EXPECT_TRUE(gui::BorderSideDashes(1, 2.0f, 5.0f).solid);
        // Thin dashes along a huge side stop at the stroker's cap instead of overflowing.
        gui::SideDashes huge = gui::BorderSideDashes(2, 0.001f, 1e30f);
        EXPECT_EQ(huge.count, gui::kMaxBorderDashes);
        // A NaN length gives no usable dash count, so it falls back to solid as well.
        EXPECT_TRUE(gui::BorderSideDashes(1, 2.0f, NAN).solid);

        // Repeat on an edge of 100 with tiles of 30: five tiles from -25.
        gui::AxisTiles repeat = gui::TileAxis(100.0f, 30.0f, 1);
        // One tile is centred at 35..65 and the rest are laid outwards from it, starting at -25,
        // 5, 35, 65 and 95. The outer two stick out past the edge and so cover both ends.
        EXPECT_EQ(repeat.count, 5u);
        EXPECT_FLOAT_EQ(repeat.start, -25.0f);
        gui::AxisTiles round = gui::TileAxis(100.0f, 30.0f, 2);
        // 100 / 30 is 3.33, rounded to three whole tiles, which are then stretched to 33.3 each so
        // that they fill the edge exactly.
        EXPECT_EQ(round.count, 3u);
        EXPECT_FLOAT_EQ(round.size, 100.0f / 3.0f);
        EXPECT_EQ(gui::TileAxis(100.0f, 30.0f, 0).count, 1u);
        // A count of 1e30 is cut to the cap, which bounds the number of cells drawn.
        EXPECT_EQ(gui::TileAxis(1e30f, 1.0f, 1).count, gui::kMaxCellTiles);

        const f32 widths[4] = {10, 60, 10, 60};
        // The two widths of 60 face each other and need 120 of the 100 available, while the two of
        // 10 fit easily. The tighter axis sets a single factor for all four sides.
        EXPECT_FLOAT_EQ(gui::BorderImageWidthScale(widths, Rect(0, 0, 100, 100)), 100.0f / 120.0f);

        const f32 radii[4] = {0, 4, 2, 8};
        f32 out[4];
        // A negative amount shrinks the radii: 4 becomes 1 and 8 becomes 5, while 2 would become
        // -1 and stops at 0.
        gui::ExpandRadii(radii, -3.0f, out);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_EQ(out[1], 1.0f);
        EXPECT_EQ(out[2], 0.0f);
        EXPECT_EQ(out[3], 5.0f);
    }

    // A picture border image asks the cache for a bake at the size it is drawn at, only within
    // 1..2048 pixels a side; a bake it gets back replaces the source, its slices scaled to it.
    TEST(BoxPainting, PictureBorderImageAsksForABakeAndScalesTheSlicesToIt)
    {
        // Records each size it is asked to bake and answers with whatever image the test has put
        // in baked, or null for none.
        class BakingCache final : public vg::VGPictureCache
        {
        public:
            vg::VGAtlasPlace FindInAtlas(vg::VectorPicture*, u32, u32, bool) override { return {}; }
            const assets::ImageBuffer* FindBaked(vg::VectorPicture*, u32 width, u32 height) override
            {
                asked.emplace_back(width, height);
                return baked;
            }
            u64 Revision() const override { return 0; }
            std::vector<std::pair<u32, u32>> asked;
            const assets::ImageBuffer* baked = nullptr;
        };
        // Builds a box whose border image is a picture of the given size, with slices of 2 on top
        // and bottom, 3 on the sides, and every border drawn 4 wide.
        auto style = [](f32 width, f32 height) {
            gui::BoxStyle box;
            box.borderImage.picture = core::MakeRef<vg::VectorPicture>(core::DefaultAllocator(), width, height);
            const f32 slices[4] = {2, 3, 2, 3};
            for (u32 i = 0; i < 4; ++i)
            {
                box.borderImage.slice[i] = slices[i];
                box.borderImage.width[i] = 4.0f;
            }
            return box;
        };
        // Drawn widths over slices: at most 4 / 2, so the bake is twice the picture's size.
        struct Case
        {
            // The limit is inclusive: 1024 doubles to exactly 2048 and is still asked for, while
            // 1500 doubles to 3000 and is not. One side over the limit is enough to drop the
            // request, whichever side it is.
            f32 width, height;
            std::vector<std::pair<u32, u32>> asked;
        } cases[] = {{10, 10, {{20, 20}}}, {10, 1500, {}}, {1500, 10, {}}, {1024, 10, {{2048, 20}}}};
        for (const Case& c : cases)
        {
            Pass pass;
            BakingCache cache;
            pass.dc.SetPictureCache(&cache);
            gui::BoxPainter::Draw(style(c.width, c.height), pass.dc, Rect(0, 0, 40, 40), false);
            // Comparing the whole list also fixes the number of requests: one per draw within the
            // limit, and none beyond it.
            EXPECT_EQ(cache.asked, c.asked) << c.width << " x " << c.height;
        }

        // A bake of 40 x 80 for the 10 x 10 picture: slices 2 (top, bottom) and 3 (sides) become 16
        // and 12 of it. The top-right corner cell shows the bake's texels from x 28 and down to y 16.
        const u8 texel[4] = {255, 255, 255, 255};
        std::vector<u8> pixels;
        for (int i = 0; i < 40 * 80; ++i)
            pixels.insert(pixels.end(), texel, texel + 4);
        // The cache hands out a plain pointer to this image, so it is declared ahead of the cache
        // and stays alive until the drawing is done.
        assets::OwnedImageBuffer bake(40, 80, assets::ImageFormat::RGBA8, core::Span<const u8>(pixels.data(), pixels.size()), 0);
        Pass pass;
        BakingCache cache;
        cache.baked = &bake;
        pass.dc.SetPictureCache(&cache);
        gui::BoxPainter::Draw(style(10, 10), pass.dc, Rect(0, 0, 40, 40), false);
        // The extreme starting values make the checks fail if no vertex passes the filters below,
        // instead of passing by accident.
        f32 leftmost = 1e9f, lowest = -1e9f;
        for (const vg::VGVertex& v : pass.canvas.vertices)
        {
            // Borders of 4 on a box of 40 put the top-right cell at x 36..40 and y 0..4. The extra
            // 0.1 takes in vertices on the cell's own edges despite rounding.
            if (v.position.x > 35.9f && v.position.y < 4.1f)
                leftmost = std::fmin(leftmost, v.uv.x);
            if (v.position.y < 4.1f)
                lowest = std::fmax(lowest, v.uv.y);
        }
        EXPECT_FLOAT_EQ(leftmost, 28.0f / 40.0f);
        EXPECT_FLOAT_EQ(lowest, 16.0f / 80.0f);
    }

    // A part's opacity multiplies the alpha of what it draws, and a part with opacity 0 draws
    // nothing at all.
    TEST(BoxPainting, PartStyleOpacity)
    {
        struct Case
        {
            f32 opacity;
            bool draws;
            f32 alpha;
        };
        const Case cases[] = {{0.0f, false, 0.0f}, {0.5f, true, 0.5f}, {1.0f, true, 1.0f}};
        for (const Case& c : cases)
        {
            Pass pass;
            gui::PartStyle part;
            part.m_opacity = c.opacity;
            const gui::BoxStyle base(core::Color(1, 0, 0, 1), 0, 0, 0, 0);
            pass.dc.DrawPartBox(base, part, Rect(0, 0, 10, 10));
            // Asserted because vertices[0] is read next and an empty array has no such element.
            ASSERT_EQ(!pass.canvas.vertices.IsEmpty(), c.draws) << c.opacity;
            if (c.draws)
            {
                EXPECT_FLOAT_EQ(pass.canvas.vertices[0].color.a, c.alpha) << c.opacity;
            }
            // Checked for the invisible part too, so skipping the drawing must not leave an
            // opacity behind for whatever is drawn next.
            EXPECT_EQ(pass.canvas.opacityStack.Size(), 0u) << "every push has its pop";
        }
    }

    // A part box is the part's fields over the widget's box: drawn as that box exactly, whichever
    // fields the part sets (a part that sets none draws the widget's box itself).
    TEST(BoxPainting, PartBoxIsThePartOverTheBase)
    {
        enum class Field
        {
            None,
            Background,
            Border,
            BorderColor,
            Radius,
            Shadow
        };
        const Field fields[] = {Field::None, Field::Background, Field::Border, Field::BorderColor, Field::Radius, Field::Shadow};
        // The part values set below all differ from this box, so that each overlaid field changes
        // the output.
        gui::BoxStyle base(core::Color(0.2f, 0.4f, 0.6f, 1.0f), 2.0f, 2.0f, 2.0f, 2.0f);
        base.borderWidths = {1.0f, 1.0f, 1.0f, 1.0f};
        for (core::Color& c : base.borderColors)
            c = core::Color(0.0f, 0.0f, 0.0f, 1.0f);
        for (Field field : fields)
        {
            gui::PartStyle part;
            switch (field)
            {
            case Field::None:
                break;
            case Field::Background:
                // A flag marks the fields of m_box that replace the base's. Values in m_box whose
                // flag is unset are meant to be ignored, so each case sets both.
                part.m_hasBackground = true;
                part.m_box.background = core::Color(1.0f, 0.0f, 0.0f, 1.0f);
                break;
            case Field::Border:
                part.m_hasBorder = true;
                part.m_box.borderWidths = {3.0f, 3.0f, 3.0f, 3.0f};
                for (core::Color& c : part.m_box.borderColors)
                    c = core::Color(0.0f, 1.0f, 0.0f, 1.0f);
                break;
            case Field::BorderColor:
                // Colour alone, so the base's border widths of 1 must be kept; if the part's own
                // widths were used instead, the output would not match.
                part.m_hasBorderColor = true;
                for (core::Color& c : part.m_box.borderColors)
                    c = core::Color(0.0f, 0.0f, 1.0f, 1.0f);
                break;
            case Field::Radius:
                part.m_hasRadius = true;
                for (f32& r : part.m_box.radii)
                    r = 6.0f;
                break;
            case Field::Shadow:
                part.m_hasShadow = true;
                {
                    gui::BoxShadow shadow;
                    shadow.offset = {2.0f, 2.0f};
                    shadow.blur = 3.0f;
                    shadow.color = core::Color(0.0f, 0.0f, 0.0f, 0.5f);
                    part.m_box.shadows.PushBack(shadow);
                }
                break;
            }
            const Rect r(4, 4, 30, 20);
            // The same rectangle three ways: through DrawPartBox, through an explicit merge with
            // Over, and as the base alone for contrast.
            Pass drawn, over, plain;
            drawn.dc.DrawPartBox(base, part, r);
            over.dc.DrawBox(part.Over(base), r, true);
            plain.dc.DrawBox(base, r, true);
            auto sameBytes = [](const auto& x, const auto& y) {
                // The empty test comes before memcmp because an empty array may have no data
                // pointer to give it.
                return x.Size() == y.Size() && (x.IsEmpty() || std::memcmp(x.Data(), y.Data(), x.Size() * sizeof(x[0])) == 0);
            };
            // A box may be emitted into either vertex array depending on its style, so both have
            // to agree.
            auto same = [&](const vg::VGContext& a, const vg::VGContext& b) {
                return sameBytes(a.vertices, b.vertices) && sameBytes(a.boxVertices, b.boxVertices);
            };
            const int which = static_cast<int>(field);
            // Two empty canvases would compare equal and prove nothing, so something must have
            // been drawn.
            ASSERT_FALSE(drawn.canvas.boxVertices.IsEmpty() && drawn.canvas.vertices.IsEmpty()) << which;
            EXPECT_TRUE(same(drawn.canvas, over.canvas)) << which;
            // Each set field shows in the output: the case tells a skipped overlay apart.
            EXPECT_EQ(same(drawn.canvas, plain.canvas), field == Field::None) << which;
        }
    }

    // The box has no background or border, so all the vertices belong to the shadow. The box spans
    // 10..30 and a spread of 4 takes the outer edge to 6..34.
    TEST(BoxPainting, CrispShadowIsARingAroundTheBox)
    {
        Pass pass;
        gui::BoxStyle box;
        gui::BoxShadow ring;
        ring.spread = 4.0f;
        ring.color = core::Color(0, 0, 0, 1);
        box.shadows.PushBack(ring);
        gui::BoxPainter::Draw(box, pass.dc, Rect(10, 10, 20, 20), false);
        ASSERT_FALSE(pass.canvas.vertices.IsEmpty());
        f32 x0 = 1e9f, x1 = -1e9f;
        bool inside = false;
        for (const vg::VGVertex& v : pass.canvas.vertices)
        {
            x0 = std::fmin(x0, v.position.x);
            x1 = std::fmax(x1, v.position.x);
            // Looks for a vertex more than 2 units inside the box on both axes. Those on the
            // ring's inner edge, near 10 and 30, stay outside this range.
            inside = inside || (v.position.x > 12.0f && v.position.x < 28.0f && v.position.y > 12.0f && v.position.y < 28.0f);
        }
        EXPECT_NEAR(x0, 6.0f, 0.6f);
        EXPECT_NEAR(x1, 34.0f, 0.6f);
        EXPECT_FALSE(inside) << "a ring, not a filled rectangle";

        // One canvas serves both draws, since neither may add a vertex: a default style has
        // nothing to paint, and a coloured one has no area at width 0.
        Pass empty;
        gui::BoxPainter::Draw(gui::BoxStyle(), empty.dc, Rect(0, 0, 10, 10), true);
        gui::BoxPainter::Draw(gui::BoxStyle(core::Color(1, 0, 0, 1), 0, 0, 0, 0), empty.dc, Rect(0, 0, 0, 10), true);
        EXPECT_TRUE(empty.canvas.vertices.IsEmpty());
    }
} // namespace

namespace
{
    // Remembers the canvas's text effects while its content is drawn.
    class EffectProbe : public gui::Node
    {
    public:
        void DrawContent(gui::GuiCanvas* canvas, const gui::Rect&) override
        {
            // The effects are copied out here because they are in force just while the content is
            // drawn; by the time the test looks, the canvas has been restored.
            if (vg::VGContext* vc = canvas->VectorContext())
                seen = vc->TextEffects();
            // Counted with or without a vector context, so the test can tell a node that was not
            // drawn from one that saw no effects.
            ++draws;
        }
        vg::VGTextEffects seen;
        int draws = 0;
    };

    class TextEffectWalk : public guitest::TestGui
    {
    };

    // The node walk sets a box's text effects on the canvas before the content and takes them off
    // afterwards, so they do not spread to later nodes.
    TEST_F(TextEffectWalk, BoxTextEffectsHoldForTheContentOnly)
    {
        root->SetViewportSize(100, 100);
        core::Ref<EffectProbe> probe = guitest::Make<EffectProbe>();
        root->AddChild(probe.Get());
        guitest::Place(probe.Get(), 0, 0, 50, 50);
        gui::BoxStyle box;
        box.textShadow.offsetX = 2.0f;
        box.textShadow.color = core::Color(0, 0, 1, 1);
        box.textOutline.width = 3.0f;
        // The outline width of 3 is set above without its flag, so the probe must see 0 for it
        // while the shadow comes through.
        box.textEffectFlags = gui::texteffect::kShadow;
        // The cast moves the style into the node, so box must not be read after this line.
        probe->SetBoxStyle(static_cast<gui::BoxStyle&&>(box), false);
        root->LayoutPass();
        Pass pass;
        root->Draw(&pass.dc);
        ASSERT_EQ(probe->draws, 1);
        EXPECT_EQ(probe->seen.shadowColor.b, 1.0f);
        EXPECT_EQ(probe->seen.shadowOffset.x, 2.0f);
        EXPECT_EQ(probe->seen.outlineWidth, 0.0f) << "only the groups whose flag is set";
        EXPECT_EQ(pass.canvas.TextEffects().shadowColor.a, 0.0f) << "restored after the node";
    }
} // namespace

#include "Assets/ImageBuffer.h"
#include "Gui/Drawable.h"

namespace
{
    // Also pins the runtime type chain, from ImageDrawable through Drawable to Object, that type
    // queries follow.
    TEST(Drawables, ImageDrawablePaintsItsImageWithTheTint)
    {
        EXPECT_EQ(core::TypeInfoOf<gui::Drawable>()->base, core::TypeInfoOf<core::Object>());
        EXPECT_EQ(core::TypeInfoOf<gui::ImageDrawable>()->base, core::TypeInfoOf<gui::Drawable>());
        EXPECT_EQ(core::StringView(core::TypeInfoOf<gui::ImageDrawable>()->nameSpace), core::StringView("rtti::gui"));

        Pass none;
        // Without an image, drawing is a no-op and no natural size is reported.
        core::Ref<gui::ImageDrawable> empty = guitest::Make<gui::ImageDrawable>();
        empty->Draw(none.dc, Rect(0, 0, 10, 10));
        EXPECT_TRUE(none.canvas.vertices.IsEmpty());
        EXPECT_FALSE(empty->GetIntrinsicSize().hasSize);

        // Opaque white, 2 x 2 with four bytes per pixel. The drawable receives the image's
        // address, so the image has to outlive the drawing.
        static const u8 pixels[2 * 2 * 4] = {255, 255, 255, 255, 255, 255, 255, 255,
                                             255, 255, 255, 255, 255, 255, 255, 255};
        assets::OwnedImageBuffer image(2, 2, assets::ImageFormat::RGBA8, core::Span<const u8>(pixels, sizeof(pixels)), 0);
        core::Ref<gui::ImageDrawable> drawable = guitest::Make<gui::ImageDrawable>(&image, core::Color(1, 0.5f, 1, 1));
        const gui::IntrinsicSize size = drawable->GetIntrinsicSize();
        EXPECT_TRUE(size.hasSize);
        EXPECT_EQ(size.width, 2.0f);
        Pass tinted;
        // The drawable's own colour and the tint multiply per channel: red is 1 x 0.5 and green
        // 0.5 x 1. Each halves a different channel, so losing either factor would show.
        drawable->DrawTinted(tinted.dc, Rect(0, 0, 10, 10), core::Color(0.5f, 1, 1, 1));
        ASSERT_FALSE(tinted.canvas.vertices.IsEmpty());
        EXPECT_FLOAT_EQ(tinted.canvas.vertices[0].color.r, 0.5f);
        EXPECT_FLOAT_EQ(tinted.canvas.vertices[0].color.g, 0.5f);
    }
} // namespace

namespace
{
    // Overrides Draw alone, as a plain drawable does: records each rectangle it was asked for.
    class PlainDrawable final : public gui::Drawable
    {
    public:
        // Leaves the context untouched, so the list alone tells how often and where it was drawn.
        void Draw(DrawContext&, const Rect& rect) override { drawn.push_back(rect); }
        std::vector<Rect> drawn;
    };

    // The base's defaults: a tinted draw is the plain draw of the same rectangle, the tint has no
    // effect, and there is no natural size.
    TEST(Drawables, TheBaseDrawsTintedAsPlainAndHasNoSize)
    {
        EXPECT_EQ(core::StringView(core::TypeInfoOf<gui::Drawable>()->name), core::StringView("Drawable"));
        EXPECT_EQ(core::StringView(core::TypeInfoOf<gui::Drawable>()->nameSpace), core::StringView("rtti::gui"));
        core::Ref<PlainDrawable> plain = core::MakeRef<PlainDrawable>(core::DefaultAllocator());
        Pass pass;
        plain->Draw(pass.dc, Rect(1, 2, 30, 40));
        // The class does not override DrawTinted, so this runs the base's version, which has to
        // end up in the Draw above and add a second entry.
        plain->DrawTinted(pass.dc, Rect(1, 2, 30, 40), core::Color(0.25f, 0.5f, 0.75f, 0.5f));
        ASSERT_EQ(plain->drawn.size(), 2u);
        EXPECT_EQ(plain->drawn[1].x, plain->drawn[0].x);
        EXPECT_EQ(plain->drawn[1].y, plain->drawn[0].y);
        EXPECT_EQ(plain->drawn[1].width, 30.0f);
        EXPECT_EQ(plain->drawn[1].height, 40.0f);
        const gui::IntrinsicSize size = plain->GetIntrinsicSize();
        EXPECT_FALSE(size.hasSize);
    }
} // namespace
