// Writes the Core fuzz targets' seed corpora with our own writers: CoreSeedWriter <dir>.
#include "Core/FileSystem/PackFileSystem.h"
#include "Core/Profiler/ProfileCapture.h"
#include "Core/Threading/Thread.h"

#include "SeedFiles.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
    // The length comes from strlen, so the terminator is left out and a zero byte inside the text
    // would cut the span short. "hello pack" gives 10 bytes and "" gives an empty span. The span
    // borrows the text rather than copying it.
    core::Span<const u8> Bytes(const char* text)
    {
        return core::Span<const u8>(reinterpret_cast<const u8*>(text), __builtin_strlen(text));
    }

    // Names the failing path on stderr itself; Save stays silent, so its failures surface through
    // the result that main checks at the end.
    bool WritePack(const std::string& path, const core::PackWriter& writer)
    {
        if (writer.Write(core::StringView(path.c_str())) == core::ErrorCode::Ok)
            return true;
        std::fprintf(stderr, "CoreSeedWriter: cannot write %s\n", path.c_str());
        return false;
    }
    bool Save(const std::string& path, core::Span<const u8> bytes)
    {
        return fuzz::SaveSeed(path, bytes.Data(), bytes.Size());
    }

    // A clock the seed writer advances by hand, so the captures hold plausible times.
    struct ManualClock
    {
        u64 ticks = 1000;
        // The returned clock keeps a pointer to this object, so the object must stay in place and
        // outlive whatever reads the clock. WriteCapture therefore declares it before the
        // profiler, which is then destroyed first.
        core::ProfilerClock Clock()
        {
            core::ProfilerClock clock;
            clock.now = [](void* context) { return static_cast<ManualClock*>(context)->ticks; };
            clock.context = this;
            // One tick is a microsecond; WriteCapture puts the same rate in the capture header,
            // and the two must agree for the times to make sense.
            clock.frequency = 1000000;
            return clock;
        }
    };

    // Frames numbered far apart, up to the top of u64, written from hand-made records.
    bool WriteFarApartCapture(const std::string& path)
    {
        // Nothing is recorded on this profiler; it exists to back the source that WriteFrame takes
        // beside each hand-made record.
        core::Profiler names(core::DefaultAllocator());
        core::LiveProfileSource source(&names);
        core::MemoryStream file;
        core::ProfileCaptureWriter writer(core::DefaultAllocator(), &file);
        core::ProfileCaptureHeader header;
        header.ticksPerSecond = 1000000;
        header.applicationName = core::StringView("Player");
        bool ok = writer.WriteHeader(header);
        u64 start = 100;
        // The gaps run from 5 to almost the whole u64 range, and the last two numbers, 2^64 - 2
        // and 2^64 - 1, are neighbours at the very top.
        for (u64 number : {u64{0}, u64{5}, u64{1} << 60, ~u64{0} - 1, ~u64{0}})
        {
            core::FrameRecord record;
            record.number = number;
            record.start = start;
            // Frames last 40 ticks with 10 between them: 100 to 140, 150 to 190, and so on up to
            // 300 to 340.
            record.end = start + 40;
            start += 50;
            ok &= writer.WriteFrame(source, record);
        }
        // The capture is built in memory first, so a failed write leaves no partial file behind
        // from this step.
        return ok && Save(path, file.Data());
    }

    // Records `frames` frames on a profiler and writes them as a capture; every frame adds nested
    // scopes and a counter, some add GPU scopes and new names.
    bool WriteCapture(const std::string& path, int frames)
    {
        ManualClock clock;
        core::Profiler profiler(core::DefaultAllocator(), clock.Clock());
        profiler.Arm();
        u32 draws = profiler.CounterIndex("Draws", static_cast<u8>(core::CounterKind::Count));
        u32 memory = profiler.CounterIndex("Memory", static_cast<u8>(core::CounterKind::Bytes));

        core::MemoryStream file;
        core::ProfileCaptureWriter writer(core::DefaultAllocator(), &file);
        core::ProfileCaptureHeader header;
        header.ticksPerSecond = 1000000;
        header.applicationName = core::StringView("Player");
        header.platformName = core::StringView("Linux");
        header.buildText = core::StringView("seed build");
        bool ok = writer.WriteHeader(header);
        core::LiveProfileSource source(&profiler);
        // With zero frames the loop is skipped and the capture holds just its header.
        for (int frame = 0; frame < frames; ++frame)
        {
            profiler.BeginFrame();
            profiler.BeginScope("Update");
            profiler.BeginScope(frame % 2 == 0 ? "Update.Physics" : "Update.Scripts");
            // Time moves by hand, 7 + 11 + 3 = 21 ticks a frame, so frame 0 runs from 1000 to 1021
            // and the last 3 ticks fall outside both top-level scopes.
            clock.ticks += 7;
            profiler.EndScope();
            profiler.EndScope();
            profiler.BeginScope("Render");
            clock.ticks += 11;
            profiler.EndScope();
            profiler.SetCounterValue(draws, 100.0 + frame);
            profiler.SetCounterValue(memory, 1048576.0 * frame);
            clock.ticks += 3;
            profiler.EndFrame();
            // Needs at least two frames; the GPU scopes are attached after EndFrame, as results
            // that arrive late.
            if (frame == 1)
            {
                core::GpuScope gpu[2];
                gpu[0].scopeId = 0;
                gpu[0].start = 2;
                gpu[0].end = 8;
                gpu[1].scopeId = 1;
                gpu[1].hasStatistics = 1;
                for (u64 i = 0; i < 6; ++i)
                    gpu[1].statistics[i] = 10 * i;
                profiler.AppendToFrame(1, core::Span<const core::GpuScope>(gpu, 2));
            }
        }
        if (source.HasFrames())
        {
            // Writing waits until recording is over, so the GPU scopes appended after EndFrame are
            // there to be written.
            for (const core::FrameRecord* record : core::FrameWalk(&source, source.FirstFrameNumber(), source.LastFrameNumber()))
                ok &= writer.WriteFrame(source, *record);
        }
        return ok && Save(path, file.Data());
    }
} // namespace

