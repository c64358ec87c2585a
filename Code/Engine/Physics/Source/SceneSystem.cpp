// The physics scene system: lifecycle, the fixed step in its fixed order, the structural pass,
// pose transport between entities and bodies, contact delivery and ray queries.

#include "Physics/PhysicsSceneSystem.h"

#include "Core/Profiler/Profiler.h"
#include "Core/Reflection/Reflection.h"
#include "Scene/Scene.h"

namespace physics
{
    namespace
    {
        // A NaN component counts as non-zero.
        bool IsNonZero(core::Float3 v) { return !(v.x == 0.0f && v.y == 0.0f && v.z == 0.0f); }

        // There is no clamping: t = 0 gives a, t = 1 gives b, and values outside that range
        // extrapolate.
        core::Float3 Lerp(core::Float3 a, core::Float3 b, f32 t)
        {
            return core::Float3(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
        }

        // The local pose that puts the entity at the world pose (p, r) under its parent; false when
        // the result does not decompose.
        bool LocalUnderParent(scene::Scene& scene, scene::EntityHandle parent, core::Float3 p, core::Quaternion r,
                              core::Float3& position, core::Quaternion& rotation)
        {
            core::Transform world;
            world.position = p;
            world.rotation = r;
            // With row vectors, world = local x parent, so the local pose is the world pose times
            // the parent's inverse. Under an unrotated, unscaled parent at (10, 0, 0), the world
            // point (12, 0, 0) becomes (2, 0, 0).
            core::Float4x4 local =
                core::Float4x4::Mul(world.ToMatrix(), core::Float4x4::Inverse(scene.GetWorldMatrix(parent)));
            // Needed by Decompose but not returned; Interpolate keeps the entity's own local
            // scale.
            core::Float3 scale;
            return core::Float4x4::Decompose(local, position, rotation, scale);
        }

        // Accepts a null scene and returns null for it, so callers need a single test for both a
        // missing scene and a missing system.
        template <class S>
        S* SystemOf(scene::Scene* scene)
        {
            return scene != nullptr ? scene->GetSystem<S>() : nullptr;
        }
    } // namespace

    i32 CollisionStepsOf(const PhysicsSceneSettings& settings)
    {
        // The count comes from scene documents: it bounds the world's work per step.
        const i32 steps = settings.collisionSteps;
        // Zero and negative counts become 1, so the world gets at least one collision step;
        // anything above kMaxCollisionSteps is cut to that limit.
        return steps <= 0 ? 1 : steps > kMaxCollisionSteps ? kMaxCollisionSteps : steps;
    }

    // The component storages are themselves systems of the scene, hence the same lookup for all
    // five.
    RigidBodyStorage* RigidBodiesOf(scene::Scene* scene) { return SystemOf<RigidBodyStorage>(scene); }
    ColliderStorage* CollidersOf(scene::Scene* scene) { return SystemOf<ColliderStorage>(scene); }
    JointStorage* JointsOf(scene::Scene* scene) { return SystemOf<JointStorage>(scene); }
    CharacterStorage* CharactersOf(scene::Scene* scene) { return SystemOf<CharacterStorage>(scene); }
    PhysicsSceneSystem* PhysicsSystemOf(scene::Scene* scene) { return SystemOf<PhysicsSceneSystem>(scene); }

    PhysicsSceneSystem::~PhysicsSceneSystem()
    {
        // The storages may outlive this system within the scene's teardown: they keep no sink.
        SetRemovalSink(nullptr);
        m_pendingSources.Clear();
        m_world.Reset();
    }

    const core::TypeInfo* PhysicsSceneSystem::SettingsType()
    {
        return core::TypeInfoOf<PhysicsSceneSettings>();
    }

