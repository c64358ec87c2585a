// Prefab instances after a load and after a prefab changed: instantiating the scene's pending
// records, rebuilding dependents of a changed prefab, reloading one instance, spawning, the late
// application of pending component ops, and scene snapshots.

#include "SceneDocumentInternal.h"

#include "Core/Log.h"
#include "Resource/ResourceManager.h"
#include "Scene/Component.h"
#include "Scene/Prefabs.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Serialization/BinarySerializer.h"

#include <cstring>

namespace scene
{
    namespace
    {
        using GuidSet = core::HashMap<core::Guid, bool>;
        using OwnedRecord = core::UniquePtr<PrefabInstanceRecord>;

        // Pairs memberSrc[i] with memberLive[i] and stops at the shorter list: sources {A, B, C}
        // with live Guids {X, Y} give A to X and B to Y, and C gets no entry. A source Guid listed
        // twice keeps its last live Guid. Callers hand the map to InstantiatePrefabPayload and
        // afterwards look members up by their recorded live Guids.
        GuidMap MemberMap(const PrefabInstanceRecord& record)
        {
            GuidMap map;
            for (usize i = 0; i < record.memberSrc.Size() && i < record.memberLive.Size(); ++i)
                map.InsertOrAssign(record.memberSrc[i], record.memberLive[i]);
            return map;
        }

        // A nil parent Guid means the instance sits at the top level, which is expressed by an
        // invalid handle.
        EntityHandle RecordParent(Scene& scene, const PrefabInstanceRecord& record)
        {
            return record.parent.IsNil() ? EntityHandle() : scene.FindByGuid(record.parent);
        }

        // A null pointer, an empty function and a resolver that finds nothing all end as a null
        // stream, so callers have a single failure to test.
        core::UniquePtr<core::Stream> ResolveWith(const PrefabPayloadResolve* resolve, const PrefabInstanceRecord& record)
        {
            if (resolve == nullptr || !*resolve)
                return {};
            return (*resolve)(record);
        }

        // Sets the new root's transform to the record's and applies its differences.
        void PlaceAndApply(Scene& scene, EntityHandle root, const PrefabInstanceRecord& record)
        {
            scene.SetLocalTransform(root, record.transform);
            // The prefab state is found through the new root's Guid, so this may only run once
            // InstantiatePrefabPayload has returned a valid root.
            ApplyPrefabInstanceRecord(scene, scene.FindPrefabState(scene.GetGuid(root)), record);
        }

        // Instantiates a record standalone (no nested override records); invalid when it fails.
        EntityHandle InstantiateStandalone(Scene& scene, core::Stream& stream, const PrefabInstanceRecord& record,
                                           const PrefabPayloadResolve* resolve)
        {
            GuidMap map = MemberMap(record);
            EntityHandle root = InstantiatePrefabPayload(scene, stream, record.prefab, RecordParent(scene, record), &map,
                                                         resolve, nullptr, true);
            if (root.IsValid())
                PlaceAndApply(scene, root, record);
            return root;
        }

        // The whole content of a stream from its current position, in a memory stream at 0.
        bool CopyStream(core::Stream& from, core::MemoryStream& to)
        {
            // Copies in pieces of 16384 bytes until a read returns 0; 40000 bytes arrive as 16384,
            // 16384 and 7232. On a short write the target is left partly filled and not rewound,
            // so the caller must discard it when the answer is false.
            u8 piece[16384];
            for (;;)
            {
                u64 got = from.Read(piece, sizeof(piece));
                if (got == 0)
                    break;
                if (to.Write(piece, got) != got)
                    return false;
            }
            to.Seek(0, core::SeekOrigin::Begin);
            return true;
        }

        // Linear search, used for the short id lists that are kept as arrays instead of a GuidSet.
        bool Contains(const core::Array<core::Guid>& ids, core::Guid id)
        {
            for (const core::Guid& item : ids)
            {
                if (item == id)
                    return true;
            }
            return false;
        }
    } // namespace

    // ---- pending records

