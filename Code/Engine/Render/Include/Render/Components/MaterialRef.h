#pragma once
// The material slot reference of the mesh components. The runtime material type is not linked
// into this build yet: a slot holds its asset's Guid and resolves it through the resource manager
// as a plain reflected object, which no factory produces, so a resolved slot has a handle and no
// instance; a material made at run time can still be set as the slot's direct instance.

#include "Core/Object.h"
#include "Resource/ResourceRef.h"

namespace render
{
    // The type a material slot designates.
    using MaterialAsset = core::Object;
    // One material slot.
    using MaterialRef = resource::ResourceRef<MaterialAsset>;
} // namespace render
