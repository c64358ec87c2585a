#include "Core/Math/ScreenFit.h"

namespace core
{
    namespace
    {
        // Truncation toward zero as a whole number. A float that does not fit an i32 saturates to the
        // nearer end of its range and one that is not a number gives 0 (which the caller's "at least 1"
        // turns into 1), so the conversion is defined for every input.
        i32 TruncateToI32(f32 value)
        {
            if (value != value)
                return 0;
            if (value >= 2147483648.0f)
                return INT32_MAX;
            if (value < -2147483648.0f)
                return INT32_MIN;
            return static_cast<i32>(value);
        }

        ScreenFitResult Letterbox(f32 s, f32 W, f32 H, f32 rw, f32 rh)
        {
            ScreenFitResult r;
            r.destinationX = (W - s * rw) * 0.5f;
            r.destinationY = (H - s * rh) * 0.5f;
            r.destinationWidth = s * rw;
            r.destinationHeight = s * rh;
            r.sourceWidth = rw;
            r.sourceHeight = rh;
            return r;
        }
    } // namespace

    ScreenFit ScreenFit::ForWindow(f32 width, f32 height, f32 renderW, f32 renderH, FitMode mode, ScreenOrientation orientation)
    {
        ScreenFit fit;
        fit.windowWidth = width;
        fit.windowHeight = height;
        bool rotate = (orientation == ScreenOrientation::Landscape && width < height) ||
                      (orientation == ScreenOrientation::Portrait && width > height);
        fit.rotation = rotate ? 3 : 0;
        if (renderW != 0.0f && renderH != 0.0f)
        {
            fit.renderWidth = renderW;
            fit.renderHeight = renderH;
            fit.fitMode = mode;
        }
        else
        {
            fit.renderWidth = rotate ? height : width;
            fit.renderHeight = rotate ? width : height;
            fit.fitMode = FitMode::Stretch;
        }
        return fit;
    }

    Float2 ScreenFit::RotatedWindowSize() const
    {
        if (IsQuarterTurn())
            return {windowHeight, windowWidth};
        return {windowWidth, windowHeight};
    }

    ScreenFitResult ScreenFit::Compute() const
    {
        Float2 size = RotatedWindowSize();
        f32 W = size.x;
        f32 H = size.y;
        f32 rw = renderWidth;
        f32 rh = renderHeight;

        ScreenFitResult r;
        r.destinationWidth = W;
        r.destinationHeight = H;
        r.sourceWidth = rw;
        r.sourceHeight = rh;
        if (rw <= 0.0f || rh <= 0.0f || W <= 0.0f || H <= 0.0f)
            return r;

        f32 sx = W / rw;
        f32 sy = H / rh;
        switch (fitMode)
        {
        case FitMode::Letterbox:
            return Letterbox(Math::Min(sx, sy), W, H, rw, rh);
        case FitMode::IntegerScale:
        {
            i32 whole = TruncateToI32(Math::Min(sx, sy));
            return Letterbox(static_cast<f32>(whole > 1 ? whole : 1), W, H, rw, rh);
        }
        case FitMode::Crop:
        {
            f32 s = Math::Max(sx, sy);
            f32 visibleW = W / s;
            f32 visibleH = H / s;
            r.sourceX = (rw - visibleW) * 0.5f;
            r.sourceY = (rh - visibleH) * 0.5f;
            r.sourceWidth = visibleW;
            r.sourceHeight = visibleH;
            return r;
        }
        default:
            return r;
        }
    }

    namespace
    {
        Rectangle SourceOf(const ScreenFitResult& r) { return {r.sourceX, r.sourceY, r.sourceWidth, r.sourceHeight}; }

        // The destination's bounds in window pixels, after the quarter turns.
        Rectangle WindowBoundsOf(const ScreenFit& fit, const ScreenFitResult& r)
        {
            Float2 a = fit.RotatedToWindow({r.destinationX, r.destinationY});
            Float2 b = fit.RotatedToWindow({r.destinationX + r.destinationWidth, r.destinationY + r.destinationHeight});
            return {Math::Min(a.x, b.x), Math::Min(a.y, b.y), Math::Abs(a.x - b.x), Math::Abs(a.y - b.y)};
        }
    } // namespace

    Rectangle ScreenFit::SourceRect() const { return SourceOf(Compute()); }

    Rectangle ScreenFit::DestinationBounds() const { return WindowBoundsOf(*this, Compute()); }

