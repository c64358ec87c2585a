// Rules of the Vulkan backend checked on made-up driver tables: no Vulkan driver is involved.

#include "Core/Log.h"
#include "VkPipelines.h"
#include "VkSwapChain.h"
#include "VkTestSupport.h"

#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace rhi;
using namespace rhi::vulkan;

namespace
{
    // An adapter that only answers its type.
    class TypedAdapter final : public Adapter
    {
    public:
        // The id is the adapter's place in the driver's list. After sorting it is the one thing
        // that tells two adapters of the same type apart, which the check for a stable order
        // needs.
        TypedAdapter(AdapterType type, int id) : m_type(type), m_id(id) {}
        void getInfo(AdapterInfo& out) override
        {
            out.type = m_type;
            out.vendorId = static_cast<u32>(m_id);
        }
        // Sorting has no reason to open a device. The refusal still clears the out parameter, as
        // the backend's own creation calls do.
        ErrorCode CreateDevice(const DeviceDesc&, Device** out) override
        {
            *out = nullptr;
            return ErrorCode::NotSupported;
        }
        int id() const { return m_id; }

    private:
        AdapterType m_type;
        int m_id;
    };

    // Everything but the flags and the count stays zero, timestamp bits and transfer granularity
    // included, so the tests below can depend on flags and counts alone.
    VkQueueFamilyProperties Family(VkQueueFlags flags, u32 count)
    {
        VkQueueFamilyProperties family{};
        family.queueFlags = flags;
        family.queueCount = count;
        return family;
    }

    constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT, T = VK_QUEUE_TRANSFER_BIT;
} // namespace

TEST(VkAdapterOrder, SortsDiscreteIntegratedOtherCpuKeepingDriverOrder)
{
    struct Case
    {
        std::vector<AdapterType> types;
        std::vector<int> expected;
    };
    // In the first case the two discrete adapters keep their order, 1 before 2, ahead of the
    // integrated 0. In the third, the unknown type 9 at place 2 goes last, even behind the CPU
    // adapter, which gives 4, 1, 3, 0, 2.
    const Case cases[] = {
        {{AdapterType::Integrated, AdapterType::Discrete, AdapterType::Discrete}, {1, 2, 0}},
        {{AdapterType::Cpu, AdapterType::Other}, {1, 0}},
        {{AdapterType::Cpu, AdapterType::Integrated, static_cast<AdapterType>(9), AdapterType::Other, AdapterType::Discrete},
         {4, 1, 3, 0, 2}},
        {{AdapterType::Cpu}, {0}},
        {{}, {}},
    };
    for (const Case& c : cases)
    {
        // All adapters are stored before any address is taken. A growing vector moves its
        // elements, so pointers collected in the same loop would be left dangling.
        std::vector<TypedAdapter> storage;
        for (usize i = 0; i < c.types.size(); ++i)
            storage.emplace_back(c.types[i], static_cast<int>(i));
        core::Array<Adapter*> list;
        for (TypedAdapter& adapter : storage)
            list.PushBack(&adapter);
        SortAdaptersByType(list);
        std::vector<int> order;
        for (Adapter* adapter : list)
            order.push_back(static_cast<TypedAdapter*>(adapter)->id());
        EXPECT_EQ(order, c.expected);
    }
    // A virtual GPU has no type of its own here. It becomes Other and so sorts behind integrated
    // adapters but ahead of the CPU driver.
    EXPECT_EQ(FromVkDeviceType(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU), AdapterType::Other);
    EXPECT_EQ(FromVkDeviceType(VK_PHYSICAL_DEVICE_TYPE_CPU), AdapterType::Cpu);
}

TEST(VkAdapterQueues, FindQueueFamilyPrefersDedicatedFamilies)
{
    struct Case
    {
        std::vector<VkQueueFamilyProperties> families;
        // Indices into the family list, with -1 for no suitable family.
        i32 graphics, compute, transfer;
    };
    // In the second case compute takes family 1, which lacks graphics, and transfer takes family
    // 2, which has nothing else, although family 0 could do all three. The third case lists the
    // same kinds in another order to show that position does not decide. In the last, the sparse
    // binding bit does not stop a family from counting as dedicated to transfer.
    const Case cases[] = {
        {{Family(G | C | T, 1)}, 0, 0, 0},
        {{Family(G | C | T, 16), Family(C | T, 2), Family(T, 1)}, 0, 1, 2},
        {{Family(T, 1), Family(C, 1), Family(G | C | T, 4)}, 2, 1, 0},
        {{Family(C | T, 1)}, -1, 0, 0},
        {{}, -1, -1, -1},
        {{Family(G, 1), Family(T | VK_QUEUE_SPARSE_BINDING_BIT, 1)}, 0, -1, 1},
    };
    for (const Case& c : cases)
    {
        Span<const VkQueueFamilyProperties> span(c.families.data(), c.families.size());
        EXPECT_EQ(FindQueueFamily(span, QueueType::Graphics), c.graphics);
        EXPECT_EQ(FindQueueFamily(span, QueueType::Compute), c.compute);
        EXPECT_EQ(FindQueueFamily(span, QueueType::Transfer), c.transfer);
        // A value that is no queue type finds nothing, even where a family with every flag is
        // present.
        EXPECT_EQ(FindQueueFamily(span, static_cast<QueueType>(3)), -1);
    }
}

