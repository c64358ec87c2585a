/*
 * Implements the per-frame behaviours that change live particles: forces, drag, collisions and
 * curves over a particle's life. RegisterStreams adds the streams a behaviour needs beyond
 * Position, Age and Lifetime, which the storage makes itself. Apply then fetches raw stream
 * pointers, leaves the particles alone when a required stream is null, and edits elements 0 to
 * Count() - 1 in place. The behaviours share nothing but those streams, so their order matters:
 * forces add to Velocity, while the speed, colour, alpha and size curves overwrite what ran
 * before. Nothing here advances a position by its velocity; collision alone writes positions, to
 * push particles out of shapes.
 */
#include "Core/Math/Math.h"
#include "Particles/ParticleModules.h"
#include "Serialization/VectorFields.h"

namespace particles
{
    using core::Math;

    namespace
    {
        // Several behaviours may ask for the same stream: AddStream leaves an occupied slot alone,
        // so the calls can be repeated in any order.
        void AddVelocity(ParticleStorage& storage) { storage.AddStream(ParticleStreamId::Velocity, ParticleStreamKind::Float3); }
        void AddColor(ParticleStorage& storage) { storage.AddStream(ParticleStreamId::Color, ParticleStreamKind::Float4); }

        // Moves p out along n by |s| and reflects the normal part of v, scaled by bounce.
        struct Contact
        {
            // Share of the approach speed given back along the normal: 0 stops the particle at the
            // surface, 1 mirrors it.
            f32 bounce;
            // Share of the sliding velocity lost in one contact: 0 slides freely, 1 stops the
            // slide.
            f32 friction;
            // Share of the remaining life one contact uses up; 0 or less turns this off.
            f32 lifetimeLoss;
            // Either pointer may be null, in which case contacts cost no lifetime.
            f32* ages;
            const f32* lifetimes;

            // Expects a unit n pointing out of the shape and a negative s, the penetration depth.
            // With n (0, 1, 0), v (4, -10, 0), bounce 0.5 and friction 0.25, vn is -10, the slide
            // 4 becomes 3 and the normal part becomes +5, so v ends as (3, 5, 0).
            void Resolve(i32 i, Float3& p, Float3& v, Float3 n, f32 s) const
            {
                p = Float3::Sub(p, Float3::Mul(n, s));
                f32 vn = Float3::Dot(n, v);
                // A particle already leaving the surface has its position corrected but keeps its
                // velocity; reflecting it again would send it back into the shape.
                if (vn >= 0.0f)
                    return;
                v = Float3::Sub(Float3::Mul(Float3::Sub(v, Float3::Mul(n, vn)), 1.0f - friction), Float3::Mul(n, vn * bounce));
                // Ageing goes through the Age stream so that normal expiry removes the particle.
                // Age 1 of lifetime 5 with a loss of 0.5 becomes 3; a loss of 1 makes age equal
                // lifetime, which RemoveExpired counts as expired.
                if (lifetimeLoss > 0.0f && ages != nullptr && lifetimes != nullptr)
                    ages[i] = ages[i] + (lifetimes[i] - ages[i]) * lifetimeLoss;
            }
        };
        // The curve kinds evaluate a chunk of normalised ages at a time.
        constexpr i32 kAgeChunk = 256;

        // Calls body(start, t, m) for consecutive runs, where t[j] belongs to particle start + j;
        // 600 particles give runs of 256, 256 and 88. The count and the age pointers are read
        // once, so body must not spawn or remove particles, and t is overwritten by the next run.
        template <class Body>
        void ForAgeChunks(ParticleStorage& storage, Body body)
        {
            NormalizedAges age = storage.NormalizedAgeReader();
            f32 t[kAgeChunk];
            for (i32 start = 0, n = storage.Count(); start < n; start += kAgeChunk)
            {
                i32 m = n - start < kAgeChunk ? n - start : kAgeChunk;
                // Without ages or lifetimes the particles count as being at the end of their life,
                // the same answer NormalizedAges gives.
                if (age.ages == nullptr || age.lifetimes == nullptr)
                {
                    for (i32 j = 0; j < m; ++j)
                        t[j] = 1.0f;
                }
                else
                {
                    // NormalizedAges without branches, so that the loop vectorises.
                    const f32* ages = age.ages + start;
                    const f32* lifetimes = age.lifetimes + start;
                    for (i32 j = 0; j < m; ++j)
                    {
                        f32 lifetime = lifetimes[j];
                        // The division runs even for a lifetime of 0; whatever it yields is thrown
                        // away by the select on lifetime below.
                        f32 fraction = ages[j] / lifetime;
                        // Written as "less than 1, else 1" so that a NaN fraction also ends as 1.
                        f32 clamped = fraction < 1.0f ? fraction : 1.0f;
                        t[j] = lifetime > 0.0f ? clamped : 1.0f;
                    }
                }
                body(start, t, m);
            }
        }
    } // namespace


