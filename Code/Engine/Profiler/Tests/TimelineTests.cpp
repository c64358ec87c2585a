// The profile timeline: lanes, rows and folding; spans, merged runs and clipping at the edges;
// the view (fit, zoom, pan, scroll) and its input; the ruler's tick steps and its limits.

#include "PanelTestSupport.h"
#include "TextReadback.h"
#include "ProfilerTestSupport.h"
#include "Fonts/FontSetTextService.h"
#include "Gui/DrawContext.h"
#include "Gui/RecordingCanvas.h"
#include "VectorGraphics/VGContext.h"
#include "ProfilerGui/ProfileTimeline.h"

using paneltest::TextColourPart;
using paneltest::VerticesInColour;
using paneltest::VerticesOf;
using paneltest::Panels;
using paneltest::Str;
using profilertest::FakeProfileSource;
using profiler::ProfileTimeline;
using profiler::TimelineSpan;

namespace
{
    // A timeline 102 pixels of lanes wide (230 with the name column), so that after SetView(a,
    // a + 100) one tick is one pixel: tick t lies at x = 128 + t - (a - 1).
    struct Timeline
    {
        // Declared first because the members below are initialised from it: the two names are
        // registered in its source, and the constructor makes the timeline through it.
        Panels panels;
        core::Ref<ProfileTimeline> timeline;
        u32 a = panels.source.Name("A");
        u32 b = panels.source.Name("B");
        core::FrameRecord* frame = nullptr;

        explicit Timeline(f32 lanesWidth = 102.0f, f32 height = 300.0f)
        {
            // The name column takes the first 128 pixels, so the lanes get exactly the width asked
            // for.
            timeline = panels.Make<ProfileTimeline>(128.0f + lanesWidth, height);
            // One frame, number 0, from tick 0 to 100000. Its end decides what a fit shows unless
            // an event or a pass runs past it.
            frame = &panels.source.AddFrame(0, 0, 100000);
        }
        // Called once the events are in place: it attaches the source to the panels and then
        // chooses the frame range. Tests that need an exact scale call SetView after it.
        void Show(u64 first = 0, u64 last = 0)
        {
            panels.Attach();
            panels.Frames(first, last);
        }
        void Event(u32 thread, u32 scope, u32 depth, u64 s, u64 e) { FakeProfileSource::AddEvent(*frame, thread, scope, depth, s, e); }
        std::vector<std::string> LaneNames()
        {
            std::vector<std::string> out;
            for (const profiler::TimelineLane& lane : timeline->Lanes())
                out.push_back(Str(lane.name));
            return out;
        }
    };

    std::vector<paneltest::Fill> Draw(gui::Node* node)
    {
        // Goes through the widget's real drawing and keeps just the filled rectangles of the log.
        gui::RecordingCanvas canvas;
        node->DrawContent(&canvas, node->GetLocalRect());
        return paneltest::Fills(canvas.Log());
    }

    // The ruler's tick marks: 1 wide, 10 high, 10 below the top.
    std::vector<paneltest::Fill> Ticks(const std::vector<paneltest::Fill>& fills)
    {
        std::vector<paneltest::Fill> out;
        for (const paneltest::Fill& f : fills)
            if (f.w == 1.0f && f.h == 10.0f && f.y == 10.0f)
                out.push_back(f);
        return out;
    }
} // namespace

