/*
 * Tests how the graph's GPU pass timer turns timestamps into scopes on the profiler's frame
 * records. A frame declares its passes, executes them on a LogEncoder, and the test writes begin
 * and end stamps into the mapped readback of that frame's slot. The scopes are then looked up two
 * frames later under the profiler's own frame number. The profiler has to be armed first, and its
 * BeginFrame and EndFrame enclose the graph's frame wherever scopes are expected. Calibration is
 * set by hand once frame 0 has made the timer object. The other tests cover a refused Init, an
 * Init that fails halfway and the tick conversion.
 */
#include "Core/Platform/Platform.h"
#include "Core/Profiler/Profiler.h"
#include "GraphFake.h"

#include <string>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    using GpuTiming = GraphFixture;

    // Arms the shared profiler for one test. The destructor also runs when a failed ASSERT returns
    // early, so the armed state does not leak into the next test.
    struct ArmScope
    {
        ArmScope() { core::Profiler::Get().Arm(); }
        ~ArmScope() { core::Profiler::Get().Disarm(); }
    };

    // Begins the graph's frame and declares one pass with an empty body. The pass produces nothing
    // another pass reads, so SetNeverCull is what keeps it in the executed frame. The caller still
    // has to run Execute and EndFrame.
    void DeclareTimedPass(RenderGraph& graph, u32 frame)
    {
        graph.BeginFrame(frame);
        graph.AddPass("gpu.timed.pass", RenderGraphPassType::Encoder, [](RenderGraphPassBuilder& b) {
            b.SetNeverCull().SetEncoderExecute([](rhi::CommandEncoder&) {});
        });
    }

    TEST_F(GpuTiming, FrameResultsReachTheirOwnFrameRecordTwoFramesLater)
    {
        device->limits.timestampQueries = true;
        ArmScope armed;
        core::Profiler& profiler = core::Profiler::Get();
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);

        // Frame 0: the profiler is made, but the null queue cannot calibrate, so nothing is timed.
        profiler.BeginFrame();
        DeclareTimedPass(graph, 0);
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        graph.EndFrame();
        profiler.EndFrame();
        ASSERT_NE(graph.GpuProfiler(), nullptr);
        EXPECT_EQ(recorder.Count("Device::CreateQuerySet"), 2 + 1); // two slots, one calibration attempt
        // GPU tick 1000 is paired with CPU tick 5000, at 1 ns per GPU tick. This has to follow the
        // first Execute, because GpuProfiler() is what that frame created.
        graph.GpuProfiler()->SetCalibrationForTesting(1000, 5000, 1.0);

        struct Stamps
        {
            u64 begin, end;
            bool expectRecord;
        };
        // A begin stamp of 0 and an end before its begin (3999 after 4000) must both yield no
        // scope. The valid pairs around them show that a rejected frame does not disturb its
        // neighbours.
        const Stamps stamps[] = {{2000, 3000, true}, {0, 3000, false}, {4000, 3999, false}, {6000, 6500, true}};
        // The profiler's number for each loop frame, kept because the record is fetched by that
        // number two iterations later.
        std::vector<u64> numbers;
        // Four frames get stamps and two more only run, so that the results of the last two
        // stamped frames can arrive: i = 5 checks stamps[3].
        for (u32 i = 0; i < 6; ++i)
        {
            u32 frame = i + 1;
            profiler.BeginFrame();
            numbers.push_back(profiler.FrameCount());
            DeclareTimedPass(graph, frame);
            // Without the clear, front() would still be the first line of an earlier frame.
            encoder.log.clear();
            ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
            EXPECT_EQ(encoder.log.front(), "resetQuerySet 0 512");
            EXPECT_EQ(encoder.log[1], "writeTimestamp 0"); // before the debug label
            if (i < 4)
            {
                // The graph has two frame slots, so frame 1 uses slot 1 and frame 3 comes back to
                // it. The stamps are written after Execute, when the slot's previous results have
                // already been read, and therefore belong to the current frame.
                auto* ts = static_cast<u64*>(graph.GpuProfiler()->TimestampReadbackForTesting(frame % 2)->Map());
                ts[0] = stamps[i].begin;
                ts[1] = stamps[i].end;
            }
            graph.EndFrame();
            profiler.EndFrame();
            if (i >= 2)
            {
                // Frame i's results arrive once frame i + 2 has begun executing.
                const core::FrameRecord* record = profiler.Frame(numbers[i - 2]);
                ASSERT_NE(record, nullptr);
                EXPECT_EQ(record->gpuScopes.Size(), stamps[i - 2].expectRecord ? 1u : 0u) << i;
                if (!record->gpuScopes.IsEmpty())
                {
                    const core::GpuScope& scope = record->gpuScopes[0];
                    EXPECT_EQ(scope.scopeId, graph.ScopeIdFor("gpu.timed.pass"));
                    // The expected start goes through the same calibration as the scope itself, so
                    // the check does not depend on the machine's CPU tick rate.
                    EXPECT_EQ(scope.start, graph.GpuProfiler()->GpuToCpuTicks(stamps[i - 2].begin));
                    EXPECT_GE(scope.end, scope.start);
                    EXPECT_EQ(scope.hasStatistics, 0);
                }
            }
        }
    }

    // The first 256 passes of a frame are timed, the rest only keep their CPU scopes.
    TEST_F(GpuTiming, AtMost256PassesAFrameAreTimed)
    {
        device->limits.timestampQueries = true;
        ArmScope armed;
        core::Profiler& profiler = core::Profiler::Get();
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        profiler.BeginFrame();
        DeclareTimedPass(graph, 0);
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        graph.EndFrame();
        profiler.EndFrame();
        ASSERT_NE(graph.GpuProfiler(), nullptr);
        graph.GpuProfiler()->SetCalibrationForTesting(1000, 5000, 1.0);

        // Frame 0 above only creates and calibrates the timer; the limit is measured in this
        // second frame.
        profiler.BeginFrame();
        graph.BeginFrame(1);
        // 300 passes ask for 600 stamps. Two stamps for each of the first 256 passes fill indices
        // 0 to 511, so 512 writes are expected and the last one names index 511.
        for (int i = 0; i < 300; ++i)
            graph.AddPass("gpu.timed.pass", RenderGraphPassType::Encoder, [](RenderGraphPassBuilder& b) {
                b.SetNeverCull().SetEncoderExecute([](rhi::CommandEncoder&) {});
            });
        encoder.log.clear();
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        int stamps = 0;
        std::string last;
        for (const std::string& line : encoder.log)
            if (line.rfind("writeTimestamp", 0) == 0)
            {
                ++stamps;
                last = line;
            }
        EXPECT_EQ(stamps, 512);
        EXPECT_EQ(last, "writeTimestamp 511");
        graph.EndFrame();
        profiler.EndFrame();
    }

    TEST_F(GpuTiming, DeviceWithoutTimestampsIsAskedOnce)
    {
        ArmScope armed;
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        // Several frames run so that a retry would show. The failure is remembered by the graph,
        // and no query set is ever requested, since the device's limits rule it out beforehand.
        for (u32 frame = 0; frame < 3; ++frame)
        {
            DeclareTimedPass(graph, frame);
            ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
            graph.EndFrame();
        }
        EXPECT_EQ(graph.GpuProfiler(), nullptr);
        EXPECT_TRUE(graph.GpuProfilerFailed());
        EXPECT_EQ(recorder.Count("Device::CreateQuerySet"), 0);
        GpuPassProfiler direct(core::DefaultAllocator());
        EXPECT_EQ(direct.Init(device, 2), core::ErrorCode::NotSupported);
        device->limits.timestampQueries = true;
        // With timestamps now reported, the refusal comes from the zero frames in flight.
        EXPECT_EQ(direct.Init(device, 0), core::ErrorCode::NotSupported);
    }

    TEST_F(GpuTiming, QuerySetFailureDestroysWhatWasMade)
    {
        device->limits.timestampQueries = true;
        // Scripted results are consumed per call name in order: the first query set and buffer
        // succeed, the second query set fails. Init must then destroy one of each, and it reports
        // Unknown rather than the scripted OutOfMemory.
        recorder.Push("Device::CreateQuerySet", core::ErrorCode::Ok);
        recorder.Push("Device::CreateBuffer", core::ErrorCode::Ok);
        recorder.Push("Device::CreateQuerySet", core::ErrorCode::OutOfMemory);
        GpuPassProfiler profiler(core::DefaultAllocator());
        EXPECT_EQ(profiler.Init(device, 2), core::ErrorCode::Unknown);
        EXPECT_EQ(recorder.Count("Device::DestroyQuerySet"), 1);
        EXPECT_EQ(recorder.Count("Device::DestroyBuffer"), 1);
    }

    TEST(GpuTimingTicks, StampsBeforeTheCalibrationClampToZeroInsteadOfWrapping)
    {
        GpuPassProfiler profiler(core::DefaultAllocator());
        // CPU ticks per second differ between machines, so one second is expressed through the
        // frequency and not as a fixed number.
        const u64 frequency = static_cast<u64>(platform::PerformanceFrequency());
        profiler.SetCalibrationForTesting(1000000, 10, 1.0);
        struct Case
        {
            u64 gpu;
            u64 expect;
        };
        const Case cases[] = {
            {1000000, 10},
            {1000000 + 1000000000, 10 + frequency}, // one second of 1 ns ticks
            {0, 0}, // long before the calibration: below zero becomes 0
        };
        for (const Case& c : cases)
            EXPECT_EQ(profiler.GpuToCpuTicks(c.gpu), c.expect) << c.gpu;
        // Ticks of 2 ns: half as many make the same second.
        profiler.SetCalibrationForTesting(1000000, 10, 2.0);
        // 500000000 ticks of 2 ns are again 1000000000 ns, one second after the calibration point
        // at CPU tick 10.
        EXPECT_EQ(profiler.GpuToCpuTicks(1000000 + 500000000), 10 + frequency);
    }
} // namespace
