#pragma once
// Function: an owned, type-erased, move-only callable with 24 bytes of inline storage; larger
// targets live in a block of the allocator given at construction.

#include "Core/Memory/Allocator.h"

#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace core
{
    template <class Signature>
    class Function;

    template <class R, class... Args>
    class Function<R(Args...)>
    {
    public:
        static constexpr usize kInlineSize = 24;

        Function() = default;
        Function(std::nullptr_t) {}

        // Stores the callable inline when it fits (at most 24 bytes, alignment at most 8), else in a
        // block of `allocator`. A null function or member pointer makes an empty Function.
        template <class F>
            requires(!std::is_same_v<std::decay_t<F>, Function> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
        Function(F&& callable, Allocator* allocator = DefaultAllocator())
        {
            using Target = std::decay_t<F>;
            if constexpr (std::is_pointer_v<Target> || std::is_member_pointer_v<Target>)
            {
                if (callable == nullptr)
                    return;
            }
            if constexpr (sizeof(Target) <= kInlineSize && alignof(Target) <= 8)
            {
                m_target = new (m_storage) Target(std::forward<F>(callable));
                m_relocate = &RelocateTarget<Target>;
            }
            else
            {
                void* memory = allocator->Allocate(sizeof(Target), alignof(Target));
                if (!CORE_CHECK_MSG(memory != nullptr, "Function allocation failed"))
                    return;
                m_target = new (memory) Target(std::forward<F>(callable));
                m_allocator = allocator;
            }
            m_invoke = &InvokeTarget<Target>;
            m_destroy = &DestroyTarget<Target>;
        }

        Function(const Function&) = delete;
        Function& operator=(const Function&) = delete;
        Function(Function&& other) noexcept { TakeFrom(other); }
        Function& operator=(Function&& other) noexcept
        {
            if (this != &other)
            {
                Reset();
                TakeFrom(other);
            }
            return *this;
        }
        ~Function() { Reset(); }

        // Calls the target; calling an empty Function asserts and, when allowed to go on, returns R().
        R operator()(Args... args) const
        {
            if (!CORE_CHECK_MSG(m_invoke != nullptr, "Called an empty Function"))
            {
                if constexpr (std::is_void_v<R>)
                    return;
                else if constexpr (std::is_default_constructible_v<R>)
                    return R();
                else
                    CORE_FATAL("Called an empty Function");
            }
            return m_invoke(m_target, std::forward<Args>(args)...);
        }

        bool IsEmpty() const { return m_target == nullptr; }
        explicit operator bool() const { return m_target != nullptr; }
        // Whether the target lives in a heap block (for tests and diagnostics).
        bool IsOnHeap() const { return m_allocator != nullptr; }

        // Destroys the target, leaving the Function empty.
        void Reset()
        {
            if (m_target != nullptr)
            {
                m_destroy(m_target);
                if (m_allocator != nullptr)
                    m_allocator->Free(m_target);
            }
            m_target = nullptr;
            m_allocator = nullptr;
            m_invoke = nullptr;
            m_relocate = nullptr;
            m_destroy = nullptr;
        }

    private:
        template <class Target>
        static R InvokeTarget(void* target, Args&&... args)
        {
            // std::invoke also calls member pointers (the object is the first argument).
            if constexpr (std::is_void_v<R>)
                std::invoke(*static_cast<Target*>(target), std::forward<Args>(args)...);
            else
                return std::invoke(*static_cast<Target*>(target), std::forward<Args>(args)...);
        }
        template <class Target>
        static void RelocateTarget(void* destination, void* source)
        {
            new (destination) Target(std::move(*static_cast<Target*>(source)));
            static_cast<Target*>(source)->~Target();
        }
        template <class Target>
        static void DestroyTarget(void* target)
        {
            static_cast<Target*>(target)->~Target();
        }

        void TakeFrom(Function& other)
        {
            if (other.m_target == nullptr)
                return;
            m_invoke = other.m_invoke;
            m_destroy = other.m_destroy;
            if (other.m_allocator != nullptr)
            {
                m_target = other.m_target;
                m_allocator = other.m_allocator;
            }
            else
            {
                m_relocate = other.m_relocate;
                m_relocate(m_storage, other.m_target);
                m_target = m_storage;
            }
            other.m_target = nullptr;
            other.m_allocator = nullptr;
            other.m_invoke = nullptr;
            other.m_relocate = nullptr;
            other.m_destroy = nullptr;
        }

        alignas(8) unsigned char m_storage[kInlineSize];
        void* m_target = nullptr;
        Allocator* m_allocator = nullptr;
        R (*m_invoke)(void*, Args&&...) = nullptr;
        void (*m_relocate)(void*, void*) = nullptr;
        void (*m_destroy)(void*) = nullptr;
    };
} // namespace core
