// Bodies and colliders from components: body descriptions with their collider shapes, static
// colliders offered by other modules (with the retry and the one warning), and the static
// geometry and bounds the storages offer to other modules.

#include "Physics/PhysicsSceneSystem.h"

#include "CookedBlob.h"
#include "Core/Log.h"
#include "Physics/ShapeCooking.h"
#include "Scene/Scene.h"

namespace physics
{
    namespace
    {
        constexpr core::StringView kCategory("Physics");

        // Rotation of v by the unit quaternion q.
        core::Float3 Rotate(core::Quaternion q, core::Float3 v) { return core::Quaternion::RotateVector(q, v); }

        // A view, not a copy: the span is valid only as long as the collision shape keeps its
        // blob.
        core::Span<const u8> BlobOf(const CollisionShape& shape)
        {
            return core::Span<const u8>(shape.shapeBlob.Data(), shape.shapeBlob.Size());
        }

        // Fills only the kind and the size fields. Blob, scale, height samples and offset keep
        // their defaults until the caller sets them.
        ShapeDesc ShapeOf(ShapeKind kind, core::Float3 halfExtents, f32 radius, f32 halfHeight, f32 planeHalfExtent)
        {
            ShapeDesc shape;
            shape.kind = kind;
            shape.halfExtents = halfExtents;
            shape.radius = radius;
            shape.halfHeight = halfHeight;
            shape.planeHalfExtent = planeHalfExtent;
            return shape;
        }

        // Adds the collider's shape in the body's space; false when it is left out.
        bool AddColliderShape(scene::Scene& scene, const ColliderComponent& collider, scene::EntityHandle entity,
                              core::Float3 bodyPosition, core::Quaternion inverseRotation, BodyDesc& desc)
        {
            core::Float3 tc;
            core::Quaternion rc;
            core::Float3 sc;
            // A world matrix that cannot be split into translation, rotation and scale gives no
            // usable pose, so the collider is left out.
            if (!core::Float4x4::Decompose(scene.GetWorldMatrix(entity), tc, rc, sc))
                return false;
            ShapeDesc shape = ShapeOf(collider.shape, collider.halfExtents, collider.radius, collider.halfHeight,
                                      collider.planeHalfExtent);
            // Only a cooked shape takes the scale of its entity. The other kinds use their
            // authored sizes as they are.
            if (collider.shape == ShapeKind::Cooked)
            {
                const CollisionShape* cooked = collider.collisionShape.Get();
                if (cooked == nullptr)
                    return false;
                shape.blob = BlobOf(*cooked);
                shape.scale = sc;
            }
            else if (collider.shape == ShapeKind::Heightfield)
            {
                if (!CollectHeightSamples(shape, collider.heightfield))
                    return false;
            }
            // The offset is taken in world space and then turned into the body's frame. With an
            // unrotated body at (10, 0, 0) and a collider at (12, 0, 0), the shape sits at (2, 0,
            // 0). Subtracting after the rotation would mix the two frames.
            shape.position = Rotate(inverseRotation, core::Float3::Sub(tc, bodyPosition));
            // The body's rotation is cancelled here because the body applies it again to all of
            // its shapes.
            shape.rotation = core::Quaternion::Mul(inverseRotation, rc);
            desc.shapes.PushBack(shape);
            return true;
        }

        // Walks from an entity up through its parents. The start itself is compared too, so a
        // collider on the body's own entity belongs to that body.
        bool IsOnChainOf(scene::Scene& scene, scene::EntityHandle from, scene::EntityHandle body)
        {
            // Bounded by the entity count: a hierarchy has no cycles, but outside data never loops us.
            i32 guard = scene.EntityCount() + 1;
            for (scene::EntityHandle e = from; scene.IsAlive(e) && guard-- > 0; e = scene.GetParent(e))
            {
                if (e == body)
                    return true;
            }
            return false;
        }
    } // namespace

