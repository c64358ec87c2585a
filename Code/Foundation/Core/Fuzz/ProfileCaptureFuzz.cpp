// Reads the input as a profiler capture file, from a sized stream and from one that cannot tell its
// size, walks what was read the way a viewer does, then writes it as a capture again and reads that.
#include "Core/Profiler/ProfileCapture.h"
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    // Forwards reads to a memory stream but cannot seek or tell its size, like a pipe.
    class SizelessStream final : public core::Stream
    {
    public:
        explicit SizelessStream(core::Stream& inner) : m_inner(inner) {}
        u64 Read(void* buffer, u64 size) override { return m_inner.Read(buffer, size); }
        u64 Write(const void*, u64) override { return 0; }
        i64 Seek(i64, core::SeekOrigin) override { return -1; }
        i64 Tell() override { return -1; }
        i64 Size() override { return -1; }
        bool IsOpen() const override { return true; }

    private:
        core::Stream& m_inner;
    };

    void Fail(const char* what)
    {
        std::fprintf(stderr, "profile capture: %s\n", what);
        std::abort();
    }

    // Frame numbers come from the file: the walk steps from held frame to held frame, so it takes
    // as many lookups as there are frames (plus a few misses), whatever range the numbers span.
    void Walk(const core::ProfileSource& source)
    {
        f64 total = 0;
        (void)source.ScopeName(source.ScopeNameCount());
        for (const core::ThreadNameEntry& thread : source.ThreadNames())
            total += static_cast<f64>(thread.name.Size());
        for (const core::CounterInfo& counter : source.Counters())
            total += counter.kind;
        if (!source.HasFrames())
        {
            if (source.FindFrameFrom(0) != nullptr)
                Fail("a frame found in an empty capture");
            return;
        }
        u64 first = source.FirstFrameNumber();
        u64 last = source.LastFrameNumber();
        if (source.FindFrameFrom(0) != source.FindFrame(first) || source.FindFrame(first) == nullptr)
            Fail("the first held frame is not the first frame number");
        u64 previous = 0;
        usize walked = 0;
        for (const core::FrameRecord* frame : core::FrameWalk(&source, 0, ~0ull))
        {
            // Each step lands on a frame FindFrame answers, above the one before it.
            if (source.FindFrame(frame->number) != frame || (walked != 0 && frame->number <= previous))
                Fail("the walk left the held frames");
            if (frame->number != 0 && source.FindFrame(frame->number - 1) == nullptr &&
                source.FindFrameFrom(frame->number - 1) != frame)
                Fail("the next held frame skips one");
            previous = frame->number;
            ++walked;
            total += frame->DurationMs(source.TicksPerSecond());
            for (const core::ThreadEvents& thread : frame->threads)
            {
                for (const core::ScopeEvent& event : thread.events)
                {
                    total += static_cast<f64>(source.ScopeName(event.scopeId).Size());
                    total += core::TicksToMs(event.end - event.start, source.TicksPerSecond());
                }
            }
            for (const core::GpuScope& gpu : frame->gpuScopes)
                total += static_cast<f64>(source.ScopeName(gpu.scopeId).Size());
        }
        if (walked == 0 || previous != last)
            Fail("the walk did not end at the last frame");
        if (last != ~0ull && source.FindFrameFrom(last + 1) != nullptr)
            Fail("a frame held beyond the last");
        (void)source.FindFrame(last + 1);
        (void)total;
    }

    void WriteAgain(core::ProfileCapture& capture)
    {
        core::MemoryStream file;
        core::ProfileCaptureWriter writer(core::DefaultAllocator(), &file);
        core::ProfileCaptureHeader header;
        header.ticksPerSecond = capture.TicksPerSecond();
        header.applicationName = capture.ApplicationName();
        header.platformName = capture.PlatformName();
        header.buildText = capture.BuildText();
        writer.WriteHeader(header);
        for (const core::FrameRecord* frame : core::FrameWalk(&capture, 0, ~0ull))
            writer.WriteFrame(capture, *frame);
        file.Seek(0, core::SeekOrigin::Begin);
        core::ProfileCapture again(core::DefaultAllocator());
        // What was read whole reads back whole, with the same frames.
        if (!again.Read(&file) || again.FrameCount() != capture.FrameCount() ||
            again.FirstFrameNumber() != capture.FirstFrameNumber() || again.LastFrameNumber() != capture.LastFrameNumber())
            Fail("the capture written again reads back differently");
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    core::MemoryStream input;
    input.Write(data, size);

    input.Seek(0, core::SeekOrigin::Begin);
    core::ProfileCapture capture(core::DefaultAllocator());
    bool whole = capture.Read(&input);
    // What was read before a fault stays and must be usable.
    Walk(capture);
    if (whole)
        WriteAgain(capture);

    input.Seek(0, core::SeekOrigin::Begin);
    SizelessStream sizeless(input);
    core::ProfileCapture streamed(core::DefaultAllocator());
    (void)streamed.Read(&sizeless);
    Walk(streamed);
    return 0;
}