TEST(VkDeviceQueues, RequestsAndIndicesForTheThreeFamilyLayouts)
{
    // One universal family of 16 queues, counts 1, 1, 1: one request of 3, indices 0, 1, 2.
    {
        VkQueueFamilyProperties families[] = {Family(G | C | T, 16)};
        QueuePlan plan = PlanQueues(Span<const VkQueueFamilyProperties>(families, 1), 1, 1, 1);
        ASSERT_EQ(plan.requestCount, 1u);
        EXPECT_EQ(plan.requests[0].family, 0);
        EXPECT_EQ(plan.requests[0].count, 3u);
        // Each first value is a queue index inside its own family. Sharing one family, the three
        // types are laid end to end at 0, 1 and 2, so no two of them use the same queue.
        EXPECT_EQ(plan.graphics.first, 0u);
        EXPECT_EQ(plan.compute.first, 1u);
        EXPECT_EQ(plan.transfer.first, 2u);
        EXPECT_EQ(plan.graphics.count + plan.compute.count + plan.transfer.count, 3u);
    }
    // Universal family 0 and a compute-only family 1, counts 1, 1, 1: transfer sits right after graphics.
    {
        VkQueueFamilyProperties families[] = {Family(G | C | T, 4), Family(C, 2)};
        QueuePlan plan = PlanQueues(Span<const VkQueueFamilyProperties>(families, 2), 1, 1, 1);
        ASSERT_EQ(plan.requestCount, 2u);
        EXPECT_EQ(plan.requests[0].family, 0);
        // Family 1 offers compute without transfer, so the transfer queue has to come from family
        // 0. That family is then asked for two queues, graphics at 0 and transfer at 1. Vulkan
        // wants one request per family, so the two are merged instead of listed twice.
        EXPECT_EQ(plan.requests[0].count, 2u);
        EXPECT_EQ(plan.requests[1].family, 1);
        EXPECT_EQ(plan.requests[1].count, 1u);
        EXPECT_EQ(plan.compute.family, 1);
        EXPECT_EQ(plan.compute.first, 0u);
        EXPECT_EQ(plan.transfer.family, 0);
        EXPECT_EQ(plan.transfer.first, 1u);
        EXPECT_EQ(plan.transfer.count, 1u);
    }
    // Dedicated graphics, compute and transfer families, with fewer queues than asked: counts clamp.
    {
        VkQueueFamilyProperties families[] = {Family(G | C | T, 2), Family(C | T, 1), Family(T, 1)};
        // Asks for 4, 3 and 2 queues from families that have 2, 1 and 1. Requesting more than a
        // family has is invalid in Vulkan, so each count is cut down to what is there.
        QueuePlan plan = PlanQueues(Span<const VkQueueFamilyProperties>(families, 3), 4, 3, 2);
        ASSERT_EQ(plan.requestCount, 3u);
        EXPECT_EQ(plan.requests[0].count, 2u);
        EXPECT_EQ(plan.requests[1].count, 1u);
        EXPECT_EQ(plan.requests[2].count, 1u);
        EXPECT_EQ(plan.graphics.count, 2u);
        EXPECT_EQ(plan.compute.family, 1);
        EXPECT_EQ(plan.compute.count, 1u);
        EXPECT_EQ(plan.transfer.family, 2);
        EXPECT_EQ(plan.transfer.count, 1u);
    }
    // The CPU driver's single queue: a graphics count of 0 still means one queue; nothing for compute.
    {
        VkQueueFamilyProperties families[] = {Family(G | C | T, 1)};
        QueuePlan plan = PlanQueues(Span<const VkQueueFamilyProperties>(families, 1), 0, 1, 0);
        ASSERT_EQ(plan.requestCount, 1u);
        EXPECT_EQ(plan.requests[0].count, 1u);
        EXPECT_EQ(plan.graphics.count, 1u);
        // One compute queue was asked for, but graphics already holds the only queue. The count of
        // 0 is what makes GetQueue return null for compute on the CPU driver.
        EXPECT_EQ(plan.compute.count, 0u);
    }
}

TEST(VkAdapterCapabilities, LimitsFromPropertiesFeaturesAndFlags)
{
    // Both structures start zeroed, so each limit that comes out set below can be traced to a line
    // that set it, and bindless and depth clamp must stay off.
    VkPhysicalDeviceProperties properties{};
    VkPhysicalDeviceFeatures features{};
    properties.limits.timestampPeriod = 0.52f;
    properties.limits.timestampComputeAndGraphics = VK_TRUE;
    properties.limits.maxBoundDescriptorSets = 8;
    // Vulkan gives this alignment in 64 bits and the limit keeps the low 32: the high bit set here
    // drops out and 64 remains.
    properties.limits.minUniformBufferOffsetAlignment = (u64(1) << 32) | 64;
    properties.limits.maxStorageBufferRange = 1u << 27;
    // Index 2 is the Z size. Setting just this element catches a mix-up of the three axes.
    properties.limits.maxComputeWorkGroupSize[2] = 32;
    features.fillModeNonSolid = VK_TRUE;
    features.pipelineStatisticsQuery = VK_TRUE;
    AdapterFlags flags;
    flags.calibration = true;
    // The mesh properties are passed in both calls, but the first has the mesh shader flag off.
    // The 256 must then be ignored, which shows that the flag decides and not the presence of the
    // structure.
    VkPhysicalDeviceMeshShaderPropertiesEXT mesh{};
    mesh.maxMeshOutputVertices = 256;

    DeviceLimits limits = ComputeCapabilities(properties, features, flags, &mesh);
    EXPECT_EQ(limits.timestampPeriodNs, 0u) << "0.52 ns truncates to 0";
    EXPECT_TRUE(limits.timestampQueries);
    EXPECT_TRUE(limits.timestampCalibration);
    EXPECT_TRUE(limits.wireframe);
    EXPECT_TRUE(limits.pipelineStatisticsQueries);
    EXPECT_FALSE(limits.inheritedQueries);
    // The limits were returned by value, so changing the feature now does not affect them. The
    // capabilities have to be computed again to see it.
    features.inheritedQueries = VK_TRUE;
    EXPECT_TRUE(ComputeCapabilities(properties, features, flags, &mesh).inheritedQueries);
    EXPECT_FALSE(limits.bindless);
    EXPECT_FALSE(limits.depthClamp);
    EXPECT_EQ(limits.maxBindGroups, 8u);
    EXPECT_EQ(limits.minUniformBufferOffsetAlignment, 64u);
    EXPECT_EQ(limits.maxStorageBufferRange, u64(1) << 27);
    EXPECT_EQ(limits.maxComputeWorkgroupSizeZ, 32u);
    EXPECT_EQ(limits.maxMeshOutputVertices, 0u) << "mesh limits only with mesh shaders";

    flags.meshShader = true;
    // The period is cut to whole nanoseconds, not rounded: 41.9 becomes 41, just as 0.52 became 0
    // above.
    properties.limits.timestampPeriod = 41.9f;
    limits = ComputeCapabilities(properties, features, flags, &mesh);
    EXPECT_EQ(limits.maxMeshOutputVertices, 256u);
    EXPECT_EQ(limits.timestampPeriodNs, 41u);
    // Converting a negative number or NaN straight to an unsigned integer is undefined in C++, so
    // these have to be caught before the cast. Both give 0.
    for (f32 bad : {-3.0f, std::numeric_limits<f32>::quiet_NaN()})
    {
        properties.limits.timestampPeriod = bad;
        EXPECT_EQ(ComputeCapabilities(properties, features, flags, &mesh).timestampPeriodNs, 0u);
    }
    // Infinity is also out of range for the cast, but it is held to the largest 32-bit value
    // instead of becoming 0.
    properties.limits.timestampPeriod = std::numeric_limits<f32>::infinity();
    EXPECT_EQ(ComputeCapabilities(properties, features, flags, &mesh).timestampPeriodNs, 0xFFFFFFFFu);

    // Texture creation holds each kind of image to its own size.
    properties.limits.maxImageDimension1D = 1;
    // The five limits get different values from 1 to 5, so two fields copied the wrong way round
    // cannot pass unnoticed.
    properties.limits.maxImageDimension2D = 2;
    properties.limits.maxImageDimension3D = 3;
    properties.limits.maxImageDimensionCube = 4;
    properties.limits.maxImageArrayLayers = 5;
    TextureLimits images = ImageLimitsOf(properties.limits);
    EXPECT_EQ(images.maxDimension1D, 1u);
    EXPECT_EQ(images.maxDimension2D, 2u);
    EXPECT_EQ(images.maxDimension3D, 3u);
    EXPECT_EQ(images.maxDimensionCube, 4u);
    EXPECT_EQ(images.maxArrayLayers, 5u);
}

