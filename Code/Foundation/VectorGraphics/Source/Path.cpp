/*
 * Stores vector paths as a byte list of commands plus a flat point list, and answers geometric
 * questions about them. VGPath appends commands while tracking the current point, and Finish()
 * copies both lists into a VGPathData that carries its own id. PathCursor walks the two lists in
 * step, and length, hit testing and flattening all read a path through it. Flatten() turns a path
 * into polylines, whose convexity then decides whether a fill needs the stencil. The shape helpers
 * at the end build on VGPath's public calls alone. The lists hold no separators, so each command
 * must be stored with exactly the number of points PointCountOf() gives for it.
 */
#include "VectorGraphics/Path.h"

#include "VectorGraphics/Geometry.h"

#include "VGMath.h"

#include <atomic>

namespace vg
{
    namespace
    {
        // Ids start at 1, so NextPathId() does not hand out 0 unless the 64-bit counter wraps.
        std::atomic<u64> g_nextPathId{1};

        u64 NextPathId()
        {
            // Relaxed order is enough: the atomic add alone makes each id unique, and no other
            // data is published through the counter.
            return g_nextPathId.fetch_add(1, std::memory_order_relaxed);
        }

        // The one place that ties a command to its share of the point list. kClose and unknown
        // bytes take no points, so the cursor steps over them without moving in the points.
        u32 PointCountOf(u8 command)
        {
            switch (command)
            {
            case kMoveTo:
            case kLineTo:
                return 1;
            case kQuadTo:
                return 2;
            case kCubicTo:
                return 3;
            default:
                return 0;
            }
        }

        // Removes, from position `from` on, every point equal to its predecessor.
        void RemoveRepeats(core::Array<Float2>& points, usize from)
        {
            // The first point has no predecessor; starting at 0 would read data[-1].
            if (from < 1)
                from = 1;
            usize count = points.Size();
            if (from >= count)
                return;
            Float2* data = points.Data();
            // Compacts in place: read visits each point while write marks the next free slot. The
            // comparison is with the last kept point, not the last read one, so a run such as A A
            // A B shrinks to A B in one pass.
            usize write = from;
            for (usize read = from; read < count; ++read)
            {
                if (SamePoint(data[read], data[write - 1]))
                    continue;
                data[write++] = data[read];
            }
            points.Resize(write);
        }

        // Adds one edge's share to the winding number of q. Only edges crossing q's height on its
        // greater-x side count: +1 when y grows from a to b, -1 when it shrinks. With a = (1,0), b
        // = (1,2) and q = (0,1), cross is 2 and the winding goes up by one.
        void AddWinding(Float2 a, Float2 b, Float2 q, i32& winding)
        {
            f32 cross = (b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x);
            // The lower y is included and the upper one excluded, so a vertex shared by two edges
            // at exactly q's height is not counted twice. Horizontal edges fail both tests and add
            // nothing.
            if (a.y <= q.y)
            {
                if (q.y < b.y && cross > 0.0f)
                    ++winding;
            }
            else if (b.y <= q.y && cross < 0.0f)
            {
                --winding;
            }
        }
    } // namespace

    // Decodes one command into command, args, argCount and pen. It returns false at the end and
    // also when too few points remain for the command; in that case nothing advances, so later
    // calls return false too. Callers should read the fields only after a true result.
    bool PathCursor::Next()
    {
        if (m_command >= m_commandCount)
            return false;
        command = m_commands[m_command];
        argCount = PointCountOf(command);
        if (m_point + argCount > m_pointCount)
            return false;
        args = m_points + m_point;
        // pen is where this command begins. The position it leaves behind waits in m_nextPen until
        // the following call, so callers see both ends of a piece.
        pen = m_nextPen;
        switch (command)
        {
        case kMoveTo:
            start = args[0];
            m_nextPen = args[0];
            break;
        case kLineTo:
        case kQuadTo:
        case kCubicTo:
            m_nextPen = args[argCount - 1];
            break;
        case kClose:
            // Closing returns to the start of the subpath, so a line that follows without a move
            // begins there.
            m_nextPen = start;
            break;
        default:
            break;
        }
        // Advanced only after the bounds check, which keeps the command index and the point index
        // in step.
        ++m_command;
        m_point += argCount;
        return true;
    }

    // --- Polyline checks ---

