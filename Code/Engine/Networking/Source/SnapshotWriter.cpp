// The server's snapshot writer: which storages yield blocks, the per-peer snapshot the encoding way
// (each entity's blocks encoded and compared with the peer's baseline), and the full snapshot. A
// scene whose storages keep their blocks as their records' bytes goes the dense way instead
// (DenseSnapshotWriter.cpp).

#include "Networking/Replicator.h"

#include "Core/Log.h"
#include "Scene/Scene.h"
#include "SnapshotBytes.h"
#include "SnapshotWriting.h"

#include <algorithm>
#include <cstring>

namespace net
{
    using namespace snapshot;

    namespace
    {
        void WriteGuid(WireWriter& writer, const core::Guid& guid)
        {
            writer.WriteU64(guid.high);
            writer.WriteU64(guid.low);
        }

        void WriteBlock(WireWriter& writer, core::StringView name, core::Span<const u8> bytes)
        {
            writer.WriteVarUint(static_cast<u32>(name.Size()));
            writer.WriteBytes(core::Span<const u8>(reinterpret_cast<const u8*>(name.Data()), name.Size()));
            writer.WriteVarUint(static_cast<u32>(bytes.Size()));
            writer.WriteBytes(bytes);
        }

        // A snapshot body's fields go in whole bytes from its start, so the bit writer would lay
        // them out as plain bytes (values least significant byte first, varuints in groups of 7
        // bits): they are gathered here a few dozen at a time and appended to the body in one copy.
        class BodyWriter
        {
        public:
            explicit BodyWriter(core::Array<u8>& body) : m_body(body) {}
            BodyWriter(const BodyWriter&) = delete;
            BodyWriter& operator=(const BodyWriter&) = delete;
            ~BodyWriter() { Flush(); }

            void WriteU8(u8 value)
            {
                Room(1);
                m_buffer[m_used++] = value;
            }
            void WriteU32(u32 value)
            {
                Room(4);
                for (u32 i = 0; i < 4; ++i)
                    m_buffer[m_used++] = static_cast<u8>(value >> (8 * i));
            }
            void WriteU64(u64 value)
            {
                WriteU32(static_cast<u32>(value));
                WriteU32(static_cast<u32>(value >> 32));
            }
            void WriteVarUint(u32 value)
            {
                Room(5);
                while (value >= 0x80)
                {
                    m_buffer[m_used++] = static_cast<u8>((value & 0x7f) | 0x80);
                    value >>= 7;
                }
                m_buffer[m_used++] = static_cast<u8>(value);
            }
            void WriteBytes(core::Span<const u8> bytes)
            {
                if (bytes.Size() <= kRoom - m_used)
                {
                    if (!bytes.IsEmpty())
                        std::memcpy(m_buffer + m_used, bytes.Data(), bytes.Size());
                    m_used += bytes.Size();
                    return;
                }
                Flush();
                m_body.AppendCopies(bytes.Data(), bytes.Size());
            }
            void Flush()
            {
                if (m_used != 0)
                    m_body.AppendCopies(m_buffer, m_used);
                m_used = 0;
            }

        private:
            static constexpr usize kRoom = 256;
            void Room(usize bytes)
            {
                if (kRoom - m_used < bytes)
                    Flush();
            }
            core::Array<u8>& m_body;
            u8 m_buffer[kRoom];
            usize m_used = 0;
        };

        void WriteGuid(BodyWriter& writer, const core::Guid& guid)
        {
            writer.WriteU64(guid.high);
            writer.WriteU64(guid.low);
        }

        void WriteBlock(BodyWriter& writer, core::StringView name, core::Span<const u8> bytes)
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
    } // namespace

    Replicator::~Replicator()
    {
        m_filter = {};
        m_spawnHook = {};
        m_baselines.Clear();
        m_ids.Clear();
    }

    void Replicator::ForgetPeer(u32 peer)
    {
        m_mayHold.Erase(peer);
        DropBaseline(peer);
    }

    void Replicator::SnapshotRefused(u32 peer, core::Span<const u32> despawned)
    {
        core::Array<u32>* held = m_mayHold.Find(peer);
        if (held == nullptr)
            held = m_mayHold.Insert(peer, core::Array<u32>());
        if (held == nullptr)
        {
            DropBaseline(peer);
            return;
        }
        if (const PeerBaseline* baseline = m_baselines.Find(peer))
        {
            for (const BaselineRecord& record : baseline->records)
            {
                if (!record.absent)
                    held->PushBack(record.netId);
            }
        }
        for (const u32 id : despawned)
            held->PushBack(id);
        std::sort(held->begin(), held->end());
        held->Resize(static_cast<usize>(std::unique(held->begin(), held->end()) - held->begin()));
        DropBaseline(peer);
    }

