/*
 * Turns particle draw records into draw packets for the transparent phase. CreateGpuObjects must
 * succeed first; then each frame runs Prepare, one Draw per view and EndFrame. Draw merges
 * neighbouring billboard records into instanced quads and hands each trail to DrawTrail; both copy
 * their data into per-frame upload rings and fetch cached pipelines and bind groups. The frame
 * counts gathered while drawing become peaks in EndFrame, and Prepare sizes the rings from those.
 * GPU objects that are replaced go through the destroy queue when one is set, since earlier frames
 * may still use them.
 */
#include "Particles/ParticleRenderer.h"

#include "Particles/ParticleExtract.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Frame/RenderView.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Messages.h"
#include "Shaders/ShaderSystem.h"

#include <cmath>
#include <cstring>

namespace particles
{
    namespace
    {
        constexpr u16 kPhases[1] = {render::kPhaseTransparent};
        // One block of view constants occupies one slot. Slot starts serve as dynamic uniform
        // offsets, which graphics APIs commonly require to be multiples of 256, so a smaller slot
        // could break binding.
        constexpr u64 kViewSlotSize = 256;
        constexpr u32 kInitialViews = 8;
        constexpr u32 kVertexIndexUsage = rhi::BufferUsage::CopyDst | rhi::BufferUsage::Vertex;
        const char* const kBillboardProgram = "particle";
        const char* const kTrailProgram = "particletrail";

        // Rounds up to a multiple of granule, which must not be zero. With granule 256, 1 gives
        // 256 and 257 gives 512. The sum is done in 64 bits so that it cannot wrap; a result
        // beyond 32 bits becomes the largest multiple that fits, here 0xFFFFFF00, which can be
        // less than value.
        u32 RoundUp(u32 value, u32 granule)
        {
            u64 rounded = (u64(value) + granule - 1) / granule * granule;
            return rounded > 0xFFFFFFFFull ? 0xFFFFFFFFu - (0xFFFFFFFFu % granule) : static_cast<u32>(rounded);
        }

        // Blend modes run from 0 to 3 and index the pipeline slots and the name table; anything
        // higher falls back to mode 0, so 7 is drawn as 0.
        u8 EffectiveMode(u8 mode) { return mode > 3 ? 0 : mode; }
    } // namespace

    // A frame count of 0 is raised to 1. The rings are built from m_framesInFlight, and C++
    // initialises members in declaration order, so the class must declare it ahead of them.
    // Layouts, sampler, textures and index buffers are left to CreateGpuObjects.
    ParticleRenderer::ParticleRenderer(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight)
        : m_device(device), m_shaders(shaders), m_framesInFlight(framesInFlight == 0 ? 1 : framesInFlight),
          m_instances(device, m_framesInFlight, sizeof(ParticleInstance), kVertexIndexUsage, "particle.instances"),
          m_trailVertices(device, m_framesInFlight, sizeof(TrailVertex), kVertexIndexUsage, "particle.trailverts"),
          m_views(device, m_framesInFlight, kViewSlotSize, kInitialViews, "particle.view")
    {
    }

    // Destroys directly, with neither the destroy queue nor a wait, so the GPU must be done with
    // these objects by now. The null checks let it run after a CreateGpuObjects that stopped
    // halfway. Pipelines go before the pipeline layouts they were made from, and the bind group
    // layouts go after both the groups and the pipeline layouts.
    ParticleRenderer::~ParticleRenderer()
    {
        if (m_device == nullptr)
            return;
        for (auto& entry : m_textureGroups)
            if (entry.value.group != nullptr)
                m_device->DestroyBindGroup(&entry.value.group);
        m_textureGroups.Clear();
        if (m_viewGroup != nullptr)
            m_device->DestroyBindGroup(&m_viewGroup);
        for (u32 i = 0; i < kBlendModes; ++i)
        {
            if (m_billboardPipelines[i].pipeline != nullptr)
                m_device->DestroyRenderPipeline(&m_billboardPipelines[i].pipeline);
            if (m_trailPipelines[i].pipeline != nullptr)
                m_device->DestroyRenderPipeline(&m_trailPipelines[i].pipeline);
        }
        if (m_trailIndices != nullptr)
            m_device->DestroyBuffer(&m_trailIndices);
        if (m_trailLayout != nullptr)
            m_device->DestroyPipelineLayout(&m_trailLayout);
        if (m_quadIndices != nullptr)
            m_device->DestroyBuffer(&m_quadIndices);
        if (m_softDotView != nullptr)
            m_device->DestroyTextureView(&m_softDotView);
        if (m_softDot != nullptr)
            m_device->DestroyTexture(&m_softDot);
        if (m_sampler != nullptr)
            m_device->DestroySampler(&m_sampler);
        for (TransientGroup& transient : m_depthGroups)
            if (transient.group != nullptr)
                m_device->DestroyBindGroup(&transient.group);
        m_depthGroups.Clear();
        if (m_billboardLayout != nullptr)
            m_device->DestroyPipelineLayout(&m_billboardLayout);
        for (rhi::BindGroupLayout** layout : {&m_viewLayout, &m_textureLayout, &m_depthLayout})
            if (*layout != nullptr)
                m_device->DestroyBindGroupLayout(layout);
        m_instances.Release();
        m_trailVertices.Release();
        m_views.Release();
    }

