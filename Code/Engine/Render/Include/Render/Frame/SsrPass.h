#pragma once
// SsrPass: the screen-space reflection pass object. It keeps the histories of up to eight views
// apart by the frame composer's history slot index; the composer invalidates a slot when it gives
// it to a view that did not hold it before, so that the next resolve does not blend in another
// view's reflections. Per frame "ssr.trace" ("ssr") marches the depth along reflected rays into
// "ssr.refl", and "ssr.resolve" ("ssr_resolve") writes the reflected scene colour and the new history.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Math/Float4x4.h"
#include "Render/Core/RenderObjects.h"
#include "Render/Graph/RenderGraphTypes.h"

namespace rhi
{
    class RenderPassEncoder;
    class Device;
    class Texture;
    class TextureView;
    class BindGroup;
    class BindGroupLayout;
    class PipelineLayout;
    class RenderPipeline;
    class Sampler;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace render
{
    class RenderGraph;

    // The reflection settings the composer hands every declaration (the frame's block, with the
    // view's intensity and its quality tier's step limit).
    struct SsrSettings
    {
        u8 enabled = 0;
        f32 intensity = 1.0f;
        f32 values[4] = {0.5f, 0.1f, 0.8f, 1.0f};
        i32 stepLimit = 96;
        i32 reserved = 0;
        u8 temporal = 1;
        f32 more[4] = {0.88f, 1.0f, 24.0f, 6.0f};
    };

    // What one view's reflection declaration receives.
    struct SsrDeclare
    {
        RenderGraphResource color, depth, normal, material, velocity;
        u32 width = 0, height = 0;
        u32 x = 0, y = 0, viewportWidth = 0, viewportHeight = 0;
        core::Float4x4 inverseProjection = core::Float4x4::Identity();
        core::Float4x4 projection = core::Float4x4::Identity();
        SsrSettings settings;
        u32 historySlot = 0;
        i32 frameNumber = 0;
    };

    // The 128-byte push-constant block of "ssr".
    struct SsrTraceConstants
    {
        f32 invProjection[16] = {};
        f32 viewRect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        f32 projectionOffset[2] = {0.0f, 0.0f};
        f32 projectionScale[2] = {1.0f, 1.0f};
        f32 thickness = 0.5f;
        f32 intensity = 1.0f;
        f32 stride = 0.1f;
        f32 fade = 0.8f;
        i32 stepCount = 96;
        f32 deviceSign = -1.0f;
        u32 mode = 0;
        f32 roughnessCut = 1.0f;
    };
    static_assert(sizeof(SsrTraceConstants) == 128);

    // The 52-byte push-constant block of "ssr_resolve".
    struct SsrResolveConstants
    {
        f32 viewRect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        f32 texelSize[2] = {0.0f, 0.0f};
        f32 historyWeight = 0.88f;
        f32 historyValid = 0.0f;
        f32 velocityScale = 1.0f;
        f32 depthReject = 24.0f;
        u32 temporal = 1;
        u32 mode = 0;
        f32 blurRadius = 6.0f;
    };
    static_assert(sizeof(SsrResolveConstants) == 52);

    SsrTraceConstants MakeSsrTraceConstants(const SsrDeclare& args);
    SsrResolveConstants MakeSsrResolveConstants(const SsrDeclare& args, bool historyValid);

    // One view's two history textures: `current` is written next, the other holds the previous result.
    struct SsrHistorySlot
    {
        rhi::Texture* textures[2] = {nullptr, nullptr};
        rhi::TextureView* views[2] = {nullptr, nullptr};
        u32 states[2] = {0, 0};
        u32 width = 0;
        u32 height = 0;
        u32 current = 0;
        // The texture not named by `current` holds a result for the view that now owns the slot.
        bool valid = false;
        // The trace and resolve that write the history ran wholly in the frame that last declared them.
        OnceWork fill;
    };

    class SsrPass : public RenderPassObject
    {
    public:
        static constexpr u32 kHistorySlots = 8;
        static constexpr RenderObjectSlot kSlot = RenderObjectSlot::Ssr;
        RenderObjectSlot Kind() const override { return kSlot; }

