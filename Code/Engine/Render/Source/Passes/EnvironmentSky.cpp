/*
 * Draws the environment cube map behind the scene as one triangle on the far plane, writing colour
 * and velocity. Init makes the layouts and the sampler; until it has succeeded, GetPipeline can
 * return null and Declare then adds no pass. Declare picks a pipeline, packs the uniforms and
 * copies both into a record; when the graph runs the pass, Execute takes that record, has
 * PrepareSlot fill a uniform buffer and bind group, and draws. Buffers and groups sit in a table
 * indexed by frame in flight and view, so that the CPU does not overwrite what the GPU is still
 * reading. Pipelines are cached by formats and sample count, and rebuilt when the shader's
 * revision changes.
 */
#include "Render/Passes/EnvironmentSky.h"

#include "Render/Core/RenderObjects.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Passes/PostHelpers.h"
#include "Rhi/Interfaces.h"
#include "Rhi/PipelineTypes.h"
#include "Shaders/ShaderSystem.h"

#include <cstring>

namespace render
{
    namespace
    {
        constexpr const char* kProgram = "sky";
        // Fixed, so it is not part of the pipeline key: the velocity target handed to Declare has
        // to have this format.
        constexpr u32 kVelocityFormat = static_cast<u32>(rhi::TextureFormat::RG16Float);

        void Store3(f32* out, const core::Float3& v)
        {
            out[0] = v.x;
            out[1] = v.y;
            out[2] = v.z;
        }
    } // namespace

    EnvironmentSky::EnvironmentSky(const RenderObjectArgs& args) : EnvironmentSky(args.device, args.shaders, args.framesInFlight) {}

    // Zero frames in flight count as one, because Declare divides by the number to find its slot.
    EnvironmentSky::EnvironmentSky(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight)
        : m_device(device), m_shaders(shaders), m_framesInFlight(framesInFlight > 0 ? framesInFlight : 1)
    {
    }

    EnvironmentSky::~EnvironmentSky() { Release(); }

