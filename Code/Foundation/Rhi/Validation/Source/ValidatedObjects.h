#pragma once
// The decorators of the validation layer. Each holds the wrapped backend object (`inner`) and
// forwards every operation to it; the checks live in the operations that have them. Wrappers are
// allocated from the validated backend's allocator and never own their inner object, except the
// backend and the device, whose destroy destroys the inner one.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Text/String.h"
#include "Rhi/Interfaces.h"

namespace rhi
{
    class ValidatedDevice;
    class ValidatedCommandEncoder;

    class ValidatedAdapter final : public Adapter
    {
    public:
        ValidatedAdapter(Adapter* inner, core::Allocator* allocator) : m_inner(inner), m_allocator(allocator) {}
        void getInfo(AdapterInfo& out) override { m_inner->getInfo(out); }
        ErrorCode CreateDevice(const DeviceDesc& desc, Device** out) override;

        Adapter* Inner() const { return m_inner; }

    private:
        Adapter* m_inner;
        core::Allocator* m_allocator;
    };

    class ValidatedBackend final : public Backend
    {
    public:
        ValidatedBackend(Backend* inner, core::Allocator* allocator) : m_inner(inner), m_allocator(allocator)
        {
            initialized = inner->initialized;
        }
        Span<Adapter* const> enumerateAdapters() override;
        ErrorCode createSurface(void* windowHandle, void* secondHandle, Surface** out, u32 windowSystemKind) override;
        void destroy() override;

        Backend* Inner() const { return m_inner; }

    private:
        Backend* m_inner;
        core::Allocator* m_allocator;
        core::Array<ValidatedAdapter*> m_adapters;
        core::Array<Adapter*> m_adapterView;
    };

    class ValidatedFence final : public Fence
    {
    public:
        explicit ValidatedFence(Fence* inner) : m_inner(inner) {}
        u64 completedValue() override { return m_inner->completedValue(); }
        bool wait(u64 value, u64 timeoutNs) override;
        // Records the value a submission will signal; reports a value that does not grow.
        void NoteSignal(u64 value);

        Fence* Inner() const { return m_inner; }
        u64 LastSignaledValue() const { return m_lastSignaledValue; }

    private:
        Fence* m_inner;
        u64 m_lastSignaledValue = 0;
    };

    class ValidatedSwapChain final : public SwapChain
    {
    public:
        explicit ValidatedSwapChain(SwapChain* inner) : m_inner(inner) {}
        TextureFormat format() override { return m_inner->format(); }
        u32 width() override { return m_inner->width(); }
        u32 height() override { return m_inner->height(); }
        u32 imageCount() override { return m_inner->imageCount(); }
        u32 currentImageIndex() override { return m_inner->currentImageIndex(); }
        ErrorCode acquireNextImage() override;
        Texture* currentTexture() override { return m_inner->currentTexture(); }
        TextureView* currentTextureView() override { return m_inner->currentTextureView(); }
        TextureFormat alternateViewFormat() override { return m_inner->alternateViewFormat(); }
        TextureView* currentAlternateView() override { return m_inner->currentAlternateView(); }
        u32 preRotation() override { return m_inner->preRotation(); }
        ErrorCode present(Queue* queue) override;
        ErrorCode resize(u32 width, u32 height) override;
        // Marks the acquired image's frame as submitted; false when no image is acquired.
        bool MarkFrameSubmitted();

        SwapChain* Inner() const { return m_inner; }
        bool ImageAcquired() const { return m_imageAcquired != 0; }
        bool FrameSubmitted() const { return m_frameSubmitted != 0; }

    private:
        SwapChain* m_inner;
        u8 m_imageAcquired = 0;
        u8 m_frameSubmitted = 0;
    };

