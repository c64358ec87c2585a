/*
 * Creates and owns the GPU objects that material instances draw with. Buffers and bind groups are
 * kept per instance under its address, layouts are shared by layout hash and samplers by their
 * settings. Prepare is the main path: it picks up arrived textures, uploads changed values, then
 * rebuilds the bind group if bindings changed; FlushQueued runs it for queued instances. Init must
 * succeed first, and Tick has to run regularly, since replaced bind groups are destroyed there
 * after a delay. The cache listens to its instances so that their entries go when they do.
 */
#include "Materials/MaterialGpuCache.h"

#include "Materials/Material.h"
#include "Rhi/Interfaces.h"

#include <cstring>

namespace materials
{
    namespace
    {
        // Stage bits, combined with | to tell which shader stages see a layout entry.
        constexpr u32 kVertex = 1;
        constexpr u32 kFragment = 2;
        constexpr u32 kWhiteTexel = 0xFFFFFFFFu;
        // Texels are written lowest byte first, so this one becomes 80 80 FF FF in RGBA: x and y
        // near the middle, z full, which decodes to a normal pointing straight out.
        constexpr u32 kFlatNormalTexel = 0xFFFF8080u;
        constexpr u32 kBlackTexel = 0xFF000000u;

        // The address identifies an instance only while it lives. A new instance at the same
        // address would find the old entries, so OnInstanceDestroyed has to remove them.
        u64 KeyOf(const MaterialInstance& instance) { return reinterpret_cast<u64>(&instance); }

        // Address codes past the table repeat; filter codes above 0 are linear. Codes are folded
        // before they form a sampler key, so a stray code never shares the key of another sampler.
        u32 AddressCode(u32 code) { return code <= 3 ? code : 0; }
        u32 FilterCode(u32 code) { return code == 0 ? 0 : 1; }
        // The cast relies on the enum's values 0 to 3 matching the codes; AddressCode keeps
        // anything larger out.
        rhi::AddressMode AddressOf(u32 code) { return static_cast<rhi::AddressMode>(AddressCode(code)); }
        rhi::FilterMode FilterOf(u32 code) { return code == 0 ? rhi::FilterMode::Nearest : rhi::FilterMode::Linear; }

        // Linear filtering, LOD 0 to 1000, no anisotropy or comparison, no border colour.
        rhi::SamplerDesc SamplerDescOf(u32 u, u32 v, u32 minFilter, u32 magFilter, u32 mipFilter)
        {
            rhi::SamplerDesc desc;
            desc.minFilter = FilterOf(minFilter);
            desc.magFilter = FilterOf(magFilter);
            desc.mipmapFilter = FilterOf(mipFilter);
            desc.addressModeU = AddressOf(u);
            desc.addressModeV = AddressOf(v);
            desc.addressModeW = rhi::AddressMode::Repeat;
            desc.mipLodBias = 0.0f;
            desc.minLod = 0.0f;
            desc.maxLod = 1000.0f;
            desc.maxAnisotropy = 1;
            desc.hasCompare = false;
            desc.borderColor = rhi::BorderColor::TransparentBlack;
            return desc;
        }

        // The name holds the bytes "ormal" (NormalMap, normals, ...).
        bool NamesANormal(core::StringView name)
        {
            const char* needle = "ormal";
            // Adding 5 to i, rather than subtracting it from the size, keeps names shorter than 5
            // bytes from wrapping the unsigned count. The match is case-sensitive, so "NORMAL" is
            // not found.
            for (usize i = 0; i + 5 <= name.Size(); ++i)
            {
                if (std::memcmp(name.Data() + i, needle, 5) == 0)
                    return true;
            }
            return false;
        }

        bool HasUniformProperty(const Material& material)
        {
            for (const MaterialProperty& property : material.Properties())
            {
                if (IsUniformType(property.type))
                    return true;
            }
            return false;
        }

        // Removes an entry and passes its object to the caller, who then owns it. The pointer is
        // copied out before Erase because found points into the map.
        template <class T>
        T* Take(core::HashMap<u64, T*>& map, u64 key)
        {
            T** found = map.Find(key);
            if (found == nullptr)
                return nullptr;
            T* object = *found;
            map.Erase(key);
            return object;
        }
    } // namespace

