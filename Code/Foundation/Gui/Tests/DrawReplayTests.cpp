// Frames drawn one after another into one vector context copy what an unchanged node drew the
// frame before: after any change the next frame must hold exactly what a first drawing of the
// changed screen holds.

#include "GuiHarness.h"

#include "Gui/Style/StyleEngine.h"

#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Ranges.h"
#include "Gui/Widgets/TextWidgets.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using guitest::GuiHarness;

namespace
{
    // A frame's records: the counts, then every vertex, index, box record, batch and layer.
    std::string FrameRecords(const vg::VGContext& canvas, gui::DrawContext& dc)
    {
        std::ostringstream out;
        out << "drawn " << dc.DrawnCount() << " culled " << dc.CulledCount() << "\n";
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
                << " p" << u32(b.pass) << " f" << b.fillRule << " g" << u32(b.paintFlag) << " l" << b.layer
                << " u" << b.blurLayer << "\n";
        for (const vg::VGLayer& l : canvas.layers)
            out << "layer " << l.parent << " " << l.bounds.x << "," << l.bounds.y << "," << l.bounds.width << ","
                << l.bounds.height << " " << l.opacity << "\n";
        return out.str();
    }

    // A small screen of the kinds of nodes that keep their output, drawn frame after frame into
    // one context the way a render surface draws.
    struct Screen
    {
        explicit Screen(bool boxShader, bool layers = false) : service(nullptr)
        {
            canvas.SetBoxShader(boxShader);
            canvas.SetLayersEnabled(layers);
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
            // A panel inside the panel: a subtree two levels under the root.
            inner = guitest::Make<gui::Panel>();
            guitest::Place(inner.Get(), 130, 8, 120, 84);
            inner->SetBoxStyle(gui::BoxStyle(core::Color(0.1f, 0.5f, 0.3f, 1.0f), 3, 3, 3, 3), false);
            panel->AddChild(inner.Get());
            deep = guitest::Make<gui::Label>();
            guitest::Place(deep.Get(), 4, 4, 100, 20);
            deep->SetText("Deep 1");
            deep->SetFont(h.Font(12.0f));
            deep->SetTextColor(core::Color(0.9f, 0.9f, 0.2f, 1.0f));
            inner->AddChild(deep.Get());
            deepButton = guitest::Make<gui::Button>();
            guitest::Place(deepButton.Get(), 4, 28, 70, 22);
            deepButton->SetText("Deep");
            deepButton->SetFont(h.Font(12.0f));
            deepButton->SetBoxStyle(gui::BoxStyle(core::Color(0.3f, 0.3f, 0.6f, 1.0f), 2, 2, 2, 2), false);
            inner->AddChild(deepButton.Get());
            deepCheck = guitest::Make<gui::CheckBox>();
            guitest::Place(deepCheck.Get(), 4, 56, 100, 22);
            deepCheck->SetText("Deep");
            deepCheck->SetFont(h.Font(12.0f));
            inner->AddChild(deepCheck.Get());
            // State rules for the deep widgets only (the others keep the boxes set above).
            deepButton->SetTag("deepbutton");
            deepCheck->SetTag("deepcheck");
            styles.SetThemeSheet(gui::StyleSheet::Parse(
                "deepbutton:hover { background-color: #ff0000 } deepbutton:active { background-color: #00ff00 } "
                "deepcheck:disabled { opacity: 0.5 } deepcheck:checked { background-color: #0000ff }",
                "theme", nullptr));
        }

        // One frame: layout, then the root drawn into the context (moved by dx, dy as another
        // target would); returns the frame's records.
        std::string Draw(f32 dx = 0.0f, f32 dy = 0.0f)
        {
            styles.Update(*h.root);
            h.Step(0.016);
            h.root->LayoutPass();
            measured = h.root->GetLastMeasured();
            canvas.BeginFrame();
            if (dx != 0.0f || dy != 0.0f)
                canvas.Translate(dx, dy);
            gui::DrawContext dc(&canvas, 1.0f);
            h.root->Draw(&dc);
            canvas.FlushBatch();
            painted = dc.PaintedCount();
            visited = dc.VisitedCount();
            return FrameRecords(canvas, dc);
        }

        GuiHarness h{320, 200};
        gui::StyleEngine styles;
        fonts::FontSetTextService service;
        vg::VGContext canvas;
        bool loaded = false;
        u32 painted = 0; // nodes the last frame painted instead of copying
        u32 visited = 0; // children the last frame's walks read to draw or copy them
        u64 measured = 0; // contents the last frame's layout measured
        core::Ref<gui::Panel> panel;
        core::Ref<gui::Label> label;
        core::Ref<gui::Button> button;
        core::Ref<gui::CheckBox> check;
        core::Ref<gui::ProgressBar> bar;
        core::Ref<gui::Panel> wide;
        core::Ref<gui::Panel> inner;
        core::Ref<gui::Label> deep;
        core::Ref<gui::Button> deepButton;
        core::Ref<gui::CheckBox> deepCheck;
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
        // Changes deep in a subtree that was copied whole the frames before.
        {"a deep label's text", [](Screen& s) { s.deep->SetText("Deep 2"); }},
        {"a deep label's colour", [](Screen& s) { s.deep->SetTextColor(core::Color(0.2f, 0.9f, 0.9f, 1.0f)); }},
        {"a deep label moved alone", [](Screen& s) { s.deep->SetPosition({9.0f, 6.0f}); }},
        {"a deep label turned about its origin",
         [](Screen& s) {
             s.deep->SetRotationOrigin({50.0f, 10.0f});
             s.deep->SetRotation(0.2f);
         }},
        {"a deep label scaled", [](Screen& s) { s.deep->SetScale({1.25f, 0.75f}); }},
        {"a deep label hidden", [](Screen& s) { s.deep->SetVisible(false); }},
        {"a deep label faded", [](Screen& s) { s.deep->SetOpacity(0.4f); }},
        {"a deep label made clear", [](Screen& s) { s.deep->SetOpacity(0.0f); }},
        {"a deep button's colour",
         [](Screen& s) { s.deepButton->SetBoxStyle(gui::BoxStyle(core::Color(0.9f, 0.2f, 0.6f, 1.0f), 2, 2, 2, 2), false); }},
        {"a deep button's size", [](Screen& s) { guitest::Place(s.deepButton.Get(), 4, 28, 90, 30); }},
        {"a deep button pressed", [](Screen& s) { s.deepButton->SetPressed(true); }},
        {"a deep button hovered", [](Screen& s) { s.deepButton->SetHovered(true); }},
        {"a deep check box checked", [](Screen& s) { s.deepCheck->SetChecked(true); }},
        {"a deep check box disabled", [](Screen& s) { s.deepCheck->SetEnabled(false); }},
        {"a deep check box's text", [](Screen& s) { s.deepCheck->SetText("Deeper"); }},
        {"a deep node removed", [](Screen& s) { s.inner->RemoveChild(s.deepButton.Get()); }},
        {"a deep node moved before its sibling", [](Screen& s) { s.inner->InsertChild(s.deepCheck.Get(), 0); }},
        {"a deep node added",
         [](Screen& s) {
             core::Ref<gui::Panel> dot = guitest::Make<gui::Panel>();
             guitest::Place(dot.Get(), 80, 4, 12, 12);
             dot->SetBoxStyle(gui::BoxStyle(core::Color(1.0f, 0.0f, 0.0f, 1.0f), 6, 6, 6, 6), false);
             s.inner->AddChild(dot.Get());
         }},
        {"a deep node left out of layout", [](Screen& s) { s.deepButton->SetExcludedFromLayout(true); }},
        {"the inner panel clips", [](Screen& s) { s.inner->SetClipChildren(true); }},
        {"the inner panel moves", [](Screen& s) { s.inner->SetPosition({126.0f, 12.0f}); }},
        {"the inner panel fades", [](Screen& s) { s.inner->SetOpacity(0.5f); }},
        {"the inner panel hidden", [](Screen& s) { s.inner->SetVisible(false); }},
        {"the inner panel's colour",
         [](Screen& s) { s.inner->SetBoxStyle(gui::BoxStyle(core::Color(0.6f, 0.1f, 0.1f, 1.0f), 3, 3, 3, 3), false); }},
    };

