/*
 * Owns the renderer's long-lived objects and drives them through each frame. Init builds the
 * shader system, caches, passes and composer in dependency order, and DestroyOwnedObjects takes
 * them down with the composer first. A frame runs Begin, then AddView for each view, then Compose:
 * Begin rewinds the pooled extract frames, AddView extracts a scene once and shares the result
 * between its views, and Compose renders and clears the debug lines. Quality settings, hooks,
 * overlays, debug lists and picking requests are kept here and passed on to the passes or the
 * composer.
 */
#include "Render/Core/RenderSubsystem.h"

#include "Render/Compose/PassInterfaces.h"
#include "Render/Compose/SceneFrameComposer.h"

#include "Assets/Texture.h"
#include "Core/FileSystem/FileSystem.h"
#include "Core/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Profiler/Profiler.h"
#include "Core/Threading/JobSystem.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Materials/MaterialGpuCache.h"
#include "Materials/MeshPipelineCache.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderSettingsSystems.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/SceneRenderer.h"
#include "Render/Debug/DebugDrawRenderer.h"
#include "Render/Extract/InstancedExtract.h"
#include "Render/Extract/LightExtract.h"
#include "Render/Extract/MeshExtract.h"
#include "Render/Extract/SpriteExtract.h"
#include "Render/Passes/GpuPickPass.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Messages.h"
#include "Scene/Scene.h"
#include "Shaders/ShaderSystem.h"

#include <atomic>
#include <cmath>

namespace render
{
    namespace
    {
        constexpr u32 kDepthWriteState = 64;
        constexpr u32 kDepthStencilUsage = 32;

        // The smart pointer gets the same allocator that supplied the block, so destruction and
        // release match the allocation. A failed allocation gives an empty pointer, which the
        // caller has to test.
        core::UniquePtr<materials::MeshPipelineCache> MakeMeshStore(core::Allocator* allocator, shaders::ShaderSystem* shaders,
                                                                     rhi::Device* device, u32 framesInFlight)
        {
            void* block = allocator->Allocate(sizeof(materials::MeshPipelineCache), 8);
            if (block == nullptr)
                return core::UniquePtr<materials::MeshPipelineCache>(nullptr, allocator);
            return core::UniquePtr<materials::MeshPipelineCache>(
                new (block) materials::MeshPipelineCache(shaders, device, framesInFlight), allocator);
        }

        core::UniquePtr<materials::MaterialGpuCache> MakeMaterialCache(core::Allocator* allocator)
        {
            void* block = allocator->Allocate(sizeof(materials::MaterialGpuCache), 8);
            if (block == nullptr)
                return core::UniquePtr<materials::MaterialGpuCache>(nullptr, allocator);
            return core::UniquePtr<materials::MaterialGpuCache>(new (block) materials::MaterialGpuCache(), allocator);
        }

        // The digit ENV_AO_DEBUG forces (0: none), read once per environment cache generation.
        u32 AoDebugOverride()
        {
            static std::atomic<u32> s_generation{~0u};
            static std::atomic<u32> s_digit{0};
            const u32 generation = platform::EnvironmentCacheGeneration();
            if (s_generation.load(std::memory_order_acquire) != generation)
            {
                char value[16] = {};
                usize length = platform::GetEnvironment("ENV_AO_DEBUG", value, sizeof(value));
                // Only the first character counts: "3" gives 3 and "12" gives 1. An empty value,
                // one that does not fit the buffer, or one that starts with something else gives
                // 0.
                bool digit = length != 0 && length < sizeof(value) && value[0] >= '0' && value[0] <= '9';
                s_digit.store(digit ? static_cast<u32>(value[0] - '0') : 0u, std::memory_order_relaxed);
                // The generation is stored last, with release order, so a thread that sees it
                // through the acquire load above also sees the digit that belongs to it.
                s_generation.store(generation, std::memory_order_release);
            }
            return s_digit.load(std::memory_order_relaxed);
        }

        // 3 gives 1024 and 512, 2 gives 768 and 512, anything else 512 and 256.
        void ShadowMapSizesForTier(QualityTier tier, u32& first, u32& second)
        {
            u32 t = static_cast<u32>(tier);
            first = t == 3 ? 1024 : (t == 2 ? 768 : 512);
            second = t >= 2 && t <= 3 ? 512 : 256;
        }

        // Every tier other than 3 and 2 gets the low value, Off included if it is neither.
        // Switching an effect off is done separately in ResolvePostSettings.
        u8 TierValue(QualityTier tier, u8 high, u8 medium, u8 low)
        {
            u32 t = static_cast<u32>(tier);
            return t == 3 ? high : (t == 2 ? medium : low);
        }

        // Xor and then multiply, wrapping at 64 bits. The result depends on the order of the
        // values, so callers must mix them in the same order every time.
        u64 HistoryStep(u64 h, u64 value) { return (h ^ value) * 0x100000001b3ull; }

        // The sRGB partner of a texture format, or 0.
        u32 SrgbPartner(u32 format)
        {
            static constexpr u32 pairs[][2] = {{18, 19}, {23, 24}, {46, 47}, {48, 49}, {50, 51}, {58, 59}};
            for (const auto& pair : pairs)
            {
                if (pair[0] == format)
                    return pair[1];
                if (pair[1] == format)
                    return pair[0];
            }
            return 0;
        }

        // The sRGB member of one of those pairs.
        bool IsSrgbOfPair(u32 format)
        {
            const u32 partner = SrgbPartner(format);
            // For 19 the partner is 18, which is lower, so the answer is true; for 18 it is 19 and
            // the answer is false. A format outside the table has partner 0 and is never sRGB
            // here.
            return partner != 0 && partner < format;
        }

        // Removes at most one match and returns at once, so the loop never goes on with an index
        // that the removal has shifted. An object that is not in the list is ignored.
        template <class T>
        void RemoveFirst(core::Array<T*>& list, T* object)
        {
            for (usize i = 0; i < list.Size(); ++i)
            {
                if (list[i] == object)
                {
                    list.RemoveAt(i);
                    return;
                }
            }
        }

        template <class T>
        bool Contains(const core::Array<T*>& list, const T* object)
        {
            for (T* entry : list)
                if (entry == object)
                    return true;
            return false;
        }
    } // namespace

    // Of the pass slots, only DebugRenderer is assigned here; the others keep what RenderCreators
    // starts with. A slot whose creator is null makes CreatePass return false, so the pass is
    // simply absent.
    RenderCreators DefaultRenderCreators()
    {
        RenderCreators creators;
        creators.meshStore = &MakeMeshStore;
        creators.materialCache = &MakeMaterialCache;
        creators.composer = &CreateSceneFrameComposer;
        creators.passes[static_cast<u32>(RenderObjectSlot::DebugRenderer)] = &CreatePassObject<DebugDrawRenderer>;
        return creators;
    }

    // Stores settings and sets the default quality, but creates no GPU object; that waits for
    // Init. A framesInFlight of 0 is raised to 1. The containers take the address of m_allocator,
    // the tagged wrapper, so it must outlive them.
    RenderSubsystem::RenderSubsystem(core::Allocator* allocator, rhi::Device* device, u32 framesInFlight,
                                     core::FileSystem* fileSystem, const RenderCreators& creators)
        : m_allocator(allocator, core::RegisterMemoryTag("Render")), m_device(device), m_fileSystem(fileSystem),
          m_framesInFlight(framesInFlight > 0 ? framesInFlight : 1), m_creators(creators), m_shaderHost(&m_allocator),
          m_frameTextures(&m_allocator), m_sceneDebugDraws(&m_allocator), m_viewDebugDraws(&m_allocator),
          m_qualityByView(&m_allocator), m_sceneRenderers(&m_allocator), m_sceneExtractors(&m_allocator),
          m_scenePassHooks(&m_allocator), m_overlays(&m_allocator), m_extractFrames(&m_allocator),
          m_extractFrameScenes(&m_allocator), m_extractWorkers(&m_allocator), m_renderTextureScenes(&m_allocator), m_renderTextureCameras(&m_allocator)
    {
        m_defaultQuality.label = core::WideString("High");
        m_defaultQuality.msaaSamples = 4;
        m_defaultQuality.antialiasing = AaMode::Off;
        m_defaultQuality.shadows = QualityTier::High;
        m_defaultQuality.shadowDistanceMax = 0.0f;
        m_defaultQuality.ambientOcclusion = QualityTier::High;
        m_defaultQuality.reflections = QualityTier::High;
        m_defaultQuality.globalIllumination = QualityTier::High;
        m_defaultQuality.bloom = QualityTier::High;
        m_defaultQuality.environmentResolution = ResolutionTier::High;
    }

