#pragma once
// MaterialBuilder: makes a Material in code, packing its flat uniforms by the constant-buffer rule
// (a value never straddles a 16-byte row) and writing each initial value as it is added.

#include "Core/RefCounted.h"
#include "Core/Text/String.h"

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
    class Material;

    // Places a value of `size` bytes at `offset` (moved to the next multiple of 16 when it would
    // straddle a 16-byte row); `offset` becomes the end of the value; returns the placed offset.
    u32 PackOffset(u32& offset, u32 size);

    // Every step but Finish returns the builder, so calls chain.
    class MaterialBuilder
    {
    public:
        // A new material on the default allocator, named `name`, with the material default key.
        explicit MaterialBuilder(core::StringView name);
        ~MaterialBuilder();
        MaterialBuilder(const MaterialBuilder&) = delete;
        MaterialBuilder& operator=(const MaterialBuilder&) = delete;

        MaterialBuilder& SetShader(core::StringView name);
        MaterialBuilder& SetShaderFlags(u32 flags);
        MaterialBuilder& SetVertexLayout(u8 layout);
        MaterialBuilder& SetCullMode(u8 mode);
        // Cull mode 0.
        MaterialBuilder& DoubleSided();
        MaterialBuilder& SetBlendMode(u8 mode);
        MaterialBuilder& SetDepthMode(u8 mode);
        // Blend 2 with depth 2 (alpha blending, test without writes).
        MaterialBuilder& Transparent();
        // Blend 3 with depth 2.
        MaterialBuilder& Additive();

        MaterialBuilder& AddFloat(core::StringView name, f32 value);
        MaterialBuilder& AddFloat2(core::StringView name, f32 x, f32 y);
        MaterialBuilder& AddFloat3(core::StringView name, f32 x, f32 y, f32 z);
        MaterialBuilder& AddFloat4(core::StringView name, f32 x, f32 y, f32 z, f32 w);
        MaterialBuilder& AddColor(core::StringView name, const core::Color& color);
        MaterialBuilder& AddColorHdr(core::StringView name, const core::Color& color);
        // Resource slots take the next binding and no bytes; a non-null object is bound.
        MaterialBuilder& AddTexture(core::StringView name, rhi::TextureView* view);
        MaterialBuilder& AddTextureCube(core::StringView name, rhi::TextureView* view);
        MaterialBuilder& AddSampler(core::StringView name, rhi::Sampler* sampler);
        // A property block with the effect's defaults.
        MaterialBuilder& AddEffect(const shaders::ShaderEffect& effect);

        // Sizes the values and hands the material over; the builder holds nothing afterwards.
        core::Ref<Material> Finish();

    private:
        MaterialBuilder& AddUniform(core::StringView name, u8 type, const f32* values, u32 size);
        MaterialBuilder& AddResource(core::StringView name, u8 type);

        core::Ref<Material> m_material;
        u32 m_nextOffset = 0;
        u32 m_nextBinding = 0;
    };
} // namespace materials
