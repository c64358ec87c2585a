/*
 * Converts between a storable material description, held as parallel property arrays and a list of
 * effects, and the runtime Material. Reading a description also upgrades it in memory: template
 * color types are restored and loose wind properties become an effect. Building a Material adds
 * the checked properties first, then the default bytes, then one property block per effect, and
 * last the pipeline key and sampler addressing. The reverse conversion refills the arrays from a
 * Material's properties and blocks.
 */
#include "Materials/MaterialSource.h"

#include "Core/Log.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Materials/Material.h"
#include "Materials/MaterialTemplates.h"
#include "Plugins/StoredArrays.h"
#include "Serialization/Serializer.h"

#include <cstring>

namespace materials
{
    namespace
    {
        // Uniform data from a document stays inside this many bytes: a block is sized from its
        // offsets, and an offset from outside must not make it grow without bound.
        constexpr u64 kMaxUniformBytes = 65536;

        // The three wind tables share one index: entry 1 is WindSpeed in the flat list, Speed in
        // the effect, and 1.0 when no value is stored.
        constexpr const char* kWindProperties[] = {"WindStrength", "WindSpeed", "WindHeight"};
        constexpr const char* kWindEffectProperties[] = {"Strength", "Speed", "Height"};
        constexpr f32 kWindDefaults[] = {0.0f, 1.0f, 1.0f};
        constexpr u32 kWindFlag = 256;

        // The parallel arrays may differ in length, so a missing entry yields the fallback instead
        // of a read past the end.
        template <class T>
        T EntryOr(const core::Array<T>& values, usize index, T fallback)
        {
            return index < values.Size() ? values[index] : fallback;
        }

        // Cuts an array down but never grows it, so an array that was already too short stays
        // short.
        template <class T>
        void ShrinkTo(core::Array<T>& values, usize count)
        {
            if (values.Size() > count)
                values.Resize(count);
        }

        void U32Array(core::Serializer& s, const char* key, core::Array<u32>& values)
        {
            plugins::VisitArray(s, key, values, [](core::Serializer& inner, u32& value) { inner.Scalar(value); });
        }

        // The enum passes through a u8 local because Field may write to its argument. When
        // writing, the same value simply comes back.
        template <class E>
        void CodeField(core::Serializer& s, const char* key, E& code)
        {
            u8 value = static_cast<u8>(code);
            s.Field(key, value);
            code = static_cast<E>(value);
        }

        // Effect keys are optional when read: a missing one keeps the element's default.
        bool Present(core::Serializer& s, const char* key)
        {
            return s.Mode() == core::SerializeMode::Write || s.HasKey(key);
        }

        // Serves both directions. Writing emits every key, while reading touches only the members
        // whose key exists.
        void VisitEffect(core::Serializer& s, MaterialEffect& effect)
        {
            if (Present(s, "name"))
                s.Field("name", effect.name);
            if (Present(s, "flag"))
                s.Field("flag", effect.flag);
            if (Present(s, "gateIndex"))
                s.Field("gateIndex", effect.gateIndex);
            if (Present(s, "uniformSize"))
                s.Field("uniformSize", effect.uniformSize);
            if (Present(s, "propertyNames"))
                s.Field("propertyNames", effect.propertyNames);
            if (Present(s, "propertyTypes"))
                s.Field("propertyTypes", effect.propertyTypes);
            if (Present(s, "propertyOffsets"))
                U32Array(s, "propertyOffsets", effect.propertyOffsets);
            if (Present(s, "propertySizes"))
                U32Array(s, "propertySizes", effect.propertySizes);
            if (Present(s, "values"))
                s.Field("values", effect.values);
        }

        // Returns the new object through its base type, which is the form the factory registry is
        // given for creating a MaterialSource from its type info.
        core::Ref<core::RefCounted> MakeSource()
        {
            return core::Ref<core::RefCounted>(core::MakeRef<MaterialSource>(core::DefaultAllocator()).Get());
        }
    } // namespace

