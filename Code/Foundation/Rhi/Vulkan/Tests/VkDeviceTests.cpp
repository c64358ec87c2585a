// The Vulkan backend on the CPU driver: instance, adapter, device facts and resources.

#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "VkResources.h"
#include "VkTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <utility>

using namespace rhi;

namespace
{
    // The match is on the exact text with its newline. Two tests look for it in captured standard
    // error: the plain headless device, and the one whose validation layer cannot be found, so
    // rewording the log line breaks both.
    constexpr const char* kDisabled = "[Info] Vulkan: validation layers: DISABLED\n";

    // Asking for Vulkan does not rule out another backend: when Vulkan fails, CreateGraphicsDevice
    // goes on to its fallbacks, as the missing-driver test shows by its messages. A true result
    // alone is therefore no proof of Vulkan. The result owns the device, so a raw Device pointer
    // taken from it must not be used after the result goes out of scope.
    core::Result<core::UniquePtr<GraphicsDevice>> MakeDevice(bool validation)
    {
        GraphicsDeviceOptions options;
        options.backend = BackendKind::Vulkan;
        options.validation = validation;
        return CreateGraphicsDevice(options);
    }

    // Passes every argument through unchecked, zeros and out-of-range formats included. The limits
    // test depends on this to put impossible sizes in front of CreateTexture, so a check or clamp
    // added here would hide what that test looks for.
    TextureDesc MakeTexture(TextureFormat format, u32 width, u32 height, u32 layers, u32 mips, u32 usage)
    {
        TextureDesc desc;
        desc.dimension = TextureDimension::Dim2D;
        desc.format = format;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.arrayLayers = layers;
        desc.mipLevels = mips;
        desc.sampleCount = 1;
        desc.usage = usage;
        return desc;
    }

    // The static_cast checks nothing at run time, so a caller must pass a device from
    // MakeDevice(false). With validation on, the pointer would be treated as a type it does not
    // have.
    vulkan::VkDeviceImpl* Inner(GraphicsDevice& graphics)
    {
        // Without validation the device is the backend's own object.
        return static_cast<vulkan::VkDeviceImpl*>(graphics.device());
    }
} // namespace

TEST(VkBackend, VulkanIsCompiledIn)
{
    EXPECT_TRUE(IsBackendCompiledIn(BackendKind::Vulkan));
}

TEST(VkBackend, HeadlessDeviceOnTheCpuDriver)
{
    VKTEST_REQUIRE_LAVAPIPE();
    vktest::Messages messages;
    // The capture has to be in place before the device is made, because the line about validation
    // layers is written to standard error during creation.
    vktest::CapturedFd err(STDERR_FILENO);
    auto result = MakeDevice(false);
    std::string stderrText = err.Text();
    ASSERT_TRUE(result) << messages.All();
    GraphicsDevice& graphics = *result.Value();
    // This is an exact match on the name the driver reports, LLVM release and vector width
    // included. A different driver build or a CPU with another vector width fails here even when
    // the backend works.
    EXPECT_EQ(std::string(graphics.adapterInfo().name.CStr()), "llvmpipe (LLVM 15.0.6, 256 bits)");
    EXPECT_EQ(graphics.adapterInfo().type, AdapterType::Cpu);
    EXPECT_NE(stderrText.find(kDisabled), std::string::npos) << stderrText;
    // Tells the Vulkan device apart from one that a fallback backend could have supplied after a
    // Vulkan failure.
    EXPECT_EQ(graphics.device()->backendKind, static_cast<u32>(BackendKind::Vulkan));
    EXPECT_EQ(messages.errors, 0) << messages.All();
}

