// The same recorded work on every backend this machine can run, read back and compared byte for
// byte with Vulkan on the CPU driver. WebGPU runs on the test build's stand-in library, which keeps
// buffer and texture bytes and carries out writes, copies and clears, but draws nothing: rows that
// draw or dispatch leave it out.

#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Messages.h"
#include "Rhi/Validation/Validation.h"
#include "Rhi/Vulkan/VulkanBackend.h"
#include "Rhi/WebGpu/WebGpuBackend.h"

#include "../../Tests/CpuDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace rhi;

namespace
{
    // A row is 64 pixels of 4 bytes, so 256 bytes, and the whole image is 1024. WebGPU wants
    // bytesPerRow in buffer and texture copies to be a multiple of 256, so a width that is not a
    // multiple of 64 would need padded rows and different offsets throughout the file.
    constexpr u32 kWidth = 64, kHeight = 4, kRowBytes = kWidth * 4, kBytes = kRowBytes * kHeight;

    // One backend and a device on its first adapter.
    struct Gpu
    {
        // Both pointers are owned here and released by the destructor, so a Gpu is handed to the
        // rows by reference; a copy would destroy the same objects twice.
        Backend* backend = nullptr;
        Device* device = nullptr;
        // The device goes before the backend it came from. The null checks matter because Open can
        // fail before either pointer is set.
        ~Gpu()
        {
            if (device != nullptr)
                device->destroy();
            if (backend != nullptr)
                backend->destroy();
        }
        // Takes the made backend behind the validation layer and opens a device on its first adapter.
        bool Open(ErrorCode made)
        {
            // The factory call is the argument, so it has already written the backend member by
            // the time this test reads it.
            if (made != ErrorCode::Ok || backend == nullptr)
                return false;
            Backend* validated = CreateValidatedBackend(backend, core::DefaultAllocator());
            if (validated == nullptr)
                return false;
            // From here the destructor destroys the wrapper instead of the backend that was passed
            // in. If wrapping failed, the member still holds the original, and that one is
            // destroyed.
            backend = validated;
            if (backend->enumerateAdapters().IsEmpty())
                return false;
            return backend->enumerateAdapters()[0]->CreateDevice(DeviceDesc{}, &device) == ErrorCode::Ok;
        }

        Texture* MakeTexture(u32 usage)
        {
            TextureDesc desc = TextureDesc::RenderTarget2D(TextureFormat::RGBA8Unorm, kWidth, kHeight, 1, "conformance");
            // Replaces whatever usage RenderTarget2D chose, so the texture has exactly the flags
            // the caller passes and each row must list every use it makes of it.
            desc.usage = usage;
            Texture* texture = nullptr;
            // EXPECT rather than ASSERT, because the ASSERT macros return without a value and
            // cannot be used in a function that returns one. The failure is recorded against the
            // running test.
            EXPECT_EQ(device->CreateTexture(desc, &texture), ErrorCode::Ok);
            return texture;
        }
        Buffer* MakeBuffer(u64 size, u32 usage, MemoryUsage memory)
        {
            BufferDesc desc;
            desc.size = size;
            desc.usage = usage;
            desc.memory = memory;
            Buffer* buffer = nullptr;
            EXPECT_EQ(device->CreateBuffer(desc, &buffer), ErrorCode::Ok);
            return buffer;
        }
        // Records with `record`, submits, waits and returns the readback buffer's bytes.
        std::vector<u8> Run(const std::function<void(CommandEncoder&, Buffer* readback)>& record)
        {
            Buffer* readback = MakeBuffer(kBytes, BufferUsage::CopyDst, MemoryUsage::GpuToCpu);
            CommandPool* pool = nullptr;
            EXPECT_EQ(device->createCommandPool(QueueType::Graphics, &pool), ErrorCode::Ok);
            CommandEncoder* encoder = nullptr;
            EXPECT_EQ(pool->createCommandEncoder(&encoder), ErrorCode::Ok);
            record(*encoder, readback);
            CommandBuffer* commands = encoder->finish();
            Fence* fence = nullptr;
            // The fence starts at 0 and the submit signals 1, so waiting for 1 returns only once
            // this submission has completed.
            EXPECT_EQ(device->createFence(0, &fence), ErrorCode::Ok);
            Queue* queue = device->GetQueue(QueueType::Graphics, 0);
            queue->submit(Span<CommandBuffer* const>(&commands, 1), fence, 1);
            // No practical timeout. The wait has to come before the mapping, and it also lets the
            // rows destroy their textures and buffers as soon as Run returns.
            EXPECT_TRUE(fence->wait(1, ~u64(0)));
            // Starts as zeros, so a readback that cannot be mapped still gives a full-sized
            // vector, and the callers can index it.
            std::vector<u8> bytes(kBytes, 0);
            if (const void* mapped = readback->Map())
                std::memcpy(bytes.data(), mapped, kBytes);
            readback->Unmap();
            device->destroyFence(&fence);
            pool->destroyCommandEncoder(&encoder);
            device->destroyCommandPool(&pool);
            device->DestroyBuffer(&readback);
            return bytes;
        }
    };

