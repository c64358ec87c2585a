// The client: applies a snapshot body (despawns, spawns through the hook or as plain entities, and
// each entry's blocks), keeping each id's entity and transform row by index.

#include "Networking/Replicator.h"

#include "Scene/Scene.h"
#include "SnapshotBytes.h"

#include <algorithm>
#include <cstring>

namespace net
{
    using namespace snapshot;

    namespace
    {
        // Whether a block's name is the storage's: names of 8 to 16 bytes in two overlapping words.
        bool SameName(core::StringView name, const u8* bytes, usize size)
        {
            if (name.Size() != size)
                return false;
            const u8* own = reinterpret_cast<const u8*>(name.Data());
            if (size < 8 || size > 16)
                return size == 0 || std::memcmp(own, bytes, size) == 0;
            u64 a;
            u64 b;
            u64 c;
            u64 d;
            std::memcpy(&a, own, 8);
            std::memcpy(&b, bytes, 8);
            std::memcpy(&c, own + size - 8, 8);
            std::memcpy(&d, bytes + size - 8, 8);
            return ((a ^ b) | (c ^ d)) == 0;
        }

        constexpr u32 kEntryDespawn = 1;
        constexpr u32 kEntrySpawn = 2;

        // What every entry that changes one transform block holds after its id: flags 0, one
        // block, the name's length and bytes, and the block's length (each a varint of one byte),
        // matched whole as three overlapping words. Only names of 12 to 20 bytes are matched so.
        struct UsualHead
        {
            u8 bytes[24] = {};
            usize size = 0; // 0 for none

            explicit UsualHead(core::StringView name)
            {
                const usize n = name.Size();
                if (n < 12 || n > 20)
                    return;
                bytes[1] = 1;
                bytes[2] = static_cast<u8>(n);
                std::memcpy(bytes + 3, name.Data(), n);
                bytes[3 + n] = static_cast<u8>(kTransformBlockBytes);
                size = 4 + n;
            }
            bool At(const u8* p) const
            {
                return ((Load64(p) ^ Load64(bytes)) | (Load64(p + 8) ^ Load64(bytes + 8)) |
                        (Load64(p + size - 8) ^ Load64(bytes + size - 8))) == 0;
            }
        };
        static_assert(kTransformBlockBytes < 0x80, "a transform block's length is one varint byte");
    } // namespace

    // A snapshot body read as whole bytes through a bounds-checked pointer: every field of a body
    // lies on a byte boundary, so a read is a load and a check, not a bit reader's steps. A read
    // past the end gives 0 and leaves the cursor failed, as the wire reader's do.
    struct Replicator::BodyCursor
    {
        const u8* at;
        const u8* end;
        bool ok = true;

        usize Left() const { return static_cast<usize>(end - at); }
        bool Take(usize bytes)
        {
            if (CORE_LIKELY(ok && Left() >= bytes))
                return true;
            ok = false;
            at = end;
            return false;
        }
        u8 U8() { return Take(1) ? *at++ : 0; }
        u32 U32()
        {
            u32 value = 0;
            if (Take(4))
            {
                std::memcpy(&value, at, 4); // least significant byte first
                at += 4;
            }
            return value;
        }
        u64 U64()
        {
            const u64 low = U32();
            return low | (static_cast<u64>(U32()) << 32);
        }
        // At most five groups; bits above 31 are dropped, as the wire reader does.
        u32 VarUint()
        {
            if (CORE_LIKELY(ok && at != end && *at < 0x80))
                return *at++;
            u32 value = 0;
            for (u32 shift = 0; shift <= 28; shift += 7)
            {
                const u32 group = U8();
                value |= (group & 0x7f) << shift;
                if ((group & 0x80) == 0)
                    break;
            }
            return value;
        }
        // A byte count, never more than the bytes left (else 0, and the cursor fails).
        u32 Size()
        {
            const u32 value = VarUint();
            if (ok && value <= Left())
                return value;
            ok = false;
            at = end;
            return 0;
        }
        const u8* Run(usize bytes)
        {
            if (!Take(bytes))
                return nullptr;
            const u8* run = at;
            at += bytes;
            return run;
        }
    };

