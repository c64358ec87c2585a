#include "Gui/Drawable.h"

#include "Assets/ImageBuffer.h"
#include "Gui/DrawContext.h"
#include "VectorGraphics/Svg.h"
#include "VectorGraphics/VGContext.h"

#include <cmath>

namespace gui
{
    void Drawable::DescribeType(core::TypeBuilder<Drawable>& type) { type.Base<core::Object>(); }
    void ImageDrawable::DescribeType(core::TypeBuilder<ImageDrawable>& type) { type.Base<Drawable>(); }
    void SvgDrawable::DescribeType(core::TypeBuilder<SvgDrawable>& type) { type.Base<Drawable>(); }

    void Drawable::DrawTinted(DrawContext& dc, const Rect& rect, const core::Color&) { Draw(dc, rect); }

    void ImageDrawable::Draw(DrawContext& dc, const Rect& rect) { DrawTinted(dc, rect, core::Color(1, 1, 1, 1)); }

    void ImageDrawable::DrawTinted(DrawContext& dc, const Rect& rect, const core::Color& tint)
    {
        if (m_image == nullptr)
            return;
        const Rect source(0.0f, 0.0f, static_cast<f32>(m_image->Width()), static_cast<f32>(m_image->Height()));
        const core::Color color(m_tint.r * tint.r, m_tint.g * tint.g, m_tint.b * tint.b, m_tint.a * tint.a);
        dc.Canvas()->DrawImageRect(m_image, rect, source, color);
    }

    IntrinsicSize ImageDrawable::GetIntrinsicSize() const
    {
        if (m_image == nullptr)
            return IntrinsicSize{};
        return IntrinsicSize{true, static_cast<f32>(m_image->Width()), static_cast<f32>(m_image->Height())};
    }

    SvgDrawable::SvgDrawable(core::Ref<vg::VectorPicture> picture) : m_picture(static_cast<core::Ref<vg::VectorPicture>&&>(picture)) {}

    SvgDrawable::~SvgDrawable() = default;

    core::Ref<SvgDrawable> SvgDrawable::FromSvgText(core::Allocator* allocator, core::StringView text)
    {
        core::Allocator* from = allocator != nullptr ? allocator : core::DefaultAllocator();
        core::Result<core::Ref<vg::VectorPicture>> parsed = vg::ParseSvg(text, from);
        if (!parsed.HasValue() || !parsed.Value())
            return core::Ref<SvgDrawable>();
        return core::MakeRef<SvgDrawable>(from, parsed.Value());
    }

    void SvgDrawable::Draw(DrawContext& dc, const Rect& rect) { DrawTinted(dc, rect, core::Color(1, 1, 1, 1)); }

    bool SvgDrawable::BitmapSize(f32 scale, const Rect& rect, u32* width, u32* height)
    {
        const f32 w = std::round(scale * rect.width);
        const f32 h = std::round(scale * rect.height);
        // Written so that NaN fails both tests.
        if (!(w >= 1.0f && w <= 128.0f && h >= 1.0f && h <= 128.0f))
            return false;
        *width = static_cast<u32>(w);
        *height = static_cast<u32>(h);
        return true;
    }

    void SvgDrawable::DrawTinted(DrawContext& dc, const Rect& rect, const core::Color& tint)
    {
        if (!m_picture || !(rect.width > 0.0f) || !(rect.height > 0.0f) || dc.Canvas() == nullptr)
            return;
        const bool untinted = tint.r >= 1.0f && tint.g >= 1.0f && tint.b >= 1.0f && tint.a >= 1.0f;
        // The vector context bakes small pictures into its picture cache at their device size and
        // tessellates larger ones; the tint is a fill override.
        dc.Canvas()->DrawPicture(*m_picture, rect, untinted ? nullptr : &tint);
    }

    IntrinsicSize SvgDrawable::GetIntrinsicSize() const
    {
        if (!m_picture || !(m_picture->width > 0.0f) || !(m_picture->height > 0.0f))
            return IntrinsicSize{};
        return IntrinsicSize{true, m_picture->width, m_picture->height};
    }
} // namespace gui
