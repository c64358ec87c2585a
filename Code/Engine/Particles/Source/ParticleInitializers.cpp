/*
 * Gives a new particle its starting values. RegisterStreams asks the storage for the streams an
 * initializer fills, and must run before Initialize, which writes the slot at index. If a stream
 * is absent the write is skipped but the random numbers are still drawn, so the random sequence
 * does not depend on which streams exist.
 */
#include "Core/Math/Math.h"
#include "Particles/ParticleModules.h"
#include "Serialization/VectorFields.h"

namespace particles
{
    using core::Math;


    void ColorInitializer::RegisterStreams(ParticleStorage& storage)
    {
        storage.AddStream(ParticleStreamId::Color, ParticleStreamKind::Float4);
    }
    void ColorInitializer::Initialize(ParticleStorage& storage, i32 index, core::RandomGenerator& random)
    {
        // One draw serves all four channels, so they move together along the range.
        f32 t = random.NextFloat();
        if (Float4ParticleStream* colors = storage.Colors())
            (*colors)[index] = color.Lerp(t);
    }
    void ColorInitializer::Serialize(core::Serializer& s) { SerializeField(s, "color", color); }

    // Adds nothing, so the lifetime and age streams have to be in the storage already for the
    // values to land.
    void LifetimeInitializer::RegisterStreams(ParticleStorage&) {}
    void LifetimeInitializer::Initialize(ParticleStorage& storage, i32 index, core::RandomGenerator& random)
    {
        f32 t = random.NextFloat();
        // The floor of 0.01 keeps lifetimes above zero, since age is divided by lifetime
        // elsewhere, as in the flipbook step of billboard extraction.
        f32 value = Math::Max(0.01f, lifetime.Lerp(t));
        FloatParticleStream* lifetimes = storage.Lifetimes();
        FloatParticleStream* ages = storage.Ages();
        if (lifetimes != nullptr)
            (*lifetimes)[index] = value;
        if (ages != nullptr)
            (*ages)[index] = 0.0f;
    }
    void LifetimeInitializer::Serialize(core::Serializer& s) { SerializeField(s, "lifetime", lifetime); }

    void MeshOrientationInitializer::RegisterStreams(ParticleStorage& storage)
    {
        storage.AddStream(ParticleStreamId::MeshAxis, ParticleStreamKind::Float3);
    }
    void MeshOrientationInitializer::Initialize(ParticleStorage& storage, i32 index, core::RandomGenerator& random)
    {
        Float3 axis;
        if (randomAxis)
        {
            // A uniform height and a uniform angle give directions spread evenly over the sphere.
            // With z = 0.6 the circle at that height has radius 0.8. Max guards the root against a
            // slightly negative value from rounding.
            f32 z = random.Range(-1.0f, 1.0f);
            f32 phi = random.Range(0.0f, kParticleTwoPi);
            f32 r = Math::Sqrt(Math::Max(0.0f, 1.0f - z * z));
            axis = Float3(Math::Cos(phi) * r, Math::Sin(phi) * r, z);
        }
        else
        {
            // The fixed axis may have any length and is normalized here. One shorter than about
            // 0.001 is replaced by the up axis.
            f32 squared = Float3::LengthSquared(fixedAxis);
            axis = squared > 0.000001f ? Float3::Div(fixedAxis, Math::Sqrt(squared)) : Float3(0, 1, 0);
        }
        if (Float3ParticleStream* axes = storage.MeshAxes())
            (*axes)[index] = axis;
    }
    void MeshOrientationInitializer::Serialize(core::Serializer& s)
    {
        s.Field("randomAxis", randomAxis);
        core::VectorField(s, "fixedAxis", fixedAxis);
    }

    void PositionInitializer::RegisterStreams(ParticleStorage&) {}
    void PositionInitializer::Initialize(ParticleStorage& storage, i32 index, core::RandomGenerator& random)
    {
        Float3 p;
        Float3 direction;
        shape.Sample(random, p, direction);
        // In local space the sampled point stays relative to the emitter; otherwise
        // m_emitterPosition is added and must be current before this call. The sampled direction
        // is not used.
        if (!localSpace)
            p = Float3::Add(p, m_emitterPosition);
        if (Float3ParticleStream* positions = storage.Positions())
            (*positions)[index] = p;
    }
    void PositionInitializer::Serialize(core::Serializer& s)
    {
        SerializeField(s, "shape", shape);
        s.Field("localSpace", localSpace);
    }

