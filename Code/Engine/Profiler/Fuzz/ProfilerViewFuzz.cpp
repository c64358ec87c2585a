// Reads the input as a profiler capture and shows whatever was read in the profiler widgets, the
// way a capture viewer does: the overlay's statistics over the newest frames, and every panel over
// the whole held range, however far apart the frame numbers lie. Counts, ids, depths and frame
// numbers all come from the file.
#include "Core/Profiler/ProfileCapture.h"
#include "FuzzSupport.h"
#include "Gui/RecordingCanvas.h"
#include "ProfilerGui/CounterPlot.h"
#include "ProfilerGui/FrameStrip.h"
#include "ProfilerGui/OverlayStatistics.h"
#include "ProfilerGui/ProfileTimeline.h"
#include "ProfilerGui/ProfilerOverlay.h"
#include "ProfilerGui/ScopeDetail.h"
#include "ProfilerGui/ScopeTable.h"
#include "ProfilerGui/ScopeTree.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    core::MemoryStream input;
    input.Write(data, size);
    input.Seek(0, core::SeekOrigin::Begin);
    core::ProfileCapture capture(core::DefaultAllocator());
    // What was read before a fault stays and is shown like a whole file.
    (void)capture.Read(&input);

    core::Ref<profiler::ProfilerViewModel> model = core::MakeRef<profiler::ProfilerViewModel>(core::DefaultAllocator());
    core::Ref<profiler::ProfilerOverlay> overlay = core::MakeRef<profiler::ProfilerOverlay>(core::DefaultAllocator());
    overlay->SetSize({640.0f, 480.0f});
    overlay->SetModel(core::Ref<profiler::ProfilerViewModel>(model));
    core::Ref<profiler::ScopeTable> table = core::MakeRef<profiler::ScopeTable>(core::DefaultAllocator());
    table->SetSize({600.0f, 400.0f});
    table->SetModel(core::Ref<profiler::ProfilerViewModel>(model));
    core::Ref<profiler::ProfileTimeline> timeline = core::MakeRef<profiler::ProfileTimeline>(core::DefaultAllocator());
    timeline->SetSize({720.0f, 300.0f});
    timeline->SetModel(core::Ref<profiler::ProfilerViewModel>(model));
    core::Ref<profiler::ScopeDetail> detail = core::MakeRef<profiler::ScopeDetail>(core::DefaultAllocator());
    detail->SetSize({300.0f, 400.0f});
    detail->SetModel(core::Ref<profiler::ProfilerViewModel>(model));
    // The frame strip and a counter plot share one frame axis over the held range.
    core::Ref<profiler::FrameAxis> axis = core::MakeRef<profiler::FrameAxis>(core::DefaultAllocator(), core::DefaultAllocator());
    core::Ref<profiler::FrameStrip> strip = core::MakeRef<profiler::FrameStrip>(core::DefaultAllocator());
    strip->SetSize({640.0f, 60.0f});
    strip->SetModel(core::Ref<profiler::ProfilerViewModel>(model));
    strip->SetAxis(axis);
    core::Ref<profiler::CounterPlot> plot = core::MakeRef<profiler::CounterPlot>(core::DefaultAllocator());
    plot->SetSize({640.0f, 26.0f});
    plot->SetModel(core::Ref<profiler::ProfilerViewModel>(model));
    plot->SetAxis(axis);
    // Setting the source rebuilds the overlay (Rebuild over the newest 120 and 30 frames).
    model->SetSource(&capture);
    overlay->Refresh();

    // The totals over up to 120 of the newest frames, and the whole capture chosen.
    profiler::ScopeTotalsSet totals;
    profiler::AggregateScopes(&capture, profiler::LastFrames(&capture, 120), totals);
    const profiler::FrameRange all = profiler::HeldFrames(&capture);
    model->SetFrameRange(all);
    profiler::AggregateScopes(&capture, all, totals);

    // The panels' own rebuilds over the same model: the scope tree over the chosen frames, the
    // table's tree and flat rows, and the timeline's lanes and spans (fitted to the frames by the
    // range change), each drawn once into a recording canvas.
    profiler::ScopeTree tree;
    tree.Build(&capture, all, profiler::TimeRange{});
    gui::RecordingCanvas canvas;
    table->DrawContent(&canvas, table->GetLocalRect());
    table->SetSort(2, true);
    (void)table->Rows();
    timeline->DrawContent(&canvas, timeline->GetLocalRect());
    // Choose the first span's scope and a time range over the first half of the view, which
    // clips the totals and rebuilds the table's tree.
    core::Span<const profiler::TimelineSpan> spans = timeline->Spans();
    if (!spans.IsEmpty())
        model->SetChosenScope(spans[0].scopeId, spans[0].gpu);
    // The chosen scope's detail over the chosen frames, with its histogram over every held frame,
    // and the strip's and the plot's columns over the axis.
    (void)detail->CurrentSummary();
    detail->DrawContent(&canvas, detail->GetLocalRect());
    strip->DrawContent(&canvas, strip->GetLocalRect());
    plot->DrawContent(&canvas, plot->GetLocalRect());
    u64 start = 0, end = 0;
    if (timeline->FramesExtent(start, end))
        model->SetTimeRange(start, start + (end - start) / 2);
    tree.Build(&capture, all, model->GetTimeRange());
    table->SetSort(0, true);
    table->DrawContent(&canvas, table->GetLocalRect());
    timeline->ZoomAt(400.0f, 4.0f);
    timeline->DrawContent(&canvas, timeline->GetLocalRect());
    detail->DrawContent(&canvas, detail->GetLocalRect());
    // A second frame range from the strip's middle column to the newest frame.
    core::Array<profiler::FrameColumn> columns;
    strip->VisibleColumns(columns);
    if (!columns.IsEmpty())
        model->SetFrameRange(profiler::FrameRange{columns[columns.Size() / 2].firstFrame, all.last, 0});
    strip->DrawContent(&canvas, strip->GetLocalRect());
    plot->DrawContent(&canvas, plot->GetLocalRect());
    detail->DrawContent(&canvas, detail->GetLocalRect());
    table->DrawContent(&canvas, table->GetLocalRect());

    model->SetSource(nullptr);
    return 0;
}
