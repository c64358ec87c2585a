/*
 * These tests pin down how CreateGraphicsDevice picks a backend and how
 * GraphicsDevice::FromBackend turns it into a device. The fixture replaces the process-wide
 * creator table with fakes that succeed or fail by g_works, and a success makes a RecBackend that
 * reports to the fixture's recorder. A test sets its flags, creates a device, then compares the
 * exact message texts and the number of live backends. The creators carry no context argument, so
 * the fakes reach their state through globals that SetUp fills and TearDown clears.
 */
#include "RecordingBackend.h"
#include "ValidatedObjects.h"

#include <gtest/gtest.h>

using namespace rhi;
using namespace rhitest;

namespace
{
    // Which kinds succeed in the injected table, and the recorder their backends share.
    Recorder* g_recorder = nullptr;
    // Indexed by the numeric BackendKind, like the creator table: 0 is Vulkan, 1 is DX12 and 3 is
    // WebGPU. Slot 2 is not set by these tests.
    bool g_works[4] = {};

    // The creator signature does not say which kind is being made, so the kind is a template
    // argument and each table slot gets its own function.
    template <BackendKind Kind>
    ErrorCode FakeCreator(const GraphicsDeviceOptions&, Backend** out, core::Allocator*)
    {
        *out = nullptr;
        // A failing creator leaves the output null and returns an error without logging, so the
        // messages the tests see come from the code under test.
        if (!g_works[static_cast<u32>(Kind)])
            return ErrorCode::Unknown;
        *out = new RecBackend(g_recorder);
        return ErrorCode::Ok;
    }

    // Installs a table with every real kind compiled in; restores the built-in one afterwards.
    class RhiBackendChoice : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            g_recorder = &recorder;
            // The flags are globals that outlive a test, so a kind enabled by an earlier test
            // would still succeed here if they were not cleared.
            for (bool& works : g_works)
                works = false;
            BackendCreatorTable table;
            // The slot numbers must match the enum values, because FakeCreator looks up its flag
            // by casting its own kind.
            table.creators[0] = &FakeCreator<BackendKind::Vulkan>;
            table.creators[1] = &FakeCreator<BackendKind::DX12>;
            table.creators[3] = &FakeCreator<BackendKind::WebGPU>;
            // With every kind marked as compiled in, a failure can only come from a creator and
            // not from the "not compiled" path.
            for (bool& compiled : table.compiledIn)
                compiled = true;
            SetBackendCreators(&table);
        }
        void TearDown() override
        {
            // Passing null puts the built-in table back. The table is process-wide, so the fakes
            // would otherwise stay installed for later tests.
            SetBackendCreators(nullptr);
            g_recorder = nullptr;
        }
        core::Result<core::UniquePtr<GraphicsDevice>> Create(BackendKind kind, bool validation = false)
        {
            GraphicsDeviceOptions options;
            options.backend = kind;
            options.validation = validation;
            return CreateGraphicsDevice(options);
        }

        // Backends write to the recorder while they are being destroyed. As a fixture member it
        // outlives the device a test body holds in its local result.
        Recorder recorder;
        MessageLog log;
    };

    const char* kNoBackend = "CreateGraphicsDevice: no usable graphics backend. Requested backend unavailable and every "
                             "compiled-in fallback failed - run with --dx12 / --vulkan / --webgpu to force one, or "
                             "--null-gpu for headless.";
} // namespace

// No flag is set, so each request walks the whole fallback chain and ends with the closing error.
TEST_F(RhiBackendChoice, AllFailingTriesEachKindOnceInOrder)
{
    const char* vk = "CreateGraphicsDevice: Vulkan CreateBackend failed";
    const char* dx = "CreateGraphicsDevice: DX12 CreateDxBackend failed";
    const char* wg = "CreateGraphicsDevice: WebGPU CreateBackend failed";
    struct Row
    {
        // A plain number instead of a BackendKind, so that a row can ask for 7, which names no
        // kind.
        u8 requested;
        std::vector<std::string> expected;
    };
    // The requested kind comes first, then the others in the order Vulkan, DX12, WebGPU without a
    // second try. Request 1 gives DX12, Vulkan, WebGPU; request 7 matches no kind, is named "?",
    // and all three are still tried.
    const Row rows[] = {
        {0, {vk, dx, wg, kNoBackend}},
        {1, {dx, vk, wg, kNoBackend}},
        {3, {wg, vk, dx, kNoBackend}},
        {7, {"CreateGraphicsDevice: ? backend is not compiled into this build (it was the requested one)", vk, dx, wg,
             kNoBackend}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.requested);
        log.Clear();
        auto result = Create(static_cast<BackendKind>(row.requested));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.Error(), ErrorCode::Unknown);
        EXPECT_EQ(log.Texts(), row.expected);
        EXPECT_EQ(log.messages.back().severity, RhiMessageSeverity::Error);
        EXPECT_EQ(recorder.liveBackends, 0);
    }
}

