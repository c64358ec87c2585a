#pragma once
// ParticleRenderer: the scene renderer of the particle draw records. Billboard batches draw as one
// instanced six-index quad per run of records that share texture and blend mode; trails draw as
// one indexed triangle list each. Per-frame data goes through upload rings; pipelines (one per
// blend mode and kind) and texture bind groups are cached. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Math/Float4x4.h"
#include "Core/Result.h"
#include "Render/Core/SceneRenderer.h"
#include "Render/Frame/UploadRing.h"

namespace rhi
{
    class BindGroup;
    class BindGroupLayout;
    class Buffer;
    class Device;
    class PipelineLayout;
    class RenderPipeline;
    class Sampler;
    class Texture;
    class TextureView;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace render
{
    class DeferredDestroyQueue;
    struct ComposerScene;
} // namespace render

namespace particles
{
    struct ParticleDrawRecord;

    // The block the shaders read from group 0 for every view (144 bytes).
    struct ParticleViewConstants
    {
        core::Float4x4 viewProjection;
        core::Float4x4 view;
        // Projection elements [2][2], [3][2] and [2][3]: view depth from a depth-buffer value.
        f32 projection22 = 1.0f;
        f32 projection32 = 0.0f;
        f32 projection23 = 0.0f;
        // The batch's blend mode (0 to 3), plus 4 when group 2 holds the scene's depth (soft fading
        // on); the shaders shape their output to the blend mode with it.
        f32 modeAndDepth = 0.0f;
    };
    static_assert(sizeof(ParticleViewConstants) == 144);

    // The blend factors of one mode (the operation is always add).
    struct ParticleBlendState
    {
        u32 srcColor = 0;
        u32 dstColor = 0;
        u32 srcAlpha = 0;
        u32 dstAlpha = 0;
    };

    class ParticleRenderer final : public render::SceneRenderer
    {
    public:
        static constexpr u32 kTrailIndexCount = 262144;
        static constexpr u32 kRingGranule = 8192;
        static constexpr u32 kSoftDotSize = 64;
        static constexpr u32 kBlendModes = 4;

        // Stores its arguments (frames in flight at least 1) and describes the rings; makes no GPU object.
        ParticleRenderer(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight);
        // Destroys every GPU object at once.
        ~ParticleRenderer() override;
        ParticleRenderer(const ParticleRenderer&) = delete;
        ParticleRenderer& operator=(const ParticleRenderer&) = delete;

        // The layouts, sampler, index buffers and soft dot; Unknown at the first failure.
        core::ErrorCode CreateGpuObjects();
        void SetDestroyQueue(render::DeferredDestroyQueue* queue);

        // ---- SceneRenderer
        core::Span<const u16> Phases() const override;
        void Prepare(u32 itemCount, u32 frameIndex) override;
        void Draw(const render::SceneDrawContext& context, core::Span<render::RenderItem* const> items,
                  core::Array<render::DrawPacket>& out) override;
        void EndFrame() override;

        // The blend factors and pipeline label of a mode; any value above 3 is Alpha.
        static ParticleBlendState BlendStateFor(u8 mode);
        static const char* PipelineNameFor(u8 mode);
        // The soft dot's 64 x 64 RGBA8 pixels.
        static void BuildSoftDot(u8* rgba);

        // For inspection.
        u32 PeakInstances() const { return m_peakInstances; }
        u32 PeakTrailVertices() const { return m_peakTrailVertices; }
        u32 InstancesThisFrame() const { return m_instancesThisFrame; }
        u32 TrailVerticesThisFrame() const { return m_trailVerticesThisFrame; }
        u32 InstanceSlotsPerFrame() const { return m_instances.SlotsPerFrame(); }
        u32 TrailSlotsPerFrame() const { return m_trailVertices.SlotsPerFrame(); }
        usize TextureBindGroupCount() const { return m_textureGroups.Size(); }
        usize TransientDepthGroupCount() const { return m_depthGroups.Size(); }
        rhi::TextureView* SoftDotView() const { return m_softDotView; }
        // Whether the soft dot's texels were submitted (tried again each frame until they are).
        bool SoftDotUploaded() const { return m_softDotUploaded; }
        rhi::Buffer* InstanceBuffer() const { return m_instances.Buffer(); }
        rhi::Buffer* TrailBuffer() const { return m_trailVertices.Buffer(); }
        rhi::Buffer* ViewBuffer() const { return m_views.Buffer(); }