    void Replicator::HeldBeyondBaseline(u32 peer, core::Array<u32>& out) const
    {
        const core::Array<u32>* held = m_mayHold.Find(peer);
        if (held == nullptr)
            return;
        core::HashMap<u32, bool> known;
        if (const PeerBaseline* baseline = m_baselines.Find(peer))
        {
            for (const BaselineRecord& record : baseline->records)
            {
                if (!record.absent)
                    known.InsertOrAssign(record.netId, true);
            }
        }
        for (const u32 id : *held)
        {
            if (!known.Contains(id))
                out.PushBack(id);
        }
    }

    void Replicator::DropBaseline(u32 peer)
    {
        PeerBaseline* baseline = m_baselines.Find(peer);
        if (baseline == nullptr)
            return;
        // Its storage serves the next baseline built.
        if (baseline->records.Capacity() > m_spare.records.Capacity())
            std::swap(m_spare, *baseline);
        // And a few more serve the baselines of the peers after it.
        constexpr usize kRetiredKept = 4;
        if (baseline->records.Capacity() != 0 && m_retired.Size() < kRetiredKept)
            m_retired.PushBack(std::move(*baseline));
        m_baselines.Erase(peer);
    }

    void Replicator::GatherStorages(scene::Scene& scene)
    {
        // The storages that can yield a block, in system order.
        m_storages.Clear();
        m_storageKeys.Clear();
        m_storageOwn.Clear();
        for (scene::SceneSystem* system : scene.Systems())
        {
            scene::ComponentStorage<void>* storage = system->AsComponentStorage();
            if (storage == nullptr || storage->Name().IsEmpty())
                continue;
            if (storage->QueryReplication() == nullptr && ReplicatedFieldsOf(storage->ComponentType()).IsEmpty())
                continue;
            m_storages.PushBack(storage);
            m_storageKeys.PushBack(ComponentNetKey(storage->Name()));
            m_storageOwn.PushBack(storage->QueryReplication());
        }
    }

    // One snapshot the encoding way, stage by stage: the storages' state, the usual step's entities
    // where the peer's baseline has them, every other entity (each one's blocks encoded, compared
    // with its record and sent when changed), the despawns and the baseline's update.
    class Replicator::EncodedSnapshot
    {
    public:
        EncodedSnapshot(Replicator& replicator, scene::Scene& scene, scene::ComponentStorage<NetworkComponent>& networked, u32 peer,
                        PeerBaseline& old, u64 stamp)
            : r(replicator), scene(scene), networked(networked), peer(peer), old(old), next(replicator.m_spare), stamp(stamp),
              body(replicator.m_body)
        {
        }

        u64 Write(WireWriter& writer)
        {
            PrepareStorages();
            r.m_body.Clear();
            const usize visited = WriteUsualStep();
            if (visited == 0)
                networked.ForEach([this](NetworkComponent& c, scene::EntityHandle entity) { Visit(c, entity); });
            else
            {
                // Past the loop's entities, in the same dense order (none is pending removal).
                auto& ours = static_cast<NetworkComponentStorage&>(networked);
                const core::Span<NetworkComponent> components = ours.Dense();
                const core::Span<const scene::EntityHandle> owners = ours.Components();
                for (usize i = visited; i < components.Size(); ++i)
                    Visit(components[i], owners[i]);
            }
            // Fewer entities than records: the rest of the old baseline is not kept.
            if (inPlace && place != old.records.Size())
                StartRebuild();
            WriteDespawns();
            FinishBaseline();
            body.Flush();
            writer.WriteVarUint(static_cast<u32>(entries));
            writer.WriteBytes(r.m_body.AsSpan());
            return entries;
        }

    private:
        void PrepareStorages();
        usize WriteUsualStep();
        void StartRebuild();
        void Visit(NetworkComponent& c, scene::EntityHandle entity);
        BaselineRecord* RecordOf(u32 id, scene::EntityHandle entity, bool& atPlace, bool& skip);
        bool VisitTransform(const NetworkComponent& c, scene::EntityHandle entity, BaselineRecord* record, bool atPlace);
        void WriteTransformEntry(const NetworkComponent& c, bool known, const u8* sent);
        void EncodeBlocks(scene::EntityHandle entity);
        void CompareEncoded(const NetworkComponent& c, scene::EntityHandle entity, BaselineRecord* record, bool atPlace);
        void WriteChanged(const NetworkComponent& c, bool known, const PeerBaseline& made);
        usize EncodedEntryBytes(const NetworkComponent& c) const;
        void LeaveOut(BaselineRecord* record, bool atPlace);
        void WriteDespawns();
        void FinishBaseline();
        void WriteDespawn(u32 id)
        {
            body.WriteU32(id);
            body.WriteU8(1);
            ++entries;
        }

