/*
 * Builds the GPU objects that full-screen passes share: layouts, pipelines, samplers and bind
 * groups. A pass normally creates its layouts first, then a pipeline against the pipeline layout
 * and bind groups against the bind group layout. Creation failures come back as null or false. The
 * Retire functions replace objects that frames in flight may still use, and FormatPipelineCache
 * and SlotBindGroup reuse earlier objects until their inputs change.
 */
#include "Render/Passes/PostHelpers.h"

#include "Render/Frame/DeferredDestroyQueue.h"
#include "Rhi/Interfaces.h"
#include "Shaders/ShaderSystem.h"

namespace render::post
{
    // Additive blending computes source * 1 + destination * 1 for color and alpha, so 0.25 drawn
    // over 0.5 gives 0.75. Otherwise blending is off and the draw overwrites the target.
    rhi::ColorTargetState ColorTarget(rhi::TextureFormat format, bool additive)
    {
        rhi::ColorTargetState target;
        target.format = format;
        target.blendEnable = additive;
        if (additive)
        {
            target.srcColorFactor = target.dstColorFactor = rhi::BlendFactor::One;
            target.srcAlphaFactor = target.dstAlphaFactor = rhi::BlendFactor::One;
            target.colorOperation = target.alphaOperation = rhi::BlendOperation::Add;
        }
        target.writeMask = rhi::ColorWriteMask::All;
        return target;
    }

    rhi::RenderPipeline* CreateFullScreenPipeline(rhi::Device* device, shaders::ShaderSystem* shaders, const char* program,
                                                  rhi::PipelineLayout* layout, core::Span<const rhi::ColorTargetState> targets,
                                                  const rhi::DepthStencilState* depth, const char* label)
    {
        if (shaders == nullptr)
            return nullptr;
        // Stage 0 is the vertex module and stage 1 the fragment module. A missing module arrives
        // as null and is rejected by the overload below. The sample count is left at its declared
        // default.
        return CreateFullScreenPipeline(device, shaders->GetShaderModule(program, 0, 0), shaders->GetShaderModule(program, 1, 0),
                                        layout, targets, depth, label);
    }

    // The targets are passed on as a span, so the caller's array must stay alive until this
    // returns. The depth state may be null for passes without a depth attachment.
    rhi::RenderPipeline* CreateFullScreenPipeline(rhi::Device* device, rhi::ShaderModule* vertex, rhi::ShaderModule* fragment,
                                                  rhi::PipelineLayout* layout, core::Span<const rhi::ColorTargetState> targets,
                                                  const rhi::DepthStencilState* depth, const char* label, u32 sampleCount)
    {
        if (device == nullptr || layout == nullptr || vertex == nullptr || fragment == nullptr)
            return nullptr;
        rhi::RenderPipelineDesc desc;
        desc.layout = layout;
        desc.vertex = rhi::ShaderStageDesc{vertex, rhi::StringView(), 0};
        desc.hasFragment = true;
        desc.fragment = rhi::ShaderStageDesc{fragment, rhi::StringView(), 1};
        desc.colorTargets = targets;
        desc.topology = rhi::PrimitiveTopology::TriangleList;
        desc.frontFace = rhi::FrontFace::CounterClockwise;
        // With culling off, the triangle is drawn whichever way its vertices wind.
        desc.cullMode = rhi::CullMode::None;
        desc.depthClip = true;
        desc.hasDepthStencil = depth != nullptr;
        if (depth != nullptr)
            desc.depthStencil = *depth;
        desc.sampleCount = sampleCount;
        // All bits set, so no sample is masked out.
        desc.sampleMask = 0xFFFFFFFFu;
        desc.label = label;
        rhi::RenderPipeline* pipeline = nullptr;
        if (device->CreateRenderPipeline(desc, &pipeline) != core::ErrorCode::Ok)
            return nullptr;
        return pipeline;
    }

