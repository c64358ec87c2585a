// The render graph on the CPU Vulkan driver with the Khronos validation layer on.
#include "Core/Profiler/Profiler.h"
#include "Render/Graph/RenderGraph.h"
#include "VkGpu.h"

#include <gtest/gtest.h>

using namespace render;

namespace
{
    // Clears a transient to (0.2, 0.4, 0.6, 1), copies it into an import left in CopySrc; returns the readback.
    std::vector<u8> ClearAndCopy(vktest::Gpu& gpu, RenderGraph& graph, rhi::Texture* target, u32 frame)
    {
        graph.BeginFrame(frame);
        graph.SetReferenceSize(64, 64);
        RenderGraphTextureDesc desc(18, 64, 64);
        // The second pass copies out of this texture, so the copy source usage has to be asked for
        // when it is created.
        desc.usage = rhi::TextureUsage::CopySrc;
        RenderGraphResource color = graph.CreateTexture("clear.color", desc);
        // The readback at the end of this function copies from the target, hence CopySrc as the
        // state named for it here.
        RenderGraphResource out = graph.ImportTexture("copy.target", target, nullptr, u32(rhi::ResourceState::CopySrc), std::nullopt);
        // The setup lambda captures locals by reference. That holds because Execute runs further
        // down in this same function, while they are still alive.
        graph.AddPass("clear", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, color, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.2f, 0.4f, 0.6f, 1.0f});
            // Nothing is drawn: the colour comes from the Clear load op alone, and Store keeps it
            // for the copy pass.
            b.SetExecute([](rhi::RenderPassEncoder&) {});
        });
        graph.AddPass("copy", RenderGraphPassType::Encoder, [&](RenderGraphPassBuilder& b) {
            // The handle is captured by value and turned into a texture only inside the callback,
            // through the graph, which must therefore outlive Execute.
            b.CopyFrom(color).CopyTo(out).SetEncoderExecute([&graph, color, target](rhi::CommandEncoder& encoder) {
                rhi::TextureCopy region;
                region.width = 64;
                region.height = 64;
                region.depth = 1;
                encoder.copyTextureToTexture(graph.TextureOf(color), target, region);
            });
        });
        // The order matters: Execute records both passes into this encoder, Run takes the recorded
        // encoder, and only then is the target read. Reading before Run would miss this frame's
        // copy.
        rhi::CommandEncoder* encoder = gpu.Begin();
        EXPECT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
        gpu.Run(encoder);
        graph.EndFrame();
        return gpu.ReadTexture(target, 0, 64, 64);
    }

    TEST(RenderGraphVulkan, ClearedTransientIsCopiedIntoAnImport)
    {
        vktest::Gpu gpu;
        if (!gpu.Open())
            GTEST_SKIP() << "no Vulkan device: " << gpu.messages.All();
        rhi::Texture* target = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, 64, 64, 1, 1,
                                               rhi::TextureUsage::CopySrc | rhi::TextureUsage::CopyDst);
        ASSERT_NE(target, nullptr);
        {
            // The inner block destroys the graph before the target texture, and before the error
            // count, so messages raised by the graph's teardown are counted too.
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            // The second round reuses the same graph and target, so it also covers importing a
            // texture that an earlier frame has already written.
            for (u32 frame = 0; frame < 2; ++frame)
            {
                std::vector<u8> bytes = ClearAndCopy(gpu, graph, target, frame);
                // An assert rather than an expect, because the loop and the failure message below
                // index into bytes; an empty readback has to stop here.
                ASSERT_EQ(bytes.size(), 64u * 64u * 4u);
                // Texels are counted so that a bad image gives one failure, not up to 4096. The
                // expected bytes are the clear colour times 255: 0.2 gives 51, 0.4 gives 102, 0.6
                // gives 153 and 1 gives 255.
                int wrong = 0;
                for (size_t i = 0; i < bytes.size(); i += 4)
                    wrong += (bytes[i] != 51 || bytes[i + 1] != 102 || bytes[i + 2] != 153 || bytes[i + 3] != 255) ? 1 : 0;
                EXPECT_EQ(wrong, 0) << "frame " << frame << " first texel " << int(bytes[0]) << "," << int(bytes[1]) << ","
                                    << int(bytes[2]) << "," << int(bytes[3]);
            }
            // The device must be finished with the graph's resources before the closing brace
            // destroys them.
            gpu.device->WaitIdle();
        }
        gpu.device->DestroyTexture(&target);
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    TEST(RenderGraphVulkan, ArmedClearPassGetsAGpuScope)
    {
        vktest::Gpu gpu;
        if (!gpu.Open())
            GTEST_SKIP() << "no Vulkan device: " << gpu.messages.All();
        // This check comes before Arm, so a skipped test leaves the shared profiler untouched.
        if (!gpu.device->limits.timestampQueries)
            GTEST_SKIP() << "the device has no timestamp queries";
        rhi::Texture* target = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, 64, 64, 1, 1,
                                               rhi::TextureUsage::CopySrc | rhi::TextureUsage::CopyDst);
        core::Profiler& profiler = core::Profiler::Get();
        profiler.Arm();
        std::vector<u64> numbers;
        {
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            for (u32 frame = 0; frame < 4; ++frame)
            {
                profiler.BeginFrame();
                // The number is taken while the frame is open and kept, since records are looked
                // up by it after the loop.
                numbers.push_back(profiler.FrameCount());
                // The returned pixels are ignored; this test only needs the passes to run while
                // the profiler is armed.
                ClearAndCopy(gpu, graph, target, frame);
                profiler.EndFrame();
            }
            const u32 clearId = graph.ScopeIdFor("clear");
            bool found = false;
            // Only the first two of the four frames are searched, so at least two more frames have
            // run after whichever one is looked up.
            for (u32 i = 0; i < 2 && !found; ++i)
            {
                // A frame may have no record. That alone is no failure; the test fails only if
                // neither frame yields the scope.
                const core::FrameRecord* record = profiler.Frame(numbers[i]);
                if (record == nullptr)
                    continue;
                for (const core::GpuScope& scope : record->gpuScopes)
                    if (scope.scopeId == clearId)
                    {
                        found = true;
                        // Equality is allowed, as a clear without draws can begin and end on the
                        // same timestamp.
                        EXPECT_GE(scope.end, scope.start);
                    }
            }
            // An expect lets the test carry on after a failure, so the wait, Disarm and the
            // texture's destruction below still happen.
            EXPECT_TRUE(found);
            gpu.device->WaitIdle();
        }
        profiler.Disarm();
        gpu.device->DestroyTexture(&target);
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    TEST(RenderGraphVulkan, AnArmedPassOfBundlesRaisesNoValidationErrors)
    {
        vktest::Gpu gpu;
        if (!gpu.Open())
            GTEST_SKIP() << "no Vulkan device: " << gpu.messages.All();
        if (!gpu.device->limits.timestampQueries)
            GTEST_SKIP() << "the device has no timestamp queries";
        rhi::Texture* target = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, 64, 64, 1, 1,
                                               rhi::TextureUsage::CopySrc | rhi::TextureUsage::CopyDst);
        core::Profiler& profiler = core::Profiler::Get();
        profiler.Arm();
        std::vector<u64> numbers;
        u32 bundleId = 0;
        {
            RenderGraph graph(core::DefaultAllocator(), gpu.device, 2);
            // The id is stored outside the block because the records are searched after the graph
            // is gone.
            bundleId = graph.ScopeIdFor("bundles");
            for (u32 frame = 0; frame < 4; ++frame)
            {
                profiler.BeginFrame();
                numbers.push_back(profiler.FrameCount());
                graph.BeginFrame(frame);
                graph.SetReferenceSize(64, 64);
                RenderGraphTextureDesc desc(18, 64, 64);
                desc.usage = rhi::TextureUsage::CopySrc;
                RenderGraphResource color = graph.CreateTexture("bundle.color", desc);
                RenderGraphResource out = graph.ImportTexture("copy.target", target, nullptr, u32(rhi::ResourceState::CopySrc), std::nullopt);
                // A pass that replays a (here empty) bundle, as the scene's geometry passes do.
                graph.AddPass("bundles", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    b.SetColorAttachment(0, color, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.2f, 0.4f, 0.6f, 1.0f});
                    b.SetBundleExecute([](rhi::CommandEncoder& encoder, core::Array<rhi::RenderBundle*>& bundles) {
                        // A bundle has to agree with the pass that replays it on colour formats
                        // and sample count.
                        rhi::RenderBundleEncoderDesc bundleDesc;
                        bundleDesc.colorFormats[0] = rhi::TextureFormat::RGBA8Unorm;
                        bundleDesc.colorFormatCount = 1;
                        bundleDesc.sampleCount = 1;
                        bundleDesc.viewportWidth = 64;
                        bundleDesc.viewportHeight = 64;
                        // If either call returns null, the array stays empty and the pass replays
                        // nothing.
                        if (rhi::RenderBundleEncoder* bundle = encoder.createRenderBundleEncoder(bundleDesc))
                            if (rhi::RenderBundle* finished = bundle->finish())
                                bundles.PushBack(finished);
                    });
                });
                graph.AddPass("copy", RenderGraphPassType::Encoder, [&](RenderGraphPassBuilder& b) {
                    b.CopyFrom(color).CopyTo(out).SetEncoderExecute([&graph, color, target](rhi::CommandEncoder& encoder) {
                        rhi::TextureCopy region;
                        region.width = 64;
                        region.height = 64;
                        region.depth = 1;
                        encoder.copyTextureToTexture(graph.TextureOf(color), target, region);
                    });
                });
                rhi::CommandEncoder* encoder = gpu.Begin();
                EXPECT_EQ(graph.Execute(encoder), core::ErrorCode::Ok);
                gpu.Run(encoder);
                graph.EndFrame();
                profiler.EndFrame();
            }
            gpu.device->WaitIdle();
        }
        profiler.Disarm();
        // The pass is still timed; it carries statistics only where queries may span its bundles.
        bool timed = false;
        // Unlike the test above, this searches all four frames, after the profiler is disarmed.
        for (u64 number : numbers)
        {
            const core::FrameRecord* record = profiler.Frame(number);
            if (record == nullptr)
                continue;
            for (const core::GpuScope& scope : record->gpuScopes)
            {
                if (scope.scopeId != bundleId)
                    continue;
                timed = true;
                // Vulkan lets a query stay active across secondary command buffers only with the
                // inheritedQueries feature. Without it the scope must carry no statistics; with
                // it, nothing is asserted about them.
                if (!gpu.device->limits.inheritedQueries)
                {
                    EXPECT_EQ(scope.hasStatistics, 0);
                }
            }
        }
        // Without this, the loop would pass unnoticed when no record held the scope.
        EXPECT_TRUE(timed);
        gpu.device->DestroyTexture(&target);
        // Counted last, so it covers recording, submission and teardown of all four frames.
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }
} // namespace
