/*
 * Declares the building blocks of a particle system as two abstract bases, one for spawning and
 * one for stepping, with a set of final classes under each. A module first adds its streams to the
 * storage through RegisterStreams; Initialize then fills one particle by index, and Apply covers
 * the whole live range in a single call. The emitter's motion reaches a behaviour inside the
 * context of each step, while an initialiser is told through SetEmitterMotion ahead of a spawn
 * batch and has to remember it.
 */
#pragma once
// Behaviours (rules applied to every live particle once a step) and initialisers (the starting
// values of a new particle). Both hold settings only; per-particle values live in the system's
// ParticleStorage. Serialize reads and writes the settings as the effect asset stores them.

#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Particles/ParticleStorage.h"
#include "Particles/ParticleValues.h"

namespace particles
{
    // The simulation processor a system asks for; every system runs on the CPU simulator.
    enum class SimulationMode : u8
    {
        CPU = 0,
        GPU = 1,
        Auto = 2,
    };

    // The per-step record a system hands its behaviours.
    struct ParticleUpdateContext
    {
        f32 time = 0.0f;
        f32 deltaTime = 0.0f;
        Float3 emitterPosition;
        // Null by default and not owned: whoever fills the context sets it before running a
        // behaviour that draws random numbers. Initialize takes its generator by reference
        // instead.
        core::RandomGenerator* random = nullptr;
    };

    // Apply is called once per step for the whole system, not once per particle, so the loop over
    // the particles belongs inside each override.
    class ParticleBehavior : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(ParticleBehavior, "rtti::particles")
        void Serialize(core::Serializer& serializer) override { (void)serializer; }
        // Auto states no preference; among the behaviours here only TurbulenceBehavior overrides
        // it.
        virtual SimulationMode SupportedSimulation() const { return SimulationMode::Auto; }
        // Adds the streams Apply reads or writes.
        virtual void RegisterStreams(ParticleStorage& storage) = 0;
        // One step of the rule over particles 0..count-1; never adds or removes particles.
        virtual void Apply(ParticleStorage& storage, const ParticleUpdateContext& context) = 0;
    };

    // The calls have an order: RegisterStreams before any particle is written, SetEmitterMotion
    // before a batch, then Initialize for each new index. The default SetEmitterMotion ignores
    // both arguments, so only initialisers that depend on the emitter override it.
    class ParticleInitializer : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(ParticleInitializer, "rtti::particles")
        void Serialize(core::Serializer& serializer) override { (void)serializer; }
        virtual SimulationMode SupportedSimulation() const { return SimulationMode::Auto; }
        virtual void RegisterStreams(ParticleStorage& storage) = 0;
        // Writes the starting values of the particle at index.
        virtual void Initialize(ParticleStorage& storage, i32 index, core::RandomGenerator& random) = 0;
        // The emitter's position and velocity for the spawn batch that follows.
        virtual void SetEmitterMotion(Float3 position, Float3 velocity) { (void)position, (void)velocity; }
    };

// Gives a behaviour its reflection and declares its three overrides, whose bodies are defined out
// of line. A field added to such a class must also go through Serialize: components play a clone
// made by a serialisation round trip, so a field left out would have its default value in the
// clone.
#define PARTICLES_BEHAVIOR(Class)                                                                       \
    CORE_REFLECTED_OBJECT(Class, "rtti::particles")                                                     \
    void Serialize(core::Serializer& serializer) override;                                              \
    void RegisterStreams(ParticleStorage& storage) override;                                            \
    void Apply(ParticleStorage& storage, const ParticleUpdateContext& context) override;

