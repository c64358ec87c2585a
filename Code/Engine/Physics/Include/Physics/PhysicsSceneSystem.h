#pragma once
// PhysicsSceneSystem: the per-scene half of physics. It owns the scene's PhysicsWorld from Start to
// Stop, reconciles the physics component records with world objects at every fixed step, steps the
// world, hands the step's contacts to the physics subsystem's listeners, captures body poses for
// the per-frame interpolation and answers ray queries of other scene systems. Entities are never
// written during a step; they receive poses only through Interpolate. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Math/AABB.h"
#include "Core/Memory/Allocator.h"
#include "Physics/PhysicsComponents.h"
#include "Physics/PhysicsQueries.h"
#include "Physics/PhysicsStorages.h"
#include "Physics/PhysicsWorld.h"
#include "Scene/Handles.h"
#include "Scene/SceneSystem.h"

namespace scene
{
    class DebugDrawSink;
} // namespace scene

namespace physics
{
    // One contact or trigger change of a step, with the entities of both sides (the invalid handle
    // for a side without a live entity, such as a static collider).
    struct PhysicsContactEvent
    {
        ContactEventKind kind = ContactEventKind::ContactBegin;
        scene::Scene* scene = nullptr;
        scene::EntityHandle entityA;
        scene::EntityHandle entityB;
        core::Float3 point;
        core::Float3 normal;
        f32 approachSpeed = 0.0f;
    };

    // Receives the contacts of every scene, synchronously inside the scene's fixed step.
    class PhysicsEventListener
    {
    public:
        virtual ~PhysicsEventListener() = default;
        virtual void OnContact(const PhysicsContactEvent& event) = 0;
    };

    // A static sphere or upright capsule offered by another module (vegetation, say).
    struct StaticCollider
    {
        // The bottom point of the collider.
        core::Float3 base;
        f32 radius = 0.0f;
        // Total height.
        f32 height = 0.0f;
        u8 collisionGroup = 0;
    };

    // Answered through SceneSystem::QueryColliderSource by storages whose content is solid.
    class StaticColliderSource
    {
    public:
        virtual ~StaticColliderSource() = default;
        // True with the colliders appended once the content is ready; false while it is not.
        virtual bool GetColliders(scene::Scene* scene, core::Array<StaticCollider>& out) = 0;
    };

    class PhysicsSceneSystem final : public scene::SceneSystem, public PhysicsQueries, public PhysicsRemovalSink
    {
    public:
        PhysicsSceneSystem() = default;
        ~PhysicsSceneSystem() override;

        // SceneSystem.
        PhysicsQueries* AsPhysicsQueries() override { return this; }
        void OnAttach(scene::Scene* scene) override { m_scene = scene; }
        void Start() override;
        void Stop() override;
        void FixedUpdate(f32 step) override;
        const core::TypeInfo* SettingsType() override;
        void* Settings() override { return &m_settings; }
        core::StringView ModuleName() override { return core::StringView("physics"); }
        void SerializeSettings(core::Serializer& serializer) override { m_settings.Serialize(serializer); }
        bool PlayOnly() override { return true; }

        // PhysicsQueries: triggers are not hit; the direction is passed on unchanged.
        bool RayCast(const core::Float3& origin, const core::Float3& direction, f32 maxDistance, u32 groupMask,
                     RayHit& out) override;

        // PhysicsRemovalSink: the next fixed step removes the queued objects.
        void QueueBodyRemoval(u32 body) override { m_bodyRemovals.PushBack(body); }
        void QueueCharacterRemoval(u32 character) override { m_characterRemovals.PushBack(character); }
        void QueueJointRemoval(u32 joint) override { m_jointRemovals.PushBack(joint); }