    void InstantiatePendingPrefabs(Scene& scene, resource::ResourceManager* resources)
    {
        // The resolver lives on this stack frame and its function is only borrowed, so nothing
        // called from here may keep the pointer.
        PrefabPayloads resolver(resources);
        InstantiatePendingRecords(scene, &resolver.Function());
    }

    // Works in passes over one list: top-level records first, each with its nested records as
    // overrides, then the sibling order, then nested records whose root did not come to life, and
    // last the return of the kept records to the scene. The nested pass depends on the first one,
    // since only then is it known which roots exist.
    void InstantiatePendingRecords(Scene& scene, const PrefabPayloadResolve* resolve)
    {
        core::Array<OwnedRecord> records;
        // Empties the scene's list up front. Whatever is not marked in keep by the end is released
        // together with the local array.
        scene.TakeAllPrefabInstanceRecords(records);
        core::Array<SiblingPair> siblings;
        // Records kept for a later attempt (their payload did not resolve), by index.
        core::Array<bool> keep;
        keep.Resize(records.Size(), false);
        core::Array<core::Guid> pendingRoots;

        for (usize r = 0; r < records.Size(); ++r)
        {
            PrefabInstanceRecord& record = *records[r];
            // A record with an owner is part of another instance; it is handed over with that
            // owner's record below, or picked up by the second loop.
            if (!record.owner.IsNil())
                continue;
            core::UniquePtr<core::Stream> stream = ResolveWith(resolve, record);
            if (!stream)
            {
                core::Log(core::LogLevel::Warning, "Scene", "prefab instance skipped - payload for its prefab did not resolve");
                keep[r] = true;
                // Remembered so that the second loop lets this instance's nested records wait too
                // instead of spawning them on their own.
                pendingRoots.PushBack(record.rootLive);
                continue;
            }
            GuidMap map = MemberMap(record);
            core::Array<PrefabInstanceRecord*> nested;
            for (OwnedRecord& candidate : records)
            {
                // Nested records name their enclosing instance by its live root Guid: with
                // rootLive X here, a record whose owner is X is passed along. The pointers are
                // borrowed from records, which must not be resized while they are in use.
                if (!candidate->owner.IsNil() && candidate->owner == record.rootLive)
                    nested.PushBack(candidate.Get());
            }
            EntityHandle root = InstantiatePrefabPayload(scene, *stream, record.prefab, RecordParent(scene, record), &map,
                                                         resolve, &nested, true);
            stream.Reset();
            if (!root.IsValid())
                continue;
            PlaceAndApply(scene, root, record);
            // The order is only noted here, because nextSibling can name the root of a later
            // record. If P stands before Q and both are prefab instances, Q does not exist yet
            // while P is handled; RestoreSiblingOrder therefore runs after the loop.
            siblings.PushBack({scene.GetGuid(root), record.nextSibling});
        }
        RestoreSiblingOrder(scene, siblings.AsSpan());

        for (usize r = 0; r < records.Size(); ++r)
        {
            PrefabInstanceRecord& record = *records[r];
            // A live root means the enclosing instance already brought this nested one in;
            // spawning it again would make a second copy.
            if (record.owner.IsNil() || scene.FindByGuid(record.rootLive).IsValid())
                continue;
            // Its enclosing instance waits for its payload: the record waits with it.
            if (Contains(pendingRoots, record.owner))
            {
                keep[r] = true;
                continue;
            }
            core::UniquePtr<core::Stream> stream = ResolveWith(resolve, record);
            if (!stream)
                continue;
            core::Log(core::LogLevel::Warning, "Scene", "nested prefab record lost its owner - spawning standalone");
            InstantiateStandalone(scene, *stream, record, resolve);
        }

        for (usize r = 0; r < records.Size(); ++r)
        {
            // Moves the kept records back in their former relative order, so a later call can try
            // them again.
            if (keep[r])
                scene.AddPrefabInstanceRecord(std::move(records[r]));
        }
    }

