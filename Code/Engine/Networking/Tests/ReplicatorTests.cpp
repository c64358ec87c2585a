// Snapshots: the body format, what a peer is sent step by step (spawns, changed blocks, despawns,
// relevance), and a client applying them (spawn hooks, plain entities, scene-placed copies,
// despawn and reuse) with the smoother's edges.

#include "NetworkingTestSupport.h"
#include "ResourceTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace
{
    using namespace nettest;

    // A manager for the scenes one test makes, destroyed with them.
    struct SceneOwner
    {
        scene::SceneManager manager{core::DefaultAllocator()};
        ~SceneOwner() { manager.DestroyAll(); }
    };

    struct Scenes
    {
        Scenes() : manager(core::DefaultAllocator())
        {
            server = manager.CreateScene("server", true);
            client = manager.CreateScene("client", false);
            EquipScene(*server);
            EquipScene(*client);
        }
        ~Scenes() { manager.DestroyAll(); }
        scene::SceneManager manager;
        scene::Scene* server;
        scene::Scene* client;
    };

    struct Written
    {
        u64 entries = 0;
        core::Array<u8> bytes;
    };

    Written Write(net::Replicator& replicator, scene::Scene& scene, u32 peer)
    {
        net::WireWriter writer;
        Written written;
        written.entries = replicator.WritePeerSnapshot(scene, peer, writer);
        for (u8 b : writer.Bytes())
            written.bytes.PushBack(b);
        return written;
    }

    void Read(net::Replicator& replicator, scene::Scene& scene, const Written& written, net::SnapshotSmoother* smoother = nullptr,
              f64 time = 0.0)
    {
        net::WireReader reader(written.bytes.AsSpan());
        replicator.ReadSnapshot(scene, reader, smoother, time);
    }

    // The draws of a run of random steps: the same seed gives the same draws.
    struct Draws
    {
        u32 seed;
        u32 operator()(u32 bound)
        {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) % bound;
        }
    };

    // The entries of a body as "id flags blocks" texts, block names joined.
    std::vector<std::string> Entries(const core::Array<u8>& body)
    {
        std::vector<std::string> out;
        net::WireReader reader(body.AsSpan());
        const u32 count = reader.ReadVarUint();
        for (u32 i = 0; i < count && reader.Ok(); ++i)
        {
            std::string text = std::to_string(reader.ReadU32());
            const u8 flags = reader.ReadU8();
            text += " " + std::to_string(flags);
            if ((flags & 1) == 0)
            {
                if ((flags & 2) != 0)
                {
                    const u64 high = reader.ReadU64();
                    const u64 low = reader.ReadU64();
                    if (high != 0 || low != 0)
                        text += " prefab" + std::to_string(high) + "." + std::to_string(low);
                    text += " owner" + std::to_string(reader.ReadVarUint());
                }
                const u32 blocks = reader.ReadVarUint();
                for (u32 b = 0; b < blocks; ++b)
                {
                    core::Array<u8> name;
                    name.Resize(reader.ReadSize());
                    reader.ReadBytes(core::Span<u8>(name.Data(), name.Size()));
                    text += " " + std::string(reinterpret_cast<const char*>(name.Data()), name.Size());
                    core::Array<u8> bytes;
                    bytes.Resize(reader.ReadSize());
                    reader.ReadBytes(core::Span<u8>(bytes.Data(), bytes.Size()));
                    text += ":" + std::to_string(bytes.Size());
                }
            }
            out.push_back(text);
        }
        EXPECT_TRUE(reader.Ok());
        return out;
    }
} // namespace

TEST(Snapshots, ADespawnAloneIsTheDocumentedBody)
{
    Scenes s;
    net::Replicator replicator;
    scene::EntityHandle e = Networked(*s.server, "e", 0.0f, 7);
    replicator.AttachScene(s.server, net::NetSide::Server);
    Write(replicator, *s.server, 1);
    s.server->DestroyEntity(e);

    net::WireWriter writer;
    const f64 time = 1500.0;
    u64 bits;
    std::memcpy(&bits, &time, sizeof(bits));
    writer.WriteU64(bits);
    EXPECT_EQ(replicator.WritePeerSnapshot(*s.server, 1, writer), 1u);
    const u8 expected[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0x97, 0x40, 0x01, 0x07, 0x00, 0x00, 0x00, 0x01};
    core::Span<const u8> body = writer.Bytes();
    ASSERT_EQ(body.Size(), sizeof(expected));
    EXPECT_EQ(std::memcmp(body.Data(), expected, sizeof(expected)), 0);
}

TEST(Snapshots, APeerGetsSpawnsThenOnlyChangedBlocksThenDespawnsLast)
{
    Scenes s;
    net::Replicator replicator;
    scene::EntityHandle a = Networked(*s.server, "a", 1.0f, 3);
    scene::EntityHandle b = Networked(*s.server, "b", 2.0f, 2);
    Add<Packed>(*s.server, b).count = 1;
    scene::EntityHandle bare = s.server->CreateEntity("bare");
    Add<net::NetworkComponent>(*s.server, bare).id.value = 5;
    scene::EntityHandle unnumbered = s.server->CreateEntity("unnumbered");
    Add<Packed>(*s.server, unnumbered);
    static_cast<void>(unnumbered);
    replicator.AttachScene(s.server, net::NetSide::Server);
    // Ids of 0 stay unsent: the unnumbered entity has no NetworkComponent at all.
    net::CaptureNetworkedTransforms(*s.server);

    Written first = Write(replicator, *s.server, 1);
    EXPECT_EQ(first.entries, 3u);
    EXPECT_EQ(Entries(first.bytes),
              (std::vector<std::string>{"3 2 owner0 net.Transform:40", "2 2 owner0 net.Transform:40 test.Packed:3", "5 2 owner0"}));
    EXPECT_EQ(Write(replicator, *s.server, 1).entries, 0u);

    Add<Packed>(*s.server, b).on = true;
    Written changed = Write(replicator, *s.server, 1);
    EXPECT_EQ(Entries(changed.bytes), (std::vector<std::string>{"2 0 test.Packed:3"}));

    s.server->DestroyEntity(a);
    Get<net::NetworkedTransform>(*s.server, b)->position.x = 9.0f;
    Written gone = Write(replicator, *s.server, 1);
    EXPECT_EQ(Entries(gone.bytes), (std::vector<std::string>{"2 0 net.Transform:40", "3 1"}));
    EXPECT_EQ(Write(replicator, *s.server, 1).entries, 0u);

    // A removed replicated component sends nothing; the peer keeps its copy.
    s.server->RemoveComponent(s.server->FindStorageByName("test.Packed"), b);
    s.server->FlushPending();
    EXPECT_EQ(Write(replicator, *s.server, 1).entries, 0u);

    // A forgotten peer is introduced to everything again; another peer is separate.
    replicator.ForgetPeer(1);
    EXPECT_EQ(Write(replicator, *s.server, 1).entries, 2u);
    EXPECT_EQ(Write(replicator, *s.server, 2).entries, 2u);

    // A full snapshot: spawn entries with their prefabs, no baseline touched; an id of 0 stays out.
    Get<net::NetworkComponent>(*s.server, bare)->prefab = core::Guid(3, 4);
    Networked(*s.server, "zero", 4.0f, 0);
    net::WireWriter full;
    replicator.WriteFullSnapshot(*s.server, full);
    core::Array<u8> fullBytes;
    for (u8 byte : full.Bytes())
        fullBytes.PushBack(byte);
    // Destroying a moved the last record into its place: dense order is now bare, b.
    EXPECT_EQ(Entries(fullBytes), (std::vector<std::string>{"5 2 prefab3.4 owner0", "2 2 owner0 net.Transform:40"}));
    EXPECT_EQ(Write(replicator, *s.server, 1).entries, 0u);
}

TEST(Snapshots, ARelevanceFilterHidesAnEntityFromOnePeer)
{
    Scenes s;
    net::Replicator replicator;
    Networked(*s.server, "a", 1.0f, 4);
    replicator.AttachScene(s.server, net::NetSide::Server);
    bool hidden = false;
    replicator.SetRelevanceFilter([&hidden](u32 peer, u32, scene::EntityHandle) { return !(hidden && peer == 1); });
    EXPECT_EQ(Write(replicator, *s.server, 1).entries, 1u);
    EXPECT_EQ(Write(replicator, *s.server, 2).entries, 1u);
    hidden = true;
    EXPECT_EQ(Entries(Write(replicator, *s.server, 1).bytes), (std::vector<std::string>{"4 1"}));
    EXPECT_EQ(Write(replicator, *s.server, 1).entries, 0u);
    EXPECT_EQ(Write(replicator, *s.server, 2).entries, 0u);
    hidden = false;
    EXPECT_EQ(Entries(Write(replicator, *s.server, 1).bytes), (std::vector<std::string>{"4 2 owner0 net.Transform:40"}));
}

TEST(Snapshots, ASceneWithoutNetworkIdentitiesWritesOneZeroByteAndNothingToSend)
{
    SceneOwner owner;
    scene::Scene& bare = *owner.manager.CreateScene("bare", true);
    net::Replicator replicator;
    replicator.AttachScene(&bare, net::NetSide::Server);
    for (int step = 0; step < 2; ++step)
    {
        Written written = Write(replicator, bare, 1);
        EXPECT_EQ(written.entries, 0u) << step;
        EXPECT_EQ(std::vector<u8>(written.bytes.begin(), written.bytes.end()), std::vector<u8>{0x00}) << step;
    }
    net::WireWriter full;
    replicator.WriteFullSnapshot(bare, full);
    const core::Span<const u8> fullBytes = full.Bytes();
    EXPECT_EQ(std::vector<u8>(fullBytes.Data(), fullBytes.Data() + fullBytes.Size()), std::vector<u8>{0x00});
}

TEST(Snapshots, AttachingASceneStartsFromNothing)
{
    Scenes s;
    net::Replicator replicator;
    Networked(*s.server, "a", 1.0f, 4);
    replicator.AttachScene(s.server, net::NetSide::Server);
    Write(replicator, *s.server, 1);
    EXPECT_NE(replicator.BaselineOf(1), nullptr);
    replicator.AttachScene(s.client, net::NetSide::Server);
    EXPECT_EQ(replicator.BaselineOf(1), nullptr);
    EXPECT_FALSE(replicator.EntityOf(4).IsValid());
    EXPECT_EQ(replicator.Ids().highestId, 0u);
}

