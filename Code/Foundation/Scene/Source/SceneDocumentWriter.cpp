// Writing scene documents: whole scenes, subtrees as prefab documents and live instances as new
// versions of their prefab, with the record writers they share.

#include "SceneDocumentInternal.h"

#include "Core/Log.h"
#include "Scene/Component.h"
#include "Scene/PrefabState.h"
#include "Scene/Prefabs.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

namespace scene
{
    namespace
    {
        using GuidSet = core::HashMap<core::Guid, bool>;
        using GuidMap = core::HashMap<core::Guid, core::Guid>;

        // An id without an entry comes back unchanged, so an entity that is not a member of the
        // instance keeps its live guid. With a map holding only A to S, A gives S and B gives B. A
        // null map means that ids are written as they are in the scene.
        core::Guid Mapped(const GuidMap* map, core::Guid id)
        {
            if (map == nullptr)
                return id;
            const core::Guid* found = map->Find(id);
            return found != nullptr ? *found : id;
        }

        // isRoot makes the parent nil, so the document does not refer to whatever the entity hangs
        // under in the scene. rootTransform counts only together with isRoot; other entities write
        // their own local transform.
        void WriteEntityRecord(core::Serializer& serializer, Scene& scene, EntityHandle entity, bool isRoot,
                               const GuidMap* map, const core::Transform* rootTransform)
        {
            core::Guid id = Mapped(map, scene.GetGuid(entity));
            core::WideString name(scene.GetName(entity));
            u8 active = scene.IsActiveSelf(entity) ? 1 : 0;
            // The parent goes through the same map as the id; otherwise a child would name a live
            // guid while its parent's record carries the mapped one.
            core::Guid parent = isRoot ? core::Guid() : Mapped(map, scene.GetGuid(scene.GetParent(entity)));
            core::Transform local =
                isRoot && rootTransform != nullptr ? *rootTransform : scene.GetLocalTransform(entity);
            serializer.Field("id", id);
            serializer.Field("name", name);
            serializer.Field("active", active);
            serializer.Field("parent", parent);
            SerializeTransformFields(serializer, local);
        }

        // Text opens an object for the record and a nested one for the component's own fields.
        // Binary writes the same owner and type, then the component as one byte array, with no
        // surrounding object. WriteUnresolved follows the same two shapes for kept records, so a
        // change here has to be made there as well.
        void WriteComponent(core::Serializer& serializer, Scene& scene, ComponentStorage<void>* storage,
                            EntityHandle entity, bool asText, const GuidMap* map)
        {
            core::WideString type(storage->Name());
            core::Guid owner = Mapped(map, scene.GetGuid(entity));
            if (asText)
            {
                serializer.BeginObject();
                serializer.Field("owner", owner);
                serializer.Field("type", type);
                serializer.Key("data");
                serializer.BeginObject();
                storage->SerializeComponent(serializer, entity);
                serializer.EndObject();
                serializer.EndObject();
                return;
            }
            serializer.Field("owner", owner);
            serializer.Field("type", type);
            core::Array<u8> blob;
            storage->WriteComponentBlob(entity, blob);
            serializer.Field("data", blob);
        }

        // The pairs are gathered before anything is written because BeginArray takes the element
        // count ahead of the elements.
        struct ComponentPair
        {
            ComponentStorage<void>* storage;
            EntityHandle entity;
        };

        // Pairs of saved storages (in system order) and listed entities (in each storage's order).
        void CollectComponentPairs(Scene& scene, const GuidSet& listed, core::Array<ComponentPair>& pairs)
        {
            for (SceneSystem* system : scene.Systems())
            {
                // Null stands for a system that is not a component storage; such a system has no
                // part in the components array.
                ComponentStorage<void>* storage = system->AsComponentStorage();
                if (storage == nullptr || !storage->IsSaved())
                    continue;
                for (EntityHandle entity : storage->Components())
                {
                    // The lookup uses the live guid, so the set passed in must hold live guids
                    // too, even when the records themselves are written with mapped ones.
                    if (storage->Has(entity) && listed.Contains(scene.GetGuid(entity)))
                        pairs.PushBack({storage, entity});
                }
            }
        }

