// The basic controls on the harness: check boxes, switches and radio buttons with their
// indicators, progress bars and their sweep, scroll bars and sliders under pointer, keys and
// wheel, separators and spacers in their parents, scroll views, expanders, drag previews and
// tooltips. Drawing is read from the recording canvas (a box's geometry, border and radii).

#include "GuiHarness.h"

#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/NodeRecords.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Ranges.h"
#include "Gui/Widgets/TextWidgets.h"

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    // The drawing lines of one call: DrawBox, DrawLine and opacity lines, in order.
    std::vector<std::string> Drawn(const std::function<void(GuiCanvas*)>& draw)
    {
        // Each call gets a fresh canvas, so the lines come from this one draw and not from an
        // earlier one. Other commands in the log are dropped, which lets the tests count lines and
        // index into them.
        RecordingCanvas canvas({0, 0, 400, 300});
        draw(&canvas);
        std::vector<std::string> out;
        std::istringstream lines(guitest::Str(canvas.Log()));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("DrawBox", 0) == 0 || line.rfind("DrawLine", 0) == 0 || line.rfind("PushOpacity", 0) == 0)
                out.push_back(line);
        return out;
    }

    // "x y w h" of a DrawBox line.
    std::string BoxRect(const std::string& line)
    {
        // The numbers stay text, so a comparison checks them exactly as the canvas printed them,
        // for example "4 8.2 12 3.6". The first word, the command, is read and thrown away.
        std::istringstream in(line);
        std::string word, x, y, w, h;
        in >> word >> x >> y >> w >> h;
        return x + " " + y + " " + w + " " + h;
    }

    // A plain substring search. Most callers end the part with a space so that a number cannot
    // match as the beginning of a longer one: "radii 3 3 3 3 " does not match "radii 3 3 3 35".
    bool Has(const std::string& line, const char* part) { return line.find(part) != std::string::npos; }

    // Leaves the background flag as it is, so the part changes its opacity without bringing a
    // colour of its own.
    PartStyle PartWithOpacity(f32 opacity)
    {
        PartStyle part;
        part.m_opacity = opacity;
        return part;
    }

    // The flag is set together with the colour, because a part without a colour of its own, such
    // as the one above, leaves the widget's default in use.
    PartStyle PartWithBackground(const core::Color& color)
    {
        PartStyle part;
        part.m_box.background = color;
        part.m_hasBackground = true;
        return part;
    }

    // The returned reference is the caller's hold on the widget. The rect is in root coordinates,
    // since the widget becomes a direct child of the root.
    template <class T>
    core::Ref<T> AddPlaced(GuiHarness& h, f32 x, f32 y, f32 w, f32 ht)
    {
        core::Ref<T> node = guitest::Make<T>();
        guitest::Place(node.Get(), x, y, w, ht);
        h.root->AddChild(node.Get());
        return node;
    }

    // Collects input and change events in the order they arrive, so a test can compare both number
    // and order. The listeners capture `this`, so the log must stay where it is while events can
    // still be raised.
    struct EventLog
    {
        std::vector<std::string> lines;
        void Listen(Node* node, const char* name)
        {
            node->AddEventListener(event::kInput, [this, name](GuiEvent&) { lines.push_back(std::string(name) + " input"); });
            node->AddEventListener(event::kChange, [this, name](GuiEvent&) { lines.push_back(std::string(name) + " change"); });
        }
    };
} // namespace

// ---- check boxes and switches ----

TEST(CheckBoxTest, TogglesAndDrawsTheBoxTheMarkAndTheDash)
{
    GuiHarness h(300, 200);
    core::Ref<CheckBox> box = AddPlaced<CheckBox>(h, 10, 10, 120, 24);
    box->SetText("Sound");
    h.Layout();
    ASSERT_NE(box->GetIndicator(), nullptr);
    EXPECT_EQ(box->GetChild(0), box->GetIndicator()) << "the indicator comes first";
    EXPECT_EQ(box->GetIndicator()->GetSize().x, 20.0f);
    EXPECT_EQ(box->GetIndicator()->GetSize().y, 20.0f);
    EXPECT_FALSE(box->IsChecked());

    // The indicator is drawn into a rect given by hand, so the expected numbers do not depend on
    // where layout put it.
    const Rect r{0, 0, 20, 20};
    std::vector<std::string> unchecked = Drawn([&](GuiCanvas* c) { box->DrawIndicator(c, r); });
    ASSERT_EQ(unchecked.size(), 1u);
    EXPECT_EQ(BoxRect(unchecked[0]), "0 0 20 20");
    EXPECT_TRUE(Has(unchecked[0], "bg 0 0 0 0 ")) << unchecked[0];
    EXPECT_TRUE(Has(unchecked[0], "border 2 2 2 2 ")) << unchecked[0];
    EXPECT_TRUE(Has(unchecked[0], "radii 3 3 3 3 ")) << unchecked[0];

    h.Click(GuiHarness::Centre(box.Get()));
    EXPECT_TRUE(box->IsChecked());
    // The mark: two strokes through (0.24, 0.52), (0.43, 0.70) and (0.77, 0.31) of the square.
    std::vector<std::string> checked = Drawn([&](GuiCanvas* c) { box->DrawIndicator(c, r); });
    // One line for the box and one for each stroke. On a 20 px square 0.24 becomes 4.8 and 0.52
    // becomes 10.4.
    ASSERT_EQ(checked.size(), 3u);
    EXPECT_TRUE(Has(checked[1], "DrawLine 4.8 10.4 8.6 14 ")) << checked[1];
    EXPECT_TRUE(Has(checked[2], "DrawLine 8.6 14 15.4 6.2 ")) << checked[2];
    // The stroke is 12% of the side: 0.12 x 20 = 2.4.
    EXPECT_TRUE(Has(checked[1], "width 2.4")) << checked[1];

    // Indeterminate: the dash instead of the mark; the next activation checks and clears it.
    box->SetIndeterminate(true);
    std::vector<std::string> dash = Drawn([&](GuiCanvas* c) { box->DrawIndicator(c, r); });
    ASSERT_EQ(dash.size(), 2u);
    // The dash is inset 4 px on both sides, 20 - 8 = 12 wide. Its height is 18% of the side, 3.6,
    // centred at (20 - 3.6) / 2 = 8.2.
    EXPECT_EQ(BoxRect(dash[1]), "4 8.2 12 3.6");
    EXPECT_TRUE(Has(dash[1], "radii 1 1 1 1 ")) << dash[1];
    // The box was already checked before it became indeterminate, so a plain toggle would leave it
    // unchecked. The activation has to set the checked state, not flip it.
    h.Click(GuiHarness::Centre(box.Get()));
    EXPECT_TRUE(box->IsChecked());
    EXPECT_FALSE(box->IsIndeterminate());

    // Under 8 px the dash has no width; a tiny box strokes at least 2 px.
    box->SetIndeterminate(true);
    std::vector<std::string> narrow = Drawn([&](GuiCanvas* c) { box->DrawIndicator(c, {0, 0, 6, 6}); });
    ASSERT_EQ(narrow.size(), 2u);
    // At 6 px the inset would give a width of -2, which becomes 0. The height of 1.08 is raised to
    // 2, so the dash starts at (6 - 2) / 2 = 2.
    EXPECT_EQ(BoxRect(narrow[1]), "4 2 0 2");
    // Leaving the indeterminate state keeps the box checked, so the mark with its two strokes is
    // back.
    box->SetIndeterminate(false);
    std::vector<std::string> tiny = Drawn([&](GuiCanvas* c) { box->DrawIndicator(c, {0, 0, 6, 6}); });
    ASSERT_EQ(tiny.size(), 3u);
    EXPECT_TRUE(Has(tiny[1], "width 2")) << tiny[1];
}

