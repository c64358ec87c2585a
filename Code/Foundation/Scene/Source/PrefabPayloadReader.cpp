// Reading a prefab payload into a scene as a new instance (with its nested instances one level
// deep), re-targeting entity references from payload ids to scene Guids, and capturing a nested
// instance against its prefab's current payload when an instance is applied to its prefab.

#include "SceneDocumentInternal.h"

#include "Core/Log.h"
#include "Scene/Component.h"
#include "Scene/EntityRef.h"
#include "Scene/Prefabs.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Serialization/BinarySerializer.h"

#include <cstring>

namespace scene
{
    namespace
    {
        // Compares the sizes first, so blobs of 4 and 5 bytes differ without a byte being read.
        // Two empty blobs count as equal, and memcmp is not called with the data pointers of empty
        // arrays.
        bool BlobsEqual(const core::Array<u8>& a, const core::Array<u8>& b)
        {
            return a.Size() == b.Size() && (a.IsEmpty() || std::memcmp(a.Data(), b.Data(), a.Size()) == 0);
        }

        // Rewrites the reference in place. An id that the map lacks stays as it is, which keeps a
        // reference to an entity outside the instance intact.
        void RemapOne(EntityRef& ref, const GuidMap& map)
        {
            // Nil means "no entity" and is left alone, even if the map happened to hold a nil key.
            if (ref.id.IsNil())
                return;
            if (const core::Guid* mapped = map.Find(ref.id))
                ref.id = *mapped;
        }

        // Parent under target unless that would put the entity below itself.
        void LinkUnder(Scene& scene, EntityHandle entity, EntityHandle target)
        {
            if (!scene.IsAlive(entity) || !scene.IsAlive(target) || scene.IsSelfOrDescendantOf(target, entity))
                return;
            scene.SetParent(entity, target);
        }

        // Queues every entity the read created (a failed or refused payload leaves nothing).
        void DropCreated(Scene& scene, const core::Array<EntityHandle>& created)
        {
            for (EntityHandle entity : created)
            {
                if (scene.IsAlive(entity))
                    scene.QueueDestroy(entity);
            }
        }

        void LogWrongPayloadVersion(u32 version)
        {
            core::Log(core::LogLevel::Error, "Scene",
                      "prefab payload is not in the current format (version {} - expected {}); re-save the prefab "
                      "with the build that wrote it",
                      version, kSceneDocumentVersion);
        }

        // A payload whose reader fails (text that does not parse, bytes cut short) names its
        // prefab, so that a scene missing an instance says which one and why.
        void LogUnreadablePayload(core::Guid prefab, const char* consequence)
        {
            core::Log(core::LogLevel::Error, "Scene", "prefab {} payload does not read - {}", prefab, consequence);
        }

        // What the entity pass hands on to linking. created and parents run in parallel:
        // parents[i] is the payload id that created[i] named as its parent, still unresolved.
        struct EntityRecords
        {
            core::Array<EntityHandle> created;
            core::Array<core::Guid> parents;
            // Index into created of the first record without a parent, -1 while none has been
            // read. roots counts such records, so the caller can refuse zero or several.
            i64 root = -1;
            u32 roots = 0;
        };