    // Alpha over lifetime: the alpha is set, not multiplied.
    void AlphaOverLifetimeBehavior::RegisterStreams(ParticleStorage& storage) { AddColor(storage); }
    void AlphaOverLifetimeBehavior::Apply(ParticleStorage& storage, const ParticleUpdateContext&)
    {
        // A curve without keys leaves the alpha as it was instead of clearing it.
        Float4ParticleStream* colors = storage.Colors();
        if (colors == nullptr || !curve.HasKeys())
            return;
        Float4* c = colors->Data();
        ForAgeChunks(storage, [&](i32 start, const f32* t, i32 m) {
            f32 alpha[kAgeChunk];
            curve.EvaluateMany(t, alpha, m);
            // Only w is written, so the colour set by an initialiser or an earlier behaviour
            // survives.
            for (i32 j = 0; j < m; ++j)
                c[start + j].w = alpha[j];
        });
    }
    void AlphaOverLifetimeBehavior::Serialize(core::Serializer& s) { SerializeField(s, "curve", curve); }

    void AttractorBehavior::RegisterStreams(ParticleStorage& storage) { AddVelocity(storage); }
    void AttractorBehavior::Apply(ParticleStorage& storage, const ParticleUpdateContext& context)
    {
        Float3ParticleStream* positions = storage.Positions();
        Float3ParticleStream* velocities = storage.Velocities();
        if (positions == nullptr || velocities == nullptr)
            return;
        // The pointers are fetched anew in each Apply because growing the storage resizes the
        // arrays and can move them.
        Float3* p = positions->Data();
        Float3* v = velocities->Data();
        for (i32 i = 0, n = storage.Count(); i < n; ++i)
        {
            Float3 d = Float3::Sub(position, p[i]);
            f32 length = Float3::Length(d);
            // This close to the target the direction is undefined and dividing by the length could
            // blow up, so the particle is left alone for this update.
            if (length < 0.0001f)
                continue;
            f32 f = strength;
            // Full strength within the radius, then falling with distance: strength 10 and radius
            // 2 give 2.5 at a distance of 8. Both forms agree at the radius itself, so the pull
            // has no jump there. A radius of 0 or less means full strength at any distance.
            if (radius > 0.0f && length > radius)
                f = strength * radius / length;
            v[i] = Float3::Add(v[i], Float3::Mul(Float3::Div(d, length), f * context.deltaTime));
        }
    }
    void AttractorBehavior::Serialize(core::Serializer& s)
    {
        s.Field("strength", strength);
        core::VectorField(s, "position", position);
        s.Field("radius", radius);
    }

