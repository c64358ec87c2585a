// World lifetime, stepping, layers, contact events and the body operations.

#include "WorldState.h"

#include "Core/Log.h"
#include "Physics/PhysicsLayers.h"

#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>

#include <cmath>

namespace physics
{
    namespace
    {
        // The contact routing is process-wide (the library's manifold callbacks are globals).
        struct Runtime
        {
            // Guards the count together with the two library callbacks, so that one world starting
            // while another ends cannot leave them out of step.
            core::Mutex mutex;
            // The number of references held by worlds. The callbacks are installed when it rises
            // from 0 to 1 and removed when it falls back to 0.
            i32 count = 0;
        };

        Runtime& GetRuntime()
        {
            static Runtime runtime;
            return runtime;
        }

        // CreateBody stores the world state as the user pointer of each body. Since the callbacks
        // see the contacts of every world in the process, this is how a contact finds its own.
        // Objects without an owner, or with different owners, give null and are ignored.
        PhysicsWorldState* OwnerOf(const btCollisionObject* a, const btCollisionObject* b)
        {
            void* owner = a->getUserPointer();
            if (owner == nullptr || owner != b->getUserPointer())
                return nullptr;
            return static_cast<PhysicsWorldState*>(owner);
        }

        // The user value of a body of the world, 0 when it is gone or going.
        u64 UserDataOf(PhysicsWorldState& state, const btCollisionObject* object)
        {
            // An object without an index holds -1, which becomes a huge unsigned value and fails
            // the range check.
            u32 index = static_cast<u32>(object->getUserIndex());
            // The pointer comparison also fails while a body is being removed, because its slot is
            // cleared before Bullet lets go of the body.
            if (index >= state.bodies.Size() || state.bodies[index].body != object)
                return 0;
            return state.bodies[index].userData;
        }

        // CreateBody sets this flag for triggers: Bullet still finds their contacts but does not
        // push anything apart.
        bool IsSensor(const btCollisionObject* object)
        {
            return (object->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) != 0;
        }

        // A manifold got its first point: the contact begins (before the solver runs, so the
        // velocities are the approach velocities).
        void OnContactStarted(btPersistentManifold* const& manifold)
        {
            const btCollisionObject* a = manifold->getBody0();
            const btCollisionObject* b = manifold->getBody1();
            PhysicsWorldState* state = OwnerOf(a, b);
            if (state == nullptr)
                return;
            ContactEvent event;
            // One sensor is enough to make the pair a trigger. OnContactEnded applies the same
            // test, so a begin and its end are of matching kinds.
            event.kind = IsSensor(a) || IsSensor(b) ? ContactEventKind::TriggerEnter : ContactEventKind::ContactBegin;
            event.bodyA = state->IdOf(a);
            event.bodyB = state->IdOf(b);
            event.userDataA = UserDataOf(*state, a);
            event.userDataB = UserDataOf(*state, b);
            // Without a point there is no geometry to report, so point, normal and speed keep
            // their default values.
            if (manifold->getNumContacts() > 0)
            {
                const btManifoldPoint& point = manifold->getContactPoint(0);
                // The library's normal points from B towards A; ours pushes B out of A.
                btVector3 normal = -point.m_normalWorldOnB;
                event.point = FromBt(point.m_positionWorldOnA);
                event.normal = FromBt(normal);
                btVector3 va(0, 0, 0);
                btVector3 vb(0, 0, 0);
                // Objects that are not rigid bodies, or that carry the static flag, count as
                // standing still.
                if (const btRigidBody* body = btRigidBody::upcast(a); body != nullptr && !body->isStaticObject())
                    va = body->getLinearVelocity();
                if (const btRigidBody* body = btRigidBody::upcast(b); body != nullptr && !body->isStaticObject())
                    vb = body->getLinearVelocity();
                // Only motion along the normal counts, so sliding past gives nearly zero. If A
                // falls at (0, -5, 0) onto a resting B below it, the normal is (0, -1, 0) and the
                // speed is 5.
                event.approachSpeed = static_cast<f32>(std::fabs((va - vb).dot(normal)));
            }
            state->Record(event);
        }

