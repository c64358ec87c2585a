// Reads the input as a profiler capture file, from a sized stream and from one that cannot tell its
// size, walks what was read the way a viewer does, then writes it as a capture again and reads that.
#include "Core/Profiler/ProfileCapture.h"
#include "FuzzSupport.h"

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

    // Frame numbers come from the file: only as many lookups as there are frames (plus a few
    // misses) are made, whatever range the numbers span.
    void Walk(const core::ProfileSource& source)
    {
        f64 total = 0;
        (void)source.ScopeName(source.ScopeNameCount());
        for (const core::ThreadNameEntry& thread : source.ThreadNames())
            total += static_cast<f64>(thread.name.Size());
        for (const core::CounterInfo& counter : source.Counters())
            total += counter.kind;
        if (!source.HasFrames())
            return;
        u64 first = source.FirstFrameNumber();
        u64 last = source.LastFrameNumber();
        for (u64 n = 0; n < 70 && first + n >= first && first + n <= last; ++n)
        {
            const core::FrameRecord* frame = source.FindFrame(first + n);
            if (frame == nullptr)
                continue;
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
        if (capture.HasFrames())
        {
            u64 first = capture.FirstFrameNumber();
            u64 last = capture.LastFrameNumber();
            for (u64 n = 0; n < 70 && first + n >= first && first + n <= last; ++n)
            {
                if (const core::FrameRecord* frame = capture.FindFrame(first + n))
                    writer.WriteFrame(capture, *frame);
            }
        }
        file.Seek(0, core::SeekOrigin::Begin);
        core::ProfileCapture again(core::DefaultAllocator());
        (void)again.Read(&file);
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