TEST(CheckBoxTest, TheMarkTakesThePartColourAndOpacityZeroHidesTheBox)
{
    GuiHarness h(100, 100);
    core::Ref<CheckBox> box = AddPlaced<CheckBox>(h, 0, 0, 40, 24);
    box->SetChecked(true);
    box->SetPartStyle("mark", PartWithBackground(core::Color(1, 0, 0, 1)));
    box->SetPartStyle("box", PartWithOpacity(0.0f));
    std::vector<std::string> lines = Drawn([&](GuiCanvas* c) { box->DrawIndicator(c, {0, 0, 20, 20}); });
    // A part with opacity 0 is left out of the drawing altogether, so the first line is already a
    // stroke of the mark.
    ASSERT_EQ(lines.size(), 2u) << "no box, two strokes";
    EXPECT_TRUE(Has(lines[0], "color 1 0 0 1 ")) << lines[0];
}

// Marks painted as lines or shapes rather than boxes take their part's opacity once, as a box
// part does: half opacity draws at half alpha.
TEST(PartOpacityTest, MarksDrawnAsLinesTakeTheirPartsOpacityOnce)
{
    GuiHarness h(100, 100);
    // The colour itself is opaque and the 0.5 comes from the part's opacity alone. The expected
    // alpha is therefore 0.5, and applying the opacity twice would give 0.25.
    PartStyle halfBlue = PartWithBackground(core::Color(0, 0, 1, 1));
    halfBlue.m_opacity = 0.5f;
    core::Ref<CheckBox> box = AddPlaced<CheckBox>(h, 0, 0, 40, 24);
    box->SetChecked(true);
    // Hides the box so that the lines left are the strokes of the mark, and each one can be held
    // to the mark's colour.
    box->SetPartStyle("box", PartWithOpacity(0.0f));
    box->SetPartStyle("mark", halfBlue);
    core::Ref<SpinButton> spin = AddPlaced<SpinButton>(h, 0, 30, 20, 20);
    spin->SetPartStyle("arrow", halfBlue);
    struct Case
    {
        const char* what;
        std::function<void(GuiCanvas*)> draw;
    };
    const Case cases[] = {
        {"check mark", [&](GuiCanvas* c) { box->DrawIndicator(c, {0, 0, 20, 20}); }},
        {"spin arrow", [&](GuiCanvas* c) { spin->DrawContent(c, {0, 0, 20, 20}); }},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> lines = Drawn(c.draw);
        ASSERT_FALSE(lines.empty()) << c.what;
        // Drawn also keeps PushOpacity lines. Opacity applied as a layer would appear here as a
        // line without this colour and fail the check.
        for (const std::string& line : lines)
            EXPECT_TRUE(Has(line, "color 0 0 1 0.5 ")) << c.what << ": " << line;
    }
}

TEST(ToggleSwitchTest, TheKnobSitsAtTheEndOfItsStateAndMirrorsRightToLeft)
{
    GuiHarness h(300, 200);
    core::Ref<ToggleSwitch> sw = AddPlaced<ToggleSwitch>(h, 10, 10, 120, 24);
    h.Layout();
    EXPECT_EQ(sw->GetIndicator()->GetSize().x, 36.0f);
    EXPECT_EQ(sw->GetIndicator()->GetSize().y, 20.0f);
    // The knob is 14 px, the 20 px height less 3 px on either side. It starts at 3 at one end and
    // at 36 - 3 - 14 = 19 at the other, and right to left swaps the two.
    const Rect r{0, 0, 36, 20};
    struct Case
    {
        bool checked;
        bool rtl;
        const char* knob;
        const char* track;
    } cases[] = {
        {false, false, "3 3 14 14", "bg 0.32 0.35 0.4 1 "},
        {true, false, "19 3 14 14", "bg 0.31 0.63 0.85 1 "},
        {false, true, "19 3 14 14", "bg 0.32 0.35 0.4 1 "},
        {true, true, "3 3 14 14", "bg 0.31 0.63 0.85 1 "},
    };
    for (const Case& c : cases)
    {
        sw->SetChecked(c.checked);
        // The direction is set on the root and reaches the switch by inheritance. No layout runs
        // in between, so the drawing has to look up the direction itself.
        h.root->SetDirectionText(core::WideString(c.rtl ? "rtl" : "ltr"));
        std::vector<std::string> lines = Drawn([&](GuiCanvas* canvas) { sw->DrawIndicator(canvas, r); });
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(Has(lines[0], c.track)) << lines[0];
        // Half the height gives round ends: 10 for the 20 px track, and 7 for the 14 px knob
        // below.
        EXPECT_TRUE(Has(lines[0], "radii 10 10 10 10 ")) << lines[0];
        EXPECT_EQ(BoxRect(lines[1]), c.knob) << c.checked << c.rtl;
        EXPECT_TRUE(Has(lines[1], "radii 7 7 7 7 ")) << lines[1];
    }
    // The knob part's colour replaces the default; opacity 0 hides it.
    sw->SetPartStyle("knob", PartWithBackground(core::Color(0, 1, 0, 1)));
    std::vector<std::string> green = Drawn([&](GuiCanvas* canvas) { sw->DrawIndicator(canvas, r); });
    ASSERT_EQ(green.size(), 2u);
    EXPECT_TRUE(Has(green[1], "bg 0 1 0 1 ")) << green[1];
    sw->SetPartStyle("knob", PartWithOpacity(0.0f));
    // The track is the one line left.
    EXPECT_EQ(Drawn([&](GuiCanvas* canvas) { sw->DrawIndicator(canvas, r); }).size(), 1u);
}

// ---- radio buttons ----

TEST(RadioButtonTest, EqualNamesExcludeAcrossBranchesOtherNamesDoNot)
{
    GuiHarness h(400, 300);
    core::Ref<Panel> left = AddPlaced<Panel>(h, 0, 0, 200, 300);
    core::Ref<Panel> right = AddPlaced<Panel>(h, 200, 0, 200, 300);
    // Makes a named radio button in the given panel. The two panels are separate branches, which
    // shows whether a group reaches across the tree or ends at the parent.
    auto radio = [&](Panel* parent, f32 y, const char* name) {
        core::Ref<RadioButton> r = guitest::Make<RadioButton>();
        guitest::Place(r.Get(), 10, y, 150, 24);
        r->SetName(name);
        parent->AddChild(r.Get());
        return r;
    };
    core::Ref<RadioButton> a = radio(left.Get(), 10, "size");
    core::Ref<RadioButton> b = radio(right.Get(), 10, "size");
    core::Ref<RadioButton> other = radio(right.Get(), 50, "colour");
    core::Ref<RadioButton> loose1 = radio(left.Get(), 90, "");
    core::Ref<RadioButton> loose2 = radio(right.Get(), 90, "");
    h.Layout();
    int changes = 0;
    b->AddEventListener(event::kChange, [&](GuiEvent&) { ++changes; });

    // b is clicked last, so that its click has to uncheck a while leaving the other name and the
    // two unnamed buttons checked.
    for (RadioButton* r : {a.Get(), other.Get(), loose1.Get(), loose2.Get()})
        h.Click(GuiHarness::Centre(r));
    h.Click(GuiHarness::Centre(b.Get()));
    EXPECT_TRUE(b->IsChecked());
    EXPECT_FALSE(a->IsChecked()) << "the same name in another branch";
    EXPECT_TRUE(other->IsChecked()) << "another name";
    EXPECT_TRUE(loose1->IsChecked());
    EXPECT_TRUE(loose2->IsChecked()) << "no name: no group";
    // b was unchecked while the others were clicked, so its one change comes from its own click.
    EXPECT_EQ(changes, 1);

    // Clicking the checked one changes nothing.
    h.Click(GuiHarness::Centre(b.Get()));
    EXPECT_TRUE(b->IsChecked());
    EXPECT_FALSE(a->IsChecked());
    EXPECT_EQ(changes, 1);
    // A click on a checked radio button does not uncheck it, even when it belongs to no group.
    h.Click(GuiHarness::Centre(loose1.Get()));
    EXPECT_TRUE(loose1->IsChecked()) << "an exclusive button without a group stays checked";
}

