// Reads the input as a profiler capture and shows whatever was read in the profiler widgets, the
// way a capture viewer does: the overlay's statistics over the newest frames, and the scope totals
// over the whole held range. Counts, ids, depths and frame numbers all come from the file.
#include "Core/Profiler/ProfileCapture.h"
#include "FuzzSupport.h"
#include "ProfilerGui/OverlayStatistics.h"
#include "ProfilerGui/ProfilerOverlay.h"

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
    // Setting the source rebuilds the overlay (Rebuild over the newest 120 and 30 frames).
    model->SetSource(&capture);
    overlay->Refresh();

    // The totals over up to 120 of the newest frames, and a chosen range of the whole capture.
    profiler::ScopeTotalsSet totals;
    profiler::AggregateScopes(&capture, profiler::LastFrames(&capture, 120), totals);
    const profiler::FrameRange all = profiler::LastFrames(&capture, 120);
    model->SetFrameRange(all);

    // The panels' own rebuilds over the same model go here: the scope tree over the chosen
    // frames, the scope table and the timeline lanes.

    model->SetSource(nullptr);
    return 0;
}
