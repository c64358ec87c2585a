/*
 * Gives each instance its own copy of a material's uniform bytes and property block bytes, plus
 * sparse texture and sampler overrides. The setters look a name up in the material, check its kind
 * and range, write the copy or the override map, and then mark values or bindings as changed. A
 * first mark hands the instance to the listener unless it is queued already. The readers prefer
 * the instance's own data and fall back to the material's.
 */
#include "Materials/MaterialInstance.h"

#include "Materials/Material.h"

#include <cstring>

namespace materials
{
    namespace
    {
        // Subtracting from available avoids the wrap that offset + count could have. With 16 bytes
        // available, offset 12 and count 4 fit, while count 5 fails because 5 > 16 - 12.
        bool Fits(u64 offset, u64 count, u64 available) { return offset <= available && count <= available - offset; }
    } // namespace

    MaterialInstance::MaterialInstance(materials::Material* material) : m_material(material)
    {
        if (material == nullptr)
            return;
        if (material->UniformSize() != 0)
        {
            // The zero fill gives known bytes to the tail when the material's data is shorter than
            // its uniform size.
            m_values.Resize(material->UniformSize(), 0);
            core::Span<const u8> data = material->Data();
            usize count = data.Size() < m_values.Size() ? data.Size() : m_values.Size();
            if (count != 0)
                std::memcpy(m_values.Data(), data.Data(), count);
        }
        // Copies are kept in the material's block order, because later lookups use the material's
        // block index directly on m_blockValues.
        for (const PropertyBlock& block : material->PropertyBlocks())
            m_blockValues.PushBack(block.values);
    }

    // The listener receives the pointer while the members still exist, so this is its last chance
    // to use the instance.
    MaterialInstance::~MaterialInstance()
    {
        if (m_listener != nullptr)
            m_listener->OnInstanceDestroyed(this);
    }

    // One bit per property position, 64 to a word: position 70 is bit 6 of word 1. Positions from
    // 128 up are not tracked.
    void MaterialInstance::Record(u64 position)
    {
        if (position < 128)
            m_overridden[position / 64] |= u64(1) << (position % 64);
    }

    void MaterialInstance::Forget(u64 position)
    {
        if (position < 128)
            m_overridden[position / 64] &= ~(u64(1) << (position % 64));
    }

    bool MaterialInstance::IsOverridden(u64 position) const
    {
        return position < 128 && (m_overridden[position / 64] & (u64(1) << (position % 64))) != 0;
    }

    // While the flag is still set, further changes return at once, so a run of SetValue calls
    // reaches the listener at most once. m_queued is only read here, which keeps an instance
    // already queued for a bindings change from being queued again.
    void MaterialInstance::MarkValuesChanged()
    {
        if (m_valuesChanged != 0)
            return;
        m_valuesChanged = 1;
        if (m_queued == 0 && m_listener != nullptr)
            m_listener->QueueInstance(this);
    }

    void MaterialInstance::MarkBindingsChanged()
    {
        if (m_bindingsChanged != 0)
            return;
        m_bindingsChanged = 1;
        if (m_queued == 0 && m_listener != nullptr)
            m_listener->QueueInstance(this);
    }

    // Block properties are looked up first, so a name found in a block hides an ordinary property
    // of the same name. A count below the property's size is accepted and leaves the remaining
    // bytes as they were; a larger one is ignored.
    void MaterialInstance::SetValue(core::StringView name, const void* bytes, usize count)
    {
        if (!m_material || count == 0)
            return;
        u32 block = 0;
        if (const MaterialProperty* property = m_material->FindBlockProperty(name, block))
        {
            // The range is checked against the instance's own copy, which was sized at
            // construction, and not against the material's present block.
            if (block >= m_blockValues.Size() || count > property->size ||
                !Fits(property->offset, count, m_blockValues[block].Size()))
                return;
            std::memcpy(m_blockValues[block].Data() + property->offset, bytes, count);
            MarkValuesChanged();
            return;
        }
        i32 found = m_material->FindProperty(name);
        if (found < 0)
            return;
        const MaterialProperty& property = m_material->PropertyAt(static_cast<usize>(found));
        // Texture and sampler properties have no bytes in m_values, so a name that leads to one is
        // refused here.
        if (!IsUniformType(property.type) || count > property.size || !Fits(property.offset, count, m_values.Size()))
            return;
        std::memcpy(m_values.Data() + property.offset, bytes, count);
        Record(static_cast<u64>(found));
        MarkValuesChanged();
    }

    void MaterialInstance::SetFloat2(core::StringView name, f32 x, f32 y)
    {
        const f32 v[2] = {x, y};
        SetValue(name, v, sizeof(v));
    }

    void MaterialInstance::SetFloat3(core::StringView name, f32 x, f32 y, f32 z)
    {
        const f32 v[3] = {x, y, z};
        SetValue(name, v, sizeof(v));
    }

    void MaterialInstance::SetFloat4(core::StringView name, f32 x, f32 y, f32 z, f32 w)
    {
        const f32 v[4] = {x, y, z, w};
        SetValue(name, v, sizeof(v));
    }

