#pragma once
// The allocation interface, the process-wide heap allocator, tagged allocators and UniquePtr.

#include "Core/Base.h"

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

namespace core
{
    // True for a non-zero power of two.
    constexpr bool IsPowerOfTwo(u64 value)
    {
        return value != 0 && (value & (value - 1)) == 0;
    }

    // Where memory comes from. A block goes back to the allocator that returned it.
    class Allocator
    {
    public:
        virtual ~Allocator() = default;
        // At least `size` bytes aligned to `alignment` (a power of two); null when none can be had.
        virtual void* Allocate(usize size, usize alignment) = 0;
        // Returns a block obtained from Allocate of this allocator; null does nothing.
        virtual void Free(void* pointer) = 0;
    };

    // The base allocator over the C runtime's aligned heap.
    class HeapAllocator final : public Allocator
    {
    public:
        void* Allocate(usize size, usize alignment) override;
        void Free(void* pointer) override;
    };

    namespace detail
    {
        // The process-wide HeapAllocator, set while compiling: there before any constructor of a
        // static runs, and never destroyed.
        extern Allocator* const g_defaultAllocator;
    } // namespace detail

    // The process-wide HeapAllocator, never destroyed. Inline: every empty string and array asks.
    inline Allocator* DefaultAllocator() { return detail::g_defaultAllocator; }

    // Index of a named tag in the MemoryTagRegistry, 0 ("Default") to 63.
    using MemoryTag = u32;

    // Process-wide table of tag names and their counters.
    class MemoryTagRegistry
    {
    public:
        static constexpr u32 kMaxTags = 64;

        // The registry, made on first use and never destroyed.
        static MemoryTagRegistry& Get();

        const char* names[kMaxTags] = {};
        std::atomic<u64> currentBytes[kMaxTags] = {};
        std::atomic<u64> peakBytes[kMaxTags] = {};
        std::atomic<u64> liveAllocations[kMaxTags] = {};
        std::atomic<u64> totalAllocations[kMaxTags] = {};
        std::atomic<u32> count{1};

    private:
        MemoryTagRegistry();
    };

    // The tag of `name`, adding it when new; `name` must live for the whole process (a literal).
    MemoryTag RegisterMemoryTag(const char* name);

    // Forwards to a parent allocator and books every block under a tag.
    class TaggedAllocator final : public Allocator
    {
    public:
        // Stores both; allocates nothing. The parent must outlive this allocator.
        TaggedAllocator(Allocator* parent, MemoryTag tag)
            : m_parent(parent), m_tag(CORE_CHECK(tag < 64) ? tag : 0)
        {
        }

        void* Allocate(usize size, usize alignment) override;
        void Free(void* pointer) override;

        Allocator* Parent() const { return m_parent; }
        MemoryTag Tag() const { return m_tag; }

    private:
        Allocator* m_parent;
        MemoryTag m_tag;
    };

    // Owning pointer that frees its object through the allocator it came from. Move-only.
    template <class T>
    class UniquePtr
    {
    public:
        UniquePtr() = default;
        UniquePtr(T* pointer, Allocator* allocator) : m_pointer(pointer), m_allocator(allocator) {}
        UniquePtr(const UniquePtr&) = delete;
        UniquePtr& operator=(const UniquePtr&) = delete;
        UniquePtr(UniquePtr&& other) noexcept : m_pointer(other.m_pointer), m_allocator(other.m_allocator)
        {
            other.m_pointer = nullptr;
        }
        // Converting move: the base must start at the object's address (the block's start).
        template <class U>
            requires std::is_convertible_v<U*, T*>
        UniquePtr(UniquePtr<U>&& other) noexcept : m_pointer(other.Release()), m_allocator(other.GetAllocator())
        {
            CORE_ASSERT(static_cast<void*>(m_pointer) == static_cast<void*>(static_cast<U*>(m_pointer)));
        }
        UniquePtr& operator=(UniquePtr&& other) noexcept
        {
            if (this != &other)
            {
                T* oldPointer = m_pointer;
                Allocator* oldAllocator = m_allocator;
                m_pointer = other.m_pointer;
                m_allocator = other.m_allocator;
                other.m_pointer = nullptr;
                Destroy(oldPointer, oldAllocator);
            }
            return *this;
        }
        ~UniquePtr() { Reset(); }

        // Destroys and frees the object, leaving the pointer null.
        void Reset()
        {
            T* old = m_pointer;
            m_pointer = nullptr;
            Destroy(old, m_allocator);
        }
        // Gives up ownership without destroying.
        T* Release()
        {
            T* old = m_pointer;
            m_pointer = nullptr;
            return old;
        }

        T* Get() const { return m_pointer; }
        Allocator* GetAllocator() const { return m_allocator; }
        T* operator->() const { return m_pointer; }
        T& operator*() const { return *m_pointer; }
        explicit operator bool() const { return m_pointer != nullptr; }

    private:
        static void Destroy(T* pointer, Allocator* allocator)
        {
            if (pointer != nullptr && allocator != nullptr)
            {
                pointer->~T();
                allocator->Free(pointer);
            }
        }

        T* m_pointer = nullptr;
        Allocator* m_allocator = nullptr;
    };

    // Makes a T in a block of `allocator`; the result holds null (and the allocator) when that failed.
    template <class T, class... Args>
    UniquePtr<T> MakeUnique(Allocator* allocator, Args&&... args)
    {
        void* block = allocator->Allocate(sizeof(T), alignof(T));
        if (block == nullptr)
            return UniquePtr<T>(nullptr, allocator);
        return UniquePtr<T>(new (block) T(std::forward<Args>(args)...), allocator);
    }
} // namespace core