TEST(RadioButtonTest, RingAndDotAreCirclesOfTheSmallerSideAndTheRingCanBeHidden)
{
    GuiHarness h(100, 100);
    core::Ref<RadioButton> r = AddPlaced<RadioButton>(h, 0, 0, 80, 24);
    r->SetChecked(true);
    std::vector<std::string> lines = Drawn([&](GuiCanvas* c) { r->DrawIndicator(c, {0, 0, 30, 20}); });
    ASSERT_EQ(lines.size(), 2u);
    // The side is the smaller of 30 and 20, and the circle is centred across the width at (30 -
    // 20) / 2 = 5. The dot takes half the diameter, 10 px, and so sits 5 px further in, at 10, 5.
    EXPECT_EQ(BoxRect(lines[0]), "5 0 20 20");
    EXPECT_TRUE(Has(lines[0], "border 2 2 2 2 ")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "radii 10 10 10 10 ")) << lines[0];
    EXPECT_EQ(BoxRect(lines[1]), "10 5 10 10");
    EXPECT_TRUE(Has(lines[1], "bg 0.31 0.63 0.85 1 ")) << lines[1];
    r->SetPartStyle("ring", PartWithOpacity(0.0f));
    r->SetPartStyle("dot", PartWithBackground(core::Color(1, 0, 0, 1)));
    // Ring and dot are hidden separately, so the dot is now the first line.
    lines = Drawn([&](GuiCanvas* c) { r->DrawIndicator(c, {0, 0, 30, 20}); });
    ASSERT_EQ(lines.size(), 1u) << "the dot stays";
    EXPECT_TRUE(Has(lines[0], "bg 1 0 0 1 ")) << lines[0];
}

// ---- progress bars ----

TEST(ProgressBarTest, FillsItsFractionFromTheStartSide)
{
    GuiHarness h(400, 100);
    core::Ref<ProgressBar> bar = guitest::Make<ProgressBar>();
    // Asked before the bar has a parent or a layout. The natural size is 160 x 10 however much
    // room is offered.
    EXPECT_EQ(bar->MeasureContent({1000, 1000}).x, 160.0f);
    EXPECT_EQ(bar->MeasureContent({1000, 1000}).y, 10.0f);
    guitest::Place(bar.Get(), 0, 0, 160, 10);
    h.root->AddChild(bar.Get());
    h.Layout();
    // A quarter of 160 px is 40, drawn from 0 left to right and from 160 - 40 = 120 right to left.
    // At the minimum there is no fill box at all. An empty range, 0.5 to 0.5, has no fraction to
    // divide out and also draws the bare track.
    struct Case
    {
        f64 min, max, value;
        bool rtl;
        std::vector<std::string> boxes;
    } cases[] = {
        {0, 1, 0, false, {"0 0 160 10"}},
        {0, 1, 0.25, false, {"0 0 160 10", "0 0 40 10"}},
        {0, 1, 0.25, true, {"0 0 160 10", "120 0 40 10"}},
        {0.5, 0.5, 0.5, false, {"0 0 160 10"}},
    };
    for (const Case& c : cases)
    {
        // The value is set last so that it is limited by the range of its own row and not by the
        // previous one.
        bar->SetMax(c.max);
        bar->SetMin(c.min);
        bar->SetValue(c.value);
        h.root->SetDirectionText(core::WideString(c.rtl ? "rtl" : "ltr"));
        // The rect passed is empty, yet the boxes cover 160 x 10, so the bar draws from its
        // laid-out size.
        std::vector<std::string> lines = Drawn([&](GuiCanvas* canvas) { bar->DrawContent(canvas, {}); });
        std::vector<std::string> boxes;
        for (const std::string& line : lines)
            boxes.push_back(BoxRect(line));
        EXPECT_EQ(boxes, c.boxes) << c.value << " rtl " << c.rtl;
        // Half of the 10 px height, which makes the ends round.
        EXPECT_TRUE(Has(lines[0], "radii 5 5 5 5 ")) << lines[0];
    }
}

TEST(ProgressBarTest, TheSweepRunsOnlyAfterADrawAndWrapsEveryOnePointFourSeconds)
{
    GuiHarness h(400, 100);
    core::Ref<ProgressBar> bar = AddPlaced<ProgressBar>(h, 0, 0, 300, 10);
    h.Layout();
    // Indeterminate alone does not start the animation. The first DrawContent does, so a bar that
    // is not drawn costs no frames.
    bar->SetIndeterminate(true);
    h.Advance(0.2, 0.05);
    EXPECT_EQ(bar->GetPhase(), 0.0f) << "no sweep before the first draw";
    // Phase 0: the segment lies wholly before the track.
    std::vector<std::string> start = Drawn([&](GuiCanvas* c) { bar->DrawContent(c, {}); });
    EXPECT_EQ(start.size(), 1u);
    EXPECT_TRUE(bar->IsAnimating());
    // One sweep takes 1.4 s, so 0.7 s is half of it.
    h.Advance(0.7, 0.05);
    EXPECT_NEAR(bar->GetPhase(), 0.5f, 1e-4f);
    // Phase 0.5 on 300 px: (300 + 100) x 0.5 - 100 = 100, so 100 to 200.
    std::vector<std::string> middle = Drawn([&](GuiCanvas* c) { bar->DrawContent(c, {}); });
    ASSERT_EQ(middle.size(), 2u);
    EXPECT_EQ(BoxRect(middle[1]), "100 0 100 10");
    h.Advance(0.7, 0.05);
    // After a whole sweep rounding may leave the phase just above 0 or just below 1. Shifting by a
    // half before the fmod maps both sides of the wrap to values near 0: 0.9999 becomes -0.0001.
    EXPECT_NEAR(std::fmod(bar->GetPhase() + 0.5f, 1.0f) - 0.5f, 0.0f, 1e-4f) << "wrapped after 1.4 s";
    // Right to left the segment runs the other way: near phase 0.6 it covers 140 to 240 from the
    // start, drawn mirrored at 60 to 160.
    h.Advance(0.84, 0.07);
    const f32 phase = bar->GetPhase();
    ASSERT_GT(phase, 0.55f);
    ASSERT_LT(phase, 0.65f);
    for (bool rtl : {false, true})
    {
        h.root->SetDirectionText(core::WideString(rtl ? "rtl" : "ltr"));
        std::vector<std::string> lines = Drawn([&](GuiCanvas* c) { bar->DrawContent(c, {}); });
        ASSERT_EQ(lines.size(), 2u) << rtl;
        // Worked out from the phase actually reached, because the summed frame times are not
        // exact. At 0.6 it is 400 x 0.6 - 100 = 140, and right to left the box begins at 300 - 240
        // = 60.
        const f32 start = 400.0f * phase - 100.0f;
        // stof stops at the first space, so this compares the x of the rect.
        EXPECT_NEAR(std::stof(BoxRect(lines[1])), rtl ? 300.0f - (start + 100.0f) : start, 0.01f) << "rtl " << rtl;
    }
    h.root->SetDirectionText(core::WideString("ltr"));
    // Back to determinate: the action ends at its next frame.
    bar->SetIndeterminate(false);
    // The running action sees the cleared flag when its next frame comes, so IsAnimating is read
    // after one more step.
    h.Step(0.016);
    EXPECT_FALSE(bar->IsAnimating());
    // A frame of ten thousand seconds keeps the phase in [0, 1).
    bar->SetIndeterminate(true);
    // The earlier action has ended, so a new draw is needed to start the sweep again. Its lines
    // are not used.
    Drawn([&](GuiCanvas* c) { bar->DrawContent(c, {}); });
    // More than 7000 sweeps pass in this one frame, so taking off a single turn would not bring
    // the phase back into its range.
    h.Step(1e4);
    EXPECT_GE(bar->GetPhase(), 0.0f);
    EXPECT_LT(bar->GetPhase(), 1.0f);
}

