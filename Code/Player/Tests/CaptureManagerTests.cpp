/*
 * Tests the way from arming a capture to the files on disk, and the trace text built from held
 * frames. The trace tests give BuildCaptureTrace either a source filled by hand or a capture
 * written to and read back from a memory stream. The manager tests run a real profiler on a clock
 * moved by hand: Arm, then one Update after each ended frame, until Update returns true and the
 * written files can be opened. Since time moves only when a test moves it, frame counts and the
 * tick in each file name are exact.
 */
#include "Player/CaptureManager.h"

#include "Core/IO/Stream.h"
#include "Core/Platform/Platform.h"
#include "Core/Profiler/ProfileCapture.h"
#include "PlayerTestSupport.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    using player::CaptureManager;

    // One frame with a scope, a GPU scope with statistics and two counter samples, one of them
    // past the end of the counter list.
    class FakeSource final : public core::ProfileSource
    {
    public:
        FakeSource()
        {
            core::ThreadNameEntry& main = m_threads.EmplaceBack();
            main.threadIndex = 0;
            main.name = core::WideString("Main");
            core::ThreadNameEntry& worker = m_threads.EmplaceBack();
            worker.threadIndex = 1;
            worker.name = core::WideString(core::StringView("Wor\"ker\x01", 8));
            core::CounterInfo& draws = m_counters.EmplaceBack();
            draws.name = core::WideString("Draws");

            m_frame.number = 5;
            // At 10000000 ticks per second ten ticks make one microsecond, the unit of ts and dur
            // in the trace. The frame's 166667 ticks therefore print as 16666.7, and its start,
            // 1000, is the origin that the other times are measured from.
            m_frame.start = 1000;
            m_frame.end = 1000 + 166667;
            core::ThreadEvents& block = m_frame.threads.EmplaceBack();
            block.threadIndex = 0;
            block.events.PushBack(core::ScopeEvent{1, 0, 1000, 11000});
            // It also starts before the frame does, so its time must be computed as signed: (500 -
            // 1000) / 10 gives ts -50, where an unsigned difference would wrap to a huge number.
            block.events.PushBack(core::ScopeEvent{1, 0, 500, 400}); // ends before it starts: dur 0
            core::GpuScope gpu;
            gpu.scopeId = 2;
            gpu.start = 2000;
            gpu.end = 3000;
            gpu.hasStatistics = 1;
            // The golden text prints slots 1, 2, 4 and 5 and leaves out slots 0 and 3. Both of
            // those hold 9, a value no printed slot has, so picking a wrong slot changes the text.
            const u64 statistics[6] = {9, 1, 2, 9, 4, 5};
            for (int i = 0; i < 6; ++i)
                gpu.statistics[i] = statistics[i];
            m_frame.gpuScopes.PushBack(gpu);
            m_frame.counters.PushBack(core::CounterValue{0, 12.0});
            m_frame.counters.PushBack(core::CounterValue{5, 99.0});
        }

        u64 TicksPerSecond() const override { return 10000000; }
        bool HasFrames() const override { return true; }
        u64 FirstFrameNumber() const override { return 5; }
        u64 LastFrameNumber() const override { return 5; }
        // Exact lookup: a number that is not held gives null. FindFrameFrom below instead gives
        // the first held frame at or after the number, which lets a caller skip gaps without
        // trying each number.
        const core::FrameRecord* FindFrame(u64 number) const override { return number == 5 ? &m_frame : nullptr; }
        core::StringView ScopeName(u32 id) const override
        {
            return id == 1 ? core::StringView("Update") : id == 2 ? core::StringView("GPU.Pass") : core::StringView();
        }
        // Counts ids 0 to 2. Id 0 is within the count but has an empty name.
        u32 ScopeNameCount() const override { return 3; }
        core::Span<const core::ThreadNameEntry> ThreadNames() const override { return m_threads.AsSpan(); }
        core::Span<const core::CounterInfo> Counters() const override { return m_counters.AsSpan(); }
        const core::FrameRecord* FindFrameFrom(u64 number) const override { return number <= 5 ? &m_frame : nullptr; }

    private:
        // The spans and frame pointers handed out above point into these members, so they are
        // valid only while the source lives.
        core::Array<core::ThreadNameEntry> m_threads;
        core::Array<core::CounterInfo> m_counters;
        core::FrameRecord m_frame;
    };

    TEST(CaptureTraceTest, GoldenCompactText)
    {
        FakeSource source;
        // Frames 4 and 6 are not held and add nothing.
        core::WideString trace = player::BuildCaptureTrace(source, 4, 6, "Engine");
        // Track ids are the thread index plus one, because tid 0 is the frame track; the GPU track
        // sits at 1000000, printed as 1e+06. The worker thread has no events but still gets its
        // name and sort entries. The counter sample with index 5 has no entry in the one-element
        // counter list and leaves no event. The comparison is exact, so a change in event order,
        // key order or number format fails here.
        const std::string expected =
            R"({"traceEvents":[)"
            R"({"name":"process_name","ph":"M","pid":1,"tid":0,"args":{"name":"Engine"}},)"
            R"({"name":"thread_name","ph":"M","pid":1,"tid":0,"args":{"name":"Frames"}},)"
            R"({"name":"thread_sort_index","ph":"M","pid":1,"tid":0,"args":{"sort_index":0}},)"
            R"({"name":"thread_name","ph":"M","pid":1,"tid":1,"args":{"name":"Main"}},)"
            R"({"name":"thread_sort_index","ph":"M","pid":1,"tid":1,"args":{"sort_index":1}},)"
            R"({"name":"thread_name","ph":"M","pid":1,"tid":2,"args":{"name":"Wor\"ker\u0001"}},)"
            R"({"name":"thread_sort_index","ph":"M","pid":1,"tid":2,"args":{"sort_index":2}},)"
            R"({"name":"thread_name","ph":"M","pid":1,"tid":1e+06,"args":{"name":"GPU"}},)"
            R"({"name":"thread_sort_index","ph":"M","pid":1,"tid":1e+06,"args":{"sort_index":1e+06}},)"
            R"({"name":"Frame 5","ph":"X","pid":1,"tid":0,"ts":0,"dur":16666.7},)"
            R"({"name":"Update","ph":"X","pid":1,"tid":1,"ts":0,"dur":1000},)"
            R"({"name":"Update","ph":"X","pid":1,"tid":1,"ts":-50,"dur":0},)"
            R"({"name":"GPU.Pass","ph":"X","pid":1,"tid":1e+06,"ts":100,"dur":100,"args":{"input primitives":1,)"
            R"("vertex invocations":2,"fragment invocations":4,"compute invocations":5}},)"
            R"({"name":"Draws","ph":"C","pid":1,"tid":0,"ts":0,"args":{"value":12}})"
            R"(],"displayTimeUnit":"ms"})";
        EXPECT_EQ(std::string(trace.CStr(), trace.Size()), expected);
        EXPECT_TRUE(playertest::IsWellFormedJson(expected));
    }

    TEST(CaptureTraceTest, NoHeldFrameGivesOnlyTheMetadata)
    {
        FakeSource source;
        core::WideString trace = player::BuildCaptureTrace(source, 6, 9, "P");
        std::string text(trace.CStr(), trace.Size());
        // Frame, scope and GPU events are the ones with phase X, so finding none shows that no
        // frame was written, while the GPU track is still named.
        EXPECT_EQ(text.find("\"ph\":\"X\""), std::string::npos);
        EXPECT_NE(text.find("\"GPU\""), std::string::npos);
        EXPECT_TRUE(playertest::IsWellFormedJson(text));
    }

    // A trace of a loaded capture whose frames lie far apart, up to the top of u64, over every
    // number: one frame event per held frame, the origin at the oldest one.
    TEST(CaptureTraceTest, FramesNumberedFarApartEachGiveOneFrameEvent)
    {
        core::Profiler names(core::DefaultAllocator());
        // The records written below carry no scopes, so a source over a profiler that never ran a
        // frame is enough for the writer.
        core::LiveProfileSource empty(&names);
        core::MemoryStream file;
        core::ProfileCaptureWriter writer(core::DefaultAllocator(), &file);
        core::ProfileCaptureHeader header;
        header.ticksPerSecond = 1000;
        ASSERT_TRUE(writer.WriteHeader(header));
        // The lowest number, one far away and the highest a u64 can hold. Stepping through the
        // numbers one at a time would not finish in practice.
        const u64 numbers[] = {0, 1ull << 60, ~0ull};
        u64 start = 500;
        for (u64 number : numbers)
        {
            core::FrameRecord record;
            record.number = number;
            record.start = start;
            record.end = start + 10;
            start += 20;
            ASSERT_TRUE(writer.WriteFrame(empty, record));
        }
        // Writing left the stream position at the end; reading has to start at the header.
        file.Seek(0, core::SeekOrigin::Begin);
        core::ProfileCapture capture(core::DefaultAllocator());
        ASSERT_TRUE(capture.Read(&file));

        // The range includes its last number, which is the largest u64. Going on to the number
        // after it would wrap to 0 and start over, so the walk has to stop at the last held frame.
        core::WideString trace = player::BuildCaptureTrace(capture, 0, ~0ull, "P");
        const std::string text(trace.CStr(), trace.Size());
        EXPECT_TRUE(playertest::IsWellFormedJson(text));
        usize frames = 0;
        for (usize at = text.find("\"ph\":\"X\""); at != std::string::npos; at = text.find("\"ph\":\"X\"", at + 1))
            ++frames;
        EXPECT_EQ(frames, 3u);
        // Each number must be printed in full: 18446744073709551615 shortened to an exponent form
        // would not be found.
        for (u64 number : numbers)
            EXPECT_NE(text.find("\"Frame " + std::to_string(number) + "\""), std::string::npos) << number;
        EXPECT_NE(text.find(R"("name":"Frame 0","ph":"X","pid":1,"tid":0,"ts":0,)"), std::string::npos);
    }

    TEST(CaptureManagerTest, DurationTable)
    {
        struct Case
        {
            f64 seconds;
            u64 ticksPerSecond;
            u64 expected;
        };
        // NaN, both zeros and negative times give 0, and anything at or past the u64 range gives
        // UINT64_MAX. The last row is the edge: UINT64_MAX is not representable as a double and
        // rounds up to 2^64, so a check that lets 2^64 itself through would convert an
        // out-of-range value, which is undefined in C++.
        const Case cases[] = {
            {std::nan(""), 1000000000, 0},
            {-1.0, 1000000000, 0},
            {0.0, 1000000000, 0},
            {-0.0, 1000000000, 0},
            {std::numeric_limits<f64>::infinity(), 1000000000, UINT64_MAX},
            {-std::numeric_limits<f64>::infinity(), 1000000000, 0},
            {1e300, 1000000000, UINT64_MAX},
            {2.0, 1000000000, 2000000000},
            {0.5, 10000000, 5000000},
            {1.8446744073709552e10, 1000000000, UINT64_MAX}, // exactly 2^64 ticks
        };
        for (const Case& c : cases)
            EXPECT_EQ(player::CaptureDurationTicks(c.seconds, c.ticksPerSecond), c.expected) << c.seconds;
    }

    TEST(CaptureManagerTest, NameBecomesOneFileNameComponent)
    {
        struct Case
        {
            std::string name;
            std::string stem;
        };
        // Slashes, backslashes, colons, control bytes and 0x7f each become one underscore, while
        // spaces, brackets and UTF-8 bytes stay. An empty name and the two special folder names
        // "." and ".." fall back to "project"; three dots are an ordinary file name and are kept.
        const Case cases[] = {
            {"Engine", "Engine"},
            {"My Game (demo) \xc3\xa9", "My Game (demo) \xc3\xa9"},
            {"", "project"},
            {".", "project"},
            {"..", "project"},
            {"...", "..."},
            {"../../etc/passwd", ".._.._etc_passwd"},
            {"a\\b:c", "a_b_c"},
            {std::string("a\0b", 3), "a_b"},
            {"tab\there\x7f", "tab_here_"},
            {"/", "_"},
        };
        for (const Case& c : cases)
        {
            // The view is built from pointer and size so that the name with a zero byte in the
            // middle arrives whole; a plain C string would end at "a".
            core::WideString stem = player::CaptureFileStem(core::StringView(c.name.data(), c.name.size()));
            EXPECT_EQ(std::string(stem.CStr(), stem.Size()), c.stem) << c.name;
        }
    }

    TEST(CaptureManagerTest, FolderCreationMakesEveryStep)
    {
        coretest::TempFolder temp;
        // The doubled slash makes an empty step, which must be passed over and not end the
        // creation.
        std::string deep = temp / "a//b\\c/d";
        EXPECT_TRUE(player::CreateCaptureFolder(core::StringView(deep.data(), deep.size())));
        EXPECT_TRUE(platform::DirectoryExists((temp / "a").c_str()));
        EXPECT_TRUE(platform::DirectoryExists((temp / "a//b\\c").c_str()));
        EXPECT_TRUE(platform::DirectoryExists(deep.c_str()));
        // A drive prefix is never created on its own: the first step is the folder below it.
        char previous[4096];
        ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
        // On this platform "C:" is an ordinary relative name, so a wrongly created folder would
        // appear in the working directory. Moving into the temporary folder gives the check a
        // known empty place. The working directory belongs to the whole process, so it is put back
        // afterwards for the later tests.
        ASSERT_EQ(chdir(temp.Path().c_str()), 0);
        player::CreateCaptureFolder("C:/games/profiles");
        EXPECT_FALSE(platform::DirectoryExists("C:"));
        ASSERT_EQ(chdir(previous), 0);
        // A step that is a file stops the creation.
        std::ofstream(temp / "file") << "x";
        std::string blocked = temp / "file/sub";
        EXPECT_FALSE(player::CreateCaptureFolder(core::StringView(blocked.data(), blocked.size())));
    }

    // A profiler on a clock the test moves.
    struct ClockedProfiler
    {
        ClockedProfiler()
        {
            core::ProfilerClock clock;
            clock.now = [](void* context) { return *static_cast<u64*>(context); };
            // The clock keeps a pointer to this object's own ticks member, so a ClockedProfiler
            // must stay where it was built; a moved one would still read the old object's counter.
            clock.context = &ticks;
            // One tick is one millisecond, so the step of 10 in Frame is 10 ms.
            clock.frequency = 1000;
            profiler = std::make_unique<core::Profiler>(core::DefaultAllocator(), clock);
        }
        // One frame of 10 ms with a scope in it; returns what Update answered at its end.
        bool Frame(CaptureManager& manager)
        {
            profiler->BeginFrame();
            profiler->BeginScope("Work");
            ticks += 10;
            profiler->EndScope();
            profiler->EndFrame();
            // Update runs only after EndFrame, when the frame is complete, and only while a
            // capture is in progress. An idle manager makes this return false.
            return manager.IsCapturing() && manager.Update(*profiler);
        }

        // Declared before the profiler so that it is destroyed after it; the profiler's clock
        // reads it.
        u64 ticks = 100000;
        std::unique_ptr<core::Profiler> profiler;
    };

    // A file that cannot be opened gives an empty vector and no error, so the caller's checks on
    // the content have to catch it.
    std::vector<u8> ReadAll(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::vector<u8>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    TEST(CaptureManagerTest, AZeroSecondCaptureHoldsOneFrameWrittenThreeFramesLater)
    {
        coretest::TempFolder temp;
        ClockedProfiler clock;
        CaptureManager manager(core::DefaultAllocator());
        manager.SetName("Game");
        manager.SetBuildInfo("Linux64", "r1 2026-01-01");
        // A frame before arming moves the clock to 100010, which is the number in the file names,
        // and must not show up in the capture.
        clock.Frame(manager);
        clock.profiler->BeginFrame();
        u64 armedFrame = clock.profiler->FrameCount();
        std::string folder = temp / "captures/run";
        ASSERT_TRUE(manager.Arm(*clock.profiler, 0.0, core::StringView(folder.data(), folder.size())));
        EXPECT_FALSE(manager.Arm(*clock.profiler, 5.0, "elsewhere")); // one capture at a time
        EXPECT_TRUE(manager.IsCapturing());
        // The refused second Arm must leave the first capture's folder and name as they were. The
        // base path is folder, name and the tick at arming, without an extension.
        EXPECT_EQ(manager.BasePath(), core::StringView((folder + "/Game-100010").c_str()));
        clock.profiler->EndFrame();
        EXPECT_FALSE(manager.Update(*clock.profiler)); // the frame it was armed in ended: recording over
        EXPECT_FALSE(clock.Frame(manager));
        EXPECT_FALSE(clock.Frame(manager));
        EXPECT_TRUE(clock.Frame(manager)); // the third frame after
        EXPECT_FALSE(manager.IsCapturing());
        EXPECT_FALSE(clock.profiler->IsArmed());

        std::string path = folder + "/Game-100010.beprofile";
        EXPECT_EQ(manager.LastPath(), core::StringView(path.c_str()));
        core::FileStream file(core::StringView(path.c_str()), core::FileMode::Read);
        core::ProfileCapture capture(core::DefaultAllocator());
        ASSERT_TRUE(capture.Read(&file));
        EXPECT_EQ(capture.FrameCount(), 1u);
        // Arming in the middle of a frame records that frame too, so it is the first and here the
        // only one. The three frames run afterwards only delay the writing and are not in the
        // file.
        EXPECT_EQ(capture.FirstFrameNumber(), armedFrame);
        EXPECT_EQ(capture.ApplicationName(), core::StringView("Game"));
        EXPECT_EQ(capture.PlatformName(), core::StringView("Linux64"));
        EXPECT_EQ(capture.BuildText(), core::StringView("r1 2026-01-01"));
        EXPECT_EQ(capture.TicksPerSecond(), 1000u);

        std::vector<u8> json = ReadAll(folder + "/Game-100010.json");
        std::string text(json.begin(), json.end());
        EXPECT_TRUE(playertest::IsWellFormedJson(text));
        EXPECT_NE(text.find("\"Frame " + std::to_string(armedFrame) + "\""), std::string::npos);
        EXPECT_EQ(text.find("\"Frame " + std::to_string(armedFrame + 1) + "\""), std::string::npos);

        // Idle again: a new capture can be armed.
        EXPECT_TRUE(manager.Arm(*clock.profiler, 0.0, core::StringView(folder.data(), folder.size())));
    }

    TEST(CaptureManagerTest, ATwoSecondCaptureRunsToTheFrameAtWhoseEndTwoSecondsPassed)
    {
        coretest::TempFolder temp;
        ClockedProfiler clock;
        CaptureManager manager(core::DefaultAllocator());
        std::string folder = temp.Path();
        clock.profiler->BeginFrame();
        u64 armedFrame = clock.profiler->FrameCount();
        ASSERT_TRUE(manager.Arm(*clock.profiler, 2.0, core::StringView(folder.data(), folder.size())));
        // 2.0 seconds at 1000 ticks per second.
        EXPECT_EQ(manager.DurationTicks(), 2000u);
        clock.profiler->EndFrame();
        EXPECT_FALSE(manager.Update(*clock.profiler));
        // 10 ms frames: the end of the 200th frame after arming is the first two seconds after it.
        for (int frame = 1; frame <= 200; ++frame)
            EXPECT_FALSE(clock.Frame(manager)) << frame;
        // Recording ended with the 200th frame, at tick 100000 + 200 * 10 = 102000. As in the
        // zero-second case, two more frames pass without a file and the third one writes it.
        EXPECT_FALSE(clock.Frame(manager));
        EXPECT_FALSE(clock.Frame(manager));
        EXPECT_TRUE(clock.Frame(manager));
        core::FileStream file(manager.LastPath(), core::FileMode::Read);
        core::ProfileCapture capture(core::DefaultAllocator());
        ASSERT_TRUE(capture.Read(&file));
        EXPECT_EQ(capture.FirstFrameNumber(), armedFrame);
        // The armed frame plus the 200 after it. Reaching the duration exactly is enough; waiting
        // until it was exceeded would give 202.
        EXPECT_EQ(capture.FrameCount(), 201u);
        // SetName was not called, so this is the manager's default name.
        EXPECT_EQ(capture.ApplicationName(), core::StringView("Engine"));
    }

    TEST(CaptureManagerTest, AnUnsafeNameStaysInsideTheFolder)
    {
        coretest::TempFolder temp;
        ClockedProfiler clock;
        CaptureManager manager(core::DefaultAllocator());
        manager.SetName("../escape");
        std::string folder = temp / "inner";
        ASSERT_TRUE(manager.Arm(*clock.profiler, 0.0, core::StringView(folder.data(), folder.size())));
        EXPECT_EQ(manager.BasePath(), core::StringView((folder + "/.._escape-100000").c_str()));
        // Armed between frames, a zero-second capture records the next frame, and the file is
        // written three frames later, four in all.
        for (int i = 0; i < 4; ++i)
            clock.Frame(manager);
        EXPECT_TRUE(platform::FileExists((folder + "/.._escape-100000.beprofile").c_str()));
        // This is where the file would land if the slash in the name survived: inner/../escape is
        // a path in the parent folder.
        EXPECT_FALSE(platform::FileExists((temp / "escape-100000.beprofile").c_str()));
    }

    TEST(CaptureManagerTest, AnUnwritableFolderWarnsAndWritesNothing)
    {
        coretest::TempFolder temp;
        std::ofstream(temp / "file") << "x";
        ClockedProfiler clock;
        CaptureManager manager(core::DefaultAllocator());
        std::string folder = temp / "file/sub";
        // Created before Arm so that it is already listening when the warning is logged.
        playertest::LogRecorder log;
        // Arm succeeds even though the folder cannot be made, because its parent is a regular
        // file. The failure shows only at the end, as a warning and an Update that never returns
        // true.
        ASSERT_TRUE(manager.Arm(*clock.profiler, 0.0, core::StringView(folder.data(), folder.size())));
        bool written = false;
        // Frame stands on the left so that it runs on each pass; with the operands swapped, a true
        // result would skip the remaining frames.
        for (int i = 0; i < 4; ++i)
            written = clock.Frame(manager) || written;
        EXPECT_FALSE(written);
        // A failed write still ends the capture and leaves the manager idle, with no last path to
        // report.
        EXPECT_FALSE(manager.IsCapturing());
        EXPECT_TRUE(manager.LastPath().IsEmpty());
        EXPECT_TRUE(log.Saw("[Warning] Profiler: capture: cannot write " + folder + "/Engine-100000.beprofile"));
    }
} // namespace
