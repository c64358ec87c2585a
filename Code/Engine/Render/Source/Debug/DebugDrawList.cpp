/*
 * Builds lists of debug geometry, screen items and text for a renderer to draw. World-space shapes
 * are broken down until they reach Line or Triangle, which pack the colour and append vertices to
 * either the normal or the overlay list, as the overlay flag says. Screen items and labels are
 * stored as records instead, with their characters in one shared byte buffer that they refer to by
 * offset and length. Content accumulates from call to call until Clear empties the lists, the text
 * buffer and the grid flag together.
 */
#include "Render/Debug/DebugDrawList.h"

#include "Core/Math/Math.h"

namespace render
{
    namespace
    {
        // Maps 0..1 to 0..255, rounding to nearest: 0.5 gives 127.5 + 0.5, which truncates to 128.
        // Clamping comes first so that a channel cannot spill into its neighbour's byte in
        // PackColor. A NaN fails the first comparison and becomes 0.
        u32 PackChannel(f32 value)
        {
            f32 clamped = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
            return static_cast<u32>(clamped * 255.0f + 0.5f);
        }
        using core::Float3;

        Float3 Add(Float3 a, Float3 b) { return Float3::Add(a, b); }
        Float3 Sub(Float3 a, Float3 b) { return Float3::Sub(a, b); }
        Float3 Scale(Float3 v, f32 s) { return Float3::Mul(v, s); }

        // The reference axis for a vector perpendicular to d: world up unless d is nearly vertical.
        Float3 ReferenceFor(Float3 d) { return core::Math::Abs(d.y) < 0.99f ? Float3(0.0f, 1.0f, 0.0f) : Float3(1.0f, 0.0f, 0.0f); }

        // The point as a row vector (x, y, z, 1) times the matrix, divided by a non-zero w.
        Float3 TransformPoint(Float3 p, const core::Float4x4& m)
        {
            // Four consecutive floats form one row, so e[12], e[13] and e[14] hold the
            // translation. With an otherwise identity matrix and e[12] = 5, the point (1, 0, 0)
            // becomes (6, 0, 0) and w stays 1.
            const f32* e = m.m;
            f32 x = p.x * e[0] + p.y * e[4] + p.z * e[8] + e[12];
            f32 y = p.x * e[1] + p.y * e[5] + p.z * e[9] + e[13];
            f32 z = p.x * e[2] + p.y * e[6] + p.z * e[10] + e[14];
            f32 w = p.x * e[3] + p.y * e[7] + p.z * e[11] + e[15];
            // An affine matrix gives w = 1 and the division changes nothing; a projective one
            // needs it. At w = 0 the undivided point is returned, which avoids infinities in the
            // vertex lists.
            if (w != 0.0f)
                return {x / w, y / w, z / w};
            return {x, y, z};
        }

        // Corner i takes max's x when bit 0 is set, max's y for bit 1 and max's z for bit 2.
        void BoxCorners(Float3 min, Float3 max, Float3 (&corners)[8])
        {
            // Index 5 is binary 101, so it yields (max.x, min.y, max.z). The edge table in
            // BoxEdges and the faces in SolidBox depend on this numbering, so all three must
            // change together.
            for (u32 i = 0; i < 8; ++i)
                corners[i] = Float3((i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 4) ? max.z : min.z);
        }
    } // namespace

    // Puts x in the lowest byte and w in the highest: (1, 0, 0, 1) packs to 0xFF0000FF.
    u32 PackColor(const core::Float4& color)
    {
        return PackChannel(color.x) | (PackChannel(color.y) << 8) | (PackChannel(color.z) << 16) | (PackChannel(color.w) << 24);
    }

    // The text buffer has to be emptied along with the screen items and labels, because their
    // offsets point into it. The grid matrix keeps its old value; the flag alone marks the grid as
    // off.
    void DebugDrawList::Clear()
    {
        m_lines.Clear();
        m_overlayLines.Clear();
        m_triangles.Clear();
        m_overlayTriangles.Clear();
        m_screenItems.Clear();
        m_labels.Clear();
        m_text.Clear();
        m_gridEnabled = false;
        m_scriptShare = DebugScriptShare();
    }