    void CollisionBehavior::RegisterStreams(ParticleStorage& storage) { AddVelocity(storage); }
    void CollisionBehavior::Apply(ParticleStorage& storage, const ParticleUpdateContext&)
    {
        Float3ParticleStream* positions = storage.Positions();
        Float3ParticleStream* velocities = storage.Velocities();
        if (positions == nullptr || velocities == nullptr)
            return;
        FloatParticleStream* ages = storage.Ages();
        FloatParticleStream* lifetimes = storage.Lifetimes();
        Contact contact{bounce, friction, lifetimeLoss, ages != nullptr ? ages->Data() : nullptr,
                        lifetimes != nullptr ? lifetimes->Data() : nullptr};
        // The counts come from stored data, so they are clamped to the size of the fixed shape
        // arrays before they bound a loop.
        i32 np = ClampCount(planeCount, kMaxCollisionShapes);
        i32 ns = ClampCount(sphereCount, kMaxCollisionShapes);
        i32 nb = ClampCount(boxCount, kMaxCollisionShapes);
        Float3* pos = positions->Data();
        Float3* vel = velocities->Data();
        for (i32 i = 0, n = storage.Count(); i < n; ++i)
        {
            // The shapes work on local copies one after another: planes, then spheres, then boxes.
            // Each sees the position and velocity the previous one left, so where shapes overlap
            // the last correction wins.
            Float3 p = pos[i];
            Float3 v = vel[i];
            for (i32 k = 0; k < np; ++k)
            {
                // Signed gap between the particle's surface and the plane; everything behind the
                // plane is solid. For an upward plane at distance 0 and radius 0.5, a particle at
                // height 0.2 has s = -0.3 and is lifted to 0.5. The normal is used as stored, so
                // it has to be of unit length for s to be a distance.
                f32 s = Float3::Dot(p, planes[k].normal) - planes[k].distance - radius;
                if (s < 0.0f)
                    contact.Resolve(i, p, v, planes[k].normal, s);
            }
            for (i32 k = 0; k < ns; ++k)
            {
                Float3 d = Float3::Sub(p, spheres[k].center);
                f32 length = Float3::Length(d);
                f32 s = length - spheres[k].radius - radius;
                // At the very centre of a sphere no direction leads out, so the particle is
                // skipped.
                if (s < 0.0f && length > 0.0001f)
                    contact.Resolve(i, p, v, Float3::Div(d, length), s);
            }
            for (i32 k = 0; k < nb; ++k)
            {
                Float3 d = Float3::Sub(p, boxes[k].center);
                // Growing the box by the particle radius lets the particle be tested as a point.
                Float3 e(boxes[k].halfExtents.x + radius, boxes[k].halfExtents.y + radius, boxes[k].halfExtents.z + radius);
                Float3 a(Math::Abs(d.x), Math::Abs(d.y), Math::Abs(d.z));
                // Being inside requires all three axes to overlap; exactly on a grown face counts
                // as outside.
                if (a.x >= e.x || a.y >= e.y || a.z >= e.z)
                    continue;
                // Depth below the nearest face on each axis. The particle leaves through the
                // shallowest one, the shortest way out; ties go to x, then y. With half extents
                // 0.5, radius 0.1 and d (0.5, 0.2, 0), q is (0.1, 0.4, 0.6), so it is pushed 0.1
                // along +x.
                Float3 q = Float3::Sub(e, a);
                Float3 normal;
                f32 s;
                if (q.y >= q.x && q.z >= q.x)
                {
                    normal = Float3(d.x < 0.0f ? -1.0f : 1.0f, 0, 0);
                    // Negated because Resolve takes penetration as a negative distance.
                    s = -q.x;
                }
                else if (q.z >= q.y)
                {
                    normal = Float3(0, d.y < 0.0f ? -1.0f : 1.0f, 0);
                    s = -q.y;
                }
                else
                {
                    normal = Float3(0, 0, d.z < 0.0f ? -1.0f : 1.0f);
                    s = -q.z;
                }
                contact.Resolve(i, p, v, normal, s);
            }
            pos[i] = p;
            vel[i] = v;
        }
    }
    void CollisionBehavior::Serialize(core::Serializer& s)
    {
        // The counts come before the shapes because the loops below depend on them, also when they
        // have just been read. The count field is passed unclamped while the loops clamp it, so a
        // count of 6 goes with 4 shape objects.
        s.Field("planeCount", planeCount);
        s.Field("sphereCount", sphereCount);
        s.Field("boxCount", boxCount);
        for (i32 k = 0, n = ClampCount(planeCount, kMaxCollisionShapes); k < n; ++k)
        {
            // Each plane uses the same key, so planes are told apart by their order alone; the
            // same holds for spheres and boxes.
            s.Key("plane");
            s.BeginObject();
            SerializeShape(s, planes[k]);
            s.EndObject();
        }
        for (i32 k = 0, n = ClampCount(sphereCount, kMaxCollisionShapes); k < n; ++k)
        {
            s.Key("sphere");
            s.BeginObject();
            SerializeShape(s, spheres[k]);
            s.EndObject();
        }
        for (i32 k = 0, n = ClampCount(boxCount, kMaxCollisionShapes); k < n; ++k)
        {
            s.Key("box");
            s.BeginObject();
            SerializeShape(s, boxes[k]);
            s.EndObject();
        }
        s.Field("radius", radius);
        s.Field("bounce", bounce);
        s.Field("friction", friction);
        s.Field("lifetimeLoss", lifetimeLoss);
    }

