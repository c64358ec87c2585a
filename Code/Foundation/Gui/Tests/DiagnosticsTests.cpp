// The GUI's frame statistics text and debug overlays on the recording canvas: redraw flashes,
// labels, navigation scores, the focus order, the focus path, the hovered node and hairlines.

#include "GuiHarness.h"

#include "Gui/Diagnostics/DebugOverlay.h"
#include "Gui/FrameStats.h"
#include "Gui/Widgets/Containers.h"
#include "VectorGraphics/TextService.h"

#include <sstream>
#include <string>
#include <vector>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    // Keeps the lines of a canvas log that begin with the prefix, in drawing order. Searching
    // backwards from position 0 can only match at the start of a line, so a prefix found further
    // along is ignored. An empty log gives an empty list, which the tests use to show that nothing
    // was painted.
    std::vector<std::string> Lines(const std::string& log, const char* prefix)
    {
        std::vector<std::string> out;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }

    // Flags 4..8: focus path, focus order, navigation, hover, redraws.
    void SetOverlays(SceneRoot* root, std::initializer_list<int> on)
    {
        // The array starts all false and is handed over whole, so a call replaces the earlier
        // choice: {5} after {8} leaves only 5 on, and {} turns everything off. Indices must stay
        // within 0..8.
        bool flags[9] = {};
        for (const int i : on)
            flags[i] = true;
        root->SetDebugFlags(flags);
    }

    // Any handle counts as a loaded font; the recording canvas draws no text itself.
    const vg::TextFont kFont{};
} // namespace

TEST(FrameStatsTest, FormatsPassesAndReasons)
{
    FrameStats stats;
    std::string text;
    // Reads stats by reference, so each call formats whatever the record holds at that moment.
    auto format = [&] {
        core::WideString out;
        stats.Format(out);
        return guitest::Str(out);
    };
    EXPECT_FALSE(stats.AnyReason());
    EXPECT_EQ(format(), "style 0 us (0 restyled), layout 0 us (0 laid out), draw 0 us (0 drawn, 0 culled, 0 vertices, "
                        "0 commands); asked by: nothing");
    // Durations go in as milliseconds and come out as whole microseconds, rounded to the nearest:
    // 0.0004 ms is 0.4 us and prints 0, 0.0006 ms is 0.6 us and prints 1, 2.5 ms prints 2500.
    stats.styleMs = 0.0004;
    stats.layoutMs = 0.0006;
    stats.drawMs = 2.5;
    stats.restyled = 3;
    stats.laidOut = 4;
    stats.drawn = 5;
    stats.culled = 6;
    stats.vertices = 7;
    stats.commands = 8;
    // Several reasons are listed one after the other with a space between, and the animation's
    // name follows its reason in brackets.
    stats.reasonRedraw = true;
    stats.reasonAnimation = true;
    stats.animationName = core::WideString("list");
    EXPECT_TRUE(stats.AnyReason());
    EXPECT_EQ(format(), "style 0 us (3 restyled), layout 1 us (4 laid out), draw 2500 us (5 drawn, 6 culled, 7 vertices, "
                        "8 commands); asked by: redraw animation (list)");
    struct Case
    {
        // A pointer to member lets one loop raise each flag alone and check the word it prints.
        bool FrameStats::*flag;
        const char* tail;
    } cases[] = {{&FrameStats::reasonLayout, "; asked by: layout"},
                 {&FrameStats::reasonPending, "; asked by: pending"},
                 {&FrameStats::reasonHeldDirection, "; asked by: held-direction"},
                 {&FrameStats::reasonOverlay, "; asked by: overlay"}};
    for (const Case& c : cases)
    {
        // Starts from a fresh record, or the flag of the previous case would add its own word to
        // the line.
        stats = FrameStats();
        stats.*c.flag = true;
        EXPECT_TRUE(stats.AnyReason());
        const std::string line = format();
        // Compares exactly as many characters as the tail has, counted from the end. As the tail
        // begins at "; asked by:", a second reason on either side of the expected one would fail.
        EXPECT_EQ(line.substr(line.size() - std::string(c.tail).size()), c.tail);
    }
    stats = FrameStats();
    stats.drawMs = -1.0;
    EXPECT_NE(format().find("draw 0 us"), std::string::npos) << "a negative duration reads 0";
}

