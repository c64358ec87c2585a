#pragma once
// The frame profiler: named scopes written by every thread into a lock-free ring of its own,
// collected once per frame by the main thread into frame records with counters and GPU timings.
// Nothing is recorded unless the profiler is armed.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/Text/String.h"
#include "Core/Threading/Thread.h"

#include <atomic>

namespace core
{
    // How a consumer shows a counter's value; the profiler only stores it.
    enum class CounterKind : u8
    {
        Count = 0,
        Bytes = 1,
        Milliseconds = 2,
        Percent = 3,
    };

    // One closed scope. depth: scopes still open on the thread after this one closed.
    struct ScopeEvent
    {
        u32 scopeId = 0;
        u32 depth = 0;
        u64 start = 0;
        u64 end = 0;
    };

    // A scope that is still open on its thread.
    struct OpenScope
    {
        u32 scopeId = 0;
        u64 start = 0;
    };

    // One thread's share of a frame, events in closing order.
    struct ThreadEvents
    {
        u32 threadIndex = 0;
        u32 dropped = 0;
        Array<ScopeEvent> events;
    };

    // A GPU pass timing, already in performance-counter ticks.
    struct GpuScope
    {
        u32 scopeId = 0;
        u32 reserved0 = 0;
        u32 reserved1 = 0;
        u64 start = 0;
        u64 end = 0;
        u8 hasStatistics = 0;
        // The device's six pipeline statistics, valid when hasStatistics is 1.
        u64 statistics[6] = {};
    };

    // A counter's name and display kind.
    struct CounterInfo
    {
        WideString name;
        u8 kind = 0;
    };

    // A counter value set during a frame.
    struct CounterValue
    {
        u32 index = 0;
        f64 value = 0.0;
    };

    // A thread's name by thread index.
    struct ThreadNameEntry
    {
        u32 threadIndex = 0;
        WideString name;
    };

    // One recorded frame. A record that was never filled has end 0.
    struct FrameRecord
    {
        u64 number = 0;
        u64 start = 0;
        u64 end = 0;
        Array<ThreadEvents> threads;
        u8 hasGpu = 0;
        Array<GpuScope> gpuScopes;
        Array<CounterValue> counters;
        // 1 when the application marked the frame as loading (its scene not yet running). Capture
        // files do not keep it: a frame read back counts as running.
        u8 loading = 0;

        // end - start in milliseconds at that tick rate; 0 when end lies before start.
        f64 DurationMs(u64 ticksPerSecond) const;
    };

    // Milliseconds and seconds of a tick count at a tick rate.
    f64 TicksToMs(u64 ticks, u64 ticksPerSecond);
    f64 TicksToSeconds(u64 ticks, u64 ticksPerSecond);
    // 1 below 2, else the smallest power of two not below the value, at most 2^30.
    u32 RoundUpPowerOfTwo(u32 value);

    // The read side of recorded frames: the running profiler or a capture file.
    class ProfileSource
    {
    public:
        virtual ~ProfileSource() = default;
        virtual u64 TicksPerSecond() const = 0;
        virtual bool HasFrames() const = 0;
        // The oldest frame number that may be available.
        virtual u64 FirstFrameNumber() const = 0;
        virtual u64 LastFrameNumber() const = 0;
        // The record of that frame, or null.
        virtual const FrameRecord* FindFrame(u64 number) const = 0;
        // The scope's name; empty when no name has that id.
        virtual StringView ScopeName(u32 id) const = 0;
        virtual u32 ScopeNameCount() const = 0;
        virtual Span<const ThreadNameEntry> ThreadNames() const = 0;
        virtual Span<const CounterInfo> Counters() const = 0;
        // The record of the held frame with the lowest number not below that one, or null when
        // there is none: the step of a walk over held frames (FrameWalk).
        virtual const FrameRecord* FindFrameFrom(u64 number) const = 0;
    };

    // The frames a source holds numbered first to last (both included), ascending, for a range
    // for. Each step asks the source for the next held frame, so a walk takes as many steps as
    // there are frames held in the range, however far apart their numbers lie. The source is not
    // owned and must not change during the walk.
    class FrameWalk
    {
    public:
        // Yields each held frame's record (never null).
        class Iterator
        {
        public:
            Iterator(const ProfileSource* source, const FrameRecord* frame, u64 last)
                : m_source(source), m_frame(frame), m_last(last)
            {
            }
            const FrameRecord* operator*() const { return m_frame; }
            Iterator& operator++();
            bool operator!=(const Iterator& other) const { return m_frame != other.m_frame; }

