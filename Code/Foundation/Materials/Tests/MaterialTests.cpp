/*
 * Exercises materials and their builder by declaring properties and effect blocks, writing values
 * by name, then reading back raw bytes, sizes, keys and hashes. Plain uniforms live in one flat
 * byte array that must be sized before writes reach it, while each property block carries its own
 * bytes. The small helpers at the top build effect descriptions and read floats out of those
 * bytes. Each test creates its own materials, so the tests do not depend on each other's order.
 * Many expectations are exact offsets, sizes or hash values, so a change to packing, rounding or
 * hashing shows up here as a changed number.
 */
#include "Core/Log.h"
#include "Core/Math/Color.h"
#include "Materials/Material.h"
#include "Materials/MaterialBuilder.h"
#include "Shaders/Effects.h"

#include "MaterialsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using materials::Material;
using materials::MaterialProperty;
using materials::MaterialPropertyType;

namespace
{
    // Properties store their type as a raw byte rather than the enum, which is also what lets
    // tests pass values with no enumerator, such as 200.
    u8 T(MaterialPropertyType type) { return static_cast<u8>(type); }

    core::Ref<Material> NewMaterial() { return core::MakeRef<Material>(core::DefaultAllocator()); }

    // Copies the bytes out instead of casting the pointer, so neither alignment nor aliasing
    // matters. Nothing checks the range: the caller must make sure that offset + 4 lies within the
    // span.
    f32 FloatAt(core::Span<const u8> bytes, u32 offset)
    {
        f32 value = 0;
        std::memcpy(&value, bytes.Data() + offset, 4);
        return value;
    }

    // Only the first default component is set, and always as a float, even when the type byte says
    // Int. Type and size are independent arguments, so a test can describe a property whose size
    // does not match its type.
    shaders::EffectProperty EffectFloat(const char* name, u32 offset, f32 value, u8 type = 0, u32 size = 4)
    {
        shaders::EffectProperty property;
        property.name = core::StringView(name);
        property.type = type;
        property.offset = offset;
        property.size = size;
        property.defaultValue[0] = value;
        return property;
    }

    // The gate defaults to index 0, so the first property listed acts as the block's on/off value
    // unless a test says otherwise.
    shaders::ShaderEffect Effect(const char* name, u32 flag, u32 size, std::initializer_list<shaders::EffectProperty> properties,
                                 u32 gate = 0)
    {
        shaders::ShaderEffect effect;
        effect.name = core::StringView(name);
        effect.variantFlag = flag;
        effect.constantBufferSize = size;
        effect.gateIndex = gate;
        for (const shaders::EffectProperty& property : properties)
            effect.properties.PushBack(property);
        return effect;
    }
} // namespace

TEST(Material, NewMaterialDefaults)
{
    core::Ref<Material> a = NewMaterial();
    core::Ref<Material> b = NewMaterial();
    // Ids grow in creation order, so a later material compares greater than an earlier one.
    EXPECT_GT(b->Id(), a->Id());
    EXPECT_TRUE(a->Key().Equals(materials::PipelineKey::OpaqueMesh("", 0)));
    EXPECT_EQ(a->UniformSize(), 0u);
    EXPECT_EQ(a->GetType(), core::TypeInfoOf<Material>());
    EXPECT_STREQ(a->GetType()->nameSpace, "rtti::materials");
    a->SetShaderName("forward");
    a->SetShaderFlags(0x40);
    // Compares addresses, not text: the key's shader is a view into the material's own name, so
    // setting the name has to repoint the key as well.
    EXPECT_EQ(a->Key().shader.Data(), a->ShaderName().Data());
    EXPECT_EQ(a->Key().variantFlags, 0x40u);
}

