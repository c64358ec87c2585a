/*
 * Checks how a MaterialSource is stored, brought up to date and turned into a Material. Sources
 * are filled by helpers, written as XML or binary and read back, sometimes under an older data
 * version or with elements cut out of the text. Other tests run the conversion steps directly:
 * colour types taken from a template, wind properties moved into an effect, and the way from
 * source to material and back. A source describes its properties in parallel arrays joined by
 * index, and many cases here use arrays of unequal length or offsets out of range. The built-in
 * templates are pinned by name, offset and default value.
 */
#include "Core/Math/Color.h"
#include "Materials/Material.h"
#include "Materials/MaterialBuilder.h"
#include "Materials/MaterialSource.h"
#include "Materials/MaterialTemplates.h"

#include "AssetsTestSupport.h"
#include "MaterialsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using materials::Material;
using materials::MaterialEffect;
using materials::MaterialSource;

namespace
{
    // Registers the types on each call, so a test works alone and in any order; registration
    // therefore has to bear being repeated.
    core::Ref<MaterialSource> NewSource()
    {
        materials::RegisterMaterialTypes();
        return core::MakeRef<MaterialSource>(core::DefaultAllocator());
    }

    // Grows the array only when needed and fills the gap with zeros: writing at offset 12 into 4
    // bytes gives 16, with bytes 4 to 11 zero.
    void PutFloat(core::Array<u8>& bytes, u32 offset, f32 value)
    {
        if (bytes.Size() < offset + 4)
            bytes.Resize(offset + 4, 0);
        std::memcpy(bytes.Data() + offset, &value, 4);
    }

    f32 FloatAt(core::Span<const u8> bytes, u32 offset)
    {
        f32 value = 0;
        std::memcpy(&value, bytes.Data() + offset, 4);
        return value;
    }

    // Pushes to all five arrays at once, which keeps them equally long. Tests that want uneven
    // arrays push to them by hand instead.
    void AddProperty(MaterialSource& source, const char* name, u8 type, u32 binding, u32 offset, u32 size)
    {
        source.propertyNames.PushBack(core::WideString(name));
        source.propertyTypes.PushBack(type);
        source.propertyBindings.PushBack(binding);
        source.propertyOffsets.PushBack(offset);
        source.propertySizes.PushBack(size);
    }

    // A full source: every field off its default, two effects.
    core::Ref<MaterialSource> FullSource()
    {
        core::Ref<MaterialSource> s = NewSource();
        s->name = core::StringView("Bark");
        s->shaderId = core::Guid(0x1234, 0x5678);
        s->shaderName = core::StringView("custom");
        s->shaderFlags = 0x108;
        s->blendMode = materials::MaterialBlendMode(5);
        s->depthMode = materials::MaterialDepthMode(2);
        s->cullMode = materials::MaterialCullMode(0);
        s->vertexLayout = materials::MaterialVertexLayout(5);
        s->samplerU = 2;
        s->samplerV = 3;
        AddProperty(*s, "Tint", 12, 0, 0, 16);
        // A texture has no bytes among the uniforms: its size is 0 and its offset is 0xFFFFFFFF.
        AddProperty(*s, "Albedo", 9, 1, 0xFFFFFFFFu, 0);
        // Writing at 0 and at 12 leaves 16 bytes, exactly the size of Tint, with the two middle
        // components zero.
        PutFloat(s->uniformDefaults, 0, 0.25f);
        PutFloat(s->uniformDefaults, 12, 1.0f);
        s->textureSlots.PushBack(core::WideString("Albedo"));
        s->textureIds.PushBack(core::Guid(7, 8));
        // The two effects differ in name, flag (0x200 and 0x400), gate index and value (0.5 and
        // 1.5), so a mix-up between them shows in a comparison.
        for (u32 e = 0; e < 2; ++e)
        {
            MaterialEffect& effect = s->effects.EmplaceBack();
            effect.name = core::StringView(e == 0 ? "Gust" : "Snow");
            effect.flag = 0x200u << e;
            effect.gateIndex = e;
            effect.uniformSize = 16;
            effect.propertyNames.PushBack(core::WideString("Amount"));
            effect.propertyTypes.PushBack(0);
            effect.propertyOffsets.PushBack(4);
            effect.propertySizes.PushBack(4);
            PutFloat(effect.values, 4, 0.5f + e);
            // The write at offset 4 leaves 8 bytes; the rest is padded with zeros to match
            // uniformSize.
            effect.values.Resize(16, 0);
        }
        return s;
    }

