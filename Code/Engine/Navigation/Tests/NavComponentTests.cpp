// The stored forms of the navigation components: data versions and the binary field order.

#include "NavTestSupport.h"

#include "Core/IO/Stream.h"
#include "Serialization/BinarySerializer.h"
#include "Serialization/VectorFields.h"

#include <cstring>

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "Xml/XmlSerializer.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

using namespace navigation;

namespace
{
    // Writes an agent record as data version `version` stored it: without avoidOthers below 3.
    void WriteAgentAt(core::MemoryStream& stream, u32 version, const NavAgentComponent& a)
    {
        // The version is changed on the shared type record that all serializers use, which is why
        // the const is cast away and the running value is saved.
        core::TypeInfo& type = *const_cast<core::TypeInfo*>(core::TypeInfoOf<NavAgentComponent>());
        const u32 running = type.dataVersion;
        type.dataVersion = version;
        // The serializer's fields take part in both reading and writing, so they get a local copy
        // and the caller's const record stays untouched.
        NavAgentComponent copy = a;
        core::BinarySerializer s(&stream, core::SerializeMode::Write);
        s.DataVersions(type);
        s.Field("radius", copy.radius);
        s.Field("height", copy.height);
        s.Field("maxSpeed", copy.maxSpeed);
        s.Field("maxAcceleration", copy.maxAcceleration);
        s.Field("moveEntity", copy.moveEntity);
        s.Field("stopDistance", copy.stopDistance);
        if (version > 2)
            s.Field("avoidOthers", copy.avoidOthers);
        s.PopDataVersions();
        // Must happen before the record is read; otherwise the reader would take the old version
        // for the current one and the refused cases would prove nothing.
        type.dataVersion = running;
    }

    // Holds the agent by value, because the storage it was read into ends with the engine inside
    // ReadAgent.
    struct ReadResult
    {
        bool ok;
        NavAgentComponent agent;
    };

    // Reads the record into a fresh entity of a temporary scene. Fields that the stream does not
    // supply therefore show the component's defaults.
    ReadResult ReadAgent(core::MemoryStream& stream)
    {
        navtest::Engine engine;
        scene::Scene* scene = engine.NewScene();
        scene::EntityHandle e = scene->CreateEntity("A");
        // Writing left the position at the end of the stream.
        stream.Seek(0, core::SeekOrigin::Begin);
        core::BinarySerializer s(&stream, core::SerializeMode::Read);
        NavAgentStorage& agents = *scene->GetSystem<NavAgentStorage>();
        agents.DeserializeComponent(s, e);
        return ReadResult{s.Ok(), *agents.Get(e)};
    }
} // namespace

TEST(NavComponentData, AgentVersionsTwoAndThreeReadOthersAreRefused)
{
    RegisterNavigationTypes();
    struct Case
    {
        u32 version;
        bool accepted;
    };
    // Covers both accepted versions and the nearest one on either side: 1 is too old and 4 is
    // newer than the code.
    const Case cases[] = {{1, false}, {2, true}, {3, true}, {4, false}};
    NavAgentComponent stored;
    stored.radius = 0.4f;
    stored.stopDistance = 1.5f;
    stored.moveEntity = false;
    // Stored as false, the opposite of the default, so the result shows where the value came from:
    // version 3 reads back false, while version 2 leaves true.
    stored.avoidOthers = false;
    for (const Case& c : cases)
    {
        core::MemoryStream stream;
        WriteAgentAt(stream, c.version, stored);
        ReadResult read = ReadAgent(stream);
        EXPECT_EQ(read.ok, c.accepted) << c.version;
        // Nothing is promised about the fields of a refused record, so they are not checked.
        if (!c.accepted)
            continue;
        EXPECT_EQ(read.agent.radius, 0.4f);
        EXPECT_EQ(read.agent.stopDistance, 1.5f);
        EXPECT_FALSE(read.agent.moveEntity);
        // Version 2 has no avoidOthers: the fresh record's true stays.
        EXPECT_EQ(read.agent.avoidOthers, c.version == 2);
    }
}

// Writing follows the stored order (moveEntity before stopDistance), not the property order: a
// reader in property order would take moveEntity's byte as part of stopDistance.
TEST(NavComponentData, BinaryAgentFieldsComeInTheStoredOrder)
{
    RegisterNavigationTypes();
    navtest::Engine engine;
    scene::Scene* scene = engine.NewScene();
    scene::EntityHandle e = scene->CreateEntity("A");
    NavAgentStorage& agents = *scene->GetSystem<NavAgentStorage>();
    NavAgentComponent& a = agents.Add(e);
    a.stopDistance = 2.0f;
    a.moveEntity = false;
    core::Array<u8> blob;
    agents.WriteComponentBlob(e, blob);
    // The record ends with moveEntity (1 byte), stopDistance (4 bytes), avoidOthers (1 byte).
    ASSERT_GE(blob.Size(), 6u);
    // Counting from the end avoids depending on the size of the header and earlier fields: byte 0
    // is moveEntity, bytes 1 to 4 are stopDistance and byte 5 is avoidOthers.
    const u8* tail = blob.Data() + blob.Size() - 6;
    f32 stop;
    // The float starts one byte into the tail and may be unaligned, so it is copied and not read
    // through a cast pointer.
    std::memcpy(&stop, tail + 1, 4);
    EXPECT_EQ(tail[0], 0u);
    // This check catches a swapped order. In little-endian form 2.0 is 00 00 00 40, so with
    // stopDistance first tail[0] would still be 0, but these four bytes would be 00 00 40 00,
    // which is not 2.0.
    EXPECT_EQ(stop, 2.0f);
    EXPECT_EQ(tail[5], 1u);
}

