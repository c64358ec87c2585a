#pragma once
// Replication: the server writes each ready peer a snapshot of the networked entities it has not
// seen and of the component blocks that changed since its last snapshot; a client applies them,
// spawning, despawning and keeping a short history of continuous values for smoothing.
//
// Snapshot body (after the u64 time): varuint entryCount, then per entry u32 netId, u8 flags
// (bit 0 despawn, bit 1 spawn), for a spawn the prefab Guid (two u64) and a varuint owner, for
// every non-despawn a varuint blockCount and blocks of {varuint name length, name, varuint byte
// length, bytes}. Received bodies are outside input: every count is bounded by the bytes left.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Function.h"
#include "Core/Reflection/Variant.h"
#include "Networking/NetworkComponents.h"
#include "Networking/ReplicatedFields.h"

namespace net
{
    class SnapshotSmoother;

    // One block a peer was last sent: its key and where its bytes sit in the baseline's bytes.
    struct BaselineBlock
    {
        u32 key = 0;
        u32 offset = 0;
        u32 size = 0;
    };
    // What one peer was last sent of one entity: its blocks, a run of the baseline's blocks.
    struct BaselineRecord
    {
        u32 netId = 0;
        scene::EntityHandle entity;
        u32 firstBlock = 0;
        u32 blockCount = 0;
        // Left in its place for an entity the peer no longer has (despawned, or refused on its
        // return): its blocks keep their room, and the entity counts as new when it comes back.
        bool absent = false;
        // The snapshot that last reached the record (records none reached are gone entities).
        u64 stamp = 0;
    };
    // A peer's view, rebuilt by every snapshot in the order it visited the entities: entities come
    // in the same order step after step, so most are found at their old place without a lookup,
    // and the arrays are read and written front to back.
    struct PeerBaseline
    {
        core::Array<BaselineRecord> records;
        core::Array<BaselineBlock> blocks;
        core::Array<u8> bytes;
        // Network id to its record's index, built the first time an entity is not found at its
        // old place (a baseline whose entities keep their order never needs it).
        core::HashMap<u32, u32> indexById;
        bool indexBuilt = false;
        // The blocks' keys and sizes, in pairs, while every record holds exactly these blocks in
        // this order with its bytes at its index times their total; empty otherwise.
        core::Array<u32> uniformLayout;
        // Whether the records' ids rise from first to last (then an id is found by halving).
        bool idsAscending = false;
        // The version of the transforms shared among the peers that the bytes equal, 0 for none.
        u64 sharedVersion = 0;
        void Clear()
        {
            sharedVersion = 0;
            records.Clear();
            blocks.Clear();
            bytes.Clear();
            indexById.Clear();
            indexBuilt = false;
            uniformLayout.Clear();
            idsAscending = false;
        }
    };
    // Client: makes the entity of a spawn entry (scene, prefab, network id); invalid for none.
    using SpawnHook = core::Function<scene::EntityHandle(scene::Scene*, core::Guid, u32)>;
    // Server: whether the peer may see the entity (peer, network id, entity).
    using RelevanceFilter = core::Function<bool(u32, u32, scene::EntityHandle)>;

    // One snapshot entry as written.
    struct SnapshotEntry
    {
        u32 netId = 0;
        bool despawn = false;
        bool spawn = false;
        core::Guid prefab;
        u32 owner = 0;
        core::Array<ChangedBlock> blocks;
    };

    // The replication state of one session; held by value by the session.
    class Replicator
    {
    public:
        Replicator() = default;
        virtual ~Replicator();
        Replicator(const Replicator&) = delete;
        Replicator& operator=(const Replicator&) = delete;

