/*
 * Creates a Vulkan logical device from an adapter and a description, then hands out its queues,
 * format answers, statistics and timestamp readings. Initialize sets the order: PlanQueues divides
 * the queue families among graphics, compute and transfer, the extension and feature lists are
 * built, the device is created, and CreateQueues wraps the handles. The counts of queues really
 * created flow back into the plan, so that no slice reaches past them. Format translation relies
 * on two process-wide depth flags which Initialize fills in from the physical device. Teardown
 * runs the other way, with destroy waiting for the GPU before Release frees the queues, the
 * descriptor allocator and finally the device.
 */
#include "VkDevice.h"

#include "VkPipelines.h"


#include <atomic>
#include <cstring>

namespace rhi::vulkan
{
    namespace
    {
        // Whether the 24-bit depth formats work as depth attachments; clear until a device says so.
        std::atomic<bool> s_x8d24Supported{false};
        std::atomic<bool> s_d24s8Supported{false};

        // Indexed by the numeric value of TextureFormat, so the order here has to match that enum
        // exactly. The number after each entry is its index. An entry missing at the end would
        // silently become VK_FORMAT_UNDEFINED, because that constant is zero and the rest of the
        // array is zero-filled.
        constexpr VkFormat kFormats[kTextureFormatCount] = {
            VK_FORMAT_UNDEFINED, // 0
            VK_FORMAT_R8_UNORM, // 1
            VK_FORMAT_R8_SNORM, // 2
            VK_FORMAT_R8_UINT, // 3
            VK_FORMAT_R8_SINT, // 4
            VK_FORMAT_R16_UINT, // 5
            VK_FORMAT_R16_SINT, // 6
            VK_FORMAT_R16_SFLOAT, // 7
            VK_FORMAT_R8G8_UNORM, // 8
            VK_FORMAT_R8G8_SNORM, // 9
            VK_FORMAT_R8G8_UINT, // 10
            VK_FORMAT_R8G8_SINT, // 11
            VK_FORMAT_R32_UINT, // 12
            VK_FORMAT_R32_SINT, // 13
            VK_FORMAT_R32_SFLOAT, // 14
            VK_FORMAT_R16G16_UINT, // 15
            VK_FORMAT_R16G16_SINT, // 16
            VK_FORMAT_R16G16_SFLOAT, // 17
            VK_FORMAT_R8G8B8A8_UNORM, // 18
            VK_FORMAT_R8G8B8A8_SRGB, // 19
            VK_FORMAT_R8G8B8A8_SNORM, // 20
            VK_FORMAT_R8G8B8A8_UINT, // 21
            VK_FORMAT_R8G8B8A8_SINT, // 22
            VK_FORMAT_B8G8R8A8_UNORM, // 23
            VK_FORMAT_B8G8R8A8_SRGB, // 24
            VK_FORMAT_A2B10G10R10_UNORM_PACK32, // 25
            VK_FORMAT_A2B10G10R10_UINT_PACK32, // 26
            VK_FORMAT_B10G11R11_UFLOAT_PACK32, // 27
            VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, // 28
            VK_FORMAT_R32G32_UINT, // 29
            VK_FORMAT_R32G32_SINT, // 30
            VK_FORMAT_R32G32_SFLOAT, // 31
            VK_FORMAT_R16G16B16A16_UINT, // 32
            VK_FORMAT_R16G16B16A16_SINT, // 33
            VK_FORMAT_R16G16B16A16_SFLOAT, // 34
            VK_FORMAT_R16G16B16A16_UNORM, // 35
            VK_FORMAT_R16G16B16A16_SNORM, // 36
            VK_FORMAT_R32G32B32A32_UINT, // 37
            VK_FORMAT_R32G32B32A32_SINT, // 38
            VK_FORMAT_R32G32B32A32_SFLOAT, // 39
            VK_FORMAT_D16_UNORM, // 40
            VK_FORMAT_X8_D24_UNORM_PACK32, // 41
            VK_FORMAT_D24_UNORM_S8_UINT, // 42
            VK_FORMAT_D32_SFLOAT, // 43
            VK_FORMAT_D32_SFLOAT_S8_UINT, // 44
            VK_FORMAT_S8_UINT, // 45
            VK_FORMAT_BC1_RGBA_UNORM_BLOCK, // 46
            VK_FORMAT_BC1_RGBA_SRGB_BLOCK, // 47
            VK_FORMAT_BC2_UNORM_BLOCK, // 48
            VK_FORMAT_BC2_SRGB_BLOCK, // 49
            VK_FORMAT_BC3_UNORM_BLOCK, // 50
            VK_FORMAT_BC3_SRGB_BLOCK, // 51
            VK_FORMAT_BC4_UNORM_BLOCK, // 52
            VK_FORMAT_BC4_SNORM_BLOCK, // 53
            VK_FORMAT_BC5_UNORM_BLOCK, // 54
            VK_FORMAT_BC5_SNORM_BLOCK, // 55
            VK_FORMAT_BC6H_UFLOAT_BLOCK, // 56
            VK_FORMAT_BC6H_SFLOAT_BLOCK, // 57
            VK_FORMAT_BC7_UNORM_BLOCK, // 58
            VK_FORMAT_BC7_SRGB_BLOCK, // 59
            VK_FORMAT_ASTC_4x4_UNORM_BLOCK, // 60
            VK_FORMAT_ASTC_4x4_SRGB_BLOCK, // 61
            VK_FORMAT_ASTC_5x5_UNORM_BLOCK, // 62
            VK_FORMAT_ASTC_5x5_SRGB_BLOCK, // 63
            VK_FORMAT_ASTC_6x6_UNORM_BLOCK, // 64
            VK_FORMAT_ASTC_6x6_SRGB_BLOCK, // 65
            VK_FORMAT_ASTC_8x8_UNORM_BLOCK, // 66
            VK_FORMAT_ASTC_8x8_SRGB_BLOCK, // 67
        };

