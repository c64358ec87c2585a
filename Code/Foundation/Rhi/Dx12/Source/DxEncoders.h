/*
 * Declares the recorders that write a Direct3D 12 command list, from the pool that creates command
 * encoders down to the passes and bundles recorded with them. The pool makes a DxRecordingContext
 * for a list, and the pass encoders keep their own copy and record through its raw pointers. Bind
 * groups and pipelines may arrive in either order: groups that come first wait in a
 * DxPendingGroups until a pipeline supplies a layout. The pool also lists finished command buffers
 * and bundle encoders.
 */
#pragma once
// Recording: command pools, command encoders (barriers, copies, resolves, queries), render and
// compute passes, render bundles and the binding of bind groups through the pool's staging.

#include "Core/Containers/Array.h"
#include "DxCommands.h"
#include "DxStaging.h"
#include "Rhi/Interfaces.h"

namespace rhi::dx12
{
    class DxDevice;
    class DxBindGroup;
    class DxPipelineLayout;
    class DxRenderPipeline;
    class DxComputePipeline;
    class DxMeshPipeline;
    class DxRayTracingPipeline;
    class DxCommandPool;

    // The Direct3D 12 state of a ResourceState set; shader reads of depth formats (40-44) are DEPTH_READ.
    u32 DxResourceState(u32 states, TextureFormat format);

    // What the pass encoders record with; copied into each.
    struct DxRecordingContext
    {
        // Plain pointers without ownership: the objects behind them have to outlive the encoders
        // that hold a copy. A copy is a snapshot, so changing one context later does not reach an
        // encoder that already has its own.
        ID3D12GraphicsCommandList* list = nullptr;
        DxDescriptorStaging* staging = nullptr;
        // Direct3D 12 lets a list have one view heap and one sampler heap bound at a time, hence
        // one range allocator for each.
        DxDescriptorRangeAllocator* viewHeap = nullptr;
        DxDescriptorRangeAllocator* samplerHeap = nullptr;
        // ExecuteIndirect reads its arguments by the layout stored in a command signature, so
        // draws, indexed draws, mesh draws and dispatches each need their own.
        ID3D12CommandSignature* drawSignature = nullptr;
        ID3D12CommandSignature* drawIndexedSignature = nullptr;
        ID3D12CommandSignature* meshSignature = nullptr;
        ID3D12CommandSignature* dispatchSignature = nullptr;
        DeviceStatistics* statistics = nullptr; // null inside render bundles
    };

    // Bind groups set before any pipeline, kept per index until a pipeline is bound.
    struct DxPendingGroups
    {
        // Valid group indices are 0 to 31, with at most 16 dynamic offsets in each. On a 64-bit
        // build an entry takes 8 + 64 + 4 bytes, padded to 80, so the table adds 2560 bytes to an
        // encoder that holds it.
        static constexpr u32 kGroups = 32;
        static constexpr u32 kOffsets = 16;
        struct Pending
        {
            // Not an owning pointer, so a kept group has to live until Apply or Clear has run.
            DxBindGroup* group = nullptr;
            // Own storage instead of a Span, because the caller's array may be gone by the time a
            // pipeline is bound. offsetCount tells how many of the 16 are meant.
            u32 offsets[kOffsets] = {};
            u32 offsetCount = 0;
        };
        Pending groups[kGroups];
        // One flag for the whole table, so whether something waits is known without looking at 32
        // entries.
        bool any = false;

        // Root arguments are set against a root signature, which comes with the pipeline. A group
        // set earlier cannot be recorded yet and is remembered here instead.
        void Keep(u32 index, DxBindGroup* group, Span<const u32> offsets);
        // Binds the kept groups with the newly bound pipeline's layout, then forgets them.
        void Apply(const DxRecordingContext& context, bool graphics, DxPipelineLayout* layout);
        // Matters when an encoder object serves another pass: groups left over from the last one
        // would otherwise be bound by the next Apply.
        void Clear();
    };

    // Binds a group for a pipeline layout (graphics or compute root calls), staging its views.
    void BindGroupTo(const DxRecordingContext& context, bool graphics, DxPipelineLayout* layout, u32 index,
                     DxBindGroup* group, Span<const u32> dynamicOffsets);

    // A recorded bundle together with the facts the executing pass needs, since a command list
    // cannot be asked afterwards what was recorded in it.
    class DxRenderBundle final : public RenderBundle
    {
    public:
        DxComPtr<ID3D12GraphicsCommandList> list;
        // Holds the memory of the recorded commands, so it must stay alive and must not be reset
        // while the list can still be executed.
        DxComPtr<ID3D12CommandAllocator> allocator;
        // Raw pointers that hold no reference: the pipeline they belong to has to outlive the
        // bundle.
        ID3D12RootSignature* rootSignature = nullptr;
        ID3D12PipelineState* pipelineState = nullptr;
        // Direct3D 12 does not allow viewports or scissors to be set inside a bundle. They travel
        // as data for the executing list, and this flag tells whether the two structs below hold
        // values to apply.
        bool setsViewport = false;
        D3D12_VIEWPORT viewport{};
        D3D12_RECT scissor{};
        // Counted per recording, not per execution: a bundle with 10 draws that is executed three
        // times stands for 30.
        u64 drawCalls = 0;
        u64 pipelineBinds = 0;
        u64 bindGroupBinds = 0;
    };

