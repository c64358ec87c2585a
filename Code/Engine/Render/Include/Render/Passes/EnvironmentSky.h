#pragma once
// EnvironmentSky: the sky behind a view's scene, drawn after the opaque pass where the depth
// buffer still holds the far plane. One full-screen triangle of the program "sky" samples the
// scene's environment cube (the one image-based lighting captured), adds the sun's disc, and
// writes the background's screen-space motion into the velocity target so that TAA reprojects
// the sky like any surface. The uniforms live in 64 slots, one per frame in flight and view, so
// a slot is written again only once the frame that last read it has finished. A few pipelines
// are kept, one per colour format, depth format and sample count asked for, so that views of
// different sample counts in one frame (a probe's single-sampled faces beside a multisampled
// view) each keep theirs; one that a reload of "sky" or a fifth key replaces retires through the
// deferred-destroy queue. Main thread only.

#include "Render/Compose/PassInterfaces.h"

#include <cstddef>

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

    // The uniform block of "sky" (208 bytes, "sky.ubo"); matrices row-major.
    struct SkyUniforms
    {
        // Unjittered; an orthographic view's is the composer's 60-degree stand-in.
        f32 inverseViewProjection[16];
        // Last frame's view-projection of the same view slot, which the velocity is measured against.
        f32 motionViewProjection[16];
        f32 cameraPosition[3];
        f32 backgroundIntensity;
        // The way the sun's light travels.
        f32 sunDirection[3];
        // Degrees.
        f32 sunAngularSize;
        // The disc's switch, where its edge starts to fade (a fraction of its radius) and how
        // bright its rim is against its centre.
        u32 sunDisc;
        f32 sunEdge;
        f32 sunLimb;
        f32 sunIntensity;
        // Clip units; zero for an orthographic view or without TAA.
        f32 jitter[2];
        f32 previousJitter[2];
        f32 ySign;
        f32 reserved[3];
    };
    static_assert(sizeof(SkyUniforms) == 208);
    static_assert(offsetof(SkyUniforms, motionViewProjection) == 64);
    static_assert(offsetof(SkyUniforms, cameraPosition) == 128);
    static_assert(offsetof(SkyUniforms, backgroundIntensity) == 140);
    static_assert(offsetof(SkyUniforms, sunDirection) == 144);
    static_assert(offsetof(SkyUniforms, sunAngularSize) == 156);
    static_assert(offsetof(SkyUniforms, sunDisc) == 160);
    static_assert(offsetof(SkyUniforms, sunIntensity) == 172);
    static_assert(offsetof(SkyUniforms, jitter) == 176);
    static_assert(offsetof(SkyUniforms, previousJitter) == 184);
    static_assert(offsetof(SkyUniforms, ySign) == 192);

    class EnvironmentSky final : public SkyPass
    {
    public:
        static constexpr u32 kSlots = 64;
        // Views share the slots by the low four bits of their index.
        static constexpr u32 kViewsPerFrame = 16;

        explicit EnvironmentSky(const RenderObjectArgs& args);
        EnvironmentSky(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight);
        ~EnvironmentSky() override;
        EnvironmentSky(const EnvironmentSky&) = delete;
        EnvironmentSky& operator=(const EnvironmentSky&) = delete;

        // The bind group layout, the pipeline layout and the sampler.
        core::ErrorCode Init() override;
        void SetDestroyQueue(DeferredDestroyQueue* queue) override { m_destroyQueue = queue; }
        // Adds the "sky" pass over the view's colour and velocity, its depth read only; nothing
        // without a pipeline or without the scene's environment cube.
        void Declare(RenderGraph& graph, const SkyDeclare& args) override;

        // The uniforms of a declaration.
        static SkyUniforms MakeUniforms(const SkyDeclare& args);
        static constexpr u32 kPipelineEntries = 4;

        // The pipeline of the formats and sample count, made when the key is new or "sky" changed.
        rhi::RenderPipeline* GetPipeline(u32 colorFormat, u32 depthFormat, u32 sampleCount);
        // Destroys every object the pass made; safe to call twice.
        void Release();

        // The slot's uniform buffer, null until a frame drew with it.
        rhi::Buffer* SlotBuffer(u32 slot) const { return slot < kSlots ? m_slots[slot].buffer : nullptr; }

    private:
        struct Slot
        {
            rhi::Buffer* buffer = nullptr;
            rhi::BindGroup* group = nullptr;
            rhi::TextureView* view = nullptr;
            u64 identity = 0;
        };
        struct PipelineEntry
        {
            rhi::RenderPipeline* pipeline = nullptr;
            u32 colorFormat = 0;
            u32 depthFormat = 0;
            u32 sampleCount = 0;
            u64 revision = 0;
        };
        // What the graph's execute function carries (copied by value).
        struct ExecuteRecord
        {
            EnvironmentSky* sky = nullptr;
            rhi::RenderPipeline* pipeline = nullptr;
            u32 slot = 0;
            rhi::TextureView* view = nullptr;
            u64 identity = 0;
            SkyUniforms uniforms;
        };

        void Execute(rhi::RenderPassEncoder& pass, const ExecuteRecord& record);
        // Writes the uniforms into the slot's buffer and answers its bind group; null when the slot
        // is out of range or its objects cannot be made.
        rhi::BindGroup* PrepareSlot(u32 slot, rhi::TextureView* view, u64 identity, const SkyUniforms& uniforms);

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        u32 m_framesInFlight;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        rhi::BindGroupLayout* m_groupLayout = nullptr;
        rhi::PipelineLayout* m_layout = nullptr;
        rhi::Sampler* m_sampler = nullptr;
        PipelineEntry m_pipelines[kPipelineEntries];
        // The entry a fifth key replaces next, in turn.
        u32 m_nextEvicted = 0;
        Slot m_slots[kSlots];
    };

    // The sky pass's creator.
    core::UniquePtr<RenderPassObject> CreateEnvironmentSky(core::Allocator* allocator, const RenderObjectArgs& args);
} // namespace render
