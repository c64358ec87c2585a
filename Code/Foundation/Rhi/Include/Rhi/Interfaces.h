#pragma once
// The object interfaces of the graphics device, each with its virtual operations in slot order.
// Every backend and the validation layer implement the same order. Creation hands objects out
// through an out pointer that is null on failure; destruction takes the address of the caller's
// pointer and nulls it (a null pointer does nothing).

#include "Core/Text/String.h"
#include "Rhi/Types.h"

namespace rhi
{
    class Adapter;
    class Device;
    class Queue;
    class Fence;
    class SwapChain;
    class Surface;
    class CommandPool;
    class CommandEncoder;
    class CommandBuffer;
    class RenderPassEncoder;
    class ComputePassEncoder;
    class RenderBundleEncoder;
    class RenderBundle;
    class TransferBatch;
    class RayTracingCommands;
    class MeshCommands;
    class ComputePipeline;

    // A graphics API implementation; owns its adapters.
    class Backend
    {
    public:
        virtual ~Backend() = default;
        // The adapters, the preferred one first; empty when there is none.
        virtual Span<Adapter* const> enumerateAdapters() = 0;
        // A surface for a native window (kind: 1-4 window system, 0 unknown); null window gives InvalidArgument.
        virtual ErrorCode createSurface(void* windowHandle, void* secondHandle, Surface** out, u32 windowSystemKind) = 0;
        // Shuts the backend down and frees it.
        virtual void destroy() = 0;

        // Set at the end of a successful initialisation.
        bool initialized = false;
    };

    // One GPU (or software device) a backend offers.
    class Adapter
    {
    public:
        virtual ~Adapter() = default;
        // Fills what the backend knows into `out`.
        virtual void getInfo(AdapterInfo& out) = 0;
        // A device owned by the caller until Device::destroy.
        virtual ErrorCode CreateDevice(const DeviceDesc& desc, Device** out) = 0;

        // A record with the defaults filled and then getInfo applied.
        AdapterInfo info();
    };

    // A timeline: a 64-bit value that only grows.
    class Fence
    {
    public:
        virtual ~Fence() = default;
        virtual u64 completedValue() = 0;
        // True when the value was reached; the largest timeout waits forever.
        virtual bool wait(u64 value, u64 timeoutNs) = 0;
    };

    // The images presented to one surface.
    class SwapChain
    {
    public:
        virtual ~SwapChain() = default;
        virtual TextureFormat format() = 0;
        virtual u32 width() = 0;
        virtual u32 height() = 0;
        virtual u32 imageCount() = 0;
        virtual u32 currentImageIndex() = 0;
        virtual ErrorCode acquireNextImage() = 0;
        // Borrowed until the next acquire, resize or destruction.
        virtual Texture* currentTexture() = 0;
        virtual TextureView* currentTextureView() = 0;
        virtual TextureFormat alternateViewFormat() = 0;
        virtual TextureView* currentAlternateView() = 0;
        // Quarter turns (0-3) the images are drawn turned by.
        virtual u32 preRotation() = 0;
        virtual ErrorCode present(Queue* queue) = 0;
        virtual ErrorCode resize(u32 width, u32 height) = 0;
    };

