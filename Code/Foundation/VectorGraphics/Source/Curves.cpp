/*
 * Flattens Bézier curves into points, converts elliptical arcs into cubics, and evaluates points,
 * tangents and lengths along curves. The functions share no state: those with an `out` array
 * append to it and leave earlier contents in place. Flattening halves a curve until each piece is
 * nearly straight, emits the start of each piece, and adds the curve's end last. An arc is turned
 * from endpoint form into a centre and two angles, then cut into pieces of about a quarter turn or
 * less, each appended as two control points and an end.
 */
#include "VectorGraphics/Geometry.h"

#include "VGMath.h"

#include <cmath>

namespace vg
{
    namespace
    {
        // A curve halves at most 11 times: enough within the flattening tolerance for curves a
        // few hundred thousand pixels across, and a bound on the work of one curve of any size
        // (an SVG of a few bytes may ask for a curve millions of pixels long).
        constexpr i32 kMaxDepth = 10;

        Float2 Mid(Float2 a, Float2 b) { return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; }
    } // namespace

    // Squared distance to the endless line through a and b, which spares a square root. With a =
    // (0, 0), b = (4, 0) and p = (1, 3) the cross product is 12, and 144 / 16 = 9. When a and b
    // are less than 0.01 apart the line has no reliable direction, so the distance to a is used.
    f32 DistanceToLineSquared(Float2 p, Float2 a, Float2 b)
    {
        Float2 d = b - a;
        f32 lengthSq = LengthSq(d);
        if (lengthSq < 0.0001f)
            return LengthSq(p - a);
        f32 cross = d.x * (p.y - a.y) - d.y * (p.x - a.x);
        return cross * cross / lengthSq;
    }

    // Appends the start of each piece but never p2, so that neighbouring pieces don't repeat their
    // shared point; the caller adds the end. The left half is handled by recursion and the right
    // half by the loop, which keeps the points in curve order.
    void SubdivideQuad(Float2 p0, Float2 p1, Float2 p2, f32 toleranceSquared, i32 depth, core::Array<Float2>& out)
    {
        if (depth > kMaxDepth)
        {
            out.PushBack(p0);
            return;
        }
        // The curve strays from its chord by at most half the distance tested here, and each
        // halving cuts that distance to a quarter. A distance of 4 with a tolerance of 0.25 goes
        // to 1, then 0.25, giving four pieces.
        while (LengthSq(p1 - Mid(p0, p2)) > toleranceSquared)
        {
            ++depth;
            Float2 p01 = Mid(p0, p1);
            Float2 p12 = Mid(p1, p2);
            Float2 m = Mid(p01, p12);
            SubdivideQuad(p0, p01, m, toleranceSquared, depth, out);
            // At the limit the recursive call has added only the left start, so the right half is
            // closed with its own start, m. One curve thus yields at most 2048 starts.
            if (depth > kMaxDepth)
            {
                out.PushBack(m);
                return;
            }
            p0 = m;
            p1 = p12;
        }
        out.PushBack(p0);
    }

    // Same scheme as SubdivideQuad, but flat means that both inner control points lie within the
    // tolerance of the line through the ends.
    void SubdivideCubic(Float2 p0, Float2 p1, Float2 p2, Float2 p3, f32 toleranceSquared, i32 depth,
                        core::Array<Float2>& out)
    {
        if (depth > kMaxDepth)
        {
            out.PushBack(p0);
            return;
        }
        while (DistanceToLineSquared(p1, p0, p3) > toleranceSquared || DistanceToLineSquared(p2, p0, p3) > toleranceSquared)
        {
            ++depth;
            Float2 p01 = Mid(p0, p1);
            Float2 p12 = Mid(p1, p2);
            Float2 p23 = Mid(p2, p3);
            Float2 p012 = Mid(p01, p12);
            Float2 p123 = Mid(p12, p23);
            Float2 m = Mid(p012, p123);
            SubdivideCubic(p0, p01, p012, m, toleranceSquared, depth, out);
            if (depth > kMaxDepth)
            {
                out.PushBack(m);
                return;
            }
            p0 = m;
            p1 = p123;
            p2 = p23;
        }
        out.PushBack(p0);
    }

    // The points include both p0 and p2, so curves flattened one after another into the same array
    // repeat the point where they join.
    void FlattenQuad(Float2 p0, Float2 p1, Float2 p2, f32 tolerance, core::Array<Float2>& out)
    {
        SubdivideQuad(p0, p1, p2, tolerance * tolerance, 0, out);
        out.PushBack(p2);
    }