        // Creates the entities flat, without linking them, because a record may name a parent that
        // comes later in the payload. Fills readMap (payload id to scene Guid) and the member
        // arrays of the state, and leaves failure handling to the caller, who finds the entities
        // made so far in records.created.
        void ReadPayloadEntities(core::Serializer& serializer, Scene& scene, const GuidMap* idMap, GuidMap& readMap,
                                 PrefabState& state, EntityRecords& records)
        {
            serializer.Key("entities");
            u32 count = 0;
            serializer.BeginArray(count);
            for (u32 i = 0; i < count && serializer.Ok(); ++i)
            {
                core::Guid id;
                core::WideString name;
                u8 active = 0;
                core::Guid parent;
                core::Transform local;
                serializer.Field("id", id);
                serializer.Field("name", name);
                serializer.Field("active", active);
                serializer.Field("parent", parent);
                SerializeTransformFields(serializer, local);
                // Checked before an entity is created, so a record cut short does not produce an
                // entity from half-read values.
                if (!serializer.Ok())
                    break;
                EntityHandle entity;
                // The id map lets an instance get back Guids it had before. A Guid that is nil or
                // already taken in the scene is not reused, and the entity then gets one from the
                // scene. With payload id A mapped to G, the entity is created as G while G is
                // free.
                const core::Guid* wanted = idMap != nullptr ? idMap->Find(id) : nullptr;
                if (wanted != nullptr && !wanted->IsNil() && !scene.FindByGuid(*wanted).IsValid())
                    entity = scene.CreateEntity(*wanted, name.View());
                else
                    entity = scene.CreateEntity(name.View());
                if (!entity.IsValid())
                    break;
                records.created.PushBack(entity);
                scene.SetActive(entity, active != 0);
                scene.SetLocalTransform(entity, local);
                // Read back from the scene because the Guid may be the wanted one or a new one.
                // Everything later must use the Guid the entity really has.
                core::Guid live = scene.GetGuid(entity);
                readMap.InsertOrAssign(id, live);
                // memberSrc, memberLive and baselineTransforms grow together, so one index names
                // the same member in all three. Later lookups pair the payload id with the scene
                // Guid by that index.
                state.memberSrc.PushBack(id);
                state.memberLive.PushBack(live);
                state.baselineTransforms.PushBack(local);
                records.parents.PushBack(parent);
                if (parent.IsNil())
                {
                    // The index is taken after the push: if the root is the first record, Size()
                    // is 1 and root becomes 0.
                    if (records.roots == 0)
                        records.root = static_cast<i64>(records.created.Size()) - 1;
                    ++records.roots;
                }
            }
            serializer.EndArray();
        }

        // Puts the component records on the entities made by the entity pass, so readMap must be
        // complete by now. Text holds a nested object that the storage reads field by field,
        // binary holds one blob. Either way the result is remapped and then captured as the
        // baseline of that component.
        void ReadPayloadComponents(core::Serializer& serializer, Scene& scene, bool text, const GuidMap& readMap,
                                   PrefabState& state)
        {
            serializer.Key("components");
            u32 count = 0;
            serializer.BeginArray(count);
            for (u32 i = 0; i < count && serializer.Ok(); ++i)
            {
                if (text)
                {
                    serializer.BeginObject();
                    if (!serializer.Ok())
                        break;
                }
                core::Guid owner;
                core::WideString type;
                serializer.Field("owner", owner);
                serializer.Field("type", type);
                // An owner that was not read in this payload gives an invalid handle, and the
                // record is then skipped with a warning instead of failing the whole read.
                const core::Guid* live = readMap.Find(owner);
                EntityHandle entity = live != nullptr ? scene.FindByGuid(*live) : EntityHandle();
                ComponentStorage<void>* storage = scene.FindStorageByName(type.View());
                bool placed = false;
                if (text)
                {
                    // The data object is opened only if there is somewhere to put it. For an
                    // unknown type or owner the record is simply closed below and the read goes on
                    // with the next one.
                    if (entity.IsValid() && storage != nullptr && serializer.Ok())
                    {
                        serializer.Key("data");
                        serializer.BeginObject();
                        if (serializer.Ok())
                        {
                            storage->DeserializeComponent(serializer, entity);
                            serializer.EndObject();
                            placed = true;
                        }
                    }
                    serializer.EndObject();
                }
                else
                {
                    core::Array<u8> data;
                    // Read before owner and type are judged: the binary fields follow one another,
                    // so the bytes of an unplaceable record must still be consumed to reach the
                    // next record.
                    serializer.Field("data", data);
                    if (!serializer.Ok())
                        break;
                    if (entity.IsValid() && storage != nullptr)
                    {
                        placed = storage->ReadComponentBlob(entity, data.AsSpan());
                        // The payload keeps nothing it cannot place: a blob this build's type
                        // does not read leaves the member without that component.
                        if (!placed)
                        {
                            core::Log(core::LogLevel::Warning, "Scene",
                                      "prefab component record '{}' skipped (written with data version {}, this "
                                      "build reads version {})",
                                      type.View(), StoredDataVersion(data.AsSpan()),
                                      CurrentDataVersion(storage->ComponentType()));
                            continue;
                        }
                    }
                }
                // Comes before the placed test so that a reader failure ends the loop and is not
                // reported as a missing owner or manager.
                if (!serializer.Ok())
                    break;
                if (!placed)
                {
                    core::Log(core::LogLevel::Warning, "Scene", "prefab component record '{}' skipped (no owner/manager)",
                              type.View());
                    continue;
                }
                // References still hold payload ids at this point. Remapping has to come before
                // the baseline is written, so that the baseline holds scene Guids: a reference to
                // payload id A, whose entity lives as G, is stored in the blob as G.
                RemapEntityRefs(storage, entity, readMap);
                Baseline baseline;
                // The baseline is keyed by the owner's payload id, not its scene Guid, in line
                // with memberSrc.
                baseline.src = owner;
                baseline.type = type;
                storage->WriteComponentBlob(entity, baseline.blob);
                state.baselines.PushBack(std::move(baseline));
            }
            serializer.EndArray();
        }