    CORE_FORCEINLINE Replicator::EntitySlot* Replicator::SlotOf(u32 netId, scene::EntityHandle entity)
    {
        const usize at = DenseAt(netId);
        if (at < m_entityByDenseId.Size() && m_entityByDenseId[at].entity == entity)
            return &m_entityByDenseId[at];
        return nullptr;
    }

    CORE_FORCEINLINE core::ObjectRef Replicator::ApplyTransform(const ReadStorage& known, scene::EntityHandle entity,
                                                                EntitySlot* slot, const u8* bytes)
    {
        // The block is the record's bytes: read straight into it, found by the row it had last
        // time while that row still holds the entity.
        auto* transforms = static_cast<scene::ComponentStorage<NetworkedTransform>*>(known.storage);
        NetworkedTransform* t = nullptr;
        NetworkedTransformStorage* ours = known.transforms;
        if (slot != nullptr && ours != nullptr && !ours->HasPendingRemovals())
        {
            const core::Span<NetworkedTransform> dense = ours->Dense();
            const u32 row = slot->transformRow;
            if (row < dense.Size() && ours->Components()[row] == entity)
                t = &dense[row];
        }
        if (t == nullptr)
        {
            t = transforms->Get(entity);
            if (t == nullptr)
                t = &transforms->Add(entity);
            if (slot != nullptr)
                slot->transformRow = static_cast<u32>(t - transforms->Dense().Data());
        }
        std::memcpy(static_cast<void*>(t), bytes, kTransformBlockBytes);
        return core::ObjectRef(t, known.type);
    }

    CORE_FORCEINLINE void Replicator::RecordSample(const ReadStorage& known, core::ObjectRef component, u32 netId,
                                                   SnapshotSmoother* smoother, f64 timeMs)
    {
        if (smoother == nullptr || known.own || component.IsNull())
            return;
        if (component.Type() == known.type ? known.smoothable : IsSmoothableType(component.Type()))
            smoother->Record(netId, known.key, timeMs, component);
    }

    CORE_FORCEINLINE void Replicator::ApplyBlocks(scene::Scene& scene, scene::EntityHandle entity, u32 netId, u32 blockCount,
                                                  BodyCursor& body, SnapshotSmoother* smoother, f64 timeMs)
    {
        EntitySlot* slot = SlotOf(netId, entity);
        for (u32 i = 0; i < blockCount && body.ok; ++i)
        {
            ++m_readWork;
            const u32 nameLength = body.Size();
            const u8* name = body.Run(nameLength);
            // The length never exceeds the bytes left, so the block's bytes are there in full.
            const u32 length = body.Size();
            if (!body.ok)
                return;
            const u8* bytes = body.Run(length);
            const core::StringView storageName(reinterpret_cast<const char*>(name), nameLength);
            // Most blocks name the storage found first in this snapshot.
            const ReadStorage* known = nullptr;
            if (m_readScene == &scene && !m_readStorages.IsEmpty() &&
                SameName(m_readStorages[0].name, name, nameLength))
                known = &m_readStorages[0];
            else
                known = ReadStorageOf(scene, storageName);
            if (known == nullptr)
                continue;
            const core::ObjectRef component =
                known->transform && length >= kTransformBlockBytes
                    ? ApplyTransform(*known, entity, slot, bytes)
                    : ReadReplicated(*known->storage, entity, core::Span<const u8>(bytes, length));
            RecordSample(*known, component, netId, smoother, timeMs);
        }
    }

    void Replicator::ReadSnapshot(scene::Scene& scene, WireReader& reader, SnapshotSmoother* smoother, f64 timeMs)
    {
        // Storages may come and go between snapshots; within one they stay.
        m_readStorages.Clear();
        m_readScene = &scene;
        ReadEntries(scene, reader, smoother, timeMs);
        m_readStorages.Clear();
        m_readScene = nullptr;
    }

