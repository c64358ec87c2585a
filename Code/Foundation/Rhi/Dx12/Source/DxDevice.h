#pragma once
// The device: its Direct3D device, queues, descriptor heaps and indirect-command signatures, and
// the factory of every other object of the backend.

#include "Core/Containers/Array.h"
#include "DxBackend.h"
#include "DxBlit.h"
#include "DxDeclarations.h"
#include "DxDescriptorHeaps.h"
#include "DxStaging.h"
#include "Rhi/Interfaces.h"

namespace rhi::dx12
{
    // One command queue with the fence and event it waits for idle with.
    class DxQueue final : public Queue
    {
    public:
        // Makes the queue, its fence and its event: Ok, or Unknown (no message). Transfer batches come from `allocator`.
        ErrorCode Init(ID3D12Device* device, QueueType queueType, DeviceStatistics* statistics, core::Allocator* allocator);
        // Waits for idle and releases everything.
        void Shutdown();

        void submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences, Span<const u64> waitValues,
                    Fence* signalFence, u64 signalValue) override;
        void submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, u64 signalValue) override;
        void submit(Span<CommandBuffer* const> commandBuffers) override;
        void submitFrame(Span<CommandBuffer* const> commandBuffers, SwapChain* swapChain, Span<Fence* const> waitFences,
                         Span<const u64> waitValues, Fence* signalFence, u64 signalValue) override;
        void waitIdle() override;
        ErrorCode createTransferBatch(TransferBatch** out) override;
        void destroyTransferBatch(TransferBatch** batch) override;
        f32 timestampPeriod() override;
        bool calibrateTimestamps(u64* gpuTimestamp, u64* cpuTimestamp) override;

        ID3D12CommandQueue* commandQueue() const { return m_queue.Get(); }

    private:
        ID3D12Device* m_device = nullptr;
        core::Allocator* m_allocator = nullptr;
        f32 m_timestampPeriod = 1.0f;
        DxComPtr<ID3D12CommandQueue> m_queue;
        DxComPtr<ID3D12Fence> m_fence;
        u64 m_fenceValue = 0;
        HANDLE m_event = nullptr;
        DeviceStatistics* m_statistics = nullptr;
    };

    class DxDevice final : public Device
    {
    public:
        explicit DxDevice(core::Allocator* owner);
        ~DxDevice() override;

        // Makes the Direct3D device and what every object draws on; Unknown with a message when a step fails.
        ErrorCode Initialize(DxAdapter* owner, const DeviceDesc& desc);
        // Initialises over a Direct3D device made elsewhere (the caller's reference is taken over).
        ErrorCode InitializeWith(ID3D12Device* created, const DxProbe& probe, const DeviceDesc& desc);

        rhi::ShaderFormat ShaderFormat() override { return rhi::ShaderFormat::Dxil; }
        bool IsHeadless() override { return false; }
        Queue* GetQueue(QueueType type, u32 index) override;
        u32 QueueCount(QueueType type) override;
        u32 FormatFeatures(TextureFormat format) override;
        u32 MaxSampleCount() override;
        bool SupportsSampleCount(u32 count) override;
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
        ErrorCode CreateMeshPipeline(const MeshPipelineDesc& desc, MeshPipeline** out) override;
        void DestroyMeshPipeline(MeshPipeline** object) override;
        ErrorCode CreateAccelStruct(const AccelStructDesc& desc, AccelStruct** out) override;
        void DestroyAccelStruct(AccelStruct** object) override;
        ErrorCode CreateRayTracingPipeline(const RayTracingPipelineDesc& desc, RayTracingPipeline** out) override;
        void DestroyRayTracingPipeline(RayTracingPipeline** object) override;
        // Each group's 32-byte shader identifier into `out` at i x 32; NotSupported without ray tracing.
        ErrorCode GetShaderGroupHandles(RayTracingPipeline* pipeline, u32 firstGroup, u32 groupCount,
                                        Span<u8> out) override;
        bool IsLost() override;
        void WaitIdle() override;
        void destroy() override;

        // Adds a signed amount to one statistics counter (atomically).
        static void AddStatistic(u64& counter, i64 delta);

        core::Allocator* allocator;
        DxComPtr<ID3D12Device> device;
        // Only under a debug layer that offers one.
        DxComPtr<DxInfoQueue> infoQueue;
        DxAdapter* adapter = nullptr;
        DeviceStatistics statistics;
        core::Array<DxQueue*> queues[3];
        DxCpuDescriptorPool rtvPool;
        DxCpuDescriptorPool dsvPool;
        DxCpuDescriptorPool viewPool;
        DxCpuDescriptorPool samplerPool;
        DxDescriptorRangeAllocator gpuViewHeap;
        DxDescriptorRangeAllocator gpuSamplerHeap;
        DxDescriptorRangeAllocator cpuViewHeap;
        DxDescriptorRangeAllocator cpuSamplerHeap;
        // View ranges changed or given up by bind groups, for the pools' stagings.
        DxRangeChangeLog viewChanges;
        DxComPtr<ID3D12CommandSignature> drawSignature;
        DxComPtr<ID3D12CommandSignature> drawIndexedSignature;
        DxComPtr<ID3D12CommandSignature> dispatchSignature;
        // Only on devices with mesh shaders (stride 12).
        DxComPtr<ID3D12CommandSignature> meshSignature;
        // The built-in blit; unavailable without a shader compiler.
        DxBlitState blit;
        bool meshShaders = false;
        bool rayTracing = false;
        TextureLimits textureLimits;

    private:
        void ReleaseAll();
        // Writes the stored corruption, error and warning messages to standard error once, then clears them.
        void PrintDebugMessages();
    };

    // Names a Direct3D object from a label, each byte one UTF-16 unit; nothing for a null object or empty label.
    void SetDxObjectName(ID3D12Object* object, StringView label);
    // The same for a pipeline library, whose interface is declared here rather than by vkd3d.
    void SetDxObjectName(DxPipelineLibrary* library, StringView label);
} // namespace rhi::dx12
