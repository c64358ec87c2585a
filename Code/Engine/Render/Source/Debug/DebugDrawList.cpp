#include "Render/Debug/DebugDrawList.h"

namespace render
{
    namespace
    {
        u32 PackChannel(f32 value)
        {
            f32 clamped = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
            return static_cast<u32>(clamped * 255.0f + 0.5f);
        }
    } // namespace

    u32 PackColor(const core::Float4& color)
    {
        return PackChannel(color.x) | (PackChannel(color.y) << 8) | (PackChannel(color.z) << 16) | (PackChannel(color.w) << 24);
    }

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
    }

    bool DebugDrawList::HasContent() const
    {
        return !m_lines.IsEmpty() || !m_overlayLines.IsEmpty() || !m_triangles.IsEmpty() || !m_overlayTriangles.IsEmpty() ||
               !m_screenItems.IsEmpty() || !m_labels.IsEmpty() || m_gridEnabled;
    }

    void DebugDrawList::Line(core::Float3 from, core::Float3 to, const core::Float4& color, bool overlay)
    {
        core::Array<DebugVertex>& list = overlay ? m_overlayLines : m_lines;
        u32 packed = PackColor(color);
        list.PushBack(DebugVertex{from, packed});
        list.PushBack(DebugVertex{to, packed});
    }

    void DebugDrawList::Triangle(core::Float3 p0, core::Float3 p1, core::Float3 p2, const core::Float4& color, bool overlay)
    {
        core::Array<DebugVertex>& list = overlay ? m_overlayTriangles : m_triangles;
        u32 packed = PackColor(color);
        list.PushBack(DebugVertex{p0, packed});
        list.PushBack(DebugVertex{p1, packed});
        list.PushBack(DebugVertex{p2, packed});
    }

    void DebugDrawList::SetGrid(const core::Float4x4& matrix)
    {
        m_gridMatrix = matrix;
        m_gridEnabled = true;
    }

    u32 DebugDrawList::AppendText(core::StringView text)
    {
        u32 offset = static_cast<u32>(m_text.Size());
        for (usize i = 0; i < text.Size(); ++i)
            m_text.PushBack(static_cast<u8>(text.Data()[i]));
        return offset;
    }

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
} // namespace render
