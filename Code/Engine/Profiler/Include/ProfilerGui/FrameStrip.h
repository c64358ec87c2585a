#pragma once
// A 64-pixel strip of one bar per frame on its frame axis, coloured against a frame-time budget,
// with the chosen frames boxed and the chosen scope's share of each frame.

#include "ProfilerGui/FrameAxis.h"

namespace core
{
    struct FrameRecord;
}

namespace profiler
{
    // The figures of one plot column.
    struct FrameColumnStats
    {
        // Longest held frame of the column, in milliseconds (0 when none is held).
        f32 frameMs = 0.0f;
        // Longest time of the chosen scope in one of those frames, in milliseconds.
        f32 shareMs = 0.0f;
        bool hasData = false;
        bool chosen = false;
    };

    // The first of b, 2b, 5b, 10b (b a power of ten) not below x within 0.01 %; x at least 1.
    f32 NiceCeiling(f32 x);
    // Ticks of the chosen scope in a frame: its outermost calls only (0 when none is chosen).
    u64 ChosenScopeTicks(const core::FrameRecord& record, const ChosenScope& scope);

    // Element "framestrip".
    class FrameStrip final : public FrameAxisView
    {
        CORE_REFLECTED_OBJECT(FrameStrip, "rtti::profiler::gui")

    public:
        FrameStrip();
        ~FrameStrip() override;

        void DrawContent(gui::GuiCanvas* canvas, const gui::Rect& r) override;
        void ListParts(core::Array<core::StringView>* out) override;
        core::WideString FrameTooltip(u64 frame) override;
        void OnSelectionChanged() override;

        // The budget in milliseconds; negative values store 0 (no budget).
        void SetBudget(f32 ms);
        f32 Budget() const { return m_budgetMs; }
        // One entry per column, in order.
        void ColumnStats(core::Span<const FrameColumn> columns, core::Array<FrameColumnStats>& out) const;
        // The milliseconds at the top edge of the plot.
        f32 ScaleMs(core::Span<const FrameColumnStats> stats) const;
        // Fills and outlines the columns of the chosen frames.
        void DrawChosenFrames(gui::GuiCanvas* canvas, core::Span<const FrameColumn> columns, const gui::Rect& plot);

    private:
        f32 m_budgetMs = 0.0f;
    };
} // namespace profiler
