// Submissions, CPU timeline fences, transfer batches and the swap chain.

#include "WebGpuTestSupport.h"

#include "Rhi/GraphicsDevice.h"
#include "WebGpuSwapChain.h"

using namespace rhi;
using namespace rhi::webgpu;
using namespace webgputest;

namespace
{
    // Runs the queue, transfer batch and swap chain code against a fake library and checks the
    // calls that the fake records in `state`. A fixture test starts with a device, its graphics
    // queue and a command pool, makes submissions, then compares the recorded calls, fence values
    // and bytes with what is expected. Knobs such as `workDoneAt` and `surfaceTextureStatus` are
    // set before the call they influence, and `RunPending` delivers callbacks that are still
    // outstanding. The swap chain fixture builds on this one and adds a surface, while the two
    // negotiation tests call plain functions and need no device.
    class WebGpuQueueTest : public FakeBackendTest
    {
    protected:
        // The base fixture goes first because MakeDevice relies on its backend. A failing ASSERT
        // here makes the test framework skip the test body but still run TearDown, which is why
        // TearDown checks `device` for null.
        void SetUp() override
        {
            FakeBackendTest::SetUp();
            MakeDevice();
            queue = device->GetQueue(QueueType::Graphics, 0);
            ASSERT_NE(queue, nullptr);
            ASSERT_EQ(device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
        }
        void TearDown() override
        {
            if (device != nullptr)
            {
                device->destroyCommandPool(&pool);
                // Takes element 0 until the list is empty, since DestroyBuffer removes the buffer
                // from `device->buffers` and an index would skip entries as the list shrinks.
                // Tests may therefore leave their buffers alive. The local copy is what
                // DestroyBuffer gets to write through, not the list's own slot.
                while (!device->buffers.IsEmpty())
                {
                    Buffer* buffer = device->buffers[0];
                    device->DestroyBuffer(&buffer);
                }
            }
            FakeBackendTest::TearDown();
        }
        // `count` finished command buffers, one encoder each.
        std::vector<CommandBuffer*> Finished(u32 count)
        {
            std::vector<CommandBuffer*> buffers;
            for (u32 i = 0; i < count; ++i)
            {
                CommandEncoder* encoder = nullptr;
                // EXPECT and not ASSERT, because ASSERT returns without a value and this helper
                // has to return a vector.
                EXPECT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
                buffers.push_back(encoder->finish());
            }
            return buffers;
        }

        Queue* queue = nullptr;
        CommandPool* pool = nullptr;
    };

    // Graphics, compute and transfer are three separate Queue objects around one library handle. A
    // second index, or a type value of 3, yields null and not a shared queue.
    TEST_F(WebGpuQueueTest, QueuesShareTheOneLibraryQueue)
    {
        EXPECT_EQ(device->GetQueue(QueueType::Graphics, 1), nullptr);
        EXPECT_EQ(device->GetQueue(static_cast<QueueType>(3), 0), nullptr);
        Queue* compute = device->GetQueue(QueueType::Compute, 0);
        Queue* transfer = device->GetQueue(QueueType::Transfer, 0);
        EXPECT_NE(compute, queue);
        EXPECT_NE(transfer, compute);
        EXPECT_EQ(static_cast<WebGpuQueue*>(compute)->handle, static_cast<WebGpuQueue*>(queue)->handle);
        EXPECT_EQ(compute->type, QueueType::Compute);
        EXPECT_FLOAT_EQ(queue->timestampPeriod(), 1.0f);
        // Clearing the entry point makes the library look as if it lacks this function. The queue
        // has to test the pointer before calling it and then fall back to a period of 1.0.
        backend->procs().wgpuQueueGetTimestampPeriod = nullptr;
        EXPECT_FLOAT_EQ(queue->timestampPeriod(), 1.0f);
        // Both outputs are null, so the call has to report failure without writing through them.
        EXPECT_FALSE(queue->calibrateTimestamps(nullptr, nullptr));
    }

