#pragma once
// The plain records exchanged between the scene side and a PhysicsWorld: ids, kinds, body and shape
// descriptions, contact events, query shapes and hits, joint and character descriptions.

#include "Core/Base.h"
#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"

namespace physics
{
    // A body of one world: 23-bit slot index with a sequence number above it; kInvalidId for none.
    using BodyId = u32;
    // The id meaning "none" for bodies, joints and characters.
    inline constexpr u32 kInvalidId = 0xFFFFFFFFu;

    // How a body moves.
    enum class MotionKind : u8
    {
        Static = 0,
        Kinematic = 1,
        Dynamic = 2,
    };

    // The layer kind of a body; the pair rules look only at it.
    enum class PhysicsLayer : u8
    {
        Static = 0,
        Dynamic = 1,
        Kinematic = 2,
        Trigger = 3,
    };

    // The kind of one collision shape.
    enum class ShapeKind : u8
    {
        Box = 0,
        Sphere = 1,
        Capsule = 2,
        Cooked = 3,
        Plane = 4,
        Heightfield = 5,
    };

    // The kind of a joint.
    enum class JointKind : u8
    {
        Fixed = 0,
        Point = 1,
        Hinge = 2,
        Slider = 3,
        Distance = 4,
    };

    // What a contact event reports.
    enum class ContactEventKind : u8
    {
        ContactBegin = 0,
        ContactEnd = 1,
        TriggerEnter = 2,
        TriggerExit = 3,
    };

    // The world's creation record.
    struct PhysicsWorldSettings
    {
        // Metres per second squared.
        core::Float3 gravity{0.0f, -9.81f, 0.0f};
        // Bodies beyond this count are refused.
        u32 maxBodies = 4096;
        // Kept for the scene side; the broad phase grows as needed.
        u32 maxBodyPairs = 4096;
        // Kept for the scene side; contacts are not capped.
        u32 maxContactConstraints = 2048;
        // Entry g: the groups group g may collide with (bit h set = group h allowed).
        u32 groupMasks[32] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                              0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                              0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                              0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                              0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                              0xFFFFFFFFu, 0xFFFFFFFFu};
    };

    // One contact change recorded during a step.
    struct ContactEvent
    {
        ContactEventKind kind = ContactEventKind::ContactBegin;
        BodyId bodyA = kInvalidId;
        // kInvalidId for character trigger events.
        BodyId bodyB = kInvalidId;
        // User values of the two sides (the character's for character events); 0 for a body gone.
        u64 userDataA = 0;
        u64 userDataB = 0;
        // World-space contact point, normal (from A towards B) and approach speed; zero where not given.
        core::Float3 point;
        core::Float3 normal;
        f32 approachSpeed = 0.0f;
    };

    // One collision shape of a body.
    struct ShapeDesc
    {
        ShapeKind kind = ShapeKind::Box;
        core::Float3 halfExtents{0.5f, 0.5f, 0.5f};
        f32 radius = 0.5f;
        // Half length of a capsule's straight part.
        f32 halfHeight = 0.5f;
        // Offset and rotation in the body's space.
        core::Float3 position;
        core::Quaternion rotation;
        // Cooked shape bytes (kind Cooked); not owned, read during body creation only.
        core::Span<const u8> blob;
        core::Float3 scale{1.0f, 1.0f, 1.0f};
        // Plane: points p with dot(normal, p) + constant = 0, a finite square of half size halfExtent.
        core::Float3 planeNormal{0.0f, 1.0f, 0.0f};
        f32 planeConstant = 0.0f;
        f32 planeHalfExtent = 1000.0f;
        // Heightfield: size x size raw u16 samples, row after row (rows along z), decoded as
        // minY + (maxY - minY) * (h / 65535), as the terrain's Heightfield stores them; optional hole
        // bytes in the same order (non-zero is a hole; the cells touching one have no triangles).
        const u16* heights = nullptr;
        u64 heightCount = 0;
        const u8* holes = nullptr;
        u64 holeCount = 0;
        u32 heightfieldSize = 0;
        // Extent of the field along x and z.
        core::Float2 worldSize;
        f32 minY = 0.0f;
        f32 maxY = 0.0f;
    };

    // One rigid body.
    struct BodyDesc
    {
        MotionKind motion = MotionKind::Dynamic;
        PhysicsLayer layer = PhysicsLayer::Dynamic;
        core::Array<ShapeDesc> shapes;
        core::Float3 position;
        core::Quaternion rotation;
        // kg per cubic metre; values not above 0 mean 1000.
        f32 density = 1000.0f;
        f32 friction = 0.5f;
        f32 restitution = 0.0f;
        f32 linearDamping = 0.05f;
        f32 angularDamping = 0.05f;
        // A sensor: reports contacts and pushes nothing.
        bool isTrigger = false;
        bool continuousCollision = false;
        // Mass override in kg; values not above 0 let the shape decide.
        f32 mass = 0.0f;
        // Only the low five bits are used.
        u32 collisionGroup = 0;
        // Opaque; handed back by queries and events.
        u64 userData = 0;
    };

    // The kind of a query shape.
    enum class QueryShapeKind : u8
    {
        Box = 0,
        Sphere = 1,
        Capsule = 2,
    };

    // The shape of a shape query.
    struct QueryShape
    {
        QueryShapeKind kind = QueryShapeKind::Sphere;
        f32 radius = 0.5f;
        core::Float3 halfExtents{0.5f, 0.5f, 0.5f};
        f32 halfHeight = 0.5f;
    };

    // The closest hit of a cast; written only on a hit.
    struct PhysicsHit
    {
        BodyId body = kInvalidId;
        u64 userData = 0;
        core::Float3 point;
        core::Float3 normal;
        // 0 at the start of the cast, 1 at its end.
        f32 fraction = 1.0f;
        // The cooked value of a hit mesh triangle, else 0.
        u32 triangleUserData = 0;
    };

    // One joint between two bodies or a body and the world.
    struct JointDesc
    {
        JointKind kind = JointKind::Fixed;
        BodyId bodyA = kInvalidId;
        // kInvalidId attaches body A to the world.
        BodyId bodyB = kInvalidId;
        // World-space joint point and axis.
        core::Float3 anchor;
        core::Float3 axis{0.0f, 1.0f, 0.0f};
        // Limits apply only when limitMax >= limitMin (radians for a hinge, metres for a slider).
        f32 limitMin = 1.0f;
        f32 limitMax = -1.0f;
        // Distance joint range; a negative value means the distance at creation.
        f32 minDistance = -1.0f;
        f32 maxDistance = -1.0f;
        bool motorEnabled = false;
        // rad/s for a hinge, m/s for a slider.
        f32 motorTargetVelocity = 0.0f;
        // Largest motor torque (hinge) or force (slider).
        f32 motorLimit = 3.4e38f;
    };

    // One capsule character.
    struct CharacterDesc
    {
        f32 radius = 0.35f;
        f32 halfHeight = 0.55f;
        f32 maxSlopeDegrees = 50.0f;
        f32 mass = 70.0f;
        // Largest force with which the character pushes bodies, in newtons.
        f32 maxStrength = 100.0f;
        f32 stepUp = 0.4f;
        f32 stepDown = 0.5f;
        // Capsule centre in world space.
        core::Float3 position;
        u64 userData = 0;
    };

    // Ground state of a character.
    enum class CharacterGroundState : u8
    {
        OnGround = 0,
        OnSteepGround = 1,
        NotSupported = 2,
        InAir = 3,
    };
} // namespace physics