    // Binds the queue once and does nothing on later calls or without a device. Init calls it
    // after the mesh renderer exists, and DrawOverlays calls it again for the case where Init
    // returned earlier.
    void RenderSubsystem::BindDestroyQueue()
    {
        if (m_destroyQueueBound || m_device == nullptr)
            return;
        m_destroyQueue.Init(m_device, static_cast<i32>(m_framesInFlight));
        m_destroyQueueBound = true;
    }

    RenderSubsystem::~RenderSubsystem()
    {
        m_destroyQueue.Flush();
        ReleaseOverlayDepth();
        DestroyOwnedObjects();
        m_extractFrames.Clear();
        // These maps hold raw pointers released from their smart pointers on insertion, so each
        // value needs its destructor called and its memory freed by hand.
        for (auto& entry : m_sceneDebugDraws)
        {
            entry.value->~DebugDrawList();
            m_allocator.Free(entry.value);
        }
        for (auto& entry : m_viewDebugDraws)
        {
            entry.value->~DebugDrawList();
            m_allocator.Free(entry.value);
        }
        for (auto& entry : m_qualityByView)
        {
            entry.value->~RenderQualitySettings();
            m_allocator.Free(entry.value);
        }
        m_shaderHost.Shutdown();
    }

    void RenderSubsystem::OnRegistered(core::SubsystemRegistry* registry)
    {
        core::Subsystem::OnRegistered(registry);
        if (registry != nullptr)
        {
            registry->RegisterService<RenderSubsystem>(this);
            // The owner is set before the service is registered, so whoever finds the service gets
            // one that already knows its subsystem.
            m_debugDrawService.owner = this;
            registry->RegisterService<scene::DebugDrawService>(&m_debugDrawService);
        }
    }

    void RenderSubsystem::OnUnregistered()
    {
        // A service is removed only while the registry still points at this object, so a
        // registration made by another instance is left alone.
        if (Registry() != nullptr && Registry()->FindService<RenderSubsystem>() == this)
            Registry()->UnregisterService<RenderSubsystem>();
        if (Registry() != nullptr && Registry()->FindService<scene::DebugDrawService>() == &m_debugDrawService)
            Registry()->UnregisterService<scene::DebugDrawService>();
        core::Subsystem::OnUnregistered();
    }

    void RenderSubsystem::Update(f32 dt)
    {
        if (m_composer)
            m_composer->SetFrameTime(dt);
    }

    // Creates the object for a slot, prepares it and stores it only after its Init has succeeded.
    // On any failure it returns false and leaves the slot unchanged, so PassObject never hands out
    // a half-initialised pass.
    bool RenderSubsystem::CreatePass(RenderObjectSlot slot, const RenderObjectArgs& args)
    {
        u32 index = static_cast<u32>(slot);
        PassCreator creator = m_creators.passes[index];
        if (creator == nullptr)
            return false;
        core::UniquePtr<RenderPassObject> object = creator(&m_allocator, args);
        if (!object)
            return false;
        // A queue-keeping object gets the queue before its initialisation makes anything.
        if (slot == RenderObjectSlot::ReflectionProbes || slot == RenderObjectSlot::ShadowResources ||
            slot == RenderObjectSlot::ImageBasedLighting)
        {
            object->SetDestroyQueue(&m_destroyQueue);
            // The size is set before Init so that the first resources already have it: 64 for the
            // Low environment tier and 128 for the others. SetQualityLevel uses the same two
            // numbers, and they must stay in step.
            if (slot == RenderObjectSlot::ReflectionProbes)
                object->SetSizes(m_defaultQuality.environmentResolution != ResolutionTier::Low ? 128 : 64, 0);
        }
        if (object->Init() != core::ErrorCode::Ok)
            return false; // destroyed here, through its own allocator
        m_passes[index] = std::move(object);
        return true;
    }

    // Builds everything in a fixed order, and each early return leaves a partly built subsystem.
    // Without a composer, Begin and AddView do nothing, so such a state draws no scene but does
    // not fail. DrawOverlays depends only on the device and still works.
    void RenderSubsystem::Init()
    {
        // Type registration comes before the device test, so the render types are known even when
        // there is no device.
        RegisterRenderTypes();
        if (m_device == nullptr)
            return;
        // Without shaders in the data root no shader system can start.
        bool hasShaders = m_fileSystem != nullptr && (shaders::ShaderSystemHost::HasShaderSources(m_fileSystem) ||
                                                      m_fileSystem->Exists(shaders::ShaderSystemHost::kPackPath));
        if (!hasShaders)
        {
            // On the null device nothing is drawn anyway; on a real one every frame comes out empty.
            const bool realDevice = m_device->backendKind != static_cast<u32>(rhi::BackendKind::Null);
            core::Log(realDevice ? core::LogLevel::Warning : core::LogLevel::Info, "Player",
                      "the data root holds no shaders ({}): shader assets do not load",
                      core::StringView(shaders::ShaderSystemHost::kSourceFolder));
            return;
        }
        if (!m_shaderHost.Init(m_device, m_fileSystem, shaders::ShaderHostMode::Auto))
            return;
        m_shaders = m_shaderHost.System();
        u32 format = static_cast<u32>(m_device->ShaderFormat());
        const char* formatName = format == 2 ? "WGSL" : (format == 1 ? "DXIL" : "SPIR-V");
        if (m_shaderHost.HasPack())
            rhi::RhiLogInfo("RenderSubsystem: using cooked shader pack (%u variants, %s) - no runtime compiler",
                            static_cast<u32>(m_shaderHost.PackVariantCount()), formatName);
        else
        {
            rhi::RhiLogInfo("RenderSubsystem: using runtime shader compiler (%s)", formatName);
            if (format == 2)
                rhi::RhiLogError("RenderSubsystem: the device wants WGSL but there is no cooked shader pack - the runtime "
                                 "compiler cannot produce WGSL, so NOTHING will render. Cook a WGSL Shaders/shaders.dpak "
                                 "into the data root and set OPTION_USE_SHADER_PACK=1.");
        }

        // 1. The mesh GPU store; 2. the material cache (Init stops without it).
        if (m_creators.meshStore != nullptr)
            m_meshStore = m_creators.meshStore(&m_allocator, m_shaders, m_device, m_framesInFlight);
        if (m_creators.materialCache == nullptr)
            return;
        m_materialCache = m_creators.materialCache(&m_allocator);
        if (!m_materialCache)
            return;
        // A nonzero result means failure. The cache is reset so that no later code finds one that
        // did not initialise.
        if (m_materialCache->Init(m_device, m_framesInFlight) != 0)
        {
            m_materialCache.Reset();
            return;
        }

        // The pointers are borrowed: the passes keep using the stores owned here, so the stores
        // must be destroyed after the passes. The mesh store may be null, since its failure does
        // not stop Init.
        RenderObjectArgs args;
        args.device = m_device;
        args.shaders = m_shaders;
        args.framesInFlight = m_framesInFlight;
        args.meshStore = m_meshStore.Get();
        args.materialCache = m_materialCache.Get();

        // 3. The mesh renderer (Init stops without it), then the destroy queue is bound.
        if (!CreatePass(RenderObjectSlot::MeshRenderer, args))
            return;
        RenderPassObject* mesh = m_passes[static_cast<u32>(RenderObjectSlot::MeshRenderer)].Get();
        // Renderer ids follow the order of adding, so the mesh renderer takes id 0 in an empty
        // list and the sprite renderer comes after it.
        AddSceneRenderer(mesh->AsSceneRenderer());
        BindDestroyQueue();
        mesh->SetDestroyQueue(&m_destroyQueue);

        // 4. to 21.: every other object; a failure leaves its slot empty.
        if (CreatePass(RenderObjectSlot::SpriteRenderer, args))
        {
            RenderPassObject* sprites = PassObject(RenderObjectSlot::SpriteRenderer);
            AddSceneRenderer(sprites->AsSceneRenderer());
            sprites->SetDestroyQueue(&m_destroyQueue);
        }
        if (CreatePass(RenderObjectSlot::ClusteredLights, args))
            PassObject(RenderObjectSlot::ClusteredLights)->SetDestroyQueue(&m_destroyQueue);
        if (CreatePass(RenderObjectSlot::Tonemap, args))
            PassObject(RenderObjectSlot::Tonemap)->SetDestroyQueue(&m_destroyQueue);
        if (CreatePass(RenderObjectSlot::ShadowResources, args))
        {
            // The map sizes follow the default quality; High shadows as tier 3, for example, mean
            // 1024 and 512. SetQualityLevel repeats this call when the default changes.
            u32 first = 0, second = 0;
            ShadowMapSizesForTier(m_defaultQuality.shadows, first, second);
            PassObject(RenderObjectSlot::ShadowResources)->SetSizes(first, second);
            PassObject(RenderObjectSlot::ShadowResources)->SetDestroyQueue(&m_destroyQueue);
        }
        if (CreatePass(RenderObjectSlot::ImageBasedLighting, args))
            PassObject(RenderObjectSlot::ImageBasedLighting)
                ->SetSizes(m_defaultQuality.environmentResolution != ResolutionTier::Low ? 256 : 128, 0);
        CreatePass(RenderObjectSlot::ReflectionProbes, args);
        if (CreatePass(RenderObjectSlot::Sky, args))
            PassObject(RenderObjectSlot::Sky)->SetDestroyQueue(&m_destroyQueue);
        CreatePass(RenderObjectSlot::Bloom, args);
        if (CreatePass(RenderObjectSlot::Taa, args))
            PassObject(RenderObjectSlot::Taa)->SetDestroyQueue(&m_destroyQueue);
        CreatePass(RenderObjectSlot::Ao, args);
        CreatePass(RenderObjectSlot::Ssr, args);
        CreatePass(RenderObjectSlot::Ssgi, args);
        bool resolve = CreatePass(RenderObjectSlot::MsaaResolve, args);
        if (resolve)
            PassObject(RenderObjectSlot::MsaaResolve)->SetDestroyQueue(&m_destroyQueue);
        // Multisampling needs the resolve pass, so without it the ceiling is 1 and every later
        // sample count is clamped to a single sample.
        m_msaaCeiling = resolve ? m_device->MaxSampleCount() : 1;
        core::Log(core::LogLevel::Info, "Render", "scene-pass MSAA: resolve-pass={} device-ceiling={}x",
                  core::StringView(resolve ? "ok" : "FAILED"), m_msaaCeiling);
        CreatePass(RenderObjectSlot::Fxaa, args);
        CreatePass(RenderObjectSlot::DebugBlit, args);
        if (CreatePass(RenderObjectSlot::Decals, args))
            PassObject(RenderObjectSlot::Decals)->SetDestroyQueue(&m_destroyQueue);
        if (CreatePass(RenderObjectSlot::DebugRenderer, args))
            PassObject(RenderObjectSlot::DebugRenderer)->SetDestroyQueue(&m_destroyQueue);
        CreatePass(RenderObjectSlot::AutoExposure, args);
        // Post-processing pipelines rebuilt after a shader reload, and their replaced bind groups,
        // may still be in use by frames in flight.
        for (RenderObjectSlot slot : {RenderObjectSlot::Bloom, RenderObjectSlot::Ao, RenderObjectSlot::Ssr, RenderObjectSlot::Ssgi,
                                      RenderObjectSlot::Fxaa, RenderObjectSlot::DebugBlit, RenderObjectSlot::AutoExposure})
            if (RenderPassObject* pass = PassObject(slot))
                pass->SetDestroyQueue(&m_destroyQueue);

        // 22. The composer.
        if (m_creators.composer != nullptr)
        {
            FrameComposerArgs composerArgs;
            composerArgs.device = m_device;
            composerArgs.sceneRenderers = &m_sceneRenderers;
            composerArgs.framesInFlight = m_framesInFlight;
            // The composer gets plain pointers, null for every slot that failed or has no creator.
            // Picking is normally still empty here, because PickingPass creates it on demand and
            // Begin passes it on with the frame settings.
            for (u32 i = 0; i < kRenderObjectSlots; ++i)
                composerArgs.passes[i] = m_passes[i].Get();
            m_composer = m_creators.composer(&m_allocator, composerArgs);
        }
    }

