#pragma once
// EntityRef: a reflected value that names an entity by its persistent Guid, so that links between
// components survive saves, prefabs and copies of a scene. Resolve it with Scene::FindByGuid.

#include "Core/Math/Guid.h"
#include "Core/RTTI/TypeInfoImpl.h"

namespace scene
{
    struct EntityRef
    {
        // Guid of the referenced entity; nil for none.
        core::Guid id;

        friend constexpr bool operator==(const EntityRef& a, const EntityRef& b) { return a.id == b.id; }

        // Reflection: "EntityRef" in "rtti::scene" with the one property "id".
        static constexpr const char* kReflectedName = "EntityRef";
        static constexpr const char* kReflectedNamespace = "rtti::scene";
        static void DescribeType(core::TypeBuilder<EntityRef>& type);
    };
} // namespace scene

namespace rtti::scene
{
    // Registers the scene's reflected types (after the core types) under the "Runtime" owner;
    // once per process, concurrent first callers wait for the first.
    void EnsureTypesRegistered();
} // namespace rtti::scene