    // Fills the height fields of the shape with pointers into the heightfield resource. Nothing is
    // copied, so the resource must stay loaded until the description has been used. On false the
    // shape is unchanged.
    bool CollectHeightSamples(ShapeDesc& shape, const resource::ResourceRef<terrain::Heightfield>& heightfield)
    {
        const terrain::Heightfield* field = heightfield.Get();
        if (field == nullptr || field->IsEmpty())
            return false;
        core::Span<const u16> heights = field->Heights();
        core::Span<const u8> holes = field->Holes();
        shape.heights = heights.Data();
        shape.heightCount = heights.Size();
        // A field without hole data gives a null pointer together with a count of zero.
        shape.holes = holes.Size() != 0 ? holes.Data() : nullptr;
        shape.holeCount = holes.Size();
        shape.heightfieldSize = static_cast<u32>(field->Size());
        shape.worldSize = field->WorldSize();
        shape.minY = field->MinY();
        shape.maxY = field->MaxY();
        return true;
    }

    // Turns a component and the colliders at or below its entity into one body description. False
    // means no body can be built now, and desc may then be partly filled. The missingResource flag
    // separates a resource that is not there yet, which is worth retrying, from other failures.
    bool BuildBodyDesc(scene::Scene* scenePointer, const RigidBodyComponent& record, scene::EntityHandle entity,
                       BodyDesc& desc, bool logMissing, bool* missingResource)
    {
        // Reset before the first return, so the caller can read the flag after any outcome.
        if (missingResource != nullptr)
            *missingResource = false;
        if (scenePointer == nullptr)
            return false;
        scene::Scene& scene = *scenePointer;
        desc.motion = record.motion;
        desc.layer = record.layer;
        desc.friction = record.friction;
        desc.restitution = record.restitution;
        desc.linearDamping = record.linearDamping;
        desc.angularDamping = record.angularDamping;
        desc.isTrigger = record.isTrigger;
        desc.continuousCollision = record.continuousCollision;
        desc.mass = record.mass;
        desc.collisionGroup = record.collisionGroup;
        desc.userData = UserValueOf(entity);

        core::Float3 t;
        core::Quaternion r;
        core::Float3 s;
        // Translation and rotation become the body's pose and the frame for its colliders; the
        // scale is used only by a cooked shape.
        if (!core::Float4x4::Decompose(scene.GetWorldMatrix(entity), t, r, s))
            return false;

        ShapeDesc shape = ShapeOf(record.shape, record.halfExtents, record.radius, record.halfHeight,
                                  record.planeHalfExtent);
        const CollisionShape* cooked = record.collisionShape.Get();
        if (record.shape == ShapeKind::Cooked)
        {
            if (cooked == nullptr)
            {
                // Callers that try repeatedly pass false here after the first report, so that the
                // log is not flooded.
                if (logMissing)
                    core::Log(core::LogLevel::Warning, kCategory,
                              "'{}': cooked shape has no collision-shape resource - body skipped", scene.GetName(entity));
                if (missingResource != nullptr)
                    *missingResource = true;
                return false;
            }
            // The description refers to the resource's bytes, so it must be used while the
            // resource is loaded.
            shape.blob = BlobOf(*cooked);
            shape.scale = s;
        }
        else if (record.shape == ShapeKind::Heightfield)
        {
            if (!CollectHeightSamples(shape, record.heightfield))
            {
                if (logMissing)
                    core::Log(core::LogLevel::Warning, kCategory,
                              "'{}': heightfield shape has no heightfield resource - body skipped",
                              scene.GetName(entity));
                if (missingResource != nullptr)
                    *missingResource = true;
                return false;
            }
        }

        // A cooked shape is static-only when its blob is a triangle mesh, judged as the world judges
        // it when it builds the body: the asset's convex flag only records what the cooking meant,
        // and the message must tell what the body does. Only a moving body needs the judgement, so a
        // static level mesh is not read an extra time.
        const bool moving = record.motion != MotionKind::Static;
        // This is reported but does not stop the build: the description keeps the requested
        // motion, and CreateBody reads back the motion the world really gave the body. The blob is
        // examined only for cooked shapes, since the kind is compared first.
        if (moving && (record.shape == ShapeKind::Plane || record.shape == ShapeKind::Heightfield ||
                       (record.shape == ShapeKind::Cooked && CookedBlobIsTriangleMesh(shape.blob))))
        {
            const char* motion = record.motion == MotionKind::Kinematic ? "kinematic" : "dynamic";
            const char* kind = record.shape == ShapeKind::Plane         ? "plane"
                               : record.shape == ShapeKind::Heightfield ? "heightfield"
                                                                        : "triangle-mesh";
            core::Log(core::LogLevel::Error, kCategory,
                      "'{}': a {} body cannot use a {} shape (static only: no mass, no mesh-vs-mesh collision) - "
                      "simulated as static",
                      scene.GetName(entity), motion, kind);
        }
        // The body's own shape comes first in the list and gets no offset, because the body's
        // frame is that of its entity.
        desc.shapes.PushBack(shape);

        // Without colliders in the scene, the inverse rotation and the walks up the hierarchy are
        // skipped.
        if (ColliderStorage* colliders = CollidersOf(&scene); colliders != nullptr && colliders->Count() != 0)
        {
            core::Quaternion inverse = core::Quaternion::Inverse(r);
            // Visits every collider in the scene for each body built, so the cost grows with
            // bodies times colliders. The result of AddColliderShape is ignored: a collider that
            // cannot be added is left out and the body is still built.
            colliders->ForEach([&](ColliderComponent& collider, scene::EntityHandle colliderEntity) {
                if (IsOnChainOf(scene, colliderEntity, entity))
                    AddColliderShape(scene, collider, colliderEntity, t, inverse, desc);
            });
        }
        desc.position = t;
        desc.rotation = r;
        // Must follow the copy from the component, because a material overrides the component's
        // friction and restitution. Density comes only from a material; without one the
        // description's default stands.
        if (const PhysicalMaterial* material = record.material.Get())
        {
            desc.friction = material->friction;
            desc.restitution = material->restitution;
            desc.density = material->density;
        }
        return true;
    }