        // One nested record of the outer payload: instantiated from its own payload, placed and
        // given the differences the outer prefab (and an override) records for it.
        void InstantiateNested(Scene& scene, PrefabInstanceRecord& record, core::Guid outerRoot, GuidMap& readMap,
                               const PrefabPayloadResolve* resolve, const core::Array<PrefabInstanceRecord*>* overrides,
                               core::Array<SiblingPair>& siblings)
        {
            core::UniquePtr<core::Stream> stream;
            // Both the pointer and the callable behind it may be empty. In either case there is no
            // stream, and this nested record is skipped while the outer instance stays.
            if (resolve != nullptr && *resolve)
                stream = (*resolve)(record);
            if (!stream)
            {
                core::Log(core::LogLevel::Warning, "Scene",
                          "nested prefab record skipped - payload did not resolve (no resolver or missing asset)");
                return;
            }
            PrefabInstanceRecord* override = nullptr;
            GuidMap nestedMap;
            if (overrides != nullptr)
            {
                for (PrefabInstanceRecord* candidate : *overrides)
                {
                    // rootLive is the nested root's id inside the outer payload. An override made
                    // for this nested instance carries the same id in nestedSrcRoot, and the first
                    // match wins.
                    if (candidate != nullptr && candidate->nestedSrcRoot == record.rootLive)
                    {
                        override = candidate;
                        break;
                    }
                }
            }
            if (override != nullptr)
            {
                // Seeds the id map with the Guids from the override, so the nested members come
                // back under the same Guids where those are free. The shorter array bounds the
                // loop in case the two differ in length.
                for (usize i = 0; i < override->memberSrc.Size() && i < override->memberLive.Size(); ++i)
                    nestedMap.InsertOrAssign(override->memberSrc[i], override->memberLive[i]);
            }
            EntityHandle parent;
            // The record names its parent by an id of the outer payload. That can be an outer
            // entity or a member of a nested instance handled earlier, since those are added to
            // readMap at the end of this function. If it resolves to nothing, the nested instance
            // goes under the outer root.
            if (const core::Guid* mapped = readMap.Find(record.parent))
                parent = scene.FindByGuid(*mapped);
            if (!parent.IsValid())
                parent = scene.FindByGuid(outerRoot);

            // The final false stops the inner call before its own nested section, which limits
            // nesting to one level and rules out endless recursion when a prefab contains itself.
            EntityHandle nestedRoot =
                InstantiatePrefabPayload(scene, *stream, record.prefab, parent, &nestedMap, nullptr, nullptr, false);
            stream.Reset();
            if (!nestedRoot.IsValid())
                return;
            core::Guid nestedRootGuid = scene.GetGuid(nestedRoot);
            PrefabState* nested = scene.FindPrefabState(nestedRootGuid);
            if (nested == nullptr)
                return;
            // Ties the nested state to its outer instance: owner is the scene Guid of the outer
            // root, nestedSrcRoot the id by which the outer payload knows this nested root. The
            // latter is what an override is matched by above.
            nested->owner = outerRoot;
            nested->nestedSrcRoot = record.rootLive;
            // The place given by the outer prefab replaces the root transform that came from the
            // nested prefab's own payload.
            scene.SetLocalTransform(nestedRoot, record.transform);
            ApplyPrefabInstanceRecord(scene, nested, record);
            // The order matters. The outer prefab's differences are applied first and then become
            // part of the baselines, while the override is applied after them. Without this step
            // the outer prefab's own changes would look like changes made in the scene.
            RecaptureBaselines(scene, *nested);
            if (override != nullptr)
            {
                if (override->placement)
                {
                    // The override's parent is already a scene Guid and is looked up directly,
                    // unlike record.parent, which goes through readMap. A nil parent keeps the
                    // link made at instantiation.
                    if (!override->parent.IsNil())
                        LinkUnder(scene, scene.FindByGuid(nestedRootGuid), scene.FindByGuid(override->parent));
                    scene.SetLocalTransform(scene.FindByGuid(nestedRootGuid), override->transform);
                }
                // The scene's own changes to the nested instance count whether or not its root
                // was moved; placement only says whether the root keeps the outer prefab's place.
                ApplyPrefabInstanceRecord(scene, nested, *override);
            }
            // nextSibling is still an id of the outer payload and may belong to a nested instance
            // not yet created. The caller translates it once the whole list is done.
            siblings.PushBack({nestedRootGuid, record.nextSibling});
            // The outer instance also depends on the nested prefab, so its id joins the outer list
            // next to the outer prefab's own id.
            if (PrefabState* outer = scene.FindPrefabState(outerRoot))
                outer->dependencyIds.PushBack(record.prefab);
            // Extends readMap to the nested members by joining the two member lists on the nested
            // prefab's ids. If the record pairs S (nested prefab id) with L (outer payload id),
            // and the new instance pairs S with G (scene Guid), then L now maps to G. Later
            // records and the sibling pass can then resolve L.
            for (usize i = 0; i < record.memberSrc.Size() && i < record.memberLive.Size(); ++i)
            {
                for (usize k = 0; k < nested->memberSrc.Size() && k < nested->memberLive.Size(); ++k)
                {
                    if (nested->memberSrc[k] == record.memberSrc[i])
                    {
                        readMap.InsertOrAssign(record.memberLive[i], nested->memberLive[k]);
                        break;
                    }
                }
            }
        }
    } // namespace