        // Entities go first and fill the set that then selects the components, so a component is
        // written only if its owner was listed. Only the entity equal to root gets a nil parent
        // and the replacement transform.
        void WriteEntitiesAndComponents(core::Serializer& serializer, Scene& scene, core::Span<const EntityHandle> entities,
                                        bool asText, const GuidMap* map, const core::Transform* rootTransform,
                                        EntityHandle root)
        {
            serializer.Key("entities");
            u32 count = static_cast<u32>(entities.Size());
            serializer.BeginArray(count);
            GuidSet listed;
            for (EntityHandle entity : entities)
            {
                WriteEntityRecord(serializer, scene, entity, entity == root, map, rootTransform);
                // This is the unmapped guid on purpose: CollectComponentPairs looks entities up by
                // their live guid and would miss those whose id the map changes.
                listed.InsertOrAssign(scene.GetGuid(entity), true);
            }
            serializer.EndArray();

            core::Array<ComponentPair> pairs;
            CollectComponentPairs(scene, listed, pairs);
            serializer.Key("components");
            u32 components = static_cast<u32>(pairs.Size());
            serializer.BeginArray(components);
            for (const ComponentPair& pair : pairs)
                WriteComponent(serializer, scene, pair.storage, pair.entity, asText, map);
            serializer.EndArray();
        }

        // Subtree and prefab documents carry no system settings but still write the section, so
        // they have the same sections in the same order as a whole scene: entities, components,
        // systemSettings, prefabMode, then the instances.
        void WriteEmptyArray(core::Serializer& serializer, const char* key)
        {
            serializer.Key(key);
            u32 none = 0;
            serializer.BeginArray(none);
            serializer.EndArray();
        }

        // The subtree of root without the members of the nested instances.
        void CollectPrefabEntities(Scene& scene, EntityHandle root, core::Array<PrefabState*>& nested,
                                   core::Array<EntityHandle>& entities)
        {
            GuidSet members;
            CollectNestedInstances(scene, root, nested, members);
            core::Array<EntityHandle> subtree;
            CollectSubtree(scene, root, subtree);
            for (EntityHandle entity : subtree)
            {
                // Members of a nested instance are left to that instance's record. An entity added
                // below a nested instance without being one of its members passes this test and is
                // listed as an ordinary entity. Root stays in as well, since an instance rooted at
                // root itself does not count as nested.
                if (!members.Contains(scene.GetGuid(entity)))
                    entities.PushBack(entity);
            }
        }

        // The writers do not test single fields; they ask the serializer once, after the last
        // section, and pass on the error it holds.
        core::ErrorCode ResultOf(const core::Serializer& serializer)
        {
            return serializer.Ok() ? core::ErrorCode::Ok : serializer.Error();
        }

        // Runs a document writer into the stream in the chosen encoding.
        template <class Writer>
        core::ErrorCode SaveDocument(Scene& scene, core::Stream& stream, bool asText, Writer&& writer)
        {
            // Binary goes to the stream while the writer runs, so a failure may leave part of a
            // document there. Text is built in memory first, and nothing reaches the stream unless
            // the writer succeeded.
            if (!asText)
            {
                core::BinarySerializer serializer(&stream, core::SerializeMode::Write);
                return writer(serializer);
            }
            xml::XmlSerializer serializer(scene.Allocator());
            core::ErrorCode result = writer(serializer);
            if (result != core::ErrorCode::Ok)
                return result;
            core::WideString text;
            serializer.WriteText(text);
            // A write that takes less than the whole text is reported as Unknown.
            return stream.Write(text.CStr(), text.Size()) < text.Size() ? core::ErrorCode::Unknown : core::ErrorCode::Ok;
        }
    } // namespace

