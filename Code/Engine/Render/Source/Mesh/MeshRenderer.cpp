/*
 * Keeps the GPU side of mesh drawing: layouts, bind groups, upload rings, material instances and
 * skinning data. Prepare opens a frame by ageing old resources and sizing the rings, uploads and
 * view groups follow, and EndFrame closes it. m_prepared guards the bone and local shadow uploads,
 * so an empty or failed Prepare turns them into no-ops. Bind groups are cached against generation
 * counters and rebuilt when a buffer behind them changes, while replaced objects wait out the
 * frames in flight. Default textures and buffers stand in for inputs that were not supplied.
 */
#include "Render/Mesh/MeshRenderer.h"
#include "Render/Passes/LightClusters.h"

#include "Assets/StaticMesh.h"
#include "Core/Math/Color.h"
#include "Materials/Material.h"
#include "Materials/MaterialGpuCache.h"
#include "Materials/MaterialInstance.h"
#include "Materials/MaterialTemplates.h"
#include "Materials/MeshPipelineCache.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Render/Compose/ShadowSetup.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Extract/InstancedExtract.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Passes/GpuPickPass.h"
#include "Render/Passes/ToneMappingPass.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Messages.h"

#include <cstring>
#include <new>

namespace render
{
    namespace
    {
        using rhi::BindGroupLayoutEntry;
        constexpr u32 kVertex = rhi::ShaderStage::Vertex;
        constexpr u32 kFragment = rhi::ShaderStage::Fragment;

        // A dynamic offset lets one bind group serve a whole ring: the group covers a window of
        // one block, and a draw shifts that window to its own slot.
        BindGroupLayoutEntry Uniform(u32 binding, u32 stages, bool dynamic)
        {
            BindGroupLayoutEntry entry = BindGroupLayoutEntry::UniformBuffer(binding, stages);
            entry.hasDynamicOffset = dynamic;
            return entry;
        }
        // stride is the byte size of one record and has to agree with the buffer bound there, as
        // 144 does for the instance ring.
        BindGroupLayoutEntry Storage(u32 binding, u32 stages, u32 stride)
        {
            return BindGroupLayoutEntry::StorageBuffer(binding, stages, true, stride);
        }
        BindGroupLayoutEntry Texture(u32 binding, u32 stages, rhi::TextureViewDimension dimension, bool depth)
        {
            BindGroupLayoutEntry entry = BindGroupLayoutEntry::SampledTexture(binding, stages, dimension);
            // Depth textures need their own sample type in the layout; other textures keep the
            // type that SampledTexture gave them.
            if (depth)
                entry.sampleType = rhi::TextureSampleType::Depth;
            return entry;
        }
        BindGroupLayoutEntry ComparisonSampler(u32 binding, u32 stages)
        {
            BindGroupLayoutEntry entry = BindGroupLayoutEntry::Sampler(binding, stages);
            entry.type = rhi::BindingType::ComparisonSampler;
            return entry;
        }
    } // namespace

    // Allocation is kept apart from construction so that a failed allocation gives an empty
    // pointer instead of constructing into null. The object returned is not ready yet: Init still
    // has to run, since it creates the device resources and reports errors.
    core::UniquePtr<RenderPassObject> CreateMeshRenderer(core::Allocator* allocator, const RenderObjectArgs& args)
    {
        void* block = allocator->Allocate(sizeof(MeshRenderer), alignof(MeshRenderer));
        if (block == nullptr)
            return core::UniquePtr<RenderPassObject>(nullptr, allocator);
        return core::UniquePtr<RenderPassObject>(new (block) MeshRenderer(allocator, args), allocator);
    }

    // Fills three slots of the table and leaves the others as they were.
    void AddMeshRenderingCreators(RenderCreators& creators)
    {
        creators.passes[static_cast<u32>(RenderObjectSlot::MeshRenderer)] = &CreateMeshRenderer;
        creators.passes[static_cast<u32>(RenderObjectSlot::Tonemap)] = &CreatePassObject<ToneMappingPass>;
        creators.passes[static_cast<u32>(RenderObjectSlot::Picking)] = &CreatePickPass;
    }

    // Members are initialized in the order the class declares them, not the order written here.
    // m_allocator and m_framesInFlight must therefore be declared ahead of the members built from
    // them. A null allocator falls back to the default one, and zero frames in flight becomes 1 so
    // that the retirement countdowns have a usable start.
    MeshRenderer::MeshRenderer(core::Allocator* allocator, const RenderObjectArgs& args)
        : m_allocator(allocator != nullptr ? allocator : core::DefaultAllocator()), m_device(args.device),
          m_shaders(args.shaders), m_pipelines(args.meshStore), m_materials(args.materialCache),
          m_framesInFlight(args.framesInFlight == 0 ? 1 : args.framesInFlight), m_meshCache(args.device, m_framesInFlight),
          m_pipelineLayouts(m_allocator), m_sharedMap(m_allocator), m_shared(m_allocator), m_itemInstances(m_allocator),
          m_retired(m_allocator), m_boneRanges(m_allocator), m_poseUploads(m_allocator), m_lightCache(m_allocator),
          m_batchCache(m_allocator), m_lodMemory(m_allocator), m_frameGroups(m_allocator), m_multimeshes(m_allocator),
          m_clusterGroups(m_allocator)
    {
        m_history[0] = core::Array<HistoryEntry>(m_allocator);
        m_history[1] = core::Array<HistoryEntry>(m_allocator);
        struct RingSetup
        {
            u64 slotBytes;
            u32 usage;
            const char* name;
        };
        // Rows are indexed by the ring constants such as kViewRing, so their order must follow
        // those values. The slot size is the unit in which a ring hands out space: 64 bytes is one
        // matrix in the bone ring, and 144 matches the stride in the instance layout.
        const RingSetup rings[kRingCount] = {
            {1024, rhi::BufferUsage::CopyDst | rhi::BufferUsage::Uniform, "mesh.view"},
            {256, rhi::BufferUsage::CopyDst | rhi::BufferUsage::Uniform, "mesh.shadowView"},
            {256, rhi::BufferUsage::CopyDst | rhi::BufferUsage::Uniform, "mesh.object"},
            {144, rhi::BufferUsage::CopyDst | rhi::BufferUsage::StorageRead, "mesh.instances"},
            {16, rhi::BufferUsage::CopyDst | rhi::BufferUsage::Vertex, "mesh.offsets"},
            {64, rhi::BufferUsage::CopyDst | rhi::BufferUsage::StorageRead, "mesh.lights"},
            {kLocalShadowBytes, rhi::BufferUsage::CopyDst | rhi::BufferUsage::StorageRead, "mesh.localShadows"},
            {64, rhi::BufferUsage::CopySrc, "mesh.bones.staging"},
        };
        // A constructor cannot return an error, so a failed allocation just leaves its ring unset,
        // and Init turns that into OutOfMemory.
        for (u32 i = 0; i < kRingCount; ++i)
        {
            void* block = m_allocator->Allocate(sizeof(UploadRing), alignof(UploadRing));
            if (block != nullptr)
                m_rings[i] = new (block) UploadRing(m_device, m_framesInFlight, rings[i].slotBytes, rings[i].usage, rings[i].name);
        }
        // Gives m_lastView usable values before a view has been filled. The -1 and the 40 are the
        // same defaults that FillMeshViewConstants writes for a view without environment or
        // shadows.
        std::memset(&m_lastView, 0, sizeof(m_lastView));
        m_lastView.environmentValue = -1.0f;
        core::Float4x4 identity = core::Float4x4::Identity();
        std::memcpy(m_lastView.secondary, identity.m, 64);
        m_lastView.shadowDistance = 40.0f;
        m_lastView.last[0] = 1.0f;
        m_lastView.last[1] = 1.0f;
    }

    MeshRenderer::~MeshRenderer()
    {
        // Runs while the ring objects still exist, because ReleaseAll calls Release on them; their
        // memory is freed just below.
        ReleaseAll();
        for (UploadRing*& ring : m_rings)
        {
            if (ring == nullptr)
                continue;
            // The rings were built with placement new in allocator memory, so the destructor call
            // and the Free have to be made by hand, in this order.
            ring->~UploadRing();
            m_allocator->Free(ring);
            ring = nullptr;
        }
    }

    // Checks the rings the constructor could not report on, then creates the device objects.
    // Methods such as Prepare use the rings without null checks, so a renderer whose Init failed
    // must not be used for drawing.
    core::ErrorCode MeshRenderer::Init()
    {
        for (UploadRing* ring : m_rings)
            if (ring == nullptr)
                return core::ErrorCode::OutOfMemory;
        return CreateResources() ? core::ErrorCode::Ok : core::ErrorCode::Unknown;
    }