    // A span is cut into library calls of at most 16 command buffers, and a buffer is used up by
    // its first submission. For example 33 buffers go out as 16, 16 and 1, while exactly 16 go out
    // as one call with no empty call after it.
    TEST_F(WebGpuQueueTest, SubmissionsGoInBatchesOfSixteenAndEachBufferOnce)
    {
        struct Case
        {
            u32 buffers;
            // Sizes of the expected library calls, in order. An empty span still makes one call
            // with zero buffers, which is what lets a submission without work signal a fence.
            std::vector<size_t> calls;
        };
        const Case cases[] = {{33, {16, 16, 1}}, {16, {16}}, {0, {0}}};
        for (const Case& c : cases)
        {
            state->submitCounts.clear();
            std::vector<CommandBuffer*> buffers = Finished(c.buffers);
            queue->submit(Span<CommandBuffer* const>(buffers.data(), buffers.size()));
            EXPECT_EQ(state->submitCounts, c.calls) << c.buffers;
            if (!buffers.empty())
            {
                // Submitted again without a new finish: nothing left to send.
                state->submitCounts.clear();
                // The span is not empty here but its buffer was already sent, so no library call
                // is made at all. That differs from an empty span, which does make a call.
                queue->submit(Span<CommandBuffer* const>(buffers.data(), 1));
                EXPECT_TRUE(state->submitCounts.empty());
            }
        }
        // 33 + 16 + 0 handles over the three cases. The repeated submissions add no release, so a
        // handle is given back once.
        EXPECT_EQ(state->Count("wgpuCommandBufferRelease"), 49u);
        // Without the variant that returns a submission index, the queue has to go through the
        // plain wgpuQueueSubmit.
        backend->procs().wgpuQueueSubmitForIndex = nullptr;
        state->submitCounts.clear();
        std::vector<CommandBuffer*> buffers = Finished(1);
        queue->submit(Span<CommandBuffer* const>(buffers.data(), 1));
        EXPECT_EQ(state->Count("wgpuQueueSubmit 1"), 1u);
    }

    // Follows one fence through the ways it can complete: already reached, raised by a callback,
    // reached by polling a submission index, and reached by pumping events. The values only go up,
    // 1, 2, 3, 5, 7, 9, because the steps share the fence and build on one another.
    TEST_F(WebGpuQueueTest, FencesRiseWithWorkDoneAndWaitByTheirSubmission)
    {
        Fence* fence = nullptr;
        ASSERT_EQ(device->createFence(1, &fence), ErrorCode::Ok);
        // The poll counter is compared with a snapshot, so polls made before this point do not
        // matter. A value already reached must return at once, with neither a poll nor event
        // processing.
        size_t polls = state->pollCalls;
        state->processEventsCalls = 0;
        EXPECT_TRUE(fence->wait(1, 0));
        EXPECT_EQ(state->processEventsCalls, 0u);
        EXPECT_EQ(state->pollCalls, polls);

        // An empty submission still signals.
        queue->submit({}, fence, 2);
        // This compares the whole list, so it also relies on nothing having been submitted earlier
        // in the test, SetUp included.
        EXPECT_EQ(state->submitCounts, std::vector<size_t>{0});
        state->RunPending();
        EXPECT_EQ(fence->completedValue(), 2u);

        // With submission indices a wait polls the latest signalling submission.
        state->workDoneAt = -1;
        // With `workDoneAt` at -1 no callback arrives by itself, so both signals are still open
        // when the wait begins.
        queue->submit({}, fence, 3);
        queue->submit({}, fence, 5);
        state->polledIndices.clear();
        EXPECT_TRUE(fence->wait(3, ~u64(0)));
        EXPECT_EQ(fence->completedValue(), 5u);
        // The 3 is a submission index, not the fence value. The submissions signalling 2, 3 and 5
        // are the first, second and third, so waiting for 3 polls the third one, and the fence
        // ends at 5.
        EXPECT_EQ(state->polledIndices, std::vector<WGPUSubmissionIndex>{3});

        // Without them the wait pumps until the callback raises the value, or gives up.
        backend->procs().wgpuQueueSubmitForIndex = nullptr;
        // The callback now becomes due while the wait is pumping. The timeout is 0 and the wait
        // still succeeds, so it pumps before it looks at giving up.
        state->workDoneAt = 3;
        queue->submit({}, fence, 7);
        EXPECT_TRUE(fence->wait(7, 0));
        EXPECT_EQ(fence->completedValue(), 7u);
        state->workDoneAt = -1;
        queue->submit({}, fence, 9);
        // The callback for 9 is held back, so the wait reports false and the signal remains
        // pending when the fence is destroyed below.
        EXPECT_FALSE(fence->wait(9, 0));
        // The pending signals outlive the fence; their late callbacks only free them.
        device->destroyFence(&fence);
        state->RunPending();
    }

