#pragma once
// SpriteRenderer: the scene renderer of sprite items, textured quads that face the camera or keep
// a world or entity orientation. A view's sprites are drawn in the order the composer gives them,
// one instanced draw per run of consecutive sprites sharing a texture and a blend mode, each
// sprite one 96-byte instance record; they blend over the scene (alpha or additive) and are
// depth-tested against it without writing depth. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Math/Float4x4.h"
#include "Render/Core/RenderObjects.h"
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
    class TextureView;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace render
{
    class DeferredDestroyQueue;
    struct SpriteItem;

    // The view block of "sprite" (uniform 0 of group 0): row-major, row vectors.
    struct SpriteViewConstants
    {
        f32 viewProjection[16];
        f32 view[16];
    };
    static_assert(sizeof(SpriteViewConstants) == 128);

    // One sprite's instance record (vertex buffer 0, six float4 attributes).
    struct SpriteInstance
    {
        f32 positionSizeX[4];
        f32 sizeYOrientation[4];
        f32 tint[4];
        f32 uvRect[4];
        f32 right[4];
        f32 up[4];
    };
    static_assert(sizeof(SpriteInstance) == 96);

    class SpriteRenderer final : public RenderPassObject, public SceneRenderer
    {
    public:
        static constexpr const char* kProgram = "sprite";
        static constexpr u16 kPhaseTransparent = 2;

        explicit SpriteRenderer(const RenderObjectArgs& args);
        SpriteRenderer(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight);
        ~SpriteRenderer() override;
        SpriteRenderer(const SpriteRenderer&) = delete;
        SpriteRenderer& operator=(const SpriteRenderer&) = delete;

        // RenderPassObject
        core::ErrorCode Init() override { return CreateResources() ? core::ErrorCode::Ok : core::ErrorCode::Unknown; }
        void SetDestroyQueue(DeferredDestroyQueue* queue) override;
        SceneRenderer* AsSceneRenderer() override { return this; }

        // SceneRenderer
        core::Span<const u16> Phases() const override;
        void Prepare(u32 itemCount, u32 frameIndex) override;
        void Draw(const SceneDrawContext& context, core::Span<RenderItem* const> items, core::Array<DrawPacket>& out) override;
        void EndFrame() override;

        // The layouts, the sampler and the index buffer; false at the first failure.
        bool CreateResources();
        // The pipeline of a colour format and blend mode, rebuilt after a reload of "sprite"; null
        // while the program is missing.
        rhi::RenderPipeline* Pipeline(u32 colorFormat, bool additive, u32 sampleCount);
        // The cached texture group of a view, remade when a new view took the old one's address.
        rhi::BindGroup* TextureGroup(rhi::TextureView* view);
        void ReleaseAll();

        static SpriteViewConstants MakeViewConstants(const core::Float4x4& viewProjection, const core::Float4x4& view);
        static SpriteInstance MakeInstance(const SpriteItem& item);

    private:
        struct PipelineEntry
        {
            rhi::RenderPipeline* pipeline = nullptr;
            u32 colorFormat = 0;
            u32 depthFormat = 0;
            u32 sampleCount = 1;
            bool additive = false;
            u64 revision = 0;
        };
        struct TextureGroupEntry
        {
            rhi::BindGroup* group = nullptr;
            u64 viewId = 0;
        };

        void Retire(rhi::BindGroup*& group);
        void Retire(rhi::RenderPipeline*& pipeline);

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        UploadRing m_instances;
        ViewConstantRing m_views;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        rhi::BindGroupLayout* m_viewLayout = nullptr;
        rhi::BindGroupLayout* m_textureLayout = nullptr;
        rhi::PipelineLayout* m_pipelineLayout = nullptr;
        rhi::Sampler* m_sampler = nullptr;
        rhi::Buffer* m_indexBuffer = nullptr;
        rhi::BindGroup* m_viewGroup = nullptr;
        // The "sprite.view" generation the group was made for; none before the first.
        u32 m_viewGroupGeneration = ~0u;
        core::Array<PipelineEntry> m_pipelines;
        u32 m_depthFormat = 43;
        core::HashMap<u64, TextureGroupEntry> m_textureGroups;
        bool m_viewsOpen = false;
    };

    // Fills the sprite renderer's slot.
    void AddSpriteRendererCreator(RenderCreators& creators);
} // namespace render
