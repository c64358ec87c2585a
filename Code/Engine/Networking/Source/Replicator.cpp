// The replicator: writing per-peer snapshots, reading them on a client, and smoothing.

#include "Networking/Replicator.h"

#include "Core/Math/Math.h"
#include "Scene/Scene.h"

#include <cmath>
#include <cstring>

namespace net
{
    namespace
    {
        scene::ComponentStorage<NetworkComponent>* NetworkStorage(scene::Scene& scene)
        {
            return static_cast<scene::ComponentStorage<NetworkComponent>*>(scene.FindStorage(core::TypeInfoOf<NetworkComponent>()));
        }

        void WriteGuid(WireWriter& writer, const core::Guid& guid)
        {
            writer.WriteU64(guid.high);
            writer.WriteU64(guid.low);
        }

        core::Guid ReadGuid(WireReader& reader)
        {
            core::Guid guid;
            guid.high = reader.ReadU64();
            guid.low = reader.ReadU64();
            return guid;
        }

        void WriteBlock(WireWriter& writer, core::StringView name, core::Span<const u8> bytes)
        {
            writer.WriteVarUint(static_cast<u32>(name.Size()));
            writer.WriteBytes(core::Span<const u8>(reinterpret_cast<const u8*>(name.Data()), name.Size()));
            writer.WriteVarUint(static_cast<u32>(bytes.Size()));
            writer.WriteBytes(bytes);
        }

        void WriteEntry(WireWriter& writer, const SnapshotEntry& entry)
        {
            writer.WriteU32(entry.netId);
            writer.WriteU8(static_cast<u8>((entry.despawn ? 1u : 0u) | (entry.spawn ? 2u : 0u)));
            if (entry.despawn)
                return;
            if (entry.spawn)
            {
                WriteGuid(writer, entry.prefab);
                writer.WriteVarUint(entry.owner);
            }
            writer.WriteVarUint(static_cast<u32>(entry.blocks.Size()));
            for (const ChangedBlock& block : entry.blocks)
                WriteBlock(writer, block.name, block.bytes.AsSpan());
        }

        // Reads a length-prefixed byte run into out; the length never exceeds the bytes left.
        void ReadSized(WireReader& reader, core::Array<u8>& out)
        {
            const u32 length = reader.ReadSize();
            out.Resize(length);
            if (length != 0)
                reader.ReadBytes(core::Span<u8>(out.Data(), length));
        }

        bool IsReflectedStorage(scene::ComponentStorage<void>& storage)
        {
            return storage.QueryReplication() == nullptr && !storage.Name().IsEmpty();
        }
    } // namespace

    Replicator::~Replicator()
    {
        m_filter = {};
        m_spawnHook = {};
        m_baselines.Clear();
        m_ids.entityById.Clear();
    }