    // Signals complete in submission order; one of a lower value coming later leaves the fence where it is.
    TEST_F(WebGpuQueueTest, ALaterLowerSignalNeverLowersAFence)
    {
        Fence* fence = nullptr;
        ASSERT_EQ(device->createFence(0, &fence), ErrorCode::Ok);
        queue->submit({}, fence, 2);
        queue->submit({}, fence, 1);
        state->RunPending();
        // Both callbacks have run by now, first for 2 and then for 1. Plain assignment in the
        // callback would leave 1 here, so the fence has to keep the larger value.
        EXPECT_EQ(fence->completedValue(), 2u);
        device->destroyFence(&fence);
    }

    // Fences and values are paired by position, and the wait covers as many pairs as both spans
    // hold.
    TEST_F(WebGpuQueueTest, SubmitWaitsOnlyForFencesThatHaveAValue)
    {
        Fence* first = nullptr;
        Fence* second = nullptr;
        ASSERT_EQ(device->createFence(0, &first), ErrorCode::Ok);
        ASSERT_EQ(device->createFence(0, &second), ErrorCode::Ok);
        queue->submit({}, first, 1);
        queue->submit({}, second, 1);
        // Two fences but one value: `first` is waited for at 1, and `second` has no partner.
        // Waiting for it as well would poll its own submission and add a second entry to
        // `polledIndices`.
        Fence* fences[2] = {first, second};
        u64 values[1] = {1};
        state->polledIndices.clear();
        queue->submit({}, Span<Fence* const>(fences, 2), Span<const u64>(values, 1), nullptr, 0);
        // Read before RunPending, so the value comes from the wait inside submit and not from
        // callbacks delivered later.
        EXPECT_EQ(first->completedValue(), 1u);
        EXPECT_EQ(state->polledIndices.size(), 1u);
        state->RunPending();
        device->destroyFence(&first);
        device->destroyFence(&second);
    }

    // Library writes need sizes in multiples of 4. A buffer with a CPU shadow can fill up the
    // missing bytes from it, but a GPU-only buffer has nothing to fill from, so an odd size is
    // refused with a message and the batch carries on with its other writes.
    TEST_F(WebGpuQueueTest, TransferWritesArePaddedFromTheShadowOrRefused)
    {
        BufferDesc desc;
        desc.size = 16;
        desc.usage = BufferUsage::Uniform;
        desc.memory = MemoryUsage::CpuToGpu;
        Buffer* shadowed = nullptr;
        ASSERT_EQ(device->CreateBuffer(desc, &shadowed), ErrorCode::Ok);
        u8* bytes = static_cast<u8*>(shadowed->Map());
        // A byte's value gives away its position: byte 10 holds 0xAA and byte 11 holds 0xAB, so
        // padding taken from the wrong place or filled with zeros would show.
        for (u8 i = 0; i < 16; ++i)
            bytes[i] = static_cast<u8>(0xA0 + i);
        shadowed->Unmap();
        desc.memory = MemoryUsage::GpuOnly;
        Buffer* gpuOnly = nullptr;
        ASSERT_EQ(device->CreateBuffer(desc, &gpuOnly), ErrorCode::Ok);

        TransferBatch* batch = nullptr;
        ASSERT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
        const u8 six[6] = {1, 2, 3, 4, 5, 6};
        Messages messages;
        batch->writeBuffer(shadowed, 4, Span<const u8>(six, 6));
        batch->writeBuffer(gpuOnly, 0, Span<const u8>(six, 6));
        batch->writeBuffer(gpuOnly, 8, Span<const u8>(six, 4));
        EXPECT_EQ(messages.Count("[webgpu] TransferBatch::writeBuffer: 6 bytes is not a multiple of 4"), 1u);
        EXPECT_EQ(batch->submit(), ErrorCode::Ok);
        // Six bytes at offset 4 cover 4 to 9 and grow to eight, so bytes 10 and 11 come from the
        // shadow.
        EXPECT_EQ(state->Count("wgpuQueueWriteBuffer offset=4 size=8"), 1u);
        EXPECT_EQ(state->Count("wgpuQueueWriteBuffer offset=8 size=4"), 1u);
        const std::vector<u8>& gpu = *fake.bufferBytes(static_cast<WebGpuBuffer*>(shadowed)->handle);
        // The last byte of the source, `six[5]`, lands at 4 + 5 = 9, and padding begins right
        // after it.
        EXPECT_EQ(gpu[9], 6);
        EXPECT_EQ(gpu[10], 0xAA);
        EXPECT_EQ(gpu[11], 0xAB);
        // The shadow follows the write, so a later flush neither undoes it nor sends it again.
        size_t writes = state->Count("wgpuQueueWriteBuffer");
        shadowed->Map();
        shadowed->Unmap();
        EXPECT_EQ(state->Count("wgpuQueueWriteBuffer"), writes);
        // Counts the bytes asked for, 6 + 4, not the 8 + 4 that were sent. The refused write adds
        // nothing, and neither do the 16 pattern bytes uploaded by the first Unmap.
        EXPECT_EQ(device->GetStatistics().uploadBytes, 10u);
        queue->destroyTransferBatch(&batch);
        EXPECT_EQ(batch, nullptr);
    }