        struct RetiredBindGroup
        {
            rhi::BindGroup* group = nullptr;
            u64 framesLeft = 0;
        };

        // Creates no GPU object and allocates nothing.
        SsrPass(rhi::Device* device, shaders::ShaderSystem* shaderSystem);
        explicit SsrPass(const RenderObjectArgs& args);
        // Destroys every GPU object the pass holds at once: the owner destroys the pass only once
        // the device is idle.
        ~SsrPass() override;
        SsrPass(const SsrPass&) = delete;
        SsrPass& operator=(const SsrPass&) = delete;

        // Layouts, samplers and both pipelines; Unknown at the first failure.
        core::ErrorCode Init() override;
        void SetDestroyQueue(DeferredDestroyQueue* queue) override { m_destroyQueue = queue; }

        // The slot's history no longer belongs to the view that will use it; 8 or more changes nothing.
        // A single store: the slot keeps its textures so a view of the same size reuses them.
        void InvalidateHistory(u32 slot);

        // Destroys every GPU object now; the caches keep their memory.
        void Release();

        // The view's colour after the reflections; the input colour while nothing can be declared
        // (zero size, slot 8 or more, no pipelines).
        virtual RenderGraphResource Declare(RenderGraph& graph, const SsrDeclare& args);

        const SsrHistorySlot& HistorySlot(u32 slot) const { return m_history[slot < kHistorySlots ? slot : 0]; }
        SsrHistorySlot& HistorySlotForTesting(u32 slot) { return m_history[slot < kHistorySlots ? slot : 0]; }
        usize TraceBindGroupCount() const { return m_traceBindGroups.Size(); }
        usize ResolveBindGroupCount() const { return m_resolveBindGroups.Size(); }
        usize RetiredBindGroupCount() const { return m_retiredBindGroups.Size(); }
        i32 LastAgedFrame() const { return m_lastAgedFrame; }
        // Ticks the retire list once per new frame index.
        void RetireBindGroups(u32 frameIndex);
        rhi::Device* Device() const { return m_device; }
        shaders::ShaderSystem* Shaders() const { return m_shaderSystem; }

    private:
        struct TraceEntry
        {
            rhi::BindGroup* group = nullptr;
            rhi::TextureView* views[3] = {nullptr, nullptr, nullptr};
            u64 key = 0;
        };
        struct ResolveEntry
        {
            rhi::BindGroup* group = nullptr;
            rhi::TextureView* views[3] = {nullptr, nullptr, nullptr};
            u64 ids[3] = {0, 0, 0};
        };

        void BuildPipelines();
        bool EnsureHistory(SsrHistorySlot& slot, u32 width, u32 height);
        void ReleaseHistory(SsrHistorySlot& slot);
        void ExecuteTrace(rhi::RenderPassEncoder& pass, RenderGraph& graph, const RenderGraphResource (&inputs)[4],
                          const SsrTraceConstants& constants);
        void ExecuteResolve(rhi::RenderPassEncoder& pass, RenderGraph& graph, const RenderGraphResource (&inputs)[3],
                            rhi::TextureView* previous, const SsrResolveConstants& constants);
        void Retire(rhi::BindGroup* group);

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaderSystem;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        rhi::BindGroupLayout* m_traceLayout = nullptr;
        rhi::PipelineLayout* m_tracePipelineLayout = nullptr;
        rhi::RenderPipeline* m_tracePipeline = nullptr;
        rhi::BindGroupLayout* m_resolveLayout = nullptr;
        rhi::PipelineLayout* m_resolvePipelineLayout = nullptr;
        rhi::RenderPipeline* m_resolvePipeline = nullptr;
        u64 m_shaderRevision = 0;
        rhi::Sampler* m_sampler = nullptr;
        rhi::Sampler* m_linearSampler = nullptr;
        SsrHistorySlot m_history[kHistorySlots];
        core::HashMap<u64, TraceEntry> m_traceBindGroups;
        core::HashMap<u64, ResolveEntry> m_resolveBindGroups;
        core::Array<RetiredBindGroup> m_retiredBindGroups;
        i32 m_lastAgedFrame = -1;
    };
} // namespace render
