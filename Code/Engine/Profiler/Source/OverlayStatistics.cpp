/*
 * Reduces recorded frames to summary figures: frame time samples and their statistics, time totals
 * and rankings per scope, and counter averages. A caller picks a frame range, for instance with
 * LastFrames, and passes it with the source to the collecting functions, which keep nothing
 * between calls and replace the previous content of their output. Frame times go through
 * CollectFrameSamples and then CollectFrameStats, while scope totals and rankings share one walk
 * in Aggregate. Frames marked as loading are left out throughout.
 */
#include "ProfilerGui/OverlayStatistics.h"

#include "Core/Containers/Sort.h"
#include "Core/Profiler/Profiler.h"
#include "ProfilerGui/ProfilerFormat.h"

namespace profiler
{
    namespace
    {
        // Yields 0 when the end isn't after the start, where the unsigned subtraction would wrap.
        u64 Elapsed(u64 start, u64 end) { return end > start ? end - start : 0; }

        // Totals kept by scope id during a walk (ids stay below the source's name count, the
        // table's size), and the ids in first-appearance order.
        struct TotalsById
        {
            TotalsById(core::Allocator* allocator, u32 nameCount) : byId(allocator), order(allocator)
            {
                // One slot per id makes each lookup a plain index. A count of 0 gives an empty
                // table for a kind that wasn't asked for.
                byId.Resize(nameCount, ScopeTotals{});
            }
            core::Array<ScopeTotals> byId; // calls 0: not seen yet
            core::Array<u32> order;

            // The seen ids' totals, in first-appearance order, into out.
            void MoveTo(core::Array<ScopeTotals>& out, u32 kind) const
            {
                out.Reserve(order.Size());
                for (u32 id : order)
                {
                    // A copy is filled in because the table holds only sums; its index is the id.
                    ScopeTotals t = byId[id];
                    t.scopeId = id;
                    t.kind = kind;
                    out.PushBack(t);
                }
            }
        };
    } // namespace

    // Gives the newest n frames, or all of them if fewer are held: with frames 100 to 199, n = 30
    // gives 170 to 199 and n = 500 gives 100 to 199. The third field is 1 when there is nothing to
    // show, which the collecting functions test before they walk.
    FrameRange LastFrames(const core::ProfileSource* source, u64 n)
    {
        if (source == nullptr || !source->HasFrames() || n == 0)
            return FrameRange{0, 0, 1};
        const u64 last = source->LastFrameNumber();
        const u64 first = source->FirstFrameNumber();
        // A window whose oldest number lies beyond its newest holds only the newest frame.
        if (first > last)
            return FrameRange{last, last, 0};
        // last - first + 1 > n, written so that a window over every u64 number does not wrap to 0.
        return FrameRange{last - first >= n ? last - n + 1 : first, last, 0};
    }

    void CollectFrameSamples(const core::ProfileSource* source, const FrameRange& range, core::Array<FrameSample>& out)
    {
        out.Clear();
        if (source == nullptr || range.none != 0)
            return;
        const u64 rate = source->TicksPerSecond();
        for (const core::FrameRecord* frame : core::FrameWalk(source, range.first, range.last))
        {
            if (frame->loading != 0)
                continue;
            FrameSample sample;
            sample.frame = frame->number;
            sample.cpuMs = static_cast<f32>(TicksToMilliseconds(Elapsed(frame->start, frame->end), rate));
            // The list must be checked as well as the flag, because the first scope seeds both
            // limits.
            if (frame->hasGpu != 0 && !frame->gpuScopes.IsEmpty())
            {
                u64 lo = frame->gpuScopes[0].start;
                u64 hi = frame->gpuScopes[0].end;
                for (const core::GpuScope& g : frame->gpuScopes)
                {
                    lo = g.start < lo ? g.start : lo;
                    hi = g.end > hi ? g.end : hi;
                }
                // Measures from the earliest start to the latest end, gaps included: passes from 0
                // to 3 and from 5 to 9 give 9, not 7.
                sample.gpuMs = static_cast<f32>(TicksToMilliseconds(Elapsed(lo, hi), rate));
                sample.gpuValid = true;
            }
            out.PushBack(sample);
        }
    }

