// Snapshots reach their peer whatever the scene's size and whatever its queue refused: a scene
// larger than one message reaches a joining client, and a despawn written while the client's
// queue was full (or short of room) still reaches it.

#include "NetworkingTestSupport.h"
#include "ResourceTestSupport.h"

#include "Net/PeerManager.h"

#include <gtest/gtest.h>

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
// every entity (and, once the scene shrinks, every despawn); one with an entry no message can
// hold is told once and tried again only on an empty queue, at most once a second, not each step.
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
            // Each try not queued is told at Debug: 1.5 s of clock, two tries.
            int told = 0;
            int tries = 0;
            for (const std::string& line : log.Lines())
            {
                told += line.find("cannot be queued even into an empty queue") != std::string::npos ? 1 : 0;
                tries += line.find("was not queued") != std::string::npos ? 1 : 0;
            }
            EXPECT_EQ(told, row.sendable ? 0 : 1);
            EXPECT_GE(tries, row.sendable ? 0 : 1);
            EXPECT_LE(tries, row.sendable ? 0 : 3);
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
// of the entities the server still has, at two scene sizes.
TEST(NetSnapshots, AClientHoldsOnlyTheEntitiesAliveAfterManySpawnsAndDespawns)
{
    for (const u32 alive : {300u, 1200u})
    {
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
        for (u32 step = 0; step < 400; ++step)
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
        ASSERT_GT(nextId, 3 * 4096u);
        for (int i = 0; i < 10; ++i)
            cluster.Step();
        net::NetSession& client = cluster.Client(0);
        EXPECT_EQ(client.Replication().Ids().Size(), usize(alive));
        EXPECT_EQ(cluster.ClientScene(0).EntityCount(), static_cast<i32>(alive));
        EXPECT_EQ(client.Smoother().Held(), usize(alive));
        EXPECT_EQ(client.Smoother().RingsHeld(), usize(alive));
    }
}
