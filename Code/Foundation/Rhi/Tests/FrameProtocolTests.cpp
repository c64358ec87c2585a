/*
 * These tests check which device calls a render window makes for each frame, and in what order.
 * The fixture puts a GraphicsDevice over a RecBackend, so each call lands by name in
 * recorder.order, and queued results make chosen calls fail. A test takes the length of that list
 * as a mark, runs a frame and compares the positions of the calls after the mark. MakeDevice has
 * to come before MakeWindow, and TearDown destroys the window before the device it was made from.
 */
#include "RecordingBackend.h"
#include "Rhi/Validation/Validation.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace rhi;
using namespace rhitest;

namespace
{
    // A graphics device over the recording backend (optionally validated) and one fake window.
    class RhiFrames : public ::testing::Test
    {
    protected:
        // The device owns the backend afterwards. The member keeps pointing at the inner
        // RecBackend even when it is wrapped, so tests can read what it recorded.
        void MakeDevice(u32 framesInFlight = 2, bool validation = false)
        {
            backend = new RecBackend(&recorder);
            Backend* used = validation ? CreateValidatedBackend(backend, core::DefaultAllocator()) : backend;
            auto result = GraphicsDevice::FromBackend(used, framesInFlight, DeviceLimits());
            ASSERT_TRUE(result);
            graphics = std::move(result.Value());
        }
        // The new window is stored in the fixture and the returned pointer is only borrowed, null
        // if creation failed. A second call replaces the earlier window.
        RenderWindow* MakeWindow(SwapChainSettings settings = SwapChainSettings())
        {
            auto result = graphics->CreateRenderWindow(&window, settings);
            EXPECT_TRUE(result);
            if (!result)
                return nullptr;
            renderWindow = std::move(result.Value());
            return renderWindow.Get();
        }
        // The cast holds only for a device made without validation, since a validated device
        // returns the wrapper here.
        RecDevice* Device() { return static_cast<RecDevice*>(graphics->device()); }
        // One engine frame: resize check, acquire, clear, present, advance. True when presented.
        bool Frame()
        {
            // The result is ignored because a failed or skipped resize is dealt with by Acquire,
            // which tries again or returns an invalid frame.
            renderWindow->Resize();
            RenderFrame frame = renderWindow->Acquire();
            // Copied before Clear and Present work on the frame, and also when it is invalid, so
            // tests can inspect either kind.
            lastFrame = frame;
            if (frame.valid)
            {
                frame.Clear(0.08f, 0.09f, 0.12f, 1.0f);
                renderWindow->Present(frame);
            }
            // The index advances for skipped frames too, so the slots keep rotating whatever
            // happened to the window.
            graphics->AdvanceFrame();
            return frame.valid;
        }
        // Position of the first call named `name` at or after `from` in the call order; npos when none.
        usize Find(const std::string& name, usize from = 0) const
        {
            for (usize i = from; i < recorder.order.size(); ++i)
                if (recorder.order[i] == name)
                    return i;
            // npos is the largest value, so a missing call on the left of EXPECT_LT makes the
            // comparison fail.
            return std::string::npos;
        }
        void TearDown() override
        {
            // Releasing the window's swap chain, pools and fences goes through the device, so the
            // window has to go first.
            renderWindow.Reset();
            graphics.Reset();
        }

        // Declared before the device and window so that it is destroyed after them and can record
        // their last calls.
        Recorder recorder;
        RecBackend* backend = nullptr;
        core::UniquePtr<GraphicsDevice> graphics;
        FakeWindow window;
        core::UniquePtr<RenderWindow> renderWindow;
        RenderFrame lastFrame;
    };
} // namespace

