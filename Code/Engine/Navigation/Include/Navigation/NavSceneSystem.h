#pragma once
// NavigationSceneSystem: each scene's navigation. When the scene starts playing every zone with a
// loaded mesh gets one Detour crowd (NavCrowd) and a NavQuery, and every agent joins the crowd of
// the first zone whose box holds it; each frame (phase 2, while playing) the agents' requests go
// to the crowds, the crowds advance, and positions and readings come back. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Vector.h"
#include "Core/RefCounted.h"
#include "Navigation/NavBake.h"
#include "Navigation/NavComponents.h"
#include "Navigation/NavMesh.h"
#include "Scene/SceneSystem.h"

class dtCrowd;

namespace scene
{
    class Scene;
} // namespace scene

namespace navigation
{
    struct NavAgentParams
    {
        f32 radius = 0.6f;
        f32 height = 2.0f;
        f32 maxSpeed = 3.5f;
        f32 maxAcceleration = 8.0f;
        bool avoidOthers = true;
    };

    struct NavAgentStatus
    {
        bool active = false;
        NavAgentState state = NavAgentState::Invalid;
        NavTargetState targetState = NavTargetState::None;
        f32 desiredSpeed = 0.0f;
        i32 corners = 0;
    };

    // One Detour crowd over a holder's mesh; every operation without a crowd, or with a negative
    // index, does nothing and answers -1, false or zeros. Points and velocities are zone-local.
    class NavCrowd
    {
    public:
        NavCrowd(const NavMeshHolder& holder, i32 maxAgents, f32 maxAgentRadius);
        ~NavCrowd();
        NavCrowd(const NavCrowd&) = delete;
        NavCrowd& operator=(const NavCrowd&) = delete;

        bool HasCrowd() const { return m_crowd != nullptr; }
        i32 AddAgent(core::Float3 position, const NavAgentParams& params);
        void RemoveAgent(i32 index);
        void UpdateAgentParameters(i32 index, const NavAgentParams& params);
        bool RequestMoveTarget(i32 index, core::Float3 point);
        bool RequestMoveVelocity(i32 index, core::Float3 velocity);
        void ResetMoveTarget(i32 index);
        core::Float3 AgentPosition(i32 index) const;
        core::Float3 AgentVelocity(i32 index) const;
        NavAgentStatus AgentStatus(i32 index) const;
        void Update(f32 dt);
        // The number of active agents.
        i32 ActiveAgents() const;
        // The half extents the crowd snaps positions and targets with: (2, 1.5, 2) times its
        // largest agent radius.
        core::Float3 QueryHalfExtents() const;

    private:
        dtCrowd* m_crowd = nullptr;
    };

    // One built zone: moved, never copied.
    struct NavZoneRuntime
    {
        core::Ref<NavigationZoneResource> resource;
        scene::EntityHandle entity;
        core::UniquePtr<NavCrowd> crowd;
        core::UniquePtr<NavQuery> query;
        core::Float4x4 localToWorld = core::Float4x4::Identity();
        core::Float4x4 worldToLocal = core::Float4x4::Identity();
        core::Float3 center;
        core::Float3 halfExtents;
        // The serial of the current crowd (unique within the scene system).
        u32 crowdSerial = 0;
    };

    class NavigationSceneSystem final : public scene::SceneSystem
    {
    public:
        NavigationSceneSystem() = default;
        ~NavigationSceneSystem() override;

        void OnAttach(scene::Scene* scene) override;
        void Start() override;
        void Stop() override;
        void Update(u8 phase, f32 dt) override;
        const core::TypeInfo* SettingsType() override;
        void* Settings() override { return &m_settings; }
        core::StringView ModuleName() override { return core::StringView("navigation"); }
        void SerializeSettings(core::Serializer& serializer) override;
        i32 Order() override { return -100; }
        bool PlayOnly() override { return true; }

        NavigationSceneSettings& SceneSettings() { return m_settings; }
        core::Span<const NavZoneRuntime> Zones() const { return m_zones.AsSpan(); }
        // The zone record's query, or null.
        const NavQuery* ZoneQuery(i32 zoneIndex) const;
        NavCrowd* ZoneCrowd(i32 zoneIndex);
        // The first zone whose box holds the world point (faces included); -1 when none.
        i32 FindZone(core::Float3 point) const;
        // Replaces the bake capture shown by debug drawing.
        void SetBakeDebug(scene::EntityHandle zoneEntity, NavMeshBakeDebug&& capture);
        scene::EntityHandle BakeDebugEntity() const { return m_bakeDebugEntity; }
        const NavMeshBakeDebug& BakeDebug() const { return m_bakeDebug; }

    private:
        void BuildZone(NavMeshZoneComponent& zone, scene::EntityHandle entity);
        void BindZoneResource(NavZoneRuntime& record, NavigationZoneResource* resource);
        i32 AddToCrowd(NavZoneRuntime& record, NavAgentComponent& agent, core::Float3 point);
        void RegisterAgent(NavAgentComponent& agent, scene::EntityHandle entity);
        void WarpAgent(NavAgentComponent& agent, scene::EntityHandle entity);
        void ReloadChangedZones(NavAgentStorage& agents);
        void SyncAgents(NavAgentStorage& agents);
        void WriteBackAgents(NavAgentStorage& agents);

        scene::Scene* m_scene = nullptr;
        core::UniquePtr<core::TaggedAllocator> m_allocator;
        core::Array<NavZoneRuntime> m_zones;
        NavigationSceneSettings m_settings;
        scene::EntityHandle m_bakeDebugEntity;
        NavMeshBakeDebug m_bakeDebug;
        u32 m_nextCrowdSerial = 1;
    };

    // The zone's loaded resource: the reference's own object, else its handle's instance.
    NavigationZoneResource* ZoneResourceOf(const NavMeshZoneComponent& zone);
    // The matrix with its scale replaced by 1.
    core::Float4x4 UnscaledWorldMatrix(const core::Float4x4& world);
    // (p, 1) x m.
    core::Float3 TransformPoint(const core::Float4x4& m, core::Float3 p);
    // (v, 0) x m.
    core::Float3 TransformDirection(const core::Float4x4& m, core::Float3 v);
} // namespace navigation