    // The live states whose root lies strictly below root, and their members.
    void CollectNestedInstances(Scene& scene, EntityHandle root, core::Array<PrefabState*>& nested,
                                core::HashMap<core::Guid, bool>& members)
    {
        // For a live state the walk goes up the parents from its root until it meets root or runs
        // out. With root R, instance P below R and instance Q inside P, both P and Q are
        // collected, so nested holds deeper instances too and not just the nearest ones.
        scene.VisitLivePrefabStates([&](PrefabState& state) {
            EntityHandle stateRoot = scene.FindByGuid(state.root);
            // The state of the instance being saved must not count as nested, or its own members
            // would be left out of its document.
            if (stateRoot == root)
                return;
            for (EntityHandle up = scene.GetParent(stateRoot); up.IsValid(); up = scene.GetParent(up))
            {
                if (up == root)
                {
                    nested.PushBack(&state);
                    for (const core::Guid& live : state.memberLive)
                        members.InsertOrAssign(live, true);
                    return;
                }
            }
        });
    }

    void SerializeDocumentHeader(core::Serializer& serializer)
    {
        u32 magic = kSceneDocumentMagic;
        u32 version = kSceneDocumentVersion;
        serializer.Field("magic", magic);
        serializer.Field("version", version);
    }

    // Takes a reference that is not const, so the entity writer passes a local copy rather than
    // the scene's own transform.
    void SerializeTransformFields(core::Serializer& serializer, core::Transform& transform)
    {
        serializer.Key("position");
        serializer.BeginObject();
        serializer.Field("x", transform.position.x);
        serializer.Field("y", transform.position.y);
        serializer.Field("z", transform.position.z);
        serializer.EndObject();
        serializer.Key("rotation");
        serializer.BeginObject();
        serializer.Field("x", transform.rotation.x);
        serializer.Field("y", transform.rotation.y);
        serializer.Field("z", transform.rotation.z);
        serializer.Field("w", transform.rotation.w);
        serializer.EndObject();
        serializer.Key("scale");
        serializer.BeginObject();
        serializer.Field("x", transform.scale.x);
        serializer.Field("y", transform.scale.y);
        serializer.Field("z", transform.scale.z);
        serializer.EndObject();
    }

    // Appends to out without clearing it, so a caller that reuses the array clears it first. A
    // root that is not alive adds nothing. The order is depth first with a parent ahead of its
    // children, using an explicit stack so that deep hierarchies do not use up the call stack.
    void CollectSubtree(Scene& scene, EntityHandle root, core::Array<EntityHandle>& out)
    {
        if (!scene.IsAlive(root))
            return;
        core::Array<EntityHandle> stack;
        core::Array<EntityHandle> children;
        stack.PushBack(root);
        while (!stack.IsEmpty())
        {
            EntityHandle entity = stack.Back();
            stack.PopBack();
            out.PushBack(entity);
            children.Clear();
            for (EntityHandle child = scene.GetFirstChild(entity); child.IsValid(); child = scene.GetNextSibling(child))
                children.PushBack(child);
            // Children are pushed last to first because the stack hands back the newest entry. For
            // A with children B and C, where B has child D, the pushes are C then B and the result
            // is A, B, D, C. The test comes before the decrement, so an empty list ends the loop
            // at once instead of wrapping the unsigned index.
            for (usize i = children.Size(); i-- > 0;)
                stack.PushBack(children[i]);
        }
    }

    void WriteComponentRecord(core::Serializer& serializer, Scene& scene, ComponentStorage<void>* storage,
                              EntityHandle entity, bool asText)
    {
        // No map: the owner is written with its live guid.
        WriteComponent(serializer, scene, storage, entity, asText, nullptr);
    }