    // Creates one bind group layout with textures first and samplers after, then a pipeline layout
    // that uses it as group 0. If the second step fails, *layout is already set and remains the
    // caller's to destroy, which DestroyLayouts can do with a null pipeline layout.
    bool CreateLayouts(rhi::Device* device, u32 textures, u32 samplers, u32 pushBytes, const char* label,
                       rhi::BindGroupLayout** layout, rhi::PipelineLayout** pipelineLayout, u32 unfilterable,
                       bool multisampled)
    {
        // The limit is the size of the fixed entries array below; it also keeps the mask shift
        // under 32 bits.
        if (device == nullptr || textures + samplers > 16)
            return false;
        rhi::BindGroupLayoutEntry entries[16];
        for (u32 i = 0; i < textures; ++i)
        {
            entries[i] = rhi::BindGroupLayoutEntry::SampledTexture(i, rhi::ShaderStage::Fragment, rhi::TextureViewDimension::View2D);
            entries[i].multisampled = multisampled;
            // Bit i of the mask marks texture i: a mask of 2 makes only texture 1 unfilterable.
            // Multisampled textures cannot be filtered at all, so they get this type whatever the
            // mask says.
            if (multisampled || (unfilterable & (1u << i)) != 0)
                entries[i].sampleType = rhi::TextureSampleType::UnfilterableFloat;
        }
        // Samplers are numbered from 0 again, apart from the textures. With two textures and one
        // sampler, the sampler is stored in entries[2] but has index 0.
        for (u32 i = 0; i < samplers; ++i)
            entries[textures + i] = rhi::BindGroupLayoutEntry::Sampler(i, rhi::ShaderStage::Fragment);
        rhi::BindGroupLayoutDesc layoutDesc;
        layoutDesc.entries = rhi::Span<const rhi::BindGroupLayoutEntry>(entries, textures + samplers);
        layoutDesc.label = label;
        if (device->CreateBindGroupLayout(layoutDesc, layout) != core::ErrorCode::Ok || *layout == nullptr)
            return false;
        rhi::PushConstantRange range{rhi::ShaderStage::Fragment, 0, pushBytes};
        rhi::PipelineLayoutDesc desc;
        desc.bindGroupLayouts = rhi::Span<rhi::BindGroupLayout* const>(layout, 1);
        // Without push constants the range list stays empty instead of holding a zero-sized range.
        if (pushBytes != 0)
            desc.pushConstantRanges = rhi::Span<const rhi::PushConstantRange>(&range, 1);
        desc.label = label;
        return device->CreatePipelineLayout(desc, pipelineLayout) == core::ErrorCode::Ok && *pipelineLayout != nullptr;
    }

    rhi::Sampler* CreateClampSampler(rhi::Device* device, rhi::FilterMode filter, const char* label)
    {
        if (device == nullptr)
            return nullptr;
        rhi::SamplerDesc desc;
        desc.minFilter = desc.magFilter = desc.mipmapFilter = filter;
        desc.addressModeU = desc.addressModeV = desc.addressModeW = rhi::AddressMode::ClampToEdge;
        desc.minLod = 0.0f;
        // A range of 0 to 1000 leaves every mip level of a real texture reachable.
        desc.maxLod = 1000.0f;
        desc.maxAnisotropy = 1;
        if (label != nullptr)
            desc.label = label;
        rhi::Sampler* sampler = nullptr;
        if (device->CreateSampler(desc, &sampler) != core::ErrorCode::Ok)
            return nullptr;
        return sampler;
    }

    // Takes the pointer by reference and hands ownership to the queue, clearing the caller's copy
    // so that it cannot be used or destroyed twice. A null pipeline is ignored, so callers may
    // retire a slot that was never filled.
    void RetirePipeline(rhi::Device* device, DeferredDestroyQueue* queue, rhi::RenderPipeline*& pipeline)
    {
        if (pipeline == nullptr || device == nullptr)
            return;
        if (queue != nullptr)
        {
            queue->PushRenderPipeline(pipeline);
            pipeline = nullptr;
            return;
        }
        // With no queue to delay the destruction, the GPU has to finish first, which stalls the
        // caller.
        device->WaitIdle();
        device->DestroyRenderPipeline(&pipeline);
    }

    // Follows the same ownership rules as RetirePipeline, for bind groups.
    void RetireBindGroup(rhi::Device* device, DeferredDestroyQueue* queue, rhi::BindGroup*& group)
    {
        if (group == nullptr || device == nullptr)
            return;
        if (queue != nullptr)
        {
            queue->PushBindGroup(group);
            group = nullptr;
            return;
        }
        device->WaitIdle();
        device->DestroyBindGroup(&group);
    }

    // Entries carry no binding numbers here, so the views and samplers must come in the order
    // given to CreateLayouts, with all textures before the samplers. One null view makes the whole
    // call fail before anything is created.
    rhi::BindGroup* CreateBindGroup(rhi::Device* device, rhi::BindGroupLayout* layout, core::Span<rhi::TextureView* const> views,
                                    core::Span<rhi::Sampler* const> samplers, const char* label)
    {
        if (device == nullptr || layout == nullptr || views.Size() + samplers.Size() > 16)
            return nullptr;
        rhi::BindGroupEntry entries[16];
        usize count = 0;
        for (rhi::TextureView* view : views)
        {
            if (view == nullptr)
                return nullptr;
            entries[count++] = rhi::BindGroupEntry::FromTextureView(view);
        }
        for (rhi::Sampler* sampler : samplers)
            entries[count++] = rhi::BindGroupEntry::FromSampler(sampler);
        rhi::BindGroupDesc desc;
        desc.layout = layout;
        desc.entries = entries;
        desc.entryCount = count;
        desc.label = label;
        rhi::BindGroup* group = nullptr;
        if (device->CreateBindGroup(desc, &group) != core::ErrorCode::Ok)
            return nullptr;
        return group;
    }

