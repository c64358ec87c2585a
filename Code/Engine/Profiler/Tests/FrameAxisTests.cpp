// The frame axis and its views: window clamping and zoom limits, plot columns, frame choice by
// click and drag, pan and wheel; the counter plot's bars and label; the frame strip's budget
// colours, scale, bar widths and the chosen scope's share.

#include "PanelTestSupport.h"
#include "TextReadback.h"
#include "ProfilerTestSupport.h"
#include "ProfilerGui/CounterPlot.h"
#include "ProfilerGui/FrameAxis.h"
#include "ProfilerGui/FrameStrip.h"
#include "ProfilerGui/ProfilerFormat.h"
#include "Fonts/FontSetTextService.h"
#include "Gui/DrawContext.h"
#include "Gui/RecordingCanvas.h"
#include "VectorGraphics/VGContext.h"

#include <algorithm>
#include <tuple>

using paneltest::TextColourPart;
using paneltest::VerticesInColour;
using paneltest::VerticesOf;
using paneltest::Panels;
using paneltest::Str;
using profiler::CounterPlot;
using profiler::FrameAxis;
using profiler::FrameColumn;
using profiler::FrameStrip;

namespace
{
    core::Ref<FrameAxis> NewAxis() { return core::MakeRef<FrameAxis>(core::DefaultAllocator(), core::DefaultAllocator()); }

    // Ten held frames numbered 100 to 109, 10 ms each.
    void TenFrames(profilertest::FakeProfileSource& s)
    {
        // The frames follow each other without gaps, so the held window is 100 to 110 with the end
        // exclusive.
        for (u64 n = 100; n < 110; ++n)
            s.AddFrameMs(n, 10.0);
    }

    // Counts notifications rather than listeners, so an object registered twice counts two for one
    // change.
    struct CountingListener final : profiler::FrameAxisListener
    {
        int calls = 0;
        void OnAxisChanged() override { ++calls; }
    };
} // namespace

TEST(FrameAxis, SyncFitsTheHeldFramesAndSetViewClampsIntoThem)
{
    profilertest::FakeProfileSource s;
    TenFrames(s);
    core::Ref<FrameAxis> axis = NewAxis();
    axis->SyncWithSource(&s);
    EXPECT_EQ(axis->First(), 100.0);
    EXPECT_EQ(axis->Span(), 10.0);
    struct Case
    {
        f64 first, span, expectFirst;
    };
    // A start of 50 moves up to 100. A span of 4 from 108 would end at 112, so it moves back to
    // 106. A span of 20 is wider than the held 10 and starts at the oldest frame.
    for (const Case& c : {Case{50, 4, 100}, Case{108, 4, 106}, Case{108, 20, 100}})
    {
        axis->SetView(c.first, c.span);
        EXPECT_EQ(axis->First(), c.expectFirst) << c.first << " " << c.span;
    }
    // Syncing with no source must drop the range left by the previous one.
    axis->SyncWithSource(nullptr);
    EXPECT_FALSE(axis->HasRange());
}

// A factor above 1 zooms in by dividing the span, a factor below 1 zooms out. The limits must hold
// with and without a source.
TEST(FrameAxis, ZoomKeepsAtLeastEightFramesAndAtMostTheHeldCount)
{
    core::Ref<FrameAxis> fresh = NewAxis();
    fresh->Zoom(0.0, 2.0);
    EXPECT_EQ(fresh->Span(), 8.0);
    core::Ref<FrameAxis> out = NewAxis();
    out->Zoom(0.0, 0.5);
    EXPECT_EQ(out->Span(), 8.0) << "no range: the upper limit is the span, the floor still 8";

    profilertest::FakeProfileSource s;
    for (u64 n = 0; n < 100; ++n)
        s.AddFrameMs(n, 10.0);
    core::Ref<FrameAxis> axis = NewAxis();
    axis->SyncWithSource(&s);
    // Twelve steps of 1.25 already take 100 frames below 8, so the remaining steps press against
    // the floor.
    for (int i = 0; i < 40; ++i)
        axis->Zoom(50.0, 1.25);
    EXPECT_EQ(axis->Span(), 8.0);
    EXPECT_FALSE(axis->IsFitting());
    // Dividing by 0.8 is the inverse of the steps above: 8 frames pass 100 after twelve steps, and
    // the rest test the upper limit.
    for (int i = 0; i < 40; ++i)
        axis->Zoom(50.0, 0.8);
    EXPECT_EQ(axis->Span(), 100.0);
    axis->Zoom(50.0, 0.0);
    EXPECT_EQ(axis->Span(), 100.0) << "a factor of 0 is ignored";

    profilertest::FakeProfileSource few;
    for (u64 n = 0; n < 3; ++n)
        few.AddFrameMs(n, 10.0);
    core::Ref<FrameAxis> small = NewAxis();
    small->SyncWithSource(&few);
    // With only three held frames the floor of eight wins over the held count, so the window is
    // wider than the data.
    small->Zoom(1.0, 0.5);
    EXPECT_EQ(small->Span(), 8.0);
}