TEST(Material, PropertyTypeSizesAndKinds)
{
    struct Row { u8 type; u32 size; bool texture; bool sampler; bool color; };
    // Types are written as raw bytes so that the last two rows can cover values past the known
    // types. Those have size 0 and belong to none of the texture, sampler or colour groups.
    const Row rows[] = {{0, 4, false, false, false},   {1, 8, false, false, false},   {2, 12, false, false, false},
                        {3, 16, false, false, false},  {4, 4, false, false, false},   {5, 8, false, false, false},
                        {6, 12, false, false, false},  {7, 16, false, false, false},  {8, 64, false, false, false},
                        {9, 0, true, false, false},    {10, 0, true, false, false},   {11, 0, false, true, false},
                        {12, 16, false, false, true},  {13, 16, false, false, true},  {14, 0, false, false, false},
                        {255, 0, false, false, false}};
    for (const Row& row : rows)
    {
        EXPECT_EQ(materials::MaterialPropertySize(row.type), row.size) << int(row.type);
        EXPECT_EQ(materials::IsTextureType(row.type), row.texture) << int(row.type);
        EXPECT_EQ(materials::IsSamplerType(row.type), row.sampler) << int(row.type);
        EXPECT_EQ(materials::IsColorType(row.type), row.color) << int(row.type);
        // Uniform means "neither texture nor sampler", so the unknown types 14 and 255 count as
        // uniforms even though their size is 0.
        EXPECT_EQ(materials::IsUniformType(row.type), !row.texture && !row.sampler) << int(row.type);
    }
}

// The uniform size is the furthest end of a uniform property, rounded up to 16 bytes. Tint ends at
// 20 + 12 = 32; Scale ends at 4 and changes nothing; Albedo's 4000 + 64 is skipped because it is a
// texture; Odd ends at 44, which rounds to 48.
TEST(Material, UniformSizeOnlyGrowsWithUniforms)
{
    core::Ref<Material> m = NewMaterial();
    m->AddProperty({"Tint", T(MaterialPropertyType::Float3), 0, 20, 12});
    EXPECT_EQ(m->UniformSize(), 32u);
    m->AddProperty({"Scale", T(MaterialPropertyType::Float), 1, 0, 4});
    EXPECT_EQ(m->UniformSize(), 32u);
    m->AddProperty({"Albedo", T(MaterialPropertyType::Texture2D), 2, 4000, 64});
    EXPECT_EQ(m->UniformSize(), 32u);
    // A type past the table counts as a uniform.
    m->AddProperty({"Odd", 200, 3, 40, 4});
    EXPECT_EQ(m->UniformSize(), 48u);

    // Flat writes wait for the values to be sized.
    m->SetFloat("Scale", 2.0f);
    // The write above was dropped, not queued, which is why the same value is set again once the
    // data has its 48 bytes.
    EXPECT_TRUE(m->Data().IsEmpty());
    m->EnsureDataSize();
    ASSERT_EQ(m->Data().Size(), 48u);
    m->SetFloat("Scale", 2.0f);
    EXPECT_EQ(FloatAt(m->Data(), 0), 2.0f);
    // Wrong sizes and resource properties are ignored.
    m->SetFloat4("Scale", 9, 9, 9, 9);
    EXPECT_EQ(FloatAt(m->Data(), 0), 2.0f);
    m->SetFloat("Albedo", 3.0f);
    // No property covers offset 4, so it must still hold the zero it got when the data was sized.
    EXPECT_EQ(FloatAt(m->Data(), 4), 0.0f);
}

// A dotted name is looked up as block, then property. With no matching block the whole string is
// tried as a flat property name, so "Missing.Strength" lands at flat offset 4. A name without a
// dot goes to the flat data, even when a block is also called "Wind".
TEST(Material, BlockPathsAndFlatFallback)
{
    core::Ref<Material> m = NewMaterial();
    m->AddProperty({"Wind", T(MaterialPropertyType::Float), 0, 0, 4});
    m->AddProperty({"Missing.Strength", T(MaterialPropertyType::Float), 1, 4, 4});
    m->EnsureDataSize();
    const MaterialProperty blockProps[] = {{"Strength", 0, 0, 0, 4}, {"Speed", 0, 1, 4, 4}};
    m->SetPropertyBlock("Wind", 256, 0, 16, blockProps, {});

    m->SetFloat("Wind.Strength", 0.75f);
    EXPECT_EQ(FloatAt(m->PropertyBlockAt(0).values.AsSpan(), 0), 0.75f);
    m->SetFloat("Wind", 1.5f);
    EXPECT_EQ(FloatAt(m->Data(), 0), 1.5f);
    m->SetFloat("Missing.Strength", 2.5f);
    EXPECT_EQ(FloatAt(m->Data(), 4), 2.5f);
    // 16 bytes into a 4-byte block property: nothing.
    m->SetFloat4("Wind.Speed", 9, 9, 9, 9);
    // Speed sits at offset 4 of a 16-byte block, so a 16-byte write there would have ended at 20,
    // past the block's values.
    EXPECT_EQ(FloatAt(m->PropertyBlockAt(0).values.AsSpan(), 4), 0.0f);

    // 99 is a marker: a failed lookup must leave the output index untouched, and only a successful
    // one overwrites it.
    u32 block = 99;
    EXPECT_EQ(m->FindBlockProperty("Wind.Nope", block), nullptr);
    EXPECT_EQ(block, 99u);
    ASSERT_NE(m->FindBlockProperty("Wind.Speed", block), nullptr);
    EXPECT_EQ(block, 0u);
}

