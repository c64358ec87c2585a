// The networked components: reflection, documents, id rules and the transform copies.

#include "Networking/NetworkComponents.h"

#include "Core/Log.h"
#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Networking/ReplicatedFields.h"
#include "Scene/ComponentServices.h"
#include "Scene/EntityRef.h"
#include "Scene/Scene.h"
#include "ScriptFacades/Facades.h"
#include "Serialization/Serializer.h"
#include "Serialization/VectorFields.h"

#include <algorithm>
#include <cstring>

namespace net
{
    namespace
    {
        // Handed to each Describe call in RegisterNetTypes, so the four types of this module are
        // described under one namespace.
        constexpr const char* kNamespace = "rtti::net";

        // IdOf, AuthorityOf and OwnerOf are the read accessors of the reflected properties; each
        // is paired with a null setter, so reflection can show the identity but has no setter to
        // change it through.
        NetworkId IdOf(const NetworkComponent& c) { return c.id; }
        NetworkAuthority AuthorityOf(const NetworkComponent& c) { return c.authority; }
        u32 OwnerOf(const NetworkComponent& c) { return c.owner; }

        void DescribeAuthority(core::EnumBuilder& e)
        {
            e.Value("Server", NetworkAuthority::Server).Value("Client", NetworkAuthority::Client);
        }

        // Adds no properties: NetworkId is described only so that the type itself is known to the
        // registry.
        void DescribeNetworkId(core::TypeBuilder<NetworkId>&) {}

        // None of these properties carries kReplicatedAttribute, so the type's replicated field
        // list is empty and AppendReplicatedComponent returns false for it. The prefab member is
        // not reflected at all; it is reached through Serialize and RegisterNetworkedSpawn.
        void DescribeNetworkComponent(core::TypeBuilder<NetworkComponent>& type)
        {
            type.TypeAttribute("displayName", "Network Identity")
                .TypeAttribute("category", "Networking")
                .TypeAttribute("description",
                               "Marks the entity as networked, giving it a network id and an owner, server or client.")
                .DataVersion(1, 0, false)
                .Property<&IdOf, nullptr>("id")
                .Property<&AuthorityOf, nullptr>("authority")
                .Property<&OwnerOf, nullptr>("owner")
                .Component<scene::ComponentServices>();
        }

        // Position, rotation and scale are all marked as replicated, each Attribute call following
        // the Property it belongs to. Their sizes of 12, 16 and 12 bytes add up to the record's
        // 40, which makes a packed block possible. Dropping a mark or changing the order changes
        // the block, so both ends must describe the type alike.
        void DescribeNetworkedTransform(core::TypeBuilder<NetworkedTransform>& type)
        {
            using T = NetworkedTransform;
            type.TypeAttribute("displayName", "Networked Transform")
                .TypeAttribute("category", "Networking")
                .TypeAttribute("description",
                               "Sends the entity's position, rotation and scale over the network, smoothed on clients.")
                .DataVersion(1, 0, false)
                .Property<&T::position>("position")
                .Attribute(kReplicatedAttribute, true)
                .Property<&T::rotation>("rotation")
                .Attribute(kReplicatedAttribute, true)
                .Property<&T::scale>("scale")
                .Attribute(kReplicatedAttribute, true);
        }

        // Writes or reads one nested object under the given key. The quaternion is passed by
        // mutable reference, so the same four calls serve a serializer that fills the values.
        void QuaternionField(core::Serializer& s, const char* name, core::Quaternion& q)
        {
            s.Key(name);
            s.BeginObject();
            s.Field("x", q.x);
            s.Field("y", q.y);
            s.Field("z", q.z);
            s.Field("w", q.w);
            s.EndObject();
        }

        // Null when the scene holds no storage for T, which each caller checks first. The cast is
        // not tested at run time: it relies on the storage found under T's type info being a
        // ComponentStorage of T.
        template <class T>
        scene::ComponentStorage<T>* StorageOf(scene::Scene& scene)
        {
            return static_cast<scene::ComponentStorage<T>*>(scene.FindStorage(core::TypeInfoOf<T>()));
        }