    // The text buffer needs no test of its own, since ScreenText and Text add a record for
    // whatever they append. An enabled grid counts as content even when the lists are empty.
    bool DebugDrawList::HasContent() const
    {
        return !m_lines.IsEmpty() || !m_overlayLines.IsEmpty() || !m_triangles.IsEmpty() || !m_overlayTriangles.IsEmpty() ||
               !m_screenItems.IsEmpty() || !m_labels.IsEmpty() || m_gridEnabled;
    }

    // Adds two vertices per line, with no sharing between connected lines, so both line lists keep
    // an even length and consecutive pairs form segments.
    void DebugDrawList::Line(core::Float3 from, core::Float3 to, const core::Float4& color, bool overlay)
    {
        core::Array<DebugVertex>& list = overlay ? m_overlayLines : m_lines;
        u32 packed = PackColor(color);
        list.PushBack(DebugVertex{from, packed});
        list.PushBack(DebugVertex{to, packed});
    }

    // Adds three unshared vertices in the caller's order, which preserves the winding and keeps
    // the list length a multiple of three.
    void DebugDrawList::Triangle(core::Float3 p0, core::Float3 p1, core::Float3 p2, const core::Float4& color, bool overlay)
    {
        core::Array<DebugVertex>& list = overlay ? m_overlayTriangles : m_triangles;
        u32 packed = PackColor(color);
        list.PushBack(DebugVertex{p0, packed});
        list.PushBack(DebugVertex{p1, packed});
        list.PushBack(DebugVertex{p2, packed});
    }

    // Holds a single grid: a second call before Clear replaces the matrix of the first. This is
    // separate from Grid, which emits ordinary lines.
    void DebugDrawList::SetGrid(const core::Float4x4& matrix)
    {
        m_gridMatrix = matrix;
        m_gridEnabled = true;
    }

    // Returns the position where the text starts, taken before the bytes are added. No terminator
    // is written, so the caller must store the length too: two characters appended after five
    // bytes are found at offset 5, length 2.
    u32 DebugDrawList::AppendText(core::StringView text)
    {
        u32 offset = static_cast<u32>(m_text.Size());
        for (usize i = 0; i < text.Size(); ++i)
            m_text.PushBack(static_cast<u8>(text.Data()[i]));
        return offset;
    }

    // Empty text is dropped before anything is stored. The colour stays as floats here, unlike in
    // the vertex lists. A negative x has a special meaning, described in ScreenTextRight.
    void DebugDrawList::ScreenText(f32 x, f32 y, core::StringView text, const core::Float4& color, f32 scale)
    {
        if (text.Size() == 0)
            return;
        DebugScreenItem item;
        item.kind = 0;
        item.a = x;
        item.b = y;
        item.color = color;
        item.textOffset = AppendText(text);
        item.textLength = static_cast<u32>(text.Size());
        item.size = scale;
        m_screenItems.PushBack(item);
    }

    // Shares the item record with text and lines, told apart by kind: here c and d are width and
    // height, whereas ScreenLine uses them for its end point.
    void DebugDrawList::ScreenRect(f32 x, f32 y, f32 width, f32 height, const core::Float4& color)
    {
        DebugScreenItem item;
        item.kind = 1;
        item.a = x;
        item.b = y;
        item.c = width;
        item.d = height;
        item.color = color;
        item.size = 1.0f;
        m_screenItems.PushBack(item);
    }

    void DebugDrawList::Text(core::Float3 position, core::StringView text, const core::Float4& color)
    {
        if (text.Size() == 0)
            return;
        DebugLabel label;
        label.position = position;
        label.color = color;
        label.textOffset = AppendText(text);
        label.textLength = static_cast<u32>(text.Size());
        m_labels.PushBack(label);
    }