TEST(SnapshotApply, SpawnsResolveByHookOrAsPlainEntitiesAndSceneCopiesAreReused)
{
    Scenes s;
    net::Replicator server;
    net::Replicator client;
    const core::Guid known(1, 2);
    const core::Guid unknown(3, 4);
    // Both scenes hold the same placed entity.
    const core::Guid placedGuid(0x1111, 0x2222);
    scene::EntityHandle placedServer = s.server->CreateEntity(placedGuid, "placed");
    Add<net::NetworkComponent>(*s.server, placedServer);
    Add<net::NetworkedTransform>(*s.server, placedServer);
    scene::EntityHandle placedClient = s.client->CreateEntity(placedGuid, "placed");
    Add<net::NetworkComponent>(*s.client, placedClient);
    server.AttachScene(s.server, net::NetSide::Server);
    client.AttachScene(s.client, net::NetSide::Client);

    scene::EntityHandle hooked = s.server->CreateEntity("hooked");
    net::RegisterNetworkedSpawn(server.Ids(), *s.server, hooked, known, 2);
    Add<Packed>(*s.server, hooked).count = 77;
    scene::EntityHandle plain = s.server->CreateEntity("plain");
    net::RegisterNetworkedSpawn(server.Ids(), *s.server, plain, unknown, 0);
    Add<Mixed>(*s.server, plain).level = 4;
    s.server->SetLocalPosition(placedServer, core::Float3(5.0f, 0.0f, 0.0f));
    net::CaptureNetworkedTransforms(*s.server);

    u32 hookCalls = 0;
    client.SetSpawnHook([&](scene::Scene* scene, core::Guid prefab, u32) {
        ++hookCalls;
        if (!(prefab == known))
            return scene::EntityHandle::Invalid();
        // The prefab brings its own identity, which the entry stamps over.
        scene::EntityHandle root = scene->CreateEntity("from prefab");
        net::NetworkComponent& own = Add<net::NetworkComponent>(*scene, root);
        own.authority = net::NetworkAuthority::Client;
        own.owner = 9;
        return root;
    });
    const i32 before = s.client->EntityCount();
    Read(client, *s.client, Write(server, *s.server, 1));
    EXPECT_EQ(hookCalls, 2u);
    EXPECT_EQ(s.client->EntityCount(), before + 2);

    scene::EntityHandle fromPrefab = client.EntityOf(Get<net::NetworkComponent>(*s.server, hooked)->id.value);
    EXPECT_EQ(s.client->GetName(fromPrefab), core::StringView("from prefab"));
    const net::NetworkComponent* stamp = Get<net::NetworkComponent>(*s.client, fromPrefab);
    ASSERT_NE(stamp, nullptr);
    EXPECT_EQ(stamp->owner, 2u);
    EXPECT_TRUE(stamp->prefab == known);
    EXPECT_EQ(stamp->authority, net::NetworkAuthority::Server);
    EXPECT_EQ(Get<Packed>(*s.client, fromPrefab)->count, 77);

    scene::EntityHandle plainCopy = client.EntityOf(Get<net::NetworkComponent>(*s.server, plain)->id.value);
    EXPECT_TRUE(s.client->GetName(plainCopy).IsEmpty());
    EXPECT_EQ(Get<Mixed>(*s.client, plainCopy)->level, 4);

    // The placed entity resolves to the client's own copy, which gains the transform mirror.
    EXPECT_TRUE(client.EntityOf(Get<net::NetworkComponent>(*s.server, placedServer)->id.value) == placedClient);
    EXPECT_EQ(Get<net::NetworkedTransform>(*s.client, placedClient)->position.x, 5.0f);

    // Despawn, then the same id again makes a new entity.
    const u32 plainId = Get<net::NetworkComponent>(*s.server, plain)->id.value;
    s.server->DestroyEntity(plain);
    Read(client, *s.client, Write(server, *s.server, 1));
    s.client->FlushPending();
    EXPECT_FALSE(s.client->IsAlive(plainCopy));
    EXPECT_FALSE(client.EntityOf(plainId).IsValid());
    scene::EntityHandle again = s.server->CreateEntity("again");
    Add<net::NetworkComponent>(*s.server, again).id.value = plainId;
    Read(client, *s.client, Write(server, *s.server, 1));
    EXPECT_TRUE(client.EntityOf(plainId).IsValid());
    EXPECT_FALSE(client.EntityOf(plainId) == plainCopy);

    // Once more with no flush between the despawn and the next spawn of the id (two snapshots in
    // one pump): the dying entity is not taken again, and the id's histories go with the despawn.
    net::SnapshotSmoother smoother;
    const u32 mixedKey = net::ComponentNetKey("test.Mixed");
    const scene::EntityHandle second = client.EntityOf(plainId);
    Add<Mixed>(*s.server, again).speed = 3.0f;
    Read(client, *s.client, Write(server, *s.server, 1), &smoother, 10.0);
    ASSERT_NE(smoother.History(plainId, mixedKey), nullptr);
    s.server->DestroyEntity(again);
    Read(client, *s.client, Write(server, *s.server, 1), &smoother, 20.0);
    EXPECT_EQ(smoother.History(plainId, mixedKey), nullptr);
    scene::EntityHandle third = s.server->CreateEntity("third");
    Add<net::NetworkComponent>(*s.server, third).id.value = plainId;
    Read(client, *s.client, Write(server, *s.server, 1), &smoother, 30.0);
    s.client->FlushPending();
    EXPECT_FALSE(s.client->IsAlive(second));
    EXPECT_TRUE(s.client->IsAlive(client.EntityOf(plainId)));
}

TEST(SnapshotApply, MalformedBodiesStopAtTheFirstFailedRead)
{
    Scenes s;
    net::Replicator server;
    net::Replicator client;
    Networked(*s.server, "a", 1.0f, 3);
    Networked(*s.server, "b", 2.0f, 4);
    server.AttachScene(s.server, net::NetSide::Server);
    net::CaptureNetworkedTransforms(*s.server);
    Written body = Write(server, *s.server, 1);
    client.AttachScene(s.client, net::NetSide::Client);
    // Cut inside the second entry: the first stays applied.
    Written cut;
    for (usize i = 0; i + 10 < body.bytes.Size(); ++i)
        cut.bytes.PushBack(body.bytes[i]);
    Read(client, *s.client, cut);
    EXPECT_TRUE(client.EntityOf(3).IsValid());
    EXPECT_EQ(Get<net::NetworkedTransform>(*s.client, client.EntityOf(3))->position.x, 1.0f);
    // An empty body and a count of 0 change nothing.
    const i32 count = s.client->EntityCount();
    Read(client, *s.client, Written{});
    Written zero;
    zero.bytes.PushBack(0);
    Read(client, *s.client, zero);
    EXPECT_EQ(s.client->EntityCount(), count);
    // A block naming a storage the client lacks is skipped and the next one still reads.
    net::WireWriter writer;
    writer.WriteVarUint(1);
    writer.WriteU32(9);
    writer.WriteU8(0);
    writer.WriteVarUint(2);
    writer.WriteVarUint(7);
    writer.WriteBytes(core::Span<const u8>(reinterpret_cast<const u8*>("missing"), 7));
    writer.WriteVarUint(1);
    writer.WriteU8(0xFF);
    writer.WriteVarUint(11);
    writer.WriteBytes(core::Span<const u8>(reinterpret_cast<const u8*>("test.Packed"), 11));
    writer.WriteVarUint(3);
    writer.WriteU8(0x03);
    writer.WriteU8(0x00);
    writer.WriteU8(0x00);
    Written custom;
    for (u8 b : writer.Bytes())
        custom.bytes.PushBack(b);
    Read(client, *s.client, custom);
    ASSERT_TRUE(client.EntityOf(9).IsValid());
    EXPECT_TRUE(Get<Packed>(*s.client, client.EntityOf(9))->on);
    EXPECT_EQ(Get<Packed>(*s.client, client.EntityOf(9))->count, 1);
}

// A body cut at any byte applies the entries read before the cut, maps nothing else and leaves the
// reader failed: every field is bounded, the fixed-size ones as the sized ones.
TEST(SnapshotApply, ABodyCutAtAnyByteAppliesOnlyWhatWasRead)
{
    Scenes s;
    net::Replicator server;
    Networked(*s.server, "a", 1.0f, 3);
    Networked(*s.server, "b", 2.0f, 4);
    server.AttachScene(s.server, net::NetSide::Server);
    net::CaptureNetworkedTransforms(*s.server);
    const Written body = Write(server, *s.server, 1);
    // The count's byte, then two spawns: id, flags, prefab and owner (22 bytes, after which the
    // entity is made), the block count and one transform block.
    constexpr usize kHead = 4 + 1 + 16 + 1;
    constexpr usize kEntry = kHead + 1 + 1 + 13 + 1 + 40;
    ASSERT_EQ(body.bytes.Size(), 1 + 2 * kEntry);
    for (usize cut = 0; cut < body.bytes.Size(); ++cut)
    {
        Scenes c;
        net::Replicator client;
        client.AttachScene(c.client, net::NetSide::Client);
        const i32 before = c.client->EntityCount();
        net::WireReader reader(body.bytes.Data(), cut);
        client.ReadSnapshot(*c.client, reader, nullptr, 0.0);
        EXPECT_FALSE(reader.Ok()) << cut;
        const bool first = cut >= 1 + kHead;
        const bool second = cut >= 1 + kEntry + kHead;
        EXPECT_EQ(client.EntityOf(3).IsValid(), first) << cut;
        EXPECT_EQ(client.EntityOf(4).IsValid(), second) << cut;
        EXPECT_EQ(c.client->EntityCount() - before, (first ? 1 : 0) + (second ? 1 : 0)) << cut;
    }
}

// A step's body of two moved transforms, each entry its id, flags, one block of the transform's
// name and 40 bytes (the entry a client takes by its head as a whole), cut at any byte: the
// entries before the cut take their new places, the one cut keeps its old one.
TEST(SnapshotApply, AStepCutAtAnyByteMovesOnlyTheEntriesRead)
{
    Scenes s;
    net::Replicator server;
    const scene::EntityHandle a = Networked(*s.server, "a", 1.0f, 3);
    const scene::EntityHandle b = Networked(*s.server, "b", 2.0f, 4);
    server.AttachScene(s.server, net::NetSide::Server);
    net::CaptureNetworkedTransforms(*s.server);
    const Written first = Write(server, *s.server, 1);
    s.server->SetLocalPosition(a, core::Float3(7.0f, 0.0f, 0.0f));
    s.server->SetLocalPosition(b, core::Float3(8.0f, 0.0f, 0.0f));
    net::CaptureNetworkedTransforms(*s.server);
    const Written step = Write(server, *s.server, 1);
    constexpr usize kEntry = 4 + 1 + 1 + 1 + 13 + 1 + 40;
    ASSERT_EQ(step.bytes.Size(), 1 + 2 * kEntry);
    for (usize cut = 0; cut <= step.bytes.Size(); ++cut)
    {
        Scenes c;
        net::Replicator client;
        client.AttachScene(c.client, net::NetSide::Client);
        net::SnapshotSmoother smoother;
        Read(client, *c.client, first, &smoother, 10.0);
        net::WireReader reader(step.bytes.Data(), cut);
        client.ReadSnapshot(*c.client, reader, &smoother, 20.0);
        EXPECT_EQ(reader.Ok(), cut == step.bytes.Size()) << cut;
        const bool movedA = cut >= 1 + kEntry;
        const bool movedB = cut == step.bytes.Size();
        EXPECT_EQ(Get<net::NetworkedTransform>(*c.client, client.EntityOf(3))->position.x, movedA ? 7.0f : 1.0f) << cut;
        EXPECT_EQ(Get<net::NetworkedTransform>(*c.client, client.EntityOf(4))->position.x, movedB ? 8.0f : 2.0f) << cut;
        const u32 key = net::ComponentNetKey("net.Transform");
        EXPECT_EQ(smoother.History(3, key)->Size(), movedA ? 2u : 1u) << cut;
        EXPECT_EQ(smoother.History(4, key)->Size(), movedB ? 2u : 1u) << cut;
    }
}

