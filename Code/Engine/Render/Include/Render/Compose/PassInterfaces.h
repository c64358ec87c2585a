#pragma once
// The interfaces through which the frame composer calls the lighting and post-processing passes.
// Each pass object derives from the interface of its slot (RenderObjectSlot); the composer reaches
// it with PassAs<T>, so an empty slot, or an object of another kind, is a pass the frame runs
// without. The argument records list what each declaration receives, in the order the pass reads
// it; the passes own the meaning of the values the composer only hands on.

#include "Core/Containers/Span.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Vector.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Render/Core/RenderObjects.h"
#include "Render/Frame/ViewConstants.h"
#include "Render/Graph/RenderGraphTypes.h"

namespace rhi
{
    class Buffer;
    class CommandEncoder;
    class RenderPassEncoder;
    class RenderPipeline;
    class Texture;
    class TextureView;
} // namespace rhi

namespace render
{
    class ExtractFrame;
    class RenderGraph;
    class RenderView;
    struct ProbeRecord;
    struct RenderViewDesc;
    struct ViewNameAndLens;

    // --- clustered lights ---

    class ClusteredLights : public RenderPassObject
    {
    public:
        static constexpr RenderObjectSlot kSlot = RenderObjectSlot::ClusteredLights;
        RenderObjectSlot Kind() const final { return kSlot; }
        virtual void Prepare(u32 frameIndex) = 0;
        // The view's light grid; the composer hands the record on unread.
        virtual LightGridBindings Declare(RenderGraph& graph, const RenderView& view, u32 frameIndex, u32 viewIndex) = 0;
    };

    // --- shadow resources ---

    class ShadowResources : public RenderPassObject
    {
    public:
        static constexpr RenderObjectSlot kSlot = RenderObjectSlot::ShadowResources;
        static constexpr u32 kTilesPerLayer = 16;
        static constexpr u32 kCascades = 4;
        RenderObjectSlot Kind() const final { return kSlot; }
        virtual u32 TileSize() const = 0;
        u32 AtlasSize() const { return 4 * TileSize(); }
        virtual u32 CascadeResolution() const = 0;
        virtual u32 FramesInFlight() const = 0;
        virtual u32 DepthFormat() const { return static_cast<u32>(rhi::TextureFormat::Depth32Float); }
        // This frame slot's two-layer atlas, made on demand; null when it cannot be made.
        virtual rhi::TextureView* AtlasView(u32 frameIndex) = 0;
        // This frame slot's cascade map of clamp(viewCount, 1, 4) x 4 layers; null on failure.
        virtual rhi::TextureView* CascadeMapView(u32 frameIndex, u32 viewCount) = 0;
        virtual RenderGraphResource ImportAtlas(RenderGraph& graph, u32 frameIndex) = 0;
        virtual RenderGraphResource ImportCascadeMap(RenderGraph& graph, u32 frameIndex) = 0;
        // The full-screen pipeline that clears one tile; null when it cannot be built.
        virtual rhi::RenderPipeline* TileClearPipeline() = 0;
        // Change whenever a shadow texture (any, or the atlas) is made again.
        virtual u64 Generation() const = 0;
        virtual u64 AtlasGeneration() const = 0;
    };

    // --- image-based lighting ---

    // A scene's environment as the lighting pass made it this frame.
    struct IblEnvironment
    {
        rhi::Texture* environment = nullptr;
        rhi::TextureView* environmentView = nullptr;
        RenderGraphResource environmentHandle;
        rhi::Texture* prefiltered = nullptr;
        rhi::TextureView* prefilteredView = nullptr;
        RenderGraphResource prefilteredHandle;
        rhi::Buffer* shBuffer = nullptr;
        RenderGraphResource shHandle;
        u64 version = 0;
        // The sky inputs.
        rhi::TextureView* skyTexture = nullptr;
        core::Float4 skyParameters;
        f32 skyIntensity = 1.0f;
        f32 backgroundIntensity = 1.0f;
    };

