/*
 * Runs GPU work for tests one batch at a time: Begin hands out an encoder, the caller records into
 * it, Submit sends it and Wait blocks until it has finished. Each submit raises fenceValue by one,
 * and Wait waits for that latest value before recycling the pool. The read-back functions use the
 * same cycle, recording a copy into a host-visible buffer and returning its bytes.
 */
#include "RhiTesting/TestDevice.h"

#include <cstring>

namespace rhitesting
{
    TestDevice::~TestDevice()
    {
        // Open never got as far as a device, so there is no pool or fence to destroy.
        if (device == nullptr)
            return;
        // Submitted work may still use the pool's command memory and the fence, so the device must
        // be idle before they go. `graphics` is a member and is destroyed only after this body,
        // which keeps `device` valid here.
        device->WaitIdle();
        if (pool != nullptr)
            device->destroyCommandPool(&pool);
        if (fence != nullptr)
            device->destroyFence(&fence);
    }

    bool TestDevice::OpenVulkan(bool validation, bool withFence)
    {
        rhi::GraphicsDeviceOptions options;
        options.validation = validation;
        rhi::Backend* backend = nullptr;
        if (!rhi::CreateBackendOfKind(rhi::BackendKind::Vulkan, options, &backend) || backend == nullptr)
            return false;
        return Open(backend, withFence);
    }

    bool TestDevice::Open(rhi::Backend* backend, bool withFence)
    {
        auto result = rhi::GraphicsDevice::FromBackend(backend, 2, rhi::DeviceLimits{});
        if (!result)
            return false;
        graphics = std::move(result.Value());
        device = graphics->device();
        queue = graphics->queue();
        // On a failure from here on, `graphics` stays set and the destructor cleans up what was
        // made.
        if (device->createCommandPool(rhi::QueueType::Graphics, &pool) != rhi::ErrorCode::Ok)
            return false;
        // The fence starts at 0 like fenceValue, so the first submit signals 1. A rig opened
        // without a fence must not call Wait or Run, nor the read-back functions built on them,
        // because Wait dereferences the fence.
        return !withFence || device->createFence(0, &fence) == rhi::ErrorCode::Ok;
    }

    rhi::CommandEncoder* TestDevice::Begin()
    {
        rhi::CommandEncoder* encoder = nullptr;
        if (pool->createCommandEncoder(&encoder) != rhi::ErrorCode::Ok)
            return nullptr;
        return encoder;
    }

    void TestDevice::Submit(rhi::CommandEncoder* encoder)
    {
        rhi::CommandBuffer* buffer = encoder->finish();
        // The increment comes first, so fenceValue already holds the value Wait has to look for.
        queue->submit(rhi::Span<rhi::CommandBuffer* const>(&buffer, 1), fence, ++fenceValue);
    }

    bool TestDevice::Wait(rhi::CommandEncoder*& encoder)
    {
        // All bits set is the longest timeout the parameter can hold.
        const bool done = fence->wait(fenceValue, ~u64(0));
        pool->destroyCommandEncoder(&encoder);
        // The reset affects the whole pool, so no other encoder of it should be in use across a
        // Wait.
        pool->Reset();
        return done;
    }

    bool TestDevice::Run(rhi::CommandEncoder*& encoder)
    {
        Submit(encoder);
        return Wait(encoder);
    }

    rhi::Buffer* TestDevice::MakeReadback(u64 size)
    {
        rhi::BufferDesc desc;
        desc.size = size;
        desc.usage = rhi::BufferUsage::CopyDst;
        desc.memory = rhi::MemoryUsage::GpuToCpu;
        rhi::Buffer* readback = nullptr;
        if (device->CreateBuffer(desc, &readback) != rhi::ErrorCode::Ok)
            return nullptr;
        return readback;
    }

