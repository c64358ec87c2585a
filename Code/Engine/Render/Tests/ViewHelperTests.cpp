/*
 * Checks the small maths helpers behind a view: reading near, far and height back from a
 * projection matrix, combining view and projection, and placing the image on a cropped or rotated
 * output. No device is needed, since inputs are plain values and results are compared with numbers
 * worked out by hand. Bad input such as NaN, zero or negative sizes is covered next to the
 * ordinary cases.
 */
#include "Core/Math/ScreenFit.h"
#include "Render/Frame/ViewHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace render;

namespace
{
    // Fills in just the matrix elements the helpers are tested on. A p33 of 0 marks a perspective
    // matrix and sets m[11] to -1, so that w becomes the view distance; any other value, NaN
    // included, leaves m[11] at 0 as in an orthographic matrix.
    ViewConstants WithProjection(f32 p11, f32 p22, f32 p32, f32 p33)
    {
        ViewConstants constants;
        constants.projection = core::Float4x4();
        constants.projection.m[0] = 1.0f;
        constants.projection.m[5] = p11;
        constants.projection.m[10] = p22;
        constants.projection.m[14] = p32;
        constants.projection.m[15] = p33;
        constants.projection.m[11] = p33 == 0.0f ? -1.0f : 0.0f;
        return constants;
    }

    TEST(ViewHelpers, NearAndFarPlanes)
    {
        struct Case
        {
            const char* name;
            ViewConstants constants;
            f32 nearPlane;
            f32 farPlane;
            bool orthographic;
            f32 orthoHeight;
        };
        // Both projections map the near plane to depth 1 and the far plane to 0. In the
        // perspective row P22 is about 0.0001 and P32 about 0.10001, so P32 / P22 gives far = 1000
        // and P32 / (1 + P22) gives near = 0.1. The orthographic height is 2 / P11, so 0.2 gives
        // 10. The two rows with a zero there expect 0 instead of a division by zero.
        const f32 n = 0.1f, f = 1000.0f;
        const Case cases[] = {
            {"perspective", WithProjection(1.0f, n / (f - n), n * f / (f - n), 0.0f), 0.1f, 1000.0f, false, 0.0f},
            {"orthographic", WithProjection(0.2f, 1.0f / (f - n), f / (f - n), 1.0f), 0.1f, 1000.0f, true, 10.0f},
            {"P22 zero", WithProjection(1.0f, 0.0f, 5.0f, 0.0f), 0.0f, 0.0f, false, 0.0f},
            {"ortho P11 zero", WithProjection(0.0f, 1.0f / (f - n), f / (f - n), 1.0f), 0.1f, 1000.0f, true, 0.0f},
        };
        for (const Case& c : cases)
        {
            EXPECT_NEAR(ViewNearDistance(c.constants), c.nearPlane, 1e-4f) << c.name;
            // The far plane gets a wider tolerance because it is a quotient of small rounded
            // numbers.
            EXPECT_NEAR(ViewFarDistance(c.constants), c.farPlane, 1e-2f) << c.name;
            EXPECT_EQ(ProjectionFarDistance(c.constants.projection), ViewFarDistance(c.constants)) << c.name;
            EXPECT_EQ(IsOrthographic(c.constants), c.orthographic) << c.name;
            EXPECT_FLOAT_EQ(OrthographicHeight(c.constants), c.orthoHeight) << c.name;
        }
        // NaN never equals zero, so such a matrix counts as orthographic.
        ViewConstants nan = WithProjection(1.0f, 1.0f, 1.0f, std::nanf(""));
        EXPECT_TRUE(IsOrthographic(nan));
    }

    TEST(ViewHelpers, ViewProjectionAppliesTheViewFirst)
    {
        ViewConstants constants = WithProjection(2.0f, 0.5f, 3.0f, 0.0f);
        constants.view = core::Float4x4::Identity();
        core::Float4x4 product = constants.ViewProjection();
        // One factor is the identity, so the product must match the other exactly and no tolerance
        // is needed.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(product.m[i], constants.projection.m[i]);
        constants.view.m[12] = 7.0f; // a translation along x
        constants.projection = core::Float4x4::Identity();
        EXPECT_EQ(constants.ViewProjection().m[12], 7.0f);
    }