    // Rows are tightly packed and the region covers all 1024 bytes, which is exactly the size of
    // the readback buffer. The fields not set here keep their defaults.
    BufferTextureCopy WholeTexture()
    {
        BufferTextureCopy region;
        region.bytesPerRow = kRowBytes;
        region.rowsPerImage = kHeight;
        region.width = kWidth;
        region.height = kHeight;
        region.depth = 1;
        return region;
    }

    std::vector<u8> Pattern()
    {
        std::vector<u8> bytes(kBytes);
        // The cast keeps the low 8 bits: the values run 3, 10, 17 and so on, byte 36 is 255 and
        // byte 37 wraps from 262 to 6. The last byte, 1023, is 252.
        for (u32 i = 0; i < kBytes; ++i)
            bytes[i] = static_cast<u8>(i * 7 + 3);
        return bytes;
    }

    // The work of one row, recorded the same way on every backend.
    struct Row
    {
        const char* name;
        std::function<std::vector<u8>(Gpu&)> run;
    };

    std::vector<u8> ClearAndReadBack(Gpu& gpu)
    {
        Texture* texture = gpu.MakeTexture(TextureUsage::RenderTarget | TextureUsage::CopySrc);
        TextureViewDesc viewDesc;
        viewDesc.dimension = TextureViewDimension::View2D;
        viewDesc.mipLevelCount = 1;
        viewDesc.arrayLayerCount = 1;
        TextureView* view = nullptr;
        EXPECT_EQ(gpu.device->CreateTextureView(texture, viewDesc, &view), ErrorCode::Ok);
        std::vector<u8> bytes = gpu.Run([&](CommandEncoder& encoder, Buffer* readback) {
            encoder.textureBarrier(texture, ResourceState::Undefined, ResourceState::RenderTarget);
            RenderPassDesc pass;
            pass.colorAttachmentCount = 1;
            pass.colorAttachments[0].view = view;
            // The pass holds no draws; the load operation alone fills the texture, and Store keeps
            // the result for the copy that follows.
            pass.colorAttachments[0].loadOp = LoadOp::Clear;
            pass.colorAttachments[0].storeOp = StoreOp::Store;
            const f32 color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
            std::memcpy(pass.colorAttachments[0].clearColor, color, sizeof(color));
            encoder.beginRenderPass(pass)->End();
            // The copy reads what the pass wrote, so the texture must leave the render target
            // state first.
            encoder.textureBarrier(texture, ResourceState::RenderTarget, ResourceState::CopySrc);
            encoder.copyTextureToBuffer(texture, readback, WholeTexture());
        });
        // The view refers to the texture, so it is destroyed first.
        gpu.device->DestroyTextureView(&view);
        gpu.device->DestroyTexture(&texture);
        return bytes;
    }

    std::vector<u8> BufferThroughTexture(Gpu& gpu)
    {
        Buffer* upload = gpu.MakeBuffer(kBytes, BufferUsage::CopySrc, MemoryUsage::CpuToGpu);
        std::vector<u8> pattern = Pattern();
        // The upload is filled and unmapped before Run submits the copy that reads it.
        std::memcpy(upload->Map(), pattern.data(), kBytes);
        upload->Unmap();
        Texture* texture = gpu.MakeTexture(TextureUsage::CopyDst | TextureUsage::CopySrc | TextureUsage::Sampled);
        std::vector<u8> bytes = gpu.Run([&](CommandEncoder& encoder, Buffer* readback) {
            encoder.textureBarrier(texture, ResourceState::Undefined, ResourceState::CopyDst);
            encoder.copyBufferToTexture(upload, texture, WholeTexture());
            encoder.textureBarrier(texture, ResourceState::CopyDst, ResourceState::CopySrc);
            encoder.copyTextureToBuffer(texture, readback, WholeTexture());
        });
        gpu.device->DestroyTexture(&texture);
        gpu.device->DestroyBuffer(&upload);
        return bytes;
    }