// Returns 2 for wrong usage, 1 for a failure and 0 otherwise. A directory that cannot be made ends
// the run at once, while a failed file is remembered in ok and the remaining seeds are still
// attempted.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: CoreSeedWriter <dir>\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/PackMountFuzz";
    std::error_code error;
    // This overload reports through error instead of throwing, and a directory that already exists
    // is no error, so reruns work.
    std::filesystem::create_directories(dir, error);
    if (error)
    {
        std::fprintf(stderr, "CoreSeedWriter: cannot create %s\n", dir.c_str());
        return 1;
    }

    bool ok = true;
    core::PackWriter empty;
    ok &= WritePack(dir + "/empty.rpak", empty);

    core::PackWriter one;
    one.Add("readme.txt", Bytes("hello pack"));
    ok &= WritePack(dir + "/one.rpak", one);

    core::PackWriter tree;
    tree.Add("a.txt", Bytes("alpha"));
    tree.Add("dir/b.bin", Bytes("\x01\x02\x03\x04"));
    tree.Add("dir/sub/c", Bytes(""));
    tree.Add("dir/sub/d.xml", Bytes("<root a=\"1\"><child/></root>"));
    // An empty name and a repeated "a.txt" put unusual entries beside the ordinary ones.
    tree.Add("", Bytes("unnamed"));
    tree.Add("a.txt", Bytes("duplicate"));
    ok &= WritePack(dir + "/tree.rpak", tree);

    std::string captures = std::string(argv[1]) + "/ProfileCaptureFuzz";
    std::filesystem::create_directories(captures, error);
    if (error)
        return 1;
    core::SetCurrentThreadName("Main");
    ok &= WriteCapture(captures + "/header-only.beprofile", 0);
    ok &= WriteCapture(captures + "/three-frames.beprofile", 3);
    ok &= WriteFarApartCapture(captures + "/far-apart-numbers.beprofile");

    // Operation lists for the HashMap target: a deterministic spread of every operation.
    std::string maps = std::string(argv[1]) + "/HashMapFuzz";
    std::filesystem::create_directories(maps, error);
    if (error)
        return 1;
    for (u32 seed = 1; seed <= 3; ++seed)
    {
        std::string bytes;
        // Unsigned arithmetic wraps at 2^32, so the start depends on the seed alone and each run
        // writes the same bytes.
        u32 state = seed * 2654435761u;
        // The files grow with the seed: 1200, 2400 and 3600 bytes.
        for (int i = 0; i < 1200 * static_cast<int>(seed); ++i)
        {
            state = state * 1664525u + 1013904223u;
            // Takes the top byte because the low bits of such a generator repeat quickly; the
            // lowest one merely alternates.
            bytes.push_back(static_cast<char>(state >> 24));
        }
        ok &= fuzz::SaveSeed(maps + "/operations" + std::to_string(seed), bytes.data(), bytes.size());
    }
    if (!ok)
        std::fprintf(stderr, "CoreSeedWriter: cannot write the seeds\n");
    return ok ? 0 : 1;
}
