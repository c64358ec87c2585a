// The Vulkan backend under the engine's validation layer, and its transfer batch's repeated destroy.

#include "Rhi/Validation/Validation.h"
#include "VkCommands.h"
#include "VkGpu.h"

#include <cstring>

using namespace rhi;

namespace
{
    // The test GPU with the validation layer wrapped around the Vulkan backend.
    struct ValidatedGpu : vktest::Gpu
    {
        // Builds the fixture one layer at a time: the Vulkan backend, the validating wrapper, the
        // device, then a command pool and a fence that starts at 0. It stops at the first step
        // that fails, so the caller must check the result before touching the device or queue.
        bool OpenValidated()
        {
            GraphicsDeviceOptions options;
            options.validation = true;
            Backend* backend = nullptr;
            if (vulkan::CreateBackend(options, &backend, core::DefaultAllocator()) != ErrorCode::Ok)
                return false;
            // Everything below uses the wrapper and not the bare backend, so the validation layer
            // sits between the tests and Vulkan.
            Backend* validated = CreateValidatedBackend(backend, core::DefaultAllocator());
            if (validated == nullptr)
                return false;
            auto result = GraphicsDevice::FromBackend(validated, 2, DeviceLimits{});
            if (!result)
                return false;
            // The move comes first because device and queue are plain pointers read out of
            // graphics, which has to stay alive while they are used.
            graphics = std::move(result.Value());
            device = graphics->device();
            queue = graphics->queue();
            return device->createCommandPool(QueueType::Graphics, &pool) == ErrorCode::Ok &&
                   device->createFence(0, &fence) == ErrorCode::Ok;
        }
    };

    // Packs four bytes with the first one lowest, so RGBA8 red (255, 0, 0, 255) reads as
    // 0xFF0000FF. Rows are taken as tightly packed: in a 16-wide image, pixel (7, 9) starts at
    // byte (9 * 16 + 7) * 4 = 604.
    u32 Pixel(const std::vector<u8>& bytes, u32 width, u32 x, u32 y)
    {
        const u8* p = &bytes[(usize(y) * width + x) * 4];
        return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
    }
} // namespace

TEST(VkValidated, ClearAndReadbackReportNothing)
{
    VKTEST_REQUIRE_LAVAPIPE();
    ValidatedGpu gpu;
    ASSERT_TRUE(gpu.OpenValidated()) << gpu.messages.All();
    Texture* target = gpu.MakeTexture(TextureFormat::RGBA8Unorm, 16, 16, 1, 1,
                                      TextureUsage::RenderTarget | TextureUsage::CopySrc);
    TextureView* view = gpu.MakeView(target);
    CommandEncoder* encoder = gpu.Begin();
    encoder->textureBarrier(target, ResourceState::Undefined, ResourceState::RenderTarget);
    RenderPassDesc pass;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments[0].view = view;
    pass.colorAttachments[0].loadOp = LoadOp::Clear;
    const f32 colour[4] = {1, 0, 0, 1};
    std::memcpy(pass.colorAttachments[0].clearColor, colour, sizeof(colour));
    encoder->beginRenderPass(pass)->End();
    // The pass leaves the texture as a render target, and reading it back is a copy, so it has to
    // change state before the commands are run.
    encoder->textureBarrier(target, ResourceState::RenderTarget, ResourceState::CopySrc);
    gpu.Run(encoder);
    std::vector<u8> pixels = gpu.ReadTexture(target, 0, 16, 16);
    EXPECT_EQ(Pixel(pixels, 16, 7, 9), 0xFF0000FFu);

    // An upload through a transfer batch that is destroyed before its queue destroys it.
    Buffer* buffer = gpu.MakeBuffer(16, BufferUsage::CopyDst | BufferUsage::CopySrc, MemoryUsage::GpuOnly);
    TransferBatch* batch = nullptr;
    ASSERT_EQ(gpu.queue->createTransferBatch(&batch), ErrorCode::Ok);
    const u8 bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    batch->writeBuffer(buffer, 0, Span<const u8>(bytes, 16));
    EXPECT_EQ(batch->submit(), ErrorCode::Ok);
    batch->destroy();
    gpu.queue->destroyTransferBatch(&batch);
    EXPECT_EQ(gpu.ReadBuffer(buffer, 16), std::vector<u8>(bytes, bytes + 16));

    gpu.device->DestroyBuffer(&buffer);
    gpu.device->DestroyTextureView(&view);
    gpu.device->DestroyTexture(&target);
    // Both prefixes are counted after the objects are destroyed, so complaints about their
    // destruction fail the test too.
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    EXPECT_EQ(gpu.messages.Count("[Validation]"), 0) << gpu.messages.All();
}

TEST(VkTransferBatch, DestroyTwiceReleasesOnce)
{
    VKTEST_OPEN_GPU(gpu);
    Buffer* buffer = gpu.MakeBuffer(16, BufferUsage::CopyDst, MemoryUsage::GpuOnly);
    TransferBatch* batch = nullptr;
    ASSERT_EQ(gpu.queue->createTransferBatch(&batch), ErrorCode::Ok);
    const u8 bytes[4] = {1, 2, 3, 4};
    batch->writeBuffer(buffer, 0, Span<const u8>(bytes, 4));
    EXPECT_EQ(batch->submitAsync(gpu.fence, ++gpu.fenceValue), ErrorCode::Ok);
    batch->destroy();
    // The cast reads the backend's own object, which still exists after destroy(): its staging
    // capacity is back to 0, but the batch itself lives until destroyTransferBatch. The second
    // destroy() must cope with that emptied state.
    EXPECT_EQ(static_cast<vulkan::VkTransferBatchImpl*>(batch)->stagingCapacity, 0u);
    batch->destroy();
    gpu.queue->destroyTransferBatch(&batch);
    EXPECT_EQ(batch, nullptr);
    gpu.device->DestroyBuffer(&buffer);
    EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
}
