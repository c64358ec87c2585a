#pragma once
// RenderSubsystem: the engine subsystem that owns everything the renderer keeps from frame to
// frame (the shader system host, the GPU caches, the scene renderers, the pass objects, the frame
// composer, the deferred destroy queue, the debug-draw lists and the per-scene extraction frames),
// and the render step of every window: Begin, AddView per view of each scene, Compose, then the
// screen overlays. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/Memory/Allocator.h"
#include "Core/Runtime/Subsystem.h"
#include "Render/Components/RenderSettings.h"
#include "Render/Core/ExtractWorkers.h"
#include "Render/Core/RenderObjects.h"
#include "Render/Core/ScreenOverlay.h"
#include "Render/Debug/DebugDrawList.h"
#include "Render/Extract/CameraExtract.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Frame/RenderViewDesc.h"
#include "Render/Frame/SsrPass.h"
#include "Scene/Handles.h"
#include "Scene/SceneSubsystem.h"
#include "Shaders/ShaderSystemHost.h"

namespace core
{
    class FileSystem;
}

namespace rhi
{
    class CommandEncoder;
    class Device;
    class Texture;
    class TextureView;
} // namespace rhi

namespace render
{
    struct PickResult;

    // The view key an application gives the view that draws a scene into its window, so that a
    // pick asked for that scene finds its view: the scene's handle, never 0 for a live scene.
    inline u64 WindowViewKey(scene::SceneHandle scene) { return scene.ToU64(); }

    // A view's post-processing from a scene's settings: defaults, then every field converted
    // (exposures from EV, the grading LUT only when it is a height-squared strip with a GPU view).
    void ViewPostSettingsFromPostProcess(ViewPostSettings& out, const PostProcessSettings& settings);

    // The render step of a window, as the application drives it.
    class FrameRenderer
    {
    public:
        virtual ~FrameRenderer() = default;
        virtual void Begin(rhi::CommandEncoder* encoder, u32 frameIndex) = 0;
        virtual void AddView(scene::Scene* scene, rhi::TextureView* target, u32 targetFormat, u32 targetWidth,
                             u32 targetHeight, const ViewportRect& viewport, const CameraView* camera,
                             const TargetTextureState& targetState, const ViewFeatureMask* mask, u64 viewKey,
                             const ViewNameAndLens* nameAndLens, const RenderTargetLayout& layout) = 0;
        virtual void Compose() = 0;
        virtual void ListFrameTextures(core::Array<FrameTextureInfo>& out) { out.Clear(); }
        virtual void AddScenePassHook(ScenePassHook* hook) = 0;
        virtual void RemoveScenePassHook(ScenePassHook* hook) = 0;
    };

    // The screen overlays drawn over a presented target.
    class OverlayRenderer
    {
    public:
        virtual ~OverlayRenderer() = default;
        virtual void AddOverlay(ScreenOverlay* overlay) = 0;
        virtual void RemoveOverlay(ScreenOverlay* overlay) = 0;
        virtual void DrawOverlays(rhi::CommandEncoder* encoder, rhi::TextureView* target, u32 targetFormat, u32 width,
                                  u32 height, i32 frameIndex, rhi::TextureView* alternateView, const f32* viewport,
                                  i32 extra) = 0;
    };