    // Only the name, shader, state and sampler address members are described here. The property
    // arrays, texture lists and effects are handled in Serialize alone.
    void MaterialSource::DescribeType(core::TypeBuilder<MaterialSource>& type)
    {
        type.Base<core::ISerializable>()
            .DataVersion(4, 3, true)
            .Property<&MaterialSource::name>("name")
            .Attribute("displayName", "Name")
            .Property<&MaterialSource::shaderId>("shaderId")
            .Attribute("displayName", "Shader")
            .Property<&MaterialSource::shaderName>("shaderName")
            .Attribute("displayName", "Shader Name")
            .Attribute("description", "Builtin shader name fallback when Shader is unset")
            .Property<&MaterialSource::shaderFlags>("shaderFlags")
            .Attribute("displayName", "Shader Flags")
            .Property<&MaterialSource::blendMode>("blendMode")
            .Attribute("displayName", "Blend Mode")
            .Property<&MaterialSource::depthMode>("depthMode")
            .Attribute("displayName", "Depth Mode")
            .Property<&MaterialSource::cullMode>("cullMode")
            .Attribute("displayName", "Cull Mode")
            .Property<&MaterialSource::vertexLayout>("vertexLayout")
            .Attribute("displayName", "Vertex Layout")
            .Property<&MaterialSource::samplerU>("samplerU")
            .Attribute("displayName", "Sampler U")
            .Property<&MaterialSource::samplerV>("samplerV")
            .Attribute("displayName", "Sampler V");
    }

