#pragma once
// The runtime material (rtti::materials): its shader and render state, a flat property list whose
// uniform values live in one byte block, one property block per switched-on shader effect, and
// the texture and sampler bindings of its resource properties.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Materials/PipelineKey.h"
#include "Resource/ResourceHandle.h"

namespace core
{
    struct Color;
}

namespace rhi
{
    class TextureView;
    class Sampler;
} // namespace rhi

namespace shaders
{
    struct ShaderEffect;
}

namespace materials
{
    // The type of a material property (one byte); values 14..255 have no size.
    enum class MaterialPropertyType : u8
    {
        Float = 0,
        Float2 = 1,
        Float3 = 2,
        Float4 = 3,
        Int = 4,
        Int2 = 5,
        Int3 = 6,
        Int4 = 7,
        Float4x4 = 8,
        Texture2D = 9,
        TextureCube = 10,
        Sampler = 11,
        Color = 12,
        ColorHdr = 13,
    };

    // Byte size of a value of the type: 4, 8, 12, 16, 4, 8, 12, 16, 64, 0, 0, 0, 16, 16, else 0.
    u32 MaterialPropertySize(u8 type);
    // 9 or 10.
    inline bool IsTextureType(u8 type) { return type == 9 || type == 10; }
    // 11.
    inline bool IsSamplerType(u8 type) { return type == 11; }
    // 12 or 13.
    inline bool IsColorType(u8 type) { return type == 12 || type == 13; }
    // Neither a texture nor the sampler (14..255 count as uniform).
    inline bool IsUniformType(u8 type) { return !IsTextureType(type) && !IsSamplerType(type); }
    // The material type of an effect property type (unknown values give Float).
    u8 MaterialTypeOfEffectType(u8 effectType);

    // One property: where its value lives and which slot it binds.
    struct MaterialProperty
    {
        core::StringView name; // a view of a copy the owning material keeps
        u8 type = 0;           // MaterialPropertyType
        u32 binding = 0;
        u32 offset = 0;        // byte offset in the owner's values
        u32 size = 0;          // 0 for textures and samplers
    };

    // The material's copy of one shader effect, with its own values.
    struct PropertyBlock
    {
        static constexpr u32 kNoGate = 0xFFFFFFFFu;

        core::StringView name;
        u32 variantFlag = 0;
        u32 gateIndex = kNoGate; // position of the gate property in `properties`
        u32 size = 0;            // byte size of `values`, a multiple of 16
        core::Array<MaterialProperty> properties;
        core::Array<u8> values;

        // The first property of that name, or null.
        const MaterialProperty* FindProperty(core::StringView name) const;
        // The property at gateIndex, or null when it is out of range.
        const MaterialProperty* GateProperty() const;
        // True when the gate is a Float whose value in `values` is above 0.
        bool IsEnabled() const { return IsEnabled(values.AsSpan()); }
        bool IsEnabled(core::Span<const u8> judged) const;
    };

    // Copies source into destination (at least as long), turning colour properties whose 16 bytes
    // fit the source from sRGB to linear (ColorHdr: rgb times the fourth value, then 1).
    void ConvertColors(core::Span<const MaterialProperty> properties, core::Span<const u8> source, u8* destination);

    // The runtime material. Reference counted; it does not own the views and samplers it binds.
    class Material final : public core::Object
    {
        CORE_REFLECTED_OBJECT(Material, "rtti::materials")

        // A fresh id, empty names, the default key; containers on the block's allocator.
        Material();
        ~Material() override;
        Material(const Material&) = delete;
        Material& operator=(const Material&) = delete;

        // Process-wide id (the first material is 1); a clone gets its own.
        u64 Id() const { return m_id; }
        // Address modes of the default sampler: 0 repeat, 1 mirrored, 2 clamp to edge, 3 border.
        u32 SamplerU() const { return m_samplerU; }
        u32 SamplerV() const { return m_samplerV; }
        void SetSamplerAddress(u32 u, u32 v)
        {
            m_samplerU = u;
            m_samplerV = v;
        }
        // The names are the material's own copies.
        core::StringView Name() const { return m_name; }
        void SetName(core::StringView name) { m_name = name; }
        core::StringView ShaderName() const { return m_shaderName; }
        // Also points the key's shader at the material's own copy.
        void SetShaderName(core::StringView name);
        core::StringView DepthShaderName() const { return m_depthShaderName; }
        void SetDepthShaderName(core::StringView name) { m_depthShaderName = name; }
        core::StringView PickShaderName() const { return m_pickShaderName; }
        void SetPickShaderName(core::StringView name) { m_pickShaderName = name; }
        u32 ShaderFlags() const { return m_shaderFlags; }
        // Also the key's variant flags.
        void SetShaderFlags(u32 flags);
        // The render state; its shader view names this material's shader name.
        const PipelineKey& Key() const { return m_key; }
        PipelineKey& Key() { return m_key; }
        // Replaces the key, keeping its shader view on the material's name and its flags.
        void SetKey(const PipelineKey& key);

        // Lookups by name (byte comparison; the first match wins).
        i32 FindProperty(core::StringView name) const;
        i32 FindPropertyBlock(core::StringView name) const;
        // The block property named "Block.Property" (block position in `block`), or null.
        const MaterialProperty* FindBlockProperty(core::StringView path, u32& block) const;

