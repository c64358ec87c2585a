/*
 * Loads material documents through a ResourceManager and checks the Material that comes out
 * together with the log lines written on the way. A test fills a MaterialSource, by ForwardSource
 * or by hand, stores it in a folder of assets and asks the manager for a Material by the guid of
 * the entry. Loading bundles what such a load needs: shader system, folder, factories and manager.
 * Two tests build their own set-up instead, one for a manager without a texture factory and one
 * for the factory group. Types have to be registered before documents of those types are added and
 * loaded.
 */
#include "Assets/Texture.h"
#include "Core/Threading/TaskPool.h"
#include "Materials/Material.h"
#include "Materials/MaterialFactory.h"
#include "Materials/MaterialSource.h"
#include "Materials/MaterialTemplates.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceManager.h"
#include "Shaders/ShaderResource.h"
#include "Shaders/ShaderSystem.h"

#include "AssetsTestSupport.h"
#include "MaterialsTestSupport.h"
#include "ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using materials::Material;
using materials::MaterialSource;

namespace
{
    // Declares two properties, while the document in BuiltInShaderEffectsAndValues stores only
    // "strength". A loaded block with two properties therefore got its layout from this text. The
    // default of 0.5 differs from the stored 1.75 for the same purpose, to tell a kept value from
    // a default.
    constexpr const char* kWindInclude = "effect Wind : WIND {\n"
                                         "    float strength = 0.5 [0, 2] (gate);\n"
                                         "    float2 direction = (1, 0);\n"
                                         "}\n";

    // Copies the bytes instead of casting the pointer, since a byte buffer need not be aligned for
    // f32. There is no range check: offset + 4 must not exceed the size of the span.
    f32 FloatAt(core::Span<const u8> bytes, u32 offset)
    {
        f32 value = 0;
        std::memcpy(&value, bytes.Data() + offset, 4);
        return value;
    }

    // Textures whose document is 0 wide come without a GPU view; the others load for real.
    class ViewlessTextures final : public resource::ResourceFactory
    {
    public:
        // The wrapped factory is borrowed, so it has to outlive this object.
        explicit ViewlessTextures(resource::ResourceFactory* real) : m_real(real) {}
        const core::TypeInfo* ProductType() const override { return core::TypeInfoOf<assets::Texture>(); }
        const core::TypeInfo* SourceType() const override { return core::TypeInfoOf<assets::TextureResource>(); }
        // Decides by the width in the document alone. Other entries go on to the real factory
        // untouched, so both kinds of texture can sit in one catalog behind a single factory for
        // the Texture type.
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override
        {
            core::Ref<core::ISerializable> document = entry.LoadDocument();
            const auto* resource = core::Cast<assets::TextureResource>(document.Get());
            // The null test also covers a document that is absent or of another type; those go to
            // the real factory, which gives its own answer. The returned Ref takes its count
            // before the temporary from MakeRef gives up its own at the end of the statement.
            if (resource != nullptr && resource->width == 0)
                return core::Ref<core::RefCounted>(core::MakeRef<assets::Texture>(core::DefaultAllocator()).Get());
            return m_real->Load(manager, entry);
        }

    private:
        resource::ResourceFactory* m_real;
    };

    // A catalog of documents, the shader system on the null device and a manager with the factories.
    struct Loading
    {
        // Passing a pool does two things: it turns asynchronous loads on and puts the real texture
        // factory in place of the viewless one. Without a pool a load has finished when Load
        // returns, which the tests that check textures straight afterwards count on.
        explicit Loading(core::TaskPool* pool = nullptr)
            : system(null.device), manager(core::DefaultAllocator(), &folder.Catalog(), pool)
        {
            materials::RegisterMaterialTypes();
            assets::RegisterTextureTypes();
            shaders::RegisterShaderAssetTypes();
            sources.includes["Common/Wind.hlsli"] = kWindInclude;
            system.SetSourceProvider(&sources);
            system.SetIncludeSource(&sources);
            // The variants line in the source text is what makes "forward" declare WIND. "unlit"
            // is not registered here, so a material that names it gets no block from a shader.
            system.RegisterSource("forward", 0, "// variants: WIND\n", "main", std::nullopt);
            manager.AddFactory(&materialFactory);
            // The manager gets one factory for textures in either case. A texture of width 0 is
            // therefore only viewless when no pool was given.
            manager.AddFactory(pool != nullptr ? textureFactory.Get() : &viewless);
            manager.AddFactory(&shaderFactory);
            if (pool != nullptr)
                manager.SetAsyncLoads(true);
        }