    // Returns the root of the new instance, or an invalid handle if its own entities and
    // components could not be read, in which case the entities created so far are queued for
    // destruction. A failure in the nested section does not undo the instance: the root is still
    // returned. idMap, resolve and overrides may be null. The payload is read strictly in order:
    // header, name, entities, components, system settings, mode, nested records.
    EntityHandle InstantiatePrefabPayload(Scene& scene, core::Stream& stream, core::Guid prefab, EntityHandle parent,
                                          const GuidMap* idMap, const PrefabPayloadResolve* resolve,
                                          const core::Array<PrefabInstanceRecord*>* overrides, bool readNested)
    {
        // A binary header is taken from the raw bytes (a wrong magic shows as version 0); the
        // binary serializer then reads on behind it.
        bool text = LooksLikeXml(stream);
        if (!text)
        {
            u32 version = PeekSceneVersion(stream);
            if (version != kSceneDocumentVersion)
            {
                LogWrongPayloadVersion(version);
                return EntityHandle();
            }
        }
        SceneDocumentReader reader;
        core::Serializer* serializer = reader.Open(stream);
        if (serializer == nullptr)
        {
            LogUnreadablePayload(prefab, "its instance is not created");
            return EntityHandle();
        }
        if (text)
        {
            // Text carries its header as ordinary fields, so it can be checked only after the
            // reader is open. A wrong magic is reported as version 0, the same as for binary.
            u32 magic = 0;
            u32 version = 0;
            serializer->Field("magic", magic);
            serializer->Field("version", version);
            if (!serializer->Ok() || magic != kSceneDocumentMagic || version != kSceneDocumentVersion)
            {
                LogWrongPayloadVersion(magic == kSceneDocumentMagic ? version : 0);
                return EntityHandle();
            }
        }

        core::WideString name;
        serializer->Field("name", name);
        core::UniquePtr<PrefabState> state = MakePrefabState(scene.Allocator());
        if (!state)
            return EntityHandle();
        state->prefab = prefab;

        GuidMap readMap;
        EntityRecords records;
        ReadPayloadEntities(*serializer, scene, idMap, readMap, *state, records);
        // A payload that reads well but has no parentless entity is refused too. It does not get
        // the "does not read" message, as the reader did not fail.
        if (!serializer->Ok() || records.roots == 0)
        {
            if (!serializer->Ok())
                LogUnreadablePayload(prefab, "its instance is not created");
            DropCreated(scene, records.created);
            return EntityHandle();
        }
        // An instance is identified by one root Guid, so a second parentless entity has no place
        // in it and the whole payload is turned down.
        if (records.roots > 1)
        {
            core::Log(core::LogLevel::Error, "Scene",
                      "prefab payload has more than one root - not the current single-root format; re-save the prefab");
            DropCreated(scene, records.created);
            return EntityHandle();
        }

        // Exactly one root was counted by now, so the index is no longer -1.
        EntityHandle root = records.created[static_cast<usize>(records.root)];
        // The root goes under the given parent, every other record under the entity its parent
        // id was given in this read; all links at once, so a deep chain is no walk per entity.
        core::Array<EntityHandle> above;
        // Built parallel to created, one parent handle per entity. A parent id missing from the
        // payload yields an invalid handle, whereas the nil id of the root yields the parent
        // passed in by the caller.
        above.Reserve(records.created.Size());
        for (const core::Guid& parentId : records.parents)
        {
            const core::Guid* mapped = parentId.IsNil() ? nullptr : readMap.Find(parentId);
            above.PushBack(parentId.IsNil() ? parent : mapped != nullptr ? scene.FindByGuid(*mapped) : EntityHandle());
        }
        scene.LinkParents(records.created.AsSpan(), above.AsSpan());

        ReadPayloadComponents(*serializer, scene, text, readMap, *state);
        if (!serializer->Ok())
        {
            LogUnreadablePayload(prefab, "its instance is not created");
            DropCreated(scene, records.created);
            return EntityHandle();
        }
        // The state is registered only after entities and components have been read, so the
        // failure returns above leave no state behind for entities that are being destroyed.
        // rootGuid is kept in a local because the state is moved away here and the nested pass
        // still needs it.
        core::Guid rootGuid = scene.GetGuid(root);
        state->root = rootGuid;
        state->dependencyIds.PushBack(prefab);
        scene.AddPrefabState(std::move(state));
        // Nested instances stop here. The sections below stay unread in the stream, which is fine
        // because the caller drops the stream afterwards.
        if (!readNested)
            return root;

        // A prefab is expected to have an empty system settings array, followed by the mode
        // marking the nested records. Anything else means the next section cannot be relied on, so
        // the instance is kept without its nested instances.
        serializer->Key("systemSettings");
        u32 settings = 0;
        serializer->BeginArray(settings);
        serializer->EndArray();
        u8 mode = 0;
        serializer->Field("prefabMode", mode);
        if (!serializer->Ok() || settings != 0 || mode != kPrefabModeInstances)
        {
            core::Log(core::LogLevel::Error, "Scene",
                      "prefab payload's nested-instance section is not in the current format - nested instances "
                      "skipped; re-save the prefab");
            return root;
        }

        // The records are read completely before one is instantiated. If the reader fails halfway,
        // none of the nested instances is created, rather than a random first part of them.
        core::Array<core::UniquePtr<PrefabInstanceRecord>> nested;
        serializer->Key("prefabInstances");
        u32 count = 0;
        serializer->BeginArray(count);
        for (u32 i = 0; i < count && serializer->Ok(); ++i)
        {
            core::UniquePtr<PrefabInstanceRecord> record = MakePrefabInstanceRecord(scene.Allocator());
            if (!record)
            {
                // Puts the reader in its failed state, so that running out of memory takes the
                // same exit below as an unreadable section.
                serializer->SetError(core::ErrorCode::OutOfMemory);
                break;
            }
            ReadPrefabInstanceRecord(*serializer, scene, *record, text);
            nested.PushBack(std::move(record));
        }
        serializer->EndArray();
        if (!serializer->Ok())
        {
            LogUnreadablePayload(prefab, "its nested instances are skipped");
            return root;
        }

        core::Array<SiblingPair> siblings;
        // Payload order is kept, because each instantiated record adds its members to readMap and
        // a later record may be parented to one of them.
        for (core::UniquePtr<PrefabInstanceRecord>& record : nested)
            InstantiateNested(scene, *record, rootGuid, readMap, resolve, overrides, siblings);
        for (SiblingPair& pair : siblings)
        {
            // Translation waits until the loop above is done, since the next sibling may have been
            // created after the instance pointing to it. An id that resolves to nothing becomes
            // nil.
            const core::Guid* mapped = readMap.Find(pair.next);
            pair.next = mapped != nullptr ? *mapped : core::Guid();
        }
        RestoreSiblingOrder(scene, siblings.AsSpan());
        return root;
    }

