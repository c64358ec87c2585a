// Prefab instance records and states: capture from a live instance, the document form of both,
// applying a record to a rebuilt instance, baselines and sibling order.

#include "SceneDocumentInternal.h"

#include "Core/Log.h"
#include "Scene/Component.h"
#include "Scene/PrefabState.h"
#include "Scene/Prefabs.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Serialization/BinarySerializer.h"

#include <cstring>

namespace scene
{
    // ---- component blobs

    void ComponentStorage<void>::WriteComponentBlob(EntityHandle entity, core::Array<u8>& out)
    {
        // The blob is the exact byte run the binary serializer produces for this component.
        // Override detection compares such blobs byte for byte, so two components with equal state
        // have to serialize to equal bytes.
        core::MemoryStream memory;
        core::BinarySerializer serializer(&memory, core::SerializeMode::Write);
        SerializeComponent(serializer, entity);
        core::Span<const u8> bytes = memory.Data();
        // The caller's array is replaced, not appended to, so one array can be reused. An empty
        // result skips the memcpy, because the data pointers may then be null.
        out.Clear();
        out.Resize(bytes.Size());
        if (!bytes.IsEmpty())
            std::memcpy(out.Data(), bytes.Data(), bytes.Size());
    }

    // Inverse of WriteComponentBlob. On false the entity is as it was before the call: a component
    // it had gets its old bytes back, and one it lacked is not left behind. Callers rely on this
    // to keep a blob they cannot read while the entity stays usable.
    bool ComponentStorage<void>::ReadComponentBlob(EntityHandle entity, core::Span<const u8> bytes)
    {
        ByteSpanStream stream(bytes.Data(), bytes.Size());
        core::BinarySerializer serializer(&stream, core::SerializeMode::Read);
        return DeserializeComponentWhole(serializer, entity);
    }

    bool ComponentStorage<void>::DeserializeComponentWhole(core::Serializer& serializer, EntityHandle entity)
    {
        // A read that fails part way has written some fields already (or zeros after the failure):
        // the component's own bytes, taken first, put it back as it was.
        const bool had = Has(entity);
        // Stays empty when the entity had no component; the failure path looks at had, not at the
        // size of this array, to choose between removing and restoring.
        core::Array<u8> before;
        if (had)
            WriteComponentBlob(entity, before);
        DeserializeComponent(serializer, entity);
        if (serializer.Ok())
            return true;
        // The failed read may have added the component, so an entity that started without one has
        // it removed again.
        if (!had)
            Remove(entity);
        else
        {
            // The restore needs a serializer of its own, since the one passed in is already in its
            // error state. That one stays failed, so the caller can still see the error on it.
            ByteSpanStream stream(before.Data(), before.Size());
            core::BinarySerializer restore(&stream, core::SerializeMode::Read);
            DeserializeComponent(restore, entity);
        }
        return false;
    }

    // Reads only the first entry of the array, and only for reporting. That entry's version starts
    // at byte 12 (4 for the count plus 8 for the type id) and ends at 16, hence the minimum size.
    // A shorter blob or a count of zero gives 0.
    u32 StoredDataVersion(core::Span<const u8> blob)
    {
        // The "dataVersions" array: its u32 count, then per entry a u64 type id and a u32 version.
        if (blob.Size() < 16)
            return 0;
        // Assembles the value lowest byte first, whatever the alignment of the blob or the byte
        // order of the machine: bytes 2C 01 00 00 give 0x012C, which is 300.
        auto u32At = [&](usize at) {
            return static_cast<u32>(blob[at]) | static_cast<u32>(blob[at + 1]) << 8 |
                   static_cast<u32>(blob[at + 2]) << 16 | static_cast<u32>(blob[at + 3]) << 24;
        };
        return u32At(0) == 0 ? 0 : u32At(12);
    }

    u32 CurrentDataVersion(const core::TypeInfo* type) { return type != nullptr ? type->dataVersion : 0; }

