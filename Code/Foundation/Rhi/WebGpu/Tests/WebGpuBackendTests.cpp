// The instance, the adapter list and its order, adapter information, surfaces and device creation.

#include "WebGpuTestSupport.h"

#include "Rhi/GraphicsDevice.h"

#include <algorithm>

using namespace rhi;
using namespace rhi::webgpu;
using namespace webgputest;

namespace
{
    using WebGpuBackendTest = FakeBackendTest;

    // With SPIR-V accepted, one wgpuCreateInstance call carrying one instance feature is enough.
    // When the fake refuses it, a second call without any feature must follow, and m_spirvInstance
    // must record that the first try failed. The backend mask 0x2D is expected in both rounds, so
    // the retry may drop the feature but not change the backends.
    TEST_F(WebGpuBackendTest, TheInstanceIsRetriedWithoutSpirvAndItsFlagFollowsTheFirstTry)
    {
        for (bool accept : {true, false})
        {
            // The log grows until the record is reset. Without this, the second round would also
            // count the first round's call and find three wgpuCreateInstance lines instead of two.
            state = &fake.Reset();
            state->acceptSpirvInstance = accept;
            MakeBackend();
            EXPECT_EQ(backend->procs().m_spirvInstance, accept);
            EXPECT_EQ(state->Count("wgpuCreateInstance"), accept ? 1u : 2u);
            EXPECT_EQ(state->instanceBackends, 0x2Du);
            EXPECT_EQ(state->instanceFeatureCount, accept ? 1u : 0u);
            backend->destroy();
            backend = nullptr;
        }
    }

    // A library that loads but gives no instance must fail creation with Unknown, say so in the
    // messages and leave the out pointer null. CreateBackend is called directly here so that its
    // error code can be compared.
    TEST_F(WebGpuBackendTest, NoInstanceIsReportedAndUnknown)
    {
        Messages messages;
        state->makeInstance = false;
        Backend* made = nullptr;
        EXPECT_EQ(CreateBackend(FAKE_WEBGPU_LIBRARY, &made, core::DefaultAllocator()), ErrorCode::Unknown);
        EXPECT_EQ(made, nullptr);
        EXPECT_TRUE(messages.Has("WebGpuBackend: wgpuCreateInstance returned null"));
    }