    MaterialGpuCache::~MaterialGpuCache()
    {
        DestroyAll();
        // An instance that outlives the cache must not call back into it.
        for (auto& entry : m_listening)
        {
            // Another listener may have taken this one's place since, and that one must be left
            // alone.
            if (entry.value->Listener() == this)
                entry.value->SetListener(nullptr);
        }
    }

    // Can be repeated freely: Prepare and UniformBuffer call it every time, and InsertOrAssign
    // keeps a single entry per instance.
    void MaterialGpuCache::Listen(MaterialInstance& instance)
    {
        instance.SetListener(this);
        m_listening.InsertOrAssign(KeyOf(instance), &instance);
    }

    // Returns 0 on success and 1 on failure, including a null device or a missing graphics queue.
    // The device is stored before anything can fail, so DestroyAll can still free what was
    // created.
    i32 MaterialGpuCache::Init(rhi::Device* device, u32 framesInFlight)
    {
        m_device = device;
        // The larger of framesInFlight + 1 and 3: 2 frames give 3 ticks, 4 frames give 5.
        m_retireTicks = framesInFlight + 1 > 3 ? framesInFlight + 1 : 3;
        m_queue = device != nullptr ? device->GetQueue(rhi::QueueType::Graphics, 0) : nullptr;
        if (m_queue == nullptr)
            return 1;
        return CreateDefaults();
    }

    // Stops at the first failure and leaves the earlier objects in their members, where DestroyAll
    // finds them by testing each for null.
    i32 MaterialGpuCache::CreateDefaults()
    {
        rhi::SamplerDesc desc = SamplerDescOf(0, 0, 1, 1, 1);
        if (m_device->CreateSampler(desc, &m_defaultSampler) != core::ErrorCode::Ok || m_defaultSampler == nullptr)
            return 1;
        if (!CreateDefaultTexture(kWhiteTexel, m_whiteTexture, m_whiteView) ||
            !CreateDefaultTexture(kFlatNormalTexel, m_flatNormalTexture, m_flatNormalView) ||
            !CreateDefaultTexture(kBlackTexel, m_blackTexture, m_blackView))
            return 1;
        return 0;
    }

    // Writes through references to the members, so a texture whose view could not be created is
    // still recorded and gets destroyed later.
    bool MaterialGpuCache::CreateDefaultTexture(u32 texel, rhi::Texture*& texture, rhi::TextureView*& view)
    {
        rhi::TextureDesc desc;
        desc.dimension = rhi::TextureDimension::Dim2D;
        desc.format = rhi::TextureFormat::RGBA8Unorm;
        desc.width = 1;
        desc.height = 1;
        desc.depth = 1;
        desc.arrayLayers = 1;
        desc.mipLevels = 1;
        desc.sampleCount = 1;
        desc.usage = rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled;
        desc.label = "1x1";
        if (m_device->CreateTexture(desc, &texture) != core::ErrorCode::Ok || texture == nullptr)
            return false;

        rhi::TransferBatch* batch = nullptr;
        if (m_queue->createTransferBatch(&batch) == core::ErrorCode::Ok && batch != nullptr)
        {
            // Splits the texel from the low byte up, in RGBA order: 0xFF000000 gives 0, 0, 0, 255,
            // an opaque black.
            const u8 bytes[4] = {static_cast<u8>(texel), static_cast<u8>(texel >> 8), static_cast<u8>(texel >> 16),
                                 static_cast<u8>(texel >> 24)};
            batch->writeTexture(texture, core::Span<const u8>(bytes, 4), rhi::TextureDataLayout{0, 4, 1},
                                rhi::Extent3D{1, 1, 1}, 0, 0);
            batch->submit();
            m_queue->destroyTransferBatch(&batch);
        }

        rhi::TextureViewDesc viewDesc;
        viewDesc.format = rhi::TextureFormat::RGBA8Unorm;
        viewDesc.dimension = rhi::TextureViewDimension::View2D;
        viewDesc.baseMipLevel = 0;
        viewDesc.mipLevelCount = 1;
        viewDesc.baseArrayLayer = 0;
        viewDesc.arrayLayerCount = 1;
        return m_device->CreateTextureView(texture, viewDesc, &view) == core::ErrorCode::Ok && view != nullptr;
    }