TEST(ProfileTimeline, LanesByThreadIdThenTheGpuAndRowsByDepth)
{
    Timeline t;
    t.panels.source.ThreadName(7, "Render");
    t.Event(7, t.a, 0, 0, 10);
    t.Event(3, t.a, 4, 0, 10);
    // Thread 5 is recorded without any event and gets no lane, as the expected names show.
    t.frame->threads.EmplaceBack().threadIndex = 5;
    FakeProfileSource::AddGpu(*t.frame, t.b, 0, 10);
    t.Show();
    EXPECT_EQ(t.LaneNames(), (std::vector<std::string>{"Thread 3", "Render", "GPU"}));
    core::Span<const profiler::TimelineLane> lanes = t.timeline->Lanes();
    // The one event lies at depth 4, so the lane has rows 0 to 4, and at 18 pixels a row it is 90
    // high.
    EXPECT_EQ(lanes[0].depthCount, 5u);
    EXPECT_EQ(lanes[0].height, 90.0f);
    // The ruler takes 36 pixels and a gap of 6 follows it. The same gap lies below each lane.
    EXPECT_EQ(lanes[0].y, 42.0f);
    EXPECT_EQ(lanes[1].y, 42.0f + 90.0f + 6.0f);
    // The GPU lane has no thread id and carries the largest u32 in its place.
    EXPECT_EQ(lanes[2].thread, 0xFFFFFFFFu);

    t.timeline->SetFolded(3, true);
    // Asked for again, because folding moves the lanes below. A folded lane keeps the height of
    // one row.
    lanes = t.timeline->Lanes();
    EXPECT_EQ(lanes[0].height, 18.0f);
    EXPECT_EQ(lanes[1].y, 42.0f + 18.0f + 6.0f);
    // The folded lane covers y 42 to 60 and the next one starts at 66, so y 65 lies in the gap
    // between them.
    EXPECT_EQ(t.timeline->LaneAt({200.0f, lanes[0].y + 18.0f + 5.0f}), 0u) << "the gap below a lane is the lane's";
    EXPECT_EQ(t.timeline->LaneAt({200.0f, 10.0f}), 0xFFFFFFFFu);
}

TEST(ProfileTimeline, IdsBeyondTheNameTableAndAbsurdDepthsMakeNoRows)
{
    Timeline t;
    // An id this large has no entry in the name table, so the event gives no span.
    t.Event(0, 1u << 31, 0, 0, 10);
    t.Event(0, t.a, 1000000, 0, 10);
    // For this depth, depth + 1 wraps to 0, so a row count taken before the depth is checked would
    // come out too small.
    t.Event(0, t.a, 0xFFFFFFFFu, 0, 10);
    t.Event(0, t.a, 255, 0, 10);
    // Depth 2 would make three rows if the event counted. The lane is still there, with the single
    // row that a lane has at least.
    t.Event(1, 1u << 31, 2, 0, 10);
    FakeProfileSource::AddGpu(*t.frame, 1u << 31, 0, 10);
    t.Show();
    core::Span<const profiler::TimelineLane> lanes = t.timeline->Lanes();
    // Threads 0 and 1 and the GPU. The GPU lane appears although its only pass has an unknown id.
    ASSERT_EQ(lanes.Size(), 3u);
    EXPECT_EQ(lanes[0].depthCount, 256u) << "depth 255 is the deepest row";
    EXPECT_EQ(lanes[1].depthCount, 1u) << "a lane of unknown ids only";
    for (const TimelineSpan& s : t.timeline->Spans())
        EXPECT_EQ(s.scopeId, t.a);
    // Of all the events, just the one at depth 255 has both a known id and a depth within the
    // limit.
    EXPECT_EQ(t.timeline->Spans().Size(), 1u);
}

TEST(ProfileTimeline, NarrowEventsMergeIntoRunsWithGapsUpToTwoPixels)
{
    Timeline t;
    // Pixels of 1, gaps of 2: one run of 3; then a gap of 3 starts a single, then a wide event.
    for (u64 s : {10, 13, 16, 20})
        t.Event(0, t.a, 0, s, s + 1);
    t.Event(0, t.b, 0, 30, 60);
    t.Event(0, t.a, 0, 62, 63);
    t.Show();
    // The view adds 1 % of its length on either side and so runs from -1 to 101: 102 ticks over
    // 102 pixels.
    t.timeline->SetView(0.0, 100.0);
    core::Span<const TimelineSpan> spans = t.timeline->Spans();
    ASSERT_EQ(spans.Size(), 4u);
    EXPECT_EQ(spans[0].merged, 3u);
    // The run reaches from the start of its first event to the end of its last, gaps included: 10
    // to 17, at x = 128 + 10 + 1 = 139 and 7 pixels wide.
    EXPECT_EQ(spans[0].startTicks, 10u);
    EXPECT_EQ(spans[0].endTicks, 17u);
    EXPECT_FLOAT_EQ(spans[0].x, 139.0f);
    EXPECT_FLOAT_EQ(spans[0].width, 7.0f);
    // The gap from 17 to 20 is 3 pixels, one more than a run bridges, so the event at 20 stands
    // alone.
    EXPECT_EQ(spans[1].merged, 0u) << "a single narrow event stays a span";
    EXPECT_FLOAT_EQ(spans[1].width, 1.0f);
    EXPECT_EQ(spans[2].scopeId, t.b) << "the wide event closes the run: time order";
    EXPECT_EQ(spans[3].startTicks, 62u);

    // Events 2 pixels wide are still narrow: two of them a pixel apart make one run of 2.
    Timeline two;
    two.Event(0, two.a, 0, 10, 12);
    two.Event(0, two.a, 0, 13, 15);
    two.Show();
    two.timeline->SetView(0.0, 100.0);
    ASSERT_EQ(two.timeline->Spans().Size(), 1u);
    EXPECT_EQ(two.timeline->Spans()[0].merged, 2u);
}