    // The sort key is the adapter type first (discrete, integrated, unknown, cpu) and the backend
    // second (D3D12, Vulkan, OpenGL). Adapters that tie on both keep the library's order: gl-a,
    // vk-a, gl-b becomes vk-a, gl-a, gl-b. The first row shows that type outweighs backend,
    // because a discrete Vulkan adapter stays ahead of an integrated D3D12 one.
    TEST_F(WebGpuBackendTest, AdaptersAreLoggedAndOrderedByTypeThenBackend)
    {
        struct Case
        {
            std::vector<FakeAdapterScript> adapters;
            std::vector<std::string> expected;
        };
        const WGPUAdapterType discrete = WGPUAdapterType_DiscreteGPU, integrated = WGPUAdapterType_IntegratedGPU,
                              cpu = WGPUAdapterType_CPU, unknown = WGPUAdapterType_Unknown;
        const WGPUBackendType vk = WGPUBackendType_Vulkan, dx = WGPUBackendType_D3D12, gl = WGPUBackendType_OpenGL;
        const Case cases[] = {
            {{ScriptAdapter("vk-discrete", discrete, vk), ScriptAdapter("dx-integrated", integrated, dx)}, {"vk-discrete", "dx-integrated"}},
            {{ScriptAdapter("vk-discrete", discrete, vk), ScriptAdapter("dx-discrete", discrete, dx)}, {"dx-discrete", "vk-discrete"}},
            {{ScriptAdapter("cpu", cpu, vk), ScriptAdapter("unknown", unknown, vk), ScriptAdapter("gl-integrated", integrated, gl),
              ScriptAdapter("vk-integrated", integrated, vk)},
             {"vk-integrated", "gl-integrated", "unknown", "cpu"}},
            {{ScriptAdapter("gl-a", discrete, gl), ScriptAdapter("vk-a", discrete, vk), ScriptAdapter("gl-b", discrete, gl)}, {"vk-a", "gl-a", "gl-b"}},
            {{}, {}},
        };
        for (const Case& c : cases)
        {
            state = &fake.Reset();
            state->adapters = c.adapters;
            Messages messages;
            // A library without adapters is no error: creation still returns Ok and the list is
            // simply empty. A caller therefore has to check the list before it takes element 0.
            if (c.adapters.empty())
            {
                Backend* made = nullptr;
                ASSERT_EQ(CreateBackend(FAKE_WEBGPU_LIBRARY, &made, core::DefaultAllocator()), ErrorCode::Ok);
                backend = static_cast<WebGpuBackend*>(made);
            }
            else
                MakeBackend();
            EXPECT_EQ(AdapterNames(), c.expected);
            // The messages are collected from before the backend is made, so the lines written
            // during creation are counted too: one for each scripted adapter, and none for the
            // empty list.
            EXPECT_EQ(messages.Count("[webgpu] adapter "), c.adapters.size());
            backend->destroy();
            backend = nullptr;
        }
        state = &fake.Reset();
        // These adapters are deliberately out of sorted order. The log must number them as the
        // library listed them, so 'Win' is adapter 5 although a discrete D3D12 adapter would sort
        // to the front. The backend value 99 has no name and is printed as a question mark.
        state->adapters = {ScriptAdapter("Fake GPU", discrete, vk), ScriptAdapter("Soft", cpu, gl), ScriptAdapter("Odd", unknown, 99),
                           ScriptAdapter("Mobile", integrated, WGPUBackendType_OpenGLES),
                           ScriptAdapter("Mac", integrated, WGPUBackendType_Metal), ScriptAdapter("Win", discrete, dx)};
        Messages messages;
        MakeBackend();
        EXPECT_TRUE(messages.Has("[webgpu] adapter 0: 'Fake GPU' (discrete, vulkan)"));
        EXPECT_TRUE(messages.Has("[webgpu] adapter 1: 'Soft' (cpu, gl)"));
        EXPECT_TRUE(messages.Has("[webgpu] adapter 2: 'Odd' (unknown, ?)"));
        EXPECT_TRUE(messages.Has("[webgpu] adapter 3: 'Mobile' (integrated, gl)")) << "OpenGL ES is gl too";
        EXPECT_TRUE(messages.Has("[webgpu] adapter 4: 'Mac' (integrated, metal)"));
        EXPECT_TRUE(messages.Has("[webgpu] adapter 5: 'Win' (discrete, d3d12)"));
    }

