// The client: applies a snapshot body (despawns, spawns through the hook or as plain entities, and
// each entry's blocks), keeping each id's entity and transform row by index.

#include "Networking/Replicator.h"

#include "Scene/Scene.h"
#include "SnapshotBytes.h"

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
        // Past one entry, giving its id (the cursor fails when the body ends first).
        u32 SkipEntry()
        {
            const u32 netId = U32();
            const u8 flags = U8();
            if ((flags & kEntryDespawn) != 0 || !ok)
                return netId;
            if ((flags & kEntrySpawn) != 0)
            {
                Run(16);
                VarUint();
            }
            const u32 blocks = VarUint();
            for (u32 i = 0; i < blocks && ok; ++i)
            {
                Run(Size());
                Run(Size());
            }
            return netId;
        }
    };

    namespace
    {
    } // namespace

    CORE_FORCEINLINE void Replicator::ApplyBlocks(scene::Scene& scene, scene::EntityHandle entity, u32 netId, u32 blockCount,
                                                  BodyCursor& body, SnapshotSmoother* smoother, f64 timeMs)
    {
        EntitySlot* slot = nullptr;
        if (netId < m_entityByDenseId.Size() && m_entityByDenseId[netId].entity == entity)
            slot = &m_entityByDenseId[netId];
        for (u32 i = 0; i < blockCount && body.ok; ++i)
        {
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
            core::ObjectRef component;
            if (known != nullptr && known->transform && length >= kTransformBlockBytes)
            {
                // The block is the record's bytes: read straight into it, found by the row it had
                // last time while that row still holds the entity.
                auto* transforms = static_cast<scene::ComponentStorage<NetworkedTransform>*>(known->storage);
                NetworkedTransform* t = nullptr;
                NetworkedTransformStorage* ours = known->transforms;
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
                component = core::ObjectRef(t, core::TypeInfoOf<NetworkedTransform>());
            }
            else
            {
                if (known == nullptr)
                    continue;
                component = ReadReplicated(*known->storage, entity, core::Span<const u8>(bytes, length));
            }
            if (smoother == nullptr || known->own || component.IsNull())
                continue;
            if (component.Type() == known->type ? known->smoothable : IsSmoothableType(component.Type()))
                smoother->Record(netId, known->key, timeMs, component);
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
        // In a large scene a second reader runs a few entries ahead, only reading their ids, so
        // that the memory the entries will touch (the id's slot, the transform record, the
        // smoothing history) is asked for early: it lies far apart, and fetching each only when it
        // is needed would stall every entry. A small scene's stays in the cache, where reading
        // each entry twice would cost more than it saves.
        constexpr u32 kAhead = 8;
        constexpr usize kScoutFromIds = 4096;
        const bool scouting = m_ids.Size() >= kScoutFromIds;
        BodyCursor scout = body;
        u32 scouted = 0;
        u32 ahead[4 * kAhead] = {};
        for (u32 handled = 0; handled < entryCount && body.ok; ++handled)
        {
            u32 farId = 0;
            while (scouting && scouted < entryCount && scouted < handled + 3 * kAhead && scout.ok)
            {
                const u32 id = scout.SkipEntry();
                if (!scout.ok)
                    break;
                ahead[scouted % (4 * kAhead)] = id;
                if (id < m_entityByDenseId.Size())
                    __builtin_prefetch(m_entityByDenseId.Data() + id);
                farId = id;
                ++scouted;
            }
            const u32 midId = handled + 2 * kAhead < scouted ? ahead[(handled + 2 * kAhead) % (4 * kAhead)] : 0;
            const u32 nearId = handled + kAhead < scouted ? ahead[(handled + kAhead) % (4 * kAhead)] : 0;
            if (smoother != nullptr && scouting)
                smoother->Prefetch(farId, midId, nearId);
            if (handled + kAhead < scouted)
            {
                const u32 id = nearId;
                // The record the transform block will be read into, at the row it had last time.
                if (id < m_entityByDenseId.Size() && !m_readStorages.IsEmpty() && m_readStorages[0].transforms != nullptr)
                {
                    const core::Span<NetworkedTransform> dense = m_readStorages[0].transforms->Dense();
                    const u32 row = m_entityByDenseId[id].transformRow;
                    if (row < dense.Size())
                        __builtin_prefetch(dense.Data() + row, 1);
                }
            }
            const u32 netId = body.U32();
            const u8 flags = body.U8();
            if (!body.ok)
                return;
            if ((flags & kEntryDespawn) != 0)
            {
                if (netId < m_entityByDenseId.Size())
                    m_entityByDenseId[netId] = EntitySlot();
                if (const scene::EntityHandle* entity = m_ids.Find(netId))
                {
                    if (scene.IsAlive(*entity))
                        scene.QueueDestroy(*entity);
                    m_ids.Erase(netId);
                }
                if (smoother != nullptr)
                    smoother->Forget(netId);
                continue;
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
            // A known id's entity is taken from its slot here, without the call.
            scene::EntityHandle entity = scene::EntityHandle::Invalid();
            if (netId < m_entityByDenseId.Size() && scene.IsAlive(m_entityByDenseId[netId].entity))
                entity = m_entityByDenseId[netId].entity;
            else
                entity = ResolveEntity(scene, netId, prefab, owner, spawn);
            const u32 blockCount = body.VarUint();
            ApplyBlocks(scene, entity, netId, blockCount, body, smoother, timeMs);
        }
    }

    void Replicator::RememberEntity(u32 netId, scene::EntityHandle entity)
    {
        if (netId >= m_entityByDenseId.Size())
        {
            constexpr usize kFloor = 4096;
            constexpr usize kPerId = 4;
            const usize mapped = m_ids.Size();
            const usize limit = mapped * kPerId > kFloor ? mapped * kPerId : kFloor;
            if (netId >= limit)
                return;
            usize size = m_entityByDenseId.Size() * 2;
            if (size <= netId)
                size = static_cast<usize>(netId) + 1;
            m_entityByDenseId.Resize(size < limit ? size : limit);
            if (netId >= m_entityByDenseId.Size())
                return;
        }
        EntitySlot& slot = m_entityByDenseId[netId];
        if (!(slot.entity == entity))
            slot = EntitySlot{entity};
    }

    scene::EntityHandle Replicator::ResolveEntity(scene::Scene& scene, u32 netId, core::Guid prefab, u32 owner, bool spawn)
    {
        if (netId < m_entityByDenseId.Size())
        {
            const scene::EntityHandle cached = m_entityByDenseId[netId].entity;
            if (scene.IsAlive(cached))
                return cached;
        }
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
        m_ids.highestId = 0;
        m_baselines.Clear();
        if (scene != nullptr)
            AssignSceneNetworkIds(*scene, m_ids, side);
    }

    scene::EntityHandle Replicator::EntityOf(u32 netId) const
    {
        const scene::EntityHandle* entity = m_ids.Find(netId);
        return entity != nullptr ? *entity : scene::EntityHandle::Invalid();
    }
} // namespace net
