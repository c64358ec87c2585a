// Joints and characters of a scene: which bodies a joint connects and when it exists, capsule
// characters at their entities, and the per-step turn of script requests into character motion.

#include "Physics/PhysicsSceneSystem.h"

#include "Core/Log.h"
#include "Scene/Scene.h"

namespace physics
{
    namespace
    {
        constexpr core::StringView kCategory("Physics");

        // A default-constructed id counts as "no target chosen", which sends CreateJoint to the
        // parent chain instead.
        bool IsNil(const core::Guid& id) { return id == core::Guid(); }

        // The body of the entity's rigid-body record, or kInvalidId; *hasRecord tells a record
        // without a body from no record.
        u32 BodyOf(RigidBodyStorage& bodies, scene::EntityHandle entity, bool* hasRecord = nullptr)
        {
            // Both "no record" and "record without a body" return kInvalidId. CreateJoint needs
            // the difference because only the first is worth a warning; the second can end by
            // itself once the body is built.
            const RigidBodyComponent* record = bodies.Get(entity);
            if (hasRecord != nullptr)
                *hasRecord = record != nullptr;
            return record != nullptr ? record->bodyId : kInvalidId;
        }
    } // namespace

    // Needs the entity's own body, then finds the second one from the target or the nearest
    // ancestor with a body. On every failure jointId is kInvalidId or left as it was, so
    // SyncJoints can try again in a later pass. Start passes logErrors as true; SyncJoints passes
    // false, since it may retry at each step and would flood the log.
    void PhysicsSceneSystem::CreateJoint(JointComponent& record, scene::EntityHandle entity, bool logErrors)
    {
        RigidBodyStorage* bodies = RigidBodiesOf(m_scene);
        if (bodies == nullptr || !m_world)
            return;
        scene::Scene& scene = *m_scene;
        bool hasOwn = false;
        const u32 own = BodyOf(*bodies, entity, &hasOwn);
        if (!hasOwn)
        {
            if (logErrors)
                core::Log(core::LogLevel::Warning, kCategory, "'{}': joint needs a rigid body on its entity",
                          scene.GetName(entity));
            return;
        }
        // The record is there but its body is not built yet, which can happen while its resource
        // is awaited. That is no error, so nothing is logged.
        if (own == kInvalidId)
            return;

        // Stays kInvalidId when no target is set and no ancestor has a body, and is handed to the
        // world like that.
        u32 bodyB = kInvalidId;
        if (!IsNil(record.targetEntity.id))
        {
            scene::EntityHandle target = scene.FindByGuid(record.targetEntity.id);
            bool hasTarget = false;
            // A dead target leaves hasTarget false, so it ends in the same warning as a live
            // target without a rigid-body record.
            const u32 targetBody = scene.IsAlive(target) ? BodyOf(*bodies, target, &hasTarget) : kInvalidId;
            if (!hasTarget)
            {
                if (logErrors)
                    core::Log(core::LogLevel::Warning, kCategory,
                              "'{}': joint target entity has no rigid body - joint skipped", scene.GetName(entity));
                return;
            }
            if (targetBody == kInvalidId)
                return;
            bodyB = targetBody;
        }
        else
        {
            // Limits the climb to one step more than there are entities, so it ends even if the
            // parent links form a loop. Ancestors without a body are passed over.
            i32 guard = scene.EntityCount() + 1;
            for (scene::EntityHandle e = scene.GetParent(entity); scene.IsAlive(e) && guard-- > 0; e = scene.GetParent(e))
            {
                const u32 body = BodyOf(*bodies, e);
                if (body != kInvalidId)
                {
                    bodyB = body;
                    break;
                }
            }
        }

        const core::Float4x4 world = scene.GetWorldMatrix(entity);
        JointDesc desc;
        desc.kind = record.kind;
        desc.bodyA = own;
        desc.bodyB = bodyB;
        const core::Float3 a = record.localAnchor;
        // The anchor goes through the full world matrix, scale included. At height 3 with a scale
        // of 2, a local anchor of (0, 1, 0) lands 5 up: 1 x 2 + 3.
        desc.anchor = core::Float3(a.x * world(0, 0) + a.y * world(1, 0) + a.z * world(2, 0) + world(3, 0),
                                   a.x * world(0, 1) + a.y * world(1, 1) + a.z * world(2, 1) + world(3, 1),
                                   a.x * world(0, 2) + a.y * world(1, 2) + a.z * world(2, 2) + world(3, 2));
        core::Float3 translation;
        core::Quaternion rotation;
        core::Float3 scale;
        // The axis is a direction, so it takes only the rotation; translation and scale would bend
        // or stretch it. A matrix that does not decompose leaves the local axis as it is.
        desc.axis = core::Float4x4::Decompose(world, translation, rotation, scale)
                        ? core::Quaternion::RotateVector(rotation, record.localAxis)
                        : record.localAxis;
        desc.limitMin = record.limitMin;
        desc.limitMax = record.limitMax;
        desc.minDistance = record.minDistance;
        desc.maxDistance = record.maxDistance;
        desc.motorEnabled = record.motorEnabled;
        desc.motorTargetVelocity = record.motorTargetVelocity;
        desc.motorLimit = record.motorLimit;
        record.jointId = m_world->CreateJoint(desc);
        if (record.jointId == kInvalidId && logErrors)
            core::Log(core::LogLevel::Warning, kCategory, "'{}': joint creation failed", scene.GetName(entity));
    }

