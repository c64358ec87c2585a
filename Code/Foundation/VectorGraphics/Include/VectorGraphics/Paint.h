#pragma once
// Paints: the colour source of fills (solid, linear, radial and conic gradients over stops).

#include "VectorGraphics/VGTypes.h"

#include "Core/Containers/Array.h"

namespace vg
{
    // A colour stop of a gradient.
    struct GradientStop
    {
        f32 offset = 0.0f;
        Color color;
    };

    // Spread of a gradient parameter: 1 repeat, 2 reflect, anything else pad (clamp to 0..1).
    f32 SpreadParam(f32 t, u8 spread);
    // The stop colour at t (clamped to 0..1); white without stops.
    Color StopColorAt(const core::Array<GradientStop>& stops, f32 t);

    // The polymorphic colour source. The bounds arguments are accepted and ignored.
    class Paint
    {
    public:
        virtual ~Paint() = default;
        // The colour at a point in local units.
        virtual Color ColorAt(Float2 point, const Rectangle& bounds) const = 0;
        // The first stop's colour (white without stops), or a solid paint's colour.
        virtual Color FirstColor() const = 0;
        virtual bool IsGradient() const = 0;
        // The gradient parameter of a point before spreading.
        virtual f32 ParamAt(Float2, const Rectangle&) const { return 0.0f; }
        virtual Color ColorAtParam(f32) const { return FirstColor(); }
        // 0 solid, 1 linear, 2 radial, 3 conic.
        virtual i32 Kind() const = 0;
        virtual u8 Spread() const { return 0; }
        // The point in the gradient's own frame, for shaders that compute t per pixel.
        virtual Float2 LocalPoint(Float2, const Rectangle&) const { return Float2(); }
    };

    // One colour everywhere.
    class SolidPaint final : public Paint
    {
    public:
        explicit SolidPaint(Color c) : color(c) {}
        static SolidPaint Black() { return SolidPaint(Color(0, 0, 0, 1)); }
        static SolidPaint White() { return SolidPaint(Color(1, 1, 1, 1)); }
        static SolidPaint Red() { return SolidPaint(Color(1, 0, 0, 1)); }
        static SolidPaint Green() { return SolidPaint(Color(0, 1, 0, 1)); }
        static SolidPaint Blue() { return SolidPaint(Color(0, 0, 1, 1)); }
        static SolidPaint Transparent() { return SolidPaint(Color(0, 0, 0, 0)); }

        Color ColorAt(Float2, const Rectangle&) const override { return color; }
        Color FirstColor() const override { return color; }
        bool IsGradient() const override { return false; }
        i32 Kind() const override { return 0; }

        Color color;
    };

    // The shared stop handling of the gradients.
    class GradientPaint : public Paint
    {
    public:
        // Appends a stop; stops are expected in increasing offset order.
        void AddStop(f32 offset, Color color) { stops.PushBack(GradientStop{offset, color}); }
        Color ColorAt(Float2 point, const Rectangle& bounds) const override
        {
            return ColorAtParam(SpreadParam(ParamAt(point, bounds), Spread()));
        }
        Color FirstColor() const override { return stops.IsEmpty() ? Color(1, 1, 1, 1) : stops[0].color; }
        bool IsGradient() const override { return true; }
        Color ColorAtParam(f32 t) const override { return StopColorAt(stops, t); }

        core::Array<GradientStop> stops;
    };

    // t = 0 at start, 1 at end, constant across the direction.
    class LinearGradientPaint final : public GradientPaint
    {
    public:
        LinearGradientPaint(Float2 s, Float2 e) : start(s), end(e) {}
        f32 ParamAt(Float2 point, const Rectangle& bounds) const override;
        i32 Kind() const override { return 1; }
        u8 Spread() const override { return spread; }

        Float2 start;
        Float2 end;
        u8 spread = 0;
    };

    // t = distance from the centre / radius.
    class RadialGradientPaint final : public GradientPaint
    {
    public:
        RadialGradientPaint(Float2 c, f32 r) : center(c), radius(r) {}
        f32 ParamAt(Float2 point, const Rectangle& bounds) const override;
        i32 Kind() const override { return 2; }
        u8 Spread() const override { return spread; }
        Float2 LocalPoint(Float2 point, const Rectangle& bounds) const override;

        Float2 center;
        f32 radius;
        u8 spread = 0;
    };

    // t = angle from startAngle / 2 pi, clockwise on screen; always padded.
    class ConicGradientPaint final : public GradientPaint
    {
    public:
        ConicGradientPaint(Float2 c, f32 angle) : center(c), startAngle(angle) {}
        Color ColorAt(Float2 point, const Rectangle& bounds) const override
        {
            return ColorAtParam(SpreadParam(ParamAt(point, bounds), 0));
        }
        f32 ParamAt(Float2 point, const Rectangle& bounds) const override;
        i32 Kind() const override { return 3; }
        Float2 LocalPoint(Float2 point, const Rectangle& bounds) const override;

        Float2 center;
        f32 startAngle;
    };
} // namespace vg