        // Writes entryCount and the entries for the peer and replaces its baseline; the count.
        u64 WritePeerSnapshot(scene::Scene& scene, u32 peer, WireWriter& writer);
        // Every networked entity as a spawn with every block; no baseline is touched.
        virtual void WriteFullSnapshot(scene::Scene& scene, WireWriter& writer);
        // Applies the body after the time: despawns, resolves entities, applies their blocks.
        void ReadSnapshot(scene::Scene& scene, WireReader& reader, SnapshotSmoother* smoother, f64 timeMs);
        // The interface form: no smoother, time 0.
        virtual void ReadSnapshot(scene::Scene& scene, WireReader& reader) { ReadSnapshot(scene, reader, nullptr, 0.0); }
        // The entity of the id, found or made, with its NetworkComponent stamped.
        scene::EntityHandle ResolveEntity(scene::Scene& scene, u32 netId, core::Guid prefab, u32 owner, bool spawn);
        // Reads blockCount blocks of an entry and applies them to the entity.
        void ApplyComponents(scene::Scene& scene, scene::EntityHandle entity, u32 netId, u32 blockCount,
                             WireReader& reader, SnapshotSmoother* smoother, f64 timeMs);

        // The bytes one entry may take (what one message holds of it, SnapshotEntryRoom): an entity
        // whose whole entry (as a spawn) is larger is left out of every peer's snapshot, told by
        // one Warning, while every other entity goes on; a peer keeps what it holds of it, and
        // it is sent once it fits again. Unbounded until set (the session sets its messages').
        void SetMaxEntryBytes(usize bytes) { m_maxEntryBytes = bytes; }
        usize MaxEntryBytes() const { return m_maxEntryBytes; }

        // Drops what the peer was sent: its next snapshot is complete.
        void ForgetPeer(u32 peer);
        // The peer did not take the snapshot just written for it: its baseline is dropped (its
        // next snapshot is complete) and the ids it may still hold are kept (those the baseline
        // knew and the despawns the snapshot carried), so that a later snapshot despawns those it
        // no longer has.
        void SnapshotRefused(u32 peer, core::Span<const u32> despawned);
        // The ids kept for the peer that its baseline does not know: the despawns the snapshot
        // just written must carry besides its own (appended to out).
        void HeldBeyondBaseline(u32 peer, core::Array<u32>& out) const;
        // The peer took the snapshot just written with those despawns: nothing is kept for it.
        void SnapshotTaken(u32 peer) { m_mayHold.Erase(peer); }
        // Clears the id table and every baseline, then maps the scene-placed entities (none for null).
        void AttachScene(scene::Scene* scene, NetSide side);
        void SetSpawnHook(SpawnHook&& hook) { m_spawnHook = std::move(hook); }
        void SetRelevanceFilter(RelevanceFilter&& filter) { m_filter = std::move(filter); }
        // The entity mapped to the id; invalid when none.
        scene::EntityHandle EntityOf(u32 netId) const;
        // The id table; a client's reads also keep the entities they resolve by index (reset by
        // AttachScene), so a change made here to a mapped id is seen once its entity is gone.
        NetworkIdTable& Ids() { return m_ids; }
        // The peer's baseline, or null.
        const PeerBaseline* BaselineOf(u32 peer) const { return m_baselines.Find(peer); }
        // The steps a client's reads took since the replicator was made: each entry and block
        // read, each storage name compared, each id looked up by hash and each id slot moved (the
        // table grown). Grows with the bytes read, not with the ids held.
        u64 ReadWork() const { return m_readWork; }
        // The ids a client's dense table of entities covers (past 4,096 at most twice those mapped).
        usize DenseIds() const { return m_entityByDenseId.Size(); }
        // The lowest id the dense table of entities covers (it slides on as the ids rise).
        u32 DenseBase() const { return m_denseBase; }
        // The baseline records the server's snapshots made anew (a baseline rebuilt) or moved into
        // place (an entity gone or new at the end of the order) since the replicator was made:
        // grows with the entities that came and went, not with the scene they are in.
        u64 BaselineWork() const { return m_baselineWork; }
        // The baseline places the server's snapshots compared in place, one loop over transforms
        // alone, since the replicator was made: a peer in step with the copy shared by all visits
        // only the places listed as changed, so this grows with what changed, not with the scene.
        u64 InPlaceWork() const { return m_inPlaceWork; }