    // Compares for each record whether the joint should exist with whether it does, and creates or
    // removes it to match. SyncStructure runs this before it removes bodies, while the ids in
    // m_bodyRemovals are still valid to ask about. A body built later in the same pass gets its
    // joints in the next one.
    void PhysicsSceneSystem::SyncJoints(JointStorage& joints, RigidBodyStorage& bodies)
    {
        scene::Scene& scene = *m_scene;
        PhysicsWorld& world = *m_world;
        joints.ForEach([&](JointComponent& record, scene::EntityHandle entity) {
            const bool active = scene.IsActive(entity);
            record.lastActive = active;
            bool shouldExist = active && BodyOf(bodies, entity) != kInvalidId;
            if (shouldExist && !IsNil(record.targetEntity.id))
            {
                // An explicit target must be alive, active and have a body too. Otherwise an
                // existing joint is taken down here, before SyncStructure removes the body of a
                // target that was switched off.
                scene::EntityHandle target = scene.FindByGuid(record.targetEntity.id);
                shouldExist = scene.IsAlive(target) && scene.IsActive(target) && BodyOf(bodies, target) != kInvalidId;
            }
            if (shouldExist && record.jointId != kInvalidId)
            {
                // A joint found through the parent chain has no target id to test, so the world is
                // asked whether it uses a body about to go. The joint then leaves first, and a
                // later pass may build it anew with another ancestor.
                for (u32 body : m_bodyRemovals)
                {
                    if (world.JointUsesBody(record.jointId, body))
                    {
                        shouldExist = false;
                        break;
                    }
                }
            }
            const bool exists = record.jointId != kInvalidId;
            if (exists && !shouldExist)
            {
                world.RemoveJoint(record.jointId);
                record.jointId = kInvalidId;
            }
            else if (!exists && shouldExist)
                CreateJoint(record, entity, false);
        });
    }

    // Places the character at the entity's world position; rotation and scale are not used. If the
    // world matrix does not decompose, no character is made and characterId stays as it was.
    void PhysicsSceneSystem::CreateCharacter(CharacterComponent& record, scene::EntityHandle entity)
    {
        if (!m_world)
            return;
        core::Float3 position;
        core::Quaternion rotation;
        core::Float3 scale;
        if (!core::Float4x4::Decompose(m_scene->GetWorldMatrix(entity), position, rotation, scale))
            return;
        CharacterDesc desc;
        desc.radius = record.radius;
        desc.halfHeight = record.halfHeight;
        desc.maxSlopeDegrees = record.maxSlopeDegrees;
        desc.mass = record.mass;
        desc.maxStrength = record.maxStrength;
        desc.stepUp = record.stepUp;
        desc.stepDown = record.stepDown;
        desc.position = position;
        // Contact events carry this value back, and EntityOfUserValue turns it into the entity
        // again.
        desc.userData = UserValueOf(entity);
        record.characterId = m_world->CreateCharacter(desc);
        // Both ends of the interpolation start at the same point; otherwise Interpolate would
        // slide the entity in from a stale position.
        record.currentPosition = record.previousPosition = position;
        // Starting in the air makes the first step apply gravity, and the update in that step then
        // finds the real ground state. Requests left from an earlier life of the record are
        // dropped below.
        record.groundState = static_cast<u8>(CharacterGroundState::InAir);
        record.moveVelocity = core::Float3();
        record.jumpSpeed = 0.0f;
        record.launchPending = false;
        record.teleportPending = false;
    }