    // The sizes use ASSERT because the loops index both sides. A failed ASSERT leaves this
    // function but not the test that called it, so the caller goes on.
    void ExpectSame(const MaterialSource& a, const MaterialSource& b)
    {
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.shaderId, b.shaderId);
        EXPECT_EQ(a.shaderName, b.shaderName);
        EXPECT_EQ(a.shaderFlags, b.shaderFlags);
        EXPECT_EQ(a.blendMode, b.blendMode);
        EXPECT_EQ(a.depthMode, b.depthMode);
        EXPECT_EQ(a.cullMode, b.cullMode);
        EXPECT_EQ(a.vertexLayout, b.vertexLayout);
        EXPECT_EQ(a.samplerU, b.samplerU);
        EXPECT_EQ(a.samplerV, b.samplerV);
        ASSERT_EQ(a.propertyNames.Size(), b.propertyNames.Size());
        for (usize i = 0; i < a.propertyNames.Size(); ++i)
        {
            EXPECT_EQ(a.propertyNames[i], b.propertyNames[i]);
            EXPECT_EQ(a.propertyTypes[i], b.propertyTypes[i]);
            EXPECT_EQ(a.propertyBindings[i], b.propertyBindings[i]);
            EXPECT_EQ(a.propertyOffsets[i], b.propertyOffsets[i]);
            EXPECT_EQ(a.propertySizes[i], b.propertySizes[i]);
        }
        ASSERT_EQ(a.uniformDefaults.Size(), b.uniformDefaults.Size());
        // An empty array may have a null data pointer, which memcmp must not be given even for a
        // length of zero.
        if (!a.uniformDefaults.IsEmpty())
        {
            EXPECT_EQ(std::memcmp(a.uniformDefaults.Data(), b.uniformDefaults.Data(), a.uniformDefaults.Size()), 0);
        }
        // Both sizes are checked because the loop counts by textureIds but also indexes
        // textureSlots.
        ASSERT_EQ(a.textureSlots.Size(), b.textureSlots.Size());
        ASSERT_EQ(a.textureIds.Size(), b.textureIds.Size());
        for (usize i = 0; i < a.textureIds.Size(); ++i)
        {
            EXPECT_EQ(a.textureSlots[i], b.textureSlots[i]);
            EXPECT_EQ(a.textureIds[i], b.textureIds[i]);
        }
        ASSERT_EQ(a.effects.Size(), b.effects.Size());
        for (usize e = 0; e < a.effects.Size(); ++e)
        {
            const MaterialEffect& x = a.effects[e];
            const MaterialEffect& y = b.effects[e];
            EXPECT_EQ(x.name, y.name);
            EXPECT_EQ(x.flag, y.flag);
            EXPECT_EQ(x.gateIndex, y.gateIndex);
            EXPECT_EQ(x.uniformSize, y.uniformSize);
            EXPECT_EQ(x.propertyNames.Size(), y.propertyNames.Size());
            EXPECT_EQ(x.propertyOffsets.Size(), y.propertyOffsets.Size());
            ASSERT_EQ(x.values.Size(), y.values.Size());
            if (!x.values.IsEmpty())
            {
                EXPECT_EQ(std::memcmp(x.values.Data(), y.values.Data(), x.values.Size()), 0);
            }
        }
    }

    // Reads `bytes` (written by `factory`) with the given MaterialSource data version in scope.
    core::ErrorCode ReadWithVersion(core::ISerializable& in, MaterialSource& out, const core::SerializerFactory& factory,
                                    u32 version)
    {
        core::MemoryStream stream;
        {
            // The inner scope destroys the writer before the stream is rewound and read.
            core::UniquePtr<core::SerializerHandle> writer = factory(stream, core::SerializeMode::Write);
            in.Serialize(*writer->serializer);
            writer->Finish(stream);
        }
        // Writing leaves the position at the end, where a reader would find nothing.
        stream.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> reader = factory(stream, core::SerializeMode::Read);
        // The bytes are written in the current form; the version given here changes only how they
        // are read. It has to be pushed before Serialize runs, and entry stays alive until the
        // matching pop.
        core::DataVersionEntry entry{core::TypeInfoOf<MaterialSource>()->id, version};
        reader->serializer->PushDataVersions(&entry, 1);
        out.Serialize(*reader->serializer);
        reader->serializer->PopDataVersions();
        return reader->serializer->Error();
    }

    // The text form of `in`.
    std::string XmlText(core::ISerializable& in)
    {
        core::MemoryStream written;
        core::UniquePtr<core::SerializerHandle> writer = assetstest::XmlFactory()(written, core::SerializeMode::Write);
        in.Serialize(*writer->serializer);
        writer->Finish(written);
        // The length is passed along because the stream's bytes need not end in a zero.
        return std::string(reinterpret_cast<const char*>(written.Data().Data()), written.Data().Size());
    }

    // Takes every element named `name` out of `text` (elements holding no further element of the
    // same close); how many were taken out.
    usize EraseElements(std::string& text, const char* name)
    {
        // The quotes are part of the key, so a longer name that merely contains this one does not
        // match.
        const std::string key = "name=\"" + std::string(name) + "\"";
        usize removed = 0;
        // Searches from the start again after each cut, since positions after the cut have moved.
        // It ends because each round removes one match.
        for (usize at = text.find(key); at != std::string::npos; at = text.find(key))
        {
            usize open = text.rfind('<', at);
            usize tagEnd = text.find('>', at);
            // A tag that ends in a slash closes itself and ends at tagEnd. Otherwise the element
            // runs to the end of the next closing tag.
            usize close = text[tagEnd - 1] == '/' ? tagEnd : text.find('>', text.find("</", at));
            text.erase(open, close + 1 - open);
            ++removed;
        }
        return removed;
    }

    // Reads the text form `text` into `out`; the reader's error.
    core::ErrorCode ReadXmlText(const std::string& text, MaterialSource& out)
    {
        // No data version is pushed here, unlike in ReadWithVersion, so the text is read as a
        // current document.
        core::MemoryStream stream;
        stream.Write(text.data(), text.size());
        stream.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> reader = assetstest::XmlFactory()(stream, core::SerializeMode::Read);
        out.Serialize(*reader->serializer);
        return reader->serializer->Error();
    }
} // namespace

TEST(MaterialSource, NewSourceRoundTrips)
{
    for (bool text : {true, false})
    {
        core::Ref<MaterialSource> in = NewSource();
        core::Ref<MaterialSource> out = NewSource();
        // Moved off its default of 1, so the check below proves that reading wrote the field and
        // did not merely leave it alone.
        out->depthMode = materials::MaterialDepthMode(0);
        ASSERT_EQ(assetstest::RoundTrip(*in, *out, text ? assetstest::XmlFactory() : assetstest::BinaryFactory()),
                  core::ErrorCode::Ok);
        EXPECT_EQ(out->depthMode, 1);
        EXPECT_EQ(out->cullMode, 1);
        EXPECT_EQ(out->vertexLayout, 4);
        EXPECT_EQ(out->blendMode, 0);
        EXPECT_EQ(out->samplerU, 0);
        EXPECT_TRUE(out->shaderId.IsNil());
        ExpectSame(*in, *out);
    }
}

TEST(MaterialSource, FullSourceRoundTrips)
{
    for (bool text : {true, false})
    {
        SCOPED_TRACE(text ? "xml" : "binary");
        // A field that Serialize forgot would keep its default in out and differ from the value
        // set in FullSource.
        core::Ref<MaterialSource> in = FullSource();
        core::Ref<MaterialSource> out = NewSource();
        ASSERT_EQ(assetstest::RoundTrip(*in, *out, text ? assetstest::XmlFactory() : assetstest::BinaryFactory()),
                  core::ErrorCode::Ok);
        ExpectSame(*in, *out);
    }
}

