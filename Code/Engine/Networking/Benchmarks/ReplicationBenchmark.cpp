// Replication of 1,000 networked entities to two ready peers, against a straightforward writer
// over flat transforms with per-peer baselines compared by memcmp: (a) the first snapshot,
// (b) a step with 100 entities moved, (c) the client applying (b). Both write the same bytes,
// checked once before timing.

#include "Networking/NetModule.h"
#include "Networking/NetworkComponents.h"
#include "Networking/Replicator.h"
#include "Scene/Scene.h"
#include "Scene/SceneManager.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
    constexpr u32 kEntities = 1000;
    constexpr u32 kMoved = 100;
    constexpr u32 kPeers = 2;

    struct World
    {
        World() : manager(core::DefaultAllocator())
        {
            net::RegisterNetTypes();
            server = manager.CreateScene("server", true);
            client = manager.CreateScene("client", false);
            net::SetupNetScene(server);
            net::SetupNetScene(client);
            auto* ids = server->GetSystem<net::NetworkComponentStorage>();
            auto* transforms = server->GetSystem<net::NetworkedTransformStorage>();
            for (u32 i = 0; i < kEntities; ++i)
            {
                scene::EntityHandle e = server->CreateEntity("e");
                server->SetLocalPosition(e, core::Float3(static_cast<f32>(i), 0.0f, 0.0f));
                ids->Add(e).id.value = i + 1;
                transforms->Add(e);
                entities.push_back(e);
            }
            replicator.AttachScene(server, net::NetSide::Server);
            clientReplicator.AttachScene(client, net::NetSide::Client);
        }
        ~World() { manager.DestroyAll(); }

        void Move(u32 round)
        {
            for (u32 i = 0; i < kMoved; ++i)
                server->SetLocalPosition(entities[i * (kEntities / kMoved)], core::Float3(static_cast<f32>(round), 1.0f, 0.0f));
        }

        // One step to every peer; the body written for the last peer is kept.
        void Step(std::vector<u8>& body)
        {
            net::CaptureNetworkedTransforms(*server);
            for (u32 peer = 1; peer <= kPeers; ++peer)
            {
                net::WireWriter writer;
                writer.WriteU64(0);
                replicator.WritePeerSnapshot(*server, peer, writer);
                core::Span<const u8> bytes = writer.Bytes();
                body.assign(bytes.Data(), bytes.Data() + bytes.Size());
            }
        }

        scene::SceneManager manager;
        scene::Scene* server;
        scene::Scene* client;
        std::vector<scene::EntityHandle> entities;
        net::Replicator replicator;
        net::Replicator clientReplicator;
    };

    // The reference: flat transforms, per-peer baselines of 40-byte blocks, the same format.
    struct Flat
    {
        struct Block
        {
            f32 values[10];
        };

        explicit Flat(World& world)
        {
            for (scene::EntityHandle e : world.entities)
                ids.push_back(world.server->GetSystem<net::NetworkComponentStorage>()->Get(e)->id.value);
            transforms.resize(kEntities);
            baselines.resize(kPeers + 1);
            applied.resize(kEntities);
        }

        void Capture(World& world)
        {
            for (u32 i = 0; i < kEntities; ++i)
            {
                const core::Transform t = world.server->GetLocalTransform(world.entities[i]);
                Block& b = transforms[i];
                const f32 v[10] = {t.position.x, t.position.y, t.position.z, t.rotation.x, t.rotation.y,
                                   t.rotation.z, t.rotation.w, t.scale.x, t.scale.y, t.scale.z};
                std::memcpy(b.values, v, sizeof(v));
            }
        }

        void Step(World& world, std::vector<u8>& body)
        {
            Capture(world);
            static const char kName[] = "net.Transform";
            for (u32 peer = 1; peer <= kPeers; ++peer)
            {
                std::vector<Block>& baseline = baselines[peer];
                const bool fresh = baseline.empty();
                net::WireWriter writer;
                writer.WriteU64(0);
                u32 count = 0;
                for (u32 i = 0; i < kEntities; ++i)
                    count += fresh || std::memcmp(&baseline[i], &transforms[i], sizeof(Block)) != 0 ? 1 : 0;
                writer.WriteVarUint(count);
                for (u32 i = 0; i < kEntities; ++i)
                {
                    if (!fresh && std::memcmp(&baseline[i], &transforms[i], sizeof(Block)) == 0)
                        continue;
                    writer.WriteU32(ids[i]);
                    writer.WriteU8(fresh ? 2 : 0);
                    if (fresh)
                    {
                        writer.WriteU64(0);
                        writer.WriteU64(0);
                        writer.WriteVarUint(0);
                    }
                    writer.WriteVarUint(1);
                    writer.WriteVarUint(sizeof(kName) - 1);
                    writer.WriteBytes(core::Span<const u8>(reinterpret_cast<const u8*>(kName), sizeof(kName) - 1));
                    writer.WriteVarUint(sizeof(Block));
                    writer.WriteBytes(core::Span<const u8>(reinterpret_cast<const u8*>(&transforms[i]), sizeof(Block)));
                }
                baseline = transforms;
                core::Span<const u8> bytes = writer.Bytes();
                body.assign(bytes.Data(), bytes.Data() + bytes.Size());
            }
        }

        void Forget()
        {
            for (auto& baseline : baselines)
                baseline.clear();
        }

        // Reads a body of transform-only entries into the flat client array.
        void Apply(const std::vector<u8>& body)
        {
            net::WireReader reader(body.data(), body.size());
            reader.ReadU64();
            const u32 count = reader.ReadVarUint();
            for (u32 e = 0; e < count && reader.Ok(); ++e)
            {
                const u32 id = reader.ReadU32();
                const u8 flags = reader.ReadU8();
                if ((flags & 2) != 0)
                {
                    reader.ReadU64();
                    reader.ReadU64();
                    reader.ReadVarUint();
                }
                const u32 blocks = reader.ReadVarUint();
                for (u32 b = 0; b < blocks && reader.Ok(); ++b)
                {
                    u8 name[64];
                    const u32 nameLength = reader.ReadSize();
                    reader.ReadBytes(core::Span<u8>(name, nameLength < 64 ? nameLength : 64));
                    const u32 length = reader.ReadSize();
                    Block block;
                    reader.ReadBytes(core::Span<u8>(reinterpret_cast<u8*>(&block), length < sizeof(Block) ? length : sizeof(Block)));
                    if (id >= 1 && id <= kEntities)
                        applied[id - 1] = block;
                }
            }
        }

        std::vector<u32> ids;
        std::vector<Block> transforms;
        std::vector<std::vector<Block>> baselines;
        std::vector<Block> applied;
    };

    void Check(bool same, const char* what)
    {
        if (!same)
        {
            std::fprintf(stderr, "ReplicationBenchmark: %s differs from the reference\n", what);
            std::abort();
        }
    }

    // Both writers produce the same bytes for the first snapshot and for a step.
    void CheckOnce()
    {
        static bool checked = false;
        if (checked)
            return;
        checked = true;
        World world;
        Flat flat(world);
        std::vector<u8> ours;
        std::vector<u8> theirs;
        world.Step(ours);
        flat.Step(world, theirs);
        Check(ours == theirs, "the first snapshot");
        world.Move(1);
        world.Step(ours);
        flat.Step(world, theirs);
        Check(ours == theirs, "a step with 100 moved");
    }

    void FirstSnapshot(benchmark::State& state)
    {
        CheckOnce();
        World world;
        std::vector<u8> body;
        for (auto _ : state)
        {
            for (u32 peer = 1; peer <= kPeers; ++peer)
                world.replicator.ForgetPeer(peer);
            world.Step(body);
            benchmark::DoNotOptimize(body.data());
        }
    }

    void FirstSnapshotReference(benchmark::State& state)
    {
        CheckOnce();
        World world;
        Flat flat(world);
        std::vector<u8> body;
        for (auto _ : state)
        {
            flat.Forget();
            flat.Step(world, body);
            benchmark::DoNotOptimize(body.data());
        }
    }

    void MovedStep(benchmark::State& state)
    {
        CheckOnce();
        World world;
        std::vector<u8> body;
        world.Step(body);
        u32 round = 0;
        for (auto _ : state)
        {
            world.Move(++round);
            world.Step(body);
            benchmark::DoNotOptimize(body.data());
        }
    }

    void MovedStepReference(benchmark::State& state)
    {
        CheckOnce();
        World world;
        Flat flat(world);
        std::vector<u8> body;
        flat.Step(world, body);
        u32 round = 0;
        for (auto _ : state)
        {
            world.Move(++round);
            flat.Step(world, body);
            benchmark::DoNotOptimize(body.data());
        }
    }

    void ClientApply(benchmark::State& state)
    {
        World world;
        std::vector<u8> body;
        world.Step(body);
        {
            net::WireReader reader(body.data(), body.size());
            reader.ReadU64();
            world.clientReplicator.ReadSnapshot(*world.client, reader, nullptr, 0.0);
        }
        world.Move(1);
        world.Step(body);
        net::SnapshotSmoother smoother;
        f64 time = 0.0;
        for (auto _ : state)
        {
            net::WireReader reader(body.data(), body.size());
            reader.ReadU64();
            world.clientReplicator.ReadSnapshot(*world.client, reader, &smoother, time += 16.0);
        }
    }

    void ClientApplyReference(benchmark::State& state)
    {
        World world;
        Flat flat(world);
        std::vector<u8> body;
        flat.Step(world, body);
        world.Move(1);
        flat.Step(world, body);
        for (auto _ : state)
        {
            flat.Apply(body);
            benchmark::DoNotOptimize(flat.applied.data());
        }
    }
} // namespace

// Ours and the reference alternate within one run.
BENCHMARK(FirstSnapshot)->Unit(benchmark::kMicrosecond);
BENCHMARK(FirstSnapshotReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(MovedStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(MovedStepReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(ClientApply)->Unit(benchmark::kMicrosecond);
BENCHMARK(ClientApplyReference)->Unit(benchmark::kMicrosecond);
