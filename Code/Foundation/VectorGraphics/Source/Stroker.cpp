/*
 * Turns polylines into triangles for stroking, appending to vertex and index arrays supplied by
 * the caller. StrokePolyline() is the way in: it cuts the line into dashes if a pattern is given
 * and passes each piece to TessellateStroke(). That lays a strip along the segments, using
 * ComputeJointOffset() at the corners, and then adds join fans and end caps on top. The last value
 * of each vertex is 1 in the solid part and 0 at the outer edge of the antialiasing fringe.
 * Indices are absolute, counted from the array's size at the time, so several strokes can share
 * the arrays.
 */
#include "VectorGraphics/Geometry.h"

#include "VGMath.h"

namespace vg
{
    namespace
    {
        // Round caps and joins of enormous strokes stop at this many segments.
        constexpr i32 kMaxRoundSegments = 1024;
    } // namespace

    // Finds how far, per unit of half width, the strip's edge moves at a corner. before and after
    // are the unit normals of the two segments; direction receives their normalised average.
    void ComputeJointOffset(Float2 before, Float2 after, const StrokeStyle& style, f32 halfWidth,
                            f32 minSegmentLength, Float2& offset, Float2& direction)
    {
        Float2 m = (before + after) * 0.5f;
        f32 length = Length(m);
        // The normals cancel when the line doubles back on itself, so there is no average to
        // normalise and the incoming normal is used.
        if (length < 0.0001f)
        {
            offset = direction = before;
            return;
        }
        m = Float2(m.x / length, m.y / length);
        direction = m;
        f32 dot = Dot2(m, before);
        if (dot <= 0.0001f)
        {
            offset = direction = before;
            return;
        }
        // dot is the cosine of half the turn, so 1 / dot keeps both edges at full width. For
        // normals (0,1) and (1,0) dot is 0.707, the scale 1.414 and the offset (1,1). The cap of
        // 600 holds back near reversals.
        f32 scale = Minf(600.0f, 1.0f / dot);
        if (minSegmentLength > 0.0001f)
            scale = Minf(Maxf(minSegmentLength / halfWidth, 1.01f), scale);
        // A mitre over the limit falls back to unit length, which cuts the corner off instead of
        // drawing a spike.
        if (style.join == LineJoin::Miter && scale > style.miterLimit)
            offset = m;
        else
            offset = m * scale;
    }

    void AppendJoin(Float2 point, Float2 before, Float2 after, f32 radius, LineJoin join, Color color,
                    core::Array<VGVertex>& vertices, core::Array<u32>& indices)
    {
        f32 cross = before.x * after.y - before.y * after.x;
        // Nearly parallel normals leave no gap worth filling.
        if (fabsf(cross) < 0.001f)
            return;
        // The fan goes on the outer side of the turn.
        f32 side = cross > 0.0f ? -1.0f : 1.0f;
        // u and w are the two outer corners of the gap. Going along +x and then -y gives normals
        // (0,1) and (1,0), cross is -1 and side is +1, so the fan covers +y and +x, away from the
        // turn.
        Float2 u = before * side;
        Float2 w = after * side;
        u32 centre = static_cast<u32>(vertices.Size());
        if (join == LineJoin::Bevel)
        {
            vertices.PushBack(VGVertex(point, color, 1.0f));
            vertices.PushBack(VGVertex(point + u * radius, color, 1.0f));
            vertices.PushBack(VGVertex(point + w * radius, color, 1.0f));
            indices.PushBack(centre);
            indices.PushBack(centre + 1);
            indices.PushBack(centre + 2);
            return;
        }
        // Mitre corners are already shaped by the strip's offsets and need no extra triangles.
        if (join != LineJoin::Round)
            return;
        f32 a0 = atan2f(u.y, u.x);
        f32 a1 = atan2f(w.y, w.x);
        // atan2f() jumps at half a turn, so the end angle is shifted to sweep the way the line
        // turns. From 170 to -170 degrees with a positive cross, a1 becomes 190 and the sweep 20
        // degrees instead of -340.
        if (cross > 0.0f && a0 > a1)
            a1 += 2.0f * kVgPi;
        else if (cross <= 0.0f && a0 < a1)
            a1 -= 2.0f * kVgPi;
        // One segment for every two units of arc length. A quarter turn at radius 20 gives 15.7,
        // hence 15. The limit is applied before the cast, so a huge radius cannot overflow the
        // integer.
        i32 count = static_cast<i32>(Minf(fabsf(a1 - a0) * radius * 0.5f, static_cast<f32>(kMaxRoundSegments)));
        if (!(count >= 3))
            count = 3;
        f32 step = (a1 - a0) / static_cast<f32>(count);
        vertices.PushBack(VGVertex(point, color, 1.0f));
        // count segments need count + 1 rim points, hence the <= here and the plain < in the index
        // loop.
        for (i32 k = 0; k <= count; ++k)
        {
            f32 a = a0 + static_cast<f32>(k) * step;
            vertices.PushBack(VGVertex(point + Float2(cosf(a), sinf(a)) * radius, color, 1.0f));
        }
        for (i32 k = 0; k < count; ++k)
        {
            indices.PushBack(centre);
            indices.PushBack(centre + 1 + static_cast<u32>(k));
            indices.PushBack(centre + 2 + static_cast<u32>(k));
        }
    }

