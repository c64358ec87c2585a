#pragma once
// Handing made objects to the caller and taking them back, shared by every object kind of the backend.

#include "Rhi/Interfaces.h"

#include "VkApi.h"

namespace rhi::vulkan
{
    // The caller's object, its pointer set to null; null when there is none.
    template <class T>
    T* Take(T** object)
    {
        if (object == nullptr || *object == nullptr)
            return nullptr;
        T* taken = *object;
        *object = nullptr;
        return taken;
    }

    // Hands a made object out when its Vulkan creation succeeded, else frees it: Ok or Unknown.
    template <class T, class Base>
    ErrorCode HandOut(core::Allocator* allocator, T* object, VkResult result, Base** out)
    {
        if (result != VK_SUCCESS)
        {
            DeleteObject(allocator, object);
            return ErrorCode::Unknown;
        }
        *out = object;
        return ErrorCode::Ok;
    }

    // Takes the caller's object (nothing for null), releases its Vulkan side and frees it.
    template <class T, class Base, class Release>
    void DestroyWith(core::Allocator* allocator, Base** object, Release&& release)
    {
        auto* taken = static_cast<T*>(Take(object));
        if (taken == nullptr)
            return;
        release(*taken);
        DeleteObject(allocator, taken);
    }
} // namespace rhi::vulkan