        // The sidecar gets four bytes, a single texel, whatever the width, so the helper is meant
        // for width 1 and for width 0, where the viewless factory returns before the pixel data
        // matters.
        core::Guid AddTexture(const std::string& name, u32 width)
        {
            core::Ref<assets::TextureResource> texture = core::MakeRef<assets::TextureResource>(core::DefaultAllocator());
            texture->width = width;
            texture->height = 1;
            core::AssetEntry* entry = folder.Add(name, *texture);
            EXPECT_NE(entry, nullptr);
            const u8 texel[4] = {1, 2, 3, 4};
            EXPECT_EQ(entry->WriteSidecar("data", core::Span<const u8>(texel, 4), true), core::ErrorCode::Ok);
            return entry->Guid();
        }

        // A failed add is reported as a test failure and gives an empty guid, so the caller can go
        // on to its own checks without touching a null entry.
        core::Guid Add(const std::string& name, core::ISerializable& document)
        {
            core::AssetEntry* entry = folder.Add(name, document);
            EXPECT_NE(entry, nullptr);
            return entry != nullptr ? entry->Guid() : core::Guid();
        }

        // Gives a null Ref when the manager returns no handle, which is how the tests see a
        // refused material. The Ref holds the material itself, so it stays valid after the local
        // handle is gone.
        core::Ref<Material> Load(const core::Guid& id)
        {
            core::Ref<resource::ResourceHandle> handle = manager.Load(*core::TypeInfoOf<Material>(), id);
            return core::Ref<Material>(handle ? core::Cast<Material>(handle->Instance()) : nullptr);
        }

        // The order of these members matters. They are built from top to bottom, so the device
        // exists before the shader system and the texture factory, textureFactory before the
        // wrapper that points to it, and the folder before the manager that takes its catalog.
        // Destruction runs the other way, so the manager goes first, while the factories and the
        // catalog it points to still exist.
        shaderstest::NullDevice null;
        shaderstest::MemorySources sources;
        shaders::ShaderSystem system;
        assetstest::AssetFolderFixture folder;
        materials::MaterialFactory materialFactory{core::DefaultAllocator(), &system};
        core::UniquePtr<resource::ResourceFactory> textureFactory = assets::CreateTextureFactory(core::DefaultAllocator(), null.device);
        ViewlessTextures viewless{textureFactory.Get()};
        shaders::ShaderResourceFactory shaderFactory{core::DefaultAllocator(), &system};
        resource::ResourceManager manager;
    };

    // A complete "forward" source, as made from the template.
    core::Ref<MaterialSource> ForwardSource(const char* name)
    {
        // Tests that build a Loading first have registered these types already, so the call has to
        // bear being repeated. It stays here so that the helper does not depend on which of the
        // two comes first.
        materials::RegisterMaterialTypes();
        core::Ref<MaterialSource> source = core::MakeRef<MaterialSource>(core::DefaultAllocator());
        materials::MaterialSourceFromMaterial(*materials::BuildTemplateMaterial(0, name), core::Guid(), *source);
        return source;
    }

    // The five arrays are parallel: index i describes one property in each of them. Removing from
    // only some would pair every later name with the type, offset or size of its neighbour. The
    // default bytes and the other offsets stay as they are, which leaves a gap where the property
    // was. An unknown name changes nothing.
    void Remove(MaterialSource& source, const char* property)
    {
        for (usize i = 0; i < source.propertyNames.Size(); ++i)
        {
            if (source.propertyNames[i] == property)
            {
                source.propertyNames.RemoveAt(i);
                source.propertyTypes.RemoveAt(i);
                source.propertyBindings.RemoveAt(i);
                source.propertyOffsets.RemoveAt(i);
                source.propertySizes.RemoveAt(i);
                return;
            }
        }
    }
} // namespace

