/*
 * Turns one frame's views into render graph passes and runs them. Configure takes the frame's
 * settings and passes, BeginFrame opens the frame, AddView adds its views, and Compose sorts them
 * into scenes, gathers shadows, prepares the scene renderers, declares the passes and executes the
 * graph. View records, views and view targets share one index. Pass callbacks get the composer as
 * a plain context pointer and read its members during Execute, so the state that declaration
 * leaves behind must stay untouched until then. History slots carry a view's matrices and jitter
 * from one frame to the next.
 */
#include "Render/Compose/SceneFrameComposer.h"

#include "Core/Profiler/Profiler.h"
#include "Render/Compose/PassHelpers.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Core/SceneRenderer.h"
#include "Render/Core/ScreenOverlay.h"
#include "Render/Debug/DebugDrawRenderer.h"
#include "Render/Extract/CameraExtract.h"
#include "Rhi/Interfaces.h"

#include <cmath>

namespace render
{
    namespace
    {
        u32 Format(rhi::TextureFormat format) { return static_cast<u32>(format); }

        // What the overlay pass's execute needs: the hooks and the view as they were when declared.
        struct OverlayDraw
        {
            // The hooks are called while the graph executes, not when the pass is declared, so the
            // hook objects must stay alive until Compose has finished executing.
            core::Span<ScenePassHook* const> hooks;
            SceneViewInfo info;
        };

        // The radical inverse of n in base b: its digits mirrored behind the point.
        f32 Halton(u32 n, u32 base)
        {
            // Each turn takes the lowest digit of n and gives it the next smaller place behind the
            // point. For n = 3 in base 2 the digits are 1 and 1, giving 0.5 + 0.25 = 0.75; for n =
            // 6 in base 3 they are 0 and 2, giving 0 + 2/9. An n of 0 never enters the loop and
            // yields 0, which is why the jitter starts counting at 1.
            f32 value = 0.0f, scale = 1.0f / static_cast<f32>(base);
            for (; n > 0; n /= base, scale /= static_cast<f32>(base))
                value += static_cast<f32>(n % base) * scale;
            return value;
        }

        // Element (3, 3) is the constant part of clip-space w. A perspective projection takes w
        // from the view depth alone and has 0 there, while an orthographic one has 1.
        bool IsOrthographic(const core::Float4x4& projection) { return projection(3, 3) != 0.0f; }

        // Near and far of a reversed-depth projection.
        f32 ProjectionFar(const core::Float4x4& p) { return p(2, 2) != 0.0f ? p(3, 2) / p(2, 2) : 1000.0f; }
        // Near lies where the reversed depth is 1 and far where it is 0, and solving for the two
        // distances gives these quotients. With p(2, 2) = 0.25 and p(3, 2) = 1.25, far is 1.25 /
        // 0.25 = 5 for both kinds of projection; near is 1.25 / 1.25 = 1 for a perspective and
        // 0.25 / 0.25 = 1 for an orthographic one.
        f32 ProjectionNear(const core::Float4x4& p)
        {
            // An orthographic depth is not divided by the distance, so near needs its own formula.
            // The fallback of 0.1 avoids a division by zero for a matrix without a depth scale.
            if (IsOrthographic(p))
                return p(2, 2) != 0.0f ? (p(3, 2) - 1.0f) / p(2, 2) : 0.1f;
            // A perspective with an infinite far plane has p(2, 2) = 0. Near still comes out right
            // as p(3, 2) / 1, while ProjectionFar falls back to 1000.
            return p(2, 2) + 1.0f != 0.0f ? p(3, 2) / (p(2, 2) + 1.0f) : 0.1f;
        }

        // Passes take an unsigned origin. A negative one becomes 0 here, because casting -8
        // straight to u32 would give 4294967288.
        u32 ViewportX(const ViewportRect& v) { return v.x > 0 ? static_cast<u32>(v.x) : 0u; }
        u32 ViewportY(const ViewportRect& v) { return v.y > 0 ? static_cast<u32>(v.y) : 0u; }

        // The bounds are numeric texture format values, so this test is tied to the numbering of
        // the format enumeration and has to follow any change to it. It decides the isDepth mark
        // of published textures and of the debug blit's source.
        bool IsDepthFormat(u32 format) { return format >= 40 && format <= 44; }