    // Hands the same queue to the rings, so the buffers they replace take the same deferred route
    // as those given to DropBuffer. With no queue set, DropBuffer waits for the device to go idle
    // instead.
    void MeshRenderer::SetDestroyQueue(DeferredDestroyQueue* queue)
    {
        m_destroyQueue = queue;
        for (UploadRing* ring : m_rings)
            if (ring != nullptr)
                ring->SetDestroyQueue(queue);
    }

    core::Span<const u16> MeshRenderer::Phases() const
    {
        // Static storage keeps the array alive after the return, since the span merely points at
        // it. The count of 3 must follow the list.
        static constexpr u16 kPhases[] = {kPhaseOpaque, kPhaseMasked, kPhaseTransparent};
        return core::Span<const u16>(kPhases, 3);
    }

    // ---- resources

    rhi::BindGroupLayout* MeshRenderer::CreateLayout(const rhi::BindGroupLayoutEntry* entries, u32 count, const char* label)
    {
        rhi::BindGroupLayoutDesc desc;
        desc.entries = rhi::Span<const rhi::BindGroupLayoutEntry>(entries, count);
        desc.label = label;
        rhi::BindGroupLayout* layout = nullptr;
        if (m_device->CreateBindGroupLayout(desc, &layout) != core::ErrorCode::Ok)
            return nullptr;
        return layout;
    }

    rhi::PipelineLayout* MeshRenderer::CreatePipelineLayout(rhi::BindGroupLayout* const* layouts, u32 count)
    {
        rhi::PipelineLayoutDesc desc;
        desc.bindGroupLayouts = rhi::Span<rhi::BindGroupLayout* const>(layouts, count);
        rhi::PipelineLayout* layout = nullptr;
        if (m_device->CreatePipelineLayout(desc, &layout) != core::ErrorCode::Ok)
            return nullptr;
        return layout;
    }

    // Makes a 1x1 texture with one mip and a view over all its layers. If the view fails, the
    // texture has already been stored in the caller's member, and ReleaseAll destroys it from
    // there.
    bool MeshRenderer::CreateTexture(const char* label, rhi::TextureFormat format, u32 layers, u32 usage,
                                     rhi::TextureViewDimension dimension, rhi::Texture*& texture, rhi::TextureView*& view)
    {
        rhi::TextureDesc desc;
        desc.dimension = rhi::TextureDimension::Dim2D;
        desc.format = format;
        desc.width = desc.height = desc.depth = 1;
        desc.arrayLayers = layers;
        desc.mipLevels = 1;
        desc.sampleCount = 1;
        desc.usage = usage;
        desc.label = label;
        if (m_device->CreateTexture(desc, &texture) != core::ErrorCode::Ok || texture == nullptr)
            return false;
        rhi::TextureViewDesc viewDesc;
        viewDesc.format = format;
        viewDesc.dimension = dimension;
        viewDesc.mipLevelCount = 1;
        viewDesc.arrayLayerCount = layers;
        // A depth texture is sampled through its depth aspect alone, so the Depth32Float defaults
        // need DepthOnly here.
        viewDesc.aspect = format == rhi::TextureFormat::Depth32Float ? rhi::TextureAspect::DepthOnly : rhi::TextureAspect::All;
        viewDesc.label = label;
        return m_device->CreateTextureView(texture, viewDesc, &view) == core::ErrorCode::Ok && view != nullptr;
    }

    bool MeshRenderer::CreateBuffer(const char* label, u64 size, u32 usage, rhi::MemoryUsage memory, rhi::Buffer*& buffer)
    {
        rhi::BufferDesc desc;
        desc.size = size;
        desc.usage = usage;
        desc.memory = memory;
        desc.label = label;
        return m_device->CreateBuffer(desc, &buffer) == core::ErrorCode::Ok && buffer != nullptr;
    }

    // Creates the objects that live as long as the renderer and stops at the first failure. What
    // was created by then stays in the members, and ReleaseAll later destroys those that are not
    // null.
    bool MeshRenderer::CreateResources()
    {
        if (m_device == nullptr)
            return false;
        using D = rhi::TextureViewDimension;
        // Numbers repeat because buffers and textures are counted apart from samplers and from the
        // uniform block: binding 0 appears as uniform, storage and sampler. The order of this list
        // matters too, since UpdateFrameGroup fills its 13 entries by position and names no
        // binding. A new entry has to go into both lists at the same place, with both counts
        // raised.
        const BindGroupLayoutEntry frame[] = {
            Uniform(0, kVertex | kFragment, true),
            Storage(0, kFragment, 64),
            Texture(1, kFragment, D::View2DArray, true),
            Texture(2, kFragment, D::View2DArray, true),
            Storage(3, kFragment, kLocalShadowBytes),
            ComparisonSampler(0, kFragment),
            Storage(4, kVertex, 64),
            Storage(5, kFragment, 16),
            Texture(6, kFragment, D::ViewCube, false),
            Texture(7, kFragment, D::View2D, false),
            BindGroupLayoutEntry::Sampler(1, kFragment),
            Texture(8, kFragment, D::ViewCubeArray, false),
            Storage(9, kFragment, 64),
        };
        m_frameLayout = CreateLayout(frame, 13, "mesh.frameLayout");
        if (m_frameLayout == nullptr)
            return false;
        // Per-object constants are read through a dynamic offset, so one group over the object
        // ring serves the draws and no group per object is needed.
        const BindGroupLayoutEntry object[] = {Uniform(0, kVertex, true)};
        m_objectLayout = CreateLayout(object, 1, "mesh.objectLayout");
        if (m_objectLayout == nullptr)
            return false;
        // Instanced draws use this layout in the same group position as the object layout. The
        // instance records come first, and the small uniform block after them has a fixed offset.
        const BindGroupLayoutEntry instances[] = {Storage(0, kVertex, 144), Uniform(1, kVertex, false)};
        m_instancesLayout = CreateLayout(instances, 2, "mesh.instancesLayout");
        if (m_instancesLayout == nullptr)
            return false;

        // Bound as the second entry of m_instancesGroup, which Prepare builds over the instance
        // ring. Its 32 bytes are exactly the four 64-bit words written below.
        if (!CreateBuffer("mesh.instance-set.unfaded", 32, rhi::BufferUsage::CopyDst | rhi::BufferUsage::Uniform,
                          rhi::MemoryUsage::CpuToGpu, m_unfadedInstanceSet))
            return false;
        if (void* mapped = m_unfadedInstanceSet->Map())
        {
            const u64 words[4] = {0, 1, 0, 0};
            std::memcpy(mapped, words, sizeof(words));
            m_unfadedInstanceSet->Unmap();
        }

        // Strides of 8 and 4 bytes match the two cluster buffers: a pair of 32-bit words in the
        // first, a single word in the second.
        const BindGroupLayoutEntry cluster[] = {Storage(0, kFragment, 8), Storage(1, kFragment, 4)};
        m_clusterLayout = CreateLayout(cluster, 2, "mesh.clusterLayout");
        if (m_clusterLayout == nullptr)
            return false;
        // A reduced frame group for depth work: the view constants and the bone matrices. Bones
        // keep binding 4, the number they have in the frame layout, so vertex code finds them in
        // the same place.
        const BindGroupLayoutEntry depthView[] = {Uniform(0, kVertex | kFragment, true), Storage(4, kVertex, 64)};
        m_depthViewLayout = CreateLayout(depthView, 2, "mesh.depthViewLayout");
        if (m_depthViewLayout == nullptr)
            return false;
        // These two layouts have no material group, unlike the depth layouts from LayoutsFor,
        // which add the material as a third group.
        rhi::BindGroupLayout* depthObject[] = {m_depthViewLayout, m_objectLayout};
        m_depthObjectPipelineLayout = CreatePipelineLayout(depthObject, 2);
        if (m_depthObjectPipelineLayout == nullptr)
            return false;
        rhi::BindGroupLayout* depthInstanced[] = {m_depthViewLayout, m_instancesLayout};
        m_depthInstancedPipelineLayout = CreatePipelineLayout(depthInstanced, 2);
        if (m_depthInstancedPipelineLayout == nullptr)
            return false;

        m_defaultMaterial = materials::BuildPbrTemplate("__default_pbr", core::Color(1.0f, 1.0f, 1.0f, 1.0f), 0.0f, 0.5f, "forward");
        if (!m_defaultMaterial)
            return false;

        rhi::SamplerDesc shadow;
        // Linear filtering on a comparison sampler blends the results of the depth tests, not the
        // depths, which softens shadow edges.
        shadow.minFilter = shadow.magFilter = rhi::FilterMode::Linear;
        shadow.mipmapFilter = rhi::FilterMode::Nearest;
        shadow.addressModeU = shadow.addressModeV = shadow.addressModeW = rhi::AddressMode::ClampToEdge;
        shadow.maxLod = 1000.0f;
        shadow.maxAnisotropy = 1;
        shadow.hasCompare = true;
        // A sample passes where the reference depth is at least the stored depth.
        shadow.compare = rhi::CompareFunction::GreaterEqual;
        shadow.label = "mesh.shadowSampler";
        if (m_device->CreateSampler(shadow, &m_shadowSampler) != core::ErrorCode::Ok || m_shadowSampler == nullptr)
            return false;
        const u32 depthUsage = rhi::TextureUsage::Sampled | rhi::TextureUsage::DepthStencil;
        const u32 colorUsage = rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled;
        // The defaults must have the view dimension their layout entry declares, so even a single
        // layer is viewed as an array.
        if (!CreateTexture("mesh.dummyShadow", rhi::TextureFormat::Depth32Float, 1, depthUsage, D::View2DArray,
                           m_dummyShadow, m_dummyShadowView))
            return false;
        if (!CreateTexture("mesh.dummyAtlas", rhi::TextureFormat::Depth32Float, 2, depthUsage, D::View2DArray, m_dummyAtlas,
                           m_dummyAtlasView))
            return false;
        rhi::SamplerDesc env;
        env.minFilter = env.magFilter = env.mipmapFilter = rhi::FilterMode::Linear;
        env.addressModeU = env.addressModeV = env.addressModeW = rhi::AddressMode::ClampToEdge;
        env.maxLod = 1000.0f;
        env.maxAnisotropy = 1;
        env.label = "mesh.envSampler";
        if (m_device->CreateSampler(env, &m_envSampler) != core::ErrorCode::Ok || m_envSampler == nullptr)
            return false;
        // 144 bytes are nine records at the layout's stride of 16, and UpdateFrameGroup binds
        // exactly this window whether the buffer is this one or a real one.
        if (!CreateBuffer("mesh.dummySH", 144, rhi::BufferUsage::Storage, rhi::MemoryUsage::GpuOnly, m_dummySh))
            return false;
        // A cube view needs six layers, one for each face. The probe default below also has six,
        // which makes a cube array holding one cube.
        if (!CreateTexture("mesh.dummyCube", rhi::TextureFormat::RGBA16Float, 6, colorUsage, D::ViewCube, m_dummyCube,
                           m_dummyCubeView))
            return false;
        if (!CreateTexture("mesh.dummyBRDF", rhi::TextureFormat::RG16Float, 1, colorUsage, D::View2D, m_dummyBrdf,
                           m_dummyBrdfView))
            return false;
        if (!CreateTexture("mesh.dummyProbeCube", rhi::TextureFormat::RGBA16Float, 6, colorUsage, D::ViewCubeArray,
                           m_dummyProbeCube, m_dummyProbeCubeView))
            return false;
        // As large as the window UpdateFrameGroup binds, 1024 bytes or sixteen 64-byte records.
        // There is no room for an offset, which is why SetProbeArray forces the offset to 0 for
        // this buffer.
        if (!CreateBuffer("mesh.dummyProbeBuf", 1024, rhi::BufferUsage::Storage, rhi::MemoryUsage::GpuOnly, m_dummyProbeBuffer))
            return false;
        // The inputs start on the defaults, so a frame group can be built before a Set call has
        // been made.
        m_shadowMap = m_dummyShadowView;
        m_atlas = m_dummyAtlasView;
        m_probeView = m_dummyProbeCubeView;
        m_probeBuffer = m_dummyProbeBuffer;

        // CopyDst is needed because the zeros below are written by a transfer. The buffers are
        // GpuOnly and cannot be filled by mapping.
        const u32 clusterUsage = rhi::BufferUsage::CopyDst | rhi::BufferUsage::Storage;
        if (!CreateBuffer("cluster.dummyOffsets", 8, clusterUsage, rhi::MemoryUsage::GpuOnly, m_clusterDummyOffsets) ||
            !CreateBuffer("cluster.dummyIndices", 4, clusterUsage, rhi::MemoryUsage::GpuOnly, m_clusterDummyIndices))
            return false;
        if (rhi::Queue* queue = m_device->GetQueue(rhi::QueueType::Graphics, 0))
        {
            rhi::TransferBatch* batch = nullptr;
            if (queue->createTransferBatch(&batch) == core::ErrorCode::Ok && batch != nullptr)
            {
                // Eight zero bytes serve both writes: the offsets buffer takes all of them, the
                // index buffer the first four.
                const u8 zeros[8] = {};
                batch->writeBuffer(m_clusterDummyOffsets, 0, rhi::Span<const u8>(zeros, 8));
                batch->writeBuffer(m_clusterDummyIndices, 0, rhi::Span<const u8>(zeros, 4));
                batch->submit();
                queue->destroyTransferBatch(&batch);
            }
        }
        // The forward pipeline layouts name the cluster layout as their fourth group, so a group
        // of that shape is needed even for a view without clusters.
        rhi::BindGroupEntry clusterEntries[2] = {rhi::BindGroupEntry::FromBuffer(m_clusterDummyOffsets, 0, 8),
                                                 rhi::BindGroupEntry::FromBuffer(m_clusterDummyIndices, 0, 4)};
        rhi::BindGroupDesc clusterDesc;
        clusterDesc.layout = m_clusterLayout;
        clusterDesc.entries = clusterEntries;
        clusterDesc.entryCount = 2;
        clusterDesc.label = "cluster.dummyGroup";
        return m_device->CreateBindGroup(clusterDesc, &m_clusterDummyGroup) == core::ErrorCode::Ok && m_clusterDummyGroup != nullptr;
    }

