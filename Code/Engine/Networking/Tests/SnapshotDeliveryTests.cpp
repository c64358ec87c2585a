// Snapshots reach their peer whatever the scene's size and whatever its queue refused: a scene
// larger than one message reaches a joining client, and a despawn written while the client's
// queue was full (or short of room) still reaches it.

#include "NetworkingTestSupport.h"
#include "ResourceTestSupport.h"

#include "Net/PeerManager.h"
#include "Networking/SnapshotParts.h"
#include "ReplicatedTextClass.h"
#include "Script/BehaviorSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_map>

namespace
{
    using namespace nettest;

    // The steps a client is given to hold every entity of the scene (at 10 ms a step).
    constexpr u32 kMaxSteps = 400;

    // Whether the client holds the id's entity at x.
    bool HoldsAt(Cluster& cluster, u32 id, f32 x)
    {
        const scene::EntityHandle copy = cluster.Client(0).Replication().EntityOf(id);
        return cluster.ClientScene(0).IsAlive(copy) &&
               std::abs(cluster.ClientScene(0).GetLocalTransform(copy).position.x - x) < 1e-4f;
    }

    // One server frame with its replication step, the client not pumped: nothing is acknowledged.
    void ServerStepAlone(Cluster& cluster)
    {
        cluster.server->Replicate();
        cluster.server->PumpTransport(10.0f);
        cluster.network.Advance(10.0f);
        cluster.serverScene->FlushPending();
    }

    // Fills the server's queue to the peer until `room` pieces are left.
    void FillQueue(Cluster& cluster, u32 peer, u64 room)
    {
        const u64 limit = cluster.settings.maxQueuedReliable;
        while (cluster.server->QueuedReliable(peer) + room < limit &&
               net::RpcRegistry::SendTo(cluster.server->Transport(), peer, "load", [](net::WireWriter&) {},
                                        net::SendMode::Reliable) == core::ErrorCode::Ok)
        {
        }
        ASSERT_EQ(cluster.server->QueuedReliable(peer) + room, limit);
    }

    // Steps until the client holds `count` entities; the steps taken (kMaxSteps when it never did).
    u32 StepsUntilHeld(Cluster& cluster, usize count)
    {
        u32 steps = 0;
        while (steps < kMaxSteps && cluster.Client(0).Replication().Ids().Size() != count)
        {
            cluster.Step();
            ++steps;
        }
        return steps;
    }

    // A server scene of networked entities with rising ids (as a server gives them) followed by one
    // client, turned over a tenth at a time: despawned at random, as many spawned.
    struct ChurnedScene
    {
        Cluster cluster{1};
        std::vector<scene::EntityHandle> live;
        std::vector<u32> liveIds;
        u32 nextId = 1;
        u64 seed;

        explicit ChurnedScene(u64 first) : seed(first) {}

        // The scene's first `alive` entities, the client joined and holding them all.
        void Fill(u32 alive)
        {
            for (u32 i = 0; i < alive; ++i)
                Spawn(static_cast<f32>(i));
            cluster.AttachScenes();
            ASSERT_TRUE(cluster.Join());
            ASSERT_LT(StepsUntilHeld(cluster, alive), kMaxSteps);
        }
        // A tenth despawned at random and as many spawned at x = round; then steps until the client
        // holds the newest one there and as many as the server.
        void Round(u32 round)
        {
            const usize alive = live.size();
            for (usize k = 0; k < alive / 10; ++k)
            {
                seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                const usize at = static_cast<usize>((seed >> 33) % alive);
                cluster.serverScene->QueueDestroy(live[at]);
                liveIds[at] = nextId;
                live[at] = Networked(*cluster.serverScene, "thing", static_cast<f32>(round), nextId++);
            }
            u32 steps = 0;
            do
                cluster.Step();
            while (++steps < kMaxSteps && (!HoldsAt(cluster, nextId - 1, static_cast<f32>(round)) ||
                                           cluster.Client(0).Replication().Ids().Size() != alive));
            ASSERT_LT(steps, kMaxSteps);
        }

    private:
        void Spawn(f32 x)
        {
            liveIds.push_back(nextId);
            live.push_back(Networked(*cluster.serverScene, "thing", x, nextId++));
        }
    };