        private:
            const ProfileSource* m_source;
            const FrameRecord* m_frame;
            u64 m_last;
        };

        // No frames when the source is null or first lies above last.
        FrameWalk(const ProfileSource* source, u64 first, u64 last) : m_source(source), m_first(first), m_last(last) {}
        Iterator begin() const;
        Iterator end() const { return Iterator(m_source, nullptr, m_last); }

    private:
        const ProfileSource* m_source;
        u64 m_first;
        u64 m_last;
    };

    // Where a profiler takes its time from: a tick counter and its rate.
    struct ProfilerClock
    {
        // Ticks now; null means the platform performance counter.
        u64 (*now)(void* context) = nullptr;
        void* context = nullptr;
        // Ticks per second; 0 means the platform performance frequency.
        u64 frequency = 0;
    };

    struct ThreadBuffer;

    // The frame profiler. Scope operations and arming work on any thread; the rest belongs to the
    // main thread (the one that calls BeginFrame).
    class Profiler
    {
    public:
        // Records this many frames unless SetHistorySize says otherwise.
        static constexpr int kDefaultHistory = 300;
        // Frame times kept for the average.
        static constexpr u32 kFrameTimeHistory = 64;

        // A profiler on the platform clock.
        explicit Profiler(Allocator* allocator);
        // A profiler on its own clock (tests, replays).
        Profiler(Allocator* allocator, const ProfilerClock& clock);
        // Destroys every thread buffer, record and table.
        ~Profiler();
        Profiler(const Profiler&) = delete;
        Profiler& operator=(const Profiler&) = delete;

        // The process-wide instance; its first use installs the "Job" scope hooks in the job system.
        static Profiler& Get();

        void Arm();
        // Undoes one Arm; extra calls are ignored.
        void Disarm();
        bool IsArmed() const { return m_armed.load(std::memory_order_acquire) != 0; }

        // Opens a scope named by a text that lives for the whole process; false when not armed.
        bool BeginScope(const char* name);
        // Opens a scope by an id from RegisterScopeName; false when not armed.
        bool BeginScope(u32 scopeId);
        // Registers the name (under the lock) and opens the scope; false when not armed.
        bool BeginScope(StringView name);
        // Closes the calling thread's innermost open scope, if any.
        void EndScope();
        // The id of the name, registering it on first use (equal texts share one id).
        u32 RegisterScopeName(StringView name);
        // The published name of the id; empty when it is not (yet) published.
        StringView ScopeName(u32 id) const;
        u32 ScopeNameCount() const { return static_cast<u32>(m_publishedNames.Size()); }

        // Starts a frame on the calling (main) thread.
        void BeginFrame();
        // Ends the frame: collects the rings, records the frame when armed, feeds the history, and
        // frees the rings of threads that ended once nothing of theirs is left to collect.
        void EndFrame();
        u64 FrameCount() const { return m_frameCounter; }
        // The stored record of that frame, or null.
        const FrameRecord* Frame(u64 number) const;
        // The stored record with the lowest number not below that one, or null.
        const FrameRecord* FrameFrom(u64 number) const;
        // The latest recorded frame, or null before the first.
        const FrameRecord* LatestFrame() const;
        bool HasFrames() const { return m_recordedFrames != 0; }
        u64 LatestFrameNumber() const { return m_latestFrameNumber; }
        u64 OldestFrameNumber() const;
        // Marks the next frame to end as a loading frame (the application loading, its scene not yet
        // running); EndFrame records the mark and clears it, so a frame nobody marks is running.
        void MarkFrameLoading() { m_frameLoading = true; }
        // Attaches GPU pass timings to a stored frame; ignored when it is no longer stored.
        void AppendToFrame(u64 number, Span<const GpuScope> scopes);

        // The index of the named counter, registering it on first use (main thread only).
        u32 CounterIndex(StringView name, u8 kind);
        // Stores the value for the current frame; out-of-range indices are ignored.
        void SetCounterValue(u32 index, f64 value);
        Span<const CounterInfo> Counters() const { return m_counters.AsSpan(); }
        Span<const ThreadNameEntry> ThreadNames() const { return m_threadNames.AsSpan(); }
        // Mean of the last (up to 64) frame times in milliseconds; 0 before the first frame.
        f64 AverageFrameMs() const;
        // The text report of the latest recorded frame.
        WideString Report() const;

