/*
 * Draws a corner panel with a frame-time plot, timing lines, two scope tables and a counter list.
 * Rebuild reads the profile source and keeps samples, finished text and rows in members;
 * DrawContent lays those out and paints them without asking the source again. FitTo decides how
 * many rows the height allows and PanelRect places the result. Both depend on m_counterColumns, so
 * it must be settled before the panel is measured for drawing. Likewise m_scale must be set before
 * plot points are built, because PlotY divides by it.
 */
#include "ProfilerGui/ProfilerOverlay.h"

#include "Core/Profiler/Profiler.h"
#include "Core/Reflection/Reflection.h"
#include "Gui/BoxStyle.h"
#include "Gui/GuiCanvas.h"
#include "ProfilerGui/ProfilerFormat.h"
#include "VectorGraphics/VGContext.h"

#include <cmath>
#include <limits>

namespace profiler
{
    namespace
    {
        // FitTo's fixed 137 has three of these rows and the plot height worked in as plain
        // numbers, and DrawContent starts the text 70 below the plot's top (64 + 6). A change to
        // kRow or kPlotHeight has to be carried into those sums.
        constexpr f32 kRow = 15.0f;
        constexpr f32 kPlotHeight = 64.0f;
        // Frame rates below this show a tenth.
        constexpr f32 kTenthsBelowFps = 9.95f;
        constexpr core::Color kTextDefault{0.94f, 0.95f, 0.97f, 1.0f};
        constexpr core::Color kNoteDefault{0.66f, 0.69f, 0.74f, 1.0f};
        constexpr core::Color kCpuDefault{0.36f, 0.70f, 1.0f, 1.0f};
        constexpr core::Color kGpuDefault{1.0f, 0.64f, 0.26f, 1.0f};
        constexpr core::Color kPanelDefault{0.05f, 0.06f, 0.08f, 0.82f};
        constexpr core::Color kPlotDefault{1.0f, 1.0f, 1.0f, 0.05f};
        constexpr core::Color kBudgetDefault{1.0f, 1.0f, 1.0f, 0.28f};

        // Member arrays and temporary strings draw on the object's own allocator when it has a
        // control block, and on the default one otherwise.
        core::Allocator* OwnAllocator(const core::RefCounted& object)
        {
            return object.HasControlBlock() ? object.MemoryAllocator() : core::DefaultAllocator();
        }

        // Scales the alpha instead of replacing it, so a translucent part colour stays
        // proportionally translucent: 0.5 with factor 0.22 becomes 0.11.
        core::Color WithAlpha(core::Color c, f32 factor)
        {
            c.a *= factor;
            return c;
        }

        // The points as one open path from the origin; plain lines on a canvas without vectors.
        void StrokePolyline(gui::GuiCanvas* canvas, core::Span<const gui::Float2> points, gui::Float2 origin,
                            const core::Color& color)
        {
            // points[0] is read below, so an empty span has to leave here. A single point draws
            // nothing on the plain-line path, whose loop starts at the second point.
            if (points.Size() == 0)
                return;
            if (vg::VGContext* vc = canvas->VectorContext())
            {
                vc->BeginPath();
                vc->MoveTo(origin.x + points[0].x, origin.y + points[0].y);
                for (usize i = 1; i < points.Size(); ++i)
                    vc->LineTo(origin.x + points[i].x, origin.y + points[i].y);
                vc->Stroke(color, 1.5f);
                return;
            }
            for (usize i = 1; i < points.Size(); ++i)
                canvas->DrawLine(gui::Float2{origin.x + points[i - 1].x, origin.y + points[i - 1].y},
                                 gui::Float2{origin.x + points[i].x, origin.y + points[i].y}, color, 1.5f);
        }