        // A manifold lost its last point or went away: the contact ends. A pair with a sensor
        // reports the trigger exit.
        void OnContactEnded(btPersistentManifold* const& manifold)
        {
            const btCollisionObject* a = manifold->getBody0();
            const btCollisionObject* b = manifold->getBody1();
            PhysicsWorldState* state = OwnerOf(a, b);
            if (state == nullptr)
                return;
            ContactEvent event;
            event.kind = IsSensor(a) || IsSensor(b) ? ContactEventKind::TriggerExit : ContactEventKind::ContactEnd;
            // When the contact ends because a body is being removed, its id still comes out here,
            // since IdOf needs only the index and the sequence. The user value is then 0, which
            // tells receivers that the object behind it is gone.
            event.bodyA = state->IdOf(a);
            event.bodyB = state->IdOf(b);
            event.userDataA = UserDataOf(*state, a);
            event.userDataB = UserDataOf(*state, b);
            state->Record(event);
        }

        // Turns the engine's pose into one Bullet can use. A rotation of (0, 0, 0, 2) becomes (0,
        // 0, 0, 1).
        btTransform MakeTransform(core::Float3 position, core::Quaternion rotation)
        {
            btQuaternion q = ToBt(rotation);
            // Normalizing a quaternion of almost zero length would divide by nearly nothing, so it
            // is read as no rotation.
            if (q.length2() <= btScalar(1e-12))
                q = btQuaternion::getIdentity();
            else
                q.normalize();
            return btTransform(q, ToBt(position));
        }
        bool IsFiniteTransform(const btTransform& t)
        {
            const btVector3& o = t.getOrigin();
            btQuaternion q = t.getRotation();
            return std::isfinite(o.x()) && std::isfinite(o.y()) && std::isfinite(o.z()) && std::isfinite(q.x()) &&
                   std::isfinite(q.y()) && std::isfinite(q.z()) && std::isfinite(q.w());
        }

        bool IsFiniteVector(const btVector3& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

        // A body whose state overflowed (extreme shapes or forces) goes back to its last finite pose
        // at rest, so that no NaN reaches the rest of the world or the scene.
        void KeepFinite(PhysicsWorldState& state)
        {
            for (BodySlot& slot : state.bodies)
            {
                // Only dynamic bodies are moved by forces and the solver. The others follow the
                // poses they are given.
                if (slot.body == nullptr || slot.motion != MotionKind::Dynamic)
                    continue;
                btRigidBody* body = slot.body;
                if (IsFiniteTransform(body->getWorldTransform()) && IsFiniteVector(body->getLinearVelocity()) &&
                    IsFiniteVector(body->getAngularVelocity()))
                {
                    // The good pose is refreshed after every substep, so a body that overflows
                    // loses only the movement of the current one.
                    slot.lastGood = body->getWorldTransform();
                    continue;
                }
                body->setWorldTransform(slot.lastGood);
                // Bullet keeps separate interpolation copies of the pose and both velocities. They
                // are reset too, or the bad numbers would survive there and return in a later
                // step.
                body->setInterpolationWorldTransform(slot.lastGood);
                body->setLinearVelocity(btVector3(0, 0, 0));
                body->setAngularVelocity(btVector3(0, 0, 0));
                body->setInterpolationLinearVelocity(btVector3(0, 0, 0));
                body->setInterpolationAngularVelocity(btVector3(0, 0, 0));
                body->clearForces();
                // The bounds in the broad phase were computed from the bad pose and must follow
                // the body back, or its pairs would be found in the wrong place.
                state.world->updateSingleAabb(body);
            }
        }
    } // namespace

    // Each call needs a matching ReleasePhysicsRuntime. The constructor and destructor of
    // PhysicsWorld form such a pair.
    void AcquirePhysicsRuntime()
    {
        Runtime& runtime = GetRuntime();
        runtime.mutex.Lock();
        if (runtime.count++ == 0)
        {
            gContactStartedCallback = OnContactStarted;
            gContactEndedCallback = OnContactEnded;
        }
        runtime.mutex.Unlock();
    }

