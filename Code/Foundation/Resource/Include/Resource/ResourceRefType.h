#pragma once
// The reflection of a ResourceRef kind: its record under a name, with the descriptor attached.
// Included by the one registration block of each reference kind.

#include "Core/Reflection/Reflection.h"
#include "Resource/ResourceRef.h"

namespace resource
{
    // Describes ResourceRef<T> under the namespace and name and attaches its descriptor; the
    // collect flag is the reference kind's own decision. Returns the record.
    template <class T>
    const core::TypeInfo* DescribeResourceRef(const char* nameSpace, const char* name, bool collect)
    {
        static const ResourceRefDescriptor descriptor = {
            {&detail::GuidOfReference, true},
            &detail::GuidAddress,
            &detail::CopyGuid,
            [](void* reference) { static_cast<ResourceRef<T>*>(reference)->Release(); },
            [] { return core::TypeInfoOf<T>(); },
            collect,
        };
        const core::TypeInfo* record =
            core::DescribeValueType<ResourceRef<T>>(nameSpace, name, [](core::TypeBuilder<ResourceRef<T>>&) {});
        core::detail::CanonicalRecord<ResourceRef<T>>()->resourceRef = &descriptor;
        return record;
    }
} // namespace resource
