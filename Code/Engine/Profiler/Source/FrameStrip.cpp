// The frame strip: frame durations against a budget, the chosen frames and the chosen scope's share.

#include "ProfilerGui/FrameStrip.h"

#include "Core/Profiler/Profiler.h"
#include "Core/Reflection/Reflection.h"
#include "Gui/ComputedStyle.h"
#include "PanelPaint.h"

#include <algorithm>
#include <cmath>

namespace profiler
{
    // Rounds up to 1, 2, 5 or 10 times a power of ten: 37 has b = 10 and gives 50, while 70 passes
    // all three steps and gives 100. x must be above 0 for the logarithm; ScaleMs passes at least
    // 1.
    f32 NiceCeiling(f32 x)
    {
        const f32 b = std::pow(10.0f, std::floor(std::log(x) / std::log(10.0f)));
        for (f32 m : {1.0f, 2.0f, 5.0f})
        {
            // The slack lets a value a hair above a step keep it, so 20.001 gives 20 and not 50.
            // The result can therefore be slightly below x.
            if (b * m >= 0.9999f * x)
                return b * m;
        }
        return b * 10.0f;
    }

    // Adds up the time of one scope in a frame. GPU passes are added as they are; CPU calls nested
    // in a call of the same scope are left out, so a call from 0 to 100 that re-enters from 20 to
    // 50 counts 100, not 130. Threads add up, so the sum can exceed the frame's own duration.
    u64 ChosenScopeTicks(const core::FrameRecord& record, const ChosenScope& scope)
    {
        if (scope.set == 0)
            return 0;
        u64 total = 0;
        if (scope.gpu != 0)
        {
            for (const core::GpuScope& pass : record.gpuScopes)
            {
                // Ticks are unsigned, so a pass whose end isn't after its start would wrap to a
                // huge number if it were subtracted.
                if (pass.scopeId == scope.scopeId && pass.end > pass.start)
                    total += pass.end - pass.start;
            }
            return total;
        }
        for (const core::ThreadEvents& thread : record.threads)
        {
            const core::Array<core::ScopeEvent>& events = thread.events;
            for (usize i = 0; i < events.Size(); ++i)
            {
                const core::ScopeEvent& e = events[i];
                if (e.scopeId != scope.scopeId)
                    continue;
                // A call of the same scope that closes later and encloses this one already counts it.
                bool enclosed = false;
                // Events are stored as they close, so an enclosing call can only come later and
                // the search need not look back. The search stops at the first one found.
                for (usize j = i + 1; j < events.Size() && !enclosed; ++j)
                {
                    const core::ScopeEvent& o = events[j];
                    enclosed = o.scopeId == e.scopeId && o.depth < e.depth && o.start <= e.start && e.end <= o.end;
                }
                if (!enclosed && e.end > e.start)
                    total += e.end - e.start;
            }
        }
        return total;
    }

    void FrameStrip::DescribeType(core::TypeBuilder<FrameStrip>& type)
    {
        type.Base<FrameAxisView>().Creator(core::CreatorOf<FrameStrip>());
    }

    FrameStrip::FrameStrip()
    {
        SetTag("framestrip");
        gui::ComputedStyle style = *GetComputedStyle();
        style.height = gui::Length::Px(64.0f);
        SetComputedStyle(style);
    }

    FrameStrip::~FrameStrip() = default;

    void FrameStrip::SetBudget(f32 ms)
    {
        // Zero, negative and NaN budgets all become 0, which means no budget: no line, no late
        // colours and a scale taken from the data.
        m_budgetMs = ms > 0.0f ? ms : 0.0f;
        InvalidateLayout();
    }

    // Chosen frames and scope are read from the model on each draw, so nothing has to be updated
    // here.
    void FrameStrip::OnSelectionChanged() { InvalidateLayout(); }

