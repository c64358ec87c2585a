#pragma once
// The call tree of profiler scopes over a range of recorded frames: one lane per CPU thread and
// one for the GPU passes, each node the sum of the scope's calls under one call path.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Profiler/Profiler.h"
#include "Core/Text/String.h"
#include "ProfilerGui/OverlayStatistics.h"
#include "ProfilerGui/ProfilerViewModel.h"

namespace profiler
{
    // Lane key of the GPU passes.
    inline constexpr u32 kGpuLane = 0xFFFFFFFFu;

    // One node of the tree: a lane root or a scope under its call path.
    struct ScopeNode
    {
        u32 scopeId = 0;
        u8 gpu = 0;
        u8 root = 0;
        // The lane's name on roots; scope nodes are named through the source.
        core::WideString name;
        u32 thread = 0;
        i32 parent = -1;
        u32 depth = 0;
        u64 calls = 0;
        u64 totalTicks = 0;
        u64 selfTicks = 0;
        u64 maxTicks = 0;
        // Hash of the call path; stable across rebuilds.
        u64 pathKey = 0;
        core::Array<u32> children;
    };

    // The tree; owned by value by the widget that builds it. Nodes refer to each other by index.
    struct ScopeTree
    {
        core::Array<ScopeNode> nodes;
        core::Array<u32> roots;
        // Sum of the range's frame durations, clipped to the time range.
        u64 frameTicks = 0;
        // Scope ids at or beyond this are skipped (the source's name count during Build).
        u32 scopeCount = 0xFFFFFFFFu;

        // Empties the tree and rebuilds it over the frames of the range (source not null).
        void Build(const core::ProfileSource* source, const FrameRange& frames, const TimeRange& time);
        // Empties the tree.
        void Clear();
        // The lane root of a thread (or of the GPU), made on first use.
        u32 RootFor(u32 thread, u8 gpu, const core::ProfileSource* source);
        // The parent's child of that scope, made on first use.
        u32 ChildOf(u32 parent, u32 scopeId, u8 gpu);
        // Merges one thread's events (or one frame's GPU passes) into a lane; the two scratch
        // Arrays belong to the caller and are reused across calls.
        void AddEvents(core::Span<const core::ScopeEvent> events, u32 root, u8 gpu, const TimeRange& time,
                       core::Array<u32>& order, core::Array<u32>& nodeStack);
        // The lane root above a node.
        u32 LaneRootOf(u32 node) const;
    };

    // Duration of [start, end) inside the time range (the whole of it when none is set).
    u64 ClipToTimeRange(u64 start, u64 end, const TimeRange& time);
    // The path hash step of a child below a parent's key.
    u64 CombinePathKey(u64 seed, u64 value);
    // The thread's name in the source, or "Thread {}".
    core::WideString LaneName(const core::ProfileSource* source, u32 thread);
} // namespace profiler
