#pragma once
// ToneMappingPass: one full-screen draw of the program "tonemap" that turns a view's HDR scene colour
// into its displayable image (exposure, bloom, tone curve, grading LUT and, where the target does
// not encode sRGB itself, sRGB in the shader), and, in its copy mode, moves a view's intermediate
// "view.scene" into the final target. The render subsystem makes one; the frame composer builds
// its HDR chain only when it exists. Main thread only.

#include "Core/Math/Vector.h"
#include "Render/Compose/PassInterfaces.h"
#include "Render/Core/RenderObjects.h"
#include "Render/Graph/RenderGraphTypes.h"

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

namespace render
{
    class RenderGraph;

    // The 80-byte push-constant block of "tonemap".
    struct TonemapConstants
    {
        f32 exposureScale = 1.0f;
        f32 bloomIntensity = 0.0f;
        f32 uvScale[2] = {1.0f, 1.0f};
        f32 uvOffset[2] = {0.0f, 0.0f};
        f32 reserved = 0.0f;
        f32 aoDebug = 0.0f;
        f32 operatorMode = 0.0f;
        f32 deviceFlag = 0.0f;
        f32 autoExposureOn = 0.0f;
        f32 exposureKey = 0.18f;
        f32 minExposure = 0.0625f;
        f32 maxExposure = 16.0f;
        f32 gradingIntensity = 0.0f;
        f32 lutSize = 0.0f;
        f32 encodeSrgb = 0.0f;
        f32 viewParam = 0.0f;
        f32 reserved2[2] = {0.0f, 0.0f};
    };
    static_assert(sizeof(TonemapConstants) == 80);

    // The adapted luminance of auto exposure, when it ran: a graph texture, or a view of its own.
    struct TonemapExposureInput
    {
        bool present = false;
        RenderGraphResource handle;
        rhi::TextureView* view = nullptr;
        u64 identity = 0;
        f32 key = 0.18f;
        f32 minExposure = 0.0625f;
        f32 maxExposure = 16.0f;
    };

    // A strip LUT (lutSize slices of lutSize x lutSize side by side); unused without a view or below size 2.
    struct TonemapLutInput
    {
        rhi::TextureView* view = nullptr;
        u64 identity = 0;
        f32 lutSize = 0.0f;
        f32 gradingIntensity = 0.0f;
    };

    // One view's tone mapping (or view copy) as the composer declares it.
    struct TonemapArgs
    {
        RenderGraphResource scene;
        // The scene colour when there is no bloom or no AO.
        RenderGraphResource bloom;
        RenderGraphResource ao;
        RenderGraphResource target;
        bool clear = false;
        f32 clearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        u32 outputFormat = 0;
        i32 x = 0, y = 0, width = 0, height = 0;
        u32 frameCounter = 0;
        u32 viewIndex = 0;
        f32 exposureScale = 1.0f;
        f32 bloomIntensity = 0.0f;
        f32 uvScale[2] = {1.0f, 1.0f};
        f32 uvOffset[2] = {0.0f, 0.0f};
        f32 reserved = 0.0f;
        bool aoDebug = false;
        bool agx = true;
        bool taaOff = true;
        TonemapExposureInput exposure;
        TonemapLutInput lut;
        bool viewCopy = false;
        u32 viewOption = 0;
    };

    // 2^ev: the manual exposure factor of a view.
    f32 ExposureScaleFromEv(f32 ev);
    // 1 when the target format neither is a floating-point format nor encodes sRGB itself.
    bool TonemapEncodesSrgb(u32 format);

    class ToneMappingPass final : public TonemapPass
    {
    public:
        static constexpr u32 kPipelineEntries = 4;
        static constexpr u32 kBindGroupSlots = 128;
        static constexpr u32 kKeyWords = 12;

        explicit ToneMappingPass(const RenderObjectArgs& args);
        ToneMappingPass(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight);
        ~ToneMappingPass() override;
        ToneMappingPass(const ToneMappingPass&) = delete;
        ToneMappingPass& operator=(const ToneMappingPass&) = delete;

        // Layout, pipeline layout and sampler; Unknown at the first failure.
        core::ErrorCode Init() override;
        // Replaced pipelines and bind groups retire through the queue while frames may use them.
        void SetDestroyQueue(DeferredDestroyQueue* queue) override { m_destroyQueue = queue; }
        // Destroys everything at once (the owner makes sure the device is done with it).
        void Release();

        // The composer's declaration, as TonemapArgs.
        void Declare(RenderGraph& graph, const TonemapDeclare& args) override;
        // Adds the "tonemap" pass to the graph; false (nothing declared) without a pipeline.
        bool DeclareArgs(RenderGraph& graph, const TonemapArgs& args);
        // The push constants of a declaration.
        TonemapConstants MakeConstants(const TonemapArgs& args) const;
        // ((copy x 8) | (view & 7)) x framesInFlight + frame slot.
        u32 BindGroupSlot(bool viewCopy, u32 viewIndex, u32 frameCounter) const;

        // The cached pipeline of the format, rebuilt when "tonemap" was reloaded; null when it cannot be had.
        rhi::RenderPipeline* GetPipeline(u32 format);
        // The slot's bind group for the five views (scene, bloom, AO, luminance, LUT) and their identities.
        rhi::BindGroup* GetBindGroup(u32 slot, rhi::TextureView* const (&views)[5], const u64 (&identities)[5]);

        u32 FramesInFlight() const { return m_framesInFlight; }
        u32 PipelineFormat(u32 entry) const { return entry < kPipelineEntries ? m_pipelines[entry].format : 0; }
        rhi::RenderPipeline* PipelineAt(u32 entry) const { return entry < kPipelineEntries ? m_pipelines[entry].pipeline : nullptr; }
        rhi::BindGroupLayout* Layout() const { return m_layout; }

    private:
        struct PipelineEntry
        {
            rhi::RenderPipeline* pipeline = nullptr;
            u32 format = 0;
            u64 revision = 0;
        };
        struct BindGroupSlotEntry
        {
            rhi::BindGroup* group = nullptr;
            u64 key[kKeyWords] = {};
        };

        void Execute(rhi::RenderPassEncoder& pass, RenderGraph& graph, const RenderGraphResource (&inputs)[4],
                     rhi::RenderPipeline* pipeline, u32 slot, const TonemapConstants& constants,
                     rhi::TextureView* luminanceView, u64 luminanceId, rhi::TextureView* lutView, u64 lutId);
        void RetirePipeline(rhi::RenderPipeline*& pipeline);
        void RetireBindGroup(rhi::BindGroup*& group);

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        u32 m_framesInFlight;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        rhi::BindGroupLayout* m_layout = nullptr;
        rhi::PipelineLayout* m_pipelineLayout = nullptr;
        rhi::Sampler* m_sampler = nullptr;
        PipelineEntry m_pipelines[kPipelineEntries];
        BindGroupSlotEntry m_bindGroups[kBindGroupSlots];
    };
} // namespace render