    namespace
    {
        bool BlobsEqual(const core::Array<u8>& a, const core::Array<u8>& b)
        {
            // Sizes are compared first, so memcmp never runs past the shorter array, and two empty
            // blobs are equal without handing memcmp pointers that may be null.
            return a.Size() == b.Size() && (a.IsEmpty() || std::memcmp(a.Data(), b.Data(), a.Size()) == 0);
        }

        // The saved storage of that name, or null.
        ComponentStorage<void>* SavedStorage(Scene& scene, core::StringView name)
        {
            return scene.FindStorageByName(name);
        }

        // A temporary top-level entity that lets a storage turn a blob into fields and back; made
        // on first use and queued for destruction when the record is done.
        class ScratchEntity
        {
        public:
            // Only the pointer to the name is kept, so the string must outlive this object; the
            // callers pass literals.
            ScratchEntity(Scene& scene, const char* name) : m_scene(scene), m_name(name) {}
            ~ScratchEntity()
            {
                // If Get was never called there is nothing to queue, so a record with no readable
                // component data adds no entity to the scene.
                if (m_entity.IsValid())
                    m_scene.QueueDestroy(m_entity);
            }
            // A copy would hold the same handle and queue the same entity for destruction a second
            // time.
            ScratchEntity(const ScratchEntity&) = delete;
            ScratchEntity& operator=(const ScratchEntity&) = delete;
            EntityHandle Get()
            {
                if (!m_entity.IsValid())
                    m_entity = m_scene.CreateEntity(m_name);
                return m_entity;
            }

        private:
            Scene& m_scene;
            const char* m_name;
            EntityHandle m_entity;
        };

        // The count of a prefab-section array; false (with the error recorded) when it is above the limit.
        bool AcceptPrefabCount(core::Serializer& serializer, u32 count)
        {
            // The limit itself is still accepted. The error goes on the serializer because the
            // record reader returns nothing: its caller learns of a refused count from the
            // serializer's state.
            if (count <= kPrefabArrayLimit)
                return true;
            serializer.SetError(core::ErrorCode::InvalidArgument);
            return false;
        }

        // One prefab-section array: false (and nothing read) when its count is refused.
        template <class Element>
        bool ReadPrefabArray(core::Serializer& serializer, const char* key, Element&& element)
        {
            // True means only that the count was accepted. A stream that fails among the elements
            // ends the loop early and still returns true, so a count of 1000 over data that breaks
            // at the fourth element runs the callback about four times, and the error is found on
            // the serializer. EndArray is called in every case, to pair with BeginArray.
            u32 count = 0;
            serializer.Key(key);
            serializer.BeginArray(count);
            bool accepted = AcceptPrefabCount(serializer, count);
            for (u32 i = 0; accepted && i < count && serializer.Ok(); ++i)
                element();
            serializer.EndArray();
            return accepted;
        }

        // What stays the same while one member is checked against each component storage. It holds
        // references, so it must not outlive the state or the record.
        struct CaptureContext
        {
            const PrefabState& state;
            u32 member;
            EntityHandle entity;
            PrefabInstanceRecord& record;
        };

        // Compares one member's component with its baseline and appends an op only when they
        // differ. The op codes are 0 for a component changed from its baseline, 1 for one the
        // baseline lacks, and 2 for one the baseline has and the entity no longer does. Present
        // and equal, or absent on both sides, records nothing.
        void CaptureComponentOp(CaptureContext& context, ComponentStorage<void>* storage)
        {
            if (!storage->IsSaved())
                return;
            const core::Guid src = context.state.memberSrc[context.member];
            core::StringView type = storage->Name();
            // FindBaseline is not a const method, so the cast is needed to call it; the result is
            // only read here.
            const Baseline* baseline = const_cast<PrefabState&>(context.state).FindBaseline(src, type);
            ComponentOp op;
            if (storage->Has(context.entity))
            {
                storage->WriteComponentBlob(context.entity, op.blob);
                if (baseline != nullptr && BlobsEqual(baseline->blob, op.blob))
                    return;
                op.op = baseline != nullptr ? 0 : 1;
            }
            else
            {
                if (baseline == nullptr)
                    return;
                // A removal carries no blob. Writers and readers test for code 2 before they touch
                // the component data.
                op.op = 2;
            }
            op.src = src;
            op.type = core::WideString(type);
            context.record.componentOps.PushBack(std::move(op));
        }