    // A storage that encodes its own blocks: each component's block is the bytes its size says.
    class BlobStorage final : public scene::ComponentStorage<Tagged>, public scene::ComponentReplication
    {
    public:
        BlobStorage() : scene::ComponentStorage<Tagged>("test.Blob") {}
        bool IsSaved() override { return true; }
        scene::ComponentReplication* QueryReplication() override { return this; }
        bool Capture(scene::EntityHandle entity, core::Array<u8>& out) override
        {
            if (!Has(entity))
                return false;
            out.Clear();
            out.Resize(sizes[entity.index]);
            for (usize i = 0; i < out.Size(); ++i)
                out[i] = static_cast<u8>(i);
            return true;
        }
        bool Apply(scene::EntityHandle entity, core::Span<const u8> bytes) override
        {
            static_cast<void>(bytes);
            return Has(entity);
        }
        std::unordered_map<u32, usize> sizes;
    };

    // The text of the entity's replicated script property (made on first use).
    core::WideString& NotesOf(scene::Scene& scene, scene::EntityHandle entity, const core::Ref<script::ScriptClass>& notes)
    {
        auto* scripts = static_cast<script::ScriptComponentStorage*>(scene.FindStorage(core::TypeInfoOf<script::ScriptComponent>()));
        script::ScriptComponent* component = scripts->Get(entity);
        if (component == nullptr)
        {
            component = &scripts->Add(entity);
            component->behaviors.PushBack(script::ScriptBehavior());
            component->behaviors[0].script.SetObject(notes);
            script::ScriptPropertyOverride text;
            text.nameHash = scripttest::kNotesHash;
            text.value.kind = script::ScriptPropertyKind::kText;
            component->behaviors[0].overrides.PushBack(text);
        }
        return component->behaviors[0].overrides[0].value.text;
    }

    // Steps (at most `steps`) until the client holds what `done` asks; whether it did.
    template <class F>
    bool StepsUntil(Cluster& cluster, u32 steps, F&& done)
    {
        for (u32 i = 0; i < steps; ++i)
        {
            if (done())
                return true;
            cluster.Step();
        }
        return done();
    }
} // namespace

// A scene whose complete snapshot is many messages long reaches a client that joins it, within a
// bounded number of steps; then a despawn (and the moves beside it) written while the client's
// queue was full, and while it had room for less than the snapshot, reaches it too.
TEST(NetSnapshots, ALargeSceneReachesAJoiningClientAndRefusedDespawnsAreNotLost)
{
    for (const u32 count : {10000u, 40000u})
    {
        SCOPED_TRACE(count);
        Cluster cluster(1);
        std::vector<scene::EntityHandle> entities;
        for (u32 i = 0; i < count; ++i)
            entities.push_back(Networked(*cluster.serverScene, "thing", static_cast<f32>(i), i + 1));
        cluster.AttachScenes();
        ASSERT_TRUE(cluster.Join());
        const u32 joinSteps = StepsUntilHeld(cluster, count);
        ASSERT_LT(joinSteps, kMaxSteps);
        // The transforms read go into the scene by the client's replication steps.
        for (int i = 0; i < 3; ++i)
            cluster.Step();
        EXPECT_TRUE(HoldsAt(cluster, 1, 0.0f));
        EXPECT_TRUE(HoldsAt(cluster, count, static_cast<f32>(count - 1)));

        const u32 peer = cluster.server->Transport().Members()[0].peer;
        struct Row
        {
            const char* queue;
            u64 room; // pieces left in the queue
        };
        const Row rows[] = {{"full", 0}, {"one piece short of the snapshot", 1}};
        usize held = count;
        for (usize r = 0; r < std::size(rows); ++r)
        {
            SCOPED_TRACE(rows[r].queue);
            FillQueue(cluster, peer, rows[r].room);
            // A despawn and a hundred moves: more than one piece.
            cluster.serverScene->QueueDestroy(entities[r]);
            for (u32 i = 100; i < 200; ++i)
                cluster.serverScene->SetLocalPosition(entities[i], core::Float3(-static_cast<f32>(i + r), 0.0f, 0.0f));
            ServerStepAlone(cluster);
            ServerStepAlone(cluster);
            // The queue drains by frames without replication steps (which would only add time).
            for (u32 frame = 0; frame < 1000 && cluster.server->QueuedReliable(peer) > 64; ++frame)
                cluster.Pump();
            --held;
            EXPECT_LT(StepsUntilHeld(cluster, held), kMaxSteps);
            for (int i = 0; i < 3; ++i)
                cluster.Step();
            EXPECT_EQ(cluster.Client(0).Replication().Ids().Size(), held);
            EXPECT_FALSE(cluster.ClientScene(0).IsAlive(cluster.Client(0).Replication().EntityOf(static_cast<u32>(r + 1))));
            EXPECT_TRUE(HoldsAt(cluster, 101, -static_cast<f32>(100 + r)));
            EXPECT_TRUE(HoldsAt(cluster, 200, -static_cast<f32>(199 + r)));
            EXPECT_TRUE(HoldsAt(cluster, count, static_cast<f32>(count - 1)));
        }
        EXPECT_EQ(cluster.server->Transport().MemberCount(), 1u);
    }
}