        // The area under the curve down to the plot's bottom edge.
        void FillArea(gui::GuiCanvas* canvas, core::Span<const gui::Float2> points, gui::Float2 origin,
                      const core::Color& color)
        {
            // Needs at least one point, since the first and last entries are read unchecked;
            // DrawContent calls it with two or more. Both corners take their x from the curve's
            // ends, so a short history fills just the part it covers.
            const gui::Float2 first{origin.x + points[0].x, origin.y + kPlotHeight};
            const gui::Float2 last{origin.x + points[points.Size() - 1].x, origin.y + kPlotHeight};
            if (vg::VGContext* vc = canvas->VectorContext())
            {
                vc->BeginPath();
                vc->MoveTo(first);
                for (const gui::Float2& p : points)
                    vc->LineTo(origin.x + p.x, origin.y + p.y);
                // The curve runs left to right; going down to the last corner and closing back to
                // the first gives the area its flat bottom edge.
                vc->LineTo(last);
                vc->ClosePath();
                vc->Fill(color, 0, true);
                return;
            }
            // A recording canvas logs the outline of the area.
            gui::Float2 previous = first;
            // Starting from the bottom-left corner makes the first segment the left edge of the
            // area; the two lines after the loop add the right edge and the bottom.
            for (const gui::Float2& p : points)
            {
                const gui::Float2 next{origin.x + p.x, origin.y + p.y};
                canvas->DrawLine(previous, next, color, 1.0f);
                previous = next;
            }
            canvas->DrawLine(previous, last, color, 1.0f);
            canvas->DrawLine(last, first, color, 1.0f);
        }

        // Takes the vector path when the canvas has a vector context, and otherwise a box style
        // with the same radius on all four corners.
        void FillRounded(gui::GuiCanvas* canvas, const gui::Rect& r, f32 radius, const core::Color& color)
        {
            if (vg::VGContext* vc = canvas->VectorContext())
            {
                vc->FillRoundedRectUniform(r, radius, color);
                return;
            }
            canvas->DrawBox(gui::BoxStyle(color, radius, radius, radius, radius), r, false);
        }
    } // namespace

    void ProfilerOverlay::DescribeType(core::TypeBuilder<ProfilerOverlay>& type)
    {
        type.Base<ProfilerWidget>().Creator(core::CreatorOf<ProfilerOverlay>());
    }

    // Bases are constructed before members, so OwnAllocator can already question the base part of
    // this object while the arrays are being initialised.
    ProfilerOverlay::ProfilerOverlay()
        : m_samples(OwnAllocator(*this)), m_cpuPoints(OwnAllocator(*this)), m_gpuPoints(OwnAllocator(*this)),
          m_lines(OwnAllocator(*this)), m_cpuRows(OwnAllocator(*this)), m_gpuRows(OwnAllocator(*this)),
          m_counterLines(OwnAllocator(*this)), m_ranks(OwnAllocator(*this)), m_counterStats(OwnAllocator(*this))
    {
        SetTag("profileroverlay");
        // The overlay is for display: it takes neither focus nor pointer events.
        SetFocusable(false);
        SetPointerEvents(false);
        SetAttribute("font-size", "11px");
    }

    ProfilerOverlay::~ProfilerOverlay() = default;

    void ProfilerOverlay::ListParts(core::Array<core::StringView>* out)
    {
        ProfilerWidget::ListParts(out);
        // DrawContent looks up its colours under these same names. A part added or renamed here
        // has to change there too, or the listed name has no effect on the drawing.
        for (const char* part : {"panel", "plot", "cpu", "gpu", "budget", "note", "text"})
            out->PushBack(core::StringView(part));
    }

    void ProfilerOverlay::OnDataChanged() { Refresh(); }
    void ProfilerOverlay::OnFrameRangeChanged() { Refresh(); }

    // New data can change the number of counter rows and with it the panel height, so the layout
    // is invalidated after the rebuild.
    void ProfilerOverlay::Refresh()
    {
        Rebuild();
        InvalidateLayout();
    }

    // 0 is top right, 1 top left, 2 bottom right and 3 bottom left; PanelRect treats other values
    // as top left. The corner affects only the position, so no rebuild is needed.
    void ProfilerOverlay::SetCorner(u8 corner)
    {
        m_corner = corner;
        InvalidateLayout();
    }

    // With unlimited room FitTo accepts its first, fullest layout, so this is the height the panel
    // would like, not the one it gets in a small window.
    f32 ProfilerOverlay::PanelHeight() const { return FitTo(std::numeric_limits<f32>::infinity()).height; }