        u32 Min(u32 a, u32 b) { return a < b ? a : b; }
        // a - b, or 0 when b is larger.
        u32 Remaining(u32 a, u32 b) { return a > b ? a - b : 0; }

        // Vulkan wants a queue family named only once at device creation, so a second request for
        // the same family is merged into the first. The sum is capped at what the family offers:
        // with 4 queues, requests of 1, 2 and 3 give 1, then 3, then 4 rather than 6. A missing
        // family or a zero count adds nothing.
        void AddRequest(QueuePlan& plan, Span<const VkQueueFamilyProperties> families, i32 family, u32 count)
        {
            if (family < 0 || count == 0 || static_cast<usize>(family) >= families.Size())
                return;
            u32 available = families[static_cast<usize>(family)].queueCount;
            for (u32 i = 0; i < plan.requestCount; ++i)
                if (plan.requests[i].family == family)
                {
                    plan.requests[i].count = Min(available, plan.requests[i].count + count);
                    return;
                }
            plan.requests[plan.requestCount++] = QueueRequest{family, Min(available, count)};
        }

        // Gives 0 for a family that was never requested, negative ones included. Initialize relies
        // on this when it trims the slices of queue types that have no family.
        u32 RequestedCount(const QueuePlan& plan, i32 family)
        {
            for (u32 i = 0; i < plan.requestCount; ++i)
                if (plan.requests[i].family == family)
                    return plan.requests[i].count;
            return 0;
        }

        // Image abilities are read from the optimal tiling flags and buffer abilities from the
        // buffer flags. Linear tiling is not consulted, so a format usable only with linear tiling
        // reports no image features.
        u32 FormatFeatureBits(const VkFormatProperties& properties)
        {
            VkFormatFeatureFlags optimal = properties.optimalTilingFeatures;
            VkFormatFeatureFlags buffer = properties.bufferFeatures;
            u32 bits = 0;
            bits |= (optimal & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) ? FormatFeature::Sampled : 0u;
            bits |= (optimal & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) ? FormatFeature::Storage : 0u;
            bits |= (optimal & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) ? FormatFeature::RenderTarget : 0u;
            bits |= (optimal & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) ? FormatFeature::DepthStencil : 0u;
            bits |= (buffer & VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT) ? FormatFeature::UniformTexelBuffer : 0u;
            bits |= (buffer & VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT) ? FormatFeature::StorageTexelBuffer : 0u;
            bits |= (buffer & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT) ? FormatFeature::VertexBuffer : 0u;
            bits |= (optimal & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT) ? FormatFeature::Blendable : 0u;
            bits |= (optimal & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) ? FormatFeature::Filterable : 0u;
            return bits;
        }
    } // namespace