TEST(FrameAxis, ListenersHearChangesAndRemoveTakesTheFirstEntryOnly)
{
    core::Ref<FrameAxis> axis = NewAxis();
    CountingListener a;
    axis->AddListener(&a);
    // The second registration is kept as its own entry, which is why one change gives two calls
    // below.
    axis->AddListener(&a);
    // A span of 4 is accepted here: the minimum of eight frames belongs to Zoom, not to SetView.
    axis->SetView(0.0, 4.0);
    EXPECT_EQ(a.calls, 2);
    axis->SetView(0.0, 4.0);
    EXPECT_EQ(a.calls, 2) << "an unchanged window tells nobody";
    axis->RemoveListener(&a);
    EXPECT_EQ(axis->ListenerCount(), 1u);
    axis->SetView(1.0, 4.0);
    // One entry is left after the removal, so this change adds one call to the earlier two.
    EXPECT_EQ(a.calls, 3);
}

namespace
{
    // A frame strip of a 200-pixel plot (328 wide with the name column) over frames 100 to 109.
    struct AxisFixture
    {
        Panels panels;
        core::Ref<FrameStrip> strip;
        core::Ref<FrameAxis> axis = NewAxis();
        // The 128 pixels of the name column come on top of the plot width, so a 200-pixel plot
        // gives each of the ten frames exactly 20 pixels.
        AxisFixture(f32 plotWidth = 200.0f)
        {
            TenFrames(panels.source);
            strip = panels.Make<FrameStrip>(128.0f + plotWidth, 64.0f);
            strip->SetAxis(axis);
            panels.Attach();
        }
        // Turns a position within the plot into one within the strip, which is what the pointer
        // helpers take: 41 becomes 169.
        f32 X(f32 plotX) const { return 128.0f + plotX; }
    };
} // namespace

// Covers both column layouts: one column per frame while frames are at least a pixel wide, and one
// column per pixel when several frames share it.
TEST(FrameAxisView, FrameColumnsAreTwentyPixelsAndPixelColumnsCoverThreeFrames)
{
    AxisFixture f;
    core::Array<FrameColumn> columns;
    f.strip->VisibleColumns(columns);
    ASSERT_EQ(columns.Size(), 10u);
    EXPECT_EQ(columns[0].firstFrame, 100u);
    EXPECT_EQ(columns[9].lastFrame, 109u);
    for (const FrameColumn& c : columns)
        EXPECT_FLOAT_EQ(c.width, 20.0f);

    // 300 frames over 100 pixels: 3 frames a pixel from a whole-number first.
    Panels p;
    for (u64 n = 0; n < 300; ++n)
        p.source.AddFrameMs(1000 + n, 5.0);
    core::Ref<FrameStrip> strip = p.Make<FrameStrip>(228.0f, 64.0f);
    core::Ref<FrameAxis> axis = NewAxis();
    strip->SetAxis(axis);
    p.Attach();
    strip->VisibleColumns(columns);
    // The array still held the ten columns from above, so a count of exactly 100 also shows that
    // VisibleColumns replaces its contents.
    ASSERT_EQ(columns.Size(), 100u);
    for (usize i = 0; i < columns.Size(); ++i)
    {
        // Column 0 covers 1000 to 1002 and column 99 covers 1297 to 1299, with no frame shared or
        // left out between neighbours.
        EXPECT_EQ(columns[i].firstFrame, 1000u + 3 * i);
        EXPECT_EQ(columns[i].lastFrame, 1002u + 3 * i);
    }
    // The window may not start before the oldest frame, so pixels left of it come only from a
    // source that drops frames: none of those pixels gets a column.
    p.source.first = 1150;
    // The axis is not synced again, so its window still starts at 1000. Frame 1150 is 150 frames
    // in, at 3 a pixel, hence x 50, measured from the plot's edge.
    strip->VisibleColumns(columns);
    EXPECT_EQ(columns[0].firstFrame, 1150u);
    EXPECT_FLOAT_EQ(columns[0].x, 50.0f);
}

