// Capsule characters: a kinematic mover over shape sweeps that slides along walls, steps up stairs,
// sticks to the floor going down, pushes dynamic bodies with a capped force and tracks the sensor
// bodies it overlaps.

#include "WorldState.h"

#include "Physics/PhysicsLayers.h"

#include <cmath>

namespace physics
{
    namespace
    {
        // Characters collide as dynamic bodies of group 0.
        constexpr u16 kCharacterLayer = 0x100;
        // Distance kept from geometry.
        constexpr btScalar kSkin = 0.02f;
        // Upper bound on the hits handled in one SlideMove; whatever is left of the move after the
        // fifth is dropped.
        constexpr int kSlideIterations = 5;
        // A stair probe must get at least this much farther than the plain slide before the step
        // is considered.
        constexpr btScalar kMinStepForward = 0.02f;
        // Larger than kSkin, so that a capsule resting at skin distance above the floor still
        // finds it.
        constexpr btScalar kGroundProbe = 0.06f;
        // Shortest probe across a stair. At 5 m/s and a dt of 1/60 s the move is only 0.083, so
        // the probe is stretched to 0.15.
        constexpr btScalar kStepProbe = 0.15f;

        // Decides what stops a character: sensors do not, and everything else must pass both the
        // broad-phase rule and the layer and group rule.
        bool SolidFor(const PhysicsWorldState& state, btBroadphaseProxy* proxy)
        {
            const btCollisionObject* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
            if (object != nullptr && (object->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) != 0)
                return false;
            // The proxy's filter group holds the body's object layer, which is what both layer
            // tests below expect.
            u16 layer = static_cast<u16>(proxy->m_collisionFilterGroup);
            return ObjectCollidesWithBroadPhase(kCharacterLayer, BroadPhaseLayerOf(layer)) &&
                   ObjectLayersCollide(kCharacterLayer, layer, state.layerFilter.groupMasks);
        }

        struct CharacterSweep final : btCollisionWorld::ClosestConvexResultCallback
        {
            CharacterSweep(const PhysicsWorldState& state, const btVector3& from, const btVector3& to)
                : ClosestConvexResultCallback(from, to), m_state(state)
            {
            }
            // Replaces Bullet's own group and mask test with the engine's layer rules.
            bool needsCollision(btBroadphaseProxy* proxy) const override { return SolidFor(m_state, proxy); }
            const PhysicsWorldState& m_state;
        };

        // Penetrations with solid bodies (recovery) or overlaps with sensors (trigger tracking).
        struct CharacterContacts final : btCollisionWorld::ContactResultCallback
        {
            CharacterContacts(const PhysicsWorldState& state, const btCollisionObject* self, bool sensors)
                : m_state(state), m_self(self), m_sensors(sensors)
            {
            }
            bool needsCollision(btBroadphaseProxy* proxy) const override
            {
                if (!m_sensors)
                    return SolidFor(m_state, proxy);
                // Sensor mode looks at the no-response flag alone; layers and group masks play no
                // part.
                const btCollisionObject* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
                return object != nullptr &&
                       (object->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) != 0;
            }
            btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* a, int, int,
                                     const btCollisionObjectWrapper* b, int, int) override
            {
                // Bullet may pass the pair in either order. Its normal points from B to A, so it
                // is negated when the character is B; afterwards it points from the other body
                // towards the character.
                bool swapped = b->getCollisionObject() == m_self;
                const btCollisionObject* other = swapped ? a->getCollisionObject() : b->getCollisionObject();
                btVector3 normal = swapped ? -point.m_normalWorldOnB : point.m_normalWorldOnB;
                if (m_sensors)
                {
                    // A positive distance means the surfaces are still apart, which does not count
                    // as an overlap.
                    if (point.getDistance() > 0)
                        return 0;
                    BodyId id = m_state.IdOf(other);
                    if (id == kInvalidId)
                        return 0;
                    // One body can report several contact points. Keeping only the first holds
                    // m_bodies free of duplicates and index for index in step with m_points.
                    for (BodyId seen : m_bodies)
                    {
                        if (seen == id)
                            return 0;
                    }
                    m_bodies.PushBack(id);
                    m_points.PushBack(swapped ? point.m_positionWorldOnA : point.m_positionWorldOnB);
                    return 0;
                }
                // Penetrations up to a millimetre are tolerated. Deeper ones are summed over the
                // contact points, so two points 0.01 deep on a level floor give an upward push of
                // 0.02.
                if (point.getDistance() < -btScalar(0.001))
                    m_push += normal * (-point.getDistance());
                return 0;
            }
            const PhysicsWorldState& m_state;
            const btCollisionObject* m_self;
            bool m_sensors;
            core::Array<BodyId> m_bodies;
            core::Array<btVector3> m_points;
            btVector3 m_push{0, 0, 0};
        };