TEST(DebugOverlayTest, FlashesFadeInHalfASecond)
{
    // The alpha falls in a straight line from 0.35, so half of it, 0.175, is left after a quarter
    // of a second. At 0.5 it must already be below zero, not equal to it: a negative value means
    // the flash is over.
    EXPECT_FLOAT_EQ(RedrawFlashAlpha(0.0), 0.35f);
    EXPECT_FLOAT_EQ(RedrawFlashAlpha(0.25), 0.175f);
    EXPECT_LT(RedrawFlashAlpha(0.5), 0.0f);
    EXPECT_LT(RedrawFlashAlpha(7.0), 0.0f);

    // A redrawn node flashes in red on the next draws until it fades; with the switch on the
    // flashes are a reason for frames.
    GuiHarness h(200, 100);
    core::Ref<Panel> panel = guitest::Make<Panel>();
    guitest::Place(panel.Get(), 10, 20, 30, 40);
    h.root->AddChild(panel.Get());
    SetOverlays(h.root.Get(), {8});
    // The prefix stops before the alpha, which depends on how old the flash is when it is drawn.
    const std::vector<std::string> flashes = Lines(h.RecordLog(), "FillRect 10 20 30 40 color 1 0.2 0.2");
    ASSERT_EQ(flashes.size(), 1u);
    EXPECT_EQ(h.root->GetRedrawFlashCount(), 1u);
    EXPECT_TRUE(h.root->CheckRedrawReasons());
    EXPECT_TRUE(h.root->GetLastStats().reasonOverlay);
    SetOverlays(h.root.Get(), {});
    EXPECT_TRUE(Lines(h.RecordLog(), "FillRect 10 20 30 40 color 1 0.2 0.2").empty()) << "off: nothing painted";
}

TEST(DebugOverlayTest, LabelsSitAboveWhenThereIsRoom)
{
    // The box is 16 high and 7 units a character plus 8 wide: "Panel" gives 7 * 5 + 8 = 43. With
    // the top at 40 it starts at 40 - 16 = 24, and at 16 it just fits at 0. At 10 it would start
    // at -6, outside the canvas, so it goes inside the rectangle at 10.
    struct Case
    {
        f32 top;
        const char* box;
    } cases[] = {{10.0f, "FillRect 5 10 43 16"}, {40.0f, "FillRect 5 24 43 16"}, {16.0f, "FillRect 5 0 43 16"}};
    for (const Case& c : cases)
    {
        // A new canvas for each case keeps the boxes of earlier cases out of the count.
        RecordingCanvas canvas({0, 0, 200, 200});
        DrawDebugLabel(&canvas, &kFont, {5.0f, c.top, 50.0f, 20.0f}, "Panel", {1, 1, 1, 1});
        const std::vector<std::string> boxes = Lines(guitest::Str(canvas.Log()), "FillRect");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind(c.box, 0), 0u) << boxes[0];
    }
    RecordingCanvas canvas({0, 0, 200, 200});
    // With no font, or with no text, not even the background box is painted.
    DrawDebugLabel(&canvas, nullptr, {5, 40, 50, 20}, "Panel", {1, 1, 1, 1});
    DrawDebugLabel(&canvas, &kFont, {5, 40, 50, 20}, "", {1, 1, 1, 1});
    EXPECT_TRUE(Lines(guitest::Str(canvas.Log()), "FillRect").empty());
}

TEST(DebugOverlayTest, NavigationScoresAreWholeNumbers)
{
    // Scores from 1000000 up lose that amount and gain a "~": 1000012.5 becomes "~12" and 1000000
    // itself "~0". Fractions are cut towards zero, so -3.9 reads "-3". 3e38 does not fit a 32-bit
    // integer and is held at the largest one, 2147483647.
    struct Case
    {
        f32 score;
        const char* text;
    } cases[] = {{1000012.5f, "~12"}, {42.7f, "42"}, {-3.9f, "-3"}, {1000000.0f, "~0"}, {0.0f, "0"}, {3e38f, "~2147483647"}};
    for (const Case& c : cases)
        EXPECT_EQ(guitest::Str(FormatNavScore(c.score)), c.text) << c.score;
}

// The path strokes every ancestor below the root, fading, and names the first four.
TEST(DebugOverlayTest, TheFocusPathNamesFourAncestors)
{
    GuiHarness h(300, 300);
    // The label needs a font, since without one no box is painted and there would be nothing to
    // count below.
    h.root->SetDebugFont(&kFont);
    Node* parent = h.root.Get();
    std::vector<core::Ref<Panel>> chain;
    // Each panel becomes the child of the one before it, so "h" ends up seven levels below "a".
    for (int i = 0; i < 8; ++i)
    {
        core::Ref<Panel> panel = guitest::Make<Panel>();
        panel->SetId(std::string(1, static_cast<char>('a' + i)).c_str());
        guitest::Place(panel.Get(), 2, 40, 200 - 20.0f * i, 200 - 20.0f * i);
        parent->AddChild(panel.Get());
        parent = panel.Get();
        chain.push_back(panel);
    }
    chain.back()->SetFocusable(true);
    h.Layout();
    h.Context()->SetFocus(chain.back().Get());
    SetOverlays(h.root.Get(), {4});
    const std::string log = h.RecordLog();
    const std::vector<std::string> strokes = Lines(log, "StrokeRect");
    ASSERT_EQ(strokes.size(), 8u) << log;
    // Seven ancestors fading by a quarter a step, never below 0.15; then the focused node.
    const char* alphas[] = {"0.7 ", "0.525 ", "0.39375 ", "0.295312 ", "0.221484 ", "0.166113 ", "0.15 "};
    // Each step multiplies by 0.75: 0.7, 0.525, 0.39375 and so on. The seventh would be about
    // 0.125 and is raised to 0.15. The space after each number keeps "0.7 " from matching a longer
    // number such as 0.75.
    for (int i = 0; i < 7; ++i)
        EXPECT_NE(strokes[i].find(std::string("color 0.2 0.85 1 ") + alphas[i] + "width 1"), std::string::npos) << strokes[i];
    EXPECT_NE(strokes[7].find("color 0.2 0.85 1 1 width 2"), std::string::npos) << strokes[7];
    // The label starts at the focused node and walks outwards, so the outermost panels c, b and a
    // are stroked but not named.
    const std::string label = "Panel #h < Panel #g < Panel #f < Panel #e < Panel #d";
    const std::vector<std::string> boxes = Lines(log, "FillRect");
    ASSERT_EQ(boxes.size(), 1u);
    std::ostringstream width;
    // The label has 52 characters, so the box is 7 * 52 + 8 = 372 wide.
    width << " " << 7 * label.size() + 8 << " 16 ";
    EXPECT_NE(boxes[0].find(width.str()), std::string::npos) << boxes[0];
}

