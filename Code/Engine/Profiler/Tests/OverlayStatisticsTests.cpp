#include "FakeProfileSource.h"
#include "ProfilerTestSupport.h"

#include "ProfilerGui/OverlayStatistics.h"
#include "ProfilerGui/ProfilerFormat.h"
#include "ProfilerGui/ProfilerOverlay.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace
{
    using profiler::FrameRange;
    using profilertest::FakeProfileSource;
    using profilertest::Str;

    struct OverlayFixture
    {
        FakeProfileSource source;
        core::Ref<profiler::ProfilerViewModel> model = core::MakeRef<profiler::ProfilerViewModel>(core::DefaultAllocator());
        core::Ref<profiler::ProfilerOverlay> overlay = core::MakeRef<profiler::ProfilerOverlay>(core::DefaultAllocator());
        void Attach()
        {
            overlay->SetModel(core::Ref<profiler::ProfilerViewModel>(model));
            model->SetSource(&source);
        }
        std::vector<std::string> Lines() const
        {
            std::vector<std::string> out;
            for (const core::WideString& l : overlay->Lines())
                out.push_back(Str(l));
            return out;
        }
    };

    TEST(ProfilerFormat, FixedAndCounterValues)
    {
        core::Allocator* a = core::DefaultAllocator();
        EXPECT_EQ(Str(profiler::FormatFixed(16.667, 1, a)), "16.7");
        EXPECT_EQ(Str(profiler::FormatFixed(20.0, 0, a)), "20");
        EXPECT_EQ(Str(profiler::FormatFixed(2.5, 2, a)), "2.50");
        EXPECT_EQ(Str(profiler::FormatFixed(2.5, -3, a)), "2");
        const struct
        {
            f64 value;
            u8 kind;
            const char* text;
        } cases[] = {
            {1073741824.0, 1, "1.00 GiB"}, {1048575.0, 1, "1024.0 KiB"}, {1048576.0, 1, "1.0 MiB"},
            {512.0, 1, "0.5 KiB"},         {2.5, 0, "3"},                {-2.5, 0, "-3"},
            {12.34, 3, "12.3%"},           {3.14159, 2, "3.14 ms"},      {7.4, 9, "7"},
            // Values beyond 64 bits are held at the limits rather than overflowing.
            {1e300, 0, "9223372036854775807"}, {-1e300, 0, "-9223372036854775808"},
        };
        for (const auto& c : cases)
            EXPECT_EQ(Str(profiler::FormatCounterValue(c.value, c.kind, a)), c.text) << c.value;
    }

    TEST(OverlayStatistics, FrameWindows)
    {
        FakeProfileSource s;
        EXPECT_EQ(profiler::LastFrames(&s, 120).none, 1);
        for (u64 n = 0; n < 50; ++n)
            s.AddFrameMs(n, 10.0);
        FrameRange r120 = profiler::LastFrames(&s, 120);
        EXPECT_EQ(r120.first, 0u);
        EXPECT_EQ(r120.last, 49u);
        EXPECT_EQ(r120.none, 0);
        FrameRange r30 = profiler::LastFrames(&s, 30);
        EXPECT_EQ(r30.first, 20u);
        EXPECT_EQ(r30.last, 49u);
        EXPECT_EQ(profiler::LastFrames(&s, 0).none, 1);
        core::Array<profiler::FrameSample> samples;
        profiler::CollectFrameSamples(&s, r120, samples);
        EXPECT_EQ(samples.Size(), 50u);

        FakeProfileSource seven;
        for (u64 n = 0; n <= 7; ++n)
            seven.AddFrameMs(n, 10.0);
        FrameRange r = profiler::LastFrames(&seven, 120);
        EXPECT_EQ(r.first, 0u);
        EXPECT_EQ(r.last, 7u);
        EXPECT_EQ(r.none, 0);

        // A source whose oldest number lies beyond its newest (a damaged capture) gives only the
        // newest frame, never a window that wraps below zero.
        seven.first = 50;
        r = profiler::LastFrames(&seven, 120);
        EXPECT_EQ(r.first, 7u);
        EXPECT_EQ(r.last, 7u);
        profiler::CollectFrameSamples(&seven, r, samples);
        EXPECT_EQ(samples.Size(), 1u);
    }

    TEST(OverlayStatistics, MedianIsTheUpperMiddle)
    {
        core::Array<f32> three;
        for (f32 v : {10.0f, 30.0f, 20.0f})
            three.PushBack(v);
        profiler::FrameTimeStats st = profiler::ComputeStats(three);
        EXPECT_FLOAT_EQ(st.min, 10.0f);
        EXPECT_FLOAT_EQ(st.median, 20.0f);
        EXPECT_FLOAT_EQ(st.max, 30.0f);
        EXPECT_FLOAT_EQ(st.mean, 20.0f);
        EXPECT_EQ(st.count, 3u);
        three.PushBack(40.0f);
        EXPECT_FLOAT_EQ(profiler::ComputeStats(three).median, 30.0f);
        core::Array<f32> none;
        EXPECT_EQ(profiler::ComputeStats(none).count, 0u);
        // Above 32 values the stable sort path gives the same answer.
        core::Array<f32> many;
        for (int i = 99; i >= 0; --i)
            many.PushBack(static_cast<f32>(i));
        st = profiler::ComputeStats(many);
        EXPECT_FLOAT_EQ(st.min, 0.0f);
        EXPECT_FLOAT_EQ(st.median, 50.0f);
        EXPECT_FLOAT_EQ(st.max, 99.0f);
    }

    TEST(OverlayStatistics, SelfTimeLeavesOutNestedScopesOfTheSameThreadOnly)
    {
        FakeProfileSource s;
        const u32 outer = s.Name("Outer");
        const u32 a = s.Name("A");
        const u32 b = s.Name("B");
        const u32 other = s.Name("Other");
        core::FrameRecord& f = s.AddFrame(0, 0, 20000);
        FakeProfileSource::AddEvent(f, 0, a, 1, 1000, 2000);
        FakeProfileSource::AddEvent(f, 0, b, 1, 3000, 5000);
        FakeProfileSource::AddEvent(f, 0, outer, 0, 0, 5000);
        FakeProfileSource::AddEvent(f, 1, other, 1, 0, 4000);
        core::Array<profiler::ScopeRank> ranks;
        profiler::RankScopes(&s, profiler::LastFrames(&s, 30), 0, 6, ranks);
        ASSERT_EQ(ranks.Size(), 4u);
        EXPECT_EQ(ranks[0].scopeId, other);
        EXPECT_FLOAT_EQ(ranks[0].ms, 4.0f);
        // B (2 ms) ended before Outer (2 ms self): the tie keeps B first.
        EXPECT_EQ(ranks[1].scopeId, b);
        EXPECT_EQ(ranks[2].scopeId, outer);
        EXPECT_FLOAT_EQ(ranks[2].ms, 2.0f);
        EXPECT_EQ(ranks[3].scopeId, a);
    }

    TEST(OverlayStatistics, EqualCostsKeepFirstAppearanceAndTheLimitHolds)
    {
        FakeProfileSource s;
        for (int i = 0; i < 8; ++i)
            s.Name(core::StringView(("S" + std::to_string(i)).c_str()));
        core::FrameRecord& f = s.AddFrame(0, 0, 100000);
        // Ids appear in the order 5, 2, 7, 0, ... all with 1 ms, and id 3 with 3 ms.
        const u32 order[] = {5, 2, 7, 0, 1, 3, 4, 6};
        u64 t = 0;
        for (u32 id : order)
        {
            const u64 d = id == 3 ? 3000 : 1000;
            FakeProfileSource::AddEvent(f, 0, id, 0, t, t + d);
            t += d;
        }
        core::Array<profiler::ScopeRank> ranks;
        profiler::RankScopes(&s, profiler::LastFrames(&s, 30), 0, 6, ranks);
        ASSERT_EQ(ranks.Size(), 6u);
        const u32 expected[] = {3, 5, 2, 7, 0, 1};
        for (usize i = 0; i < 6; ++i)
            EXPECT_EQ(ranks[i].scopeId, expected[i]) << i;
    }

    TEST(OverlayStatistics, PlotScales)
    {
        const struct
        {
            f32 max;
            f32 scale;
        } cases[] = {{0.0f, 20.0f}, {20.0f, 20.0f}, {20.1f, 40.0f}, {100.0f, 160.0f}, {20000.0f, 10240.0f}};
        for (const auto& c : cases)
            EXPECT_FLOAT_EQ(profiler::PlotScale(c.max), c.scale) << c.max;
    }

    TEST(OverlayStatistics, GpuFlagWithoutPassesCountsForTheRankingOnly)
    {
        FakeProfileSource s;
        const u32 pass = s.Name("Pass");
        core::FrameRecord& f0 = s.AddFrame(0, 0, 10000);
        FakeProfileSource::AddGpu(f0, pass, 100, 4100);
        core::FrameRecord& f1 = s.AddFrame(1, 10000, 20000);
        f1.hasGpu = 1;
        profiler::ScopeTotalsSet set;
        profiler::AggregateScopes(&s, profiler::LastFrames(&s, 30), set);
        EXPECT_EQ(set.cpuFrames, 2u);
        EXPECT_EQ(set.gpuFrames, 2u);
        core::Array<profiler::ScopeRank> ranks;
        profiler::RankScopes(&s, profiler::LastFrames(&s, 30), 1, 5, ranks);
        ASSERT_EQ(ranks.Size(), 1u);
        EXPECT_FLOAT_EQ(ranks[0].ms, 2.0f);
        core::Array<profiler::FrameSample> samples;
        profiler::CollectFrameSamples(&s, profiler::LastFrames(&s, 120), samples);
        ASSERT_EQ(samples.Size(), 2u);
        EXPECT_TRUE(samples[0].gpuValid);
        EXPECT_FLOAT_EQ(samples[0].gpuMs, 4.0f);
        EXPECT_FALSE(samples[1].gpuValid);
        EXPECT_EQ(samples[1].gpuMs, 0.0f);
    }

    // A frame's GPU time runs from its earliest pass start to its latest pass end, gaps included,
    // whatever order the passes are listed in.
    TEST(OverlayStatistics, GpuTimeSpansTheEarliestStartToTheLatestEnd)
    {
        const struct
        {
            std::vector<std::pair<u64, u64>> passes;
            f32 ms;
        } cases[] = {
            {{{100, 4100}}, 4.0f},
            {{{1000, 3000}, {5000, 6000}}, 5.0f},
            {{{1000, 9000}, {2000, 3000}}, 8.0f},
            {{{3000, 4000}, {1000, 2000}}, 3.0f},
        };
        for (const auto& c : cases)
        {
            FakeProfileSource s;
            const u32 pass = s.Name("Pass");
            core::FrameRecord& f = s.AddFrame(0, 0, 10000);
            for (const auto& [start, end] : c.passes)
                FakeProfileSource::AddGpu(f, pass, start, end);
            core::Array<profiler::FrameSample> samples;
            profiler::CollectFrameSamples(&s, profiler::LastFrames(&s, 120), samples);
            ASSERT_EQ(samples.Size(), 1u);
            EXPECT_TRUE(samples[0].gpuValid);
            EXPECT_FLOAT_EQ(samples[0].gpuMs, c.ms) << c.passes.size();
        }
    }

    TEST(OverlayStatistics, CountersShowTheNewestBytesAndTheRoundedMeanOfCounts)
    {
        OverlayFixture fx;
        FakeProfileSource& s = fx.source;
        const u32 draws = s.Counter("Draws", 0);
        const u32 memory = s.Counter("Buffer memory", 1);
        s.Counter("Unused", 0);
        core::FrameRecord& f0 = s.AddFrameMs(0, 10.0);
        FakeProfileSource::AddCounterValue(f0, draws, 10.0);
        FakeProfileSource::AddCounterValue(f0, memory, 2048.0);
        core::FrameRecord& f1 = s.AddFrameMs(1, 10.0);
        FakeProfileSource::AddCounterValue(f1, draws, 11.0);
        FakeProfileSource::AddCounterValue(f1, memory, 3.0 * 1048576.0);
        // The newest frame has no memory sample: the newest value stays the one of frame 1.
        core::FrameRecord& f2 = s.AddFrameMs(2, 10.0);
        FakeProfileSource::AddCounterValue(f2, draws, 11.0);
        FakeProfileSource::AddCounterValue(f2, 99, 5.0); // beyond the table: ignored
        fx.Attach();
        auto lines = fx.overlay->CounterLines();
        ASSERT_EQ(lines.Size(), 2u);
        EXPECT_EQ(Str(lines[0].name), "Draws");
        EXPECT_EQ(Str(lines[0].value), "11"); // mean 10.67
        EXPECT_EQ(Str(lines[1].name), "Buffer memory");
        EXPECT_EQ(Str(lines[1].value), "3.0 MiB");
        auto stats = fx.overlay->CounterStats();
        ASSERT_EQ(stats.Size(), 3u);
        EXPECT_FALSE(stats[2].seen);
        EXPECT_EQ(stats[2].index, 2u);
    }

    TEST(ProfilerOverlay, TimingLinesAndTheFrameRate)
    {
        OverlayFixture fx;
        FakeProfileSource& s = fx.source;
        const u32 pass = s.Name("Pass");
        for (f64 ms : {10.0, 30.0, 20.0})
        {
            core::FrameRecord& f = s.AddFrameMs(s.frames.size(), ms);
            FakeProfileSource::AddGpu(f, pass, f.start, f.start + 5000);
        }
        s.AddFrameMs(3, 20.0); // no GPU timing
        fx.Attach();
        const std::vector<std::string> expected = {
            "CPU  20.00 ms   min 10.0  med 20.0  max 30.0",
            "GPU  5.00 ms   min 5.0  med 5.0  max 5.0",
            "50 fps over 4 frames",
        };
        EXPECT_EQ(fx.Lines(), expected);
        EXPECT_FLOAT_EQ(fx.overlay->Scale(), 40.0f);
    }

    // A rate below 10 frames a second keeps a tenth; from 10 on it is whole (9.96 would read 10.0).
    TEST(ProfilerOverlay, ASlowFrameRateKeepsATenth)
    {
        const struct
        {
            f64 ms;
            const char* rate;
        } cases[] = {
            {2631.6, "0.4 fps over 6 frames"}, {250.0, "4.0 fps over 6 frames"}, {104.0, "9.6 fps over 6 frames"},
            {100.4, "10 fps over 6 frames"},  {100.0, "10 fps over 6 frames"},  {16.0, "62 fps over 6 frames"},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.rate);
            OverlayFixture fx;
            for (u64 n = 0; n < 6; ++n)
                fx.source.AddFrameMs(n, c.ms);
            fx.Attach();
            ASSERT_EQ(fx.Lines().size(), 3u);
            EXPECT_EQ(fx.Lines()[2], c.rate);
        }
    }

    TEST(ProfilerOverlay, WithoutGpuTimingsAndWithEveryFrameEvicted)
    {
        OverlayFixture fx;
        FakeProfileSource& s = fx.source;
        s.AddFrameMs(0, 16.0);
        fx.Attach();
        EXPECT_EQ(fx.Lines()[1], "GPU  no timings");
        for (u64 n = 1; n < 5; ++n)
            s.AddFrameMs(n, 16.0);
        for (u64 n = 0; n < 5; ++n)
            s.evicted.insert(n);
        fx.overlay->Refresh();
        const std::vector<std::string> expected = {"CPU  0.00 ms   min 0.0  med 0.0  max 0.0", "GPU  no timings",
                                                   "0 fps over 0 frames"};
        EXPECT_EQ(fx.Lines(), expected);
        EXPECT_EQ(fx.overlay->CpuRows().Size(), 0u);
        EXPECT_FLOAT_EQ(fx.overlay->Scale(), 20.0f);
        // Without a source nothing is shown at all.
        fx.model->SetSource(nullptr);
        EXPECT_TRUE(fx.Lines().empty());
    }

    TEST(ProfilerOverlay, EvictedFramesLeaveGapsInTheCurve)
    {
        OverlayFixture fx;
        for (u64 n = 0; n < 10; ++n)
            fx.source.AddFrameMs(n, 10.0);
        fx.source.evicted.insert(4);
        fx.Attach();
        EXPECT_EQ(fx.overlay->Samples().Size(), 9u);
        fx.overlay->BuildPlotPoints(119.0f);
        auto points = fx.overlay->CpuPoints();
        ASSERT_EQ(points.Size(), 9u);
        EXPECT_FLOAT_EQ(points[8].x, 119.0f);
        EXPECT_FLOAT_EQ(points[0].x, 110.0f);
        EXPECT_FLOAT_EQ(points[4].x, 115.0f); // frame 5: frame 4 left a gap
        EXPECT_FLOAT_EQ(points[0].y, 32.0f); // 10 ms on a 20 ms scale
        EXPECT_EQ(fx.overlay->GpuPoints().Size(), 0u);
    }

    TEST(ProfilerOverlay, PanelGeometry)
    {
        core::Ref<profiler::ProfilerOverlay> o = core::MakeRef<profiler::ProfilerOverlay>(core::DefaultAllocator());
        EXPECT_FLOAT_EQ(o->PanelHeight(), 359.0f);
        const gui::Rect wide{0, 0, 800, 600};
        const struct
        {
            u8 corner;
            f32 x, y;
        } corners[] = {{0, 432, 8}, {1, 8, 8}, {2, 432, 233}, {3, 8, 233}, {7, 8, 8}};
        for (const auto& c : corners)
        {
            o->SetCorner(c.corner);
            gui::Rect p = o->PanelRect(wide);
            EXPECT_FLOAT_EQ(p.x, c.x) << int(c.corner);
            EXPECT_FLOAT_EQ(p.y, c.y) << int(c.corner);
            EXPECT_FLOAT_EQ(p.width, 360.0f);
            EXPECT_FLOAT_EQ(p.height, 359.0f);
        }
        // A box shorter than the panel: the bottom corner is clamped at the top edge.
        o->SetCorner(2);
        gui::Rect p = o->PanelRect(gui::Rect{10, 20, 300, 100});
        EXPECT_FLOAT_EQ(p.y, 20.0f);
        EXPECT_FLOAT_EQ(p.width, 284.0f);
        EXPECT_FLOAT_EQ(p.x, 18.0f);
        EXPECT_FLOAT_EQ(o->PanelRect(gui::Rect{0, 0, 32, 100}).width, 16.0f);
        EXPECT_FLOAT_EQ(o->PanelRect(gui::Rect{0, 0, 10, 100}).width, 0.0f);

        // One or two counters: one row; three or four: two rows.
        OverlayFixture fx;
        for (int i = 0; i < 4; ++i)
            fx.source.Counter(core::StringView(("C" + std::to_string(i)).c_str()), 0);
        core::FrameRecord& f = fx.source.AddFrameMs(0, 5.0);
        FakeProfileSource::AddCounterValue(f, 0, 1.0);
        fx.Attach();
        EXPECT_FLOAT_EQ(fx.overlay->PanelHeight(), 359.0f);
        for (u32 i = 1; i < 3; ++i)
            FakeProfileSource::AddCounterValue(f, i, 1.0);
        fx.overlay->Refresh();
        EXPECT_FLOAT_EQ(fx.overlay->PanelHeight(), 374.0f);
        FakeProfileSource::AddCounterValue(f, 3, 1.0);
        fx.overlay->Refresh();
        EXPECT_FLOAT_EQ(fx.overlay->PanelHeight(), 374.0f);
    }

    // A window shorter than the whole panel: the scope tables keep 4 and 3 rows, then 3 and 2, then
    // the counters keep the rows that are left; the panel is then as high as what it shows (four
    // counters in two columns: two rows).
    TEST(ProfilerOverlay, ThePanelFitsShortWindowsWithFewerRows)
    {
        OverlayFixture fx;
        for (int i = 0; i < 4; ++i)
            fx.source.Counter(core::StringView(("C" + std::to_string(i)).c_str()), 0);
        core::FrameRecord& f = fx.source.AddFrameMs(0, 5.0);
        for (u32 i = 0; i < 4; ++i)
            FakeProfileSource::AddCounterValue(f, i, 1.0);
        fx.Attach();
        const struct
        {
            f32 available;
            u32 cpu, gpu, counters;
            f32 height;
        } cases[] = {
            {1000.0f, 6, 5, 2, 374.0f}, {374.0f, 6, 5, 2, 374.0f}, {344.0f, 4, 3, 2, 314.0f},
            {300.0f, 3, 2, 2, 284.0f},  {270.0f, 3, 2, 1, 269.0f}, {200.0f, 3, 2, 0, 254.0f},
        };
        for (const auto& c : cases)
        {
            const profiler::OverlayFit fit = fx.overlay->FitTo(c.available);
            EXPECT_EQ(fit.cpuRows, c.cpu) << c.available;
            EXPECT_EQ(fit.gpuRows, c.gpu) << c.available;
            EXPECT_EQ(fit.counterRows, c.counters) << c.available;
            EXPECT_FLOAT_EQ(fit.height, c.height) << c.available;
        }
        // The sample's 640 x 360 window: the panel ends inside it.
        const gui::Rect p = fx.overlay->PanelRect(gui::Rect{0, 0, 640, 360});
        EXPECT_LE(p.y + p.height, 352.0f);
    }

    // Ids beyond the name table and absurd depths come from captures: they never size a map or
    // a stack, and a nameless scope still counts as time nested in its parent.
    TEST(OverlayStatistics, IdsBeyondTheNameTableAndDeepEventsAreSkipped)
    {
        FakeProfileSource s;
        const u32 outer = s.Name("Outer");
        const u32 pass = s.Name("Pass");
        core::FrameRecord& f = s.AddFrame(0, 0, 20000);
        FakeProfileSource::AddEvent(f, 0, 0x80000000u, 1, 100, 1100);
        FakeProfileSource::AddEvent(f, 0, outer, 1000000, 0, 9000);
        FakeProfileSource::AddEvent(f, 0, outer, 0, 0, 5000);
        FakeProfileSource::AddGpu(f, 0x80000000u, 0, 100000);
        FakeProfileSource::AddGpu(f, pass, 0, 1000);
        profiler::ScopeTotalsSet set;
        profiler::AggregateScopes(&s, profiler::LastFrames(&s, 30), set);
        ASSERT_EQ(set.cpu.Size(), 1u);
        EXPECT_EQ(set.cpu[0].scopeId, outer);
        EXPECT_EQ(set.cpu[0].totalTicks, 5000u);
        EXPECT_EQ(set.cpu[0].selfTicks, 4000u);
        EXPECT_EQ(set.cpu[0].calls, 1u);
        ASSERT_EQ(set.gpu.Size(), 1u);
        EXPECT_EQ(set.gpu[0].scopeId, pass);
        // A name table that claims fewer names than the events use drops the rest.
        s.overrideNameCount = true;
        s.nameCount = 0;
        profiler::AggregateScopes(&s, profiler::LastFrames(&s, 30), set);
        EXPECT_EQ(set.cpu.Size(), 0u);
        EXPECT_EQ(set.gpu.Size(), 0u);
    }

    // An end before its start (a damaged capture) counts as no time, never as a wrapped span.
    TEST(OverlayStatistics, BackwardSpansCountAsZero)
    {
        FakeProfileSource s;
        const u32 id = s.Name("X");
        core::FrameRecord& f = s.AddFrame(0, 5000, 1000);
        FakeProfileSource::AddEvent(f, 0, id, 0, 900, 100);
        FakeProfileSource::AddGpu(f, id, 900, 100);
        core::Array<profiler::FrameSample> samples;
        profiler::CollectFrameSamples(&s, profiler::LastFrames(&s, 120), samples);
        ASSERT_EQ(samples.Size(), 1u);
        EXPECT_EQ(samples[0].cpuMs, 0.0f);
        EXPECT_EQ(samples[0].gpuMs, 0.0f);
        profiler::ScopeTotalsSet set;
        profiler::AggregateScopes(&s, profiler::LastFrames(&s, 30), set);
        EXPECT_EQ(set.cpu[0].totalTicks, 0u);
    }

    TEST(OverlayStatistics, ZeroTickRateCountsAsOne)
    {
        FakeProfileSource s;
        s.ticksPerSecond = 0;
        s.AddFrame(0, 0, 2);
        core::Array<profiler::FrameSample> samples;
        profiler::CollectFrameSamples(&s, profiler::LastFrames(&s, 120), samples);
        EXPECT_FLOAT_EQ(samples[0].cpuMs, 2000.0f);
    }
} // namespace