        Replicator& r;
        scene::Scene& scene;
        scene::ComponentStorage<NetworkComponent>& networked;
        const u32 peer;
        PeerBaseline& old;
        PeerBaseline& next;
        const u64 stamp;
        BodyWriter body;
        u64 entries = 0;
        // The usual scene replicates its networked transforms alone: each entity's one block is its
        // record's 40 bytes, compared and copied straight from the dense records.
        bool transformsOnly = false;
        u32 transformKey = 0;
        core::StringView transformName;
        // While every entity keeps its record's place and its blocks' keys and sizes, the old
        // baseline is updated in place; from the first that does not, the rest is built anew in
        // next (after a copy of the records before it).
        bool inPlace = true;
        usize place = 0;   // records so far in the baseline being made
        usize reached = 0; // old records this snapshot reached
    };

    u64 Replicator::WritePeerSnapshot(scene::Scene& scene, u32 peer, WireWriter& writer)
    {
        scene::ComponentStorage<NetworkComponent>* networked = NetworkStorage(scene);
        PeerBaseline* baseline = networked != nullptr ? m_baselines.Find(peer) : nullptr;
        if (networked != nullptr && baseline == nullptr)
            baseline = m_baselines.Insert(peer, PeerBaseline());
        if (baseline == nullptr)
        {
            writer.WriteVarUint(0);
            return 0;
        }
        const u64 stamp = ++m_stamp;
        m_writesAtStart = WritesOf(scene);
        // Set again only by a snapshot that leaves the baseline equal to the shared transforms.
        const u64 sharedAt = baseline->sharedVersion;
        baseline->sharedVersion = 0;
        GatherStorages(scene);
        // A scene whose every replicated storage keeps its blocks as its records' bytes is
        // written in one pass over the dense arrays.
        if (dynamic_cast<NetworkComponentStorage*>(networked) != nullptr && PrepareDense(*networked, stamp))
        {
            const u64 written = WriteDenseSnapshot(scene, peer, *baseline, stamp, sharedAt, writer);
            if (written != ~u64(0))
                return written;
        }
        DropAbsentRecords(*baseline);
        EncodedSnapshot snapshot(*this, scene, *networked, peer, *baseline, stamp);
        return snapshot.Write(writer);
    }

    void Replicator::EncodedSnapshot::PrepareStorages()
    {
        r.m_transformStorage = scene.FindStorage(core::TypeInfoOf<NetworkedTransform>());
        r.m_transforms = static_cast<scene::ComponentStorage<NetworkedTransform>*>(r.m_transformStorage);
        // The dense records stand for the entities only while none is pending removal.
        r.m_transformEntities = {};
        r.m_transformDense = {};
        r.m_transformCursor = 0;
        auto* ours = dynamic_cast<NetworkedTransformStorage*>(r.m_transformStorage);
        if (ours != nullptr && !ours->HasPendingRemovals())
        {
            r.m_transformEntities = ours->Components();
            r.m_transformDense = ours->Dense();
        }
        r.m_transformBytes = TransformBlockIsItsBytes();
        r.m_allPacked = true;
        r.m_storagePacked.Clear();
        r.m_storageTypes.Clear();
        for (usize s = 0; s < r.m_storages.Size(); ++s)
        {
            r.m_storageTypes.PushBack(r.m_storages[s]->ComponentType());
            const u32 packed = r.m_storageOwn[s] == nullptr ? PackedBlockBytes(r.m_storageTypes[s]) : 0;
            r.m_storagePacked.PushBack(packed);
            r.m_allPacked = r.m_allPacked && packed != 0;
        }
        // Blocks of fixed sizes that could make an entry larger than one may take go the way that
        // weighs each entity's entry.
        const bool fixedFits = r.LargestFixedEntry() <= r.m_maxEntryBytes;
        r.m_allPacked = r.m_allPacked && fixedFits;
        transformsOnly = fixedFits && r.m_transformBytes && r.m_storages.Size() == 1 && r.m_storages[0] == r.m_transformStorage &&
                         r.m_storageOwn[0] == nullptr && r.m_transformEntities.Size() != 0;
        transformKey = transformsOnly ? r.m_storageKeys[0] : 0;
        transformName = transformsOnly ? r.m_storages[0]->Name() : core::StringView();
    }