TEST(ProfileTimeline, SpansAtTheEdgesOfTheView)
{
    Timeline t;
    t.Event(0, t.a, 0, 90, 99);   // ends at the left edge
    t.Event(0, t.b, 1, 90, 98);   // ends a pixel left of it
    t.Event(0, t.a, 2, 0, 10000); // far beyond both sides
    t.Show();
    t.timeline->SetView(100.0, 200.0); // tick t at x = 128 + t - 99
    core::Span<const TimelineSpan> spans = t.timeline->Spans();
    // The event that ends at 99 touches the left edge at x = 128 and is kept. The one that ends at
    // 98 lies at 127 and is dropped, so the second span is the one at depth 2.
    ASSERT_EQ(spans.Size(), 2u);
    EXPECT_EQ(spans[0].depth, 0u);
    EXPECT_EQ(spans[1].depth, 2u);
    // A long span is cut 2 pixels outside the lanes at either end, so its x stays small however
    // far the event reaches.
    EXPECT_FLOAT_EQ(spans[1].x, 126.0f);
    EXPECT_FLOAT_EQ(spans[1].x + spans[1].width, 128.0f + 102.0f + 2.0f);

    // The ruler band hovers nothing, even over a span.
    paneltest::Move(t.timeline.Get(), {180.0f, 20.0f});
    EXPECT_EQ(t.timeline->HoveredSpan(), nullptr);
    // Past the two rows above it, 36 pixels, and 5 pixels into the row at depth 2.
    paneltest::Move(t.timeline.Get(), {180.0f, 42.0f + 36.0f + 5.0f});
    ASSERT_NE(t.timeline->HoveredSpan(), nullptr);
    EXPECT_EQ(t.timeline->HoveredSpan()->depth, 2u);

    // Only the width changes: the next query places the spans at the new scale.
    t.timeline->SetSize({128.0f + 204.0f, 300.0f});
    // Nothing but the size has changed since the last query, so Spans has to notice the new width
    // by itself.
    EXPECT_FLOAT_EQ(t.timeline->Spans()[1].x + t.timeline->Spans()[1].width, 128.0f + 204.0f + 2.0f);
}

TEST(ProfileTimeline, FitCoversLateGpuPassesAndTheViewNeverGoesBelowAMicrosecond)
{
    Timeline t;
    t.Event(0, t.a, 0, 10, 20);
    FakeProfileSource::AddGpu(*t.frame, t.b, 90000, 150000);
    t.Show();
    // The pass ends at 150000, after the frame's own end at 100000. The fit covers 0 to 150000
    // with 1 % of that, 1500, on either side.
    EXPECT_DOUBLE_EQ(t.timeline->ViewStart(), -1500.0);
    EXPECT_DOUBLE_EQ(t.timeline->ViewEnd(), 151500.0);
    // An empty view is widened to one tick, 5000 to 5001, and then gets its margins of 0.01.
    t.timeline->SetView(5000.0, 5000.0);
    EXPECT_DOUBLE_EQ(t.timeline->ViewStart(), 4999.99);
    EXPECT_DOUBLE_EQ(t.timeline->ViewEnd(), 5001.01);
}