    // Binds or, with null, unbinds all three storages together. Start passes this system, while
    // Stop and the destructor pass null. A storage the scene does not have is skipped.
    void PhysicsSceneSystem::SetRemovalSink(PhysicsRemovalSink* sink)
    {
        if (m_scene == nullptr)
            return;
        if (RigidBodyStorage* bodies = RigidBodiesOf(m_scene))
            bodies->BindRemovalSink(sink);
        if (CharacterStorage* characters = CharactersOf(m_scene))
            characters->BindRemovalSink(sink);
        if (JointStorage* joints = JointsOf(m_scene))
            joints->BindRemovalSink(sink);
    }

    // Builds the world first, then bodies, static collider sources, joints and characters. Joints
    // must come after the bodies because CreateJoint looks up body ids that CreateBody has to have
    // set. Entities that are inactive now get their objects from SyncStructure once they are
    // switched on.
    void PhysicsSceneSystem::Start()
    {
        PhysicsWorldSettings settings = m_settings.MakeWorldSettings();
        core::UniquePtr<PhysicsWorld> world = core::MakeUnique<PhysicsWorld>(core::DefaultAllocator(),
                                                                             *core::DefaultAllocator(), settings);
        m_world = std::move(world);
        if (!m_world || m_scene == nullptr)
            return;
        SetRemovalSink(this);
        scene::Scene& scene = *m_scene;
        RigidBodyStorage* bodies = RigidBodiesOf(m_scene);
        if (bodies != nullptr)
        {
            bodies->ForEach([&](RigidBodyComponent& record, scene::EntityHandle entity) {
                // Stored for inactive entities too, since SyncStructure acts on the difference
                // between this value and the present state.
                record.lastActive = scene.IsActive(entity);
                if (record.lastActive)
                    CreateBody(record, entity);
            });
        }
        for (scene::SceneSystem* system : scene.Systems())
        {
            // The pointer arrives as void*, so the cast holds only if the system returned a
            // StaticColliderSource* and not its own address; with several base classes the two can
            // differ.
            if (void* source = system->QueryColliderSource())
                AddStaticColliderSource(static_cast<StaticColliderSource*>(source));
        }
        JointStorage* joints = JointsOf(m_scene);
        if (joints != nullptr && bodies != nullptr)
        {
            joints->ForEach([&](JointComponent& record, scene::EntityHandle entity) {
                record.lastActive = scene.IsActive(entity);
                // Passes true so that a badly set up joint is reported once at start; the later
                // retries in SyncJoints stay silent.
                if (record.lastActive)
                    CreateJoint(record, entity, true);
            });
        }
        if (CharacterStorage* characters = CharactersOf(m_scene))
        {
            characters->ForEach([&](CharacterComponent& record, scene::EntityHandle entity) {
                record.lastActive = scene.IsActive(entity);
                if (record.lastActive)
                    CreateCharacter(record, entity);
            });
        }
    }

    // Returns every record to the state of having no physics object, then destroys the world. The
    // ids mean nothing outside the world that issued them, so one left behind could point at a
    // stranger after the next Start. A contact listener may call this in the middle of a step.
    void PhysicsSceneSystem::Stop()
    {
        SetRemovalSink(nullptr);
        // Removals still queued refer to the world that is about to go, so they are dropped, not
        // carried out.
        m_bodyRemovals.Clear();
        m_characterRemovals.Clear();
        m_jointRemovals.Clear();
        if (RigidBodyStorage* bodies = RigidBodiesOf(m_scene))
        {
            bodies->ForEach([](RigidBodyComponent& record, scene::EntityHandle) {
                record.bodyId = kInvalidId;
                record.lastActive = false;
                record.awaitingResource = false;
                // Requests and forces meant for this run must not act on the body built by the
                // next one.
                record.pendingImpulse = core::Float3();
                record.hasPendingVelocity = false;
                record.force = core::Float3();
            });
        }
        if (JointStorage* joints = JointsOf(m_scene))
        {
            joints->ForEach([](JointComponent& record, scene::EntityHandle) {
                record.jointId = kInvalidId;
                record.lastActive = false;
            });
        }
        if (CharacterStorage* characters = CharactersOf(m_scene))
        {
            characters->ForEach([](CharacterComponent& record, scene::EntityHandle) {
                record.characterId = kInvalidId;
                record.lastActive = false;
            });
        }
        // Emptying the list also ends a running DispatchContactEvents loop, which compares its
        // index with the size after each event.
        m_contacts.Clear();
        m_pendingSources.Clear();
        m_pendingSourceTime = 0.0f;
        m_pendingSourceWarned = false;
        m_world.Reset();
    }

