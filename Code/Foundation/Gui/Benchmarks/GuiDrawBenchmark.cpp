// The first draw of a freshly built screen into a vector context, without text and without a GPU:
// 40 panels of 24 widgets each (labels without a font, buttons, progress bars and check boxes,
// every one with a rounded background), laid out once, then drawn by SceneRoot::Draw once. Every
// iteration builds and lays out a new screen untimed, so each timed draw meets nodes never drawn
// (nothing recorded to copy). The walk's own work per node (transforms, culling, boxes, the
// widgets' parts) is what it measures; the frame's text and the GPU are left to the frame benchmark.

#include "Gui/DrawContext.h"
#include "Gui/Gui.h"
#include "Gui/SceneRoot.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Ranges.h"
#include "Gui/Widgets/TextWidgets.h"
#include "VectorGraphics/VGContext.h"

#include "BenchmarkStyle.h"
#include "BenchmarkSupport/ThreadCounter.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr int kColumns = 8, kRows = 5, kPerPanel = 24;
    constexpr f32 kPanelWidth = 160.0f, kPanelHeight = 144.0f, kCellWidth = 36.0f, kCellHeight = 20.0f;

    using guibench::Style;

    void Place(gui::Node* n, f32 x, f32 y, f32 w, f32 h)
    {
        Style(n, [&](gui::ComputedStyle& s) {
            s.position = 2;
            s.left = gui::Length::Px(x);
            s.top = gui::Length::Px(y);
            s.width = gui::Length::Px(w);
            s.height = gui::Length::Px(h);
        });
    }

    void Paint(gui::Node* n, u32 seed, f32 radius)
    {
        gui::BoxStyle box(core::Color(static_cast<f32>(seed % 7) / 7.0f, 0.4f, static_cast<f32>(seed % 5) / 5.0f, 1.0f), radius,
                          radius, radius, radius);
        n->SetBoxStyle(static_cast<gui::BoxStyle&&>(box), false);
    }

    struct Screen
    {
        core::Ref<gui::Gui> gui;
        core::Ref<gui::SceneRoot> root;

        Screen()
        {
            gui = core::MakeRef<gui::Gui>(core::DefaultAllocator());
            core::Ref<gui::Gui> handed = gui;
            root = core::MakeRef<gui::SceneRoot>(core::DefaultAllocator(), static_cast<core::Ref<gui::Gui>&&>(handed));
            root->SetViewportSize(1280.0f, 720.0f);
            u32 n = 0;
            for (int p = 0; p < kColumns * kRows; ++p)
            {
                core::Ref<gui::Panel> panel = core::MakeRef<gui::Panel>(core::DefaultAllocator());
                Place(panel.Get(), static_cast<f32>(p % kColumns) * kPanelWidth, static_cast<f32>(p / kColumns) * kPanelHeight,
                      kPanelWidth, kPanelHeight);
                Paint(panel.Get(), static_cast<u32>(p), 4.0f);
                root->AddChild(panel.Get());
                for (int s = 0; s < kPerPanel; ++s, ++n)
                {
                    core::Ref<gui::Node> widget;
                    if (s % 4 == 0)
                        widget = core::MakeRef<gui::Label>(core::DefaultAllocator());
                    else if (s % 4 == 1)
                        widget = core::MakeRef<gui::Button>(core::DefaultAllocator());
                    else if (s % 4 == 2)
                    {
                        core::Ref<gui::ProgressBar> bar = core::MakeRef<gui::ProgressBar>(core::DefaultAllocator());
                        bar->SetValue(static_cast<f64>(n % 100));
                        widget = bar;
                    }
                    else
                    {
                        core::Ref<gui::CheckBox> check = core::MakeRef<gui::CheckBox>(core::DefaultAllocator());
                        check->SetChecked(n % 2 == 0);
                        widget = check;
                    }
                    Place(widget.Get(), 4.0f + static_cast<f32>(s % 4) * (kCellWidth + 2.0f),
                          4.0f + static_cast<f32>(s / 4) * (kCellHeight + 3.0f), kCellWidth, kCellHeight);
                    Paint(widget.Get(), n, 3.0f);
                    panel->AddChild(widget.Get());
                }
            }
            root->LayoutPass();
        }
    };

    void BM_FirstDraw(benchmark::State& state)
    {
        // Boxes as box records, as the GPU surface draws them.
        vg::VGContext canvas;
        canvas.SetBoxShader(true);
        u64 records = 0;
        bench::ThreadCounter cycles(PERF_COUNT_HW_CPU_CYCLES), instructions(PERF_COUNT_HW_INSTRUCTIONS);
        for (auto _ : state)
        {
            state.PauseTiming();
            Screen* screen = new Screen();
            canvas.BeginFrame();
            gui::DrawContext dc(&canvas, 1.0f);
            state.ResumeTiming();
            cycles.Run(true);
            instructions.Run(true);
            screen->root->Draw(&dc);
            instructions.Run(false);
            cycles.Run(false);
            state.PauseTiming();
            records = canvas.RecordCount();
            delete screen;
            state.ResumeTiming();
        }
        state.counters["records"] = static_cast<double>(records);
        const double draws = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
        state.counters["kcycles"] = static_cast<double>(cycles.Read()) / draws / 1000.0;
        state.counters["kinstructions"] = static_cast<double>(instructions.Read()) / draws / 1000.0;
    }
    BENCHMARK(BM_FirstDraw)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