    // Fills kSoftDotSize squared RGBA texels with white whose alpha falls off from the centre. The
    // caller's buffer must hold four bytes for each texel.
    void ParticleRenderer::BuildSoftDot(u8* rgba)
    {
        for (u32 r = 0; r < kSoftDotSize; ++r)
            for (u32 c = 0; c < kSoftDotSize; ++c)
            {
                // Samples at texel centres, mapped to -1..1, which keeps the dot symmetric: with a
                // size of 4 the columns fall at -0.75, -0.25, 0.25 and 0.75.
                f32 u = static_cast<f32>(2 * c + 1) / static_cast<f32>(kSoftDotSize) - 1.0f;
                f32 v = static_cast<f32>(2 * r + 1) / static_cast<f32>(kSoftDotSize) - 1.0f;
                f32 d = std::sqrt(u * u + v * v);
                // Distances beyond 1, as in the corners, clamp to 0 and so become fully
                // transparent. Squaring t gives a soft rim: at distance 0.5, t is 0.5 and alpha is
                // 255 * 0.25 = 63 after truncation.
                f32 t = 1.0f - d > 0.0f ? 1.0f - d : 0.0f;
                u8* texel = rgba + (r * kSoftDotSize + c) * 4;
                texel[0] = texel[1] = texel[2] = 255;
                texel[3] = static_cast<u8>(255.0f * t * t);
            }
    }

    // Creates an index buffer holding 0, 1, 2 and so on, as 32-bit values if wide and 16-bit
    // values otherwise. The caller's draw packet must name the same index format. Returns null if
    // creation fails; the caller owns the result.
    rhi::Buffer* ParticleRenderer::MakeIndexBuffer(u64 bytes, bool wide, const char* label)
    {
        rhi::BufferDesc desc;
        desc.size = bytes;
        desc.usage = rhi::BufferUsage::Index | rhi::BufferUsage::CopyDst;
        desc.memory = rhi::MemoryUsage::CpuToGpu;
        desc.label = label;
        rhi::Buffer* buffer = nullptr;
        if (m_device->CreateBuffer(desc, &buffer) != rhi::ErrorCode::Ok || buffer == nullptr)
            return nullptr;
        // Without a mapping the contents stay undefined; creation goes on.
        if (void* mapped = buffer->Map())
        {
            if (wide)
            {
                u32* indices = static_cast<u32*>(mapped);
                for (u64 i = 0; i < bytes / 4; ++i)
                    indices[i] = static_cast<u32>(i);
            }
            else
            {
                u16* indices = static_cast<u16*>(mapped);
                for (u64 i = 0; i < bytes / 2; ++i)
                    indices[i] = static_cast<u16>(i);
            }
            buffer->Unmap();
        }
        return buffer;
    }