namespace
{
    // A start-up as the player records it: loading frames (the loading screen while the scripts
    // are checked and the scene loads, some very short, some seconds long, with their own scope
    // and counter values) then running frames of 25 ms with a 5 ms GPU pass, an Update scope of
    // 10 ms and 400 draws.
    struct StartupFixture : OverlayFixture
    {
        u32 load = source.Name("Load");
        u32 update = source.Name("Update");
        u32 pass = source.Name("Pass");
        u32 draws = source.Counter("Draws", 0);
        u64 next = 0;

        void Loading(u64 count)
        {
            for (u64 i = 0; i < count; ++i, ++next)
            {
                core::FrameRecord& f = source.AddFrameMs(next, i % 4 == 3 ? 2500.0 : 1.0);
                f.loading = 1;
                FakeProfileSource::AddEvent(f, 0, load, 0, f.start, f.end);
                FakeProfileSource::AddGpu(f, pass, f.start, f.start + 40000);
                FakeProfileSource::AddCounterValue(f, draws, 3.0);
            }
        }
        void Running(u64 count)
        {
            for (u64 i = 0; i < count; ++i, ++next)
            {
                core::FrameRecord& f = source.AddFrameMs(next, 25.0);
                FakeProfileSource::AddEvent(f, 0, update, 0, f.start, f.start + 10000);
                FakeProfileSource::AddGpu(f, pass, f.start, f.start + 5000);
                FakeProfileSource::AddCounterValue(f, draws, 400.0);
            }
        }
    };