    // Tears everything down in dependency order: groups go before the layouts and buffers they
    // refer to, and views before their textures. There is no wait for the device here, so the GPU
    // must have finished with these objects before the call. Without a device nothing was created,
    // and the function returns at once.
    void MeshRenderer::ReleaseAll()
    {
        if (m_device == nullptr)
            return;
        // Instances go first because ReleaseInstanceGpu pushes their groups and buffers onto
        // m_retired, which is emptied further down. Done after that loop, those objects would stay
        // behind in the list.
        for (auto& entry : m_itemInstances)
        {
            ReleaseInstanceGpu(entry.value->instance);
            // Both the instance and its holder were built with placement new, so each needs a
            // destructor call and a Free of its own.
            entry.value->instance->~MaterialInstance();
            m_allocator->Free(entry.value->instance);
            entry.value->~ItemInstance();
            m_allocator->Free(entry.value);
        }
        m_itemInstances.Clear();
        for (SharedInstance& shared : m_shared)
        {
            ReleaseInstanceGpu(shared.instance);
            shared.instance->~MaterialInstance();
            m_allocator->Free(shared.instance);
        }
        // m_shared owns the instances and m_sharedMap holds copies of the same pointers, so the
        // map is just cleared and nothing is freed twice.
        m_shared.Clear();
        m_sharedMap.Clear();
        m_defaultMaterial = nullptr;
        m_meshCache.Clear();
        // The remaining frame counts are ignored: at shutdown nothing may still be in flight.
        for (Retired& retired : m_retired)
        {
            if (retired.group != nullptr)
                m_device->DestroyBindGroup(&retired.group);
            if (retired.buffer != nullptr)
                m_device->DestroyBuffer(&retired.buffer);
        }
        m_retired.Clear();
        for (auto& entry : m_multimeshes)
        {
            MultimeshRecord& record = entry.value;
            for (rhi::BindGroup*& group : record.groups)
                if (group != nullptr)
                    m_device->DestroyBindGroup(&group);
            for (rhi::Buffer** buffer : {&record.instanceBuffer, &record.instanceSetBuffer, &record.offsetsBuffer,
                                         &record.pickOffsetsBuffer})
                if (*buffer != nullptr)
                    m_device->DestroyBuffer(buffer);
        }
        m_multimeshes.Clear();
        for (rhi::Buffer** buffer : {&m_rampBuffer, &m_pickRampBuffer})
            if (*buffer != nullptr)
                m_device->DestroyBuffer(buffer);
        // Reset along with the buffers, so that a stale capacity cannot pass for an existing ramp.
        m_rampCapacity = 0;
        for (FrameGroupRecord& record : m_frameGroups)
            if (record.group != nullptr)
                m_device->DestroyBindGroup(&record.group);
        m_frameGroups.Clear();
        // Pointed at one of the groups just destroyed, so it must not outlive them.
        m_currentFrameGroup = nullptr;
        for (ClusterGroup& entry : m_clusterGroups)
            if (entry.group != nullptr)
                m_device->DestroyBindGroup(&entry.group);
        m_clusterGroups.Clear();
        for (rhi::BindGroup** group : {&m_shadowViewGroup, &m_objectGroup, &m_instancesGroup, &m_clusterDummyGroup})
            if (*group != nullptr)
                m_device->DestroyBindGroup(group);
        // An entry has two layouts, forward and depth, and both belong to this map.
        for (auto& entry : m_pipelineLayouts)
        {
            if (entry.value.forward != nullptr)
                m_device->DestroyPipelineLayout(&entry.value.forward);
            if (entry.value.depth != nullptr)
                m_device->DestroyPipelineLayout(&entry.value.depth);
        }
        m_pipelineLayouts.Clear();
        for (rhi::PipelineLayout** layout : {&m_depthObjectPipelineLayout, &m_depthInstancedPipelineLayout})
            if (*layout != nullptr)
                m_device->DestroyPipelineLayout(layout);
        for (rhi::BindGroupLayout** layout :
             {&m_frameLayout, &m_objectLayout, &m_instancesLayout, &m_clusterLayout, &m_depthViewLayout})
            if (*layout != nullptr)
                m_device->DestroyBindGroupLayout(layout);
        for (rhi::TextureView** view :
             {&m_dummyShadowView, &m_dummyAtlasView, &m_dummyCubeView, &m_dummyBrdfView, &m_dummyProbeCubeView})
            if (*view != nullptr)
                m_device->DestroyTextureView(view);
        for (rhi::Texture** texture : {&m_dummyShadow, &m_dummyAtlas, &m_dummyCube, &m_dummyBrdf, &m_dummyProbeCube})
            if (*texture != nullptr)
                m_device->DestroyTexture(texture);
        for (rhi::Sampler** sampler : {&m_shadowSampler, &m_envSampler})
            if (*sampler != nullptr)
                m_device->DestroySampler(sampler);
        for (rhi::Buffer** buffer : {&m_unfadedInstanceSet, &m_boneBuffer, &m_dummySh, &m_dummyProbeBuffer,
                                     &m_clusterDummyOffsets, &m_clusterDummyIndices})
            if (*buffer != nullptr)
                m_device->DestroyBuffer(buffer);
        m_boneBufferBytes = 0;
        // Frees the ring contents but keeps the ring objects, which the destructor deletes
        // afterwards.
        for (UploadRing* ring : m_rings)
            if (ring != nullptr)
                ring->Release();
        // These are borrowed pointers, either to the defaults destroyed above or to the caller's
        // objects, so they are cleared and not destroyed.
        m_shadowMap = m_atlas = m_probeView = nullptr;
        m_probeBuffer = nullptr;
    }

