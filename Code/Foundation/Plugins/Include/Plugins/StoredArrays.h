#pragma once
// Reading and writing counted arrays whose element count comes from a document (the manifest's
// and the project file's arrays). A detail header for serializing code.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Serialization/Serializer.h"

#include <utility>

namespace plugins
{
    // Elements reserved ahead of their arrival: a stored count says nothing of what the input really
    // holds, so a larger array grows as its elements are read.
    inline constexpr u32 kReserveAhead = 64;

    // Empties the array and reserves room for at most kReserveAhead of the count's elements.
    template <class T>
    void ResetForStoredCount(core::Array<T>& array, u32 count)
    {
        array.Clear();
        array.Reserve(count < kReserveAhead ? count : kReserveAhead);
    }

    // The key, then a counted array whose elements visit(serializer, element) moves. Reading empties
    // the array (no element is read once the serializer holds an error), then reads element after
    // element into a fresh value and stops at the first one after which the serializer reports an
    // error, without appending it.
    template <class T, class Visit>
    void VisitArray(core::Serializer& s, const char* key, core::Array<T>& values, Visit visit)
    {
        s.Key(key);
        u32 count = static_cast<u32>(values.Size());
        s.BeginArray(count);
        if (s.Mode() == core::SerializeMode::Read)
        {
            if (!s.Ok())
                count = 0;
            ResetForStoredCount(values, count);
            for (u32 i = 0; i < count; ++i)
            {
                T value{};
                visit(s, value);
                if (!s.Ok())
                    break;
                values.PushBack(std::move(value));
            }
        }
        else
        {
            for (usize i = 0; i < values.Size(); ++i)
                visit(s, values[i]);
        }
        s.EndArray();
    }

    // VisitArray whose elements are objects: visit runs between BeginObject and EndObject.
    template <class T, class Visit>
    void VisitObjectArray(core::Serializer& s, const char* key, core::Array<T>& values, Visit visit)
    {
        VisitArray(s, key, values, [&visit](core::Serializer& inner, T& value) {
            inner.BeginObject();
            visit(inner, value);
            inner.EndObject();
        });
    }

    // A counted array of strings.
    void VisitStringArray(core::Serializer& serializer, const char* key, core::Array<core::WideString>& values);
    // A counted array of Guids.
    void VisitGuidArray(core::Serializer& serializer, const char* key, core::Array<core::Guid>& values);
} // namespace plugins
