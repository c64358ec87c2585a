// SplineComponent: evaluation, automatic handles, the arc-length table, the nearest point, the
// storage and the serialised form.

#include "Splines/Spline.h"

#include "Serialization/Serializer.h"
#include "Serialization/VectorFields.h"

#include <cmath>

namespace spline
{
    namespace
    {
        using core::Float3;

        Float3 Add(Float3 a, Float3 b) { return Float3::Add(a, b); }
        Float3 Sub(Float3 a, Float3 b) { return Float3::Sub(a, b); }
        Float3 Mul(Float3 v, f32 s) { return Float3::Mul(v, s); }

        // The points read before any arrives: bounded, whatever count the data states.
        constexpr u32 kInitialPointReserve = 64;
        // Sixteen samples a segment also fix the factors 0.0625 and 16.0f written out in the
        // arc-length methods below; the three must change together, or table entries and
        // parameters stop matching.
        constexpr u32 kSamplesPerSegment = 16;
    } // namespace

    // The four weights sum to one, so t = 0 gives p0 and t = 1 gives p3. The value of t is not
    // clamped here; callers pass a local t within one segment.
    Float3 EvaluateCubicBezier(Float3 p0, Float3 p1, Float3 p2, Float3 p3, f32 t)
    {
        const f32 s = 1.0f - t;
        return Add(Add(Mul(p0, s * s * s), Mul(p1, 3.0f * s * s * t)), Add(Mul(p2, 3.0f * s * t * t), Mul(p3, t * t * t)));
    }

    // The rate of change per unit t, not a unit vector. At t = 0 it is 3 * (p1 - p0), which is
    // zero when the first handle is zero; TangentAt has to deal with that.
    Float3 EvaluateCubicBezierDerivative(Float3 p0, Float3 p1, Float3 p2, Float3 p3, f32 t)
    {
        const f32 s = 1.0f - t;
        return Add(Add(Mul(Sub(p1, p0), 3.0f * s * s), Mul(Sub(p2, p1), 6.0f * s * t)), Mul(Sub(p3, p2), 3.0f * t * t));
    }

    // A closed curve has one more segment, from the last point back to the first: three points
    // make two segments open and three closed. Two points are the least that make a segment.
    u32 SplineComponent::SegmentCount() const
    {
        const usize n = points.Size();
        if (n < 2)
            return 0;
        return static_cast<u32>(closed ? n : n - 1);
    }

    // Handles are stored as offsets from their own point, so moving a point carries them along.
    // The index wraps for the closing segment, whose end is point 0. Requires i < SegmentCount().
    void SplineComponent::SegmentControlPoints(u32 i, Float3 (&c)[4]) const
    {
        const SplinePoint& a = points[i];
        const SplinePoint& b = points[(i + 1) % points.Size()];
        c[0] = a.position;
        c[1] = Add(a.position, a.out);
        c[2] = Add(b.position, b.in);
        c[3] = b.position;
    }

    namespace
    {
        // The segment and local t of a parameter (n > 0).
        void MapParameter(const SplineComponent& s, u32 n, f32 u, u32& segment, f32& t)
        {
            // A closed curve repeats every n units: with n = 2, u = -0.5 becomes -0.5 + 2 = 1.5,
            // which is the middle of segment 1. An open curve is held to its ends instead.
            const f32 count = static_cast<f32>(n);
            if (s.closed)
                u = u - std::floor(u / count) * count;
            u = u < 0.0f ? 0.0f : std::fmin(u, count);
            // NaN stays out of the integer conversion: it maps to the start.
            if (!(u >= 0.0f))
                u = 0.0f;
            const f32 whole = std::trunc(u);
            // The far end of an open curve belongs to the last segment at t = 1, since there is no
            // segment n: with n = 1, u = 1 gives segment 0 and t = 1.
            segment = whole < count ? static_cast<u32>(whole) : n - 1;
            t = u - static_cast<f32>(segment);
        }
    } // namespace

    // Without a segment the answer is the lone point, or a default Float3 when there are no
    // points.
    Float3 SplineComponent::PositionAt(f32 u) const
    {
        const u32 n = SegmentCount();
        if (n == 0)
            return points.Size() == 1 ? points[0].position : Float3();
        u32 segment;
        f32 t;
        MapParameter(*this, n, u, segment, t);
        Float3 c[4];
        SegmentControlPoints(segment, c);
        return EvaluateCubicBezier(c[0], c[1], c[2], c[3], t);
    }

