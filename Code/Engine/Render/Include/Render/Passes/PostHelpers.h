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
        // The same from stage modules already at hand, with `sampleCount` samples (null when a
        // module is missing or the device fails).
        rhi::RenderPipeline* CreateFullScreenPipeline(rhi::Device* device, rhi::ShaderModule* vertex, rhi::ShaderModule* fragment,
                                                      rhi::PipelineLayout* layout, core::Span<const rhi::ColorTargetState> targets,
                                                      const rhi::DepthStencilState* depth, const char* label, u32 sampleCount = 1);

        // A bind group layout of `textures` sampled 2D textures and `samplers` samplers, fragment
        // visible, and its pipeline layout with a fragment push-constant range of `pushBytes` (none
        // when 0). Textures whose bit is set in `unfilterable` (all of them when `multisampled`) take
        // the unfilterable-float sample type. False at the first failure (what was made is kept for Release).
        bool CreateLayouts(rhi::Device* device, u32 textures, u32 samplers, u32 pushBytes, const char* label,
                           rhi::BindGroupLayout** layout, rhi::PipelineLayout** pipelineLayout, u32 unfilterable = 0,
                           bool multisampled = false);

        // A clamp-to-edge sampler, LOD 0 to 1000, anisotropy 1, no comparison.
        rhi::Sampler* CreateClampSampler(rhi::Device* device, rhi::FilterMode filter, const char* label);

        // Into the queue when there is one, else the device waits until idle and destroys it now.
        void RetirePipeline(rhi::Device* device, DeferredDestroyQueue* queue, rhi::RenderPipeline*& pipeline);
        void RetireBindGroup(rhi::Device* device, DeferredDestroyQueue* queue, rhi::BindGroup*& group);

        // A bind group of texture views then samplers in binding order; null on failure or a null view.
        rhi::BindGroup* CreateBindGroup(rhi::Device* device, rhi::BindGroupLayout* layout, core::Span<rhi::TextureView* const> views,
                                        core::Span<rhi::Sampler* const> samplers, const char* label);

        // Four pipelines of one full-screen program, one per output format, rebuilt in place when the
        // program's revision changes; a new format takes the first empty entry, else entry 0.
        class FormatPipelineCache
        {
        public:
            static constexpr u32 kEntries = 4;
            FormatPipelineCache(const char* program, const char* label) : m_program(program), m_label(label) {}
            rhi::RenderPipeline* Get(rhi::Device* device, shaders::ShaderSystem* shaders, DeferredDestroyQueue* queue,
                                     rhi::PipelineLayout* layout, u32 format);
            void Release(rhi::Device* device);
            u32 Format(u32 entry) const { return entry < kEntries ? m_entries[entry].format : 0; }
            rhi::RenderPipeline* At(u32 entry) const { return entry < kEntries ? m_entries[entry].pipeline : nullptr; }

        private:
            struct Entry
            {
                rhi::RenderPipeline* pipeline = nullptr;
                u32 format = 0;
                u64 revision = 0;
            };
            const char* m_program;
            const char* m_label;
            Entry m_entries[kEntries];
        };

        // A slot of a fixed bind-group table: one group, the source view and allocation it was made for.
        struct ViewBindGroupSlot
        {
            rhi::BindGroup* group = nullptr;
            rhi::TextureView* view = nullptr;
            u64 identity = 0;
        };
        // The slot's group for the view (and sampler, when given), made again when the view or its
        // allocation changed; null for a null view or on failure. The old group is destroyed at once:
        // a slot comes round again only when the frame that used it has finished.
        rhi::BindGroup* SlotBindGroup(rhi::Device* device, rhi::BindGroupLayout* layout, ViewBindGroupSlot& slot, rhi::TextureView* view,
                                      u64 identity, rhi::Sampler* sampler, const char* label);

        // Destroys what is not null and nulls it.
        void DestroyLayouts(rhi::Device* device, rhi::BindGroupLayout*& layout, rhi::PipelineLayout*& pipelineLayout);
    } // namespace post
} // namespace render