TEST(Smoother, ApplyMovesActiveEntitiesAndLeavesInactiveOnesAtTheirValues)
{
    Scenes s;
    scene::EntityHandle active = Networked(*s.client, "active", 0.0f, 3);
    scene::EntityHandle inactive = Networked(*s.client, "inactive", 0.0f, 4);
    s.client->SetActive(inactive, false);
    net::SnapshotSmoother smoother;
    const u32 key = net::ComponentNetKey("net.Transform");
    for (const auto& [time, x] : {std::pair<f64, f32>{0.0, 0.0f}, std::pair<f64, f32>{100.0, 10.0f}})
    {
        for (scene::EntityHandle e : {active, inactive})
        {
            net::NetworkedTransform* t = Get<net::NetworkedTransform>(*s.client, e);
            t->position.x = x;
            smoother.Record(e == active ? 3 : 4, key, time, core::ObjectRef(t, core::TypeInfoOf<net::NetworkedTransform>()));
        }
    }
    smoother.Apply(*s.client, 50.0);
    EXPECT_EQ(Get<net::NetworkedTransform>(*s.client, active)->position.x, 5.0f);
    EXPECT_EQ(Get<net::NetworkedTransform>(*s.client, inactive)->position.x, 10.0f);
}

TEST(Smoother, HistoriesKeepTheWindowAndInterpolateBetweenSamples)
{
    Mixed mixed;
    const core::ObjectRef ref(&mixed, core::TypeInfoOf<Mixed>());
    RegisterTestTypes();
    net::SnapshotSmoother smoother;
    for (int t = 10; t <= 2000; t += 10)
    {
        mixed.speed = static_cast<f32>(t);
        mixed.level = t;
        smoother.Record(1, 5, t, ref);
    }
    const core::Array<net::SnapshotSample>* history = smoother.History(1, 5);
    ASSERT_NE(history, nullptr);
    EXPECT_EQ((*history)[0].timeMs, 1000.0);
    EXPECT_EQ(history->Size(), 101u);

    struct Case
    {
        f64 render;
        f32 speed;
        i32 level;
    };
    const Case cases[] = {{0.0, 1000.0f, 1000}, {1000.0, 1000.0f, 1000}, {1005.0, 1005.0f, 1000}, {5000.0, 2000.0f, 2000}};
    for (const Case& c : cases)
    {
        EXPECT_TRUE(smoother.Sample(1, 5, c.render, ref));
        EXPECT_EQ(mixed.speed, c.speed) << c.render;
        EXPECT_EQ(mixed.level, c.level) << c.render;
    }
    EXPECT_FALSE(smoother.Sample(2, 5, 0.0, ref));

    // Sparse samples never drop below two.
    net::SnapshotSmoother sparse;
    for (int t : {0, 5000, 10000})
    {
        mixed.speed = static_cast<f32>(t);
        sparse.Record(1, 5, t, ref);
    }
    EXPECT_EQ(sparse.History(1, 5)->Size(), 2u);
    sparse.Forget(1);
    EXPECT_EQ(sparse.History(1, 5), nullptr);

    // Two samples written at one server time: at that time towards the first, past it from the last.
    net::SnapshotSmoother shared;
    const std::pair<f64, f32> samples[] = {{0.0, 0.0f}, {100.0, 10.0f}, {100.0, 20.0f}, {200.0, 40.0f}};
    for (const auto& [time, speed] : samples)
    {
        mixed.speed = speed;
        shared.Record(1, 5, time, ref);
    }
    const std::pair<f64, f32> renders[] = {{50.0, 5.0f}, {100.0, 10.0f}, {150.0, 30.0f}, {250.0, 40.0f}};
    for (const auto& [render, speed] : renders)
    {
        EXPECT_TRUE(shared.Sample(1, 5, render, ref));
        EXPECT_EQ(mixed.speed, speed) << render;
    }
}

namespace
{
    // Pages the process holds in memory now.
    usize ResidentBytes()
    {
        FILE* file = std::fopen("/proc/self/statm", "r");
        unsigned long size = 0;
        unsigned long resident = 0;
        if (file != nullptr)
        {
            if (std::fscanf(file, "%lu %lu", &size, &resident) != 2)
                resident = 0;
            std::fclose(file);
        }
        return static_cast<usize>(resident) * static_cast<usize>(sysconf(_SC_PAGESIZE));
    }
} // namespace

TEST(Smoother, EveryIdKeepsWhatAPlainQueueKeepsThroughWrapsGrowthAndReuse)
{
    Mixed mixed;
    const core::ObjectRef ref(&mixed, core::TypeInfoOf<Mixed>());
    RegisterTestTypes();
    net::SnapshotSmoother smoother;
    smoother.windowMs = 100.0;
    // Ids in the dense range, at its edge, past it, and the largest a peer can send.
    const u32 ids[] = {1, 2, 4095, 4096, 70000, 1u << 31, 0xFFFFFFFFu};
    std::vector<std::vector<std::pair<f64, i32>>> model(std::size(ids));
    u32 seed = 7;
    f64 time = 0.0;
    for (i32 step = 0; step < 400; ++step)
    {
        // Uneven steps, some repeated times and some backwards, so the ring is trimmed by one,
        // by many and not at all, grows and wraps.
        seed = seed * 1103515245u + 12345u;
        const u32 roll = (seed >> 16) % 10;
        time += roll < 6 ? 10.0 : roll < 8 ? 0.0 : roll < 9 ? 60.0 : -15.0;
        for (usize i = 0; i < std::size(ids); ++i)
        {
            if ((step + static_cast<i32>(i)) % 3 == 0)
                continue;
            mixed.level = step * 10 + static_cast<i32>(i);
            smoother.Record(ids[i], 5, time, ref);
            auto& queue = model[i];
            while (queue.size() + 1 > 2 && queue.front().first < time - smoother.windowMs)
                queue.erase(queue.begin());
            queue.emplace_back(time, mixed.level);
        }
        if (step == 200)
        {
            // A forgotten id starts afresh and the others keep theirs.
            smoother.Forget(ids[2]);
            model[2].clear();
            EXPECT_EQ(smoother.History(ids[2], 5), nullptr);
        }
        for (usize i = 0; i < std::size(ids); ++i)
        {
            const core::Array<net::SnapshotSample>* history = smoother.History(ids[i], 5);
            if (model[i].empty())
            {
                EXPECT_EQ(history, nullptr);
                continue;
            }
            ASSERT_NE(history, nullptr) << ids[i];
            ASSERT_EQ(history->Size(), model[i].size()) << ids[i] << " step " << step;
            for (usize k = 0; k < model[i].size(); ++k)
            {
                EXPECT_EQ((*history)[k].timeMs, model[i][k].first) << ids[i] << " step " << step;
                EXPECT_EQ((*history)[k].values[1].Get<i32>(), model[i][k].second) << ids[i] << " step " << step;
            }
        }
    }
    // A second key of an id has a history of its own, and forgetting the id drops both.
    smoother.Record(ids[4], 6, time, ref);
    EXPECT_NE(smoother.History(ids[4], 6), nullptr);
    EXPECT_NE(smoother.History(ids[4], 5), nullptr);
    smoother.Forget(ids[4]);
    EXPECT_EQ(smoother.History(ids[4], 6), nullptr);
    EXPECT_EQ(smoother.History(ids[4], 5), nullptr);
    EXPECT_NE(smoother.History(ids[5], 5), nullptr);
}

TEST(Smoother, AnIdRecordedBeforeTheDenseRangeReachesItIsStillFound)
{
    Mixed mixed;
    const core::ObjectRef ref(&mixed, core::TypeInfoOf<Mixed>());
    RegisterTestTypes();
    net::SnapshotSmoother smoother;
    mixed.level = 42;
    smoother.Record(20000, 5, 1.0, ref);
    // Enough ids that the dense table may grow over 20000, then one past it that makes it grow.
    for (u32 id = 1; id <= 8000; ++id)
        smoother.Record(id, 5, 1.0, ref);
    smoother.Record(30000, 5, 1.0, ref);
    const core::Array<net::SnapshotSample>* history = smoother.History(20000, 5);
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->Size(), 1u);
    EXPECT_EQ((*history)[0].values[1].Get<i32>(), 42);
    mixed.level = 0;
    EXPECT_TRUE(smoother.Sample(20000, 5, 1.0, ref));
    EXPECT_EQ(mixed.level, 42);
    smoother.Forget(20000);
    EXPECT_EQ(smoother.History(20000, 5), nullptr);
    EXPECT_NE(smoother.History(8000, 5), nullptr);
}

TEST(SnapshotApply, IdsFarApartFromAPeerCostMemoryByTheirCountNotTheirSize)
{
    Scenes s;
    net::Replicator client;
    client.AttachScene(s.client, net::NetSide::Client);
    net::SnapshotSmoother smoother;
    // Forty spawns, each with a transform block, at ids 2^18 apart (the last near 2^23), then the
    // largest ids: a table sized by the ids would take tens of megabytes.
    std::vector<u32> ids;
    for (u32 k = 1; k <= 40; ++k)
        ids.push_back(k << 18);
    ids.push_back(1u << 31);
    ids.push_back(0xFFFFFFFFu);
    auto body = [&](f32 x) {
        net::WireWriter writer;
        writer.WriteVarUint(static_cast<u32>(ids.size()));
        for (u32 id : ids)
        {
            writer.WriteU32(id);
            writer.WriteU8(2);
            writer.WriteU64(0);
            writer.WriteU64(0);
            writer.WriteVarUint(0);
            writer.WriteVarUint(1);
            writer.WriteVarUint(13);
            writer.WriteBytes(core::Span<const u8>(reinterpret_cast<const u8*>("net.Transform"), 13));
            writer.WriteVarUint(40);
            const f32 fields[10] = {x, static_cast<f32>(id & 0xFFFF), 0, 0, 0, 0, 1, 1, 1, 1};
            writer.WriteBytes(core::Span<const u8>(reinterpret_cast<const u8*>(fields), sizeof(fields)));
        }
        Written written;
        for (u8 b : writer.Bytes())
            written.bytes.PushBack(b);
        return written;
    };
    const usize before = ResidentBytes();
    const i32 entities = s.client->EntityCount();
    Read(client, *s.client, body(1.0f), &smoother, 10.0);
    Read(client, *s.client, body(2.0f), &smoother, 20.0);
    EXPECT_LT(ResidentBytes(), before + (8u << 20));
    // Each id made one entity, the second body updated it, and each has both samples.
    EXPECT_EQ(s.client->EntityCount(), entities + static_cast<i32>(ids.size()));
    const u32 key = net::ComponentNetKey("net.Transform");
    for (u32 id : ids)
    {
        const scene::EntityHandle e = client.EntityOf(id);
        ASSERT_TRUE(e.IsValid()) << id;
        EXPECT_EQ(Get<net::NetworkedTransform>(*s.client, e)->position.x, 2.0f) << id;
        EXPECT_EQ(Get<net::NetworkedTransform>(*s.client, e)->position.y, static_cast<f32>(id & 0xFFFF)) << id;
        ASSERT_NE(smoother.History(id, key), nullptr) << id;
        EXPECT_EQ(smoother.History(id, key)->Size(), 2u) << id;
    }
}