    // Gives one entry per column at the same index, which DrawContent relies on. Each holds the
    // worst frame, not the average, so a spike survives zooming out: frames of 8, 40 and 9 ms give
    // 40. The duration and the share may come from different frames.
    void FrameStrip::ColumnStats(core::Span<const FrameColumn> columns, core::Array<FrameColumnStats>& out) const
    {
        out.Clear();
        const core::ProfileSource* source = Source();
        if (source == nullptr)
            return;
        const u64 rate = source->TicksPerSecond();
        const FrameRange range = Model() != nullptr ? Model()->GetFrameRange() : FrameRange{};
        const ChosenScope scope = Model() != nullptr ? Model()->GetChosenScope() : ChosenScope{};
        for (const FrameColumn& column : columns)
        {
            FrameColumnStats stats;
            for (const core::FrameRecord* record : core::FrameWalk(source, column.firstFrame, column.lastFrame))
            {
                // Stays false for a column whose walk yields no record, and DrawContent then draws
                // no bar.
                stats.hasData = true;
                const u64 ticks = record->end > record->start ? record->end - record->start : 0;
                stats.frameMs = std::max(stats.frameMs, paint::Ms(ticks, rate));
                if (scope.set != 0)
                    stats.shareMs = std::max(stats.shareMs, paint::Ms(ChosenScopeTicks(*record, scope), rate));
                if (range.none == 0 && range.first <= record->number && record->number <= range.last)
                    stats.chosen = true;
            }
            out.PushBack(stats);
        }
    }

    // With a budget the top is twice that, so 16 ms gives 32 and bars don't rescale as frames
    // arrive. Without one the tallest column decides: 37 ms gives 50. The floor of 1 keeps zero
    // out of NiceCeiling's logarithm.
    f32 FrameStrip::ScaleMs(core::Span<const FrameColumnStats> stats) const
    {
        if (m_budgetMs > 0.0f)
            return 2.0f * m_budgetMs;
        f32 m = 0.0f;
        for (const FrameColumnStats& s : stats)
            m = std::max(m, s.frameMs);
        return NiceCeiling(std::max(1.0f, m));
    }

    // Draws one box from the first overlapping column to the last, which works because columns run
    // from left to right. Chosen frames outside the view simply don't widen it.
    void FrameStrip::DrawChosenFrames(gui::GuiCanvas* canvas, core::Span<const FrameColumn> columns, const gui::Rect& plot)
    {
        if (Model() == nullptr || columns.IsEmpty())
            return;
        const FrameRange range = Model()->GetFrameRange();
        if (range.none != 0)
            return;
        const FrameColumn* firstColumn = nullptr;
        const FrameColumn* lastColumn = nullptr;
        for (const FrameColumn& c : columns)
        {
            if (c.lastFrame >= range.first && c.firstFrame <= range.last)
            {
                if (firstColumn == nullptr)
                    firstColumn = &c;
                lastColumn = &c;
            }
        }
        if (firstColumn == nullptr)
            return;
        const f32 left = firstColumn->x;
        const f32 right = lastColumn->x + lastColumn->width;
        // At least 2 wide, so one frame stays visible when a column is a pixel or less.
        const gui::Rect box{plot.x + left, plot.y, std::max(2.0f, right - left), plot.height};
        canvas->FillRect(box, PartColor("chosen-fill", {0.18f, 0.43f, 0.87f, 0.14f}));
        canvas->StrokeRect(box, PartColor("chosen-box", {0.36f, 0.55f, 0.95f, 1.0f}), 1.0f);
    }