    // Counterpart of RemoveSceneListener in Deinit. Without a registry or a scene subsystem no
    // listener is added, and OnSceneDestroyed then does not get called through it.
    void RenderSubsystem::Start()
    {
        if (Registry() == nullptr)
            return;
        if (scene::SceneSubsystem* scenes = Registry()->Get<scene::SceneSubsystem>())
            scenes->AddSceneListener(this, 2);
    }

    // The composer goes first because it holds plain pointers to the passes. The passes follow,
    // and the material cache and mesh store go last because the passes were given pointers to
    // them. Resetting an empty slot does nothing, so this works after a partial Init and a second
    // time from the destructor.
    void RenderSubsystem::DestroyOwnedObjects()
    {
        m_composer.Reset();
        // A new slot has to be added to this list; one left out would survive the stores that its
        // pass may point to.
        static constexpr RenderObjectSlot order[] = {
            RenderObjectSlot::Picking,      RenderObjectSlot::ClusteredLights, RenderObjectSlot::Tonemap,
            RenderObjectSlot::AutoExposure, RenderObjectSlot::ShadowResources, RenderObjectSlot::Sky,
            RenderObjectSlot::Bloom,        RenderObjectSlot::Taa,             RenderObjectSlot::Ao,
            RenderObjectSlot::Ssr,          RenderObjectSlot::Ssgi,            RenderObjectSlot::MsaaResolve,
            RenderObjectSlot::Fxaa,         RenderObjectSlot::Decals,          RenderObjectSlot::DebugRenderer,
            RenderObjectSlot::DebugBlit,    RenderObjectSlot::ReflectionProbes, RenderObjectSlot::ImageBasedLighting,
            RenderObjectSlot::SpriteRenderer, RenderObjectSlot::MeshRenderer};
        for (RenderObjectSlot slot : order)
            m_passes[static_cast<u32>(slot)].Reset();
        // The list holds plain pointers into the mesh and sprite passes, which are gone by now.
        m_sceneRenderers.Clear();
        m_materialCache.Reset();
        m_meshStore.Reset();
    }

    void RenderSubsystem::Deinit()
    {
        if (Registry() != nullptr)
        {
            if (scene::SceneSubsystem* scenes = Registry()->Get<scene::SceneSubsystem>())
                scenes->RemoveSceneListener(this);
        }
        // The GPU may still be working on submitted frames, and the direct releases below do not
        // wait for it.
        if (m_device != nullptr)
            m_device->WaitIdle();
        m_destroyQueue.Flush();
        ReleaseOverlayDepth();
        DestroyOwnedObjects();
        // The pointer refers to the system inside the host, so it is dropped before the host shuts
        // down.
        m_shaders = nullptr;
        m_shaderHost.Shutdown();
        m_msaaCeiling = 1;
    }

