#pragma once
// What the post-processing passes share: their full-screen pipelines (one triangle made from the
// vertex index alone), their layouts and samplers, and the retiring of GPU objects that frames in
// flight may still use.

#include "Core/Base.h"
#include "Core/Containers/Span.h"
#include "Core/Result.h"
#include "Rhi/PipelineTypes.h"
#include "Rhi/Types.h"

namespace rhi
{
    class BindGroup;
    class BindGroupLayout;
    class Device;
    class PipelineLayout;
    class RenderPipeline;
    class Sampler;
} // namespace rhi

namespace shaders
{
    class ShaderSystem;
}

namespace render
{
    class DeferredDestroyQueue;

    namespace post
    {
        // The colour target of a full-screen pass: the format, blending off (or One + One), all channels.
        rhi::ColorTargetState ColorTarget(rhi::TextureFormat format, bool additive = false);

        // A full-screen render pipeline of `program` (stage 0 vertex, stage 1 fragment, variant 0),
        // one sample, no culling, no vertex buffers; depth only when `depth` is given. Null when a
        // module is missing or the device fails.
        rhi::RenderPipeline* CreateFullScreenPipeline(rhi::Device* device, shaders::ShaderSystem* shaders, const char* program,
                                                      rhi::PipelineLayout* layout, core::Span<const rhi::ColorTargetState> targets,
                                                      const rhi::DepthStencilState* depth, const char* label);

        // A bind group layout of `textures` sampled 2D textures and `samplers` samplers, fragment
        // visible, and its pipeline layout with a fragment push-constant range of `pushBytes` (none
        // when 0). False at the first failure (what was made is kept for Release).
        bool CreateLayouts(rhi::Device* device, u32 textures, u32 samplers, u32 pushBytes, const char* label,
                           rhi::BindGroupLayout** layout, rhi::PipelineLayout** pipelineLayout, bool multisampled = false);

        // A clamp-to-edge sampler, LOD 0 to 1000, anisotropy 1, no comparison.
        rhi::Sampler* CreateClampSampler(rhi::Device* device, rhi::FilterMode filter, const char* label);

        // Into the queue when there is one, else the device waits until idle and destroys it now.
        void RetirePipeline(rhi::Device* device, DeferredDestroyQueue* queue, rhi::RenderPipeline*& pipeline);
        void RetireBindGroup(rhi::Device* device, DeferredDestroyQueue* queue, rhi::BindGroup*& group);

        // A bind group of texture views then samplers in binding order; null on failure or a null view.
        rhi::BindGroup* CreateBindGroup(rhi::Device* device, rhi::BindGroupLayout* layout, core::Span<rhi::TextureView* const> views,
                                        core::Span<rhi::Sampler* const> samplers, const char* label);

        // Destroys what is not null and nulls it.
        void DestroyLayouts(rhi::Device* device, rhi::BindGroupLayout*& layout, rhi::PipelineLayout*& pipelineLayout);
    } // namespace post
} // namespace render
