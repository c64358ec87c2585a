#pragma once
// SsgiPass: one bounce of screen-space diffuse global illumination. "ssgi.down" ("ssgi_down")
// makes a quarter-size copy of the scene colour, "ssgi.trace" ("ssgi") traces from the depth and
// normal into "ssgi.raw", "ssgi.blur" ("ssgi_blur") filters it, and "ssgi.resolve"
// ("ssgi_resolve") accumulates it in the view slot's two-texture history, adds the environment's
// spherical-harmonics light and composites "ssgi.scene"; with denoising on, up to four a-trous
// blurs and a second resolve ("ssgi.composite") come between. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Render/Compose/PassInterfaces.h"

namespace rhi
{
    class BindGroup;
    class BindGroupLayout;
    class Buffer;
    class Device;
    class PipelineLayout;
    class RenderPassEncoder;
    class RenderPipeline;
    class Sampler;
    class Texture;
    class TextureView;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace render::post
{
    struct SsgiDownConstants
    {
        f32 texelSize[2] = {0.0f, 0.0f};
        f32 reserved[2] = {0.0f, 0.0f};
    };
    static_assert(sizeof(SsgiDownConstants) == 16);

    struct SsgiTraceConstants
    {
        f32 invProjection[16] = {};
        f32 viewportRect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        f32 projOffset[2] = {0.0f, 0.0f};
        f32 projScaleX = 1.0f;
        f32 projScaleY = 1.0f;
        f32 traceParamC = 0.6f;
        f32 traceParamB = 3.0f;
        i32 stepCount = 12;
        i32 rayCount = 1;
        f32 yFlip = -1.0f;
        u32 frameNumber = 0;
        f32 traceParamA = 4.0f;
        u32 reserved = 0;
    };
    static_assert(sizeof(SsgiTraceConstants) == 128);

    struct SsgiBlurConstants
    {
        f32 texelSize[2] = {0.0f, 0.0f};
        f32 blurParam = 0.05f;
        f32 stepWidth = 1.0f;
        f32 invProjection[16] = {};
        f32 viewportRect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        f32 yFlip = -1.0f;
        u32 reserved = 0;
    };
    static_assert(sizeof(SsgiBlurConstants) == 104);

    struct SsgiResolveConstants
    {
        f32 viewportRect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        f32 texelSize[2] = {0.0f, 0.0f};
        f32 resolveParamA = 0.95f;
        f32 historyValid = 0.0f;
        f32 resolveParamB = 0.25f;
        f32 resolveParamC = 24.0f;
        u32 temporal = 1;
        u32 skipDenoise = 0;
        u32 denoiseActive = 0;
        f32 intensity = 1.0f;
        f32 reserved[2] = {0.0f, 0.0f};
        f32 cameraToWorld[12] = {};
        f32 environmentColor[3] = {0.0f, 0.0f, 0.0f};
        f32 environmentScale = 0.0f;
    };
    static_assert(sizeof(SsgiResolveConstants) == 128);

    struct SsgiHistory
    {
        rhi::Texture* textures[2] = {nullptr, nullptr};
        rhi::TextureView* views[2] = {nullptr, nullptr};
        u32 states[2] = {0, 0};
        u32 width = 0;
        u32 height = 0;
        u32 current = 0;
        bool valid = false;
        // Every pass of the chain that writes the history ran wholly in the frame that last declared it.
        OnceWork fill;
    };

    SsgiTraceConstants MakeSsgiTraceConstants(const SsgiDeclare& args);
    SsgiBlurConstants MakeSsgiBlurConstants(const SsgiDeclare& args, f32 stepWidth);
    SsgiResolveConstants MakeSsgiResolveConstants(const SsgiDeclare& args, bool historyValid, bool denoiseActive);
    // The number of denoise iterations: 0 without temporal accumulation or with skipDenoise, else at most 4.
    u32 SsgiDenoiseCount(const SsgiParameters& parameters);

    class SsgiPass final : public render::SsgiPass
    {
    public:
        static constexpr u32 kHistorySlots = 8;
        static constexpr u32 kKeyWords = 16;

        explicit SsgiPass(const RenderObjectArgs& args);
        SsgiPass(rhi::Device* device, shaders::ShaderSystem* shaders);
        ~SsgiPass() override;
        SsgiPass(const SsgiPass&) = delete;
        SsgiPass& operator=(const SsgiPass&) = delete;

        core::ErrorCode Init() override;
        void SetDestroyQueue(DeferredDestroyQueue* queue) override { m_destroyQueue = queue; }
        void Release();

        // "ssgi.scene", or the colour unchanged for a zero size, slot 8 or more, or missing pipelines.
        RenderGraphResource Declare(RenderGraph& graph, const SsgiDeclare& args) override;
        void InvalidateHistory(u32 slot) override;
        void RetireBindGroups(u32 frameNumber);

        const SsgiHistory& History(u32 slot) const { return m_history[slot < kHistorySlots ? slot : 0]; }
        rhi::Buffer* DummySh() const { return m_dummySh; }
        usize RetiredCount() const { return m_retired.Size(); }

    private:
        enum Program : u32
        {
            kTrace,
            kDown,
            kBlur,
            kResolve,
            kPrograms
        };
        enum Cache : u32
        {
            kTraceCache,
            kDownCache,
            kBlurCache,
            kResolveCache,
            kCompositeCache,
            kCaches
        };
        struct CachedGroup
        {
            rhi::BindGroup* group = nullptr;
            u64 key[kKeyWords] = {};
        };
        struct RetiredGroup
        {
            rhi::BindGroup* group = nullptr;
            u32 framesLeft = 0;
        };
        // A draw's inputs: graph textures, an optional view bound directly in binding slot `directSlot`,
        // and the SH buffer for the resolve layout.
        struct DrawInputs
        {
            RenderGraphResource textures[6];
            u32 textureCount = 0;
            rhi::TextureView* direct = nullptr;
            u32 directSlot = ~0u;
            rhi::Buffer* buffer = nullptr;
            u64 bufferKey = 0;
        };

        bool BuildPipeline(Program program);
        bool EnsureHistory(SsgiHistory& history, u32 width, u32 height);
        // Deferred hands the textures to the destroy queue instead of destroying them at once.
        void ReleaseHistory(SsgiHistory& history, bool deferred = false);
        void DeclareBlur(RenderGraph& graph, const char* name, RenderGraphResource input, RenderGraphResource output,
                         RenderGraphResource depth, const SsgiBlurConstants& constants);
        void Draw(rhi::RenderPassEncoder& pass, RenderGraph& graph, Program program, Cache cache, const DrawInputs& inputs,
                  const void* constants, u32 size);

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        rhi::BindGroupLayout* m_layouts[kPrograms] = {};
        rhi::PipelineLayout* m_pipelineLayouts[kPrograms] = {};
        rhi::RenderPipeline* m_pipelines[kPrograms] = {};
        u64 m_revisionSum = 0;
        rhi::Sampler* m_sampler = nullptr;
        rhi::Sampler* m_linear = nullptr;
        SsgiHistory m_history[kHistorySlots];
        core::HashMap<u64, CachedGroup> m_caches[kCaches];
        rhi::Buffer* m_dummySh = nullptr;
        core::Array<RetiredGroup> m_retired;
        i64 m_lastFrame = -1;
    };
} // namespace render::post
