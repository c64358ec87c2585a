#pragma once
// ExposurePass: automatic exposure. Per view slot a pair of 1x1 R16Float textures takes turns as the
// previous and the current adapted luminance; every frame one full-screen draw of
// "exposure_measure" reads the view's rectangle of the HDR colour and the previous value and
// writes the new one, which the tone mapping then reads. Main thread only.

#include "Core/Math/Vector.h"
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
    // The 32-byte push-constant block of "exposure_measure".
    struct ExposureConstants
    {
        f32 uvScale[2] = {1.0f, 1.0f};
        f32 uvOffset[2] = {0.0f, 0.0f};
        // max(frame time, 0) x max(speed, 0).
        f32 adaptation = 0.0f;
        // 1.0 when the previous texture holds a value adapted for this view.
        f32 historyValid = 0.0f;
        f32 reserved[2] = {0.0f, 0.0f};
    };
    static_assert(sizeof(ExposureConstants) == 32);

    struct ExposureHistory
    {
        rhi::Texture* textures[2] = {nullptr, nullptr};
        rhi::TextureView* views[2] = {nullptr, nullptr};
        u32 states[2] = {0, 0};
        u32 current = 0;
        bool valid = false;
        // The pass that writes the history ran wholly in the frame that last declared it.
        OnceWork fill;
        u64 owner = 0;
        // Raised by 2 whenever the pair is made; the current texture's identity is generation + index.
        u64 generation = 0;
    };

    // What a declaration gives: the current texture's graph handle and view, and its identity.
    struct ExposureResult
    {
        RenderGraphResource handle;
        rhi::TextureView* view = nullptr;
        u64 identity = 0;
    };

    class ExposurePass final : public render::ExposurePass
    {
    public:
        static constexpr u32 kHistorySlots = 8;
        static constexpr u32 kBindGroupSlots = 64;

        explicit ExposurePass(const RenderObjectArgs& args);
        ExposurePass(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight);
        ~ExposurePass() override;
        ExposurePass(const ExposurePass&) = delete;
        ExposurePass& operator=(const ExposurePass&) = delete;

        // Bind group layout, pipeline layout, sampler; Unknown at the first failure.
        core::ErrorCode Init() override;
        void SetDestroyQueue(DeferredDestroyQueue* queue) override { m_destroyQueue = queue; }
        void Release();

        RenderGraphResource Declare(RenderGraph& graph, const ExposureDeclare& args) override;
        // Slots 0 to 7 lose their valid flag; others change nothing.
        void InvalidateHistory(u32 slot) override;

        ExposureResult DeclareMeasure(RenderGraph& graph, RenderGraphResource color, u32 slot, u32 frameCounter, core::Float2 uvScale,
                                      core::Float2 uvOffset, f32 frameTime, f32 speed, u64 owner);
        // The constants of the last declaration and its bind-group slot.
        const ExposureConstants& LastConstants() const { return m_lastConstants; }
        u32 LastBindGroupSlot() const { return m_lastBindGroupSlot; }
        const ExposureHistory& History(u32 slot) const { return m_history[slot & 7]; }
        rhi::RenderPipeline* GetPipeline();

    private:
        struct BindGroupSlot
        {
            rhi::BindGroup* group = nullptr;
            rhi::TextureView* scene = nullptr;
            rhi::TextureView* previous = nullptr;
            u64 identity = 0;
        };

        bool EnsureHistory(ExposureHistory& history);
        void DropHistory(ExposureHistory& history);
        void Execute(rhi::RenderPassEncoder& pass, RenderGraph& graph, RenderGraphResource color, rhi::TextureView* previous,
                     rhi::RenderPipeline* pipeline, const ExposureConstants& constants, u32 slot);

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        u32 m_framesInFlight;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        rhi::BindGroupLayout* m_layout = nullptr;
        rhi::PipelineLayout* m_pipelineLayout = nullptr;
        rhi::RenderPipeline* m_pipeline = nullptr;
        u64 m_revision = 0;
        rhi::Sampler* m_sampler = nullptr;
        ExposureHistory m_history[kHistorySlots];
        BindGroupSlot m_bindGroups[kBindGroupSlots];
        ExposureConstants m_lastConstants;
        u32 m_lastBindGroupSlot = 0;
    };
} // namespace render::post
