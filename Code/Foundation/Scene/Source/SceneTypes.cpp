// Reflection of the scene's value types under rtti::scene.

#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Scene/EntityRef.h"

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
        using RefList = ::core::Array<::scene::EntityRef>;

        // Element access of a list of entity references, so reflection walks (re-targeting
        // references of a prefab instance) reach every element.
        struct RefListElements
        {
            static RefList& List(::core::ObjectRef container) { return *static_cast<RefList*>(container.object); }
            static u64 Count(::core::ObjectRef container) { return container.IsNull() ? 0 : List(container).Size(); }
            static void Get(::core::Variant& out, ::core::ObjectRef container, u64 index)
            {
                if (index < Count(container))
                    out = ::core::Variant(List(container)[static_cast<usize>(index)]);
            }
            static void ElementAt(::core::ObjectRef& out, ::core::ObjectRef container, u64 index)
            {
                out = index < Count(container)
                          ? ::core::ObjectRef(&List(container)[static_cast<usize>(index)], ::core::TypeInfoOf<::scene::EntityRef>())
                          : ::core::ObjectRef();
            }
            static const ::core::ElementAccess* Table()
            {
                static const ::core::ElementAccess access = {::core::TypeInfoOf<::scene::EntityRef>(),
                                                             &Count,
                                                             &Get,
                                                             nullptr,
                                                             0,
                                                             nullptr,
                                                             nullptr,
                                                             nullptr,
                                                             nullptr,
                                                             nullptr,
                                                             &ElementAt,
                                                             nullptr};
                return &access;
            }
        };

        bool RegisterTypes()
        {
            rtti::core::EnsureTypesRegistered();
            ::core::RegisterType<::scene::EntityRef>(::core::kRuntimeOwnerId);
            ::core::detail::CanonicalRecord<RefList>()->elements = RefListElements::Table();
            return true;
        }
    } // namespace

    void EnsureTypesRegistered()
    {
        static const bool registered = RegisterTypes();
        static_cast<void>(registered);
    }
} // namespace rtti::scene