    TEST(ViewHelpers, OutputRegions)
    {
        OutputRegion full = OutputRegion::Init(1920, 1080);
        EXPECT_FALSE(full.IsPartial());
        EXPECT_FALSE(full.IsRotated());
        EXPECT_TRUE(full.HasSize());
        // No pixels, and also partial, since a uv size of 0 is not the full size of 1.
        OutputRegion zero{0, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0};
        EXPECT_FALSE(zero.HasSize());
        EXPECT_TRUE(zero.IsPartial());
        OutputRegion nan = full;
        // NaN compares unequal to 0, so the region is treated as partial and not mistaken for a
        // full one.
        nan.u = std::nanf("");
        EXPECT_TRUE(nan.IsPartial());

        // A fit without sizes still yields the full uv range, 0 to 1, which avoids dividing by a
        // render size of zero.
        core::ScreenFit empty;
        OutputRegion fromEmpty = OutputRegion::FromScreenFit(empty);
        EXPECT_EQ(fromEmpty.width, 0u);
        EXPECT_EQ(fromEmpty.u, 0.0f);
        EXPECT_EQ(fromEmpty.uSize, 1.0f);

        core::ScreenFit fit;
        // Pixel counts are cut off, not rounded: 1279.9 becomes 1279.
        fit.windowWidth = 1279.9f;
        fit.windowHeight = 720.0f;
        fit.renderWidth = 1279.9f;
        fit.renderHeight = 720.0f;
        fit.rotation = 1;
        OutputRegion region = OutputRegion::FromScreenFit(fit);
        EXPECT_EQ(region.width, 1279u);
        EXPECT_EQ(region.height, 720u);
        EXPECT_EQ(region.rotation, 1u);
        core::Rectangle source = fit.SourceRect();
        EXPECT_EQ(region.uSize, source.width / 1279.9f);

        // A crop of a fractional render width: the visible part's offsets are fractions of the
        // render size as given, not of the truncated pixel count.
        core::ScreenFit crop;
        crop.windowWidth = 720.0f;
        crop.windowHeight = 720.0f;
        crop.renderWidth = 1279.9f;
        crop.renderHeight = 720.0f;
        crop.fitMode = core::FitMode::Crop;
        core::Rectangle cropped = crop.SourceRect();
        ASSERT_GT(cropped.x, 0.0f);
        OutputRegion croppedRegion = OutputRegion::FromScreenFit(crop);
        EXPECT_EQ(croppedRegion.u, cropped.x / 1279.9f);
        EXPECT_EQ(croppedRegion.uSize, cropped.width / 1279.9f);
        EXPECT_TRUE(croppedRegion.IsPartial());
        // Runs over the four uv fields through member pointers, so a field that IsPartial forgot
        // to test would be caught.
        for (f32 OutputRegion::*field : {&OutputRegion::u, &OutputRegion::v, &OutputRegion::uSize, &OutputRegion::vSize})
        {
            OutputRegion moved = full;
            moved.*field = 0.5f;
            EXPECT_TRUE(moved.IsPartial()) << "one field off its full value";
        }

        // Converting NaN or a negative float straight to an unsigned integer is undefined in C++,
        // so such sizes have to end up as no size at all.
        core::ScreenFit wild;
        wild.renderWidth = std::nanf("");
        wild.renderHeight = -5.0f;
        EXPECT_FALSE(OutputRegion::FromScreenFit(wild).HasSize());
    }

    // Rotation counts quarter turns, and odd values swap the logical width and height. For
    // rotation 1 the matrix rows give x' = 1080 - y and y' = x, so the 100 by 50 rectangle at the
    // origin covers x from 1030 to 1080 and y from 0 to 100. A value of 5 is treated as no
    // rotation and is not reduced to 1.
    TEST(ViewHelpers, PreRotatedTargets)
    {
        struct Case
        {
            u32 rotation;
            f32 extentW, extentH;
            core::Rectangle rect;
            f32 row0[2], row1[2], row3[2];
        };
        const core::Rectangle logical(0.0f, 0.0f, 100.0f, 50.0f);
        const Case cases[] = {
            {0, 1080, 1920, {0, 0, 100, 50}, {1, 0}, {0, 1}, {0, 0}},
            {1, 1920, 1080, {1030, 0, 50, 100}, {0, 1}, {-1, 0}, {1080, 0}},
            {2, 1080, 1920, {980, 1870, 100, 50}, {-1, 0}, {0, -1}, {1080, 1920}},
            {3, 1920, 1080, {0, 1820, 50, 100}, {0, -1}, {1, 0}, {0, 1920}},
            {5, 1080, 1920, {0, 0, 100, 50}, {1, 0}, {0, 1}, {0, 0}},
        };
        for (const Case& c : cases)
        {
            PreRotatedTarget target{1080, 1920, c.rotation};
            f32 w = 0.0f, h = 0.0f;
            target.LogicalExtent(w, h);
            EXPECT_EQ(w, c.extentW) << c.rotation;
            EXPECT_EQ(h, c.extentH) << c.rotation;
            core::Rectangle r = target.RotateRect(logical);
            EXPECT_EQ(r.x, c.rect.x) << c.rotation;
            EXPECT_EQ(r.y, c.rect.y) << c.rotation;
            EXPECT_EQ(r.width, c.rect.width) << c.rotation;
            EXPECT_EQ(r.height, c.rect.height) << c.rotation;
            // Points are row vectors, so the translation sits in m[12] and m[13]. The matrix must
            // describe the same turn as RotateRect, or drawing and clipping would disagree.
            core::Float4x4 m = target.RotationMatrix();
            EXPECT_EQ(m.m[0], c.row0[0]) << c.rotation;
            EXPECT_EQ(m.m[1], c.row0[1]) << c.rotation;
            EXPECT_EQ(m.m[4], c.row1[0]) << c.rotation;
            EXPECT_EQ(m.m[5], c.row1[1]) << c.rotation;
            EXPECT_EQ(m.m[10], 1.0f);
            EXPECT_EQ(m.m[12], c.row3[0]) << c.rotation;
            EXPECT_EQ(m.m[13], c.row3[1]) << c.rotation;
            EXPECT_EQ(m.m[15], 1.0f);
        }
        PreRotatedTarget flat{200, 100, 0};
        // A negative size is turned into a positive one from the smaller corner: 50 - 20 = 30,
        // with a width of 20.
        core::Rectangle negative = flat.RotateRect(core::Rectangle(50.0f, 50.0f, -20.0f, -10.0f));
        EXPECT_EQ(negative.x, 30.0f);
        EXPECT_EQ(negative.width, 20.0f);
    }
} // namespace
