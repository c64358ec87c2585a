#pragma once
// A scripted ProfileSource for the profiler widget tests: frames, names, threads and counters are
// added by hand, frames can be evicted, and the name count can be overridden to cover ids beyond
// the table. Also the fixed source the drawing oracles and goldens are made from.

#include "Core/Profiler/Profiler.h"

#include <memory>
#include <set>
#include <vector>

namespace profilertest
{
    class FakeProfileSource final : public core::ProfileSource
    {
    public:
        // Microsecond ticks unless a test sets another rate (0 counts as 1 for the readers).
        u64 ticksPerSecond = 1000000;
        // Frames are held by number; first and last follow the frames added unless set by hand.
        std::vector<std::unique_ptr<core::FrameRecord>> frames;
        std::set<u64> evicted;
        std::vector<core::WideString> names;
        core::Array<core::ThreadNameEntry> threadNames;
        core::Array<core::CounterInfo> counters;
        u64 first = 0;
        u64 last = 0;
        bool hasFrames = false;
        // When set, ScopeNameCount answers this instead of the table's size.
        bool overrideNameCount = false;
        u32 nameCount = 0;

        u64 TicksPerSecond() const override { return ticksPerSecond; }
        bool HasFrames() const override { return hasFrames; }
        u64 FirstFrameNumber() const override { return first; }
        u64 LastFrameNumber() const override { return last; }
        const core::FrameRecord* FindFrame(u64 number) const override
        {
            if (evicted.count(number) != 0)
                return nullptr;
            for (const auto& frame : frames)
                if (frame->number == number && frame->end != 0)
                    return frame.get();
            return nullptr;
        }
        core::StringView ScopeName(u32 id) const override
        {
            return id < names.size() ? core::StringView(names[id]) : core::StringView();
        }
        u32 ScopeNameCount() const override
        {
            return overrideNameCount ? nameCount : static_cast<u32>(names.size());
        }
        core::Span<const core::ThreadNameEntry> ThreadNames() const override { return threadNames.AsSpan(); }
        core::Span<const core::CounterInfo> Counters() const override { return counters.AsSpan(); }
        // The lowest held number not below the one asked for, answered as FindFrame answers it.
        const core::FrameRecord* FindFrameFrom(u64 number) const override
        {
            const core::FrameRecord* found = nullptr;
            for (const auto& frame : frames)
                if (frame->number >= number && (found == nullptr || frame->number < found->number) &&
                    FindFrame(frame->number) != nullptr)
                    found = FindFrame(frame->number);
            return found;
        }

        // The id of the name, added on first use.
        u32 Name(core::StringView name)
        {
            for (usize i = 0; i < names.size(); ++i)
                if (core::StringView(names[i]) == name)
                    return static_cast<u32>(i);
            names.emplace_back(name);
            return static_cast<u32>(names.size() - 1);
        }
        u32 Counter(core::StringView name, u8 kind)
        {
            counters.PushBack(core::CounterInfo{core::WideString(name), kind});
            return static_cast<u32>(counters.Size() - 1);
        }
        void ThreadName(u32 index, core::StringView name)
        {
            threadNames.PushBack(core::ThreadNameEntry{index, core::WideString(name)});
        }

        // A frame from start to end ticks; the held window grows to include it.
        core::FrameRecord& AddFrame(u64 number, u64 start, u64 end)
        {
            frames.push_back(std::make_unique<core::FrameRecord>());
            core::FrameRecord& frame = *frames.back();
            frame.number = number;
            frame.start = start;
            frame.end = end;
            if (!hasFrames || number < first)
                first = number;
            if (!hasFrames || number > last)
                last = number;
            hasFrames = true;
            return frame;
        }
        // A frame of that many milliseconds starting where the previous one ended (µs ticks).
        core::FrameRecord& AddFrameMs(u64 number, f64 ms)
        {
            u64 start = frames.empty() ? 1000 : frames.back()->end;
            return AddFrame(number, start, start + static_cast<u64>(ms * 1000.0 + 0.5));
        }
        static core::ScopeEvent& AddEvent(core::FrameRecord& frame, u32 thread, u32 scope, u32 depth, u64 start,
                                          u64 end)
        {
            core::ThreadEvents* events = nullptr;
            for (core::ThreadEvents& t : frame.threads)
                if (t.threadIndex == thread)
                    events = &t;
            if (events == nullptr)
            {
                frame.threads.EmplaceBack();
                events = &frame.threads.Back();
                events->threadIndex = thread;
            }
            events->events.PushBack(core::ScopeEvent{scope, depth, start, end});
            return events->events.Back();
        }
        static void AddGpu(core::FrameRecord& frame, u32 scope, u64 start, u64 end)
        {
            frame.hasGpu = 1;
            core::GpuScope g;
            g.scopeId = scope;
            g.start = start;
            g.end = end;
            frame.gpuScopes.PushBack(g);
        }
        static void AddCounterValue(core::FrameRecord& frame, u32 index, f64 value)
        {
            frame.counters.PushBack(core::CounterValue{index, value});
        }
    };

