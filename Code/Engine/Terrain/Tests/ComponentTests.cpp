// The terrain component's record, reflection and stored form, and its scene storage and module.

#include "TerrainTestSupport.h"

#include "Core/IO/Stream.h"
#include "Core/Reflection/Variant.h"
#include "Resource/ResourceRefType.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Serialization/BinarySerializer.h"

#include <cstring>

using namespace terraintest;
using terrain::TerrainComponent;
using terrain::TerrainStorage;

namespace
{
    // The tests add only kTerrainId to their catalogs; kOtherId stands for a reference the catalog
    // does not know.
    const core::Guid kTerrainId{0x5555000000000001ull, 0x8000000000000006ull};
    const core::Guid kOtherId{0x5555000000000002ull, 0x8000000000000007ull};

    // Matches the exact name and returns a pointer into the type's own table, or null when no
    // property has that name.
    const core::PropertyInfo* FindProperty(const char* name)
    {
        const core::TypeInfo* type = core::TypeInfoOf<TerrainComponent>();
        for (u32 i = 0; i < type->propertyCount; ++i)
            if (std::strcmp(type->properties[i].name, name) == 0)
                return &type->properties[i];
        return nullptr;
    }

    // A scene with the terrain storage set up and one entity that has no component yet. Tests
    // either add the record themselves or let ReadRecord create it.
    struct SceneFixture
    {
        SceneFixture() : scene(core::DefaultAllocator(), "terrain")
        {
            // The module's setup puts the storage into the scene, so it must run before GetSystem
            // looks for it.
            terrain::TerrainSceneModule().setupScene(&scene);
            storage = scene.GetSystem<TerrainStorage>();
            entity = scene.CreateEntity(core::Guid(9, 9), "Ground");
        }
        scene::Scene scene;
        TerrainStorage* storage = nullptr;
        scene::EntityHandle entity;
    };

    // The record's stored form with the data version given in place of the type's own.
    std::vector<u8> WriteRecord(TerrainComponent& record, u32 version)
    {
        // The version is changed on a copy, so the registered type keeps version 2 for the other
        // tests and for reading.
        core::TypeInfo stated = *core::TypeInfoOf<TerrainComponent>();
        stated.dataVersion = version;
        core::MemoryStream stream;
        core::UniquePtr<core::SerializerHandle> writer = core::BinarySerializerFactory(stream, core::SerializeMode::Write);
        // The version has to be pushed before the record is serialized and popped after it, so
        // that the fields are written under the stated version.
        writer->serializer->DataVersions(stated);
        record.Serialize(*writer->serializer);
        writer->serializer->PopDataVersions();
        writer->Finish(stream);
        // The bytes are copied out because the stream ends with this function.
        return std::vector<u8>(stream.Data().Data(), stream.Data().Data() + stream.Data().Size());
    }

    // Reads the bytes into the entity's record through the storage, as a scene load would. A
    // failure shows up in the reader's error state, which is what the caller gets back.
    core::ErrorCode ReadRecord(TerrainStorage& storage, scene::EntityHandle entity, const std::vector<u8>& bytes)
    {
        core::MemoryStream stream;
        stream.Write(bytes.data(), bytes.size());
        // Writing left the position at the end of the stream; without the seek the reader would
        // find no data.
        stream.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> reader = core::BinarySerializerFactory(stream, core::SerializeMode::Read);
        storage.DeserializeComponent(*reader->serializer, entity);
        return reader->serializer->Error();
    }
} // namespace