TEST(VkBackend, DeviceFactsOnTheCpuDriver)
{
    VKTEST_REQUIRE_LAVAPIPE();
    auto result = MakeDevice(false);
    ASSERT_TRUE(result);
    Device* device = result.Value()->device();
    EXPECT_NE(device->GetQueue(QueueType::Graphics, 0), nullptr);
    // The device has one graphics queue, so index 1 is just past the end and has to give null, not
    // an out-of-range read. The compute request below is null because the driver's single queue
    // has already gone to graphics; PlanQueues is tested on that same layout in VkPureTests.cpp.
    EXPECT_EQ(device->GetQueue(QueueType::Graphics, 1), nullptr);
    EXPECT_EQ(device->GetQueue(QueueType::Compute, 0), nullptr);
    EXPECT_EQ(device->QueueCount(QueueType::Graphics), 1u);
    // The value 5 is no queue type. The cast checks that an unknown type counts as having no
    // queues instead of indexing past a per-type table.
    EXPECT_EQ(device->QueueCount(static_cast<QueueType>(5)), 0u);
    // The format table gives this packed 24-bit format when the driver supports it and 32-bit
    // float depth when it does not, so the result also shows that the driver's support was taken
    // into account.
    EXPECT_EQ(vulkan::ToVkFormat(TextureFormat::Depth24Plus), VK_FORMAT_X8_D24_UNORM_PACK32);
    EXPECT_EQ(device->MaxSampleCount(), 4u);
    EXPECT_TRUE(device->SupportsSampleCount(4));
    // Eight samples are refused whatever the driver reports, and three is not a sample count
    // Vulkan has, so rounding it to a neighbour would be wrong.
    EXPECT_FALSE(device->SupportsSampleCount(8));
    EXPECT_FALSE(device->SupportsSampleCount(3));
    EXPECT_FALSE(device->limits.bindless);
    EXPECT_EQ(device->QueryResultSize(QueryType::Timestamp), 8u);
    EXPECT_EQ(device->QueryResultSize(QueryType::PipelineStatistics), 48u);
    EXPECT_TRUE(device->limits.timestampCalibration);
    // Starting from zero lets the check on cpu below show that the call really wrote a host time.
    u64 gpu = 0, cpu = 0;
    EXPECT_TRUE(result.Value()->queue()->calibrateTimestamps(&gpu, &cpu));
    EXPECT_NE(cpu, 0u);
    EXPECT_EQ(device->ShaderFormat(), ShaderFormat::SpirV);
    EXPECT_NE(device->FormatFeatures(TextureFormat::RGBA8Unorm) & FormatFeature::RenderTarget, 0u);
    EXPECT_NE(device->FormatFeatures(TextureFormat::Depth32Float) & FormatFeature::DepthStencil, 0u);
    // Features every Vulkan device has for these formats, bit by bit: a bit read from the wrong
    // Vulkan flag turns off filtering, blending or texel buffers for everyone.
    const u32 colour = FormatFeature::Sampled | FormatFeature::Storage | FormatFeature::RenderTarget |
                       FormatFeature::Blendable | FormatFeature::Filterable;
    // Comparing the masked value with the whole mask demands all five bits. The earlier test
    // against zero passes as soon as a single bit is set, so it could not notice that just
    // Filterable or Blendable had gone missing.
    EXPECT_EQ(device->FormatFeatures(TextureFormat::RGBA8Unorm) & colour, colour);
    EXPECT_EQ(device->FormatFeatures(TextureFormat::RGBA8Unorm) & FormatFeature::DepthStencil, 0u);
    const u32 texel = FormatFeature::UniformTexelBuffer | FormatFeature::StorageTexelBuffer | FormatFeature::VertexBuffer;
    EXPECT_EQ(device->FormatFeatures(TextureFormat::R32Float) & texel, texel);
    u64 budget = 0, usage = 0;
    EXPECT_FALSE(device->MemoryBudget(&budget, &usage));

    // Without ray tracing the device never reaches Vulkan for an acceleration structure.
    vulkan::VkDeviceImpl* inner = Inner(*result.Value());
    // The device's function table is swapped for an unfilled one, so a call that went on to Vulkan
    // would not find its function. The real table must be back before the test ends, because the
    // device is destroyed after the local one is gone. That is why the checks in between are
    // EXPECT: an ASSERT would return early and leave the device pointing at a dead local.
    const vulkan::VkApi* api = inner->api;
    vulkan::VkApi empty;
    inner->api = &empty;
    // A made-up non-null pointer that is never followed. If the out parameter started as null, the
    // null check after the call would pass even when the callee forgot to write it.
    AccelStruct* accel = reinterpret_cast<AccelStruct*>(0x10);
    EXPECT_EQ(device->CreateAccelStruct(AccelStructDesc{}, &accel), ErrorCode::NotSupported);
    EXPECT_EQ(accel, nullptr);
    inner->api = api;

    // Without mesh shaders or ray tracing those pipelines are refused before Vulkan is reached.
    inner->api = &empty;
    MeshPipeline* mesh = reinterpret_cast<MeshPipeline*>(0x10);
    EXPECT_EQ(device->CreateMeshPipeline(MeshPipelineDesc{}, &mesh), ErrorCode::NotSupported);
    EXPECT_EQ(mesh, nullptr);
    RayTracingPipeline* rays = reinterpret_cast<RayTracingPipeline*>(0x10);
    EXPECT_EQ(device->CreateRayTracingPipeline(RayTracingPipelineDesc{}, &rays), ErrorCode::NotSupported);
    EXPECT_EQ(rays, nullptr);
    u8 handles[32];
    // The pipeline is null and the buffer has 32 bytes for one group, yet the answer has to be
    // NotSupported: the missing feature decides before the arguments matter.
    EXPECT_EQ(device->GetShaderGroupHandles(nullptr, 0, 1, Span<u8>(handles, 32)), ErrorCode::NotSupported);
    inner->api = api;
}