// ---- scroll bars ----

TEST(ScrollBarTest, ThumbGeometryFollowsThePageAndTheRange)
{
    GuiHarness h(300, 300);
    core::Ref<ScrollBar> bar = AddPlaced<ScrollBar>(h, 10, 10, 12, 200);
    h.Layout();
    bar->SetMax(100);
    bar->SetPage(25);
    // The thumb takes the page's share of the range: 200 x 25 / 100 = 50.
    EXPECT_EQ(bar->GetThumbRect().height, 50.0f);
    bar->SetValue(100);
    EXPECT_EQ(bar->GetValue(), 75.0) << "the largest value is max - page";
    // At the largest value the thumb touches the end of the track: 200 - 50 = 150.
    EXPECT_EQ(bar->GetThumbRect().y, 150.0f);
    bar->SetPage(0);
    // Without a page the share would be nothing, so the thumb falls back to its smallest length,
    // 16 px.
    EXPECT_EQ(bar->GetThumbRect().height, 16.0f);
    bar->SetPage(500);
    // A page larger than the range is held to the length of the track.
    EXPECT_EQ(bar->GetThumbRect().height, 200.0f);
    bar->SetPage(0);
    bar->SetMax(0);
    EXPECT_EQ(bar->GetThumbRect().height, 200.0f) << "an empty range fills the track";

    // Spaces around the word are trimmed but case matters. "Vertical" is not accepted, and the bar
    // turns horizontal instead of keeping its earlier direction.
    bar->SetOrientation(" vertical ");
    EXPECT_TRUE(bar->IsVertical());
    bar->SetOrientation("Vertical");
    EXPECT_FALSE(bar->IsVertical());
    EXPECT_EQ(bar->MeasureContent({}).x, 120.0f);
}

TEST(ScrollBarTest, PressesPageAndDragsRaiseInputThenOneChange)
{
    GuiHarness h(300, 300);
    core::Ref<ScrollBar> bar = AddPlaced<ScrollBar>(h, 10, 10, 12, 200);
    bar->SetMax(100);
    bar->SetValue(50);
    h.Layout();
    EventLog log;
    log.Listen(bar.Get(), "bar");
    // Thumb at 50 of 184 free px: 92..108; press above it at y 20.
    h.Move({16, 30});
    h.Press({16, 30});
    h.Release({16, 30});
    EXPECT_EQ(bar->GetValue(), 40.0);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"bar input", "bar change"}));

    // A drag: input per move, one change at the release.
    log.lines.clear();
    const Rect thumb = bar->GetThumbRect();
    // Converts the local thumb rect to root coordinates and adds 8, the middle of the 16 px thumb.
    const Float2 grab{16, 10 + thumb.y + 8};
    h.Move(grab);
    h.Press(grab);
    EXPECT_TRUE(bar->IsDragging());
    // 18.4 px is a tenth of the 184 free px, or 10 units. The two moves take the value from 40 to
    // 50 and then 60. The release is at the point of the last move and so adds no input.
    h.Move({grab.x, grab.y + 18.4f});
    h.Move({grab.x, grab.y + 36.8f});
    h.Release({grab.x, grab.y + 36.8f});
    EXPECT_NEAR(bar->GetValue(), 60.0, 1e-4);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"bar input", "bar input", "bar change"}));
    // Dragged back to where it started: no change.
    log.lines.clear();
    // The thumb has moved since the first drag, so the grab point is worked out again. The release
    // compares with the value at the press, not with the last input, which is why the round trip
    // gives two inputs and no change.
    const Float2 again{16, 10 + bar->GetThumbRect().y + 8};
    h.Press(again);
    h.Move({again.x, again.y + 20});
    h.Move(again);
    h.Release(again);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"bar input", "bar input"}));

    // A track shorter than the 16 px thumb leaves the thumb no room: a drag changes nothing.
    core::Ref<ScrollBar> tiny = AddPlaced<ScrollBar>(h, 100, 10, 12, 10);
    tiny->SetMax(100);
    tiny->SetValue(50);
    h.Layout();
    // The 16 px minimum is cut to the 10 px track, which leaves 0 px of travel. The drag must not
    // divide by that: the value stays 50, neither infinite nor NaN.
    EXPECT_EQ(tiny->GetThumbRect().height, 10.0f);
    const Float2 middle = GuiHarness::Centre(tiny.Get());
    h.Move(middle);
    h.Press(middle);
    EXPECT_TRUE(tiny->IsDragging());
    h.Move({middle.x, middle.y + 4});
    h.Release({middle.x, middle.y + 4});
    EXPECT_EQ(tiny->GetValue(), 50.0);
}

TEST(ScrollBarTest, RightToLeftPutsTheMinimumRightAndDraggingLeftIncreases)
{
    GuiHarness h(300, 100);
    // Set on the root before the bar is added, so the bar measures from the right edge.
    h.root->SetDirectionText(core::WideString("rtl"));
    core::Ref<ScrollBar> bar = AddPlaced<ScrollBar>(h, 0, 10, 200, 12);
    bar->SetVertical(false);
    bar->SetMax(100);
    bar->SetPage(50);
    h.Layout();
    const Rect thumb = bar->GetThumbRect();
    // The page is half the range, so the thumb covers 100 of the 200 px. At value 0 it lies
    // against the right end, from 100 to 200.
    EXPECT_EQ(thumb.x, 100.0f);
    EXPECT_EQ(thumb.width, 100.0f);
    const Float2 grab{150, 16};
    h.Move(grab);
    h.Press(grab);
    // 50 px to the left is half of the 100 free px, and so half of the largest value 100 - 50,
    // which gives 25.
    h.Move({100, 16});
    h.Release({100, 16});
    EXPECT_NEAR(bar->GetValue(), 25.0, 1e-6);
}

// ---- sliders ----

