#pragma once
// Command pools, command encoders with their render and compute passes, render bundles on secondary
// command buffers, ray-tracing commands, queue submission and transfer batches. The state, layout and
// geometry translations are pure functions so that their tables can be checked without a driver.

#include "VkPipelines.h"

namespace rhi::vulkan
{
    class VkCommandPoolImpl;

    // Pipeline stages and accesses of a resource state, restricted to what a queue kind may use.
    struct StageAccess
    {
        VkPipelineStageFlags2 stages = 0;
        VkAccessFlags2 access = 0;
    };
    StageAccess StateToStageAccess(u32 state, QueueType queue);
    // The image layout of a state (the first matching bit in priority order) for a texture format.
    VkImageLayout StateToImageLayout(u32 state, TextureFormat format);
    // Depth, stencil, both or colour.
    VkImageAspectFlags FormatAspect(TextureFormat format);
    // The stages that may read an uploaded texture: every graphics and compute stage, and the
    // ray-tracing ones on a device that traces rays.
    VkPipelineStageFlags UploadReaderStages(bool rayTracing);
    // The rows of a buffer-texture copy in texels; 0 (tightly packed) when unknown.
    u32 CopyRowLength(u32 bytesPerRow, TextureFormat format);

    // The geometries and ranges of one bottom-level build; a triangle geometry without vertex buffer and a
    // box geometry without buffer are left out. `address(buffer)` gives a buffer's device address.
    struct BlasGeometries
    {
        core::Array<VkAccelerationStructureGeometryKHR> geometries;
        core::Array<VkAccelerationStructureBuildRangeInfoKHR> ranges;
    };
    template <class Address>
    BlasGeometries BuildBlasGeometries(Span<const BlasTriangles> triangles, Span<const BlasAabbs> aabbs, Address&& address)
    {
        BlasGeometries out;
        for (const BlasTriangles& source : triangles)
        {
            if (source.vertexBuffer == nullptr)
                continue;
            VkAccelerationStructureGeometryKHR& geometry = out.geometries.PushBack(VkAccelerationStructureGeometryKHR{});
            geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
            geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
            geometry.flags = source.flags & 3u;
            VkAccelerationStructureGeometryTrianglesDataKHR& data = geometry.geometry.triangles;
            data.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
            data.vertexFormat = ToVkVertexFormat(source.vertexFormat);
            data.vertexData.deviceAddress = address(source.vertexBuffer) + source.vertexOffset;
            data.vertexStride = source.vertexStride;
            data.maxVertex = source.vertexCount - 1;
            bool indexed = source.indexBuffer != nullptr;
            data.indexType = !indexed                                ? VK_INDEX_TYPE_NONE_KHR
                             : source.indexFormat == IndexFormat::Uint16 ? VK_INDEX_TYPE_UINT16
                                                                         : VK_INDEX_TYPE_UINT32;
            data.indexData.deviceAddress = indexed ? address(source.indexBuffer) + source.indexOffset : 0;
            data.transformData.deviceAddress =
                source.transformBuffer != nullptr ? address(source.transformBuffer) + source.transformOffset : 0;
            VkAccelerationStructureBuildRangeInfoKHR range{};
            range.primitiveCount = indexed ? source.indexCount / 3 : source.vertexCount / 3;
            out.ranges.PushBack(range);
        }
        for (const BlasAabbs& source : aabbs)
        {
            if (source.buffer == nullptr)
                continue;
            VkAccelerationStructureGeometryKHR& geometry = out.geometries.PushBack(VkAccelerationStructureGeometryKHR{});
            geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
            geometry.geometryType = VK_GEOMETRY_TYPE_AABBS_KHR;
            geometry.flags = source.flags & 3u;
            geometry.geometry.aabbs.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_AABBS_DATA_KHR;
            geometry.geometry.aabbs.data.deviceAddress = address(source.buffer) + source.offset;
            geometry.geometry.aabbs.stride = source.stride;
            VkAccelerationStructureBuildRangeInfoKHR range{};
            range.primitiveCount = source.count;
            out.ranges.PushBack(range);
        }
        return out;
    }