    void ColorOverLifetimeBehavior::RegisterStreams(ParticleStorage& storage) { AddColor(storage); }
    void ColorOverLifetimeBehavior::Apply(ParticleStorage& storage, const ParticleUpdateContext&)
    {
        Float4ParticleStream* colors = storage.Colors();
        if (colors == nullptr || !curve.HasKeys())
            return;
        Float4* c = colors->Data();
        // Evaluates straight into the stream, alpha included, so an alpha curve has to run after
        // this behaviour to have an effect.
        ForAgeChunks(storage, [&](i32 start, const f32* t, i32 m) { curve.EvaluateMany(t, c + start, m); });
    }
    void ColorOverLifetimeBehavior::Serialize(core::Serializer& s) { SerializeField(s, "curve", curve); }

    void DragBehavior::RegisterStreams(ParticleStorage& storage) { AddVelocity(storage); }
    void DragBehavior::Apply(ParticleStorage& storage, const ParticleUpdateContext& context)
    {
        Float3ParticleStream* velocities = storage.Velocities();
        if (velocities == nullptr)
            return;
        // A linear step, clamped so that strong drag or a long frame stops the particle instead of
        // reversing it: drag 2 over 0.1 s keeps 0.8 of the velocity, while drag 20 would give -1
        // and is held at 0.
        f32 k = Math::Max(0.0f, 1.0f - drag * context.deltaTime);
        Float3* v = velocities->Data();
        for (i32 i = 0, n = storage.Count(); i < n; ++i)
            v[i] = Float3::Mul(v[i], k);
    }
    void DragBehavior::Serialize(core::Serializer& s) { s.Field("drag", drag); }

    void GravityBehavior::RegisterStreams(ParticleStorage& storage) { AddVelocity(storage); }
    void GravityBehavior::Apply(ParticleStorage& storage, const ParticleUpdateContext& context)
    {
        Float3ParticleStream* velocities = storage.Velocities();
        if (velocities == nullptr)
            return;
        f32 k = multiplier * 9.81f * context.deltaTime;
        // The direction is not normalised, so its length scales the pull along with the
        // multiplier. The step is the same for all particles and is computed once.
        Float3 step = Float3::Mul(direction, k);
        Float3* v = velocities->Data();
        for (i32 i = 0, n = storage.Count(); i < n; ++i)
            v[i] = Float3::Add(v[i], step);
    }
    void GravityBehavior::Serialize(core::Serializer& s)
    {
        s.Field("multiplier", multiplier);
        core::VectorField(s, "direction", direction);
    }

    void RadialForceBehavior::RegisterStreams(ParticleStorage& storage) { AddVelocity(storage); }
    void RadialForceBehavior::Apply(ParticleStorage& storage, const ParticleUpdateContext& context)
    {
        Float3ParticleStream* positions = storage.Positions();
        Float3ParticleStream* velocities = storage.Velocities();
        if (positions == nullptr || velocities == nullptr)
            return;
        Float3* p = positions->Data();
        Float3* v = velocities->Data();
        for (i32 i = 0, n = storage.Count(); i < n; ++i)
        {
            // Points away from the emitter, so a positive strength pushes outward and a negative
            // one pulls inward. Both positions must be in the same space.
            Float3 d = Float3::Sub(p[i], context.emitterPosition);
            f32 squared = Float3::LengthSquared(d);
            // The limit is on the squared length, 0.0001 squared, which avoids a square root for
            // particles sitting on the emitter.
            if (squared < 0.00000001f)
                continue;
            v[i] = Float3::Add(v[i], Float3::Mul(Float3::Div(d, Math::Sqrt(squared)), strength * context.deltaTime));
        }
    }
    void RadialForceBehavior::Serialize(core::Serializer& s) { s.Field("strength", strength); }

