/*
 * Turns terrain render items into draw packets for the colour, depth, shadow and pick passes.
 * CreateStaticResources builds the layouts, shared grid buffers, samplers and fallback textures
 * that drawing relies on, so it has to succeed first. In a frame, Prepare sizes and opens two
 * uniform rings, the draw calls take one view slot per item and one chunk slot per selected chunk,
 * and EndFrame records the demand that the next Prepare sizes from. Pipelines and bind groups are
 * made on first use and cached. They are replaced when a shader revision, ring generation or
 * texture view id no longer matches.
 */
#include "Terrain/TerrainRenderer.h"

#include "Core/Log.h"
#include "Core/Math/Frustum.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Frame/RenderView.h"
#include "Rhi/Interfaces.h"
#include "Rhi/PipelineTypes.h"
#include "Shaders/ShaderSystem.h"

#include <cstring>

namespace terrain
{
    namespace
    {
        using rhi::BindGroupLayoutEntry;
        using D = rhi::TextureViewDimension;
        constexpr u32 kVertex = rhi::ShaderStage::Vertex;
        constexpr u32 kFragment = rhi::ShaderStage::Fragment;
        // Passed to GetShaderModule for both stages of a holes pipeline; the other pipelines ask
        // for flags 0.
        constexpr u32 kHolesFlag = 0x200; // "HOLES"
        constexpr u32 kRingUsage = rhi::BufferUsage::Uniform | rhi::BufferUsage::CopyDst;
        // Phases hands out a span over this array, so it needs static storage.
        constexpr u16 kPhases[1] = {0};

        // The dynamic offset lets one bind group serve a whole ring: the group covers a single
        // slot at offset 0, and each packet shifts it to its own slot.
        BindGroupLayoutEntry Uniform(u32 binding, u32 stages)
        {
            BindGroupLayoutEntry entry = BindGroupLayoutEntry::UniformBuffer(binding, stages);
            entry.hasDynamicOffset = true;
            return entry;
        }
        // The sample type is set after the factory call because integer, depth and unfilterable
        // textures each need their own declaration in the layout.
        BindGroupLayoutEntry Texture(u32 binding, u32 stages, D dimension, rhi::TextureSampleType type)
        {
            BindGroupLayoutEntry entry = BindGroupLayoutEntry::SampledTexture(binding, stages, dimension);
            entry.sampleType = type;
            return entry;
        }
        // Samplers are numbered apart from buffers and textures: the view layout holds both a
        // uniform buffer 0 and a sampler 0.
        BindGroupLayoutEntry SamplerEntry(u32 binding, bool comparison)
        {
            BindGroupLayoutEntry entry = BindGroupLayoutEntry::Sampler(binding, kFragment);
            if (comparison)
                entry.type = rhi::BindingType::ComparisonSampler;
            return entry;
        }

        // Describes one 1x1 fallback texture. The array flag changes only the dimension of the
        // view, as the texture has one layer either way; a 2D view cannot fill a slot that the
        // layout declares as View2DArray.
        struct DefaultSpec
        {
            const char* label;
            rhi::TextureFormat format;
            bool array;
            u8 texel[4];
        };
        // Row i produces m_defaultTextures[i] and m_defaultViews[i], and GetMaterialBindGroup
        // picks views by constants such as kWhite and kZeroIndices. Row order and those constants
        // must therefore change together. Each format here takes four bytes per texel, which the
        // upload in CreateStaticResources depends on.
        const DefaultSpec kDefaultSpecs[TerrainRenderer::kDefaults] = {
            {"terrain.white", rhi::TextureFormat::RGBA8Unorm, false, {255, 255, 255, 255}},
            {"terrain.zeroWeights", rhi::TextureFormat::RGBA8Unorm, false, {0, 0, 0, 0}},
            {"terrain.zeroIndices", rhi::TextureFormat::RGBA8Uint, false, {0, 0, 0, 0}},
            {"terrain.whiteArray", rhi::TextureFormat::RGBA8Unorm, true, {255, 255, 255, 255}},
            {"terrain.flatNormal", rhi::TextureFormat::RGBA8Unorm, false, {128, 128, 255, 255}},
            {"terrain.flatNormalArray", rhi::TextureFormat::RGBA8Unorm, true, {128, 128, 255, 255}},
            {"terrain.defaultOrm", rhi::TextureFormat::RGBA8Unorm, false, {255, 255, 0, 255}},
            {"terrain.defaultOrmArray", rhi::TextureFormat::RGBA8Unorm, true, {255, 255, 0, 255}},
            {"terrain.midHeight", rhi::TextureFormat::RGBA8Unorm, false, {128, 128, 128, 255}},
            {"terrain.midHeightArray", rhi::TextureFormat::RGBA8Unorm, true, {128, 128, 128, 255}},
            {"terrain.opaqueMaskArray", rhi::TextureFormat::RGBA8Unorm, true, {255, 255, 255, 255}},
        };

        // Cached groups remember ids rather than pointers, since a new view can be created at the
        // address of a destroyed one.
        u64 ViewId(const rhi::TextureView* view) { return view != nullptr ? view->id : 0; }
    } // namespace

    // Zero frames in flight is raised to one, so that each ring has at least one frame's worth of
    // slots.
    TerrainRenderer::TerrainRenderer(rhi::Device* device, shaders::ShaderSystem* shaders, u32 framesInFlight)
        : m_device(device), m_shaders(shaders), m_viewRing(device, framesInFlight == 0 ? 1 : framesInFlight, kTerrainViewSlot, kRingUsage, "terrain.view"),
          m_chunkRing(device, framesInFlight == 0 ? 1 : framesInFlight, kTerrainChunkSlot, kRingUsage, "terrain.chunk")
    {
    }

    // Bind groups refer to the ring buffers, so they are destroyed before the rings are released.
    // ReleaseGpuObjects destroys at once and does not use the destroy queue, so the GPU must have
    // finished with these objects by now.
    TerrainRenderer::~TerrainRenderer()
    {
        ReleaseGpuObjects();
        m_viewRing.Release();
        m_chunkRing.Release();
    }

    // The renderer and both rings share the queue, so replaced buffers, groups and pipelines can
    // outlive the frames that use them. The pointer is kept but not owned. With a null queue,
    // RetirePipeline and RetireGroup destroy directly.
    void TerrainRenderer::SetDestroyQueue(render::DeferredDestroyQueue* queue)
    {
        m_destroyQueue = queue;
        m_viewRing.SetDestroyQueue(queue);
        m_chunkRing.SetDestroyQueue(queue);
    }

    core::Span<const u16> TerrainRenderer::Phases() const { return core::Span<const u16>(kPhases, 1); }

    // --- static resources ---

