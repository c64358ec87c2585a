#pragma once
// The container and decoration widgets: panels, scroll views, images, separators, spacers,
// expanders and splitters. Skeletons: each has its base, its style tag and its
// reflected record; their behaviour is filled in by the widget code.

#include "Gui/Drawable.h"
#include "Gui/Node.h"

namespace gui
{
    // A plain container.
    class Panel : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Panel, "rtti::gui")
        Panel();
    };

    // A container that scrolls its content.
    class ScrollView : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ScrollView, "rtti::gui")
        ScrollView();
    };

    // An image.
    class Image : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Image, "rtti::gui")
        Image();
        ~Image() override;

        // Where a picture sits on one axis: a fraction of the free space plus pixels.
        struct Placement
        {
            f32 fraction = 0.5f;
            f32 offset = 0.0f;
        };

        // A new source is looked up at the next measure, layout or draw; a source the image
        // source could not resolve is not asked again until the source changes.
        void SetSrc(core::StringView src);
        core::StringView GetSrc() const { return m_src.View(); }
        // Shows the drawable (null: nothing) and forgets the source.
        void SetDrawable(core::Ref<Drawable> drawable);
        Drawable* GetDrawable() { return m_drawable.Get(); }
        // "fill", "contain", "cover", "none", "scale-down"; anything else fills.
        void SetObjectFit(core::StringView keyword);
        core::WideString GetObjectFit() const;
        // Keywords (left, right, top, bottom, center), percentages and pixels, x first.
        void SetObjectPosition(core::StringView text);
        // Each axis as "{}px" when it has an offset, else "{}%".
        core::WideString GetObjectPosition() const;
        Placement GetObjectPositionX() const { return m_positionX; }
        Placement GetObjectPositionY() const { return m_positionY; }
        void SetImageColor(const core::Color& color);
        core::Color GetImageColor() const { return m_imageColor; }
        IntrinsicSize GetIntrinsicSize();
        // Where the picture lands inside the content box under the fit and position.
        Rect GetImageRect();
        // Times the image source was asked for a drawable (a cost bound for tests).
        u32 GetLoadAttempts() const { return m_loadAttempts; }

        Float2 MeasureContent(Float2 available) override;
        void Layout() override;
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;

    private:
        void Resolve();
        core::Ref<Drawable> CreateDrawable(ImageSourceCache* images);

        core::Ref<Drawable> m_drawable;
        core::WideString m_src;
        bool m_resolved = true;
        // The source was tried with an image source and gave nothing.
        bool m_failed = false;
        u8 m_objectFit = 0;
        Placement m_positionX;
        Placement m_positionY;
        core::Color m_imageColor{1.0f, 1.0f, 1.0f, 1.0f};
        u32 m_loadAttempts = 0;
    };

    // A dividing line.
    class Separator : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Separator, "rtti::gui")
        Separator();
    };

    // Empty space.
    class Spacer : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Spacer, "rtti::gui")
        Spacer();
    };

    // A header that shows or hides its content.
    class Expander : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Expander, "rtti::gui")
        Expander();
    };

    // Panes with draggable handles between them.
    class Splitter : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Splitter, "rtti::gui")
        Splitter();
    };

    // The handle between two panes of a splitter.
    class SplitterHandle : public UIWidget
    {
        CORE_REFLECTED_OBJECT(SplitterHandle, "rtti::gui")
    };
} // namespace gui
