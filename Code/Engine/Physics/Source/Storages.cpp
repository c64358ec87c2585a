// The physics component storages.

#include "Physics/PhysicsStorages.h"

#include "Resource/ResourceRef.h"

namespace physics
{
    namespace
    {
        // A null manager leaves the reference untouched, so the load methods below may be called
        // without one and then simply resolve nothing.
        template <class T>
        void Resolve(resource::ResourceRef<T>& reference, resource::ResourceManager* resources)
        {
            if (resources != nullptr)
                reference.Resolve(*resources);
        }

        // Whole-storage and single-entity loading both go through this one list of references. A
        // new resource reference on the component has to be added here, or neither path will
        // resolve it.
        void ResolveAll(RigidBodyComponent& c, resource::ResourceManager* resources)
        {
            Resolve(c.collisionShape, resources);
            Resolve(c.heightfield, resources);
            Resolve(c.material, resources);
        }

        void ResolveAll(ColliderComponent& c, resource::ResourceManager* resources)
        {
            Resolve(c.collisionShape, resources);
            Resolve(c.heightfield, resources);
        }

        // Unlike ResolveAll, this names no fields: the component's type info is handed over with
        // its address, so both must describe the same T. The type pointer is dereferenced here and
        // must not be null.
        template <class T>
        void Collect(const core::TypeInfo* type, T& component, core::Array<core::Guid>& ids)
        {
            resource::CollectResourceIds(*type, &component, ids);
        }
    } // namespace

    RigidBodyStorage::RigidBodyStorage() : ComponentStorage<RigidBodyComponent>(core::StringView("physics.RigidBody"))
    {
        rtti::engine::physics::EnsureTypesRegistered();
    }

    // The storage does not remove the body itself; it queues the id on the sink. With bodyId 7 and
    // a sink set, 7 is queued and the record then holds kInvalidId, so a second call on that
    // record would queue nothing. Without a sink the id is just dropped.
    void RigidBodyStorage::OnComponentRemoved(void* component, scene::EntityHandle)
    {
        RigidBodyComponent& record = *static_cast<RigidBodyComponent*>(component);
        if (m_sink != nullptr && record.bodyId != kInvalidId)
            m_sink->QueueBodyRemoval(record.bodyId);
        // This must come after the queueing, which still reads the id.
        record.bodyId = kInvalidId;
    }

    void RigidBodyStorage::LoadResources(resource::ResourceManager* resources)
    {
        ForEach([resources](RigidBodyComponent& c, scene::EntityHandle) { ResolveAll(c, resources); });
    }

    void RigidBodyStorage::LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources)
    {
        // An entity without this component is skipped silently.
        if (RigidBodyComponent* c = Get(entity))
            ResolveAll(*c, resources);
    }

    void RigidBodyStorage::CollectResources(core::Array<core::Guid>& ids)
    {
        ForEach([&ids](RigidBodyComponent& c, scene::EntityHandle) {
            Collect(core::TypeInfoOf<RigidBodyComponent>(), c, ids);
        });
    }

    ColliderStorage::ColliderStorage() : ComponentStorage<ColliderComponent>(core::StringView("physics.Collider"))
    {
        rtti::engine::physics::EnsureTypesRegistered();
    }

    void ColliderStorage::LoadResources(resource::ResourceManager* resources)
    {
        ForEach([resources](ColliderComponent& c, scene::EntityHandle) { ResolveAll(c, resources); });
    }

    void ColliderStorage::LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources)
    {
        if (ColliderComponent* c = Get(entity))
            ResolveAll(*c, resources);
    }

    void ColliderStorage::CollectResources(core::Array<core::Guid>& ids)
    {
        ForEach([&ids](ColliderComponent& c, scene::EntityHandle) {
            Collect(core::TypeInfoOf<ColliderComponent>(), c, ids);
        });
    }

    JointStorage::JointStorage() : ComponentStorage<JointComponent>(core::StringView("physics.Joint"))
    {
        rtti::engine::physics::EnsureTypesRegistered();
    }

    // Follows the same steps as the rigid body storage: a valid jointId is queued when a sink is
    // set, and is cleared in either case.
    void JointStorage::OnComponentRemoved(void* component, scene::EntityHandle)
    {
        JointComponent& record = *static_cast<JointComponent*>(component);
        if (m_sink != nullptr && record.jointId != kInvalidId)
            m_sink->QueueJointRemoval(record.jointId);
        record.jointId = kInvalidId;
    }

    CharacterStorage::CharacterStorage()
        : ComponentStorage<CharacterComponent>(core::StringView("physics.Character"))
    {
        rtti::engine::physics::EnsureTypesRegistered();
    }

    void CharacterStorage::OnComponentRemoved(void* component, scene::EntityHandle)
    {
        CharacterComponent& record = *static_cast<CharacterComponent*>(component);
        // A character whose id is still kInvalidId has nothing to remove, so no request is queued.
        if (m_sink != nullptr && record.characterId != kInvalidId)
            m_sink->QueueCharacterRemoval(record.characterId);
        record.characterId = kInvalidId;
    }

    // Returns the changed component, or null when the entity has none, so the caller can tell
    // whether the velocity was stored.
    CharacterComponent* CharacterStorage::SetMoveVelocity(scene::EntityHandle entity, const core::Float3& velocity)
    {
        CharacterComponent* c = Get(entity);
        if (c == nullptr)
            return nullptr;
        // Only horizontal motion is taken: a velocity of (3, 5, -2) is stored as (3, 0, -2).
        c->moveVelocity = core::Float3(velocity.x, 0.0f, velocity.z);
        // Setting a move velocity also ends any override that was in force.
        c->velocityOverride = false;
        return c;
    }
} // namespace physics