    bool Polyline::IsConvex() const
    {
        usize n = points.Size();
        const Float2* p = points.Data();
        // A repeated closing point would add a zero-length edge, so it is left out of the corner
        // count.
        if (n > 1 && p[n - 1].x == p[0].x && p[n - 1].y == p[0].y)
            --n;
        if (n < 3)
            return true;
        i32 sign = 0;
        f32 sum = 0.0f;
        for (usize i = 0; i < n; ++i)
        {
            Float2 a = p[i];
            Float2 b = p[(i + 1) % n];
            Float2 c = p[(i + 2) % n];
            // cross and dot of the two edges meeting at b: the sign of cross is the turn
            // direction, and atan2f of the pair is the signed turn angle.
            f32 cross = (c.y - b.y) * (b.x - a.x) - (c.x - b.x) * (b.y - a.y);
            f32 dot = (c.y - b.y) * (b.y - a.y) + (c.x - b.x) * (b.x - a.x);
            // Nearly straight corners have no reliable sign, so they take no part in the direction
            // check; their angle still goes into the sum.
            if (fabsf(cross) > 0.000001f)
            {
                i32 s = cross > 0.0f ? 1 : -1;
                if (sign == 0)
                    sign = s;
                else if (s != sign)
                    return false;
            }
            sum += atan2f(cross, dot);
        }
        // The sum catches outlines that turn one way but wind more than once. A square gives 4 x
        // 90 = 360 degrees and passes; a five-pointed star drawn in one stroke gives 5 x 144 = 720
        // degrees and fails.
        return fabsf(fabsf(sum) - 2.0f * kVgPi) < 0.1f;
    }

    // Polylines under three points enclose no area and are ignored. A single remaining one needs
    // the stencil only if it is not convex; with two or more the answer is yes without looking at
    // their shapes, since they may overlap or cut holes.
    bool NeedsStencilFill(const core::Array<Polyline>& polylines)
    {
        const Polyline* single = nullptr;
        u32 count = 0;
        for (const Polyline& polyline : polylines)
        {
            if (polyline.points.Size() >= 3)
            {
                ++count;
                single = &polyline;
            }
        }
        if (count == 0)
            return false;
        if (count == 1)
            return !single->IsConvex();
        return true;
    }

    // --- VGPathData ---

    VGPathData::VGPathData() : id(NextPathId()) {}

    // Both arrays arrive by value and are moved on, so a caller passing temporaries pays for no
    // copy here.
    VGPathData::VGPathData(core::Array<u8> c, core::Array<Float2> p)
        : commands(std::move(c)), points(std::move(p)), id(NextPathId())
    {
    }

    // A copy gets its own id, because the two objects can be changed separately afterwards.
    VGPathData::VGPathData(const VGPathData& other) : commands(other.commands), points(other.points), id(NextPathId())
    {
    }

    // A move hands the id over together with the contents, so whatever is keyed by that id still
    // matches the data.
    VGPathData::VGPathData(VGPathData&& other) noexcept
        : commands(std::move(other.commands)), points(std::move(other.points)), id(other.id)
    {
        // The source gives up its old id, otherwise two objects with different contents would
        // share one.
        other.id = NextPathId();
    }

    VGPathData& VGPathData::operator=(const VGPathData& other)
    {
        if (this != &other)
        {
            commands = other.commands;
            points = other.points;
        }
        // Runs for self-assignment too, which therefore changes the id although the contents stay
        // the same.
        id = NextPathId();
        return *this;
    }

    VGPathData& VGPathData::operator=(VGPathData&& other) noexcept
    {
        // Self-move must be skipped entirely: it would move the arrays onto themselves and replace
        // the id.
        if (this != &other)
        {
            commands = std::move(other.commands);
            points = std::move(other.points);
            id = other.id;
            other.id = NextPathId();
        }
        return *this;
    }

    // Covers the stored points, control points included, so the box can be larger than the curve.
    // A quad from (0,0) to (10,0) with its control point at (5,10) rises only to y = 5, yet the
    // control point at y = 10 is added.
    Rectangle VGPathData::Bounds() const
    {
        BoundsBuilder bounds;
        for (const Float2& p : points)
            bounds.Add(p);
        return bounds.Get();
    }