TEST_F(RhiFrames, PixelSizeChangeResizesBeforeTheNextAcquire)
{
    MakeDevice();
    MakeWindow();
    ASSERT_TRUE(Frame());
    EXPECT_EQ(lastFrame.width, 1280u);
    EXPECT_EQ(lastFrame.height, 720u);
    EXPECT_FALSE(renderWindow->Resize()) << "same size: nothing to do";

    window.SetSize(1920, 1080);
    // The first frame made calls of the same names, so the searches below start after it.
    usize mark = recorder.order.size();
    ASSERT_TRUE(Frame());
    EXPECT_EQ(lastFrame.width, 1920u);
    EXPECT_EQ(lastFrame.height, 1080u);
    EXPECT_EQ(renderWindow->width(), 1920u);
    ASSERT_EQ(recorder.resizes.size(), 1u);
    EXPECT_EQ(recorder.resizes[0], (std::pair<u32, u32>(1920, 1080)));
    // The device must be idle before the resize, as the GPU may still be using the old images. The
    // acquire comes last so that it returns an image of the new size.
    usize wait = Find("Device::WaitIdle", mark);
    usize resize = Find("SwapChain::resize", mark);
    usize acquire = Find("SwapChain::acquireNextImage", mark);
    EXPECT_LT(wait, resize);
    EXPECT_LT(resize, acquire);
}

TEST_F(RhiFrames, PreRotationExchangesTheLogicalSize)
{
    MakeDevice();
    MakeWindow();
    const u32 rotations[] = {0, 1, 2, 3};
    for (u32 rotation : rotations)
    {
        recorder.preRotation = rotation;
        ASSERT_TRUE(Frame());
        // Rotations 1 and 3 are quarter turns. The image stays 1280x720 while the logical size
        // becomes 720x1280; 0 and 2 leave both alike.
        bool turned = rotation % 2 == 1;
        EXPECT_EQ(lastFrame.preRotation, rotation);
        EXPECT_EQ(lastFrame.width, 1280u);
        EXPECT_EQ(lastFrame.logicalWidth, turned ? 720u : 1280u);
        EXPECT_EQ(lastFrame.logicalHeight, turned ? 1280u : 720u);
    }
}

// Four frames use slots 0, 1, 0, 1, and each slot counts its own fence: the submitted values are
// 1, 1, 2, 2. Only frames three and four find an earlier submission in their slot, and each waits
// for value 1.
TEST_F(RhiFrames, SlotsWaitOnlyForTheirOwnPreviousSubmission)
{
    MakeDevice(2);
    MakeWindow();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Frame());
    // The fourth frame is the second use of slot 1, so it has a fence wait to place before the
    // pool reset.
    const usize fourth = recorder.order.size();
    ASSERT_TRUE(Frame());
    EXPECT_EQ(recorder.submittedValues, (std::vector<u64>{1, 1, 2, 2}));
    EXPECT_EQ(recorder.fenceWaits, (std::vector<u64>{1, 1})) << "the first use of each slot does not wait";
    EXPECT_EQ(renderWindow->fenceValue(0), 2u);
    EXPECT_EQ(renderWindow->fenceValue(1), 2u);
    // Four destroyed after four frames means that an encoder goes within its own frame, not at the
    // next use of its slot.
    EXPECT_EQ(recorder.Count("CommandPool::destroyCommandEncoder"), 4);
    // Every frame takes its slot's pool back, and only after the slot's fence wait: a pool never
    // reset keeps every command buffer it ever made.
    EXPECT_EQ(recorder.Count("CommandPool::Reset"), 4);
    EXPECT_LT(Find("Fence::wait", fourth), Find("CommandPool::Reset", fourth));
    EXPECT_LT(Find("CommandPool::Reset", fourth), Find("CommandPool::createCommandEncoder", fourth));
}

TEST_F(RhiFrames, OutOfDatePresentResizesFirstAndNotAtZeroSize)
{
    MakeDevice();
    MakeWindow();
    // The frame was acquired and drawn before present reports this, so Frame still returns true.
    // Only the rebuild flag carries the news to the next frame.
    recorder.Push("SwapChain::present", kSwapChainOutOfDate);
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(renderWindow->needsRebuild());

    // While out of date, a window without pixels is neither resized nor acquired.
    window.pixelWidth = 0;
    usize mark = recorder.order.size();
    EXPECT_FALSE(Frame());
    EXPECT_EQ(Find("SwapChain::resize", mark), std::string::npos);
    EXPECT_EQ(Find("SwapChain::acquireNextImage", mark), std::string::npos);
    EXPECT_TRUE(renderWindow->needsRebuild());

    // This is the size the swap chain already has, so the resize below is caused by the flag and
    // not by a change of size.
    window.pixelWidth = 1280;
    mark = recorder.order.size();
    ASSERT_TRUE(Frame());
    EXPECT_LT(Find("SwapChain::resize", mark), Find("SwapChain::acquireNextImage", mark));
    EXPECT_FALSE(renderWindow->needsRebuild());
}