    // A logical device; every object it makes belongs to the caller until the matching destroy.
    class Device
    {
    public:
        virtual ~Device() = default;
        virtual rhi::ShaderFormat ShaderFormat() = 0;                                                  // 1
        virtual bool IsHeadless() = 0;                                                                 // 2
        // Borrowed; null when the device has no such queue.
        virtual Queue* GetQueue(QueueType type, u32 index) = 0;                                        // 3
        virtual u32 QueueCount(QueueType type) = 0;                                                    // 4
        virtual u32 FormatFeatures(TextureFormat format) = 0;                                          // 5
        virtual u32 MaxSampleCount();                                                                  // 6
        virtual bool SupportsSampleCount(u32 count);                                                   // 7
        virtual DeviceStatistics GetStatistics() = 0;                                                  // 8
        virtual bool MemoryBudget(u64* budget, u64* usage) = 0;                                        // 9
        virtual u32 QueryResultSize(QueryType type) = 0;                                               // 10
        virtual PipelineStatistics DecodePipelineStatistics(const void* rawResult) = 0;                // 11
        virtual ErrorCode CreateBuffer(const BufferDesc& desc, Buffer** out) = 0;                      // 12
        virtual ErrorCode CreateTexture(const TextureDesc& desc, Texture** out) = 0;                   // 13
        virtual ErrorCode CreateTextureView(Texture* texture, const TextureViewDesc& desc, TextureView** out) = 0;
        virtual ErrorCode CreateSampler(const SamplerDesc& desc, Sampler** out) = 0;                   // 15
        virtual ErrorCode CreateShaderModule(const ShaderModuleDesc& desc, ShaderModule** out) = 0;    // 16
        virtual ErrorCode CreateBindGroupLayout(const BindGroupLayoutDesc& desc, BindGroupLayout** out) = 0;
        virtual ErrorCode CreateBindGroup(const BindGroupDesc& desc, BindGroup** out) = 0;             // 18
        virtual ErrorCode CreatePipelineLayout(const PipelineLayoutDesc& desc, PipelineLayout** out) = 0;
        virtual ErrorCode CreatePipelineCache(const PipelineCacheDesc& desc, PipelineCache** out) = 0; // 20
        virtual ErrorCode CreateRenderPipeline(const RenderPipelineDesc& desc, RenderPipeline** out) = 0;
        virtual ErrorCode CreateComputePipeline(const ComputePipelineDesc& desc, ComputePipeline** out) = 0;
        virtual ErrorCode createCommandPool(QueueType type, CommandPool** out) = 0;                    // 23
        virtual ErrorCode createFence(u64 initialValue, Fence** out) = 0;                              // 24
        virtual ErrorCode CreateQuerySet(const QuerySetDesc& desc, QuerySet** out) = 0;                // 25
        virtual ErrorCode CreateSwapChain(Surface* surface, const SwapChainDesc& desc, SwapChain** out) = 0;
        virtual void DestroyBuffer(Buffer** object) = 0;                                               // 27
        virtual void DestroyTexture(Texture** object) = 0;
        virtual void DestroyTextureView(TextureView** object) = 0;
        virtual void DestroySampler(Sampler** object) = 0;                                             // 30
        virtual void DestroyShaderModule(ShaderModule** object) = 0;
        virtual void DestroyBindGroupLayout(BindGroupLayout** object) = 0;
        virtual void DestroyBindGroup(BindGroup** object) = 0;
        virtual void DestroyPipelineLayout(PipelineLayout** object) = 0;
        virtual void DestroyPipelineCache(PipelineCache** object) = 0;                                 // 35
        virtual void DestroyRenderPipeline(RenderPipeline** object) = 0;
        virtual void DestroyComputePipeline(ComputePipeline** object) = 0;
        virtual void destroyCommandPool(CommandPool** object) = 0;
        virtual void destroyFence(Fence** object) = 0;
        virtual void DestroyQuerySet(QuerySet** object) = 0;                                           // 40
        virtual void DestroySwapChain(SwapChain** object) = 0;
        virtual void DestroySurface(Surface** object) = 0;
        virtual ErrorCode CreateMeshPipeline(const MeshPipelineDesc& desc, MeshPipeline** out);        // 43
        virtual void DestroyMeshPipeline(MeshPipeline** object);
        virtual ErrorCode CreateAccelStruct(const AccelStructDesc& desc, AccelStruct** out);           // 45
        virtual void DestroyAccelStruct(AccelStruct** object);
        virtual ErrorCode CreateRayTracingPipeline(const RayTracingPipelineDesc& desc, RayTracingPipeline** out);
        virtual void DestroyRayTracingPipeline(RayTracingPipeline** object);
        virtual ErrorCode GetShaderGroupHandles(RayTracingPipeline* pipeline, u32 firstGroup, u32 groupCount,
                                                Span<u8> out);                                         // 49
        virtual bool IsLost() = 0;                                                                     // 50
        virtual void WaitIdle() = 0;                                                                   // 51
        virtual void destroy() = 0;                                                                    // 52
        // While on, render and compute pipelines may be made on worker threads: the call hands out
        // the object at once and it draws nothing until made. Base: nothing (made at once).
        virtual void SetDeferredPipelines(bool deferred);                                              // 53
        // Deferred pipeline creations not yet finished. Base: 0.
        virtual u32 PendingPipelines();                                                                // 54

        // BackendKind value: Null (2) until a backend stores its own.
        u32 backendKind = 2;
        DeviceLimits limits;
        u32 shaderGroupHandleSize = 0;
        u32 shaderGroupHandleAlignment = 0;
        u32 shaderGroupBaseAlignment = 0;
    };

