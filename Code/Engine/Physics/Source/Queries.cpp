// Ray, shape-cast, overlap and point queries, filtered by collision-group masks.

#include "WorldState.h"

#include "Physics/PhysicsLayers.h"

namespace physics
{
    namespace
    {
        // The filter group is narrowed to 16 bits here, so a group value above 65535 would lose
        // its upper bits before GroupMaskAccepts sees it.
        u16 LayerOf(const btBroadphaseProxy* proxy) { return static_cast<u16>(proxy->m_collisionFilterGroup); }

        // An object whose contacts produce no response counts as a trigger; CastRay uses this to
        // skip such objects on request.
        bool IsSensorObject(const btCollisionObject* object)
        {
            return (object->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) != 0;
        }

        // Closest-hit ray callback that adds two things to Bullet's own: filtering by mask and
        // trigger flag, and hits that can be refused because they fall in a hole of the shape.
        struct RayCallback final : btCollisionWorld::ClosestRayResultCallback
        {
            RayCallback(const btVector3& from, const btVector3& to, u32 mask, bool ignoreTriggers)
                : ClosestRayResultCallback(from, to), m_mask(mask), m_ignoreTriggers(ignoreTriggers)
            {
            }
            // Bullet asks this for a broadphase proxy before the exact ray test, so a rejected
            // body costs no shape test. The override replaces Bullet's own group and mask
            // comparison entirely.
            bool needsCollision(btBroadphaseProxy* proxy) const override
            {
                if (!GroupMaskAccepts(m_mask, LayerOf(proxy)))
                    return false;
                const btCollisionObject* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
                // A proxy without a client object passes, since there are no flags to read from
                // it.
                return !(m_ignoreTriggers && object != nullptr && IsSensorObject(object));
            }
            // The returned value is the fraction beyond which Bullet may ignore further hits, so
            // it decides whether geometry behind this hit is still searched.
            btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override
            {
                const btCollisionShape* shape = result.m_collisionObject->getCollisionShape();
                int part = -1;
                int triangle = -1;
                // The local shape info can be null, for a plain convex shape for example; part and
                // triangle then stay -1 and no hole test is made.
                if (result.m_localShapeInfo != nullptr)
                {
                    part = result.m_localShapeInfo->m_shapePart;
                    triangle = result.m_localShapeInfo->m_triangleIndex;
                    // Returning the unchanged fraction makes the ray pass through the hole. With a
                    // hole hit at 0.4 and a wall at 0.6, the limit stays at 1.0 and the wall is
                    // still found. The test must come before the base call, which would record the
                    // hole as the closest hit.
                    if (IsHoleHit(shape, part, triangle))
                        return m_closestHitFraction;
                }
                // Overwritten with each accepted hit, so after the test they belong to the same
                // hit as the base class's m_collisionObject.
                m_part = part;
                m_triangle = triangle;
                return ClosestRayResultCallback::addSingleResult(result, normalInWorldSpace);
            }
            u32 m_mask;
            bool m_ignoreTriggers;
            int m_part = -1;
            int m_triangle = -1;
        };

        // Closest-hit callback for the sweep in CastShape. It filters by mask alone, so triggers
        // on an accepted layer are hits too.
        struct SweepCallback final : btCollisionWorld::ClosestConvexResultCallback
        {
            SweepCallback(const btVector3& from, const btVector3& to, u32 mask)
                : ClosestConvexResultCallback(from, to), m_mask(mask)
            {
            }
            bool needsCollision(btBroadphaseProxy* proxy) const override
            {
                return GroupMaskAccepts(m_mask, LayerOf(proxy));
            }
            u32 m_mask;
        };

