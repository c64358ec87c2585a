/*
 * Wraps a vector canvas for node drawing: most calls forward straight to it, boxes go to
 * BoxPainter, and culling, matrix products and device bounds are worked out here. The current
 * transform, clips and layers live in the canvas, so each push or save needs its matching pop or
 * restore in reverse order. The canvas pointer is used without a null test, while the damage and
 * repaint lists are optional. Visibility tests depend on the canvas's state at the moment of the
 * call.
 */
#include "Gui/DrawContext.h"

#include "Gui/BoxPainter.h"
#include "Gui/Node.h"
#include "VectorGraphics/VGContext.h"

#include <cmath>
#include <cstring>

namespace gui
{
    namespace
    {
        // Shadows and outlines may stick out of a node's bounds by this much and still be drawn.
        constexpr f32 kCullMargin = 32.0f;

        // Grows all four sides, in the rect's own coordinates: x 10 and width 100 become x -22 and
        // width 164. The size gains twice the margin because the origin moves back by one.
        Rect Grown(const Rect& r) { return Rect(r.x - kCullMargin, r.y - kCullMargin, r.width + 2.0f * kCullMargin, r.height + 2.0f * kCullMargin); }
    } // namespace

    // Points are row vectors here, so the translation sits in elements 12 and 13 and the matrix
    // applied first stands on the left of a product. TransformPoint reads the same six elements.
    core::Float4x4 TransformMatrix(const Transform2D& t)
    {
        core::Float4x4 m = core::Float4x4::Identity();
        m.m[0] = t.a;
        m.m[1] = t.b;
        m.m[4] = t.c;
        m.m[5] = t.d;
        m.m[12] = t.tx;
        m.m[13] = t.ty;
        return m;
    }

    // Handles 2D affine matrices only: z is taken as 0 and there is no division by w.
    Float2 TransformPoint(const core::Float4x4& m, Float2 p)
    {
        return Float2(p.x * m.m[0] + p.y * m.m[4] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + m.m[13]);
    }

    DrawContext::DrawContext(vg::VGContext* canvas, f32 creatorValue) : m_canvas(canvas), m_creatorValue(creatorValue) {}

    DrawContext::~DrawContext() = default;

    void DrawContext::Save() { m_canvas->Save(); }
    void DrawContext::Restore() { m_canvas->Restore(); }

    void DrawContext::Transform(const Transform2D& t)
    {
        // TransformMatrix(t) x the canvas's transform, each element summed as Float4x4::Mul sums it
        // (the k = 0 product, then the k = 1, 2 and 3 products added in turn, zeros and ones
        // included), four columns at once: every node's walk makes one.
        using Row = f32 __attribute__((vector_size(16)));
        const core::Float4x4 b = m_canvas->GetTransform();
        Row rows[4];
        // The copy relies on m being sixteen packed floats; memcpy also avoids any alignment or
        // aliasing demand on the matrix.
        std::memcpy(rows, b.m, sizeof(rows));
        const f32 a[16] = {t.a, t.b, 0.0f, 0.0f, t.c, t.d, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, t.tx, t.ty, 0.0f, 1.0f};
        core::Float4x4 product;
        for (int i = 0; i < 4; ++i)
        {
            // Row i of the product is the sum of the canvas's rows weighted by row i of t. With t
            // moving by 10 in x on a canvas scaled by 2, the last row gets 10 times row 0 plus row
            // 3, a device move of 20.
            Row sum = a[i * 4] * rows[0];
            sum += a[i * 4 + 1] * rows[1];
            sum += a[i * 4 + 2] * rows[2];
            sum += a[i * 4 + 3] * rows[3];
            std::memcpy(product.m + i * 4, &sum, sizeof(sum));
        }
        // This replaces the canvas's transform, so a caller that needs the old one back must
        // bracket the call with Save and Restore.
        m_canvas->SetTransform(product);
    }

    // The square root of the determinant's size gives one mean factor: scales of 2 and 8 give 4.
    // Rotation leaves it unchanged, and fabs lets a mirrored transform through without a NaN.
    f32 DrawContext::Scale()
    {
        const core::Float4x4 m = m_canvas->GetTransform();
        return std::sqrt(std::fabs(m.m[0] * m.m[5] - m.m[1] * m.m[4]));
    }

    bool DrawContext::IsVisible(const Rect& r)
    {
        if (!m_culling)
            return true;
        return m_canvas->IsRectVisible(Grown(r));
    }