    private:
        // One snapshot's writing, stage by stage: the dense way and the encoding way.
        class DenseSnapshot;
        class EncodedSnapshot;
        // The storages that can yield a block, in system order, with their keys and own encodings.
        void GatherStorages(scene::Scene& scene);

        // Drops the peer's baseline, its arrays kept for the baselines built next.
        void DropBaseline(u32 peer);

        NetworkIdTable m_ids;
        core::HashMap<u32, PeerBaseline> m_baselines;
        usize m_maxEntryBytes = ~usize(0);
        // The largest entry the storages' blocks can make when every one is of a fixed size (each
        // with its head, as a spawn); unbounded when a storage encodes blocks of its own.
        usize LargestFixedEntry() const;
        // Whether the entity's whole entry of the bytes fits one; one that does not is told once
        // (kept in m_leftOut until it fits again or its entity is gone).
        bool EntryFits(scene::Scene& scene, u32 id, scene::EntityHandle entity, usize bytes);
        core::HashMap<u32, u64> m_leftOut;
        usize m_leftOutSwept = 0;
        // Per peer refused a snapshot since it last took one: the ids it may hold, rising.
        core::HashMap<u32, core::Array<u32>> m_mayHold;
        u64 m_stamp = 0;
        u64 m_baselineWork = 0;
        u64 m_inPlaceWork = 0;
        // Reused by every snapshot written: the body's bytes after its entry count.
        core::Array<u8> m_body;
        WireWriter m_scratch;
        core::Array<u8> m_bytes;
        // The arrays the next snapshot builds a baseline in (a forgotten one's, kept for reuse).
        PeerBaseline m_spare;
        struct ChangedRef
        {
            scene::ComponentStorage<void>* storage;
            u32 block; // in the baseline being made
        };
        // One entity's blocks as just encoded, their bytes in m_entityBytes.
        struct EntityBlock
        {
            scene::ComponentStorage<void>* storage;
            u32 key;
            u32 offset;
            u32 size;
        };
        core::Array<EntityBlock> m_entityBlocks;
        // The per-field comparison of storages whose blocks are their fields' bytes.
        core::Array<u32> m_storagePacked; // each storage's packed block size, 0 when not packed
        core::Array<const core::TypeInfo*> m_storageTypes;
        bool m_allPacked = false;
        scene::ComponentStorage<void>* m_transformStorage = nullptr;
        scene::ComponentStorage<NetworkedTransform>* m_transforms = nullptr;
        // The transform storage's entities and records for the snapshot being written (empty
        // unless every record is live), and the place the next entity's is looked for first.
        core::Span<const scene::EntityHandle> m_transformEntities;
        core::Span<NetworkedTransform> m_transformDense;
        usize m_transformCursor = 0;
        bool m_transformBytes = false;
        bool ComparePackedInPlace(PeerBaseline& old, const BaselineRecord& record, scene::EntityHandle entity);
        // The entity's component of each storage that has one, when they are the record's blocks
        // key for key and size for size: their objects and storages' indices; false otherwise.
        static constexpr usize kMaxPackedStorages = 8;
        bool PackedObjectsOf(const PeerBaseline& old, const BaselineRecord& record, scene::EntityHandle entity, void** objects,
                             u32* storages, u32& yielded);
        // One storage of a scene whose every replicated storage's block is a run of its records'
        // bytes: where its records lie, found once per snapshot.
        struct DenseStorage
        {
            scene::ComponentStorage<void>* storage;
            const scene::EntityHandle* entities; // the storage's, in dense order
            usize count;
            const u8* records; // the first record
            u32 stride;        // bytes per record
            u32 run;           // the block's offset in a record
            u32 size;          // the block's bytes
            u32 key;
            u32 head;     // the block's name and size, prepared in m_denseHeads
            u32 headSize;
            usize cursor; // where the next entity's record is looked for first
            bool pending; // some records are pending removal
        };
        // An entity index's pending removals for the snapshot of the stamp: one bit per storage.
        struct PendingMark
        {
            u64 stamp;
            u32 generation;
            u32 storages;
        };
        // Finds the dense storages; false (nothing written) when a storage is not one.
        bool PrepareDense(scene::ComponentStorage<NetworkComponent>& networked, u64 stamp);
        // Finds the dense storage's records: false when they do not lie at one stride.
        static bool LocateDenseRecords(DenseStorage& dense);
        // Marks the entities of the list pending removal in the storage of the bit.
        void MarkPending(core::Span<const scene::EntityHandle> pending, u32 bit, u64 stamp);
        // The dense places of the networked and the transform records pending removal, rising.
        void ListPendingPlaces(scene::ComponentStorage<NetworkComponent>& networked);
        // Writes the snapshot of a scene PrepareDense took in one pass: each block compared with the
        // baseline once, a changed one copied and its entry appended at once; the entry count.
        u64 WriteDenseSnapshot(scene::Scene& scene, u32 peer, PeerBaseline& old, u64 stamp, u64 sharedAt, WireWriter& writer);
        // The entity's block bytes in the storage (looked up when not at the cursor), or null.
        const u8* DenseRecord(DenseStorage& dense, scene::EntityHandle entity, u32 bit, u64 stamp);
        // Whether the entity's record in the storage of the bit is pending removal this snapshot.
        bool IsPending(scene::EntityHandle entity, u32 bit, u64 stamp) const;
        // The index of the baseline's record of the id (halving or its index), or its record count.
        static usize FindBaselineRecord(PeerBaseline& baseline, u32 id);
        // The networked storages of a scene and their write counts (Writes()), null when either
        // is not ours.
        struct StorageWrites
        {
            u64 sceneId = 0;
            NetworkedTransformStorage* transforms = nullptr;
            const NetworkComponentStorage* networked = nullptr;
            u64 transformWrites = 0;
            u64 networkedWrites = 0;
        };
        static StorageWrites WritesOf(scene::Scene& scene);
        // Read as each snapshot starts, before the writer's own look-ups.
        StorageWrites m_writesAtStart;
        // A scene of networked transforms alone, shared among its peers: every place's transform
        // as the last snapshot found it (version by version), and the places the last version
        // changed. A peer whose baseline is the version before is sent just those places. While
        // the storages' write counts stand where the copy last equalled them, the copy still does;
        // when only a capture wrote since, its list of changes is the next version's. Otherwise
        // the transforms, ids and entities are checked against the copy, so a record written
        // anywhere (not only by the capture) is seen.
        struct SharedTransforms
        {
            StorageWrites seen; // where the copy last equalled the records
            bool seenKnown = false;
            const scene::Scene* scene = nullptr;
            core::Array<u8> bytes; // each place's block
            core::Array<scene::EntityHandle> entities;
            core::Array<u32> ids;
            core::Array<u32> changed; // rising: a place per entity, the first changedCount hold
            usize changedCount = 0;
            u64 version = 0;
            bool changedKnown = false; // the list holds
            // The list also holds the places whose entity or id changed (entities came, went or
            // moved), and the copy held previousCount places before.
            bool structural = false;
            usize previousCount = 0;
            // The rising places of entities pending removal when the copy was made: their entities
            // held as none (the peers in step keep their records absent there).
            core::Array<u32> markedPending;
        };
        SharedTransforms m_shared;
        core::Array<DenseStorage> m_dense;
        core::Array<u8> m_denseHeads;
        core::Array<PendingMark> m_pendingMarks;
        bool m_anyPending = false;
        // The dense places of the networked records pending removal, and of the transform
        // storage's when it is a dense one, rising: passed over in order without a lookup.
        core::Array<u32> m_networkedPendingAt;
        core::Array<u32> m_transformPendingAt;
        // For each networked record's place, an entity whose id was found not to be another live
        // entity's while the id table's change count was m_ownerChecksAt (in m_ownerChecksScene):
        // not looked up again while the entity, its id and the count stand (id 0: none found).
        struct OwnerCheck
        {
            scene::EntityHandle entity;
            u32 id = 0;
        };
        core::Array<OwnerCheck> m_ownerChecks;
        u64 m_ownerChecksAt = ~u64(0);
        const scene::Scene* m_ownerChecksScene = nullptr;
        // The ids whose records a snapshot left absent, despawned after its entries.
        core::Array<u32> m_leftAbsent;
        // Drops the absent records (for the encoding path, which knows none).
        static void DropAbsentRecords(PeerBaseline& baseline);
        // Baselines of forgotten peers, kept (a few) for the arrays of those built next.
        core::Array<PeerBaseline> m_retired;
        core::Array<u8> m_entityBytes;
        core::Array<ChangedRef> m_changed;
        core::Array<scene::ComponentStorage<void>*> m_storages;
        core::Array<u32> m_storageKeys; // the block key of each of m_storages, hashed once per snapshot
        core::Array<scene::ComponentReplication*> m_storageOwn; // each one's own encoding, or null
        // The storages the current snapshot's blocks named, found once per snapshot.
        struct ReadStorage
        {
            scene::ComponentStorage<void>* storage;
            core::StringView name; // the storage's own
            u32 key;
            const core::TypeInfo* type;
            bool own;        // encodes its own blocks
            bool smoothable; // of type
            bool transform;  // the networked transforms, whose blocks are their records' bytes
            NetworkedTransformStorage* transforms; // the same storage when it is ours, else null
        };
        const ReadStorage* ReadStorageOf(scene::Scene& scene, core::StringView name);
        void ReadEntries(scene::Scene& scene, WireReader& reader, SnapshotSmoother* smoother, f64 timeMs);
        // A body's bytes read through a bounds-checked pointer.
        struct BodyCursor;
        void ReadBody(scene::Scene& scene, BodyCursor& body, SnapshotSmoother* smoother, f64 timeMs);
        // One whole entry of a body as parsed: its blocks are read again when it is applied.
        struct ReadEntry
        {
            u32 netId;
            u8 flags;
            u32 owner;
            u32 blockCount;
            const u8* prefab; // its 16 bytes, for a spawn
            const u8* blocks;
            const u8* end; // where the next entry begins
            const u8* transform; // the bytes of its one block when that is a networked transform's
        };
        // The body's whole entries into m_readEntries; the cursor is left at the first entry that
        // is not whole (the end when every entry is).
        void ParseEntries(BodyCursor& body, u32 entryCount, core::StringView transformName);
        void PushEntry(u32 netId, u8 flags, u32 owner, u32 blockCount, const u8* prefab, const u8* blocks, const u8* end,
                       const u8* transform);
        // The parsed entries applied in order, with the memory of the entries ahead asked for.
        void ApplyEntries(scene::Scene& scene, SnapshotSmoother* smoother, f64 timeMs);
        void ApplyEntry(scene::Scene& scene, const ReadEntry& entry, SnapshotSmoother* smoother, f64 timeMs);
        // An entry read straight from the cursor, applied as far as its bytes go.
        void ReadEntryAt(scene::Scene& scene, BodyCursor& body, SnapshotSmoother* smoother, f64 timeMs);
        void Despawn(scene::Scene& scene, u32 netId, SnapshotSmoother* smoother);
        scene::EntityHandle EntityFor(scene::Scene& scene, u32 netId, core::Guid prefab, u32 owner, bool spawn);
        void AskAhead(u32 farId, u32 nearId, SnapshotSmoother* smoother) const;
        struct EntitySlot;
        EntitySlot* SlotOf(u32 netId, scene::EntityHandle entity);
        // A transform block read into the entity's record; the record.
        core::ObjectRef ApplyTransform(const ReadStorage& known, scene::EntityHandle entity, EntitySlot* slot, const u8* bytes);
        void RecordSample(const ReadStorage& known, core::ObjectRef component, u32 netId, SnapshotSmoother* smoother,
                          f64 timeMs);
        // ApplyComponents' body, inlined into the entry loop.
        void ApplyBlocks(scene::Scene& scene, scene::EntityHandle entity, u32 netId, u32 blockCount, BodyCursor& body,
                         SnapshotSmoother* smoother, f64 timeMs);
        // The body being read, taken out of the reader, and its entries.
        core::Array<u8> m_readBody;
        core::Array<ReadEntry> m_readEntries;
        u64 m_readWork = 0;
        core::Array<ReadStorage> m_readStorages;
        scene::Scene* m_readScene = nullptr;
        // Client: the entity of each id a snapshot resolved, by index for the ids the table covers
        // (from its first id on, sliding on as the ids rise under spawns and despawns); a copy of
        // m_ids (which maps every id) that grows only to a few times the ids mapped, so a peer's
        // huge ids stay in m_ids alone.
        struct EntitySlot
        {
            scene::EntityHandle entity;
            u32 transformRow = 0xFFFFFFFFu; // its networked transform's row when last applied, a hint
        };
        core::Array<EntitySlot> m_entityByDenseId;
        // The id of the table's first slot: the table covers [m_denseBase, m_denseBase + size).
        u32 m_denseBase = 0;
        // Ids looked for past the table since it last slid on.
        usize m_lookedPastDense = 0;
        // The id's slot in the table; the table's size or more for an id it does not cover.
        usize DenseAt(u32 netId) const { return static_cast<u32>(netId - m_denseBase); }
        void RememberEntity(u32 netId, scene::EntityHandle entity);
        // Grows the table, or slides it on, to cover the slot; false when it may not.
        bool CoverDense(u32 at);
        SpawnHook m_spawnHook;
        RelevanceFilter m_filter;
    };

