#pragma once
// ProjectedDecals: projects the textures of a scene's decals onto what a view already drew. Each
// decal is one full-screen triangle over the view's lit colour; the "decal" program rebuilds each
// pixel's world position from the view's depth, moves it into the decal's unit box and blends the
// decal's texture where the point lies inside, faded by the angle between the surface and the
// box's projection axis. Decals are neither culled nor sorted: the later one blends over the
// earlier. Uniform blocks go through one ring of 256 slots per frame. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Math/Float4x4.h"
#include "Render/Compose/PassInterfaces.h"
#include "Render/Frame/UploadRing.h"

namespace rhi
{
    class BindGroup;
    class BindGroupLayout;
    class Device;
    class PipelineLayout;
    class RenderPipeline;
    class Sampler;
    class TextureView;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace render
{
    class DeferredDestroyQueue;
    struct DecalRecord;

    // The uniform block of one decal. Matrices are row-major with row vectors.
    struct DecalUniforms
    {
        // The decal's unit box to the world, and back.
        f32 box[16];
        f32 inverseBox[16];
        f32 inverseViewProjection[16];
        // Linear.
        f32 color[4];
        f32 inverseWidth;
        f32 inverseHeight;
        f32 cosFadeStart;
        f32 cosFadeEnd;
        f32 ySign;
        u32 zero[3];
    };
    static_assert(sizeof(DecalUniforms) == 240);

    class ProjectedDecals final : public DecalPass
    {
    public:
        static constexpr const char* kProgram = "decal";
        static constexpr u32 kSlotsPerFrame = 256;
        // A replaced pipeline or depth group dies at the third frame-slot change after it went.
        static constexpr u32 kRetireFrames = 3;

        explicit ProjectedDecals(const RenderObjectArgs& args);
        ProjectedDecals(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight);
        ~ProjectedDecals() override;
        ProjectedDecals(const ProjectedDecals&) = delete;
        ProjectedDecals& operator=(const ProjectedDecals&) = delete;

        core::ErrorCode Init() override { return CreateResources() ? core::ErrorCode::Ok : core::ErrorCode::Unknown; }
        void SetDestroyQueue(DeferredDestroyQueue* queue) override;
        void Prepare(u32 frameIndex) override { BeginFrame(frameIndex); }
        // The view's decals over its whole target, single-sampled.
        void Declare(RenderGraph& graph, RenderGraphResource color, RenderGraphResource depth, const LightGridBindings& lightGrid,
                     const ViewConstants& constants, u32 width, u32 height, const ExtractFrame* frame) override;
        void EndFrame() override;

        bool CreateResources();
        void BeginFrame(u32 frameSlot);
        void Declare(RenderGraph& graph, RenderGraphResource color, RenderGraphResource depth, core::Span<const DecalRecord> decals,
                     const core::Float4x4& viewProjection, u32 targetWidth, u32 targetHeight, i32 viewportX, i32 viewportY,
                     u32 viewportWidth, u32 viewportHeight, u32 sampleCount);

        rhi::RenderPipeline* BuildPipeline(u32 sampleCount);
        rhi::BindGroup* UniformBindGroup();
        rhi::BindGroup* DepthBindGroup(rhi::TextureView* view, u64 allocationId);
        rhi::BindGroup* TextureBindGroup(rhi::TextureView* view);
        void ReleaseAll();

        static DecalUniforms MakeUniforms(const DecalRecord& decal, const core::Float4x4& inverseViewProjection, f32 inverseWidth,
                                          f32 inverseHeight);

        rhi::RenderPipeline* CurrentPipeline() const { return m_pipeline; }
        UploadRing& Ring() { return m_ring; }
        usize RetiredCount() const { return m_retired.Size(); }

    private:
        struct Draw
        {
            u32 byteOffset = 0;
            rhi::TextureView* view = nullptr;
        };
        struct Retired
        {
            rhi::BindGroup* group = nullptr;
            rhi::RenderPipeline* pipeline = nullptr;
            u32 framesLeft = 0;
        };
        struct TextureGroup
        {
            rhi::BindGroup* group = nullptr;
            u64 stamp = 0;
        };

        void TickRetired(u32 frameSlot);

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        UploadRing m_ring;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        rhi::BindGroupLayout* m_depthLayout = nullptr;
        rhi::BindGroupLayout* m_uniformLayout = nullptr;
        rhi::BindGroupLayout* m_textureLayout = nullptr;
        rhi::PipelineLayout* m_pipelineLayout = nullptr;
        rhi::RenderPipeline* m_pipeline = nullptr;
        u32 m_pipelineSamples = 1;
        u64 m_pipelineRevision = 0;
        rhi::Sampler* m_depthSampler = nullptr;
        rhi::Sampler* m_textureSampler = nullptr;
        rhi::BindGroup* m_uniformGroup = nullptr;
        u32 m_uniformGeneration = ~0u;
        rhi::BindGroup* m_depthGroup = nullptr;
        rhi::TextureView* m_depthView = nullptr;
        u64 m_depthAllocation = 0;
        u32 m_lastFrameSlot = ~0u;
        bool m_ringSized = false;
        core::Array<Retired> m_retired;
        core::HashMap<u64, TextureGroup> m_textureGroups;
    };

    // Fills the decal slot.
    void AddDecalCreator(RenderCreators& creators);
} // namespace render