        void WriteGuidList(core::Serializer& serializer, const char* key, core::Array<core::Guid>& ids)
        {
            serializer.Key(key);
            u32 count = static_cast<u32>(ids.Size());
            serializer.BeginArray(count);
            for (core::Guid& id : ids)
                serializer.Field("src", id);
            serializer.EndArray();
        }
    } // namespace

    // ---- states and records

    Baseline* PrefabState::FindBaseline(core::Guid src, core::StringView type)
    {
        // The key is the pair of prefab-side id and component type name. The returned pointer
        // refers into the baselines array, so it must not be held across a change to that array,
        // such as RecaptureBaselines.
        for (Baseline& baseline : baselines)
        {
            if (baseline.src == src && baseline.type.View() == type)
                return &baseline;
        }
        return nullptr;
    }

    core::UniquePtr<PrefabState> MakePrefabState(core::Allocator* allocator)
    {
        return core::MakeUnique<PrefabState>(allocator);
    }

    core::UniquePtr<PrefabInstanceRecord> MakePrefabInstanceRecord(core::Allocator* allocator)
    {
        return core::MakeUnique<PrefabInstanceRecord>(allocator);
    }

    // Exact comparison with no tolerance: any change in a single component counts as an override.
    // A NaN is unequal even to itself, so a transform holding one always reads as changed, while 0
    // and -0 are equal. A rotation and its negated quaternion count as different although they
    // turn the same way.
    bool TransformsEqual(const core::Transform& a, const core::Transform& b)
    {
        const f32 left[10] = {a.position.x, a.position.y, a.position.z, a.rotation.x, a.rotation.y,
                              a.rotation.z, a.rotation.w, a.scale.x,    a.scale.y,    a.scale.z};
        const f32 right[10] = {b.position.x, b.position.y, b.position.z, b.rotation.x, b.rotation.y,
                               b.rotation.z, b.rotation.w, b.scale.x,    b.scale.y,    b.scale.z};
        for (usize i = 0; i < 10; ++i)
        {
            if (!(left[i] == right[i]))
                return false;
        }
        return true;
    }

    // Goes from the prefab-side id to an index in memberSrc, from there to the scene Guid at the
    // same index in memberLive, then to the entity. An invalid handle comes back for an unknown
    // id, for a member without a live Guid and for one whose entity is gone, so callers need a
    // single check.
    EntityHandle FindMemberEntity(Scene& scene, const PrefabState& state, core::Guid src)
    {
        for (usize i = 0; i < state.memberSrc.Size(); ++i)
        {
            if (state.memberSrc[i] == src)
                return i < state.memberLive.Size() ? scene.FindByGuid(state.memberLive[i]) : EntityHandle();
        }
        return EntityHandle();
    }