    // The usual step of the usual scene: every entity where the peer's baseline has it, with its
    // transform at the same dense place and one transform block. These go through a loop of their
    // own, their state in locals; the first entity that is not so, and every one after it, go the
    // general way. The entities it went through.
    usize Replicator::EncodedSnapshot::WriteUsualStep()
    {
        auto* networkStorage = dynamic_cast<NetworkComponentStorage*>(&networked);
        if (!transformsOnly || networkStorage == nullptr || networkStorage->HasPendingRemovals() || r.m_filter)
            return 0;
        const core::Span<NetworkComponent> components = networkStorage->Dense();
        const core::Span<const scene::EntityHandle> owners = networkStorage->Components();
        const usize count = components.Size() < old.records.Size() ? components.Size() : old.records.Size();
        const usize shared = count < r.m_transformEntities.Size() ? count : r.m_transformEntities.Size();
        BaselineRecord* records = old.records.Data();
        const BaselineBlock* blocks = old.blocks.Data();
        u8* kept = old.bytes.Data();
        const scene::EntityHandle* transformOwners = r.m_transformEntities.Data();
        const NetworkedTransform* transforms = r.m_transformDense.Data();
        usize i = 0;
        for (; i < shared; ++i)
        {
            const u32 id = components[i].id.value;
            const scene::EntityHandle entity = owners[i];
            BaselineRecord& record = records[i];
            if (id == 0 || record.netId != id || !(record.entity == entity) || record.blockCount != 1 || !(transformOwners[i] == entity))
                break;
            const BaselineBlock& block = blocks[record.firstBlock];
            if (block.key != transformKey || block.size != kTransformBlockBytes)
                break;
            record.stamp = stamp;
            u8* bytes = kept + block.offset;
            const u8* now = reinterpret_cast<const u8*>(&transforms[i]);
            if (SameTransformBytes(bytes, now))
                continue;
            CopyBytes(bytes, now, kTransformBlockBytes);
            body.WriteU32(id);
            body.WriteU8(0);
            body.WriteVarUint(1);
            WriteBlock(body, transformName, core::Span<const u8>(bytes, kTransformBlockBytes));
            ++entries;
        }
        place = i;
        reached = i;
        r.m_transformCursor = i;
        return i;
    }

    void Replicator::EncodedSnapshot::StartRebuild()
    {
        if (!inPlace)
            return;
        inPlace = false;
        next.records.Clear();
        next.blocks.Clear();
        next.bytes.Clear();
        // A scene of transforms alone gives each of its entities one record and one block.
        if (transformsOnly)
        {
            const usize count = networked.Count();
            next.records.Reserve(count);
            next.blocks.Reserve(count);
            next.bytes.Reserve(count * kTransformBlockBytes);
        }
        for (usize i = 0; i < place; ++i)
            next.records.PushBack(old.records[i]);
        const usize blocks = place < old.records.Size() ? old.records[place].firstBlock : old.blocks.Size();
        for (usize i = 0; i < blocks; ++i)
            next.blocks.PushBack(old.blocks[i]);
        const usize bytes = blocks < old.blocks.Size() ? old.blocks[blocks].offset : old.bytes.Size();
        next.bytes.Resize(bytes);
        if (bytes != 0 && next.bytes.Size() == bytes)
            CopyBytes(next.bytes.Data(), old.bytes.Data(), bytes);
    }

    // The peer's record of the id (at its place, or found by the index), null for one it has not;
    // skip when the entity is not replicated (its id another live entity's).
    BaselineRecord* Replicator::EncodedSnapshot::RecordOf(u32 id, scene::EntityHandle entity, bool& atPlace, bool& skip)
    {
        BaselineRecord* record = nullptr;
        atPlace = place < old.records.Size() && old.records[place].netId == id;
        skip = false;
        if (atPlace)
            record = &old.records[place];
        else
        {
            if (!old.indexBuilt)
            {
                old.indexById.Clear();
                for (usize i = 0; i < old.records.Size(); ++i)
                    old.indexById.InsertOrAssign(old.records[i].netId, static_cast<u32>(i));
                old.indexBuilt = true;
            }
            if (const u32* index = old.indexById.Find(id))
                record = &old.records[*index];
        }
        if (record == nullptr || !(record->entity == entity) || record->stamp == stamp)
        {
            // A new entity under the id, or a second one: an id owned by another live entity is
            // not replicated.
            const scene::EntityHandle* owner = r.m_ids.Find(id);
            if (owner != nullptr && !(*owner == entity) && scene.IsAlive(*owner))
            {
                skip = true;
                return nullptr;
            }
            if (record != nullptr && record->stamp == stamp)
                record = nullptr;
        }
        return record;
    }