    // Starts a frame and must come before its AddView calls. It rewinds the per-frame pools,
    // advances the retirement counters and hands the composer the current settings. Without a
    // composer it returns at once and changes nothing.
    void RenderSubsystem::Begin(rhi::CommandEncoder* encoder, u32 frameIndex)
    {
        core::ProfileScope scope("Render.Begin");
        if (!m_composer)
            return;
        if (m_shaders != nullptr && m_shaders->ReloadChanged() != 0 && m_device != nullptr)
            m_device->WaitIdle();
        // Only the count is rewound; the ExtractFrame objects stay allocated and are reset one by
        // one as AcquireExtractFrame hands them out. Old scene pointers may remain in the parallel
        // array, but AddView looks only at entries below this count.
        m_extractFramesUsed = 0;
        m_extractFrameScenes.Resize(m_extractFrames.Size());
        // One slot per worker and one for every other thread; the rewind ends last frame's items.
        core::JobSystem* jobs = core::JobSystem::Instance();
        m_extractWorkers.EnsureWorkers(jobs != nullptr ? jobs->ThreadCount() : 1);
        m_renderTextureScenes.Clear();
        // RenderTextureViews passes this number on when it collects cameras, so it has to change
        // once per frame and before the first view.
        ++m_frameCounter;
        // One tick per frame lets the queue count the frames that have passed since an object was
        // retired. Extra ticks within a frame would shorten that delay.
        m_destroyQueue.Tick();
        if (m_meshStore)
            m_meshStore->Tick();

        // The settings hold pointers and a span into members of this object, so the objects they
        // refer to, and the hook list behind the span, must stay in place while the composer uses
        // them.
        ComposerFrameSettings& s = m_frameSettings;
        s.time = m_time;
        s.bloomIntensity = m_bloomEnabled ? m_bloomIntensity : 0.0f;
        s.bloomThreshold = m_bloomThreshold;
        s.bloomKnee = m_bloomKnee;
        s.taaEnabled = m_taaEnabled;
        s.taaBlendFactor = m_taaBlendFactor;
        s.taaVarianceGamma = m_taaVarianceGamma;
        s.taaExtra = m_taaExtra;
        // A forced digit overwrites the stored mode, so it remains in effect after the variable is
        // cleared, until something else sets the mode. A digit of 0 leaves the mode as it is.
        if (u32 forced = AoDebugOverride(); forced != 0)
            m_aoDebugMode = forced;
        s.aoMode = m_aoMode;
        s.aoStrength = m_aoStrength;
        s.aoRadius = m_aoRadius;
        s.aoIntensity = m_aoIntensity;
        s.aoDebugMode = m_aoDebugMode;
        s.fxaaEnabled = m_fxaaEnabled;
        s.fxaaSubpixel = m_fxaaSubpixel;
        s.prepass = m_prepassSwitch;
        s.frustumCulling = m_frustumCulling;
        s.debugRenderer = PassObject(RenderObjectSlot::DebugRenderer);
        s.globalDebugDraw = &m_globalDebugDraw;
        s.screenDebugDraw = &m_screenDebugDraw;
        s.scenePassHooks = m_scenePassHooks.AsSpan();
        s.decals = PassObject(RenderObjectSlot::Decals);
        s.ssr = PassObject(RenderObjectSlot::Ssr);
        s.ssgi = PassObject(RenderObjectSlot::Ssgi);
        s.ssrEnabled = m_ssrEnabled;
        s.ssrParams = &m_ssrParams;
        s.msaaResolve = PassObject(RenderObjectSlot::MsaaResolve);
        s.picking = PickingPass();
        s.reflectionProbes = PassObject(RenderObjectSlot::ReflectionProbes);
        m_composer->Configure(s);
        m_composer->BeginFrame(encoder, frameIndex);
    }

    // Hands out the next pooled frame and grows the pool by one when all are in use. The frame is
    // reset here, so the caller starts with empty lists. Returns null when the allocation fails,
    // without counting a frame as used.
    ExtractFrame* RenderSubsystem::AcquireExtractFrame()
    {
        if (m_extractFramesUsed == m_extractFrames.Size())
        {
            void* block = m_allocator.Allocate(sizeof(ExtractFrame), 8);
            if (block == nullptr)
                return nullptr;
            m_extractFrames.PushBack(core::UniquePtr<ExtractFrame>(new (block) ExtractFrame(&m_allocator), &m_allocator));
        }
        ExtractFrame* frame = m_extractFrames[m_extractFramesUsed++].Get();
        frame->Reset();
        return frame;
    }

    // Adds one view to the current frame; call it between Begin and Compose. The scene is
    // extracted by its first view and the result reused by the others. Without a camera the
    // scene's primary camera is used, and without a mask or lens data the resolved settings stand.
    // The order of the steps matters, because render-texture views call back into this method. A
    // null target or missing composer drops the view.
    void RenderSubsystem::AddView(scene::Scene* scene, rhi::TextureView* target, u32 targetFormat, u32 targetWidth,
                                  u32 targetHeight, const ViewportRect& viewport, const CameraView* camera,
                                  const TargetTextureState& targetState, const ViewFeatureMask* mask, u64 viewKey,
                                  const ViewNameAndLens* nameAndLens, const RenderTargetLayout& layout)
    {
        if (!m_composer || target == nullptr)
            return;
        // 2. The scene's frame when an earlier view of this frame extracted it.
        ExtractFrame* frame = nullptr;
        // m_extractFrameScenes runs parallel to m_extractFrames: entry i names the scene held by
        // frame i. Null can match too, so several views without a scene share one frame.
        for (u64 i = 0; i < m_extractFramesUsed && i < m_extractFrameScenes.Size(); ++i)
        {
            if (m_extractFrameScenes[i] == scene)
            {
                frame = m_extractFrames[i].Get();
                break;
            }
        }
        // 3. The camera.
        CameraView cameraView;
        if (camera != nullptr)
            cameraView = *camera;
        else
        {
            // The aspect ratio comes from the layout if it is valid, else from a nonempty
            // viewport, else from the whole target. A 1920 by 1080 target gives about 1.78; it
            // stays 0 when none of them can supply a height.
            f32 aspect = 0.0f;
            if (layout.IsValid())
                aspect = static_cast<f32>(layout.width) / static_cast<f32>(layout.height);
            else if (viewport.width != 0 && viewport.height != 0)
                aspect = static_cast<f32>(viewport.width) / static_cast<f32>(viewport.height);
            else if (targetHeight > 0)
                aspect = static_cast<f32>(targetWidth) / static_cast<f32>(targetHeight);
            ExtractPrimaryCamera(scene, cameraView, &cameraView.clearColor, aspect);
        }
        // 4. The first view of the scene extracts it.
        if (frame == nullptr)
        {
            core::ProfileScope scope("Render.Extract");
            frame = AcquireExtractFrame();
            if (frame == nullptr)
                return;
            u64 index = m_extractFramesUsed - 1;
            // Begin sized the array to the pool as it was then, and the call above may since have
            // added a frame.
            if (m_extractFrameScenes.Size() <= index)
                m_extractFrameScenes.Resize(index + 1);
            // Recorded before the render-texture step below, so nested views of this scene find
            // the frame instead of extracting again.
            m_extractFrameScenes[index] = scene;
            // The component extractors in their fixed order; the meshes reset the frame.
            ExtractMeshes(scene, *frame, m_extractWorkers);
            // The position and id are written after the mesh extraction because its reset would
            // clear them. The position is that of the view that triggered the extraction, and
            // later views of the scene share it.
            frame->SetCameraPosition(core::Float3(cameraView.position.x, cameraView.position.y, cameraView.position.z));
            frame->SetSceneId(scene != nullptr ? scene->Id() : 0);
            ExtractInstancedMeshes(scene, *frame);
            if (RenderPassObject* sprites = PassObject(RenderObjectSlot::SpriteRenderer))
            {
                // Sprite items carry the id of the renderer that draws them, so without a sprite
                // renderer there is nothing to extract for.
                if (SceneRenderer* renderer = sprites->AsSceneRenderer())
                    ExtractSprites(scene, *frame, renderer->Id());
            }
            ExtractDecals(scene, *frame);
            ExtractLights(scene, *frame);
            ExtractReflectionProbes(scene, *frame);
            ExtractEnvironment(scene, *frame);
            // Shadow data belongs to the shared frame, so the quality of the scene's first view
            // decides it for all views of that scene in this frame.
            const RenderQualitySettings& quality = QualityFor(viewKey);
            if (quality.shadows == QualityTier::Off)
                frame->DisableShadows();
            // The cap can only shorten the distance: with a scene distance of 300, a maximum of
            // 150 gives 150 and a maximum of 500 leaves 300. Zero means no cap.
            if (quality.shadowDistanceMax > 0.0f && quality.shadowDistanceMax < frame->ShadowDistance())
                frame->SetShadowDistance(quality.shadowDistanceMax);
            // Registered extractors run last, in order of registration, and find the built-in data
            // and the shadow limits already in the frame.
            for (const ExtractorEntry& entry : m_sceneExtractors)
            {
                if (entry.scene == scene)
                    entry.extractor->Extract(*frame);
            }
        }
        // 5. Render-texture cameras go to the composer before this view.
        RenderTextureViews(scene);

        // 6. to 10. The description.
        RenderViewDesc desc;
        desc.clearColor = cameraView.clearColor;
        desc.viewportRect = viewport;
        desc.target = layout;
        desc.output = targetState;
        // Scene and quality settings come first, so that the mask below has the last word for this
        // view.
        ResolvePostSettings(desc.post, scene, viewKey);
        ViewPostSettings& post = desc.post;
        if (mask != nullptr)
        {
            // Entry 0 switches off all the effects tested here, while entries 1 to 5 switch off
            // single ones. Apart from the sample count in entry 7, the mask can only disable: a
            // zero entry never turns on something the settings left off.
            const u8* f = mask->flags;
            if (f[0] != 0 || f[1] != 0)
                post.bloomEnabled = false;
            if (f[0] != 0 || f[2] != 0)
                post.aoMode = 0;
            if (f[0] != 0 || f[3] != 0)
                post.ssrEnabled = false;
            if (f[0] != 0 || f[5] != 0)
                post.ssgiEnabled = false;
            if (f[0] != 0 || f[4] != 0)
            {
                post.taaEnabled = false;
                post.fxaaEnabled = false;
            }
            if (f[0] != 0)
                post.autoExposure = false;
            // A nonzero entry replaces the sample count from the quality settings, still subject
            // to the ceiling and device checks further down.
            if (f[7] != 0)
                post.msaaSamples = f[7];
            desc.cullingEnabled = f[6] == 0;
        }
        if (nameAndLens != nullptr)
            desc.nameAndLens = *nameAndLens;
        desc.viewKey = viewKey;
        // The id must stay the same from frame to frame for a view to find its history, and differ
        // between views. It mixes the view key, the scene id and the viewport origin; width and
        // height are left out, so a resize keeps the id.
        u64 h = HistoryStep(0xcbf29ce484222325ull, viewKey);
        // Render-texture views all use view key 0 and an empty viewport, so the target's address
        // is what tells two cameras of the same scene apart.
        h = HistoryStep(h, m_inRenderTexturePass ? reinterpret_cast<u64>(target) : 0);
        h = HistoryStep(h, scene != nullptr ? scene->Id() : 0);
        // The origin is packed with x in the upper and y in the lower 32 bits. Going through u32
        // first keeps a negative y from spilling its sign bits over x.
        h = HistoryStep(h, (static_cast<u64>(static_cast<u32>(viewport.x)) << 32) | static_cast<u32>(viewport.y));
        // A hash of 0 is replaced by 1, so the id is never 0.
        desc.historyId = h != 0 ? h : 1;
        desc.isMainView = !m_inRenderTexturePass;
        // Computed after the mask, so an effect that was switched off for this view no longer asks
        // for history. This replaces the value from ResolvePostSettings, which looked at TAA
        // alone.
        post.needsHistory = post.taaEnabled || (post.ssrEnabled && m_ssrParams.temporal) || post.ssgiEnabled;
        u32 samples = post.msaaSamples > 1 ? post.msaaSamples : 1;
        if (samples > m_msaaCeiling)
            samples = m_msaaCeiling;
        // Halves until the device accepts the count. A request for 8 under a ceiling of 4 starts
        // at 4 and drops to 2 if 4 is not supported. One sample is accepted without asking the
        // device.
        while (samples > 1 && (m_device == nullptr || !m_device->SupportsSampleCount(samples)))
            samples /= 2;
        post.msaaSamples = static_cast<u8>(samples);

        // 11. The view's lists, then the composer.
        core::ProfileScope scope("Render.AddView");
        ComposerView view;
        // Scene debug lines are shown only in main views, so they do not end up inside render
        // textures.
        if (desc.isMainView && scene != nullptr)
        {
            DebugDrawList* const* found = m_sceneDebugDraws.Find(reinterpret_cast<u64>(scene));
            view.sceneDebugDraw = found != nullptr ? *found : nullptr;
        }
        // Key 0 means that the view has no identity of its own, so no view list is looked up for
        // it.
        if (viewKey != 0)
        {
            DebugDrawList* const* found = m_viewDebugDraws.Find(viewKey);
            view.viewDebugDraw = found != nullptr ? *found : nullptr;
        }
        view.frame = frame;
        // Camera and description are locals of this call, so these pointers are valid only until
        // it returns.
        view.camera = &cameraView;
        view.desc = &desc;
        view.target = target;
        view.format = targetFormat;
        view.width = targetWidth;
        view.height = targetHeight;
        view.scene = scene;
        m_composer->AddView(view);
    }

