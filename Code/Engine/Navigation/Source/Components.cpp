// The navigation components and settings: serialised forms, script methods, storages, reflection.

#include "Navigation/NavComponents.h"

#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceRefType.h"
#include "Scene/ComponentServices.h"
#include "Scene/EntityRef.h"
#include "Serialization/VectorFields.h"

namespace navigation
{
    // Gives the navigation components their stored form, the methods scripts call, their storages
    // and their reflected descriptions. The script methods only write fields: a call sets the
    // pending flags of its own request and clears flags of the one it replaces, so it can be made
    // at any time without a crowd existing. When an agent that holds a crowd slot is removed, its
    // storage queues the slot's identity until TakeRemovedCrowdAgents drains the list.
    // Constructing either storage registers the types first.
    void NavAgentComponent::Serialize(core::Serializer& s)
    {
        // The stored order puts moveEntity before stopDistance; avoidOthers came with version 3.
        s.Field("radius", radius);
        s.Field("height", height);
        s.Field("maxSpeed", maxSpeed);
        s.Field("maxAcceleration", maxAcceleration);
        s.Field("moveEntity", moveEntity);
        s.Field("stopDistance", stopDistance);
        // Writing always stores the field. Reading data of version 2 or older skips it, so
        // avoidOthers keeps the value it had before the call.
        if (s.Mode() == core::SerializeMode::Write || s.DataVersion() > 2)
            s.Field("avoidOthers", avoidOthers);
    }

    void NavMeshZoneComponent::Serialize(core::Serializer& s)
    {
        core::VectorField(s, "extents", extents);
        s.Field("cellSize", cellSize);
        s.Field("cellHeight", cellHeight);
        s.Field("agentRadius", agentRadius);
        s.Field("agentHeight", agentHeight);
        s.Field("agentMaxClimb", agentMaxClimb);
        s.Field("agentMaxSlopeDegrees", agentMaxSlopeDegrees);
        // The reference is not passed to Field like the plain values: Key names the entry, and the
        // reference then serialises itself under that name. The two calls must stay together and
        // in this order.
        s.Key("zone");
        zone.Serialize(s);
        // Data of version 1 ends before maxAgents. Asking for it there would look for a field that
        // was not stored, so the component keeps its current value.
        if (s.Mode() == core::SerializeMode::Write || s.DataVersion() > 1)
            s.Field("maxAgents", maxAgents);
    }

    // Records the request and nothing more: no path is looked for here, so a point away from any
    // mesh is accepted too. Clearing resetPending withdraws a Stop that has not been carried out
    // yet, which would otherwise stand beside the new target.
    void NavAgentComponent::Navigate(f32 x, f32 y, f32 z)
    {
        target = core::Float3(x, y, z);
        velocityMode = false;
        hasTarget = true;
        targetPending = true;
        resetPending = false;
        finished = false;
    }

    // The speed and stop distance replace the component's own values for good, so a later plain
    // Navigate goes on using them.
    void NavAgentComponent::NavigateAt(f32 x, f32 y, f32 z, f32 speed, f32 stop)
    {
        maxSpeed = speed;
        stopDistance = stop;
        Navigate(x, y, z);
    }

    // The agent counts as finished at once, not when the reset has been carried out. Speed and
    // stop distance are kept for the next request.
    void NavAgentComponent::Stop()
    {
        velocityMode = false;
        hasTarget = false;
        resetPending = true;
        finished = true;
    }

    // Drops every other request along with the old target, so that nothing asked for before the
    // warp is still pending after it.
    void NavAgentComponent::Warp(f32 x, f32 y, f32 z)
    {
        warpTarget = core::Float3(x, y, z);
        warpPending = true;
        velocityMode = false;
        hasTarget = false;
        targetPending = false;
        resetPending = false;
        finished = true;
    }

    // Steers by velocity instead of towards a point. The vertical part is fixed at zero, so a
    // script can ask only for horizontal movement.
    void NavAgentComponent::Move(f32 vx, f32 vz)
    {
        moveVelocity = core::Float3(vx, 0.0f, vz);
        velocityMode = true;
        velocityPending = true;
        hasTarget = false;
        targetPending = false;
        resetPending = false;
        // Standing still counts as finished: Move(0, 0) gives true, Move(0, 2) gives false. The
        // agent stays in velocity mode in both cases.
        finished = vx == 0.0f && vz == 0.0f;
    }