TEST(Material, TexturesBindOnlyToTextureProperties)
{
    core::Ref<Material> m = NewMaterial();
    m->AddProperty({"Albedo", T(MaterialPropertyType::Texture2D), 0, 0, 0});
    m->AddProperty({"Sky", T(MaterialPropertyType::TextureCube), 1, 0, 0});
    m->AddProperty({"Main", T(MaterialPropertyType::Sampler), 2, 0, 0});
    // Made-up addresses with no object behind them. They are only compared as pointers, so code on
    // this path must store them without dereferencing.
    auto* view = reinterpret_cast<rhi::TextureView*>(0x1000);
    auto* sampler = reinterpret_cast<rhi::Sampler*>(0x2000);
    m->SetTexture("Main", view);
    // Slot 2 belongs to a sampler, so the texture set under its name must not appear there. The
    // sampler set on "Albedo" below checks the opposite mix-up.
    EXPECT_EQ(m->Texture(2), nullptr);
    m->SetTexture("Sky", view);
    EXPECT_EQ(m->Texture(1), view);
    m->SetSampler("Albedo", sampler);
    EXPECT_EQ(m->Sampler(0), nullptr);
    m->SetSampler("Main", sampler);
    EXPECT_EQ(m->Sampler(2), sampler);
}

TEST(Material, PropertyBlockSizeTakesTheLargerOfDeclaredAndProperties)
{
    core::Ref<Material> m = NewMaterial();
    // Far ends at 28 + 8 = 36, beyond the declared 20, so the block grows to 36 and rounds up to
    // 48. The declared size alone would have given 32.
    const MaterialProperty props[] = {{"Far", T(MaterialPropertyType::Float2), 0, 28, 8}};
    const u8 values[] = {1, 2, 3};
    m->SetPropertyBlock("B", 4, 0xFFFFFFFFu, 20, props, values);
    ASSERT_EQ(m->PropertyBlockCount(), 1u);
    EXPECT_EQ(m->PropertyBlockAt(0).size, 48u);
    EXPECT_EQ(m->PropertyBlockAt(0).values.Size(), 48u);
    // Initial values may be shorter than the block: the three bytes go to the front and the array
    // still has its full 48 bytes.
    EXPECT_EQ(m->PropertyBlockAt(0).values[2], 3);
    // The same name replaces in place.
    m->SetPropertyBlock("B", 4, 0xFFFFFFFFu, 0, {}, {});
    EXPECT_EQ(m->PropertyBlockCount(), 1u);
    // Replacement takes the new layout outright. With no declared size and no properties, nothing
    // of the old 48 bytes remains.
    EXPECT_EQ(m->PropertyBlockAt(0).size, 0u);
}

TEST(Material, PropertyBlocksStayWithinOneConstantBuffer)
{
    // Effect layouts can come from a cooked shader pack: a size or offset from there must not make
    // a block larger than the 64 KiB a constant buffer holds.
    core::Ref<Material> m = NewMaterial();
    // The declared size is 1 MiB and Far starts at 2 MiB, so both routes to a large block are
    // tried at once.
    m->AddPropertyBlock(Effect("Huge", 1, 1u << 20, {EffectFloat("Gate", 0, 1.0f), EffectFloat("Far", 1u << 21, 2.0f)}));
    ASSERT_EQ(m->PropertyBlockCount(), 1u);
    const materials::PropertyBlock& huge = m->PropertyBlockAt(0);
    EXPECT_EQ(huge.size, 65536u);
    EXPECT_EQ(huge.values.Size(), 65536u);
    ASSERT_EQ(huge.properties.Size(), 2u);
    // The gate is property 0 with default 1.0 at offset 0, inside the kept range, so cutting the
    // size must not lose its value.
    EXPECT_TRUE(huge.IsEnabled());
    // The property past the buffer keeps its place but its value is out of reach.
    m->SetFloat("Huge.Far", 3.0f);
    EXPECT_EQ(m->PropertyBlockAt(0).values.Size(), 65536u);

    // The end, 0x7FFFFFF0 + 16 = 0x80000000, fits in a u32 but not in a signed 32-bit integer.
    // This goes through SetPropertyBlock, which has to apply the same limit as AddPropertyBlock.
    const MaterialProperty far[] = {{"P", T(MaterialPropertyType::Float4), 0, 0x7FFFFFF0u, 16}};
    m->SetPropertyBlock("Direct", 2, materials::PropertyBlock::kNoGate, 1u << 20, far, {});
    ASSERT_EQ(m->PropertyBlockCount(), 2u);
    EXPECT_EQ(m->PropertyBlockAt(1).size, 65536u);
    EXPECT_EQ(m->PropertyBlockAt(1).values.Size(), 65536u);
}

