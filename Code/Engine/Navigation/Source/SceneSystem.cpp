// NavigationSceneSystem: zones, crowds and the per-frame agent step.

#include "Navigation/NavSceneSystem.h"

#include "Core/Log.h"
#include "Core/Profiler/Profiler.h"
#include "Core/Reflection/Reflection.h"
#include "Scene/Scene.h"

#include <cmath>

namespace navigation
{
    namespace
    {
        // Runs navigation for one scene. Start turns each zone component with a usable navmesh
        // into a runtime entry in m_zones, holding a crowd and a query, and then places the
        // agents. Per frame, Update frees the slots of removed agents, rebinds zones whose
        // resource changed, sends pending agent requests to the crowds, steps them and copies the
        // results back to the components. Crowds work in the zone's local space and components in
        // world space, so values are converted on each crossing. Components refer to a zone and a
        // crowd slot by index, with -1 for none.
        constexpr i32 kMaxCrowdAgents = 4096;
    } // namespace

    // Treats p as a row vector: the matrix rows are the axes and row 3 is the translation. With no
    // rotation and a translation of (5, 0, 0), the point (1, 2, 3) becomes (6, 2, 3).
    core::Float3 TransformPoint(const core::Float4x4& m, core::Float3 p)
    {
        return core::Float3(p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0) + m(3, 0),
                            p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1) + m(3, 1),
                            p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2) + m(3, 2));
    }

    // Leaves out row 3, so a velocity is turned but not shifted. The translation of (5, 0, 0) that
    // moves a point leaves the direction (1, 2, 3) as it is.
    core::Float3 TransformDirection(const core::Float4x4& m, core::Float3 v)
    {
        return core::Float3(v.x * m(0, 0) + v.y * m(1, 0) + v.z * m(2, 0), v.x * m(0, 1) + v.y * m(1, 1) + v.z * m(2, 1),
                            v.x * m(0, 2) + v.y * m(1, 2) + v.z * m(2, 2));
    }

    // Splits the matrix into its parts and rebuilds it with scale 1. Lengths are then the same in
    // zone and world space, so radii, speeds and distances need no conversion: 3 units per second
    // stay 3 even on a zone entity scaled by 2.
    core::Float4x4 UnscaledWorldMatrix(const core::Float4x4& world)
    {
        core::Transform t = core::Transform::FromMatrix(world);
        t.scale = core::Float3(1.0f, 1.0f, 1.0f);
        return t.ToMatrix();
    }

    NavigationZoneResource* ZoneResourceOf(const NavMeshZoneComponent& zone) { return zone.zone.Get(); }

    // The crowds and queries were allocated from m_allocator, so the zones are cleared here, while
    // that member still exists whatever the order of the member declarations.
    NavigationSceneSystem::~NavigationSceneSystem()
    {
        m_bakeDebug.points = core::Array<core::Float3>();
        m_bakeDebug.segments = core::Array<core::Float3>();
        m_zones.Clear();
    }

    const core::TypeInfo* NavigationSceneSystem::SettingsType() { return core::TypeInfoOf<NavigationSceneSettings>(); }

    void NavigationSceneSystem::SerializeSettings(core::Serializer& s)
    {
        s.Field("debugDraw", m_settings.debugDraw);
        s.Field("debugDrawPaths", m_settings.debugDrawPaths);
        s.Field("debugDrawBakeStages", m_settings.debugDrawBakeStages);
    }

    // A null scene only clears m_scene, which makes Start and Update return early. The tagged
    // allocator stays in that case. It is created here because BuildZone refuses to build without
    // one.
    void NavigationSceneSystem::OnAttach(scene::Scene* scene)
    {
        m_scene = scene;
        if (scene == nullptr)
            return;
        const core::MemoryTag tag = core::RegisterMemoryTag("Navigation");
        m_allocator.Reset();
        m_allocator = core::MakeUnique<core::TaggedAllocator>(scene->Allocator(), scene->Allocator(), tag);
    }

    // Returns null for -1 and for an index past the end. The pointer is borrowed: rebinding the
    // zone or stopping destroys the query, so fetch it again instead of keeping it across updates.
    const NavQuery* NavigationSceneSystem::ZoneQuery(i32 zoneIndex) const
    {
        if (zoneIndex < 0 || static_cast<usize>(zoneIndex) >= m_zones.Size())
            return nullptr;
        return m_zones[static_cast<usize>(zoneIndex)].query.Get();
    }

    // Follows the same index and lifetime rules as ZoneQuery, but gives write access. WarpAgent
    // relies on the null result for agents that are in no zone.
    NavCrowd* NavigationSceneSystem::ZoneCrowd(i32 zoneIndex)
    {
        if (zoneIndex < 0 || static_cast<usize>(zoneIndex) >= m_zones.Size())
            return nullptr;
        return m_zones[static_cast<usize>(zoneIndex)].crowd.Get();
    }

    // Takes over the arrays of the capture instead of copying them. One capture is held at a time,
    // so a new one replaces the last even if it belongs to another entity.
    void NavigationSceneSystem::SetBakeDebug(scene::EntityHandle zoneEntity, NavMeshBakeDebug&& capture)
    {
        m_bakeDebugEntity = zoneEntity;
        m_bakeDebug.segments = std::move(capture.segments);
        m_bakeDebug.points = std::move(capture.points);
    }

    // Tests p against each zone's box along the world axes, faces included: with center x 10 and
    // half extent 5, x = 15 is inside. Where zones overlap, the one built first wins. A NaN
    // coordinate fails every comparison and gives -1.
    i32 NavigationSceneSystem::FindZone(core::Float3 p) const
    {
        for (usize i = 0; i < m_zones.Size(); ++i)
        {
            const NavZoneRuntime& r = m_zones[i];
            if (std::fabs(p.x - r.center.x) <= r.halfExtents.x && std::fabs(p.y - r.center.y) <= r.halfExtents.y &&
                std::fabs(p.z - r.center.z) <= r.halfExtents.z)
                return static_cast<i32>(i);
        }
        return -1;
    }

    void NavigationSceneSystem::Start()
    {
        if (m_scene == nullptr)
            return;
        core::ProfileScope scope("Navigation.Build");
        // Zones must be built before the agents are registered, because RegisterAgent searches
        // m_zones; in the other order each agent would be reported as outside.
        if (NavZoneStorage* zones = m_scene->GetSystem<NavZoneStorage>())
            zones->ForEach([this](NavMeshZoneComponent& z, scene::EntityHandle e) { BuildZone(z, e); });
        if (NavAgentStorage* agents = m_scene->GetSystem<NavAgentStorage>())
            agents->ForEach([this](NavAgentComponent& a, scene::EntityHandle e) { RegisterAgent(a, e); });
    }

    void NavigationSceneSystem::BuildZone(NavMeshZoneComponent& z, scene::EntityHandle e)
    {
        NavigationZoneResource* resource = ZoneResourceOf(z);
        if (resource == nullptr || !resource->HasNavMesh() || m_allocator.Get() == nullptr)
        {
            core::Log(core::LogLevel::Warning, "Navigation",
                      "navigation zone '{}' has no usable navmesh (no asset, not baked, or it did not load); agents in "
                      "it will not move",
                      m_scene->GetName(e));
            // A rejected zone gets no entry in m_zones, so the positions of the entries do not
            // match the order of the components.
            z.zoneIndex = -1;
            return;
        }
        NavZoneRuntime r;
        r.entity = e;
        // The matrices and the box are taken once here. A later reload replaces the resource,
        // crowd and query of the entry but keeps these.
        r.localToWorld = UnscaledWorldMatrix(m_scene->GetWorldMatrix(e));
        r.worldToLocal = core::Float4x4::Inverse(r.localToWorld);
        r.center = m_scene->GetWorldPosition(e);
        r.halfExtents = z.extents;
        BindZoneResource(r, resource);
        // The size before the push is the index the entry is about to get: with two zones present,
        // the new one is 2.
        z.zoneIndex = static_cast<i32>(m_zones.Size());
        m_zones.PushBack(std::move(r));
    }

    // Gives an entry its resource reference, crowd and query, both for a new zone and for a
    // reload. r.entity has to be set beforehand, since the capacity is looked up through it.
    void NavigationSceneSystem::BindZoneResource(NavZoneRuntime& r, NavigationZoneResource* resource)
    {
        r.resource = core::Ref<NavigationZoneResource>(resource);
        const NavMeshHolder& holder = resource->Holder();
        // A holder that reports no positive agent radius falls back to 0.6, so the crowd does not
        // get a zero or negative limit.
        const f32 maxAgentRadius = holder.AgentRadius() > 0.0f ? holder.AgentRadius() : 0.6f;
        // The capacity used when the component is gone or stores zero or less. Otherwise the
        // stored value is capped: 0 gives 128, 200 gives 200 and 5000 gives 4096.
        i32 maxAgents = 128;
        if (NavZoneStorage* zones = m_scene->GetSystem<NavZoneStorage>())
        {
            const NavMeshZoneComponent* z = zones->Get(r.entity);
            // A stored capacity is bounded: the crowd allocates every slot up front.
            if (z != nullptr && z->maxAgents > 0)
                maxAgents = z->maxAgents < kMaxCrowdAgents ? z->maxAgents : kMaxCrowdAgents;
        }
        // Both old objects go before the new ones are made, so two full crowds are not in memory
        // at once.
        r.crowd.Reset();
        r.query.Reset();
        r.crowd = core::MakeUnique<NavCrowd>(m_allocator.Get(), holder, maxAgents, maxAgentRadius);
        r.query = core::MakeUnique<NavQuery>(m_allocator.Get(), m_allocator.Get(), holder);
        // A fresh number for each bind tells crowds apart that shared the same zone index. Update
        // compares it before freeing a slot.
        r.crowdSerial = m_nextCrowdSerial++;
    }

    // Takes a world position and returns the crowd slot, or a negative value if there is none. The
    // applied values are noted first, so SyncAgents does not resend parameters that the crowd has
    // just received.
    i32 NavigationSceneSystem::AddToCrowd(NavZoneRuntime& r, NavAgentComponent& a, core::Float3 p)
    {
        a.appliedMaxSpeed = a.maxSpeed;
        a.appliedMaxAcceleration = a.maxAcceleration;
        a.appliedAvoidOthers = a.avoidOthers;
        a.crowdSerial = r.crowdSerial;
        if (r.crowd.Get() == nullptr)
            return -1;
        return r.crowd->AddAgent(TransformPoint(r.worldToLocal, p),
                                 NavAgentParams{a.radius, a.height, a.maxSpeed, a.maxAcceleration, a.avoidOthers});
    }

    void NavigationSceneSystem::RegisterAgent(NavAgentComponent& a, scene::EntityHandle e)
    {
        // Set before anything can fail, so an agent without a zone or slot is warned about once
        // and not tried again each frame.
        a.registered = true;
        const core::Float3 p = m_scene->GetWorldPosition(e);
        a.zoneIndex = FindZone(p);
        a.crowdIndex = -1;
        if (a.zoneIndex < 0)
        {
            core::Log(core::LogLevel::Warning, "Navigation", "agent '{}' at ({}, {}, {}) is in no navigation zone; it will not move",
                      m_scene->GetName(e), p.x, p.y, p.z);
            return;
        }
        NavZoneRuntime& r = m_zones[static_cast<usize>(a.zoneIndex)];
        a.crowdIndex = AddToCrowd(r, a, p);
        if (a.crowdIndex < 0)
        {
            core::Log(core::LogLevel::Warning, "Navigation", "agent '{}' at ({}, {}, {}): the zone's crowd is full; it will not move",
                      m_scene->GetName(e), p.x, p.y, p.z);
            return;
        }
        // Having a slot does not mean standing on the navmesh. Such an agent keeps its slot and is
        // only reported.
        if (r.crowd->AgentStatus(a.crowdIndex).state == NavAgentState::Invalid)
            core::Log(core::LogLevel::Warning, "Navigation",
                      "agent '{}' at ({}, {}, {}) found no navmesh where it stands; it will not move (is it on baked "
                      "ground, and was the zone baked?)",
                      m_scene->GetName(e), p.x, p.y, p.z);
    }

    void NavigationSceneSystem::WarpAgent(NavAgentComponent& a, scene::EntityHandle e)
    {
        a.warpPending = false;
        // The old slot is freed while zoneIndex still names the old zone; the lines below
        // overwrite both indices.
        if (NavCrowd* crowd = ZoneCrowd(a.zoneIndex); crowd != nullptr && a.crowdIndex >= 0)
            crowd->RemoveAgent(a.crowdIndex);
        a.crowdIndex = -1;
        a.zoneIndex = FindZone(a.warpTarget);
        core::Transform t = m_scene->GetLocalTransform(e);
        t.position = a.warpTarget;
        // The entity moves even when the target lies in no zone; only the crowd placement is
        // skipped then.
        m_scene->SetLocalTransform(e, t);
        if (a.zoneIndex < 0)
        {
            core::Log(core::LogLevel::Warning, "Navigation", "agent '{}' warped to ({}, {}, {}), in no navigation zone; it will not move",
                      m_scene->GetName(e), a.warpTarget.x, a.warpTarget.y, a.warpTarget.z);
            return;
        }
        NavZoneRuntime& r = m_zones[static_cast<usize>(a.zoneIndex)];
        a.crowdIndex = AddToCrowd(r, a, a.warpTarget);
        if (a.crowdIndex < 0)
            return;
        // The crowd may have placed the agent somewhere other than the requested point, so the
        // entity takes the position that the crowd reports.
        t.position = TransformPoint(r.localToWorld, r.crowd->AgentPosition(a.crowdIndex));
        m_scene->SetLocalTransform(e, t);
    }

    void NavigationSceneSystem::Update(u8 phase, f32 dt)
    {
        if (phase != 2 || m_scene == nullptr || m_zones.IsEmpty())
            return;
        NavAgentStorage* agents = m_scene->GetSystem<NavAgentStorage>();
        if (agents == nullptr)
            return;
        core::ProfileScope scope("Navigation.Update");
        // Slots of crowds rebuilt since the agent left are not this crowd's: they are dropped.
        core::Array<RemovedCrowdAgent> removed = agents->TakeRemovedCrowdAgents();
        for (const RemovedCrowdAgent& entry : removed)
        {
            if (entry.zoneIndex < 0 || static_cast<usize>(entry.zoneIndex) >= m_zones.Size())
                continue;
            NavZoneRuntime& r = m_zones[static_cast<usize>(entry.zoneIndex)];
            // The slot number alone is not enough. If an agent left crowd 3 and the zone has since
            // been rebound as crowd 7, the same slot may now belong to another agent.
            if (r.crowdSerial == entry.crowdSerial && r.crowd.Get() != nullptr)
                r.crowd->RemoveAgent(entry.crowdIndex);
        }
        // Reloading comes before syncing because it only raises pending flags; SyncAgents then
        // sends those requests in the same frame, before the crowds step.
        ReloadChangedZones(*agents);
        SyncAgents(*agents);
        {
            core::ProfileScope crowdScope("Navigation.Crowd");
            for (NavZoneRuntime& r : m_zones)
            {
                if (r.crowd.Get() != nullptr)
                    r.crowd->Update(dt);
            }
        }
        WriteBackAgents(*agents);
    }

    void NavigationSceneSystem::ReloadChangedZones(NavAgentStorage& agents)
    {
        NavZoneStorage* zones = m_scene->GetSystem<NavZoneStorage>();
        if (zones == nullptr)
            return;
        for (usize i = 0; i < m_zones.Size(); ++i)
        {
            NavZoneRuntime& r = m_zones[i];
            const NavMeshZoneComponent* z = zones->Get(r.entity);
            if (z == nullptr)
                continue;
            NavigationZoneResource* resource = ZoneResourceOf(*z);
            // A change is recognized by the resource pointer. While the new resource has no
            // navmesh, the zone goes on with the old one.
            if (resource == nullptr || resource == r.resource.Get() || !resource->HasNavMesh())
                continue;
            // The crowd and query were built on the old resource's holder, so they go first:
            // BindZoneResource begins by replacing the reference that keeps that resource alive.
            r.query.Reset();
            r.crowd.Reset();
            BindZoneResource(r, resource);
            agents.ForEach([&](NavAgentComponent& a, scene::EntityHandle e) {
                if (a.zoneIndex != static_cast<i32>(i))
                    return;
                a.crowdIndex = AddToCrowd(r, a, m_scene->GetWorldPosition(e));
                // The new crowd knows none of the earlier requests, so they are marked to be sent
                // again. An agent that has already arrived is left out and does not set off once
                // more.
                a.targetPending = a.hasTarget && !a.finished;
                a.velocityPending = a.velocityMode;
            });
        }
    }

    void NavigationSceneSystem::SyncAgents(NavAgentStorage& agents)
    {
        agents.ForEach([this](NavAgentComponent& a, scene::EntityHandle e) {
            // Catches agents that were added after Start.
            if (!a.registered)
                RegisterAgent(a, e);
            if (a.warpPending)
                WarpAgent(a, e);
            // Returns before any pending flag is cleared, so a request made without a slot waits
            // until the agent has one.
            if (a.zoneIndex < 0 || a.crowdIndex < 0)
                return;
            NavZoneRuntime& r = m_zones[static_cast<usize>(a.zoneIndex)];
            NavCrowd& crowd = *r.crowd;
            // NaN compares unequal, so it counts as a change.
            if (!(a.maxSpeed == a.appliedMaxSpeed) || !(a.maxAcceleration == a.appliedMaxAcceleration) ||
                a.avoidOthers != a.appliedAvoidOthers)
            {
                crowd.UpdateAgentParameters(a.crowdIndex, NavAgentParams{a.radius, a.height, a.maxSpeed, a.maxAcceleration, a.avoidOthers});
                a.appliedMaxSpeed = a.maxSpeed;
                a.appliedMaxAcceleration = a.maxAcceleration;
                a.appliedAvoidOthers = a.avoidOthers;
            }
            if (a.targetPending)
            {
                crowd.RequestMoveTarget(a.crowdIndex, TransformPoint(r.worldToLocal, a.target));
                a.targetPending = false;
            }
            // Sent after the target, so if both are pending the reset has the last word.
            if (a.resetPending)
            {
                crowd.ResetMoveTarget(a.crowdIndex);
                a.resetPending = false;
            }
            if (a.velocityPending)
            {
                crowd.RequestMoveVelocity(a.crowdIndex, TransformDirection(r.worldToLocal, a.moveVelocity));
                a.velocityPending = false;
            }
        });
    }

    void NavigationSceneSystem::WriteBackAgents(NavAgentStorage& agents)
    {
        agents.ForEach([this](NavAgentComponent& a, scene::EntityHandle e) {
            if (a.zoneIndex < 0 || a.crowdIndex < 0)
                return;
            NavZoneRuntime& r = m_zones[static_cast<usize>(a.zoneIndex)];
            NavCrowd& crowd = *r.crowd;
            a.worldVelocity = TransformDirection(r.localToWorld, crowd.AgentVelocity(a.crowdIndex));
            const NavAgentStatus s = crowd.AgentStatus(a.crowdIndex);
            a.state = s.state;
            a.targetState = s.targetState;
            a.desiredSpeed = s.desiredSpeed;
            a.corners = s.corners;
            const core::Float3 w = TransformPoint(r.localToWorld, crowd.AgentPosition(a.crowdIndex));
            // An agent with neither a target nor a velocity order keeps its transform, so the
            // crowd does not pull an idle entity around.
            if (a.moveEntity && (a.hasTarget || a.velocityMode))
            {
                core::Transform t = m_scene->GetLocalTransform(e);
                t.position = w;
                m_scene->SetLocalTransform(e, t);
            }
            if (a.hasTarget)
            {
                // Height is ignored: a target straight above the agent counts as distance 0.
                const f32 dx = w.x - a.target.x;
                const f32 dz = w.z - a.target.z;
                const f32 d = std::sqrt(dx * dx + dz * dz);
                a.remaining = d;
                const bool previous = a.finished;
                // With radius 0.4 and stopDistance 1.5 the limit is 0.4 + 0.1 + 1.5 = 2.0. The
                // test is strict and repeated each frame.
                a.finished = d < a.radius + 0.1f + a.stopDistance;
                // Only the frame of arrival clears the crowd's target, and only with a stop
                // distance, where the agent would otherwise walk on to the exact point.
                if (!previous && a.finished && a.stopDistance > 0.0f)
                    crowd.ResetMoveTarget(a.crowdIndex);
            }
        });
    }

    void NavigationSceneSystem::Stop()
    {
        m_zones.Clear();
        if (m_scene == nullptr)
            return;
        if (NavAgentStorage* agents = m_scene->GetSystem<NavAgentStorage>())
        {
            // The queued slots belong to crowds that were just destroyed, so the list is emptied
            // and thrown away.
            static_cast<void>(agents->TakeRemovedCrowdAgents());
            agents->ForEach([](NavAgentComponent& a, scene::EntityHandle) {
                a.crowdIndex = -1;
                a.zoneIndex = -1;
                // Lets SyncAgents register the agent again if it runs after a restart.
                a.registered = false;
                a.hasTarget = false;
                a.finished = true;
            });
        }
        if (NavZoneStorage* zones = m_scene->GetSystem<NavZoneStorage>())
            zones->ForEach([](NavMeshZoneComponent& z, scene::EntityHandle) { z.zoneIndex = -1; });
    }
} // namespace navigation
