#pragma once
// SceneFrameComposer: the frame composer the render subsystem makes by default. Per frame it takes
// the views, declares each view's scene passes into its render graph in a fixed order, executes
// the graph into the frame's encoder and keeps what must survive from frame to frame (the
// per-camera history slots and the overlay depth format).
//
// This is the LDR path: the target is drawn straight into ("forward.color", imported once per
// target, cleared by its first view and loaded by later ones) after a depth prepass, with the
// world-space overlays of the main view on top. Post-processing passes join as their objects land.

#include "Core/Containers/Array.h"
#include "Core/Memory/Allocator.h"
#include "Render/Core/RenderObjects.h"
#include "Render/Frame/RenderView.h"
#include "Render/Graph/RenderGraph.h"

namespace render
{
    class ScenePassHook;

    class SceneFrameComposer final : public FrameComposer
    {
    public:
        static constexpr u32 kHistorySlots = 8;

        SceneFrameComposer(core::Allocator* allocator, const FrameComposerArgs& args);
        // Frees what an unexecuted frame captured.
        ~SceneFrameComposer() override;
        SceneFrameComposer(const SceneFrameComposer&) = delete;
        SceneFrameComposer& operator=(const SceneFrameComposer&) = delete;

        void Configure(const ComposerFrameSettings& settings) override;
        void BeginFrame(rhi::CommandEncoder* encoder, u32 frameIndex) override;
        void AddView(const ComposerView& view) override;
        // Declares every view's passes, then executes the graph into the frame's encoder and ends
        // the graph's frame; nothing without an encoder.
        void Compose() override;
        void PublishGraphTextures(core::Array<FrameTextureInfo>& out) override;
        void SetFrameTime(f32 seconds) override { m_frameTime = seconds; }
        void ViewItemCounts(i32& drawn, i32& culled) const override;

        // The history slot (0 to 7) of a view's history id; `fresh` when the slot held another
        // view's history (or none). A key of 0 stands for the view index alone.
        u32 AcquireHistorySlot(u64 key, u32 viewIndex, bool& fresh);

        // Only Compose declares into it; the tests inspect the last frame's passes.
        const RenderGraph& Graph() const { return m_graph; }
        // 0 until probed or when the device takes none of the overlay depth-stencil formats.
        u32 OverlayDepthFormat() const { return m_overlayFormat; }
        u32 FrameCounter() const { return m_frameCounter; }
        u64 ViewCount() const { return m_views.Count(); }
        // The temporal jitter's position in its eight-step sequence; it advances after every frame
        // in which a view was jittered.
        i32 JitterIndex() const { return m_jitterIndex; }
        // Per history slot, as written by the last composed frame (the arrays swap after each frame):
        // the jittered view-projection, the second view-projection the sky and velocity use (a
        // 60-degree perspective for orthographic views, else the unjittered one) and the jitter.
        const core::Float4x4& ViewProjection(u32 slot) const { return m_previous.viewProjection[slot & 7]; }
        const core::Float4x4& SecondViewProjection(u32 slot) const { return m_previous.secondViewProjection[slot & 7]; }
        core::Float2 Jitter(u32 slot) const { return m_previous.jitter[slot & 7]; }
        f32 FrameTime() const { return m_frameTime; }

    private:
        struct SlotMatrices
        {
            core::Float4x4 viewProjection[kHistorySlots];
            core::Float4x4 secondViewProjection[kHistorySlots];
            core::Float2 jitter[kHistorySlots];
        };
        struct HistorySlot
        {
            u64 key = 0;
            u32 lastFrame = 0;
            bool used = false;
        };
        // A target imported this frame and whether a view has drawn into it yet.
        struct ImportedTarget
        {
            rhi::TextureView* view = nullptr;
            RenderGraphResource handle;
            u32 format = 0;
            u32 width = 0;
            u32 height = 0;
        };

        void DeclareView(RenderView& view, u32 viewIndex);
        void ProbeOverlayFormat();
        void FreeOverlayDraws();

        core::Allocator* m_allocator;
        rhi::Device* m_device;
        RenderPassObject* m_passes[kRenderObjectSlots] = {};
        RenderGraph m_graph;
        ComposerFrameSettings m_settings;
        RenderViewPool m_views;
        core::Array<rhi::TextureView*> m_viewTargets;
        core::Array<ImportedTarget> m_targets;
        core::Array<RenderView::DrawEntry> m_cullScratch;
        // The overlay passes' captured view records, freed once the graph has executed.
        core::Array<void*> m_overlayDraws;
        HistorySlot m_history[kHistorySlots];
        SlotMatrices m_current;
        SlotMatrices m_previous;
        i32 m_jitterIndex = 0;
        bool m_jitterUsed = false;
        rhi::CommandEncoder* m_encoder = nullptr;
        u32 m_frameIndex = 0;
        u32 m_frameCounter = 0;
        f32 m_frameTime = 1.0f / 60.0f;
        u32 m_depthFormat;
        u32 m_overlayFormat = 0;
        bool m_overlayProbed = false;
    };

    // The composer creator of the render subsystem's default table.
    core::UniquePtr<FrameComposer> CreateSceneFrameComposer(core::Allocator* allocator, const FrameComposerArgs& args);
} // namespace render
