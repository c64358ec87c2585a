// The renderer's Prepare on the null device (no GPU), merge planning and the streams written:
// - BM_PrepareFirstFrame: a first GUI frame of 40 panels of 24 widgets, each a rounded, bordered
//   box with a small fill on it (the shapes a frame of buttons, bars and labels makes), drawn once
//   into the context and prepared every iteration. The context is drawn again untimed each time,
//   so each Prepare meets records no earlier frame replayed: what a cold frame's upload costs.
// - BM_PrepareWidgetFrame/N: N such widgets in panels of 24, each widget's box and fill batches of
//   their own (as a widget's box and label's text are), prepared again every iteration: the plan
//   folds the boxes and the fills into few batches, searching for covers for every batch, at N and
//   4N widgets.
// Counters give the thread's user-mode cycles and instructions per Prepare (0 where the host
// offers no counters) and the batches drawn.

#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Null/NullBackend.h"
#include "VectorGraphics/VGContext.h"
#include "GuiGpu/VGRenderSystem.h"
#include "GuiGpu/VGRenderer.h"

#include "BenchmarkSupport/ThreadCounter.h"

#include <benchmark/benchmark.h>

namespace
{
    using namespace vg;

    void DrawScreen(VGContext& c)
    {
        const f32 radii[4] = {3, 3, 3, 3};
        const f32 widths[4] = {1, 1, 1, 1};
        const Color borders[4] = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
        c.BeginFrame();
        for (int p = 0; p < 40; ++p)
        {
            const f32 px = f32(p % 8) * 160.0f, py = f32(p / 8) * 144.0f;
            c.DrawBox({px, py, 160, 144}, radii, Color(0.2f, 0.3f, 0.4f, 1), widths, borders);
            for (int s = 0; s < 24; ++s)
            {
                const f32 x = px + 4.0f + f32(s % 4) * 38.0f, y = py + 4.0f + f32(s / 4) * 23.0f;
                c.DrawBox({x, y, 36, 20}, radii, Color(f32(s % 7) / 7.0f, 0.4f, 0.5f, 1), widths, borders);
                c.FillRect({x + 4, y + 6, 20, 8}, Color(1, 1, 1, 1));
            }
        }
        c.FlushBatch();
    }

    // N widgets, each flushed: its box and its fill are batches of their own, by turns.
    void DrawWidgets(VGContext& c, int widgets)
    {
        const f32 radii[4] = {3, 3, 3, 3};
        const f32 widths[4] = {1, 1, 1, 1};
        const Color borders[4] = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
        c.BeginFrame();
        for (int w = 0; w < widgets; ++w)
        {
            const int p = w / 24, s = w % 24;
            const f32 px = f32(p % 8) * 160.0f, py = f32(p / 8) * 144.0f;
            if (s == 0)
                c.DrawBox({px, py, 160, 144}, radii, Color(0.2f, 0.3f, 0.4f, 1), widths, borders);
            const f32 x = px + 4.0f + f32(s % 4) * 38.0f, y = py + 4.0f + f32(s / 4) * 23.0f;
            c.DrawBox({x, y, 36, 20}, radii, Color(f32(s % 7) / 7.0f, 0.4f, 0.5f, 1), widths, borders);
            c.FillRect({x + 4, y + 6, 20, 8}, Color(1, 1, 1, 1));
            c.FlushBatch();
        }
        c.FlushBatch();
    }

    // A null device with the renderer's shader modules, released at the end of its scope.
    struct NullRig
    {
        rhi::Backend* backend = nullptr;
        rhi::Device* device = nullptr;
        rhi::ShaderModule* modules[kShaderCount] = {};
        VGShaderSet shaders;

        bool Start()
        {
            if (rhi::CreateNullBackend(&backend, core::DefaultAllocator()) != core::ErrorCode::Ok || backend == nullptr ||
                backend->enumerateAdapters().Size() == 0 ||
                backend->enumerateAdapters()[0]->CreateDevice(rhi::DeviceDesc(), &device) != core::ErrorCode::Ok)
                return false;
            for (u32 i = 0; i < kShaderCount; ++i)
            {
                rhi::ShaderModuleDesc desc;
                desc.entryPoint = "main";
                device->CreateShaderModule(desc, &modules[i]);
                shaders.modules[i] = modules[i];
            }
            return true;
        }
        ~NullRig()
        {
            if (device != nullptr)
            {
                for (rhi::ShaderModule*& module : modules)
                    device->DestroyShaderModule(&module);
                device->destroy();
            }
            if (backend != nullptr)
                backend->destroy();
        }
    };

    // One prepare of the list into a slot, its cycles and instructions counted.
    struct CountedPrepare
    {
        bench::ThreadCounter cycles{PERF_COUNT_HW_CPU_CYCLES};
        bench::ThreadCounter instructions{PERF_COUNT_HW_INSTRUCTIONS};
        u32 batches = 0;

        void Run(VGRenderer& renderer, VGContext& context, u32 slot)
        {
            cycles.Run(true);
            instructions.Run(true);
            const VGSurfaceDraw draw = renderer.Prepare(context, slot, 1280, 720);
            instructions.Run(false);
            cycles.Run(false);
            batches = draw.batchCount;
            benchmark::DoNotOptimize(draw);
        }
        void Report(benchmark::State& state)
        {
            const double n = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
            state.counters["batches"] = static_cast<double>(batches);
            state.counters["kcycles"] = static_cast<double>(cycles.Read()) / n / 1000.0;
            state.counters["kinstructions"] = static_cast<double>(instructions.Read()) / n / 1000.0;
        }
    };

    // The renderer on a null device, or null with the row skipped.
    bool StartRenderer(benchmark::State& state, NullRig& rig, VGRenderer& renderer)
    {
        if (!rig.Start())
        {
            state.SkipWithError("no null device");
            return false;
        }
        if (renderer.Init(rig.device, rig.shaders, rhi::TextureFormat::RGBA8UnormSrgb, 2, VGMsaaConfig()) != core::ErrorCode::Ok)
        {
            state.SkipWithError("the renderer did not start");
            return false;
        }
        return true;
    }

    void BM_PrepareWidgetFrame(benchmark::State& state)
    {
        NullRig rig;
        VGRenderer renderer;
        if (!StartRenderer(state, rig, renderer))
            return;
        VGContext context;
        context.SetBoxShader(true);
        DrawWidgets(context, static_cast<int>(state.range(0)));
        CountedPrepare prepare;
        u32 frame = 0;
        for (auto _ : state)
        {
            const u32 slot = frame++ % 2;
            renderer.BeginFrame(slot);
            prepare.Run(renderer, context, slot);
        }
        prepare.Report(state);
        state.counters["list_batches"] = static_cast<double>(context.batches.Size());
    }
    BENCHMARK(BM_PrepareWidgetFrame)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

    void BM_PrepareFirstFrame(benchmark::State& state)
    {
        NullRig rig;
        VGRenderer renderer;
        if (!StartRenderer(state, rig, renderer))
            return;
        VGContext context;
        context.SetBoxShader(true);
        CountedPrepare prepare;
        u32 frame = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            DrawScreen(context);
            const u32 slot = frame++ % 2;
            renderer.BeginFrame(slot);
            state.ResumeTiming();
            prepare.Run(renderer, context, slot);
        }
        prepare.Report(state);
    }
    BENCHMARK(BM_PrepareFirstFrame)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
