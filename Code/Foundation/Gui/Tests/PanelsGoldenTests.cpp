// A harness root of the panel widgets drawn through the vector context onto the CPU rasteriser
// and compared with PNG goldens under Tests/Data/Panels (a splitter after a drag, the colour
// plane and strips, swatches with checkerboard, opaque fill and hatch), the same root's
// recording-canvas log, and a golden event log of a splitter drag and a tab bar under input.

#include "GuiHarness.h"

#include "Gui/GuiEvent.h"
#include "Gui/Widgets/ColorPicker.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Tabs.h"

#include <sstream>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    const core::Color kPaper(0.11f, 0.12f, 0.15f, 1.0f);
    // The image check joins this prefix to its own golden directory and steps out of it with
    // "../", while the text check further down takes plain "Panels/" names.
    const std::string kGoldens = "../Panels/";

    // Hands back a raw pointer while the reference pushed into keep holds the node, so the pointer
    // stays usable for as long as keep lives. The array stores references, not nodes, so its
    // growth does not move a widget returned earlier.
    template <class T, class... Args>
    T* AddPlaced(GuiHarness& h, core::Array<core::Ref<Node>>& keep, f32 x, f32 y, f32 w, f32 ht, Args&&... args)
    {
        core::Ref<T> node = guitest::Make<T>(std::forward<Args>(args)...);
        guitest::Place(node.Get(), x, y, w, ht);
        h.root->AddChild(node.Get());
        keep.PushBack(core::Ref<Node>(node.Get()));
        return node.Get();
    }

    void Fill(Node* node, const core::Color& color) { node->SetBoxStyle(BoxStyle(color, 3, 3, 3, 3), false); }
} // namespace

TEST(PanelsGolden, SplitterPickerAreasAndSwatchesOnTheCpuRasteriser)
{
    GuiHarness h(300, 220);
    core::Array<core::Ref<Node>> keep;
    Splitter* splitter = AddPlaced<Splitter>(h, keep, 10, 10, 280, 50);
    for (const core::Color& c : {core::Color(0.25f, 0.35f, 0.55f, 1.0f), core::Color(0.3f, 0.5f, 0.35f, 1.0f)})
    {
        core::Ref<Panel> pane = guitest::Make<Panel>();
        Fill(pane.Get(), c);
        splitter->AddChild(pane.Get());
    }
    Fill(splitter->GetHandle(0), {0.6f, 0.62f, 0.7f, 1.0f});
    // The handle's centre is read from its laid-out rectangle, so this pass has to come after both
    // panes are in and before the grab point is taken.
    h.Layout();
    const Float2 grab = GuiHarness::Centre(splitter->GetHandle(0));
    h.Move(grab);
    h.Press(grab);
    // The handle is dragged 60 units left and released at the same point, so the release adds no
    // movement and the picture shows the moved split.
    h.Move({grab.x - 60.0f, grab.y});
    h.Release({grab.x - 60.0f, grab.y});

    // The picker is never added to the root. It serves as the one colour source that the plane,
    // the hue strip and the alpha strip are each given, so all three must agree on the same
    // colour, with its alpha of 0.6.
    core::Ref<ColorPicker> picker = guitest::Make<ColorPicker>();
    picker->SetColor({0.23f, 0.48f, 0.84f, 0.6f});
    AddPlaced<ColorPickerArea>(h, keep, 10, 70, 180, 90, picker.Get(), ColorAreaMode::Plane);
    AddPlaced<ColorPickerArea>(h, keep, 10, 168, 180, 14, picker.Get(), ColorAreaMode::Hue);
    AddPlaced<ColorPickerArea>(h, keep, 10, 190, 180, 14, picker.Get(), ColorAreaMode::Alpha);
    ColorSwatch* translucent = AddPlaced<ColorSwatch>(h, keep, 200, 70, 90, 40);
    translucent->SetColor({0.9f, 0.3f, 0.2f, 0.5f});
    // Same colour and alpha as the swatch above, so the two differ in the picture through
    // SetShowsAlpha alone.
    ColorSwatch* opaque = AddPlaced<ColorSwatch>(h, keep, 200, 118, 90, 40);
    opaque->SetColor({0.9f, 0.3f, 0.2f, 0.5f});
    opaque->SetShowsAlpha(false);
    ColorSwatch* empty = AddPlaced<ColorSwatch>(h, keep, 200, 166, 90, 38);
    empty->SetEmpty(true);
    empty->SetTextColor({0.85f, 0.87f, 0.9f, 1.0f});

    std::string message;
    // Both comparisons are expectations, not assertions, so a pixel mismatch still lets the draw
    // log be compared, which helps to tell a change in the drawing calls from one in rasterising.
    EXPECT_TRUE(vgtest::MatchesGolden(kGoldens + "panels", h.Render(kPaper), message)) << message;
    EXPECT_TRUE(GuiHarness::MatchesGoldenText("Panels/PanelsCanvas.txt", h.RecordLog()));
}