    void FrameStrip::DrawContent(gui::GuiCanvas* canvas, const gui::Rect& r)
    {
        FrameAxisView::DrawContent(canvas, r);
        const gui::Rect p = PlotRect();
        core::Array<FrameColumn> columns;
        VisibleColumns(columns);
        core::Array<FrameColumnStats> stats;
        ColumnStats(columns.AsSpan(), stats);
        const f32 scale = ScaleMs(stats.AsSpan());

        canvas->FillRect(p, PartColor("plot", {0.0f, 0.0f, 0.0f, 0.18f}));
        const core::Color label = PartTextColor("scale");
        DrawText(canvas, FormatFixed(scale, 1, core::DefaultAllocator()).View(), {p.x - 128.0f, p.y, 122.0f, 12.0f}, label, 4);
        DrawText(canvas, "0 ms", {p.x - 128.0f, p.y + p.height - 12.0f, 122.0f, 12.0f}, label, 4);

        const core::Color onTime = PartColor("on-time", {0.25f, 0.61f, 0.42f, 1.0f});
        const core::Color over = PartColor("over", {0.79f, 0.60f, 0.18f, 1.0f});
        const core::Color farOver = PartColor("far-over", {0.78f, 0.31f, 0.25f, 1.0f});
        const core::Color chosen = PartColor("chosen", {0.18f, 0.43f, 0.87f, 1.0f});
        const core::Color share = PartColor("share", {0.0f, 0.0f, 0.0f, 0.40f});
        // Uses the far-over colour as its fallback, so the two match unless "clipped" has a colour
        // of its own.
        const core::Color clipped = PartColor("clipped", farOver);

        canvas->PushClip(p);
        for (usize i = 0; i < columns.Size(); ++i)
        {
            const FrameColumnStats& s = stats[i];
            if (!s.hasData)
                continue;
            const f32 w = columns[i].width;
            // Columns of 3 or wider get a gap of 12 percent on both sides: a width of 10 leaves a
            // bar of 7.6. Narrower ones touch, as a gap would swallow them.
            const f32 inset = w >= 3.0f ? w * 0.12f : 0.0f;
            const f32 x = p.x + columns[i].x + inset;
            const f32 bw = std::max(1.0f, w - 2.0f * inset);
            const f32 h = std::min(1.0f, s.frameMs / scale) * p.height;
            core::Color color = onTime;
            // The stricter test comes first. With a budget of 16 ms, 33 is far over, 20 is over
            // and 16 itself is on time.
            if (m_budgetMs > 0.0f && s.frameMs > 2.0f * m_budgetMs)
                color = farOver;
            else if (m_budgetMs > 0.0f && s.frameMs > m_budgetMs)
                color = over;
            // Comes last so that being chosen wins over the budget colours.
            if (s.chosen)
                color = chosen;
            canvas->FillRect({x, p.y + p.height - h, bw, h}, color);
            if (s.shareMs > 0.0f)
            {
                // Starts from the same baseline as the frame bar and lies over it. As a sum over
                // threads it can be taller than that bar, so it is capped separately.
                const f32 hs = std::min(1.0f, s.shareMs / scale) * p.height;
                canvas->FillRect({x, p.y + p.height - hs, bw, hs}, share);
            }
            // The bar was cut at the top of the plot; this strip marks that the real value is
            // higher.
            if (s.frameMs > scale)
                canvas->FillRect({x, p.y, bw, 3.0f}, clipped);
        }
        if (m_budgetMs > 0.0f)
        {
            const f32 y = std::floor(p.y + p.height - m_budgetMs / scale * p.height);
            canvas->FillRect({p.x, y, p.width, 1.0f}, PartColor("budget", {0.6f, 0.6f, 0.6f, 0.9f}));
            // The label lies left of the plot, where the clip would cut it away. The clip is set
            // again below for the chosen box and to match the last PopClip.
            canvas->PopClip();
            DrawText(canvas, FormatFixed(m_budgetMs, 1, core::DefaultAllocator()).View(), {p.x - 128.0f, y - 6.0f, 122.0f, 12.0f},
                     label, 4);
            canvas->PushClip(p);
        }
        DrawChosenFrames(canvas, columns.AsSpan(), p);
        canvas->PopClip();
    }

    void FrameStrip::ListParts(core::Array<core::StringView>* out)
    {
        FrameAxisView::ListParts(out);
        for (const char* part : {"scale", "on-time", "over", "far-over", "clipped", "chosen", "share", "budget"})
            out->PushBack(part);
    }

    core::WideString FrameStrip::FrameTooltip(u64 frame)
    {
        const core::ProfileSource* source = Source();
        const core::FrameRecord* record = source != nullptr ? source->FindFrame(frame) : nullptr;
        // A null source also gives a null record, so source can be used freely after this return.
        if (record == nullptr)
            return core::WideString::Format("Frame {}: not recorded", frame);
        const u64 rate = source->TicksPerSecond();
        const u64 ticks = record->end > record->start ? record->end - record->start : 0;
        core::WideString text =
            core::WideString::Format("Frame {}: {} ms", frame, FormatFixed(paint::Ms(ticks, rate), 2, core::DefaultAllocator()));
        if (Model() != nullptr)
        {
            const ChosenScope scope = Model()->GetChosenScope();
            // A chosen scope that didn't run in this frame is still listed, with a time of 0.
            if (scope.set != 0)
                text.AppendFormat(", {} {} ms", source->ScopeName(scope.scopeId),
                                  FormatFixed(paint::Ms(ChosenScopeTicks(*record, scope), rate), 2, core::DefaultAllocator()));
        }
        return text;
    }
} // namespace profiler