    u64 Replicator::WritePeerSnapshot(scene::Scene& scene, u32 peer, WireWriter& writer)
    {
        scene::ComponentStorage<NetworkComponent>* networked = NetworkStorage(scene);
        if (networked == nullptr)
        {
            writer.WriteVarUint(0);
            return 0;
        }
        PeerBaseline* baseline = m_baselines.Find(peer);
        if (baseline == nullptr)
            baseline = m_baselines.Insert(peer, PeerBaseline());
        const u64 stamp = ++m_stamp;
        // The storages that can yield a block, in system order.
        m_storages.Clear();
        m_storageKeys.Clear();
        for (scene::SceneSystem* system : scene.Systems())
        {
            scene::ComponentStorage<void>* storage = system->AsComponentStorage();
            if (storage == nullptr || storage->Name().IsEmpty())
                continue;
            if (storage->QueryReplication() == nullptr && ReplicatedFieldsOf(storage->ComponentType()).IsEmpty())
                continue;
            m_storages.PushBack(storage);
            m_storageKeys.PushBack(ComponentNetKey(storage->Name()));
        }
        m_body.Reset();
        u64 entries = 0;
        auto writeDespawn = [&](u32 id) {
            m_body.WriteU32(id);
            m_body.WriteU8(1);
            ++entries;
        };

        networked->ForEach([&](NetworkComponent& c, scene::EntityHandle entity) {
            const u32 id = c.id.value;
            if (id == 0)
                return;
            BaselineRecord* record = baseline->Find(id);
            const bool known = record != nullptr;
            if (m_filter && !m_filter(peer, id, entity))
            {
                if (known)
                {
                    writeDespawn(id);
                    baseline->Erase(id);
                }
                return;
            }
            if (!known)
                record = baseline->Insert(id, BaselineRecord());
            if (record == nullptr)
                return;
            record->stamp = stamp;
            m_changed.Clear();
            for (usize s = 0; s < m_storages.Size(); ++s)
            {
                scene::ComponentStorage<void>* storage = m_storages[s];
                if (!WriteReplicated(*storage, entity, m_bytes, m_scratch))
                    continue;
                const u32 key = m_storageKeys[s];
                u32 index = 0;
                while (index < record->blocks.Size() && record->blocks[index].key != key)
                    ++index;
                if (index == record->blocks.Size())
                {
                    record->blocks.PushBack(ReplicatedBlock{key, m_bytes, stamp});
                    m_changed.PushBack(ChangedRef{storage, index});
                }
                else
                {
                    ReplicatedBlock& block = record->blocks[index];
                    const bool same = block.bytes.Size() == m_bytes.Size() &&
                                      (m_bytes.IsEmpty() || std::memcmp(block.bytes.Data(), m_bytes.Data(), m_bytes.Size()) == 0);
                    if (!same)
                    {
                        block.bytes.Resize(m_bytes.Size());
                        if (!m_bytes.IsEmpty())
                            std::memcpy(block.bytes.Data(), m_bytes.Data(), m_bytes.Size());
                        m_changed.PushBack(ChangedRef{storage, index});
                    }
                }
                record->blocks[index].stamp = stamp;
            }
            // Blocks their storage no longer yields leave the record.
            for (usize i = record->blocks.Size(); i-- > 0;)
            {
                if (record->blocks[i].stamp != stamp)
                {
                    record->blocks.RemoveAt(i);
                    for (ChangedRef& changed : m_changed)
                        changed.block -= changed.block > i ? 1u : 0u;
                }
            }
            if (known && m_changed.IsEmpty())
                return;
            m_body.WriteU32(id);
            m_body.WriteU8(known ? 0 : 2);
            if (!known)
            {
                WriteGuid(m_body, c.prefab);
                m_body.WriteVarUint(c.owner);
            }
            m_body.WriteVarUint(static_cast<u32>(m_changed.Size()));
            for (const ChangedRef& changed : m_changed)
                WriteBlock(m_body, changed.storage->Name(), record->blocks[changed.block].bytes.AsSpan());
            ++entries;
        });

        m_gone.Clear();
        for (const auto& record : *baseline)
        {
            if (record.value.stamp != stamp)
                m_gone.PushBack(record.key);
        }
        for (u32 id : m_gone)
        {
            writeDespawn(id);
            baseline->Erase(id);
        }

        writer.WriteVarUint(static_cast<u32>(entries));
        writer.WriteBytes(m_body.Bytes());
        return entries;
    }