    class IblPass : public RenderPassObject
    {
    public:
        static constexpr RenderObjectSlot kSlot = RenderObjectSlot::ImageBasedLighting;
        RenderObjectSlot Kind() const final { return kSlot; }
        virtual bool Enabled() const = 0;
        virtual void BuildPipelines(RenderGraph& graph) = 0;
        virtual void Prepare(rhi::CommandEncoder* encoder) = 0;
        // The scene's environment, or null.
        virtual const IblEnvironment* Declare(const ExtractFrame& frame, const IblEnvironment* previous, core::Float3 sunDirection,
                                              RenderGraph& graph) = 0;
        virtual rhi::TextureView* BrdfView() const = 0;
        virtual RenderGraphResource BrdfHandle() const = 0;
        virtual f32 MaxPrefilteredLevel() const { return 4.0f; }
        // The global sky sources of the HDREquirect and Cubemap modes (six faces of faceSize^2
        // sRGB RGBA8 texels; width x height RGBA32F texels); false when ignored.
        virtual bool SetSkyCubeSource(u32 faceSize, core::Span<const u8> bytes)
        {
            static_cast<void>(faceSize);
            static_cast<void>(bytes);
            return false;
        }
        virtual bool SetSkyEquirectSource(u32 width, u32 height, core::Span<const u8> bytes)
        {
            static_cast<void>(width);
            static_cast<void>(height);
            static_cast<void>(bytes);
            return false;
        }
    };

    // --- reflection probes ---

    struct ProbeUpdate
    {
        u32 probeIndex = 0;
        core::Float3 position;
        const ExtractFrame* frame = nullptr;
    };

    class ReflectionProbePass : public RenderPassObject
    {
    public:
        static constexpr RenderObjectSlot kSlot = RenderObjectSlot::ReflectionProbes;
        RenderObjectSlot Kind() const final { return kSlot; }
        virtual void BeginFrame() = 0;
        virtual void AddProbes(const ExtractFrame& frame, core::Span<const ProbeRecord> probes) = 0;
        virtual u32 ProbeCount() const = 0;
        virtual void RefreshGpuData() = 0;
        virtual rhi::Buffer* ProbeBuffer() const = 0;
        virtual const void* ProbeData() const = 0;
        // The prefiltered cube array the forward program samples (null without one), and where
        // this frame's records start in the probe buffer.
        virtual rhi::TextureView* PrefilteredView() const { return nullptr; }
        virtual u64 ProbeBufferOffset() const { return 0; }
        virtual void Prepare(rhi::CommandEncoder* encoder) = 0;
        virtual RenderGraphResource ImportCaptured(RenderGraph& graph) = 0;
        virtual RenderGraphResource ImportPrefiltered(RenderGraph& graph) = 0;
        virtual core::Span<const ProbeUpdate> UpdateList() const = 0;
        virtual u32 Resolution() const = 0;
        u32 LayerBase(u32 probeIndex) const { return 6 * probeIndex; }
        // The scene's probes in the probe list: first and count.
        virtual void ProbeRange(const ExtractFrame* frame, u32& first, u32& count) const = 0;
        virtual void DeclareBlit(RenderGraph& graph, u32 probeIndex, RenderGraphResource captured, RenderGraphResource prefiltered) = 0;
        virtual bool PrefilterReady() const = 0;
        virtual void DeclarePrefilter(RenderGraph& graph, u32 probeIndex, RenderGraphResource prefiltered) = 0;
        // The probe's capture was declared: every pass since `firstPass` (a PassCount of `graph`)
        // belongs to it, and a frame that does not record them all leaves it to capture again.
        virtual void MarkCaptured(u32 probeIndex, RenderGraph& graph, u32 firstPass) = 0;
    };

    // --- sky ---