    void Replicator::ReadEntries(scene::Scene& scene, WireReader& reader, SnapshotSmoother* smoother, f64 timeMs)
    {
        // The rest of the body taken out of the reader at once, then read as bytes; a reader whose
        // body ran short fails as it would have reading it.
        const usize size = static_cast<usize>(reader.Remaining());
        m_readBody.Resize(size);
        if (m_readBody.Size() != size)
            return;
        reader.ReadBytes(core::Span<u8>(m_readBody.Data(), size));
        BodyCursor body{m_readBody.Data(), m_readBody.Data() + size};
        ReadBody(scene, body, smoother, timeMs);
        if (!body.ok)
            reader.ReadU8();
    }

    void Replicator::ReadBody(scene::Scene& scene, BodyCursor& body, SnapshotSmoother* smoother, f64 timeMs)
    {
        const u32 entryCount = body.VarUint();
        // The networked transforms are looked up first, so that an entry of one transform block
        // is known as one in the parse and applied without its block read again.
        core::StringView transformName;
        if (scene::ComponentStorage<void>* transforms = scene.FindStorage(core::TypeInfoOf<NetworkedTransform>()))
        {
            const ReadStorage* known = ReadStorageOf(scene, transforms->Name());
            if (known == m_readStorages.Data() && known->transform)
                transformName = known->name;
        }
        ParseEntries(body, entryCount, transformName);
        ApplyEntries(scene, smoother, timeMs);
        // An entry the body cut is applied as far as it was read, then the cursor fails.
        if (body.ok && m_readEntries.Size() < entryCount)
            ReadEntryAt(scene, body, smoother, timeMs);
    }

    // Filled field by field in place: a record built aside and copied in whole would be read
    // back before its parts were written.
    CORE_FORCEINLINE void Replicator::PushEntry(u32 netId, u8 flags, u32 owner, u32 blockCount, const u8* prefab,
                                                const u8* blocks, const u8* end, const u8* transform)
    {
        ReadEntry& entry = m_readEntries.EmplaceBack();
        entry.netId = netId;
        entry.flags = flags;
        entry.owner = owner;
        entry.blockCount = blockCount;
        entry.prefab = prefab;
        entry.blocks = blocks;
        entry.end = end;
        entry.transform = transform;
    }

    void Replicator::ParseEntries(BodyCursor& body, u32 entryCount, core::StringView transformName)
    {
        m_readEntries.Clear();
        const UsualHead usual(transformName);
        const usize usualBytes = 4 + usual.size + kTransformBlockBytes;
        BodyCursor scan = body;
        u32 e = 0;
        for (; e < entryCount; ++e)
        {
            if (usual.size != 0 && scan.ok && scan.Left() >= usualBytes && usual.At(scan.at + 4))
            {
                // The usual entry: its id, then its transform's bytes after the head.
                u32 netId;
                std::memcpy(&netId, scan.at, 4);
                const u8* transform = scan.at + 4 + usual.size;
                PushEntry(netId, 0, 0, 1, nullptr, scan.at + 6, transform + kTransformBlockBytes, transform);
                scan.at += usualBytes;
                continue;
            }
            const u32 netId = scan.U32();
            const u8 flags = scan.U8();
            u32 owner = 0;
            u32 blockCount = 0;
            const u8* prefab = nullptr;
            const u8* blocks = nullptr;
            const u8* transform = nullptr;
            if ((flags & kEntryDespawn) == 0)
            {
                if ((flags & kEntrySpawn) != 0)
                {
                    prefab = scan.Run(16);
                    owner = scan.VarUint();
                }
                blockCount = scan.VarUint();
                blocks = scan.at;
                for (u32 i = 0; i < blockCount && scan.ok; ++i)
                {
                    const u32 nameLength = scan.Size();
                    const u8* name = scan.Run(nameLength);
                    const u32 length = scan.Size();
                    const u8* bytes = scan.Run(length);
                    if (blockCount == 1 && scan.ok && length >= kTransformBlockBytes && !transformName.IsEmpty() &&
                        SameName(transformName, name, nameLength))
                        transform = bytes;
                }
            }
            if (!scan.ok)
                break;
            PushEntry(netId, flags, owner, blockCount, prefab, blocks, scan.at, transform);
        }
        // The cursor is left at the first entry that is not whole, where the last whole one ends.
        if (e == entryCount)
            body.at = scan.at;
        else if (!m_readEntries.IsEmpty())
            body.at = m_readEntries.Back().end;
        m_readWork += e;
    }

