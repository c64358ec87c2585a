// Frames numbered far apart, up to the top of u64, as a capture file may hold them: every panel's
// walk over a frame range finishes after the frames held and shows exactly those in the range,
// from the scripted source and from a capture file read back.
#include "Core/Profiler/ProfileCapture.h"
#include "Gui/RecordingCanvas.h"
#include "PanelTestSupport.h"
#include "ProfilerGui/CounterPlot.h"
#include "ProfilerGui/FrameStrip.h"
#include "ProfilerGui/OverlayStatistics.h"
#include "ProfilerGui/ProfileTimeline.h"
#include "ProfilerGui/ProfilerOverlay.h"
#include "ProfilerGui/ScopeDetail.h"
#include "ProfilerGui/ScopeTable.h"
#include "ProfilerGui/ScopeTree.h"

#include <bit>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace
{
    using profiler::FrameRange;
    using profilertest::FakeProfileSource;

    // The largest u64. A loop of the form number <= last with last at this value has no end,
    // because the increment wraps to 0 before the condition can fail.
    constexpr u64 kTop = ~0ull;
    // Stepping one number at a time from 5 up to this one would take about 10^18 steps, so a walk
    // has to go by the frames held rather than by the numbers between them.
    constexpr u64 kFar = 1ull << 60;
    // Ascending, and the order matters: the index here is the bit that stands for the frame in the
    // held masks of kRanges and in what the walks return.
    constexpr u64 kNumbers[] = {0, 5, kFar, kTop - 1, kTop};
    constexpr u32 kHeld = 5;

    // The position of a held number in kNumbers as a bit; 0 for a number not held.
    u32 Bit(u64 number)
    {
        for (u32 i = 0; i < kHeld; ++i)
            if (kNumbers[i] == number)
                return 1u << i;
        return 0;
    }

    // Frame i (in kNumbers order) holds a "Work" scope and a GPU pass of 2^i ticks each and is the
    // only frame that sets counter i, so the figures of a walk tell which frames it saw. Ticks are
    // milliseconds.
    struct Sparse
    {
        FakeProfileSource fake;
        u32 work = 0;
        Sparse()
        {
            fake.ticksPerSecond = 1000;
            work = fake.Name("Work");
            fake.ThreadName(0, "Main");
            // The counters are registered in order before the frames, so that counter i is the
            // index that AddCounterValue uses for frame i below.
            for (u32 i = 0; i < kHeld; ++i)
                fake.Counter(core::StringView(("Counter " + std::to_string(i)).c_str()), 0);
            for (u32 i = 0; i < kHeld; ++i)
            {
                // The times stay close together, at 1000, 2000 and so on up to 5000, although the
                // numbers lie far apart. The 100 ticks of a frame leave room for its longest
                // scope, which ends at start + 26, and its longest pass, which ends at start + 36.
                const u64 start = 1000 * (i + 1);
                core::FrameRecord& f = fake.AddFrame(kNumbers[i], start, start + 100);
                // Distinct powers of two add without a carry, so a sum of these lengths is also
                // the mask of the frames summed: frames 1 and 2 give 2 + 4 = 6 = 0b00110.
                FakeProfileSource::AddEvent(f, 0, work, 0, start + 10, start + 10 + (1ull << i));
                FakeProfileSource::AddGpu(f, work, start + 20, start + 20 + (1ull << i));
                FakeProfileSource::AddCounterValue(f, i, 1.0);
            }
        }
    };

    // The scripted source written by the capture writer and read back.
    bool ReadBack(const FakeProfileSource& source, core::ProfileCapture& capture)
    {
        core::MemoryStream file;
        core::ProfileCaptureWriter writer(core::DefaultAllocator(), &file);
        core::ProfileCaptureHeader header;
        // The tick rate has to travel with the file, because figures in milliseconds, such as the
        // frame strip's share, are worked out from it.
        header.ticksPerSecond = source.ticksPerSecond;
        header.applicationName = core::StringView("Player");
        bool ok = writer.WriteHeader(header);
        for (const auto& frame : source.frames)
            ok &= writer.WriteFrame(source, *frame);
        // The one stream serves both directions, so it goes back to its start before the capture
        // reads what the writer left in it.
        file.Seek(0, core::SeekOrigin::Begin);
        // A failed header or frame write stays in ok through the remaining writes, and the capture
        // is then not read at all.
        return ok && capture.Read(&file);
    }

    // The panels over one source, with the frame range chosen in the model.
    struct Bench
    {
        // Not owned: the source has to outlive the bench, and the tests detach it from the model
        // when they are done with it.
        const core::ProfileSource* source;
        u32 work;
        core::Ref<profiler::ProfilerViewModel> model = core::MakeRef<profiler::ProfilerViewModel>(core::DefaultAllocator());

        template <class T>
        core::Ref<T> Make(f32 width, f32 height)
        {
            // Each widget gets its size first and then a further reference to the one model, so
            // panels made from the same bench share its source, range and chosen scope.
            core::Ref<T> widget = core::MakeRef<T>(core::DefaultAllocator());
            widget->SetSize({width, height});
            widget->SetModel(core::Ref<profiler::ProfilerViewModel>(model));
            return widget;
        }
    };

    // One walk: the frames it saw in the range, as bits of kNumbers positions.
    struct Walk
    {
        // Printed with the range when the result differs, since one EXPECT_EQ serves the whole
        // table.
        const char* name;
        std::function<u32(Bench&, const FrameRange&)> run;
        // The figure shows only the longest frame of the range (a frame strip column).
        bool longestOnly = false;
    };

    const Walk kWalks[] = {
        {"overlay frame samples",
         [](Bench& b, const FrameRange& r) {
             core::Array<profiler::FrameSample> samples;
             profiler::CollectFrameSamples(b.source, r, samples);
             u32 seen = 0;
             for (const profiler::FrameSample& s : samples)
                 seen |= Bit(s.frame);
             return seen;
         }},
        {"scope totals of CPU scopes",
         [](Bench& b, const FrameRange& r) {
             profiler::ScopeTotalsSet set;
             profiler::AggregateScopes(b.source, r, set);
             // Each held frame has both a CPU scope and a GPU pass, so the two frame counts have
             // to agree whatever the range is.
             EXPECT_EQ(set.cpuFrames, set.gpuFrames);
             // "Work" is the only CPU scope, so the first entry holds the whole sum. It is at most
             // 1 + 2 + 4 + 8 + 16 = 31 and fits the cast.
             return set.cpu.IsEmpty() ? 0u : static_cast<u32>(set.cpu[0].totalTicks);
         }},
        {"scope totals of GPU passes",
         [](Bench& b, const FrameRange& r) {
             profiler::ScopeTotalsSet set;
             profiler::AggregateScopes(b.source, r, set);
             return set.gpu.IsEmpty() ? 0u : static_cast<u32>(set.gpu[0].totalTicks);
         }},
        {"counter statistics",
         [](Bench& b, const FrameRange& r) {
             core::Array<profiler::CounterStat> stats;
             profiler::CollectCounterStats(b.source, r, stats);
             u32 seen = 0;
             // The position in stats is taken as the counter's index, and counter i has a value in
             // frame i alone, so a counter that was seen means that its frame was visited.
             for (usize i = 0; i < stats.Size(); ++i)
                 seen |= stats[i].seen ? 1u << i : 0u;
             return seen;
         }},
        {"scope tree",
         [](Bench& b, const FrameRange& r) {
             profiler::ScopeTree tree;
             // The default time range sets no limit of its own, which leaves the frame range to
             // decide what the tree holds.
             tree.Build(b.source, r, profiler::TimeRange{});
             u32 seen = 0;
             for (const profiler::ScopeNode& node : tree.nodes)
                 if (node.root == 0 && node.gpu == 0)
                     seen |= static_cast<u32>(node.totalTicks);
             return seen;
         }},
        {"scope detail",
         [](Bench& b, const FrameRange& r) {
             core::Ref<profiler::ScopeDetail> detail = b.Make<profiler::ScopeDetail>(300, 400);
             // The summary describes the scope chosen in the model, so the choice has to be made
             // before it is asked for.
             b.model->SetChosenScope(b.work, 0);
             const profiler::ScopeDetailSummary& summary = detail->CurrentSummary();
             // The histogram of a scope found in the range walks every held frame.
             if (summary.found != 0)
             {
                 // These count all the held frames and not just those of the range: over 1..kFar
                 // the total is 6 ticks from two frames, while the histogram still sees five.
                 EXPECT_EQ(summary.framesSeen, kHeld);
                 EXPECT_EQ(summary.histogramCalls, kHeld);
             }
             // Drawing goes through the panel's own path over the same frames, which has to finish
             // too. What it records is not looked at.
             gui::RecordingCanvas canvas;
             detail->DrawContent(&canvas, detail->GetLocalRect());
             (void)r;
             return static_cast<u32>(summary.totalTicks);
         }},
        {"timeline frame markers",
         [](Bench& b, const FrameRange&) {
             // The timeline takes its range from the model, where RunWalks has put it, and so the
             // parameter stays unnamed.
             core::Ref<profiler::ProfileTimeline> timeline = b.Make<profiler::ProfileTimeline>(720, 300);
             timeline->Fit();
             gui::RecordingCanvas canvas;
             timeline->DrawContent(&canvas, timeline->GetLocalRect());
             u32 seen = 0;
             for (const profiler::FrameMarker& m : timeline->Markers())
                 seen |= Bit(m.frame);
             return seen;
         }},
        {"timeline lane spans",
         [](Bench& b, const FrameRange&) {
             core::Ref<profiler::ProfileTimeline> timeline = b.Make<profiler::ProfileTimeline>(720, 300);
             timeline->Rebuild();
             u32 seen = 0;
             // A span of "Work" in frame i is 2^i ticks long, so joining the lengths gives the
             // mask. GPU spans have the same lengths and would hide a CPU span that was left out.
             for (const profiler::TimelineLane& lane : timeline->Lanes())
                 for (const profiler::TimelineSpan& s : timeline->CollectLaneSpans(lane))
                     if (s.gpu == 0)
                         seen |= static_cast<u32>(s.endTicks - s.startTicks);
             return seen;
         }},
        {"counter plot mean",
         [](Bench& b, const FrameRange&) {
             core::Ref<profiler::CounterPlot> plot = b.Make<profiler::CounterPlot>(400, 26);
             u32 seen = 0;
             for (u32 i = 0; i < kHeld; ++i)
             {
                 plot->SetCounter(i);
                 f64 mean = 0.0;
                 // The return value tells whether the range holds a value of the counter. The mean
                 // itself does not matter here.
                 seen |= plot->MeanOverFrameRange(mean) ? 1u << i : 0u;
             }
             return seen;
         }},
        {"counter plot column",
         [](Bench& b, const FrameRange& r) {
             core::Ref<profiler::CounterPlot> plot = b.Make<profiler::CounterPlot>(400, 26);
             u32 seen = 0;
             // A range marked as none asks for no column at all. The reversed range 5..0 is not
             // marked so and does reach ColumnMax.
             for (u32 i = 0; r.none == 0 && i < kHeld; ++i)
             {
                 plot->SetCounter(i);
                 f64 most = 0.0;
                 seen |= plot->ColumnMax(profiler::FrameColumn{r.first, r.last, 0, 1}, most) ? 1u << i : 0u;
             }
             return seen;
         }},
        {"frame strip column",
         [](Bench& b, const FrameRange& r) {
             core::Ref<profiler::FrameStrip> strip = b.Make<profiler::FrameStrip>(400, 60);
             // With "Work" chosen, the column's share is the time of that scope, which is what
             // tells the frames apart.
             b.model->SetChosenScope(b.work, 0);
             const profiler::FrameColumn column{r.first, r.last, 0, 1};
             core::Array<profiler::FrameColumnStats> stats;
             strip->ColumnStats(core::Span<const profiler::FrameColumn>(&column, 1), stats);
             if (stats.Size() != 1 || !stats[0].hasData)
                 return 0u;
             // The column's share is its longest frame's "Work" time: 2^i ms for frame i.
             return static_cast<u32>(stats[0].shareMs + 0.5f);
         },
         true},
    };

    struct Range
    {
        // Both ends belong to the range.
        u64 first, last;
        u32 held;
    };
    // 0..kTop has 2^64 numbers, so last - first + 1 wraps to 0. 6..kFar - 1 lies wholly between
    // held frames, and kTop..kTop begins and ends where an increment wraps.
    const Range kRanges[] = {
        {0, kTop, 0b11111},        {1, kFar, 0b00110},  {6, kFar - 1, 0},       {kFar + 1, kTop, 0b11000},
        {kTop, kTop, 0b10000},     {kFar, kFar, 0b00100}, {5, 0, 0}, // first above last
    };

    void RunWalks(const core::ProfileSource* source, u32 work)
    {
        for (const Range& range : kRanges)
        {
            for (const Walk& walk : kWalks)
            {
                // A new bench for each walk keeps a scope chosen by one walk out of the next.
                Bench bench{source, work};
                bench.model->SetSource(const_cast<core::ProfileSource*>(source));
                const FrameRange r{range.first, range.last, 0};
                bench.model->SetFrameRange(r);
                // The frames grow longer with their bit, so the longest one is the highest bit
                // set: 0b00110 has 29 leading zeros, and 31 - 29 = 2 gives 0b00100. An empty mask
                // has 32 leading zeros and would make the shift negative, hence the test for 0.
                const u32 expected = walk.longestOnly && range.held != 0 ? 1u << (31 - std::countl_zero(range.held)) : range.held;
                EXPECT_EQ(walk.run(bench, r), expected) << walk.name << " over " << range.first << ".." << range.last;
                bench.model->SetSource(nullptr);
            }
        }
    }

    TEST(SparseFrames, EveryPanelWalkShowsExactlyTheHeldFramesOfItsRange)
    {
        Sparse sparse;
        RunWalks(&sparse.fake, sparse.work);
    }

    TEST(SparseFrames, ACaptureFileWithSparseNumbersLoadsAndEveryPanelDrawsIt)
    {
        Sparse sparse;
        core::ProfileCapture capture(core::DefaultAllocator());
        // Everything below reads the capture, so a failed round trip ends the test here.
        ASSERT_TRUE(ReadBack(sparse.fake, capture));
        ASSERT_EQ(capture.FrameCount(), kHeld);
        EXPECT_EQ(capture.FirstFrameNumber(), 0u);
        EXPECT_EQ(capture.LastFrameNumber(), kTop);
        // The id of "Work" comes from the scripted source, so these walks also need scope ids to
        // mean the same after the file is read.
        RunWalks(&capture, sparse.work);

        // The overlay and every panel over the whole capture, drawn as the player draws them.
        Bench bench{&capture, sparse.work};
        core::Ref<profiler::ProfilerOverlay> overlay = bench.Make<profiler::ProfilerOverlay>(640, 480);
        core::Ref<profiler::ScopeTable> table = bench.Make<profiler::ScopeTable>(600, 400);
        core::Ref<profiler::ProfileTimeline> timeline = bench.Make<profiler::ProfileTimeline>(720, 300);
        core::Ref<profiler::ScopeDetail> detail = bench.Make<profiler::ScopeDetail>(300, 400);
        core::Ref<profiler::FrameStrip> strip = bench.Make<profiler::FrameStrip>(400, 60);
        core::Ref<profiler::CounterPlot> plot = bench.Make<profiler::CounterPlot>(400, 26);
        core::Ref<profiler::FrameAxis> axis = core::MakeRef<profiler::FrameAxis>(core::DefaultAllocator(), core::DefaultAllocator());
        strip->SetAxis(axis);
        plot->SetAxis(axis);
        // Here the panels exist before the model gets its source, the reverse of the order in
        // RunWalks.
        bench.model->SetSource(&capture);
        bench.model->SetFrameRange(FrameRange{0, kTop, 0});
        bench.model->SetChosenScope(sparse.work, 0);
        overlay->Refresh();
        // The overlay's newest 120 numbers hold the top two frames (a window over every u64
        // number once counted its size as 0 and took all of them).
        const FrameRange newest = profiler::LastFrames(&capture, 120);
        // Both ends count, so 120 numbers reach down to kTop - 119. Of the held frames only kTop -
        // 1 and kTop lie in that window.
        EXPECT_EQ(newest.first, kTop - 119);
        EXPECT_EQ(newest.last, kTop);
        ASSERT_EQ(overlay->Lines().Size(), 3u);
        EXPECT_NE(paneltest::Str(overlay->Lines()[2]).find("over 2 frames"), std::string::npos)
            << paneltest::Str(overlay->Lines()[2]);
        ASSERT_FALSE(overlay->CpuRows().IsEmpty());
        EXPECT_EQ(paneltest::Str(overlay->CpuRows()[0].name), "Work");

        gui::RecordingCanvas canvas;
        for (gui::Node* node : {static_cast<gui::Node*>(overlay.Get()), static_cast<gui::Node*>(table.Get()),
                                static_cast<gui::Node*>(timeline.Get()), static_cast<gui::Node*>(detail.Get()),
                                static_cast<gui::Node*>(strip.Get()), static_cast<gui::Node*>(plot.Get())})
            node->DrawContent(&canvas, node->GetLocalRect());
        EXPECT_FALSE(canvas.Log().IsEmpty());
        EXPECT_EQ(table->Rows().Size(), 4u) << "a lane row and a scope row each for Main and the GPU";
        bench.model->SetSource(nullptr);
    }
} // namespace