    // The extra 1 keeps a right edge of 0 distinguishable from a left-aligned x of 0: right = 0 is
    // stored as -1 and right = 10 as -11. The edge is recovered as -x - 1.
    void DebugDrawList::ScreenTextRight(f32 right, f32 y, core::StringView text, const core::Float4& color, f32 scale)
    {
        // A negative x marks a right-aligned item for the renderer.
        ScreenText(-(right + 1.0f), y, text, color, scale);
    }

    void DebugDrawList::ScreenLine(f32 x0, f32 y0, f32 x1, f32 y1, const core::Float4& color, f32 thickness)
    {
        DebugScreenItem item;
        item.kind = 2;
        item.a = x0;
        item.b = y0;
        item.c = x1;
        item.d = y1;
        item.color = color;
        item.size = thickness;
        m_screenItems.PushBack(item);
    }

    void DebugDrawList::OverlayLine(core::Float3 from, core::Float3 to, const core::Float4& color)
    {
        Line(from, to, color, true);
    }

    // Splits along the diagonal from p0 to p2, so the corners must be given in order around the
    // outline. Both triangles then have the same winding.
    void DebugDrawList::Quad(core::Float3 p0, core::Float3 p1, core::Float3 p2, core::Float3 p3, const core::Float4& color, bool overlay)
    {
        Triangle(p0, p1, p2, color, overlay);
        Triangle(p0, p2, p3, color, overlay);
    }

    // The direction is not normalized: its length is the length of the drawn line.
    void DebugDrawList::Ray(core::Float3 origin, core::Float3 direction, const core::Float4& color, bool overlay)
    {
        Line(origin, Add(origin, direction), color, overlay);
    }

    void DebugDrawList::Arrow(core::Float3 from, core::Float3 to, f32 headSize, const core::Float4& color, bool overlay)
    {
        Line(from, to, color, overlay);
        // dir, side and up are mutually perpendicular. up needs no normalizing because it is the
        // cross product of two perpendicular unit vectors.
        Float3 dir = Float3::Normalized(Sub(to, from));
        Float3 side = Float3::Normalized(Float3::Cross(dir, ReferenceFor(dir)));
        Float3 up = Float3::Cross(dir, side);
        // The four head lines run from the tip back to points around base. For an arrow from the
        // origin to (0, 0, 10) with headSize 2, base is (0, 0, 8) and h is 1, so the lines end at
        // (±1, 0, 8) and (0, ±1, 8).
        Float3 base = Sub(to, Scale(dir, headSize));
        f32 h = headSize * 0.5f;
        Line(to, Add(base, Scale(side, h)), color, overlay);
        Line(to, Sub(base, Scale(side, h)), color, overlay);
        Line(to, Add(base, Scale(up, h)), color, overlay);
        Line(to, Sub(base, Scale(up, h)), color, overlay);
    }

    // size is the full length of each of the three lines, so they reach size / 2 from the center.
    void DebugDrawList::Cross(core::Float3 center, f32 size, const core::Float4& color, bool overlay)
    {
        f32 h = size * 0.5f;
        Line(Float3(center.x - h, center.y, center.z), Float3(center.x + h, center.y, center.z), color, overlay);
        Line(Float3(center.x, center.y - h, center.z), Float3(center.x, center.y + h, center.z), color, overlay);
        Line(Float3(center.x, center.y, center.z - h), Float3(center.x, center.y, center.z + h), color, overlay);
    }

    void DebugDrawList::Axes(const core::Float4x4& matrix, f32 size, bool overlay)
    {
        // The first three rows are the transformed x, y and z axes, drawn in red, green and blue
        // from the translation in the fourth. They are not normalized, so a matrix that scales x
        // by 2 draws a red line of 2 * size.
        const f32* e = matrix.m;
        Float3 t(e[12], e[13], e[14]);
        Line(t, Add(t, Scale(Float3(e[0], e[1], e[2]), size)), core::Float4(1.0f, 0.0f, 0.0f, 1.0f), overlay);
        Line(t, Add(t, Scale(Float3(e[4], e[5], e[6]), size)), core::Float4(0.0f, 1.0f, 0.0f, 1.0f), overlay);
        Line(t, Add(t, Scale(Float3(e[8], e[9], e[10]), size)), core::Float4(0.0f, 0.0f, 1.0f, 1.0f), overlay);
    }