    // Builds the objects that do not depend on a view's formats; pipelines wait until Draw knows
    // those. The first failure returns Unknown and leaves what was already made in the members,
    // where the destructor finds it.
    core::ErrorCode ParticleRenderer::CreateGpuObjects()
    {
        if (m_device == nullptr)
            return core::ErrorCode::Unknown;
        const u32 fragment = rhi::ShaderStage::Fragment;
        // Succeeds only if the call reports Ok and also delivers an object, the double check used
        // for each creation here.
        auto makeLayout = [this](const rhi::BindGroupLayoutEntry* entries, u32 count, const char* label,
                                 rhi::BindGroupLayout** out) {
            rhi::BindGroupLayoutDesc desc;
            desc.entries = rhi::Span<const rhi::BindGroupLayoutEntry>(entries, count);
            desc.label = label;
            return m_device->CreateBindGroupLayout(desc, out) == rhi::ErrorCode::Ok && *out != nullptr;
        };
        // 1. The three bind group layouts.
        rhi::BindGroupLayoutEntry view = rhi::BindGroupLayoutEntry::UniformBuffer(0, rhi::ShaderStage::Vertex | fragment);
        // One bind group then serves each block in the view ring: a draw selects its slot by
        // offset instead of needing a group of its own.
        view.hasDynamicOffset = true;
        const rhi::BindGroupLayoutEntry texture[2] = {
            rhi::BindGroupLayoutEntry::SampledTexture(0, fragment, rhi::TextureViewDimension::View2D),
            rhi::BindGroupLayoutEntry::Sampler(1, fragment)};
        rhi::BindGroupLayoutEntry depth = rhi::BindGroupLayoutEntry::SampledTexture(0, fragment, rhi::TextureViewDimension::View2D);
        // Depth values are read without filtering, so this entry has no sampler beside it. The
        // soft dot's view can be bound here too when a view has no readable depth.
        depth.sampleType = rhi::TextureSampleType::UnfilterableFloat;
        if (!makeLayout(&view, 1, "particle.view", &m_viewLayout) || !makeLayout(texture, 2, "particle.texture", &m_textureLayout) ||
            !makeLayout(&depth, 1, "particle.depth", &m_depthLayout))
            return core::ErrorCode::Unknown;

        // 2. The billboard pipeline layout.
        rhi::BindGroupLayout* billboardGroups[3] = {m_viewLayout, m_textureLayout, m_depthLayout};
        rhi::PipelineLayoutDesc billboard;
        billboard.bindGroupLayouts = rhi::Span<rhi::BindGroupLayout* const>(billboardGroups, 3);
        billboard.label = "particle.billboard";
        if (m_device->CreatePipelineLayout(billboard, &m_billboardLayout) != rhi::ErrorCode::Ok || m_billboardLayout == nullptr)
            return core::ErrorCode::Unknown;

        // 3. The sampler.
        rhi::SamplerDesc sampler;
        sampler.minFilter = sampler.magFilter = sampler.mipmapFilter = rhi::FilterMode::Linear;
        // Clamping keeps linear filtering at a sprite's border from blending in texels of the
        // opposite edge.
        sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = rhi::AddressMode::ClampToEdge;
        sampler.mipLodBias = 0.0f;
        sampler.minLod = 0.0f;
        sampler.maxLod = 1000.0f;
        sampler.maxAnisotropy = 1;
        if (m_device->CreateSampler(sampler, &m_sampler) != rhi::ErrorCode::Ok || m_sampler == nullptr)
            return core::ErrorCode::Unknown;

        // 4. The quad's six indices.
        m_quadIndices = MakeIndexBuffer(12, false, "particle.indices");
        if (m_quadIndices == nullptr)
            return core::ErrorCode::Unknown;

        // 5. The soft dot and its view; 6. its pixels.
        rhi::TextureDesc dot;
        dot.dimension = rhi::TextureDimension::Dim2D;
        dot.format = rhi::TextureFormat::RGBA8Unorm;
        dot.width = kSoftDotSize;
        dot.height = kSoftDotSize;
        dot.depth = 1;
        dot.arrayLayers = 1;
        dot.mipLevels = 1;
        dot.sampleCount = 1;
        dot.usage = rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled;
        dot.label = "particle.softdot";
        if (m_device->CreateTexture(dot, &m_softDot) != rhi::ErrorCode::Ok || m_softDot == nullptr)
            return core::ErrorCode::Unknown;
        rhi::TextureViewDesc dotView;
        dotView.dimension = rhi::TextureViewDimension::View2D;
        dotView.label = "particle.softdot";
        if (m_device->CreateTextureView(m_softDot, dotView, &m_softDotView) != rhi::ErrorCode::Ok || m_softDotView == nullptr)
            return core::ErrorCode::Unknown;
        // A failed upload does not fail creation: m_softDotUploaded stays false and Prepare tries
        // again.
        UploadSoftDot();

        // 7. The trail pipeline layout.
        rhi::BindGroupLayout* trailGroups[2] = {m_viewLayout, m_textureLayout};
        rhi::PipelineLayoutDesc trail;
        trail.bindGroupLayouts = rhi::Span<rhi::BindGroupLayout* const>(trailGroups, 2);
        trail.label = "particle.trail";
        if (m_device->CreatePipelineLayout(trail, &m_trailLayout) != rhi::ErrorCode::Ok || m_trailLayout == nullptr)
            return core::ErrorCode::Unknown;

        // 8. The trails' identity indices.
        m_trailIndices = MakeIndexBuffer(u64(kTrailIndexCount) * 4, true, "particle.trailindices");
        if (m_trailIndices == nullptr)
            return core::ErrorCode::Unknown;
        return core::ErrorCode::Ok;
    }

    // Shares one queue with the three rings. With a null queue, this class waits for the device to
    // go idle before it destroys a replaced pipeline or bind group.
    void ParticleRenderer::SetDestroyQueue(render::DeferredDestroyQueue* queue)
    {
        m_destroyQueue = queue;
        m_instances.SetDestroyQueue(queue);
        m_trailVertices.SetDestroyQueue(queue);
        m_views.SetDestroyQueue(queue);
    }

    // Leaves quietly if the texture, the queue or the batch is not available, so it can be called
    // again. Only a submit that returns Ok sets the flag that ends the retries.
    void ParticleRenderer::UploadSoftDot()
    {
        rhi::Queue* queue = m_device->GetQueue(rhi::QueueType::Graphics, 0);
        rhi::TransferBatch* batch = nullptr;
        if (m_softDot == nullptr || queue == nullptr || queue->createTransferBatch(&batch) != rhi::ErrorCode::Ok || batch == nullptr)
            return;
        u8 pixels[kSoftDotSize * kSoftDotSize * 4];
        BuildSoftDot(pixels);
        rhi::TextureDataLayout layout;
        // Rows are packed without padding, matching the way BuildSoftDot addresses its texels; a
        // different stride would shear the image.
        layout.bytesPerRow = kSoftDotSize * 4;
        layout.rowsPerImage = kSoftDotSize;
        batch->writeTexture(m_softDot, rhi::Span<const u8>(pixels, sizeof(pixels)), layout, rhi::Extent3D{kSoftDotSize, kSoftDotSize, 1},
                            0, 0);
        m_softDotUploaded = batch->submit() == rhi::ErrorCode::Ok;
        // The batch is handed back whether or not the submit succeeded.
        queue->destroyTransferBatch(&batch);
    }