    // Every figure of the overlay describes the running frames only: the timing lines, the frame
    // rate and its count, the plot, the costliest scopes and the counters.
    TEST(ProfilerOverlay, LoadingFramesCountInNoFigure)
    {
        StartupFixture fx;
        fx.Loading(90);
        fx.Running(37);
        fx.Attach();
        const std::vector<std::string> expected = {
            "CPU  25.00 ms   min 25.0  med 25.0  max 25.0",
            "GPU  5.00 ms   min 5.0  med 5.0  max 5.0",
            "40 fps over 37 frames",
        };
        EXPECT_EQ(fx.Lines(), expected);
        ASSERT_EQ(fx.overlay->Samples().Size(), 37u);
        EXPECT_EQ(fx.overlay->Samples()[0].frame, 90u);
        EXPECT_FLOAT_EQ(fx.overlay->Scale(), 40.0f);
        ASSERT_EQ(fx.overlay->CpuRows().Size(), 1u);
        EXPECT_EQ(Str(fx.overlay->CpuRows()[0].name), "Update");
        EXPECT_FLOAT_EQ(fx.overlay->CpuRows()[0].ms, 10.0f);
        ASSERT_EQ(fx.overlay->CounterLines().Size(), 1u);
        EXPECT_EQ(Str(fx.overlay->CounterLines()[0].value), "400");

        // A loading frame between running ones (a frame the game marked) leaves a gap in the curve,
        // as a frame no longer held does.
        fx.Loading(1);
        fx.Running(2);
        fx.overlay->Refresh();
        EXPECT_EQ(fx.Lines()[2], "40 fps over 39 frames");
        fx.overlay->BuildPlotPoints(119.0f);
        auto points = fx.overlay->CpuPoints();
        ASSERT_EQ(points.Size(), 39u);
        EXPECT_FLOAT_EQ(points[38].x, 119.0f);
        EXPECT_FLOAT_EQ(points[37].x, 118.0f);
        EXPECT_FLOAT_EQ(points[36].x, 116.0f);
    }