// A rebuild makes blocks for the effects whose flag is in the mask, and carries an old value over
// only when the property's name, type and size all match. Otherwise the effect's default is
// written again.
TEST(Material, RebuiltBlocksKeepTheirValues)
{
    core::Ref<Material> m = NewMaterial();
    m->SetName("Tree");
    shaders::ShaderEffect wind = Effect("Wind", 256, 16, {EffectFloat("Strength", 0, 0.0f), EffectFloat("Speed", 4, 1.0f)});
    shaders::ShaderEffect snow = Effect("Snow", 512, 16, {EffectFloat("Amount", 0, 0.5f)});
    shaders::ShaderEffect effects[] = {wind, snow};
    m->RebuildPropertyBlocks(core::Span<const shaders::ShaderEffect>(effects, 1), 256);
    ASSERT_EQ(m->PropertyBlockCount(), 1u);
    m->SetFloat("Wind.Strength", 0.25f);
    m->SetFloat("Wind.Speed", 3.0f);

    // Speed changes its type: it goes back to the effect default; Strength keeps its value.
    effects[0].properties[1].type = static_cast<u8>(shaders::EffectPropertyType::Int);
    // Converting to Int truncates toward zero, so -2.9 becomes -2; rounding down would give -3.
    effects[0].properties[1].defaultValue[0] = -2.9f;
    // The mask includes Snow's 512, but the span holds only Wind. A flag without a matching effect
    // adds no block, so the count stays at 1.
    m->RebuildPropertyBlocks(core::Span<const shaders::ShaderEffect>(effects, 1), 256 | 512);
    ASSERT_EQ(m->PropertyBlockCount(), 1u);
    // 0.25 differs from Strength's default of 0.0, so reading it back shows that the value was
    // carried over and not reset.
    EXPECT_EQ(FloatAt(m->PropertyBlockAt(0).values.AsSpan(), 0), 0.25f);
    i32 speed = 0;
    std::memcpy(&speed, m->PropertyBlockAt(0).values.Data() + 4, 4);
    EXPECT_EQ(speed, -2);

    // Strength keeps its name and type but changes its size: it goes back to its default too.
    m->SetFloat("Wind.Strength", 0.25f);
    effects[0].properties[0].size = 8;
    m->RebuildPropertyBlocks(core::Span<const shaders::ShaderEffect>(effects, 1), 256);
    ASSERT_EQ(m->PropertyBlockCount(), 1u);
    EXPECT_EQ(FloatAt(m->PropertyBlockAt(0).values.AsSpan(), 0), 0.0f);

    // Both effects are offered but the mask is 0, so the existing Wind block has to go too.
    m->RebuildPropertyBlocks(core::Span<const shaders::ShaderEffect>(effects, 2), 0);
    EXPECT_EQ(m->PropertyBlockCount(), 0u);
}