    // Takes over the read-back buffer and destroys it whether or not the run succeeded, so callers
    // must not use it afterwards.
    std::vector<u8> TestDevice::Collect(rhi::Buffer*& readback, rhi::CommandEncoder*& encoder)
    {
        std::vector<u8> bytes;
        if (Run(encoder))
        {
            bytes.resize(static_cast<usize>(readback->size()));
            // The mapped bytes are read only after Run has waited for the fence, when the copy is
            // complete.
            std::memcpy(bytes.data(), readback->Map(), bytes.size());
        }
        device->DestroyBuffer(&readback);
        return bytes;
    }

    std::vector<u8> TestDevice::ReadTexture(rhi::Texture* texture, u32 mip, u32 width, u32 height, u32 state)
    {
        // Rows are packed without padding: 64x32 texels give 256 bytes per row and 8192 bytes in
        // all. Width and height are those of the chosen mip, not of mip 0.
        const u32 rowBytes = width * 4;
        rhi::Buffer* readback = MakeReadback(u64(rowBytes) * height);
        if (readback == nullptr)
            return {};
        rhi::CommandEncoder* encoder = Begin();
        if (state != rhi::ResourceState::CopySrc)
            encoder->textureBarrier(texture, state, rhi::ResourceState::CopySrc);
        rhi::BufferTextureCopy region;
        region.bytesPerRow = rowBytes;
        region.rowsPerImage = height;
        region.mipLevel = mip;
        region.width = width;
        region.height = height;
        region.depth = 1;
        encoder->copyTextureToBuffer(texture, readback, region);
        // Puts the texture back into the state the caller passed in, so the caller's next barrier
        // still starts from the right state.
        if (state != rhi::ResourceState::CopySrc)
            encoder->textureBarrier(texture, rhi::ResourceState::CopySrc, state);
        return Collect(readback, encoder);
    }

    std::vector<u8> TestDevice::ReadBuffer(rhi::Buffer* source, u64 size)
    {
        rhi::Buffer* readback = MakeReadback(size);
        if (readback == nullptr)
            return {};
        rhi::CommandEncoder* encoder = Begin();
        encoder->copyBufferToBuffer(source, 0, readback, 0, size);
        return Collect(readback, encoder);
    }

    std::vector<u8> TestDevice::RunAndRead(rhi::CommandEncoder*& encoder, rhi::Texture* texture, u32 width, u32 height)
    {
        // Recorded last in the same encoder, so the transition follows the drawing. The texture
        // must be in RenderTarget at this point.
        encoder->textureBarrier(texture, rhi::ResourceState::RenderTarget, rhi::ResourceState::CopySrc);
        if (!Run(encoder))
            return {};
        // The texture is already in CopySrc, the default state of ReadTexture, so no further
        // barrier is recorded. It stays in CopySrc afterwards.
        return ReadTexture(texture, 0, width, height);
    }

    rhi::RenderPassDesc ClearPass(rhi::TextureView* view, f32 value)
    {
        rhi::RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = view;
        pass.colorAttachments[0].loadOp = rhi::LoadOp::Clear;
        // Covers alpha as well, so a value of 0 clears to transparent black.
        for (f32& c : pass.colorAttachments[0].clearColor)
            c = value;
        return pass;
    }

    bool MakeTarget(rhi::Device* device, const rhi::TextureDesc& desc, rhi::Texture*& texture, rhi::TextureView*& view)
    {
        if (device->CreateTexture(desc, &texture) != rhi::ErrorCode::Ok)
            return false;
        rhi::TextureViewDesc viewDesc;
        viewDesc.dimension = rhi::TextureViewDimension::View2D;
        // If the view fails, the texture stays set and still belongs to the caller. DestroyTarget
        // handles that half-made pair.
        return device->CreateTextureView(texture, viewDesc, &view) == rhi::ErrorCode::Ok;
    }

    void DestroyTarget(rhi::Device* device, rhi::Texture*& texture, rhi::TextureView*& view)
    {
        // The view refers to the texture, so it has to go first.
        if (view != nullptr)
            device->DestroyTextureView(&view);
        if (texture != nullptr)
            device->DestroyTexture(&texture);
    }
} // namespace rhitesting