TEST(ProfileTimeline, WheelZoomsAroundThePointerAndShiftScrollsTheLanes)
{
    Timeline t(720.0f, 200.0f);
    for (u32 thread = 0; thread < 4; ++thread)
        t.Event(thread, t.a, 3, 10, 20);
    t.Show();
    t.timeline->SetView(0.0, 1000.0);
    const f64 span = t.timeline->ViewEnd() - t.timeline->ViewStart();
    const f32 middle = 128.0f + 360.0f;
    const f64 under = t.timeline->XToTicks(middle);
    EXPECT_TRUE(paneltest::Wheel(t.timeline.Get(), {middle, 100.0f}, 1.0f));
    // The view was 1020 ticks long with its margins. One notch towards the user's target divides
    // that by 1.25 and leaves 816.
    EXPECT_NEAR(t.timeline->ViewEnd() - t.timeline->ViewStart(), span / 1.25, 1e-6);
    EXPECT_NEAR(t.timeline->XToTicks(middle), under, 1e-6);
    paneltest::Wheel(t.timeline.Get(), {middle, 100.0f}, -1.0f);
    EXPECT_NEAR(t.timeline->ViewEnd() - t.timeline->ViewStart(), span, 1e-3) << "the factor is taken in single precision";
    // Off the middle too, the tick under the pointer stays under it.
    const f32 left = 128.0f + 90.0f;
    const f64 underLeft = t.timeline->XToTicks(left);
    paneltest::Wheel(t.timeline.Get(), {left, 100.0f}, 2.0f);
    EXPECT_NEAR(t.timeline->XToTicks(left), underLeft, 1e-6);
    paneltest::Wheel(t.timeline.Get(), {left, 100.0f}, -2.0f);
    EXPECT_NEAR(t.timeline->XToTicks(left), underLeft, 1e-6);

    // Four lanes of 4 rows: 6 + 4 x 78 = 318 pixels against 164 below the ruler.
    EXPECT_EQ(t.timeline->ContentHeight(), 318.0f);
    // The last argument is the shift modifier, which turns the wheel from zooming to scrolling.
    // One notch moves three rows, 54 pixels.
    paneltest::Wheel(t.timeline.Get(), {middle, 100.0f}, -1.0f, 0.0f, 1);
    EXPECT_EQ(t.timeline->ScrollY(), 54.0f);
    for (int i = 0; i < 5; ++i)
        paneltest::Wheel(t.timeline.Get(), {middle, 100.0f}, -1.0f, 0.0f, 1);
    // Six notches would come to 324 pixels. The scroll stops where the end of the content meets
    // the bottom of the view, at 154.
    EXPECT_EQ(t.timeline->ScrollY(), 318.0f - 164.0f);
    for (int i = 0; i < 9; ++i)
        paneltest::Wheel(t.timeline.Get(), {middle, 100.0f}, 1.0f, 0.0f, 1);
    // Nine notches up are worth 486 pixels, far more than 154, and the scroll stops at 0.
    EXPECT_EQ(t.timeline->ScrollY(), 0.0f);
}