    // One received state of one component: the server time and the replicated field values.
    struct SnapshotSample
    {
        f64 timeMs = 0.0;
        core::Array<core::Variant> values;
    };

    // A client's history of received values, interpolated at a render time behind the server.
    // Each history keeps its samples' times and field values as raw bytes in one ring.
    class SnapshotSmoother
    {
    public:
        static constexpr f64 kDefaultWindowMs = 1000.0;

        // Appends the component's current values at the time and trims the history to the window
        // (never below two samples). A component of another type than before starts it afresh.
        void Record(u32 netId, u32 key, f64 timeMs, core::ObjectRef component);
        // Writes values interpolated at the render time into the component; false without history
        // (or with a history of another component type).
        bool Sample(u32 netId, u32 key, f64 renderMs, core::ObjectRef component) const;
        // Asks the memory early for what recording an id's first history will read: the slot of
        // farId, and the second oldest sample and the next place of nearId (best asked for once its
        // slot was, as farId, a few entries before). Changes nothing.
        void Prefetch(u32 farId, u32 nearId) const;
        // Drops every history of the id.
        void Forget(u32 netId);
        // Drops every history.
        void Clear();
        // Sample for every smoothable component of every active networked entity.
        void Apply(scene::Scene& scene, f64 renderMs) const;
        // The history of one component as values, or null; valid until the next call of History
        // or change of the smoother.
        const core::Array<SnapshotSample>* History(u32 netId, u32 key) const;
        // The steps taken since the smoother was made: each history looked at, each sample
        // written, dropped or moved (a ring grown), each id slot moved (the table grown) and each
        // sparse id looked over. Grows with the samples recorded, not with the ids held.
        u64 Work() const { return m_work; }
        // The histories' rings allocated: those of the ids alive (a forgotten id's goes with it).
        usize RingsHeld() const;
        // The histories held: one per id and smoothed component alive.
        usize Held() const { return m_held; }
        // The ids the dense table covers (past 4,096 at most twice the histories held).
        usize DenseIds() const { return m_byDenseId.Size(); }
        // The lowest id the dense table covers (it slides on as the ids rise).
        u32 DenseBase() const { return m_denseBase; }