    core::ErrorCode TerrainRenderer::CreateStaticResources()
    {
        // A failure part way leaves what was already created in the members; ReleaseGpuObjects
        // checks each pointer for null and so can free a partial set.
        const core::ErrorCode fail = core::ErrorCode::Unknown;
        if (m_device == nullptr)
            return fail;
        // A call that reports Ok but yields a null layout counts as a failure, so later code can
        // use the pointer without another check. The other creation helpers follow the same rule.
        auto layout = [this](const BindGroupLayoutEntry* entries, u32 count, const char* label, rhi::BindGroupLayout*& out) {
            rhi::BindGroupLayoutDesc desc;
            desc.entries = core::Span<const BindGroupLayoutEntry>(entries, count);
            desc.label = label;
            return m_device->CreateBindGroupLayout(desc, &out) == core::ErrorCode::Ok && out != nullptr;
        };
        using T = rhi::TextureSampleType;
        // The colour and depth passes share this layout, so a depth pass must also bind something
        // at the shadow texture slot. RingBindGroup fills its entries in this same order: buffer,
        // texture, comparison sampler.
        const BindGroupLayoutEntry view[] = {Uniform(0, kVertex | kFragment), Texture(1, kFragment, D::View2DArray, T::Depth),
                                             SamplerEntry(0, true)};
        const BindGroupLayoutEntry chunk[] = {Uniform(0, kVertex | kFragment)};
        // Heights are an integer texture, which cannot be filtered by a sampler, so this layout
        // has none.
        const BindGroupLayoutEntry height[] = {Texture(0, kVertex | kFragment, D::View2D, T::Uint)};
        // Replaces the height layout at group 2 for chunks with holes. The hole texture is visible
        // to the fragment stage only, so a pipeline that cuts holes needs a fragment program even
        // when it writes no colour.
        const BindGroupLayoutEntry heightHoles[] = {Texture(0, kVertex | kFragment, D::View2D, T::Uint),
                                                    Texture(1, kFragment, D::View2D, T::Float), SamplerEntry(0, false)};
        // GetMaterialBindGroup must fill its entries in this order: four textures, the tile scale
        // buffer at binding 4, seven more textures, then the sampler.
        const BindGroupLayoutEntry material[] = {
            Texture(0, kFragment, D::View2D, T::Uint),         Texture(1, kFragment, D::View2D, T::UnfilterableFloat),
            Texture(2, kFragment, D::View2D, T::Float),        Texture(3, kFragment, D::View2DArray, T::Float),
            BindGroupLayoutEntry::StorageBuffer(4, kFragment, true, 4),
            Texture(5, kFragment, D::View2D, T::Float),        Texture(6, kFragment, D::View2DArray, T::Float),
            Texture(7, kFragment, D::View2D, T::Float),        Texture(8, kFragment, D::View2DArray, T::Float),
            Texture(9, kFragment, D::View2D, T::Float),        Texture(10, kFragment, D::View2DArray, T::Float),
            Texture(11, kFragment, D::View2DArray, T::Float),  SamplerEntry(0, false)};
        // The counts are written by hand and must follow the arrays above; a count that is too
        // small would silently drop trailing bindings from the layout.
        if (!layout(view, 3, "terrain.viewLayout", m_viewLayout) || !layout(chunk, 1, "terrain.chunkLayout", m_chunkLayout) ||
            !layout(height, 1, "terrain.heightLayout", m_heightLayout) ||
            !layout(heightHoles, 3, "terrain.heightHolesLayout", m_heightHolesLayout) ||
            !layout(material, 13, "terrain.materialLayout", m_materialLayout))
            return fail;
        // The span points into the initializer list, whose storage lasts until the call expression
        // ends, so the descriptor must not be kept beyond this call.
        auto pipelineLayout = [this](std::initializer_list<rhi::BindGroupLayout*> groups, rhi::PipelineLayout*& out) {
            rhi::PipelineLayoutDesc desc;
            desc.bindGroupLayouts = core::Span<rhi::BindGroupLayout* const>(groups.begin(), groups.size());
            return m_device->CreatePipelineLayout(desc, &out) == core::ErrorCode::Ok && out != nullptr;
        };
        // The position in each list is the group index: view 0, chunk 1, height 2, material 3,
        // matching bindGroup0 to bindGroup3 of the packets. Depth and pick use the three-group
        // layouts since they read no material. The holes layouts differ only at group 2, so a
        // pipeline and its group 2 must be switched together.
        if (!pipelineLayout({m_viewLayout, m_chunkLayout, m_heightLayout, m_materialLayout}, m_mainLayout) ||
            !pipelineLayout({m_viewLayout, m_chunkLayout, m_heightLayout}, m_depthLayout) ||
            !pipelineLayout({m_viewLayout, m_chunkLayout, m_heightHolesLayout, m_materialLayout}, m_mainHolesLayout) ||
            !pipelineLayout({m_viewLayout, m_chunkLayout, m_heightHolesLayout}, m_depthHolesLayout))
            return fail;

        // Creates a CPU-writable buffer and copies the initial contents through a mapping; data
        // must hold at least size bytes. On failure out is reset to null, so that the release code
        // has nothing to destroy.
        auto buffer = [this](const char* label, u64 size, u32 usage, const void* data, rhi::Buffer*& out) {
            rhi::BufferDesc desc;
            desc.size = size;
            desc.usage = usage;
            desc.memory = rhi::MemoryUsage::CpuToGpu;
            desc.label = label;
            if (m_device->CreateBuffer(desc, &out) != core::ErrorCode::Ok || out == nullptr)
            {
                out = nullptr;
                return false;
            }
            if (void* mapped = out->Map())
            {
                std::memcpy(mapped, data, size);
                out->Unmap();
            }
            return true;
        };
        core::Array<GridVertex> vertices;
        BuildGridVertices(vertices);
        // One vertex buffer serves every chunk at every LOD; the CPU array is needed only until
        // the copy is done.
        if (!buffer("terrain.grid.verts", sizeof(GridVertex) * kGridVertexCount, rhi::BufferUsage::Vertex | rhi::BufferUsage::CopyDst,
                    vertices.Data(), m_gridVertices))
            return fail;
        core::Array<u32> indices;
        // Each LOD is one index buffer with two counts. The packets set no first index, so drawing
        // without skirts takes the leading countWithoutSkirts indices. BuildGridIndices must
        // therefore put the interior triangles first and the skirts after them.
        for (u32 lod = 0; lod < kTerrainLods; ++lod)
        {
            BuildGridIndices(lod, indices);
            m_lods[lod].countWithSkirts = static_cast<u32>(indices.Size());
            m_lods[lod].countWithoutSkirts = GridInteriorIndexCount(lod);
            if (!buffer("terrain.grid.indices", 4ull * indices.Size(), rhi::BufferUsage::Index | rhi::BufferUsage::CopyDst,
                        indices.Data(), m_lods[lod].indices))
                return fail;
        }

        // The comparison is GreaterEqual because depth is reversed here: the depth tests of the
        // pipelines also let the greater value win, so a larger depth is nearer. The high maxLod
        // leaves the whole mip chain available.
        auto sampler = [this](const char* label, bool linearMips, bool repeat, bool compare, rhi::Sampler*& out) {
            rhi::SamplerDesc desc;
            desc.minFilter = desc.magFilter = rhi::FilterMode::Linear;
            desc.mipmapFilter = linearMips ? rhi::FilterMode::Linear : rhi::FilterMode::Nearest;
            rhi::AddressMode mode = repeat ? rhi::AddressMode::Repeat : rhi::AddressMode::ClampToEdge;
            desc.addressModeU = desc.addressModeV = desc.addressModeW = mode;
            desc.minLod = 0.0f;
            desc.maxLod = 1000.0f;
            desc.maxAnisotropy = 1;
            desc.hasCompare = compare;
            desc.compare = compare ? rhi::CompareFunction::GreaterEqual : rhi::CompareFunction::Never;
            desc.label = label;
            return m_device->CreateSampler(desc, &out) == core::ErrorCode::Ok && out != nullptr;
        };
        if (!sampler("terrain.shadowSampler", false, false, true, m_shadowSampler) ||
            !sampler("terrain.holeSampler", false, false, false, m_holeSampler))
            return fail;

        rhi::TextureDesc shadowDesc;
        shadowDesc.dimension = rhi::TextureDimension::Dim2D;
        shadowDesc.format = rhi::TextureFormat::Depth32Float;
        shadowDesc.width = shadowDesc.height = shadowDesc.depth = 1;
        shadowDesc.arrayLayers = shadowDesc.mipLevels = shadowDesc.sampleCount = 1;
        shadowDesc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::DepthStencil;
        shadowDesc.label = "terrain.dummyShadow";
        if (m_device->CreateTexture(shadowDesc, &m_dummyShadow) != core::ErrorCode::Ok || m_dummyShadow == nullptr)
            return fail;
        rhi::TextureViewDesc shadowView;
        shadowView.format = rhi::TextureFormat::Depth32Float;
        // The shadow slot of the view layout is declared as View2DArray, so even this single layer
        // needs an array view.
        shadowView.dimension = D::View2DArray;
        shadowView.mipLevelCount = shadowView.arrayLayerCount = 1;
        shadowView.aspect = rhi::TextureAspect::DepthOnly;
        if (m_device->CreateTextureView(m_dummyShadow, shadowView, &m_dummyShadowView) != core::ErrorCode::Ok ||
            m_dummyShadowView == nullptr)
            return fail;
        // Colour passes can build their view group from the start, before SetShadowMap has been
        // called.
        m_shadowView = m_dummyShadowView;
        m_shadowKey = 0;
        if (!sampler("terrain.albedoSampler", true, true, false, m_albedoSampler))
            return fail;
        if (!CreateDefaults())
            return fail;
        // A single scale of 1.0, bound at material binding 4 when an item has no tile scales of
        // its own. Its four bytes match the size GetMaterialBindGroup binds in that case.
        const f32 one = 1.0f;
        if (!buffer("terrain.dummyTileScales", 4, rhi::BufferUsage::StorageRead | rhi::BufferUsage::CopyDst, &one, m_dummyTileScales))
            return fail;

        // The fallback textures lack a mapped upload path, so their texels go through a transfer
        // batch on the graphics queue. The batch is destroyed through the queue that created it.
        rhi::Queue* queue = m_device->GetQueue(rhi::QueueType::Graphics, 0);
        rhi::TransferBatch* batch = nullptr;
        if (queue != nullptr && queue->createTransferBatch(&batch) == core::ErrorCode::Ok && batch != nullptr)
        {
            for (u32 i = 0; i < kDefaults; ++i)
            {
                rhi::TextureDataLayout texelLayout;
                texelLayout.bytesPerRow = 4;
                texelLayout.rowsPerImage = 1;
                batch->writeTexture(m_defaultTextures[i], core::Span<const u8>(kDefaultSpecs[i].texel, 4), texelLayout,
                                    rhi::Extent3D{1, 1, 1}, 0, 0);
            }
            static_cast<void>(batch->submit());
            queue->destroyTransferBatch(&batch);
        }
        return core::ErrorCode::Ok;
    }