    // ---- retirement

    void MeshRenderer::RetireBindGroup(rhi::BindGroup* group)
    {
        // The countdown starts at the number of frames in flight, and TickRetired lowers it once
        // per Prepare. Null is ignored, so callers can pass a group that was never built.
        if (group != nullptr)
            m_retired.PushBack(Retired{group, nullptr, m_framesInFlight});
    }

    void MeshRenderer::RetireBuffer(rhi::Buffer* buffer)
    {
        if (buffer != nullptr)
            m_retired.PushBack(Retired{nullptr, buffer, m_framesInFlight});
    }

    // Used where a buffer is replaced at once and not through m_retired. The queue takes
    // ownership, and the caller's pointer is cleared so that it cannot be used or dropped again.
    void MeshRenderer::DropBuffer(rhi::Buffer*& buffer)
    {
        if (buffer == nullptr)
            return;
        if (m_destroyQueue != nullptr)
        {
            m_destroyQueue->PushBuffer(buffer);
            buffer = nullptr;
            return;
        }
        // With no queue to hold the buffer, the one way to know that no frame still reads it is to
        // wait for the whole device. That stalls, but it only happens when a buffer is replaced.
        m_device->WaitIdle();
        m_device->DestroyBuffer(&buffer);
    }

    void MeshRenderer::DropBindGroup(rhi::BindGroup*& group)
    {
        if (group == nullptr)
            return;
        if (m_destroyQueue != nullptr)
        {
            m_destroyQueue->PushBindGroup(group);
            group = nullptr;
            return;
        }
        // Unlike DropBuffer this does not wait for the device, so the caller must know that the
        // group is out of use. TickClusterGroups makes sure by age.
        m_device->DestroyBindGroup(&group);
    }

    // Returns a cached group for a pair of cluster buffers, or null when there are no clusters or
    // creation fails. A hit renews lastFrame, which keeps TickClusterGroups from dropping the
    // group.
    rhi::BindGroup* MeshRenderer::ClusterGroupFor(const ClusterResult& clusters)
    {
        if (clusters.IsEmpty() || m_clusterLayout == nullptr)
            return nullptr;
        // The pointers alone do not identify the buffers, because a new buffer can reuse the
        // address of an old one. The generation tells them apart.
        for (ClusterGroup& entry : m_clusterGroups)
            if (entry.offsets == clusters.offsets && entry.indices == clusters.indices && entry.generation == clusters.generation)
            {
                entry.lastFrame = m_frameCounter;
                return entry.group;
            }
        // Both buffers are bound at full size, and the group is tied to them; replaced buffers
        // therefore need a new group.
        rhi::BindGroupEntry entries[2] = {rhi::BindGroupEntry::FromBuffer(clusters.offsets, 0, clusters.offsets->desc.size),
                                          rhi::BindGroupEntry::FromBuffer(clusters.indices, 0, clusters.indices->desc.size)};
        rhi::BindGroupDesc desc;
        desc.layout = m_clusterLayout;
        desc.entries = entries;
        desc.entryCount = 2;
        desc.label = "mesh.clusterGroup";
        rhi::BindGroup* group = nullptr;
        if (m_device->CreateBindGroup(desc, &group) != core::ErrorCode::Ok || group == nullptr)
            return nullptr;
        m_clusterGroups.PushBack(ClusterGroup{clusters.offsets, clusters.indices, clusters.generation, group, m_frameCounter});
        return group;
    }

    void MeshRenderer::TickClusterGroups()
    {
        // A pair unused for longer than the frames in flight belongs to a view that went or to
        // buffers the builder replaced; frames in flight may still bind its group.
        usize kept = 0;
        for (usize i = 0; i < m_clusterGroups.Size(); ++i)
        {
            ClusterGroup entry = m_clusterGroups[i];
            // With 2 frames in flight, a group last used in frame 10 is kept through frame 13 and
            // dropped in frame 14.
            if (m_frameCounter - entry.lastFrame <= u64(m_framesInFlight) + 1)
            {
                // Survivors are moved to the front in place, and Resize cuts off the rest. kept
                // never passes i, so no unread entry is overwritten.
                m_clusterGroups[kept++] = entry;
                continue;
            }
            DropBindGroup(entry.group);
        }
        m_clusterGroups.Resize(kept);
    }

    // Counts down the retired objects and destroys those whose time is up. An object that enters
    // the list after this frame's tick with 2 frames left drops to 1 in the next Prepare and is
    // destroyed in the one after.
    void MeshRenderer::TickRetired()
    {
        usize kept = 0;
        for (usize i = 0; i < m_retired.Size(); ++i)
        {
            // Works on a copy, because the slot at kept may be the same one or an earlier one in
            // the array.
            Retired retired = m_retired[i];
            if (retired.framesLeft > 1)
            {
                --retired.framesLeft;
                m_retired[kept++] = retired;
                continue;
            }
            if (retired.group != nullptr)
                m_device->DestroyBindGroup(&retired.group);
            if (retired.buffer != nullptr)
                m_device->DestroyBuffer(&retired.buffer);
        }
        m_retired.Resize(kept);
    }

    // Takes what the material cache holds for an instance, its group, its uniform buffer and
    // further buffers, and puts it on the retired list. It has to run before the instance is
    // destroyed, since the cache is asked by instance. The instance object itself stays with the
    // caller.
    void MeshRenderer::ReleaseInstanceGpu(materials::MaterialInstance* instance)
    {
        if (instance == nullptr || m_materials == nullptr)
            return;
        RetireBindGroup(m_materials->ReleaseBindGroup(*instance));
        RetireBuffer(m_materials->ReleaseUniformBuffer(*instance));
        core::Array<rhi::Buffer*> buffers(m_allocator);
        m_materials->Release(*instance, buffers);
        for (rhi::Buffer* buffer : buffers)
            RetireBuffer(buffer);
    }

    // Drops shared instances whose material has at most one reference left or is gone, so a count
    // of 1 counts as unused and 2 as in use.
    void MeshRenderer::ReleaseUnusedMaterials()
    {
        usize kept = 0;
        for (usize i = 0; i < m_shared.Size(); ++i)
        {
            SharedInstance shared = m_shared[i];
            materials::Material* material = shared.instance->Material();
            if (material != nullptr && material->RefCount() >= 2)
            {
                m_shared[kept++] = shared;
                continue;
            }
            ReleaseInstanceGpu(shared.instance);
            // Erases by the stored id and not through the material pointer, which may be null on
            // this path.
            m_sharedMap.Erase(shared.materialId);
            shared.instance->~MaterialInstance();
            m_allocator->Free(shared.instance);
        }
        m_shared.Resize(kept);
        // Writes the surviving records back over their copies in the map, so that list and map
        // agree after the compaction.
        for (usize i = 0; i < m_shared.Size(); ++i)
            if (SharedInstance* entry = m_sharedMap.Find(m_shared[i].materialId))
                *entry = m_shared[i];
    }

