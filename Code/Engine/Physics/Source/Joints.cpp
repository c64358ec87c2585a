// Joints: fixed, point, hinge and slider over the library's constraints, and a distance joint of our own.

#include "WorldState.h"

#include <cfloat>
#include <cmath>

namespace physics
{
    namespace
    {
        // Keeps the distance between two points (the bodies' centres of mass, or body A's and a
        // world point) within [min, max] with one row that acts only outside the range.
        class DistanceConstraint final : public btTypedConstraint
        {
        public:
            // The target point is stored in B's centre-of-mass frame, so it turns and moves with
            // B. For a joint to the world, B is Bullet's fixed body at the identity pose, so the
            // stored point equals the world point.
            DistanceConstraint(btRigidBody& a, btRigidBody& b, const btVector3& worldPointB, btScalar minDistance,
                               btScalar maxDistance)
                : btTypedConstraint(D6_SPRING_2_CONSTRAINT_TYPE, a, b),
                  m_localB(b.getCenterOfMassTransform().inverse()(worldPointB)),
                  m_min(minDistance),
                  m_max(maxDistance)
            {
            }

            // Bullet asks for the row count before it has the rows filled. A range of 1 to 3 gives
            // no row at distance 2, which leaves the bodies free, and one row at 3.5. Equal limits
            // keep the row at every distance, which makes the joint a rigid rod.
            void getInfo1(btConstraintInfo1* info) override
            {
                btScalar d = Distance();
                bool active = d < m_min || d > m_max || m_min == m_max;
                info->m_numConstraintRows = active ? 1 : 0;
                info->nub = active ? 5 : 6;
            }

            // Fills the single row that getInfo1 announced. The row measures relative velocity
            // along n, which points from B's point to A's centre, so a positive impulse drives the
            // two apart and a negative one pulls them together.
            void getInfo2(btConstraintInfo2* info) override
            {
                btVector3 pa = m_rbA.getCenterOfMassPosition();
                btVector3 pb = m_rbB.getCenterOfMassTransform()(m_localB);
                btVector3 delta = pa - pb;
                btScalar d = delta.length();
                // Coincident points have no direction between them. The up axis stands in, which
                // avoids a division by zero and still gives the solver a way to separate them.
                btVector3 n = d > SIMD_EPSILON ? delta / d : btVector3(0, 1, 0);
                btVector3 rb = pb - m_rbB.getCenterOfMassPosition();
                info->m_J1linearAxis[0] = n.x();
                info->m_J1linearAxis[1] = n.y();
                info->m_J1linearAxis[2] = n.z();
                // A is held at its centre of mass, so the lever arm is zero and the row puts no
                // torque on A.
                info->m_J1angularAxis[0] = 0;
                info->m_J1angularAxis[1] = 0;
                info->m_J1angularAxis[2] = 0;
                // B's point can lie off its centre. Its speed along n includes B's spin times rb
                // cross n, negated like the linear part because the row measures A minus B.
                btVector3 angularB = rb.cross(n);
                info->m_J2linearAxis[0] = -n.x();
                info->m_J2linearAxis[1] = -n.y();
                info->m_J2linearAxis[2] = -n.z();
                info->m_J2angularAxis[0] = -angularB.x();
                info->m_J2angularAxis[1] = -angularB.y();
                info->m_J2angularAxis[2] = -angularB.z();
                // Steps per second times the error reduction factor turns a distance error into
                // the speed that corrects that share of it in one step.
                btScalar k = info->fps * info->erp;
                // Too close: with a minimum of 2 and a distance of 1.5 the target speed is k * 0.5
                // apart. The lower limit of 0 lets the row push but not pull.
                if (d < m_min)
                {
                    info->m_constraintError[0] = k * (m_min - d);
                    info->m_lowerLimit[0] = 0;
                    info->m_upperLimit[0] = SIMD_INFINITY;
                }
                else if (d > m_max)
                {
                    // Too far: with a maximum of 3 and a distance of 3.5 the target speed is k *
                    // -0.5. The upper limit of 0 lets the row pull but not push, like a taut rope.
                    info->m_constraintError[0] = k * (m_max - d);
                    info->m_lowerLimit[0] = -SIMD_INFINITY;
                    info->m_upperLimit[0] = 0;
                }
                else
                {
                    // With a row present, this branch means that both limits are equal and the
                    // distance matches them. The error is then zero, and the open limits resist
                    // motion in both directions.
                    info->m_constraintError[0] = k * (m_min - d);
                    info->m_lowerLimit[0] = -SIMD_INFINITY;
                    info->m_upperLimit[0] = SIMD_INFINITY;
                }
            }