    void Replicator::EncodedSnapshot::Visit(NetworkComponent& c, scene::EntityHandle entity)
    {
        const u32 id = c.id.value;
        if (id == 0)
            return;
        bool atPlace = false;
        bool skip = false;
        BaselineRecord* record = RecordOf(id, entity, atPlace, skip);
        const Opening opening = OpenVisit(record, skip, id, entity, stamp, r.m_filter, peer, reached);
        if (opening != Opening::Visit)
        {
            if (opening == Opening::Despawn)
                WriteDespawn(id);
            StartRebuild();
            return;
        }
        const bool known = record != nullptr;
        if (transformsOnly && VisitTransform(c, entity, record, atPlace))
            return;
        // Storages whose blocks are their fields' bytes are compared with the baseline field by
        // field, without encoding, while nothing about the entity's blocks changed.
        if (inPlace && known && atPlace && r.m_allPacked && r.ComparePackedInPlace(old, *record, entity))
        {
            ++place;
            if (!r.m_changed.IsEmpty())
                WriteChanged(c, true, old);
            return;
        }
        EncodeBlocks(entity);
        if (!r.EntryFits(scene, id, entity, EncodedEntryBytes(c)))
        {
            LeaveOut(record, atPlace);
            return;
        }
        CompareEncoded(c, entity, record, atPlace);
    }

    // The entity's whole entry as a spawn of the blocks just encoded.
    usize Replicator::EncodedSnapshot::EncodedEntryBytes(const NetworkComponent& c) const
    {
        usize bytes = SpawnHeadBytes(c.owner, r.m_entityBlocks.Size());
        for (const EntityBlock& block : r.m_entityBlocks)
            bytes += BlockBytes(block.storage->Name().Size(), block.size);
        return bytes;
    }

    // An entity no message can hold: the peer keeps what it holds of it (its record as it was,
    // nothing for one it lacks), so it is neither sent nor despawned, and once it fits again it
    // goes as the change from that record (a spawn for a peer that never had it).
    void Replicator::EncodedSnapshot::LeaveOut(BaselineRecord* record, bool atPlace)
    {
        if (record == nullptr)
            return;
        if (inPlace && atPlace)
        {
            ++place;
            return;
        }
        StartRebuild();
        BaselineRecord kept = *record;
        kept.firstBlock = static_cast<u32>(next.blocks.Size());
        kept.blockCount = 0;
        for (u32 b = 0; b < record->blockCount; ++b)
        {
            const BaselineBlock& block = old.blocks[record->firstBlock + b];
            const usize offset = next.bytes.Size();
            next.bytes.Resize(offset + block.size);
            if (next.bytes.Size() != offset + block.size)
                continue;
            CopyBytes(next.bytes.Data() + offset, old.bytes.Data() + block.offset, block.size);
            next.blocks.PushBack(BaselineBlock{block.key, static_cast<u32>(offset), block.size});
            ++kept.blockCount;
        }
        next.records.PushBack(kept);
        ++place;
    }

    usize Replicator::LargestFixedEntry() const
    {
        usize bytes = SpawnHeadBytes(~0u, m_storages.Size());
        for (usize s = 0; s < m_storages.Size(); ++s)
        {
            const u32 packed = m_storageOwn[s] == nullptr ? PackedBlockBytes(m_storages[s]->ComponentType()) : 0;
            if (packed == 0)
                return ~usize(0);
            bytes += BlockBytes(m_storages[s]->Name().Size(), packed);
        }
        return bytes;
    }

    bool Replicator::EntryFits(scene::Scene& scene, u32 id, scene::EntityHandle entity, usize bytes)
    {
        if (bytes <= m_maxEntryBytes)
        {
            if (!m_leftOut.IsEmpty() && m_leftOut.Erase(id))
                core::Log(core::LogLevel::Info, "Net", "entity {} ('{}') fits one message again ({} B); it is sent", id,
                          scene.GetName(entity), u64(bytes));
            return true;
        }
        if (m_leftOut.Contains(id))
            return false;
        // Ids of entities gone are swept out as the list doubles, so it holds what is alive.
        if (m_leftOut.Size() >= 2 * m_leftOutSwept + 16)
        {
            core::Array<u32> gone;
            for (const auto& entry : m_leftOut)
            {
                const scene::EntityHandle* owner = m_ids.Find(entry.key);
                if (owner == nullptr || !scene.IsAlive(*owner))
                    gone.PushBack(entry.key);
            }
            for (const u32 goneId : gone)
                m_leftOut.Erase(goneId);
            m_leftOutSwept = m_leftOut.Size();
        }
        m_leftOut.InsertOrAssign(id, u64(bytes));
        core::Log(core::LogLevel::Warning, "Net",
                  "entity {} ('{}') is left out of the snapshots: its entry of {} B is larger than one message takes ({} "
                  "B); the other entities go on, and it is sent once it fits",
                  id, scene.GetName(entity), u64(bytes), u64(m_maxEntryBytes));
        return false;
    }