    // Removes per-item instances that have gone unused for a while. With 2 frames in flight, one
    // last used in frame 10 survives frame 13 and goes in frame 14, as 13 < 14.
    void MeshRenderer::EvictItemMaterials()
    {
        // Keys are collected first and erased in a second loop, because erasing from the map while
        // walking it could upset the iteration.
        core::Array<u64> stale(m_allocator);
        for (auto& entry : m_itemInstances)
            if (entry.value->lastUsed + m_framesInFlight + 1 < m_frameCounter)
                stale.PushBack(entry.key);
        for (u64 key : stale)
        {
            // Found without a null check: the key was read from this map a moment ago, and a key
            // appears once in it.
            ItemInstance* item = *m_itemInstances.Find(key);
            ReleaseInstanceGpu(item->instance);
            item->instance->~MaterialInstance();
            m_allocator->Free(item->instance);
            item->~ItemInstance();
            m_allocator->Free(item);
            m_itemInstances.Erase(key);
        }
    }

    // Reports a dropped batch, up to kWarningBudget messages over the life of the renderer, so
    // that a full ring does not flood the log frame after frame.
    void MeshRenderer::WarnInstanceRingFull(const char* kind, u32 instances, u32 used)
    {
        if (m_warnings >= kWarningBudget)
            return;
        // Counted before the message is built, so the last one allowed sees the full budget and
        // adds the note about suppression.
        ++m_warnings;
        rhi::RhiLogInfo("[MeshRenderer] the instance ring is full: a %s batch of %u instances was dropped (%u slots already "
                        "used this frame).%s",
                        kind, instances, used, m_warnings == kWarningBudget ? " Further such warnings suppressed." : "");
    }

    // ---- materials

    materials::MaterialInstance* MeshRenderer::SharedMaterial(const materials::Material* material)
    {
        if (material == nullptr)
            return nullptr;
        // One instance per material id is shared by the items that do not override anything. Null
        // comes back for a null material or when memory runs out.
        if (SharedInstance* found = m_sharedMap.Find(material->Id()))
            return found->instance;
        void* block = m_allocator->Allocate(sizeof(materials::MaterialInstance), alignof(materials::MaterialInstance));
        if (block == nullptr)
            return nullptr;
        // The instance takes a non-const material, hence the cast.
        auto* instance = new (block) materials::MaterialInstance(const_cast<materials::Material*>(material));
        SharedInstance shared{instance, material->Id()};
        // Stored twice: the list is what the clean-up loops walk, the map is for lookup by id.
        // ReleaseUnusedMaterials keeps the two in step.
        m_shared.PushBack(shared);
        m_sharedMap.Insert(material->Id(), shared);
        return instance;
    }

    // Picks the instance for one slot of an item. Without an override for that slot it is the
    // shared instance; otherwise the item gets its own, cached across frames, with the overrides
    // applied on top of the material. A call also stamps the entry with the current frame, which
    // protects it from EvictItemMaterials.
    materials::MaterialInstance* MeshRenderer::ItemMaterial(const RenderItem& item, u32 slot, const materials::Material* material)
    {
        const auto* overrides = static_cast<const MaterialOverride*>(item.overrides);
        bool has = false;
        for (u32 i = 0; overrides != nullptr && i < item.overrideCount; ++i)
            has = has || overrides[i].slot == static_cast<i32>(slot);
        if (!has || material == nullptr)
            return SharedMaterial(material);
        // The multiplication spreads entities over the 64-bit range and the slot is added to it,
        // so slots of one entity get neighbouring keys. Different pairs can still meet on one key,
        // which is why the entry stores entity and slot for comparison.
        u64 key = static_cast<u64>(slot) + item.entity * 0x9E3779B97F4A7C15ull;
        if (ItemInstance** found = m_itemInstances.Find(key))
        {
            ItemInstance* existing = *found;
            // A hit counts only if entity, slot and material all agree. A changed material ends up
            // here as well: the old instance is retired and a new one is built below.
            if (existing->entity != item.entity || existing->slot != slot || existing->material != material)
            {
                ReleaseInstanceGpu(existing->instance);
                existing->instance->~MaterialInstance();
                m_allocator->Free(existing->instance);
                existing->~ItemInstance();
                m_allocator->Free(existing);
                m_itemInstances.Erase(key);
            }
        }
        ItemInstance* entry = nullptr;
        // Looked up a second time because the block above may have erased the entry.
        if (ItemInstance** found = m_itemInstances.Find(key))
            entry = *found;
        else
        {
            void* block = m_allocator->Allocate(sizeof(ItemInstance), alignof(ItemInstance));
            void* instanceBlock =
                m_allocator->Allocate(sizeof(materials::MaterialInstance), alignof(materials::MaterialInstance));
            // If either allocation fails, both blocks are given back and the item gets the shared
            // instance, that is, the material without its overrides.
            if (block == nullptr || instanceBlock == nullptr)
            {
                m_allocator->Free(block);
                m_allocator->Free(instanceBlock);
                return SharedMaterial(material);
            }
            entry = new (block) ItemInstance();
            entry->entity = item.entity;
            entry->slot = slot;
            entry->material = material;
            entry->instance = new (instanceBlock) materials::MaterialInstance(const_cast<materials::Material*>(material));
            m_itemInstances.Insert(key, entry);
        }
        entry->lastUsed = m_frameCounter;
        // Overrides are written again only for a new entry or a new overrideVersion. Changing an
        // override value without raising the version leaves the old value in place.
        if (!entry->valid || entry->revision != item.overrideVersion)
        {
            // Comes before the overrides: it brings the instance's properties in line first, and
            // the loop then writes the item's own values over them.
            entry->instance->SyncProperties();
            for (u32 i = 0; i < item.overrideCount; ++i)
            {
                const MaterialOverride& o = overrides[i];
                if (o.slot != static_cast<i32>(slot))
                    continue;
                f32 v[4] = {};
                // Any size other than 4 copies 16 bytes, so such a value needs four floats of
                // storage. A size of 4 fills v[0] and leaves the rest at zero.
                std::memcpy(v, o.value, o.size == 4 ? 4 : 16);
                if (o.size == 4)
                    entry->instance->SetFloat(o.name.View(), v[0]);
                else
                    entry->instance->SetFloat4(o.name.View(), v[0], v[1], v[2], v[3]);
            }
            entry->revision = item.overrideVersion;
            entry->valid = true;
        }
        return entry->instance;
    }

    // Resolves the layout of the material first and then prepares the instance's group against it.
    // layout is set to null up front, so a failure before Resolve leaves no old value with the
    // caller; it can be set even when the returned group is null.
    rhi::BindGroup* MeshRenderer::MaterialGroup(materials::MaterialInstance* instance, rhi::BindGroupLayout*& layout)
    {
        layout = nullptr;
        if (instance == nullptr || m_materials == nullptr || instance->Material() == nullptr)
            return nullptr;
        layout = m_materials->Resolve(*instance->Material());
        if (layout == nullptr)
            return nullptr;
        return m_materials->Prepare(*instance, layout);
    }

    MeshRenderer::PipelineLayoutEntry* MeshRenderer::LayoutsFor(rhi::BindGroupLayout* materialLayout, bool instanced)
    {
        if (materialLayout == nullptr)
            return nullptr;
        // Doubling the address frees the lowest bit for the instanced flag: a layout at 0x1000
        // gives keys 0x2000 and 0x2001. The two variants differ in their second group.
        u64 key = reinterpret_cast<uintptr_t>(materialLayout) * 2u + (instanced ? 1u : 0u);
        if (PipelineLayoutEntry* found = m_pipelineLayouts.Find(key))
            return found;
        PipelineLayoutEntry entry;
        rhi::BindGroupLayout* group1 = instanced ? m_instancesLayout : m_objectLayout;
        // The array position is the group number: 0 frame, 1 object or instances, 2 material, 3
        // clusters. The depth variant keeps the first three positions but uses the smaller view
        // group and has no clusters.
        rhi::BindGroupLayout* forward[] = {m_frameLayout, group1, materialLayout, m_clusterLayout};
        entry.forward = CreatePipelineLayout(forward, 4);
        rhi::BindGroupLayout* depth[] = {m_depthViewLayout, group1, materialLayout};
        entry.depth = CreatePipelineLayout(depth, 3);
        // A half-built entry is undone and not cached, so the next call tries again and the map
        // holds complete pairs.
        if (entry.forward == nullptr || entry.depth == nullptr)
        {
            if (entry.forward != nullptr)
                m_device->DestroyPipelineLayout(&entry.forward);
            if (entry.depth != nullptr)
                m_device->DestroyPipelineLayout(&entry.depth);
            return nullptr;
        }
        return m_pipelineLayouts.Insert(key, entry);
    }

    // ---- inputs

    void MeshRenderer::SetShadowMap(rhi::TextureView* view, u64 generation)
    {
        // Null switches back to the default. The generation goes to 0 with it, so a leftover
        // number cannot make the frame group look changed.
        m_shadowMap = view != nullptr ? view : m_dummyShadowView;
        m_shadowGeneration = view != nullptr ? generation : 0;
    }