TEST(FrameAxisView, ADragChoosesARangeOnlyFromThreePixelsOn)
{
    AxisFixture f;
    int selects = 0;
    f.strip->onSelect = [&selects]() { ++selects; };
    // At 20 pixels a frame, 41 falls just inside frame 102, so a move of two pixels already
    // crosses into 101 and tells the drag threshold apart from the frame boundary.
    paneltest::Press(f.strip.Get(), {f.X(41.0f), 30.0f});
    EXPECT_EQ(f.panels.model->GetFrameRange().first, 102u);
    EXPECT_EQ(f.panels.model->GetFrameRange().last, 102u);
    paneltest::Move(f.strip.Get(), {f.X(39.0f), 30.0f}); // over frame 101, 2 pixels off
    EXPECT_EQ(f.panels.model->GetFrameRange().first, 102u) << "a drag needs 3 pixels, not 2";
    paneltest::Move(f.strip.Get(), {f.X(38.0f), 30.0f});
    EXPECT_EQ(f.panels.model->GetFrameRange().first, 101u);
    EXPECT_EQ(f.panels.model->GetFrameRange().last, 102u) << "ordered from lower to higher";
    // The press stays the anchor: moving on to frame 100 widens the range to 100 to 102 instead of
    // starting a new one.
    paneltest::Move(f.strip.Get(), {f.X(5.0f), 30.0f});
    EXPECT_EQ(f.panels.model->GetFrameRange().first, 100u);
    paneltest::Release(f.strip.Get(), {f.X(5.0f), 30.0f});
    paneltest::Move(f.strip.Get(), {f.X(190.0f), 30.0f});
    EXPECT_EQ(f.panels.model->GetFrameRange().last, 102u) << "released: moves choose nothing";
    // The three calls match the three changes of the range: the press, the move to 38 and the move
    // to 5. The move below the threshold and the one after the release add none.
    EXPECT_EQ(selects, 3);
}

TEST(FrameAxisView, PressesPastTheNewestFrameClampAndDoubleClickFitsAgain)
{
    AxisFixture f;
    f.axis->SetView(100.0, 20.0); // wider than the held range
    // Twenty frames on 200 pixels give 10 pixels each, so 190 points at frame 119, ten past the
    // newest one held.
    paneltest::Press(f.strip.Get(), {f.X(190.0f), 30.0f});
    EXPECT_EQ(f.panels.model->GetFrameRange().first, 109u);
    paneltest::Release(f.strip.Get(), {f.X(190.0f), 30.0f});
    // Any zoom ends fitting, which the double click below has to turn back on.
    f.axis->Zoom(104.0, 2.0);
    EXPECT_FALSE(f.axis->IsFitting());
    // The last two arguments are the button and the click count, here button 0 pressed twice.
    paneltest::Press(f.strip.Get(), {f.X(10.0f), 30.0f}, 0, 2);
    EXPECT_TRUE(f.axis->IsFitting());
    EXPECT_EQ(f.axis->Span(), 10.0);
}

