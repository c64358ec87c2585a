#pragma once
// The decorators of the validation layer. Each holds the wrapped backend object (`inner`) and
// forwards every operation to it; the checks live in the operations that have them. Wrappers are
// allocated from the validated backend's allocator and never own their inner object, except the
// backend and the device, whose destroy destroys the inner one.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Text/String.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Messages.h"

namespace rhi
{
    class ValidatedDevice;
    class ValidatedCommandEncoder;

    // Reports a fixed information text.
    inline void ReportInfo(const char* text) { RhiLogText(RhiMessageSeverity::Info, text); }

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

    // A transfer batch: counts the writes it hands on; after its first destroy it refuses writes and
    // submits (reset still goes through). The inner batch belongs to the inner queue.
    class ValidatedTransferBatch final : public TransferBatch
    {
    public:
        explicit ValidatedTransferBatch(TransferBatch* inner) : m_inner(inner) {}
        void writeBuffer(Buffer* destination, u64 destinationOffset, Span<const u8> data) override;
        void writeTexture(Texture* destination, Span<const u8> data, TextureDataLayout layout, Extent3D extent, u32 mipLevel,
                          u32 arrayLayer) override;
        ErrorCode submit() override;
        ErrorCode submitAsync(Fence* fence, u64 value) override;
        void reset() override;
        void destroy() override;

        TransferBatch* Inner() const { return m_inner; }
        bool Destroyed() const { return m_destroyed != 0; }
        u32 PendingWrites() const { return m_pendingWrites; }

    private:
        TransferBatch* m_inner;
        u8 m_destroyed = 0;
        u32 m_pendingWrites = 0;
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
        void submit(Span<CommandBuffer* const> commandBuffers) override;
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

    // Recording state of a validated command encoder.
    enum class EncoderState : u32
    {
        Recording = 0,
        InRenderPass = 1,
        InComputePass = 2,
        Finished = 3,
    };

    // A finished bundle: the inner backend's bundle, not owned.
    class ValidatedRenderBundle final : public RenderBundle
    {
    public:
        ValidatedRenderBundle(RenderBundle* inner, bool setsViewport) : m_inner(inner), m_setsViewport(setsViewport) {}
        RenderBundle* Inner() const { return m_inner; }
        // Whether the bundle was recorded with its own viewport and scissor.
        bool SetsViewport() const { return m_setsViewport; }

    private:
        RenderBundle* m_inner;
        bool m_setsViewport;
    };