    Float3 SplineComponent::TangentAt(f32 u) const
    {
        const u32 n = SegmentCount();
        if (n == 0)
            return Float3();
        u32 segment;
        f32 t;
        MapParameter(*this, n, u, segment, t);
        Float3 c[4];
        SegmentControlPoints(segment, c);
        Float3 d = EvaluateCubicBezierDerivative(c[0], c[1], c[2], c[3], t);
        // A zero handle makes the derivative vanish at that end, so the direction is taken again
        // slightly further on. At t = 1 the clamp keeps the retry at the same place, and the
        // result can then be the zero vector: callers must accept a tangent without direction.
        f32 length = Float3::Length(d);
        if (length >= 1e-6f)
            return Mul(d, 1.0f / length);
        f32 retry = t + 0.001f;
        retry = retry < 0.0f ? 0.0f : (retry > 1.0f ? 1.0f : retry);
        d = EvaluateCubicBezierDerivative(c[0], c[1], c[2], c[3], retry);
        length = Float3::Length(d);
        return length >= 1e-6f ? Mul(d, 1.0f / length) : Float3();
    }

    // Rewrites the handles of the points whose mode is 0 and leaves the others as they are. Only
    // positions are read, so the visiting order does not matter. The arc-length table is not
    // updated; RebuildArcLengths has to follow.
    void SplineComponent::ComputeAutoHandles()
    {
        const usize n = points.Size();
        if (n < 2)
            return;
        for (usize i = 0; i < n; ++i)
        {
            if (points[i].mode != 0)
                continue;
            const bool hasPrevious = closed || i > 0;
            const bool hasNext = closed || i + 1 < n;
            // At an open end the point stands in for its missing neighbour. Points at -1 and 1
            // give d = 2 / 6 = 1/3 for both, and the handle on the side without a segment is
            // zeroed.
            const Float3 previous = hasPrevious ? points[(i + n - 1) % n].position : points[i].position;
            const Float3 next = hasNext ? points[(i + 1) % n].position : points[i].position;
            const Float3 d = Mul(Sub(next, previous), 0.16666667f);
            points[i].out = hasNext ? d : Float3();
            points[i].in = hasPrevious ? Float3::Neg(d) : Float3();
        }
    }

    // Entry k holds the length from the start to parameter k / 16, summed over straight chords.
    // Must run after a change to points, handles or closed, because the distance methods trust the
    // table to match the current segments.
    void SplineComponent::RebuildArcLengths()
    {
        arcLengths.Clear();
        totalLength = 0.0f;
        const u32 n = SegmentCount();
        if (n == 0)
            return;
        arcLengths.Reserve(usize(kSamplesPerSegment) * n + 1);
        arcLengths.PushBack(0.0f);
        Float3 previous = PositionAt(0.0f);
        for (u32 i = 0; i < n; ++i)
        {
            for (u32 j = 1; j <= kSamplesPerSegment; ++j)
            {
                // The last sample is u = n. On a closed curve PositionAt wraps it to the first
                // point, which completes the loop's length.
                const Float3 p = PositionAt(static_cast<f32>(i) + static_cast<f32>(j) * 0.0625f);
                totalLength += Float3::Length(Sub(p, previous));
                arcLengths.PushBack(totalLength);
                previous = p;
            }
        }
    }

    // The inverse of DistanceAtParameter, by binary search in the rising table. Distances outside
    // the curve are held to its ends, also on a closed one.
    f32 SplineComponent::ParameterAtDistance(f32 d) const
    {
        if (SegmentCount() == 0 || arcLengths.Size() <= 1 || !(totalLength > 0.0f))
            return 0.0f;
        const f32 c = d < 0.0f ? 0.0f : (d > totalLength ? totalLength : d);
        usize lo = 0;
        usize hi = arcLengths.Size() - 1;
        // Entry lo stays at or below c while the two indexes close in on neighbours. Equal entries
        // move lo upward, so a run of them ends at its last pair.
        while (lo + 1 < hi)
        {
            const usize mid = (lo + hi) / 2;
            if (arcLengths[mid] <= c)
                lo = mid;
            else
                hi = mid;
        }
        const f32 span = arcLengths[hi] - arcLengths[lo];
        // Neighbours that practically coincide would make the division meaningless; the lower
        // sample's parameter is returned instead.
        if (span > 1e-6f)
            return (static_cast<f32>(lo) + (c - arcLengths[lo]) / span) * 0.0625f;
        return static_cast<f32>(lo) * 0.0625f;
    }