    // Builds the description, creates the body and then hands over what was requested while no
    // body existed. If a resource is missing, the record is marked as waiting, so a later call can
    // try again.
    void PhysicsSceneSystem::CreateBody(RigidBodyComponent& record, scene::EntityHandle entity)
    {
        if (!m_world || m_scene == nullptr)
            return;
        BodyDesc desc;
        bool missing = false;
        // A body already waiting for its resource was reported when it first failed.
        if (!BuildBodyDesc(m_scene, record, entity, desc, !record.awaitingResource, &missing))
        {
            // Cleared for failures other than a missing resource, so a resource that goes missing
            // later is reported again.
            record.awaitingResource = missing;
            return;
        }
        record.awaitingResource = false;
        record.bodyId = m_world->CreateBody(desc);
        // Read back from the world because it can differ from the requested motion, as with a
        // triangle mesh asked to be dynamic.
        record.builtMotion = m_world->GetBodyMotion(record.bodyId);
        // Current and previous pose start out equal, so no movement from an older pose is left in
        // the record.
        record.currentPosition = record.previousPosition = desc.position;
        record.currentRotation = record.previousRotation = desc.rotation;
        if (record.bodyId != kInvalidId)
        {
            // A zero impulse stands for none pending. It is cleared once applied, so rebuilding
            // the body does not apply it twice; if creation fails it stays in the record.
            if (!(record.pendingImpulse.x == 0.0f && record.pendingImpulse.y == 0.0f &&
                  record.pendingImpulse.z == 0.0f))
            {
                m_world->AddImpulse(record.bodyId, record.pendingImpulse);
                record.pendingImpulse = core::Float3();
            }
            // Velocity needs its own flag because zero is a meaningful velocity to request.
            if (record.hasPendingVelocity)
            {
                m_world->SetLinearVelocity(record.bodyId, record.pendingVelocity);
                record.hasPendingVelocity = false;
            }
        }
        else
            core::Log(core::LogLevel::Warning, kCategory, "body creation failed for '{}'", m_scene->GetName(entity));
    }