    void WriteSystemSettingsRecord(core::Serializer& serializer, SceneSystem* system, bool asText)
    {
        const core::TypeInfo* type = system->SettingsType();
        // Nothing at all is written for a system without settings, so a caller that announces an
        // array length must leave such systems out of the count, as WriteWholeScene does.
        if (type == nullptr)
            return;
        core::WideString name(system->ModuleName());
        if (asText)
        {
            serializer.BeginObject();
            serializer.Field("system", name);
            // In text the body sits directly in the record's object next to "system"; in binary
            // the same body is packed into the "data" bytes.
            SerializeSettingsBody(serializer, system);
            serializer.EndObject();
            return;
        }
        serializer.Field("system", name);
        core::Array<u8> data;
        WriteSettingsBlob(system, data);
        serializer.Field("data", data);
    }

    // One routine for both directions, so the written and the read layout cannot drift apart. The
    // mode of the serializer decides whether the system's settings are stored or overwritten.
    void SerializeSettingsBody(core::Serializer& serializer, SceneSystem* system)
    {
        serializer.DataVersions(*system->SettingsType());
        serializer.Key("settings");
        serializer.BeginObject();
        // When reading, a serializer that has already failed must not reach the system, which
        // would otherwise take values from a broken read. The data versions are popped on either
        // path, so they stay balanced with the call above.
        if (serializer.Mode() == core::SerializeMode::Write || serializer.Ok())
        {
            system->SerializeSettings(serializer);
            serializer.EndObject();
        }
        serializer.PopDataVersions();
    }

    // Packs the settings into a byte array of their own, replacing what out held. ReadSettingsBlob
    // is the counterpart, and ReadSettingsWhole uses the same bytes as its backup.
    void WriteSettingsBlob(SceneSystem* system, core::Array<u8>& out)
    {
        core::MemoryStream memory;
        core::BinarySerializer inner(&memory, core::SerializeMode::Write);
        SerializeSettingsBody(inner, system);
        core::Span<const u8> bytes = memory.Data();
        out.Clear();
        out.Resize(bytes.Size());
        for (usize i = 0; i < bytes.Size(); ++i)
            out[i] = bytes[i];
    }

    bool ReadSettingsWhole(core::Serializer& serializer, SceneSystem* system)
    {
        // A read that fails part way has written some values already: the settings' own bytes,
        // taken first, put them back as they were.
        core::Array<u8> before;
        // Has to come before the read. The backup is binary whatever encoding the incoming
        // serializer has, since it is only read back here.
        WriteSettingsBlob(system, before);
        SerializeSettingsBody(serializer, system);
        if (serializer.Ok())
            return true;
        // The system now holds a mix of old and new values; reading the backup through the same
        // body routine writes the old ones over it. The result is still false, so the caller
        // learns that the stored settings were not taken.
        ByteSpanStream stream(before.Data(), before.Size());
        core::BinarySerializer restore(&stream, core::SerializeMode::Read);
        SerializeSettingsBody(restore, system);
        return false;
    }

    bool ReadSettingsBlob(SceneSystem* system, core::Span<const u8> blob)
    {
        ByteSpanStream stream(blob.Data(), blob.Size());
        core::BinarySerializer inner(&stream, core::SerializeMode::Read);
        return ReadSettingsWhole(inner, system);
    }

