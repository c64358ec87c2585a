/*
 * Drawables paint themselves into a rect, and the image kind stretches its whole bitmap over it.
 * The base tinted draw falls back on the plain one, while the image's plain draw is a tinted one
 * in white.
 */
#include "Gui/Drawable.h"

#include "Assets/ImageBuffer.h"
#include "Gui/DrawContext.h"
#include "VectorGraphics/VGContext.h"

namespace gui
{
    void Drawable::DescribeType(core::TypeBuilder<Drawable>& type) { type.Base<core::Object>(); }
    void ImageDrawable::DescribeType(core::TypeBuilder<ImageDrawable>& type) { type.Base<Drawable>(); }

    // The tint is dropped here. A subclass whose Draw calls DrawTinted must override this too, or
    // the two call each other without end.
    void Drawable::DrawTinted(DrawContext& dc, const Rect& rect, const core::Color&) { Draw(dc, rect); }

    void ImageDrawable::Draw(DrawContext& dc, const Rect& rect) { DrawTinted(dc, rect, core::Color(1, 1, 1, 1)); }

    void ImageDrawable::DrawTinted(DrawContext& dc, const Rect& rect, const core::Color& tint)
    {
        if (m_image == nullptr)
            return;
        const Rect source(0.0f, 0.0f, static_cast<f32>(m_image->Width()), static_cast<f32>(m_image->Height()));
        // Tints multiply channel by channel, alpha included: two alphas of 0.5 give 0.25.
        const core::Color color(m_tint.r * tint.r, m_tint.g * tint.g, m_tint.b * tint.b, m_tint.a * tint.a);
        dc.Canvas()->DrawImageRect(m_image, rect, source, color);
    }

    IntrinsicSize ImageDrawable::GetIntrinsicSize() const
    {
        if (m_image == nullptr)
            return IntrinsicSize{};
        return IntrinsicSize{true, static_cast<f32>(m_image->Width()), static_cast<f32>(m_image->Height())};
    }
} // namespace gui