    // The order matters: structure first, then the inputs for the world (kinematic targets,
    // forces, motors), the world's step, contacts, characters, and last the new body poses.
    // Kinematic poses flow from entity to body, simulated ones from body to record, and
    // Interpolate carries those on to the entity.
    void PhysicsSceneSystem::FixedUpdate(f32 step)
    {
        if (!m_world || m_scene == nullptr)
            return;
        RigidBodyStorage* bodies = RigidBodiesOf(m_scene);
        if (bodies == nullptr)
            return;
        core::ProfileScope scope("Physics.Step");
        PhysicsWorld& world = *m_world;
        RetryStaticSources(step);
        // Must come before the loops below, which rely on ids that match the present records and
        // activity.
        SyncStructure();

        // For records with builtMotion 1 the entity leads: its world pose is the target to be
        // reached over this step. A pose that does not decompose sets no new target.
        bodies->ForEach([&](RigidBodyComponent& record, scene::EntityHandle entity) {
            if (record.bodyId == kInvalidId || record.builtMotion != 1)
                return;
            core::Float3 translation;
            core::Quaternion rotation;
            core::Float3 scale;
            if (core::Float4x4::Decompose(m_scene->GetWorldMatrix(entity), translation, rotation, scale))
                world.MoveKinematic(record.bodyId, translation, rotation, step);
        });
        // The force stays in the record after use, so it acts again at every step until it is
        // changed. Zero forces are skipped and cause no call.
        bodies->ForEach([&](RigidBodyComponent& record, scene::EntityHandle) {
            if (record.bodyId != kInvalidId && record.builtMotion == 2 && IsNonZero(record.force))
                world.AddForce(record.bodyId, record.force);
        });
        if (JointStorage* joints = JointsOf(m_scene))
        {
            joints->ForEach([&](JointComponent& record, scene::EntityHandle) {
                // Sent at every step, so a change to the motor switch or target speed takes effect
                // without rebuilding the joint. The limits and the motor limit are passed only
                // when the joint is created.
                if (record.jointId != kInvalidId)
                    world.SetJointMotor(record.jointId, record.motorEnabled, record.motorTargetVelocity);
            });
        }

        world.Step(step, CollisionStepsOf(m_settings));
        // Events live for one step: the last step's are dropped before the new ones are taken.
        m_contacts.Clear();
        world.TakeContactEvents(m_contacts);
        DispatchContactEvents();
        // A listener may have stopped the scene (and so destroyed the world).
        if (!m_world)
            return;

        // Characters move after the world's step, so they meet the bodies at their new places.
        if (CharacterStorage* characters = CharactersOf(m_scene))
        {
            core::Float3 gravity = world.GetGravity();
            characters->ForEach(
                [&](CharacterComponent& record, scene::EntityHandle) { StepCharacter(record, gravity, step); });
        }
        bodies->ForEach([&](RigidBodyComponent& record, scene::EntityHandle) {
            if (record.bodyId == kInvalidId || record.builtMotion != 2)
                return;
            // The last pose moves to previous before current is overwritten; in the other order
            // both would be equal and Interpolate would show jerky steps.
            record.previousPosition = record.currentPosition;
            record.previousRotation = record.currentRotation;
            world.GetBodyPositionAndRotation(record.bodyId, record.currentPosition, record.currentRotation);
        });
    }