    VkFormat ToVkFormat(TextureFormat format, DepthFormatSupport support)
    {
        u32 index = static_cast<u32>(format);
        // Guards the table lookup against values cast from outside the enum.
        if (index >= kTextureFormatCount)
            return VK_FORMAT_UNDEFINED;
        // The two 24-bit depth formats are settled before the table is read, since a device may
        // lack them as attachments. The 32-bit float replacements keep at least the same depth
        // precision, and the stencil variant keeps its 8 stencil bits.
        if (format == TextureFormat::Depth24Plus)
            return support.x8d24 ? VK_FORMAT_X8_D24_UNORM_PACK32 : VK_FORMAT_D32_SFLOAT;
        if (format == TextureFormat::Depth24PlusStencil8)
            return support.d24s8 ? VK_FORMAT_D24_UNORM_S8_UINT : VK_FORMAT_D32_SFLOAT_S8_UINT;
        return kFormats[index];
    }

    VkFormat ToVkFormat(TextureFormat format)
    {
        // Uses the flags last stored by SetDepthFormatSupport. Until a device has been initialized
        // both are false, so the two 24-bit formats resolve to their 32-bit float replacements.
        return ToVkFormat(format, DepthFormatSupport{s_x8d24Supported.load(std::memory_order_relaxed),
                                                     s_d24s8Supported.load(std::memory_order_relaxed)});
    }

    // The flags belong to the process and not to one device, so the latest call decides for every
    // later ToVkFormat without an explicit support argument. They are two separate relaxed stores:
    // a reader running at the same time may see one new value and one old.
    void SetDepthFormatSupport(bool x8d24, bool d24s8)
    {
        s_x8d24Supported.store(x8d24, std::memory_order_relaxed);
        s_d24s8Supported.store(d24s8, std::memory_order_relaxed);
    }

    // Works in two passes. The first adds up the demand per family, and the second cuts each
    // family into consecutive slices in the order graphics, compute, transfer. With one family of
    // 16 queues and counts 1, 2 and 2, the request is 5 queues and the slices start at 0, 1 and 3.
    // With only 2 queues in that family, graphics gets 1, compute gets 1 and transfer ends up with
    // a count of 0.
    QueuePlan PlanQueues(Span<const VkQueueFamilyProperties> families, u32 graphicsCount, u32 computeCount,
                         u32 transferCount)
    {
        // At least one graphics queue is planned, even when the caller asks for none.
        if (graphicsCount == 0)
            graphicsCount = 1;
        QueuePlan plan;
        i32 graphics = FindQueueFamily(families, QueueType::Graphics);
        i32 compute = FindQueueFamily(families, QueueType::Compute);
        i32 transfer = FindQueueFamily(families, QueueType::Transfer);
        // Without a graphics family the plan goes back with no requests, and Initialize refuses to
        // go on.
        if (graphics < 0)
            return plan;
        AddRequest(plan, families, graphics, graphicsCount);
        AddRequest(plan, families, compute, computeCount);
        AddRequest(plan, families, transfer, transferCount);

        plan.graphics = QueueSlice{graphics, 0, Min(RequestedCount(plan, graphics), graphicsCount)};
        if (compute >= 0)
        {
            // Compute starts after the graphics queues only when both share a family. In a family
            // of its own it starts at index 0.
            u32 first = compute == graphics ? plan.graphics.count : 0;
            u32 available = families[static_cast<usize>(compute)].queueCount;
            plan.compute = QueueSlice{compute, first, Min(Remaining(available, first), computeCount)};
        }
        if (transfer >= 0)
        {
            // Transfer may share a family with graphics, with compute, with both or with neither,
            // so each overlap adds its own offset.
            u32 first = (transfer == graphics ? plan.graphics.count : 0) + (transfer == compute ? plan.compute.count : 0);
            u32 available = families[static_cast<usize>(transfer)].queueCount;
            // Remaining stops at 0 instead of wrapping, so a family that is already used up yields
            // an empty slice and not a huge count.
            plan.transfer = QueueSlice{transfer, first, Min(Remaining(available, first), transferCount)};
        }
        return plan;
    }