// Pointer and keys over a splitter and a tab bar, logged as the widgets report them.
TEST(PanelsGolden, SyntheticInputGivesItsGoldenEventLog)
{
    GuiHarness h(400, 200);
    core::Array<core::Ref<Node>> keep;
    std::ostringstream log;
    Splitter* splitter = AddPlaced<Splitter>(h, keep, 0, 0, 306, 60);
    for (int i = 0; i < 3; ++i)
    {
        core::Ref<Panel> pane = guitest::Make<Panel>();
        // The minimum gives the drag below something to run into. An equal third of 306 is at most
        // 102, so a drag of 80 to the left asks for 22 or less, under the 40 allowed.
        guitest::Style(pane.Get(), [](ComputedStyle& s) { s.minWidth = Length::Px(40.0f); });
        splitter->AddChild(pane.Get());
    }
    TabBar* bar = AddPlaced<TabBar>(h, keep, 0, 100, 300, 24);
    for (const char* t : {"One", "Two", "Three"})
        guitest::FixedSize(bar->AddTab(-1, t), 60, 24);
    bar->SetCloseDisplay("always");
    bar->SetReorderable(true);
    // The listeners write to the same stream as the sizes lines, so the golden also fixes when an
    // event arrives relative to the layout states around it.
    bar->AddEventListener(event::kChange, [&](GuiEvent&) { log << "bar change " << bar->GetSelectedIndex() << "\n"; });
    bar->AddEventListener(event::kTabClose, [&](GuiEvent& e) { log << "bar tabclose " << static_cast<TabCloseEvent&>(e).index << "\n"; });
    h.Layout();
    // Lays out first, so each line shows the result of the input just sent and not the previous
    // sizes. One line holds the pane sizes in order, then the tab texts in their current order
    // with a star after a selected one.
    auto sizes = [&] {
        h.Layout();
        log << "panes";
        for (u64 i = 0; i < splitter->GetPaneCount(); ++i)
            log << " " << splitter->GetPaneSize(i);
        log << " | tabs";
        for (i32 i = 0; i < bar->GetTabCount(); ++i)
            log << " " << std::string(bar->GetTab(i)->GetText().Data(), bar->GetTab(i)->GetText().Size())
                << (bar->GetTab(i)->IsSelected() ? "*" : "");
        log << "\n";
    };
    sizes();
    const Float2 first = GuiHarness::Centre(splitter->GetHandle(0));
    h.Move(first);
    h.Press(first);
    // Offsets count from the grab point, not from the previous move, so the pointer itself travels
    // by -20, -60 and then +110. The last step shows whether the pane follows the pointer back
    // after being pushed past its minimum.
    for (const f32 dx : {-20.0f, -80.0f, 30.0f})
    {
        h.Move({first.x + dx, first.y});
        sizes();
    }
    h.Release({first.x + 30.0f, first.y});
    // Keys go to the focused node, so the second handle takes focus before End and Shift+Left are
    // sent.
    splitter->GetHandle(1)->Focus();
    h.Key(9); // end
    sizes();
    h.Key(GuiHarness::kLeft, GuiKeyModifier::kShift);
    sizes();
    // Two clicks with no step of time between them here, to act as a double click. The centre is
    // read again for the second one, so it still hits if the first moved the handle.
    h.Click(GuiHarness::Centre(splitter->GetHandle(1)));
    h.Click(GuiHarness::Centre(splitter->GetHandle(1)));
    sizes();

    const Float2 two = GuiHarness::Centre(bar->GetTab(1));
    h.Move(two);
    h.Press(two);
    // With 60-wide tabs side by side from 0, the second tab's centre is 90 and the drop lands at
    // 160, past the third tab's centre of 150, which is far enough to swap the two.
    h.Move({two.x + 70.0f, two.y});
    h.Release({two.x + 70.0f, two.y});
    sizes();
    bar->GetTab(2)->Focus();
    h.Key(4, GuiKeyModifier::kCtrl); // ctrl+tab wraps to the first
    sizes();
    h.Layout();
    // The index counts in the order the drag left, so this need not be the tab titled "Two". The
    // listener merely logs the request, and the sizes line after it records whether the bar drops
    // the tab.
    h.Click(GuiHarness::Centre(bar->GetTab(1)->GetCloseButton()));
    sizes();
    EXPECT_TRUE(GuiHarness::MatchesGoldenText("Panels/Input.log", log.str()));
}