    // ---- entity references

    void RemapEntityRefs(ComponentStorage<void>* storage, EntityHandle entity, const GuidMap& map)
    {
        // Rewrites the entity references in one component, going by the reflected properties of
        // its type. It covers properties that are an EntityRef and containers whose elements are
        // EntityRef. References nested deeper, such as inside a struct property, are not visited.
        // A missing storage, type or component is a quiet no-op.
        if (storage == nullptr)
            return;
        // Lists of references get their element access with the scene's types.
        rtti::scene::EnsureTypesRegistered();
        const core::TypeInfo* type = storage->ComponentType();
        if (type == nullptr)
            return;
        core::ObjectRef component = storage->GetComponent(entity);
        if (component.IsNull())
            return;
        const core::TypeInfo* refType = core::TypeInfoOf<EntityRef>();
        for (u32 i = 0; i < type->propertyCount; ++i)
        {
            const core::PropertyInfo& property = type->properties[i];
            if (property.type == nullptr || property.Address == nullptr)
                continue;
            void* address = property.Address(component);
            if (address == nullptr)
                continue;
            // The same type may be described by more than one TypeInfo object, so the id is
            // compared when the pointers differ.
            if (property.type == refType || property.type->id == refType->id)
            {
                RemapOne(*static_cast<EntityRef*>(address), map);
                continue;
            }
            const core::ElementAccess* elements = property.type->elements;
            // Types that are not containers have no element access, and the function pointers are
            // tested before use. Only then is the element type compared, in the same two ways as
            // above.
            if (elements == nullptr || elements->Count == nullptr || elements->ElementAt == nullptr ||
                elements->elementType == nullptr ||
                !(elements->elementType == refType || elements->elementType->id == refType->id))
                continue;
            core::ObjectRef container(address, property.type);
            u64 count = elements->Count(container);
            for (u64 k = 0; k < count; ++k)
            {
                // ElementAt fills element with a reference to the item inside the container, so
                // RemapOne changes the list itself. Null elements are passed over.
                core::ObjectRef element;
                elements->ElementAt(element, container, k);
                if (!element.IsNull())
                    RemapOne(*static_cast<EntityRef*>(element.Object()), map);
            }
        }
    }