    // Adds a view for each render-texture camera of the scene, once per scene and frame. The views
    // go through AddView, which calls this method again; the flag makes that inner call return at
    // once, so a texture camera cannot start another round.
    void RenderSubsystem::RenderTextureViews(scene::Scene* scene)
    {
        if (m_inRenderTexturePass || Contains(m_renderTextureScenes, scene))
            return;
        // Marked before collecting, so a scene without such cameras is not searched again by its
        // next view in the same frame.
        m_renderTextureScenes.PushBack(scene);
        CollectRenderTextureCameras(scene, m_frameCounter, m_renderTextureCameras);
        if (m_renderTextureCameras.IsEmpty())
            return;
        // While the flag is set, AddView treats its views as secondary: it mixes the target into
        // the history id and leaves out the scene's debug lines.
        m_inRenderTexturePass = true;
        // AddView may collect again for another scene; draw from a copy.
        core::Array<RenderTextureCamera> cameras(m_renderTextureCameras);
        for (const RenderTextureCamera& record : cameras)
        {
            assets::Texture* texture = record.texture;
            ViewFeatureMask mask;
            mask.flags[ViewFeatureMask::kNoPostProcessing] = 1;
            TargetTextureState state{texture->GpuTexture(), 8, 8};
            RenderTargetLayout layout;
            // Key 0 selects the default quality unless settings were stored under that key. The
            // layout stays at its defaults, and the aspect ratio is not computed because the
            // camera is supplied.
            AddView(scene, texture->View(), static_cast<u32>(texture->Format()), texture->Width(), texture->Height(),
                    ViewportRect{}, &record.view, state, &mask, 0, nullptr, layout);
        }
        m_inRenderTexturePass = false;
    }

    // Works out a view's post settings before its mask is applied. The base is either the
    // subsystem's own values, when the override is on, or the scene's post-process system; with
    // neither, the defaults remain. The quality level then fills in the tier values and can switch
    // effects off. Returns the object passed in.
    ViewPostSettings& RenderSubsystem::ResolvePostSettings(ViewPostSettings& out, scene::Scene* scene, u64 viewKey) const
    {
        out = ViewPostSettings();
        if (m_overrideSettings)
        {
            out.exposure = m_exposure;
            out.agxTonemap = true;
            out.bloomEnabled = m_bloomEnabled;
            out.aoMode = m_aoMode;
            out.aoStrength = m_aoStrength;
            out.aoRadius = m_aoRadius;
            out.aoIntensity = m_aoIntensity;
            out.taaEnabled = m_taaEnabled;
            out.taaBlendFactor = m_taaBlendFactor;
            out.taaVarianceGamma = m_taaVarianceGamma;
            out.fxaaEnabled = m_fxaaEnabled;
            out.fxaaSubpixel = m_fxaaSubpixel;
            out.ssrEnabled = m_ssrEnabled;
            out.ssrIntensity = m_ssrParams.intensity;
            out.bloomThreshold = m_bloomThreshold;
            out.bloomKnee = m_bloomKnee;
            out.bloomIntensity = m_bloomIntensity;
        }
        else if (PostProcessSystem* system = scene != nullptr ? scene->GetSystem<PostProcessSystem>() : nullptr)
            ViewPostSettingsFromPostProcess(out, system->EffectiveSettings());

        const RenderQualitySettings& quality = QualityFor(viewKey);
        // Tier values are filled in even when an effect is Off, since TierValue knows no such
        // case; the tests below are what disable it. For ambient occlusion, tier 3 gives 16, 3 and
        // 6, and tier 2 gives 12, 2 and 6.
        out.aoTierValueA = TierValue(quality.ambientOcclusion, 16, 12, 8);
        out.aoTierValueB = TierValue(quality.ambientOcclusion, 3, 2, 2);
        out.aoTierValueC = TierValue(quality.ambientOcclusion, 6, 6, 4);
        out.ssrTierValue = TierValue(quality.reflections, 96, 64, 32);
        out.ssgiTierValue = TierValue(quality.globalIllumination, 4, 2, 1);
        out.bloomTierValue = TierValue(quality.bloom, 7, 5, 4);
        out.fixedValue12 = 12;
        // Off in the quality level wins over the scene and over the override. The other tiers
        // leave the switch as it was, so quality never turns on an effect that the scene disabled.
        if (quality.bloom == QualityTier::Off)
            out.bloomEnabled = false;
        if (quality.ambientOcclusion == QualityTier::Off)
            out.aoMode = 0;
        if (quality.reflections == QualityTier::Off)
            out.ssrEnabled = false;
        if (quality.globalIllumination == QualityTier::Off)
            out.ssgiEnabled = false;
        // Counts of 0 and 1 both mean a single sample. The limit of 255 protects the narrow field,
        // since 256 would wrap to 0. What the device supports is checked later, in AddView.
        u32 samples = quality.msaaSamples > 1 ? quality.msaaSamples : 1;
        out.msaaSamples = static_cast<u8>(samples > 255 ? 255 : samples);
        // Without the override, antialiasing is a matter of quality and not of the scene, so TAA
        // and FXAA come from here and at most one of them is on. With the override, the values
        // copied above stay.
        if (!m_overrideSettings)
        {
            out.taaEnabled = quality.antialiasing == AaMode::TAA;
            out.needsHistory = out.taaEnabled;
            out.fxaaEnabled = quality.antialiasing == AaMode::FXAA;
        }
        return out;
    }