    // A scene of transforms alone: the entity's record compared and copied straight from its dense
    // record (at the cursor, or found and the cursor moved there); false when it has none.
    bool Replicator::EncodedSnapshot::VisitTransform(const NetworkComponent& c, scene::EntityHandle entity, BaselineRecord* record,
                                                     bool atPlace)
    {
        const NetworkedTransform* t = nullptr;
        if (r.m_transformCursor < r.m_transformEntities.Size() && r.m_transformEntities[r.m_transformCursor] == entity)
            t = &r.m_transformDense[r.m_transformCursor];
        else if ((t = r.m_transforms->Get(entity)) != nullptr)
            r.m_transformCursor = static_cast<usize>(t - r.m_transformDense.Data());
        if (t == nullptr)
            return false;
        ++r.m_transformCursor;
        const bool known = record != nullptr;
        const u8* now = reinterpret_cast<const u8*>(t);
        const BaselineBlock* kept = known && record->blockCount == 1 ? &old.blocks[record->firstBlock] : nullptr;
        const bool fits = kept != nullptr && kept->key == transformKey && kept->size == kTransformBlockBytes;
        if (inPlace && !(fits && atPlace))
            StartRebuild();
        if (inPlace)
        {
            ++place;
            u8* bytes = old.bytes.Data() + kept->offset;
            if (SameTransformBytes(bytes, now))
                return true;
            CopyBytes(bytes, now, kTransformBlockBytes);
            WriteTransformEntry(c, known, bytes);
            return true;
        }
        bool same = false;
        for (u32 b = 0; known && b < record->blockCount; ++b)
        {
            const BaselineBlock& block = old.blocks[record->firstBlock + b];
            if (block.key != transformKey)
                continue;
            same = SameBytes(old.bytes.Data() + block.offset, block.size, now, kTransformBlockBytes);
            break;
        }
        const usize offset = next.bytes.Size();
        next.bytes.AppendCopies(now, kTransformBlockBytes);
        BaselineRecord added;
        added.netId = c.id.value;
        added.entity = entity;
        added.firstBlock = static_cast<u32>(next.blocks.Size());
        added.stamp = stamp;
        const u8* sent = nullptr;
        if (next.bytes.Size() == offset + kTransformBlockBytes)
        {
            next.blocks.PushBack(BaselineBlock{transformKey, static_cast<u32>(offset), kTransformBlockBytes});
            added.blockCount = 1;
            sent = same ? nullptr : next.bytes.Data() + offset;
        }
        next.records.PushBack(added);
        ++place;
        if (!known || sent != nullptr)
            WriteTransformEntry(c, known, sent);
        return true;
    }

    void Replicator::EncodedSnapshot::WriteTransformEntry(const NetworkComponent& c, bool known, const u8* sent)
    {
        body.WriteU32(c.id.value);
        body.WriteU8(known ? 0 : 2);
        if (!known)
        {
            WriteGuid(body, c.prefab);
            body.WriteVarUint(c.owner);
        }
        body.WriteVarUint(sent != nullptr ? 1u : 0u);
        if (sent != nullptr)
            WriteBlock(body, transformName, core::Span<const u8>(sent, kTransformBlockBytes));
        ++entries;
    }

    // The entity's blocks, encoded before anything is decided, into m_entityBlocks and m_entityBytes.
    void Replicator::EncodedSnapshot::EncodeBlocks(scene::EntityHandle entity)
    {
        r.m_entityBlocks.Clear();
        r.m_entityBytes.Clear();
        for (usize s = 0; s < r.m_storages.Size(); ++s)
        {
            scene::ComponentStorage<void>* storage = r.m_storages[s];
            const usize offset = r.m_entityBytes.Size();
            if (scene::ComponentReplication* own = r.m_storageOwn[s])
            {
                if (!storage->Has(entity) || !own->Capture(entity, r.m_bytes))
                    continue;
                r.m_entityBytes.Resize(offset + r.m_bytes.Size());
                if (r.m_entityBytes.Size() != offset + r.m_bytes.Size())
                    continue;
                CopyBytes(r.m_entityBytes.Data() + offset, r.m_bytes.Data(), r.m_bytes.Size());
            }
            else if (!AppendReplicatedComponent(storage->GetComponent(entity), r.m_entityBytes, r.m_scratch))
                continue;
            r.m_entityBlocks.PushBack(EntityBlock{storage, r.m_storageKeys[s], static_cast<u32>(offset),
                                                  static_cast<u32>(r.m_entityBytes.Size() - offset)});
        }
    }