    // The copy extent is rounded up to whole blocks of the format, while the data size goes
    // through as given. A width of 10 becomes 12 with 4x4 blocks, 16 with 8x8 blocks and stays 10
    // for an uncompressed format.
    TEST_F(WebGpuQueueTest, BlockFormatsRoundTheirTextureWrites)
    {
        TransferBatch* batch = nullptr;
        ASSERT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
        struct Case
        {
            TextureFormat format;
            const char* line;
        };
        const Case cases[] = {{TextureFormat::BC1RGBAUnorm, "wgpuQueueWriteTexture size=4 extent=12x12x1"},
                              {TextureFormat::ASTC8x8Unorm, "wgpuQueueWriteTexture size=4 extent=16x16x1"},
                              {TextureFormat::RGBA8Unorm, "wgpuQueueWriteTexture size=4 extent=10x10x1"}};
        // Switched on by hand, so that the compressed textures can be created whatever the fake
        // device reports.
        device->limits.textureCompressionBC = device->limits.textureCompressionASTC = true;
        const u8 data[4] = {};
        for (const Case& c : cases)
        {
            TextureDesc desc = TextureDesc::RenderTarget2D(c.format, 16, 16, 1, "");
            // Replaces the usage that the render target helper set, because block-compressed
            // formats cannot be render attachments.
            desc.usage = TextureUsage::Sampled | TextureUsage::CopyDst;
            Texture* texture = nullptr;
            ASSERT_EQ(device->CreateTexture(desc, &texture), ErrorCode::Ok);
            batch->writeTexture(texture, Span<const u8>(data, 4), TextureDataLayout{}, Extent3D{10, 10, 1}, 0, 0);
            // A null fence means nothing is signalled. The same batch is filled and submitted
            // again in the next round, so a submission must leave it empty and usable.
            EXPECT_EQ(batch->submitAsync(nullptr, 0), ErrorCode::Ok);
            EXPECT_EQ(state->Count(c.line), 1u) << c.line;
            device->DestroyTexture(&texture);
        }
        queue->destroyTransferBatch(&batch);
    }

