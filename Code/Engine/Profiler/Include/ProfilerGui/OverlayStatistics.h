#pragma once
// The figures the profiler overlay shows, computed from a ProfileSource: frame windows, frame
// samples and their statistics, per-scope totals and the costliest scopes, counter statistics and
// the plot scale. Every scratch set is made and freed within one call. The figures describe the
// frames the game ran: frames marked loading (FrameRecord::loading) are held in a window but
// left out of every sample, total and counter.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "ProfilerGui/ProfilerViewModel.h"

namespace core
{
    class ProfileSource;
}

namespace profiler
{
    // One held frame of the plot window.
    struct FrameSample
    {
        u64 frame = 0;
        f32 cpuMs = 0.0f;
        f32 gpuMs = 0.0f;
        bool gpuValid = false;
    };

    // Milliseconds; all zero for no sample.
    struct FrameTimeStats
    {
        f32 min = 0.0f;
        f32 median = 0.0f;
        f32 max = 0.0f;
        f32 mean = 0.0f;
        u32 count = 0;
    };

    struct FrameStatsPair
    {
        FrameTimeStats cpu;
        FrameTimeStats gpu;
    };

    // Totals of one scope id; kind 0 CPU scope, 1 GPU pass.
    struct ScopeTotals
    {
        u32 scopeId = 0;
        u32 kind = 0;
        u64 totalTicks = 0;
        u64 selfTicks = 0;
        u64 calls = 0;
    };

    // One entry per scope id in first-appearance order; the running frames counted for each kind.
    struct ScopeTotalsSet
    {
        explicit ScopeTotalsSet(core::Allocator* allocator = core::DefaultAllocator()) : cpu(allocator), gpu(allocator) {}
        core::Array<ScopeTotals> cpu;
        core::Array<ScopeTotals> gpu;
        u32 cpuFrames = 0;
        u32 gpuFrames = 0;
    };

    struct ScopeRank
    {
        u32 scopeId = 0;
        f32 ms = 0.0f;
    };

    // A counter over a window: the newest value, the mean, and whether it had any value.
    struct CounterStat
    {
        u32 index = 0;
        f64 last = 0.0;
        f64 mean = 0.0;
        bool seen = false;
    };

    // Scopes nested deeper than this are left out of every walk over events.
    inline constexpr u32 kMaxScopeDepth = 255;

    // The newest n frames the source holds; none for no frames or n 0.
    FrameRange LastFrames(const core::ProfileSource* source, u64 n);
    // Replaces out with one sample per held running frame of the range.
    void CollectFrameSamples(const core::ProfileSource* source, const FrameRange& range, core::Array<FrameSample>& out);
    FrameStatsPair CollectFrameStats(core::Span<const FrameSample> samples, core::Allocator* allocator);
    // Sorts the values in place, then min, upper median, max, mean and count.
    FrameTimeStats ComputeStats(core::Array<f32>& values);
    // Replaces the set's contents with the totals over the range. Scope ids at or beyond the
    // source's name count and events deeper than kMaxScopeDepth are skipped.
    void AggregateScopes(const core::ProfileSource* source, const FrameRange& range, ScopeTotalsSet& set);
    // The at most limit scopes of the kind (0 CPU by self time, 1 GPU) with the most ms a frame,
    // descending, ties in first-appearance order.
    void RankScopes(const core::ProfileSource* source, const FrameRange& range, u32 kind, u32 limit,
                    core::Array<ScopeRank>& out);
    // Replaces out with one entry per counter of the source.
    void CollectCounterStats(const core::ProfileSource* source, const FrameRange& range, core::Array<CounterStat>& out);
    // The smallest of 20, 40, ... 10240 ms that is not below the maximum, else 10240.
    f32 PlotScale(f32 maxMs);
} // namespace profiler