TEST(FrameAxisView, AMiddleDragPansAndTheWheelZoomsAroundThePointer)
{
    Panels p;
    for (u64 n = 0; n < 1000; ++n)
        p.source.AddFrameMs(n, 5.0);
    core::Ref<FrameStrip> strip = p.Make<FrameStrip>(228.0f, 64.0f);
    core::Ref<FrameAxis> axis = NewAxis();
    strip->SetAxis(axis);
    p.Attach();
    axis->SetView(500.0, 200.0); // 2 frames a pixel on the 100-pixel plot
    // Button 2 is the middle button. The plot starts at 128, so 150 is pixel 22 of the plot.
    paneltest::Press(strip.Get(), {150.0f, 30.0f}, 2);
    EXPECT_EQ(strip->GetCursor(), 6);
    paneltest::Move(strip.Get(), {160.0f, 30.0f});
    // Ten pixels to the right at 2 frames a pixel move the window 20 frames back, from 500 to 480:
    // the content follows the pointer.
    EXPECT_EQ(axis->First(), 480.0);
    paneltest::Release(strip.Get(), {160.0f, 30.0f}, 2);
    axis->SetView(10.0, 200.0);
    paneltest::Press(strip.Get(), {150.0f, 30.0f}, 2);
    // The same drag from 10 would give -10, which is held at 0.
    paneltest::Move(strip.Get(), {160.0f, 30.0f});
    EXPECT_EQ(axis->First(), 0.0) << "limited by the oldest frame";
    paneltest::Release(strip.Get(), {160.0f, 30.0f}, 2);

    // A wheel event without movement is reported as not handled and must not zoom.
    EXPECT_FALSE(paneltest::Wheel(strip.Get(), {178.0f, 30.0f}, 0.0f));
    axis->SetView(100.0, 200.0);
    // A negative wheel step zooms out, 200 divided by 0.8.
    EXPECT_TRUE(paneltest::Wheel(strip.Get(), {178.0f, 30.0f}, -1.0f));
    EXPECT_DOUBLE_EQ(axis->Span(), 250.0) << "a factor of 0.8 out";
    // Strip x 178 is plot x 50, the middle of the window, which showed frame 200. With a span of
    // 250 the window must start at 75 to keep it there.
    EXPECT_DOUBLE_EQ(axis->XToFrame(50.0f, 100.0f), 200.0) << "the frame under the pointer stays";
}

TEST(FrameAxisView, TheNameColumnHoversNoFrame)
{
    AxisFixture f;
    f.strip->SetTooltip("strip");
    // Left of 128 no frame is hit, so the strip's own tooltip stays.
    paneltest::Move(f.strip.Get(), {60.0f, 30.0f});
    EXPECT_EQ(Str(f.strip->GetTooltip()), "strip");
    // Pixel 25 at 20 pixels a frame lies in the second frame. Its text takes the place of the
    // tooltip that was set.
    paneltest::Move(f.strip.Get(), {f.X(25.0f), 30.0f});
    EXPECT_EQ(Str(f.strip->GetTooltip()), "Frame 101: 10.00 ms");
    gui::PointerEvent leave(gui::event::kMouseLeave, {0, 0}, 0, 0);
    // The tooltip set by the caller must survive hovering, so leaving brings it back.
    f.strip->OnMouseLeave(&leave);
    EXPECT_EQ(Str(f.strip->GetTooltip()), "strip");
}

namespace
{
    // Draws a node on its own and returns its filled rectangles in drawing order. The tests index
    // into that order: entry 0 is the background and the bars follow from entry 1.
    std::vector<paneltest::Fill> Draw(gui::Node* node)
    {
        gui::RecordingCanvas canvas;
        node->DrawContent(&canvas, node->GetLocalRect());
        return paneltest::Fills(canvas.Log());
    }

} // namespace

TEST(CounterPlot, BarsRunFromTwoPixelsToTwoShortOfTheTopAndChosenColumnsTakeTheirColour)
{
    Panels p;
    const u32 draws = p.source.Counter("Draws", 0);
    // The values are 10, 20 and 30 for frames 0 to 2, evenly spaced so that the middle bar lands
    // halfway.
    for (u64 n = 0; n < 3; ++n)
        profilertest::FakeProfileSource::AddCounterValue(p.source.AddFrameMs(n, 10.0), draws, 10.0 * static_cast<f64>(n + 1));
    core::Ref<CounterPlot> plot = p.Make<CounterPlot>(128.0f + 30.0f, 26.0f);
    core::Ref<FrameAxis> axis = NewAxis();
    plot->SetAxis(axis);
    plot->SetCounter(draws);
    p.Attach();
    // The chosen range runs past the held frames on purpose; only frame 2 is both chosen and held.
    p.Frames(2, 5);
    std::vector<paneltest::Fill> fills = Draw(plot.Get());
    ASSERT_GE(fills.size(), 4u);
    // The 26-pixel plot leaves 22 pixels between the smallest and the largest bar: 2 for the
    // minimum, 2 + 11 for the middle value and 2 + 22 for the maximum.
    const f32 heights[3] = {2.0f, 13.0f, 24.0f};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FLOAT_EQ(fills[1 + i].h, heights[i]);
        EXPECT_FLOAT_EQ(fills[1 + i].y + fills[1 + i].h, 26.0f) << "bottom-aligned";
    }
    EXPECT_TRUE(paneltest::SameColor(fills[1], {0.44f, 0.53f, 0.72f, 1.0f}));
    EXPECT_TRUE(paneltest::SameColor(fills[3], {0.18f, 0.43f, 0.87f, 1.0f}));
    // The two ends are passed in, while the mean comes from the chosen frames, here only frame 2
    // with 30.
    EXPECT_EQ(Str(plot->RangeLabel(10.0, 30.0)), "10 to 30, mean 30");
    EXPECT_EQ(Str(plot->FrameTooltip(1)), "Draws at frame 1: 20");
    EXPECT_EQ(Str(plot->FrameTooltip(7)), "Draws at frame 7: not set");
    // The table has one counter, so index 9 must give no bars and no tooltip instead of reading
    // past it.
    plot->SetCounter(9);
    EXPECT_EQ(Draw(plot.Get()).size(), 1u) << "past the counter table: the background only";
    EXPECT_TRUE(plot->FrameTooltip(1).IsEmpty());
}