TEST(TerrainComponent, DefaultsAndReflectedTable)
{
    terrain::RegisterTerrainModuleTypes();
    TerrainComponent record;
    // A fresh record refers to nothing, and both Terrain() and GetHeightfield() answer null for
    // it, so callers have to check.
    EXPECT_TRUE(record.terrain.Id().IsNil());
    EXPECT_EQ(record.terrain.Handle(), nullptr);
    EXPECT_TRUE(record.castShadows);
    EXPECT_TRUE(record.visible);
    EXPECT_EQ(record.lodBias, 0.0f);
    EXPECT_EQ(record.Terrain(), nullptr);
    EXPECT_EQ(record.GetHeightfield(), nullptr);

    const core::TypeInfo* type = core::TypeInfoOf<TerrainComponent>();
    EXPECT_STREQ(type->name, "TerrainComponent");
    EXPECT_STREQ(type->nameSpace, "rtti::engine::terrain");
    // Together these two lines mean that only data of version 2 can be read. Raising the version
    // without accepting older data makes every stored terrain component unreadable.
    EXPECT_EQ(type->dataVersion, 2u);
    EXPECT_FALSE(type->acceptsOlderData);
    EXPECT_TRUE(type->isComponent);
    struct Property
    {
        const char* name;
        const core::TypeInfo* type;
    };
    const Property properties[] = {
        {"terrain", core::TypeInfoOf<resource::ResourceRef<terrain::TerrainResource>>()},
        {"castShadows", core::TypeInfoOf<bool>()},
        {"visible", core::TypeInfoOf<bool>()},
        {"lodBias", core::TypeInfoOf<f32>()},
    };
    // The rows are compared by index, so reordering the properties fails here even if the names
    // stay the same. The saved form below lists the fields in this same order.
    ASSERT_EQ(type->propertyCount, 4u);
    for (u32 i = 0; i < 4; ++i)
    {
        EXPECT_STREQ(type->properties[i].name, properties[i].name);
        EXPECT_EQ(type->properties[i].type, properties[i].type) << properties[i].name;
        EXPECT_EQ(type->properties[i].flags, 0u);
        EXPECT_EQ(type->properties[i].attributeCount, 0u);
        EXPECT_NE(type->properties[i].Address, nullptr);
    }
    // What the editor shows: the component's label, group and help, in that order.
    const char* const attributes[3][2] = {
        {"displayName", "Terrain"},
        {"category", "Terrain"},
        {"description", "Draws a terrain asset, its heights and painted layers, as ground that navigation can walk."}};
    ASSERT_EQ(type->attributeCount, 3u);
    for (u32 i = 0; i < 3; ++i)
    {
        EXPECT_STREQ(type->attributes[i].name, attributes[i][0]);
        // TryGet gives a pointer to the held value, hence the double pointer, and null if the
        // variant holds another type. That is why it is asserted before it is dereferenced.
        const char* const* value = type->attributes[i].value.TryGet<const char*>();
        ASSERT_NE(value, nullptr) << attributes[i][0];
        EXPECT_STREQ(*value, attributes[i][1]);
    }
    const resource::ResourceRefDescriptor* descriptor = resource::ResourceRefDescriptorOf(properties[0].type);
    ASSERT_NE(descriptor, nullptr);
    // With collect off, CollectResources leaves the terrain's id out, which
    // ResourcePassesAndCollection checks on the storage.
    EXPECT_FALSE(descriptor->collect);
    EXPECT_EQ(descriptor->ResourceType(), core::TypeInfoOf<terrain::TerrainResource>());
}

TEST(TerrainComponent, SettersTakeOnlyTheExactType)
{
    terrain::RegisterTerrainModuleTypes();
    struct Case
    {
        const char* name;
        const char* property;
        core::Variant value;
        core::ErrorCode result;
    };
    // No conversion takes place, not even a lossless one: the integer 2 would fit a float exactly
    // and is still refused. A caller must build the variant with the property's own type.
    const Case cases[] = {
        {"lodBias from a float", "lodBias", core::Variant(f32(1.5f)), core::ErrorCode::Ok},
        {"lodBias from an int", "lodBias", core::Variant(i64(2)), core::ErrorCode::InvalidArgument},
        {"lodBias from a double", "lodBias", core::Variant(f64(2.0)), core::ErrorCode::InvalidArgument},
        {"visible from a bool", "visible", core::Variant(false), core::ErrorCode::Ok},
        {"castShadows from an int", "castShadows", core::Variant(i64(0)), core::ErrorCode::InvalidArgument},
    };
    for (const Case& c : cases)
    {
        // Each case gets its own record, so a value accepted in one case cannot pass for a default
        // in the next.
        TerrainComponent record;
        const core::PropertyInfo* property = FindProperty(c.property);
        ASSERT_NE(property, nullptr) << c.name;
        EXPECT_EQ(property->Set(core::ObjectRef(&record, core::TypeInfoOf<TerrainComponent>()), c.value), c.result)
            << c.name;
        // A refused value must leave the record as it was. Had the integer 0 been converted,
        // castShadows would be false here; had the 2 been taken, lodBias would be 2.
        if (c.result != core::ErrorCode::Ok)
        {
            EXPECT_EQ(record.lodBias, 0.0f) << c.name;
            EXPECT_TRUE(record.castShadows) << c.name;
        }
    }
}