    // ---- storages

    NavZoneStorage::NavZoneStorage() : ComponentStorage<NavMeshZoneComponent>(core::StringView("navigation.Zone"))
    {
        // The storage works on a reflected type, so the types are registered as it is built.
        // Repeating this for each scene costs nothing, as the work is done once.
        RegisterNavigationComponentTypes();
    }

    // Resolves the zones that exist at the time of the call. A zone added later goes through
    // LoadEntityResources.
    void NavZoneStorage::LoadResources(resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        ForEach([resources](NavMeshZoneComponent& c, scene::EntityHandle) { c.zone.Resolve(*resources); });
    }

    void NavZoneStorage::LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources)
    {
        NavMeshZoneComponent* c = Get(entity);
        // Get returns null for an entity without a zone, so the call may be made for any entity.
        if (c != nullptr && resources != nullptr)
            c->zone.Resolve(*resources);
    }

    void NavZoneStorage::CollectResources(core::Array<core::Guid>& ids)
    {
        // The zone reference is not marked for collection: this adds nothing, as for any such type.
        ForEach([&ids](NavMeshZoneComponent& c, scene::EntityHandle) {
            resource::CollectResourceIds(*core::TypeInfoOf<NavMeshZoneComponent>(), &c, ids);
        });
    }

    NavAgentStorage::NavAgentStorage() : ComponentStorage<NavAgentComponent>(core::StringView("navigation.Agent"))
    {
        RegisterNavigationComponentTypes();
    }

    // Runs while the component can still be read. Zone, slot and serial are copied out here, so
    // that the crowd agent can still be named once the component has gone. A negative crowdIndex
    // means that no slot is held and there is nothing to release.
    void NavAgentStorage::OnComponentRemoved(void* component, scene::EntityHandle)
    {
        const NavAgentComponent& record = *static_cast<const NavAgentComponent*>(component);
        if (record.crowdIndex >= 0)
            m_removed.PushBack(RemovedCrowdAgent{record.zoneIndex, record.crowdIndex, record.crowdSerial});
    }

    core::Array<RemovedCrowdAgent> NavAgentStorage::TakeRemovedCrowdAgents()
    {
        // Hands the whole list to the caller and starts a fresh one, so each removal is reported
        // once. The explicit reset is there because a moved-from array should not be relied on to
        // be empty.
        core::Array<RemovedCrowdAgent> taken(std::move(m_removed));
        m_removed = core::Array<RemovedCrowdAgent>();
        return taken;
    }

    // ---- reflection

    namespace
    {
        constexpr const char* kNamespace = "rtti::engine::navigation";

        void DescribeZone(core::TypeBuilder<NavMeshZoneComponent>& type)
        {
            using C = NavMeshZoneComponent;
            // The 2 in DataVersion belongs with the check in Serialize that reads maxAgents only
            // from data newer than version 1. A new stored field needs a higher number here and a
            // matching check there.
            type.TypeAttribute("displayName", "Nav Mesh Zone")
                .TypeAttribute("category", "Navigation")
                .TypeAttribute("description", "Marks a box where a navigation mesh is baked, and loads that baked "
                                              "mesh for agents at run time.")
                .DataVersion(2, 1, true)
                .Property<&C::extents>("extents")
                .Property<&C::cellSize>("cellSize")
                .Property<&C::cellHeight>("cellHeight")
                .Property<&C::agentRadius>("agentRadius")
                .Property<&C::agentHeight>("agentHeight")
                .Property<&C::agentMaxClimb>("agentMaxClimb")
                .Property<&C::agentMaxSlopeDegrees>("agentMaxSlopeDegrees")
                .Property<&C::zone>("zone")
                .Property<&C::maxAgents>("maxAgents")
                .Attribute("description", "The most agents that move in this zone at once");
        }

        void DescribeAgent(core::TypeBuilder<NavAgentComponent>& type)
        {
            using C = NavAgentComponent;
            // Attribute calls follow the property their text describes, so a property inserted
            // between them would part the two. The strings given to Method are the names that are
            // exposed, with their parameter names; they differ in case from the C++ ones and can't
            // be changed without changing the callers. The 3 in DataVersion goes with the
            // avoidOthers check in Serialize.
            type.TypeAttribute("displayName", "Nav Agent")
                .TypeAttribute("category", "Navigation")
                .TypeAttribute("description",
                               "Steers the entity to targets over the navigation mesh, avoiding other agents.")
                .DataVersion(3, 2, true)
                .Property<&C::radius>("radius")
                .Property<&C::height>("height")
                .Property<&C::maxSpeed>("maxSpeed")
                .Property<&C::maxAcceleration>("maxAcceleration")
                .Property<&C::stopDistance>("stopDistance")
                .Property<&C::avoidOthers>("avoidOthers")
                .Attribute("displayName", "Avoid Others")
                .Attribute("description", "Steer round other agents. Off, it goes straight where it is sent and "
                                          "shoulders past anyone in its way (a player's character)")
                .Property<&C::moveEntity>("moveEntity")
                .Component<scene::ComponentServices>()
                .Method<&C::Navigate>("navigate", "x", "y", "z")
                .Method<&C::NavigateAt>("navigateAt", "x", "y", "z", "speed", "stopDistance")
                .Method<&C::SetSpeed>("setSpeed", "speed")
                .Method<&C::SetStopDistance>("setStopDistance", "distance")
                .Method<&C::Speed>("speed")
                .Method<&C::State>("state")
                .Method<&C::TargetState>("targetState")
                .Method<&C::DesiredSpeed>("desiredSpeed")
                .Method<&C::Corners>("corners")
                .Method<&C::Stop>("stop")
                .Method<&C::Warp>("warp", "x", "y", "z")
                .Method<&C::Move>("move", "vx", "vz")
                .Method<&C::Finished>("finished")
                .Method<&C::Remaining>("remaining")
                .Method<&C::VelocityX>("velocityX")
                .Method<&C::VelocityY>("velocityY")
                .Method<&C::VelocityZ>("velocityZ");
        }

        void DescribeSettings(core::TypeBuilder<NavigationSceneSettings>& type)
        {
            using C = NavigationSceneSettings;
            type.TypeAttribute("displayName", "Navigation")
                .DataVersion(2, 2, false)
                .Property<&C::debugDraw>("debugDraw")
                .Property<&C::debugDrawPaths>("debugDrawPaths")
                .Property<&C::debugDrawBakeStages>("debugDrawBakeStages");
        }

        // Goes from the foundations up: core and scene types, then the navigation resources and
        // the reference to a zone resource, and last the components whose properties use them.
        bool Register()
        {
            rtti::core::EnsureTypesRegistered();
            rtti::scene::EnsureTypesRegistered();
            RegisterNavigationResourceTypes();
            resource::DescribeResourceRef<NavigationZoneResource>("rtti::navigation", "NavigationZoneResourceRef", false);
            core::DescribeValueType<NavMeshZoneComponent>(kNamespace, "NavMeshZoneComponent", &DescribeZone);
            core::DescribeValueType<NavAgentComponent>(kNamespace, "NavAgentComponent", &DescribeAgent);
            core::DescribeValueType<NavigationSceneSettings>(kNamespace, "NavigationSceneSettings", &DescribeSettings);
            // Only the zone and the settings enter the registry here. NavAgentComponent is
            // described above but registered by RegisterNavigationScriptTypes, together with its
            // script facade.
            core::RegisterType<NavMeshZoneComponent>(core::kRuntimeOwnerId);
            core::RegisterType<NavigationSceneSettings>(core::kRuntimeOwnerId);
            return true;
        }
    } // namespace

    void RegisterNavigationComponentTypes()
    {
        // A function-local static is initialised once, and C++ makes other threads wait for it, so
        // this may be called from several places and more than once.
        static const bool registered = Register();
        static_cast<void>(registered);
    }
} // namespace navigation
