#pragma once
// The objects the render subsystem owns and how they are made: RenderPassObject (the interface of
// every pass, renderer and GPU helper it keeps), FrameComposer (the interface of the object that
// turns the frame's views into a render graph), SceneExtractor (a module's per-scene render part),
// and RenderCreators, the one table of creators Init makes them from. A slot left empty is an
// object the frame runs without.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Memory/Allocator.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

namespace materials
{
    class MaterialGpuCache;
    class MeshPipelineCache;
} // namespace materials

namespace rhi
{
    class CommandEncoder;
    class Device;
    class TextureView;
} // namespace rhi

namespace scene
{
    class Scene;
}

namespace shaders
{
    class ShaderSystem;
}

namespace render
{
    class DebugDrawList;
    class DeferredDestroyQueue;
    class ExtractFrame;
    class SceneRenderer;
    class ScenePassHook;
    struct CameraView;
    struct RenderViewDesc;

    // The slots of the pass objects, in the order Init makes them.
    enum class RenderObjectSlot : u32
    {
        MeshRenderer,
        SpriteRenderer,
        ClusteredLights,
        Tonemap,
        ShadowResources,
        ImageBasedLighting,
        ReflectionProbes,
        Sky,
        Bloom,
        Taa,
        Ao,
        Ssr,
        Ssgi,
        MsaaResolve,
        Fxaa,
        DebugBlit,
        Decals,
        DebugRenderer,
        AutoExposure,
        Picking,
        Count,
    };
    inline constexpr u32 kRenderObjectSlots = static_cast<u32>(RenderObjectSlot::Count);

    // A pass, renderer or GPU helper owned by the render subsystem.
    class RenderPassObject
    {
    public:
        virtual ~RenderPassObject() = default;
        // Makes the object's GPU state; anything but Ok makes the owner destroy it.
        virtual core::ErrorCode Init() { return core::ErrorCode::Ok; }
        // The queue its replaced GPU objects retire through.
        virtual void SetDestroyQueue(DeferredDestroyQueue* queue) { static_cast<void>(queue); }
        // Sizes that follow the quality level: the shadow maps' two sizes, the environment size or
        // the probe size (second 0).
        virtual void SetSizes(u32 first, u32 second)
        {
            static_cast<void>(first);
            static_cast<void>(second);
        }
        // The renderer interface when the object draws scene items (mesh and sprite renderers).
        virtual SceneRenderer* AsSceneRenderer() { return nullptr; }
        // The slot whose interface the object implements (Render/Compose/PassInterfaces.h);
        // Count for an object the composer does not call.
        virtual RenderObjectSlot Kind() const { return RenderObjectSlot::Count; }
    };

    // The object as the interface of its slot, or null when it is absent or of another kind.
    template <class T>
    T* PassAs(RenderPassObject* object)
    {
        return object != nullptr && object->Kind() == T::kSlot ? static_cast<T*>(object) : nullptr;
    }


    // What a pass creator is given.
    struct RenderObjectArgs
    {
        rhi::Device* device = nullptr;
        shaders::ShaderSystem* shaders = nullptr;
        u32 framesInFlight = 1;
        materials::MeshPipelineCache* meshStore = nullptr;
        materials::MaterialGpuCache* materialCache = nullptr;
    };

    // A texture of the last composed graph.
    struct FrameTextureInfo
    {
        core::WideString name;
        u32 width = 0;
        u32 height = 0;
        u8 graphByte = 0;
        bool isDepth = false;
    };

    // The values the render subsystem hands the composer at the start of every frame.
    struct ComposerFrameSettings
    {
        f32 time = 0.0f;
        f32 bloomIntensity = 0.05f;
        f32 bloomThreshold = 1.0f;
        f32 bloomKnee = 0.6f;
        bool taaEnabled = false;
        f32 taaBlendFactor = 0.97f;
        f32 taaVarianceGamma = 1.25f;
        f32 taaExtra = 0.03125f;
        u32 aoMode = 0;
        f32 aoStrength = 0.6f;
        f32 aoRadius = 0.5f;
        f32 aoIntensity = 1.0f;
        u32 aoDebugMode = 0;
        bool fxaaEnabled = false;
        f32 fxaaSubpixel = 0.75f;
        bool prepass = true;
        bool frustumCulling = true;
        DebugDrawList* globalDebugDraw = nullptr;
        DebugDrawList* screenDebugDraw = nullptr;
        RenderPassObject* debugRenderer = nullptr;
        core::Span<ScenePassHook* const> scenePassHooks;
        RenderPassObject* decals = nullptr;
        RenderPassObject* ssr = nullptr;
        RenderPassObject* ssgi = nullptr;
        bool ssrEnabled = false;
        const void* ssrParams = nullptr;
        RenderPassObject* msaaResolve = nullptr;
        RenderPassObject* picking = nullptr;
        RenderPassObject* reflectionProbes = nullptr;
    };

