// The 96-item GUI frame of VectorGraphicsBenchmark (the shared generator) drawn through the GPU side
// into an 816 x 592 RGBA8 sRGB target on the CPU Vulkan driver (lavapipe, validation off): the
// surface's frame, its draw context drawing the items, Prepare (upload), recording the pass and
// submitting it. Its peer, cairo, draws the same frame onto an ARGB32 image surface. The two
// alternate within one benchmark (the machine's speed drifts, so alternating frames share its
// spells); counters give each side's median frame in milliseconds:
// - GuiGpuFrameWaitPaired: the peer row, our time including the wait for the device's fence (the
//   device's rasterising too), against cairo's whole frame; "ratio" is cairo / ours (above 1 means
//   ours is faster).
// - GuiGpuFrameThreadSpeedup: not a peer: the GUI thread's share of our frame (the wait left out,
//   the device renders meanwhile) against cairo's whole frame, which that thread would otherwise
//   spend rasterising; "speedup" is cairo / our thread's time.

#include "GuiFrame.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "RhiTesting/TestDevice.h"
#include "GuiGpu/VGRenderSystem.h"
#include "GuiGpu/VGSurface.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;
    using namespace vgbench;

    double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    double Since(Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    struct Bench : rhitesting::TestDevice
    {
        core::DirectoryFileSystem dataRoot{VG_GPU_BENCH_DATA_ROOT};
        std::unique_ptr<vg::VGRenderSystem> system;
        std::unique_ptr<vg::VGSurface> surface;
        rhi::Texture* target = nullptr;
        rhi::TextureView* view = nullptr;
        std::vector<Item> items = MakeFrame();
        u32 frame = 0;

        bool Open()
        {
            if (!OpenVulkan(false))
                return false;
            system = std::make_unique<vg::VGRenderSystem>(core::DefaultAllocator());
            if (!system->Init(device, &dataRoot, shaders::ShaderHostMode::Development))
                return false;
            surface = std::make_unique<vg::VGSurface>(core::DefaultAllocator(), device, 2, nullptr, *system->Shaders());
            rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::RGBA8UnormSrgb, kFrameWidth,
                                                                     kFrameHeight, 1, "GUI benchmark target");
            return rhitesting::MakeTarget(device, desc, target, view);
        }

        // One GUI frame, submitted; with wait, also waited for inside the timed part. Milliseconds.
        double Frame(bool wait)
        {
            const Clock::time_point start = Clock::now();
            surface->BeginFrame();
            rhi::CommandEncoder* encoder = Begin();
            if (encoder == nullptr)
                return 0.0;
            vg::VGTargetDesc desc;
            desc.width = kFrameWidth;
            desc.height = kFrameHeight;
            desc.colorFormat = static_cast<u32>(rhi::TextureFormat::RGBA8UnormSrgb);
            desc.frameIndex = frame++;
            surface->UpdatePictures(encoder, desc.frameIndex);
            vg::VGSurfaceFrame prepared = surface->PrepareWith(
                [](vg::VGContext& context, void* user) { DrawItems(context, *static_cast<std::vector<Item>*>(user)); },
                &items, desc, encoder);
            encoder->textureBarrier(target, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
            rhi::RenderPassEncoder* passEncoder = encoder->beginRenderPass(rhitesting::ClearPass(view, 1.0f));
            surface->Record(passEncoder, prepared);
            passEncoder->End();
            encoder->textureBarrier(target, rhi::ResourceState::RenderTarget, rhi::ResourceState::ShaderRead);
            Submit(encoder);
            double elapsed = Since(start);
            fence->wait(fenceValue, ~u64(0));
            if (wait)
                elapsed = Since(start);
            pool->destroyCommandEncoder(&encoder);
            pool->Reset();
            return elapsed;
        }

        ~Bench()
        {
            if (device == nullptr)
                return;
            device->WaitIdle();
            surface.reset();
            rhitesting::DestroyTarget(device, target, view);
            system.reset();
        }
    };

#if defined(VG_BENCH_CAIRO)
    struct CairoFrame
    {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kFrameWidth, kFrameHeight);
        cairo_t* cr = cairo_create(surface);
        ~CairoFrame()
        {
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        }
        double Frame(const std::vector<Item>& items)
        {
            const Clock::time_point start = Clock::now();
            DrawCairoFrame(cr, items);
            cairo_surface_flush(surface);
            benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
            return Since(start);
        }
    };
#endif

    void Paired(benchmark::State& state, bool wait)
    {
#if !defined(VG_BENCH_CAIRO)
        state.SkipWithError("cairo not installed: peer skipped");
        for (auto _ : state)
        {
        }
        (void)wait;
#else
        Bench bench;
        if (!bench.Open())
        {
            state.SkipWithError("no Vulkan device or no shader compiler");
            return;
        }
        CairoFrame cairo;
        // Warm up: pipelines, buffers, the ramp textures of the gradients.
        for (u32 i = 0; i < 4; ++i)
        {
            bench.Frame(wait);
            cairo.Frame(bench.items);
        }
        std::vector<double> ours, peer;
        for (auto _ : state)
        {
            ours.push_back(bench.Frame(wait));
            peer.push_back(cairo.Frame(bench.items));
        }
        const double o = Median(ours), p = Median(peer);
        state.counters["gpu_ms"] = o;
        state.counters["cairo_ms"] = p;
        state.counters[wait ? "ratio" : "speedup"] = o > 0.0 ? p / o : 0.0;
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(bench.items.size()));
#endif
    }

    void GuiGpuFrameThreadSpeedup(benchmark::State& state) { Paired(state, false); }
    void GuiGpuFrameWaitPaired(benchmark::State& state) { Paired(state, true); }
} // namespace

BENCHMARK(GuiGpuFrameThreadSpeedup)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(GuiGpuFrameWaitPaired)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