        struct SweepHit
        {
            bool hit = false;
            btScalar fraction = 1;
            btVector3 normal{0, 1, 0};
            btVector3 point{0, 0, 0};
            const btCollisionObject* object = nullptr;
        };

        // Sweeps the upright capsule and returns the closest solid hit. The fraction is relative
        // to the whole way from from to to, before any skin is subtracted.
        SweepHit Sweep(PhysicsWorldState& state, CharacterRecord& c, const btVector3& from, const btVector3& to)
        {
            SweepHit result;
            // Moves shorter than a millionth of a metre count as no hit, as they give the sweep no
            // usable direction.
            if ((to - from).length2() < btScalar(1e-12))
                return result;
            btTransform start(btQuaternion::getIdentity(), from);
            btTransform end(btQuaternion::getIdentity(), to);
            CharacterSweep callback(state, from, to);
            state.world->convexSweepTest(c.shape, start, end, callback, 0);
            if (!callback.hasHit())
                return result;
            result.hit = true;
            result.fraction = callback.m_closestHitFraction;
            // A degenerate normal is replaced by straight up, because callers project onto it and
            // compare its y with the slope limit.
            result.normal = callback.m_hitNormalWorld.length2() > btScalar(1e-12) ? callback.m_hitNormalWorld.normalized()
                                                                                   : btVector3(0, 1, 0);
            result.point = callback.m_hitPointWorld;
            result.object = callback.m_hitCollisionObject;
            return result;
        }

        // Pushes a dynamic body hit while moving, with a force capped by the character's strength.
        void Push(PhysicsWorldState& state, CharacterRecord& c, const SweepHit& hit, const btVector3& velocity, f32 dt)
        {
            // Static and kinematic bodies, and objects without a live slot, are left alone.
            BodySlot* slot = state.Find(state.IdOf(hit.object));
            if (slot == nullptr || slot->motion != MotionKind::Dynamic)
                return;
            // The normal points towards the character, so a positive value is the speed into the
            // surface; moving along or away from it pushes nothing.
            btScalar approach = -velocity.dot(hit.normal);
            if (approach <= 0)
                return;
            // The impulse that would use up the character's momentum, capped by force times time.
            // With mass 70, approach 5, strength 100 and dt 1/60, 350 is cut to about 1.67.
            btScalar impulse = btMin(btScalar(c.mass) * approach, btScalar(c.maxStrength) * dt);
            if (impulse <= 0)
                return;
            // A sleeping body has to be woken first, or the impulse would not move it.
            slot->body->activate(true);
            // The offset from the centre of mass lets an off-centre hit turn the body as well as
            // shift it.
            slot->body->applyImpulse(-hit.normal * impulse, hit.point - slot->body->getCenterOfMassPosition());
        }