    // Adds a solid fan up to innerRadius and, if outerRadius is larger, a ring that fades to 0.
    // direction points out of the line and normal across it. A cap that is neither square nor
    // round adds nothing.
    void AppendCap(Float2 point, Float2 direction, Float2 normal, f32 innerRadius, f32 outerRadius, LineCap cap,
                   Color color, core::Array<VGVertex>& vertices, core::Array<u32>& indices)
    {
        u32 count = 0;
        i32 m = 0;
        if (cap == LineCap::Square)
        {
            count = 4;
        }
        else if (cap == LineCap::Round)
        {
            // One segment per two units of radius, between 4 and kMaxRoundSegments: radius 40
            // gives 20 segments and 21 rim points.
            m = static_cast<i32>(Minf(outerRadius * 0.5f, static_cast<f32>(kMaxRoundSegments)));
            if (m < 4)
                m = 4;
            count = static_cast<u32>(m) + 1;
        }
        else
        {
            return;
        }
        // Rim point k at unit radius, running from normal over direction to -normal. Both radii
        // use it, so point k of the inner rim lines up with point k of the outer one.
        auto offsetAt = [&](u32 k) {
            if (cap == LineCap::Square)
            {
                const Float2 square[4] = {normal, direction + normal, direction - normal, -normal};
                return square[k];
            }
            f32 a = static_cast<f32>(k) * kVgPi / static_cast<f32>(m);
            return direction * sinf(a) + normal * cosf(a);
        };
        u32 centre = static_cast<u32>(vertices.Size());
        vertices.PushBack(VGVertex(point, color, 1.0f));
        u32 first = centre + 1;
        for (u32 k = 0; k < count; ++k)
            vertices.PushBack(VGVertex(point + offsetAt(k) * innerRadius, color, 1.0f));
        for (u32 k = 0; k + 1 < count; ++k)
        {
            indices.PushBack(centre);
            indices.PushBack(first + k);
            indices.PushBack(first + k + 1);
        }
        // Without antialiasing the caller passes equal radii and the ring is left out.
        if (innerRadius < outerRadius)
        {
            u32 outer = static_cast<u32>(vertices.Size());
            for (u32 k = 0; k < count; ++k)
                vertices.PushBack(VGVertex(point + offsetAt(k) * outerRadius, color, 0.0f));
            for (u32 k = 0; k + 1 < count; ++k)
            {
                // Two triangles join each pair of neighbouring rim points to the matching pair on
                // the outer rim.
                indices.PushBack(first + k);
                indices.PushBack(outer + k);
                indices.PushBack(outer + k + 1);
                indices.PushBack(first + k);
                indices.PushBack(outer + k + 1);
                indices.PushBack(first + k + 1);
            }
        }
    }

