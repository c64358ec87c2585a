#pragma once
// What the scene side needs to know of a cooked blob before the world builds a body from it.

#include "Core/Containers/Span.h"

namespace physics
{
    // True when the blob reads back as a triangle mesh: exactly the cooked shapes over which the
    // world builds a moving body static. A hull, or a blob that does not read back, is not one.
    bool CookedBlobIsTriangleMesh(core::Span<const u8> blob);
} // namespace physics