    // Clamps u even on a closed curve, where PositionAt would wrap it: the full length stays
    // reachable at u = n.
    f32 SplineComponent::DistanceAtParameter(f32 u) const
    {
        const u32 n = SegmentCount();
        if (n == 0 || arcLengths.Size() <= 1 || !(totalLength > 0.0f))
            return 0.0f;
        const f32 count = static_cast<f32>(n);
        const f32 clamped = u < 0.0f ? 0.0f : (u > count ? count : u);
        // The second comparison turns a NaN into zero before the conversion to an index. For u =
        // 1/32, x is 0.5, so k is 0 and the result lies halfway to entry 1.
        const f32 x = (clamped >= 0.0f ? clamped : 0.0f) * 16.0f;
        const usize k = static_cast<usize>(x);
        if (k >= arcLengths.Size() - 1)
            return totalLength;
        return arcLengths[k] + (arcLengths[k + 1] - arcLengths[k]) * (x - static_cast<f32>(k));
    }

    // Scans the curve at the table's spacing, then narrows the range around the best sample. The
    // scan keeps the search from settling in a distant local minimum.
    SplineProjection SplineComponent::ClosestPoint(Float3 q) const
    {
        const u32 n = SegmentCount();
        if (n == 0)
            return SplineProjection{PositionAt(0.0f), 0.0f};
        const f32 count = static_cast<f32>(n);
        const u32 samples = kSamplesPerSegment * n;
        f32 best = 3.4028235e38f;
        f32 bestU = 0.0f;
        auto distance2 = [&](f32 u) { return Float3::LengthSquared(Sub(PositionAt(u), q)); };
        for (u32 i = 0; i <= samples; ++i)
        {
            const f32 u = count * static_cast<f32>(i) / static_cast<f32>(samples);
            const f32 d2 = distance2(u);
            // The strict comparison keeps the earliest of equally near samples.
            if (d2 < best)
            {
                best = d2;
                bestU = u;
            }
        }
        const f32 step = count / static_cast<f32>(samples);
        // One sample step to either side, cut off at 0 and n; the range does not continue across
        // the seam of a closed curve.
        f32 lo = std::fmax(0.0f, bestU - step);
        f32 hi = std::fmin(count, bestU + step);
        // Each round keeps two thirds of the range: 24 rounds bring a width of 0.125 down to about
        // 0.000007. This relies on the distance having a single minimum inside the range.
        for (int round = 0; round < 24; ++round)
        {
            const f32 third = (hi - lo) / 3.0f;
            const f32 m1 = lo + third;
            const f32 m2 = hi - third;
            if (distance2(m2) > distance2(m1))
                hi = m2;
            else
                lo = m1;
        }
        const f32 parameter = (lo + hi) * 0.5f;
        return SplineProjection{PositionAt(parameter), parameter};
    }

    // Handles stay as they are; a caller that wants automatic ones for the new shape calls
    // ComputeAutoHandles and rebuilds.
    void SplineComponent::SetClosed(bool value)
    {
        if (closed == value)
            return;
        closed = value;
        RebuildArcLengths();
    }

    // Both branches visit the fields in the same order, which a positional format depends on.
    void SplineComponent::Serialize(core::Serializer& s)
    {
        const bool reading = s.Mode() == core::SerializeMode::Read;
        s.Key("points");
        u32 count = static_cast<u32>(points.Size());
        s.BeginArray(count);
        if (reading)
        {
            if (!s.Ok())
                count = 0;
            // The stored count is only a claim: reserve a bounded amount and grow as points arrive.
            points.Clear();
            points.Reserve(count < kInitialPointReserve ? count : kInitialPointReserve);
            for (u32 i = 0; i < count; ++i)
            {
                SplinePoint point;
                core::VectorField(s, "position", point.position);
                core::VectorField(s, "in", point.in);
                core::VectorField(s, "out", point.out);
                s.Field("mode", point.mode);
                // A point cut short by an error is dropped whole, while those before it are kept.
                if (!s.Ok())
                    break;
                points.PushBack(point);
            }
        }
        else
        {
            for (SplinePoint& point : points)
            {
                core::VectorField(s, "position", point.position);
                core::VectorField(s, "in", point.in);
                core::VectorField(s, "out", point.out);
                s.Field("mode", point.mode);
            }
        }
        s.EndArray();
        s.Field("closed", closed);
        if (reading)
            RebuildArcLengths();
    }

    SplineStorage::SplineStorage() : ComponentStorage<SplineComponent>(core::StringView("spline")) { RegisterSplineTypes(); }

    // Points that are already there are left alone. For the default pair the handles come before
    // the table, because the lengths depend on them.
    void SplineStorage::OnComponentStart(void* component, scene::EntityHandle)
    {
        SplineComponent& c = *static_cast<SplineComponent*>(component);
        if (!c.points.IsEmpty())
            return;
        SplinePoint a;
        a.position = Float3(-1.0f, 0.0f, 0.0f);
        SplinePoint b;
        b.position = Float3(1.0f, 0.0f, 0.0f);
        c.points.PushBack(a);
        c.points.PushBack(b);
        c.ComputeAutoHandles();
        c.RebuildArcLengths();
    }
} // namespace spline