        // Blends the last two step poses of dynamic bodies and characters into their entities.
        void Interpolate(f32 alpha);
        // Wireframes of the bodies and characters that the world has, coloured by their state.
        void DrawDebug(scene::DebugDrawSink& sink);
        // Hands the sink (or null) to the rigid-body, joint and character storages.
        void SetRemovalSink(PhysicsRemovalSink* sink);
        // The contact listener list the physics subsystem owns, or null (nothing is delivered).
        void SetListeners(const core::Array<PhysicsEventListener*>* listeners) { m_listeners = listeners; }

        PhysicsWorld* World() const { return m_world.Get(); }
        scene::Scene* OwningScene() const { return m_scene; }
        PhysicsSceneSettings& SceneSettings() { return m_settings; }
        // The contact records of the last step.
        core::Span<const ContactEvent> Contacts() const { return m_contacts.AsSpan(); }

        // Body building (also used by the static-geometry source, which needs no running world).
        void CreateBody(RigidBodyComponent& record, scene::EntityHandle entity);
        void AddStaticColliderSource(StaticColliderSource* source);
        void CreateStaticCollider(const StaticCollider& collider);
        void RetryStaticSources(f32 step);

        // Joints and characters.
        void CreateJoint(JointComponent& record, scene::EntityHandle entity, bool logErrors);
        void CreateCharacter(CharacterComponent& record, scene::EntityHandle entity);
        void StepCharacter(CharacterComponent& record, core::Float3 gravity, f32 step);

    private:
        void SyncStructure();
        void SyncJoints(JointStorage& joints, RigidBodyStorage& bodies);
        void SyncCharacters(CharacterStorage& characters);
        void DispatchContactEvents();

        scene::Scene* m_scene = nullptr;
        PhysicsSceneSettings m_settings;
        core::UniquePtr<PhysicsWorld> m_world;
        core::Array<ContactEvent> m_contacts;
        core::Array<u32> m_bodyRemovals;
        core::Array<u32> m_characterRemovals;
        core::Array<u32> m_jointRemovals;
        core::Array<StaticColliderSource*> m_pendingSources;
        f32 m_pendingSourceTime = 0.0f;
        bool m_pendingSourceWarned = false;
        const core::Array<PhysicsEventListener*>* m_listeners = nullptr;
    };

    // The user value of an entity's body or character: the handle with its halves exchanged
    // (entity index in the high 32 bits).
    constexpr u64 UserValueOf(scene::EntityHandle entity)
    {
        return (static_cast<u64>(entity.index) << 32) | entity.generation;
    }
    constexpr scene::EntityHandle EntityOfUserValue(u64 value)
    {
        return scene::EntityHandle(static_cast<u32>(value >> 32), static_cast<u32>(value));
    }

    // The most collision sub-steps one fixed step takes, whatever a document asks for.
    inline constexpr i32 kMaxCollisionSteps = 64;
    // The settings' sub-step count for the world: 1 for 0 or less, at most kMaxCollisionSteps.
    i32 CollisionStepsOf(const PhysicsSceneSettings& settings);

    // The scene's physics storages and system, or null.
    RigidBodyStorage* RigidBodiesOf(scene::Scene* scene);
    ColliderStorage* CollidersOf(scene::Scene* scene);
    JointStorage* JointsOf(scene::Scene* scene);
    CharacterStorage* CharactersOf(scene::Scene* scene);
    PhysicsSceneSystem* PhysicsSystemOf(scene::Scene* scene);

    // Fills desc for the record's body: false when no body can be described (a missing cooked or
    // heightfield resource is logged when logMissing is set; *missingResource tells it apart).
    bool BuildBodyDesc(scene::Scene* scene, const RigidBodyComponent& record, scene::EntityHandle entity,
                       BodyDesc& desc, bool logMissing, bool* missingResource = nullptr);
    // Points the heightfield shape at the referenced field's samples and holes (which stay owned
    // by the field); false without a loaded, non-empty field.
    bool CollectHeightSamples(ShapeDesc& shape, const resource::ResourceRef<terrain::Heightfield>& heightfield);
} // namespace physics