    // Builds one strip with shared corner vertices, then the joins, then the caps. Fewer than two
    // points have no segment and add nothing.
    void TessellateStroke(core::Span<const Float2> points, bool closed, const StrokeStyle& style, bool antialias,
                          Color color, core::Array<VGVertex>& vertices, core::Array<u32>& indices, f32 fringeWidth)
    {
        usize n = points.Size();
        if (n < 2)
            return;
        const Float2* p = points.Data();
        // A closed line has an extra segment from the last point back to the first, which the % n
        // below provides.
        usize s = closed ? n : n - 1;
        f32 halfWidth = style.width * 0.5f;
        f32 halfFringe = antialias ? fringeWidth * 0.5f : 0.0f;

        core::Array<Float2> directions;
        core::Array<Float2> normals;
        core::Array<f32> lengths;
        directions.Resize(s);
        normals.Resize(s);
        lengths.Resize(s);
        Float2* dir = directions.Data();
        Float2* nrm = normals.Data();
        f32* len = lengths.Data();
        for (usize i = 0; i < s; ++i)
        {
            Float2 d = p[(i + 1) % n] - p[i];
            f32 length = Length(d);
            len[i] = length;
            if (length > 0.0001f)
            {
                dir[i] = Float2(d.x / length, d.y / length);
                nrm[i] = Float2(-dir[i].y, dir[i].x);
            }
            else
            {
                // A segment of almost no length has no direction; a fixed normal keeps the later
                // arithmetic free of division by zero.
                dir[i] = Float2(0.0f, 0.0f);
                nrm[i] = Float2(0.0f, 1.0f);
            }
        }

        core::Array<Float2> offsets;
        core::Array<Float2> mitres;
        core::Array<u8> flags;
        offsets.Resize(n);
        mitres.Resize(n);
        flags.Resize(n);
        Float2* off = offsets.Data();
        for (usize i = 0; i < n; ++i)
        {
            // The ends of an open line touch one segment only, so they take its normal unscaled.
            if (!closed && i == 0)
            {
                off[i] = mitres[i] = nrm[0];
                continue;
            }
            if (!closed && i == n - 1)
            {
                off[i] = mitres[i] = nrm[s - 1];
                continue;
            }
            // The segments before and after point i. On a closed line s equals n, and adding s - 1
            // lets point 0 wrap to the last segment without going below zero.
            usize prev = closed ? (i + s - 1) % s : i - 1;
            usize cur = closed ? i % s : i;
            ComputeJointOffset(nrm[prev], nrm[cur], style, halfWidth, Minf(len[prev], len[cur]), off[i], mitres[i]);
        }
        if (style.join != LineJoin::Miter)
        {
            for (usize i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i)
            {
                usize prev = closed ? (i + s - 1) % s : i - 1;
                usize cur = closed ? i % s : i;
                f32 cross = nrm[prev].x * nrm[cur].y - nrm[prev].y * nrm[cur].x;
                // Same threshold as in AppendJoin(), so a flagged corner is one where a join will
                // really be drawn.
                flags[i] = fabsf(cross) >= 0.001f ? 1 : 0;
            }
        }

        f32 inner = Maxf(0.0f, halfWidth - halfFringe);
        f32 outer = halfWidth + halfFringe;
        // A line thinner than the fringe has no solid core, so it is faded instead. With width 0.5
        // and fringe 1, outer is 0.75 and inner 0, and alpha is multiplied by 0.67. color is a
        // local copy, and the joins and caps below use the faded value too.
        if (antialias && halfWidth - halfFringe < 0.0f)
            color.a *= style.width / outer;

        if (antialias)
        {
            // Four rows of n vertices: outer and inner edge on the normal's side, then inner and
            // outer edge on the other. Their last values 0, 1, 1, 0 make the fade across the line.
            ReserveMore(vertices, 4 * n);
            u32 a = static_cast<u32>(vertices.Size());
            for (usize i = 0; i < n; ++i)
                vertices.PushBack(VGVertex(p[i] + off[i] * outer, color, 0.0f));
            for (usize i = 0; i < n; ++i)
                vertices.PushBack(VGVertex(p[i] + off[i] * inner, color, 1.0f));
            for (usize i = 0; i < n; ++i)
                vertices.PushBack(VGVertex(p[i] - off[i] * inner, color, 1.0f));
            for (usize i = 0; i < n; ++i)
                vertices.PushBack(VGVertex(p[i] - off[i] * outer, color, 0.0f));
            u32 nn = static_cast<u32>(n);
            // Each row starts n vertices after the previous one, so a point's index in any row is
            // the row start plus its number.
            u32 b = a + nn, c = b + nn, d = c + nn;
            ReserveMore(indices, 18 * s);
            for (usize e = 0; e < s; ++e)
            {
                u32 ee = static_cast<u32>(e);
                u32 f = static_cast<u32>((e + 1) % n);
                // Three bands per segment, fringe, core and fringe, at two triangles each: 18
                // indices.
                const u32 tri[18] = {a + ee, a + f, b + f, a + ee, b + f, b + ee, b + ee, b + f, c + f,
                                     b + ee, c + f, c + ee, c + ee, c + f, d + f, c + ee, d + f, d + ee};
                for (u32 t : tri)
                    indices.PushBack(t);
            }
        }
        else
        {
            u32 x = static_cast<u32>(vertices.Size());
            for (usize i = 0; i < n; ++i)
            {
                // Without a fringe each point has two neighbouring vertices, so point k starts at
                // x + 2k and a segment needs two triangles.
                vertices.PushBack(VGVertex(p[i] + off[i] * halfWidth, color, 1.0f));
                vertices.PushBack(VGVertex(p[i] - off[i] * halfWidth, color, 1.0f));
            }
            for (usize k = 0; k < s; ++k)
            {
                u32 va = x + 2 * static_cast<u32>(k);
                u32 vb = va + 1;
                u32 vc = x + 2 * static_cast<u32>((k + 1) % n);
                u32 vd = vc + 1;
                const u32 tri[6] = {va, vc, vb, vb, vc, vd};
                for (u32 t : tri)
                    indices.PushBack(t);
            }
        }

        // Joins are laid over the finished strip and reach only the inner radius, so they add no
        // fringe. On an open line flags[0] has to be 0, as j - 1 would wrap below zero.
        for (usize j = 0; j < n; ++j)
        {
            if (!flags[j])
                continue;
            usize prev = closed ? (j + s - 1) % s : j - 1;
            usize cur = closed ? j % s : j;
            AppendJoin(p[j], nrm[prev], nrm[cur], inner, style.join, color, vertices, indices);
        }

        if (!closed && style.cap != LineCap::Butt)
        {
            f32 r = antialias ? outer : inner;
            Float2 d0 = p[1] - p[0];
            f32 l0 = Length(d0);
            // The start cap faces backwards, hence the negated direction. An end segment with
            // almost no length has no direction and gets no cap.
            if (l0 > 0.0001f)
                AppendCap(p[0], Float2(-d0.x / l0, -d0.y / l0), nrm[0], inner, r, style.cap, color, vertices, indices);
            Float2 d1 = p[n - 1] - p[n - 2];
            f32 l1 = Length(d1);
            if (l1 > 0.0001f)
                AppendCap(p[n - 1], Float2(d1.x / l1, d1.y / l1), nrm[s - 1], inner, r, style.cap, color, vertices,
                          indices);
        }
    }