    // A render bundle encoder: its draws need a pipeline, and its description a viewport (bundles
    // inherit neither viewport nor scissor from the pass that executes them). Owns the bundle of its
    // first successful finish.
    class ValidatedRenderBundleEncoder final : public RenderBundleEncoder
    {
    public:
        ValidatedRenderBundleEncoder(RenderBundleEncoder* inner, core::Allocator* allocator, bool setsViewport)
            : m_inner(inner), m_allocator(allocator), m_setsViewport(setsViewport ? 1 : 0)
        {
        }
        ~ValidatedRenderBundleEncoder() override;
        void setPipeline(RenderPipeline* pipeline) override;
        void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) override;
        void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) override;
        void setVertexBuffer(u32 slot, Buffer* buffer, u64 offset) override;
        void setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset) override;
        void draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance) override;
        void drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset, u32 firstInstance) override;
        void drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        void drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        // The bundle of the first finish on every later call (reported), null when the backend gave none.
        RenderBundle* finish() override;

    private:
        bool CheckDraw(const char* name);

        RenderBundleEncoder* m_inner;
        core::Allocator* m_allocator;
        ValidatedRenderBundle* m_bundle = nullptr;
        u8 m_setsViewport;
        u8 m_pipelineBound = 0;
        u8 m_finished = 0;
    };

    // The render pass of a validated encoder, re-opened by every accepted beginRenderPass. Draws need a
    // pipeline, a viewport and a scissor set in the same pass. Without an inner pass (no pass begun yet,
    // or the backend gave none) nothing is forwarded.
    class ValidatedRenderPassEncoder final : public RenderPassEncoder, public MeshCommands
    {
    public:
        void Open(RenderPassEncoder* inner, ValidatedCommandEncoder* owner);

        void setPipeline(RenderPipeline* pipeline) override;
        void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) override;
        void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) override;
        void setVertexBuffer(u32 slot, Buffer* buffer, u64 offset) override;
        void setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset) override;
        void draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance) override;
        void drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset, u32 firstInstance) override;
        void drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        void drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        // Always this decorator's own mesh interface; its commands reach the inner one when there is one.
        MeshCommands* meshCommands() override { return this; }
        void setViewport(f32 x, f32 y, f32 width, f32 height, f32 minDepth, f32 maxDepth) override;
        void setScissor(i32 x, i32 y, u32 width, u32 height) override;
        void setBlendConstants(f32 r, f32 g, f32 b, f32 a) override;
        void setStencilReference(u32 reference) override;
        // Reports each bundle recorded without a viewport of its own: bundles inherit no viewport or
        // scissor from the pass (Vulkan's secondary command buffers do not), whatever the pass has set.
        void executeBundles(Span<RenderBundle* const> bundles) override;
        void writeTimestamp(QuerySet* querySet, u32 index) override;
        void beginOcclusionQuery(QuerySet* querySet, u32 index) override;
        void endOcclusionQuery(QuerySet* querySet, u32 index) override;
        // Ends the pass and puts the owning encoder back to Recording, whatever its state was (so an End
        // after finish makes the encoder record again).
        void End() override;

        void setMeshPipeline(MeshPipeline* pipeline) override;
        void drawMeshTasks(u32 x, u32 y, u32 z) override;
        void drawMeshTasksIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        void drawMeshTasksIndirectCount(Buffer* buffer, u64 offset, Buffer* countBuffer, u64 countOffset, u32 maxDrawCount,
                                        u32 stride) override;

    private:
        bool CheckDraw(const char* name);
        MeshCommands* InnerMesh() const { return m_inner != nullptr ? m_inner->meshCommands() : nullptr; }

        RenderPassEncoder* m_inner = nullptr;
        ValidatedCommandEncoder* m_owner = nullptr;
        u8 m_pipelineBound = 0;
        u8 m_meshPipelineBound = 0;
        u8 m_viewportSet = 0;
        u8 m_scissorSet = 0;
        u8 m_ended = 0;
    };

    // The compute pass of a validated encoder, re-opened by every accepted beginComputePass.
    class ValidatedComputePassEncoder final : public ComputePassEncoder
    {
    public:
        void Open(ComputePassEncoder* inner, ValidatedCommandEncoder* owner);

        void setPipeline(ComputePipeline* pipeline) override;
        void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) override;
        void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) override;
        void dispatch(u32 x, u32 y, u32 z) override;
        void dispatchIndirect(Buffer* buffer, u64 offset) override;
        void memoryBarrier() override;
        void writeTimestamp(QuerySet* querySet, u32 index) override;
        void End() override;

    private:
        ComputePassEncoder* m_inner = nullptr;
        ValidatedCommandEncoder* m_owner = nullptr;
        u8 m_pipelineBound = 0;
        u8 m_ended = 0;
    };

    // A command encoder with its recording state machine. Owns its pass decorators and the bundle
    // encoders it made. finish with a pass still open reports and still finishes.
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
        void barrier(const BarrierDesc& desc) override;
        void copyBufferToBuffer(Buffer* src, u64 srcOffset, Buffer* dst, u64 dstOffset, u64 size) override;
        void copyBufferToTexture(Buffer* src, Texture* dst, const BufferTextureCopy& region) override;
        void copyTextureToBuffer(Texture* src, Buffer* dst, const BufferTextureCopy& region) override;
        void copyTextureToTexture(Texture* src, Texture* dst, const TextureCopy& region) override;
        void blit(Texture* src, Texture* dst) override;
        void generateMipmaps(Texture* texture) override;
        void resolveTexture(Texture* src, Texture* dst) override;
        void resetQuerySet(QuerySet* querySet, u32 first, u32 count) override;
        void writeTimestamp(QuerySet* querySet, u32 index) override;
        void beginPipelineStatisticsQuery(QuerySet* querySet, u32 index) override;
        void endPipelineStatisticsQuery(QuerySet* querySet, u32 index) override;
        void resolveQuerySet(QuerySet* querySet, u32 first, u32 count, Buffer* dst, u64 dstOffset) override;
        void beginDebugLabel(StringView text, f32 r, f32 g, f32 b, f32 a) override;
        void endDebugLabel() override;
        void insertDebugLabel(StringView text, f32 r, f32 g, f32 b, f32 a) override;
        CommandBuffer* finish() override;
        u64 leftOutDraws() override { return m_inner->leftOutDraws(); }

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
        EncoderState State() const { return m_state; }
        // Called by the pass decorators' End.
        void SetState(EncoderState state) { m_state = state; }
        i32 LabelDepth() const { return m_labelDepth; }

    private:
        // Accepts a command only while Recording; reports the finished or wrong state otherwise.
        bool CheckRecording(const char* name);

        CommandEncoder* m_inner;
        core::Allocator* m_allocator;
        EncoderState m_state = EncoderState::Recording;
        i32 m_labelDepth = 0;
        u8 m_rtPipelineBound = 0;
        QuerySet* m_statsQuerySet = nullptr;
        u32 m_statsQueryIndex = 0;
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
        // Bundle-encoder decorators this pool made since its last Reset.
        usize BundleEncoderCount() const { return m_bundleEncoders.Size(); }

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
        void SetDeferredPipelines(bool deferred) override { m_inner->SetDeferredPipelines(deferred); }
        u32 PendingPipelines() override { return m_inner->PendingPipelines(); }
        // Reports the error and does nothing once destroyed (only reachable through freed memory).
        void destroy() override;
        // Prints the count of every non-empty live list and, for buffers, textures and views, each label.
        void ReportLeaks() const;

        // Stores a copy of the label ("(unlabelled)" when empty) under the object's address.
        void SetLabel(const void* object, StringView label);
        // The stored label, or "(unlabelled)".
        StringView LabelOf(const void* object) const;

        Device* Inner() const { return m_inner; }
        const core::Array<void*>& LiveList(LiveKind kind) const { return m_live[kind]; }
        usize LabelCount() const { return m_labels.Size(); }

    private:
        // Tests reach the destroyed flag through this (a destroyed device is otherwise freed memory).
        friend struct ValidatedDeviceTestAccess;

        struct QueuePair
        {
            Queue* inner;
            ValidatedQueue* wrapper;
        };

        void Track(LiveKind kind, void* object);
        bool Untrack(LiveKind kind, void* object);
        void ForgetLabel(const void* object);
        // Untrack (and forget the label when asked), then hand the inner object to `destroy`. An object
        // this device does not track is reported and not handed on: every object it hands out is
        // tracked, so the inner device could only be asked to free freed memory.
        template <class T, class Destroy>
        void DestroyTracked(const char* name, LiveKind kind, T** object, bool forgetLabel, Destroy destroy);
        // Untrack silently, then destroy the wrapper's inner object and free the wrapper.
        template <class Wrapper, class T, class Destroy>
        void DestroyWrapper(LiveKind kind, T** object, Destroy destroyInner);
        // True (after the report, when `name` is not null) once the device is destroyed.
        bool GuardDestroyed(const char* name) const;

        Device* m_inner;
        core::Allocator* m_allocator;
        u8 m_destroyed = 0;
        core::Array<QueuePair> m_queues;
        core::Array<void*> m_live[kLiveKindCount];
        core::HashMap<u64, core::WideString> m_labels;
    };
} // namespace rhi
