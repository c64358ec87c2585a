#pragma once
// MsaaResolvePass: single-sample copies of a multisampled scene pass's depth, normal, velocity,
// material and albedo in one full-screen draw of "msaa_resolve" (the depth written from the
// fragment stage), for the screen-space passes that follow. The HDR colour is resolved by the
// frame composer itself. Main thread only.

#include "Core/Containers/HashMap.h"
#include "Render/Compose/PassInterfaces.h"

namespace rhi
{
    class BindGroup;
    class BindGroupLayout;
    class Device;
    class PipelineLayout;
    class RenderPassEncoder;
    class RenderPipeline;
    class TextureView;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace render::post
{
    class MsaaResolvePass final : public render::MsaaResolvePass
    {
    public:
        static constexpr u32 kKeyWords = 12;

        explicit MsaaResolvePass(const RenderObjectArgs& args);
        MsaaResolvePass(rhi::Device* device, shaders::ShaderSystem* shaders);
        ~MsaaResolvePass() override;
        MsaaResolvePass(const MsaaResolvePass&) = delete;
        MsaaResolvePass& operator=(const MsaaResolvePass&) = delete;

        // Bind group layout and pipeline layout; the pipeline waits for the first depth format.
        core::ErrorCode Init() override;
        void SetDestroyQueue(DeferredDestroyQueue* queue) override { m_destroyQueue = queue; }
        void Release();

        // The five resolved textures; all invalid for a zero size or without a pipeline.
        ResolvedGBuffer Declare(RenderGraph& graph, const ResolvedGBuffer& multisampled, u32 depthFormat, u32 width, u32 height) override;

        usize BindGroupCount() const { return m_bindGroups.Size(); }
        rhi::RenderPipeline* Pipeline() const { return m_pipeline; }

    private:
        struct CachedGroup
        {
            rhi::BindGroup* group = nullptr;
            u64 key[kKeyWords] = {};
        };

        void Execute(rhi::RenderPassEncoder& pass, RenderGraph& graph, const RenderGraphResource (&inputs)[5]);

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        rhi::BindGroupLayout* m_layout = nullptr;
        rhi::PipelineLayout* m_pipelineLayout = nullptr;
        rhi::RenderPipeline* m_pipeline = nullptr;
        u32 m_depthFormat = 0;
        u64 m_revision = 0;
        core::HashMap<u64, CachedGroup> m_bindGroups;
    };
} // namespace render::post
