#pragma once
// The built-in material templates, one per built-in shader: "forward" (physically based),
// "unlit" and "phong".

#include "Core/RefCounted.h"
#include "Core/Text/String.h"

namespace core
{
    struct Color;
}

namespace materials
{
    class Material;

    // One row of the template table.
    struct MaterialTemplate
    {
        u32 kind;                // 0 forward, 1 unlit, 2 phong
        const char* shaderName;  // "forward", "unlit", "phong"
        const char* key;         // "pbr", "unlit", "phong"
        const char* displayName; // "PBR", "Unlit", "Phong"
    };

    // The row whose shader name equals `shaderName` byte for byte, or null.
    const MaterialTemplate* FindMaterialTemplate(core::StringView shaderName);
    // Kind 1 builds "unlit", kind 2 "phong", any other kind "forward", with the table defaults.
    core::Ref<Material> BuildTemplateMaterial(u32 kind, core::StringView materialName);
    core::Ref<Material> BuildPbrTemplate(core::StringView materialName, const core::Color& baseColor, f32 metallic,
                                         f32 roughness, core::StringView shaderName);
    core::Ref<Material> BuildPhongTemplate(core::StringView materialName, const core::Color& baseColor,
                                           const core::Color& specularColor, f32 shininess, core::StringView shaderName);
    core::Ref<Material> BuildUnlitTemplate(core::StringView materialName, const core::Color& baseColor,
                                           core::StringView shaderName);
    // The template named "__template" for a built-in shader name, or null for another name.
    core::Ref<Material> TemplateMaterialFor(core::StringView shaderName);
} // namespace materials
