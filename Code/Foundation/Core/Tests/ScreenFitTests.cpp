/*
 * Checks the geometry that places a render target inside a window: which rectangle it covers,
 * which part of the source is shown, and how points and deltas map between the two. Most cases
 * state their expected numbers as literals, so a change in the fitting arithmetic shows up as a
 * changed rectangle. Destinations and sources are expressed in the rotated frame, the window as
 * seen after its quarter turns, while bounds and mapped window points are in real window
 * coordinates. Round trips then tie each mapping to its inverse.
 */
#include "Core/Math/ScreenFit.h"

#include <limits>

#include <gtest/gtest.h>

using namespace core;

namespace
{
    // Leaves windowX and windowY at their defaults, so tests that need an offset window set them
    // afterwards. The rotation counts quarter turns, 0 to 3.
    ScreenFit Fit(f32 windowW, f32 windowH, f32 renderW, f32 renderH, FitMode mode, i32 rotation = 0)
    {
        ScreenFit fit;
        fit.windowWidth = windowW;
        fit.windowHeight = windowH;
        fit.renderWidth = renderW;
        fit.renderHeight = renderH;
        fit.fitMode = mode;
        fit.rotation = rotation;
        return fit;
    }

    // Destination rectangle first, then source rectangle, both in the rotated frame. The tables
    // fill it by position, so reordering the fields would silently change every case.
    struct Expected
    {
        f32 dx, dy, dw, dh, sx, sy, sw, sh;
    };

    // The tolerance is absolute, not relative, so it suits results in the range of ordinary pixel
    // sizes.
    void ExpectResult(const ScreenFitResult& r, const Expected& e, f32 tolerance = 1e-3f)
    {
        EXPECT_NEAR(r.destinationX, e.dx, tolerance);
        EXPECT_NEAR(r.destinationY, e.dy, tolerance);
        EXPECT_NEAR(r.destinationWidth, e.dw, tolerance);
        EXPECT_NEAR(r.destinationHeight, e.dh, tolerance);
        EXPECT_NEAR(r.sourceX, e.sx, tolerance);
        EXPECT_NEAR(r.sourceY, e.sy, tolerance);
        EXPECT_NEAR(r.sourceWidth, e.sw, tolerance);
        EXPECT_NEAR(r.sourceHeight, e.sh, tolerance);
    }
} // namespace