TEST(TerrainComponent, StoredVersionsOtherThanTwoAreNotSupported)
{
    SceneFixture f;
    TerrainComponent written;
    written.terrain.SetId(kTerrainId);
    written.castShadows = false;
    written.lodBias = 0.5f;
    struct Case
    {
        u32 version;
        core::ErrorCode result;
    };
    // Newer data is refused just like older data. Version 2 comes last because all cases read into
    // the same entity, and the checks after the loop look at the record that the accepted read
    // left there.
    const Case cases[] = {{1, core::ErrorCode::NotSupported}, {3, core::ErrorCode::NotSupported}, {2, core::ErrorCode::Ok}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(ReadRecord(*f.storage, f.entity, WriteRecord(written, c.version)), c.result) << c.version;
    }
    const TerrainComponent* read = f.storage->Get(f.entity);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->terrain.Id(), kTerrainId);
    EXPECT_FALSE(read->castShadows);
    // 0.5 has an exact binary form, so comparing with == is sound.
    EXPECT_EQ(read->lodBias, 0.5f);
}

TEST(TerrainComponent, TheSameGuidKeepsItsHandleAnotherDropsIt)
{
    Catalog catalog;
    terrain::TerrainSource source;
    catalog.Add(kTerrainId, "T", source);
    Resources resources(catalog.Get());
    // The scene is declared after the resources and so is destroyed before them, while its records
    // may still hold handles.
    SceneFixture f;
    TerrainComponent& record = f.storage->Add(f.entity);
    record.terrain.SetId(kTerrainId);
    // SetId only names the terrain; the handle comes from this pass.
    f.storage->LoadResources(&resources.Manager());
    ASSERT_NE(record.Terrain(), nullptr);

    // The stored form carries the id but no handle. Reading the id the record already has keeps
    // the resolved handle, so a reload that only changes other fields, here visible, needs no new
    // resource pass.
    TerrainComponent same;
    same.terrain.SetId(kTerrainId);
    same.visible = false;
    ASSERT_EQ(ReadRecord(*f.storage, f.entity, WriteRecord(same, 2)), core::ErrorCode::Ok);
    EXPECT_NE(f.storage->Get(f.entity)->terrain.Handle(), nullptr);
    EXPECT_FALSE(f.storage->Get(f.entity)->visible);

    // A different id must drop the handle, or the record would go on showing the old terrain under
    // the new id. It stays without one until a resource pass runs.
    TerrainComponent other;
    other.terrain.SetId(kOtherId);
    ASSERT_EQ(ReadRecord(*f.storage, f.entity, WriteRecord(other, 2)), core::ErrorCode::Ok);
    EXPECT_EQ(f.storage->Get(f.entity)->terrain.Handle(), nullptr);
    EXPECT_EQ(f.storage->Get(f.entity)->terrain.Id(), kOtherId);
    f.storage->LoadEntityResources(f.entity, &resources.Manager());
    // kOtherId was not added to the catalog and still gets a handle, so a non-null handle alone
    // does not prove that a terrain was loaded. Code that needs the terrain should ask Terrain().
    EXPECT_NE(f.storage->Get(f.entity)->terrain.Handle(), nullptr);
}

TEST(TerrainStorage, ResourcePassesAndCollection)
{
    Catalog catalog;
    terrain::TerrainSource source;
    catalog.Add(kTerrainId, "T", source);
    Resources resources(catalog.Get());
    SceneFixture f;
    EXPECT_EQ(f.storage->Name(), core::StringView("terrain"));
    EXPECT_TRUE(f.storage->IsSaved());
    EXPECT_EQ(f.storage->ComponentType(), core::TypeInfoOf<TerrainComponent>());
    EXPECT_EQ(f.storage->OwningScene(), &f.scene);
    EXPECT_EQ(f.scene.FindStorage(core::TypeInfoOf<TerrainComponent>()), f.storage);
    f.storage->Add(f.entity).terrain.SetId(kTerrainId);

    core::Array<core::Guid> ids;
    // The array starts with an unrelated id to show that collecting keeps what other storages may
    // have put there.
    ids.PushBack(kOtherId);
    f.storage->CollectResources(ids);
    ASSERT_EQ(ids.Size(), 1u); // the terrain reference is not collected
    EXPECT_EQ(ids[0], kOtherId);

    // A record waiting for removal is skipped by both passes and absent for Has.
    ASSERT_TRUE(f.storage->MarkPendingRemove(f.entity));
    EXPECT_FALSE(f.storage->Has(f.entity));
    // Marking does not erase: the record still counts and keeps its place in Dense() although Has
    // already answers no. Code that walks Dense() therefore meets records waiting for removal.
    EXPECT_EQ(f.storage->Count(), 1u);
    f.storage->LoadResources(&resources.Manager());
    f.storage->LoadEntityResources(f.entity, &resources.Manager());
    // Read through Dense(), where the waiting record still sits, to see that neither pass gave it
    // a handle.
    EXPECT_EQ(f.storage->Dense()[0].terrain.Handle(), nullptr);

    // AddDefault revives it with its reference; a second AddDefault adds nothing.
    EXPECT_TRUE(f.storage->AddDefault(f.entity));
    EXPECT_TRUE(f.storage->Has(f.entity));
    // The revived record is the old one and not a fresh default, whose id would be nil.
    EXPECT_EQ(f.storage->Get(f.entity)->terrain.Id(), kTerrainId);
    EXPECT_FALSE(f.storage->AddDefault(f.entity));
    EXPECT_EQ(f.storage->Count(), 1u);
    // Both earlier passes skipped the record, so its terrain is resolved only now.
    f.storage->LoadResources(&resources.Manager());
    EXPECT_NE(f.storage->Get(f.entity)->Terrain(), nullptr);

    // An entity without a component resolves nothing.
    scene::EntityHandle bare = f.scene.CreateEntity(core::Guid(8, 8), "Bare");
    f.storage->LoadEntityResources(bare, &resources.Manager());
    EXPECT_FALSE(f.storage->Has(bare));
}

