// Frames drawn one after another into one vector context copy what an unchanged node drew the
// frame before: after any change the next frame must hold exactly what a first drawing of the
// changed screen holds.

#include "GuiHarness.h"

#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Ranges.h"
#include "Gui/Widgets/TextWidgets.h"

#include <functional>
#include <memory>
#include <sstream>
#include <string>

using guitest::GuiHarness;

namespace
{
    // A small screen of the kinds of nodes that keep their output, drawn frame after frame into
    // one context the way a render surface draws.
    struct Screen
    {
        explicit Screen(bool boxShader) : service(nullptr)
        {
            canvas.SetBoxShader(boxShader);
            loaded = h.LoadFont();
            service.SetFontSet(&h.fontSet);
            canvas.SetTextService(&service);
            panel = guitest::Make<gui::Panel>();
            guitest::Place(panel.Get(), 10, 10, 260, 150);
            panel->SetBoxStyle(gui::BoxStyle(core::Color(0.2f, 0.3f, 0.4f, 1.0f), 6, 6, 6, 6), false);
            h.root->AddChild(panel.Get());
            label = guitest::Make<gui::Label>();
            guitest::Place(label.Get(), 8, 8, 120, 20);
            label->SetText("Score 10");
            label->SetFont(h.Font(12.0f));
            label->SetTextColor(core::Color(1.0f, 1.0f, 1.0f, 1.0f));
            panel->AddChild(label.Get());
            button = guitest::Make<gui::Button>();
            guitest::Place(button.Get(), 8, 34, 90, 26);
            button->SetText("Go");
            button->SetFont(h.Font(12.0f));
            button->SetBoxStyle(gui::BoxStyle(core::Color(0.5f, 0.5f, 0.5f, 1.0f), 4, 4, 4, 4), false);
            panel->AddChild(button.Get());
            check = guitest::Make<gui::CheckBox>();
            guitest::Place(check.Get(), 8, 66, 120, 24);
            check->SetText("Sound");
            check->SetFont(h.Font(12.0f));
            panel->AddChild(check.Get());
            bar = guitest::Make<gui::ProgressBar>();
            guitest::Place(bar.Get(), 8, 96, 200, 12);
            bar->SetValue(0.25);
            panel->AddChild(bar.Get());
            // Sticks out of the panel: only a clip cuts it.
            wide = guitest::Make<gui::Panel>();
            guitest::Place(wide.Get(), 200, 120, 120, 60);
            wide->SetBoxStyle(gui::BoxStyle(core::Color(0.9f, 0.6f, 0.1f, 1.0f), 0, 0, 0, 0), false);
            panel->AddChild(wide.Get());
        }

        // One frame: layout, then the root drawn into the context (moved by dx, dy as another
        // target would); returns the frame's records.
        std::string Draw(f32 dx = 0.0f, f32 dy = 0.0f)
        {
            h.Step(0.016);
            h.root->LayoutPass();
            canvas.BeginFrame();
            if (dx != 0.0f || dy != 0.0f)
                canvas.Translate(dx, dy);
            gui::DrawContext dc(&canvas, 1.0f);
            h.root->Draw(&dc);
            canvas.FlushBatch();
            std::ostringstream out;
            out << "vertices " << canvas.vertices.Size() << " indices " << canvas.indices.Size() << " boxes "
                << canvas.boxVertices.Size() << " batches " << canvas.batches.Size() << "\n";
            for (const vg::VGVertex& v : canvas.vertices)
                out << v.position.x << "," << v.position.y << " " << v.uv.x << "," << v.uv.y << " " << v.color.r << ","
                    << v.color.g << "," << v.color.b << "," << v.color.a << " " << v.effect[0] << "," << v.effect[1]
                    << "," << v.effect[2] << "\n";
            for (u32 i : canvas.indices)
                out << i << " ";
            out << "\n";
            for (const vg::VGBoxVertex& b : canvas.boxVertices)
            {
                out << b.position.x << "," << b.position.y << " " << b.local.x << "," << b.local.y << " " << b.halfSize.x
                    << "," << b.halfSize.y << " " << b.fillColor.r << "," << b.fillColor.g << "," << b.fillColor.b << ","
                    << b.fillColor.a;
                for (int k = 0; k < 4; ++k)
                    out << " " << b.radii[k] << "/" << b.borderWidths[k] << "/" << b.borderColors[k].a;
                out << "\n";
            }
            for (const vg::VGBatch& b : canvas.batches)
                out << b.first << "+" << b.count << " t" << b.textureSlot << " c" << b.clipMode << ":" << b.clipRect.x
                    << "," << b.clipRect.y << "," << b.clipRect.width << "," << b.clipRect.height << " m"
                    << u32(b.clipWithMasks) << " b" << b.batchMode << " v" << b.batchValue << " s" << b.shaderKind
                    << " p" << u32(b.pass) << " f" << b.fillRule << " g" << u32(b.paintFlag) << " l" << b.layer << "\n";
            return out.str();
        }