    // Entities keep their live guids here, as no map is passed, and root is written with its
    // current local transform. WriteAppliedPrefabDocument differs in both points.
    void WriteSubtreeDocument(core::ErrorCode& result, core::Serializer& serializer, bool asText, Scene& scene,
                              EntityHandle root)
    {
        SerializeDocumentHeader(serializer);
        core::WideString name(scene.GetName(root));
        serializer.Field("name", name);
        core::Array<PrefabState*> nested;
        core::Array<EntityHandle> entities;
        CollectPrefabEntities(scene, root, nested, entities);
        WriteEntitiesAndComponents(serializer, scene, entities.AsSpan(), asText, nullptr, nullptr, root);
        WriteEmptyArray(serializer, "systemSettings");
        u8 mode = kPrefabModeInstances;
        serializer.Field("prefabMode", mode);
        serializer.Key("prefabInstances");
        u32 count = static_cast<u32>(nested.Size());
        serializer.BeginArray(count);
        for (PrefabState* state : nested)
        {
            core::UniquePtr<PrefabInstanceRecord> record = CapturePrefabInstanceRecord(scene, *state);
            if (!record)
                continue;
            // Inside the new document the instance goes by the id it had in its enclosing prefab,
            // when it has one; otherwise the live root guid stays. The id is read from the state,
            // so clearing the record's copy below does not lose it.
            if (!state->nestedSrcRoot.IsNil())
                record->rootLive = state->nestedSrcRoot;
            // The links to an enclosing instance are cleared, so that in this document the record
            // stands as an instance of its own.
            record->owner = core::Guid();
            record->nestedSrcRoot = core::Guid();
            WritePrefabInstanceRecord(serializer, scene, *record, asText);
        }
        serializer.EndArray();
        result = ResultOf(serializer);
    }

    // Writes the instance back in terms of its prefab's own ids: members get their source guids,
    // entities added to the instance keep their live ones, and the root keeps its baseline
    // placement. An instance whose root is gone gives NotFound before anything is written.
    void WriteAppliedPrefabDocument(core::ErrorCode& result, core::Serializer& serializer, bool asText, Scene& scene,
                                    PrefabState& state, const NestedPayloadResolver& resolver)
    {
        EntityHandle root = scene.FindByGuid(state.root);
        if (!root.IsValid())
        {
            result = core::ErrorCode::NotFound;
            return;
        }
        GuidMap ids;
        // The two arrays are parallel: the member at index i has live guid memberLive[i] and
        // source guid memberSrc[i]. With live guids L0, L1 and sources S0, S1 the map turns L1
        // into S1. The loop ends at the shorter array, so a member without a source keeps its live
        // guid.
        for (usize i = 0; i < state.memberLive.Size() && i < state.memberSrc.Size(); ++i)
            ids.InsertOrAssign(state.memberLive[i], state.memberSrc[i]);

        SerializeDocumentHeader(serializer);
        core::WideString name(scene.GetName(root));
        serializer.Field("name", name);
        core::Array<PrefabState*> nested;
        core::Array<EntityHandle> entities;
        CollectPrefabEntities(scene, root, nested, entities);

        // Where the instance stands in the scene is not part of the prefab. If its baseline x is 0
        // and it was moved to x 50, the document gets 0. The live transform is only the fallback
        // when the root has no baseline transform at its index.
        core::Transform rootTransform = scene.GetLocalTransform(root);
        for (usize i = 0; i < state.memberLive.Size(); ++i)
        {
            if (state.memberLive[i] == state.root)
            {
                if (i < state.baselineTransforms.Size())
                    rootTransform = state.baselineTransforms[i];
                break;
            }
        }
        WriteEntitiesAndComponents(serializer, scene, entities.AsSpan(), asText, &ids, &rootTransform, root);
        WriteEmptyArray(serializer, "systemSettings");
        u8 mode = kPrefabModeInstances;
        serializer.Field("prefabMode", mode);
        serializer.Key("prefabInstances");
        u32 count = static_cast<u32>(nested.Size());
        serializer.BeginArray(count);
        for (PrefabState* nestedState : nested)
        {
            // An empty resolver and a resolver that returns nothing both leave the payload null
            // and lead to the fallback below.
            core::UniquePtr<core::Stream> payload;
            if (resolver)
                payload = resolver(*nestedState);
            // Compared with what its prefab gives now, the nested instance keeps exactly what the
            // enclosing instance changed on it; without the template only the baselines remain.
            core::UniquePtr<PrefabInstanceRecord> record;
            if (payload)
                record = CaptureAppliedPrefabRecord(scene, *nestedState, *payload);
            else
            {
                core::Log(core::LogLevel::Warning, "Scene",
                          "apply-to-prefab: nested template unresolved - owner customization may be lost");
                record = CapturePrefabInstanceRecord(scene, *nestedState);
            }
            // The template stream is released as soon as the record is captured, so the streams of
            // several nested instances are not held open together.
            payload.Reset();
            if (!record)
                continue;
            if (!nestedState->nestedSrcRoot.IsNil())
                record->rootLive = nestedState->nestedSrcRoot;
            // Parent and next sibling may name members of the enclosing instance, which this
            // document lists under their source guids, so both go through the same map as the
            // entities. Guids outside the map stay as they are.
            record->parent = Mapped(&ids, record->parent);
            record->nextSibling = Mapped(&ids, record->nextSibling);
            record->owner = core::Guid();
            record->nestedSrcRoot = core::Guid();
            WritePrefabInstanceRecord(serializer, scene, *record, asText);
        }
        serializer.EndArray();
        result = ResultOf(serializer);
    }