        f64 windowMs = kDefaultWindowMs;

    private:
        // How one type's replicated fields sit in a sample: each field's bytes at its offset.
        struct FieldSlot
        {
            const core::PropertyInfo* field;
            u32 offset;
            u8 kind; // how it interpolates
            bool direct;
        };
        // A sample's values are one record: the fields' bytes end to end.
        struct Layout
        {
            const core::TypeInfo* type = nullptr;
            u32 recordBytes = 0;
            // A networked transform: its record is the object's bytes.
            bool wholeRecord = false;
            core::Array<FieldSlot> slots;
        };
        // One history: its samples in a ring of slots, each the sample's time followed by its
        // record, in one block, so that recording touches the newest slot and, only when the
        // oldest falls out of the window, the one after it. Each history is one cache line.
        static constexpr u32 kNoLayout = 0xFFFFFFFFu;
        struct alignas(64) Samples
        {
            u32 key = 0;
            u32 layout = kNoLayout; // kNoLayout: an unused slot
            u32 head = 0;        // slot of the oldest sample
            u32 count = 0;       // samples held
            u32 capacity = 0;    // slots in the ring
            u32 next = 0;        // the id's next history (index + 1), 0 for none
            f64 oldestMs = 0.0;  // the oldest sample's time, while count is not 0
            core::Array<u8> ring;
        };
        // Bytes of one ring slot: the time, then the record padded to eight bytes.
        static u32 SlotBytes(u32 recordBytes) { return 8 + ((recordBytes + 7) & ~7u); }
        // The history of the id and key, or null.
        Samples* Find(u32 netId, u32 key) const;
        bool HasHistory(u32 netId) const;
        // A history made afresh for the id and key (null when no memory was left).
        Samples* Add(u32 netId, u32 key, u32 layout);
        // Index of an unused history of m_histories (grown when none is free).
        u32 NewHistory();
        void StartHistory(Samples& history, u32 key, u32 layout) const;
        // Ends the history and frees its ring.
        void Release(Samples& history) const;
        // Frees the chain of m_histories from index + 1 at.
        void FreeChain(u32 at);
        // Grows the dense table to cover the id, within its bound; false when it may not.
        bool CoverId(u32 netId);
        // Slides the table on to cover the slot past its top, when it may: the first histories
        // of the ids it leaves go to the hash map, those it comes to cover come in.
        bool SlideDense(u32 at);
        // Moves the first histories of the sparse ids of the table's slots [from, to) into it.
        void AdoptSparse(usize from, usize to);
        // The id's slot in the table; the table's size or more for an id it does not cover.
        usize DenseAt(u32 netId) const { return static_cast<u32>(netId - m_denseBase); }
        u32 LayoutOf(const core::TypeInfo* type);
        // Writes the component's replicated fields into a record of the layout.
        static void StoreFields(const Layout& layout, core::ObjectRef component, u8* out);