    // Walks the outline and appends each drawn stretch to out as its own open polyline. Entries
    // with an even index are drawn, odd ones are gaps.
    void SplitDashes(core::Span<const Float2> points, bool closed, core::Span<const f32> dashes, f32 dashOffset,
                     core::Array<core::Array<Float2>>& out)
    {
        usize n = points.Size();
        usize m = dashes.Size();
        if (n < 2 || m == 0)
            return;
        // An odd pattern is run twice so that drawn and gap entries alternate: 3 entries become 6,
        // and the second pass swaps their roles.
        usize k = (m % 2 == 1) ? 2 * m : m;
        f32 sum = 0.0f;
        for (usize i = 0; i < k; ++i)
            sum += dashes[i % m];
        // Written as a negation so that NaN is rejected along with zero and negative sums.
        if (!(sum > 0.0f) || !std::isfinite(sum))
            return;
        // Negative entries would walk backwards; they count as zero.
        auto entry = [&](usize i) { return Maxf(dashes[i % m], 0.0f); };
        // Brings the offset into one pattern length, from 0 up to but not including sum: -3 in a
        // pattern of 10 becomes 7. The last check covers a tiny negative value that rounds up to
        // sum itself.
        f32 offset = std::isfinite(dashOffset) ? fmodf(dashOffset, sum) : 0.0f;
        if (offset < 0.0f)
            offset += sum;
        if (offset >= sum)
            offset -= sum;
        usize index = 0;
        f32 accumulated = 0.0f;
        // Finds the entry the outline starts in. For dashes 6 and 4 with offset 7, entry 0 ends at
        // 6, so it stops at index 1 with rem = 4 - (7 - 6) = 3: the line opens with 3 units of
        // gap.
        while (index < k && !(offset < accumulated + entry(index)))
        {
            accumulated += entry(index);
            ++index;
        }
        // Rounding can carry the search past the last entry; the pattern then begins again.
        if (index >= k)
            index = 0;
        f32 rem = entry(index) - (offset - accumulated);
        core::Array<Float2>* dash = nullptr;
        if (index % 2 == 0)
            dash = &out.EmplaceBack();
        // Bounded work and output: a pattern of tiny entries along a long outline stops after 2^16
        // steps (at most 32768 dashes per outline).
        usize steps = 0;
        const usize kMaxSteps = 1u << 16;
        usize segments = closed ? n : n - 1;
        for (usize i = 0; i < segments; ++i)
        {
            Float2 a = points[i];
            Float2 b = points[(i + 1) % n];
            Float2 d = b - a;
            f32 length = Length(d);
            if (length < 0.0001f)
                continue;
            Float2 v(d.x / length, d.y / length);
            f32 remaining = length;
            Float2 position = a;
            while (remaining > 0.0001f)
            {
                // Entries of zero length make no progress along the line, so it is this counter
                // that ends the walk. The dashes found so far stay in out.
                if (++steps > kMaxSteps)
                    return;
                f32 step = Minf(rem, remaining);
                Float2 next = position + v * step;
                if (index % 2 == 0)
                {
                    if (dash == nullptr)
                        dash = &out.EmplaceBack();
                    // Only a new dash needs its starting position. One that continues round a
                    // corner already ends there, so the corner becomes an inner point and gets a
                    // join.
                    if (dash->IsEmpty())
                        dash->PushBack(position);
                    dash->PushBack(next);
                }
                position = next;
                remaining -= step;
                rem -= step;
                if (rem <= 0.0001f)
                {
                    index = (index + 1) % k;
                    // Forgetting the current dash makes the next drawn entry open a new one.
                    dash = nullptr;
                    rem = entry(index);
                }
            }
        }
    }

    // Draws a solid line when the pattern has fewer than two entries, and otherwise strokes each
    // dash separately.
    void StrokePolyline(core::Span<const Float2> points, bool closed, const StrokeStyle& style,
                        core::Span<const f32> dashes, bool antialias, Color color, core::Array<VGVertex>& vertices,
                        core::Array<u32>& indices, f32 fringeWidth)
    {
        if (points.Size() < 2)
            return;
        if (dashes.Size() < 2)
        {
            TessellateStroke(points, closed, style, antialias, color, vertices, indices, fringeWidth);
            return;
        }
        core::Array<core::Array<Float2>> pieces;
        SplitDashes(points, closed, dashes, style.dashOffset, pieces);
        for (const core::Array<Float2>& piece : pieces)
        {
            // Skips a dash that was opened but received no points. The others are passed as open
            // lines, so the cap style applies to both ends of every dash, even on a closed
            // outline.
            if (piece.Size() >= 2)
                TessellateStroke(piece.AsSpan(), false, style, antialias, color, vertices, indices, fringeWidth);
        }
    }
} // namespace vg