    // Grows the clip rather than the node's rect, by the margin IsVisible uses. On false, out is
    // left untouched and holds no bounds to cull against.
    bool DrawContext::VisibleRect(Rect* out)
    {
        if (!m_culling)
            return false;
        Rect local;
        if (!m_canvas->ClipBoundsLocal(local))
            return false;
        *out = Grown(local);
        return true;
    }

    // All four corners are needed, since a rotation can make any of them the extreme one. A
    // quarter turn mapping (x, y) to (-y, x) takes the rect 0, 0, 10, 20 to -20, 0, 20, 10.
    Rect DrawContext::DeviceBounds(const Rect& r)
    {
        // fmin and fmax (a NaN yields the other operand) without a library call per corner.
        auto least = [](f32 a, f32 b) { return a < b || b != b ? a : b; };
        auto most = [](f32 a, f32 b) { return a > b || b != b ? a : b; };
        const core::Float4x4 m = m_canvas->GetTransform();
        const Float2 corners[4] = {{r.x, r.y}, {r.x + r.width, r.y}, {r.x, r.y + r.height}, {r.x + r.width, r.y + r.height}};
        Float2 p = TransformPoint(m, corners[0]);
        f32 x0 = p.x, y0 = p.y, x1 = p.x, y1 = p.y;
        for (u32 i = 1; i < 4; ++i)
        {
            p = TransformPoint(m, corners[i]);
            x0 = least(x0, p.x);
            y0 = least(y0, p.y);
            x1 = most(x1, p.x);
            y1 = most(y1, p.y);
        }
        return Rect(x0, y0, x1 - x0, y1 - y0);
    }

    // The rect is stored as given, with no transform applied, so the caller must already have it
    // in the space the list's reader expects. Without a list the call does nothing.
    void DrawContext::AddDamageRect(const Rect& r)
    {
        if (m_damage != nullptr)
            m_damage->PushBack(r);
    }

    void DrawContext::AddRepaintRect(const Rect& r)
    {
        if (m_repaint != nullptr)
            m_repaint->PushBack(r);
    }

    void DrawContext::PushClip(const Rect& r) { m_canvas->PushClip(r); }
    void DrawContext::PopClip() { m_canvas->PopClip(); }
    void DrawContext::PushOpacity(f32 alpha) { m_canvas->PushOpacity(alpha); }
    void DrawContext::PopOpacity() { m_canvas->PopOpacity(); }

    void DrawContext::PushClipPath(const Rect& r, const f32 radii[4])
    {
        vg::VGPath path;
        vg::AddRoundedRect(path, r, radii);
        m_canvas->PushClipPath(path.Finish());
    }

    void DrawContext::PopClipPath() { m_canvas->PopClipPath(); }

    void DrawContext::PushLayer(f32 opacity, u8 effect, f32 blurRadius, f32 factorA, f32 factorB)
    {
        m_canvas->PushLayer(opacity, effect, blurRadius, factorA, factorB);
    }

    void DrawContext::PopLayer() { m_canvas->PopLayer(); }

    u32 DrawContext::VertexCount() { return static_cast<u32>(m_canvas->RecordCount()); }
    u32 DrawContext::CommandCount() { return static_cast<u32>(m_canvas->batches.Size()); }

    bool DrawContext::NeedsLayer(const BoxStyle& box) { return box.NeedsLayer(); }

    void DrawContext::DrawOuterEffect(const BoxStyle& box, const Rect& r) { BoxPainter::DrawOuterShadows(box, *this, r); }

    void DrawContext::ApplyBackdrop(const BoxStyle& box, const Rect& r) { BoxPainter::DrawBackdrop(box, *this, r); }

    void DrawContext::DrawBox(const BoxStyle& box, const Rect& r, bool withOuterEffect)
    {
        BoxPainter::Draw(box, *this, r, false, withOuterEffect);
    }

    void DrawContext::FillRect(const Rect& r, const core::Color& color) { m_canvas->FillRect(r, color); }

    void DrawContext::StrokeRect(const Rect& r, const core::Color& color, f32 width) { m_canvas->StrokeRect(r, color, width); }

    void DrawContext::DrawLine(Float2 from, Float2 to, const core::Color& color, f32 width)
    {
        m_canvas->DrawLine(from, to, color, width);
    }
} // namespace gui
