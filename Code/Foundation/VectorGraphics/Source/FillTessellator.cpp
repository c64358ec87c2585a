/*
 * Turns vector paths into indexed triangles for filling, with a solid colour or a gradient and
 * with or without a soft antialiasing fringe. A path is flattened into contours, FillNested pairs
 * outer contours with the holes directly inside them, and when nothing nests each contour is
 * filled by itself through FillSingle. Vertices and indices are appended to the caller's arrays,
 * so a piece notes the vertex count before adding its own points and offsets its indices by it. A
 * fringe is two rings of equal length around an edge, one moved inward and one outward along the
 * normals from ComputeFringeNormals. AppendMaskPath reuses the solid fill without a fringe and
 * records the added index range as a batch.
 */
#include "VectorGraphics/Geometry.h"
#include "VectorGraphics/Paint.h"

#include "VGMath.h"

namespace vg
{
    namespace
    {
        // Colour given to vertices whose uv carries the paint coordinates, and to mask geometry.
        const Color kWhite(1.0f, 1.0f, 1.0f, 1.0f);

        // Flattens and drops closing repeats; contours of fewer than three points are left out.
        void PrepareContours(const VGPathData& path, f32 tolerance, core::Array<Polyline>& contours)
        {
            // The flattened list is local, so surviving polylines can be moved out of it instead
            // of copied.
            core::Array<Polyline> flat;
            path.Flatten(tolerance, flat);
            for (Polyline& polyline : flat)
            {
                if (polyline.points.Size() <= 2)
                    continue;
                // The edge from the last point back to the first is implied everywhere below, so a
                // stored repeat would add an edge of no length. A square flattened to five points
                // keeps four.
                if (Length(polyline.points.Back() - polyline.points[0]) < 0.0001f)
                    polyline.points.PopBack();
                // The count is checked again because the pop may have left two points: A, B, A
                // passes the first test and is dropped here. Later code relies on at least three
                // points per contour, for instance when it reads points[0].
                if (polyline.points.Size() < 3)
                    continue;
                contours.PushBack(std::move(polyline));
            }
        }

        // The two triangles per edge between an inner ring (coverage 1) and an outer ring (0).
        void AppendFringeStrip(core::Array<u32>& indices, u32 inner, u32 outer, usize n)
        {
            // Both rings must hold n vertices in the same contour order, since vertex i of one is
            // joined to vertex i of the other.
            ReserveMore(indices, 6 * n);
            for (usize i = 0; i < n; ++i)
            {
                u32 a = static_cast<u32>(i);
                // The last edge wraps to the first vertex. With n = 4, inner = 10 and outer = 14,
                // i = 3 gives the triangles 13, 10, 14 and 13, 14, 17.
                u32 b = static_cast<u32>(i + 1 == n ? 0 : i + 1);
                const u32 strip[6] = {inner + a, inner + b, outer + b, inner + a, outer + b, outer + a};
                for (u32 index : strip)
                    indices.PushBack(index);
            }
        }

        // Crossing-number test of a point against one closed contour.
        bool InsideContour(const core::Array<Float2>& contour, Float2 q)
        {
            bool inside = false;
            usize n = contour.Size();
            const Float2* p = contour.Data();
            for (usize i = 0, j = n - 1; i < n; j = i++)
            {
                // Comparing with > on both ends counts a vertex lying exactly at q.y for one side
                // only, so two edges meeting there are not both miscounted. It also skips
                // horizontal edges, which keeps the divisor below from being zero.
                if ((p[i].y > q.y) != (p[j].y > q.y))
                {
                    // The x where the edge crosses the height of q; only crossings to the right of
                    // q toggle the result. For the square from (0,0) to (4,4) and q = (1,2), the
                    // crossing at x = 4 counts and the one at x = 0 does not, so q is inside.
                    f32 x = p[j].x + (q.y - p[j].y) * (p[i].x - p[j].x) / (p[i].y - p[j].y);
                    if (q.x < x)
                        inside = !inside;
                }
            }
            return inside;
        }

