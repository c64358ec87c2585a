/*
 * Turns the scene color into the output image with one full-screen draw, with optional inputs for
 * bloom, auto exposure and color grading, or a mode that copies a view. After Init has succeeded,
 * Declare flattens its input into TonemapArgs for DeclareArgs, which selects a pipeline for the
 * target format, computes the push constants and registers the pass. When the graph runs, Execute
 * resolves the texture views and fetches a bind group. Pipelines are cached by format and shader
 * revision, bind groups in slots chosen by copy mode, view and frame.
 */
#include "Render/Passes/ToneMappingPass.h"

#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/PostHelpers.h"
#include "Rhi/Interfaces.h"
#include "Rhi/PipelineTypes.h"
#include "Shaders/ShaderSystem.h"

#include <cmath>
#include <cstring>

namespace render
{
    namespace
    {
        constexpr const char* kProgram = "tonemap";
    } // namespace

    // Each step of ev doubles the scale: 0 gives 1, 1 gives 2 and -1 gives 0.5.
    f32 ExposureScaleFromEv(f32 ev) { return std::exp2(ev); }

    // Tells whether the shader has to apply the sRGB curve itself. The sRGB formats get it from
    // the hardware on write, so encoding in the shader too would apply it twice; the float formats
    // stay linear. A format not listed, such as RGBA8Unorm, returns true.
    bool TonemapEncodesSrgb(u32 format)
    {
        using F = rhi::TextureFormat;
        switch (static_cast<F>(format))
        {
        case F::R16Float:
        case F::R32Float:
        case F::RG16Float:
        case F::RG11B10Ufloat:
        case F::RG32Float:
        case F::RGBA16Float:
        case F::RGBA32Float:
        case F::RGBA8UnormSrgb:
        case F::BGRA8UnormSrgb:
        case F::BC1RGBAUnormSrgb:
        case F::BC2RGBAUnormSrgb:
        case F::BC3RGBAUnormSrgb:
        case F::BC7RGBAUnormSrgb:
        case F::ASTC4x4UnormSrgb:
        case F::ASTC5x5UnormSrgb:
        case F::ASTC6x6UnormSrgb:
        case F::ASTC8x8UnormSrgb:
            return false;
        default:
            return true;
        }
    }

    ToneMappingPass::ToneMappingPass(const RenderObjectArgs& args) : ToneMappingPass(args.device, args.shaders, args.framesInFlight) {}

    // A frame count of 0 is raised to 1 because BindGroupSlot takes a remainder by it.
    ToneMappingPass::ToneMappingPass(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight)
        : m_device(device), m_shaders(shaders), m_framesInFlight(framesInFlight == 0 ? 1 : framesInFlight)
    {
    }

    ToneMappingPass::~ToneMappingPass() { Release(); }

    // Builds only what does not depend on the target format; GetPipeline makes the pipelines on
    // demand. On failure the objects created so far stay in the members until Release.
    core::ErrorCode ToneMappingPass::Init()
    {
        if (m_device == nullptr)
            return core::ErrorCode::Unknown;
        rhi::BindGroupLayoutEntry entries[6];
        for (u32 i = 0; i < 5; ++i)
            entries[i] = rhi::BindGroupLayoutEntry::SampledTexture(i, rhi::ShaderStage::Fragment,
                                                                   rhi::TextureViewDimension::View2D);
        // The sampler has number 0 although a texture 0 exists too: the two kinds are numbered
        // separately. It comes last in the array, and GetBindGroup fills its bindings in the same
        // order.
        entries[5] = rhi::BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Fragment);
        rhi::BindGroupLayoutDesc layoutDesc;
        layoutDesc.entries = rhi::Span<const rhi::BindGroupLayoutEntry>(entries, 6);
        layoutDesc.label = "tonemap.layout";
        if (m_device->CreateBindGroupLayout(layoutDesc, &m_layout) != core::ErrorCode::Ok || m_layout == nullptr)
            return core::ErrorCode::Unknown;

        rhi::PushConstantRange range{rhi::ShaderStage::Fragment, 0, sizeof(TonemapConstants)};
        rhi::PipelineLayoutDesc pipelineLayout;
        pipelineLayout.bindGroupLayouts = rhi::Span<rhi::BindGroupLayout* const>(&m_layout, 1);
        pipelineLayout.pushConstantRanges = rhi::Span<const rhi::PushConstantRange>(&range, 1);
        pipelineLayout.label = "tonemap.pipelineLayout";
        if (m_device->CreatePipelineLayout(pipelineLayout, &m_pipelineLayout) != core::ErrorCode::Ok ||
            m_pipelineLayout == nullptr)
            return core::ErrorCode::Unknown;

