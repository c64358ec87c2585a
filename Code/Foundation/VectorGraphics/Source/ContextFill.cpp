/*
 * Builds fills, strokes, borders and stencil passes as triangles in the context's vertex and index
 * streams. Most shapes become paths that are flattened and tessellated in local units, with
 * tolerance and fringe scaled to the transform, and the new vertices are then moved to device
 * pixels. With pixelSnapping and an axis-aligned transform, rectangles and straight lines skip
 * that route and are written as quads already rounded in device pixels. Fills picked by
 * NeedsStencilFill use two batches, a stencil write followed directly by a cover quad. When
 * boxShader is set, rounded rectangles go to DrawBoxUniformBorder instead.
 */
#include "VectorGraphics/Geometry.h"
#include "VectorGraphics/Paint.h"
#include "VectorGraphics/VGContext.h"

#include "VGMath.h"

namespace vg
{
    namespace
    {
        // Stands in where the vertex does not carry the shape's colour: stencil geometry and
        // gradient covers.
        const Color kWhite(1.0f, 1.0f, 1.0f, 1.0f);

        VGPathData RectPath(const Rectangle& r)
        {
            VGPath p;
            p.MoveTo(r.x, r.y);
            p.LineTo(r.x + r.width, r.y);
            p.LineTo(r.x + r.width, r.y + r.height);
            p.LineTo(r.x, r.y + r.height);
            p.Close();
            return p.Finish();
        }

        // An exact comparison. Colours that differ by the smallest step send DrawBoxPaths down its
        // four-sided route.
        bool SameColor(const Color& a, const Color& b)
        {
            return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
        }

        StrokeStyle DefaultStyle(f32 width)
        {
            StrokeStyle style;
            style.width = width;
            return style;
        }
    } // namespace

    // --- Rectangles and lines ---

