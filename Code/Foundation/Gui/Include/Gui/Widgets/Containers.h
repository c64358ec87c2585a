#pragma once
// The container and decoration widgets: panels, scroll views, images, separators, spacers,
// expanders and splitters.

#include "Core/Function.h"
#include "Gui/Drawable.h"
#include "Gui/Node.h"
#include "Gui/Observable.h"

namespace gui
{
    // A plain container.
    class Panel : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Panel, "rtti::gui")
        Panel();
    };

    // A focusable container that scrolls its content on both axes when it outgrows the view.
    class ScrollView : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ScrollView, "rtti::gui")
        ScrollView();
    };

    // True when the node's parent lays out a row (or a reversed row); false without a parent.
    bool IsInRowParent(const Node* node);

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

    // A thin line across its parent's direction: vertical in a row, horizontal otherwise. A
    // background from a style sheet is the line; without one it paints its own colour.
    class Separator : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Separator, "rtti::gui")
        Separator();

        f32 GetThickness() const { return m_thickness; }
        // Negative values and NaN become 0.
        void SetThickness(f32 thickness);

        Float2 MeasureContent(Float2 available) override;
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;

    private:
        f32 m_thickness = 1.0f;
        core::Color m_color{0.5f, 0.54f, 0.6f, 0.35f};
    };

    // Space along the parent's direction: a fixed gap of its size, or, with size 0, a filler
    // that shares the parent's free space.
    class Spacer : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Spacer, "rtti::gui")
        Spacer();

        f32 GetSize() const { return m_size; }
        // Negative values and NaN become 0 (flexible).
        void SetSize(f32 size);

        Float2 MeasureContent(Float2 available) override;

    private:
        void ApplyFlex();

        f32 m_size = 0.0f;
    };

    class ExpanderHeader;

    // A header button over a body that opens and closes, optionally animating its height.
    // Expanders sharing a name in one tree form an accordion: opening one closes the others.
    class Expander : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Expander, "rtti::gui")
        Expander();
        ~Expander() override;

        // Records a dependency on the open state.
        bool GetOpen();
        // Unchanged: nothing. Else the toggle hook and "toggle"; opening runs the content builder
        // once and closes the open namesakes of the tree.
        void SetOpen(bool open);
        void Toggle();
        core::StringView GetTitle();
        void SetTitle(core::StringView title);
        core::StringView GetName() const { return m_name.View(); }
        void SetName(core::StringView name) { m_name = core::WideString(name); }
        bool GetAnimate() const { return m_animate; }
        void SetAnimate(bool animate) { m_animate = animate; }
        // Run once, with the content box, on the first opening.
        void SetContentBuilder(core::Function<void(UIWidget*)> fn) { m_contentBuilder = static_cast<core::Function<void(UIWidget*)>&&>(fn); }
        void SetOnToggle(core::Function<void(bool)> fn) { m_onToggle = static_cast<core::Function<void(bool)>&&>(fn); }
        ExpanderHeader* GetHeader() const { return m_header.Get(); }
        UIWidget* GetBody() const { return m_body.Get(); }
        UIWidget* GetContent() const { return m_content.Get(); }
        // 0 closed, 1 open; between while animating.
        f32 GetProgress() const { return m_progress; }
        bool IsAnimating() const { return m_animating; }

        Node* GetContentNode() override;
        u32 GetWidgetStateFlags(bool forSelectors) override;

    private:
        void StartAnimation();
        bool StepAnimation(i64 dt);

        core::Ref<ExpanderHeader> m_header;
        core::Ref<UIWidget> m_body;
        core::Ref<UIWidget> m_content;
        core::WideString m_name;
        bool m_open = false;
        Observable m_openObservable;
        bool m_animate = false;
        bool m_animating = false;
        f32 m_progress = 0.0f;
        core::Function<void(UIWidget*)> m_contentBuilder;
        core::Function<void(bool)> m_onToggle;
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