TEST(MaterialSource, ThroughTheAssetCatalog)
{
    core::Ref<MaterialSource> in = FullSource();
    assetstest::AssetFolderFixture folder;
    core::AssetEntry* entry = folder.Add("Bark", *in);
    ASSERT_NE(entry, nullptr);
    core::Ref<core::ISerializable> back = entry->LoadDocument();
    const auto* out = core::Cast<MaterialSource>(back.Get());
    ASSERT_NE(out, nullptr);
    ExpectSame(*in, *out);
}

TEST(MaterialSource, VersionThreeReadsWithoutEffects)
{
    for (bool text : {true, false})
    {
        SCOPED_TRACE(text ? "xml" : "binary");
        core::Ref<MaterialSource> in = FullSource();
        // Written with effects: a version-3 reader still ignores them.
        core::Ref<MaterialSource> out = NewSource();
        // The unread effects must not count as an error in either format, and fields such as the
        // name still arrive.
        EXPECT_EQ(ReadWithVersion(*in, *out, text ? assetstest::XmlFactory() : assetstest::BinaryFactory(), 3),
                  core::ErrorCode::Ok);
        EXPECT_TRUE(out->effects.IsEmpty());
        EXPECT_EQ(out->name, core::StringView("Bark"));
        // Version 4 reads them.
        core::Ref<MaterialSource> current = NewSource();
        // The same source with only the version changed, so the version alone decides whether
        // effects are read.
        EXPECT_EQ(ReadWithVersion(*in, *current, text ? assetstest::XmlFactory() : assetstest::BinaryFactory(), 4),
                  core::ErrorCode::Ok);
        EXPECT_EQ(current->effects.Size(), 2u);
    }
}

TEST(MaterialSource, MissingEffectKeysKeepTheirDefaults)
{
    // The text form of a full source with every "gateIndex" element taken out.
    core::Ref<MaterialSource> in = FullSource();
    std::string text = XmlText(*in);
    // One element for each of the two effects. A count of 0 would mean that the key is written
    // differently and the rest of the test proves nothing.
    ASSERT_EQ(EraseElements(text, "gateIndex"), 2u);

    core::Ref<MaterialSource> out = NewSource();
    ASSERT_EQ(ReadXmlText(text, *out), core::ErrorCode::Ok);
    ASSERT_EQ(out->effects.Size(), 2u);
    // The default means no gate. FullSource had 0 and 1 here, so neither value can have slipped
    // through.
    EXPECT_EQ(out->effects[0].gateIndex, 0xFFFFFFFFu);
    EXPECT_EQ(out->effects[1].gateIndex, 0xFFFFFFFFu);
    // 0x200 << 1, the second effect's own flag: keys that follow or precede the missing one still
    // reach their fields.
    EXPECT_EQ(out->effects[1].flag, 0x400u);
    EXPECT_EQ(out->effects[1].uniformSize, 16u);
}

TEST(MaterialSource, CurrentTextDocumentWithoutEffectsLoads)
{
    // A current text document written without the "effects" element (a material with no effect,
    // saved by hand or by an older writer) loads whole, with no effect.
    core::Ref<MaterialSource> in = FullSource();
    in->effects.Clear();
    std::string text = XmlText(*in);
    // An empty list still writes its element, so there is exactly one to cut out.
    ASSERT_EQ(EraseElements(text, "effects"), 1u);
    ASSERT_EQ(text.find("effects"), std::string::npos);

    core::Ref<MaterialSource> out = NewSource();
    ASSERT_EQ(ReadXmlText(text, *out), core::ErrorCode::Ok);
    EXPECT_TRUE(out->effects.IsEmpty());
    ExpectSame(*in, *out);
}

TEST(MaterialSource, DocumentKeysComeInTheirStoredOrder)
{
    core::Ref<MaterialSource> in = FullSource();
    // The second "name" starts the keys of an effect, nested under "effects". That group has no
    // "propertyBindings", unlike the outer one.
    EXPECT_EQ(assetstest::FirstKeyOutOfOrder(
                  *in, {"name", "shaderId", "shaderName", "shaderFlags", "blendMode", "depthMode", "cullMode",
                        "vertexLayout", "propertyNames", "propertyTypes", "propertyBindings", "propertyOffsets",
                        "propertySizes", "uniformDefaults", "textureSlots", "textureIds", "samplerU", "samplerV",
                        "effects", "name", "flag", "gateIndex", "uniformSize", "propertyNames", "propertyTypes",
                        "propertyOffsets", "propertySizes", "values"}),
              "");
}