TEST(DebugOverlayTest, FocusOrderHoverAndHairlines)
{
    GuiHarness h(200, 200);
    std::vector<core::Ref<Panel>> panels;
    for (int i = 0; i < 3; ++i)
    {
        core::Ref<Panel> panel = guitest::Make<Panel>();
        panel->SetFocusable(true);
        // The panels start at x = 10, 60 and 110, which puts their centres at (30, 25), (80, 25)
        // and (130, 25).
        guitest::Place(panel.Get(), 10.0f + 50.0f * i, 10, 40, 30);
        h.root->AddChild(panel.Get());
        panels.push_back(panel);
    }
    SetOverlays(h.root.Get(), {5});
    std::string log = h.RecordLog();
    EXPECT_EQ(Lines(log, "StrokeRect").size(), 3u);
    // The first link of the order runs from centre to centre, from the first panel to the second.
    const std::vector<std::string> links = Lines(log, "DrawLine 30 25 80 25 color 1 0.85 0.2 0.6 width 1.5");
    EXPECT_EQ(links.size(), 1u) << log;

    // At pixel ratio 2 a hairline is half a unit.
    h.root->SetPixelRatio(2.0f);
    log = h.RecordLog();
    const std::vector<std::string> strokes = Lines(log, "StrokeRect");
    ASSERT_FALSE(strokes.empty());
    EXPECT_NE(strokes[0].find("width 0.5"), std::string::npos) << strokes[0];
    h.root->SetPixelRatio(1.0f);

    // Hover: the node under the pointer, its label just below it.
    h.root->SetDebugFont(&kFont);
    SetOverlays(h.root.Get(), {7});
    h.Layout();
    // The point lies inside the first panel, which covers 10..50 across and 10..40 down.
    h.Move({30, 20});
    ASSERT_EQ(h.Context()->GetHoverTarget(), panels[0].Get());
    log = h.RecordLog();
    EXPECT_EQ(Lines(log, "StrokeRect 10 10 40 30 color 1 0.3 0.85 1 width 2").size(), 1u) << log;
    // The hover label gives the type and size. Its 11 characters make a box 7 * 11 + 8 = 85 wide,
    // and its top is the panel's bottom edge, 10 + 30 = 40.
    const std::string label = "Panel 40x30";
    std::ostringstream box;
    box << "FillRect 10 40 " << 7 * label.size() + 8 << " 16";
    EXPECT_EQ(Lines(log, box.str().c_str()).size(), 1u) << log;
}

// The last directional move: the origin in white, the chosen candidate in green with a line
// from the origin's centre, the others by kind.
TEST(DebugOverlayTest, TheLastDirectionalMoveShowsItsCandidates)
{
    GuiHarness h(300, 100);
    std::vector<core::Ref<Panel>> panels;
    for (int i = 0; i < 3; ++i)
    {
        core::Ref<Panel> panel = guitest::Make<Panel>();
        panel->SetFocusable(true);
        guitest::Place(panel.Get(), 10.0f + 60.0f * i, 10, 40, 30);
        h.root->AddChild(panel.Get());
        panels.push_back(panel);
    }
    h.Layout();
    h.Context()->SetFocus(panels[0].Get());
    // The move is made while the overlay is still off, so its record has to be kept whether or not
    // anything is drawing it.
    h.Key(GuiHarness::kRight);
    ASSERT_TRUE(h.Context()->GetNavDebug().valid);
    ASSERT_EQ(h.Context()->GetFocused(), panels[1].Get());
    SetOverlays(h.root.Get(), {6});
    const std::string log = h.RecordLog();
    EXPECT_EQ(Lines(log, "StrokeRect 10 10 40 30 color 1 1 1 0.9 width 2").size(), 1u) << log;
    EXPECT_EQ(Lines(log, "StrokeRect 70 10 40 30 color 0.3 1 0.4 1 width 2").size(), 1u) << log;
    // With panels at x = 10, 70 and 130, the line joins the centres of the first two, (30, 25) and
    // (90, 25).
    EXPECT_EQ(Lines(log, "DrawLine 30 25 90 25 color 0.3 1 0.4 1 width 2").size(), 1u) << log;
}