TEST(MaterialFactory, StaleForwardSourcesNameTheMissingProperty)
{
    Loading loading;
    materialstest::LogCapture log;
    core::Ref<MaterialSource> noCutoff = ForwardSource("NoCutoff");
    Remove(*noCutoff, "AlphaCutoff");
    // With two properties gone, the message to look for names EmissiveColor, although AlphaCutoff
    // was removed first. The name follows the factory's order of checking, not the order of
    // removal.
    core::Ref<MaterialSource> noTwo = ForwardSource("NoTwo");
    Remove(*noTwo, "AlphaCutoff");
    Remove(*noTwo, "EmissiveColor");
    // This source has no properties at all and still loads, which shows that the demand for a full
    // set of properties is tied to the "forward" shader name.
    core::Ref<MaterialSource> phong = core::MakeRef<MaterialSource>(core::DefaultAllocator());
    phong->name = core::StringView("Plain");
    phong->shaderName = core::StringView("phong");

    EXPECT_FALSE(loading.Load(loading.Add("NoCutoff", *noCutoff)));
    EXPECT_TRUE(log.Contains(core::LogLevel::Error, "Materials: material 'NoCutoff' is missing the forward shader property "
                                                    "'AlphaCutoff' (a stale source) - re-create the material"));
    EXPECT_FALSE(loading.Load(loading.Add("NoTwo", *noTwo)));
    EXPECT_TRUE(log.Contains(core::LogLevel::Error, "Materials: material 'NoTwo' is missing the forward shader property "
                                                    "'EmissiveColor' (a stale source) - re-create the material"));
    core::Ref<Material> plain = loading.Load(loading.Add("Plain", *phong));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->ShaderName(), core::StringView("phong"));
}

TEST(MaterialFactory, BuiltInShaderEffectsAndValues)
{
    Loading loading;
    core::Ref<MaterialSource> source = ForwardSource("Leaves");
    materials::MaterialEffect& wind = source->effects.EmplaceBack();
    wind.name = core::StringView("Wind");
    wind.flag = 0x100;
    wind.gateIndex = 0;
    // The stored block is 16 bytes although its one property fills just the first four.
    wind.uniformSize = 16;
    wind.propertyNames.PushBack(core::WideString("strength"));
    wind.propertyTypes.PushBack(0);
    wind.propertyOffsets.PushBack(0);
    wind.propertySizes.PushBack(4);
    // Zero-fills the block, then the copy below overwrites bytes 0 to 3 with 1.75. The bytes at 4
    // to 15 belong to no property of the stored effect.
    wind.values.Resize(16, 0);
    const f32 strength = 1.75f;
    std::memcpy(wind.values.Data(), &strength, 4);

    core::Ref<Material> m = loading.Load(loading.Add("Leaves", *source));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->ShaderName(), core::StringView("forward"));
    EXPECT_EQ(m->Key().shader, core::StringView("forward"));
    EXPECT_EQ(m->UniformSize(), 64u);
    EXPECT_EQ(FloatAt(m->Data(), 20), 0.5f);
    // The shader declares WIND: the block follows the registered effect and keeps the stored value.
    ASSERT_EQ(m->PropertyBlockCount(), 1u);
    const materials::PropertyBlock& block = m->PropertyBlockAt(0);
    EXPECT_EQ(block.name, core::StringView("Wind"));
    // Two properties against the one that was stored: the block was laid out again from the
    // include text, and "strength" was carried over into the new layout.
    EXPECT_EQ(block.properties.Size(), 2u);
    EXPECT_EQ(FloatAt(block.values.AsSpan(), 0), 1.75f);
    EXPECT_TRUE(m->DepthShaderName().IsEmpty());

    // "unlit" declares no variants: the source's own effect stays as stored.
    core::Ref<MaterialSource> unlit = core::MakeRef<MaterialSource>(core::DefaultAllocator());
    // No effect is added to this source, so keeping what is stored means a count of zero below.
    unlit->name = core::StringView("Flat");
    unlit->shaderName = core::StringView("unlit");
    core::Ref<Material> flat = loading.Load(loading.Add("Flat", *unlit));
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->ShaderName(), core::StringView("unlit"));
    EXPECT_EQ(flat->PropertyBlockCount(), 0u);
}

