// ScenePhysics and RayCastHit: what each script member reads and writes, and its defaults.

#include "Physics/ScenePhysics.h"

#include "Physics/PhysicsSceneSystem.h"
#include "Core/Math/Math.h"
#include "Scene/Scene.h"

namespace physics
{
    namespace
    {
        // Every bit is set, so a query made without a mask accepts all 32 groups. A script that
        // passes a signed mask reaches the same value with -1.
        constexpr u32 kAllGroups = 0xFFFFFFFFu;

        // The world is looked up again on each call and no pointer is kept between calls. Null
        // means the scene has no physics system or the system has no world, so callers test the
        // result and then return an empty answer or do nothing.
        PhysicsWorld* WorldOf(scene::SceneHandle handle)
        {
            PhysicsSceneSystem* system = PhysicsSystemOf(handle.Resolve());
            return system != nullptr ? system->World() : nullptr;
        }

        // The scene handle goes in before the query runs, so a miss carries it as well.
        // RayCastHit's Entity and Impulse resolve this handle later, long after the query's own
        // arguments are gone.
        RayCastHit Preset(scene::SceneHandle handle)
        {
            RayCastHit hit;
            hit.scene = handle;
            return hit;
        }

        PhysicsHit EmptyHit() { return PhysicsHit(); }

        // Fills in everything except the scene, which Preset must already have set. The world
        // reports a hit as a fraction of the cast, so a fraction of 0.25 with a maxDistance of 40
        // becomes a distance of 10.
        void TakeHit(RayCastHit& out, const PhysicsHit& hit, f32 maxDistance)
        {
            out.body = hit.body;
            out.entity = hit.userData;
            out.hit = true;
            out.distance = hit.fraction * maxDistance;
            out.position = hit.point;
            out.normal = hit.normal;
            out.surface = static_cast<i32>(hit.triangleUserData);
        }

        QueryShape SphereOf(f32 radius)
        {
            QueryShape shape;
            shape.kind = QueryShapeKind::Sphere;
            shape.radius = radius;
            return shape;
        }

        // All the ray members end here. With no world or no hit, TakeHit is skipped and the result
        // keeps its defaults plus the scene handle, so callers tell a miss by the hit flag and not
        // by the distance.
        RayCastHit Ray(scene::SceneHandle handle, core::Float3 from, core::Float3 direction, f32 maxDistance, u32 mask)
        {
            RayCastHit result = Preset(handle);
            PhysicsWorld* world = WorldOf(handle);
            PhysicsHit hit = EmptyHit();
            if (world != nullptr && world->CastRay(from, direction, maxDistance, hit, mask, false))
                TakeHit(result, hit, maxDistance);
            return result;
        }

        // Works like Ray with a sphere swept along the path. The default rotation is enough
        // because turning a sphere changes nothing.
        RayCastHit Sphere(scene::SceneHandle handle, core::Float3 from, core::Float3 direction, f32 maxDistance,
                          f32 radius, u32 mask)
        {
            RayCastHit result = Preset(handle);
            PhysicsWorld* world = WorldOf(handle);
            PhysicsHit hit = EmptyHit();
            if (world != nullptr &&
                world->CastShape(SphereOf(radius), from, core::Quaternion(), direction, maxDistance, hit, mask))
                TakeHit(result, hit, maxDistance);
            return result;
        }

        // Finds the overlapping body whose position is closest to the centre. The measure is the
        // body's position and not its surface, so a large body that reaches into a sphere of
        // radius 5 from 8 units away is reported with distance 8, which is more than the radius.
        RayCastHit Nearest(scene::SceneHandle handle, core::Float3 center, f32 radius, u32 mask)
        {
            RayCastHit result = Preset(handle);
            PhysicsWorld* world = WorldOf(handle);
            if (world == nullptr)
                return result;
            core::Array<BodyId> bodies;
            world->CollideShape(SphereOf(radius), center, core::Quaternion(), bodies, mask);
            // The largest finite f32, so the first body with a finite squared distance replaces
            // it.
            f32 best = 3.4028235e38f;
            for (BodyId body : bodies)
            {
                core::Float3 p;
                core::Quaternion r;
                world->GetBodyPositionAndRotation(body, p, r);
                const f32 dx = p.x - center.x;
                const f32 dy = p.y - center.y;
                const f32 dz = p.z - center.z;
                // Squared distances are compared and one root is taken after the loop: an offset
                // of (3, 0, 4) gives 25 here and a reported distance of 5. The comparison is
                // strict, so of two equally near bodies the first one listed wins.
                const f32 d = dx * dx + dy * dy + dz * dz;
                if (d < best)
                {
                    result.hit = true;
                    result.body = body;
                    result.entity = world->GetBodyUserData(body);
                    result.position = p;
                    // An overlap has no contact face to take a normal or a surface value from, so
                    // both get neutral values.
                    result.normal = core::Float3();
                    result.surface = 0;
                    best = d;
                }
            }
            // Without a hit, best still holds its starting value, so the distance is written only
            // once a body has been chosen.
            if (result.hit)
                result.distance = core::Math::Sqrt(best);
            return result;
        }

