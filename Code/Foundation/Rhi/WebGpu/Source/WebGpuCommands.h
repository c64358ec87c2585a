#pragma once
// Recording: pass and bundle encoders with push-constant emulation, the blit pipeline, command pools,
// command encoders and the command buffers they finish into.

#include "Core/Containers/Array.h"
#include "Rhi/Interfaces.h"
#include "WebGpuPipelines.h"
#include "WebGpuProcs.h"

namespace rhi::webgpu
{
    class WebGpuTexture;

    // Largest push-constant block a pass keeps.
    inline constexpr u32 kPushConstantBytes = 256;
    // Bundles and command buffers go to the library in batches of this many handles.
    inline constexpr u32 kHandleBatch = 16;

    // The push constants of one pass or bundle where they become a uniform buffer: the bytes, and the
    // buffers and groups made for it, kept until the pass ends.
    class PushConstantShadow
    {
    public:
        void Reset(const WebGpuProcs* procs, WGPUDevice device);
        // Takes the pipeline's push-constant group.
        void TakePipeline(const PushConstantGroup& group);
        // Stores a write when the pipeline reserves a group: false when the caller must use native immediates.
        bool Write(u32 offset, u32 size, const void* data);
        // Uploads changed bytes into a new uniform buffer and group; the group to bind, or null.
        WGPUBindGroup Flush();
        // Releases every group and buffer made since the pass began.
        void ReleaseAll();

        i32 groupIndex = -1;
        u32 size = 0;
        u8 dirty = 0;
        u8 data[kPushConstantBytes] = {};
        core::Array<WGPUBuffer> buffers;
        core::Array<WGPUBindGroup> groups;

    private:
        const WebGpuProcs* m_procs = nullptr;
        WGPUDevice m_device = nullptr;
        WGPUBindGroupLayout m_layout = nullptr;
    };

