// Reflection of the scene's value types under rtti::scene.

#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Scene/EntityRef.h"

#include <utility>

namespace scene
{
    void EntityRef::DescribeType(core::TypeBuilder<EntityRef>& type)
    {
        // Set accepts only a Guid (InvalidArgument otherwise); the address serves in-place editing.
        type.Property<&EntityRef::id>("id");
    }
} // namespace scene

namespace rtti::scene
{
    namespace
    {
        bool RegisterTypes()
        {
            rtti::core::EnsureTypesRegistered();
            ::core::RegisterType<::scene::EntityRef>(::core::kRuntimeOwnerId);
            // Element access of a list of entity references, so reflection walks (re-targeting references
            // of a prefab instance) reach every element, and scripts and editors edit them in place.
            ::core::DescribeArrayElements<::scene::EntityRef>();
            return true;
        }
    } // namespace

    void EnsureTypesRegistered()
    {
        static const bool registered = RegisterTypes();
        static_cast<void>(registered);
    }
} // namespace rtti::scene
