#pragma once
// ProceduralSky: the sky behind a view's scene, drawn after the forward pass where the depth
// buffer still holds the far plane: a gradient from the ground colour through the horizon to the
// zenith, with the sun's disc, from the scene's environment settings. One full-screen triangle of
// the program "sky"; pipelines are kept per colour format, depth format and sample count, and
// one replaced after a reload retires through the deferred-destroy queue. Main thread only.

#include "Render/Compose/PassInterfaces.h"

namespace rhi
{
    class Device;
    class PipelineLayout;
    class RenderPipeline;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace render
{
    class DeferredDestroyQueue;

    // The push-constant block of "sky" (128 bytes).
    struct SkyConstants
    {
        f32 inverseViewProjection[16];
        // rgb, and in w: the intensity (horizon), the cosine of the sun disc's half angle, above 1
        // without a sun (zenith), 0 (ground).
        f32 horizon[4];
        f32 zenith[4];
        f32 ground[4];
        // xyz towards the sun.
        f32 sun[4];
    };
    static_assert(sizeof(SkyConstants) == 128);

    class ProceduralSky final : public SkyPass
    {
    public:
        static constexpr u32 kPipelineEntries = 4;

        explicit ProceduralSky(const RenderObjectArgs& args);
        ProceduralSky(rhi::Device* device, shaders::ShaderSystem* shaders);
        ~ProceduralSky() override;
        ProceduralSky(const ProceduralSky&) = delete;
        ProceduralSky& operator=(const ProceduralSky&) = delete;

        core::ErrorCode Init() override;
        void SetDestroyQueue(DeferredDestroyQueue* queue) override { m_destroyQueue = queue; }
        // Adds the "sky" pass over the view's colour, its depth read only; nothing without a pipeline.
        void Declare(RenderGraph& graph, const SkyDeclare& args) override;

        // The constants of a declaration (the scene's sky and sun from its frame, defaults without).
        static SkyConstants MakeConstants(const SkyDeclare& args);
        // The cached pipeline of the formats and sample count, rebuilt after "sky" was reloaded.
        rhi::RenderPipeline* GetPipeline(u32 colorFormat, u32 depthFormat, u32 sampleCount);
        void Release();

    private:
        struct PipelineEntry
        {
            rhi::RenderPipeline* pipeline = nullptr;
            u32 colorFormat = 0;
            u32 depthFormat = 0;
            u32 sampleCount = 0;
            u64 revision = 0;
        };

        void Retire(rhi::RenderPipeline*& pipeline);

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        rhi::PipelineLayout* m_layout = nullptr;
        PipelineEntry m_pipelines[kPipelineEntries];
        u32 m_nextEntry = 0;
    };

    // The sky pass's creator.
    core::UniquePtr<RenderPassObject> CreateProceduralSky(core::Allocator* allocator, const RenderObjectArgs& args);
} // namespace render