    std::vector<u8> TransferBatchUploads(Gpu& gpu)
    {
        // The first half of the bytes goes into a buffer, the whole pattern into a texture; the
        // readback gets the texture and then the buffer over its first half.
        std::vector<u8> pattern = Pattern();
        Buffer* buffer = gpu.MakeBuffer(kBytes / 2, BufferUsage::CopyDst | BufferUsage::CopySrc, MemoryUsage::GpuOnly);
        Texture* texture = gpu.MakeTexture(TextureUsage::CopyDst | TextureUsage::CopySrc | TextureUsage::Sampled);
        TransferBatch* batch = nullptr;
        Queue* queue = gpu.device->GetQueue(QueueType::Graphics, 0);
        EXPECT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
        // Reversed so that the buffer's bytes can be told from the texture's. Byte i is 3 + 7i in
        // the pattern and 252 - 7i here, modulo 256; one is odd when the other is even, so the two
        // differ at every offset.
        std::vector<u8> reversed(pattern.rbegin(), pattern.rend());
        batch->writeBuffer(buffer, 0, Span<const u8>(reversed.data(), kBytes / 2));
        TextureDataLayout layout;
        layout.bytesPerRow = kRowBytes;
        layout.rowsPerImage = kHeight;
        batch->writeTexture(texture, Span<const u8>(pattern.data(), kBytes), layout, Extent3D{kWidth, kHeight, 1}, 0, 0);
        EXPECT_EQ(batch->submit(), ErrorCode::Ok);
        queue->destroyTransferBatch(&batch);
        std::vector<u8> bytes = gpu.Run([&](CommandEncoder& encoder, Buffer* readback) {
            // The batch has already filled the texture, so the barrier starts from ShaderRead.
            // Starting from Undefined would allow the contents to be discarded.
            encoder.textureBarrier(texture, ResourceState::ShaderRead, ResourceState::CopySrc);
            encoder.copyTextureToBuffer(texture, readback, WholeTexture());
            // The state does not change; the barrier is there for order. Both copies write the
            // start of the readback buffer, and without it the texture's bytes could land after
            // the buffer's.
            encoder.bufferBarrier(readback, ResourceState::CopyDst, ResourceState::CopyDst);
            // Copies 256 bytes, one row. The readback then holds reversed bytes at 0 to 255 and
            // the texture's bytes from 256 on.
            encoder.copyBufferToBuffer(buffer, 0, readback, 0, kBytes / 4);
        });
        gpu.device->DestroyTexture(&texture);
        gpu.device->DestroyBuffer(&buffer);
        return bytes;
    }

    // The pattern into one texture and its reverse into another, then the left half of the first's
    // top two rows copied over the second; the readback is the second texture.
    std::vector<u8> TextureToTexture(Gpu& gpu)
    {
        std::vector<u8> pattern = Pattern();
        std::vector<u8> reversed(pattern.rbegin(), pattern.rend());
        const u32 usage = TextureUsage::CopyDst | TextureUsage::CopySrc | TextureUsage::Sampled;
        Texture* source = gpu.MakeTexture(usage);
        Texture* destination = gpu.MakeTexture(usage);
        TransferBatch* batch = nullptr;
        Queue* queue = gpu.device->GetQueue(QueueType::Graphics, 0);
        EXPECT_EQ(queue->createTransferBatch(&batch), ErrorCode::Ok);
        TextureDataLayout layout;
        layout.bytesPerRow = kRowBytes;
        layout.rowsPerImage = kHeight;
        batch->writeTexture(source, Span<const u8>(pattern.data(), kBytes), layout, Extent3D{kWidth, kHeight, 1}, 0, 0);
        batch->writeTexture(destination, Span<const u8>(reversed.data(), kBytes), layout, Extent3D{kWidth, kHeight, 1}, 0, 0);
        EXPECT_EQ(batch->submit(), ErrorCode::Ok);
        queue->destroyTransferBatch(&batch);
        std::vector<u8> bytes = gpu.Run([&](CommandEncoder& encoder, Buffer* readback) {
            encoder.textureBarrier(source, ResourceState::ShaderRead, ResourceState::CopySrc);
            encoder.textureBarrier(destination, ResourceState::ShaderRead, ResourceState::CopyDst);
            TextureCopy region;
            // 32 pixels by 2 rows, so bytes 0 to 127 of each of the first two rows are replaced
            // and everything else in the destination keeps the reversed pattern.
            region.width = kWidth / 2;
            region.height = 2;
            region.depth = 1;
            encoder.copyTextureToTexture(source, destination, region);
            // The destination is written and then read in the same recording, so it needs a second
            // transition; the source is only read and stays as it is.
            encoder.textureBarrier(destination, ResourceState::CopyDst, ResourceState::CopySrc);
            encoder.copyTextureToBuffer(destination, readback, WholeTexture());
        });
        gpu.device->DestroyTexture(&destination);
        gpu.device->DestroyTexture(&source);
        return bytes;
    }