    TEST_F(WebGpuQueueTest, TextureWritesGoToTheirMipAndLayerWithTheirLayoutAndCount)
    {
        TextureDesc desc = TextureDesc::RenderTarget2D(TextureFormat::RGBA8Unorm, 16, 16, 1, "");
        desc.usage = TextureUsage::Sampled | TextureUsage::CopyDst;
        desc.mipLevels = 3;
        desc.arrayLayers = 4;
        Texture* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(desc, &texture), ErrorCode::Ok);
        TransferBatch* batch = nullptr;
        ASSERT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
        std::vector<u8> data(64, 0x5A);
        // Level 2 of a 16x16 texture is 4x4. A row of four RGBA8 texels takes 16 bytes and four
        // rows take 64, so the data covers exactly that level of one layer.
        batch->writeTexture(texture, Span<const u8>(data.data(), data.size()), TextureDataLayout{0, 16, 4}, Extent3D{4, 4, 1},
                            2, 3);
        EXPECT_EQ(batch->submitAsync(nullptr, 0), ErrorCode::Ok);
        EXPECT_EQ(state->lastWriteTexture.mipLevel, 2u);
        // The array layer travels in the z of the copy origin, because the library has no separate
        // layer field for a copy.
        EXPECT_EQ(state->lastWriteTexture.origin.z, 3u);
        EXPECT_EQ(state->lastWriteLayout.bytesPerRow, 16u);
        EXPECT_EQ(state->lastWriteLayout.rowsPerImage, 4u);
        EXPECT_EQ(device->GetStatistics().uploadBytes, 64u);
        queue->destroyTransferBatch(&batch);
        device->DestroyTexture(&texture);
    }

    // Buffers may stay mapped across submissions, so submit itself has to look for changed bytes
    // and upload them before it hands over command buffers. Otherwise the GPU would read old
    // contents.
    TEST_F(WebGpuQueueTest, ASubmissionFirstSendsWhatMappedBuffersChanged)
    {
        BufferDesc desc;
        desc.size = 16;
        desc.usage = BufferUsage::Uniform;
        desc.memory = MemoryUsage::CpuToGpu;
        Buffer* buffer = nullptr;
        ASSERT_EQ(device->CreateBuffer(desc, &buffer), ErrorCode::Ok);
        u8* bytes = static_cast<u8*>(buffer->Map());
        bytes[3] = 9;
        std::vector<CommandBuffer*> buffers = Finished(1);
        queue->submit(Span<CommandBuffer* const>(buffers.data(), 1));
        // The buffer stays mapped: its bytes went out before the submission that reads them.
        EXPECT_EQ((*fake.bufferBytes(static_cast<WebGpuBuffer*>(buffer)->handle))[3], 9);
        size_t writes = state->Count("wgpuQueueWriteBuffer");
        // Nothing was written since the last submission, so even though the buffer is still mapped
        // there is no second upload.
        queue->submit({});
        EXPECT_EQ(state->Count("wgpuQueueWriteBuffer"), writes);
    }

    // The blocking submit waits for the work-done callback even when the batch holds no writes. If
    // the callback does not come, the call returns an error and leaves its record behind for that
    // callback.
    TEST_F(WebGpuQueueTest, ABlockingSubmitThatTimesOutSaysSo)
    {
        TransferBatch* batch = nullptr;
        ASSERT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
        state->workDoneAt = -1;
        Messages messages;
        EXPECT_EQ(batch->submit(), ErrorCode::Unknown);
        EXPECT_TRUE(messages.Has("[webgpu] TransferBatch::submit timed out"));
        // The abandoned record is freed by its late callback.
        state->RunPending();
        Fence* fence = nullptr;
        ASSERT_EQ(device->createFence(0, &fence), ErrorCode::Ok);
        state->workDoneAt = 1;
        // The batch has to remain usable after the timeout, and the fence now reports completion
        // in place of a blocking wait.
        EXPECT_EQ(batch->submitAsync(fence, 4), ErrorCode::Ok);
        EXPECT_TRUE(fence->wait(4, 0));
        device->destroyFence(&fence);
        queue->destroyTransferBatch(&batch);
    }

    // --- swap chain ---