    void RotationInitializer::RegisterStreams(ParticleStorage& storage)
    {
        storage.AddStream(ParticleStreamId::Rotation, ParticleStreamKind::Float);
        storage.AddStream(ParticleStreamId::RotationSpeed, ParticleStreamKind::Float);
    }
    void RotationInitializer::Initialize(ParticleStorage& storage, i32 index, core::RandomGenerator& random)
    {
        f32 t1 = random.NextFloat();
        if (FloatParticleStream* rotations = storage.Rotations())
            (*rotations)[index] = rotation.Lerp(t1);
        // Angle and speed have draws of their own, so they vary independently. Changing the order
        // of the draws would change the result for a given seed.
        f32 t2 = random.NextFloat();
        if (FloatParticleStream* speeds = storage.RotationSpeeds())
            (*speeds)[index] = rotationSpeed.Lerp(t2);
    }
    void RotationInitializer::Serialize(core::Serializer& s)
    {
        SerializeField(s, "rotation", rotation);
        SerializeField(s, "rotationSpeed", rotationSpeed);
    }

    void SizeInitializer::RegisterStreams(ParticleStorage& storage)
    {
        storage.AddStream(ParticleStreamId::Size, ParticleStreamKind::Float2);
    }
    void SizeInitializer::Initialize(ParticleStorage& storage, i32 index, core::RandomGenerator& random)
    {
        // The same t sets width and height, so both sit at the same point of their range.
        f32 t = random.NextFloat();
        if (Float2ParticleStream* sizes = storage.Sizes())
            (*sizes)[index] = size.Lerp(t);
    }
    void SizeInitializer::Serialize(core::Serializer& s) { SerializeField(s, "size", size); }

    void VelocityInitializer::RegisterStreams(ParticleStorage& storage)
    {
        storage.AddStream(ParticleStreamId::Velocity, ParticleStreamKind::Float3);
        storage.AddStream(ParticleStreamId::InitialVelocity, ParticleStreamKind::Float3);
    }
    void VelocityInitializer::Initialize(ParticleStorage& storage, i32 index, core::RandomGenerator& random)
    {
        Float3 position;
        Float3 d;
        // This is a sample of its own, so the direction is unrelated to the point
        // PositionInitializer picked. The position it returns is dropped.
        shape.Sample(random, position, d);
        // Separate statements fix the order of the draws as x, y, z. As arguments of one call they
        // could be evaluated in any order and give different results between compilers.
        f32 rx = random.Range(-randomness.x, randomness.x);
        f32 ry = random.Range(-randomness.y, randomness.y);
        f32 rz = random.Range(-randomness.z, randomness.z);
        // With base (0,2,0), no randomness, direction (1,0,0) at speed 3 and an emitter velocity
        // of (4,0,0) inherited by 0.5, the result is (3 + 2, 2, 0) = (5,2,0).
        Float3 v = Float3::Add(Float3::Add(Float3::Add(baseVelocity, Float3(rx, ry, rz)), Float3::Mul(d, shapeDirectionSpeed)),
                               Float3::Mul(m_emitterVelocity, velocityInheritance));
        if (Float3ParticleStream* velocities = storage.Velocities())
            (*velocities)[index] = v;
        // The launch velocity is stored a second time, so it can still be read after the Velocity
        // stream has changed.
        if (Float3ParticleStream* initial = storage.InitialVelocities())
            (*initial)[index] = v;
    }
    void VelocityInitializer::Serialize(core::Serializer& s)
    {
        core::VectorField(s, "baseVelocity", baseVelocity);
        core::VectorField(s, "randomness", randomness);
        s.Field("shapeDirectionSpeed", shapeDirectionSpeed);
        s.Field("velocityInheritance", velocityInheritance);
        SerializeField(s, "shape", shape);
    }
} // namespace particles
