// Draw packets and bundle recording: what a replay sets and skips, runs handed to their renderers
// (unknown ids skipped), and the split of a pass's packets into bundles: one on the main thread
// below 256 packets or without jobs, else at most one slice per thread, recorded by jobs on their
// own command pools and kept in packet order.
#include "ComposeFakes.h"
#include "Core/Threading/JobSystem.h"
#include "Render/Compose/BundleRecorder.h"
#include "Render/Frame/RenderView.h"

#include <string>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    using BundleRecording = GraphFixture;

    // Each row states how often each pass call must appear. Rows without a pipeline or an index
    // buffer expect zero groups and zero vertex buffers as well as no draw, so the replay has to
    // check both before it sets any state.
    TEST_F(BundleRecording, AReplaySetsWhatThePacketHoldsAndSkipsPacketsWithoutPipelineOrIndexBuffer)
    {
        struct Case
        {
            const char* name;
            bool pipeline;
            bool indexBuffer;
            bool group1WithOffset;
            u32 vertexBuffers;
            int draws;
            int groups;
            int vertexCalls;
        } cases[] = {
            {"complete", true, true, true, 3, 1, 4, 3},
            {"one vertex stream", true, true, false, 1, 1, 4, 1},
            {"no index buffer", true, false, true, 3, 0, 0, 0},
            {"no pipeline", false, true, true, 3, 0, 0, 0},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            // The fixture's recorder is shared by all rows, and its counts add up. Without the
            // clear, the second row would find 8 setBindGroup calls instead of 4.
            recorder.calls.clear();
            DrawPacket packet;
            packet.pipeline = c.pipeline ? FakePipeline() : nullptr;
            packet.indexBuffer = c.indexBuffer ? FakeBuffer() : nullptr;
            // One made-up address serves all four groups, because the test counts the calls and
            // never looks through the pointer.
            packet.bindGroup0 = packet.bindGroup1 = packet.bindGroup2 = packet.bindGroup3 = reinterpret_cast<rhi::BindGroup*>(0x30);
            // The flag must not change the number of calls: the first row has it on, the second
            // off, and both expect four groups.
            packet.hasDynamicOffset1 = c.group1WithOffset;
            // Streams past the count keep their default value and must be skipped, so one filled
            // stream gives one setVertexBuffer call.
            for (u32 i = 0; i < c.vertexBuffers; ++i)
                packet.vertexBuffers[i] = FakeBuffer();
            RecRenderPass pass(&recorder);
            // The return value is checked too: true only for a packet that was drawn.
            EXPECT_EQ(ReplayDrawPacket(pass, packet), c.draws == 1);
            EXPECT_EQ(recorder.Count("Pass::drawIndexed"), c.draws);
            EXPECT_EQ(recorder.Count("Pass::setBindGroup"), c.groups);
            EXPECT_EQ(recorder.Count("Pass::setVertexBuffer"), c.vertexCalls);
            EXPECT_EQ(recorder.Count("Pass::setIndexBuffer"), c.draws);
        }
    }

    // Packets whose index counts number them 1, 2, 3, ...
    void NumberedPackets(BundleRecorder& bundles, u32 count)
    {
        // Clearing first lets one recorder be refilled every frame with the numbering starting at
        // 1 again.
        bundles.Packets().Clear();
        for (u32 i = 0; i < count; ++i)
        {
            DrawPacket packet;
            packet.pipeline = FakePipeline();
            packet.indexBuffer = FakeBuffer();
            packet.indexCount = i + 1;
            bundles.Packets().PushBack(packet);
        }
    }

    // The index counts act as serial numbers, so walking the bundles in order shows a lost,
    // doubled or swapped packet. 255 packets stay in one bundle although jobs are set, while 256
    // reach the limit and split into 256 / 4 = 64 per bundle.
    TEST_F(BundleRecording, SmallPassesGiveOneMainThreadBundleAndLargeOnesOneSlicePerThreadInPacketOrder)
    {
        // Three workers give four slices, as the main thread counts as a thread too.
        core::JobSystem jobs(core::DefaultAllocator(), 3);
        struct Case
        {
            const char* name;
            u32 packets;
            bool withJobs;
            u32 bundles;
            u32 perBundle;
            bool onPools;
        } cases[] = {
            {"255 packets", 255, true, 1, 255, false},
            {"256 packets on three workers", 256, true, 4, 64, true},
            {"256 packets without jobs", 256, false, 1, 256, false},
            {"no packets", 0, true, 0, 0, false},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            recorder.calls.clear();
            // A new recorder for each row, so the pool count checked at the end comes from this
            // row alone.
            BundleRecorder bundles(core::DefaultAllocator(), device, 2);
            // Without a process-wide pool "no jobs" is the default.
            bundles.SetJobSystem(c.withJobs ? &jobs : nullptr);
            ASSERT_EQ(core::JobSystem::Instance(), nullptr);
            NumberedPackets(bundles, c.packets);
            LogEncoder encoder(&recorder);
            rhi::RenderBundleEncoderDesc desc;
            desc.viewportWidth = 320;
            desc.viewportHeight = 240;
            bundles.RecordPackets(encoder, desc, 1);
            ASSERT_EQ(bundles.Bundles().Size(), c.bundles);
            // Only slices recorded by jobs take their encoder from a command pool. The single
            // main-thread bundle takes it from the frame's encoder, which the next check counts,
            // and an empty pass asks neither for one.
            EXPECT_EQ(recorder.Count("CommandPool::createRenderBundleEncoder"), c.onPools ? static_cast<int>(c.bundles) : 0);
            EXPECT_EQ(encoder.bundleEncoders.size(), c.onPools || c.bundles == 0 ? 0u : 1u);
            // Runs on across the bundles and is not reset between them. With four bundles of 64
            // they must hold 1 to 64, 65 to 128, 129 to 192 and 193 to 256, which leaves 257 here.
            // With no packets it stays 1, which also equals the count plus one.
            u32 next = 1;
            for (rhi::RenderBundle* bundle : bundles.Bundles())
            {
                ASSERT_NE(bundle, nullptr);
                const RecBundleEncoder* recorded = RecBundleEncoder::Of(bundle);
                // An equal size for each bundle holds because 256 divides evenly by 4. With 257
                // packets the last slice would be shorter than the others.
                EXPECT_EQ(recorded->indexCounts.size(), c.perBundle);
                for (u32 count : recorded->indexCounts)
                    EXPECT_EQ(count, next++);
                // The pass's description has to reach every bundle, whether its encoder came from
                // a pool or from the frame.
                EXPECT_EQ(recorded->desc.viewportWidth, 320u);
            }
            EXPECT_EQ(next, c.packets + 1);
            // Frames in flight x threads pools, made once.
            EXPECT_EQ(bundles.PoolsPerFrame(), c.onPools ? 4u : 0u);
        }
    }

    // Under ThreadSanitizer: the slices are recorded by jobs on their own pools while the main
    // thread waits; frame after frame each bundle holds its slice in order.
    TEST_F(BundleRecording, StressSlicesRecordedOnWorkersStayInPacketOrderFrameAfterFrame)
    {
        // The job system and the recorder live through all 40 frames, so later frames run on pools
        // that were used before.
        core::JobSystem jobs(core::DefaultAllocator(), 3);
        BundleRecorder bundles(core::DefaultAllocator(), device, 2);
        bundles.SetJobSystem(&jobs);
        LogEncoder encoder(&recorder);
        for (u32 frame = 0; frame < 40; ++frame)
        {
            // Grows from 256 to 1699 and never drops below the limit, so there are four slices in
            // every frame. Most counts leave an uneven last slice: frame 1 has 293 packets, split
            // into 74, 74, 74 and 71.
            u32 packets = 256 + frame * 37;
            NumberedPackets(bundles, packets);
            // The reset uses the same frame index as the recording after it and must come first.
            // The index alternates between 0 and 1, so the pools of the frame before are left
            // alone.
            bundles.ResetWorkerPools(frame & 1);
            bundles.RecordPackets(encoder, rhi::RenderBundleEncoderDesc(), frame & 1);
            ASSERT_EQ(bundles.Bundles().Size(), 4u);
            u32 next = 1;
            for (rhi::RenderBundle* bundle : bundles.Bundles())
            {
                ASSERT_NE(bundle, nullptr);
                for (u32 count : RecBundleEncoder::Of(bundle)->indexCounts)
                    ASSERT_EQ(count, next++);
            }
            // Catches a missing tail, which the loop above can't see because it only checks the
            // numbers that are there.
            ASSERT_EQ(next, packets + 1);
        }
    }

    // The slice size is rounded up, and the slice count follows from it. 300 packets on 8 threads
    // give 38 each: seven full slices hold 266 and the eighth the remaining 34. With 5 packets on
    // 8 threads the size is 1, so only five slices are needed and three threads get none.
    TEST(BundleSlices, ChunksArePacketsOverThreadsRoundedUp)
    {
        struct Case
        {
            u32 packets, threads, perChunk, chunks;
        } cases[] = {{256, 4, 64, 4}, {257, 4, 65, 4}, {300, 8, 38, 8}, {10000, 9, 1112, 9}, {5, 8, 1, 5}};
        for (const Case& c : cases)
        {
            u32 perChunk = 0, chunks = 0;
            BundleRecorder::SliceShape(c.packets, c.threads, perChunk, chunks);
            EXPECT_EQ(perChunk, c.perChunk) << c.packets;
            EXPECT_EQ(chunks, c.chunks) << c.packets;
        }
    }

    // Pool creation is all or nothing: when the second pool fails, the first is destroyed, no
    // bundle comes out and the pool count stays 0, so a later call starts from scratch.
    TEST_F(BundleRecording, WorkerPoolsThatCannotAllBeMadeRecordNothing)
    {
        core::JobSystem jobs(core::DefaultAllocator(), 3);
        BundleRecorder bundles(core::DefaultAllocator(), device, 2);
        bundles.SetJobSystem(&jobs);
        // 300 packets are above the limit of 256, so the recording needs the worker pools.
        NumberedPackets(bundles, 300);
        // Results queued for the next two pool creations: the first succeeds, the second fails.
        recorder.Push("Device::createCommandPool", rhi::ErrorCode::Ok);
        recorder.Push("Device::createCommandPool", rhi::ErrorCode::OutOfMemory);
        LogEncoder encoder(&recorder);
        bundles.RecordPackets(encoder, rhi::RenderBundleEncoderDesc(), 0);
        EXPECT_TRUE(bundles.Bundles().IsEmpty());
        EXPECT_EQ(bundles.PoolsPerFrame(), 0u);
        EXPECT_EQ(recorder.Count("Device::destroyCommandPool"), 1);
        // The next frame tries again.
        bundles.RecordPackets(encoder, rhi::RenderBundleEncoderDesc(), 0);
        // The queued results are used up, so the same recorder now gets its pools and splits the
        // 300 packets into four slices of 75.
        EXPECT_EQ(bundles.Bundles().Size(), 4u);
    }

    // Six items with index values 1 to 6 go through the draw list and Record. Forward must give 1,
    // 2, 4, 5: items 1 and 2 for id 0, nothing for id 7, then 4 and 5 for id 1. Transparent must
    // give only 6.
    TEST_F(BundleRecording, RunsGoToTheirRenderersAndAnUnknownIdDrawsNothing)
    {
        PacketRenderer first, second;
        second.SetId(1);
        core::Array<SceneRenderer*> renderers;
        renderers.PushBack(&first);
        renderers.PushBack(&second);
        ExtractFrame frame(core::DefaultAllocator());
        SkyRecord sky;
        sky.iblDiffuseIntensity = 0.5f;
        sky.iblSpecularIntensity = 0.25f;
        frame.SetSky(sky);
        frame.SetAmbient(0.1f, 0.2f, 0.3f);
        const u16 ids[] = {0, 0, 7, 1, 1, 0};
        const u16 phases[] = {kPhaseOpaque, kPhaseOpaque, kPhaseOpaque, kPhaseOpaque, kPhaseMasked, kPhaseTransparent};
        for (u32 i = 0; i < 6; ++i)
        {
            RenderItem* item = frame.NewItem();
            item->rendererId = ids[i];
            item->phase = phases[i];
            // The rising key agrees with the order of insertion, so sorting by it within a phase
            // leaves the items as listed.
            item->stateKey = i;
            // PacketRenderer copies this value into the packet's index count, which lets a
            // bundle's contents name the items it drew.
            item->index = static_cast<i32>(i + 1);
            frame.AddItem(item);
        }
        RenderView view;
        RenderViewDesc desc;
        view.Setup(&frame, ViewConstants{}, desc, 0, 0, 64, 64);
        core::Array<RenderView::DrawEntry> scratch;
        // Record gets its items through the view alone, so the draw list must be built before it.
        view.BuildDrawList(scratch, false);

        BundleRecorder bundles(core::DefaultAllocator(), device, 1);
        LogEncoder encoder(&recorder);
        core::Array<rhi::RenderBundle*> out;
        BundlePassInputs inputs;
        inputs.kind = BundlePassKind::Forward;
        inputs.sampleCount = 4;
        bundles.Record(view, renderers.AsSpan(), encoder, inputs, out);
        // The last opaque and the masked item of renderer 1 form one run; the run of id 7 is skipped.
        ASSERT_EQ(first.runs.size(), 1u);
        EXPECT_EQ(first.runs[0].size(), 2u);
        ASSERT_EQ(second.runs.size(), 1u);
        EXPECT_EQ(second.runs[0].size(), 2u);
        EXPECT_EQ(first.contexts[0].sampleCount, 4u);
        ASSERT_EQ(out.Size(), 1u);
        EXPECT_EQ(RecBundleEncoder::Of(out[0])->indexCounts, (std::vector<u32>{1, 2, 4, 5}));
        EXPECT_EQ(RecBundleEncoder::Of(out[0])->desc.colorFormatCount, 5u);
        // The G-buffer formats after the colour: normal, velocity, material, albedo.
        const rhi::TextureFormat gbuffer[] = {rhi::TextureFormat::RG16Float, rhi::TextureFormat::RG16Float,
                                              rhi::TextureFormat::RG8Unorm, rhi::TextureFormat::RGBA8Unorm};
        // Slot 0 holds the colour target, so the G-buffer formats are compared from slot 1 on.
        for (u32 i = 0; i < 4; ++i)
            EXPECT_EQ(RecBundleEncoder::Of(out[0])->desc.colorFormats[i + 1], gbuffer[i]) << i;
        // The frame's ambient and environment intensities reach the renderers.
        EXPECT_EQ(first.contexts[0].ambientColor.y, 0.2f);
        EXPECT_EQ(first.contexts[0].diffuseIntensity, 0.5f);
        EXPECT_EQ(first.contexts[0].specularIntensity, 0.25f);

        // The transparent pass draws one sample, read-only depth, the transparent run only.
        inputs.kind = BundlePassKind::Transparent;
        // Emptied so that the size check below counts this pass's bundle only.
        out.Clear();
        bundles.Record(view, renderers.AsSpan(), encoder, inputs, out);
        ASSERT_EQ(out.Size(), 1u);
        EXPECT_EQ(RecBundleEncoder::Of(out[0])->indexCounts, (std::vector<u32>{6}));
        EXPECT_TRUE(RecBundleEncoder::Of(out[0])->desc.depthReadOnly);
        // The contexts pile up over the Record calls, so the newest is at the back and index 0 is
        // still the forward one. The inputs still ask for 4 samples, which the transparent pass
        // overrides with 1.
        EXPECT_EQ(first.contexts.back().sampleCount, 1u);

        // Probe lighting reaches every renderer as the pass gives it, on or off, in both passes.
        for (BundlePassKind kind : {BundlePassKind::Forward, BundlePassKind::Transparent})
            for (bool probesOn : {false, true, false})
            {
                SCOPED_TRACE(std::string(kind == BundlePassKind::Forward ? "forward" : "transparent") +
                             (probesOn ? ", probes on" : ", probes off"));
                inputs.kind = kind;
                // The order off, on, off shows that an earlier "on" does not stick.
                inputs.probesOn = probesOn;
                inputs.firstProbe = 3;
                inputs.probeCount = 5;
                // Marks where this call's contexts begin, so that those of earlier calls are not
                // checked against the new values.
                const usize seenFirst = first.contexts.size();
                const usize seenSecond = second.contexts.size();
                out.Clear();
                bundles.Record(view, renderers.AsSpan(), encoder, inputs, out);
                // Only the first renderer has items in both passes. The second has none in the
                // transparent pass, so its part of the loop below may run zero times.
                ASSERT_GT(first.contexts.size(), seenFirst);
                for (const PacketRenderer* renderer : {&first, &second})
                    for (usize i = renderer == &first ? seenFirst : seenSecond; i < renderer->contexts.size(); ++i)
                    {
                        EXPECT_EQ(renderer->contexts[i].probesOn, probesOn ? 1 : 0);
                        // The probe range is handed on even when probes are off.
                        EXPECT_EQ(renderer->contexts[i].firstProbe, 3u);
                        EXPECT_EQ(renderer->contexts[i].probeCount, 5u);
                    }
            }
    }
} // namespace