    void Scene::TakeAllPrefabInstanceRecords(core::Array<core::UniquePtr<PrefabInstanceRecord>>& out)
    {
        for (core::UniquePtr<PrefabInstanceRecord>& record : m_prefabRecords)
            out.PushBack(std::move(record));
        // Moving leaves emptied pointers behind in the list, so it has to be cleared for the scene
        // to hold no null records.
        m_prefabRecords.Clear();
    }

    // ---- rebuilding after a prefab changed

    namespace
    {
        // Both ends are stored as Guids and not as handles: the parent is destroyed and made again
        // between detaching and reattaching, and only its Guid can lead to the new entity.
        struct DetachedChild
        {
            core::Guid child;
            core::Guid parent;
        };

        // Everything needed to rebuild one outer instance, gathered before anything is destroyed,
        // so the second half of RebuildPrefabInstances needs no old PrefabState. nestedRecords and
        // nestedRoots are filled together, one root per record. The payload is a private copy with
        // its own read position.
        struct RebuildEntry
        {
            OwnedRecord record;
            core::Array<OwnedRecord> nestedRecords;
            core::Array<core::Guid> nestedRoots;
            core::Array<DetachedChild> detachedChildren;
            core::Guid root;
            core::UniquePtr<core::MemoryStream> payload;
        };

        // The new content of an instance: the changed payload, or its own prefab's current one.
        core::UniquePtr<core::MemoryStream> RebuildTemplate(const PrefabState& state, core::Guid changedPrefab,
                                                            core::Span<const u8> payload,
                                                            const PrefabPayloadResolve* resolve)
        {
            core::UniquePtr<core::MemoryStream> memory = core::MakeUnique<core::MemoryStream>(core::DefaultAllocator());
            if (!memory)
                return memory;
            // Two cases: an instance of the changed prefab itself takes the bytes the caller
            // passed in, while an instance that merely depends on it needs the content of its own
            // prefab. If B contains A and A changed, an instance of B is rebuilt from B's payload.
            if (state.prefab == changedPrefab)
            {
                if (!payload.IsEmpty())
                    memory->Write(payload.Data(), payload.Size());
                memory->Seek(0, core::SeekOrigin::Begin);
                return memory;
            }
            // The resolver takes a record, so a temporary one carrying just the prefab Guid stands
            // for the request.
            PrefabInstanceRecord probe;
            probe.prefab = state.prefab;
            core::UniquePtr<core::Stream> own = ResolveWith(resolve, probe);
            if (!own || !CopyStream(*own, *memory))
                return {};
            return memory;
        }
    } // namespace

