/*
 * Records a timed stretch of profiler frames and writes it twice: as a .beprofile capture and as a
 * JSON trace in the Trace Event format. Arm fixes the paths, length and first frame. Update must
 * then be called regularly, since it alone moves the state from recording to finishing and back to
 * idle. The write happens inside Update, a few calls after recording ends, and reads the frames
 * back from the live profiler, which therefore stays armed until the write is over.
 */
#include "Player/CaptureManager.h"

#include "Core/Json/Json.h"
#include "Core/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Profiler/ProfileCapture.h"

namespace player
{
    namespace
    {
        // The GPU track's thread id (and sort index) in the trace.
        constexpr f64 kGpuTrack = 1000000.0;
        // Frames after the recording ended before the capture is written, so that the GPU timings
        // of its last frames have arrived.
        constexpr u32 kFramesBeforeWrite = 4;

        bool IsSeparator(char c)
        {
            return c == '/' || c == '\\';
        }

        // Microseconds from the origin, fractions kept; ticks before the origin come out negative.
        f64 Microseconds(u64 tick, u64 origin, f64 ticksPerSecond)
        {
            // Subtracting as integers first keeps full precision for large tick values, and
            // choosing the order by comparison avoids unsigned wraparound. At 10,000,000 ticks per
            // second and origin 1000, tick 1500 gives 50 and tick 900 gives -10.
            f64 delta = tick >= origin ? static_cast<f64>(tick - origin) : -static_cast<f64>(origin - tick);
            return delta * 1000000.0 / ticksPerSecond;
        }

        f64 DurationMicroseconds(u64 start, u64 end, f64 ticksPerSecond)
        {
            // A range that ends before it starts counts as zero length; the unsigned subtraction
            // would otherwise wrap to a huge duration.
            return end < start ? 0.0 : static_cast<f64>(end - start) * 1000000.0 / ticksPerSecond;
        }

        core::json::Value Text(StringView text)
        {
            return core::json::Value::FromString(WideString(text));
        }

        core::json::Value Number(f64 value)
        {
            return core::json::Value::FromNumber(value);
        }

        // An event with its leading keys: "name", "ph", "pid" (always 1), "tid".
        core::json::Value Event(StringView name, const char* phase, f64 tid)
        {
            core::json::Value event(core::json::Kind::Object);
            event.Set("name", Text(name));
            event.Set("ph", Text(phase));
            event.Set("pid", Number(1.0));
            event.Set("tid", Number(tid));
            return event;
        }

        // A track's name event followed by its sort event.
        void AddTrack(core::json::Value& events, f64 tid, StringView name)
        {
            // Viewers take the label and position of a track from these metadata ("M") events,
            // matched by tid. Using the tid as sort index puts Frames (0) first, then the threads,
            // then the GPU.
            core::json::Value nameEvent = Event("thread_name", "M", tid);
            core::json::Value nameArgs(core::json::Kind::Object);
            nameArgs.Set("name", Text(name));
            nameEvent.Set("args", std::move(nameArgs));
            events.Push(std::move(nameEvent));

            core::json::Value sortEvent = Event("thread_sort_index", "M", tid);
            core::json::Value sortArgs(core::json::Kind::Object);
            sortArgs.Set("sort_index", Number(tid));
            sortEvent.Set("args", std::move(sortArgs));
            events.Push(std::move(sortEvent));
        }

        // A complete ("X") event.
        core::json::Value Span(StringView name, f64 tid, u64 start, u64 end, u64 origin, f64 ticksPerSecond)
        {
            core::json::Value event = Event(name, "X", tid);
            event.Set("ts", Number(Microseconds(start, origin, ticksPerSecond)));
            event.Set("dur", Number(DurationMicroseconds(start, end, ticksPerSecond)));
            return event;
        }
    } // namespace

    // Zero, negative and NaN lengths become 0, and lengths too large for u64 become UINT64_MAX.
    // For example, 2.5 seconds at 10,000,000 ticks per second gives 25,000,000.
    u64 CaptureDurationTicks(f64 seconds, u64 ticksPerSecond)
    {
        f64 ticks = static_cast<f64>(ticksPerSecond) * seconds;
        // Written so that NaN lands here too: it compares false with everything.
        if (!(ticks > 0.0))
            return 0;
        // Converting a double of 2^64 or more to u64 is undefined, so the limit is tested before
        // the cast.
        if (ticks >= 18446744073709551616.0) // 2^64
            return UINT64_MAX;
        return static_cast<u64>(ticks);
    }

