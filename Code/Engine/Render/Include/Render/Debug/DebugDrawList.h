#pragma once
// DebugDrawList: an immediate-mode recorder of debug geometry for one frame (lines, triangles,
// screen items, world labels and a reference grid). It only holds data; the debug renderer draws
// it and the render subsystem clears it after every composed frame, keeping the capacity.

#include "Core/Containers/Array.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Frustum.h"
#include "Core/Math/Vector.h"
#include "Core/Text/String.h"
#include "Scene/DebugDraw.h"

namespace render
{
    // The GPU vertex of debug geometry: a world position and an RGBA8 colour (red lowest).
    struct DebugVertex
    {
        core::Float3 position;
        u32 color = 0;
    };
    static_assert(sizeof(DebugVertex) == 16);

    // A screen-space text (kind 0), rectangle (1) or line (2), in pixels from the top left.
    struct DebugScreenItem
    {
        u8 kind = 0;
        f32 a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
        core::Float4 color;
        u32 textOffset = 0;
        u32 textLength = 0;
        f32 size = 1.0f;
    };

    struct DebugLabel
    {
        core::Float3 position;
        core::Float4 color;
        u32 textOffset = 0;
        u32 textLength = 0;
    };

    // Each channel clamped to [0, 1], times 255, plus 0.5, truncated; red in the lowest byte.
    u32 PackColor(const core::Float4& color);

    // What the scene's scripts drew into a list this frame, which their per-frame bounds count
    // (the engine's own draws never count). The script facade keeps it; Clear() empties it.
    struct DebugScriptShare
    {
        usize texts = 0;
        usize textBytes = 0;
        // Vertices of lines and triangles.
        usize vertices = 0;
        // A script's geometry was refused this frame (its Warning is written once a frame).
        bool geometryRefused = false;
    };

    // One frame's debug primitives; also the scene modules' `scene::DebugDrawSink` for its scene.
    class DebugDrawList final : public scene::DebugDrawSink
    {
    public:
        DebugDrawList() = default;

        // Empties every primitive list, the text bytes and the scripts' share and disables the
        // grid (capacity kept).
        void Clear();
        // Any primitive, screen item or label, or the grid; text bytes alone do not count.
        bool HasContent() const;

        void Line(core::Float3 from, core::Float3 to, const core::Float4& color, bool overlay = false) override;
        // The sink's names for WireBoxCentered, WireBoxTransformed and WireSphere.
        void CenteredBox(core::Float3 center, core::Float3 halfExtents, const core::Float4& color, bool overlay) override
        {
            WireBoxCentered(center, halfExtents, color, overlay);
        }
        void WireBox(core::Float3 min, core::Float3 max, const core::Float4x4& matrix, const core::Float4& color,
                     bool overlay) override
        {
            WireBoxTransformed(min, max, matrix, color, overlay);
        }
        void WireSphere(core::Float3 center, f32 radius, const core::Float4& color, i32 segments, bool overlay) override
        {
            WireSphere(center, radius, segments, color, overlay);
        }
        void OverlayLine(core::Float3 from, core::Float3 to, const core::Float4& color);
        void Triangle(core::Float3 p0, core::Float3 p1, core::Float3 p2, const core::Float4& color, bool overlay = false);
        // Triangles (p0, p1, p2) and (p0, p2, p3).
        void Quad(core::Float3 p0, core::Float3 p1, core::Float3 p2, core::Float3 p3, const core::Float4& color, bool overlay = false);
        // A line from origin to origin + direction.
        void Ray(core::Float3 origin, core::Float3 direction, const core::Float4& color, bool overlay = false);
        // The shaft, then four head lines from the tip to the corners of a cross headSize back.
        void Arrow(core::Float3 from, core::Float3 to, f32 headSize, const core::Float4& color, bool overlay = false);
        // Three axis-parallel lines of length size through the centre (x, then y, then z).
        void Cross(core::Float3 center, f32 size, const core::Float4& color, bool overlay = false);
        // The matrix's three rows from its translation in red, green and blue; rows not normalised.
        void Axes(const core::Float4x4& matrix, f32 size, bool overlay = false);