    void SaveSubtreeDocument(core::ErrorCode& result, Scene& scene, EntityHandle root, core::Stream& stream, bool asText)
    {
        if (root.index == EntityHandle().index)
        {
            result = core::ErrorCode::NotFound;
            return;
        }
        // The writer reports through its first parameter; the lambda turns that into the return
        // value by which SaveDocument decides whether text may go to the stream.
        result = SaveDocument(scene, stream, asText, [&](core::Serializer& serializer) {
            core::ErrorCode written = core::ErrorCode::Ok;
            WriteSubtreeDocument(written, serializer, asText, scene, root);
            return written;
        });
    }

    void SaveAppliedPrefabDocument(core::ErrorCode& result, Scene& scene, PrefabState& state, core::Stream& stream,
                                   const NestedPayloadResolver& resolver, bool asText)
    {
        result = SaveDocument(scene, stream, asText, [&](core::Serializer& serializer) {
            core::ErrorCode written = core::ErrorCode::Ok;
            WriteAppliedPrefabDocument(written, serializer, asText, scene, state, resolver);
            return written;
        });
    }

    core::ErrorCode SaveSceneDocument(Scene& scene, core::Stream& stream, bool asText)
    {
        return SaveDocument(scene, stream, asText, [&](core::Serializer& serializer) {
            SerializeScene(serializer, scene, false, true, asText);
            return ResultOf(serializer);
        });
    }

    namespace
    {
        // How many kept records were captured in this encoding.
        template <class Record>
        u32 CountInEncoding(core::Span<const Record> records, bool asText)
        {
            u32 count = 0;
            // The write loops repeat this same test on isText. Both have to agree, or the
            // announced array length no longer matches the elements.
            for (const Record& record : records)
                count += record.isText == asText ? 1 : 0;
            return count;
        }

        // A kept record as it was read: text as an object of its owner and type (or system) and the
        // captured rest, binary as those fields and the "data" bytes.
        template <class Record>
        void WriteUnresolved(core::Serializer& serializer, const Record& stored, bool asText)
        {
            // The serializer gets copies, so the record kept by the scene stays as it is for a
            // later save.
            core::Array<u8> data(stored.data);
            if (asText)
                serializer.BeginObject();
            // The branch is picked at compile time by the shape of the record: component records
            // have an owner and a type, settings records a system name.
            if constexpr (requires { stored.owner; })
            {
                core::Guid owner = stored.owner;
                core::WideString type(stored.type);
                serializer.Field("owner", owner);
                serializer.Field("type", type);
            }
            else
            {
                core::WideString system(stored.system);
                serializer.Field("system", system);
            }
            if (asText)
            {
                // The captured text goes in unparsed, after the owner and type or the system and
                // before the object closes, which completes the object as it was read.
                serializer.RawData(data);
                serializer.EndObject();
            }
            else
                serializer.Field("data", data);
        }