        // Collects the bodies that touch or overlap the query object.
        struct OverlapCallback final : btCollisionWorld::ContactResultCallback
        {
            OverlapCallback(PhysicsWorldState& state, u32 mask) : m_state(state), m_mask(mask) {}
            bool needsCollision(btBroadphaseProxy* proxy) const override
            {
                return GroupMaskAccepts(m_mask, LayerOf(proxy));
            }
            // Called once per contact point, so one pair of shapes can arrive here several times.
            btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* a, int partA, int indexA,
                                     const btCollisionObjectWrapper* b, int partB, int indexB) override
            {
                // A positive distance means the surfaces are still apart; exactly zero is touching
                // and counts as an overlap.
                if (point.getDistance() > 0)
                    return 0;
                // Bullet may pass the query object on either side, so the body is whichever of the
                // two is not m_query.
                const btCollisionObject* other = b->getCollisionObject();
                if (other == m_query)
                    other = a->getCollisionObject();
                // Objects that have no body id in this world are not reported.
                BodyId id = m_state.IdOf(other);
                if (id == kInvalidId)
                    return 0;
                // Sub-shapes are told apart by the part and index numbers of both sides.
                Hit hit{id, partA, indexA, partB, indexB};
                // Repeated contact points of the same sub-shape pair are dropped. A body made of
                // several shapes can still leave several entries, which is why CollideShape
                // reduces them to distinct bodies.
                for (const Hit& seen : m_seen)
                {
                    if (seen.body == hit.body && seen.partA == hit.partA && seen.indexA == hit.indexA &&
                        seen.partB == hit.partB && seen.indexB == hit.indexB)
                        return 0;
                }
                m_seen.PushBack(hit);
                // The first contact kept, not the deepest one, becomes the hit of a cast that
                // starts in an overlap.
                if (m_first)
                {
                    m_first = false;
                    m_point = point.m_positionWorldOnB;
                    m_normal = point.m_normalWorldOnB;
                    m_body = id;
                }
                return 0;
            }
            struct Hit
            {
                BodyId body;
                int partA;
                int indexA;
                int partB;
                int indexB;
            };
            PhysicsWorldState& m_state;
            u32 m_mask;
            // Must be set before contactTest runs: while it is null, a query object passed as b
            // would be mistaken for the body.
            const btCollisionObject* m_query = nullptr;
            core::Array<Hit> m_seen;
            bool m_first = true;
            btVector3 m_point{0, 0, 0};
            btVector3 m_normal{0, 0, 0};
            // Stays kInvalidId when nothing overlaps; CastShape tests this to decide whether a
            // sweep is needed.
            BodyId m_body = kInvalidId;
        };

        // The temporary shape of a shape query; false for an invalid one.
        struct QueryShapeHolder
        {
            // All three shapes are held by value with placeholder sizes, and Build replaces the
            // one it needs.
            btBoxShape box{btVector3(1, 1, 1)};
            btSphereShape sphere{1};
            btCapsuleShape capsule{1, 1};
            // Points into this same object, so the holder must outlive the query and must not be
            // copied after Build.
            btConvexShape* shape = nullptr;

            // Sizes are checked before a shape is constructed. On failure a fresh holder keeps its
            // null pointer, so callers must stop on false.
            bool Build(const QueryShape& query)
            {
                switch (query.kind)
                {
                case QueryShapeKind::Box:
                {
                    core::Float3 h = query.halfExtents;
                    if (!IsPositiveSize(h.x) || !IsPositiveSize(h.y) || !IsPositiveSize(h.z))
                        return false;
                    box = btBoxShape(ToBt(h));
                    f32 m = h.x < h.y ? (h.x < h.z ? h.x : h.z) : (h.y < h.z ? h.y : h.z);
                    // The margin is half the smallest half extent, capped at 0.05, so it stays
                    // thinner than the box. Half extents (1, 2, 3) give 0.05 and (0.02, 1, 1) give
                    // 0.01. It is set after the assignment, which replaces the whole shape
                    // including its margin.
                    box.setMargin(btMin(btScalar(0.5 * m), btScalar(0.05)));
                    shape = &box;
                    return true;
                }
                case QueryShapeKind::Sphere:
                    if (!IsPositiveSize(query.radius))
                        return false;
                    sphere = btSphereShape(query.radius);
                    shape = &sphere;
                    return true;
                case QueryShapeKind::Capsule:
                    if (!IsPositiveSize(query.radius) || !IsPositiveSize(query.halfHeight))
                        return false;
                    // Bullet takes the full distance between the cap centres. Radius 0.5 with half
                    // height 1 gives height 2, and a capsule 3 long from end to end.
                    capsule = btCapsuleShape(query.radius, 2.0f * query.halfHeight);
                    shape = &capsule;
                    return true;
                default:
                    return false;
                }
            }
        };