    // Brings the world into line with the records: queued removals, then activity changes. It uses
    // m_world and m_scene unchecked, so the caller must have tested both, as FixedUpdate does.
    void PhysicsSceneSystem::SyncStructure()
    {
        PhysicsWorld& world = *m_world;
        scene::Scene& scene = *m_scene;
        for (u32 id : m_jointRemovals)
            world.RemoveJoint(id);
        m_jointRemovals.Clear();
        RigidBodyStorage* bodies = RigidBodiesOf(m_scene);
        // Runs before the body removals below and before bodies of inactive entities go, so that
        // joints are released while both their bodies still exist. The queue is cleared only after
        // SyncJoints has read it.
        if (JointStorage* joints = JointsOf(m_scene); joints != nullptr && bodies != nullptr)
            SyncJoints(*joints, *bodies);
        for (u32 id : m_bodyRemovals)
            world.RemoveBody(id);
        m_bodyRemovals.Clear();
        for (u32 id : m_characterRemovals)
            world.RemoveCharacter(id);
        m_characterRemovals.Clear();

        if (bodies != nullptr)
        {
            bodies->ForEach([&](RigidBodyComponent& record, scene::EntityHandle entity) {
                const bool active = scene.IsActive(entity);
                // No change of activity. A record with a body needs nothing more; one without may
                // be waiting for a resource.
                if (active == record.lastActive)
                {
                    if (record.bodyId != kInvalidId)
                        return;
                    // A body waiting for its shape's resource is built as soon as that is loaded.
                    if (active && record.awaitingResource)
                        CreateBody(record, entity);
                    // Still no body after the attempt. Impulses and velocities asked for meanwhile
                    // are thrown away, or they would pile up and hit the body all at once when it
                    // is built.
                    if (record.bodyId == kInvalidId)
                    {
                        record.pendingImpulse = core::Float3();
                        record.hasPendingVelocity = false;
                    }
                    return;
                }
                // Saved before the body is built, so a failed CreateBody is repeated only if
                // awaitingResource is set or the entity is switched on again.
                record.lastActive = active;
                if (!active)
                {
                    if (record.bodyId != kInvalidId)
                    {
                        world.RemoveBody(record.bodyId);
                        record.bodyId = kInvalidId;
                    }
                    record.awaitingResource = false;
                    record.pendingImpulse = core::Float3();
                    record.hasPendingVelocity = false;
                }
                else if (record.bodyId == kInvalidId)
                    CreateBody(record, entity);
            });
        }
        if (CharacterStorage* characters = CharactersOf(m_scene))
            SyncCharacters(*characters);
    }

