// Replication of 100, 1,000, 10,000 and 40,000 networked entities to two ready peers, against a
// competent writer over flat transforms and a competent client: (a) the first snapshot, (b) a step
// with a tenth of the entities moved, (c) the client applying (b). The writer reference compares
// each entity with its previous capture once, in the capture, and every unfiltered peer written at
// the previous capture writes just that change list (any other peer compares each block with its
// baseline, a changed one copied into the baseline and its entry appended at once). The client
// reference parses the body once with a bounds-checked byte pointer and keeps per id one slot in a
// vector indexed by id (entity, transform row, its history as a power-of-two ring in one block with
// its head, size and oldest time), asking 8 entries ahead for the slot, the ring's ends and the
// transform row. Both writers write the same bytes and both clients end with the same transforms
// and histories, checked once before timing; ours and the reference then alternate within one run
// (ours, the reference, ours, ...), the counters giving each side's median and the ratio
// reference / ours.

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
#include <functional>
#include <memory>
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

        // Each entity's transform compared with its previous capture here, once for every peer: the
        // places that changed are the step's change list.
        void Capture(World& world)
        {
            ++captures;
            changedList.clear();
            for (u32 i = 0; i < count; ++i)
            {
                // As ours, only entities active in the hierarchy are captured.
                if (!world.server->IsActive(world.entities[i]))
                    continue;
                const core::Transform t = world.server->GetLocalTransform(world.entities[i]);
                Block& b = transforms[i];
                const f32 v[10] = {t.position.x, t.position.y, t.position.z, t.rotation.x, t.rotation.y,
                                   t.rotation.z, t.rotation.w, t.scale.x, t.scale.y, t.scale.z};
                if (std::memcmp(b.values, v, sizeof(v)) == 0)
                    continue;
                std::memcpy(b.values, v, sizeof(v));
                changedList.push_back(i);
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
                else if (!filter && writtenAt[peer] + 1 == captures)
                {
                    // Unfiltered and written at the previous capture: its baseline is that capture,
                    // so the change list is its change list.
                    for (const u32 i : changedList)
                    {
                        baseline[i] = transforms[i];
                        a.U32(ids[i]);
                        a.U8(0);
                        a.Padded<sizeof(movedTail)>(movedTail, movedTailSize);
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
                writtenAt[peer] = captures;
            }
        }

        void Forget()
        {
            for (auto& baseline : baselines)
                baseline.clear();
        }

        // The captures made, and the one each peer was last written at.
        u64 captures = 0;
        std::vector<u64> writtenAt = std::vector<u64>(kPeers + 1, 0);
        std::vector<u32> changedList;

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

    // The reference client: a scene of its own with the networked storages, and per id one slot in a
    // vector indexed by id (grown to at most a few times the ids known, so a peer's huge ids go to an
    // std::unordered_map instead) holding its entity, the row of its transform and its history: a
    // ring of samples (a power of two of them, trimmed to the window, never below two) in one block,
    // with its head, size and oldest time in the slot. The body is parsed once with a bounds-checked
    // byte pointer into a list of entries, which are applied with the slot, the ring's ends and the
    // transform row of the entry 8 ahead asked for early (the slot 16 ahead).
    struct ReferenceClient
    {
        struct Sample
        {
            f64 timeMs;
            Block block;
        };
        static constexpr u32 kNoRow = 0xFFFFFFFFu;
        // One cache line.
        struct alignas(64) Slot
        {
            scene::EntityHandle entity;
            u32 row = kNoRow;
            bool known = false;
            u32 head = 0; // the oldest sample's place in the ring
            u32 size = 0;
            u32 capacity = 0; // a power of two
            f64 oldestMs = 0.0;
            std::unique_ptr<Sample[]> ring;

            const Sample& At(usize i) const { return ring[(head + i) & (capacity - 1)]; }
        };
        // One entry as parsed: its id, flags, owner and its transform block (null for none).
        struct Entry
        {
            u32 id;
            u8 flags;
            u32 owner;
            const u8* block;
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

        // Samples older than the window fall out from the head (never below two), the new one goes
        // in after the last; a full ring doubles.
        void Record(Slot& slot, const Block& block, f64 timeMs)
        {
            const f64 cutoff = timeMs - windowMs;
            while (slot.size + 1 > 2 && slot.oldestMs < cutoff)
            {
                slot.head = (slot.head + 1) & (slot.capacity - 1);
                --slot.size;
                slot.oldestMs = slot.ring[slot.head].timeMs;
            }
            if (slot.size == slot.capacity)
            {
                const u32 capacity = slot.capacity == 0 ? 4 : slot.capacity * 2;
                std::unique_ptr<Sample[]> ring(new Sample[capacity]);
                for (u32 i = 0; i < slot.size; ++i)
                    ring[i] = slot.At(i);
                slot.ring = std::move(ring);
                slot.capacity = capacity;
                slot.head = 0;
            }
            if (slot.size == 0)
                slot.oldestMs = timeMs;
            slot.ring[(slot.head + slot.size) & (slot.capacity - 1)] = Sample{timeMs, block};
            ++slot.size;
        }

        // Bounds-checked little-endian reads from a byte pointer; false once past the end.
        struct Bytes
        {
            const u8* at;
            const u8* end;
            bool ok = true;
            bool Has(usize n)
            {
                ok = ok && static_cast<usize>(end - at) >= n;
                return ok;
            }
            u32 U32()
            {
                u32 v = 0;
                if (Has(4))
                {
                    std::memcpy(&v, at, 4);
                    at += 4;
                }
                return v;
            }
            u8 U8() { return Has(1) ? *at++ : 0; }
            u32 VarUint()
            {
                u32 v = 0;
                for (u32 shift = 0; shift < 35; shift += 7)
                {
                    if (!Has(1))
                        return 0;
                    const u8 b = *at++;
                    v |= static_cast<u32>(b & 0x7f) << shift;
                    if ((b & 0x80) == 0)
                        break;
                }
                return v;
            }
            const u8* Run(usize n)
            {
                if (!Has(n))
                    return nullptr;
                const u8* run = at;
                at += n;
                return run;
            }
        };

        // The entries of the body, parsed once (stopping at the first that runs past the end).
        void Parse(const std::vector<u8>& body)
        {
            entries.clear();
            Bytes in{body.data(), body.data() + body.size()};
            in.Run(8);
            const u32 count = in.VarUint();
            for (u32 e = 0; e < count && in.ok; ++e)
            {
                Entry entry{in.U32(), in.U8(), 0, nullptr};
                if ((entry.flags & 1) == 0)
                {
                    if ((entry.flags & 2) != 0)
                    {
                        in.Run(16);
                        entry.owner = in.VarUint();
                    }
                    const u32 blocks = in.VarUint();
                    for (u32 b = 0; b < blocks && in.ok; ++b)
                    {
                        const u32 nameLength = in.VarUint();
                        const u8* name = in.Run(nameLength);
                        const u32 length = in.VarUint();
                        const u8* bytes = in.Run(length);
                        // Not a transform: skipped.
                        if (in.ok && length == sizeof(Block) && nameLength == sizeof(kTransformName) - 1 &&
                            std::memcmp(name, kTransformName, nameLength) == 0)
                            entry.block = bytes;
                    }
                }
                if (in.ok)
                    entries.push_back(entry);
            }
        }

        void Ask(const Entry& entry)
        {
            if (entry.id >= slots.size())
                return;
            const Slot& slot = slots[entry.id];
            if (slot.capacity != 0)
            {
                // The sample that becomes the oldest when the oldest falls out, and the one written.
                __builtin_prefetch(&slot.ring[(slot.head + 1) & (slot.capacity - 1)], 0);
                __builtin_prefetch(&slot.ring[(slot.head + slot.size) & (slot.capacity - 1)], 1);
            }
            if (slot.row < transforms->Dense().Size())
                __builtin_prefetch(&transforms->Dense()[slot.row], 1);
        }

        void Apply(const std::vector<u8>& body, f64 timeMs)
        {
            Parse(body);
            constexpr usize kAhead = 8;
            const usize count = entries.size();
            for (usize e = 0; e < count; ++e)
            {
                if (e + 2 * kAhead < count && entries[e + 2 * kAhead].id < slots.size())
                    __builtin_prefetch(&slots[entries[e + 2 * kAhead].id]);
                if (e + kAhead < count)
                    Ask(entries[e + kAhead]);
                const Entry& entry = entries[e];
                if ((entry.flags & 1) != 0)
                {
                    if (Slot* slot = SlotOf(entry.id, false); slot != nullptr && slot->known)
                    {
                        scene->QueueDestroy(slot->entity);
                        slot->known = false;
                        slot->size = 0;
                        --known;
                    }
                    continue;
                }
                Slot& slot = Resolve(entry.id, (entry.flags & 2) != 0, entry.owner);
                if (entry.block == nullptr)
                    continue;
                Block block;
                std::memcpy(&block, entry.block, sizeof(Block));
                // The row the entity's transform had last time, while it still holds it.
                const scene::EntityHandle en = slot.entity;
                net::NetworkedTransform* t = nullptr;
                if (!transforms->HasPendingRemovals() && slot.row < transforms->Dense().Size() && transforms->Components()[slot.row] == en)
                    t = &transforms->Dense()[slot.row];
                if (t == nullptr)
                {
                    t = transforms->Get(en);
                    if (t == nullptr)
                        t = &transforms->Add(en);
                    slot.row = static_cast<u32>(t - transforms->Dense().Data());
                }
                std::memcpy(static_cast<void*>(t), &block, sizeof(Block));
                Record(slot, block, timeMs);
            }
        }

        scene::SceneManager manager;
        scene::Scene* scene;
        net::NetworkedTransformStorage* transforms;
        net::NetworkComponentStorage* networked;
        std::vector<Slot> slots;
        std::unordered_map<u32, Slot> sparse;
        std::vector<Entry> entries;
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
            if (history == nullptr || history->Size() != slot->size)
                return false;
            for (usize i = 0; i < slot->size; ++i)
            {
                const net::SnapshotSample& sample = (*history)[i];
                const core::Float3* position = sample.values.Size() == 3 ? sample.values[0].TryGet<core::Float3>() : nullptr;
                if (sample.timeMs != slot->At(i).timeMs || position == nullptr ||
                    std::memcmp(position, slot->At(i).block.values, sizeof(core::Float3)) != 0)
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

    // One side's apply of a moved step at one size, set up as ClientApplyPaired sets it up.
    struct ApplyAtSize
    {
        explicit ApplyAtSize(u32 count) : world(count)
        {
            world.Step(body);
            world.Apply(body, &smoother, 0.0);
            reference.Apply(body, 0.0);
            world.Move(1);
            world.Step(body);
        }
        World world;
        ReferenceClient reference;
        net::SnapshotSmoother smoother;
        std::vector<u8> body;
        f64 time = 0.0;
    };

    // How the apply grows from 10,000 entities to 40,000 (four times the entries): the cost is our
    // apply's median at 40,000 over its median at 10,000, the two sizes alternating turn by turn;
    // reference_cost is the reference client's. Four times the work should cost about four times
    // the time; on a shared host a run reads from below 4 to past 5 (the caches the other programs
    // leave decide it), so the times report and do not judge. work_cost is what judges: the
    // client's counted steps (its reads' and its smoother's) over the same turns at 40,000 over
    // those at 10,000, an error past 4.4.
    u64 ClientWork(ApplyAtSize& side) { return side.world.clientReplicator.ReadWork() + side.smoother.Work(); }

    void ClientApplyGrowthCost(benchmark::State& state)
    {
        ApplyAtSize small(10000);
        ApplyAtSize large(40000);
        const u64 smallBefore = ClientWork(small);
        const u64 largeBefore = ClientWork(large);
        bench::Alternating ours;
        bench::Alternating theirs;
        for (auto _ : state)
        {
            small.time += 16.0;
            large.time += 16.0;
            ours.Turn([&] { large.world.Apply(large.body, &large.smoother, large.time); },
                      [&] { small.world.Apply(small.body, &small.smoother, small.time); });
            theirs.Turn([&] { large.reference.Apply(large.body, large.time); },
                        [&] { small.reference.Apply(small.body, small.time); });
        }
        // Alternating's ratio is its second side over its first: the small apply over the large.
        ours.Report(state);
        const double cost = state.counters["ratio"] > 0.0 ? 1.0 / state.counters["ratio"] : 0.0;
        theirs.Report(state);
        const double referenceCost = state.counters["ratio"] > 0.0 ? 1.0 / state.counters["ratio"] : 0.0;
        state.counters.erase("ratio");
        state.counters.erase("ours_us");
        state.counters.erase("reference_us");
        state.counters["cost"] = cost;
        state.counters["reference_cost"] = referenceCost;
        const u64 smallWork = ClientWork(small) - smallBefore;
        const double workCost = smallWork != 0 ? static_cast<double>(ClientWork(large) - largeBefore) / smallWork : 0.0;
        state.counters["work_cost"] = workCost;
        if (smallWork == 0 || workCost > 4.4)
            state.SkipWithError("the client's work grows faster than the entities it is sent");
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
BENCHMARK(MovedStepPaired)->Arg(100)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(MovedStepFilteredPaired)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ClientApplyPaired)->Arg(100)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ClientApplyGrowthCost)->MinTime(0.5)->Unit(benchmark::kMicrosecond);
BENCHMARK(SecondComponentStepPaired)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(PendingRemovalStepPaired)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