    // Returns the bind group layout for a material, building it on first use and sharing it among
    // materials with equal layout hashes. Buffers, textures and samplers are numbered separately,
    // in property order and without using property.binding: one uniform buffer, one block, two
    // textures and a sampler get buffers 0 and 1, textures 0 and 1, and sampler 0. BuildBindGroup
    // adds its entries without numbers, so the order here and there must stay the same.
    rhi::BindGroupLayout* MaterialGpuCache::Resolve(const Material& material)
    {
        if (m_device == nullptr)
            return nullptr;
        u64 hash = material.LayoutHash();
        if (rhi::BindGroupLayout** found = m_layouts.Find(hash))
            return *found;

        core::Array<rhi::BindGroupLayoutEntry> entries;
        if (HasUniformProperty(material) && material.UniformSize() != 0)
            entries.PushBack(rhi::BindGroupLayoutEntry::UniformBuffer(0, kVertex | kFragment));
        // Blocks start at 1 even when there is no uniform buffer at 0. Empty blocks take no
        // number: sizes 32, 0 and 16 give buffers 1 and 2.
        u32 buffer = 1;
        for (const PropertyBlock& block : material.PropertyBlocks())
        {
            if (block.size != 0)
                entries.PushBack(rhi::BindGroupLayoutEntry::UniformBuffer(buffer++, kVertex));
        }
        u32 texture = 0;
        u32 sampler = 0;
        for (const MaterialProperty& property : material.Properties())
        {
            if (IsTextureType(property.type))
                entries.PushBack(rhi::BindGroupLayoutEntry::SampledTexture(
                    texture++, kFragment,
                    property.type == static_cast<u8>(MaterialPropertyType::TextureCube) ? rhi::TextureViewDimension::ViewCube
                                                                                         : rhi::TextureViewDimension::View2D));
            else if (IsSamplerType(property.type))
                entries.PushBack(rhi::BindGroupLayoutEntry::Sampler(sampler++, kFragment));
        }
        // Neither this result nor a failed creation is cached, so the next call tries again.
        if (entries.IsEmpty())
            return nullptr;
        rhi::BindGroupLayoutDesc desc;
        desc.entries = entries.AsSpan();
        rhi::BindGroupLayout* layout = nullptr;
        if (m_device->CreateBindGroupLayout(desc, &layout) != core::ErrorCode::Ok || layout == nullptr)
            return nullptr;
        m_layouts.Insert(hash, layout);
        return layout;
    }

    // Returns a sampler that stays owned by the cache. When one cannot be created, the default
    // sampler is returned but not stored under the key, so a later request tries again.
    rhi::Sampler* MaterialGpuCache::GetSampler(u32 addressU, u32 addressV, u32 minFilter, u32 magFilter, u32 mipFilter)
    {
        addressU = AddressCode(addressU);
        addressV = AddressCode(addressV);
        minFilter = FilterCode(minFilter);
        magFilter = FilterCode(magFilter);
        mipFilter = FilterCode(mipFilter);
        // Four bits per setting, enough because the folded codes are at most 3. U 1, V 2 and
        // filters 1, 0, 1 give 0x10121.
        u64 key = u64(addressU) | u64(addressV) << 4 | u64(minFilter) << 8 | u64(magFilter) << 12 | u64(mipFilter) << 16;
        if (rhi::Sampler** found = m_samplerCache.Find(key))
            return *found;
        if (m_device == nullptr)
            return m_defaultSampler;
        rhi::Sampler* sampler = nullptr;
        rhi::SamplerDesc desc = SamplerDescOf(addressU, addressV, minFilter, magFilter, mipFilter);
        if (m_device->CreateSampler(desc, &sampler) != core::ErrorCode::Ok || sampler == nullptr)
            return m_defaultSampler;
        m_samplerCache.Insert(key, sampler);
        return sampler;
    }