    // Sorts the caller's array in place and reads minimum, median and maximum by position. An
    // empty array gives default statistics.
    FrameTimeStats ComputeStats(core::Array<f32>& a)
    {
        FrameTimeStats stats;
        const usize n = a.Size();
        if (n == 0)
            return stats;
        // Up to 32 values are sorted by insertion: larger values move up one slot until v fits.
        // Both branches must leave the array ascending for the reads below.
        if (n <= 32)
        {
            for (usize i = 1; i < n; ++i)
            {
                const f32 v = a[i];
                usize j = i;
                while (j > 0 && a[j - 1] > v)
                {
                    a[j] = a[j - 1];
                    --j;
                }
                a[j] = v;
            }
        }
        else
        {
            core::StableSort(a, [](f32 x, f32 y) { return x < y; });
        }
        // Summed in double precision so that many small f32 values don't lose digits.
        f64 sum = 0.0;
        for (f32 v : a)
            sum += v;
        stats.min = a[0];
        // With an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
        stats.median = a[n / 2];
        stats.max = a[n - 1];
        stats.mean = static_cast<f32>(sum / static_cast<f64>(n));
        stats.count = static_cast<u32>(n);
        return stats;
    }

    // Sorting happens in temporary arrays, so samples keep their order. Only valid GPU times are
    // taken, so the GPU count can be lower than the CPU count and a frame without GPU data doesn't
    // pull the mean towards 0.
    FrameStatsPair CollectFrameStats(core::Span<const FrameSample> samples, core::Allocator* allocator)
    {
        core::Array<f32> cpu(allocator);
        core::Array<f32> gpu(allocator);
        for (const FrameSample& s : samples)
        {
            cpu.PushBack(s.cpuMs);
            if (s.gpuValid)
                gpu.PushBack(s.gpuMs);
        }
        return FrameStatsPair{ComputeStats(cpu), ComputeStats(gpu)};
    }

    namespace
    {
        // The totals of the kinds asked for; a ranking of one kind needs only that kind's walk.
        void Aggregate(const core::ProfileSource* source, const FrameRange& range, ScopeTotalsSet& set, bool cpu,
                       bool gpu)
        {
            // Cleared before the first return, so a null source or an empty range leaves an empty
            // set and no old totals.
            set.cpu.Clear();
            set.gpu.Clear();
            set.cpuFrames = 0;
            set.gpuFrames = 0;
            if (source == nullptr || range.none != 0)
                return;
            core::Allocator* allocator = set.cpu.GetAllocator();
            const u32 nameCount = source->ScopeNameCount();
            TotalsById cpuTotals(allocator, cpu ? nameCount : 0);
            TotalsById gpuTotals(allocator, gpu ? nameCount : 0);
            // The tables aren't resized after this, so the pointers stay valid during the walk.
            ScopeTotals* cpuById = cpuTotals.byId.Data();
            ScopeTotals* gpuById = gpuTotals.byId.Data();
            // Depths above kMaxScopeDepth are skipped, so the stack never holds more than this.
            core::Array<u64> stack(allocator);
            // Depth d uses slots d and d + 1, so the deepest accepted scope reaches index
            // kMaxScopeDepth + 1.
            stack.Resize(kMaxScopeDepth + 2, 0);
            // A table that did not get its memory takes no totals.
            if ((cpu && cpuTotals.byId.Size() != nameCount) || (gpu && gpuTotals.byId.Size() != nameCount))
                return;
            for (const core::FrameRecord* frame : core::FrameWalk(source, range.first, range.last))
            {
                if (frame->loading != 0)
                    continue;
                // Counted whether or not CPU totals were asked for; gpuFrames likewise follows the
                // frame's flag alone.
                ++set.cpuFrames;
                for (const core::ThreadEvents& thread : cpu ? frame->threads.AsSpan() : core::Span<const core::ThreadEvents>())
                {
                    usize used = 0;
                    u64* depthTime = stack.Data();
                    for (const core::ScopeEvent& e : thread.events)
                    {
                        if (e.depth > kMaxScopeDepth)
                            continue;
                        const usize d = e.depth;
                        // Entries beyond the deepest one used on this thread are still zero.
                        used = d + 2 > used ? d + 2 : used;
                        const u64 dur = Elapsed(e.start, e.end);
                        // Slot d + 1 holds the time of the children closed since the last scope at
                        // depth d, which relies on children coming before their parent. A child of
                        // 30 ticks at depth 1 puts 30 in slot 1; its parent of 100 at depth 0
                        // takes that out, gets 70 as its own time and adds 100 to slot 0.
                        const u64 child = depthTime[d + 1];
                        // Emptied so that the next scope at this depth isn't charged for the same
                        // children.
                        depthTime[d + 1] = 0;
                        depthTime[d] += dur;
                        // A scope without a name still nests in its parent, but gets no totals.
                        if (e.scopeId >= nameCount)
                            continue;
                        ScopeTotals& t = cpuById[e.scopeId];
                        // Has to come before calls is raised; this is how each id enters the order
                        // just once.
                        if (t.calls == 0)
                            cpuTotals.order.PushBack(e.scopeId);
                        // Nested calls of one scope both count here, so a call of 100 ticks with
                        // an inner one of 30 totals 130, while their own times still add up to
                        // 100.
                        t.totalTicks += dur;
                        // Children are capped at the parent's duration, as unsigned time would
                        // wrap if they lasted longer.
                        t.selfTicks += dur - (child < dur ? child : dur);
                        t.calls += 1;
                    }
                    // Top-level scopes leave their time in slot 0, and unclosed parents may leave
                    // more; none of it may reach the next thread.
                    for (usize i = 0; i < used; ++i)
                        depthTime[i] = 0;
                }
                if (frame->hasGpu != 0)
                {
                    ++set.gpuFrames;
                    for (const core::GpuScope& g : gpu ? frame->gpuScopes.AsSpan() : core::Span<const core::GpuScope>())
                    {
                        if (g.scopeId >= nameCount)
                            continue;
                        ScopeTotals& t = gpuById[g.scopeId];
                        if (t.calls == 0)
                            gpuTotals.order.PushBack(g.scopeId);
                        const u64 dur = Elapsed(g.start, g.end);
                        t.totalTicks += dur;
                        // GPU passes are treated as flat, so a pass's own time equals its total.
                        t.selfTicks += dur;
                        t.calls += 1;
                    }
                }
            }
            cpuTotals.MoveTo(set.cpu, 0);
            gpuTotals.MoveTo(set.gpu, 1);
        }
    } // namespace