    // Translates scene settings into view settings, starting from defaults so that nothing from an
    // earlier use remains. TAA and FXAA are not switched here, only tuned, because
    // ResolvePostSettings takes their switches from the quality level.
    void ViewPostSettingsFromPostProcess(ViewPostSettings& out, const PostProcessSettings& s)
    {
        out = ViewPostSettings();
        // Exposure is stored in stops and becomes a factor: 0 gives 1, 1 gives 2 and -1 gives 0.5.
        // The automatic exposure limits below are converted in the same way.
        out.exposure = std::pow(2.0f, s.exposureEV);
        out.agxTonemap = s.tonemapOperator == TonemapOperator::AgX;
        out.bloomEnabled = s.bloomEnabled;
        out.bloomThreshold = s.bloomThreshold;
        out.bloomKnee = s.bloomKnee;
        out.bloomIntensity = s.bloomIntensity;
        out.aoMode = static_cast<u32>(s.aoMode);
        out.aoStrength = s.aoStrength;
        out.aoRadius = s.aoRadius;
        out.aoIntensity = s.aoIntensity;
        out.taaBlendFactor = s.taaBlendFactor;
        out.taaVarianceGamma = s.taaVarianceGamma;
        out.fxaaSubpixel = s.fxaaSubpixel;
        out.ssrEnabled = s.ssrEnabled;
        out.ssrIntensity = s.ssrIntensity;
        out.ssgiEnabled = s.ssgiEnabled;
        out.ssgiIntensity = s.ssgiIntensity;
        out.autoExposure = s.autoExposure;
        out.autoExposureKey = s.autoExposureKey;
        out.autoExposureSpeed = s.autoExposureSpeed;
        out.autoExposureMin = std::pow(2.0f, s.autoExposureMinEV);
        out.autoExposureMax = std::pow(2.0f, s.autoExposureMaxEV);
        // A grading LUT is a strip of height-by-height slices: width = height squared.
        const assets::Texture* lut = s.gradingLut.Get();
        // A texture 256 wide and 16 high passes, since 16 * 16 is 256, and gives a size of 16. The
        // product is computed in 64 bits so that a large height cannot wrap around to a false
        // match. Anything else leaves the LUT fields at their defaults.
        if (lut != nullptr && lut->View() != nullptr && lut->Height() >= 2 &&
            static_cast<u64>(lut->Width()) == static_cast<u64>(lut->Height()) * lut->Height())
        {
            out.gradingLutView = lut->View();
            out.gradingLutId = lut->Id();
            out.gradingLutSize = static_cast<f32>(lut->Height());
        }
        out.gradingIntensity = s.gradingIntensity;
    }

    // Returns a reference to the view's own settings or to the shared default. A reference to a
    // view's settings ends with ClearQualityForView, so it should not be kept beyond the current
    // use.
    const RenderQualitySettings& RenderSubsystem::QualityFor(u64 viewKey) const
    {
        RenderQualitySettings* const* found = m_qualityByView.Find(viewKey);
        return found != nullptr ? **found : m_defaultQuality;
    }

    // Existing settings are overwritten in place, so their address does not change. A new key gets
    // a heap copy whose ownership passes to the map; if that allocation fails, the view keeps
    // using the default. Key 0 also reaches the render-texture views.
    void RenderSubsystem::SetQualityForView(u64 viewKey, const RenderQualitySettings& level)
    {
        if (RenderQualitySettings** found = m_qualityByView.Find(viewKey))
        {
            **found = level;
            return;
        }
        core::UniquePtr<RenderQualitySettings> copy = core::MakeUnique<RenderQualitySettings>(&m_allocator, level);
        if (copy)
            m_qualityByView.InsertOrAssign(viewKey, copy.Release());
    }

    void RenderSubsystem::ClearQualityForView(u64 viewKey)
    {
        if (RenderQualitySettings** found = m_qualityByView.Find(viewKey))
        {
            RenderQualitySettings* level = *found;
            // The entry leaves the map before its object is freed, so the map never holds a
            // dangling pointer. The pointer was copied first because erasing invalidates the found
            // slot.
            m_qualityByView.Erase(viewKey);
            level->~RenderQualitySettings();
            m_allocator.Free(level);
        }
    }

    bool RenderSubsystem::FindSceneCamera(scene::Scene* scene, CameraView& out) const
    {
        return ExtractPrimaryCamera(scene, out, &out.clearColor, 0.0f);
    }

    // Ends the frame that Begin started. Graph textures are published after composing, so
    // ListFrameTextures reports on the last composed frame.
    void RenderSubsystem::Compose()
    {
        core::ProfileScope scope("Render.Compose");
        if (m_composer)
        {
            m_composer->Compose();
            m_composer->PublishGraphTextures(m_frameTextures);
        }
        // Runs even without a composer, as debug lines would otherwise pile up. It has to follow
        // Compose, because the views hold pointers to these lists.
        ClearDebugDraws();
    }

    void RenderSubsystem::ListFrameTextures(core::Array<FrameTextureInfo>& out)
    {
        out.Clear();
        for (const FrameTextureInfo& info : m_frameTextures)
            out.PushBack(info);
    }

    // Keeps the list sorted by Order(), with equal values in the order they were added: a 5
    // inserted into 0, 5, 5, 10 lands at index 3. Order() is read only on insertion, so a later
    // change of its value does not move the entry.
    void RenderSubsystem::InsertOrdered(core::Array<ScenePassHook*>& list, ScenePassHook* hook)
    {
        usize at = 0;
        while (at < list.Size() && list[at]->Order() <= hook->Order())
            ++at;
        list.Insert(at, hook);
    }

    void RenderSubsystem::InsertOrdered(core::Array<ScreenOverlay*>& list, ScreenOverlay* overlay)
    {
        usize at = 0;
        while (at < list.Size() && list[at]->Order() <= overlay->Order())
            ++at;
        list.Insert(at, overlay);
    }

    // Null and hooks already in the list are ignored, so adding twice still needs only one
    // removal. The list does not own the hook; it has to be removed before it is destroyed.
    void RenderSubsystem::AddScenePassHook(ScenePassHook* hook)
    {
        if (hook != nullptr && !Contains(m_scenePassHooks, hook))
            InsertOrdered(m_scenePassHooks, hook);
    }

    void RenderSubsystem::RemoveScenePassHook(ScenePassHook* hook) { RemoveFirst(m_scenePassHooks, hook); }

    // The same rules as for hooks: no null, no duplicates and no ownership. DrawOverlays calls the
    // overlays in this sorted order.
    void RenderSubsystem::AddOverlay(ScreenOverlay* overlay)
    {
        if (overlay != nullptr && !Contains(m_overlays, overlay))
            InsertOrdered(m_overlays, overlay);
    }

    void RenderSubsystem::RemoveOverlay(ScreenOverlay* overlay) { RemoveFirst(m_overlays, overlay); }

    // Destroys the depth texture at once instead of retiring it, so the GPU must have finished
    // with it. The view goes before the texture it refers to. The chosen format is kept, and
    // clearing the pointer makes the next DrawOverlays create a new texture.
    void RenderSubsystem::ReleaseOverlayDepth()
    {
        if (m_device != nullptr)
        {
            if (m_overlayDepthView != nullptr)
                m_device->DestroyTextureView(&m_overlayDepthView);
            if (m_overlayDepth != nullptr)
                m_device->DestroyTexture(&m_overlayDepth);
        }
        m_overlayDepthView = nullptr;
        m_overlayDepth = nullptr;
        m_overlayDepthWidth = 0;
        m_overlayDepthHeight = 0;
    }