    // Returns the pipeline for a target format, building it on first use or after the program's
    // revision changes. The cache keeps ownership, and a later call may retire the returned
    // pipeline, so callers should fetch it again rather than store it.
    rhi::RenderPipeline* FormatPipelineCache::Get(rhi::Device* device, shaders::ShaderSystem* shaders, DeferredDestroyQueue* queue,
                                                  rhi::PipelineLayout* layout, u32 format)
    {
        if (device == nullptr || shaders == nullptr || layout == nullptr)
            return nullptr;
        u64 revision = shaders->Revision(m_program);
        i32 marked = -1;
        for (u32 i = 0; i < kEntries && marked < 0; ++i)
        {
            Entry& entry = m_entries[i];
            if (entry.pipeline == nullptr || entry.format != format)
                continue;
            if (entry.revision == revision)
                return entry.pipeline;
            // Same format but an outdated revision. Remembering this slot makes the rebuild happen
            // in place, which keeps at most one entry per format.
            marked = static_cast<i32>(i);
        }
        // Checked before anything is retired, so an outdated pipeline stays in its slot while
        // modules are unavailable. The caller still gets null in that case.
        if (shaders->GetShaderModule(m_program, 0, 0) == nullptr || shaders->GetShaderModule(m_program, 1, 0) == nullptr)
            return nullptr;
        // The outdated slot is preferred, then the first empty one. When all slots hold other
        // formats, index stays 0 and that entry is evicted.
        u32 index = 0;
        if (marked >= 0)
            index = static_cast<u32>(marked);
        else
            for (u32 i = 0; i < kEntries; ++i)
                if (m_entries[i].pipeline == nullptr)
                {
                    index = i;
                    break;
                }
        Entry& entry = m_entries[index];
        // Frames in flight may still draw with the pipeline it replaces.
        RetirePipeline(device, queue, entry.pipeline);
        rhi::ColorTargetState target = ColorTarget(static_cast<rhi::TextureFormat>(format));
        entry.pipeline = CreateFullScreenPipeline(device, shaders, m_program, layout, core::Span<const rhi::ColorTargetState>(&target, 1),
                                                  nullptr, m_label);
        // After a failed build the null pipeline marks the slot as empty, so the lookup skips it
        // and the next call tries again.
        entry.format = entry.pipeline != nullptr ? format : 0;
        entry.revision = revision;
        return entry.pipeline;
    }

    // Destroys directly without a queue or a wait, so the GPU must no longer use these pipelines.
    // Resetting the entries lets Get fill the cache afresh.
    void FormatPipelineCache::Release(rhi::Device* device)
    {
        for (Entry& entry : m_entries)
        {
            if (entry.pipeline != nullptr && device != nullptr)
                device->DestroyRenderPipeline(&entry.pipeline);
            entry = Entry();
        }
    }

    // A cache of one bind group for one view. The identity tells apart two views that happen to
    // share an address. Layout and sampler are not compared, so a slot must be used with the same
    // ones on every call. A null view returns null and leaves the slot as it was.
    rhi::BindGroup* SlotBindGroup(rhi::Device* device, rhi::BindGroupLayout* layout, ViewBindGroupSlot& slot, rhi::TextureView* view,
                                  u64 identity, rhi::Sampler* sampler, const char* label)
    {
        if (view == nullptr)
            return nullptr;
        if (slot.group != nullptr && slot.view == view && slot.identity == identity)
            return slot.group;
        if (slot.group != nullptr)
            device->DestroyBindGroup(&slot.group);
        // Cleared before the creation, so a failure leaves an empty slot and the next call starts
        // over.
        slot = ViewBindGroupSlot();
        slot.group = CreateBindGroup(device, layout, core::Span<rhi::TextureView* const>(&view, 1),
                                     sampler != nullptr ? core::Span<rhi::Sampler* const>(&sampler, 1) : core::Span<rhi::Sampler* const>(),
                                     label);
        if (slot.group != nullptr)
        {
            slot.view = view;
            slot.identity = identity;
        }
        return slot.group;
    }

    // The pipeline layout goes first because it was built from the bind group layout. Each pointer
    // is checked separately, so a half-finished CreateLayouts can be cleaned up too.
    void DestroyLayouts(rhi::Device* device, rhi::BindGroupLayout*& layout, rhi::PipelineLayout*& pipelineLayout)
    {
        if (device == nullptr)
            return;
        if (pipelineLayout != nullptr)
            device->DestroyPipelineLayout(&pipelineLayout);
        if (layout != nullptr)
            device->DestroyBindGroupLayout(&layout);
    }
} // namespace render::post