namespace
{
    // A client following a server of n networked entities: the first snapshot, then eight steps
    // with a tenth of them moved and, in the last, a tenth despawned. The work is the client's
    // counted steps (the reads' and the smoother's): from the first step on, and from the start.
    struct Work
    {
        u64 steps;
        u64 all;
    };
    Work ClientWork(u32 n)
    {
        Scenes s;
        net::Replicator server;
        net::Replicator client;
        std::vector<scene::EntityHandle> entities;
        for (u32 i = 0; i < n; ++i)
            entities.push_back(Networked(*s.server, "e", static_cast<f32>(i), i + 1));
        server.AttachScene(s.server, net::NetSide::Server);
        client.AttachScene(s.client, net::NetSide::Client);
        net::SnapshotSmoother smoother;
        f64 time = 0.0;
        u64 before = 0;
        for (u32 step = 0; step <= 8; ++step)
        {
            for (u32 i = 0; step > 0 && i < n; i += 10)
                s.server->SetLocalPosition(entities[i], core::Float3(static_cast<f32>(step), 1.0f, 0.0f));
            for (u32 i = 5; step == 8 && i < n; i += 10)
                s.server->DestroyEntity(entities[i]);
            net::CaptureNetworkedTransforms(*s.server);
            if (step == 1)
                before = client.ReadWork() + smoother.Work();
            Read(client, *s.client, Write(server, *s.server, 1), &smoother, time += 16.0);
        }
        // The client followed: the moved entities are where the server put them, with a sample
        // for each step, and the despawned ones are gone.
        const u32 key = net::ComponentNetKey("net.Transform");
        for (u32 i = 0; i < n; i += 10)
        {
            const scene::EntityHandle e = client.EntityOf(i + 1);
            EXPECT_EQ(Get<net::NetworkedTransform>(*s.client, e)->position.x, 8.0f) << i;
            EXPECT_EQ(smoother.History(i + 1, key)->Size(), 9u) << i;
        }
        for (u32 i = 5; i < n; i += 10)
            EXPECT_FALSE(client.EntityOf(i + 1).IsValid()) << i;
        const u64 all = client.ReadWork() + smoother.Work();
        return Work{all - before, all};
    }
} // namespace

// The client's work grows with what it is sent: four times the entities, the same steps, about
// four times the work, for the steps alone and with the first snapshot's spawns (which grow the
// id tables). A table grown by a fixed amount or a look-up that walks the ids held fails here.
TEST(Growth, AClientsApplyGrowsInStepWithTheEntitiesItIsSent)
{
    constexpr u32 kSmall = 10000;
    const Work small = ClientWork(kSmall);
    const Work large = ClientWork(4 * kSmall);
    const std::pair<u64, u64> rows[] = {{small.steps, large.steps}, {small.all, large.all}};
    for (const auto& [n, fourN] : rows)
    {
        EXPECT_GT(n, static_cast<u64>(kSmall) / 10);
        EXPECT_LE(fourN, n * 22 / 5) << n << " at " << kSmall << " entities, " << fourN << " at " << 4 * kSmall
                                     << (&n == &rows[0].first ? " (the steps)" : " (from the start)");
    }
}

TEST(Smoother, QuaternionsInterpolateAlongTheShorterArc)
{
    const core::Quaternion q(0.0f, 0.0f, 0.38268343f, 0.92387953f);
    const core::Quaternion minus(-q.x, -q.y, -q.z, -q.w);
    for (f32 t : {0.0f, 0.5f, 1.0f})
    {
        core::Quaternion r = net::NlerpQuaternion(q, minus, t);
        EXPECT_NEAR(r.z, q.z, 1e-6f) << t;
        EXPECT_NEAR(r.w, q.w, 1e-6f) << t;
    }
    // Halfway between two quarter turns about different axes: the mix comes back unit length.
    const core::Quaternion halfway = net::NlerpQuaternion(core::Quaternion(0.0f, 0.0f, 0.0f, 1.0f), core::Quaternion(0.0f, 0.0f, 1.0f, 0.0f), 0.5f);
    EXPECT_NEAR(halfway.z, 0.70710678f, 1e-6f);
    EXPECT_NEAR(halfway.w, 0.70710678f, 1e-6f);
    // Too short to normalise: returned as mixed.
    const core::Quaternion tiny = net::NlerpQuaternion(core::Quaternion(0.0f, 0.0f, 0.0f, 1e-7f), core::Quaternion(0.0f, 0.0f, 0.0f, 1e-7f), 0.5f);
    EXPECT_EQ(tiny.w, 1e-7f);
    core::Variant a(1.0f);
    core::Variant other(7);
    EXPECT_EQ(net::InterpolateValue(a, other, 0.5f).Get<f32>(), 1.0f);
    EXPECT_EQ(net::InterpolateValue(core::Variant(2.0), core::Variant(4.0), 0.5f).Get<f64>(), 3.0);
}

namespace
{
    // The component a mirror run changes, adds and removes: Packed's block is encoded bit by bit,
    // Mixed's is its members' bytes.
    u16 CountOf(const Packed& p) { return p.count; }
    void SetCount(Packed& p, u16 count) { p.count = count; }
    u16 CountOf(const Mixed& m) { return static_cast<u16>(m.level); }
    void SetCount(Mixed& m, u16 count) { m.level = count; }

    // Two peers, each with its own client scene, through steps that move entities, change and
    // remove and add components, destroy and spawn entities and hide some from the first peer:
    // after every step each client holds what its peer may see, value for value.
    template <class T>
    void MirrorRun(const char* storageName, bool withPacked)
    {
        SCOPED_TRACE(storageName);
        SceneOwner owner;
        scene::SceneManager& manager = owner.manager;
        scene::Scene* server = manager.CreateScene("server", true);
        scene::Scene* clients[2] = {manager.CreateScene("first", false), manager.CreateScene("second", false)};
        for (scene::Scene* each : {server, clients[0], clients[1]})
        {
            RegisterTestTypes();
            net::SetupNetScene(each);
            if (withPacked)
                each->CreateSystem<PackedStorage>("test.Packed");
            each->CreateSystem<MixedStorage>("test.Mixed");
        }
        struct Server
        {
            scene::Scene* server;
        } s{server};
        net::Replicator replicator;
        net::Replicator readers[2];
        std::vector<scene::EntityHandle> live;
        u32 nextId = 1;
        for (; nextId <= 30; ++nextId)
        {
            scene::EntityHandle e = Networked(*s.server, "e", static_cast<f32>(nextId), nextId);
            if (nextId % 3 == 0)
                SetCount(Add<T>(*s.server, e), static_cast<u16>(nextId));
            live.push_back(e);
        }
        replicator.AttachScene(s.server, net::NetSide::Server);
        u32 step = 0;
        auto hidden = [&step](u32 peer, u32 id) { return peer == 1 && (id + step / 16) % 5 == 0; };
        replicator.SetRelevanceFilter([&hidden](u32 peer, u32 id, scene::EntityHandle) { return !hidden(peer, id); });
        std::vector<u32> gone;
        Draws next{12345};
        auto* packed = s.server->FindStorageByName(core::StringView(storageName));
        for (step = 0; step < 160; ++step)
        {
            for (u32 k = 0; k < 4 && !live.empty(); ++k)
                s.server->SetLocalPosition(live[next(static_cast<u32>(live.size()))], core::Float3(static_cast<f32>(step), 1.0f, 2.0f));
            if (!live.empty() && step % 3 == 0)
            {
                scene::EntityHandle e = live[next(static_cast<u32>(live.size()))];
                if (Get<T>(*s.server, e) != nullptr && step % 2 == 0)
                    s.server->RemoveComponent(packed, e);
                else
                    SetCount(Add<T>(*s.server, e), static_cast<u16>(step));
            }
            if (!live.empty() && step % 7 == 0)
            {
                const usize at = next(static_cast<u32>(live.size()));
                gone.push_back(Get<net::NetworkComponent>(*s.server, live[at])->id.value);
                s.server->DestroyEntity(live[at]);
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
            }
            if (step % 5 == 0)
                live.push_back(Networked(*s.server, "spawned", static_cast<f32>(step), nextId++));
            s.server->FlushPending();
            net::CaptureNetworkedTransforms(*s.server);
            for (u32 peer = 1; peer <= 2; ++peer)
            {
                Written written = Write(replicator, *s.server, peer);
                Read(readers[peer - 1], *clients[peer - 1], written);
                clients[peer - 1]->FlushPending();
                if (step % 10 == 0)
                {
                    EXPECT_EQ(Write(replicator, *s.server, peer).entries, 0u) << step;
                }
            }
            for (u32 peer = 1; peer <= 2; ++peer)
            {
                scene::Scene& client = *clients[peer - 1];
                net::Replicator& reader = readers[peer - 1];
                for (scene::EntityHandle e : live)
                {
                    const u32 id = Get<net::NetworkComponent>(*s.server, e)->id.value;
                    scene::EntityHandle copy = reader.EntityOf(id);
                    if (hidden(peer, id))
                    {
                        EXPECT_FALSE(client.IsAlive(copy)) << step << " " << id;
                        continue;
                    }
                    ASSERT_TRUE(client.IsAlive(copy)) << step << " " << id;
                    const net::NetworkedTransform* ours = Get<net::NetworkedTransform>(*s.server, e);
                    const net::NetworkedTransform* theirs = Get<net::NetworkedTransform>(client, copy);
                    ASSERT_NE(theirs, nullptr);
                    EXPECT_EQ(std::memcmp(ours, theirs, sizeof(net::NetworkedTransform)), 0) << step << " " << id;
                    // A removed component is not taken from the peers; a present one matches.
                    if (const T* p = Get<T>(*s.server, e))
                    {
                        ASSERT_NE(Get<T>(client, copy), nullptr) << step << " " << id;
                        EXPECT_EQ(CountOf(*Get<T>(client, copy)), CountOf(*p)) << step << " " << id;
                    }
                }
                for (u32 id : gone)
                    EXPECT_FALSE(client.IsAlive(reader.EntityOf(id))) << step << " " << id;
            }
        }
    }
} // namespace

TEST(Snapshots, ClientsFollowTheServerThroughMovesSpawnsRemovalsAndRelevanceChanges)
{
    // Blocks encoded field by field beside others, and scenes whose every block is its members'
    // bytes, which are compared in place.
    MirrorRun<Packed>("test.Packed", true);
    MirrorRun<Mixed>("test.Mixed", false);
}

TEST(Snapshots, AnEntityWhoseIdIsTakenIsNotReplicated)
{
    resourcetest::LogCapture log;
    Scenes s;
    net::Replicator replicator;
    net::Replicator reader;
    scene::EntityHandle first = Networked(*s.server, "first", 1.0f, 9);
    scene::EntityHandle second = Networked(*s.server, "second", 5.0f, 9);
    replicator.AttachScene(s.server, net::NetSide::Server);
    EXPECT_EQ(log.Count("Warning Net: network id 9 of 'second' is taken by 'first'; it is not replicated"), 1);
    for (int round = 0; round < 3; ++round)
    {
        s.server->SetLocalPosition(second, core::Float3(6.0f + static_cast<f32>(round), 0.0f, 0.0f));
        net::CaptureNetworkedTransforms(*s.server);
        Written written = Write(replicator, *s.server, 1);
        EXPECT_EQ(written.entries, round == 0 ? 1u : 0u) << round;
        Read(reader, *s.client, written);
    }
    scene::EntityHandle copy = reader.EntityOf(9);
    ASSERT_TRUE(s.client->IsAlive(copy));
    EXPECT_EQ(Get<net::NetworkedTransform>(*s.client, copy)->position.x, 1.0f);
    static_cast<void>(first);
}