        // Gives Bullet a unit quaternion whatever the caller passes in: a length near zero or not
        // finite yields the identity instead of a division that spoils the transform.
        btQuaternion Rotation(core::Quaternion q)
        {
            btQuaternion r = ToBt(q);
            // The negated comparison also catches NaN, which fails every ordered comparison; the
            // second test catches infinity.
            if (!(r.length2() > btScalar(1e-12)) || !std::isfinite(r.length2()))
                return btQuaternion::getIdentity();
            return r.normalized();
        }
    } // namespace

    // The hit is written only after a body has been identified, so a false return leaves the
    // caller's value untouched.
    bool PhysicsWorld::CastRay(core::Float3 origin, core::Float3 direction, f32 maxDistance, PhysicsHit& hit,
                               u32 groupMask, bool ignoreTriggers)
    {
        PhysicsWorldState* state = m_state.Get();
        if (state == nullptr || !IsFinite(origin) || !IsFinite(direction) || !IsFinite(maxDistance))
            return false;
        btVector3 from = ToBt(origin);
        // The direction is not normalised, so its length scales the reach: a direction of length 2
        // with maxDistance 5 covers 10 units.
        btVector3 to = from + ToBt(direction) * maxDistance;
        // A zero direction or distance leaves no segment, and Bullet would have to normalise a
        // zero vector.
        if (from == to)
            return false;
        RayCallback callback(from, to, groupMask, ignoreTriggers);
        state->world->rayTest(from, to, callback);
        if (!callback.hasHit())
            return false;
        BodyId id = state->IdOf(callback.m_collisionObject);
        if (id == kInvalidId)
            return false;
        f32 fraction = static_cast<f32>(callback.m_closestHitFraction);
        hit.body = id;
        hit.fraction = fraction;
        // The fraction runs along direction times maxDistance. From (0, 1, 0) along (0, -1, 0)
        // with maxDistance 10, a fraction of 0.1 gives (0, 0, 0).
        hit.point = core::Float3(origin.x + direction.x * maxDistance * fraction,
                                 origin.y + direction.y * maxDistance * fraction,
                                 origin.z + direction.z * maxDistance * fraction);
        hit.userData = GetBodyUserData(id);
        btVector3 normal = callback.m_hitNormalWorld;
        if (normal.length2() > btScalar(1e-12))
            hit.normal = FromBt(normal.normalized());
        // Part and triangle are -1 when the hit came without local shape info.
        hit.triangleUserData =
            TriangleValue(callback.m_collisionObject->getCollisionShape(), callback.m_part, callback.m_triangle);
        return true;
    }

    // Works in two stages: an overlap test at the start pose, then a sweep if that finds nothing.
    // As in CastRay, the hit is written only on success.
    bool PhysicsWorld::CastShape(const QueryShape& shape, core::Float3 origin, core::Quaternion rotation,
                                 core::Float3 direction, f32 maxDistance, PhysicsHit& hit, u32 groupMask)
    {
        PhysicsWorldState* state = m_state.Get();
        QueryShapeHolder query;
        if (state == nullptr || !query.Build(shape))
            return false;
        if (!IsFinite(origin) || !IsFinite(direction) || !IsFinite(maxDistance))
            return false;
        btTransform start(Rotation(rotation), ToBt(origin));

        // A cast that starts inside a body hits it at once; the sweep would not report it.
        btCollisionObject probe;
        // The probe is never added to the world; contactTest only needs its shape and transform,
        // so both must be set first.
        probe.setCollisionShape(query.shape);
        probe.setWorldTransform(start);
        OverlapCallback overlap(*state, groupMask);
        overlap.m_query = &probe;
        state->world->contactTest(&probe, overlap);
        if (overlap.m_body != kInvalidId)
        {
            hit.body = overlap.m_body;
            hit.fraction = 0.0f;
            hit.point = FromBt(overlap.m_point);
            btVector3 axis = overlap.m_normal;
            hit.normal = axis.length2() > btScalar(1e-12) ? FromBt(axis.normalized()) : core::Float3();
            hit.userData = GetBodyUserData(overlap.m_body);
            // Shape casts report no triangle value, in either stage.
            hit.triangleUserData = 0;
            return true;
        }

        // The end pose keeps the start rotation, so the shape only slides and does not turn.
        btTransform end(start.getRotation(), start.getOrigin() + ToBt(direction) * maxDistance);
        // Tested after the overlap stage, so a cast of zero length still reports a body it already
        // touches.
        if (end.getOrigin() == start.getOrigin())
            return false;
        SweepCallback callback(start.getOrigin(), end.getOrigin(), groupMask);
        state->world->convexSweepTest(query.shape, start, end, callback, 0);
        if (!callback.hasHit())
            return false;
        BodyId id = state->IdOf(callback.m_hitCollisionObject);
        if (id == kInvalidId)
            return false;
        hit.body = id;
        hit.fraction = static_cast<f32>(callback.m_closestHitFraction);
        hit.point = FromBt(callback.m_hitPointWorld);
        btVector3 normal = callback.m_hitNormalWorld;
        hit.normal = normal.length2() > btScalar(1e-12) ? FromBt(normal.normalized()) : core::Float3();
        hit.userData = GetBodyUserData(id);
        hit.triangleUserData = 0;
        return true;
    }

    // False means there is no world or the shape is invalid; true with an empty array means that
    // nothing was found. The array is cleared first in either case.
    bool PhysicsWorld::CollideShape(const QueryShape& shape, core::Float3 position, core::Quaternion rotation,
                                    core::Array<BodyId>& bodies, u32 groupMask)
    {
        bodies.Clear();
        PhysicsWorldState* state = m_state.Get();
        QueryShapeHolder query;
        if (state == nullptr || !query.Build(shape))
            return false;
        if (!IsFinite(position))
            return true;
        btCollisionObject probe;
        probe.setCollisionShape(query.shape);
        probe.setWorldTransform(btTransform(Rotation(rotation), ToBt(position)));
        OverlapCallback overlap(*state, groupMask);
        overlap.m_query = &probe;
        state->world->contactTest(&probe, overlap);
        // Lists each body once, in the order of its first recorded contact, even if several of its
        // sub-shapes were touched.
        for (const OverlapCallback::Hit& h : overlap.m_seen)
        {
            bool listed = false;
            for (BodyId id : bodies)
                listed = listed || id == h.body;
            if (!listed)
                bodies.PushBack(h.body);
        }
        return true;
    }

    // Has no return value: a missing world, a non-finite point and a point that touches nothing
    // all leave the array empty.
    void PhysicsWorld::CollidePoint(core::Float3 point, core::Array<BodyId>& bodies, u32 groupMask)
    {
        bodies.Clear();
        PhysicsWorldState* state = m_state.Get();
        if (state == nullptr || !IsFinite(point))
            return;
        // A point is a tiny sphere.
        btSphereShape sphere(btScalar(1e-4));
        btCollisionObject probe;
        probe.setCollisionShape(&sphere);
        probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), ToBt(point)));
        OverlapCallback overlap(*state, groupMask);
        overlap.m_query = &probe;
        state->world->contactTest(&probe, overlap);
        for (const OverlapCallback::Hit& h : overlap.m_seen)
            bodies.PushBack(h.body);
    }
} // namespace physics
