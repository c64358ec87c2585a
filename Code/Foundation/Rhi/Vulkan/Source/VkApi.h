/*
 * Holds the Vulkan function table and the helper that reads Vulkan's variable-length lists. Two
 * macro lists name the required functions, and each is expanded once to declare the table's
 * members and once more to load them, so declarations and loading cannot drift apart. The global
 * entries are loaded first and serve to create an instance; the instance entries are loaded from
 * that instance afterwards. Functions that may be absent stay out of the lists and are fetched
 * through Lookup. EnumerateList does not depend on the table: callers wrap a query in a lambda and
 * get back an array cut to the size the driver filled.
 */
#pragma once
// The Vulkan entry points the backend calls, looked up at run time from the system loader so that
// the program starts (and falls back to another backend) on a machine without Vulkan.

#include "Core/Containers/Array.h"

#include <type_traits>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

namespace rhi::vulkan
{
// Functions that can be resolved before an instance exists, which is what LoadGlobal does by
// passing a null handle. A function that needs an instance belongs in the next list, since the
// loader answers null for it here and LoadGlobal would then fail. Each X(name) must use the exact
// Vulkan spelling: the loading macros turn it into the lookup string and prefix it with PFN_ to
// get the pointer type.
#define RHI_VK_GLOBAL_FUNCTIONS(X)                                                                                     \
    X(vkCreateInstance)                                                                                                \
    X(vkEnumerateInstanceLayerProperties)                                                                              \
    X(vkEnumerateInstanceExtensionProperties)

// Every name here is required: LoadInstance stops at the first one that resolves to null and
// reports it, so adding a function that some systems lack makes loading fail there. Such a
// function goes through Lookup instead. Device-level functions, such as the vkCmd ones, are also
// resolved through the instance, so these pointers go through the loader's dispatch and are not
// tied to a single device. The surface functions come from the VK_KHR_surface instance extension,
// so the instance has to be created with it enabled.
#define RHI_VK_INSTANCE_FUNCTIONS(X)                                                                                   \
    X(vkDestroyInstance)                                                                                               \
    X(vkEnumeratePhysicalDevices)                                                                                      \
    X(vkGetPhysicalDeviceProperties)                                                                                   \
    X(vkGetPhysicalDeviceProperties2)                                                                                  \
    X(vkGetPhysicalDeviceFeatures)                                                                                     \
    X(vkGetPhysicalDeviceFeatures2)                                                                                    \
    X(vkGetPhysicalDeviceMemoryProperties)                                                                             \
    X(vkGetPhysicalDeviceMemoryProperties2)                                                                            \
    X(vkGetPhysicalDeviceQueueFamilyProperties)                                                                        \
    X(vkGetPhysicalDeviceFormatProperties)                                                                             \
    X(vkEnumerateDeviceExtensionProperties)                                                                            \
    X(vkCreateDevice)                                                                                                  \
    X(vkGetDeviceProcAddr)                                                                                             \
    X(vkDestroySurfaceKHR)                                                                                             \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)                                                                       \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR)                                                                            \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR)                                                                       \
    X(vkDestroyDevice)                                                                                                 \
    X(vkGetDeviceQueue)                                                                                                \
    X(vkDeviceWaitIdle)                                                                                                \
    X(vkQueueWaitIdle)                                                                                                 \
    X(vkCreateBuffer)                                                                                                  \
    X(vkDestroyBuffer)                                                                                                 \
    X(vkGetBufferMemoryRequirements)                                                                                   \
    X(vkAllocateMemory)                                                                                                \
    X(vkFreeMemory)                                                                                                    \
    X(vkBindBufferMemory)                                                                                              \
    X(vkMapMemory)                                                                                                     \
    X(vkUnmapMemory)                                                                                                   \
    X(vkFlushMappedMemoryRanges)                                                                                       \
    X(vkInvalidateMappedMemoryRanges)                                                                                  \
    X(vkCreateImage)                                                                                                   \
    X(vkDestroyImage)                                                                                                  \
    X(vkGetImageMemoryRequirements)                                                                                    \
    X(vkBindImageMemory)                                                                                               \
    X(vkCreateImageView)                                                                                               \
    X(vkDestroyImageView)                                                                                              \
    X(vkCreateSampler)                                                                                                 \
    X(vkDestroySampler)                                                                                                \
    X(vkCreateSemaphore)                                                                                               \
    X(vkDestroySemaphore)                                                                                              \
    X(vkGetSemaphoreCounterValue)                                                                                      \
    X(vkWaitSemaphores)                                                                                                \
    X(vkCreateQueryPool)                                                                                               \
    X(vkDestroyQueryPool)                                                                                              \
    X(vkCreateSwapchainKHR)                                                                                            \
    X(vkDestroySwapchainKHR)                                                                                           \
    X(vkGetSwapchainImagesKHR)                                                                                         \
    X(vkAcquireNextImageKHR)                                                                                           \
    X(vkQueuePresentKHR)                                                                                          \
    X(vkCreateDescriptorSetLayout)                                                                                \
    X(vkDestroyDescriptorSetLayout)                                                                               \
    X(vkCreateDescriptorPool)                                                                                     \
    X(vkDestroyDescriptorPool)                                                                                    \
    X(vkAllocateDescriptorSets)                                                                                   \
    X(vkFreeDescriptorSets)                                                                                       \
    X(vkUpdateDescriptorSets)                                                                                     \
    X(vkCreateShaderModule)                                                                                       \
    X(vkDestroyShaderModule)                                                                                      \
    X(vkCreatePipelineLayout)                                                                                     \
    X(vkDestroyPipelineLayout)                                                                                    \
    X(vkCreatePipelineCache)                                                                                      \
    X(vkDestroyPipelineCache)                                                                                     \
    X(vkGetPipelineCacheData)                                                                                     \
    X(vkCreateComputePipelines)                                                                                   \
    X(vkCreateGraphicsPipelines)                                                                                  \
    X(vkDestroyPipeline)                                                                                          \
    X(vkCreateCommandPool)                                                                                        \
    X(vkDestroyCommandPool)                                                                                       \
    X(vkResetCommandPool)                                                                                         \
    X(vkAllocateCommandBuffers)                                                                                   \
    X(vkBeginCommandBuffer)                                                                                       \
    X(vkEndCommandBuffer)                                                                                         \
    X(vkQueueSubmit)                                                                                              \
    X(vkCmdPipelineBarrier)                                                                                       \
    X(vkCmdPipelineBarrier2)                                                                                      \
    X(vkCmdCopyBuffer)                                                                                            \
    X(vkCmdCopyBufferToImage)                                                                                     \
    X(vkCmdCopyImageToBuffer)                                                                                     \
    X(vkCmdCopyImage)                                                                                             \
    X(vkCmdBlitImage)                                                                                             \
    X(vkCmdResolveImage)                                                                                          \
    X(vkCmdResetQueryPool)                                                                                        \
    X(vkCmdWriteTimestamp)                                                                                        \
    X(vkCmdBeginQuery)                                                                                            \
    X(vkCmdEndQuery)                                                                                              \
    X(vkCmdCopyQueryPoolResults)                                                                                  \
    X(vkCmdBeginRendering)                                                                                        \
    X(vkCmdEndRendering)                                                                                          \
    X(vkCmdBindPipeline)                                                                                          \
    X(vkCmdBindDescriptorSets)                                                                                    \
    X(vkCmdPushConstants)                                                                                         \
    X(vkCmdBindVertexBuffers)                                                                                     \
    X(vkCmdBindIndexBuffer)                                                                                       \
    X(vkCmdDraw)                                                                                                  \
    X(vkCmdDrawIndexed)                                                                                           \
    X(vkCmdDrawIndirect)                                                                                          \
    X(vkCmdDrawIndexedIndirect)                                                                                   \
    X(vkCmdSetViewport)                                                                                           \
    X(vkCmdSetScissor)                                                                                            \
    X(vkCmdSetBlendConstants)                                                                                     \
    X(vkCmdSetStencilReference)                                                                                   \
    X(vkCmdExecuteCommands)                                                                                       \
    X(vkCmdDispatch)                                                                                              \
    X(vkCmdDispatchIndirect)

    // One table per backend: the loader's entry points, then those of its instance.
    struct VkApi
    {
        // The root of the table, through which all other pointers are found. It is null until
        // LoadGlobal has found it, and Lookup tests for that, while LoadInstance relies on it
        // being set. The pointers below belong to the instance given to LoadInstance, so they must
        // not be called with objects of another instance or after that one is destroyed.
        PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
// Declares one null-initialised member per listed function, named exactly like the function
// itself. For example, vkCreateDevice becomes `PFN_vkCreateDevice vkCreateDevice = nullptr;`. The
// names are free to use because the Vulkan header is included with VK_NO_PROTOTYPES, so it
// declares the pointer types but no functions.
#define RHI_VK_DECLARE(name) PFN_##name name = nullptr;
        // Both lists are expanded with the same macro, so a name may appear in only one of them; a
        // repeat would declare the same member twice and not compile.
        RHI_VK_GLOBAL_FUNCTIONS(RHI_VK_DECLARE)
        RHI_VK_INSTANCE_FUNCTIONS(RHI_VK_DECLARE)
#undef RHI_VK_DECLARE

        // Opens the system loader (kept loaded for the rest of the process) and reads the global
        // entry points; false when there is no loader or it lacks one of them.
        bool LoadGlobal();
        // Reads the entry points of an instance; false (naming the first missing one) when one is absent.
        bool LoadInstance(VkInstance instance, const char** missing);
        // An optional instance-level entry point, null when absent.
        template <class F>
        F Lookup(VkInstance instance, const char* name) const
        {
            // The result is not stored, so callers keep the pointer themselves and must test it
            // for null. Null means either that LoadGlobal has not found the loader's entry point
            // yet or that the loader does not know the name for this instance. The cast is
            // unchecked: F has to be the function's real pointer type, or one with an identical
            // signature, as when the calibration query uses its EXT type for the KHR name.
            return vkGetInstanceProcAddr != nullptr ? reinterpret_cast<F>(vkGetInstanceProcAddr(instance, name)) : nullptr;
        }
    };

    // The records of a Vulkan "count, then list" query: `query(u32* count, T* records)` returns a VkResult
    // (or nothing). Empty when the query fails or lists nothing; never longer than the driver filled.
    template <class T, class Query>
    core::Array<T> EnumerateList(Query&& query)
    {
        // One array serves every exit: it is returned empty when the first call fails or reports
        // no records, and otherwise resized to what the second call delivered. An empty result
        // therefore does not tell a failed query from an empty list, and callers treat both as
        // "nothing offered".
        core::Array<T> list;
        // Shared by both calls through the reference captures. The first call writes the number
        // available into it; the second reads it as the capacity of the array and overwrites it
        // with the number written.
        u32 count = 0;
        // Gives both kinds of query one bool answer. Queries that return nothing, such as the one
        // for queue families, cannot fail and count as true.
        auto call = [&](T* records) {
            // The branch has to be chosen at compile time, because comparing a void result with 0
            // would not compile. The call inside decltype is never executed; only its type is
            // looked at.
            if constexpr (std::is_void_v<decltype(query(&count, records))>)
            {
                query(&count, records);
                return true;
            }
            else
                return query(&count, records) >= 0;
        };
        // A null record pointer asks for the count alone. Vulkan's error codes are negative while
        // VK_SUCCESS is 0 and VK_INCOMPLETE is positive, so the `>= 0` test lets a partly filled
        // list through as a success.
        if (!call(nullptr) || count == 0)
            return list;
        // The storage must exist before the second call, since the driver writes up to `count`
        // records straight into it.
        list.Resize(count);
        // The list can change between the two calls. If the second one fails, the count is set to
        // 0 so that the records, which may not have been written, are dropped rather than
        // returned.
        if (!call(list.Data()))
            count = 0;
        // Trims to the records actually written and never grows the array. If 5 were announced and
        // the second call wrote 3, the result has 3. If the list grew to 7 in between, the driver
        // fills the 5 that fit, answers VK_INCOMPLETE and leaves `count` at 5, so 5 are returned
        // and the extra two are left out. The comparison with the array's size keeps a count
        // larger than the storage from adding entries the driver did not fill.
        list.Resize(count < list.Size() ? count : list.Size());
        return list;
    }
} // namespace rhi::vulkan