        rhi::SamplerDesc sampler;
        sampler.minFilter = sampler.magFilter = sampler.mipmapFilter = rhi::FilterMode::Linear;
        sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = rhi::AddressMode::ClampToEdge;
        sampler.minLod = 0.0f;
        sampler.maxLod = 1000.0f;
        sampler.maxAnisotropy = 1;
        sampler.label = "tonemap.bloomSampler";
        if (m_device->CreateSampler(sampler, &m_sampler) != core::ErrorCode::Ok || m_sampler == nullptr)
            return core::ErrorCode::Unknown;
        return core::ErrorCode::Ok;
    }

    // Destroys immediately, without queue or wait, so the GPU must have finished with these
    // objects. Groups and pipelines go before the layouts they were built from.
    void ToneMappingPass::Release()
    {
        if (m_device == nullptr)
            return;
        for (BindGroupSlotEntry& slot : m_bindGroups)
        {
            if (slot.group != nullptr)
                m_device->DestroyBindGroup(&slot.group);
            std::memset(slot.key, 0, sizeof(slot.key));
        }
        for (PipelineEntry& entry : m_pipelines)
        {
            if (entry.pipeline != nullptr)
                m_device->DestroyRenderPipeline(&entry.pipeline);
            entry.format = 0;
            entry.revision = 0;
        }
        if (m_pipelineLayout != nullptr)
            m_device->DestroyPipelineLayout(&m_pipelineLayout);
        if (m_sampler != nullptr)
            m_device->DestroySampler(&m_sampler);
        if (m_layout != nullptr)
            m_device->DestroyBindGroupLayout(&m_layout);
    }

    // With a queue, hands the pipeline over for later destruction and clears the caller's pointer.
    // Without one, the whole device is drained first, a stall, because submitted frames may still
    // use the pipeline.
    void ToneMappingPass::RetirePipeline(rhi::RenderPipeline*& pipeline)
    {
        if (pipeline == nullptr)
            return;
        if (m_destroyQueue != nullptr)
        {
            m_destroyQueue->PushRenderPipeline(pipeline);
            pipeline = nullptr;
            return;
        }
        m_device->WaitIdle();
        m_device->DestroyRenderPipeline(&pipeline);
    }

    void ToneMappingPass::RetireBindGroup(rhi::BindGroup*& group)
    {
        if (group == nullptr)
            return;
        if (m_destroyQueue != nullptr)
        {
            m_destroyQueue->PushBindGroup(group);
            group = nullptr;
            return;
        }
        m_device->WaitIdle();
        m_device->DestroyBindGroup(&group);
    }

    // Returns the pipeline for this format at the current shader revision, building it if needed,
    // or null if that fails. The table holds at most one pipeline per format, so a stale one is
    // rebuilt in place.
    rhi::RenderPipeline* ToneMappingPass::GetPipeline(u32 format)
    {
        if (m_device == nullptr || m_shaders == nullptr || m_pipelineLayout == nullptr)
            return nullptr;
        u64 revision = m_shaders->Revision(kProgram);
        i32 marked = -1;
        for (u32 i = 0; i < kPipelineEntries; ++i)
        {
            PipelineEntry& entry = m_pipelines[i];
            if (entry.pipeline == nullptr || entry.format != format)
                continue;
            if (entry.revision == revision)
                return entry.pipeline;
            // Right format but another shader revision: remember the entry so that the rebuild
            // replaces it instead of taking a second one for the same format.
            marked = static_cast<i32>(i);
            break;
        }
        rhi::ShaderModule* vertex = m_shaders->GetShaderModule(kProgram, 0, 0);
        rhi::ShaderModule* fragment = m_shaders->GetShaderModule(kProgram, 1, 0);
        // Leaving before anything is retired keeps the old entry in place, and the next call tries
        // again.
        if (vertex == nullptr || fragment == nullptr)
            return nullptr;
        // Stays 0 if neither a match nor a free entry is found, so a full table gives up entry 0
        // to the new format.
        u32 index = 0;
        if (marked >= 0)
            index = static_cast<u32>(marked);
        else
        {
            for (u32 i = 0; i < kPipelineEntries; ++i)
                if (m_pipelines[i].pipeline == nullptr)
                {
                    index = i;
                    break;
                }
        }
        PipelineEntry& entry = m_pipelines[index];
        // Frames in flight may still draw with the pipeline it replaces.
        RetirePipeline(entry.pipeline);

        const rhi::ColorTargetState target = post::ColorTarget(static_cast<rhi::TextureFormat>(format));
        rhi::RenderPipeline* pipeline = post::CreateFullScreenPipeline(
            m_device, vertex, fragment, m_pipelineLayout, core::Span<const rhi::ColorTargetState>(&target, 1), nullptr, "tonemap");
        if (pipeline == nullptr)
        {
            // A null pipeline marks the entry as free; the search above ignores its leftover
            // format and revision.
            entry.pipeline = nullptr;
            return nullptr;
        }
        entry.pipeline = pipeline;
        entry.format = format;
        entry.revision = revision;
        return pipeline;
    }

    // Returns the group cached in the slot if it was made from the same five textures, otherwise
    // replaces it. A null view is refused, which is why absent inputs are replaced by the scene
    // before they get here.
    rhi::BindGroup* ToneMappingPass::GetBindGroup(u32 slot, rhi::TextureView* const (&views)[5], const u64 (&identities)[5])
    {
        if (slot >= kBindGroupSlots || m_layout == nullptr || m_sampler == nullptr)
            return nullptr;
        for (rhi::TextureView* view : views)
            if (view == nullptr)
                return nullptr;
        // Words 0 to 4 hold the view pointers and 5 to 9 the identities. The identity catches a
        // new texture whose view reuses an old address.
        u64 key[kKeyWords] = {};
        for (u32 i = 0; i < 5; ++i)
        {
            key[i] = reinterpret_cast<uintptr_t>(views[i]);
            key[5 + i] = identities[i];
        }
        BindGroupSlotEntry& entry = m_bindGroups[slot];
        if (entry.group != nullptr && std::memcmp(entry.key, key, sizeof(key)) == 0)
            return entry.group;
        RetireBindGroup(entry.group);
        std::memset(entry.key, 0, sizeof(entry.key));
        rhi::BindGroupEntry bindings[6];
        for (u32 i = 0; i < 5; ++i)
            bindings[i] = rhi::BindGroupEntry::FromTextureView(views[i]);
        bindings[5] = rhi::BindGroupEntry::FromSampler(m_sampler);
        rhi::BindGroupDesc desc;
        desc.layout = m_layout;
        desc.entries = bindings;
        desc.entryCount = 6;
        desc.label = "tonemap.group";
        if (m_device->CreateBindGroup(desc, &entry.group) != core::ErrorCode::Ok || entry.group == nullptr)
        {
            entry.group = nullptr;
            return nullptr;
        }
        std::memcpy(entry.key, key, sizeof(key));
        return entry.group;
    }

    // Gives copy mode, view and frame in flight separate slots, so they do not evict each other's
    // groups. With 2 frames in flight, copy mode, view 1 and frame 5 the result is (8 | 1) * 2 + 1
    // = 19. Only the low three bits of the view count, so view 9 shares its slots with view 1, and
    // the result stays below 16 times the frame count.
    u32 ToneMappingPass::BindGroupSlot(bool viewCopy, u32 viewIndex, u32 frameCounter) const
    {
        u32 frameSlot = frameCounter % m_framesInFlight;
        return (((viewCopy ? 8u : 0u) | (viewIndex & 7u)) * m_framesInFlight) + frameSlot;
    }

    // Turns absent inputs into neutral values, since five textures are bound in every case and
    // only these constants tell the shader which of them to use. Copy mode also neutralizes
    // exposure and bloom.
    TonemapConstants ToneMappingPass::MakeConstants(const TonemapArgs& args) const
    {
        TonemapConstants c;
        c.exposureScale = args.viewCopy ? 1.0f : args.exposureScale;
        // A bloom handle equal to the scene counts as no bloom; otherwise the scene would serve as
        // its own bloom.
        bool hasBloom = args.bloom.IsValid() && !(args.bloom == args.scene);
        c.bloomIntensity = hasBloom && !args.viewCopy ? args.bloomIntensity : 0.0f;
        c.uvScale[0] = args.uvScale[0];
        c.uvScale[1] = args.uvScale[1];
        c.uvOffset[0] = args.uvOffset[0];
        c.uvOffset[1] = args.uvOffset[1];
        c.reserved = 0.0f;
        c.aoDebug = args.aoDebug ? 1.0f : 0.0f;
        c.operatorMode = args.viewCopy ? 2.0f : (args.agx ? 1.0f : 0.0f);
        // The device query behind this word answers false on every backend.
        c.deviceFlag = 0.0f;
        bool autoExposure = args.exposure.present && (args.exposure.view != nullptr || args.exposure.handle.IsValid());
        c.autoExposureOn = autoExposure ? 1.0f : 0.0f;
        c.exposureKey = args.exposure.key;
        c.minExposure = args.exposure.minExposure;
        c.maxExposure = args.exposure.maxExposure;
        // DeclareArgs repeats this test when it picks the view. The two must agree, or the shader
        // would grade with the scene texture bound in place of the table. A size below 2 leaves no
        // two entries to interpolate between.
        bool lut = args.lut.view != nullptr && args.lut.lutSize >= 2.0f;
        c.gradingIntensity = lut ? args.lut.gradingIntensity : 0.0f;
        c.lutSize = lut ? args.lut.lutSize : 0.0f;
        c.encodeSrgb = TonemapEncodesSrgb(args.outputFormat) ? 1.0f : 0.0f;
        c.viewParam = args.viewCopy ? static_cast<f32>(args.viewOption) : 0.0f;
        return c;
    }

    void ToneMappingPass::Declare(RenderGraph& graph, const TonemapDeclare& in)
    {
        TonemapArgs args;
        args.scene = in.color;
        args.bloom = in.bloom;
        args.ao = in.aoDebugInput;
        args.target = in.output;
        args.clear = in.clear;
        args.clearColor[0] = in.clearColor.x;
        args.clearColor[1] = in.clearColor.y;
        args.clearColor[2] = in.clearColor.z;
        args.clearColor[3] = in.clearColor.w;
        args.outputFormat = in.targetFormat;
        args.x = static_cast<i32>(in.x);
        args.y = static_cast<i32>(in.y);
        args.width = static_cast<i32>(in.width);
        args.height = static_cast<i32>(in.height);
        args.frameCounter = in.frameIndex;
        args.viewIndex = in.viewIndex;
        args.exposureScale = in.exposure;
        args.bloomIntensity = in.bloomIntensity;
        args.uvScale[0] = in.viewportScale.x;
        args.uvScale[1] = in.viewportScale.y;
        args.uvOffset[0] = in.viewportOffset.x;
        args.uvOffset[1] = in.viewportOffset.y;
        args.reserved = in.zero;
        args.aoDebug = in.aoDebug;
        args.agx = in.agx;
        args.taaOff = in.noTaa;
        args.exposure.present = in.exposureBlock.texturePresent;
        // This route supplies a graph handle and sets no view; DeclareArgs prefers a view if there
        // is one and otherwise leaves the handle for Execute to resolve.
        args.exposure.handle = in.exposureBlock.texture;
        args.exposure.key = in.exposureBlock.key;
        args.exposure.minExposure = in.exposureBlock.minimum;
        args.exposure.maxExposure = in.exposureBlock.maximum;
        args.lut.view = in.grading.lut;
        args.lut.identity = in.grading.lutId;
        args.lut.lutSize = in.grading.lutSize;
        args.lut.gradingIntensity = in.grading.intensity;
        args.viewCopy = in.copyMode;
        args.viewOption = in.rotation;
        // A false result means no pipeline was available and no pass was added, so this call
        // leaves the target as it was.
        DeclareArgs(graph, args);
    }

    bool ToneMappingPass::DeclareArgs(RenderGraph& graph, const TonemapArgs& args)
    {
        rhi::RenderPipeline* pipeline = GetPipeline(args.outputFormat);
        if (pipeline == nullptr)
            return false;
        u32 slot = BindGroupSlot(args.viewCopy, args.viewIndex, args.frameCounter);
        TonemapConstants constants = MakeConstants(args);
        bool lut = args.lut.view != nullptr && args.lut.lutSize >= 2.0f;
        bool luminance = args.exposure.present && args.exposure.view != nullptr;
        // A graph texture is looked up when the pass runs.
        RenderGraphResource luminanceHandle =
            args.exposure.present && args.exposure.view == nullptr ? args.exposure.handle : RenderGraphResource();
        rhi::TextureView* luminanceView = luminance ? args.exposure.view : nullptr;
        u64 luminanceId = luminance ? args.exposure.identity : 0;
        rhi::TextureView* lutView = lut ? args.lut.view : nullptr;
        u64 lutId = lut ? args.lut.identity : 0;
        // An absent input is replaced by the scene so that its binding is filled. MakeConstants
        // worked from the original args, so the bloom intensity is still 0 in that case.
        RenderGraphResource bloom = args.bloom.IsValid() ? args.bloom : args.scene;
        RenderGraphResource ao = args.ao.IsValid() ? args.ao : args.scene;
        RenderGraph* graphPtr = &graph;
        graph.AddPass("tonemap", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            // Without a clear, Load keeps what the target already holds, which matters when the
            // viewport covers only part of it.
            if (args.clear)
            {
                const f32(&clear)[4] = args.clearColor;
                b.SetColorAttachment(0, args.target, rhi::LoadOp::Clear, rhi::StoreOp::Store, clear);
            }
            else
                b.SetColorAttachment(0, args.target, rhi::LoadOp::Load, rhi::StoreOp::Store);
            b.ReadTexture(args.scene);
            if (!(bloom == args.scene))
                b.ReadTexture(bloom);
            if (!(ao == args.scene) && !(ao == bloom))
                b.ReadTexture(ao);
            if (args.exposure.present && args.exposure.handle.IsValid())
                b.ReadTexture(args.exposure.handle);
            // Negative values become 0 before the cast, since -1 as u32 would be 4294967295. Each
            // value is clamped alone: x -4 with width 100 gives x 0 and width still 100.
            b.SetViewport(static_cast<u32>(args.x > 0 ? args.x : 0), static_cast<u32>(args.y > 0 ? args.y : 0),
                          static_cast<u32>(args.width > 0 ? args.width : 0),
                          static_cast<u32>(args.height > 0 ? args.height : 0));
            b.SetNeverCull();
            RenderGraphResource inputs[4] = {args.scene, bloom, ao, luminanceHandle};
            // Captured by value because the callback runs after these locals are gone. The graph
            // is held as a bare pointer and must still exist at that point.
            b.SetExecute([this, graphPtr, inputs, pipeline, slot, constants, luminanceView, luminanceId, lutView,
                          lutId](rhi::RenderPassEncoder& pass) {
                Execute(pass, *graphPtr, inputs, pipeline, slot, constants, luminanceView, luminanceId, lutView, lutId);
            });
        });
        return true;
    }

    void ToneMappingPass::Execute(rhi::RenderPassEncoder& pass, RenderGraph& graph, const RenderGraphResource (&inputs)[4],
                              rhi::RenderPipeline* pipeline, u32 slot, const TonemapConstants& constants,
                              rhi::TextureView* luminanceView, u64 luminanceId, rhi::TextureView* lutView, u64 lutId)
    {
        rhi::TextureView* views[5];
        u64 identities[5];
        for (u32 i = 0; i < 3; ++i)
        {
            views[i] = graph.ViewOf(inputs[i]);
            identities[i] = graph.AllocationIdOf(inputs[i]);
        }
        if (luminanceView == nullptr && inputs[3].IsValid())
        {
            luminanceView = graph.ViewOf(inputs[3]);
            luminanceId = graph.AllocationIdOf(inputs[3]);
        }
        // View and identity switch together, so the cache key describes the texture that is really
        // bound.
        views[3] = luminanceView != nullptr ? luminanceView : views[0];
        identities[3] = luminanceView != nullptr ? luminanceId : identities[0];
        views[4] = lutView != nullptr ? lutView : views[0];
        identities[4] = lutView != nullptr ? lutId : identities[0];
        rhi::BindGroup* group = GetBindGroup(slot, views, identities);
        if (group == nullptr)
            return;
        pass.setPipeline(pipeline);
        pass.setBindGroup(0, group, {});
        pass.setPushConstants(rhi::ShaderStage::Fragment, 0, sizeof(TonemapConstants), &constants);
        pass.draw(3, 1, 0, 0);
    }
} // namespace render