    TEST(WebGpuSurfaceFormats, NegotiationPrefersTheRequestThenItsTwinThenTheFirstOffered)
    {
        using F = TextureFormat;
        struct Case
        {
            F requested;
            std::vector<F> offered;
            F expected;
        };
        const Case cases[] = {
            {F::BGRA8UnormSrgb, {F::BGRA8Unorm, F::RGBA8UnormSrgb}, F::RGBA8UnormSrgb},
            {F::BGRA8UnormSrgb, {F::BGRA8Unorm}, F::BGRA8Unorm},
            {F::BGRA8UnormSrgb, {F::Undefined}, F::BGRA8UnormSrgb},
            {F::RGBA8Unorm, {F::Undefined, F::BGRA8Unorm}, F::BGRA8Unorm},
            {F::BGRA8UnormSrgb, {F::BGRA8UnormSrgb, F::RGBA8UnormSrgb}, F::BGRA8UnormSrgb},
            {F::RGBA16Float, {F::RGBA8Unorm}, F::RGBA8Unorm},
            // Each twin keeps its encoding: an unlisted sRGB request never falls to a UNORM twin.
            {F::RGBA8UnormSrgb, {F::BGRA8Unorm, F::BGRA8UnormSrgb}, F::BGRA8UnormSrgb},
            {F::BGRA8Unorm, {F::RGBA8UnormSrgb, F::RGBA8Unorm}, F::RGBA8Unorm},
            {F::RGBA8Unorm, {F::BGRA8UnormSrgb, F::BGRA8Unorm}, F::BGRA8Unorm},
        };
        for (const Case& c : cases)
            EXPECT_EQ(NegotiateSurfaceFormat(c.requested, Span<const F>(c.offered.data(), c.offered.size())), c.expected);
        // The number 40 is something ToWGPUTextureFormat can produce, yet the surface translation
        // gives Undefined for it. The two functions are therefore not full inverses of each other.
        EXPECT_EQ(FromWGPUSurfaceFormat(40), F::Undefined);
        EXPECT_EQ(FromWGPUSurfaceFormat(WGPUTextureFormat_RGBA8UnormSrgb), F::RGBA8UnormSrgb);
    }

    // Request 0 wants Immediate and settles for Mailbox when that is not offered. Request 3 wants
    // FifoRelaxed and settles for Fifo. An unknown number such as 9 also ends at Fifo, the mode
    // WebGPU surfaces have to support.
    TEST(WebGpuPresentModes, UnofferedModesFallBackToMailboxOrFifo)
    {
        // Fifo stands first on purpose: the third case takes a span of length 1 over this array
        // and so offers Fifo alone.
        const WGPUPresentMode fifoAndMailbox[2] = {WGPUPresentMode_Fifo, WGPUPresentMode_Mailbox};
        const WGPUPresentMode all[4] = {WGPUPresentMode_Fifo, WGPUPresentMode_FifoRelaxed, WGPUPresentMode_Immediate,
                                        WGPUPresentMode_Mailbox};
        struct Case
        {
            u32 requested;
            Span<const WGPUPresentMode> offered;
            WGPUPresentMode expected;
        };
        const Case cases[] = {
            {0, Span<const WGPUPresentMode>(fifoAndMailbox, 2), WGPUPresentMode_Mailbox},
            {3, Span<const WGPUPresentMode>(fifoAndMailbox, 2), WGPUPresentMode_Fifo},
            {1, Span<const WGPUPresentMode>(fifoAndMailbox, 1), WGPUPresentMode_Fifo},
            {0, Span<const WGPUPresentMode>(all, 4), WGPUPresentMode_Immediate},
            {3, Span<const WGPUPresentMode>(all, 4), WGPUPresentMode_FifoRelaxed},
            {9, Span<const WGPUPresentMode>(all, 4), WGPUPresentMode_Fifo},
        };
        for (const Case& c : cases)
            EXPECT_EQ(NegotiatePresentMode(c.requested, c.offered), c.expected) << c.requested;
    }

    // Adds a window surface on top of the queue fixture. TearDown runs in the reverse order of
    // creation: swap chain, surface, then the queue fixture's own objects. A test may leave
    // `swapChain` null, as the refused creation does, and TearDown passes it on all the same.
    class WebGpuSwapChainTest : public WebGpuQueueTest
    {
    protected:
        void SetUp() override
        {
            WebGpuQueueTest::SetUp();
            int window = 0;
            ASSERT_EQ(backend->createSurface(&window, &window, &surface, kWindowSystemX11), ErrorCode::Ok);
        }
        void TearDown() override
        {
            if (device != nullptr)
            {
                device->DestroySwapChain(&swapChain);
                device->DestroySurface(&surface);
            }
            WebGpuQueueTest::TearDown();
        }
        // Returns the error code and does not check it, so that a refused creation can be tested
        // too. The result goes into the member, so an earlier swap chain has to be destroyed
        // before the next call or its pointer is lost.
        ErrorCode Make(TextureFormat format, u32 imageCount = 2, u32 width = 640, u32 height = 480)
        {
            SwapChainDesc desc;
            desc.width = width;
            desc.height = height;
            desc.format = format;
            desc.presentMode = PresentMode::Fifo;
            desc.imageCount = imageCount;
            return device->CreateSwapChain(surface, desc, &swapChain);
        }

