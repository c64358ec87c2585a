#pragma once
// LightClusters: sorts the point and spot lights of each camera view into a grid of clusters
// (16 x 16 pixel tiles, each cut into 24 logarithmic depth slices) with one compute dispatch per
// view, so that the forward pass shades a fragment with the lights of its cluster only. The
// composer calls Prepare once a frame and Declare once per view; the result buffers of a view
// live in one slot per (view, frame in flight), so a frame never rewrites what an earlier frame
// in flight may still read. Main thread only.

#include "Render/Compose/PassInterfaces.h"
#include "Render/Frame/UploadRing.h"

namespace rhi
{
    class BindGroup;
    class BindGroupLayout;
    class Buffer;
    class ComputePipeline;
    class Device;
    class PipelineLayout;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace render
{
    class DeferredDestroyQueue;

    // The uniform block of one build ("cluster_build", b0). Matrices are row-major.
    struct ClusterParams
    {
        u32 tilesX = 0;
        u32 tilesY = 0;
        u32 slices = 0;
        u32 tileSize = 0;
        f32 nearPlane = 0.0f;
        f32 farPlane = 0.0f;
        // ln(z) x scale + bias runs from 0 at the near plane to `slices` at the far one.
        f32 scale = 0.0f;
        f32 bias = 0.0f;
        u32 lightCount = 0;
        u32 firstLight = 0;
        u32 orthographic = 0;
        u32 zero = 0;
        f32 view[16] = {};
        f32 inverseProjection[16] = {};
    };
    static_assert(sizeof(ClusterParams) == 176);

    // A view's cluster grid; every count 0 for an empty viewport.
    struct ClusterGrid
    {
        u32 tilesX = 0;
        u32 tilesY = 0;
        u32 slices = 0;
        u64 clusters = 0;
        u64 offsetBytes = 0;
        u64 indexBytes = 0;
        u32 workgroups = 0;
    };

    // What one view's build produced; the forward pass reads it through the light-grid record.
    // Empty (null buffers, invalid handles, zeros) when the view has no clusters this frame.
    struct ClusterResult
    {
        rhi::Buffer* offsets = nullptr;
        rhi::Buffer* indices = nullptr;
        // Differs for every pair of buffers the builder ever made, so a bind group over them can be
        // cached under it.
        u32 generation = 0;
        RenderGraphResource offsetsHandle;
        RenderGraphResource indicesHandle;
        u32 tilesX = 0;
        u32 tilesY = 0;
        u32 slices = 0;
        u32 tileSize = 0;
        u32 originX = 0;
        u32 originY = 0;
        f32 nearPlane = 0.0f;
        f32 farPlane = 0.0f;
        f32 scale = 0.0f;
        f32 bias = 0.0f;

        bool IsEmpty() const { return offsets == nullptr || indices == nullptr; }
    };

    class LightClusters final : public ClusteredLights
    {
    public:
        static constexpr u32 kTileSize = 16;
        static constexpr u32 kSlices = 24;
        static constexpr u32 kMaxLights = 256;
        static constexpr u32 kMaxLightsPerCluster = 64;
        static constexpr u32 kMaxViews = 8;
        static constexpr u32 kMaxFrames = 8;
        static constexpr u32 kWorkgroupSize = 64;
        static constexpr const char* kProgram = "cluster_build";

        explicit LightClusters(const RenderObjectArgs& args);
        LightClusters(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight);
        ~LightClusters() override;
        LightClusters(const LightClusters&) = delete;
        LightClusters& operator=(const LightClusters&) = delete;

        void SetDestroyQueue(DeferredDestroyQueue* queue) override;
        core::ErrorCode Init() override;
        void Prepare(u32 frameIndex) override;
        LightGridBindings Declare(RenderGraph& graph, const RenderView& view, u32 frameIndex, u32 viewIndex) override;
        // The view's build; an empty result when it cannot run (see ClusterResult).
        const ClusterResult& Build(RenderGraph& graph, const RenderView& view, u32 frameIndex, u32 viewIndex);
        // Destroys every GPU object now.
        void ReleaseAll();

        static ClusterGrid GridFor(u32 width, u32 height);
        // The block of a view with these constants, grid and light range.
        static ClusterParams MakeParams(const ViewConstants& constants, const ClusterGrid& grid, u32 lightCount, u32 firstLight);

        rhi::ComputePipeline* Pipeline() const { return m_pipeline; }
        bool Prepared() const { return m_prepared; }
        // The buffers of a slot (for tests).
        rhi::Buffer* SlotOffsets(u32 slot) const { return slot < kSlots ? m_slots[slot].offsets : nullptr; }
        rhi::Buffer* SlotIndices(u32 slot) const { return slot < kSlots ? m_slots[slot].indices : nullptr; }

    private:
        static constexpr u32 kSlots = kMaxViews * kMaxFrames;

        struct Slot
        {
            rhi::Buffer* offsets = nullptr;
            u64 offsetBytes = 0;
            rhi::Buffer* indices = nullptr;
            u64 indexBytes = 0;
            u32 generation = 0;
            rhi::BindGroup* group = nullptr;
            u32 paramsGeneration = 0;
            u32 lightsGeneration = 0;
            rhi::Buffer* groupOffsets = nullptr;
            ClusterResult result;
        };

        bool MakePipeline();
        bool EnsureBuffers(Slot& slot, u64 clusters);
        bool EnsureBindGroup(Slot& slot);
        void RetireBuffer(rhi::Buffer*& buffer);
        void RetireGroup(rhi::BindGroup*& group);

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        u32 m_framesInFlight;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        rhi::BindGroupLayout* m_groupLayout = nullptr;
        rhi::PipelineLayout* m_pipelineLayout = nullptr;
        rhi::ComputePipeline* m_pipeline = nullptr;
        u64 m_revision = 0;
        UploadRing m_params;
        UploadRing m_lights;
        Slot m_slots[kSlots];
        // Raised for every pair of result buffers made; the slots' generations come from it.
        u32 m_creations = 0;
        bool m_prepared = false;
        ClusterResult m_empty;
    };

    // Fills the clustered-lights slot.
    void AddClusteredLightsCreator(RenderCreators& creators);
} // namespace render