        Rectangle ContourBox(const core::Array<Float2>& contour)
        {
            BoundsBuilder bounds;
            for (const Float2& p : contour)
                bounds.Add(p);
            return bounds.Get();
        }

        // Nesting of contours: for each contour the contours that hold every one of its points.
        struct Nesting
        {
            core::Array<i32> parent;   // innermost container, -1 for none
            core::Array<u8> filled;    // the inside of the contour is filled
            core::Array<u8> boundary;  // the contour separates filled from unfilled
            bool any = false;          // some contour lies inside another
        };

        // Containment tests cost points x edges per pair of contours; beyond this budget the
        // contours are filled one by one as if none nested.
        constexpr u64 kNestingTestBudget = u64(1) << 24;

        // Works in two passes. The first counts for each contour how many others contain it
        // (depth) and sums their directions (windingOutside); the second picks the parent and
        // applies the fill rule. The second pass compares depths, so it can start only after the
        // first has finished for every contour.
        void FindNesting(const core::Array<Polyline>& contours, u32 fillRule, Nesting& nesting)
        {
            u64 tests = 0;
            usize count = contours.Size();
            nesting.parent.Resize(count);
            nesting.filled.Resize(count);
            nesting.boundary.Resize(count);
            core::Array<Rectangle> boxes;
            core::Array<i32> depth;
            core::Array<i32> windingOutside;
            core::Array<i32> orientation;
            depth.Resize(count);
            windingOutside.Resize(count);
            orientation.Resize(count);
            for (usize i = 0; i < count; ++i)
            {
                boxes.PushBack(ContourBox(contours[i].points));
                // The direction is the contour's contribution to the nonzero winding number; an
                // area of exactly zero counts as -1.
                orientation[i] = SignedArea(contours[i].points.AsSpan()) > 0.0f ? 1 : -1;
                nesting.parent[i] = -1;
            }
            if (count < 2)
            {
                if (count == 1)
                {
                    // A lone contour has nothing around it, so its inside is filled and its
                    // outline is an edge under either rule.
                    nesting.filled[0] = 1;
                    nesting.boundary[0] = 1;
                }
                return;
            }
            for (usize i = 0; i < count; ++i)
            {
                const Rectangle& inner = boxes[i];
                for (usize j = 0; j < count; ++j)
                {
                    if (i == j)
                        continue;
                    const Rectangle& outer = boxes[j];
                    // A contour whose box sticks out of the other's cannot lie inside it. This
                    // cheap rejection comes first, so such pairs use none of the test budget.
                    if (inner.x < outer.x || inner.y < outer.y || inner.x + inner.width > outer.x + outer.width ||
                        inner.y + inner.height > outer.y + outer.height)
                        continue;
                    // The cost is added before the work is done and accumulates over all pairs.
                    // Two contours of 4096 points each cost 16,777,216, which is exactly the
                    // budget and still allowed. The 64-bit cast keeps the product from being
                    // formed in a narrower type.
                    tests += static_cast<u64>(contours[i].points.Size()) * contours[j].points.Size();
                    if (tests > kNestingTestBudget)
                    {
                        // Containment found so far is discarded as well, because the depths are
                        // incomplete. The fill rule has not been applied at this point, so callers
                        // must look at any before the arrays.
                        nesting.any = false;
                        return;
                    }
                    bool all = true;
                    // One point outside is enough to reject the pair, so contours that partly
                    // overlap normally do not count as nested.
                    for (const Float2& p : contours[i].points)
                    {
                        if (!InsideContour(contours[j].points, p))
                        {
                            all = false;
                            break;
                        }
                    }
                    if (!all)
                        continue;
                    nesting.any = true;
                    ++depth[i];
                    windingOutside[i] += orientation[j];
                }
            }
            for (usize i = 0; i < count; ++i)
            {
                // The innermost container is the one nested deepest itself.
                i32 best = -1;
                for (usize j = 0; j < count; ++j)
                {
                    // A container must be shallower than what it holds. With three squares inside
                    // each other at depths 0, 1 and 2, the innermost accepts the other two as
                    // candidates and keeps the one at depth 1.
                    if (i == j || depth[j] >= depth[i])
                        continue;
                    const Rectangle& inner = boxes[i];
                    const Rectangle& outer = boxes[j];
                    if (inner.x < outer.x || inner.y < outer.y || inner.x + inner.width > outer.x + outer.width ||
                        inner.y + inner.height > outer.y + outer.height)
                        continue;
                    if (!InsideContour(contours[j].points, contours[i].points[0]))
                        continue;
                    if (best < 0 || depth[j] > depth[best])
                        best = static_cast<i32>(j);
                }
                nesting.parent[i] = best;
                bool outside;
                bool inside;
                if (fillRule == kFillEvenOdd)
                {
                    // Even-odd looks only at the number of containers: depth 0 is unfilled outside
                    // and filled inside, depth 1 the reverse, and so on. Every contour is
                    // therefore a boundary under this rule.
                    outside = (depth[i] & 1) != 0;
                    inside = !outside;
                }
                else
                {
                    outside = windingOutside[i] != 0;
                    // Crossing the contour adds its own direction to the winding number. Inside
                    // one container of +1, a contour of -1 reaches 0 and becomes a hole, while one
                    // of +1 reaches 2, stays filled and is no boundary.
                    inside = windingOutside[i] + orientation[i] != 0;
                }
                nesting.filled[i] = inside ? 1 : 0;
                nesting.boundary[i] = inside != outside ? 1 : 0;
            }
        }