TEST(Snapshots, AnIdTakenAfterAFirstSnapshotIsNotSentToTheNextPeer)
{
    // What the first peer's snapshot found of the ids holds for the next peer only while the id
    // table stands: an id given to another live entity in between, and given back, is seen. In a
    // scene of transforms alone and in one with a storage of plain members beside them.
    RegisterTestTypes();
    for (bool members : {false, true})
    {
        SCOPED_TRACE(members ? "with members" : "transforms alone");
        SceneOwner owner;
        scene::Scene& s = *owner.manager.CreateScene("server", true);
        net::SetupNetScene(&s);
        if (members)
            s.CreateSystem<MixedStorage>("test.Mixed");
        std::vector<scene::EntityHandle> e;
        for (u32 id = 1; id <= 3; ++id)
            e.push_back(Networked(s, "e", static_cast<f32>(id), id));
        net::Replicator replicator;
        replicator.AttachScene(&s, net::NetSide::Server);
        net::CaptureNetworkedTransforms(s);
        EXPECT_EQ(Write(replicator, s, 1).entries, 3u);
        replicator.Ids().Assign(2u, s.CreateEntity("other"));
        const Written second = Write(replicator, s, 2);
        EXPECT_EQ(Entries(second.bytes), (std::vector<std::string>{"1 2 owner0 net.Transform:40", "3 2 owner0 net.Transform:40"}));
        replicator.Ids().Assign(2u, e[1]);
        EXPECT_EQ(Write(replicator, s, 3).entries, 3u);
    }
}

TEST(Snapshots, AFirstSnapshotsBaselineServesAStepWrittenTheEncodingWay)
{
    // A peer's first snapshot of a scene of transforms alone fills its baseline in runs: the blocks'
    // bytes in one copy up to the first entity passed over, the blocks four at a time. Once the scene
    // gains a storage with an encoding of its own, the next step compares each entity with the bytes
    // its block names, so only the moved entity is sent: for one to nine entities, with none, the
    // first, a middle one or the last passed over (its id another live entity's), owners of one
    // byte and of more among them.
    RegisterTestTypes();
    for (u32 count = 1; count <= 9; ++count)
    {
        for (u32 taken : {0u, 1u, (count + 1) / 2, count})
        {
            SCOPED_TRACE(std::to_string(count) + " entities, id taken: " + std::to_string(taken));
            SceneOwner owner;
            scene::Scene& s = *owner.manager.CreateScene("server", true);
            net::SetupNetScene(&s);
            std::vector<scene::EntityHandle> e;
            std::vector<std::string> spawns;
            for (u32 id = 1; id <= count; ++id)
            {
                e.push_back(Networked(s, "e", 1.5f * static_cast<f32>(id), id));
                const u32 owner = id % 3 == 2 ? 100 * id : id % 3;
                Get<net::NetworkComponent>(s, e.back())->owner = owner;
                if (id != taken)
                    spawns.push_back(std::to_string(id) + " 2 owner" + std::to_string(owner) + " net.Transform:40");
            }
            net::Replicator replicator;
            replicator.AttachScene(&s, net::NetSide::Server);
            if (taken != 0)
                replicator.Ids().Assign(taken, s.CreateEntity("other"));
            net::CaptureNetworkedTransforms(s);
            EXPECT_EQ(Entries(Write(replicator, s, 1).bytes), spawns);
            s.CreateSystem<PackedStorage>("test.Packed");
            const u32 moved = taken == count ? count - 1 : count;
            std::vector<std::string> expected;
            if (moved != 0)
            {
                s.SetLocalPosition(e[moved - 1], core::Float3(100.0f, 0.0f, 0.0f));
                expected.push_back(std::to_string(moved) + " 0 net.Transform:40");
            }
            net::CaptureNetworkedTransforms(s);
            EXPECT_EQ(Entries(Write(replicator, s, 1).bytes), expected);
        }
    }
}

namespace
{
    // Two server scenes put through the same steps, each with its replicator and its live entities
    // in the same order; the second has a storage more, so it is written another way. Each peer's
    // snapshots of the two must be the same entries and the same bytes.
    struct TwinScenes
    {
        // Makes both scenes ready for networking; `both` adds storages to each, `more` to the second.
        TwinScenes(const char* firstName, const char* secondName, void (*both)(scene::Scene&), void (*more)(scene::Scene&))
        {
            RegisterTestTypes();
            scenes[0] = owner.manager.CreateScene(core::StringView(firstName), true);
            scenes[1] = owner.manager.CreateScene(core::StringView(secondName), true);
            for (scene::Scene* s : scenes)
            {
                net::SetupNetScene(s);
                if (both != nullptr)
                    both(*s);
            }
            more(*scenes[1]);
        }

        // Spawns a networked entity in one scene and keeps it among that side's live entities. Its
        // prefab's two halves differ and its owner takes one varuint byte or two, so a spawn entry
        // that swaps, drops or cuts either is seen.
        scene::EntityHandle Spawn(int side, const char* name, f32 x, u32 id)
        {
            live[side].push_back(Networked(*scenes[side], name, x, id));
            net::NetworkComponent& c = Add<net::NetworkComponent>(*scenes[side], live[side].back());
            c.prefab = core::Guid(0x1100000000000000ull + id, 0x22000000ull + id);
            c.owner = id % 2 == 0 ? id : 200 + id;
            return live[side].back();
        }

        // Attaches each scene to its replicator, the relevance filter (when given) alike in both.
        template <class Filter>
        void Attach(bool filtered, const Filter& filter)
        {
            for (int side = 0; side < 2; ++side)
            {
                replicators[side].AttachScene(scenes[side], net::NetSide::Server);
                if (filtered)
                    replicators[side].SetRelevanceFilter(Filter(filter));
            }
        }

        // Writes the peer's snapshot of both scenes and holds them equal; `a` gets the first's.
        void WriteBoth(u32 step, u32 peer, Written& a)
        {
            a = Write(replicators[0], *scenes[0], peer);
            const Written b = Write(replicators[1], *scenes[1], peer);
            EXPECT_EQ(a.entries, b.entries) << step << " " << peer;
            ASSERT_EQ(Entries(a.bytes), Entries(b.bytes)) << step << " " << peer;
            EXPECT_TRUE(a.bytes.Size() == b.bytes.Size() && std::memcmp(a.bytes.Data(), b.bytes.Data(), a.bytes.Size()) == 0)
                << step << " " << peer;
        }

        SceneOwner owner;
        scene::Scene* scenes[2] = {};
        net::Replicator replicators[2];
        std::vector<scene::EntityHandle> live[2];
    };

    template <class T>
    scene::ComponentStorage<T>* StorageOf(scene::Scene& scene)
    {
        return static_cast<scene::ComponentStorage<T>*>(scene.FindStorage(core::TypeInfoOf<T>()));
    }

    // Storages the comparison runs give their scenes beside the networked ones.
    void AddMixed(scene::Scene& s) { s.CreateSystem<MixedStorage>("test.Mixed"); }
    void AddPacked(scene::Scene& s) { s.CreateSystem<PackedStorage>("test.Packed"); }

    void CompareTransformsAloneWithMoreStorages(bool filtered)
    {
        SCOPED_TRACE(filtered ? "filtered" : "every entity relevant");
        // A scene whose only replicated storage is the networked transforms is written from the dense
        // records straight; the same entities in a scene that also has an (unused) component storage go
        // the general way. Through moves, destroyed entities (which reorder the dense records), spawns
        // and relevance changes (when filtered), both write the same bytes to both peers.
        TwinScenes twins("transforms only", "with components", nullptr, AddMixed);
        auto& live = twins.live;
        u32 nextId = 1;
        for (; nextId <= 40; ++nextId)
            for (int side = 0; side < 2; ++side)
                twins.Spawn(side, "e", static_cast<f32>(nextId), nextId);
        u32 step = 0;
        twins.Attach(filtered, [&step](u32 peer, u32 id, scene::EntityHandle) { return !(peer == 1 && (id + step / 8) % 6 == 0); });
        Draws next{777};
        u64 written = 0;
        for (step = 0; step < 60; ++step)
        {
            const u32 moved = next(static_cast<u32>(live[0].size()));
            const bool destroy = step % 4 == 1;
            const u32 destroyed = next(static_cast<u32>(live[0].size()));
            for (int side = 0; side < 2; ++side)
            {
                scene::Scene& s = *twins.scenes[side];
                s.SetLocalPosition(live[side][moved], core::Float3(static_cast<f32>(step), 3.0f, 1.0f));
                if (destroy)
                {
                    s.DestroyEntity(live[side][destroyed]);
                    live[side].erase(live[side].begin() + static_cast<std::ptrdiff_t>(destroyed));
                }
                if (step % 5 == 2)
                    twins.Spawn(side, "spawned", static_cast<f32>(step), nextId);
                s.FlushPending();
                net::CaptureNetworkedTransforms(s);
            }
            if (step % 5 == 2)
                ++nextId;
            for (u32 peer = 1; peer <= 2; ++peer)
            {
                Written a;
                ASSERT_NO_FATAL_FAILURE(twins.WriteBoth(step, peer, a));
                written += a.entries;
            }
        }
        // Spawns, moves and despawns were all written.
        EXPECT_GT(written, 100u);
    }
} // namespace

TEST(Snapshots, ScenesOfTransformsAloneWriteTheBodiesOfScenesWithMoreStorages)
{
    CompareTransformsAloneWithMoreStorages(true);
    CompareTransformsAloneWithMoreStorages(false);
}

namespace
{
    // A scene whose every replicated storage keeps its blocks as its records' bytes is written in
    // one pass over the dense records; the same scene with one more storage whose blocks are
    // encoded field by field (and that holds no component, so yields no block) is written the
    // encoding way, with and without a second component storage beside the transforms. Through
    // moves, changed second components, second components added and removed, entities and
    // components pending removal and back, ids set to 0 and back, transforms put back last,
    // spawns, destroyed entities and relevance changes (when filtered), both write the same bytes.
    void CompareDenseWithEncoding(bool filtered, bool second)
    {
        RegisterTestTypes();
        ASSERT_EQ(net::PackedBlockBytes(core::TypeInfoOf<Packed>()), 0u);
        ASSERT_EQ(net::PackedBlockBytes(core::TypeInfoOf<Mixed>()), 8u);
        TwinScenes twins("dense", "encoded", second ? AddMixed : nullptr, AddPacked);
        auto& live = twins.live;
        u32 nextId = 1;
        for (; nextId <= 50; ++nextId)
        {
            for (int side = 0; side < 2; ++side)
            {
                const scene::EntityHandle e = twins.Spawn(side, "e", static_cast<f32>(nextId), nextId);
                if (second && nextId % 3 != 0)
                    Add<Mixed>(*twins.scenes[side], e).level = static_cast<i32>(nextId);
            }
        }
        u32 step = 0;
        twins.Attach(filtered, [&step](u32 peer, u32 id, scene::EntityHandle) { return !(peer == 2 && (id + step / 6) % 7 == 0); });
        Draws next{4242};
        std::vector<usize> pending;
        u64 written = 0;
        for (step = 0; step < 90; ++step)
        {
            const usize count = live[0].size();
            const usize moved = next(static_cast<u32>(count));
            const usize changed = next(static_cast<u32>(count));
            const usize toggled = next(static_cast<u32>(count));
            const usize removed = next(static_cast<u32>(count));
            const usize zeroed = next(static_cast<u32>(count));
            const usize destroyed = next(static_cast<u32>(count));
            std::vector<usize> cancelled;
            if (step % 3 == 2)
                cancelled.swap(pending);
            for (int side = 0; side < 2; ++side)
            {
                scene::Scene& s = *twins.scenes[side];
                auto* ids = s.GetSystem<net::NetworkComponentStorage>();
                auto* transforms = s.GetSystem<net::NetworkedTransformStorage>();
                auto* mixed = static_cast<scene::ComponentStorage<Mixed>*>(s.FindStorage(core::TypeInfoOf<Mixed>()));
                s.SetLocalPosition(live[side][moved], core::Float3(static_cast<f32>(step), 2.0f, 1.0f));
                if (Mixed* m = mixed != nullptr ? mixed->Get(live[side][changed]) : nullptr)
                    m->speed = static_cast<f32>(step);
                if (mixed != nullptr && step % 7 == 3)
                {
                    if (mixed->Has(live[side][toggled]))
                        mixed->Remove(live[side][toggled]);
                    else
                        mixed->Add(live[side][toggled]);
                }
                // Removals marked as a removal during the frame leaves them: the entity's networked
                // records, or its second component alone; those of the step before last come back.
                for (usize at : cancelled)
                {
                    if (at >= live[side].size())
                        continue;
                    if (!ids->Has(live[side][at]))
                        ids->Add(live[side][at]).id.value = static_cast<u32>(at) + 1000;
                    if (!transforms->Has(live[side][at]))
                        transforms->Add(live[side][at]);
                    if (mixed != nullptr && !mixed->Has(live[side][at]))
                        mixed->Add(live[side][at]);
                }
                if (step % 3 == 1)
                {
                    if (step % 2 == 0)
                    {
                        ids->MarkPendingRemove(live[side][removed]);
                        transforms->MarkPendingRemove(live[side][removed]);
                    }
                    else if (mixed != nullptr)
                        mixed->MarkPendingRemove(live[side][removed]);
                    else
                        transforms->MarkPendingRemove(live[side][removed]);
                }
                // A transform taken off and put back lands last: the storages' orders part.
                if (step % 17 == 9 && transforms->Has(live[side][toggled]))
                {
                    transforms->Remove(live[side][toggled]);
                    transforms->Add(live[side][toggled]);
                }
                if (step % 11 == 5)
                {
                    if (net::NetworkComponent* c = ids->Get(live[side][zeroed]))
                        c->id.value = c->id.value == 0 ? static_cast<u32>(zeroed) + 2000 : 0;
                }
                if (step % 13 == 8 && pending.empty())
                {
                    s.DestroyEntity(live[side][destroyed]);
                    live[side].erase(live[side].begin() + static_cast<std::ptrdiff_t>(destroyed));
                }
                if (step % 5 == 2)
                    twins.Spawn(side, "spawned", static_cast<f32>(step), nextId);
                net::CaptureNetworkedTransforms(s);
            }
            if (step % 3 == 1)
                pending.push_back(removed);
            if (step % 5 == 2)
                ++nextId;
            for (u32 peer = 1; peer <= 2; ++peer)
            {
                Written a;
                ASSERT_NO_FATAL_FAILURE(twins.WriteBoth(step, peer, a));
                written += a.entries;
            }
            // Pending removals stay pending through the step's snapshots, as within one frame.
            if (step % 3 == 2)
            {
                for (scene::Scene* s : twins.scenes)
                    s->FlushPending();
            }
        }
        EXPECT_GT(written, 150u);
    }
} // namespace

