/*
 * Keeps an object's strong and weak counts in a control block that lives apart from the object.
 * The block reaches the constructor through a per-thread slot, after which AddRef and Release move
 * the strong count. The last strong Release destroys the object, while the memory waits for the
 * last weak hold.
 */
#include "Core/RefCounted.h"

namespace core
{
    RefControlBlock** PendingControlBlock()
    {
        static thread_local RefControlBlock* pending = nullptr;
        return &pending;
    }

    RefCounted::RefCounted()
    {
        // The creator must fill this slot on the same thread just before construction; clearing it
        // stops the next RefCounted from taking the same block.
        RefControlBlock** pending = PendingControlBlock();
        m_control = *pending;
        *pending = nullptr;
    }

    void RefCounted::AddRef() const
    {
        if (!CORE_CHECK(m_control != nullptr))
            return;
        m_control->strongCount.fetch_add(1, std::memory_order_relaxed);
    }

    void RefCounted::Release() const
    {
        if (!CORE_CHECK(m_control != nullptr))
            return;
        // Kept in a local because m_control must not be read once destroy has run.
        RefControlBlock* control = m_control;
        if (control->strongCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            // All strong references together own one weak hold, given back only after destruction.
            control->destroy(control->destroyData);
            ReleaseWeakHold(control);
        }
    }

    i32 RefCounted::RefCount() const
    {
        if (!CORE_CHECK(m_control != nullptr))
            return 0;
        return m_control->strongCount.load(std::memory_order_relaxed);
    }

    Allocator* RefCounted::MemoryAllocator() const
    {
        if (!CORE_CHECK(m_control != nullptr && m_control->allocator != nullptr))
            return DefaultAllocator();
        return m_control->allocator;
    }

    RefControlBlock* AcquireWeakHold(const RefCounted& object)
    {
        object.AddRef();
        RefControlBlock* block = object.ControlBlock();
        if (block != nullptr)
            block->weakCount.fetch_add(1, std::memory_order_relaxed);
        object.Release();
        return block;
    }

    void ReleaseWeakHold(RefControlBlock* block)
    {
        if (block == nullptr)
            return;
        if (block->weakCount.fetch_sub(1, std::memory_order_acq_rel) == 1 && block->allocator != nullptr)
            block->allocator->Free(block->memory);
    }
} // namespace core