TEST(MaterialFactory, ShaderAssetGivesNameAndPrograms)
{
    Loading loading;
    core::Ref<shaders::ShaderSource> shader = core::MakeRef<shaders::ShaderSource>(core::DefaultAllocator());
    shader->name = core::StringView("Foliage");
    shader->vertexSource = core::StringView("vs");
    shader->fragmentSource = core::StringView("ps");
    shader->vertexEntryPoint = core::StringView("main");
    shader->fragmentEntryPoint = core::StringView("main");
    // This mask is the only origin of a property block in this test, because the material sources
    // below carry no effects of their own.
    shader->vertexVariantMask = 0x100;
    // The first argument is a suffix to the shader's name: "Foliage" and ".depth" give the
    // "Foliage.depth" expected below.
    shader->AddProgram(".depth", "dv", "main", 0, "df", "main", 0);
    shader->AddProgram(".pick", "pv", "main", 0, "pf", "main", 0);
    core::Guid shaderId = loading.Add("Foliage", *shader);

    // Runs the same source with blend mode 1 and then 0. The depth and pick programs are taken up
    // for 1 only; for 0 both names stay empty even though the shader asset has the programs. The
    // property block does not depend on the mode.
    for (u8 blend : {1, 0})
    {
        SCOPED_TRACE(static_cast<int>(blend));
        core::Ref<MaterialSource> source = core::MakeRef<MaterialSource>(core::DefaultAllocator());
        source->name = core::StringView("Masked");
        source->shaderId = shaderId;
        // Deliberately another name than the asset's, so that reading back "Foliage" proves the
        // shader id wins over the stored name.
        source->shaderName = core::StringView("unlit");
        source->blendMode = materials::MaterialBlendMode(blend);
        core::Ref<Material> m = loading.Load(loading.Add(blend ? "Masked" : "Opaque", *source));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->ShaderName(), core::StringView("Foliage"));
        EXPECT_EQ(m->DepthShaderName(), core::StringView(blend ? "Foliage.depth" : ""));
        EXPECT_EQ(m->PickShaderName(), core::StringView(blend ? "Foliage.pick" : ""));
        // The shader's vertex mask switches WIND on.
        EXPECT_EQ(m->PropertyBlockCount(), 1u);
    }

    // A shader id that names nothing: the built-in name stands.
    core::Ref<MaterialSource> lost = core::MakeRef<MaterialSource>(core::DefaultAllocator());
    lost->shaderId = core::Guid(0xDEAD, 0xBEEF);
    lost->shaderName = core::StringView("unlit");
    core::Ref<Material> m = loading.Load(loading.Add("Lost", *lost));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->ShaderName(), core::StringView("unlit"));
}

TEST(MaterialFactory, TextureSlots)
{
    Loading loading;
    materialstest::LogCapture log;
    core::Ref<MaterialSource> source = ForwardSource("Rock");
    // One row for each way a slot can go: a texture that binds, an empty id, a texture without a
    // view, a slot with no matching property, an id that is not in the catalog, and a good texture
    // whose id is dropped again below.
    const struct
    {
        const char* slot;
        core::Guid id;
    } slots[] = {
        {"AlbedoMap", loading.AddTexture("albedo", 1)},
        {"NormalMap", core::Guid()},
        {"OcclusionMap", loading.AddTexture("viewless", 0)},
        {"DetailMap", loading.AddTexture("detail", 1)},
        {"EmissiveMap", core::Guid(0x1111, 0x2222)},
        {"MetallicRoughnessMap", loading.AddTexture("metal", 1)},
    };
    // Slots and ids are matched by index. After the pop there are six slots and five ids, so
    // MetallicRoughnessMap at index 5 has no partner and stays unbound without a message.
    for (const auto& slot : slots)
    {
        source->textureSlots.PushBack(core::WideString(slot.slot));
        source->textureIds.PushBack(slot.id);
    }
    // The last slot has no id: at most as many slots as ids bind.
    source->textureIds.PopBack();

    core::Ref<Material> m = loading.Load(loading.Add("Rock", *source));
    ASSERT_TRUE(m);
    EXPECT_NE(m->Texture(static_cast<u64>(m->FindProperty("AlbedoMap"))), nullptr);
    EXPECT_EQ(m->Texture(static_cast<u64>(m->FindProperty("NormalMap"))), nullptr);
    EXPECT_EQ(m->Texture(static_cast<u64>(m->FindProperty("OcclusionMap"))), nullptr);
    EXPECT_EQ(m->Texture(static_cast<u64>(m->FindProperty("EmissiveMap"))), nullptr);
    EXPECT_EQ(m->Texture(static_cast<u64>(m->FindProperty("MetallicRoughnessMap"))), nullptr);

    EXPECT_TRUE(log.Contains(core::LogLevel::Debug, "Materials: material 'Rock': slot 'AlbedoMap' bound"));
    EXPECT_TRUE(log.Contains(core::LogLevel::Warning, "Materials: material 'Rock': texture for slot 'OcclusionMap' has no GPU view"));
    EXPECT_TRUE(log.Contains(core::LogLevel::Warning,
                             "Materials: material 'Rock': no texture property named 'DetailMap' in its layout"));
    // The slot whose texture is missing: the fixed line, then what the factory knows, right after it.
    usize unbound = log.records.size();
    // The index starts at the record count, so if the line is never found, unbound + 1 is past the
    // end and the ASSERT_LT stops the test before the lookups. It also stops when the line is the
    // last record and nothing follows it.
    for (usize i = 0; i < log.records.size(); ++i)
        if (log.records[i].level == core::LogLevel::Warning &&
            log.records[i].text ==
                "Materials: material 'Rock': texture for slot 'EmissiveMap' failed to bind (no product / no texture factory?)")
            unbound = i;
    ASSERT_LT(unbound + 1, log.records.size());
    EXPECT_EQ(log.records[unbound + 1].level, core::LogLevel::Warning);
    EXPECT_EQ(log.records[unbound + 1].text,
              "Materials: material 'Rock': the texture for slot 'EmissiveMap' did not load; the slot keeps its default");
    // Adds up to four: one for OcclusionMap, one for DetailMap and two for EmissiveMap. rfind with
    // position 0 can only match at the start of the text, so warnings from other modules are left
    // out.
    usize materialsWarnings = 0;
    for (const auto& record : log.records)
        materialsWarnings += record.level == core::LogLevel::Warning && record.text.rfind("Materials:", 0) == 0 ? 1 : 0;
    EXPECT_EQ(materialsWarnings, 4u);
    // Nothing about the slot without an id.
    for (const auto& record : log.records)
        EXPECT_EQ(record.text.find("NormalMap"), std::string::npos) << record.text;
}

