#pragma once
// A 26-pixel strip that plots one profiler counter over the frames of its frame axis, with the
// value range on screen and the mean over the chosen frames.

#include "ProfilerGui/FrameAxis.h"

namespace profiler
{
    // Element "counterplot": the counter at an index of the source's counter table.
    class CounterPlot final : public FrameAxisView
    {
        CORE_REFLECTED_OBJECT(CounterPlot, "rtti::profiler::gui")

    public:
        CounterPlot();
        ~CounterPlot() override;

        void DrawContent(gui::GuiCanvas* canvas, const gui::Rect& r) override;
        void ListParts(core::Array<core::StringView>* out) override;
        core::WideString FrameTooltip(u64 frame) override;

        // Plots that counter (no range check: an index past the table shows the empty state).
        void SetCounter(u32 index);
        u32 Counter() const { return m_counterIndex; }
        // The largest sample of the counter over the column's frames; false when none.
        bool ColumnMax(const FrameColumn& column, f64& out) const;
        // The mean of the counter's samples over the model's chosen frames; false when none.
        bool MeanOverFrameRange(f64& out) const;
        // "{low} to {high}" in the counter's unit, with ", mean {}" when the chosen frames have one.
        core::WideString RangeLabel(f64 low, f64 high) const;

    private:
        u32 m_counterIndex = 0;
    };
} // namespace profiler
