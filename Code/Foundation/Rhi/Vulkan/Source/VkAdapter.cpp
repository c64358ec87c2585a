/*
 * Turns what the Vulkan driver reports about one physical device into the backend's own terms:
 * adapter kind, queue family indices, optional extensions and device limits. The free functions
 * are pure rules over plain driver records, and the adapter feeds them. Its constructor reads
 * properties, features, memory and queue families, then probes extensions, and the flags found
 * there are what later capability reports and device creation work from. The function table passed
 * in is kept by pointer, so it must outlive the adapter.
 */
#include "VkAdapter.h"

#include "VkDevice.h"

#include <cstring>

namespace rhi::vulkan
{
    AdapterType FromVkDeviceType(VkPhysicalDeviceType type)
    {
        // Virtual GPUs, the "other" type and values added by later Vulkan versions share the
        // default.
        switch (type)
        {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            return AdapterType::Discrete;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            return AdapterType::Integrated;
        case VK_PHYSICAL_DEVICE_TYPE_CPU:
            return AdapterType::Cpu;
        default:
            return AdapterType::Other;
        }
    }

    i32 FindQueueFamily(Span<const VkQueueFamilyProperties> families, QueueType type)
    {
        // The three kinds compared when looking for a transfer-only family. Other bits, such as
        // sparse binding, are masked out, so a family with transfer plus sparse binding still
        // counts as dedicated.
        const VkQueueFlags kKinds = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
        // Returns the lowest index whose flags pass the test, so the driver's family order decides
        // between equal candidates. An empty list gives -1.
        auto first = [&](auto&& accept) -> i32 {
            for (usize i = 0; i < families.Size(); ++i)
                if (accept(families[i].queueFlags))
                    return static_cast<i32>(i);
            return -1;
        };
        // With families {graphics+compute+transfer, compute+transfer, transfer}, graphics gets 0,
        // compute 1 and transfer 2. With only the first of them, the dedicated searches give -1
        // and all three types fall back to 0.
        switch (type)
        {
        case QueueType::Graphics:
            return first([](VkQueueFlags flags) { return (flags & VK_QUEUE_GRAPHICS_BIT) != 0; });
        case QueueType::Compute:
        {
            i32 dedicated = first([](VkQueueFlags flags) {
                return (flags & VK_QUEUE_COMPUTE_BIT) != 0 && (flags & VK_QUEUE_GRAPHICS_BIT) == 0;
            });
            return dedicated >= 0 ? dedicated : first([](VkQueueFlags flags) { return (flags & VK_QUEUE_COMPUTE_BIT) != 0; });
        }
        case QueueType::Transfer:
        {
            i32 dedicated = first([&](VkQueueFlags flags) { return (flags & kKinds) == VK_QUEUE_TRANSFER_BIT; });
            return dedicated >= 0 ? dedicated : first([](VkQueueFlags flags) { return (flags & VK_QUEUE_TRANSFER_BIT) != 0; });
        }
        }
        return -1;
    }

    ProbedExtensions ProbeExtensionNames(Span<const VkExtensionProperties> extensions)
    {
        ProbedExtensions probed;
        for (const VkExtensionProperties& extension : extensions)
        {
            // The names are compared whole and each extension sets at most one field. The KHR
            // calibration name wins in either list order: it overwrites an EXT name found earlier,
            // while the EXT branch only fills a null pointer. String literals are stored rather
            // than `name`, so the result stays valid after the extension list is gone.
            const char* name = extension.extensionName;
            if (std::strcmp(name, "VK_EXT_descriptor_indexing") == 0)
                probed.descriptorIndexing = true;
            else if (std::strcmp(name, "VK_EXT_mesh_shader") == 0)
                probed.meshShader = true;
            else if (std::strcmp(name, "VK_KHR_ray_tracing_pipeline") == 0)
                probed.rayTracing = true;
            else if (std::strcmp(name, "VK_EXT_memory_budget") == 0)
                probed.memoryBudget = true;
            else if (std::strcmp(name, "VK_KHR_swapchain_mutable_format") == 0)
                probed.mutableSwapchainFormat = true;
            else if (std::strcmp(name, "VK_KHR_calibrated_timestamps") == 0)
                probed.calibrationExtension = "VK_KHR_calibrated_timestamps";
            else if (std::strcmp(name, "VK_EXT_calibrated_timestamps") == 0 && probed.calibrationExtension == nullptr)
                probed.calibrationExtension = "VK_EXT_calibrated_timestamps";
        }
        return probed;
    }