TEST(Material, SeveralSizedEffectsWarnOnce)
{
    // Created before the material, so that it is already capturing when the rebuilds run.
    materialstest::LogCapture log;
    core::Ref<Material> m = NewMaterial();
    m->SetName("Tree");
    shaders::ShaderEffect effects[] = {Effect("Wind", 256, 16, {EffectFloat("Strength", 0, 0.0f)}),
                                       Effect("Gate", 1024, 0, {}),
                                       Effect("Snow", 512, 16, {EffectFloat("Amount", 0, 0.5f)})};
    // Wind and Gate are both on, but Gate has a constant buffer size of 0 and takes no part in the
    // conflict. One sized effect gives no warning.
    m->RebuildPropertyBlocks(effects, 256 | 1024);
    EXPECT_EQ(log.Count(core::LogLevel::Warning), 0u);
    // Now Wind and Snow both have 16 bytes, so the count in the message is 2, not 3, and the name
    // given is the first sized effect in the list.
    m->RebuildPropertyBlocks(effects, 256 | 512 | 1024);
    ASSERT_EQ(log.Count(core::LogLevel::Warning), 1u);
    EXPECT_EQ(log.Last(), "Materials: material 'Tree' switches on 2 sized effects; they share b1, space2 and only 'Wind' reaches the shader");
}

TEST(Material, EffectDefaultsAndGates)
{
    core::Ref<Material> m = NewMaterial();
    shaders::ShaderEffect effect =
        Effect("E", 1, 16, {EffectFloat("Gate", 0, 1.0f), EffectFloat("Count", 4, 2.9f, 4), EffectFloat("IntGate", 8, 5.0f, 4)});
    m->AddPropertyBlock(effect);
    const materials::PropertyBlock& block = m->PropertyBlockAt(0);
    i32 count = 0;
    std::memcpy(&count, block.values.Data() + 4, 4);
    // Type 4 is stored as an integer, so the float default 2.9 is written as 2.
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(block.IsEnabled());
    const u8 zero[16] = {};
    // The gate can also be tested against bytes supplied by the caller. Its float at offset 0 is
    // zero here, so the block reads as off, while its own values still say on.
    EXPECT_FALSE(block.IsEnabled(zero));

    materials::PropertyBlock copy;
    copy.properties = block.properties;
    copy.values = block.values;
    copy.gateIndex = 2; // an Int gate
    // IntGate holds 5, which is not zero, yet the block is off: a gate has to be a float property.
    // A block with no gate at all, below, is off as well.
    EXPECT_FALSE(copy.IsEnabled());
    copy.gateIndex = materials::PropertyBlock::kNoGate;
    EXPECT_FALSE(copy.IsEnabled());
}

TEST(Material, ConvertColors)
{
    const MaterialProperty props[] = {{"C", T(MaterialPropertyType::Color), 0, 0, 16},
                                      {"H", T(MaterialPropertyType::ColorHdr), 1, 16, 16},
                                      {"Cut", T(MaterialPropertyType::Color), 2, 40, 16}};
    // By float index: C covers 0 to 3, H covers 4 to 7, and Cut starts at 10 (byte 40) and would
    // need floats up to 13, one more than the array has.
    f32 source[13] = {0.5f, 0.5f, 0.5f, 0.5f, 1, 1, 1, 4, 0, 0.5f, 0.5f, 0.5f, 0.5f};
    f32 out[13] = {};
    // The output is a bare pointer with no length, so it must have room for as many bytes as the
    // source, here 52.
    materials::ConvertColors(props, core::Span<const u8>(reinterpret_cast<const u8*>(source), sizeof(source)),
                             reinterpret_cast<u8*>(out));
    EXPECT_NEAR(out[0], 0.2140f, 1e-4f);
    EXPECT_NEAR(out[2], 0.2140f, 1e-4f);
    // Alpha is not a colour channel and keeps its 0.5, while the channels before it go through the
    // sRGB curve: ((0.5 + 0.055) / 1.055)^2.4 is about 0.2140.
    EXPECT_EQ(out[3], 0.5f);
    // For ColorHdr the fourth component is an intensity: each channel converts from 1 to 1 and is
    // multiplied by 4, and the output's fourth component becomes 1.
    EXPECT_FLOAT_EQ(out[4], 4.0f);
    EXPECT_FLOAT_EQ(out[6], 4.0f);
    EXPECT_EQ(out[7], 1.0f);
    // The colour at 40 would end past the 52 source bytes: copied unconverted.
    EXPECT_EQ(out[10], 0.5f);
    EXPECT_EQ(out[12], 0.5f);

    // Dark values on both sides of the curve's linear segment (c <= 0.04045 becomes c / 12.92).
    const MaterialProperty dark[] = {{"Dark", T(MaterialPropertyType::Color), 0, 0, 16}};
    const f32 darkSource[4] = {0.02f, 0.04045f, 0.05f, 1.0f};
    f32 darkOut[4] = {};
    materials::ConvertColors(dark, core::Span<const u8>(reinterpret_cast<const u8*>(darkSource), sizeof(darkSource)),
                             reinterpret_cast<u8*>(darkOut));
    EXPECT_NEAR(darkOut[0], 0.0015480f, 1e-7f);
    EXPECT_NEAR(darkOut[1], 0.0031308f, 1e-7f);
    // 0.05 is past the linear segment and takes the power curve. The linear formula would give
    // about 0.00387, far outside the 1e-7 tolerance, so a wrong branch fails here.
    EXPECT_NEAR(darkOut[2], 0.0039359f, 1e-7f);
    EXPECT_EQ(darkOut[3], 1.0f);
}