TEST(TerrainStorage, EveryScenesGetsOneThroughTheModule)
{
    const scene::SceneModule& module = terrain::TerrainSceneModule();
    EXPECT_EQ(module.name, core::StringView("terrain"));
    // With no dependencies the module can form a set on its own, as the loop below does.
    EXPECT_TRUE(module.dependsOn.IsEmpty());
    ASSERT_EQ(module.factoryGroups.Size(), 2u);
    EXPECT_EQ(module.factoryGroups[0]->name, core::StringView("terrain"));
    EXPECT_EQ(module.factoryGroups[1]->name, core::StringView("heightfield"));
    EXPECT_EQ(module.factoryGroups[0]->factories.Size(), 2u);
    EXPECT_EQ(module.factoryGroups[1]->factories.Size(), 1u);
    // Two scenes are set up from the one module object, and each must get its own empty storage.
    for (const char* name : {"A", "B"})
    {
        scene::Scene scene(core::DefaultAllocator(), name);
        const scene::SceneModule* modules[] = {&module};
        scene::SceneModuleSet set = scene::SceneModuleSet::Build(core::Span<const scene::SceneModule* const>(modules, 1));
        // This goes through the module set's extensions, where SceneFixture calls the module's
        // setup function directly.
        set.Extensions().Apply(&scene);
        TerrainStorage* storage = scene.GetSystem<TerrainStorage>();
        ASSERT_NE(storage, nullptr) << name;
        EXPECT_EQ(storage->Count(), 0u);
    }
}

TEST(TerrainStorage, SavedSceneReadsBack)
{
    SceneFixture f;
    TerrainComponent& record = f.storage->Add(f.entity);
    // The id appears in the saved text with its high half first: 0x5555000000000001 becomes
    // 55550000-0000-0001, and the low half follows as 8000-000000000006.
    record.terrain.SetId(kTerrainId);
    // This value and the bias differ from the defaults, so a field lost on the way would show.
    // visible keeps its default and is still written out.
    record.castShadows = false;
    // -1.25 is exact both in binary and in decimal text, so the trip through the document cannot
    // round it.
    record.lodBias = -1.25f;
    core::MemoryStream stream;
    ASSERT_EQ(scene::SaveSceneDocument(f.scene, stream, true), core::ErrorCode::Ok);
    // The stored keys, in the order every stored form visits them.
    terraintest::ExpectInOrder(std::string(reinterpret_cast<const char*>(stream.Data().Data()), stream.Data().Size()),
                               {"<u32 name=\"version\">2<", "<string name=\"terrain\">55550000-0000-0001-8000-000000000006<",
                                "<bool name=\"castShadows\">false<", "<bool name=\"visible\">true<",
                                "<f32 name=\"lodBias\">-1.25<"});
    stream.Seek(0, core::SeekOrigin::Begin);
    scene::Scene read(core::DefaultAllocator(), "read");
    // The storage must exist before the document is read, since the stored terrain records are
    // read into it.
    terrain::CreateTerrainSystems(&read);
    ASSERT_EQ(scene::ReadSceneDocument(stream, read), core::ErrorCode::Ok);
    TerrainStorage* storage = read.GetSystem<TerrainStorage>();
    ASSERT_EQ(storage->Count(), 1u);
    // The handle in the fixture belongs to the saved scene, so the record in the new scene is
    // reached by its position instead.
    const TerrainComponent& back = storage->Dense()[0];
    EXPECT_EQ(back.terrain.Id(), kTerrainId);
    EXPECT_FALSE(back.castShadows);
    EXPECT_TRUE(back.visible);
    EXPECT_EQ(back.lodBias, -1.25f);
}