TEST(ProfileTimeline, AClickChoosesAndADragPans)
{
    Timeline t;
    t.Event(0, t.a, 0, 20, 60);
    for (u64 s : {70, 73, 76})
        t.Event(0, t.b, 0, s, s + 1);
    t.Show();
    t.timeline->SetView(0.0, 100.0);
    const f32 lane = 42.0f + 5.0f;
    // Tick 40, the middle of A's event.
    const f32 onA = 128.0f + 41.0f;
    paneltest::Press(t.timeline.Get(), {onA, lane});
    // A move of 2 pixels between press and release still counts as a click. The next block shows
    // that 3 pixels make a drag.
    paneltest::Move(t.timeline.Get(), {onA + 2.0f, lane});
    paneltest::Release(t.timeline.Get(), {onA + 2.0f, lane});
    EXPECT_TRUE(profiler::ProfilerViewModel::IsChosen(t.panels.model->GetChosenScope(), t.a, 0));

    const f64 start = t.timeline->ViewStart();
    paneltest::Press(t.timeline.Get(), {onA, lane});
    paneltest::Move(t.timeline.Get(), {onA + 3.0f, lane});
    EXPECT_EQ(t.timeline->GetCursor(), 6) << "grabbing while panning";
    // The content follows the pointer to the right, so the view starts 3 ticks earlier at one
    // pixel a tick.
    EXPECT_NEAR(t.timeline->ViewStart(), start - 3.0, 1e-6);
    paneltest::Release(t.timeline.Get(), {onA + 3.0f, lane});
    EXPECT_TRUE(t.panels.model->GetChosenScope().set) << "a drag chooses nothing";
    // The drag has moved the view. This brings back the scale and origin that the positions below
    // rely on.
    t.timeline->SetView(0.0, 100.0);

    // A merged run changes nothing; empty lanes clear the choice.
    paneltest::Press(t.timeline.Get(), {128.0f + 73.0f, lane});
    paneltest::Release(t.timeline.Get(), {128.0f + 73.0f, lane});
    EXPECT_TRUE(t.panels.model->GetChosenScope().set);
    EXPECT_TRUE(profiler::ProfilerViewModel::IsChosen(t.panels.model->GetChosenScope(), t.a, 0))
        << "the run's first scope is not chosen";
    // Tick 94 is past the run, so nothing lies under the pointer.
    paneltest::Press(t.timeline.Get(), {128.0f + 95.0f, lane});
    paneltest::Release(t.timeline.Get(), {128.0f + 95.0f, lane});
    EXPECT_FALSE(t.panels.model->GetChosenScope().set);
}

TEST(ProfileTimeline, RulerDragsSelectATimeRangeEitherWayAndAClickClearsIt)
{
    Timeline t;
    t.Event(0, t.a, 0, 20, 60);
    t.Show();
    t.timeline->SetView(0.0, 100.0);
    // Pressed at tick 60 and let go at tick 20. The range still comes out with the lower tick as
    // its start.
    paneltest::Press(t.timeline.Get(), {128.0f + 61.0f, 10.0f});
    paneltest::Move(t.timeline.Get(), {128.0f + 21.0f, 10.0f});
    paneltest::Release(t.timeline.Get(), {128.0f + 21.0f, 10.0f});
    profiler::TimeRange range = t.panels.model->GetTimeRange();
    EXPECT_EQ(range.start, 20u);
    EXPECT_EQ(range.end, 60u);
    paneltest::Press(t.timeline.Get(), {128.0f + 21.0f, 10.0f});
    paneltest::Move(t.timeline.Get(), {128.0f + 61.0f, 10.0f});
    paneltest::Release(t.timeline.Get(), {128.0f + 61.0f, 10.0f});
    EXPECT_EQ(t.panels.model->GetTimeRange().start, 20u);
    EXPECT_EQ(t.panels.model->GetTimeRange().end, 60u);
    paneltest::Press(t.timeline.Get(), {128.0f + 30.0f, 10.0f});
    paneltest::Release(t.timeline.Get(), {128.0f + 30.0f, 10.0f});
    // A press and release in one place leaves no range set, rather than a range of no length.
    EXPECT_EQ(t.panels.model->GetTimeRange().set, 0);
}

