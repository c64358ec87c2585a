/*
 * Each function hands VisitArray a lambda that passes one element by reference to the serializer,
 * so strings and ids differ only in that call.
 */
#include "Plugins/StoredArrays.h"

namespace plugins
{
    void VisitStringArray(core::Serializer& s, const char* key, core::Array<core::WideString>& values)
    {
        VisitArray(s, key, values, [](core::Serializer& inner, core::WideString& text) { inner.String(text); });
    }

    void VisitGuidArray(core::Serializer& s, const char* key, core::Array<core::Guid>& values)
    {
        VisitArray(s, key, values, [](core::Serializer& inner, core::Guid& id) { inner.Guid(id); });
    }
} // namespace plugins