TEST(SliderTest, APressJumpsAndTheReleaseCommitsOnlyAChange)
{
    GuiHarness h(300, 100);
    core::Ref<Slider> s = AddPlaced<Slider>(h, 0, 0, 200, 24);
    h.Layout();
    EventLog log;
    log.Listen(s.Get(), "s");
    // Radius 12: the thumb travels from 12 to 188.
    h.Move({100, 12});
    h.Press({100, 12});
    // 100 is the middle of the travel from 12 to 188, so the press alone moves the value to 0.5
    // and raises input before any drag.
    EXPECT_NEAR(s->GetValue(), 0.5, 1e-6);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"s input"}));
    h.Release({100, 12});
    EXPECT_EQ(log.lines, (std::vector<std::string>{"s input", "s change"}));
    // A press on the thumb where it is: no input, no change.
    log.lines.clear();
    // The thumb is already at x 100. The press gives the same value and raises nothing, and the
    // release finds no change to commit.
    h.Press({100, 12});
    h.Release({100, 12});
    EXPECT_TRUE(log.lines.empty());

    // Escape during a drag restores silently; the release then commits nothing.
    h.Press({188, 12});
    EXPECT_EQ(s->GetValue(), 1.0);
    int cancels = 0;
    s->SetOnDragCancel([&] { ++cancels; });
    // Key reports that the slider used the escape. The value returns to 0.5 without an input
    // event, so the one input in the log comes from the press at 188.
    EXPECT_TRUE(h.Key(2));
    EXPECT_FALSE(s->IsDragging());
    EXPECT_NEAR(s->GetValue(), 0.5, 1e-6);
    h.Release({188, 12});
    EXPECT_EQ(log.lines, (std::vector<std::string>{"s input"}));
    EXPECT_EQ(cancels, 1);
}

TEST(SliderTest, KeysStepByTheRangeAndFollowTheDirection)
{
    GuiHarness h(300, 300);
    core::Ref<Slider> s = AddPlaced<Slider>(h, 0, 0, 200, 24);
    core::Ref<Slider> v = AddPlaced<Slider>(h, 250, 0, 24, 200);
    // The slider takes the word exactly, unlike the scroll bar, which trims it.
    for (const char* text : {" vertical ", "Vertical", "vertical\n"})
    {
        // A rejected word does not fail: the slider reads back as "horizontal". The string is
        // built from data and size, so it does not rely on a terminating zero.
        v->SetOrientation(text);
        EXPECT_FALSE(v->IsVertical()) << text;
        EXPECT_EQ(std::string(v->GetOrientation().Data(), v->GetOrientation().Size()), "horizontal") << text;
    }
    v->SetOrientation("vertical");
    h.Layout();
    // With no step set, an arrow moves a twentieth of the range (0.05) and the page keys a tenth
    // (0.1). Arrows along the other axis come back unhandled and leave the value alone.
    struct Case
    {
        Slider* slider;
        bool rtl;
        u32 key;
        f64 before, after;
        bool handled;
    } cases[] = {
        {s.Get(), false, 13, 0.5, 0.55, true},  // right
        {s.Get(), false, 12, 0.5, 0.45, true},  // left
        {s.Get(), true, 13, 0.5, 0.45, true},   // right in right-to-left
        {s.Get(), true, 12, 0.5, 0.55, true},   // left in right-to-left
        {s.Get(), false, 10, 0.5, 0.6, true},   // pageup
        {s.Get(), false, 11, 0.5, 0.4, true},   // pagedown
        {s.Get(), false, 9, 0.5, 1.0, true},    // end
        {s.Get(), false, 8, 0.5, 0.0, true},    // home
        {s.Get(), false, 14, 0.5, 0.5, false},  // up across a horizontal slider
        {v.Get(), false, 14, 0.5, 0.55, true},  // up on a vertical one
        {v.Get(), false, 13, 0.5, 0.5, false},  // right across it
    };
    for (const Case& c : cases)
    {
        h.root->SetDirectionText(core::WideString(c.rtl ? "rtl" : "ltr"));
        // Value, direction and focus are set again for each row, so no row depends on the one
        // before it.
        c.slider->SetValue(c.before);
        h.Context()->SetFocus(c.slider);
        EXPECT_EQ(h.Key(c.key), c.handled) << c.key;
        EXPECT_NEAR(c.slider->GetValue(), c.after, 1e-9) << c.key << " rtl " << c.rtl;
    }
    // A modifier leaves the key alone.
    h.root->SetDirectionText(core::WideString("ltr"));
    s->SetValue(0.5);
    h.Context()->SetFocus(s.Get());
    // Shift with right would otherwise step to 0.55.
    h.Key(13, GuiKeyModifier::kShift);
    EXPECT_EQ(s->GetValue(), 0.5);
}

TEST(SliderTest, StepsExponentialMidpointTicksAndTheWheelAtTheEnd)
{
    GuiHarness h(300, 100);
    core::Ref<Slider> s = AddPlaced<Slider>(h, 0, 0, 200, 24);
    h.Layout();
    s->SetStep(0.25);
    std::vector<f64> seen;
    // Gathers each value the slider reports, so the check covers the values during the drag as
    // well as the last one.
    s->SetOnInput([&](f64 x) { seen.push_back(x); });
    h.Move({12, 12});
    h.Press({12, 12});
    // 176 px in moves of 11 px lands exactly on 188, the end of the travel. A quarter step is 44
    // px, so several moves in a row fall on the same value.
    for (f32 x = 12; x <= 188; x += 11)
        h.Move({x, 12});
    h.Release({188, 12});
    // Multiples of 0.25 are exact in binary, so the remainder can be compared with 0 without a
    // tolerance.
    for (f64 x : seen)
        EXPECT_EQ(std::fmod(x, 0.25), 0.0) << x;
    EXPECT_EQ(seen.back(), 1.0);

    core::Ref<Slider> e = AddPlaced<Slider>(h, 0, 40, 200, 24);
    e->SetMax(1000);
    e->SetMin(1);
    e->SetExponential(true);
    h.Layout();
    h.Press({100, 52});
    h.Release({100, 52});
    // On an exponential scale the middle of the travel is the geometric mean of the ends: the
    // square root of 1 x 1000, about 31.62. A linear slider would give 500.5.
    EXPECT_NEAR(e->GetValue(), 31.62, 0.01);

    // Five ticks at 0, 25, 50, 75 and 100 % of the travel (12 to 188).
    s->SetTicks(5);
    std::vector<std::string> ticks;
    for (const std::string& line : Drawn([&](GuiCanvas* c) { s->DrawContent(c, {}); }))
        if (Has(line, " 1 4 bg"))
            ticks.push_back(BoxRect(line));
    // Neighbouring ticks are 176 / 4 = 44 px apart. Each one is centred on its place, so the first
    // begins at 12 - 0.5 = 11.5.
    EXPECT_EQ(ticks, (std::vector<std::string>{"11.5 16 1 4", "55.5 16 1 4", "99.5 16 1 4", "143.5 16 1 4", "187.5 16 1 4"}));
    // One tick has no interval to divide, so none is drawn. A negative count is stored as 0.
    s->SetTicks(1);
    for (const std::string& line : Drawn([&](GuiCanvas* c) { s->DrawContent(c, {}); }))
        EXPECT_FALSE(Has(line, " 1 4 bg")) << line;
    s->SetTicks(-3);
    EXPECT_EQ(s->GetTicks(), 0);

    // The wheel at the maximum goes on to scrolling; below it, it steps.
    s->SetStep(0);
    s->SetValue(1);
    // The events go straight to OnWheel so that `handled` can be read from them. Left false, it
    // lets an ancestor scroll.
    WheelEvent up({100, 12}, {0, 1}, 0);
    s->OnWheel(&up);
    EXPECT_FALSE(up.handled);
    WheelEvent down({100, 12}, {0, -1}, 0);
    s->OnWheel(&down);
    EXPECT_TRUE(down.handled);
    EXPECT_NEAR(s->GetValue(), 0.95, 1e-9);
}

