// The markup build of the frame benchmark's screen without a GPU or fonts: 40 panels of 24
// widgets (labels, buttons, progress bars and check boxes with three classes each, texts, values
// and checked states as attributes) built by MarkupBuilder from one text. Each iteration builds
// a new tree; the old one's teardown is left out of the time. The counters give the minor page
// faults, the user-mode cycles and the instructions per build.

#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"

#include <benchmark/benchmark.h>

#include <string>

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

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

    // The thread's user-mode count of one hardware event over the timed builds only: a shared,
    // loaded host stretches the wall time but hardly the cycles a build takes. Reads 0 where the
    // host offers no counters.
    struct ThreadCounter
    {
        int fd = -1;
        explicit ThreadCounter(u64 event)
        {
            perf_event_attr attr{};
            attr.type = PERF_TYPE_HARDWARE;
            attr.size = sizeof(attr);
            attr.config = event;
            attr.disabled = 1;
            attr.exclude_kernel = 1;
            attr.exclude_hv = 1;
            fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
        }
        ~ThreadCounter()
        {
            if (fd >= 0)
                close(fd);
        }
        void Run(bool on)
        {
            if (fd >= 0)
                ioctl(fd, on ? PERF_EVENT_IOC_ENABLE : PERF_EVENT_IOC_DISABLE, 0);
        }
        u64 Read() const
        {
            u64 value = 0;
            if (fd < 0 || read(fd, &value, sizeof(value)) != static_cast<ssize_t>(sizeof(value)))
                return 0;
            return value;
        }
    };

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
        ThreadCounter cycles(PERF_COUNT_HW_CPU_CYCLES), instructions(PERF_COUNT_HW_INSTRUCTIONS);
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