    bool SupportsCalibrationDomains(Span<const VkTimeDomainEXT> domains, u32 hostTimeDomain)
    {
        // Both domains must be present because calibration samples the GPU clock and the host
        // clock together. An empty list, which is also what a failed query yields, gives false.
        bool device = false, host = false;
        for (VkTimeDomainEXT domain : domains)
        {
            device = device || domain == VK_TIME_DOMAIN_DEVICE_EXT;
            host = host || static_cast<u32>(domain) == hostTimeDomain;
        }
        return device && host;
    }

    bool HasBindlessFeatures(const VkPhysicalDeviceVulkan12Features& features)
    {
        // Walks a table of pointers to members, so a feature added to kBindlessFeatures is checked
        // here without further changes. A zeroed structure fails at the first entry.
        for (VkBool32 VkPhysicalDeviceVulkan12Features::*feature : kBindlessFeatures)
            if (features.*feature == VK_FALSE)
                return false;
        return true;
    }

    DeviceLimits ComputeCapabilities(const VkPhysicalDeviceProperties& properties, const VkPhysicalDeviceFeatures& features,
                                     const AdapterFlags& flags, const VkPhysicalDeviceMeshShaderPropertiesEXT* mesh)
    {
        // Optional abilities come from `flags`, which the adapter has already settled, while the
        // rest is copied from the driver's limits and feature bits. Feature bits are VkBool32
        // values, hence the comparisons with 0.
        const VkPhysicalDeviceLimits& limits = properties.limits;
        DeviceLimits out;
        out.bindless = flags.bindless;
        out.timestampQueries = limits.timestampComputeAndGraphics != 0;
        out.timestampCalibration = flags.calibration;
        out.memoryBudget = flags.memoryBudget;
        out.pipelineStatisticsQueries = features.pipelineStatisticsQuery != 0;
        out.inheritedQueries = features.inheritedQueries != 0;
        out.multiDrawIndirect = features.multiDrawIndirect != 0;
        out.depthClamp = features.depthClamp != 0;
        out.wireframe = features.fillModeNonSolid != 0;
        out.textureCompressionBC = features.textureCompressionBC != 0;
        out.textureCompressionASTC = features.textureCompressionASTC_LDR != 0;
        out.independentBlend = features.independentBlend != 0;
        out.multiViewport = features.multiViewport != 0;
        out.meshShaders = flags.meshShader;
        out.rayTracing = flags.rayTracing;
        out.maxBindGroups = limits.maxBoundDescriptorSets;
        out.maxUniformBuffers = limits.maxDescriptorSetUniformBuffers;
        out.maxPushConstantBytes = limits.maxPushConstantsSize;
        out.maxTextureDimension2D = limits.maxImageDimension2D;
        out.maxTextureArrayLayers = limits.maxImageArrayLayers;
        out.maxComputeWorkgroupSizeX = limits.maxComputeWorkGroupSize[0];
        out.maxComputeWorkgroupSizeY = limits.maxComputeWorkGroupSize[1];
        out.maxComputeWorkgroupSizeZ = limits.maxComputeWorkGroupSize[2];
        out.maxComputeWorkgroupsPerDimension = limits.maxComputeWorkGroupCount[0];
        out.minUniformBufferOffsetAlignment = static_cast<u32>(limits.minUniformBufferOffsetAlignment);
        out.minStorageBufferOffsetAlignment = static_cast<u32>(limits.minStorageBufferOffsetAlignment);
        // The driver's float is checked before it becomes a whole number: NaN and negatives give 0.
        f32 period = limits.timestampPeriod;
        // The negated comparison is what catches NaN, since every comparison with NaN is false.
        // Periods below 1 ns also give 0, 83.3 becomes 83, and values from 2^32 upwards saturate,
        // because converting an out-of-range float to an integer is undefined.
        out.timestampPeriodNs = !(period >= 1.0f) ? 0u : period >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<u32>(period);
        out.maxStorageBufferRange = limits.maxStorageBufferRange;
        // Both conditions are needed: the flag says the extension is offered, the pointer that its
        // properties were read. Otherwise the four limits are set to 0 explicitly.
        if (flags.meshShader && mesh != nullptr)
        {
            out.maxMeshOutputVertices = mesh->maxMeshOutputVertices;
            out.maxMeshOutputPrimitives = mesh->maxMeshOutputPrimitives;
            out.maxMeshWorkgroupInvocations = mesh->maxMeshWorkGroupInvocations;
            out.maxTaskWorkgroupInvocations = mesh->maxTaskWorkGroupInvocations;
        }
        else
        {
            out.maxMeshOutputVertices = out.maxMeshOutputPrimitives = 0;
            out.maxMeshWorkgroupInvocations = out.maxTaskWorkgroupInvocations = 0;
        }
        return out;
    }