    void MeshRenderer::SetShadowAtlas(rhi::TextureView* view, u64 second, u32 count)
    {
        // All three values fall back together when there is no atlas. The count also feeds the
        // ring sizes that Prepare computes.
        m_atlas = view != nullptr ? view : m_dummyAtlasView;
        m_atlasSecond = view != nullptr ? second : 0;
        m_atlasCount = view != nullptr ? count : 0;
    }

    void MeshRenderer::SetEnvironment(rhi::Buffer* probeBuffer, const void*, u32 count)
    {
        // The cube array comes with SetProbeArray; until then the default stands in, and the
        // record buffer is bound only when there are records.
        m_probeView = m_dummyProbeCubeView;
        // An empty record set is treated like a missing buffer. Call this before SetProbeArray,
        // because it resets both the view and the offset set there.
        m_probeBuffer = probeBuffer != nullptr && count != 0 ? probeBuffer : m_dummyProbeBuffer;
        m_probeCount = probeBuffer != nullptr ? count : 0;
        m_probeOffset = 0;
    }

    void MeshRenderer::SetProbeArray(rhi::TextureView* view, u64 recordOffset)
    {
        m_probeView = view != nullptr ? view : m_dummyProbeCubeView;
        // The offset applies to a real record buffer only. The default is exactly as long as the
        // bound window, so any offset would run past its end.
        m_probeOffset = m_probeBuffer != m_dummyProbeBuffer ? recordOffset : 0;
    }

    // SetLights passes its array on as raw bytes that are copied with a stride of
    // kLocalShadowBytes. A change in the size of ShadowView would misplace the records after the
    // first.
    static_assert(sizeof(ShadowView) == MeshRenderer::kLocalShadowBytes);

    void MeshRenderer::SetLights(core::Span<const ShadowView> views, u32)
    {
        SetLocalShadowRecords(views.Data(), static_cast<u32>(views.Size()));
    }

    // Records no draw calls: it gathers the item lists of the scenes that have a frame and passes
    // them to UploadFrameData in one go. The scenes belong in a single call, since a later one
    // clears the bone ranges of the earlier one.
    void MeshRenderer::DrawInstanced(core::Span<const ComposerScene* const> scenes, rhi::CommandEncoder* encoder)
    {
        core::Array<core::Span<RenderItem* const>> lists(m_allocator);
        for (const ComposerScene* scene : scenes)
            if (scene != nullptr && scene->frame != nullptr)
                lists.PushBack(scene->frame->Items());
        UploadFrameData(lists.AsSpan(), encoder);
    }

    // Copies the records into this frame's ring and remembers where they start. It works between
    // Prepare and EndFrame; Prepare resets the base and the count.
    void MeshRenderer::SetLocalShadowRecords(const void* records, u32 count)
    {
        // Cleared first, so that any early return below means no local shadows instead of those
        // from an earlier call.
        m_localShadowBase = 0;
        m_localShadowCount = 0;
        if (records == nullptr || count == 0 || !m_prepared)
            return;
        // Records beyond kMaxLocalShadows are cut off from the end, so the order of the input
        // decides which ones stay.
        u32 kept = count < kMaxLocalShadows ? count : kMaxLocalShadows;
        UploadRing::Allocation slots = m_rings[kLocalShadowRing]->Allocate(kept);
        if (!slots.ok)
            return;
        std::memcpy(slots.cpu, records, static_cast<usize>(kept) * kLocalShadowBytes);
        // The ring is shared by the frames in flight, so the records rarely start at slot 0 and an
        // index into them has to be shifted by this base.
        m_localShadowBase = slots.slot;
        m_localShadowCount = kept;
    }

    // ---- frame

    bool MeshRenderer::UpdateRingGroup(UploadRing& ring, rhi::BindGroupLayout* layout, rhi::BindGroup*& group,
                                       u32& generation, u64 windowBytes, rhi::Buffer* second)
    {
        // The generation stands for the ring's current buffer. While it has not changed, the group
        // still points at the right memory and is kept.
        if (group != nullptr && generation == ring.Generation())
            return true;
        RetireBindGroup(group);
        group = nullptr;
        if (ring.Buffer() == nullptr || layout == nullptr)
            return false;
        // A window size is given for a ring read through dynamic offsets. With 0 the whole ring is
        // bound, so that shaders can index across it.
        rhi::BindGroupEntry entries[2] = {
            rhi::BindGroupEntry::FromBuffer(ring.Buffer(), 0, windowBytes != 0 ? windowBytes : ring.TotalBytes()),
            rhi::BindGroupEntry::FromBuffer(second, 0, second != nullptr ? second->size() : 0)};
        rhi::BindGroupDesc desc;
        desc.layout = layout;
        desc.entries = entries;
        // The second entry is always filled in but only counted when there is a second buffer.
        desc.entryCount = second != nullptr ? 2 : 1;
        if (m_device->CreateBindGroup(desc, &group) != core::ErrorCode::Ok || group == nullptr)
        {
            group = nullptr;
            return false;
        }
        generation = ring.Generation();
        return true;
    }

    // Keeps the device buffer as large as the staging ring. The equal size allows UploadFrameData
    // to copy with the same byte offset on both sides, and slot numbers in the ring are then valid
    // in the device buffer too.
    bool MeshRenderer::UpdateBoneBuffer()
    {
        u64 bytes = m_rings[kBoneRing]->TotalBytes();
        if (m_boneBuffer != nullptr && m_boneBufferBytes == bytes)
            return true;
        DropBuffer(m_boneBuffer);
        // Set to 0 before the attempt, so that a failure does not leave a size that would match
        // later.
        m_boneBufferBytes = 0;
        if (!CreateBuffer("mesh.bones.device", bytes, rhi::BufferUsage::CopyDst | rhi::BufferUsage::Storage,
                          rhi::MemoryUsage::GpuOnly, m_boneBuffer))
        {
            m_boneBuffer = nullptr;
            return false;
        }
        m_boneBufferBytes = bytes;
        // Groups that bind the bone buffer compare this number; raising it makes them rebuild.
        ++m_boneGeneration;
        return true;
    }

    bool MeshRenderer::UpdateShadowViewGroup()
    {
        UploadRing& ring = *m_rings[kShadowViewRing];
        // Depends on two buffers, the view ring and the bone buffer, so both generations have to
        // match.
        if (m_shadowViewGroup != nullptr && m_shadowViewGroupGeneration == ring.Generation() &&
            m_shadowViewGroupBones == m_boneGeneration)
            return true;
        RetireBindGroup(m_shadowViewGroup);
        m_shadowViewGroup = nullptr;
        if (ring.Buffer() == nullptr || m_boneBuffer == nullptr)
            return false;
        // The view entry covers one constant block and is moved by the dynamic offset; the bones
        // are bound whole.
        rhi::BindGroupEntry entries[2] = {rhi::BindGroupEntry::FromBuffer(ring.Buffer(), 0, sizeof(MeshShadowViewConstants)),
                                          rhi::BindGroupEntry::FromBuffer(m_boneBuffer, 0, m_boneBufferBytes)};
        rhi::BindGroupDesc desc;
        desc.layout = m_depthViewLayout;
        desc.entries = entries;
        desc.entryCount = 2;
        if (m_device->CreateBindGroup(desc, &m_shadowViewGroup) != core::ErrorCode::Ok || m_shadowViewGroup == nullptr)
        {
            m_shadowViewGroup = nullptr;
            return false;
        }
        m_shadowViewGroupGeneration = ring.Generation();
        m_shadowViewGroupBones = m_boneGeneration;
        return true;
    }