    // Builds the record as the difference between the live instance and the baselines in the
    // state, leaving the state unchanged. The result is null when the allocation fails. If the
    // root entity no longer exists, parent, transform and next sibling keep their default values.
    core::UniquePtr<PrefabInstanceRecord> CapturePrefabInstanceRecord(Scene& scene, const PrefabState& state)
    {
        core::UniquePtr<PrefabInstanceRecord> record = MakePrefabInstanceRecord(scene.Allocator());
        if (!record)
            return record;
        record->prefab = state.prefab;
        EntityHandle root = scene.FindByGuid(state.root);
        if (root.IsValid())
        {
            record->parent = scene.GetGuid(scene.GetParent(root));
            record->transform = scene.GetLocalTransform(root);
            record->nextSibling = scene.GetGuid(scene.GetNextSibling(root));
        }
        record->memberSrc = state.memberSrc;
        record->memberLive = state.memberLive;
        record->rootLive = state.root;
        record->owner = state.owner;
        record->nestedSrcRoot = state.nestedSrcRoot;
        // Finds the root's own slot among the members to learn whether the root has moved from its
        // baseline transform. Without a live root or a baseline at that index, placement keeps its
        // default.
        for (usize i = 0; i < state.memberLive.Size(); ++i)
        {
            if (state.memberLive[i] == state.root)
            {
                if (root.IsValid() && i < state.baselineTransforms.Size())
                    record->placement = !TransformsEqual(record->transform, state.baselineTransforms[i]);
                break;
            }
        }
        for (u32 i = 0; i < state.memberSrc.Size() && i < state.memberLive.Size(); ++i)
        {
            EntityHandle entity = scene.FindByGuid(state.memberLive[i]);
            // A member whose Guid no longer resolves was destroyed in this instance. It is listed
            // by prefab id, and no transform or component ops are recorded for it.
            if (!entity.IsValid())
            {
                record->destroyed.PushBack(state.memberSrc[i]);
                continue;
            }
            // The root is left out because its transform is stored in the record itself, with the
            // placement flag to say whether it differs.
            if (entity != root && i < state.baselineTransforms.Size())
            {
                core::Transform local = scene.GetLocalTransform(entity);
                if (!TransformsEqual(local, state.baselineTransforms[i]))
                {
                    record->overrideSrc.PushBack(state.memberSrc[i]);
                    record->overrideTransforms.PushBack(local);
                }
            }
            CaptureContext context{state, i, entity, *record};
            for (SceneSystem* system : scene.Systems())
            {
                if (ComponentStorage<void>* storage = system->AsComponentStorage())
                    CaptureComponentOp(context, storage);
            }
        }
        // Ops that could not be applied when the instance was built are carried over unchanged,
        // which is how data for an unknown or unreadable component survives a load and save. They
        // follow the captured ops, so applying the record reaches them last.
        for (const ComponentOp& op : state.pendingOps)
            record->componentOps.PushBack(op);
        return record;
    }

    // The order of the fields must match ReadPrefabInstanceRecord step by step, since the binary
    // form reads them back in sequence. The asText flag must also agree between the two: the
    // binary form stores each op as four plain fields, the text form as an object with a form
    // marker.
    void WritePrefabInstanceRecord(core::Serializer& serializer, Scene& scene, PrefabInstanceRecord& record, bool asText)
    {
        serializer.Field("prefab", record.prefab);
        serializer.Field("parent", record.parent);
        SerializeTransformFields(serializer, record.transform);
        serializer.Field("rootLive", record.rootLive);
        serializer.Field("owner", record.owner);
        serializer.Field("nestedSrcRoot", record.nestedSrcRoot);
        serializer.Field("nextSibling", record.nextSibling);
        u8 placement = record.placement ? 1 : 0;
        serializer.Field("placement", placement);

        serializer.Key("members");
        u32 members = static_cast<u32>(record.memberSrc.Size());
        serializer.BeginArray(members);
        for (usize i = 0; i < record.memberSrc.Size(); ++i)
        {
            // A member without a live Guid is written with a default one, so each element keeps
            // its two fields and the arrays stay parallel when read back.
            core::Guid live = i < record.memberLive.Size() ? record.memberLive[i] : core::Guid();
            serializer.Field("src", record.memberSrc[i]);
            serializer.Field("live", live);
        }
        serializer.EndArray();

        WriteGuidList(serializer, "destroyed", record.destroyed);

        serializer.Key("transformOverrides");
        // The two override arrays are parallel; the shorter length is used so that each element
        // written has both an id and a transform.
        u32 overrides = static_cast<u32>(record.overrideSrc.Size() < record.overrideTransforms.Size()
                                             ? record.overrideSrc.Size()
                                             : record.overrideTransforms.Size());
        serializer.BeginArray(overrides);
        for (u32 i = 0; i < overrides; ++i)
        {
            serializer.Field("src", record.overrideSrc[i]);
            SerializeTransformFields(serializer, record.overrideTransforms[i]);
        }
        serializer.EndArray();

        serializer.Key("componentOps");
        u32 ops = static_cast<u32>(record.componentOps.Size());
        serializer.BeginArray(ops);
        ScratchEntity scratch(scene, "__op_write");
        for (ComponentOp& op : record.componentOps)
        {
            if (!asText)
            {
                serializer.Field("src", op.src);
                serializer.Field("type", op.type);
                serializer.Field("op", op.op);
                core::Array<u8> none;
                // The blob field is written even for a removal, as an empty array, because the
                // binary reader expects four fields for each op whatever its code.
                serializer.Field("blob", op.op == 2 ? none : op.blob);
                continue;
            }
            serializer.BeginObject();
            serializer.Field("src", op.src);
            serializer.Field("type", op.type);
            serializer.Field("op", op.op);
            if (op.op != 2)
            {
                // Readable fields when this build's storage reads the blob cleanly; otherwise
                // (no storage, or data versions it does not read) the bytes as they stand.
                ComponentStorage<void>* storage = SavedStorage(scene, op.type.View());
                EntityHandle entity;
                if (storage != nullptr)
                {
                    entity = scratch.Get();
                    // The blob is tried on the scratch entity before form is chosen. If the read
                    // fails, the entity is left without the component and clearing storage selects
                    // the raw form, so the bytes go out exactly as they came in.
                    if (!storage->ReadComponentBlob(entity, op.blob.AsSpan()))
                        storage = nullptr;
                }
                u8 form = storage != nullptr ? 1 : 0;
                serializer.Field("form", form);
                if (storage != nullptr)
                {
                    serializer.Key("data");
                    serializer.BeginObject();
                    storage->SerializeComponent(serializer, entity);
                    serializer.EndObject();
                    // Takes the component off again so the next op of the same type starts on an
                    // entity without it, and no field value passes from one op to another.
                    storage->Remove(entity);
                }
                else
                    serializer.Field("blob", op.blob);
            }
            serializer.EndObject();
        }
        serializer.EndArray();
    }