    // Runs in two halves: the first captures every affected outer instance and detaches foreign
    // children, the second destroys and instantiates again. The result counts rebuilt outer
    // instances; nested ones are not counted separately.
    u32 RebuildPrefabInstances(Scene& scene, core::Guid changedPrefab, core::Span<const u8> payload,
                               const PrefabPayloadResolve* resolve)
    {
        core::Array<core::UniquePtr<RebuildEntry>> entries;
        GuidSet collected;
        core::Array<PrefabState*> dependents;
        // The visit only collects pointers. Capturing and reparenting wait until it is over, and
        // the pointers are not used after the first half, where RemovePrefabState starts dropping
        // the states behind them.
        scene.VisitLivePrefabStates([&](PrefabState& state) {
            // A state with an owner is nested and is rebuilt along with its outer instance.
            if (!state.owner.IsNil())
                return;
            if (state.prefab != changedPrefab && !Contains(state.dependencyIds, changedPrefab))
                return;
            dependents.PushBack(&state);
        });
        for (PrefabState* state : dependents)
        {
            // This root was already booked as nested in an earlier entry; an entry of its own
            // would destroy and create it twice.
            if (collected.Contains(state->root))
                continue;
            EntityHandle root = scene.FindByGuid(state->root);
            if (!root.IsValid())
                continue;
            // The template first: an instance whose new content cannot be had stays as it is.
            core::UniquePtr<core::MemoryStream> content = RebuildTemplate(*state, changedPrefab, payload, resolve);
            if (!content)
            {
                core::Log(core::LogLevel::Warning, "Scene",
                          "instance referencing the changed prefab could not rebuild - its own template did not resolve");
                continue;
            }
            core::UniquePtr<RebuildEntry> entry = core::MakeUnique<RebuildEntry>(core::DefaultAllocator());
            entry->payload = std::move(content);
            entry->record = CapturePrefabInstanceRecord(scene, *state);
            entry->root = state->root;
            core::Array<PrefabState*> nested;
            GuidSet members;
            CollectNestedInstances(scene, root, nested, members);
            for (PrefabState* inner : nested)
            {
                OwnedRecord record = CapturePrefabInstanceRecord(scene, *inner);
                if (!record)
                    continue;
                // Keeps the source root the inner instance already knows and falls back to its
                // live root: source S with live root L gives S, a nil source gives L.
                record->nestedSrcRoot = !inner->nestedSrcRoot.IsNil() ? inner->nestedSrcRoot : inner->root;
                entry->nestedRecords.PushBack(std::move(record));
                entry->nestedRoots.PushBack(inner->root);
                collected.InsertOrAssign(inner->root, true);
            }
            // Adds the outer instance's own members to the set CollectNestedInstances was given,
            // so that a child missing from the set counts as foreign to the instance.
            for (const core::Guid& live : state->memberLive)
                members.InsertOrAssign(live, true);
            for (const auto& member : members)
            {
                EntityHandle entity = scene.FindByGuid(member.key);
                if (!entity.IsValid())
                    continue;
                // Gathered first and moved afterwards, because SetParent changes the very sibling
                // chain the loop is walking.
                core::Array<EntityHandle> outsiders;
                for (EntityHandle child = scene.GetFirstChild(entity); child.IsValid(); child = scene.GetNextSibling(child))
                {
                    if (!members.Contains(scene.GetGuid(child)))
                        outsiders.PushBack(child);
                }
                for (EntityHandle child : outsiders)
                {
                    entry->detachedChildren.PushBack({scene.GetGuid(child), member.key});
                    // Foreign children go to the top level for the time being; left under a
                    // member, they would be destroyed along with it.
                    scene.SetParent(child, EntityHandle(), true);
                }
            }
            if (entry->record)
                entries.PushBack(std::move(entry));
        }

        u32 rebuilt = 0;
        core::Array<SiblingPair> siblings;
        for (core::UniquePtr<RebuildEntry>& entry : entries)
        {
            for (OwnedRecord& nested : entry->nestedRecords)
            {
                for (const core::Guid& live : nested->memberLive)
                    scene.QueueDestroy(scene.FindByGuid(live));
            }
            for (const core::Guid& root : entry->nestedRoots)
                scene.RemovePrefabState(root);
            for (const core::Guid& live : entry->record->memberLive)
                scene.QueueDestroy(scene.FindByGuid(live));
            // The old states must be gone before the new instance is made: PlaceAndApply finds the
            // state by root Guid, and a leftover one could be found in place of the new one.
            scene.RemovePrefabState(entry->root);

            const PrefabInstanceRecord& record = *entry->record;
            GuidMap map = MemberMap(record);
            core::Array<PrefabInstanceRecord*> nestedList;
            for (OwnedRecord& nested : entry->nestedRecords)
                nestedList.PushBack(nested.Get());
            EntityHandle root = InstantiatePrefabPayload(scene, *entry->payload, record.prefab, RecordParent(scene, record),
                                                         &map, resolve, &nestedList, true);
            if (!root.IsValid())
                continue;
            core::Guid rootGuid = scene.GetGuid(root);
            siblings.PushBack({rootGuid, record.nextSibling});
            PlaceAndApply(scene, root, record);
            for (OwnedRecord& nested : entry->nestedRecords)
            {
                // Nested instances that came back with the outer payload are done. The others are
                // instantiated from their own prefab, provided it resolves, and get their own
                // sibling entry.
                if (scene.FindByGuid(nested->rootLive).IsValid())
                    continue;
                core::UniquePtr<core::Stream> stream = ResolveWith(resolve, *nested);
                if (!stream)
                    continue;
                EntityHandle nestedRoot = InstantiateStandalone(scene, *stream, *nested, resolve);
                if (nestedRoot.IsValid())
                    siblings.PushBack({scene.GetGuid(nestedRoot), nested->nextSibling});
            }
            EntityHandle newRoot = scene.FindByGuid(rootGuid);
            for (const DetachedChild& detached : entry->detachedChildren)
            {
                EntityHandle child = scene.FindByGuid(detached.child);
                if (!child.IsValid())
                    continue;
                // The child returns to the member it hung from if the rebuilt instance still has
                // an entity with that Guid, otherwise it goes under the new root. For a child of
                // M, that is M when the changed prefab kept it, and the root when M was dropped.
                EntityHandle parent = scene.FindByGuid(detached.parent);
                if (!parent.IsValid())
                    parent = newRoot;
                // Guards the hierarchy against a cycle: a parent that is the child itself or lies
                // below it is refused.
                if (parent.IsValid() && !scene.IsSelfOrDescendantOf(parent, child))
                    scene.SetParent(child, parent, true);
            }
            ++rebuilt;
        }
        // Runs after all entries, since a recorded next sibling may belong to an instance rebuilt
        // later in the loop.
        RestoreSiblingOrder(scene, siblings.AsSpan());
        return rebuilt;
    }

