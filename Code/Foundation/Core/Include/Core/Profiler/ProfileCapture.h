#pragma once
// The profiler capture file ("BEPF", version 1): a header and tagged, length-prefixed sections
// holding name tables (written incrementally) and recorded frames. ProfileCaptureWriter writes one
// from any ProfileSource; ProfileCapture reads one back and is itself a ProfileSource.

#include "Core/IO/BinaryWriter.h"
#include "Core/IO/Stream.h"
#include "Core/Profiler/Profiler.h"

namespace core
{
    // The capture format's magic and version.
    inline constexpr char kProfileCaptureMagic[4] = {'B', 'E', 'P', 'F'};
    inline constexpr u32 kProfileCaptureVersion = 1;

    // Section tags.
    enum class ProfileSectionTag : u8
    {
        ScopeNames = 1,
        ThreadNames = 2,
        Counters = 3,
        Frame = 4,
    };

    // What a capture's header says about the recording.
    struct ProfileCaptureHeader
    {
        u64 ticksPerSecond = 0;
        WideString applicationName;
        WideString platformName;
        WideString buildText;
    };

    // Writes one capture file to a stream it does not own, from one source.
    class ProfileCaptureWriter
    {
    public:
        ProfileCaptureWriter(Allocator* allocator, Stream* output);

        // Writes the header; the writer's ok state.
        bool WriteHeader(const ProfileCaptureHeader& header);
        // Writes the names the source gained since the last frame, then the frame; the ok state.
        bool WriteFrame(const ProfileSource& source, const FrameRecord& record);
        // Writes sections 1 to 3 for table entries added since the previous call.
        void WriteNewNames(const ProfileSource& source);
        // Writes the tag, the payload's size and the payload; the ok state.
        bool WriteSection(u8 tag, const MemoryStream& payload);

    private:
        Allocator* m_allocator;
        BinaryWriter m_writer;
        u32 m_scopeNamesWritten = 0;
        u32 m_threadNamesWritten = 0;
        u32 m_countersWritten = 0;
    };

    // A capture read back from a file; owns all its tables.
    class ProfileCapture final : public ProfileSource
    {
    public:
        explicit ProfileCapture(Allocator* allocator);

        // Reads a whole file into this (empty) capture; true when it is well formed to its end.
        // What was read before a fault stays.
        bool Read(Stream* input);

        u64 TicksPerSecond() const override { return m_ticksPerSecond; }
        bool HasFrames() const override { return !m_frames.IsEmpty(); }
        u64 FirstFrameNumber() const override;
        u64 LastFrameNumber() const override;
        const FrameRecord* FindFrame(u64 number) const override;
        StringView ScopeName(u32 id) const override;
        u32 ScopeNameCount() const override { return static_cast<u32>(m_scopeNames.Size()); }
        Span<const ThreadNameEntry> ThreadNames() const override { return m_threadNames.AsSpan(); }
        Span<const CounterInfo> Counters() const override { return m_counters.AsSpan(); }
        const FrameRecord* FindFrameFrom(u64 number) const override;

        StringView ApplicationName() const { return m_applicationName.View(); }
        StringView PlatformName() const { return m_platformName.View(); }
        StringView BuildText() const { return m_buildText.View(); }
        usize FrameCount() const { return m_frames.Size(); }

    private:
        bool ReadSection(u8 tag, Stream* payload);
        bool ReadFrame(Stream* payload);

        Allocator* m_allocator;
        u64 m_ticksPerSecond = 0;
        WideString m_applicationName;
        WideString m_platformName;
        WideString m_buildText;
        Array<WideString> m_scopeNames;
        Array<ThreadNameEntry> m_threadNames;
        Array<CounterInfo> m_counters;
        Array<FrameRecord> m_frames;
    };
} // namespace core