TEST(VkAdapterProbe, ExtensionNamesAndCalibrationDomains)
{
    // Builds the list the driver would return. The vector zeroes its entries and at most the size
    // less one is copied, so every name stays terminated. The list is gone when the lambda
    // returns, so the extension name read from the result has to point at text that outlives it.
    auto probe = [](std::vector<const char*> names) {
        std::vector<VkExtensionProperties> list(names.size());
        for (usize i = 0; i < names.size(); ++i)
            std::strncpy(list[i].extensionName, names[i], VK_MAX_EXTENSION_NAME_SIZE - 1);
        return ProbeExtensionNames(Span<const VkExtensionProperties>(list.data(), list.size()));
    };
    ProbedExtensions both = probe({"VK_KHR_calibrated_timestamps", "VK_EXT_calibrated_timestamps"});
    EXPECT_STREQ(both.calibrationExtension, "VK_KHR_calibrated_timestamps");
    // The same two extensions in the opposite order, with the same answer: the KHR name is
    // preferred over the EXT one wherever it stands in the driver's list.
    both = probe({"VK_EXT_calibrated_timestamps", "VK_KHR_calibrated_timestamps", "VK_EXT_memory_budget"});
    EXPECT_STREQ(both.calibrationExtension, "VK_KHR_calibrated_timestamps");
    EXPECT_TRUE(both.memoryBudget);
    ProbedExtensions some = probe({"VK_EXT_calibrated_timestamps", "VK_EXT_mesh_shader", "VK_KHR_swapchain_mutable_format"});
    EXPECT_STREQ(some.calibrationExtension, "VK_EXT_calibrated_timestamps");
    EXPECT_TRUE(some.meshShader);
    EXPECT_TRUE(some.mutableSwapchainFormat);
    EXPECT_FALSE(some.rayTracing);
    // Names are compared whole. A longer name that merely begins with a known one must not switch
    // the feature on.
    EXPECT_EQ(probe({"VK_EXT_mesh_shader_x"}).meshShader, false);

    // The device's own clock is there, but its partner is the Windows performance counter and not
    // this host's clock, so CPU and GPU times could not be put on one scale.
    VkTimeDomainEXT deviceOnly[] = {VK_TIME_DOMAIN_DEVICE_EXT, VK_TIME_DOMAIN_QUERY_PERFORMANCE_COUNTER_EXT};
    EXPECT_FALSE(SupportsCalibrationDomains(Span<const VkTimeDomainEXT>(deviceOnly, 2), kHostTimeDomain));
    VkTimeDomainEXT both2[] = {VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT, VK_TIME_DOMAIN_DEVICE_EXT};
    EXPECT_TRUE(SupportsCalibrationDomains(Span<const VkTimeDomainEXT>(both2, 2), kHostTimeDomain));
    // A length of 1 hides the second entry and leaves the host clock alone. Both domains are
    // needed, so this is refused like the list without the host clock.
    EXPECT_FALSE(SupportsCalibrationDomains(Span<const VkTimeDomainEXT>(both2, 1), kHostTimeDomain));
}

TEST(VkAdapterProbe, BindlessNeedsEveryDescriptorIndexingFeature)
{
    VkPhysicalDeviceVulkan12Features features{};
    EXPECT_FALSE(HasBindlessFeatures(features)) << "a 1.2 device alone is not enough";
    // Fixes the number of required features, so that adding or dropping one is a deliberate change
    // made here too.
    EXPECT_EQ(std::size(kBindlessFeatures), 8u);
    std::vector<VkBool32*> members;
    // The table holds pointers to members. Binding them to this one structure gives plain pointers
    // that the loops below can switch on and off.
    for (VkBool32 VkPhysicalDeviceVulkan12Features::*feature : kBindlessFeatures)
        members.push_back(&(features.*feature));
    for (VkBool32* member : members)
        *member = VK_TRUE;
    EXPECT_TRUE(HasBindlessFeatures(features));
    // Turns off one feature at a time and turns it back on afterwards, so each check has the other
    // seven present. Without the restore, later rounds would fail because of an earlier feature
    // and prove nothing about their own.
    for (VkBool32* member : members)
    {
        *member = VK_FALSE;
        EXPECT_FALSE(HasBindlessFeatures(features));
        *member = VK_TRUE;
    }
}

// --- memory ---

namespace
{
    // Fills in just the type count and the flags, leaving heaps and heap indices zero. The
    // structure has room for VK_MAX_MEMORY_TYPES entries, which a longer list would overrun.
    VkPhysicalDeviceMemoryProperties MemoryTypes(std::vector<VkMemoryPropertyFlags> flags)
    {
        VkPhysicalDeviceMemoryProperties memory{};
        memory.memoryTypeCount = static_cast<u32>(flags.size());
        for (usize i = 0; i < flags.size(); ++i)
            memory.memoryTypes[i].propertyFlags = flags[i];
        return memory;
    }
    constexpr VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                    HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, CA = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
} // namespace