    // The span points at a constant with static storage, so it stays valid after the call.
    core::Span<const u16> ParticleRenderer::Phases() const { return core::Span<const u16>(kPhases, 1); }

    // Must run before the frame's first Draw: it sizes the rings, moves them to this frame and
    // clears the counters that EndFrame reads.
    void ParticleRenderer::Prepare(u32 itemCount, u32 frameIndex)
    {
        // The soft dot's texels went up only once a submit took them.
        if (!m_softDotUploaded)
            UploadSoftDot();
        // At least one granule from the first frame on: rings of one element would drop the first
        // frame that shows particles and warn about it in every run.
        u32 instances = RoundUp(m_peakInstances > 0 ? m_peakInstances : 1, kRingGranule);
        instances = itemCount > instances ? itemCount : instances;
        // Capacity is settled before BeginFrame, so the frame's allocations start in a ring that
        // is already large enough for the known peak.
        m_instances.EnsureCapacity(instances);
        m_trailVertices.EnsureCapacity(RoundUp(m_peakTrailVertices > 0 ? m_peakTrailVertices : 1, kRingGranule));
        m_instances.BeginFrame(frameIndex);
        m_trailVertices.BeginFrame(frameIndex);
        m_views.BeginFrame(frameIndex);
        m_frameCounter += 1;
        m_instancesThisFrame = 0;
        m_trailVerticesThisFrame = 0;
        // Depth groups of frames that can no longer be in flight.
        usize kept = 0;
        for (usize i = 0; i < m_depthGroups.Size(); ++i)
        {
            TransientGroup transient = m_depthGroups[i];
            // A group made in frame 10 with two frames in flight is destroyed when the counter
            // reaches 12, because 10 + 2 <= 12. Destroying it at 11 could pull it from under a
            // frame the GPU is still drawing.
            if (u64(transient.frame) + m_framesInFlight <= m_frameCounter)
            {
                if (transient.group != nullptr)
                    m_device->DestroyBindGroup(&transient.group);
            }
            else
                m_depthGroups[kept++] = transient;
        }
        m_depthGroups.Resize(kept);
    }

    // Peaks only grow, so a quiet frame does not shrink what Prepare asks for. Demand that the
    // rings refused is counted too, which lets the next frame make room for it.
    void ParticleRenderer::EndFrame()
    {
        m_peakInstances = m_instancesThisFrame > m_peakInstances ? m_instancesThisFrame : m_peakInstances;
        m_peakTrailVertices = m_trailVerticesThisFrame > m_peakTrailVertices ? m_trailVerticesThisFrame : m_peakTrailVertices;
        m_instances.EndFrame();
        m_trailVertices.EndFrame();
        m_views.EndFrame();
    }

    // Gives the factors as plain integers, which Pipeline casts back to blend factors. Both
    // operations are Add, so the result is source * srcFactor + destination * dstFactor.
    ParticleBlendState ParticleRenderer::BlendStateFor(u8 mode)
    {
        using F = rhi::BlendFactor;
        auto u = [](F f) { return static_cast<u32>(f); };
        switch (EffectiveMode(mode))
        {
        case 1:
            // The destination is kept whole and light is added: source 0.4 at alpha 0.5 over 0.3
            // gives 0.2 + 0.3 = 0.5.
            return {u(F::SrcAlpha), u(F::One), u(F::One), u(F::One)};
        case 2:
            // The source colour already contains its alpha and is not scaled again: 0.3 at alpha
            // 0.5 over 0.8 gives 0.3 + 0.4 = 0.7.
            return {u(F::One), u(F::OneMinusSrcAlpha), u(F::One), u(F::OneMinusSrcAlpha)};
        case 3:
            // The destination's own term is zero and the source is scaled by the destination: 0.5
            // over 0.8 gives 0.4.
            return {u(F::Dst), u(F::Zero), u(F::DstAlpha), u(F::Zero)};
        default:
            return {u(F::SrcAlpha), u(F::OneMinusSrcAlpha), u(F::One), u(F::OneMinusSrcAlpha)};
        }
    }

    const char* ParticleRenderer::PipelineNameFor(u8 mode)
    {
        static const char* const kNames[4] = {"particle.alpha", "particle.additive", "particle.premultiplied", "particle.multiply"};
        return kNames[EffectiveMode(mode)];
    }

    // Takes the pointer by reference so that the queue path can clear it: once pushed, the
    // pipeline belongs to the queue and must not be destroyed here again.
    void ParticleRenderer::RetirePipeline(rhi::RenderPipeline*& pipeline)
    {
        if (pipeline == nullptr)
            return;
        // Frames in flight may still draw with it.
        if (m_destroyQueue != nullptr)
        {
            m_destroyQueue->PushRenderPipeline(pipeline);
            pipeline = nullptr;
        }
        else
        {
            m_device->WaitIdle();
            m_device->DestroyRenderPipeline(&pipeline);
        }
    }

    rhi::RenderPipeline* ParticleRenderer::BillboardPipeline(const render::SceneDrawContext& context, u8 mode)
    {
        return Pipeline(context, mode, false);
    }