    // Both axes are normalized here, so only radius sets the size, but they must be perpendicular
    // for the outline to be round. The path starts at axisU and turns towards axisV.
    void DebugDrawList::Circle(core::Float3 center, core::Float3 axisU, core::Float3 axisV, f32 radius, i32 segments,
                               const core::Float4& color, bool overlay)
    {
        if (segments <= 0)
            return;
        Float3 u = Float3::Normalized(axisU);
        Float3 v = Float3::Normalized(axisV);
        Float3 previous = Add(center, Scale(u, radius));
        for (i32 i = 1; i <= segments; ++i)
        {
            // The angle is computed from i instead of being accumulated, so rounding error does
            // not build up and the last point, at a full turn, meets the first. Four segments give
            // 90, 180, 270 and 360 degrees.
            f32 a = core::kTwoPi * static_cast<f32>(i) / static_cast<f32>(segments);
            Float3 point = Add(center, Scale(Add(Scale(u, core::Math::Cos(a)), Scale(v, core::Math::Sin(a))), radius));
            Line(previous, point, color, overlay);
            previous = point;
        }
    }

    void DebugDrawList::OverlayCircle(core::Float3 center, core::Float3 axisU, core::Float3 axisV, f32 radius, i32 segments,
                                      const core::Float4& color)
    {
        Circle(center, axisU, axisV, radius, segments, color, true);
    }

    void DebugDrawList::WireCircle(core::Float3 center, f32 radius, core::Float3 normal, i32 segments, const core::Float4& color,
                                   bool overlay)
    {
        // Crossing with a reference that is not parallel to the normal gives a vector in the
        // circle's plane. For normal (0, 1, 0) the reference is the x axis, so u is (0, 0, 1) and
        // v is (1, 0, 0). v takes on the length of normal, which Circle removes again.
        Float3 u = Float3::Normalized(Float3::Cross(ReferenceFor(normal), normal));
        Float3 v = Float3::Cross(normal, u);
        Circle(center, u, v, radius, segments, color, overlay);
    }

    // Draws three great circles, one in each coordinate plane, for 3 * segments lines in total.
    void DebugDrawList::WireSphere(core::Float3 center, f32 radius, i32 segments, const core::Float4& color, bool overlay)
    {
        Float3 x(1.0f, 0.0f, 0.0f), y(0.0f, 1.0f, 0.0f), z(0.0f, 0.0f, 1.0f);
        Circle(center, x, y, radius, segments, color, overlay);
        Circle(center, y, z, radius, segments, color, overlay);
        Circle(center, x, z, radius, segments, color, overlay);
    }

    void DebugDrawList::WireSphere(const core::BoundingSphere& sphere, i32 segments, const core::Float4& color, bool overlay)
    {
        WireSphere(sphere.center, sphere.radius, segments, color, overlay);
    }

    void DebugDrawList::OverlayWireSphere(core::Float3 center, f32 radius, i32 segments, const core::Float4& color)
    {
        WireSphere(center, radius, segments, color, true);
    }

    // The axis is always y, and center lies halfway up. Every step adds one vertical line and one
    // edge on each ring, so the vertical lines are as many as the segments.
    void DebugDrawList::WireCylinder(core::Float3 center, f32 radius, f32 height, i32 segments, const core::Float4& color, bool overlay)
    {
        if (segments <= 0)
            return;
        f32 step = core::kTwoPi / static_cast<f32>(segments);
        f32 bottom = center.y - height * 0.5f;
        f32 top = center.y + height * 0.5f;
        for (i32 i = 0; i < segments; ++i)
        {
            f32 a0 = step * static_cast<f32>(i);
            f32 a1 = step * static_cast<f32>(i + 1);
            f32 x0 = center.x + core::Math::Cos(a0) * radius, z0 = center.z + core::Math::Sin(a0) * radius;
            f32 x1 = center.x + core::Math::Cos(a1) * radius, z1 = center.z + core::Math::Sin(a1) * radius;
            Line(Float3(x0, top, z0), Float3(x0, bottom, z0), color, overlay);
            Line(Float3(x0, top, z0), Float3(x1, top, z1), color, overlay);
            Line(Float3(x0, bottom, z0), Float3(x1, bottom, z1), color, overlay);
        }
    }