    // Brings an instance's GPU objects up to date and returns its bind group, or null if there is
    // no material, device or layout, or if a step fails. The changed flags are cleared only after
    // their step succeeds, so a failed step is repeated on the next call. A null layout means the
    // material's own.
    rhi::BindGroup* MaterialGpuCache::Prepare(MaterialInstance& instance, rhi::BindGroupLayout* layout)
    {
        Material* material = instance.Material();
        if (material == nullptr || m_device == nullptr)
            return nullptr;
        Listen(instance);
        // Textures that were still loading when the material was made bind once they arrive, and
        // every instance built before a binding changed rebuilds.
        if (material->HasPendingTextures())
            material->ResolvePendingTextures();
        // Several instances can share a material, so each remembers the revision it last saw; a
        // single flag on the material would be used up by the first one prepared.
        if (material->BindingRevision() != instance.SeenBindingRevision())
        {
            instance.SetSeenBindingRevision(material->BindingRevision());
            instance.MarkBindingsChanged();
        }
        if (layout == nullptr)
            layout = Resolve(*material);
        if (layout == nullptr)
            return nullptr;
        // Has to come before the bind group is built, because BuildBindGroup picks up the buffers
        // that this step creates.
        if (instance.ValuesChanged() && material->HasGpuData())
        {
            if (!SyncInstance(instance))
                return nullptr;
            instance.ClearValuesChanged();
        }
        instance.SetLayout(layout);
        // A change of values alone skips this: the buffers are rewritten in place and the existing
        // bind group still refers to them.
        if (instance.BindingsChanged())
        {
            if (!BuildBindGroup(instance, layout))
                return nullptr;
            instance.ClearBindingsChanged();
        }
        return BindGroup(instance);
    }

    // Uploads pending values and returns the buffer without needing a layout or building a bind
    // group. SyncInstance covers the property blocks as well, so clearing the flag here does not
    // lose a block update for a later Prepare.
    rhi::Buffer* MaterialGpuCache::UniformBuffer(MaterialInstance& instance)
    {
        const Material* material = instance.Material();
        if (material == nullptr || material->UniformSize() == 0 || m_device == nullptr)
            return nullptr;
        Listen(instance);
        if (instance.ValuesChanged())
        {
            if (!SyncInstance(instance))
                return nullptr;
            instance.ClearValuesChanged();
        }
        rhi::Buffer* const* found = m_uniformBuffers.Find(KeyOf(instance));
        return found != nullptr ? *found : nullptr;
    }

    // A plain lookup: it returns null until Prepare has built a group and does not check whether
    // the group is current.
    rhi::BindGroup* MaterialGpuCache::BindGroup(const MaterialInstance& instance) const
    {
        rhi::BindGroup* const* found = m_bindGroups.Find(KeyOf(instance));
        return found != nullptr ? *found : nullptr;
    }

    // Writes the instance's values to its buffers, property blocks first. The uniform buffer is
    // created on the first call and reused after that.
    bool MaterialGpuCache::SyncInstance(MaterialInstance& instance)
    {
        if (!UploadBlocks(instance))
            return false;
        const Material& material = *instance.Material();
        if (material.UniformSize() == 0)
            return true;
        u64 key = KeyOf(instance);
        rhi::Buffer* buffer = nullptr;
        if (rhi::Buffer** found = m_uniformBuffers.Find(key))
            buffer = *found;
        else
        {
            rhi::BufferDesc desc;
            // Rounded up to a multiple of 16, so 20 bytes become 32. Widening to u64 first keeps
            // the addition from overflowing.
            desc.size = (u64(material.UniformSize()) + 15) & ~u64(15);
            desc.usage = rhi::BufferUsage::Uniform;
            desc.memory = rhi::MemoryUsage::CpuToGpu;
            if (m_device->CreateBuffer(desc, &buffer) != core::ErrorCode::Ok || buffer == nullptr)
                return false;
            m_uniformBuffers.Insert(key, buffer);
        }
        core::Span<const u8> source = instance.Values();
        // The buffer already exists at this point, so a bind group can refer to it even when there
        // are no values to copy.
        if (source.IsEmpty())
            return true;
        void* mapping = buffer->Map();
        if (mapping == nullptr)
            return true;
        // Cuts the values to what the buffer holds, so the copy cannot run past the mapping: 48
        // bytes into a 32-byte buffer keep the first 32.
        if (source.Size() > buffer->size())
            source = source.SubSpan(0, static_cast<usize>(buffer->size()));
        ConvertColors(material.Properties(), source, static_cast<u8*>(mapping));
        buffer->Unmap();
        return true;
    }