    void RotationOverLifetimeBehavior::RegisterStreams(ParticleStorage& storage)
    {
        storage.AddStream(ParticleStreamId::Rotation, ParticleStreamKind::Float);
        storage.AddStream(ParticleStreamId::RotationSpeed, ParticleStreamKind::Float);
    }
    void RotationOverLifetimeBehavior::Apply(ParticleStorage& storage, const ParticleUpdateContext& context)
    {
        FloatParticleStream* rotations = storage.Rotations();
        FloatParticleStream* speeds = storage.RotationSpeeds();
        if (rotations == nullptr || speeds == nullptr)
            return;
        // Without keys the factor is 1 and particles still spin at their own speed, unlike the
        // other curve behaviours, which then do nothing.
        bool keyed = curve.HasKeys();
        f32* r = rotations->Data();
        const f32* w = speeds->Data();
        NormalizedAges age = storage.NormalizedAgeReader();
        for (i32 i = 0, n = storage.Count(); i < n; ++i)
        {
            f32 m = keyed ? curve.Evaluate(age(i)) : 1.0f;
            // The curve scales the speed for this step only; the RotationSpeed stream stays
            // unchanged, so factors do not build up. The angle is not wrapped.
            r[i] += m * w[i] * context.deltaTime;
        }
    }
    void RotationOverLifetimeBehavior::Serialize(core::Serializer& s) { SerializeField(s, "curve", curve); }

    void SizeOverLifetimeBehavior::RegisterStreams(ParticleStorage& storage)
    {
        storage.AddStream(ParticleStreamId::Size, ParticleStreamKind::Float2);
    }
    void SizeOverLifetimeBehavior::Apply(ParticleStorage& storage, const ParticleUpdateContext&)
    {
        Float2ParticleStream* sizes = storage.Sizes();
        // The first curve is required: keys in sizeY alone change nothing.
        if (sizes == nullptr || !size.HasKeys())
            return;
        // The second axis needs both the flag and keys; otherwise x is used for both and sprites
        // stay square.
        bool second = separateAxes && sizeY.HasKeys();
        Float2* out = sizes->Data();
        ForAgeChunks(storage, [&](i32 start, const f32* t, i32 m) {
            f32 x[kAgeChunk];
            // Filled only when second is true, and read only then.
            f32 y[kAgeChunk];
            size.EvaluateMany(t, x, m);
            if (second)
                sizeY.EvaluateMany(t, y, m);
            for (i32 j = 0; j < m; ++j)
                out[start + j] = Float2(x[j], second ? y[j] : x[j]);
        });
    }
    void SizeOverLifetimeBehavior::Serialize(core::Serializer& s)
    {
        // A curve's field form writes its keys with no object around them, so each of the two
        // curves gets its own object to keep their equal keys apart.
        s.Key("size");
        s.BeginObject();
        SerializeField(s, "size", size);
        s.EndObject();
        s.Field("separateAxes", separateAxes);
        s.Key("sizeY");
        s.BeginObject();
        SerializeField(s, "sizeY", sizeY);
        s.EndObject();
    }

    void SpeedOverLifetimeBehavior::RegisterStreams(ParticleStorage& storage)
    {
        AddVelocity(storage);
        storage.AddStream(ParticleStreamId::InitialVelocity, ParticleStreamKind::Float3);
    }
    void SpeedOverLifetimeBehavior::Apply(ParticleStorage& storage, const ParticleUpdateContext&)
    {
        Float3ParticleStream* velocities = storage.Velocities();
        Float3ParticleStream* initial = storage.InitialVelocities();
        if (velocities == nullptr || initial == nullptr || !curve.HasKeys())
            return;
        Float3* v = velocities->Data();
        const Float3* v0 = initial->Data();
        NormalizedAges age = storage.NormalizedAgeReader();
        for (i32 i = 0, n = storage.Count(); i < n; ++i)
        {
            // Keeps the current direction and replaces the speed, so turns caused by gravity or
            // wind survive but their effect on speed does not.
            f32 length = Float3::Length(v[i]);
            // There is no direction to scale here. A particle the curve has brought to 0 therefore
            // stays at rest until something else gives it velocity.
            if (length < 0.000001f)
                continue;
            // Scales the stored initial speed, not the current one, so repeated updates do not
            // compound. With v (0, 3, 4), an initial speed of 10 and a curve value of 0.25, the
            // speed is 2.5 and v becomes (0, 1.5, 2).
            f32 speed = curve.Evaluate(age(i)) * Float3::Length(v0[i]);
            v[i] = Float3::Mul(Float3::Div(v[i], length), speed);
        }
    }
    void SpeedOverLifetimeBehavior::Serialize(core::Serializer& s) { SerializeField(s, "curve", curve); }