    rhi::RenderPipeline* ParticleRenderer::TrailPipeline(const render::SceneDrawContext& context, u8 mode)
    {
        return Pipeline(context, mode, true);
    }

    // Returns the pipeline for a mode, building it on first use. Each mode has one slot for
    // billboards and one for trails, and a slot holds a single variant: a new colour format,
    // sample count or shader revision replaces the pipeline instead of adding another. Null means
    // that nothing can be drawn for now.
    rhi::RenderPipeline* ParticleRenderer::Pipeline(const render::SceneDrawContext& context, u8 mode, bool trail)
    {
        const u8 index = EffectiveMode(mode);
        const char* program = trail ? kTrailProgram : kBillboardProgram;
        const u64 revision = m_shaders != nullptr ? m_shaders->Revision(program) : 0;
        // 0 and 1 both mean a single sample; folding them together avoids a needless rebuild when
        // callers differ in which they pass.
        const u32 samples = context.sampleCount == 0 ? 1 : context.sampleCount;
        PipelineSlot& slot = trail ? m_trailPipelines[index] : m_billboardPipelines[index];
        if (slot.pipeline != nullptr)
        {
            if (slot.colorFormat == context.colorFormat && slot.sampleCount == samples && slot.revision == revision)
                return slot.pipeline;
            RetirePipeline(slot.pipeline);
            // Emptied before the rebuild, so that a failure below leaves no stale match and the
            // next draw tries again.
            slot = PipelineSlot();
        }
        rhi::ShaderModule* vs = m_shaders != nullptr ? m_shaders->GetShaderModule(program, 0, 0) : nullptr;
        rhi::ShaderModule* fs = m_shaders != nullptr ? m_shaders->GetShaderModule(program, 1, 0) : nullptr;
        if (vs == nullptr || fs == nullptr)
        {
            // Reported once per renderer, not once per draw. Trails stay silent here because
            // DrawTrail gives their warning.
            if (!trail && !m_shaderWarningGiven)
            {
                m_shaderWarningGiven = true;
                rhi::RhiLogError("ParticleRenderer: 'particle' shaders unresolved - billboard particles will not draw");
            }
            return nullptr;
        }
        // Five four-float attributes, 16 bytes apart and 80 bytes in all. Draw copies the records
        // as raw bytes, so a change to ParticleInstance must be matched here and in the shader.
        const rhi::VertexAttribute instance[5] = {{rhi::VertexFormat::Float32x4, 0, 0},
                                                  {rhi::VertexFormat::Float32x4, 16, 1},
                                                  {rhi::VertexFormat::Float32x4, 32, 2},
                                                  {rhi::VertexFormat::Float32x4, 48, 3},
                                                  {rhi::VertexFormat::Float32x4, 64, 4}};
        // Offsets follow from the sizes: three floats take 12 bytes, two more end at 20, and the
        // last four end at 36. They must match TrailVertex.
        const rhi::VertexAttribute vertex[3] = {{rhi::VertexFormat::Float32x3, 0, 0},
                                                {rhi::VertexFormat::Float32x2, 12, 1},
                                                {rhi::VertexFormat::Float32x4, 20, 2}};
        // Billboards step through their buffer once per instance, so the six vertices of a quad
        // see the same data; trails step once per vertex.
        rhi::VertexBufferLayout layout = trail ? rhi::VertexBufferLayout{sizeof(TrailVertex), rhi::VertexStepMode::Vertex,
                                                                         rhi::Span<const rhi::VertexAttribute>(vertex, 3)}
                                               : rhi::VertexBufferLayout{sizeof(ParticleInstance), rhi::VertexStepMode::Instance,
                                                                         rhi::Span<const rhi::VertexAttribute>(instance, 5)};
        ParticleBlendState blend = BlendStateFor(index);
        rhi::ColorTargetState target;
        target.format = static_cast<rhi::TextureFormat>(context.colorFormat);
        target.blendEnable = true;
        target.srcColorFactor = static_cast<rhi::BlendFactor>(blend.srcColor);
        target.dstColorFactor = static_cast<rhi::BlendFactor>(blend.dstColor);
        target.colorOperation = rhi::BlendOperation::Add;
        target.srcAlphaFactor = static_cast<rhi::BlendFactor>(blend.srcAlpha);
        target.dstAlphaFactor = static_cast<rhi::BlendFactor>(blend.dstAlpha);
        target.alphaOperation = rhi::BlendOperation::Add;
        target.writeMask = 0xF;
        rhi::RenderPipelineDesc desc;
        desc.layout = trail ? m_trailLayout : m_billboardLayout;
        desc.vertex = rhi::ShaderStageDesc{vs, "", rhi::ShaderStage::Vertex};
        desc.vertexBuffers = rhi::Span<const rhi::VertexBufferLayout>(&layout, 1);
        desc.hasFragment = true;
        desc.fragment = rhi::ShaderStageDesc{fs, "", rhi::ShaderStage::Fragment};
        desc.colorTargets = rhi::Span<const rhi::ColorTargetState>(&target, 1);
        desc.topology = rhi::PrimitiveTopology::TriangleList;
        desc.frontFace = rhi::FrontFace::CounterClockwise;
        // Without culling, quads and trail strips show from both sides, and their winding does not
        // matter.
        desc.cullMode = rhi::CullMode::None;
        desc.fillMode = rhi::FillMode::Solid;
        desc.depthClip = true;
        desc.hasDepthStencil = true;
        desc.depthStencil.format = static_cast<rhi::TextureFormat>(m_depthFormat);
        desc.depthStencil.depthTestEnable = true;
        // Particles are tested against the scene but write no depth; otherwise a nearly
        // transparent one could hide those drawn after it.
        desc.depthStencil.depthWriteEnable = false;
        // Larger depth values count as nearer: a fragment at 0.4 passes over a stored 0.3 and is
        // hidden by 0.5. The pass has to clear and fill its depth the same way round.
        desc.depthStencil.depthCompare = rhi::CompareFunction::GreaterEqual;
        desc.depthStencil.stencilEnable = false;
        desc.depthStencil.stencilReadMask = 0xFF;
        desc.depthStencil.stencilWriteMask = 0xFF;
        desc.depthStencil.stencilFront.compare = rhi::CompareFunction::Always;
        desc.depthStencil.stencilBack.compare = rhi::CompareFunction::Always;
        desc.sampleCount = samples;
        desc.sampleMask = 0xFFFFFFFFu;
        desc.label = PipelineNameFor(index);
        rhi::RenderPipeline* pipeline = nullptr;
        if (m_device->CreateRenderPipeline(desc, &pipeline) != rhi::ErrorCode::Ok || pipeline == nullptr)
            return nullptr;
        // The slot is filled only after success, together with the values that the check at the
        // top compares.
        slot.pipeline = pipeline;
        slot.colorFormat = context.colorFormat;
        slot.sampleCount = samples;
        slot.revision = revision;
        return pipeline;
    }