    // The pattern through a texture and a second one and back, every region's depth left at 0: one slice.
    std::vector<u8> DepthLeftAtZero(Gpu& gpu)
    {
        Buffer* upload = gpu.MakeBuffer(kBytes, BufferUsage::CopySrc, MemoryUsage::CpuToGpu);
        std::vector<u8> pattern = Pattern();
        std::memcpy(upload->Map(), pattern.data(), kBytes);
        upload->Unmap();
        const u32 usage = TextureUsage::CopyDst | TextureUsage::CopySrc | TextureUsage::Sampled;
        Texture* first = gpu.MakeTexture(usage);
        Texture* second = gpu.MakeTexture(usage);
        BufferTextureCopy region = WholeTexture();
        // Overrides the 1 that WholeTexture sets. The same region serves both the upload and the
        // readback, so both directions are tried with 0.
        region.depth = 0;
        TextureCopy whole;
        whole.width = kWidth;
        whole.height = kHeight;
        std::vector<u8> bytes = gpu.Run([&](CommandEncoder& encoder, Buffer* readback) {
            encoder.textureBarrier(first, ResourceState::Undefined, ResourceState::CopyDst);
            encoder.textureBarrier(second, ResourceState::Undefined, ResourceState::CopyDst);
            encoder.copyBufferToTexture(upload, first, region);
            encoder.textureBarrier(first, ResourceState::CopyDst, ResourceState::CopySrc);
            encoder.copyTextureToTexture(first, second, whole);
            encoder.textureBarrier(second, ResourceState::CopyDst, ResourceState::CopySrc);
            encoder.copyTextureToBuffer(second, readback, region);
        });
        gpu.device->DestroyTexture(&second);
        gpu.device->DestroyTexture(&first);
        gpu.device->DestroyBuffer(&upload);
        return bytes;
    }

    // A row added here is picked up by the comparison with Vulkan, but TheRowsReadWhatTheyWrote
    // calls its rows by name and needs its own expectation.
    const Row kRows[] = {
        {"texture to texture", &TextureToTexture},
        {"depth left at 0", &DepthLeftAtZero},
        {"clear", &ClearAndReadBack},
        {"buffer to texture to buffer", &BufferThroughTexture},
        {"transfer batch uploads", &TransferBatchUploads},
    };

    // Counts the validation layer's reports and the Khronos layer's errors while alive.
    class ValidationReports
    {
    public:
        ValidationReports() { SetRhiMessageCallback(&ValidationReports::Take, this); }
        // Clears the callback so that no later message is delivered to a destroyed object.
        ~ValidationReports() { SetRhiMessageCallback(nullptr, nullptr); }
        std::vector<std::string> reports;

    private:
        static bool Take(void* user, RhiMessageSeverity, const char* text)
        {
            // The text's prefix decides, not the severity argument. The lengths 12 and 14 are
            // those of the two prefixes without their terminators, so whatever follows the bracket
            // is ignored.
            if (std::strncmp(text, "[Validation]", 12) == 0 || std::strncmp(text, "[Vulkan ERROR]", 14) == 0)
                static_cast<ValidationReports*>(user)->reports.emplace_back(text);
            return false;
        }
    };

