#include "FakeProfileSource.h"
#include "ProfilerTestSupport.h"

#include "Gui/RecordingCanvas.h"
#include "ProfilerGui/ProfilerOverlay.h"

#include <gtest/gtest.h>

namespace
{
    using profilertest::FakeProfileSource;
    using profilertest::Str;

    struct Drawn
    {
        FakeProfileSource source;
        core::Ref<profiler::ProfilerViewModel> model = core::MakeRef<profiler::ProfilerViewModel>(core::DefaultAllocator());
        core::Ref<profiler::ProfilerOverlay> overlay = core::MakeRef<profiler::ProfilerOverlay>(core::DefaultAllocator());
        explicit Drawn(gui::Float2 size)
        {
            overlay->SetSize(size);
            overlay->SetModel(core::Ref<profiler::ProfilerViewModel>(model));
            model->SetSource(&source);
        }
        std::string Draw()
        {
            gui::RecordingCanvas canvas;
            overlay->DrawContent(&canvas, gui::Rect{0, 0, overlay->GetSize().x, overlay->GetSize().y});
            return Str(canvas.Log());
        }
        static usize Count(const std::string& log, const std::string& what)
        {
            usize n = 0;
            for (usize at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
                ++n;
            return n;
        }
    };

    // The whole panel over the fixed source, every shape with its place and colour.
    TEST(ProfilerOverlayDraw, FixedSourceMatchesTheRecording)
    {
        Drawn d({640, 480});
        profilertest::FillFixedSource(d.source);
        d.overlay->Refresh();
        ASSERT_EQ(d.overlay->Lines().Size(), 3u);
        EXPECT_EQ(Str(d.overlay->Lines()[2]), "57 fps over 120 frames");
        ASSERT_EQ(d.overlay->CpuRows().Size(), 6u);
        ASSERT_EQ(d.overlay->GpuRows().Size(), 3u);
        EXPECT_EQ(d.overlay->CounterLines().Size(), 4u);
        std::string text;
        for (const core::WideString& l : d.overlay->Lines())
            text += Str(l) + "\n";
        for (const profiler::ScopeRow& r : d.overlay->CpuRows())
            text += "cpu " + Str(r.name) + " " + std::to_string(r.ms) + " " + std::to_string(r.share) + "\n";
        for (const profiler::ScopeRow& r : d.overlay->GpuRows())
            text += "gpu " + Str(r.name) + " " + std::to_string(r.ms) + " " + std::to_string(r.share) + "\n";
        for (const profiler::CounterLine& c : d.overlay->CounterLines())
            text += "counter " + Str(c.name) + " = " + Str(c.value) + "\n";
        profilertest::ExpectMatchesFile(text + "--- drawing\n" + d.Draw(), "Overlay.txt");
    }

    TEST(ProfilerOverlayDraw, EmptyPanelShowsFrameBoxOneBudgetAndNoCurves)
    {
        Drawn d({640, 480});
        const std::string log = d.Draw();
        EXPECT_EQ(Drawn::Count(log, "DrawBox"), 1u);
        EXPECT_EQ(Drawn::Count(log, "DrawLine"), 1u); // the 16.667 ms budget under the 20 ms scale
        EXPECT_EQ(Drawn::Count(log, "FillRect"), 1u); // the plot box; no lines, so no markers
    }

    TEST(ProfilerOverlayDraw, BudgetsBelowTheScaleOnlyAndOneSampleDrawsNoCurve)
    {
        Drawn d({640, 480});
        d.source.AddFrameMs(0, 30.0);
        d.overlay->Refresh();
        EXPECT_FLOAT_EQ(d.overlay->Scale(), 40.0f);
        std::string log = d.Draw();
        // Both budgets; a single sample gives neither area nor curve.
        EXPECT_EQ(Drawn::Count(log, "DrawLine"), 2u);
        d.source.AddFrameMs(1, 10.0);
        d.overlay->Refresh();
        log = d.Draw();
        // Two budgets, the area's outline (2 + 1 + 1 edges... 4 lines) and the one-segment curve.
        EXPECT_EQ(Drawn::Count(log, "DrawLine"), 2u + 4u + 1u);
    }

    TEST(ProfilerOverlayDraw, NarrowBoxesDrawNothingAndTheTablesKeepTheirRoom)
    {
        Drawn narrow({32, 480});
        EXPECT_EQ(narrow.Draw(), "");
        Drawn d({640, 480});
        d.source.AddFrameMs(0, 5.0);
        d.overlay->Refresh();
        // Three timing-line markers; the tables reserve their rows whether filled or not, so the
        // counters start 8 + 64 + 6 + 45 + 6 + 111 + 96 below the panel top.
        const std::string log = d.Draw();
        EXPECT_EQ(Drawn::Count(log, "FillRect"), 4u);
    }
} // namespace
