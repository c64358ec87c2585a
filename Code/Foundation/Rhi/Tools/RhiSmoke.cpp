// rhi_smoke: makes a graphics device, renders a number of cleared frames into a window of fixed
// size and prints the adapter's name and the device statistics.
//
//   rhi_smoke --null-gpu [--frames N] [--gpu-validation]
//
// With --gpu-validation the null backend is wrapped in the validation layer here (the player's
// null path never is), so a correct frame sequence shows that the layer stays silent.

#include "Core/Platform/Platform.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Null/NullBackend.h"
#include "Rhi/Validation/Validation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
    // A window of 1280x720 pixels that is never minimised; the handle only has to be non-null.
    class SmokeWindow final : public rhi::NativeWindow
    {
    public:
        rhi::NativeWindowHandle NativeHandle() override
        {
            rhi::NativeWindowHandle handle;
            handle.window = this;
            return handle;
        }
        u32 Width() override { return 1280; }
        u32 Height() override { return 720; }
        u32 PixelWidth() override { return 1280; }
        u32 PixelHeight() override { return 720; }
        bool IsMinimized() override { return false; }
    };

    int Usage()
    {
        std::fprintf(stderr, "usage: rhi_smoke --null-gpu [--frames N] [--gpu-validation]\n");
        return 2;
    }

    core::Result<core::UniquePtr<rhi::GraphicsDevice>> MakeDevice(bool validation)
    {
        if (!validation)
            return rhi::CreateNullGraphicsDevice(2);
        rhi::Backend* backend = nullptr;
        if (rhi::CreateNullBackend(&backend, core::DefaultAllocator()) != rhi::ErrorCode::Ok)
            return rhi::ErrorCode::Unknown;
        rhi::Backend* validated = rhi::CreateValidatedBackend(backend, core::DefaultAllocator());
        if (validated == nullptr)
        {
            backend->destroy();
            return rhi::ErrorCode::Unknown;
        }
        return rhi::GraphicsDevice::FromBackend(validated, 2, rhi::DeviceLimits());
    }
} // namespace

int main(int argc, char** argv)
{
    bool nullGpu = false;
    bool validation = false;
    long frames = 60;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--null-gpu") == 0)
            nullGpu = true;
        else if (std::strcmp(argv[i], "--gpu-validation") == 0)
            validation = true;
        else if (std::strcmp(argv[i], "--no-gpu-validation") == 0)
            validation = false;
        else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
        {
            char* end = nullptr;
            frames = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || frames < 0 || frames > 1000000)
                return Usage();
        }
        else
            return Usage();
    }
    // Only the null backend is part of this build.
    if (!nullGpu)
        return Usage();

    auto device = MakeDevice(validation);
    if (!device)
    {
        std::fprintf(stderr, "rhi_smoke: failed to create the graphics device\n");
        return 1;
    }
    rhi::GraphicsDevice& graphics = *device.Value();

    SmokeWindow window;
    long presented = 0;
    {
        auto renderWindow = graphics.CreateRenderWindow(&window, rhi::SwapChainSettings());
        if (!renderWindow)
        {
            std::fprintf(stderr, "rhi_smoke: failed to create the render window\n");
            return 1;
        }
        for (long frame = 0; frame < frames; ++frame)
        {
            renderWindow.Value()->Resize();
            rhi::RenderFrame renderFrame = renderWindow.Value()->Acquire();
            if (renderFrame.valid)
            {
                renderFrame.Clear(0.08f, 0.09f, 0.12f, 1.0f);
                renderWindow.Value()->Present(renderFrame);
                ++presented;
            }
            graphics.AdvanceFrame();
        }
    }

    std::printf("%s\n", graphics.adapterInfo().name.CStr());
    std::printf("frames: %ld\n", presented);
    rhi::DeviceStatistics statistics = graphics.device()->GetStatistics();
    for (u32 i = 0; i < rhi::kDeviceStatisticCount; ++i)
        std::printf("%s: %llu\n", rhi::DeviceStatisticName(i),
                    static_cast<unsigned long long>(rhi::DeviceStatisticValue(statistics, i)));
    std::fflush(stdout);
    return presented == frames ? 0 : 1;
}