// Clones must share the source's layout hash but get their own id. The hashes are pinned as
// literal numbers, so any change to how they are computed fails here, even if clone and source
// still agree with each other.
TEST(Material, LayoutHashAndClone)
{
    core::Ref<Material> empty = NewMaterial();
    EXPECT_EQ(empty->LayoutHash(), 56840u);
    core::Ref<Material> emptyClone = empty->Clone(core::DefaultAllocator());
    EXPECT_EQ(emptyClone->LayoutHash(), 56840u);
    EXPECT_NE(emptyClone->Id(), empty->Id());

    // The hash is the bind group layout's identity: every term of it counts, read back as a number.
    core::Ref<Material> laid = NewMaterial();
    laid->AddProperty({"Scale", T(MaterialPropertyType::Float), 0, 0, 4});
    laid->AddProperty({"Tint", T(MaterialPropertyType::Float4), 1, 16, 16});
    const MaterialProperty windProps[] = {{"Strength", 0, 0, 0, 4}};
    laid->SetPropertyBlock("Wind", 256, 0, 16, windProps, {});
    laid->SetPropertyBlock("Gate", 512, materials::PropertyBlock::kNoGate, 0, {}, {});
    EXPECT_EQ(laid->LayoutHash(), 16003738827ull);

    auto* view = reinterpret_cast<rhi::TextureView*>(0x1000);
    core::Ref<Material> source = materials::MaterialBuilder("Rock")
                                     .SetShader("a-shader-name-longer-than-the-inline-buffer")
                                     .SetShaderFlags(6)
                                     .AddColor("BaseColor", core::Color(0.1f, 0.2f, 0.3f, 1.0f))
                                     .AddTexture("AlbedoMap", view)
                                     .AddEffect(Effect("Wind", 256, 16, {EffectFloat("Strength", 0, 0.5f)}))
                                     .Finish();
    source->SetDepthShaderName("d");
    // Changed through the key directly, after the builder is done, to check that cloning copies
    // the key's current state and does not start from defaults.
    source->Key().blendMode = 3;
    core::Ref<Material> clone = source->Clone(core::DefaultAllocator());
    EXPECT_EQ(clone->LayoutHash(), source->LayoutHash());
    EXPECT_NE(clone->Id(), source->Id());
    EXPECT_EQ(clone->Name(), core::StringView("Rock"));
    EXPECT_EQ(clone->DepthShaderName(), core::StringView("d"));
    EXPECT_EQ(clone->Texture(1), view);
    EXPECT_EQ(clone->PropertyBlockCount(), 1u);
    EXPECT_EQ(FloatAt(clone->PropertyBlockAt(0).values.AsSpan(), 0), 0.5f);
    // Byte 4 is BaseColor's second channel. It reads back as exactly 0.2, so material data holds
    // colours as given, before any conversion.
    EXPECT_EQ(FloatAt(clone->Data(), 4), 0.2f);
    EXPECT_EQ(clone->Key().blendMode, 3);
    // The clone's key names the clone's own shader name, which outlives the source.
    source.Reset();
    EXPECT_EQ(clone->Key().shader, core::StringView("a-shader-name-longer-than-the-inline-buffer"));
    EXPECT_EQ(clone->Key().shader.Data(), clone->ShaderName().Data());
    EXPECT_EQ(clone->Key().variantFlags, 6u);
}