    // Finds the tallest layout that fits, giving up scope rows first and counter rows last. Only
    // when the smallest scope tables are still too tall are counters cut.
    OverlayFit ProfilerOverlay::FitTo(f32 available) const
    {
        const u32 columns = m_counterColumns > 1 ? 2u : 1u;
        // Rounds up, so a partly filled row counts: 7 counters need 4 rows in two columns and 7 in
        // one. At least one row is reserved even with no counters.
        u32 counterRows = static_cast<u32>((m_counterLines.Size() + columns - 1) / columns);
        counterRows = counterRows < 1 ? 1 : counterRows;
        // Margins, plot, timing lines and the gaps: 8 + 64 + 6 + 3 x 15 + 6 + 8; each table its
        // title and reserved rows and 6 below.
        auto height = [](u32 cpu, u32 gpu, u32 counters) {
            return 137.0f + static_cast<f32>(cpu + 1 + gpu + 1 + counters) * kRow + 12.0f;
        };
        OverlayFit fit;
        fit.counterRows = counterRows;
        // The full layout comes to 344 plus 15 for each counter row. Returning here leaves cpuRows
        // and gpuRows at OverlayFit's own defaults, which therefore have to match the 6 and 5
        // measured here.
        fit.height = height(6, 5, counterRows);
        if (fit.height <= available)
            return fit;
        // Tried from larger to smaller. With 5 counter rows the heights are 419 in full, then 359
        // and 329.
        const u32 steps[2][2] = {{4, 3}, {3, 2}};
        for (const auto& step : steps)
        {
            fit.cpuRows = step[0];
            fit.gpuRows = step[1];
            fit.height = height(fit.cpuRows, fit.gpuRows, counterRows);
            if (fit.height <= available)
                return fit;
        }
        // The counters keep the rows that are left (none when the window is that small).
        const f32 spare = available - height(fit.cpuRows, fit.gpuRows, 0);
        // Example: 300 available and 5 counter rows wanted. The 3 and 2 row tables without
        // counters take 254, the spare 46 holds 3 whole rows, and the height ends at 299. Below
        // 254 the panel keeps that height and exceeds the available room.
        fit.counterRows = spare > 0.0f ? static_cast<u32>(spare / kRow) : 0u;
        fit.counterRows = fit.counterRows < counterRows ? fit.counterRows : counterRows;
        fit.height = height(fit.cpuRows, fit.gpuRows, fit.counterRows);
        return fit;
    }

    // Keeps a margin of 8 on each side and a width of at most 360. The width does not depend on
    // the row counts, so callers may read it before m_counterColumns is settled.
    gui::Rect ProfilerOverlay::PanelRect(const gui::Rect& c) const
    {
        f32 w = c.width - 16.0f;
        w = w < 0.0f ? 0.0f : w;
        w = w > 360.0f ? 360.0f : w;
        const f32 h = FitTo(c.height - 16.0f).height;
        const bool right = m_corner == 0 || m_corner == 2;
        const bool bottom = m_corner == 2 || m_corner == 3;
        const f32 spareX = c.width - 8.0f - w;
        // Negative when the panel is taller than the window allows. The clamp below then pins a
        // bottom-corner panel to the content's top edge, so the overflow goes off the bottom.
        const f32 spareY = c.height - 8.0f - h;
        const f32 x = right ? c.x + (spareX > 0.0f ? spareX : 0.0f) : c.x + 8.0f;
        const f32 y = bottom ? c.y + (spareY > 0.0f ? spareY : 0.0f) : c.y + 8.0f;
        return gui::Rect{x, y, w, h};
    }

    // Maps milliseconds to a distance from the plot's top: at a scale of 20, 0 ms gives 64 (the
    // bottom edge), 5 ms gives 48 and 20 ms gives 0. Longer frames are held at the top edge.
    f32 ProfilerOverlay::PlotY(f32 ms) const
    {
        f32 t = ms / m_scale;
        t = t < 1.0f ? t : 1.0f;
        return (1.0f - t) * kPlotHeight;
    }

    void ProfilerOverlay::BuildPlotPoints(f32 x)
    {
        m_cpuPoints.Clear();
        m_gpuPoints.Clear();
        // The negated test also turns away a NaN width, which a plain x <= 0 would let through.
        if (m_samples.IsEmpty() || !(x > 0.0f))
            return;
        const u64 newest = m_samples.Back().frame;
        // 120 frames span 119 steps. The newest frame sits at the right edge and one 119 frames
        // older at x = 0.
        const f32 step = x / 119.0f;
        for (const FrameSample& s : m_samples)
        {
            // Placement goes by frame number, not by array index, so missing frames leave their
            // space. The subtraction is unsigned and relies on the last sample having the highest
            // frame number.
            const f32 px = x - static_cast<f32>(newest - s.frame) * step;
            m_cpuPoints.PushBack(gui::Float2{px, PlotY(s.cpuMs)});
            // Frames without a valid GPU time add no point, so the GPU line joins the neighbours
            // directly instead of dropping to zero.
            if (s.gpuValid)
                m_gpuPoints.PushBack(gui::Float2{px, PlotY(s.gpuMs)});
        }
    }

