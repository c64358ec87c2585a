// The five panels over one view model and one fixed source, drawn into recording canvases: the
// figures they show as text, then every shape with its place and colour, against Panels.txt.

#include "PanelTestSupport.h"
#include "ProfilerTestSupport.h"

#include "Gui/RecordingCanvas.h"
#include "ProfilerGui/CounterPlot.h"
#include "ProfilerGui/FrameStrip.h"
#include "ProfilerGui/ProfileTimeline.h"
#include "ProfilerGui/ProfilerTypes.h"
#include "ProfilerGui/ScopeDetail.h"
#include "ProfilerGui/ScopeTable.h"
#include "Gui/GuiReflection.h"

using paneltest::Panels;
using paneltest::Str;

namespace
{
    // Draws the node's content over its own local rect into a canvas made for this one call, so
    // the returned log holds the calls of this draw alone.
    std::string Draw(gui::Node* node)
    {
        gui::RecordingCanvas canvas;
        node->DrawContent(&canvas, node->GetLocalRect());
        return Str(canvas.Log());
    }
} // namespace

TEST(PanelsDraw, FivePanelsOverOneModelMatchTheRecording)
{
    Panels p;
    profilertest::FillFixedSource(p.source);
    core::Ref<profiler::FrameAxis> axis = core::MakeRef<profiler::FrameAxis>(core::DefaultAllocator(), core::DefaultAllocator());
    // 128 units lie left of the columns and 360 are left for them. At the 3 units a frame that the
    // pointer positions below use, that is room for 120 frames.
    core::Ref<profiler::FrameStrip> strip = p.Make<profiler::FrameStrip>(128.0f + 360.0f, 64.0f);
    core::Ref<profiler::CounterPlot> plot = p.Make<profiler::CounterPlot>(128.0f + 360.0f, 26.0f);
    core::Ref<profiler::ScopeTable> table = p.Make<profiler::ScopeTable>(600.0f, 300.0f);
    core::Ref<profiler::ScopeDetail> detail = p.Make<profiler::ScopeDetail>(400.0f, 420.0f);
    core::Ref<profiler::ProfileTimeline> timeline = p.Make<profiler::ProfileTimeline>(720.0f, 240.0f);
    // Strip and plot get the same axis object, not one each, so both views work from one shared
    // state.
    strip->SetAxis(axis);
    plot->SetAxis(axis);
    strip->SetBudget(16.667f);
    plot->SetCounter(1);
    // The source goes in after all five panels were given the model, so its notifications reach
    // each of them. It must also come before the choices below, because SetSource resets the frame
    // range, the chosen scope and the time range.
    p.Attach();

    // Frames 140 to 149 chosen on the strip, Render chosen in the table, the second half of
    // frame 145 chosen on the ruler.
    paneltest::Press(strip.Get(), {128.0f + 40.0f * 3.0f + 1.0f, 30.0f});
    // The drag runs from column 40 to column 49, and the extra 1 puts the pointer inside a column
    // instead of on its edge. That is x 249 to x 276, which must give frames 140 to 149, so column
    // 0 stands for frame 100.
    paneltest::Move(strip.Get(), {128.0f + 49.0f * 3.0f + 1.0f, 30.0f});
    paneltest::Release(strip.Get(), {128.0f + 49.0f * 3.0f + 1.0f, 30.0f});
    ASSERT_EQ(p.model->GetFrameRange().first, 140u);
    ASSERT_EQ(p.model->GetFrameRange().last, 149u);
    const core::FrameRecord* f145 = p.source.FindFrame(145);
    ASSERT_NE(f145, nullptr);
    p.model->SetChosenScope(p.source.Name("Render"), 0);
    // Has to follow the drag, since a changed frame range clears the time range. The halving is on
    // whole numbers: a frame from 1000 to 3000 would give 2000 to 3000.
    p.model->SetTimeRange((f145->start + f145->end) / 2, f145->end);

    std::string text;
    text += "strip " + Str(strip->FrameTooltip(145)) + "\n";
    // The two ends are passed in here as plain numbers, 50331648 and 51380224.
    text += "plot " + Str(plot->RangeLabel(48.0 * 1048576.0, 49.0 * 1048576.0)) + "\n";
    for (const profiler::ScopeTableRow& r : table->Rows())
    {
        // Two spaces for each level of depth, so a row at depth 2 starts its name after four
        // spaces.
        text += "row " + std::string(r.depth * 2, ' ') + Str(r.name);
        // Cells 1 to 6 follow the name; cell 0 is not asked for.
        for (u8 k = 1; k < 7; ++k)
            text += " | " + Str(table->FormatCell(r, k));
        text += "\n";
    }
    const profiler::ScopeDetailSummary& s = detail->CurrentSummary();
    text += "detail " + std::to_string(s.calls) + " calls on " + Str(s.lanes) + ", " + std::to_string(s.histogramCalls) +
            " in the histogram\n";
    for (const core::WideString& c : s.callers)
        text += "caller " + Str(c) + "\n";
    for (const profiler::ScopeDetailChild& c : s.children)
        text += "child " + Str(c.name) + " " + std::to_string(c.ticks) + "\n";
    for (const profiler::TimelineLane& lane : timeline->Lanes())
        text += "lane " + Str(lane.name) + " rows " + std::to_string(lane.depthCount) + "\n";
    // Only the counts go in here; the shapes themselves are covered by the timeline's drawing at
    // the end.
    text += "spans " + std::to_string(timeline->Spans().Size()) + " markers " + std::to_string(timeline->Markers().Size()) + "\n";

    text += "--- framestrip\n" + Draw(strip.Get());
    text += "--- counterplot\n" + Draw(plot.Get());
    text += "--- scopetable\n" + Draw(table.Get());
    text += "--- scopedetail\n" + Draw(detail.Get());
    text += "--- profiletimeline\n" + Draw(timeline.Get());
    // The text is compared as one string, so a difference in one section fails the whole test. The
    // section headings show which panel a changed line belongs to.
    profilertest::ExpectMatchesFile(text, "Panels.txt");
}