    // --- VkQueueImpl ---

    VkQueueImpl::VkQueueImpl(VkDeviceImpl* owner, VkQueue queue, QueueType queueType, u32 family, f32 timestampPeriod)
        : m_owner(owner), m_queue(queue), m_family(family), m_timestampPeriod(timestampPeriod)
    {
        type = queueType;
    }

    // Calibration belongs to the device, so the queue forwards to its owner. The owner pointer is
    // not owned here, and the device has to outlive the queue.
    bool VkQueueImpl::calibrateTimestamps(u64* gpuTimestamp, u64* cpuTimestamp)
    {
        return m_owner->CalibrateTimestamps(gpuTimestamp, cpuTimestamp);
    }

    // --- VkDeviceImpl ---

    VkDeviceImpl::VkDeviceImpl(core::Allocator* allocator) : allocator(allocator)
    {
        backendKind = 2;
        limits = DeviceLimits();
    }

    // Lets several threads bump the same plain u64 counter without a lock. A negative delta works
    // through unsigned wraparound: -1 becomes the largest u64, and adding that lowers the counter
    // by one. Relaxed order is enough because no other data is published through the counters.
    void VkDeviceImpl::AddStatistic(u64& counter, i64 delta)
    {
        std::atomic_ref<u64>(counter).fetch_add(static_cast<u64>(delta), std::memory_order_relaxed);
    }

