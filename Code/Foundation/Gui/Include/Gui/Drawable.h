#pragma once
// Drawables: small reference-counted objects that paint themselves into a rectangle through a
// draw context (image widgets hold them). ImageDrawable paints one image with a tint.

#include "Core/Math/Color.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/RefCounted.h"
#include "Gui/GuiTypes.h"

namespace assets
{
    class ImageBuffer;
}

namespace vg
{
    class VectorPicture;
}

namespace gui
{
    class DrawContext;

    // A drawable's own size, when it has one.
    struct IntrinsicSize
    {
        bool hasSize = false;
        f32 width = 0.0f;
        f32 height = 0.0f;
    };

    class Drawable : public core::Object
    {
        CORE_REFLECTED_OBJECT(Drawable, "rtti::gui")

        virtual void Draw(DrawContext& dc, const Rect& rect) = 0;
        // The default ignores the tint.
        virtual void DrawTinted(DrawContext& dc, const Rect& rect, const core::Color& tint);
        // The default has no size.
        virtual IntrinsicSize GetIntrinsicSize() const { return IntrinsicSize{}; }

        core::Color color{1.0f, 1.0f, 1.0f, 1.0f};
    };

    class ImageDrawable final : public Drawable
    {
        CORE_REFLECTED_OBJECT(ImageDrawable, "rtti::gui")

        ImageDrawable() = default;
        // The image is not owned (null: nothing is drawn).
        ImageDrawable(const assets::ImageBuffer* image, const core::Color& tint) : m_image(image), m_tint(tint) {}

        void Draw(DrawContext& dc, const Rect& rect) override;
        // The image's tint multiplied component-wise by the given one.
        void DrawTinted(DrawContext& dc, const Rect& rect, const core::Color& tint) override;
        IntrinsicSize GetIntrinsicSize() const override;

    private:
        const assets::ImageBuffer* m_image = nullptr;
        core::Color m_tint{1.0f, 1.0f, 1.0f, 1.0f};
    };

    // A parsed vector picture drawn scaled into a rectangle: as a bitmap of its device size when
    // that is at most 128 pixels a side (the draw context caches those), else as vectors.
    class SvgDrawable final : public Drawable
    {
        CORE_REFLECTED_OBJECT(SvgDrawable, "rtti::gui")

        SvgDrawable() = default;
        explicit SvgDrawable(core::Ref<vg::VectorPicture> picture);
        ~SvgDrawable() override;
        // Null when the text does not parse.
        static core::Ref<SvgDrawable> FromSvgText(core::Allocator* allocator, core::StringView text);

        void Draw(DrawContext& dc, const Rect& rect) override;
        void DrawTinted(DrawContext& dc, const Rect& rect, const core::Color& tint) override;
        IntrinsicSize GetIntrinsicSize() const override;
        vg::VectorPicture* GetPicture() const { return m_picture.Get(); }

        // The device size of rect at scale when it is 1..128 pixels on both sides; the sides are
        // compared as floats first, so a huge or non-finite scale never becomes an integer.
        static bool BitmapSize(f32 scale, const Rect& rect, u32* width, u32* height);

    private:
        core::Ref<vg::VectorPicture> m_picture;
    };
} // namespace gui