    // Makes sure the view has a frame group that matches the current inputs and puts it in
    // m_currentFrameGroup. A record per view index remembers what its group was built from, so
    // views with different environments do not evict each other's groups. On failure
    // m_currentFrameGroup is null.
    bool MeshRenderer::UpdateFrameGroup(const SceneDrawContext& context)
    {
        if (m_shadowMap == nullptr)
            m_shadowMap = m_dummyShadowView;
        if (m_atlas == nullptr)
            m_atlas = m_dummyAtlasView;
        if (m_probeView == nullptr)
            m_probeView = m_dummyProbeCubeView;
        if (m_probeBuffer == nullptr)
            m_probeBuffer = m_dummyProbeBuffer;
        const EnvironmentBindings& env = context.environment;
        // All or nothing: if one of the three resources is missing, all three come from the
        // defaults, so a real cube is never paired with a default table.
        bool hasEnvironment = env.present && env.shBuffer != nullptr && env.prefiltered != nullptr && env.brdf != nullptr;
        rhi::Buffer* sh = hasEnvironment ? env.shBuffer : m_dummySh;
        rhi::TextureView* cube = hasEnvironment ? env.prefiltered : m_dummyCubeView;
        rhi::TextureView* brdf = hasEnvironment ? env.brdf : m_dummyBrdfView;
        u64 envKey = hasEnvironment ? env.version : 0;

        u32 index = context.viewIndex;
        if (index >= m_frameGroups.Size())
        {
            // Grows by half or to what the index needs, whichever is more: size 8 with index 8
            // gives 12, while size 0 with index 0 gives 1.
            usize grown = m_frameGroups.Size() + m_frameGroups.Size() / 2;
            m_frameGroups.Resize(index + 1 > grown ? index + 1 : grown);
        }
        FrameGroupRecord& record = m_frameGroups[index];
        FrameGroupRecord current;
        current.viewGeneration = m_rings[kViewRing]->Generation();
        current.lightGeneration = m_rings[kLightRing]->Generation();
        current.localShadowGeneration = m_rings[kLocalShadowRing]->Generation();
        current.boneGeneration = m_boneGeneration;
        current.shadowView = m_shadowMap;
        current.shadowGeneration = m_shadowGeneration;
        current.atlasView = m_atlas;
        current.atlasSecond = m_atlasSecond;
        current.environmentKey = envKey;
        current.shBuffer = sh;
        current.environmentCube = cube;
        current.brdf = brdf;
        current.probeView = m_probeView;
        current.probeBuffer = m_probeBuffer;
        current.probeOffset = m_probeOffset;
        // Every value that went into the group is compared. Versions and generations are checked
        // next to the pointers because a resource can be replaced at the same address. A new
        // binding needs a field here, or changes to it would go unnoticed.
        if (record.group != nullptr && record.viewGeneration == current.viewGeneration &&
            record.lightGeneration == current.lightGeneration &&
            record.localShadowGeneration == current.localShadowGeneration &&
            record.boneGeneration == current.boneGeneration && record.shadowView == current.shadowView &&
            record.shadowGeneration == current.shadowGeneration && record.atlasView == current.atlasView &&
            record.atlasSecond == current.atlasSecond && record.environmentKey == current.environmentKey &&
            record.shBuffer == sh && record.environmentCube == cube && record.brdf == brdf &&
            record.probeView == current.probeView && record.probeBuffer == current.probeBuffer &&
            record.probeOffset == current.probeOffset)
        {
            m_currentFrameGroup = record.group;
            return true;
        }
        // Earlier frames may still be using the old group, so it is retired. The null group in the
        // record forces another attempt if the creation below fails.
        RetireBindGroup(record.group);
        record.group = nullptr;
        m_currentFrameGroup = nullptr;
        UploadRing& view = *m_rings[kViewRing];
        UploadRing& lights = *m_rings[kLightRing];
        UploadRing& shadows = *m_rings[kLocalShadowRing];
        if (view.Buffer() == nullptr || lights.Buffer() == nullptr || shadows.Buffer() == nullptr || m_boneBuffer == nullptr ||
            m_shadowMap == nullptr || m_atlas == nullptr || m_shadowSampler == nullptr || sh == nullptr || cube == nullptr ||
            brdf == nullptr || m_envSampler == nullptr)
            return false;
        // Same order as the frame layout in CreateResources. The view block is a single window for
        // dynamic offsets, while lights and local shadows are bound as whole rings and indexed
        // from their base slot.
        rhi::BindGroupEntry entries[13] = {
            rhi::BindGroupEntry::FromBuffer(view.Buffer(), 0, sizeof(MeshViewConstants)),
            rhi::BindGroupEntry::FromBuffer(lights.Buffer(), 0, lights.TotalBytes()),
            rhi::BindGroupEntry::FromTextureView(m_shadowMap),
            rhi::BindGroupEntry::FromTextureView(m_atlas),
            rhi::BindGroupEntry::FromBuffer(shadows.Buffer(), 0, shadows.TotalBytes()),
            rhi::BindGroupEntry::FromSampler(m_shadowSampler),
            rhi::BindGroupEntry::FromBuffer(m_boneBuffer, 0, m_boneBufferBytes),
            rhi::BindGroupEntry::FromBuffer(sh, 0, 144),
            rhi::BindGroupEntry::FromTextureView(cube),
            rhi::BindGroupEntry::FromTextureView(brdf),
            rhi::BindGroupEntry::FromSampler(m_envSampler),
            rhi::BindGroupEntry::FromTextureView(m_probeView),
            rhi::BindGroupEntry::FromBuffer(m_probeBuffer, m_probeOffset, 1024),
        };
        rhi::BindGroupDesc desc;
        desc.layout = m_frameLayout;
        desc.entries = entries;
        desc.entryCount = 13;
        desc.label = "mesh.frameGroup";
        if (m_device->CreateBindGroup(desc, &current.group) != core::ErrorCode::Ok || current.group == nullptr)
            return false;
        // Copied only after success, so a record with a group always describes what that group
        // really binds.
        record = current;
        m_currentFrameGroup = record.group;
        return true;
    }

    // Opens a frame: upkeep first, then ring sizes, then the groups over the rings, and BeginFrame
    // last. That order matters, because growing a ring changes its generation and the groups have
    // to be checked after that. Any failure on the way returns with m_prepared false.
    void MeshRenderer::Prepare(u32 itemCount, u32 frameIndex)
    {
        ++m_frameCounter;
        m_prepared = false;
        // Upkeep also runs for an empty frame, so that retired objects keep counting down while
        // nothing is drawn.
        ReleaseUnusedMaterials();
        EvictItemMaterials();
        TickRetired();
        TickClusterGroups();
        m_meshCache.Tick();
        if (m_materials != nullptr)
            m_materials->Tick();
        if (itemCount == 0 || m_device == nullptr)
            return;
        // The larger of the real count and the hint, so a hint can keep the rings from growing
        // again in a later frame.
        u32 base = itemCount > m_itemCountHint ? itemCount : m_itemCountHint;
        // An item may be drawn once per pick, probe face and atlas view plus six more times. With
        // 100 items, 1 pick, no faces and an atlas count of 2 that makes 100 * 9 = 900 slots. The
        // 64-bit product cannot wrap before it is clamped.
        u64 drawSlots = static_cast<u64>(base) * (m_pickRequestCount + m_probeFaceCount + m_atlasCount + 6u);
        u32 n = drawSlots > 0x7FFFFFFFull ? 0x7FFFFFFFu : static_cast<u32>(drawSlots);
        // Every Draw takes one view slot: the frame's views, the six faces of a probe capture and
        // the picks, however few items there are (a small scene under a probe capture used to fill
        // the ring with the faces and lose its main view).
        u64 viewSlots = static_cast<u64>(itemCount) + m_pickRequestCount + m_probeFaceCount + kViewSlotsPerFrame;
        u32 views = viewSlots > 0x7FFFFFFFull ? 0x7FFFFFFFu : static_cast<u32>(viewSlots);
        if (!m_rings[kViewRing]->EnsureCapacity(views) ||
            !m_rings[kShadowViewRing]->EnsureCapacity(m_pickRequestCount + 256) ||
            !m_rings[kObjectRing]->EnsureCapacity(n) || !m_rings[kInstanceRing]->EnsureCapacity(n) ||
            !m_rings[kOffsetRing]->EnsureCapacity(n) ||
            !m_rings[kLightRing]->EnsureCapacity(m_lightSlotCount > kMaxLights ? m_lightSlotCount : kMaxLights) ||
            !m_rings[kLocalShadowRing]->EnsureCapacity(kMaxLocalShadows) || !m_rings[kBoneRing]->EnsureCapacity(m_boneCapacity))
            return;
        // Bones come first: UpdateBoneBuffer may raise m_boneGeneration, which the shadow view
        // group checks right after it.
        if (!UpdateBoneBuffer() || !UpdateShadowViewGroup() ||
            !UpdateRingGroup(*m_rings[kObjectRing], m_objectLayout, m_objectGroup, m_objectGroupGeneration,
                             sizeof(MeshObjectConstants), nullptr) ||
            !UpdateRingGroup(*m_rings[kInstanceRing], m_instancesLayout, m_instancesGroup, m_instancesGroupGeneration, 0,
                             m_unfadedInstanceSet))
            return;
        // Kept for GrowBoneStaging, which may have to open the bone ring a second time in the
        // middle of the frame.
        m_frameIndex = frameIndex;
        for (u32 ring : {kViewRing, kShadowViewRing, kObjectRing, kInstanceRing, kOffsetRing, kLightRing})
            m_rings[ring]->BeginFrame(frameIndex);
        // Both caches refer to slots handed out in the previous frame, which BeginFrame has just
        // opened for reuse.
        m_lightCache.Clear();
        m_rings[kLocalShadowRing]->BeginFrame(frameIndex);
        m_rings[kBoneRing]->BeginFrame(frameIndex);
        m_batchCache.Clear();
        m_localShadowBase = 0;
        m_localShadowCount = 0;
        // Set last, so it stands for a frame in which all rings and groups are ready.
        m_prepared = true;
    }