    // One shader binding table region of a ray launch: a single record of `stride` bytes at the
    // buffer's address plus `offset`; all zero without a buffer.
    template <class Address>
    VkStridedDeviceAddressRegionKHR ShaderTableRegion(Buffer* buffer, u64 offset, u64 stride, Address&& address)
    {
        if (buffer == nullptr)
            return VkStridedDeviceAddressRegionKHR{};
        return VkStridedDeviceAddressRegionKHR{address(buffer) + offset, stride, stride};
    }

    // Finished commands of one encoder, owned by its pool until the pool's Reset.
    class VkCommandBufferImpl final : public CommandBuffer
    {
    public:
        explicit VkCommandBufferImpl(VkCommandBuffer buffer) : commandBuffer(buffer) {}
        VkCommandBuffer commandBuffer;
    };

    class VkRenderBundleImpl final : public RenderBundle
    {
    public:
        u64 draws = 0, pipelineBinds = 0, bindGroupBinds = 0, leftOut = 0;
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    };

    // Draws recorded into a secondary command buffer. On Vulkan a secondary buffer inherits no viewport
    // or scissor: a bundle sets the ones of its description, and runs only inside a pass begun with
    // `contents` 1.
    class VkRenderBundleEncoderImpl final : public RenderBundleEncoder
    {
    public:
        VkRenderBundleEncoderImpl(const VkApi* api, VkCommandBuffer buffer, core::Allocator* allocator, VkDeviceImpl* owner)
            : m_api(api), m_commandBuffer(buffer), m_allocator(allocator), m_owner(owner)
        {
        }
        ~VkRenderBundleEncoderImpl() override;