    // When this fails after the Vulkan device exists, the handle stays in the member and Release
    // is what destroys it. Release checks for null, so it copes with a device that got only part
    // of the way.
    ErrorCode VkDeviceImpl::Initialize(VkAdapterImpl* owner, const DeviceDesc& desc)
    {
        adapter = owner;
        api = owner->api;
        limits = owner->Capabilities();

        // An optional feature is turned on only if it is both requested and offered by the
        // adapter. One that is not offered is dropped without an error, so callers have to look at
        // the resulting flags.
        bool bindless = desc.requested.bindless && owner->descriptorIndexing;
        meshShader = desc.requested.meshShaders && owner->meshShader;
        rayTracing = desc.requested.rayTracing && owner->rayTracing;

        Span<const VkQueueFamilyProperties> families = owner->queueFamilies.AsSpan();
        QueuePlan plan = PlanQueues(families, desc.EffectiveGraphicsQueueCount(), desc.computeQueueCount,
                                    desc.transferQueueCount);
        if (plan.graphics.family < 0)
            return ErrorCode::Unknown;

        // One row of priorities per request. The create infos point into these rows, so the array
        // has to stay alive until vkCreateDevice returns. PlanQueues makes at most one request per
        // queue type, which is why three rows are enough.
        f32 priorities[3][64];
        VkDeviceQueueCreateInfo queueInfos[3]{};
        for (u32 i = 0; i < plan.requestCount; ++i)
        {
            // A row holds 64 priorities, so larger requests are cut to that size.
            u32 count = Min(plan.requests[i].count, 64);
            for (u32 q = 0; q < count; ++q)
                priorities[i][q] = 1.0f;
            queueInfos[i].sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
            queueInfos[i].queueFamilyIndex = static_cast<u32>(plan.requests[i].family);
            queueInfos[i].queueCount = count;
            queueInfos[i].pQueuePriorities = priorities[i];
            // The trimmed count is written back so that RequestedCount later reports what was
            // created, not what was first planned.
            plan.requests[i].count = count;
        }

        // At most nine names are added below: the swapchain, its mutable format, mesh shaders,
        // four for ray tracing, calibration and the memory budget. Enlarge the array when adding
        // more, since nothing checks the bound.
        const char* extensions[10];
        u32 extensionCount = 0;
        extensions[extensionCount++] = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
        if (owner->mutableSwapchainFormat)
        {
            extensions[extensionCount++] = "VK_KHR_swapchain_mutable_format";
            mutableFormatEnabled = true;
        }
        if (meshShader)
            extensions[extensionCount++] = "VK_EXT_mesh_shader";
        if (rayTracing)
        {
            extensions[extensionCount++] = "VK_KHR_ray_tracing_pipeline";
            extensions[extensionCount++] = "VK_KHR_acceleration_structure";
            extensions[extensionCount++] = "VK_KHR_deferred_host_operations";
            extensions[extensionCount++] = "VK_KHR_ray_query";
        }
        if (owner->calibrationExtension != nullptr)
            extensions[extensionCount++] = owner->calibrationExtension;
        if (owner->memoryBudget)
            extensions[extensionCount++] = "VK_EXT_memory_budget";

        // The feature structures are linked from the tail forwards through pNext. The full chain
        // reads features2, ray query, acceleration structure, ray tracing pipeline, mesh shader,
        // 1.2, 1.3. The mesh and ray tracing links are joined in only when their extensions are
        // enabled.
        VkPhysicalDeviceVulkan13Features v13{};
        v13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
        v13.shaderDemoteToHelperInvocation = VK_TRUE;
        v13.synchronization2 = VK_TRUE;
        v13.dynamicRendering = VK_TRUE;
        VkPhysicalDeviceVulkan12Features v12{};
        v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        v12.pNext = &v13;
        v12.timelineSemaphore = VK_TRUE;
        // Acceleration structures are built from buffer device addresses, so ray tracing needs
        // this feature as well.
        v12.bufferDeviceAddress = rayTracing ? VK_TRUE : VK_FALSE;
        // Sets every member listed in kBindlessFeatures through member pointers, so the list is
        // the single place to extend.
        if (bindless)
            for (VkBool32 VkPhysicalDeviceVulkan12Features::*feature : kBindlessFeatures)
                v12.*feature = VK_TRUE;
        VkPhysicalDeviceMeshShaderFeaturesEXT meshFeatures{};
        meshFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT;
        meshFeatures.pNext = &v12;
        meshFeatures.taskShader = VK_TRUE;
        meshFeatures.meshShader = VK_TRUE;
        // The ray tracing structures hang off whichever head is chosen here, which lets mesh
        // shaders and ray tracing be enabled separately or together.
        void* chain = meshShader ? static_cast<void*>(&meshFeatures) : static_cast<void*>(&v12);
        VkPhysicalDeviceRayTracingPipelineFeaturesKHR rtPipeline{};
        rtPipeline.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR;
        rtPipeline.pNext = chain;
        rtPipeline.rayTracingPipeline = VK_TRUE;
        VkPhysicalDeviceAccelerationStructureFeaturesKHR accel{};
        accel.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR;
        accel.pNext = &rtPipeline;
        accel.accelerationStructure = VK_TRUE;
        VkPhysicalDeviceRayQueryFeaturesKHR rayQuery{};
        rayQuery.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR;
        rayQuery.pNext = &accel;
        rayQuery.rayQuery = VK_TRUE;
        if (rayTracing)
            chain = &rayQuery;
        VkPhysicalDeviceFeatures2 features2{};
        features2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features2.pNext = chain;
        // The core features travel inside features2, so pEnabledFeatures stays null. Vulkan does
        // not allow both to be supplied.
        features2.features = owner->features;

        VkDeviceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        info.pNext = &features2;
        info.queueCreateInfoCount = plan.requestCount;
        info.pQueueCreateInfos = queueInfos;
        info.enabledExtensionCount = extensionCount;
        info.ppEnabledExtensionNames = extensions;
        if (api->vkCreateDevice(owner->physicalDevice, &info, nullptr, &device) != VK_SUCCESS)
        {
            // Reset explicitly so that WaitIdle and Release see that there is no device.
            device = VK_NULL_HANDLE;
            return ErrorCode::Unknown;
        }
        backendKind = static_cast<u32>(BackendKind::Vulkan);
        descriptorAllocator = NewObject<VkDescriptorAllocator>(allocator);
        if (descriptorAllocator == nullptr)
            return ErrorCode::OutOfMemory;
        descriptorAllocator->Initialize(api, device, rayTracing);

        // The limit starts as the adapter's answer and is kept only if an entry point is found.
        // The KHR name is tried first, then EXT; both share one signature, so a single pointer
        // type serves them.
        if (limits.timestampCalibration)
        {
            auto find = [&](const char* name) {
                return reinterpret_cast<PFN_vkGetCalibratedTimestampsEXT>(api->vkGetDeviceProcAddr(device, name));
            };
            calibratedTimestamps = find("vkGetCalibratedTimestampsKHR");
            if (calibratedTimestamps == nullptr)
                calibratedTimestamps = find("vkGetCalibratedTimestampsEXT");
            limits.timestampCalibration = calibratedTimestamps != nullptr;
        }

        // The queues actually created per family bound what the slices may take.
        auto clampSlice = [&](QueueSlice& slice) {
            u32 created = RequestedCount(plan, slice.family);
            slice.count = Min(slice.count, Remaining(created, slice.first));
        };
        clampSlice(plan.graphics);
        clampSlice(plan.compute);
        clampSlice(plan.transfer);
        CreateQueues(plan.graphics, QueueType::Graphics);
        CreateQueues(plan.compute, QueueType::Compute);
        CreateQueues(plan.transfer, QueueType::Transfer);

        VkFormatProperties d24s8{}, x8d24{};
        api->vkGetPhysicalDeviceFormatProperties(owner->physicalDevice, VK_FORMAT_D24_UNORM_S8_UINT, &d24s8);
        api->vkGetPhysicalDeviceFormatProperties(owner->physicalDevice, VK_FORMAT_X8_D24_UNORM_PACK32, &x8d24);
        // Only use as a depth attachment with optimal tiling counts as support. The argument order
        // is x8d24 first, the reverse of the two queries above.
        SetDepthFormatSupport((x8d24.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0,
                              (d24s8.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0);

        // These sizes are needed to lay out shader binding tables. They are filled in only with
        // ray tracing enabled.
        if (rayTracing)
        {
            VkPhysicalDeviceRayTracingPipelinePropertiesKHR rt{};
            rt.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR;
            VkPhysicalDeviceProperties2 properties{};
            properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
            properties.pNext = &rt;
            api->vkGetPhysicalDeviceProperties2(owner->physicalDevice, &properties);
            shaderGroupHandleSize = rt.shaderGroupHandleSize;
            shaderGroupHandleAlignment = rt.shaderGroupHandleAlignment;
            shaderGroupBaseAlignment = rt.shaderGroupBaseAlignment;
        }
        return ErrorCode::Ok;
    }

    // Wraps the slice's consecutive queue indices in VkQueueImpl objects. Each one goes into two
    // lists: queues, through which Release deletes it, and queuesByType, which only refers to it
    // for lookup. If an allocation fails the loop stops, and QueueCount reports the queues made so
    // far.
    void VkDeviceImpl::CreateQueues(const QueueSlice& slice, QueueType type)
    {
        if (slice.family < 0 || slice.count == 0)
            return;
        for (u32 i = 0; i < slice.count; ++i)
        {
            VkQueue handle = VK_NULL_HANDLE;
            api->vkGetDeviceQueue(device, static_cast<u32>(slice.family), slice.first + i, &handle);
            VkQueueImpl* queue = NewObject<VkQueueImpl>(allocator, this, handle, type, static_cast<u32>(slice.family),
                                                        adapter->properties.limits.timestampPeriod);
            if (queue == nullptr)
                return;
            queues.PushBack(queue);
            queuesByType[static_cast<u32>(type)].PushBack(queue);
        }
    }

    // Everything made from the device goes before the device itself. This does not wait for the
    // GPU to finish; destroy calls WaitIdle first for that reason.
    void VkDeviceImpl::Release()
    {
        WaitForPendingPipelines();
        for (VkQueueImpl* queue : queues)
            DeleteObject(allocator, queue);
        queues.Clear();
        // These lists point to the queues just deleted, so they are emptied without deleting
        // anything again.
        for (core::Array<VkQueueImpl*>& list : queuesByType)
            list.Clear();
        if (descriptorAllocator != nullptr)
        {
            // The Vulkan objects held by the allocator have to go while the device handle is still
            // valid.
            descriptorAllocator->DestroyAll();
            DeleteObject(allocator, descriptorAllocator);
            descriptorAllocator = nullptr;
        }
        if (device != VK_NULL_HANDLE)
        {
            api->vkDestroyDevice(device, nullptr);
            device = VK_NULL_HANDLE;
        }
    }

    void VkDeviceImpl::destroy()
    {
        WaitIdle();
        Release();
        // The allocator is copied to a local because the member dies together with this object.
        // Nothing may touch the device after the delete.
        core::Allocator* owner = allocator;
        DeleteObject(owner, this);
    }

    // The lost flag is only ever set here, never cleared, so a later successful wait does not hide
    // an earlier device loss.
    void VkDeviceImpl::WaitIdle()
    {
        WaitForPendingPipelines();
        if (device != VK_NULL_HANDLE && api->vkDeviceWaitIdle(device) == VK_ERROR_DEVICE_LOST)
            lost = true;
    }

    Queue* VkDeviceImpl::GetQueue(QueueType type, u32 index)
    {
        u32 kind = static_cast<u32>(type);
        // There are three per-type lists, so any type value above 2 is rejected before indexing.
        // An index past the end gives null as well, which is also the answer for a type that
        // received no queues.
        if (kind > 2 || index >= queuesByType[kind].Size())
            return nullptr;
        return queuesByType[kind][index];
    }

    u32 VkDeviceImpl::QueueCount(QueueType type)
    {
        u32 kind = static_cast<u32>(type);
        return kind > 2 ? 0 : static_cast<u32>(queuesByType[kind].Size());
    }

    // Describes the format actually used after substitution. For Depth24Plus on a device without
    // the 24-bit format, the answer is that of the 32-bit float format.
    u32 VkDeviceImpl::FormatFeatures(TextureFormat format)
    {
        VkFormatProperties properties{};
        api->vkGetPhysicalDeviceFormatProperties(adapter->physicalDevice, ToVkFormat(format), &properties);
        return FormatFeatureBits(properties);
    }

    u32 VkDeviceImpl::MaxSampleCount()
    {
        VkPhysicalDeviceProperties properties{};
        api->vkGetPhysicalDeviceProperties(adapter->physicalDevice, &properties);
        // A count is usable only if color and depth attachments both support it. With color flags
        // 1, 2, 4 and 8 (15) and depth flags 1 and 4 (5), the intersection is 5 and the result is
        // 4. Higher counts are never reported.
        VkSampleCountFlags counts =
            properties.limits.framebufferColorSampleCounts & properties.limits.framebufferDepthSampleCounts;
        return (counts & VK_SAMPLE_COUNT_4_BIT) ? 4 : (counts & VK_SAMPLE_COUNT_2_BIT) ? 2 : 1;
    }

    bool VkDeviceImpl::SupportsSampleCount(u32 count)
    {
        // Zero is accepted as another way of saying no multisampling.
        if (count == 0 || count == 1)
            return true;
        if (count != 2 && count != 4)
            return false;
        VkPhysicalDeviceProperties properties{};
        api->vkGetPhysicalDeviceProperties(adapter->physicalDevice, &properties);
        // The count doubles as the bit mask, because Vulkan gives each sample count flag the value
        // of the count itself. That holds only for powers of two, which the check above ensures.
        return (properties.limits.framebufferColorSampleCounts & properties.limits.framebufferDepthSampleCounts & count) != 0;
    }

    DeviceStatistics VkDeviceImpl::GetStatistics()
    {
        DeviceStatistics copy;
        // Walks the structure as a row of u64 values beginning at draws. This relies on draws
        // being the first member and on every member being a u64, so a field of another type would
        // break the copy.
        u64* target = &copy.draws;
        u64* source = &statistics.draws;
        // Each counter is read atomically, but not the set as a whole: counters changed during the
        // loop may belong to slightly different moments.
        for (usize i = 0; i < sizeof(DeviceStatistics) / sizeof(u64); ++i)
            target[i] = std::atomic_ref<u64>(source[i]).load(std::memory_order_relaxed);
        return copy;
    }

    // Adds up the device-local heaps only, so system memory is left out. On a device whose memory
    // is all marked device-local, that covers every heap. The outputs are left untouched when the
    // result is false.
    bool VkDeviceImpl::MemoryBudget(u64* budget, u64* usage)
    {
        if (!adapter->memoryBudget)
            return false;
        VkPhysicalDeviceMemoryBudgetPropertiesEXT budgets{};
        budgets.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT;
        VkPhysicalDeviceMemoryProperties2 properties{};
        properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
        properties.pNext = &budgets;
        api->vkGetPhysicalDeviceMemoryProperties2(adapter->physicalDevice, &properties);
        u64 totalBudget = 0, totalUsage = 0;
        for (u32 i = 0; i < properties.memoryProperties.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i)
            if (properties.memoryProperties.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
            {
                totalBudget += budgets.heapBudget[i];
                totalUsage += budgets.heapUsage[i];
            }
        *budget = totalBudget;
        *usage = totalUsage;
        return true;
    }

    // Bytes taken by one raw result. Pipeline statistics use six u64 values, 6 * 8 = 48, which has
    // to agree with the array in DecodePipelineStatistics. A size of 0 means the device does not
    // offer that query; other types yield a single u64.
    u32 VkDeviceImpl::QueryResultSize(QueryType type)
    {
        if (type == QueryType::PipelineStatistics)
            return limits.pipelineStatisticsQueries ? 48 : 0;
        return 8;
    }

    PipelineStatistics VkDeviceImpl::DecodePipelineStatistics(const void* rawResult)
    {
        PipelineStatistics result;
        if (rawResult == nullptr || !limits.pipelineStatisticsQueries)
            return result;
        u64 values[6];
        // Copied instead of cast, so the raw pointer need not be aligned for u64. The caller has
        // to supply at least 48 readable bytes.
        std::memcpy(values, rawResult, sizeof(values));
        // Vulkan writes the enabled statistics in ascending order of their flag bits, with no gaps
        // for those left out. Enabling another statistic in the query pool could shift the
        // positions read here.
        result.inputAssemblyVertices = values[0];
        result.inputAssemblyPrimitives = values[1];
        result.vertexShaderInvocations = values[2];
        result.clippingPrimitives = values[3];
        result.fragmentShaderInvocations = values[4];
        result.computeShaderInvocations = values[5];
        return result;
    }

    // Samples the GPU clock and the host clock in one call, so that the pair can relate the two
    // timelines. The infos and the values share their order: index 0 is the device, index 1 the
    // host. The outputs are written only on success. The values are raw ticks of each domain, and
    // the reported deviation is not passed on.
    bool VkDeviceImpl::CalibrateTimestamps(u64* gpuTimestamp, u64* cpuTimestamp)
    {
        if (calibratedTimestamps == nullptr)
            return false;
        VkCalibratedTimestampInfoEXT infos[2]{};
        infos[0].sType = VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT;
        infos[0].timeDomain = VK_TIME_DOMAIN_DEVICE_EXT;
        infos[1].sType = VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT;
        infos[1].timeDomain = static_cast<VkTimeDomainEXT>(adapter->hostTimeDomain);
        u64 values[2] = {};
        u64 deviation = 0;
        if (calibratedTimestamps(device, 2, infos, values, &deviation) != VK_SUCCESS)
            return false;
        *gpuTimestamp = values[0];
        *cpuTimestamp = values[1];
        return true;
    }
} // namespace rhi::vulkan
