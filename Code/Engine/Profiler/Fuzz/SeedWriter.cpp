// Writes the profiler view fuzz target's seeds with the core's capture writer:
// ProfilerGuiSeedWriter <dir> fills <dir>/ProfilerViewFuzz/.
#include "Core/Profiler/ProfileCapture.h"
#include "FakeProfileSource.h"
#include "SeedFiles.h"

#include <filesystem>
#include <string>

namespace
{
    bool WriteCapture(const std::string& path, const profilertest::FakeProfileSource& source)
    {
        core::MemoryStream file;
        core::ProfileCaptureWriter writer(core::DefaultAllocator(), &file);
        core::ProfileCaptureHeader header;
        header.ticksPerSecond = source.ticksPerSecond;
        header.applicationName = core::StringView("Player");
        header.platformName = core::StringView("Linux");
        header.buildText = core::StringView("seed build");
        bool ok = writer.WriteHeader(header);
        for (const auto& frame : source.frames)
            ok &= writer.WriteFrame(source, *frame);
        return ok && fuzz::SaveSeed(path, file.Data().Data(), static_cast<size_t>(file.Data().Size()));
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string dir = std::string(argv[1]) + "/ProfilerViewFuzz";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
        return 1;
    bool ok = true;

    profilertest::FakeProfileSource fixed;
    profilertest::FillFixedSource(fixed);
    ok &= WriteCapture(dir + "/fixed-120-frames.beprofile", fixed);

    // Few frames with a gap, GPU timing without passes and a zero tick rate.
    profilertest::FakeProfileSource sparse;
    sparse.ticksPerSecond = 0;
    const u32 a = sparse.Name("A");
    core::FrameRecord& f0 = sparse.AddFrame(3, 10, 40);
    profilertest::FakeProfileSource::AddEvent(f0, 0, a, 0, 12, 30);
    core::FrameRecord& f1 = sparse.AddFrame(9, 40, 90);
    f1.hasGpu = 1;
    sparse.Counter("Draws", 0);
    profilertest::FakeProfileSource::AddCounterValue(f1, 0, 3.0);
    ok &= WriteCapture(dir + "/sparse.beprofile", sparse);

    // Frame numbers far apart, up to the top of u64, with a scope, a GPU pass and a counter each.
    profilertest::FakeProfileSource far;
    const u32 work = far.Name("Work");
    far.Counter("Draws", 0);
    u64 start = 100;
    for (u64 number : {u64{0}, u64{5}, u64{1} << 60, ~u64{0} - 1, ~u64{0}})
    {
        core::FrameRecord& f = far.AddFrame(number, start, start + 40);
        profilertest::FakeProfileSource::AddEvent(f, 0, work, 0, start + 2, start + 30);
        profilertest::FakeProfileSource::AddGpu(f, work, start + 5, start + 25);
        profilertest::FakeProfileSource::AddCounterValue(f, 0, static_cast<f64>(number % 1000));
        start += 50;
    }
    ok &= WriteCapture(dir + "/far-apart-numbers.beprofile", far);

    // Deep nesting and ids near the name table's end.
    profilertest::FakeProfileSource deep;
    for (int i = 0; i < 4; ++i)
        deep.Name(core::StringView(i % 2 == 0 ? "Even" : "Odd"));
    const u32 even = deep.Name("Even");
    const u32 odd = deep.Name("Odd");
    core::FrameRecord& d = deep.AddFrame(0, 0, 100000);
    for (u32 depth = 300; depth-- > 0;)
        profilertest::FakeProfileSource::AddEvent(d, 0, depth % 2 == 0 ? even : odd, depth, depth, 100000 - depth);
    profilertest::FakeProfileSource::AddGpu(d, odd, 5, 50000);
    ok &= WriteCapture(dir + "/deep.beprofile", deep);
    return ok ? 0 : 1;
}