TEST(ProfileTimeline, DoubleClicksZoomToASpanOrFitAndNameClicksFold)
{
    Timeline t;
    t.Event(0, t.a, 0, 20, 60);
    t.Event(1, t.b, 0, 5000, 9000);
    t.Show();
    t.timeline->SetView(0.0, 100.0);
    // The last argument is the click count. The span is 40 ticks long, so the margins are 0.4 and
    // the view runs from 19.6 to 60.4.
    paneltest::Press(t.timeline.Get(), {128.0f + 41.0f, 47.0f}, 0, 2);
    EXPECT_DOUBLE_EQ(t.timeline->ViewStart(), 19.6);
    EXPECT_DOUBLE_EQ(t.timeline->ViewEnd(), 60.4);
    // The two lanes end at y = 84, so this point has no lane under it, and the view goes back to
    // the frame's 0 to 100000 with margins of 1000.
    paneltest::Press(t.timeline.Get(), {128.0f + 100.0f, 200.0f}, 0, 2);
    EXPECT_DOUBLE_EQ(t.timeline->ViewStart(), -1000.0) << "fits the frame";
    // A double click on the second lane's name fits its events.
    const f32 second = t.timeline->Lanes()[1].y + 5.0f;
    paneltest::Press(t.timeline.Get(), {60.0f, second}, 0, 2);
    // The events of this lane run from 5000 to 9000. 1 % of 4000 is 40, which puts the start at
    // 4960.
    EXPECT_DOUBLE_EQ(t.timeline->ViewStart(), 4960.0);
    // A single click within the first 18 pixels folds; elsewhere on the name nothing.
    paneltest::Press(t.timeline.Get(), {60.0f, second});
    EXPECT_FALSE(t.timeline->IsFolded(1));
    paneltest::Press(t.timeline.Get(), {10.0f, second});
    EXPECT_TRUE(t.timeline->IsFolded(1));
    paneltest::Press(t.timeline.Get(), {10.0f, second});
    EXPECT_FALSE(t.timeline->IsFolded(1));
}

TEST(ProfileTimeline, TooltipsOfSpansAndMergedRuns)
{
    Timeline t;
    t.Event(0, t.a, 0, 20, 60);
    for (u64 s : {70, 72, 74, 76, 78})
        t.Event(0, t.b, 0, s, s + 1);
    // One tick is now a millisecond, so the lengths in the tooltips can be read straight from the
    // events.
    t.panels.source.ticksPerSecond = 1000;
    t.Show();
    t.timeline->SetView(0.0, 100.0);
    paneltest::Move(t.timeline.Get(), {128.0f + 41.0f, 47.0f});
    EXPECT_EQ(Str(t.timeline->GetTooltip()), "A  40.000 ms");
    paneltest::Move(t.timeline.Get(), {128.0f + 75.0f, 47.0f});
    // The time is the run's whole length, 70 to 79, with the gaps. The five events alone would add
    // up to 5 ms.
    EXPECT_EQ(Str(t.timeline->GetTooltip()), "5 scopes too short to draw, 9.000 ms in all: zoom in");
}

TEST(ProfileTimeline, ChosenSpansKeepTheirAlphaAndHoverOutlinesEveryCall)
{
    Timeline t;
    t.Event(0, t.a, 0, 10, 30);
    t.Event(0, t.b, 0, 40, 60);
    t.Event(0, t.a, 0, 70, 90);
    t.Show();
    t.timeline->SetView(0.0, 100.0);
    // Choosing B leaves its own span as it is and dims the two spans of A.
    t.panels.model->SetChosenScope(t.b, 0);
    const core::Color hue = t.timeline->HueColor("A");
    bool dimmed = false;
    for (const paneltest::Fill& f : Draw(t.timeline.Get()))
        dimmed = dimmed || (f.h == 16.0f && std::fabs(f.a - hue.a * 0.45f) < 1e-4f);
    EXPECT_TRUE(dimmed) << "the other spans at 45 % of their alpha";

    // Without a choice no span is dimmed, and the outlines below come from hovering alone.
    t.panels.model->ClearChosenScope();
    paneltest::Move(t.timeline.Get(), {128.0f + 21.0f, 47.0f});
    gui::RecordingCanvas canvas;
    t.timeline->DrawContent(&canvas, t.timeline->GetLocalRect());
    const std::string log = Str(canvas.Log());
    size_t outlines = 0;
    for (size_t at = log.find("StrokeRect"); at != std::string::npos; at = log.find("StrokeRect", at + 1))
        ++outlines;
    // The pointer is on the first call of A, and the second is outlined with it because it has the
    // same scope. B gets no outline.
    EXPECT_EQ(outlines, 2u) << "both calls of A";
}