            // The base class requires both parameter methods. This constraint has nothing to tune
            // through them, so writes are dropped and reads give 0.
            void setParam(int, btScalar, int) override {}
            btScalar getParam(int, int) const override { return 0; }

        private:
            // Measures between the same two points as getInfo2, so the choice of having a row and
            // the content of that row agree.
            btScalar Distance() const
            {
                return (m_rbA.getCenterOfMassPosition() - m_rbB.getCenterOfMassTransform()(m_localB)).length();
            }

            btVector3 m_localB;
            // CreateJoint raises the maximum to the minimum where needed, so m_min <= m_max holds
            // here. The branches in getInfo2 rely on that.
            btScalar m_min;
            btScalar m_max;
        };

        // A frame at the world point whose x axis is the given unit axis.
        btTransform FrameWithX(const btVector3& point, const btVector3& axis)
        {
            btVector3 y;
            btVector3 z;
            // Builds two unit vectors perpendicular to the axis, which must already have unit
            // length. The matrix constructor takes its values row by row, so the three axes end up
            // as the columns of the basis.
            btPlaneSpace1(axis, y, z);
            btMatrix3x3 basis(axis.x(), y.x(), z.x(), axis.y(), y.y(), z.y(), axis.z(), y.z(), z.z());
            return btTransform(basis, point);
        }

        // An id that no longer resolves, or kInvalidId for a joint to the world, is skipped
        // quietly. Callers can therefore pass both ids of a record unchecked.
        void Wake(PhysicsWorldState& state, BodyId id)
        {
            BodySlot* slot = state.Find(id);
            if (slot != nullptr && slot->motion != MotionKind::Static)
                slot->body->activate(true);
        }

        // A joint id is a plain index into the joints array. Removed joints leave their record in
        // place with a null constraint, so that null marks a free slot and has to be tested along
        // with the range.
        JointRecord* FindJoint(PhysicsWorldState* state, u32 joint)
        {
            if (state == nullptr || joint >= state->joints.Size() || state->joints[joint].constraint == nullptr)
                return nullptr;
            return &state->joints[joint];
        }
    } // namespace