        // Produces the vertex attributes of a point: uv and colour.
        struct VertexSource
        {
            const Paint* paint = nullptr;
            Color color;
            u32 paintMode = 0;
            Rectangle bounds;

            void At(Float2 p, Float2& uv, Color& c) const
            {
                if (paint == nullptr)
                {
                    uv = Float2(0.5f, 0.5f);
                    c = color;
                }
                else if (paintMode == 0)
                {
                    uv = Float2(0.5f, 0.5f);
                    c = paint->ColorAt(p, bounds);
                }
                else
                {
                    uv = PaintCoords(paintMode, *paint, p, bounds);
                    c = kWhite;
                }
            }
        };

        // One contour on its own, as the plain fill writes it.
        void FillSingle(core::Span<const Float2> points, u32 fillRule, const VertexSource& source, bool antialias,
                        core::Array<VGVertex>& vertices, core::Array<u32>& indices, f32 fringeWidth)
        {
            if (antialias)
            {
                // The fringe functions build their own vertices, so the source is taken apart into
                // a solid colour or a paint with its bounds and mode.
                if (source.paint == nullptr)
                    AppendFringeFill(points, fillRule, source.color, vertices, indices, fringeWidth);
                else
                    AppendFringeFillPaint(points, fillRule, *source.paint, source.bounds, vertices, indices,
                                          fringeWidth, source.paintMode);
                return;
            }
            // Read before the points are added, so that it is the index of the first of them.
            u32 base = static_cast<u32>(vertices.Size());
            for (const Float2& p : points)
            {
                Float2 uv;
                Color c;
                source.At(p, uv, c);
                vertices.PushBack(VGVertex(p, uv, c, 0.0f, 0.0f));
            }
            Triangulate(points, fillRule, indices, base);
        }