        // Turns overlapping bodies into entities, in the order the world lists them. A body whose
        // entity is no longer alive is left out, and nothing merges duplicates, so an entity would
        // appear once for each of its bodies in the list.
        core::Array<scene::Entity> Overlap(scene::SceneHandle handle, core::Float3 center, f32 radius, u32 mask)
        {
            core::Array<scene::Entity> entities;
            scene::Scene* scene = handle.Resolve();
            PhysicsWorld* world = WorldOf(handle);
            if (world == nullptr || scene == nullptr)
                return entities;
            core::Array<BodyId> bodies;
            world->CollideShape(SphereOf(radius), center, core::Quaternion(), bodies, mask);
            for (BodyId body : bodies)
            {
                scene::EntityHandle entity = EntityOfUserValue(world->GetBodyUserData(body));
                if (scene->IsAlive(entity))
                    entities.PushBack(scene::Entity{handle, entity});
            }
            return entities;
        }

        template <class Storage>
        auto* FindRecord(Storage* storage, scene::Scene* scene, scene::SceneHandle facadeScene, const scene::Entity& entity)
        {
            // The entity must belong to the same scene as the facade. An entity handle means
            // something only within its own scene, so a foreign one could otherwise pick out an
            // unrelated record here. The cast gives the null the type Get returns, because both
            // return statements must deduce the same pointer type; decltype does not evaluate its
            // operand, so a null storage is not touched.
            if (scene == nullptr || storage == nullptr || entity.scene.Resolve() != scene || !(entity.scene == facadeScene))
                return static_cast<decltype(storage->Get(entity.entity))>(nullptr);
            return storage->Get(entity.entity);
        }
    } // namespace

    // Null covers a scene that does not resolve, a missing storage, an entity of another scene and
    // an entity without a rigid body. Callers treat these cases alike.
    RigidBodyComponent* FindRigidBodyRecord(scene::SceneHandle facadeScene, const scene::Entity& entity)
    {
        scene::Scene* scene = facadeScene.Resolve();
        return FindRecord(RigidBodiesOf(scene), scene, facadeScene, entity);
    }

    CharacterComponent* FindCharacterRecord(scene::SceneHandle facadeScene, const scene::Entity& entity)
    {
        scene::Scene* scene = facadeScene.Resolve();
        return FindRecord(CharactersOf(scene), scene, facadeScene, entity);
    }

    // ---- RayCastHit

    scene::Entity RayCastHit::Entity() const
    {
        // The check runs at the time of the call and not of the query, so an entity destroyed in
        // between gives the invalid entity. The stored member is the body's raw user value and has
        // to be decoded into a handle first.
        scene::Scene* owner = scene.Resolve();
        const scene::EntityHandle handle = EntityOfUserValue(entity);
        if (!hit || owner == nullptr || !owner->IsAlive(handle))
            return scene::Entity{scene::SceneHandle(), scene::EntityHandle::Invalid()};
        return scene::Entity{scene, handle};
    }

    core::Guid RayCastHit::Material() const
    {
        // Going through Entity repeats the hit and alive checks. An entity that has no rigid body
        // record gives an empty Guid.
        const scene::Entity e = Entity();
        scene::Scene* owner = e.scene.Resolve();
        RigidBodyStorage* bodies = RigidBodiesOf(owner);
        const RigidBodyComponent* record = bodies != nullptr ? bodies->Get(e.entity) : nullptr;
        return record != nullptr ? record->material.Id() : core::Guid();
    }

