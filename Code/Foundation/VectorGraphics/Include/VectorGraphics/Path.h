#pragma once
// Paths: the builder VGPath, the finished VGPathData with its identity, flattened Polyline
// contours, the shape builders and the path queries.

#include "VectorGraphics/VGTypes.h"

#include "Core/Containers/Array.h"

namespace vg
{
    // Path commands, one byte each.
    enum PathCommand : u8
    {
        kMoveTo = 0,
        kLineTo = 1,
        kQuadTo = 2,
        kCubicTo = 3,
        kClose = 4,
    };

    // The flattened points a caller still allows (pictures of hostile size). Once none are left,
    // curves flatten to their chords and lines keep one point in kCoarseStride.
    struct FlattenBudget
    {
        static constexpr u64 kCoarseStride = 16;
        u64 left = 0;
        // Points met after the budget ran out.
        u64 coarse = 0;
    };

    // A flattened contour: points and whether it was closed. Move-only.
    struct Polyline
    {
        core::Array<Float2> points;
        bool closed = false;

        Polyline() = default;
        Polyline(Polyline&&) noexcept = default;
        Polyline& operator=(Polyline&&) noexcept = default;
        Polyline(const Polyline&) = delete;
        Polyline& operator=(const Polyline&) = delete;

        // One revolution of turns all of one sign (a closing repeat of the first point ignored).
        bool IsConvex() const;
    };

    // True when the contours need the stencil fill: two or more of three points or more, or one
    // such contour that is not convex.
    bool NeedsStencilFill(const core::Array<Polyline>& polylines);

    // A finished path. Every construction and copy takes a new process-wide id; a move hands the
    // id over and gives the source a new one.
    class VGPathData
    {
    public:
        VGPathData();
        VGPathData(core::Array<u8> commands, core::Array<Float2> points);
        VGPathData(const VGPathData& other);
        VGPathData(VGPathData&& other) noexcept;
        VGPathData& operator=(const VGPathData& other);
        VGPathData& operator=(VGPathData&& other) noexcept;

        // Bounds of every stored point, control points included; zero without points.
        Rectangle Bounds() const;
        // Length of lines and curves (16 chords per curve); closing edges do not count.
        f32 Length() const;
        // The point at a distance along the path; the last point past the end.
        Float2 PointAtLength(f32 distance) const;
        // The unit tangent at a distance; (1, 0) past the end or on degenerate pieces.
        Float2 TangentAtLength(f32 distance) const;
        // Winding test of a point (rule 0 even-odd, 1 non-zero; any other rule: false).
        bool Contains(Float2 point, u32 fillRule) const;
        // Appends one polyline per subpath, curves subdivided within the tolerance. Commands with
        // a non-finite point are skipped.
        void Flatten(f32 tolerance, core::Array<Polyline>& out) const;
        // The same, spending the budget's points; once it is spent the rest comes out coarsely.
        void Flatten(f32 tolerance, core::Array<Polyline>& out, FlattenBudget* budget) const;

        core::Array<u8> commands;
        core::Array<Float2> points;
        u64 id;
    };

    // The path builder.
    class VGPath
    {
    public:
        void MoveTo(f32 x, f32 y) { MoveTo(Float2(x, y)); }
        void MoveTo(Float2 p);
        void LineTo(f32 x, f32 y) { LineTo(Float2(x, y)); }
        void LineTo(Float2 p);
        void QuadTo(f32 cx, f32 cy, f32 x, f32 y) { QuadTo(Float2(cx, cy), Float2(x, y)); }
        void QuadTo(Float2 c, Float2 p);
        void CubicTo(f32 c1x, f32 c1y, f32 c2x, f32 c2y, f32 x, f32 y) { CubicTo({c1x, c1y}, {c2x, c2y}, {x, y}); }
        void CubicTo(Float2 c1, Float2 c2, Float2 p);
        // The elliptical arc of SVG paths from the pen to (x, y), as cubics of a quarter turn at most.
        void ArcTo(f32 rx, f32 ry, f32 xAxisRotation, bool largeArc, bool sweep, f32 x, f32 y);
        // One cubic for the circular arc from a0 to a1 (the pen is assumed at its start).
        void ArcSegment(f32 cx, f32 cy, f32 r, f32 a0, f32 a1);
        void Close();
        // Empties the path, keeping capacities.
        void Reset();
        usize CommandCount() const { return commands.Size(); }
        usize SubpathCount() const;
        // A finished copy with a new id; the builder keeps its content.
        VGPathData Finish() const;

        core::Array<u8> commands;
        core::Array<Float2> points;
        Float2 current;
        Float2 subpathStart;
        bool hasSubpath = false;

    private:
        void Open();
    };

    // Shape builders, appending to a path in local units.
    void AddCircle(VGPath& path, Float2 centre, f32 r);
    void AddEllipse(VGPath& path, Float2 centre, f32 rx, f32 ry);
    // Radii top-left, top-right, bottom-right, bottom-left, each limited to min(w, h) / 2.
    void AddRoundedRect(VGPath& path, const Rectangle& rect, const f32 radii[4]);
    void AddRegularPolygon(VGPath& path, Float2 centre, f32 radius, i32 count);
    void AddStar(VGPath& path, Float2 centre, f32 outerRadius, f32 innerRadius, i32 points);

    // Walks the commands of a path: per command its byte, its points and the pen before it.
    class PathCursor
    {
    public:
        PathCursor(const core::Array<u8>& commands, const core::Array<Float2>& points)
            : m_commands(commands.Data()), m_commandCount(commands.Size()), m_points(points.Data()),
              m_pointCount(points.Size())
        {
        }
        // False at the end or when the point array runs short.
        bool Next();
        u8 command = 0;
        const Float2* args = nullptr;
        u32 argCount = 0;
        Float2 pen;
        Float2 start;

    private:
        const u8* m_commands;
        usize m_commandCount;
        const Float2* m_points;
        usize m_pointCount;
        usize m_command = 0;
        usize m_point = 0;
        Float2 m_nextPen;
    };
} // namespace vg