    // Creates the fallback textures and their views without contents, which CreateStaticResources
    // uploads afterwards; that is why CopyDst is among the usages. On failure the pairs made so
    // far remain in the arrays for ReleaseGpuObjects.
    bool TerrainRenderer::CreateDefaults()
    {
        for (u32 i = 0; i < kDefaults; ++i)
        {
            const DefaultSpec& spec = kDefaultSpecs[i];
            rhi::TextureDesc desc;
            desc.dimension = rhi::TextureDimension::Dim2D;
            desc.format = spec.format;
            desc.width = desc.height = desc.depth = 1;
            desc.arrayLayers = desc.mipLevels = desc.sampleCount = 1;
            desc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst;
            desc.label = spec.label;
            if (m_device->CreateTexture(desc, &m_defaultTextures[i]) != core::ErrorCode::Ok || m_defaultTextures[i] == nullptr)
                return false;
            rhi::TextureViewDesc view;
            view.format = spec.format;
            view.dimension = spec.array ? D::View2DArray : D::View2D;
            view.mipLevelCount = view.arrayLayerCount = 1;
            if (m_device->CreateTextureView(m_defaultTextures[i], view, &m_defaultViews[i]) != core::ErrorCode::Ok ||
                m_defaultViews[i] == nullptr)
                return false;
        }
        return true;
    }

    // Destroys users before what they use: bind groups, then pipelines, then buffers and textures,
    // and pipeline layouts before bind group layouts. Each pointer is nulled, so a second call
    // finds nothing to destroy. The LOD counts stay behind, but the draw loops also test the index
    // buffer pointer and skip.
    void TerrainRenderer::ReleaseGpuObjects()
    {
        if (m_device == nullptr)
            return;
        rhi::Device* d = m_device;
        auto group = [d](rhi::BindGroup*& g) {
            if (g != nullptr)
                d->DestroyBindGroup(&g);
            g = nullptr;
        };
        for (auto& entry : m_heightGroups)
            group(entry.value.group);
        m_heightGroups.Clear();
        for (auto& entry : m_materialGroups)
            group(entry.value.group);
        m_materialGroups.Clear();
        group(m_mainViewGroup.group);
        group(m_depthViewGroup.group);
        group(m_chunkGroup.group);
        for (PipelineVariants& variants : m_pipelines)
        {
            for (PipelineEntry& entry : variants.entries)
            {
                if (entry.pipeline != nullptr)
                    d->DestroyRenderPipeline(&entry.pipeline);
                // Resetting the entry clears its key and revision along with the pointer.
                entry = PipelineEntry();
            }
            variants.next = 0;
        }
        for (auto& entry : m_heightHolesGroups)
            group(entry.value.group);
        m_heightHolesGroups.Clear();
        auto buffer = [d](rhi::Buffer*& b) {
            if (b != nullptr)
                d->DestroyBuffer(&b);
            b = nullptr;
        };
        for (LodIndexRange& range : m_lods)
            buffer(range.indices);
        buffer(m_gridVertices);
        auto texture = [d](rhi::Texture*& t, rhi::TextureView*& v) {
            // The view goes first because it refers to the texture.
            if (v != nullptr)
                d->DestroyTextureView(&v);
            if (t != nullptr)
                d->DestroyTexture(&t);
            v = nullptr;
            t = nullptr;
        };
        texture(m_dummyShadow, m_dummyShadowView);
        // This pointer is borrowed: it is either a caller's view or the dummy view destroyed just
        // above. It is dropped, not destroyed.
        m_shadowView = nullptr;
        for (u32 i = 0; i < kDefaults; ++i)
            texture(m_defaultTextures[i], m_defaultViews[i]);
        buffer(m_dummyTileScales);
        for (rhi::Sampler** s : {&m_shadowSampler, &m_holeSampler, &m_albedoSampler})
            if (*s != nullptr)
                d->DestroySampler(s);
        m_shadowSampler = m_holeSampler = m_albedoSampler = nullptr;
        for (rhi::PipelineLayout** l : {&m_mainLayout, &m_depthLayout, &m_mainHolesLayout, &m_depthHolesLayout})
            if (*l != nullptr)
                d->DestroyPipelineLayout(l);
        m_mainLayout = m_depthLayout = m_mainHolesLayout = m_depthHolesLayout = nullptr;
        for (rhi::BindGroupLayout** l : {&m_viewLayout, &m_chunkLayout, &m_heightLayout, &m_heightHolesLayout, &m_materialLayout})
            if (*l != nullptr)
                d->DestroyBindGroupLayout(l);
        m_viewLayout = m_chunkLayout = m_heightLayout = m_heightHolesLayout = m_materialLayout = nullptr;
    }

    // --- frame ---

    void TerrainRenderer::Prepare(u32 itemCount, u32 frameIndex)
    {
        // The view ring gets the largest of 48, the item count and the highest demand so far. With
        // 10 items and a peak of 60 requests it gets 60. The peak matters because an item takes a
        // slot in each pass that draws it, so a frame can need more slots than it has items.
        u32 views = m_viewRequestsPeak;
        views = views > 48 ? views : 48;
        u32 items = itemCount > 1 ? itemCount : 1;
        views = views > items ? views : items;
        m_viewRing.EnsureCapacity(views);
        // Rounds the peak up to a multiple of 4096, or takes 4096 when nothing has been requested
        // yet. A peak of 5000 gives (5000 + 4095) / 4096 = 2 blocks, so 8192 slots; a peak of
        // exactly 4096 stays at 4096.
        u32 chunks = m_chunkRequestsPeak == 0 ? 4096 : (m_chunkRequestsPeak + 4095) / 4096 * 4096;
        m_chunkRing.EnsureCapacity(chunks);
        // Growth is done before the frame opens and before any slot is handed out, so the offsets
        // stored in this frame's packets all belong to the same buffer.
        m_viewRing.BeginFrame(frameIndex);
        m_chunkRing.BeginFrame(frameIndex);
        m_chunksDrawn = m_chunkRequests = m_viewRequests = 0;
    }

    // A null view goes back to the dummy with key 0. The key is compared along with the pointer
    // when the colour view group is looked up, so a caller that recreates its shadow map must pass
    // a new key: the new view may have the old address.
    void TerrainRenderer::SetShadowMap(rhi::TextureView* view, u64 key)
    {
        m_shadowView = view != nullptr ? view : m_dummyShadowView;
        m_shadowKey = view != nullptr ? key : 0;
    }