    core::WideString ProfilerOverlay::FormatTimingLine(core::StringView name, f32 last, const FrameTimeStats& st) const
    {
        core::Allocator* a = OwnAllocator(*this);
        core::WideString line(a);
        line.AppendFormat("{}  {} ms   min {}  med {}  max {}", name, FormatFixed(last, 2, a), FormatFixed(st.min, 1, a),
                          FormatFixed(st.median, 1, a), FormatFixed(st.max, 1, a));
        return line;
    }

    // Makes the two narrower forms that FittingLine falls back on: one without the minimum, and
    // one with just the latest time.
    core::WideString ProfilerOverlay::FormatShortTimingLine(core::StringView name, f32 last, const FrameTimeStats& st,
                                                            bool withFigures) const
    {
        core::Allocator* a = OwnAllocator(*this);
        core::WideString line(a);
        if (withFigures)
            line.AppendFormat("{}  {} ms   med {}  max {}", name, FormatFixed(last, 2, a), FormatFixed(st.median, 1, a),
                              FormatFixed(st.max, 1, a));
        else
            line.AppendFormat("{}  {} ms", name, FormatFixed(last, 2, a));
        return line;
    }

    // Tries the full, medium and short forms in that order and takes the first that fits. If none
    // does, the short form is used, or the full one where no short form exists, as for the frame
    // rate line. The view points into the stored lines, so it must not be kept across a Rebuild.
    core::StringView ProfilerOverlay::FittingLine(usize index, f32 width)
    {
        const core::StringView full = m_lines[index].View();
        if (MeasureText(full) <= width)
            return full;
        for (const core::Array<core::WideString>* forms : {&m_mediumLines, &m_shortLines})
        {
            if (index < forms->Size() && !(*forms)[index].IsEmpty() && MeasureText((*forms)[index].View()) <= width)
                return (*forms)[index].View();
        }
        return index < m_shortLines.Size() && !m_shortLines[index].IsEmpty() ? m_shortLines[index].View() : full;
    }

    bool ProfilerOverlay::CountersFitTwoColumns(f32 width)
    {
        const f32 half = width * 0.5f;
        for (const CounterLine& line : m_counterLines)
        {
            // These limits mirror the drawing in DrawContent: the value gets 68 and the name the
            // rest of the column less 6. At a width of 344 a half is 172, which leaves 98 for the
            // name.
            if (MeasureText(line.name.View()) > half - 74.0f || MeasureText(line.value.View()) > 68.0f)
                return false;
        }
        return true;
    }

    void ProfilerOverlay::BuildScopeRows(const core::ProfileSource* source, const FrameRange& range, u32 kind,
                                         u32 limit, core::Array<ScopeRow>& rows)
    {
        // m_ranks is scratch space shared by the CPU and GPU calls, so what the table needs is
        // moved into rows before the next call. Rows are appended; Rebuild clears them beforehand.
        RankScopes(source, range, kind, limit, m_ranks);
        // Shares are relative to the first rank, not to the frame: with 4 ms first, a scope of 1
        // ms gets a bar of 0.25 of the width. A zero first time gives empty bars instead of a
        // division by zero.
        const f32 top = m_ranks.IsEmpty() ? 0.0f : m_ranks[0].ms;
        for (const ScopeRank& rank : m_ranks)
        {
            ScopeRow row{core::WideString(source->ScopeName(rank.scopeId), OwnAllocator(*this)), rank.ms,
                         top > 0.0f ? rank.ms / top : 0.0f};
            rows.PushBack(std::move(row));
        }
    }