// The initialiser counterpart, with Initialize in place of Apply. Both macros are undefined at the
// end of the header, so they don't reach the files that include it.
#define PARTICLES_INITIALIZER(Class)                                                                    \
    CORE_REFLECTED_OBJECT(Class, "rtti::particles")                                                     \
    void Serialize(core::Serializer& serializer) override;                                              \
    void RegisterStreams(ParticleStorage& storage) override;                                            \
    void Initialize(ParticleStorage& storage, i32 index, core::RandomGenerator& random) override;

    class AlphaOverLifetimeBehavior final : public ParticleBehavior
    {
        PARTICLES_BEHAVIOR(AlphaOverLifetimeBehavior)
        ParticleCurveFloat curve;
    };

    class AttractorBehavior final : public ParticleBehavior
    {
        PARTICLES_BEHAVIOR(AttractorBehavior)
        f32 strength = 1.0f;
        Float3 position;
        f32 radius = 0.0f;
    };

    class CollisionBehavior final : public ParticleBehavior
    {
        PARTICLES_BEHAVIOR(CollisionBehavior)
        CollisionPlane planes[kMaxCollisionShapes];
        CollisionSphere spheres[kMaxCollisionShapes];
        CollisionBox boxes[kMaxCollisionShapes];
        // Each count says how many leading entries of its fixed array are in use, so it must stay
        // within 0 to kMaxCollisionShapes. By default one plane is active, planes[0], and no
        // sphere or box.
        i32 planeCount = 1;
        i32 sphereCount = 0;
        i32 boxCount = 0;
        f32 radius = 0.0f;
        f32 bounce = 0.5f;
        f32 friction = 0.1f;
        f32 lifetimeLoss = 0.0f;
    };

    class ColorOverLifetimeBehavior final : public ParticleBehavior
    {
        PARTICLES_BEHAVIOR(ColorOverLifetimeBehavior)
        ParticleCurveColor curve;
    };

    class DragBehavior final : public ParticleBehavior
    {
        PARTICLES_BEHAVIOR(DragBehavior)
        f32 drag = 1.0f;
    };

    class GravityBehavior final : public ParticleBehavior
    {
        PARTICLES_BEHAVIOR(GravityBehavior)
        f32 multiplier = 1.0f;
        // Down the Y axis with length 1. It is kept apart from multiplier, so the direction can be
        // turned without touching the strength.
        Float3 direction{0, -1, 0};
    };

    class RadialForceBehavior final : public ParticleBehavior
    {
        PARTICLES_BEHAVIOR(RadialForceBehavior)
        f32 strength = 1.0f;
    };

    class RotationOverLifetimeBehavior final : public ParticleBehavior
    {
        PARTICLES_BEHAVIOR(RotationOverLifetimeBehavior)
        ParticleCurveFloat curve;
    };

    class SizeOverLifetimeBehavior final : public ParticleBehavior
    {
        PARTICLES_BEHAVIOR(SizeOverLifetimeBehavior)
        ParticleCurveFloat size;
        bool separateAxes = false;
        ParticleCurveFloat sizeY;
    };

    class SpeedOverLifetimeBehavior final : public ParticleBehavior
    {
        PARTICLES_BEHAVIOR(SpeedOverLifetimeBehavior)
        ParticleCurveFloat curve;
    };

    class TurbulenceBehavior final : public ParticleBehavior
    {
        // CPU here rather than the inherited Auto.
        PARTICLES_BEHAVIOR(TurbulenceBehavior)
        SimulationMode SupportedSimulation() const override { return SimulationMode::CPU; }
        f32 strength = 1.0f;
        f32 frequency = 1.0f;
        f32 speed = 1.0f;
    };

    class VortexBehavior final : public ParticleBehavior
    {
        PARTICLES_BEHAVIOR(VortexBehavior)
        f32 strength = 1.0f;
        Float3 center;
        Float3 axis{0, 1, 0};
    };

    class WindBehavior final : public ParticleBehavior
    {
        PARTICLES_BEHAVIOR(WindBehavior)
        Float3 force{1, 0, 0};
        f32 turbulence = 0.0f;
    };

    class ColorInitializer final : public ParticleInitializer
    {
        PARTICLES_INITIALIZER(ColorInitializer)
        RangeColor color;
    };

    // Both ends of the default range are 1, so particles share one lifetime until the range is
    // widened.
    class LifetimeInitializer final : public ParticleInitializer
    {
        PARTICLES_INITIALIZER(LifetimeInitializer)
        RangeFloat lifetime{1.0f, 1.0f};
    };

    class MeshOrientationInitializer final : public ParticleInitializer
    {
        PARTICLES_INITIALIZER(MeshOrientationInitializer)
        bool randomAxis = true;
        Float3 fixedAxis{0, 1, 0};
    };

    class PositionInitializer final : public ParticleInitializer
    {
        // Keeps the position for the Initialize calls that follow; without a new call, a later
        // batch would still see the previous emitter position. The velocity is not needed here.
        PARTICLES_INITIALIZER(PositionInitializer)
        void SetEmitterMotion(Float3 position, Float3 velocity) override { m_emitterPosition = position, (void)velocity; }
        EmissionShape shape;
        Float3 m_emitterPosition;
        bool localSpace = false;
    };

    class RotationInitializer final : public ParticleInitializer
    {
        PARTICLES_INITIALIZER(RotationInitializer)
        RangeFloat rotation{0.0f, kParticleTwoPi};
        // Symmetric about zero, so by default particles spin in either direction, at speeds from
        // -2 to 2.
        RangeFloat rotationSpeed{-2.0f, 2.0f};
    };

    class SizeInitializer final : public ParticleInitializer
    {
        PARTICLES_INITIALIZER(SizeInitializer)
        RangeFloat2 size{{0.1f, 0.1f}, {0.1f, 0.1f}};
    };

    class VelocityInitializer final : public ParticleInitializer
    {
        // Mirror image of PositionInitializer: the velocity is kept for the coming batch and the
        // position dropped.
        PARTICLES_INITIALIZER(VelocityInitializer)
        void SetEmitterMotion(Float3 position, Float3 velocity) override { m_emitterVelocity = velocity, (void)position; }
        Float3 baseVelocity{0, 1, 0};
        Float3 randomness;
        f32 shapeDirectionSpeed = 0.0f;
        f32 velocityInheritance = 0.0f;
        // A separate copy from PositionInitializer's shape: editing one leaves the other
        // unchanged, so set both alike when directions should match the spawn positions.
        EmissionShape shape;
        Float3 m_emitterVelocity;
    };

#undef PARTICLES_BEHAVIOR
#undef PARTICLES_INITIALIZER
} // namespace particles