    void TerrainRenderer::DrawInstanced(core::Span<const render::ComposerScene* const>, rhi::CommandEncoder* encoder)
    {
        // Emits no draws and ignores the scenes; the call is used for its encoder, to transition
        // the dummy shadow texture once. Without an encoder the flag stays unset, so a later call
        // can still do the work.
        if (m_barrierDone || m_dummyShadow == nullptr || encoder == nullptr)
            return;
        // Undefined as the old state is right for a texture that has not been written, and it lets
        // the old contents be discarded. It must come before any pass that samples the texture.
        encoder->textureBarrier(m_dummyShadow, rhi::ResourceState::Undefined, rhi::ResourceState::DepthRead);
        m_barrierDone = true;
    }

    void TerrainRenderer::EndFrame()
    {
        // The peaks only grow. Requests are counted even when a ring refuses them, so the peak
        // shows what the frame wanted rather than what it got, and the next Prepare can make room
        // for all of it.
        m_chunksDrawnPeak = m_chunksDrawn > m_chunksDrawnPeak ? m_chunksDrawn : m_chunksDrawnPeak;
        m_chunkRequestsPeak = m_chunkRequests > m_chunkRequestsPeak ? m_chunkRequests : m_chunkRequestsPeak;
        m_viewRequestsPeak = m_viewRequests > m_viewRequestsPeak ? m_viewRequests : m_viewRequestsPeak;
        m_viewRing.EndFrame();
        m_chunkRing.EndFrame();
    }

    void TerrainRenderer::ReportRingFull()
    {
        // A full ring can refuse hundreds of slots in a frame, so only the first refusal is
        // logged. The caller skips that item or chunk for the frame.
        if (m_warned)
            return;
        m_warned = true;
        core::Log(core::LogLevel::Warning, "Terrain", "terrain renderer: view or chunk ring full, growing next frame");
    }

    // --- drawing ---

    const TerrainRenderItem* TerrainRenderer::Accept(render::RenderItem* raw) const
    {
        // The renderer id must be checked before the cast, because the list holds base pointers
        // and only this renderer's items are known to be TerrainRenderItem.
        if (raw == nullptr || raw->rendererId != Id())
            return nullptr;
        auto* item = static_cast<const TerrainRenderItem*>(raw);
        // The draw loops read these fields without further checks. Optional data such as the holes
        // view and material textures is handled later, by skipping or by a fallback.
        if (item->chunks == nullptr || item->nodes == nullptr || item->heightView == nullptr || item->chunkCount == 0)
            return nullptr;
        return item;
    }

    core::Float4x4 TerrainRenderer::ProjectionOf(const render::SceneDrawContext& context) const
    {
        // Identity is only a placeholder when there is no view: SelectChunks is then told so and
        // does not use the projection to choose a LOD.
        return context.view != nullptr ? context.view->Constants().projection : core::Float4x4::Identity();
    }

    // Fills m_selection with the visible chunks and a LOD for each, in two steps: a culling walk
    // into m_found, then a LOD choice by projected size. Both arrays are members reused for each
    // item, so a caller must finish with the selection before it calls this again. The frustum
    // must be in the terrain's local space, as the boxes are tested untransformed.
    void TerrainRenderer::SelectChunks(const TerrainRenderItem& item, const core::Frustum& localFrustum, const core::Float4x4& view,
                                       const core::Float4x4& projection, bool hasView)
    {
        m_selection.Clear();
        m_found.Clear();
        // The tree walk of the frame's copy of the nodes (children come after their parent). Each
        // stack entry carries the planes its box still straddles: a box wholly inside a plane
        // needs no test against it below, and a box inside all six hands on its leaves untested.
        if (item.nodeCount > 0)
        {
            f32 planes[6][4];
            for (u32 p = 0; p < 6; ++p)
            {
                const core::Plane& plane = localFrustum.planes[p];
                planes[p][0] = plane.normal.x;
                planes[p][1] = plane.normal.y;
                planes[p][2] = plane.normal.z;
                planes[p][3] = plane.d;
            }
            struct Entry
            {
                i32 node;
                u32 mask;
            };
            // A fixed stack avoids allocation during the walk. The push loop stops at 128 entries,
            // and children that do not fit are not visited.
            Entry stack[128];
            u32 top = 0;
            // Starts at node 0, the root, with one set bit for each of the six planes.
            stack[top++] = Entry{0, 0x3Fu};
            while (top > 0)
            {
                Entry entry = stack[--top];
                // Guards against child indices outside the copied node array, negative ones
                // included.
                if (entry.node < 0 || static_cast<u32>(entry.node) >= item.nodeCount)
                    continue;
                const TerrainChunkTreeNode& node = item.nodes[entry.node];
                u32 mask = entry.mask;
                bool outside = false;
                // Ends early once the mask is empty, which is how a fully inside box skips the
                // remaining tests.
                for (u32 p = 0; p < 6 && mask != 0; ++p)
                {
                    if ((mask & (1u << p)) == 0)
                        continue;
                    const f32* q = planes[p];
                    const core::AABB& b = node.bounds;
                    // Smallest signed plane distance over the box, taking for each axis the corner
                    // that lies furthest against the normal. Positive distances are outside. For
                    // the plane (1, 0, 0, -10), a box spanning x 12 to 15 gives 12 - 10 = 2, so
                    // all of it is outside and the subtree is dropped.
                    f32 nearest = q[0] * (q[0] >= 0.0f ? b.min.x : b.max.x) + q[1] * (q[1] >= 0.0f ? b.min.y : b.max.y) +
                                  q[2] * (q[2] >= 0.0f ? b.min.z : b.max.z) + q[3];
                    if (nearest > 0.0f)
                    {
                        outside = true;
                        break;
                    }
                    // Largest signed distance, from the opposite corner. With the same plane, a
                    // box spanning x 5 to 8 gives 8 - 10 = -2, so it is wholly inside and the bit
                    // is cleared for its children. A box spanning 8 to 12 gives -2 and 2,
                    // straddles the plane and keeps the bit.
                    f32 farthest = q[0] * (q[0] >= 0.0f ? b.max.x : b.min.x) + q[1] * (q[1] >= 0.0f ? b.max.y : b.min.y) +
                                   q[2] * (q[2] >= 0.0f ? b.max.z : b.min.z) + q[3];
                    if (farthest < 0.0f)
                        mask &= ~(1u << p);
                }
                if (outside)
                    continue;
                if (node.childCount == 0)
                {
                    m_found.PushBack(node.chunk);
                    continue;
                }
                // Children pushed last-first so that they pop in order (depth first).
                for (u32 c = node.childCount; c > 0 && top < 128; --c)
                    stack[top++] = Entry{node.children[c - 1], mask};
            }
        }
        m_selection.Reserve(m_found.Size());
        // A perspective matrix has 0 in this corner, an orthographic one has 1. Only perspective
        // shrinks objects with distance.
        const bool perspective = projection(3, 3) == 0.0f;
        // Scales the size measure by a power of two: a bias of 1 halves it and leads to coarser
        // LODs sooner, a bias of -1 doubles it. The usual bias of 0 skips the Pow call.
        const f32 bias = item.lodBias != 0.0f ? core::Math::Pow(2.0f, -item.lodBias) : 1.0f;
        for (i32 c : m_found)
        {
            // The chunk index comes from tree data, so it is checked before it indexes
            // item.chunks.
            if (c < 0 || static_cast<u32>(c) >= item.chunkCount)
                continue;
            // With no view there is no size to measure, so the coarsest LOD is taken.
            if (!hasView)
            {
                m_selection.PushBack(Selected{static_cast<u32>(c), kTerrainLods - 1});
                continue;
            }
            const core::AABB& box = item.chunks[c].bounds;
            core::Float3 centre = box.Center();
            // Projected size of the chunk: the length of its extents times the vertical scale of
            // the projection. In an orthographic view this is final, so distance has no effect on
            // the LOD.
            f32 metric = projection(1, 1) * core::Float3::Length(box.Extents());
            if (perspective)
            {
                const core::Float4x4& w = item.world;
                // Takes the box centre to world space by hand, with row vectors and the
                // translation in row 3, the same convention as the view transform below.
                core::Float3 p(centre.x * w(0, 0) + centre.y * w(1, 0) + centre.z * w(2, 0) + w(3, 0),
                               centre.x * w(0, 1) + centre.y * w(1, 1) + centre.z * w(2, 1) + w(3, 1),
                               centre.x * w(0, 2) + centre.y * w(1, 2) + centre.z * w(2, 2) + w(3, 2));
                f32 z = p.x * view(0, 2) + p.y * view(1, 2) + p.z * view(2, 2) + view(3, 2);
                // The camera looks along negative z, so negating gives the distance in front of
                // it. Chunks at or behind the camera are clamped to 0.001, which avoids dividing
                // by zero and gives them a very large size, hence a fine LOD.
                f32 depth = -z;
                metric /= depth > 0.001f ? depth : 0.001f;
            }
            metric *= bias;
            u32 lod = 0;
            // Thresholds are expected in descending order, and entry 0 is not read because LOD 0
            // is the default. With 0.5, 0.25 and 0.1 at indices 1 to 3, a size of 0.2 passes the
            // first two tests and fails the third, giving LOD 2. The callers clamp the result to
            // the LODs that exist.
            for (u32 j = 1; j < item.lodThresholdCount && j < kTerrainLodThresholds && metric < item.lodThresholds[j]; ++j)
                lod = j;
            m_selection.PushBack(Selected{static_cast<u32>(c), lod});
        }
    }