    void ReleasePhysicsRuntime()
    {
        Runtime& runtime = GetRuntime();
        runtime.mutex.Lock();
        // The test for a positive count keeps a surplus release from driving it below zero, after
        // which the next world would not install the callbacks.
        if (runtime.count > 0 && --runtime.count == 0)
        {
            gContactStartedCallback = nullptr;
            gContactEndedCallback = nullptr;
        }
        runtime.mutex.Unlock();
    }

    // Returns a snapshot taken under the lock; another thread may change the count right after.
    i32 PhysicsRuntimeReferences()
    {
        Runtime& runtime = GetRuntime();
        runtime.mutex.Lock();
        i32 count = runtime.count;
        runtime.mutex.Unlock();
        return count;
    }

    // Bullet's filter group carries the engine's object layer, as set in CreateBody, and the
    // filter mask is not read. Each layer must accept the broad layer of the other, and the pair
    // must also pass the group masks. A refusal by any of these tests drops the pair before any
    // shapes are compared.
    bool LayerPairFilter::needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const
    {
        u16 a = static_cast<u16>(proxy0->m_collisionFilterGroup);
        u16 b = static_cast<u16>(proxy1->m_collisionFilterGroup);
        return ObjectCollidesWithBroadPhase(a, BroadPhaseLayerOf(b)) &&
               ObjectCollidesWithBroadPhase(b, BroadPhaseLayerOf(a)) && ObjectLayersCollide(a, b, groupMasks);
    }

    // An id holds the slot index in its low bits and the slot's sequence above them. If slot 5 is
    // freed and used again, its sequence goes from 1 to 2, so an old id with sequence 1 finds
    // nothing instead of the new body.
    BodySlot* PhysicsWorldState::Find(BodyId id)
    {
        if (id == kInvalidId)
            return nullptr;
        u32 index = id & kSlotMask;
        if (index >= bodies.Size())
            return nullptr;
        BodySlot& slot = bodies[index];
        if (slot.body == nullptr || slot.sequence != (id >> kSlotBits))
            return nullptr;
        return &slot;
    }

    const BodySlot* PhysicsWorldState::Find(BodyId id) const
    {
        // The cast lets both overloads share one lookup; it holds only as long as the other one
        // changes nothing.
        return const_cast<PhysicsWorldState*>(this)->Find(id);
    }

    // Packs the two parts that Find takes apart. The index must be within the array, and the slot
    // need not hold a live body.
    BodyId PhysicsWorldState::IdOf(u32 index) const { return (bodies[index].sequence << kSlotBits) | index; }

    // An object from another world is refused first, because its index would point at an unrelated
    // slot here.
    BodyId PhysicsWorldState::IdOf(const btCollisionObject* object) const
    {
        if (object->getUserPointer() != this)
            return kInvalidId;
        u32 index = static_cast<u32>(object->getUserIndex());
        return index < bodies.Size() ? IdOf(index) : kInvalidId;
    }

    // Appends under the same mutex that TakeContactEvents holds while it drains the list.
    void PhysicsWorldState::Record(const ContactEvent& event)
    {
        eventMutex.Lock();
        events.PushBack(event);
        eventMutex.Unlock();
    }

    // Takes things down in the order of their dependencies: constraints refer to bodies, bodies to
    // shapes, and the world to its solver, broad phase, dispatcher and configuration. Each user
    // goes before what it uses.
    PhysicsWorldState::~PhysicsWorldState()
    {
        for (CharacterRecord& character : characters)
            delete character.shape;
        characters.Clear();
        for (JointRecord& joint : joints)
        {
            if (joint.constraint != nullptr)
            {
                world->removeConstraint(joint.constraint);
                delete joint.constraint;
            }
        }
        joints.Clear();
        for (BodySlot& slot : bodies)
        {
            if (slot.body != nullptr)
            {
                btRigidBody* body = slot.body;
                // Cleared before the removal, as in RemoveBody, so that contacts ending now report
                // a user value of 0. Recording them still works, since the event list outlives the
                // body of this destructor.
                slot.body = nullptr;
                world->removeRigidBody(body);
                delete body;
                DestroyShape(slot.shape);
            }
        }
        bodies.Clear();
        delete world;
        delete solver;
        delete broadphase;
        delete dispatcher;
        delete configuration;
    }