TEST_F(RhiFrames, FailedResizeIsRetriedBeforeTheNextAcquire)
{
    MakeDevice();
    MakeWindow();
    window.SetSize(800, 600);
    // Two failures are needed: the Resize at the start of Frame uses the first, and the retry
    // inside Acquire uses the second. With only one, the frame would succeed.
    recorder.Push("SwapChain::resize", ErrorCode::Unknown);
    recorder.Push("SwapChain::resize", ErrorCode::Unknown);
    EXPECT_FALSE(Frame()) << "the retry inside the acquire fails too";
    EXPECT_EQ(recorder.Count("SwapChain::resize"), 2);
    EXPECT_TRUE(renderWindow->needsRebuild());
    EXPECT_EQ(recorder.Count("SwapChain::acquireNextImage"), 0);
    // The stored size changes only after a successful resize, so the window still reports 1280 and
    // not 800.
    EXPECT_EQ(renderWindow->width(), 1280u);

    // Now a single failure is queued. Resize uses it up, and the retry in Acquire succeeds before
    // the image is taken.
    recorder.Push("SwapChain::resize", ErrorCode::Unknown);
    EXPECT_FALSE(renderWindow->Resize());
    EXPECT_TRUE(renderWindow->needsRebuild());
    usize mark = recorder.order.size();
    RenderFrame frame = renderWindow->Acquire();
    ASSERT_TRUE(frame.valid);
    EXPECT_LT(Find("SwapChain::resize", mark), Find("SwapChain::acquireNextImage", mark));
    EXPECT_FALSE(renderWindow->needsRebuild());
    EXPECT_EQ(frame.width, 800u);
    renderWindow->Present(frame);
}

TEST_F(RhiFrames, AcquireFailuresSkipTheWindow)
{
    MakeDevice();
    MakeWindow();
    // An ordinary acquire error costs one frame and leaves the swap chain alone.
    recorder.Push("SwapChain::acquireNextImage", ErrorCode::Unknown);
    EXPECT_FALSE(Frame());
    EXPECT_FALSE(renderWindow->needsRebuild()) << "only out of date asks for a rebuild";
    // A skipped frame has no encoder and no size, so the valid flag has to be checked before
    // drawing.
    EXPECT_EQ(lastFrame.encoder, nullptr);
    EXPECT_EQ(lastFrame.width, 0u);

    // Out of date also costs this frame, but it sets the flag. The next Frame resizes and succeeds
    // without help from the test.
    recorder.Push("SwapChain::acquireNextImage", kSwapChainOutOfDate);
    EXPECT_FALSE(Frame());
    EXPECT_TRUE(renderWindow->needsRebuild());
    EXPECT_TRUE(Frame());

    // An image acquired without an encoder must not be left waiting: the swap chain is rebuilt.
    recorder.Push("CommandPool::createCommandEncoder", ErrorCode::Unknown);
    EXPECT_FALSE(Frame());
    EXPECT_TRUE(renderWindow->needsRebuild());
}

// Each condition is undone before the next is set, so each one alone is enough to skip the frame.
// The acquire count of 0 covers all three.
TEST_F(RhiFrames, WindowStateAndLostDeviceSkipTheAcquire)
{
    MakeDevice();
    MakeWindow();
    window.minimized = true;
    EXPECT_FALSE(Frame());
    window.minimized = false;
    // This is width, not the pixelWidth that the out-of-date test sets to 0; either one being 0
    // stops the frame.
    window.width = 0;
    EXPECT_FALSE(Frame());
    window.width = 1280;
    recorder.lost = true;
    EXPECT_FALSE(Frame());
    EXPECT_EQ(recorder.Count("SwapChain::acquireNextImage"), 0);
    recorder.lost = false;
    EXPECT_TRUE(Frame());
}