TEST(MaterialSource, ReflectedSettersTable)
{
    core::Ref<MaterialSource> source = NewSource();
    const core::TypeInfo* type = core::TypeInfoOf<MaterialSource>();
    EXPECT_STREQ(type->name, "MaterialSource");
    EXPECT_STREQ(type->nameSpace, "rtti::materials");
    // The two versions that ReadWithVersion is called with above: 4 is current and 3 is the lowest
    // declared.
    EXPECT_EQ(type->dataVersion, 4u);
    EXPECT_EQ(type->minDataVersion, 3u);
    ASSERT_EQ(type->propertyCount, 10u);
    // An unknown name falls back to the first property, so names in the table must be spelled
    // exactly as registered.
    auto find = [&](const char* name) -> const core::PropertyInfo& {
        for (u32 i = 0; i < type->propertyCount; ++i)
            if (std::strcmp(type->properties[i].name, name) == 0)
                return type->properties[i];
        return type->properties[0];
    };
    core::ObjectRef self(source.Get(), type);
    struct Case
    {
        const char* property;
        core::Variant value;
        core::ErrorCode result;
    };
    // The codes accept wider numbers and convert them, while the samplers take a u8 but refuse an
    // i64, and shaderFlags refuses an i64 too. A code boxed as another code's type is refused
    // although both are one byte. The order matters: the refused vertexLayout comes after the
    // accepted one, so the 3 checked below also shows that a refusal changes nothing.
    const Case cases[] = {
        {"blendMode", core::Variant(i64(258)), core::ErrorCode::Ok},
        {"depthMode", core::Variant(f64(2.9)), core::ErrorCode::Ok},
        {"cullMode", core::Variant(core::WideString("x")), core::ErrorCode::InvalidArgument},
        {"samplerU", core::Variant(i64(3)), core::ErrorCode::InvalidArgument},
        {"samplerV", core::Variant(u8(3)), core::ErrorCode::Ok},
        {"shaderFlags", core::Variant(i64(3)), core::ErrorCode::InvalidArgument},
        {"shaderName", core::Variant(core::WideString("unlit")), core::ErrorCode::Ok},
        {"vertexLayout", core::Variant(materials::MaterialVertexLayout(3)), core::ErrorCode::Ok},
        {"vertexLayout", core::Variant(materials::MaterialCullMode(2)), core::ErrorCode::InvalidArgument},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find(c.property).Set(self, c.value), c.result) << c.property;
    // 258 is 256 + 2 and keeps its low byte, 2. Next, 2.9 loses its fraction and also becomes 2.
    EXPECT_EQ(source->blendMode, 2);
    EXPECT_EQ(source->depthMode, 2);
    // Refused, so still the default.
    EXPECT_EQ(source->cullMode, 1);
    EXPECT_EQ(source->samplerU, 0);
    EXPECT_EQ(source->samplerV, 3);
    EXPECT_EQ(source->shaderName, core::StringView("unlit"));
    EXPECT_EQ(source->vertexLayout, 3);

    // Getters box the codes as their own one-byte types.
    core::Variant blend;
    find("blendMode").Get(blend, self);
    ASSERT_TRUE(blend.Is<materials::MaterialBlendMode>());
    EXPECT_FALSE(blend.Is<u8>());
    const core::TypeInfo* codes[] = {core::TypeInfoOf<materials::MaterialBlendMode>(), core::TypeInfoOf<materials::MaterialDepthMode>(),
                                     core::TypeInfoOf<materials::MaterialCullMode>(), core::TypeInfoOf<materials::MaterialVertexLayout>()};
    // The four types share the name "<value>" and an empty namespace, so the id is what tells them
    // apart. The inner loop compares each with those before it, which covers every pair.
    for (u32 i = 0; i < 4; ++i)
    {
        EXPECT_STREQ(codes[i]->name, "<value>");
        EXPECT_STREQ(codes[i]->nameSpace, "");
        EXPECT_EQ(codes[i]->size, 1u);
        EXPECT_EQ(codes[i]->alignment, 1u);
        EXPECT_EQ(core::TypeRegistry::Get().Find(codes[i]->id), codes[i]);
        for (u32 j = 0; j < i; ++j)
            EXPECT_NE(codes[i]->id, codes[j]->id);
    }
    EXPECT_NE(codes[0]->id, core::TypeInfoOf<u8>()->id);
    // The display names.
    const core::PropertyInfo& shaderName = find("shaderName");
    // ASSERT, because the next two lines index the attributes.
    ASSERT_EQ(shaderName.attributeCount, 2u);
    EXPECT_STREQ(shaderName.attributes[0].name, "displayName");
    EXPECT_STREQ(shaderName.attributes[1].name, "description");
}

TEST(MaterialTemplates, TableAndOffsets)
{
    struct Case
    {
        const char* shader;
        u32 kind;
        std::vector<const char*> names;
        std::vector<u32> offsets; // uniforms first
        u32 uniformSize;
    };
    // Offsets follow 16-byte alignment for colours. In "forward", Roughness ends at 24, so
    // EmissiveColor starts at 32; AlphaCutoff ends at 60 and the block is rounded up to 64.
    const Case cases[] = {
        {"forward", 0,
         {"BaseColor", "Metallic", "Roughness", "EmissiveColor", "OcclusionStrength", "NormalScale", "AlphaCutoff", "AlbedoMap",
          "NormalMap", "MetallicRoughnessMap", "OcclusionMap", "EmissiveMap", "MainSampler"},
         {0, 16, 20, 32, 48, 52, 56},
         64},
        {"unlit", 1, {"BaseColor", "AlbedoMap", "MainSampler"}, {0}, 16},
        {"phong", 2,
         {"BaseColor", "SpecularColor", "EmissiveColor", "Shininess", "NormalScale", "AlphaCutoff", "AlbedoMap", "SpecularMap",
          "NormalMap", "EmissiveMap", "MainSampler"},
         {0, 16, 32, 48, 52, 56},
         64},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shader);
        const materials::MaterialTemplate* row = materials::FindMaterialTemplate(c.shader);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->kind, c.kind);
        core::Ref<Material> m = materials::BuildTemplateMaterial(c.kind, "t");
        EXPECT_EQ(m->ShaderName(), core::StringView(c.shader));
        // The same layout code that a new MaterialSource starts with.
        EXPECT_EQ(m->Key().vertexLayout, 4);
        ASSERT_EQ(m->Properties().Size(), c.names.size());
        // Bindings count through uniforms, textures and samplers alike. Positions past the offsets
        // list are textures and samplers, which take no uniform bytes.
        for (usize i = 0; i < c.names.size(); ++i)
        {
            EXPECT_EQ(m->PropertyAt(i).name, core::StringView(c.names[i]));
            EXPECT_EQ(m->PropertyAt(i).binding, i);
            if (i < c.offsets.size())
                EXPECT_EQ(m->PropertyAt(i).offset, c.offsets[i]) << c.names[i];
            else
                EXPECT_EQ(m->PropertyAt(i).size, 0u);
        }
        EXPECT_EQ(m->UniformSize(), c.uniformSize);
        // Built twice: two materials with equal tables.
        core::Ref<Material> again = materials::BuildTemplateMaterial(c.kind, "t");
        EXPECT_NE(again.Get(), m.Get());
        // Equal hashes for two separate objects show that the hash depends on the tables and not
        // on addresses.
        EXPECT_EQ(again->LayoutHash(), m->LayoutHash());
    }
    core::Ref<Material> pbr = materials::BuildTemplateMaterial(0, "p");
    // Byte 20 is Roughness, 44 is the alpha of EmissiveColor (32 + 12) and 56 is AlphaCutoff.
    EXPECT_EQ(FloatAt(pbr->Data(), 20), 0.5f);
    EXPECT_EQ(FloatAt(pbr->Data(), 44), 1.0f);
    EXPECT_EQ(FloatAt(pbr->Data(), 56), 0.5f);
    // A kind outside the table builds the forward material, whereas lookups by name give null for
    // a name they do not know. Names are compared with case, so "Forward" is unknown.
    EXPECT_EQ(materials::BuildTemplateMaterial(7, "x")->ShaderName(), core::StringView("forward"));
    EXPECT_EQ(materials::FindMaterialTemplate("Forward"), nullptr);
    EXPECT_EQ(materials::TemplateMaterialFor("phong")->Name(), core::StringView("__template"));
    EXPECT_EQ(materials::TemplateMaterialFor("custom"), nullptr);
    core::Ref<Material> phong = materials::BuildTemplateMaterial(2, "ph");
    EXPECT_EQ(FloatAt(phong->Data(), 48), 20.0f);
}