    // Stops at the first failure and leaves what was already made to Release.
    core::ErrorCode EnvironmentSky::Init()
    {
        if (m_device == nullptr)
            return core::ErrorCode::Unknown;
        // The entries PrepareSlot fills carry no binding number, so both arrays must keep the same
        // order: buffer, cube view, sampler.
        const rhi::BindGroupLayoutEntry entries[3] = {
            rhi::BindGroupLayoutEntry::UniformBuffer(0, rhi::ShaderStage::Vertex | rhi::ShaderStage::Fragment),
            rhi::BindGroupLayoutEntry::SampledTexture(0, rhi::ShaderStage::Fragment, rhi::TextureViewDimension::ViewCube),
            rhi::BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Fragment)};
        rhi::BindGroupLayoutDesc groupDesc;
        groupDesc.entries = rhi::Span<const rhi::BindGroupLayoutEntry>(entries, 3);
        groupDesc.label = "sky.groupLayout";
        if (m_device->CreateBindGroupLayout(groupDesc, &m_groupLayout) != core::ErrorCode::Ok || m_groupLayout == nullptr)
            return core::ErrorCode::Unknown;
        rhi::PipelineLayoutDesc desc;
        desc.bindGroupLayouts = rhi::Span<rhi::BindGroupLayout* const>(&m_groupLayout, 1);
        desc.label = "sky.pipelineLayout";
        if (m_device->CreatePipelineLayout(desc, &m_layout) != core::ErrorCode::Ok || m_layout == nullptr)
            return core::ErrorCode::Unknown;
        m_sampler = post::CreateClampSampler(m_device, rhi::FilterMode::Linear, "sky.sampler");
        if (m_sampler == nullptr)
            return core::ErrorCode::Unknown;
        return core::ErrorCode::Ok;
    }

    // Destroys everything at once, past the deferred queue, so the GPU must have finished with it
    // before this call. Every pointer is reset on the way, which lets the destructor run it again
    // after an explicit call.
    void EnvironmentSky::Release()
    {
        if (m_device == nullptr)
            return;
        for (Slot& slot : m_slots)
        {
            // The group goes before the buffer it refers to.
            if (slot.group != nullptr)
                m_device->DestroyBindGroup(&slot.group);
            if (slot.buffer != nullptr)
                m_device->DestroyBuffer(&slot.buffer);
            slot = Slot();
        }
        for (PipelineEntry& entry : m_pipelines)
        {
            if (entry.pipeline != nullptr)
                m_device->DestroyRenderPipeline(&entry.pipeline);
            entry = PipelineEntry();
        }
        m_nextEvicted = 0;
        if (m_sampler != nullptr)
            m_device->DestroySampler(&m_sampler);
        m_sampler = nullptr;
        post::DestroyLayouts(m_device, m_groupLayout, m_layout);
        m_groupLayout = nullptr;
        m_layout = nullptr;
    }

    // Returns the pipeline for these formats and sample count, building it when there is none or
    // when the shader has changed since. Null means that nothing can be drawn now; a later call
    // tries again.
    rhi::RenderPipeline* EnvironmentSky::GetPipeline(u32 colorFormat, u32 depthFormat, u32 sampleCount)
    {
        if (m_device == nullptr || m_shaders == nullptr || m_layout == nullptr)
            return nullptr;
        // 0 and 1 both mean no multisampling and so share one entry.
        u32 samples = sampleCount > 0 ? sampleCount : 1;
        u64 revision = m_shaders->Revision(kProgram);
        PipelineEntry* slot = nullptr;
        for (PipelineEntry& entry : m_pipelines)
        {
            // The revision is left out of this test on purpose: an entry with the right key but an
            // old revision becomes the slot to overwrite, so a shader reload does not fill the
            // table with stale copies of the same key.
            if (entry.pipeline == nullptr || entry.colorFormat != colorFormat || entry.depthFormat != depthFormat ||
                entry.sampleCount != samples)
                continue;
            if (entry.revision == revision)
                return entry.pipeline;
            slot = &entry;
            break;
        }
        rhi::ShaderModule* vertex = m_shaders->GetShaderModule(kProgram, 0, 0);
        rhi::ShaderModule* fragment = m_shaders->GetShaderModule(kProgram, 1, 0);
        // The cached pipelines stay for when the program comes back.
        if (vertex == nullptr || fragment == nullptr)
            return nullptr;
        // No entry has this key yet, so take the first free one.
        if (slot == nullptr)
        {
            for (PipelineEntry& entry : m_pipelines)
                if (entry.pipeline == nullptr)
                {
                    slot = &entry;
                    break;
                }
        }
        if (slot == nullptr)
        {
            // The table is full: entries are replaced in turn, however recently they were used.
            // The index wraps at kPipelineEntries, so a full round passes before the same entry is
            // replaced again.
            slot = &m_pipelines[m_nextEvicted];
            m_nextEvicted = (m_nextEvicted + 1) % kPipelineEntries;
        }
        // Frames in flight may still draw with the pipeline this one replaces.
        post::RetirePipeline(m_device, m_destroyQueue, slot->pipeline);
        *slot = PipelineEntry();

        // The order matches the attachments in Declare: colour at 0, velocity at 1.
        const rhi::ColorTargetState targets[2] = {post::ColorTarget(static_cast<rhi::TextureFormat>(colorFormat)),
                                                   post::ColorTarget(static_cast<rhi::TextureFormat>(kVelocityFormat))};
        // Reversed depth: the triangle lies on the far plane (0) and passes only where nothing was drawn.
        rhi::DepthStencilState depth;
        depth.format = static_cast<rhi::TextureFormat>(depthFormat);
        depth.depthTestEnable = true;
        // Has to stay off, because Declare attaches the depth buffer read-only.
        depth.depthWriteEnable = false;
        // Equality must pass. Where depth still holds the cleared 0, the test 0 >= 0 succeeds and
        // the sky shows; where geometry left 0.3, 0 >= 0.3 fails and the geometry stays.
        depth.depthCompare = rhi::CompareFunction::GreaterEqual;
        depth.stencilReadMask = depth.stencilWriteMask = 0xFF;
        depth.stencilFront.compare = depth.stencilBack.compare = rhi::CompareFunction::Always;
        rhi::RenderPipeline* pipeline = post::CreateFullScreenPipeline(
            m_device, vertex, fragment, m_layout, rhi::Span<const rhi::ColorTargetState>(targets, 2), &depth, "sky", samples);
        // The slot was emptied above, so a failed build leaves a free entry and not a dangling
        // pipeline.
        if (pipeline == nullptr)
            return nullptr;
        *slot = PipelineEntry{pipeline, colorFormat, depthFormat, samples, revision};
        return pipeline;
    }

    // Packs the view's parameters into the layout the shader reads. It touches no member, so
    // Declare can run it well before the buffer exists.
    SkyUniforms EnvironmentSky::MakeUniforms(const SkyDeclare& args)
    {
        SkyUniforms u;
        // Clears padding and any field not set below, so that no indeterminate bytes are copied to
        // the GPU.
        std::memset(&u, 0, sizeof(u));
        std::memcpy(u.inverseViewProjection, args.inverseViewProjection.m, sizeof(u.inverseViewProjection));
        // Last frame's matrix, which together with the two jitters lets the shader work out motion
        // for the velocity target.
        std::memcpy(u.motionViewProjection, args.previousViewProjection.m, sizeof(u.motionViewProjection));
        Store3(u.cameraPosition, args.cameraPosition);
        u.backgroundIntensity = args.backgroundIntensity;
        Store3(u.sunDirection, args.sunDirection);
        u.sunAngularSize = args.sunAngularSize;
        // The first constant is a switch: any non-zero value, 0.5 for instance, becomes 1. The
        // next two are passed on unchanged.
        u.sunDisc = args.constants[0] != 0.0f ? 1u : 0u;
        u.sunEdge = args.constants[1];
        u.sunLimb = args.constants[2];
        u.sunIntensity = args.sunIntensity;
        u.jitter[0] = args.jitter.x;
        u.jitter[1] = args.jitter.y;
        u.previousJitter[0] = args.previousJitter.x;
        u.previousJitter[1] = args.previousJitter.y;
        // Every backend keeps the engine's y-up clip space.
        u.ySign = 1.0f;
        return u;
    }

    // Adds the sky pass for one view. It does nothing, and leaves the targets as they are, when an
    // attachment, the pipeline or the environment's view is missing.
    void EnvironmentSky::Declare(RenderGraph& graph, const SkyDeclare& args)
    {
        if (!args.color.IsValid() || !args.velocity.IsValid() || !args.depth.IsValid())
            return;
        rhi::RenderPipeline* pipeline = GetPipeline(args.colorFormat, args.depthFormat, args.sampleCount);
        if (pipeline == nullptr || args.environment == nullptr || args.environment->environmentView == nullptr)
            return;
        ExecuteRecord record;
        record.sky = this;
        record.pipeline = pipeline;
        // Each frame in flight has its own slot for each view. With 2 frames in flight, frame 5
        // and view 3 give 5 % 2 + 2 * 3 = 7. View indices wrap at kViewsPerFrame.
        record.slot = args.frameIndex % m_framesInFlight + m_framesInFlight * (args.viewIndex % kViewsPerFrame);
        record.view = args.environment->environmentView;
        // Kept beside the view so that PrepareSlot notices a new environment even when its view
        // has the same address as the old one.
        record.identity = args.environment->version;
        record.uniforms = MakeUniforms(args);
        RenderGraphResource environment = args.environment->environmentHandle;
        graph.AddPass("sky", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            // Loaded: the clear colour is never used.
            const f32 black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            b.SetColorAttachment(0, args.color, rhi::LoadOp::Load, rhi::StoreOp::Store, black, args.colorRange);
            b.SetColorAttachment(1, args.velocity, rhi::LoadOp::Load, rhi::StoreOp::Store);
            b.SetDepthAttachmentReadOnly(args.depth);
            // Without a valid handle no read is declared to the graph, yet the view in the record
            // is still bound.
            if (environment.IsValid())
                b.ReadTexture(environment);
            // An empty size leaves the viewport unset here.
            if (args.width != 0 && args.height != 0)
                b.SetViewport(args.x, args.y, args.width, args.height);
            b.SetNeverCull();
            // The record is captured by value because it has to outlive this call's locals.
            b.SetExecute([record](rhi::RenderPassEncoder& pass) { record.sky->Execute(pass, record); });
        });
    }

    // Runs while the pass is being recorded. If the slot can't be prepared it draws nothing, and
    // the loaded colour and velocity stay as they were.
    void EnvironmentSky::Execute(rhi::RenderPassEncoder& pass, const ExecuteRecord& record)
    {
        rhi::BindGroup* group = PrepareSlot(record.slot, record.view, record.identity, record.uniforms);
        if (group == nullptr)
            return;
        pass.setPipeline(record.pipeline);
        pass.setBindGroup(0, group, rhi::Span<const u32>());
        // No vertex buffer is bound: the vertex shader has to derive the three corners from the
        // vertex index.
        pass.draw(3, 1, 0, 0);
    }

    // Brings a slot up to date and returns its bind group, or null on failure. The uniforms are
    // rewritten at every call, while the group is rebuilt only when the environment's view or
    // version differs from the one it was made with.
    rhi::BindGroup* EnvironmentSky::PrepareSlot(u32 index, rhi::TextureView* view, u64 identity, const SkyUniforms& uniforms)
    {
        if (index >= kSlots || m_device == nullptr || m_groupLayout == nullptr || view == nullptr)
            return nullptr;
        Slot& slot = m_slots[index];
        // Made on first use and then kept until Release, so slots of views that are never drawn
        // cost no buffer.
        if (slot.buffer == nullptr)
        {
            rhi::BufferDesc desc;
            desc.size = sizeof(SkyUniforms);
            desc.usage = rhi::BufferUsage::Uniform;
            desc.memory = rhi::MemoryUsage::CpuToGpu;
            desc.label = "sky.ubo";
            if (m_device->CreateBuffer(desc, &slot.buffer) != core::ErrorCode::Ok || slot.buffer == nullptr)
            {
                slot.buffer = nullptr;
                return nullptr;
            }
        }
        // Written at every draw: the frames still in flight read the other frame slots' buffers.
        void* mapped = slot.buffer->Map();
        if (mapped == nullptr)
            return nullptr;
        std::memcpy(mapped, &uniforms, sizeof(uniforms));
        slot.buffer->Unmap();
        // The group refers to the buffer and not to its contents, so the new uniforms reach the
        // shader without a new group.
        if (slot.group != nullptr && slot.view == view && slot.identity == identity)
            return slot.group;
        // The frame that last drew with this slot's group has finished, so it goes at once.
        if (slot.group != nullptr)
            m_device->DestroyBindGroup(&slot.group);
        // Cleared before the new group is made: if that fails, the slot keeps its buffer but
        // matches no view, and the next call tries again.
        slot.group = nullptr;
        slot.view = nullptr;
        slot.identity = 0;
        const rhi::BindGroupEntry entries[3] = {rhi::BindGroupEntry::FromBuffer(slot.buffer, 0, sizeof(SkyUniforms)),
                                                rhi::BindGroupEntry::FromTextureView(view), rhi::BindGroupEntry::FromSampler(m_sampler)};
        rhi::BindGroupDesc desc;
        desc.layout = m_groupLayout;
        desc.entries = entries;
        desc.entryCount = 3;
        desc.label = "sky.group";
        if (m_device->CreateBindGroup(desc, &slot.group) != core::ErrorCode::Ok || slot.group == nullptr)
        {
            slot.group = nullptr;
            return nullptr;
        }
        slot.view = view;
        slot.identity = identity;
        return slot.group;
    }

    core::UniquePtr<RenderPassObject> CreateEnvironmentSky(core::Allocator* allocator, const RenderObjectArgs& args)
    {
        return CreatePassObject<EnvironmentSky>(allocator, args);
    }
} // namespace render
