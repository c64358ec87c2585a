#pragma once
// The profiler overlay: one self-drawn panel in a screen corner with the frame-time plot of the
// newest 120 frames against two budgets, three timing lines, the costliest CPU scopes and GPU
// passes of the newest 30 frames and the profiler's counters. Display only; rebuilt on Refresh.

#include "ProfilerGui/OverlayStatistics.h"
#include "ProfilerGui/ProfilerWidget.h"

namespace profiler
{
    // One row of a scope table: ms a frame and its share of the first row's.
    struct ScopeRow
    {
        core::WideString name;
        f32 ms = 0.0f;
        f32 share = 0.0f;
    };

    // A counter's name and formatted value.
    struct CounterLine
    {
        core::WideString name;
        core::WideString value;
    };

    // What of the panel fits a given height: the rows each scope table reserves and draws, the
    // counter rows shown, and the panel's height with them.
    struct OverlayFit
    {
        u32 cpuRows = 6;
        u32 gpuRows = 5;
        u32 counterRows = 1;
        f32 height = 0.0f;
    };

    class ProfilerOverlay final : public ProfilerWidget
    {
        CORE_REFLECTED_OBJECT(ProfilerOverlay, "rtti::profiler::gui")

        // The two frame budgets in milliseconds.
        static constexpr f32 kBudgets[2] = {16.667f, 33.333f};

        // Tag "profileroverlay", no focus, no pointer events, font size 11px.
        ProfilerOverlay();
        ~ProfilerOverlay() override;

        void DrawContent(gui::GuiCanvas* canvas, const gui::Rect& r) override;
        // The base hues, then "panel", "plot", "cpu", "gpu", "budget", "note", "text".
        void ListParts(core::Array<core::StringView>* out) override;
        // Both rebuild the figures.
        void OnDataChanged() override;
        void OnFrameRangeChanged() override;

        // Rebuild, then invalidate layout.
        void Refresh();
        // Recomputes every figure from the model's source.
        void Rebuild();

        // 0 top-right, 1 top-left, 2 bottom-right, 3 bottom-left; others place it like 1.
        void SetCorner(u8 corner);
        u8 Corner() const { return m_corner; }
        f32 Scale() const { return m_scale; }

        // The panel inside a content rectangle, and its height with every row.
        gui::Rect PanelRect(const gui::Rect& content) const;
        f32 PanelHeight() const;
        // The rows that fit a panel at most that high: every row when they fit; else the scope
        // tables keep 4 and 3 rows, then 3 and 2, and the counters as many rows as are left.
        OverlayFit FitTo(f32 height) const;
        // Counters per row: 2, or 1 when a name or value would be cut in half a row (set at draw).
        u32 CounterColumns() const { return m_counterColumns; }
        // Milliseconds to an offset from the plot's top (64 at 0, 0 at and above the scale).
        f32 PlotY(f32 ms) const;
        // Refills both curves for a plot that many pixels wide.
        void BuildPlotPoints(f32 width);
        // "<name>  <last> ms   min <min>  med <median>  max <max>".
        core::WideString FormatTimingLine(core::StringView name, f32 last, const FrameTimeStats& stats) const;
        // The shorter forms drawn when that does not fit: "<name>  <last> ms   med <median>  max <max>",
        // then "<name>  <last> ms".
        core::WideString FormatShortTimingLine(core::StringView name, f32 last, const FrameTimeStats& stats,
                                               bool withFigures) const;

        core::Span<const FrameSample> Samples() const { return m_samples.AsSpan(); }
        core::Span<const core::WideString> Lines() const { return m_lines.AsSpan(); }
        core::Span<const gui::Float2> CpuPoints() const { return m_cpuPoints.AsSpan(); }
        core::Span<const gui::Float2> GpuPoints() const { return m_gpuPoints.AsSpan(); }
        core::Span<const ScopeRow> CpuRows() const { return m_cpuRows.AsSpan(); }
        core::Span<const ScopeRow> GpuRows() const { return m_gpuRows.AsSpan(); }
        core::Span<const CounterLine> CounterLines() const { return m_counterLines.AsSpan(); }
        core::Span<const CounterStat> CounterStats() const { return m_counterStats.AsSpan(); }

    private:
        void BuildScopeRows(const core::ProfileSource* source, const FrameRange& range, u32 kind, u32 limit,
                            core::Array<ScopeRow>& rows);
        // The widest form of the timing line that fits the width (the full one without a font).
        core::StringView FittingLine(usize index, f32 width);
        // True when every counter's name and value fit half a row of a panel that wide.
        bool CountersFitTwoColumns(f32 width);
        f32 DrawScopeTable(gui::GuiCanvas* canvas, core::StringView title, core::Span<const ScopeRow> rows, u32 reserve,
                           const core::Color& bar, f32 x, f32 y, f32 w, const core::Color& text,
                           const core::Color& titleColor);

        core::Array<FrameSample> m_samples;
        core::Array<gui::Float2> m_cpuPoints;
        core::Array<gui::Float2> m_gpuPoints;
        core::Array<core::WideString> m_lines;
        // Per timing line, its shorter forms (empty for a line that has none).
        core::Array<core::WideString> m_mediumLines;
        core::Array<core::WideString> m_shortLines;
        core::Array<ScopeRow> m_cpuRows;
        core::Array<ScopeRow> m_gpuRows;
        core::Array<CounterLine> m_counterLines;
        core::Array<ScopeRank> m_ranks;
        core::Array<CounterStat> m_counterStats;
        f32 m_scale = 20.0f;
        u32 m_counterColumns = 2;
        u8 m_corner = 0;
    };
} // namespace profiler