    // Everything shown is cleared first, so a missing source or one without frames leaves an empty
    // panel instead of old figures. The scale and the plot points are still recomputed in that
    // case.
    void ProfilerOverlay::Rebuild()
    {
        const core::ProfileSource* s = Source();
        core::Allocator* a = OwnAllocator(*this);
        m_samples.Clear();
        m_lines.Clear();
        m_mediumLines.Clear();
        m_shortLines.Clear();
        m_cpuRows.Clear();
        m_gpuRows.Clear();
        m_counterLines.Clear();
        if (s != nullptr && s->HasFrames())
        {
            // The plot and timing lines cover the last 120 frames, while the scope tables and
            // counters below use the last 30 and so react sooner.
            const FrameRange r120 = LastFrames(s, 120);
            CollectFrameSamples(s, r120, m_samples);
            const FrameStatsPair st = CollectFrameStats(m_samples.AsSpan(), a);
            f32 lastCpu = m_samples.IsEmpty() ? 0.0f : m_samples.Back().cpuMs;
            f32 lastGpu = 0.0f;
            // The newest frame may have no GPU time, so the search runs backwards to the latest
            // one that has. Counting from Size() down to 1 keeps the unsigned index from wrapping
            // below zero.
            for (usize i = m_samples.Size(); i > 0; --i)
            {
                if (m_samples[i - 1].gpuValid)
                {
                    lastGpu = m_samples[i - 1].gpuMs;
                    break;
                }
            }
            // The order is fixed: CPU at index 0, GPU at 1, frame rate at 2. DrawContent picks the
            // marker colours by index, and FittingLine uses the same index in the shorter lists,
            // so the GPU slot is filled even without timings.
            m_lines.PushBack(FormatTimingLine("CPU", lastCpu, st.cpu));
            m_mediumLines.PushBack(FormatShortTimingLine("CPU", lastCpu, st.cpu, true));
            m_shortLines.PushBack(FormatShortTimingLine("CPU", lastCpu, st.cpu, false));
            if (st.gpu.count != 0)
            {
                m_lines.PushBack(FormatTimingLine("GPU", lastGpu, st.gpu));
                m_mediumLines.PushBack(FormatShortTimingLine("GPU", lastGpu, st.gpu, true));
                m_shortLines.PushBack(FormatShortTimingLine("GPU", lastGpu, st.gpu, false));
            }
            else
                m_lines.PushBack(core::WideString("GPU  no timings", a));
            // Derived from the mean frame time: 8 ms gives 125 fps, 200 ms gives 5.0. A zero mean
            // gives 0 instead of a division by zero.
            const f32 fps = st.cpu.mean > 0.0f ? 1000.0f / st.cpu.mean : 0.0f;
            // A slow rate (a CPU driver's few frames a second) keeps a decimal: 0.38 is no 0. At
            // 9.95 and up the tenth would round to 10.0, which whole numbers say.
            const i32 decimals = fps > 0.0f && fps < kTenthsBelowFps ? 1 : 0;
            core::WideString rate(a);
            rate.AppendFormat("{} fps over {} frames", FormatFixed(fps, decimals, a), st.cpu.count);
            m_lines.PushBack(std::move(rate));

            const FrameRange r30 = LastFrames(s, 30);
            BuildScopeRows(s, r30, 0, 6, m_cpuRows);
            BuildScopeRows(s, r30, 1, 5, m_gpuRows);

            CollectCounterStats(s, r30, m_counterStats);
            const core::Span<const core::CounterInfo> counters = s->Counters();
            for (const CounterStat& c : m_counterStats)
            {
                // Counters not seen in the range are left out, and the index is checked because it
                // is used on the source's own counter list.
                if (!c.seen || c.index >= counters.Size())
                    continue;
                const core::CounterInfo& info = counters[c.index];
                // Kind 1, which is formatted as a byte size, shows its latest value; the other
                // kinds show their mean over the range.
                const f64 value = info.kind == 1 ? c.last : c.mean;
                m_counterLines.PushBack(
                    CounterLine{core::WideString(info.name.View(), a), FormatCounterValue(value, info.kind, a)});
            }
        }
        f32 m = 0.0f;
        for (const FrameSample& sample : m_samples)
        {
            // Takes the larger of the two times, counting an invalid GPU time as 0, so that the
            // scale covers both curves.
            const f32 v = sample.cpuMs > (sample.gpuValid ? sample.gpuMs : 0.0f) ? sample.cpuMs
                                                                                : (sample.gpuValid ? sample.gpuMs : 0.0f);
            m = v > m ? v : m;
        }
        // The scale must come before the points, which are stored already scaled by PlotY.
        m_scale = PlotScale(m);
        BuildPlotPoints(PanelRect(GetContentRect()).width - 16.0f);
    }