// A host without a texture factory (no graphics device) makes no textures: the slots keep the
// defaults and nothing is asked of the manager, so nothing warns.
TEST(MaterialFactory, AHostWithoutTexturesLeavesTheSlotsSilently)
{
    materialstest::LogCapture log;
    assetstest::AssetFolderFixture folder;
    materials::RegisterMaterialTypes();
    assets::RegisterTextureTypes();
    resource::ResourceManager manager(core::DefaultAllocator(), &folder.Catalog(), nullptr);
    materials::MaterialFactory factory(core::DefaultAllocator(), nullptr);
    manager.AddFactory(&factory);
    core::Ref<assets::TextureResource> texture = core::MakeRef<assets::TextureResource>(core::DefaultAllocator());
    // No pixel data is stored beside this document. Nothing reads it, because the manager has no
    // factory that could make a texture.
    texture->width = 1;
    texture->height = 1;
    core::AssetEntry* textureEntry = folder.Add("albedo", *texture);
    ASSERT_NE(textureEntry, nullptr);
    core::Ref<MaterialSource> source = ForwardSource("Plain");
    source->textureSlots.PushBack(core::WideString("AlbedoMap"));
    source->textureIds.PushBack(textureEntry->Guid());
    core::AssetEntry* materialEntry = folder.Add("Plain", *source);
    ASSERT_NE(materialEntry, nullptr);
    core::Ref<resource::ResourceHandle> handle = manager.Load(*core::TypeInfoOf<Material>(), materialEntry->Guid());
    const auto* m = handle ? core::Cast<Material>(handle->Instance()) : nullptr;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Texture(static_cast<u64>(m->FindProperty("AlbedoMap"))), nullptr);
    // The slot must not be left pending either, or later calls would keep trying to resolve a
    // texture that cannot arrive.
    EXPECT_FALSE(m->HasPendingTextures());
    for (const auto& record : log.records)
        EXPECT_NE(record.level, core::LogLevel::Warning) << record.text;
}

// A texture still loading leaves its slot to the defaults, silently, and binds once the load has
// published it (the GPU cache resolves pending slots before it prepares an instance).
TEST(MaterialFactory, PendingTexturesBindOnceTheirLoadsFinish)
{
    // Declared before the fixture so that the pool is destroyed after the manager that uses it.
    core::TaskPool pool(core::DefaultAllocator(), 0);
    Loading loading(&pool);
    materialstest::LogCapture log;
    core::Ref<MaterialSource> source = ForwardSource("Slow");
    source->textureSlots.PushBack(core::WideString("AlbedoMap"));
    source->textureIds.PushBack(loading.AddTexture("albedo", 1));
    // The material itself is ready at once, even with asynchronous loads on; only its texture is
    // outstanding.
    core::Ref<Material> m = loading.Load(loading.Add("Slow", *source));
    ASSERT_TRUE(m);
    const u64 albedo = static_cast<u64>(m->FindProperty("AlbedoMap"));
    EXPECT_EQ(m->Texture(albedo), nullptr);
    EXPECT_TRUE(m->HasPendingTextures());
    EXPECT_FALSE(m->ResolvePendingTextures()) << "still loading";
    for (const auto& record : log.records)
        EXPECT_EQ(record.text.find("AlbedoMap"), std::string::npos) << record.text;

    loading.manager.FlushAll();
    // Read after the flush, so the change checked below can only come from ResolvePendingTextures.
    // The flush finishes the load but does not bind the slot by itself.
    u32 revision = m->BindingRevision();
    EXPECT_TRUE(m->ResolvePendingTextures());
    EXPECT_NE(m->Texture(albedo), nullptr);
    EXPECT_FALSE(m->HasPendingTextures());
    EXPECT_NE(m->BindingRevision(), revision);
    EXPECT_TRUE(log.Contains(core::LogLevel::Debug, "Materials: material 'Slow': slot 'AlbedoMap' bound"));
}

