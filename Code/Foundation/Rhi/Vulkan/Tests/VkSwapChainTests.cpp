// Swap-chain negotiation on made-up surfaces, and the acquire rules and a frame's submission on a
// stand-in driver.

#include "VkCommands.h"
#include "VkSwapChain.h"
#include "VkTestSupport.h"

#include <unistd.h>
#include <vector>

using namespace rhi;
using namespace rhi::vulkan;

namespace
{
    // The defaults describe a surface of fixed size 800 x 600 that supports just the identity
    // transform, opaque compositing and two usages. A test passes the image bounds and overwrites
    // single fields afterwards. As in Vulkan itself, a maximum of 0 stands for no upper bound.
    VkSurfaceCapabilitiesKHR Capabilities(u32 minImages, u32 maxImages)
    {
        VkSurfaceCapabilitiesKHR caps{};
        caps.minImageCount = minImages;
        caps.maxImageCount = maxImages;
        caps.currentExtent = VkExtent2D{800, 600};
        caps.minImageExtent = VkExtent2D{1, 1};
        caps.maxImageExtent = VkExtent2D{4096, 4096};
        caps.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
        caps.currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
        caps.supportedCompositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
        caps.supportedUsageFlags = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        return caps;
    }

    // One negotiation with its messages and the standard-output text.
    struct Outcome
    {
        SwapChainPlan plan;
        vktest::Messages* messages;
        std::string stdoutText;
    };

