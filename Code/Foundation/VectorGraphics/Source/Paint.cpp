/*
 * Evaluates gradients: each paint's ParamAt turns a point into a position along the gradient,
 * SpreadParam folds such a position into 0..1, and StopColorAt blends the stops around it.
 * LocalPoint gives coordinates relative to the centre of a radial or conic gradient.
 */
#include "VectorGraphics/Paint.h"

#include "VGMath.h"

namespace vg
{
    // Spread 1 repeats, so -0.25 becomes 0.75. Spread 2 mirrors with a period of two, so 1.25
    // becomes 0.75 and -0.25 becomes 0.25. Other values clamp.
    f32 SpreadParam(f32 t, u8 spread)
    {
        if (spread == 1)
            return t - floorf(t);
        if (spread == 2)
        {
            f32 u = t - 2.0f * floorf(t * 0.5f);
            return u <= 1.0f ? u : 2.0f - u;
        }
        return Clamp01(t);
    }

    // Expects stops in ascending offset order. With stops at 0.2 and 0.6, t = 0.3 blends a quarter
    // of the way.
    Color StopColorAt(const core::Array<GradientStop>& stops, f32 t)
    {
        usize n = stops.Size();
        if (n == 0)
            return Color(1.0f, 1.0f, 1.0f, 1.0f);
        const GradientStop* s = stops.Data();
        if (n == 1)
            return s[0].color;
        t = Clamp01(t);
        if (t <= s[0].offset)
            return s[0].color;
        if (t >= s[n - 1].offset)
            return s[n - 1].color;
        for (usize i = 0; i + 1 < n; ++i)
        {
            if (s[i].offset <= t && t <= s[i + 1].offset)
            {
                f32 span = s[i + 1].offset - s[i].offset;
                // Stops at nearly the same offset form a hard edge; returning early avoids
                // dividing by zero.
                if (span < 0.0001f)
                    return s[i].color;
                f32 f = Clamp01((t - s[i].offset) / span);
                const Color& a = s[i].color;
                const Color& b = s[i + 1].color;
                return Color(a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, a.a + (b.a - a.a) * f);
            }
        }
        return s[n - 1].color;
    }

    f32 LinearGradientPaint::ParamAt(Float2 p, const Rectangle&) const
    {
        Float2 d = end - start;
        f32 lengthSq = LengthSq(d);
        if (lengthSq < 0.0001f)
            return 0.0f;
        // Projects onto the axis without clamping: from (0,0) to (10,0), the point (15,3) gives
        // 1.5.
        return Dot2(p - start, d) / lengthSq;
    }

    f32 RadialGradientPaint::ParamAt(Float2 p, const Rectangle&) const
    {
        if (radius < 0.0001f)
            return 0.0f;
        return Length(p - center) / radius;
    }

    Float2 RadialGradientPaint::LocalPoint(Float2 p, const Rectangle&) const
    {
        // A vanishing radius is replaced by 1 to keep the division finite.
        f32 r = radius < 0.0001f ? 1.0f : radius;
        return Float2((p.x - center.x) / r, (p.y - center.y) / r);
    }

    f32 ConicGradientPaint::ParamAt(Float2 p, const Rectangle&) const
    {
        f32 a = atan2f(p.y - center.y, p.x - center.x) - startAngle;
        const f32 full = 2.0f * kVgPi;
        // One remainder brings an angle of any number of turns (an animated rotation) into one
        // turn, where adding or taking whole turns one by one would take as many steps.
        a = fmodf(a, full);
        if (a < 0.0f)
            a += full;
        // Adding a full turn to a tiny negative angle can round to exactly one turn, which must
        // become 0.
        if (a >= full)
            a -= full;
        return a / full;
    }

    Float2 ConicGradientPaint::LocalPoint(Float2 p, const Rectangle&) const
    {
        Float2 v = p - center;
        // Rotating back by the start angle puts the gradient's start on the positive x axis.
        f32 c = cosf(-startAngle);
        f32 s = sinf(-startAngle);
        return Float2(v.x * c - v.y * s, v.x * s + v.y * c);
    }
} // namespace vg
