#pragma once
// The networked components: NetworkComponent ("net.Network": the network identity of an entity)
// and NetworkedTransform ("net.Transform": a replicated mirror of its local transform), the id
// rules for scene-placed and spawned entities, and the copies between the mirror and the scene.

#include "Core/Containers/HashMap.h"
#include "Core/Math/Guid.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"
#include "Scene/Component.h"

namespace core
{
    class Serializer;
} // namespace core

namespace scene
{
    class Scene;
} // namespace scene

namespace net
{
    enum class NetworkAuthority : u8
    {
        Server = 0,
        Client = 1,
    };

    // A network id: the same on every peer; 0 until assigned.
    struct NetworkId
    {
        u32 value = 0;
    };

    // Both networked records have their storages count the calls that may write them, so the
    // writer can trust what it found of them while the counts stand.
    struct NetworkComponent
    {
        static constexpr bool kCountsWrites = true;

        NetworkId id;
        NetworkAuthority authority = NetworkAuthority::Server;
        // The prefab the entity was spawned from; nil for scene-placed entities.
        core::Guid prefab;
        // The owning player's id, 0 for the server; not stored in documents.
        u32 owner = 0;

        // "id", "authority", "prefab".
        void Serialize(core::Serializer& serializer);
    };

    struct NetworkedTransform
    {
        static constexpr bool kCountsWrites = true;

        core::Float3 position;
        core::Quaternion rotation;
        core::Float3 scale{1.0f, 1.0f, 1.0f};

        // "position", "rotation", "scale".
        void Serialize(core::Serializer& serializer);
    };

    // "net.Network".
    class NetworkComponentStorage final : public scene::ComponentStorage<NetworkComponent>
    {
    public:
        NetworkComponentStorage();
        bool IsSaved() override { return true; }
        // While none is pending removal, every dense record is live.
        bool HasPendingRemovals() const { return !m_pendingRemovals.IsEmpty(); }
    };

    // What the last capture changed: the dense places whose record it gave other bytes, rising (the
    // first `count` of `places`), and the storage's Writes() before and after it. While Writes()
    // stands at writesAfter, the records are those at writesBefore with these places changed.
    // A capture compares the records only when a writer asked for the list since the last one.
    struct CaptureChanges
    {
        u64 writesBefore = 0;
        u64 writesAfter = 0;
        usize count = 0;
        bool known = false;  // false when not made or not kept
        bool wanted = false; // asked for the next capture
        core::Array<u32> places;
    };

    // "net.Transform".
    class NetworkedTransformStorage final : public scene::ComponentStorage<NetworkedTransform>
    {
    public:
        NetworkedTransformStorage();
        bool IsSaved() override { return true; }
        // While none is pending removal, every dense record is live.
        bool HasPendingRemovals() const { return !m_pendingRemovals.IsEmpty(); }

        // Kept by CaptureNetworkedTransforms.
        CaptureChanges lastCapture;
    };

    // Network id to entity for one session's scene, and the highest id handed out or found. Every
    // change of the map is counted, so a finding about it holds while the count stands.
    class NetworkIdTable
    {
    public:
        // The entity mapped to the id, or null.
        const scene::EntityHandle* Find(u32 id) const { return m_entityById.Find(id); }
        // Maps the id to the entity (replacing any other).
        void Assign(u32 id, scene::EntityHandle entity)
        {
            m_entityById.InsertOrAssign(id, entity);
            ++m_changes;
        }
        // Unmaps the id.
        void Erase(u32 id)
        {
            if (m_entityById.Erase(id))
                ++m_changes;
        }
        // Unmaps every id.
        void Clear()
        {
            m_entityById.Clear();
            ++m_changes;
        }
        // Ids mapped.
        usize Size() const { return m_entityById.Size(); }
        // Slots the map holds: the ids mapped and the room kept for more.
        usize Capacity() const { return m_entityById.Capacity(); }
        // The map's changes so far.
        u64 Changes() const { return m_changes; }

        u32 highestId = 0;

    private:
        core::HashMap<u32, scene::EntityHandle> m_entityById;
        u64 m_changes = 0;
    };

    enum class NetSide : u8
    {
        Server = 0,
        Client = 1,
    };

    // The id of a scene-placed entity, derived from its Guid (never 0).
    u32 NetworkIdFromGuid(core::Guid guid);
    // Gives every scene-placed networked entity its id and maps it; a server raises highestId.
    void AssignSceneNetworkIds(scene::Scene& scene, NetworkIdTable& table, NetSide side);
    // Gives a spawned entity its component, a fresh id when it has none, the prefab and owner;
    // the id (0 when the scene has no "net.Network" storage).
    u32 RegisterNetworkedSpawn(NetworkIdTable& table, scene::Scene& scene, scene::EntityHandle entity, core::Guid prefab,
                               u32 owner);
    // Server: each active entity's local transform into its NetworkedTransform; the storage's
    // lastCapture lists the records that changed.
    void CaptureNetworkedTransforms(scene::Scene& scene);
    // Client: each active entity's NetworkedTransform into its local transform.
    void ApplyNetworkedTransforms(scene::Scene& scene);

    // Registers NetworkAuthority, NetworkId, NetworkComponent and NetworkedTransform once.
    void RegisterNetTypes();
    // RegisterNetTypes, then NetworkComponent as a script facade ("of", "addTo", "removeFrom").
    void RegisterNetworkComponentScript();
} // namespace net