        // One filled region: an outer contour and the holes directly inside it, triangulated
        // through the bridge, each contour with a fringe toward the unfilled side.
        void FillRegion(const core::Array<Polyline>& contours, usize outer, const core::Array<usize>& holes,
                        u32 fillRule, const VertexSource& source, bool antialias, core::Array<VGVertex>& vertices,
                        core::Array<u32>& indices, f32 fringeWidth)
        {
            if (holes.IsEmpty())
            {
                FillSingle(contours[outer].points.AsSpan(), fillRule, source, antialias, vertices, indices,
                           fringeWidth);
                return;
            }
            f32 half = fringeWidth * 0.5f;
            f32 outerSign = SignedArea(contours[outer].points.AsSpan()) > 0.0f ? 1.0f : -1.0f;
            // Inner rings (or the contours themselves without a fringe), holes wound opposite.
            core::Array<core::Array<Float2>> rings;
            core::Array<core::Array<Float2>> normals;
            usize total = 1 + holes.Size();
            rings.Resize(total);
            normals.Resize(total);
            for (usize r = 0; r < total; ++r)
            {
                const core::Array<Float2>& contour = contours[r == 0 ? outer : holes[r - 1]].points;
                bool hole = r != 0;
                // Computed from the contour as stored, so the normals match its point order and
                // not that of a ring reversed below.
                ComputeFringeNormals(contour.AsSpan(), normals[r]);
                core::Array<Float2>& ring = rings[r];
                ring.Reserve(contour.Size());
                // A hole's filled side is outside it: its fringe points into the hole.
                f32 direction = hole ? -1.0f : 1.0f;
                for (usize i = 0; i < contour.Size(); ++i)
                {
                    // The flipped normal is stored, so both the ring here and the fringe loop
                    // further down use the same direction. Subtracting it enlarges a hole's ring
                    // into the filled area, while it shrinks the outer's ring.
                    normals[r][i] = normals[r][i] * direction;
                    ring.PushBack(antialias ? contour[i] - normals[r][i] * half : contour[i]);
                }
                f32 sign = SignedArea(ring.AsSpan()) > 0.0f ? 1.0f : -1.0f;
                // Only the ring is reversed; contour and normals keep their order, which the
                // fringe loop needs because it combines them by index.
                if (hole && sign == outerSign)
                {
                    for (usize i = 0, j = ring.Size() - 1; i < j; ++i, --j)
                    {
                        Float2 t = ring[i];
                        ring[i] = ring[j];
                        ring[j] = t;
                    }
                }
            }
            core::Array<core::Span<const Float2>> holeSpans;
            // The spans point into rings, so rings must not be resized or changed until the
            // triangulation is done.
            for (usize r = 1; r < total; ++r)
                holeSpans.PushBack(rings[r].AsSpan());
            // The merged points become vertices in order, so their indices are offset by the base.
            core::Array<Float2> merged;
            core::Array<u32> local;
            TriangulateWithHoles(rings[0].AsSpan(), holeSpans.AsSpan(), fillRule, local, merged);
            // Taken before the merged points are appended; the indices may be written first
            // because they only name positions that the next loop fills.
            u32 base = static_cast<u32>(vertices.Size());
            for (u32 index : local)
                indices.PushBack(base + index);
            for (const Float2& p : merged)
            {
                Float2 uv;
                Color c;
                source.At(p, uv, c);
                vertices.PushBack(VGVertex(p, uv, c, 0.0f, 0.0f));
            }
            if (!antialias)
                return;
            for (usize r = 0; r < total; ++r)
            {
                const core::Array<Float2>& contour = contours[r == 0 ? outer : holes[r - 1]].points;
                usize n = contour.Size();
                // The inner ring is written again instead of reusing the merged vertices, since
                // the strip needs n consecutive vertices in contour order and a hole's ring may
                // have been reversed.
                u32 inner = static_cast<u32>(vertices.Size());
                for (usize i = 0; i < n; ++i)
                {
                    Float2 p = contour[i] - normals[r][i] * half;
                    Float2 uv;
                    Color c;
                    source.At(p, uv, c);
                    vertices.PushBack(VGVertex(p, uv, c, 0.0f, 0.0f));
                }
                u32 outerRing = static_cast<u32>(vertices.Size());
                for (usize i = 0; i < n; ++i)
                {
                    Float2 p = contour[i] + normals[r][i] * half;
                    Float2 uv;
                    Color c;
                    source.At(p, uv, c);
                    VGVertex v(p, uv, c, 0.0f, 0.0f);
                    // Zero coverage at the outer edge; the inner ring keeps the value set by the
                    // constructor, so the fringe fades across its width.
                    v.effect[0] = 0.0f;
                    vertices.PushBack(v);
                }
                AppendFringeStrip(indices, inner, outerRing, n);
            }
        }

