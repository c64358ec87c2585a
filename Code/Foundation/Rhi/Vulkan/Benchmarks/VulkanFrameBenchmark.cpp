// Frames per second of the frame protocol on Vulkan in a 640 x 480 X11 window with immediate
// presentation: (a) clear and present, (b) 10,000 small triangles in one draw, and vkcube in the same
// run as the peer, timed at two frame counts so that its start-up cancels out. Without an X display
// the program runs itself again under a virtual X server (xvfb-run).

#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"

#include <benchmark/benchmark.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace rhi;

namespace
{
    // Both the X window and the sizes that X11Window reports use these values. TimeVkcube spells
    // the same size out as text in its command line, so a change here must be made there too for
    // the two to stay comparable.
    constexpr u32 kWidth = 640, kHeight = 480;

    // Adapts an Xlib window to the interface CreateRenderWindow takes. It owns neither handle;
    // Presenter closes both. Logical and pixel sizes are the same constants, so no display scaling
    // is applied and a resize would not be noticed.
    class X11Window final : public NativeWindow
    {
    public:
        X11Window(Display* display, Window window) : m_display(display), m_window(window) {}
        NativeWindowHandle NativeHandle() override
        {
            // An X11 Window is an integer id, not an address. The cast only carries it through a
            // pointer-sized field, so it must be cast back and never dereferenced.
            return NativeWindowHandle{kWindowSystemX11, m_display, reinterpret_cast<void*>(m_window)};
        }
        u32 Width() override { return kWidth; }
        u32 Height() override { return kHeight; }
        u32 PixelWidth() override { return kWidth; }
        u32 PixelHeight() override { return kHeight; }
        bool IsMinimized() override { return false; }

    private:
        Display* m_display;
        Window m_window;
    };

    // Reads the whole file as raw bytes. A file that cannot be opened yields an empty vector
    // rather than an error.
    std::vector<u8> LoadShader(const char* name)
    {
        std::ifstream file(std::string(RHI_VULKAN_SHADER_DIR) + "/" + name + ".spv", std::ios::binary);
        return std::vector<u8>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // A window, a device without validation and a render window presenting immediately.
    struct Presenter
    {
        Display* display = nullptr;
        Window window = 0;
        X11Window* native = nullptr;
        core::UniquePtr<GraphicsDevice> graphics;
        core::UniquePtr<RenderWindow> renderWindow;

        // Null when ready, else what is missing.
        const char* Open()
        {
            display = XOpenDisplay(nullptr);
            if (display == nullptr)
                return "no X display";
            window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, 0, 0, 0);
            XMapWindow(display, window);
            // Xlib queues requests on the client side. XSync sends them and waits until the server
            // has processed them, so the window exists before Vulkan is given its id.
            XSync(display, False);
            native = new X11Window(display, window);
            GraphicsDeviceOptions options;
            options.backend = BackendKind::Vulkan;
            auto device = CreateGraphicsDevice(options);
            if (!device)
                return "no Vulkan device";
            graphics = std::move(device.Value());
            SwapChainSettings settings;
            settings.format = TextureFormat::BGRA8Unorm;
            settings.presentMode = PresentMode::Immediate;
            auto made = graphics->CreateRenderWindow(native, settings);
            if (!made)
                return "no swap chain for the window";
            renderWindow = std::move(made.Value());
            return nullptr;
        }
        // Also cleans up after an Open that stopped halfway, which is why graphics and display are
        // tested first. The GPU is drained, then things go in reverse order of creation: the
        // render window before its device, both before the native window they were given, and the
        // X connection last.
        ~Presenter()
        {
            if (graphics)
                graphics->device()->WaitIdle();
            renderWindow.Reset();
            graphics.Reset();
            delete native;
            if (display != nullptr)
            {
                XDestroyWindow(display, window);
                XCloseDisplay(display);
            }
        }
    };