        // The order +X, -X, +Y, -Y, +Z, -Z is the layer order of a cube map. CaptureProbe adds the
        // index in this table to the probe's first layer, so reordering the entries would put
        // images on the wrong faces.
        const core::Float3 kProbeDirections[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        // One up vector for each direction above, at the same index. The two vertical faces use a
        // Z axis, since an up vector parallel to the viewing direction leaves LookAt without a
        // usable basis.
        const core::Float3 kProbeUps[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
        // The six faces are drawn with view indices 64 to 69. The frame's own views count from 0,
        // so the two ranges stay apart as long as a frame has no more than 64 views.
        constexpr u32 kProbeFaceViewIndex = 64;
        // The sky draws of the faces use 10 to 15, a range of their own that meets the frame's
        // views only from the eleventh view on.
        constexpr u32 kProbeSkyViewIndex = 10;

        // The sky's inputs from the scene's environment and its sun. The textured sky modes
        // (HDREquirect, Cubemap) carry their sun in the image, so no disc is added to them.
        void FillSkyInputs(SkyDeclare& args, const IblEnvironment& environment, const ExtractFrame* frame)
        {
            // Shared by the sky of a normal view and the sky of a probe face, so that a captured
            // probe shows the same background and sun as the views. The caller fills in matrices,
            // targets and indices itself.
            args.backgroundIntensity = environment.backgroundIntensity;
            u32 mode = static_cast<u32>(environment.skyParameters.x);
            args.sunAngularSize = environment.skyParameters.z;
            // Modes 0 to 2 take the sun's intensity from the environment. A higher mode gets 0,
            // which leaves the sun already in its image as the only one.
            args.sunIntensity = mode <= 2 ? environment.skyParameters.w : 0.0f;
            bool hasSun = frame != nullptr && frame->Sun().hasSun;
            // Without a frame or a sun the direction points straight down, the same default
            // Compose hands to the image-based lighting pass, so sky and lighting agree.
            args.sunDirection = hasSun ? frame->Sun().sunDirection : core::Float3(0.0f, -1.0f, 0.0f);
        }
    } // namespace

    // The renderer list is kept as a pointer and read again through Renderers() whenever it is
    // needed, so the list has to outlive the composer. The graph gets at least one frame in flight
    // even when the arguments say 0. Scene slots are not made here: AssignSceneSlots creates them
    // when a frame needs more than exist.
    SceneFrameComposer::SceneFrameComposer(core::Allocator* allocator, const FrameComposerArgs& args)
        : m_allocator(allocator), m_device(args.device), m_renderers(args.sceneRenderers),
          m_graph(allocator, args.device, static_cast<i32>(args.framesInFlight > 0 ? args.framesInFlight : 1)),
          m_recorder(allocator, args.device, args.framesInFlight), m_views(allocator), m_viewTargets(allocator), m_targets(allocator),
          m_viewRecords(allocator), m_cullScratch(allocator), m_overlayDraws(allocator), m_scenes(allocator),
          m_usedSceneList(allocator), m_shadowAllocation(allocator), m_depthPackets(allocator), m_pickPackets(allocator),
          m_shadowPackets(allocator), m_itemScratch(allocator), m_sortScratch(allocator)
    {
        // Slots missing from the list below keep the pass given here for the composer's whole
        // life. The seven in the list start out null and are set again by Configure, so a pass the
        // caller no longer hands over is not used in the next frame.
        for (u32 i = 0; i < kRenderObjectSlots; ++i)
            m_passes[i] = args.passes[i];
        // Passes handed over every frame arrive with the frame's settings.
        for (RenderObjectSlot slot : {RenderObjectSlot::Decals, RenderObjectSlot::Ssr, RenderObjectSlot::Ssgi,
                                      RenderObjectSlot::MsaaResolve, RenderObjectSlot::Picking, RenderObjectSlot::ReflectionProbes,
                                      RenderObjectSlot::DebugRenderer})
            m_passes[static_cast<u32>(slot)] = nullptr;
    }

    SceneFrameComposer::~SceneFrameComposer()
    {
        // Compose has normally emptied this list already; it still holds blocks only if a frame
        // was declared but its end was not reached.
        FreeOverlayDraws();
        for (ComposerScene* scene : m_scenes)
        {
            // The scenes were built with placement new in memory from m_allocator, so the
            // destructor call and the Free are paired by hand. Slots that were idle in the last
            // frame are in this list too and are released the same way.
            scene->~ComposerScene();
            m_allocator->Free(scene);
        }
    }

    // Has to run before BeginFrame, which reads the settings, the times and the passes stored
    // here.
    void SceneFrameComposer::Configure(const ComposerFrameSettings& settings)
    {
        // Once per frame: the old time becomes the previous one.
        m_previousTime = m_time;
        // The order of these two assignments matters. Going from 10.00 to 10.02, the previous time
        // becomes 10.00; a second call in the same frame with 10.02 would make both times equal
        // and hide the elapsed time from whatever animates by the difference.
        m_time = settings.time;
        // The settings hold pointers and the hook span besides plain values. What they point to is
        // used as late as graph execution and must live until Compose returns.
        m_settings = settings;
        m_passes[static_cast<u32>(RenderObjectSlot::Decals)] = settings.decals;
        m_passes[static_cast<u32>(RenderObjectSlot::Ssr)] = settings.ssr;
        m_passes[static_cast<u32>(RenderObjectSlot::Ssgi)] = settings.ssgi;
        m_passes[static_cast<u32>(RenderObjectSlot::MsaaResolve)] = settings.msaaResolve;
        m_passes[static_cast<u32>(RenderObjectSlot::Picking)] = settings.picking;
        m_passes[static_cast<u32>(RenderObjectSlot::ReflectionProbes)] = settings.reflectionProbes;
        m_passes[static_cast<u32>(RenderObjectSlot::DebugRenderer)] = settings.debugRenderer;
        // The parameters arrive as an untyped pointer and are read as SsrSettings, so the caller
        // has to pass exactly that type. They are copied, and a null pointer stands for the
        // default settings.
        m_ssrSettings = settings.ssrParams != nullptr ? *static_cast<const SsrSettings*>(settings.ssrParams) : SsrSettings();
        // The frame's switch can only turn the effect on. When it is false, the value from the
        // parameters stands, whether that is on or off.
        m_ssrSettings.enabled = settings.ssrEnabled ? 1 : m_ssrSettings.enabled;
    }

    // Opens the frame after Configure and before the first AddView. The encoder stored here is
    // also the mark that a frame is open: Compose does nothing without it and clears it at the
    // end.
    void SceneFrameComposer::BeginFrame(rhi::CommandEncoder* encoder, u32 frameIndex)
    {
        // This counter is separate from the frame index the caller passes in. History slots are
        // stamped with it, so it has to advance before a view asks for a slot; otherwise last
        // frame's slots would look as if they had been touched in this one.
        ++m_frameCounter;
        m_encoder = encoder;
        m_frameIndex = frameIndex;
        // Views and their targets are emptied together, since DeclareView looks up a view's target
        // by the view's index.
        m_views.Reset();
        m_viewTargets.Clear();
        // Normals, velocities and the like are wanted by passes that reproject: temporal
        // anti-aliasing, or screen-space reflections when the pass is there, switched on and
        // temporal. The recorder is told before a geometry pass is declared.
        bool gbuffer = m_settings.taaEnabled ||
                       (Pass<SsrPass>(RenderObjectSlot::Ssr) != nullptr && m_ssrSettings.enabled != 0 && m_ssrSettings.temporal != 0);
        m_recorder.SetGBufferWanted(gbuffer);
        m_recorder.SetTimes(m_time, m_previousTime);
        if (PickPass* picking = Pass<PickPass>(RenderObjectSlot::Picking))
            picking->BeginFrame(frameIndex);
        if (ReflectionProbePass* probes = Pass<ReflectionProbePass>(RenderObjectSlot::ReflectionProbes))
            probes->BeginFrame();
        m_graph.BeginFrame(frameIndex);
    }

    // Copies the camera into the view and builds its draw list at once, so the extracted frame has
    // to be complete by now. A view without a frame is accepted: it gets no scene slot later, and
    // so neither shadows nor a sky.
    void SceneFrameComposer::AddView(const ComposerView& input)
    {
        // Both this return and the one below happen before anything is stored, so a rejected view
        // leaves no gap between the view and target lists.
        if (input.camera == nullptr || input.desc == nullptr)
            return;
        RenderView* view = m_views.Acquire();
        if (view == nullptr)
            return;
        ViewConstants constants;
        constants.view = input.camera->view;
        constants.projection = input.camera->projection;
        constants.position = core::Float3(input.camera->position.x, input.camera->position.y, input.camera->position.z);
        // The camera's position is a four-component value whose w carries the far distance, not a
        // homogeneous coordinate.
        constants.far = input.camera->position.w;
        view->Setup(input.frame, constants, *input.desc, 0, input.format, input.width, input.height);
        view->SetSceneDebugDraw(input.sceneDebugDraw);
        view->SetViewDebugDraw(input.viewDebugDraw);
        view->SetScene(input.scene);
        // Frustum culling needs both the frame's switch and the view's own; either one turns it
        // off.
        view->BuildDrawList(m_cullScratch, m_settings.frustumCulling && input.desc->cullingEnabled);
        // Pushed exactly once for each acquired view, null targets included. Leaving out a null
        // target would shift the targets of the views that follow it; DeclareView skips such a
        // view instead.
        m_viewTargets.PushBack(input.target);
        // Every view of a scene hands its frame's probes; the pass takes each frame once.
        if (ReflectionProbePass* probes = Pass<ReflectionProbePass>(RenderObjectSlot::ReflectionProbes))
            if (input.frame != nullptr)
                probes->AddProbes(*input.frame, input.frame->Probes());
    }

    // Gives a view the slot that holds its temporal data, found by key so that a view keeps its
    // history even if its position in the frame changes. If fresh comes back true, the slot's
    // contents belong to nobody or to another view, and the caller must invalidate the passes'
    // histories and seed the previous matrices.
    u32 SceneFrameComposer::AcquireHistorySlot(u64 key, u32 viewIndex, bool& fresh)
    {
        if (key == 0)
            key = static_cast<u64>(viewIndex) - (u64(1) << 32);
        for (HistorySlot& slot : m_history)
            if (slot.used && slot.key == key)
            {
                // The stamp protects the slot for the rest of this frame, because the search for a
                // slot to replace passes over those touched in it. Two views with the same key
                // share one slot.
                slot.lastFrame = m_frameCounter;
                fresh = false;
                return static_cast<u32>(&slot - m_history);
            }
        // kHistorySlots is one past the last valid index and means that nothing has been found so
        // far. The loop below stops at the first unused slot.
        u32 taken = kHistorySlots;
        for (u32 i = 0; i < kHistorySlots && taken == kHistorySlots; ++i)
            if (!m_history[i].used)
                taken = i;
        if (taken == kHistorySlots)
        {
            // The slot idle longest among those no view touched this frame; a later slot wins a tie.
            u32 oldest = 0;
            // At frame 100, slots last touched in frames 97, 90 and 90 have ages 3, 10 and 10, and
            // the third is taken.
            for (u32 i = 0; i < kHistorySlots; ++i)
            {
                if (m_history[i].lastFrame == m_frameCounter)
                    continue;
                u32 age = m_frameCounter - m_history[i].lastFrame;
                if (taken == kHistorySlots || age >= oldest)
                {
                    taken = i;
                    oldest = age;
                }
            }
            // With more distinct views in one frame than slots, the view index is folded into 0 to
            // 7. View 9, for example, takes over slot 1 and starts its history anew.
            if (taken == kHistorySlots)
                taken = viewIndex & 7;
        }
        // Key and stamp are replaced together, so the former owner no longer finds this slot and
        // will be given a fresh one when it returns.
        m_history[taken] = HistorySlot{key, m_frameCounter, true};
        fresh = true;
        return taken;
    }

    // A missing list becomes an empty span, so the many loops over the renderers need no null
    // check of their own.
    core::Span<SceneRenderer* const> SceneFrameComposer::Renderers() const
    {
        if (m_renderers == nullptr)
            return core::Span<SceneRenderer* const>();
        return core::Span<SceneRenderer* const>(m_renderers->Data(), m_renderers->Size());
    }

    GeometryPassTools SceneFrameComposer::Tools()
    {
        GeometryPassTools tools;
        tools.graph = &m_graph;
        tools.recorder = &m_recorder;
        tools.renderers = Renderers();
        return tools;
    }

    // Slots at or above m_usedScenes are kept from earlier frames for reuse and hold nothing valid
    // now, so they count as absent just as a negative slot does. Callers have to expect null for a
    // view without a scene.
    ComposerScene* SceneFrameComposer::SceneSlot(i64 slot) const
    {
        return slot >= 0 && static_cast<u64>(slot) < m_usedScenes ? m_scenes[static_cast<usize>(slot)] : nullptr;
    }

    // Finds the scene a probe belongs to. It can return null although the probe is listed, namely
    // when no view of this frame uses the probe's extracted frame.
    const ComposerScene* SceneFrameComposer::SceneFor(const ExtractFrame* frame) const
    {
        for (u32 i = 0; i < m_usedScenes; ++i)
            if (m_scenes[i]->frame == frame && frame != nullptr)
                return m_scenes[i];
        return nullptr;
    }

    // Finds a depth format with stencil for the overlay pass by creating a tiny 4 by 4 target in
    // one format after another; the first that the device accepts wins. The trial texture is
    // destroyed at once.
    void SceneFrameComposer::ProbeOverlayFormat()
    {
        if (m_overlayProbed)
            return;
        // Set before the device is checked, so the trial runs a single time, whatever its outcome.
        // If no format works, m_overlayFormat stays as it was, and DeclareView makes an overlay
        // depth only when it is not 0.
        m_overlayProbed = true;
        if (m_device == nullptr)
            return;
        for (rhi::TextureFormat format :
             {rhi::TextureFormat::Depth24PlusStencil8, rhi::TextureFormat::Depth32FloatStencil8, rhi::TextureFormat::Stencil8})
        {
            rhi::TextureDesc desc = rhi::TextureDesc::DepthTarget2D(format, 4, 4, 1, "scene.overlay.probe");
            rhi::Texture* texture = nullptr;
            if (m_device->CreateTexture(desc, &texture) == rhi::ErrorCode::Ok && texture != nullptr)
            {
                m_device->DestroyTexture(&texture);
                m_overlayFormat = Format(format);
                return;
            }
        }
    }

    // --- 1. scene slots ---

    void SceneFrameComposer::AssignSceneSlots()
    {
        // Views that share an extracted frame share a slot, so casters, tiles and environment are
        // worked out once for a scene. Views with frames A, B and A get slots 0, 1 and 0, and
        // m_usedScenes ends at 2.
        m_usedScenes = 0;
        m_viewRecords.Resize(m_views.Count());
        for (u64 i = 0; i < m_views.Count(); ++i)
        {
            ViewRecord& record = m_viewRecords[static_cast<usize>(i)];
            // Records are reused storage. Without the reset, a view could inherit the scene slot
            // and the graph handles that another view had in the last frame.
            record = ViewRecord();
            ExtractFrame* frame = m_views.At(i)->SceneFrame();
            if (frame == nullptr)
                continue;
            i64 slot = -1;
            for (u32 s = 0; s < m_usedScenes && slot < 0; ++s)
                if (m_scenes[s]->frame == frame)
                    slot = s;
            if (slot < 0)
            {
                // Scene objects are kept between frames and are only added to when a frame has
                // more scenes than any frame before it. They are held by pointer, so growing the
                // array does not move them.
                if (m_usedScenes == m_scenes.Size())
                {
                    void* block = m_allocator->Allocate(sizeof(ComposerScene), alignof(ComposerScene));
                    CORE_CHECK_MSG(block != nullptr, "SceneFrameComposer: scene slot allocation failed");
                    // A view whose scene cannot be allocated keeps its default record and goes on
                    // without a scene; the remaining views are still assigned.
                    if (block == nullptr)
                        continue;
                    m_scenes.PushBack(new (block) ComposerScene(m_allocator));
                }
                slot = m_usedScenes++;
                m_scenes[static_cast<usize>(slot)]->Begin(frame);
            }
            record.sceneSlot = slot;
            record.hasSun = frame->Sun().hasSun;
        }
        // Idle slots drop their frame pointer, since the extracted frame of an earlier frame may
        // be gone by now.
        for (usize s = m_usedScenes; s < m_scenes.Size(); ++s)
            m_scenes[s]->frame = nullptr;
        // The renderers are handed this list and not m_scenes, because m_scenes can also hold idle
        // slots at its end.
        m_usedSceneList.Clear();
        for (u32 s = 0; s < m_usedScenes; ++s)
            m_usedSceneList.PushBack(m_scenes[s]);
    }

    // --- 2. shadow gathering ---

    void SceneFrameComposer::GatherShadows()
    {
        // The results of the last frame are dropped first, so the early outs below leave no map,
        // no atlas and no tiles. PrepareRenderers and DeclareShadows rely on these nulls to tell
        // that there is nothing to bind or draw.
        m_anySun = false;
        m_anyShadowRequests = false;
        m_cascadeMap = nullptr;
        m_atlas = nullptr;
        m_tilesRendered = 0;
        m_shadowAllocation.Clear();
        // The flags are gathered over all scenes before anything is requested, because the cascade
        // map and the atlas are shared by them: one scene with a sun is enough for the map.
        for (u32 s = 0; s < m_usedScenes; ++s)
        {
            const ExtractFrame& frame = *m_scenes[s]->frame;
            m_anySun = m_anySun || frame.Sun().hasSun;
            m_anyShadowRequests = m_anyShadowRequests || !frame.ShadowRequests().IsEmpty();
        }
        ShadowResources* shadows = Pass<ShadowResources>(RenderObjectSlot::ShadowResources);
        if (shadows != nullptr && m_anySun)
        {
            u32 views = static_cast<u32>(m_views.Count());
            // The map gets room for at least one view and at most kMaxCascadeViews. DeclareShadows
            // applies the same limit when it hands out cascades, so no view draws into layers that
            // were not asked for.
            views = views < 1 ? 1 : (views > kMaxCascadeViews ? kMaxCascadeViews : views);
            m_cascadeMap = shadows->CascadeMapView(m_frameIndex, views);
        }
        for (u32 s = 0; s < m_usedScenes; ++s)
        {
            ComposerScene& scene = *m_scenes[s];
            // Casters are collected for a sun as well as for local shadow requests, since the
            // cascade passes and the atlas tiles draw from the same list.
            if (scene.frame->Sun().hasSun || !scene.frame->ShadowRequests().IsEmpty())
                CollectShadowCasters(scene, *scene.frame, m_sortScratch);
        }
        if (shadows != nullptr && m_anyShadowRequests)
        {
            m_atlas = shadows->AtlasView(m_frameIndex);
            if (m_atlas != nullptr)
            {
                core::Span<ComposerScene* const> scenes(m_scenes.Data(), m_usedScenes);
                // The allocation is told whether a pipeline for clearing single tiles exists.
                // DeclareShadows makes the same test when it decides whether the static layer
                // keeps its contents, and the two must agree.
                AllocateShadowTiles(scenes, shadows->TileSize(), shadows->FramesInFlight(), shadows->AtlasGeneration(),
                                    shadows->TileClearPipeline() != nullptr, m_shadowAllocation);
            }
        }
        // The number of tiles drawn this frame, realtime and static together. It is taken after
        // the allocation and is 0 when there is no atlas, and the renderers receive it along with
        // the atlas.
        m_tilesRendered = static_cast<u32>(m_shadowAllocation.realtimeTiles.Size() + m_shadowAllocation.renderList.Size());
    }

    // --- 3. the scene renderers' preparation ---

    void SceneFrameComposer::PrepareRenderers()
    {
        // Hands the renderers the frame's shared textures and counts before calling Prepare on
        // them. The counts say how often items will be drawn again outside the views' own passes,
        // so a pass that draws items once more has to be counted here as well.
        core::ProfileScope scope("Compose.Prepare");
        core::Span<SceneRenderer* const> renderers = Renderers();
        ShadowResources* shadows = Pass<ShadowResources>(RenderObjectSlot::ShadowResources);
        ReflectionProbePass* probes = Pass<ReflectionProbePass>(RenderObjectSlot::ReflectionProbes);
        PickPass* picking = Pass<PickPass>(RenderObjectSlot::Picking);
        IblPass* ibl = Pass<IblPass>(RenderObjectSlot::ImageBasedLighting);
        u64 generation = shadows != nullptr ? shadows->Generation() : 0;

        // Lights are added up once for each scene, while casters are added once for each view of
        // it: a scene with 100 casters seen by two views counts 200, as the cascades are drawn
        // separately for each view.
        i32 lights = 0;
        for (u32 s = 0; s < m_usedScenes; ++s)
            lights += static_cast<i32>(m_scenes[s]->frame->Lights().Size());
        i32 casters = 0;
        u32 culledItems = 0;
        for (u64 i = 0; i < m_views.Count(); ++i)
        {
            if (const ComposerScene* scene = SceneSlot(m_viewRecords[static_cast<usize>(i)].sceneSlot))
                casters += static_cast<i32>(scene->casters.Size());
            culledItems += static_cast<u32>(m_views.At(i)->DrawList().Size());
        }

        for (SceneRenderer* r : renderers)
            r->SetShadowMap(m_cascadeMap, generation);
        for (SceneRenderer* r : renderers)
            r->SetShadowAtlas(m_atlas, generation, m_tilesRendered);
        // Six extra views stand for the six cube faces. A longer update list does not raise the
        // number, since CaptureProbe takes at most one probe in a frame.
        for (SceneRenderer* r : renderers)
            r->SetOption1(probes != nullptr && !probes->UpdateList().IsEmpty() ? 6 : 0);
        // Each pick request and each view's own depth for its debug geometry draws the view's
        // items once more; the renderers size their rings by the count.
        i32 extraViews = picking != nullptr ? static_cast<i32>(picking->ActiveRequestCount()) : 0;
        // Uses the same test as DeclareDebugDraws, so the count matches the extra depth passes
        // that will be declared.
        for (u64 i = 0; i < m_views.Count(); ++i)
            extraViews += NeedsDebugDepth(*m_views.At(i)) ? 1 : 0;
        for (SceneRenderer* r : renderers)
            r->SetOption2(extraViews);
        for (SceneRenderer* r : renderers)
            r->SetOption3(lights);
        for (SceneRenderer* r : renderers)
            r->SetOption4(casters);
        if (probes != nullptr && probes->ProbeCount() > 0)
        {
            // Refreshed before the buffer, the data and the count are handed out, so that the
            // renderers see this frame's probes.
            probes->RefreshGpuData();
            for (SceneRenderer* r : renderers)
                r->SetEnvironment(probes->ProbeBuffer(), probes->ProbeData(), probes->ProbeCount());
            for (SceneRenderer* r : renderers)
                r->SetProbeArray(probes->PrefilteredView(), probes->ProbeBufferOffset());
        }
        else
        {
            // The renderers are told explicitly that there are no probes. Without this they would
            // hold on to the buffer and the array set in an earlier frame.
            for (SceneRenderer* r : renderers)
                r->SetEnvironment(nullptr, nullptr, 0);
            for (SceneRenderer* r : renderers)
                r->SetProbeArray(nullptr, 0);
        }
        if (ibl != nullptr && ibl->Enabled())
            ibl->Prepare(m_encoder);
        // Comes after the setters above, because the renderers size their storage from those
        // counts.
        for (SceneRenderer* r : renderers)
            r->Prepare(culledItems, m_frameIndex);
        core::Span<const ShadowView> views = m_shadowAllocation.views.AsSpan();
        for (SceneRenderer* r : renderers)
            r->SetLights(views, m_frameIndex);
        core::Span<const ComposerScene* const> scenes = m_usedSceneList.AsSpan();
        for (SceneRenderer* r : renderers)
            r->DrawInstanced(scenes, m_encoder);
        if (ClusteredLights* clustered = Pass<ClusteredLights>(RenderObjectSlot::ClusteredLights))
            clustered->Prepare(m_frameIndex);
        m_recorder.ResetWorkerPools(m_frameIndex);
    }

    // --- 4.3 shadows ---

    void SceneFrameComposer::DeclareShadowAtlasPass(u32 layer, bool load)
    {
        // Draws one layer of the atlas: layer 0 holds the realtime tiles, layer 1 the static ones.
        // Nothing is declared for an empty list, which leaves the static layer as it is when none
        // of its tiles needs drawing.
        ShadowResources* shadows = Pass<ShadowResources>(RenderObjectSlot::ShadowResources);
        const core::Array<ShadowTile>& tiles = layer == 0 ? m_shadowAllocation.realtimeTiles : m_shadowAllocation.renderList;
        if (shadows == nullptr || tiles.IsEmpty())
            return;
        ShadowAtlasPassSetup setup;
        setup.atlas = m_atlasHandle;
        setup.tileSize = shadows->TileSize();
        setup.atlasLayer = layer;
        setup.load = load;
        setup.context = this;
        // The callback captures nothing and finds the composer through the context pointer. It
        // runs during Execute and reads the tile list as it is then, so m_shadowAllocation must
        // not change between declaration and execution.
        setup.draw = [](rhi::RenderPassEncoder& pass, const ShadowAtlasPassSetup& s) {
            SceneFrameComposer* self = static_cast<SceneFrameComposer*>(s.context);
            ShadowResources* resources = self->Pass<ShadowResources>(RenderObjectSlot::ShadowResources);
            // Only a pass that loads the old contents has to wipe its tiles one by one. Without
            // loading, the whole layer starts out cleared.
            rhi::RenderPipeline* clear = s.load && resources != nullptr ? resources->TileClearPipeline() : nullptr;
            const core::Array<ShadowTile>& list = s.atlasLayer == 0 ? self->m_shadowAllocation.realtimeTiles : self->m_shadowAllocation.renderList;
            ShadowDrawInputs inputs{self->Renderers(), self->m_frameIndex, self->m_time, self->m_previousTime,
                                    resources != nullptr ? resources->DepthFormat() : Format(rhi::TextureFormat::Depth32Float)};
            for (const ShadowTile& tile : list)
            {
                pass.setViewport(static_cast<f32>(tile.x), static_cast<f32>(tile.y), static_cast<f32>(tile.width),
                                 static_cast<f32>(tile.height), 0.0f, 1.0f);
                // The scissor confines both the wipe and the casters to this tile, so neighbouring
                // tiles that were kept from earlier frames are not overwritten.
                pass.setScissor(tile.x, tile.y, static_cast<u32>(tile.width), static_cast<u32>(tile.height));
                if (clear != nullptr)
                {
                    pass.setPipeline(clear);
                    // Three vertices make a single triangle that covers the viewport; together
                    // with the scissor it clears just this tile.
                    pass.draw(3, 1, 0, 0);
                }
                // A tile without a scene has been wiped by now but has no casters, so it is left
                // empty.
                if (tile.scene == nullptr)
                    continue;
                // Local lights pass their position and range, and neither caster spheres nor a
                // view. The scratch and packet arrays belong to the composer and are used again by
                // the next tile, so these draws have to run one after another.
                DrawShadowCasters(&pass, tile.scene->casters.AsSpan(), inputs, tile.viewProjection, &tile.lightPosition, tile.range, false,
                                  core::Span<const core::Float4>(), nullptr, tile.scene->frame, self->m_itemScratch, self->m_shadowPackets);
            }
        };
        AddShadowAtlasPass(m_graph, "shadow.atlas", setup);
    }

    // Declares the atlas passes first, then imports the cascade map, then fills every view's
    // shadow record. It has to run before CaptureProbe and DeclareView, which copy these records
    // and handles into their passes.
    void SceneFrameComposer::DeclareShadows()
    {
        ShadowResources* shadows = Pass<ShadowResources>(RenderObjectSlot::ShadowResources);
        // Graph handles are good for one frame only. They are reset here so that a frame without
        // shadows does not pass on a handle of the last one.
        m_atlasHandle = RenderGraphResource();
        m_cascadeHandle = RenderGraphResource();
        m_atlasDeclared = 0;
        // A scene's static tiles count as drawn only once a frame recorded the pass that draws them.
        for (u32 s = 0; s < m_usedScenes; ++s)
            if (!m_scenes[s]->tilesToRender.IsEmpty())
                m_scenes[s]->staticDraw.Begin(m_graph);
        // 1. The atlas: realtime tiles cleared and drawn, static tiles drawn over what they kept.
        if (shadows != nullptr && m_atlas != nullptr &&
            (!m_shadowAllocation.realtimeTiles.IsEmpty() || !m_shadowAllocation.renderList.IsEmpty()))
        {
            m_atlasHandle = shadows->ImportAtlas(m_graph, m_frameIndex);
            m_atlasDeclared = m_atlasHandle.IsValid() ? 1 : 0;
            if (m_atlasHandle.IsValid())
            {
                DeclareShadowAtlasPass(0, false);
                // The pass count before the declaration is the index the next pass will get, so it
                // marks where the static pass begins.
                const u32 firstStaticPass = m_graph.PassCount();
                // The static layer keeps its contents only if single tiles can be wiped. Otherwise
                // the layer is cleared as a whole and drawn from the list again.
                DeclareShadowAtlasPass(1, shadows->TileClearPipeline() != nullptr);
                // Ties each scene that has static tiles to draw to the passes from firstStaticPass
                // on. If those passes are not recorded, the scene's tiles are still due in a later
                // frame.
                for (u32 s = 0; s < m_usedScenes; ++s)
                    if (!m_scenes[s]->tilesToRender.IsEmpty())
                        m_graph.PassesComplete(firstStaticPass, m_scenes[s]->staticDraw);
            }
        }
        // 2. The cascade map.
        if (shadows != nullptr && m_anySun && m_cascadeMap != nullptr)
            m_cascadeHandle = shadows->ImportCascadeMap(m_graph, m_frameIndex);
        // 3. Per view: the record, and the cascades of the first four views whose scene has a sun.
        u32 resolution = shadows != nullptr ? shadows->CascadeResolution() : 1024;
        for (u64 i = 0; i < m_views.Count(); ++i)
        {
            ViewRecord& record = m_viewRecords[static_cast<usize>(i)];
            ViewShadowRecord& shadow = record.shadows;
            shadow = ViewShadowRecord();
            // The view and its handle are given together or not at all: without an imported handle
            // the record holds no map either.
            shadow.cascadeMap = m_cascadeHandle.IsValid() ? m_cascadeMap : nullptr;
            shadow.cascadeMapHandle = m_cascadeHandle;
            shadow.atlasHandle = m_atlasHandle;
            shadow.atlasDeclared = m_atlasDeclared;
            ComposerScene* scene = SceneSlot(record.sceneSlot);
            if (scene != nullptr)
                shadow.firstShadowView = scene->firstShadowView;
            // Such a view keeps a record without valid cascades but still has the atlas handles
            // set above, so local lights can cast shadows in it.
            if (i >= kMaxCascadeViews || scene == nullptr || !record.hasSun || !m_cascadeHandle.IsValid())
                continue;
            const RenderView& view = *m_views.At(i);
            const ExtractFrame& frame = *scene->frame;
            const ViewConstants& constants = view.Constants();
            // The distance a caller's constants add keeps camera views (0) as they are.
            f32 distance = frame.ShadowDistance() + constants.extra;
            f32 nearPlane = ProjectionNear(constants.projection);
            // The range starts at the near plane, is at least 1 long and ends no farther than the
            // camera sees. With near 0.1, distance 80 and far 50, it would reach 80.1 and is cut
            // to 50.
            f32 shadowFar = nearPlane + (distance > 1.0f ? distance : 1.0f);
            shadowFar = shadowFar < constants.far ? shadowFar : constants.far;
            // A split that is not a number would pass the clamp and spoil every cascade.
            f32 weight = frame.ShadowCascadeSplit();
            weight = !std::isfinite(weight) ? 0.5f : (weight < 0.0f ? 0.0f : (weight > 1.0f ? 1.0f : weight));
            shadow.cascades = ComputeCascades(constants, frame.Sun().sunDirection, shadowFar, resolution, weight);
            if (!shadow.cascades.valid)
            {
                // A failed computation can leave a partly filled set, so it is replaced by a
                // default one, and cascadesValid is not set.
                shadow.cascades = CascadeSet();
                continue;
            }
            shadow.cascades.fadeDistance = frame.ShadowFadeDistance();
            shadow.cascades.sunNormalBias = frame.Sun().sunNormalBias;
            shadow.cascades.sunDepthBias = frame.Sun().sunDepthBias;
            shadow.cascades.sunShadowStrength = frame.Sun().sunShadowStrength;
            // Each view owns four layers in a row: view 2 starts at layer 8 and uses 8 to 11. The
            // draw callback below divides by the same 4 to get back to the view, so the two belong
            // together.
            shadow.firstCascadeLayer = 4 * static_cast<u32>(i);
            shadow.cascadesValid = true;
            for (u32 j = 0; j < CascadeSet::kCascades; ++j)
            {
                ShadowCascadePassSetup setup;
                setup.cascadeMap = m_cascadeHandle;
                setup.resolution = resolution;
                setup.cascadeLayer = j + 4 * static_cast<u32>(i);
                setup.cascadeIndex = j;
                setup.context = this;
                setup.draw = [](rhi::RenderPassEncoder& pass, const ShadowCascadePassSetup& s) {
                    SceneFrameComposer* self = static_cast<SceneFrameComposer*>(s.context);
                    // Layer 9 belongs to view 9 / 4 = 2. The cascade itself comes from
                    // cascadeIndex, here 1, and its matrix is read from the view's record at
                    // execution time.
                    u32 viewIndex = s.cascadeLayer / 4;
                    if (viewIndex >= self->m_viewRecords.Size())
                        return;
                    const ViewRecord& r = self->m_viewRecords[viewIndex];
                    ComposerScene* owner = self->SceneSlot(r.sceneSlot);
                    if (owner == nullptr)
                        return;
                    ShadowResources* resources = self->Pass<ShadowResources>(RenderObjectSlot::ShadowResources);
                    ShadowDrawInputs inputs{self->Renderers(), self->m_frameIndex, self->m_time, self->m_previousTime,
                                            resources != nullptr ? resources->DepthFormat() : Format(rhi::TextureFormat::Depth32Float)};
                    // A cascade has no light position or range. Instead it passes the casters'
                    // bounding spheres and the view the cascade was fitted to, which the atlas
                    // tiles do without.
                    DrawShadowCasters(&pass, owner->casters.AsSpan(), inputs, r.shadows.cascades.viewProjection[s.cascadeIndex], nullptr, 0.0f,
                                      true, owner->casterSpheres.AsSpan(), self->m_views.At(viewIndex), owner->frame, self->m_itemScratch,
                                      self->m_shadowPackets);
                };
                AddShadowCascadePass(m_graph, "shadow.cascade", setup);
            }
        }
    }

    // Collects what a geometry pass needs to sample the scene's environment. The result keeps its
    // default state unless the pass, the scene and its environment all exist; Compose sets the
    // environment earlier in the same frame, so this must not be called before that.
    EnvironmentBindings SceneFrameComposer::EnvironmentFor(const ComposerScene* scene) const
    {
        EnvironmentBindings bindings;
        IblPass* ibl = Pass<IblPass>(RenderObjectSlot::ImageBasedLighting);
        if (scene == nullptr || scene->environment == nullptr || ibl == nullptr)
            return bindings;
        const IblEnvironment& env = *scene->environment;
        bindings.shBuffer = env.shBuffer;
        bindings.prefiltered = env.prefilteredView;
        bindings.brdf = ibl->BrdfView();
        bindings.maxPrefilteredLevel = ibl->MaxPrefilteredLevel();
        bindings.version = env.version;
        bindings.prefilteredHandle = env.prefilteredHandle;
        bindings.brdfHandle = ibl->BrdfHandle();
        bindings.shHandle = env.shHandle;
        bindings.present = true;
        return bindings;
    }

    // --- 4.4 reflection probes ---

    void SceneFrameComposer::CaptureProbe()
    {
        // Cleared before the first return, so that a frame without probes leaves DeclareView
        // nothing to sample.
        m_frameHasProbes = false;
        m_probesCaptured = RenderGraphResource();
        m_probesPrefiltered = RenderGraphResource();
        ReflectionProbePass* probes = Pass<ReflectionProbePass>(RenderObjectSlot::ReflectionProbes);
        // 1.
        if (probes == nullptr || probes->ProbeCount() == 0)
            return;
        probes->Prepare(m_encoder);
        m_probesCaptured = probes->ImportCaptured(m_graph);
        m_probesPrefiltered = probes->ImportPrefiltered(m_graph);
        // A pass whose arrays could not be remade even at the old size has nothing to capture
        // into or sample: the frame runs without probes.
        if (!m_probesCaptured.IsValid() || !m_probesPrefiltered.IsValid())
        {
            m_probesCaptured = RenderGraphResource();
            m_probesPrefiltered = RenderGraphResource();
            return;
        }
        // Set once both arrays are imported, even if no probe is captured below: the views can
        // still sample what earlier frames captured.
        m_frameHasProbes = true;
        // 2. One probe a frame, in turn.
        IblPass* ibl = Pass<IblPass>(RenderObjectSlot::ImageBasedLighting);
        core::Span<const ProbeUpdate> updates = probes->UpdateList();
        if (ibl == nullptr || !ibl->Enabled() || updates.IsEmpty())
            return;
        // The cursor runs on across frames and is reduced to the length of the current list. With
        // three probes waiting, the frames take entries 0, 1, 2, 0 and so on, provided the list
        // stays the same.
        const ProbeUpdate& entry = updates[m_probeCursor % updates.Size()];
        // Advanced before the scene is looked up, so a probe whose scene is not in view this frame
        // does not hold up the others.
        ++m_probeCursor;
        const ComposerScene* scene = SceneFor(entry.frame);
        if (scene == nullptr || scene->environment == nullptr)
            return;
        // 3. Inputs shared by the six faces.
        EnvironmentBindings environment = EnvironmentFor(scene);
        ViewShadowRecord shadows;
        // The faces borrow the cascades of the frame's first view, as no cascades are computed for
        // a probe. The atlas handles are set separately below, because there is no record to copy
        // when the frame has no views.
        if (!m_viewRecords.IsEmpty())
            shadows = m_viewRecords[0].shadows;
        shadows.atlasHandle = m_atlasHandle;
        shadows.atlasDeclared = m_atlasDeclared;
        u32 layerBase = probes->LayerBase(entry.probeIndex);
        u32 resolution = probes->Resolution();
        SkyPass* sky = Pass<SkyPass>(RenderObjectSlot::Sky);
        u32 depthFormat = m_recorder.DepthFormat();
        // Taken before the first face is declared, so MarkCaptured can tie the probe to the whole
        // run of passes from here on.
        const u32 firstPass = m_graph.PassCount();
        // 4. The six faces.
        for (u32 f = 0; f < kProbeFaces; ++f)
        {
            ViewConstants constants;
            constants.view = core::Float4x4::LookAt(entry.position, core::Float3::Add(entry.position, kProbeDirections[f]), kProbeUps[f]);
            // A 90-degree angle (half of pi) with an aspect of 1 makes the six faces meet at their
            // edges without gap or overlap.
            constants.projection = core::Float4x4::Perspective(1.5707964f, 1.0f, 0.1f, 1000.0f);
            constants.position = entry.position;
            constants.far = 1000.0f;
            RenderViewDesc desc;
            desc.clearColor = core::Float4(0.392f, 0.584f, 0.929f, 1.0f);
            // The face views are members and not locals, since the pass setup keeps a pointer to
            // them that is used when the graph executes.
            RenderView& face = m_probeViews[f];
            face.Setup(const_cast<ExtractFrame*>(entry.frame), constants, desc, 0, Format(rhi::TextureFormat::RGBA16Float), resolution,
                       resolution);
            // Built without frustum culling, whatever the frame's settings say.
            face.BuildDrawList(m_cullScratch, false);

            RenderGraphTextureDesc depthDesc(depthFormat, resolution, resolution);
            RenderGraphResource depth = m_graph.CreateTexture("probe.depth", depthDesc);
            RenderGraphTextureDesc normalDesc(Format(rhi::TextureFormat::RG16Float), resolution, resolution);
            RenderGraphResource normal = m_graph.CreateTexture("probe.normal", normalDesc);
            RenderGraphTextureDesc velocityDesc(Format(rhi::TextureFormat::RG16Float), resolution, resolution);
            RenderGraphResource velocity = m_graph.CreateTexture("probe.velocity", velocityDesc);
            RenderGraphTextureDesc materialDesc(Format(rhi::TextureFormat::RG8Unorm), resolution, resolution);
            RenderGraphResource material = m_graph.CreateTexture("probe.material", materialDesc);
            RenderGraphTextureDesc albedoDesc(Format(rhi::TextureFormat::RGBA8Unorm), resolution, resolution);
            RenderGraphResource albedo = m_graph.CreateTexture("probe.albedo", albedoDesc);

            core::Float4x4 viewProjection = constants.ViewProjection();
            GeometryPassSetup setup;
            setup.view = &face;
            setup.frameIndex = m_frameIndex;
            setup.viewIndex = kProbeFaceViewIndex + f;
            setup.color = m_probesCaptured;
            // The pass draws into a single layer of the shared array: face 2 of a probe that
            // starts at layer 12 goes to layer 14.
            setup.colorRange = SubresourceRange{0, 1, layerBase + f, 1};
            setup.depth = depth;
            setup.clearColor = true;
            setup.clearDepth = true;
            setup.colorFormat = Format(rhi::TextureFormat::RGBA16Float);
            setup.normal = normal;
            setup.velocity = velocity;
            setup.material = material;
            setup.albedo = albedo;
            setup.viewProjection = viewProjection;
            // Previous and current matrix are the same, so the camera itself adds no motion to the
            // face's velocities.
            setup.previousViewProjection = viewProjection;
            setup.shadows = shadows;
            setup.environment = environment;
            // The faces are lit without reflection probes, so a capture does not depend on the
            // state of other captures.
            setup.probesOn = false;
            DeclareForwardPass(Tools(), setup);

            if (sky != nullptr && scene->environment != nullptr)
            {
                SkyDeclare args;
                args.color = m_probesCaptured;
                args.colorRange = setup.colorRange;
                args.velocity = velocity;
                args.depth = depth;
                FillSkyInputs(args, *scene->environment, entry.frame);
                args.environment = scene->environment;
                args.colorFormat = setup.colorFormat;
                args.depthFormat = depthFormat;
                args.inverseViewProjection = core::Float4x4::Inverse(viewProjection);
                args.previousViewProjection = viewProjection;
                args.cameraPosition = entry.position;
                args.width = args.height = resolution;
                args.frameIndex = m_frameIndex;
                args.viewIndex = kProbeSkyViewIndex + f;
                sky->Declare(m_graph, args);
            }
        }
        // 5. Blit the faces into the prefiltered cube, prefilter its mips, and tell the pass.
        probes->DeclareBlit(m_graph, entry.probeIndex, m_probesCaptured, m_probesPrefiltered);
        if (probes->PrefilterReady())
            probes->DeclarePrefilter(m_graph, entry.probeIndex, m_probesPrefiltered);
        probes->MarkCaptured(entry.probeIndex, m_graph, firstPass);
    }

    // --- the per-view chain ---

    void SceneFrameComposer::DeclareSky(const RenderView& view, u32 viewIndex, RenderGraphResource color, RenderGraphResource velocity,
                                        RenderGraphResource depth, u32 colorFormat, u32 samples, u32 historySlot)
    {
        SkyPass* sky = Pass<SkyPass>(RenderObjectSlot::Sky);
        const ComposerScene* scene = SceneSlot(m_viewRecords[viewIndex].sceneSlot);
        if (sky == nullptr || scene == nullptr)
            return;
        // Without image-based lighting there is no environment cube, and the pass draws nothing:
        // the background keeps the view's clear colour.
        const IblEnvironment none;
        bool orthographic = IsOrthographic(view.Constants().projection);
        SkyDeclare args;
        args.color = color;
        args.velocity = velocity;
        args.depth = depth;
        FillSkyInputs(args, scene->environment != nullptr ? *scene->environment : none, scene->frame);
        args.environment = scene->environment;
        args.colorFormat = colorFormat;
        args.depthFormat = m_recorder.DepthFormat();
        // The second matrix is the one without jitter, and for an orthographic view it is the
        // substitute perspective. An orthographic projection has parallel rays, which would all
        // hit the sky in the same direction.
        args.inverseViewProjection = core::Float4x4::Inverse(m_current.secondViewProjection[historySlot]);
        args.previousViewProjection =
            orthographic ? m_previous.secondViewProjection[historySlot] : m_previous.viewProjection[historySlot];
        if (!orthographic)
        {
            // The jitter goes along separately for a perspective view, because its previous matrix
            // includes the jitter while the inverse above does not. An orthographic view uses the
            // unjittered substitute on both sides and needs neither value.
            args.jitter = m_current.jitter[historySlot];
            args.previousJitter = m_previous.jitter[historySlot];
        }
        args.cameraPosition = view.Constants().position;
        const ViewportRect& v = view.Viewport();
        args.x = ViewportX(v);
        args.y = ViewportY(v);
        args.width = v.width;
        args.height = v.height;
        args.frameIndex = m_frameIndex;
        args.viewIndex = viewIndex;
        args.sampleCount = samples;
        sky->Declare(m_graph, args);
    }

    // Asked twice in a frame, first by PrepareRenderers to count extra draws and later by
    // DeclareDebugDraws to declare the pass. It depends only on settings, passes and the view's
    // description, so both calls get the same answer.
    bool SceneFrameComposer::NeedsDebugDepth(const RenderView& view) const
    {
        if (Pass<DebugDrawRenderer>(RenderObjectSlot::DebugRenderer) == nullptr || view.Width() == 0 || view.Height() == 0 ||
            !DebugDrawRenderer::HasDepthTested(m_settings.globalDebugDraw, view.SceneDebugDraw(), view.ViewDebugDraw()))
            return false;
        // As the view's chain decides its jitter and its sample count.
        const ViewPostSettings& post = view.Desc().post;
        // These conditions mirror those in DeclareView. If the chain changes when it jitters or
        // multisamples, this test has to change with it.
        bool jittered = post.taaEnabled && Pass<TaaPass>(RenderObjectSlot::Taa) != nullptr;
        bool multisampled = Pass<MsaaResolvePass>(RenderObjectSlot::MsaaResolve) != nullptr &&
                            Pass<TonemapPass>(RenderObjectSlot::Tonemap) != nullptr && post.msaaSamples > 1;
        return jittered || multisampled;
    }

    void SceneFrameComposer::DeclareDebugDraws(RenderView& view, u32 viewIndex, RenderGraphResource color, RenderGraphResource depth,
                                               u32 depthFormat)
    {
        DebugDrawRenderer* debug = Pass<DebugDrawRenderer>(RenderObjectSlot::DebugRenderer);
        if (debug == nullptr ||
            (view.SceneDebugDraw() == nullptr && m_settings.globalDebugDraw == nullptr && view.ViewDebugDraw() == nullptr))
            return;
        // The lines go over the finished image, which temporal anti-aliasing holds still: they are
        // drawn with the view-projection before the jitter, and so they stay put.
        const ViewRecord& record = m_viewRecords[viewIndex];
        const core::Float4x4& viewProjection = record.plainViewProjection;
        const ViewportRect& v = view.Viewport();
        // The target's format; an internal-resolution view's own colour has the same.
        u32 format = view.OutputFormat();
        // Their depth test needs a depth drawn with that same projection, one sample a pixel. The
        // scene's own depth is not that when the view is jittered (it is off by up to half a pixel)
        // or multisampled (resolved to the sample nearest the camera, it stands in front of the
        // surface at the pixel's centre): a line lying on a surface then sinks into it. Such a view
        // draws its opaque runs once more into "debug.depth" for the depth-tested debug geometry
        // (the graph drops the pass when no debug geometry is drawn after all).
        if (NeedsDebugDepth(view))
        {
            RenderGraphTextureDesc desc(depthFormat, view.Width(), view.Height());
            // Replaces the depth handed in by the caller, so the geometry pass below tests against
            // the new texture while the scene's depth is left alone.
            depth = m_graph.CreateTexture("debug.depth", desc);
            DepthPrepassSetup setup{depth, &view};
            setup.viewIndex = viewIndex;
            setup.context = this;
            setup.keep = false;
            // The callback draws the opaque items with the matrix saved before the jitter. View
            // and composer are held by address until the graph executes.
            setup.draw = [](rhi::RenderPassEncoder& pass, const DepthPrepassSetup& s) {
                if (s.view != nullptr)
                    static_cast<SceneFrameComposer*>(s.context)->DrawDebugDepth(pass, *s.view, s.viewIndex);
            };
            AddDepthPrepass(m_graph, "debug.depth", setup);
        }
        debug->DeclareGeometryPass(m_graph, color, depth, viewProjection, m_settings.globalDebugDraw, view.SceneDebugDraw(),
                                   view.ViewDebugDraw(), format, depthFormat, ViewportX(v), ViewportY(v), v.width, v.height, m_frameIndex,
                                   viewIndex);
        debug->DeclareScreenPass(m_graph, color, viewProjection, m_settings.globalDebugDraw, view.SceneDebugDraw(), view.ViewDebugDraw(),
                                 format, ViewportX(v), ViewportY(v), v.width, v.height, m_frameIndex, viewIndex);
    }

    // Declares a view's whole chain of passes. A chain of handles links them: most effects take
    // the current colour and return the one the next step continues from. The record's plain
    // matrix and sample count are set here and read again by the draw callbacks during execution.
    void SceneFrameComposer::DeclareView(RenderView& view, u32 viewIndex)
    {
        rhi::TextureView* target = m_viewTargets[viewIndex];
        if (target == nullptr)
            return;
        ViewRecord& record = m_viewRecords[viewIndex];
        // Resources from this index on belong to this view; the search for a named debug texture
        // starts with them.
        u32 firstResource = static_cast<u32>(m_graph.Resources().Size());
        const ViewPostSettings& post = view.Desc().post;
        TonemapPass* tonemap = Pass<TonemapPass>(RenderObjectSlot::Tonemap);
        MsaaResolvePass* resolve = Pass<MsaaResolvePass>(RenderObjectSlot::MsaaResolve);
        TaaPass* taa = Pass<TaaPass>(RenderObjectSlot::Taa);
        SsrPass* ssr = Pass<SsrPass>(RenderObjectSlot::Ssr);
        SsgiPass* ssgi = Pass<SsgiPass>(RenderObjectSlot::Ssgi);
        ExposurePass* exposure = Pass<ExposurePass>(RenderObjectSlot::AutoExposure);
        ComposerScene* scene = SceneSlot(record.sceneSlot);
        const ExtractFrame* frame = view.SceneFrame();
        u32 targetFormat = view.OutputFormat();

        // 1. The target, imported once per frame; its first view clears it.
        bool firstUse = true;
        RenderGraphResource output;
        // Several views can share a target, as with a split screen. The later ones reuse the
        // imported handle and do not clear it, or they would wipe out the views before them.
        for (ImportedTarget& imported : m_targets)
            if (imported.view == target)
            {
                output = imported.handle;
                firstUse = false;
            }
        if (firstUse)
        {
            const TargetTextureState& state = view.Desc().output;
            rhi::Texture* texture = state.texture != nullptr ? state.texture : target->texture;
            output = m_graph.ImportTexture("forward.color", texture, target, std::optional<u32>(state.stateAfter),
                                           std::optional<u32>(state.stateBefore));
            // 18. Remembered for the screen debug draws after the views.
            m_targets.PushBack(ImportedTarget{target, output, targetFormat, view.OutputWidth(), view.OutputHeight()});
        }
        u32 width = view.Width(), height = view.Height();
        const ViewportRect& viewport = view.Viewport();
        u32 vx = ViewportX(viewport), vy = ViewportY(viewport);

        // 2. Internal resolution: the scene is drawn at the render size and scaled onto the target.
        RenderGraphResource color = output;
        bool colorFirstUse = firstUse;
        // An internal resolution depends on the tone map pass, because its copy mode does the
        // scaling at the end. Without that pass the scene is drawn straight into the target.
        bool internal = view.IsOffscreen() && tonemap != nullptr && width > 0 && height > 0;
        if (internal)
        {
            RenderGraphTextureDesc desc(targetFormat, width, height);
            color = m_graph.CreateTexture("view.scene", desc);
            colorFirstUse = true;
        }

        // 3. History.
        bool fresh = false;
        u32 slot = AcquireHistorySlot(view.Desc().historyId, viewIndex, fresh);
        record.historySlot = slot;
        // A fresh slot may still hold another view's history. The passes drop it here, before they
        // are declared, so that no foreign image is blended into this one.
        if (fresh)
        {
            if (taa != nullptr)
                taa->InvalidateHistory(slot);
            if (ssr != nullptr)
                ssr->InvalidateHistory(slot);
            if (ssgi != nullptr)
                ssgi->InvalidateHistory(slot);
            if (exposure != nullptr)
                exposure->InvalidateHistory(slot);
        }

        // 4. The light grid.
        LightGridBindings lightGrid;
        if (ClusteredLights* clustered = Pass<ClusteredLights>(RenderObjectSlot::ClusteredLights))
            lightGrid = clustered->Declare(m_graph, view, m_frameIndex, viewIndex);

        // 5. Shadow, environment and probe inputs.
        ViewShadowRecord shadows = record.shadows;
        EnvironmentBindings environment = EnvironmentFor(scene);
        u32 firstProbe = 0, probeCount = 0;
        ReflectionProbePass* probes = Pass<ReflectionProbePass>(RenderObjectSlot::ReflectionProbes);
        if (m_frameHasProbes && probes != nullptr)
            probes->ProbeRange(frame, firstProbe, probeCount);

        // 6. Samples.
        u32 samples = resolve != nullptr && tonemap != nullptr && post.msaaSamples > 1 ? post.msaaSamples : 1;
        // Stored for DrawDepthPrepass, which runs during execution and needs the same count the
        // depth texture was made with.
        record.samples = samples;

        // 7. The depth and the G-buffer at the render size.
        u32 depthFormat = m_recorder.DepthFormat();
        RenderGraphResource depth, normal, velocity, material, albedo;
        if (width > 0 && height > 0)
        {
            const struct
            {
                const char* name;
                u32 format;
                RenderGraphResource* handle;
            } textures[5] = {{"forward.depth", depthFormat, &depth},
                             {"forward.normal", Format(rhi::TextureFormat::RG16Float), &normal},
                             {"forward.velocity", Format(rhi::TextureFormat::RG16Float), &velocity},
                             {"forward.material", Format(rhi::TextureFormat::RG8Unorm), &material},
                             {"forward.albedo", Format(rhi::TextureFormat::RGBA8Unorm), &albedo}};
            for (const auto& t : textures)
            {
                RenderGraphTextureDesc desc(t.format, width, height);
                // Attachments of one pass must agree in their sample count, so depth and G-buffer
                // share one value, and the HDR colour below takes it too.
                desc.sampleCount = samples;
                *t.handle = m_graph.CreateTexture(t.name, desc);
            }
        }

        // 8. Picking.
        PickPass* picking = Pass<PickPass>(RenderObjectSlot::Picking);
        // Declared before the jitter is applied, so the constants passed in carry none and a pick
        // does not shift from frame to frame.
        if (picking != nullptr && picking->HasActiveRequest(view.Desc().viewKey))
            picking->Declare(m_graph, view.Desc().viewKey, view.Constants(), viewport.width, viewport.height, depthFormat, m_frameIndex,
                             &SceneFrameComposer::DrawPickIds, this, &view);

        // 9. Temporal jitter, in clip units, from the Halton (2, 3) sequence.
        core::Float4x4 unjittered = view.Constants().ViewProjection();
        // Kept from before the jitter for the debug lines and the depth they are tested against.
        record.plainViewProjection = unjittered;
        core::Float2 jitter;
        bool orthographic = IsOrthographic(view.Constants().projection);
        if (post.taaEnabled && taa != nullptr)
        {
            // The index runs from 0 to 7 and is raised by one because the sequence gives 0 for n =
            // 0. For n = 1 the values are 1/2 and 1/3: at 1920 by 1080 that is 0 in x and (1/3 -
            // 1/2) * 2 / 1080, about -0.00031, in y. One pixel is 2 / size in clip units, so the
            // offset stays within half a pixel.
            u32 n = static_cast<u32>(m_jitterIndex) + 1;
            jitter = core::Float2((Halton(n, 2) - 0.5f) * 2.0f / static_cast<f32>(width > 0 ? width : 1),
                                  (Halton(n, 3) - 0.5f) * 2.0f / static_cast<f32>(height > 0 ? height : 1));
            // Changes the view's own projection, so constants read after this line include the
            // jitter. The matrix without it was saved above for that reason.
            view.Jitter(jitter.x, jitter.y);
            m_jitterUsed = true;
        }

        // 10. This frame's matrices. An orthographic view has no depth-correct reprojection of its
        // own, so the sky and the velocities get a 60-degree perspective of the same camera.
        const core::Float4x4& projection = view.Constants().projection;
        f32 viewFar = ProjectionFar(projection);
        f32 viewNear = ProjectionNear(projection);
        core::Float4x4 second = unjittered;
        if (orthographic)
        {
            // The ratio of the two scales is the aspect: 0.2 over 0.1 gives 2, a view twice as
            // wide as high. Far is raised to at least 1, which keeps near below it.
            f32 aspect = projection(0, 0) != 0.0f ? projection(1, 1) / projection(0, 0) : 1.0f;
            f32 far = viewFar > 1.0f ? viewFar : 1.0f;
            f32 near = 0.5f * far < 0.1f ? 0.5f * far : 0.1f;
            second = core::Float4x4::Mul(view.Constants().view, core::Float4x4::Perspective(core::kPi / 3.0f, aspect, near, far));
        }
        m_current.viewProjection[slot] = view.Constants().ViewProjection();
        m_current.secondViewProjection[slot] = second;
        m_current.jitter[slot] = jitter;
        if (fresh)
        {
            // With no earlier frame to refer to, the view counts as having stood still. Otherwise
            // its velocities would span the jump from whatever view used the slot before.
            m_previous.viewProjection[slot] = m_current.viewProjection[slot];
            m_previous.secondViewProjection[slot] = second;
            m_previous.jitter[slot] = jitter;
        }

        // A view with no pixels draws nothing more.
        if (width == 0 || height == 0)
            return;

        // 11. The depth prepass.
        DepthPrepassSetup prepass{depth, &view};
        prepass.viewIndex = viewIndex;
        prepass.context = this;
        // Runs during execution and goes back to the composer for times, renderers and the sample
        // count. The view is a pointer into m_views, which stays filled until the next BeginFrame.
        prepass.draw = [](rhi::RenderPassEncoder& pass, const DepthPrepassSetup& s) {
            if (s.view != nullptr)
                static_cast<SceneFrameComposer*>(s.context)->DrawDepthPrepass(pass, *s.view, s.viewIndex);
        };
        AddDepthPrepass(m_graph, "depth.prepass", prepass);

        // One setup serves the view's geometry passes. The forward pass uses it directly, and
        // later passes copy it and replace colour, depth and format.
        GeometryPassSetup geometry;
        geometry.view = &view;
        geometry.frameIndex = m_frameIndex;
        geometry.viewIndex = viewIndex;
        geometry.depth = depth;
        geometry.normal = normal;
        geometry.velocity = velocity;
        geometry.material = material;
        geometry.albedo = albedo;
        // Both matrices include the jitter of their own frame. The two jitter values travel with
        // them, so that it can be taken out of the velocities again.
        geometry.viewProjection = m_current.viewProjection[slot];
        geometry.previousViewProjection = m_previous.viewProjection[slot];
        geometry.jitter = jitter;
        geometry.previousJitter = m_previous.jitter[slot];
        geometry.lightGrid = lightGrid;
        geometry.shadows = shadows;
        geometry.environment = environment;
        geometry.probesOn = m_frameHasProbes;
        geometry.probeAtlas = m_frameHasProbes ? m_probesPrefiltered : RenderGraphResource();
        geometry.firstProbe = firstProbe;
        geometry.probeCount = probeCount;
        geometry.sampleCount = samples;
        GeometryPassTools tools = Tools();

        RenderGraphResource resolvedHdr;
        RenderGraphResource sceneDepth = depth;
        if (tonemap != nullptr)
        {
            // 12. The HDR path.
            u32 hdrFormat = tonemap->HdrFormat();
            RenderGraphTextureDesc hdrDesc(hdrFormat, width, height);
            hdrDesc.sampleCount = samples;
            RenderGraphResource hdr = m_graph.CreateTexture("forward.hdr", hdrDesc);
            geometry.color = hdr;
            geometry.clearColor = true;
            geometry.colorFormat = hdrFormat;
            DeclareForwardPass(tools, geometry);
            DeclareSky(view, viewIndex, hdr, velocity, depth, hdrFormat, samples, slot);

            RenderGraphResource current = hdr;
            ResolvedGBuffer gbuffer{depth, normal, velocity, material, albedo};
            // More than one sample is chosen only when the resolve pass exists, so the pointer
            // needs no check here. From this point on the effects work on one-sample textures.
            if (samples >= 2)
            {
                RenderGraphTextureDesc resolvedDesc(hdrFormat, width, height);
                RenderGraphResource resolved = m_graph.CreateTexture("forward.hdr.resolved", resolvedDesc);
                AddResolvePass(m_graph, "msaa.colorResolve", ResolvePassSetup{hdr, resolved});
                gbuffer = resolve->Declare(m_graph, gbuffer, depthFormat, width, height);
                current = resolved;
            }
            // Remembered for the debug blit of the scene colour. Effects below that return a new
            // texture do not change this handle.
            resolvedHdr = current;
            sceneDepth = gbuffer.depth;

            // Decals.
            DecalPass* decals = Pass<DecalPass>(RenderObjectSlot::Decals);
            // Decals draw into the current colour and read the scene's depth, so they come before
            // the effects that reuse that colour.
            if (decals != nullptr && frame != nullptr)
                decals->Declare(m_graph, current, gbuffer.depth, lightGrid, view.Constants(), width, height, frame);
            core::Float4x4 inverseProjection = core::Float4x4::Inverse(projection);
            // SSGI.
            if (ssgi != nullptr && post.ssgiEnabled)
            {
                SsgiDeclare args;
                args.color = current;
                args.depth = gbuffer.depth;
                args.normal = gbuffer.normal;
                args.velocity = gbuffer.velocity;
                args.albedo = gbuffer.albedo;
                // The harmonics are passed on only if the environment is complete. Otherwise the
                // effect is left with the ambient colour and the intensity set below.
                if (environment.present && environment.shBuffer != nullptr && environment.prefiltered != nullptr &&
                    environment.brdf != nullptr)
                {
                    args.environment.shBuffer = environment.shBuffer;
                    args.environment.shHandle = environment.shHandle;
                    args.environment.version = environment.version;
                }
                args.environment.diffuseIntensity = frame != nullptr ? frame->Sky().iblDiffuseIntensity : 1.0f;
                args.environment.ambientColor = frame != nullptr ? frame->Ambient() : core::Float3();
                args.environment.inverseView = core::Float4x4::Inverse(view.Constants().view);
                args.width = width;
                args.height = height;
                args.x = vx;
                args.y = vy;
                args.viewportWidth = viewport.width;
                args.viewportHeight = viewport.height;
                args.inverseProjection = inverseProjection;
                args.projection = projection;
                args.parameters.values[0] = post.ssgiIntensity;
                args.parameters.steps = post.fixedValue12 != 0 ? post.fixedValue12 : 1;
                u32 tier = post.ssgiTierValue != 0 ? post.ssgiTierValue : 1;
                // The tier is held between 1 and 4; an unset value of 0 has already become 1.
                args.parameters.tier = static_cast<i32>(tier < 1 ? 1 : (tier > 4 ? 4 : tier));
                args.historySlot = slot;
                args.frameCounter = m_frameCounter;
                current = ssgi->Declare(m_graph, args);
            }
            // SSR.
            if (ssr != nullptr && post.ssrEnabled)
            {
                SsrDeclare args;
                args.color = current;
                args.depth = gbuffer.depth;
                args.normal = gbuffer.normal;
                args.material = gbuffer.material;
                args.velocity = gbuffer.velocity;
                args.width = width;
                args.height = height;
                args.x = vx;
                args.y = vy;
                args.viewportWidth = viewport.width;
                args.viewportHeight = viewport.height;
                args.inverseProjection = inverseProjection;
                args.projection = projection;
                args.settings = m_ssrSettings;
                // The intensity belongs to the view, while the other settings hold for the whole
                // frame.
                args.settings.intensity = post.ssrIntensity;
                i32 tierSteps = post.ssrTierValue != 0 ? post.ssrTierValue : 1;
                // The view's tier can lower the frame's step limit but not raise it: a tier of 32
                // turns 64 into 32 and leaves 16 alone.
                if (tierSteps < args.settings.stepLimit)
                    args.settings.stepLimit = tierSteps;
                args.historySlot = slot;
                args.frameNumber = static_cast<i32>(m_frameIndex);
                current = ssr->Declare(m_graph, args);
            }
            // AO.
            RenderGraphResource aoDebug;
            AoPass* ao = Pass<AoPass>(RenderObjectSlot::Ao);
            // The debug display needs the occlusion even for views that have it switched off. Such
            // a view then runs with mode 1.
            if (ao != nullptr && (post.aoMode != 0 || m_settings.aoDebugMode != 0))
            {
                AoDeclare args;
                args.depth = gbuffer.depth;
                args.normal = gbuffer.normal;
                args.width = width;
                args.height = height;
                args.inverseProjection = inverseProjection;
                args.projection = projection;
                args.radius = post.aoRadius;
                args.intensity = post.aoIntensity;
                args.frameIndex = m_frameIndex;
                args.mode = post.aoMode != 0 ? post.aoMode : 1;
                args.tiers[0] = post.aoTierValueA;
                args.tiers[1] = post.aoTierValueB;
                args.tiers[2] = post.aoTierValueC;
                args.debugMode = m_settings.aoDebugMode;
                RenderGraphResource aoTexture = ao->Declare(m_graph, args);
                // While the debug display is on, the occlusion is not multiplied into the colour;
                // its texture goes to the tone map pass, which shows it instead.
                if (post.aoMode != 0 && m_settings.aoDebugMode == 0 && aoTexture.IsValid())
                    current = ao->DeclareApply(m_graph, current, aoTexture, width, height, post.aoStrength);
                else if (m_settings.aoDebugMode != 0 && aoTexture.IsValid())
                    aoDebug = aoTexture;
            }
            // TAA.
            if (post.taaEnabled && taa != nullptr)
            {
                // Runs after occlusion and reflections, so their noise is smoothed as well, and
                // before the transparent pass, so transparent surfaces are not part of the
                // accumulated image.
                TaaDeclare args;
                args.color = current;
                args.velocity = gbuffer.velocity;
                args.depth = gbuffer.depth;
                args.historySlot = slot;
                args.width = width;
                args.height = height;
                args.blendFactor = post.taaBlendFactor;
                args.varianceGamma = post.taaVarianceGamma;
                args.extra = m_settings.taaExtra;
                args.nearPlane = viewNear;
                args.farPlane = viewFar;
                args.orthographic = orthographic;
                current = taa->Declare(m_graph, args);
            }
            // Transparent.
            GeometryPassSetup transparent = geometry;
            // Drawn onto the image the effects have produced, and tested against the one-sample
            // depth.
            transparent.color = current;
            transparent.depth = gbuffer.depth;
            transparent.colorFormat = hdrFormat;
            DeclareTransparentPass(tools, transparent);
            // Bloom.
            RenderGraphResource bloom;
            BloomPass* bloomPass = Pass<BloomPass>(RenderObjectSlot::Bloom);
            // An intensity of 0 would add nothing, so the passes are not declared and the tone map
            // gets a substitute input.
            if (bloomPass != nullptr && post.bloomEnabled && post.bloomIntensity > 0.0f)
                bloom = bloomPass->Declare(m_graph, current, width, height, post.bloomThreshold, post.bloomKnee, post.bloomTierValue);
            // "post.ldr": FXAA without TAA draws the tone map into its own target first.
            FxaaPass* fxaa = Pass<FxaaPass>(RenderObjectSlot::Fxaa);
            // FXAA is skipped for a view with temporal anti-aliasing, which has smoothed the edges
            // already.
            bool useFxaa = fxaa != nullptr && post.fxaaEnabled && !post.taaEnabled;
            RenderGraphResource tonemapOutput = color;
            if (useFxaa)
            {
                RenderGraphTextureDesc desc(targetFormat, width, height);
                tonemapOutput = m_graph.CreateTexture("post.ldr", desc);
            }
            // Auto exposure.
            ExposureBlock exposureBlock;
            if (post.autoExposure && exposure != nullptr)
            {
                ExposureDeclare args;
                args.color = current;
                args.historySlot = slot;
                args.frameIndex = m_frameIndex;
                // The viewport as fractions of the texture, so only the view's own part is
                // measured. A 960 by 540 viewport at x = 960 in a 1920 by 1080 texture gives a
                // scale of (0.5, 0.5) and an offset of (0.5, 0).
                args.viewportScale = core::Float2(static_cast<f32>(viewport.width) / static_cast<f32>(width),
                                                  static_cast<f32>(viewport.height) / static_cast<f32>(height));
                args.viewportOffset = core::Float2(static_cast<f32>(vx) / static_cast<f32>(width), static_cast<f32>(vy) / static_cast<f32>(height));
                args.timeStep = m_frameTime;
                args.speed = post.autoExposureSpeed;
                args.sceneId = frame != nullptr ? frame->SceneId() : 0;
                RenderGraphResource texture = exposure->Declare(m_graph, args);
                // The block is filled only if the pass produced a texture; otherwise
                // texturePresent stays at its default.
                if (texture.IsValid())
                {
                    exposureBlock.texturePresent = true;
                    exposureBlock.texture = texture;
                    exposureBlock.key = post.autoExposureKey;
                    exposureBlock.minimum = post.autoExposureMin;
                    exposureBlock.maximum = post.autoExposureMax;
                }
            }
            // The tone map.
            TonemapDeclare args;
            args.color = current;
            // An absent input is replaced by the scene colour so that there is a texture to bind.
            // The bloom intensity of 0 and the aoDebug flag below keep the substitutes from
            // showing.
            args.bloom = bloom.IsValid() ? bloom : current;
            args.aoDebugInput = aoDebug.IsValid() ? aoDebug : current;
            args.output = tonemapOutput;
            // A target of the view's own has no earlier contents worth keeping. The shared target
            // is cleared by its first view only.
            args.clear = useFxaa || internal || colorFirstUse;
            args.desc = &view.Desc();
            args.clearColor = view.Desc().clearColor;
            args.targetFormat = targetFormat;
            args.x = vx;
            args.y = vy;
            args.width = viewport.width;
            args.height = viewport.height;
            args.frameIndex = m_frameIndex;
            args.viewIndex = viewIndex;
            // The view's own exposure: 2^EV of its scene's post-processing, or the renderer's override.
            args.exposure = post.exposure;
            args.bloomIntensity = bloom.IsValid() ? post.bloomIntensity : 0.0f;
            args.viewportScale = core::Float2(static_cast<f32>(viewport.width) / static_cast<f32>(width),
                                              static_cast<f32>(viewport.height) / static_cast<f32>(height));
            args.viewportOffset = core::Float2(static_cast<f32>(vx) / static_cast<f32>(width), static_cast<f32>(vy) / static_cast<f32>(height));
            args.aoDebug = aoDebug.IsValid();
            args.agx = post.agxTonemap;
            args.noTaa = !post.taaEnabled;
            args.exposureBlock = exposureBlock;
            args.grading = GradingBlock{post.gradingLutView, post.gradingLutId, post.gradingLutSize, post.gradingIntensity};
            tonemap->Declare(m_graph, args);
            colorFirstUse = false;
            // World UI over the tone-mapped image.
            GeometryPassSetup worldUi = geometry;
            // Drawn after the tone map, so interface colours are not changed by exposure or
            // grading, yet still hidden by the scene through its depth. It comes before FXAA and
            // is smoothed along with the image.
            worldUi.color = tonemapOutput;
            worldUi.depth = gbuffer.depth;
            worldUi.colorFormat = targetFormat;
            DeclareWorldUiPass(tools, worldUi);
            if (useFxaa)
            {
                FxaaDeclare fx;
                fx.input = tonemapOutput;
                fx.output = color;
                // Here FXAA is the pass that writes the target first, so the clear that the tone
                // map gave to its intermediate texture has to be decided anew.
                fx.clear = internal || firstUse;
                fx.desc = &view.Desc();
                fx.format = targetFormat;
                fx.x = vx;
                fx.y = vy;
                fx.width = viewport.width;
                fx.height = viewport.height;
                fx.frameIndex = m_frameIndex;
                fx.viewIndex = viewIndex;
                fx.texelSize = core::Float2(1.0f / static_cast<f32>(width), 1.0f / static_cast<f32>(height));
                fx.viewportScale = args.viewportScale;
                fx.viewportOffset = args.viewportOffset;
                fx.subpixel = post.fxaaSubpixel;
                fxaa->Declare(m_graph, fx);
            }
        }
        else
        {
            // 13. The LDR path: everything straight into the target.
            geometry.color = color;
            // A second view on the same target must not clear away the first one's image.
            geometry.clearColor = colorFirstUse;
            geometry.colorFormat = targetFormat;
            DeclareForwardPass(tools, geometry);
            // The sample count is 1 by definition here, as multisampling needs the tone map pass.
            DeclareSky(view, viewIndex, color, velocity, depth, targetFormat, 1, slot);
            DeclareTransparentPass(tools, geometry);
            DeclareWorldUiPass(tools, geometry);
        }

        // 14. and 15. Debug blits of the scene colour or of a named texture.
        DebugBlitPass* blit = Pass<DebugBlitPass>(RenderObjectSlot::DebugBlit);
        const ViewNameAndLens& lens = view.Desc().nameAndLens;
        if (blit != nullptr)
        {
            DebugBlitDeclare args;
            args.target = color;
            args.format = targetFormat;
            args.x = vx;
            args.y = vy;
            args.width = viewport.width;
            args.height = viewport.height;
            args.frameIndex = m_frameIndex;
            args.viewIndex = viewIndex;
            // An empty name with a value set shows the scene colour. This works only after the HDR
            // path, since the other path leaves the handle invalid.
            if (lens.name.IsEmpty() && lens.valueA != 0 && resolvedHdr.IsValid())
            {
                args.source = resolvedHdr;
                args.sourceWidth = static_cast<f32>(width);
                args.sourceHeight = static_cast<f32>(height);
                blit->Declare(m_graph, args);
            }
            else if (!lens.name.IsEmpty())
            {
                // This view's textures first, then those declared before it.
                core::Span<RenderGraphResourceRecord* const> resources = m_graph.Resources();
                u32 found = ~0u;
                // Views use the same texture names, so a view looks among its own first. With 55
                // resources and the view's first at 40, it searches 40 to 54 and then 0 to 39.
                for (u32 pass = 0; pass < 2 && found == ~0u; ++pass)
                {
                    u32 begin = pass == 0 ? firstResource : 0;
                    u32 end = pass == 0 ? static_cast<u32>(resources.Size()) : firstResource;
                    for (u32 i = begin; i < end && found == ~0u; ++i)
                    {
                        const RenderGraphResourceRecord* r = resources[i];
                        if (r != nullptr && r->kind == RenderGraphResourceKind::Texture && r->origin == RenderGraphResourceOrigin::Transient &&
                            r->desc.width != 0 && r->desc.height != 0 && r->name == lens.name)
                            found = i;
                    }
                }
                // A multisampled texture is not shown: the blit is declared only for one sample a
                // pixel.
                if (found != ~0u && resources[found]->desc.sampleCount < 2)
                {
                    const RenderGraphResourceRecord* r = resources[found];
                    // The version is the one current at this moment, so the blit shows the texture
                    // as the passes declared so far have left it.
                    args.source = RenderGraphResource{found, r->version};
                    args.sourceWidth = static_cast<f32>(r->desc.width);
                    args.sourceHeight = static_cast<f32>(r->desc.height);
                    args.isDepth = IsDepthFormat(r->desc.format);
                    args.nameAndLens = &lens;
                    blit->Declare(m_graph, args);
                }
            }
        }

        // 16. World-space overlays of the main view, over the target with their own depth.
        if (!m_settings.scenePassHooks.IsEmpty() && view.Desc().isMainView)
        {
            ProbeOverlayFormat();
            RenderGraphResource overlayDepth;
            if (m_overlayFormat != 0)
            {
                RenderGraphTextureDesc desc(m_overlayFormat, width, height);
                overlayDepth = m_graph.CreateTexture("scene.overlay.ds", desc);
            }
            // The callback cannot capture, and a local would be gone by the time the graph
            // executes, so the data gets its own block. FreeOverlayDraws releases it after
            // execution. If the allocation fails, the pass is declared without a callback.
            OverlayDraw* draw = static_cast<OverlayDraw*>(m_allocator->Allocate(sizeof(OverlayDraw), alignof(OverlayDraw)));
            SceneOverlayPassSetup setup{color, overlayDepth};
            if (draw != nullptr)
            {
                new (draw) OverlayDraw{m_settings.scenePassHooks, SceneViewInfo{view.Scene(), view.Constants(), viewport, width, height,
                                                                                targetFormat, m_overlayFormat, m_frameIndex}};
                m_overlayDraws.PushBack(draw);
                setup.context = draw;
                setup.draw = [](rhi::RenderPassEncoder& pass, const SceneOverlayPassSetup& s) {
                    const OverlayDraw* d = static_cast<const OverlayDraw*>(s.context);
                    for (ScenePassHook* hook : d->hooks)
                        if (hook != nullptr)
                            hook->Draw(&pass, d->info);
                };
            }
            AddSceneOverlayPass(m_graph, "scene.overlay", setup);
        }

        // 17. Debug geometry and screen text, over the one-sample depth (the resolved one with MSAA).
        DeclareDebugDraws(view, viewIndex, color, sceneDepth, depthFormat);

        // 19. An internal-resolution view is scaled onto the target.
        if (internal)
        {
            TonemapDeclare args;
            args.color = color;
            args.bloom = color;
            args.aoDebugInput = color;
            args.output = output;
            // The output was not touched by this view before now, so its first view clears it
            // here, at the end of the chain and not at the start.
            args.clear = firstUse;
            args.desc = nullptr;
            args.clearColor = core::Float4(0.0f, 0.0f, 0.0f, 1.0f);
            args.targetFormat = targetFormat;
            const ViewportRect& out = view.OutputViewport();
            args.x = ViewportX(out);
            args.y = ViewportY(out);
            args.width = out.width;
            args.height = out.height;
            args.frameIndex = m_frameIndex;
            args.viewIndex = viewIndex;
            args.exposure = 1.0f;
            args.bloomIntensity = 0.0f;
            const RenderTargetLayout& layout = view.Desc().target;
            // The zw part of the rectangle scales and the xy part offsets the coordinates that are
            // read, which selects the part of the scene image that is shown.
            args.viewportScale = core::Float2(layout.rect.z, layout.rect.w);
            args.viewportOffset = core::Float2(layout.rect.x, layout.rect.y);
            args.aoDebug = false;
            args.agx = false;
            args.noTaa = false;
            args.copyMode = true;
            args.rotation = layout.rotation;
            tonemap->Declare(m_graph, args);
        }
    }

    // Uses the view's constants as they are during execution, jitter included, so the depth
    // matches what the forward pass draws with the same projection. The sample count comes from
    // the record DeclareView filled in.
    void SceneFrameComposer::DrawDepthPrepass(rhi::RenderPassEncoder& pass, const RenderView& view, u32 viewIndex)
    {
        u32 samples = viewIndex < m_viewRecords.Size() ? m_viewRecords[viewIndex].samples : 1;
        DrawDepthRuns(pass, view, viewIndex, view.Constants().ViewProjection(), samples, m_settings.prepass);
    }

    void SceneFrameComposer::DrawDebugDepth(rhi::RenderPassEncoder& pass, const RenderView& view, u32 viewIndex)
    {
        // The matrix lives in the view's record, so without a record there is nothing to draw
        // with. One sample and the matrix without jitter are what set this depth apart from the
        // prepass.
        if (viewIndex >= m_viewRecords.Size())
            return;
        // Not the prepass the forward pass builds on: the renderers keep nothing of it for later passes.
        DrawDepthRuns(pass, view, viewIndex, m_viewRecords[viewIndex].plainViewProjection, 1, false);
    }

    void SceneFrameComposer::DrawDepthRuns(rhi::RenderPassEncoder& pass, const RenderView& view, u32 viewIndex,
                                           const core::Float4x4& viewProjection, u32 samples, bool prepass)
    {
        // Shared by the prepass and the debug depth: collects the view's opaque items, lets the
        // renderers turn them into packets, and replays those into the pass. Both scratch arrays
        // are cleared first, as they may hold the items of another pass.
        SceneDrawContext context = SceneDrawContext::ForView(&view, m_time, m_previousTime);
        context.viewProjection = viewProjection;
        context.depthFormat = m_recorder.DepthFormat();
        context.passFlag = 1;
        context.sampleCount = samples;
        context.frameIndex = m_frameIndex;
        context.viewIndex = viewIndex;
        context.prepass = prepass ? 1 : 0;
        m_depthPackets.Clear();
        m_itemScratch.Clear();
        // The draw list's order is kept. Items of other phases are left out, since they must not
        // hide what lies behind them.
        for (const RenderView::DrawEntry& entry : view.DrawList())
            if (entry.item != nullptr && entry.item->phase == kPhaseOpaque)
                m_itemScratch.PushBack(entry.item);
        DrawRuns(m_itemScratch.AsSpan(), Renderers(), context, RunSlot::DrawDepth, true, m_depthPackets);
        ReplayDrawPackets(pass, m_depthPackets.AsSpan());
    }

    void SceneFrameComposer::DrawPickIds(SceneFrameComposer* composer, rhi::RenderPassEncoder& pass, const core::Float4x4& viewProjection,
                                         const RenderView* view)
    {
        if (composer == nullptr || view == nullptr)
            return;
        // The pick pass knows only the view's address, so the index is looked up again in this
        // frame's views.
        u32 viewIndex = 0;
        for (u64 i = 0; i < composer->m_views.Count(); ++i)
            if (composer->m_views.At(i) == view)
            {
                viewIndex = static_cast<u32>(i);
                break;
            }
        SceneDrawContext context = SceneDrawContext::ForView(view, composer->m_time, composer->m_previousTime);
        context.viewProjection = viewProjection;
        // The target holds two 32-bit integers a pixel, so identifiers are stored exactly and
        // without blending or filtering. One sample keeps them from being averaged at edges.
        context.colorFormat = Format(rhi::TextureFormat::RG32Uint);
        context.depthFormat = composer->m_recorder.DepthFormat();
        context.sampleCount = 1;
        context.passFlag = 0;
        context.frameIndex = composer->m_frameIndex;
        context.viewIndex = viewIndex;
        composer->m_pickPackets.Clear();
        GatherViewItems(*view, 0xFF, composer->m_itemScratch);
        DrawRuns(composer->m_itemScratch.AsSpan(), composer->Renderers(), context, RunSlot::DrawPick, true, composer->m_pickPackets);
        ReplayDrawPackets(pass, composer->m_pickPackets.AsSpan());
    }

    void SceneFrameComposer::Compose()
    {
        // Without an open frame there is nothing to record into. As the encoder is cleared at the
        // end, a second call before the next BeginFrame returns here too.
        if (m_encoder == nullptr)
            return;
        m_targets.Clear();
        // 1. and 2.
        AssignSceneSlots();
        // Needs the scene slots, and its results are read by PrepareRenderers, so these three
        // steps cannot change places.
        GatherShadows();
        // 3.
        PrepareRenderers();
        // 4.
        {
            core::ProfileScope scope("Compose.Declare");
            if (m_views.Count() > 0)
            {
                RenderView* first = m_views.At(0);
                m_graph.SetReferenceSize(first->Width(), first->Height());
            }
            IblPass* ibl = Pass<IblPass>(RenderObjectSlot::ImageBasedLighting);
            // Last frame's records hold last frame's graph handles: a frame without the pass
            // (or whose pass turned off) has no environment.
            for (u32 s = 0; s < m_usedScenes; ++s)
                m_scenes[s]->environment = nullptr;
            if (ibl != nullptr && ibl->Enabled())
            {
                // Comes before the environments are declared, and these before DeclareShadows and
                // CaptureProbe, because probe faces and views bind them.
                ibl->BuildPipelines(m_graph);
                for (u32 s = 0; s < m_usedScenes; ++s)
                {
                    ComposerScene& scene = *m_scenes[s];
                    const SunShadow& sun = scene.frame->Sun();
                    core::Float3 direction = sun.hasSun ? sun.sunDirection : core::Float3(0.0f, -1.0f, 0.0f);
                    scene.environment = ibl->Declare(*scene.frame, scene.environment, direction, m_graph);
                }
            }
            // Shadows first, then the probe that is lit with them, then the views that sample
            // both. Each step reads handles the one before it has stored.
            DeclareShadows();
            CaptureProbe();
            DecalPass* decals = Pass<DecalPass>(RenderObjectSlot::Decals);
            if (decals != nullptr)
                decals->Prepare(m_frameIndex);
            for (u64 i = 0; i < m_views.Count(); ++i)
                DeclareView(*m_views.At(i), static_cast<u32>(i));
            DebugDrawRenderer* debug = Pass<DebugDrawRenderer>(RenderObjectSlot::DebugRenderer);
            if (debug != nullptr && m_settings.screenDebugDraw != nullptr)
            {
                // Screen drawing happens once for each target, not once for each view, and goes
                // over the finished views. The index continues after the views: with three views,
                // two targets get 3 and 4.
                for (usize i = 0; i < m_targets.Size(); ++i)
                {
                    const ImportedTarget& target = m_targets[i];
                    debug->DeclareScreenPass(m_graph, target.handle, core::Float4x4::Identity(), m_settings.screenDebugDraw, nullptr, nullptr,
                                             target.format, 0, 0, target.width, target.height, m_frameIndex,
                                             static_cast<u32>(m_views.Count() + i));
                }
            }
            if (decals != nullptr)
                decals->EndFrame();
        }
        // 5.
        {
            core::ProfileScope scope("Compose.Execute");
            // The callbacks declared above run inside this call. Until it returns, the view
            // records, the shadow allocation and the overlay blocks have to stay in place.
            m_graph.Execute(m_encoder);
            m_graph.EndFrame();
        }
        // The overlay callbacks have run by now, so their blocks can go.
        FreeOverlayDraws();
        // 6.
        for (SceneRenderer* renderer : Renderers())
            renderer->EndFrame();

        // 7. This frame's matrices become the previous ones; the jitter steps on after a jittered frame.
        SlotMatrices swap = m_previous;
        // The two sets change places. A view writes its slot in m_current before reading it in the
        // next frame, so old contents there do no harm to a view in use.
        m_previous = m_current;
        m_current = swap;
        // A slot that is idle in the next frame thus holds the same jitter in both sets and does
        // not alternate between two old values.
        for (u32 i = 0; i < kHistorySlots; ++i)
            m_current.jitter[i] = m_previous.jitter[i];
        if (m_jitterUsed)
        {
            // The sequence repeats after eight steps: 7 is followed by 0. It advances once a
            // frame, however many views were jittered, so they share one offset number, and it
            // stands still in frames without jitter.
            m_jitterIndex = (m_jitterIndex + 1) & 7;
            m_jitterUsed = false;
        }
        m_encoder = nullptr;
    }

    void SceneFrameComposer::FreeOverlayDraws()
    {
        // The blocks came from placement new and are destroyed by hand. Clearing the list
        // afterwards lets both Compose and the destructor call this without freeing a block twice.
        for (void* block : m_overlayDraws)
        {
            OverlayDraw* draw = static_cast<OverlayDraw*>(block);
            draw->~OverlayDraw();
            m_allocator->Free(draw);
        }
        m_overlayDraws.Clear();
    }

    // Lists the textures a debug view can ask for by name, and so applies the same conditions as
    // the search in DeclareView: transient textures with a size.
    void SceneFrameComposer::PublishGraphTextures(core::Array<FrameTextureInfo>& out)
    {
        out.Clear();
        for (RenderGraphResourceRecord* record : m_graph.Resources())
        {
            if (record == nullptr || record->kind != RenderGraphResourceKind::Texture ||
                record->origin != RenderGraphResourceOrigin::Transient || record->desc.width == 0 || record->desc.height == 0)
                continue;
            // Several views create textures of the same name, such as "forward.depth". Only the
            // first is listed, with its size and sample count.
            bool seen = false;
            for (const FrameTextureInfo& info : out)
                seen = seen || info.name == record->name;
            if (seen)
                continue;
            FrameTextureInfo info;
            info.name = record->name;
            info.width = record->desc.width;
            info.height = record->desc.height;
            info.graphByte = static_cast<u8>(record->desc.sampleCount);
            info.isDepth = IsDepthFormat(record->desc.format);
            out.PushBack(static_cast<FrameTextureInfo&&>(info));
        }
    }

    void SceneFrameComposer::ViewItemCounts(i32& drawn, i32& culled) const
    {
        // Sums over the views, so an item seen by two views counts twice.
        drawn = 0;
        culled = 0;
        for (u64 i = 0; i < m_views.Count(); ++i)
        {
            const RenderView* view = m_views.At(i);
            drawn += static_cast<i32>(view->ItemCount());
            culled += static_cast<i32>(view->CulledCount());
        }
    }

    // Returns an empty pointer if the memory cannot be had. The pointer carries the allocator with
    // it, so the composer is released to the allocator it came from, which therefore has to
    // outlive it.
    core::UniquePtr<FrameComposer> CreateSceneFrameComposer(core::Allocator* allocator, const FrameComposerArgs& args)
    {
        void* block = allocator->Allocate(sizeof(SceneFrameComposer), 8);
        if (block == nullptr)
            return core::UniquePtr<FrameComposer>(nullptr, allocator);
        return core::UniquePtr<FrameComposer>(new (block) SceneFrameComposer(allocator, args), allocator);
    }
} // namespace render
