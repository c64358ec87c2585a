#pragma once
// Intrusive-by-pointer reference counting: the counts live in a RefControlBlock that MakeRef
// places in the same memory block, in front of the object.

#include "Core/Memory/Allocator.h"

#include <atomic>
#include <type_traits>
#include <utility>

namespace core
{
    // Counts and ownership data of one shared object. Lives at the start of the object's block.
    struct RefControlBlock
    {
        std::atomic<i32> strongCount{0};
        std::atomic<i32> weakCount{0};
        Allocator* allocator = nullptr; // null: the memory is never freed
        void (*destroy)(void*) = nullptr; // destroys the object without freeing its memory
        void* destroyData = nullptr;
        void* memory = nullptr; // start of the block, handed to Allocator::Free
    };

    // Address of the calling thread's pending control block slot (used between MakeRef and the
    // object's RefCounted constructor).
    RefControlBlock** PendingControlBlock();

    // Base of every shared engine object.
    class RefCounted
    {
    public:
        RefCounted();
        RefCounted(const RefCounted&) : RefCounted() {}
        RefCounted& operator=(const RefCounted&) { return *this; }
        virtual ~RefCounted() = default;

        // Adds one strong reference.
        void AddRef() const;
        // Drops one strong reference; the last one destroys the object.
        void Release() const;
        // Current strong count (a plain read).
        i32 RefCount() const;
        // The allocator the object's block came from.
        Allocator* MemoryAllocator() const;
        RefControlBlock* ControlBlock() const { return m_control; }
        bool HasControlBlock() const { return m_control != nullptr; }

    private:
        friend struct RefAccess;

        mutable RefControlBlock* m_control;
    };

    struct RefAccess
    {
        static void SetControl(const RefCounted& object, RefControlBlock* control) { object.m_control = control; }
    };

    // Takes a weak hold on a living object's block (the object must hold a strong reference).
    RefControlBlock* AcquireWeakHold(const RefCounted& object);
    // Gives a weak hold back; the last one frees the block through its allocator.
    void ReleaseWeakHold(RefControlBlock* block);

    // One strong reference to a T (derived from RefCounted), or null.
    template <class T>
    class Ref
    {
    public:
        Ref() = default;
        Ref(std::nullptr_t) {}
        Ref(T* object) : m_object(object)
        {
            if (m_object != nullptr)
                m_object->AddRef();
        }
        Ref(const Ref& other) : Ref(other.m_object) {}
        template <class U>
            requires std::is_convertible_v<U*, T*>
        Ref(const Ref<U>& other) : Ref(other.Get())
        {
        }
        Ref(Ref&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
        // Takes over a reference the caller already holds, without adding one.
        static Ref Adopt(T* object)
        {
            Ref ref;
            ref.m_object = object;
            return ref;
        }
        template <class U>
            requires std::is_convertible_v<U*, T*>
        Ref(Ref<U>&& other) noexcept : m_object(other.Detach())
        {
        }
        ~Ref()
        {
            if (m_object != nullptr)
                m_object->Release();
        }

        Ref& operator=(const Ref& other)
        {
            if (this != &other)
            {
                T* incoming = other.m_object;
                if (incoming != nullptr)
                    incoming->AddRef();
                T* old = m_object;
                m_object = incoming;
                if (old != nullptr)
                    old->Release();
            }
            return *this;
        }
        Ref& operator=(Ref&& other) noexcept
        {
            if (this != &other)
            {
                T* old = m_object;
                m_object = other.m_object;
                other.m_object = nullptr;
                if (old != nullptr)
                    old->Release();
            }
            return *this;
        }

        // Leaves this Ref null without releasing; the caller takes over the reference.
        T* Detach()
        {
            T* object = m_object;
            m_object = nullptr;
            return object;
        }
        void Reset() { *this = Ref(); }

        T* Get() const { return m_object; }
        T* operator->() const { return m_object; }
        T& operator*() const { return *m_object; }
        explicit operator bool() const { return m_object != nullptr; }
        friend bool operator==(const Ref& a, const Ref& b) { return a.m_object == b.m_object; }
        friend bool operator==(const Ref& a, std::nullptr_t) { return a.m_object == nullptr; }

    private:
        T* m_object = nullptr;
    };

    namespace detail
    {
        template <class T>
        void DestroyObject(void* object)
        {
            static_cast<T*>(object)->~T();
        }
    } // namespace detail

    // Makes a T and its control block in one block of `allocator`; null when the allocation failed.
    // The control block exists before T's constructors run, so they may call MemoryAllocator.
    template <class T, class... Args>
    auto MakeRef(Allocator* allocator, Args&&... args)
    {
        static_assert(std::is_base_of_v<RefCounted, T>, "MakeRef needs a RefCounted type");
        constexpr usize offset = (sizeof(RefControlBlock) + alignof(T) - 1) & ~(alignof(T) - 1);
        void* block = allocator->Allocate(offset + sizeof(T), alignof(T));
        if (block == nullptr)
            return Ref<T>();
        auto* control = new (block) RefControlBlock();
        control->strongCount.store(1, std::memory_order_relaxed);
        control->weakCount.store(1, std::memory_order_relaxed);
        control->allocator = allocator;
        control->memory = block;

        RefControlBlock** pending = PendingControlBlock();
        *pending = control;
        T* object = new (static_cast<char*>(block) + offset) T(std::forward<Args>(args)...);
        *pending = nullptr;

        control->destroy = &detail::DestroyObject<T>;
        control->destroyData = object;
        RefAccess::SetControl(*object, control);
        // The strong count of 1 set above is this reference.
        return Ref<T>::Adopt(object);
    }
} // namespace core
