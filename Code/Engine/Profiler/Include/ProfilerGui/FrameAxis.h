#pragma once
// The window of frame numbers that frame-axis views share, and the abstract view that plots one
// value per frame along it: name column, plot columns, frame choice by click and drag, pan, zoom
// and the per-frame tooltip.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/RefCounted.h"
#include "ProfilerGui/ProfilerWidget.h"

namespace profiler
{
    // Told after a FrameAxis window changed.
    class FrameAxisListener
    {
    public:
        virtual ~FrameAxisListener() = default;
        virtual void OnAxisChanged() = 0;
    };

    // One plot column: the frames it covers and its place relative to the plot's left edge.
    struct FrameColumn
    {
        u64 firstFrame = 0;
        u64 lastFrame = 0;
        f32 x = 0.0f;
        f32 width = 0.0f;
    };

    // The shared window of fractional frame numbers; listeners are not owned.
    class FrameAxis : public core::RefCounted
    {
    public:
        // The allocator holds the listener list.
        explicit FrameAxis(core::Allocator* allocator);
        ~FrameAxis() override = default;

        // Clamps the window into the held range (span at least 1) and tells the listeners.
        void SetView(f64 first, f64 span);
        // Follows the held range again and shows frames a to b.
        void ShowFrames(u64 a, u64 b);
        // Moves the window by frames; ends following the held range.
        void ScrollBy(f64 delta);
        // Rescales around the anchor frame (factor above 1 zooms in), 8 frames at the least.
        void Zoom(f64 anchor, f64 factor);
        // Takes the source's held range over (null: none) and, while following, shows all of it.
        void SyncWithSource(const core::ProfileSource* source);
        // Plot x (from the plot's left edge) to frame number, and back.
        f64 XToFrame(f32 x, f32 width) const;
        f32 FrameToX(f64 frame, f32 width) const;

        f64 First() const { return m_first; }
        f64 Span() const { return m_span; }
        bool IsFitting() const { return m_fitAll; }
        bool HasRange() const { return m_hasRange; }

        // Appends a listener (no duplicate check); removes its first entry.
        void AddListener(FrameAxisListener* listener);
        void RemoveListener(FrameAxisListener* listener);
        usize ListenerCount() const { return m_listeners.Size(); }

    private:
        f64 m_first = 0.0;
        f64 m_span = 1.0;
        f64 m_rangeFirst = 0.0;
        f64 m_rangeLast = 0.0;
        bool m_hasRange = false;
        bool m_fitAll = true;
        core::Array<FrameAxisListener*> m_listeners;
    };

    // Base of the widgets that plot one value per frame over a shared FrameAxis.
    class FrameAxisView : public ProfilerWidget, public FrameAxisListener
    {
        CORE_REFLECTED_OBJECT(FrameAxisView, "rtti::profiler::gui")

    public:
        FrameAxisView();
        ~FrameAxisView() override;

        u8 GetCursor() override;
        core::StringView GetTooltip() override;
        void OnMouseLeave(gui::GuiEvent* event) override;
        void OnMouseMove(gui::GuiEvent* event) override;
        void OnMouseDown(gui::GuiEvent* event) override;
        void OnMouseUp(gui::GuiEvent* event) override;
        void OnWheel(gui::GuiEvent* event) override;
        void OnPointerCancel(gui::GuiEvent* event) override;
        void ListParts(core::Array<core::StringView>* out) override;

        // The tooltip text of one frame.
        virtual core::WideString FrameTooltip(u64 frame) = 0;

        void OnDataChanged() override;
        void OnAxisChanged() override;

        // Shows that axis (null: none); the view holds a reference and listens to it.
        void SetAxis(core::Ref<FrameAxis> axis);
        FrameAxis* Axis() const { return m_axis.Get(); }
        // The content box right of the 128-pixel name column, in local coordinates.
        gui::Rect PlotRect() const;
        // The held frame under a local x; false without an axis or held frames.
        bool FrameAtX(f32 x, u64& frame) const;
        // The columns the plot shows now, left to right.
        void VisibleColumns(core::Array<FrameColumn>& out) const;
        // Chooses that frame range in the model, then runs onSelect.
        void SelectFrames(u64 first, u64 last);
        // Recomputes the hover tooltip.
        void UpdateHoverText();

        // Runs after each frame choice made with the pointer.
        core::Function<void()> onSelect;

    protected:
        core::Ref<FrameAxis> m_axis;
        bool m_dragging = false;
        u64 m_dragAnchorFrame = 0;
        f32 m_dragAnchorX = 0.0f;
        bool m_panning = false;
        f32 m_panAnchorX = 0.0f;
        f64 m_panAnchorFirst = 0.0;
        bool m_hovering = false;
        f32 m_hoverX = 0.0f;
        core::WideString m_hoverText;
    };
} // namespace profiler
