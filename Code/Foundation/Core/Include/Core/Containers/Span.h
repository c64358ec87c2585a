#pragma once
// A non-owning view of contiguous elements.

#include "Core/Base.h"

#include <type_traits>

namespace core
{
    // {data, size}; valid while what it points into is.
    template <class T>
    class Span
    {
    public:
        Span() = default;
        Span(T* data, usize size) : m_data(data), m_size(size) {}
        template <usize N>
        Span(T (&array)[N]) : m_data(array), m_size(N)
        {
        }
        // A view of const elements from a view of modifiable ones.
        template <class U>
            requires std::is_same_v<const U, T>
        Span(Span<U> other) : m_data(other.Data()), m_size(other.Size())
        {
        }

        T& operator[](usize index) const
        {
            if (!CORE_CHECK(index < m_size))
                CORE_FATAL("Span index out of range");
            return m_data[index];
        }
        // The view {data + offset, count}.
        Span SubSpan(usize offset, usize count) const
        {
            if (!CORE_CHECK(offset + count <= m_size))
                return Span();
            return Span(m_data + offset, count);
        }

        T* Data() const { return m_data; }
        usize Size() const { return m_size; }
        bool IsEmpty() const { return m_size == 0; }
        T* begin() const { return m_data; }
        T* end() const { return m_data + m_size; }

        T* m_data = nullptr;
        usize m_size = 0;
    };
} // namespace core
