#include "DxTestSupport.h"

#include "DxPlatform.h"
#include "../../Tests/CapturedFd.h"

using namespace rhi;
using namespace rhi::dx12;
using dxtest::Vkd3dDevice;

TEST(DxBackend, WithoutDxgiCreationFailsSoTheFrontFallsBack)
{
    dxtest::Messages messages;
    rhitest::CapturedFd err(2);
    GraphicsDeviceOptions options;
    Backend* backend = reinterpret_cast<Backend*>(0x10);
    EXPECT_EQ(CreateDxBackend(options, &backend, core::DefaultAllocator()), ErrorCode::Unknown);
    EXPECT_EQ(backend, nullptr);
    EXPECT_TRUE(IsBackendCompiledIn(BackendKind::DX12));
    EXPECT_FALSE(CreateBackendOfKind(BackendKind::DX12, options, &backend));
    std::vector<std::string> expected = {"DxBackend: CreateDXGIFactory2 failed (0x80004001)",
                                         "DxBackend: CreateDXGIFactory2 failed (0x80004001)",
                                         "CreateGraphicsDevice: DX12 CreateDxBackend failed"};
    EXPECT_EQ(messages.texts, expected);
    std::string written = err.Text();
    EXPECT_EQ(written, "[DX12] debug layer: DISABLED\n[DX12] debug layer: DISABLED\n");
}

TEST(DxBackend, DebugLayerLineAndRequestFollowTheValidationFlag)
{
    static int s_debugAsks = 0;
    static UINT s_factoryFlags = 99;
    DxPlatform fake = DefaultDxPlatform();
    fake.getDebugInterface = [](REFIID, void** out) -> HRESULT {
        ++s_debugAsks;
        *out = nullptr;
        return kDxNotImplemented;
    };
    fake.createDxgiFactory2 = [](UINT flags, REFIID, void** out) -> HRESULT {
        s_factoryFlags = flags;
        *out = nullptr;
        return E_FAIL;
    };
    SetDxPlatform(&fake);
    dxtest::Messages messages;
    rhitest::CapturedFd err(2);
    GraphicsDeviceOptions options;
    options.validation = true;
    Backend* backend = nullptr;
    EXPECT_EQ(CreateDxBackend(options, &backend, core::DefaultAllocator()), ErrorCode::Unknown);
    EXPECT_EQ(s_debugAsks, 1);
    EXPECT_EQ(s_factoryFlags, 1u);
    options.validation = false;
    EXPECT_EQ(CreateDxBackend(options, &backend, core::DefaultAllocator()), ErrorCode::Unknown);
    EXPECT_EQ(s_debugAsks, 1);
    EXPECT_EQ(s_factoryFlags, 0u);
    SetDxPlatform(nullptr);
    std::string written = err.Text();
    EXPECT_EQ(written.rfind("[DX12] debug layer: ENABLED - this build has device validation enabled", 0), 0u) << written;
    EXPECT_NE(written.find("--no-gpu-validation).\n[DX12] debug layer: DISABLED\n"), std::string::npos) << written;
    // The advice names a configuration the project builds.
    EXPECT_NE(written.find("run a Release build with device validation off"), std::string::npos) << written;
    std::vector<std::string> expected = {"DxBackend: CreateDXGIFactory2 failed (0x80004005)",
                                         "DxBackend: CreateDXGIFactory2 failed (0x80004005)"};
    EXPECT_EQ(messages.texts, expected);
}