    namespace
    {
        // Length of the line or curve under the cursor (16 chords for curves); 0 for the others.
        f32 PieceLength(const PathCursor& cursor)
        {
            const Float2* a = cursor.args;
            if (cursor.command == kLineTo)
                return Length(a[0] - cursor.pen);
            if (cursor.command == kQuadTo)
                return QuadLength(cursor.pen, a[0], a[1], 16);
            if (cursor.command == kCubicTo)
                return CubicLength(cursor.pen, a[0], a[1], a[2], 16);
            return 0.0f;
        }

        // Walks to the line or curve in which a distance falls; false past the end. `t` is the
        // fraction along that piece (by its 16-chord length for curves).
        bool FindPieceAt(f32 distance, PathCursor& cursor, f32& t)
        {
            f32 x = distance;
            while (cursor.Next())
            {
                if (cursor.command != kLineTo && cursor.command != kQuadTo && cursor.command != kCubicTo)
                    continue;
                f32 length = PieceLength(cursor);
                // A distance exactly on a joint belongs to the earlier piece, with t = 1. With
                // pieces of 10 and 20, distance 15 fails the first test, becomes 5, and lands in
                // the second at t = 0.25.
                if (x <= length)
                {
                    // A zero-length piece gives t = 0 instead of dividing by zero. A negative
                    // distance stops at the first piece, and t is negative when that piece has
                    // length.
                    t = length > 0.0f ? x / length : 0.0f;
                    return true;
                }
                x -= length;
            }
            return false;
        }
    } // namespace

    // Uses the same PieceLength() as FindPieceAt(), so the total agrees with the distances that
    // PointAtLength() and TangentAtLength() accept.
    f32 VGPathData::Length() const
    {
        f32 sum = 0.0f;
        PathCursor cursor(commands, points);
        while (cursor.Next())
            sum += PieceLength(cursor);
        return sum;
    }

    Float2 VGPathData::PointAtLength(f32 distance) const
    {
        PathCursor cursor(commands, points);
        f32 t = 0.0f;
        // Past the end the answer is the last stored point, or a default point for a path without
        // points.
        if (!FindPieceAt(distance, cursor, t))
            return points.IsEmpty() ? Float2() : points.Back();
        const Float2* a = cursor.args;
        // The cursor still stands on the piece that was found, so args and pen describe it.
        // FindPieceAt() stops only at lines, quads and cubics, which is why the last return can
        // assume a cubic.
        Float2 pen = cursor.pen;
        if (cursor.command == kLineTo)
            return pen + (a[0] - pen) * t;
        if (cursor.command == kQuadTo)
            return QuadPoint(pen, a[0], a[1], t);
        return CubicPoint(pen, a[0], a[1], a[2], t);
    }

    Float2 VGPathData::TangentAtLength(f32 distance) const
    {
        PathCursor cursor(commands, points);
        f32 t = 0.0f;
        // Without a piece there is no direction to report, so the x axis stands in; a line too
        // short to normalise gets the same answer.
        if (!FindPieceAt(distance, cursor, t))
            return Float2(1.0f, 0.0f);
        const Float2* a = cursor.args;
        Float2 pen = cursor.pen;
        if (cursor.command == kLineTo)
        {
            f32 length = vg::Length(a[0] - pen);
            return length < 0.0001f ? Float2(1.0f, 0.0f) : (a[0] - pen) * (1.0f / length);
        }
        if (cursor.command == kQuadTo)
            return QuadTangent(pen, a[0], a[1], t);
        return CubicTangent(pen, a[0], a[1], a[2], t);
    }