TEST(CounterPlot, APixelColumnShowsItsLargestSampleAndOverlapDecidesTheChosenColour)
{
    Panels p;
    const u32 load = p.source.Counter("Load", 3);
    // A single sample of 90 among fives would vanish in an average, so it shows that a column
    // takes the largest value.
    for (u64 n = 0; n < 100; ++n)
        profilertest::FakeProfileSource::AddCounterValue(p.source.AddFrameMs(n, 10.0), load, n == 41 ? 90.0 : 5.0);
    core::Ref<CounterPlot> plot = p.Make<CounterPlot>(128.0f + 30.0f, 26.0f);
    plot->SetAxis(NewAxis());
    plot->SetCounter(load);
    p.Attach();
    f64 max = 0.0;
    // Both ends of the column are included, and frame 41 lies between them.
    EXPECT_TRUE(plot->ColumnMax(FrameColumn{40, 47, 0, 1}, max));
    EXPECT_EQ(max, 90.0);
    // The chosen range starts at the last frame of one column and ends at the first frame of
    // another, so one shared frame is enough to colour each.
    p.Frames(47, 60);
    // A pixel column overlapping the chosen frames at either end takes the "chosen" colour: on a
    // 25-pixel plot each column covers four frames, so 44-47 and 60-63 are chosen, 40-43 and
    // 64-67 are not.
    core::Ref<CounterPlot> narrow = p.Make<CounterPlot>(128.0f + 25.0f, 26.0f);
    narrow->SetAxis(NewAxis());
    narrow->SetCounter(load);
    const std::vector<paneltest::Fill> fills = Draw(narrow.Get());
    // Column 16 is the highest one checked and sits at entry 17 after the background, so 18
    // entries are needed before indexing.
    ASSERT_GE(fills.size(), 18u);
    const struct
    {
        usize column;
        bool chosen;
    } columns[] = {{10, false}, {11, true}, {15, true}, {16, false}};
    for (const auto& c : columns)
        EXPECT_TRUE(paneltest::SameColor(fills[1 + c.column], c.chosen ? core::Color{0.18f, 0.43f, 0.87f, 1.0f}
                                                                         : core::Color{0.44f, 0.53f, 0.72f, 1.0f}))
            << c.column;
    // Without a chosen range no mean; with one the label gains it.
    EXPECT_EQ(Str(plot->RangeLabel(5.0, 90.0)), "5.0% to 90.0%, mean 5.0%");
    // The third field marks the range as empty, whatever the first two say.
    p.model->SetFrameRange(profiler::FrameRange{0, 0, 1});
    EXPECT_EQ(Str(plot->RangeLabel(5.0, 5.0)), "5.0% to 5.0%");
}