// A snapshot larger than its peer's whole queue goes as the queue has room, and the peer gets
// every entity (and, once the scene shrinks, every despawn); entities whose entries no message
// can hold are each told once and left out, and no snapshot is refused or tried again for them.
TEST(NetSnapshots, ASnapshotNoQueueTakesAtOnceGoesInTurnAndAnUnsendableOneIsNotRetriedEachStep)
{
    struct Row
    {
        const char* limit;
        u32 maxQueuedReliable;
        u32 maxMessageBytes;
        bool sendable;
    };
    const Row rows[] = {
        {"a queue of 32 pieces, about half the snapshot", 32, 262144, true},
        {"messages of 64 bytes, less than an entry", 16384, 64, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.limit);
        resourcetest::LogCapture log;
        net::LoopbackNetwork network(core::DefaultAllocator(), net::LoopbackSettings{5.0f, 0.0f, 0.0f, 0.0f, 0.0f, 5});
        scene::SceneManager manager(core::DefaultAllocator());
        {
            net::TransportSettings small = Settings();
            small.maxQueuedReliable = row.maxQueuedReliable;
            small.maxMessageBytes = row.maxMessageBytes;
            net::LoopbackEndpoint* serverEnd = network.CreateEndpoint();
            net::NetSession server(serverEnd, small);
            server.Listen(false);
            net::NetSession client(network.CreateEndpoint(), Settings());
            client.Connect(serverEnd->LocalAddress());
            scene::Scene* serverScene = manager.CreateScene("server", true);
            scene::Scene* clientScene = manager.CreateScene("client", false);
            EquipScene(*serverScene);
            EquipScene(*clientScene);
            constexpr u32 kEntities = 1000; // about 70 pieces
            constexpr u32 kKept = 200;
            std::vector<scene::EntityHandle> entities;
            for (u32 i = 0; i < kEntities; ++i)
                entities.push_back(Networked(*serverScene, "thing", static_cast<f32>(i), i + 1));
            server.SetScene(serverScene);
            client.SetScene(clientScene);
            auto step = [&] {
                server.Replicate();
                client.Replicate();
                server.PumpTransport(10.0f);
                client.PumpTransport(10.0f);
                network.Advance(10.0f);
                serverScene->FlushPending();
                clientScene->FlushPending();
            };
            for (int i = 0; i < 150; ++i)
                step();
            ASSERT_EQ(server.Transport().MemberCount(), 1u);
            EXPECT_EQ(client.Replication().Ids().Size(), row.sendable ? usize(kEntities) : 0u);
            // No snapshot is refused: with messages smaller than any entry, each entity is left
            // out, told once in 150 steps, and nothing is written.
            int told = 0;
            int tries = 0;
            int leftOut = 0;
            for (const std::string& line : log.Lines())
            {
                told += line.find("cannot be queued even into an empty queue") != std::string::npos ? 1 : 0;
                tries += line.find("was not queued") != std::string::npos ? 1 : 0;
                leftOut += line.find("is left out of the snapshots") != std::string::npos ? 1 : 0;
            }
            EXPECT_EQ(told, 0);
            EXPECT_EQ(tries, 0);
            EXPECT_EQ(leftOut, row.sendable ? 0 : static_cast<int>(kEntities));
            if (row.sendable)
            {
                for (u32 i = kKept; i < kEntities; ++i)
                    serverScene->QueueDestroy(entities[i]);
                for (int i = 0; i < 150 && client.Replication().Ids().Size() != kKept; ++i)
                    step();
                EXPECT_EQ(client.Replication().Ids().Size(), usize(kKept));
            }
            EXPECT_EQ(server.Transport().MemberCount(), 1u);
        }
        manager.DestroyAll();
    }
}

