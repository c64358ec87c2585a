/*
 * Blends decals over the lit colour target, one full-screen triangle per decal, with the scene
 * depth read as a texture. CreateResources must succeed first; then a frame runs BeginFrame, the
 * Declare calls and EndFrame. Declare writes one uniform slot per decal into the upload ring and
 * adds a single pass, which binds the depth, the decal's slot by dynamic offset and the decal's
 * texture when it executes. Bind groups are cached and remade when what they point at changes, and
 * replaced objects wait in the retired list or the destroy queue until frames in flight are past
 * them.
 */
#include "Render/Passes/ProjectedDecals.h"

#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderObjects.h"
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
        // Both the stride of the ring's slots and the size the uniform group binds. DecalUniforms
        // must fit into it, since Declare copies the whole struct into one slot.
        constexpr u32 kSlotBytes = 256;
        constexpr u32 kFragment = rhi::ShaderStage::Fragment;

        // Returns null on failure, so CreateResources can store the result and test only the
        // pointer.
        rhi::BindGroupLayout* MakeLayout(rhi::Device* device, const rhi::BindGroupLayoutEntry* entries, u32 count, const char* label)
        {
            rhi::BindGroupLayoutDesc desc;
            desc.entries = rhi::Span<const rhi::BindGroupLayoutEntry>(entries, count);
            desc.label = label;
            rhi::BindGroupLayout* layout = nullptr;
            if (device->CreateBindGroupLayout(desc, &layout) != core::ErrorCode::Ok)
                return nullptr;
            return layout;
        }

        rhi::Sampler* MakeSampler(rhi::Device* device, rhi::FilterMode filter)
        {
            rhi::SamplerDesc desc;
            desc.minFilter = desc.magFilter = desc.mipmapFilter = filter;
            desc.addressModeU = desc.addressModeV = desc.addressModeW = rhi::AddressMode::ClampToEdge;
            desc.minLod = 0.0f;
            desc.maxLod = 1000.0f;
            desc.maxAnisotropy = 1;
            rhi::Sampler* sampler = nullptr;
            if (device->CreateSampler(desc, &sampler) != core::ErrorCode::Ok)
                return nullptr;
            return sampler;
        }
    } // namespace

    ProjectedDecals::ProjectedDecals(const RenderObjectArgs& args) : ProjectedDecals(args.device, args.shaders, args.framesInFlight) {}

    // Makes no layouts, samplers or pipeline; CreateResources does that. The ring is given its
    // slot size and usage here, and its capacity in BeginFrame.
    ProjectedDecals::ProjectedDecals(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight)
        : m_device(device), m_shaders(shaders),
          m_ring(device, framesInFlight, kSlotBytes, rhi::BufferUsage::Uniform | rhi::BufferUsage::CopyDst, "decal.uniforms")
    {
    }

    ProjectedDecals::~ProjectedDecals() { ReleaseAll(); }

    // The ring needs the queue as well, because it owns a buffer that can be replaced while frames
    // in flight still read it.
    void ProjectedDecals::SetDestroyQueue(DeferredDestroyQueue* queue)
    {
        m_destroyQueue = queue;
        m_ring.SetDestroyQueue(queue);
    }

    // Builds the layouts, then the samplers, then the single-sample pipeline, and stops at the
    // first failure. What was made by then stays in the members, where ReleaseAll finds it.
    bool ProjectedDecals::CreateResources()
    {
        if (m_device == nullptr || m_shaders == nullptr)
            return false;
        rhi::BindGroupLayoutEntry depth[2] = {rhi::BindGroupLayoutEntry::SampledTexture(0, kFragment, rhi::TextureViewDimension::View2D),
                                              rhi::BindGroupLayoutEntry::Sampler(0, kFragment)};
        // An unfilterable texture needs a non-filtering sampler in the layout; the nearest-filter
        // depth sampler made below fits that.
        depth[0].sampleType = rhi::TextureSampleType::UnfilterableFloat;
        depth[1].nonFiltering = true;
        m_depthLayout = MakeLayout(m_device, depth, 2, "decal.depthLayout");
        if (m_depthLayout == nullptr)
            return false;
        rhi::BindGroupLayoutEntry uniform = rhi::BindGroupLayoutEntry::UniformBuffer(0, kFragment);
        // The dynamic offset lets one bind group serve all decals of a frame: only the offset
        // changes between draws.
        uniform.hasDynamicOffset = true;
        m_uniformLayout = MakeLayout(m_device, &uniform, 1, "decal.uniformLayout");
        if (m_uniformLayout == nullptr)
            return false;
        const rhi::BindGroupLayoutEntry texture[2] = {
            rhi::BindGroupLayoutEntry::SampledTexture(0, kFragment, rhi::TextureViewDimension::View2D),
            rhi::BindGroupLayoutEntry::Sampler(0, kFragment)};
        m_textureLayout = MakeLayout(m_device, texture, 2, "decal.textureLayout");
        if (m_textureLayout == nullptr)
            return false;
        // The array index is the group index that Declare binds: 0 depth, 1 uniforms, 2 the
        // decal's texture. Reordering one side without the other breaks the draws.
        rhi::BindGroupLayout* layouts[3] = {m_depthLayout, m_uniformLayout, m_textureLayout};
        rhi::PipelineLayoutDesc pipelineDesc;
        pipelineDesc.bindGroupLayouts = rhi::Span<rhi::BindGroupLayout* const>(layouts, 3);
        pipelineDesc.label = "decal.pipelineLayout";
        if (m_device->CreatePipelineLayout(pipelineDesc, &m_pipelineLayout) != core::ErrorCode::Ok || m_pipelineLayout == nullptr)
            return false;
        m_depthSampler = MakeSampler(m_device, rhi::FilterMode::Nearest);
        if (m_depthSampler == nullptr)
            return false;
        m_textureSampler = MakeSampler(m_device, rhi::FilterMode::Linear);
        if (m_textureSampler == nullptr)
            return false;
        // Recorded before the build, so Declare rebuilds only when the program's revision or the
        // sample count moves away from these values.
        m_pipelineRevision = m_shaders->Revision(kProgram);
        m_pipelineSamples = 1;
        m_pipeline = BuildPipeline(1);
        return m_pipeline != nullptr;
    }

    // Returns a new pipeline and leaves the members alone; the caller stores it and retires the
    // old one. It has no depth state, because the pass samples the depth buffer instead of
    // attaching it.
    rhi::RenderPipeline* ProjectedDecals::BuildPipeline(u32 sampleCount)
    {
        rhi::ShaderModule* vertex = m_shaders->GetShaderModule(kProgram, 0, 0);
        rhi::ShaderModule* fragment = m_shaders->GetShaderModule(kProgram, 1, 0);
        if (vertex == nullptr || fragment == nullptr || m_pipelineLayout == nullptr)
            return nullptr;
        rhi::ColorTargetState target;
        target.format = rhi::TextureFormat::RGBA16Float;
        // Usual alpha blending for colour: a decal of 0.8 with alpha 0.25 over 0.4 gives 0.8 *
        // 0.25 + 0.4 * 0.75 = 0.5.
        target.blendEnable = true;
        target.srcColorFactor = rhi::BlendFactor::SrcAlpha;
        target.dstColorFactor = rhi::BlendFactor::OneMinusSrcAlpha;
        // Alpha adds coverage: an opaque surface stays opaque under a translucent decal.
        target.srcAlphaFactor = rhi::BlendFactor::One;
        // For example, a decal alpha of 0.5 over a target alpha of 1 gives 0.5 * 1 + 1 * 0.5 = 1.
        // With SrcAlpha as the source factor it would fall to 0.75.
        target.dstAlphaFactor = rhi::BlendFactor::OneMinusSrcAlpha;
        target.writeMask = rhi::ColorWriteMask::All;
        return post::CreateFullScreenPipeline(m_device, vertex, fragment, m_pipelineLayout,
                                              rhi::Span<const rhi::ColorTargetState>(&target, 1), nullptr, "decal", sampleCount);
    }

    // Ages the retired objects by one frame and destroys those whose time is up. An entry that
    // starts with framesLeft 3 is kept at 2, then at 1, and is destroyed on the third tick.
    void ProjectedDecals::TickRetired(u32 frameSlot)
    {
        // A second call with the same slot doesn't count as a new frame; otherwise objects would
        // age too fast.
        if (frameSlot == m_lastFrameSlot)
            return;
        m_lastFrameSlot = frameSlot;
        usize kept = 0;
        for (usize i = 0; i < m_retired.Size(); ++i)
        {
            Retired entry = m_retired[i];
            if (entry.framesLeft > 1)
            {
                --entry.framesLeft;
                // Compacts in place: kept never runs ahead of i, so no unread entry is
                // overwritten. The Resize at the end cuts off the leftover tail.
                m_retired[kept++] = entry;
                continue;
            }
            if (entry.group != nullptr)
                m_device->DestroyBindGroup(&entry.group);
            if (entry.pipeline != nullptr)
                m_device->DestroyRenderPipeline(&entry.pipeline);
        }
        m_retired.Resize(kept);
    }

    // Must run before the frame's Declare calls, which take slots from the ring. Sizing is tried
    // again in each frame until it succeeds; until the ring has a buffer, Declare adds nothing.
    void ProjectedDecals::BeginFrame(u32 frameSlot)
    {
        TickRetired(frameSlot);
        if (!m_ringSized)
            m_ringSized = m_ring.EnsureCapacity(kSlotsPerFrame);
        m_ring.BeginFrame(frameSlot);
    }

    void ProjectedDecals::EndFrame() { m_ring.EndFrame(); }

    // Fills the constants for one decal. The inverse view-projection leads from clip space back to
    // the world, and the inverse of the decal's transform leads from there into the decal's own
    // space.
    DecalUniforms ProjectedDecals::MakeUniforms(const DecalRecord& decal, const core::Float4x4& inverseViewProjection, f32 inverseWidth,
                                                f32 inverseHeight)
    {
        DecalUniforms u;
        // Clears padding and fields not set below, as the struct is copied to the GPU byte for
        // byte.
        std::memset(&u, 0, sizeof(u));
        std::memcpy(u.box, decal.transform.m, sizeof(u.box));
        core::Float4x4 inverse = core::Float4x4::Inverse(decal.transform);
        std::memcpy(u.inverseBox, inverse.m, sizeof(u.inverseBox));
        std::memcpy(u.inverseViewProjection, inverseViewProjection.m, sizeof(u.inverseViewProjection));
        u.color[0] = decal.color.x;
        u.color[1] = decal.color.y;
        u.color[2] = decal.color.z;
        u.color[3] = decal.color.w;
        u.inverseWidth = inverseWidth;
        u.inverseHeight = inverseHeight;
        // The fade angles are in radians. Cosine falls as the angle grows from 0 to pi, so an end
        // angle larger than the start gives the smaller of the two cosines.
        u.cosFadeStart = std::cos(decal.fadeStart);
        u.cosFadeEnd = std::cos(decal.fadeEnd);
        // Every backend keeps the engine's y-up clip space.
        u.ySign = 1.0f;
        return u;
    }

    // The whole-target form: viewport equal to the target, one sample, decals taken from the
    // frame. The light grid bindings are not used.
    void ProjectedDecals::Declare(RenderGraph& graph, RenderGraphResource color, RenderGraphResource depth, const LightGridBindings&,
                                  const ViewConstants& constants, u32 width, u32 height, const ExtractFrame* frame)
    {
        if (frame == nullptr)
            return;
        Declare(graph, color, depth, frame->Decals(), constants.ViewProjection(), width, height, 0, 0, width, height, 1);
    }

    // Does the CPU work at once (pipeline choice, uniforms, draw list) and leaves the binding and
    // drawing to the pass. No pass is added when there is nothing to draw, such as an empty list
    // or decals that all lack a texture.
    void ProjectedDecals::Declare(RenderGraph& graph, RenderGraphResource color, RenderGraphResource depth,
                                  core::Span<const DecalRecord> decals, const core::Float4x4& viewProjection, u32 targetWidth,
                                  u32 targetHeight, i32 viewportX, i32 viewportY, u32 viewportWidth, u32 viewportHeight, u32 sampleCount)
    {
        if (decals.Size() == 0 || targetWidth == 0 || targetHeight == 0 || m_ring.Buffer() == nullptr || m_shaders == nullptr)
            return;
        u32 samples = sampleCount == 0 ? 1 : sampleCount;
        u64 revision = m_shaders->Revision(kProgram);
        // A single pipeline is kept, so a different sample count replaces it just as a shader
        // reload does. The old one goes to the retired list, as earlier frames may still draw with
        // it.
        if (revision != m_pipelineRevision || samples != m_pipelineSamples)
        {
            if (m_pipeline != nullptr)
                m_retired.PushBack(Retired{nullptr, m_pipeline, kRetireFrames});
            m_pipeline = BuildPipeline(samples);
            // Kept even when the build failed, so a broken program is not retried every frame.
            m_pipelineRevision = revision;
            m_pipelineSamples = samples;
        }
        if (m_pipeline == nullptr)
            return;
        core::Float4x4 inverseViewProjection = core::Float4x4::Inverse(viewProjection);
        // Size of one pixel in 0 to 1 coordinates, taken from the target rather than the viewport:
        // a width of 1920 gives about 0.00052.
        f32 rw = 1.0f / static_cast<f32>(targetWidth);
        f32 rh = 1.0f / static_cast<f32>(targetHeight);
        core::Array<Draw> draws;
        for (const DecalRecord& decal : decals)
        {
            // Skipped before a slot is taken, so decals without a texture use up none of the ring.
            if (decal.texture == nullptr)
                continue;
            // A full ring drops this decal and every later one; the ring warns once.
            UploadRing::Allocation slot = m_ring.AllocateOne();
            if (!slot.ok)
                break;
            DecalUniforms uniforms = MakeUniforms(decal, inverseViewProjection, rw, rh);
            std::memcpy(slot.cpu, &uniforms, sizeof(uniforms));
            draws.PushBack(Draw{slot.byteOffset, decal.texture});
        }
        if (draws.IsEmpty())
            return;
        // Fetched after the slots are taken, so it matches the ring's buffer as it stands once
        // they are all allocated.
        rhi::BindGroup* uniformGroup = UniformBindGroup();
        RenderGraph* graphPtr = &graph;
        graph.AddPass("decal", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, color, rhi::LoadOp::Load, rhi::StoreOp::Store);
            // Declares the read to the graph, so the depth texture is in a readable state when the
            // fragment stage samples it.
            b.ReadTexture(depth, SubresourceRange{});
            b.SetViewport(viewportX > 0 ? static_cast<u32>(viewportX) : 0u, viewportY > 0 ? static_cast<u32>(viewportY) : 0u,
                          viewportWidth, viewportHeight);
            b.SetNeverCull();
            // Takes the draw list by move and copies the rest, so no local of Declare is referred
            // to. This object and the graph are held by pointer and must outlive the pass's
            // execution.
            b.SetExecute([this, graphPtr, depth, uniformGroup, draws = std::move(draws)](rhi::RenderPassEncoder& pass) {
                // The depth is a graph resource, so its view is asked for during execution and the
                // group is looked up from that.
                rhi::BindGroup* depthGroup = DepthBindGroup(graphPtr->ViewOf(depth), graphPtr->AllocationIdOf(depth));
                if (depthGroup == nullptr || uniformGroup == nullptr || m_pipeline == nullptr)
                    return;
                pass.setPipeline(m_pipeline);
                pass.setBindGroup(0, depthGroup, core::Span<const u32>());
                for (const Draw& draw : draws)
                {
                    // A texture whose group can't be made costs only its own decal; the others
                    // still draw.
                    rhi::BindGroup* texture = TextureBindGroup(draw.view);
                    if (texture == nullptr)
                        continue;
                    pass.setBindGroup(1, uniformGroup, core::Span<const u32>(&draw.byteOffset, 1));
                    pass.setBindGroup(2, texture, core::Span<const u32>());
                    pass.draw(3, 1, 0, 0);
                }
            });
        });
    }

    // Returns the group over the ring's buffer and remakes it when the ring's generation moves on.
    // It covers one slot from offset 0; the dynamic offset of a draw moves that window to the
    // decal's slot.
    rhi::BindGroup* ProjectedDecals::UniformBindGroup()
    {
        u32 generation = m_ring.Generation();
        if (m_uniformGroup != nullptr && m_uniformGeneration == generation)
            return m_uniformGroup;
        // The ring's buffer was replaced: frames in flight may still bind the old group.
        if (m_uniformGroup != nullptr)
        {
            if (m_destroyQueue != nullptr)
                m_destroyQueue->PushBindGroup(m_uniformGroup);
            else
                m_retired.PushBack(Retired{m_uniformGroup, nullptr, kRetireFrames});
            m_uniformGroup = nullptr;
        }
        if (m_ring.Buffer() == nullptr || m_uniformLayout == nullptr)
            return nullptr;
        rhi::BindGroupEntry entry = rhi::BindGroupEntry::FromBuffer(m_ring.Buffer(), 0, kSlotBytes);
        rhi::BindGroupDesc desc;
        desc.layout = m_uniformLayout;
        desc.entries = &entry;
        desc.entryCount = 1;
        desc.label = "decal.uniformGroup";
        rhi::BindGroup* group = nullptr;
        if (m_device->CreateBindGroup(desc, &group) != core::ErrorCode::Ok || group == nullptr)
            return nullptr;
        m_uniformGroup = group;
        m_uniformGeneration = generation;
        return group;
    }

    // Keeps one group for the last depth view. The allocation id is compared along with the
    // pointer, because a new view may come up at the address of an old one.
    rhi::BindGroup* ProjectedDecals::DepthBindGroup(rhi::TextureView* view, u64 allocationId)
    {
        if (view == nullptr)
            return nullptr;
        if (m_depthGroup != nullptr && m_depthView == view && m_depthAllocation == allocationId)
            return m_depthGroup;
        if (m_depthGroup != nullptr)
            m_retired.PushBack(Retired{m_depthGroup, nullptr, kRetireFrames});
        m_depthGroup = nullptr;
        rhi::BindGroupEntry entries[2] = {rhi::BindGroupEntry::FromTextureView(view), rhi::BindGroupEntry::FromSampler(m_depthSampler)};
        rhi::BindGroupDesc desc;
        desc.layout = m_depthLayout;
        desc.entries = entries;
        desc.entryCount = 2;
        desc.label = "decal.depthGroup";
        rhi::BindGroup* group = nullptr;
        if (m_device->CreateBindGroup(desc, &group) != core::ErrorCode::Ok || group == nullptr)
            return nullptr;
        m_depthGroup = group;
        m_depthView = view;
        m_depthAllocation = allocationId;
        return group;
    }

    // Caches one group per texture view, keyed by address and checked against the view's id. The
    // view is dereferenced here, during pass execution, so it must still be alive then.
    rhi::BindGroup* ProjectedDecals::TextureBindGroup(rhi::TextureView* view)
    {
        if (view == nullptr)
            return nullptr;
        u64 key = reinterpret_cast<uintptr_t>(view);
        if (TextureGroup* entry = m_textureGroups.Find(key))
        {
            if (entry->stamp == view->id)
                return entry->group;
            // A new view at a freed view's address; frames in flight may still bind the old group.
            m_retired.PushBack(Retired{entry->group, nullptr, kRetireFrames});
            m_textureGroups.Erase(key);
        }
        rhi::BindGroupEntry entries[2] = {rhi::BindGroupEntry::FromTextureView(view), rhi::BindGroupEntry::FromSampler(m_textureSampler)};
        rhi::BindGroupDesc desc;
        desc.layout = m_textureLayout;
        desc.entries = entries;
        desc.entryCount = 2;
        desc.label = "decal.texture";
        rhi::BindGroup* group = nullptr;
        if (m_device->CreateBindGroup(desc, &group) != core::ErrorCode::Ok || group == nullptr)
            return nullptr;
        m_textureGroups.InsertOrAssign(key, TextureGroup{group, view->id});
        return group;
    }

    // Destroys everything directly, including what is still waiting in the retired list, so the
    // GPU must no longer use any of it. Bind groups go before the samplers and layouts they were
    // made from.
    void ProjectedDecals::ReleaseAll()
    {
        if (m_device == nullptr)
            return;
        for (auto& entry : m_textureGroups)
            if (entry.value.group != nullptr)
                m_device->DestroyBindGroup(&entry.value.group);
        m_textureGroups.Clear();
        for (Retired& entry : m_retired)
        {
            if (entry.group != nullptr)
                m_device->DestroyBindGroup(&entry.group);
            if (entry.pipeline != nullptr)
                m_device->DestroyRenderPipeline(&entry.pipeline);
        }
        m_retired.Clear();
        for (rhi::BindGroup** group : {&m_depthGroup, &m_uniformGroup})
            if (*group != nullptr)
                m_device->DestroyBindGroup(group);
        if (m_pipeline != nullptr)
            m_device->DestroyRenderPipeline(&m_pipeline);
        for (rhi::Sampler** sampler : {&m_textureSampler, &m_depthSampler})
            if (*sampler != nullptr)
                m_device->DestroySampler(sampler);
        if (m_pipelineLayout != nullptr)
            m_device->DestroyPipelineLayout(&m_pipelineLayout);
        for (rhi::BindGroupLayout** layout : {&m_textureLayout, &m_uniformLayout, &m_depthLayout})
            if (*layout != nullptr)
                m_device->DestroyBindGroupLayout(layout);
        m_ring.Release();
        // Lets the next BeginFrame size the ring again.
        m_ringSized = false;
    }

    void AddDecalCreator(RenderCreators& creators)
    {
        creators.passes[static_cast<u32>(RenderObjectSlot::Decals)] = &CreatePassObject<ProjectedDecals>;
    }
} // namespace render