TEST(ProfileTimeline, TickStepsAimAtSeventyTwoPixels)
{
    struct Case
    {
        f32 ms;
        f32 step;
        const char* label;
    };
    for (const Case& c : {Case{10.0f, 1.0f, "3"}, Case{25.0f, 5.0f, "15"}, Case{0.3f, 0.05f, "0.15"}})
    {
        // The argument is the time that 72 pixels show. For 25 ms over 720 pixels that is 2.5 ms,
        // which goes up to a step of 5; 0.03 ms goes up to 0.05.
        const f32 step = profiler::NiceStep(c.ms / 720.0f * 72.0f);
        EXPECT_FLOAT_EQ(step, c.step) << c.ms;
        // The step decides how many decimals the label has: 3 x 5 gives "15", while 3 x 0.05 needs
        // two and gives "0.15".
        EXPECT_EQ(Str(profiler::StepDecimals(3.0f * step, step)), c.label) << c.ms;
    }
    // A view of no length has no step to work out and gets 1, so the ruler does not divide by 0.
    EXPECT_EQ(profiler::NiceStep(0.0f), 1.0f);
    EXPECT_EQ(Str(profiler::StepDecimals(1.5f, 0.5f)), "1.5");

    // 10 ms over 720 pixels: a tick every 72 pixels from just left of the view.
    Timeline t(720.0f);
    t.frame->end = 10000;
    t.Event(0, t.a, 0, 10, 20);
    t.Show();
    // Fitted, the view runs from -100 to 10100. Zooming at the left edge of the lanes keeps -100
    // there and puts the end at 9900.
    t.timeline->ZoomAt(128.0f, 1.02f); // from 10.2 ms with margins to 10 ms
    const std::vector<paneltest::Fill> ticks = Ticks(Draw(t.timeline.Get()));
    // One mark for each millisecond from -1 to 9. The first lies outside the view, where a label
    // could still reach into it.
    ASSERT_EQ(ticks.size(), 11u);
    for (usize i = 1; i < ticks.size(); ++i)
        EXPECT_NEAR(ticks[i].x - ticks[i - 1].x, 72.0f, 1.0f);
}

TEST(ProfileTimeline, TheRulerCountsZeroTicksPerSecondAsOneAndDrawsAtMostAThousandTicks)
{
    Timeline zero(720.0f);
    // The tick rate divides when ticks become time, so a rate of 0 has to be replaced before the
    // ruler can find a step.
    zero.panels.source.ticksPerSecond = 0;
    zero.frame->end = 10000;
    zero.Event(0, zero.a, 0, 10, 20);
    zero.Show();
    const std::vector<paneltest::Fill> ticks = Ticks(Draw(zero.timeline.Get()));
    EXPECT_FALSE(ticks.empty());
    EXPECT_LE(ticks.size(), 12u);

    Timeline wide(200000.0f);
    wide.Event(0, wide.a, 0, 10, 20);
    wide.Show();
    // At the 72 pixels aimed for, 200000 pixels would take more than 2700 marks, so here it is the
    // limit that ends the ruler.
    EXPECT_EQ(Ticks(Draw(wide.timeline.Get())).size(), 1000u);
}

namespace
{

    usize CountInX(const std::vector<vg::VGVertex>& vertices, f32 x0, f32 x1)
    {
        usize n = 0;
        // The right end is left out, so a vertex on the edge shared by two neighbouring ranges
        // counts for just one of them.
        for (const vg::VGVertex& v : vertices)
            n += v.position.x >= x0 && v.position.x < x1 ? 1 : 0;
        return n;
    }

} // namespace