        // Whether the record holds the transform's ten floats, compared as the writer compares
        // blocks: by their bytes.
        inline bool SameFloats(const NetworkedTransform& t, const core::Transform& local)
        {
            // The order must follow the record's members, since the comparison runs over raw
            // bytes. Comparing bytes also means that 0.0 and -0.0 count as different, while a NaN
            // with the same bits counts as equal.
            const f32 now[10] = {local.position.x, local.position.y, local.position.z, local.rotation.x, local.rotation.y,
                                 local.rotation.z, local.rotation.w, local.scale.x,    local.scale.y,    local.scale.z};
            // Ten floats of 4 bytes are 40; a member added to the record, or padding inside it,
            // stops the build here instead of slipping into the comparison.
            static_assert(sizeof(now) == sizeof(NetworkedTransform), "a record is its ten floats");
            return std::memcmp(&t, now, sizeof(now)) == 0;
        }

        // Each active record not passed over (`skipped`, rising) set to its entity's local
        // transform; with kList the records that change are listed in changed: their count.
        template <bool kList>
        usize CaptureRecords(scene::Scene& scene, core::Span<NetworkedTransform> records,
                             core::Span<const scene::EntityHandle> entities, const core::Array<u32>& skipped, u32* changed)
        {
            usize changes = 0;
            // Cursor into skipped. Records and skipped places are walked side by side, so with
            // skipped {2, 5} the cursor moves on at i = 2 and again at i = 5, without any
            // searching. This works only while the places rise.
            usize next = 0;
            for (usize i = 0; i < records.Size(); ++i)
            {
                if (next < skipped.Size() && skipped[next] == i)
                {
                    ++next;
                    continue;
                }
                const scene::EntityHandle entity = entities[i];
                NetworkedTransform& t = records[i];
                // Active means alive and active in the hierarchy.
                if (!scene.IsActive(entity))
                    continue;
                // The local transform, not the world one, because ApplyNetworkedTransforms hands
                // the values to SetLocalTransform on the other side.
                const core::Transform local = scene.GetLocalTransform(entity);
                // Only the listing variant pays for the comparison. The plain one writes each
                // active record whether it differs or not, and returns 0.
                if constexpr (kList)
                {
                    if (SameFloats(t, local))
                        continue;
                    // The caller's array needs room for one entry per record, since all of them
                    // may change. The listed places come out in rising order.
                    changed[changes++] = static_cast<u32>(i);
                }
                // Float by float: the returned transform's floats are read as they were stored,
                // not as wider words straddling them (which would wait for the stores to land).
                t.position.x = local.position.x;
                t.position.y = local.position.y;
                t.position.z = local.position.z;
                t.rotation.x = local.rotation.x;
                t.rotation.y = local.rotation.y;
                t.rotation.z = local.rotation.z;
                t.rotation.w = local.rotation.w;
                t.scale.x = local.scale.x;
                t.scale.y = local.scale.y;
                t.scale.z = local.scale.z;
            }
            return changes;
        }
    } // namespace

    // The owner is not part of the document; RegisterNetworkedSpawn sets it at run time.
    void NetworkComponent::Serialize(core::Serializer& s)
    {
        s.Field("id", id.value);
        u8 value = static_cast<u8>(authority);
        s.Field("authority", value);
        // Only the lowest bit is kept, so a byte from a document cannot give an enum value outside
        // 0 and 1: a stored 3 becomes 1 and a stored 2 becomes 0.
        authority = static_cast<NetworkAuthority>(value & 1u);
        s.Field("prefab", prefab);
    }

    void NetworkedTransform::Serialize(core::Serializer& s)
    {
        core::VectorField(s, "position", position);
        QuaternionField(s, "rotation", rotation);
        core::VectorField(s, "scale", scale);
    }

    NetworkComponentStorage::NetworkComponentStorage() : ComponentStorage<NetworkComponent>(core::StringView("net.Network"))
    {
        // Creating a storage is enough to publish the types. The base constructor has already run
        // by now, so it must not depend on this registration. Repeated calls do nothing more.
        RegisterNetTypes();
    }

    NetworkedTransformStorage::NetworkedTransformStorage()
        : ComponentStorage<NetworkedTransform>(core::StringView("net.Transform"))
    {
        RegisterNetTypes();
    }

