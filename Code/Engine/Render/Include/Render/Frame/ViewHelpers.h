#pragma once
// Small stateless helpers over view and target records: the near and far planes and the
// orthographic check of a projection, OutputRegion (how a view's image maps onto its render
// target), and the swap-chain pre-rotation of an overlay target (logical extent, rotated
// rectangles, the rotation matrix). None allocates or fails.

#include "Core/Math/Float4x4.h"
#include "Core/Math/Rectangle.h"
#include "Render/Frame/ViewConstants.h"

namespace core
{
    struct ScreenFit;
}

namespace render
{
    // The planes of a projection (clip depth 0..w, reversed or not): far = P[3][2] / P[2][2];
    // near = far x P[2][2] / (P[2][2] + 1) for a perspective projection (P[3][3] = 0), else
    // far - 1 / P[2][2]. Both are 0 when P[2][2] is 0.
    f32 ProjectionFarDistance(const core::Float4x4& projection);
    f32 ProjectionNearDistance(const core::Float4x4& projection);
    f32 ViewFarDistance(const ViewConstants& constants);
    f32 ViewNearDistance(const ViewConstants& constants);
    // P[3][3] is not 0 (a NaN counts as not 0).
    bool IsOrthographic(const ViewConstants& constants);
    // 2 / P[1][1] for an orthographic projection with P[1][1] not 0, else 0.
    f32 OrthographicHeight(const ViewConstants& constants);

    // Where a view's image lies in its render target: the target's size, the visible part as
    // fractions of it, and the window's quarter turns.
    struct OutputRegion
    {
        u32 width = 0;
        u32 height = 0;
        f32 u = 0.0f;
        f32 v = 0.0f;
        f32 uSize = 1.0f;
        f32 vSize = 1.0f;
        u32 rotation = 0;

        static OutputRegion Init(u32 width, u32 height);
        // The render size (truncated; negative, non-finite or huge values are clamped first), the
        // fit's rotation, and the fit's source rectangle as fractions of the (unrounded) render size.
        static OutputRegion FromScreenFit(const core::ScreenFit& fit);
        // False only for the whole target (exact comparisons; a NaN counts as partial).
        bool IsPartial() const;
        bool HasSize() const { return width > 0 && height > 0; }
        bool IsRotated() const { return rotation != 0; }
    };

    // A presented target's physical size and its swap chain's quarter turns (0 to 3; other values
    // act as 0).
    struct PreRotatedTarget
    {
        u32 width = 0;
        u32 height = 0;
        u32 preRotation = 0;

        // (height, width) for a quarter turn, else (width, height): the size content is laid out in.
        void LogicalExtent(f32& outWidth, f32& outHeight) const;
        // The bounding rectangle in target pixels of a rectangle in logical coordinates (normalised).
        core::Rectangle RotateRect(const core::Rectangle& logical) const;
        // The affine matrix (row vectors) of the same mapping.
        core::Float4x4 RotationMatrix() const;
    };
} // namespace render