    // Decides which indices a chunk draws. The caller passes in the shared grid range, which is
    // left as it is for a chunk without holes and replaced by the chunk's own buffers for one with
    // holes. False means draw nothing: all of the chunk is holes, or its own indices are missing
    // or empty. The LOD must already be clamped, as it indexes the per-LOD arrays.
    bool TerrainRenderer::ChunkIndexRange(const TerrainRenderItem& item, u32 chunk, u32 lod, LodIndexRange& range)
    {
        const VegetationChunk& record = item.chunks[chunk];
        if (record.allHoles != 0)
            return false;
        if (record.hasHoles == 0)
            return true;
        for (u32 i = 0; i < item.holedChunkCount; ++i)
        {
            const HoledChunkIndices& holed = item.holedChunks[i];
            if (holed.chunk != chunk)
                continue;
            // surfaceIndexCounts takes the role of the count without skirts, so these buffers too
            // must store surface triangles first.
            range = LodIndexRange{holed.buffers[lod], holed.indexCounts[lod], holed.surfaceIndexCounts[lod]};
            return range.indices != nullptr && range.countWithSkirts != 0;
        }
        return false;
    }

    // Emits the colour pass. The pipeline, view group and chunk group are shared by all items and
    // fetched once; if one is missing nothing can be drawn. A problem with a single item or chunk
    // skips just that one.
    void TerrainRenderer::Draw(const render::SceneDrawContext& context, core::Span<render::RenderItem* const> items,
                               core::Array<render::DrawPacket>& out)
    {
        if (items.IsEmpty())
            return;
        // GetMainPipeline reads the depth format from this member and not from a parameter, so it
        // must be set before the call below.
        m_depthFormat = context.depthFormat;
        rhi::RenderPipeline* pipeline = GetMainPipeline(context.colorFormat, false, context.sampleCount);
        rhi::BindGroup* viewGroup = GetViewBindGroup(true);
        rhi::BindGroup* chunkGroup = GetChunkBindGroup();
        if (pipeline == nullptr || viewGroup == nullptr || chunkGroup == nullptr)
            return;
        const core::Float4x4 projection = ProjectionOf(context);
        f32 sunIntensity = 1.0f;
        const core::Float3 sun = TerrainSunDirection(context.lights, &sunIntensity);
        const bool headless = m_device->IsHeadless();
        for (render::RenderItem* raw : items)
        {
            const TerrainRenderItem* item = Accept(raw);
            if (item == nullptr)
                continue;
            // Counted before the allocation, so that refused requests also raise the peak that
            // Prepare uses.
            ++m_viewRequests;
            render::UploadRing::Allocation viewSlot = m_viewRing.AllocateOne();
            if (!viewSlot.ok)
            {
                ReportRingFull();
                continue;
            }
            // The constants are written before culling, so an item with no visible chunk still
            // uses up one view slot.
            WriteTerrainViewConstants(*item, context, sun, sunIntensity, headless, viewSlot.cpu);
            // Combining world with view-projection gives frustum planes in the terrain's local
            // space, the space of the node and chunk bounds. One matrix product replaces
            // transforming every box.
            core::Frustum frustum(core::Float4x4::Mul(item->world, context.viewProjection));
            SelectChunks(*item, frustum, context.viewMatrix, projection, context.view != nullptr);
            if (m_selection.IsEmpty())
                continue;
            rhi::BindGroup* heightGroup = GetHeightBindGroup(item->heightView);
            rhi::BindGroup* materialGroup = GetMaterialBindGroup(*item);
            rhi::RenderPipeline* holesPipeline = nullptr;
            rhi::BindGroup* holesGroup = nullptr;
            // The holes pipeline and group are fetched only for items that have a hole texture. A
            // failure here does not stop the item, as its chunks then fall back to the plain pair.
            if (item->holesView != nullptr)
            {
                holesPipeline = GetMainPipeline(context.colorFormat, true, context.sampleCount);
                holesGroup = GetHeightHolesBindGroup(item->heightView, item->holesView);
            }
            if (heightGroup == nullptr || materialGroup == nullptr)
                continue;
            for (const Selected& selected : m_selection)
            {
                // There can be more LOD thresholds than grid LODs, so the chosen level is clamped
                // before it indexes m_lods.
                u32 lod = selected.lod < kTerrainLods ? selected.lod : kTerrainLods - 1;
                LodIndexRange range = m_lods[lod];
                if (!ChunkIndexRange(*item, selected.chunk, lod, range) || range.indices == nullptr || range.countWithSkirts == 0)
                    continue;
                ++m_chunkRequests;
                render::UploadRing::Allocation chunkSlot = m_chunkRing.AllocateOne();
                if (!chunkSlot.ok)
                {
                    ReportRingFull();
                    continue;
                }
                ++m_chunksDrawn;
                const VegetationChunk& chunk = item->chunks[selected.chunk];
                WriteTerrainChunkConstants(*item, chunk, chunkSlot.cpu);
                // Pipeline and group 2 change on the same flag because the holes layout expects a
                // different group there. Mixing them would bind a group that does not fit the
                // pipeline layout.
                bool holes = chunk.hasHoles != 0 && holesPipeline != nullptr && holesGroup != nullptr;
                render::DrawPacket packet;
                packet.pipeline = holes ? holesPipeline : pipeline;
                packet.bindGroup0 = viewGroup;
                // The groups stay the same across packets; these offsets select the item's view
                // slot and the chunk's own slot.
                packet.dynamicOffset0 = viewSlot.byteOffset;
                packet.hasDynamicOffset0 = true;
                packet.bindGroup1 = chunkGroup;
                packet.dynamicOffset1 = chunkSlot.byteOffset;
                packet.hasDynamicOffset1 = true;
                packet.bindGroup2 = holes ? holesGroup : heightGroup;
                packet.bindGroup3 = materialGroup;
                // Chunks with their own index buffers still index the shared grid vertices.
                packet.vertexBuffers[0] = m_gridVertices;
                packet.indexBuffer = range.indices;
                packet.indexFormat = static_cast<u32>(rhi::IndexFormat::Uint32);
                // Skirts are optional in the colour pass. The depth and pick packets leave them
                // out whatever this switch says.
                packet.indexCount = m_drawSkirts ? range.countWithSkirts : range.countWithoutSkirts;
                packet.instanceCount = 1;
                out.PushBack(packet);
            }
        }
    }

    void TerrainRenderer::DrawDepth(const render::SceneDrawContext& context, core::Span<render::RenderItem* const> items,
                                    core::Array<render::DrawPacket>& out)
    {
        DrawDepthOrPick(context, items, out, false);
    }