        // The flat properties, the property blocks and the flat values (views into the material).
        core::Span<const MaterialProperty> Properties() const { return m_properties.AsSpan(); }
        const MaterialProperty& PropertyAt(usize index) const { return m_properties[index]; }
        core::Span<const PropertyBlock> PropertyBlocks() const { return m_blocks.AsSpan(); }
        usize PropertyBlockCount() const { return m_blocks.Size(); }
        const PropertyBlock& PropertyBlockAt(usize index) const { return m_blocks[index]; }
        core::Span<const u8> Data() const { return m_data.AsSpan(); }
        u32 UniformSize() const { return m_uniformSize; }
        // The bound view or sampler of the property at that position, or null.
        rhi::TextureView* Texture(u64 position) const;
        rhi::Sampler* Sampler(u64 position) const;

        // Appends the property (its name copied); a uniform grows the block size to the next
        // multiple of 16 at or past offset + size. No duplicate check.
        void AddProperty(const MaterialProperty& property);
        // Grows the values to the block size, zero-filled; never shrinks.
        void EnsureDataSize();
        // EnsureDataSize, then copies at most the values' size from the start.
        void SetData(core::Span<const u8> bytes);

        // Writes raw bytes to a block property ("Block.Property") or a flat uniform; requests that
        // do not fit are ignored.
        void SetValue(core::StringView name, const void* bytes, usize count);
        void SetFloat(core::StringView name, f32 value) { SetValue(name, &value, 4); }
        void SetFloat2(core::StringView name, f32 x, f32 y);
        void SetFloat3(core::StringView name, f32 x, f32 y, f32 z);
        void SetFloat4(core::StringView name, f32 x, f32 y, f32 z, f32 w);
        void SetColor(core::StringView name, const core::Color& color);
        // Binds a view to a flat texture property (types 9 and 10); otherwise nothing.
        void SetTexture(core::StringView name, rhi::TextureView* view);
        // Binds a sampler to a flat sampler property; otherwise nothing.
        void SetSampler(core::StringView name, rhi::Sampler* sampler);
        // Grows with every texture or sampler binding, so that instances prepared before it rebuild.
        u32 BindingRevision() const { return m_bindingRevision; }

        // A texture slot whose resource is still loading; ResolvePendingTextures binds it once the
        // load has published a texture.
        void AddPendingTexture(core::StringView slot, core::Ref<resource::ResourceHandle> handle);
        bool HasPendingTextures() const { return !m_pendingTextures.IsEmpty(); }
        // Binds the pending slots whose loads have finished and drops those that gave no texture
        // with a view (a Warning each); the slots still loading stay. True when a slot was bound.
        bool ResolvePendingTextures();

        // Adds or replaces (in place, by name) a block with the given layout and values; a block
        // never grows past the 64 KiB of one constant buffer.
        void SetPropertyBlock(core::StringView name, u32 variantFlag, u32 gateIndex, u32 declaredSize,
                              core::Span<const MaterialProperty> properties, core::Span<const u8> values);
        // A block from a shader effect with its declared defaults.
        void AddPropertyBlock(const shaders::ShaderEffect& effect);
        // Makes the blocks follow the effects whose flag meets the mask, in the effects' order,
        // keeping values of properties with the same name, type and size.
        void RebuildPropertyBlocks(core::Span<const shaders::ShaderEffect> effects, u32 mask);

        // A copy (new id) from the allocator, or null when the allocation fails.
        core::Ref<Material> Clone(core::Allocator* allocator) const;
        // The hash of the bind group layout: block size, flat types and bindings, sized blocks.
        u64 LayoutHash() const;
        // True when there is a flat block or a sized property block.
        bool HasGpuData() const;
        // ConvertColors over the flat properties.
        void ConvertForUpload(core::Span<const u8> source, u8* destination) const
        {
            ConvertColors(Properties(), source, destination);
        }

    private:
        core::StringView StoreName(core::StringView name);

        core::Allocator* m_allocator;
        u64 m_id;
        u32 m_samplerU = 0;
        u32 m_samplerV = 0;
        core::WideString m_name;
        core::WideString m_shaderName;
        core::WideString m_depthShaderName;
        core::WideString m_pickShaderName;
        u32 m_shaderFlags = 0;
        PipelineKey m_key;
        core::Array<MaterialProperty> m_properties;
        core::Array<core::UniquePtr<core::WideString>> m_nameStore;
        core::Array<PropertyBlock> m_blocks;
        core::Array<u8> m_data;
        u32 m_uniformSize = 0;
        core::HashMap<u64, rhi::TextureView*> m_textures;
        core::HashMap<u64, rhi::Sampler*> m_samplers;
        u32 m_bindingRevision = 0;
        struct PendingTexture
        {
            core::WideString slot;
            core::Ref<resource::ResourceHandle> handle;
        };
        core::Array<PendingTexture> m_pendingTextures;
    };

    // Registers the Material record (once).
    void RegisterMaterialType();
    // The Warning for a texture slot whose texture did not load (the slot keeps its default).
    void LogTextureNotLoaded(core::StringView material, core::StringView slot);
} // namespace materials