    // Sums AddWinding() over the path's edges and then applies the fill rule. Curves are cut into
    // a fixed number of chords, 8 for quads and 16 for cubics, whatever their size, so close to a
    // curved edge the result follows the chords. The edge back to the start is counted where the
    // path holds a kClose.
    bool VGPathData::Contains(Float2 q, u32 fillRule) const
    {
        i32 winding = 0;
        PathCursor cursor(commands, points);
        while (cursor.Next())
        {
            const Float2* a = cursor.args;
            Float2 pen = cursor.pen;
            switch (cursor.command)
            {
            case kLineTo:
                AddWinding(pen, a[0], q, winding);
                break;
            case kQuadTo:
            {
                Float2 previous = pen;
                for (i32 i = 1; i <= 8; ++i)
                {
                    Float2 p = QuadPoint(pen, a[0], a[1], static_cast<f32>(i) / 8.0f);
                    AddWinding(previous, p, q, winding);
                    previous = p;
                }
                break;
            }
            case kCubicTo:
            {
                Float2 previous = pen;
                for (i32 i = 1; i <= 16; ++i)
                {
                    Float2 p = CubicPoint(pen, a[0], a[1], a[2], static_cast<f32>(i) / 16.0f);
                    AddWinding(previous, p, q, winding);
                    previous = p;
                }
                break;
            }
            case kClose:
                AddWinding(pen, cursor.start, q, winding);
                break;
            default:
                break;
            }
        }
        // Each crossing changes the winding by one, so its lowest bit tells odd from even, for
        // negative values as well. A fill rule other than these two contains nothing.
        if (fillRule == kFillEvenOdd)
            return (winding & 1) != 0;
        if (fillRule == kFillNonZero)
            return winding != 0;
        return false;
    }

    void VGPathData::Flatten(f32 tol, core::Array<Polyline>& out) const { Flatten(tol, out, nullptr); }

    // Appends one polyline per usable move to out and leaves what is already there. The optional
    // budget is shared through the pointer and goes down as points are added; once it is empty,
    // only one in kCoarseStride of the points met is kept, and curves shrink to their end points.
    void VGPathData::Flatten(f32 tol, core::Array<Polyline>& out, FlattenBudget* budget) const
    {
        // Whether a point met once the budget is spent is kept.
        auto coarseKeeps = [budget]() { return budget->coarse++ % FlattenBudget::kCoarseStride == 0; };
        auto spend = [budget](usize points) {
            // Stops at zero, because the unsigned subtraction would otherwise wrap to a huge
            // budget.
            if (budget != nullptr)
                budget->left = budget->left > points ? budget->left - points : 0;
        };
        Polyline* current = nullptr;
        PathCursor cursor(commands, points);
        while (cursor.Next())
        {
            const Float2* a = cursor.args;
            bool finite = true;
            for (u32 i = 0; i < cursor.argCount; ++i)
                finite = finite && IsFinitePoint(a[i]);
            // Checked once per command, so a curve that begins with a single point left is still
            // flattened in full and may overrun the budget.
            const bool coarse = budget != nullptr && budget->left == 0;
            if (cursor.command == kMoveTo)
            {
                if (!finite)
                {
                    // A start that is not a number: nothing follows it until the next move.
                    current = nullptr;
                    continue;
                }
                Polyline& polyline = out.EmplaceBack();
                polyline.points.PushBack(a[0]);
                current = &polyline;
                spend(1);
                continue;
            }
            // Covers drawing commands before the first move as well as those after a move that was
            // dropped.
            if (current == nullptr)
                continue;
            switch (cursor.command)
            {
            case kLineTo:
                // The order of the tests matters. coarseKeeps() advances the shared counter, so it
                // runs only for points that are finite, new and met after the budget ran out; it
                // also dereferences budget, which is non-null whenever coarse is true.
                if (finite && !SamePoint(current->points.Back(), a[0]) && (!coarse || coarseKeeps()))
                {
                    current->points.PushBack(a[0]);
                    spend(1);
                }
                break;
            case kQuadTo:
            case kCubicTo:
            {
                if (!finite)
                    break;
                if (coarse)
                {
                    // The end point is the last argument: index 1 of a quad's two points, index 2
                    // of a cubic's three.
                    const Float2 end = a[cursor.command == kQuadTo ? 1 : 2];
                    if (!SamePoint(current->points.Back(), end) && coarseKeeps())
                        current->points.PushBack(end);
                    break;
                }
                usize before = current->points.Size();
                // After a skipped command the pen may not be a number: start where the polyline ends.
                Float2 start = IsFinitePoint(cursor.pen) ? cursor.pen : current->points.Back();
                if (cursor.command == kQuadTo)
                    FlattenQuad(start, a[0], a[1], tol, current->points);
                else
                    FlattenCubic(start, a[0], a[1], a[2], tol, current->points);
                // Starts at the first new point, so that one is also compared with the point that
                // ended the polyline before the curve.
                RemoveRepeats(current->points, before);
                // Charges only the points that survived the clean-up.
                spend(current->points.Size() > before ? current->points.Size() - before : 0);
                break;
            }
            case kClose:
            {
                current->closed = true;
                // The closed flag already implies the edge back to the first point, so trailing
                // copies of that point would make zero-length edges. Two points are always left.
                while (current->points.Size() > 2 && SamePoint(current->points.Back(), current->points[0]))
                    current->points.PopBack();
                break;
            }
            default:
                break;
            }
        }
    }