    void AggregateScopes(const core::ProfileSource* source, const FrameRange& range, ScopeTotalsSet& set)
    {
        Aggregate(source, range, set, true, true);
    }

    // Ranks by own time per frame, highest first, with at most limit entries. Kind 1 means GPU and
    // any other value CPU.
    void RankScopes(const core::ProfileSource* source, const FrameRange& range, u32 kind, u32 limit,
                    core::Array<ScopeRank>& out)
    {
        out.Clear();
        ScopeTotalsSet set(out.GetAllocator());
        Aggregate(source, range, set, kind != 1, kind == 1);
        const u32 frames = kind == 1 ? set.gpuFrames : set.cpuFrames;
        // A null source also ends here, because it leaves both frame counts at 0.
        if (frames == 0 || limit == 0)
            return;
        const u64 rate = source->TicksPerSecond();
        const core::Array<ScopeTotals>& totals = kind == 1 ? set.gpu : set.cpu;
        for (const ScopeTotals& t : totals)
        {
            // Divided by all counted frames, not just those where the scope ran: 30 ms in one of
            // 10 frames ranks as 3.
            const f32 ms = static_cast<f32>(TicksToMilliseconds(t.selfTicks, rate)) / static_cast<f32>(frames);
            usize p = out.Size();
            // Only a strictly larger value moves ahead, so ties keep the order of first
            // appearance. With a limit of 2 and the values 3, 5, 3, the list becomes 5, 3 and the
            // last 3 is dropped.
            while (p > 0 && ms > out[p - 1].ms)
                --p;
            if (p >= limit)
                continue;
            out.Insert(p, ScopeRank{t.scopeId, ms});
            if (out.Size() > limit)
                out.PopBack();
        }
    }

    // Gives one entry per counter at the counter's own index, even for counters without a sample.
    // An empty range leaves the entries at their defaults.
    void CollectCounterStats(const core::ProfileSource* source, const FrameRange& range, core::Array<CounterStat>& out)
    {
        out.Clear();
        if (source == nullptr)
            return;
        const usize n = source->Counters().Size();
        out.Resize(n, CounterStat{});
        if (range.none != 0 || n == 0)
            return;
        core::Array<f64> sums(out.GetAllocator());
        core::Array<u32> counts(out.GetAllocator());
        sums.Resize(n, 0.0);
        counts.Resize(n, 0u);
        for (const core::FrameRecord* frame : core::FrameWalk(source, range.first, range.last))
        {
            if (frame->loading != 0)
                continue;
            for (const core::CounterValue& v : frame->counters)
            {
                // An index beyond the counter list would write outside the arrays.
                if (v.index >= n)
                    continue;
                sums[v.index] += v.value;
                counts[v.index] += 1;
                // Overwritten by each sample, so the last one the walk meets remains.
                out[v.index].last = v.value;
            }
        }
        for (usize j = 0; j < n; ++j)
        {
            out[j].index = static_cast<u32>(j);
            out[j].seen = counts[j] != 0;
            // Averaged over samples, not frames; a counter without any gets 0 and no division by
            // zero.
            out[j].mean = counts[j] != 0 ? sums[j] / static_cast<f64>(counts[j]) : 0.0;
        }
    }

    // Doubles from 20 until the value fits: 20 stays at 20 and 50 gives 80. Growth stops at 10240,
    // so larger values exceed the scale.
    f32 PlotScale(f32 maxMs)
    {
        f32 s = 20.0f;
        while (s < 10240.0f && maxMs > s)
            s *= 2.0f;
        return s;
    }
} // namespace profiler