    // The index counts in the library's order, not in the sorted one. With a, b, c scripted, "1"
    // moves b to the front and leaves a, c sorted behind it; "2" gives c, a, b. The text must be a
    // plain number within range: a sign, a leading space, a letter or the index 3 for three
    // adapters is reported, and the default order a, c, b is used.
    TEST_F(WebGpuBackendTest, AValidAdapterChoiceStaysFirstAndInvalidOnesAreReported)
    {
        struct Case
        {
            const char* value;
            std::vector<std::string> expected;
            bool valid;
        };
        // The chosen adapter is integrated while the others are discrete: the type sort must not move it.
        const Case cases[] = {
            {"1", {"b", "a", "c"}, true},   {"+1", {"a", "c", "b"}, false}, {" 1", {"a", "c", "b"}, false},
            {"3", {"a", "c", "b"}, false},  {"x", {"a", "c", "b"}, false},  {"2", {"c", "a", "b"}, true},
            {"", {"a", "c", "b"}, true},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.value);
            state = &fake.Reset();
            state->adapters = {ScriptAdapter("a", WGPUAdapterType_DiscreteGPU, WGPUBackendType_Vulkan),
                               ScriptAdapter("b", WGPUAdapterType_IntegratedGPU, WGPUBackendType_Vulkan),
                               ScriptAdapter("c", WGPUAdapterType_DiscreteGPU, WGPUBackendType_Vulkan)};
            // The variable must be set before the backend is made and stay set while the names are
            // read, so it lives for the whole round. Its destructor runs at the end of the round,
            // before the next value is set.
            ScopedEnvironment environment("ENV_WEBGPU_ADAPTER", c.value);
            Messages messages;
            MakeBackend();
            EXPECT_EQ(AdapterNames(), c.expected);
            EXPECT_EQ(messages.Has("[webgpu] ENV_WEBGPU_ADAPTER is not a valid index into the list above - using the default order"),
                      !c.valid);
            // An empty value counts as no choice: it raises no complaint, and no confirming line
            // is expected for it either. The confirming line is only looked for when a real index
            // was given.
            if (c.valid && *c.value != '\0')
            {
                EXPECT_TRUE(messages.Has(std::string("[webgpu] ENV_WEBGPU_ADAPTER=") + c.value));
            }
            backend->destroy();
            backend = nullptr;
        }
    }

    // The expected limits differ from FakeAdapterScript::DefaultLimits (6 bind groups against 4, a
    // 2D size of 4096 against 8192), so a value left at those defaults would show up here. The
    // capability flags follow the scripted feature list: BC compression is listed and reported,
    // ASTC is not listed and stays false.
    TEST_F(WebGpuBackendTest, AdapterInformationComesFromTheLibrary)
    {
        state->adapters = {ScriptAdapter("Info GPU", WGPUAdapterType_IntegratedGPU, WGPUBackendType_Vulkan,
                                   {WGPUFeatureName_DepthClipControl, WGPUFeatureName_TextureCompressionBC,
                                    WGPUFeatureName_TimestampQuery})};
        MakeBackend();
        AdapterInfo info = backend->enumerateAdapters()[0]->info();
        EXPECT_EQ(core::StringView(info.name), core::StringView("Info GPU"));
        EXPECT_EQ(info.type, AdapterType::Integrated);
        EXPECT_EQ(info.vendorId, 0x10DEu);
        EXPECT_EQ(info.limits.maxBindGroups, 6u);
        EXPECT_EQ(info.limits.maxUniformBuffers, 17u);
        EXPECT_EQ(info.limits.maxTextureDimension2D, 4096u);
        EXPECT_EQ(info.limits.maxTextureArrayLayers, 128u);
        EXPECT_EQ(info.limits.maxComputeWorkgroupSizeX, 128u);
        EXPECT_EQ(info.limits.maxComputeWorkgroupSizeY, 64u);
        EXPECT_EQ(info.limits.maxComputeWorkgroupSizeZ, 32u);
        EXPECT_EQ(info.limits.minUniformBufferOffsetAlignment, 64u);
        EXPECT_EQ(info.limits.maxComputeWorkgroupsPerDimension, 1000u);
        EXPECT_EQ(info.limits.minStorageBufferOffsetAlignment, 32u);
        EXPECT_EQ(info.limits.maxStorageBufferRange, u64(1) << 30);
        EXPECT_EQ(info.limits.maxPushConstantBytes, 128u);
        EXPECT_TRUE(info.limits.depthClamp);
        EXPECT_TRUE(info.limits.textureCompressionBC);
        EXPECT_FALSE(info.limits.textureCompressionASTC);
        EXPECT_TRUE(info.limits.timestampQueries);
        EXPECT_TRUE(info.limits.independentBlend);

        // The script is changed under a live backend, and the next information query must notice
        // it. Once the library no longer answers the limits query with success, the numbers fall
        // back to those of a default DeviceLimits instead of keeping the earlier ones or turning
        // into zeros.
        state->adapters[0].limitsStatus = 2;
        AdapterInfo defaults = backend->enumerateAdapters()[0]->info();
        EXPECT_EQ(defaults.limits.maxBindGroups, DeviceLimits{}.maxBindGroups);
        EXPECT_EQ(defaults.limits.maxTextureDimension2D, DeviceLimits{}.maxTextureDimension2D);
    }

    // The window system kind picks the surface source. An unknown kind, or the raw value 4, is
    // treated as Xlib as long as a display is given; an unknown kind without a display is
    // NotSupported, and no surface source reaches the library.
    TEST_F(WebGpuBackendTest, SurfacesTakeTheSourceOfTheirWindowSystem)
    {
        MakeBackend();
        // Only the addresses of these two integers matter. They act as recognisable window and
        // display handles that the fake hands back in its record for comparison.
        int window = 0, display = 0;
        struct Case
        {
            u32 kind;
            void* display;
            ErrorCode expected;
            WGPUSType source;
        };
        const Case cases[] = {
            {kWindowSystemX11, &display, ErrorCode::Ok, WGPUSType_SurfaceSourceXlibWindow},
            {kWindowSystemWayland, &display, ErrorCode::Ok, WGPUSType_SurfaceSourceWaylandSurface},
            {kWindowSystemWin32, nullptr, ErrorCode::Ok, WGPUSType_SurfaceSourceWindowsHWND},
            {kWindowSystemUnknown, &display, ErrorCode::Ok, WGPUSType_SurfaceSourceXlibWindow},
            {4, &display, ErrorCode::Ok, WGPUSType_SurfaceSourceXlibWindow},
            {kWindowSystemUnknown, nullptr, ErrorCode::NotSupported, 0},
        };
        // Surfaces are created by the backend but destroyed through a device, so a device has to
        // exist before the loop starts. It is stored in the fixture's member.
        rhi::Device* made = nullptr;
        ASSERT_EQ(backend->enumerateAdapters()[0]->CreateDevice(DeviceDesc{}, &made), ErrorCode::Ok);
        device = static_cast<WebGpuDevice*>(made);
        for (const Case& c : cases)
        {
            // The record keeps the last source it saw. It is cleared each round so that the
            // NotSupported row reads 0 rather than the Xlib value of the row before it.
            state->lastSurfaceSource = 0;
            Surface* surface = nullptr;
            EXPECT_EQ(backend->createSurface(&window, c.display, &surface, c.kind), c.expected);
            EXPECT_EQ(state->lastSurfaceSource, c.source);
            if (c.expected == ErrorCode::Ok)
            {
                // The window handle is the window (or surface); the display goes only where the
                // source has one (the Windows source takes no module instance).
                EXPECT_EQ(state->lastSurfaceWindow, &window);
                EXPECT_EQ(state->lastSurfaceDisplay, c.kind == kWindowSystemWin32 ? nullptr : c.display);
            }
            EXPECT_EQ(surface != nullptr, c.expected == ErrorCode::Ok);
            // This also runs for the row that produced no surface, so DestroySurface has to accept
            // a pointer to null. After a real surface it must set the caller's pointer to null.
            device->DestroySurface(&surface);
            EXPECT_EQ(surface, nullptr);
        }
        // From here the library itself refuses to make the object. That is reported as Unknown,
        // which keeps it apart from NotSupported, where no source could be chosen in the first
        // place.
        state->makeObjects = false;
        Surface* refused = nullptr;
        EXPECT_EQ(backend->createSurface(&window, &display, &refused, kWindowSystemX11), ErrorCode::Unknown);
        EXPECT_EQ(refused, nullptr);
    }

    // Features are requested in one fixed order, whatever order the adapter lists them in, and
    // only those the adapter has. Timestamps need both 9 and 0x30024: {9, 4} gives none, and with
    // 0x30024 alone the request is empty. With {9, 0x30024} both are requested and
    // timestampQueries is true.
    TEST_F(WebGpuBackendTest, DeviceFeaturesAreRequestedInOrderAndTimestampsNeedTheEncoderFeature)
    {
        struct Case
        {
            std::vector<WGPUFeatureName> adapter;
            std::vector<WGPUFeatureName> requested;
            bool timestamps;
            bool immediates;
            const char* float32Line;
        };
        const char* enabled = "WebGpuAdapter: float32-filterable ENABLED";
        const char* missing = "WebGpuAdapter: float32-filterable MISSING (rgba32f linear-sample will fail)";
        const Case cases[] = {
            {{0x30024, 14, 0x30001, 2, 7, 4, 9}, {9, 4, 7, 2, 0x30001, 14, 0x30024}, true, true, enabled},
            {{9, 4}, {9, 4}, false, false, missing},
            {{0x30024}, {}, false, false, missing},
            {{9, 0x30024}, {9, 0x30024}, true, false, missing},
        };
        for (const Case& c : cases)
        {
            state = &fake.Reset();
            state->adapters = {ScriptAdapter("GPU", WGPUAdapterType_DiscreteGPU, WGPUBackendType_Vulkan, c.adapter)};
            Messages messages;
            MakeDevice();
            // Comparing whole vectors checks the order and the absence of extra entries as well as
            // the contents.
            EXPECT_EQ(state->requestedFeatures, c.requested);
            EXPECT_TRUE(state->requestedLimits);
            EXPECT_EQ(device->limits.timestampQueries, c.timestamps);
            EXPECT_EQ(device->m_hasImmediates, c.immediates);
            // The push-constant limit is 128 in each row, including those where m_hasImmediates is
            // false, so it does not depend on the native feature.
            EXPECT_EQ(device->limits.maxPushConstantBytes, 128u);
            // The rest of the adapter's limits and capabilities carry over unchanged.
            EXPECT_EQ(device->limits.maxTextureDimension2D, 4096u);
            EXPECT_EQ(device->limits.minUniformBufferOffsetAlignment, 64u);
            EXPECT_EQ(device->limits.maxStorageBufferRange, u64(1) << 30);
            // The expected flag is worked out from the row's own adapter list, so a new row needs
            // no extra column for it.
            EXPECT_EQ(device->limits.textureCompressionBC,
                      std::find(c.adapter.begin(), c.adapter.end(), WGPUFeatureName_TextureCompressionBC) != c.adapter.end());
            EXPECT_EQ(device->backendKind, 3u);
            EXPECT_TRUE(messages.Has(c.float32Line));
            // The device goes before the backend that made it. Both pointers are cleared because
            // the next round resets the fake and builds a new pair.
            device->destroy();
            device = nullptr;
            backend->destroy();
            backend = nullptr;
        }
    }

    // When the limits query fails there are no adapter limits to ask for. The device must still be
    // created, and the request must leave its limits out rather than pass on a structure that was
    // never filled in.
    TEST_F(WebGpuBackendTest, WithoutAdapterLimitsTheDeviceIsRequestedWithNone)
    {
        state->adapters = {ScriptAdapter("GPU", WGPUAdapterType_DiscreteGPU, WGPUBackendType_Vulkan)};
        state->adapters[0].limitsStatus = 2;
        MakeDevice();
        EXPECT_FALSE(state->requestedLimits);
    }

    // SPIR-V is used only if the instance accepted it and ENV_WEBGPU_WGSL is empty. The text "0"
    // still counts as set, so it forces WGSL and turns on push-constant emulation. An instance
    // that refused SPIR-V also leads to WGSL, but without the forcing flag or the emulation.
    TEST_F(WebGpuBackendTest, TheShaderFormatFollowsTheInstanceAndTheWgslSwitch)
    {
        struct Case
        {
            bool acceptSpirv;
            const char* wgsl;
            ShaderFormat expected;
            bool emulate;
        };
        const Case cases[] = {
            {true, "", ShaderFormat::SpirV, false},
            {true, "0", ShaderFormat::Wgsl, true},
            {false, "", ShaderFormat::Wgsl, false},
        };
        for (const Case& c : cases)
        {
            state = &fake.Reset();
            state->acceptSpirvInstance = c.acceptSpirv;
            ScopedEnvironment environment("ENV_WEBGPU_WGSL", c.wgsl);
            MakeDevice();
            EXPECT_EQ(device->ShaderFormat(), c.expected);
            EXPECT_EQ(device->m_emulatePushConstants, c.emulate);
            EXPECT_EQ(device->m_forceWgsl, c.emulate);
            device->destroy();
            device = nullptr;
            backend->destroy();
            backend = nullptr;
        }
    }

    // A negative deviceCallbackAt means that the answer never arrives while CreateDevice pumps
    // events. CreateDevice gives up and returns Unknown, but the callback is still queued and will
    // later receive a device that has no owner. The callback itself must then release that device,
    // or it would leak.
    TEST_F(WebGpuBackendTest, ALateDeviceIsReleasedByItsCallback)
    {
        state->deviceCallbackAt = -1;
        MakeBackend();
        Messages messages;
        Device* made = nullptr;
        EXPECT_EQ(backend->enumerateAdapters()[0]->CreateDevice(DeviceDesc{}, &made), ErrorCode::Unknown);
        EXPECT_EQ(made, nullptr);
        // The equality is exact: the request pumps up to its bound and no further, and making the
        // backend and listing the adapters must not add event calls of their own.
        EXPECT_EQ(state->processEventsCalls, kInstancePumpBound);
        EXPECT_TRUE(messages.Has("[webgpu] RequestDevice callback did not fire (pump timed out)"));
        EXPECT_EQ(state->Count("wgpuDeviceRelease"), 0u);
        state->RunPending();
        EXPECT_EQ(state->Count("wgpuDeviceRelease"), 1u);
        // RunPending swaps the queue out before it runs the entries, so whatever the first run
        // queued waits for this second one. Running it must not break anything after the late
        // device is gone.
        state->RunPending();
    }

    // The answer arrives with the first ProcessEvents call, so exactly one call may be counted: a
    // refusal ends the wait just as a success does. The library's own text must appear in the
    // message, and only once.
    TEST_F(WebGpuBackendTest, ARefusedRequestIsReportedOnceWithoutWaiting)
    {
        state->deviceStatus = WGPURequestDeviceStatus_Error;
        state->deviceMessage = "no device for you";
        MakeBackend();
        Messages messages;
        Device* made = nullptr;
        EXPECT_EQ(backend->enumerateAdapters()[0]->CreateDevice(DeviceDesc{}, &made), ErrorCode::Unknown);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(state->processEventsCalls, 1u);
        EXPECT_EQ(messages.Count("[webgpu] RequestDevice failed: no device for you"), 1u);
    }

    // CreateDevice has already returned its error when the loss callback runs, so the link that
    // callback uses has to outlive the failed request. A loss with the reason Unknown is still
    // reported, while Destroyed stays silent.
    TEST_F(WebGpuBackendTest, ARefusedRequestsLossCallbackStillFindsItsLink)
    {
        for (WGPUDeviceLostReason reason : {WGPUDeviceLostReason_Unknown, WGPUDeviceLostReason_Destroyed})
        {
            state = &fake.Reset();
            state->deviceStatus = WGPURequestDeviceStatus_Error;
            state->lostAfterRefusal = reason;
            MakeBackend();
            Messages messages;
            Device* made = nullptr;
            EXPECT_EQ(backend->enumerateAdapters()[0]->CreateDevice(DeviceDesc{}, &made), ErrorCode::Unknown);
            // The library reports the loss of the device it never built after the request failed.
            state->RunPending();
            EXPECT_EQ(messages.Has("[webgpu] device LOST (reason 1): never built"), reason == WGPUDeviceLostReason_Unknown);
            backend->destroy();
            backend = nullptr;
        }
        // A link whose loss never came is freed with the instance.
        state = &fake.Reset();
        state->deviceStatus = WGPURequestDeviceStatus_Error;
        MakeBackend();
        Device* made = nullptr;
        EXPECT_EQ(backend->enumerateAdapters()[0]->CreateDevice(DeviceDesc{}, &made), ErrorCode::Unknown);
    }

    // An uncaptured error only produces a message; a loss also makes IsLost true. Both are
    // delivered through the queue, so RunPending has to run before either result can be seen.
    TEST_F(WebGpuBackendTest, LossMarksTheDeviceAndItsOwnDestructionIsSilent)
    {
        MakeDevice();
        Messages messages;
        // An uncaptured error is reported with its type and text and leaves the device alive.
        fake.raiseError(reinterpret_cast<WGPUDevice>(device->device), WGPUErrorType(2), "bad bind group");
        state->RunPending();
        EXPECT_TRUE(messages.Has("[webgpu] uncaptured error (type 2): bad bind group"));
        EXPECT_FALSE(device->IsLost());
        fake.loseDevice(reinterpret_cast<WGPUDevice>(device->device), WGPUDeviceLostReason_Unknown, "gone");
        state->RunPending();
        EXPECT_TRUE(device->IsLost());
        EXPECT_TRUE(messages.Has("[webgpu] device LOST (reason 1): gone"));
        // The earlier loss message is dropped here. The count after destroy() then covers only
        // what the destruction itself reports, which must be nothing about a loss.
        messages.texts.clear();
        device->destroy();
        device = nullptr;
        EXPECT_EQ(messages.Count("[webgpu] device LOST"), 0u);
        // The queue and the device handle are each released exactly once, even though the device
        // was lost before it was destroyed.
        EXPECT_EQ(state->Count("wgpuQueueRelease"), 1u);
        EXPECT_EQ(state->Count("wgpuDeviceRelease"), 1u);
    }

    // Walks through the device's answers that need no recorded work, then through the error paths
    // of its create and destroy calls. Creation that fails is expected to leave null behind, and
    // destruction is expected to accept null.
    TEST_F(WebGpuBackendTest, DeviceAnswersItsCapabilityQueries)
    {
        MakeDevice();
        EXPECT_EQ(device->MaxSampleCount(), 4u);
        for (u32 count : {0u, 1u, 2u, 4u, 8u})
            EXPECT_EQ(device->SupportsSampleCount(count), count == 1 || count == 4) << count;
        EXPECT_EQ(device->QueryResultSize(QueryType::PipelineStatistics), 0u);
        EXPECT_EQ(device->QueryResultSize(QueryType::Timestamp), 8u);
        EXPECT_EQ(device->QueryResultSize(QueryType::Occlusion), 8u);
        EXPECT_EQ(device->QueueCount(QueueType::Compute), 1u);
        // The values 7 and 9 are markers. MemoryBudget answers false, and the checks after it show
        // that it must leave both outputs untouched in that case.
        u64 budget = 7, usage = 9;
        EXPECT_FALSE(device->MemoryBudget(&budget, &usage));
        EXPECT_EQ(budget, 7u);
        EXPECT_EQ(usage, 9u);
        EXPECT_FALSE(device->IsHeadless());
        // Pipeline statistics have a result size of 0 here, so decoding must return zeros without
        // reading from the null pointer.
        PipelineStatistics decoded = device->DecodePipelineStatistics(nullptr);
        EXPECT_EQ(decoded.vertexShaderInvocations, 0u);

        QuerySet* set = nullptr;
        QuerySetDesc desc;
        desc.type = QueryType::PipelineStatistics;
        desc.count = 4;
        // Pipeline statistics are turned down with NotSupported, whereas a library that fails to
        // make a supported kind of set, as a few lines below, leads to Unknown.
        EXPECT_EQ(device->CreateQuerySet(desc, &set), ErrorCode::NotSupported);
        EXPECT_EQ(set, nullptr);
        desc.type = QueryType::Occlusion;
        EXPECT_EQ(device->CreateQuerySet(desc, &set), ErrorCode::Ok);
        EXPECT_EQ(state->Count("wgpuDeviceCreateQuerySet type=1 count=4"), 1u);
        device->DestroyQuerySet(&set);
        EXPECT_EQ(set, nullptr);
        desc.type = QueryType::Timestamp;
        state->makeObjects = false;
        EXPECT_EQ(device->CreateQuerySet(desc, &set), ErrorCode::Unknown);
        state->makeObjects = true;

        PipelineCache* cache = nullptr;
        EXPECT_EQ(device->CreatePipelineCache(PipelineCacheDesc{}, &cache), ErrorCode::Ok);
        EXPECT_EQ(cache->dataSize(), 0u);
        device->DestroyPipelineCache(&cache);

        // The pointer starts with a junk value so that the check after the call proves that a
        // failed CreateSwapChain writes null, rather than leaving the caller's variable as it was.
        SwapChain* swapChain = reinterpret_cast<SwapChain*>(1);
        EXPECT_EQ(device->CreateSwapChain(nullptr, SwapChainDesc{}, &swapChain), ErrorCode::InvalidArgument);
        EXPECT_EQ(swapChain, nullptr);
        Buffer* buffer = nullptr;
        Texture* texture = nullptr;
        TextureView* view = nullptr;
        Sampler* sampler = nullptr;
        device->DestroyBuffer(&buffer);
        device->DestroyTexture(&texture);
        device->DestroyTextureView(&view);
        device->DestroySampler(&sampler);
        device->DestroyQuerySet(&set);
        EXPECT_EQ(device->CreateTextureView(nullptr, TextureViewDesc{}, &view), ErrorCode::InvalidArgument);
    }

    // Formats are given as raw numbers and cast, so the table can also hold values such as 1000.
    // Compressed formats depend on the two flags: 46 has no features without BC and 257 with it,
    // and 67 gets 257 once ASTC is on. Format 60 stays at 0 even with BC, and the first five rows
    // stay at 0 with both flags set.
    TEST(WebGpuFormatFeatures, EveryFormatTextureCreationRefusesHasNone)
    {
        struct Case
        {
            u32 format;
            bool bc;
            bool astc;
            u32 expected;
        };
        const Case cases[] = {
            {0, true, true, 0},     {35, true, true, 0},    {36, true, true, 0},   {68, true, true, 0},
            {1000, true, true, 0},  {18, false, false, 389}, {2, false, false, 257}, {39, false, false, 7},
            {3, false, false, 5},   {42, false, false, 9},   {45, false, false, 9},  {46, false, false, 0},
            {46, true, false, 257}, {59, true, false, 257},  {60, true, false, 0},   {67, false, true, 257},
        };
        for (const Case& c : cases)
            EXPECT_EQ(WebGpuFormatFeatures(static_cast<TextureFormat>(c.format), c.bc, c.astc), c.expected) << c.format;
    }
} // namespace