    // Creates the colliders at once if the source is ready, otherwise queues it for
    // RetryStaticSources. The queue holds plain pointers, so a source must stay alive while it
    // waits. A null source is ignored.
    void PhysicsSceneSystem::AddStaticColliderSource(StaticColliderSource* source)
    {
        if (source == nullptr)
            return;
        core::Array<StaticCollider> colliders;
        if (source->GetColliders(m_scene, colliders))
        {
            for (const StaticCollider& collider : colliders)
                CreateStaticCollider(collider);
        }
        else
            m_pendingSources.PushBack(source);
    }

    void PhysicsSceneSystem::CreateStaticCollider(const StaticCollider& c)
    {
        // Written as a negated comparison so that a NaN radius is rejected along with zero and
        // negative ones.
        if (!m_world || !(c.radius > 0.0f))
            return;
        // The height includes both caps. Height 2 with radius 0.5 leaves a cylinder of 1 and a
        // half height of 0.5. Height 0.8 with radius 0.5 would leave -0.2, which is clamped to 0
        // and makes the shape a sphere.
        f32 cylinder = c.height - 2.0f * c.radius;
        cylinder = cylinder > 0.0f ? cylinder : 0.0f;
        const f32 halfHeight = cylinder * 0.5f;
        ShapeDesc shape = ShapeOf(cylinder > 0.0f ? ShapeKind::Capsule : ShapeKind::Sphere,
                                  core::Float3(0.5f, 0.5f, 0.5f), c.radius, halfHeight, 1000.0f);
        BodyDesc desc;
        desc.motion = MotionKind::Static;
        desc.layer = PhysicsLayer::Static;
        desc.shapes.PushBack(shape);
        // The base is the lowest point while a body is placed by its centre, so the centre is
        // raised by radius plus half height: by 1.0 for height 2 and radius 0.5.
        desc.position = core::Float3(c.base.x, c.base.y + c.radius + halfHeight, c.base.z);
        desc.collisionGroup = c.collisionGroup;
        // No entity stands behind such a collider, so it carries the value of the invalid handle.
        desc.userData = UserValueOf(scene::EntityHandle::Invalid());
        m_world->CreateBody(desc);
    }

    // Offers each waiting source another chance and adds the step to the waiting time. It returns
    // at once when nothing waits.
    void PhysicsSceneSystem::RetryStaticSources(f32 step)
    {
        if (m_pendingSources.IsEmpty())
            return;
        // The queue is emptied before the loop because AddStaticColliderSource puts sources that
        // are still not ready back into it; looping over the member itself would change the array
        // during iteration.
        core::Array<StaticColliderSource*> taken(std::move(m_pendingSources));
        m_pendingSources.Clear();
        for (StaticColliderSource* source : taken)
            AddStaticColliderSource(source);
        m_pendingSourceTime += step;
        // Warns once, and only when the total exceeds 5. Counting from zero with steps of 0.5, the
        // tenth call reaches exactly 5.0 and stays silent, and the eleventh warns.
        if (!m_pendingSources.IsEmpty() && m_pendingSourceTime > 5.0f && !m_pendingSourceWarned)
        {
            m_pendingSourceWarned = true;
            core::Log(core::LogLevel::Warning, kCategory,
                      "{} static collider source(s) still not ready after 5 s: their content is not solid until it is",
                      static_cast<u64>(m_pendingSources.Size()));
        }
    }

    // ---- what the storages offer to other modules

    void RigidBodyStorage::CollectTriangles(scene::Scene* scene, const core::AABB& bounds, u32,
                                            core::Array<core::Float3>& out)
    {
        if (scene == nullptr)
            return;
        core::Array<BodyDesc> descriptions;
        ForEach([&](RigidBodyComponent& record, scene::EntityHandle entity) {
            // Only active, solid, static bodies count as static geometry; moving bodies and
            // triggers are passed over.
            if (record.motion != MotionKind::Static || record.isTrigger || !scene->IsActive(entity))
                return;
            BodyDesc desc;
            // The descriptions refer to resource data without owning it, so they are used up
            // within this call. A missing resource is logged on every call, since nothing here
            // remembers an earlier report.
            if (BuildBodyDesc(scene, record, entity, desc, true))
                descriptions.PushBack(std::move(desc));
        });
        // The count covers shapes that fail to build in this step. Bodies refused by BuildBodyDesc
        // never reach it.
        u32 failed = CollectStaticTriangles(descriptions.AsSpan(), bounds, out);
        if (failed > 0)
            core::Log(core::LogLevel::Warning, kCategory,
                      "{} static bodies have a shape that does not build; they are left out of the static geometry",
                      failed);
    }

