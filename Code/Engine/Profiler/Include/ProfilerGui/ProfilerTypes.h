#pragma once
// Registration of the profiler panel classes as GUI element types.

namespace profiler
{
    // Registers FrameStrip, CounterPlot, ProfileTimeline, ScopeTable and ScopeDetail once per
    // process; later calls do nothing. The overlay root is never registered.
    void RegisterProfilerElementTypes();
} // namespace profiler
