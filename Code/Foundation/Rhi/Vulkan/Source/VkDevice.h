#pragma once
// The Vulkan device, its queues, the format table and the queue-family arithmetic of device creation.

#include "VkAdapter.h"

#include <atomic>
#include <mutex>

namespace rhi::vulkan
{
    class VkDeviceImpl;
    class VkDescriptorAllocator;
    struct VkPipelineData;

    // Whether X8_D24 and D24_S8 work as optimal-tiling depth attachments; where one does not,
    // its 24-bit depth format maps to the 32-bit float one.
    struct DepthFormatSupport
    {
        bool x8d24 = false;
        bool d24s8 = false;
    };

    // The Vulkan format of a texture format; Undefined and unknown values give VK_FORMAT_UNDEFINED.
    // The two 24-bit depth formats follow the support given.
    VkFormat ToVkFormat(TextureFormat format, DepthFormatSupport support);
    // The same with what the last created device supports (nothing before any device).
    VkFormat ToVkFormat(TextureFormat format);
    // Records whether X8_D24 and D24_S8 work as optimal-tiling depth attachments (process-wide).
    void SetDepthFormatSupport(bool x8d24, bool d24s8);

    // One family's share of the device's queues.
    struct QueueRequest
    {
        i32 family = -1;
        u32 count = 0;
    };
    // Where the queues of one type come from: a family, the first index in it and how many.
    struct QueueSlice
    {
        i32 family = -1;
        u32 first = 0;
        u32 count = 0;
    };
    // The queue families to create and the queues each type gets.
    struct QueuePlan
    {
        QueueRequest requests[3];
        u32 requestCount = 0;
        QueueSlice graphics, compute, transfer;
    };
    // The queue requests and indices for the asked counts; the graphics count is taken as at least 1.
    QueuePlan PlanQueues(Span<const VkQueueFamilyProperties> families, u32 graphicsCount, u32 computeCount,
                         u32 transferCount);

    // A queue of the device.
    class VkQueueImpl final : public Queue
    {
    public:
        VkQueueImpl(VkDeviceImpl* owner, VkQueue queue, QueueType type, u32 family, f32 timestampPeriod);

        void submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences, Span<const u64> waitValues,
                    Fence* signalFence, u64 signalValue) override;
        void submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, u64 signalValue) override;
        void submit(Span<CommandBuffer* const> commandBuffers) override;
        void submitFrame(Span<CommandBuffer* const> commandBuffers, SwapChain* swapChain, Span<Fence* const> waitFences,
                         Span<const u64> waitValues, Fence* signalFence, u64 signalValue) override;
        void waitIdle() override;
        ErrorCode createTransferBatch(TransferBatch** out) override;
        void destroyTransferBatch(TransferBatch** batch) override;
        f32 timestampPeriod() override { return m_timestampPeriod; }
        bool calibrateTimestamps(u64* gpuTimestamp, u64* cpuTimestamp) override;

        VkQueue handle() const { return m_queue; }
        VkDeviceImpl* owner() const { return m_owner; }
        u32 family() const { return m_family; }

    private:
        VkDeviceImpl* m_owner;
        VkQueue m_queue;
        u32 m_family;
        f32 m_timestampPeriod;
    };

    // The logical device: the hub every Vulkan object of the backend is made through.
    class VkDeviceImpl final : public Device
    {
    public:
        explicit VkDeviceImpl(core::Allocator* allocator);
        ~VkDeviceImpl() override = default;

        ErrorCode Initialize(VkAdapterImpl* adapter, const DeviceDesc& desc);
        // Releases the queues and the Vulkan device (also after a failed Initialize).
        void Release();

        rhi::ShaderFormat ShaderFormat() override { return rhi::ShaderFormat::SpirV; }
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
        ErrorCode GetShaderGroupHandles(RayTracingPipeline* pipeline, u32 firstGroup, u32 groupCount, Span<u8> out) override;
        bool IsLost() override { return lost; }
        void WaitIdle() override;
        void destroy() override;
        void SetDeferredPipelines(bool deferred) override;
        u32 PendingPipelines() override;
        // Makes every queued pipeline now (they read shader modules, layouts and caches).
        void WaitForPendingPipelines();
        // Makes queued pipelines for at most that many performance-counter ticks (all when negative).
        void MakeQueuedPipelines(i64 ticks);
        // Whether this frame's time for making pipelines is left, and spending some of it.
        bool CreationTimeLeft() const;
        void SpendCreationTime(i64 ticks);
        // Whether the encoders may draw with the pipeline: always once it was drawn with; while
        // pipelines are deferred, a pipeline's first draws only within the frame's budget (any thread).
        bool AdmitDraws(VkPipelineData& pipeline);
        // At each frame's submission: the budget of first draws is refilled, doubled after a quick
        // frame and halved after a slow one, and the draws left out are counted.
        void FrameSubmitted();

        void MarkLost() { lost = true; }
        bool CalibrateTimestamps(u64* gpuTimestamp, u64* cpuTimestamp);
        // Adds a signed amount to one statistics counter (atomically).
        static void AddStatistic(u64& counter, i64 delta);

        const VkApi* api = nullptr;
        core::Allocator* allocator;
        VkDevice device = VK_NULL_HANDLE;
        VkAdapterImpl* adapter = nullptr;
        bool lost = false;
        bool meshShader = false;
        bool mutableFormatEnabled = false;
        bool rayTracing = false;
        PFN_vkGetCalibratedTimestampsEXT calibratedTimestamps = nullptr;
        DeviceStatistics statistics;
        u32 BindingShifts[4] = {0, 100, 200, 300};
        // Where every bind group's descriptor set comes from; made with the Vulkan device.
        VkDescriptorAllocator* descriptorAllocator = nullptr;
        core::Array<VkQueueImpl*> queues;
        core::Array<VkQueueImpl*> queuesByType[3];
        // While set, render and compute pipelines asked for once the frame's time for making them
        // is spent are queued and made between frames.
        std::atomic<bool> deferPipelines{false};
        // The time a frame gives to making pipelines while they are deferred.
        static constexpr f64 kCreationSecondsPerFrame = 0.15;
        std::atomic<i64> creationTicksLeft{0};
        // Queued creations (their blocks of create info), oldest first, and their count.
        std::mutex queuedBuildsMutex;
        core::Array<void*> queuedBuilds;
        std::atomic<u32> pendingPipelines{0};
        // The frame's first draws of pipelines left to admit, the frames' share, the draws left out
        // this frame and in the last submitted one, and when the last frame was submitted.
        std::atomic<i32> firstDrawBudget{0};
        i32 firstDrawsPerFrame = 2;
        std::atomic<u32> leftOutDraws{0};
        u32 lastLeftOut = 0;
        i64 lastFrameAt = 0;

    private:
        void CreateQueues(const QueueSlice& slice, QueueType type);
    };
} // namespace rhi::vulkan