    // Pushes the body that was hit, by the id stored in the hit, and does nothing for a miss. It
    // is const because the world changes and the hit does not.
    void RayCastHit::Impulse(f32 x, f32 y, f32 z) const
    {
        PhysicsWorld* world = hit ? WorldOf(scene) : nullptr;
        if (world != nullptr)
            world->AddImpulse(body, core::Float3(x, y, z));
    }

    // ---- ScenePhysics

    RayCastHit ScenePhysics::RayCast(core::Float3 from, core::Float3 direction, f32 maxDistance) const
    {
        return Ray(handle, from, direction, maxDistance, kAllGroups);
    }

    RayCastHit ScenePhysics::RayCastMasked(core::Float3 from, core::Float3 direction, f32 maxDistance, u32 groupMask) const
    {
        return Ray(handle, from, direction, maxDistance, groupMask);
    }

    RayCastHit ScenePhysics::RayCastNumbers(f32 fromX, f32 fromY, f32 fromZ, f32 dirX, f32 dirY, f32 dirZ,
                                            f32 maxDistance) const
    {
        return Ray(handle, core::Float3(fromX, fromY, fromZ), core::Float3(dirX, dirY, dirZ), maxDistance, kAllGroups);
    }

    RayCastHit ScenePhysics::SphereCast(core::Float3 from, core::Float3 direction, f32 maxDistance, f32 radius) const
    {
        return Sphere(handle, from, direction, maxDistance, radius, kAllGroups);
    }

    RayCastHit ScenePhysics::SphereCastMasked(core::Float3 from, core::Float3 direction, f32 maxDistance, f32 radius,
                                              u32 groupMask) const
    {
        return Sphere(handle, from, direction, maxDistance, radius, groupMask);
    }

    RayCastHit ScenePhysics::SphereCastNumbers(f32 fromX, f32 fromY, f32 fromZ, f32 dirX, f32 dirY, f32 dirZ,
                                               f32 maxDistance, f32 radius) const
    {
        return Sphere(handle, core::Float3(fromX, fromY, fromZ), core::Float3(dirX, dirY, dirZ), maxDistance, radius,
                      kAllGroups);
    }

    RayCastHit ScenePhysics::NearestOverlap(core::Float3 center, f32 radius) const
    {
        return Nearest(handle, center, radius, kAllGroups);
    }

    RayCastHit ScenePhysics::NearestOverlapMasked(core::Float3 center, f32 radius, u32 groupMask) const
    {
        return Nearest(handle, center, radius, groupMask);
    }

    // The mask arrives signed and is reinterpreted bit for bit, so -1 selects all groups and 5
    // selects the groups of bits 0 and 2.
    RayCastHit ScenePhysics::NearestOverlapNumbers(f32 x, f32 y, f32 z, f32 radius, i32 groupMask) const
    {
        return Nearest(handle, core::Float3(x, y, z), radius, static_cast<u32>(groupMask));
    }

    core::Array<scene::Entity> ScenePhysics::OverlapSphere(core::Float3 center, f32 radius) const
    {
        return Overlap(handle, center, radius, kAllGroups);
    }

    core::Array<scene::Entity> ScenePhysics::OverlapSphereMasked(core::Float3 center, f32 radius, u32 groupMask) const
    {
        return Overlap(handle, center, radius, groupMask);
    }

    core::Array<scene::Entity> ScenePhysics::OverlapSphereNumbers(f32 x, f32 y, f32 z, f32 radius, i32 groupMask) const
    {
        return Overlap(handle, core::Float3(x, y, z), radius, static_cast<u32>(groupMask));
    }

    // Without a world the value is dropped and not remembered, so a call made before the world
    // exists has no effect later.
    void ScenePhysics::SetGravity(core::Float3 gravity)
    {
        if (PhysicsWorld* world = WorldOf(handle))
            world->SetGravity(gravity);
    }

    void ScenePhysics::SetGravityNumbers(f32 x, f32 y, f32 z) { SetGravity(core::Float3(x, y, z)); }

    core::Float3 ScenePhysics::Gravity() const
    {
        PhysicsWorld* world = WorldOf(handle);
        return world != nullptr ? world->GetGravity() : core::Float3();
    }

    f32 ScenePhysics::GravityY() const { return Gravity().y; }

    // Returned as a float, which holds whole numbers exactly up to 16777216.
    f32 ScenePhysics::BodyCount() const
    {
        PhysicsWorld* world = WorldOf(handle);
        return world != nullptr ? static_cast<f32>(world->GetBodyCount()) : 0.0f;
    }

