#pragma once
// DebugDrawRenderer: the GPU side of the debug-draw lists. It owns the debug programs' layouts,
// the 8x8 bitmap font, the pipelines per pair of target formats and the vertex buffers of the
// frames in flight. This is the object and its teardown; the draws come with the debug pass.

#include "Core/Containers/Array.h"
#include "Core/Math/Float4x4.h"
#include "Render/Core/RenderObjects.h"
#include "Render/Debug/DebugDrawList.h"
#include "Render/Graph/RenderGraphTypes.h"

namespace rhi
{
    class Device;
    class PipelineLayout;
    class BindGroupLayout;
    class BindGroup;
    class Sampler;
    class Texture;
    class TextureView;
    class RenderPipeline;
    class Buffer;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace render
{
    class DeferredDestroyQueue;
    class RenderGraph;

    // One vertex of the screen pass: pixels from the viewport's top left, font coordinates, colour.
    struct DebugScreenVertex
    {
        f32 x = 0.0f, y = 0.0f, z = 0.0f;
        f32 u = 0.0f, v = 0.0f;
        u32 color = 0;
    };
    static_assert(sizeof(DebugScreenVertex) == 24);

    // The pipelines for one (colour format, depth format) pair; in use while `lines` is set.
    struct DebugPipelineSet
    {
        u32 colorFormat;
        u32 depthFormat;
        rhi::RenderPipeline* lines;            // depth compare GreaterEqual
        rhi::RenderPipeline* overlayLines;     // depth compare Always
        rhi::RenderPipeline* triangles;        // depth compare GreaterEqual
        rhi::RenderPipeline* overlayTriangles; // depth compare Always
        rhi::RenderPipeline* grid;
        // The sum of the grid and geometry programs' revision counters when the set was built.
        u64 revision;

        // Zeroes every member of `count` consecutive records (an all-zero record is an empty set).
        static void ZeroAll(DebugPipelineSet* records, usize count);
    };

    class DebugDrawRenderer : public RenderPassObject
    {
    public:
        static constexpr RenderObjectSlot kSlot = RenderObjectSlot::DebugRenderer;
        static constexpr u32 kPipelineSets = 4;
        static constexpr u32 kBufferSlots = 64;
        static constexpr u32 kFontWidth = 128;
        static constexpr u32 kFontHeight = 48;

        // Stores the arguments (0 frames in flight become 1); creates no GPU object.
        DebugDrawRenderer(rhi::Device* device, shaders::ShaderSystem* shaderSystem, u32 framesInFlight);
        // The creator of the render subsystem's debug-renderer slot.
        explicit DebugDrawRenderer(const RenderObjectArgs& args);
        ~DebugDrawRenderer() override { Destroy(); }
        RenderObjectSlot Kind() const override { return kSlot; }
        // The layouts, the sampler and the font; the first failure stops with Unknown.
        core::ErrorCode Init() override;
        // Replaced pipelines retire through it (frames in flight may still use them); without
        // one they are destroyed at once.
        void SetDestroyQueue(DeferredDestroyQueue* queue) override { m_destroyQueue = queue; }

        // "debug.geom": the lines, triangles and grid of the three lists (each may be null) over the
        // view, depth-tested against `depth` read-only, which the caller draws with the same
        // view-projection. Nothing when there is nothing to draw.
        void DeclareGeometryPass(RenderGraph& graph, RenderGraphResource color, RenderGraphResource depth,
                                 const core::Float4x4& viewProjection, const DebugDrawList* global, const DebugDrawList* scene,
                                 const DebugDrawList* view, u32 colorFormat, u32 depthFormat, u32 x, u32 y, u32 width, u32 height,
                                 u32 frameIndex, u32 viewIndex);
        // "debug.screen": the screen items and projected labels of the three lists with the font.
        void DeclareScreenPass(RenderGraph& graph, RenderGraphResource color, const core::Float4x4& viewProjection,
                               const DebugDrawList* global, const DebugDrawList* scene, const DebugDrawList* view, u32 colorFormat,
                               u32 x, u32 y, u32 width, u32 height, u32 frameIndex, u32 viewIndex);

        // Whether any of the three lists (each may be null) holds something the geometry pass tests
        // against the depth: lines, triangles or a grid (overlays are drawn over everything).
        static bool HasDepthTested(const DebugDrawList* global, const DebugDrawList* scene, const DebugDrawList* view);
        // The screen vertices of one list over a viewport of width x height, appended to `out`.
        static void BuildScreenVertices(const DebugDrawList& list, const core::Float4x4& viewProjection, f32 width, f32 height,
                                        core::Array<DebugScreenVertex>& out);
        // The 128 x 48 one-byte font image (6144 bytes): the glyphs of 32 to 126 and the solid cell.
        static void BuildFontImage(u8* out);

