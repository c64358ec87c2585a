/*
 * Pairs raw allocator blocks with in-place construction and explicit destruction, so whatever
 * NewObject makes must return through DeleteObject with the same allocator.
 */
#pragma once
// Allocation of device-layer objects: alignment 8 from the owner's allocator, released through it.

#include "Core/Memory/Allocator.h"

#include <new>
#include <utility>

namespace rhi
{
    template <class T, class... Args>
    T* NewObject(core::Allocator* allocator, Args&&... args)
    {
        static_assert(alignof(T) <= 8, "device-layer objects are allocated with alignment 8");
        if (allocator == nullptr)
            return nullptr;
        void* block = allocator->Allocate(sizeof(T), 8);
        if (block == nullptr)
            return nullptr;
        return new (block) T(std::forward<Args>(args)...);
    }

    template <class T>
    void DeleteObject(core::Allocator* allocator, T* object)
    {
        if (object == nullptr)
            return;
        object->~T();
        // Free receives the address as T sees it, so a pointer to a base class must coincide with
        // the start of the block.
        allocator->Free(object);
    }
} // namespace rhi
