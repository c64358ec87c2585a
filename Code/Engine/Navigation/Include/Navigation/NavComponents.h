#pragma once
// The navigation components (agents and zones), the per-scene debug settings and their storages
// "navigation.Agent" and "navigation.Zone". An agent record carries its authored fields (reflected
// and saved) and a runtime block that the navigation scene system and the agent's script methods
// keep (never saved). Script requests are stored as pending members and carried out by the scene
// system's next update.

#include "Core/Containers/Array.h"
#include "Core/Math/Vector.h"
#include "Core/Reflection/Variant.h"
#include "Navigation/NavMesh.h"
#include "Resource/ResourceRef.h"
#include "Scene/Component.h"
#include "Scene/Handles.h"

namespace core
{
    class Serializer;
} // namespace core

namespace navigation
{
    enum class NavAgentState : u8
    {
        Invalid = 0,
        Walking = 1,
        OffMesh = 2,
    };

    enum class NavTargetState : u8
    {
        None = 0,
        Requesting = 1,
        Valid = 2,
        Velocity = 3,
        Failed = 4,
    };

    // Steers its entity over the navigation mesh of the zone it stands in.
    struct NavAgentComponent
    {
        f32 radius = 0.6f;
        f32 height = 2.0f;
        f32 maxSpeed = 3.5f;
        f32 maxAcceleration = 8.0f;
        f32 stopDistance = 0.0f;
        bool moveEntity = true;
        bool avoidOthers = true;

        // Runtime block.
        i32 crowdIndex = -1;
        bool registered = false;
        i32 zoneIndex = -1;
        core::Float3 target;
        bool hasTarget = false;
        bool targetPending = false;
        bool resetPending = false;
        bool warpPending = false;
        bool velocityMode = false;
        bool velocityPending = false;
        core::Float3 moveVelocity;
        core::Float3 warpTarget;
        bool finished = true;
        f32 remaining = 0.0f;
        core::Float3 worldVelocity;
        f32 appliedMaxSpeed = -1.0f;
        f32 appliedMaxAcceleration = -1.0f;
        bool appliedAvoidOthers = true;
        NavAgentState state = NavAgentState::Invalid;
        NavTargetState targetState = NavTargetState::None;
        f32 desiredSpeed = 0.0f;
        i32 corners = 0;
        // The serial of the crowd that holds crowdIndex (crowds are numbered as the scene system
        // makes them), so that a slot of a crowd rebuilt since is never freed in its successor.
        u32 crowdSerial = 0;

        void Serialize(core::Serializer& serializer);

        // Script methods.
        void Navigate(f32 x, f32 y, f32 z);
        void NavigateAt(f32 x, f32 y, f32 z, f32 speed, f32 stop);
        void SetSpeed(f32 speed) { maxSpeed = speed; }
        void SetStopDistance(f32 distance) { stopDistance = distance; }
        f32 Speed() const { return maxSpeed; }
        i32 State() const { return static_cast<i32>(state); }
        i32 TargetState() const { return static_cast<i32>(targetState); }
        f32 DesiredSpeed() const { return desiredSpeed; }
        i32 Corners() const { return corners; }
        void Stop();
        void Warp(f32 x, f32 y, f32 z);
        void Move(f32 vx, f32 vz);
        bool Finished() const { return finished; }
        f32 Remaining() const { return remaining; }
        f32 VelocityX() const { return worldVelocity.x; }
        f32 VelocityY() const { return worldVelocity.y; }
        f32 VelocityZ() const { return worldVelocity.z; }
    };

    // A box around its entity where a navigation mesh is baked, and the baked mesh agents use.
    struct NavMeshZoneComponent
    {
        core::Float3 extents{20.0f, 10.0f, 20.0f};
        f32 cellSize = 0.3f;
        f32 cellHeight = 0.2f;
        f32 agentRadius = 0.6f;
        f32 agentHeight = 2.0f;
        f32 agentMaxClimb = 0.9f;
        f32 agentMaxSlopeDegrees = 45.0f;
        resource::ResourceRef<NavigationZoneResource> zone;
        i32 maxAgents = 128;

        // Runtime.
        i32 zoneIndex = -1;

        void Serialize(core::Serializer& serializer);
    };

    // The scene's navigation debug views.
    struct NavigationSceneSettings
    {
        bool debugDraw = false;
        bool debugDrawPaths = false;
        bool debugDrawBakeStages = false;
    };

    // A crowd slot left behind by a removed agent, freed by the scene system's next update when
    // its crowd is still the one of that serial.
    struct RemovedCrowdAgent
    {
        i32 zoneIndex = -1;
        i32 crowdIndex = -1;
        u32 crowdSerial = 0;
    };

    // "navigation.Zone".
    class NavZoneStorage final : public scene::ComponentStorage<NavMeshZoneComponent>
    {
    public:
        NavZoneStorage();
        bool IsSaved() override { return true; }
        void LoadResources(resource::ResourceManager* resources) override;
        void LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources) override;
        void CollectResources(core::Array<core::Guid>& ids) override;
    };

    // "navigation.Agent", with the crowd slots of removed agents.
    class NavAgentStorage final : public scene::ComponentStorage<NavAgentComponent>
    {
    public:
        NavAgentStorage();
        bool IsSaved() override { return true; }
        void OnComponentRemoved(void* component, scene::EntityHandle entity) override;
        core::Array<RemovedCrowdAgent> TakeRemovedCrowdAgents();
        core::Span<const RemovedCrowdAgent> RemovedCrowdAgents() const { return m_removed.AsSpan(); }

    private:
        core::Array<RemovedCrowdAgent> m_removed;
    };

    // The three types' records; once per process.
    void RegisterNavigationComponentTypes();
} // namespace navigation