TEST(MaterialTemplates, DefaultValues)
{
    // What a material of a built-in shader draws with when its source leaves a value out.
    struct Row
    {
        u32 kind;
        const char* property;
        std::vector<f32> value;
    };
    // Covers each uniform of the three templates: 7 for forward, 1 for unlit and 6 for phong.
    // Colours list four numbers, plain floats one.
    const Row rows[] = {
        {0, "BaseColor", {1, 1, 1, 1}},     {0, "Metallic", {0}},           {0, "Roughness", {0.5f}},
        {0, "EmissiveColor", {0, 0, 0, 1}}, {0, "OcclusionStrength", {1}},  {0, "NormalScale", {1}},
        {0, "AlphaCutoff", {0.5f}},         {1, "BaseColor", {1, 1, 1, 1}}, {2, "BaseColor", {1, 1, 1, 1}},
        {2, "SpecularColor", {0, 0, 0, 1}}, {2, "EmissiveColor", {0, 0, 0, 1}}, {2, "Shininess", {20}},
        {2, "NormalScale", {1}},            {2, "AlphaCutoff", {0.5f}},
    };
    for (const Row& row : rows)
    {
        core::Ref<Material> m = materials::BuildTemplateMaterial(row.kind, "t");
        i32 found = m->FindProperty(row.property);
        ASSERT_GE(found, 0) << row.property;
        const materials::MaterialProperty& property = m->PropertyAt(static_cast<usize>(found));
        // Size is 4 bytes per listed number, 16 for a colour. Checking it first keeps the loop
        // below within the property.
        ASSERT_EQ(property.size, 4u * row.value.size()) << row.property;
        // Component c lies at offset + 4 * c, so the alpha of phong's SpecularColor, at offset 16,
        // is read from byte 28.
        for (usize c = 0; c < row.value.size(); ++c)
            EXPECT_EQ(FloatAt(m->Data(), property.offset + 4 * static_cast<u32>(c)), row.value[c])
                << row.kind << " " << row.property << " [" << c << "]";
    }
}

TEST(MaterialSourceMigrations, ColorTypesFromTheTemplate)
{
    core::Ref<MaterialSource> s = NewSource();
    s->shaderName = core::StringView("forward");
    // All four start as type 3. Only names that the template lists as colours change: BaseColor to
    // 12 and EmissiveColor to 13. Metallic is in the template but is no colour, and Custom is not
    // in it.
    AddProperty(*s, "BaseColor", 3, 0, 0, 16);
    AddProperty(*s, "EmissiveColor", 3, 1, 16, 16);
    AddProperty(*s, "Metallic", 3, 2, 32, 16);
    AddProperty(*s, "Custom", 3, 3, 48, 16);
    s->ResolveTemplateColorTypes();
    EXPECT_EQ(s->propertyTypes[0], 12);
    EXPECT_EQ(s->propertyTypes[1], 13);
    EXPECT_EQ(s->propertyTypes[2], 3);
    EXPECT_EQ(s->propertyTypes[3], 3);

    core::Ref<MaterialSource> other = NewSource();
    // The capital letter makes this a shader without a template, so type 3 stays.
    other->shaderName = core::StringView("Forward");
    AddProperty(*other, "BaseColor", 3, 0, 0, 16);
    other->ResolveTemplateColorTypes();
    EXPECT_EQ(other->propertyTypes[0], 3);
}

namespace
{
    // Wind properties alternate with others, so removing them has to close gaps in the arrays.
    // WindStrength has a value at byte 16, WindSpeed has no valid offset and WindHeight is absent,
    // which gives three different sources for the effect's values.
    core::Ref<MaterialSource> WindySource()
    {
        core::Ref<MaterialSource> s = NewSource();
        s->shaderName = core::StringView("forward");
        AddProperty(*s, "BaseColor", 12, 0, 0, 16);
        AddProperty(*s, "WindStrength", 0, 1, 16, 4);
        AddProperty(*s, "Roughness", 0, 2, 20, 4);
        AddProperty(*s, "WindSpeed", 0, 3, 0xFFFFFFFFu, 4);
        PutFloat(s->uniformDefaults, 16, 0.25f);
        PutFloat(s->uniformDefaults, 20, 0.75f);
        return s;
    }
} // namespace

