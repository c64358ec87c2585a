#pragma once
// The stored form of a material (rtti::materials): shader, pipeline codes, the flat property
// tables with their default bytes, texture slots and effect blocks; its document format, the two
// read-time migrations and the conversions to and from the runtime Material.

#include "Core/Containers/Array.h"
#include "Core/Math/Guid.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"

namespace materials
{
    class Material;
    struct PropertyBlock;

    // The pipeline codes, reflected as anonymous one-byte value types of their own.
    enum MaterialBlendMode : u8
    {
    };
    enum MaterialDepthMode : u8
    {
    };
    enum MaterialCullMode : u8
    {
    };
    enum MaterialVertexLayout : u8
    {
    };

    // One effect block of a source.
    struct MaterialEffect
    {
        core::WideString name;
        u32 flag = 0;               // the variant flag that switches the effect on
        u32 gateIndex = 0xFFFFFFFFu; // the gate property's index; none by default
        u32 uniformSize = 0;
        core::Array<core::WideString> propertyNames;
        core::Array<u8> propertyTypes;
        core::Array<u32> propertyOffsets;
        core::Array<u32> propertySizes;
        core::Array<u8> values;
    };

    // The properties a "forward" source must have, in the order they are checked.
    inline constexpr const char* kForwardShaderProperties[] = {"EmissiveColor", "OcclusionStrength", "NormalScale",
                                                               "AlphaCutoff"};

    // A material asset document. The five property arrays are parallel.
    class MaterialSource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(MaterialSource, "rtti::materials")

        // The payload; in read mode followed by ResolveTemplateColorTypes and MoveWindIntoEffect.
        void Serialize(core::Serializer& serializer) override;

        // True unless the shader is "forward" and a name of kForwardShaderProperties is missing
        // (the first missing one goes to `missing` when given).
        bool HasForwardProperties(core::StringView* missing = nullptr) const;
        // Adds the source's effect blocks to the material (entries from outside that would size a
        // block past 64 KiB are skipped with a Warning).
        void ApplyEffects(Material& material) const;
        // Float4 properties that the built-in template declares as colours take the colour type.
        void ResolveTemplateColorTypes();
        // Sources of built-in shaders: the wind properties move into a "Wind" effect block.
        void MoveWindIntoEffect();

        core::WideString name;
        core::Guid shaderId;
        core::WideString shaderName; // built-in shader name, used when shaderId gives none
        u32 shaderFlags = 0;
        MaterialBlendMode blendMode = MaterialBlendMode(0);
        MaterialDepthMode depthMode = MaterialDepthMode(1);
        MaterialCullMode cullMode = MaterialCullMode(1);
        MaterialVertexLayout vertexLayout = MaterialVertexLayout(4);
        u8 samplerU = 0;
        u8 samplerV = 0;
        core::Array<core::WideString> propertyNames;
        core::Array<u8> propertyTypes;
        core::Array<u32> propertyBindings;
        core::Array<u32> propertyOffsets; // 0xFFFFFFFF: no place in the block
        core::Array<u32> propertySizes;
        core::Array<u8> uniformDefaults;
        core::Array<core::WideString> textureSlots;
        core::Array<core::Guid> textureIds;
        core::Array<MaterialEffect> effects;
    };

    // A new material from the allocator built from the source's tables, values, effects and codes,
    // with `shaderName` as its shader. Entries that would read past "propertyTypes" or place a
    // uniform outside the first 64 KiB are skipped with a Warning on "Materials". Null only when
    // the allocation fails.
    core::Ref<Material> CreateMaterialFromSource(core::Allocator* allocator, const MaterialSource& source,
                                                 core::StringView shaderName);
    // Fills a source from a runtime material (texture slots untouched).
    void MaterialSourceFromMaterial(const Material& material, const core::Guid& shaderId, MaterialSource& target);
    // The stored form of one of a material's property blocks.
    MaterialEffect MaterialEffectFromMaterial(const PropertyBlock& block);

    // Registers Material, MaterialSource, the four code types and the source's create function (once).
    void RegisterMaterialTypes();
} // namespace materials