    PhysicsWorld::PhysicsWorld(core::Allocator& allocator, const PhysicsWorldSettings& settings)
    {
        // Taken before the state is created, so the destructor's release is matched even when that
        // allocation fails.
        AcquirePhysicsRuntime();
        m_state = core::MakeUnique<PhysicsWorldState>(&allocator);
        PhysicsWorldState* state = m_state.Get();
        // A failed allocation leaves a world without state. The other methods check for this and
        // then do nothing or return an empty result.
        if (state == nullptr)
            return;
        for (u32 i = 0; i < 32; ++i)
            state->layerFilter.groupMasks[i] = settings.groupMasks[i];
        // Capped at the slot mask so that every slot index fits into the index bits of an id.
        state->maxBodies = settings.maxBodies < kSlotMask ? settings.maxBodies : kSlotMask;
        state->configuration = new btDefaultCollisionConfiguration();
        state->dispatcher = new btCollisionDispatcher(state->configuration);
        state->broadphase = new btDbvtBroadphase();
        // Bullet keeps only the pointer. The filter is a member of the state and so lives until
        // the broad phase has been deleted.
        state->broadphase->getOverlappingPairCache()->setOverlapFilterCallback(&state->layerFilter);
        state->solver = new btSequentialImpulseConstraintSolver();
        state->world = new btDiscreteDynamicsWorld(state->dispatcher, state->broadphase, state->solver,
                                                   state->configuration);
        state->world->setGravity(ToBt(settings.gravity));
    }

    PhysicsWorld::~PhysicsWorld()
    {
        // The state goes first, because removing its bodies can still end contacts, and those need
        // the callbacks that the release may take away.
        m_state.Reset();
        ReleasePhysicsRuntime();
    }

    // Divides the time into equal substeps and applies pending targets, forces and motors in each
    // one. A zero, negative or non-finite time does nothing and keeps the pending input for the
    // next call. The result is 0 on every path.
    u32 PhysicsWorld::Step(f32 deltaTime, i32 collisionSteps)
    {
        PhysicsWorldState* state = m_state.Get();
        if (state == nullptr || !(deltaTime > 0.0f) || !IsFinite(deltaTime))
            return 0;
        i32 steps = collisionSteps < 1 ? 1 : collisionSteps;
        f32 sub = deltaTime / static_cast<f32>(steps);
        // Kept for SetJointMotor, which needs the substep length to turn a hinge limit into an
        // impulse.
        state->subStep = sub;
        for (i32 i = 0; i < steps; ++i)
        {
            // The fraction of the kinematic path reached at the end of this substep. Four substeps
            // give 0.25, 0.5, 0.75 and 1, so the last one lands on the target.
            btScalar t = btScalar(i + 1) / btScalar(steps);
            for (BodySlot& slot : state->bodies)
            {
                if (slot.body == nullptr)
                    continue;
                // Moving in parts gives contacts a steady motion to react to, instead of one jump
                // in the first substep. The path is interpolated for the body's own origin, and
                // the offset to Bullet's centre-of-mass pose is applied afterwards.
                if (slot.hasKinematicTarget)
                {
                    btTransform pose;
                    pose.setOrigin(slot.kinematicStart.getOrigin().lerp(slot.kinematicTarget.getOrigin(), t));
                    pose.setRotation(slot.kinematicStart.getRotation().slerp(slot.kinematicTarget.getRotation(), t));
                    slot.body->setWorldTransform(pose * slot.offset);
                }
                // Bullet clears the accumulated forces at the end of each stepSimulation call, so
                // the force is applied again in every substep to last for the whole step.
                if (!slot.pendingForce.isZero())
                    slot.body->applyCentralForce(slot.pendingForce);
            }
            // Hinge limits are impulses per substep and must follow its current length. A limit of
            // 120 gives 2 at 1/60 s and 1 at 1/120 s, so the motor keeps its strength when the
            // number of substeps changes.
            for (JointRecord& joint : state->joints)
            {
                if (joint.constraint != nullptr && joint.kind == JointKind::Hinge && joint.motorEnabled)
                    static_cast<btHingeConstraint*>(joint.constraint)
                        ->enableAngularMotor(true, joint.motorTarget, joint.motorLimit * sub);
            }
            // A maximum of 0 substeps makes Bullet advance once by exactly the given time, instead
            // of collecting time for fixed ticks of its own.
            state->world->stepSimulation(sub, 0);
            // Runs after each substep, so that the next one does not start from a broken pose.
            KeepFinite(*state);
        }
        // Forces and kinematic targets last for one Step. Callers that want a lasting push or
        // motion have to set them again before the next.
        for (BodySlot& slot : state->bodies)
        {
            slot.hasKinematicTarget = false;
            slot.pendingForce.setZero();
        }
        return 0;
    }