    // Appends to the arrays in the record, so it expects a freshly made one. Success or failure
    // shows only on the serializer, and a failed read can leave the record partly filled.
    void ReadPrefabInstanceRecord(core::Serializer& serializer, Scene& scene, PrefabInstanceRecord& record, bool asText)
    {
        serializer.Field("prefab", record.prefab);
        serializer.Field("parent", record.parent);
        SerializeTransformFields(serializer, record.transform);
        serializer.Field("rootLive", record.rootLive);
        serializer.Field("owner", record.owner);
        serializer.Field("nestedSrcRoot", record.nestedSrcRoot);
        serializer.Field("nextSibling", record.nextSibling);
        // Starts as 1, so a read that leaves the value untouched yields a record with placement
        // set.
        u8 placement = 1;
        serializer.Field("placement", placement);
        record.placement = placement != 0;

        // Elements are appended as they arrive; a stored count never sizes a reservation.
        bool accepted = ReadPrefabArray(serializer, "members", [&] {
            core::Guid src;
            core::Guid live;
            serializer.Field("src", src);
            serializer.Field("live", live);
            record.memberSrc.PushBack(src);
            record.memberLive.PushBack(live);
        });
        // Each further array is read only if the count before it was accepted; after a refusal the
        // rest of the record is skipped.
        accepted = accepted && ReadPrefabArray(serializer, "destroyed", [&] {
            core::Guid src;
            serializer.Field("src", src);
            record.destroyed.PushBack(src);
        });
        accepted = accepted && ReadPrefabArray(serializer, "transformOverrides", [&] {
            core::Guid src;
            core::Transform transform;
            serializer.Field("src", src);
            SerializeTransformFields(serializer, transform);
            record.overrideSrc.PushBack(src);
            record.overrideTransforms.PushBack(transform);
        });
        if (!accepted)
            return;

        u32 count = 0;
        serializer.Key("componentOps");
        serializer.BeginArray(count);
        // Checked here directly because this loop does not go through ReadPrefabArray; EndArray
        // still pairs with BeginArray before leaving.
        if (!AcceptPrefabCount(serializer, count))
            return serializer.EndArray();
        ScratchEntity scratch(scene, "__op_read");
        for (u32 i = 0; i < count && serializer.Ok(); ++i)
        {
            ComponentOp op;
            if (!asText)
            {
                serializer.Field("src", op.src);
                serializer.Field("type", op.type);
                serializer.Field("op", op.op);
                serializer.Field("blob", op.blob);
                record.componentOps.PushBack(std::move(op));
                continue;
            }
            serializer.BeginObject();
            if (!serializer.Ok())
                break;
            serializer.Field("src", op.src);
            serializer.Field("type", op.type);
            serializer.Field("op", op.op);
            // Cleared only for readable fields of a type this scene has no storage for: without a
            // storage they cannot be turned into a blob, so there is nothing to keep pending. A
            // raw blob of an unknown type is kept.
            bool keep = true;
            if (op.op != 2)
            {
                u8 form = 0;
                serializer.Field("form", form);
                if (form != 1)
                    serializer.Field("blob", op.blob);
                else if (ComponentStorage<void>* storage = SavedStorage(scene, op.type.View()))
                {
                    EntityHandle entity = scratch.Get();
                    serializer.Key("data");
                    serializer.BeginObject();
                    storage->DeserializeComponent(serializer, entity);
                    serializer.EndObject();
                    // Fields become a blob again by way of the scratch entity, so after loading,
                    // ops from text and binary documents have the same shape in memory. The blob
                    // is written with the current build's serialization.
                    storage->WriteComponentBlob(entity, op.blob);
                    storage->Remove(entity);
                }
                else
                {
                    core::Log(core::LogLevel::Warning, "Scene", "dropping override of unknown component type '{}'",
                              op.type.View());
                    keep = false;
                }
            }
            serializer.EndObject();
            if (keep)
                record.componentOps.PushBack(std::move(op));
        }
        serializer.EndArray();
    }