    // The fixed source of the drawing oracles: 120 frames of 12 to 22 ms on a repeating pattern,
    // two threads of nested scopes, three GPU passes on most frames and four counters.
    inline void FillFixedSource(FakeProfileSource& s)
    {
        const u32 frameId = s.Name("Frame");
        const u32 update = s.Name("Update");
        const u32 physics = s.Name("Physics");
        const u32 render = s.Name("Render");
        const u32 culling = s.Name("Culling");
        const u32 jobs = s.Name("Job");
        const u32 audio = s.Name("Audio mix");
        const u32 shadow = s.Name("Shadow pass");
        const u32 opaque = s.Name("Opaque pass");
        const u32 post = s.Name("Post process");
        s.ThreadName(0, "Main");
        s.ThreadName(1, "Worker 1");
        const u32 draws = s.Counter("Draws", 0);
        const u32 memory = s.Counter("Buffer memory", 1);
        const u32 gpuMs = s.Counter("GPU time", 2);
        const u32 load = s.Counter("Load", 3);
        for (u64 n = 0; n < 120; ++n)
        {
            const f64 ms = 12.0 + static_cast<f64>((n * 7) % 11) + (n % 40 == 17 ? 18.0 : 0.0);
            core::FrameRecord& f = s.AddFrameMs(100 + n, ms);
            const u64 t0 = f.start;
            const u64 span = f.end - f.start;
            // Main thread: Update { Physics } then Render { Culling }, all inside Frame.
            FakeProfileSource::AddEvent(f, 0, physics, 2, t0 + 100, t0 + 100 + span / 5);
            FakeProfileSource::AddEvent(f, 0, update, 1, t0 + 50, t0 + span * 2 / 5);
            FakeProfileSource::AddEvent(f, 0, culling, 2, t0 + span / 2, t0 + span / 2 + span / 10);
            FakeProfileSource::AddEvent(f, 0, render, 1, t0 + span * 2 / 5 + 10, t0 + span - 100);
            FakeProfileSource::AddEvent(f, 0, frameId, 0, t0 + 10, t0 + span - 10);
            FakeProfileSource::AddEvent(f, 1, jobs, 0, t0 + 200, t0 + 200 + span / 3);
            FakeProfileSource::AddEvent(f, 1, audio, 0, t0 + span / 2, t0 + span / 2 + 1500);
            if (n % 10 != 3)
            {
                const u64 g0 = t0 + 2000;
                FakeProfileSource::AddGpu(f, shadow, g0, g0 + 1800 + (n % 5) * 100);
                FakeProfileSource::AddGpu(f, opaque, g0 + 2500, g0 + 7500 + (n % 7) * 200);
                FakeProfileSource::AddGpu(f, post, g0 + 8000, g0 + 9200 + (n % 4) * 150);
            }
            FakeProfileSource::AddCounterValue(f, draws, 400.0 + static_cast<f64>(n % 9));
            FakeProfileSource::AddCounterValue(f, memory, 48.0 * 1048576.0 + static_cast<f64>(n) * 4096.0);
            FakeProfileSource::AddCounterValue(f, gpuMs, 9.5 + static_cast<f64>(n % 3) * 0.25);
            if (n % 2 == 0)
                FakeProfileSource::AddCounterValue(f, load, 40.0 + static_cast<f64>(n % 13));
        }
    }
} // namespace profilertest