    TEST(RhiConformance, WebGpuReadsTheBytesVulkanReads)
    {
        // Declared before any backend, so it is destroyed last and also catches messages sent
        // while the devices and backends are being torn down.
        ValidationReports validation;
        const char* icd = std::getenv("VK_ICD_FILENAMES");
        // The variable has to name a readable file; unset, empty or unreadable skips the test
        // instead of failing it.
        if (icd == nullptr || *icd == '\0' || access(icd, R_OK) != 0)
            GTEST_SKIP() << rhitest::CpuDriverMissing();
        for (const Row& row : kRows)
        {
            // The rows share MakeTexture, MakeBuffer and Run, so a failure inside those would not
            // otherwise say which row it came from.
            SCOPED_TRACE(row.name);
            // Both devices are made anew for each row, so nothing a row leaves behind reaches the
            // next.
            Gpu vulkan;
            GraphicsDeviceOptions options;
            options.validation = true;
            ASSERT_TRUE(vulkan.Open(vulkan::CreateBackend(options, &vulkan.backend, core::DefaultAllocator())));
            std::vector<u8> expected = row.run(vulkan);

            Gpu webgpu;
            ASSERT_TRUE(webgpu.Open(webgpu::CreateBackend(FAKE_WEBGPU_LIBRARY, &webgpu.backend, core::DefaultAllocator())));
            std::vector<u8> actual = row.run(webgpu);
            // Has to stop the test on a mismatch, because the loop below indexes both vectors by
            // the size of one.
            ASSERT_EQ(actual.size(), expected.size());
            size_t differing = 0;
            for (size_t i = 0; i < actual.size(); ++i)
                differing += actual[i] != expected[i] ? 1 : 0;
            // One count is reported instead of two vectors of 1024 bytes. The casts to int print
            // the bytes as numbers, where u8 would be streamed as characters.
            EXPECT_EQ(differing, 0u) << "first bytes: vulkan " << int(expected[0]) << "," << int(expected[1]) << ","
                                     << int(expected[2]) << "," << int(expected[3]) << " webgpu " << int(actual[0]) << ","
                                     << int(actual[1]) << "," << int(actual[2]) << "," << int(actual[3]);
        }
        // The streamed message is evaluated only when the expectation fails, so front() is never
        // called on an empty vector.
        EXPECT_TRUE(validation.reports.empty()) << validation.reports.front();
    }

    TEST(RhiConformance, TheRowsReadWhatTheyWrote)
    {
        // The stand-in alone: the bytes a correct backend must read back, whatever runs it.
        Gpu webgpu;
        ASSERT_TRUE(webgpu.Open(webgpu::CreateBackend(FAKE_WEBGPU_LIBRARY, &webgpu.backend, core::DefaultAllocator())));
        std::vector<u8> cleared = ClearAndReadBack(webgpu);
        // Each channel is scaled by 255 and rounded: 0.25 gives 63.75, so 64; 0.5 gives 127.5, so
        // 128; 0.75 gives 191.25, so 191; and 1.0 gives 255.
        EXPECT_EQ(std::vector<u8>(cleared.begin(), cleared.begin() + 4), (std::vector<u8>{64, 128, 191, 255}));
        EXPECT_EQ(BufferThroughTexture(webgpu), Pattern());
        EXPECT_EQ(DepthLeftAtZero(webgpu), Pattern());
        std::vector<u8> uploaded = TransferBatchUploads(webgpu);
        std::vector<u8> pattern = Pattern();
        // Offset 0 must come from the reversed buffer, which is 252, the pattern's last byte.
        EXPECT_EQ(uploaded[0], pattern[kBytes - 1]);
        // Offset 256 is the first byte past the buffer copy, so it must still be the texture's 3;
        // the reversed bytes would have 252 there.
        EXPECT_EQ(uploaded[kBytes / 4], pattern[kBytes / 4]);
        // Builds the expected image on the CPU: the reversed pattern, with the first 128 bytes of
        // rows 0 and 1 taken from the pattern, matching the 32 by 2 region the row copies.
        std::vector<u8> copied(pattern.rbegin(), pattern.rend());
        for (u32 y = 0; y < 2; ++y)
            std::memcpy(copied.data() + y * kRowBytes, pattern.data() + y * kRowBytes, kRowBytes / 2);
        EXPECT_EQ(TextureToTexture(webgpu), copied);
    }
} // namespace