    // Replays the record's differences on an instance already built from the prefab, with the
    // state mapping prefab ids to live entities. Destroyed members go first, then transforms, then
    // components. The record's own parent, transform and sibling fields are not used here. Ops
    // that cannot be applied end up in the state's pendingOps, from which the next capture copies
    // them.
    void ApplyPrefabInstanceRecord(Scene& scene, PrefabState* state, const PrefabInstanceRecord& record)
    {
        if (state == nullptr)
            return;
        for (const core::Guid& src : record.destroyed)
        {
            EntityHandle entity = FindMemberEntity(scene, *state, src);
            if (entity.IsValid())
                scene.QueueDestroy(entity);
        }
        for (usize i = 0; i < record.overrideSrc.Size() && i < record.overrideTransforms.Size(); ++i)
        {
            EntityHandle entity = FindMemberEntity(scene, *state, record.overrideSrc[i]);
            if (entity.IsValid())
                scene.SetLocalTransform(entity, record.overrideTransforms[i]);
        }
        for (const ComponentOp& op : record.componentOps)
        {
            EntityHandle entity = FindMemberEntity(scene, *state, op.src);
            // An op whose member has no live entity is skipped and does not become pending, unlike
            // one whose component type is unknown.
            if (!entity.IsValid())
                continue;
            ComponentStorage<void>* storage = SavedStorage(scene, op.type.View());
            if (storage == nullptr)
            {
                // No storage of that name in this scene: the op is kept whole, so the override is
                // still there when the instance is captured again.
                state->pendingOps.PushBack(op);
                continue;
            }
            if (op.op == 2)
            {
                // The prefab may no longer give this member the component, in which case the
                // removal already holds.
                if (storage->Has(entity))
                    storage->Remove(entity);
                continue;
            }
            // A blob this build's type cannot read leaves the member's component as the prefab
            // made it and stays pending as it stands, so the next save writes it back unchanged.
            if (!storage->ReadComponentBlob(entity, op.blob.AsSpan()))
            {
                WarnMisfitOp(op, storage);
                state->pendingOps.PushBack(op);
                continue;
            }
            // The blob names entities by their prefab ids; the members' scene Guids replace them.
            RetargetEntityRefs(storage, entity, *state);
        }
    }

