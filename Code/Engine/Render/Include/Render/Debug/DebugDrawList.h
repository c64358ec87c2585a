#pragma once
// DebugDrawList: an immediate-mode recorder of debug geometry for one frame (lines, triangles,
// screen items, world labels and a reference grid). It only holds data; the debug renderer draws
// it and the render subsystem clears it after every composed frame, keeping the capacity.

#include "Core/Containers/Array.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Vector.h"
#include "Core/Text/String.h"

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

    class DebugDrawList
    {
    public:
        DebugDrawList() = default;

        // Empties every primitive list and the text bytes and disables the grid (capacity kept).
        void Clear();
        // Any primitive, screen item or label, or the grid; text bytes alone do not count.
        bool HasContent() const;

        void Line(core::Float3 from, core::Float3 to, const core::Float4& color, bool overlay = false);
        void Triangle(core::Float3 p0, core::Float3 p1, core::Float3 p2, const core::Float4& color, bool overlay = false);
        // Stores the grid transform and enables the grid.
        void SetGrid(const core::Float4x4& matrix);
        // A screen text item; empty text adds nothing.
        void ScreenText(f32 x, f32 y, core::StringView text, const core::Float4& color, f32 scale);
        void ScreenRect(f32 x, f32 y, f32 width, f32 height, const core::Float4& color);
        // A world-space label; empty text adds nothing.
        void Text(core::Float3 position, core::StringView text, const core::Float4& color);

        const core::Array<DebugVertex>& Lines() const { return m_lines; }
        const core::Array<DebugVertex>& OverlayLines() const { return m_overlayLines; }
        const core::Array<DebugVertex>& Triangles() const { return m_triangles; }
        const core::Array<DebugVertex>& OverlayTriangles() const { return m_overlayTriangles; }
        const core::Array<DebugScreenItem>& ScreenItems() const { return m_screenItems; }
        const core::Array<DebugLabel>& Labels() const { return m_labels; }
        const core::Array<u8>& TextBytes() const { return m_text; }
        // The grid transform while the grid is enabled, else null.
        const core::Float4x4* GridMatrix() const { return m_gridEnabled ? &m_gridMatrix : nullptr; }

    private:
        u32 AppendText(core::StringView text);

        core::Array<DebugVertex> m_lines;
        core::Array<DebugVertex> m_overlayLines;
        core::Array<DebugVertex> m_triangles;
        core::Array<DebugVertex> m_overlayTriangles;
        core::Array<DebugScreenItem> m_screenItems;
        core::Array<DebugLabel> m_labels;
        core::Array<u8> m_text;
        core::Float4x4 m_gridMatrix = core::Float4x4::Identity();
        bool m_gridEnabled = false;
    };
} // namespace render
