// The counter plot: one bar per column scaled between the smallest and largest value on screen.

#include "ProfilerGui/CounterPlot.h"

#include "Core/Profiler/Profiler.h"
#include "Core/Reflection/Reflection.h"
#include "Gui/ComputedStyle.h"
#include "PanelPaint.h"

#include <algorithm>

namespace profiler
{
    namespace
    {
        // An object without a control block has no allocator of its own to ask for, so the default
        // one stands in and RangeLabel can build its text either way.
        core::Allocator* OwnAllocator(const core::RefCounted& object)
        {
            return object.HasControlBlock() ? object.MemoryAllocator() : core::DefaultAllocator();
        }
    } // namespace

    void CounterPlot::DescribeType(core::TypeBuilder<CounterPlot>& type)
    {
        type.Base<FrameAxisView>().Creator(core::CreatorOf<CounterPlot>());
    }

    CounterPlot::CounterPlot()
    {
        SetTag("counterplot");
        // The style is copied, changed and set again, so everything but the height keeps its
        // current value.
        gui::ComputedStyle style = *GetComputedStyle();
        style.height = gui::Length::Px(26.0f);
        SetComputedStyle(style);
    }

    CounterPlot::~CounterPlot() = default;

    // The index is stored unchecked. DrawContent, RangeLabel and FrameTooltip each compare it with
    // the number of counters before they index with it, and ColumnMax merely finds no sample for
    // an unknown one.
    void CounterPlot::SetCounter(u32 index)
    {
        m_counterIndex = index;
        InvalidateLayout();
    }

    // Finds the largest sample of the chosen counter over the column's frames, both ends included.
    // Returns false and leaves out untouched when no frame holds a sample.
    bool CounterPlot::ColumnMax(const FrameColumn& column, f64& out) const
    {
        const core::ProfileSource* source = Source();
        if (source == nullptr || column.firstFrame > column.lastFrame)
            return false;
        bool found = false;
        for (const core::FrameRecord* record : core::FrameWalk(source, column.firstFrame, column.lastFrame))
        {
            for (const core::CounterValue& sample : record->counters)
            {
                if (sample.index != m_counterIndex)
                    continue;
                // The first sample replaces whatever the caller put in out. Comparing with a
                // starting 0 would be wrong for negative counters: -5 and -3 must give -3, not 0.
                out = found ? std::max(out, sample.value) : sample.value;
                found = true;
            }
        }
        return found;
    }

    // Averages over samples, not frames: three frames of which two hold the values 2 and 4 give 3.
    // The frames are the model's chosen range, whatever the axis shows.
    bool CounterPlot::MeanOverFrameRange(f64& out) const
    {
        const core::ProfileSource* source = Source();
        const FrameRange range = Model() != nullptr ? Model()->GetFrameRange() : FrameRange{};
        if (source == nullptr || range.none != 0 || range.last < range.first)
            return false;
        f64 sum = 0.0;
        u64 count = 0;
        for (const core::FrameRecord* record : core::FrameWalk(source, range.first, range.last))
        {
            for (const core::CounterValue& sample : record->counters)
            {
                if (sample.index == m_counterIndex)
                {
                    sum += sample.value;
                    ++count;
                }
            }
        }
        if (count == 0)
            return false;
        out = sum / static_cast<f64>(count);
        return true;
    }

    // The two ends come from the caller's visible columns, but the mean comes from the chosen
    // frames. These may be scrolled out of view, so the mean can lie outside low to high.
    core::WideString CounterPlot::RangeLabel(f64 low, f64 high) const
    {
        core::Allocator* allocator = OwnAllocator(*this);
        const core::ProfileSource* source = Source();
        if (source == nullptr || m_counterIndex >= source->Counters().Size())
            return core::WideString(allocator);
        const u8 unit = source->Counters()[m_counterIndex].kind;
        core::WideString text(allocator);
        text.AppendFormat("{} to {}", FormatCounterValue(low, unit, allocator), FormatCounterValue(high, unit, allocator));
        f64 mean = 0.0;
        // Without chosen frames, or without a sample in them, the label ends after the two limits.
        if (MeanOverFrameRange(mean))
            text.AppendFormat(", mean {}", FormatCounterValue(mean, unit, allocator));
        return text;
    }

