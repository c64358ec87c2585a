#pragma once
// FxaaPass and DebugBlitPass: two small full-screen passes into a view's output after the tone
// mapping. FXAA ("fxaa") smooths the tone-mapped "post.ldr" into the output; the debug blit
// ("debug_blit") shows one of the frame's graph textures in the view's viewport. Both keep four
// pipelines per output format and 64 bind-group slots by frame and view. Main thread only.

#include "Core/Math/Vector.h"
#include "Render/Compose/PassInterfaces.h"
#include "Render/Passes/PostHelpers.h"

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
    // The 40-byte push-constant block of "fxaa".
    struct FxaaConstants
    {
        f32 rcpFrame[2] = {0.0f, 0.0f};
        f32 uvScale[2] = {1.0f, 1.0f};
        f32 uvOffset[2] = {0.0f, 0.0f};
        f32 subpixel = 0.75f;
        f32 edgeThreshold = 0.166f;
        f32 edgeThresholdMin = 0.0312f;
        // 1.0 when the output stores linear values (floating point, or sRGB the hardware encodes).
        f32 linearTarget = 0.0f;
    };
    static_assert(sizeof(FxaaConstants) == 40);

    // The 48-byte push-constant block of "debug_blit".
    struct DebugBlitConstants
    {
        f32 scale[2] = {1.0f, 1.0f};
        u32 zero[2] = {0, 0};
        f32 sourceSize[2] = {0.0f, 0.0f};
        f32 range[2] = {0.0f, 1.0f};
        f32 nearFar[2] = {0.1f, 1000.0f};
        // Display mode AND 7, plus 16 for a depth texture shown with the depth flag.
        u32 mode = 0;
        u32 reserved = 0;
    };
    static_assert(sizeof(DebugBlitConstants) == 48);

    // (frame counter mod framesInFlight) + framesInFlight x (view index AND 7).
    u32 ScreenPassSlot(u32 framesInFlight, u32 frameCounter, u32 viewIndex);

    class FxaaPass final : public render::FxaaPass
    {
    public:
        static constexpr u32 kBindGroupSlots = 64;

        explicit FxaaPass(const RenderObjectArgs& args);
        FxaaPass(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight);
        ~FxaaPass() override;
        FxaaPass(const FxaaPass&) = delete;
        FxaaPass& operator=(const FxaaPass&) = delete;

        core::ErrorCode Init() override;
        void SetDestroyQueue(DeferredDestroyQueue* queue) override { m_destroyQueue = queue; }
        void Release();
        void Declare(RenderGraph& graph, const FxaaDeclare& args) override;
        FxaaConstants MakeConstants(const FxaaDeclare& args) const;
        rhi::RenderPipeline* GetPipeline(u32 format);
        u32 LastSlot() const { return m_lastSlot; }

    private:
        void Execute(rhi::RenderPassEncoder& pass, RenderGraph& graph, RenderGraphResource source, rhi::RenderPipeline* pipeline, u32 slot,
                     const FxaaConstants& constants);

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        u32 m_framesInFlight;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        rhi::BindGroupLayout* m_layout = nullptr;
        rhi::PipelineLayout* m_pipelineLayout = nullptr;
        rhi::Sampler* m_sampler = nullptr;
        FormatPipelineCache m_pipelines;
        ViewBindGroupSlot m_slots[kBindGroupSlots];
        u32 m_lastSlot = 0;
    };

    class DebugBlitPass final : public render::DebugBlitPass
    {
    public:
        static constexpr u32 kBindGroupSlots = 64;

        explicit DebugBlitPass(const RenderObjectArgs& args);
        DebugBlitPass(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight);
        ~DebugBlitPass() override;
        DebugBlitPass(const DebugBlitPass&) = delete;
        DebugBlitPass& operator=(const DebugBlitPass&) = delete;

        core::ErrorCode Init() override;
        void SetDestroyQueue(DeferredDestroyQueue* queue) override { m_destroyQueue = queue; }
        void Release();
        void Declare(RenderGraph& graph, const DebugBlitDeclare& args) override;
        DebugBlitConstants MakeConstants(const DebugBlitDeclare& args) const;
        u32 LastSlot() const { return m_lastSlot; }

    private:
        void Execute(rhi::RenderPassEncoder& pass, RenderGraph& graph, RenderGraphResource source, bool depth, rhi::RenderPipeline* pipeline,
                     u32 slot, const DebugBlitConstants& constants);

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        u32 m_framesInFlight;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        rhi::BindGroupLayout* m_layout = nullptr;
        rhi::PipelineLayout* m_pipelineLayout = nullptr;
        FormatPipelineCache m_pipelines;
        ViewBindGroupSlot m_slots[kBindGroupSlots];
        u32 m_lastSlot = 0;
    };
} // namespace render::post