    // A color is written as 16 bytes, so a property with a size of 12 ignores the call.
    void MaterialInstance::SetColor(core::StringView name, const core::Color& color) { SetValue(name, &color, 16); }

    // The map stores the plain pointer and takes no ownership. A null view is an override too: for
    // a tracked position Texture() then returns null instead of the material's view.
    void MaterialInstance::SetTexture(core::StringView name, rhi::TextureView* view)
    {
        i32 found = m_material ? m_material->FindProperty(name) : -1;
        if (found < 0 || !IsTextureType(m_material->PropertyAt(static_cast<usize>(found)).type))
            return;
        m_textureOverrides.InsertOrAssign(static_cast<u64>(found), view);
        Record(static_cast<u64>(found));
        MarkBindingsChanged();
    }

    void MaterialInstance::SetSampler(core::StringView name, rhi::Sampler* sampler)
    {
        i32 found = m_material ? m_material->FindProperty(name) : -1;
        if (found < 0 || !IsSamplerType(m_material->PropertyAt(static_cast<usize>(found)).type))
            return;
        m_samplerOverrides.InsertOrAssign(static_cast<u64>(found), sampler);
        Record(static_cast<u64>(found));
        MarkBindingsChanged();
    }

    // Restores what the material holds now, which can differ from what it held when the instance
    // was made. Uniform and block bytes are copied back, while textures and samplers just lose
    // their map entry.
    void MaterialInstance::ResetProperty(core::StringView name)
    {
        if (!m_material)
            return;
        u32 block = 0;
        if (const MaterialProperty* property = m_material->FindBlockProperty(name, block))
        {
            if (block >= m_blockValues.Size())
                return;
            core::Span<const u8> original = m_material->PropertyBlockAt(block).values.AsSpan();
            // Both sides are checked because the material's block and the instance's copy can
            // differ in size.
            if (!Fits(property->offset, property->size, m_blockValues[block].Size()) ||
                !Fits(property->offset, property->size, original.Size()))
                return;
            if (property->size != 0)
                std::memcpy(m_blockValues[block].Data() + property->offset, original.Data() + property->offset, property->size);
            MarkValuesChanged();
            return;
        }
        i32 found = m_material->FindProperty(name);
        if (found < 0)
            return;
        u64 position = static_cast<u64>(found);
        const MaterialProperty& property = m_material->PropertyAt(position);
        if (IsTextureType(property.type))
        {
            m_textureOverrides.Erase(position);
            MarkBindingsChanged();
        }
        else if (IsSamplerType(property.type))
        {
            m_samplerOverrides.Erase(position);
            MarkBindingsChanged();
        }
        else if (Fits(property.offset, property.size, m_values.Size()))
        {
            core::Span<const u8> data = m_material->Data();
            if (Fits(property.offset, property.size, data.Size()) && property.size != 0)
                std::memcpy(m_values.Data() + property.offset, data.Data() + property.offset, property.size);
            MarkValuesChanged();
        }
        Forget(position);
    }

    // Copies whole blocks from the material, so earlier SetValue and ResetProperty results in
    // those blocks are lost. Blocks whose size no longer matches are left alone, and so are
    // m_values and the texture and sampler overrides.
    void MaterialInstance::SyncProperties()
    {
        if (m_blockValues.IsEmpty() || !m_material)
            return;
        bool copied = false;
        for (usize i = 0; i < m_blockValues.Size() && i < m_material->PropertyBlockCount(); ++i)
        {
            const core::Array<u8>& source = m_material->PropertyBlockAt(i).values;
            if (source.Size() == m_blockValues[i].Size() && source.Size() != 0)
            {
                std::memcpy(m_blockValues[i].Data(), source.Data(), source.Size());
                copied = true;
            }
        }
        if (copied)
            MarkValuesChanged();
    }

    // The material's data is used only when the instance has no bytes of its own, as when the
    // uniform size was 0 at construction.
    core::Span<const u8> MaterialInstance::Values() const
    {
        if (!m_values.IsEmpty() || !m_material)
            return m_values.AsSpan();
        return m_material->Data();
    }

    core::Span<const u8> MaterialInstance::BlockValues(usize block) const
    {
        if (block < m_blockValues.Size())
            return m_blockValues[block].AsSpan();
        if (m_material && block < m_material->PropertyBlockCount())
            return m_material->PropertyBlockAt(block).values.AsSpan();
        return {};
    }

    // An override counts only when both the bit and the map entry are present; otherwise the
    // material answers for that position.
    rhi::TextureView* MaterialInstance::Texture(u64 position) const
    {
        if (IsOverridden(position))
        {
            if (rhi::TextureView* const* view = m_textureOverrides.Find(position))
                return *view;
        }
        return m_material ? m_material->Texture(position) : nullptr;
    }

    rhi::Sampler* MaterialInstance::Sampler(u64 position) const
    {
        if (IsOverridden(position))
        {
            if (rhi::Sampler* const* sampler = m_samplerOverrides.Find(position))
                return *sampler;
        }
        return m_material ? m_material->Sampler(position) : nullptr;
    }
} // namespace materials