TEST(VkBackend, BindlessAskedOfADriverWithoutDescriptorIndexing)
{
    VKTEST_REQUIRE_LAVAPIPE();
    // The CPU driver is Vulkan 1.3 but lacks the descriptor-indexing features: asking for bindless
    // must neither report it nor enable features the device would refuse.
    GraphicsDeviceOptions options;
    // The options are filled in by hand because MakeDevice has no parameter for requested
    // features.
    options.backend = BackendKind::Vulkan;
    options.requested.bindless = true;
    vktest::Messages messages;
    auto result = CreateGraphicsDevice(options);
    ASSERT_TRUE(result) << messages.All();
    // Both copies of the limits are checked: those of the opened device and those reported with
    // the adapter. A caller may read either to choose a bindless path, so they have to agree.
    EXPECT_FALSE(result.Value()->device()->limits.bindless);
    EXPECT_FALSE(result.Value()->adapterInfo().limits.bindless);
}

TEST(VkBackend, FenceAndMappedBuffer)
{
    VKTEST_REQUIRE_LAVAPIPE();
    auto result = MakeDevice(false);
    ASSERT_TRUE(result);
    Device* device = result.Value()->device();
    Fence* fence = nullptr;
    // The fence starts at 5, so waiting for 5 succeeds with nothing submitted. A timeout of 0
    // turns the waits below into polls: 6 has not been reached, and the call says so at once
    // instead of blocking.
    ASSERT_EQ(device->createFence(5, &fence), ErrorCode::Ok);
    EXPECT_EQ(fence->completedValue(), 5u);
    EXPECT_TRUE(fence->wait(5, 0));
    EXPECT_FALSE(fence->wait(6, 0));
    device->destroyFence(&fence);
    EXPECT_EQ(fence, nullptr);

    BufferDesc desc;
    desc.size = 4;
    desc.usage = BufferUsage::Uniform;
    desc.memory = MemoryUsage::CpuToGpu;
    Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(desc, &buffer), ErrorCode::Ok);
    auto* data = static_cast<u8*>(buffer->Map());
    ASSERT_NE(data, nullptr);
    const u8 pattern[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    std::memcpy(data, pattern, 4);
    buffer->Unmap();
    // Maps a second time, after Unmap, and expects the same bytes: unmapping must not lose what
    // was written.
    EXPECT_EQ(std::memcmp(buffer->Map(), pattern, 4), 0);
    DeviceStatistics statistics = device->GetStatistics();
    EXPECT_EQ(statistics.bufferCount, 1u);
    EXPECT_GE(statistics.bufferBytes, 4u) << "the requirement size is counted";
    device->DestroyBuffer(&buffer);
    EXPECT_EQ(buffer, nullptr);
    // The count has to come back to exactly 0. Creation adds the driver's requirement, which may
    // be more than the 4 bytes asked for, so destruction must subtract that same amount and not
    // the size in the description.
    EXPECT_EQ(device->GetStatistics().bufferBytes, 0u);

    desc.memory = MemoryUsage::GpuOnly;
    ASSERT_EQ(device->CreateBuffer(desc, &buffer), ErrorCode::Ok);
    // A GpuOnly buffer is created without error and simply has no mapping. Callers have to check
    // Map for null when they do not know the memory usage.
    EXPECT_EQ(buffer->Map(), nullptr) << "device memory is not mapped";
    device->DestroyBuffer(&buffer);
    // Two harmless cases for cleanup code: a null pointer to the handle, and a handle that is
    // already null because the earlier destroy cleared it. Both have to return without touching
    // anything.
    Buffer** none = nullptr;
    device->DestroyBuffer(none);
    device->DestroyBuffer(&buffer);
}