    // Turns a name into a single path component by replacing separators, colons and control
    // characters with '_', so "My/Game: 2" becomes "My_Game_ 2". Empty names and the two directory
    // names "." and ".." become "project".
    WideString CaptureFileStem(StringView name)
    {
        if (name.IsEmpty() || name == StringView(".") || name == StringView(".."))
            return WideString("project");
        WideString stem(name);
        for (usize i = 0; i < stem.Size(); ++i)
        {
            // Where char is signed, bytes from 0x80 up would be negative and fall under the < 0x20
            // test. The cast keeps them, so UTF-8 names survive.
            unsigned char c = static_cast<unsigned char>(stem[i]);
            if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f)
                stem[i] = '_';
        }
        return stem;
    }

    // Creates each parent folder in turn, then the folder itself, and stops at the first failure.
    // "C:/a//b" leads to calls for "C:/a" and "C:/a//b".
    bool CreateCaptureFolder(StringView folder)
    {
        if (folder.IsEmpty())
            return false;
        // Starting at 1 skips a leading separator, which would give an empty prefix, and keeps
        // folder[i - 1] in range.
        for (usize i = 1; i < folder.Size(); ++i)
        {
            if (!IsSeparator(folder[i]))
                continue;
            char previous = folder[i - 1];
            // A doubled separator adds no new folder, and a prefix such as "C:" is a drive, not a
            // folder to create.
            if (IsSeparator(previous) || previous == ':')
                continue;
            // The prefix needs its own string because the view's characters run on past i, while
            // CreateDirectory takes a C string.
            WideString step(folder.SubStr(0, i));
            if (!platform::CreateDirectory(step.CStr()))
                return false;
        }
        WideString whole(folder);
        return platform::CreateDirectory(whole.CStr());
    }

    // Builds the whole trace in memory: metadata events that name the process and tracks, then the
    // frames from first to last with their scopes and counters. With no frames in the range, only
    // the metadata remains.
    WideString BuildCaptureTrace(const core::ProfileSource& source, u64 first, u64 last, StringView processName)
    {
        u64 rate = source.TicksPerSecond();
        // A rate of 0 is raised to 1 because the time conversions divide by it.
        f64 ticksPerSecond = static_cast<f64>(rate < 1 ? 1 : rate);
        u64 origin = 0;
        core::FrameWalk frames(&source, first, last);
        // Times are relative to the start of the oldest frame found, so the trace begins at 0. A
        // scope that started before that frame gets a negative time.
        if (core::FrameWalk::Iterator oldest = frames.begin(); oldest != frames.end())
            origin = (*oldest)->start;

        core::json::Value events(core::json::Kind::Array);
        core::json::Value process = Event("process_name", "M", 0.0);
        core::json::Value processArgs(core::json::Kind::Object);
        processArgs.Set("name", Text(processName));
        process.Set("args", std::move(processArgs));
        events.Push(std::move(process));

        AddTrack(events, 0.0, "Frames");
        for (const core::ThreadNameEntry& thread : source.ThreadNames())
            AddTrack(events, static_cast<f64>(thread.threadIndex) + 1.0, thread.name.View());
        AddTrack(events, kGpuTrack, "GPU");

        core::Span<const core::CounterInfo> counters = source.Counters();
        for (const core::FrameRecord* record : frames)
        {
            WideString frameName = WideString::Format("Frame {}", record->number);
            events.Push(Span(frameName.View(), 0.0, record->start, record->end, origin, ticksPerSecond));
            for (const core::ThreadEvents& block : record->threads)
            {
                // Tid 0 belongs to the Frames track, so thread indices shift by one: thread 0 is
                // tid 1. This must match the tids given to AddTrack above.
                f64 tid = static_cast<f64>(block.threadIndex) + 1.0;
                for (const core::ScopeEvent& scope : block.events)
                    events.Push(Span(source.ScopeName(scope.scopeId), tid, scope.start, scope.end, origin,
                                     ticksPerSecond));
            }
            for (const core::GpuScope& scope : record->gpuScopes)
            {
                core::json::Value event =
                    Span(source.ScopeName(scope.scopeId), kGpuTrack, scope.start, scope.end, origin, ticksPerSecond);
                if (scope.hasStatistics != 0)
                {
                    // Of the device's six statistics the second, third, fifth and sixth have names.
                    core::json::Value args(core::json::Kind::Object);
                    args.Set("input primitives", Number(static_cast<f64>(scope.statistics[1])));
                    args.Set("vertex invocations", Number(static_cast<f64>(scope.statistics[2])));
                    args.Set("fragment invocations", Number(static_cast<f64>(scope.statistics[4])));
                    args.Set("compute invocations", Number(static_cast<f64>(scope.statistics[5])));
                    event.Set("args", std::move(args));
                }
                events.Push(std::move(event));
            }
            for (const core::CounterValue& sample : record->counters)
            {
                // The index comes from the recorded sample, so it is checked before it selects a
                // counter; samples without a matching entry are dropped.
                if (sample.index >= counters.Size())
                    continue;
                core::json::Value event = Event(counters[sample.index].name.View(), "C", 0.0);
                // A sample carries no time of its own here, so it is placed at the start of its
                // frame.
                event.Set("ts", Number(Microseconds(record->start, origin, ticksPerSecond)));
                core::json::Value args(core::json::Kind::Object);
                args.Set("value", Number(sample.value));
                event.Set("args", std::move(args));
                events.Push(std::move(event));
            }
        }

        core::json::Value root(core::json::Kind::Object);
        root.Set("traceEvents", std::move(events));
        root.Set("displayTimeUnit", Text("ms"));
        return root.ToString(false);
    }

    CaptureManager& CaptureManager::Instance()
    {
        static CaptureManager instance(core::DefaultAllocator());
        return instance;
    }

    CaptureManager::CaptureManager(core::Allocator* allocator)
        : m_allocator(allocator), m_name("Engine", allocator), m_platform(allocator), m_build(allocator),
          m_folder(allocator), m_basePath(allocator), m_lastPath(allocator)
    {
    }

    void CaptureManager::SetName(StringView name)
    {
        m_name = name;
    }

    // Both texts are read only when the capture is written, so they must be set before the Update
    // call that writes it.
    void CaptureManager::SetBuildInfo(StringView platform, StringView build)
    {
        m_platform = platform;
        m_build = build;
    }

    // Begins a capture, or returns false and leaves the current one untouched if one is still
    // recording or finishing.
    bool CaptureManager::Arm(core::Profiler& profiler, f64 seconds, StringView folder)
    {
        if (m_state != kIdle)
            return false;
        u64 now = profiler.Now();
        m_folder = folder;
        // The name enters the path as one component, so a project name cannot steer the files elsewhere.
        WideString stem = CaptureFileStem(m_name.View());
        // The path is settled here, so a later SetName changes the name stored in the capture but
        // not the file names. The tick count sets captures of the same name apart:
        // "caps/Engine-123456".
        m_basePath = WideString::Format("{}/{}-{}", folder, stem.View(), now);
        m_durationTicks = CaptureDurationTicks(seconds, profiler.TicksPerSecond());
        m_startTicks = now;
        m_startFrame = profiler.FrameCount();
        m_framesAfter = 0;
        profiler.Arm();
        m_state = kRecording;
        return true;
    }

    // Returns true only from the call that wrote the capture; false covers idle, still recording,
    // still waiting and a failed write.
    bool CaptureManager::Update(core::Profiler& profiler)
    {
        if (m_state == kRecording)
        {
            u64 now = profiler.Now();
            u64 elapsed = now >= m_startTicks ? now - m_startTicks : 0;
            // Time alone does not end the recording: at least one frame must have been counted
            // since Arm. Even a duration of 0 therefore yields a frame, and the subtraction below
            // cannot go under m_startFrame. Starting at 100 with a count of 160, the last frame is
            // 159.
            if (elapsed < m_durationTicks || profiler.FrameCount() == m_startFrame)
                return false;
            m_lastFrame = profiler.FrameCount() - 1;
            m_state = kFinishing;
        }
        if (m_state != kFinishing)
            return false;
        // The call that ends the recording falls through to here and counts as the first, so the
        // write comes three calls later.
        ++m_framesAfter;
        if (m_framesAfter < kFramesBeforeWrite)
            return false;
        bool written = Write(profiler);
        // Disarming comes after Write, which still reads frames from the profiler. It happens on
        // failure too, so the manager returns to idle and can be armed again.
        profiler.Disarm();
        m_state = kIdle;
        return written;
    }

    bool CaptureManager::Write(core::Profiler& profiler)
    {
        CreateCaptureFolder(m_folder.View());

        core::LiveProfileSource source(&profiler);
        core::ProfileCaptureHeader header;
        header.ticksPerSecond = source.TicksPerSecond();
        header.applicationName = m_name;
        header.platformName = m_platform;
        header.buildText = m_build;

        u64 oldest = source.FirstFrameNumber();
        // The source may no longer hold the first frames of a long recording, so the range starts
        // at the later of the two. Starting at 100 with 130 as the oldest held, it begins at 130.
        u64 first = m_startFrame > oldest ? m_startFrame : oldest;
        u64 last = m_lastFrame;

        WideString capturePath = WideString::Format("{}.beprofile", m_basePath.View());
        {
            core::FileStream file(capturePath.View(), core::FileMode::Write);
            if (!file.IsOpen())
            {
                core::Log(core::LogLevel::Warning, "Profiler", "capture: cannot write {}", capturePath.View());
                return false;
            }
            // The writer holds a pointer to the stream and is declared after it, so it is
            // destroyed first. The inner block ends both before the trace is built.
            core::ProfileCaptureWriter writer(m_allocator, &file);
            writer.WriteHeader(header);
            for (const core::FrameRecord* record : core::FrameWalk(&source, first, last))
                writer.WriteFrame(source, *record);
        }

        WideString trace = BuildCaptureTrace(source, first, last, m_name.View());
        WideString tracePath = WideString::Format("{}.json", m_basePath.View());
        core::FileStream traceFile(tracePath.View(), core::FileMode::Write);
        if (traceFile.IsOpen())
            traceFile.Write(trace.CStr(), trace.Size());

        // Set only after the capture file was opened and written, so a failed attempt leaves the
        // previous path in place.
        m_lastPath = capturePath;
        return true;
    }
} // namespace player
