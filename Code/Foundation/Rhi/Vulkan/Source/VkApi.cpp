/*
 * Opens the system Vulkan loader and fills the function table in two stages. LoadGlobal must
 * succeed first, because it finds the vkGetInstanceProcAddr that LoadInstance calls without a null
 * test; the instance is created between the two.
 */
#include "VkApi.h"

#include "Core/Platform/DynamicLibrary.h"
#include "Core/Platform/Platform.h"

namespace rhi::vulkan
{
    namespace
    {
        // The loader stays mapped once opened: drivers register process-exit work inside it.
        void* LoaderHandle()
        {
            // A function-local static is initialised once, even with several threads calling. A
            // failed open is remembered too, so later calls return null without trying again.
            static void* s_handle = core::DynamicLibrary::OpenHandle("libvulkan.so.1");
            return s_handle;
        }
    } // namespace

    bool VkApi::LoadGlobal()
    {
        void* handle = LoaderHandle();
        if (handle == nullptr)
            return false;
        // The only symbol taken from the library directly; the others are resolved through it.
        vkGetInstanceProcAddr =
            reinterpret_cast<PFN_vkGetInstanceProcAddr>(platform::FindSymbol(handle, "vkGetInstanceProcAddr"));
        if (vkGetInstanceProcAddr == nullptr)
            return false;
#define RHI_VK_LOAD(name)                                                                                              \
    name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(VK_NULL_HANDLE, #name));                                 \
    if (name == nullptr)                                                                                               \
        return false;
        // A null instance is valid only for global commands such as these.
        RHI_VK_GLOBAL_FUNCTIONS(RHI_VK_LOAD)
#undef RHI_VK_LOAD
        return true;
    }

    bool VkApi::LoadInstance(VkInstance instance, const char** missing)
    {
#define RHI_VK_LOAD(name)                                                                                              \
    name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(instance, #name));                                       \
    if (name == nullptr)                                                                                               \
    {                                                                                                                  \
        *missing = #name;                                                                                              \
        return false;                                                                                                  \
    }
        // `*missing` is written only on failure, and points to a string literal. Entries before
        // the missing one stay filled.
        RHI_VK_INSTANCE_FUNCTIONS(RHI_VK_LOAD)
#undef RHI_VK_LOAD
        return true;
    }
} // namespace rhi::vulkan