// Vulkan is the first fallback and it works, so the search stops there: WebGPU leaves no message.
// The substitution is reported as Info because the caller does get a device.
TEST_F(RhiBackendChoice, FailingDx12FallsBackToVulkan)
{
    g_works[0] = true;
    auto result = Create(BackendKind::DX12);
    ASSERT_TRUE(result);
    std::vector<std::string> expected = {"CreateGraphicsDevice: DX12 CreateDxBackend failed",
                                         "CreateGraphicsDevice: DX12 unavailable; using Vulkan instead"};
    EXPECT_EQ(log.Texts(), expected);
    EXPECT_EQ(log.messages[1].severity, RhiMessageSeverity::Info);
    // Create leaves the frame count alone, so this is the default of GraphicsDeviceOptions.
    EXPECT_EQ(result.Value()->framesInFlight(), 2u);
    EXPECT_EQ(recorder.liveBackends, 1);
    // The device owns its backend, so destroying the device takes the live count from 1 to 0.
    result.Value().Reset();
    EXPECT_EQ(recorder.liveBackends, 0);
}

TEST_F(RhiBackendChoice, RequestedKindThatWorksPrintsNothing)
{
    g_works[3] = true;
    auto result = Create(BackendKind::WebGPU);
    ASSERT_TRUE(result);
    EXPECT_TRUE(log.messages.empty());
}

// Validation has to reach all three objects a caller can get at, so backend, device and queue are
// each checked for their wrapper type.
TEST_F(RhiBackendChoice, ValidationWrapsTheChosenBackend)
{
    g_works[0] = true;
    auto result = Create(BackendKind::Vulkan, true);
    ASSERT_TRUE(result);
    EXPECT_NE(dynamic_cast<ValidatedBackend*>(result.Value()->backend()), nullptr);
    EXPECT_NE(dynamic_cast<ValidatedDevice*>(result.Value()->device()), nullptr);
    EXPECT_NE(dynamic_cast<ValidatedQueue*>(result.Value()->queue()), nullptr);
    // The count is kept by the inner RecBackend, so reaching 0 shows that the wrapper destroys
    // what it wraps.
    result.Value().Reset();
    EXPECT_EQ(recorder.liveBackends, 0);
}

// Every flag is false here and creation still succeeds silently, so the null kind does not go
// through the fake creators.
TEST_F(RhiBackendChoice, NullWithValidationIsNotWrapped)
{
    auto result = Create(BackendKind::Null, true);
    ASSERT_TRUE(result);
    EXPECT_EQ(dynamic_cast<ValidatedBackend*>(result.Value()->backend()), nullptr);
    EXPECT_EQ(dynamic_cast<ValidatedDevice*>(result.Value()->device()), nullptr);
    EXPECT_EQ(StringView(result.Value()->adapterInfo().name), StringView("Null Device"));
    EXPECT_TRUE(log.messages.empty());
}

// Fallback covers only the making of a backend. DX12 would work if it were tried, so the single
// message shows that a later failure ends the attempt.
TEST_F(RhiBackendChoice, DeviceFailureAfterChoiceIsNotFollowedByAnotherFallback)
{
    g_works[0] = true;
    g_works[1] = true;
    recorder.noAdapters = true;
    auto result = Create(BackendKind::Vulkan);
    ASSERT_FALSE(result);
    std::vector<std::string> expected = {"GraphicsDevice::FromBackend: no adapters enumerated"};
    EXPECT_EQ(log.Texts(), expected);
    EXPECT_EQ(recorder.liveBackends, 0);
}

TEST(RhiBackendChoiceBuiltIn, WithoutVulkanOnlyTheNullBackendIsCompiledIn)
{
    MessageLog log;
    // The built-in table less Vulkan, Direct3D 12 (which this build may have) and WebGPU (always built in, but
    // its library may be installed): what a machine without them does.
    BackendCreatorTable table = GetBackendCreators();
    EXPECT_TRUE(table.compiledIn[static_cast<u32>(BackendKind::WebGPU)]);
    table.creators[0] = nullptr;
    table.compiledIn[0] = false;
    table.creators[1] = nullptr;
    table.compiledIn[1] = false;
    table.creators[3] = nullptr;
    table.compiledIn[3] = false;
    SetBackendCreators(&table);
    EXPECT_TRUE(IsBackendCompiledIn(BackendKind::Null));
    EXPECT_FALSE(IsBackendCompiledIn(BackendKind::Vulkan));
    EXPECT_FALSE(IsBackendCompiledIn(BackendKind::DX12));
    // The table slots used here end at 3, so 4 must answer false instead of indexing past them.
    EXPECT_FALSE(IsBackendCompiledIn(static_cast<BackendKind>(4)));
    EXPECT_STREQ(BackendKindName(BackendKind::WebGPU), "WebGPU");
    EXPECT_STREQ(BackendKindName(static_cast<BackendKind>(9)), "?");

    GraphicsDeviceOptions options;
    options.backend = BackendKind::DX12;
    auto result = CreateGraphicsDevice(options);
    ASSERT_FALSE(result);
    // Only the requested kind gets the "requested one" suffix. The other kinds follow in the usual
    // order, each reported as not compiled in.
    std::vector<std::string> expected = {
        "CreateGraphicsDevice: DX12 backend is not compiled into this build (it was the requested one)",
        "CreateGraphicsDevice: Vulkan backend is not compiled into this build",
        "CreateGraphicsDevice: WebGPU backend is not compiled into this build", kNoBackend};
    EXPECT_EQ(log.Texts(), expected);
    // A non-null junk pointer, never dereferenced, so the null check below proves that the call
    // itself writes the output.
    Backend* backend = reinterpret_cast<Backend*>(0x10);
    EXPECT_FALSE(CreateBackendOfKind(BackendKind::Null, options, &backend));
    EXPECT_EQ(backend, nullptr);
    EXPECT_EQ(log.Texts().size(), expected.size()) << "the null kind is never made here and says nothing";
}