        Surface* surface = nullptr;
        SwapChain* swapChain = nullptr;
    };

    TEST_F(WebGpuSwapChainTest, ConfigurationLogsTheNegotiatedFormat)
    {
        struct Case
        {
            std::vector<WGPUTextureFormat> offered;
            const char* line;
            bool warns;
            WGPUTextureFormat negotiated;
        };
        const Case cases[] = {
            {{WGPUTextureFormat_BGRA8UnormSrgb}, "[RHI] swapchain surface format: requested BGRA8UnormSrgb, negotiated BGRA8UnormSrgb",
             false, WGPUTextureFormat_BGRA8UnormSrgb},
            {{WGPUTextureFormat_BGRA8Unorm}, "[RHI] swapchain surface format: requested BGRA8UnormSrgb, negotiated BGRA8Unorm", true,
             WGPUTextureFormat_BGRA8Unorm},
            {{WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_RGBA8UnormSrgb},
             "[RHI] swapchain surface format: requested BGRA8UnormSrgb, negotiated RGBA8UnormSrgb", false,
             WGPUTextureFormat_RGBA8UnormSrgb},
        };
        for (const Case& c : cases)
        {
            // Set before Make, because the format is negotiated while the swap chain is being
            // created.
            state->surfaceFormats = c.offered;
            Messages messages;
            ASSERT_EQ(Make(TextureFormat::BGRA8UnormSrgb), ErrorCode::Ok);
            EXPECT_TRUE(messages.Has(c.line));
            // Compares two booleans, so the case that warns must warn and the two that find an
            // sRGB format must stay silent.
            EXPECT_EQ(messages.Has("[RHI] swapchain negotiated a NON-sRGB format (BGRA8Unorm) - the surface offered no sRGB "
                                   "target; output may look washed out where the final pass assumes encode-on-write"),
                      c.warns);
            EXPECT_EQ(messages.Count("[RHI] swapchain negotiated a NON-sRGB format"), c.warns ? 1u : 0u);
            EXPECT_EQ(state->lastSurfaceConfiguration.usage, 0x13u);
            // The surface is configured, and its images viewed, in the negotiated format.
            EXPECT_EQ(state->lastSurfaceConfiguration.format, c.negotiated);
            // An image has to be acquired before `lastView` says anything about the swap chain's
            // own view.
            ASSERT_EQ(swapChain->acquireNextImage(), ErrorCode::Ok);
            EXPECT_EQ(state->lastView.format, c.negotiated);
            EXPECT_EQ(state->lastSurfaceConfiguration.presentMode, WGPUPresentMode_Fifo);
            device->DestroySwapChain(&swapChain);
            // The counter runs over the whole test and the pointer difference is the index of the
            // case, so this expects one more unconfigure per destroyed swap chain.
            EXPECT_EQ(state->Count("wgpuSurfaceUnconfigure"), static_cast<size_t>(&c - cases) + 1);
        }
    }

    // An empty format list means the adapter cannot present to this surface. Creation must then
    // stop before it configures the surface, leave the output pointer null and tell the user which
    // setting to change.
    TEST_F(WebGpuSwapChainTest, ASurfaceWithoutFormatsIsRefused)
    {
        state->surfaceFormats.clear();
        Messages messages;
        EXPECT_EQ(Make(TextureFormat::BGRA8UnormSrgb), ErrorCode::NotSupported);
        EXPECT_EQ(swapChain, nullptr);
        EXPECT_TRUE(messages.Has("[webgpu] this adapter cannot present to the window surface - set ENV_WEBGPU_ADAPTER=<index> "
                                 "(adapter list logged at startup)"));
        EXPECT_EQ(state->Count("wgpuSurfaceConfigure"), 0u);
    }