    class ValidatedTransferBatch final : public TransferBatch
    {
    public:
        explicit ValidatedTransferBatch(TransferBatch* inner) : m_inner(inner) {}
        void writeBuffer(Buffer* destination, u64 destinationOffset, Span<const u8> data) override
        {
            m_inner->writeBuffer(destination, destinationOffset, data);
        }
        void writeTexture(Texture* destination, Span<const u8> data, TextureDataLayout layout, Extent3D extent, u32 mipLevel,
                          u32 arrayLayer) override
        {
            m_inner->writeTexture(destination, data, layout, extent, mipLevel, arrayLayer);
        }
        ErrorCode submit() override { return m_inner->submit(); }
        ErrorCode submitAsync(Fence* fence, u64 value) override;
        void reset() override { m_inner->reset(); }
        void destroy() override { m_inner->destroy(); }

        TransferBatch* Inner() const { return m_inner; }

    private:
        TransferBatch* m_inner;
    };

    class ValidatedQueue final : public Queue
    {
    public:
        ValidatedQueue(Queue* inner, core::Allocator* allocator) : m_inner(inner), m_allocator(allocator)
        {
            type = inner->type;
        }
        void submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences, Span<const u64> waitValues,
                    Fence* signalFence, u64 signalValue) override;
        void submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, u64 signalValue) override;
        void submit(Span<CommandBuffer* const> commandBuffers) override { m_inner->submit(commandBuffers); }
        void submitFrame(Span<CommandBuffer* const> commandBuffers, SwapChain* swapChain, Span<Fence* const> waitFences,
                         Span<const u64> waitValues, Fence* signalFence, u64 signalValue) override;
        void waitIdle() override { m_inner->waitIdle(); }
        ErrorCode createTransferBatch(TransferBatch** out) override;
        void destroyTransferBatch(TransferBatch** batch) override;
        f32 timestampPeriod() override { return m_inner->timestampPeriod(); }
        bool calibrateTimestamps(u64* gpuTimestamp, u64* cpuTimestamp) override
        {
            return m_inner->calibrateTimestamps(gpuTimestamp, cpuTimestamp);
        }

        Queue* Inner() const { return m_inner; }

    private:
        Queue* m_inner;
        core::Allocator* m_allocator;
    };

    class ValidatedRenderBundle final : public RenderBundle
    {
    public:
        RenderBundle* m_inner = nullptr;
    };

    class ValidatedRenderBundleEncoder final : public RenderBundleEncoder
    {
    public:
        explicit ValidatedRenderBundleEncoder(RenderBundleEncoder* inner) : m_inner(inner) {}
        void setPipeline(RenderPipeline* pipeline) override { m_inner->setPipeline(pipeline); }
        void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) override
        {
            m_inner->setBindGroup(index, group, dynamicOffsets);
        }
        void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) override
        {
            m_inner->setPushConstants(stages, offset, size, data);
        }
        void setVertexBuffer(u32 slot, Buffer* buffer, u64 offset) override { m_inner->setVertexBuffer(slot, buffer, offset); }
        void setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset) override
        {
            m_inner->setIndexBuffer(buffer, format, offset);
        }
        void draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance) override
        {
            m_inner->draw(vertexCount, instanceCount, firstVertex, firstInstance);
        }
        void drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset, u32 firstInstance) override
        {
            m_inner->drawIndexed(indexCount, instanceCount, firstIndex, vertexOffset, firstInstance);
        }
        void drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override
        {
            m_inner->drawIndirect(buffer, offset, drawCount, stride);
        }
        void drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override
        {
            m_inner->drawIndexedIndirect(buffer, offset, drawCount, stride);
        }
        RenderBundle* finish() override;

    private:
        RenderBundleEncoder* m_inner;
        ValidatedRenderBundle m_bundle;
    };

    class ValidatedRenderPassEncoder final : public RenderPassEncoder, public MeshCommands
    {
    public:
        void Open(RenderPassEncoder* inner) { m_inner = inner; }

        void setPipeline(RenderPipeline* pipeline) override { m_inner->setPipeline(pipeline); }
        void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) override
        {
            m_inner->setBindGroup(index, group, dynamicOffsets);
        }
        void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) override
        {
            m_inner->setPushConstants(stages, offset, size, data);
        }
        void setVertexBuffer(u32 slot, Buffer* buffer, u64 offset) override { m_inner->setVertexBuffer(slot, buffer, offset); }
        void setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset) override
        {
            m_inner->setIndexBuffer(buffer, format, offset);
        }
        void draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance) override
        {
            m_inner->draw(vertexCount, instanceCount, firstVertex, firstInstance);
        }
        void drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset, u32 firstInstance) override
        {
            m_inner->drawIndexed(indexCount, instanceCount, firstIndex, vertexOffset, firstInstance);
        }
        void drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override
        {
            m_inner->drawIndirect(buffer, offset, drawCount, stride);
        }
        void drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override
        {
            m_inner->drawIndexedIndirect(buffer, offset, drawCount, stride);
        }
        // Always this decorator's own mesh interface; its commands reach the inner one when there is one.
        MeshCommands* meshCommands() override { return this; }
        void setViewport(f32 x, f32 y, f32 width, f32 height, f32 minDepth, f32 maxDepth) override
        {
            m_inner->setViewport(x, y, width, height, minDepth, maxDepth);
        }
        void setScissor(i32 x, i32 y, u32 width, u32 height) override { m_inner->setScissor(x, y, width, height); }
        void setBlendConstants(f32 r, f32 g, f32 b, f32 a) override { m_inner->setBlendConstants(r, g, b, a); }
        void setStencilReference(u32 reference) override { m_inner->setStencilReference(reference); }
        void executeBundles(Span<RenderBundle* const> bundles) override;
        void writeTimestamp(QuerySet* querySet, u32 index) override { m_inner->writeTimestamp(querySet, index); }
        void beginOcclusionQuery(QuerySet* querySet, u32 index) override { m_inner->beginOcclusionQuery(querySet, index); }
        void endOcclusionQuery(QuerySet* querySet, u32 index) override { m_inner->endOcclusionQuery(querySet, index); }
        void End() override { m_inner->End(); }

        void setMeshPipeline(MeshPipeline* pipeline) override;
        void drawMeshTasks(u32 x, u32 y, u32 z) override;
        void drawMeshTasksIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        void drawMeshTasksIndirectCount(Buffer* buffer, u64 offset, Buffer* countBuffer, u64 countOffset, u32 maxDrawCount,
                                        u32 stride) override;

    private:
        RenderPassEncoder* m_inner = nullptr;
    };

    class ValidatedComputePassEncoder final : public ComputePassEncoder
    {
    public:
        void Open(ComputePassEncoder* inner) { m_inner = inner; }

        void setPipeline(ComputePipeline* pipeline) override { m_inner->setPipeline(pipeline); }
        void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) override
        {
            m_inner->setBindGroup(index, group, dynamicOffsets);
        }
        void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) override
        {
            m_inner->setPushConstants(stages, offset, size, data);
        }
        void dispatch(u32 x, u32 y, u32 z) override { m_inner->dispatch(x, y, z); }
        void dispatchIndirect(Buffer* buffer, u64 offset) override { m_inner->dispatchIndirect(buffer, offset); }
        void memoryBarrier() override { m_inner->memoryBarrier(); }
        void writeTimestamp(QuerySet* querySet, u32 index) override { m_inner->writeTimestamp(querySet, index); }
        void End() override { m_inner->End(); }

    private:
        ComputePassEncoder* m_inner = nullptr;
    };

    class ValidatedCommandEncoder final : public CommandEncoder, public RayTracingCommands
    {
    public:
        ValidatedCommandEncoder(CommandEncoder* inner, core::Allocator* allocator) : m_inner(inner), m_allocator(allocator) {}
        ~ValidatedCommandEncoder() override;

        // Always this decorator's own ray-tracing interface; its commands reach the inner one when there is one.
        RayTracingCommands* rayTracing() override { return this; }
        RenderPassEncoder* beginRenderPass(const RenderPassDesc& desc) override;
        ComputePassEncoder* beginComputePass(ComputePassDesc desc) override;
        RenderBundleEncoder* createRenderBundleEncoder(const RenderBundleEncoderDesc& desc) override;
        void barrier(const BarrierDesc& desc) override { m_inner->barrier(desc); }
        void copyBufferToBuffer(Buffer* src, u64 srcOffset, Buffer* dst, u64 dstOffset, u64 size) override
        {
            m_inner->copyBufferToBuffer(src, srcOffset, dst, dstOffset, size);
        }
        void copyBufferToTexture(Buffer* src, Texture* dst, const BufferTextureCopy& region) override
        {
            m_inner->copyBufferToTexture(src, dst, region);
        }
        void copyTextureToBuffer(Texture* src, Buffer* dst, const BufferTextureCopy& region) override
        {
            m_inner->copyTextureToBuffer(src, dst, region);
        }
        void copyTextureToTexture(Texture* src, Texture* dst, const TextureCopy& region) override
        {
            m_inner->copyTextureToTexture(src, dst, region);
        }
        void blit(Texture* src, Texture* dst) override { m_inner->blit(src, dst); }
        void generateMipmaps(Texture* texture) override { m_inner->generateMipmaps(texture); }
        void resolveTexture(Texture* src, Texture* dst) override { m_inner->resolveTexture(src, dst); }
        void resetQuerySet(QuerySet* querySet, u32 first, u32 count) override { m_inner->resetQuerySet(querySet, first, count); }
        void writeTimestamp(QuerySet* querySet, u32 index) override { m_inner->writeTimestamp(querySet, index); }
        void beginPipelineStatisticsQuery(QuerySet* querySet, u32 index) override
        {
            m_inner->beginPipelineStatisticsQuery(querySet, index);
        }
        void endPipelineStatisticsQuery(QuerySet* querySet, u32 index) override
        {
            m_inner->endPipelineStatisticsQuery(querySet, index);
        }
        void resolveQuerySet(QuerySet* querySet, u32 first, u32 count, Buffer* dst, u64 dstOffset) override
        {
            m_inner->resolveQuerySet(querySet, first, count, dst, dstOffset);
        }
        void beginDebugLabel(StringView text, f32 r, f32 g, f32 b, f32 a) override { m_inner->beginDebugLabel(text, r, g, b, a); }
        void endDebugLabel() override { m_inner->endDebugLabel(); }
        void insertDebugLabel(StringView text, f32 r, f32 g, f32 b, f32 a) override
        {
            m_inner->insertDebugLabel(text, r, g, b, a);
        }
        CommandBuffer* finish() override { return m_inner->finish(); }

        void buildBLAS(AccelStruct* dst, Buffer* scratch, u64 scratchOffset, Span<const BlasTriangles> triangles,
                       Span<const BlasAabbs> aabbs) override;
        void buildTLAS(AccelStruct* dst, Buffer* scratch, u64 scratchOffset, Buffer* instances, u64 instancesOffset,
                       u32 instanceCount) override;
        void setRayTracingPipeline(RayTracingPipeline* pipeline) override;
        void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) override;
        void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) override;
        void traceRays(Buffer* rayGenTable, u64 rayGenOffset, u64 rayGenStride, Buffer* missTable, u64 missOffset,
                       u64 missStride, Buffer* hitTable, u64 hitOffset, u64 hitStride, u32 width, u32 height,
                       u32 depth) override;

        CommandEncoder* Inner() const { return m_inner; }

    private:
        CommandEncoder* m_inner;
        core::Allocator* m_allocator;
        ValidatedRenderPassEncoder m_renderPass;
        ValidatedComputePassEncoder m_computePass;
        core::Array<ValidatedRenderBundleEncoder*> m_bundleEncoders;
    };

    class ValidatedCommandPool final : public CommandPool
    {
    public:
        ValidatedCommandPool(CommandPool* inner, core::Allocator* allocator) : m_inner(inner), m_allocator(allocator) {}
        ~ValidatedCommandPool() override;
        ErrorCode createCommandEncoder(CommandEncoder** out) override;
        void destroyCommandEncoder(CommandEncoder** encoder) override;
        void Reset() override;
        RenderBundleEncoder* createRenderBundleEncoder(const RenderBundleEncoderDesc& desc) override;

        CommandPool* Inner() const { return m_inner; }

    private:
        void ReleaseBundleEncoders();

        CommandPool* m_inner;
        core::Allocator* m_allocator;
        core::Array<ValidatedRenderBundleEncoder*> m_bundleEncoders;
    };

    // The validated device: forwards to the inner device and keeps the live objects and their labels.
    class ValidatedDevice final : public Device
    {
    public:
        // The tracked kinds, one live list each.
        enum LiveKind : u32
        {
            kLiveBuffer, kLiveTexture, kLiveTextureView, kLiveSampler, kLiveShaderModule, kLiveBindGroupLayout,
            kLiveBindGroup, kLivePipelineLayout, kLivePipelineCache, kLiveRenderPipeline, kLiveComputePipeline,
            kLiveMeshPipeline, kLiveAccelStruct, kLiveRayTracingPipeline, kLiveCommandPool, kLiveFence, kLiveSwapChain,
            kLiveQuerySet, kLiveKindCount,
        };

        ValidatedDevice(Device* inner, core::Allocator* allocator);
        ~ValidatedDevice() override;

        rhi::ShaderFormat ShaderFormat() override { return m_inner->ShaderFormat(); }
        bool IsHeadless() override { return m_inner->IsHeadless(); }
        Queue* GetQueue(QueueType type, u32 index) override;
        u32 QueueCount(QueueType type) override { return m_inner->QueueCount(type); }
        u32 FormatFeatures(TextureFormat format) override { return m_inner->FormatFeatures(format); }
        u32 MaxSampleCount() override { return m_inner->MaxSampleCount(); }
        bool SupportsSampleCount(u32 count) override { return m_inner->SupportsSampleCount(count); }
        DeviceStatistics GetStatistics() override { return m_inner->GetStatistics(); }
        bool MemoryBudget(u64* budget, u64* usage) override { return m_inner->MemoryBudget(budget, usage); }
        u32 QueryResultSize(QueryType type) override { return m_inner->QueryResultSize(type); }
        PipelineStatistics DecodePipelineStatistics(const void* rawResult) override
        {
            return m_inner->DecodePipelineStatistics(rawResult);
        }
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
        void DestroySurface(Surface** object) override { m_inner->DestroySurface(object); }
        ErrorCode CreateMeshPipeline(const MeshPipelineDesc& desc, MeshPipeline** out) override;
        void DestroyMeshPipeline(MeshPipeline** object) override;
        ErrorCode CreateAccelStruct(const AccelStructDesc& desc, AccelStruct** out) override;
        void DestroyAccelStruct(AccelStruct** object) override;
        ErrorCode CreateRayTracingPipeline(const RayTracingPipelineDesc& desc, RayTracingPipeline** out) override;
        void DestroyRayTracingPipeline(RayTracingPipeline** object) override;
        ErrorCode GetShaderGroupHandles(RayTracingPipeline* pipeline, u32 firstGroup, u32 groupCount, Span<u8> out) override
        {
            return m_inner->GetShaderGroupHandles(pipeline, firstGroup, groupCount, out);
        }
        bool IsLost() override { return m_inner->IsLost(); }
        void WaitIdle() override { m_inner->WaitIdle(); }
        void destroy() override;

        // Stores a copy of the label ("(unlabelled)" when empty) under the object's address.
        void SetLabel(const void* object, StringView label);
        // The stored label, or "(unlabelled)".
        StringView LabelOf(const void* object) const;

        Device* Inner() const { return m_inner; }
        const core::Array<void*>& LiveList(LiveKind kind) const { return m_live[kind]; }
        usize LabelCount() const { return m_labels.Size(); }

    private:
        struct QueuePair
        {
            Queue* inner;
            ValidatedQueue* wrapper;
        };

        void Track(LiveKind kind, void* object);
        bool Untrack(LiveKind kind, void* object);
        void ForgetLabel(const void* object);
        // Untrack (and forget the label when asked), then hand the inner object to `destroy`.
        template <class T, class Destroy>
        void DestroyTracked(LiveKind kind, T** object, bool forgetLabel, Destroy destroy);

        Device* m_inner;
        core::Allocator* m_allocator;
        u8 m_destroyed = 0;
        core::Array<QueuePair> m_queues;
        core::Array<void*> m_live[kLiveKindCount];
        core::HashMap<u64, core::WideString> m_labels;
    };
} // namespace rhi