// ---- separators, spacers, scroll views ----

TEST(SeparatorSpacerTest, TheyTurnAcrossTheirParentAndReadBackWhatTheyStore)
{
    GuiHarness h(300, 300);
    core::Ref<Separator> sep = guitest::Make<Separator>();
    core::Ref<Spacer> spacer = guitest::Make<Spacer>();
    sep->SetThickness(2);
    spacer->SetSize(8);
    EXPECT_EQ(sep->MeasureContent({}).y, 2.0f) << "no parent: horizontal";
    EXPECT_EQ(spacer->MeasureContent({}).y, 8.0f);
    core::Ref<Panel> panel = AddPlaced<Panel>(h, 0, 0, 200, 100);
    panel->AddChild(sep.Get());
    panel->AddChild(spacer.Get());
    const u8 directions[] = {0, 1, 2, 3};
    for (u8 d : directions)
    {
        // Directions 0 and 2 are the rows, 1 and 3 the columns. The thickness or size counts along
        // the parent's direction and the other side measures 0, so in a row a separator of 2 is 2
        // wide and 0 high.
        guitest::Style(panel.Get(), [&](ComputedStyle& s) { s.flexDirection = d; });
        const bool row = d == 0 || d == 2;
        EXPECT_EQ(sep->MeasureContent({}).x, row ? 2.0f : 0.0f) << int(d);
        EXPECT_EQ(sep->MeasureContent({}).y, row ? 0.0f : 2.0f) << int(d);
        EXPECT_EQ(spacer->MeasureContent({}).x, row ? 8.0f : 0.0f) << int(d);
    }
    // Both become 0. NaN needs its own case because it compares false with every number, so a bare
    // test for less than 0 would let it through.
    for (f32 bad : {-3.0f, std::numeric_limits<f32>::quiet_NaN()})
    {
        sep->SetThickness(bad);
        spacer->SetSize(bad);
        EXPECT_EQ(sep->GetThickness(), 0.0f);
        EXPECT_EQ(spacer->GetSize(), 0.0f);
    }
    // The loop left the size at 0, which makes the spacer take up the free room. Any size above 0,
    // even 0.5, turns off growing and shrinking and so fixes it.
    EXPECT_EQ(spacer->GetComputedStyle()->flexGrow, 1.0f);
    spacer->SetSize(0.5f);
    EXPECT_EQ(spacer->GetComputedStyle()->flexGrow, 0.0f);
    EXPECT_EQ(spacer->GetComputedStyle()->flexShrink, 0.0f);

    // A transparent background draws the default colour; a visible one is left to the box.
    sep->SetThickness(1);
    EXPECT_EQ(Drawn([&](GuiCanvas* c) { sep->DrawContent(c, {}); }).size(), 1u);
    sep->SetBoxStyle(BoxStyle(core::Color(1, 0, 0, 1), 0, 0, 0, 0), false);
    EXPECT_TRUE(Drawn([&](GuiCanvas* c) { sep->DrawContent(c, {}); }).empty());
}

TEST(SeparatorSpacerTest, PressesFallThroughAndAScrollViewTakesTabFocus)
{
    GuiHarness h(300, 300);
    core::Ref<Button> under = AddPlaced<Button>(h, 0, 0, 100, 100);
    int clicks = 0;
    under->SetOnClick([&] { ++clicks; });
    // Added after the button, so separator and spacer lie above it and cover its upper and lower
    // half. The clicks at y 25 and 75 each hit one of them first and still reach the button.
    core::Ref<Separator> sep = AddPlaced<Separator>(h, 0, 0, 100, 50);
    core::Ref<Spacer> spacer = AddPlaced<Spacer>(h, 0, 50, 100, 50);
    core::Ref<ScrollView> view = AddPlaced<ScrollView>(h, 150, 0, 100, 100);
    h.Layout();
    h.Click({50, 25});
    h.Click({50, 75});
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(view->GetComputedStyle()->overflowX, 3);
    EXPECT_EQ(view->GetComputedStyle()->overflowY, 3);
    h.Context()->SetFocus(under.Get());
    // Key 4 is tab, which moves the focus on from the button to the scroll view.
    h.Key(4);
    EXPECT_TRUE(view->IsFocused());
}

// ---- expanders ----

TEST(ExpanderTest, OpeningRunsTheBuilderOnceAndClosesNamesakes)
{
    GuiHarness h(300, 400);
    core::Ref<Panel> top = AddPlaced<Panel>(h, 0, 0, 300, 400);
    core::Ref<Panel> deep = guitest::Make<Panel>();
    top->AddChild(deep.Get());
    // Makes a named expander in the given parent. a2 sits one panel deeper than a1, so the test
    // shows that namesakes are found across levels and not just among siblings.
    auto make = [&](Node* parent, const char* name) {
        core::Ref<Expander> e = guitest::Make<Expander>();
        e->SetName(name);
        parent->AddChild(e.Get());
        return e;
    };
    core::Ref<Expander> a1 = make(top.Get(), "a");
    core::Ref<Expander> a2 = make(deep.Get(), "a");
    core::Ref<Expander> upper = make(top.Get(), "A");
    core::Ref<Expander> none1 = make(top.Get(), "");
    core::Ref<Expander> none2 = make(top.Get(), "");
    int toggles = 0, hooks = 0, builds = 0;
    a1->AddEventListener(event::kToggle, [&](GuiEvent&) { ++toggles; });
    a1->SetOnToggle([&](bool) { ++hooks; });
    // Called when the expander first opens, with the node to fill. The panel's only other
    // reference ends with the statement, so the content has to hold its own.
    a1->SetContentBuilder([&](UIWidget* content) {
        ++builds;
        content->AddChild(guitest::Make<Panel>().Get());
    });

    a1->SetOpen(false);
    EXPECT_EQ(toggles + hooks, 0) << "unchanged open raises nothing";
    upper->SetOpen(true);
    none1->SetOpen(true);
    a1->SetOpen(true);
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(a1->GetContent()->GetChildCount(), 1u);
    EXPECT_TRUE(a1->GetBody()->IsDisplayed());
    EXPECT_TRUE(a1->GetHeader()->IsExpanded());
    // The open state is shown to styles as the checked flag, with no flag of its own.
    EXPECT_EQ(a1->GetWidgetStateFlags(true), widgetstate::kChecked);
    a2->SetOpen(true);
    EXPECT_FALSE(a1->GetOpen()) << "\"a\" closes \"a\"";
    EXPECT_TRUE(upper->GetOpen()) << "but not \"A\"";
    none2->SetOpen(true);
    EXPECT_TRUE(none1->GetOpen()) << "an empty name closes nobody";
    EXPECT_FALSE(a1->GetBody()->IsDisplayed());
    // Opens a1 for the second time. Its content is still there, so the builder is not called
    // again.
    a1->Toggle();
    EXPECT_EQ(builds, 1) << "the builder ran once";
    // a1 opened, was closed by a2 and was toggled open again. Being closed by a namesake raises
    // the event and the hook just as its own calls do.
    EXPECT_EQ(toggles, 3);
    EXPECT_EQ(hooks, 3);
    EXPECT_FALSE(a2->GetOpen());
}

