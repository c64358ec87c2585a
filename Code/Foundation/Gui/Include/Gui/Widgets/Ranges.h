#pragma once
// The range widgets: sliders, progress bars and scroll bars. Value, limits, step, page and the
// "input" / "change" events come from RangeWidget; each adds its geometry, drawing and input.

#include "Core/Function.h"
#include "Gui/Node.h"

namespace gui
{
    // A value picked by dragging a round thumb along a track, by keys or by the wheel. Dragging
    // raises "input" as it goes and one "change" on release; Escape during a drag puts the value
    // back silently.
    class Slider : public RangeWidget
    {
        CORE_REFLECTED_OBJECT(Slider, "rtti::gui")
        Slider();
        f32 GetRangeValue() const override { return static_cast<f32>(m_range.value); }

        // "vertical" exactly selects vertical; any other text horizontal.
        core::StringView GetOrientation() const;
        void SetOrientation(core::StringView text);
        bool IsVertical() const { return m_orientation == 1; }
        void SetVertical(bool vertical);
        i32 GetTicks() const { return m_ticks; }
        // Below 0 becomes 0; fewer than 2 draws none.
        void SetTicks(i32 count);
        bool IsWheelEnabled() const { return m_wheelEnabled; }
        void SetWheelEnabled(bool enabled) { m_wheelEnabled = enabled; }
        bool IsDragging() const { return m_dragging; }
        // Called after Escape ended a drag.
        void SetOnDragCancel(core::Function<void()> fn) { m_onDragCancel = static_cast<core::Function<void()>&&>(fn); }
        void SetTrackColor(const core::Color& color);
        void SetFillColor(const core::Color& color);
        void SetThumbColor(const core::Color& color);
        void SetFocusColor(const core::Color& color);
        // Half the smaller of the cross size and the thumb part's explicit size.
        f32 GetThumbRadius(const Rect& content);
        // Where the thumb centre sits along the axis in local coordinates.
        f32 GetThumbPosition();

        Float2 MeasureContent(Float2 available) override;
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        bool HitsScrollbar(Float2) override { return true; }
        void OnMouseMove(GuiEvent* event) override;
        void OnMouseDown(GuiEvent* event) override;
        void OnMouseUp(GuiEvent* event) override;
        void OnWheel(GuiEvent* event) override;
        void OnKeyDown(GuiEvent* event) override;
        void OnPointerCancel(GuiEvent* event) override;
        void ListParts(core::Array<core::StringView>* out) override;

    private:
        struct Travel
        {
            f32 start = 0.0f, end = 0.0f, position = 0.0f, radius = 0.0f, thickness = 4.0f;
        };
        Travel ComputeTravel(const Rect& c);
        void MoveToPointer(GuiEvent* event);
        void EndDrag();

        u8 m_orientation = 0; // 0 horizontal, 1 vertical
        i32 m_ticks = 0;
        bool m_dragging = false;
        f64 m_valueAtPress = 0.0;
        bool m_wheelEnabled = true;
        core::Function<void()> m_onDragCancel;
        core::Color m_trackColor{0.28f, 0.3f, 0.35f, 1.0f};
        core::Color m_fillColor{0.31f, 0.63f, 0.85f, 1.0f};
        core::Color m_thumbColor{0.86f, 0.89f, 0.93f, 1.0f};
        core::Color m_focusColor{0.31f, 0.61f, 1.0f, 1.0f};
    };

    // A bar showing how far the value lies in its range, or, indeterminate, a segment sweeping
    // across the track once every 1.4 s. It takes no input.
    class ProgressBar : public RangeWidget
    {
        CORE_REFLECTED_OBJECT(ProgressBar, "rtti::gui")
        ProgressBar();
        f32 GetRangeValue() const override { return static_cast<f32>(m_range.value); }

        bool IsIndeterminate() const { return m_indeterminate; }
        // A change restarts the sweep from phase 0 at the next draw.
        void SetIndeterminate(bool indeterminate);
        // The sweep position, 0 to 1.
        f32 GetPhase() const { return m_phase; }
        bool IsAnimating() const { return m_animating; }
        void SetTrackColor(const core::Color& color);
        void SetFillColor(const core::Color& color);

        Float2 MeasureContent(Float2) override { return {160.0f, 10.0f}; }
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        void ListParts(core::Array<core::StringView>* out) override;

    private:
        // Starts the sweep's tick action once, when the bar is in a tree with an action runner.
        void StartSweep();

        bool m_indeterminate = false;
        bool m_animating = false;
        f32 m_phase = 0.0f;
        core::Color m_trackColor{0.24f, 0.26f, 0.3f, 1.0f};
        core::Color m_fillColor{0.31f, 0.63f, 0.85f, 1.0f};
    };

    // A track with a draggable thumb whose length shows the page of the range; a press on the
    // track moves one page towards the pointer. Scrolls nothing by itself.
    class ScrollBar : public RangeWidget
    {
        CORE_REFLECTED_OBJECT(ScrollBar, "rtti::gui")
        ScrollBar();
        f32 GetRangeValue() const override { return static_cast<f32>(m_range.value); }

        // The trimmed text "vertical" selects vertical; any other text horizontal.
        core::StringView GetOrientation() const;
        void SetOrientation(core::StringView text);
        bool IsVertical() const { return m_orientation == 1; }
        void SetVertical(bool vertical);
        bool IsDragging() const { return m_dragging; }
        void SetTrackColor(const core::Color& color);
        void SetThumbColor(const core::Color& color);
        // The thumb in local coordinates.
        Rect GetThumbRect();

        Float2 MeasureContent(Float2 available) override;
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        bool HitsScrollbar(Float2) override { return true; }
        void OnMouseMove(GuiEvent* event) override;
        void OnMouseDown(GuiEvent* event) override;
        void OnMouseUp(GuiEvent* event) override;
        void OnPointerCancel(GuiEvent* event) override;
        void ListParts(core::Array<core::StringView>* out) override;

    private:
        struct Thumb
        {
            f32 offset = 0.0f, length = 0.0f, free = 0.0f;
        };
        Thumb ComputeThumb(const Rect& c) const;
        f32 PointerAlong(GuiEvent* event);
        void EndDrag();

        u8 m_orientation = 1; // 1 vertical, 0 horizontal
        bool m_dragging = false;
        f32 m_grabOffset = 0.0f;
        core::Color m_trackColor{0.18f, 0.19f, 0.23f, 1.0f};
        core::Color m_thumbColor{0.42f, 0.45f, 0.52f, 1.0f};
    };
} // namespace gui