    // ---- pending component ops

    void ResolvePendingOps(Scene& scene, PrefabState& state)
    {
        // Walks from the last op to the first so that RemoveAt cannot shift an op not yet visited:
        // after removing index 1 of 3, the old index 2 moves to 1 but has already been handled.
        // The condition tests before decrementing, so an empty list ends at once despite the
        // unsigned index.
        for (usize i = state.pendingOps.Size(); i-- > 0;)
        {
            const ComponentOp& op = state.pendingOps[i];
            ComponentStorage<void>* storage = scene.FindStorageByName(op.type.View());
            // Without a storage of that name the op stays in the list, and a later call can apply
            // it once the scene has one.
            if (storage == nullptr)
                continue;
            EntityHandle entity = FindMemberEntity(scene, state, op.src);
            if (entity.IsValid())
            {
                // Op 2 takes the component away; every other op writes its blob into the
                // component. References are retargeted only after a successful read, as the step
                // works on the component in the storage.
                if (op.op == 2)
                {
                    if (storage->Has(entity))
                        storage->Remove(entity);
                }
                else if (storage->ReadComponentBlob(entity, op.blob.AsSpan()))
                    RetargetEntityRefs(storage, entity, state);
                else
                {
                    // Data the storage's type cannot read stays pending, as it stands.
                    WarnMisfitOp(op, storage);
                    continue;
                }
            }
            // Reached when the op was applied and also when its member entity no longer exists, so
            // neither is tried again. The reference op points into this array and must not be used
            // after this line.
            state.pendingOps.RemoveAt(i);
        }
    }

    // ---- spawning and reloading

    EntityHandle Scene::SpawnPrefab(resource::ResourceManager* resources, core::Guid prefab, EntityHandle parent)
    {
        if (resources == nullptr || prefab.IsNil())
            return EntityHandle();
        PrefabPayloads resolver(resources);
        PrefabResource* resource = resolver.LoadResource(prefab);
        return InstantiatePrefab(resources, resolver, resource, parent);
    }

    // Makes a fresh instance: no member map is passed because there are no earlier live Guids to
    // keep, and no nested overrides because nothing was recorded. A null resource, an unresolved
    // payload or a failed instantiation answers an invalid handle.
    EntityHandle Scene::InstantiatePrefab(resource::ResourceManager* resources, PrefabPayloads& resolver,
                                          PrefabResource* resource, EntityHandle parent)
    {
        if (resource == nullptr)
            return EntityHandle();
        EntityHandle root;
        {
            // The inner scope closes the payload stream before the new entities' resources are
            // loaded.
            core::UniquePtr<core::Stream> stream = resolver.ResolveResource(resource);
            if (!stream)
                return EntityHandle();
            root = InstantiatePrefabPayload(*this, *stream, resource->Guid(), parent, nullptr, &resolver.Function(),
                                            nullptr, true);
        }
        if (root.IsValid())
            LoadEntityResources(root, resources);
        return root;
    }