    void MeshRenderer::EndFrame()
    {
        for (u32 ring : {kViewRing, kShadowViewRing, kObjectRing, kInstanceRing, kBoneRing, kOffsetRing})
            m_rings[ring]->EndFrame();
        // Swaps the two history arrays: what was written in this frame becomes the previous
        // frame's data. It has to happen once per Prepare, which advances the frame number stored
        // in the entries.
        m_historyCurrent ^= 1u;
        m_prepared = false;
    }

    // Records an entity's transform for this frame and returns the one from the frame before. An
    // entity with no entry from that frame gets its current transform back, which means no motion.
    // Asking twice in a frame gives the same answer, since reads and writes use different arrays.
    core::Float4x4 MeshRenderer::PreviousTransform(u64 entity, const core::Float4x4& world)
    {
        // The index is the low 32 bits of the entity, so the arrays grow to the highest index seen
        // and not to the number of entities.
        u32 index = static_cast<u32>(entity);
        core::Array<HistoryEntry>& current = m_history[m_historyCurrent];
        const core::Array<HistoryEntry>& last = m_history[m_historyCurrent ^ 1u];
        if (index >= current.Size())
        {
            usize grown = current.Size() + current.Size() / 2;
            current.Resize(static_cast<usize>(index) + 1 > grown ? static_cast<usize>(index) + 1 : grown);
        }
        current[index] = HistoryEntry{world, m_frameCounter};
        // An entry not written in the previous frame belongs to an older frame: it says nothing
        // about where the entity was last frame.
        if (index < last.Size() && m_frameCounter > 0 && last[index].frame == m_frameCounter - 1)
            return last[index].transform;
        return world;
    }

    // Enlarges the bone ring in the middle of a frame when Prepare's capacity was too small.
    // m_boneCapacity keeps the new size, so the next Prepare asks for it from the start.
    bool MeshRenderer::GrowBoneStaging(u32 slots)
    {
        if (slots > kMaxBoneSlots)
            return false;
        u32 capacity = m_boneCapacity > kInitialBoneSlots ? m_boneCapacity : kInitialBoneSlots;
        // Doubles until it fits. From half the maximum on it goes straight to the maximum, which
        // avoids overflow and ends the loop, as larger requests were refused above.
        while (capacity < slots)
            capacity = capacity >= kMaxBoneSlots / 2 ? kMaxBoneSlots : capacity * 2;
        m_boneCapacity = capacity;
        if (!m_rings[kBoneRing]->EnsureCapacity(capacity))
            return false;
        // Prepare opened the ring at its old capacity, so it is opened again for the same frame
        // index.
        m_rings[kBoneRing]->BeginFrame(m_frameIndex);
        return UpdateBoneBuffer();
    }

    // Collects the distinct poses of all skinned items, copies their matrices into one block of
    // the bone ring and records the copy to the device buffer. m_boneRanges then tells where a
    // pose lies. If the bones do not fit, the ranges are cleared, so lookups find nothing instead
    // of wrong slots.
    void MeshRenderer::UploadFrameData(core::Span<const core::Span<RenderItem* const>> itemLists, rhi::CommandEncoder* encoder)
    {
        // Cleared even when the frame is not prepared, because the keys are addresses of poses
        // that may no longer exist.
        m_boneRanges.Clear();
        m_poseUploads.Clear();
        if (!m_prepared)
            return;
        PrepareMultimeshes(itemLists);
        // The default textures need one move into a readable state. The flag is set only when an
        // encoder was there to record it, so a call without one leaves the work to a later call.
        if (!m_defaultsReadable && encoder != nullptr)
        {
            encoder->textureBarrier(m_dummyShadow, 0, rhi::ResourceState::DepthRead);
            encoder->textureBarrier(m_dummyAtlas, 0, rhi::ResourceState::DepthRead);
            encoder->textureBarrier(m_dummyCube, 0, rhi::ResourceState::ShaderRead);
            encoder->textureBarrier(m_dummyBrdf, 0, rhi::ResourceState::ShaderRead);
            encoder->textureBarrier(m_dummyProbeCube, 0, rhi::ResourceState::ShaderRead);
            m_defaultsReadable = true;
        }
        u64 total = 0;
        // Ordinary items are gathered in the first pass and instanced ones in the second, so the
        // ordinary poses lie at the front of the block.
        for (int pass = 0; pass < 2; ++pass)
        {
            for (core::Span<RenderItem* const> items : itemLists)
            {
                for (RenderItem* item : items)
                {
                    if (item == nullptr || item->rendererId != Id() || item->mesh == nullptr || !item->mesh->IsSkinned())
                        continue;
                    const core::Float4x4* pose = nullptr;
                    const core::Float4x4* previous = nullptr;
                    u32 bones = 0;
                    if (pass == 0 && item->flagC == 0 && item->skinMatrices != nullptr && item->skinMatrixCount > 0)
                    {
                        pose = item->skinMatrices;
                        previous = item->previousSkinMatrices;
                        bones = item->skinMatrixCount;
                    }
                    else if (pass == 1 && item->flagC != 0)
                    {
                        // flagC marks the items that are really InstancedRenderItem; the cast
                        // relies on it.
                        const auto* multi = static_cast<const InstancedRenderItem*>(item);
                        u32 poses = multi->clipCount * multi->poseCount;
                        if (multi->palette != nullptr && multi->boneCount != 0 && poses != 0 && multi->instanceCount != 0)
                        {
                            pose = multi->palette;
                            previous = multi->previousPalette;
                            // A palette holds every pose of every clip: 3 clips of 10 poses with
                            // 20 bones make 600 matrices.
                            bones = poses * multi->boneCount;
                        }
                    }
                    if (pose == nullptr)
                        continue;
                    // The address of the matrices is the key, so items sharing a pose share one
                    // upload. The first item seen supplies the bone count and the previous pose.
                    u64 key = reinterpret_cast<uintptr_t>(pose);
                    if (m_boneRanges.Contains(key))
                        continue;
                    m_boneRanges.Insert(key, BoneRange{});
                    m_poseUploads.PushBack(PoseUpload{pose, previous, bones});
                    // Counted twice, since the current and the previous matrices of a pose are
                    // both uploaded.
                    total += 2ull * bones;
                }
            }
        }
        if (total == 0)
            return;
        // The maximum is tested before the cast to 32 bits, so an oversized total is refused and
        // not truncated.
        if (total > m_boneCapacity && (total > kMaxBoneSlots || !GrowBoneStaging(static_cast<u32>(total))))
        {
            m_boneRanges.Clear();
            return;
        }
        UploadRing::Allocation slots = m_rings[kBoneRing]->Allocate(static_cast<u32>(total));
        if (!slots.ok || m_boneBuffer == nullptr)
        {
            m_boneRanges.Clear();
            return;
        }
        // e counts matrices from the start of the block. With poses of 30 and 20 bones, the first
        // has its current matrices at 0 and its previous ones at 30; the second has them at 60 and
        // 80.
        u32 e = 0;
        for (const PoseUpload& upload : m_poseUploads)
        {
            u8* at = slots.cpu + static_cast<usize>(e) * 64u;
            std::memcpy(at, upload.current, static_cast<usize>(upload.boneCount) * 64u);
            // Without a previous pose the current one is written twice, so the mesh shows no
            // skinning motion and the layout stays the same.
            std::memcpy(at + static_cast<usize>(upload.boneCount) * 64u,
                        upload.previous != nullptr ? upload.previous : upload.current,
                        static_cast<usize>(upload.boneCount) * 64u);
            *m_boneRanges.Find(reinterpret_cast<uintptr_t>(upload.current)) =
                BoneRange{slots.slot + e, slots.slot + e + upload.boneCount};
            e += 2u * upload.boneCount;
        }
        if (encoder != nullptr)
        {
            // The same offset is used on both sides, because the device buffer mirrors the ring.
            // One copy covers the poses, as they lie in a single allocation.
            encoder->copyBufferToBuffer(m_rings[kBoneRing]->Buffer(), slots.byteOffset, m_boneBuffer, slots.byteOffset,
                                        total * 64u);
            // The copy has to finish before vertex shaders read the matrices in this frame.
            encoder->bufferBarrier(m_boneBuffer, rhi::ResourceState::CopyDst, rhi::ResourceState::ShaderRead);
        }
        // Left until the end, when the bone ranges are filled in.
        for (core::Span<RenderItem* const> items : itemLists)
            UploadMultimeshOffsets(items);
    }

    // Finds the uploaded slots of an ordinary item by the address of its matrices. Null means the
    // item has no pose or its pose was not uploaded. The pointer leads into m_boneRanges, so it
    // must not be kept past the next UploadFrameData.
    const MeshRenderer::BoneRange* MeshRenderer::BoneRangeOf(const RenderItem& item) const
    {
        if (item.skinMatrices == nullptr)
            return nullptr;
        return m_boneRanges.Find(reinterpret_cast<uintptr_t>(item.skinMatrices));
    }
} // namespace render