// A client that follows spawns and despawns keeps per entity only what is alive: after many
// entities came and went (each moving while it lived, so its smoothing history filled), its ids,
// its scene's entities, its smoothing histories and the rings that hold their samples are those
// of the entities the server still has, and its dense id tables are sized by them, at three
// scene sizes.
TEST(NetSnapshots, AClientHoldsOnlyTheEntitiesAliveAfterManySpawnsAndDespawns)
{
    struct Row
    {
        u32 alive;
        u32 steps;
    };
    // The ids pass well beyond four times those alive (where the dense tables stopped before).
    for (const Row row : {Row{300, 400}, Row{1200, 400}, Row{4000, 60}})
    {
        const u32 alive = row.alive;
        SCOPED_TRACE(alive);
        Cluster cluster(1);
        std::vector<scene::EntityHandle> live;
        u32 nextId = 1;
        for (u32 i = 0; i < alive; ++i)
            live.push_back(Networked(*cluster.serverScene, "thing", static_cast<f32>(i), nextId++));
        cluster.AttachScenes();
        ASSERT_TRUE(cluster.Join());
        ASSERT_LT(StepsUntilHeld(cluster, alive), kMaxSteps);
        // Each step the oldest tenth goes and as many new ones come (ids rising, as a server
        // gives them): every entity lives 10 steps, and the ids pass well beyond the client's
        // dense tables.
        const u32 perStep = alive / 10;
        usize oldest = 0;
        for (u32 step = 0; step < row.steps; ++step)
        {
            for (u32 k = 0; k < perStep; ++k)
            {
                cluster.serverScene->QueueDestroy(live[oldest]);
                live[oldest] = Networked(*cluster.serverScene, "thing", 0.0f, nextId++);
                oldest = (oldest + 1) % live.size();
            }
            for (usize i = 0; i < live.size(); ++i)
                cluster.serverScene->SetLocalPosition(live[i], core::Float3(static_cast<f32>(step), static_cast<f32>(i), 0.0f));
            cluster.Step();
        }
        ASSERT_GT(nextId, std::max(3 * 4096u, 5 * alive));
        for (int i = 0; i < 10; ++i)
            cluster.Step();
        net::NetSession& client = cluster.Client(0);
        EXPECT_EQ(client.Replication().Ids().Size(), usize(alive));
        EXPECT_EQ(cluster.ClientScene(0).EntityCount(), static_cast<i32>(alive));
        EXPECT_EQ(client.Smoother().Held(), usize(alive));
        EXPECT_EQ(client.Smoother().RingsHeld(), usize(alive));
        // The dense id tables follow what is held, not the ids seen.
        const usize dense = std::max<usize>(4096, 2 * alive) * 5 / 4;
        EXPECT_LE(client.Smoother().DenseIds(), dense);
        EXPECT_LE(client.Replication().DenseIds(), dense);
    }
}

// Spawns and despawns at a steady scene size cost a client no more than the entities it holds: after
// three turnovers of the scene (a tenth despawned at random and as many spawned, round after round),
// the client's id map holds the slots it held once the scene first arrived (with a round's spawns
// beside its despawns), at two scene sizes whose ids fill more than half of the map, where sweeping
// the despawned ids' slots doubled it.
TEST(NetSnapshots, SpawnsAndDespawnsAtASteadySizeKeepTheClientsIdMapAtItsSize)
{
    for (const u32 alive : {2200u, 9000u})
    {
        SCOPED_TRACE(alive);
        ChurnedScene scene(99);
        ASSERT_NO_FATAL_FAILURE(scene.Fill(alive));
        const net::NetworkIdTable& ids = scene.cluster.Client(0).Replication().Ids();
        const usize slots = ids.Capacity();
        ASSERT_GT(alive * 2, slots);
        for (u32 round = 0; round < 30; ++round)
            ASSERT_NO_FATAL_FAILURE(scene.Round(round));
        EXPECT_EQ(ids.Size(), usize(alive));
        EXPECT_EQ(ids.Capacity(), slots);
    }
}

