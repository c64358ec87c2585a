/*
 * Builds materials from three fixed presets, chosen by a kind number or a shader name.
 * TemplateMaterialFor looks the name up in kTemplates and passes the row's kind to
 * BuildTemplateMaterial, which supplies neutral defaults to one of the three Build functions.
 * Those functions can also be called directly with other values and another shader name. The
 * property names they declare are plain strings, so code that sets a property later must use the
 * same spelling.
 */
#include "Materials/MaterialTemplates.h"

#include "Core/Math/Color.h"
#include "Materials/Material.h"
#include "Materials/MaterialBuilder.h"

namespace materials
{
    namespace
    {
        // BuildTemplateMaterial indexes this table with fixed positions, so a row's index must
        // stay equal to its kind: kind 2 takes its shader name from kTemplates[2].
        constexpr MaterialTemplate kTemplates[] = {
            {0, "forward", "pbr", "PBR"},
            {1, "unlit", "unlit", "Unlit"},
            {2, "phong", "phong", "Phong"},
        };

        constexpr core::Color kWhite(1, 1, 1, 1);
        constexpr core::Color kBlack(0, 0, 0, 1);
    } // namespace

    // The result points into static storage, so it stays valid and must not be freed. An unknown
    // name gives null.
    const MaterialTemplate* FindMaterialTemplate(core::StringView shaderName)
    {
        for (const MaterialTemplate& row : kTemplates)
        {
            if (shaderName == core::StringView(row.shaderName))
                return &row;
        }
        return nullptr;
    }

    // Textures and the sampler are declared with null, which gives the material those slots before
    // a real resource exists.
    core::Ref<Material> BuildPbrTemplate(core::StringView materialName, const core::Color& baseColor, f32 metallic,
                                         f32 roughness, core::StringView shaderName)
    {
        return MaterialBuilder(materialName)
            .SetShader(shaderName)
            .SetVertexLayout(4)
            .AddColor("BaseColor", baseColor)
            .AddFloat("Metallic", metallic)
            .AddFloat("Roughness", roughness)
            .AddColorHdr("EmissiveColor", kBlack)
            .AddFloat("OcclusionStrength", 1.0f)
            .AddFloat("NormalScale", 1.0f)
            .AddFloat("AlphaCutoff", 0.5f)
            .AddTexture("AlbedoMap", nullptr)
            .AddTexture("NormalMap", nullptr)
            .AddTexture("MetallicRoughnessMap", nullptr)
            .AddTexture("OcclusionMap", nullptr)
            .AddTexture("EmissiveMap", nullptr)
            .AddSampler("MainSampler", nullptr)
            .Finish();
    }

    core::Ref<Material> BuildPhongTemplate(core::StringView materialName, const core::Color& baseColor,
                                           const core::Color& specularColor, f32 shininess, core::StringView shaderName)
    {
        return MaterialBuilder(materialName)
            .SetShader(shaderName)
            .SetVertexLayout(4)
            .AddColor("BaseColor", baseColor)
            .AddColor("SpecularColor", specularColor)
            .AddColorHdr("EmissiveColor", kBlack)
            .AddFloat("Shininess", shininess)
            .AddFloat("NormalScale", 1.0f)
            .AddFloat("AlphaCutoff", 0.5f)
            .AddTexture("AlbedoMap", nullptr)
            .AddTexture("SpecularMap", nullptr)
            .AddTexture("NormalMap", nullptr)
            .AddTexture("EmissiveMap", nullptr)
            .AddSampler("MainSampler", nullptr)
            .Finish();
    }

    core::Ref<Material> BuildUnlitTemplate(core::StringView materialName, const core::Color& baseColor,
                                           core::StringView shaderName)
    {
        return MaterialBuilder(materialName)
            .SetShader(shaderName)
            .SetVertexLayout(4)
            .AddColor("BaseColor", baseColor)
            .AddTexture("AlbedoMap", nullptr)
            .AddSampler("MainSampler", nullptr)
            .Finish();
    }

    core::Ref<Material> BuildTemplateMaterial(u32 kind, core::StringView materialName)
    {
        switch (kind)
        {
        case 1: return BuildUnlitTemplate(materialName, kWhite, kTemplates[1].shaderName);
        case 2: return BuildPhongTemplate(materialName, kWhite, kBlack, 20.0f, kTemplates[2].shaderName);
        // Kind 0 and every unlisted kind land here, so kind 7 also yields a PBR material with the
        // "forward" shader.
        default: return BuildPbrTemplate(materialName, kWhite, 0.0f, 0.5f, kTemplates[0].shaderName);
        }
    }

    core::Ref<Material> TemplateMaterialFor(core::StringView shaderName)
    {
        const MaterialTemplate* row = FindMaterialTemplate(shaderName);
        // An unknown shader name gives an empty Ref instead of the PBR fallback, so callers must
        // test the result.
        return row != nullptr ? BuildTemplateMaterial(row->kind, "__template") : core::Ref<Material>();
    }
} // namespace materials