    // A surface described by plain data. Tests replace the capabilities, formats or modes between
    // calls to Negotiate, and what they don't replace carries over to the next call.
    struct FakeSurface
    {
        VkSurfaceCapabilitiesKHR caps = Capabilities(2, 8);
        std::vector<VkSurfaceFormatKHR> formats = {{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                                                   {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
        std::vector<VkPresentModeKHR> modes = {VK_PRESENT_MODE_FIFO_KHR};

        // Runs one negotiation and returns its plan. The text it wrote to standard output replaces
        // the content of out, so a string reused for several calls holds the last call's text and
        // never a mixture.
        SwapChainPlan Negotiate(const SwapChainRequest& request, std::string* out = nullptr)
        {
            SurfaceFacts facts;
            facts.capabilities = caps;
            // The spans point into this object's vectors without copying them, so formats and
            // modes must not change while the negotiation runs.
            facts.formats = Span<const VkSurfaceFormatKHR>(formats.data(), formats.size());
            facts.presentModes = Span<const VkPresentModeKHR>(modes.data(), modes.size());
            // The capture has to be in place before NegotiateSwapChain is called, because the
            // fallback line is written during that call.
            vktest::CapturedFd captured(STDOUT_FILENO);
            SwapChainPlan plan = NegotiateSwapChain(facts, request);
            std::string text = captured.Text();
            if (out != nullptr)
                *out = text;
            return plan;
        }
    };

    // Asks for 640 x 480, which differs from the fake surface's 800 x 600, so a plan's size shows
    // which of the two was used. The default format equals the fake surface's first entry, so
    // tests that aren't about formats get an exact match.
    SwapChainRequest Request(PresentMode mode, u32 images, TextureFormat format = TextureFormat::BGRA8UnormSrgb)
    {
        SwapChainRequest request;
        request.width = 640;
        request.height = 480;
        request.format = format;
        request.imageCount = images;
        request.presentMode = mode;
        return request;
    }
} // namespace

TEST(VkSwapChainNegotiation, PresentModeFallbacks)
{
    vktest::Messages messages;
    FakeSurface surface;
    // Mailbox is missing here. IMMEDIATE is expected although FIFO comes first in the list, so the
    // choice follows a preference order and not the surface's order.
    surface.modes = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR};
    std::string out;
    SwapChainPlan plan = surface.Negotiate(Request(PresentMode::Mailbox, 3), &out);
    EXPECT_EQ(plan.presentMode, VK_PRESENT_MODE_IMMEDIATE_KHR);
    // The line prints the raw VkPresentModeKHR values: 1 is MAILBOX and 0 is IMMEDIATE. The second
    // case below prints 3 for FIFO_RELAXED and 2 for FIFO.
    EXPECT_EQ(out, "[swapchain] requested present mode (vk 1) unavailable; using vk 0\n");
    EXPECT_TRUE(messages.Has("[RHI] swapchain present mode: requested MAILBOX, chosen IMMEDIATE; 3 images (the surface "
                             "allows 2 to 8)"))
        << messages.All();

    // FIFO_RELAXED falls back to plain FIFO even though MAILBOX is on offer, so the fallback
    // depends on which mode was asked for.
    surface.modes = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
    plan = surface.Negotiate(Request(PresentMode::FifoRelaxed, 3), &out);
    EXPECT_EQ(plan.presentMode, VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(out, "[swapchain] requested present mode (vk 3) unavailable; using vk 2\n");

    // The same surface offers the mode asked for this time. Since out is overwritten, an empty
    // string proves that this call wrote nothing.
    plan = surface.Negotiate(Request(PresentMode::Mailbox, 3), &out);
    EXPECT_EQ(plan.presentMode, VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_EQ(out, "") << "an offered mode writes no fallback line";
}

TEST(VkSwapChainNegotiation, ImageCounts)
{
    vktest::Messages messages;
    FakeSurface surface;
    surface.modes = {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR};
    // Two images lie within the surface's 2 to 8, so the rise to 3 comes from the mailbox mode
    // alone. FIFO with the same request stays at 2 on the next line.
    EXPECT_EQ(surface.Negotiate(Request(PresentMode::Mailbox, 2)).imageCount, 3u) << "mailbox takes at least 3";
    EXPECT_EQ(surface.Negotiate(Request(PresentMode::Fifo, 2)).imageCount, 2u);
    EXPECT_EQ(surface.Negotiate(Request(PresentMode::Fifo, 12)).imageCount, 8u) << "capped by the maximum";
    // A plain clamp to the maximum would turn 12 into 0 here, so the upper bound may be applied
    // only when it isn't 0. The lower bound still holds: 1 becomes 3.
    surface.caps = Capabilities(3, 0);
    EXPECT_EQ(surface.Negotiate(Request(PresentMode::Fifo, 12)).imageCount, 12u) << "maximum 0: no cap";
    EXPECT_EQ(surface.Negotiate(Request(PresentMode::Fifo, 1)).imageCount, 3u) << "raised to the minimum";
    // The line names a maximum of 0 as no bound at all, and a real one as its number.
    EXPECT_EQ(messages.Count("[RHI] swapchain present mode: requested FIFO, chosen FIFO; 3 images (the surface allows 3 or "
                             "more, with no upper bound)"),
              1)
        << messages.All();
    // Goes over the messages of all five negotiations. A maximum of 0 printed as a number would
    // end its range in "to 0)", while the real bound ends in "to 8)".
    for (const std::string& text : messages.texts)
        EXPECT_EQ(text.find("to 0)"), std::string::npos) << text;
    // Comes from the request for 12 images on the first surface, capped to 8. The FIFO request for
    // 2 reports 2 images and so doesn't add to this count.
    EXPECT_EQ(messages.Count("[RHI] swapchain present mode: requested FIFO, chosen FIFO; 8 images (the surface allows 2 to 8)"),
              1)
        << messages.All();
}

TEST(VkSwapChainNegotiation, SurfaceFormats)
{
    vktest::Messages messages;
    FakeSurface surface;
    surface.formats = {{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    SwapChainPlan plan = surface.Negotiate(Request(PresentMode::Fifo, 3));
    EXPECT_EQ(plan.surfaceFormat.format, VK_FORMAT_B8G8R8A8_UNORM);
    // The plan's own format follows what was negotiated, not what was requested: BGRA8UnormSrgb
    // was asked and BGRA8Unorm comes back, so callers must read it from the plan.
    EXPECT_EQ(plan.format, TextureFormat::BGRA8Unorm);
    EXPECT_TRUE(messages.Has("[RHI] swapchain surface format: requested B8G8R8A8_SRGB, negotiated B8G8R8A8_UNORM "
                             "[SRGB_NONLINEAR]"))
        << messages.All();
    EXPECT_TRUE(messages.Has("[RHI] swapchain negotiated a NON-sRGB format (B8G8R8A8_UNORM) - the surface offered no sRGB "
                             "target; output may look washed out where the final pass assumes encode-on-write"));

    // Only a format outside the six known ones: the first entry, and the format stays as asked.
    messages.texts.clear();
    // The messages were cleared first because the previous negotiation logged the non-sRGB
    // warning, which would otherwise spoil the count of 0 below.
    surface.formats = {{VK_FORMAT_R5G6B5_UNORM_PACK16, static_cast<VkColorSpaceKHR>(1000104002)}};
    plan = surface.Negotiate(Request(PresentMode::Fifo, 3));
    EXPECT_EQ(plan.surfaceFormat.format, VK_FORMAT_R5G6B5_UNORM_PACK16);
    // A surface format with no TextureFormat counterpart leaves the plan's two fields disagreeing:
    // surfaceFormat holds the real R5G6B5 entry, while format keeps the requested BGRA8UnormSrgb.
    EXPECT_EQ(plan.format, TextureFormat::BGRA8UnormSrgb);
    EXPECT_TRUE(messages.Has("[RHI] swapchain surface format: requested B8G8R8A8_SRGB, negotiated (other) [(other)]"));
    EXPECT_EQ(messages.Count("[RHI] swapchain negotiated a NON-sRGB"), 0);

    // Neither the asked format nor an exact match: the BGRA sRGB target before the RGBA one.
    surface.formats = {{VK_FORMAT_R8G8B8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                       {VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    // RGBA sRGB is listed first and BGRA sRGB still wins, so the order of the surface's list
    // doesn't decide between the two.
    EXPECT_EQ(surface.Negotiate(Request(PresentMode::Fifo, 3, TextureFormat::RGBA16Float)).surfaceFormat.format,
              VK_FORMAT_B8G8R8A8_SRGB);

    // An sRGB pair in another colour space is passed over for the UNORM fallback order.
    surface.formats = {{VK_FORMAT_R8G8B8A8_SRGB, static_cast<VkColorSpaceKHR>(1000104002)},
                       {VK_FORMAT_R8G8B8A8_UNORM, static_cast<VkColorSpaceKHR>(1000104002)}};
    // Both entries share the same colour space. It rules out the sRGB entry but not the UNORM one,
    // so the UNORM fallback doesn't insist on SRGB_NONLINEAR.
    EXPECT_EQ(surface.Negotiate(Request(PresentMode::Fifo, 3, TextureFormat::RGBA16Float)).surfaceFormat.format,
              VK_FORMAT_R8G8B8A8_UNORM);
}

TEST(VkSwapChainNegotiation, AlternateViewFormat)
{
    vktest::Messages messages;
    FakeSurface surface;
    SwapChainRequest request = Request(PresentMode::Fifo, 3);
    // The negotiated format is BGRA8UnormSrgb, so BGRA8Unorm is its twin: same channel order,
    // differing only in the sRGB encoding. The request is honoured because mutable formats are
    // enabled as well.
    request.alternateFormat = TextureFormat::BGRA8Unorm;
    request.mutableFormatEnabled = true;
    EXPECT_EQ(surface.Negotiate(request).alternateFormat, TextureFormat::BGRA8Unorm);
    EXPECT_TRUE(messages.Has("[RHI] swapchain alternate view format B8G8R8A8_UNORM: honoured as B8G8R8A8_UNORM"))
        << messages.All();

    // RGBA8Unorm has another channel order than the negotiated BGRA format, so it is refused. A
    // refusal shows as Undefined in the plan along with a message giving the reason.
    request.alternateFormat = TextureFormat::RGBA8Unorm;
    EXPECT_EQ(surface.Negotiate(request).alternateFormat, TextureFormat::Undefined);
    EXPECT_TRUE(messages.Has("[RHI] swapchain alternate view format R8G8B8A8_UNORM: not the swapchain format's sRGB or "
                             "UNORM twin"));

    request.alternateFormat = TextureFormat::BGRA8Unorm;
    // The twin is right again and just the flag differs, which isolates the second condition and
    // its separate message.
    request.mutableFormatEnabled = false;
    EXPECT_EQ(surface.Negotiate(request).alternateFormat, TextureFormat::Undefined);
    EXPECT_TRUE(messages.Has("[RHI] swapchain alternate view format B8G8R8A8_UNORM: unavailable (no "
                             "VK_KHR_swapchain_mutable_format)"));

    // The asked twin follows the negotiated format: RGBA8 sRGB asked, only BGRA offered.
    request = Request(PresentMode::Fifo, 3, TextureFormat::RGBA8UnormSrgb);
    // Building a new request reset the alternate format and the flag, so both are set again.
    // RGBA8Unorm was refused above against a BGRA request; here it is the twin of the requested
    // RGBA8UnormSrgb and is carried over to BGRA8Unorm.
    request.alternateFormat = TextureFormat::RGBA8Unorm;
    request.mutableFormatEnabled = true;
    surface.formats = {{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    EXPECT_EQ(surface.Negotiate(request).alternateFormat, TextureFormat::BGRA8Unorm);
}

TEST(VkSwapChainNegotiation, ExtentAndPreRotation)
{
    vktest::Messages messages;
    FakeSurface surface;
    // The surface leaves the extent to the swap chain and 0 x 0 is asked: clamped to the minimum.
    surface.caps.currentExtent = VkExtent2D{0xFFFFFFFFu, 0xFFFFFFFFu};
    // The minimum is deliberately not square, so exchanged width and height would show: 0 x 0 must
    // become 16 x 8.
    surface.caps.minImageExtent = VkExtent2D{16, 8};
    SwapChainRequest request = Request(PresentMode::Fifo, 3);
    request.width = request.height = 0;
    SwapChainPlan plan = surface.Negotiate(request);
    EXPECT_TRUE(plan.ok);
    EXPECT_EQ(plan.width, 16u);
    EXPECT_EQ(plan.height, 8u);

    // A fixed surface extent is used when no size is asked; a zero extent fails.
    surface.caps = Capabilities(2, 8);
    // The request still asks for 0 x 0, so the size can come only from the surface: 800 x 600.
    plan = surface.Negotiate(request);
    EXPECT_EQ(plan.width, 800u);
    EXPECT_EQ(plan.height, 600u);
    surface.caps.currentExtent = VkExtent2D{0, 0};
    // The minimum has to be zero too. With the usual 1 x 1, clamping could lift the size above
    // zero and the failure wouldn't be reached.
    surface.caps.minImageExtent = VkExtent2D{0, 0};
    EXPECT_FALSE(surface.Negotiate(request).ok);

    // Pre-rotation with the surface turned 90 degrees: one quarter turn, width and height exchanged.
    surface.caps = Capabilities(2, 8);
    surface.caps.currentTransform = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
    // Pre-rotation needs the current transform to be among the supported ones as well. The last
    // case of this test removes it from this mask and keeps currentTransform turned.
    surface.caps.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR | VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
    request = Request(PresentMode::Fifo, 3);
    request.preRotate = true;
    plan = surface.Negotiate(request);
    EXPECT_EQ(plan.quarterTurns, 1u);
    EXPECT_EQ(plan.preTransform, u32(VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR));
    // The requested 640 x 480 becomes 480 x 640. The requested size is also preferred to the
    // surface's fixed 800 x 600.
    EXPECT_EQ(plan.width, 480u);
    EXPECT_EQ(plan.height, 640u);
    EXPECT_TRUE(messages.Has("[RHI] swapchain pre-rotation: surface transform 0x2, drawn turned 1 quarter(s), images 480x640"))
        << messages.All();
    // Without pre-rotation the identity transform is used and nothing turns.
    request.preRotate = false;
    plan = surface.Negotiate(request);
    EXPECT_EQ(plan.quarterTurns, 0u);
    EXPECT_EQ(plan.preTransform, u32(VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR));
    EXPECT_EQ(plan.usage, VkImageUsageFlags(VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT));
    // A turned surface whose turn the swap chain may not use: drawn unturned, at the size asked.
    request.preRotate = true;
    surface.caps.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    plan = surface.Negotiate(request);
    EXPECT_EQ(plan.quarterTurns, 0u);
    EXPECT_EQ(plan.preTransform, u32(VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR));
    EXPECT_EQ(plan.width, 640u);
    EXPECT_EQ(plan.height, 480u);
}

// --- acquire on a stand-in driver ---

namespace
{
    // Vulkan entry points are plain function pointers with no room for test state, so the counters
    // live at namespace scope.
    int g_acquireCalls = 0;
    int g_createCalls = 0;
    VkResult VKAPI_PTR AcquireOutOfDate(VkDevice, VkSwapchainKHR, uint64_t, VkSemaphore, VkFence, uint32_t*)
    {
        ++g_acquireCalls;
        return VK_ERROR_OUT_OF_DATE_KHR;
    }
    // Fails on purpose: an attempt to rebuild is counted, and no handle is written that the swap
    // chain could go on to use.
    VkResult VKAPI_PTR CreateSwapchainCounted(VkDevice, const VkSwapchainCreateInfoKHR*, const VkAllocationCallbacks*,
                                              VkSwapchainKHR*)
    {
        ++g_createCalls;
        return VK_ERROR_INITIALIZATION_FAILED;
    }
} // namespace

TEST(VkSwapChainAcquire, OutOfDateWithoutPreRotationIsReportedEveryTime)
{
    g_acquireCalls = 0; // the stand-in entry points count per process; a repeated run starts again
    g_createCalls = 0;
    VkApi api;
    api.vkAcquireNextImageKHR = &AcquireOutOfDate;
    api.vkCreateSwapchainKHR = &CreateSwapchainCounted;
    VkDeviceImpl device(core::DefaultAllocator());
    // The device keeps a pointer to the table, so api is declared before it and is destroyed after
    // it.
    device.api = &api;
    SwapChainDesc desc;
    desc.preRotate = false;
    VkSwapChainImpl swapChain(&device, VK_NULL_HANDLE, desc);
    // A swap chain that exists, with its semaphores, as after a successful creation.
    swapChain.m_swapchain = reinterpret_cast<VkSwapchainKHR>(u64(0x1000));
    swapChain.m_acquireSemaphores.PushBack(reinterpret_cast<VkSemaphore>(u64(0x2000)));
    swapChain.m_renderFinishedSemaphores.PushBack(reinterpret_cast<VkSemaphore>(u64(0x3000)));
    // Repeating the call shows that the driver is asked afresh each time: three results, three
    // driver calls and no creation in between.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(swapChain.acquireNextImage(), kSwapChainOutOfDate);
    EXPECT_EQ(g_acquireCalls, 3);
    EXPECT_EQ(g_createCalls, 0) << "the swap chain never rebuilds itself without pre-rotation";

    // No semaphores (a failed rebuild): out of date without calling the driver.
    swapChain.m_acquireSemaphores.Clear();
    EXPECT_EQ(swapChain.acquireNextImage(), kSwapChainOutOfDate);
    EXPECT_EQ(g_acquireCalls, 3);
    // The made-up handles are taken out before swapChain goes out of scope, so none of them is
    // left for its clean-up.
    swapChain.m_swapchain = VK_NULL_HANDLE;
    swapChain.m_renderFinishedSemaphores.Clear();
}

namespace
{
    // What the last vkQueueSubmit was given, and what it answers.
    struct SubmitRecord
    {
        // Counts up across submissions, whereas the lists below are replaced by each one. An
        // unchanged count therefore shows that a call never reached the driver.
        int calls = 0;
        std::vector<VkSemaphore> waits;
        std::vector<VkPipelineStageFlags> waitStages;
        std::vector<u64> waitValues;
        std::vector<VkSemaphore> signals;
        std::vector<u64> signalValues;
        u32 commandBuffers = 0;
        VkResult answer = VK_SUCCESS;
    };
    SubmitRecord g_submit;
    // Copies the arrays, since the pointers in a submit info need to stay valid only during the
    // call. It reads one submit info and expects the timeline structure to come first on its pNext
    // chain.
    VkResult VKAPI_PTR RecordSubmit(VkQueue, uint32_t, const VkSubmitInfo* info, VkFence)
    {
        ++g_submit.calls;
        const auto* timeline = static_cast<const VkTimelineSemaphoreSubmitInfo*>(info->pNext);
        g_submit.waits.assign(info->pWaitSemaphores, info->pWaitSemaphores + info->waitSemaphoreCount);
        g_submit.waitStages.assign(info->pWaitDstStageMask, info->pWaitDstStageMask + info->waitSemaphoreCount);
        // The length comes from the timeline structure's own count, not from the semaphore count,
        // so a mismatch between the two would show in the comparisons.
        g_submit.waitValues.assign(timeline->pWaitSemaphoreValues,
                                   timeline->pWaitSemaphoreValues + timeline->waitSemaphoreValueCount);
        g_submit.signals.assign(info->pSignalSemaphores, info->pSignalSemaphores + info->signalSemaphoreCount);
        g_submit.signalValues.assign(timeline->pSignalSemaphoreValues,
                                     timeline->pSignalSemaphoreValues + timeline->signalSemaphoreValueCount);
        g_submit.commandBuffers = info->commandBufferCount;
        return g_submit.answer;
    }
    template <class T>
    T Handle(u64 value)
    {
        return reinterpret_cast<T>(value);
    }
} // namespace

// A frame's submission waits for the fences' values at every stage and for the image's acquisition
// before colour output, and signals its fence value and the image's render-finished semaphore; a
// lost device is marked.
TEST(VkQueueSubmitFrame, WaitsForTheAcquireBeforeColourOutputAndSignalsRenderFinished)
{
    g_submit = SubmitRecord{}; // the stand-in entry point records per process; a repeated run starts again
    VkApi api;
    api.vkQueueSubmit = &RecordSubmit;
    VkDeviceImpl device(core::DefaultAllocator());
    device.api = &api;
    VkQueueImpl queue(&device, Handle<VkQueue>(0x10), QueueType::Graphics, 0, 1.0f);
    VkFenceImpl waited(&api), signalled(&api);
    waited.semaphore = Handle<VkSemaphore>(0x100);
    signalled.semaphore = Handle<VkSemaphore>(0x200);
    VkCommandBufferImpl commands(Handle<VkCommandBuffer>(0x300));
    CommandBuffer* buffers[1] = {&commands};
    Fence* waits[1] = {&waited};
    const u64 values[1] = {7};
    SwapChainDesc desc;
    VkSwapChainImpl swapChain(&device, VK_NULL_HANDLE, desc);
    // Each list gets a single semaphore, so the handles expected below are the only ones the swap
    // chain can supply.
    swapChain.m_acquireSemaphores.PushBack(Handle<VkSemaphore>(0x2000));
    swapChain.m_renderFinishedSemaphores.PushBack(Handle<VkSemaphore>(0x3000));

    queue.submitFrame(Span<CommandBuffer* const>(buffers, 1), &swapChain, Span<Fence* const>(waits, 1),
                      Span<const u64>(values, 1), &signalled, 9);
    ASSERT_EQ(g_submit.calls, 1);
    EXPECT_EQ(g_submit.commandBuffers, 1u);
    EXPECT_EQ(g_submit.waits, (std::vector<VkSemaphore>{Handle<VkSemaphore>(0x100), Handle<VkSemaphore>(0x2000)}));
    EXPECT_EQ(g_submit.waitStages, (std::vector<VkPipelineStageFlags>{VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                                                      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT}));
    // The lists run in parallel: entry 0 is the fence's timeline semaphore with value 7, entry 1
    // the acquire semaphore. That one is binary, so Vulkan ignores its value, but a 0 must fill
    // the place to keep the counts equal. The signal side does the same with 9 and 0.
    EXPECT_EQ(g_submit.waitValues, (std::vector<u64>{7, 0}));
    EXPECT_EQ(g_submit.signals, (std::vector<VkSemaphore>{Handle<VkSemaphore>(0x200), Handle<VkSemaphore>(0x3000)}));
    EXPECT_EQ(g_submit.signalValues, (std::vector<u64>{9, 0}));

    // Without a swap chain only the fence is signalled; without a signal fence nothing is submitted.
    queue.submit(Span<CommandBuffer* const>(buffers, 1), &signalled, 10);
    ASSERT_EQ(g_submit.calls, 2);
    EXPECT_TRUE(g_submit.waits.empty());
    EXPECT_EQ(g_submit.signals, (std::vector<VkSemaphore>{Handle<VkSemaphore>(0x200)}));
    EXPECT_EQ(g_submit.signalValues, (std::vector<u64>{10}));
    queue.submit(Span<CommandBuffer* const>(buffers, 1), nullptr, 11);
    EXPECT_EQ(g_submit.calls, 2);

    // Checked before the driver's answer changes, so the loss seen afterwards can come only from
    // the submission that follows.
    EXPECT_FALSE(device.IsLost());
    g_submit.answer = VK_ERROR_DEVICE_LOST;
    queue.submitFrame(Span<CommandBuffer* const>(buffers, 1), &swapChain, {}, {}, &signalled, 12);
    EXPECT_TRUE(device.IsLost());
    // The record outlives this test, so the answer is set back to success for whatever submits
    // next.
    g_submit.answer = VK_SUCCESS;
    swapChain.m_acquireSemaphores.Clear();
    swapChain.m_renderFinishedSemaphores.Clear();
}