        // The pipelines for a pair of formats, rebuilt when the programs changed; null when they
        // cannot be built.
        const DebugPipelineSet* PipelineSetFor(u32 colorFormat, u32 depthFormat);
        rhi::RenderPipeline* ScreenPipelineFor(u32 colorFormat);
        DebugDrawRenderer(const DebugDrawRenderer&) = delete;
        DebugDrawRenderer& operator=(const DebugDrawRenderer&) = delete;

        // Destroys every GPU object that exists and leaves its member null (capacities 0).
        void Destroy();

        // The vertex-buffer slot of a frame and a view: (frame mod framesInFlight) +
        // framesInFlight x view. Every view of a frame has its own slot, so one view's upload never
        // overwrites or frees the buffer another view of the same frame draws from; past the 64
        // slots (kBufferSlots is answered) a view gets no buffer and its draw is skipped.
        u32 BufferSlot(u32 frame, u32 view) const
        {
            const u64 slot = u64(frame % m_framesInFlight) + u64(m_framesInFlight) * view;
            return slot < kBufferSlots ? u32(slot) : kBufferSlots;
        }

        u32 FramesInFlight() const { return m_framesInFlight; }
        const DebugPipelineSet& PipelineSet(u32 index) const { return m_pipelineSets[index % kPipelineSets]; }
        rhi::RenderPipeline* ScreenPipeline() const { return m_screenPipeline; }
        u32 ScreenPipelineFormat() const { return m_screenPipelineFormat; }
        u64 ScreenPipelineRevision() const { return m_screenPipelineRevision; }
        rhi::Buffer* GeometryBuffer(u32 slot) const { return slot < kBufferSlots ? m_geometryBuffers[slot] : nullptr; }
        u64 GeometryCapacity(u32 slot) const { return slot < kBufferSlots ? m_geometryCapacity[slot] : 0; }
        rhi::Buffer* ScreenBuffer(u32 slot) const { return slot < kBufferSlots ? m_screenBuffers[slot] : nullptr; }
        u64 ScreenCapacity(u32 slot) const { return slot < kBufferSlots ? m_screenCapacity[slot] : 0; }
        // Any layout, font object, sampler, pipeline or buffer.
        bool HoldsGpuObjects() const;

    private:
        bool EnsureBuffer(rhi::Buffer** buffers, u64* capacities, u32 slot, u64 needed);
        rhi::Buffer* Upload(rhi::Buffer** buffers, u64* capacities, u32 slot, const void* data, u64 bytes);
        void RetirePipeline(rhi::RenderPipeline*& pipeline);
        void RetireSet(DebugPipelineSet& set);
        rhi::RenderPipeline* CreateGeometryPipeline(u32 colorFormat, u32 depthFormat, bool lines, bool overlay);
        rhi::RenderPipeline* CreateGridPipeline(u32 colorFormat, u32 depthFormat);
        core::ErrorCode CreateFont();

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaderSystem;
        u32 m_framesInFlight;
        rhi::PipelineLayout* m_geometryLayout = nullptr; // push constants: 64 bytes, vertex
        rhi::PipelineLayout* m_gridLayout = nullptr;     // push constants: 128 bytes, vertex and fragment
        rhi::PipelineLayout* m_screenLayout = nullptr;   // the font group; push constants: 16 bytes, vertex
        rhi::BindGroupLayout* m_fontLayout = nullptr;
        rhi::Sampler* m_fontSampler = nullptr;
        rhi::Texture* m_fontTexture = nullptr;
        rhi::TextureView* m_fontView = nullptr;
        rhi::BindGroup* m_fontBindGroup = nullptr;
        DebugPipelineSet m_pipelineSets[kPipelineSets];
        rhi::RenderPipeline* m_screenPipeline = nullptr;
        u32 m_screenPipelineFormat = 0;
        u64 m_screenPipelineRevision = 0;
        rhi::Buffer* m_geometryBuffers[kBufferSlots] = {};
        u64 m_geometryCapacity[kBufferSlots] = {};
        rhi::Buffer* m_screenBuffers[kBufferSlots] = {};
        u64 m_screenCapacity[kBufferSlots] = {};
        // Beyond the object's own records: where replaced pipelines retire, and per-frame scratch.
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        core::Array<DebugVertex> m_geometryScratch;
        core::Array<DebugScreenVertex> m_screenScratch;
    };
} // namespace render