    TEST_F(WebGpuSwapChainTest, AcquirePresentAndResize)
    {
        ASSERT_EQ(Make(TextureFormat::BGRA8UnormSrgb, 2, 640, 460), ErrorCode::Ok);
        // No image has been acquired yet, so there is nothing to present.
        EXPECT_EQ(swapChain->present(queue), ErrorCode::InvalidArgument);
        ASSERT_EQ(swapChain->acquireNextImage(), ErrorCode::Ok);
        // The index moves on at acquire, modulo the image count: from 0 to (0 + 1) % 2 = 1, and at
        // the second acquire to (1 + 1) % 2 = 0.
        EXPECT_EQ(swapChain->currentImageIndex(), 1u);
        // The swap chain was requested with a height of 460 and reports 480 once an image is
        // acquired. Code that sizes other targets should read it from here and not from its own
        // request.
        EXPECT_EQ(swapChain->height(), 480u);
        ASSERT_NE(swapChain->currentTextureView(), nullptr);
        EXPECT_EQ(swapChain->currentTexture()->desc.format, TextureFormat::BGRA8UnormSrgb);
        EXPECT_EQ(swapChain->present(queue), ErrorCode::Ok);
        // Presenting gives up the image, so a second present without an acquire is refused and the
        // current texture is null.
        EXPECT_EQ(swapChain->present(queue), ErrorCode::InvalidArgument);
        EXPECT_EQ(swapChain->currentTexture(), nullptr);
        ASSERT_EQ(swapChain->acquireNextImage(), ErrorCode::Ok);
        EXPECT_EQ(swapChain->currentImageIndex(), 0u);
        state->presentStatus = 2;
        EXPECT_EQ(swapChain->present(queue), ErrorCode::Unknown);
        // Present was called four times, but the two calls without an image must not reach the
        // library.
        EXPECT_EQ(state->Count("wgpuSurfacePresent"), 2u);

        struct Case
        {
            WGPUSurfaceGetCurrentTextureStatus status;
            ErrorCode expected;
        };
        // Outdated and Lost map to the code that tells the caller to renew the swap chain. A
        // timeout is an ordinary error, and a suboptimal image is still usable and counts as
        // success.
        const Case cases[] = {{WGPUSurfaceGetCurrentTextureStatus_Outdated, kSwapChainOutOfDate},
                              {WGPUSurfaceGetCurrentTextureStatus_Lost, kSwapChainOutOfDate},
                              {WGPUSurfaceGetCurrentTextureStatus_Timeout, ErrorCode::Unknown},
                              {WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal, ErrorCode::Ok}};
        for (const Case& c : cases)
        {
            state->surfaceTextureStatus = c.status;
            EXPECT_EQ(swapChain->acquireNextImage(), c.expected) << c.status;
        }
        size_t configured = state->Count("wgpuSurfaceConfigure");
        // A width of 0 is accepted and the size is remembered, but the surface is not configured,
        // since WebGPU does not allow a zero extent. The next resize with a real size configures
        // it again.
        EXPECT_EQ(swapChain->resize(0, 600), ErrorCode::Ok);
        EXPECT_EQ(swapChain->height(), 600u);
        EXPECT_EQ(state->Count("wgpuSurfaceConfigure"), configured);
        EXPECT_EQ(swapChain->resize(800, 600), ErrorCode::Ok);
        EXPECT_EQ(state->Count("wgpuSurfaceConfigure 800x600"), 1u);
    }

    // The image index is taken modulo the count, so a count of 0 has to be raised to 1 to avoid
    // dividing by zero. With one image the index stays at (0 + 1) % 1 = 0.
    TEST_F(WebGpuSwapChainTest, AnImageCountOfZeroCountsAsOne)
    {
        ASSERT_EQ(Make(TextureFormat::BGRA8UnormSrgb, 0), ErrorCode::Ok);
        EXPECT_EQ(swapChain->imageCount(), 1u);
        ASSERT_EQ(swapChain->acquireNextImage(), ErrorCode::Ok);
        EXPECT_EQ(swapChain->currentImageIndex(), 0u);
        EXPECT_EQ(swapChain->present(queue), ErrorCode::Ok);
    }
} // namespace