    // All inputs are checked before anything is allocated, so each early return leaves the world
    // unchanged. The constraint belongs to the joint record from then on, and RemoveJoint or the
    // state's destructor deletes it.
    u32 PhysicsWorld::CreateJoint(const JointDesc& desc)
    {
        PhysicsWorldState* state = m_state.Get();
        if (state == nullptr)
            return kInvalidId;
        BodySlot* a = state->Find(desc.bodyA);
        if (a == nullptr)
            return kInvalidId;
        BodySlot* b = nullptr;
        // Only kInvalidId asks for a joint to the world. An id that names a body which is gone
        // fails, so that a stale id does not silently pin A to the world.
        if (desc.bodyB != kInvalidId)
        {
            b = state->Find(desc.bodyB);
            if (b == nullptr || b == a)
                return kInvalidId;
        }
        if (!IsFinite(desc.anchor) || !IsFinite(desc.axis))
            return kInvalidId;
        btRigidBody& bodyA = *a->body;
        // Bullet's shared fixed body stands in for the world. It has no mass and sits at the
        // identity pose, so coordinates local to it are world coordinates.
        btRigidBody& bodyB = b != nullptr ? *b->body : btTypedConstraint::getFixedBody();
        btVector3 axis = ToBt(desc.axis);
        // An axis too short to normalize, such as a zero vector, is replaced by the up axis.
        if (!(axis.length2() > btScalar(FLT_MIN)))
            axis = btVector3(0, 1, 0);
        else
            axis.normalize();
        btVector3 anchor = ToBt(desc.anchor);
        const btTransform& ta = bodyA.getCenterOfMassTransform();
        const btTransform& tb = bodyB.getCenterOfMassTransform();

        btTypedConstraint* constraint = nullptr;
        switch (desc.kind)
        {
        case JointKind::Fixed:
        {
            // Holds the bodies in their pose at creation, about the midpoint of their centres.
            btTransform frame(btQuaternion::getIdentity(), (ta.getOrigin() + tb.getOrigin()) * btScalar(0.5));
            // Without a second body the midpoint would be taken with the world origin: a body at
            // (10, 0, 0) would get its frame at (5, 0, 0). The frame goes to A's own centre
            // instead.
            if (b == nullptr)
                frame.setOrigin(ta.getOrigin());
            // Both local frames come from the same world frame, so the joint starts without any
            // error to correct and the bodies do not jump.
            constraint = new btFixedConstraint(bodyA, bodyB, ta.inverse() * frame, tb.inverse() * frame);
            break;
        }
        case JointKind::Point:
            constraint = new btPoint2PointConstraint(bodyA, bodyB, ta.inverse()(anchor), tb.inverse()(anchor));
            break;
        case JointKind::Hinge:
        {
            btVector3 pivotA = ta.inverse()(anchor);
            btVector3 pivotB = tb.inverse()(anchor);
            // A direction needs only the rotation undone. The transpose of a rotation matrix is
            // its inverse, and the translation must stay out of it.
            btVector3 axisA = ta.getBasis().transpose() * axis;
            btVector3 axisB = tb.getBasis().transpose() * axis;
            btHingeConstraint* hinge = new btHingeConstraint(bodyA, bodyB, pivotA, pivotB, axisA, axisB, false);
            // A maximum below the minimum means no limits, and so does a NaN in either, since the
            // comparison then fails. The hinge keeps its default free range.
            if (desc.limitMax >= desc.limitMin)
                hinge->setLimit(desc.limitMin, desc.limitMax);
            constraint = hinge;
            break;
        }
        case JointKind::Slider:
        {
            // Bullet's slider moves along the x axis of its frames, hence the frame built around
            // the axis. Both frames coincide at creation, so travel is measured from the starting
            // pose: limits of -1 and 2 allow one unit back and two forward.
            btTransform frame = FrameWithX(ta.getOrigin(), axis);
            btSliderConstraint* slider =
                new btSliderConstraint(bodyA, bodyB, ta.inverse() * frame, tb.inverse() * frame, true);
            if (desc.limitMax >= desc.limitMin)
            {
                slider->setLowerLinLimit(desc.limitMin);
                slider->setUpperLinLimit(desc.limitMax);
            }
            else
            {
                // Lower above upper leaves the axis free.
                slider->setLowerLinLimit(1);
                slider->setUpperLinLimit(-1);
            }
            // Equal angular limits lock the rotation about the slide axis, leaving only the linear
            // motion.
            slider->setLowerAngLimit(0);
            slider->setUpperAngLimit(0);
            btScalar limit = IsFinite(desc.motorLimit) ? btFabs(desc.motorLimit) : btScalar(FLT_MAX);
            slider->setMaxLinMotorForce(limit);
            constraint = slider;
            break;
        }
        case JointKind::Distance:
        {
            btVector3 pa = ta.getOrigin();
            // The anchor serves only a joint to the world. Between two bodies the distance is
            // measured from centre to centre.
            btVector3 pb = b != nullptr ? tb.getOrigin() : anchor;
            btScalar current = (pa - pb).length();
            // A negative or non-finite limit means the distance at creation. For bodies 4 apart,
            // -1 and 6 give the range 4 to 6, and -1 for both gives a rod of length 4.
            btScalar lo = desc.minDistance < 0.0f || !IsFinite(desc.minDistance) ? current : desc.minDistance;
            btScalar hi = desc.maxDistance < 0.0f || !IsFinite(desc.maxDistance) ? current : desc.maxDistance;
            // A minimum of 5 with an open maximum at distance 4 would give the range 5 to 4.
            // Raising the maximum makes it a rod of length 5.
            if (hi < lo)
                hi = lo;
            constraint = new DistanceConstraint(bodyA, bodyB, pb, lo, hi);
            break;
        }
        default:
            return kInvalidId;
        }
        // The second argument turns off collision between the two joined bodies, which often
        // overlap at the joint.
        state->world->addConstraint(constraint, true);
        bodyA.activate(true);
        if (b != nullptr && b->motion != MotionKind::Static)
            b->body->activate(true);

        // The first free record is reused, so ids stay small. An id equal to the size means that
        // none was free and a record must be appended.
        u32 id = static_cast<u32>(state->joints.Size());
        for (u32 i = 0; i < state->joints.Size(); ++i)
        {
            if (state->joints[i].constraint == nullptr)
            {
                id = i;
                break;
            }
        }
        if (id == state->joints.Size())
            state->joints.EmplaceBack();
        // The reference is taken after the append, since growing the array may move its records.
        JointRecord& record = state->joints[id];
        record.constraint = constraint;
        record.kind = desc.kind;
        record.bodyA = desc.bodyA;
        record.bodyB = b != nullptr ? desc.bodyB : kInvalidId;
        record.motorEnabled = false;
        record.motorTarget = 0.0f;
        record.motorLimit = IsFinite(desc.motorLimit) ? std::fabs(desc.motorLimit) : FLT_MAX;
        // This has to come last: SetJointMotor finds the joint through its id and reads the kind,
        // the motor limit and the body ids from the finished record.
        if (desc.motorEnabled && (desc.kind == JointKind::Hinge || desc.kind == JointKind::Slider))
            SetJointMotor(id, true, desc.motorTargetVelocity);
        return id;
    }

