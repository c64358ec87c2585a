/*
 * Turns a view's list of sprites into instanced draw packets. CreateResources makes the long-lived
 * layouts, sampler and index buffer; after that each frame runs Prepare, then Draw for each view,
 * then EndFrame. Draw pushes the view constants into one ring, splits the list into runs sharing
 * texture and blend mode, and writes each run's instances into a second ring. Pipelines and
 * texture bind groups come from caches that are filled on demand and checked against the shader
 * revision or the view's id. Objects that are replaced go through Retire, because earlier frames
 * may still use them.
 */
#include "Render/Passes/SpriteRenderer.h"

#include "Render/Compose/SceneDrawContext.h"
#include "Render/Extract/SpriteExtract.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Rhi/Interfaces.h"
#include "Rhi/PipelineTypes.h"
#include "Shaders/ShaderSystem.h"

#include <cstring>

namespace render
{
    namespace
    {
        // Serves as the vertex stride in Pipeline and as the copy step in Draw, so both follow the
        // struct's size.
        constexpr u32 kInstanceBytes = sizeof(SpriteInstance);
        // Also the range bound by the view group in Draw, so SpriteViewConstants has to fit in it.
        constexpr u32 kViewSlotBytes = 256;
        constexpr u32 kInitialViews = 8;
        // Has static lifetime because Phases returns a span that points straight at it.
        const u16 kPhases[] = {SpriteRenderer::kPhaseTransparent};

        void Store(f32* out, core::Float3 v, f32 w)
        {
            out[0] = v.x;
            out[1] = v.y;
            out[2] = v.z;
            out[3] = w;
        }
    } // namespace

    SpriteRenderer::SpriteRenderer(const RenderObjectArgs& args) : SpriteRenderer(args.device, args.shaders, args.framesInFlight) {}

    SpriteRenderer::SpriteRenderer(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight)
        : m_device(device), m_shaders(shaders),
          m_instances(device, framesInFlight, kInstanceBytes, rhi::BufferUsage::CopyDst | rhi::BufferUsage::Vertex, "sprite.instances"),
          m_views(device, framesInFlight, kViewSlotBytes, kInitialViews, "sprite.view")
    {
    }

    SpriteRenderer::~SpriteRenderer() { ReleaseAll(); }

    // Both rings get the same queue as this object. With null, Retire falls back to waiting for
    // the device to go idle.
    void SpriteRenderer::SetDestroyQueue(DeferredDestroyQueue* queue)
    {
        m_destroyQueue = queue;
        m_instances.SetDestroyQueue(queue);
        m_views.SetDestroyQueue(queue);
    }

    core::Span<const u16> SpriteRenderer::Phases() const { return core::Span<const u16>(kPhases, 1); }