    // Caches one group per texture view, keyed by the view's address. Because an address can be
    // reused, the stored id has to match as well. Returns null for a null view or a failed
    // creation, and a failure leaves no entry behind.
    rhi::BindGroup* ParticleRenderer::TextureBindGroup(rhi::TextureView* view)
    {
        if (view == nullptr || m_textureLayout == nullptr)
            return nullptr;
        const u64 key = reinterpret_cast<u64>(view);
        if (TextureGroup* found = m_textureGroups.Find(key))
        {
            if (found->viewId == view->id)
                return found->group;
            // A view made again at the same address: its old group may still be drawn by frames in flight.
            if (found->group != nullptr)
            {
                if (m_destroyQueue != nullptr)
                    m_destroyQueue->PushBindGroup(found->group);
                else
                {
                    m_device->WaitIdle();
                    m_device->DestroyBindGroup(&found->group);
                }
            }
            // This ends the life of the entry that found points to, so the old group has to be
            // dealt with first.
            m_textureGroups.Erase(key);
        }
        const rhi::BindGroupEntry entries[2] = {rhi::BindGroupEntry::FromTextureView(view), rhi::BindGroupEntry::FromSampler(m_sampler)};
        rhi::BindGroupDesc desc;
        desc.layout = m_textureLayout;
        desc.entries = entries;
        desc.entryCount = 2;
        desc.label = "particle.texture";
        rhi::BindGroup* group = nullptr;
        if (m_device->CreateBindGroup(desc, &group) != rhi::ErrorCode::Ok || group == nullptr)
            return nullptr;
        m_textureGroups.InsertOrAssign(key, TextureGroup{group, view->id});
        return group;
    }

    // A bind group is tied to one buffer, so it is rebuilt whenever the ring's generation differs
    // from the one recorded with the group.
    rhi::BindGroup* ParticleRenderer::ViewBindGroup()
    {
        if (m_viewGroup != nullptr && m_viewGroupGeneration == m_views.Generation())
            return m_viewGroup;
        if (m_viewGroup != nullptr)
        {
            if (m_destroyQueue != nullptr)
                m_destroyQueue->PushBindGroup(m_viewGroup);
            else
            {
                m_device->WaitIdle();
                m_device->DestroyBindGroup(&m_viewGroup);
            }
            // The queue path leaves the member pointing at a group it has given away; without this
            // reset a later failure would let the destructor destroy it a second time.
            m_viewGroup = nullptr;
        }
        if (m_views.Buffer() == nullptr || m_viewLayout == nullptr)
            return nullptr;
        // Covers just one slot from the start of the buffer. The dynamic offset of each draw moves
        // this window to the block it needs.
        const rhi::BindGroupEntry entry = rhi::BindGroupEntry::FromBuffer(m_views.Buffer(), 0, kViewSlotSize);
        rhi::BindGroupDesc desc;
        desc.layout = m_viewLayout;
        desc.entries = &entry;
        desc.entryCount = 1;
        desc.label = "particle.view";
        rhi::BindGroup* group = nullptr;
        if (m_device->CreateBindGroup(desc, &group) != rhi::ErrorCode::Ok || group == nullptr)
            return nullptr;
        m_viewGroup = group;
        m_viewGroupGeneration = m_views.Generation();
        return group;
    }