    // The encoded blocks compared with the entity's record (in place while it fits, else in the
    // baseline being built), the changed ones listed in m_changed and sent.
    void Replicator::EncodedSnapshot::CompareEncoded(const NetworkComponent& c, scene::EntityHandle entity, BaselineRecord* record,
                                                     bool atPlace)
    {
        const bool known = record != nullptr;
        const core::Array<EntityBlock>& made = r.m_entityBlocks;
        const u8* madeBytes = r.m_entityBytes.Data();
        if (inPlace)
        {
            bool fits = known && atPlace && record->blockCount == made.Size();
            for (usize b = 0; fits && b < made.Size(); ++b)
            {
                const BaselineBlock& block = old.blocks[record->firstBlock + b];
                fits = block.key == made[b].key && block.size == made[b].size;
            }
            if (!fits)
                StartRebuild();
        }
        r.m_changed.Clear();
        if (inPlace)
        {
            for (usize b = 0; b < made.Size(); ++b)
            {
                const u32 index = record->firstBlock + static_cast<u32>(b);
                u8* bytes = old.bytes.Data() + old.blocks[index].offset;
                if (SameBytes(bytes, made[b].size, madeBytes + made[b].offset, made[b].size))
                    continue;
                CopyBytes(bytes, madeBytes + made[b].offset, made[b].size);
                r.m_changed.PushBack(ChangedRef{made[b].storage, index});
            }
        }
        else
        {
            BaselineRecord added;
            added.netId = c.id.value;
            added.entity = entity;
            added.firstBlock = static_cast<u32>(next.blocks.Size());
            added.blockCount = 0;
            added.stamp = stamp;
            for (const EntityBlock& block : made)
            {
                const u8* bytes = madeBytes + block.offset;
                bool same = false;
                for (u32 b = 0; known && b < record->blockCount; ++b)
                {
                    const BaselineBlock& kept = old.blocks[record->firstBlock + b];
                    if (kept.key != block.key)
                        continue;
                    same = SameBytes(old.bytes.Data() + kept.offset, kept.size, bytes, block.size);
                    break;
                }
                const usize offset = next.bytes.Size();
                next.bytes.Resize(offset + block.size);
                if (next.bytes.Size() != offset + block.size)
                    continue;
                CopyBytes(next.bytes.Data() + offset, bytes, block.size);
                if (!same)
                    r.m_changed.PushBack(ChangedRef{block.storage, static_cast<u32>(next.blocks.Size())});
                next.blocks.PushBack(BaselineBlock{block.key, static_cast<u32>(offset), block.size});
                ++added.blockCount;
            }
            next.records.PushBack(added);
        }
        ++place;
        if (known && r.m_changed.IsEmpty())
            return;
        WriteChanged(c, known, inPlace ? old : next);
    }

    // The entry of the blocks in m_changed (a spawn for an entity the peer lacks), their bytes in made.
    void Replicator::EncodedSnapshot::WriteChanged(const NetworkComponent& c, bool known, const PeerBaseline& made)
    {
        body.WriteU32(c.id.value);
        body.WriteU8(known ? 0 : 2);
        if (!known)
        {
            WriteGuid(body, c.prefab);
            body.WriteVarUint(c.owner);
        }
        body.WriteVarUint(static_cast<u32>(r.m_changed.Size()));
        for (const ChangedRef& changed : r.m_changed)
        {
            const BaselineBlock& block = made.blocks[changed.block];
            WriteBlock(body, changed.storage->Name(), core::Span<const u8>(made.bytes.Data() + block.offset, block.size));
        }
        ++entries;
    }

    void Replicator::EncodedSnapshot::WriteDespawns()
    {
        // Entities the peer was sent that no longer are: despawned, last.
        if (reached == old.records.Size())
            return;
        for (const BaselineRecord& record : old.records)
        {
            if (record.stamp != stamp)
                WriteDespawn(record.netId);
        }
    }

    void Replicator::EncodedSnapshot::FinishBaseline()
    {
        // Updated in place, the old index still holds; a baseline built anew gets its own when a
        // later snapshot first looks an entity up.
        if (inPlace)
            return;
        r.m_baselineWork += next.records.Size();
        old.indexBuilt = false;
        std::swap(next.records, old.records);
        std::swap(next.blocks, old.blocks);
        std::swap(next.bytes, old.bytes);
        // Built in this path's order and blocks: neither uniform nor known to rise.
        old.uniformLayout.Clear();
        old.idsAscending = false;
    }