    struct SkyDeclare
    {
        RenderGraphResource color;
        RenderGraphResource velocity;
        RenderGraphResource depth;
        u32 colorFormat = 0;
        u32 depthFormat = 0;
        core::Float4x4 inverseViewProjection = core::Float4x4::Identity();
        // The motion view-projection the background's velocity is measured against.
        core::Float4x4 previousViewProjection = core::Float4x4::Identity();
        core::Float2 jitter;
        core::Float2 previousJitter;
        core::Float3 cameraPosition;
        f32 backgroundIntensity = 1.0f;
        // The way the sun's light travels, (0, -1, 0) without a sun; its disc in degrees and its
        // intensity (0 for the textured sky modes, whose image holds its own sun).
        core::Float3 sunDirection{0.0f, -1.0f, 0.0f};
        f32 sunAngularSize = 0.5f;
        f32 sunIntensity = 1.0f;
        f32 constants[3] = {1.0f, 0.98f, 0.92f};
        u32 x = 0, y = 0, width = 0, height = 0;
        u32 frameIndex = 0;
        u32 viewIndex = 0;
        const IblEnvironment* environment = nullptr;
        u32 sampleCount = 1;
        // The whole texture, or one layer for a probe face.
        SubresourceRange colorRange;
    };

    class SkyPass : public RenderPassObject
    {
    public:
        static constexpr RenderObjectSlot kSlot = RenderObjectSlot::Sky;
        RenderObjectSlot Kind() const final { return kSlot; }
        virtual void Declare(RenderGraph& graph, const SkyDeclare& args) = 0;
    };

    // --- tone map ---

    struct ExposureBlock
    {
        bool texturePresent = false;
        RenderGraphResource texture;
        f32 key = 0.18f;
        f32 minimum = 0.0625f;
        f32 maximum = 16.0f;
    };

    struct GradingBlock
    {
        rhi::TextureView* lut = nullptr;
        u64 lutId = 0;
        f32 lutSize = 0.0f;
        f32 intensity = 1.0f;
    };

    struct TonemapDeclare
    {
        RenderGraphResource color;
        RenderGraphResource bloom;
        RenderGraphResource aoDebugInput;
        RenderGraphResource output;
        bool clear = false;
        // The view's description; null for the copy of an internal-resolution view.
        const RenderViewDesc* desc = nullptr;
        core::Float4 clearColor{0.0f, 0.0f, 0.0f, 1.0f};
        u32 targetFormat = 0;
        u32 x = 0, y = 0, width = 0, height = 0;
        u32 frameIndex = 0;
        u32 viewIndex = 0;
        f32 exposure = 1.0f;
        f32 bloomIntensity = 0.0f;
        core::Float2 viewportScale{1.0f, 1.0f};
        core::Float2 viewportOffset;
        f32 zero = 0.0f;
        bool aoDebug = false;
        bool agx = false;
        bool noTaa = true;
        ExposureBlock exposureBlock;
        GradingBlock grading;
        bool copyMode = false;
        u32 rotation = 0;
    };

    class TonemapPass : public RenderPassObject
    {
    public:
        static constexpr RenderObjectSlot kSlot = RenderObjectSlot::Tonemap;
        RenderObjectSlot Kind() const final { return kSlot; }
        virtual u32 HdrFormat() const { return static_cast<u32>(rhi::TextureFormat::RGBA16Float); }
        virtual void Declare(RenderGraph& graph, const TonemapDeclare& args) = 0;
    };

    // --- bloom ---

    class BloomPass : public RenderPassObject
    {
    public:
        static constexpr RenderObjectSlot kSlot = RenderObjectSlot::Bloom;
        RenderObjectSlot Kind() const final { return kSlot; }
        // The bloom texture, or an invalid handle (sizes of 3 or less).
        virtual RenderGraphResource Declare(RenderGraph& graph, RenderGraphResource color, u32 width, u32 height, f32 threshold,
                                            f32 knee, u32 tier) = 0;
    };

    // --- temporal anti-aliasing ---

    struct TaaDeclare
    {
        RenderGraphResource color;
        RenderGraphResource velocity;
        RenderGraphResource depth;
        u32 historySlot = 0;
        u32 width = 0, height = 0;
        f32 blendFactor = 0.97f;
        f32 varianceGamma = 1.25f;
        f32 extra = 0.03125f;
        f32 nearPlane = 0.1f;
        f32 farPlane = 1000.0f;
        bool orthographic = false;
    };

