// The dense snapshot writer: a scene whose every replicated storage keeps its blocks as its
// records' bytes is written in one pass over the storages' dense records, stage by stage (see
// Replicator::DenseSnapshot): the body's room, the entities the peer's baseline holds at their
// places, the rest with the baseline rebuilt, the despawns and the baseline's update.

#include "Networking/Replicator.h"

#include "Scene/Scene.h"
#include "SnapshotBytes.h"
#include "SnapshotWriting.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace net
{
    using namespace snapshot;

    namespace
    {
        // What a first snapshot's pass over transforms made: the body's end, the records made, the
        // last one's id and whether their ids rise.
        struct FirstTransforms
        {
            u8* to;
            usize made;
            u32 lastId;
            bool ascending;
        };

        // One entity of a first snapshot's pass: its record (the second half, the same for every
        // record, prepared once) and its spawn entry, with its block's bytes at its place among those
        // made when they do not lie at its own index (kept in one run after the pass otherwise).
        // Sixteen bytes held in a vector register.
        using Bytes16 = u8 __attribute__((vector_size(16)));

        template <bool kKeepBytes>
        CORE_FORCEINLINE u8* WriteFirstTransform(const NetworkComponent& c, scene::EntityHandle entity, u32 id, const u8* now,
                                                 usize made, Bytes16 recordTail, const PaddedHead& head, Bytes16 owned0,
                                                 Bytes16 owned1, usize ownedSize, BaselineRecord* records, u8* bytes, u8* to)
        {
            const u64 w0 = Load64(now);
            const u64 w1 = Load64(now + 8);
            const u64 w2 = Load64(now + 16);
            const u64 w3 = Load64(now + 24);
            const u64 w4 = Load64(now + 32);
            if constexpr (kKeepBytes)
            {
                u8* const kept = bytes + made * kTransformBlockBytes;
                Store64(kept, w0);
                Store64(kept + 8, w1);
                Store64(kept + 16, w2);
                Store64(kept + 24, w3);
                Store64(kept + 32, w4);
            }
            const u32 firstBlock = static_cast<u32>(made);
            u8* const record = reinterpret_cast<u8*>(records + made);
            std::memcpy(record, &id, 4);
            std::memcpy(record + 4, &entity, 8);
            std::memcpy(record + 12, &firstBlock, 4);
            std::memcpy(record + 16, &recordTail, 16);
            std::memcpy(to, &id, 4);
            to[4] = 2;
            const u64 words[2] = {c.prefab.high, c.prefab.low};
            std::memcpy(to + 5, words, 16); // each word least significant byte first
            to += 21;
            u32 value = c.owner;
            if (CORE_LIKELY(value < 0x80))
            {
                // An owner of one byte: the owner, the block count and the head are one run.
                std::memcpy(to, &owned0, 16);
                std::memcpy(to + 16, &owned1, 16);
                to[0] = static_cast<u8>(value);
                to += ownedSize;
            }
            else
            {
                while (value >= 0x80)
                {
                    *to++ = static_cast<u8>((value & 0x7f) | 0x80);
                    value >>= 7;
                }
                *to++ = static_cast<u8>(value);
                *to++ = 1;
                to = head.CopyTo(to);
            }
            Store64(to, w0);
            Store64(to + 8, w1);
            Store64(to + 16, w2);
            Store64(to + 24, w3);
            Store64(to + 32, w4);
            return to + kTransformBlockBytes;
        }

        // The blocks of a first snapshot's records, which differ only by their index.
        void FillTransformBlocks(BaselineBlock* blocks, usize made, u32 key)
        {
            // Four blocks are three 16-byte rows of key, offset and size: the rows kept in registers,
            // their offsets raised by four blocks' bytes a turn.
            static_assert(sizeof(BaselineBlock) == 12 && offsetof(BaselineBlock, key) == 0 && offsetof(BaselineBlock, offset) == 4 &&
                              offsetof(BaselineBlock, size) == 8,
                          "four blocks written as three 16-byte rows");
            using Row = u32 __attribute__((vector_size(16)));
            constexpr u32 kSize = kTransformBlockBytes;
            constexpr u32 kStep = 4 * kSize;
            Row row0 = {key, 0, kSize, key};
            Row row1 = {kSize, kSize, key, 2 * kSize};
            Row row2 = {kSize, key, 3 * kSize, kSize};
            const Row step0 = {0, kStep, 0, 0};
            const Row step1 = {kStep, 0, 0, kStep};
            const Row step2 = {0, 0, kStep, 0};
            usize r = 0;
            u8* const blockBytes = reinterpret_cast<u8*>(blocks);
            for (; r + 4 <= made; r += 4)
            {
                u8* const at = blockBytes + r * sizeof(BaselineBlock);
                std::memcpy(at, &row0, 16);
                std::memcpy(at + 16, &row1, 16);
                std::memcpy(at + 32, &row2, 16);
                row0 += step0;
                row1 += step1;
                row2 += step2;
            }
            for (; r < made; ++r)
                blocks[r] = BaselineBlock{key, static_cast<u32>(r * kTransformBlockBytes), kTransformBlockBytes};
        }

        // Whether a first snapshot's pass passes over the entity at e. Unfiltered, the usual
        // entity (an id, its owner check kept) is told in one branch; any other asks skip.
        template <bool kUnfiltered, typename Check, typename Skip>
        CORE_FORCEINLINE bool PassedOver(const Check* checks, usize e, u32 id, scene::EntityHandle entity, Skip* skip)
        {
            if constexpr (kUnfiltered)
            {
                u64 kept;
                u64 now;
                std::memcpy(&kept, &checks[e].entity, 8);
                std::memcpy(&now, &entity, 8);
                if (CORE_LIKELY(((kept ^ now) | (checks[e].id ^ id)) == 0 && id != 0))
                    return false;
            }
            return skip->SkipsFirst(e, id, entity);
        }

        // A first snapshot's pass over transforms in the networked entities' order (the peer knows
        // none), the transform records laid end to end (40 bytes each), their head short enough to
        // follow an owner and a block count in one padded run: each entity not passed over gets a
        // record, a block and its bytes at its index among those made and a spawn entry. Until the
        // first entity passed over, the blocks' bytes lie in the baseline as the records lie in the
        // storage, so they are copied in one run after; the blocks, which differ only by their index,
        // are filled in a pass of their own. Unfiltered, the usual entity (an id, its owner check
        // kept) is told in one branch; any other asks skip whether it is passed over. Out of line, so
        // that the loop has the registers to itself.
        template <bool kUnfiltered, typename Check, typename Skip>
        CORE_NOINLINE FirstTransforms WriteFirstTransforms(const NetworkComponent* networked, const scene::EntityHandle* entities,
                                                           usize count, const u8* transforms, u32 key, u64 stamp,
                                                           const PaddedHead& sharedHead, BaselineRecord* records,
                                                           BaselineBlock* blocks, u8* bytes, u8* to, const Check* checks,
                                                           Skip* skip)
        {
            static_assert(sizeof(scene::EntityHandle) == 8, "an entity compared as one word");
            static_assert(sizeof(BaselineRecord) == 32 && offsetof(BaselineRecord, netId) == 0 &&
                              offsetof(BaselineRecord, entity) == 4 && offsetof(BaselineRecord, firstBlock) == 12 &&
                              offsetof(BaselineRecord, blockCount) == 16 && offsetof(BaselineRecord, absent) == 20 &&
                              offsetof(BaselineRecord, stamp) == 24,
                          "a record written as its first fields and a second half the same for all");
            // Copies the entries' stores cannot reach, so that they stay in registers: the head, and
            // owner 0 and one block before it, as most entries begin.
            const PaddedHead head = sharedHead;
            PaddedHead ownedHead;
            ownedHead.bytes[1] = 1;
            std::memcpy(ownedHead.bytes + 2, head.bytes, head.size);
            ownedHead.size = head.size + 2;
            Bytes16 owned0;
            Bytes16 owned1;
            std::memcpy(&owned0, ownedHead.bytes, 16);
            std::memcpy(&owned1, ownedHead.bytes + 16, 16);
            const usize ownedSize = ownedHead.size;
            static_assert(kHeadPad == 32, "the owner's run held in two registers");
            u8 tail[16] = {};
            const u32 blockCount = 1;
            std::memcpy(tail, &blockCount, 4);
            std::memcpy(tail + 8, &stamp, 8);
            Bytes16 recordTail;
            std::memcpy(&recordTail, tail, 16);
            usize made = 0;
            u32 lastId = 0; // below every id made (none is 0)
            bool ascending = true;
            usize e = 0;
            for (; e < count; ++e)
            {
                const scene::EntityHandle entity = entities[e];
                const NetworkComponent& c = networked[e];
                const u32 id = c.id.value;
                if (PassedOver<kUnfiltered>(checks, e, id, entity, skip))
                {
                    ++e; // asked once: the loop after starts past it
                    break;
                }
                ascending &= lastId < id;
                lastId = id;
                to = WriteFirstTransform<false>(c, entity, id, transforms + e * kTransformBlockBytes, made, recordTail, head,
                                                owned0, owned1, ownedSize, records, bytes, to);
                ++made;
            }
            if (made != 0)
                std::memcpy(bytes, transforms, made * kTransformBlockBytes);
            for (; e < count; ++e)
            {
                const scene::EntityHandle entity = entities[e];
                const NetworkComponent& c = networked[e];
                const u32 id = c.id.value;
                if (PassedOver<kUnfiltered>(checks, e, id, entity, skip))
                    continue;
                ascending &= lastId < id;
                lastId = id;
                to = WriteFirstTransform<true>(c, entity, id, transforms + e * kTransformBlockBytes, made, recordTail, head,
                                               owned0, owned1, ownedSize, records, bytes, to);
                ++made;
            }
            FillTransformBlocks(blocks, made, key);
            return FirstTransforms{to, made, lastId, ascending};
        }
    } // namespace

    namespace
    {
        // A block compared and copied by its size: the transforms' five words, one word, or word
        // by word.
        CORE_FORCEINLINE bool SameRun(const u8* x, const u8* y, usize size)
        {
            if (size == kTransformBlockBytes)
                return SameTransformBytes(x, y);
            if (size == 8)
                return Load64(x) == Load64(y);
            return SameBytes(x, size, y, size);
        }
        CORE_FORCEINLINE void CopyRun(u8* to, const u8* from, usize size)
        {
            if (size == kTransformBlockBytes)
                CopyTransformBytes(to, from);
            else if (size == 8)
                Store64(to, Load64(from));
            else
                CopyBytes(to, from, size);
        }
        inline u8* PutHead(u8* to, bool padded, const PaddedHead& head, const u8* raw, usize size)
        {
            if (padded)
                return head.CopyTo(to);
            std::memcpy(to, raw, size);
            return to + size;
        }
    } // namespace

    inline bool Replicator::IsPending(scene::EntityHandle entity, u32 bit, u64 stamp) const
    {
        if (entity.index >= m_pendingMarks.Size())
            return false;
        const PendingMark& mark = m_pendingMarks[entity.index];
        return mark.stamp == stamp && mark.generation == entity.generation && (mark.storages & bit) != 0;
    }

    namespace
    {
        // The varuint's bytes appended to out.
        void AppendVarUint(core::Array<u8>& out, u32 value)
        {
            u8 bytes[5];
            usize used = 0;
            for (u32 v = value;; v >>= 7)
            {
                bytes[used++] = static_cast<u8>(v >= 0x80 ? (v & 0x7f) | 0x80 : v);
                if (v < 0x80)
                    break;
            }
            out.AppendCopies(bytes, used);
        }
    } // namespace

    bool Replicator::LocateDenseRecords(DenseStorage& dense)
    {
        // The records' place, from the first live one and checked at the last: a storage of any
        // other layout is left to the encoding path.
        scene::ComponentStorage<void>* storage = dense.storage;
        const core::TypeInfo* type = storage->ComponentType();
        const core::Span<const scene::EntityHandle> entities = storage->Components();
        core::ObjectRef first;
        usize firstAt = 0;
        for (; firstAt < entities.Size() && first.IsNull(); ++firstAt)
            first = storage->GetComponent(entities[firstAt]);
        if (first.IsNull())
            return true;
        --firstAt;
        if (first.Type() != type)
            return false;
        const u8* object = static_cast<const u8*>(first.object);
        const u8* run = nullptr;
        const u8* expected = nullptr;
        for (const core::PropertyInfo* field : ReplicatedFieldsOf(type))
        {
            const u8* at = static_cast<const u8*>(field->Address(first));
            if (at == nullptr || (run != nullptr && at != expected))
                return false;
            if (run == nullptr)
                run = at;
            expected = at + field->type->size;
        }
        if (run == nullptr || run < object || static_cast<usize>(expected - run) != dense.size ||
            static_cast<usize>(expected - object) > dense.stride)
            return false;
        dense.run = static_cast<u32>(run - object);
        dense.records = object - firstAt * dense.stride;
        dense.count = entities.Size();
        for (usize i = entities.Size(); i-- > firstAt + 1;)
        {
            const core::ObjectRef last = storage->GetComponent(entities[i]);
            if (last.IsNull())
                continue;
            return last.object == dense.records + i * dense.stride;
        }
        return true;
    }

    void Replicator::MarkPending(core::Span<const scene::EntityHandle> pending, u32 bit, u64 stamp)
    {
        for (const scene::EntityHandle entity : pending)
        {
            if (entity.index == scene::EntityHandle::kInvalidIndex)
                continue;
            if (entity.index >= m_pendingMarks.Size())
            {
                m_pendingMarks.Resize(entity.index + 1);
                if (m_pendingMarks.Size() <= entity.index)
                    continue;
            }
            PendingMark& at = m_pendingMarks[entity.index];
            if (at.stamp != stamp || at.generation != entity.generation)
                at = PendingMark{stamp, entity.generation, 0};
            at.storages |= bit;
            m_anyPending = true;
        }
    }

    void Replicator::ListPendingPlaces(scene::ComponentStorage<NetworkComponent>& networked)
    {
        m_networkedPendingAt.Clear();
        for (const scene::EntityHandle entity : networked.PendingRemovals())
        {
            const u32 at = networked.IndexOf(entity);
            if (at != scene::ComponentStorage<NetworkComponent>::kNone)
                m_networkedPendingAt.PushBack(at);
        }
        std::sort(m_networkedPendingAt.begin(), m_networkedPendingAt.end());
        m_transformPendingAt.Clear();
        if (m_dense.Size() == 1 && m_dense[0].pending && m_dense[0].storage->ComponentType() == core::TypeInfoOf<NetworkedTransform>())
        {
            auto& transforms = static_cast<scene::ComponentStorage<NetworkedTransform>&>(*m_dense[0].storage);
            for (const scene::EntityHandle entity : transforms.PendingRemovals())
            {
                const u32 at = transforms.IndexOf(entity);
                if (at != scene::ComponentStorage<NetworkedTransform>::kNone)
                    m_transformPendingAt.PushBack(at);
            }
            std::sort(m_transformPendingAt.begin(), m_transformPendingAt.end());
        }
    }

    bool Replicator::PrepareDense(scene::ComponentStorage<NetworkComponent>& networked, u64 stamp)
    {
        m_dense.Clear();
        m_denseHeads.Clear();
        m_anyPending = false;
        // Bit 31 is the networked storage's.
        constexpr usize kMaxDense = 31;
        if (m_storages.Size() > kMaxDense || LargestFixedEntry() > m_maxEntryBytes)
            return false;
        for (usize s = 0; s < m_storages.Size(); ++s)
        {
            scene::ComponentStorage<void>* storage = m_storages[s];
            const core::TypeInfo* type = storage->ComponentType();
            const u32 packed = m_storageOwn[s] == nullptr ? PackedBlockBytes(type) : 0;
            if (packed == 0 || type == nullptr || type->size == 0)
                return false;
            DenseStorage dense{};
            dense.storage = storage;
            dense.stride = type->size;
            dense.size = packed;
            dense.key = m_storageKeys[s];
            dense.entities = storage->Components().Data();
            dense.pending = !storage->PendingRemovals().IsEmpty();
            if (!LocateDenseRecords(dense))
                return false;
            // The block's name and size, written before its bytes in every entry.
            const core::StringView name = storage->Name();
            dense.head = static_cast<u32>(m_denseHeads.Size());
            AppendVarUint(m_denseHeads, static_cast<u32>(name.Size()));
            m_denseHeads.AppendCopies(reinterpret_cast<const u8*>(name.Data()), name.Size());
            AppendVarUint(m_denseHeads, packed);
            dense.headSize = static_cast<u32>(m_denseHeads.Size() - dense.head);
            m_dense.PushBack(dense);
        }
        if (m_dense.Size() != m_storages.Size())
            return false;
        // Entities pending removal, marked by entity index once: the pass asks a mark, not a list.
        MarkPending(networked.PendingRemovals(), 1u << 31, stamp);
        for (usize s = 0; s < m_dense.Size(); ++s)
        {
            if (m_dense[s].pending)
                MarkPending(m_dense[s].storage->PendingRemovals(), 1u << s, stamp);
        }
        ListPendingPlaces(networked);
        return true;
    }

    const u8* Replicator::DenseRecord(DenseStorage& dense, scene::EntityHandle entity, u32 bit, u64 stamp)
    {
        usize at = dense.cursor;
        if (at >= dense.count || !(dense.entities[at] == entity))
        {
            // Not where the last one was followed: looked up, and the cursor moved there.
            const core::ObjectRef found = dense.storage->GetComponent(entity);
            if (found.IsNull() || dense.count == 0)
                return nullptr;
            const usize offset = static_cast<usize>(static_cast<const u8*>(found.object) - dense.records);
            at = offset / dense.stride;
            if (offset % dense.stride != 0 || at >= dense.count || !(dense.entities[at] == entity))
                return nullptr;
        }
        dense.cursor = at + 1;
        if (dense.pending && IsPending(entity, bit, stamp))
            return nullptr;
        return dense.records + at * dense.stride + dense.run;
    }

    usize Replicator::FindBaselineRecord(PeerBaseline& baseline, u32 id)
    {
        const usize count = baseline.records.Size();
        if (baseline.idsAscending)
        {
            const BaselineRecord* first = baseline.records.Data();
            const BaselineRecord* at =
                std::lower_bound(first, first + count, id, [](const BaselineRecord& r, u32 key) { return r.netId < key; });
            return at != first + count && at->netId == id ? static_cast<usize>(at - first) : count;
        }
        if (!baseline.indexBuilt)
        {
            baseline.indexById.Clear();
            for (usize r = 0; r < count; ++r)
                baseline.indexById.InsertOrAssign(baseline.records[r].netId, static_cast<u32>(r));
            baseline.indexBuilt = true;
        }
        const u32* index = baseline.indexById.Find(id);
        return index != nullptr ? *index : count;
    }


    // One dense snapshot's writing, stage by stage: the body's room, the entities the peer's baseline
    // holds at their places (updated in place, their change list written at once), the rest (the
    // baseline rebuilt), the despawns, and the baseline's update.
    class Replicator::DenseSnapshot
    {
    public:
        DenseSnapshot(Replicator& replicator, scene::Scene& scene, u32 peer, PeerBaseline& old, u64 stamp, u64 sharedAt)
            : r(replicator), scene(scene), peer(peer), old(old), next(replicator.m_spare), stamp(stamp), sharedAt(sharedAt)
        {
            auto& networked = static_cast<NetworkComponentStorage&>(*NetworkStorage(scene));
            networkedStorage = &networked;
            components = networked.Dense();
            owners = networked.Components();
            count = components.Size();
            storages = r.m_dense.Size();
            oldCount = old.records.Size();
            heads = r.m_denseHeads.Data();
        }

        // The snapshot's entry count, or ~0 (nothing written) without room for its body.
        u64 Write(WireWriter& writer)
        {
            if (!OpenBody(writer))
                return ~u64(0);
            PrepareOwnerChecks();
            PrepareLayout();
            // Room for a despawn of every entity pending removal, taken before the pass.
            r.m_leftAbsent.Clear();
            r.m_leftAbsent.Reserve(r.m_networkedPendingAt.Size());
            WriteInPlace();
            if (storages == 1 && r.m_dense[0].size == kTransformBlockBytes && (i < count || place != oldCount))
                WriteTransformsRebuilt();
            for (; i < count; ++i)
                WriteEntity(i);
            // Fewer entities than records: the rest of the old baseline is not kept.
            if (inPlace && place != oldCount)
                StartRebuild();
            WriteDespawns();
            FinishBaseline();
            // Nothing after the shared copy's update wrote a record: it equals them at the
            // counts as they stand now (the writer's own look-ups counted with them).
            if (sharedUpdated)
            {
                r.m_shared.seen = WritesOf(scene);
                r.m_shared.seenKnown = r.m_shared.seen.transforms != nullptr;
            }
            return CloseBody(writer);
        }

        // Whether a first snapshot's pass passes over the entity: no id, an id another live entity
        // owns, or refused by the filter.
        bool SkipsFirst(usize e, u32 id, scene::EntityHandle entity)
        {
            return id == 0 || OthersId(e, id, entity) || (r.m_filter && !r.m_filter(peer, id, entity));
        }

    private:
        // The state of the loop over transforms alone whose baseline is rebuilt.
        struct TransformRebuild;

        bool OpenBody(WireWriter& writer);
        u64 CloseBody(WireWriter& writer);
        void PrepareOwnerChecks();
        bool OthersId(usize at, u32 id, scene::EntityHandle entity);
        void PrepareLayout();
        bool SameLayout(const PeerBaseline& baseline) const
        {
            return baseline.uniformLayout.Size() == 2 * storages &&
                   (storages == 0 || std::memcmp(baseline.uniformLayout.Data(), layout, 8 * storages) == 0);
        }
        void StartRebuild();
        void WriteInPlace();
        // One storage's state for the in-place loop over any storages, in locals.
        struct StorageLocal
        {
            const scene::EntityHandle* entities;
            const u8* records; // the first record's block
            usize stride;
            usize count;
            usize cursor;
            usize offset; // the block's place in a baseline record's bytes
            const u8* head;
            u32 headSize;
            u32 size;
            u32 bit;
            bool pending;
            bool padded; // its head copied as a fixed run
            PaddedHead paddedHead;
        };
        StorageLocal LocalOf(usize s) const;
        // The in-place loops' checks of an entity, in their order: whether it and its id are where
        // the baseline's record has them; whether it is left out of the loop (its record absent,
        // or it pending removal from the networked storage or, when storagePending, the first
        // storage); whether the filter refuses it (then refused is set).
        CORE_FORCEINLINE static bool AtRecord(scene::EntityHandle entity, u32 id, const BaselineRecord& record)
        {
            return id != 0 && record.netId == id && record.entity == entity;
        }
        CORE_FORCEINLINE bool LeftOut(scene::EntityHandle entity, const BaselineRecord& record, bool anyPending, bool storagePending) const
        {
            return record.absent ||
                   (anyPending && (r.IsPending(entity, kNetworkedBit, stamp) || (storagePending && r.IsPending(entity, 1u, stamp))));
        }
        CORE_FORCEINLINE bool Refuses(bool filtered, u32 id, scene::EntityHandle entity)
        {
            if (!filtered || r.m_filter(peer, id, entity))
                return false;
            refused = true;
            return true;
        }
        static u8* PutChangedBlocks(u8* to, u32 id, const StorageLocal* local, const u32* which, u32 changes, const u8* at);
        template <usize kEach, bool kAligned>
        void InPlaceAnyStorages();
        void InPlaceTwoAligned();
        template <bool kAligned, bool kListed>
        void InPlaceTransforms();
        bool PatchTransform();
        bool FollowOrder(bool aligned);
        bool FillPlace(usize e);
        bool AppendNew(bool aligned);
        bool DropTail();
        bool HeldElsewhere(const BaselineRecord& record) const;
        bool SpawnAfterDespawn(u32 id) const;
        // How the shared copy stands to the records at this snapshot's start: unknown, equal to
        // them, or equal but for the places the last capture (the only writer since) changed.
        enum class Standing : u8
        {
            Unknown,
            Same,
            Captured,
        };
        Standing SharedStanding() const;
        void UpdateShared(Standing standing);
        bool TakeCapture();
        bool ListStructure();
        bool FollowsStructure() const;
        bool PendingFollowable() const;
        bool MarksStand() const;
        bool WriteSharedChanges();
        void DespawnRefused();
        void WriteTransformsRebuilt();
        bool WriteFirstInOrder(TransformRebuild& s);
        void RebuildTransform(TransformRebuild& s);
        BaselineRecord* RebuiltRecordOf(TransformRebuild& s, u32 id);
        void PutRebuiltEntry(TransformRebuild& s, const NetworkComponent& c, bool known, const u8* sent);
        const u8* RebuiltTransformNow(TransformRebuild& s, scene::EntityHandle entity);
        bool RebuiltTransformSame(TransformRebuild& s, const BaselineRecord& record, const u8* now) const;
        void WriteEntity(usize at);
        BaselineRecord* KnownRecordOf(usize at, u32 id, scene::EntityHandle entity, bool& atPlace, bool& skip);
        u32 FindPresent(scene::EntityHandle entity);
        void UpdateInPlace(u32 id, BaselineRecord& record);
        void AppendRebuilt(const NetworkComponent& c, scene::EntityHandle entity, const BaselineRecord* record);
        void WriteDespawns();
        void FinishBaseline();

        void PutU32(u32 value)
        {
            std::memcpy(out, &value, 4);
            out += 4;
        }
        void PutVarUint(u32 value)
        {
            while (value >= 0x80)
            {
                *out++ = static_cast<u8>((value & 0x7f) | 0x80);
                value >>= 7;
            }
            *out++ = static_cast<u8>(value);
        }
        void PutDespawn(u32 id)
        {
            PutU32(id);
            *out++ = 1;
            ++entries;
        }
        void PutBlock(const DenseStorage& dense, const u8* bytes)
        {
            std::memcpy(out, heads + dense.head, dense.headSize);
            out += dense.headSize;
            if (dense.size == kTransformBlockBytes)
                CopyTransformBytes(out, bytes);
            else
                std::memcpy(out, bytes, dense.size);
            out += dense.size;
        }
        static bool Same(const u8* x, const u8* y, u32 size)
        {
            return size == kTransformBlockBytes ? SameTransformBytes(x, y) : SameBytes(x, size, y, size);
        }

        static constexpr u32 kNetworkedBit = 1u << 31;
        Replicator& r;
        scene::Scene& scene;
        const u32 peer;
        PeerBaseline& old;
        PeerBaseline& next;
        const u64 stamp;
        const u64 sharedAt; // the shared version the peer's baseline equalled, 0 for none
        NetworkComponentStorage* networkedStorage = nullptr;
        core::Span<NetworkComponent> components;
        core::Span<const scene::EntityHandle> owners;
        usize count = 0;
        usize storages = 0;
        usize oldCount = 0;
        const u8* heads = nullptr;
        // The body: straight in the writer after room for the count (direct), else in m_body.
        u8* direct = nullptr;
        usize countRoom = 1;
        usize room = 0;
        u8* start = nullptr;
        u8* out = nullptr;
        u64 entries = 0;
        OwnerCheck* ownerChecks = nullptr;
        usize ownerCheckCount = 0;
        // While every entity keeps its record's place and its blocks' keys and sizes, the old
        // baseline is updated in place; from the first that does not, the rest is built anew in
        // next (after a copy of the records before it).
        bool inPlace = true;
        usize place = 0;   // records so far in the baseline being made
        usize reached = 0; // old records this snapshot reached
        usize cursor = 0;  // the old record after the last one found
        // The storages' keys and sizes, as a uniform baseline records them.
        u32 layout[64] = {};
        usize recordBytes = 0;
        usize blockOffsets[32] = {};
        bool nextUniform = false;
        bool nextAscending = false;
        usize bytesUsed = 0; // of next.bytes
        // Set while a rebuild about to fill every record and block by index starts: they keep
        // their size (overwritten from the front), as growing from empty would fill them first.
        bool keepRecordRoom = false;
        usize i = 0; // the networked entity written next
        bool refused = false;
        bool absentLeft = false; // a record was left absent (the baseline lacks an entity it lists)
        bool sharedUpdated = false; // the shared copy was made equal to the records
        const u8* present[32] = {};
        u32 changed[32] = {};
    };

    bool Replicator::DenseSnapshot::OpenBody(WireWriter& writer)
    {
        usize blockBytes = 0;
        for (DenseStorage& dense : r.m_dense)
        {
            dense.cursor = 0;
            blockBytes += dense.headSize + dense.size;
        }
        // Room for every entry at its largest (id, flags, prefab, owner, block count, blocks) and
        // a despawn of every record, kept from snapshot to snapshot, so written through a pointer;
        // and for the last block head's fixed-size copy running past its entry.
        room = count * (4 + 1 + 16 + 5 + 5 + blockBytes) + oldCount * 5 + kHeadPad;
        // Written straight into the writer after room for the entry count at its largest (an
        // entry per entity and a despawn per record at most); else into m_body, then copied.
        const u64 mostEntries = static_cast<u64>(count) + oldCount;
        const u32 countBound = mostEntries > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(mostEntries);
        for (u32 v = countBound; v >= 0x80; v >>= 7)
            ++countRoom;
        direct = writer.AppendUnwritten(countRoom + room);
        if (direct == nullptr && r.m_body.Size() < room)
        {
            r.m_body.Resize(room);
            if (r.m_body.Size() < room)
                return false;
        }
        start = direct != nullptr ? direct + countRoom : r.m_body.Data();
        out = start;
        return true;
    }

    u64 Replicator::DenseSnapshot::CloseBody(WireWriter& writer)
    {
        const usize bodyBytes = static_cast<usize>(out - start);
        if (direct == nullptr)
        {
            writer.WriteVarUint(static_cast<u32>(entries));
            writer.WriteBytes(core::Span<const u8>(start, bodyBytes));
            return entries;
        }
        // The count in front, the body moved up to it when the count is shorter than its room,
        // and the room not used given back.
        u8 head[5];
        usize used = 0;
        for (u32 v = static_cast<u32>(entries);; v >>= 7)
        {
            head[used++] = static_cast<u8>(v >= 0x80 ? (v & 0x7f) | 0x80 : v);
            if (v < 0x80)
                break;
        }
        if (!CORE_CHECK_MSG(used <= countRoom, "more snapshot entries than entities and records"))
            used = countRoom;
        if (used != countRoom && bodyBytes != 0)
            std::memmove(direct + used, start, bodyBytes);
        std::memcpy(direct, head, used);
        writer.DropLast(countRoom + room - used - bodyBytes);
        return entries;
    }

    void Replicator::DenseSnapshot::PrepareOwnerChecks()
    {
        // Whether an id is another live entity's (then the entity is not replicated) is found once
        // for the entity at a place and kept while the id table does not change.
        if (r.m_ownerChecksAt != r.m_ids.Changes() || r.m_ownerChecksScene != &scene)
        {
            r.m_ownerChecks.Clear();
            r.m_ownerChecksAt = r.m_ids.Changes();
            r.m_ownerChecksScene = &scene;
        }
        if (r.m_ownerChecks.Size() < count)
            r.m_ownerChecks.Resize(count);
        ownerChecks = r.m_ownerChecks.Data();
        ownerCheckCount = r.m_ownerChecks.Size();
    }

    bool Replicator::DenseSnapshot::OthersId(usize at, u32 id, scene::EntityHandle entity)
    {
        if (at < ownerCheckCount && ownerChecks[at].id == id && ownerChecks[at].entity == entity)
            return false;
        const scene::EntityHandle* owner = r.m_ids.Find(id);
        if (owner != nullptr && !(*owner == entity) && scene.IsAlive(*owner))
            return true;
        if (at < ownerCheckCount)
            ownerChecks[at] = OwnerCheck{entity, id};
        return false;
    }

    void Replicator::DenseSnapshot::PrepareLayout()
    {
        for (usize s = 0; s < storages; ++s)
        {
            layout[2 * s] = r.m_dense[s].key;
            layout[2 * s + 1] = r.m_dense[s].size;
            blockOffsets[s] = recordBytes;
            recordBytes += r.m_dense[s].size;
        }
    }

    void Replicator::DenseSnapshot::StartRebuild()
    {
        if (!inPlace)
            return;
        inPlace = false;
        if (next.records.Capacity() < count && !r.m_retired.IsEmpty())
        {
            std::swap(next, r.m_retired.Back());
            r.m_retired.PopBack();
        }
        if (!keepRecordRoom || place != 0)
        {
            next.records.Clear();
            next.blocks.Clear();
        }
        // The bytes keep their size (overwritten from the front): growing from empty would fill
        // them all first.
        next.records.Reserve(count);
        next.blocks.Reserve(count * storages);
        next.records.AppendCopies(old.records.Data(), place);
        const usize blocks = place < oldCount ? old.records[place].firstBlock : old.blocks.Size();
        next.blocks.AppendCopies(old.blocks.Data(), blocks);
        const usize bytes = blocks < old.blocks.Size() ? old.blocks[blocks].offset : old.bytes.Size();
        // Room for the kept bytes and every entity's blocks at once, filled through a pointer and
        // cut to what was used at the end.
        next.bytes.Resize(bytes + count * recordBytes);
        if (next.bytes.Size() == bytes + count * recordBytes)
        {
            if (bytes != 0)
                std::memcpy(next.bytes.Data(), old.bytes.Data(), bytes);
            bytesUsed = bytes;
        }
        else
        {
            // No room: the baseline keeps nothing (the next snapshot sends everything anew).
            next.records.Clear();
            next.blocks.Clear();
            next.bytes.Clear();
        }
        nextUniform = place == 0 || SameLayout(old);
        nextAscending = place == 0 || old.idsAscending;
    }

    void Replicator::DenseSnapshot::WriteInPlace()
    {
        // The usual step: every entity where the peer's baseline has it, the baseline uniform, every
        // storage's record at its cursor. These go through a loop of their own, the records not
        // stamped (all before the loop's end are reached); the first entity that is not so, and
        // every one after it, go the general way.
        if (storages == 0 || oldCount == 0 || !SameLayout(old))
            return;
        const usize limit = count < oldCount ? count : oldCount;
        if (storages == 1 && r.m_dense[0].size == kTransformBlockBytes)
        {
            // The transforms usually sit in the networked entities' order: checked once for the
            // whole run, so the loop need not ask it of each entity.
            const DenseStorage& dense = r.m_dense[0];
            // Every entity where the peer's baseline has it, nothing pending and no filter: the
            // transforms are compared once for all the peers, and a peer that has the version before
            // is sent its changes.
            const bool inStep = (!r.m_anyPending || PendingFollowable()) && !r.m_filter && dense.stride == kTransformBlockBytes && dense.run == 0;
            // A copy that stands was made of these entities in this order, and neither storage's
            // order changed since.
            const Standing standing = inStep ? SharedStanding() : Standing::Unknown;
            // The shared copy is of every entity: the storage's order is checked over them all.
            const usize alignedOver = inStep ? count : limit;
            const bool aligned = limit != 0 && dense.cursor == 0 && dense.count >= alignedOver &&
                                 (standing != Standing::Unknown ||
                                  std::memcmp(dense.entities, owners.Data(), alignedOver * sizeof(scene::EntityHandle)) == 0);
            const bool shared = aligned && inStep;
            if (shared)
                UpdateShared(standing);
            sharedUpdated = shared && r.m_shared.scene == &scene;
            // The next capture lists its changes for the next snapshot in step.
            if (sharedUpdated && r.m_writesAtStart.transforms != nullptr)
                r.m_writesAtStart.transforms->lastCapture.wanted = true;
            if (shared && FollowsStructure())
                InPlaceTransforms<true, true>();
            else if (shared && WriteSharedChanges())
                ;
            else if (aligned)
                InPlaceTransforms<true, false>();
            else
                InPlaceTransforms<false, false>();
            // Written in place throughout, every record present: the baseline is the shared version.
            if (shared && i == count && oldCount == count && !refused && !absentLeft && r.m_shared.scene == &scene && MarksStand())
                old.sharedVersion = r.m_shared.version;
        }
        else
        {
            // Every storage's records in the networked entities' order, none pending: checked once
            // for the whole run.
            bool aligned = limit != 0;
            for (usize s = 0; aligned && s < storages; ++s)
            {
                const DenseStorage& dense = r.m_dense[s];
                aligned = dense.cursor == 0 && dense.count >= limit && !dense.pending &&
                          std::memcmp(dense.entities, owners.Data(), limit * sizeof(scene::EntityHandle)) == 0;
            }
            if (storages == 2 && aligned)
                InPlaceTwoAligned();
            else if (storages == 2)
                InPlaceAnyStorages<2, false>();
            else if (aligned)
                InPlaceAnyStorages<0, true>();
            else
                InPlaceAnyStorages<0, false>();
        }
        place = i;
        reached = i;
        cursor = i;
        // Stopped early: the records it passed are stamped reached.
        if (i < oldCount)
        {
            for (usize k = 0; k < i; ++k)
                old.records[k].stamp = stamp;
        }
        if (refused)
            DespawnRefused();
    }

    Replicator::StorageWrites Replicator::WritesOf(scene::Scene& scene)
    {
        StorageWrites writes;
        writes.sceneId = scene.Id();
        writes.transforms = dynamic_cast<NetworkedTransformStorage*>(scene.FindStorage(core::TypeInfoOf<NetworkedTransform>()));
        writes.networked = dynamic_cast<const NetworkComponentStorage*>(scene.FindStorage(core::TypeInfoOf<NetworkComponent>()));
        if (writes.transforms == nullptr || writes.networked == nullptr)
            return StorageWrites{};
        writes.transformWrites = writes.transforms->Writes();
        writes.networkedWrites = writes.networked->Writes();
        return writes;
    }

    Replicator::DenseSnapshot::Standing Replicator::DenseSnapshot::SharedStanding() const
    {
        const SharedTransforms& shared = r.m_shared;
        const StorageWrites& now = r.m_writesAtStart;
        const StorageWrites& seen = shared.seen;
        if (!shared.seenKnown || now.transforms == nullptr || shared.scene != &scene || seen.sceneId != now.sceneId ||
            seen.transforms != now.transforms || seen.networked != now.networked || seen.networkedWrites != now.networkedWrites ||
            shared.entities.Size() != count)
            return Standing::Unknown;
        if (seen.transformWrites == now.transformWrites)
            return Standing::Same;
        const CaptureChanges& capture = now.transforms->lastCapture;
        if (capture.known && capture.writesBefore == seen.transformWrites && capture.writesAfter == now.transformWrites)
            return Standing::Captured;
        return Standing::Unknown;
    }

    // The last capture's changes as the next version: its places copied into the shared copy and
    // listed (places past the networked entities are not the copy's). False without room.
    bool Replicator::DenseSnapshot::TakeCapture()
    {
        SharedTransforms& shared = r.m_shared;
        const CaptureChanges& capture = r.m_writesAtStart.transforms->lastCapture;
        shared.changed.Resize(count);
        if (shared.changed.Size() < count)
            return false;
        const u8* const records = r.m_dense[0].records;
        u8* const kept = shared.bytes.Data();
        u32* const list = shared.changed.Data();
        const u32* const places = capture.places.Data();
        const usize n = capture.count;
        usize changes = 0;
        for (usize c = 0; c < n; ++c)
        {
            const u32 e = places[c];
            if (e >= count)
                continue;
            CopyTransformBytes(kept + static_cast<usize>(e) * kTransformBlockBytes, records + static_cast<usize>(e) * kTransformBlockBytes);
            list[changes++] = e;
        }
        if (changes == 0)
            return true;
        shared.changedCount = changes;
        ++shared.version;
        shared.changedKnown = true;
        shared.structural = false;
        return true;
    }

    // Entities came, went or moved (a removal moves the order's last entity into the gone one's
    // place, a new one comes at the end): the places whose entity, id or transform differ from the
    // copy's listed as the next version, so that a peer at the version before visits those alone
    // (what it held at every other place stands). False when the copy is not of this scene or has
    // no room.
    bool Replicator::DenseSnapshot::ListStructure()
    {
        SharedTransforms& shared = r.m_shared;
        const usize before = shared.entities.Size();
        if (shared.scene != &scene || shared.ids.Size() != before || shared.bytes.Size() != before * kTransformBlockBytes)
            return false;
        shared.changed.Resize(count);
        shared.entities.Resize(count);
        shared.ids.Resize(count);
        shared.bytes.Resize(count * kTransformBlockBytes);
        const usize pendingCount = r.m_networkedPendingAt.Size();
        shared.markedPending.Resize(pendingCount);
        if (shared.changed.Size() < count || shared.entities.Size() != count || shared.ids.Size() != count ||
            shared.bytes.Size() != count * kTransformBlockBytes || shared.markedPending.Size() != pendingCount)
            return false;
        if (pendingCount != 0)
            std::memcpy(shared.markedPending.Data(), r.m_networkedPendingAt.Data(), pendingCount * sizeof(u32));
        const u32* const pending = r.m_networkedPendingAt.Data();
        usize nextPending = 0;
        const u8* const records = r.m_dense[0].records;
        scene::EntityHandle* const entities = shared.entities.Data();
        u32* const ids = shared.ids.Data();
        u8* const kept = shared.bytes.Data();
        u32* const list = shared.changed.Data();
        usize changes = 0;
        for (usize e = 0; e < count; ++e)
        {
            const u8* now = records + e * kTransformBlockBytes;
            u8* at = kept + e * kTransformBlockBytes;
            const u32 id = components[e].id.value;
            // An entity pending removal is held as none: a peer in step keeps its record absent.
            const bool markedHere = nextPending < pendingCount && pending[nextPending] == e;
            nextPending += markedHere ? 1 : 0;
            const scene::EntityHandle wanted = markedHere ? scene::EntityHandle::Invalid() : owners[e];
            if (e < before && entities[e] == wanted && ids[e] == id && SameTransformBytes(at, now))
                continue;
            entities[e] = wanted;
            ids[e] = id;
            CopyTransformBytes(at, now);
            list[changes++] = static_cast<u32>(e);
        }
        if (changes == 0 && count == before)
            return true; // the copy stands as it was: the same version
        shared.changedCount = changes;
        shared.previousCount = before;
        ++shared.version;
        shared.changedKnown = true;
        shared.structural = true;
        return true;
    }

    static bool SamePlaces(const core::Array<u32>& x, const core::Array<u32>& y)
    {
        return x.Size() == y.Size() && (x.IsEmpty() || std::memcmp(x.Data(), y.Data(), x.Size() * sizeof(u32)) == 0);
    }

    // Entities pending removal that a peer in step can follow: the transforms pending (when any)
    // are those of the networked entities pending, at the same places.
    bool Replicator::DenseSnapshot::PendingFollowable() const
    {
        return !r.m_dense[0].pending || SamePlaces(r.m_transformPendingAt, r.m_networkedPendingAt);
    }

    // Whether the shared copy's entities held as none are the ones pending removal now.
    bool Replicator::DenseSnapshot::MarksStand() const { return SamePlaces(r.m_shared.markedPending, r.m_networkedPendingAt); }

    // A peer whose baseline is the shared version before one that lists entities come, gone or
    // moved: it follows them at the listed places alone.
    bool Replicator::DenseSnapshot::FollowsStructure() const
    {
        const SharedTransforms& shared = r.m_shared;
        return shared.scene == &scene && shared.structural && shared.changedKnown && sharedAt != 0 && sharedAt + 1 == shared.version &&
               oldCount == shared.previousCount && i == 0 && r.m_dense[0].cursor == 0;
    }

    void Replicator::DenseSnapshot::UpdateShared(Standing standing)
    {
        SharedTransforms& shared = r.m_shared;
        if (!MarksStand())
            standing = Standing::Unknown;
        if (standing == Standing::Same || (standing == Standing::Captured && TakeCapture()))
            return;
        // The copy is changed below and stands again once this snapshot is written.
        shared.seenKnown = false;
        const u8* records = r.m_dense[0].records;
        bool same = shared.scene == &scene && shared.entities.Size() == count && shared.ids.Size() == count &&
                    shared.bytes.Size() == count * kTransformBlockBytes &&
                    (count == 0 || std::memcmp(shared.entities.Data(), owners.Data(), count * sizeof(scene::EntityHandle)) == 0);
        if (same)
        {
            // Raw pointers and a local count: one pass of loads, no branch but the loop's.
            const u32* ids = shared.ids.Data();
            const NetworkComponent* networked = components.Data();
            const usize n = count;
            u32 idsDiffer = 0;
            for (usize e = 0; e < n; ++e)
                idsDiffer |= ids[e] ^ networked[e].id.value;
            same = idsDiffer == 0;
        }
        if ((!same || !r.m_networkedPendingAt.IsEmpty() || !shared.markedPending.IsEmpty()) && ListStructure())
            return;
        if (!same)
        {
            // Other entities or ids: the copy made afresh, no list of changes.
            ++shared.version;
            shared.changedKnown = false;
            shared.structural = false;
            shared.changedCount = 0;
            shared.markedPending.Clear();
            shared.scene = nullptr;
            shared.entities.Resize(count);
            shared.ids.Resize(count);
            shared.bytes.Resize(count * kTransformBlockBytes);
            if (shared.entities.Size() != count || shared.ids.Size() != count || shared.bytes.Size() != count * kTransformBlockBytes)
                return;
            if (count != 0)
            {
                std::memcpy(shared.entities.Data(), owners.Data(), count * sizeof(scene::EntityHandle));
                std::memcpy(shared.bytes.Data(), records, count * kTransformBlockBytes);
            }
            for (usize e = 0; e < count; ++e)
                shared.ids[e] = components[e].id.value;
            // Entities pending removal held as none, as a peer in step keeps their records.
            const usize pendingCount = r.m_networkedPendingAt.Size();
            shared.markedPending.Resize(pendingCount);
            if (shared.markedPending.Size() != pendingCount)
                return;
            for (usize k = 0; k < pendingCount; ++k)
            {
                const u32 place = r.m_networkedPendingAt[k];
                shared.markedPending[k] = place;
                if (place < count)
                    shared.entities[place] = scene::EntityHandle::Invalid();
            }
            shared.scene = &scene;
            return;
        }
        if (count == 0 || std::memcmp(shared.bytes.Data(), records, count * kTransformBlockBytes) == 0)
            return;
        // A new version: the places whose transform changed since the last, written into a list
        // kept at a place per entity (its first changedCount hold).
        shared.changed.Resize(count);
        if (shared.changed.Size() < count)
        {
            // No room for the list: a version no peer can follow, the copy kept whole.
            std::memcpy(shared.bytes.Data(), records, count * kTransformBlockBytes);
            ++shared.version;
            shared.changedKnown = false;
            shared.structural = false;
            return;
        }
        u8* const kept = shared.bytes.Data();
        u32* const list = shared.changed.Data();
        const usize n = count;
        usize changes = 0;
        for (usize e = 0; e < n; ++e)
        {
            const u8* now = records + e * kTransformBlockBytes;
            u8* at = kept + e * kTransformBlockBytes;
            if (SameTransformBytes(at, now))
                continue;
            CopyTransformBytes(at, now);
            list[changes++] = static_cast<u32>(e);
        }
        shared.changedCount = changes;
        ++shared.version;
        shared.changedKnown = true;
        shared.structural = false;
    }

    // A peer whose baseline is the shared version (nothing to send) or the one before (its changes
    // sent, copied into the baseline at their places); false for any other.
    bool Replicator::DenseSnapshot::WriteSharedChanges()
    {
        const SharedTransforms& shared = r.m_shared;
        if (shared.scene != &scene || sharedAt == 0 || count != oldCount || (shared.structural && sharedAt != shared.version))
            return false;
        if (sharedAt != shared.version && !(sharedAt + 1 == shared.version && shared.changedKnown))
            return false;
        if (sharedAt + 1 == shared.version)
        {
            const DenseStorage& dense = r.m_dense[0];
            PaddedHead paddedHead;
            const bool padded = paddedHead.Set(heads + dense.head, dense.headSize);
            const u8* now = shared.bytes.Data();
            u8* const baselineBytes = old.bytes.Data();
            const u32* ids = shared.ids.Data();
            u8* to = out;
            const u32* const changed = shared.changed.Data();
            for (usize c = 0; c < shared.changedCount; ++c)
            {
                const u32 e = changed[c];
                const u8* bytes = now + static_cast<usize>(e) * kTransformBlockBytes;
                CopyTransformBytes(baselineBytes + static_cast<usize>(e) * kTransformBlockBytes, bytes);
                std::memcpy(to, ids + e, 4);
                to[4] = 0;
                to[5] = 1;
                to += 6;
                to = PutHead(to, padded, paddedHead, heads + dense.head, dense.headSize);
                CopyTransformBytes(to, bytes);
                to += kTransformBlockBytes;
            }
            entries += shared.changedCount;
            out = to;
        }
        r.m_dense[0].cursor = count;
        i = count;
        return true;
    }

    void Replicator::DenseSnapshot::DespawnRefused()
    {
        // The filter refused a known entity: despawned, its record dropped.
        old.records[i].stamp = stamp;
        ++reached;
        cursor = i + 1;
        PutDespawn(old.records[i].netId);
        StartRebuild();
        ++i;
    }

    Replicator::DenseSnapshot::StorageLocal Replicator::DenseSnapshot::LocalOf(usize s) const
    {
        const DenseStorage& dense = r.m_dense[s];
        StorageLocal l{dense.entities, dense.records + dense.run, dense.stride, dense.count, dense.cursor,
                       blockOffsets[s], heads + dense.head, dense.headSize, dense.size, 1u << s, dense.pending, false, {}};
        l.padded = l.paddedHead.Set(l.head, l.headSize);
        return l;
    }

    // An entry of changed blocks: the id, flags 0, their count (fewer than 32: one varuint byte),
    // then each block's head and its bytes from the baseline record at `at`.
    CORE_FORCEINLINE u8* Replicator::DenseSnapshot::PutChangedBlocks(u8* to, u32 id, const StorageLocal* local, const u32* which,
                                                                    u32 changes, const u8* at)
    {
        std::memcpy(to, &id, 4);
        to[4] = 0;
        to[5] = static_cast<u8>(changes);
        to += 6;
        for (u32 k = 0; k < changes; ++k)
        {
            const StorageLocal& l = local[which[k]];
            if (l.padded)
                to = l.paddedHead.CopyTo(to);
            else
            {
                std::memcpy(to, l.head, l.headSize);
                to += l.headSize;
            }
            const u8* bytes = at + l.offset;
            if (l.size == kTransformBlockBytes)
                CopyTransformBytes(to, bytes);
            else
                CopyBytes(to, bytes, l.size);
            to += l.size;
        }
        return to;
    }

    // Any storages: each one's state copied into locals (the bytes written may alias anything
    // reached through a member).
    template <usize kEach, bool kAligned>
    void Replicator::DenseSnapshot::InPlaceAnyStorages()
    {
        StorageLocal local[32];
        for (usize s = 0; s < storages; ++s)
            local[s] = LocalOf(s);
        const NetworkComponent* const networkedRecords = components.Data();
        const scene::EntityHandle* const networkedEntities = owners.Data();
        const BaselineRecord* const baselineRecords = old.records.Data();
        u8* const baselineBytes = old.bytes.Data();
        const bool anyPending = r.m_anyPending;
        const bool filtered = static_cast<bool>(r.m_filter);
        const usize each = kEach != 0 ? kEach : storages; // a known count unrolls its loops
        const usize end = count < oldCount ? count : oldCount;
        const usize stepBytes = recordBytes;
        u8* to = out;
        u64 written = 0;
        usize e = i;
        for (; e < end; ++e)
        {
            const scene::EntityHandle entity = networkedEntities[e];
            const u32 id = networkedRecords[e].id.value;
            const BaselineRecord& record = baselineRecords[e];
            if (!AtRecord(entity, id, record) || LeftOut(entity, record, anyPending, false))
                break;
            bool aligned = true;
            for (usize s = 0; !kAligned && aligned && s < each; ++s)
            {
                const StorageLocal& l = local[s];
                aligned = l.cursor < l.count && l.entities[l.cursor] == entity && !(l.pending && r.IsPending(entity, l.bit, stamp));
            }
            if (!aligned || Refuses(filtered, id, entity))
                break;
            u8* const at = baselineBytes + e * stepBytes;
            u32 changes = 0;
            u32 which[32];
            for (usize s = 0; s < each; ++s)
            {
                StorageLocal& l = local[s];
                const u8* now = l.records + l.cursor * l.stride;
                ++l.cursor;
                u8* bytes = at + l.offset;
                if (l.size == kTransformBlockBytes)
                {
                    if (SameTransformBytes(bytes, now))
                        continue;
                    CopyTransformBytes(bytes, now);
                }
                else
                {
                    if (SameBytes(bytes, l.size, now, l.size))
                        continue;
                    CopyBytes(bytes, now, l.size);
                }
                which[changes++] = static_cast<u32>(s);
            }
            if (changes == 0)
                continue;
            to = PutChangedBlocks(to, id, local, which, changes, at);
            ++written;
        }
        for (usize s = 0; s < storages; ++s)
            r.m_dense[s].cursor = local[s].cursor;
        i = e;
        out = to;
        entries += written;
    }


    // Two storages whose records sit in the networked entities' order, none pending: each storage's
    // state in plain locals (not an array the stores may alias), every record at the entity's own
    // place.
    void Replicator::DenseSnapshot::InPlaceTwoAligned()
    {
        const DenseStorage& first = r.m_dense[0];
        const DenseStorage& second = r.m_dense[1];
        const u8* const records0 = first.records + first.run;
        const u8* const records1 = second.records + second.run;
        const usize stride0 = first.stride;
        const usize stride1 = second.stride;
        const usize size0 = first.size;
        const usize size1 = second.size;
        const usize offset0 = blockOffsets[0];
        const usize offset1 = blockOffsets[1];
        PaddedHead head0;
        PaddedHead head1;
        const bool padded = head0.Set(heads + first.head, first.headSize) && head1.Set(heads + second.head, second.headSize);
        const u8* const rawHead0 = heads + first.head;
        const u8* const rawHead1 = heads + second.head;
        const usize headSize0 = first.headSize;
        const usize headSize1 = second.headSize;
        const NetworkComponent* const networkedRecords = components.Data();
        const scene::EntityHandle* const networkedEntities = owners.Data();
        const BaselineRecord* const baselineRecords = old.records.Data();
        u8* const baselineBytes = old.bytes.Data();
        const bool anyPending = r.m_anyPending;
        const bool filtered = static_cast<bool>(r.m_filter);
        const usize end = count < oldCount ? count : oldCount;
        const usize stepBytes = recordBytes;
        u8* to = out;
        u64 written = 0;
        usize e = i;
        for (; e < end; ++e)
        {
            const scene::EntityHandle entity = networkedEntities[e];
            const u32 id = networkedRecords[e].id.value;
            const BaselineRecord& record = baselineRecords[e];
            if (!AtRecord(entity, id, record) || LeftOut(entity, record, anyPending, false) || Refuses(filtered, id, entity))
                break;
            u8* const at = baselineBytes + e * stepBytes;
            const u8* const now0 = records0 + e * stride0;
            const u8* const now1 = records1 + e * stride1;
            const bool changed0 = !SameRun(at + offset0, now0, size0);
            const bool changed1 = !SameRun(at + offset1, now1, size1);
            if (!changed0 && !changed1)
                continue;
            std::memcpy(to, &id, 4);
            to[4] = 0;
            to[5] = static_cast<u8>((changed0 ? 1 : 0) + (changed1 ? 1 : 0));
            to += 6;
            if (changed0)
            {
                CopyRun(at + offset0, now0, size0);
                to = PutHead(to, padded, head0, rawHead0, headSize0);
                CopyRun(to, now0, size0);
                to += size0;
            }
            if (changed1)
            {
                CopyRun(at + offset1, now1, size1);
                to = PutHead(to, padded, head1, rawHead1, headSize1);
                CopyRun(to, now1, size1);
                to += size1;
            }
            ++written;
        }
        r.m_dense[0].cursor = e;
        r.m_dense[1].cursor = e;
        i = e;
        out = to;
        entries += written;
    }

    // One storage of transforms (the usual scene): its state in locals, the blocks compared and
    // copied as five words. Listed (the storage aligned, the baseline the shared version before),
    // only the places the shared list names are visited: every other holds what the peer has.
    template <bool kAligned, bool kListed>
    void Replicator::DenseSnapshot::InPlaceTransforms()
    {
        static_assert(kAligned || !kListed, "a listed place is the storage's own");
        DenseStorage& dense = r.m_dense[0];
        const scene::EntityHandle* storageEntities = dense.entities;
        const u8* storageRecords = dense.records + dense.run;
        const usize stride = dense.stride;
        const usize storageCount = dense.count;
        const bool storagePending = dense.pending;
        const bool anyPending = r.m_anyPending;
        const bool filtered = static_cast<bool>(r.m_filter);
        const u8* head = heads + dense.head;
        const usize headSize = dense.headSize;
        PaddedHead paddedHead;
        const bool padded = paddedHead.Set(head, headSize);
        usize at = dense.cursor;
        u8* to = out;
        u64 written = 0;
        // Raw pointers in locals: the bytes written through `to` may alias anything reached
        // through a member, which would otherwise be loaded again after every store.
        const NetworkComponent* const networkedRecords = components.Data();
        const scene::EntityHandle* const networkedEntities = owners.Data();
        const BaselineRecord* baselineRecords = old.records.Data();
        u8* baselineBytes = old.bytes.Data();
        usize end = count < oldCount ? count : oldCount;
        usize e = i;
        const u32* const listed = r.m_shared.changed.Data();
        const usize listedCount = kListed ? r.m_shared.changedCount : 0;
        usize nextListed = 0;
        u64 visited = 0;
        // The loop stops at an entity pending removal or a record left absent, handled after it
        // (rare: kept out of the loop), and goes on from the next entity.
        for (;;)
        {
            bool patch = false;
            for (; e < end; ++e)
            {
                if constexpr (kListed)
                {
                    while (nextListed < listedCount && listed[nextListed] < e)
                        ++nextListed;
                    const usize place = nextListed < listedCount ? listed[nextListed] : end;
                    e = place < end ? place : end;
                    at = e;
                    if (e == end)
                        break;
                }
                ++visited;
                const scene::EntityHandle entity = networkedEntities[e];
                const u32 id = networkedRecords[e].id.value;
                const BaselineRecord& record = baselineRecords[e];
                if (!AtRecord(entity, id, record) || (!kAligned && (at >= storageCount || !(storageEntities[at] == entity))))
                    break;
                if (LeftOut(entity, record, anyPending, storagePending))
                {
                    patch = true;
                    break;
                }
                if (Refuses(filtered, id, entity))
                    break;
                const u8* now = storageRecords + at * stride;
                ++at;
                u8* bytes = baselineBytes + e * kTransformBlockBytes;
                if (SameTransformBytes(bytes, now))
                    continue;
                CopyTransformBytes(bytes, now);
                std::memcpy(to, &id, 4);
                to[4] = 0;
                to[5] = 1;
                to += 6;
                to = PutHead(to, padded, paddedHead, head, headSize);
                CopyTransformBytes(to, now);
                to += kTransformBlockBytes;
                ++written;
            }
            // Handed over through the members: the loop's locals never have their address taken,
            // so the stores through `to` cannot be thought to reach them.
            i = e;
            dense.cursor = at;
            out = to;
            entries += written;
            written = 0;
            r.m_inPlaceWork += visited;
            visited = 0;
            bool goOn = patch && PatchTransform();
            if (!patch && !refused && FollowOrder(kAligned))
            {
                goOn = true;
                baselineRecords = old.records.Data();
                baselineBytes = old.bytes.Data();
                end = count < oldCount ? count : oldCount;
            }
            e = i;
            at = dense.cursor;
            to = out;
            if (!goOn)
                break;
        }
    }

    // An entity the in-place loop stopped at: pending removal (its record left in place, marked
    // absent, for its return) or back from it (sent as a spawn into its record). False when it
    // goes the general way.
    bool Replicator::DenseSnapshot::PatchTransform()
    {
        DenseStorage& dense = r.m_dense[0];
        usize& e = i;
        usize& at = dense.cursor;
        u8*& to = out;
        u64& written = entries;
        const scene::EntityHandle entity = owners[e];
        const NetworkComponent& c = components[e];
        const u32 id = c.id.value;
        BaselineRecord& record = old.records[e];
        if (r.m_anyPending && r.IsPending(entity, kNetworkedBit, stamp))
        {
            // Pending removal: despawned after the entries (once).
            if (!record.absent)
            {
                if (r.m_leftAbsent.Size() == r.m_leftAbsent.Capacity())
                    return false; // no room to despawn it: the general way
                r.m_leftAbsent.PushBack(id);
                record.absent = true;
            }
            ++at;
            ++e;
            return true;
        }
        if (r.m_anyPending && dense.pending && r.IsPending(entity, 1u, stamp))
            return false; // its transform alone is pending: the general way
        // Back (or refused before): new to the peer unless refused again, or its id is another
        // live entity's.
        const u8* now = dense.records + dense.run + at * dense.stride;
        ++at;
        ++e;
        if ((r.m_filter && !r.m_filter(peer, id, entity)) || OthersId(e - 1, id, entity))
        {
            absentLeft = true;
            return true;
        }
        record.absent = false;
        CopyTransformBytes(old.bytes.Data() + (e - 1) * kTransformBlockBytes, now);
        std::memcpy(to, &id, 4);
        to[4] = 2;
        const u64 words[2] = {c.prefab.high, c.prefab.low};
        std::memcpy(to + 5, words, 16); // each word least significant byte first
        to += 21;
        u32 value = c.owner;
        while (value >= 0x80)
        {
            *to++ = static_cast<u8>((value & 0x7f) | 0x80);
            value >>= 7;
        }
        *to++ = static_cast<u8>(value);
        *to++ = 1;
        std::memcpy(to, heads + dense.head, dense.headSize);
        to += dense.headSize;
        CopyTransformBytes(to, now);
        to += kTransformBlockBytes;
        ++written;
        return true;
    }

    // The baseline follows the storage's own change of order where the in-place loop stopped, so
    // that an entity gone or new costs its own record, not a rebuild. A removal moves the order's
    // last entity into the gone one's place and a new entity comes at the end: so a place whose
    // record's entity is gone (despawned after the entries) or was moved on
    // takes the record of the entity now at it (its old place left vacant), or an absent record
    // for an entity the peer does not have, which is sent as a spawn into it; records past the
    // order's end go (their gone entities despawned), and the entities past the records' end get
    // absent records. False when the order is not so (the general way rebuilds from there).
    bool Replicator::DenseSnapshot::FollowOrder(bool aligned)
    {
        const usize e = i;
        if (!SameLayout(old))
            return false;
        if (e < count && e < oldCount)
            return FillPlace(e);
        if (e == oldCount && e < count)
            return AppendNew(aligned);
        if (e == count && count < oldCount)
            return DropTail();
        return false;
    }

    // A record moved on from its place: no entity, no id, absent (never despawned).
    static bool IsVacant(const BaselineRecord& record) { return record.netId == 0 && record.absent; }

    // Whether a gone record's id is another live entity's now: the general way sends that one.
    bool Replicator::DenseSnapshot::HeldElsewhere(const BaselineRecord& record) const
    {
        const scene::EntityHandle* holder = r.m_ids.Find(record.netId);
        return holder != nullptr && !(*holder == record.entity) && scene.IsAlive(*holder);
    }

    // Whether a new entity's id is one this snapshot despawns after its entries (a few looked at).
    bool Replicator::DenseSnapshot::SpawnAfterDespawn(u32 id) const
    {
        constexpr usize kMaxChecked = 256;
        if (r.m_leftAbsent.Size() > kMaxChecked)
            return true;
        for (const u32 gone : r.m_leftAbsent)
        {
            if (gone == id)
                return true;
        }
        return false;
    }

    bool Replicator::DenseSnapshot::FillPlace(usize e)
    {
        BaselineRecord& record = old.records[e];
        const u32 id = components[e].id.value;
        const scene::EntityHandle entity = owners[e];
        const bool vacant = IsVacant(record);
        if (id == 0 || AtRecord(entity, id, record) || (!vacant && networkedStorage->Has(record.entity)))
            return false;
        if (!vacant && !record.absent && HeldElsewhere(record))
            return false;
        const usize p = FindBaselineRecord(old, id);
        const bool known = p < oldCount;
        if (known && (p <= e || !(old.records[p].entity == entity)))
            return false;
        if (!known && SpawnAfterDespawn(id))
            return false;
        if (!vacant)
        {
            if (!record.absent)
                r.m_leftAbsent.PushBack(record.netId);
            if (old.indexBuilt)
                old.indexById.Erase(record.netId);
        }
        if (known)
        {
            BaselineRecord moved = old.records[p];
            moved.firstBlock = static_cast<u32>(e);
            record = moved;
            std::memcpy(old.bytes.Data() + e * kTransformBlockBytes, old.bytes.Data() + p * kTransformBlockBytes, kTransformBlockBytes);
            BaselineRecord& left = old.records[p];
            left.netId = 0;
            left.entity = scene::EntityHandle::Invalid();
            left.absent = true;
        }
        else
        {
            record.netId = id;
            record.entity = entity;
            record.absent = true;
            record.stamp = 0;
        }
        if (old.indexBuilt)
            old.indexById.InsertOrAssign(id, static_cast<u32>(e));
        old.idsAscending = false;
        ++r.m_baselineWork;
        return true;
    }

    bool Replicator::DenseSnapshot::AppendNew(bool aligned)
    {
        const usize e = i;
        const DenseStorage& dense = r.m_dense[0];
        // The loop trusts an aligned storage's order: the new entities must sit in it as well.
        if (aligned && (dense.count < count ||
                        std::memcmp(dense.entities + e, owners.Data() + e, (count - e) * sizeof(scene::EntityHandle)) != 0))
            return false;
        for (usize k = e; k < count; ++k)
        {
            const u32 id = components[k].id.value;
            if (id == 0 || FindBaselineRecord(old, id) < oldCount || SpawnAfterDespawn(id))
                return false;
        }
        const u32 key = layout[0];
        for (usize k = e; k < count; ++k)
        {
            const u32 id = components[k].id.value;
            BaselineRecord added;
            added.netId = id;
            added.entity = owners[k];
            added.firstBlock = static_cast<u32>(k);
            added.blockCount = 1;
            added.absent = true;
            old.idsAscending = old.idsAscending && old.records[k - 1].netId < id;
            old.records.PushBack(added);
            old.blocks.PushBack(BaselineBlock{key, static_cast<u32>(k * kTransformBlockBytes), kTransformBlockBytes});
            if (old.indexBuilt)
                old.indexById.InsertOrAssign(id, static_cast<u32>(k));
        }
        old.bytes.Resize(count * kTransformBlockBytes);
        if (old.records.Size() != count || old.blocks.Size() != count || old.bytes.Size() != count * kTransformBlockBytes)
        {
            // No memory: the baseline forgets the peer (its next snapshot is complete).
            old.Clear();
            oldCount = 0;
            return false;
        }
        r.m_baselineWork += count - e;
        oldCount = count;
        return true;
    }

    bool Replicator::DenseSnapshot::DropTail()
    {
        for (usize k = count; k < oldCount; ++k)
        {
            const BaselineRecord& record = old.records[k];
            if (!IsVacant(record) && (networkedStorage->Has(record.entity) || (!record.absent && HeldElsewhere(record))))
                return false;
        }
        for (usize k = count; k < oldCount; ++k)
        {
            const BaselineRecord& record = old.records[k];
            if (!record.absent)
                r.m_leftAbsent.PushBack(record.netId);
            if (old.indexBuilt && !IsVacant(record))
                old.indexById.Erase(record.netId);
        }
        r.m_baselineWork += oldCount - count;
        old.records.Resize(count);
        old.blocks.Resize(count);
        old.bytes.Resize(count * kTransformBlockBytes);
        oldCount = count;
        return true;
    }

    // The loop over transforms alone whose baseline is rebuilt: the new baseline filled in locals,
    // the pending places passed in order as the loop and the storage's cursor rise.
    struct Replicator::DenseSnapshot::TransformRebuild
    {
        DenseStorage& dense;
        const scene::EntityHandle* storageEntities;
        const u8* storageRecords;
        usize stride;
        usize storageCount;
        const u8* oldBytes;
        bool oldUniform;
        bool filtered;
        const u8* head;
        usize headSize;
        u32 transformKey;
        u8* bytesOut;
        usize room;
        usize used;
        usize at;
        usize made;
        usize passed;
        usize got;
        u32 lastId;
        bool ascending;
        bool uniform;
        u8* to;
        u64 written;
        const u32* networkedPending;
        usize networkedPendingCount;
        usize networkedNext;
        const u32* transformPending;
        usize transformPendingCount;
        bool transformPlaces;
        usize transformNext;
    };

    // A scene of transforms alone whose baseline is rebuilt (a first snapshot, entities gone,
    // pending or new): the rest in a loop of its own.
    void Replicator::DenseSnapshot::WriteTransformsRebuilt()
    {
        DenseStorage& dense = r.m_dense[0];
        // A first snapshot (the peer's baseline empty) of transforms in the networked entities'
        // order, none pending: every entity is new, so no record is looked for, and the new
        // baseline's records and blocks are filled by index in one pass.
        const bool firstInOrder = i == 0 && oldCount == 0 && old.blocks.IsEmpty() && place == 0 && inPlace && !r.m_anyPending &&
                                  !dense.pending && dense.cursor == 0 && dense.count >= count &&
                                  (count == 0 || std::memcmp(dense.entities, owners.Data(), count * sizeof(scene::EntityHandle)) == 0);
        keepRecordRoom = firstInOrder;
        StartRebuild();
        keepRecordRoom = false;
        const u32* const networkedPending = r.m_networkedPendingAt.Data();
        const usize networkedPendingCount = r.m_networkedPendingAt.Size();
        TransformRebuild s{dense,
                           dense.entities,
                           dense.records + dense.run,
                           dense.stride,
                           dense.count,
                           old.bytes.Data(),
                           SameLayout(old),
                           static_cast<bool>(r.m_filter),
                           heads + dense.head,
                           dense.headSize,
                           dense.key,
                           next.bytes.Data(),
                           next.bytes.Size(),
                           bytesUsed,
                           dense.cursor,
                           place,
                           cursor,
                           reached,
                           next.records.IsEmpty() ? 0 : next.records[next.records.Size() - 1].netId,
                           nextAscending,
                           nextUniform,
                           out,
                           0,
                           networkedPending,
                           networkedPendingCount,
                           static_cast<usize>(std::lower_bound(networkedPending, networkedPending + networkedPendingCount,
                                                               static_cast<u32>(i)) -
                                              networkedPending),
                           r.m_transformPendingAt.Data(),
                           r.m_transformPendingAt.Size(),
                           dense.pending && !r.m_transformPendingAt.IsEmpty(),
                           0};
        if (firstInOrder && !WriteFirstInOrder(s))
        {
            next.records.Clear();
            next.blocks.Clear();
        }
        for (; i < count; ++i)
        {
            if (s.networkedNext < s.networkedPendingCount && s.networkedPending[s.networkedNext] == i)
            {
                ++s.networkedNext;
                continue;
            }
            RebuildTransform(s);
        }
        dense.cursor = s.at;
        bytesUsed = s.used;
        place = s.made;
        cursor = s.passed;
        reached = s.got;
        nextAscending = s.ascending;
        nextUniform = s.uniform;
        out = s.to;
        entries += s.written;
    }

    // A first snapshot in order in one pass of its own (WriteFirstTransforms); false when it cannot
    // be (then nothing was written).
    bool Replicator::DenseSnapshot::WriteFirstInOrder(TransformRebuild& s)
    {
        if (s.used != 0 || s.room < count * kTransformBlockBytes || s.headSize + 2 > kHeadPad || s.stride != kTransformBlockBytes ||
            ownerCheckCount < count)
            return false;
        next.records.Resize(count);
        next.blocks.Resize(count);
        if (next.records.Size() != count || next.blocks.Size() != count)
            return false;
        PaddedHead padded;
        padded.Set(s.head, s.headSize);
        const FirstTransforms pass =
            s.filtered ? WriteFirstTransforms<false>(components.Data(), owners.Data(), count, s.storageRecords, s.transformKey, stamp,
                                                     padded, next.records.Data(), next.blocks.Data(), s.bytesOut, s.to, ownerChecks, this)
                       : WriteFirstTransforms<true>(components.Data(), owners.Data(), count, s.storageRecords, s.transformKey, stamp,
                                                    padded, next.records.Data(), next.blocks.Data(), s.bytesOut, s.to, ownerChecks, this);
        s.to = pass.to;
        s.made = pass.made;
        s.written += pass.made;
        if (pass.made != 0)
        {
            s.ascending = pass.ascending;
            s.lastId = pass.lastId;
        }
        next.records.Resize(s.made);
        next.blocks.Resize(s.made);
        s.used = s.made * kTransformBlockBytes;
        s.at = count;
        i = count;
        return true;
    }

    // The entity's transform record where the storage's cursor stands (null when it is pending
    // removal, or it has none).
    const u8* Replicator::DenseSnapshot::RebuiltTransformNow(TransformRebuild& s, scene::EntityHandle entity)
    {
        const bool atCursor = s.at < s.storageCount && s.storageEntities[s.at] == entity;
        bool pendingHere = false;
        if (atCursor && s.dense.pending)
        {
            if (s.transformPlaces)
            {
                if (s.transformNext != 0 && s.transformPending[s.transformNext - 1] >= s.at)
                    s.transformNext = 0; // the cursor went back: looked for afresh
                while (s.transformNext < s.transformPendingCount && s.transformPending[s.transformNext] < s.at)
                    ++s.transformNext;
                pendingHere = s.transformNext < s.transformPendingCount && s.transformPending[s.transformNext] == s.at;
            }
            else
                pendingHere = r.IsPending(entity, 1u, stamp);
        }
        if (atCursor && !pendingHere)
            return s.storageRecords + s.at++ * s.stride;
        if (pendingHere)
        {
            ++s.at;
            return nullptr;
        }
        s.dense.cursor = s.at;
        const u8* now = r.DenseRecord(s.dense, entity, 1u, stamp);
        s.at = s.dense.cursor;
        return now;
    }

    // Whether the peer's record holds the transform as it is now.
    bool Replicator::DenseSnapshot::RebuiltTransformSame(TransformRebuild& s, const BaselineRecord& record, const u8* now) const
    {
        if (s.oldUniform)
            return SameTransformBytes(s.oldBytes + static_cast<usize>(&record - old.records.Data()) * kTransformBlockBytes, now);
        for (u32 b = 0; b < record.blockCount; ++b)
        {
            const BaselineBlock& block = old.blocks[record.firstBlock + b];
            if (block.key != s.transformKey)
                continue;
            return block.size == kTransformBlockBytes && SameTransformBytes(s.oldBytes + block.offset, now);
        }
        return false;
    }

    // The peer's record of the id (after the last one found, or looked up), null for one it has not.
    BaselineRecord* Replicator::DenseSnapshot::RebuiltRecordOf(TransformRebuild& s, u32 id)
    {
        usize found = oldCount;
        if (s.passed < oldCount && old.records[s.passed].netId == id)
            found = s.passed;
        else if (s.passed + 1 < oldCount && old.records[s.passed + 1].netId == id)
            found = s.passed + 1;
        else if (oldCount != 0)
            found = FindBaselineRecord(old, id);
        if (found >= oldCount)
            return nullptr;
        s.passed = found + 1;
        return old.records[found].absent ? nullptr : &old.records[found]; // absent: the peer has it not
    }

    // One entity of the loop: its record in the new baseline and its entry when the peer lacks it.
    void Replicator::DenseSnapshot::RebuildTransform(TransformRebuild& s)
    {
        const scene::EntityHandle entity = owners[i];
        const NetworkComponent& c = components[i];
        const u32 id = c.id.value;
        if (id == 0)
            return;
        BaselineRecord* record = RebuiltRecordOf(s, id);
        if (record == nullptr || !(record->entity == entity) || record->stamp == stamp)
        {
            if (OthersId(i, id, entity))
                return;
            if (record != nullptr && record->stamp == stamp)
                record = nullptr;
        }
        const bool known = record != nullptr;
        if (known)
        {
            record->stamp = stamp;
            record->entity = entity;
            ++s.got;
        }
        if (s.filtered && !r.m_filter(peer, id, entity))
        {
            if (known)
            {
                std::memcpy(s.to, &id, 4);
                s.to[4] = 1;
                s.to += 5;
                ++s.written;
            }
            return;
        }
        const u8* now = RebuiltTransformNow(s, entity);
        const bool same = known && now != nullptr && RebuiltTransformSame(s, *record, now);
        BaselineRecord& added = next.records.EmplaceBack();
        added.netId = id;
        added.entity = entity;
        added.firstBlock = static_cast<u32>(next.blocks.Size());
        added.blockCount = 0;
        added.stamp = stamp;
        if (now != nullptr && s.used + kTransformBlockBytes <= s.room)
        {
            CopyTransformBytes(s.bytesOut + s.used, now);
            next.blocks.PushBack(BaselineBlock{s.transformKey, static_cast<u32>(s.used), kTransformBlockBytes});
            added.blockCount = 1;
            s.used += kTransformBlockBytes;
        }
        else
            now = nullptr;
        s.uniform = s.uniform && now != nullptr;
        s.ascending = s.ascending && (s.made == 0 || s.lastId < id);
        s.lastId = id;
        ++s.made;
        const bool sent = now != nullptr && !same;
        if (!known || sent)
            PutRebuiltEntry(s, c, known, sent ? now : nullptr);
    }

    // The entry of a rebuilt entity: a spawn for one the peer lacks, its block when it is sent.
    void Replicator::DenseSnapshot::PutRebuiltEntry(TransformRebuild& s, const NetworkComponent& c, bool known, const u8* sent)
    {
        u8* to = s.to;
        std::memcpy(to, &c.id.value, 4);
        to += 4;
        *to++ = known ? 0 : 2;
        if (!known)
        {
            const u64 words[2] = {c.prefab.high, c.prefab.low};
            std::memcpy(to, words, 16); // each word least significant byte first
            to += 16;
            u32 value = c.owner;
            while (value >= 0x80)
            {
                *to++ = static_cast<u8>((value & 0x7f) | 0x80);
                value >>= 7;
            }
            *to++ = static_cast<u8>(value);
        }
        *to++ = sent != nullptr ? 1 : 0;
        if (sent != nullptr)
        {
            std::memcpy(to, s.head, s.headSize);
            to += s.headSize;
            CopyTransformBytes(to, sent);
            to += kTransformBlockBytes;
        }
        s.to = to;
        ++s.written;
    }

    // The peer's record of the entity at the networked place (after the last one found, or looked
    // up), or null for one it has not; skip when the entity is not replicated (its id another live
    // entity's).
    BaselineRecord* Replicator::DenseSnapshot::KnownRecordOf(usize at, u32 id, scene::EntityHandle entity, bool& atPlace, bool& skip)
    {
        BaselineRecord* record = nullptr;
        usize found = oldCount;
        if (cursor < oldCount && old.records[cursor].netId == id)
            found = cursor;
        else if (cursor + 1 < oldCount && old.records[cursor + 1].netId == id)
            found = cursor + 1; // the record before it is of an entity gone or pending
        else if (oldCount != 0)
            found = FindBaselineRecord(old, id);
        if (found < oldCount)
        {
            record = &old.records[found];
            cursor = found + 1;
            if (record->absent)
                record = nullptr; // the peer has it not
        }
        atPlace = record != nullptr && found == place;
        skip = false;
        if (record == nullptr || !(record->entity == entity) || record->stamp == stamp)
        {
            // A new entity under the id, or a second one: an id owned by another live entity is
            // not replicated.
            if (OthersId(at, id, entity))
            {
                skip = true;
                return nullptr;
            }
            if (record != nullptr && record->stamp == stamp)
                record = nullptr;
        }
        return record;
    }

    // Each storage's record of the entity in present (null where it has none); how many it has.
    u32 Replicator::DenseSnapshot::FindPresent(scene::EntityHandle entity)
    {
        u32 yielded = 0;
        for (usize s = 0; s < storages; ++s)
        {
            DenseStorage& dense = r.m_dense[s];
            if (dense.cursor < dense.count && dense.entities[dense.cursor] == entity &&
                !(dense.pending && r.IsPending(entity, 1u << s, stamp)))
                present[s] = dense.records + dense.cursor++ * dense.stride + dense.run;
            else
                present[s] = r.DenseRecord(dense, entity, 1u << s, stamp);
            yielded += present[s] != nullptr ? 1u : 0u;
        }
        return yielded;
    }

    // An entity of the general way, its record at its place in the old baseline or the new one.
    void Replicator::DenseSnapshot::WriteEntity(usize at)
    {
        const scene::EntityHandle entity = owners[at];
        if (r.m_anyPending && r.IsPending(entity, kNetworkedBit, stamp))
            return;
        const NetworkComponent& c = components[at];
        const u32 id = c.id.value;
        if (id == 0)
            return;
        bool atPlace = false;
        bool skip = false;
        BaselineRecord* record = KnownRecordOf(at, id, entity, atPlace, skip);
        const Opening opening = OpenVisit(record, skip, id, entity, stamp, r.m_filter, peer, reached);
        if (opening != Opening::Visit)
        {
            if (opening == Opening::Despawn)
                PutDespawn(id);
            StartRebuild();
            return;
        }
        const bool known = record != nullptr;
        const u32 yielded = FindPresent(entity);
        if (inPlace)
        {
            bool fits = known && atPlace && record->blockCount == yielded;
            u32 b = 0;
            for (usize s = 0; fits && s < storages; ++s)
            {
                if (present[s] == nullptr)
                    continue;
                const BaselineBlock& block = old.blocks[record->firstBlock + b++];
                fits = block.key == r.m_dense[s].key && block.size == r.m_dense[s].size;
            }
            if (!fits)
                StartRebuild();
        }
        if (inPlace)
            UpdateInPlace(id, *record);
        else
            AppendRebuilt(c, entity, record);
    }

    // The entity's blocks compared with its record's in the old baseline and the changed ones
    // copied there and sent.
    void Replicator::DenseSnapshot::UpdateInPlace(u32 id, BaselineRecord& record)
    {
        ++place;
        u32 changes = 0;
        u32 b = 0;
        for (usize s = 0; s < storages; ++s)
        {
            if (present[s] == nullptr)
                continue;
            const u32 index = record.firstBlock + b++;
            u8* kept = old.bytes.Data() + old.blocks[index].offset;
            if (Same(kept, present[s], r.m_dense[s].size))
                continue;
            CopyBytes(kept, present[s], r.m_dense[s].size);
            changed[changes++] = static_cast<u32>(s);
        }
        if (changes == 0)
            return;
        PutU32(id);
        *out++ = 0;
        PutVarUint(changes);
        for (u32 k = 0; k < changes; ++k)
            PutBlock(r.m_dense[changed[k]], present[changed[k]]);
        ++entries;
    }

    // The entity's record made in the new baseline (its fields written where they stay, its bytes
    // copied into room the rebuild reserved) and its entry when the peer lacks a block.
    void Replicator::DenseSnapshot::AppendRebuilt(const NetworkComponent& c, scene::EntityHandle entity, const BaselineRecord* record)
    {
        const u32 id = c.id.value;
        const bool known = record != nullptr;
        const usize firstBlock = next.blocks.Size();
        u32 blockCount = 0;
        u32 changes = 0;
        for (usize s = 0; s < storages; ++s)
        {
            if (present[s] == nullptr)
                continue;
            const DenseStorage& dense = r.m_dense[s];
            bool kept = false;
            for (u32 b = 0; known && b < record->blockCount; ++b)
            {
                const BaselineBlock& block = old.blocks[record->firstBlock + b];
                if (block.key != dense.key)
                    continue;
                kept = block.size == dense.size && Same(old.bytes.Data() + block.offset, present[s], dense.size);
                break;
            }
            const usize offset = bytesUsed;
            if (offset + dense.size > next.bytes.Size())
                continue;
            if (dense.size == kTransformBlockBytes)
                CopyTransformBytes(next.bytes.Data() + offset, present[s]);
            else
                std::memcpy(next.bytes.Data() + offset, present[s], dense.size);
            bytesUsed += dense.size;
            next.blocks.PushBack(BaselineBlock{dense.key, static_cast<u32>(offset), dense.size});
            ++blockCount;
            if (!kept)
                changed[changes++] = static_cast<u32>(s);
        }
        BaselineRecord& added = next.records.EmplaceBack();
        added.netId = id;
        added.entity = entity;
        added.firstBlock = static_cast<u32>(firstBlock);
        added.blockCount = blockCount;
        added.stamp = stamp;
        nextUniform = nextUniform && blockCount == storages;
        nextAscending = nextAscending && (next.records.Size() < 2 || next.records[next.records.Size() - 2].netId < id);
        ++place;
        if (known && changes == 0)
            return;
        PutU32(id);
        *out++ = known ? 0 : 2;
        if (!known)
        {
            PutU32(static_cast<u32>(c.prefab.high));
            PutU32(static_cast<u32>(c.prefab.high >> 32));
            PutU32(static_cast<u32>(c.prefab.low));
            PutU32(static_cast<u32>(c.prefab.low >> 32));
            PutVarUint(c.owner);
        }
        PutVarUint(changes);
        for (u32 k = 0; k < changes; ++k)
            PutBlock(r.m_dense[changed[k]], present[changed[k]]);
        ++entries;
    }

    void Replicator::DenseSnapshot::WriteDespawns()
    {
        // Entities the peer was sent that no longer are: despawned, last, in their records' order
        // (those left absent in place come first: their records come before any other unreached).
        for (const u32 id : r.m_leftAbsent)
            PutDespawn(id);
        if (reached == oldCount)
            return;
        for (const BaselineRecord& record : old.records)
        {
            if (record.stamp == stamp || record.absent)
                continue;
            PutDespawn(record.netId);
        }
    }

    void Replicator::DenseSnapshot::FinishBaseline()
    {
        if (inPlace)
            return;
        r.m_baselineWork += next.records.Size();
        old.indexBuilt = false;
        std::swap(next.records, old.records);
        std::swap(next.blocks, old.blocks);
        next.bytes.Resize(bytesUsed);
        std::swap(next.bytes, old.bytes);
        old.idsAscending = nextAscending;
        old.uniformLayout.Clear();
        if (nextUniform)
            old.uniformLayout.AppendCopies(layout, 2 * storages);
    }

    u64 Replicator::WriteDenseSnapshot(scene::Scene& scene, u32 peer, PeerBaseline& old, u64 stamp, u64 sharedAt, WireWriter& writer)
    {
        DenseSnapshot snapshot(*this, scene, peer, old, stamp, sharedAt);
        return snapshot.Write(writer);
    }
} // namespace net
