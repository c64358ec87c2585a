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
        using RefList = ::core::Array<::scene::EntityRef>;

        // Element access of a list of entity references, so reflection walks (re-targeting
        // references of a prefab instance) reach every element, and scripts and editors count, read,
        // write, insert, remove and reorder them in place. Indices come from scripts and editors:
        // past the end, Get gives an empty value, ElementAt an empty reference and the changes
        // InvalidArgument.
        struct RefListElements
        {
            static RefList& List(::core::ObjectRef container) { return *static_cast<RefList*>(container.object); }
            static u64 Count(::core::ObjectRef container) { return container.IsNull() ? 0 : List(container).Size(); }
            static void Get(::core::Variant& out, ::core::ObjectRef container, u64 index)
            {
                out = index < Count(container) ? ::core::Variant(List(container)[static_cast<usize>(index)]) : ::core::Variant();
            }
            static ::core::ErrorCode Set(::core::ObjectRef container, u64 index, const ::core::Variant& value)
            {
                if (index >= Count(container) || !value.Is<::scene::EntityRef>())
                    return ::core::ErrorCode::InvalidArgument;
                List(container)[static_cast<usize>(index)] = value.Get<::scene::EntityRef>();
                return ::core::ErrorCode::Ok;
            }
            static void InsertDefault(::core::ObjectRef& out, ::core::ObjectRef container, u64 index)
            {
                if (container.IsNull() || index > Count(container))
                {
                    out = ::core::ObjectRef();
                    return;
                }
                ::scene::EntityRef& inserted = List(container).Insert(static_cast<usize>(index), ::scene::EntityRef());
                out = ::core::ObjectRef(&inserted, ::core::TypeInfoOf<::scene::EntityRef>());
            }
            static ::core::ErrorCode RemoveAt(::core::ObjectRef container, u64 index)
            {
                if (index >= Count(container))
                    return ::core::ErrorCode::InvalidArgument;
                List(container).RemoveAt(static_cast<usize>(index));
                return ::core::ErrorCode::Ok;
            }
            // Carries the element step by step, so the ones in between keep their order.
            static ::core::ErrorCode Move(::core::ObjectRef container, u64 from, u64 to)
            {
                const u64 count = Count(container);
                if (from >= count || to >= count)
                    return ::core::ErrorCode::InvalidArgument;
                RefList& list = List(container);
                for (u64 at = from; at < to; ++at)
                    std::swap(list[static_cast<usize>(at)], list[static_cast<usize>(at + 1)]);
                for (u64 at = from; at > to; --at)
                    std::swap(list[static_cast<usize>(at)], list[static_cast<usize>(at - 1)]);
                return ::core::ErrorCode::Ok;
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
                                                             &Set,
                                                             0,
                                                             nullptr,
                                                             nullptr,
                                                             &InsertDefault,
                                                             &RemoveAt,
                                                             &Move,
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
