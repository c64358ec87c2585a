#pragma once
// The inner state of a PhysicsWorld and the helpers its implementation files share.

#include "Core/Threading/Thread.h"
#include "Physics/PhysicsWorld.h"

#include <btBulletDynamicsCommon.h>

namespace physics
{
    inline btVector3 ToBt(core::Float3 v) { return btVector3(v.x, v.y, v.z); }
    inline btQuaternion ToBt(core::Quaternion q) { return btQuaternion(q.x, q.y, q.z, q.w); }
    inline core::Float3 FromBt(const btVector3& v)
    {
        return core::Float3(static_cast<f32>(v.x()), static_cast<f32>(v.y()), static_cast<f32>(v.z()));
    }
    inline core::Quaternion FromBt(const btQuaternion& q)
    {
        return core::Quaternion(static_cast<f32>(q.x()), static_cast<f32>(q.y()), static_cast<f32>(q.z()),
                                static_cast<f32>(q.w()));
    }
    inline bool IsFinite(f32 v) { return v - v == 0.0f; }
    inline bool IsFinite(core::Float3 v) { return IsFinite(v.x) && IsFinite(v.y) && IsFinite(v.z); }
    // Finite and above zero.
    inline bool IsPositiveSize(f32 v) { return IsFinite(v) && v > 0.0f; }

    // Destroys a shape built by BuildShape, with its children.
    void DestroyShape(btCollisionShape* shape);

    // A built shape tree (owned) with its mass data.
    struct BuiltShape
    {
        btCollisionShape* shape = nullptr;
        // The shape's frame in the described shape's (or body's) space; its centre of mass is the origin.
        btTransform offset = btTransform::getIdentity();
        // Mass from density and volume (0 when the shape has no volume) and the inertia for that mass.
        btScalar mass = 0;
        btVector3 inertia{0, 0, 0};
        // Whether the shape can only be static (plane, mesh, heightfield, or holds one).
        bool mustBeStatic = false;
    };

    // Builds one shape (null shape on failure); density not above 0 means 1000.
    BuiltShape BuildShape(const ShapeDesc& desc, f32 density);
    // Builds the body's shape: one shape at the origin directly, else a compound.
    BuiltShape BuildBodyShape(const BodyDesc& body);
    // The triangles of a built shape inside a box (shape space), appended as corners.
    void AppendShapeTriangles(const btCollisionShape* shape, const btTransform& pose, const btVector3& boxMin,
                              const btVector3& boxMax, core::Array<core::Float3>& corners);
    // Whether the ray result's local shape info names a hole cell of a heightfield in the shape.
    bool IsHoleHit(const btCollisionShape* shape, int shapePart, int triangleIndex);
    // The cooked value of a mesh triangle named by a ray hit in the shape, else 0.
    u32 TriangleValue(const btCollisionShape* shape, int shapePart, int triangleIndex);

    // One slot of the body table.
    struct BodySlot
    {
        btRigidBody* body = nullptr;
        btCollisionShape* shape = nullptr;
        // Shape frame (Bullet's body frame) relative to the body origin.
        btTransform offset = btTransform::getIdentity();
        u64 userData = 0;
        // Incremented on every reuse; part of the id.
        u32 sequence = 0;
        u16 objectLayer = 0;
        MotionKind motion = MotionKind::Static;
        bool isSensor = false;
        bool hasKinematicTarget = false;
        btTransform kinematicStart;
        btTransform kinematicTarget;
        btVector3 pendingForce{0, 0, 0};
        // The last pose after a step that left the body finite.
        btTransform lastGood = btTransform::getIdentity();
    };

    // One slot of the joint table.
    struct JointRecord
    {
        btTypedConstraint* constraint = nullptr;
        JointKind kind = JointKind::Fixed;
        BodyId bodyA = kInvalidId;
        BodyId bodyB = kInvalidId;
        bool motorEnabled = false;
        f32 motorTarget = 0.0f;
        f32 motorLimit = 0.0f;
    };

    // One capsule character.
    struct CharacterRecord
    {
        btCapsuleShape* shape = nullptr;
        btVector3 position{0, 0, 0};
        btVector3 velocity{0, 0, 0};
        btVector3 groundNormal{0, 1, 0};
        CharacterGroundState ground = CharacterGroundState::InAir;
        f32 radius = 0.0f;
        f32 halfHeight = 0.0f;
        f32 cosMaxSlope = 0.0f;
        f32 maxSlopeRadians = 0.0f;
        f32 mass = 0.0f;
        f32 maxStrength = 0.0f;
        f32 stepUp = 0.0f;
        f32 stepDown = 0.0f;
        u64 userData = 0;
        // Sensor bodies overlapped at the last update, in order of first hit.
        core::Array<BodyId> overlaps;
    };

    // The layer rules as Bullet's broad-phase pair filter.
    struct LayerPairFilter final : btOverlapFilterCallback
    {
        u32 groupMasks[32] = {};
        bool needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const override;
    };

    struct PhysicsWorldState
    {
        PhysicsWorldState() = default;
        ~PhysicsWorldState();
        PhysicsWorldState(const PhysicsWorldState&) = delete;
        PhysicsWorldState& operator=(const PhysicsWorldState&) = delete;

        LayerPairFilter layerFilter;
        core::Mutex eventMutex;
        core::Array<ContactEvent> events;
        btDefaultCollisionConfiguration* configuration = nullptr;
        btCollisionDispatcher* dispatcher = nullptr;
        btBroadphaseInterface* broadphase = nullptr;
        btSequentialImpulseConstraintSolver* solver = nullptr;
        btDiscreteDynamicsWorld* world = nullptr;
        u32 maxBodies = 0;
        u32 liveBodies = 0;
        core::Array<BodySlot> bodies;
        core::Array<u32> freeSlots;
        core::Array<JointRecord> joints;
        core::Array<CharacterRecord> characters;
        // Length of the sub-step being simulated (for motor limits).
        f32 subStep = 1.0f / 60.0f;

        // The slot of a live body id, else null.
        BodySlot* Find(BodyId id);
        const BodySlot* Find(BodyId id) const;
        // The id of the slot at index.
        BodyId IdOf(u32 index) const;
        // The id of a body of this world, else kInvalidId.
        BodyId IdOf(const btCollisionObject* object) const;
        void Record(const ContactEvent& event);
    };

    inline constexpr u32 kSlotBits = 23;
    inline constexpr u32 kSlotMask = (1u << kSlotBits) - 1u;
} // namespace physics