    class TaaPass : public RenderPassObject
    {
    public:
        static constexpr RenderObjectSlot kSlot = RenderObjectSlot::Taa;
        RenderObjectSlot Kind() const final { return kSlot; }
        // The new colour (the input when the slot is 8 or more or the size is 0).
        virtual RenderGraphResource Declare(RenderGraph& graph, const TaaDeclare& args) = 0;
        virtual void InvalidateHistory(u32 slot) = 0;
    };

    // --- ambient occlusion ---

    struct AoDeclare
    {
        RenderGraphResource depth;
        RenderGraphResource normal;
        u32 width = 0, height = 0;
        core::Float4x4 inverseProjection = core::Float4x4::Identity();
        core::Float4x4 projection = core::Float4x4::Identity();
        f32 radius = 0.5f;
        f32 intensity = 1.0f;
        u32 frameIndex = 0;
        u32 mode = 1;
        u32 tiers[3] = {16, 3, 6};
        u32 debugMode = 0;
    };

    class AoPass : public RenderPassObject
    {
    public:
        static constexpr RenderObjectSlot kSlot = RenderObjectSlot::Ao;
        RenderObjectSlot Kind() const final { return kSlot; }
        // The AO texture, or an invalid handle.
        virtual RenderGraphResource Declare(RenderGraph& graph, const AoDeclare& args) = 0;
        virtual RenderGraphResource DeclareApply(RenderGraph& graph, RenderGraphResource color, RenderGraphResource ao, u32 width,
                                                 u32 height, f32 strength) = 0;
    };

    // --- screen-space global illumination ---

    struct SsgiEnvironment
    {
        rhi::Buffer* shBuffer = nullptr;
        RenderGraphResource shHandle;
        u64 version = 0;
        f32 diffuseIntensity = 1.0f;
        core::Float3 ambientColor;
        core::Float4x4 inverseView = core::Float4x4::Identity();
    };

    struct SsgiParameters
    {
        f32 values[4] = {1.0f, 4.0f, 3.0f, 0.6f};
        i32 steps = 12;
        i32 tier = 4;
        u8 flag = 1;
        f32 more[4] = {0.95f, 0.25f, 0.05f, 24.0f};
        i32 zero = 0;
        i32 last = 4;
    };

    struct SsgiDeclare
    {
        RenderGraphResource color, depth, normal, velocity, albedo;
        SsgiEnvironment environment;
        u32 width = 0, height = 0;
        u32 x = 0, y = 0, viewportWidth = 0, viewportHeight = 0;
        core::Float4x4 inverseProjection = core::Float4x4::Identity();
        core::Float4x4 projection = core::Float4x4::Identity();
        SsgiParameters parameters;
        u32 historySlot = 0;
        u32 frameCounter = 0;
    };

    class SsgiPass : public RenderPassObject
    {
    public:
        static constexpr RenderObjectSlot kSlot = RenderObjectSlot::Ssgi;
        RenderObjectSlot Kind() const final { return kSlot; }
        virtual RenderGraphResource Declare(RenderGraph& graph, const SsgiDeclare& args) = 0;
        virtual void InvalidateHistory(u32 slot) = 0;
    };

    // --- scene-pass MSAA resolve ---

    struct ResolvedGBuffer
    {
        RenderGraphResource depth, normal, velocity, material, albedo;
    };

    class MsaaResolvePass : public RenderPassObject
    {
    public:
        static constexpr RenderObjectSlot kSlot = RenderObjectSlot::MsaaResolve;
        RenderObjectSlot Kind() const final { return kSlot; }
        virtual ResolvedGBuffer Declare(RenderGraph& graph, const ResolvedGBuffer& multisampled, u32 depthFormat, u32 width,
                                        u32 height) = 0;
    };

    // --- FXAA ---