    TextureLimits ImageLimitsOf(const VkPhysicalDeviceLimits& limits)
    {
        TextureLimits out;
        out.maxDimension1D = limits.maxImageDimension1D;
        out.maxDimension2D = limits.maxImageDimension2D;
        out.maxDimension3D = limits.maxImageDimension3D;
        out.maxDimensionCube = limits.maxImageDimensionCube;
        out.maxArrayLayers = limits.maxImageArrayLayers;
        return out;
    }

    // --- VkAdapterImpl ---

    VkAdapterImpl::VkAdapterImpl(const VkApi* api, VkPhysicalDevice physicalDevice, VkInstance instance,
                                 core::Allocator* allocator)
        : api(api), allocator(allocator), physicalDevice(physicalDevice), instance(instance)
    {
        // These calls fill the plain records first, because ProbeExtensions reads the API version
        // from `properties`. The member initialisers have already set the instance and host time
        // domain that the calibration check uses.
        api->vkGetPhysicalDeviceProperties(physicalDevice, &properties);
        api->vkGetPhysicalDeviceFeatures(physicalDevice, &features);
        api->vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memoryProperties);
        // This query returns nothing, so EnumerateList takes its void path and only an empty count
        // can leave the list empty.
        queueFamilies = EnumerateList<VkQueueFamilyProperties>([&](u32* count, VkQueueFamilyProperties* records) {
            api->vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, count, records);
        });
        ProbeExtensions();
    }

    void VkAdapterImpl::ProbeExtensions()
    {
        // The null layer name asks for extensions of the driver itself and of implicit layers. If
        // the query fails the list is empty, and every probed flag stays false.
        core::Array<VkExtensionProperties> extensions =
            EnumerateList<VkExtensionProperties>([&](u32* count, VkExtensionProperties* records) {
                return api->vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, count, records);
            });
        ProbedExtensions probed = ProbeExtensionNames(extensions.AsSpan());
        meshShader = probed.meshShader;
        rayTracing = probed.rayTracing;
        memoryBudget = probed.memoryBudget;
        mutableSwapchainFormat = probed.mutableSwapchainFormat;
        calibrationExtension = probed.calibrationExtension;
        // The extension name alone is not enough; the device must also offer both clocks. The null
        // test has to come first, since SupportsCalibration passes the name to strcmp. Afterwards
        // a non-null name means calibration is usable, which is how Capabilities reads it.
        if (calibrationExtension != nullptr && !SupportsCalibration())
            calibrationExtension = nullptr;

        // Bindless needs the descriptor-indexing features device creation turns on, not merely an
        // API version that knows of them.
        bool version12 = VK_API_VERSION_MAJOR(properties.apiVersion) > 1 ||
                         (VK_API_VERSION_MAJOR(properties.apiVersion) == 1 && VK_API_VERSION_MINOR(properties.apiVersion) >= 2);
        if (version12 || probed.descriptorIndexing)
        {
            // Zeroed so that every feature reads as VK_FALSE until the driver writes it. The
            // structure hangs on the query's pNext chain and is filled by the same call.
            VkPhysicalDeviceVulkan12Features v12{};
            v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
            VkPhysicalDeviceFeatures2 query{};
            query.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
            query.pNext = &v12;
            if (version12)
                api->vkGetPhysicalDeviceFeatures2(physicalDevice, &query);
            // The combined 1.2 feature structure is only defined for devices of version 1.2 or
            // later, so a 1.1 device ends with false here, while 1.3 or 2.0 goes on to the feature
            // check.
            descriptorIndexing = version12 && HasBindlessFeatures(v12);
        }
    }

    bool VkAdapterImpl::SupportsCalibration() const
    {
        // The KHR and EXT queries share one signature.
        const char* name = std::strcmp(calibrationExtension, "VK_KHR_calibrated_timestamps") == 0
                               ? "vkGetPhysicalDeviceCalibrateableTimeDomainsKHR"
                               : "vkGetPhysicalDeviceCalibrateableTimeDomainsEXT";
        // Looked up on its own because the function belongs to an optional extension and is not in
        // the table whose entries are all required.
        auto query = api->Lookup<PFN_vkGetPhysicalDeviceCalibrateableTimeDomainsEXT>(instance, name);
        if (query == nullptr)
            return false;
        core::Array<VkTimeDomainEXT> domains = EnumerateList<VkTimeDomainEXT>(
            [&](u32* count, VkTimeDomainEXT* records) { return query(physicalDevice, count, records); });
        return SupportsCalibrationDomains(domains.AsSpan(), hostTimeDomain);
    }

    DeviceLimits VkAdapterImpl::Capabilities() const
    {
        // Assembled anew on each call from the members that probing set.
        AdapterFlags flags;
        flags.bindless = descriptorIndexing;
        flags.calibration = calibrationExtension != nullptr;
        flags.memoryBudget = memoryBudget;
        flags.meshShader = meshShader;
        flags.rayTracing = rayTracing;
        VkPhysicalDeviceMeshShaderPropertiesEXT mesh{};
        if (meshShader)
        {
            // The mesh structure may only be chained when the device offers the extension, hence
            // the test around this query. Without it a null pointer is passed on and the mesh
            // limits become 0.
            mesh.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_PROPERTIES_EXT;
            VkPhysicalDeviceProperties2 query{};
            query.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
            query.pNext = &mesh;
            api->vkGetPhysicalDeviceProperties2(physicalDevice, &query);
        }
        return ComputeCapabilities(properties, features, flags, meshShader ? &mesh : nullptr);
    }

    void VkAdapterImpl::getInfo(AdapterInfo& out)
    {
        // The length is bounded by the array size, so a name that lacks its terminator is not read
        // past the end.
        usize length = strnlen(properties.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE);
        out.name = core::WideString(StringView(properties.deviceName, length));
        out.vendorId = properties.vendorID;
        out.deviceId = properties.deviceID;
        out.type = FromVkDeviceType(properties.deviceType);
        out.limits = Capabilities();
    }

    ErrorCode VkAdapterImpl::CreateDevice(const DeviceDesc& desc, Device** out)
    {
        *out = nullptr;
        VkDeviceImpl* device = NewObject<VkDeviceImpl>(allocator, allocator);
        if (device == nullptr)
            return ErrorCode::Unknown;
        // A device that fails to initialise is released and then deleted through the allocator it
        // came from. `*out` is still null at that point, and is set only once initialisation has
        // succeeded.
        if (device->Initialize(this, desc) != ErrorCode::Ok)
        {
            device->Release();
            DeleteObject(allocator, device);
            return ErrorCode::Unknown;
        }
        *out = device;
        return ErrorCode::Ok;
    }
} // namespace rhi::vulkan