    // Events are appended in the order they were recorded, and whatever the caller already has in
    // the array is kept. The queue is emptied under the same lock, so each event is handed out
    // once.
    void PhysicsWorld::TakeContactEvents(core::Array<ContactEvent>& out)
    {
        PhysicsWorldState* state = m_state.Get();
        if (state == nullptr)
            return;
        state->eventMutex.Lock();
        for (const ContactEvent& event : state->events)
            out.PushBack(event);
        state->events.Clear();
        state->eventMutex.Unlock();
    }

    core::Float3 PhysicsWorld::GetGravity() const
    {
        return m_state ? FromBt(m_state->world->getGravity()) : core::Float3();
    }

    void PhysicsWorld::SetGravity(core::Float3 gravity)
    {
        if (m_state)
            m_state->world->setGravity(ToBt(gravity));
    }

    // The checks and the shape come first, so a refused body uses up no slot. From then on the
    // slot owns the shape and the Bullet body, and RemoveBody or the state's destructor frees
    // both.
    BodyId PhysicsWorld::CreateBody(const BodyDesc& desc)
    {
        PhysicsWorldState* state = m_state.Get();
        if (state == nullptr || state->liveBodies >= state->maxBodies)
            return kInvalidId;
        if (!IsFinite(desc.position) || !IsFinite(desc.rotation.x) || !IsFinite(desc.rotation.y) ||
            !IsFinite(desc.rotation.z) || !IsFinite(desc.rotation.w))
            return kInvalidId;
        BuiltShape built = BuildBodyShape(desc);
        if (built.shape == nullptr)
            return kInvalidId;

        MotionKind motion = desc.motion;
        // A shape that cannot move does not make the call fail: the body is created as static and
        // the change is logged.
        if (motion != MotionKind::Static && built.mustBeStatic)
        {
            core::Log(core::LogLevel::Error, "Physics",
                      "{} body over a mesh/plane/heightfield shape: such a shape can only be static (a moving body "
                      "needs a convex shape: box, sphere, capsule, convex hull) - simulated as STATIC",
                      motion == MotionKind::Kinematic ? "kinematic" : "dynamic");
            motion = MotionKind::Static;
        }
        // A motion value outside the known kinds is treated as dynamic.
        if (motion != MotionKind::Static && motion != MotionKind::Kinematic)
            motion = MotionKind::Dynamic;

        // To Bullet a mass of zero means that forces cannot move the body, which is what static
        // and kinematic bodies keep.
        btScalar mass = 0;
        btVector3 inertia(0, 0, 0);
        if (motion == MotionKind::Dynamic)
        {
            if (built.mass > 0 && std::isfinite(built.mass))
            {
                mass = built.mass;
                inertia = built.inertia;
                if (desc.mass > 0.0f && IsFinite(desc.mass))
                {
                    // Inertia grows in proportion to mass. If the shape gives 2 kg and 0.4 and the
                    // description asks for 5 kg, the factor is 2.5 and the inertia becomes 1. This
                    // line needs the old mass, so it comes before the assignment.
                    inertia *= btScalar(desc.mass) / mass;
                    mass = desc.mass;
                }
            }
            else
            {
                btVector3 lo;
                btVector3 hi;
                built.shape->getAabb(btTransform::getIdentity(), lo, hi);
                btVector3 size = hi - lo;
                // A minimum thickness keeps a flat shape from having no volume. Bounds of 1 by 0
                // by 1 become 1 by 0.01 by 1, which at a density of 1000 weighs 10 kg.
                for (int axis = 0; axis < 3; ++axis)
                    size[axis] = size[axis] > btScalar(0.01) ? size[axis] : btScalar(0.01);
                btScalar density = desc.density > 0.0f ? desc.density : 1000.0f;
                mass = density * size.x() * size.y() * size.z();
                if (desc.mass > 0.0f && IsFinite(desc.mass))
                    mass = desc.mass;
                // The inertia of a solid box about its centre, a twelfth of the mass times the
                // squares of the other two sides. A box of 1 by 2 by 3 with mass 12 gets 13, 10
                // and 5.
                inertia = btVector3(size.y() * size.y() + size.z() * size.z(),
                                    size.x() * size.x() + size.z() * size.z(),
                                    size.x() * size.x() + size.y() * size.y()) *
                          (mass / btScalar(12));
                core::Log(core::LogLevel::Warning, "Physics",
                          "dynamic body: its convex shape derives no mass (zero volume); using its bounds as a solid "
                          "box ({} kg)",
                          static_cast<f32>(mass));
            }
        }

        u32 index;
        // The slot freed last is reused first, and the array grows only when none is free.
        if (!state->freeSlots.IsEmpty())
        {
            index = state->freeSlots.Back();
            state->freeSlots.PopBack();
        }
        else
        {
            index = static_cast<u32>(state->bodies.Size());
            state->bodies.EmplaceBack();
        }
        BodySlot& slot = state->bodies[index];
        // A new sequence makes the ids of the slot's earlier body invalid. It is kept to 8 bits
        // and skips zero, so 255 is followed by 1.
        slot.sequence = (slot.sequence + 1) & 0xFFu;
        if (slot.sequence == 0)
            slot.sequence = 1;
        slot.shape = built.shape;
        slot.offset = built.offset;
        slot.userData = desc.userData;
        // Packs layer, trigger flag and collision group into the one value that LayerPairFilter
        // later reads back from the broad phase.
        slot.objectLayer = ObjectLayerOf(desc.layer, desc.isTrigger, desc.collisionGroup);
        slot.motion = motion;
        slot.isSensor = desc.isTrigger;
        slot.hasKinematicTarget = false;
        slot.pendingForce.setZero();

        // No motion state is given, so poses are written to and read from the body directly.
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, built.shape, inertia);
        // The description gives the pose of the body's origin, while Bullet wants that of the
        // centre of mass. The offset leads from one to the other, and GetBodyPositionAndRotation
        // applies its inverse.
        info.m_startWorldTransform = MakeTransform(desc.position, desc.rotation) * built.offset;
        info.m_friction = desc.friction;
        info.m_restitution = desc.restitution;
        info.m_linearDamping = btClamped(btScalar(desc.linearDamping), btScalar(0), btScalar(1));
        info.m_angularDamping = btClamped(btScalar(desc.angularDamping), btScalar(0), btScalar(1));
        btRigidBody* body = new btRigidBody(info);
        // Starts from the flags the constructor has set, since Bullet marks bodies without mass
        // itself and those marks must be kept.
        int flags = body->getCollisionFlags();
        if (motion == MotionKind::Kinematic)
        {
            flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
            // A kinematic body must not fall asleep, or it could stop following its targets when
            // it rests between moves.
            body->setActivationState(DISABLE_DEACTIVATION);
        }
        if (desc.isTrigger)
            flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
        body->setCollisionFlags(flags);
        // Sweeps the body once it moves more than half its bounding radius in a step, so that it
        // does not pass through thin obstacles. A radius of 1 gives a threshold of 0.5 and a swept
        // sphere of 0.5.
        if (motion == MotionKind::Dynamic && desc.continuousCollision)
        {
            btVector3 center;
            btScalar radius;
            built.shape->getBoundingSphere(center, radius);
            body->setCcdMotionThreshold(radius * btScalar(0.5));
            body->setCcdSweptSphereRadius(radius * btScalar(0.5));
        }
        // The contact callbacks get from a Bullet object back to its world and slot through these
        // two values, so they are set before the body enters the world.
        body->setUserPointer(state);
        body->setUserIndex(static_cast<int>(index));
        slot.body = body;
        slot.lastGood = body->getWorldTransform();
        // The group carries the object layer. The mask can stay at all bits, because
        // LayerPairFilter decides on the pairs.
        state->world->addRigidBody(body, static_cast<int>(slot.objectLayer), -1);
        if (motion == MotionKind::Static)
            body->setActivationState(ISLAND_SLEEPING);
        ++state->liveBodies;
        return state->IdOf(index);
    }

