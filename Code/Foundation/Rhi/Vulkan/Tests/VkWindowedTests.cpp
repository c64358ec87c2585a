// A swap chain on a real X11 window (a virtual X server in the test run), with the validation layer on.

#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "VkTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#if RHI_VULKAN_TEST_X11
#include <X11/Xlib.h>
#endif

using namespace rhi;

// Drives the swap chain directly through the device: create, acquire, resize and destroy, without
// the render window that the second test uses.
TEST(VkWindowed, SwapChainOnAnX11Window)
{
    // The test is opt-in, because without an X server XOpenDisplay returns null and the assertion
    // below would fail instead of skip.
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
    // Xlib only queues requests. The sync waits until the server has handled them, so the window
    // exists there before a surface is made for it.
    XSync(display, False);

    // Declared outside the inner scope so that it still collects what the device reports while it
    // is being torn down.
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
        // An X11 Window is an integer id and not an address, so its value travels inside the void*
        // parameter, with the display passed beside it.
        ASSERT_EQ(graphics.backend()->createSurface(reinterpret_cast<void*>(window), display, &surface, kWindowSystemX11),
                  ErrorCode::Ok)
            << messages.All();
        SwapChainDesc desc;
        desc.width = 320;
        desc.height = 200;
        desc.format = TextureFormat::BGRA8UnormSrgb;
        desc.presentMode = PresentMode::Fifo;
        desc.imageCount = 3;
        // The same channel layout without the sRGB encoding, so one image can be viewed both ways.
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

        // The server must know the new size before the swap chain is rebuilt, since a Vulkan
        // surface on X11 takes its extent from the window.
        XResizeWindow(display, window, 480, 360);
        XSync(display, False);
        EXPECT_EQ(swapChain->resize(480, 360), ErrorCode::Ok) << messages.All();
        EXPECT_EQ(swapChain->width(), 480u);
        EXPECT_EQ(swapChain->height(), 360u);
        EXPECT_EQ(swapChain->currentTexture()->desc.width, 480u);

        // Vulkan requires a surface to outlive the swap chains made from it, which fixes this
        // order.
        device->DestroySwapChain(&swapChain);
        device->DestroySurface(&surface);
        EXPECT_EQ(surface, nullptr);
    }
    EXPECT_EQ(messages.Count("[Vulkan ERROR]"), 0) << messages.All();
    XDestroyWindow(display, window);
    XCloseDisplay(display);
#endif
}

#if RHI_VULKAN_TEST_X11
namespace
{
    // An Xlib window as the engine's render windows see one.
    class X11Window final : public NativeWindow
    {
    public:
        // Borrows both handles: the test that made the window also destroys it and closes the
        // display.
        X11Window(Display* display, Window window) : m_display(display), m_window(window) {}
        NativeWindowHandle NativeHandle() override
        {
            return NativeWindowHandle{kWindowSystemX11, m_display, reinterpret_cast<void*>(m_window)};
        }
        u32 Width() override { return Size().width; }
        u32 Height() override { return Size().height; }
        u32 PixelWidth() override { return Width(); }
        u32 PixelHeight() override { return Height(); }
        bool IsMinimized() override { return false; }

    private:
        // Asks the server on each call, so a resize shows up at once and no cached size can go
        // stale. The record starts zeroed, so a query that fills in nothing gives 0 by 0.
        XWindowAttributes Size()
        {
            XWindowAttributes attributes{};
            XGetWindowAttributes(m_display, m_window, &attributes);
            return attributes;
        }
        Display* m_display;
        Window m_window;
    };

    // The screen as `xwd -root` dumps it: 32-bit pixels decoded to red, green and blue.
    struct ScreenDump
    {
        u32 width = 0, height = 0;
        std::vector<u32> rgb;

        u32 At(u32 x, u32 y) const { return rgb[usize(y) * width + x]; }
    };

    // Builds the number from single bytes, so the host's own byte order does not matter: 00 00 01
    // 40 gives 320. The caller must make sure that four bytes exist from the offset on.
    u32 BigEndian(const std::vector<u8>& bytes, usize offset)
    {
        return u32(bytes[offset]) << 24 | u32(bytes[offset + 1]) << 16 | u32(bytes[offset + 2]) << 8 | bytes[offset + 3];
    }

    u32 Channel(u32 pixel, u32 mask)
    {
        // A zero mask has no lowest set bit, so the loop below would never find its end.
        if (mask == 0)
            return 0;
        // Moves the channel down to bit 0: pixel 0x14171F with mask 0xFF00 shifts by 8 and gives
        // 0x17, which is 23.
        u32 shift = 0;
        while (((mask >> shift) & 1) == 0)
            ++shift;
        return (pixel & mask) >> shift;
    }