    private:
        struct PipelineSlot
        {
            rhi::RenderPipeline* pipeline = nullptr;
            u32 colorFormat = 0;
            u32 sampleCount = 0;
            u64 revision = 0;
        };
        struct TextureGroup
        {
            rhi::BindGroup* group = nullptr;
            u64 viewId = 0;
        };
        struct TransientGroup
        {
            rhi::BindGroup* group = nullptr;
            u32 frame = 0;
        };

        // Uploads the soft dot's texels; m_softDotUploaded says whether the submit took them.
        void UploadSoftDot();
        rhi::RenderPipeline* BillboardPipeline(const render::SceneDrawContext& context, u8 mode);
        rhi::RenderPipeline* TrailPipeline(const render::SceneDrawContext& context, u8 mode);
        rhi::RenderPipeline* Pipeline(const render::SceneDrawContext& context, u8 mode, bool trail);
        rhi::BindGroup* TextureBindGroup(rhi::TextureView* view);
        rhi::BindGroup* ViewBindGroup();
        rhi::BindGroup* DepthBindGroup(rhi::TextureView* view);
        // The byte offset of the view's block for a blend mode; false when the ring refuses it.
        bool PushView(const ParticleViewConstants& base, u8 mode, u32& offset);
        void DrawTrail(const render::SceneDrawContext& context, const ParticleDrawRecord& record,
                       const ParticleViewConstants& view, rhi::BindGroup* viewGroup, core::Array<render::DrawPacket>& out);
        void RetirePipeline(rhi::RenderPipeline*& pipeline);
        rhi::Buffer* MakeIndexBuffer(u64 bytes, bool wide, const char* label);

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        u32 m_framesInFlight;
        u32 m_frameCounter = 0;
        render::UploadRing m_instances;
        render::UploadRing m_trailVertices;
        render::ViewConstantRing m_views;
        render::DeferredDestroyQueue* m_destroyQueue = nullptr;
        rhi::BindGroupLayout* m_viewLayout = nullptr;
        rhi::BindGroupLayout* m_textureLayout = nullptr;
        rhi::BindGroupLayout* m_depthLayout = nullptr;
        core::Array<TransientGroup> m_depthGroups;
        rhi::PipelineLayout* m_billboardLayout = nullptr;
        rhi::Sampler* m_sampler = nullptr;
        rhi::Buffer* m_quadIndices = nullptr;
        rhi::Texture* m_softDot = nullptr;
        rhi::TextureView* m_softDotView = nullptr;
        bool m_softDotUploaded = false;
        bool m_trailWarningGiven = false;
        bool m_shaderWarningGiven = false;
        rhi::BindGroup* m_viewGroup = nullptr;
        u32 m_viewGroupGeneration = 0;
        core::HashMap<u64, TextureGroup> m_textureGroups;
        PipelineSlot m_billboardPipelines[kBlendModes];
        rhi::Buffer* m_trailIndices = nullptr;
        rhi::PipelineLayout* m_trailLayout = nullptr;
        PipelineSlot m_trailPipelines[kBlendModes];
        u32 m_depthFormat = 0;
        u32 m_peakInstances = 0;
        u32 m_instancesThisFrame = 0;
        u32 m_trailVerticesThisFrame = 0;
        u32 m_peakTrailVertices = 0;
    };
} // namespace particles