TEST_F(RhiFrames, ReleasedWindowIsRebuiltAtTheWindowSize)
{
    MakeDevice();
    MakeWindow();
    ASSERT_TRUE(Frame());
    usize mark = recorder.order.size();
    renderWindow->ReleaseSwapChain();
    EXPECT_EQ(renderWindow->swapChain(), nullptr);
    EXPECT_EQ(renderWindow->surface(), nullptr);
    // The swap chain presents to the surface, so it is destroyed first, and both wait until the
    // GPU is idle.
    EXPECT_LT(Find("Device::WaitIdle", mark), Find("Device::DestroySwapChain", mark));
    EXPECT_LT(Find("Device::DestroySwapChain", mark), Find("Device::DestroySurface", mark));
    renderWindow->ReleaseSwapChain();
    EXPECT_EQ(recorder.Count("Device::DestroySwapChain"), 1) << "a released window has nothing to release";

    window.SetSize(1024, 768);
    EXPECT_FALSE(renderWindow->Resize()) << "no swap chain: nothing to resize";
    // Acquire makes the surface and swap chain again when they are missing. It uses the window's
    // size now, 1024x768, not the size at release.
    ASSERT_TRUE(Frame());
    EXPECT_EQ(recorder.Count("Device::CreateSwapChain"), 2);
    EXPECT_EQ(Device()->lastSwapChainDesc.width, 1024u);
    EXPECT_EQ(lastFrame.width, 1024u);
    EXPECT_EQ(renderWindow->width(), 1024u);
    EXPECT_EQ(renderWindow->height(), 768u);

    // A window without a native handle is not rebuilt.
    renderWindow->ReleaseSwapChain();
    // The release before this leaves something to rebuild, so the unchanged count of 2 shows that
    // the missing handle is what stops it.
    window.handle.window = nullptr;
    EXPECT_FALSE(Frame());
    EXPECT_EQ(recorder.Count("Device::CreateSwapChain"), 2);
}

TEST_F(RhiFrames, SwapChainDescriptionFollowsTheSettings)
{
    MakeDevice();
    struct Row
    {
        TextureFormat format;
        // The format's sRGB twin, in either direction, so that the images can be viewed both ways.
        // Undefined for a format without a twin, such as RGBA16Float.
        TextureFormat alternate;
    };
    const Row rows[] = {
        {TextureFormat::BGRA8UnormSrgb, TextureFormat::BGRA8Unorm},
        {TextureFormat::RGBA8Unorm, TextureFormat::RGBA8UnormSrgb},
        {TextureFormat::RGBA16Float, TextureFormat::Undefined},
    };
    for (const Row& row : rows)
    {
        SwapChainSettings settings;
        settings.format = row.format;
        settings.presentMode = PresentMode::Mailbox;
        settings.imageCount = 4;
        settings.preRotate = true;
        // The result is local to the loop, so each row's window is destroyed before the next one
        // is made.
        auto result = graphics->CreateRenderWindow(&window, settings);
        ASSERT_TRUE(result);
        const SwapChainDesc& desc = Device()->lastSwapChainDesc;
        EXPECT_EQ(desc.alternateViewFormat, row.alternate);
        EXPECT_EQ(desc.format, row.format);
        EXPECT_EQ(desc.presentMode, PresentMode::Mailbox);
        EXPECT_EQ(desc.imageCount, 4u);
        EXPECT_TRUE(desc.preRotate);
        EXPECT_EQ(desc.width, 1280u);
        EXPECT_EQ(desc.label, StringView("renderwindow"));
    }
}

TEST_F(RhiFrames, WindowSystemKindPassesThroughOrBecomesZero)
{
    MakeDevice();
    // Pairs of the kind given and the kind the backend should receive. 1 to 4 pass unchanged; 0
    // and anything from 5 up arrive as 0.
    const u8 kinds[][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {0, 0}, {5, 0}, {255, 0}};
    for (const auto& kind : kinds)
    {
        window.handle.kind = kind[0];
        auto result = graphics->CreateRenderWindow(&window, SwapChainSettings());
        ASSERT_TRUE(result);
        EXPECT_EQ(backend->lastKind, kind[1]);
        EXPECT_EQ(backend->lastWindow, window.handle.window);
        EXPECT_EQ(backend->lastDisplay, window.handle.display);
    }
}