// The transforms are compared once for the peers of a step, and a peer whose baseline is the
// comparison before is sent its changes; a record written between two peers' snapshots (not by the
// capture), an id changed between them and a peer a step skips are still seen: every body is the
// encoding way's.
TEST(Snapshots, PeersInStepShareOneComparisonAndStillSeeEveryWrite)
{
    TwinScenes twins("dense", "encoded", nullptr, AddPacked);
    auto& live = twins.live;
    for (u32 id = 1; id <= 40; ++id)
    {
        for (int side = 0; side < 2; ++side)
            twins.Spawn(side, "e", static_cast<f32>(id), id);
    }
    twins.Attach(false, [](u32, u32, scene::EntityHandle) { return true; });
    Draws next{77};
    u64 written = 0;
    for (u32 step = 0; step < 40; ++step)
    {
        const usize moved = next(40);
        const usize set = next(40);
        const usize renamed = next(40);
        for (int side = 0; side < 2; ++side)
        {
            scene::Scene& s = *twins.scenes[side];
            s.SetLocalPosition(live[side][moved], core::Float3(static_cast<f32>(step), 3.0f, 0.0f));
            net::CaptureNetworkedTransforms(s);
        }
        for (u32 peer = 1; peer <= 3; ++peer)
        {
            if (peer == 3 && step % 4 == 1)
                continue;
            Written a;
            ASSERT_NO_FATAL_FAILURE(twins.WriteBoth(step, peer, a));
            written += a.entries;
            if (peer != 1)
                continue;
            for (int side = 0; side < 2; ++side)
            {
                scene::Scene& s = *twins.scenes[side];
                if (step % 2 == 0)
                    Get<net::NetworkedTransform>(s, live[side][set])->position.y = static_cast<f32>(step) + 0.5f;
                if (step % 9 == 5)
                    Get<net::NetworkComponent>(s, live[side][renamed])->id.value = 500 + step;
            }
        }
    }
    EXPECT_GT(written, 150u);
}

// Peers in step follow spawns, despawns and moves through the shared list: each snapshot equals,
// byte for byte, the one a replicator that compares every peer's whole baseline writes (an
// accept-all filter keeps the second off the shared copy), for peers at different baselines (one
// written every step, one every other, one every third), spawns at the end and despawns anywhere:
// entities destroyed at once, or their components marked pending removal through the writes
// (every third step's kept pending through the next step's, some of them brought back).
void FollowChurnAsTheWholeCompare(bool withPending)
{
    TwinScenes twins("listed", "whole", nullptr, [](scene::Scene&) {});
    std::vector<scene::EntityHandle> held[2]; // marked pending, not flushed yet
    auto& live = twins.live;
    u32 nextId = 1;
    for (; nextId <= 300; ++nextId)
    {
        for (int side = 0; side < 2; ++side)
            twins.Spawn(side, "e", static_cast<f32>(nextId), nextId);
    }
    twins.Attach(false, [](u32, u32, scene::EntityHandle) { return true; });
    twins.replicators[1].SetRelevanceFilter([](u32, u32, scene::EntityHandle) { return true; });
    Draws draw{31};
    u64 written = 0;
    for (u32 step = 0; step < 60; ++step)
    {
        const u32 moves = draw(12);
        const u32 gone = step % 5 == 4 ? 0 : draw(4);
        const u32 born = step % 7 == 3 ? 0 : draw(4);
        std::vector<usize> movedAt;
        std::vector<usize> goneAt;
        for (u32 k = 0; k < moves; ++k)
            movedAt.push_back(draw(static_cast<u32>(live[0].size())));
        for (u32 k = 0; k < gone; ++k)
            goneAt.push_back(draw(static_cast<u32>(live[0].size() - k)));
        for (int side = 0; side < 2; ++side)
        {
            scene::Scene& s = *twins.scenes[side];
            auto* ids = s.GetSystem<net::NetworkComponentStorage>();
            auto* transforms = s.GetSystem<net::NetworkedTransformStorage>();
            if (step % 4 == 2 && !held[side].empty())
            {
                const scene::EntityHandle back = held[side].front();
                held[side].erase(held[side].begin());
                ids->Add(back);
                transforms->Add(back);
                live[side].push_back(back);
            }
            for (const usize at : movedAt)
                s.SetLocalPosition(live[side][at], core::Float3(static_cast<f32>(step), 2.0f, 0.0f));
            for (const usize at : goneAt)
            {
                if (withPending)
                {
                    ids->MarkPendingRemove(live[side][at]);
                    transforms->MarkPendingRemove(live[side][at]);
                    held[side].push_back(live[side][at]);
                }
                else
                    s.DestroyEntity(live[side][at]);
                live[side].erase(live[side].begin() + static_cast<std::ptrdiff_t>(at));
            }
            for (u32 k = 0; k < born; ++k)
                twins.Spawn(side, "new", static_cast<f32>(step), nextId + k);
            net::CaptureNetworkedTransforms(s);
        }
        nextId += born;
        for (u32 peer = 1; peer <= 3; ++peer)
        {
            if (step % peer != 0)
                continue;
            Written a;
            ASSERT_NO_FATAL_FAILURE(twins.WriteBoth(step, peer, a));
            written += a.entries;
        }
        for (int side = 0; side < 2 && step % 3 != 1; ++side)
        {
            twins.scenes[side]->FlushPending();
            held[side].clear();
        }
    }
    EXPECT_GT(written, 300u);
}

TEST(Snapshots, PeersInStepFollowSpawnsAndDespawnsAsTheWholeCompareDoes)
{
    for (const bool withPending : {false, true})
    {
        SCOPED_TRACE(withPending ? "pending removals" : "destroyed at once");
        FollowChurnAsTheWholeCompare(withPending);
    }
}

TEST(Snapshots, ARecordWrittenAfterTheCaptureReachesPeersInStep)
{
    // Peers in step are sent the capture's list of changes while nothing else wrote a networked
    // record since: every way into a record or an id counts as a write. Each row writes one
    // entity's record or id between the capture and the snapshots, in steps where the peers are in
    // step, and both peers are sent it as the encoding way (which reads every record) sends it.
    using Door = void (*)(scene::Scene&, scene::EntityHandle, f32);
    struct Row
    {
        const char* name;
        Door write;
    };
    const Row rows[] = {
        {"Get", [](scene::Scene& s, scene::EntityHandle e, f32 v) { StorageOf<net::NetworkedTransform>(s)->Get(e)->position.y = v; }},
        {"Dense", [](scene::Scene& s, scene::EntityHandle e, f32 v) { StorageOf<net::NetworkedTransform>(s)->Dense()[StorageOf<net::NetworkedTransform>(s)->IndexOf(e)].scale.z = v; }},
        {"ForEach",
         [](scene::Scene& s, scene::EntityHandle e, f32 v) {
             StorageOf<net::NetworkedTransform>(s)->ForEach([&](net::NetworkedTransform& t, scene::EntityHandle at) {
                 if (at == e)
                     t.rotation.w = v;
             });
         }},
        {"GetComponent",
         [](scene::Scene& s, scene::EntityHandle e, f32 v) {
             static_cast<net::NetworkedTransform*>(StorageOf<net::NetworkedTransform>(s)->GetComponent(e).object)->position.x = v;
         }},
        {"ReadComponentBlob",
         [](scene::Scene& s, scene::EntityHandle e, f32 v) {
             scene::Scene scratch(core::DefaultAllocator(), "scratch");
             net::SetupNetScene(&scratch);
             const scene::EntityHandle other = scratch.CreateEntity("other");
             StorageOf<net::NetworkedTransform>(scratch)->Add(other).position = core::Float3(v, v, v);
             core::Array<u8> blob;
             StorageOf<net::NetworkedTransform>(scratch)->WriteComponentBlob(other, blob);
             ASSERT_TRUE(StorageOf<net::NetworkedTransform>(s)->ReadComponentBlob(e, blob.AsSpan()));
         }},
        {"Remove and Add",
         [](scene::Scene& s, scene::EntityHandle e, f32 v) {
             StorageOf<net::NetworkedTransform>(s)->Remove(e);
             StorageOf<net::NetworkedTransform>(s)->Add(e).position = core::Float3(v, v, v);
         }},
        {"id by Get", [](scene::Scene& s, scene::EntityHandle e, f32 v) { StorageOf<net::NetworkComponent>(s)->Get(e)->id.value = 900 + static_cast<u32>(v); }},
        {"id by Dense",
         [](scene::Scene& s, scene::EntityHandle e, f32 v) { StorageOf<net::NetworkComponent>(s)->Dense()[StorageOf<net::NetworkComponent>(s)->IndexOf(e)].id.value = 900 + static_cast<u32>(v); }},
    };
    // Each row on its own: a failed one stops only itself.
    auto run = [](const Row& row) {
        SCOPED_TRACE(row.name);
        TwinScenes twins("dense", "encoded", nullptr, AddPacked);
        for (u32 id = 1; id <= 12; ++id)
        {
            for (int side = 0; side < 2; ++side)
                twins.Spawn(side, "e", static_cast<f32>(id), id);
        }
        twins.Attach(false, [](u32, u32, scene::EntityHandle) { return true; });
        u64 written = 0;
        for (u32 step = 0; step < 6; ++step)
        {
            for (int side = 0; side < 2; ++side)
            {
                scene::Scene& s = *twins.scenes[side];
                s.SetLocalPosition(twins.live[side][step % 3], core::Float3(static_cast<f32>(step), 1.0f, 0.0f));
                net::CaptureNetworkedTransforms(s);
                // From the third step on, the peers have the shared version before.
                if (step >= 2)
                {
                    ASSERT_NO_FATAL_FAILURE(row.write(s, twins.live[side][7], static_cast<f32>(step) + 0.25f));
                }
            }
            for (u32 peer = 1; peer <= 2; ++peer)
            {
                Written a;
                ASSERT_NO_FATAL_FAILURE(twins.WriteBoth(step, peer, a));
                written += a.entries;
            }
        }
        // Each step from the third sends the moved entity and the written one (an id written
        // anew is a despawn and a spawn) to both peers.
        EXPECT_GE(written, 2u * 12u + 2u * 1u + 2u * 4u * 2u);
    };
    for (const Row& row : rows)
        run(row);
}

