/*
 * Turns polygon outlines, with or without holes, into triangle index lists. TriangulateWithHoles
 * appends the outline to the caller's point array, after BridgeHole has joined the holes to it, so
 * that Triangulate sees one closed contour. Triangulate writes indices only and expects the
 * contour's points to lie in order from `base`. It uses a fan when IsConvex holds and ear clipping
 * otherwise. The sign of the area decides in which direction the contour is walked.
 */
#include "VectorGraphics/Geometry.h"

#include "VGMath.h"

namespace vg
{
    f32 Cross(Float2 a, Float2 b)
    {
        return a.x * b.y - a.y * b.x;
    }

    // Twice the signed area of triangle p, q, r, positive when they run counterclockwise with y
    // up.
    f32 Orient(Float2 p, Float2 q, Float2 r)
    {
        return (p.x - r.x) * (q.y - r.y) - (q.x - r.x) * (p.y - r.y);
    }

    // Shoelace sum, with the last point joined back to the first. The square (0,0), (1,0), (1,1),
    // (0,1) sums to 2 and gives 1; the reverse order gives -1.
    f32 SignedArea(core::Span<const Float2> contour)
    {
        usize n = contour.Size();
        if (n == 0)
            return 0.0f;
        const Float2* p = contour.Data();
        f32 sum = 0.0f;
        for (usize i = 0; i < n; ++i)
        {
            const Float2& a = p[i];
            const Float2& b = p[i + 1 == n ? 0 : i + 1];
            sum += a.x * b.y - a.y * b.x;
        }
        return 0.5f * sum;
    }

    bool IsLeftTurn(Float2 a, Float2 b, Float2 c)
    {
        return Cross(b - a, c - a) > 0.0f;
    }

    // The point is outside only if it lies on different sides of two edges. This works for either
    // winding and counts points on an edge as inside.
    bool PointInTriangle(Float2 p, Float2 a, Float2 b, Float2 c)
    {
        f32 d1 = Orient(p, a, b);
        f32 d2 = Orient(p, b, c);
        f32 d3 = Orient(p, c, a);
        bool negative = d1 < 0.0f || d2 < 0.0f || d3 < 0.0f;
        bool positive = d1 > 0.0f || d2 > 0.0f || d3 > 0.0f;
        return !(negative && positive);
    }

    // Looks for turns of both signs. Turns within 0.0001 of zero count for neither, so points
    // along a straight edge do not make an outline concave.
    bool IsConvex(core::Span<const Float2> contour)
    {
        usize n = contour.Size();
        if (n < 3)
            return false;
        const Float2* p = contour.Data();
        bool positive = false;
        bool negative = false;
        for (usize i = 0; i < n; ++i)
        {
            Float2 a = p[i];
            Float2 b = p[(i + 1) % n];
            Float2 c = p[(i + 2) % n];
            f32 turn = Cross(b - a, c - b);
            if (turn > 0.0001f)
                positive = true;
            else if (turn < -0.0001f)
                negative = true;
            if (positive && negative)
                return false;
        }
        return true;
    }

    f32 MaxX(core::Span<const Float2> contour)
    {
        // The lowest finite float, so any ordinary coordinate replaces it. An empty contour
        // returns it and sorts last among the holes.
        f32 result = -3.4028235e38f;
        for (const Float2& p : contour)
            result = p.x > result ? p.x : result;
        return result;
    }

    namespace
    {
        // Ear clipping costs up to cubic time in the point count; past this many point tests a
        // huge outline (say a flattened curve from a hostile file) is finished by the fan instead.
        constexpr u64 kEarTestBudget = u64(1) << 24;

        // Tells whether the corner at `k` can be cut off: it must turn left, and no other listed
        // point may lie in its triangle. `list` must be in the order that makes convex corners
        // turn left, and `m` must be at least 3.
        bool IsEarAt(const Float2* p, const i32* list, usize m, usize k, u64& tests)
        {
            Float2 a = p[list[(k + m - 1) % m]];
            Float2 b = p[list[k]];
            Float2 c = p[list[(k + 1) % m]];
            if (Cross(b - a, c - a) <= 0.0f)
                return false;
            usize before = (k + m - 1) % m;
            usize after = (k + 1) % m;
            // Bounding box of the candidate: points outside it cannot lie in the triangle.
            f32 minX = Minf(a.x, Minf(b.x, c.x)), maxX = Maxf(a.x, Maxf(b.x, c.x));
            f32 minY = Minf(a.y, Minf(b.y, c.y)), maxY = Maxf(a.y, Maxf(b.y, c.y));
            // Charged in full before the scan, even if it stops early. Corners rejected by the
            // turn test cost nothing.
            tests += m;
            for (usize j = 0; j < m; ++j)
            {
                if (j == before || j == k || j == after)
                    continue;
                Float2 q = p[list[j]];
                if (q.x < minX || q.x > maxX || q.y < minY || q.y > maxY)
                    continue;
                // Bridging puts some points in the list twice. Without this skip, the copy of a
                // corner would count as lying in the triangle and block the ear.
                if ((q.x == a.x && q.y == a.y) || (q.x == b.x && q.y == b.y) || (q.x == c.x && q.y == c.y))
                    continue;
                if (PointInTriangle(q, a, b, c))
                    return false;
            }
            return true;
        }
    } // namespace