    // Timed loop shared by both Vulkan benchmarks. Each pass acquires a frame, lets draw record
    // into it, presents it and then advances the device's frame, in that order.
    template <class Draw>
    void PresentFrames(benchmark::State& state, Presenter& presenter, Draw&& draw)
    {
        for (auto _ : state)
        {
            RenderFrame frame = presenter.renderWindow->Acquire();
            if (!frame.valid)
                continue;
            draw(frame);
            presenter.renderWindow->Present(frame);
            presenter.graphics->AdvanceFrame();
        }
        // The timer stops when the loop ends, so this wait is not measured. It lets callers
        // destroy what their draw callable used once this function returns.
        presenter.graphics->device()->WaitIdle();
        // A rate counter is divided by elapsed time, which is wall time here because of
        // UseRealTime: 6000 iterations in 2 seconds report 3000.
        state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    }

    void ClearAndPresent(benchmark::State& state)
    {
        // The framework may call this function several times while it searches for an iteration
        // count. Each call builds its own window and device, outside the timed loop.
        Presenter presenter;
        if (const char* missing = presenter.Open())
        {
            state.SkipWithError(missing);
            return;
        }
        PresentFrames(state, presenter, [](RenderFrame& frame) { frame.Clear(0.08f, 0.09f, 0.12f, 1.0f); });
    }
    // Wall time is used because CPU time would leave out periods when the thread is blocked
    // waiting. The iteration count grows until a run lasts about 2 seconds.
    BENCHMARK(ClearAndPresent)->Name("VulkanFrame/ClearAndPresent")->UseRealTime()->MinTime(2.0);

    void TenThousandTriangles(benchmark::State& state)
    {
        Presenter presenter;
        if (const char* missing = presenter.Open())
        {
            state.SkipWithError(missing);
            return;
        }
        Device* device = presenter.graphics->device();
        std::vector<u8> vertexCode = LoadShader("ManyVS"), fragmentCode = LoadShader("ManyPS");
        ShaderModuleDesc vertexDesc, fragmentDesc;
        // The span only views the vector's bytes, so vertexCode and fragmentCode must stay alive
        // until the modules are created.
        vertexDesc.code = Span<const u8>(vertexCode.data(), vertexCode.size());
        vertexDesc.entryPoint = "VSMain";
        fragmentDesc.code = Span<const u8>(fragmentCode.data(), fragmentCode.size());
        fragmentDesc.entryPoint = "PSMain";
        ShaderModule* vertex = nullptr;
        ShaderModule* fragment = nullptr;
        PipelineLayout* layout = nullptr;
        RenderPipeline* pipeline = nullptr;
        device->CreateShaderModule(vertexDesc, &vertex);
        device->CreateShaderModule(fragmentDesc, &fragment);
        device->CreatePipelineLayout(PipelineLayoutDesc{}, &layout);
        ColorTargetState target;
        // Must match the swap chain format chosen in Presenter::Open, since the pipeline draws
        // straight into the window's frames.
        target.format = TextureFormat::BGRA8Unorm;
        target.writeMask = ColorWriteMask::All;
        RenderPipelineDesc desc;
        desc.layout = layout;
        desc.vertex.module = vertex;
        desc.hasFragment = true;
        desc.fragment.module = fragment;
        desc.colorTargets = Span<const ColorTargetState>(&target, 1);
        desc.topology = PrimitiveTopology::TriangleList;
        desc.depthClip = true;
        desc.sampleCount = 1;
        // All bits set, so the mask discards no sample.
        desc.sampleMask = ~0u;
        if (device->CreateRenderPipeline(desc, &pipeline) != ErrorCode::Ok)
            state.SkipWithError("the triangle pipeline could not be made");
        else
            PresentFrames(state, presenter, [&](RenderFrame& frame) {
                // Same clear colour as ClearAndPresent, so the two benchmarks differ by the pass
                // and its draw.
                frame.BeginClearPass(0.08f, 0.09f, 0.12f, 1.0f);
                frame.pass->setPipeline(pipeline);
                frame.pass->setViewport(0, 0, static_cast<f32>(frame.width), static_cast<f32>(frame.height), 0, 1);
                frame.pass->setScissor(0, 0, frame.width, frame.height);
                // 30,000 vertices as a triangle list make 10,000 triangles in one instance. No
                // vertex buffer is bound and the layout is empty, so the vertex shader has to
                // produce positions without either.
                frame.pass->draw(30000, 1, 0, 0);
                frame.EndPass();
            });
        device->WaitIdle();
        // These objects belong to the presenter's device, so they are destroyed here, before
        // presenter leaves scope and takes the device with it.
        device->DestroyRenderPipeline(&pipeline);
        device->DestroyPipelineLayout(&layout);
        device->DestroyShaderModule(&vertex);
        device->DestroyShaderModule(&fragment);
    }
    BENCHMARK(TenThousandTriangles)->Name("VulkanFrame/TenThousandTriangles")->UseRealTime()->MinTime(2.0);