TEST(FrameStrip, BudgetColoursScaleAndTheClippedMark)
{
    Panels p;
    p.source.AddFrameMs(0, 10.0);
    p.source.AddFrameMs(1, 20.0);
    p.source.AddFrameMs(2, 40.0);
    core::Ref<FrameStrip> strip = p.Make<FrameStrip>(128.0f + 240.0f, 64.0f);
    strip->SetAxis(NewAxis());
    p.Attach();
    strip->SetBudget(16.667f);
    core::Array<FrameColumn> columns;
    strip->VisibleColumns(columns);
    core::Array<profiler::FrameColumnStats> stats;
    // The statistics are worked out for the columns just found, so VisibleColumns has to run
    // first.
    strip->ColumnStats(columns.AsSpan(), stats);
    // With a budget the scale is twice the budget, 2 x 16.667, even though the slowest frame takes
    // 40 ms.
    EXPECT_FLOAT_EQ(strip->ScaleMs(stats.AsSpan()), 33.334f);
    EXPECT_EQ(Str(profiler::FormatFixed(strip->ScaleMs(stats.AsSpan()), 1, core::DefaultAllocator())), "33.3");

    const std::vector<paneltest::Fill> fills = Draw(strip.Get());
    // Plot, three bars (on time, over, far over) with the clipped mark, the budget line.
    ASSERT_EQ(fills.size(), 6u);
    // Against a budget of 16.667 ms the frames of 10, 20 and 40 ms give one bar in each of the
    // three colours.
    EXPECT_TRUE(paneltest::SameColor(fills[1], {0.25f, 0.61f, 0.42f, 1.0f}));
    EXPECT_TRUE(paneltest::SameColor(fills[2], {0.79f, 0.60f, 0.18f, 1.0f}));
    EXPECT_TRUE(paneltest::SameColor(fills[3], {0.78f, 0.31f, 0.25f, 1.0f}));
    // 40 ms lies above the scale of 33.334, so the height is cut to the strip's 64 pixels and the
    // next entry marks the cut.
    EXPECT_FLOAT_EQ(fills[3].h, 64.0f) << "a frame above the scale is drawn at full height";
    EXPECT_TRUE(paneltest::SameColor(fills[4], {0.78f, 0.31f, 0.25f, 1.0f}));
    EXPECT_FLOAT_EQ(fills[4].h, 3.0f);
    // Since the scale is twice the budget, the line falls at 64 / 2 for any positive budget.
    EXPECT_FLOAT_EQ(fills[5].y, 32.0f) << "the budget line at half height";

    // Frame 2 is the far over one, so choosing it sets the two colours against each other on one
    // bar.
    p.Frames(2, 2);
    const std::vector<paneltest::Fill> chosen = Draw(strip.Get());
    EXPECT_TRUE(paneltest::SameColor(chosen[3], {0.18f, 0.43f, 0.87f, 1.0f})) << "chosen beats far over";

    // A negative budget is stored as 0, which means no budget.
    strip->SetBudget(-5.0f);
    EXPECT_EQ(strip->Budget(), 0.0f);
}

TEST(FrameStrip, NiceCeilingAndTheScaleWithoutABudget)
{
    struct Case
    {
        f32 x, expect;
    };
    // Values round up to 1, 2 or 5 times a power of ten: 12.3 to 20, 34 to 50, 51 to 100. 20.001
    // stays at 20, so a tiny excess does not jump to 50.
    for (const Case& c : {Case{1, 1}, Case{12.3f, 20}, Case{20, 20}, Case{20.001f, 20}, Case{34, 50}, Case{51, 100}})
        EXPECT_FLOAT_EQ(profiler::NiceCeiling(c.x), c.expect) << c.x;
    // The scale needs only the statistics and the budget, so a strip without an axis or a source
    // is enough here.
    FrameStrip strip;
    profiler::FrameColumnStats s;
    s.frameMs = 12.3f;
    EXPECT_FLOAT_EQ(strip.ScaleMs(core::Span<const profiler::FrameColumnStats>(&s, 1)), 20.0f);
    // With no columns the scale is 1 rather than 0.
    EXPECT_FLOAT_EQ(strip.ScaleMs(core::Span<const profiler::FrameColumnStats>()), 1.0f);
}

TEST(FrameStrip, BarsAreInsetOnlyInColumnsThreePixelsWide)
{
    // Ten frames on 20 pixels are 2 pixels wide and fill their column. On 100 pixels they are 10
    // wide, and 1.2 off each side leaves 7.6.
    for (const auto& [plotWidth, frames, barWidth, inset] :
         {std::tuple{20.0f, 10, 2.0f, 0.0f}, std::tuple{100.0f, 10, 7.6f, 1.2f}})
    {
        Panels p;
        for (int n = 0; n < frames; ++n)
            p.source.AddFrameMs(static_cast<u64>(n), 10.0);
        core::Ref<FrameStrip> strip = p.Make<FrameStrip>(128.0f + plotWidth, 64.0f);
        strip->SetAxis(NewAxis());
        p.Attach();
        const std::vector<paneltest::Fill> fills = Draw(strip.Get());
        ASSERT_GE(fills.size(), 2u);
        EXPECT_NEAR(fills[1].w, barWidth, 1e-4) << plotWidth;
        // The position is compared with a tolerance because subtracting 128 from a float loses
        // some of its low digits.
        EXPECT_NEAR(fills[1].x - 128.0f, inset, 1e-4) << plotWidth;
    }
}