    // Makes a new group on each call instead of caching by view. It is stamped with the current
    // frame, and Prepare destroys it once that frame can no longer be in flight.
    rhi::BindGroup* ParticleRenderer::DepthBindGroup(rhi::TextureView* view)
    {
        if (view == nullptr || m_depthLayout == nullptr)
            return nullptr;
        const rhi::BindGroupEntry entry = rhi::BindGroupEntry::FromTextureView(view);
        rhi::BindGroupDesc desc;
        desc.layout = m_depthLayout;
        desc.entries = &entry;
        desc.entryCount = 1;
        desc.label = "particle.depth";
        rhi::BindGroup* group = nullptr;
        if (m_device->CreateBindGroup(desc, &group) != rhi::ErrorCode::Ok || group == nullptr)
            return nullptr;
        m_depthGroups.PushBack(TransientGroup{group, m_frameCounter});
        return group;
    }

    // Writes a copy of the constants with the blend mode added and returns its byte offset; slot 3
    // gives 768. On failure offset keeps its old value and the caller must skip the draw.
    bool ParticleRenderer::PushView(const ParticleViewConstants& base, u8 mode, u32& offset)
    {
        ParticleViewConstants block = base;
        // The base value is 4 if depth can be read and 0 if not, and the mode adds 0 to 3. One
        // float thus carries both: 7 is mode 3 with depth, 3 is mode 3 without. A mode above 3
        // would spill into the depth flag, hence EffectiveMode.
        block.modeAndDepth += static_cast<f32>(EffectiveMode(mode));
        u32 slot = 0;
        if (!m_views.Push(&block, sizeof(block), &slot))
            return false;
        offset = static_cast<u32>(u64(slot) * kViewSlotSize);
        return true;
    }

    // Appends packets in item order. A batch that cannot be drawn is left out and the rest
    // continue, whereas a missing view or depth group ends the whole call.
    void ParticleRenderer::Draw(const render::SceneDrawContext& context, core::Span<render::RenderItem* const> items,
                                core::Array<render::DrawPacket>& out)
    {
        if (items.Size() == 0 || m_device == nullptr)
            return;
        // Pipeline reads this member when it builds, so it has to be set before the first batch
        // asks for one.
        m_depthFormat = context.depthFormat;
        rhi::BindGroup* viewGroup = ViewBindGroup();
        if (viewGroup == nullptr)
            return;

        // A multisampled depth cannot be read as a plain texture: such views draw without soft fading.
        rhi::TextureView* depth = context.sampleCount <= 1 ? context.depthView : nullptr;
        ParticleViewConstants view;
        view.viewProjection = context.viewProjection;
        view.view = context.viewMatrix;
        if (context.view != nullptr)
        {
            const core::Float4x4& projection = context.view->Constants().projection;
            // Elements 10, 14 and 11 of the matrix. In a usual projection these tie view-space
            // distance to the stored depth, which a soft fade needs in order to compare the two.
            view.projection22 = projection.m[2 * 4 + 2];
            view.projection32 = projection.m[3 * 4 + 2];
            view.projection23 = projection.m[2 * 4 + 3];
        }
        view.modeAndDepth = depth != nullptr ? 4.0f : 0.0f;
        // The view's first block: a view the ring cannot hold draws nothing.
        u32 firstOffset = 0;
        if (!PushView(view, 0, firstOffset))
            return;
        // The billboard layout has a depth group in any case, so the soft dot's view fills the
        // place when there is no usable depth; modeAndDepth lacks its 4 then.
        rhi::BindGroup* depthGroup = DepthBindGroup(depth != nullptr ? depth : m_softDotView);
        if (depthGroup == nullptr)
            return;

        usize i = 0;
        while (i < items.Size())
        {
            const ParticleDrawRecord* first = AsParticleRecord(items[i]);
            if (first == nullptr)
            {
                ++i;
                continue;
            }
            if (first->kind == ParticleRecordKind::Trail)
            {
                // Handled at its place in the list, which keeps trails and billboards in the order
                // given.
                DrawTrail(context, *first, view, viewGroup, out);
                ++i;
                continue;
            }
            // Extends the batch over directly following billboards with the same texture and blend
            // mode. Only neighbours merge, because blending depends on order: textures A, A, B, A
            // give three batches, not two. A trail or an item without a particle record also ends
            // the run.
            usize end = i + 1;
            while (end < items.Size())
            {
                const ParticleDrawRecord* next = AsParticleRecord(items[end]);
                if (next == nullptr || next->kind != ParticleRecordKind::Billboards || next->texture != first->texture ||
                    next->blendMode != first->blendMode)
                    break;
                ++end;
            }
            // Summed in 64 bits because several 32-bit counts together can exceed 32 bits.
            u64 total = 0;
            for (usize k = i; k < end; ++k)
                total += AsParticleRecord(items[k])->count;
            const usize batchEnd = end;
            const usize batchStart = i;
            // Advanced before any of the skips below, so that each continue moves on to the next
            // batch instead of repeating this one.
            i = end;
            if (total == 0)
                continue;
            const u32 n = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(total);
            // Counted before the allocation, so that a refused one still grows the next frame's ring.
            m_instancesThisFrame = u64(m_instancesThisFrame) + n > 0xFFFFFFFFull ? 0xFFFFFFFFu : m_instancesThisFrame + n;
            render::UploadRing::Allocation allocation = m_instances.Allocate(n);
            if (!allocation.ok)
                continue;
            u32 copied = 0;
            for (usize k = batchStart; k < batchEnd; ++k)
            {
                const ParticleDrawRecord* member = AsParticleRecord(items[k]);
                // A record without data still counted towards the total, so the space reserved can
                // be larger than what is drawn; instanceCount uses copied for that reason.
                if (member->count == 0 || member->data == nullptr)
                    continue;
                // Members are packed one after another: with counts 100, 50 and 20, the third
                // starts at element 150, and a single draw covers all 170.
                std::memcpy(allocation.cpu + u64(copied) * sizeof(ParticleInstance), member->data,
                            u64(member->count) * sizeof(ParticleInstance));
                copied += member->count;
            }
            rhi::RenderPipeline* pipeline = BillboardPipeline(context, first->blendMode);
            rhi::BindGroup* textureGroup = TextureBindGroup(first->texture != nullptr ? first->texture : m_softDotView);
            u32 viewOffset = 0;
            // PushView comes last in the chain, so a batch that fails for another reason uses up
            // no view slot.
            if (pipeline == nullptr || textureGroup == nullptr || copied == 0 || !PushView(view, first->blendMode, viewOffset))
                continue;
            render::DrawPacket packet;
            packet.pipeline = pipeline;
            packet.bindGroup0 = viewGroup;
            packet.dynamicOffset0 = viewOffset;
            packet.hasDynamicOffset0 = true;
            packet.bindGroup1 = textureGroup;
            packet.bindGroup2 = depthGroup;
            packet.vertexBuffers[0] = m_instances.Buffer();
            packet.vertexOffsets[0] = allocation.byteOffset;
            packet.indexBuffer = m_quadIndices;
            packet.indexOffset = 0;
            packet.indexFormat = static_cast<u32>(rhi::IndexFormat::Uint16);
            // Six indices per quad, repeated for each copied instance; the byte offset above makes
            // instance 0 the batch's first particle.
            packet.indexCount = 6;
            packet.instanceCount = copied;
            out.PushBack(packet);
        }
    }