namespace
{
    // Makes and destroys every kind of object of this backend; returns false on the first failure.
    void ExerciseResources(Device* device)
    {
        for (MemoryUsage memory : {MemoryUsage::GpuOnly, MemoryUsage::CpuToGpu, MemoryUsage::GpuToCpu, MemoryUsage::GpuPreferred})
        {
            BufferDesc desc;
            desc.size = 256;
            // Host-visible storage buffers are refused by the validation layer, so they are left out.
            const bool hostVisible = memory == MemoryUsage::CpuToGpu || memory == MemoryUsage::GpuToCpu;
            desc.usage = BufferUsage::CopySrc | BufferUsage::CopyDst | (hostVisible ? 0u : u32(BufferUsage::Storage));
            desc.memory = memory;
            Buffer* buffer = nullptr;
            // This is EXPECT, so one failing memory usage does not hide the others. The handle
            // starts as null and DestroyBuffer accepts a null handle, so the next line is fine
            // after a failed creation too.
            EXPECT_EQ(device->CreateBuffer(desc, &buffer), ErrorCode::Ok) << static_cast<u32>(memory);
            device->DestroyBuffer(&buffer);
        }

        // Pairs a texture with the first view made of it, since the view's dimension has to suit
        // the layer count: 6 square layers for the cube, 8 layers for the array.
        struct Made
        {
            TextureDesc desc;
            TextureViewDesc view;
        };
        TextureViewDesc plain;
        plain.dimension = TextureViewDimension::View2D;
        TextureViewDesc cubeView;
        cubeView.dimension = TextureViewDimension::ViewCube;
        TextureViewDesc arrayView;
        arrayView.dimension = TextureViewDimension::View2DArray;
        TextureDesc mutableTexture = MakeTexture(TextureFormat::RGBA8UnormSrgb, 64, 64, 1, 1,
                                             TextureUsage::Sampled | TextureUsage::RenderTarget);
        mutableTexture.alternateViewFormat = TextureFormat::RGBA8Unorm;
        // Nine mips are the full chain of the first texture: 256, 128, 64, 32, 16, 8, 4, 2, 1. The
        // last entry is an sRGB texture that names its linear twin as a second view format, which
        // the loop below uses.
        const Made made[] = {
            {MakeTexture(TextureFormat::RGBA8Unorm, 256, 128, 1, 9, TextureUsage::Sampled | TextureUsage::CopyDst), plain},
            {MakeTexture(TextureFormat::RGBA8Unorm, 64, 64, 6, 1, TextureUsage::Sampled), cubeView},
            {MakeTexture(TextureFormat::RGBA8Unorm, 128, 64, 8, 1, TextureUsage::Sampled), arrayView},
            {MakeTexture(TextureFormat::Depth24Plus, 128, 128, 1, 1, TextureUsage::DepthStencil | TextureUsage::Sampled), plain},
            {mutableTexture, plain},
        };
        for (const Made& m : made)
        {
            rhi::Texture* texture = nullptr;
            // A failed ASSERT returns from this helper alone, and GoogleTest allows it just in
            // functions returning void. The calling test runs on, so its own checks must not
            // assume that all of these steps were reached.
            ASSERT_EQ(device->CreateTexture(m.desc, &texture), ErrorCode::Ok) << m.desc.width << "x" << m.desc.height;
            TextureView* view = nullptr;
            ASSERT_EQ(device->CreateTextureView(texture, m.view, &view), ErrorCode::Ok);
            device->DestroyTextureView(&view);
            if (m.desc.alternateViewFormat != TextureFormat::Undefined)
            {
                TextureViewDesc twin = m.view;
                twin.format = m.desc.alternateViewFormat;
                ASSERT_EQ(device->CreateTextureView(texture, twin, &view), ErrorCode::Ok);
                device->DestroyTextureView(&view);
            }
            // Taken by the nine-mip texture alone. A view that starts at mip 3 sees 256 x 128 as
            // 32 x 16 and covers the levels from there on.
            if (m.desc.mipLevels > 3)
            {
                TextureViewDesc mip = m.view;
                mip.baseMipLevel = 3;
                ASSERT_EQ(device->CreateTextureView(texture, mip, &view), ErrorCode::Ok);
                device->DestroyTextureView(&view);
            }
            device->DestroyTexture(&texture);
        }

        SamplerDesc samplerDesc;
        samplerDesc.maxAnisotropy = 1;
        samplerDesc.maxLod = 12;
        Sampler* sampler = nullptr;
        ASSERT_EQ(device->CreateSampler(samplerDesc, &sampler), ErrorCode::Ok);
        device->DestroySampler(&sampler);
        // The same description is used again with a comparison added, so both plain and shadow-map
        // samplers go through the layer.
        samplerDesc.hasCompare = true;
        samplerDesc.compare = CompareFunction::LessEqual;
        ASSERT_EQ(device->CreateSampler(samplerDesc, &sampler), ErrorCode::Ok);
        device->DestroySampler(&sampler);

        for (QueryType type : {QueryType::Timestamp, QueryType::Occlusion, QueryType::PipelineStatistics})
        {
            QuerySetDesc desc;
            desc.type = type;
            desc.count = 4;
            QuerySet* set = nullptr;
            ASSERT_EQ(device->CreateQuerySet(desc, &set), ErrorCode::Ok) << static_cast<u32>(type);
            EXPECT_EQ(set->type, type);
            EXPECT_EQ(set->count, 4u);
            device->DestroyQuerySet(&set);
        }
        Fence* fence = nullptr;
        ASSERT_EQ(device->createFence(0, &fence), ErrorCode::Ok);
        device->destroyFence(&fence);
    }
} // namespace