    // Draws a title and its rows and returns the y where the next block starts. The caller must
    // pass no more rows than reserve, or they would run into that block.
    f32 ProfilerOverlay::DrawScopeTable(gui::GuiCanvas* canvas, core::StringView title, core::Span<const ScopeRow> rows,
                                        u32 reserve, const core::Color& bar, f32 x, f32 y, f32 w,
                                        const core::Color& text, const core::Color& titleColor)
    {
        core::Allocator* a = OwnAllocator(*this);
        DrawText(canvas, title, gui::Rect{x, y, w, kRow}, titleColor, 3);
        // The times get the room their widest needs (56 at least), the names the rest.
        f32 valueWidth = 56.0f;
        for (const ScopeRow& row : rows)
        {
            const f32 needed = MeasureText(FormatFixed(row.ms, 2, a).View()) + 2.0f;
            valueWidth = needed > valueWidth ? needed : valueWidth;
        }
        // Capped at half the width, so a very long time cannot take the name's whole space.
        valueWidth = valueWidth < w * 0.5f ? valueWidth : w * 0.5f;
        for (usize i = 0; i < rows.Size(); ++i)
        {
            const ScopeRow& row = rows[i];
            const f32 ry = y + static_cast<f32>(i + 1) * kRow;
            // The bar is painted before the name and time so that the text lies on top of it.
            canvas->FillRect(gui::Rect{x, ry + 2.0f, row.share * w, 11.0f}, WithAlpha(bar, 0.35f));
            DrawText(canvas, row.name.View(), gui::Rect{x + 4.0f, ry, w - valueWidth - 8.0f, kRow}, text, 3);
            DrawText(canvas, FormatFixed(row.ms, 2, a).View(), gui::Rect{x + w - valueWidth - 2.0f, ry, valueWidth, kRow}, text, 2);
        }
        // The step uses the reserved rows, not the filled ones, so what follows stays in place
        // when there are fewer scopes. With 6 reserved it is 7 x 15 + 6 = 111, matching the share
        // FitTo counts for this table.
        return y + static_cast<f32>(reserve + 1) * kRow + 6.0f;
    }

