#pragma once
// The order in which backends offer their adapters.

#include "Core/Containers/Array.h"
#include "Rhi/Interfaces.h"

namespace rhi
{
    // Sort key of an adapter type: discrete 0, integrated 1, other 2, CPU 3, anything else 4.
    u32 AdapterTypeRank(AdapterType type);
    // Stable insertion sort by AdapterTypeRank of each adapter's info().type.
    void SortAdaptersByType(core::Array<Adapter*>& adapters);
} // namespace rhi
