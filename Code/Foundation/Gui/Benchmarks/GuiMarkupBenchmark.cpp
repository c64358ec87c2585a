// The markup build of the frame benchmark's screen without a GPU or fonts: 40 panels of 24
// widgets (labels, buttons, progress bars and check boxes with three classes each, texts, values
// and checked states as attributes) built by MarkupBuilder from one text. Each iteration builds
// a new tree; the old one's teardown is left out of the time. The counters give the minor page
// faults, the user-mode cycles and the instructions per build.

#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"

#include "BenchmarkSupport/ThreadCounter.h"

#include <benchmark/benchmark.h>

#include <string>

#include <sys/resource.h>

namespace
{
    constexpr int kPanels = 40, kPerPanel = 24, kTextColours = 47;

    std::string ScreenMarkup()
    {
        std::string text = "<Panel id=\"screen\" class=\"screen\">";
        for (int p = 0; p < kPanels; ++p)
        {
            text += "<Panel class=\"panel p" + std::to_string(p % 4) + "\">";
            for (int s = 0; s < kPerPanel; ++s)
            {
                const int n = p * kPerPanel + s;
                const std::string colour = " c" + std::to_string(n % kTextColours) + "\"";
                switch (s % 4)
                {
                case 0: text += "<Label class=\"w k-label" + colour + " text=\"L" + std::to_string(n) + "\"/>"; break;
                case 1: text += "<Button class=\"w k-button" + colour + " text=\"B" + std::to_string(n % 100) + "\"/>"; break;
                case 2:
                    text += "<ProgressBar class=\"w k-bar" + colour + " value=\"" +
                            std::to_string(static_cast<f32>((n * 7) % 11) / 10.0f) + "\"/>";
                    break;
                default:
                    text += "<CheckBox class=\"w k-check" + colour + " text=\"C\" checked=\"" +
                            (n % 3 == 0 ? "true" : "false") + "\"/>";
                    break;
                }
            }
            text += "</Panel>";
        }
        return text + "</Panel>";
    }

    // The thread's minor page faults so far: a build that faults fresh pages in pays the kernel
    // for each.
    double MinorFaults()
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return static_cast<double>(usage.ru_minflt);
    }

    void BM_BuildScreenMarkup(benchmark::State& state)
    {
        gui::RegisterGuiElementTypes();
        const std::string markup = ScreenMarkup();
        const gui::LengthContext lengths{16.0f, 16.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        core::Ref<gui::Node> built;
        double faults = 0.0;
        bench::ThreadCounter cycles(PERF_COUNT_HW_CPU_CYCLES), instructions(PERF_COUNT_HW_INSTRUCTIONS);
        for (auto _ : state)
        {
            state.PauseTiming();
            built.Reset();
            state.ResumeTiming();
            const double before = MinorFaults();
            cycles.Run(true);
            instructions.Run(true);
            {
                gui::MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, lengths);
                built = builder.Build(core::StringView(markup.data(), markup.size()));
            }
            instructions.Run(false);
            cycles.Run(false);
            benchmark::DoNotOptimize(built.Get());
            faults += MinorFaults() - before;
        }
        built.Reset();
        const double builds = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
        state.counters["page_faults"] = faults / builds;
        state.counters["kcycles"] = static_cast<double>(cycles.Read()) / builds / 1000.0;
        state.counters["kinstructions"] = static_cast<double>(instructions.Read()) / builds / 1000.0;
    }
    BENCHMARK(BM_BuildScreenMarkup)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