    namespace
    {
        // Whether a payload's header is the current one (and, for text, whether it parses).
        bool PayloadReadable(core::Span<const u8> payload)
        {
            ByteSpanStream stream(payload.Data(), payload.Size());
            // Binary payloads are judged by the version in their header alone, and their body is
            // not parsed here. Text has to be opened by the reader before magic and version can be
            // compared.
            if (!LooksLikeXml(stream))
                return PeekSceneVersion(stream) == kSceneDocumentVersion;
            SceneDocumentReader reader;
            core::Serializer* serializer = reader.Open(stream);
            if (serializer == nullptr)
                return false;
            u32 magic = 0;
            u32 version = 0;
            serializer->Field("magic", magic);
            serializer->Field("version", version);
            return serializer->Ok() && magic == kSceneDocumentMagic && version == kSceneDocumentVersion;
        }
    } // namespace

    // Replaces one instance with the given payload while keeping its member Guids, parent, local
    // transform and place among its siblings. Unlike RebuildPrefabInstances it captures no
    // differences, so the instance's own component changes are not applied again.
    bool Scene::ReloadPrefabInstance(core::Guid rootGuid, core::Span<const u8> payload,
                                     const core::Function<core::UniquePtr<core::Stream>(const PrefabInstanceRecord&)>* resolve)
    {
        PrefabState* state = FindPrefabState(rootGuid);
        EntityHandle root = FindByGuid(rootGuid);
        if (state == nullptr || !root.IsValid())
            return false;
        // A payload that cannot be read leaves the old instance as it is.
        if (!PayloadReadable(payload))
            return false;
        // Everything taken from the state and the old root is copied now, since the entities are
        // about to be queued for destruction and the state removed.
        core::Guid prefab = state->prefab;
        core::Guid parentGuid = GetGuid(GetParent(root));
        core::Transform local = GetLocalTransform(root);
        core::Guid nextGuid = GetGuid(GetNextSibling(root));
        GuidMap map;
        for (usize i = 0; i < state->memberSrc.Size() && i < state->memberLive.Size(); ++i)
            map.InsertOrAssign(state->memberSrc[i], state->memberLive[i]);
        core::Array<core::Guid> members = state->memberLive;

        core::Array<PrefabState*> nested;
        GuidSet nestedMembers;
        CollectNestedInstances(*this, root, nested, nestedMembers);
        core::Array<OwnedRecord> overrides;
        core::Array<core::Guid> nestedRoots;
        for (PrefabState* inner : nested)
        {
            // These records carry the prefab and the Guid lists, which lets the nested instances
            // keep their identities, but no captured differences.
            OwnedRecord record = MakePrefabInstanceRecord(Allocator());
            if (!record)
                continue;
            record->prefab = inner->prefab;
            record->memberSrc = inner->memberSrc;
            record->memberLive = inner->memberLive;
            record->nestedSrcRoot = !inner->nestedSrcRoot.IsNil() ? inner->nestedSrcRoot : inner->root;
            record->placement = false;
            overrides.PushBack(std::move(record));
            nestedRoots.PushBack(inner->root);
            for (const core::Guid& live : inner->memberLive)
                QueueDestroy(FindByGuid(live));
        }
        // Kept apart from the loop above because nested holds pointers to the states; removing one
        // there could invalidate those still to be visited.
        for (const core::Guid& nestedRoot : nestedRoots)
            RemovePrefabState(nestedRoot);
        for (const core::Guid& live : members)
            QueueDestroy(FindByGuid(live));
        RemovePrefabState(rootGuid);

        core::MemoryStream stream;
        if (!payload.IsEmpty())
            stream.Write(payload.Data(), payload.Size());
        stream.Seek(0, core::SeekOrigin::Begin);
        core::Array<PrefabInstanceRecord*> overrideList;
        for (OwnedRecord& record : overrides)
            overrideList.PushBack(record.Get());
        EntityHandle parent = parentGuid.IsNil() ? EntityHandle() : FindByGuid(parentGuid);
        EntityHandle newRoot = InstantiatePrefabPayload(*this, stream, prefab, parent, &map, resolve, &overrideList, true);
        // The early exits leave the old instance untouched, but at this point it has already been
        // queued for destruction, so false here has a different meaning for the caller.
        if (!newRoot.IsValid())
            return false;
        // Puts back the placement this instance had in the scene, whatever transform the payload
        // gave its root.
        SetLocalTransform(newRoot, local);
        SiblingPair pair{GetGuid(newRoot), nextGuid};
        RestoreSiblingOrder(*this, core::Span<const SiblingPair>(&pair, 1));
        return true;
    }

