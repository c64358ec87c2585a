#pragma once
// CaptureManager: records the frame profiler for a number of seconds, then writes what it
// recorded as a capture file ("<base>.beprofile") and a JSON trace-event file ("<base>.json")
// three frames after the recording ended. One per process; main thread only.

#include "Core/Text/String.h"

namespace core
{
    class Profiler;
    class ProfileSource;
}

namespace player
{
    using core::StringView;
    using core::WideString;

    // The process-wide profiler capture export.
    class CaptureManager
    {
    public:
        // The process's manager, made on first use with the default allocator.
        static CaptureManager& Instance();

        // Idle, named "Engine"; every string lives on `allocator`.
        explicit CaptureManager(core::Allocator* allocator);
        CaptureManager(const CaptureManager&) = delete;
        CaptureManager& operator=(const CaptureManager&) = delete;

        // The process name written into the captures (also the start of their file names).
        void SetName(StringView name);
        // The platform name and build stamp written into the capture file's header.
        void SetBuildInfo(StringView platform, StringView build);
        // Arms the profiler and starts a capture of `seconds` into `folder`; false, with nothing
        // changed, while a capture is under way.
        bool Arm(core::Profiler& profiler, f64 seconds, StringView folder);
        bool IsCapturing() const { return m_state != kIdle; }
        // Drops the capture under way without writing it; the manager is idle again.
        void Abandon() { m_state = kIdle; }
        // The end-of-frame step, after the profiler closed the frame: true when the capture ended
        // in this frame and its capture file was written.
        bool Update(core::Profiler& profiler);
        // The last capture file written; empty until one is.
        StringView LastPath() const { return m_lastPath.View(); }
        // The current capture's path without extension.
        StringView BasePath() const { return m_basePath.View(); }
        StringView Name() const { return m_name.View(); }
        // The capture's length in profiler ticks.
        u64 DurationTicks() const { return m_durationTicks; }

    private:
        static constexpr u8 kIdle = 0;
        static constexpr u8 kRecording = 1;
        static constexpr u8 kFinishing = 2;

        bool Write(core::Profiler& profiler);

        core::Allocator* m_allocator;
        WideString m_name;
        WideString m_platform;
        WideString m_build;
        WideString m_folder;
        WideString m_basePath;
        WideString m_lastPath;
        u8 m_state = kIdle;
        u64 m_durationTicks = 0;
        u64 m_startTicks = 0;
        u64 m_startFrame = 0;
        u64 m_lastFrame = 0;
        u32 m_framesAfter = 0;
    };

    // ticksPerSecond x seconds as a tick count: 0 for NaN, zero and negative seconds; the largest
    // count when the product does not fit (infinity included).
    u64 CaptureDurationTicks(f64 seconds, u64 ticksPerSecond);
    // The name as one file-name component: '/', '\', ':', NUL and control bytes become '_';
    // "", "." and ".." become "project". Other names stay byte for byte.
    WideString CaptureFileStem(StringView name);
    // Creates the folder and every folder above it (a drive prefix such as "C:" and doubled
    // separators create nothing); stops at the first failure. True when the folder itself was made
    // or existed.
    bool CreateCaptureFolder(StringView folder);
    // The compact JSON trace-event text of the frames first..last that the source still holds.
    WideString BuildCaptureTrace(const core::ProfileSource& source, u64 first, u64 last, StringView processName);
} // namespace player
