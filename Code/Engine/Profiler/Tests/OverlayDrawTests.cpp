#include "FakeProfileSource.h"
#include "ProfilerTestSupport.h"
#include "TextReadback.h"

#include "Fonts/FontSetTextService.h"
#include "Gui/DrawContext.h"
#include "Gui/RecordingCanvas.h"
#include "ProfilerGui/ProfilerOverlay.h"
#include "VectorGraphics/VGContext.h"

#include <cmath>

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
    // The guide labels' vertices: text in the note colour at the plot's left end (the panel of a
    // 640 x 480 overlay starts at 272, 8; its plot at 280, 16, 64 high).
    std::vector<f32> GuideLabelRows(Drawn& d, profilertest::TestFont& font)
    {
        gui::TextStyle style = d.overlay->GetTextStyle();
        style.font = font.Font(11.0f);
        d.overlay->SetTextStyle(style);
        d.overlay->OnTextStyleChanged();
        fonts::FontSetTextService service(&font.set);
        vg::VGContext vc(&service);
        vc.BeginFrame();
        gui::DrawContext dc(&vc, 1.0f);
        d.overlay->DrawContent(&dc, gui::Rect{0, 0, d.overlay->GetSize().x, d.overlay->GetSize().y});
        std::vector<f32> ys;
        for (const vg::VGVertex& v : vc.vertices)
        {
            const bool note = std::fabs(v.color.r - 0.66f) < 0.01f && std::fabs(v.color.g - 0.69f) < 0.01f &&
                              std::fabs(v.color.b - 0.74f) < 0.01f;
            if (note && v.position.x < 280.0f + 64.0f && v.position.y < 16.0f + 64.0f)
                ys.push_back(v.position.y);
        }
        return ys;
    }

    // Guides closer than a line of text keep their lines but only the first label; guides far
    // enough apart keep both.
    TEST(ProfilerOverlayDraw, GuideLabelsCloserThanALineOfTextDrawOnce)
    {
        profilertest::TestFont font;
        if (font.Font(11.0f) == nullptr)
            GTEST_SKIP() << "no test font";
        Drawn apart({640, 480});
        apart.source.AddFrameMs(0, 30.0);
        apart.overlay->Refresh();
        ASSERT_FLOAT_EQ(apart.overlay->Scale(), 40.0f); // guides 26.7 px apart
        const std::vector<f32> both = GuideLabelRows(apart, font);
        ASSERT_FALSE(both.empty());

        Drawn close({640, 480});
        close.source.AddFrameMs(0, 70.0);
        close.overlay->Refresh();
        ASSERT_FLOAT_EQ(close.overlay->Scale(), 80.0f); // guides 13.3 px apart, under the 15 px row
        EXPECT_EQ(Drawn::Count(close.Draw(), "DrawLine"), 2u);
        const std::vector<f32> one = GuideLabelRows(close, font);
        // "16.7" and "33.3" have as many glyphs: one label is half the vertices of two.
        EXPECT_EQ(one.size() * 2, both.size());
        // The one kept is the 16.7 ms label, centred in its row above its line (51.7 to 66.7); the
        // 33.3 ms one would centre at 45.8.
        f32 sum = 0.0f;
        for (f32 y : one)
            sum += y;
        EXPECT_NEAR(sum / static_cast<f32>(one.size()), 59.2f, 2.5f);
    }

    // Vertices of note-coloured text inside a box of the overlay's drawing.
    usize NoteVerticesIn(Drawn& d, profilertest::TestFont& font, const gui::Rect& box)
    {
        gui::TextStyle style = d.overlay->GetTextStyle();
        style.font = font.Font(11.0f);
        d.overlay->SetTextStyle(style);
        d.overlay->OnTextStyleChanged();
        fonts::FontSetTextService service(&font.set);
        vg::VGContext vc(&service);
        vc.BeginFrame();
        gui::DrawContext dc(&vc, 1.0f);
        d.overlay->DrawContent(&dc, gui::Rect{0, 0, d.overlay->GetSize().x, d.overlay->GetSize().y});
        vc.FlushBatch();
        usize n = 0;
        for (const vg::VGVertex& v : vc.vertices)
        {
            const bool note = std::fabs(v.color.r - 0.66f) < 0.01f && std::fabs(v.color.g - 0.69f) < 0.01f &&
                              std::fabs(v.color.b - 0.74f) < 0.01f;
            n += note && v.position.x >= box.x && v.position.x < box.x + box.width && v.position.y >= box.y &&
                 v.position.y < box.y + box.height;
        }
        return n;
    }

    // Vertices the same widget and font give one line of text drawn alone.
    usize VerticesOf(Drawn& d, profilertest::TestFont& font, const char* text)
    {
        return paneltest::VerticesOf(d.overlay.Get(), font, text);
    }

    // The guide labels read 16.7 and 33.3 (one decimal) and the scale label a whole number, read
    // back as the glyphs drawn where each label sits (the panel of a 640 x 480 overlay has its plot
    // at 280, 16, 344 wide and 64 high; guide labels at its left end, the scale at its right end).
    TEST(ProfilerOverlayDraw, GuideAndScaleLabelsReadTheirFigures)
    {
        profilertest::TestFont font;
        if (font.Font(11.0f) == nullptr)
            GTEST_SKIP() << "no test font";
        const struct
        {
            f64 frameMs; // < 0: no frame
            f32 scale;
            const char* guides;
            const char* scaleLabel;
        } cases[] = {{-1.0, 20.0f, "16.7", "20"}, {30.0, 40.0f, "16.733.3", "40"}, {300.0, 320.0f, "16.7", "320"}};
        for (const auto& c : cases)
        {
            Drawn d({640, 480});
            if (c.frameMs >= 0.0)
                d.source.AddFrameMs(0, c.frameMs);
            d.overlay->Refresh();
            ASSERT_FLOAT_EQ(d.overlay->Scale(), c.scale);
            EXPECT_EQ(NoteVerticesIn(d, font, gui::Rect{280, 0, 64, 80}), VerticesOf(d, font, c.guides)) << c.scale;
            EXPECT_EQ(NoteVerticesIn(d, font, gui::Rect{562, 0, 62, 31}), VerticesOf(d, font, c.scaleLabel)) << c.scale;
        }
    }

    // Counter names take the note colour (their values the text colour).
    TEST(ProfilerOverlayDraw, CounterNamesTakeTheNoteColour)
    {
        profilertest::TestFont font;
        if (font.Font(11.0f) == nullptr)
            GTEST_SKIP() << "no test font";
        Drawn d({640, 480});
        const u32 draws = d.source.Counter("Draws", 0);
        FakeProfileSource::AddCounterValue(d.source.AddFrameMs(0, 10.0), draws, 12.0);
        d.overlay->Refresh();
        ASSERT_EQ(d.overlay->CounterLines().Size(), 1u);
        // The panel's counter row runs from y 344 to 359; nothing else in the note colour is near.
        EXPECT_EQ(NoteVerticesIn(d, font, gui::Rect{272, 340, 376, 40}), VerticesOf(d, font, "Draws"));
    }
} // namespace