TEST(FrameStrip, TheChosenScopeCountsOnlyItsOutermostCalls)
{
    Panels p;
    const u32 a = p.source.Name("A");
    core::FrameRecord& f = p.source.AddFrame(0, 0, 20000);
    // A (1000..9000) holds another A (2000..5000); events come in closing order.
    profilertest::FakeProfileSource::AddEvent(f, 0, a, 1, 2000, 5000);
    // The outer call is added after the inner one, so the result must not depend on the recorded
    // order.
    profilertest::FakeProfileSource::AddEvent(f, 0, a, 0, 1000, 9000);
    // The outer call lasts 8000 ticks and already contains the inner 3000. Adding both would give
    // 11000.
    EXPECT_EQ(profiler::ChosenScopeTicks(f, profiler::ChosenScope{a, 0, 1}), 8000u);
    // The last field says whether a scope is chosen at all; when it is 0 the count is 0.
    EXPECT_EQ(profiler::ChosenScopeTicks(f, profiler::ChosenScope{a, 0, 0}), 0u);
    core::Ref<FrameStrip> strip = p.Make<FrameStrip>(228.0f, 64.0f);
    strip->SetAxis(NewAxis());
    p.Attach();
    p.model->SetChosenScope(a, 0);
    // The fake source runs at a million ticks a second, so 20000 ticks read 20.00 ms and 8000 read
    // 8.00 ms.
    EXPECT_EQ(Str(strip->FrameTooltip(0)), "Frame 0: 20.00 ms, A 8.00 ms");
    EXPECT_EQ(Str(strip->FrameTooltip(4)), "Frame 4: not recorded");
}

// Axis positions are doubles, and just below 2^64 neighbouring doubles lie 2048 apart, so frame
// numbers there cannot make the round trip exactly.
TEST(FrameAxisView, FrameNumbersAtTheTopOfTheRangeNeverOverflowTheirConversion)
{
    Panels p;
    const u64 top = ~0ull;
    // The loop ends by a break after adding the top frame: a comparison with top would always
    // hold, because ++n wraps to 0.
    for (u64 n = top - 2;; ++n)
    {
        p.source.AddFrameMs(n, 10.0);
        if (n == top)
            break;
    }
    core::Ref<FrameStrip> strip = p.Make<FrameStrip>(128.0f + 200.0f, 64.0f);
    strip->SetAxis(NewAxis());
    p.Attach();
    // Up there a double holds no neighbouring frame numbers apart, so there may be no columns,
    // but whatever is found stays a held frame.
    core::Array<FrameColumn> columns;
    strip->VisibleColumns(columns);
    // At most one column per pixel of the 200-pixel plot.
    EXPECT_LE(columns.Size(), 200u);
    for (const FrameColumn& c : columns)
        EXPECT_GE(c.firstFrame, top - 2);
    u64 frame = 0;
    // Even when no column can be told apart, a press near the right edge must still find a held
    // frame, the newest.
    ASSERT_TRUE(strip->FrameAtX(128.0f + 199.0f, frame));
    EXPECT_EQ(frame, top);

    // A million frames below the top on 200 pixels: the last pixel column ends at a double of
    // 2^64, which becomes the newest frame, not an overflowing conversion.
    p.source.first = top - 1000000;
    // The first frame was changed by hand, so the axis has to be synced to take in the wider
    // range. Each pixel now covers about 5000 frames, more than the gap between doubles, so
    // columns exist again.
    strip->Axis()->SyncWithSource(&p.source);
    strip->VisibleColumns(columns);
    ASSERT_FALSE(columns.IsEmpty());
    EXPECT_EQ(columns.Back().lastFrame, top);
}