// The dense id tables follow the ids alive as they rise: a tenth of the scene despawned at random
// and as many spawned with rising ids (as a server gives them), round after round until the ids
// passed four turnovers of the scene, leave each table covering the newest ids, so most of the ids
// alive are found by index and what the tables and the hash maps hold together is about what is
// alive, at two scene sizes (and four times at four times).
TEST(NetSnapshots, AClientsDenseIdTablesFollowTheRisingIdsOfSpawnsAndDespawns)
{
    usize heldAt[2] = {};
    const u32 sizes[2] = {5000, 20000};
    for (usize s = 0; s < 2; ++s)
    {
        const u32 alive = sizes[s];
        SCOPED_TRACE(alive);
        ChurnedScene scene(12345);
        ASSERT_NO_FATAL_FAILURE(scene.Fill(alive));
        net::NetSession& client = scene.cluster.Client(0);
        const std::vector<u32>& liveIds = scene.liveIds;
        for (u32 round = 0; round < 30; ++round)
            ASSERT_NO_FATAL_FAILURE(scene.Round(round));
        ASSERT_EQ(client.Smoother().Held(), usize(alive));
        // Of the ids alive, those a table covers are found by index; the rest are held by hash.
        auto covered = [&liveIds](u32 base, usize size) {
            usize n = 0;
            for (const u32 id : liveIds)
                n += id - base < size ? 1 : 0;
            return n;
        };
        const usize smootherCovered = covered(client.Smoother().DenseBase(), client.Smoother().DenseIds());
        const usize replicatorCovered = covered(client.Replication().DenseBase(), client.Replication().DenseIds());
        EXPECT_GE(smootherCovered, alive / 2);
        EXPECT_GE(replicatorCovered, alive / 2);
        const usize held = client.Smoother().DenseIds() + (alive - smootherCovered);
        EXPECT_LE(held, alive * 9 / 4);
        EXPECT_LE(client.Replication().DenseIds() + (alive - replicatorCovered), alive * 9 / 4);
        heldAt[s] = held;
    }
    EXPECT_LE(heldAt[1], heldAt[0] * 44 / 10);
}

// One entity too large for any message never holds the others up: beside 100 networked entities,
// one whose entry is 300,000 bytes (a block of its own storage, or a replicated script text of
// 300,000 characters) leaves a move, a despawn and three spawns to reach the client within a few
// steps; the writer names it once (the script cuts its text instead, also told once), and once it
// fits again it arrives. At the edge an entry of exactly what a message holds goes, one byte more
// is left out.
TEST(NetSnapshots, AnEntityTooLargeForAMessageIsLeftOutAndEveryOtherEntityGoesOn)
{
    constexpr u32 kCount = 100;
    constexpr u32 kBig = 101;
    const core::Ref<script::ScriptClass> notes = scripttest::ReplicatedTextClass();
    for (const bool throughScript : {false, true})
    {
        SCOPED_TRACE(throughScript ? "a replicated script text" : "a block of its own storage");
        resourcetest::LogCapture log;
        Cluster cluster(1);
        script::RegisterScriptComponentTypes();
        for (scene::Scene* scene : {cluster.serverScene, &cluster.ClientScene(0)})
        {
            scene->CreateSystem<BlobStorage>();
            scene->CreateSystem<script::ScriptComponentStorage>();
        }
        auto* blobs = static_cast<BlobStorage*>(cluster.serverScene->FindStorage(core::TypeInfoOf<Tagged>()));
        std::vector<scene::EntityHandle> entities;
        for (u32 i = 0; i < kCount; ++i)
            entities.push_back(Networked(*cluster.serverScene, "thing", static_cast<f32>(i), i + 1));
        const scene::EntityHandle big = Networked(*cluster.serverScene, "big", -1.0f, kBig);
        if (throughScript)
            NotesOf(*cluster.serverScene, big, notes) = core::WideString(std::string(300000, 'n').c_str());
        else
        {
            blobs->Add(big);
            blobs->sizes[big.index] = 300000;
        }
        cluster.AttachScenes();
        ASSERT_TRUE(cluster.Join());
        net::Replicator& client = cluster.Client(0).Replication();
        // The script's text is cut and sent; the storage's block leaves its entity out.
        const usize held = throughScript ? kCount + 1 : kCount;
        EXPECT_TRUE(StepsUntil(cluster, 20, [&] { return client.Ids().Size() == held; }));

        cluster.serverScene->SetLocalPosition(entities[49], core::Float3(-50.0f, 0.0f, 0.0f));
        cluster.serverScene->QueueDestroy(entities[1]);
        for (u32 id = 1000; id < 1003; ++id)
            Networked(*cluster.serverScene, "new", static_cast<f32>(id), id);
        EXPECT_TRUE(StepsUntil(cluster, 30, [&] {
            return HoldsAt(cluster, 50, -50.0f) && !cluster.ClientScene(0).IsAlive(client.EntityOf(2)) &&
                   HoldsAt(cluster, 1000, 1000.0f) && HoldsAt(cluster, 1002, 1002.0f);
        }));
        for (int i = 0; i < 150; ++i)
            cluster.Step();
        const std::string leftOut = "Warning Net: entity 101 ('big') is left out of the snapshots: its entry of 300091 B is larger "
                                    "than one message takes (262131 B); the other entities go on, and it is sent once it fits";
        EXPECT_EQ(log.Count(leftOut), throughScript ? 0 : 1);
        int cut = 0;
        for (const std::string& line : log.Lines())
            cut += line.find("replicated text property 'notes' of entity") != std::string::npos ? 1 : 0;
        EXPECT_EQ(cut, throughScript ? 1 : 0);
        EXPECT_EQ(log.Count("Warning Net: the snapshot for peer 1 (0 B) cannot be queued"), 0);

        if (!throughScript)
        {
            // Shrunk, it arrives.
            blobs->sizes[big.index] = 1000;
            EXPECT_TRUE(StepsUntil(cluster, 30, [&] { return HoldsAt(cluster, kBig, -1.0f); }));
        }
        EXPECT_EQ(cluster.server->Transport().MemberCount(), 1u);
    }
}

