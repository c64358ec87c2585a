#pragma once
// Heightfield: a square grid of height samples that rigid bodies and colliders can use as their shape.
// A stand-in product until terrain brings its own; FLT_MAX samples are holes.

#include "Core/Containers/Array.h"
#include "Core/Math/Vector.h"
#include "Core/Reflection/Reflection.h"

namespace physics
{
    // Heights row after row (rows along z), size x size samples over worldSize (x, z).
    class Heightfield : public core::Object
    {
        CORE_REFLECTED_OBJECT(Heightfield, "rtti::heightfield")

        u32 size = 0;
        core::Float2 worldSize;
        core::Array<f32> heights;
    };
} // namespace physics