        // Contours that nest inside others are grouped by the fill rule into outers with holes;
        // returns false (nothing written) when no contour lies inside another.
        bool FillNested(const core::Array<Polyline>& contours, u32 fillRule, const VertexSource& source, bool antialias,
                        core::Array<VGVertex>& vertices, core::Array<u32>& indices, f32 fringeWidth)
        {
            if (contours.Size() < 2)
                return false;
            Nesting nesting;
            FindNesting(contours, fillRule, nesting);
            if (!nesting.any)
                return false;
            usize count = contours.Size();
            for (usize i = 0; i < count; ++i)
            {
                // Holes are written along with their outer, and contours that are no boundary
                // would only cover filled area twice. An island inside a hole passes this test and
                // becomes a region of its own.
                if (!nesting.boundary[i] || !nesting.filled[i])
                    continue;
                // Holes of this outer: boundaries whose inside is unfilled and whose innermost
                // boundary container is this contour.
                core::Array<usize> holes;
                for (usize j = 0; j < count; ++j)
                {
                    if (j == i || !nesting.boundary[j] || nesting.filled[j])
                        continue;
                    i32 parent = nesting.parent[j];
                    // Containers that are no boundary are stepped over. Under the nonzero rule
                    // with directions +1, +1, -1, -1 from the outside in, the winding runs 1, 2,
                    // 1, 0: the innermost is a hole, and the walk passes both middle contours to
                    // reach the first.
                    while (parent >= 0 && !nesting.boundary[static_cast<usize>(parent)])
                        parent = nesting.parent[static_cast<usize>(parent)];
                    if (parent == static_cast<i32>(i))
                        holes.PushBack(j);
                }
                FillRegion(contours, i, holes, fillRule, source, antialias, vertices, indices, fringeWidth);
            }
            return true;
        }
    } // namespace

    // Maps 0..1 to the centres of the first and last of 256 equal cells: 0 gives 0.5/256 and 1
    // gives 255.5/256. Values outside the range are clamped first.
    f32 RampCoord(f32 t)
    {
        return (Clamp01(t) * 255.0f + 0.5f) * 0.00390625f;
    }

    Float2 PaintCoords(u32 paintMode, const Paint& paint, Float2 point, const Rectangle& bounds)
    {
        if (paintMode == 1)
        {
            f32 t = paint.ParamAt(point, bounds);
            // With any other spread t is passed on unclamped, because wrapping it per vertex would
            // spoil the interpolation: an edge from 0.9 to 1.1 would run backwards from 0.9 to
            // 0.1.
            return paint.Spread() == 0 ? Float2(RampCoord(t), 0.5f) : Float2(t, 0.5f);
        }
        if (paintMode == 2 || paintMode == 3)
            return paint.LocalPoint(point, bounds);
        return Float2(0.5f, 0.5f);
    }