    void WarnMisfitOp(const ComponentOp& op, ComponentStorage<void>* storage)
    {
        core::Log(core::LogLevel::Warning, "Scene",
                  "prefab override of component '{}' was written with data version {} and does not read as this "
                  "build's version {} - kept pending (preserved on save)",
                  op.type.View(), StoredDataVersion(op.blob.AsSpan()), CurrentDataVersion(storage->ComponentType()));
    }

    // Makes the instance's present state the reference for later captures. It has to run before
    // overrides are applied: afterwards it would take them into the baselines, and the next
    // capture would find no difference and lose them. A member without an entity gets no component
    // baselines but keeps its old baseline transform.
    void RecaptureBaselines(Scene& scene, PrefabState& state)
    {
        state.baselines.Clear();
        for (usize i = 0; i < state.memberSrc.Size() && i < state.memberLive.Size(); ++i)
        {
            EntityHandle entity = scene.FindByGuid(state.memberLive[i]);
            if (!entity.IsValid())
                continue;
            if (i < state.baselineTransforms.Size())
                state.baselineTransforms[i] = scene.GetLocalTransform(entity);
            for (SceneSystem* system : scene.Systems())
            {
                ComponentStorage<void>* storage = system->AsComponentStorage();
                // The same saved-only condition as in CaptureComponentOp, so a storage that is not
                // saved has neither baselines nor ops.
                if (storage == nullptr || !storage->IsSaved() || !storage->Has(entity))
                    continue;
                Baseline baseline;
                baseline.src = state.memberSrc[i];
                baseline.type = core::WideString(storage->Name());
                storage->WriteComponentBlob(entity, baseline.blob);
                state.baselines.PushBack(std::move(baseline));
            }
        }
    }

    // One move can undo a neighbour placed earlier, so passes repeat until nothing changes. With C
    // B A and the pairs A-B, B-C, the first pass gives C A B and then B C A, the second gives A B
    // C, and the third finds nothing to do. The cap of one pass more than the pair count ends the
    // loop even when pairs contradict each other, such as A before B and B before A.
    void RestoreSiblingOrder(Scene& scene, core::Span<const SiblingPair> pairs)
    {
        for (usize pass = 0; pass < pairs.Size() + 1; ++pass)
        {
            bool changed = false;
            for (const SiblingPair& pair : pairs)
            {
                if (pair.next.IsNil())
                    continue;
                EntityHandle entity = scene.FindByGuid(pair.entity);
                EntityHandle next = scene.FindByGuid(pair.next);
                // Order has meaning only among children of one parent, so pairs with a missing
                // entity, an entity paired with itself or different parents are passed over and do
                // not count as a change.
                if (!entity.IsValid() || !next.IsValid() || entity == next ||
                    scene.GetParent(entity) != scene.GetParent(next))
                    continue;
                if (scene.GetNextSibling(entity) == next)
                    continue;
                scene.MoveBefore(entity, next);
                changed = true;
            }
            if (!changed)
                return;
        }
    }

    // Expects memberSrc, memberLive and baselineTransforms to have the same length: the first
    // one's size drives the loop that indexes all three.
    void WritePrefabStateRecord(core::Serializer& serializer, PrefabState& state)
    {
        serializer.Field("prefab", state.prefab);
        serializer.Field("root", state.root);
        serializer.Field("owner", state.owner);
        serializer.Field("nestedSrcRoot", state.nestedSrcRoot);
        serializer.Key("members");
        u32 members = static_cast<u32>(state.memberSrc.Size());
        serializer.BeginArray(members);
        for (usize i = 0; i < state.memberSrc.Size(); ++i)
        {
            serializer.Field("src", state.memberSrc[i]);
            serializer.Field("live", state.memberLive[i]);
            SerializeTransformFields(serializer, state.baselineTransforms[i]);
        }
        serializer.EndArray();
        serializer.Key("baselines");
        u32 baselines = static_cast<u32>(state.baselines.Size());
        serializer.BeginArray(baselines);
        for (Baseline& baseline : state.baselines)
        {
            serializer.Field("src", baseline.src);
            serializer.Field("type", baseline.type);
            serializer.Field("blob", baseline.blob);
        }
        serializer.EndArray();
    }

