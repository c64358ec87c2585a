#pragma once
// TaaPass: temporal anti-aliasing. Per view slot two RGBA16Float history textures take turns; every
// frame one full-screen draw of "taa" reads the jittered colour, the previous history, the velocity
// and the depth and writes both "taa.resolved" (the view's colour from then on) and the new
// history. Main thread only.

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
    class Texture;
    class TextureView;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace render::post
{
    // The 48-byte push-constant block of "taa".
    struct TaaConstants
    {
        f32 texelSize[2] = {0.0f, 0.0f};
        f32 blendFactor = 0.97f;
        f32 historyValid = 0.0f;
        f32 varianceGamma = 1.25f;
        f32 tuning = 0.03125f;
        f32 nearPlane = 0.1f;
        f32 farPlane = 1000.0f;
        u32 orthographic = 0;
        u32 reserved[3] = {0, 0, 0};
    };
    static_assert(sizeof(TaaConstants) == 48);

    struct TaaHistory
    {
        rhi::Texture* textures[2] = {nullptr, nullptr};
        rhi::TextureView* views[2] = {nullptr, nullptr};
        u32 states[2] = {0, 0};
        u32 width = 0;
        u32 height = 0;
        u32 current = 0;
        bool valid = false;
        // The pass that writes the history ran wholly in the frame that last declared it.
        OnceWork fill;
    };

    class TaaPass final : public render::TaaPass
    {
    public:
        static constexpr u32 kHistorySlots = 8;
        static constexpr u32 kKeyWords = 8;

        explicit TaaPass(const RenderObjectArgs& args);
        TaaPass(rhi::Device* device, shaders::ShaderSystem* shaders);
        ~TaaPass() override;
        TaaPass(const TaaPass&) = delete;
        TaaPass& operator=(const TaaPass&) = delete;

        // Layouts, samplers and the pipeline; Unknown when the pipeline cannot be made.
        core::ErrorCode Init() override;
        void SetDestroyQueue(DeferredDestroyQueue* queue) override { m_destroyQueue = queue; }
        void Release();

        // "taa.resolved", or the colour unchanged for slot 8 or more, a zero size or no pipeline.
        RenderGraphResource Declare(RenderGraph& graph, const TaaDeclare& args) override;
        void InvalidateHistory(u32 slot) override;

        const TaaConstants& LastConstants() const { return m_lastConstants; }
        const TaaHistory& History(u32 slot) const { return m_history[slot < kHistorySlots ? slot : 0]; }
        usize BindGroupCount() const { return m_bindGroups.Size(); }

    private:
        struct CachedGroup
        {
            rhi::BindGroup* group = nullptr;
            u64 key[kKeyWords] = {};
        };

        bool EnsureHistory(TaaHistory& history, u32 width, u32 height);
        // `deferred`: through the queue, for textures a frame in flight may still read.
        void DropHistory(TaaHistory& history, bool deferred);
        void Execute(rhi::RenderPassEncoder& pass, RenderGraph& graph, const RenderGraphResource (&inputs)[3], rhi::TextureView* previous,
                     rhi::RenderPipeline* pipeline, const TaaConstants& constants);

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        rhi::BindGroupLayout* m_layout = nullptr;
        rhi::PipelineLayout* m_pipelineLayout = nullptr;
        rhi::RenderPipeline* m_pipeline = nullptr;
        u64 m_revision = 0;
        rhi::Sampler* m_point = nullptr;
        rhi::Sampler* m_linear = nullptr;
        TaaHistory m_history[kHistorySlots];
        core::HashMap<u64, CachedGroup> m_bindGroups;
        TaaConstants m_lastConstants;
    };
} // namespace render::post