    void TerrainRenderer::DrawPick(const render::SceneDrawContext& context, core::Span<render::RenderItem* const> items,
                                   core::Array<render::DrawPacket>& out)
    {
        DrawDepthOrPick(context, items, out, true);
    }

    // Follows the same steps as Draw, without sun, material or skirts. The pick flag selects the
    // pipelines and the constants writer; view slots, chunk selection and holes handling are
    // common to both uses. Chunks emitted here do not add to m_chunksDrawn, though their slot
    // requests are counted.
    void TerrainRenderer::DrawDepthOrPick(const render::SceneDrawContext& context, core::Span<render::RenderItem* const> items,
                                          core::Array<render::DrawPacket>& out, bool pick)
    {
        if (items.IsEmpty())
            return;
        m_depthFormat = context.depthFormat;
        // A pass flag of 0 marks a shadow pass, which changes the depth bias, the sample count and
        // the vertex program.
        const bool shadow = context.passFlag == 0;
        rhi::RenderPipeline* pipeline = pick ? GetPickPipeline(context.colorFormat, context.depthFormat, false)
                                             : GetDepthPipeline(context.depthFormat, shadow, false, context.sampleCount);
        // False selects the group with the dummy shadow view, because a shadow pass may be
        // rendering into the real map.
        rhi::BindGroup* viewGroup = GetViewBindGroup(false);
        rhi::BindGroup* chunkGroup = GetChunkBindGroup();
        if (pipeline == nullptr || viewGroup == nullptr || chunkGroup == nullptr)
            return;
        const core::Float4x4 projection = ProjectionOf(context);
        for (render::RenderItem* raw : items)
        {
            const TerrainRenderItem* item = Accept(raw);
            if (item == nullptr)
                continue;
            ++m_viewRequests;
            render::UploadRing::Allocation viewSlot = m_viewRing.AllocateOne();
            if (!viewSlot.ok)
            {
                ReportRingFull();
                continue;
            }
            if (pick)
                WriteTerrainPickConstants(*item, context, viewSlot.cpu);
            else
                WriteTerrainDepthConstants(*item, context, viewSlot.cpu);
            core::Frustum frustum(core::Float4x4::Mul(item->world, context.viewProjection));
            SelectChunks(*item, frustum, context.viewMatrix, projection, context.view != nullptr);
            rhi::BindGroup* heightGroup = GetHeightBindGroup(item->heightView);
            rhi::RenderPipeline* holesPipeline = nullptr;
            rhi::BindGroup* holesGroup = nullptr;
            if (item->holesView != nullptr)
            {
                holesPipeline = pick ? GetPickPipeline(context.colorFormat, context.depthFormat, true)
                                     : GetDepthPipeline(context.depthFormat, shadow, true, context.sampleCount);
                holesGroup = GetHeightHolesBindGroup(item->heightView, item->holesView);
            }
            if (heightGroup == nullptr)
                continue;
            for (const Selected& selected : m_selection)
            {
                u32 lod = selected.lod < kTerrainLods ? selected.lod : kTerrainLods - 1;
                LodIndexRange range = m_lods[lod];
                // Checks the count without skirts, as that is the one drawn below. A chunk whose
                // indices are all skirts is skipped here, though it could appear in the colour
                // pass.
                if (!ChunkIndexRange(*item, selected.chunk, lod, range) || range.indices == nullptr || range.countWithoutSkirts == 0)
                    continue;
                ++m_chunkRequests;
                render::UploadRing::Allocation chunkSlot = m_chunkRing.AllocateOne();
                if (!chunkSlot.ok)
                {
                    ReportRingFull();
                    continue;
                }
                const VegetationChunk& chunk = item->chunks[selected.chunk];
                WriteTerrainChunkConstants(*item, chunk, chunkSlot.cpu);
                bool holes = chunk.hasHoles != 0 && holesPipeline != nullptr && holesGroup != nullptr;
                // Group 3 is left unset, since the depth layouts have just three groups.
                render::DrawPacket packet;
                packet.pipeline = holes ? holesPipeline : pipeline;
                packet.bindGroup0 = viewGroup;
                packet.dynamicOffset0 = viewSlot.byteOffset;
                packet.hasDynamicOffset0 = true;
                packet.bindGroup1 = chunkGroup;
                packet.dynamicOffset1 = chunkSlot.byteOffset;
                packet.hasDynamicOffset1 = true;
                packet.bindGroup2 = holes ? holesGroup : heightGroup;
                packet.vertexBuffers[0] = m_gridVertices;
                packet.indexBuffer = range.indices;
                packet.indexFormat = static_cast<u32>(rhi::IndexFormat::Uint32);
                packet.indexCount = range.countWithoutSkirts;
                packet.instanceCount = 1;
                out.PushBack(packet);
            }
        }
    }

    // --- pipelines ---

    void TerrainRenderer::RetirePipeline(rhi::RenderPipeline*& pipeline)
    {
        if (pipeline == nullptr)
            return;
        // Frames in flight may still draw with it.
        if (m_destroyQueue != nullptr)
            m_destroyQueue->PushRenderPipeline(pipeline);
        else
            m_device->DestroyRenderPipeline(&pipeline);
        // A null pointer is what marks a cache entry as empty, so it is cleared on both paths.
        pipeline = nullptr;
    }