    // Draws all overlays over an already rendered target in one pass, with a depth-stencil buffer
    // of its own if the device offers a usable format. It needs no composer. Nothing is recorded
    // when there is no overlay, an input is null or the size is zero.
    void RenderSubsystem::DrawOverlays(rhi::CommandEncoder* encoder, rhi::TextureView* target, u32 targetFormat, u32 width,
                                       u32 height, i32 frameIndex, rhi::TextureView* alternateView, const f32* viewport,
                                       i32 extra)
    {
        if (target == nullptr || width == 0 || height == 0 || m_overlays.IsEmpty() || encoder == nullptr || m_device == nullptr)
            return;
        if (!m_overlayDepthChosen)
        {
            // Set before the search, so a device that accepts none of the formats is not probed
            // again on every call.
            m_overlayDepthChosen = true;
            for (u32 format : {42u, 44u, 45u})
            {
                rhi::TextureDesc desc;
                desc.dimension = rhi::TextureDimension::Dim2D;
                desc.format = static_cast<rhi::TextureFormat>(format);
                // A tiny texture is enough to learn whether the device can create the format; it
                // is destroyed at once because no command has used it. The first format that works
                // is taken, so the order of the list is the order of preference.
                desc.width = 4;
                desc.height = 4;
                desc.depth = 1;
                desc.arrayLayers = 1;
                desc.mipLevels = 1;
                desc.sampleCount = 1;
                desc.usage = kDepthStencilUsage;
                rhi::Texture* probe = nullptr;
                if (m_device->CreateTexture(desc, &probe) == core::ErrorCode::Ok && probe != nullptr)
                {
                    m_device->DestroyTexture(&probe);
                    m_overlayDepthFormat = format;
                    break;
                }
            }
        }
        // The overlay depth retires through the queue even when Init stopped before binding it.
        BindDestroyQueue();
        // The texture must match the target's size exactly, so going from 1280 by 720 to 1920 by
        // 1080 replaces it. Calls that alternate between two sizes recreate it every time.
        if (m_overlayDepthFormat != 0 && (m_overlayDepth == nullptr || m_overlayDepthWidth != width || m_overlayDepthHeight != height))
        {
            // Earlier frames may still be using the old view and texture on the GPU, so both are
            // retired through the queue instead of being destroyed here.
            if (m_overlayDepthView != nullptr)
                m_destroyQueue.PushTextureView(m_overlayDepthView);
            if (m_overlayDepth != nullptr)
                m_destroyQueue.PushTexture(m_overlayDepth);
            m_overlayDepthView = nullptr;
            m_overlayDepth = nullptr;
            rhi::TextureDesc desc;
            desc.dimension = rhi::TextureDimension::Dim2D;
            desc.format = static_cast<rhi::TextureFormat>(m_overlayDepthFormat);
            desc.width = width;
            desc.height = height;
            desc.depth = 1;
            desc.arrayLayers = 1;
            desc.mipLevels = 1;
            desc.sampleCount = 1;
            desc.usage = kDepthStencilUsage;
            desc.label = "screen.overlay.ds";
            if (m_device->CreateTexture(desc, &m_overlayDepth) == core::ErrorCode::Ok && m_overlayDepth != nullptr)
            {
                rhi::TextureViewDesc viewDesc;
                viewDesc.format = desc.format;
                viewDesc.dimension = rhi::TextureViewDimension::View2D;
                viewDesc.mipLevelCount = 1;
                viewDesc.arrayLayerCount = 1;
                viewDesc.aspect = rhi::TextureAspect::All;
                if (m_device->CreateTextureView(m_overlayDepth, viewDesc, &m_overlayDepthView) != core::ErrorCode::Ok ||
                    m_overlayDepthView == nullptr)
                {
                    // A texture without a view is of no use, so it is given up as well. The code
                    // below tests only the view and then draws without depth.
                    m_destroyQueue.PushTexture(m_overlayDepth);
                    m_overlayDepth = nullptr;
                    m_overlayDepthView = nullptr;
                }
            }
            else
                m_overlayDepth = nullptr;
            // The size is recorded even after a failure, but the null texture makes the next call
            // try again.
            m_overlayDepthWidth = width;
            m_overlayDepthHeight = height;
        }

        rhi::TextureView* colorView = target;
        u32 colorFormat = targetFormat;
        // The alternate view is used only if the target's format has a partner, because the pass
        // and the overlays' pipelines must name the format of the view they draw to. With target
        // format 19, colour goes through the alternate view as format 18.
        u32 partner = SrgbPartner(targetFormat);
        const bool throughAlternate = alternateView != nullptr && partner != 0;
        if (throughAlternate)
        {
            colorView = alternateView;
            colorFormat = partner;
        }
        rhi::RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = colorView;
        // Loading keeps the image already in the target; clearing would erase the frame beneath
        // the overlays.
        pass.colorAttachments[0].loadOp = rhi::LoadOp::Load;
        pass.colorAttachments[0].storeOp = rhi::StoreOp::Store;
        pass.label = "screen.overlays";
        if (m_overlayDepthView != nullptr)
        {
            rhi::TextureBarrier barrier;
            barrier.texture = m_overlayDepth;
            barrier.before = 0;
            // The texture has to be in the depth-write state before the pass begins, since
            // barriers cannot be recorded inside a render pass.
            barrier.after = kDepthWriteState;
            rhi::BarrierDesc barriers;
            barriers.textures = core::Span<const rhi::TextureBarrier>(&barrier, 1);
            encoder->barrier(barriers);
            pass.hasDepthStencil = true;
            pass.depthView = m_overlayDepthView;
            // Depth and stencil are cleared at the start and discarded at the end, so nothing
            // passes from one call to the next. All overlays of a call share the same buffer.
            pass.depthLoadOp = rhi::LoadOp::Clear;
            pass.depthStoreOp = rhi::StoreOp::Discard;
            pass.clearDepth = 1.0f;
            pass.stencilLoadOp = rhi::LoadOp::Clear;
            pass.stencilStoreOp = rhi::StoreOp::Discard;
            pass.clearStencil = 0;
        }
        OverlayTarget overlayTarget;
        overlayTarget.view = colorView;
        overlayTarget.format = colorFormat;
        overlayTarget.width = width;
        overlayTarget.height = height;
        // A format of 0 tells the overlays that the pass has no depth attachment, so their
        // pipelines can be chosen to match it.
        overlayTarget.depthFormat = m_overlayDepthView != nullptr ? m_overlayDepthFormat : 0;
        overlayTarget.frameIndex = frameIndex;
        overlayTarget.viewport = viewport;
        overlayTarget.extra = extra;
        // True only when an sRGB target is drawn through its plain partner, as with target 19 and
        // view 18. In the opposite case, target 18 through view 19, it stays false although the
        // alternate view is in use.
        overlayTarget.alternateView = throughAlternate && IsSrgbOfPair(targetFormat);
        // Every overlay prepares before the pass opens, because copies and barriers need the
        // command encoder outside a render pass.
        for (ScreenOverlay* overlay : m_overlays)
            overlay->Prepare(encoder, overlayTarget);
        rhi::RenderPassEncoder* passEncoder = encoder->beginRenderPass(pass);
        // If the pass cannot begin, the overlays have been prepared but Draw is not called, so an
        // overlay must not count on the two coming in pairs.
        if (passEncoder == nullptr)
            return;
        for (ScreenOverlay* overlay : m_overlays)
            overlay->Draw(passEncoder, overlayTarget);
        passEncoder->End();
    }

    // Drops whatever is keyed by the scene's address. A later scene could be created at the same
    // address and would otherwise take over the old extractors and debug lines.
    void RenderSubsystem::OnSceneDestroyed(scene::Scene* scene)
    {
        usize kept = 0;
        for (usize i = 0; i < m_sceneExtractors.Size(); ++i)
        {
            // Compacts in place and keeps the order of the rest: for scenes A, B, A, destroying A
            // moves B to the front and leaves kept at 1.
            if (m_sceneExtractors[i].scene != scene)
                m_sceneExtractors[kept++] = m_sceneExtractors[i];
        }
        m_sceneExtractors.Resize(kept);
        u64 key = reinterpret_cast<u64>(scene);
        if (DebugDrawList** found = m_sceneDebugDraws.Find(key))
        {
            DebugDrawList* list = *found;
            m_sceneDebugDraws.Erase(key);
            list->~DebugDrawList();
            m_allocator.Free(list);
        }
    }

