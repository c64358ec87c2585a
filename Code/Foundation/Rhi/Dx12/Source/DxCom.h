#pragma once
// A reference-counting owner of one COM interface pointer.

#include "DxHeaders.h"

namespace rhi::dx12
{
    // Holds one reference; clearing, replacing or destroying it releases that reference.
    template <class T>
    class DxComPtr
    {
    public:
        DxComPtr() = default;
        ~DxComPtr() { Reset(); }
        DxComPtr(const DxComPtr& other) : m_pointer(other.m_pointer)
        {
            if (m_pointer != nullptr)
                m_pointer->AddRef();
        }
        DxComPtr& operator=(const DxComPtr& other)
        {
            if (this != &other)
            {
                if (other.m_pointer != nullptr)
                    other.m_pointer->AddRef();
                Reset();
                m_pointer = other.m_pointer;
            }
            return *this;
        }
        DxComPtr(DxComPtr&& other) noexcept : m_pointer(other.m_pointer) { other.m_pointer = nullptr; }
        DxComPtr& operator=(DxComPtr&& other) noexcept
        {
            if (this != &other)
            {
                Reset();
                m_pointer = other.m_pointer;
                other.m_pointer = nullptr;
            }
            return *this;
        }

        // Takes over a reference the caller already holds.
        static DxComPtr Adopt(T* pointer)
        {
            DxComPtr result;
            result.m_pointer = pointer;
            return result;
        }

        void Reset()
        {
            if (m_pointer != nullptr)
            {
                T* pointer = m_pointer;
                m_pointer = nullptr;
                pointer->Release();
            }
        }
        // Releases what it holds and gives the slot for a call that returns a new reference.
        T** Put()
        {
            Reset();
            return &m_pointer;
        }
        void** PutVoid() { return reinterpret_cast<void**>(Put()); }

        T* Get() const { return m_pointer; }
        T* operator->() const { return m_pointer; }
        explicit operator bool() const { return m_pointer != nullptr; }

    private:
        T* m_pointer = nullptr;
    };
} // namespace rhi::dx12

#include "Core/Memory/Allocator.h"

#include <new>
#include <utility>

namespace rhi::dx12
{
    // Makes a T from `allocator` at its own alignment (objects holding locks need 16); null when refused.
    template <class T, class... Args>
    T* DxNew(core::Allocator* allocator, Args&&... args)
    {
        if (allocator == nullptr)
            return nullptr;
        void* block = allocator->Allocate(sizeof(T), alignof(T) > 8 ? alignof(T) : 8);
        return block == nullptr ? nullptr : new (block) T(std::forward<Args>(args)...);
    }
} // namespace rhi::dx12
