// A swap chain on a real X11 window (a virtual X server in the test run), with the validation layer on.

#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "VkTestSupport.h"

#include <cstdlib>

#if RHI_VULKAN_TEST_X11
#include <X11/Xlib.h>
#endif

using namespace rhi;

TEST(VkWindowed, SwapChainOnAnX11Window)
{
    if (std::getenv("RHI_VULKAN_WINDOWED") == nullptr)
        GTEST_SKIP() << "needs an X server: runs as RhiVulkanWindowed under xvfb-run";
    VKTEST_REQUIRE_LAVAPIPE();
#if !RHI_VULKAN_TEST_X11
    GTEST_SKIP() << "built without Xlib (libx11-dev)";
#else
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display";
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 200, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);

    vktest::Messages messages;
    {
        GraphicsDeviceOptions options;
        options.backend = BackendKind::Vulkan;
        options.validation = true;
        auto result = CreateGraphicsDevice(options);
        ASSERT_TRUE(result) << messages.All();
        GraphicsDevice& graphics = *result.Value();
        Device* device = graphics.device();

        Surface* surface = nullptr;
        ASSERT_EQ(graphics.backend()->createSurface(reinterpret_cast<void*>(window), display, &surface, kWindowSystemX11),
                  ErrorCode::Ok)
            << messages.All();
        SwapChainDesc desc;
        desc.width = 320;
        desc.height = 200;
        desc.format = TextureFormat::BGRA8UnormSrgb;
        desc.presentMode = PresentMode::Fifo;
        desc.imageCount = 3;
        desc.alternateViewFormat = TextureFormat::BGRA8Unorm;
        SwapChain* swapChain = nullptr;
        ASSERT_EQ(device->CreateSwapChain(surface, desc, &swapChain), ErrorCode::Ok) << messages.All();
        EXPECT_EQ(swapChain->format(), TextureFormat::BGRA8UnormSrgb);
        EXPECT_EQ(swapChain->imageCount(), 3u);
        EXPECT_EQ(swapChain->width(), 320u);
        EXPECT_EQ(swapChain->height(), 200u);
        EXPECT_EQ(swapChain->alternateViewFormat(), TextureFormat::BGRA8Unorm);
        EXPECT_EQ(messages.Count("[RHI] swapchain present mode: requested FIFO, chosen FIFO; 3 images"), 1)
            << messages.All();
        EXPECT_EQ(messages.Count("[RHI] swapchain surface format: requested B8G8R8A8_SRGB, negotiated B8G8R8A8_SRGB"), 1);
        EXPECT_EQ(messages.Count("[RHI] swapchain alternate view format B8G8R8A8_UNORM: honoured as B8G8R8A8_UNORM"), 1);

        EXPECT_EQ(swapChain->acquireNextImage(), ErrorCode::Ok);
        ASSERT_NE(swapChain->currentTexture(), nullptr);
        ASSERT_NE(swapChain->currentTextureView(), nullptr);
        ASSERT_NE(swapChain->currentAlternateView(), nullptr);
        EXPECT_EQ(swapChain->currentAlternateView()->desc.format, TextureFormat::BGRA8Unorm);
        EXPECT_EQ(swapChain->currentTexture()->desc.width, 320u);

        XResizeWindow(display, window, 480, 360);
        XSync(display, False);
        EXPECT_EQ(swapChain->resize(480, 360), ErrorCode::Ok) << messages.All();
        EXPECT_EQ(swapChain->width(), 480u);
        EXPECT_EQ(swapChain->height(), 360u);
        EXPECT_EQ(swapChain->currentTexture()->desc.width, 480u);

        device->DestroySwapChain(&swapChain);
        device->DestroySurface(&surface);
        EXPECT_EQ(surface, nullptr);
    }
    EXPECT_EQ(messages.Count("[Vulkan ERROR]"), 0) << messages.All();
    XDestroyWindow(display, window);
    XCloseDisplay(display);
#endif
}