    void TurbulenceBehavior::RegisterStreams(ParticleStorage& storage) { AddVelocity(storage); }
    void TurbulenceBehavior::Apply(ParticleStorage& storage, const ParticleUpdateContext& context)
    {
        Float3ParticleStream* positions = storage.Positions();
        Float3ParticleStream* velocities = storage.Velocities();
        if (positions == nullptr || velocities == nullptr)
            return;
        // Built from absolute time, so the pattern drifts as time passes and does not depend on
        // the frame length.
        f32 phase = speed * context.time;
        f32 k = strength * context.deltaTime;
        const Float3* p = positions->Data();
        Float3* v = velocities->Data();
        for (i32 i = 0, n = storage.Count(); i < n; ++i)
        {
            f32 a = frequency * p[i].x + phase;
            f32 b = frequency * p[i].y + phase;
            f32 c = frequency * p[i].z + phase;
            // A smooth field of sines instead of random draws: nearby particles get similar
            // pushes, and the same place and time give the same push. Each component leaves out
            // its own axis (x uses only b and c), which makes the field free of divergence, so it
            // stirs particles without sources or sinks. Each component lies in -1..1.
            Float3 noise(Math::Sin(1.7f * b + c), Math::Sin(1.3f * c + a), Math::Sin(1.9f * a + b));
            v[i] = Float3::Add(v[i], Float3::Mul(noise, k));
        }
    }
    void TurbulenceBehavior::Serialize(core::Serializer& s)
    {
        s.Field("strength", strength);
        s.Field("frequency", frequency);
        s.Field("speed", speed);
    }

    void VortexBehavior::RegisterStreams(ParticleStorage& storage) { AddVelocity(storage); }
    void VortexBehavior::Apply(ParticleStorage& storage, const ParticleUpdateContext& context)
    {
        Float3ParticleStream* positions = storage.Positions();
        Float3ParticleStream* velocities = storage.Velocities();
        if (positions == nullptr || velocities == nullptr)
            return;
        f32 squared = Float3::LengthSquared(axis);
        // An axis too short to normalise falls back to up, so a zero axis still gives a usable
        // swirl.
        Float3 a = squared > 0.000001f ? Float3::Div(axis, Math::Sqrt(squared)) : Float3(0, 1, 0);
        const Float3* p = positions->Data();
        Float3* v = velocities->Data();
        for (i32 i = 0, n = storage.Count(); i < n; ++i)
        {
            Float3 d = Float3::Sub(p[i], center);
            // The cross product grows with the distance from the axis, and dividing by the
            // distance to the centre cancels that. In the plane through the centre, strength 6
            // over 0.5 s adds 3 at any distance from 0.1 up. Nearer than that the floor of 0.1
            // lets the push fade, to 1.5 at 0.05, and avoids dividing by 0.
            f32 k = context.deltaTime * strength / Math::Max(0.1f, Float3::Length(d));
            v[i] = Float3::Add(v[i], Float3::Mul(Float3::Cross(a, d), k));
        }
    }
    void VortexBehavior::Serialize(core::Serializer& s)
    {
        s.Field("strength", strength);
        core::VectorField(s, "center", center);
        core::VectorField(s, "axis", axis);
    }

    void WindBehavior::RegisterStreams(ParticleStorage& storage) { AddVelocity(storage); }
    void WindBehavior::Apply(ParticleStorage& storage, const ParticleUpdateContext& context)
    {
        Float3ParticleStream* velocities = storage.Velocities();
        // The generator is required even for steady wind: without it the constant force is not
        // applied either.
        if (velocities == nullptr || context.random == nullptr)
            return;
        Float3* v = velocities->Data();
        core::RandomGenerator& random = *context.random;
        for (i32 i = 0, n = storage.Count(); i < n; ++i)
        {
            // Three draws per particle, in x, y, z order and even at turbulence 0. The generator
            // belongs to the context, so changing the number or order of draws shifts the values
            // of whatever draws from it next.
            f32 rx = random.Range(-turbulence, turbulence);
            f32 ry = random.Range(-turbulence, turbulence);
            f32 rz = random.Range(-turbulence, turbulence);
            // The jitter is drawn anew for each particle and update, added to the steady force,
            // and scaled by the frame time with it.
            v[i] = Float3::Add(v[i], Float3::Mul(Float3::Add(force, Float3(rx, ry, rz)), context.deltaTime));
        }
    }
    void WindBehavior::Serialize(core::Serializer& s)
    {
        core::VectorField(s, "force", force);
        s.Field("turbulence", turbulence);
    }
} // namespace particles
