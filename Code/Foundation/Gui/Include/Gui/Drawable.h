#pragma once
// Drawables: small reference-counted objects that paint themselves into a rectangle through a
// draw context (image widgets hold them). ImageDrawable paints one image with a tint.

#include "Core/Math/Color.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Gui/GuiTypes.h"

namespace assets
{
    class ImageBuffer;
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
} // namespace gui
