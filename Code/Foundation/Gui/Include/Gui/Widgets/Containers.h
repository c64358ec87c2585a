#pragma once
// The container and decoration widgets: panels, scroll views, images, separators, spacers,
// expanders and splitters.

#include "Core/Containers/Array.h"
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
        // The drawable of a source text through an image source: an SVG drawable for SVG data
        // URLs and ".svg" paths, else an image drawable; null when the source gives nothing.
        static core::Ref<Drawable> CreateDrawable(ImageSourceCache* images, core::StringView src);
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

    class SplitterHandle;

    // A splitter's weights text: tokens cut at spaces and commas (empty ones skipped), trimmed of
    // tabs and line breaks; a token that does not parse or is no finite float counts as 1.
    core::Array<f32> ParseSplitterWeights(core::StringView text);

    // Panes side by side (or stacked) with a draggable handle between every two. The splitter
    // makes, orders and drops the handles itself; the other children are the panes, which share
    // the space after the handles by weight, each kept at least at its minimum size.
    class Splitter : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Splitter, "rtti::gui")
        Splitter();
        ~Splitter() override;

        // A pane (not owned: the splitter holds it as a child) and its share weight.
        struct PaneRecord
        {
            Node* pane = nullptr;
            f32 weight = 1.0f;
        };

        bool IsVertical() const { return m_axis == 1; }
        // "vertical" or "horizontal".
        core::StringView GetAxis() const;
        // Exactly "vertical" stacks the panes; any other text puts them side by side.
        void SetAxis(core::StringView text);
        void SetVertical(bool vertical);
        // The configured weights, each with "{}", joined by single spaces; records a dependency.
        core::WideString GetWeights() const;
        // Tokens cut at spaces and commas; one that does not parse (or is not a finite float)
        // counts as 1.
        void SetWeights(core::StringView text);
        // Replaces the configured weights, applies them and notifies the readers of the list.
        void SetWeightList(core::Span<const f32> weights);
        // Called after a handle move changed the panes' weights.
        void SetOnChange(core::Function<void()> fn) { m_onChange = static_cast<core::Function<void()>&&>(fn); }
        // Every pane takes its configured weight when above 0, else 1.
        void ApplyWeights();
        // Moves handle `index` so that it starts at `position` along the main axis, measured from
        // the content box's start (left or top); right-to-left mirroring happens inside. A
        // position that is not a number moves nothing.
        void MoveHandle(u64 index, f32 position);
        // The percentage of the panes' laid-out size before the handle; 0 without sizes.
        f64 GetPaneFraction(const SplitterHandle* handle) const;
        // Moves the handle so that the percentage (clamped to 0..100) lies before it.
        void SetPaneFraction(const SplitterHandle* handle, f64 percent);

        u64 GetPaneCount() const { return m_panes.Size(); }
        Node* GetPane(u64 index) const { return index < m_panes.Size() ? m_panes[index].pane : nullptr; }
        f32 GetPaneWeight(u64 index) const { return index < m_panes.Size() ? m_panes[index].weight : 0.0f; }
        // The pane's main-axis size from the last layout (0 before one).
        f32 GetPaneSize(u64 index) const { return index < m_paneSizes.Size() ? m_paneSizes[index] : 0.0f; }
        u64 GetHandleCount() const { return m_handles.Size(); }
        SplitterHandle* GetHandle(u64 index) const { return index < m_handles.Size() ? m_handles[index].Get() : nullptr; }
        // The handle's index, or the handle count when it is not one of this splitter's.
        u64 IndexOfHandle(const SplitterHandle* handle) const;

        Float2 MeasureContent(Float2 available) override;
        void Layout() override;
        void OnChildrenChanged() override;

    private:
        void StyleHandle(SplitterHandle* handle);
        void SyncPanes();
        f32 HandleStart(u64 index) const;

        u8 m_axis = 0;
        bool m_syncing = false;
        core::Array<PaneRecord> m_panes;
        core::Array<core::Ref<SplitterHandle>> m_handles;
        core::Array<f32> m_configuredWeights;
        core::Array<f32> m_paneSizes;
        core::Array<f32> m_minSizes;
        core::Array<f32> m_handleExtents;
        mutable Observable m_weightsObservable;
        core::Function<void()> m_onChange;
    };

    // The handle between two panes of a splitter: dragged, moved by keys, reset by a double
    // click; its value is the share of the panes before it, in percent.
    class SplitterHandle : public UIWidget
    {
        CORE_REFLECTED_OBJECT(SplitterHandle, "rtti::gui")
        SplitterHandle();
        ~SplitterHandle() override;

        f32 GetThickness() const { return m_thickness; }
        // Not above 0 (NaN too) stores 0.
        void SetThickness(f32 thickness);
        bool IsDragging() const { return m_dragging; }
        // The parent splitter, or null.
        Splitter* GetSplitter() const;
        f64 GetValue() const;
        void SetValue(f64 percent);

        Float2 MeasureContent(Float2 available) override;
        bool HitsScrollbar(Float2) override { return true; }
        void OnMouseMove(GuiEvent* event) override;
        void OnMouseDown(GuiEvent* event) override;
        void OnMouseUp(GuiEvent* event) override;
        void OnKeyDown(GuiEvent* event) override;
        void OnPointerCancel(GuiEvent* event) override;

    private:
        f32 m_thickness = 6.0f;
        f32 m_grabOffset = 0.0f;
        bool m_dragging = false;
    };
} // namespace gui