    // An unknown or stale id is ignored. Joints on the body have to be removed beforehand, as
    // their constraints hold references to it.
    void PhysicsWorld::RemoveBody(BodyId id)
    {
        PhysicsWorldState* state = m_state.Get();
        BodySlot* slot = state != nullptr ? state->Find(id) : nullptr;
        if (slot == nullptr)
            return;
        btRigidBody* body = slot->body;
        // Cleared first, so that the contacts ended by the removal no longer find the body.
        slot->body = nullptr;
        state->world->removeRigidBody(body);
        delete body;
        DestroyShape(slot->shape);
        slot->shape = nullptr;
        // The sequence stays as it is until the slot is used again. Until then the null body is
        // what makes the old id fail.
        state->freeSlots.PushBack(id & kSlotMask);
        --state->liveBodies;
    }

    u32 PhysicsWorld::GetBodyCount() const { return m_state ? m_state->liveBodies : 0; }

    // An id that finds no body gives default values, so the outputs are set in every case.
    void PhysicsWorld::GetBodyPositionAndRotation(BodyId id, core::Float3& position, core::Quaternion& rotation) const
    {
        const BodySlot* slot = m_state ? m_state->Find(id) : nullptr;
        if (slot == nullptr)
        {
            position = core::Float3();
            rotation = core::Quaternion();
            return;
        }
        // Undoes the centre-of-mass offset, so callers get back the pose they would pass to
        // CreateBody or SetBodyTransform.
        btTransform origin = slot->body->getWorldTransform() * slot->offset.inverse();
        position = FromBt(origin.getOrigin());
        rotation = FromBt(origin.getRotation());
    }