TEST(MaterialSourceMigrations, WindMovesIntoAnEffect)
{
    core::Ref<MaterialSource> s = WindySource();
    s->MoveWindIntoEffect();
    ASSERT_EQ(s->propertyNames.Size(), 2u);
    EXPECT_EQ(s->propertyNames[0], core::StringView("BaseColor"));
    EXPECT_EQ(s->propertyNames[1], core::StringView("Roughness"));
    EXPECT_EQ(s->propertyBindings[0], 0u);
    // Roughness had binding 2 and moves up to 1 with its new position.
    EXPECT_EQ(s->propertyBindings[1], 1u);
    // Offsets and default bytes are not packed together: Roughness stays at 20 and the array keeps
    // its 24 bytes, including the four that WindStrength used.
    EXPECT_EQ(s->propertyOffsets[1], 20u);
    EXPECT_EQ(s->propertyTypes.Size(), 2u);
    EXPECT_EQ(s->propertySizes.Size(), 2u);
    EXPECT_EQ(s->uniformDefaults.Size(), 24u);
    ASSERT_EQ(s->effects.Size(), 1u);
    const MaterialEffect& wind = s->effects[0];
    EXPECT_EQ(wind.name, core::StringView("Wind"));
    EXPECT_EQ(wind.flag, 256u);
    EXPECT_EQ(wind.gateIndex, 0u);
    EXPECT_EQ(wind.uniformSize, 16u);
    ASSERT_EQ(wind.values.Size(), 16u);
    // Strength comes from byte 16 of the defaults. Speed and Height fall back to 1.0, one for want
    // of a valid offset and the other for want of a property. The last four bytes are padding.
    EXPECT_EQ(FloatAt(wind.values.AsSpan(), 0), 0.25f);
    EXPECT_EQ(FloatAt(wind.values.AsSpan(), 4), 1.0f);
    EXPECT_EQ(FloatAt(wind.values.AsSpan(), 8), 1.0f);
    EXPECT_EQ(FloatAt(wind.values.AsSpan(), 12), 0.0f);
    // The effect has all three properties although the source named only two.
    ASSERT_EQ(wind.propertyNames.Size(), 3u);
    EXPECT_EQ(wind.propertyNames[2], core::StringView("Height"));
    EXPECT_EQ(wind.propertyOffsets[2], 8u);

    // The same happens on reading.
    for (bool text : {true, false})
    {
        // No migration is called here; the moved properties in out come from Serialize alone.
        core::Ref<MaterialSource> in = WindySource();
        core::Ref<MaterialSource> out = NewSource();
        ASSERT_EQ(assetstest::RoundTrip(*in, *out, text ? assetstest::XmlFactory() : assetstest::BinaryFactory()),
                  core::ErrorCode::Ok);
        EXPECT_EQ(out->propertyNames.Size(), 2u);
        ASSERT_EQ(out->effects.Size(), 1u);
        EXPECT_EQ(FloatAt(out->effects[0].values.AsSpan(), 0), 0.25f);
    }
}

TEST(MaterialSourceMigrations, WindEdgeCases)
{
    // A shader asset: nothing moves.
    core::Ref<MaterialSource> owned = WindySource();
    // The name is still "forward", so it is the shader id alone that stops the move.
    owned->shaderId = core::Guid(1, 2);
    owned->MoveWindIntoEffect();
    EXPECT_EQ(owned->propertyNames.Size(), 4u);
    EXPECT_TRUE(owned->effects.IsEmpty());

    // An unknown shader: nothing moves.
    core::Ref<MaterialSource> custom = WindySource();
    custom->shaderName = core::StringView("custom");
    custom->MoveWindIntoEffect();
    EXPECT_EQ(custom->propertyNames.Size(), 4u);

    // A "Wind" effect already there: the properties go, no second effect comes.
    core::Ref<MaterialSource> existing = WindySource();
    existing->effects.EmplaceBack().name = core::StringView("Wind");
    existing->MoveWindIntoEffect();
    EXPECT_EQ(existing->propertyNames.Size(), 2u);
    EXPECT_EQ(existing->effects.Size(), 1u);
    // The old values are dropped and not merged: the existing effect does not receive the 0.25 of
    // WindStrength.
    EXPECT_TRUE(existing->effects[0].values.IsEmpty());

    // Short parallel arrays: only what exists moves; offsets past the defaults give the defaults.
    core::Ref<MaterialSource> ragged = NewSource();
    ragged->shaderName = core::StringView("unlit");
    ragged->propertyNames.PushBack(core::WideString("WindHeight"));
    ragged->propertyNames.PushBack(core::WideString("BaseColor"));
    ragged->propertyNames.PushBack(core::WideString("Extra"));
    ragged->propertyTypes.PushBack(0);
    ragged->propertyTypes.PushBack(12);
    ragged->propertyOffsets.PushBack(400);
    ragged->MoveWindIntoEffect();
    ASSERT_EQ(ragged->propertyNames.Size(), 2u);
    // Each array keeps the smaller of its size and the kept count.
    EXPECT_EQ(ragged->propertyTypes.Size(), 2u);
    // The type 12 of BaseColor moves from index 1 to 0 together with its name.
    EXPECT_EQ(ragged->propertyTypes[0], 12);
    EXPECT_EQ(ragged->propertyOffsets.Size(), 1u);
    ASSERT_EQ(ragged->effects.Size(), 1u);
    // Offset 400 lies outside the empty defaults, so Height takes its default of 1.0.
    EXPECT_EQ(FloatAt(ragged->effects[0].values.AsSpan(), 8), 1.0f);

    // Bindings are renumbered by position, whatever the document held.
    core::Ref<MaterialSource> numbered = WindySource();
    // Starts from 10 to 13, so the 0 and 1 below cannot be left over from the input.
    for (u32 i = 0; i < 4; ++i)
        numbered->propertyBindings[i] = 10 + i;
    numbered->MoveWindIntoEffect();
    ASSERT_EQ(numbered->propertyBindings.Size(), 2u);
    EXPECT_EQ(numbered->propertyBindings[0], 0u);
    EXPECT_EQ(numbered->propertyBindings[1], 1u);
}