// Each row stops FromBackend one stage later than the row before: no backend, no adapter, no
// device, no queue.
TEST(RhiFromBackend, FailuresReleaseEverythingWithTheirText)
{
    struct Row
    {
        const char* name;
        const char* text;
    };
    const Row rows[] = {
        {"null backend", "GraphicsDevice::FromBackend: null backend (creation failed)"},
        {"no adapters", "GraphicsDevice::FromBackend: no adapters enumerated"},
        {"device fails", "GraphicsDevice::FromBackend: CreateDevice failed"},
        {"no queue", "GraphicsDevice::FromBackend: no graphics queue"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Recorder recorder;
        MessageLog log;
        Backend* backend = nullptr;
        std::string name = row.name;
        if (name != "null backend")
            backend = new RecBackend(&recorder);
        recorder.noAdapters = name == "no adapters";
        recorder.noQueue = name == "no queue";
        // Queues one failure for the named call, which the recorder hands out when that call is
        // made.
        if (name == "device fails")
            recorder.Push("Adapter::CreateDevice", ErrorCode::Unknown);
        // FromBackend takes ownership even when it fails. The test never deletes the backend, yet
        // no live one may remain afterwards.
        auto result = GraphicsDevice::FromBackend(backend, 2, DeviceLimits());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.Error(), ErrorCode::Unknown);
        EXPECT_EQ(log.Texts(), std::vector<std::string>{row.text});
        EXPECT_EQ(log.messages[0].severity, RhiMessageSeverity::Error);
        EXPECT_EQ(recorder.liveBackends, 0);
        // Only the "no queue" row gets as far as a created device, so only there is a device to
        // destroy.
        EXPECT_EQ(recorder.Count("Device::destroy"), name == "no queue" ? 1 : 0);
    }
}

TEST(RhiFromBackend, TakesTheFirstAdapterAndOneGraphicsQueue)
{
    Recorder recorder;
    // This raw pointer is borrowed once FromBackend has the backend. It is read only before the
    // Reset below, which destroys the object.
    auto* backend = new RecBackend(&recorder);
    DeviceLimits requested;
    requested.bindless = true;
    auto result = GraphicsDevice::FromBackend(backend, 0, requested);
    ASSERT_TRUE(result);
    GraphicsDevice& device = *result.Value();
    // Zero frames in flight is raised to 1. With a single slot the index wraps at once, (0 + 1) %
    // 1 = 0, so AdvanceFrame leaves it at 0.
    EXPECT_EQ(device.framesInFlight(), 1u);
    EXPECT_EQ(device.frameIndex(), 0u);
    device.AdvanceFrame();
    EXPECT_EQ(device.frameIndex(), 0u);
    EXPECT_TRUE(backend->m_adapter->lastDesc.requested.bindless);
    EXPECT_EQ(backend->m_adapter->lastDesc.graphicsQueueCount, 1u);
    EXPECT_EQ(backend->m_adapter->lastDesc.computeQueueCount, 0u);
    EXPECT_EQ(backend->m_adapter->lastDesc.transferQueueCount, 0u);
    EXPECT_EQ(StringView(device.adapterInfo().name), StringView("Null Device"));
    result.Value().Reset();
    // Destruction order: wait, device, backend.
    std::vector<std::string> tail(recorder.order.end() - 3, recorder.order.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Device::WaitIdle", "Device::destroy", "Backend::destroy"}));
}

// The index starts at 0 and is read after each advance, giving 1, 2, 0, 1. The fourth step shows
// that counting goes on after the wrap.
TEST(RhiFromBackend, ThreeFramesInFlightCycle)
{
    auto result = CreateNullGraphicsDevice(3);
    ASSERT_TRUE(result);
    u32 seen[4];
    for (u32& index : seen)
    {
        result.Value()->AdvanceFrame();
        index = result.Value()->frameIndex();
    }
    EXPECT_EQ(seen[0], 1u);
    EXPECT_EQ(seen[1], 2u);
    EXPECT_EQ(seen[2], 0u);
    EXPECT_EQ(seen[3], 1u);
}