    // Where command buffers are executed; belongs to its device.
    class Queue
    {
    public:
        virtual ~Queue() = default;
        virtual void submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences,
                            Span<const u64> waitValues, Fence* signalFence, u64 signalValue) = 0;
        virtual void submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, u64 signalValue) = 0;
        virtual void submit(Span<CommandBuffer* const> commandBuffers) = 0;
        // Like the first submit; also waits for the swap chain's acquired image and lets it be presented.
        virtual void submitFrame(Span<CommandBuffer* const> commandBuffers, SwapChain* swapChain,
                                 Span<Fence* const> waitFences, Span<const u64> waitValues, Fence* signalFence,
                                 u64 signalValue) = 0;
        virtual void waitIdle() = 0;
        virtual ErrorCode createTransferBatch(TransferBatch** out) = 0;
        virtual void destroyTransferBatch(TransferBatch** batch) = 0;
        virtual f32 timestampPeriod() = 0;
        virtual bool calibrateTimestamps(u64* gpuTimestamp, u64* cpuTimestamp) = 0;

        // submitFrame with no wait fences.
        void submitFrameNoWait(Span<CommandBuffer* const> commandBuffers, SwapChain* swapChain, Fence* signalFence,
                               u64 signalValue)
        {
            submitFrame(commandBuffers, swapChain, {}, {}, signalFence, signalValue);
        }

        QueueType type = QueueType::Graphics;
    };

    // Uploads recorded on the side and submitted on the queue that made it.
    class TransferBatch
    {
    public:
        virtual ~TransferBatch() = default;
        virtual void writeBuffer(Buffer* destination, u64 destinationOffset, Span<const u8> data) = 0;
        virtual void writeTexture(Texture* destination, Span<const u8> data, TextureDataLayout layout, Extent3D extent,
                                  u32 mipLevel, u32 arrayLayer) = 0;
        virtual ErrorCode submit() = 0;
        virtual ErrorCode submitAsync(Fence* fence, u64 value) = 0;
        virtual void reset() = 0;
        // Waits for an asynchronous submission and releases what the batch holds; calling it again does nothing.
        virtual void destroy() = 0;
    };

    // Hands out command encoders and render bundle encoders of one queue kind.
    class CommandPool
    {
    public:
        virtual ~CommandPool() = default;
        virtual ErrorCode createCommandEncoder(CommandEncoder** out) = 0;
        virtual void destroyCommandEncoder(CommandEncoder** encoder) = 0;
        // Takes back every command buffer, bundle encoder and bundle made since the last reset.
        virtual void Reset() = 0;
        virtual RenderBundleEncoder* createRenderBundleEncoder(const RenderBundleEncoderDesc& desc) = 0;
    };

    // Ray-tracing commands: the second interface of a command encoder.
    class RayTracingCommands
    {
    public:
        virtual ~RayTracingCommands() = default;
        virtual void buildBLAS(AccelStruct* dst, Buffer* scratch, u64 scratchOffset, Span<const BlasTriangles> triangles,
                               Span<const BlasAabbs> aabbs) = 0;
        virtual void buildTLAS(AccelStruct* dst, Buffer* scratch, u64 scratchOffset, Buffer* instances,
                               u64 instancesOffset, u32 instanceCount) = 0;
        virtual void setRayTracingPipeline(RayTracingPipeline* pipeline) = 0;
        virtual void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) = 0;
        virtual void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) = 0;
        virtual void traceRays(Buffer* rayGenTable, u64 rayGenOffset, u64 rayGenStride, Buffer* missTable, u64 missOffset,
                               u64 missStride, Buffer* hitTable, u64 hitOffset, u64 hitStride, u32 width, u32 height,
                               u32 depth) = 0;
    };

    // Records commands into one command buffer.
    class CommandEncoder
    {
    public:
        virtual ~CommandEncoder() = default;
        virtual RayTracingCommands* rayTracing();
        virtual RenderPassEncoder* beginRenderPass(const RenderPassDesc& desc) = 0;
        virtual ComputePassEncoder* beginComputePass(ComputePassDesc desc) = 0;
        virtual RenderBundleEncoder* createRenderBundleEncoder(const RenderBundleEncoderDesc& desc) = 0;
        virtual void barrier(const BarrierDesc& desc) = 0;
        virtual void copyBufferToBuffer(Buffer* src, u64 srcOffset, Buffer* dst, u64 dstOffset, u64 size) = 0;
        virtual void copyBufferToTexture(Buffer* src, Texture* dst, const BufferTextureCopy& region) = 0;
        virtual void copyTextureToBuffer(Texture* src, Buffer* dst, const BufferTextureCopy& region) = 0;
        virtual void copyTextureToTexture(Texture* src, Texture* dst, const TextureCopy& region) = 0;
        virtual void blit(Texture* src, Texture* dst) = 0;
        virtual void generateMipmaps(Texture* texture) = 0;
        virtual void resolveTexture(Texture* src, Texture* dst) = 0;
        virtual void resetQuerySet(QuerySet* querySet, u32 first, u32 count) = 0;
        virtual void writeTimestamp(QuerySet* querySet, u32 index) = 0;
        virtual void beginPipelineStatisticsQuery(QuerySet* querySet, u32 index) = 0;
        virtual void endPipelineStatisticsQuery(QuerySet* querySet, u32 index) = 0;
        virtual void resolveQuerySet(QuerySet* querySet, u32 first, u32 count, Buffer* dst, u64 dstOffset) = 0;
        virtual void beginDebugLabel(StringView text, f32 r, f32 g, f32 b, f32 a) = 0;
        virtual void endDebugLabel() = 0;
        virtual void insertDebugLabel(StringView text, f32 r, f32 g, f32 b, f32 a) = 0;
        // The finished command buffer, owned by the pool.
        virtual CommandBuffer* finish() = 0;
        // Draws and dispatches of this encoder's passes (and of the bundles they replayed) left out so
        // far: their pipeline was still being made, or its first draw waited. Base: 0.
        virtual u64 leftOutDraws();

        // One barrier over the whole buffer.
        void bufferBarrier(Buffer* buffer, u32 before, u32 after);
        // One barrier over every mip and layer of the texture.
        void textureBarrier(Texture* texture, u32 before, u32 after);
    };

    // Mesh-shader draws: the second interface of a render pass encoder.
    class MeshCommands
    {
    public:
        virtual ~MeshCommands() = default;
        virtual void setMeshPipeline(MeshPipeline* pipeline) = 0;
        virtual void drawMeshTasks(u32 x, u32 y, u32 z) = 0;
        virtual void drawMeshTasksIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) = 0;
        virtual void drawMeshTasksIndirectCount(Buffer* buffer, u64 offset, Buffer* countBuffer, u64 countOffset,
                                                u32 maxDrawCount, u32 stride) = 0;
    };

    // Commands inside one render pass; part of its command encoder.
    class RenderPassEncoder
    {
    public:
        virtual ~RenderPassEncoder() = default;
        virtual void setPipeline(RenderPipeline* pipeline) = 0;
        virtual void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) = 0;
        virtual void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) = 0;
        virtual void setVertexBuffer(u32 slot, Buffer* buffer, u64 offset) = 0;
        virtual void setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset) = 0;
        virtual void draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance) = 0;
        virtual void drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset, u32 firstInstance) = 0;
        virtual void drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) = 0;
        virtual void drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) = 0;
        virtual MeshCommands* meshCommands();
        virtual void setViewport(f32 x, f32 y, f32 width, f32 height, f32 minDepth, f32 maxDepth) = 0;
        virtual void setScissor(i32 x, i32 y, u32 width, u32 height) = 0;
        virtual void setBlendConstants(f32 r, f32 g, f32 b, f32 a) = 0;
        virtual void setStencilReference(u32 reference) = 0;
        // Replays bundles. On Vulkan a bundle inherits no viewport or scissor (it sets those of its
        // RenderBundleEncoderDesc) and runs only in a pass begun with `contents` 1.
        virtual void executeBundles(Span<RenderBundle* const> bundles) = 0;
        virtual void writeTimestamp(QuerySet* querySet, u32 index) = 0;
        virtual void beginOcclusionQuery(QuerySet* querySet, u32 index) = 0;
        virtual void endOcclusionQuery(QuerySet* querySet, u32 index) = 0;
        virtual void End() = 0;
    };

    // Commands inside one compute pass; part of its command encoder.
    class ComputePassEncoder
    {
    public:
        virtual ~ComputePassEncoder() = default;
        virtual void setPipeline(ComputePipeline* pipeline) = 0;
        virtual void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) = 0;
        virtual void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) = 0;
        virtual void dispatch(u32 x, u32 y, u32 z) = 0;
        virtual void dispatchIndirect(Buffer* buffer, u64 offset) = 0;
        virtual void memoryBarrier() = 0;
        virtual void writeTimestamp(QuerySet* querySet, u32 index) = 0;
        virtual void End() = 0;
    };

    // Draws recorded once and replayed by RenderPassEncoder::executeBundles.
    class RenderBundleEncoder
    {
    public:
        virtual ~RenderBundleEncoder() = default;
        virtual void setPipeline(RenderPipeline* pipeline) = 0;
        virtual void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) = 0;
        virtual void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) = 0;
        virtual void setVertexBuffer(u32 slot, Buffer* buffer, u64 offset) = 0;
        virtual void setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset) = 0;
        virtual void draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance) = 0;
        virtual void drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset, u32 firstInstance) = 0;
        virtual void drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) = 0;
        virtual void drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) = 0;
        // The bundle, owned by the pool.
        virtual RenderBundle* finish() = 0;
    };

    // --- resources ---

    // A GPU buffer; keeps the description it was made from.
    class Buffer
    {
    public:
        virtual ~Buffer() = default;
        // Host pointer for CpuToGpu and GpuToCpu buffers (valid for the buffer's life); null otherwise.
        virtual void* Map() = 0;
        virtual void Unmap() = 0;
        virtual void FlushRange(u64 offset, u64 size);

        u64 size() const { return desc.size; }

        BufferDesc desc;
    };

    // A texture; keeps a copy of its description (the label still points at the caller's text).
    class Texture
    {
    public:
        virtual ~Texture() = default;
        TextureDesc desc;
    };

    // A view of a texture in one format and range, with a process-wide id.
    class TextureView
    {
    public:
        virtual ~TextureView() = default;
        // The next process-wide view id (the first is 1).
        static u64 NextId();

        TextureViewDesc desc;
        Texture* texture = nullptr;
        u64 id = 0;
    };

    // A sampler; keeps its description.
    class Sampler
    {
    public:
        virtual ~Sampler() = default;
        SamplerDesc desc;
    };

    // Compiled shader code; keeps a copy of its default entry point.
    class ShaderModule
    {
    public:
        virtual ~ShaderModule() = default;
        core::WideString entryPoint;
    };

    // The bindings a bind group has; keeps the entries it was made from.
    class BindGroupLayout
    {
    public:
        virtual ~BindGroupLayout() = default;
        virtual Span<const BindGroupLayoutEntry> entries() = 0;
    };

    // Resources bound together by one layout.
    class BindGroup
    {
    public:
        virtual ~BindGroup() = default;
        virtual BindGroupLayout* layout() = 0;
        virtual void updateBindless(Span<const BindlessWrite> writes) = 0;
    };

    // Serialisable pipeline compilation cache.
    class PipelineCache
    {
    public:
        virtual ~PipelineCache() = default;
        virtual u32 dataSize() = 0;
        virtual ErrorCode getData(Span<u8> out) = 0;
    };

    // A ray-tracing acceleration structure.
    class AccelStruct
    {
    public:
        virtual ~AccelStruct() = default;
        virtual AccelStructType type() = 0;
        virtual u64 deviceAddress() = 0;
    };

    // A set of GPU queries of one type.
    class QuerySet
    {
    public:
        virtual ~QuerySet() = default;
        QueryType type = QueryType::Timestamp;
        u32 count = 0;
    };

    // A backend's presentation target of one native window.
    class Surface
    {
    public:
        virtual ~Surface() = default;
    };
    // The bind group layouts and push-constant ranges of pipelines.
    class PipelineLayout
    {
    public:
        virtual ~PipelineLayout() = default;
    };
    // A graphics pipeline.
    class RenderPipeline
    {
    public:
        virtual ~RenderPipeline() = default;
    };
    // A compute pipeline.
    class ComputePipeline
    {
    public:
        virtual ~ComputePipeline() = default;
    };
    // A mesh-shader pipeline.
    class MeshPipeline
    {
    public:
        virtual ~MeshPipeline() = default;
    };
    // A ray-tracing pipeline.
    class RayTracingPipeline
    {
    public:
        virtual ~RayTracingPipeline() = default;
    };
    // Finished commands of one encoder, owned by its pool; submitted once.
    class CommandBuffer
    {
    public:
        virtual ~CommandBuffer() = default;
    };
    // Recorded draws a render pass replays; owned by its pool.
    class RenderBundle
    {
    public:
        virtual ~RenderBundle() = default;
    };

    // Runs the destructor of an object of the device layer and frees it through `allocator`.
    template <class T>
    void DeleteObject(core::Allocator* allocator, T* object);
    // Makes a T with alignment 8 from `allocator`; null when the allocator cannot supply it.
    template <class T, class... Args>
    T* NewObject(core::Allocator* allocator, Args&&... args);
} // namespace rhi

#include "Rhi/Detail/ObjectMemory.h"