// Creation fails at a later stage each time. The counts are totals over the whole test, so each
// step adds to those before it.
TEST_F(RhiFrames, CreationFailuresReleaseWhatWasMade)
{
    // Three frames in flight give a window three command pools and three fences, which the last
    // counts depend on.
    MakeDevice(3);
    recorder.Push("Backend::createSurface", ErrorCode::Unknown);
    auto noSurface = graphics->CreateRenderWindow(&window, SwapChainSettings());
    ASSERT_FALSE(noSurface);
    EXPECT_EQ(noSurface.Error(), ErrorCode::Unknown);

    // The surface already exists when the swap chain fails, so exactly one surface has to be
    // destroyed.
    recorder.Push("Device::CreateSwapChain", ErrorCode::Unknown);
    EXPECT_FALSE(graphics->CreateRenderWindow(&window, SwapChainSettings()));
    EXPECT_EQ(recorder.Count("Device::DestroySurface"), 1);

    // The second fence entry makes creation fail in the second slot, although its code is Ok too.
    // By then two pools and one fence exist, and those are the numbers released, along with the
    // swap chain and a second surface.
    recorder.Push("Device::createFence", ErrorCode::Ok);
    recorder.Push("Device::createFence", ErrorCode::Ok, true);
    EXPECT_FALSE(graphics->CreateRenderWindow(&window, SwapChainSettings()));
    EXPECT_EQ(recorder.Count("Device::destroyCommandPool"), 2);
    EXPECT_EQ(recorder.Count("Device::destroyFence"), 1);
    EXPECT_EQ(recorder.Count("Device::DestroySwapChain"), 1);
    EXPECT_EQ(recorder.Count("Device::DestroySurface"), 2);

    // A complete window adds its full set when destroyed: 2 + 3 = 5 pools, 1 + 3 = 4 fences and 1
    // + 1 = 2 swap chains.
    ASSERT_TRUE(MakeWindow());
    renderWindow.Reset();
    EXPECT_EQ(recorder.Count("Device::destroyCommandPool"), 5);
    EXPECT_EQ(recorder.Count("Device::destroyFence"), 4);
    EXPECT_EQ(recorder.Count("Device::DestroySwapChain"), 2);
}

TEST_F(RhiFrames, ValidatedFramesAreSilentAndTheEncoderFailureReportsOnce)
{
    MessageLog log;
    MakeDevice(2, true);
    MakeWindow();
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(Frame());
    EXPECT_TRUE(log.messages.empty());

    // The encoder fails after the image was acquired, so validation still counts that image as
    // held. This frame is silent; the rebuild at the start of the next one resizes with the image
    // held and draws the one message, and that frame then succeeds.
    recorder.Push("CommandPool::createCommandEncoder", ErrorCode::Unknown);
    EXPECT_FALSE(Frame());
    EXPECT_TRUE(log.messages.empty());
    EXPECT_TRUE(Frame());
    EXPECT_EQ(log.CountOf("[Validation] SwapChain::resize: cannot resize while image is acquired"), 1);
    EXPECT_EQ(log.messages[0].severity, RhiMessageSeverity::Error);
    // Cleared so that the last check covers only the three frames after the recovery, which use
    // both slots again.
    log.Clear();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Frame());
    EXPECT_TRUE(log.messages.empty());
}

// Uses the null device instead of the recorder, as its statistics count the render passes.
TEST(RhiNullFrames, EachClearIsOneRenderPass)
{
    auto device = CreateNullGraphicsDevice(2);
    ASSERT_TRUE(device);
    FakeWindow window;
    auto renderWindow = device.Value()->CreateRenderWindow(&window, SwapChainSettings());
    ASSERT_TRUE(renderWindow);
    // Starts at 1 because the pass count is a running total: after the i-th frame it has to be
    // exactly i.
    for (u64 i = 1; i <= 5; ++i)
    {
        RenderFrame frame = renderWindow.Value()->Acquire();
        ASSERT_TRUE(frame.valid);
        EXPECT_NE(frame.backbufferView, nullptr);
        EXPECT_NE(frame.backbufferAlternateView, nullptr) << "BGRA8UnormSrgb has its UNORM twin";
        EXPECT_EQ(frame.pool != nullptr && frame.encoder != nullptr, true);
        frame.Clear(0.08f, 0.09f, 0.12f, 1.0f);
        // Clear begins and ends its own pass, so none may still be open when the frame is
        // presented.
        EXPECT_EQ(frame.pass, nullptr);
        renderWindow.Value()->Present(frame);
        device.Value()->AdvanceFrame();
        EXPECT_EQ(device.Value()->device()->GetStatistics().renderPasses, i);
    }
    renderWindow.Value().Reset();
}
