/*
 * Keeps a material's shader choice, pipeline key, property values, effect blocks and texture and
 * sampler bindings in CPU memory. Properties are declared first with AddProperty, then
 * EnsureDataSize or SetData makes room for their bytes, and after that the typed setters write
 * through SetValue, where a dotted name reaches into an effect block. Effects become blocks
 * through AddPropertyBlock and SetPropertyBlock, and RebuildPropertyBlocks replaces the whole set
 * while carrying values over. Names in properties and blocks are views into strings the material
 * owns, and the key's shader name is a view of m_shaderName. Textures still loading wait in a list
 * until ResolvePendingTextures binds or drops them.
 */
#include "Materials/Material.h"
#include "Assets/Texture.h"

#include "Core/Log.h"
#include "Core/Math/Color.h"
#include "Shaders/Effects.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace materials
{
    namespace
    {
        // Holds the last id handed out, so the first material gets 1. Relaxed order is enough
        // because the ids need only be distinct and nothing else is synchronised through them.
        std::atomic<u64> g_lastMaterialId{0};

        // A constant buffer holds at most 64 KiB. Effect layouts can come from a cooked shader pack,
        // so a block never grows past that: a property beyond it keeps its place in the list, but
        // its value is out of reach and every access to it is ignored.
        constexpr u64 kMaxBlockBytes = 65536;

        // Rounds up to a multiple of 16 in 32-bit arithmetic.
        u32 RoundUp16(u32 value) { return (value + 15u) & ~15u; }
        // The same in 64 bits, for block sizes built from outside numbers.
        u64 RoundUp16Wide(u64 value) { return (value + 15u) & ~u64(15); }

        // The subtraction runs only after offset <= available is known, so it can't wrap, whereas
        // offset + count could. With offset 60, count 8 and 64 bytes available, 8 <= 4 fails and
        // the range is refused.
        bool Fits(u64 offset, u64 count, u64 available) { return offset <= available && count <= available - offset; }

        // Negative input takes the linear branch, so pow is not given a negative base. Values
        // above 1 simply continue along the curve.
        f32 SrgbToLinear(f32 c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

        // Truncation toward zero that stays defined for NaN and values outside the i32 range.
        i32 TruncateToInt(f32 value)
        {
            // NaN is the one value that differs from itself; converting it to an integer would be
            // undefined behaviour.
            if (!(value == value))
                return 0;
            // As an f32 this constant rounds up to 2147483648, so the floats that pass the test
            // are small enough for the cast below.
            if (value >= 2147483647.0f)
                return 2147483647;
            if (value <= -2147483648.0f)
                return -2147483647 - 1;
            return static_cast<i32>(value);
        }

        // V is a pointer type. A missing key and a stored null pointer give the caller the same
        // null result.
        template <class Map, class V>
        V LookUp(const Map& map, u64 key)
        {
            const V* found = map.Find(key);
            return found != nullptr ? *found : nullptr;
        }
    } // namespace

    u32 MaterialPropertySize(u8 type)
    {
        // Indexed by property type. Types 9 to 11 take no bytes in a block, and a type past the
        // table also gives 0.
        static constexpr u32 kSizes[14] = {4, 8, 12, 16, 4, 8, 12, 16, 64, 0, 0, 0, 16, 16};
        return type < 14 ? kSizes[type] : 0;
    }

    u8 MaterialTypeOfEffectType(u8 effectType)
    {
        // The two numberings agree up to 4 and then part: effect type 5 becomes 12, while 7
        // becomes 9. An unknown effect type falls back to type 0.
        static constexpr u8 kTypes[10] = {0, 1, 2, 3, 4, 12, 13, 9, 10, 11};
        return effectType < 10 ? kTypes[effectType] : 0;
    }

    // ---- property blocks

    const MaterialProperty* PropertyBlock::FindProperty(core::StringView propertyName) const
    {
        // With duplicate names the first one wins. The result points into the block's array, so it
        // is valid only until that array changes.
        for (const MaterialProperty& property : properties)
        {
            if (property.name == propertyName)
                return &property;
        }
        return nullptr;
    }

    const MaterialProperty* PropertyBlock::GateProperty() const
    {
        // The bounds test also covers the "no gate" index 0xFFFFFFFF, which lies past the end of a
        // real list.
        return gateIndex < properties.Size() ? &properties[gateIndex] : nullptr;
    }

    // Reads the gate from the bytes passed in, not from the block's own values, so the caller
    // decides which copy is judged. A block without a gate, with a gate of another type, or with
    // one outside those bytes counts as disabled.
    bool PropertyBlock::IsEnabled(core::Span<const u8> judged) const
    {
        const MaterialProperty* gate = GateProperty();
        if (gate == nullptr || gate->type != static_cast<u8>(MaterialPropertyType::Float) ||
            !Fits(gate->offset, 4, judged.Size()))
            return false;
        f32 value = 0.0f;
        std::memcpy(&value, judged.Data() + gate->offset, 4);
        // The comparison is false for NaN as well as for zero and negative values, so such gates
        // leave the effect off.
        return value > 0.0f;
    }

    // The destination must have room for source.Size() bytes and must not overlap the source.
    // Everything is copied first and the colours are then overwritten in place, so other
    // properties and padding pass through unchanged.
    void ConvertColors(core::Span<const MaterialProperty> properties, core::Span<const u8> source, u8* destination)
    {
        if (source.IsEmpty())
            return;
        std::memcpy(destination, source.Data(), source.Size());
        for (const MaterialProperty& property : properties)
        {
            // A colour that lacks its full 16 bytes inside the source stays as copied,
            // unconverted.
            if (!IsColorType(property.type) || !Fits(property.offset, 16, source.Size()))
                continue;
            f32 c[4];
            std::memcpy(c, source.Data() + property.offset, 16);
            f32 linear[4] = {SrgbToLinear(c[0]), SrgbToLinear(c[1]), SrgbToLinear(c[2]), c[3]};
            if (property.type == static_cast<u8>(MaterialPropertyType::ColorHdr))
            {
                // For this type the fourth component is an intensity, applied after the conversion
                // to linear. An input of (0.5, 0.5, 0.5, 2) gives about 0.214 per channel, then
                // 0.428, and the fourth component becomes 1 so that the intensity isn't applied
                // again.
                for (u32 i = 0; i < 3; ++i)
                    linear[i] *= c[3];
                linear[3] = 1.0f;
            }
            std::memcpy(destination + property.offset, linear, 16);
        }
    }

    // ---- material

    void Material::DescribeType(core::TypeBuilder<Material>& type)
    {
        type.Base<core::Object>().Creator(core::CreatorOf<Material>());
    }

    void RegisterMaterialType()
    {
        // A function-local static is initialised once, even with concurrent callers, so repeated
        // calls register the type a single time.
        static const bool registered = [] {
            core::RegisterType<Material>(core::kRuntimeOwnerId);
            return true;
        }();
        static_cast<void>(registered);
    }

    Material::Material()
        : m_allocator(HasControlBlock() && MemoryAllocator() != nullptr ? MemoryAllocator() : core::DefaultAllocator()),
          m_id(g_lastMaterialId.fetch_add(1, std::memory_order_relaxed) + 1), m_name(m_allocator),
          m_shaderName(m_allocator), m_depthShaderName(m_allocator), m_pickShaderName(m_allocator),
          m_properties(m_allocator), m_nameStore(m_allocator), m_blocks(m_allocator), m_data(m_allocator),
          m_textures(m_allocator), m_samplers(m_allocator), m_pendingTextures(m_allocator)
    {
        // The key does not own its shader name. It has to be pointed at this material's string
        // here and again whenever that string is replaced.
        m_key.shader = m_shaderName.View();
    }

    Material::~Material() = default;

    void Material::SetShaderName(core::StringView name)
    {
        // Assigning the string can release the storage the key's view refers to, so the view is
        // taken again right after.
        m_shaderName = core::WideString(name, m_allocator);
        m_key.shader = m_shaderName.View();
    }

    void Material::SetShaderFlags(u32 flags)
    {
        m_shaderFlags = flags;
        m_key.variantFlags = flags;
    }

    void Material::SetKey(const PipelineKey& key)
    {
        // Takes the render state from the given key but keeps the material's own shader name and
        // flags. Without the two lines below, the key would view a string owned elsewhere and
        // could disagree with m_shaderFlags.
        m_key = key;
        m_key.shader = m_shaderName.View();
        m_key.variantFlags = m_shaderFlags;
    }

    // Each name gets its own heap-allocated string, so the returned view stays valid when
    // m_nameStore grows and moves its pointers. Nothing here removes entries, so names of replaced
    // blocks also stay until the material goes. A failed allocation gives an empty view.
    core::StringView Material::StoreName(core::StringView name)
    {
        core::UniquePtr<core::WideString> copy = core::MakeUnique<core::WideString>(m_allocator, name, m_allocator);
        if (!copy)
            return core::StringView();
        core::StringView view = copy->View();
        m_nameStore.PushBack(std::move(copy));
        return view;
    }

    // The index returned is also the key under which SetTexture and SetSampler store their
    // bindings, so the order of m_properties must not change once something is bound.
    i32 Material::FindProperty(core::StringView name) const
    {
        for (usize i = 0; i < m_properties.Size(); ++i)
        {
            if (m_properties[i].name == name)
                return static_cast<i32>(i);
        }
        return -1;
    }

    i32 Material::FindPropertyBlock(core::StringView name) const
    {
        for (usize i = 0; i < m_blocks.Size(); ++i)
        {
            if (m_blocks[i].name == name)
                return static_cast<i32>(i);
        }
        return -1;
    }

    // Splits at the first dot: "Wind.Strength" looks for "Strength" in the block "Wind", and later
    // dots stay part of the property name. `block` is written only when the property is found.
    const MaterialProperty* Material::FindBlockProperty(core::StringView path, u32& block) const
    {
        const char* dot = static_cast<const char*>(std::memchr(path.Data(), '.', path.Size()));
        if (path.IsEmpty() || dot == nullptr)
            return nullptr;
        usize head = static_cast<usize>(dot - path.Data());
        i32 found = FindPropertyBlock(path.SubStr(0, head));
        if (found < 0)
            return nullptr;
        const MaterialProperty* property = m_blocks[static_cast<usize>(found)].FindProperty(path.SubStr(head + 1, path.Size() - head - 1));
        if (property != nullptr)
            block = static_cast<u32>(found);
        return property;
    }

    rhi::TextureView* Material::Texture(u64 position) const
    {
        return LookUp<decltype(m_textures), rhi::TextureView*>(m_textures, position);
    }

    rhi::Sampler* Material::Sampler(u64 position) const
    {
        return LookUp<decltype(m_samplers), rhi::Sampler*>(m_samplers, position);
    }

    // Extends the uniform size but allocates no bytes. Until EnsureDataSize or SetData has run,
    // SetValue finds the new property outside m_data and ignores the write.
    void Material::AddProperty(const MaterialProperty& property)
    {
        MaterialProperty stored = property;
        stored.name = StoreName(property.name);
        m_properties.PushBack(stored);
        if (IsUniformType(property.type))
        {
            // The block ends at the furthest uniform, rounded up to 16 bytes: offset 16 with size
            // 12 ends at 28 and gives 32. A property added later that ends within those 32 bytes
            // changes nothing.
            u32 end = property.offset + property.size;
            if (end > m_uniformSize)
                m_uniformSize = RoundUp16(end);
        }
    }

    // Grows only. Values already set are kept and the added bytes are zero.
    void Material::EnsureDataSize()
    {
        if (m_data.Size() < m_uniformSize)
            m_data.Resize(m_uniformSize, 0);
    }

    void Material::SetData(core::Span<const u8> bytes)
    {
        EnsureDataSize();
        // Surplus input is ignored, and input that is too short leaves the remaining bytes as they
        // were.
        usize count = bytes.Size() < m_data.Size() ? bytes.Size() : m_data.Size();
        if (count != 0)
            std::memcpy(m_data.Data(), bytes.Data(), count);
    }

    // Unknown names, values larger than the property and ranges outside the stored bytes are
    // ignored without a message. A smaller value is accepted and overwrites only the property's
    // first bytes.
    void Material::SetValue(core::StringView name, const void* bytes, usize count)
    {
        u32 blockIndex = 0;
        // A match in a block ends the search even when the write itself is refused. A dotted name
        // that matches no block property is still tried below, whole, as one of the material's own
        // properties.
        if (const MaterialProperty* property = FindBlockProperty(name, blockIndex))
        {
            PropertyBlock& block = m_blocks[blockIndex];
            if (count <= property->size && Fits(property->offset, count, block.values.Size()) && count != 0)
                std::memcpy(block.values.Data() + property->offset, bytes, count);
            return;
        }
        i32 found = FindProperty(name);
        if (found < 0)
            return;
        const MaterialProperty& property = m_properties[static_cast<usize>(found)];
        if (!IsUniformType(property.type) || count > property.size || !Fits(property.offset, count, m_data.Size()) || count == 0)
            return;
        std::memcpy(m_data.Data() + property.offset, bytes, count);
    }

    void Material::SetFloat2(core::StringView name, f32 x, f32 y)
    {
        const f32 v[2] = {x, y};
        SetValue(name, v, sizeof(v));
    }

    void Material::SetFloat3(core::StringView name, f32 x, f32 y, f32 z)
    {
        const f32 v[3] = {x, y, z};
        SetValue(name, v, sizeof(v));
    }

    void Material::SetFloat4(core::StringView name, f32 x, f32 y, f32 z, f32 w)
    {
        const f32 v[4] = {x, y, z, w};
        SetValue(name, v, sizeof(v));
    }

    // Stores the components as given; the change to linear values is left to ConvertColors.
    void Material::SetColor(core::StringView name, const core::Color& color) { SetValue(name, &color, 16); }

    void Material::SetTexture(core::StringView name, rhi::TextureView* view)
    {
        i32 found = FindProperty(name);
        if (found >= 0 && IsTextureType(m_properties[static_cast<usize>(found)].type))
        {
            // Keyed by property index, not by name. The revision moves on every accepted call,
            // even if the same view is set again.
            m_textures.InsertOrAssign(static_cast<u64>(found), view);
            ++m_bindingRevision;
        }
    }

    void Material::AddPendingTexture(core::StringView slot, core::Ref<resource::ResourceHandle> handle)
    {
        // Null handles are turned away here because ResolvePendingTextures dereferences each
        // handle without a check.
        if (!handle)
            return;
        PendingTexture pending;
        pending.slot = core::WideString(slot, m_allocator);
        pending.handle = static_cast<core::Ref<resource::ResourceHandle>&&>(handle);
        m_pendingTextures.PushBack(static_cast<PendingTexture&&>(pending));
    }

    void LogTextureNotLoaded(core::StringView material, core::StringView slot)
    {
        core::Log(core::LogLevel::Warning, "Materials",
                  "material '{}': texture for slot '{}' failed to bind (no product / no texture factory?)", material, slot);
        // The texture factory is there (without one no slot is asked for): its asset did not load.
        core::Log(core::LogLevel::Warning, "Materials",
                  "material '{}': the texture for slot '{}' did not load; the slot keeps its default", material, slot);
    }

    // Returns true when at least one texture was bound in this pass. Entries still loading stay in
    // the list, so the call can be repeated until they settle.
    bool Material::ResolvePendingTextures()
    {
        bool bound = false;
        // Walks backwards so that removing entry i doesn't disturb the indices still to be
        // visited.
        for (usize i = m_pendingTextures.Size(); i-- > 0;)
        {
            PendingTexture& pending = m_pendingTextures[i];
            core::RefCounted* instance = pending.handle->Instance();
            // Only a handle that has no instance and is still loading keeps waiting; any other one
            // is settled in this pass.
            if (instance == nullptr && pending.handle->State() == resource::ResourceHandleState::Loading)
                continue;
            const auto* texture = core::Cast<assets::Texture>(instance);
            if (texture == nullptr)
                LogTextureNotLoaded(m_name.View(), pending.slot.View());
            else if (texture->View() == nullptr)
                core::Log(core::LogLevel::Warning, "Materials", "material '{}': texture for slot '{}' has no GPU view",
                          m_name.View(), pending.slot.View());
            else
            {
                SetTexture(pending.slot.View(), texture->View());
                core::Log(core::LogLevel::Debug, "Materials", "material '{}': slot '{}' bound", m_name.View(),
                          pending.slot.View());
                bound = true;
            }
            // Reached after success and failure alike, so a texture that could not be bound is
            // reported once and not tried again.
            m_pendingTextures.RemoveAt(i);
        }
        return bound;
    }

    void Material::SetSampler(core::StringView name, rhi::Sampler* sampler)
    {
        i32 found = FindProperty(name);
        if (found >= 0 && IsSamplerType(m_properties[static_cast<usize>(found)].type))
        {
            m_samplers.InsertOrAssign(static_cast<u64>(found), sampler);
            ++m_bindingRevision;
        }
    }

    // Builds the new block completely before it touches m_blocks. Names are copied into the
    // material's store, so the caller's strings need not outlive the call.
    void Material::SetPropertyBlock(core::StringView name, u32 variantFlag, u32 gateIndex, u32 declaredSize,
                                    core::Span<const MaterialProperty> properties, core::Span<const u8> values)
    {
        PropertyBlock block;
        block.properties = core::Array<MaterialProperty>(m_allocator);
        block.values = core::Array<u8>(m_allocator);
        block.name = StoreName(name);
        block.variantFlag = variantFlag;
        block.gateIndex = gateIndex;
        // The declared size is only a starting point; properties that reach further enlarge it. A
        // declared 20 gives 32, and a property at offset 32 with size 12 ends at 44 and raises it
        // to 48.
        u64 size = RoundUp16Wide(declaredSize);
        block.properties.Reserve(properties.Size());
        for (const MaterialProperty& property : properties)
        {
            MaterialProperty stored = property;
            stored.name = StoreName(property.name);
            block.properties.PushBack(stored);
            // The sum is made in 64 bits because offset and size come from outside and could wrap
            // in 32.
            u64 end = RoundUp16Wide(u64(property.offset) + property.size);
            if (end > size)
                size = end;
        }
        block.size = static_cast<u32>(size < kMaxBlockBytes ? size : kMaxBlockBytes);
        block.values.Resize(block.size, 0);
        // Surplus values are cut off; when there are too few, the rest of the block keeps the
        // zeros from Resize.
        usize count = values.Size() < block.size ? values.Size() : block.size;
        if (count != 0)
            std::memcpy(block.values.Data(), values.Data(), count);

        // A block of the same name is replaced in its old position, so the indices of the other
        // blocks don't move.
        i32 existing = FindPropertyBlock(block.name);
        if (existing >= 0)
            m_blocks[static_cast<usize>(existing)] = std::move(block);
        else
            m_blocks.PushBack(std::move(block));
    }

    // Turns an effect description into a block: the types are translated, each binding is the
    // property's position in the list, and the defaults are packed into bytes before
    // SetPropertyBlock stores it all.
    void Material::AddPropertyBlock(const shaders::ShaderEffect& effect)
    {
        core::Array<u8> defaults(m_allocator);
        defaults.Resize(static_cast<usize>(effect.constantBufferSize < kMaxBlockBytes ? effect.constantBufferSize : kMaxBlockBytes), 0);
        core::Array<MaterialProperty> properties(m_allocator);
        properties.Reserve(effect.properties.Size());
        for (usize i = 0; i < effect.properties.Size(); ++i)
        {
            const shaders::EffectProperty& source = effect.properties[i];
            MaterialProperty property;
            property.name = source.name.View();
            property.type = MaterialTypeOfEffectType(source.type);
            property.binding = static_cast<u32>(i);
            property.offset = source.offset;
            property.size = source.size;
            properties.PushBack(property);
            // The property is already in the list at this point, so skipping only leaves its
            // default bytes at zero and the positions still match gateIndex.
            if (source.size == 0 || !Fits(source.offset, source.size, defaults.Size()))
                continue;
            // Defaults are given as floats, but an integer property needs integer bits. A default
            // of 2.9 is stored as the integer 2, not as the bit pattern of 2.9f.
            if (source.type == static_cast<u8>(shaders::EffectPropertyType::Int))
            {
                i32 value = TruncateToInt(source.defaultValue[0]);
                std::memcpy(defaults.Data() + source.offset, &value, source.size < 4 ? source.size : 4);
            }
            else
            {
                // At most 16 bytes come from the default; a larger property keeps zeros after
                // them.
                std::memcpy(defaults.Data() + source.offset, source.defaultValue, source.size < 16 ? source.size : 16);
            }
        }
        SetPropertyBlock(effect.name.View(), effect.variantFlag, effect.gateIndex, effect.constantBufferSize,
                         properties.AsSpan(), defaults.AsSpan());
    }

    // Builds the blocks for the effects whose flag is in the mask, in the order of `effects`.
    // Values set earlier survive where the property still matches, and blocks that no selected
    // effect names are dropped.
    void Material::RebuildPropertyBlocks(core::Span<const shaders::ShaderEffect> effects, u32 mask)
    {
        core::Array<PropertyBlock> rebuilt(m_allocator);
        for (const shaders::ShaderEffect& effect : effects)
        {
            if ((effect.variantFlag & mask) == 0)
                continue;
            PropertyBlock old;
            bool hadOld = false;
            i32 oldIndex = FindPropertyBlock(effect.name.View());
            if (oldIndex >= 0)
            {
                old = std::move(m_blocks[static_cast<usize>(oldIndex)]);
                m_blocks.RemoveAt(static_cast<usize>(oldIndex));
                hadOld = true;
            }
            // No block of that name is left, so the new one is appended last.
            AddPropertyBlock(effect);
            PropertyBlock fresh = std::move(m_blocks.Back());
            m_blocks.PopBack();
            if (hadOld)
            {
                // The offset may differ between the old and the new layout, so values are moved by
                // name. Type and size must be equal, otherwise the bytes would be read as
                // something else; such properties keep the effect's default.
                for (const MaterialProperty& property : fresh.properties)
                {
                    const MaterialProperty* previous = old.FindProperty(property.name);
                    if (previous == nullptr || previous->type != property.type || previous->size != property.size ||
                        !Fits(property.offset, property.size, fresh.values.Size()) ||
                        !Fits(previous->offset, previous->size, old.values.Size()) || property.size == 0)
                        continue;
                    std::memcpy(fresh.values.Data() + property.offset, old.values.Data() + previous->offset, property.size);
                }
            }
            rebuilt.PushBack(std::move(fresh));
        }
        // Old blocks still in m_blocks here belong to no selected effect and go away with this
        // assignment.
        m_blocks = std::move(rebuilt);

        // Every effect's buffer is declared at one register: only the first sized block reaches the shader.
        u32 sized = 0;
        core::StringView first;
        for (const PropertyBlock& block : m_blocks)
        {
            if (block.size == 0)
                continue;
            if (sized++ == 0)
                first = block.name;
        }
        if (sized > 1)
            core::Log(core::LogLevel::Warning, "Materials",
                      "material '{}' switches on {} sized effects; they share b1, space2 and only '{}' reaches the shader",
                      m_name.View(), sized, first);
    }

    // The copy has its own id, names and value bytes but shares the texture views, samplers and
    // pending handles. Since it holds its own pending list, it has to resolve those textures
    // itself.
    core::Ref<Material> Material::Clone(core::Allocator* allocator) const
    {
        core::Ref<Material> copy = core::MakeRef<Material>(allocator);
        if (!copy)
            return copy;
        copy->m_samplerU = m_samplerU;
        copy->m_samplerV = m_samplerV;
        copy->m_name = core::WideString(m_name.View(), copy->m_allocator);
        copy->m_depthShaderName = core::WideString(m_depthShaderName.View(), copy->m_allocator);
        copy->m_pickShaderName = core::WideString(m_pickShaderName.View(), copy->m_allocator);
        copy->m_shaderFlags = m_shaderFlags;
        // Copies a shader view that still points into this material's string. SetShaderName on the
        // next line must follow, as it gives the copy its own string and redirects the view.
        copy->m_key = m_key;
        copy->SetShaderName(m_shaderName.View());
        // Adding the properties in the same order keeps their indices equal, which is what lets
        // the texture and sampler maps be copied below by key.
        for (const MaterialProperty& property : m_properties)
            copy->AddProperty(property);
        copy->EnsureDataSize();
        copy->SetData(m_data.AsSpan());
        for (const PropertyBlock& block : m_blocks)
            copy->SetPropertyBlock(block.name, block.variantFlag, block.gateIndex, block.size, block.properties.AsSpan(),
                                   block.values.AsSpan());
        for (const auto& entry : m_textures)
            copy->m_textures.InsertOrAssign(entry.key, entry.value);
        for (const auto& entry : m_samplers)
            copy->m_samplers.InsertOrAssign(entry.key, entry.value);
        for (const PendingTexture& pending : m_pendingTextures)
            copy->AddPendingTexture(pending.slot.View(), pending.handle);
        return copy;
    }

    // Covers the uniform size, the type and binding of each property in order, and the number of
    // blocks with a size. Names, offsets and values are left out, so materials that differ only in
    // those share a hash. A uniform size of 32 with no properties or blocks gives 559 * 31 + 40503
    // = 57832.
    u64 Material::LayoutHash() const
    {
        u64 h = u64(m_uniformSize) + 527;
        for (const MaterialProperty& property : m_properties)
            h = h * 961 + u64(property.type) * 31 + property.binding;
        u64 sized = 0;
        for (const PropertyBlock& block : m_blocks)
            sized += block.size > 0 ? 1 : 0;
        return h * 31 + sized + 40503;
    }

    // Asks only about constant data: a material with nothing but textures and samplers returns
    // false.
    bool Material::HasGpuData() const
    {
        if (m_uniformSize != 0)
            return true;
        for (const PropertyBlock& block : m_blocks)
        {
            if (block.size != 0)
                return true;
        }
        return false;
    }
} // namespace materials
