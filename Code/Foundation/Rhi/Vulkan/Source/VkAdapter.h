#pragma once
// The Vulkan backend object, its surfaces and adapters, with the pure rules they follow (adapter
// order, queue families, extension probing, capabilities) kept apart so they can be checked on
// made-up driver tables.

#include "Core/Containers/Array.h"
#include "Rhi/AdapterOrder.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Vulkan/VulkanBackend.h"
#include "VkApi.h"

namespace rhi::vulkan
{
    class VkAdapterImpl;

    // The device-layer type of a Vulkan physical device type.
    AdapterType FromVkDeviceType(VkPhysicalDeviceType type);
    // The family a queue type uses (dedicated families first for compute and transfer), or -1.
    i32 FindQueueFamily(Span<const VkQueueFamilyProperties> families, QueueType type);

    // What the device extension list offers the backend.
    struct ProbedExtensions
    {
        bool descriptorIndexing = false;
        bool meshShader = false;
        bool rayTracing = false;
        bool memoryBudget = false;
        bool mutableSwapchainFormat = false;
        // The KHR calibrated-timestamps name when offered, else the EXT one, else null.
        const char* calibrationExtension = nullptr;
    };
    ProbedExtensions ProbeExtensionNames(Span<const VkExtensionProperties> extensions);
    // True when the time domains hold the device domain and the host domain.
    bool SupportsCalibrationDomains(Span<const VkTimeDomainEXT> domains, u32 hostTimeDomain);
    // The descriptor-indexing features a bindless device enables.
    inline constexpr VkBool32 VkPhysicalDeviceVulkan12Features::*kBindlessFeatures[] = {
        &VkPhysicalDeviceVulkan12Features::descriptorIndexing,
        &VkPhysicalDeviceVulkan12Features::shaderSampledImageArrayNonUniformIndexing,
        &VkPhysicalDeviceVulkan12Features::shaderStorageBufferArrayNonUniformIndexing,
        &VkPhysicalDeviceVulkan12Features::descriptorBindingSampledImageUpdateAfterBind,
        &VkPhysicalDeviceVulkan12Features::descriptorBindingStorageBufferUpdateAfterBind,
        &VkPhysicalDeviceVulkan12Features::descriptorBindingPartiallyBound,
        &VkPhysicalDeviceVulkan12Features::descriptorBindingVariableDescriptorCount,
        &VkPhysicalDeviceVulkan12Features::runtimeDescriptorArray,
    };
    // True when every feature of kBindlessFeatures is reported.
    bool HasBindlessFeatures(const VkPhysicalDeviceVulkan12Features& features);
    // The host clock the backend pairs with GPU timestamps (CLOCK_MONOTONIC).
    inline constexpr u32 kHostTimeDomain = VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT;

    // What Capabilities reads besides the properties and features.
    struct AdapterFlags
    {
        bool bindless = false;
        bool calibration = false;
        bool memoryBudget = false;
        bool meshShader = false;
        bool rayTracing = false;
    };
    // The device limits of an adapter; `mesh` is read only when meshShader is set.
    DeviceLimits ComputeCapabilities(const VkPhysicalDeviceProperties& properties, const VkPhysicalDeviceFeatures& features,
                                     const AdapterFlags& flags, const VkPhysicalDeviceMeshShaderPropertiesEXT* mesh);
    // The image sizes of an adapter, per kind: what texture creation holds every description to.
    TextureLimits ImageLimitsOf(const VkPhysicalDeviceLimits& limits);

    // A presentation surface of one native window; the device destroys the Vulkan side.
    class VkSurfaceImpl final : public Surface
    {
    public:
        VkSurfaceKHR surface = VK_NULL_HANDLE;
        VkInstance instance = VK_NULL_HANDLE;
    };

    // Owns the instance, the debug messenger and the adapters.
    class VkBackend final : public Backend
    {
    public:
        explicit VkBackend(core::Allocator* allocator);
        ~VkBackend() override;

        Span<Adapter* const> enumerateAdapters() override;
        ErrorCode createSurface(void* windowHandle, void* secondHandle, Surface** out, u32 windowSystemKind) override;
        void destroy() override;

        // Makes the instance (with the layer when asked for and installed), the messenger and the adapters.
        ErrorCode CreateInstance(bool validationRequested);
        void Shutdown();

        const VkApi& api() const { return m_api; }
        VkInstance instance() const { return m_instance; }
        bool validation() const { return m_validation; }

        // Prints warnings and errors of the Khronos layer; always answers VK_FALSE.
        static VkBool32 VKAPI_PTR DebugCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                VkDebugUtilsMessageTypeFlagsEXT types,
                                                const VkDebugUtilsMessengerCallbackDataEXT* data, void* user);
        // The messenger of `instance` for warnings and errors of every message type, reported through
        // DebugCallback; null when the loader lacks vkCreateDebugUtilsMessengerEXT or creation fails.
        static VkDebugUtilsMessengerEXT CreateDebugMessenger(const VkApi& api, VkInstance instance);

    private:
        void EnumerateAdapters();

        core::Allocator* m_allocator;
        VkApi m_api;
        VkInstance m_instance = VK_NULL_HANDLE;
        VkDebugUtilsMessengerEXT m_messenger = VK_NULL_HANDLE;
        bool m_validation = false;
        core::Array<VkAdapterImpl*> m_adapters;
        core::Array<Adapter*> m_sortedAdapters;
    };

    // One physical device; everything read once at construction.
    class VkAdapterImpl final : public Adapter
    {
    public:
        VkAdapterImpl(const VkApi* api, VkPhysicalDevice physicalDevice, VkInstance instance, core::Allocator* allocator);

        void getInfo(AdapterInfo& out) override;
        ErrorCode CreateDevice(const DeviceDesc& desc, Device** out) override;

        DeviceLimits Capabilities() const;
        i32 FindQueueFamily(QueueType type) const { return vulkan::FindQueueFamily(queueFamilies, type); }

        const VkApi* api;
        core::Allocator* allocator;
        VkPhysicalDevice physicalDevice;
        VkInstance instance;
        const char* calibrationExtension = nullptr;
        bool memoryBudget = false;
        bool mutableSwapchainFormat = false;
        u32 hostTimeDomain = kHostTimeDomain;
        VkPhysicalDeviceProperties properties{};
        VkPhysicalDeviceFeatures features{};
        VkPhysicalDeviceMemoryProperties memoryProperties{};
        core::Array<VkQueueFamilyProperties> queueFamilies;
        // Bindless resources work: every descriptor-indexing feature bindless needs is reported.
        bool descriptorIndexing = false;
        bool meshShader = false;
        bool rayTracing = false;

    private:
        void ProbeExtensions();
        bool SupportsCalibration() const;
    };
} // namespace rhi::vulkan
