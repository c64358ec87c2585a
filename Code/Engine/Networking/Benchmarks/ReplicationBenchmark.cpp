// Replication of 100, 1,000 and 10,000 networked entities to two ready peers, against a
// straightforward writer over flat transforms with per-peer baselines compared by memcmp and a
// straightforward client: (a) the first snapshot, (b) a step with a tenth of the entities moved,
// (c) the client applying (b). The client reference applies the same body to a scene of its own:
// the entity of each id found in an std::unordered_map, its transform record overwritten, and the
// sample kept in a per-entity history trimmed to the same window as ours. Both writers write the
// same bytes and both clients end with the same transforms and histories, checked once before
// timing; ours and the reference then alternate within one run (ours, the reference, ours, ...),
// the counters giving each side's median and the ratio reference / ours.

#include "Networking/NetModule.h"
#include "Networking/NetworkComponents.h"
#include "Networking/Replicator.h"
#include "Scene/Scene.h"
#include "Scene/SceneManager.h"

#include "BenchmarkSupport/Alternating.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <unordered_map>
#include <vector>

namespace
{
    constexpr u32 kPeers = 2;
    constexpr char kTransformName[] = "net.Transform";

    struct World
    {
        explicit World(u32 count) : manager(core::DefaultAllocator()), entityCount(count)
        {
            net::RegisterNetTypes();
            server = manager.CreateScene("server", true);
            client = manager.CreateScene("client", false);
            net::SetupNetScene(server);
            net::SetupNetScene(client);
            auto* ids = server->GetSystem<net::NetworkComponentStorage>();
            auto* transforms = server->GetSystem<net::NetworkedTransformStorage>();
            for (u32 i = 0; i < entityCount; ++i)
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

        // A tenth of the entities, evenly spread, take a new position.
        void Move(u32 round)
        {
            for (u32 i = 0; i < entityCount / 10; ++i)
                server->SetLocalPosition(entities[i * 10], core::Float3(static_cast<f32>(round), 1.0f, 0.0f));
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

        void Apply(const std::vector<u8>& body, net::SnapshotSmoother* smoother, f64 timeMs)
        {
            net::WireReader reader(body.data(), body.size());
            reader.ReadU64();
            clientReplicator.ReadSnapshot(*client, reader, smoother, timeMs);
        }

        scene::SceneManager manager;
        u32 entityCount;
        scene::Scene* server;
        scene::Scene* client;
        std::vector<scene::EntityHandle> entities;
        net::Replicator replicator;
        net::Replicator clientReplicator;
    };

    struct Block
    {
        f32 values[10];
    };

    // The reference writer: flat transforms, per-peer baselines of 40-byte blocks, the same format.
    struct Flat
    {
        explicit Flat(World& world) : count(world.entityCount)
        {
            for (scene::EntityHandle e : world.entities)
                ids.push_back(world.server->GetSystem<net::NetworkComponentStorage>()->Get(e)->id.value);
            transforms.resize(count);
            baselines.resize(kPeers + 1);
        }

        void Capture(World& world)
        {
            for (u32 i = 0; i < count; ++i)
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
            for (u32 peer = 1; peer <= kPeers; ++peer)
            {
                std::vector<Block>& baseline = baselines[peer];
                const bool fresh = baseline.empty();
                net::WireWriter writer;
                writer.WriteU64(0);
                u32 changed = 0;
                for (u32 i = 0; i < count; ++i)
                    changed += fresh || std::memcmp(&baseline[i], &transforms[i], sizeof(Block)) != 0 ? 1 : 0;
                writer.WriteVarUint(changed);
                for (u32 i = 0; i < count; ++i)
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
                    writer.WriteVarUint(sizeof(kTransformName) - 1);
                    writer.WriteBytes(
                        core::Span<const u8>(reinterpret_cast<const u8*>(kTransformName), sizeof(kTransformName) - 1));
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

        u32 count;
        std::vector<u32> ids;
        std::vector<Block> transforms;
        std::vector<std::vector<Block>> baselines;
    };

    // The reference client: a scene of its own with the networked storages, the entity of each id
    // in an std::unordered_map, each entity's received transforms kept with their times for
    // smoothing and trimmed to the window (never below two samples).
    struct ReferenceClient
    {
        struct Sample
        {
            f64 timeMs;
            Block block;
        };
        using History = std::deque<Sample>;

        ReferenceClient() : manager(core::DefaultAllocator())
        {
            scene = manager.CreateScene("reference client", false);
            net::SetupNetScene(scene);
            transforms = scene->GetSystem<net::NetworkedTransformStorage>();
            networked = scene->GetSystem<net::NetworkComponentStorage>();
        }
        ~ReferenceClient() { manager.DestroyAll(); }

        scene::EntityHandle Resolve(u32 id, bool spawn, u32 owner)
        {
            auto found = entityById.find(id);
            if (found != entityById.end() && scene->IsAlive(found->second))
                return found->second;
            const scene::EntityHandle e = scene->CreateEntity(core::StringView());
            net::NetworkComponent& c = networked->Add(e);
            c.id.value = id;
            c.authority = net::NetworkAuthority::Server;
            if (spawn)
                c.owner = owner;
            entityById[id] = e;
            return e;
        }

        void Record(u32 id, const Block& block, f64 timeMs)
        {
            History& h = histories[id];
            const f64 cutoff = timeMs - windowMs;
            while (h.size() + 1 > 2 && h.front().timeMs < cutoff)
                h.pop_front();
            h.push_back(Sample{timeMs, block});
        }

        void Apply(const std::vector<u8>& body, f64 timeMs)
        {
            net::WireReader reader(body.data(), body.size());
            reader.ReadU64();
            const u32 count = reader.ReadVarUint();
            for (u32 entry = 0; entry < count && reader.Ok(); ++entry)
            {
                const u32 id = reader.ReadU32();
                const u8 flags = reader.ReadU8();
                if ((flags & 1) != 0)
                {
                    if (auto found = entityById.find(id); found != entityById.end())
                    {
                        scene->QueueDestroy(found->second);
                        entityById.erase(found);
                    }
                    histories.erase(id);
                    continue;
                }
                u32 owner = 0;
                if ((flags & 2) != 0)
                {
                    reader.ReadU64();
                    reader.ReadU64();
                    owner = reader.ReadVarUint();
                }
                const scene::EntityHandle e = Resolve(id, (flags & 2) != 0, owner);
                const u32 blocks = reader.ReadVarUint();
                for (u32 b = 0; b < blocks && reader.Ok(); ++b)
                {
                    char name[64];
                    const u32 nameLength = reader.ReadSize();
                    const u32 kept = nameLength < sizeof(name) ? nameLength : sizeof(name);
                    reader.ReadBytes(core::Span<u8>(reinterpret_cast<u8*>(name), kept));
                    for (u32 rest = kept; rest < nameLength && reader.Ok(); ++rest)
                        reader.ReadU8();
                    const u32 length = reader.ReadSize();
                    Block block;
                    if (length != sizeof(Block) || nameLength != sizeof(kTransformName) - 1 ||
                        std::memcmp(name, kTransformName, nameLength) != 0)
                    {
                        // Not a transform: skipped.
                        std::vector<u8> skipped(length);
                        reader.ReadBytes(core::Span<u8>(skipped.data(), skipped.size()));
                        continue;
                    }
                    reader.ReadBytes(core::Span<u8>(reinterpret_cast<u8*>(&block), sizeof(Block)));
                    net::NetworkedTransform* t = transforms->Get(e);
                    if (t == nullptr)
                        t = &transforms->Add(e);
                    std::memcpy(static_cast<void*>(t), &block, sizeof(Block));
                    Record(id, block, timeMs);
                }
            }
        }

        scene::SceneManager manager;
        scene::Scene* scene;
        net::NetworkedTransformStorage* transforms;
        net::NetworkComponentStorage* networked;
        std::unordered_map<u32, scene::EntityHandle> entityById;
        std::unordered_map<u32, History> histories;
        f64 windowMs = net::SnapshotSmoother::kDefaultWindowMs;
    };

    void Check(bool same, const char* what, u32 count)
    {
        if (!same)
        {
            std::fprintf(stderr, "ReplicationBenchmark: %s differs from the reference (%u entities)\n", what, count);
            std::abort();
        }
    }

    // Both clients hold the same transform and the same history for every id.
    bool SameClients(World& world, net::SnapshotSmoother& smoother, ReferenceClient& reference)
    {
        const u32 key = net::ComponentNetKey(kTransformName);
        auto* ours = world.client->GetSystem<net::NetworkedTransformStorage>();
        for (u32 id = 1; id <= world.entityCount; ++id)
        {
            const scene::EntityHandle a = world.clientReplicator.EntityOf(id);
            auto found = reference.entityById.find(id);
            if (found == reference.entityById.end())
                return false;
            const net::NetworkedTransform* x = ours->Get(a);
            const net::NetworkedTransform* y = reference.transforms->Get(found->second);
            if (x == nullptr || y == nullptr || std::memcmp(x, y, sizeof(Block)) != 0)
                return false;
            const core::Array<net::SnapshotSample>* history = smoother.History(id, key);
            const ReferenceClient::History& theirs = reference.histories[id];
            if (history == nullptr || history->Size() != theirs.size())
                return false;
            for (usize i = 0; i < theirs.size(); ++i)
            {
                const net::SnapshotSample& sample = (*history)[i];
                const core::Float3* position = sample.values.Size() == 3 ? sample.values[0].TryGet<core::Float3>() : nullptr;
                if (sample.timeMs != theirs[i].timeMs || position == nullptr ||
                    std::memcmp(position, theirs[i].block.values, sizeof(core::Float3)) != 0)
                    return false;
            }
        }
        return true;
    }

    // Both writers produce the same bytes for the first snapshot and for a step, and both clients
    // apply them alike.
    void CheckOnce(u32 count)
    {
        static std::set<u32> checked;
        if (!checked.insert(count).second)
            return;
        World world(count);
        Flat flat(world);
        ReferenceClient reference;
        net::SnapshotSmoother smoother;
        std::vector<u8> ours;
        std::vector<u8> theirs;
        world.Step(ours);
        flat.Step(world, theirs);
        Check(ours == theirs, "the first snapshot", count);
        world.Apply(ours, &smoother, 0.0);
        reference.Apply(theirs, 0.0);
        f64 time = 0.0;
        for (u32 round = 1; round <= 70; ++round)
        {
            world.Move(round);
            world.Step(ours);
            flat.Step(world, theirs);
            Check(ours == theirs, "a step with a tenth moved", count);
            world.Apply(ours, &smoother, time += 16.0);
            reference.Apply(theirs, time);
        }
        Check(SameClients(world, smoother, reference), "the applied client", count);
    }

    void FirstSnapshotPaired(benchmark::State& state)
    {
        const u32 count = static_cast<u32>(state.range(0));
        CheckOnce(count);
        World world(count);
        Flat flat(world);
        std::vector<u8> body;
        bench::Alternating times;
        for (auto _ : state)
            times.Turn(
                [&] {
                    for (u32 peer = 1; peer <= kPeers; ++peer)
                        world.replicator.ForgetPeer(peer);
                    world.Step(body);
                    benchmark::DoNotOptimize(body.data());
                },
                [&] {
                    flat.Forget();
                    flat.Step(world, body);
                    benchmark::DoNotOptimize(body.data());
                });
        times.Report(state);
    }

    void MovedStepPaired(benchmark::State& state)
    {
        const u32 count = static_cast<u32>(state.range(0));
        CheckOnce(count);
        World world(count);
        Flat flat(world);
        std::vector<u8> body;
        world.Step(body);
        flat.Step(world, body);
        u32 round = 0;
        bench::Alternating times;
        for (auto _ : state)
        {
            // Both writers see the same moves: one set per turn of both.
            world.Move(++round);
            times.Turn(
                [&] {
                    world.Step(body);
                    benchmark::DoNotOptimize(body.data());
                },
                [&] {
                    flat.Step(world, body);
                    benchmark::DoNotOptimize(body.data());
                });
        }
        times.Report(state);
    }

    void ClientApplyPaired(benchmark::State& state)
    {
        const u32 count = static_cast<u32>(state.range(0));
        CheckOnce(count);
        World world(count);
        ReferenceClient reference;
        net::SnapshotSmoother smoother;
        std::vector<u8> body;
        world.Step(body);
        world.Apply(body, &smoother, 0.0);
        reference.Apply(body, 0.0);
        world.Move(1);
        world.Step(body);
        f64 time = 0.0;
        bench::Alternating times;
        for (auto _ : state)
        {
            time += 16.0;
            times.Turn([&] { world.Apply(body, &smoother, time); },
                       [&] {
                           reference.Apply(body, time);
                           benchmark::DoNotOptimize(reference.histories.size());
                       });
        }
        times.Report(state);
    }
} // namespace

BENCHMARK(FirstSnapshotPaired)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(MovedStepPaired)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ClientApplyPaired)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
