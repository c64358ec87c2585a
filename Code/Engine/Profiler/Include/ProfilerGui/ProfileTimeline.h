#pragma once
// The profile timeline: the chosen frames on a time axis, one lane per CPU thread and one for the
// GPU, rows by nesting depth, spans too narrow to see merged into hatched runs; zoom, pan, fold,
// choose a scope and select a time range.

#include "ProfilerGui/ProfilerWidget.h"

namespace profiler
{
    // One lane: a thread (by id) or the GPU.
    struct TimelineLane
    {
        core::WideString name;
        u8 gpu = 0;
        // Thread id, 0xFFFFFFFF for the GPU lane.
        u32 thread = 0;
        // Deepest event depth seen plus 1, at least 1.
        u32 depthCount = 1;
        u8 folded = 0;
        f32 y = 0.0f;
        f32 height = 0.0f;
    };

    // One drawn span, or a run of merged narrow events (merged = their count, 2 or more).
    struct TimelineSpan
    {
        u32 lane = 0;
        u32 depth = 0;
        u32 scopeId = 0;
        u8 gpu = 0;
        u64 startTicks = 0;
        u64 endTicks = 0;
        u32 merged = 0;
        f32 x = 0.0f;
        f32 y = 0.0f;
        f32 width = 0.0f;
        f32 height = 0.0f;
    };

    // A frame boundary in view.
    struct FrameMarker
    {
        u64 frame = 0;
        f32 x0 = 0.0f;
        f32 x1 = 0.0f;
        f32 ms = 0.0f;
    };

    // The tick step in milliseconds for a wanted step x: 1, 2 or 5 times a power of ten (1 for x <= 0).
    f32 NiceStep(f32 x);
    // The value with as many decimals as the step needs (at most 6).
    core::WideString StepDecimals(f32 value, f32 step);
    // 45-degree stripes every 5 pixels over a translucent fill of the rectangle.
    void DrawHatch(gui::GuiCanvas* canvas, const gui::Rect& r, const core::Color& color);

    // Element "profiletimeline".
    class ProfileTimeline final : public ProfilerWidget
    {
        CORE_REFLECTED_OBJECT(ProfileTimeline, "rtti::profiler::gui")

    public:
        // What a held primary or middle button is doing.
        enum PressState : u8
        {
            kPressNone = 0,
            kPressLanes = 1,
            kPressPanning = 2,
            kPressRuler = 3,
            kPressSelecting = 4,
        };

        ProfileTimeline();
        ~ProfileTimeline() override;

        u8 GetCursor() override;
        void DrawContent(gui::GuiCanvas* canvas, const gui::Rect& r) override;
        core::StringView GetTooltip() override;
        void OnMouseLeave(gui::GuiEvent* event) override;
        void OnMouseMove(gui::GuiEvent* event) override;
        void OnMouseDown(gui::GuiEvent* event) override;
        void OnMouseUp(gui::GuiEvent* event) override;
        void OnWheel(gui::GuiEvent* event) override;
        void OnPointerCancel(gui::GuiEvent* event) override;
        void ListParts(core::Array<core::StringView>* out) override;

        void OnDataChanged() override;
        void OnFrameRangeChanged() override;
        void OnSelectionChanged() override;

        // The content box right of the 128-pixel name column.
        gui::Rect LanesRect() const;
        f32 TicksToX(f64 ticks) const;
        f64 XToTicks(f32 x) const;
        // Brings lanes, spans, markers and the hovered span up to date.
        void Rebuild();
        core::Span<const TimelineLane> Lanes();
        core::Span<const TimelineSpan> Spans();
        core::Span<const FrameMarker> Markers();
        const TimelineSpan* HoveredSpan();
        const TimelineSpan* SpanAt(gui::Float2 p);
        // Lane index under a point (its 6-pixel gap below included), or 0xFFFFFFFF.
        u32 LaneAt(gui::Float2 p);
        f32 ContentHeight();
        bool IsFolded(u32 key) const;
        bool IsChosen(const TimelineSpan& span) const;
        void UpdateHover();

        // One microsecond of ticks (1 without a source), at least 1e-9.
        f64 MinViewTicks() const;
        // Shows [a, b] (at least MinViewTicks wide) with 1 % margins on both sides.
        void SetView(f64 a, f64 b);
        f64 ViewStart() const { return m_viewStart; }
        f64 ViewEnd() const { return m_viewEnd; }
        // The earliest start and latest end (GPU passes included) of the chosen frames.
        bool FramesExtent(u64& start, u64& end) const;
        void Fit();
        // Every event of the lane over the chosen frames, without geometry.
        core::Array<TimelineSpan> CollectLaneSpans(const TimelineLane& lane) const;
        void FitLane(const TimelineLane& lane);
        void ZoomAt(f32 x, f32 factor);
        void Pan(f32 dx, f32 dy);
        void ScrollBy(f32 delta);
        f32 ScrollY() const { return m_scrollY; }
        void SetFolded(u32 key, bool folded);
        // Ruler ticks and their millisecond labels.
        void DrawTicks(gui::GuiCanvas* canvas, const gui::Rect& lanes, const core::Color& label);
        u8 Press() const { return m_pressState; }

    private:
        struct Pending
        {
            bool open = false;
            TimelineSpan span;
        };

        TimelineLane& LaneFor(u32 thread, const core::ProfileSource* source);
        void AddSpan(Pending& pending, u32 lane, u32 depth, u32 scopeId, u8 gpu, u64 start, u64 end);
        void FlushPending(Pending& pending);
        void BeginPress(u8 state, gui::Float2 p);
        i32 FindSpan(gui::Float2 p) const;

        f64 m_viewStart = 0.0;
        f64 m_viewEnd = 1.0;
        f32 m_scrollY = 0.0f;
        core::Array<u32> m_foldedLanes;
        u8 m_pressState = kPressNone;
        gui::Float2 m_pressPos{0.0f, 0.0f};
        gui::Float2 m_lastPos{0.0f, 0.0f};
        gui::Float2 m_pointerPos{0.0f, 0.0f};
        u8 m_pointerInside = 0;
        core::WideString m_tooltipText;
        core::Array<TimelineLane> m_lanes;
        core::Array<TimelineSpan> m_spans;
        core::Array<FrameMarker> m_markers;
        i32 m_hoveredSpan = -1;
        u8 m_stale = 1;
        f64 m_keyStart = 0.0;
        f64 m_keyEnd = 0.0;
        f32 m_keyScroll = 0.0f;
        f32 m_keyWidth = -1.0f;
        f32 m_keyHeight = -1.0f;
    };
} // namespace profiler