    namespace
    {
        // The world box of a local box under the entity's world matrix.
        core::AABB WorldBox(const core::Float4x4& m, core::Float3 center, core::Float3 half)
        {
            // Points are row vectors: column col gives one world coordinate, and row 3 holds the
            // translation.
            auto axis = [&](u32 col) {
                return center.x * m(0, col) + center.y * m(1, col) + center.z * m(2, col) + m(3, col);
            };
            // Absolute values make each local half size add to the world extent; with signs kept,
            // a rotation could cancel them. A quarter turn about Y takes half sizes (1, 2, 3) to
            // (3, 2, 1).
            auto extent = [&](u32 col) {
                auto abs = [](f32 v) { return v < 0.0f ? -v : v; };
                return abs(m(0, col)) * half.x + abs(m(1, col)) * half.y + abs(m(2, col)) * half.z;
            };
            core::Float3 c(axis(0), axis(1), axis(2));
            core::Float3 e(extent(0), extent(1), extent(2));
            return core::AABB::FromCenterExtents(c, e);
        }

        // Shared by both component types, which name their shape fields alike. On false the output
        // box is left untouched.
        template <class C>
        bool ShapeBounds(scene::Scene* scene, scene::EntityHandle entity, const C& c, core::AABB& out)
        {
            core::Float3 center;
            core::Float3 half;
            switch (c.shape)
            {
            case ShapeKind::Box:
                half = c.halfExtents;
                break;
            case ShapeKind::Sphere:
                half = core::Float3(c.radius, c.radius, c.radius);
                break;
            case ShapeKind::Capsule:
                // The capsule stands along Y and its half height leaves out the caps: radius 0.5
                // with half height 1 gives (0.5, 1.5, 0.5).
                half = core::Float3(c.radius, c.radius + c.halfHeight, c.radius);
                break;
            case ShapeKind::Cooked:
            {
                const CollisionShape* cooked = c.collisionShape.Get();
                if (cooked == nullptr || cooked->outline.IsEmpty())
                    return false;
                // The box grows from empty around the outline points and need not be centred on
                // the origin. Points (0, 0, 0) and (2, 4, 2) give centre (1, 2, 1) and half size
                // (1, 2, 1).
                core::AABB box = core::AABB::Empty();
                for (core::Float3 p : cooked->outline)
                    box.Expand(p);
                center = box.Center();
                half = box.Extents();
                break;
            }
            // Planes and heightfields end up here and report no bounds.
            default:
                return false;
            }
            out = WorldBox(scene->GetWorldMatrix(entity), center, half);
            return true;
        }
    } // namespace

    // Covers the body's own shape only, not the colliders on its child entities. A null scene or
    // an entity without this component gives false.
    bool RigidBodyStorage::WorldBounds(scene::Scene* scene, scene::EntityHandle entity, core::AABB& out)
    {
        const RigidBodyComponent* c = scene != nullptr ? Get(entity) : nullptr;
        return c != nullptr && ShapeBounds(scene, entity, *c, out);
    }

    // Bounds of one collider under its own entity's matrix, whichever body it belongs to; it fails
    // in the same cases as the rigid body version.
    bool ColliderStorage::WorldBounds(scene::Scene* scene, scene::EntityHandle entity, core::AABB& out)
    {
        const ColliderComponent* c = scene != nullptr ? Get(entity) : nullptr;
        return c != nullptr && ShapeBounds(scene, entity, *c, out);
    }
} // namespace physics