    void FlattenCubic(Float2 p0, Float2 p1, Float2 p2, Float2 p3, f32 tolerance, core::Array<Float2>& out)
    {
        SubdivideCubic(p0, p1, p2, p3, tolerance * tolerance, 0, out);
        out.PushBack(p3);
    }

    // Signed angle from u to w, between -pi and pi, positive when turning from +x towards +y. The
    // lengths cancel out, so the vectors needn't be normalised.
    f32 AngleBetween(Float2 u, Float2 w)
    {
        return atan2f(u.x * w.y - u.y * w.x, u.x * w.x + u.y * w.y);
    }

    // Appends two control points and the end; the start is left out because the previous piece
    // already ended there.
    void ArcSegmentToCubic(Float2 centre, f32 rx, f32 ry, f32 rotation, f32 a, f32 b, core::Array<Float2>& out)
    {
        f32 cr = cosf(rotation);
        f32 sr = sinf(rotation);
        auto point = [&](f32 t) {
            f32 ct = cosf(t);
            f32 st = sinf(t);
            return Float2(centre.x + rx * cr * ct - ry * sr * st, centre.y + rx * sr * ct + ry * cr * st);
        };
        auto derivative = [&](f32 t) {
            f32 ct = cosf(t);
            f32 st = sinf(t);
            return Float2(-rx * cr * st - ry * sr * ct, -rx * sr * st + ry * cr * ct);
        };
        f32 half = tanf((b - a) * 0.5f);
        // Scales the end tangents into control handles. For a quarter turn `half` is 1 and alpha
        // is (sqrt(7) - 1) / 3, about 0.549 of the radius on a circle. A negative sweep makes
        // alpha negative, which turns the handles round.
        f32 alpha = sinf(b - a) * (sqrtf(4.0f + 3.0f * half * half) - 1.0f) / 3.0f;
        Float2 ea = point(a);
        Float2 eb = point(b);
        out.PushBack(ea + derivative(a) * alpha);
        out.PushBack(eb - derivative(b) * alpha);
        out.PushBack(eb);
    }

    // Appends groups of three points, as ArcSegmentToCubic does. Ends that nearly coincide add
    // nothing, as they fix no ellipse.
    void ArcToCubics(Float2 start, f32 rx, f32 ry, f32 rotation, bool largeArc, bool sweep, Float2 end,
                     core::Array<Float2>& out)
    {
        if (Length(end - start) < 0.0001f)
            return;
        rx = fabsf(rx);
        ry = fabsf(ry);
        // A zero radius is a straight segment, and so is an arc whose numbers are not finite
        // (read from a file beyond a float's range): its angles would be NaN.
        const bool finite = std::isfinite(start.x) && std::isfinite(start.y) && std::isfinite(end.x) &&
                            std::isfinite(end.y) && std::isfinite(rx) && std::isfinite(ry) && std::isfinite(rotation);
        if (rx < 0.0001f || ry < 0.0001f || !finite)
        {
            // A cubic whose control points sit on its ends traces the straight segment, so callers
            // still receive a group of three.
            out.PushBack(start);
            out.PushBack(end);
            out.PushBack(end);
            return;
        }
        f32 cr = cosf(rotation);
        f32 sr = sinf(rotation);
        // Half the vector between the ends, turned into the ellipse's own axes, where the centre
        // is easier to solve for.
        f32 dx = (start.x - end.x) * 0.5f;
        f32 dy = (start.y - end.y) * 0.5f;
        f32 x1 = cr * dx + sr * dy;
        f32 y1 = cr * dy - sr * dx;
        f32 lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
        // Above 1 the ellipse is too small to reach both ends, so both radii grow until it just
        // does. Ends 4 apart with radii of 1 give lambda = 4, and the radii become 2.
        if (lambda > 1.0f)
        {
            f32 s = sqrtf(lambda);
            rx *= s;
            ry *= s;
        }
        f32 rx2 = rx * rx;
        f32 ry2 = ry * ry;
        f32 denominator = rx2 * y1 * y1 + ry2 * x1 * x1;
        f32 k2 = denominator != 0.0f ? (rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1) / denominator : 0.0f;
        // After that growth k2 should be zero, but rounding can leave it slightly negative; the
        // negated test also catches NaN before the square root.
        if (!(k2 > 0.0f))
            k2 = 0.0f;
        f32 k = sqrtf(k2);
        // Two ellipses pass through both ends; the sign picks the centre that matches the flags.
        if (largeArc == sweep)
            k = -k;
        f32 cx1 = k * rx * y1 / ry;
        f32 cy1 = -k * ry * x1 / rx;
        Float2 centre(cr * cx1 - sr * cy1 + (start.x + end.x) * 0.5f, sr * cx1 + cr * cy1 + (start.y + end.y) * 0.5f);
        Float2 u((x1 - cx1) / rx, (y1 - cy1) / ry);
        Float2 v((-x1 - cx1) / rx, (-y1 - cy1) / ry);
        f32 a1 = AngleBetween(Float2(1.0f, 0.0f), u);
        f32 delta = AngleBetween(u, v);
        // AngleBetween gives the shorter way round. A full turn is added or taken off when its
        // direction disagrees with `sweep`: +90 degrees without sweep becomes -270.
        if (!sweep && delta > 0.0f)
            delta -= 2.0f * kVgPi;
        else if (sweep && delta < 0.0f)
            delta += 2.0f * kVgPi;
        // Finite but huge input can still overflow in the products above, so the angles are
        // checked again before the cast to an integer.
        if (!std::isfinite(delta) || !std::isfinite(a1))
        {
            out.PushBack(start);
            out.PushBack(end);
            out.PushBack(end);
            return;
        }
        // Rounds up to whole quarter turns, while forgiving a tiny excess from rounding: half a
        // turn gives 2.999, hence 2 pieces.
        i32 count = static_cast<i32>(fabsf(delta) / 1.5707964f + 0.999f);
        if (count < 1)
            count = 1;
        for (i32 i = 0; i < count; ++i)
        {
            // Both ends are computed from the index, so a piece starts at exactly the angle where
            // the last one ended and errors don't build up.
            f32 from = a1 + static_cast<f32>(i) * delta / static_cast<f32>(count);
            f32 to = a1 + static_cast<f32>(i + 1) * delta / static_cast<f32>(count);
            ArcSegmentToCubic(centre, rx, ry, rotation, from, to, out);
        }
    }