    // The 120-frame window at its edges after many loading frames: the count grows with the running
    // frames up to 120, and before the first one the overlay reads as with no frame at all.
    TEST(ProfilerOverlay, TheFrameWindowCountsRunningFramesUpTo120)
    {
        const struct
        {
            u64 running;
            const char* rate;
        } cases[] = {
            {0, "0 fps over 0 frames"},       {1, "40 fps over 1 frames"},     {119, "40 fps over 119 frames"},
            {120, "40 fps over 120 frames"}, {121, "40 fps over 120 frames"},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.running);
            StartupFixture fx;
            fx.Loading(300);
            fx.Running(c.running);
            fx.Attach();
            const usize held = c.running < 120 ? c.running : 120;
            std::vector<std::string> expected = {"CPU  25.00 ms   min 25.0  med 25.0  max 25.0",
                                                 "GPU  5.00 ms   min 5.0  med 5.0  max 5.0", c.rate};
            if (c.running == 0)
                expected = {"CPU  0.00 ms   min 0.0  med 0.0  max 0.0", "GPU  no timings", c.rate};
            EXPECT_EQ(fx.Lines(), expected);
            EXPECT_EQ(fx.overlay->Samples().Size(), held);
            EXPECT_FLOAT_EQ(fx.overlay->Scale(), c.running == 0 ? 20.0f : 40.0f);
            // The 30-frame tables: with one running frame 29 loading ones share the window.
            EXPECT_EQ(fx.overlay->CpuRows().Size(), c.running == 0 ? 0u : 1u);
            if (c.running != 0)
            {
                EXPECT_FLOAT_EQ(fx.overlay->CpuRows()[0].ms, 10.0f);
            }
            EXPECT_EQ(fx.overlay->CounterLines().Size(), c.running == 0 ? 0u : 1u);
        }
    }
} // namespace