    // Depends on the guid alone, so peers that load the same scene reach the same id without
    // exchanging it. For low = 0 and high = 5 the result is 5.
    u32 NetworkIdFromGuid(core::Guid guid)
    {
        u64 x = (guid.low * 0x9E3779B97F4A7C15ull) ^ guid.high;
        // Folds the upper half into the lower one; without it the cast below would throw the upper
        // 32 bits away.
        x ^= x >> 32;
        const u32 id = static_cast<u32>(x);
        // Zero means "no id yet" to the functions below, so it is moved to 1. With low = 0 and
        // high = 0x0000000100000001 the fold leaves the lower half 0, and the id becomes 1.
        return id == 0 ? 1u : id;
    }

    // Enters the scene's networked entities into the table. An id already stored in a component is
    // kept, and only a zero one is derived from the guid. Running it again is harmless for an
    // entity that already holds its own id.
    void AssignSceneNetworkIds(scene::Scene& scene, NetworkIdTable& table, NetSide side)
    {
        scene::ComponentStorage<NetworkComponent>* storage = StorageOf<NetworkComponent>(scene);
        if (storage == nullptr)
            return;
        storage->ForEach([&](NetworkComponent& c, scene::EntityHandle entity) {
            if (c.id.value == 0)
                c.id.value = NetworkIdFromGuid(scene.GetGuid(entity));
            const scene::EntityHandle* taken = table.Find(c.id.value);
            // An entry blocks the id only if it names another entity that is still alive; an entry
            // left by a dead entity is replaced.
            if (taken != nullptr && !(*taken == entity) && scene.IsAlive(*taken))
            {
                // Two entities under one id would make each overwrite the other on the peers.
                core::Log(core::LogLevel::Warning, "Net", "network id {} of '{}' is taken by '{}'; it is not replicated",
                          c.id.value, scene.GetName(entity), scene.GetName(*taken));
                return;
            }
            table.Assign(c.id.value, entity);
            // The server hands out spawn ids by counting on from highestId, so scene ids must be
            // counted in first: with scene ids 7 and 40 the next spawn gets 41. On a client the
            // field is left alone.
            if (side == NetSide::Server && c.id.value > table.highestId)
                table.highestId = c.id.value;
        });
    }

    // Gives an entity its identity and enters it into the table, returning the id, or 0 when the
    // scene has no storage for the component. A component that is already there is reused and
    // keeps a nonzero id; its owner is overwritten in any case.
    u32 RegisterNetworkedSpawn(NetworkIdTable& table, scene::Scene& scene, scene::EntityHandle entity, core::Guid prefab,
                               u32 owner)
    {
        scene::ComponentStorage<NetworkComponent>* storage = StorageOf<NetworkComponent>(scene);
        if (storage == nullptr)
            return 0;
        NetworkComponent* c = storage->Get(entity);
        if (c == nullptr)
            c = &storage->Add(entity);
        if (c->id.value == 0)
            c->id.value = ++table.highestId;
        // A default guid leaves the prefab already stored in the component as it was.
        if (!(prefab == core::Guid()))
            c->prefab = prefab;
        c->owner = owner;
        table.Assign(c->id.value, entity);
        return c->id.value;
    }

