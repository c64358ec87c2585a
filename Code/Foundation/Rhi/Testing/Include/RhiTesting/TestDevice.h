#pragma once
// A device for tests and benchmarks with its command pool and fence, render targets of it, and
// submitting and reading back through it.

#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"

#include <vector>

namespace rhitesting
{
    // A graphics device with one graphics command pool and one fence; owns all three and releases
    // the pool and the fence before the device. Derived rigs free their own objects first.
    struct TestDevice
    {
        core::UniquePtr<rhi::GraphicsDevice> graphics;
        // The device and queue of `graphics` (not owned).
        rhi::Device* device = nullptr;
        rhi::Queue* queue = nullptr;
        rhi::CommandPool* pool = nullptr;
        rhi::Fence* fence = nullptr;
        // The value the last submit signals on `fence`.
        u64 fenceValue = 0;

        TestDevice() = default;
        TestDevice(const TestDevice&) = delete;
        TestDevice& operator=(const TestDevice&) = delete;
        // Waits for the device, then destroys the pool and the fence.
        ~TestDevice();

        // Creates the Vulkan backend (the layer on with `validation`) and opens it; false when any step fails.
        bool OpenVulkan(bool validation, bool withFence = true);
        // Takes the backend into a device with two frames in flight, then makes the pool and (when asked) the fence.
        bool Open(rhi::Backend* backend, bool withFence = true);

        // A new encoder of the pool, or null.
        rhi::CommandEncoder* Begin();
        // Finishes the encoder and submits it, signalling the next fence value.
        void Submit(rhi::CommandEncoder* encoder);
        // Waits for the last submit, then destroys the encoder and resets the pool; false on a timeout.
        bool Wait(rhi::CommandEncoder*& encoder);
        // Submit, then Wait.
        bool Run(rhi::CommandEncoder*& encoder);

        // Mip `mip` of a 4-byte-per-texel texture in state `state` copied to host memory through a
        // GPU-to-CPU buffer (the texture is taken to CopySrc and back); empty when the copy fails.
        std::vector<u8> ReadTexture(rhi::Texture* texture, u32 mip, u32 width, u32 height,
                                    u32 state = rhi::ResourceState::CopySrc);
        // The first `size` bytes of a buffer copied to host memory; empty when the copy fails.
        std::vector<u8> ReadBuffer(rhi::Buffer* source, u64 size);
        // Ends the encoder's commands by taking `texture` from RenderTarget to CopySrc, runs them and
        // reads mip 0 back; empty when either step fails.
        std::vector<u8> RunAndRead(rhi::CommandEncoder*& encoder, rhi::Texture* texture, u32 width, u32 height);

    private:
        // A GPU-to-CPU copy target of that size (owned by the caller), or null.
        rhi::Buffer* MakeReadback(u64 size);
        // Runs the copy recorded into the encoder, then takes the read-back buffer's bytes and destroys it.
        std::vector<u8> Collect(rhi::Buffer*& readback, rhi::CommandEncoder*& encoder);
    };

    // A pass of one colour attachment, cleared to `value` in every channel.
    rhi::RenderPassDesc ClearPass(rhi::TextureView* view, f32 value);
    // A texture of `desc` and a 2D view of all of it; false (the view left null) when either fails.
    bool MakeTarget(rhi::Device* device, const rhi::TextureDesc& desc, rhi::Texture*& texture, rhi::TextureView*& view);
    // Destroys the view and the texture that are set.
    void DestroyTarget(rhi::Device* device, rhi::Texture*& texture, rhi::TextureView*& view);
} // namespace rhitesting