        void setPipeline(RenderPipeline* pipeline) override;
        void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) override;
        void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) override;
        void setVertexBuffer(u32 slot, Buffer* buffer, u64 offset) override;
        void setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset) override;
        void draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance) override;
        void drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset, u32 firstInstance) override;
        void drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        void drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        RenderBundle* finish() override;

    private:
        const VkApi* m_api;
        VkCommandBuffer m_commandBuffer;
        core::Allocator* m_allocator;
        VkDeviceImpl* m_owner;
        RenderPipeline* m_pipeline = nullptr;
        // The bound pipeline is still being made: its draws are left out.
        bool m_unready = false;
        VkRenderBundleImpl* m_bundle = nullptr;
        bool m_finished = false;
        u64 m_draws = 0, m_pipelineBinds = 0, m_bindGroupBinds = 0, m_leftOut = 0;
    };

    // The render pass of a command encoder (embedded in it), with its mesh-shader draws.
    class VkRenderPassEncoderImpl final : public RenderPassEncoder, public MeshCommands
    {
    public:
        void setPipeline(RenderPipeline* pipeline) override;
        void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) override;
        void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) override;
        void setVertexBuffer(u32 slot, Buffer* buffer, u64 offset) override;
        void setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset) override;
        void draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance) override;
        void drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset, u32 firstInstance) override;
        void drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        void drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        MeshCommands* meshCommands() override { return this; }
        void setViewport(f32 x, f32 y, f32 width, f32 height, f32 minDepth, f32 maxDepth) override;
        void setScissor(i32 x, i32 y, u32 width, u32 height) override;
        void setBlendConstants(f32 r, f32 g, f32 b, f32 a) override;
        void setStencilReference(u32 reference) override;
        // Valid only in a pass begun with `contents` 1 (secondary command buffers).
        void executeBundles(Span<RenderBundle* const> bundles) override;
        void writeTimestamp(QuerySet* querySet, u32 index) override;
        void beginOcclusionQuery(QuerySet* querySet, u32 index) override;
        void endOcclusionQuery(QuerySet* querySet, u32 index) override;
        void End() override;

        void setMeshPipeline(MeshPipeline* pipeline) override;
        void drawMeshTasks(u32 x, u32 y, u32 z) override;
        void drawMeshTasksIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        void drawMeshTasksIndirectCount(Buffer* buffer, u64 offset, Buffer* countBuffer, u64 countOffset,
                                        u32 maxDrawCount, u32 stride) override;

        const VkApi* api = nullptr;
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
        VkDevice device = VK_NULL_HANDLE;
        RenderPipeline* renderPipeline = nullptr;
        MeshPipeline* meshPipeline = nullptr;
        // The bound render pipeline is still being made (or its first draws wait): its draws are left out.
        bool unready = false;
        VkDeviceImpl* owner = nullptr;
        // The encoder's count of left-out draws.
        u64* leftOut = nullptr;
        DeviceStatistics* statistics = nullptr;
        PFN_vkCmdDrawMeshTasksEXT drawMeshTasksFn = nullptr;
        PFN_vkCmdDrawMeshTasksIndirectEXT drawMeshTasksIndirectFn = nullptr;
        PFN_vkCmdDrawMeshTasksIndirectCountEXT drawMeshTasksIndirectCountFn = nullptr;

    private:
        VkPipelineLayout BoundLayout() const;
    };

    // The compute pass of a command encoder (embedded in it).
    class VkComputePassEncoderImpl final : public ComputePassEncoder
    {
    public:
        void setPipeline(ComputePipeline* pipeline) override;
        void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) override;
        void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) override;
        void dispatch(u32 x, u32 y, u32 z) override;
        void dispatchIndirect(Buffer* buffer, u64 offset) override;
        void memoryBarrier() override;
        void writeTimestamp(QuerySet* querySet, u32 index) override;
        void End() override;

        const VkApi* api = nullptr;
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
        ComputePipeline* pipeline = nullptr;
        // The bound pipeline is still being made (or its first dispatches wait): they are left out.
        bool unready = false;
        VkDeviceImpl* owner = nullptr;
        // The encoder's count of left-out dispatches.
        u64* leftOut = nullptr;
        DeviceStatistics* statistics = nullptr;
    };

    // Records into one primary command buffer of its pool; also the ray-tracing command interface.
    class VkCommandEncoderImpl final : public CommandEncoder, public RayTracingCommands
    {
    public:
        VkCommandEncoderImpl(VkCommandBuffer buffer, VkCommandPoolImpl* pool);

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
        u64 leftOutDraws() override { return m_leftOut; }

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

        // The device address of a buffer; 0 when the entry point is missing.
        u64 BufferAddress(Buffer* buffer);

        VkCommandBuffer commandBuffer;

    private:
        void Label(PFN_vkCmdBeginDebugUtilsLabelEXT call, StringView text, f32 r, f32 g, f32 b, f32 a);
        template <class F>
        F DeviceFunction(F& cached, const char* name);
        void BuildAccelerationStructure(const VkAccelerationStructureBuildGeometryInfoKHR& info,
                                        const VkAccelerationStructureBuildRangeInfoKHR* ranges);

        const VkApi* m_api;
        VkDevice m_device;
        VkCommandPoolImpl* m_pool;
        VkRenderPassEncoderImpl m_renderPass;
        VkComputePassEncoderImpl m_computePass;
        DeviceStatistics* m_statistics;
        u64 m_leftOut = 0;
        RayTracingPipeline* m_rayTracingPipeline = nullptr;
        PFN_vkGetBufferDeviceAddress m_bufferAddress = nullptr;
        PFN_vkCmdBuildAccelerationStructuresKHR m_buildAccelerationStructures = nullptr;
        PFN_vkCmdTraceRaysKHR m_traceRays = nullptr;
    };

    // Hands out encoders on recycled primary command buffers and secondary ones to bundle encoders.
    class VkCommandPoolImpl final : public CommandPool
    {
    public:
        explicit VkCommandPoolImpl(VkDeviceImpl* owner);
        ~VkCommandPoolImpl() override;

        ErrorCode Initialize(QueueType type);
        ErrorCode createCommandEncoder(CommandEncoder** out) override;
        void destroyCommandEncoder(CommandEncoder** encoder) override;
        void Reset() override;
        RenderBundleEncoder* createRenderBundleEncoder(const RenderBundleEncoderDesc& desc) override;

        // A secondary command buffer for a bundle (reused when one is free); null on failure.
        VkCommandBuffer AcquireSecondary();
        // Releases every command buffer object and bundle encoder and the Vulkan pool.
        void Release();

        VkDeviceImpl* owner;
        DeviceStatistics* statistics;
        const VkApi* api;
        VkDevice device;
        VkCommandPool pool = VK_NULL_HANDLE;
        core::Allocator* allocator;
        u32 family = 0;
        QueueType queueType = QueueType::Graphics;
        u32 pipelineStatisticsFlags = 0;
        core::Array<VkCommandBuffer> freePrimary;
        core::Array<VkCommandBufferImpl*> finishedBuffers;
        core::Array<VkCommandBuffer> freeSecondary;
        core::Array<VkCommandBuffer> usedSecondary;
        core::Array<VkRenderBundleEncoderImpl*> bundleEncoders;

    private:
        VkCommandBuffer AllocateBuffer(VkCommandBufferLevel level);
    };

    // A pending copy from the staging buffer into a buffer.
    struct PendingBufferCopy
    {
        Buffer* dst = nullptr;
        u64 dstOffset = 0;
        u64 stagingOffset = 0;
        u64 size = 0;
    };
    // A pending copy from the staging buffer into one subresource of a texture.
    struct PendingTextureCopy
    {
        Texture* dst = nullptr;
        u64 stagingOffset = 0;
        u32 mipLevel = 0, arrayLayer = 0;
        Extent3D extent;
        TextureDataLayout layout;
    };

    // Stages uploads in a persistently mapped buffer of its own and copies them on submission.
    class VkTransferBatchImpl final : public TransferBatch
    {
    public:
        explicit VkTransferBatchImpl(VkQueueImpl* queue);
        ~VkTransferBatchImpl() override;

        void writeBuffer(Buffer* destination, u64 destinationOffset, Span<const u8> data) override;
        void writeTexture(Texture* destination, Span<const u8> data, TextureDataLayout layout, Extent3D extent,
                          u32 mipLevel, u32 arrayLayer) override;
        ErrorCode submit() override;
        ErrorCode submitAsync(Fence* fence, u64 value) override;
        void reset() override;
        // Waits for an asynchronous submission, then releases the Vulkan objects; safe to call again.
        void destroy() override;

        // Makes room for `needed` bytes in total, keeping the bytes in use; false when it cannot.
        bool EnsureStaging(u64 needed);

        u64 stagingUsed = 0;
        u64 stagingCapacity = 0;
        core::Array<PendingBufferCopy> bufferCopies;
        core::Array<PendingTextureCopy> textureCopies;

    private:
        // Stages the bytes; the staging offset, or ~0 when there was no room.
        u64 Stage(Span<const u8> data);
        VkCommandBuffer Record();

        const VkApi* m_api;
        VkDevice m_device;
        VkPhysicalDevice m_physicalDevice;
        VkQueue m_queue;
        u32 m_family;
        VkCommandPool m_pool = VK_NULL_HANDLE;
        VkBuffer m_stagingBuffer = VK_NULL_HANDLE;
        VkDeviceMemory m_stagingMemory = VK_NULL_HANDLE;
        u8* m_stagingMapped = nullptr;
        VkPipelineStageFlags m_uploadReaders;
        Fence* m_pendingFence = nullptr;
        u64 m_pendingValue = 0;
        DeviceStatistics* m_statistics;
    };
} // namespace rhi::vulkan