    // False when xwd cannot be run or its output is not a 32-bit true-colour dump.
    bool DumpScreen(ScreenDump& dump)
    {
        std::FILE* pipe = popen("xwd -root -silent 2>/dev/null", "r");
        if (pipe == nullptr)
            return false;
        std::vector<u8> bytes;
        u8 buffer[65536];
        usize count = 0;
        while ((count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + count);
        // A shell that cannot find xwd exits with a nonzero status, which is caught here. The
        // fixed part of an XWD header is 100 bytes, so the fields read below all lie inside the
        // data.
        if (pclose(pipe) != 0 || bytes.size() < 100)
            return false;
        u32 headerSize = BigEndian(bytes, 0);
        u32 width = BigEndian(bytes, 16), height = BigEndian(bytes, 20);
        u32 byteOrder = BigEndian(bytes, 28), bitsPerPixel = BigEndian(bytes, 44), bytesPerLine = BigEndian(bytes, 48);
        u32 masks[3] = {BigEndian(bytes, 56), BigEndian(bytes, 60), BigEndian(bytes, 64)};
        u32 colours = BigEndian(bytes, 76);
        // The pixels come after the header and a colour map of 12 bytes an entry. A 100-byte
        // header with 256 entries puts them at 100 + 3072 = 3172.
        usize data = usize(headerSize) + usize(colours) * 12;
        if (bitsPerPixel != 32 || data + usize(bytesPerLine) * height > bytes.size())
            return false;
        dump.width = width;
        dump.height = height;
        dump.rgb.resize(usize(width) * height);
        for (u32 y = 0; y < height; ++y)
            for (u32 x = 0; x < width; ++x)
            {
                // Rows advance by bytesPerLine and not by width * 4, because a dump may pad its
                // rows.
                const u8* p = &bytes[data + usize(y) * bytesPerLine + usize(x) * 4];
                // Byte order 0 means the least significant byte comes first; otherwise the four
                // bytes are taken in reverse.
                u32 pixel = byteOrder == 0 ? (u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24)
                                           : (u32(p[3]) | u32(p[2]) << 8 | u32(p[1]) << 16 | u32(p[0]) << 24);
                // The masks say where each channel lies, so the result is 0xRRGGBB whatever order
                // the screen uses, given channels of 8 bits.
                dump.rgb[usize(y) * width + x] =
                    Channel(pixel, masks[0]) << 16 | Channel(pixel, masks[1]) << 8 | Channel(pixel, masks[2]);
            }
        return true;
    }
} // namespace
#endif

TEST(VkWindowed, FrameProtocolPresentsTheClearColour)
{
    if (std::getenv("RHI_VULKAN_WINDOWED") == nullptr)
        GTEST_SKIP() << "needs an X server: runs as RhiVulkanWindowed under xvfb-run";
    VKTEST_REQUIRE_LAVAPIPE();
#if !RHI_VULKAN_TEST_X11
    GTEST_SKIP() << "built without Xlib (libx11-dev)";
#else
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display";
    // The white background differs from the clear colour, so a pixel that no frame covered is
    // counted as wrong later.
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 240, 0, 0, 0xFFFFFF);
    XMapWindow(display, window);
    XSync(display, False);
    X11Window native(display, window);

    vktest::Messages messages;
    {
        GraphicsDeviceOptions options;
        options.backend = BackendKind::Vulkan;
        options.validation = true;
        auto result = CreateGraphicsDevice(options);
        ASSERT_TRUE(result) << messages.All();
        GraphicsDevice& graphics = *result.Value();
        SwapChainSettings settings;
        settings.format = TextureFormat::BGRA8Unorm;
        settings.presentMode = PresentMode::Fifo;
        auto made = graphics.CreateRenderWindow(&native, settings);
        ASSERT_TRUE(made) << messages.All();
        RenderWindow& renderWindow = *made.Value();

        u32 presented = 0;
        bool resized = false;
        for (u32 frameNumber = 0; frameNumber < 60; ++frameNumber)
        {
            if (frameNumber == 30)
            {
                // Shrinking the window partway through rebuilds the swap chain.
                XResizeWindow(display, window, 300, 200);
                // After this a size query through native returns 300 by 200.
                XSync(display, False);
                resized = renderWindow.Resize();
            }
            RenderFrame frame = renderWindow.Acquire();
            // A skipped frame does not raise the counter, so the check for 60 fails if even one
            // acquire gives no valid frame.
            if (!frame.valid)
                continue;
            frame.Clear(0.08f, 0.09f, 0.12f, 1.0f);
            renderWindow.Present(frame);
            graphics.AdvanceFrame();
            ++presented;
        }
        // The last frame has to be on the screen before it is dumped: first the GPU finishes, then
        // the X server works off its requests.
        graphics.device()->WaitIdle();
        XSync(display, False);
        EXPECT_TRUE(resized);
        EXPECT_EQ(renderWindow.width(), 300u);
        EXPECT_EQ(renderWindow.height(), 200u);
        EXPECT_EQ(presented, 60u);

        ScreenDump dump;
        if (!DumpScreen(dump))
            ADD_FAILURE() << "xwd (package x11-apps) could not dump the screen";
        else
        {
            // The loop below reads 300 by 200 pixels without a bounds check, so a smaller dump
            // must end the test here.
            ASSERT_GE(dump.width, 300u);
            ASSERT_GE(dump.height, 200u);
            u32 wrong = 0;
            // Eight-bit storage rounds 0.08 * 255 = 20.4 to 20, 0.09 * 255 = 22.95 to 23 and 0.12
            // * 255 = 30.6 to 31. The window was placed at (0, 0), so screen coordinates serve as
            // window coordinates.
            for (u32 y = 0; y < 200; ++y)
                for (u32 x = 0; x < 300; ++x)
                    wrong += dump.At(x, y) != (20u << 16 | 23u << 8 | 31u) ? 1 : 0;
            EXPECT_EQ(wrong, 0u) << "pixel (10, 10) is " << std::hex << dump.At(10, 10);
        }
    }
    EXPECT_EQ(messages.Count("[Vulkan ERROR]"), 0) << messages.All();
    EXPECT_EQ(messages.errors, 0) << messages.All();
    XDestroyWindow(display, window);
    XCloseDisplay(display);
#endif
}