TEST(Snapshots, AnEntityPendingRemovalIsDespawnedOnceAndNewToThePeerOnItsReturn)
{
    // While an entity is pending removal its neighbours keep their places: it is despawned once
    // however long it stays pending, and on its return it is new to the peer, unless the peer may
    // not see it then or its id went to another live entity meanwhile; a snapshot written the
    // encoding way meanwhile (a storage of its own encoding added) knows it gone as well.
    enum class Return
    {
        Plain,
        Refused,
        IdTaken,
        EncodedMeanwhile,
    };
    struct Case
    {
        Return kind;
        std::vector<std::string> back;  // the step it returns in, entity 3 moved
        std::vector<std::string> after; // the step after
    };
    const std::vector<std::string> none;
    const Case cases[] = {
        {Return::Plain, {"2 2 owner0 net.Transform:40", "3 0 net.Transform:40"}, none},
        {Return::Refused, {"3 0 net.Transform:40"}, {"2 2 owner0 net.Transform:40"}},
        {Return::IdTaken, {"3 0 net.Transform:40"}, none},
        {Return::EncodedMeanwhile, {"2 2 owner0 net.Transform:40", "3 0 net.Transform:40"}, none},
    };
    RegisterTestTypes();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.kind));
        SceneOwner owner;
        scene::Scene& s = *owner.manager.CreateScene("server", true);
        net::SetupNetScene(&s);
        std::vector<scene::EntityHandle> e;
        for (u32 id = 1; id <= 4; ++id)
            e.push_back(Networked(s, "e", static_cast<f32>(id), id));
        net::Replicator replicator;
        replicator.AttachScene(&s, net::NetSide::Server);
        bool refuse = false;
        replicator.SetRelevanceFilter([&refuse](u32, u32 id, scene::EntityHandle) { return !(refuse && id == 2); });
        auto step = [&] {
            net::CaptureNetworkedTransforms(s);
            return Entries(Write(replicator, s, 1).bytes);
        };
        ASSERT_EQ(step().size(), 4u);
        auto* ids = s.GetSystem<net::NetworkComponentStorage>();
        auto* transforms = s.GetSystem<net::NetworkedTransformStorage>();
        ids->MarkPendingRemove(e[1]);
        transforms->MarkPendingRemove(e[1]);
        EXPECT_EQ(step(), std::vector<std::string>{"2 1"});
        if (c.kind == Return::EncodedMeanwhile)
            s.CreateSystem<PackedStorage>("test.Packed");
        EXPECT_EQ(step(), none);
        ids->Add(e[1]);
        transforms->Add(e[1]);
        ASSERT_EQ(ids->Get(e[1])->id.value, 2u);
        s.SetLocalPosition(e[2], core::Float3(9.0f, 9.0f, 9.0f));
        refuse = c.kind == Return::Refused;
        if (c.kind == Return::IdTaken)
            replicator.Ids().Assign(2u, s.CreateEntity("other"));
        EXPECT_EQ(step(), c.back);
        refuse = false;
        EXPECT_EQ(step(), c.after);
    }
}

TEST(Snapshots, PeersJoiningLaterGetTheFirstSnapshotOfTheEncodingWay)
{
    // A peer that knows nothing is written its first snapshot of a scene of transforms alone in a
    // pass of its own; peers join (and rejoin) late, after moves, destroyed and spawned entities,
    // ids set to 0, ids another live entity took (and gave back) and, when filtered, entities the
    // filter refuses. Each first snapshot and the step after it are the encoding way's bytes.
    for (bool filtered : {false, true})
    {
        SCOPED_TRACE(filtered ? "filtered" : "every entity relevant");
        TwinScenes twins("dense", "encoded", nullptr, AddPacked);
        auto& live = twins.live;
        u32 nextId = 1;
        for (; nextId <= 30; ++nextId)
            for (int side = 0; side < 2; ++side)
                twins.Spawn(side, "e", static_cast<f32>(nextId), nextId);
        u32 step = 0;
        twins.Attach(filtered, [&step](u32 peer, u32 id, scene::EntityHandle) { return (id * 7 + peer + step) % 5 != 0; });
        std::vector<u32> peers = {1};
        u64 spawns = 0;
        for (step = 0; step < 24; ++step)
        {
            for (int side = 0; side < 2; ++side)
            {
                scene::Scene& s = *twins.scenes[side];
                auto* ids = s.GetSystem<net::NetworkComponentStorage>();
                s.SetLocalPosition(live[side][(step * 5) % live[side].size()], core::Float3(static_cast<f32>(step), 1.0f, 0.0f));
                if (step % 6 == 1)
                {
                    s.DestroyEntity(live[side][step % live[side].size()]);
                    live[side].erase(live[side].begin() + static_cast<std::ptrdiff_t>(step % live[side].size()));
                }
                if (step % 4 == 2)
                    twins.Spawn(side, "spawned", static_cast<f32>(step), nextId);
                if (step % 8 == 3)
                {
                    net::NetworkComponent* c = ids->Get(live[side][(step * 3) % live[side].size()]);
                    c->id.value = c->id.value == 0 ? step + 500 : 0;
                }
                // An id taken by another live entity, and given back two steps later.
                const u32 taken = Get<net::NetworkComponent>(s, live[side][4])->id.value;
                if (step % 8 == 5 && taken != 0)
                    twins.replicators[side].Ids().Assign(taken, s.CreateEntity("other"));
                if (step % 8 == 7 && taken != 0)
                    twins.replicators[side].Ids().Assign(taken, live[side][4]);
                s.FlushPending();
                net::CaptureNetworkedTransforms(s);
            }
            if (step % 4 == 2)
                ++nextId;
            // A new peer joins every third step; every fourth the first one rejoins.
            if (step % 3 == 0)
                peers.push_back(static_cast<u32>(peers.size()) + 1);
            if (step % 4 == 3)
            {
                for (net::Replicator& r : twins.replicators)
                    r.ForgetPeer(1);
            }
            for (u32 peer : peers)
            {
                const bool first = twins.replicators[0].BaselineOf(peer) == nullptr;
                Written a;
                ASSERT_NO_FATAL_FAILURE(twins.WriteBoth(step, peer, a));
                if (first)
                    spawns += a.entries;
            }
        }
        // Every first snapshot spawned most of the scene.
        EXPECT_GT(spawns, 8u * 20u);
    }
}

TEST(Snapshots, ScenesWhereEveryEntityHasASecondComponentWriteTheBodiesOfTheEncodingWay)
{
    // Every entity with a transform and a second component of plain members, both storages in the
    // networked entities' order: the steps compare each entity's two blocks at its own place. Through
    // moves, changed second components (alone, beside a move, or both blocks of one entity), spawns,
    // destroyed entities and, when filtered, entities refused, the bodies are the encoding way's.
    for (bool filtered : {false, true})
    {
        SCOPED_TRACE(filtered ? "filtered" : "every entity relevant");
        TwinScenes twins("dense", "encoded", AddMixed, AddPacked);
        auto& live = twins.live;
        u32 nextId = 1;
        auto spawn = [&](int side, const char* name, f32 x) {
            Add<Mixed>(*twins.scenes[side], twins.Spawn(side, name, x, nextId)).level = static_cast<i32>(nextId);
        };
        for (; nextId <= 40; ++nextId)
            for (int side = 0; side < 2; ++side)
                spawn(side, "e", static_cast<f32>(nextId));
        u32 step = 0;
        twins.Attach(filtered,
                     [&step](u32 peer, u32 id, scene::EntityHandle) { return !(peer == 2 && step >= 12 && (id + step / 6) % 9 == 0); });
        u64 seconds = 0;
        for (step = 0; step < 40; ++step)
        {
            for (int side = 0; side < 2; ++side)
            {
                scene::Scene& s = *twins.scenes[side];
                const usize count = live[side].size();
                s.SetLocalPosition(live[side][(step * 7) % count], core::Float3(static_cast<f32>(step), 2.0f, 1.0f));
                Get<Mixed>(s, live[side][(step * 3) % count])->speed = static_cast<f32>(step);
                Get<Mixed>(s, live[side][(step * 7 + 1) % count])->level = static_cast<i32>(step);
                if (step % 4 == 0)
                    Get<Mixed>(s, live[side][(step * 7) % count])->level = -static_cast<i32>(step);
                if (step % 9 == 4)
                {
                    s.DestroyEntity(live[side][step % count]);
                    live[side].erase(live[side].begin() + static_cast<std::ptrdiff_t>(step % count));
                }
                if (step % 7 == 3)
                    spawn(side, "spawned", static_cast<f32>(step));
                s.FlushPending();
                net::CaptureNetworkedTransforms(s);
            }
            if (step % 7 == 3)
                ++nextId;
            for (u32 peer = 1; peer <= 2; ++peer)
            {
                Written a;
                ASSERT_NO_FATAL_FAILURE(twins.WriteBoth(step, peer, a));
                for (const std::string& entry : Entries(a.bytes))
                    seconds += entry.find("test.Mixed") != std::string::npos ? 1 : 0;
            }
        }
        // The second components' changes were written, step after step.
        EXPECT_GT(seconds, 2u * 40u);
    }
}

TEST(Snapshots, DenseScenesWriteTheBodiesOfTheEncodingWay)
{
    for (bool filtered : {false, true})
    {
        CompareDenseWithEncoding(filtered, true);
        CompareDenseWithEncoding(filtered, false);
    }
}

namespace
{
    // One step of the pinned run: its number, then each scene's body bytes for both peers (their
    // count and FNV-1a hash, the first peer's body then the second's).
    struct PinnedStep
    {
        u32 step;
        usize bytes[3];
        u64 hash[3];
    };

    u64 Fnv1a(u64 hash, const core::Array<u8>& bytes)
    {
        for (u8 b : bytes)
            hash = (hash ^ b) * 0x100000001b3ull;
        return hash;
    }
} // namespace