    // Changes made over several frames (one frame drawn after each step); the last frame must
    // equal a first drawing of the screen with every step made.
    struct Steps
    {
        const char* what;
        std::vector<std::function<void(Screen&)>> steps;
    };

    const Steps kSteps[] = {
        {"a label changed while its panel is hidden, then shown",
         {[](Screen& s) { s.inner->SetVisible(false); }, [](Screen& s) { s.deep->SetText("Hidden 2"); },
          [](Screen& s) { s.inner->SetVisible(true); }}},
        {"a label changed while it is hidden, then shown",
         {[](Screen& s) { s.deep->SetVisible(false); }, [](Screen& s) { s.deep->SetText("Hidden 3"); },
          [](Screen& s) { s.deep->SetVisible(true); }}},
        {"a label changed while its panel is clear, then shown",
         {[](Screen& s) { s.inner->SetOpacity(0.0f); }, [](Screen& s) { s.deep->SetTextColor(core::Color(1, 0, 0, 1)); },
          [](Screen& s) { s.inner->SetOpacity(1.0f); }}},
        {"a panel moved out of the clip, changed, moved back",
         {[](Screen& s) { s.panel->SetClipChildren(true); }, [](Screen& s) { s.inner->SetPosition({400.0f, 8.0f}); },
          [](Screen& s) { s.deep->SetText("Away"); }, [](Screen& s) { s.inner->SetPosition({130.0f, 8.0f}); }}},
        {"a check box checked while its panel is hidden, then shown",
         {[](Screen& s) { s.inner->SetVisible(false); }, [](Screen& s) { s.deepCheck->SetChecked(true); },
          [](Screen& s) { s.inner->SetVisible(true); }}},
        {"a node moved to another panel",
         {[](Screen& s) { s.panel->AddChild(s.deep.Get()); }, [](Screen& s) { s.inner->AddChild(s.deep.Get()); }}},
        // More changes than the panel notes by name, in a frame whose runs were recorded in a
        // frame like it: the fifth (in the run after the first four's) counts as every child
        // changed.
        {"five of the panel's children changed the frame after a change",
         {[](Screen& s) { s.label->SetText("Score 12"); },
          [](Screen& s) {
              s.label->SetText("Score 14");
              s.button->SetBoxStyle(gui::BoxStyle(core::Color(0.8f, 0.1f, 0.1f, 1.0f), 4, 4, 4, 4), false);
              s.check->SetChecked(true);
              s.bar->SetValue(0.5);
              s.wide->SetBoxStyle(gui::BoxStyle(core::Color(0.1f, 0.2f, 0.9f, 1.0f), 0, 0, 0, 0), false);
          }}},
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

TEST(DrawReplay, ChangesOverSeveralFramesEndAsAFirstDrawingOfThem)
{
    for (bool boxShader : {true, false})
        for (const Steps& change : kSteps)
        {
            Screen drawn(boxShader);
            if (!drawn.loaded)
                GTEST_SKIP() << "no test font";
            for (int frame = 0; frame < 3; ++frame)
                drawn.Draw();
            std::string after;
            for (const auto& step : change.steps)
            {
                step(drawn);
                after = drawn.Draw();
            }
            Screen fresh(boxShader);
            for (const auto& step : change.steps)
                step(fresh);
            EXPECT_TRUE(SameRecords(after, fresh.Draw())) << change.what << " (box shader " << boxShader << ")";
            EXPECT_TRUE(SameRecords(drawn.Draw(), after)) << change.what << " (box shader " << boxShader << ")";
            EXPECT_TRUE(SameRecords(drawn.Draw(), after)) << change.what << " (box shader " << boxShader << ")";
        }
}

TEST(DrawReplay, NodesOfACopiedSubtreeCountAsDrawnInTheFrame)
{
    // Actions leave nodes not drawn this frame quiet: a copied subtree's nodes were drawn.
    Screen screen(true);
    if (!screen.loaded)
        GTEST_SKIP() << "no test font";
    for (int frame = 0; frame < 5; ++frame)
    {
        screen.Draw();
        const u32 drawnIn = screen.panel->GetLastDrawFrame();
        EXPECT_GT(drawnIn, 0u);
        EXPECT_EQ(screen.deep->GetLastDrawFrame(), drawnIn) << "frame " << frame;
        EXPECT_EQ(screen.deepButton->GetLastDrawFrame(), drawnIn) << "frame " << frame;
        EXPECT_EQ(screen.label->GetLastDrawFrame(), drawnIn) << "frame " << frame;
        EXPECT_FALSE(screen.deep->NotDrawnThisFrame()) << "frame " << frame;
    }
    // A node culled by its panel's clip stays not drawn while the rest is copied.
    screen.panel->SetClipChildren(true);
    screen.inner->SetPosition({400.0f, 8.0f});
    screen.Draw();
    const u32 before = screen.deep->GetLastDrawFrame();
    for (int frame = 0; frame < 3; ++frame)
        screen.Draw();
    EXPECT_EQ(screen.deep->GetLastDrawFrame(), before);
    EXPECT_EQ(screen.label->GetLastDrawFrame(), screen.panel->GetLastDrawFrame());
}

TEST(DrawReplay, ACopiedSubtreeInsideAWalkedOneCountsAsDrawn)
{
    // The inner panel is copied whole inside its parent's copy for frames, then copied again
    // while the parent is walked (a sibling changed): the nodes under it were drawn each frame.
    Screen screen(true);
    if (!screen.loaded)
        GTEST_SKIP() << "no test font";
    for (int frame = 0; frame < 4; ++frame)
        screen.Draw();
    const std::vector<std::function<void(Screen&)>> changes = {
        [](Screen& s) { s.label->SetText("Score 12"); },
        [](Screen& s) { s.label->SetText("Score 13"); },
        [](Screen&) {},
        [](Screen&) {},
        [](Screen& s) { s.button->SetBoxStyle(gui::BoxStyle(core::Color(0.8f, 0.1f, 0.1f, 1.0f), 4, 4, 4, 4), false); },
        [](Screen&) {},
    };
    for (usize i = 0; i < changes.size(); ++i)
    {
        changes[i](screen);
        screen.Draw();
        const u32 drawnIn = screen.panel->GetLastDrawFrame();
        EXPECT_EQ(screen.inner->GetLastDrawFrame(), drawnIn) << "step " << i;
        EXPECT_EQ(screen.deep->GetLastDrawFrame(), drawnIn) << "step " << i;
        EXPECT_EQ(screen.deepCheck->GetLastDrawFrame(), drawnIn) << "step " << i;
        EXPECT_FALSE(screen.deep->NotDrawnThisFrame()) << "step " << i;
    }
}

TEST(DrawReplay, ANodeTakenOutOfACopiedSubtreeKeepsItsDrawnFrame)
{
    // Moved elsewhere between frames, a node (and what is under it) still counts as drawn in the
    // frame that copied it last.
    Screen screen(true);
    if (!screen.loaded)
        GTEST_SKIP() << "no test font";
    for (int frame = 0; frame < 5; ++frame)
        screen.Draw();
    const u32 drawnIn = screen.panel->GetLastDrawFrame();
    ASSERT_EQ(screen.deepCheck->GetLastDrawFrame(), drawnIn);
    screen.h.root->AddChild(screen.deepCheck.Get());
    EXPECT_EQ(screen.deepCheck->GetLastDrawFrame(), drawnIn);
    EXPECT_FALSE(screen.deepCheck->NotDrawnThisFrame());
    for (u64 i = 0; i < screen.deepCheck->GetChildCount(); ++i)
        EXPECT_EQ(screen.deepCheck->GetChild(i)->GetLastDrawFrame(), drawnIn) << "child " << i;
    EXPECT_EQ(screen.deep->GetLastDrawFrame(), drawnIn);
    // Drawn at its new place, it counts the frames that draw it.
    screen.Draw();
    EXPECT_EQ(screen.deepCheck->GetLastDrawFrame(), screen.panel->GetLastDrawFrame());
    EXPECT_EQ(screen.deep->GetLastDrawFrame(), screen.panel->GetLastDrawFrame());
}

TEST(DrawReplay, ANodeMovedIntoACopiedPanelKeepsItsDrawnFrame)
{
    // A node drawn in another tree's frame 4 joins a panel that was walked in its own frame 4
    // and copied into frame 5: the copy's frame is not the node's.
    Screen screen(true);
    Screen other(true);
    if (!screen.loaded || !other.loaded)
        GTEST_SKIP() << "no test font";
    core::Ref<gui::Panel> dot = guitest::Make<gui::Panel>();
    guitest::Place(dot.Get(), 80, 4, 10, 10);
    dot->SetBoxStyle(gui::BoxStyle(core::Color(1.0f, 0.0f, 0.0f, 1.0f), 5, 5, 5, 5), false);
    other.h.root->AddChild(dot.Get());
    for (int frame = 0; frame < 3; ++frame)
    {
        screen.Draw();
        other.Draw();
    }
    // The label's change walks its panel in the two frames after it; the next one copies it.
    screen.deep->SetText("Deep 5");
    for (int frame = 0; frame < 2; ++frame)
    {
        screen.Draw();
        other.Draw();
    }
    const u32 drawnIn = screen.deep->GetLastDrawFrame();
    other.h.root->RemoveChild(dot.Get());
    ASSERT_EQ(dot->GetLastDrawFrame(), drawnIn);
    screen.Draw();
    const u32 copiedIn = screen.panel->GetLastDrawFrame();
    ASSERT_NE(copiedIn, drawnIn);
    ASSERT_EQ(screen.deep->GetLastDrawFrame(), copiedIn);
    screen.inner->AddChild(dot.Get());
    EXPECT_EQ(dot->GetLastDrawFrame(), drawnIn);
    EXPECT_TRUE(dot->NotDrawnThisFrame());
    EXPECT_EQ(screen.deep->GetLastDrawFrame(), copiedIn) << "the panel's own nodes keep the copy's frame";
    EXPECT_EQ(screen.inner->GetLastDrawFrame(), copiedIn);
    screen.Draw();
    EXPECT_EQ(dot->GetLastDrawFrame(), screen.panel->GetLastDrawFrame());
}

TEST(DrawReplay, ACopiedSubtreeAddsNoDamageAndAChangeInItDamagesItsNode)
{
    Screen screen(true);
    if (!screen.loaded)
        GTEST_SKIP() << "no test font";
    screen.Draw();
    for (int frame = 0; frame < 4; ++frame)
    {
        screen.Draw();
        const gui::Rect quiet = screen.h.root->GetLastDirtyBounds();
        EXPECT_TRUE(quiet.width <= 0.0f || quiet.height <= 0.0f) << "frame " << frame;
    }
    const gui::Rect label = screen.deep->GetScreenRect();
    screen.deep->SetTextColor(core::Color(0.2f, 0.9f, 0.9f, 1.0f));
    screen.Draw();
    const gui::Rect damaged = screen.h.root->GetLastDirtyBounds();
    EXPECT_LE(damaged.x, label.x);
    EXPECT_LE(damaged.y, label.y);
    EXPECT_GE(damaged.x + damaged.width, label.x + label.width);
    EXPECT_GE(damaged.y + damaged.height, label.y + label.height);
    // Not the whole panel: only what changed.
    const gui::Rect panel = screen.panel->GetScreenRect();
    EXPECT_LT(damaged.width * damaged.height, panel.width * panel.height);
    screen.Draw();
    const gui::Rect after = screen.h.root->GetLastDirtyBounds();
    EXPECT_TRUE(after.width <= 0.0f || after.height <= 0.0f);
}

TEST(DrawReplay, AHoverDamagesTheNodesItRepaintsAlone)
{
    // A hover damages a node a rule restyles for it and a node whose output is never kept (it
    // may draw from its own state: a rich label); a panel no rule sees hovered keeps its output
    // and adds no damage.
    struct Row
    {
        const char* what;
        gui::Node* (*node)(Screen&);
        bool damaged;
    };
    const Row rows[] = {
        {"a button a hover rule restyles", [](Screen& s) -> gui::Node* { return s.deepButton.Get(); }, true},
        {"a rich label (its output never kept)", [](Screen& s) -> gui::Node* { return s.deep.Get(); }, true},
        {"a panel no rule sees hovered", [](Screen& s) -> gui::Node* { return s.inner.Get(); }, false},
    };
    for (const Row& row : rows)
        for (bool hovered : {true, false})
        {
            Screen screen(true);
            if (!screen.loaded)
                GTEST_SKIP() << "no test font";
            screen.deep->SetRich(true);
            gui::Node* node = row.node(screen);
            node->SetHovered(!hovered);
            screen.Draw();
            screen.Draw();
            node->SetHovered(hovered);
            screen.Draw();
            const gui::Rect damaged = screen.h.root->GetLastDirtyBounds();
            const gui::Rect rect = node->GetScreenRect();
            if (!row.damaged)
            {
                EXPECT_TRUE(damaged.width <= 0.0f || damaged.height <= 0.0f) << row.what << ", hovered " << hovered;
                continue;
            }
            EXPECT_LE(damaged.x, rect.x) << row.what << ", hovered " << hovered;
            EXPECT_LE(damaged.y, rect.y) << row.what << ", hovered " << hovered;
            EXPECT_GE(damaged.x + damaged.width, rect.x + rect.width) << row.what << ", hovered " << hovered;
            EXPECT_GE(damaged.y + damaged.height, rect.y + rect.height) << row.what << ", hovered " << hovered;
        }
}

namespace
{
    // Changes among the siblings of a label whose text changes every frame: its panel is walked
    // each frame and copies the runs of its unchanged children kept from the frames before.
    const Change kSiblingChanges[] = {
        {"nothing else", [](Screen&) {}},
        {"a sibling button's colour",
         [](Screen& s) { s.button->SetBoxStyle(gui::BoxStyle(core::Color(0.8f, 0.1f, 0.1f, 1.0f), 4, 4, 4, 4), false); }},
        {"a sibling button moved", [](Screen& s) { guitest::Place(s.button.Get(), 30, 40, 90, 26); }},
        {"a sibling check box checked", [](Screen& s) { s.check->SetChecked(true); }},
        {"a sibling check box hidden", [](Screen& s) { s.check->SetVisible(false); }},
        {"a sibling bar's value", [](Screen& s) { s.bar->SetValue(0.75); }},
        {"a sibling faded", [](Screen& s) { s.bar->SetOpacity(0.5f); }},
        {"a sibling left out of layout", [](Screen& s) { s.bar->SetExcludedFromLayout(true); }},
        {"a sibling removed", [](Screen& s) { s.panel->RemoveChild(s.check.Get()); }},
        {"a sibling moved to the front", [](Screen& s) { s.panel->InsertChild(s.wide.Get(), 0); }},
        {"two siblings swapped", [](Screen& s) { s.panel->InsertChild(s.check.Get(), 2); }},
        {"a sibling added",
         [](Screen& s) {
             core::Ref<gui::Panel> dot = guitest::Make<gui::Panel>();
             guitest::Place(dot.Get(), 100, 100, 12, 12);
             dot->SetBoxStyle(gui::BoxStyle(core::Color(1.0f, 0.0f, 0.0f, 1.0f), 6, 6, 6, 6), false);
             s.panel->AddChild(dot.Get());
         }},
        {"a sibling replaced by a look-alike",
         [](Screen& s) {
             core::Ref<gui::ProgressBar> other = guitest::Make<gui::ProgressBar>();
             guitest::Place(other.Get(), 8, 96, 200, 12);
             other->SetValue(0.5);
             s.panel->RemoveChild(s.bar.Get());
             s.panel->InsertChild(other.Get(), 3);
             s.bar = other;
         }},
        {"a label deep in a sibling", [](Screen& s) { s.deep->SetText("Deep 2"); }},
        {"a check box deep in a sibling checked", [](Screen& s) { s.deepCheck->SetChecked(true); }},
        {"a button deep in a sibling hovered", [](Screen& s) { s.deepButton->SetHovered(true); }},
        {"the parent clips", [](Screen& s) { s.panel->SetClipChildren(true); }},
        {"the parent moves", [](Screen& s) { s.panel->SetPosition({14.0f, 12.0f}); }},
        {"the parent fades", [](Screen& s) { s.panel->SetOpacity(0.5f); }},
        {"the parent's colour",
         [](Screen& s) { s.panel->SetBoxStyle(gui::BoxStyle(core::Color(0.6f, 0.1f, 0.1f, 1.0f), 6, 6, 6, 6), false); }},
    };

    void Tick(Screen& s, int n) { s.label->SetText(("Tick " + std::to_string(n)).c_str()); }
} // namespace

TEST(DrawReplay, ASiblingOfAChildChangingEveryFrameShowsItsChange)
{
    for (bool boxShader : {true, false})
        for (const Change& change : kSiblingChanges)
        {
            Screen drawn(boxShader);
            if (!drawn.loaded)
                GTEST_SKIP() << "no test font";
            int n = 0;
            for (; n < 4; ++n)
            {
                Tick(drawn, n);
                drawn.Draw();
            }
            // The change, then frames that change only the label: each equals a first drawing.
            change.apply(drawn);
            for (int frame = 0; frame < 3; ++frame, ++n)
            {
                Tick(drawn, n);
                const std::string after = drawn.Draw();
                Screen fresh(boxShader);
                change.apply(fresh);
                Tick(fresh, n);
                EXPECT_TRUE(SameRecords(after, fresh.Draw()))
                    << change.what << ", frame " << frame << " (box shader " << boxShader << ")";
            }
            // And once the label rests, the screen is copied whole as it is.
            const std::string rest = drawn.Draw();
            for (int frame = 0; frame < 2; ++frame)
                EXPECT_TRUE(SameRecords(drawn.Draw(), rest)) << change.what << " at rest (box shader " << boxShader << ")";
        }
}

namespace
{
    ::testing::AssertionResult SameBounds(const gui::Rect& a, const gui::Rect& b)
    {
        if (a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << a.x << "," << a.y << " " << a.width << "x" << a.height << " | " << b.x
                                             << "," << b.y << " " << b.width << "x" << b.height;
    }

    // Changes to what a child adds to its parent's draw bounds, made while the parent's bounds
    // are taken again every frame (a label in it changes) and keep its other children's parts:
    // the panel sticking out of the parent is what its bounds reach to.
    const Change kBoundsChanges[] = {
        {"the sticking-out child left out of layout", [](Screen& s) { s.wide->SetExcludedFromLayout(true); }},
        {"the sticking-out child hidden", [](Screen& s) { s.wide->SetVisible(false); }},
        {"the sticking-out child made clear", [](Screen& s) { s.wide->SetOpacity(0.0f); }},
        {"the sticking-out child not displayed", [](Screen& s) { s.wide->SetDisplayed(false); }},
        {"the sticking-out child moved further", [](Screen& s) { s.wide->SetPosition({240.0f, 150.0f}); }},
        {"the sticking-out child grown", [](Screen& s) { guitest::Place(s.wide.Get(), 200, 120, 180, 90); }},
        {"the sticking-out child turned", [](Screen& s) { s.wide->SetRotation(0.3f); }},
        {"the sticking-out child blurred",
         [](Screen& s) {
             gui::BoxStyle box(core::Color(0.9f, 0.6f, 0.1f, 1.0f), 0, 0, 0, 0);
             box.filterBlur = 4.0f;
             s.wide->SetBoxStyle(static_cast<gui::BoxStyle&&>(box), false);
         }},
        {"a node deep in a sibling moved out", [](Screen& s) { s.deep->SetPosition({150.0f, 90.0f}); }},
        {"a deep label's text grown past its box", [](Screen& s) { s.deep->SetText("Deep and far longer than its box"); }},
        {"the sticking-out child removed", [](Screen& s) { s.panel->RemoveChild(s.wide.Get()); }},
        {"a child added further out",
         [](Screen& s) {
             core::Ref<gui::Panel> dot = guitest::Make<gui::Panel>();
             guitest::Place(dot.Get(), 290, 170, 20, 20);
             dot->SetBoxStyle(gui::BoxStyle(core::Color(1.0f, 0.0f, 0.0f, 1.0f), 6, 6, 6, 6), false);
             s.panel->AddChild(dot.Get());
         }},
        {"the sticking-out child moved to the front", [](Screen& s) { s.panel->InsertChild(s.wide.Get(), 0); }},
    };
} // namespace

TEST(DrawReplay, KeptChildBoundsFollowTheirChildsChanges)
{
    // Each change, then frames that tick the label: every frame's bounds and
    // records equal a first drawing of the same screen.
    for (const Change& change : kBoundsChanges)
    {
        Screen drawn(true);
        if (!drawn.loaded)
            GTEST_SKIP() << "no test font";
        int n = 0;
        for (; n < 3; ++n)
        {
            Tick(drawn, n);
            drawn.Draw();
        }
        change.apply(drawn);
        for (int frame = 0; frame < 3; ++frame, ++n)
        {
            Tick(drawn, n);
            const std::string after = drawn.Draw();
            Screen fresh(true);
            change.apply(fresh);
            Tick(fresh, n);
            const std::string first = fresh.Draw();
            EXPECT_TRUE(SameBounds(drawn.panel->GetDrawBounds(), fresh.panel->GetDrawBounds()))
                << change.what << ", frame " << frame;
            EXPECT_TRUE(SameBounds(drawn.inner->GetDrawBounds(), fresh.inner->GetDrawBounds()))
                << change.what << ", frame " << frame;
            EXPECT_TRUE(SameBounds(drawn.h.root->GetDrawBounds(), fresh.h.root->GetDrawBounds()))
                << change.what << ", frame " << frame;
            EXPECT_TRUE(SameRecords(after, first)) << change.what << ", frame " << frame;
        }
    }
}

TEST(DrawReplay, ChangesMovingFromChildToChildEndAsAFirstDrawingOfThem)
{
    // A different child changes each frame (as a hover moving along a row does), a child changed
    // before changes back, and a panel at rest between them is copied whole.
    const std::vector<std::function<void(Screen&)>> steps = {
        [](Screen& s) { s.button->SetHovered(true); },
        [](Screen& s) {
            s.button->SetHovered(false);
            s.deepButton->SetHovered(true);
        },
        [](Screen& s) {
            s.deepButton->SetHovered(false);
            s.check->SetChecked(true);
        },
        [](Screen& s) { s.bar->SetValue(0.5); },
        [](Screen&) {},
        [](Screen&) {},
        [](Screen& s) { s.check->SetChecked(false); },
        [](Screen& s) { s.label->SetText("Score 99"); },
        [](Screen& s) { s.bar->SetValue(0.25); },
    };
    for (bool boxShader : {true, false})
    {
        Screen drawn(boxShader);
        if (!drawn.loaded)
            GTEST_SKIP() << "no test font";
        for (int frame = 0; frame < 3; ++frame)
            drawn.Draw();
        for (usize i = 0; i < steps.size(); ++i)
        {
            steps[i](drawn);
            const std::string after = drawn.Draw();
            // The first drawing of the same steps, styled after each as the drawn screen was
            // (a state rule taken back leaves the style's own box, not the one set in code).
            Screen first(boxShader);
            for (usize j = 0; j <= i; ++j)
            {
                steps[j](first);
                first.styles.Update(*first.h.root);
            }
            EXPECT_TRUE(SameRecords(after, first.Draw())) << "step " << i << " (box shader " << boxShader << ")";
        }
    }
}

TEST(DrawReplay, ChildrenCopiedInRunsCountAsDrawnInTheFrame)
{
    // The label changes every frame, its siblings are copied; then the panel rests (copied whole
    // inside the root) and changes again: the copied nodes were drawn in each frame.
    Screen screen(true);
    if (!screen.loaded)
        GTEST_SKIP() << "no test font";
    for (int frame = 0; frame < 12; ++frame)
    {
        const bool ticking = frame < 4 || frame >= 8;
        if (ticking)
            Tick(screen, frame);
        screen.Draw();
        const u32 drawnIn = screen.panel->GetLastDrawFrame();
        EXPECT_EQ(screen.label->GetLastDrawFrame(), drawnIn) << "frame " << frame;
        EXPECT_EQ(screen.button->GetLastDrawFrame(), drawnIn) << "frame " << frame;
        EXPECT_EQ(screen.bar->GetLastDrawFrame(), drawnIn) << "frame " << frame;
        EXPECT_EQ(screen.inner->GetLastDrawFrame(), drawnIn) << "frame " << frame;
        EXPECT_EQ(screen.deep->GetLastDrawFrame(), drawnIn) << "frame " << frame;
        EXPECT_EQ(screen.deepCheck->GetLastDrawFrame(), drawnIn) << "frame " << frame;
        for (u64 i = 0; i < screen.check->GetChildCount(); ++i)
            EXPECT_EQ(screen.check->GetChild(i)->GetLastDrawFrame(), drawnIn) << "frame " << frame << ", mark " << i;
        EXPECT_FALSE(screen.deep->NotDrawnThisFrame()) << "frame " << frame;
    }
    // A node moved out of a copied run keeps the frame it was last drawn in.
    const u32 drawnIn = screen.panel->GetLastDrawFrame();
    screen.h.root->AddChild(screen.inner.Get());
    EXPECT_EQ(screen.inner->GetLastDrawFrame(), drawnIn);
    EXPECT_EQ(screen.deep->GetLastDrawFrame(), drawnIn);
    // The runs' counts are the walk's.
    Tick(screen, 100);
    const std::string copied = screen.Draw();
    Screen fresh(true);
    fresh.h.root->AddChild(fresh.inner.Get());
    Tick(fresh, 100);
    EXPECT_TRUE(SameRecords(copied, fresh.Draw()));
}

namespace
{
    // A panel of n boxes drawn frame after frame into one context.
    struct Boxes
    {
        explicit Boxes(int n)
        {
            canvas.SetBoxShader(true);
            panel = guitest::Make<gui::Panel>();
            guitest::Place(panel.Get(), 0, 0, 300, 300);
            panel->SetBoxStyle(gui::BoxStyle(core::Color(0.2f, 0.3f, 0.4f, 1.0f), 0, 0, 0, 0), false);
            h.root->AddChild(panel.Get());
            for (int i = 0; i < n; ++i)
                Add(guitest::Make<gui::Panel>());
        }

        void Add(core::Ref<gui::Panel> box)
        {
            const int i = static_cast<int>(panel->GetChildCount());
            guitest::Place(box.Get(), (i % 8) * 30, (i / 8) * 30, 20, 20);
            Paint(*box, 0.0f);
            panel->AddChild(box.Get());
            boxes.push_back(box);
        }

        static void Paint(gui::Panel& box, f32 shade)
        {
            box.SetBoxStyle(gui::BoxStyle(core::Color(0.5f, shade, 0.1f, 1.0f), 2, 2, 2, 2), false);
        }

        // One frame; returns the references its walk took on children.
        u32 Draw()
        {
            styles.Update(*h.root);
            h.Step(0.016);
            h.root->LayoutPass();
            canvas.BeginFrame();
            gui::DrawContext dc(&canvas, 1.0f);
            h.root->Draw(&dc);
            canvas.FlushBatch();
            visited = dc.VisitedCount();
            return dc.HeldCount();
        }

        GuiHarness h{320, 320};
        gui::StyleEngine styles;
        vg::VGContext canvas;
        core::Ref<gui::Panel> panel;
        std::vector<core::Ref<gui::Panel>> boxes;
        u32 visited = 0; // the children the last frame's walk read
    };

    // A box that runs a callback the next time it draws; a ticking one marks its paint changed
    // as it draws (a clock's face), so it is painted in every frame it is drawn in.
    class DrawHook : public gui::Panel
    {
    public:
        std::function<void()> onDraw;
        bool ticking = false;
        // Runs the callback in the next frame that draws the box (it is painted again).
        void Arm(std::function<void()> callback)
        {
            onDraw = static_cast<std::function<void()>&&>(callback);
            InvalidatePaint();
        }

    protected:
        void DrawContent(gui::GuiCanvas* canvas, const gui::Rect& r) override
        {
            if (onDraw)
                std::exchange(onDraw, nullptr)();
            gui::Panel::DrawContent(canvas, r);
            if (ticking)
                InvalidatePaint();
        }
    };
} // namespace

TEST(DrawReplay, AWalkHoldsOnlyTheChildrenItDraws)
{
    // One box of 6 and of 24 changes again after its siblings were copied in runs: the walk
    // holds the box it draws, not the siblings it copies.
    u32 held[2] = {};
    for (const int n : {6, 24})
    {
        Boxes boxes(n);
        for (int frame = 0; frame < 3; ++frame)
            boxes.Draw();
        Boxes::Paint(*boxes.boxes[2], 0.4f);
        boxes.Draw();
        boxes.Draw();
        Boxes::Paint(*boxes.boxes[2], 0.8f);
        held[n == 6 ? 0 : 1] = boxes.Draw();
        EXPECT_EQ(boxes.boxes[n - 1]->GetLastDrawFrame(), boxes.panel->GetLastDrawFrame()) << n;
    }
    EXPECT_EQ(held[0], held[1]);
    EXPECT_LE(held[1], 3u);
}

TEST(DrawReplay, AChangeMovingAmongManyChildrenWalksOnlyTheChildrenNearIt)
{
    // Each frame another of 24 boxes changes (as a hover moving over a grid of buttons does):
    // the boxes far from this frame's change and the last one are copied in the runs kept for
    // them, so the walk draws a few boxes, not every box after the change.
    Boxes boxes(24);
    for (int frame = 0; frame < 3; ++frame)
        boxes.Draw();
    u32 most = 0;
    for (int frame = 0; frame < 16; ++frame)
    {
        Boxes::Paint(*boxes.boxes[static_cast<usize>((frame * 7) % 24)], 0.05f * static_cast<f32>(frame + 1));
        const u32 held = boxes.Draw();
        if (frame >= 2)
            most = std::max(most, held);
        EXPECT_EQ(boxes.boxes[23]->GetLastDrawFrame(), boxes.panel->GetLastDrawFrame()) << "frame " << frame;
    }
    EXPECT_LE(most, 10u);
}

TEST(DrawReplay, AWalkReadsTheChildrenNearAChangeWhateverTheirNumber)
{
    // Each frame another box changes among 8 and among 24: the runs of the boxes far from the
    // change are copied on what the panel noted of its children's changes, so the walk reads as
    // few children at both sizes (the panel, and the boxes of the two runs of four this frame's
    // change and the last one broke), not every child.
    u32 most[2] = {};
    for (const int n : {8, 24})
    {
        Boxes boxes(n);
        for (int frame = 0; frame < 3; ++frame)
            boxes.Draw();
        for (int frame = 0; frame < 16; ++frame)
        {
            Boxes::Paint(*boxes.boxes[static_cast<usize>((frame * 7) % n)], 0.05f * static_cast<f32>(frame + 1));
            boxes.Draw();
            if (frame >= 2)
                most[n == 8 ? 0 : 1] = std::max(most[n == 8 ? 0 : 1], boxes.visited);
            EXPECT_EQ(boxes.boxes[static_cast<usize>(n - 1)]->GetLastDrawFrame(), boxes.panel->GetLastDrawFrame())
                << n << ", frame " << frame;
        }
    }
    for (const u32 visited : most)
        EXPECT_LE(visited, 1u + 2u * 4u);
}

TEST(DrawReplay, AChildWhoseDrawChangesALaterSiblingShowsThatChangeInTheSameFrame)
{
    // The hook (drawn anew) repaints a box in the run of four after its own as it draws, one box
    // for each frame: the walk, which copies runs on the changes noted before it began, still
    // draws that box anew in the frame its sibling changed it, as a walk that read every child
    // would. Shades the boxes never had before tell the frame's own output from a copy.
    Boxes boxes(1);
    core::Ref<DrawHook> hook = guitest::Make<DrawHook>();
    boxes.Add(hook);
    for (int i = 0; i < 6; ++i)
        boxes.Add(guitest::Make<gui::Panel>());
    for (int frame = 0; frame < 3; ++frame)
        boxes.Draw();
    f32 shade = 0.2f;
    for (const usize target : {usize(4), usize(6), usize(7), usize(6)})
    {
        shade += 0.11f;
        gui::Panel* box = boxes.boxes[target].Get();
        hook->onDraw = [box, shade] { Boxes::Paint(*box, shade); };
        Boxes::Paint(*hook, shade * 0.5f);
        boxes.Draw();
        bool shown = false;
        for (const vg::VGBoxVertex& b : boxes.canvas.boxVertices)
            shown = shown || std::abs(b.fillColor.g - shade) < 1e-4f;
        EXPECT_TRUE(shown) << "box " << target;
        boxes.Draw();
    }
}

TEST(DrawReplay, AChildWhoseDrawRemovesLaterSiblingsLeavesTheOthersDrawn)
{
    // The hook (drawn anew) takes the next two boxes out as it draws and they are freed at
    // once; the boxes after them are still drawn in that frame, and the next frame draws the
    // tree as it is now.
    Boxes boxes(1);
    core::Ref<DrawHook> hook = guitest::Make<DrawHook>();
    boxes.Add(hook);
    for (int i = 0; i < 4; ++i)
        boxes.Add(guitest::Make<gui::Panel>());
    for (int frame = 0; frame < 3; ++frame)
        boxes.Draw();
    gui::Panel* panel = boxes.panel.Get();
    gui::Node* first = boxes.boxes[2].Get();
    gui::Node* second = boxes.boxes[3].Get();
    boxes.boxes[2].Reset();
    boxes.boxes[3].Reset();
    hook->onDraw = [panel, first, second] {
        panel->RemoveChild(first);
        panel->RemoveChild(second);
    };
    Boxes::Paint(*hook, 0.5f);
    boxes.Draw();
    EXPECT_EQ(panel->GetChildCount(), 4u);
    EXPECT_EQ(boxes.boxes[4]->GetLastDrawFrame(), panel->GetLastDrawFrame());
    EXPECT_EQ(boxes.boxes[5]->GetLastDrawFrame(), panel->GetLastDrawFrame());
    Boxes::Paint(*boxes.boxes[5], 0.9f);
    boxes.Draw();
    EXPECT_EQ(boxes.boxes[4]->GetLastDrawFrame(), panel->GetLastDrawFrame());
}

TEST(DrawReplay, AHoverFadeThroughALayerPaintsOnlyTheHoveredButton)
{
    // A button faded while hovered is drawn through an offscreen layer, its text inside the
    // layer: hovering it in and out paints that button alone (its text, its siblings after it
    // and the panels around it are copied), and each frame equals a first drawing of it.
    struct Row
    {
        const char* what;
        gui::Button* (*button)(Screen&);
        u32 painted; // the button and the root (which keeps no output of its own)
    };
    const Row rows[] = {
        {"a button among the panel's children", [](Screen& s) { return s.button.Get(); }, 2},
        {"a button in a panel inside the panel", [](Screen& s) { return s.deepButton.Get(); }, 2},
    };
    auto fade = [](Screen& s, gui::Button* button) {
        button->SetTag("fading");
        s.styles.SetThemeSheet(gui::StyleSheet::Parse("fading:hover { opacity: 0.9 }", "theme", nullptr));
    };
    for (bool boxShader : {true, false})
        for (const Row& row : rows)
        {
            Screen screen(boxShader, true);
            if (!screen.loaded)
                GTEST_SKIP() << "no test font";
            gui::Button* button = row.button(screen);
            fade(screen, button);
            screen.Draw();
            screen.Draw();
            for (int frame = 0; frame < 10; ++frame)
            {
                const bool hovered = frame % 2 == 0;
                button->SetHovered(hovered);
                // A new text while the button is plain: the text kept from inside the layer is
                // not copied into the next hover.
                const bool renamed = frame >= 5;
                if (frame == 5)
                    button->SetText("Went");
                const std::string drawn = screen.Draw();
                // The first hover paints the text once more, now inside the layer; the new text
                // is painted once in each state.
                if (frame > 0 && (frame < 5 || frame > 7))
                {
                    EXPECT_EQ(screen.painted, row.painted) << row.what << ", frame " << frame << ", box shader " << boxShader;
                }
                Screen fresh(boxShader, true);
                fade(fresh, row.button(fresh));
                row.button(fresh)->SetHovered(hovered);
                if (renamed)
                    row.button(fresh)->SetText("Went");
                EXPECT_TRUE(SameRecords(drawn, fresh.Draw())) << row.what << ", frame " << frame << ", box shader " << boxShader;
            }
        }
}

TEST(DrawReplay, AHoverOrATextFramePaintsOnlyTheNodesThatChanged)
{
    // The hover moving from one button to another changes their opacity and background alone:
    // the two buttons are painted, their panels and the root copy their own output and their
    // other children's, nothing is laid out again, and the button the hover left is copied in the
    // frame after. Moved by the context, the hover also enters and leaves the inner panel, which
    // no rule sees hovered: that panel keeps its output too. A label's new text paints that
    // label alone.
    struct Row
    {
        const char* what;
        bool hover; // else a label's text
        bool throughContext; // the hover target set on the context (its whole chain hovered)
        u32 painted; // the changed nodes and the root (which keeps no output of its own)
        u32 visited; // the children read by the walks down to the changed nodes
    };
    const Row rows[] = {
        {"the hover moved between two buttons", true, false, 3, 16},
        {"the hover moved by the context between two buttons", true, true, 3, 16},
        {"a label's text", false, false, 2, 2},
    };
    for (bool boxShader : {true, false})
        for (const Row& row : rows)
        {
            Screen screen(boxShader, true);
            if (!screen.loaded)
                GTEST_SKIP() << "no test font";
            screen.button->SetTag("fading");
            screen.deepButton->SetTag("fading");
            screen.styles.SetThemeSheet(gui::StyleSheet::Parse(
                "fading:hover { opacity: 0.9; background-color: #ff0000 }", "theme", nullptr));
            auto change = [&](int frame) {
                if (row.throughContext)
                    screen.h.root->GetContext()->SetHoverTarget(frame % 2 == 0 ? screen.button.Get() : screen.deepButton.Get());
                else if (row.hover)
                {
                    screen.button->SetHovered(frame % 2 == 0);
                    screen.deepButton->SetHovered(frame % 2 != 0);
                }
                else
                    screen.label->SetText(frame % 2 == 0 ? "Score 11" : "Score 12");
            };
            // Both states of every node drawn once before the counted frames.
            for (int frame = 0; frame < 4; ++frame)
            {
                change(frame);
                screen.Draw();
            }
            for (int frame = 4; frame < 8; ++frame)
            {
                change(frame);
                const std::string drawn = screen.Draw();
                EXPECT_EQ(screen.painted, row.painted) << row.what << ", frame " << frame << ", box shader " << boxShader;
                EXPECT_EQ(screen.visited, row.visited) << row.what << ", frame " << frame << ", box shader " << boxShader;
                if (row.hover)
                {
                    EXPECT_EQ(screen.measured, 0u) << row.what << ", frame " << frame << ", box shader " << boxShader;
                }
                // An unchanged frame after it copies everything.
                EXPECT_TRUE(SameRecords(screen.Draw(), drawn)) << row.what << ", frame " << frame;
                EXPECT_EQ(screen.painted, 1u) << row.what << ", frame " << frame << ", box shader " << boxShader;
            }
        }
}

namespace
{
    // The bytes of a frame's records (FrameRecords' fields, unformatted): cheap to compare.
    std::string FrameBytes(const vg::VGContext& canvas, gui::DrawContext& dc)
    {
        std::string out;
        auto put = [&out](const auto& value) { out.append(reinterpret_cast<const char*>(&value), sizeof(value)); };
        put(dc.DrawnCount());
        put(dc.CulledCount());
        put(canvas.vertices.Size());
        put(canvas.indices.Size());
        put(canvas.boxVertices.Size());
        put(canvas.batches.Size());
        for (const vg::VGVertex& v : canvas.vertices)
            for (f32 f : {v.position.x, v.position.y, v.uv.x, v.uv.y, v.color.r, v.color.g, v.color.b, v.color.a,
                          f32(v.effect[0]), f32(v.effect[1]), f32(v.effect[2])})
                put(f);
        for (u32 i : canvas.indices)
            put(i);
        for (const vg::VGBoxVertex& b : canvas.boxVertices)
        {
            for (f32 f : {b.position.x, b.position.y, b.local.x, b.local.y, b.halfSize.x, b.halfSize.y, b.fillColor.r,
                          b.fillColor.g, b.fillColor.b, b.fillColor.a})
                put(f);
            for (int k = 0; k < 4; ++k)
                for (f32 f : {b.radii[k], b.borderWidths[k], b.borderColors[k].a})
                    put(f);
        }
        for (const vg::VGBatch& b : canvas.batches)
        {
            for (f32 f : {b.clipRect.x, b.clipRect.y, b.clipRect.width, b.clipRect.height})
                put(f);
            for (u64 u : {u64(b.first), u64(b.count), u64(b.textureSlot), u64(b.clipMode), u64(b.clipWithMasks),
                          u64(b.batchMode), u64(b.batchValue), u64(b.shaderKind), u64(b.pass), u64(b.fillRule),
                          u64(b.paintFlag), u64(b.layer), u64(b.blurLayer)})
                put(u);
        }
        for (const vg::VGLayer& l : canvas.layers)
            for (f32 f : {f32(l.parent), l.bounds.x, l.bounds.y, l.bounds.width, l.bounds.height, l.opacity})
                put(f);
        return out;
    }

    // One change, drawn from numbers so the same one is made in two trees.
    struct Edit
    {
        enum Kind : u32
        {
            kText,
            kClass,
            kHover,
            kMove,
            kBox,
            kOpacity,
            kChildren,
            kMany, // more children of the top panel changed at once than its walk notes by name
            kDuringDraw, // a drawing node makes the next edit as it draws
            kPress,      // a button pressed or let go: its rule changes its padding (a layout)
            kWarm,       // a button given or let go of a class whose hover rule lays out its label
            kHoverAndLayout, // a button's hover and a change of its layout or its label's in one frame
            kHoverTarget,    // the context's hover moved to a node (its chain hovered) or off the tree
            kKinds
        };
        u32 kind = kText;
        u32 target = 0;
        u32 value = 0;
    };

    // A tree of nodes that keep their output and two hooks that change other nodes as they
    // draw (the top panel's ticks: it is painted in every frame; the inner panel's is painted
    // when it is handed a change). Two worlds made alike and edited alike are in the same
    // state frame after frame: one draws incrementally, the other walks and paints everything.
    struct World
    {
        World() : service(nullptr)
        {
            canvas.SetBoxShader(true);
            loaded = h.LoadFont();
            service.SetFontSet(&h.fontSet);
            canvas.SetTextService(&service);
            styles.SetThemeSheet(gui::StyleSheet::Parse(kSheet, "theme", nullptr));
        }

        // A hover changes paint alone (a colour and the opacity), a press changes the padding; on
        // a warm button the hover's own rule is paint too, but another moves its label (a layout
        // of the child, so that hover is no paint-only change). A round node's hover changes its
        // paint, a faint one's lays out its children; the other nodes no hover rule sees.
        static constexpr const char* kSheet = ".red { background-color: #ff0000 } .faint { opacity: 0.5 } "
                                              ".hot:hover { background-color: #00ff00; opacity: 0.75 } "
                                              ".hot:active { padding: 6px; background-color: #2040ff } "
                                              ".round { border-radius: 5px; background-color: #3050a0 } "
                                              ".warm:hover { border-color: #ffff00 } "
                                              ".warm:hover > label { padding-left: 9px; color: #ff8000 } "
                                              ".round:hover { background-color: #a0a0a0 } "
                                              ".faint:hover > * { padding-top: 3px }";

        template <class T> T* Keep(core::Ref<T> node, gui::Node* parent, f32 x, f32 y, f32 w, f32 hgt)
        {
            guitest::Place(node.Get(), x, y, w, hgt);
            if (parent != nullptr)
                parent->AddChild(node.Get());
            nodes.push_back(core::Ref<gui::UIWidget>(node.Get()));
            return node.Get();
        }
        gui::Panel* Box(gui::Node* parent, f32 x, f32 y, f32 w, f32 hgt, f32 shade)
        {
            gui::Panel* box = Keep(guitest::Make<gui::Panel>(), parent, x, y, w, hgt);
            box->SetBoxStyle(gui::BoxStyle(core::Color(0.4f, shade, 0.2f, 1.0f), 2, 2, 2, 2), false);
            return box;
        }
        void Text(gui::Node* parent, f32 x, f32 y, const char* text)
        {
            gui::Label* label = Keep(guitest::Make<gui::Label>(), parent, x, y, 80, 18);
            label->SetText(text);
            label->SetFont(h.Font(12.0f));
            label->SetTextColor(core::Color(1.0f, 1.0f, 1.0f, 1.0f));
            labels.push_back(label);
        }
        void Press(gui::Node* parent, f32 x, f32 y, const char* text)
        {
            gui::Button* button = Keep(guitest::Make<gui::Button>(), parent, x, y, 60, 22);
            button->SetText(text);
            button->SetFont(h.Font(12.0f));
            button->SetBoxStyle(gui::BoxStyle(core::Color(0.5f, 0.5f, 0.5f, 1.0f), 4, 4, 4, 4), false);
            button->AddClass("hot");
            buttons.push_back(button);
        }
        void Check(gui::Node* parent, f32 x, f32 y, const char* text)
        {
            gui::CheckBox* check = Keep(guitest::Make<gui::CheckBox>(), parent, x, y, 80, 22);
            check->SetText(text);
            check->SetFont(h.Font(12.0f));
            checks.push_back(check);
        }
        void Hook(gui::Node* parent, f32 x, f32 y)
        {
            DrawHook* hook = Keep(guitest::Make<DrawHook>(), parent, x, y, 24, 24);
            hook->SetBoxStyle(gui::BoxStyle(core::Color(0.9f, 0.9f, 0.1f, 1.0f), 3, 3, 3, 3), false);
            hook->ticking = hooks.empty();
            hooks.push_back(hook);
        }

        // A new tree under the root (the last one goes): a top panel of ten children, one of
        // them a panel of six.
        void Build()
        {
            if (!panels.empty())
                h.root->RemoveChild(panels[0]);
            nodes.clear();
            labels.clear();
            buttons.clear();
            checks.clear();
            hooks.clear();
            panels.clear();
            added.clear();
            panels.push_back(Box(h.root.Get(), 4, 4, 300, 190, 0.3f));
            gui::Node* top = panels[0];
            Text(top, 8, 8, "A0");
            Press(top, 8, 30, "B0");
            Box(top, 80, 8, 30, 30, 0.1f);
            Hook(top, 120, 8);
            Box(top, 160, 8, 30, 30, 0.2f);
            Text(top, 8, 60, "A1");
            Press(top, 8, 84, "B1");
            panels.push_back(Box(top, 150, 50, 140, 120, 0.5f));
            gui::Node* inner = panels[1];
            Box(top, 100, 150, 30, 30, 0.6f);
            Text(inner, 4, 4, "A2");
            Hook(inner, 4, 26);
            Box(inner, 32, 26, 24, 24, 0.7f);
            Press(inner, 4, 56, "B2");
            Box(inner, 70, 56, 24, 24, 0.8f);
            // Check boxes last (the targets above keep their numbers); their marks draw from
            // their owners' state.
            Check(top, 8, 120, "C0");
            Check(inner, 4, 84, "C1");
            added.resize(panels.size());
        }

        // Makes the edit; a drawing edit hands `next` to a hook to make as it draws.
        void Apply(const Edit& edit, const Edit& next)
        {
            gui::UIWidget* node = nodes[edit.target % nodes.size()].Get();
            const f32 shade = f32(edit.value % 16) / 16.0f;
            switch (edit.kind)
            {
            case Edit::kText:
                labels[edit.target % labels.size()]->SetText(("T" + std::to_string(edit.value % 100)).c_str());
                break;
            case Edit::kClass:
                node->ToggleClass(edit.value % 3 == 0 ? "red" : edit.value % 3 == 1 ? "faint" : "round");
                break;
            case Edit::kHover:
                if (edit.value % 4 == 3)
                    checks[edit.target % checks.size()]->SetChecked(edit.value % 8 == 3);
                else
                    buttons[edit.target % buttons.size()]->SetHovered(edit.value % 2 == 0);
                break;
            case Edit::kMove:
                if (node != panels[0])
                {
                    const gui::Float2 size = node->GetSize();
                    guitest::Place(node, f32(edit.value % 37) * 4.0f, f32(edit.value % 23) * 4.0f, size.x, size.y);
                }
                break;
            case Edit::kBox:
                node->SetBoxStyle(gui::BoxStyle(core::Color(shade, 0.3f, 1.0f - shade, 1.0f), 2, 2, 2, 2), false);
                break;
            case Edit::kOpacity:
                node->SetOpacity(edit.value % 3 == 0 ? 0.0f : edit.value % 3 == 1 ? 0.5f : 1.0f);
                break;
            case Edit::kChildren:
            {
                // A box added to one of the panels, or the last box added to it taken out.
                const usize p = edit.target % panels.size();
                if (edit.value % 2 == 0 || added[p].empty())
                    added[p].push_back(Box(panels[p], f32(edit.value % 9) * 12.0f, 100.0f, 16, 16, shade));
                else
                {
                    panels[p]->RemoveChild(added[p].back());
                    added[p].pop_back();
                }
                break;
            }
            case Edit::kMany:
                for (usize i = 0; i < 6; ++i)
                {
                    gui::Node* child = panels[0]->GetChild((edit.target + i) % panels[0]->GetChildCount());
                    child->SetBoxStyle(gui::BoxStyle(core::Color(shade, f32(i) / 6.0f, 0.5f, 1.0f), 1, 1, 1, 1), false);
                }
                break;
            case Edit::kDuringDraw:
                hooks[edit.target % hooks.size()]->Arm([this, next] { Apply(next, next); });
                break;
            case Edit::kPress:
                buttons[edit.target % buttons.size()]->SetPressed(edit.value % 2 == 0);
                break;
            case Edit::kWarm:
                buttons[edit.target % buttons.size()]->ToggleClass("warm");
                break;
            case Edit::kHoverAndLayout:
            {
                gui::Button* button = buttons[edit.target % buttons.size()];
                button->SetHovered(!button->IsHovered());
                if (edit.value % 3 == 0)
                    button->SetPressed(edit.value % 2 == 0);
                else if (edit.value % 3 == 1)
                    button->SetText(("P" + std::to_string(edit.value % 50)).c_str());
                else
                {
                    const gui::Float2 size = button->GetSize();
                    guitest::Place(button, f32(edit.value % 29) * 4.0f, f32(edit.value % 19) * 4.0f, size.x, size.y);
                }
                break;
            }
            case Edit::kHoverTarget:
                // Only a node in the tree can be under the pointer (a box taken out is not).
                if (edit.value % 5 == 0 || h.root->IsInclusiveAncestorOf(node))
                    h.root->GetContext()->SetHoverTarget(edit.value % 5 == 0 ? nullptr : node);
                break;
            default:
                break;
            }
        }

        // One frame; a full one first makes every kept output stale (a new font set generation),
        // so each node is walked and painted anew.
        void Draw(bool full)
        {
            if (full)
                service.SetFontSet(&h.fontSet);
            styles.Update(*h.root);
            h.Step(0.016);
            h.root->LayoutPass();
            canvas.BeginFrame();
            dc = std::make_unique<gui::DrawContext>(&canvas, 1.0f);
            h.root->Draw(dc.get());
            canvas.FlushBatch();
        }

        GuiHarness h{320, 200};
        gui::StyleEngine styles;
        fonts::FontSetTextService service;
        vg::VGContext canvas;
        std::unique_ptr<gui::DrawContext> dc;
        bool loaded = false;
        std::vector<core::Ref<gui::UIWidget>> nodes; // every node made, in the order made
        std::vector<gui::Label*> labels;
        std::vector<gui::Button*> buttons;
        std::vector<gui::CheckBox*> checks;
        std::vector<DrawHook*> hooks;
        std::vector<gui::Node*> panels; // the top panel and the one inside it
        std::vector<std::vector<gui::Node*>> added; // boxes added to each panel, still in it
    };

    // The incremental world's frame, or where it differs from the full walk's.
    ::testing::AssertionResult SameFrame(World& incremental, World& full)
    {
        incremental.Draw(false);
        full.Draw(true);
        // The full walk copied nothing: every node it drew it painted.
        if (full.dc->PaintedCount() != full.dc->DrawnCount())
            return ::testing::AssertionFailure() << "the full walk copied " << full.dc->DrawnCount() - full.dc->PaintedCount()
                                                 << " nodes";
        if (FrameBytes(incremental.canvas, *incremental.dc) == FrameBytes(full.canvas, *full.dc))
            return ::testing::AssertionSuccess();
        return SameRecords(FrameRecords(incremental.canvas, *incremental.dc), FrameRecords(full.canvas, *full.dc));
    }
} // namespace

TEST(DrawReplay, AChangeMadeWhileDrawingIsDrawnInTheNextFrame)
{
    // Each kind of mark a draw can set, set by a hook on its parent panel, on itself, on a
    // sibling drawn before it and on the panel around its parent: the frame after shows it, as
    // a walk that paints everything would.
    // Targets are the world's nodes in the order made (0 the top panel, 3 a box, 4 its hook, 8
    // the inner panel, 10 its label, 11 its hook), labels (0 in the top panel, 2 in the inner one)
    // and panels (0 top, 1 inner); one for the top panel's hook, one for the inner panel's.
    const struct
    {
        const char* what;
        u32 kind;
        u32 value;
        u32 target[2];
    } kRows[] = {
        {"the parent's box", Edit::kBox, 5, {0, 8}},
        {"the parent's opacity", Edit::kOpacity, 1, {0, 8}},
        {"the parent hidden", Edit::kOpacity, 0, {0, 8}},
        {"the parent's classes", Edit::kClass, 0, {0, 8}},
        {"the hook's own box", Edit::kBox, 9, {4, 11}},
        {"the hook's own opacity", Edit::kOpacity, 1, {4, 11}},
        {"the hook's own classes", Edit::kClass, 2, {4, 11}},
        {"an earlier sibling's box", Edit::kBox, 7, {3, 10}},
        {"an earlier sibling's classes", Edit::kClass, 2, {3, 10}},
        {"an earlier sibling moved", Edit::kMove, 5, {3, 10}},
        {"an earlier label's text", Edit::kText, 42, {0, 2}},
        {"the parent's children", Edit::kChildren, 0, {0, 1}},
        {"a check box checked", Edit::kHover, 3, {0, 1}},
        {"the panel around the parent's box", Edit::kBox, 3, {0, 0}},
        {"the panel around the parent's classes", Edit::kClass, 1, {0, 0}},
    };
    World incremental, full;
    if (!incremental.loaded || !full.loaded)
        GTEST_SKIP() << "no test font";
    for (const auto& row : kRows)
        for (u32 hook : {0u, 1u})
        {
            for (World* w : {&incremental, &full})
            {
                w->Build();
                w->Draw(false);
                w->Draw(false);
                w->Apply({Edit::kDuringDraw, hook, 0}, {row.kind, row.target[hook], row.value});
            }
            for (int frame = 0; frame < 3; ++frame)
                EXPECT_TRUE(SameFrame(incremental, full)) << row.what << ", hook " << hook << ", frame " << frame;
        }
}

TEST(DrawReplay, IncrementalFramesEqualFullWalksOfRandomEdits)
{
    // Seeded sequences of edits (text, classes, hovers, checks, moves, boxes, opacity, children, many
    // children at once, a hover whose rules lay out a child, a hover with a layout change in the
    // same frame, the context's hover moved through panels, and each of those made by a node as
    // it draws): every frame drawn
    // incrementally equals a walk that paints everything in the same state. 1,000 sequences keep
    // the sanitized run to seconds; GUI_DRAW_SEQUENCES asks for more (2,000 pass).
    u32 sequences = 1000;
    if (const char* count = std::getenv("GUI_DRAW_SEQUENCES"); count != nullptr)
        sequences = static_cast<u32>(std::strtoul(count, nullptr, 10));
    World incremental, full;
    if (!incremental.loaded || !full.loaded)
        GTEST_SKIP() << "no test font";
    u32 differing = 0;
    for (u32 seed = 1; seed <= sequences && differing < 3; ++seed)
    {
        std::mt19937 random(seed);
        auto edit = [&random] {
            const u32 kind = random() % Edit::kKinds;
            return Edit{kind, static_cast<u32>(random() % 64), static_cast<u32>(random() % 1024)};
        };
        for (World* w : {&incremental, &full})
        {
            w->Build();
            w->Draw(false);
        }
        for (int frame = 0; frame < 8; ++frame)
        {
            const u32 count = 1 + random() % 3;
            for (u32 e = 0; e < count; ++e)
            {
                const Edit now = edit();
                const Edit next = edit();
                incremental.Apply(now, next);
                full.Apply(now, next);
            }
            const ::testing::AssertionResult same = SameFrame(incremental, full);
            if (!same)
            {
                ++differing;
                ADD_FAILURE() << "seed " << seed << ", frame " << frame << ": " << same.message();
                break;
            }
        }
    }
    EXPECT_EQ(differing, 0u);
}