    u64 PhysicsWorld::GetBodyUserData(BodyId id) const
    {
        const BodySlot* slot = m_state ? m_state->Find(id) : nullptr;
        return slot != nullptr ? slot->userData : 0;
    }

    bool PhysicsWorld::IsBodyActive(BodyId id) const
    {
        const BodySlot* slot = m_state ? m_state->Find(id) : nullptr;
        return slot != nullptr && slot->motion != MotionKind::Static && slot->body->isActive();
    }

    // A missing body and a static one both give 0; callers that must tell them apart need another
    // query.
    u8 PhysicsWorld::GetBodyMotion(BodyId id) const
    {
        const BodySlot* slot = m_state ? m_state->Find(id) : nullptr;
        if (slot == nullptr || slot->motion == MotionKind::Static)
            return 0;
        return static_cast<u8>(slot->motion);
    }

    // Only records the move; the next Step carries it out over its whole duration, which is why dt
    // is not needed. A second call before that replaces the target, and bodies that are not
    // kinematic are left alone.
    void PhysicsWorld::MoveKinematic(BodyId id, core::Float3 position, core::Quaternion rotation, f32 dt)
    {
        static_cast<void>(dt);
        BodySlot* slot = m_state ? m_state->Find(id) : nullptr;
        if (slot == nullptr || slot->motion != MotionKind::Kinematic)
            return;
        slot->kinematicStart = slot->body->getWorldTransform() * slot->offset.inverse();
        slot->kinematicTarget = MakeTransform(position, rotation);
        slot->hasKinematicTarget = true;
    }

    // Places the body at once, without travelling there, and leaves its velocity as it was.
    void PhysicsWorld::SetBodyTransform(BodyId id, core::Float3 position, core::Quaternion rotation)
    {
        BodySlot* slot = m_state ? m_state->Find(id) : nullptr;
        if (slot == nullptr || !IsFinite(position))
            return;
        btTransform pose = MakeTransform(position, rotation) * slot->offset;
        slot->body->setWorldTransform(pose);
        // With the interpolation pose moved as well, Bullet does not take the jump for motion.
        slot->body->setInterpolationWorldTransform(pose);
        // Otherwise a later overflow could send the body back to where it was before the move.
        slot->lastGood = pose;
        // A pending target starts from the old place, so the next Step would drag the body back
        // there.
        slot->hasKinematicTarget = false;
        m_state->world->updateSingleAabb(slot->body);
        slot->body->activate(true);
    }