    void ProfilerOverlay::DrawContent(gui::GuiCanvas* canvas, const gui::Rect&)
    {
        if (canvas == nullptr)
            return;
        const gui::Rect content = GetContentRect();
        // The counters take one column when half a row would cut a name or a value; the panel's
        // rows then follow what fits the window.
        const gui::Rect sized = PanelRect(content);
        m_counterColumns = sized.width > 16.0f && !CountersFitTwoColumns(sized.width - 16.0f) ? 1u : 2u;
        // Measured again because the column count just set changes the counter rows, and with them
        // the height and, in a bottom corner, the y position.
        const gui::Rect p = PanelRect(content);
        if (p.width <= 16.0f)
            return;
        // Uses the same available height as PanelRect, so the rows drawn below match the panel's
        // size.
        const OverlayFit fit = FitTo(content.height - 16.0f);
        const core::Color panel = PartColor("panel", kPanelDefault);
        const core::Color plot = PartColor("plot", kPlotDefault);
        const core::Color cpu = PartColor("cpu", kCpuDefault);
        const core::Color gpu = PartColor("gpu", kGpuDefault);
        const core::Color budget = PartColor("budget", kBudgetDefault);
        const core::Color note = PartTextColorOr("note", kNoteDefault);
        const core::Color text = PartTextColorOr("text", kTextDefault);
        core::Allocator* a = OwnAllocator(*this);

        FillRounded(canvas, p, 6.0f, panel);
        const f32 x0 = p.x + 8.0f;
        const f32 y0 = p.y + 8.0f;
        const f32 w = p.width - 16.0f;
        // Rebuild used the width known at that time; the points are rebuilt here for the width
        // actually drawn.
        BuildPlotPoints(w);
        canvas->FillRect(gui::Rect{x0, y0, w, kPlotHeight}, plot);
        // A tall scale brings the guides closer than a line of text; a label that would overlap one
        // already drawn is left out (its line stays).
        f32 labelled[sizeof(kBudgets) / sizeof(kBudgets[0])] = {};
        usize labels = 0;
        for (f32 b : kBudgets)
        {
            // Guides at or above the scale are skipped, since PlotY would hold them all at the top
            // edge.
            if (!(b < m_scale))
                continue;
            const f32 yb = y0 + PlotY(b);
            canvas->DrawLine(gui::Float2{x0, yb}, gui::Float2{x0 + w, yb}, budget, 1.0f);
            bool overlaps = false;
            // Compares with drawn labels only, so earlier entries of kBudgets win. At a scale of
            // 20, guides 2 ms apart are 6.4 apart on screen, less than a row, and the later one
            // loses its label.
            for (usize i = 0; i < labels; ++i)
                overlaps = overlaps || std::fabs(labelled[i] - yb) < kRow;
            if (overlaps)
                continue;
            labelled[labels++] = yb;
            DrawText(canvas, FormatFixed(b, 1, a).View(), gui::Rect{x0 + 2.0f, yb - kRow, 60.0f, kRow}, note, 3);
        }
        const gui::Float2 origin{x0, y0};
        // A curve needs two points, and FillArea relies on the span not being empty. The fill goes
        // first so that both lines stay visible over it.
        if (m_cpuPoints.Size() >= 2)
        {
            FillArea(canvas, m_cpuPoints.AsSpan(), origin, WithAlpha(cpu, 0.22f));
            StrokePolyline(canvas, m_cpuPoints.AsSpan(), origin, cpu);
        }
        if (m_gpuPoints.Size() >= 2)
            StrokePolyline(canvas, m_gpuPoints.AsSpan(), origin, gpu);
        DrawText(canvas, FormatFixed(m_scale, 0, a).View(), gui::Rect{x0 + w - 62.0f, y0, 60.0f, kRow}, note, 2);

        f32 y = y0 + 70.0f;
        for (usize j = 0; j < m_lines.Size(); ++j)
        {
            const core::Color& marker = j == 0 ? cpu : (j == 1 ? gpu : text);
            canvas->FillRect(gui::Rect{x0, y + 4.0f, 3.0f, 7.0f}, marker);
            DrawText(canvas, FittingLine(j, w - 8.0f), gui::Rect{x0 + 8.0f, y, w - 8.0f, kRow}, text, 3);
            y += kRow;
        }
        y += 6.0f;
        // Rebuild stores up to 6 CPU and 5 GPU rows; this trims them to what FitTo granted without
        // copying.
        auto first = [](core::Span<const ScopeRow> rows, u32 count) {
            return core::Span<const ScopeRow>(rows.Data(), rows.Size() < count ? rows.Size() : count);
        };
        y = DrawScopeTable(canvas, "CPU scopes (self), ms a frame", first(m_cpuRows.AsSpan(), fit.cpuRows), fit.cpuRows,
                           cpu, x0, y, w, text, note);
        y = DrawScopeTable(canvas, "GPU passes, ms a frame", first(m_gpuRows.AsSpan(), fit.gpuRows), fit.gpuRows, gpu,
                           x0, y, w, text, note);

        const usize columns = m_counterColumns;
        const f32 column = w / static_cast<f32>(columns);
        const usize shown = static_cast<usize>(fit.counterRows) * columns;
        // In one column the values get the room their widest needs (68 at least).
        f32 valueWidth = 68.0f;
        // Runs only for one column. With two, CountersFitTwoColumns has already made sure that
        // each value fits in 68. Counters beyond the shown rows do not influence the width.
        for (usize i = 0; columns == 1 && i < m_counterLines.Size() && i < shown; ++i)
        {
            const f32 needed = MeasureText(m_counterLines[i].value.View()) + 2.0f;
            valueWidth = needed > valueWidth ? needed : valueWidth;
        }
        valueWidth = valueWidth < column * 0.5f ? valueWidth : column * 0.5f;
        for (usize i = 0; i < m_counterLines.Size() && i < shown; ++i)
        {
            // Fills row by row: with two columns, counter 3 lands in the second column of the
            // second row.
            const f32 cx = x0 + static_cast<f32>(i % columns) * column;
            const f32 cy = y + static_cast<f32>(i / columns) * kRow;
            DrawText(canvas, m_counterLines[i].name.View(), gui::Rect{cx, cy, column - valueWidth - 6.0f, kRow}, note, 3);
            DrawText(canvas, m_counterLines[i].value.View(), gui::Rect{cx + column - valueWidth - 4.0f, cy, valueWidth, kRow},
                     text, 2);
        }
    }
} // namespace profiler
