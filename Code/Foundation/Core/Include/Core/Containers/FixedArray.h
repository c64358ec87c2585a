#pragma once
// A sequence with a fixed capacity stored inside the object; never allocates.

#include "Core/Base.h"

namespace core
{
    template <class T, usize Capacity>
    class FixedArray
    {
    public:
        // Copies the value to the end; asserts (and skips) when full.
        void Add(const T& value)
        {
            if (!CORE_CHECK(count < Capacity))
                return;
            items[count] = value;
            ++count;
        }

        T& operator[](usize index)
        {
            if (!CORE_CHECK(index < count))
                CORE_FATAL("FixedArray index out of range");
            return items[index];
        }
        const T& operator[](usize index) const
        {
            if (!CORE_CHECK(index < count))
                CORE_FATAL("FixedArray index out of range");
            return items[index];
        }
        usize Size() const { return count; }
        bool IsEmpty() const { return count == 0; }
        void Clear() { count = 0; }
        T* begin() { return items; }
        T* end() { return items + count; }
        const T* begin() const { return items; }
        const T* end() const { return items + count; }

        T items[Capacity] = {};
        usize count = 0;
    };
} // namespace core