    // The bodies are woken first, because the record that names them is reset at the end. The
    // constraint must leave the world before it is deleted, or the world would keep a dangling
    // pointer.
    void PhysicsWorld::RemoveJoint(u32 joint)
    {
        PhysicsWorldState* state = m_state.Get();
        JointRecord* record = FindJoint(state, joint);
        if (record == nullptr)
            return;
        Wake(*state, record->bodyA);
        Wake(*state, record->bodyB);
        state->world->removeConstraint(record->constraint);
        delete record->constraint;
        *record = JointRecord();
    }

    // Only hinges and sliders have a motor; for other kinds the call does nothing. A non-finite
    // target is refused even when the motor is being switched off.
    void PhysicsWorld::SetJointMotor(u32 joint, bool enabled, f32 targetVelocity)
    {
        PhysicsWorldState* state = m_state.Get();
        JointRecord* record = FindJoint(state, joint);
        if (record == nullptr || !IsFinite(targetVelocity))
            return;
        if (record->kind == JointKind::Hinge)
        {
            record->motorEnabled = enabled;
            record->motorTarget = targetVelocity;
            // Bullet's hinge motor takes a maximum impulse per step, so the torque limit is
            // multiplied by the length of the substep. A limit of 100 at 1/120 s allows about
            // 0.83. The slider takes a force and needs no such scaling.
            static_cast<btHingeConstraint*>(record->constraint)
                ->enableAngularMotor(enabled, targetVelocity, record->motorLimit * state->subStep);
        }
        else if (record->kind == JointKind::Slider)
        {
            record->motorEnabled = enabled;
            record->motorTarget = targetVelocity;
            btSliderConstraint* slider = static_cast<btSliderConstraint*>(record->constraint);
            slider->setPoweredLinMotor(enabled);
            slider->setTargetLinMotorVelocity(targetVelocity);
        }
        else
            return;
        // Switching the motor off or holding at zero speed does not wake sleeping bodies, as
        // neither asks them to start moving.
        if (enabled && targetVelocity != 0.0f)
        {
            Wake(*state, record->bodyA);
            Wake(*state, record->bodyB);
        }
    }

    // A joint to the world stores kInvalidId as its second body, so an invalid id has to be
    // excluded or it would match such joints.
    bool PhysicsWorld::JointUsesBody(u32 joint, BodyId body) const
    {
        const JointRecord* record = FindJoint(m_state.Get(), joint);
        return record != nullptr && body != kInvalidId && (record->bodyA == body || record->bodyB == body);
    }
} // namespace physics