    void RetargetEntityRefs(ComponentStorage<void>* storage, EntityHandle entity, const PrefabState& state)
    {
        // Builds the payload-to-scene map from the instance's member lists, for callers that hold
        // a payload value and want it in terms of this instance. If a payload id occurs twice, the
        // later pair wins.
        GuidMap map;
        for (usize i = 0; i < state.memberSrc.Size() && i < state.memberLive.Size(); ++i)
            map.InsertOrAssign(state.memberSrc[i], state.memberLive[i]);
        RemapEntityRefs(storage, entity, map);
    }

    // ---- capture against the child template

    namespace
    {
        // One component as the template holds it. The blob is in the binary component form even if
        // the template is text, and its references are payload ids, because nothing is remapped
        // while reading.
        struct TemplateComponent
        {
            core::Guid owner;
            core::WideString type;
            core::Array<u8> blob;
        };

        // Transforms are keyed by payload id and looked up per member. Components are searched in
        // a row by owner and type.
        struct TemplateContents
        {
            core::HashMap<core::Guid, core::Transform> transforms;
            core::Array<TemplateComponent> components;
        };

        // Reads the template's entities and components; false when the reader failed.
        bool ReadTemplate(Scene& scene, core::Stream& stream, TemplateContents& contents)
        {
            bool text = LooksLikeXml(stream);
            if (!text)
            {
                if (PeekSceneVersion(stream) != kSceneDocumentVersion)
                {
                    core::Log(core::LogLevel::Error, "Scene",
                              "apply-to-prefab: the child template is not in the current format - falling back to "
                              "the baseline diff (re-save it)");
                    return false;
                }
                // The version peek has moved the stream past the header, so it is rewound before
                // the reader is opened.
                stream.Seek(0, core::SeekOrigin::Begin);
            }
            SceneDocumentReader reader;
            core::Serializer* serializer = reader.Open(stream);
            if (serializer == nullptr)
                return false;
            if (text)
            {
                u32 magic = 0;
                u32 version = 0;
                serializer->Field("magic", magic);
                serializer->Field("version", version);
            }
            else
                PeekSceneVersion(stream);
            core::WideString name;
            serializer->Field("name", name);

            serializer->Key("entities");
            u32 count = 0;
            serializer->BeginArray(count);
            for (u32 i = 0; i < count && serializer->Ok(); ++i)
            {
                core::Guid id;
                core::WideString entityName;
                u8 active = 0;
                core::Guid parent;
                core::Transform local;
                serializer->Field("id", id);
                serializer->Field("name", entityName);
                serializer->Field("active", active);
                serializer->Field("parent", parent);
                SerializeTransformFields(*serializer, local);
                // A transform from a record that failed partway is not kept.
                if (serializer->Ok())
                    contents.transforms.InsertOrAssign(id, local);
            }
            serializer->EndArray();

            serializer->Key("components");
            count = 0;
            serializer->BeginArray(count);
            // A temporary entity that text components are read into. It is made only when the
            // first known component type turns up, so binary templates do not need it.
            EntityHandle scratch;
            for (u32 i = 0; i < count && serializer->Ok(); ++i)
            {
                TemplateComponent component;
                if (!text)
                {
                    // Binary records already hold the blob in the form needed for comparison, so
                    // they are taken as they are, whether or not the type is known here.
                    serializer->Field("owner", component.owner);
                    serializer->Field("type", component.type);
                    serializer->Field("data", component.blob);
                    if (serializer->Ok())
                        contents.components.PushBack(std::move(component));
                    continue;
                }
                serializer->BeginObject();
                if (!serializer->Ok())
                    break;
                serializer->Field("owner", component.owner);
                serializer->Field("type", component.type);
                ComponentStorage<void>* storage = scene.FindStorageByName(component.type.View());
                if (storage != nullptr && serializer->Ok())
                {
                    if (!scratch.IsValid())
                        scratch = scene.CreateEntity("__template_read");
                    serializer->Key("data");
                    serializer->BeginObject();
                    if (serializer->Ok())
                    {
                        storage->DeserializeComponent(*serializer, scratch);
                        serializer->EndObject();
                    }
                    // Writing the component back out turns the text values into the same binary
                    // form that the live components are compared in. Without this a text template
                    // could not be compared byte by byte.
                    storage->WriteComponentBlob(scratch, component.blob);
                    // Takes the component off again, so the next record of the same type is not
                    // read on top of these values.
                    storage->Remove(scratch);
                    contents.components.PushBack(std::move(component));
                }
                serializer->EndObject();
            }
            serializer->EndArray();
            // Runs on the failure path as well, so the temporary entity does not stay in the
            // scene.
            if (scratch.IsValid())
                scene.QueueDestroy(scratch);
            return serializer->Ok();
        }