        GuiHarness h{320, 200};
        fonts::FontSetTextService service;
        vg::VGContext canvas;
        bool loaded = false;
        core::Ref<gui::Panel> panel;
        core::Ref<gui::Label> label;
        core::Ref<gui::Button> button;
        core::Ref<gui::CheckBox> check;
        core::Ref<gui::ProgressBar> bar;
        core::Ref<gui::Panel> wide;
    };

    // Equal records, or the first line that differs.
    ::testing::AssertionResult SameRecords(const std::string& a, const std::string& b)
    {
        if (a == b)
            return ::testing::AssertionSuccess();
        std::istringstream x(a), y(b);
        std::string l, m;
        for (int line = 1;; ++line)
        {
            const bool more = static_cast<bool>(std::getline(x, l));
            const bool others = static_cast<bool>(std::getline(y, m));
            if (!more && !others)
                break;
            if (l != m || more != others)
                return ::testing::AssertionFailure() << "line " << line << ": " << l << " | " << m;
        }
        return ::testing::AssertionFailure() << "differ";
    }

    struct Change
    {
        const char* what;
        std::function<void(Screen&)> apply;
    };

    const Change kChanges[] = {
        {"a label's text", [](Screen& s) { s.label->SetText("Score 11"); }},
        {"a label's colour", [](Screen& s) { s.label->SetTextColor(core::Color(1.0f, 0.8f, 0.0f, 1.0f)); }},
        {"a button's colour",
         [](Screen& s) { s.button->SetBoxStyle(gui::BoxStyle(core::Color(0.8f, 0.1f, 0.1f, 1.0f), 4, 4, 4, 4), false); }},
        {"a button's position", [](Screen& s) { guitest::Place(s.button.Get(), 30, 40, 90, 26); }},
        {"a check box hidden", [](Screen& s) { s.check->SetVisible(false); }},
        {"a check box checked", [](Screen& s) { s.check->SetChecked(true); }},
        {"a bar's value", [](Screen& s) { s.bar->SetValue(0.75); }},
        {"the parent clips", [](Screen& s) { s.panel->SetClipChildren(true); }},
        {"the parent moves", [](Screen& s) { s.panel->SetPosition({14.0f, 12.0f}); }},
        {"the parent turns", [](Screen& s) { s.panel->SetRotation(0.1f); }},
        {"the parent fades", [](Screen& s) { s.panel->SetOpacity(0.5f); }},
        {"the parent scales", [](Screen& s) { s.panel->SetScale({1.5f, 1.5f}); }},
        {"the pixel ratio grows", [](Screen& s) { s.h.root->SetPixelRatio(1.5f); }},
    };
} // namespace

TEST(DrawReplay, AnUnchangedFrameIsDrawnAgainExactly)
{
    for (bool boxShader : {true, false})
    {
        Screen screen(boxShader);
        if (!screen.loaded)
            GTEST_SKIP() << "no test font";
        const std::string first = screen.Draw();
        for (int frame = 0; frame < 3; ++frame)
            EXPECT_TRUE(SameRecords(screen.Draw(), first)) << "box shader " << boxShader << ", frame " << frame;
    }
}

TEST(DrawReplay, TheFrameAfterAChangeEqualsAFirstDrawingOfIt)
{
    for (bool boxShader : {true, false})
        for (const Change& change : kChanges)
        {
            Screen drawn(boxShader);
            if (!drawn.loaded)
                GTEST_SKIP() << "no test font";
            const std::string before = drawn.Draw();
            drawn.Draw();
            drawn.Draw();
            change.apply(drawn);
            const std::string after = drawn.Draw();
            EXPECT_FALSE(after == before) << change.what << " shows (box shader " << boxShader << ")";

            Screen fresh(boxShader);
            change.apply(fresh);
            EXPECT_TRUE(SameRecords(after, fresh.Draw())) << change.what << " (box shader " << boxShader << ")";
            // And the frames after that keep it (kept again, then copied).
            EXPECT_TRUE(SameRecords(drawn.Draw(), after)) << change.what << " (box shader " << boxShader << ")";
            EXPECT_TRUE(SameRecords(drawn.Draw(), after)) << change.what << " (box shader " << boxShader << ")";
        }
}

TEST(DrawReplay, ANodeDrawnIntoAnotherStateIsDrawnAgain)
{
    // The same tree drawn for a target placed elsewhere, then for the first one again.
    Screen screen(true);
    if (!screen.loaded)
        GTEST_SKIP() << "no test font";
    const std::string plain = screen.Draw();
    const std::string moved = screen.Draw(3.0f, 5.5f);
    EXPECT_FALSE(moved == plain);
    Screen fresh(true);
    EXPECT_TRUE(SameRecords(moved, fresh.Draw(3.0f, 5.5f)));
    EXPECT_TRUE(SameRecords(screen.Draw(), plain));
}

TEST(DrawReplay, AFontSetChangeDrawsTheTextAgain)
{
    // A set change may replace every atlas: kept text must not be copied past it.
    Screen screen(true);
    if (!screen.loaded)
        GTEST_SKIP() << "no test font";
    const std::string first = screen.Draw();
    const u64 generation = screen.service.Generation();
    screen.service.SetFontSet(&screen.h.fontSet);
    EXPECT_GT(screen.service.Generation(), generation);
    EXPECT_TRUE(SameRecords(screen.Draw(), first));
}