    // Acts only when the entity's activity changes. A creation that fails is therefore not
    // repeated at each step, but only after the entity has been switched off and on again.
    void PhysicsSceneSystem::SyncCharacters(CharacterStorage& characters)
    {
        scene::Scene& scene = *m_scene;
        characters.ForEach([&](CharacterComponent& record, scene::EntityHandle entity) {
            const bool active = scene.IsActive(entity);
            if (active == record.lastActive)
                return;
            record.lastActive = active;
            if (!active)
            {
                if (record.characterId != kInvalidId)
                {
                    m_world->RemoveCharacter(record.characterId);
                    record.characterId = kInvalidId;
                }
            }
            else if (record.characterId == kInvalidId)
                CreateCharacter(record, entity);
        });
    }

    // Settles on one velocity from the script's requests, lets the world move the character, then
    // reads the result back into the record. The order of precedence is teleport, velocity
    // override, launch, falling, jump, standing. The step must be greater than zero, as the
    // measured velocity divides by it.
    void PhysicsSceneSystem::StepCharacter(CharacterComponent& record, core::Float3 gravity, f32 step)
    {
        if (record.characterId == kInvalidId || !m_world)
            return;
        PhysicsWorld& world = *m_world;
        const u32 id = record.characterId;
        // A teleport takes up the whole step: no movement follows, and the other requests are
        // dropped so that none carries over to the new place. Setting both positions to the target
        // makes the entity jump there instead of gliding between the two points.
        if (record.teleportPending)
        {
            world.SetCharacterPosition(id, record.teleportTarget);
            world.SetCharacterVelocity(id, core::Float3());
            record.moveVelocity = core::Float3();
            record.jumpSpeed = 0.0f;
            record.launchPending = false;
            record.overrideVelocity = core::Float3();
            record.velocity = core::Float3();
            record.groundNormal = core::Float3(0.0f, 1.0f, 0.0f);
            record.previousPosition = record.currentPosition = record.teleportTarget;
            record.groundState = static_cast<u8>(CharacterGroundState::InAir);
            record.teleportPending = false;
            return;
        }
        // Only the y part is used, to carry the fall on from step to step.
        const core::Float3 v = world.GetCharacterVelocity(id);
        core::Float3 velocity;
        // The override replaces all three axes, gravity included. Waiting jumps and launches are
        // discarded so they don't fire once it ends.
        if (record.velocityOverride)
        {
            velocity = record.overrideVelocity;
            record.jumpSpeed = 0.0f;
            record.launchPending = false;
        }
        else
        {
            velocity.x = record.moveVelocity.x;
            velocity.z = record.moveVelocity.z;
            // A launch works in the air as well as on the ground and cancels a waiting jump.
            // Without one, an airborne character adds gravity to its last vertical speed: -10 over
            // a step of 0.02 turns -1 into -1.2. A jump asked for in the air stays in jumpSpeed
            // until a step begins on the ground.
            if (record.launchPending)
            {
                velocity.y = record.launchSpeed;
                record.jumpSpeed = 0.0f;
                record.launchPending = false;
            }
            else if (record.groundState != static_cast<u8>(CharacterGroundState::OnGround))
                velocity.y = gravity.y * step + v.y;
            else if (record.jumpSpeed > 0.0f)
            {
                // Used once and then cleared; otherwise the character would jump again on each
                // landing.
                velocity.y = record.jumpSpeed;
                record.jumpSpeed = 0.0f;
            }
            else
                velocity.y = 0.0f;
        }
        world.SetCharacterMaxStrength(id, record.maxStrength);
        world.SetCharacterVelocity(id, velocity);
        world.UpdateCharacter(id, step);
        record.groundState = static_cast<u8>(world.GetCharacterGroundState(id));
        // The old position must be saved before the new one is read, since Interpolate blends
        // between the two.
        record.previousPosition = record.currentPosition;
        record.currentPosition = world.GetCharacterPosition(id);
        record.groundNormal = world.GetCharacterGroundNormal(id);
        // The reported velocity is the distance really covered, not the one requested: a character
        // held by a wall reports about zero however hard it pushes. Moving 0.1 in a step of 0.02
        // gives 5.
        const f32 inverse = 1.0f / step;
        record.velocity = core::Float3((record.currentPosition.x - record.previousPosition.x) * inverse,
                                       (record.currentPosition.y - record.previousPosition.y) * inverse,
                                       (record.currentPosition.z - record.previousPosition.z) * inverse);
    }
} // namespace physics