    // Finds the scene's list or creates it on first use; null means that the allocation failed.
    // The list is a heap object of its own, so the pointer stays valid while the map grows, until
    // OnSceneDestroyed frees it. Compose only empties it.
    DebugDrawList* RenderSubsystem::DebugDrawFor(scene::Scene* scene)
    {
        u64 key = reinterpret_cast<u64>(scene);
        if (DebugDrawList** found = m_sceneDebugDraws.Find(key))
            return *found;
        core::UniquePtr<DebugDrawList> list = core::MakeUnique<DebugDrawList>(&m_allocator);
        if (!list)
            return nullptr;
        DebugDrawList* raw = list.Release();
        m_sceneDebugDraws.InsertOrAssign(key, raw);
        return raw;
    }

    // Works like DebugDrawFor but with the view key. AddView ignores lists under key 0, so lines
    // added there are not drawn.
    DebugDrawList* RenderSubsystem::DebugDrawForView(u64 viewKey)
    {
        if (DebugDrawList** found = m_viewDebugDraws.Find(viewKey))
            return *found;
        core::UniquePtr<DebugDrawList> list = core::MakeUnique<DebugDrawList>(&m_allocator);
        if (!list)
            return nullptr;
        DebugDrawList* raw = list.Release();
        m_viewDebugDraws.InsertOrAssign(viewKey, raw);
        return raw;
    }

    // Empties the lists without freeing them, so pointers handed out by DebugDrawFor and
    // DebugDrawForView stay usable in the next frame.
    void RenderSubsystem::ClearDebugDraws()
    {
        m_globalDebugDraw.Clear();
        m_screenDebugDraw.Clear();
        for (auto& entry : m_sceneDebugDraws)
            entry.value->Clear();
        for (auto& entry : m_viewDebugDraws)
            entry.value->Clear();
    }

    // The id is the renderer's index in the list, so entries must not be reordered or removed
    // singly while ids are in use. A null renderer gives 0xFFFF and takes no index.
    u16 RenderSubsystem::AddSceneRenderer(SceneRenderer* renderer)
    {
        if (renderer == nullptr)
            return 0xFFFF;
        u16 id = static_cast<u16>(m_sceneRenderers.Size());
        renderer->SetId(id);
        m_sceneRenderers.PushBack(renderer);
        return id;
    }

    // Duplicates are not filtered, so an extractor registered twice for a scene runs twice. The
    // pointer is not owned and must stay valid until the scene is destroyed or the entry is
    // otherwise removed.
    void RenderSubsystem::RegisterSceneExtractor(scene::Scene* scene, SceneExtractor* extractor)
    {
        if (extractor != nullptr)
            m_sceneExtractors.PushBack(ExtractorEntry{scene, extractor});
    }

    // Creates the picking pass on first use, provided there is a creator and a device, and returns
    // the existing one afterwards. Begin and RequestPick both come through here, and a failed
    // creation is tried again on the next call.
    RenderPassObject* RenderSubsystem::PickingPass()
    {
        u32 index = static_cast<u32>(RenderObjectSlot::Picking);
        if (!m_passes[index] && m_creators.passes[index] != nullptr && m_device != nullptr)
        {
            RenderObjectArgs args;
            args.device = m_device;
            args.shaders = m_shaders;
            args.framesInFlight = m_framesInFlight;
            m_passes[index] = m_creators.passes[index](&m_allocator, args);
            if (m_passes[index])
                m_passes[index]->SetDestroyQueue(&m_destroyQueue);
        }
        return m_passes[index].Get();
    }

    // Returns an id for the query methods below, or 0 when the request cannot be made. Key 0 is
    // refused because it does not identify a view.
    u32 RenderSubsystem::RequestPick(u64 viewKey, i32 x, i32 y, u32 width, u32 height)
    {
        if (viewKey == 0)
            return 0;
        RenderPassObject* object = PickingPass();
        GpuPickPass* picks = dynamic_cast<GpuPickPass*>(object);
        return picks != nullptr ? picks->Request(viewKey, PickRect{x, y, width, height}) : 0;
    }

    // Looks the pass up without creating it: if none exists, no request can be pending. A
    // dynamic_cast of a null pointer gives null, so no separate test is needed.
    bool RenderSubsystem::IsPickPending(u32 id) const
    {
        RenderPassObject* object = PassObject(RenderObjectSlot::Picking);
        GpuPickPass* picks = dynamic_cast<GpuPickPass*>(object);
        return picks != nullptr && picks->IsPending(id);
    }

    // False covers both a missing pass and a result that cannot be taken, so a caller that has to
    // tell them apart should ask IsPickPending as well.
    bool RenderSubsystem::TakePickResult(u32 id, PickResult& out)
    {
        RenderPassObject* object = PassObject(RenderObjectSlot::Picking);
        GpuPickPass* picks = dynamic_cast<GpuPickPass*>(object);
        return picks != nullptr && picks->TakeResult(id, out);
    }

    void RenderSubsystem::CancelPicks(u64 viewKey)
    {
        RenderPassObject* object = PassObject(RenderObjectSlot::Picking);
        if (GpuPickPass* picks = dynamic_cast<GpuPickPass*>(object))
            picks->Cancel(viewKey);
    }

    // The fallback 0 is also a valid id, so the return value alone does not show whether a mesh
    // renderer exists.
    u16 RenderSubsystem::MeshRendererId() const
    {
        RenderPassObject* mesh = PassObject(RenderObjectSlot::MeshRenderer);
        SceneRenderer* renderer = mesh != nullptr ? mesh->AsSceneRenderer() : nullptr;
        return renderer != nullptr ? renderer->Id() : 0;
    }

    bool RenderSubsystem::SetSkyCubeSource(u32 faceSize, core::Span<const u8> bytes)
    {
        IblPass* ibl = PassAs<IblPass>(PassObject(RenderObjectSlot::ImageBasedLighting));
        return ibl != nullptr && ibl->SetSkyCubeSource(faceSize, bytes);
    }

    bool RenderSubsystem::SetSkyEquirectSource(u32 width, u32 height, core::Span<const u8> bytes)
    {
        IblPass* ibl = PassAs<IblPass>(PassObject(RenderObjectSlot::ImageBasedLighting));
        return ibl != nullptr && ibl->SetSkyEquirectSource(width, height, bytes);
    }

    // Changes the default level only; views with settings of their own keep them. Shadow maps,
    // environment maps and probes are shared by all views, so their sizes follow this level and
    // are pushed to the passes here. Passes that do not exist are skipped.
    void RenderSubsystem::SetQualityLevel(const RenderQualitySettings& level)
    {
        m_defaultQuality = level;
        if (RenderPassObject* shadows = PassObject(RenderObjectSlot::ShadowResources))
        {
            u32 first = 0, second = 0;
            ShadowMapSizesForTier(level.shadows, first, second);
            shadows->SetSizes(first, second);
        }
        bool high = level.environmentResolution != ResolutionTier::Low;
        if (RenderPassObject* ibl = PassObject(RenderObjectSlot::ImageBasedLighting))
            ibl->SetSizes(high ? 256 : 128, 0);
        if (RenderPassObject* probes = PassObject(RenderObjectSlot::ReflectionProbes))
            probes->SetSizes(high ? 128 : 64, 0);
    }

    // Applies the same clamping and halving as AddView, but to the default quality. A view with
    // its own quality or with a sample count in its mask may therefore end up with a different
    // number.
    u32 RenderSubsystem::CurrentSampleCount() const
    {
        u32 samples = m_defaultQuality.msaaSamples > 1 ? m_defaultQuality.msaaSamples : 1;
        if (samples > m_msaaCeiling)
            samples = m_msaaCeiling;
        while (samples > 1 && (m_device == nullptr || !m_device->SupportsSampleCount(samples)))
            samples /= 2;
        return samples;
    }

    // Counts of 0 and 1 are supported even without a device. Higher ones need the resolve pass,
    // must not exceed the ceiling and have to be accepted by the device.
    bool RenderSubsystem::SupportsMsaa(u32 samples) const
    {
        if (samples < 2)
            return true;
        return PassObject(RenderObjectSlot::MsaaResolve) != nullptr && samples <= m_msaaCeiling && m_device != nullptr &&
               m_device->SupportsSampleCount(samples);
    }

    // Both outputs are set first, so the caller gets zeros and not stale numbers when there is no
    // composer.
    void RenderSubsystem::ViewItemCounts(i32& drawn, i32& culled) const
    {
        drawn = 0;
        culled = 0;
        if (m_composer)
            m_composer->ViewItemCounts(drawn, culled);
    }
} // namespace render