    void Replicator::WriteFullSnapshot(scene::Scene& scene, WireWriter& writer)
    {
        scene::ComponentStorage<NetworkComponent>* networked = NetworkStorage(scene);
        if (networked == nullptr)
        {
            writer.WriteVarUint(0);
            return;
        }
        struct Item
        {
            u32 id;
            core::Guid prefab;
            u32 owner;
            scene::EntityHandle entity;
        };
        core::Array<Item> items;
        networked->ForEach([&](NetworkComponent& c, scene::EntityHandle entity) {
            if (c.id.value != 0)
                items.PushBack(Item{c.id.value, c.prefab, c.owner, entity});
        });
        writer.WriteVarUint(static_cast<u32>(items.Size()));
        core::Span<scene::SceneSystem* const> systems = scene.Systems();
        for (const Item& item : items)
        {
            SnapshotEntry entry;
            entry.netId = item.id;
            entry.spawn = true;
            entry.prefab = item.prefab;
            entry.owner = item.owner;
            for (scene::SceneSystem* system : systems)
            {
                scene::ComponentStorage<void>* storage = system->AsComponentStorage();
                core::Array<u8> bytes;
                if (storage != nullptr && WriteReplicated(*storage, item.entity, bytes))
                    entry.blocks.PushBack(ChangedBlock{storage->Name(), std::move(bytes)});
            }
            WriteEntry(writer, entry);
        }
    }

    void Replicator::ReadSnapshot(scene::Scene& scene, WireReader& reader, SnapshotSmoother* smoother, f64 timeMs)
    {
        const u32 entryCount = reader.ReadVarUint();
        for (u32 handled = 0; handled < entryCount && reader.Ok(); ++handled)
        {
            const u32 netId = reader.ReadU32();
            const u8 flags = reader.ReadU8();
            if (!reader.Ok())
                return;
            if ((flags & 1u) != 0)
            {
                if (const scene::EntityHandle* entity = m_ids.entityById.Find(netId))
                {
                    if (scene.IsAlive(*entity))
                        scene.QueueDestroy(*entity);
                    m_ids.entityById.Erase(netId);
                }
                if (smoother != nullptr)
                    smoother->Forget(netId);
                continue;
            }
            const bool spawn = (flags & 2u) != 0;
            core::Guid prefab;
            u32 owner = 0;
            if (spawn)
            {
                prefab = ReadGuid(reader);
                owner = reader.ReadVarUint();
            }
            if (!reader.Ok())
                return;
            const scene::EntityHandle entity = ResolveEntity(scene, netId, prefab, owner, spawn);
            const u32 blockCount = reader.ReadVarUint();
            ApplyComponents(scene, entity, netId, blockCount, reader, smoother, timeMs);
        }
    }