TEST(FrameStrip, AChosenRangeStartingLeftOfThePlotIsBoxedFromItsColumn)
{
    AxisFixture f;
    // The fractional start puts half of frame 100 left of the plot. In strip coordinates that is
    // 128 - 12.5 = 115.5, and two frames of 25 pixels make the box 50 wide.
    f.axis->SetView(100.5, 8.0); // 25 pixels a frame, frame 100 from x -12.5
    f.panels.Frames(100, 101);
    gui::RecordingCanvas canvas;
    f.strip->DrawContent(&canvas, f.strip->GetLocalRect());
    const std::string log = Str(canvas.Log());
    EXPECT_NE(log.find("FillRect 115.5 0 50 64 color 0.18 0.43 0.87 0.14"), std::string::npos) << log;
    EXPECT_NE(log.find("StrokeRect 115.5 0 50 64 color 0.36 0.55 0.95 1 width 1"), std::string::npos);
    // The box keeps its full width and reaches into the name column, so the clip is what hides
    // that part and its left border.
    EXPECT_NE(log.find("PushClip 128 0 200 64"), std::string::npos) << "clipped at the plot's edge";
}

// The counter's name ends 6 pixels short of the plot (aligned to the end of the name column).
TEST(CounterPlot, TheNameIsAlignedToTheEndOfTheNameColumn)
{
    profilertest::TestFont font;
    // Without a font there are no glyphs to measure, so the test is skipped instead of failing.
    if (font.Font(11.0f) == nullptr)
        GTEST_SKIP() << "no test font";
    Panels p;
    const u32 draws = p.source.Counter("Draws", 0);
    for (u64 n = 0; n < 3; ++n)
        profilertest::FakeProfileSource::AddCounterValue(p.source.AddFrameMs(n, 10.0), draws, 10.0);
    core::Ref<CounterPlot> plot = p.Make<CounterPlot>(128.0f + 30.0f, 26.0f);
    plot->SetAxis(NewAxis());
    plot->SetCounter(draws);
    p.Attach();
    // A colour given to the name alone lets its vertices be picked out of everything else the plot
    // draws.
    const core::Color name{0.1f, 0.9f, 0.3f, 1.0f};
    plot->SetPartStyle("name", TextColourPart(name));
    const std::vector<vg::VGVertex> drawn = VerticesInColour(plot.Get(), font, name);
    // The count must equal that of the expected text, which shows that the whole name and nothing
    // else took the colour.
    ASSERT_EQ(drawn.size(), VerticesOf(plot.Get(), font, "Draws"));
    f32 right = 0.0f;
    for (const vg::VGVertex& v : drawn)
        right = std::max(right, v.position.x);
    // A right edge beyond 100 rules out a name aligned to the start of the column, and one below
    // 128 keeps it out of the plot.
    EXPECT_GT(right, 100.0f);
    EXPECT_LT(right, 128.0f);
}

// The top label and the budget label read one decimal, the bottom one "0 ms".
TEST(FrameStrip, ScaleAndBudgetLabelsReadOneDecimal)
{
    profilertest::TestFont font;
    if (font.Font(11.0f) == nullptr)
        GTEST_SKIP() << "no test font";
    Panels p;
    p.source.AddFrameMs(0, 10.0);
    core::Ref<FrameStrip> strip = p.Make<FrameStrip>(128.0f + 240.0f, 64.0f);
    strip->SetAxis(NewAxis());
    p.Attach();
    const core::Color label{0.1f, 0.9f, 0.3f, 1.0f};
    // The one part style colours all the scale labels, so they have to be told apart by height
    // below.
    strip->SetPartStyle("scale", TextColourPart(label));
    const struct
    {
        f32 budget;
        const char* top;
        const char* middle;
    } cases[] = {{16.667f, "33.3", "16.7"}, {0.0f, "10.0", ""}};
    // A budget of 16.667 doubles to a top label of 33.3. With a budget of 0 the scale comes from
    // the 10 ms frame.
    for (const auto& c : cases)
    {
        strip->SetBudget(c.budget);
        // The cuts at 19 and 45 lie halfway in the gaps between the label rows, 12 to 26 and 38 to
        // 52, so small shifts of a glyph do not change its row.
        usize top = 0, middle = 0, bottom = 0;
        // Label rows: top 0-12, the budget's 26-38 (its line at half height), bottom 52-64.
        for (const vg::VGVertex& v : VerticesInColour(strip.Get(), font, label))
            ++(v.position.y < 19.0f ? top : (v.position.y < 45.0f ? middle : bottom));
        // Each label is checked by its number of vertices against that of the expected text.
        EXPECT_EQ(top, VerticesOf(strip.Get(), font, c.top)) << c.budget;
        EXPECT_EQ(middle, VerticesOf(strip.Get(), font, c.middle)) << c.budget;
        EXPECT_EQ(bottom, VerticesOf(strip.Get(), font, "0 ms")) << c.budget;
    }
}