    // Works on a live body at once. While the record has no body id, impulses add up on the
    // record: (0, 2, 0) followed by (0, 3, 0) leaves (0, 5, 0) pending. A world is needed even for
    // that; without one the impulse is lost.
    void ScenePhysics::ApplyImpulse(scene::Entity entity, core::Float3 impulse)
    {
        scene::Scene* scene = handle.Resolve();
        PhysicsWorld* world = WorldOf(handle);
        RigidBodyStorage* bodies = RigidBodiesOf(scene);
        // The argument's own scene is not compared: its handle names the entity in this scene.
        RigidBodyComponent* record = world != nullptr && bodies != nullptr ? bodies->Get(entity.entity) : nullptr;
        if (record == nullptr)
            return;
        if (record->bodyId != kInvalidId)
            world->AddImpulse(record->bodyId, impulse);
        else
            record->pendingImpulse = core::Float3::Add(record->pendingImpulse, impulse);
    }

    void ScenePhysics::ApplyImpulseNumbers(scene::Entity entity, f32 x, f32 y, f32 z)
    {
        ApplyImpulse(entity, core::Float3(x, y, z));
    }

    void ScenePhysics::SetVelocity(scene::Entity entity, core::Float3 velocity)
    {
        RigidBodyComponent* record = FindRigidBodyRecord(handle, entity);
        PhysicsWorld* world = WorldOf(handle);
        if (record == nullptr || world == nullptr)
            return;
        if (record->bodyId != kInvalidId)
            world->SetLinearVelocity(record->bodyId, velocity);
        else
        {
            // A later call replaces the pending velocity, unlike impulses, which add up. The flag
            // is needed because zero is a valid velocity and could not otherwise be told from none
            // having been set.
            record->pendingVelocity = velocity;
            record->hasPendingVelocity = true;
        }
    }

    void ScenePhysics::SetVelocityNumbers(scene::Entity entity, f32 x, f32 y, f32 z)
    {
        SetVelocity(entity, core::Float3(x, y, z));
    }

    core::Float3 ScenePhysics::Velocity(scene::Entity entity) const
    {
        const RigidBodyComponent* record = FindRigidBodyRecord(handle, entity);
        PhysicsWorld* world = WorldOf(handle);
        // A velocity still pending on the record is not reported; until the body exists the answer
        // is the default vector.
        if (record == nullptr || world == nullptr || record->bodyId == kInvalidId)
            return core::Float3();
        return world->GetLinearVelocity(record->bodyId);
    }

    // Replaces the force on the record instead of adding to it. It touches neither the world nor
    // the body id, so it works before the body has been created.
    void ScenePhysics::SetForce(scene::Entity entity, core::Float3 force)
    {
        if (RigidBodyComponent* record = FindRigidBodyRecord(handle, entity))
            record->force = force;
    }

    void ScenePhysics::SetForceNumbers(scene::Entity entity, f32 x, f32 y, f32 z)
    {
        SetForce(entity, core::Float3(x, y, z));
    }

    // Takes the horizontal velocity components; there is no vertical one here, as Jump and Launch
    // take a speed of their own. The method is const because it writes to the component record and
    // not to this facade.
    void ScenePhysics::MoveCharacter(scene::Entity entity, f32 velocityX, f32 velocityZ) const
    {
        if (CharacterComponent* record = FindCharacterRecord(handle, entity))
            record->Move(velocityX, velocityZ);
    }

    void ScenePhysics::JumpCharacter(scene::Entity entity, f32 speed) const
    {
        if (CharacterComponent* record = FindCharacterRecord(handle, entity))
            record->Jump(speed);
    }

    void ScenePhysics::LaunchCharacter(scene::Entity entity, f32 speed) const
    {
        if (CharacterComponent* record = FindCharacterRecord(handle, entity))
            record->Launch(speed);
    }

    void ScenePhysics::SetCharacterPosition(scene::Entity entity, core::Float3 position) const
    {
        if (CharacterComponent* record = FindCharacterRecord(handle, entity))
            record->SetPositionVector(position);
    }

    // False also covers an entity without a character record, so it does not prove that a
    // character is in the air.
    bool ScenePhysics::IsCharacterGrounded(scene::Entity entity) const
    {
        const CharacterComponent* record = FindCharacterRecord(handle, entity);
        return record != nullptr && record->Grounded();
    }
} // namespace physics
