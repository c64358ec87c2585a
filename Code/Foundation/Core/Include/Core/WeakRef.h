#pragma once
// Weak references to shared objects: a weak reference keeps the object's control block (and so its
// memory) but never the object, and reads null once the last strong reference is gone.

#include "Core/RefCounted.h"

namespace core
{
    // A weak reference to a T (derived from RefCounted); empty for null, for an object without a
    // control block and for one already being destroyed. Not for objects shared across threads
    // while they die: Get is a plain check of the strong count.
    template <class T>
    class WeakRef
    {
    public:
        WeakRef() = default;
        explicit WeakRef(T* object) { Hold(object); }
        WeakRef(const WeakRef& other) : m_object(other.m_object), m_block(other.m_block)
        {
            if (m_block != nullptr)
                m_block->weakCount.fetch_add(1, std::memory_order_relaxed);
        }
        WeakRef(WeakRef&& other) noexcept : m_object(other.m_object), m_block(other.m_block)
        {
            other.m_object = nullptr;
            other.m_block = nullptr;
        }
        ~WeakRef() { ReleaseWeakHold(m_block); }

        WeakRef& operator=(const WeakRef& other)
        {
            if (this != &other)
            {
                WeakRef copy(other);
                Swap(copy);
            }
            return *this;
        }
        WeakRef& operator=(WeakRef&& other) noexcept
        {
            if (this != &other)
            {
                WeakRef moved(static_cast<WeakRef&&>(other));
                Swap(moved);
            }
            return *this;
        }
        // Refers to another object (null empties).
        void Reset(T* object = nullptr)
        {
            WeakRef next(object);
            Swap(next);
        }

        // The object while some strong reference holds it, else null (also while it is destroyed).
        T* Get() const
        {
            return m_block != nullptr && m_block->strongCount.load(std::memory_order_acquire) > 0 ? m_object : nullptr;
        }
        // A strong reference to the object, or null once it is gone.
        Ref<T> Lock() const { return Ref<T>(Get()); }
        bool IsEmpty() const { return m_block == nullptr; }

    private:
        void Hold(T* object)
        {
            if (object == nullptr || !object->HasControlBlock())
                return;
            RefControlBlock* block = object->ControlBlock();
            if (block->strongCount.load(std::memory_order_acquire) <= 0)
                return;
            block->weakCount.fetch_add(1, std::memory_order_relaxed);
            m_block = block;
            m_object = object;
        }
        void Swap(WeakRef& other) noexcept
        {
            T* object = m_object;
            RefControlBlock* block = m_block;
            m_object = other.m_object;
            m_block = other.m_block;
            other.m_object = object;
            other.m_block = block;
        }

        T* m_object = nullptr;
        RefControlBlock* m_block = nullptr;
    };
} // namespace core