    ScreenFitResult ScreenFit::ComputeVisible() const
    {
        ScreenFitResult r = Compute();
        if (r.destinationWidth <= 0.0f || r.destinationHeight <= 0.0f)
            return r;
        const Float2 size = RotatedWindowSize();
        const f32 perX = r.sourceWidth / r.destinationWidth;
        const f32 perY = r.sourceHeight / r.destinationHeight;
        const f32 left = Math::Max(r.destinationX, 0.0f);
        const f32 top = Math::Max(r.destinationY, 0.0f);
        const f32 right = Math::Min(r.destinationX + r.destinationWidth, size.x);
        const f32 bottom = Math::Min(r.destinationY + r.destinationHeight, size.y);
        // A destination wholly inside the window is returned as computed, to the last bit.
        if (left == r.destinationX && top == r.destinationY && right == r.destinationX + r.destinationWidth &&
            bottom == r.destinationY + r.destinationHeight)
            return r;
        ScreenFitResult v;
        v.destinationX = left;
        v.destinationY = top;
        v.destinationWidth = Math::Max(right - left, 0.0f);
        v.destinationHeight = Math::Max(bottom - top, 0.0f);
        v.sourceX = r.sourceX + (left - r.destinationX) * perX;
        v.sourceY = r.sourceY + (top - r.destinationY) * perY;
        v.sourceWidth = v.destinationWidth * perX;
        v.sourceHeight = v.destinationHeight * perY;
        return v;
    }

    Rectangle ScreenFit::VisibleSourceRect() const { return SourceOf(ComputeVisible()); }

    Rectangle ScreenFit::VisibleDestinationBounds() const { return WindowBoundsOf(*this, ComputeVisible()); }

    Float2 ScreenFit::RotatedToWindow(Float2 p) const
    {
        Float2 size = RotatedWindowSize();
        switch (rotation)
        {
        case 1:
            return {windowX + size.y - p.y, windowY + p.x};
        case 2:
            return {windowX + size.x - p.x, windowY + size.y - p.y};
        case 3:
            return {windowX + p.y, windowY + size.x - p.x};
        default:
            return {windowX + p.x, windowY + p.y};
        }
    }

    Float2 ScreenFit::WindowToRotated(Float2 p) const
    {
        Float2 size = RotatedWindowSize();
        f32 dx = p.x - windowX;
        f32 dy = p.y - windowY;
        switch (rotation)
        {
        case 1:
            return {dy, size.y - dx};
        case 2:
            return {size.x - dx, size.y - dy};
        case 3:
            return {size.x - dy, dx};
        default:
            return {dx, dy};
        }
    }

    Float2 ScreenFit::MapToSource(const ScreenFitResult& r, Float2 q)
    {
        return {(q.x - r.destinationX) / r.destinationWidth * r.sourceWidth + r.sourceX,
                (q.y - r.destinationY) / r.destinationHeight * r.sourceHeight + r.sourceY};
    }

    Float2 ScreenFit::RenderToWindow(Float2 p) const
    {
        ScreenFitResult r = Compute();
        f32 u = r.sourceWidth != 0.0f ? (p.x - r.sourceX) / r.sourceWidth : 0.0f;
        f32 v = r.sourceHeight != 0.0f ? (p.y - r.sourceY) / r.sourceHeight : 0.0f;
        Float2 q(r.destinationWidth * u + r.destinationX, r.destinationHeight * v + r.destinationY);
        return RotatedToWindow(q);
    }

    bool ScreenFit::WindowToRender(Float2 point, Float2& renderPoint) const
    {
        ScreenFitResult r = Compute();
        if (r.destinationWidth <= 0.0f || r.destinationHeight <= 0.0f)
            return false;
        Float2 q = WindowToRotated(point);
        bool inside = r.destinationX <= q.x && q.x <= r.destinationX + r.destinationWidth && r.destinationY <= q.y &&
                      q.y <= r.destinationY + r.destinationHeight;
        if (!inside)
            return false;
        renderPoint = MapToSource(r, q);
        return true;
    }

    Float2 ScreenFit::WindowToRenderUnclamped(Float2 point) const
    {
        ScreenFitResult r = Compute();
        if (r.destinationWidth <= 0.0f || r.destinationHeight <= 0.0f)
            return point;
        return MapToSource(r, WindowToRotated(point));
    }

    Float2 ScreenFit::RenderScale() const
    {
        ScreenFitResult r = Compute();
        return {r.destinationWidth != 0.0f ? r.sourceWidth / r.destinationWidth : 0.0f,
                r.destinationHeight != 0.0f ? r.sourceHeight / r.destinationHeight : 0.0f};
    }

    Float2 ScreenFit::RotateDelta(Float2 delta) const
    {
        switch (rotation)
        {
        case 1:
            return {delta.y, -delta.x};
        case 2:
            return {-delta.x, -delta.y};
        case 3:
            return {-delta.y, delta.x};
        default:
            return delta;
        }
    }

    Float2 ScreenFit::WindowDeltaToRender(Float2 delta) const
    {
        return Float2::Mul(RotateDelta(delta), RenderScale());
    }
} // namespace core