TEST(MaterialFactory, MendedFixturesLoad)
{
    Loading loading;
    materialstest::LogCapture log;
    core::Ref<MaterialSource> source = core::MakeRef<MaterialSource>(core::DefaultAllocator());
    source->name = core::StringView("Broken");
    source->shaderName = core::StringView("custom");
    // Three names but only two types, offsets and sizes, so "Lost" has nothing to describe it and
    // cannot become a property.
    for (const char* name : {"Tint", "Far", "Lost"})
        source->propertyNames.PushBack(core::WideString(name));
    source->propertyTypes.PushBack(3);
    source->propertyTypes.PushBack(0);
    source->propertyOffsets.PushBack(0);
    // Puts "Far" way past the 64 default bytes: its end would be 0xFFFFFFF0 + 4 = 0xFFFFFFF4. It
    // is dropped, and "Tint" at bytes 0 to 15 is the one property left.
    source->propertyOffsets.PushBack(0xFFFFFFF0u);
    source->propertySizes.PushBack(16);
    source->propertySizes.PushBack(4);
    source->uniformDefaults.Resize(64, 1);
    core::Ref<Material> m = loading.Load(loading.Add("Broken", *source));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->Properties().Size(), 1u);
    // The size follows the surviving property, 0 + 16 = 16, and the 64 stored default bytes are
    // cut down to match.
    EXPECT_EQ(m->UniformSize(), 16u);
    EXPECT_EQ(m->Data().Size(), 16u);
    EXPECT_EQ(log.Count(core::LogLevel::Warning), 2u);
}

TEST(MaterialFactory, GroupMakesTheFactoryWithTheShaderService)
{
    shaderstest::NullDevice null;
    shaders::ShaderSystem system(null.device);
    const resource::ResourceFactoryGroup* groups[] = {&materials::MaterialsResourceGroup()};
    groups[0]->RunRegisterTypes();
    EXPECT_NE(core::TypeRegistry::Get().Find(core::TypeInfoOf<MaterialSource>()->id), nullptr);
    EXPECT_TRUE(core::FactoryRegistry::Get().Has(core::TypeInfoOf<MaterialSource>()->id));

    resource::FactoryServices services;
    // Services are looked up by type id, so the id used here has to be the one the group asks for.
    // The set-up passes a plain pointer, and system must outlive the factories made with it.
    services.Add(core::TypeInfoOf<shaders::ShaderSystem>()->id, &system);
    resource::ResourceFactorySet set;
    set.AddModuleFactories(core::Span<const resource::ResourceFactoryGroup* const>(groups), core::DefaultAllocator(), services);
    ASSERT_EQ(set.FactoryCount(), 1u);
    // An unchecked downcast, which relies on this group making a MaterialFactory. The count is
    // asserted first so that index 0 exists.
    auto* factory = static_cast<materials::MaterialFactory*>(set.FactoryAt(0));
    EXPECT_EQ(factory->ProductType(), core::TypeInfoOf<Material>());
    EXPECT_EQ(factory->SourceType(), core::TypeInfoOf<MaterialSource>());
    EXPECT_EQ(factory->Shaders(), &system);
    // Fits the test of pending textures above, where the material comes back from Load itself
    // while its texture is still loading.
    EXPECT_FALSE(factory->SupportsAsync());

    // Without the service the factory is still made, without a shader system.
    resource::ResourceFactorySet bare;
    bare.AddModuleFactories(core::Span<const resource::ResourceFactoryGroup* const>(groups), core::DefaultAllocator(),
                            resource::FactoryServices());
    ASSERT_EQ(bare.FactoryCount(), 1u);
    EXPECT_EQ(static_cast<materials::MaterialFactory*>(bare.FactoryAt(0))->Shaders(), nullptr);
}