    // ---- the scene's lists

    void Scene::AddPrefabInstanceRecord(core::UniquePtr<PrefabInstanceRecord> record)
    {
        // Null is dropped here, as in AddPrefabState, so the loops over the lists can dereference
        // their entries without a check.
        if (record)
            m_prefabRecords.PushBack(std::move(record));
    }

    void Scene::AddPrefabState(core::UniquePtr<PrefabState> state)
    {
        if (state)
            m_prefabStates.PushBack(std::move(state));
    }

    void Scene::ClearPrefabStates() { m_prefabStates.Clear(); }

    // Matches on the stored root Guid alone and does not ask whether that entity still exists;
    // VisitLivePrefabStates is what drops states with a dead root.
    PrefabState* Scene::FindPrefabState(core::Guid root)
    {
        for (core::UniquePtr<PrefabState>& state : m_prefabStates)
        {
            if (state->root == root)
                return state.Get();
        }
        return nullptr;
    }

    void Scene::RemovePrefabState(core::Guid root)
    {
        for (usize i = 0; i < m_prefabStates.Size(); ++i)
        {
            if (m_prefabStates[i]->root == root)
            {
                m_prefabStates.RemoveAt(i);
                return;
            }
        }
    }

    // Also cleans up: states whose root entity is gone are destroyed before the first visit, so
    // pointers to them are invalid after this call. The survivors keep their order.
    void Scene::VisitLivePrefabStates(void (*visit)(void* context, PrefabState& state), void* context)
    {
        usize kept = 0;
        for (usize i = 0; i < m_prefabStates.Size(); ++i)
        {
            if (!FindByGuid(m_prefabStates[i]->root).IsValid())
            {
                m_prefabStates[i].Reset();
                continue;
            }
            // Slides survivors down over the gaps. With A live, B dead and C live, C moves from
            // index 2 to 1 and the list is cut to two. The test avoids moving an entry onto
            // itself.
            if (kept != i)
                m_prefabStates[kept] = std::move(m_prefabStates[i]);
            ++kept;
        }
        m_prefabStates.Resize(kept);
        // Indexed: a visitor may add states, which are walked too.
        for (usize i = 0; i < m_prefabStates.Size(); ++i)
            visit(context, *m_prefabStates[i]);
    }

    // Finds which instance a scene entity belongs to and its index there. Because it walks through
    // VisitLivePrefabStates, a lookup also drops states with a dead root. The visit cannot be
    // stopped early, so once found, the remaining calls return at once and the first match stands.
    PrefabMemberLookup Scene::FindPrefabMember(core::Guid live)
    {
        PrefabMemberLookup lookup;
        VisitLivePrefabStates([&](PrefabState& state) {
            if (lookup.found)
                return;
            for (usize k = 0; k < state.memberLive.Size(); ++k)
            {
                if (state.memberLive[k] == live)
                {
                    lookup = {true, &state, static_cast<u32>(k)};
                    return;
                }
            }
        });
        return lookup;
    }

    // Answers for one component what CaptureComponentOp would record: changed, added and removed
    // all count as overridden. A bad member index or null storage gives false. It serializes the
    // component on each call that gets as far as comparing blobs, so the cost grows with the
    // component's size.
    bool Scene::IsComponentOverridden(const PrefabState& state, u32 member, ComponentStorage<void>* storage)
    {
        if (storage == nullptr || member >= state.memberSrc.Size() || member >= state.memberLive.Size())
            return false;
        const Baseline* baseline = const_cast<PrefabState&>(state).FindBaseline(state.memberSrc[member], storage->Name());
        EntityHandle entity = FindByGuid(state.memberLive[member]);
        // With the component or the whole entity gone, it is an override only if the prefab had
        // supplied the component, which the baseline shows.
        if (!entity.IsValid() || !storage->Has(entity))
            return baseline != nullptr;
        if (baseline == nullptr)
            return true;
        core::Array<u8> blob;
        storage->WriteComponentBlob(entity, blob);
        return !BlobsEqual(blob, baseline->blob);
    }
} // namespace scene