    void DebugDrawList::WireCapsule(core::Float3 center, f32 radius, f32 height, i32 segments, const core::Float4& color, bool overlay)
    {
        // height is the full height, caps included, and offset is the distance from center to each
        // cap's center. With height 4 and radius 1, offset is 1, the cylinder part is 2 high and
        // the poles lie at center.y ± 2.
        f32 offset = height * 0.5f - radius;
        WireCylinder(center, radius, offset * 2.0f, segments, color, overlay);
        // A cap arc is a half turn, so it uses half the segments, rounded down, to match the
        // ring's spacing. A count of 1 leaves only the cylinder part.
        i32 half = segments / 2;
        if (half <= 0)
            return;
        f32 step = core::kPi / static_cast<f32>(half);
        // The sign moves the cap center up or down and also flips the sine, so the upper arcs
        // bulge upwards and the lower ones downwards.
        for (f32 sign : {1.0f, -1.0f})
        {
            Float3 cap(center.x, center.y + sign * offset, center.z);
            for (i32 j = 0; j < half; ++j)
            {
                f32 a0 = step * static_cast<f32>(j);
                f32 a1 = step * static_cast<f32>(j + 1);
                f32 c0 = core::Math::Cos(a0) * radius, s0 = sign * core::Math::Sin(a0) * radius;
                f32 c1 = core::Math::Cos(a1) * radius, s1 = sign * core::Math::Sin(a1) * radius;
                // Over the pole in the xy plane, then in the zy plane.
                Line(Float3(cap.x + c0, cap.y + s0, cap.z), Float3(cap.x + c1, cap.y + s1, cap.z), color, overlay);
                Line(Float3(cap.x, cap.y + s0, cap.z + c0), Float3(cap.x, cap.y + s1, cap.z + c1), color, overlay);
            }
        }
    }

    void DebugDrawList::WireCone(core::Float3 apex, core::Float3 direction, f32 length, f32 halfAngle, i32 segments,
                                 const core::Float4& color, bool overlay)
    {
        if (segments <= 0)
            return;
        Float3 dir = Float3::Normalized(direction);
        // length is measured along the axis, not along the slanted side, and halfAngle is in
        // radians between the two. At 45 degrees the base radius equals length; towards 90 degrees
        // it grows without bound.
        f32 radius = core::Math::Tan(halfAngle) * length;
        Float3 base = Add(apex, Scale(dir, length));
        Float3 u = Float3::Normalized(Float3::Cross(ReferenceFor(dir), dir));
        Float3 v = Float3::Cross(dir, u);
        f32 step = core::kTwoPi / static_cast<f32>(segments);
        // u and v are perpendicular unit vectors in the base plane, so the result lies at radius
        // from base. Index segments is a full turn and closes the ring on index 0.
        auto ringPoint = [&](i32 i) {
            f32 a = step * static_cast<f32>(i);
            return Add(base, Scale(Add(Scale(u, core::Math::Cos(a)), Scale(v, core::Math::Sin(a))), radius));
        };
        for (i32 i = 0; i < segments; ++i)
        {
            Float3 p = ringPoint(i);
            Line(p, ringPoint(i + 1), color, overlay);
            Line(apex, p, color, overlay);
        }
    }