TEST(VkBackend, ResourcesWithTheValidationLayerLeaveNoError)
{
    VKTEST_REQUIRE_LAVAPIPE();
    vktest::Messages messages;
    vktest::CapturedFd err(STDERR_FILENO);
    {
        // The inner block destroys the device before the captured text and the messages are read,
        // so anything the layer reports during teardown is counted too. The message collector and
        // the capture are declared outside it because they must outlive the device.
        auto result = MakeDevice(true);
        ASSERT_TRUE(result) << messages.All();
        ExerciseResources(result.Value()->device());
        DeviceStatistics statistics = result.Value()->device()->GetStatistics();
        EXPECT_EQ(statistics.textureCount, 0u);
        EXPECT_EQ(statistics.textureBytes, 0u);
        EXPECT_EQ(statistics.renderTargetBytes, 0u);
    }
    std::string stderrText = err.Text();
    EXPECT_NE(stderrText.find("[Info] Vulkan: validation layers: ENABLED - this build has device validation enabled"),
              std::string::npos)
        << stderrText;
    EXPECT_NE(stderrText.find("run a Release build with device validation off"), std::string::npos) << stderrText;
    EXPECT_EQ(messages.Count("[Vulkan ERROR]"), 0) << messages.All();
}

TEST(VkBackend, TextureStatisticsCountTheAllocation)
{
    VKTEST_REQUIRE_LAVAPIPE();
    auto result = MakeDevice(false);
    ASSERT_TRUE(result);
    Device* device = result.Value()->device();
    rhi::Texture* sampled = nullptr;
    rhi::Texture* target = nullptr;
    // An odd size gives the driver reason to pad. At four bytes a texel, 33 x 17 holds 2244 bytes,
    // and the allocation may be larger, hence the "at least" comparison below.
    ASSERT_EQ(device->CreateTexture(MakeTexture(TextureFormat::RGBA8Unorm, 33, 17, 1, 1, TextureUsage::Sampled), &sampled),
              ErrorCode::Ok);
    // A render target is counted in renderTargetBytes and the sampled texture in textureBytes,
    // while textureCount covers both. That is why the count is 2 but the byte checks are separate.
    ASSERT_EQ(device->CreateTexture(TextureDesc::RenderTarget2D(TextureFormat::RGBA8Unorm, 64, 64, 4, "msaa"), &target),
              ErrorCode::Ok);
    DeviceStatistics statistics = device->GetStatistics();
    EXPECT_EQ(statistics.textureCount, 2u);
    EXPECT_GE(statistics.textureBytes, TextureByteSize(sampled->desc));
    EXPECT_GE(statistics.renderTargetBytes, TextureByteSize(target->desc));
    device->DestroyTexture(&sampled);
    device->DestroyTexture(&target);
    statistics = device->GetStatistics();
    EXPECT_EQ(statistics.textureCount, 0u);
    EXPECT_EQ(statistics.textureBytes + statistics.renderTargetBytes, 0u);
}

