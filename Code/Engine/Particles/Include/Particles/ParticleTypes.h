#pragma once
// Reflection of the particle value types under rtti::particles.

namespace rtti::particles
{
    // Registers, once per process, the records of RangeFloat, RangeFloat2, RangeColor,
    // EmissionShapeType, EmissionShape, the three collision shapes and the two curves (after Core's
    // own types), so that tools reach their members by name. Later calls change nothing.
    void RegisterParticleValueTypes();
} // namespace rtti::particles
