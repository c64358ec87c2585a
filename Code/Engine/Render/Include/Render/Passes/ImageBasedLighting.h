#pragma once
// ImageBasedLighting: the sky of every rendered scene turned into lighting. Each scene keeps one
// environment: a 256-pixel cube captured from its sky (procedural gradient, analytic daylight,
// flat colour, an equirectangular image or a cube), its mip chain, a cube prefiltered for five
// roughness steps and nine spherical-harmonic irradiance coefficients; one BRDF table serves every
// scene. A capture (61 render-graph passes) is declared only in frames in which the scene's sky,
// sun or source changed, and again while no frame recorded the whole capture (its pipelines still
// being made); other frames import the kept maps. Environments unused for 600 frames
// are released, and all of them after a shader reload rebuilt the pipelines (they retire through
// the deferred-destroy queue, since frames in flight may still sample them). Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Memory/Allocator.h"
#include "Render/Compose/PassInterfaces.h"
#include "Render/Core/ExtractFrame.h"

namespace rhi
{
    class BindGroup;
    class BindGroupLayout;
    class ComputePipeline;
    class Device;
    class PipelineLayout;
    class RenderPipeline;
    class Sampler;
    class ShaderModule;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace render
{
    class DeferredDestroyQueue;

    // The push constants of the four face programs (80 bytes).
    struct IblFaceConstants
    {
        u32 face = 0;
        u32 skyMode = 0;
        u32 zero = 0;
        f32 skyIntensity = 1.0f;
        f32 sunDirection[3] = {0.0f, -1.0f, 0.0f};
        f32 sunAngularSize = 0.5f;
        f32 skyHorizon[3] = {};
        f32 sunIntensity = 1.0f;
        f32 skyZenith[3] = {};
        f32 skyRotation = 0.0f;
        f32 skyGround[3] = {};
        f32 turbidity = 3.0f;
    };
    static_assert(sizeof(IblFaceConstants) == 80);

    // The push constants of "ibl_downsample" and "ibl_prefilter" (80 bytes).
    struct IblFilterConstants
    {
        u32 face = 0;
        u32 zero = 0;
        f32 roughness = 0.0f;
        f32 one = 1.0f;
        u32 reserved[16] = {};
    };
    static_assert(sizeof(IblFilterConstants) == 80);

    class ImageBasedLighting final : public IblPass
    {
    public:
        static constexpr u32 kEnvironmentSize = 256;
        static constexpr u32 kMips = 5;
        static constexpr u32 kFaces = 6;
        static constexpr u32 kBrdfSize = 256;
        static constexpr u64 kIdleFrames = 600;
        static constexpr u64 kShBytes = 144;
        static constexpr u32 kMinResolution = 32;
        static constexpr u32 kMaxResolution = 1024;

        explicit ImageBasedLighting(const RenderObjectArgs& args);
        ImageBasedLighting(rhi::Device* device, shaders::ShaderSystem* shaders);
        ~ImageBasedLighting() override;
        ImageBasedLighting(const ImageBasedLighting&) = delete;
        ImageBasedLighting& operator=(const ImageBasedLighting&) = delete;

        // The BRDF table, the shared layouts and the always-needed pipelines.
        core::ErrorCode Init() override;
        void SetDestroyQueue(DeferredDestroyQueue* queue) override { m_destroyQueue = queue; }
        // The prefiltered maps' edge (the quality level's environment size).
        void SetSizes(u32 first, u32 second) override;
        void SetResolution(u32 size);
        u32 Resolution() const { return m_resolution; }

        bool Enabled() const override { return m_ready; }
        // Rebuilds after a reload, imports (and once draws) the BRDF table, evicts idle environments.
        void BuildPipelines(RenderGraph& graph) override;
        // Records the pending uploads of the global sources.
        void Prepare(rhi::CommandEncoder* encoder) override;
        // The scene's environment this frame (captured when something it depends on changed), or
        // null. `previous` is not read: the record is found again by the scene's key.
        const IblEnvironment* Declare(const ExtractFrame& frame, const IblEnvironment* previous, core::Float3 sunDirection,
                                      RenderGraph& graph) override;
        rhi::TextureView* BrdfView() const override { return m_brdfView; }
        RenderGraphResource BrdfHandle() const override { return m_brdfHandle; }

        // Global sky sources for the HDREquirect and Cubemap modes: six faces of faceSize^2 sRGB
        // RGBA8 texels, or width x height RGBA32F texels. Too few bytes, a zero size or a pass that
        // is not ready: ignored (false).
        bool SetSkyCubeSource(u32 faceSize, core::Span<const u8> bytes) override;
        bool SetSkyEquirectSource(u32 width, u32 height, core::Span<const u8> bytes) override;

        // Inspection.
        u32 EnvironmentCount() const { return static_cast<u32>(m_environments.Size()); }
        u64 SourceGeneration() const { return m_sourceGeneration; }
        // The id of the scene's environment (ids count up from 1 as environments are made); 0 when none.
        u64 EnvironmentId(const ExtractFrame& frame) const;
        // The face program of the last capture ("" before any).
        const char* LastFaceProgram() const { return m_lastFaceProgram; }
        // Where the last capture's textured face program read from: "scene", "global" or "".
        const char* LastFaceSource() const { return m_lastFaceSource; }
        // The face program's constants of an environment.
        static IblFaceConstants MakeFaceConstants(u32 face, const SkyRecord& sky, core::Float3 sunDirection);
        // Whether two skies give the same capture (the background intensity, the sun's size, the
        // texture view and its kind do not count; floats exactly, NaN never equal).
        static bool SameCapture(const SkyRecord& a, const SkyRecord& b);
        void ReleaseAll();

