/*
 * Declares the constant blocks of the four occlusion programs and the pass object that owns their
 * pipelines, sampler and bind groups. Declare adds the evaluation and blur passes to a render
 * graph and hands back a resource handle, which the caller gives to DeclareApply together with the
 * colour to darken. Inside those passes Draw binds two graph resources and one constant block.
 * Bind groups are cached between frames, and the retire list depends on RetireBindGroups being
 * called as the frame index advances.
 */
#pragma once
// AoPass: screen-space ambient occlusion. "ao.gen" evaluates the occlusion term ("ao_gtao" or
// "ao_ssao") into "ao.raw", two "ao.blur" passes filter it across and down into "ao.ao", and
// "ao.apply" darkens the HDR colour with it into "ao.applied". Replaced bind groups wait four frame
// indices on the pass's own retire list. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Render/Compose/PassInterfaces.h"

namespace rhi
{
    class BindGroup;
    class BindGroupLayout;
    class Device;
    class PipelineLayout;
    class RenderPassEncoder;
    class RenderPipeline;
    class Sampler;
    class TextureView;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace render::post
{
    struct GtaoConstants
    {
        f32 invProjection[16] = {};
        f32 texelSize[2] = {0.0f, 0.0f};
        f32 radius = 0.5f;
        f32 intensity = 1.0f;
        f32 projScaleY = 1.0f;
        u32 frameIndex = 0;
        i32 debugMode = 0;
        u32 orthographic = 0;
        u32 directionCount = 1;
        u32 stepCount = 1;
    };
    // 64 bytes of matrix, 8 of texel size and eight 4-byte scalars make 104; a field added here
    // must be matched in the shader's block.
    static_assert(sizeof(GtaoConstants) == 104);

    struct SsaoConstants
    {
        f32 invProjection[16] = {};
        f32 texelSize[2] = {0.0f, 0.0f};
        f32 projOffset[2] = {0.0f, 0.0f};
        f32 projScaleX = 1.0f;
        f32 projScaleY = 1.0f;
        f32 radius = 0.5f;
        f32 intensity = 1.0f;
        f32 bias = 0.05f;
        u32 sampleCount = 1;
        i32 debugMode = 0;
        u32 orthographic = 0;
        // Brings the block to 116 bytes: 64 + 8 + 8 and nine 4-byte scalars.
        u32 reserved = 0;
    };
    static_assert(sizeof(SsaoConstants) == 116);

    struct AoBlurConstants
    {
        f32 direction[2] = {1.0f, 0.0f};
        f32 texelSize[2] = {0.0f, 0.0f};
        f32 depthSharpness = 120.0f;
        // Pads the 20 bytes in use to 32.
        f32 reserved[3] = {0.0f, 0.0f, 0.0f};
    };
    static_assert(sizeof(AoBlurConstants) == 32);

    struct AoApplyConstants
    {
        f32 strength = 0.6f;
        f32 deviceFlag = 0.0f;
        f32 reserved[2] = {0.0f, 0.0f};
    };
    static_assert(sizeof(AoApplyConstants) == 16);

    // Both builders need only the declaration, so the constants can be computed without a device
    // or a pass object.
    GtaoConstants MakeGtaoConstants(const AoDeclare& args);
    SsaoConstants MakeSsaoConstants(const AoDeclare& args);

    // The base must be qualified: in this namespace a plain AoPass names the class being declared.
    class AoPass final : public render::AoPass
    {
    public:
        explicit AoPass(const RenderObjectArgs& args);
        AoPass(rhi::Device* device, shaders::ShaderSystem* shaders);
        ~AoPass() override;
        // A copy would duplicate the raw GPU pointers, leaving two objects that own the same
        // resources.
        AoPass(const AoPass&) = delete;
        AoPass& operator=(const AoPass&) = delete;

        core::ErrorCode Init() override;
        void SetDestroyQueue(DeferredDestroyQueue* queue) override { m_destroyQueue = queue; }
        void Release();

        RenderGraphResource Declare(RenderGraph& graph, const AoDeclare& args) override;
        RenderGraphResource DeclareApply(RenderGraph& graph, RenderGraphResource color, RenderGraphResource ao, u32 width, u32 height,
                                         f32 strength) override;

        // Ticks the retire list once per new frame index: a group replaced at frame f is destroyed
        // when the fourth different index arrives.
        void RetireBindGroups(u32 frameIndex);
        usize RetiredCount() const { return m_retired.Size(); }
        usize CachedCount() const { return m_bindGroups.Size(); }

    private:
        enum Program : u32
        {
            kGtao,
            kSsao,
            kBlur,
            kApply,
            // Stays last, because its value 4 sizes the layout and pipeline arrays.
            kPrograms
        };
        struct CachedGroup
        {
            rhi::BindGroup* group = nullptr;
            rhi::TextureView* second = nullptr;
            u64 key = 0;
        };
        struct RetiredGroup
        {
            rhi::BindGroup* group = nullptr;
            u32 framesLeft = 0;
        };

        bool BuildPipelines();
        void DeclareBlur(RenderGraph& graph, RenderGraphResource input, RenderGraphResource depth, RenderGraphResource output, u32 width,
                         u32 height, f32 dx, f32 dy);
        rhi::BindGroup* GetBindGroup(rhi::TextureView* first, rhi::TextureView* second, u64 key);
        // `constants` is untyped, so `size` and `program` must agree: 104 bytes for kGtao, 116 for
        // kSsao, 32 for kBlur and 16 for kApply.
        void Draw(rhi::RenderPassEncoder& pass, RenderGraph& graph, RenderGraphResource first, RenderGraphResource second, u64 multiplier,
                  Program program, const void* constants, u32 size);

        rhi::Device* m_device;
        shaders::ShaderSystem* m_shaders;
        DeferredDestroyQueue* m_destroyQueue = nullptr;
        // One group layout serves all programs, while pipeline layouts are held per program.
        rhi::BindGroupLayout* m_layout = nullptr;
        rhi::PipelineLayout* m_pipelineLayouts[kPrograms] = {};
        rhi::RenderPipeline* m_pipelines[kPrograms] = {};
        u64 m_revisionSum = 0;
        rhi::Sampler* m_sampler = nullptr;
        core::HashMap<u64, CachedGroup> m_bindGroups;
        core::Array<RetiredGroup> m_retired;
        // Signed and wider than the u32 frame index, so -1 equals no real index and even frame 0
        // counts as new on the first call.
        i64 m_lastFrame = -1;
    };
} // namespace render::post