    CORE_FORCEINLINE void Replicator::AskAhead(u32 farId, u32 nearId, SnapshotSmoother* smoother) const
    {
        // The id's slot a few entries before its transform row is read from it.
        const usize far = DenseAt(farId);
        const usize near = DenseAt(nearId);
        if (far < m_entityByDenseId.Size())
            __builtin_prefetch(m_entityByDenseId.Data() + far);
        if (near < m_entityByDenseId.Size() && !m_readStorages.IsEmpty() && m_readStorages[0].transforms != nullptr)
        {
            // The record the transform block will be read into, at the row it had last time.
            const core::Span<NetworkedTransform> dense = m_readStorages[0].transforms->Dense();
            const u32 row = m_entityByDenseId[near].transformRow;
            if (row < dense.Size())
                __builtin_prefetch(dense.Data() + row, 1);
        }
        if (smoother != nullptr)
            smoother->Prefetch(farId, nearId);
    }

    void Replicator::ApplyEntries(scene::Scene& scene, SnapshotSmoother* smoother, f64 timeMs)
    {
        // The memory an entry touches (its id's slots, the transform record, the history's ring)
        // lies far apart: each is asked for some entries before it is needed, the slots first,
        // then what they lead to, so that no entry waits on a chain of loads.
        constexpr usize kAhead = 8;
        constexpr u32 kNone = 0xFFFFFFFFu;
        const ReadEntry* entries = m_readEntries.Data();
        const usize count = m_readEntries.Size();
        // A small scene's memory stays in the cache, where asking early costs more than it saves.
        constexpr usize kAskFromIds = 4096;
        if (m_ids.Size() < kAskFromIds)
        {
            for (usize e = 0; e < count; ++e)
            {
                // Only the history and the ring's ends are asked for: written long ago, they
                // left the cache.
                if (smoother != nullptr)
                    smoother->Prefetch(e + 2 * kAhead < count ? entries[e + 2 * kAhead].netId : kNone,
                                       e + kAhead < count ? entries[e + kAhead].netId : kNone);
                ApplyEntry(scene, entries[e], smoother, timeMs);
            }
            return;
        }
        for (usize e = 0; e < count; ++e)
        {
            const u32 farId = e + 2 * kAhead < count ? entries[e + 2 * kAhead].netId : kNone;
            const u32 nearId = e + kAhead < count ? entries[e + kAhead].netId : kNone;
            AskAhead(farId, nearId, smoother);
            ApplyEntry(scene, entries[e], smoother, timeMs);
        }
    }

    CORE_FORCEINLINE void Replicator::ApplyEntry(scene::Scene& scene, const ReadEntry& entry, SnapshotSmoother* smoother,
                                                 f64 timeMs)
    {
        if ((entry.flags & kEntryDespawn) != 0)
        {
            Despawn(scene, entry.netId, smoother);
            return;
        }
        const bool spawn = (entry.flags & kEntrySpawn) != 0;
        core::Guid prefab;
        if (spawn)
        {
            std::memcpy(&prefab.high, entry.prefab, 8); // least significant byte first
            std::memcpy(&prefab.low, entry.prefab + 8, 8);
        }
        const scene::EntityHandle entity = EntityFor(scene, entry.netId, prefab, entry.owner, spawn);
        if (entry.transform != nullptr)
        {
            // The snapshot's first storage, as the parse found it.
            ++m_readWork;
            const ReadStorage& known = m_readStorages[0];
            const core::ObjectRef component = ApplyTransform(known, entity, SlotOf(entry.netId, entity), entry.transform);
            RecordSample(known, component, entry.netId, smoother, timeMs);
            return;
        }
        BodyCursor blocks{entry.blocks, entry.end};
        ApplyBlocks(scene, entity, entry.netId, entry.blockCount, blocks, smoother, timeMs);
    }

