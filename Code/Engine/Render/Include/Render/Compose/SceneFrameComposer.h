#pragma once
// SceneFrameComposer: the frame composer the render subsystem makes by default. Per frame it takes
// the views, declares every pass of the frame into its render graph in a fixed order, executes the
// graph into the frame's encoder and keeps what must survive from frame to frame: per-camera
// history slots, the temporal jitter, last frame's matrices, the scene slots with their shadow-tile
// cache, the reflection-probe cursor and the overlay depth format.
//
// The order of a frame: scene slots; shadow casters and tiles; the scene renderers' preparation;
// then "Compose.Declare": image-based lighting, the shadow atlas and cascades, one reflection
// probe, and each view's chain (target, history, light grid, G-buffer, picking, jitter, depth
// prepass, then either the HDR path through the lighting and post-processing passes or the LDR
// path straight into the target, debug blits, overlays and debug draws); "Compose.Execute" runs
// the graph. Every pass object may be absent; an absent tone map gives the LDR path.

#include "Core/Containers/Array.h"
#include "Core/Memory/Allocator.h"
#include "Render/Compose/BundleRecorder.h"
#include "Render/Compose/GeometryPasses.h"
#include "Render/Compose/PassInterfaces.h"
#include "Render/Compose/ShadowSetup.h"
#include "Render/Core/RenderObjects.h"
#include "Render/Frame/RenderView.h"
#include "Render/Frame/SsrPass.h"
#include "Render/Graph/RenderGraph.h"

namespace render
{
    class DebugDrawRenderer;
    class ScenePassHook;

    class SceneFrameComposer final : public FrameComposer
    {
    public:
        static constexpr u32 kHistorySlots = 8;
        static constexpr u32 kMaxCascadeViews = 4;
        static constexpr u32 kProbeFaces = 6;

        SceneFrameComposer(core::Allocator* allocator, const FrameComposerArgs& args);
        // Frees what an unexecuted frame captured.
        ~SceneFrameComposer() override;
        SceneFrameComposer(const SceneFrameComposer&) = delete;
        SceneFrameComposer& operator=(const SceneFrameComposer&) = delete;

        void Configure(const ComposerFrameSettings& settings) override;
        void BeginFrame(rhi::CommandEncoder* encoder, u32 frameIndex) override;
        void AddView(const ComposerView& view) override;
        // Declares every pass, then executes the graph into the frame's encoder and ends the
        // graph's frame; nothing without an encoder.
        void Compose() override;
        void PublishGraphTextures(core::Array<FrameTextureInfo>& out) override;
        void SetFrameTime(f32 seconds) override { m_frameTime = seconds; }
        void ViewItemCounts(i32& drawn, i32& culled) const override;

        // The history slot (0 to 7) of a view's history id; `fresh` when the slot held another
        // view's history (or none). A key of 0 stands for the view index alone.
        u32 AcquireHistorySlot(u64 key, u32 viewIndex, bool& fresh);

        // The execute of a view's "depth.prepass": its opaque runs through DrawDepth.
        void DrawDepthPrepass(rhi::RenderPassEncoder& pass, const RenderView& view, u32 viewIndex);
        // The execute of a view's "debug.depth": the same runs at one sample with the unjittered
        // view-projection that the view's debug geometry is drawn with.
        void DrawDebugDepth(rhi::RenderPassEncoder& pass, const RenderView& view, u32 viewIndex);
        // Draws a view's object ids (the picking pass's callback); nothing without a composer or view.
        static void DrawPickIds(SceneFrameComposer* composer, rhi::RenderPassEncoder& pass, const core::Float4x4& viewProjection,
                                const RenderView* view);

        // Only Compose declares into it; the tests inspect the last frame's passes.
        const RenderGraph& Graph() const { return m_graph; }
        BundleRecorder& Recorder() { return m_recorder; }
        // 0 until probed or when the device takes none of the overlay depth-stencil formats.
        u32 OverlayDepthFormat() const { return m_overlayFormat; }
        u32 FrameCounter() const { return m_frameCounter; }
        u64 ViewCount() const { return m_views.Count(); }
        RenderView* ViewAt(u64 index) const { return m_views.At(index); }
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
        f32 Time() const { return m_time; }
        f32 PreviousTime() const { return m_previousTime; }
        u32 ProbeCursor() const { return m_probeCursor; }
        // The scene slot of a frame this frame, or null.
        const ComposerScene* SceneFor(const ExtractFrame* frame) const;
        const ShadowAllocation& Shadows() const { return m_shadowAllocation; }
        // The view's shadow record of the last composed frame.
        const ViewShadowRecord& ViewShadows(u32 viewIndex) const { return m_viewRecords[viewIndex].shadows; }
        const RenderView& ProbeFaceView(u32 face) const { return m_probeViews[face % kProbeFaces]; }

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
        // A target imported this frame.
        struct ImportedTarget
        {
            rhi::TextureView* view = nullptr;
            RenderGraphResource handle;
            u32 format = 0;
            u32 width = 0;
            u32 height = 0;
        };
        // What the composer keeps of each view during a frame.
        struct ViewRecord
        {
            ViewShadowRecord shadows;
            i64 sceneSlot = -1;
            u32 samples = 1;
            u32 historySlot = 0;
            bool hasSun = false;
            // The view-projection before the jitter: what the debug geometry is drawn and tested with.
            core::Float4x4 plainViewProjection = core::Float4x4::Identity();
        };