// Writes a version 1 record by hand, without maxAgents, reads it into a new zone and then writes
// that zone in the current form.
TEST(NavComponentData, ZoneVersionOneKeepsMaxAgentsAndWritingEmitsIt)
{
    RegisterNavigationTypes();
    core::TypeInfo& type = *const_cast<core::TypeInfo*>(core::TypeInfoOf<NavMeshZoneComponent>());
    core::MemoryStream stream;
    {
        type.dataVersion = 1;
        core::BinarySerializer s(&stream, core::SerializeMode::Write);
        NavMeshZoneComponent z;
        z.cellSize = 0.5f;
        s.DataVersions(type);
        core::VectorField(s, "extents", z.extents);
        s.Field("cellSize", z.cellSize);
        s.Field("cellHeight", z.cellHeight);
        s.Field("agentRadius", z.agentRadius);
        s.Field("agentHeight", z.agentHeight);
        s.Field("agentMaxClimb", z.agentMaxClimb);
        s.Field("agentMaxSlopeDegrees", z.agentMaxSlopeDegrees);
        // The zone reference is stored as a bare id, so reading it needs no resource manager.
        core::Guid id(1, 2);
        s.Field("zone", id);
        s.PopDataVersions();
        // Restores the running version for the read below and for later tests, since the type
        // record is shared by the whole process.
        type.dataVersion = 2;
    }
    navtest::Engine engine;
    scene::Scene* scene = engine.NewScene();
    scene::EntityHandle e = scene->CreateEntity("Z");
    NavZoneStorage& zones = *scene->GetSystem<NavZoneStorage>();
    stream.Seek(0, core::SeekOrigin::Begin);
    core::BinarySerializer s(&stream, core::SerializeMode::Read);
    zones.DeserializeComponent(s, e);
    ASSERT_TRUE(s.Ok());
    EXPECT_EQ(zones.Get(e)->cellSize, 0.5f);
    // The record holds no such field, so 128 is the component's own default.
    EXPECT_EQ(zones.Get(e)->maxAgents, 128);
    EXPECT_EQ(zones.Get(e)->zone.Id(), core::Guid(1, 2));
    core::Array<u8> written;
    // Differs from the default, so the check on the last bytes cannot pass with an unchanged
    // value.
    zones.Get(e)->maxAgents = 77;
    zones.WriteComponentBlob(e, written);
    i32 last;
    // maxAgents is the last field written, so its four bytes end the blob.
    std::memcpy(&last, written.Data() + written.Size() - 4, 4);
    EXPECT_EQ(last, 77);
    // The zone reference is not collected.
    core::Array<core::Guid> ids;
    zones.CollectResources(ids);
    EXPECT_TRUE(ids.IsEmpty());
}

// The zone storage resolves its references through the resource manager, all at once or one
// entity's, and the loaded zone carries the stored mesh.
TEST(NavComponentData, ZoneReferencesResolveThroughTheResourceManager)
{
    RegisterNavigationTypes();
    coretest::TempFolder folder;
    core::DirectoryFileSystem files(core::StringView(folder.Path().c_str()));
    core::AssetCatalog catalog(core::DefaultAllocator(), &files, core::SerializerFactory(&xml::XmlSerializerFactory),
                               ".xasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
    const core::Guid zoneId(0x20, 1);
    core::AssetEntry* entry = catalog.Root().CreateAssetWithGuid(zoneId, core::StringView("Floor"),
                                                                 *core::TypeInfoOf<NavigationZoneSource>());
    ASSERT_NE(entry, nullptr);
    NavigationZoneSource source;
    // The navmesh is baked in the test and stored as a real document, so loading goes through the
    // catalog and the factory.
    source.navMeshBlob = navtest::Bake(navtest::FloorWithBlock());
    ASSERT_EQ(entry->WriteDocument(source), core::ErrorCode::Ok);
    resource::ResourceManager manager(core::DefaultAllocator(), &catalog, nullptr);
    NavigationZoneFactory factory(core::DefaultAllocator());
    // The factory has to be known before the first load below, as it builds the zone resource from
    // the stored source.
    manager.AddFactory(&factory);

    // Declared after the manager and the factory, so it is destroyed before them and the zones
    // drop their references while both still exist.
    navtest::Engine engine;
    scene::Scene* scene = engine.NewScene();
    NavZoneStorage& zones = *scene->GetSystem<NavZoneStorage>();
    scene::EntityHandle one = scene->CreateEntity("One");
    scene::EntityHandle two = scene->CreateEntity("Two");
    // Setting the id loads nothing by itself; both zones stay unresolved until a load call.
    zones.Add(one).zone.SetId(zoneId);
    zones.Add(two).zone.SetId(zoneId);
    zones.LoadEntityResources(one, &manager);
    ASSERT_NE(zones.Get(one)->zone.Get(), nullptr);
    EXPECT_TRUE(zones.Get(one)->zone.Get()->HasNavMesh());
    // Loading one entity must not resolve the other, even though both name the same asset.
    EXPECT_TRUE(zones.Get(two)->zone.Handle() == nullptr);
    zones.LoadResources(&manager);
    ASSERT_NE(zones.Get(two)->zone.Get(), nullptr);
    // Equal pointers show that the second zone shares the resource already loaded and does not get
    // its own copy.
    EXPECT_EQ(zones.Get(two)->zone.Get(), zones.Get(one)->zone.Get());
}