    // --- VGPath ---

    void VGPath::Open()
    {
        if (!hasSubpath)
            MoveTo(Float2(0.0f, 0.0f));
    }

    void VGPath::MoveTo(Float2 p)
    {
        commands.PushBack(kMoveTo);
        points.PushBack(p);
        current = p;
        subpathStart = p;
        hasSubpath = true;
    }

    void VGPath::LineTo(Float2 p)
    {
        Open();
        commands.PushBack(kLineTo);
        points.PushBack(p);
        current = p;
    }

    void VGPath::QuadTo(Float2 c, Float2 p)
    {
        Open();
        commands.PushBack(kQuadTo);
        points.PushBack(c);
        points.PushBack(p);
        current = p;
    }

    void VGPath::CubicTo(Float2 c1, Float2 c2, Float2 p)
    {
        Open();
        commands.PushBack(kCubicTo);
        points.PushBack(c1);
        points.PushBack(c2);
        points.PushBack(p);
        current = p;
    }

    void VGPath::ArcTo(f32 rx, f32 ry, f32 xAxisRotation, bool largeArc, bool sweep, f32 x, f32 y)
    {
        Open();
        core::Array<Float2> cubics;
        // The result is read as groups of three points, two controls and an end, each continuing
        // from the previous end.
        ArcToCubics(current, rx, ry, xAxisRotation, largeArc, sweep, Float2(x, y), cubics);
        for (usize i = 0; i + 2 < cubics.Size(); i += 3)
            CubicTo(cubics[i], cubics[i + 1], cubics[i + 2]);
        // Pins the current point to the requested end, so rounding in the arc conversion does not
        // carry into the next relative step.
        current = Float2(x, y);
    }

    // Draws the arc from angle a0 to a1 as a single cubic. It adds no point for the arc's start,
    // so the current point must already be there. The span should stay well under half a turn,
    // where tanf() grows without bound; AddRoundedRect() uses quarter turns.
    void VGPath::ArcSegment(f32 cx, f32 cy, f32 r, f32 a0, f32 a1)
    {
        f32 delta = a1 - a0;
        f32 half = tanf(delta * 0.5f);
        // k scales the tangents into control handles. For a quarter turn half is 1, so k =
        // (sqrt(7) - 1) / 3, about 0.549 of the radius. A negative span makes k negative and the
        // arc runs backwards.
        f32 k = (sqrtf(4.0f + 3.0f * half * half) - 1.0f) * sinf(delta) / 3.0f;
        f32 c0 = cosf(a0), s0 = sinf(a0), c1 = cosf(a1), s1 = sinf(a1);
        Float2 p0(cx + r * c0, cy + r * s0);
        Float2 p1(cx + r * c1, cy + r * s1);
        Float2 t0(-r * s0, r * c0);
        Float2 t1(-r * s1, r * c1);
        CubicTo(p0 + t0 * k, p1 - t1 * k, p1);
    }

    void VGPath::Close()
    {
        // With no subpath there is nothing to close. Otherwise the command stores no point, and
        // hasSubpath stays set so drawing can continue from the start point.
        if (!hasSubpath)
            return;
        commands.PushBack(kClose);
        current = subpathStart;
    }

    void VGPath::Reset()
    {
        commands.Clear();
        points.Clear();
        current = Float2();
        subpathStart = Float2();
        // Must be cleared with the lists; if it stayed set, the next LineTo() would be stored
        // without a move before it.
        hasSubpath = false;
    }

    usize VGPath::SubpathCount() const
    {
        usize count = 0;
        for (u8 command : commands)
            count += command == kMoveTo ? 1 : 0;
        return count;
    }

    // Copies both lists, so the builder can keep growing afterwards, and each call returns data
    // with a new id.
    VGPathData VGPath::Finish() const
    {
        return VGPathData(commands, points);
    }

    // --- Shapes ---