    // Keeps one buffer slot per property block, at the block's own index. Empty blocks leave
    // theirs null, so sizes 32, 0 and 16 give a buffer, a null and a buffer, and BuildBindGroup
    // can use the same index.
    bool MaterialGpuCache::UploadBlocks(MaterialInstance& instance)
    {
        const Material& material = *instance.Material();
        if (material.PropertyBlockCount() == 0)
            return true;
        u64 key = KeyOf(instance);
        core::Array<rhi::Buffer*>* buffers = m_blockBuffers.Find(key);
        if (buffers == nullptr)
            buffers = m_blockBuffers.Insert(key, core::Array<rhi::Buffer*>());
        while (buffers->Size() < material.PropertyBlockCount())
            buffers->PushBack(nullptr);
        for (usize i = 0; i < material.PropertyBlockCount(); ++i)
        {
            const PropertyBlock& block = material.PropertyBlockAt(i);
            if (block.size == 0)
                continue;
            // A reference into the array, so a buffer created below is stored without a separate
            // assignment.
            rhi::Buffer*& buffer = (*buffers)[i];
            if (buffer == nullptr)
            {
                rhi::BufferDesc desc;
                desc.size = block.size;
                desc.usage = rhi::BufferUsage::Uniform;
                desc.memory = rhi::MemoryUsage::CpuToGpu;
                if (m_device->CreateBuffer(desc, &buffer) != core::ErrorCode::Ok || buffer == nullptr)
                {
                    // Resets whatever the failed call left behind, so that the next attempt
                    // creates the buffer instead of using it.
                    buffer = nullptr;
                    return false;
                }
            }
            core::Span<const u8> source = instance.BlockValues(i);
            // Values that do not fit are skipped as a whole, not cut as in SyncInstance, and the
            // buffer keeps what it had.
            if (source.IsEmpty() || source.Size() > block.size || source.Size() > buffer->size())
                continue;
            void* mapping = buffer->Map();
            if (mapping == nullptr)
                continue;
            ConvertColors(block.properties.AsSpan(), source, static_cast<u8*>(mapping));
            buffer->Unmap();
        }
        return true;
    }

    // Collects the entries in the same order as Resolve: uniform buffer, non-empty blocks, then
    // textures and samplers as the properties list them. Returns false if a block buffer is
    // missing, if there is nothing to bind or if creation fails.
    bool MaterialGpuCache::BuildBindGroup(MaterialInstance& instance, rhi::BindGroupLayout* layout)
    {
        const Material& material = *instance.Material();
        u64 key = KeyOf(instance);
        core::Array<rhi::BindGroupEntry> entries;
        // Binds the material's uniform size, not the rounded size of the buffer.
        if (rhi::Buffer** uniform = m_uniformBuffers.Find(key))
            entries.PushBack(rhi::BindGroupEntry::FromBuffer(*uniform, 0, material.UniformSize()));
        const core::Array<rhi::Buffer*>* buffers = m_blockBuffers.Find(key);
        for (usize i = 0; i < material.PropertyBlockCount(); ++i)
        {
            const PropertyBlock& block = material.PropertyBlockAt(i);
            if (block.size == 0)
                continue;
            if (buffers == nullptr || i >= buffers->Size() || (*buffers)[i] == nullptr)
                return false;
            entries.PushBack(rhi::BindGroupEntry::FromBuffer((*buffers)[i], 0, block.size));
        }
        core::Span<const MaterialProperty> properties = material.Properties();
        for (usize j = 0; j < properties.Size(); ++j)
        {
            const MaterialProperty& property = properties[j];
            if (IsTextureType(property.type))
            {
                // Indexed by position among all properties, not by a count of textures. With a
                // float first and a texture second, the texture is at 1.
                rhi::TextureView* view = instance.Texture(j);
                // An empty slot whose name looks like a normal map gets the flat normal, since
                // white would decode to a tilted one.
                if (view == nullptr)
                    view = NamesANormal(property.name) ? m_flatNormalView : m_whiteView;
                if (view != nullptr)
                    entries.PushBack(rhi::BindGroupEntry::FromTextureView(view));
            }
            else if (IsSamplerType(property.type))
            {
                rhi::Sampler* sampler = instance.Sampler(j);
                if (sampler == nullptr)
                    sampler = GetSampler(material.SamplerU(), material.SamplerV(), 1, 1, 1);
                if (sampler == nullptr)
                    sampler = m_defaultSampler;
                if (sampler != nullptr)
                    entries.PushBack(rhi::BindGroupEntry::FromSampler(sampler));
            }
        }
        if (entries.IsEmpty())
            return false;
        // Frames already submitted may still use the old group, so it waits in m_retired instead
        // of being destroyed here. It leaves the map before the new one is created, so a failure
        // below leaves the instance without a group.
        if (rhi::BindGroup* old = Take(m_bindGroups, key))
            m_retired.PushBack(Retired{old, m_retireTicks});
        rhi::BindGroupDesc desc;
        desc.layout = layout;
        desc.entries = entries.Data();
        desc.entryCount = entries.Size();
        rhi::BindGroup* group = nullptr;
        if (m_device->CreateBindGroup(desc, &group) != core::ErrorCode::Ok || group == nullptr)
            return false;
        m_bindGroups.Insert(key, group);
        return true;
    }