    // The corners must follow the BoxCorners numbering, in which the two ends of an edge differ in
    // exactly one bit. The box need not be axis-aligned, so transformed corners work as well.
    void DebugDrawList::BoxEdges(const core::Float3 (&c)[8], const core::Float4& color, bool overlay)
    {
        // Corner bits: 1 is x, 2 is y, 4 is z. Four edges along x, four along y, four along z.
        static constexpr u8 kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
        for (const auto& edge : kEdges)
            Line(c[edge[0]], c[edge[1]], color, overlay);
    }

    void DebugDrawList::WireBox(core::Float3 min, core::Float3 max, const core::Float4& color, bool overlay)
    {
        Float3 corners[8];
        BoxCorners(min, max, corners);
        BoxEdges(corners, color, overlay);
    }

    void DebugDrawList::WireBoxCentered(core::Float3 center, core::Float3 halfExtents, const core::Float4& color, bool overlay)
    {
        WireBox(Sub(center, halfExtents), Add(center, halfExtents), color, overlay);
    }

    // The corners are transformed one by one instead of min and max alone, so rotation, shear and
    // perspective show in the result. Order is kept, and the edge table still applies.
    void DebugDrawList::WireBoxTransformed(core::Float3 min, core::Float3 max, const core::Float4x4& matrix, const core::Float4& color,
                                           bool overlay)
    {
        Float3 corners[8];
        BoxCorners(min, max, corners);
        for (Float3& corner : corners)
            corner = TransformPoint(corner, matrix);
        BoxEdges(corners, color, overlay);
    }

    // For each face, the cross product of (second - first) and (third - first) points out of the
    // box, provided min is below max on every axis. For the -z face this is +y crossed with (+x
    // +y), which gives -z.
    void DebugDrawList::SolidBox(core::Float3 min, core::Float3 max, const core::Float4& color, bool overlay)
    {
        Float3 c[8];
        BoxCorners(min, max, c);
        // Each face wound outward.
        Quad(c[0], c[2], c[3], c[1], color, overlay); // -z
        Quad(c[4], c[5], c[7], c[6], color, overlay); // +z
        Quad(c[0], c[4], c[6], c[2], color, overlay); // -x
        Quad(c[1], c[3], c[7], c[5], color, overlay); // +x
        Quad(c[0], c[1], c[5], c[4], color, overlay); // -y
        Quad(c[2], c[6], c[7], c[3], color, overlay); // +y
    }

    void DebugDrawList::SolidBoxCentered(core::Float3 center, core::Float3 halfExtents, const core::Float4& color, bool overlay)
    {
        SolidBox(Sub(center, halfExtents), Add(center, halfExtents), color, overlay);
    }

    // Draws the image of the box with x and y in -1..1 and z in 0..1, so matrix has to map from
    // that clip volume to the space of the lines, as an inverse view-projection does. Perspective
    // relies on the division by w in TransformPoint.
    void DebugDrawList::Frustum(const core::Float4x4& matrix, const core::Float4& color, bool overlay)
    {
        WireBoxTransformed(Float3(-1.0f, -1.0f, 0.0f), Float3(1.0f, 1.0f, 1.0f), matrix, color, overlay);
    }

    void DebugDrawList::Grid(core::Float3 center, f32 size, i32 divisions, const core::Float4& color, bool overlay)
    {
        // Zero divisions would have no spacing: nothing is drawn, as for a negative count.
        if (divisions <= 0)
            return;
        f32 h = size * 0.5f;
        // The bound is inclusive because n cells need n + 1 lines in each direction. With size 10
        // and 5 divisions, f takes the values -5, -3, -1, 1, 3 and 5, giving 12 lines in the
        // horizontal plane at center.y.
        for (i32 i = 0; i <= divisions; ++i)
        {
            f32 f = size / static_cast<f32>(divisions) * static_cast<f32>(i) - h;
            Line(Float3(center.x - h, center.y, center.z + f), Float3(center.x + h, center.y, center.z + f), color, overlay);
            Line(Float3(center.x + f, center.y, center.z - h), Float3(center.x + f, center.y, center.z + h), color, overlay);
        }
    }
} // namespace render
