#pragma once
// The device: capability answers, object creation and teardown over one library device.

#include "Core/Containers/Array.h"
#include "Rhi/Interfaces.h"
#include "WebGpuProcs.h"
#include "WebGpuCommands.h"
#include "WebGpuPipelines.h"
#include "WebGpuQueue.h"
#include "WebGpuResources.h"

namespace rhi::webgpu
{
    class WebGpuBackend;
    class WebGpuDevice;

    // The device-lost callback's user data: the device once it exists. A failed request's link is
    // kept by the backend, which frees it at the loss callback or with the instance.
    struct DeviceLostLink
    {
        WebGpuDevice* device = nullptr;
        WebGpuBackend* keeper = nullptr;
    };

    // One device request, shared with the answer callback; freed by whichever side finishes last.
    struct DeviceRequest
    {
        core::Allocator* allocator = nullptr;
        const WebGpuProcs* procs = nullptr;
        WGPUDevice device = nullptr;
        volatile u8 done = 0;
        volatile u8 abandoned = 0;
    };

    // The library's callbacks for a device request, its loss and its uncaptured errors.
    void OnRequestDevice(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* request,
                         void* unused);
    void OnDeviceLost(const WGPUDevice* device, WGPUDeviceLostReason reason, WGPUStringView message, void* link,
                      void* unused);
    void OnUncapturedError(const WGPUDevice* device, WGPUErrorType type, WGPUStringView message, void* unused1,
                           void* unused2);

    // The bits FormatFeatures answers for a format on a device with or without BC and ASTC compression.
    u32 WebGpuFormatFeatures(TextureFormat format, bool compressionBC, bool compressionASTC);

    // A query set over the library's.
    class WebGpuQuerySet final : public QuerySet
    {
    public:
        const WebGpuProcs* procs = nullptr;
        WGPUQuerySet handle = nullptr;
    };

    // Pipeline caches hold nothing: the library keeps no serialisable cache.
    class WebGpuPipelineCache final : public PipelineCache
    {
    public:
        u32 dataSize() override { return 0; }
        ErrorCode getData(Span<u8>) override { return ErrorCode::Ok; }
    };

    class WebGpuDevice final : public Device
    {
    public:
        WebGpuDevice(WebGpuProcs* procs, WGPUInstance instance, WGPUAdapter adapter, WGPUDevice device,
                     core::Allocator* allocator);
        ~WebGpuDevice() override = default;

        rhi::ShaderFormat ShaderFormat() override;
        bool IsHeadless() override { return false; }
        Queue* GetQueue(QueueType type, u32 index) override;
        u32 QueueCount(QueueType type) override;
        u32 FormatFeatures(TextureFormat format) override;
        u32 MaxSampleCount() override { return 4; }
        bool SupportsSampleCount(u32 count) override { return count == 1 || count == 4; }
        DeviceStatistics GetStatistics() override;
        bool MemoryBudget(u64* budget, u64* usage) override;
        u32 QueryResultSize(QueryType type) override;
        PipelineStatistics DecodePipelineStatistics(const void* rawResult) override;
        ErrorCode CreateBuffer(const BufferDesc& desc, Buffer** out) override;
        ErrorCode CreateTexture(const TextureDesc& desc, Texture** out) override;
        ErrorCode CreateTextureView(Texture* texture, const TextureViewDesc& desc, TextureView** out) override;
        ErrorCode CreateSampler(const SamplerDesc& desc, Sampler** out) override;
        ErrorCode CreateShaderModule(const ShaderModuleDesc& desc, ShaderModule** out) override;
        ErrorCode CreateBindGroupLayout(const BindGroupLayoutDesc& desc, BindGroupLayout** out) override;
        ErrorCode CreateBindGroup(const BindGroupDesc& desc, BindGroup** out) override;
        ErrorCode CreatePipelineLayout(const PipelineLayoutDesc& desc, PipelineLayout** out) override;
        ErrorCode CreatePipelineCache(const PipelineCacheDesc& desc, PipelineCache** out) override;
        ErrorCode CreateRenderPipeline(const RenderPipelineDesc& desc, RenderPipeline** out) override;
        ErrorCode CreateComputePipeline(const ComputePipelineDesc& desc, ComputePipeline** out) override;
        ErrorCode createCommandPool(QueueType type, CommandPool** out) override;
        ErrorCode createFence(u64 initialValue, Fence** out) override;
        ErrorCode CreateQuerySet(const QuerySetDesc& desc, QuerySet** out) override;
        ErrorCode CreateSwapChain(Surface* surface, const SwapChainDesc& desc, SwapChain** out) override;
        void DestroyBuffer(Buffer** object) override;
        void DestroyTexture(Texture** object) override;
        void DestroyTextureView(TextureView** object) override;
        void DestroySampler(Sampler** object) override;
        void DestroyShaderModule(ShaderModule** object) override;
        void DestroyBindGroupLayout(BindGroupLayout** object) override;
        void DestroyBindGroup(BindGroup** object) override;
        void DestroyPipelineLayout(PipelineLayout** object) override;
        void DestroyPipelineCache(PipelineCache** object) override;
        void DestroyRenderPipeline(RenderPipeline** object) override;
        void DestroyComputePipeline(ComputePipeline** object) override;
        void destroyCommandPool(CommandPool** object) override;
        void destroyFence(Fence** object) override;
        void DestroyQuerySet(QuerySet** object) override;
        void DestroySwapChain(SwapChain** object) override;
        void DestroySurface(Surface** object) override;
        bool IsLost() override { return m_lost; }
        void WaitIdle() override;
        void destroy() override;

        // Uploads every buffer still mapped whose bytes changed; the queue calls it before each submit.
        void FlushMappedBuffers();
        // Adds a signed amount to one statistics counter (atomically).
        static void AddStatistic(u64& counter, i64 delta);

        WebGpuProcs* procs;
        WGPUInstance instance;
        WGPUAdapter adapter;
        WGPUDevice device;
        core::Allocator* allocator;
        WGPUQueue queue = nullptr;
        WebGpuBlitter blitter;
        core::Array<WebGpuBuffer*> buffers;
        DeviceStatistics statistics;
        WebGpuQueue queues[3];
        DeviceLostLink* lostLink = nullptr;
        bool m_lost = false;
        bool m_hasImmediates = false;
        bool m_emulatePushConstants = false;
        bool m_forceWgsl = false;
    };
} // namespace rhi::webgpu