TEST(ScreenFitting, ComputeByFitMode)
{
    struct Case
    {
        const char* name;
        ScreenFit fit;
        Expected expected;
    };
    // Crop takes the larger of the two axis scales, 1000 / 320 = 3.125 and 700 / 180 = 3.889, so
    // the height fits exactly and the width overflows.
    const f32 cropScale = 700.0f / 180.0f;
    // Letterbox takes the smaller scale, 3.125: 180 * 3.125 = 562.5 high, leaving (700 - 562.5) /
    // 2 = 68.75 above and below. IntegerScale rounds that down to 3, giving 960 x 540 at (20, 80),
    // but never goes below 1, so a 200 x 100 window gets a negative origin, (200 - 320) / 2 = -60.
    // An unknown mode or a zero size falls back to the whole window and the whole source. The
    // quarter turn swaps 700 x 1000 to 1000 x 700 and so repeats the letterbox numbers.
    const Case cases[] = {
        {"exact stretch", Fit(1280, 720, 320, 180, FitMode::Stretch), {0, 0, 1280, 720, 0, 0, 320, 180}},
        {"exact letterbox", Fit(1280, 720, 320, 180, FitMode::Letterbox), {0, 0, 1280, 720, 0, 0, 320, 180}},
        {"exact crop", Fit(1280, 720, 320, 180, FitMode::Crop), {0, 0, 1280, 720, 0, 0, 320, 180}},
        {"exact integer", Fit(1280, 720, 320, 180, FitMode::IntegerScale), {0, 0, 1280, 720, 0, 0, 320, 180}},
        {"letterbox", Fit(1000, 700, 320, 180, FitMode::Letterbox), {0, 68.75f, 1000, 562.5f, 0, 0, 320, 180}},
        {"integer", Fit(1000, 700, 320, 180, FitMode::IntegerScale), {20, 80, 960, 540, 0, 0, 320, 180}},
        {"crop",
         Fit(1000, 700, 320, 180, FitMode::Crop),
         {0, 0, 1000, 700, (320 - 1000 / cropScale) * 0.5f, 0, 1000 / cropScale, 180}},
        {"stretch", Fit(1000, 700, 320, 180, FitMode::Stretch), {0, 0, 1000, 700, 0, 0, 320, 180}},
        {"unknown mode", Fit(1000, 700, 320, 180, static_cast<FitMode>(17)), {0, 0, 1000, 700, 0, 0, 320, 180}},
        {"integer smaller window", Fit(200, 100, 320, 180, FitMode::IntegerScale), {-60, -40, 320, 180, 0, 0, 320, 180}},
        {"render size 0", Fit(1000, 700, 0, 180, FitMode::Letterbox), {0, 0, 1000, 700, 0, 0, 0, 180}},
        {"minimised", Fit(0, 0, 320, 180, FitMode::Crop), {0, 0, 0, 0, 0, 0, 320, 180}},
        {"quarter turn", Fit(700, 1000, 320, 180, FitMode::Letterbox, 3), {0, 68.75f, 1000, 562.5f, 0, 0, 320, 180}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectResult(c.fit.Compute(), c.expected);
        // Compared exactly, because SourceRect has to agree with Compute to the last bit rather
        // than be a second calculation that drifts.
        Rectangle source = c.fit.SourceRect();
        EXPECT_EQ(source.width, c.fit.Compute().sourceWidth);
    }
    // The table derives its crop numbers from cropScale; these literals check the same case
    // without sharing that formula.
    ScreenFitResult crop = Fit(1000, 700, 320, 180, FitMode::Crop).Compute();
    EXPECT_NEAR(crop.sourceWidth, 257.142857f, 1e-3f);
    EXPECT_NEAR(crop.sourceX, 31.428571f, 1e-3f);
}

TEST(ScreenFitting, IntegerScaleBeyondTheIntegerRangeSaturates)
{
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    // An f32 cannot hold 2147483647, so the limit rounds up to 2147483648, and the expected sizes
    // use that rounded value.
    const f32 largest = 2147483648.0f; // the i32 maximum as a float
    // A denormal render size makes the scale infinite and a huge window makes it larger than any
    // 32-bit integer: both take the largest integer scale. A NaN window makes it NaN, which gives 1.
    const f32 tiny = 1e-40f;
    // 1000 / 1e-40 is beyond the f32 range, so the scale is infinite before it is limited.
    ScreenFitResult r = Fit(1000, 700, tiny, tiny, FitMode::IntegerScale).Compute();
    EXPECT_EQ(r.destinationWidth, largest * tiny);
    EXPECT_EQ(r.destinationHeight, largest * tiny);
    EXPECT_EQ(r.destinationX, (1000 - largest * tiny) * 0.5f);
    EXPECT_EQ(r.sourceWidth, tiny);
    // One NaN axis is enough to force scale 1. Only the size is checked, since a NaN position
    // would not compare equal to anything.
    r = Fit(nan, 700, 320, 180, FitMode::IntegerScale).Compute();
    EXPECT_EQ(r.destinationWidth, 320.0f);
    EXPECT_EQ(r.destinationHeight, 180.0f);
    r = Fit(1e38f, 1e38f, 1, 1, FitMode::IntegerScale).Compute();
    EXPECT_EQ(r.destinationWidth, largest);
    EXPECT_EQ(r.destinationX, (1e38f - largest) * 0.5f);
    // The largest in-range scale is still honoured.
    r = Fit(2147483520.0f, 2147483520.0f, 1, 1, FitMode::IntegerScale).Compute();
    // 2147483520 is the last f32 below 2147483648, as neighbours there are 128 apart, so it must
    // pass through without being limited.
    EXPECT_EQ(r.destinationWidth, 2147483520.0f);
}

TEST(ScreenFitting, ForWindowPicksRotationAndRenderSize)
{
    struct Case
    {
        f32 w, h;
        ScreenOrientation orientation;
        i32 rotation;
    };
    // A turn is chosen only when the window's longer side disagrees with the requested
    // orientation, and it is always 3, never 1. A square window agrees with both orientations, and
    // Any accepts the window as it is.
    const Case cases[] = {
        {600, 1000, ScreenOrientation::Landscape, 3}, {1000, 600, ScreenOrientation::Landscape, 0},
        {1000, 600, ScreenOrientation::Portrait, 3},  {600, 1000, ScreenOrientation::Portrait, 0},
        {600, 1000, ScreenOrientation::Any, 0},       {800, 800, ScreenOrientation::Landscape, 0},
        {800, 800, ScreenOrientation::Portrait, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenFit::ForWindow(c.w, c.h, 320, 180, FitMode::Crop, c.orientation).rotation, c.rotation);

    ScreenFit set = ScreenFit::ForWindow(600, 1000, 320, 180, FitMode::Crop, ScreenOrientation::Landscape);
    EXPECT_EQ(set.fitMode, FitMode::Crop);
    EXPECT_EQ(set.renderWidth, 320.0f);
    // One zero dimension discards the whole requested render size and the mode: the target becomes
    // the rotated window's size, 1000 x 600 for a 600 x 1000 window, and is stretched.
    ScreenFit unset = ScreenFit::ForWindow(600, 1000, 0, 180, FitMode::Crop, ScreenOrientation::Landscape);
    EXPECT_EQ(unset.fitMode, FitMode::Stretch);
    EXPECT_EQ(unset.renderWidth, 1000.0f);
    EXPECT_EQ(unset.renderHeight, 600.0f);
}

TEST(ScreenFitting, RotatedFrameRoundTrips)
{
    ScreenFit fit = ScreenFit::ForWindow(600, 1000, 0, 0, FitMode::Stretch, ScreenOrientation::Landscape);
    // A nonzero window position shows that the mappings remove it on the way in and add it back on
    // the way out.
    fit.windowX = 50;
    fit.windowY = 20;
    EXPECT_TRUE(fit.IsQuarterTurn());
    Float2 size = fit.RotatedWindowSize();
    EXPECT_EQ(size.x, 1000.0f);
    EXPECT_EQ(size.y, 600.0f);
    // The window-local point is (10, 990). With rotation 3 the rotated x is 1000 - 990 = 10 and
    // the rotated y is the local x, 10.
    Float2 rotated = fit.WindowToRotated({50 + 10, 20 + 990});
    EXPECT_EQ(rotated.x, 10.0f);
    EXPECT_EQ(rotated.y, 10.0f);

    for (i32 rotation = 0; rotation < 4; ++rotation)
    {
        fit.rotation = rotation;
        EXPECT_EQ(fit.IsQuarterTurn(), rotation == 1 || rotation == 3);
        // These values are exact in binary, so the round trip can be compared without a tolerance.
        // On the quarter turns (10, 990) lies outside the 1000 x 600 frame, so the mapping must
        // not clamp.
        for (Float2 p : {Float2(0, 0), Float2(10, 990), Float2(123.5f, 77.25f)})
        {
            Float2 back = fit.WindowToRotated(fit.RotatedToWindow(p));
            EXPECT_EQ(back.x, p.x) << rotation;
            EXPECT_EQ(back.y, p.y) << rotation;
        }
    }
    // The opposite quarter turn: the window x is measured back from the right edge, 50 + 600 - 20
    // = 630, and the window y follows the rotated x, 20 + 10 = 30.
    fit.rotation = 1;
    Float2 window = fit.RotatedToWindow({10, 20});
    EXPECT_EQ(window.x, 50 + 600 - 20.0f);
    EXPECT_EQ(window.y, 20 + 10.0f);
}

TEST(ScreenFitting, WindowToRenderAndBack)
{
    // The image covers y from 68.75 to 631.25. Both edges count as inside, so the far edge maps to
    // the full 320 x 180.
    ScreenFit fit = Fit(1000, 700, 320, 180, FitMode::Letterbox);
    Float2 render;
    EXPECT_FALSE(fit.WindowToRender({500, 30}, render)); // on the top bar
    EXPECT_TRUE(fit.WindowToRender({0, 68.75f}, render)); // on the edge
    EXPECT_EQ(render.x, 0.0f);
    EXPECT_EQ(render.y, 0.0f);
    EXPECT_TRUE(fit.WindowToRender({1000, 631.25f}, render));
    EXPECT_NEAR(render.x, 320.0f, 1e-4f);
    EXPECT_NEAR(render.y, 180.0f, 1e-4f);
    Float2 window = fit.RenderToWindow({160, 90});
    EXPECT_NEAR(window.x, 500.0f, 1e-4f);
    EXPECT_NEAR(window.y, 350.0f, 1e-4f);
    // A cropped target's visible part starts inside it: its left edge lands on the window's.
    ScreenFit crop = Fit(1000, 700, 320, 180, FitMode::Crop);
    Rectangle visible = crop.SourceRect();
    Float2 edge = crop.RenderToWindow({visible.x, 90});
    EXPECT_NEAR(edge.x, 0.0f, 1e-3f);
    EXPECT_NEAR(edge.y, 350.0f, 1e-3f);
    // The unclamped mapping extends past the image instead of failing: (30 - 68.75) / 562.5 * 180
    // = -12.4.
    Float2 unclamped = fit.WindowToRenderUnclamped({500, 30});
    EXPECT_NEAR(unclamped.y, (30 - 68.75f) / 562.5f * 180.0f, 1e-4f);

    // With no destination area there is nothing to divide by: the clamped mapping fails, the
    // unclamped one returns its input, and the scale is 0.
    ScreenFit empty = Fit(0, 700, 320, 180, FitMode::Letterbox);
    EXPECT_FALSE(empty.WindowToRender({0, 0}, render));
    Float2 same = empty.WindowToRenderUnclamped({3, 4});
    EXPECT_EQ(same.x, 3.0f);
    EXPECT_EQ(same.y, 4.0f);
    Float2 scale = empty.RenderScale();
    EXPECT_EQ(scale.x, 0.0f);

    // A zero source width pins x to the destination's left edge, while the y axis still maps
    // normally, 90 / 180 * 700 = 350.
    ScreenFit zeroSource = Fit(1000, 700, 0, 180, FitMode::Stretch);
    Float2 w = zeroSource.RenderToWindow({5, 90});
    EXPECT_EQ(w.x, 0.0f);
    EXPECT_NEAR(w.y, 350.0f, 1e-4f);
}

TEST(ScreenFitting, RotatedWindowToRender)
{
    // A landscape game in a portrait window: the image is turned a quarter.
    ScreenFit fit = ScreenFit::ForWindow(700, 1000, 320, 180, FitMode::Letterbox, ScreenOrientation::Landscape);
    // In the rotated frame the image is 1000 x 562.5 at (0, 68.75). The bounds are that rectangle
    // turned back into the window, so the axes swap and the bars sit left and right.
    Rectangle bounds = fit.DestinationBounds();
    EXPECT_NEAR(bounds.x, 68.75f, 1e-4f);
    EXPECT_NEAR(bounds.y, 0.0f, 1e-4f);
    EXPECT_NEAR(bounds.width, 562.5f, 1e-4f);
    EXPECT_NEAR(bounds.height, 1000.0f, 1e-4f);

    Float2 render;
    ASSERT_TRUE(fit.WindowToRender(fit.RenderToWindow({40, 30}), render));
    EXPECT_NEAR(render.x, 40.0f, 1e-3f);
    EXPECT_NEAR(render.y, 30.0f, 1e-3f);

    // The render target's top-left corner is at the window's bottom-left.
    Float2 corner = fit.RenderToWindow({0, 0});
    EXPECT_NEAR(corner.x, 68.75f, 1e-4f);
    EXPECT_NEAR(corner.y, 1000.0f, 1e-4f);
}

TEST(ScreenFitting, Deltas)
{
    struct Case
    {
        i32 rotation;
        Float2 expected;
    };
    // A delta has no origin, so only axis swaps and signs remain of the point mapping. For
    // rotation 1, (3, 4) becomes (4, -3).
    const Case cases[] = {{0, {3, 4}}, {1, {4, -3}}, {2, {-3, -4}}, {3, {-4, 3}}};
    for (const Case& c : cases)
    {
        // A square window keeps its size on every turn, so one expected scale, 500 / 1000 and 250
        // / 1000, serves all four cases.
        ScreenFit fit = Fit(1000, 1000, 500, 250, FitMode::Stretch, c.rotation);
        Float2 d = fit.RotateDelta({3, 4});
        EXPECT_TRUE(Float2::Equals(d, c.expected)) << c.rotation;
        Float2 scale = fit.RenderScale();
        EXPECT_TRUE(Float2::Equals(scale, {0.5f, 0.25f}));
        // The delta is turned before it is scaled, since the scale belongs to the render axes.
        // Rotation 1 gives (4 * 0.5, -3 * 0.25) = (2, -0.75); the other order would mix the axes.
        EXPECT_TRUE(Float2::Equals(fit.WindowDeltaToRender({3, 4}), Float2::Mul(c.expected, scale)));
    }
}

// The visible part of a fit: a destination inside the window is the fit's own; an image larger
// than the window (IntegerScale below 1x) keeps its scale and shows its middle, the source cut by
// what the window cuts, on either turn.
TEST(ScreenFitting, TheVisiblePartIsTheFitCutToTheWindow)
{
    struct Case
    {
        const char* name;
        ScreenFit fit;
        Expected expected;
        // In window coordinates, unlike expected, which is in the rotated frame; the turned case
        // therefore lists 300 x 150 in one and 150 x 300 in the other.
        Rectangle bounds;
    };
    // At scale 1 a 320 x 180 image overhangs a 300 x 150 window by 20 and 30. Half of each is cut
    // from either side, so the source starts at (10, 15).
    const Case cases[] = {
        {"integer below 1x", Fit(300, 150, 320, 180, FitMode::IntegerScale), {0, 0, 300, 150, 10, 15, 300, 150}, {0, 0, 300, 150}},
        {"integer far below", Fit(200, 100, 320, 180, FitMode::IntegerScale), {0, 0, 200, 100, 60, 40, 200, 100}, {0, 0, 200, 100}},
        {"integer turned",
         Fit(150, 300, 320, 180, FitMode::IntegerScale, 3),
         {0, 0, 300, 150, 10, 15, 300, 150},
         {0, 0, 150, 300}},
        {"integer inside", Fit(1000, 700, 320, 180, FitMode::IntegerScale), {20, 80, 960, 540, 0, 0, 320, 180}, {20, 80, 960, 540}},
        {"letterbox", Fit(1000, 700, 320, 180, FitMode::Letterbox), {0, 68.75f, 1000, 562.5f, 0, 0, 320, 180}, {0, 68.75f, 1000, 562.5f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectResult(c.fit.ComputeVisible(), c.expected);
        const Rectangle bounds = c.fit.VisibleDestinationBounds();
        EXPECT_NEAR(bounds.x, c.bounds.x, 1e-3f);
        EXPECT_NEAR(bounds.y, c.bounds.y, 1e-3f);
        EXPECT_NEAR(bounds.width, c.bounds.width, 1e-3f);
        EXPECT_NEAR(bounds.height, c.bounds.height, 1e-3f);
        const Rectangle source = c.fit.VisibleSourceRect();
        EXPECT_EQ(source.x, c.fit.ComputeVisible().sourceX);
        EXPECT_EQ(source.width, c.fit.ComputeVisible().sourceWidth);
    }
}