    void CounterPlot::DrawContent(gui::GuiCanvas* canvas, const gui::Rect& r)
    {
        FrameAxisView::DrawContent(canvas, r);
        const gui::Rect p = PlotRect();
        canvas->FillRect(p, PartColor("plot", {0.0f, 0.0f, 0.0f, 0.18f}));
        const core::ProfileSource* source = Source();
        if (source == nullptr || m_counterIndex >= source->Counters().Size())
            return;
        // The name goes into the 128 units PlotRect keeps free on the left; a width of 122 leaves
        // a gap of 6 before the plot.
        DrawText(canvas, source->Counters()[m_counterIndex].name.View(), {p.x - 128.0f, p.y, 122.0f, p.height},
                 PartTextColor("name"), 4);

        core::Array<FrameColumn> columns;
        VisibleColumns(columns);
        // Both arrays run parallel to columns. A column without a sample still gets an entry in
        // each, so that one index fits all three in the drawing loop.
        core::Array<f64> values;
        core::Array<u8> found;
        f64 lo = 0.0, hi = 0.0;
        bool any = false;
        for (const FrameColumn& column : columns)
        {
            f64 v = 0.0;
            const bool has = ColumnMax(column, v);
            values.PushBack(v);
            found.PushBack(has ? 1 : 0);
            if (!has)
                continue;
            // The first value found sets both limits, so the starting zeros never widen the scale.
            lo = any ? std::min(lo, v) : v;
            hi = any ? std::max(hi, v) : v;
            any = true;
        }
        if (!any)
            return;
        const FrameRange range = Model() != nullptr ? Model()->GetFrameRange() : FrameRange{};
        // Equal values would make the divisor 0. With this floor each bar then gets the smallest
        // height, 2.
        const f64 d = std::max(1e-9, hi - lo);
        const core::Color chosen = PartColor("chosen", {0.18f, 0.43f, 0.87f, 1.0f});
        const core::Color bar = PartColor("bar", {0.44f, 0.53f, 0.72f, 1.0f});
        canvas->PushClip(p);
        for (usize i = 0; i < columns.Size(); ++i)
        {
            if (found[i] == 0)
                continue;
            const FrameColumn& c = columns[i];
            // Heights run from 2 to p.height - 2, so the lowest value still shows. In a plot 26
            // high, the values 10, 15 and 20 give 2, 13 and 24.
            const f32 h = static_cast<f32>((values[i] - lo) / d) * (p.height - 4.0f) + 2.0f;
            // One shared frame is enough: a column of frames 10 to 19 is chosen by a range of 19
            // to 30.
            const bool inRange = range.none == 0 && c.lastFrame >= range.first && c.firstFrame <= range.last;
            canvas->FillRect({p.x + c.x, p.y + p.height - h, std::max(1.0f, c.width), h}, inRange ? chosen : bar);
        }
        canvas->PopClip();

        // Drawn after the bars so that its backing covers them at the right edge. Its width is
        // capped at the plot's.
        const core::WideString label = RangeLabel(lo, hi);
        const f32 w = std::min(p.width, MeasureText(label.View()) + 8.0f);
        const f32 x = p.x + p.width - w;
        paint::FillRoundedRect(canvas, {x, p.y + 2.0f, w, p.height - 4.0f}, 3.0f,
                               PartColor("range-backing", {0.10f, 0.10f, 0.12f, 0.85f}));
        DrawText(canvas, label.View(), {x + 4.0f, p.y, w - 8.0f, p.height}, PartTextColor("range"), 4);
    }

    void CounterPlot::ListParts(core::Array<core::StringView>* out)
    {
        FrameAxisView::ListParts(out);
        // The names DrawContent passes to PartColor and PartTextColor; the base has already added
        // "plot".
        for (const char* part : {"name", "bar", "chosen", "range", "range-backing"})
            out->PushBack(part);
    }

    core::WideString CounterPlot::FrameTooltip(u64 frame)
    {
        const core::ProfileSource* source = Source();
        if (source == nullptr || m_counterIndex >= source->Counters().Size())
            return core::WideString();
        const core::CounterInfo& info = source->Counters()[m_counterIndex];
        f64 v = 0.0;
        // ColumnMax reads only the frame numbers, so position and width can be 0. A counter
        // sampled several times in the frame shows its largest value, as its bar does.
        if (ColumnMax(FrameColumn{frame, frame, 0.0f, 0.0f}, v))
            return core::WideString::Format("{} at frame {}: {}", info.name, frame,
                                            FormatCounterValue(v, info.kind, core::DefaultAllocator()));
        return core::WideString::Format("{} at frame {}: not set", info.name, frame);
    }
} // namespace profiler