        core::Array<Layout> m_layouts;
        u32 m_lastLayout = 0;
        // One slot per id the dense table covers (from its first id on, sliding on as the ids
        // rise under spawns and despawns), holding the id's first history in place,
        // so that an entry's id leads straight to its history and ring. The table grows only to a
        // few times the histories held (a peer's huge ids cannot make it large); the histories of
        // other ids and every further history of an id are in m_histories, chained by next from
        // the first (an id past the table finds its first by hash), and an id the table comes to
        // cover moves into it. Mutable so that Find serves the const readers.
        mutable core::Array<Samples> m_byDenseId;
        u32 m_denseBase = 0;        // the id of the table's first slot
        usize m_lookedPastDense = 0; // ids looked for past the table since it last slid on
        mutable core::Array<Samples> m_histories;
        core::Array<u32> m_freeHistories;
        core::HashMap<u32, u32> m_firstBySparseId; // index + 1 in m_histories
        usize m_held = 0;                          // histories in use
        mutable u64 m_work = 0;
        mutable core::Array<SnapshotSample> m_view;
    };

    // a interpolated towards b by t: floats and vectors linearly, quaternions by NlerpQuaternion,
    // anything else (or b of another type) gives a.
    core::Variant InterpolateValue(const core::Variant& a, const core::Variant& b, f32 t);
    // Normalised linear interpolation along the shorter arc.
    core::Quaternion NlerpQuaternion(const core::Quaternion& a, const core::Quaternion& b, f32 t);
} // namespace net
