#pragma once
// SsrPass: the screen-space reflection pass object. It keeps the histories of up to eight views
// apart by the frame composer's history slot index; the composer invalidates a slot when it gives
// it to a view that did not hold it before, so that the next resolve does not blend in another
// view's reflections. Building the pipelines and declaring the passes come with the post-processing
// passes; this is the object, its history slots and its teardown.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Math/Float4x4.h"
#include "Render/Core/RenderObjects.h"
#include "Render/Graph/RenderGraphTypes.h"

namespace rhi
{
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
        // Destroys every GPU object the pass holds at once: the owner destroys the pass only once
        // the device is idle.
        ~SsrPass() override;
        SsrPass(const SsrPass&) = delete;
        SsrPass& operator=(const SsrPass&) = delete;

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
        rhi::Device* Device() const { return m_device; }
        shaders::ShaderSystem* Shaders() const { return m_shaderSystem; }

    private:
        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaderSystem;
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
        core::HashMap<u64, rhi::BindGroup*> m_traceBindGroups;
        core::HashMap<u64, rhi::BindGroup*> m_resolveBindGroups;
        core::Array<RetiredBindGroup> m_retiredBindGroups;
        i32 m_lastAgedFrame = -1;
    };
} // namespace render