        // Bundles what is needed to compare one member with the template. It is built anew per
        // member and holds references to the caller's locals, so it must not outlive the loop step
        // that made it.
        struct TemplateCaptureContext
        {
            const TemplateContents& contents;
            // Index into both memberSrc and memberLive of the state.
            u32 member;
            EntityHandle entity;
            const PrefabState& state;
            PrefabInstanceRecord& record;
            // Member Guids to payload ids and back: the template names members by payload ids.
            const GuidMap& toPayload;
            const GuidMap& toLive;
        };

        // Records at most one operation for one component type on one member. Op 0 means both
        // sides have the component but the bytes differ, 1 means only the instance has it, 2 means
        // only the template has it. If neither has it, or both match, nothing is recorded.
        void CaptureTemplateComponentOp(TemplateCaptureContext& context, ComponentStorage<void>* storage)
        {
            if (!storage->IsSaved())
                return;
            const core::Guid src = context.state.memberSrc[context.member];
            core::StringView type = storage->Name();
            const TemplateComponent* reference = nullptr;
            for (const TemplateComponent& component : context.contents.components)
            {
                if (component.owner == src && component.type.View() == type)
                {
                    reference = &component;
                    break;
                }
            }
            ComponentOp op;
            if (storage->Has(context.entity))
            {
                // Compared (and recorded) in the template's terms: references to members as payload ids.
                RemapEntityRefs(storage, context.entity, context.toPayload);
                // The live component is switched to payload ids just for this write and switched
                // back on the next line, before either exit. Compared with scene Guids in it, an
                // unchanged reference would differ: the template says A where the instance says G.
                storage->WriteComponentBlob(context.entity, op.blob);
                RemapEntityRefs(storage, context.entity, context.toLive);
                if (reference != nullptr && BlobsEqual(reference->blob, op.blob))
                    return;
                op.op = reference != nullptr ? 0 : 1;
            }
            else
            {
                if (reference == nullptr)
                    return;
                // The component was removed from the instance. The op carries no blob, since owner
                // and type are enough to name it.
                op.op = 2;
            }
            op.src = src;
            op.type = core::WideString(type);
            context.record.componentOps.PushBack(std::move(op));
        }
    } // namespace