    void Replicator::ReadEntryAt(scene::Scene& scene, BodyCursor& body, SnapshotSmoother* smoother, f64 timeMs)
    {
        const u32 netId = body.U32();
        const u8 flags = body.U8();
        if (!body.ok)
            return;
        if ((flags & kEntryDespawn) != 0)
        {
            Despawn(scene, netId, smoother);
            return;
        }
        const bool spawn = (flags & kEntrySpawn) != 0;
        core::Guid prefab;
        u32 owner = 0;
        if (spawn)
        {
            prefab.high = body.U64();
            prefab.low = body.U64();
            owner = body.VarUint();
        }
        if (!body.ok)
            return;
        const scene::EntityHandle entity = EntityFor(scene, netId, prefab, owner, spawn);
        const u32 blockCount = body.VarUint();
        ApplyBlocks(scene, entity, netId, blockCount, body, smoother, timeMs);
    }

    void Replicator::Despawn(scene::Scene& scene, u32 netId, SnapshotSmoother* smoother)
    {
        if (DenseAt(netId) < m_entityByDenseId.Size())
            m_entityByDenseId[DenseAt(netId)] = EntitySlot();
        ++m_readWork;
        if (const scene::EntityHandle* entity = m_ids.Find(netId))
        {
            if (scene.IsAlive(*entity))
                scene.QueueDestroy(*entity);
            m_ids.Erase(netId);
        }
        if (smoother != nullptr)
            smoother->Forget(netId);
    }

    CORE_FORCEINLINE scene::EntityHandle Replicator::EntityFor(scene::Scene& scene, u32 netId, core::Guid prefab, u32 owner,
                                                              bool spawn)
    {
        // A known id's entity is taken from its slot here, without the call.
        const usize at = DenseAt(netId);
        if (at < m_entityByDenseId.Size() && scene.IsAlive(m_entityByDenseId[at].entity))
            return m_entityByDenseId[at].entity;
        return ResolveEntity(scene, netId, prefab, owner, spawn);
    }

    void Replicator::RememberEntity(u32 netId, scene::EntityHandle entity)
    {
        // An id below the table's first stays in m_ids alone.
        if (netId < m_denseBase)
            return;
        if (DenseAt(netId) >= m_entityByDenseId.Size() && !CoverDense(static_cast<u32>(DenseAt(netId))))
            return;
        EntitySlot& slot = m_entityByDenseId[DenseAt(netId)];
        if (!(slot.entity == entity))
            slot = EntitySlot{entity};
    }

    bool Replicator::CoverDense(u32 at)
    {
        constexpr usize kFloor = 4096;
        constexpr usize kPerId = 4;
        const usize mapped = m_ids.Size();
        const usize limit = mapped * kPerId > kFloor ? mapped * kPerId : kFloor;
        usize size = m_entityByDenseId.Size() * 2;
        if (size <= at)
            size = static_cast<usize>(at) + 1;
        // Past the floor only while the ids mapped would fill half of it (the smoother's rule);
        // else the table slides on after the rising ids, its slots a cache of m_ids, so the
        // slots it leaves are let go.
        constexpr usize kFill = 2;
        if (at >= limit || (size > kFloor && (size < limit ? size : limit) > mapped * kFill))
        {
            const usize slots = m_entityByDenseId.Size();
            const usize shift = DenseSlide(slots, at, ++m_lookedPastDense);
            if (shift == 0)
                return false;
            const usize kept = shift < slots ? slots - shift : 0;
            EntitySlot* table = m_entityByDenseId.Data();
            std::move(table + (slots - kept), table + slots, table);
            std::fill(table + kept, table + slots, EntitySlot());
            m_readWork += slots;
            m_lookedPastDense = 0;
            m_denseBase += static_cast<u32>(shift);
            return at - shift < slots;
        }
        m_readWork += m_entityByDenseId.Size();
        m_entityByDenseId.Resize(size < limit ? size : limit);
        return at < m_entityByDenseId.Size();
    }