        // A snapshot lists prefab members as plain entities and adds the prefab states. Otherwise
        // members are left out of the entities and components, and the instances are written as
        // records instead.
        void WriteWholeScene(core::Serializer& serializer, Scene& scene, bool snapshot, bool withSystemSettings,
                             bool asText)
        {
            SerializeDocumentHeader(serializer);
            core::WideString name(scene.Name());
            serializer.Field("name", name);

            // Stays empty for a snapshot, so the filter below then lets each entity through.
            GuidSet members;
            if (!snapshot)
            {
                scene.VisitLivePrefabStates([&](PrefabState& state) {
                    for (const core::Guid& live : state.memberLive)
                        members.InsertOrAssign(live, true);
                });
            }
            core::Array<EntityHandle> entities;
            core::Array<EntityHandle> subtree;
            // Roots are chained as siblings, so this follows their order, and CollectSubtree puts
            // parents ahead of their children within a root.
            for (EntityHandle top = scene.FirstRoot(); top.IsValid(); top = scene.GetNextSibling(top))
            {
                subtree.Clear();
                CollectSubtree(scene, top, subtree);
                for (EntityHandle entity : subtree)
                {
                    if (!members.Contains(scene.GetGuid(entity)))
                        entities.PushBack(entity);
                }
            }

            serializer.Key("entities");
            u32 count = static_cast<u32>(entities.Size());
            serializer.BeginArray(count);
            GuidSet listed;
            for (EntityHandle entity : entities)
            {
                // Only an entity without a parent in the scene gets a nil parent here. One added
                // below a prefab member names that member's live guid, although the member itself
                // is not in this list.
                WriteEntityRecord(serializer, scene, entity, !scene.GetParent(entity).IsValid(), nullptr, nullptr);
                listed.InsertOrAssign(scene.GetGuid(entity), true);
            }
            serializer.EndArray();

            core::Array<ComponentPair> pairs;
            CollectComponentPairs(scene, listed, pairs);
            // A captured record can only go into a document of its own encoding. With 5 kept
            // records, 3 of them in this encoding, 2 are dropped with a warning and the array
            // length is the live pairs plus 3.
            u32 sameEncoding = CountInEncoding(scene.UnresolvedComponents(), asText);
            u32 dropped = static_cast<u32>(scene.UnresolvedComponents().Size()) - sameEncoding;
            if (dropped != 0)
                core::Log(core::LogLevel::Warning, "Scene",
                          "dropping {} unresolved component record(s) captured in the other encoding (their plugin "
                          "was not loaded; load it and re-save to convert)",
                          dropped);
            serializer.Key("components");
            u32 components = static_cast<u32>(pairs.Size()) + sameEncoding;
            serializer.BeginArray(components);
            for (const ComponentPair& pair : pairs)
                WriteComponent(serializer, scene, pair.storage, pair.entity, asText, nullptr);
            for (const UnresolvedComponentRecord& stored : scene.UnresolvedComponents())
            {
                if (stored.isText == asText)
                    WriteUnresolved(serializer, stored, asText);
            }
            serializer.EndArray();

            // A system whose stored settings did not read (another data version) keeps that record:
            // it is written once, in the place of the system's live values (only its defaults), so
            // that the next load meets the preserved record and nothing ahead of it.
            core::Span<const UnresolvedSettingsRecord> unresolvedSettings = scene.UnresolvedSettings();
            core::Array<const UnresolvedSettingsRecord*> inPlace; // per settings system, null for its live values
            // Compares addresses, not contents, so two stored records for the same system remain
            // distinct. The null entries never match, as the argument is always the address of a
            // stored record.
            auto taken = [&](const UnresolvedSettingsRecord* record) {
                for (const UnresolvedSettingsRecord* used : inPlace)
                    if (used == record)
                        return true;
                return false;
            };
            u32 liveSettings = 0;
            if (withSystemSettings)
            {
                for (SceneSystem* system : scene.Systems())
                {
                    if (system->SettingsType() == nullptr)
                        continue;
                    const UnresolvedSettingsRecord* preserved = nullptr;
                    for (const UnresolvedSettingsRecord& stored : unresolvedSettings)
                    {
                        // Takes the first stored record for the module that no earlier system has
                        // claimed, so two systems with the same module name do not write the same
                        // record twice.
                        if (stored.isText == asText && stored.system.View() == system->ModuleName() && !taken(&stored))
                        {
                            preserved = &stored;
                            break;
                        }
                    }
                    // Null is pushed too, which gives one entry per system with settings; the
                    // write loop below relies on that to step through the array.
                    inPlace.PushBack(preserved);
                    liveSettings += preserved == nullptr ? 1 : 0;
                }
            }
            u32 sameSettings = CountInEncoding(unresolvedSettings, asText);
            u32 droppedSettings = static_cast<u32>(scene.UnresolvedSettings().Size()) - sameSettings;
            if (droppedSettings != 0)
                core::Log(core::LogLevel::Warning, "Scene",
                          "dropping {} unresolved settings record(s) captured in the other encoding (their plugin "
                          "was not loaded)",
                          droppedSettings);
            serializer.Key("systemSettings");
            // Preserved records are already part of sameSettings, so only systems written live are
            // added. With 3 settings systems and 2 stored records, one of which matches a system,
            // that is 2 + 2 = 4: two live, one in place and one at the end.
            u32 settings = liveSettings + sameSettings;
            serializer.BeginArray(settings);
            if (withSystemSettings)
            {
                usize next = 0;
                for (SceneSystem* system : scene.Systems())
                {
                    if (system->SettingsType() == nullptr)
                        continue;
                    // Right only while this loop visits the systems in the same order and skips
                    // the same ones as the loop that filled inPlace.
                    const UnresolvedSettingsRecord* preserved = inPlace[next++];
                    if (preserved != nullptr)
                        WriteUnresolved(serializer, *preserved, asText);
                    else
                        WriteSystemSettingsRecord(serializer, system, asText);
                }
            }
            // What remains are records that match no system and further records for a system that
            // already has one. Without withSystemSettings nothing was taken, so the stored records
            // of this encoding are still written.
            for (const UnresolvedSettingsRecord& stored : unresolvedSettings)
            {
                if (stored.isText == asText && !taken(&stored))
                    WriteUnresolved(serializer, stored, asText);
            }
            serializer.EndArray();

            u8 mode = snapshot ? kPrefabModeStates : kPrefabModeInstances;
            serializer.Field("prefabMode", mode);
            core::Array<PrefabState*> states;
            // The states are gathered first because their number has to be known before the array
            // begins.
            scene.VisitLivePrefabStates([&](PrefabState& state) { states.PushBack(&state); });
            if (snapshot)
            {
                serializer.Key("prefabStates");
                u32 stateCount = static_cast<u32>(states.Size());
                serializer.BeginArray(stateCount);
                for (PrefabState* state : states)
                    WritePrefabStateRecord(serializer, *state);
                serializer.EndArray();
                return;
            }
            serializer.Key("prefabInstances");
            // The length covers the live instances and the records the scene still holds, which
            // are written after them as they are, without a new capture.
            u32 instances = static_cast<u32>(states.Size()) + scene.PrefabInstanceRecordCount();
            serializer.BeginArray(instances);
            for (PrefabState* state : states)
            {
                core::UniquePtr<PrefabInstanceRecord> record = CapturePrefabInstanceRecord(scene, *state);
                if (record)
                    WritePrefabInstanceRecord(serializer, scene, *record, asText);
            }
            for (const core::UniquePtr<PrefabInstanceRecord>& pending : scene.PrefabInstanceRecords())
                WritePrefabInstanceRecord(serializer, scene, *pending, asText);
            serializer.EndArray();
        }
    } // namespace

    void WriteSceneDocument(core::Serializer& serializer, Scene& scene, bool snapshot, bool withSystemSettings, bool asText)
    {
        WriteWholeScene(serializer, scene, snapshot, withSystemSettings, asText);
    }
} // namespace scene