        void AssignSceneSlots();
        void GatherShadows();
        void PrepareRenderers();
        void DeclareShadows();
        void DeclareShadowAtlasPass(u32 layer, bool load);
        void CaptureProbe();
        void DeclareView(RenderView& view, u32 viewIndex);
        void DeclareSky(const RenderView& view, u32 viewIndex, RenderGraphResource color, RenderGraphResource velocity,
                        RenderGraphResource depth, u32 colorFormat, u32 samples, u32 historySlot);
        void DeclareDebugDraws(RenderView& view, u32 viewIndex, RenderGraphResource color, RenderGraphResource depth, u32 depthFormat);
        // Whether the view's debug geometry needs a depth of its own ("debug.depth"): it has
        // depth-tested debug geometry and its scene depth is jittered or multisampled.
        bool NeedsDebugDepth(const RenderView& view) const;
        void DrawDepthRuns(rhi::RenderPassEncoder& pass, const RenderView& view, u32 viewIndex, const core::Float4x4& viewProjection,
                           u32 samples, bool prepass);
        void ProbeOverlayFormat();
        void FreeOverlayDraws();
        core::Span<SceneRenderer* const> Renderers() const;
        GeometryPassTools Tools();
        ComposerScene* SceneSlot(i64 slot) const;
        EnvironmentBindings EnvironmentFor(const ComposerScene* scene) const;
        template <class T>
        T* Pass(RenderObjectSlot slot) const
        {
            return PassAs<T>(m_passes[static_cast<u32>(slot)]);
        }

        core::Allocator* m_allocator;
        rhi::Device* m_device;
        core::Array<SceneRenderer*>* m_renderers;
        RenderPassObject* m_passes[kRenderObjectSlots] = {};
        RenderGraph m_graph;
        BundleRecorder m_recorder;
        ComposerFrameSettings m_settings;
        SsrSettings m_ssrSettings;
        f32 m_time = 0.0f;
        f32 m_previousTime = 0.0f;
        RenderViewPool m_views;
        core::Array<rhi::TextureView*> m_viewTargets;
        core::Array<ImportedTarget> m_targets;
        core::Array<ViewRecord> m_viewRecords;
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
        u32 m_overlayFormat = 0;
        bool m_overlayProbed = false;

        // Scene slots, reused by position; the first m_usedScenes hold this frame's frames.
        core::Array<ComposerScene*> m_scenes;
        u32 m_usedScenes = 0;
        core::Array<const ComposerScene*> m_usedSceneList;
        // Shadows of this frame.
        ShadowAllocation m_shadowAllocation;
        bool m_anySun = false;
        bool m_anyShadowRequests = false;
        rhi::TextureView* m_cascadeMap = nullptr;
        rhi::TextureView* m_atlas = nullptr;
        RenderGraphResource m_cascadeHandle;
        RenderGraphResource m_atlasHandle;
        u32 m_atlasDeclared = 0;
        u32 m_tilesRendered = 0;
        // Reflection probes.
        RenderView m_probeViews[kProbeFaces];
        u32 m_probeCursor = 0;
        bool m_frameHasProbes = false;
        RenderGraphResource m_probesCaptured;
        RenderGraphResource m_probesPrefiltered;
        // Scratch of the drawing routines.
        core::Array<DrawPacket> m_depthPackets;
        core::Array<DrawPacket> m_pickPackets;
        core::Array<DrawPacket> m_shadowPackets;
        core::Array<RenderItem*> m_itemScratch;
        core::Array<RenderView::DrawEntry> m_sortScratch;
    };

    // The composer creator of the render subsystem's default table.
    core::UniquePtr<FrameComposer> CreateSceneFrameComposer(core::Allocator* allocator, const FrameComposerArgs& args);
} // namespace render