    class WebGpuRenderPassEncoder final : public RenderPassEncoder
    {
    public:
        void Begin(const WebGpuProcs* procs, WGPUDevice device, WGPURenderPassEncoder pass, u32 width, u32 height,
                   DeviceStatistics* statistics);
        void setPipeline(RenderPipeline* pipeline) override;
        void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) override;
        void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) override;
        void setVertexBuffer(u32 slot, Buffer* buffer, u64 offset) override;
        void setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset) override;
        void draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance) override;
        void drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset, u32 firstInstance) override;
        void drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        void drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        void setViewport(f32 x, f32 y, f32 width, f32 height, f32 minDepth, f32 maxDepth) override;
        void setScissor(i32 x, i32 y, u32 width, u32 height) override;
        void setBlendConstants(f32 r, f32 g, f32 b, f32 a) override;
        void setStencilReference(u32 reference) override;
        void executeBundles(Span<RenderBundle* const> bundles) override;
        void writeTimestamp(QuerySet*, u32) override {}
        void beginOcclusionQuery(QuerySet* querySet, u32 index) override;
        void endOcclusionQuery(QuerySet* querySet, u32 index) override;
        void End() override;

        WGPURenderPassEncoder handle = nullptr;
        u32 attachmentWidth = 0;
        u32 attachmentHeight = 0;
        PushConstantShadow shadow;

    private:
        void FlushPushConstants();

        DeviceStatistics* m_statistics = nullptr;
        const WebGpuProcs* m_procs = nullptr;
    };

    class WebGpuComputePassEncoder final : public ComputePassEncoder
    {
    public:
        void Begin(const WebGpuProcs* procs, WGPUDevice device, WGPUComputePassEncoder pass, DeviceStatistics* statistics);
        void setPipeline(ComputePipeline* pipeline) override;
        void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) override;
        void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) override;
        void dispatch(u32 x, u32 y, u32 z) override;
        void dispatchIndirect(Buffer* buffer, u64 offset) override;
        void memoryBarrier() override {}
        void writeTimestamp(QuerySet*, u32) override {}
        void End() override;

        WGPUComputePassEncoder handle = nullptr;
        PushConstantShadow shadow;

    private:
        void FlushPushConstants();

        DeviceStatistics* m_statistics = nullptr;
        const WebGpuProcs* m_procs = nullptr;
    };

    // A recorded bundle with what it records, for the statistics of the passes that execute it.
    class WebGpuRenderBundle final : public RenderBundle
    {
    public:
        u64 draws = 0;
        u64 pipelineBinds = 0;
        u64 bindGroupBinds = 0;
        const WebGpuProcs* procs = nullptr;
        WGPURenderBundle handle = nullptr;
        bool setsViewport = false;
        i32 viewportX = 0, viewportY = 0;
        u32 viewportWidth = 0, viewportHeight = 0;
    };

    class WebGpuRenderBundleEncoder final : public RenderBundleEncoder
    {
    public:
        // False when the library makes no encoder.
        bool Init(const WebGpuProcs* procs, WGPUDevice device, core::Allocator* allocator, const RenderBundleEncoderDesc& desc);
        void setPipeline(RenderPipeline* pipeline) override;
        void setBindGroup(u32 index, BindGroup* group, Span<const u32> dynamicOffsets) override;
        void setPushConstants(u32 stages, u32 offset, u32 size, const void* data) override;
        void setVertexBuffer(u32 slot, Buffer* buffer, u64 offset) override;
        void setIndexBuffer(Buffer* buffer, IndexFormat format, u64 offset) override;
        void draw(u32 vertexCount, u32 instanceCount, u32 firstVertex, u32 firstInstance) override;
        void drawIndexed(u32 indexCount, u32 instanceCount, u32 firstIndex, i32 vertexOffset, u32 firstInstance) override;
        void drawIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        void drawIndexedIndirect(Buffer* buffer, u64 offset, u32 drawCount, u32 stride) override;
        // The bundle, owned by this encoder; a second finish returns the first bundle.
        RenderBundle* finish() override;
        // Releases the open encoder, every bundle made and the push-constant objects.
        void Release();

        u64 draws = 0;
        u64 pipelineBinds = 0;
        u64 bindGroupBinds = 0;
        WGPURenderBundleEncoder handle = nullptr;
        core::Array<WebGpuRenderBundle*> bundles;
        PushConstantShadow shadow;
        // The viewport and scissor the bundle was recorded for; set on the pass before it runs.
        bool setsViewport = false;
        i32 viewportX = 0, viewportY = 0;
        u32 viewportWidth = 0, viewportHeight = 0;

    private:
        void FlushPushConstants();

        const WebGpuProcs* m_procs = nullptr;
        core::Allocator* m_allocator = nullptr;
    };

    // Creates a bundle encoder from `allocator`; null (and nothing left behind) when the library makes none.
    WebGpuRenderBundleEncoder* CreateBundleEncoder(const WebGpuProcs* procs, WGPUDevice device, core::Allocator* allocator,
                                                   const RenderBundleEncoderDesc& desc);
    // Releases and frees a bundle encoder made by CreateBundleEncoder.
    void DestroyBundleEncoder(core::Allocator* allocator, WebGpuRenderBundleEncoder* encoder);

    // Draws one texture view into another with a full-screen triangle; built on first use, one
    // pipeline per destination format.
    class WebGpuBlitter
    {
    public:
        void Init(const WebGpuProcs* procs, WGPUDevice device)
        {
            m_procs = procs;
            m_device = device;
        }
        // Records the draw into `encoder`: false when no pipeline exists for the format.
        bool Blit(WGPUCommandEncoder encoder, WGPUTextureView source, WGPUTextureView destination, WGPUTextureFormat format);
        WGPURenderPipeline PipelineFor(WGPUTextureFormat format);
        void EnsureShared();
        void Release();

        usize PipelineCount() const { return m_pipelines.Size(); }

    private:
        struct CachedPipeline
        {
            WGPUTextureFormat format = 0;
            WGPURenderPipeline pipeline = nullptr;
        };

        const WebGpuProcs* m_procs = nullptr;
        WGPUDevice m_device = nullptr;
        WGPUShaderModule m_shader = nullptr;
        WGPUSampler m_sampler = nullptr;
        WGPUBindGroupLayout m_groupLayout = nullptr;
        WGPUPipelineLayout m_pipelineLayout = nullptr;
        core::Array<CachedPipeline> m_pipelines;
    };

    // A finished command list; the queue takes the handle out when it submits it.
    class WebGpuCommandBuffer final : public CommandBuffer
    {
    public:
        const WebGpuProcs* procs = nullptr;
        WGPUCommandBuffer handle = nullptr;
    };

    class WebGpuCommandEncoder final : public CommandEncoder
    {
    public:
        WebGpuCommandEncoder(const WebGpuProcs* procs, WGPUDevice device, core::Allocator* allocator, WebGpuBlitter* blitter,
                             DeviceStatistics* statistics);

        RenderPassEncoder* beginRenderPass(const RenderPassDesc& desc) override;
        ComputePassEncoder* beginComputePass(ComputePassDesc desc) override;
        RenderBundleEncoder* createRenderBundleEncoder(const RenderBundleEncoderDesc& desc) override;
        void barrier(const BarrierDesc&) override {}
        void copyBufferToBuffer(Buffer* src, u64 srcOffset, Buffer* dst, u64 dstOffset, u64 size) override;
        void copyBufferToTexture(Buffer* src, Texture* dst, const BufferTextureCopy& region) override;
        void copyTextureToBuffer(Texture* src, Buffer* dst, const BufferTextureCopy& region) override;
        void copyTextureToTexture(Texture* src, Texture* dst, const TextureCopy& region) override;
        void blit(Texture* src, Texture* dst) override;
        void generateMipmaps(Texture* texture) override;
        void resolveTexture(Texture* src, Texture* dst) override;
        void resetQuerySet(QuerySet*, u32, u32) override {}
        void writeTimestamp(QuerySet* querySet, u32 index) override;
        void beginPipelineStatisticsQuery(QuerySet*, u32) override {}
        void endPipelineStatisticsQuery(QuerySet*, u32) override {}
        void resolveQuerySet(QuerySet* querySet, u32 first, u32 count, Buffer* dst, u64 dstOffset) override;
        void beginDebugLabel(StringView text, f32 r, f32 g, f32 b, f32 a) override;
        void endDebugLabel() override;
        void insertDebugLabel(StringView text, f32 r, f32 g, f32 b, f32 a) override;
        CommandBuffer* finish() override;
        // Releases what the encoder holds (open encoder, unsubmitted buffer, resolve buffer, bundle encoders).
        void Release();

        WGPUCommandEncoder handle = nullptr;
        WebGpuRenderPassEncoder renderPass;
        WebGpuComputePassEncoder computePass;
        WebGpuCommandBuffer commandBuffer;
        WGPUBuffer resolveBuffer = nullptr;
        u64 resolveBufferSize = 0;
        core::Array<WebGpuRenderBundleEncoder*> bundleEncoders;

    private:
        void Ensure();
        // A 2D view of one mip and layer of a texture in its own format.
        WGPUTextureView SingleView(WebGpuTexture* texture, u32 mip, u32 layer);

        const WebGpuProcs* m_procs;
        WGPUDevice m_device;
        core::Allocator* m_allocator;
        WebGpuBlitter* m_blitter;
        DeviceStatistics* m_statistics;
    };

    class WebGpuCommandPool final : public CommandPool
    {
    public:
        WebGpuCommandPool(const WebGpuProcs* procs, WGPUDevice device, core::Allocator* allocator, WebGpuBlitter* blitter)
            : m_procs(procs), m_device(device), m_allocator(allocator), m_blitter(blitter)
        {
        }

        ErrorCode createCommandEncoder(CommandEncoder** out) override;
        void destroyCommandEncoder(CommandEncoder** encoder) override;
        void Reset() override {}
        RenderBundleEncoder* createRenderBundleEncoder(const RenderBundleEncoderDesc& desc) override;
        // Destroys every encoder and bundle encoder the pool made.
        void Release();

        DeviceStatistics* statistics = nullptr;
        core::Array<WebGpuCommandEncoder*> encoders;
        core::Array<WebGpuRenderBundleEncoder*> bundleEncoders;

    private:
        const WebGpuProcs* m_procs;
        WGPUDevice m_device;
        core::Allocator* m_allocator;
        WebGpuBlitter* m_blitter;
    };

    // Clamps a scissor rectangle to a width x height attachment (none when either is 0): {x, y, w, h}.
    void ClampScissor(i32 x, i32 y, u32 width, u32 height, u32 attachmentWidth, u32 attachmentHeight, u32 out[4]);
} // namespace rhi::webgpu