    Float2 QuadPoint(Float2 p0, Float2 p1, Float2 p2, f32 t)
    {
        f32 u = 1.0f - t;
        return p0 * (u * u) + p1 * (2.0f * u * t) + p2 * (t * t);
    }

    Float2 CubicPoint(Float2 p0, Float2 p1, Float2 p2, Float2 p3, f32 t)
    {
        f32 u = 1.0f - t;
        return p0 * (u * u * u) + p1 * (3.0f * u * u * t) + p2 * (3.0f * u * t * t) + p3 * (t * t * t);
    }

    namespace
    {
        // Gives +x when the direction is too short to normalise, for example a tangent at t = 0
        // where the first two control points coincide.
        Float2 UnitOrX(Float2 d)
        {
            f32 length = Length(d);
            return length <= 0.0001f ? Float2(1.0f, 0.0f) : Float2(d.x / length, d.y / length);
        }
    } // namespace

    Float2 QuadTangent(Float2 p0, Float2 p1, Float2 p2, f32 t)
    {
        return UnitOrX((p1 - p0) * (2.0f * (1.0f - t)) + (p2 - p1) * (2.0f * t));
    }

    Float2 CubicTangent(Float2 p0, Float2 p1, Float2 p2, Float2 p3, f32 t)
    {
        f32 u = 1.0f - t;
        return UnitOrX((p1 - p0) * (3.0f * u * u) + (p2 - p1) * (6.0f * u * t) + (p3 - p2) * (3.0f * t * t));
    }

    // Sums the chords between `count` equal steps of t, so the result approaches the true length
    // from below as `count` grows. A `count` of zero or less gives 0.
    f32 QuadLength(Float2 p0, Float2 p1, Float2 p2, i32 count)
    {
        f32 sum = 0.0f;
        Float2 previous = p0;
        for (i32 i = 1; i <= count; ++i)
        {
            Float2 p = QuadPoint(p0, p1, p2, static_cast<f32>(i) / static_cast<f32>(count));
            sum += Length(p - previous);
            previous = p;
        }
        return sum;
    }

    f32 CubicLength(Float2 p0, Float2 p1, Float2 p2, Float2 p3, i32 count)
    {
        f32 sum = 0.0f;
        Float2 previous = p0;
        for (i32 i = 1; i <= count; ++i)
        {
            Float2 p = CubicPoint(p0, p1, p2, p3, static_cast<f32>(i) / static_cast<f32>(count));
            sum += Length(p - previous);
            previous = p;
        }
        return sum;
    }
} // namespace vg
