#pragma once
// BloomPass: the glow the tone mapping adds. A chain of "bloom.down" passes ("bloom_ds") halves the
// view's HDR colour level by level, the first keeping only the energy above the threshold; a chain
// of "bloom.up" passes ("bloom_us", additive) carries every smaller level back into the next larger
// one. The result is the half-resolution level 0. Main thread only.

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
    class Sampler;
    class TextureView;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace render::post
{
    // The 32-byte push-constant block of "bloom_ds" and "bloom_us".
    struct BloomConstants
    {
        f32 texelSize[2] = {0.0f, 0.0f};
        f32 threshold = 1.0f;
        f32 knee = 0.5f;
        u32 firstPass = 0;
        u32 reserved[3] = {0, 0, 0};
    };
    static_assert(sizeof(BloomConstants) == 32);

    // The number of levels a chain of `levels` (0 and 1 give one, above 7 count as 7) has for a
    // width x height input: each further level while both halves stay above 8.
    u32 BloomLevelCount(u32 width, u32 height, u32 levels);

    class BloomPass final : public render::BloomPass
    {
    public:
        static constexpr u32 kMaxLevels = 7;

        explicit BloomPass(const RenderObjectArgs& args);
        BloomPass(rhi::Device* device, shaders::ShaderSystem* shaders);
        ~BloomPass() override;
        BloomPass(const BloomPass&) = delete;
        BloomPass& operator=(const BloomPass&) = delete;

        // Layouts, sampler and both pipelines; Unknown when any of them is missing.
        core::ErrorCode Init() override;
        void SetDestroyQueue(DeferredDestroyQueue* queue) override { m_destroyQueue = queue; }
        void Release();

        // Level 0, or the invalid handle for sizes of 3 or less or without pipelines.
        RenderGraphResource Declare(RenderGraph& graph, RenderGraphResource color, u32 width, u32 height, f32 threshold, f32 knee,
                                    u32 levels) override;

        usize BindGroupCount() const { return m_bindGroups.Size(); }
        rhi::RenderPipeline* DownPipeline() const { return m_down; }
        rhi::RenderPipeline* UpPipeline() const { return m_up; }

    private:
        struct CachedGroup
        {
            rhi::BindGroup* group = nullptr;
            u64 identity = 0;
        };

        void RebuildPipelines();
        void AddStep(RenderGraph& graph, bool down, RenderGraphResource source, RenderGraphResource target, u32 width, u32 height,
                     const BloomConstants& constants);
        void Execute(rhi::RenderPassEncoder& pass, RenderGraph& graph, bool down, RenderGraphResource source,
                     const BloomConstants& constants);
        rhi::BindGroup* GetBindGroup(rhi::TextureView* view, u64 identity);

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        rhi::BindGroupLayout* m_layout = nullptr;
        rhi::PipelineLayout* m_pipelineLayout = nullptr;
        rhi::RenderPipeline* m_down = nullptr;
        rhi::RenderPipeline* m_up = nullptr;
        u64 m_revisionSum = 0;
        rhi::Sampler* m_sampler = nullptr;
        core::HashMap<u64, CachedGroup> m_bindGroups;
    };
} // namespace render::post
