#pragma once
// The geometry of the vector context: curve flattening and arcs, polygon triangulation, fill
// tessellation with an anti-aliased fringe, the stroker and the dasher.

#include "VectorGraphics/Path.h"

#include "Core/Containers/Span.h"

namespace vg
{
    class Paint;

    // --- Curves ---
    void FlattenQuad(Float2 p0, Float2 p1, Float2 p2, f32 tolerance, core::Array<Float2>& out);
    void FlattenCubic(Float2 p0, Float2 p1, Float2 p2, Float2 p3, f32 tolerance, core::Array<Float2>& out);
    void SubdivideQuad(Float2 p0, Float2 p1, Float2 p2, f32 toleranceSquared, i32 depth, core::Array<Float2>& out);
    void SubdivideCubic(Float2 p0, Float2 p1, Float2 p2, Float2 p3, f32 toleranceSquared, i32 depth,
                        core::Array<Float2>& out);
    // Squared distance from p to the line through a and b (to a when they coincide).
    f32 DistanceToLineSquared(Float2 p, Float2 a, Float2 b);
    // Appends control, control, end per cubic segment of the SVG arc.
    void ArcToCubics(Float2 start, f32 rx, f32 ry, f32 rotation, bool largeArc, bool sweep, Float2 end,
                     core::Array<Float2>& out);
    void ArcSegmentToCubic(Float2 centre, f32 rx, f32 ry, f32 rotation, f32 a, f32 b, core::Array<Float2>& out);
    Float2 QuadPoint(Float2 p0, Float2 p1, Float2 p2, f32 t);
    Float2 CubicPoint(Float2 p0, Float2 p1, Float2 p2, Float2 p3, f32 t);
    Float2 QuadTangent(Float2 p0, Float2 p1, Float2 p2, f32 t);
    Float2 CubicTangent(Float2 p0, Float2 p1, Float2 p2, Float2 p3, f32 t);
    f32 QuadLength(Float2 p0, Float2 p1, Float2 p2, i32 count);
    f32 CubicLength(Float2 p0, Float2 p1, Float2 p2, Float2 p3, i32 count);
    // Signed angle from u to w in (-pi, pi].
    f32 AngleBetween(Float2 u, Float2 w);

    // --- Triangulation ---
    f32 Cross(Float2 a, Float2 b);
    f32 Orient(Float2 p, Float2 q, Float2 r);
    // Shoelace area; positive is counter-clockwise with y up.
    f32 SignedArea(core::Span<const Float2> contour);
    bool IsLeftTurn(Float2 a, Float2 b, Float2 c);
    // Edges and corners count as inside.
    bool PointInTriangle(Float2 p, Float2 a, Float2 b, Float2 c);
    // No turn beyond 0.0001 of each sign.
    bool IsConvex(core::Span<const Float2> contour);
    f32 MaxX(core::Span<const Float2> contour);
    // Appends the triangles of one contour (indices base + position), all positively oriented.
    void Triangulate(core::Span<const Float2> contour, u32 fillRule, core::Array<u32>& indices, u32 base);
    // Bridges the holes into the outer contour, appends the merged points and their triangles.
    void TriangulateWithHoles(core::Span<const Float2> outer, core::Span<const core::Span<const Float2>> holes,
                              u32 fillRule, core::Array<u32>& indices, core::Array<Float2>& points);
    void BridgeHole(core::Array<Float2>& outer, core::Span<const Float2> hole);

    // --- Fill tessellation ---
    // Fills a path (local units) into the arrays; with anti-aliasing every contour gets a fringe
    // of the given width whose outer vertices have coverage 0.
    void TessellateFill(const VGPathData& path, u32 fillRule, Color color, bool antialias,
                        core::Array<VGVertex>& vertices, core::Array<u32>& indices, f32 tolerance, f32 fringeWidth);
    // The same with a paint; paintMode as returned by VGContext::SelectPaint.
    void TessellateFillPaint(const VGPathData& path, u32 fillRule, const Paint& paint, bool antialias,
                             core::Array<VGVertex>& vertices, core::Array<u32>& indices, f32 tolerance,
                             f32 fringeWidth, u32 paintMode);
    void AppendFringeFill(core::Span<const Float2> contour, u32 fillRule, Color color, core::Array<VGVertex>& vertices,
                          core::Array<u32>& indices, f32 fringeWidth);
    void AppendFringeFillPaint(core::Span<const Float2> contour, u32 fillRule, const Paint& paint,
                               const Rectangle& bounds, core::Array<VGVertex>& vertices, core::Array<u32>& indices,
                               f32 fringeWidth, u32 paintMode);
    void AppendFringe(core::Span<const Float2> contour, u32 fillRule, core::Span<const Float2> normals,
                      core::Span<const Color> innerColors, core::Span<const Color> outerColors,
                      core::Array<VGVertex>& vertices, core::Array<u32>& indices, f32 fringeWidth,
                      const Float2* paintCoords);
    // One outward offset per point (at most 3 long).
    void ComputeFringeNormals(core::Span<const Float2> contour, core::Array<Float2>& normals);
    Float2 PaintCoords(u32 paintMode, const Paint& paint, Float2 point, const Rectangle& bounds);
    f32 RampCoord(f32 t);

    // Counter of clip-mask fills.
    struct MaskCounter
    {
        core::Array<u32> values;
        u32 counter = 0;
    };
    // Fills a path as a clip-mask batch into the given arrays.
    void AppendMaskPath(MaskCounter& counter, const VGPathData& path, u32 fillRule, core::Array<VGVertex>& vertices,
                        core::Array<u32>& indices, core::Array<VGBatch>& batches, f32 tolerance);

    // --- Stroker ---
    // Strokes one polyline, cut into dashes first when the span has two entries or more.
    void StrokePolyline(core::Span<const Float2> points, bool closed, const StrokeStyle& style,
                        core::Span<const f32> dashes, bool antialias, Color color, core::Array<VGVertex>& vertices,
                        core::Array<u32>& indices, f32 fringeWidth);
    void TessellateStroke(core::Span<const Float2> points, bool closed, const StrokeStyle& style, bool antialias,
                          Color color, core::Array<VGVertex>& vertices, core::Array<u32>& indices, f32 fringeWidth);
    // The offset (in half widths) and mitre direction of one joint.
    void ComputeJointOffset(Float2 before, Float2 after, const StrokeStyle& style, f32 halfWidth,
                            f32 minSegmentLength, Float2& offset, Float2& direction);
    void AppendJoin(Float2 point, Float2 before, Float2 after, f32 radius, LineJoin join, Color color,
                    core::Array<VGVertex>& vertices, core::Array<u32>& indices);
    void AppendCap(Float2 point, Float2 direction, Float2 normal, f32 innerRadius, f32 outerRadius, LineCap cap,
                   Color color, core::Array<VGVertex>& vertices, core::Array<u32>& indices);
    // Cuts a polyline into dashes (point arrays) by the pattern and its offset.
    void SplitDashes(core::Span<const Float2> points, bool closed, core::Span<const f32> dashes, f32 dashOffset,
                     core::Array<core::Array<Float2>>& out);
} // namespace vg