        // Moves along delta, sliding along what it hits; reports a blocking steep surface.
        btVector3 SlideMove(PhysicsWorldState& state, CharacterRecord& c, btVector3 position, btVector3 delta, f32 dt,
                            bool& blockedBySteep)
        {
            blockedBySteep = false;
            // Taken from the full move before any sliding, so each push in the loop sees the
            // original speed. A dt of 0 gives zero velocity and therefore no pushes.
            btVector3 velocity = dt > 0 ? delta / dt : btVector3(0, 0, 0);
            for (int i = 0; i < kSlideIterations; ++i)
            {
                btScalar length = delta.length();
                if (length < btScalar(1e-5))
                    break;
                SweepHit hit = Sweep(state, c, position, position + delta);
                if (!hit.hit)
                {
                    position += delta;
                    break;
                }
                btVector3 direction = delta / length;
                // Stops kSkin short of the contact: a move of 0.1 hit at fraction 0.5 advances
                // 0.03. If less than the skin is left, the position stays where it is.
                btScalar travel = length * hit.fraction - kSkin;
                if (travel > 0)
                    position += direction * travel;
                Push(state, c, hit, velocity, dt);
                if (hit.normal.y() < c.cosMaxSlope)
                    blockedBySteep = true;
                // Measured from the contact itself, so the distance held back for the skin is not
                // added to the slide.
                btVector3 remaining = delta * (1 - hit.fraction);
                // A steep surface met while moving sideways acts as a wall: no climbing along it.
                btVector3 normal = hit.normal;
                if (delta.y() == 0 && normal.y() < c.cosMaxSlope)
                {
                    normal.setY(0);
                    // A flat ceiling's normal has no sideways part and would flatten to zero
                    // length; the original normal is used then.
                    normal = normal.length2() > btScalar(1e-8) ? normal.normalized() : hit.normal;
                }
                // Removes the part of the motion that goes into the surface. For (0.1, 0, 0)
                // against the normal (-0.707, 0, 0.707), (0.05, 0, 0.05) is left to slide along
                // the wall.
                remaining -= normal * remaining.dot(normal);
                delta = remaining;
            }
            return position;
        }