    // Stops at the first failure and returns false without undoing earlier steps; what was made
    // stays in the members until ReleaseAll. Meant to run once, as it does not look for existing
    // objects before overwriting the members.
    bool SpriteRenderer::CreateResources()
    {
        if (m_device == nullptr)
            return false;
        rhi::BindGroupLayoutEntry view = rhi::BindGroupLayoutEntry::UniformBuffer(0, rhi::ShaderStage::Vertex);
        // Lets one bind group serve all views of a frame: Draw only changes the offset that
        // selects the view's slot in the ring.
        view.hasDynamicOffset = true;
        rhi::BindGroupLayoutDesc viewDesc;
        viewDesc.entries = rhi::Span<const rhi::BindGroupLayoutEntry>(&view, 1);
        viewDesc.label = "sprite.viewLayout";
        if (m_device->CreateBindGroupLayout(viewDesc, &m_viewLayout) != core::ErrorCode::Ok || m_viewLayout == nullptr)
            return false;
        // Texture first, then sampler: TextureGroup fills its entries in this same order.
        const rhi::BindGroupLayoutEntry texture[] = {
            rhi::BindGroupLayoutEntry::SampledTexture(0, rhi::ShaderStage::Fragment, rhi::TextureViewDimension::View2D),
            rhi::BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Fragment)};
        rhi::BindGroupLayoutDesc textureDesc;
        textureDesc.entries = rhi::Span<const rhi::BindGroupLayoutEntry>(texture, 2);
        textureDesc.label = "sprite.textureLayout";
        if (m_device->CreateBindGroupLayout(textureDesc, &m_textureLayout) != core::ErrorCode::Ok || m_textureLayout == nullptr)
            return false;
        // The position is the group index: view data is group 0 and the texture group 1, matching
        // bindGroup0 and bindGroup1 in the packets.
        rhi::BindGroupLayout* layouts[] = {m_viewLayout, m_textureLayout};
        rhi::PipelineLayoutDesc pipelineDesc;
        pipelineDesc.bindGroupLayouts = rhi::Span<rhi::BindGroupLayout* const>(layouts, 2);
        pipelineDesc.label = "sprite.pipelineLayout";
        if (m_device->CreatePipelineLayout(pipelineDesc, &m_pipelineLayout) != core::ErrorCode::Ok || m_pipelineLayout == nullptr)
            return false;
        rhi::SamplerDesc samplerDesc;
        samplerDesc.minFilter = samplerDesc.magFilter = samplerDesc.mipmapFilter = rhi::FilterMode::Linear;
        samplerDesc.addressModeU = samplerDesc.addressModeV = samplerDesc.addressModeW = rhi::AddressMode::ClampToEdge;
        samplerDesc.minLod = 0.0f;
        // Far above the mip count of any real texture, so the whole mip chain stays usable.
        samplerDesc.maxLod = 1000.0f;
        samplerDesc.maxAnisotropy = 1;
        if (m_device->CreateSampler(samplerDesc, &m_sampler) != core::ErrorCode::Ok || m_sampler == nullptr)
            return false;
        rhi::BufferDesc indexDesc;
        // Six 16-bit indices of 2 bytes each, matching the Uint16 format set on the packets.
        indexDesc.size = 12;
        indexDesc.usage = rhi::BufferUsage::CopyDst | rhi::BufferUsage::Index;
        indexDesc.memory = rhi::MemoryUsage::CpuToGpu;
        indexDesc.label = "sprite.indices";
        if (m_device->CreateBuffer(indexDesc, &m_indexBuffer) != core::ErrorCode::Ok || m_indexBuffer == nullptr)
            return false;
        // The program makes each corner from the vertex index; a failed map only leaves them unset.
        if (void* mapped = m_indexBuffer->Map())
        {
            // Each index equals its position, so the shader sees vertex numbers 0 to 5, two
            // separate triangles per sprite with no shared corners.
            const u16 indices[6] = {0, 1, 2, 3, 4, 5};
            std::memcpy(mapped, indices, sizeof(indices));
            m_indexBuffer->Unmap();
        }
        return true;
    }

    // Opens the frame for Draw. Draw takes one instance per item on each call, so 100 sprites
    // drawn in 2 views use 200 instances, and itemCount should cover them all.
    void SpriteRenderer::Prepare(u32 itemCount, u32 frameIndex)
    {
        // Asks for at least one instance, so a frame without sprites still leaves the ring with a
        // usable size.
        m_instances.EnsureCapacity(itemCount > 0 ? itemCount : 1);
        m_instances.BeginFrame(frameIndex);
        // If the view ring can't be opened, Draw returns early for the whole frame rather than
        // emit packets without view constants.
        m_viewsOpen = m_views.BeginFrame(frameIndex);
    }

    void SpriteRenderer::EndFrame()
    {
        m_instances.EndFrame();
        m_views.EndFrame();
        m_viewsOpen = false;
    }

    // Copies the matrices element for element with no transpose, so the shader has to read them in
    // the layout core::Float4x4 stores.
    SpriteViewConstants SpriteRenderer::MakeViewConstants(const core::Float4x4& viewProjection, const core::Float4x4& view)
    {
        SpriteViewConstants c;
        std::memcpy(c.viewProjection, viewProjection.m, sizeof(c.viewProjection));
        std::memcpy(c.view, view.m, sizeof(c.view));
        return c;
    }

    // Packs an item into groups of four floats, the shape of the vertex attributes. The width
    // travels in the fourth component of the position, and the height shares a group with the
    // orientation.
    SpriteInstance SpriteRenderer::MakeInstance(const SpriteItem& item)
    {
        SpriteInstance s;
        // Components that are not assigned below then reach the GPU as zero instead of leftover
        // stack bytes.
        std::memset(&s, 0, sizeof(s));
        Store(s.positionSizeX, item.boundsCenter, item.size.x);
        s.sizeYOrientation[0] = item.size.y;
        // Valid orientations are 0 to 3 and go over as floats: 2 becomes 2.0, while 7 falls back
        // to 0.
        s.sizeYOrientation[1] = static_cast<f32>(item.orientation <= 3 ? item.orientation : 0);
        s.tint[0] = item.tint.x;
        s.tint[1] = item.tint.y;
        s.tint[2] = item.tint.z;
        s.tint[3] = item.tint.w;
        s.uvRect[0] = item.uvRect.x;
        s.uvRect[1] = item.uvRect.y;
        s.uvRect[2] = item.uvRect.z;
        s.uvRect[3] = item.uvRect.w;
        Store(s.right, item.right, 0.0f);
        Store(s.up, item.up, 0.0f);
        return s;
    }

    // Takes the pointer by reference and nulls it, so the owner can't hand out a group that is
    // waiting for destruction. A null group is ignored, so callers need no check.
    void SpriteRenderer::Retire(rhi::BindGroup*& group)
    {
        if (group == nullptr)
            return;
        if (m_destroyQueue != nullptr)
            m_destroyQueue->PushBindGroup(group);
        else
        {
            m_device->WaitIdle();
            m_device->DestroyBindGroup(&group);
        }
        group = nullptr;
    }

    void SpriteRenderer::Retire(rhi::RenderPipeline*& pipeline)
    {
        if (pipeline == nullptr)
            return;
        // Frames in flight may still draw with it.
        if (m_destroyQueue != nullptr)
            m_destroyQueue->PushRenderPipeline(pipeline);
        else
        {
            m_device->WaitIdle();
            m_device->DestroyRenderPipeline(&pipeline);
        }
        pipeline = nullptr;
    }

    // Looks up the pipeline by color format, blend mode, depth format and sample count. The depth
    // format comes from m_depthFormat, so Draw has to store it before calling. Returns null if the
    // shaders or the pipeline can't be had, and the caller then skips the draw.
    rhi::RenderPipeline* SpriteRenderer::Pipeline(u32 colorFormat, bool additive, u32 sampleCount)
    {
        if (m_device == nullptr || m_shaders == nullptr || m_pipelineLayout == nullptr)
            return nullptr;
        // A count of 0 is treated as 1 before the lookup, so both share a single cache entry.
        u32 samples = sampleCount > 0 ? sampleCount : 1;
        u64 revision = m_shaders->Revision(kProgram);
        PipelineEntry* entry = nullptr;
        for (PipelineEntry& e : m_pipelines)
            if (e.colorFormat == colorFormat && e.additive == additive && e.depthFormat == m_depthFormat && e.sampleCount == samples)
            {
                entry = &e;
                break;
            }
        if (entry == nullptr)
        {
            PipelineEntry fresh;
            fresh.colorFormat = colorFormat;
            fresh.depthFormat = m_depthFormat;
            fresh.sampleCount = samples;
            fresh.additive = additive;
            m_pipelines.PushBack(fresh);
            // Taken after PushBack, since growing the array may move its elements. The pointer is
            // good only until the next insertion.
            entry = &m_pipelines[m_pipelines.Size() - 1];
        }
        // A null pipeline is never a hit, so a failed build is tried again on the next call even
        // if the revision is the same.
        if (entry->pipeline != nullptr && entry->revision == revision)
            return entry->pipeline;
        rhi::ShaderModule* vertex = m_shaders->GetShaderModule(kProgram, 0, 0);
        rhi::ShaderModule* fragment = m_shaders->GetShaderModule(kProgram, 1, 0);
        if (vertex == nullptr || fragment == nullptr)
            return nullptr;
        // Comes after the module check, so the old pipeline is given up only once there are
        // shaders to build its successor from.
        Retire(entry->pipeline);

        rhi::VertexAttribute attributes[6];
        // Location i reads 16 bytes at offset 16 * i, so location 5 covers bytes 80 to 95. A
        // change to the layout of SpriteInstance has to be matched here and in the shader.
        for (u32 i = 0; i < 6; ++i)
            attributes[i] = rhi::VertexAttribute{rhi::VertexFormat::Float32x4, 16 * i, i};
        rhi::VertexBufferLayout instances;
        instances.stride = kInstanceBytes;
        // Advances once per sprite, so all six vertices of a quad read the same instance data.
        instances.stepMode = rhi::VertexStepMode::Instance;
        instances.attributes = rhi::Span<const rhi::VertexAttribute>(attributes, 6);
        rhi::ColorTargetState target;
        target.format = static_cast<rhi::TextureFormat>(colorFormat);
        target.blendEnable = true;
        target.srcColorFactor = rhi::BlendFactor::SrcAlpha;
        // For source 0.8 with alpha 0.25 over 0.4, alpha blending gives 0.2 + 0.3 = 0.5 and
        // additive gives 0.2 + 0.4 = 0.6.
        target.dstColorFactor = additive ? rhi::BlendFactor::One : rhi::BlendFactor::OneMinusSrcAlpha;
        // Alpha is not multiplied by itself: source alpha 0.25 over 0.5 gives 0.25 + 0.375 = 0.625
        // when blending, or 0.75 when additive.
        target.srcAlphaFactor = rhi::BlendFactor::One;
        target.dstAlphaFactor = additive ? rhi::BlendFactor::One : rhi::BlendFactor::OneMinusSrcAlpha;
        target.writeMask = rhi::ColorWriteMask::All;
        rhi::RenderPipelineDesc desc;
        desc.layout = m_pipelineLayout;
        desc.vertex = rhi::ShaderStageDesc{vertex, rhi::StringView(), 0};
        desc.hasFragment = true;
        desc.fragment = rhi::ShaderStageDesc{fragment, rhi::StringView(), 1};
        desc.vertexBuffers = rhi::Span<const rhi::VertexBufferLayout>(&instances, 1);
        desc.colorTargets = rhi::Span<const rhi::ColorTargetState>(&target, 1);
        desc.topology = rhi::PrimitiveTopology::TriangleList;
        desc.frontFace = rhi::FrontFace::CounterClockwise;
        // Sprites have no back side: they stay visible whichever way their right and up vectors
        // turn the quad.
        desc.cullMode = rhi::CullMode::None;
        desc.depthClip = true;
        desc.hasDepthStencil = true;
        desc.depthStencil.format = static_cast<rhi::TextureFormat>(m_depthFormat);
        desc.depthStencil.depthTestEnable = true;
        // Sprites are hidden by scene depth but leave none of their own, so overlapping sprites
        // blend in the order they are drawn.
        desc.depthStencil.depthWriteEnable = false;
        // Larger depth values count as nearer here, and equal depth passes.
        desc.depthStencil.depthCompare = rhi::CompareFunction::GreaterEqual;
        desc.sampleCount = samples;
        desc.sampleMask = 0xFFFFFFFFu;
        desc.label = additive ? "sprite.additive" : "sprite.alpha";
        rhi::RenderPipeline* pipeline = nullptr;
        if (m_device->CreateRenderPipeline(desc, &pipeline) != core::ErrorCode::Ok)
            pipeline = nullptr;
        entry->pipeline = pipeline;
        entry->revision = revision;
        return pipeline;
    }

    // Keeps one bind group per texture view, keyed by the view's address. Since an address can be
    // reused, the stored id has to match as well. Null, for a missing view or a failed creation,
    // makes Draw leave out the run.
    rhi::BindGroup* SpriteRenderer::TextureGroup(rhi::TextureView* view)
    {
        if (view == nullptr || m_textureLayout == nullptr || m_sampler == nullptr)
            return nullptr;
        u64 key = reinterpret_cast<uintptr_t>(view);
        if (TextureGroupEntry* entry = m_textureGroups.Find(key))
        {
            if (entry->viewId == view->id)
                return entry->group;
            // A new view at a freed view's address: the old group may still be bound in flight.
            Retire(entry->group);
            // Erased before the new group is made, so if creation fails no entry with a null group
            // stays behind.
            m_textureGroups.Erase(key);
        }
        rhi::BindGroupEntry entries[2] = {rhi::BindGroupEntry::FromTextureView(view), rhi::BindGroupEntry::FromSampler(m_sampler)};
        rhi::BindGroupDesc desc;
        desc.layout = m_textureLayout;
        desc.entries = entries;
        desc.entryCount = 2;
        desc.label = "sprite.texture";
        rhi::BindGroup* group = nullptr;
        if (m_device->CreateBindGroup(desc, &group) != core::ErrorCode::Ok || group == nullptr)
            return nullptr;
        m_textureGroups.InsertOrAssign(key, TextureGroupEntry{group, view->id});
        return group;
    }

    // Appends packets for one view. The items must all be SpriteItems, as they are cast without a
    // check. List order is kept and only neighbours are merged: textures A A B A give three
    // packets of 2, 1 and 1 instances, because joining the last A with the first two would change
    // the blending order.
    void SpriteRenderer::Draw(const SceneDrawContext& context, core::Span<RenderItem* const> items, core::Array<DrawPacket>& out)
    {
        if (items.Size() == 0 || m_device == nullptr || !m_viewsOpen)
            return;
        // Pipeline reads this as part of its cache key, so it is set before any run is handled.
        m_depthFormat = context.depthFormat;
        // The group spans one slot of the view ring; it follows the ring's buffer.
        if (m_viewGroup == nullptr || m_viewGroupGeneration != m_views.Generation())
        {
            Retire(m_viewGroup);
            if (m_views.Buffer() == nullptr || m_viewLayout == nullptr)
                return;
            rhi::BindGroupEntry entry = rhi::BindGroupEntry::FromBuffer(m_views.Buffer(), 0, kViewSlotBytes);
            rhi::BindGroupDesc desc;
            desc.layout = m_viewLayout;
            desc.entries = &entry;
            desc.entryCount = 1;
            desc.label = "sprite.viewGroup";
            if (m_device->CreateBindGroup(desc, &m_viewGroup) != core::ErrorCode::Ok || m_viewGroup == nullptr)
            {
                m_viewGroup = nullptr;
                return;
            }
            m_viewGroupGeneration = m_views.Generation();
        }
        SpriteViewConstants constants = MakeViewConstants(context.viewProjection, context.viewMatrix);
        u32 viewSlot = 0;
        if (!m_views.Push(&constants, sizeof(constants), &viewSlot))
            return;
        // The bind group starts at byte 0 of the buffer, and this offset moves it to the view's
        // slot: with 256-byte slots, slot 3 starts at 768.
        u32 viewOffset = static_cast<u32>(viewSlot * m_views.SlotSize());

        usize i = 0;
        while (i < items.Size())
        {
            const SpriteItem* first = reinterpret_cast<const SpriteItem*>(items[i]);
            usize j = i + 1;
            while (j < items.Size())
            {
                const SpriteItem* next = reinterpret_cast<const SpriteItem*>(items[j]);
                // A null item ends the run before it. The outer loop then starts at that null,
                // stops after one step and skips it.
                if (next == nullptr || first == nullptr || next->texture != first->texture || next->additive != first->additive)
                    break;
                ++j;
            }
            if (first == nullptr)
            {
                i = j;
                continue;
            }
            u32 count = static_cast<u32>(j - i);
            UploadRing::Allocation slots = m_instances.Allocate(count);
            // When the ring has no room, only this run is dropped; later, smaller runs may still
            // fit.
            if (slots.ok)
            {
                for (usize k = i; k < j; ++k)
                {
                    SpriteInstance instance = MakeInstance(*reinterpret_cast<const SpriteItem*>(items[k]));
                    std::memcpy(slots.cpu + (k - i) * kInstanceBytes, &instance, kInstanceBytes);
                }
                rhi::RenderPipeline* pipeline = Pipeline(context.colorFormat, first->additive, context.sampleCount);
                rhi::BindGroup* texture = TextureGroup(first->texture);
                // Both are needed for a valid packet. If one is missing, the instances already
                // written simply go undrawn.
                if (pipeline != nullptr && texture != nullptr)
                {
                    DrawPacket packet;
                    packet.pipeline = pipeline;
                    packet.bindGroup0 = m_viewGroup;
                    packet.dynamicOffset0 = viewOffset;
                    packet.hasDynamicOffset0 = true;
                    packet.bindGroup1 = texture;
                    packet.vertexBuffers[0] = m_instances.Buffer();
                    // Binding at the run's own offset makes its first sprite instance 0, so no
                    // first-instance value is needed.
                    packet.vertexOffsets[0] = slots.byteOffset;
                    packet.indexBuffer = m_indexBuffer;
                    packet.indexFormat = static_cast<u32>(rhi::IndexFormat::Uint16);
                    packet.indexCount = 6;
                    packet.instanceCount = count;
                    out.PushBack(packet);
                }
            }
            i = j;
        }
    }

    // Destroys everything directly, without the queue, so no frame may still be using these
    // objects. Groups and pipelines go first, then the layouts they were created from. Null checks
    // make it usable after a CreateResources that stopped halfway.
    void SpriteRenderer::ReleaseAll()
    {
        if (m_device == nullptr)
            return;
        for (auto& entry : m_textureGroups)
            if (entry.value.group != nullptr)
                m_device->DestroyBindGroup(&entry.value.group);
        m_textureGroups.Clear();
        for (PipelineEntry& entry : m_pipelines)
            if (entry.pipeline != nullptr)
                m_device->DestroyRenderPipeline(&entry.pipeline);
        m_pipelines.Clear();
        if (m_viewGroup != nullptr)
            m_device->DestroyBindGroup(&m_viewGroup);
        if (m_indexBuffer != nullptr)
            m_device->DestroyBuffer(&m_indexBuffer);
        if (m_sampler != nullptr)
            m_device->DestroySampler(&m_sampler);
        if (m_pipelineLayout != nullptr)
            m_device->DestroyPipelineLayout(&m_pipelineLayout);
        if (m_textureLayout != nullptr)
            m_device->DestroyBindGroupLayout(&m_textureLayout);
        if (m_viewLayout != nullptr)
            m_device->DestroyBindGroupLayout(&m_viewLayout);
        m_instances.Release();
        m_views.Release();
    }

    // Only records how to create the renderer, so it has to run before the table is used.
    void AddSpriteRendererCreator(RenderCreators& creators)
    {
        creators.passes[static_cast<u32>(RenderObjectSlot::SpriteRenderer)] = &CreatePassObject<SpriteRenderer>;
    }
} // namespace render
