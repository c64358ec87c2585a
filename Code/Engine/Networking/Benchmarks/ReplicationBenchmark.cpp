// Replication of 100, 1,000 and 10,000 networked entities to two ready peers, against a
// competent writer over flat transforms (one pass per peer: each block compared with its baseline
// by memcmp, a changed one copied into the baseline and its entry's bytes appended at once) and a
// straightforward client: (a) the first snapshot, (b) a step with a tenth of the entities moved,
// (c) the client applying (b), at 40,000 entities too. The client reference applies the same body
// to a scene of its own: each id's entity, transform row and history (an std::deque trimmed to the
// same window as ours) in one slot found by index, its transform record overwritten, with the
// slots and samples of the entries a few ahead asked for early, as ours does. Both writers write the
// same bytes and both clients end with the same transforms and histories, checked once before
// timing; ours and the reference then alternate within one run (ours, the reference, ours, ...),
// the counters giving each side's median and the ratio reference / ours.

#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Networking/NetModule.h"
#include "Networking/NetworkComponents.h"
#include "Networking/ReplicatedFields.h"
#include "Networking/Replicator.h"
#include "Scene/Scene.h"
#include "Scene/SceneManager.h"

#include "BenchmarkSupport/Alternating.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <tuple>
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

    // Little-endian bytes appended to a vector, as the wire's byte-aligned fields are.
    struct Appender
    {
        u8* at;
        void U8(u8 v) { *at++ = v; }
        void U32(u32 v)
        {
            std::memcpy(at, &v, sizeof(v));
            at += sizeof(v);
        }
        void Bytes(const void* bytes, usize count)
        {
            std::memcpy(at, bytes, count);
            at += count;
        }
        // A prepared run of at most kPadded bytes copied as kPadded of them (the bytes past its size
        // are overwritten by what follows, or lie past the end in room kept for them), as ours does.
        template <usize kPadded>
        void Padded(const u8* bytes, usize count)
        {
            std::memcpy(at, bytes, kPadded);
            at += count;
        }
        void VarUint(u32 v)
        {
            while (v >= 0x80)
            {
                *at++ = static_cast<u8>((v & 0x7f) | 0x80);
                v >>= 7;
            }
            *at++ = static_cast<u8>(v);
        }
    };

    usize VarUintSize(u32 v)
    {
        usize size = 1;
        for (; v >= 0x80; v >>= 7)
            ++size;
        return size;
    }

    // The reference writer: flat transforms, per-peer baselines of 40-byte blocks, the same format,
    // written in one pass: each entity is compared with its baseline once, a changed block is copied
    // into the baseline and its entry appended to the body at once (an entry's fixed bytes are one
    // prepared run), and the entry count goes in front at the end.
    struct Flat
    {
        explicit Flat(World& world) : count(world.entityCount)
        {
            for (scene::EntityHandle e : world.entities)
                ids.push_back(world.server->GetSystem<net::NetworkComponentStorage>()->Get(e)->id.value);
            entities = world.entities;
            transforms.resize(count);
            baselines.resize(kPeers + 1);
            // A moved entry after its id and flags: one block, the transform's name and size.
            Appender a{movedTail};
            a.VarUint(1);
            a.VarUint(sizeof(kTransformName) - 1);
            a.Bytes(kTransformName, sizeof(kTransformName) - 1);
            a.VarUint(sizeof(Block));
            movedTailSize = static_cast<usize>(a.at - movedTail);
            // A spawn's: the prefab's two zero words and owner 0 first.
            std::memset(spawnTail, 0, 17);
            std::memcpy(spawnTail + 17, movedTail, movedTailSize);
            spawnTailSize = 17 + movedTailSize;
        }

        void Capture(World& world)
        {
            for (u32 i = 0; i < count; ++i)
            {
                // As ours, only entities active in the hierarchy are captured.
                if (!world.server->IsActive(world.entities[i]))
                    continue;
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
                const usize entrySize = 5 + (fresh ? spawnTailSize : movedTailSize) + sizeof(Block);
                // Room for the time, the largest count and every entry, kept from step to step; the
                // count's own size is known only at the end, so the entries start after the largest.
                const usize countRoom = VarUintSize(count);
                if (scratch.size() < 8 + countRoom + entrySize * count)
                    scratch.resize(8 + countRoom + entrySize * count);
                Appender a{scratch.data() + 8 + countRoom};
                u32 changed = 0;
                if (fresh)
                {
                    baseline = transforms;
                    // Held in vector registers the entries' stores cannot reach, as ours holds its runs.
                    using Bytes16 = u8 __attribute__((vector_size(16)));
                    static_assert(kSpawnTailRun == 48, "the run held in three registers");
                    Bytes16 tail[3];
                    std::memcpy(tail, spawnTail, kSpawnTailRun);
                    const Bytes16 tail0 = tail[0];
                    const Bytes16 tail1 = tail[1];
                    const Bytes16 tail2 = tail[2];
                    const usize tailSize = spawnTailSize;
                    for (u32 i = 0; i < count; ++i)
                    {
                        if (filter && !filter(peer, ids[i], entities[i]))
                            continue;
                        a.U32(ids[i]);
                        a.U8(2);
                        std::memcpy(a.at, &tail0, 16);
                        std::memcpy(a.at + 16, &tail1, 16);
                        std::memcpy(a.at + 32, &tail2, 16);
                        a.at += tailSize;
                        a.Bytes(&transforms[i], sizeof(Block));
                        ++changed;
                    }
                }
                else
                {
                    for (u32 i = 0; i < count; ++i)
                    {
                        // The filter is asked of every entity, as relevance may change without a
                        // move; this reference knows only filters that accept all (a refusal of a
                        // known entity would be a despawn).
                        if (filter && !filter(peer, ids[i], entities[i]))
                            continue;
                        if (std::memcmp(&baseline[i], &transforms[i], sizeof(Block)) == 0)
                            continue;
                        baseline[i] = transforms[i];
                        a.U32(ids[i]);
                        a.U8(0);
                        a.Padded<sizeof(movedTail)>(movedTail, movedTailSize);
                        a.Bytes(&transforms[i], sizeof(Block));
                        ++changed;
                    }
                }
                const u8* end = a.at;
                const usize front = countRoom - VarUintSize(changed);
                Appender head{scratch.data() + front};
                std::memset(head.at, 0, 8);
                head.at += 8;
                head.VarUint(changed);
                body.assign(static_cast<const u8*>(scratch.data() + front), end);
            }
        }

        void Forget()
        {
            for (auto& baseline : baselines)
                baseline.clear();
        }

        u32 count;
        std::vector<u32> ids;
        std::vector<scene::EntityHandle> entities;
        std::function<bool(u32, u32, scene::EntityHandle)> filter;
        std::vector<Block> transforms;
        std::vector<std::vector<Block>> baselines;
        std::vector<u8> scratch;
        u8 movedTail[32] = {};
        usize movedTailSize = 0;
        static constexpr usize kSpawnTailRun = 48;
        u8 spawnTail[64] = {};
        usize spawnTailSize = 0;
    };

    // The reference client: a scene of its own with the networked storages, each id's entity, the
    // row of its transform and its received transforms with their times (an std::deque trimmed to
    // the window, never below two samples) in one slot found by index for ids in a dense range
    // (grown to at most a few times the ids known, so a peer's huge ids go to an
    // std::unordered_map instead), and a second reader a few entries ahead asking early for the
    // slots and samples the entries will touch.
    struct ReferenceClient
    {
        struct Sample
        {
            f64 timeMs;
            Block block;
        };
        using History = std::deque<Sample>;
        static constexpr u32 kNoRow = 0xFFFFFFFFu;
        struct Slot
        {
            scene::EntityHandle entity;
            u32 row = kNoRow;
            bool known = false;
            f64 oldestMs = 0.0; // the history's front time, while it has one
            History history;
        };

        ReferenceClient() : manager(core::DefaultAllocator())
        {
            scene = manager.CreateScene("reference client", false);
            net::SetupNetScene(scene);
            transforms = scene->GetSystem<net::NetworkedTransformStorage>();
            networked = scene->GetSystem<net::NetworkComponentStorage>();
        }
        ~ReferenceClient() { manager.DestroyAll(); }

        // The id's slot, made when asked to.
        Slot* SlotOf(u32 id, bool make)
        {
            if (id < slots.size())
                return &slots[id];
            if (!make)
            {
                auto found = sparse.find(id);
                return found != sparse.end() ? &found->second : nullptr;
            }
            const usize limit = known * 4 > 4096 ? known * 4 : 4096;
            if (id < limit)
            {
                usize size = slots.size() * 2 > static_cast<usize>(id) + 1 ? slots.size() * 2 : static_cast<usize>(id) + 1;
                slots.resize(size < limit ? size : limit);
                for (auto it = sparse.begin(); it != sparse.end();)
                {
                    if (it->first < slots.size())
                    {
                        slots[it->first] = std::move(it->second);
                        it = sparse.erase(it);
                    }
                    else
                        ++it;
                }
                return &slots[id];
            }
            return &sparse[id];
        }

        Slot& Resolve(u32 id, bool spawn, u32 owner)
        {
            Slot* slot = SlotOf(id, true);
            if (slot->known && scene->IsAlive(slot->entity))
                return *slot;
            // The slot may move when the table grows: the entity is made first.
            const scene::EntityHandle e = scene->CreateEntity(core::StringView());
            net::NetworkComponent& c = networked->Add(e);
            c.id.value = id;
            c.authority = net::NetworkAuthority::Server;
            if (spawn)
                c.owner = owner;
            if (!slot->known)
                ++known;
            slot->known = true;
            slot->entity = e;
            slot->row = kNoRow;
            return *slot;
        }

        // The front's time is kept in the slot: the deque is read only for the sample that comes
        // to the front.
        void Record(Slot& slot, const Block& block, f64 timeMs)
        {
            History& h = slot.history;
            const f64 cutoff = timeMs - windowMs;
            while (h.size() + 1 > 2 && slot.oldestMs < cutoff)
            {
                h.pop_front();
                slot.oldestMs = h.front().timeMs;
            }
            if (h.empty())
                slot.oldestMs = timeMs;
            h.push_back(Sample{timeMs, block});
        }

        // Reads past one entry, giving its id.
        static bool Skip(net::WireReader& reader, u32& id)
        {
            id = reader.ReadU32();
            const u8 flags = reader.ReadU8();
            if ((flags & 1) != 0 || !reader.Ok())
                return reader.Ok();
            if ((flags & 2) != 0)
            {
                reader.ReadU64();
                reader.ReadU64();
                reader.ReadVarUint();
            }
            const u32 blocks = reader.ReadVarUint();
            u8 scratch[64];
            for (u32 b = 0; b < 2 * blocks && reader.Ok(); ++b)
            {
                for (u32 length = reader.ReadSize(); length != 0 && reader.Ok();)
                {
                    const u32 part = length < sizeof(scratch) ? length : static_cast<u32>(sizeof(scratch));
                    reader.ReadBytes(core::Span<u8>(scratch, part));
                    length -= part;
                }
            }
            return reader.Ok();
        }

        void Apply(const std::vector<u8>& body, f64 timeMs)
        {
            net::WireReader reader(body.data(), body.size());
            reader.ReadU64();
            const u32 count = reader.ReadVarUint();
            // Only in a large scene, as ours does.
            constexpr u32 kAhead = 8;
            const bool scouting = known >= 4096;
            net::WireReader scout = reader;
            u32 scouted = 0;
            u32 ahead[2 * kAhead] = {};
            for (u32 entry = 0; entry < count && reader.Ok(); ++entry)
            {
                while (scouting && scouted < count && scouted < entry + 2 * kAhead && Skip(scout, ahead[scouted % (2 * kAhead)]))
                {
                    if (ahead[scouted % (2 * kAhead)] < slots.size())
                        __builtin_prefetch(&slots[ahead[scouted % (2 * kAhead)]]);
                    ++scouted;
                }
                if (entry + kAhead < scouted && ahead[(entry + kAhead) % (2 * kAhead)] < slots.size())
                {
                    const Slot& next = slots[ahead[(entry + kAhead) % (2 * kAhead)]];
                    if (!next.history.empty())
                    {
                        if (next.history.size() > 1)
                            __builtin_prefetch(&*(next.history.begin() + 1));
                        const char* written = reinterpret_cast<const char*>(&next.history.back() + 1);
                        __builtin_prefetch(written, 1);
                        __builtin_prefetch(written + sizeof(Sample) - 1, 1);
                    }
                    if (next.row < transforms->Dense().Size())
                        __builtin_prefetch(&transforms->Dense()[next.row], 1);
                }
                const u32 id = reader.ReadU32();
                const u8 flags = reader.ReadU8();
                if ((flags & 1) != 0)
                {
                    if (Slot* slot = SlotOf(id, false); slot != nullptr && slot->known)
                    {
                        scene->QueueDestroy(slot->entity);
                        slot->known = false;
                        slot->history.clear();
                        --known;
                    }
                    continue;
                }
                u32 owner = 0;
                if ((flags & 2) != 0)
                {
                    reader.ReadU64();
                    reader.ReadU64();
                    owner = reader.ReadVarUint();
                }
                Slot& slot = Resolve(id, (flags & 2) != 0, owner);
                const scene::EntityHandle e = slot.entity;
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
                    // The row the entity's transform had last time, while it still holds it.
                    net::NetworkedTransform* t = nullptr;
                    if (!transforms->HasPendingRemovals() && slot.row < transforms->Dense().Size() &&
                        transforms->Components()[slot.row] == e)
                        t = &transforms->Dense()[slot.row];
                    if (t == nullptr)
                    {
                        t = transforms->Get(e);
                        if (t == nullptr)
                            t = &transforms->Add(e);
                        slot.row = static_cast<u32>(t - transforms->Dense().Data());
                    }
                    std::memcpy(static_cast<void*>(t), &block, sizeof(Block));
                    Record(slot, block, timeMs);
                }
            }
        }

        scene::SceneManager manager;
        scene::Scene* scene;
        net::NetworkedTransformStorage* transforms;
        net::NetworkComponentStorage* networked;
        std::vector<Slot> slots;
        std::unordered_map<u32, Slot> sparse;
        usize known = 0;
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
            const ReferenceClient::Slot* slot = reference.SlotOf(id, false);
            if (slot == nullptr || !slot->known)
                return false;
            const net::NetworkedTransform* x = ours->Get(a);
            const net::NetworkedTransform* y = reference.transforms->Get(slot->entity);
            if (x == nullptr || y == nullptr || std::memcmp(x, y, sizeof(Block)) != 0)
                return false;
            const core::Array<net::SnapshotSample>* history = smoother.History(id, key);
            const ReferenceClient::History& theirs = slot->history;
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

    // A relevance filter that accepts every entity, set on both writers: the same entities, the same
    // bytes, through the general path.
    void AcceptAll(World& world, Flat& flat)
    {
        world.replicator.SetRelevanceFilter([](u32, u32, scene::EntityHandle) { return true; });
        flat.filter = [](u32, u32, scene::EntityHandle) { return true; };
    }

    // Both writers produce the same bytes for the first snapshot and for a step, and both clients
    // apply them alike.
    void CheckOnce(u32 count, bool filtered = false)
    {
        static std::set<std::pair<u32, bool>> checked;
        if (!checked.insert({count, filtered}).second)
            return;
        World world(count);
        Flat flat(world);
        if (filtered)
            AcceptAll(world, flat);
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

    void MovedStep(benchmark::State& state, bool filtered)
    {
        const u32 count = static_cast<u32>(state.range(0));
        CheckOnce(count, filtered);
        World world(count);
        Flat flat(world);
        if (filtered)
            AcceptAll(world, flat);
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

    void MovedStepPaired(benchmark::State& state) { MovedStep(state, false); }
    void MovedStepFilteredPaired(benchmark::State& state) { MovedStep(state, true); }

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
                           benchmark::DoNotOptimize(reference.slots.size());
                       });
        }
        times.Report(state);
    }

    // A second replicated component beside the transform: two fields whose block is their 8 bytes.
    struct Vitals
    {
        f32 health = 100.0f;
        i32 level = 1;
    };
    constexpr char kVitalsName[] = "bench.Vitals";

    void DescribeVitals(core::TypeBuilder<Vitals>& type)
    {
        type.Property<&Vitals::health>("health").Attribute(net::kReplicatedAttribute, true);
        type.Property<&Vitals::level>("level").Attribute(net::kReplicatedAttribute, true);
    }

    class VitalsStorage final : public scene::ComponentStorage<Vitals>
    {
    public:
        VitalsStorage() : scene::ComponentStorage<Vitals>(core::StringView(kVitalsName)) {}
        bool IsSaved() override { return true; }
    };

    // The general path's scenes: (a) every entity with a second replicated component, a tenth of
    // them changing it each step beside the tenth that move; (b) a hundredth of the entities
    // pending removal in each step (their components marked, as a removal during the frame leaves
    // them), the hundredth of the step before back again.
    struct GeneralWorld
    {
        GeneralWorld(u32 count, bool vitals) : world(count), withVitals(vitals)
        {
            if (withVitals)
            {
                static const bool described = [] {
                    rtti::core::EnsureTypesRegistered();
                    core::DescribeValueType<Vitals>("rtti::bench", "Vitals", &DescribeVitals);
                    return true;
                }();
                static_cast<void>(described);
                vitalsStorage = world.server->CreateSystem<VitalsStorage>();
                for (scene::EntityHandle e : world.entities)
                    vitalsStorage->Add(e);
            }
            ids = world.server->GetSystem<net::NetworkComponentStorage>();
            transforms = world.server->GetSystem<net::NetworkedTransformStorage>();
        }

        // The moves, the changed vitals and the removals of the round.
        void Change(u32 round)
        {
            world.Move(round);
            if (withVitals)
            {
                for (u32 i = 0; i < world.entityCount / 10; ++i)
                    vitalsStorage->Get(world.entities[i * 10 + 5])->health = static_cast<f32>(round);
            }
        }
        void Remove(u32 round)
        {
            // The last round's removals are cancelled (their records kept), this round's marked.
            for (scene::EntityHandle e : removed)
            {
                ids->Add(e);
                transforms->Add(e);
            }
            removed.clear();
            for (u32 i = round % 100; i < world.entityCount; i += 100)
            {
                ids->MarkPendingRemove(world.entities[i]);
                transforms->MarkPendingRemove(world.entities[i]);
                removed.push_back(world.entities[i]);
            }
        }

        World world;
        bool withVitals;
        VitalsStorage* vitalsStorage = nullptr;
        net::NetworkComponentStorage* ids = nullptr;
        net::NetworkedTransformStorage* transforms = nullptr;
        std::vector<scene::EntityHandle> removed;
    };

    // The reference writer of the general scenes, as competent as the flat one: per peer one
    // baseline array per component and a known flag per entity; one pass compares each of an
    // entity's blocks with its baseline once, copies a changed one and appends the entry at once
    // (a block's name and size one prepared run), then the despawns of known entities that are
    // pending removal; the count goes in front at the end. The entities pending removal are read
    // from the storage's list once a step and flagged.
    struct FlatGeneral
    {
        explicit FlatGeneral(GeneralWorld& general) : world(general), count(general.world.entityCount)
        {
            for (scene::EntityHandle e : general.world.entities)
                ids.push_back(general.ids->Get(e)->id.value);
            transforms.resize(count);
            vitals.resize(count);
            present.resize(count);
            peers.resize(kPeers + 1);
            Appender a{transformTail};
            a.VarUint(sizeof(kTransformName) - 1);
            a.Bytes(kTransformName, sizeof(kTransformName) - 1);
            a.VarUint(sizeof(Block));
            transformTailSize = static_cast<usize>(a.at - transformTail);
            Appender v{vitalsTail};
            v.VarUint(sizeof(kVitalsName) - 1);
            v.Bytes(kVitalsName, sizeof(kVitalsName) - 1);
            v.VarUint(sizeof(Vitals));
            vitalsTailSize = static_cast<usize>(v.at - vitalsTail);
        }

        void Capture()
        {
            // The pending entities, flagged from the storages' lists (the transform's capture and
            // the writer skip them).
            std::fill(present.begin(), present.end(), u8(1));
            for (scene::EntityHandle e : world.ids->PendingRemovals())
                present[world.ids->IndexOf(e)] = 0;
            scene::Scene& scene = *world.world.server;
            const net::NetworkComponent* components = world.ids->Dense().Data();
            for (u32 i = 0; i < count; ++i)
            {
                if (present[i] == 0 || !scene.IsActive(world.world.entities[i]))
                    continue;
                const core::Transform t = scene.GetLocalTransform(world.world.entities[i]);
                Block& b = transforms[i];
                const f32 v[10] = {t.position.x, t.position.y, t.position.z, t.rotation.x, t.rotation.y,
                                   t.rotation.z, t.rotation.w, t.scale.x, t.scale.y, t.scale.z};
                std::memcpy(b.values, v, sizeof(v));
                ids[i] = components[i].id.value;
            }
            if (world.withVitals)
            {
                const Vitals* dense = world.vitalsStorage->Dense().Data();
                std::memcpy(vitals.data(), dense, sizeof(Vitals) * count);
            }
        }

        void Step(std::vector<u8>& body)
        {
            Capture();
            const usize blockBytes = 1 + transformTailSize + sizeof(Block) + (world.withVitals ? vitalsTailSize + sizeof(Vitals) : 0);
            const usize entrySize = 5 + 17 + blockBytes;
            const usize countRoom = VarUintSize(count * 2);
            if (scratch.size() < 8 + countRoom + entrySize * count * 2)
                scratch.resize(8 + countRoom + entrySize * count * 2);
            for (u32 peer = 1; peer <= kPeers; ++peer)
            {
                Peer& p = peers[peer];
                if (p.known.empty())
                {
                    p.known.assign(count, 0);
                    p.transforms.resize(count);
                    p.vitals.resize(count);
                }
                Appender a{scratch.data() + 8 + countRoom};
                u32 entries = 0;
                for (u32 i = 0; i < count; ++i)
                {
                    if (present[i] == 0)
                        continue;
                    if (p.known[i] == 0)
                    {
                        p.known[i] = 1;
                        p.transforms[i] = transforms[i];
                        p.vitals[i] = vitals[i];
                        a.U32(ids[i]);
                        a.U8(2);
                        std::memset(a.at, 0, 17);
                        a.at += 17;
                        a.VarUint(world.withVitals ? 2 : 1);
                        a.Padded<sizeof(transformTail)>(transformTail, transformTailSize);
                        a.Bytes(&transforms[i], sizeof(Block));
                        if (world.withVitals)
                        {
                            a.Padded<sizeof(vitalsTail)>(vitalsTail, vitalsTailSize);
                            a.Bytes(&vitals[i], sizeof(Vitals));
                        }
                        ++entries;
                        continue;
                    }
                    const bool moved = std::memcmp(&p.transforms[i], &transforms[i], sizeof(Block)) != 0;
                    const bool changed = world.withVitals && std::memcmp(&p.vitals[i], &vitals[i], sizeof(Vitals)) != 0;
                    if (!moved && !changed)
                        continue;
                    a.U32(ids[i]);
                    a.U8(0);
                    a.VarUint((moved ? 1u : 0u) + (changed ? 1u : 0u));
                    if (moved)
                    {
                        p.transforms[i] = transforms[i];
                        a.Padded<sizeof(transformTail)>(transformTail, transformTailSize);
                        a.Bytes(&transforms[i], sizeof(Block));
                    }
                    if (changed)
                    {
                        p.vitals[i] = vitals[i];
                        a.Padded<sizeof(vitalsTail)>(vitalsTail, vitalsTailSize);
                        a.Bytes(&vitals[i], sizeof(Vitals));
                    }
                    ++entries;
                }
                for (u32 i = 0; i < count; ++i)
                {
                    if (present[i] == 0 && p.known[i] != 0)
                    {
                        p.known[i] = 0;
                        a.U32(ids[i]);
                        a.U8(1);
                        ++entries;
                    }
                }
                const u8* end = a.at;
                const usize front = countRoom - VarUintSize(entries);
                Appender head{scratch.data() + front};
                std::memset(head.at, 0, 8);
                head.at += 8;
                head.VarUint(entries);
                body.assign(static_cast<const u8*>(scratch.data() + front), end);
            }
        }

        struct Peer
        {
            std::vector<u8> known;
            std::vector<Block> transforms;
            std::vector<Vitals> vitals;
        };
        GeneralWorld& world;
        u32 count;
        std::vector<u32> ids;
        std::vector<Block> transforms;
        std::vector<Vitals> vitals;
        std::vector<u8> present;
        std::vector<Peer> peers;
        std::vector<u8> scratch;
        u8 transformTail[32] = {};
        usize transformTailSize = 0;
        u8 vitalsTail[32] = {};
        usize vitalsTailSize = 0;
    };

    // Both writers of the general scenes give the same bytes, first snapshot and steps, checked
    // once for each count and kind before timing.
    void CheckGeneralOnce(u32 count, bool vitals, bool removals)
    {
        static std::set<std::tuple<u32, bool, bool>> checked;
        if (!checked.insert({count, vitals, removals}).second)
            return;
        GeneralWorld general(count, vitals);
        FlatGeneral flat(general);
        std::vector<u8> ours;
        std::vector<u8> theirs;
        general.world.Step(ours);
        flat.Step(theirs);
        Check(ours == theirs, "the general scene's first snapshot", count);
        for (u32 round = 1; round <= 30; ++round)
        {
            general.Change(round);
            if (removals)
                general.Remove(round);
            general.world.Step(ours);
            flat.Step(theirs);
            Check(ours == theirs, vitals ? "a step with a second component" : "a step with removals", count);
        }
    }

    void GeneralStep(benchmark::State& state, bool vitals, bool removals)
    {
        const u32 count = static_cast<u32>(state.range(0));
        CheckGeneralOnce(count, vitals, removals);
        GeneralWorld general(count, vitals);
        FlatGeneral flat(general);
        std::vector<u8> body;
        general.world.Step(body);
        flat.Step(body);
        u32 round = 0;
        bench::Alternating times;
        for (auto _ : state)
        {
            // Both writers see the same changes: one set per turn of both.
            general.Change(++round);
            if (removals)
                general.Remove(round);
            times.Turn(
                [&] {
                    general.world.Step(body);
                    benchmark::DoNotOptimize(body.data());
                },
                [&] {
                    flat.Step(body);
                    benchmark::DoNotOptimize(body.data());
                });
        }
        times.Report(state);
    }

    void SecondComponentStepPaired(benchmark::State& state) { GeneralStep(state, true, false); }
    void PendingRemovalStepPaired(benchmark::State& state) { GeneralStep(state, false, true); }
} // namespace

BENCHMARK(FirstSnapshotPaired)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(MovedStepPaired)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(MovedStepFilteredPaired)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ClientApplyPaired)->Arg(100)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SecondComponentStepPaired)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(PendingRemovalStepPaired)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