TEST(MaterialSourceConversion, CreateMaterialFromSource)
{
    core::Ref<MaterialSource> s = FullSource();
    // Adds 48 bytes of filler after the 16 real ones, which must not reach the material.
    s->uniformDefaults.Resize(64, 0xAB);
    core::Ref<Material> m = materials::CreateMaterialFromSource(core::DefaultAllocator(), *s, "lit");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Name(), core::StringView("Bark"));
    // The name passed in wins over the "custom" stored in the source.
    EXPECT_EQ(m->ShaderName(), core::StringView("lit"));
    // Compares pointers: the key looks into the material's own string, so it does not depend on
    // how long the caller's name lives.
    EXPECT_EQ(m->Key().shader.Data(), m->ShaderName().Data());
    EXPECT_EQ(m->Key().variantFlags, 0x108u);
    EXPECT_EQ(m->Key().blendMode, 5);
    EXPECT_EQ(m->Key().depthMode, 2);
    EXPECT_EQ(m->Key().cullMode, 0);
    EXPECT_EQ(m->Key().vertexLayout, 5);
    EXPECT_EQ(m->Key().depthCompare, 4u);
    EXPECT_EQ(m->SamplerU(), 2u);
    EXPECT_EQ(m->SamplerV(), 3u);
    // Longer defaults than the block: only the block's 16 bytes.
    EXPECT_EQ(m->UniformSize(), 16u);
    EXPECT_EQ(m->Data().Size(), 16u);
    EXPECT_EQ(FloatAt(m->Data(), 0), 0.25f);
    ASSERT_EQ(m->PropertyBlockCount(), 2u);
    EXPECT_EQ(m->PropertyBlockAt(1).name, core::StringView("Snow"));
    // The second effect's 0.5 + 1 at offset 4; blocks keep the order of the effects.
    EXPECT_EQ(FloatAt(m->PropertyBlockAt(1).values.AsSpan(), 4), 1.5f);
    // Effects store no bindings, so a block property gets one from its position.
    EXPECT_EQ(m->PropertyBlockAt(1).properties[0].binding, 0u);

    // Back to a source.
    core::Ref<MaterialSource> back = NewSource();
    // The shader id is supplied by the caller, and the name is the one the material was created
    // with.
    materials::MaterialSourceFromMaterial(*m, core::Guid(3, 4), *back);
    EXPECT_EQ(back->shaderName, core::StringView("lit"));
    EXPECT_EQ(back->shaderId, core::Guid(3, 4));
    EXPECT_EQ(back->blendMode, 5);
    EXPECT_EQ(back->samplerV, 3);
    EXPECT_EQ(back->propertyNames.Size(), 2u);
    EXPECT_EQ(back->propertyOffsets[1], 0xFFFFFFFFu);
    EXPECT_EQ(back->uniformDefaults.Size(), 16u);
    ASSERT_EQ(back->effects.Size(), 2u);
    EXPECT_EQ(back->effects[0].name, core::StringView("Gust"));
    EXPECT_EQ(back->effects[0].gateIndex, 0u);
    EXPECT_EQ(back->effects[1].values.Size(), 16u);
    for (usize e = 0; e < 2; ++e)
    {
        // Each block's own gate, flag and size go back, not the first block's or the defaults.
        EXPECT_EQ(back->effects[e].gateIndex, m->PropertyBlockAt(e).gateIndex) << e;
        EXPECT_EQ(back->effects[e].flag, 0x200u << e) << e;
        EXPECT_EQ(back->effects[e].uniformSize, m->PropertyBlockAt(e).size) << e;
    }
    // Guards the loop above: if the second gate were 0 as well, copying the first block's gate
    // would go unnoticed.
    EXPECT_NE(m->PropertyBlockAt(1).gateIndex, 0u);
    // Texture references do not make the way back: s had a slot for Albedo and back gets none, so
    // a caller has to fill them in.
    EXPECT_TRUE(back->textureSlots.IsEmpty());
}

TEST(MaterialSourceConversion, ShortBindingsCountAsZero)
{
    core::Ref<MaterialSource> s = NewSource();
    s->propertyNames.PushBack(core::WideString("A"));
    s->propertyNames.PushBack(core::WideString("B"));
    s->propertyTypes.PushBack(0);
    s->propertyTypes.PushBack(0);
    // One binding for two names and no sizes at all. The missing binding becomes 0 and not the
    // position 1, and the missing sizes become 0.
    s->propertyBindings.PushBack(5);
    s->propertyOffsets.PushBack(0);
    s->propertyOffsets.PushBack(4);
    core::Ref<Material> m = materials::CreateMaterialFromSource(core::DefaultAllocator(), *s, "x");
    ASSERT_EQ(m->Properties().Size(), 2u);
    EXPECT_EQ(m->PropertyAt(0).binding, 5u);
    EXPECT_EQ(m->PropertyAt(1).binding, 0u);
    EXPECT_EQ(m->PropertyAt(1).offset, 4u);
    EXPECT_EQ(m->PropertyAt(1).size, 0u);
}

TEST(MaterialSourceConversion, NamesPastTheTypesAreSkippedWithOneWarning)
{
    // Created before the conversion so that it sees the warnings.
    materialstest::LogCapture log;
    core::Ref<MaterialSource> s = NewSource();
    s->name = core::StringView("Ragged");
    for (const char* name : {"A", "B", "C"})
        s->propertyNames.PushBack(core::WideString(name));
    s->propertyTypes.PushBack(0);
    core::Ref<Material> m = materials::CreateMaterialFromSource(core::DefaultAllocator(), *s, "x");
    ASSERT_EQ(m->Properties().Size(), 1u);
    EXPECT_EQ(m->PropertyAt(0).name, core::StringView("A"));
    // Two properties are skipped but the warning is given once, with both counts in it.
    EXPECT_EQ(log.Count(core::LogLevel::Warning), 1u);
    EXPECT_TRUE(log.Contains(core::LogLevel::Warning,
                             "Materials: material 'Ragged': 2 of its 3 properties have no entry in propertyTypes; they are skipped"));
}