    // Seconds vkcube takes for `frames` frames, or a negative value when it cannot run.
    double TimeVkcube(u32 frames)
    {
        // Present mode 0 is Vulkan's immediate mode, matching the swap chain settings above.
        // Output is discarded so that it does not mix with the benchmark report.
        std::string command = "vkcube --present_mode 0 --width 640 --height 480 --c " + std::to_string(frames) +
                              " >/dev/null 2>&1";
        auto start = std::chrono::steady_clock::now();
        int status = std::system(command.c_str());
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return status == 0 ? seconds : -1.0;
    }

    void Vkcube(benchmark::State& state)
    {
        // Checked separately so that a missing program gets its own message, distinct from one
        // that is installed but fails.
        if (std::system("command -v vkcube >/dev/null 2>&1") != 0)
        {
            state.SkipWithError("vkcube (package vulkan-tools) is not installed: the peer is skipped");
            return;
        }
        constexpr u32 kShort = 100, kLong = 600;
        double fps = 0;
        for (auto _ : state)
        {
            double shortRun = TimeVkcube(kShort);
            double longRun = TimeVkcube(kLong);
            // A failed long run returns -1, which is below any valid short time, so the second
            // test catches it. That test also keeps the divisor below positive.
            if (shortRun < 0 || longRun <= shortRun)
            {
                state.SkipWithError("vkcube did not run");
                return;
            }
            // Start-up time is in both runs and drops out of the difference. With 0.2 s of
            // start-up at 1000 fps, the runs take 0.3 s and 0.8 s: 500 / 0.5 gives 1000, whereas
            // 600 / 0.8 would give only 750.
            fps = (kLong - kShort) / (longRun - shortRun);
        }
        state.counters["fps"] = fps;
    }
    // One iteration already launches vkcube twice. The reported time covers both launches
    // including start-up, so the fps counter is the figure to compare.
    BENCHMARK(Vkcube)->Name("VulkanFrame/vkcube")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

    // Runs the program again under a virtual X server when there is no display.
    void EnsureDisplay(int argc, char** argv)
    {
        if (std::getenv("DISPLAY") != nullptr || std::getenv("RHI_BENCHMARK_UNDER_XVFB") != nullptr)
            return;
        // Set before execvp so that the new process inherits it. The check above then stops a
        // second relaunch even if DISPLAY is still unset.
        setenv("RHI_BENCHMARK_UNDER_XVFB", "1", 1);
        // The server options after -s form one argument, which xvfb-run splits itself. The
        // original argv follows as the command to run, and execvp needs the closing null pointer.
        std::vector<char*> arguments = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                        const_cast<char*>("-screen 0 1024x768x24 -noreset")};
        for (int i = 0; i < argc; ++i)
            arguments.push_back(argv[i]);
        arguments.push_back(nullptr);
        // Returns only on failure, since success replaces this process. After a failure the
        // program carries on and Presenter::Open reports the missing display.
        execvp("xvfb-run", arguments.data());
        std::fprintf(stderr, "no X display and xvfb-run could not start (package xvfb): the frame benchmarks skip\n");
    }
} // namespace

int main(int argc, char** argv)
{
    // Has to come before Initialize, which removes the flags it recognises from argv; the
    // relaunched program needs the full list.
    EnsureDisplay(argc, argv);
    // One connection stays open for the whole run: a virtual X server resets (and refuses new
    // connections for a moment) whenever its last client leaves.
    Display* keepAlive = XOpenDisplay(nullptr);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (keepAlive != nullptr)
        XCloseDisplay(keepAlive);
    return 0;
}