    // ---- snapshots

    core::UniquePtr<core::Array<u8>> CaptureSceneSnapshot(Scene& scene)
    {
        core::MemoryStream memory;
        core::BinarySerializer serializer(&memory, core::SerializeMode::Write);
        // The three flags must match those in RestoreSceneSnapshot, which reads the same stream
        // back.
        SerializeScene(serializer, scene, true, true, false);
        if (!serializer.Ok())
            return {};
        // The first allocator holds the array object, the second is handed to the array for its
        // elements. The bytes are copied because the memory stream ends with this function.
        core::UniquePtr<core::Array<u8>> bytes = core::MakeUnique<core::Array<u8>>(scene.Allocator(), scene.Allocator());
        if (!bytes)
            return bytes;
        core::Span<const u8> data = memory.Data();
        bytes->Reserve(data.Size());
        bytes->Resize(data.Size());
        // An empty span may carry a null pointer, which memcpy must not be given even for 0 bytes.
        if (!data.IsEmpty())
            std::memcpy(bytes->Data(), data.Data(), data.Size());
        return bytes;
    }

    // Replaces the whole content of the scene and reports through result. The version check comes
    // before the first change; once the old entities are released, a read error is reported
    // without bringing them back.
    void RestoreSceneSnapshot(core::Span<const u8> snapshot, core::ErrorCode& result, Scene& scene,
                              resource::ResourceManager* resources)
    {
        // A snapshot of another format changes nothing.
        {
            ByteSpanStream header(snapshot.Data(), snapshot.Size());
            u32 version = PeekSceneVersion(header);
            if (version != kSceneDocumentVersion)
            {
                core::Log(core::LogLevel::Error, "Scene",
                          "scene stream is not in the current format (version {} - expected {}); re-save it with the "
                          "build that wrote it",
                          version, kSceneDocumentVersion);
                result = core::ErrorCode::NotSupported;
                return;
            }
        }
        // The roots are collected before any is destroyed, so the walk along the sibling chain
        // does not depend on entities already being taken down.
        core::Array<EntityHandle> tops;
        for (EntityHandle top = scene.FirstRoot(); top.IsValid(); top = scene.GetNextSibling(top))
            tops.PushBack(top);
        // The old entities' Guids are free at once, so the restored ones get theirs back even when
        // the destructions wait for the end of an update.
        for (EntityHandle top : tops)
            scene.ReleaseGuids(top);
        for (EntityHandle top : tops)
            scene.QueueDestroy(top);
        // The old states describe the entities just queued for destruction. Since the restored
        // entities take over the same Guids, a state left here would be found for them.
        scene.ClearPrefabStates();
        // The snapshot carries the records the scene kept unresolved; holding them twice would
        // write them twice.
        scene.ClearUnresolved();

        core::MemoryStream memory;
        if (!snapshot.IsEmpty())
            memory.Write(snapshot.Data(), snapshot.Size());
        memory.Seek(0, core::SeekOrigin::Begin);
        core::BinarySerializer serializer(&memory, core::SerializeMode::Read);
        SerializeScene(serializer, scene, true, true, false);
        if (!serializer.Ok())
        {
            result = serializer.Error();
            return;
        }
        // Loading waits until the whole document has been read without error; with null resources
        // the scene is restored but nothing is loaded for it.
        if (resources != nullptr)
            scene.LoadResources(resources);
        result = core::ErrorCode::Ok;
    }
} // namespace scene