    // Returns a cached pipeline or builds one. Only first, second and samples are compared within
    // a variants set, so each other argument must be fixed for that set; this is why holes, shadow
    // and pick have sets of their own. A null return means that the shaders, the layout or the
    // pipeline could not be had, and the caller skips its draw.
    rhi::RenderPipeline* TerrainRenderer::BuildPipeline(PipelineVariants& variants, u32 first, u32 second, u32 samples,
                                                        const char* keyProgram, const char* vertexProgram, const char* fragmentProgram,
                                                        bool holes, rhi::PipelineLayout* layout, u32 colorFormat, u32 colorCount,
                                                        u32 depthFormat, bool bias, u32 depthCompare, const char* label)
    {
        if (m_shaders == nullptr || layout == nullptr)
            return nullptr;
        // A changed revision makes the cached pipeline stale, so shaders reloaded at run time take
        // effect at the next draw. The callers pass the vertex program's name as the key program.
        const u64 revision = m_shaders->Revision(keyProgram);
        // The entry of this key, else an empty one, else the oldest.
        PipelineEntry* found = nullptr;
        PipelineEntry* empty = nullptr;
        for (PipelineEntry& candidate : variants.entries)
        {
            if (candidate.pipeline == nullptr)
            {
                if (empty == nullptr)
                    empty = &candidate;
            }
            else if (candidate.first == first && candidate.second == second && candidate.samples == samples)
                found = &candidate;
        }
        if (found != nullptr && found->revision == revision)
            return found->pipeline;
        // With no match and no free entry, the set is used as a ring: the entry at next is evicted
        // and next moves on, wrapping at kPipelineVariants.
        if (found == nullptr && empty == nullptr)
        {
            found = &variants.entries[variants.next];
            variants.next = (variants.next + 1) % kPipelineVariants;
        }
        PipelineEntry& entry = found != nullptr ? *found : *empty;
        // Retiring comes before the reset, which would otherwise overwrite the only pointer to the
        // old pipeline. If a later step fails, the entry stays empty and the next call tries
        // again.
        RetirePipeline(entry.pipeline);
        entry = PipelineEntry();
        const u32 flags = holes ? kHolesFlag : 0u;
        rhi::ShaderModule* vertex = m_shaders->GetShaderModule(vertexProgram, 0, flags);
        rhi::ShaderModule* fragment = fragmentProgram != nullptr ? m_shaders->GetShaderModule(fragmentProgram, 1, flags) : nullptr;
        // A missing fragment module is an error only when a fragment program was asked for;
        // depth-only pipelines pass null on purpose.
        if (vertex == nullptr || (fragmentProgram != nullptr && fragment == nullptr))
            return nullptr;
        static const rhi::VertexAttribute kAttribute{rhi::VertexFormat::Float32x3, 0, 0};
        rhi::VertexBufferLayout vertexLayout;
        vertexLayout.stride = sizeof(GridVertex);
        vertexLayout.stepMode = rhi::VertexStepMode::Vertex;
        vertexLayout.attributes = core::Span<const rhi::VertexAttribute>(&kAttribute, 1);
        rhi::ColorTargetState targets[5];
        // Formats of the colour attachments; only the first varies. The colour pass uses all five,
        // pick uses one and depth uses none, so colorCount must not exceed 5. The fixed four must
        // agree with the attachments of the pass that draws the packets.
        const rhi::TextureFormat forward[5] = {static_cast<rhi::TextureFormat>(colorFormat), rhi::TextureFormat::RG16Float,
                                               rhi::TextureFormat::RG16Float, rhi::TextureFormat::RG8Unorm,
                                               rhi::TextureFormat::RGBA8Unorm};
        for (u32 i = 0; i < colorCount; ++i)
        {
            targets[i].format = forward[i];
            targets[i].writeMask = rhi::ColorWriteMask::All;
        }
        rhi::RenderPipelineDesc desc;
        desc.layout = layout;
        desc.vertex.module = vertex;
        desc.vertex.stage = rhi::ShaderStage::Vertex;
        desc.vertexBuffers = core::Span<const rhi::VertexBufferLayout>(&vertexLayout, 1);
        desc.hasFragment = fragment != nullptr;
        desc.fragment.module = fragment;
        desc.fragment.stage = rhi::ShaderStage::Fragment;
        desc.colorTargets = core::Span<const rhi::ColorTargetState>(targets, colorCount);
        desc.topology = rhi::PrimitiveTopology::TriangleList;
        desc.frontFace = rhi::FrontFace::CounterClockwise;
        desc.cullMode = rhi::CullMode::Back;
        desc.fillMode = rhi::FillMode::Solid;
        desc.depthClip = true;
        desc.hasDepthStencil = true;
        desc.depthStencil.format = static_cast<rhi::TextureFormat>(depthFormat);
        desc.depthStencil.depthTestEnable = true;
        desc.depthStencil.depthWriteEnable = true;
        desc.depthStencil.depthCompare = static_cast<rhi::CompareFunction>(depthCompare);
        desc.depthStencil.stencilReadMask = desc.depthStencil.stencilWriteMask = 0xFF;
        desc.depthStencil.stencilFront.compare = desc.depthStencil.stencilBack.compare = rhi::CompareFunction::Always;
        // Larger depth is nearer here, so the negative bias pushes shadow casters away from the
        // light and keeps lit surfaces from shadowing themselves. The slope term adds more on
        // steeply angled surfaces.
        if (bias)
        {
            desc.depthStencil.depthBias = -50;
            desc.depthStencil.depthBiasSlopeScale = -1.5f;
        }
        desc.sampleCount = samples;
        desc.sampleMask = 0xFFFFFFFFu;
        desc.label = label;
        rhi::RenderPipeline* pipeline = nullptr;
        if (m_device->CreateRenderPipeline(desc, &pipeline) != core::ErrorCode::Ok || pipeline == nullptr)
            return nullptr;
        // The key is stored only after creation succeeds, so a filled entry always has a usable
        // pipeline.
        entry.pipeline = pipeline;
        entry.first = first;
        entry.second = second;
        entry.samples = samples;
        entry.revision = revision;
        return pipeline;
    }

    // GreaterEqual lets fragments through whose depth equals what a depth prepass already wrote; a
    // strict Greater would reject them. A sample count of 0 is treated as 1.
    rhi::RenderPipeline* TerrainRenderer::GetMainPipeline(u32 colorFormat, bool holes, u32 sampleCount)
    {
        const u32 samples = sampleCount > 1 ? sampleCount : 1u;
        return BuildPipeline(m_pipelines[holes ? kMainHoles : kMain], colorFormat, m_depthFormat, samples, "terrain", "terrain",
                             "terrain", holes, holes ? m_mainHolesLayout : m_mainLayout, colorFormat, 5, m_depthFormat, false,
                             static_cast<u32>(rhi::CompareFunction::GreaterEqual), holes ? "terrain.holes" : "terrain");
    }

    // Chooses among four variant sets by shadow and holes. The depth format alone is the format
    // key, so the second key value is 0.
    rhi::RenderPipeline* TerrainRenderer::GetDepthPipeline(u32 depthFormat, bool shadow, bool holes, u32 sampleCount)
    {
        const u32 greater = static_cast<u32>(rhi::CompareFunction::Greater);
        // Shadow maps have one sample whatever the view's.
        const u32 samples = !shadow && sampleCount > 1 ? sampleCount : 1u;
        // The hole texture is bound to the fragment stage, so these two variants carry a fragment
        // program although they have no colour target.
        if (holes)
            return BuildPipeline(m_pipelines[shadow ? kDepthShadowHoles : kDepthPrepassHoles], depthFormat, 0, samples,
                                 "terrain_depth", "terrain_depth", "terrain_depth", true, m_depthHolesLayout, 0, 0, depthFormat, shadow, greater,
                                 "terrain.depth.holes");
        if (shadow)
            return BuildPipeline(m_pipelines[kDepthShadow], depthFormat, 0, samples, "terrain_depth", "terrain_depth", nullptr, false,
                                 m_depthLayout, 0, 0, depthFormat, true, greater, "terrain.depth");
        // The prepass for chunks without holes runs the same vertex program as the colour pass, so
        // both get their positions from the same code and the equal-depth test there can match.
        return BuildPipeline(m_pipelines[kDepthPrepass], depthFormat, 0, samples, "terrain", "terrain", nullptr, false, m_depthLayout, 0,
                             0, depthFormat, false, greater, "terrain.depth");
    }

    // One colour target and one sample, since a resolve would blend the values of neighbouring
    // samples. The depth layouts suffice as no material is read.
    rhi::RenderPipeline* TerrainRenderer::GetPickPipeline(u32 colorFormat, u32 depthFormat, bool holes)
    {
        return BuildPipeline(m_pipelines[holes ? kPickHoles : kPick], colorFormat, depthFormat, 1, "terrain_pick", "terrain_pick",
                             "terrain_pick", holes, holes ? m_depthHolesLayout : m_depthLayout, colorFormat, 1, depthFormat, false,
                             static_cast<u32>(rhi::CompareFunction::Greater), holes ? "terrain.pick.holes" : "terrain.pick");
    }

    // --- bind groups ---

    void TerrainRenderer::RetireGroup(rhi::BindGroup*& group)
    {
        if (group == nullptr)
            return;
        if (m_destroyQueue != nullptr)
            m_destroyQueue->PushBindGroup(group);
        else
        {
            // Without a queue nothing tells when the last frame using the group is done, so the
            // device is drained first. This stalls, and setting a destroy queue avoids it.
            m_device->WaitIdle();
            m_device->DestroyBindGroup(&group);
        }
        group = nullptr;
    }

    // Returns the group for the view ring or the chunk ring, kept in the given slot. It stays
    // valid while the ring generation is unchanged and, for a view group, while the shadow view
    // and its key are too. The shadow arguments are ignored in the check for chunks.
    rhi::BindGroup* TerrainRenderer::RingBindGroup(RingGroup& slot, bool view, rhi::TextureView* shadow, u64 key)
    {
        render::UploadRing& ring = view ? m_viewRing : m_chunkRing;
        const u32 generation = ring.Generation();
        if (slot.group != nullptr && slot.generation == generation && (!view || (slot.shadowView == shadow && slot.key == key)))
            return slot.group;
        // The old group is retired and the slot reset before the new one is made, so a failure
        // below leaves an empty slot and not a stale group.
        RetireGroup(slot.group);
        slot = RingGroup();
        if (ring.Buffer() == nullptr || (view && (shadow == nullptr || m_shadowSampler == nullptr)))
            return nullptr;
        rhi::BindGroupEntry entries[3];
        // The range is one slot and not the whole ring, because the dynamic offset of a packet is
        // added to it.
        entries[0] = rhi::BindGroupEntry::FromBuffer(ring.Buffer(), 0, view ? kTerrainViewSlot : kTerrainChunkSlot);
        rhi::BindGroupDesc desc;
        desc.layout = view ? m_viewLayout : m_chunkLayout;
        desc.entries = entries;
        desc.entryCount = 1;
        if (view)
        {
            entries[1] = rhi::BindGroupEntry::FromTextureView(shadow);
            entries[2] = rhi::BindGroupEntry::FromSampler(m_shadowSampler);
            desc.entryCount = 3;
        }
        desc.label = view ? "terrain.viewGroup" : "terrain.chunkGroup";
        rhi::BindGroup* group = nullptr;
        if (desc.layout == nullptr || m_device->CreateBindGroup(desc, &group) != core::ErrorCode::Ok || group == nullptr)
            return nullptr;
        slot.group = group;
        slot.generation = generation;
        slot.shadowView = shadow;
        slot.key = key;
        return group;
    }