TEST(Snapshots, BodiesKeepTheirWireBytesStepByStep)
{
    // The bytes peers and stored recordings rely on, pinned for three scenes through the same steps:
    // a dozen entities of transforms alone, the same beside a storage of plain members some of them
    // use, and a thousand transforms moved a tenth at a time with no relevance filter. Spawns carry
    // prefabs and owners, and the steps move, turn and scale entities, destroy one and spawn one,
    // and hide one from a peer.
    const PinnedStep expected[] = {
        {0, {1874, 2114, 156004}, {0x9c15b93e0bebe905ull, 0x2fb13a1665d7d1cbull, 0x37b14a1fed98f725ull}},
        {1, {368, 368, 12202}, {0x264534a1ad94719dull, 0x264534a1ad94719dull, 0xd10b7365a4805f2bull}},
        {2, {124, 176, 124}, {0x5721eb63a9e4c851ull, 0x336e99d4f0a97795ull, 0x5721eb63a9e4c851ull}},
        {3, {7, 7, 2}, {0x1c720bf19adb61f8ull, 0x1c720bf19adb61f8ull, 0x08328807b4eb6fedull}},
        {4, {168, 168, 168}, {0x618d8853e16cd4f5ull, 0x618d8853e16cd4f5ull, 0x3d1b6a2c0b878af9ull}},
        {5, {368, 368, 12202}, {0xfdf283bce5ed91cdull, 0xfdf283bce5ed91cdull, 0x2e5c8e419bb0b5e3ull}},
        {6, {2, 2, 2}, {0x08328807b4eb6fedull, 0x08328807b4eb6fedull, 0x08328807b4eb6fedull}},
    };
    SceneOwner owner;
    RegisterTestTypes();
    scene::Scene* scenes[3] = {owner.manager.CreateScene("transforms", true), owner.manager.CreateScene("members", true),
                               owner.manager.CreateScene("thousand", true)};
    const u32 counts[3] = {12, 12, 1000};
    for (scene::Scene* s : scenes)
        net::SetupNetScene(s);
    scenes[1]->CreateSystem<MixedStorage>("test.Mixed");
    net::Replicator replicators[3];
    std::vector<scene::EntityHandle> live[3];
    u32 step = 0;
    for (int side = 0; side < 3; ++side)
    {
        scene::Scene& s = *scenes[side];
        for (u32 id = 1; id <= counts[side]; ++id)
        {
            scene::EntityHandle e = Networked(s, "e", static_cast<f32>(id) * 0.5f, id);
            net::NetworkComponent* c = Get<net::NetworkComponent>(s, e);
            if (id % 4 == 1)
                c->prefab = core::Guid{0x1122334455667788ull + id, 0x99aabbccddeeff00ull};
            c->owner = id % 3;
            if (side == 1 && id % 2 == 0)
            {
                Mixed& m = Add<Mixed>(s, e);
                m.speed = static_cast<f32>(id);
                m.level = static_cast<i32>(id * 7);
            }
            live[side].push_back(e);
        }
        replicators[side].AttachScene(&s, net::NetSide::Server);
        // The thousand are all relevant to both peers, as in a scene with no filter at all.
        if (side != 2)
            replicators[side].SetRelevanceFilter([&step](u32 peer, u32 id, scene::EntityHandle) { return !(peer == 1 && step >= 3 && id == 5); });
    }
    std::vector<PinnedStep> seen;
    for (step = 0; step < 7; ++step)
    {
        PinnedStep row{step, {0, 0, 0}, {0, 0, 0}};
        for (int side = 0; side < 3; ++side)
        {
            scene::Scene& s = *scenes[side];
            std::vector<scene::EntityHandle>& entities = live[side];
            if (step == 1 || step == 5)
            {
                for (usize i = 0; i < entities.size(); i += side == 2 ? 10 : 4)
                    s.SetLocalPosition(entities[i], core::Float3(static_cast<f32>(step), 1.5f, -2.0f));
            }
            if (step == 2)
            {
                core::Transform t = s.GetLocalTransform(entities[1]);
                t.rotation = core::Quaternion(0.0f, 0.70710677f, 0.0f, 0.70710677f);
                t.scale = core::Float3(2.0f, 2.0f, 2.0f);
                s.SetLocalTransform(entities[1], t);
                if (side == 1)
                    Add<Mixed>(s, entities[3]).level = 99;
            }
            if (step == 4)
            {
                s.DestroyEntity(entities[2]);
                entities.erase(entities.begin() + 2);
                entities.push_back(Networked(s, "spawned", 40.0f, counts[side] + 1));
            }
            s.FlushPending();
            net::CaptureNetworkedTransforms(s);
            row.hash[side] = 0xcbf29ce484222325ull;
            for (u32 peer = 1; peer <= 2; ++peer)
            {
                const Written written = Write(replicators[side], s, peer);
                row.bytes[side] += written.bytes.Size();
                row.hash[side] = Fnv1a(row.hash[side], written.bytes);
            }
        }
        seen.push_back(row);
    }
    std::string table;
    for (const PinnedStep& row : seen)
        table += "        {" + std::to_string(row.step) + ", {" + std::to_string(row.bytes[0]) + ", " + std::to_string(row.bytes[1]) + ", " +
                 std::to_string(row.bytes[2]) + "}, {0x" + [&] {
                     char text[128];
                     std::snprintf(text, sizeof(text), "%016llxull, 0x%016llxull, 0x%016llxull", static_cast<unsigned long long>(row.hash[0]),
                                   static_cast<unsigned long long>(row.hash[1]), static_cast<unsigned long long>(row.hash[2]));
                     return std::string(text);
                 }() + "}},\n";
    ASSERT_EQ(seen.size(), std::size(expected)) << table;
    for (usize i = 0; i < seen.size(); ++i)
    {
        for (int side = 0; side < 3; ++side)
        {
            EXPECT_EQ(seen[i].bytes[side], expected[i].bytes[side]) << "step " << i << ", scene " << side << "\n" << table;
            EXPECT_EQ(seen[i].hash[side], expected[i].hash[side]) << "step " << i << ", scene " << side << "\n" << table;
        }
    }
}

namespace
{
    // The work per step of spawns and despawns in a scene of `count` networked transforms with
    // two peers (a pending removal then its flush, at places anywhere in the order, and spawns at
    // its end, beside `moves` moved each step, a tenth of the scene unless given); each peer's
    // client is checked to hold what the server does at the end.
    struct ChurnWork
    {
        u64 baseline; // baseline records made or moved
        u64 compared; // baseline places compared in place, for each peer
    };
    // How the churn's entities go: queued for destruction, destroyed at once, or their components
    // marked pending removal through the writes (gone at the flush after them).
    enum class Removal
    {
        Queued,
        Destroyed,
        MarkedPending,
    };
    ChurnWork ChurnWorkOf(u32 count, Removal removal, u32 moves)
    {
        SceneOwner owner;
        scene::Scene* server = owner.manager.CreateScene("server", true);
        scene::Scene* clients[2] = {owner.manager.CreateScene("a", false), owner.manager.CreateScene("b", false)};
        for (scene::Scene* each : {server, clients[0], clients[1]})
            net::SetupNetScene(each);
        std::vector<scene::EntityHandle> live;
        u32 nextId = 1;
        for (; nextId <= count; ++nextId)
            live.push_back(Networked(*server, "e", static_cast<f32>(nextId), nextId));
        net::Replicator replicator;
        replicator.AttachScene(server, net::NetSide::Server);
        net::Replicator readers[2];
        auto writeAll = [&] {
            net::CaptureNetworkedTransforms(*server);
            for (u32 peer = 1; peer <= 2; ++peer)
            {
                Read(readers[peer - 1], *clients[peer - 1], Write(replicator, *server, peer));
                clients[peer - 1]->FlushPending();
            }
        };
        writeAll();
        Draws draw{99};
        constexpr u32 kSteps = 40;
        constexpr u32 kChurn = 5;
        const u64 before = replicator.BaselineWork();
        u64 comparedBefore = 0;
        for (u32 step = 0; step < kSteps; ++step)
        {
            // A peer's first step after its first snapshot compares its baseline whole, once.
            if (step == 1)
                comparedBefore = replicator.InPlaceWork();
            for (u32 k = 0; k < moves; ++k)
                server->SetLocalPosition(live[draw(static_cast<u32>(live.size()))], core::Float3(static_cast<f32>(step), 1.0f, 0.0f));
            for (u32 k = 0; k < kChurn; ++k)
            {
                const usize at = draw(static_cast<u32>(live.size()));
                if (removal == Removal::Queued)
                    server->QueueDestroy(live[at]);
                else if (removal == Removal::Destroyed)
                    server->DestroyEntity(live[at]);
                else
                {
                    server->GetSystem<net::NetworkComponentStorage>()->MarkPendingRemove(live[at]);
                    server->GetSystem<net::NetworkedTransformStorage>()->MarkPendingRemove(live[at]);
                }
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
                live.push_back(Networked(*server, "new", static_cast<f32>(step), nextId++));
            }
            writeAll();
            server->FlushPending();
        }
        writeAll();
        const u64 work = replicator.BaselineWork() - before;
        const u64 compared = replicator.InPlaceWork() - comparedBefore;
        for (u32 peer = 0; peer < 2; ++peer)
        {
            EXPECT_EQ(readers[peer].Ids().Size(), live.size());
            for (const scene::EntityHandle e : live)
            {
                const u32 id = Get<net::NetworkComponent>(*server, e)->id.value;
                const scene::EntityHandle copy = readers[peer].EntityOf(id);
                const net::NetworkedTransform* theirs = Get<net::NetworkedTransform>(*clients[peer], copy);
                if (theirs == nullptr)
                {
                    ADD_FAILURE() << "peer " << peer << " lacks " << id;
                    break;
                }
                EXPECT_EQ(std::memcmp(Get<net::NetworkedTransform>(*server, e), theirs, sizeof(net::NetworkedTransform)), 0) << id;
            }
        }
        return ChurnWork{work / kSteps, compared / (kSteps - 1) / 2};
    }

    u64 ChurnBaselineWork(u32 count, bool withPending)
    {
        return ChurnWorkOf(count, withPending ? Removal::Queued : Removal::Destroyed, count / 10).baseline;
    }
} // namespace

// A spawn or a despawn costs the server its own entity, not a baseline rebuilt over the scene: the
// baseline records made or moved per step of five spawns and five despawns are the same at four
// times the scene, whether the despawns come as pending removals or as entities gone at once.
TEST(Growth, ASpawnOrDespawnCostsItsOwnEntityNotTheScene)
{
    for (const bool withPending : {true, false})
    {
        SCOPED_TRACE(withPending ? "pending removals" : "destroyed at once");
        const u64 small = ChurnBaselineWork(2000, withPending);
        const u64 large = ChurnBaselineWork(8000, withPending);
        EXPECT_GT(small, 0u);
        EXPECT_LE(large, small * 3 / 2) << small << " a step at 2,000 entities, " << large << " at 8,000";
        EXPECT_LE(small, 200u);
    }
}

// Peers in step follow a step's spawns and despawns at the places the shared list names: the
// places each peer compares per step of five spawns, five despawns and 50 moves are the same at four
// times the scene, after the first step (each client checked to equal the server).
TEST(Growth, WhatAPeerComparesPerStepFollowsWhatChangedNotTheScene)
{
    for (const Removal removal : {Removal::Destroyed, Removal::MarkedPending})
    {
        SCOPED_TRACE(removal == Removal::Destroyed ? "destroyed at once" : "pending removals");
        const u64 small = ChurnWorkOf(10000, removal, 50).compared;
        const u64 large = ChurnWorkOf(40000, removal, 50).compared;
        EXPECT_GT(small, 0u);
        EXPECT_LE(large, small * 3 / 2) << small << " a peer a step at 10,000 entities, " << large << " at 40,000";
        EXPECT_LE(small, 200u);
    }
}