TEST(VkBackend, TexturesBeyondTheDeviceLimitsAreRefusedBeforeTheDriver)
{
    VKTEST_REQUIRE_LAVAPIPE();
    // The driver takes none of these: the zero and oversized ones crash it, the rest come back
    // made with a wrapped-around size or heap damage. Each is asked for once, of the backend
    // itself and through the validation layer.
    const u32 sampled = TextureUsage::Sampled | TextureUsage::CopyDst;
    // 4097 is well inside the 16384 that the 2D check at the end of this test accepts, so this
    // texture is refused just when the 3D limit is the one applied.
    TextureDesc volume = MakeTexture(TextureFormat::RGBA8Unorm, 4097, 1, 1, 1, sampled);
    volume.dimension = TextureDimension::Dim3D;
    // Each entry breaks one rule. For the mip cases, a 16 x 16 texture has five levels (16, 8, 4,
    // 2, 1), so nine are too many and zero is none at all.
    const std::pair<const char*, TextureDesc> cases[] = {
        {"0 x 0", MakeTexture(TextureFormat::RGBA8Unorm, 0, 0, 1, 1, sampled)},
        {"65536 x 65536", MakeTexture(TextureFormat::RGBA8Unorm, 65536, 65536, 1, 1, sampled)},
        {"16 x 16 x 100,000,000 layers", MakeTexture(TextureFormat::RGBA8Unorm, 16, 16, 100000000, 1, sampled)},
        {"16 x 16 without mips", MakeTexture(TextureFormat::RGBA8Unorm, 16, 16, 1, 0, sampled)},
        {"16 x 16 with nine mips", MakeTexture(TextureFormat::RGBA8Unorm, 16, 16, 1, 9, sampled)},
        {"a format past the table", MakeTexture(static_cast<TextureFormat>(kTextureFormatCount), 16, 16, 1, 1, sampled)},
        {"3D wider than the driver's 3D size", volume},
    };
    for (bool validation : {false, true})
    {
        vktest::Messages messages;
        auto result = MakeDevice(validation);
        ASSERT_TRUE(result) << messages.All();
        Device* device = result.Value()->device();
        // The answer is the same with and without validation, but who gives it differs. Of the
        // seven cases the validation wrapper refuses six with a message, and the 3D one passes it
        // and is stopped by the backend.
        for (const auto& [name, desc] : cases)
        {
            SCOPED_TRACE(testing::Message() << name << (validation ? ", validated" : ""));
            rhi::Texture* texture = reinterpret_cast<rhi::Texture*>(0x10);
            EXPECT_EQ(device->CreateTexture(desc, &texture), ErrorCode::InvalidArgument);
            EXPECT_EQ(texture, nullptr);
        }
        EXPECT_EQ(device->GetStatistics().textureCount, 0u);
        // The layer holds textures to the device limits, which carry the 2D size only; the 3D size is the backend's own.
        EXPECT_EQ(messages.Count("[Validation] CreateTexture: "), validation ? 6 : 0) << messages.All();
        // Zero here means none of the refused textures got as far as Vulkan, where the Khronos
        // layer would have printed an error.
        EXPECT_EQ(messages.Count("[Vulkan ERROR]"), 0) << messages.All();
        // The largest 2D size the driver reports is still made.
        rhi::Texture* largest = nullptr;
        // 16384 is 2 to the 14th, so its full chain has 15 levels. One row of one-byte texels
        // keeps the allocation small. It also shows that the refusals left the device usable.
        EXPECT_EQ(device->CreateTexture(MakeTexture(TextureFormat::R8Unorm, 16384, 1, 1, 15, sampled), &largest), ErrorCode::Ok);
        device->DestroyTexture(&largest);
    }
}

