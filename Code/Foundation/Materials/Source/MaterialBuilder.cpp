/*
 * Builds a Material through chained calls: the constructor creates it, the setters write its name,
 * shader and key fields, the Add calls append properties, and Finish hands it over. Uniforms and
 * resources draw binding numbers from one shared counter, and uniforms also advance a byte offset
 * through PackOffset, so the order of the Add calls decides the layout. If no material could be
 * allocated, the chained calls just return the builder and Finish returns an empty reference.
 */
#include "Materials/MaterialBuilder.h"

#include "Core/Math/Color.h"
#include "Materials/Material.h"

namespace materials
{
    // Places a value at the next offset, moving it up to a 16-byte boundary if it would otherwise
    // cross one. With offset at 4, a size of 12 ends at byte 15 and stays at 4; a size of 16 would
    // reach byte 19, so it goes to 16 and offset becomes 32.
    u32 PackOffset(u32& offset, u32 size)
    {
        u32 placed = offset;
        // The zero test comes first because size - 1 would wrap for an empty value at offset 0.
        if (size != 0 && placed / 16 != (placed + size - 1) / 16)
            placed = (placed + 15u) & ~15u;
        offset = placed + size;
        return placed;
    }

    MaterialBuilder::MaterialBuilder(core::StringView name) : m_material(core::MakeRef<Material>(core::DefaultAllocator()))
    {
        if (m_material)
            m_material->SetName(name);
    }

    MaterialBuilder::~MaterialBuilder() = default;

    MaterialBuilder& MaterialBuilder::SetShader(core::StringView name)
    {
        if (m_material)
            m_material->SetShaderName(name);
        return *this;
    }

    MaterialBuilder& MaterialBuilder::SetShaderFlags(u32 flags)
    {
        if (m_material)
            m_material->SetShaderFlags(flags);
        return *this;
    }

    MaterialBuilder& MaterialBuilder::SetVertexLayout(u8 layout)
    {
        if (m_material)
            m_material->Key().vertexLayout = layout;
        return *this;
    }

    MaterialBuilder& MaterialBuilder::SetCullMode(u8 mode)
    {
        if (m_material)
            m_material->Key().cullMode = mode;
        return *this;
    }

    MaterialBuilder& MaterialBuilder::DoubleSided() { return SetCullMode(0); }

    MaterialBuilder& MaterialBuilder::SetBlendMode(u8 mode)
    {
        if (m_material)
            m_material->Key().blendMode = mode;
        return *this;
    }

    MaterialBuilder& MaterialBuilder::SetDepthMode(u8 mode)
    {
        if (m_material)
            m_material->Key().depthMode = mode;
        return *this;
    }

    // Sets two key fields at once, so a SetBlendMode or SetDepthMode call later in the chain
    // overrides its half of the preset.
    MaterialBuilder& MaterialBuilder::Transparent() { return SetBlendMode(2).SetDepthMode(2); }

    MaterialBuilder& MaterialBuilder::Additive() { return SetBlendMode(3).SetDepthMode(2); }

    MaterialBuilder& MaterialBuilder::AddUniform(core::StringView name, u8 type, const f32* values, u32 size)
    {
        if (!m_material)
            return *this;
        MaterialProperty property;
        property.name = name;
        property.type = type;
        property.binding = m_nextBinding++;
        property.offset = PackOffset(m_nextOffset, size);
        property.size = size;
        // The value goes in last: SetValue gets a name rather than an offset, so the property must
        // already be registered and the data sized to hold it.
        m_material->AddProperty(property);
        m_material->EnsureDataSize();
        m_material->SetValue(name, values, size);
        return *this;
    }

    MaterialBuilder& MaterialBuilder::AddFloat(core::StringView name, f32 value)
    {
        return AddUniform(name, static_cast<u8>(MaterialPropertyType::Float), &value, 4);
    }

    MaterialBuilder& MaterialBuilder::AddFloat2(core::StringView name, f32 x, f32 y)
    {
        const f32 v[2] = {x, y};
        return AddUniform(name, static_cast<u8>(MaterialPropertyType::Float2), v, 8);
    }

    MaterialBuilder& MaterialBuilder::AddFloat3(core::StringView name, f32 x, f32 y, f32 z)
    {
        const f32 v[3] = {x, y, z};
        return AddUniform(name, static_cast<u8>(MaterialPropertyType::Float3), v, 12);
    }

    MaterialBuilder& MaterialBuilder::AddFloat4(core::StringView name, f32 x, f32 y, f32 z, f32 w)
    {
        const f32 v[4] = {x, y, z, w};
        return AddUniform(name, static_cast<u8>(MaterialPropertyType::Float4), v, 16);
    }

    // Stores the same 16 bytes as AddFloat4. The type makes the difference: it stays in the
    // property list that the GPU cache passes to ConvertColors on upload.
    MaterialBuilder& MaterialBuilder::AddColor(core::StringView name, const core::Color& color)
    {
        const f32 v[4] = {color.r, color.g, color.b, color.a};
        return AddUniform(name, static_cast<u8>(MaterialPropertyType::Color), v, 16);
    }

    MaterialBuilder& MaterialBuilder::AddColorHdr(core::StringView name, const core::Color& color)
    {
        const f32 v[4] = {color.r, color.g, color.b, color.a};
        return AddUniform(name, static_cast<u8>(MaterialPropertyType::ColorHdr), v, 16);
    }

    // Uses up a binding number but leaves m_nextOffset alone, since a texture or sampler takes no
    // room in the uniform data.
    MaterialBuilder& MaterialBuilder::AddResource(core::StringView name, u8 type)
    {
        if (!m_material)
            return *this;
        MaterialProperty property;
        property.name = name;
        property.type = type;
        property.binding = m_nextBinding++;
        m_material->AddProperty(property);
        return *this;
    }

    MaterialBuilder& MaterialBuilder::AddTexture(core::StringView name, rhi::TextureView* view)
    {
        AddResource(name, static_cast<u8>(MaterialPropertyType::Texture2D));
        // A null view still leaves the slot declared; the GPU cache binds a 1x1 default when an
        // instance has no texture there.
        if (m_material && view != nullptr)
            m_material->SetTexture(name, view);
        return *this;
    }

    MaterialBuilder& MaterialBuilder::AddTextureCube(core::StringView name, rhi::TextureView* view)
    {
        AddResource(name, static_cast<u8>(MaterialPropertyType::TextureCube));
        if (m_material && view != nullptr)
            m_material->SetTexture(name, view);
        return *this;
    }

    MaterialBuilder& MaterialBuilder::AddSampler(core::StringView name, rhi::Sampler* sampler)
    {
        AddResource(name, static_cast<u8>(MaterialPropertyType::Sampler));
        if (m_material && sampler != nullptr)
            m_material->SetSampler(name, sampler);
        return *this;
    }

    MaterialBuilder& MaterialBuilder::AddEffect(const shaders::ShaderEffect& effect)
    {
        if (m_material)
            m_material->AddPropertyBlock(effect);
        return *this;
    }

    core::Ref<Material> MaterialBuilder::Finish()
    {
        // AddEffect and AddResource do not size the data themselves, so it is done once more here.
        if (m_material)
            m_material->EnsureDataSize();
        // A member is not moved implicitly on return, hence the std::move. Treat the builder as
        // spent afterwards.
        return std::move(m_material);
    }
} // namespace materials