    // Computes one outward offset per point by averaging the normals of the two edges that meet
    // there. The result is not always of unit length: at corners it is lengthened so that both
    // edges move by the full distance.
    void ComputeFringeNormals(core::Span<const Float2> contour, core::Array<Float2>& normals)
    {
        usize n = contour.Size();
        normals.Resize(n);
        if (n == 0)
            return;
        const Float2* p = contour.Data();
        // The area's sign cancels the winding direction, so normals point outward for contours of
        // either orientation.
        f32 sign = SignedArea(contour) > 0.0f ? 1.0f : -1.0f;
        for (usize i = 0; i < n; ++i)
        {
            // Adding n before subtracting 1 keeps the unsigned index from wrapping below zero at i
            // = 0.
            Float2 a = p[i] - p[(i + n - 1) % n];
            Float2 b = p[(i + 1) % n] - p[i];
            f32 la = Length(a);
            // An edge too short to normalise keeps its tiny vector, so the other edge decides the
            // average and no division by zero occurs.
            if (la > 0.0001f)
                a = Float2(a.x / la, a.y / la);
            f32 lb = Length(b);
            if (lb > 0.0001f)
                b = Float2(b.x / lb, b.y / lb);
            Float2 na(a.y * sign, -a.x * sign);
            Float2 nb(b.y * sign, -b.x * sign);
            Float2 m = (na + nb) * 0.5f;
            f32 lm = Length(m);
            if (lm > 0.0001f)
            {
                m = Float2(m.x / lm, m.y / lm);
                f32 dot = Dot2(m, na);
                // At a right angle dot is about 0.707, so the length becomes 1.414 and a square's
                // corner normal is (-1,-1) or alike. The cap of 3 limits spikes at sharp corners,
                // and at 0.1 or below the plain unit direction is used.
                normals[i] = dot > 0.1f ? m * Minf(3.0f, 1.0f / dot) : m;
            }
            else
            {
                // The edge normals cancel out where the contour turns straight back, which leaves
                // no average direction; the incoming edge's normal stands in.
                normals[i] = na;
            }
        }
    }

    // Writes the inset ring with its triangles, then the outer ring, then the strip joining them.
    // Normals and both colour spans need an entry for each contour point, as does paintCoords
    // unless it is null. With a width of 1, a square from 0 to 10 gets an inner ring from 0.5 to
    // 9.5 and an outer one from -0.5 to 10.5.
    void AppendFringe(core::Span<const Float2> contour, u32 fillRule, core::Span<const Float2> normals,
                      core::Span<const Color> innerColors, core::Span<const Color> outerColors,
                      core::Array<VGVertex>& vertices, core::Array<u32>& indices, f32 fringeWidth,
                      const Float2* paintCoords)
    {
        usize n = contour.Size();
        f32 half = fringeWidth * 0.5f;
        const Float2* p = contour.Data();
        const Float2* nrm = normals.Data();
        ReserveMore(vertices, 2 * n);
        u32 inner = static_cast<u32>(vertices.Size());
        core::Array<Float2> ring;
        ring.Resize(n);
        for (usize i = 0; i < n; ++i)
        {
            ring[i] = p[i] - nrm[i] * half;
            Float2 uv = paintCoords ? paintCoords[i] : Float2(0.5f, 0.5f);
            vertices.PushBack(VGVertex(ring[i], uv, innerColors[i], 0.0f, 0.0f));
        }
        // The inset positions are triangulated, not the contour, so the body meets the strip
        // exactly.
        Triangulate(ring.AsSpan(), fillRule, indices, inner);
        u32 outer = static_cast<u32>(vertices.Size());
        for (usize i = 0; i < n; ++i)
        {
            Float2 uv = paintCoords ? paintCoords[i] : Float2(0.5f, 0.5f);
            VGVertex v(p[i] + nrm[i] * half, uv, outerColors[i], 0.0f, 0.0f);
            v.effect[0] = 0.0f;
            vertices.PushBack(v);
        }
        AppendFringeStrip(indices, inner, outer, n);
    }

    void AppendFringeFill(core::Span<const Float2> contour, u32 fillRule, Color color, core::Array<VGVertex>& vertices,
                          core::Array<u32>& indices, f32 fringeWidth)
    {
        core::Array<Float2> normals;
        ComputeFringeNormals(contour, normals);
        core::Array<Color> colors;
        colors.Resize(contour.Size(), color);
        AppendFringe(contour, fillRule, normals.AsSpan(), colors.AsSpan(), colors.AsSpan(), vertices, indices,
                     fringeWidth, nullptr);
    }