    struct FxaaDeclare
    {
        RenderGraphResource input;
        RenderGraphResource output;
        bool clear = false;
        const RenderViewDesc* desc = nullptr;
        u32 format = 0;
        u32 x = 0, y = 0, width = 0, height = 0;
        u32 frameIndex = 0;
        u32 viewIndex = 0;
        core::Float2 texelSize;
        core::Float2 viewportScale{1.0f, 1.0f};
        core::Float2 viewportOffset;
        f32 subpixel = 0.75f;
    };

    class FxaaPass : public RenderPassObject
    {
    public:
        static constexpr RenderObjectSlot kSlot = RenderObjectSlot::Fxaa;
        RenderObjectSlot Kind() const final { return kSlot; }
        virtual void Declare(RenderGraph& graph, const FxaaDeclare& args) = 0;
    };

    // --- debug blit ---

    struct DebugBlitDeclare
    {
        RenderGraphResource source;
        RenderGraphResource target;
        u32 format = 0;
        u32 x = 0, y = 0, width = 0, height = 0;
        u32 frameIndex = 0;
        u32 viewIndex = 0;
        f32 sourceWidth = 0.0f;
        f32 sourceHeight = 0.0f;
        bool isDepth = false;
        // The view's name-and-lens block, or null for the defaults.
        const ViewNameAndLens* nameAndLens = nullptr;
    };

    class DebugBlitPass : public RenderPassObject
    {
    public:
        static constexpr RenderObjectSlot kSlot = RenderObjectSlot::DebugBlit;
        RenderObjectSlot Kind() const final { return kSlot; }
        virtual void Declare(RenderGraph& graph, const DebugBlitDeclare& args) = 0;
    };

    // --- decals ---

    class DecalPass : public RenderPassObject
    {
    public:
        static constexpr RenderObjectSlot kSlot = RenderObjectSlot::Decals;
        RenderObjectSlot Kind() const final { return kSlot; }
        virtual void Prepare(u32 frameIndex) = 0;
        virtual void Declare(RenderGraph& graph, RenderGraphResource color, RenderGraphResource depth, const LightGridBindings& lightGrid,
                             const ViewConstants& constants, u32 width, u32 height, const ExtractFrame* frame) = 0;
        virtual void EndFrame() = 0;
    };

    // --- automatic exposure ---

    struct ExposureDeclare
    {
        RenderGraphResource color;
        u32 historySlot = 0;
        u32 frameIndex = 0;
        core::Float2 viewportScale{1.0f, 1.0f};
        core::Float2 viewportOffset;
        f32 timeStep = 1.0f / 60.0f;
        f32 speed = 2.0f;
        u64 sceneId = 0;
    };

    class ExposurePass : public RenderPassObject
    {
    public:
        static constexpr RenderObjectSlot kSlot = RenderObjectSlot::AutoExposure;
        RenderObjectSlot Kind() const final { return kSlot; }
        // The exposure texture; invalid when the pass cannot run.
        virtual RenderGraphResource Declare(RenderGraph& graph, const ExposureDeclare& args) = 0;
        virtual void InvalidateHistory(u32 slot) = 0;
    };

    // --- picking ---

    class SceneFrameComposer;
    // Draws a view's object ids into the current pass (the composer's DrawPickIds).
    using PickDrawCallback = void (*)(SceneFrameComposer* composer, rhi::RenderPassEncoder& pass, const core::Float4x4& viewProjection,
                                      const RenderView* view);

    class PickPass : public RenderPassObject
    {
    public:
        static constexpr RenderObjectSlot kSlot = RenderObjectSlot::Picking;
        RenderObjectSlot Kind() const final { return kSlot; }
        virtual u32 ActiveRequestCount() const = 0;
        virtual bool HasActiveRequest(u64 viewKey) const = 0;
        virtual void BeginFrame(u32 frameIndex) = 0;
        // `view` is handed back to `draw`, which draws that view's items.
        virtual void Declare(RenderGraph& graph, u64 viewKey, const ViewConstants& constants, u32 width, u32 height, u32 depthFormat,
                             u32 frameIndex, PickDrawCallback draw, SceneFrameComposer* composer, const RenderView* view) = 0;
    };
} // namespace render