    private:
        struct Environment
        {
            IblEnvironment out;
            u64 key = 0;
            u64 id = 0;
            u64 lastUsed = 0;
            rhi::Texture* texture = nullptr;
            rhi::TextureView* view = nullptr;
            rhi::TextureView* mipViews[kMips] = {};
            rhi::Texture* prefiltered = nullptr;
            rhi::TextureView* prefilteredView = nullptr;
            u32 prefilterResolution = 0;
            rhi::Buffer* sh = nullptr;
            rhi::BindGroup* group = nullptr;
            rhi::BindGroup* mipGroups[kMips] = {};
            rhi::BindGroup* shGroup = nullptr;
            rhi::BindGroup* customEquirect = nullptr;
            rhi::BindGroup* customCube = nullptr;
            u64 textureId = 0;
            u32 state = 0;
            u32 prefilterState = 0;
            SkyRecord sky;
            core::Float3 sunDirection{0.0f, -1.0f, 0.0f};
            // The capture, mip chain, harmonics and prefilter: to do again until a frame recorded them.
            OnceWork capture;
            u64 captureSerial = 0;
            u64 sourceGeneration = 0;
        };
        struct Source
        {
            rhi::Texture* texture = nullptr;
            rhi::TextureView* view = nullptr;
            rhi::Buffer* staging = nullptr;
            rhi::BindGroup* group = nullptr;
            u32 width = 0;
            u32 height = 0;
            bool pending = false;
        };

        bool CreateBrdfResources();
        bool CreatePipelines();
        bool RebuildPipelines();
        rhi::RenderPipeline* CreateFullscreenPipeline(const char* program, rhi::PipelineLayout* layout, rhi::TextureFormat format);
        bool CreateShPipeline();
        bool EnsureCubemapPipeline();
        bool EnsureEquirectPipeline();
        bool CreateEnvironmentResources(Environment& env);
        bool CreatePrefilter(Environment& env);
        void ReleasePrefilter(Environment& env);
        // Without a queue nothing tells when the GPU is done with an object a frame in flight may
        // still use: the device is waited for before `replacing` objects are destroyed.
        void WaitWithoutQueue(bool replacing);
        void ReleaseCustomSources(Environment& env);
        void ReleaseEnvironment(Environment& env);
        void ReleaseSource(Source& source);
        void DeclareCapture(Environment& env, RenderGraph& graph);
        void DeclareMipChain(Environment& env, RenderGraph& graph);
        void DeclareSh(Environment& env, RenderGraph& graph);
        void DeclarePrefilter(Environment& env, RenderGraph& graph);
        void DeclareBrdf(RenderGraph& graph);
        u64 RevisionSum() const;
        rhi::BindGroup* MakeGroup(rhi::BindGroupLayout* layout, rhi::TextureView* view, rhi::Sampler* sampler, rhi::Buffer* buffer,
                                  const char* label);
        // Objects a frame in flight may still use go through the queue when there is one.
        template <class T>
        void Retire(T*& object);

        DeferredDestroyQueue* m_destroyQueue = nullptr;
        u32 m_resolution = 256;
        rhi::Device* m_device = nullptr;
        shaders::ShaderSystem* m_shaders = nullptr;
        core::Array<core::UniquePtr<Environment>> m_environments;
        u64 m_frameCounter = 0;
        u64 m_captureCounter = 0;
        u64 m_idCounter = 0;
        u64 m_sourceGeneration = 1;
        Source m_equirect;
        rhi::Sampler* m_equirectSampler = nullptr;
        rhi::BindGroupLayout* m_equirectLayout = nullptr;
        rhi::PipelineLayout* m_equirectPipelineLayout = nullptr;
        rhi::RenderPipeline* m_equirectPipeline = nullptr;
        Source m_cube;
        rhi::RenderPipeline* m_cubemapPipeline = nullptr;
        rhi::Texture* m_brdf = nullptr;
        rhi::TextureView* m_brdfView = nullptr;
        rhi::Sampler* m_sampler = nullptr;
        rhi::BindGroupLayout* m_environmentLayout = nullptr;
        rhi::Texture* m_dummy = nullptr;
        rhi::TextureView* m_dummyView = nullptr;
        rhi::BindGroup* m_dummyGroup = nullptr;
        rhi::BindGroupLayout* m_shLayout = nullptr;
        rhi::PipelineLayout* m_captureLayout = nullptr;
        rhi::PipelineLayout* m_filterLayout = nullptr;
        rhi::PipelineLayout* m_brdfLayout = nullptr;
        rhi::PipelineLayout* m_shPipelineLayout = nullptr;
        rhi::RenderPipeline* m_procenvPipeline = nullptr;
        rhi::RenderPipeline* m_analyticPipeline = nullptr;
        rhi::RenderPipeline* m_downsamplePipeline = nullptr;
        rhi::RenderPipeline* m_prefilterPipeline = nullptr;
        rhi::RenderPipeline* m_brdfPipeline = nullptr;
        rhi::ComputePipeline* m_shPipeline = nullptr;
        u32 m_brdfState = 0;
        RenderGraphResource m_brdfHandle;
        bool m_ready = false;
        OnceWork m_brdfWork;
        bool m_dummyReadable = false;
        const char* m_lastFaceProgram = "";
        const char* m_lastFaceSource = "";
        u64 m_revisionSum = 0;
    };

    // The image-based lighting pass's creator.
    core::UniquePtr<RenderPassObject> CreateImageBasedLighting(core::Allocator* allocator, const RenderObjectArgs& args);
} // namespace render