    // Places entities between the last two fixed steps: alpha 0 shows the previous pose and 1 the
    // current one. It writes only to the scene and leaves the bodies alone, so it does not affect
    // the simulation.
    void PhysicsSceneSystem::Interpolate(f32 alpha)
    {
        if (!m_world || m_scene == nullptr || !m_scene->IsPlaying())
            return;
        RigidBodyStorage* bodies = RigidBodiesOf(m_scene);
        if (bodies == nullptr)
            return;
        scene::Scene& scene = *m_scene;
        bodies->ForEach([&](RigidBodyComponent& record, scene::EntityHandle entity) {
            // Only simulated bodies are written back. For builtMotion 1 the entity drives the
            // body, and writing here would feed the pose back into its own source.
            if (record.bodyId == kInvalidId || record.builtMotion != 2)
                return;
            // With a previous height of 1, a current height of 2 and alpha 0.25, the entity is
            // shown at 1.25.
            core::Float3 p = Lerp(record.previousPosition, record.currentPosition, alpha);
            core::Quaternion r = core::Quaternion::Slerp(record.previousRotation, record.currentRotation, alpha);
            // Starts from the present local transform so that the scale survives; only position
            // and rotation are replaced.
            core::Transform t = scene.GetLocalTransform(entity);
            scene::EntityHandle parent = scene.GetParent(entity);
            if (!scene.IsAlive(parent))
            {
                t.position = p;
                t.rotation = r;
            }
            else
            {
                core::Float3 position;
                core::Quaternion rotation;
                // The blended pose is in world space and must be made relative to a living parent.
                // If that fails, the local transform is written back unchanged.
                if (LocalUnderParent(scene, parent, p, r, position, rotation))
                {
                    t.position = position;
                    t.rotation = rotation;
                }
            }
            scene.SetLocalTransform(entity, t);
        });
        if (CharacterStorage* characters = CharactersOf(m_scene))
        {
            characters->ForEach([&](CharacterComponent& record, scene::EntityHandle entity) {
                if (record.characterId == kInvalidId)
                    return;
                core::Float3 p = Lerp(record.previousPosition, record.currentPosition, alpha);
                core::Transform t = scene.GetLocalTransform(entity);
                scene::EntityHandle parent = scene.GetParent(entity);
                if (!scene.IsAlive(parent))
                    t.position = p;
                else
                {
                    core::Float3 position;
                    core::Quaternion rotation;
                    // The character has no rotation of its own to show. The rotation passed in
                    // only completes the pose; the one returned is ignored and the entity keeps
                    // its facing.
                    if (LocalUnderParent(scene, parent, p, t.rotation, position, rotation))
                        t.position = position;
                }
                scene.SetLocalTransform(entity, t);
            });
        }
    }

    // Turns the user values of each contact into entities and calls every listener. Listeners may
    // change the listener list or stop the scene, so nothing that such a call can alter is kept
    // across it.
    void PhysicsSceneSystem::DispatchContactEvents()
    {
        if (m_listeners == nullptr || m_listeners->IsEmpty() || m_scene == nullptr)
            return;
        scene::Scene& scene = *m_scene;
        for (usize i = 0; i < m_contacts.Size(); ++i)
        {
            // A copy, not a reference: a listener that stops the scene empties m_contacts while
            // the event is still being delivered.
            const ContactEvent c = m_contacts[i];
            scene::EntityHandle a = EntityOfUserValue(c.userDataA);
            scene::EntityHandle b = EntityOfUserValue(c.userDataB);
            // An entity may have been destroyed since its body was made. The event is still sent
            // with an invalid handle on that side, and is skipped only when neither side has an
            // entity left.
            if (!scene.IsAlive(a))
                a = scene::EntityHandle::Invalid();
            if (!scene.IsAlive(b))
                b = scene::EntityHandle::Invalid();
            if (!a.IsValid() && !b.IsValid())
                continue;
            PhysicsContactEvent event{c.kind, m_scene, a, b, c.point, c.normal, c.approachSpeed};
            // Re-read on every turn: a listener may unregister itself or stop the scene.
            for (usize l = 0; m_listeners != nullptr && l < m_listeners->Size(); ++l)
            {
                if (PhysicsEventListener* listener = (*m_listeners)[l])
                    listener->OnContact(event);
            }
            if (m_listeners == nullptr || i >= m_contacts.Size())
                return;
        }
    }

    // Returns false, with out untouched, when there is no world or nothing is hit.
    bool PhysicsSceneSystem::RayCast(const core::Float3& origin, const core::Float3& direction, f32 maxDistance,
                                     u32 groupMask, RayHit& out)
    {
        if (!m_world)
            return false;
        PhysicsHit hit;
        if (!m_world->CastRay(origin, direction, maxDistance, hit, groupMask, true))
            return false;
        // The world reports the hit as a fraction of the ray: 0.25 with a maxDistance of 20 gives
        // a distance of 5.
        out.distance = hit.fraction * maxDistance;
        out.point = hit.point;
        out.normal = hit.normal;
        return true;
    }
} // namespace physics