    // One view as the composer receives it.
    struct ComposerView
    {
        ExtractFrame* frame = nullptr;
        const CameraView* camera = nullptr;
        const RenderViewDesc* desc = nullptr;
        rhi::TextureView* target = nullptr;
        u32 format = 0;
        u32 width = 0;
        u32 height = 0;
        DebugDrawList* sceneDebugDraw = nullptr;
        scene::Scene* scene = nullptr;
        DebugDrawList* viewDebugDraw = nullptr;
    };

    class FrameComposer
    {
    public:
        virtual ~FrameComposer() = default;
        virtual void Configure(const ComposerFrameSettings& settings) { static_cast<void>(settings); }
        virtual void BeginFrame(rhi::CommandEncoder* encoder, u32 frameIndex)
        {
            static_cast<void>(encoder);
            static_cast<void>(frameIndex);
        }
        virtual void AddView(const ComposerView& view) = 0;
        virtual void Compose() = 0;
        // Replaces `out` with the textures of the composed graph.
        virtual void PublishGraphTextures(core::Array<FrameTextureInfo>& out) { out.Clear(); }
        virtual void SetFrameTime(f32 seconds) { static_cast<void>(seconds); }
        // Items drawn and items culled over the frame's views.
        virtual void ViewItemCounts(i32& drawn, i32& culled) const
        {
            drawn = 0;
            culled = 0;
        }
    };

    // What the composer creator is given (the pass objects by slot, each possibly null).
    struct FrameComposerArgs
    {
        rhi::Device* device = nullptr;
        core::Array<SceneRenderer*>* sceneRenderers = nullptr;
        u32 framesInFlight = 1;
        RenderPassObject* passes[kRenderObjectSlots] = {};
    };

    // A module's per-scene render part (terrain, vegetation, particles), run by every first view
    // of its scene in a frame.
    class SceneExtractor
    {
    public:
        virtual ~SceneExtractor() = default;
        virtual void Extract(ExtractFrame& frame) = 0;
    };

    using PassCreator = core::UniquePtr<RenderPassObject> (*)(core::Allocator* allocator, const RenderObjectArgs& args);
    using ComposerCreator = core::UniquePtr<FrameComposer> (*)(core::Allocator* allocator, const FrameComposerArgs& args);
    using MeshStoreCreator = core::UniquePtr<materials::MeshPipelineCache> (*)(core::Allocator* allocator,
                                                                                shaders::ShaderSystem* shaders,
                                                                                rhi::Device* device, u32 framesInFlight);
    using MaterialCacheCreator = core::UniquePtr<materials::MaterialGpuCache> (*)(core::Allocator* allocator);

    // The one table Init makes its objects from; modules that bring a pass fill its slot.
    struct RenderCreators
    {
        MeshStoreCreator meshStore = nullptr;
        MaterialCacheCreator materialCache = nullptr;
        PassCreator passes[kRenderObjectSlots] = {};
        ComposerCreator composer = nullptr;
    };

    // The mesh pipeline cache, the material cache and the scene frame composer; every pass slot empty.
    RenderCreators DefaultRenderCreators();

    // The creator of a T made from (device, shaders, framesInFlight) with alignment 8.
    template <class T>
    core::UniquePtr<RenderPassObject> CreatePassObject(core::Allocator* allocator, const RenderObjectArgs& args)
    {
        void* block = allocator->Allocate(sizeof(T), 8);
        if (block == nullptr)
            return core::UniquePtr<RenderPassObject>(nullptr, allocator);
        return core::UniquePtr<RenderPassObject>(new (block) T(args), allocator);
    }
} // namespace render