TEST(ExpanderTest, TheAnimationEasesTheBodyHeightOverPointOneEightSeconds)
{
    GuiHarness h(300, 400);
    core::Ref<Expander> e = AddPlaced<Expander>(h, 0, 0, 300, 300);
    e->SetAnimate(true);
    core::Ref<Panel> block = guitest::Make<Panel>();
    // A fixed 100 px of content makes the body's height in px equal to the eased progress in
    // percent.
    guitest::FixedSize(block.Get(), 100, 100);
    e->GetContentNode()->AddChild(block.Get());
    h.Layout();

    // No runner: at once.
    core::Ref<Expander> loose = guitest::Make<Expander>();
    loose->SetAnimate(true);
    loose->SetOpen(true);
    EXPECT_EQ(loose->GetProgress(), 1.0f);
    EXPECT_TRUE(loose->GetBody()->IsDisplayed());

    e->SetOpen(true);
    EXPECT_TRUE(e->IsAnimating());
    EXPECT_TRUE(e->GetBody()->IsDisplayed());
    // A frame of no time lays the shown body out; the content's height is read from there on.
    h.Step(0.0);
    // 0.09 of 0.18 s is half way. The ease passes through its own middle there, so the height is
    // 50 of 100 px and does not yet differ from a linear one.
    h.Step(0.09);
    EXPECT_NEAR(e->GetProgress(), 0.5f, 1e-5f);
    const Length height = e->GetBody()->GetComputedStyle()->height;
    EXPECT_EQ(height.kind, Length::kPx);
    EXPECT_NEAR(height.value, 50.0f, 1e-3f);
    h.Step(0.09);
    EXPECT_FALSE(e->IsAnimating());
    // The fixed height is taken off when the animation ends, so the body can follow its content
    // again.
    EXPECT_EQ(e->GetBody()->GetComputedStyle()->height.kind, Length::kAuto) << "automatic when done";

    e->SetOpen(false);
    h.Step(0.05);
    EXPECT_TRUE(e->GetBody()->IsDisplayed()) << "shown while closing";
    // Away from the middle the ease shows: 0.05 s into closing (progress 13/18) the body is
    // 81.14 px high, where a linear height would be 72.22 px.
    EXPECT_NEAR(e->GetProgress(), 13.0f / 18.0f, 1e-4f);
    EXPECT_NEAR(e->GetBody()->GetComputedStyle()->height.value, 81.14f, 0.01f);
    // Longer than the 0.13 s that remain. The body leaves the display at the end of the closing
    // and not at its start.
    h.Step(0.2);
    EXPECT_FALSE(e->GetBody()->IsDisplayed());
}

TEST(ExpanderTest, TheChevronPointsAheadAndADragDwellOpensACollapsedHeader)
{
    GuiHarness h(300, 300);
    core::Ref<Expander> e = AddPlaced<Expander>(h, 0, 0, 200, 200);
    e->SetTitle("More");
    h.Layout();
    ExpanderHeader* header = e->GetHeader();
    EXPECT_EQ(header->GetIndicatorSize().x, 12.0f);
    // The long press is called directly. It returns true when it opened a closed expander. On an
    // open one it returns false and does not close it, so a drag resting there cannot shut the
    // content it is heading for.
    EXPECT_TRUE(header->OnLongPress({0, 0}));
    EXPECT_TRUE(e->GetOpen());
    EXPECT_FALSE(header->OnLongPress({0, 0})) << "an open header lets its ancestors answer";
    EXPECT_TRUE(e->GetOpen());
    EXPECT_EQ(guitest::Str(core::WideString(e->GetTitle())), "More");
}

// ---- drag preview and tooltips ----

TEST(DragPreviewTooltipTest, BadgesByEffectAndTheEffectPartColour)
{
    GuiHarness h(300, 100);
    core::Ref<DragPreview> preview = AddPlaced<DragPreview>(h, 0, 0, 100, 24);
    preview->SetTextColor(core::Color(0, 0, 1, 1));
    h.Layout();
    // Keeps just the strokes of the badge, leaving out any boxes, so the counts below are those of
    // the badge alone.
    auto lines = [&] {
        std::vector<std::string> out;
        for (const std::string& line : Drawn([&](GuiCanvas* c) { preview->DrawContent(c, {}); }))
            if (line.rfind("DrawLine", 0) == 0)
                out.push_back(line);
        return out;
    };
    EXPECT_TRUE(lines().empty()) << "a move shows only the text";
    preview->SetDropEffect(dropeffect::kCopy);
    std::vector<std::string> plus = lines();
    ASSERT_EQ(plus.size(), 2u);
    // The badge's centre is at 86, 12, which is 14 px in from the right edge of the 100 px
    // preview, and its arms are 6 px long: 80 to 92 across and 6 to 18 down. Its colour is the
    // text colour, as no effect part is set yet.
    EXPECT_TRUE(Has(plus[0], "DrawLine 80 12 92 12 color 0 0 1 1 width 1.8")) << plus[0];
    EXPECT_TRUE(Has(plus[1], "DrawLine 86 6 86 18 ")) << plus[1];
    preview->SetDropEffect(dropeffect::kNone);
    std::vector<std::string> refused = lines();
    ASSERT_EQ(refused.size(), 1u + 24u) << "the diagonal and a circle of 24 segments";
    // The diagonal reaches 0.7 x 6 = 4.2 px from the centre in x and y, which gives 81.8 to 90.2
    // and 7.8 to 16.2.
    EXPECT_TRUE(Has(refused[0], "DrawLine 81.8 7.8 90.2 16.2 ")) << refused[0];
    EXPECT_TRUE(Has(refused[1], "DrawLine 92 12 ")) << "the circle starts 6 right of the centre: " << refused[1];
    EXPECT_TRUE(Has(refused[7], "DrawLine 86 18 ")) << "a quarter turn on, 6 below it: " << refused[7];
    preview->SetPartStyle("effect", PartWithBackground(core::Color(1, 0, 0, 1)));
    EXPECT_TRUE(Has(lines()[0], "color 1 0 0 1 "));
    preview->SetDropEffect(dropeffect::kLink);
    std::vector<std::string> link = lines();
    // A shaft from the lower left to the upper right corner of the badge and two 5 px strokes that
    // form the arrow head at 92, 6.
    ASSERT_EQ(link.size(), 3u);
    EXPECT_TRUE(Has(link[0], "DrawLine 80 18 92 6 ")) << link[0];
    EXPECT_TRUE(Has(link[1], "DrawLine 87 6 92 6 ")) << link[1];
    EXPECT_TRUE(Has(link[2], "DrawLine 92 6 92 11 ")) << link[2];

    // A changed effect draws the preview again; the same one does not.
    h.RecordLog();
    preview->SetDropEffect(dropeffect::kLink);
    EXPECT_FALSE(preview->ChangedSinceDraw());
    preview->SetDropEffect(dropeffect::kCopy);
    EXPECT_TRUE(preview->ChangedSinceDraw());
}

