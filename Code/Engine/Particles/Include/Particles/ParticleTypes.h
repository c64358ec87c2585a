#pragma once
// Reflection of the particle value types under rtti::particles.

namespace rtti::particles
{
    // Registers, once per process, the records of RangeFloat, RangeFloat2, RangeColor,
    // EmissionShapeType, EmissionShape, the three collision shapes and the two curves (after Core's
    // own types), so that tools reach their members by name. Later calls change nothing.
    void RegisterParticleValueTypes();
} // namespace rtti::particles

namespace rtti::particles
{
    // Registers the effect model once: its enums, ParticleEmitter, TrailSettings, FlipbookSettings,
    // SubEmitterLink, ParticleSystem and ParticleEffect with their reflected arrays, and puts the
    // emitter, system and effect into the type registry. Later calls change nothing.
    void RegisterEffectModelTypes();
} // namespace rtti::particles

namespace particles
{
    // Puts the particle types into the type registry and a creator for each of the twenty behaviour
    // and initialiser kinds into the factory registry, then registers the effect model.
    void RegisterParticleTypes();
} // namespace particles
