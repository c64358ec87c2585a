#pragma once
// The engine's growable sequence. The block belongs to the allocator the array was made with.

#include "Core/Containers/Span.h"
#include "Core/Memory/Allocator.h"

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace core
{
    template <class T>
    class Array
    {
        // Types without a move constructor or destructor of their own move by a byte copy.
        static constexpr bool kBitwiseRelocate =
            std::is_trivially_move_constructible_v<T> && std::is_trivially_destructible_v<T>;

    public:
        Array() : m_allocator(DefaultAllocator()) {}
        // Empty, on `allocator`; allocates nothing.
        explicit Array(Allocator* allocator) : m_allocator(allocator) {}
        Array(const Array& other) : m_allocator(other.m_allocator) { CopyFrom(other); }
        Array& operator=(const Array& other)
        {
            if (this != &other)
            {
                DestroyElements();
                CopyFrom(other);
            }
            return *this;
        }
        Array(Array&& other) noexcept
            : m_data(other.m_data), m_size(other.m_size), m_capacity(other.m_capacity), m_allocator(other.m_allocator)
        {
            other.m_data = nullptr;
            other.m_size = 0;
            other.m_capacity = 0;
        }
        Array& operator=(Array&& other) noexcept
        {
            if (this != &other)
            {
                DestroyElements();
                m_allocator->Free(m_data);
                m_data = other.m_data;
                m_size = other.m_size;
                m_capacity = other.m_capacity;
                m_allocator = other.m_allocator;
                other.m_data = nullptr;
                other.m_size = 0;
                other.m_capacity = 0;
            }
            return *this;
        }
        ~Array()
        {
            DestroyElements();
            m_allocator->Free(m_data);
            m_data = nullptr;
            m_capacity = 0;
        }

        // Grows the block to exactly n elements when n exceeds the capacity.
        void Reserve(usize n)
        {
            if (n <= m_capacity)
                return;
            T* newData = AllocateBlock(n);
            if (!CORE_CHECK_MSG(newData != nullptr, "Array allocation failed"))
                return;
            Relocate(newData, m_data, m_size);
            m_allocator->Free(m_data);
            m_data = newData;
            m_capacity = n;
        }

        // Takes `block`, a block of this array's allocator with room for `capacity` elements whose
        // first `size` are constructed, as the array's own (it frees the block like one it grew);
        // the array must hold no block.
        void Adopt(T* block, usize size, usize capacity)
        {
            if (!CORE_CHECK_MSG(m_data == nullptr && size <= capacity, "Array::Adopt on an array with a block"))
                CORE_FATAL("Array::Adopt on an array with a block");
            m_data = block;
            m_size = size;
            m_capacity = capacity;
        }

        // Constructs an element at the end; doubles the block when full (8 when empty).
        template <class... Args>
        T& EmplaceBack(Args&&... args)
        {
            if (m_size < m_capacity)
            {
                T* element = new (m_data + m_size) T(std::forward<Args>(args)...);
                ++m_size;
                return *element;
            }
            return GrowAndEmplace(std::forward<Args>(args)...);
        }
        T& PushBack(const T& value) { return EmplaceBack(value); }
        T& PushBack(T&& value) { return EmplaceBack(std::move(value)); }

        // The growth path of EmplaceBack, taken when size equals capacity.
        template <class... Args>
        CORE_NOINLINE T& GrowAndEmplace(Args&&... args)
        {
            usize newCapacity = m_capacity == 0 ? 8 : m_capacity * 2;
            T* newData = AllocateBlock(newCapacity);
            if (!CORE_CHECK_MSG(newData != nullptr, "Array allocation failed"))
                CORE_FATAL("Array allocation failed");
            // Built before anything moves, so an argument referring into this array stays valid.
            T* element = new (newData + m_size) T(std::forward<Args>(args)...);
            Relocate(newData, m_data, m_size);
            m_allocator->Free(m_data);
            m_data = newData;
            m_capacity = newCapacity;
            ++m_size;
            return *element;
        }

        // Shrinks by destroying the tail, or grows with value-initialised elements.
        void Resize(usize n)
        {
            if (n <= m_size)
            {
                Truncate(n);
                return;
            }
            if (n > m_capacity && !Reallocate(ResizeCapacity(n)))
                return;
            if constexpr (std::is_scalar_v<T> && !std::is_member_pointer_v<T>)
            {
                // One fill instead of an element-by-element loop (byte buffers grow this way).
                std::memset(static_cast<void*>(m_data + m_size), 0, (n - m_size) * sizeof(T));
            }
            else
            {
                for (usize i = m_size; i < n; ++i)
                    new (m_data + i) T();
            }
            m_size = n;
        }
        // Appends copies of the n elements at `from` (which may lie in this array): one byte copy
        // for trivially copyable types, without constructing the tail first; nothing when the room
        // cannot be had.
        void AppendCopies(const T* from, usize n)
        {
            if (n == 0)
                return;
            if (m_size + n > m_capacity)
            {
                if (Contains(from))
                {
                    Array copy(m_allocator);
                    copy.AppendCopies(from, n);
                    AppendCopies(copy.Data(), n);
                    return;
                }
                if (!Reallocate(ResizeCapacity(m_size + n)))
                    return;
            }
            if constexpr (std::is_trivially_copyable_v<T>)
                std::memcpy(static_cast<void*>(m_data + m_size), static_cast<const void*>(from), n * sizeof(T));
            else
            {
                for (usize i = 0; i < n; ++i)
                    new (m_data + m_size + i) T(from[i]);
            }
            m_size += n;
        }
        // Shrinks, or grows with copies of `fill`.
        void Resize(usize n, const T& fill)
        {
            if (n <= m_size)
            {
                Truncate(n);
                return;
            }
            if (n > m_capacity && Contains(&fill))
            {
                T copy(fill);
                Resize(n, copy);
                return;
            }
            if (n > m_capacity && !Reallocate(ResizeCapacity(n)))
                return;
            for (usize i = m_size; i < n; ++i)
                new (m_data + i) T(fill);
            m_size = n;
        }

        // Inserts a copy of value before position index (index == size appends).
        T& Insert(usize index, const T& value)
        {
            if (!CORE_CHECK(index <= m_size))
                CORE_FATAL("Array::Insert index out of range");
            if (Contains(&value))
            {
                T copy(value);
                return InsertMoving(index, std::move(copy));
            }
            return InsertImpl(index, value);
        }
        T& Insert(usize index, T&& value)
        {
            if (!CORE_CHECK(index <= m_size))
                CORE_FATAL("Array::Insert index out of range");
            if (Contains(&value))
            {
                // The shifting below would overwrite (or the growth free) the element moved from.
                if constexpr (std::is_copy_constructible_v<T>)
                {
                    T copy(value);
                    return InsertMoving(index, std::move(copy));
                }
                else
                {
                    T copy(std::move(value));
                    return InsertMoving(index, std::move(copy));
                }
            }
            return InsertMoving(index, std::move(value));
        }

        // Removes the element at index, keeping order.
        void RemoveAt(usize index)
        {
            if (!CORE_CHECK(index < m_size))
                return;
            for (usize i = index + 1; i < m_size; ++i)
                m_data[i - 1] = std::move(m_data[i]);
            --m_size;
            m_data[m_size].~T();
        }
        // Removes the element at index by moving the last one into its place.
        void RemoveAtSwap(usize index)
        {
            if (!CORE_CHECK(index < m_size))
                return;
            if (index != m_size - 1)
                m_data[index] = std::move(m_data[m_size - 1]);
            --m_size;
            m_data[m_size].~T();
        }
        void PopBack()
        {
            if (!CORE_CHECK(m_size > 0))
                return;
            --m_size;
            m_data[m_size].~T();
        }
        T& Front()
        {
            if (!CORE_CHECK(m_size > 0))
                CORE_FATAL("Array::Front on an empty array");
            return m_data[0];
        }
        const T& Front() const
        {
            if (!CORE_CHECK(m_size > 0))
                CORE_FATAL("Array::Front on an empty array");
            return m_data[0];
        }
        const T& Back() const
        {
            if (!CORE_CHECK(m_size > 0))
                CORE_FATAL("Array::Back on an empty array");
            return m_data[m_size - 1];
        }
        T& Back()
        {
            if (!CORE_CHECK(m_size > 0))
                CORE_FATAL("Array::Back on an empty array");
            return m_data[m_size - 1];
        }
        const T& operator[](usize index) const
        {
            if (!CORE_CHECK(index < m_size))
                CORE_FATAL("Array index out of range");
            return m_data[index];
        }
        T& operator[](usize index)
        {
            if (!CORE_CHECK(index < m_size))
                CORE_FATAL("Array index out of range");
            return m_data[index];
        }
        // Destroys every element; keeps the block.
        void Clear() { Truncate(0); }

        usize Size() const { return m_size; }
        usize Capacity() const { return m_capacity; }
        bool IsEmpty() const { return m_size == 0; }
        T* Data() { return m_data; }
        const T* Data() const { return m_data; }
        Allocator* GetAllocator() const { return m_allocator; }
        Span<T> AsSpan() { return Span<T>(m_data, m_size); }
        Span<const T> AsSpan() const { return Span<const T>(m_data, m_size); }
        operator Span<T>() { return AsSpan(); }
        operator Span<const T>() const { return AsSpan(); }

        T* begin() { return m_data; }
        T* end() { return m_data + m_size; }
        const T* begin() const { return m_data; }
        const T* end() const { return m_data + m_size; }

    private:
        bool Contains(const T* pointer) const
        {
            auto address = reinterpret_cast<std::uintptr_t>(pointer);
            auto begin = reinterpret_cast<std::uintptr_t>(m_data);
            return m_data != nullptr && address >= begin && address < begin + m_size * sizeof(T);
        }

        usize ResizeCapacity(usize n) const
        {
            usize grown = m_capacity + m_capacity / 2;
            return n > grown ? n : grown;
        }

        T* AllocateBlock(usize capacity)
        {
            if (capacity > static_cast<usize>(-1) / sizeof(T))
                return nullptr;
            return static_cast<T*>(m_allocator->Allocate(capacity * sizeof(T), alignof(T)));
        }

        static void Relocate(T* destination, T* source, usize count)
        {
            if constexpr (kBitwiseRelocate)
            {
                if (count != 0)
                    std::memcpy(static_cast<void*>(destination), static_cast<const void*>(source), count * sizeof(T));
            }
            else
            {
                for (usize i = 0; i < count; ++i)
                {
                    new (destination + i) T(std::move(source[i]));
                    source[i].~T();
                }
            }
        }

        // Grows to exactly `capacity`; false (array unchanged) when the block could not be had.
        bool Reallocate(usize capacity)
        {
            Reserve(capacity);
            return m_capacity >= capacity;
        }

        void CopyFrom(const Array& other)
        {
            Reserve(other.m_size);
            if (m_capacity < other.m_size)
                return; // allocation failed and the hook let us go on
            for (usize i = 0; i < other.m_size; ++i)
                new (m_data + i) T(other.m_data[i]);
            m_size = other.m_size;
        }

        void Truncate(usize n)
        {
            if constexpr (!std::is_trivially_destructible_v<T>)
            {
                for (usize i = n; i < m_size; ++i)
                    m_data[i].~T();
            }
            m_size = n < m_size ? n : m_size;
        }

        void DestroyElements() { Truncate(0); }

        T& InsertMoving(usize index, T&& value) { return InsertImpl(index, std::move(value)); }

        template <class V>
        T& InsertImpl(usize index, V&& value)
        {
            if (m_size == m_capacity && !Reallocate(m_capacity == 0 ? 8 : m_capacity * 2))
                CORE_FATAL("Array allocation failed");
            if (index == m_size)
            {
                new (m_data + m_size) T(std::forward<V>(value));
            }
            else
            {
                new (m_data + m_size) T(std::move(m_data[m_size - 1]));
                for (usize i = m_size - 1; i > index; --i)
                    m_data[i] = std::move(m_data[i - 1]);
                m_data[index] = std::forward<V>(value);
            }
            ++m_size;
            return m_data[index];
        }

        T* m_data = nullptr;
        usize m_size = 0;
        usize m_capacity = 0;
        Allocator* m_allocator;
    };
} // namespace core