    void RegisterMaterialTypes()
    {
        // A function-local static is initialised once, even with several threads calling, so
        // repeated calls register nothing twice.
        static const bool registered = [] {
            RegisterMaterialType();
            core::RegisterType<MaterialSource>(core::kRuntimeOwnerId);
            core::RegisterType<MaterialBlendMode>(core::kRuntimeOwnerId);
            core::RegisterType<MaterialDepthMode>(core::kRuntimeOwnerId);
            core::RegisterType<MaterialCullMode>(core::kRuntimeOwnerId);
            core::RegisterType<MaterialVertexLayout>(core::kRuntimeOwnerId);
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<MaterialSource>(), &MakeSource);
            return true;
        }();
        static_cast<void>(registered);
    }

    // One routine reads and writes, so both directions use the same keys. Entry i of the property
    // arrays describes the same property throughout, and code that reorders one array must reorder
    // the others too.
    void MaterialSource::Serialize(core::Serializer& s)
    {
        s.Field("name", name);
        s.Field("shaderId", shaderId);
        s.Field("shaderName", shaderName);
        s.Field("shaderFlags", shaderFlags);
        CodeField(s, "blendMode", blendMode);
        CodeField(s, "depthMode", depthMode);
        CodeField(s, "cullMode", cullMode);
        CodeField(s, "vertexLayout", vertexLayout);
        s.Field("propertyNames", propertyNames);
        s.Field("propertyTypes", propertyTypes);
        U32Array(s, "propertyBindings", propertyBindings);
        U32Array(s, "propertyOffsets", propertyOffsets);
        U32Array(s, "propertySizes", propertySizes);
        s.Field("uniformDefaults", uniformDefaults);
        s.Field("textureSlots", textureSlots);
        plugins::VisitGuidArray(s, "textureIds", textureIds);
        s.Field("samplerU", samplerU);
        s.Field("samplerV", samplerV);

        // Writing ends here, before the upgrade steps, so saving does not change the object's
        // properties or effects.
        if (s.Mode() == core::SerializeMode::Write)
        {
            plugins::VisitObjectArray(s, "effects", effects, VisitEffect);
            return;
        }
        // Documents of version 3 and older have no effects, whatever they hold under the key.
        u32 version = s.DataVersionOf(core::TypeInfoOf<MaterialSource>()->id);
        // The old versions are listed one by one, so any other number, 4 included, reads the key
        // when it is there.
        if (version != 1 && version != 2 && version != 3 && s.HasKey("effects"))
            plugins::VisitObjectArray(s, "effects", effects, VisitEffect);
        // Both upgrades need the complete arrays and the shader name. The wind step must also
        // follow the reading of effects, because it looks for an existing Wind effect before
        // adding one.
        ResolveTemplateColorTypes();
        MoveWindIntoEffect();
    }

    // Shaders other than "forward" pass without a check. On failure missing receives the first
    // required name that is absent; on success it is left untouched.
    bool MaterialSource::HasForwardProperties(core::StringView* missing) const
    {
        if (!(shaderName == "forward"))
            return true;
        for (const char* required : kForwardShaderProperties)
        {
            bool found = false;
            for (const core::WideString& property : propertyNames)
                found = found || property == required;
            if (!found)
            {
                if (missing != nullptr)
                    *missing = required;
                return false;
            }
        }
        return true;
    }

    // An oversized effect is dropped as a whole, while a property out of range is dropped alone
    // and the rest of its block is kept.
    void MaterialSource::ApplyEffects(Material& material) const
    {
        for (const MaterialEffect& effect : effects)
        {
            if (effect.uniformSize > kMaxUniformBytes)
            {
                core::Log(core::LogLevel::Warning, "Materials",
                          "material '{}': effect '{}' declares {} uniform bytes, more than 65536; it is skipped",
                          material.Name(), effect.name.View(), effect.uniformSize);
                continue;
            }
            core::Array<MaterialProperty> properties;
            properties.Reserve(effect.propertyNames.Size());
            // The gate is a position in the list: skipped properties before it move it down, and
            // a skipped gate leaves the block without one.
            u32 gateIndex = effect.gateIndex;
            for (usize j = 0; j < effect.propertyNames.Size(); ++j)
            {
                MaterialProperty property;
                property.name = effect.propertyNames[j].View();
                property.type = EntryOr<u8>(effect.propertyTypes, j, 0);
                // The binding keeps the stored index even after a skip: if property 1 is dropped,
                // property 2 lands at list position 1 with binding 2.
                property.binding = static_cast<u32>(j);
                property.offset = EntryOr<u32>(effect.propertyOffsets, j, 0);
                property.size = EntryOr<u32>(effect.propertySizes, j, 0);
                // The sum is made in 64 bits. In 32 bits, offset 0xFFFFFFFF with size 4 would wrap
                // to 3 and pass.
                if (u64(property.offset) + property.size > kMaxUniformBytes)
                {
                    core::Log(core::LogLevel::Warning, "Materials",
                              "material '{}': effect property '{}.{}' at offset {} (size {}) lies outside 65536 bytes; "
                              "it is skipped",
                              material.Name(), effect.name.View(), property.name, property.offset, property.size);
                    // j counts stored entries, so it is compared with the stored gate and not the
                    // adjusted one. With gate 2, dropping property 0 gives gate 1, and dropping
                    // property 2 itself gives kNoGate. The last test keeps kNoGate from being
                    // counted down into an ordinary number.
                    if (j == effect.gateIndex)
                        gateIndex = PropertyBlock::kNoGate;
                    else if (j < effect.gateIndex && gateIndex != PropertyBlock::kNoGate)
                        --gateIndex;
                    continue;
                }
                properties.PushBack(property);
            }
            material.SetPropertyBlock(effect.name.View(), effect.flag, gateIndex, effect.uniformSize,
                                      properties.AsSpan(), effect.values.AsSpan());
        }
    }

    // Changes Float4 properties to the color type that the template gives the same name. Only the
    // type code changes; offsets, sizes and bytes stay. Shader names without a template are left
    // as they are.
    void MaterialSource::ResolveTemplateColorTypes()
    {
        if (FindMaterialTemplate(shaderName.View()) == nullptr)
            return;
        core::Ref<Material> reference = TemplateMaterialFor(shaderName.View());
        if (!reference)
            return;
        // Only entries that have both a name and a type can be compared, so the shorter array sets
        // the limit.
        usize count = propertyNames.Size() < propertyTypes.Size() ? propertyNames.Size() : propertyTypes.Size();
        for (usize i = 0; i < count; ++i)
        {
            // Other types are kept even if the template disagrees, so only a Float4 can turn into
            // a color here.
            if (propertyTypes[i] != static_cast<u8>(MaterialPropertyType::Float4))
                continue;
            i32 found = reference->FindProperty(propertyNames[i].View());
            if (found >= 0 && IsColorType(reference->PropertyAt(static_cast<usize>(found)).type))
                propertyTypes[i] = reference->PropertyAt(static_cast<usize>(found)).type;
        }
    }

    // Takes WindStrength, WindSpeed and WindHeight out of the flat list and stores their values as
    // a Wind effect. A second run finds no such names and returns early, so repeating it is
    // harmless.
    void MaterialSource::MoveWindIntoEffect()
    {
        // A source that names its shader by id keeps its flat list, since the comparison below
        // relies on the template for shaderName.
        if (!shaderId.IsNil())
            return;
        auto windIndex = [](const core::WideString& propertyName) -> i32 {
            for (i32 m = 0; m < 3; ++m)
            {
                if (propertyName == kWindProperties[m])
                    return m;
            }
            return -1;
        };
        bool hasWind = false;
        for (const core::WideString& propertyName : propertyNames)
            hasWind = hasWind || windIndex(propertyName) >= 0;
        if (!hasWind)
            return;
        core::Ref<Material> reference = TemplateMaterialFor(shaderName.View());
        // If the template itself still has WindStrength as a plain property, the flat layout
        // matches it and nothing is moved.
        if (!reference || reference->FindProperty("WindStrength") >= 0)
            return;

        f32 wind[3] = {kWindDefaults[0], kWindDefaults[1], kWindDefaults[2]};
        usize k = 0;
        // Compacts the arrays in place: l reads each old entry and k is the next slot to fill. For
        // A, WindSpeed, B, the wind entry is taken out, then B is moved from 2 to 1 and k ends at
        // 2. As k never passes l, no unread entry is overwritten.
        for (usize l = 0; l < propertyNames.Size(); ++l)
        {
            i32 m = windIndex(propertyNames[l]);
            if (m >= 0)
            {
                // 0xFFFFFFFF stands for no offset. In that case, or when the four bytes do not lie
                // inside uniformDefaults, the default from kWindDefaults stays. The bytes
                // themselves are not removed, so the offsets of the other properties remain valid.
                u32 offset = EntryOr<u32>(propertyOffsets, l, 0xFFFFFFFFu);
                if (offset != 0xFFFFFFFFu && u64(offset) + 4 <= uniformDefaults.Size())
                    std::memcpy(&wind[m], uniformDefaults.Data() + offset, 4);
                continue;
            }
            if (k != l)
            {
                propertyNames[k] = std::move(propertyNames[l]);
                // Each array is tested on its own because it may be shorter than the name list.
                // When l is inside it, the smaller k is too.
                if (l < propertyTypes.Size())
                    propertyTypes[k] = propertyTypes[l];
                if (l < propertyOffsets.Size())
                    propertyOffsets[k] = propertyOffsets[l];
                if (l < propertySizes.Size())
                    propertySizes[k] = propertySizes[l];
            }
            // Bindings are renumbered to the new position and not moved along, so the kept
            // properties have no gaps.
            if (k < propertyBindings.Size())
                propertyBindings[k] = static_cast<u32>(k);
            ++k;
        }
        // Entries from k on are leftovers of the compaction and must go from every array, or the
        // indexes would no longer match.
        propertyNames.Resize(k);
        ShrinkTo(propertyTypes, k);
        ShrinkTo(propertyOffsets, k);
        ShrinkTo(propertySizes, k);
        ShrinkTo(propertyBindings, k);

        // An effect already called Wind wins: the flat properties are still removed, but their
        // values are not carried over.
        for (const MaterialEffect& effect : effects)
        {
            if (effect.name == "Wind")
                return;
        }
        MaterialEffect& effect = effects.EmplaceBack();
        effect.name = core::StringView("Wind");
        effect.flag = kWindFlag;
        // Index 0 is Strength, the first property added by the loop below.
        effect.gateIndex = 0;
        effect.uniformSize = 16;
        // The floats go to bytes 0, 4 and 8, and the last four of the 16 bytes stay zero.
        effect.values.Resize(16, 0);
        for (u32 m = 0; m < 3; ++m)
        {
            effect.propertyNames.PushBack(core::WideString(kWindEffectProperties[m]));
            effect.propertyTypes.PushBack(static_cast<u8>(MaterialPropertyType::Float));
            effect.propertyOffsets.PushBack(4 * m);
            effect.propertySizes.PushBack(4);
            std::memcpy(effect.values.Data() + 4 * m, &wind[m], 4);
        }
    }

    // The shader name comes from the argument and not from source.shaderName, so the caller
    // decides which shader is used. The result is null when the material could not be made.
    core::Ref<Material> CreateMaterialFromSource(core::Allocator* allocator, const MaterialSource& source,
                                                 core::StringView shaderName)
    {
        core::Ref<Material> material = core::MakeRef<Material>(allocator);
        if (!material)
            return material;
        material->SetName(source.name.View());
        material->SetShaderName(shaderName);
        material->SetShaderFlags(source.shaderFlags);

        usize names = source.propertyNames.Size();
        // Without a type a property cannot be classified, so those past the end of propertyTypes
        // are left out. Missing bindings, offsets and sizes are read as 0 instead.
        usize typed = names < source.propertyTypes.Size() ? names : source.propertyTypes.Size();
        if (typed < names)
            core::Log(core::LogLevel::Warning, "Materials",
                      "material '{}': {} of its {} properties have no entry in propertyTypes; they are skipped",
                      source.name.View(), names - typed, names);
        for (usize i = 0; i < typed; ++i)
        {
            MaterialProperty property;
            property.name = source.propertyNames[i].View();
            property.type = source.propertyTypes[i];
            property.binding = EntryOr<u32>(source.propertyBindings, i, 0);
            property.offset = EntryOr<u32>(source.propertyOffsets, i, 0);
            property.size = EntryOr<u32>(source.propertySizes, i, 0);
            // Only uniform types need a place in the byte block, so textures and samplers may
            // carry any offset. Offset 65532 with size 4 ends at 65536 and is accepted, while
            // 65533 is not.
            if (IsUniformType(property.type) &&
                (property.offset == 0xFFFFFFFFu || u64(property.offset) + property.size > kMaxUniformBytes))
            {
                core::Log(core::LogLevel::Warning, "Materials",
                          "material '{}': uniform property '{}' at offset {} (size {}) lies outside 65536 bytes; it is "
                          "skipped",
                          source.name.View(), property.name, property.offset, property.size);
                // A skipped entry moves later ones down in the material's list, so positions there
                // can differ from indexes in the source. The stored binding is unaffected.
                continue;
            }
            material->AddProperty(property);
        }
        // The order matters: the uniform block is sized from the offsets of the properties added
        // above, and only then are the default bytes put in.
        material->EnsureDataSize();
        material->SetData(source.uniformDefaults.AsSpan());
        source.ApplyEffects(*material);

        PipelineKey key;
        key.blendMode = static_cast<u8>(source.blendMode);
        key.depthMode = static_cast<u8>(source.depthMode);
        key.cullMode = static_cast<u8>(source.cullMode);
        key.vertexLayout = static_cast<u8>(source.vertexLayout);
        material->SetKey(key);
        material->SetSamplerAddress(source.samplerU, source.samplerV);
        return material;
    }

    // The counterpart of ApplyEffects for one block. Bindings are not stored, because ApplyEffects
    // derives them again from the list position.
    MaterialEffect MaterialEffectFromMaterial(const PropertyBlock& block)
    {
        MaterialEffect effect;
        effect.name = block.name;
        effect.flag = block.variantFlag;
        effect.gateIndex = block.gateIndex;
        effect.uniformSize = block.size;
        for (const MaterialProperty& property : block.properties)
        {
            effect.propertyNames.PushBack(core::WideString(property.name));
            effect.propertyTypes.PushBack(property.type);
            effect.propertyOffsets.PushBack(property.offset);
            effect.propertySizes.PushBack(property.size);
        }
        effect.values = block.values;
        return effect;
    }

    // Overwrites an existing description, with the shader id supplied by the caller. textureSlots
    // and textureIds are not touched, so a reused target keeps its old entries there.
    void MaterialSourceFromMaterial(const Material& material, const core::Guid& shaderId, MaterialSource& target)
    {
        target.name = material.Name();
        target.shaderName = material.ShaderName();
        target.shaderId = shaderId;
        target.shaderFlags = material.ShaderFlags();
        target.blendMode = MaterialBlendMode(material.Key().blendMode);
        target.depthMode = MaterialDepthMode(material.Key().depthMode);
        target.cullMode = MaterialCullMode(material.Key().cullMode);
        target.vertexLayout = MaterialVertexLayout(material.Key().vertexLayout);
        target.samplerU = static_cast<u8>(material.SamplerU());
        target.samplerV = static_cast<u8>(material.SamplerV());
        // All five arrays are emptied together and then filled in step, so a reused target gets no
        // duplicates and index i means one property in each.
        target.propertyNames.Clear();
        target.propertyTypes.Clear();
        target.propertyBindings.Clear();
        target.propertyOffsets.Clear();
        target.propertySizes.Clear();
        for (const MaterialProperty& property : material.Properties())
        {
            target.propertyNames.PushBack(core::WideString(property.name));
            target.propertyTypes.PushBack(property.type);
            target.propertyBindings.PushBack(property.binding);
            target.propertyOffsets.PushBack(property.offset);
            target.propertySizes.PushBack(property.size);
        }
        target.uniformDefaults.Clear();
        for (u8 byte : material.Data())
            target.uniformDefaults.PushBack(byte);
        // Blocks are stored in the material's order, the same order in which ApplyEffects hands
        // them back.
        target.effects.Clear();
        for (const PropertyBlock& block : material.PropertyBlocks())
            target.effects.PushBack(MaterialEffectFromMaterial(block));
    }
} // namespace materials