    void PhysicsWorld::AddForce(BodyId id, core::Float3 force)
    {
        BodySlot* slot = m_state ? m_state->Find(id) : nullptr;
        if (slot == nullptr || slot->motion != MotionKind::Dynamic || !IsFinite(force))
            return;
        // Forces add up until the next Step, which applies the sum in each of its substeps and
        // then clears it.
        slot->pendingForce += ToBt(force);
        slot->body->activate(true);
    }

    // Unlike a force, an impulse changes the velocity immediately: 10 on a body of 2 kg adds a
    // speed of 5. It acts at the centre of mass and so adds no spin.
    void PhysicsWorld::AddImpulse(BodyId id, core::Float3 impulse)
    {
        BodySlot* slot = m_state ? m_state->Find(id) : nullptr;
        if (slot == nullptr || slot->motion != MotionKind::Dynamic || !IsFinite(impulse))
            return;
        slot->body->applyCentralImpulse(ToBt(impulse));
        slot->body->activate(true);
    }

    void PhysicsWorld::SetLinearVelocity(BodyId id, core::Float3 velocity)
    {
        BodySlot* slot = m_state ? m_state->Find(id) : nullptr;
        if (slot == nullptr || slot->motion == MotionKind::Static || !IsFinite(velocity))
            return;
        btVector3 v = ToBt(velocity);
        // Speeds above 500 are scaled down with their direction kept: (600, 800, 0) has length
        // 1000 and becomes (300, 400, 0). The squared comparison avoids a square root in the usual
        // case.
        if (v.length2() > btScalar(500.0 * 500.0))
            v *= btScalar(500) / v.length();
        slot->body->setLinearVelocity(v);
        // Setting a zero velocity lets a sleeping body sleep on.
        if (!v.isZero())
            slot->body->activate(true);
    }

    core::Float3 PhysicsWorld::GetLinearVelocity(BodyId id) const
    {
        const BodySlot* slot = m_state ? m_state->Find(id) : nullptr;
        if (slot == nullptr || slot->motion == MotionKind::Static)
            return core::Float3();
        return FromBt(slot->body->getLinearVelocity());
    }

    core::Float3 PhysicsWorld::GetAngularVelocity(BodyId id) const
    {
        const BodySlot* slot = m_state ? m_state->Find(id) : nullptr;
        if (slot == nullptr || slot->motion == MotionKind::Static)
            return core::Float3();
        return FromBt(slot->body->getAngularVelocity());
    }

    f32 PhysicsWorld::GetBodyMass(BodyId id) const
    {
        const BodySlot* slot = m_state ? m_state->Find(id) : nullptr;
        // Bullet stores the inverse mass, where zero means immovable. The result is then 0 instead
        // of a division by zero.
        if (slot == nullptr || slot->motion != MotionKind::Dynamic || !(slot->body->getInvMass() > 0))
            return 0.0f;
        return static_cast<f32>(btScalar(1) / slot->body->getInvMass());
    }

    core::Float3 PhysicsWorld::GetBodyInverseInertia(BodyId id) const
    {
        const BodySlot* slot = m_state ? m_state->Find(id) : nullptr;
        if (slot == nullptr || slot->motion != MotionKind::Dynamic)
            return core::Float3();
        // These are the inverse values about the body's local axes, not turned into world space.
        return FromBt(slot->body->getInvInertiaDiagLocal());
    }

    // Appends the live bodies to the array in slot order. Since slots are reused, this need not be
    // the order in which they were created.
    void PhysicsWorld::ListBodies(core::Array<BodyId>& out) const
    {
        if (!m_state)
            return;
        for (u32 i = 0; i < m_state->bodies.Size(); ++i)
        {
            if (m_state->bodies[i].body != nullptr)
                out.PushBack(m_state->IdOf(i));
        }
    }
} // namespace physics
