/*
 * Reads or writes an array through one visitor for both directions; a read grows the array by the
 * elements that arrive, not by the count the input claims.
 */
#pragma once
// SerializeArray, declared in Script/ScriptClass.h.

#include "Serialization/Serializer.h"

namespace script
{
    // How many elements a read reserves ahead of those that arrived.
    inline constexpr u32 kArrayReserveAhead = 4096;

    template <class T, class Visit>
    void SerializeArray(core::Serializer& serializer, const char* key, core::Array<T>& items, Visit&& visit)
    {
        serializer.Key(key);
        u32 count = static_cast<u32>(items.Size());
        serializer.BeginArray(count);
        if (serializer.Mode() == core::SerializeMode::Read)
        {
            if (!serializer.Ok())
                count = 0;
            items.Clear();
            // A claimed count of 1000000 reserves only 4096 elements; PushBack grows the array
            // past that.
            items.Reserve(count < kArrayReserveAhead ? count : kArrayReserveAhead);
            for (u32 i = 0; i < count; ++i)
            {
                T element{};
                visit(serializer, element);
                // Leaves out the element that failed and keeps the earlier ones; EndArray still
                // runs.
                if (!serializer.Ok())
                    break;
                items.PushBack(std::move(element));
            }
        }
        else
        {
            for (T& item : items)
                visit(serializer, item);
        }
        serializer.EndArray();
    }
} // namespace script