    // Counts the retired groups down and destroys those whose time is up. A group retired with 3
    // goes to 2, then 1, and is destroyed on the third call. Survivors are moved to the front of
    // the same array; kept never passes i, so no unread entry is overwritten.
    void MaterialGpuCache::Tick()
    {
        usize kept = 0;
        for (usize i = 0; i < m_retired.Size(); ++i)
        {
            Retired entry = m_retired[i];
            if (entry.framesLeft > 1)
            {
                m_retired[kept++] = Retired{entry.bindGroup, entry.framesLeft - 1};
                continue;
            }
            if (m_device != nullptr)
                m_device->DestroyBindGroup(&entry.bindGroup);
        }
        m_retired.Resize(kept);
    }

    // The flag on the instance keeps it from being queued twice, without searching the list.
    void MaterialGpuCache::QueueInstance(MaterialInstance* instance)
    {
        if (instance == nullptr || instance->Queued())
            return;
        instance->SetQueued(true);
        m_queued.PushBack(instance);
    }

    // Returns the number of queue entries taken, including those nulled by OnInstanceDestroyed and
    // those that needed no work.
    usize MaterialGpuCache::FlushQueued()
    {
        usize visited = m_queued.Size();
        // Preparing may queue nothing new (a queued instance sends no notices), but copy to be safe.
        core::Array<MaterialInstance*> queued = std::move(m_queued);
        // Gives the moved-from member a definite empty state before new entries can be added.
        m_queued = core::Array<MaterialInstance*>();
        for (MaterialInstance* instance : queued)
        {
            if (instance == nullptr)
                continue;
            // Cleared before Prepare, so that a change made from then on can queue the instance
            // again.
            instance->SetQueued(false);
            // A direct Prepare call since queueing may have done the work already.
            if (instance->ValuesChanged() || instance->BindingsChanged())
                Prepare(*instance, nullptr);
        }
        return visited;
    }

    // The caller becomes the owner and must destroy the group; it no longer reaches m_retired or
    // DestroyAll.
    rhi::BindGroup* MaterialGpuCache::ReleaseBindGroup(MaterialInstance& instance) { return Take(m_bindGroups, KeyOf(instance)); }

    rhi::Buffer* MaterialGpuCache::ReleaseUniformBuffer(MaterialInstance& instance)
    {
        return Take(m_uniformBuffers, KeyOf(instance));
    }