    // Copies scene transforms into the records, the opposite way to ApplyNetworkedTransforms, and,
    // if asked beforehand, leaves a list of the records that changed in lastCapture.
    void CaptureNetworkedTransforms(scene::Scene& scene)
    {
        scene::ComponentStorage<NetworkedTransform>* storage = StorageOf<NetworkedTransform>(scene);
        if (storage == nullptr)
            return;
        // Records pending removal are passed over by their places, sorted once, rather than by
        // asking the pending list of every record.
        const core::Span<const scene::EntityHandle> pending = storage->PendingRemovals();
        core::Array<u32> skipped;
        if (!pending.IsEmpty())
        {
            skipped.Reserve(pending.Size());
            for (const scene::EntityHandle entity : pending)
            {
                const u32 at = storage->IndexOf(entity);
                // An entity without a place in the dense array has no record to pass over.
                if (at != scene::ComponentStorage<NetworkedTransform>::kNone)
                    skipped.PushBack(at);
            }
            // The pending list need not follow the order of the records, but the cursor in
            // CaptureRecords does need rising places.
            std::sort(skipped.begin(), skipped.end());
        }
        // Read before the mutable Dense call and again after the capture, so the two values
        // bracket whatever this function itself adds to the counter.
        const u64 writesBefore = storage->Writes();
        const core::Span<NetworkedTransform> records = storage->Dense();
        // Parallel to records: entities[i] owns records[i].
        const core::Span<const scene::EntityHandle> entities = storage->Components();
        // The places that change, one room per record, kept by our storage for a writer that
        // asked for them.
        auto* ours = dynamic_cast<NetworkedTransformStorage*>(storage);
        u32* changed = nullptr;
        // Cleared on each capture, listed or not, so that an earlier list cannot pass for the
        // current one.
        if (ours != nullptr)
            ours->lastCapture.known = false;
        if (ours != nullptr && ours->lastCapture.wanted)
        {
            // A request holds for one capture; whoever wants the next list must ask again.
            ours->lastCapture.wanted = false;
            ours->lastCapture.places.Resize(records.Size());
            // If the array did not reach the needed size, changed stays null and the capture runs
            // without a list.
            if (ours->lastCapture.places.Size() == records.Size())
                changed = ours->lastCapture.places.Data();
        }
        const usize changes = changed != nullptr ? CaptureRecords<true>(scene, records, entities, skipped, changed)
                                                 : CaptureRecords<false>(scene, records, entities, skipped, nullptr);
        if (changed != nullptr)
        {
            ours->lastCapture.writesBefore = writesBefore;
            ours->lastCapture.writesAfter = storage->Writes();
            // Only the first count entries of places mean anything: with 100 records and 3 changes
            // the array holds 100 entries, of which 3 are valid.
            ours->lastCapture.count = changes;
            ours->lastCapture.known = true;
        }
    }

    // Moves the received records into the scene. Inactive entities keep their transform, while
    // their record stays as it is for a later call.
    void ApplyNetworkedTransforms(scene::Scene& scene)
    {
        scene::ComponentStorage<NetworkedTransform>* storage = StorageOf<NetworkedTransform>(scene);
        if (storage == nullptr)
            return;
        storage->ForEach([&](NetworkedTransform& t, scene::EntityHandle entity) {
            // Active means alive and active in the hierarchy.
            if (!scene.IsActive(entity))
                return;
            core::Transform local;
            local.position = t.position;
            local.rotation = t.rotation;
            local.scale = t.scale;
            scene.SetLocalTransform(entity, local);
        });
    }

    // May be called any number of times: the work sits in the initializer of a function-local
    // static, which the language runs once, even with several threads arriving together.
    void RegisterNetTypes()
    {
        static const bool registered = [] {
            // Core and scene types come first, because the descriptions below refer to them.
            rtti::core::EnsureTypesRegistered();
            rtti::scene::EnsureTypesRegistered();
            auto publish = [](const core::TypeInfo* type) {
                core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(type), core::kRuntimeOwnerId);
            };
            // The enum and NetworkId are published ahead of NetworkComponent, whose properties use
            // them.
            publish(core::DescribeEnum<NetworkAuthority>(kNamespace, "NetworkAuthority", &DescribeAuthority));
            publish(core::DescribeValueType<NetworkId>(kNamespace, "NetworkId", &DescribeNetworkId));
            publish(core::DescribeValueType<NetworkComponent>(kNamespace, "NetworkComponent", &DescribeNetworkComponent));
            publish(core::DescribeValueType<NetworkedTransform>(kNamespace, "NetworkedTransform", &DescribeNetworkedTransform));
            return true;
        }();
        // Keeps the otherwise unread variable from raising an unused warning.
        static_cast<void>(registered);
    }

    void RegisterNetworkComponentScript()
    {
        // The type has to be described before its type info is handed to the script side below.
        RegisterNetTypes();
        static const bool registered = [] {
            script::RegisterFacadeType(core::TypeInfoOf<NetworkComponent>());
            script::RegisterFacadeName("NetworkComponent");
            return true;
        }();
        static_cast<void>(registered);
    }
} // namespace net
