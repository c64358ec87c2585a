#pragma once
// Buffers with their CPU shadow, textures, views and samplers.

#include "Core/Containers/Array.h"
#include "Rhi/Interfaces.h"
#include "WebGpuProcs.h"

namespace rhi::webgpu
{
    // The library format of an interface format; Undefined for Undefined, the two 16-bit normalised
    // formats the library lacks, and values past the table.
    WGPUTextureFormat ToWGPUTextureFormat(TextureFormat format);
    // True for the formats a colour attachment may have.
    bool IsColorRenderable(TextureFormat format);
    // The library usage of interface buffer usage bits (acceleration-structure uses have none).
    WGPUBufferUsage ToWGPUBufferUsage(u32 usage);
    // The library usage of interface texture usage bits.
    WGPUTextureUsage ToWGPUTextureUsage(u32 usage);
    // Texels a block-compressed format rounds each side up to (1 for uncompressed formats).
    u32 WebGpuBlockSize(TextureFormat format);

    // A buffer over the library's. CPU-written buffers keep a shadow that `Map` hands out and that is
    // uploaded on flush, unmap or submit, skipping uploads whose bytes did not change. Readback buffers
    // map for real and wait by pumping events.
    class WebGpuBuffer final : public Buffer
    {
    public:
        ErrorCode Init(const WebGpuProcs* procs, WGPUInstance instance, WGPUDevice device, WGPUQueue queue,
                       const BufferDesc& description);
        void* Map() override;
        void Unmap() override;
        void FlushRange(u64 offset, u64 size) override;
        // Uploads the whole shadow unless the GPU already has these bytes.
        void FlushWhole();
        // FlushWhole while the buffer is mapped; it stays mapped.
        void FlushIfDirty();
        // Releases the library buffer once.
        void Release();

        const WebGpuProcs* procs = nullptr;
        WGPUInstance instance = nullptr;
        WGPUDevice device = nullptr;
        WGPUQueue queue = nullptr;
        WGPUBuffer handle = nullptr;
        core::Array<u8> shadow;
        core::Array<u8> uploaded;
        u8 mapDirty = 0;
        u8 rangeFlushed = 0;
        u8 gpuMapped = 0;
        u64 uploadCount = 0;
        // The size the library buffer was made with (a multiple of 4).
        u64 roundedSize = 0;
    };

    // A buffer map request shared with its callback; freed by whichever side finishes last.
    struct MapRequest
    {
        core::Allocator* allocator = nullptr;
        volatile u8 done = 0;
        volatile u8 succeeded = 0;
        volatile u8 abandoned = 0;
    };
    void OnBufferMapped(WGPUMapAsyncStatus status, WGPUStringView message, void* request, void* unused);

    // A texture the backend made, or a swap-chain image it only wraps.
    class WebGpuTexture final : public Texture
    {
    public:
        ErrorCode Init(const WebGpuProcs* procs, WGPUDevice device, const TextureDesc& description);
        // Adopts a library texture without owning it.
        void Wrap(const WebGpuProcs* procs, WGPUTexture texture, const TextureDesc& description);
        // Releases the library texture when owned; clears the handle either way.
        void Release();

        const WebGpuProcs* procs = nullptr;
        WGPUTexture handle = nullptr;
        u8 owned = 0;
    };

    class WebGpuTextureView final : public TextureView
    {
    public:
        ErrorCode Init(const WebGpuProcs* procs, WebGpuTexture* viewed, const TextureViewDesc& description);
        void Release();

        const WebGpuProcs* procs = nullptr;
        WGPUTextureView handle = nullptr;
    };

    class WebGpuSampler final : public Sampler
    {
    public:
        ErrorCode Init(const WebGpuProcs* procs, WGPUDevice device, const SamplerDesc& description);
        void Release();

        const WebGpuProcs* procs = nullptr;
        WGPUSampler handle = nullptr;
    };
} // namespace rhi::webgpu