        // Segment counts are taken as given: zero or negative segments draw nothing.
        void Circle(core::Float3 center, core::Float3 axisU, core::Float3 axisV, f32 radius, i32 segments, const core::Float4& color,
                    bool overlay = false);
        void OverlayCircle(core::Float3 center, core::Float3 axisU, core::Float3 axisV, f32 radius, i32 segments,
                           const core::Float4& color);
        void WireCircle(core::Float3 center, f32 radius, core::Float3 normal, i32 segments, const core::Float4& color,
                        bool overlay = false);
        // Three great circles: in the xy, the yz and the xz plane.
        void WireSphere(core::Float3 center, f32 radius, i32 segments, const core::Float4& color, bool overlay = false);
        void WireSphere(const core::BoundingSphere& sphere, i32 segments, const core::Float4& color, bool overlay = false);
        void OverlayWireSphere(core::Float3 center, f32 radius, i32 segments, const core::Float4& color);
        // Upright; height is the total height including the caps.
        void WireCapsule(core::Float3 center, f32 radius, f32 height, i32 segments, const core::Float4& color, bool overlay = false);
        void WireCylinder(core::Float3 center, f32 radius, f32 height, i32 segments, const core::Float4& color, bool overlay = false);
        void WireCone(core::Float3 apex, core::Float3 direction, f32 length, f32 halfAngle, i32 segments, const core::Float4& color,
                      bool overlay = false);
        // The 12 edges of an axis-aligned box.
        void WireBox(core::Float3 min, core::Float3 max, const core::Float4& color, bool overlay = false);
        void WireBoxCentered(core::Float3 center, core::Float3 halfExtents, const core::Float4& color, bool overlay = false);
        // The 12 edges of a box given in a local space; corners are row vectors times the matrix, divided by a non-zero w.
        void WireBoxTransformed(core::Float3 min, core::Float3 max, const core::Float4x4& matrix, const core::Float4& color,
                                bool overlay = false);
        // The 6 faces as 12 triangles.
        void SolidBox(core::Float3 min, core::Float3 max, const core::Float4& color, bool overlay = false);
        void SolidBoxCentered(core::Float3 center, core::Float3 halfExtents, const core::Float4& color, bool overlay = false);
        // The 12 edges of the box that the matrix maps from clip space (x, y in [-1, 1], z in [0, 1]); pass the inverse
        // of a view-projection matrix to see that view's frustum.
        void Frustum(const core::Float4x4& matrix, const core::Float4& color, bool overlay = false);
        // A square line grid in the horizontal plane; zero or negative divisions draw nothing.
        void Grid(core::Float3 center, f32 size, i32 divisions, const core::Float4& color, bool overlay = false);
        // Stores the grid transform and enables the grid.
        void SetGrid(const core::Float4x4& matrix);
        // A screen text item; empty text adds nothing.
        void ScreenText(f32 x, f32 y, core::StringView text, const core::Float4& color, f32 scale);
        // A screen text item ending right pixels left of the viewport's right edge (stored as x = -(right + 1)).
        void ScreenTextRight(f32 right, f32 y, core::StringView text, const core::Float4& color, f32 scale);
        void ScreenRect(f32 x, f32 y, f32 width, f32 height, const core::Float4& color);
        void ScreenLine(f32 x0, f32 y0, f32 x1, f32 y1, const core::Float4& color, f32 thickness);
        // A world-space label; empty text adds nothing.
        void Text(core::Float3 position, core::StringView text, const core::Float4& color) override;

        const core::Array<DebugVertex>& Lines() const { return m_lines; }
        const core::Array<DebugVertex>& OverlayLines() const { return m_overlayLines; }
        const core::Array<DebugVertex>& Triangles() const { return m_triangles; }
        const core::Array<DebugVertex>& OverlayTriangles() const { return m_overlayTriangles; }
        const core::Array<DebugScreenItem>& ScreenItems() const { return m_screenItems; }
        const core::Array<DebugLabel>& Labels() const { return m_labels; }
        const core::Array<u8>& TextBytes() const { return m_text; }
        DebugScriptShare& ScriptShare() { return m_scriptShare; }
        const DebugScriptShare& ScriptShare() const { return m_scriptShare; }
        // The grid transform while the grid is enabled, else null.
        const core::Float4x4* GridMatrix() const { return m_gridEnabled ? &m_gridMatrix : nullptr; }

    private:
        u32 AppendText(core::StringView text);
        void BoxEdges(const core::Float3 (&corners)[8], const core::Float4& color, bool overlay);

        core::Array<DebugVertex> m_lines;
        core::Array<DebugVertex> m_overlayLines;
        core::Array<DebugVertex> m_triangles;
        core::Array<DebugVertex> m_overlayTriangles;
        core::Array<DebugScreenItem> m_screenItems;
        core::Array<DebugLabel> m_labels;
        core::Array<u8> m_text;
        core::Float4x4 m_gridMatrix = core::Float4x4::Identity();
        bool m_gridEnabled = false;
        DebugScriptShare m_scriptShare;
    };
} // namespace render