        // Moves the character out of solid bodies before it sweeps, for instance when a body has
        // moved into it. Each of the up to four rounds tests again from the corrected position and
        // ends early once the push is negligible.
        void Recover(PhysicsWorldState& state, CharacterRecord& c)
        {
            // A temporary object that is never added to the world; it borrows the character's
            // shape and does not delete it.
            btCollisionObject probe;
            probe.setCollisionShape(c.shape);
            for (int i = 0; i < 4; ++i)
            {
                probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), c.position));
                CharacterContacts contacts(state, &probe, false);
                state.world->contactTest(&probe, contacts);
                if (contacts.m_push.length2() < btScalar(1e-8))
                    break;
                c.position += contacts.m_push;
            }
        }

        // Classifies the floor within kGroundProbe below the capsule. It sets only InAir, OnGround
        // and OnSteepGround.
        void DetectGround(PhysicsWorldState& state, CharacterRecord& c)
        {
            SweepHit hit = Sweep(state, c, c.position, c.position - btVector3(0, kGroundProbe, 0));
            if (!hit.hit)
            {
                c.ground = CharacterGroundState::InAir;
                c.groundNormal = btVector3(0, 1, 0);
                return;
            }
            c.groundNormal = hit.normal;
            // With the limit at 50 degrees the cosine is about 0.643: a 30 degree slope (0.866) is
            // walkable, a 60 degree one (0.5) is steep.
            c.ground = hit.normal.y() >= c.cosMaxSlope ? CharacterGroundState::OnGround
                                                       : CharacterGroundState::OnSteepGround;
        }

        // Compares the sensors touched now with those of the last update and records the
        // differences; a sensor touched both times records nothing. The test is made at the end
        // position only.
        void TrackTriggers(PhysicsWorldState& state, CharacterRecord& c, const btVector3& start)
        {
            btCollisionObject probe;
            probe.setCollisionShape(c.shape);
            probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), c.position));
            CharacterContacts contacts(state, &probe, true);
            state.world->contactTest(&probe, contacts);
            // Hit order: the sensor reached first along the move comes first.
            btVector3 move = c.position - start;
            core::Array<BodyId>& now = contacts.m_bodies;
            core::Array<btVector3>& points = contacts.m_points;
            // Insertion sort by the contact point's distance along the move, swapping ids and
            // points together. Without movement every key is 0 and the reported order stays.
            for (usize i = 1; i < now.Size(); ++i)
            {
                for (usize j = i; j > 0 && (points[j] - start).dot(move) < (points[j - 1] - start).dot(move); --j)
                {
                    BodyId id = now[j];
                    now[j] = now[j - 1];
                    now[j - 1] = id;
                    btVector3 p = points[j];
                    points[j] = points[j - 1];
                    points[j - 1] = p;
                }
            }
            auto contains = [](const core::Array<BodyId>& set, BodyId id) {
                for (BodyId other : set)
                {
                    if (other == id)
                        return true;
                }
                return false;
            };
            auto record = [&](ContactEventKind kind, BodyId body) {
                ContactEvent event;
                event.kind = kind;
                event.bodyA = body;
                event.bodyB = kInvalidId;
                // The slot can be gone when the exit of a removed sensor is reported; its user
                // value is then 0.
                const BodySlot* slot = state.Find(body);
                event.userDataA = slot != nullptr ? slot->userData : 0;
                event.userDataB = c.userData;
                event.point = FromBt(c.position);
                state.Record(event);
            };
            // Enters are recorded before exits, so going straight from one sensor to another
            // reports the new one first.
            for (BodyId id : now)
            {
                if (!contains(c.overlaps, id))
                    record(ContactEventKind::TriggerEnter, id);
            }
            for (BodyId id : c.overlaps)
            {
                if (!contains(now, id))
                    record(ContactEventKind::TriggerExit, id);
            }
            // Must come after both loops, which still need the old set.
            c.overlaps = std::move(now);
        }

        // A null shape marks a free slot, so freed and out-of-range ids miss alike. The pointer is
        // good only until CreateCharacter grows the table.
        CharacterRecord* FindCharacter(PhysicsWorldState* state, u32 id)
        {
            if (state == nullptr || id >= state->characters.Size() || state->characters[id].shape == nullptr)
                return nullptr;
            return &state->characters[id];
        }
    } // namespace

    u32 PhysicsWorld::CreateCharacter(const CharacterDesc& desc)
    {
        PhysicsWorldState* state = m_state.Get();
        if (state == nullptr || !IsPositiveSize(desc.radius) || !IsPositiveSize(desc.halfHeight) ||
            !IsFinite(desc.position) || !IsFinite(desc.maxSlopeDegrees) || !IsFinite(desc.mass) ||
            !IsFinite(desc.maxStrength) || !IsFinite(desc.stepUp) || !IsFinite(desc.stepDown))
            return kInvalidId;
        // Starts as the append position; the loop replaces it with the first free slot, if there
        // is one.
        u32 id = static_cast<u32>(state->characters.Size());
        for (u32 i = 0; i < state->characters.Size(); ++i)
        {
            if (state->characters[i].shape == nullptr)
            {
                id = i;
                break;
            }
        }
        if (id == state->characters.Size())
            state->characters.EmplaceBack();
        CharacterRecord& c = state->characters[id];
        // Clears the former occupant's velocity, ground state and overlaps from a reused slot.
        c = CharacterRecord();
        // Bullet takes the length of the straight part, without the caps. Radius 0.35 and half
        // height 0.55 give a straight part of 1.1 and a total height of 1.8. The record owns the
        // shape until RemoveCharacter.
        c.shape = new btCapsuleShape(desc.radius, 2.0f * desc.halfHeight);
        c.position = ToBt(desc.position);
        c.radius = desc.radius;
        c.halfHeight = desc.halfHeight;
        c.maxSlopeRadians = desc.maxSlopeDegrees * 0.017453292f;
        // Kept as a cosine so that slopes can be tested directly against a unit normal's y.
        c.cosMaxSlope = std::cos(c.maxSlopeRadians);
        c.mass = desc.mass;
        c.maxStrength = desc.maxStrength;
        // Negative step heights become 0, which switches off stair stepping here and floor
        // sticking below.
        c.stepUp = desc.stepUp > 0.0f ? desc.stepUp : 0.0f;
        c.stepDown = desc.stepDown > 0.0f ? desc.stepDown : 0.0f;
        c.userData = desc.userData;
        return id;
    }

    void PhysicsWorld::RemoveCharacter(u32 character)
    {
        CharacterRecord* c = FindCharacter(m_state.Get(), character);
        if (c == nullptr)
            return;
        // The record does not free its shape itself, so this has to precede the reset. The reset
        // nulls the pointer, which frees the slot.
        delete c->shape;
        *c = CharacterRecord();
    }

    // Frees the capsule, moves it sideways (with a stair step if needed), then vertically, sticks
    // it to the floor, and finally refreshes ground state and triggers. The order matters: each
    // stage starts from the position the one before it left.
    void PhysicsWorld::UpdateCharacter(u32 character, f32 dt)
    {
        PhysicsWorldState* state = m_state.Get();
        CharacterRecord* c = FindCharacter(state, character);
        // Written as a negation so that a NaN dt is refused too.
        if (c == nullptr || !(dt > 0.0f) || !IsFinite(dt))
            return;
        btVector3 start = c->position;
        // Read now, because DetectGround overwrites the state further down; these flags describe
        // the end of the previous update.
        bool wasOnGround = c->ground == CharacterGroundState::OnGround;
        bool wasSupported = c->ground != CharacterGroundState::InAir;
        Recover(*state, *c);
        btVector3 move = c->velocity * dt;
        // Splitting the move gives the sideways part a y of exactly 0, the condition under which
        // SlideMove treats steep surfaces as walls.
        btVector3 horizontal(move.x(), 0, move.z());
        btVector3 vertical(0, move.y(), 0);

        bool blocked = false;
        btVector3 before = c->position;
        btVector3 moved = SlideMove(*state, *c, before, horizontal, dt, blocked);
        // Stepping needs support from the last update, so a character in the air does not climb
        // ledges. The length test also protects the division by length below.
        if (blocked && wasSupported && c->stepUp > 0.0f && horizontal.length2() > 0)
        {
            // Stair step: up, a probe across (at least kStepProbe, so that the rounded bottom clears
            // the edge), then down: walkable ground there means the step is taken.
            SweepHit up = Sweep(*state, *c, before, before + btVector3(0, c->stepUp, 0));
            // Under a low ceiling the rise shrinks: stepUp 0.4 blocked at fraction 0.5 gives 0.18.
            btScalar rise = up.hit ? btMax(btScalar(0), c->stepUp * up.fraction - kSkin) : btScalar(c->stepUp);
            btVector3 raised = before + btVector3(0, rise, 0);
            btScalar length = horizontal.length();
            btVector3 probe = horizontal * (btMax(length, kStepProbe) / length);
            bool blockedHigh = false;
            btVector3 probed = SlideMove(*state, *c, raised, probe, dt, blockedHigh);
            SweepHit land = Sweep(*state, *c, probed, probed - btVector3(0, rise + kSkin, 0));
            // Progress is compared in the horizontal plane only, as the raised path also differs
            // in height.
            btVector3 flatBefore(moved.x() - before.x(), 0, moved.z() - before.z());
            btVector3 flatProbe(probed.x() - before.x(), 0, probed.z() - before.z());
            if (land.hit && land.normal.y() >= c->cosMaxSlope &&
                flatProbe.length() > flatBefore.length() + kMinStepForward)
            {
                // The probe only decides; the step itself repeats the slide with the frame's real
                // distance, so climbing does not speed the character up.
                btVector3 across = SlideMove(*state, *c, raised, horizontal, dt, blockedHigh);
                SweepHit down = Sweep(*state, *c, across, across - btVector3(0, rise + kSkin, 0));
                // Lowers the capsule to skin distance above the tread: a rise of 0.4 with a hit at
                // fraction 0.5 drops 0.19. With nothing below, the whole rise is taken back.
                btScalar drop = down.hit ? btMax(btScalar(0), (rise + kSkin) * down.fraction - kSkin) : rise;
                moved = across - btVector3(0, drop, 0);
            }
        }
        bool blockedVertical = false;
        // Falls and jumps run after the sideways move, so the floor is looked for under the new
        // place.
        c->position = SlideMove(*state, *c, moved, vertical, dt, blockedVertical);

        // Stick to the floor when walking down.
        if (wasOnGround && c->velocity.y() <= 0 && c->stepDown > 0.0f)
        {
            SweepHit down = Sweep(*state, *c, c->position, c->position - btVector3(0, c->stepDown, 0));
            // Without walkable ground in reach the character is left where it is and simply falls.
            if (down.hit && down.normal.y() >= c->cosMaxSlope)
            {
                // With stepDown 0.5 and a hit at fraction 0.3, the character is lowered by 0.13
                // and keeps the skin distance.
                btScalar drop = btMax(btScalar(0), c->stepDown * down.fraction - kSkin);
                c->position -= btVector3(0, drop, 0);
            }
        }
        DetectGround(*state, *c);
        // A landed character loses its downward speed, so it is not carried into later updates. On
        // steep ground it is kept, and the character goes on sliding.
        if (c->ground == CharacterGroundState::OnGround && c->velocity.y() < 0)
            c->velocity.setY(0);
        TrackTriggers(*state, *c, start);
    }

    core::Float3 PhysicsWorld::GetCharacterPosition(u32 character) const
    {
        const CharacterRecord* c = FindCharacter(m_state.Get(), character);
        return c != nullptr ? FromBt(c->position) : core::Float3();
    }

    // Places the character without a sweep and leaves velocity, ground state and overlaps alone;
    // the next UpdateCharacter resolves penetration and reports the trigger changes.
    void PhysicsWorld::SetCharacterPosition(u32 character, core::Float3 position)
    {
        CharacterRecord* c = FindCharacter(m_state.Get(), character);
        if (c != nullptr && IsFinite(position))
            c->position = ToBt(position);
    }

    core::Float3 PhysicsWorld::GetCharacterVelocity(u32 character) const
    {
        const CharacterRecord* c = FindCharacter(m_state.Get(), character);
        return c != nullptr ? FromBt(c->velocity) : core::Float3();
    }

    // The velocity persists between updates; UpdateCharacter itself changes it only by zeroing a
    // downward y on walkable ground.
    void PhysicsWorld::SetCharacterVelocity(u32 character, core::Float3 velocity)
    {
        CharacterRecord* c = FindCharacter(m_state.Get(), character);
        if (c != nullptr && IsFinite(velocity))
            c->velocity = ToBt(velocity);
    }

    void PhysicsWorld::SetCharacterMaxStrength(u32 character, f32 maxStrength)
    {
        CharacterRecord* c = FindCharacter(m_state.Get(), character);
        // A value of 0 or below makes the impulse cap in Push non-positive, so the character then
        // pushes nothing.
        if (c != nullptr && IsFinite(maxStrength))
            c->maxStrength = maxStrength;
    }

    // The state found by the last UpdateCharacter, not a fresh test; a missing character reads as
    // InAir.
    CharacterGroundState PhysicsWorld::GetCharacterGroundState(u32 character) const
    {
        const CharacterRecord* c = FindCharacter(m_state.Get(), character);
        return c != nullptr ? c->ground : CharacterGroundState::InAir;
    }

    core::Float3 PhysicsWorld::GetCharacterGroundNormal(u32 character) const
    {
        const CharacterRecord* c = FindCharacter(m_state.Get(), character);
        // Steep ground still returns its real normal; a near-zero one is replaced because it could
        // not be normalised.
        if (c == nullptr || c->ground == CharacterGroundState::InAir || c->groundNormal.length2() <= btScalar(1e-6))
            return core::Float3(0.0f, 1.0f, 0.0f);
        return FromBt(c->groundNormal.normalized());
    }
} // namespace physics