TEST(DragPreviewTooltipTest, TheCoreMakesPreviewsTooltipsAndHints)
{
    GuiHarness h(600, 100);
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    core::Ref<Label> source = AddPlaced<Label>(h, 0, 0, 100, 20);
    source->SetFont(h.Font(14.0f));
    DragData data;
    data.text = core::WideString("Two files");
    core::Ref<Node> made = source->CreateDragPreview(&data);
    // CreateDragPreview returns a plain Node, so the cast checks that it really made a DragPreview
    // before its members are used.
    DragPreview* preview = core::Cast<DragPreview>(static_cast<core::Object*>(made.Get()));
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(guitest::Str(core::WideString(preview->GetText())), "Two files");
    EXPECT_EQ(preview->GetFont(), source->GetFont());
    // 8 before the text and 24 after it, room for the badge.
    h.root->AddChild(preview);
    const f32 previewText = preview->GetNaturalTextSize().width;
    EXPECT_NEAR(preview->Measure(LayoutConstraints()).x, previewText + 32.0f, 1.0f);
    // Taken out again so that the tooltip below is measured without the preview in the tree.
    preview->RemoveFromParent();

    const char* kLong = "A tooltip with a long text that would wrap in a narrow box but never does";
    core::Ref<Node> tipNode = source->CreateTooltip(kLong);
    Tooltip* tip = core::Cast<Tooltip>(static_cast<core::Object*>(tipNode.Get()));
    ASSERT_NE(tip, nullptr);
    tip->SetFont(h.Font(14.0f));
    h.root->AddChild(tip);
    // An offered width of 50 is much too narrow for the text. The tooltip still answers with the
    // natural one-line size, so the offer has no effect.
    const Float2 natural = tip->MeasureContent({50, 1000});
    const fonts::TextSize text = tip->GetTextBlock().NaturalSize();
    EXPECT_EQ(natural.x, text.width);
    EXPECT_EQ(natural.y, text.height) << "one line";
    const Float2 measured = tip->Measure(LayoutConstraints());
    // Measured sizes snap to whole pixels.
    EXPECT_NEAR(measured.x, text.width + 12.0f, 1.0f);
    EXPECT_NEAR(measured.y, text.height + 6.0f, 1.0f);
    // Square corners on the default background; the text starts at the left, centred down, in the
    // text colour of the tooltip's style.
    EXPECT_TRUE(tip->GetBoxStyle()->HasSquareCorners());
    EXPECT_EQ(tip->GetTextBlock().GetAlignment(), 3);
    EXPECT_EQ(tip->GetTextBlock().GetVerticalAlignment(), 1);
    tip->SetTextColor(core::Color(0.25f, 0.5f, 0.75f, 1.0f));
    h.Layout();
    EXPECT_EQ(tip->GetTextBlock().GetColor().g, 0.5f);

    core::Ref<Node> hintNode = source->CreateDropHint("Not here", true);
    Tooltip* hint = core::Cast<Tooltip>(static_cast<core::Object*>(hintNode.Get()));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->HasClass("drophint"));
    EXPECT_TRUE(hint->HasClass("refused"));
    EXPECT_EQ(hint->GetFont(), source->GetFont());
    core::Ref<Node> okNode = source->CreateDropHint("Drop", false);
    // The refused class marks just the hint made with true. The plain cast relies on the check
    // above, which showed that CreateDropHint makes a Tooltip.
    EXPECT_FALSE(static_cast<Tooltip*>(okNode.Get())->HasClass("refused"));
}

// ---- property tables ----

TEST(ControlPropertiesTest, TheControlsRegisterTheirPropertiesWithStyleNames)
{
    // Fills the property tables, so it has to come before any FindProperty.
    RegisterGuiTypes();
    struct Case
    {
        const core::TypeInfo* type;
        const char* name;
        const char* css;
    } cases[] = {
        {core::TypeInfoOf<CheckBox>(), "indeterminate", "indeterminate"},
        {core::TypeInfoOf<ProgressBar>(), "indeterminate", "indeterminate"},
        {core::TypeInfoOf<ScrollBar>(), "page", "page"},
        {core::TypeInfoOf<ScrollBar>(), "orientation", "orientation"},
        {core::TypeInfoOf<Slider>(), "page", "page"},
        {core::TypeInfoOf<Slider>(), "orientation", "orientation"},
        {core::TypeInfoOf<Slider>(), "ticks", "ticks"},
        {core::TypeInfoOf<Separator>(), "thickness", "thickness"},
        {core::TypeInfoOf<Spacer>(), "size", "size"},
        {core::TypeInfoOf<Expander>(), "title", "title"},
        {core::TypeInfoOf<Expander>(), "open", "open"},
        {core::TypeInfoOf<Expander>(), "name", "name"},
        {core::TypeInfoOf<Expander>(), "animate", "animate"},
    };
    for (const Case& c : cases)
    {
        const core::PropertyInfo* byName = FindProperty(c.type, c.name);
        ASSERT_NE(byName, nullptr) << c.type->name << "." << c.name;
        // Compares the addresses: the style name must lead to the very same entry, not to a second
        // property with equal contents.
        EXPECT_EQ(FindProperty(c.type, c.css), byName) << c.css;
    }
    // Markup reaches the range of every range widget by the properties' names.
    core::Ref<Slider> slider = guitest::Make<Slider>();
    for (const char* name : {"value", "min", "max", "step", "exponential", "page", "orientation", "ticks"})
        EXPECT_TRUE(IsKnownMarkupAttribute(slider.Get(), name, "1")) << name;
    const core::PropertyInfo* open = FindProperty(core::TypeInfoOf<Expander>(), "open");
    ASSERT_NE(FindPropertyAttribute(*open, "twoWay"), nullptr);
    EXPECT_EQ(guitest::Str(AccessibleRoleOf(guitest::Make<Expander>().Get())), "group");
    EXPECT_EQ(guitest::Str(AccessibleRoleOf(guitest::Make<Separator>().Get())), "separator");
}

// Defaults a widget sets from code after its first style pass (a spacer's flex from its size, an
// expander body's eased height) outlive the next passes, and a sheet still overrides them.
TEST(ControlStyleDefaultsTest, CodeDefaultsSetAfterAStylePassSurviveTheNextPass)
{
    GuiHarness h(300, 300);
    core::Ref<Panel> panel = AddPlaced<Panel>(h, 0, 0, 200, 200);
    core::Ref<Spacer> spacer = guitest::Make<Spacer>();
    panel->AddChild(spacer.Get());
    StyleEngine engine;
    // The sheet has no rule for spacers, so the spacer's flex values after the passes come from
    // its own defaults.
    engine.SetThemeSheet(StyleSheet::Parse("panel { padding: 1px }", "theme", nullptr));
    engine.Update(*h.root);
    ASSERT_EQ(spacer->GetComputedStyle()->flexGrow, 1.0f);
    spacer->SetSize(8);
    // SetSize has changed the default from code after the first pass. Marking the node dirty makes
    // the second pass compute its style again, which is where the new value could be lost to the
    // old one.
    spacer->MarkStyleDirty(false);
    engine.Update(*h.root);
    EXPECT_EQ(spacer->GetComputedStyle()->flexGrow, 0.0f) << "a fixed spacer stays fixed";
    // Now the sheet names the spacer, and its 3 has to replace the 0 that SetSize left as a
    // default.
    engine.SetThemeSheet(StyleSheet::Parse("spacer { flex-grow: 3 }", "theme", nullptr));
    engine.Update(*h.root);
    EXPECT_EQ(spacer->GetComputedStyle()->flexGrow, 3.0f) << "the sheet wins over the default";
}