    // Describes how an instance differs from the prefab's current payload rather than from the
    // baselines taken when it was read. If the template cannot be read, it falls back to the
    // ordinary capture. The result is null if the record cannot be allocated, so callers have to
    // check it.
    core::UniquePtr<PrefabInstanceRecord> CaptureAppliedPrefabRecord(Scene& scene, const PrefabState& state,
                                                                     core::Stream& templateStream)
    {
        TemplateContents contents;
        if (!ReadTemplate(scene, templateStream, contents))
            return CapturePrefabInstanceRecord(scene, state);
        core::UniquePtr<PrefabInstanceRecord> record = MakePrefabInstanceRecord(scene.Allocator());
        if (!record)
            return record;
        record->prefab = state.prefab;
        record->rootLive = state.root;
        EntityHandle root = scene.FindByGuid(state.root);
        if (root.IsValid())
        {
            record->parent = scene.GetGuid(scene.GetParent(root));
            record->transform = scene.GetLocalTransform(root);
            record->nextSibling = scene.GetGuid(scene.GetNextSibling(root));
        }
        record->memberSrc = state.memberSrc;
        record->memberLive = state.memberLive;
        // The same pairs in both directions: one map to express components in payload ids, the
        // other to restore them.
        GuidMap toPayload;
        GuidMap toLive;
        for (usize i = 0; i < state.memberLive.Size() && i < state.memberSrc.Size(); ++i)
        {
            toPayload.InsertOrAssign(state.memberLive[i], state.memberSrc[i]);
            toLive.InsertOrAssign(state.memberSrc[i], state.memberLive[i]);
        }
        // Finds the root among the members to learn its payload id. placement is set if the root's
        // local transform differs from the template's: a template root at (0,0,0) and an instance
        // at (5,0,0) give true. It is left untouched if the template has no such entity.
        for (usize i = 0; i < state.memberLive.Size() && i < state.memberSrc.Size(); ++i)
        {
            if (state.memberLive[i] != state.root)
                continue;
            const core::Transform* reference = contents.transforms.Find(state.memberSrc[i]);
            if (root.IsValid() && reference != nullptr)
                record->placement = !TransformsEqual(record->transform, *reference);
            break;
        }
        for (u32 j = 0; j < state.memberSrc.Size() && j < state.memberLive.Size(); ++j)
        {
            EntityHandle entity = scene.FindByGuid(state.memberLive[j]);
            // A member whose entity is gone is listed by payload id. No transform or component
            // operations follow for it, as the removal covers them.
            if (!entity.IsValid())
            {
                record->destroyed.PushBack(state.memberSrc[j]);
                continue;
            }
            // The root's transform is already covered by transform and placement. Other members
            // get an override if they moved or if the template has no entity with that id.
            // overrideSrc and overrideTransforms stay parallel.
            if (state.memberLive[j] != state.root)
            {
                const core::Transform* reference = contents.transforms.Find(state.memberSrc[j]);
                core::Transform local = scene.GetLocalTransform(entity);
                if (reference == nullptr || !TransformsEqual(local, *reference))
                {
                    record->overrideSrc.PushBack(state.memberSrc[j]);
                    record->overrideTransforms.PushBack(local);
                }
            }
            TemplateCaptureContext context{contents, j, entity, state, *record, toPayload, toLive};
            // Goes through the storages of the scene, not the member's own components, so that a
            // component the template has and the member lost is noticed too. Systems that are not
            // component storages return null and are skipped.
            for (SceneSystem* system : scene.Systems())
            {
                if (ComponentStorage<void>* storage = system->AsComponentStorage())
                    CaptureTemplateComponentOp(context, storage);
            }
        }
        return record;
    }
} // namespace scene