// A value may not straddle a 16-byte row. A takes 0 to 4, B fits exactly in 4 to 16, C takes 16 to
// 20 and D 20 to 28. E needs 16 bytes, would cross 32 from 28, and so moves to 32, ending at 48.
TEST(MaterialBuilder, PacksByTheConstantBufferRule)
{
    core::Ref<Material> m = materials::MaterialBuilder("Packed")
                                .AddFloat("A", 1.0f)
                                .AddFloat3("B", 2, 3, 4)
                                .AddFloat("C", 5.0f)
                                .AddFloat2("D", 6, 7)
                                .AddColor("E", core::Color(0.1f, 0.2f, 0.3f, 0.4f))
                                .Finish();
    const u32 offsets[] = {0, 4, 16, 20, 32};
    ASSERT_EQ(m->Properties().Size(), 5u);
    for (u32 i = 0; i < 5; ++i)
    {
        EXPECT_EQ(m->PropertyAt(i).offset, offsets[i]) << i;
        EXPECT_EQ(m->PropertyAt(i).binding, i);
    }
    EXPECT_EQ(m->UniformSize(), 48u);
    ASSERT_EQ(m->Data().Size(), 48u);
    // Last components are read on purpose: B's third is at 4 + 8 = 12, D's second at 20 + 4 = 24,
    // and E's fourth at 32 + 12 = 44.
    EXPECT_EQ(FloatAt(m->Data(), 12), 4.0f);
    EXPECT_EQ(FloatAt(m->Data(), 24), 7.0f);
    EXPECT_EQ(FloatAt(m->Data(), 44), 0.4f);
    EXPECT_EQ(m->Name(), core::StringView("Packed"));
}

TEST(MaterialBuilder, PackOffsetCases)
{
    struct Case
    {
        u32 start, size, placed;
    };
    // Ending exactly on a row boundary is allowed (4 + 12 = 16 stays), but crossing it is not (8 +
    // 12 = 20 moves to 16). A 64-byte value already on a boundary stays put, and size 0 never
    // moves.
    const Case cases[] = {{4, 12, 4}, {8, 12, 16}, {4, 16, 16}, {16, 64, 16}, {20, 0, 20}, {12, 4, 12}};
    for (const Case& c : cases)
    {
        // PackOffset changes its argument: it returns where the value goes and leaves the offset
        // just past it, ready for the next one. The copy keeps the case table intact.
        u32 offset = c.start;
        EXPECT_EQ(materials::PackOffset(offset, c.size), c.placed) << c.start << "+" << c.size;
        EXPECT_EQ(offset, c.placed + c.size);
    }
}

TEST(MaterialBuilder, PresetsAndResourceSlots)
{
    auto* sampler = reinterpret_cast<rhi::Sampler*>(0x3000);
    core::Ref<Material> t = materials::MaterialBuilder("t").Transparent().Finish();
    EXPECT_EQ(t->Key().blendMode, 2);
    EXPECT_EQ(t->Key().depthMode, 2);
    core::Ref<Material> a = materials::MaterialBuilder("a").Additive().DoubleSided().Finish();
    EXPECT_EQ(a->Key().blendMode, 3);
    EXPECT_EQ(a->Key().depthMode, 2);
    EXPECT_EQ(a->Key().cullMode, 0);

    core::Ref<Material> r = materials::MaterialBuilder("r")
                                .AddFloat("F", 1)
                                .AddTexture("Tex", nullptr)
                                .AddSampler("S", sampler)
                                .AddTextureCube("Cube", nullptr)
                                .Finish();
    // Uniforms, textures and samplers share one running binding number in the order they are
    // added: F is 0, Tex 1, S 2 and Cube 3.
    EXPECT_EQ(r->PropertyAt(1).binding, 1u);
    EXPECT_EQ(r->PropertyAt(2).binding, 2u);
    EXPECT_EQ(r->PropertyAt(3).type, T(MaterialPropertyType::TextureCube));
    EXPECT_EQ(r->Texture(1), nullptr);
    EXPECT_EQ(r->Sampler(2), sampler);
    // Only F's 4 bytes count, rounded up to one 16-byte row. With resources alone, as below, there
    // is no uniform data at all.
    EXPECT_EQ(r->UniformSize(), 16u);

    core::Ref<Material> onlyResources = materials::MaterialBuilder("o").AddTexture("T", nullptr).Finish();
    EXPECT_EQ(onlyResources->Data().Size(), 0u);
    EXPECT_EQ(onlyResources->UniformSize(), 0u);
}