TEST(PanelsDraw, TheFivePanelTypesRegisterOnceUnderTheirNames)
{
    // The second call must change nothing: the lookups below run after both and still have to find
    // the one record of each class.
    profiler::RegisterProfilerElementTypes();
    profiler::RegisterProfilerElementTypes();
    usize count = 0;
    // Markup finds each panel under its class name; its instance carries its CSS tag.
    const core::TypeInfo* widget = core::TypeInfoOf<profiler::ProfilerWidget>();
    const core::TypeInfo* axis = core::TypeInfoOf<profiler::FrameAxisView>();
    const struct
    {
        const char* name;
        const core::TypeInfo* type;
        const core::TypeInfo* base;
        const char* tag;
    } panels[] = {
        {"FrameStrip", core::TypeInfoOf<profiler::FrameStrip>(), axis, "framestrip"},
        {"CounterPlot", core::TypeInfoOf<profiler::CounterPlot>(), axis, "counterplot"},
        {"ProfileTimeline", core::TypeInfoOf<profiler::ProfileTimeline>(), widget, "profiletimeline"},
        {"ScopeTable", core::TypeInfoOf<profiler::ScopeTable>(), widget, "scopetable"},
        {"ScopeDetail", core::TypeInfoOf<profiler::ScopeDetail>(), widget, "scopedetail"},
    };
    for (const auto& panel : panels)
    {
        const char* name = panel.name;
        const core::TypeInfo* type = gui::FindElementType(name);
        ASSERT_NE(type, nullptr) << name;
        EXPECT_EQ(type, panel.type) << name;
        // Records are compared by address, which works because a type has a single record. The two
        // panels with a frame axis derive from FrameAxisView, the other three directly from
        // ProfilerWidget.
        EXPECT_EQ(type->base, panel.base) << name;
        EXPECT_EQ(std::string(type->nameSpace), "rtti::profiler::gui") << name;
        ++count;
        core::Ref<gui::Node> node = gui::CreateElement(name, core::DefaultAllocator());
        ASSERT_NE(node.Get(), nullptr) << name;
        EXPECT_EQ(node->GetType(), panel.type) << name;
        // The cast is unchecked. It holds because the base of each panel leads through
        // ProfilerWidget to gui::UIWidget.
        EXPECT_EQ(Str(static_cast<gui::UIWidget*>(node.Get())->GetTag()), panel.tag) << name;
        core::Array<core::StringView> parts;
        static_cast<gui::UINode*>(node.Get())->ListParts(&parts);
        EXPECT_EQ(Str(parts[0]), "hue-0");
        EXPECT_EQ(Str(parts[7]), "hue-7");
    }
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(axis->base, widget);
    // Without a creator the shared base cannot be made from its record, and the lookup by name
    // below does not find it either.
    EXPECT_EQ(axis->creator, nullptr);
    EXPECT_EQ(gui::FindElementType("FrameAxisView"), nullptr);
    EXPECT_EQ(gui::FindElementType("ProfilerWidget"), nullptr);
    // The overlay is a complete type with a creator of its own, yet it stays out of the element
    // registry.
    EXPECT_EQ(gui::FindElementType("ProfilerOverlay"), nullptr);
    core::Ref<profiler::CounterPlot> plot = core::MakeRef<profiler::CounterPlot>(core::DefaultAllocator());
    // Both heights are read from freshly made widgets that nobody has sized, so they are the
    // defaults of the types. The first test gives the two panels the same heights, 26 and 64.
    EXPECT_EQ(plot->GetComputedStyle()->height.value, 26.0f);
    core::Ref<profiler::FrameStrip> strip = core::MakeRef<profiler::FrameStrip>(core::DefaultAllocator());
    EXPECT_EQ(strip->GetComputedStyle()->height.value, 64.0f);
}
