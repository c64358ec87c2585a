/*
 * Tests per-frame GPU memory handling against a fake device: rings that hand out slots for each
 * frame's data, a pool that carves ranges out of larger blocks, and a queue that delays
 * destruction until the frames in flight have passed. The fixture supplies the device and a
 * recorder, which counts device calls by name and can be scripted to make one fail. A ring
 * allocates only between BeginFrame and EndFrame, and when it grows it hands the old buffer to the
 * queue. The pool has no delay of its own: a freed range can be taken again at once.
 */
#include "Core/Log.h"
#include "GraphFake.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Frame/GpuBufferPool.h"
#include "Render/Frame/UploadRing.h"

#include <cstring>
#include <string>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    // Collects warnings while it is in scope. It must unregister in the destructor, or the logger
    // would keep a pointer to a dead stack object.
    class WarningSink final : public core::LogSink
    {
    public:
        WarningSink() { core::Logger::Get().AddSink(this); }
        ~WarningSink() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // Other levels are dropped so that tests can compare the whole list exactly.
            if (level == core::LogLevel::Warning)
                lines.push_back(std::string(category.Data(), category.Size()) + ": " + std::string(message.Data(), message.Size()));
        }
        std::vector<std::string> lines;
    };

    using FrameResources = GraphFixture;

    TEST_F(FrameResources, RingRegionsAndCapacity)
    {
        UploadRing ring(device, 3, 64, rhi::BufferUsage::Storage, "rings.test");
        ASSERT_TRUE(ring.EnsureCapacity(4));
        EXPECT_EQ(ring.Generation(), 1u);
        EXPECT_TRUE(ring.EnsureCapacity(2)); // never shrinks
        EXPECT_EQ(ring.Generation(), 1u);
        EXPECT_EQ(ring.TotalBytes(), 3u * 4u * 64u);
        // Frame 5 uses region 5 % 3 = 2, which starts at slot 2 * 4 = 8, or byte 512. Slots are
        // numbered over the whole buffer, not per region.
        ring.BeginFrame(5);
        UploadRing::Allocation first = ring.Allocate(1);
        ASSERT_TRUE(first.ok);
        EXPECT_EQ(first.slot, 8u);
        EXPECT_EQ(first.byteOffset, 8u * 64u);
        EXPECT_TRUE(ring.Allocate(3).ok); // exactly the slots left
        ring.EndFrame();
        EXPECT_EQ(ring.Mapped(), nullptr);
    }

    TEST_F(FrameResources, RingZeroFramesAndZeroSlotsBecomeOne)
    {
        UploadRing ring(device, 0, 16, rhi::BufferUsage::Uniform, "r");
        ASSERT_TRUE(ring.EnsureCapacity(0));
        EXPECT_EQ(ring.SlotsPerFrame(), 1u);
        EXPECT_EQ(ring.TotalBytes(), 16u);
        EXPECT_FALSE(ring.Allocate(1).ok); // outside a frame
        ring.BeginFrame(7);
        EXPECT_FALSE(ring.Allocate(0).ok);
        EXPECT_EQ(ring.Mapped(), nullptr); // nothing allocated, nothing mapped
        ring.EndFrame();
    }

    TEST_F(FrameResources, RingFullWarnsOnceInItsLife)
    {
        WarningSink sink;
        UploadRing ring(device, 2, 16, rhi::BufferUsage::Uniform, "inst");
        ASSERT_TRUE(ring.EnsureCapacity(4));
        ring.BeginFrame(0);
        EXPECT_TRUE(ring.Allocate(3).ok);
        // With 3 of 4 slots taken, a request for 2 is refused whole; it does not get the single
        // slot left.
        EXPECT_FALSE(ring.Allocate(2).ok);
        ring.EndFrame();
        ring.BeginFrame(1);
        EXPECT_FALSE(ring.Allocate(5).ok); // a later overflow is silent
        ring.EndFrame();
        // The warning is not rearmed by BeginFrame: frame 1 starts with an empty region, yet its
        // request for 5 adds no second line.
        EXPECT_EQ(sink.lines, (std::vector<std::string>{"Render: inst: ring full (4 slots per frame), dropped a request for 2"}));
    }

    TEST_F(FrameResources, RingGrowthRetiresTheOldBufferThroughTheQueue)
    {
        // Declared before the ring so that it is destroyed after it, since the ring is given a
        // pointer to the queue.
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        UploadRing ring(device, 2, 16, rhi::BufferUsage::Uniform, "r");
        ring.SetDestroyQueue(&queue);
        ASSERT_TRUE(ring.EnsureCapacity(1));
        ASSERT_TRUE(ring.EnsureCapacity(8));
        EXPECT_EQ(ring.Generation(), 2u);
        EXPECT_EQ(queue.Size(), 1u);
        // Growth does not idle the device; the queue holds the old buffer for frames that may
        // still read it.
        EXPECT_EQ(recorder.Count("Device::WaitIdle"), 0);
        recorder.Push("Device::CreateBuffer", core::ErrorCode::OutOfMemory);
        // A failed growth does not fall back to the 8-slot buffer: Buffer() is null afterwards, so
        // a caller has to check the result before binding.
        EXPECT_FALSE(ring.EnsureCapacity(16));
        EXPECT_EQ(ring.Buffer(), nullptr);
        EXPECT_EQ(ring.Generation(), 2u);
        queue.Flush();
    }

    TEST_F(FrameResources, ViewRingSharesIdenticalBlocksAndGrowsNextFrame)
    {
        WarningSink sink;
        ViewConstantRing ring(device, 2, 128, 1, "views");
        u8 a[128], b[128];
        std::memset(a, 1, sizeof(a));
        std::memset(b, 2, sizeof(b));
        ASSERT_TRUE(ring.BeginFrame(0));
        u32 s1 = 99, s2 = 98, s3 = 97;
        // Blocks are matched by content, so the second push of the same bytes gets the first one's
        // slot and does not count as another view.
        ASSERT_TRUE(ring.Push(a, 128, &s1));
        ASSERT_TRUE(ring.Push(a, 128, &s2));
        EXPECT_EQ(s1, s2);
        EXPECT_EQ(ring.ViewsThisFrame(), 1u);
        EXPECT_EQ(std::memcmp(ring.Mapped() + s1 * 128, a, 128), 0);
        EXPECT_FALSE(ring.Push(b, 128, &s3)); // grows next frame, dropped now
        ring.EndFrame();
        EXPECT_EQ(sink.lines, (std::vector<std::string>{"Render: views: 2 views this frame, ring holds 1, growing next frame",
                                                        "Render: views: ring full (1 slots per frame), dropped a request for 1"}));
        // The 2 views wanted in frame 0 become the new capacity here, before frame 1 hands out a
        // slot.
        ASSERT_TRUE(ring.BeginFrame(1));
        EXPECT_EQ(ring.SlotsPerFrame(), 2u);
        EXPECT_EQ(ring.Generation(), 2u);
        EXPECT_TRUE(ring.Push(a, 128, &s1));
        EXPECT_TRUE(ring.Push(b, 128, &s2));
        u8 big[256] = {};
        EXPECT_FALSE(ring.Push(big, 256, &s3)); // larger than a block
        ring.EndFrame();
        // The oversized push is refused without a warning, so the two lines from frame 0 are still
        // the only ones.
        EXPECT_EQ(sink.lines.size(), 2u);
    }

    TEST_F(FrameResources, BufferPoolAllocation)
    {
        GpuBufferPool pool(device, rhi::BufferUsage::Vertex | rhi::BufferUsage::CopyDst, 256, "pool.test");
        GpuBufferPool::Allocation first = pool.Allocate(16, 4);
        ASSERT_TRUE(first.ok);
        EXPECT_EQ(first.offset, 0u);
        EXPECT_EQ(pool.BlockSizeAt(0), 256u);
        // Larger than the 256-byte default, so it gets a block of exactly its own size.
        GpuBufferPool::Allocation big = pool.Allocate(1000, 4);
        ASSERT_TRUE(big.ok);
        EXPECT_EQ(pool.BlockSizeAt(1), 1000u);
        // The 1000-byte block is full, and the 240 bytes left at the end of the first block are
        // not used, so a third block opens and the offset is 0.
        GpuBufferPool::Allocation small = pool.Allocate(8, 4);
        EXPECT_EQ(pool.BlockCount(), 3u);
        EXPECT_EQ(small.offset, 0u);
        EXPECT_FALSE(pool.Allocate(0, 4).ok);
    }

    TEST_F(FrameResources, BufferPoolFreeRangesTable)
    {
        GpuBufferPool pool(device, rhi::BufferUsage::Vertex, 1024, "pool.test");
        GpuBufferPool::Allocation base = pool.Allocate(48, 8);
        ASSERT_TRUE(base.ok);
        // Free {8, 40}, then 16 bytes at alignment 16 leave {8, 8} and {32, 16}.
        pool.Free(GpuBufferPool::Allocation{base.buffer, 8, true}, 40);
        // The free range starts at 8, which rounds up to 16. The 8 bytes skipped for alignment
        // stay in the pool as a range of their own instead of being lost.
        GpuBufferPool::Allocation aligned = pool.Allocate(16, 16);
        EXPECT_EQ(aligned.offset, 16u);
        EXPECT_EQ(pool.FreeRangeCount(), 2u);
        EXPECT_EQ(pool.FreeBytes(), 24u);
        // Same size back at the same offset leaves the pool as it was.
        pool.Free(aligned, 16);
        EXPECT_EQ(pool.FreeBytes(), 40u);
    }

    TEST_F(FrameResources, BufferPoolAdjacentFreesAndMends)
    {
        GpuBufferPool pool(device, rhi::BufferUsage::Vertex, 1024, "pool.test");
        GpuBufferPool::Allocation l = pool.Allocate(16, 1), m = pool.Allocate(16, 1), r = pool.Allocate(16, 1);
        pool.Free(l, 16);
        pool.Free(r, 16);
        // The middle range touches free ranges on both sides but joins only one of them, so three
        // frees leave two ranges, not one.
        pool.Free(m, 16);
        EXPECT_EQ(pool.FreeRangeCount(), 2u);
        // A range freed just before a free range joins it from the front.
        GpuBufferPool front(device, rhi::BufferUsage::Vertex, 1024, "pool.front");
        GpuBufferPool::Allocation a = front.Allocate(16, 1), b = front.Allocate(16, 1);
        front.Free(b, 16);
        front.Free(a, 16);
        EXPECT_EQ(front.FreeRangeCount(), 1u);
        // Offset 0 is possible only if the two 16-byte halves really became one range. Taking all
        // 32 bytes removes that range.
        GpuBufferPool::Allocation joined = front.Allocate(32, 1);
        EXPECT_EQ(joined.offset, 0u);
        EXPECT_EQ(front.FreeRangeCount(), 0u);
        // Alignment 0 counts as 1.
        GpuBufferPool::Allocation zero = pool.Allocate(3, 0);
        EXPECT_TRUE(zero.ok);
        // An aligned start past 2^64 fails instead of wrapping into offset 0 of a bogus range.
        GpuBufferPool huge(device, rhi::BufferUsage::Vertex, 64, "pool.huge");
        ASSERT_TRUE(huge.Allocate(40, 1).ok);
        // A made-up range of 8 bytes at 2^64 - 9, known only to the pool's bookkeeping. Rounding
        // its start up to 32 gives 2^64, which wraps to 0 in a u64.
        huge.Free(GpuBufferPool::Allocation{huge.Allocate(8, 1).buffer, ~u64(0) - 8, true}, 8);
        // The block cannot serve the request either: 48 of its 64 bytes are used, and 48 rounded
        // up to 32 is 64, the end. With the new block scripted to fail, a success could come only
        // from the wrapped range.
        recorder.Push("Device::CreateBuffer", core::ErrorCode::OutOfMemory);
        EXPECT_FALSE(huge.Allocate(8, 32).ok); // the free range at the top cannot hold an aligned start
    }

    TEST_F(FrameResources, DeferredDestroyTiming)
    {
        // A buffer pushed in frame 10 is destroyed framesInFlight + 1 ticks later: 2 gives frame
        // 13, 3 gives 14. Zero counts as one and gives 12.
        struct Case
        {
            i32 framesInFlight;
            u32 destroyedAtFrame;
        };
        for (Case c : {Case{2, 13}, Case{0, 12}, Case{3, 14}})
        {
            // The recorder is shared by all rows, so the destroy call of the row before must not
            // be counted again.
            recorder.calls.clear();
            DeferredDestroyQueue queue;
            queue.Tick(); // before Init: nothing
            queue.Init(device, c.framesInFlight);
            rhi::BufferDesc desc;
            desc.size = 16;
            desc.usage = rhi::BufferUsage::Uniform;
            rhi::Buffer* buffer = nullptr;
            ASSERT_EQ(device->CreateBuffer(desc, &buffer), rhi::ErrorCode::Ok);
            queue.PushBuffer(nullptr);
            EXPECT_EQ(queue.Size(), 0u);
            for (u32 frame = 10; frame <= 15; ++frame)
            {
                // The tick comes before the push, so frame 10 itself does not count toward the
                // delay.
                queue.Tick();
                if (frame == 10)
                    queue.PushBuffer(buffer);
                EXPECT_EQ(recorder.Count("Device::DestroyBuffer"), frame >= c.destroyedAtFrame ? 1 : 0)
                    << c.framesInFlight << " " << frame;
            }
        }
    }

    // Pipelines of a rebuilt or evicted set may still be bound by frames in flight: they wait too.
    TEST_F(FrameResources, DeferredDestroyOfPipelinesWaitsForTheDelay)
    {
        DeferredDestroyQueue queue;
        queue.Init(device, 2);
        rhi::RenderPipeline* render = nullptr;
        rhi::ComputePipeline* compute = nullptr;
        ASSERT_EQ(device->CreateRenderPipeline(rhi::RenderPipelineDesc{}, &render), rhi::ErrorCode::Ok);
        ASSERT_EQ(device->CreateComputePipeline(rhi::ComputePipelineDesc{}, &compute), rhi::ErrorCode::Ok);
        queue.PushRenderPipeline(nullptr);
        queue.PushComputePipeline(nullptr);
        EXPECT_EQ(queue.Size(), 0u);
        queue.PushRenderPipeline(render);
        queue.PushComputePipeline(compute);
        EXPECT_EQ(queue.Size(), 2u);
        // Checking before each tick shows the render pipeline still alive after Delay() - 1 ticks;
        // the last tick then destroys both.
        for (i32 tick = 1; tick <= queue.Delay(); ++tick)
        {
            EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 0) << tick;
            queue.Tick();
        }
        EXPECT_EQ(recorder.Count("Device::DestroyRenderPipeline"), 1);
        EXPECT_EQ(recorder.Count("Device::DestroyComputePipeline"), 1);
        EXPECT_EQ(queue.Size(), 0u);
    }
} // namespace
