// The profiler overlay's per-frame rebuild (frame samples and statistics of the newest 120 frames,
// the costliest CPU scopes and GPU passes and the counters of the newest 30) over a source of 300
// frames with 8 threads of 400 scope events, 200 scope names, 12 counters and 20 GPU passes a
// frame, against a reference that computes the same figures with totals in a std::vector indexed
// by scope id, as ours keeps them (one walk per table: the CPU events for the scope table, the GPU
// passes for the pass table), a std::partial_sort for the top rows and a std::sort for the
// frame-time order. RebuildPaired
// alternates the two, checks once that both give the same lines, rows and counters, and reports
// the reference's time over ours as "ratio". "floor_us" is a walk that only adds up the durations
// of the ranked window's CPU events (the memory both sides must read), timed in the same turns:
// what no rebuild can go below.
#include "Core/Profiler/Profiler.h"
#include "ProfilerGui/OverlayStatistics.h"
#include "ProfilerGui/ProfilerFormat.h"
#include "ProfilerGui/ProfilerOverlay.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace
{
    constexpr u64 kFrames = 300;
    constexpr u32 kThreads = 8;
    // Must stay a multiple of four, because the source writes events in groups of four: 400 make
    // 100 groups a thread.
    constexpr u32 kEventsPerThread = 400;
    constexpr u32 kNames = 200;
    constexpr u32 kCounters = 12;
    constexpr u32 kGpuPasses = 20;

    // Takes its own copy because nth_element reorders the values. With an even count it returns
    // the upper of the two middle values, such as index 2 of four; an empty input gives 0.
    double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
        return values[values.size() / 2];
    }

    // Frames held by number in one vector, as the profiler's ring holds them.
    class BenchSource final : public core::ProfileSource
    {
    public:
        BenchSource()
        {
            for (u32 i = 0; i < kNames; ++i)
                m_names.emplace_back(core::StringView(("Scope " + std::to_string(i)).c_str()));
            for (u32 i = 0; i < kCounters; ++i)
                m_counters.PushBack(core::CounterInfo{core::WideString(core::StringView(("Counter " + std::to_string(i)).c_str())),
                                                      static_cast<u8>(i % 4)});
            // A fixed seed makes the frames the same on every run. Each call advances one shared
            // state, so adding, removing or moving a call to next changes all the data after it.
            u32 state = 12345;
            auto next = [&state](u32 range) {
                // Unsigned overflow wraps by definition. The shift drops the lowest bits, which
                // repeat after very short periods in a generator of this kind.
                state = state * 1664525u + 1013904223u;
                return (state >> 8) % range;
            };
            // Sized once and never resized later, so the frame pointers handed out by FindFrame
            // stay valid as long as the source.
            m_frames.resize(kFrames);
            u64 t = 1000;
            for (u64 n = 0; n < kFrames; ++n)
            {
                core::FrameRecord& f = m_frames[n];
                f.number = 1000 + n;
                f.start = t;
                // Gives 14000 to 19999 ticks. At a million ticks a second that is a frame of 14 to
                // just under 20 ms.
                const u64 span = 14000 + next(6000);
                f.end = t + span;
                for (u32 thread = 0; thread < kThreads; ++thread)
                {
                    core::ThreadEvents& events = f.threads.EmplaceBack();
                    events.threadIndex = thread;
                    // Groups of four in closing order: a grandchild, its parent, a sibling, the root.
                    u64 at = t;
                    const u64 step = span / (kEventsPerThread / 4);
                    for (u32 g = 0; g < kEventsPerThread / 4; ++g)
                    {
                        const u64 s = at;
                        // With a span of 14000 the step is 140, and from s the group runs:
                        // grandchild 2 to 35, parent 1 to 70, sibling 70 to 138, root 0 to 139.
                        // Children come before their parent, which the self-time walk in Rank
                        // depends on.
                        events.events.PushBack(core::ScopeEvent{next(kNames), 2, s + 2, s + step / 4});
                        events.events.PushBack(core::ScopeEvent{next(kNames), 1, s + 1, s + step / 2});
                        events.events.PushBack(core::ScopeEvent{next(kNames), 1, s + step / 2, s + step - 2});
                        events.events.PushBack(core::ScopeEvent{next(kNames), 0, s, s + step - 1});
                        at += step;
                    }
                }
                f.hasGpu = 1;
                u64 g = t + 500;
                for (u32 p = 0; p < kGpuPasses; ++p)
                {
                    core::GpuScope pass;
                    pass.scopeId = next(kNames);
                    pass.start = g;
                    // Each pass takes 100 to 499 ticks with 10 between passes, so the last ends at
                    // most 10670 ticks after the frame's start, inside even the shortest frame.
                    pass.end = g + 100 + next(400);
                    g = pass.end + 10;
                    f.gpuScopes.PushBack(pass);
                }
                for (u32 c = 0; c < kCounters; ++c)
                    f.counters.PushBack(core::CounterValue{c, static_cast<f64>(next(1u << 24))});
                // The next frame starts where this one ended, so there are no gaps between frames.
                t = f.end;
            }
        }

        u64 TicksPerSecond() const override { return 1000000; }
        bool HasFrames() const override { return true; }
        u64 FirstFrameNumber() const override { return 1000; }
        u64 LastFrameNumber() const override { return 1000 + kFrames - 1; }
        // Returns null outside the held numbers 1000 to 1299, and callers have to check for it.
        const core::FrameRecord* FindFrame(u64 number) const override
        {
            return number >= 1000 && number < 1000 + kFrames ? &m_frames[number - 1000] : nullptr;
        }
        core::StringView ScopeName(u32 id) const override
        {
            return id < m_names.size() ? core::StringView(m_names[id]) : core::StringView();
        }
        u32 ScopeNameCount() const override { return static_cast<u32>(m_names.size()); }
        core::Span<const core::ThreadNameEntry> ThreadNames() const override { return {}; }
        core::Span<const core::CounterInfo> Counters() const override { return m_counters.AsSpan(); }
        const core::FrameRecord* FindFrameFrom(u64 number) const override
        {
            // Unlike FindFrame it moves a number that is too low up to the oldest frame: 5 gives
            // frame 1000, while 1300 gives null.
            return number < 1000 + kFrames ? &m_frames[number < 1000 ? 0 : number - 1000] : nullptr;
        }

    private:
        std::vector<core::FrameRecord> m_frames;
        std::vector<core::WideString> m_names;
        core::Array<core::CounterInfo> m_counters;
    };

    // What the overlay shows, as plain strings.
    struct Figures
    {
        std::vector<std::string> lines;
        std::vector<std::string> rows;
        std::vector<std::string> counters;
        f32 scale = 0.0f;
        bool operator==(const Figures& o) const
        {
            // Times are compared as formatted text, so differences below the printed digits do not
            // count; the scale has to match exactly.
            return lines == o.lines && rows == o.rows && counters == o.counters && scale == o.scale;
        }
    };

    std::string Str(core::StringView v) { return std::string(v.Data(), v.Size()); }

    Figures FiguresOf(const profiler::ProfilerOverlay& overlay)
    {
        Figures f;
        core::Allocator* a = core::DefaultAllocator();
        for (const core::WideString& l : overlay.Lines())
            f.lines.push_back(Str(l));
        // CPU rows go in before GPU rows, in one list. Reference::Rebuild has to append in the
        // same order or the comparison fails.
        for (const profiler::ScopeRow& r : overlay.CpuRows())
            f.rows.push_back(Str(r.name) + " " + Str(profiler::FormatFixed(r.ms, 4, a)) + " " + Str(profiler::FormatFixed(r.share, 4, a)));
        for (const profiler::ScopeRow& r : overlay.GpuRows())
            f.rows.push_back(Str(r.name) + " " + Str(profiler::FormatFixed(r.ms, 4, a)) + " " + Str(profiler::FormatFixed(r.share, 4, a)));
        for (const profiler::CounterLine& c : overlay.CounterLines())
            f.counters.push_back(Str(c.name) + " " + Str(c.value));
        f.scale = overlay.Scale();
        return f;
    }

    // The same figures the plain way: std::vector totals indexed by scope id (the ids are dense,
    // below the name count), each table from one walk of its own events, std::partial_sort for the
    // top rows.
    class Reference
    {
    public:
        explicit Reference(const core::ProfileSource& s) : m_s(s) {}

        Figures Rebuild()
        {
            Figures out;
            core::Allocator* a = core::DefaultAllocator();
            const u64 last = m_s.LastFrameNumber();
            const u64 first = m_s.FirstFrameNumber();
            // First frame of the newest n, or the oldest held if there are fewer. Comparing before
            // subtracting keeps the unsigned numbers from wrapping. With frames 1000 to 1299,
            // window(120) is 1180 and window(30) is 1270.
            auto window = [&](u64 n) { return last - first + 1 > n ? last - n + 1 : first; };
            const double rate = static_cast<double>(m_s.TicksPerSecond() == 0 ? 1 : m_s.TicksPerSecond());
            auto ms = [rate](u64 ticks) { return static_cast<double>(ticks) * 1000.0 / rate; };

            std::vector<float> cpu, gpu;
            float lastCpu = 0, lastGpu = 0, top = 0;
            for (u64 k = window(120); k <= last; ++k)
            {
                const core::FrameRecord* f = m_s.FindFrame(k);
                if (f == nullptr)
                    continue;
                const float c = static_cast<float>(ms(f->end > f->start ? f->end - f->start : 0));
                cpu.push_back(c);
                lastCpu = c;
                top = std::max(top, c);
                // A frame without GPU passes adds no sample, so lastGpu stays at the newest frame
                // that had some.
                if (f->hasGpu && !f->gpuScopes.IsEmpty())
                {
                    // The GPU time runs from the earliest start to the latest end, so gaps between
                    // passes are included; it is not the sum of the passes.
                    u64 lo = f->gpuScopes[0].start, hi = f->gpuScopes[0].end;
                    for (const core::GpuScope& g : f->gpuScopes)
                    {
                        lo = std::min(lo, g.start);
                        hi = std::max(hi, g.end);
                    }
                    const float v = static_cast<float>(ms(hi > lo ? hi - lo : 0));
                    gpu.push_back(v);
                    lastGpu = v;
                    top = std::max(top, v);
                }
            }
            auto line = [&](const char* name, float lastValue, std::vector<float>& v) {
                // Sorts the caller's vector in place, so the newest value is no longer the last
                // element afterwards. That is why it comes in separately as lastValue. The vector
                // must not be empty, since front and back are read.
                std::sort(v.begin(), v.end());
                double sum = 0;
                for (float x : v)
                    sum += x;
                core::WideString text;
                text.AppendFormat("{}  {} ms   min {}  med {}  max {}", core::StringView(name),
                                  profiler::FormatFixed(lastValue, 2, a), profiler::FormatFixed(v.front(), 1, a),
                                  profiler::FormatFixed(v[v.size() / 2], 1, a), profiler::FormatFixed(v.back(), 1, a));
                // The second part is the mean time in ms, which the fps line turns into a rate: a
                // mean of 20 ms gives 1000 / 20 = 50.
                return std::make_pair(Str(text), static_cast<float>(sum / static_cast<double>(v.size())));
            };
            auto cpuLine = line("CPU", lastCpu, cpu);
            out.lines.push_back(cpuLine.first);
            // Without any GPU sample the text is fixed, and line is not called on an empty vector.
            out.lines.push_back(gpu.empty() ? std::string("GPU  no timings") : line("GPU", lastGpu, gpu).first);
            core::WideString fps;
            fps.AppendFormat("{} fps over {} frames",
                             profiler::FormatFixed(cpuLine.second > 0 ? 1000.0f / cpuLine.second : 0.0f, 0, a),
                             static_cast<u32>(cpu.size()));
            out.lines.push_back(Str(fps));

            Rank(window(30), last, 0, 6, out.rows);
            Rank(window(30), last, 1, 5, out.rows);

            const usize n = m_s.Counters().Size();
            std::vector<double> sums(n, 0.0), lasts(n, 0.0);
            std::vector<u32> counts(n, 0);
            for (u64 k = window(30); k <= last; ++k)
                if (const core::FrameRecord* f = m_s.FindFrame(k))
                    for (const core::CounterValue& v : f->counters)
                        if (v.index < n)
                        {
                            // Frames are walked from old to new, so the plain assignment to lasts
                            // ends up holding the newest value.
                            sums[v.index] += v.value;
                            counts[v.index] += 1;
                            lasts[v.index] = v.value;
                        }
            for (usize j = 0; j < n; ++j)
            {
                // A counter with no value in the window gets no line, which also keeps the
                // division below away from zero.
                if (counts[j] == 0)
                    continue;
                const core::CounterInfo& info = m_s.Counters()[j];
                // Kind 1 shows its newest value. The other kinds show the mean over the values
                // recorded, not over all 30 frames.
                const double value = info.kind == 1 ? lasts[j] : sums[j] / counts[j];
                out.counters.push_back(Str(info.name) + " " + Str(profiler::FormatCounterValue(value, info.kind, a)));
            }
            out.scale = profiler::PlotScale(top);
            return out;
        }

    private:
        struct Totals
        {
            u64 self = 0;
            // Position in first-seen order counted from 1, so 0 means the scope has not been seen
            // yet.
            u32 order = 0;
        };

        // Appends up to limit rows to rows. Kind 0 ranks CPU scopes by self time and kind 1 ranks
        // GPU passes by full duration, both as a mean per counted frame.
        void Rank(u64 from, u64 to, u32 kind, usize limit, std::vector<std::string>& rows)
        {
            core::Allocator* a = core::DefaultAllocator();
            // Totals by scope id, and the ids in the order first seen (the tie-break).
            m_totals.assign(m_s.ScopeNameCount(), Totals{});
            m_seen.clear();
            // The id indexes m_totals directly, so callers must first drop ids at or above
            // ScopeNameCount.
            auto add = [this](u32 id, u64 self) {
                Totals& t = m_totals[id];
                if (t.order == 0)
                {
                    m_seen.push_back(id);
                    t.order = static_cast<u32>(m_seen.size());
                }
                t.self += self;
            };
            u32 frames = 0;
            std::vector<u64> stack;
            for (u64 k = from; k <= to; ++k)
            {
                const core::FrameRecord* f = m_s.FindFrame(k);
                if (f == nullptr)
                    continue;
                if (kind == 1)
                {
                    if (!f->hasGpu)
                        continue;
                    // Only frames with GPU data are counted here, so frames without it do not pull
                    // the mean down.
                    ++frames;
                    for (const core::GpuScope& g : f->gpuScopes)
                    {
                        if (g.scopeId >= m_s.ScopeNameCount())
                            continue;
                        add(g.scopeId, g.end > g.start ? g.end - g.start : 0);
                    }
                    continue;
                }
                ++frames;
                for (const core::ThreadEvents& thread : f->threads)
                {
                    // Depths belong to one thread, so time left over from the previous thread must
                    // not be charged to this one.
                    stack.clear();
                    for (const core::ScopeEvent& e : thread.events)
                    {
                        // Skipping deeper events keeps the stack at 257 entries at most.
                        if (e.depth > 255)
                            continue;
                        if (stack.size() < e.depth + 2)
                            stack.resize(e.depth + 2, 0);
                        const u64 dur = e.end > e.start ? e.end - e.start : 0;
                        // Entry depth + 1 holds the time of the children closed since the last
                        // event at this depth. In a group with step 140 the grandchild leaves 33,
                        // so the parent's self time is 69 - 33 = 36. Parent and sibling then leave
                        // 69 + 68 = 137, so the root, 139 long, keeps 2.
                        const u64 child = stack[e.depth + 1];
                        // Cleared once used; otherwise the next scope at this depth would subtract
                        // the same children again.
                        stack[e.depth + 1] = 0;
                        stack[e.depth] += dur;
                        // Checked only after the duration went onto the stack, so the parent still
                        // leaves out the time of a child whose id is unknown.
                        if (e.scopeId >= m_s.ScopeNameCount())
                            continue;
                        // Taking the minimum makes self time 0 when the children add up to more
                        // than their parent; the unsigned subtraction would wrap to a huge value.
                        add(e.scopeId, dur - std::min(dur, child));
                    }
                }
            }
            // No rows at all in this case, and no division by zero frames below.
            if (frames == 0)
                return;
            struct Entry
            {
                u32 id;
                float ms;
                u32 order;
            };
            std::vector<Entry> entries;
            const double rate = static_cast<double>(m_s.TicksPerSecond() == 0 ? 1 : m_s.TicksPerSecond());
            for (u32 id : m_seen)
            {
                const Totals& t = m_totals[id];
                entries.push_back({id, static_cast<float>(static_cast<double>(t.self) * 1000.0 / rate) / static_cast<float>(frames),
                                   t.order});
            }
            const usize kept = std::min(limit, entries.size());
            // partial_sort does not keep equal elements in order, so the first-seen order decides
            // ties and makes the result repeatable. Ties are judged on the float values, after the
            // conversion to ms per frame.
            std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end(),
                              [](const Entry& x, const Entry& y) { return x.ms != y.ms ? x.ms > y.ms : x.order < y.order; });
            entries.resize(kept);
            // The share is relative to the costliest row, not to the total: the first row gets 1,
            // and a row half as costly gets 0.5.
            const float top = entries.empty() ? 0.0f : entries[0].ms;
            for (const Entry& e : entries)
                rows.push_back(Str(m_s.ScopeName(e.id)) + " " + Str(profiler::FormatFixed(e.ms, 4, a)) + " " +
                               Str(profiler::FormatFixed(top > 0 ? e.ms / top : 0.0f, 4, a)));
        }

        const core::ProfileSource& m_s;
        std::vector<Totals> m_totals;
        // Both tables are members so that their memory is reused from one Rank call to the next.
        std::vector<u32> m_seen;
    };

    // The durations of the CPU events of the newest 30 frames, summed: the floor of any ranking.
    u64 WalkFloor(const core::ProfileSource& s)
    {
        u64 sum = 0;
        const u64 last = s.LastFrameNumber();
        // Inclusive at both ends, so last - 29 gives 30 frames. This needs a last frame number of
        // at least 29, which the source's 1299 meets.
        for (u64 k = last - 29; k <= last; ++k)
            if (const core::FrameRecord* f = s.FindFrame(k))
                for (const core::ThreadEvents& thread : f->threads)
                    for (const core::ScopeEvent& e : thread.events)
                        sum += e.end - e.start;
        return sum;
    }

    void RebuildPaired(benchmark::State& state)
    {
        // Declared first and so destroyed last: the model is given its plain address, and
        // Reference keeps a reference to it.
        BenchSource source;
        core::Ref<profiler::ProfilerViewModel> model = core::MakeRef<profiler::ProfilerViewModel>(core::DefaultAllocator());
        core::Ref<profiler::ProfilerOverlay> overlay = core::MakeRef<profiler::ProfilerOverlay>(core::DefaultAllocator());
        overlay->SetSize({640.0f, 480.0f});
        // Passes a new Ref to the same model, so the local one stays usable for SetSource on the
        // next line.
        overlay->SetModel(core::Ref<profiler::ProfilerViewModel>(model));
        model->SetSource(&source);
        Reference reference(source);
        // FiguresOf reads the overlay without a call to Rebuild, so the setup calls above must
        // already have filled it.
        if (!(FiguresOf(*overlay) == reference.Rebuild()))
        {
            // If the two sides disagree they do different work and the ratio would mean nothing,
            // so no times are reported.
            state.SkipWithError("the figures differ");
            return;
        }
        std::vector<double> ourTimes, theirTimes, floorTimes;
        bool referenceFirst = true;
        for (auto _ : state)
        {
            for (int side = 0; side < 2; ++side)
            {
                // In the first turn side 0 is the reference and side 1 the overlay; once the flag
                // flips, side 0 is the overlay. Neither side always runs with the caches the other
                // has just warmed.
                const bool runReference = (side == 0) == referenceFirst;
                auto start = std::chrono::steady_clock::now();
                if (runReference)
                {
                    // The result is destroyed at the end of this block, before the clock is read,
                    // so freeing its strings is part of the reference's time.
                    Figures f = reference.Rebuild();
                    benchmark::DoNotOptimize(f.lines.data());
                }
                else
                {
                    overlay->Rebuild();
                    benchmark::DoNotOptimize(overlay->Lines().Data());
                }
                // Read before push_back, so growth of the time vectors is not measured.
                std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
                (runReference ? theirTimes : ourTimes).push_back(elapsed.count());
            }
            referenceFirst = !referenceFirst;
            auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(WalkFloor(source));
            std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
            floorTimes.push_back(elapsed.count());
        }
        // Medians keep a few disturbed turns from shifting the result.
        state.counters["ours_us"] = Median(ourTimes);
        state.counters["reference_us"] = Median(theirTimes);
        // A ratio of the two medians, not a median of the ratios per turn; above 1 the overlay is
        // the faster side.
        state.counters["ratio"] = Median(theirTimes) / Median(ourTimes);
        state.counters["floor_us"] = Median(floorTimes);
    }
} // namespace

// The unit applies to the time of a whole turn, which holds both rebuilds and the floor walk
// together. The cost of one side has to be read from the counters.
BENCHMARK(RebuildPaired)->Unit(benchmark::kMicrosecond);