    scene::EntityHandle Replicator::ResolveEntity(scene::Scene& scene, u32 netId, core::Guid prefab, u32 owner, bool spawn)
    {
        if (DenseAt(netId) < m_entityByDenseId.Size())
        {
            const scene::EntityHandle cached = m_entityByDenseId[DenseAt(netId)].entity;
            if (scene.IsAlive(cached))
                return cached;
        }
        ++m_readWork;
        if (const scene::EntityHandle* known = m_ids.Find(netId))
        {
            if (scene.IsAlive(*known))
            {
                const scene::EntityHandle entity = *known;
                RememberEntity(netId, entity);
                return entity;
            }
        }
        scene::EntityHandle entity = scene::EntityHandle::Invalid();
        if (spawn && !(prefab == core::Guid()) && m_spawnHook)
            entity = m_spawnHook(&scene, prefab, netId);
        if (entity.index == scene::EntityHandle::Invalid().index || !scene.IsAlive(entity))
            entity = scene.CreateEntity(core::StringView());
        if (scene::ComponentStorage<NetworkComponent>* networked = NetworkStorage(scene))
        {
            NetworkComponent* c = networked->Get(entity);
            if (c == nullptr)
                c = &networked->Add(entity);
            c->id.value = netId;
            c->authority = NetworkAuthority::Server;
            c->prefab = prefab;
            if (spawn)
                c->owner = owner;
        }
        m_ids.Assign(netId, entity);
        RememberEntity(netId, entity);
        return entity;
    }

    void Replicator::ApplyComponents(scene::Scene& scene, scene::EntityHandle entity, u32 netId, u32 blockCount,
                                     WireReader& reader, SnapshotSmoother* smoother, f64 timeMs)
    {
        // Read from a copy of the reader's bytes, then the reader moved past what was read.
        WireReader copy = reader;
        const usize size = static_cast<usize>(copy.Remaining());
        m_readBody.Resize(size);
        if (m_readBody.Size() != size)
            return;
        copy.ReadBytes(core::Span<u8>(m_readBody.Data(), size));
        BodyCursor body{m_readBody.Data(), m_readBody.Data() + size};
        ApplyBlocks(scene, entity, netId, blockCount, body, smoother, timeMs);
        const usize read = static_cast<usize>(body.at - m_readBody.Data());
        reader.ReadBytes(core::Span<u8>(m_readBody.Data(), read));
        if (!body.ok)
            reader.ReadU8();
    }

    const Replicator::ReadStorage* Replicator::ReadStorageOf(scene::Scene& scene, core::StringView name)
    {
        // Outside a snapshot being read nothing is remembered.
        if (m_readScene != &scene)
            m_readStorages.Clear();
        for (const ReadStorage& known : m_readStorages)
        {
            ++m_readWork;
            if (SameBytes(reinterpret_cast<const u8*>(known.name.Data()), known.name.Size(),
                          reinterpret_cast<const u8*>(name.Data()), name.Size()))
                return known.storage != nullptr ? &known : nullptr;
        }
        scene::ComponentStorage<void>* storage = scene.FindStorageByName(name);
        // Unknown names are not remembered: a peer's made-up names must not grow the list.
        if (storage == nullptr)
            return nullptr;
        const core::TypeInfo* type = storage->ComponentType();
        const bool own = storage->QueryReplication() != nullptr;
        const bool transform = !own && type == core::TypeInfoOf<NetworkedTransform>() &&
                               storage == scene.FindStorage(type) && TransformBlockIsItsBytes();
        m_readStorages.PushBack(ReadStorage{storage, storage->Name(), ComponentNetKey(name), type, own,
                                            IsSmoothableType(type), transform,
                                            transform ? dynamic_cast<NetworkedTransformStorage*>(storage) : nullptr});
        const ReadStorage* found = &m_readStorages[m_readStorages.Size() - 1];
        return found;
    }

    void Replicator::AttachScene(scene::Scene* scene, NetSide side)
    {
        m_ids.Clear();
        m_entityByDenseId.Clear();
        m_denseBase = 0;
        m_lookedPastDense = 0;
        m_ids.highestId = 0;
        m_baselines.Clear();
        m_mayHold.Clear();
        if (scene != nullptr)
            AssignSceneNetworkIds(*scene, m_ids, side);
    }

    scene::EntityHandle Replicator::EntityOf(u32 netId) const
    {
        const scene::EntityHandle* entity = m_ids.Find(netId);
        return entity != nullptr ? *entity : scene::EntityHandle::Invalid();
    }
} // namespace net
