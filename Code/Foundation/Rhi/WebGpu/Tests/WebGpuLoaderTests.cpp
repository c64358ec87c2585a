// Loading the library, the entry-point table and the bounded pumps.

#include "WebGpuTestSupport.h"

#include "Rhi/GraphicsDevice.h"

#include <climits>
#include <cstring>

using namespace rhi;
using namespace rhi::webgpu;
using namespace webgputest;

namespace
{
    TEST(WebGpuLoader, LoadsTheCompleteLibraryAndRefusesTheLackingOneUnloaded)
    {
        struct Case
        {
            const char* path;
            ErrorCode expected;
        };
        const Case cases[] = {{FAKE_WEBGPU_LIBRARY, ErrorCode::Ok}, {FAKE_WEBGPU_LACKING_LIBRARY, ErrorCode::NotSupported}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.path);
            LibrarySearch search;
            search.given = c.path;
            WebGpuProcs procs;
            EXPECT_EQ(procs.Load(search), c.expected);
            bool loaded = c.expected == ErrorCode::Ok;
            EXPECT_EQ(procs.library.IsLoaded(), loaded);
            EXPECT_EQ(procs.wgpuCreateInstance != nullptr, loaded);
            EXPECT_EQ(procs.wgpuRenderPassEncoderSetImmediates != nullptr, loaded);
            procs.Unload();
            EXPECT_FALSE(procs.library.IsLoaded());
            EXPECT_EQ(procs.wgpuCreateInstance, nullptr);
        }
    }

    TEST(WebGpuLoader, WithoutALibraryCreateBackendIsNotFoundAndTheFrontSaysSo)
    {
        Backend* backend = reinterpret_cast<Backend*>(1);
        EXPECT_EQ(CreateBackend("/nonexistent/libwgpu_native.so", &backend, core::DefaultAllocator()), ErrorCode::NotFound);
        EXPECT_EQ(backend, nullptr);

        Messages messages;
        EXPECT_TRUE(IsBackendCompiledIn(BackendKind::WebGPU));
        Backend* chosen = nullptr;
        EXPECT_FALSE(CreateBackendOfKind(BackendKind::WebGPU, GraphicsDeviceOptions{}, &chosen));
        EXPECT_EQ(chosen, nullptr);
        EXPECT_TRUE(messages.Has("CreateGraphicsDevice: WebGPU CreateBackend failed"));
    }

    TEST(WebGpuLoader, CandidatesFollowTheSearchOrderAndReleaseBuildsSkipTheBuildTree)
    {
        struct Case
        {
            const char* given;
            const char* buildTree;
            bool development;
            std::vector<std::string> expected;
        };
        const Case cases[] = {
            {"/given/lib.so", "/tree/libwgpu_native.so", true,
             {"/given/lib.so", "/tree/libwgpu_native.so", "/exe/libwgpu_native.so", "libwgpu_native.so"}},
            {"", "/tree/libwgpu_native.so", true, {"/tree/libwgpu_native.so", "/exe/libwgpu_native.so", "libwgpu_native.so"}},
            {"", "", true, {"/exe/libwgpu_native.so", "libwgpu_native.so"}},
            {"/given/lib.so", "/tree/libwgpu_native.so", false, {"/given/lib.so", "/exe/libwgpu_native.so", "libwgpu_native.so"}},
        };
        for (const Case& c : cases)
        {
            LibrarySearch search;
            search.given = c.given;
            search.buildTree = c.buildTree;
            search.executableFolder = "/exe/";
            search.developmentBuild = c.development;
            std::vector<std::string> paths;
            for (const core::WideString& path : LibraryCandidates(search))
                paths.emplace_back(path.CStr());
            EXPECT_EQ(paths, c.expected) << c.given << " " << c.buildTree << " " << c.development;
        }
    }

    TEST(WebGpuLoader, AGivenPathThatDoesNotLoadFallsBackToTheBuildTree)
    {
        LibrarySearch search;
        search.given = "/nonexistent/libwgpu_native.so";
        search.buildTree = FAKE_WEBGPU_LIBRARY;
        WebGpuProcs procs;
        EXPECT_EQ(procs.Load(search), ErrorCode::Ok);
        procs.Unload();
    }

    TEST(WebGpuLoader, LibraryTextIsNormalisedBeforePrinting)
    {
        static const char text[] = "adapter";
        struct Case
        {
            WGPUStringView view;
            int length;
            const char* data;
        };
        const Case cases[] = {
            {{nullptr, 5}, 0, ""},
            {{nullptr, WGPU_STRLEN}, 0, ""},
            {{text, WGPU_STRLEN}, 7, text},
            {{text, 3}, 3, text},
            {{text, size_t(INT_MAX) + 10}, INT_MAX, text},
        };
        for (const Case& c : cases)
        {
            PrintableText printable = Printable(c.view);
            EXPECT_EQ(printable.length, c.length);
            EXPECT_STREQ(printable.data, c.data);
        }
    }

    TEST(WebGpuLoader, LabelsGoOutByLengthAndAMissingOneIsNullWithTheAllOnesLength)
    {
        static const char text[] = "forward.hdr";
        struct Case
        {
            StringView label;
            const char* data;
            size_t length;
        };
        const Case cases[] = {
            {StringView(), nullptr, WGPU_STRLEN},
            {StringView(text, 0), nullptr, WGPU_STRLEN},
            {StringView(text, 7), text, 7},
            {StringView(text), text, sizeof(text) - 1},
        };
        for (const Case& c : cases)
        {
            WGPUStringView view = LabelView(c.label);
            EXPECT_EQ(view.data, c.data);
            EXPECT_EQ(view.length, c.length);
        }
    }

    class WebGpuPump : public FakeBackendTest
    {
    protected:
        void SetUp() override
        {
            FakeBackendTest::SetUp();
            LibrarySearch search;
            search.given = FAKE_WEBGPU_LIBRARY;
            ASSERT_EQ(procs.Load(search), ErrorCode::Ok);
        }
        void TearDown() override
        {
            procs.Unload();
            FakeBackendTest::TearDown();
        }
        WebGpuProcs procs;
    };

    TEST_F(WebGpuPump, PumpsStopAtTheirBoundsAndADoneByteCallsNothing)
    {
        struct Case
        {
            bool device;
            bool pollDevice;
            u8 done;
            unsigned long long events;
            unsigned long long polls;
        };
        WGPUDevice someDevice = reinterpret_cast<WGPUDevice>(&procs);
        // The bounds are the figures themselves: a smaller one would give up on a slow library.
        const Case cases[] = {
            {false, false, 0, 100000, 0},
            {false, false, 1, 0, 0},
            {true, true, 0, 1000000, 1000000},
            {true, false, 0, 1000000, 0},
            {true, true, 1, 0, 0},
        };
        for (const Case& c : cases)
        {
            state->processEventsCalls = 0;
            state->pollCalls = 0;
            u8 done = c.done;
            if (c.device)
                procs.PumpDeviceEvents(nullptr, c.pollDevice ? someDevice : nullptr, &done);
            else
                procs.PumpEvents(nullptr, &done);
            EXPECT_EQ(state->processEventsCalls, c.events);
            EXPECT_EQ(state->pollCalls, c.polls);
        }
        // A pump spins: a poll that waited for the queue would block it on unrelated work.
        EXPECT_EQ(state->Count("wgpuDevicePoll wait"), 0u);
    }

    TEST_F(WebGpuPump, ADevicePumpStopsWithoutPollingOnceEventsSetTheByte)
    {
        u8 done = 0;
        state->pending.push_back(FakePending{3, [&done]() { done = 1; }});
        procs.PumpDeviceEvents(nullptr, reinterpret_cast<WGPUDevice>(&procs), &done);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(state->processEventsCalls, 3u);
        EXPECT_EQ(state->pollCalls, 2u);
    }
} // namespace