    void AddCircle(VGPath& path, Float2 centre, f32 r)
    {
        AddEllipse(path, centre, r, r);
    }

    void AddEllipse(VGPath& path, Float2 c, f32 rx, f32 ry)
    {
        // Handle length as a share of the radius: 4/3 x (sqrt(2) - 1), which puts the middle of
        // each quarter exactly on the ellipse.
        const f32 k = 0.5522848f;
        // Four quarters, beginning at the greatest x and heading towards greater y; the last cubic
        // ends on the start point.
        path.MoveTo(c.x + rx, c.y);
        path.CubicTo(c.x + rx, c.y + k * ry, c.x + k * rx, c.y + ry, c.x, c.y + ry);
        path.CubicTo(c.x - k * rx, c.y + ry, c.x - rx, c.y + k * ry, c.x - rx, c.y);
        path.CubicTo(c.x - rx, c.y - k * ry, c.x - k * rx, c.y - ry, c.x, c.y - ry);
        path.CubicTo(c.x + k * rx, c.y - ry, c.x + rx, c.y - k * ry, c.x + rx, c.y);
        path.Close();
    }

    void AddRoundedRect(VGPath& path, const Rectangle& rect, const f32 radii[4])
    {
        f32 x = rect.x, y = rect.y, w = rect.width, h = rect.height;
        // No radius may exceed half the shorter side, so two arcs on one side cannot overlap. A
        // 100 x 40 rectangle asked for radius 30 gets 20. The radii are read in the order top
        // left, top right, bottom right, bottom left.
        f32 limit = Minf(w, h) * 0.5f;
        f32 tl = Minf(radii[0], limit);
        f32 tr = Minf(radii[1], limit);
        f32 br = Minf(radii[2], limit);
        f32 bl = Minf(radii[3], limit);
        const f32 halfPi = kVgPi * 0.5f;
        path.MoveTo(x + tl, y);
        path.LineTo(x + w - tr, y);
        // Each line ends where the next arc begins, as ArcSegment() requires. A zero radius skips
        // the arc and leaves a square corner.
        if (tr > 0.0f)
            path.ArcSegment(x + w - tr, y + tr, tr, -halfPi, 0.0f);
        path.LineTo(x + w, y + h - br);
        if (br > 0.0f)
            path.ArcSegment(x + w - br, y + h - br, br, 0.0f, halfPi);
        path.LineTo(x + bl, y + h);
        if (bl > 0.0f)
            path.ArcSegment(x + bl, y + h - bl, bl, halfPi, kVgPi);
        path.LineTo(x, y + tl);
        // The last arc ends at (x + tl, y), the point the outline started from.
        if (tl > 0.0f)
            path.ArcSegment(x + tl, y + tl, tl, kVgPi, 3.0f * halfPi);
        path.Close();
    }

    namespace
    {
        // count corners about the centre, the first straight above it (y down), even corners at
        // the outer radius and odd ones at the inner.
        void AddRadialPolygon(VGPath& path, Float2 centre, i32 count, f32 outerRadius, f32 innerRadius)
        {
            for (i32 i = 0; i < count; ++i)
            {
                // Subtracting a quarter turn puts corner 0 at (centre.x, centre.y - r).
                f32 angle = 2.0f * kVgPi * static_cast<f32>(i) / static_cast<f32>(count) - kVgPi * 0.5f;
                f32 r = (i % 2 == 0) ? outerRadius : innerRadius;
                Float2 p(centre.x + r * cosf(angle), centre.y + r * sinf(angle));
                if (i == 0)
                    path.MoveTo(p);
                else
                    path.LineTo(p);
            }
            path.Close();
        }
    } // namespace

    void AddRegularPolygon(VGPath& path, Float2 centre, f32 radius, i32 count)
    {
        // Fewer than three corners enclose nothing, so the path is left untouched.
        if (count >= 3)
            AddRadialPolygon(path, centre, count, radius, radius);
    }

    void AddStar(VGPath& path, Float2 centre, f32 outerRadius, f32 innerRadius, i32 points)
    {
        // Each point of the star needs an outer and an inner corner: 5 points give 10 corners, 36
        // degrees apart.
        if (points >= 3)
            AddRadialPolygon(path, centre, 2 * points, outerRadius, innerRadius);
    }
} // namespace vg
