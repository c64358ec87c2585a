#pragma once
// Small byte copies that beat a call to memcpy for the short runs of names and tokens.

#include "Core/Base.h"

#include <cstring>

namespace core
{
    // Copies at most 24 bytes with a few overlapping word moves instead of a call to memcpy.
    inline void CopyShortBytes(char* to, const char* from, usize size)
    {
        if (size >= 8)
        {
            u64 head;
            u64 middle;
            u64 tail;
            std::memcpy(&head, from, 8);
            std::memcpy(&middle, from + (size > 16 ? 8 : size - 8), 8);
            std::memcpy(&tail, from + size - 8, 8);
            std::memcpy(to, &head, 8);
            std::memcpy(to + (size > 16 ? 8 : size - 8), &middle, 8);
            std::memcpy(to + size - 8, &tail, 8);
        }
        else if (size >= 4)
        {
            u32 head;
            u32 tail;
            std::memcpy(&head, from, 4);
            std::memcpy(&tail, from + size - 4, 4);
            std::memcpy(to, &head, 4);
            std::memcpy(to + size - 4, &tail, 4);
        }
        else if (size != 0)
        {
            to[0] = from[0];
            to[size / 2] = from[size / 2];
            to[size - 1] = from[size - 1];
        }
    }

    // Copies `size` bytes, the short runs of names, values and text pieces without a call. `to`
    // may overlap `from` when it lies before it: each step reads its bytes before it writes them.
    CORE_FORCEINLINE void CopyBytes(char* to, const char* from, usize size)
    {
        if (size <= 16)
            CopyShortBytes(to, from, size);
        else if (size <= 32)
        {
            char head[16];
            char tail[16];
            std::memcpy(head, from, 16);
            std::memcpy(tail, from + size - 16, 16);
            std::memcpy(to, head, 16);
            std::memcpy(to + size - 16, tail, 16);
        }
        else
            std::memmove(to, from, size);
    }
} // namespace core