    scene::EntityHandle Replicator::ResolveEntity(scene::Scene& scene, u32 netId, core::Guid prefab, u32 owner, bool spawn)
    {
        if (const scene::EntityHandle* known = m_ids.entityById.Find(netId))
        {
            if (scene.IsAlive(*known))
                return *known;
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
        m_ids.entityById.InsertOrAssign(netId, entity);
        return entity;
    }

    void Replicator::ApplyComponents(scene::Scene& scene, scene::EntityHandle entity, u32 netId, u32 blockCount,
                                     WireReader& reader, SnapshotSmoother* smoother, f64 timeMs)
    {
        core::Array<u8>& name = m_nameScratch;
        core::Array<u8>& bytes = m_bytes;
        for (u32 i = 0; i < blockCount && reader.Ok(); ++i)
        {
            ReadSized(reader, name);
            ReadSized(reader, bytes);
            if (!reader.Ok())
                return;
            const core::StringView storageName(reinterpret_cast<const char*>(name.Data()), name.Size());
            scene::ComponentStorage<void>* storage = scene.FindStorageByName(storageName);
            if (storage == nullptr)
                continue;
            ReadReplicated(*storage, entity, bytes.AsSpan());
            if (smoother == nullptr || storage->QueryReplication() != nullptr)
                continue;
            core::ObjectRef component = storage->GetComponent(entity);
            if (!component.IsNull() && IsSmoothableType(component.Type()))
                smoother->Record(netId, ComponentNetKey(storageName), timeMs, component);
        }
    }

    void Replicator::AttachScene(scene::Scene* scene, NetSide side)
    {
        m_ids.entityById.Clear();
        m_ids.highestId = 0;
        m_baselines.Clear();
        if (scene != nullptr)
            AssignSceneNetworkIds(*scene, m_ids, side);
    }

    scene::EntityHandle Replicator::EntityOf(u32 netId) const
    {
        const scene::EntityHandle* entity = m_ids.entityById.Find(netId);
        return entity != nullptr ? *entity : scene::EntityHandle::Invalid();
    }

    void SnapshotSmoother::Compact(Samples& history)
    {
        if (history.head == 0)
            return;
        const usize size = history.samples.Size();
        for (usize i = 0; i + history.head < size; ++i)
            history.samples[i] = std::move(history.samples[i + history.head]);
        history.samples.Resize(size - history.head);
        history.head = 0;
    }

    void SnapshotSmoother::Record(u32 netId, u32 key, f64 timeMs, core::ObjectRef component)
    {
        if (component.IsNull() || component.Type() == nullptr)
            return;
        core::HashMap<u32, Samples>* byKey = m_histories.Find(netId);
        if (byKey == nullptr)
            byKey = m_histories.Insert(netId, core::HashMap<u32, Samples>());
        if (byKey == nullptr)
            return;
        Samples* history = byKey->Find(key);
        if (history == nullptr)
            history = byKey->Insert(key, Samples());
        if (history == nullptr)
            return;
        core::Array<SnapshotSample>& samples = history->samples;
        // The samples that fall out of the window once this one is in (never below two). Only
        // samples older than the newest can go, so the count is known before appending.
        const usize live = samples.Size() - history->head;
        const f64 cutoff = timeMs - windowMs;
        usize drop = 0;
        while (live + 1 - drop > 2 && samples[history->head + drop].timeMs < cutoff)
            ++drop;
        // The oldest leaving sample lends its value storage to the new one.
        SnapshotSample sample;
        if (drop != 0)
        {
            sample.values = std::move(samples[history->head].values);
            sample.values.Clear();
            history->head += drop;
            if (history->head >= samples.Size() - history->head)
                Compact(*history);
        }
        sample.timeMs = timeMs;
        for (const core::PropertyInfo* field : ReplicatedFieldsOf(component.Type()))
        {
            core::Variant value;
            if (field->Get != nullptr)
                field->Get(value, component);
            sample.values.PushBack(std::move(value));
        }
        samples.PushBack(std::move(sample));
    }

    const core::Array<SnapshotSample>* SnapshotSmoother::History(u32 netId, u32 key) const
    {
        core::HashMap<u32, Samples>* byKey = m_histories.Find(netId);
        Samples* history = byKey != nullptr ? byKey->Find(key) : nullptr;
        if (history == nullptr)
            return nullptr;
        Compact(*history);
        return &history->samples;
    }

    bool SnapshotSmoother::Sample(u32 netId, u32 key, f64 renderMs, core::ObjectRef component) const
    {
        if (component.IsNull() || component.Type() == nullptr)
            return false;
        const core::HashMap<u32, Samples>* byKey = m_histories.Find(netId);
        const Samples* history = byKey != nullptr ? byKey->Find(key) : nullptr;
        if (history == nullptr || history->samples.Size() == history->head)
            return false;
        const SnapshotSample* first = history->samples.Data() + history->head;
        const usize count = history->samples.Size() - history->head;
        usize i = 0;
        while (i < count && !(first[i].timeMs >= renderMs))
            ++i;
        const SnapshotSample* a;
        const SnapshotSample* b;
        f32 t = 0.0f;
        if (i == 0)
            a = b = &first[0];
        else if (i == count)
            a = b = &first[count - 1];
        else
        {
            a = &first[i - 1];
            b = &first[i];
            const f64 span = b->timeMs - a->timeMs;
            t = span > 1e-9 ? static_cast<f32>((renderMs - a->timeMs) / span) : 0.0f;
        }
        core::Span<const core::PropertyInfo* const> fields = ReplicatedFieldsOf(component.Type());
        for (usize j = 0; j < fields.Size() && j < a->values.Size() && j < b->values.Size(); ++j)
        {
            const core::PropertyInfo* field = fields[j];
            if ((field->flags & core::kPropertyReadOnly) != 0 || field->Set == nullptr)
                continue;
            static_cast<void>(field->Set(component, InterpolateValue(a->values[j], b->values[j], t)));
        }
        return true;
    }

    void SnapshotSmoother::Apply(scene::Scene& scene, f64 renderMs) const
    {
        scene::ComponentStorage<NetworkComponent>* networked = NetworkStorage(scene);
        if (networked == nullptr || m_histories.IsEmpty())
            return;
        core::Span<scene::SceneSystem* const> systems = scene.Systems();
        networked->ForEach([&](NetworkComponent& c, scene::EntityHandle entity) {
            if (c.id.value == 0 || !scene.IsActive(entity) || m_histories.Find(c.id.value) == nullptr)
                return;
            for (scene::SceneSystem* system : systems)
            {
                scene::ComponentStorage<void>* storage = system->AsComponentStorage();
                if (storage == nullptr || !IsReflectedStorage(*storage))
                    continue;
                core::ObjectRef component = storage->GetComponent(entity);
                if (component.IsNull() || !IsSmoothableType(component.Type()))
                    continue;
                static_cast<void>(Sample(c.id.value, ComponentNetKey(storage->Name()), renderMs, component));
            }
        });
    }

    core::Quaternion NlerpQuaternion(const core::Quaternion& a, const core::Quaternion& b, f32 t)
    {
        const f32 d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
        const f32 s = d < 0.0f ? -1.0f : 1.0f;
        core::Quaternion r(core::Math::Lerp(a.x, s * b.x, t), core::Math::Lerp(a.y, s * b.y, t),
                           core::Math::Lerp(a.z, s * b.z, t), core::Math::Lerp(a.w, s * b.w, t));
        const f32 length = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
        if (length > 1e-6f)
            r = core::Quaternion(r.x / length, r.y / length, r.z / length, r.w / length);
        return r;
    }

    core::Variant InterpolateValue(const core::Variant& a, const core::Variant& b, f32 t)
    {
        auto lerp = [t](f32 x, f32 y) { return core::Math::Lerp(x, y, t); };
        if (const f32* x = a.TryGet<f32>())
        {
            const f32* y = b.TryGet<f32>();
            return core::Variant(lerp(*x, y != nullptr ? *y : *x));
        }
        if (const f64* x = a.TryGet<f64>())
        {
            const f64* y = b.TryGet<f64>();
            const f64 to = y != nullptr ? *y : *x;
            return core::Variant((to - *x) * static_cast<f64>(t) + *x);
        }
        if (const core::Float2* x = a.TryGet<core::Float2>())
        {
            const core::Float2* y = b.TryGet<core::Float2>();
            const core::Float2 to = y != nullptr ? *y : *x;
            return core::Variant(core::Float2(lerp(x->x, to.x), lerp(x->y, to.y)));
        }
        if (const core::Float3* x = a.TryGet<core::Float3>())
        {
            const core::Float3* y = b.TryGet<core::Float3>();
            const core::Float3 to = y != nullptr ? *y : *x;
            return core::Variant(core::Float3(lerp(x->x, to.x), lerp(x->y, to.y), lerp(x->z, to.z)));
        }
        if (const core::Float4* x = a.TryGet<core::Float4>())
        {
            const core::Float4* y = b.TryGet<core::Float4>();
            const core::Float4 to = y != nullptr ? *y : *x;
            return core::Variant(core::Float4(lerp(x->x, to.x), lerp(x->y, to.y), lerp(x->z, to.z), lerp(x->w, to.w)));
        }
        if (const core::Quaternion* x = a.TryGet<core::Quaternion>())
        {
            const core::Quaternion* y = b.TryGet<core::Quaternion>();
            return core::Variant(NlerpQuaternion(*x, y != nullptr ? *y : *x, t));
        }
        return a;
    }
} // namespace net