    // Draws one trail record as its own packet, without merging. The record's vertices must
    // already form a triangle list, since the identity indices pass them on in order.
    void ParticleRenderer::DrawTrail(const render::SceneDrawContext& context, const ParticleDrawRecord& record,
                                     const ParticleViewConstants& view, rhi::BindGroup* viewGroup,
                                     core::Array<render::DrawPacket>& out)
    {
        if (record.count == 0 || record.data == nullptr)
            return;
        // The index buffer has no entries beyond this limit, so further vertices are dropped.
        const u32 count = record.count > kTrailIndexCount ? kTrailIndexCount : record.count;
        m_trailVerticesThisFrame += count;
        render::UploadRing::Allocation allocation = m_trailVertices.Allocate(count);
        if (!allocation.ok)
            return;
        std::memcpy(allocation.cpu, record.data, u64(count) * sizeof(TrailVertex));
        rhi::RenderPipeline* pipeline = TrailPipeline(context, record.blendMode);
        rhi::BindGroup* textureGroup = TextureBindGroup(record.texture != nullptr ? record.texture : m_softDotView);
        if (pipeline == nullptr || textureGroup == nullptr)
        {
            // Reported once per renderer. The inserted text shows which half failed: it names the
            // texture bind group if the pipeline exists, and is left out if the pipeline itself is
            // missing.
            if (!m_trailWarningGiven)
            {
                m_trailWarningGiven = true;
                rhi::RhiLogError("ParticleRenderer: trail pipeline%s unavailable - trails will not draw (see the backend's "
                                 "shader/layout errors above)",
                                 pipeline != nullptr ? "'s texture bind group" : "");
            }
            return;
        }
        // Works on a copy because the caller's block is shared with the view's other batches,
        // which still need their depth flag.
        ParticleViewConstants trailView = view;
        // Trails bind no depth: their shader never fades softly.
        trailView.modeAndDepth = 0.0f;
        u32 viewOffset = 0;
        if (!PushView(trailView, record.blendMode, viewOffset))
            return;
        render::DrawPacket packet;
        packet.pipeline = pipeline;
        packet.bindGroup0 = viewGroup;
        packet.dynamicOffset0 = viewOffset;
        packet.hasDynamicOffset0 = true;
        packet.bindGroup1 = textureGroup;
        packet.vertexBuffers[0] = m_trailVertices.Buffer();
        packet.vertexOffsets[0] = allocation.byteOffset;
        packet.indexBuffer = m_trailIndices;
        packet.indexOffset = 0;
        packet.indexFormat = static_cast<u32>(rhi::IndexFormat::Uint32);
        // One index per vertex copied, read as 32-bit values to match how m_trailIndices was
        // filled. Trail data is per vertex, so a single instance is enough.
        packet.indexCount = count;
        packet.instanceCount = 1;
        out.PushBack(packet);
    }
} // namespace particles