    void Triangulate(core::Span<const Float2> contour, u32, core::Array<u32>& indices, u32 base)
    {
        usize n = contour.Size();
        if (n < 3)
            return;
        const Float2* p = contour.Data();
        f32 area = SignedArea(contour);
        if (IsConvex(contour))
        {
            ReserveMore(indices, 3 * (n - 2));
            // With base 10 and four points, a positive area gives (10, 11, 12) and (10, 12, 13).
            // Otherwise the last two indices of each are swapped, so the triangles turn the same
            // way.
            for (usize i = 1; i + 1 < n; ++i)
            {
                u32 b1 = base + static_cast<u32>(i);
                u32 b2 = base + static_cast<u32>(i + 1);
                indices.PushBack(base);
                indices.PushBack(area > 0.0f ? b1 : b2);
                indices.PushBack(area > 0.0f ? b2 : b1);
            }
            return;
        }
        core::Array<i32> list;
        list.Resize(n);
        i32* l = list.Data();
        // A contour whose area is not positive is listed backwards, so IsEarAt can rely on left
        // turns.
        for (usize i = 0; i < n; ++i)
            l[i] = area > 0.0f ? static_cast<i32>(i) : static_cast<i32>(n - 1 - i);
        usize m = n;
        usize k = 0;
        usize failures = 0;
        u64 tests = 0;
        while (m > 2)
        {
            // `failures` reaching `m` means a full round found no ear. The fan then covers the
            // remaining points, so either way n points give n - 2 triangles.
            if (failures >= m || tests > kEarTestBudget)
            {
                for (usize j = 1; j + 1 < m; ++j)
                {
                    indices.PushBack(base + static_cast<u32>(l[0]));
                    indices.PushBack(base + static_cast<u32>(l[j]));
                    indices.PushBack(base + static_cast<u32>(l[j + 1]));
                }
                break;
            }
            usize i = k % m;
            if (IsEarAt(p, l, m, i, tests))
            {
                indices.PushBack(base + static_cast<u32>(l[(i + m - 1) % m]));
                indices.PushBack(base + static_cast<u32>(l[i]));
                indices.PushBack(base + static_cast<u32>(l[(i + 1) % m]));
                // Closing the gap keeps the order. `k` now names the next point, or wraps to 0 if
                // the last one was removed. The failure count restarts because the cut can turn a
                // neighbour into an ear.
                for (usize j = i + 1; j < m; ++j)
                    l[j - 1] = l[j];
                --m;
                failures = 0;
                if (k >= m)
                    k = 0;
            }
            else
            {
                ++failures;
                k = (k + 1) % m;
            }
        }
    }

    // Splices a hole into the outline through a bridge walked in both directions. The hole's order
    // is kept, so it has to wind opposite to the outline for the result to enclose only the area
    // between them.
    void BridgeHole(core::Array<Float2>& outer, core::Span<const Float2> hole)
    {
        usize m = hole.Size();
        if (m == 0 || outer.IsEmpty())
            return;
        usize h = 0;
        for (usize i = 1; i < m; ++i)
            if (hole[i].x > hole[h].x)
                h = i;
        Float2 target = hole[h];
        usize o = 0;
        f32 best = LengthSq(outer[0] - target);
        for (usize i = 1; i < outer.Size(); ++i)
        {
            f32 d = LengthSq(outer[i] - target);
            if (d < best)
            {
                best = d;
                o = i;
            }
        }
        core::Array<Float2> merged;
        // The two extra places are the repeated bridge ends. With four points each, o = 1 and h =
        // 2, the result is outer 0, 1, hole 2, 3, 0, 1, 2, outer 1, 2, 3: ten points.
        merged.Reserve(outer.Size() + m + 2);
        for (usize i = 0; i <= o; ++i)
            merged.PushBack(outer[i]);
        for (usize i = 0; i <= m; ++i)
            merged.PushBack(hole[(h + i) % m]);
        merged.PushBack(outer[o]);
        for (usize i = o + 1; i < outer.Size(); ++i)
            merged.PushBack(outer[i]);
        outer = std::move(merged);
    }

    void TriangulateWithHoles(core::Span<const Float2> outer, core::Span<const core::Span<const Float2>> holes,
                              u32 fillRule, core::Array<u32>& indices, core::Array<Float2>& points)
    {
        if (outer.Size() < 3)
            return;
        // Taken before any point is appended, so the new indices start at the first point added
        // here.
        u32 base = static_cast<u32>(points.Size());
        if (holes.IsEmpty())
        {
            for (const Float2& p : outer)
                points.PushBack(p);
            Triangulate(outer, fillRule, indices, base);
            return;
        }
        core::Array<Float2> merged;
        merged.Reserve(outer.Size());
        for (const Float2& p : outer)
            merged.PushBack(p);
        // Holes by greatest x, descending; equal keys keep their order.
        core::Array<usize> order;
        core::Array<f32> keys;
        for (usize i = 0; i < holes.Size(); ++i)
        {
            f32 key = MaxX(holes[i]);
            usize at = order.Size();
            // Strict comparison makes the insertion stable: keys 3, 8, 8 give the order 1, 2, 0.
            while (at > 0 && keys[at - 1] < key)
                --at;
            order.Insert(at, i);
            keys.Insert(at, key);
        }
        // Each bridge works on the outline as already extended, so a later hole may attach to one
        // merged before it.
        for (usize i : order)
            BridgeHole(merged, holes[i]);
        // The merged points are stored, bridge repeats included, because the indices count
        // positions in that sequence.
        for (const Float2& p : merged)
            points.PushBack(p);
        Triangulate(merged.AsSpan(), fillRule, indices, base);
    }
} // namespace vg
