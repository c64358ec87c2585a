/*
 * Reads camera distances back out of projection matrices and maps points and rectangles from
 * logical screen space to a target whose pixels are stored rotated. The distance functions rely on
 * reversed depth, 1 at the near plane and 0 at the far plane. MapPoint holds the rotation rule,
 * and both RotateRect and RotationMatrix are derived from it, so they agree.
 */
#include "Render/Frame/ViewHelpers.h"

#include "Core/Math/ScreenFit.h"

#include <cmath>

namespace render
{
    namespace
    {
        struct Point
        {
            f32 x;
            f32 y;
        };

        // Logical to target coordinates.
        Point MapPoint(const PreRotatedTarget& target, f32 x, f32 y)
        {
            // The size is the target's stored one, while x and y run over LogicalExtent. A
            // 1080x1920 target with preRotation 1 has a 1920x1080 logical extent, and logical (0,
            // 0) lands on (1080, 0).
            f32 w = static_cast<f32>(target.width);
            f32 h = static_cast<f32>(target.height);
            switch (target.preRotation)
            {
            case 1:
                return {w - y, x};
            case 2:
                return {w - x, h - y};
            case 3:
                return {y, h - x};
            default:
                return {x, y};
            }
        }

        // A render size as a pixel count: truncated toward zero; NaN and negative give 0.
        u32 PixelCount(f32 value)
        {
            if (!(value > 0.0f))
                return 0;
            // 4294967040 is the largest float below 2^32; casting a float of 2^32 or more to u32
            // is undefined.
            if (value >= 4294967040.0f)
                return 4294967040u;
            return static_cast<u32>(value);
        }
    } // namespace

    f32 ProjectionFarDistance(const core::Float4x4& p)
    {
        f32 p22 = p.m[10];
        if (p22 == 0.0f)
            return 0.0f;
        return p.m[14] / p22;
    }

    f32 ProjectionNearDistance(const core::Float4x4& p)
    {
        f32 p22 = p.m[10];
        if (p22 == 0.0f)
            return 0.0f;
        f32 far = p.m[14] / p22;
        // Solves for depth 1. With p22 = 0.01 and m[14] = 1.01, far is 101; perspective gives 101
        // * 0.01 / 1.01 = 1 and orthographic gives 101 - 100 = 1.
        if (p.m[15] == 0.0f)
            return far * p22 / (p22 + 1.0f);
        return far - 1.0f / p22;
    }

    f32 ViewFarDistance(const ViewConstants& constants) { return ProjectionFarDistance(constants.projection); }
    f32 ViewNearDistance(const ViewConstants& constants) { return ProjectionNearDistance(constants.projection); }

    bool IsOrthographic(const ViewConstants& constants) { return !(constants.projection.m[15] == 0.0f); }

    f32 OrthographicHeight(const ViewConstants& constants)
    {
        f32 p11 = constants.projection.m[5];
        if (!IsOrthographic(constants) || p11 == 0.0f)
            return 0.0f;
        return 2.0f / p11;
    }

    OutputRegion OutputRegion::Init(u32 width, u32 height)
    {
        OutputRegion region;
        region.width = width;
        region.height = height;
        return region;
    }

    OutputRegion OutputRegion::FromScreenFit(const core::ScreenFit& fit)
    {
        OutputRegion region = Init(PixelCount(fit.renderWidth), PixelCount(fit.renderHeight));
        region.rotation = fit.rotation >= 0 ? static_cast<u32>(fit.rotation) : 0u;
        // An empty fit would divide by zero here, so it keeps the default u, v, uSize and vSize.
        if (fit.renderWidth > 0.0f && fit.renderHeight > 0.0f)
        {
            core::Rectangle source = fit.SourceRect();
            region.u = source.x / fit.renderWidth;
            region.v = source.y / fit.renderHeight;
            region.uSize = source.width / fit.renderWidth;
            region.vSize = source.height / fit.renderHeight;
        }
        return region;
    }

    bool OutputRegion::IsPartial() const { return !(u == 0.0f && v == 0.0f && uSize == 1.0f && vSize == 1.0f); }

    void PreRotatedTarget::LogicalExtent(f32& outWidth, f32& outHeight) const
    {
        bool quarter = preRotation == 1 || preRotation == 3;
        outWidth = static_cast<f32>(quarter ? height : width);
        outHeight = static_cast<f32>(quarter ? width : height);
    }

    core::Rectangle PreRotatedTarget::RotateRect(const core::Rectangle& logical) const
    {
        Point a = MapPoint(*this, logical.x, logical.y);
        Point b = MapPoint(*this, logical.x + logical.width, logical.y + logical.height);
        // Rotation can swap which corner is smaller, so the corners are sorted again. On a
        // 1080x1920 target with preRotation 1, (0, 0, 100, 50) maps to (1080, 0) and (1030, 100),
        // giving (1030, 0, 50, 100).
        f32 x = a.x < b.x ? a.x : b.x;
        f32 y = a.y < b.y ? a.y : b.y;
        f32 right = a.x > b.x ? a.x : b.x;
        f32 bottom = a.y > b.y ? a.y : b.y;
        return core::Rectangle(x, y, right - x, bottom - y);
    }

    core::Float4x4 PreRotatedTarget::RotationMatrix() const
    {
        Point o = MapPoint(*this, 0.0f, 0.0f);
        Point e1 = MapPoint(*this, 1.0f, 0.0f);
        Point e2 = MapPoint(*this, 0.0f, 1.0f);
        core::Float4x4 m;
        // Subtracting the mapped origin leaves the pure axis directions; the origin itself becomes
        // the translation in m[12] and m[13].
        m.m[0] = e1.x - o.x;
        m.m[1] = e1.y - o.y;
        m.m[4] = e2.x - o.x;
        m.m[5] = e2.y - o.y;
        m.m[10] = 1.0f;
        m.m[12] = o.x;
        m.m[13] = o.y;
        m.m[15] = 1.0f;
        return m;
    }
} // namespace render