TEST(VkMemory, MemoryTypeChoiceWithFallbacks)
{
    struct Case
    {
        const char* what;
        std::vector<VkMemoryPropertyFlags> types;
        // Works like memoryTypeBits from Vulkan: bit i allows type i. 0x7 allows the first three
        // types, 0x2 just the second.
        u32 bits;
        MemoryUsage usage;
        i32 expected;
    };
    // Readback wants cached memory, first with coherence and then without, and gives up with -1 if
    // there is none, since uncached reads are very slow. Upload insists on coherent memory. In the
    // type-bits case 0x2 rules out type 0, although its flags fit, so type 1 is chosen.
    const Case cases[] = {
        {"discrete: device-local for GpuOnly", {DL, HV | HC, HV | HC | CA}, 0x7, MemoryUsage::GpuOnly, 0},
        {"upload memory", {DL, HV | HC, HV | HC | CA}, 0x7, MemoryUsage::CpuToGpu, 1},
        {"readback prefers cached coherent", {DL, HV | HC, HV | HC | CA}, 0x7, MemoryUsage::GpuToCpu, 2},
        {"readback falls back to cached, non-coherent", {DL, HV | HC, HV | CA}, 0x7, MemoryUsage::GpuToCpu, 2},
        {"readback without cached memory fails", {DL, HV | HC}, 0x3, MemoryUsage::GpuToCpu, -1},
        {"upload without coherent memory fails", {DL, HV | CA}, 0x3, MemoryUsage::CpuToGpu, -1},
        {"preferred falls back to host coherent", {HV | HC}, 0x1, MemoryUsage::GpuPreferred, 0},
        {"type bits exclude the first match", {DL, DL | HV | HC}, 0x2, MemoryUsage::GpuOnly, 1},
        {"unknown usage takes any allowed type", {HV | CA, DL}, 0x2, static_cast<MemoryUsage>(7), 1},
        {"CPU driver: one type with every flag", {DL | HV | HC | CA}, 0x1, MemoryUsage::GpuToCpu, 0},
    };
    for (const Case& c : cases)
    {
        VkPhysicalDeviceMemoryProperties memory = MemoryTypes(c.types);
        EXPECT_EQ(ChooseBufferMemoryType(memory, c.bits, c.usage), c.expected) << c.what;
    }
    EXPECT_TRUE(IsMappedUsage(MemoryUsage::CpuToGpu));
    EXPECT_TRUE(IsMappedUsage(MemoryUsage::GpuToCpu));
    EXPECT_FALSE(IsMappedUsage(MemoryUsage::GpuPreferred));
    EXPECT_EQ(ToVkBufferUsage(BufferUsage::StorageRead | BufferUsage::Uniform),
              VkBufferUsageFlags(VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT));
    // Scratch memory for acceleration structure builds is reached by address and written as
    // storage, so one usage bit turns into two Vulkan bits.
    EXPECT_EQ(ToVkBufferUsage(BufferUsage::AccelStructScratch),
              VkBufferUsageFlags(VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT));
    // Every buffer usage bit alone: a missing Vulkan usage makes the driver refuse the binding.
    struct UsageRow { u32 usage; VkBufferUsageFlags vulkan; };
    // The first rows map one to one, and StorageRead shares the bit of Storage because Vulkan has
    // no read-only storage usage. The last row is a bit with no meaning here: it has to give 0 and
    // not leak into the Vulkan flags.
    const UsageRow usages[] = {
        {BufferUsage::CopySrc, VK_BUFFER_USAGE_TRANSFER_SRC_BIT},
        {BufferUsage::CopyDst, VK_BUFFER_USAGE_TRANSFER_DST_BIT},
        {BufferUsage::Vertex, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT},
        {BufferUsage::Index, VK_BUFFER_USAGE_INDEX_BUFFER_BIT},
        {BufferUsage::Uniform, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT},
        {BufferUsage::Storage, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
        {BufferUsage::StorageRead, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
        {BufferUsage::Indirect, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT},
        {BufferUsage::AccelStructInput,
         VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR},
        {BufferUsage::ShaderBindingTable, VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR},
        {0x800, 0},
    };
    for (const UsageRow& row : usages)
        EXPECT_EQ(ToVkBufferUsage(row.usage), row.vulkan) << row.usage;
    // An unknown bit, 0x100, is mixed in with two real ones. It is dropped while the others are
    // still translated.
    EXPECT_EQ(ToVkImageUsage(TextureUsage::InputAttachment | TextureUsage::Sampled | 0x100),
              VkImageUsageFlags(VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT));
}

namespace
{
    // Copies each record into strings of its own. The views passed to Write do not own their
    // characters, and the test reads the records long after the logging calls have returned.
    class CollectingSink final : public core::LogSink
    {
    public:
        void Write(core::LogLevel level, StringView category, StringView message) override
        {
            records.push_back({level, std::string(category.Data(), category.Size()), std::string(message.Data(), message.Size())});
        }
        struct Record
        {
            core::LogLevel level;
            std::string category, text;
        };
        std::vector<Record> records;
    };
} // namespace

TEST(VkMemory, FailedTextureAllocationsAreReportedAtOneAndNinetyOne)
{
    // The failure count is the process's own, so a repeated run in one process starts past 1: fail
    // until the next report, then 90 more failures give exactly one more report, 90 further on.
    CollectingSink sink;
    // The logger is shared by the whole process and the sink is a local. It has to be removed
    // before the test returns, so no ASSERT stands between adding and removing it.
    core::Logger::Get().AddSink(&sink);
    int failures = 0;
    // Ninety calls are enough to meet a report, since reports are 90 failures apart. In a fresh
    // process the first call reports at once. A second run, starting after 91 failures, goes from
    // 92 to 181 and meets it on the last call.
    while (sink.records.empty() && failures < 90)
    {
        ReportTextureAllocationFailure(VK_ERROR_OUT_OF_DEVICE_MEMORY, 4096);
        ++failures;
    }
    for (int i = 0; i < 90; ++i)
        ReportTextureAllocationFailure(VK_ERROR_OUT_OF_DEVICE_MEMORY, 4096);
    core::Logger::Get().RemoveSink(&sink);
    // Has to be an ASSERT, as the lines below index both records. Exactly two also shows that the
    // 88 or so failures between reports stayed silent.
    ASSERT_EQ(sink.records.size(), 2u);
    EXPECT_EQ(sink.records[0].level, core::LogLevel::Warning);
    EXPECT_EQ(sink.records[0].category, "VkTexture");
    const std::string& first = sink.records[0].text;
    // VkResult -2 is VK_ERROR_OUT_OF_DEVICE_MEMORY. The live count of 0 holds as long as no
    // texture made earlier in this process is still alive.
    const std::string prefix = "vkAllocateMemory FAILED VkResult=-2 size=4096B liveTexAllocs=0 (fail#";
    // Searching backwards from position 0 can match just at the start, which makes this a
    // starts-with test. The number follows the prefix directly, and std::stoi stops at the closing
    // bracket.
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    const int number = std::stoi(first.substr(prefix.size()));
    EXPECT_EQ(number % 90, 1) << "reports fall on the 1st, 91st, 181st ... failure";
    EXPECT_EQ(sink.records[1].text, prefix + std::to_string(number + 90) + ")");
}

// --- textures ---

namespace
{
    // RGBA8, one sample and Sampled usage are fixed. Tests that need another dimension, format or
    // sample count change the returned description.
    TextureDesc Texture2D(u32 width, u32 height, u32 layers, u32 mips)
    {
        TextureDesc desc;
        desc.dimension = TextureDimension::Dim2D;
        desc.format = TextureFormat::RGBA8Unorm;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.arrayLayers = layers;
        desc.mipLevels = mips;
        desc.sampleCount = 1;
        desc.usage = TextureUsage::Sampled;
        return desc;
    }
} // namespace

TEST(VkTextureLayout, SetLayoutExpandsAndCollapses)
{
    // The object is built from a description alone and no Vulkan image stands behind it, as layout
    // tracking is bookkeeping on the CPU.
    VkTextureImpl texture(Texture2D(64, 64, 1, 3));
    EXPECT_EQ(texture.LayoutOf(2, 0), VK_IMAGE_LAYOUT_UNDEFINED) << "never recorded";
    // The arguments are first mip, mip count, first layer and layer count, with ~0u meaning all
    // that are left. Changing one mip of three ends the single shared layout, so the list grows to
    // 3 mips x 1 layer = 3 entries.
    texture.SetLayout(1, 1, 0, ~0u, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    ASSERT_EQ(texture.subresourceLayouts.Size(), 3u);
    EXPECT_EQ(texture.LayoutOf(0, 0), VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(texture.LayoutOf(1, 0), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    texture.SetLayout(0, 1, 0, 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // Mips 0 and 1 now agree but mip 2 is still undefined, so the list has to stay. Collapsing it
    // here would lose the layout of mip 2.
    EXPECT_EQ(texture.subresourceLayouts.Size(), 3u);
    texture.SetLayout(2, 1, 0, 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_TRUE(texture.subresourceLayouts.IsEmpty()) << "every entry equal: one uniform layout again";
    EXPECT_EQ(texture.uniformLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);

    // Layers: entry (mip m, layer l) at l * mips + m; an over-long range stops at the end.
    VkTextureImpl array(Texture2D(16, 16, 4, 2));
    // Mip 1 with a count of 5 is cut to that one mip, and layers run from 2 to 3, so entries 2 * 2
    // + 1 = 5 and 3 * 2 + 1 = 7 change. Adding ~0u to 2 in 32 bits would wrap round to 1 and cover
    // no layer, so the count has to be clamped without that sum.
    array.SetLayout(1, 5, 2, ~0u, VK_IMAGE_LAYOUT_GENERAL);
    ASSERT_EQ(array.subresourceLayouts.Size(), 8u);
    for (u32 layer = 0; layer < 4; ++layer)
        for (u32 mip = 0; mip < 2; ++mip)
            EXPECT_EQ(array.LayoutOf(mip, layer),
                      mip == 1 && layer >= 2 ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_UNDEFINED)
                << mip << " " << layer;
    EXPECT_EQ(array.LayoutOf(9, 9), VK_IMAGE_LAYOUT_UNDEFINED) << "beyond the list: the uniform layout";
    // Covers every mip and layer, so the mixed list is replaced by one shared layout, whatever the
    // entries held before.
    array.SetLayout(0, ~0u, 0, ~0u, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_TRUE(array.subresourceLayouts.IsEmpty());
    EXPECT_EQ(array.LayoutOf(1, 3), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);

    VkTextureImpl same(Texture2D(16, 16, 1, 4));
    same.SetLayout(1, 1, 0, 1, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_TRUE(same.subresourceLayouts.IsEmpty()) << "setting the layout it already has records nothing";
}

TEST(VkTextureImage, CreateInfoFromTheDescription)
{
    // The caller provides the list and the two formats because the returned structure points at
    // them through pNext. They have to stay alive, and unchanged, for as long as that structure is
    // used.
    VkImageFormatListCreateInfo list{};
    VkFormat formats[2] = {};
    struct Case
    {
        TextureDesc desc;
        bool cube;
    };
    TextureDesc cube = Texture2D(64, 64, 6, 1);
    TextureDesc five = Texture2D(64, 64, 5, 1);
    TextureDesc wide = Texture2D(128, 64, 8, 1);
    TextureDesc volume = Texture2D(64, 64, 6, 1);
    volume.dimension = TextureDimension::Dim3D;
    // A cube needs a square 2D image with at least six layers. The others each miss one of these:
    // five layers, 128 x 64, and a 3D image.
    for (const Case& c : {Case{cube, true}, Case{five, false}, Case{wide, false}, Case{volume, false}})
    {
        VkImageCreateInfo info = ToImageCreateInfo(c.desc, list, formats);
        EXPECT_EQ((info.flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT) != 0, c.cube) << c.desc.width << "x" << c.desc.height;
    }

    TextureDesc mutableTexture = Texture2D(32, 32, 1, 1);
    mutableTexture.format = TextureFormat::BGRA8UnormSrgb;
    mutableTexture.alternateViewFormat = TextureFormat::BGRA8Unorm;
    // A sample count of 3 and a dimension of 7 do not exist. They fall back to one sample and to a
    // 2D image instead of being passed on to Vulkan.
    mutableTexture.sampleCount = 3;
    mutableTexture.dimension = static_cast<TextureDimension>(7);
    VkImageCreateInfo info = ToImageCreateInfo(mutableTexture, list, formats);
    EXPECT_EQ(info.imageType, VK_IMAGE_TYPE_2D);
    EXPECT_EQ(info.samples, VK_SAMPLE_COUNT_1_BIT);
    EXPECT_NE(info.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT, 0u);
    ASSERT_EQ(info.pNext, &list);
    // Vulkan wants every format that a view may use to be listed, so the texture's own format
    // comes first and the alternate one second.
    ASSERT_EQ(list.viewFormatCount, 2u);
    EXPECT_EQ(list.pViewFormats[0], VK_FORMAT_B8G8R8A8_SRGB);
    EXPECT_EQ(list.pViewFormats[1], VK_FORMAT_B8G8R8A8_UNORM);
}

TEST(VkTextureView, RangeAspectAndBaseMipSize)
{
    TextureDesc texture = Texture2D(100, 6, 3, 7);
    TextureViewDesc view;
    view.dimension = TextureViewDimension::View2DArray;
    view.baseMipLevel = 3;
    view.baseArrayLayer = 1;
    TextureFormat format{};
    u32 width = 0, height = 0;
    // The view starts at mip 3 of a 100 x 6 texture. 100 >> 3 is 12, while 6 >> 3 is 0 and is
    // raised to 1, since no mip is smaller than one texel. With no counts given, the view takes
    // the rest: 7 - 3 = 4 levels and 3 - 1 = 2 layers. It names no format either, so it gets the
    // texture's.
    VkImageViewCreateInfo info = ToImageViewCreateInfo(texture, view, &format, &width, &height);
    EXPECT_EQ(width, 12u);
    EXPECT_EQ(height, 1u);
    EXPECT_EQ(format, TextureFormat::RGBA8Unorm);
    EXPECT_EQ(info.subresourceRange.levelCount, 4u);
    EXPECT_EQ(info.subresourceRange.layerCount, 2u);
    EXPECT_EQ(info.viewType, VK_IMAGE_VIEW_TYPE_2D_ARRAY);
    EXPECT_EQ(info.subresourceRange.aspectMask, VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT));

    // All means every aspect the format has, not both bits each time: depth and stencil here, but
    // one of them for the stencil-only and depth-only formats below. Naming an aspect the format
    // lacks is invalid in Vulkan.
    EXPECT_EQ(ViewAspect(TextureAspect::All, TextureFormat::Depth24PlusStencil8),
              VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
    EXPECT_EQ(ViewAspect(TextureAspect::DepthOnly, TextureFormat::Depth24PlusStencil8),
              VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
    EXPECT_EQ(ViewAspect(TextureAspect::All, TextureFormat::Stencil8), VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT));
    EXPECT_EQ(ViewAspect(TextureAspect::All, TextureFormat::Depth24Plus), VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
}

TEST(VkSampler, CreateInfoFromTheDescription)
{
    SamplerDesc desc;
    desc.maxAnisotropy = 1;
    desc.addressModeU = AddressMode::ClampToBorder;
    // An address mode that does not exist becomes repeat.
    desc.addressModeV = static_cast<AddressMode>(9);
    // Just the minifying filter is changed. The magnifying one must stay nearest, which would show
    // the two being swapped.
    desc.minFilter = FilterMode::Linear;
    desc.borderColor = BorderColor::OpaqueWhite;
    VkSamplerCreateInfo info = ToSamplerCreateInfo(desc);
    EXPECT_EQ(info.anisotropyEnable, VK_FALSE);
    EXPECT_EQ(info.addressModeU, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
    EXPECT_EQ(info.addressModeV, VK_SAMPLER_ADDRESS_MODE_REPEAT);
    EXPECT_EQ(info.minFilter, VK_FILTER_LINEAR);
    EXPECT_EQ(info.magFilter, VK_FILTER_NEAREST);
    EXPECT_EQ(info.borderColor, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE);
    EXPECT_EQ(info.compareEnable, VK_FALSE);
    // An anisotropy of 1 above meant no anisotropic filtering and left the feature off. From here
    // it is on and the value is passed along as a float.
    desc.maxAnisotropy = 16;
    desc.hasCompare = true;
    desc.compare = CompareFunction::GreaterEqual;
    info = ToSamplerCreateInfo(desc);
    EXPECT_EQ(info.anisotropyEnable, VK_TRUE);
    EXPECT_EQ(info.maxAnisotropy, 16.0f);
    EXPECT_EQ(info.compareEnable, VK_TRUE);
    EXPECT_EQ(info.compareOp, VK_COMPARE_OP_GREATER_OR_EQUAL);
}

// The support is passed in: the answer never depends on which devices this process made before.
TEST(VkFormats, TableAndDepthChoice)
{
    struct Case
    {
        DepthFormatSupport support;
        VkFormat depth;
        VkFormat depthStencil;
        bool distinct; // a fallback shares the 32-bit float depth format on purpose
    };
    // The two supports act independently. With x8d24 alone, Depth24Plus gets its 24-bit format
    // while Depth24PlusStencil8 still falls back to 32-bit float depth with stencil.
    const Case cases[] = {
        {{}, VK_FORMAT_D32_SFLOAT, VK_FORMAT_D32_SFLOAT_S8_UINT, false},
        {{true, false}, VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D32_SFLOAT_S8_UINT, false},
        {{false, true}, VK_FORMAT_D32_SFLOAT, VK_FORMAT_D24_UNORM_S8_UINT, false},
        {{true, true}, VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D24_UNORM_S8_UINT, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "x8d24 " << c.support.x8d24 << ", d24s8 " << c.support.d24s8);
        EXPECT_EQ(ToVkFormat(TextureFormat::Depth24Plus, c.support), c.depth);
        EXPECT_EQ(ToVkFormat(TextureFormat::Depth24PlusStencil8, c.support), c.depthStencil);
        EXPECT_EQ(ToVkFormat(TextureFormat::RGB10A2Unorm, c.support), VK_FORMAT_A2B10G10R10_UNORM_PACK32);
        EXPECT_EQ(ToVkFormat(TextureFormat::ASTC8x8UnormSrgb, c.support), VK_FORMAT_ASTC_8x8_SRGB_BLOCK);
        EXPECT_EQ(ToVkFormat(TextureFormat::BC6HRGBFloat, c.support), VK_FORMAT_BC6H_SFLOAT_BLOCK);
        // A value outside the table gives VK_FORMAT_UNDEFINED and must not read past its end.
        EXPECT_EQ(ToVkFormat(static_cast<TextureFormat>(68), c.support), VK_FORMAT_UNDEFINED);
        // Every defined format maps somewhere, and with both 24-bit formats supported no two
        // formats share a Vulkan format.
        std::map<VkFormat, u32> seen;
        for (u32 value = 1; value < kTextureFormatCount; ++value)
        {
            VkFormat format = ToVkFormat(static_cast<TextureFormat>(value), c.support);
            EXPECT_NE(format, VK_FORMAT_UNDEFINED) << value;
            // emplace keeps the entry already there and returns false for a repeat, so the message
            // below can name the earlier format that uses the same Vulkan format.
            const bool first = seen.emplace(format, value).second;
            if (c.distinct)
            {
                EXPECT_TRUE(first) << value << " repeats " << seen[format];
            }
        }
    }
}

// --- sample counts on a stand-in driver ---

namespace
{
    // The sample counts the stand-in driver reports for colour and depth attachments.
    VkSampleCountFlags g_colorSamples = 0;
    VkSampleCountFlags g_depthSamples = 0;
    // Vulkan entry points are plain functions and cannot carry state, so the answer comes from the
    // two globals, which the test sets for each row.
    void VKAPI_PTR SampleCountProperties(VkPhysicalDevice, VkPhysicalDeviceProperties* properties)
    {
        *properties = VkPhysicalDeviceProperties{};
        properties->limits.framebufferColorSampleCounts = g_colorSamples;
        properties->limits.framebufferDepthSampleCounts = g_depthSamples;
    }
    void VKAPI_PTR NoFeatures(VkPhysicalDevice, VkPhysicalDeviceFeatures* features) { *features = VkPhysicalDeviceFeatures{}; }
    void VKAPI_PTR NoMemoryTypes(VkPhysicalDevice, VkPhysicalDeviceMemoryProperties* memory)
    {
        *memory = VkPhysicalDeviceMemoryProperties{};
    }
    // Like its neighbours, this reports nothing: no families, features, memory types or
    // extensions. What the adapter learns from this driver is thus limited to sample counts.
    void VKAPI_PTR NoQueueFamilies(VkPhysicalDevice, uint32_t* count, VkQueueFamilyProperties*) { *count = 0; }
    VkResult VKAPI_PTR NoDeviceExtensions(VkPhysicalDevice, const char*, uint32_t* count, VkExtensionProperties*)
    {
        *count = 0;
        return VK_SUCCESS;
    }
} // namespace

// The driver is asked afresh on every call; 2 and 4 samples follow what it answers for both
// attachment kinds, 8 and more are never supported even when it reports them.
TEST(VkDeviceSamples, TwoAndFourFollowTheDriverAndEightIsNeverSupported)
{
    // Seven low bits, one for each of 1, 2, 4, 8, 16, 32 and 64 samples.
    constexpr VkSampleCountFlags upTo64 = 0x7F;
    struct Row
    {
        VkSampleCountFlags color;
        VkSampleCountFlags depth;
        u32 max;
        bool supported[6]; // 0, 1, 2, 4, 8, 16 samples
    };
    // A count must be supported for colour and depth alike: in the third row colour offers
    // everything but depth stops at 2, so the answer is 2. The second row offers 8 but not 4 and
    // still ends at 2. In the fourth, 4 is supported although 2 is not, so the counts are looked
    // at one by one. A count of 0 is accepted in every row.
    const Row rows[] = {
        {upTo64, upTo64, 4, {true, true, true, true, false, false}},
        {1 | 2 | 8, 1 | 2 | 8, 2, {true, true, true, false, false, false}},
        {upTo64, 1 | 2, 2, {true, true, true, false, false, false}},
        {1 | 4, upTo64, 4, {true, true, false, true, false, false}},
        {1, 1, 1, {true, true, false, false, false, false}},
    };
    const u32 counts[6] = {0, 1, 2, 4, 8, 16};
    VkApi api;
    api.vkGetPhysicalDeviceProperties = &SampleCountProperties;
    api.vkGetPhysicalDeviceFeatures = &NoFeatures;
    api.vkGetPhysicalDeviceMemoryProperties = &NoMemoryTypes;
    api.vkGetPhysicalDeviceQueueFamilyProperties = &NoQueueFamilies;
    api.vkEnumerateDeviceExtensionProperties = &NoDeviceExtensions;
    VkAdapterImpl adapter(&api, VK_NULL_HANDLE, VK_NULL_HANDLE, core::DefaultAllocator());
    VkDeviceImpl device(core::DefaultAllocator());
    device.api = &api;
    device.adapter = &adapter;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "colour " << row.color << ", depth " << row.depth);
        g_colorSamples = row.color;
        g_depthSamples = row.depth;
        EXPECT_EQ(device.MaxSampleCount(), row.max);
        for (usize i = 0; i < std::size(counts); ++i)
            EXPECT_EQ(device.SupportsSampleCount(counts[i]), row.supported[i]) << counts[i] << " samples";
    }
}

// --- host-visible mappings on a stand-in driver ---

namespace
{
    int g_invalidates = 0;
    int g_flushes = 0;
    // Adds up ranges, not calls, and requires the range to cover the whole allocation from offset
    // 0. The whole size also avoids the rule that partial ranges must be aligned to the device's
    // atom size.
    VkResult VKAPI_PTR CountInvalidate(VkDevice, uint32_t count, const VkMappedMemoryRange* ranges)
    {
        g_invalidates += static_cast<int>(count);
        EXPECT_EQ(ranges[0].offset, 0u);
        EXPECT_EQ(ranges[0].size, VK_WHOLE_SIZE);
        return VK_SUCCESS;
    }
    VkResult VKAPI_PTR CountFlush(VkDevice, uint32_t count, const VkMappedMemoryRange*)
    {
        g_flushes += static_cast<int>(count);
        return VK_SUCCESS;
    }
} // namespace

TEST(VkBufferMapping, NonCoherentMemoryIsInvalidatedOnMapAndFlushedOnUnmap)
{
    g_invalidates = 0; // the stand-in entry points count per process; a repeated run starts again
    g_flushes = 0;
    VkApi api;
    api.vkInvalidateMappedMemoryRanges = &CountInvalidate;
    api.vkFlushMappedMemoryRanges = &CountFlush;
    u8 storage[16] = {};
    VkBufferImpl buffer(&api);
    // The mapping is set by hand to an ordinary array, so no memory is allocated through Vulkan
    // and the returned pointer can be compared directly.
    buffer.mapped = storage;
    buffer.nonCoherent = true;
    EXPECT_EQ(buffer.Map(), storage);
    buffer.Unmap();
    // Map has to invalidate so that the CPU sees what the device wrote, and Unmap has to flush so
    // that the device sees what the CPU wrote. Each happens once.
    EXPECT_EQ(g_invalidates, 1);
    EXPECT_EQ(g_flushes, 1);

    buffer.nonCoherent = false;
    EXPECT_EQ(buffer.Map(), storage);
    buffer.Unmap();
    // The counters are not reset between the steps: the sum is still the 1 + 1 from the first
    // round.
    EXPECT_EQ(g_invalidates + g_flushes, 2) << "coherent memory needs neither";

    VkBufferImpl deviceLocal(&api);
    // Marked non-coherent on purpose. The missing mapping is then the one thing that keeps Map and
    // Unmap from calling Vulkan, where a range of unmapped memory would be invalid.
    deviceLocal.nonCoherent = true;
    EXPECT_EQ(deviceLocal.Map(), nullptr) << "an unmapped buffer calls nothing";
    deviceLocal.Unmap();
    EXPECT_EQ(g_invalidates + g_flushes, 2);
}

namespace
{
    // A SPIR-V module of the given instructions after a header with an id bound of 64.
    std::vector<u8> SpirvBytes(std::vector<u32> instructions)
    {
        // A SPIR-V header is five words long, and the fourth is the id bound. The ids used in the
        // tests, 1 and 10 to 13, stay below it.
        std::vector<u32> words = {0x07230203u, 0x00010300u, 0u, 64u, 0u};
        words.insert(words.end(), instructions.begin(), instructions.end());
        std::vector<u8> bytes(words.size() * 4);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        return bytes;
    }

    // The first word of an instruction holds the opcode in its low half and the total word count,
    // this word included, in its high half. Op(71, 4) is 0x00040047: a decoration of four words.
    constexpr u32 Op(u32 opcode, u32 count) { return opcode | (count << 16); }
    constexpr u32 kDecorate = 71, kVariable = 59, kInput = 1, kOutput = 3, kLocation = 30, kBuiltIn = 11;
} // namespace

// The vertex inputs a module reads, from its variables' decorations: what a pipeline keeps of a
// vertex layout.
TEST(VkShaderInputs, LocationsOfTheInputVariablesOrAllWhenUnknown)
{
    // Ids 10 and 11 are inputs at locations 0 and 2, which sets bits 0 and 2 of the mask. Id 12
    // has location 5 but is an output, and id 13 is an input with a built-in instead of a
    // location, so neither adds a bit.
    const std::vector<u8> inputs = SpirvBytes({Op(kDecorate, 4), 10, kLocation, 0, Op(kDecorate, 4), 11, kLocation, 2,
                                               Op(kDecorate, 4), 12, kLocation, 5, Op(kDecorate, 4), 13, kBuiltIn, 42,
                                               Op(kVariable, 4), 1, 10, kInput, Op(kVariable, 4), 1, 11, kInput,
                                               Op(kVariable, 4), 1, 12, kOutput, Op(kVariable, 4), 1, 13, kInput});
    EXPECT_EQ(SpirvInputLocations(Span<const u8>(inputs.data(), inputs.size())), 0b101u) << "outputs and built-ins do not count";

    struct Case
    {
        const char* what;
        std::vector<u8> bytes;
    };
    std::vector<u8> cut = inputs;
    // Six bytes are a word and a half, so the length is no longer a multiple of four.
    cut.resize(cut.size() - 6);
    // The instruction claims nine words but only four are there. A reader that trusts the count
    // would run past the end of the module.
    std::vector<u8> overlong = SpirvBytes({Op(kVariable, 9), 1, 10, kInput});
    // When the answer is not certain, every bit is set, so a pipeline keeps all of its vertex
    // inputs instead of dropping one the shader reads. Location 64 is here because the mask has
    // bits for 0 to 63 alone.
    const Case unknown[] = {
        {"an input without a location", SpirvBytes({Op(kVariable, 4), 1, 10, kInput})},
        {"a location past 63", SpirvBytes({Op(kDecorate, 4), 10, kLocation, 64, Op(kVariable, 4), 1, 10, kInput})},
        {"not SPIR-V", std::vector<u8>(24, 0)},
        {"cut inside a word", cut},
        {"an instruction past the end", overlong},
        {"empty", {}},
    };
    for (const Case& c : unknown)
        EXPECT_EQ(SpirvInputLocations(Span<const u8>(c.bytes.data(), c.bytes.size())), ~u64(0)) << c.what;
}

TEST(VkDebugMessages, ErrorsAndWarningsReachTheDeviceMessagesOnceAndInfoNothing)
{
    // Each layer message is written once on standard error and once through the device messages,
    // errors as errors (a host counts them to fail a run) and warnings as information.
    struct Row
    {
        // The callback gets one severity at a time, so each row calls it once with the same text,
        // and just the severity can change the outcome.
        VkDebugUtilsMessageSeverityFlagBitsEXT severity;
        const char* text;
        int errors;
        const char* stderrText;
    };
    const Row rows[] = {
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, "[Vulkan ERROR] broken", 1, "[Vulkan ERROR] broken\n"},
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, "[Vulkan WARN] broken", 0, "[Vulkan WARN] broken\n"},
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT, nullptr, 0, ""},
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT, nullptr, 0, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(static_cast<int>(row.severity));
        VkDebugUtilsMessengerCallbackDataEXT data{};
        data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
        data.pMessage = "broken";
        // Made anew for each row, like the capture below, so that nothing from the row before is
        // counted again.
        vktest::Messages messages;
        vktest::CapturedFd err(2);
        // The callback is called directly, with no instance. It has to return VK_FALSE: VK_TRUE
        // would tell the layer to abort the Vulkan call that caused the message.
        EXPECT_EQ(rhi::vulkan::VkBackend::DebugCallback(row.severity, VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data,
                                                       nullptr),
                  VK_FALSE);
        EXPECT_EQ(err.Text(), row.stderrText);
        EXPECT_EQ(messages.texts, row.text != nullptr ? std::vector<std::string>{row.text} : std::vector<std::string>{});
        EXPECT_EQ(messages.errors, row.errors);
    }
}

namespace
{
    // What the stand-in vkCreateDebugUtilsMessengerEXT was given, and what it answers.
    struct MessengerRecord
    {
        int calls = 0;
        VkDebugUtilsMessengerCreateInfoEXT info{};
        VkResult answer = VK_SUCCESS;
        bool offered = true; // whether the loader has the function
    };
    MessengerRecord g_messenger;
    VkResult VKAPI_PTR RecordMessenger(VkInstance, const VkDebugUtilsMessengerCreateInfoEXT* info,
                                       const VkAllocationCallbacks*, VkDebugUtilsMessengerEXT* out)
    {
        ++g_messenger.calls;
        // The structure is copied because the pointer belongs to the caller and may be dead by the
        // time the test looks at it.
        g_messenger.info = *info;
        *out = g_messenger.answer == VK_SUCCESS ? reinterpret_cast<VkDebugUtilsMessengerEXT>(u64(0x4000)) : VK_NULL_HANDLE;
        return g_messenger.answer;
    }
    // Stands in for the loader's lookup. It knows one name and gives null for all others, and for
    // that one too when offered is false, as a loader without the debug extension would.
    PFN_vkVoidFunction VKAPI_PTR MessengerProcAddr(VkInstance, const char* name)
    {
        if (g_messenger.offered && std::strcmp(name, "vkCreateDebugUtilsMessengerEXT") == 0)
            return reinterpret_cast<PFN_vkVoidFunction>(&RecordMessenger);
        return nullptr;
    }
} // namespace

// The messenger asks for warnings and errors (not information or verbose chatter) of the general,
// validation and performance kinds, to the debug callback with no user data; a loader without the
// function or a failed creation leaves no messenger.
TEST(VkDebugMessages, TheMessengerAsksForWarningsAndErrorsOfEveryKind)
{
    // The lookup function is the one entry that is set, so the messenger's creation function has
    // to be found through it by name.
    VkApi api;
    api.vkGetInstanceProcAddr = &MessengerProcAddr;
    const VkInstance instance = reinterpret_cast<VkInstance>(u64(0x10));
    g_messenger = MessengerRecord{}; // the stand-in entry point records per process; a repeated run starts again
    EXPECT_EQ(VkBackend::CreateDebugMessenger(api, instance), reinterpret_cast<VkDebugUtilsMessengerEXT>(u64(0x4000)));
    ASSERT_EQ(g_messenger.calls, 1);
    EXPECT_EQ(g_messenger.info.sType, VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    // 0x1100 is the warning bit, 0x100, with the error bit, 0x1000. The message types below add up
    // to 7: general 1, validation 2 and performance 4.
    EXPECT_EQ(g_messenger.info.messageSeverity, 0x1100u);
    EXPECT_EQ(g_messenger.info.messageType, 7u);
    EXPECT_EQ(g_messenger.info.pfnUserCallback, &VkBackend::DebugCallback);
    EXPECT_EQ(g_messenger.info.pUserData, nullptr);
    EXPECT_EQ(g_messenger.info.flags, 0u);

    // The function is found and called, so the count goes to 2, but it fails and the result must
    // be a null handle. In the step after that the function is not offered: the result is null
    // again and the count stays at 2.
    g_messenger.answer = VK_ERROR_OUT_OF_HOST_MEMORY;
    EXPECT_EQ(VkBackend::CreateDebugMessenger(api, instance), VK_NULL_HANDLE);
    EXPECT_EQ(g_messenger.calls, 2);
    g_messenger.offered = false;
    EXPECT_EQ(VkBackend::CreateDebugMessenger(api, instance), VK_NULL_HANDLE);
    EXPECT_EQ(g_messenger.calls, 2);
}

TEST(VkPipelineStages, EntryPointIsTheStagesOwnElseTheModules)
{
    VkShaderModuleImpl declaresMain;
    declaresMain.entryPoint = core::StringView("main");
    VkShaderModuleImpl declaresNone;
    struct Row
    {
        const char* what;
        ShaderModule* module;
        const char* stageEntry;
        const char* chosen;
    };
    // The stage's own name wins over the module's, and a module is not needed for it, as the last
    // row shows. With neither name the result is empty; no default such as "main" is made up.
    const Row rows[] = {
        {"the stage names one", &declaresMain, "shade_alt", "shade_alt"},
        {"the stage names none", &declaresMain, "", "main"},
        {"neither names one", &declaresNone, "", ""},
        {"no module", nullptr, "", ""},
        {"no module, named stage", nullptr, "cs", "cs"},
    };
    for (const Row& row : rows)
    {
        ShaderStageDesc stage;
        stage.module = row.module;
        stage.entryPoint = core::StringView(row.stageEntry);
        StringView chosen = ChooseEntryPoint(stage);
        // An empty view may carry a null pointer, which std::string should not be given, so an
        // empty literal takes its place.
        EXPECT_EQ(std::string(chosen.Data() != nullptr ? chosen.Data() : "", chosen.Size()), row.chosen) << row.what;
    }
}