    class DxRenderPassEncoder final : public RenderPassEncoder, public MeshCommands
    {
    public:
        // Replaces the context only; the pipeline, the pending groups and the vertex buffer views
        // are not touched. It has to run before Begin, which has no other source for the list.
        void Construct(const DxRecordingContext& context) { m_context = context; }
        void Begin(const RenderPassDesc& desc);

        // This and setMeshPipeline have to displace each other. BoundLayout prefers the render
        // pipeline, so one left set beside a mesh pipeline would bind groups with the wrong
        // layout.
        void setPipeline(RenderPipeline* pipeline) override;
        void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) override;
        void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) override;
        // No stride is passed here, although a D3D12_VERTEX_BUFFER_VIEW needs one, so it has to
        // come from the pipeline side.
        void setVertexBuffer(u32 slot, Buffer* buffer, u64 offset) override;
        void setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset) override;
        void draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance) override;
        void drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset, u32 firstInstance) override;
        void drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        void drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        // The same object serves both interfaces, so the answer is non-null even when the list
        // cannot record mesh draws. It is no test for mesh support.
        MeshCommands* meshCommands() override { return this; }
        void setViewport(f32 x, f32 y, f32 width, f32 height, f32 minDepth, f32 maxDepth) override;
        void setScissor(i32 x, i32 y, u32 width, u32 height) override;
        void setBlendConstants(f32 r, f32 g, f32 b, f32 a) override;
        void setStencilReference(u32 reference) override;
        void executeBundles(Span<RenderBundle* const> bundles) override;
        void writeTimestamp(QuerySet* querySet, u32 index) override;
        void beginOcclusionQuery(QuerySet* querySet, u32 index) override;
        void endOcclusionQuery(QuerySet* querySet, u32 index) override;
        void End() override;

        // Mesh draws; DispatchMesh through the list's ID3D12GraphicsCommandList6, nothing without it.
        void setMeshPipeline(MeshPipeline* pipeline) override;
        void drawMeshTasks(u32 x, u32 y, u32 z) override;
        void drawMeshTasksIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        // The number of draws is read from countBuffer when the GPU executes, capped by
        // maxDrawCount: a stored 7 with a maximum of 100 gives 7 draws. Indirect has no parameter
        // for a count buffer, so it cannot serve this call.
        void drawMeshTasksIndirectCount(Buffer* buffer, u64 offset, Buffer* countBuffer, u64 countOffset,
                                        u32 maxDrawCount, u32 stride) override;

        DxRenderPipeline* Pipeline() const { return m_pipeline; }

    private:
        // ExecuteIndirect has no stride parameter; it steps by the stride the signature was
        // created with, which is why the caller's stride matters here.
        void Indirect(ID3D12CommandSignature* signature, Buffer* buffer, u64 offset, u32 drawCount, u32 stride);
        // The context's statistics pointer can be null, so it has to be tested before counting.
        void AddDraws(u64 count);
        // The render pipeline's layout, else the mesh pipeline's; null with neither bound.
        DxPipelineLayout* BoundLayout() const;

        DxRecordingContext m_context;
        // End takes no arguments, so what it needs to know about the pass has to be kept here.
        RenderPassDesc m_pass;
        // At most one of the two is bound.
        DxRenderPipeline* m_pipeline = nullptr;
        DxMeshPipeline* m_meshPipeline = nullptr;
        DxPendingGroups m_pending;
        // Room for slots 0 to 7; a higher slot has no place in the array.
        D3D12_VERTEX_BUFFER_VIEW m_vertexBuffers[8] = {};
        u32 m_vertexBufferCount = 0;
    };

    class DxComputePassEncoder final : public ComputePassEncoder
    {
    public:
        void Construct(const DxRecordingContext& context) { m_context = context; }
        void Begin();

        void setPipeline(ComputePipeline* pipeline) override;
        void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) override;
        void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) override;
        void dispatch(u32 x, u32 y, u32 z) override;
        void dispatchIndirect(Buffer* buffer, u64 offset) override;
        // Takes no resource, so it cannot be narrowed to a single buffer or texture.
        void memoryBarrier() override;
        void writeTimestamp(QuerySet* querySet, u32 index) override;
        void End() override;

    private:
        DxRecordingContext m_context;
        DxComputePipeline* m_pipeline = nullptr;
        // Separate from the tables of the render pass and the command encoder: a group kept in one
        // is not seen by the others.
        DxPendingGroups m_pending;
    };

    class DxRenderBundleEncoder final : public RenderBundleEncoder
    {
    public:
        // Makes the bundle allocator and list (type BUNDLE); Unknown when either cannot be made.
        ErrorCode Init(ID3D12Device* device, const DxRecordingContext& context, const RenderBundleEncoderDesc& desc);
        void Release();

        void setPipeline(RenderPipeline* pipeline) override;
        void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) override;
        void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) override;
        void setVertexBuffer(u32 slot, Buffer* buffer, u64 offset) override;
        void setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset) override;
        void draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance) override;
        void drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset, u32 firstInstance) override;
        void drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        void drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        // The bundle, made once: later calls answer the same object.
        RenderBundle* finish() override;

    private:
        // Given a context that names the bundle's list, a pass encoder can record bundle commands,
        // so pending groups and vertex buffers need no second implementation.
        DxRenderPassEncoder m_inner;
        DxComPtr<ID3D12GraphicsCommandList> m_list;
        DxComPtr<ID3D12CommandAllocator> m_allocator;
        RenderBundleEncoderDesc m_desc;
        // Held by value, so the bundle lives only as long as this encoder does.
        DxRenderBundle m_bundle;
        bool m_finished = false;
        u64 m_drawCalls = 0;
        u64 m_pipelineBinds = 0;
        u64 m_bindGroupBinds = 0;
    };

    class DxCommandEncoder final : public CommandEncoder, public RayTracingCommands
    {
    public:
        // The list is held by reference count, while device and pool are raw pointers that must
        // outlive the encoder.
        DxCommandEncoder(DxDevice* device, DxCommandPool* pool, DxComPtr<ID3D12GraphicsCommandList> list);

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

        // Ray tracing through the list's ID3D12GraphicsCommandList4 (asked for each command); builds and
        // traces record nothing without it.
        void buildBLAS(AccelStruct* dst, Buffer* scratch, u64 scratchOffset, Span<const BlasTriangles> triangles,
                       Span<const BlasAabbs> aabbs) override;
        void buildTLAS(AccelStruct* dst, Buffer* scratch, u64 scratchOffset, Buffer* instances, u64 instancesOffset,
                       u32 instanceCount) override;
        void setRayTracingPipeline(RayTracingPipeline* pipeline) override;
        // Serves ray tracing, not the passes, which have their own setBindGroup. Direct3D 12 reads
        // ray tracing bindings from the compute root arguments.
        void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) override;
        void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) override;
        void traceRays(Buffer* rayGenTable, u64 rayGenOffset, u64 rayGenStride, Buffer* missTable, u64 missOffset,
                       u64 missStride, Buffer* hitTable, u64 hitOffset, u64 hitStride, u32 width, u32 height,
                       u32 depth) override;

        ID3D12GraphicsCommandList* List() const { return m_list.Get(); }

    private:
        // Heaps must be set on a list before descriptor tables that point into them. The binding
        // belongs to the list, so m_heapsBound starts false in each encoder.
        void EnsureHeapsBound();

        DxDevice* m_device;
        DxCommandPool* m_pool;
        DxComPtr<ID3D12GraphicsCommandList> m_list;
        bool m_heapsBound = false;
        bool m_finished = false;
        DxRecordingContext m_context;
        // One encoder of each kind is stored in place, so pointers to them are valid only while
        // the command encoder lives.
        DxRenderPassEncoder m_renderPass;
        DxComputePassEncoder m_computePass;
        DxRayTracingPipeline* m_rayTracingPipeline = nullptr;
        DxPendingGroups m_pending;
    };

    class DxCommandPool final : public CommandPool
    {
    public:
        // Makes the command allocator; Unknown (no message) when it cannot be made.
        ErrorCode Init(DxDevice* device, QueueType queueType);
        void Release();

        ErrorCode createCommandEncoder(CommandEncoder** out) override;
        void destroyCommandEncoder(CommandEncoder** encoder) override;
        void Reset() override;
        RenderBundleEncoder* createRenderBundleEncoder(const RenderBundleEncoderDesc& desc) override;

        // For the pool's encoders.
        DxDescriptorStaging& Staging() { return m_staging; }
        // Without statistics the context carries a null pointer there, as bundles need.
        DxRecordingContext Context(ID3D12GraphicsCommandList* list, bool withStatistics);
        void Finished(DxCommandBuffer* buffer);

    private:
        void ReleaseRecorded();

        DxDevice* m_device = nullptr;
        // Direct3D 12 lets only one list of an allocator record at a time, and the allocator may
        // be reset only once the GPU has finished with its lists.
        DxComPtr<ID3D12CommandAllocator> m_allocator;
        D3D12_COMMAND_LIST_TYPE m_listType = D3D12_COMMAND_LIST_TYPE_DIRECT;
        core::Array<DxCommandBuffer*> m_finished;
        core::Array<DxRenderBundleEncoder*> m_bundleEncoders;
        // Tracks open encoders, because the allocator cannot be reset while one of its lists is
        // still recording.
        u32 m_recordingEncoders = 0;
        DxDescriptorStaging m_staging;
    };
} // namespace rhi::dx12