    class RenderSubsystem final : public core::Subsystem,
                                  public FrameRenderer,
                                  public OverlayRenderer,
                                  public scene::SceneListener
    {
    public:
        static constexpr i32 kPriority = 1000;

        // Stores the arguments (frames in flight 0 becomes 1) and books memory under "Render";
        // makes no GPU object. `creators` is the table Init makes its objects from.
        RenderSubsystem(core::Allocator* allocator, rhi::Device* device, u32 framesInFlight, core::FileSystem* fileSystem,
                        const RenderCreators& creators = DefaultRenderCreators());
        ~RenderSubsystem() override;

        // ---- Subsystem
        i32 Priority() const override { return kPriority; }
        // Also offers the subsystem as a service.
        void OnRegistered(core::SubsystemRegistry* registry) override;
        void OnUnregistered() override;
        void Update(f32 dt) override;
        void EndFrame() override { ClearDebugDraws(); }
        void Init() override;
        void Start() override;
        void Deinit() override;

        // ---- FrameRenderer
        void Begin(rhi::CommandEncoder* encoder, u32 frameIndex) override;
        void AddView(scene::Scene* scene, rhi::TextureView* target, u32 targetFormat, u32 targetWidth, u32 targetHeight,
                     const ViewportRect& viewport, const CameraView* camera, const TargetTextureState& targetState,
                     const ViewFeatureMask* mask, u64 viewKey, const ViewNameAndLens* nameAndLens,
                     const RenderTargetLayout& layout) override;
        void Compose() override;
        void ListFrameTextures(core::Array<FrameTextureInfo>& out) override;
        void AddScenePassHook(ScenePassHook* hook) override;
        void RemoveScenePassHook(ScenePassHook* hook) override;

        // ---- OverlayRenderer
        void AddOverlay(ScreenOverlay* overlay) override;
        void RemoveOverlay(ScreenOverlay* overlay) override;
        void DrawOverlays(rhi::CommandEncoder* encoder, rhi::TextureView* target, u32 targetFormat, u32 width, u32 height,
                          i32 frameIndex, rhi::TextureView* alternateView, const f32* viewport, i32 extra) override;

        // ---- SceneListener: a destroyed scene loses its extractors and its debug-draw list.
        void BeforeSceneDestroy(scene::Scene* scene) override { OnSceneDestroyed(scene); }
        void OnSceneDestroyed(scene::Scene* scene);

        // ---- views
        // The scene's due render-texture cameras, drawn through AddView once per scene and frame.
        void RenderTextureViews(scene::Scene* scene);
        ViewPostSettings& ResolvePostSettings(ViewPostSettings& out, scene::Scene* scene, u64 viewKey) const;
        const RenderQualitySettings& QualityFor(u64 viewKey) const;
        void SetQualityForView(u64 viewKey, const RenderQualitySettings& level);
        void ClearQualityForView(u64 viewKey);
        // The next pooled frame, reset; null when none can be made.
        ExtractFrame* AcquireExtractFrame();
        ExtractWorkers& Workers() { return m_extractWorkers; }
        // The scene's primary camera with the scene's own aspect (the particles' camera source).
        bool FindSceneCamera(scene::Scene* scene, CameraView& out) const;

        // ---- lists and objects
        DebugDrawList* DebugDrawFor(scene::Scene* scene);
        DebugDrawList* DebugDrawForView(u64 viewKey);
        DebugDrawList& GlobalDebugDraw() { return m_globalDebugDraw; }
        DebugDrawList& ScreenDebugDraw() { return m_screenDebugDraw; }
        void ClearDebugDraws();
        // Appends the renderer and gives it its index as id; null is ignored (answers 0xFFFF).
        u16 AddSceneRenderer(SceneRenderer* renderer);
        core::Span<SceneRenderer* const> SceneRenderers() const { return m_sceneRenderers.AsSpan(); }
        void RegisterSceneExtractor(scene::Scene* scene, SceneExtractor* extractor);
        usize SceneExtractorCount() const { return m_sceneExtractors.Size(); }
        core::Span<ScenePassHook* const> ScenePassHooks() const { return m_scenePassHooks.AsSpan(); }
        core::Span<ScreenOverlay* const> Overlays() const { return m_overlays.AsSpan(); }
        // The picking pass, made on first call when its creator exists.
        RenderPassObject* PickingPass();
        // GPU picking of a view's rectangle: an id (0 for view key 0 or without a pick pass) whose
        // result is taken once it is no longer pending.
        u32 RequestPick(u64 viewKey, i32 x, i32 y, u32 width, u32 height);
        bool IsPickPending(u32 id) const;
        bool TakePickResult(u32 id, PickResult& out);
        void CancelPicks(u64 viewKey);
        RenderPassObject* PassObject(RenderObjectSlot slot) const { return m_passes[static_cast<u32>(slot)].Get(); }
        materials::MeshPipelineCache* MeshStore() const { return m_meshStore.Get(); }
        materials::MaterialGpuCache* MaterialCache() const { return m_materialCache.Get(); }

        rhi::Device* Device() const { return m_device; }
        DeferredDestroyQueue* DestroyQueue() { return &m_destroyQueue; }
        shaders::ShaderSystem* Shaders() const { return m_shaders; }
        // The host of that shader system (owned here); other drawers of the frame borrow it
        // rather than reading the data root's shaders again.
        shaders::ShaderSystemHost& ShaderHost() { return m_shaderHost; }
        u32 FramesInFlight() const { return m_framesInFlight; }
        bool HasComposer() const { return static_cast<bool>(m_composer); }
        FrameComposer* Composer() const { return m_composer.Get(); }
        u16 MeshRendererId() const;
        u32 MsaaCeiling() const { return m_msaaCeiling; }
        u64 FrameCounter() const { return m_frameCounter; }
        core::Allocator* GetAllocator() { return &m_allocator; }
        const RenderQualitySettings* DefaultQuality() const { return &m_defaultQuality; }
        // Replaces the default level and re-applies the sizes Init derived from it.
        void SetQualityLevel(const RenderQualitySettings& level);
        // The global sky sources of the HDREquirect and Cubemap modes, handed to the image-based
        // lighting pass when there is one (false otherwise, or when the pass ignores them).
        bool SetSkyCubeSource(u32 faceSize, core::Span<const u8> bytes);
        bool SetSkyEquirectSource(u32 width, u32 height, core::Span<const u8> bytes);
        // The sample count a view of the default level renders with on this device.
        u32 CurrentSampleCount() const;
        bool SupportsMsaa(u32 samples) const;
        void ViewItemCounts(i32& drawn, i32& culled) const;

        // ---- tuning
        void SetTime(f32 seconds) { m_time = seconds; }
        f32 Time() const { return m_time; }
        bool OverrideSettings() const { return m_overrideSettings; }
        f32 Exposure() const { return m_exposure; }
        void SetExposure(f32 value) { m_exposure = value, m_overrideSettings = true; }
        void SetBloomEnabled(bool value) { m_bloomEnabled = value, m_overrideSettings = true; }
        void SetBloomIntensity(f32 value) { m_bloomIntensity = value, m_overrideSettings = true; }
        void SetAoMode(u32 value) { m_aoMode = value, m_overrideSettings = true; }
        void SetTaaEnabled(bool value) { m_taaEnabled = value, m_overrideSettings = true; }
        void SetFxaaEnabled(bool value) { m_fxaaEnabled = value, m_overrideSettings = true; }
        void SetSsrEnabled(bool value) { m_ssrEnabled = value, m_overrideSettings = true; }
        void SetBloomThreshold(f32 value) { m_bloomThreshold = value, m_overrideSettings = true; }
        void SetAoStrength(f32 value) { m_aoStrength = value, m_overrideSettings = true; }
        void SetAoRadius(f32 value) { m_aoRadius = value, m_overrideSettings = true; }
        void SetAoIntensity(f32 value) { m_aoIntensity = value, m_overrideSettings = true; }
        void SetTaaBlendFactor(f32 value) { m_taaBlendFactor = value, m_overrideSettings = true; }
        void SetTaaVarianceGamma(f32 value) { m_taaVarianceGamma = value, m_overrideSettings = true; }
        void SetFxaaSubpixel(f32 value) { m_fxaaSubpixel = value, m_overrideSettings = true; }
        u32 AoDebugMode() const { return m_aoDebugMode; }
        // These only store the value: they tune the frame, not what a view's post-processing reads.
        void SetAoDebugMode(u32 value) { m_aoDebugMode = value; }
        void SetFrustumCulling(bool value) { m_frustumCulling = value; }
        void SetPrepassSwitch(bool value) { m_prepassSwitch = value; }
        void SetTaaExtra(f32 value) { m_taaExtra = value; }
        bool BloomEnabled() const { return m_bloomEnabled; }
        f32 BloomIntensity() const { return m_bloomIntensity; }
        f32 BloomThreshold() const { return m_bloomThreshold; }
        f32 BloomKnee() const { return m_bloomKnee; }
        u32 AoMode() const { return m_aoMode; }
        f32 AoStrength() const { return m_aoStrength; }
        f32 AoRadius() const { return m_aoRadius; }
        f32 AoIntensity() const { return m_aoIntensity; }
        bool SsrEnabled() const { return m_ssrEnabled; }
        bool PrepassSwitch() const { return m_prepassSwitch; }
        bool FrustumCulling() const { return m_frustumCulling; }
        bool FxaaEnabled() const { return m_fxaaEnabled; }
        f32 FxaaSubpixel() const { return m_fxaaSubpixel; }
        bool TaaEnabled() const { return m_taaEnabled; }
        f32 TaaBlendFactor() const { return m_taaBlendFactor; }
        f32 TaaVarianceGamma() const { return m_taaVarianceGamma; }
        f32 TaaExtra() const { return m_taaExtra; }

        // The last settings handed to the composer (for inspection).
        const ComposerFrameSettings& FrameSettings() const { return m_frameSettings; }

    private:
        struct ExtractorEntry
        {
            scene::Scene* scene = nullptr;
            SceneExtractor* extractor = nullptr;
        };

        void CreatePasses(u32 first, u32 last, const RenderObjectArgs& args);
        bool CreatePass(RenderObjectSlot slot, const RenderObjectArgs& args);
        void ReleaseOverlayDepth();
        void BindDestroyQueue();
        void DestroyOwnedObjects();
        static void InsertOrdered(core::Array<ScenePassHook*>& list, ScenePassHook* hook);
        static void InsertOrdered(core::Array<ScreenOverlay*>& list, ScreenOverlay* overlay);

        core::TaggedAllocator m_allocator;
        rhi::Device* m_device;
        core::FileSystem* m_fileSystem;
        u32 m_framesInFlight;
        u32 m_msaaCeiling = 1;
        RenderCreators m_creators;
        shaders::ShaderSystemHost m_shaderHost;
        shaders::ShaderSystem* m_shaders = nullptr;
        core::UniquePtr<materials::MeshPipelineCache> m_meshStore;
        core::UniquePtr<materials::MaterialGpuCache> m_materialCache;
        DeferredDestroyQueue m_destroyQueue;
        bool m_destroyQueueBound = false;
        core::UniquePtr<RenderPassObject> m_passes[kRenderObjectSlots];
        core::Array<FrameTextureInfo> m_frameTextures;
        DebugDrawList m_globalDebugDraw;
        DebugDrawList m_screenDebugDraw;
        core::HashMap<u64, DebugDrawList*> m_sceneDebugDraws;
        // Offered in the registry so that modules below the renderer reach DebugDrawFor.
        struct SceneDebugDraws final : scene::DebugDrawService
        {
            RenderSubsystem* owner = nullptr;
            scene::DebugDrawSink* For(scene::Scene* scene) override { return owner->DebugDrawFor(scene); }
        } m_debugDrawService;
        core::HashMap<u64, DebugDrawList*> m_viewDebugDraws;

        bool m_overrideSettings = false;
        f32 m_exposure = 1.0f;
        f32 m_time = 0.0f;
        bool m_bloomEnabled = true;
        u32 m_aoMode = 0;
        u32 m_aoDebugMode = 0;
        f32 m_aoStrength = 0.6f;
        f32 m_aoRadius = 0.5f;
        f32 m_aoIntensity = 1.0f;
        bool m_ssrEnabled = false;
        RenderQualitySettings m_defaultQuality;
        core::HashMap<u64, RenderQualitySettings*> m_qualityByView;
        // The reflection settings block the composer hands every reflection declaration.
        SsrSettings m_ssrParams;
        bool m_prepassSwitch = true;
        bool m_frustumCulling = true;
        bool m_fxaaEnabled = false;
        f32 m_fxaaSubpixel = 0.75f;
        bool m_taaEnabled = false;
        f32 m_taaBlendFactor = 0.97f;
        f32 m_taaVarianceGamma = 1.25f;
        f32 m_taaExtra = 0.03125f;
        f32 m_bloomIntensity = 0.05f;
        f32 m_bloomThreshold = 1.0f;
        f32 m_bloomKnee = 0.6f;

        core::Array<SceneRenderer*> m_sceneRenderers;
        core::Array<ExtractorEntry> m_sceneExtractors;
        core::Array<ScenePassHook*> m_scenePassHooks;
        core::Array<ScreenOverlay*> m_overlays;
        rhi::Texture* m_overlayDepth = nullptr;
        rhi::TextureView* m_overlayDepthView = nullptr;
        u32 m_overlayDepthWidth = 0;
        u32 m_overlayDepthHeight = 0;
        u32 m_overlayDepthFormat = 0;
        bool m_overlayDepthChosen = false;
        core::UniquePtr<FrameComposer> m_composer;
        core::Array<core::UniquePtr<ExtractFrame>> m_extractFrames;
        u64 m_extractFramesUsed = 0;
        core::Array<scene::Scene*> m_extractFrameScenes;
        // One arena and item list per thread of the parallel mesh extraction, sized every Begin.
        ExtractWorkers m_extractWorkers;
        u64 m_frameCounter = 0;
        core::Array<scene::Scene*> m_renderTextureScenes;
        bool m_inRenderTexturePass = false;
        core::Array<RenderTextureCamera> m_renderTextureCameras;
        ComposerFrameSettings m_frameSettings;
    };
} // namespace render