// At the edge: an entity whose entry is exactly what one entry may take is written, one byte more
// is left out, and a peer that held it keeps it (no despawn) until it fits again.
TEST(NetSnapshots, AnEntryOfExactlyTheRoomGoesAndOneByteMoreIsLeftOut)
{
    scene::SceneManager manager(core::DefaultAllocator());
    scene::Scene& scene = *manager.CreateScene("s", true);
    EquipScene(scene);
    auto* blobs = scene.CreateSystem<BlobStorage>();
    const scene::EntityHandle small = Networked(scene, "small", 1.0f, 1);
    const scene::EntityHandle big = Networked(scene, "big", 2.0f, 2);
    blobs->Add(big);
    blobs->sizes[big.index] = 5000;
    net::Replicator replicator;
    auto entrySizes = [&](u32 peer) {
        net::WireWriter writer;
        replicator.WritePeerSnapshot(scene, peer, writer);
        core::Array<net::SnapshotEntrySpan> spans;
        EXPECT_TRUE(net::ListSnapshotEntries(writer.Bytes(), spans));
        std::unordered_map<u32, usize> sizes;
        for (const net::SnapshotEntrySpan& span : spans)
            sizes[span.netId] = span.despawn ? 0 : span.size;
        return sizes;
    };
    const usize whole = entrySizes(1)[2];
    ASSERT_GT(whole, 5000u);
    struct Row
    {
        const char* edge;
        usize room;
        bool sent;
    };
    const Row rows[] = {{"exactly the room", whole, true}, {"one byte short", whole - 1, false}};
    u32 peer = 10;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.edge);
        replicator.SetMaxEntryBytes(row.room);
        const std::unordered_map<u32, usize> sizes = entrySizes(++peer);
        EXPECT_EQ(sizes.count(2), row.sent ? 1u : 0u);
        EXPECT_EQ(sizes.count(1), 1u);
    }
    // Peer 1 holds it; grown past the room it is neither sent nor despawned, shrunk it is sent.
    replicator.SetMaxEntryBytes(whole);
    blobs->sizes[big.index] = 6000;
    scene.SetLocalPosition(small, core::Float3(5.0f, 0.0f, 0.0f));
    net::CaptureNetworkedTransforms(scene);
    std::unordered_map<u32, usize> step = entrySizes(1);
    EXPECT_EQ(step.count(2), 0u);
    EXPECT_EQ(step.count(1), 1u);
    blobs->sizes[big.index] = 10;
    step = entrySizes(1);
    ASSERT_EQ(step.count(2), 1u);
    EXPECT_GT(step[2], 0u);
    manager.DestroyAll();
}
