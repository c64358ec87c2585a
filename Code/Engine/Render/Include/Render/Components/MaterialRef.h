#pragma once
// The material slot reference of the mesh components.

#include "Materials/Material.h"
#include "Resource/ResourceRef.h"

namespace render
{
    // The type a material slot designates.
    using MaterialAsset = materials::Material;
    // One material slot.
    using MaterialRef = resource::ResourceRef<MaterialAsset>;
} // namespace render
