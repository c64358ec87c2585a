#pragma once
// The four physics component storages of a scene, the removal sink through which they tell the
// physics scene system which world objects to destroy, and the character-mover interface.

#include "Core/Containers/Array.h"
#include "Core/Math/AABB.h"
#include "Core/Math/Guid.h"
#include "Physics/PhysicsComponents.h"
#include "Scene/BoundsQueries.h"
#include "Scene/Component.h"

namespace physics
{
    // Queues world ids for destruction at the physics scene system's next fixed step.
    class PhysicsRemovalSink
    {
    public:
        virtual ~PhysicsRemovalSink() = default;
        virtual void QueueBodyRemoval(u32 body) = 0;
        virtual void QueueCharacterRemoval(u32 character) = 0;
        virtual void QueueJointRemoval(u32 joint) = 0;
    };

    // The triangles of the scene's static bodies, answered by the rigid-body storage through
    // SceneSystem::QueryStaticGeometry; works whether or not the scene runs.
    class StaticGeometrySource
    {
    public:
        virtual ~StaticGeometrySource() = default;
        // Appends three corners per triangle of the static, active, non-trigger bodies whose
        // shapes touch bounds. The third argument is not read.
        virtual void CollectTriangles(scene::Scene* scene, const core::AABB& bounds, u32 unused,
                                      core::Array<core::Float3>& out) = 0;
    };

    // Drives characters by entity (root motion).
    class CharacterMover
    {
    public:
        virtual ~CharacterMover() = default;
        // The entity has a character component that is not pending removal.
        virtual bool HasCharacter(scene::EntityHandle entity) = 0;
        // Sets the horizontal move velocity (y dropped) and clears a drive override; the record, or
        // null when the entity has no character.
        virtual CharacterComponent* SetMoveVelocity(scene::EntityHandle entity, const core::Float3& velocity) = 0;
    };

    // "physics.RigidBody"; also the scene's static geometry and the bounds of its body shapes.
    class RigidBodyStorage final : public scene::ComponentStorage<RigidBodyComponent>,
                                   public StaticGeometrySource,
                                   public scene::BoundsQueries
    {
    public:
        RigidBodyStorage();
        bool IsSaved() override { return true; }
        void* QueryStaticGeometry() override { return static_cast<StaticGeometrySource*>(this); }
        void* QueryShapeInterface() override { return static_cast<scene::BoundsQueries*>(this); }
        void CollectTriangles(scene::Scene* scene, const core::AABB& bounds, u32 unused,
                              core::Array<core::Float3>& out) override;
        // The box of the record's own shape (colliders not included); false for planes and
        // heightfields, and for a cooked shape without a loaded outline.
        bool WorldBounds(scene::Scene* scene, scene::EntityHandle entity, core::AABB& out) override;
        // The sink of the started physics scene system, or null.
        void BindRemovalSink(PhysicsRemovalSink* sink) { m_sink = sink; }
        void OnComponentRemoved(void* component, scene::EntityHandle entity) override;
        void LoadResources(resource::ResourceManager* resources) override;
        void LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources) override;
        // Appends the distinct referenced asset ids of the components not pending removal.
        void CollectResources(core::Array<core::Guid>& ids) override;

    private:
        PhysicsRemovalSink* m_sink = nullptr;
    };

    // "physics.Collider"; also the bounds of its shapes.
    class ColliderStorage final : public scene::ComponentStorage<ColliderComponent>, public scene::BoundsQueries
    {
    public:
        ColliderStorage();
        bool IsSaved() override { return true; }
        void* QueryShapeInterface() override { return static_cast<scene::BoundsQueries*>(this); }
        bool WorldBounds(scene::Scene* scene, scene::EntityHandle entity, core::AABB& out) override;
        void LoadResources(resource::ResourceManager* resources) override;
        void LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources) override;
        void CollectResources(core::Array<core::Guid>& ids) override;
    };

    // "physics.Joint".
    class JointStorage final : public scene::ComponentStorage<JointComponent>
    {
    public:
        JointStorage();
        bool IsSaved() override { return true; }
        void BindRemovalSink(PhysicsRemovalSink* sink) { m_sink = sink; }
        void OnComponentRemoved(void* component, scene::EntityHandle entity) override;

    private:
        PhysicsRemovalSink* m_sink = nullptr;
    };

    // "physics.Character"; also the scene's character mover.
    class CharacterStorage final : public scene::ComponentStorage<CharacterComponent>, public CharacterMover
    {
    public:
        CharacterStorage();
        bool IsSaved() override { return true; }
        void BindRemovalSink(PhysicsRemovalSink* sink) { m_sink = sink; }
        void OnComponentRemoved(void* component, scene::EntityHandle entity) override;
        void* QueryCharacterInterface() override { return static_cast<CharacterMover*>(this); }
        bool HasCharacter(scene::EntityHandle entity) override { return Has(entity); }
        CharacterComponent* SetMoveVelocity(scene::EntityHandle entity, const core::Float3& velocity) override;

    private:
        PhysicsRemovalSink* m_sink = nullptr;
    };
} // namespace physics