    void AppendFringeFillPaint(core::Span<const Float2> contour, u32 fillRule, const Paint& paint,
                               const Rectangle& bounds, core::Array<VGVertex>& vertices, core::Array<u32>& indices,
                               f32 fringeWidth, u32 paintMode)
    {
        core::Array<Float2> normals;
        ComputeFringeNormals(contour, normals);
        usize n = contour.Size();
        core::Array<Color> colors;
        colors.Resize(n);
        core::Array<Float2> coords;
        if (paintMode == 0)
        {
            // The paint is sampled at the original contour point, and both rings share that value;
            // FillRegion samples at the shifted positions instead.
            for (usize i = 0; i < n; ++i)
                colors[i] = paint.ColorAt(contour[i], bounds);
        }
        else
        {
            coords.Resize(n);
            for (usize i = 0; i < n; ++i)
            {
                colors[i] = kWhite;
                coords[i] = PaintCoords(paintMode, paint, contour[i], bounds);
            }
        }
        AppendFringe(contour, fillRule, normals.AsSpan(), colors.AsSpan(), colors.AsSpan(), vertices, indices,
                     fringeWidth, paintMode == 0 ? nullptr : coords.Data());
    }

    void TessellateFill(const VGPathData& path, u32 fillRule, Color color, bool antialias,
                        core::Array<VGVertex>& vertices, core::Array<u32>& indices, f32 tolerance, f32 fringeWidth)
    {
        core::Array<Polyline> contours;
        PrepareContours(path, tolerance, contours);
        VertexSource source;
        source.color = color;
        if (FillNested(contours, fillRule, source, antialias, vertices, indices, fringeWidth))
            return;
        for (const Polyline& contour : contours)
            FillSingle(contour.points.AsSpan(), fillRule, source, antialias, vertices, indices, fringeWidth);
    }

    void TessellateFillPaint(const VGPathData& path, u32 fillRule, const Paint& paint, bool antialias,
                             core::Array<VGVertex>& vertices, core::Array<u32>& indices, f32 tolerance,
                             f32 fringeWidth, u32 paintMode)
    {
        if (!paint.IsGradient())
        {
            TessellateFill(path, fillRule, paint.FirstColor(), antialias, vertices, indices, tolerance, fringeWidth);
            return;
        }
        // The bounds of the whole path are used for every contour, so the paint is not fitted to
        // each contour separately.
        Rectangle bounds = path.Bounds();
        core::Array<Polyline> contours;
        PrepareContours(path, tolerance, contours);
        VertexSource source;
        source.paint = &paint;
        source.paintMode = paintMode;
        source.bounds = bounds;
        if (FillNested(contours, fillRule, source, antialias, vertices, indices, fringeWidth))
            return;
        for (const Polyline& contour : contours)
            FillSingle(contour.points.AsSpan(), fillRule, source, antialias, vertices, indices, fringeWidth);
    }

    void AppendMaskPath(MaskCounter& counter, const VGPathData& path, u32 fillRule, core::Array<VGVertex>& vertices,
                        core::Array<u32>& indices, core::Array<VGBatch>& batches, f32 tolerance)
    {
        // The value before the increment is saved and the batch gets the one after it: a counter
        // of 4 stores 4 and draws with 5. This happens even for a path that yields no triangles,
        // which then adds no batch.
        counter.values.PushBack(counter.counter);
        ++counter.counter;
        usize before = indices.Size();
        // With antialiasing off the fringe width has no effect on the geometry.
        TessellateFill(path, fillRule, kWhite, false, vertices, indices, tolerance, 0.75f);
        if (indices.Size() == before)
            return;
        VGBatch batch;
        batch.first = static_cast<u32>(before);
        batch.count = static_cast<u32>(indices.Size() - before);
        batch.textureSlot = 0xFFFFFFFFu;
        batch.clipMode = 2;
        batch.clipWithMasks = 0;
        batch.batchMode = 0;
        batch.batchValue = counter.counter;
        batch.shaderKind = 0;
        batch.pass = 0;
        batch.fillRule = 1;
        batch.paintFlag = 0;
        batch.layer = -1;
        batch.blurLayer = -1;
        batch.blurredContent = 0;
        batches.PushBack(batch);
    }
} // namespace vg