TEST(DxBackend, Utf16NamesBecomeUtf8)
{
    const WCHAR plain[] = {'v', 'k', 'd', '3', 'd', 0, 'x'};
    EXPECT_STREQ(Utf16ToUtf8(plain, 7).CStr(), "vkd3d");
    const WCHAR mixed[] = {0x00E9, 0x20AC, 0xD83D, 0xDE00, 0};
    EXPECT_STREQ(Utf16ToUtf8(mixed, 5).CStr(), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // Unpaired surrogates, high at the end and low alone, each become U+FFFD.
    const WCHAR unpaired[] = {'a', 0xDC00, 'b', 0xD800, 0};
    EXPECT_STREQ(Utf16ToUtf8(unpaired, 5).CStr(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    const WCHAR highThenLetter[] = {0xD800, 'c'};
    EXPECT_STREQ(Utf16ToUtf8(highThenLetter, 2).CStr(), "\xEF\xBF\xBD" "c");
}

TEST(DxBackend, SurfacesNeedAWindow)
{
    DxBackend backend(core::DefaultAllocator());
    dxtest::Messages messages;
    Surface* surface = reinterpret_cast<Surface*>(0x10);
    EXPECT_EQ(backend.createSurface(nullptr, nullptr, &surface, 0), ErrorCode::InvalidArgument);
    EXPECT_EQ(surface, nullptr);
    EXPECT_EQ(messages.texts, std::vector<std::string>{"DxBackend: window handle is null"});
    int window = 0;
    ASSERT_EQ(backend.createSurface(&window, nullptr, &surface, 1), ErrorCode::Ok);
    EXPECT_EQ(static_cast<DxSurfaceImpl*>(surface)->windowHandle, &window);
    DeleteObject(core::DefaultAllocator(), surface);
}

TEST(DxBackend, Vkd3dWithoutALibraryFailsWithTheDeviceMessage)
{
    DxPlatform fake = DefaultDxPlatform();
    fake.createDevice = [](IUnknown*, D3D_FEATURE_LEVEL, REFIID, void**) -> HRESULT { return E_INVALIDARG; };
    SetDxPlatform(&fake);
    dxtest::Messages messages;
    rhitest::CapturedFd err(2);
    Backend* backend = nullptr;
    EXPECT_EQ(CreateVkd3dBackend(GraphicsDeviceOptions{}, &backend, core::DefaultAllocator()), ErrorCode::Unknown);
    EXPECT_EQ(backend, nullptr);
    SetDxPlatform(nullptr);
    err.Text();
    EXPECT_EQ(messages.texts, std::vector<std::string>{"DxBackend: D3D12CreateDevice failed (0x80070057)"});
}

TEST_F(Vkd3dDevice, AdapterAndDeviceAnswers)
{
    AdapterInfo info = backend->enumerateAdapters()[0]->info();
    EXPECT_STREQ(info.name.CStr(), "vkd3d");
    EXPECT_EQ(info.type, AdapterType::Integrated);
    EXPECT_EQ(info.limits.maxBindGroups, 32u);
    EXPECT_EQ(info.limits.maxTextureDimension2D, 16384u);
    EXPECT_EQ(info.limits.minStorageBufferOffsetAlignment, 16u);
    EXPECT_EQ(info.limits.maxStorageBufferRange, u64(1) << 28) << "no dedicated memory keeps the default";
    // The rest of the Direct3D 12 column.
    EXPECT_EQ(info.limits.maxUniformBuffers, 1000000u);
    EXPECT_EQ(info.limits.maxPushConstantBytes, 128u);
    EXPECT_EQ(info.limits.maxTextureArrayLayers, 2048u);
    EXPECT_EQ(info.limits.maxComputeWorkgroupSizeX, 1024u);
    EXPECT_EQ(info.limits.maxComputeWorkgroupSizeY, 1024u);
    EXPECT_EQ(info.limits.maxComputeWorkgroupSizeZ, 64u);
    EXPECT_EQ(info.limits.maxComputeWorkgroupsPerDimension, 65535u);
    EXPECT_EQ(info.limits.minUniformBufferOffsetAlignment, 256u);
    EXPECT_FALSE(info.limits.memoryBudget);
    EXPECT_FALSE(info.limits.textureCompressionASTC);
    EXPECT_TRUE(info.limits.timestampQueries);
    EXPECT_TRUE(info.limits.bindless) << "vkd3d gives resource binding tier 3";
    EXPECT_FALSE(info.limits.rayTracing);

    EXPECT_EQ(device->backendKind, u32(BackendKind::DX12));
    EXPECT_EQ(device->ShaderFormat(), ShaderFormat::Dxil);
    EXPECT_EQ(device->QueryResultSize(QueryType::PipelineStatistics), 88u);
    EXPECT_EQ(device->QueryResultSize(QueryType::Timestamp), 8u);
    EXPECT_EQ(device->QueryResultSize(QueryType::Occlusion), 8u);
    PipelineStatistics zeros = device->DecodePipelineStatistics(nullptr);
    EXPECT_EQ(zeros.inputAssemblyVertices + zeros.computeShaderInvocations, 0u);
    // A result record's counters land in the interface's order (the record has eleven; six are kept).
    D3D12_QUERY_DATA_PIPELINE_STATISTICS raw{};
    raw.IAVertices = 1;
    raw.IAPrimitives = 2;
    raw.VSInvocations = 3;
    raw.GSInvocations = 90;
    raw.GSPrimitives = 91;
    raw.CInvocations = 92;
    raw.CPrimitives = 4;
    raw.PSInvocations = 5;
    raw.HSInvocations = 93;
    raw.DSInvocations = 94;
    raw.CSInvocations = 6;
    const PipelineStatistics decoded = device->DecodePipelineStatistics(&raw);
    const u64 got[6] = {decoded.inputAssemblyVertices,  decoded.inputAssemblyPrimitives,  decoded.vertexShaderInvocations,
                        decoded.clippingPrimitives,     decoded.fragmentShaderInvocations, decoded.computeShaderInvocations};
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(got[i], i + 1u) << i;
    u64 budget = 7, usage = 9;
    EXPECT_FALSE(device->MemoryBudget(&budget, &usage));
    EXPECT_EQ(budget + usage, 16u);
    EXPECT_FALSE(device->IsLost());
    EXPECT_EQ(device->shaderGroupHandleSize, 0u);

    // Formats and sample counts come from the device.
    EXPECT_NE(device->FormatFeatures(TextureFormat::RGBA8Unorm) & FormatFeature::RenderTarget, 0u);
    EXPECT_NE(device->FormatFeatures(TextureFormat::Depth32Float) & FormatFeature::DepthStencil, 0u);
    EXPECT_EQ(device->FormatFeatures(TextureFormat::ASTC4x4Unorm), 0u);
    EXPECT_TRUE(device->SupportsSampleCount(1));
    EXPECT_FALSE(device->SupportsSampleCount(8));
    EXPECT_EQ(device->MaxSampleCount(), device->SupportsSampleCount(4) ? 4u : (device->SupportsSampleCount(2) ? 2u : 1u));
}

TEST_F(Vkd3dDevice, HeapsAndQueues)
{
    EXPECT_EQ(device->rtvPool.capacity(), 256u);
    EXPECT_EQ(device->dsvPool.capacity(), 64u);
    EXPECT_EQ(device->viewPool.capacity(), 4096u);
    EXPECT_EQ(device->samplerPool.capacity(), 256u);
    EXPECT_EQ(device->gpuViewHeap.capacity(), 1000000u);
    EXPECT_EQ(device->gpuSamplerHeap.capacity(), 2048u);
    EXPECT_EQ(device->cpuViewHeap.capacity(), 65536u);
    EXPECT_EQ(device->cpuSamplerHeap.capacity(), 2048u);
    for (DxDescriptorRangeAllocator* heap :
         {&device->gpuViewHeap, &device->gpuSamplerHeap, &device->cpuViewHeap, &device->cpuSamplerHeap})
        EXPECT_NE(heap->heap(), nullptr);
    EXPECT_NE(device->gpuViewHeap.GpuHandleAt(0).ptr, 0u);
    EXPECT_NE(device->rtvPool.Allocate().ptr, 0u);
    EXPECT_TRUE(device->drawSignature && device->drawIndexedSignature && device->dispatchSignature);

    DeviceDesc desc;
    desc.graphicsQueueCount = 0;
    desc.computeQueueCount = 2;
    desc.transferQueueCount = 0;
    MakeDevice(desc);
    EXPECT_EQ(device->QueueCount(QueueType::Graphics), 1u);
    EXPECT_EQ(device->QueueCount(QueueType::Compute), 2u);
    EXPECT_EQ(device->QueueCount(QueueType::Transfer), 0u);
    EXPECT_EQ(device->QueueCount(static_cast<QueueType>(3)), 0u);
    EXPECT_EQ(device->GetQueue(QueueType::Transfer, 0), nullptr);
    EXPECT_EQ(device->GetQueue(static_cast<QueueType>(3), 0), nullptr);
    EXPECT_EQ(device->GetQueue(QueueType::Compute, 2), nullptr);
    ASSERT_NE(device->GetQueue(QueueType::Compute, 1), nullptr);
    EXPECT_EQ(device->GetQueue(QueueType::Compute, 1)->type, QueueType::Compute);
    EXPECT_GT(device->GetQueue(QueueType::Graphics, 0)->timestampPeriod(), 0.0f);
    // Waiting for idle queues returns at once, twice in a row too.
    device->WaitIdle();
    device->WaitIdle();
}

TEST(DxgiAdapters, SoftwareAndUntestableAdaptersAreLeftOutAndDiscreteOnesComeFirst)
{
    auto candidate = [](u64 dedicated, u32 flags, HRESULT test) {
        DxgiCandidate made;
        made.desc.dedicatedVideoMemory = dedicated;
        made.desc.flags = flags;
        made.deviceTest = test;
        return made;
    };
    struct Case
    {
        const char* name;
        std::vector<DxgiCandidate> candidates;
        std::vector<u32> kept;
        std::vector<u32> preferred;
    };
    const Case cases[] = {
        {"only the software rasteriser", {candidate(0, 2, S_OK)}, {}, {}},
        {"two discrete keep their order", {candidate(1, 0, S_OK), candidate(2, 0, S_OK)}, {0, 1}, {0, 1}},
        {"an integrated one enumerated first moves behind",
         {candidate(0, 0, S_OK), candidate(8, 0, S_OK), candidate(4, 0, S_OK)}, {0, 1, 2}, {1, 2, 0}},
        {"a failed 12_0 test leaves the adapter out",
         {candidate(8, 0, E_INVALIDARG), candidate(0, 0, S_OK), candidate(0, 2, S_OK)}, {1}, {1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DxgiAdapterOrder order = OrderDxgiAdapters(Span<const DxgiCandidate>(c.candidates.data(), c.candidates.size()));
        EXPECT_EQ(std::vector<u32>(order.kept.begin(), order.kept.end()), c.kept);
        EXPECT_EQ(std::vector<u32>(order.preferred.begin(), order.preferred.end()), c.preferred);
    }
}

TEST(DxgiAdapters, TheBudgetNeedsTheInterfaceAndAnAnswer)
{
    DxVideoMemoryInfo info{1000, 250};
    u64 budget = 7, usage = 9;
    EXPECT_FALSE(DxgiMemoryBudget(false, S_OK, info, &budget, &usage));
    EXPECT_FALSE(DxgiMemoryBudget(true, E_FAIL, info, &budget, &usage));
    EXPECT_EQ(budget, 7u);
    EXPECT_EQ(usage, 9u);
    EXPECT_TRUE(DxgiMemoryBudget(true, S_OK, info, &budget, &usage));
    EXPECT_EQ(budget, 1000u);
    EXPECT_EQ(usage, 250u);
}