// Labels by width, read back as the glyphs drawn: frames under 30 pixels get none, up to 150 their
// number, wider "Frame {}  {} ms"; spans over 24 pixels their name; merged runs over 28 their
// count; with a scope chosen, other spans' labels at 60 % alpha.
TEST(ProfileTimeline, LabelsOfFramesSpansAndRunsFollowTheirWidths)
{
    profilertest::TestFont font;
    // Without a font no glyphs are drawn, and the counts compared below would say nothing about
    // the labels.
    if (font.Font(11.0f) == nullptr)
        GTEST_SKIP() << "no test font";
    Panels p;
    FakeProfileSource& s = p.source;
    const u32 a = s.Name("A");
    const u32 b = s.Name("B");
    // 1020 pixels of lanes: after SetView(0, 1000) tick t lies at x = 138 + t.
    core::Ref<ProfileTimeline> timeline = p.Make<ProfileTimeline>(128.0f + 1020.0f, 300.0f);
    // The four frames are 29, 31, 149 and 152 pixels wide, one just on either side of each of the
    // two limits.
    core::FrameRecord& f0 = s.AddFrame(0, 0, 29);
    s.AddFrame(1, 100, 131);
    s.AddFrame(2, 200, 349);
    s.AddFrame(3, 400, 552);
    FakeProfileSource::AddEvent(f0, 0, a, 0, 600, 625); // 25 wide: labelled
    FakeProfileSource::AddEvent(f0, 0, a, 0, 650, 674); // 24 wide: no label
    for (u64 t = 700; t <= 724; t += 3)
        FakeProfileSource::AddEvent(f0, 0, b, 0, t, t + 1); // a run 25 wide: no count
    for (u64 t = 800; t <= 828; t += 2)
        FakeProfileSource::AddEvent(f0, 1, b, 0, t, t + 1); // a run of 15, 29 wide: counted
    for (u64 t = 880; t <= 907; t += 3)
        FakeProfileSource::AddEvent(f0, 1, b, 0, t, t + 1); // a run of 10, 28 wide: no count
    p.Attach();
    p.Frames(0, 3);
    timeline->SetView(0.0, 1000.0);
    // The two colours differ clearly in red, green and blue, so the glyphs of frame labels and bar
    // labels can be told apart by colour alone.
    const core::Color frameText{0.1f, 0.9f, 0.3f, 1.0f};
    const core::Color barText{0.9f, 0.1f, 0.6f, 1.0f};
    timeline->SetPartStyle("frame", TextColourPart(frameText));
    timeline->SetPartStyle("bar", TextColourPart(barText));

    const std::vector<vg::VGVertex> frames = VerticesInColour(timeline.Get(), font, frameText);
    // The ranges are the frames' ticks plus 138: frame 0 covers 0 to 29 and so 138 to 167.
    EXPECT_EQ(CountInX(frames, 138.0f, 167.0f), 0u);
    EXPECT_EQ(CountInX(frames, 238.0f, 269.0f), VerticesOf(timeline.Get(), font, "1"));
    EXPECT_EQ(CountInX(frames, 338.0f, 487.0f), VerticesOf(timeline.Get(), font, "2"));
    // 152 ticks are 0.152 ms, shown with two decimals.
    EXPECT_EQ(CountInX(frames, 538.0f, 690.0f), VerticesOf(timeline.Get(), font, "Frame 3  0.15 ms"));

    const std::vector<vg::VGVertex> labels = VerticesInColour(timeline.Get(), font, barText);
    EXPECT_EQ(CountInX(labels, 738.0f, 763.0f), VerticesOf(timeline.Get(), font, "A"));
    EXPECT_EQ(CountInX(labels, 788.0f, 812.0f), 0u);
    EXPECT_EQ(CountInX(labels, 838.0f, 863.0f), 0u);
    // The bytes C3 97 are the multiplication sign in UTF-8. The literal is split because a hex
    // escape takes in all the hex digits after it and would swallow the 15.
    EXPECT_EQ(CountInX(labels, 938.0f, 967.0f), VerticesOf(timeline.Get(), font, "\xC3\x97" "15"));
    EXPECT_EQ(CountInX(labels, 1018.0f, 1046.0f), 0u);

    p.model->SetChosenScope(b, 0);
    for (const vg::VGVertex& v : VerticesInColour(timeline.Get(), font, barText))
    {
        // Only the label of A is looked at. The run of B has the chosen scope, so its count is not
        // faded.
        if (v.position.x >= 738.0f && v.position.x < 763.0f)
        {
            // VerticesInColour compares red, green and blue but not alpha, so the faded glyphs are
            // still found.
            EXPECT_NEAR(v.color.a, 0.6f, 0.01f);
        }
    }
}