// A uniform must end within 65536 bytes. Edge ends exactly there (65520 + 16) and stays, while
// Past starts there and goes. None shows why the sum must not wrap: in 32 bits 4294967295 + 4 is
// 3, which would look like a fit. Texture has the same offset as None but is no uniform, so the
// limit does not apply to it.
TEST(MaterialSourceConversion, UniformsOutsideTheBlockAreSkipped)
{
    materialstest::LogCapture log;
    core::Ref<MaterialSource> s = NewSource();
    s->name = core::StringView("Far");
    AddProperty(*s, "None", 0, 0, 0xFFFFFFFFu, 4);
    AddProperty(*s, "Huge", 3, 1, 0x7FFFFFF0u, 16);
    AddProperty(*s, "Edge", 3, 2, 65520, 16);
    AddProperty(*s, "Past", 0, 3, 65536, 4);
    AddProperty(*s, "Texture", 9, 4, 0xFFFFFFFFu, 0);
    AddProperty(*s, "Fine", 0, 5, 4, 4);
    core::Ref<Material> m = materials::CreateMaterialFromSource(core::DefaultAllocator(), *s, "x");
    ASSERT_EQ(m->Properties().Size(), 3u);
    EXPECT_EQ(m->PropertyAt(0).name, core::StringView("Edge"));
    EXPECT_EQ(m->PropertyAt(1).name, core::StringView("Texture"));
    EXPECT_EQ(m->PropertyAt(2).name, core::StringView("Fine"));
    // Set by Edge, the kept property that reaches furthest.
    EXPECT_EQ(m->UniformSize(), 65536u);
    EXPECT_EQ(log.Count(core::LogLevel::Warning), 3u);
    EXPECT_TRUE(log.Contains(core::LogLevel::Warning,
                             "Materials: material 'Far': uniform property 'None' at offset 4294967295 (size 4) lies "
                             "outside 65536 bytes; it is skipped"));

    // Effect blocks from a document are held to the same bound.
    materialstest::LogCapture effectLog;
    core::Ref<MaterialSource> e = NewSource();
    MaterialEffect& big = e->effects.EmplaceBack();
    big.name = core::StringView("Big");
    big.uniformSize = 0xFFFFFFF0u;
    // The first effect is filled in completely before this call, since growing the array may move
    // its elements and leave the reference big dangling.
    MaterialEffect& far = e->effects.EmplaceBack();
    far.name = core::StringView("FarProp");
    far.uniformSize = 16;
    far.propertyNames.PushBack(core::WideString("P"));
    far.propertyOffsets.PushBack(0x80000000u);
    far.propertySizes.PushBack(4);
    core::Ref<Material> em = materials::CreateMaterialFromSource(core::DefaultAllocator(), *e, "x");
    // The oversized effect is dropped as a whole. The other keeps its block and loses only the
    // property that lies outside it, which makes one warning each.
    ASSERT_EQ(em->PropertyBlockCount(), 1u);
    EXPECT_EQ(em->PropertyBlockAt(0).size, 16u);
    EXPECT_TRUE(em->PropertyBlockAt(0).properties.IsEmpty());
    EXPECT_EQ(effectLog.Count(core::LogLevel::Warning), 2u);

    // Skipping a property keeps the gate on the property it named, or drops it with its property.
    struct Case
    {
        u32 gate;
        const char* gateName; // null: no gate left
    };
    // Far is dropped, so Gate moves from index 1 to 0 and Other from 2 to 1, and the gate index
    // must move along. Left at 1 it would name Other; left at 2 it would point past the end. A
    // gate on Far itself, index 0, must not pass to the property that takes its place.
    for (Case c : {Case{1, "Gate"}, Case{0, nullptr}, Case{2, "Other"}, Case{0xFFFFFFFFu, nullptr}})
    {
        SCOPED_TRACE(c.gate);
        core::Ref<MaterialSource> g = NewSource();
        MaterialEffect& gated = g->effects.EmplaceBack();
        gated.name = core::StringView("Gated");
        gated.gateIndex = c.gate;
        gated.uniformSize = 16;
        const u32 offsets[] = {0x80000000u, 0, 4};
        const char* names[] = {"Far", "Gate", "Other"};
        for (u32 j = 0; j < 3; ++j)
        {
            gated.propertyNames.PushBack(core::WideString(names[j]));
            gated.propertyOffsets.PushBack(offsets[j]);
            gated.propertySizes.PushBack(4);
        }
        core::Ref<Material> gm = materials::CreateMaterialFromSource(core::DefaultAllocator(), *g, "x");
        ASSERT_EQ(gm->PropertyBlockCount(), 1u);
        const materials::PropertyBlock& block = gm->PropertyBlockAt(0);
        ASSERT_EQ(block.properties.Size(), 2u);
        const materials::MaterialProperty* gate = block.GateProperty();
        if (c.gateName == nullptr)
            EXPECT_EQ(gate, nullptr);
        else
        {
            ASSERT_NE(gate, nullptr);
            EXPECT_EQ(gate->name, core::StringView(c.gateName));
        }
    }
}

TEST(MaterialSource, ForwardPropertiesCheck)
{
    core::Ref<MaterialSource> s = NewSource();
    s->shaderName = core::StringView("forward");
    // Metallic and Roughness are absent as well, yet the checks below expect EmissiveColor and
    // then AlphaCutoff to be reported.
    for (const char* name : {"BaseColor", "OcclusionStrength", "NormalScale"})
        s->propertyNames.PushBack(core::WideString(name));
    core::StringView missing;
    EXPECT_FALSE(s->HasForwardProperties(&missing));
    // One missing name is reported at a time; adding it brings up the next.
    EXPECT_EQ(missing, core::StringView("EmissiveColor"));
    s->propertyNames.PushBack(core::WideString("EmissiveColor"));
    EXPECT_FALSE(s->HasForwardProperties(&missing));
    EXPECT_EQ(missing, core::StringView("AlphaCutoff"));
    // The out parameter may be left out.
    EXPECT_FALSE(s->HasForwardProperties());
    // The same incomplete list passes under another shader name, because the check applies to
    // "forward" alone among the names tried here.
    s->shaderName = core::StringView("phong");
    EXPECT_TRUE(s->HasForwardProperties(&missing));
}