    void VGContext::AddSolidQuad(f32 x0, f32 y0, f32 x1, f32 y1, Color color)
    {
        // Empty and reversed quads are dropped, and the negated form drops NaN too. A rectangle
        // from 10.1 to 10.4 rounds to 10 on both edges and so draws nothing. Coordinates are
        // device pixels, and the caller has already selected the solid texture and applied the
        // group alpha.
        if (!(x0 < x1) || !(y0 < y1))
            return;
        u32 b = static_cast<u32>(vertices.Size());
        vertices.PushBack(VGVertex(Float2(x0, y0), color, 1.0f));
        vertices.PushBack(VGVertex(Float2(x1, y0), color, 1.0f));
        vertices.PushBack(VGVertex(Float2(x1, y1), color, 1.0f));
        vertices.PushBack(VGVertex(Float2(x0, y1), color, 1.0f));
        // Two triangles that share the diagonal from the first corner to the third.
        const u32 quad[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
        for (u32 i : quad)
            indices.PushBack(i);
    }

    void VGContext::FillRect(const Rectangle& rect, Color color)
    {
        if (pixelSnapping && IsAxisAligned())
        {
            Float2 a = MapPoint(Float2(rect.x, rect.y));
            Float2 b = MapPoint(Float2(rect.x + rect.width, rect.y + rect.height));
            SetSolid();
            Color c = ApplyGroupAlpha(color);
            // Both edges are rounded, not the width, so rectangles ending and starting at 10.4
            // meet at pixel 10 without gap or overlap. Minf and Maxf put the corners in order when
            // the scale mirrors an axis.
            AddSolidQuad(Nearest(Minf(a.x, b.x)), Nearest(Minf(a.y, b.y)), Nearest(Maxf(a.x, b.x)),
                         Nearest(Maxf(a.y, b.y)), c);
            return;
        }
        FillPath(RectPath(rect), color, kFillEvenOdd, true);
    }

    // Horizontal and vertical lines become crisp quads when snapping applies. Slanted lines, and
    // lines under a rotated transform, go through the anti-aliased stroker.
    void VGContext::DrawLine(Float2 from, Float2 to, Color color, f32 width)
    {
        if (pixelSnapping && IsAxisAligned())
        {
            Float2 p = MapPoint(from);
            Float2 q = MapPoint(to);
            Float2 s = AxisScale();
            // The test is made on mapped points, so the limit is in device pixels. A line of zero
            // length also lands here and is dropped by AddSolidQuad when both ends round to the
            // same pixel.
            if (fabsf(p.y - q.y) < 0.001f)
            {
                // The thickness of a horizontal line lies along y, so it uses the y scale.
                f32 t = s.y * width;
                // The top edge is rounded first and the whole-pixel thickness added to it. A width
                // of 3 at y = 10 gives Nearest(8.5) = 9 and covers 9 to 12. A width of 0.3 rounds
                // to 0 and is raised to one pixel, so thin lines do not vanish.
                f32 top = Nearest(p.y - t / 2.0f);
                SetSolid();
                AddSolidQuad(Nearest(Minf(p.x, q.x)), top, Nearest(Maxf(p.x, q.x)), top + Maxf(Nearest(t), 1.0f),
                             ApplyGroupAlpha(color));
                return;
            }
            if (fabsf(p.x - q.x) < 0.001f)
            {
                f32 t = s.x * width;
                f32 left = Nearest(p.x - t / 2.0f);
                SetSolid();
                AddSolidQuad(left, Nearest(Minf(p.y, q.y)), left + Maxf(Nearest(t), 1.0f), Nearest(Maxf(p.y, q.y)),
                             ApplyGroupAlpha(color));
                return;
            }
        }
        VGPath line;
        line.MoveTo(from);
        line.LineTo(to);
        StrokePath(line.Finish(), color, DefaultStyle(width), core::Span<const f32>(), true);
    }

    // --- Current path ---

    void VGContext::BeginPath()
    {
        path.Reset();
    }

    void VGContext::Fill(Color color, u32 fillRule, bool antialias)
    {
        if (path.CommandCount() == 0)
            return;
        FillPath(path.Finish(), color, fillRule, antialias);
    }

    void VGContext::FillPaint(const Paint& paint, u32 fillRule, bool antialias)
    {
        if (path.CommandCount() == 0)
            return;
        FillPathPaint(path.Finish(), paint, fillRule, antialias);
    }

    // --- Path fills ---

    void VGContext::FillPath(const VGPathData& fillPath, Color color, u32 fillRule, bool antialias)
    {
        // The path is flattened up front because NeedsStencilFill judges the polylines, and
        // StencilFill then reuses them. Otherwise the tessellator below gets the path itself.
        if (stencilFills)
        {
            core::Array<Polyline> polylines;
            fillPath.Flatten(FlattenTolerance(), polylines);
            if (NeedsStencilFill(polylines))
            {
                // The group alpha goes into the plain colour here, and StencilFill applies it
                // itself for paints alone.
                StencilFill(polylines, fillRule, ApplyGroupAlpha(color), nullptr);
                return;
            }
        }
        SetSolid();
        // Marks where the new vertices start, so that TransformVertices leaves earlier geometry
        // untouched.
        usize v = vertices.Size();
        TessellateFill(fillPath, fillRule, ApplyGroupAlpha(color), antialias, vertices, indices, FlattenTolerance(),
                       FringeWidth());
        TransformVertices(v);
    }

    void VGContext::FillPathPaint(const VGPathData& fillPath, const Paint& paint, u32 fillRule, bool antialias)
    {
        if (stencilFills)
        {
            core::Array<Polyline> polylines;
            fillPath.Flatten(FlattenTolerance(), polylines);
            if (NeedsStencilFill(polylines))
            {
                StencilFill(polylines, fillRule, kWhite, &paint);
                return;
            }
        }
        // The paint comes before tessellation, since selecting it may close the pending run, and
        // the new indices must fall into the run that follows.
        i32 k = SelectPaint(paint);
        usize v = vertices.Size();
        TessellateFillPaint(fillPath, fillRule, paint, antialias, vertices, indices, FlattenTolerance(), FringeWidth(),
                            static_cast<u32>(k));
        // The tessellator takes its colours from the paint, so the group alpha is multiplied in
        // afterwards.
        ApplyGroupAlphaFrom(v);
        TransformVertices(v);
        // Later solid geometry expects shader kind 0 and the white texture. These setters also
        // close the gradient's run before they switch.
        if (k != 0)
        {
            SetShaderKind(0);
            SetSolid();
        }
    }

    // Replaces the current path, so whatever was built since the last BeginPath is lost. Fewer
    // than three points return early and leave that path alone.
    void VGContext::FillPolygon(const core::Array<Float2>& points, Color color)
    {
        if (points.Size() < 3)
            return;
        BeginPath();
        path.MoveTo(points[0]);
        for (usize i = 1; i < points.Size(); ++i)
            path.LineTo(points[i]);
        path.Close();
        Fill(color, kFillEvenOdd, true);
    }

    void VGContext::FillCircle(Float2 centre, f32 radius, Color color)
    {
        VGPath shape;
        AddCircle(shape, centre, radius);
        FillPath(shape.Finish(), color, kFillEvenOdd, true);
    }

    void VGContext::FillEllipse(Float2 centre, f32 rx, f32 ry, Color color)
    {
        VGPath shape;
        AddEllipse(shape, centre, rx, ry);
        FillPath(shape.Finish(), color, kFillEvenOdd, true);
    }

    // Fewer than three corners enclose no area, so nothing is drawn.
    void VGContext::FillRegularPolygon(Float2 centre, f32 radius, i32 count, Color color)
    {
        if (count < 3)
            return;
        VGPath shape;
        AddRegularPolygon(shape, centre, radius, count);
        FillPath(shape.Finish(), color, kFillEvenOdd, true);
    }

    void VGContext::FillStar(Float2 centre, f32 outerRadius, f32 innerRadius, i32 points, Color color)
    {
        if (points < 3)
            return;
        VGPath shape;
        AddStar(shape, centre, outerRadius, innerRadius, points);
        FillPath(shape.Finish(), color, kFillEvenOdd, true);
    }

    void VGContext::FillRoundedRect(const Rectangle& rect, const f32 radii[4], Color color)
    {
        // Square corners go through FillRect, which can snap the edges to pixels.
        if (radii[0] == 0.0f && radii[1] == 0.0f && radii[2] == 0.0f && radii[3] == 0.0f)
        {
            FillRect(rect, color);
            return;
        }
        if (boxShader)
        {
            // Zero widths and a transparent border colour leave the fill as the one visible part
            // of the box.
            const f32 widths[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            DrawBoxUniformBorder(rect, radii, color, widths, Color(0.0f, 0.0f, 0.0f, 0.0f));
            return;
        }
        VGPath shape;
        AddRoundedRect(shape, rect, radii);
        FillPath(shape.Finish(), color, kFillEvenOdd, true);
    }

    void VGContext::FillRoundedRectUniform(const Rectangle& rect, f32 radius, Color color)
    {
        const f32 radii[4] = {radius, radius, radius, radius};
        FillRoundedRect(rect, radii, color);
    }

    // --- Stencil then cover ---

    Rectangle VGContext::StencilWrite(const core::Array<Polyline>& polylines, u32 fillRule)
    {
        // State is set and the pending run closed before anything is appended, so the stencil
        // triangles get a batch of their own.
        SetShaderKind(0);
        SetSolid();
        FlushBatch();
        usize w = vertices.Size();
        usize i = indices.Size();
        for (const Polyline& polyline : polylines)
        {
            usize n = polyline.points.Size();
            // Two points or fewer enclose no area.
            if (n <= 2)
                continue;
            u32 b = static_cast<u32>(vertices.Size());
            for (const Float2& p : polyline.points)
                vertices.PushBack(VGVertex(p, kWhite, 1.0f));
            // A fan around the first point: five points give (0,1,2), (0,2,3) and (0,3,4). On a
            // concave outline some triangles reach outside the shape. That is fine here because
            // the stencil combines the overlaps, and the fill rule decides afterwards what counts
            // as inside.
            for (usize j = 1; j + 1 < n; ++j)
            {
                indices.PushBack(b);
                indices.PushBack(b + static_cast<u32>(j));
                indices.PushBack(b + static_cast<u32>(j + 1));
            }
        }
        // The transform comes before the bounds are gathered, so the returned rectangle is in
        // device pixels.
        TransformVertices(w);
        BoundsBuilder bounds;
        for (usize k = w; k < vertices.Size(); ++k)
            bounds.Add(vertices[k].position);
        AppendBatch(i, 1, fillRule);
        return bounds.Get();
    }

    // Writes the shape into the stencil, then draws its bounding box where the stencil marks the
    // inside. A plain colour arrives with the group alpha already in it, while a paint gets the
    // alpha here. The bounds are gathered in local units because the paint is evaluated there.
    void VGContext::StencilFill(const core::Array<Polyline>& polylines, u32 fillRule, Color color, const Paint* paint)
    {
        usize total = 0;
        BoundsBuilder bounds;
        for (const Polyline& polyline : polylines)
        {
            for (const Float2& p : polyline.points)
                bounds.Add(p);
            total += polyline.points.Size();
        }
        f32 minX = bounds.minX, minY = bounds.minY, maxX = bounds.maxX, maxY = bounds.maxY;
        // Flat or empty shapes stop before any batch is written, so a stencil write is not left
        // without its cover. The negated comparisons also catch NaN.
        if (total < 3 || !(maxX > minX) || !(maxY > minY))
            return;
        StencilWrite(polylines, fillRule);
        // This must follow StencilWrite, which sets the shader kind and texture back to solid and
        // would undo the paint.
        i32 k = paint ? SelectPaint(*paint) : 0;
        usize i = indices.Size();
        u32 v = static_cast<u32>(vertices.Size());
        Rectangle box(minX, minY, maxX - minX, maxY - minY);
        // The cover corners go through the same transform as the shape, so the quad still encloses
        // it when the context is rotated.
        const Float2 corners[4] = {{minX, minY}, {maxX, minY}, {maxX, maxY}, {minX, maxY}};
        for (const Float2& corner : corners)
        {
            // Three sources of colour: the given one, texture coordinates with white for a
            // gradient, or the paint evaluated at the corner.
            if (paint == nullptr)
                vertices.PushBack(VGVertex(corner, color, 1.0f));
            else if (k != 0)
                vertices.PushBack(VGVertex(corner, PaintCoords(static_cast<u32>(k), *paint, corner, box), kWhite, 0, 0));
            else
                vertices.PushBack(VGVertex(corner, paint->ColorAt(corner, box), 1.0f));
        }
        const u32 quad[6] = {v, v + 1, v + 2, v, v + 2, v + 3};
        for (u32 index : quad)
            indices.PushBack(index);
        if (paint)
            ApplyGroupAlphaFrom(v);
        TransformVertices(v);
        // The cover carries the same fill rule as the write, so both batches agree on what is
        // inside.
        AppendBatch(i, 2, fillRule);
        if (k != 0)
        {
            SetShaderKind(0);
            SetSolid();
        }
    }

    // --- Clip-mask rectangles and border helpers ---

    void VGContext::AppendRectBatch(const Rectangle& rect, u8 pass)
    {
        // The rectangle is taken in device pixels, as its vertices are not transformed here.
        SetShaderKind(0);
        SetSolid();
        FlushBatch();
        usize first = indices.Size();
        u32 b = static_cast<u32>(vertices.Size());
        vertices.PushBack(VGVertex(Float2(rect.x, rect.y), kWhite, 1.0f));
        vertices.PushBack(VGVertex(Float2(rect.x + rect.width, rect.y), kWhite, 1.0f));
        vertices.PushBack(VGVertex(Float2(rect.x + rect.width, rect.y + rect.height), kWhite, 1.0f));
        vertices.PushBack(VGVertex(Float2(rect.x, rect.y + rect.height), kWhite, 1.0f));
        const u32 quad[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
        for (u32 index : quad)
            indices.PushBack(index);
        AppendBatch(first, pass, 1);
    }

    void VGContext::ClearStencilRect(const Rectangle& rect)
    {
        if (rect.width <= 0.0f || rect.height <= 0.0f)
            return;
        // The clear batch is recorded with clipping off, so it covers the whole rectangle whatever
        // clip is current. Both values are put back afterwards.
        u8 active = state.clipActive;
        u32 mode = state.clipMode;
        state.clipActive = 0;
        state.clipMode = 0;
        AppendRectBatch(rect, 4);
        state.clipActive = active;
        state.clipMode = mode;
    }

    // Draws the part of the ring that lies within the quadrilateral a, b, c, d by using it as a
    // clip path. Two equal points turn it into a triangle, which FillInnerCorners relies on. A
    // transparent side returns before the clip is pushed, so push and pop stay paired.
    void VGContext::FillBorderSide(Float2 a, Float2 b, Float2 c, Float2 d, const VGPathData& ring, Color color)
    {
        if (color.a <= 0.0f)
            return;
        VGPath side;
        side.MoveTo(a);
        side.LineTo(b);
        side.LineTo(c);
        side.LineTo(d);
        side.Close();
        PushClipPath(side.Finish());
        FillPath(ring, color, kFillEvenOdd, true);
        PopClipPath();
    }

    // A stroke is centred on its outline, so the outline moves in by half the width. For a
    // rectangle from 0 to 100 and w = 4 it runs from 2 to 98, and the stroke covers 0 to 4 and 96
    // to 100.
    void VGContext::StrokeRectInside(const Rectangle& rect, Color color, f32 w)
    {
        StrokeRect(Rectangle(rect.x + w / 2.0f, rect.y + w / 2.0f, rect.width - w, rect.height - w), color, w);
    }

    void VGContext::StrokeRoundedRectInside(const Rectangle& rect, const f32 radii[4], Color color, f32 w)
    {
        f32 inner[4];
        // The radii shrink with the outline: an outer radius of 10 with w = 4 becomes 8 on the
        // centre line, and small radii stop at 0.
        for (i32 i = 0; i < 4; ++i)
            inner[i] = Maxf(radii[i] - w / 2.0f, 0.0f);
        StrokeRoundedRect(Rectangle(rect.x + w / 2.0f, rect.y + w / 2.0f, rect.width - w, rect.height - w), inner, color,
                          w);
    }

    void VGContext::StrokeRoundedRectInsideUniform(const Rectangle& rect, f32 radius, Color color, f32 w)
    {
        const f32 radii[4] = {radius, radius, radius, radius};
        StrokeRoundedRectInside(rect, radii, color, w);
    }

    // --- Strokes ---

    void VGContext::StrokePath(const VGPathData& strokePath, Color color, const StrokeStyle& style,
                               core::Span<const f32> dashes, bool antialias)
    {
        SetSolid();
        core::Array<Polyline> polylines;
        strokePath.Flatten(FlattenTolerance(), polylines);
        usize n = vertices.Size();
        Color c = ApplyGroupAlpha(color);
        f32 f = FringeWidth();
        // Each polyline is stroked on its own, and those with fewer than two points have no
        // direction and are skipped. The stroker gets the fringe in local units because the
        // transform follows after the loop.
        for (const Polyline& polyline : polylines)
        {
            if (polyline.points.Size() >= 2)
                StrokePolyline(polyline.points.AsSpan(), polyline.closed, style, dashes, antialias, c, vertices, indices,
                               f);
        }
        TransformVertices(n);
    }

    void VGContext::Stroke(Color color, f32 width)
    {
        if (path.CommandCount() == 0)
            return;
        StrokePath(path.Finish(), color, DefaultStyle(width), core::Span<const f32>(), true);
    }

    void VGContext::StrokeWithStyle(Color color, const StrokeStyle& style, core::Span<const f32> dashes, bool antialias)
    {
        if (path.CommandCount() == 0)
            return;
        StrokePath(path.Finish(), color, style, dashes, antialias);
    }

    void VGContext::StrokeCircle(Float2 centre, f32 radius, Color color, f32 width)
    {
        VGPath shape;
        AddCircle(shape, centre, radius);
        StrokePath(shape.Finish(), color, DefaultStyle(width), core::Span<const f32>(), true);
    }

    void VGContext::StrokeEllipse(Float2 centre, f32 rx, f32 ry, Color color, f32 width)
    {
        VGPath shape;
        AddEllipse(shape, centre, rx, ry);
        StrokePath(shape.Finish(), color, DefaultStyle(width), core::Span<const f32>(), true);
    }

    void VGContext::StrokeRect(const Rectangle& rect, Color color, f32 width)
    {
        if (pixelSnapping && IsAxisAligned())
        {
            Float2 p0 = MapPoint(Float2(rect.x, rect.y));
            Float2 p1 = MapPoint(Float2(rect.x + rect.width, rect.y + rect.height));
            Float2 s = AxisScale();
            f32 wx = s.x * width;
            f32 wy = s.y * width;
            // l and r are the left edges of the left and right bars, t and b the top edges of the
            // upper and lower ones. A rectangle from 10 to 110 with width 2 gives l = 9 and r =
            // 109, so the bars cover 9 to 11 and 109 to 111.
            f32 l = Nearest(Minf(p0.x, p1.x) - wx / 2.0f);
            f32 r = Nearest(Maxf(p0.x, p1.x) - wx / 2.0f);
            f32 t = Nearest(Minf(p0.y, p1.y) - wy / 2.0f);
            f32 b = Nearest(Maxf(p0.y, p1.y) - wy / 2.0f);
            // A bar is at least one pixel thick, on each axis separately.
            f32 tx = Maxf(Nearest(wx), 1.0f);
            f32 ty = Maxf(Nearest(wy), 1.0f);
            Color c = ApplyGroupAlpha(color);
            SetSolid();
            // The upper and lower bars take the corners, and the side bars fill just the gap
            // between them. If they overlapped, a translucent colour would be darker at the
            // corners. When the gap is empty, AddSolidQuad drops the side bars.
            AddSolidQuad(l, t, r + tx, t + ty, c);
            AddSolidQuad(l, b, r + tx, b + ty, c);
            AddSolidQuad(l, t + ty, l + tx, b, c);
            AddSolidQuad(r, t + ty, r + tx, b, c);
            return;
        }
        StrokePath(RectPath(rect), color, DefaultStyle(width), core::Span<const f32>(), true);
    }

    void VGContext::StrokeRoundedRect(const Rectangle& rect, const f32 radii[4], Color color, f32 width)
    {
        if (boxShader && width > 0.0f)
        {
            // The box border lies inside the box edge, while a stroke is centred on its outline,
            // so the box grows by half the width on each side. From 10 to 110 with width 4 it
            // becomes 8 to 112, and a radius of 6 becomes 8. A radius of 0 stays 0 to keep the
            // corner square.
            f32 grown[4];
            for (i32 i = 0; i < 4; ++i)
                grown[i] = radii[i] > 0.0f ? radii[i] + width / 2.0f : 0.0f;
            const f32 widths[4] = {width, width, width, width};
            DrawBoxUniformBorder(
                Rectangle(rect.x - width / 2.0f, rect.y - width / 2.0f, rect.width + width, rect.height + width), grown,
                Color(0.0f, 0.0f, 0.0f, 0.0f), widths, color);
            return;
        }
        if (pixelSnapping && IsAxisAligned())
        {
            Float2 q = MapPoint(Float2(rect.x, rect.y));
            Float2 p = MapPoint(Float2(rect.x + rect.width, rect.y + rect.height));
            // Mirrored and empty rectangles fail this test and are stroked unsnapped below.
            if (p.x > q.x && p.y > q.y)
            {
                Float2 s = AxisScale();
                f32 u = Maxf(Nearest(s.x * width), 1.0f);
                f32 hx = u / 2.0f;
                f32 hy = Maxf(Nearest(s.y * width), 1.0f) / 2.0f;
                // dx and dy are the device-pixel shifts that put the outer edge of the line on a
                // pixel boundary. With q.x = 10.3 and u = 1, Nearest(9.8) + 0.5 - 10.3 = 0.2, so
                // the centre moves to 10.5 and the line covers 10 to 11.
                f32 dx = Nearest(q.x - hx) + hx - q.x;
                f32 dy = Nearest(q.y - hy) + hy - q.y;
                // Dividing by the scale returns to local units, since StrokePath applies the
                // transform again. The size changes by the far edge's shift minus the near edge's,
                // because moving the origin has already carried the far edge along.
                Rectangle snapped(rect.x + dx / s.x, rect.y + dy / s.y,
                                  rect.width + (Nearest(p.x - hx) + hx - p.x - dx) / s.x,
                                  rect.height + (Nearest(p.y - hy) + hy - p.y - dy) / s.y);
                VGPath shape;
                AddRoundedRect(shape, snapped, radii);
                // The snapped width also has to return to local units: 3 pixels at scale 2 is 1.5.
                StrokePath(shape.Finish(), color, DefaultStyle(u / s.x), core::Span<const f32>(), true);
                return;
            }
        }
        VGPath shape;
        AddRoundedRect(shape, rect, radii);
        StrokePath(shape.Finish(), color, DefaultStyle(width), core::Span<const f32>(), true);
    }

    void VGContext::StrokeRoundedRectUniform(const Rectangle& rect, f32 radius, Color color, f32 width)
    {
        const f32 radii[4] = {radius, radius, radius, radius};
        StrokeRoundedRect(rect, radii, color, width);
    }

    // The ring inside the inner rectangle is the four rounded inner corners, which the side
    // trapezoids do not reach: each corner's square is split between its two sides along the line
    // from the outer corner through the inner one, continued.
    void VGContext::FillInnerCorners(const Rectangle& inner, const f32 radii[4], const f32 widths[4],
                                     const Color colors[4], const VGPathData& ring)
    {
        const f32 top = widths[0], right = widths[1], bottom = widths[2], left = widths[3];
        // The radius left after the wider of the two adjoining borders is taken off, as in
        // DrawBoxPaths but without the floor at 0. A negative value is skipped in the loop.
        const f32 innerRadii[4] = {radii[0] - Maxf(left, top), radii[1] - Maxf(right, top),
                                   radii[2] - Maxf(right, bottom), radii[3] - Maxf(left, bottom)};
        const f32 x0 = inner.x, y0 = inner.y, x1 = inner.x + inner.width, y1 = inner.y + inner.height;
        const Float2 corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        // The signs point from each corner into the inner rectangle, so one set of formulas serves
        // all four corners through at(u, v).
        const f32 signX[4] = {1.0f, -1.0f, -1.0f, 1.0f};
        const f32 signY[4] = {1.0f, 1.0f, -1.0f, -1.0f};
        const f32 widthX[4] = {left, right, right, left};
        const f32 widthY[4] = {top, top, bottom, bottom};
        // Indices into colors for the two sides that meet at a corner: top or bottom, and left or
        // right.
        const u32 horizontal[4] = {0, 0, 2, 2};
        const u32 vertical[4] = {3, 1, 1, 3};
        for (u32 k = 0; k < 4; ++k)
        {
            // A corner square is at most half the shorter inner side, so neighbouring squares do
            // not overlap. With q at 0 or below the inner corner is square and the trapezoids
            // already cover the ring there.
            const f32 q = Minf(innerRadii[k], Minf(inner.width, inner.height) / 2.0f);
            if (!(q > 0.0f))
                continue;
            f32 wx = widthX[k], wy = widthY[k];
            // With both borders at zero width the split direction is undefined and the division
            // below would be 0 / 0, so the corner is split along its diagonal.
            if (wx <= 0.0f && wy <= 0.0f)
                wx = wy = 1.0f;
            const Float2 c = corners[k];
            auto at = [&](f32 u, f32 v) { return Float2(c.x + signX[k] * u, c.y + signY[k] * v); };
            // The split line has slope wy / wx, and the wider border decides which edge of the
            // square it leaves through. With left 8, top 4 and q = 10, e is at (10, 5): the top
            // colour gets the triangle (0,0), (10,0), (10,5), and the left colour gets the rest.
            if (wx >= wy)
            {
                const Float2 e = at(q, q * wy / wx);
                FillBorderSide(at(0, 0), at(q, 0), e, e, ring, colors[horizontal[k]]);
                FillBorderSide(at(0, 0), e, at(q, q), at(0, q), ring, colors[vertical[k]]);
            }
            else
            {
                // The mirrored case: with left 4 and top 8, e is at (5, 10), and now the vertical
                // side gets the triangle.
                const Float2 e = at(q * wx / wy, q);
                FillBorderSide(at(0, 0), at(q, 0), at(q, q), e, ring, colors[horizontal[k]]);
                FillBorderSide(at(0, 0), e, at(0, q), at(0, q), ring, colors[vertical[k]]);
            }
        }
    }

    // Draws a box as paths, the fill first and the border over it. Widths and colours run top,
    // right, bottom, left, and radii start at the top left. A border with all widths zero or all
    // colours transparent ends after the fill.
    void VGContext::DrawBoxPaths(const Rectangle& rect, const f32 radii[4], Color fill, const f32 widths[4],
                                 const Color colors[4])
    {
        if (fill.a > 0.0f)
            FillRoundedRect(rect, radii, fill);
        if (widths[0] == 0.0f && widths[1] == 0.0f && widths[2] == 0.0f && widths[3] == 0.0f)
            return;
        if (colors[0].a <= 0.0f && colors[1].a <= 0.0f && colors[2].a <= 0.0f && colors[3].a <= 0.0f)
            return;
        f32 x = rect.x, y = rect.y, w = rect.width, h = rect.height;
        f32 top = widths[0], right = widths[1], bottom = widths[2], left = widths[3];
        VGPath ring;
        AddRoundedRect(ring, rect, radii);
        Rectangle inner(x + left, y + top, w - left - right, h - top - bottom);
        // The inner outline cuts the hole, because the even-odd rule leaves out what lies inside
        // both outlines. When opposite borders meet there is no inner area, and the ring stays a
        // solid shape.
        if (inner.width > 0.0f && inner.height > 0.0f)
        {
            // The inner radius is the outer one less the wider adjoining border: 10 with left 2
            // and top 4 leaves 6.
            const f32 innerRadii[4] = {Maxf(radii[0] - Maxf(left, top), 0.0f), Maxf(radii[1] - Maxf(right, top), 0.0f),
                                       Maxf(radii[2] - Maxf(right, bottom), 0.0f),
                                       Maxf(radii[3] - Maxf(left, bottom), 0.0f)};
            AddRoundedRect(ring, inner, innerRadii);
        }
        VGPathData ringPath = ring.Finish();
        bool allEqual = SameColor(colors[0], colors[1]) && SameColor(colors[0], colors[2]) &&
                        SameColor(colors[0], colors[3]);
        if (!allEqual)
        {
            // Each side is a trapezoid from the outer edge to the inner one, so neighbours meet
            // along the line joining the outer and inner corners.
            FillBorderSide({x, y}, {x + w, y}, {x + w - right, y + top}, {x + left, y + top}, ringPath, colors[0]);
            FillBorderSide({x + w, y}, {x + w, y + h}, {x + w - right, y + h - bottom}, {x + w - right, y + top},
                           ringPath, colors[1]);
            FillBorderSide({x + w, y + h}, {x, y + h}, {x + left, y + h - bottom}, {x + w - right, y + h - bottom},
                           ringPath, colors[2]);
            FillBorderSide({x, y + h}, {x, y}, {x + left, y + top}, {x + left, y + h - bottom}, ringPath, colors[3]);
            // Rounded inner corners extend into the inner rectangle, beyond the trapezoids, and
            // are filled separately.
            if (inner.width > 0.0f && inner.height > 0.0f)
                FillInnerCorners(inner, radii, widths, colors, ringPath);
            return;
        }
        // With one colour the ring is filled in a single piece, without clip paths and without
        // joints between the sides.
        FillPath(ringPath, colors[0], kFillEvenOdd, true);
    }
} // namespace vg