        // Replaces the frame ring by max(count, 1) empty records (main thread, while idle).
        void SetHistorySize(int count);
        // Ring sizes (rounded up to powers of two) for threads that register afterwards.
        void SetRingSizes(u32 mainThreadEvents, u32 otherThreadEvents);

        // Ticks per second of every time value.
        u64 TicksPerSecond() const { return m_frequency; }
        // The profiler's clock now.
        u64 Now() const;
        // The calling thread's buffer, made on first use.
        ThreadBuffer* LocalBuffer();
        Allocator* GetAllocator() const { return m_allocator; }

    private:
        void PublishPendingNames();
        // Frees the rings of collected buffers whose thread ended.
        void ReleaseEndedRings(const Array<ThreadBuffer*>& buffers);
        void PushFrameTime(f64 milliseconds);

        Allocator* m_allocator;
        u64 m_serial;
        std::atomic<u32> m_armed{0};
        u32 m_mainRingSize = 65536;
        u32 m_otherRingSize = 16384;
        mutable Mutex m_mutex;
        Array<ThreadBuffer*> m_threadBuffers;
        Array<WideString> m_pendingNames;
        HashMap<WideString, u32> m_nameMap;
        Array<WideString> m_publishedNames;
        Array<ThreadNameEntry> m_threadNames;
        u64 m_frameCounter = 0;
        u64 m_frameStart = 0;
        std::atomic<u64> m_mainThreadId{0};
        Array<FrameRecord> m_frames;
        u64 m_recordedFrames = 0;
        u64 m_latestFrameNumber = 0;
        bool m_frameLoading = false;
        Array<CounterInfo> m_counters;
        Array<f64> m_counterValues;
        Array<u8> m_counterSet;
        f64 m_frameTimes[kFrameTimeHistory] = {};
        u32 m_frameTimeNext = 0;
        u32 m_frameTimeCount = 0;
        ProfilerClock m_clock;
        u64 m_frequency = 1;
    };

    // A thread's ring of closed scopes and its private lookup tables (owned by the profiler). The
    // ring is freed after the thread ended and its events were collected (empty from then on).
    struct ThreadBuffer
    {
        ThreadBuffer(Allocator* allocator, u32 index, u64 id, u32 ringSize);

        u32 threadIndex;
        u64 threadId;
        WideString name;
        Array<ScopeEvent> ring;
        std::atomic<u64> writeIndex{0};
        std::atomic<u64> readIndex{0};
        std::atomic<u32> dropped{0};
        // Touched only by the owning thread.
        Array<OpenScope> openScopes;
        HashMap<u64, u32> nameCache;
    };

    // The running profiler as a ProfileSource.
    class LiveProfileSource final : public ProfileSource
    {
    public:
        explicit LiveProfileSource(Profiler* profiler) : m_profiler(profiler) {}
        u64 TicksPerSecond() const override { return m_profiler->TicksPerSecond(); }
        bool HasFrames() const override { return m_profiler->HasFrames(); }
        u64 FirstFrameNumber() const override { return m_profiler->OldestFrameNumber(); }
        u64 LastFrameNumber() const override { return m_profiler->LatestFrameNumber(); }
        const FrameRecord* FindFrame(u64 number) const override { return m_profiler->Frame(number); }
        StringView ScopeName(u32 id) const override { return m_profiler->ScopeName(id); }
        u32 ScopeNameCount() const override { return m_profiler->ScopeNameCount(); }
        Span<const ThreadNameEntry> ThreadNames() const override { return m_profiler->ThreadNames(); }
        Span<const CounterInfo> Counters() const override { return m_profiler->Counters(); }
        const FrameRecord* FindFrameFrom(u64 number) const override { return m_profiler->FrameFrom(number); }

    private:
        Profiler* m_profiler;
    };

    // Opens a scope on the process-wide profiler for its lifetime (name: a literal).
    class ProfileScope
    {
    public:
        explicit ProfileScope(const char* name) : m_started(Profiler::Get().BeginScope(name)) {}
        ~ProfileScope()
        {
            if (m_started)
                Profiler::Get().EndScope();
        }
        ProfileScope(const ProfileScope&) = delete;
        ProfileScope& operator=(const ProfileScope&) = delete;

    private:
        bool m_started;
    };
} // namespace core