    bool Replicator::PackedObjectsOf(const PeerBaseline& old, const BaselineRecord& record, scene::EntityHandle entity,
                                     void** objects, u32* storages, u32& yielded)
    {
        // The blocks the entity yields must be the record's, key for key and size for size.
        if (m_storages.Size() > kMaxPackedStorages)
            return false;
        yielded = 0;
        for (usize s = 0; s < m_storages.Size(); ++s)
        {
            core::ObjectRef component;
            if (m_storages[s] == m_transformStorage && m_transforms != nullptr)
            {
                // The transforms usually sit in the networked entities' order: the record after
                // the last one found is tried before the lookup.
                NetworkedTransform* t = nullptr;
                if (m_transformCursor < m_transformEntities.Size() && m_transformEntities[m_transformCursor] == entity)
                    t = &m_transformDense[m_transformCursor];
                else
                {
                    t = m_transforms->Get(entity);
                    if (t != nullptr && m_transformEntities.Size() != 0)
                        m_transformCursor = static_cast<usize>(t - m_transformDense.Data());
                }
                ++m_transformCursor;
                if (t != nullptr)
                    component = core::ObjectRef(t, m_storageTypes[s]);
            }
            else
                component = m_storages[s]->GetComponent(entity);
            if (component.IsNull())
                continue;
            if (component.Type() != m_storageTypes[s] || yielded >= record.blockCount)
                return false;
            const BaselineBlock& block = old.blocks[record.firstBlock + yielded];
            if (block.key != m_storageKeys[s] || block.size != m_storagePacked[s])
                return false;
            objects[yielded] = component.object;
            storages[yielded] = static_cast<u32>(s);
            ++yielded;
        }
        return yielded == record.blockCount;
    }

    bool Replicator::ComparePackedInPlace(PeerBaseline& old, const BaselineRecord& record, scene::EntityHandle entity)
    {
        void* objects[kMaxPackedStorages];
        u32 storages[kMaxPackedStorages];
        u32 yielded = 0;
        if (!PackedObjectsOf(old, record, entity, objects, storages, yielded))
            return false;
        // Compared first, written after: a field without an address leaves the entity to the
        // encoding path with the baseline untouched.
        bool changed[kMaxPackedStorages];
        const u8* runs[kMaxPackedStorages]; // the fields' bytes when they lie end to end in the object
        for (u32 b = 0; b < yielded; ++b)
        {
            const core::ObjectRef component(objects[b], m_storageTypes[storages[b]]);
            const BaselineBlock& block = old.blocks[record.firstBlock + b];
            const u8* at = old.bytes.Data() + block.offset;
            if (m_transformBytes && component.Type() == core::TypeInfoOf<NetworkedTransform>())
            {
                runs[b] = static_cast<const u8*>(component.object);
                changed[b] = !SameBytes(at, block.size, runs[b], kTransformBlockBytes);
                continue;
            }
            core::Span<const core::PropertyInfo* const> fields = ReplicatedFieldsOf(component.Type());
            // Members laid out as the block (the usual case) are compared as one run.
            const u8* run = nullptr;
            const u8* expected = nullptr;
            bool contiguous = true;
            for (const core::PropertyInfo* field : fields)
            {
                const u8* p = static_cast<const u8*>(field->Address(component));
                if (p == nullptr)
                    return false;
                if (run == nullptr)
                    run = p;
                else if (p != expected)
                    contiguous = false;
                expected = p + field->type->size;
            }
            runs[b] = contiguous ? run : nullptr;
            bool same = true;
            if (contiguous)
                same = SameBytes(at, block.size, run, block.size);
            else
            {
                for (const core::PropertyInfo* field : fields)
                {
                    const u32 size = field->type->size;
                    same = same && SameValueBytes(at, field->Address(component), size);
                    at += size;
                }
            }
            changed[b] = !same;
        }
        m_changed.Clear();
        for (u32 b = 0; b < yielded; ++b)
        {
            if (!changed[b])
                continue;
            const core::ObjectRef component(objects[b], m_storageTypes[storages[b]]);
            const BaselineBlock& block = old.blocks[record.firstBlock + b];
            u8* at = old.bytes.Data() + block.offset;
            if (runs[b] != nullptr)
                CopyBytes(at, runs[b], block.size);
            else
            {
                for (const core::PropertyInfo* field : ReplicatedFieldsOf(component.Type()))
                {
                    CopyValueBytes(at, field->Address(component), field->type->size);
                    at += field->type->size;
                }
            }
            m_changed.PushBack(ChangedRef{m_storages[storages[b]], record.firstBlock + b});
        }
        return true;
    }

    void Replicator::DropAbsentRecords(PeerBaseline& baseline)
    {
        const usize count = baseline.records.Size();
        usize kept = 0;
        for (usize r = 0; r < count; ++r)
        {
            if (!baseline.records[r].absent)
                baseline.records[kept++] = baseline.records[r];
        }
        if (kept == count)
            return;
        // The blocks of the dropped records stay, unreferenced; the records no longer sit at
        // their index's bytes.
        baseline.records.Resize(kept);
        baseline.uniformLayout.Clear();
        baseline.indexBuilt = false;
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

} // namespace net