    // Appends the instance's buffers to out, without clearing it, and gives up ownership of them.
    // The bind group is not included; ReleaseBindGroup hands that over.
    void MaterialGpuCache::Release(MaterialInstance& instance, core::Array<rhi::Buffer*>& out)
    {
        if (rhi::Buffer* uniform = ReleaseUniformBuffer(instance))
            out.PushBack(uniform);
        u64 key = KeyOf(instance);
        if (core::Array<rhi::Buffer*>* buffers = m_blockBuffers.Find(key))
        {
            for (rhi::Buffer* buffer : *buffers)
            {
                if (buffer != nullptr)
                    out.PushBack(buffer);
            }
            // Erased after the loop, since buffers points into the map entry.
            m_blockBuffers.Erase(key);
        }
    }

    void MaterialGpuCache::DestroyInstanceObjects(MaterialInstance& instance)
    {
        u64 key = KeyOf(instance);
        rhi::BindGroup* group = Take(m_bindGroups, key);
        rhi::Buffer* uniform = Take(m_uniformBuffers, key);
        // The device is null before Init and after DestroyAll, which has emptied the maps by then.
        if (m_device == nullptr)
            return;
        if (group != nullptr)
            m_device->DestroyBindGroup(&group);
        if (uniform != nullptr)
            m_device->DestroyBuffer(&uniform);
        if (core::Array<rhi::Buffer*>* buffers = m_blockBuffers.Find(key))
        {
            for (rhi::Buffer*& buffer : *buffers)
            {
                if (buffer != nullptr)
                    m_device->DestroyBuffer(&buffer);
            }
            m_blockBuffers.Erase(key);
        }
    }

    // Removes what the cache knows about an instance while its address is still valid as a key.
    // Leaving out the m_listening entry would make the destructor touch a dead instance.
    void MaterialGpuCache::OnInstanceDestroyed(MaterialInstance* instance)
    {
        if (instance == nullptr)
            return;
        m_listening.Erase(KeyOf(*instance));
        for (MaterialInstance*& queued : m_queued)
        {
            if (queued == instance)
            {
                // Nulled rather than erased, so the loop can go on over the array; FlushQueued
                // skips nulls.
                queued = nullptr;
                instance->SetQueued(false);
            }
        }
        DestroyInstanceObjects(*instance);
    }

    // Destroys what the cache owns, users before the things they use: bind groups before buffers,
    // layouts and samplers, and views before their textures. Clearing m_device at the end makes a
    // second call, such as the destructor's, return at once. m_listening is left as it is, because
    // the destructor still needs it to detach.
    void MaterialGpuCache::DestroyAll()
    {
        if (m_device == nullptr)
            return;
        for (auto& entry : m_bindGroups)
            m_device->DestroyBindGroup(&entry.value);
        for (Retired& entry : m_retired)
            m_device->DestroyBindGroup(&entry.bindGroup);
        m_retired.Clear();
        for (auto& entry : m_uniformBuffers)
            m_device->DestroyBuffer(&entry.value);
        for (auto& entry : m_blockBuffers)
        {
            for (rhi::Buffer*& buffer : entry.value)
            {
                if (buffer != nullptr)
                    m_device->DestroyBuffer(&buffer);
            }
        }
        for (auto& entry : m_layouts)
            m_device->DestroyBindGroupLayout(&entry.value);
        for (auto& entry : m_samplerCache)
            m_device->DestroySampler(&entry.value);
        m_bindGroups.Clear();
        m_uniformBuffers.Clear();
        m_blockBuffers.Clear();
        m_layouts.Clear();
        m_samplerCache.Clear();
        // Holds the addresses of the members, so the destroy calls act on the members themselves
        // and not on copies.
        rhi::TextureView** views[] = {&m_whiteView, &m_flatNormalView, &m_blackView};
        for (rhi::TextureView** view : views)
        {
            if (*view != nullptr)
                m_device->DestroyTextureView(view);
        }
        rhi::Texture** textures[] = {&m_whiteTexture, &m_flatNormalTexture, &m_blackTexture};
        for (rhi::Texture** texture : textures)
        {
            if (*texture != nullptr)
                m_device->DestroyTexture(texture);
        }
        // Destroyed separately, with no risk of a double destroy: GetSampler returns the default
        // sampler as a fallback but does not put it in m_samplerCache.
        if (m_defaultSampler != nullptr)
            m_device->DestroySampler(&m_defaultSampler);
        m_queue = nullptr;
        m_device = nullptr;
    }
} // namespace materials