TEST(VkBackend, MissingValidationLayerIsReportedThenDisabled)
{
    VKTEST_REQUIRE_LAVAPIPE();
    char folder[] = "/tmp/rhi-vulkan-layers-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // The Vulkan loader looks for layers in this folder instead of its usual places, and the
    // folder is empty. The variables have to be set before the device is made, since the loader
    // reads them when it looks for layers.
    vktest::ScopedEnv layerPath("VK_LAYER_PATH", folder);
    // The loader also searches the folders named here, so a value left over from the developer's
    // shell could bring the layer back.
    vktest::ScopedEnv addedLayerPath("VK_ADD_LAYER_PATH", nullptr);
    vktest::Messages messages;
    vktest::CapturedFd err(STDERR_FILENO);
    {
        auto result = MakeDevice(true);
        EXPECT_TRUE(result) << messages.All();
    }
    std::string stderrText = err.Text();
    // Comes before the ASSERT below, which would leave the test early and the folder behind. rmdir
    // is enough because nothing was put into the folder.
    rmdir(folder);
    ASSERT_FALSE(messages.texts.empty());
    EXPECT_EQ(messages.texts[0],
              "[Vulkan] validation was asked for, but VK_LAYER_KHRONOS_validation is not installed: running without it");
    EXPECT_NE(stderrText.find(kDisabled), std::string::npos) << stderrText;
}

TEST(VkBackend, MissingDriverFileEndsTheBackendChain)
{
    // Points the loader at a driver file that does not exist, so instance creation fails with -9,
    // VK_ERROR_INCOMPATIBLE_DRIVER. The test needs no CPU driver and so does not ask for one.
    vktest::ScopedEnv driver("VK_ICD_FILENAMES", "/nonexistent/rhi-no-driver.json");
    vktest::Messages messages;
    auto result = MakeDevice(false);
    EXPECT_FALSE(result);
    // The whole list is compared, so the order of the attempts is checked as well as the text:
    // Vulkan, then DX12, then WebGPU, then the summary.
    std::vector<std::string> expected = {"VkBackend: vkCreateInstance failed (-9)",
                                         "CreateGraphicsDevice: Vulkan CreateBackend failed"};
    // Direct3D 12, when this build has it, is tried next and refused for want of DXGI.
    if (IsBackendCompiledIn(BackendKind::DX12))
    {
        expected.push_back("DxBackend: CreateDXGIFactory2 failed (0x80004001)");
        expected.push_back("CreateGraphicsDevice: DX12 CreateDxBackend failed");
    }
    else
        expected.push_back("CreateGraphicsDevice: DX12 backend is not compiled into this build");
    // WebGPU is always built in; without its library it is refused.
    expected.push_back("CreateGraphicsDevice: WebGPU CreateBackend failed");
    expected.push_back("CreateGraphicsDevice: no usable graphics backend. Requested backend unavailable and every "
                       "compiled-in fallback failed - run with --dx12 / --vulkan / --webgpu to force one, or --null-gpu "
                       "for headless.");
    EXPECT_EQ(messages.texts, expected);
}

TEST(VkBackend, SurfaceRequestsWithoutAWindow)
{
    VKTEST_REQUIRE_LAVAPIPE();
    Backend* backend = nullptr;
    GraphicsDeviceOptions options;
    // The backend is made directly, without a GraphicsDevice around it, so nothing owns it and the
    // destroy call at the end has to release it.
    ASSERT_EQ(vulkan::CreateBackend(options, &backend, core::DefaultAllocator()), ErrorCode::Ok);
    ASSERT_EQ(backend->enumerateAdapters().Size(), 1u);
    // Collecting starts after the backend is up, so the exact comparison below sees the messages
    // of the two surface calls and none from start-up.
    vktest::Messages messages;
    Surface* surface = reinterpret_cast<Surface*>(0x10);
    EXPECT_EQ(backend->createSurface(nullptr, nullptr, &surface, kWindowSystemX11), ErrorCode::InvalidArgument);
    EXPECT_EQ(surface, nullptr);
    // The address just serves as a non-null handle to get past the first check. Window system 4 is
    // not one the backend knows, so the request is refused.
    int window = 0;
    EXPECT_EQ(backend->createSurface(&window, nullptr, &surface, 4), ErrorCode::Unknown);
    EXPECT_EQ(surface, nullptr);
    std::vector<std::string> expected = {"VkBackend: window handle is null", "VkBackend: unsupported window system 4"};
    EXPECT_EQ(messages.texts, expected);
    backend->destroy();
}