    rhi::BindGroup* TerrainRenderer::GetViewBindGroup(bool colourPass)
    {
        // The real and dummy shadow groups have separate slots, so alternating between colour and
        // depth passes does not rebuild a group each time.
        if (colourPass)
            return RingBindGroup(m_mainViewGroup, true, m_shadowView, m_shadowKey);
        return RingBindGroup(m_depthViewGroup, true, m_dummyShadowView, 0);
    }

    rhi::BindGroup* TerrainRenderer::GetChunkBindGroup() { return RingBindGroup(m_chunkGroup, false, nullptr, 0); }

    rhi::BindGroup* TerrainRenderer::GetHeightBindGroup(rhi::TextureView* height)
    {
        if (height == nullptr || m_heightLayout == nullptr)
            return nullptr;
        // The address is only a lookup key. A view destroyed and replaced by another at the same
        // address is told apart by its id, and its group is then retired and rebuilt.
        const u64 key = reinterpret_cast<u64>(height);
        if (HeightGroup* found = m_heightGroups.Find(key))
        {
            if (found->viewId == height->id)
                return found->group;
            RetireGroup(found->group);
            m_heightGroups.Erase(key);
        }
        rhi::BindGroupEntry entry = rhi::BindGroupEntry::FromTextureView(height);
        rhi::BindGroupDesc desc;
        desc.layout = m_heightLayout;
        desc.entries = &entry;
        desc.entryCount = 1;
        desc.label = "terrain.heightGroup";
        rhi::BindGroup* group = nullptr;
        if (m_device->CreateBindGroup(desc, &group) != core::ErrorCode::Ok || group == nullptr)
            return nullptr;
        m_heightGroups.Insert(key, HeightGroup{group, height->id});
        return group;
    }

    rhi::BindGroup* TerrainRenderer::GetHeightHolesBindGroup(rhi::TextureView* height, rhi::TextureView* holes)
    {
        if (height == nullptr || holes == nullptr || m_holeSampler == nullptr || m_heightHolesLayout == nullptr)
            return nullptr;
        // Keyed by the hole view alone, with the height id checked as well. Using the same hole
        // view with another height view replaces the entry.
        const u64 key = reinterpret_cast<u64>(holes);
        if (HeightHolesGroup* found = m_heightHolesGroups.Find(key))
        {
            if (found->heightId == height->id && found->holesId == holes->id)
                return found->group;
            RetireGroup(found->group);
            m_heightHolesGroups.Erase(key);
        }
        rhi::BindGroupEntry entries[3] = {rhi::BindGroupEntry::FromTextureView(height), rhi::BindGroupEntry::FromTextureView(holes),
                                          rhi::BindGroupEntry::FromSampler(m_holeSampler)};
        rhi::BindGroupDesc desc;
        desc.layout = m_heightHolesLayout;
        desc.entries = entries;
        desc.entryCount = 3;
        desc.label = "terrain.heightHolesGroup";
        rhi::BindGroup* group = nullptr;
        if (m_device->CreateBindGroup(desc, &group) != core::ErrorCode::Ok || group == nullptr)
            return nullptr;
        m_heightHolesGroups.Insert(key, HeightHolesGroup{group, height->id, holes->id});
        return group;
    }

    rhi::BindGroup* TerrainRenderer::GetMaterialBindGroup(const TerrainRenderItem& item)
    {
        if (m_materialLayout == nullptr || m_albedoSampler == nullptr)
            return nullptr;
        // Missing textures are replaced by defaults because the layout requires all bindings to be
        // filled. The shaders then need no variants for absent maps.
        auto pick = [](rhi::TextureView* view, rhi::TextureView* fallback) { return view != nullptr ? view : fallback; };
        // The order is that of the texture bindings, with the buffer at binding 4 left out: views
        // 0 to 3 go to bindings 0 to 3, and view 4 goes to binding 5. Each fallback must match the
        // dimension and sample type of its slot.
        rhi::TextureView* views[kMaterialViews] = {
            pick(item.splatIndicesView, m_defaultViews[kZeroIndices]),   pick(item.splatWeightsView, m_defaultViews[kZeroWeights]),
            pick(item.baseAlbedoView, m_defaultViews[kWhite]),           pick(item.palette.albedo, m_defaultViews[kWhiteArray]),
            pick(item.baseNormalView, m_defaultViews[kFlatNormal]),      pick(item.palette.normal, m_defaultViews[kFlatNormalArray]),
            pick(item.baseOrmView, m_defaultViews[kDefaultOrm]),         pick(item.palette.orm, m_defaultViews[kDefaultOrmArray]),
            pick(item.baseHeightView, m_defaultViews[kMidHeight]),       pick(item.palette.height, m_defaultViews[kMidHeightArray]),
            pick(item.palette.mask, m_defaultViews[kOpaqueMaskArray])};
        for (rhi::TextureView* view : views)
            if (view == nullptr)
                return nullptr;
        // The layer count must be above zero too, as the buffer range below is computed from it
        // and would otherwise be empty.
        const bool ownScales = item.palette.tileScales != nullptr && item.paletteLayerCount > 0;
        rhi::Buffer* scales = ownScales ? item.palette.tileScales : m_dummyTileScales;
        // The palette generation stands for the contents behind the scale buffer; the dummy buffer
        // uses 0.
        const u64 tileKey = ownScales ? item.palette.generation : 0;
        // The splat weights view serves as the key. Items without one share the key of the default
        // view, so the comparison below decides whether a found group really fits.
        const u64 key = reinterpret_cast<u64>(views[1]);
        if (MaterialGroup* found = m_materialGroups.Find(key))
        {
            bool same = found->tileKey == tileKey;
            for (u32 i = 0; i < kMaterialViews && same; ++i)
                same = found->viewIds[i] == ViewId(views[i]);
            if (same)
                return found->group;
            RetireGroup(found->group);
            m_materialGroups.Erase(key);
        }
        // Thirteen entries: eleven views, the scale buffer and the sampler.
        rhi::BindGroupEntry entries[13];
        u32 n = 0;
        for (u32 i = 0; i < 4; ++i)
            entries[n++] = rhi::BindGroupEntry::FromTextureView(views[i]);
        // Four bytes per layer, so a palette of 8 layers binds 32 bytes. The dummy buffer holds
        // one scale.
        entries[n++] = rhi::BindGroupEntry::FromBuffer(scales, 0, ownScales ? 4ull * item.paletteLayerCount : 4ull);
        for (u32 i = 4; i < kMaterialViews; ++i)
            entries[n++] = rhi::BindGroupEntry::FromTextureView(views[i]);
        entries[n++] = rhi::BindGroupEntry::FromSampler(m_albedoSampler);
        rhi::BindGroupDesc desc;
        desc.layout = m_materialLayout;
        desc.entries = entries;
        desc.entryCount = n;
        desc.label = "terrain.materialGroup";
        rhi::BindGroup* group = nullptr;
        if (m_device->CreateBindGroup(desc, &group) != core::ErrorCode::Ok || group == nullptr)
            return nullptr;
        // The ids stored here are those of the views actually bound, defaults included, so a
        // texture that arrives later differs from its fallback and causes a rebuild.
        MaterialGroup record;
        record.group = group;
        for (u32 i = 0; i < kMaterialViews; ++i)
            record.viewIds[i] = ViewId(views[i]);
        record.tileKey = tileKey;
        m_materialGroups.Insert(key, record);
        return group;
    }
} // namespace terrain
