// The scope call tree, the scope table over it and the scope detail: lanes and names, nesting,
// clipping and self time, path keys and fold state across rebuilds, the flat list's sort and
// filter, the detail's callers, children and histogram, and the ids and depths a source cannot
// have meant.

#include "PanelTestSupport.h"
#include "ProfilerTestSupport.h"
#include "Fonts/FontSetTextService.h"
#include "Gui/DrawContext.h"
#include "Gui/RecordingCanvas.h"
#include "ProfilerGui/ScopeDetail.h"
#include "ProfilerGui/ScopeTable.h"
#include "ProfilerGui/ScopeTree.h"
#include "VectorGraphics/VGContext.h"

#include <cmath>

using paneltest::Panels;
using paneltest::Str;
using profilertest::FakeProfileSource;
using profiler::FrameRange;
using profiler::ScopeDetail;
using profiler::ScopeNode;
using profiler::ScopeTable;
using profiler::ScopeTableRow;
using profiler::ScopeTree;
using profiler::TimeRange;

namespace
{
    // The bounds are inclusive frame numbers and a nonzero third field means an empty range.
    // Frames up to 100 are asked for though the fake source holds only a few, so Build has to pass
    // over the ones that are not there.
    const FrameRange kAll{0, 100, 0};

    // The node of that scope id below a parent, or null.
    const ScopeNode* Child(const ScopeTree& tree, u32 parent, u32 scopeId)
    {
        // Searches direct children only and returns the first match. The pointer goes into
        // tree.nodes, so look it up again after each Build.
        for (u32 c : tree.nodes[parent].children)
            if (tree.nodes[c].scopeId == scopeId)
                return &tree.nodes[c];
        return nullptr;
    }
    // The index comes from pointer subtraction, so the node must be a non-null element of this
    // same tree's array.
    u32 IndexOf(const ScopeTree& tree, const ScopeNode* node) { return static_cast<u32>(node - tree.nodes.Data()); }

    // Indents each name by two spaces per depth, so a single list comparison checks order, names
    // and nesting together.
    std::vector<std::string> Names(core::Span<const ScopeTableRow> rows)
    {
        std::vector<std::string> out;
        for (const ScopeTableRow& r : rows)
            out.push_back(std::string(r.depth * 2, ' ') + Str(r.name));
        return out;
    }
} // namespace

// The GPU pass and the threads are added out of order (GPU, 7, 12, 3, 5, 6), so the expected order
// can only come from sorting by thread id with the GPU last. Two threads that share the name
// "Twin" must stay two lanes.
TEST(ScopeTree, LanesByThreadIdThenTheGpuNamedFromTheSource)
{
    FakeProfileSource s;
    const u32 a = s.Name("A");
    s.ThreadName(7, "Render");
    s.ThreadName(3, "Main");
    s.ThreadName(5, "Twin");
    s.ThreadName(6, "Twin");
    core::FrameRecord& f = s.AddFrame(0, 0, 1000);
    FakeProfileSource::AddGpu(f, a, 10, 20);
    FakeProfileSource::AddEvent(f, 7, a, 0, 0, 10);
    FakeProfileSource::AddEvent(f, 12, a, 0, 0, 10);
    FakeProfileSource::AddEvent(f, 3, a, 0, 0, 10);
    FakeProfileSource::AddEvent(f, 5, a, 0, 0, 10);
    FakeProfileSource::AddEvent(f, 6, a, 0, 0, 10);
    // The expected list has no "Thread 9": an entry without events makes no lane.
    f.threads.EmplaceBack().threadIndex = 9; // an entry with no events
    ScopeTree tree;
    tree.Build(&s, kAll, TimeRange{});
    std::vector<std::string> lanes;
    for (u32 r : tree.roots)
        lanes.push_back(Str(tree.nodes[r].name));
    EXPECT_EQ(lanes, (std::vector<std::string>{"Main", "Twin", "Twin", "Render", "Thread 12", "GPU"}));
    const ScopeNode& gpu = tree.nodes[tree.roots.Back()];
    // The GPU lane has no thread of its own, so it carries the all-ones value, with the gpu flag
    // telling it apart from CPU lanes.
    EXPECT_EQ(gpu.thread, 0xFFFFFFFFu);
    EXPECT_EQ(gpu.gpu, 1);
    // The sum of the lengths of the held frames, here one frame of 1000 ticks; the other frame
    // numbers in kAll add nothing.
    EXPECT_EQ(tree.frameTicks, 1000u);

    // A renamed thread shows its newest name; a name cleared last falls back to the number.
    s.ThreadName(7, "Renderer");
    s.ThreadName(12, "Loader");
    s.ThreadName(12, "");
    tree.Build(&s, kAll, TimeRange{});
    lanes.clear();
    for (u32 r : tree.roots)
        lanes.push_back(Str(tree.nodes[r].name));
    EXPECT_EQ(lanes, (std::vector<std::string>{"Main", "Twin", "Twin", "Renderer", "Thread 12", "GPU"}));

    // Frame 0 is held and lies within 0 to 0, yet the empty flag wins. The rebuild must also drop
    // the nodes and ticks left by the build before.
    tree.Build(&s, FrameRange{0, 0, 1}, TimeRange{});
    EXPECT_TRUE(tree.nodes.IsEmpty());
    EXPECT_EQ(tree.frameTicks, 0u);
}

TEST(ScopeTree, NestingByDepthAndStartWithRecursionAndTies)
{
    FakeProfileSource s;
    const u32 a = s.Name("A"), b = s.Name("B");
    // Frames start every 1000 ticks but last 900, so a frame total summed from lengths differs
    // from one measured from the first start to the last end.
    for (u64 n = 0; n < 10; ++n)
    {
        core::FrameRecord& f = s.AddFrame(n, n * 1000, n * 1000 + 900);
        const u64 t = n * 1000;
        // A { A { } } then three B calls; B and a child at one start: the shallower is the parent.
        FakeProfileSource::AddEvent(f, 0, a, 1, t + 10, t + 20);
        // The outer A is added after the A it contains, so nesting cannot rely on the order of the
        // records; it has to come from start and depth.
        FakeProfileSource::AddEvent(f, 0, a, 0, t + 0, t + 100);
        for (u64 i = 0; i < 3; ++i)
        {
            // This A (depth 1) and the B after it (depth 0) both start at t + 200. If the tie were
            // not settled by depth, A would be placed before its parent was known and would not
            // end up below B.
            FakeProfileSource::AddEvent(f, 0, a, 1, t + 200 + i * 100, t + 210 + i * 100);
            FakeProfileSource::AddEvent(f, 0, b, 0, t + 200 + i * 100, t + 250 + i * 100);
        }
    }
    // Frame 4 stays inside the requested range but is no longer held, which leaves 9 of the 10
    // frames to count.
    s.evicted.insert(4);
    ScopeTree tree;
    tree.Build(&s, FrameRange{0, 9, 0}, TimeRange{});
    const u32 lane = tree.roots[0];
    const ScopeNode* outer = Child(tree, lane, a);
    ASSERT_NE(outer, nullptr);
    const ScopeNode* inner = Child(tree, IndexOf(tree, outer), a);
    ASSERT_NE(inner, nullptr) << "A inside A is a node below A";
    // Both nodes have the same scope id, so the key must depend on the whole path, or folding one
    // A would fold the other.
    EXPECT_NE(outer->pathKey, inner->pathKey);
    // Node depth counts the lane as 0, so it is one more than the depth in the event: the inner A
    // was recorded at 1 and sits at 2.
    EXPECT_EQ(inner->depth, 2u);
    const ScopeNode* bNode = Child(tree, lane, b);
    ASSERT_NE(bNode, nullptr);
    EXPECT_EQ(bNode->calls, 27u) << "3 calls in each of the 9 frames still held";
    EXPECT_EQ(bNode->totalTicks, 27u * 50u);
    EXPECT_EQ(bNode->maxTicks, 50u);
    // Each B lasts 50 ticks and holds an A of 10, which leaves 40 of its own per call.
    EXPECT_EQ(bNode->selfTicks, 27u * 40u);
    EXPECT_EQ(Child(tree, IndexOf(tree, bNode), a)->calls, 27u);
    EXPECT_EQ(tree.frameTicks, 9u * 900u);

    // The same data again gives the same keys.
    std::vector<u64> keys;
    // The keys are copied out because the next Build refills the same node array.
    for (const ScopeNode& n : tree.nodes)
        keys.push_back(n.pathKey);
    // The comparison goes index by index, so the order of the nodes has to repeat as well as their
    // keys.
    tree.Build(&s, FrameRange{0, 9, 0}, TimeRange{});
    for (usize i = 0; i < keys.size(); ++i)
        EXPECT_EQ(tree.nodes[i].pathKey, keys[i]);
}

TEST(ScopeTree, TimeRangeClipsAndSelfTimeNeverWraps)
{
    FakeProfileSource s;
    const u32 p = s.Name("Parent"), c = s.Name("Child"), early = s.Name("Early"), instant = s.Name("Instant");
    core::FrameRecord& f = s.AddFrame(0, 0, 1000);
    FakeProfileSource::AddEvent(f, 0, early, 0, 10, 90);
    // A call too short for the clock to see.
    FakeProfileSource::AddEvent(f, 0, instant, 0, 600, 600);
    // A child recorded longer than its parent (clock skew).
    FakeProfileSource::AddEvent(f, 0, c, 1, 100, 700);
    // The child runs 600 ticks and the parent 400. Self time is unsigned, so a plain 400 - 600
    // would wrap to a huge number; the expected result is 0.
    FakeProfileSource::AddEvent(f, 0, p, 0, 100, 500);
    ScopeTree tree;
    tree.Build(&s, kAll, TimeRange{});
    const ScopeNode* parent = Child(tree, tree.roots[0], p);
    EXPECT_EQ(parent->totalTicks, 400u);
    EXPECT_EQ(parent->selfTicks, 0u);
    EXPECT_EQ(Child(tree, tree.roots[0], instant)->calls, 1u) << "a call of no ticks is still a call";

    // The third field marks the range as set; the default TimeRange clips nothing. Inside 300 to
    // 800 the parent keeps 300 to 500 (200 ticks) and the child 300 to 700 (400 ticks), so self
    // time would go below zero here too.
    tree.Build(&s, kAll, TimeRange{300, 800, 1});
    parent = Child(tree, tree.roots[0], p);
    EXPECT_EQ(parent->totalTicks, 200u) << "only the part inside the range";
    EXPECT_EQ(Child(tree, IndexOf(tree, parent), c)->totalTicks, 400u);
    EXPECT_EQ(parent->selfTicks, 0u);
    // Early ran from 10 to 90, wholly before the range. Its node stays with 0 calls, so choosing a
    // time range does not make rows vanish from the tree.
    const ScopeNode* before = Child(tree, tree.roots[0], early);
    ASSERT_NE(before, nullptr) << "an event outside the range still makes its node";
    EXPECT_EQ(before->calls, 0u);
    // Instant lies at 600, within the range, but has no ticks there. It counts as a call only
    // while no range is set.
    EXPECT_EQ(Child(tree, tree.roots[0], instant)->calls, 0u) << "no time inside a chosen range";
    // The frame is clipped like the events: 0 to 1000 cut to 300 to 800 gives 500 ticks.
    EXPECT_EQ(tree.frameTicks, 500u);
}

TEST(ScopeTree, IdsBeyondTheNameTableAndAbsurdDepthsAreSkipped)
{
    FakeProfileSource s;
    const u32 a = s.Name("A");
    core::FrameRecord& f = s.AddFrame(0, 0, 1000);
    FakeProfileSource::AddEvent(f, 0, 1u << 31, 0, 0, 100);
    // A is the only name and has id 0, so 1 is the smallest id that must be refused.
    FakeProfileSource::AddEvent(f, 0, 1, 0, 0, 100); // one past the table
    FakeProfileSource::AddEvent(f, 0, a, 1000000, 10, 20);
    // With the next line this pins the limit: depth 256 is skipped and 255 is the deepest
    // accepted.
    FakeProfileSource::AddEvent(f, 0, a, 256, 10, 20);
    FakeProfileSource::AddEvent(f, 0, a, 255, 30, 40);
    // The scope id is refused but the pass still brings the GPU lane into being, which is why a
    // third node is expected below.
    FakeProfileSource::AddGpu(f, 0xFFFFFFFFu, 0, 10);
    ScopeTree tree;
    tree.Build(&s, kAll, TimeRange{});
    // The lane, one A at depth 255 directly below it (its parents were never recorded), and the
    // GPU lane without nodes.
    ASSERT_EQ(tree.nodes.Size(), 3u);
    EXPECT_EQ(tree.nodes[1].scopeId, a);
    EXPECT_EQ(tree.nodes[1].calls, 1u);
    EXPECT_TRUE(tree.nodes[2].children.IsEmpty());

    // A source that claims fewer names than it can name: ids at or beyond the count are skipped.
    s.overrideNameCount = true;
    // With a count of 0 even A's id 0 is out of range. Only the thread's lane and the GPU lane are
    // left, hence 2 nodes.
    s.nameCount = 0;
    tree.Build(&s, kAll, TimeRange{});
    EXPECT_EQ(tree.nodes.Size(), 2u);
}

namespace
{
    // Main (thread 0) and Worker (1): Frame { Update { Physics { Solve { Island } } } Render.Present }
    // on Main, Update.App on Worker, and a GPU pass named Update.
    struct TableFixture
    {
        // Declared before the table, so it is built first and destroyed last; the panel never
        // outlives the model and source it was made from.
        Panels panels;
        core::Ref<ScopeTable> table;
        // Ids follow the order of the Name calls in the constructor. Frame has to be named first,
        // because one test needs its id to be 0.
        u32 frame, update, physics, solve, island, present, app;
        TableFixture()
        {
            FakeProfileSource& s = panels.source;
            frame = s.Name("Frame");
            update = s.Name("Update");
            physics = s.Name("Physics");
            solve = s.Name("Solve");
            island = s.Name("Island");
            present = s.Name("Render.Present");
            app = s.Name("Update.App");
            s.ThreadName(0, "Main");
            s.ThreadName(1, "Worker");
            for (u64 n = 0; n < 4; ++n)
                AddFrame(n);
            // Tests work out click positions from this width: six number columns of 72 pixels take
            // 432, which leaves the first 168 to "Name".
            table = panels.Make<ScopeTable>(600.0f, 400.0f);
            panels.Attach();
            panels.Frames(0, 3);
        }
        // Adds one frame of 9000 ticks, starting every 10000, with the deepest scopes first. On
        // Main, Physics takes 850 ticks of which Solve takes 600; on Worker it takes 200 with
        // nothing inside. Many expected totals below are these numbers times 4 frames.
        void AddFrame(u64 n)
        {
            FakeProfileSource& s = panels.source;
            const u64 t = n * 10000;
            core::FrameRecord& f = s.AddFrame(n, t, t + 9000);
            FakeProfileSource::AddEvent(f, 0, island, 4, t + 300, t + 400);
            FakeProfileSource::AddEvent(f, 0, solve, 3, t + 200, t + 800);
            FakeProfileSource::AddEvent(f, 0, physics, 2, t + 150, t + 1000);
            FakeProfileSource::AddEvent(f, 0, update, 1, t + 100, t + 3000);
            FakeProfileSource::AddEvent(f, 0, present, 1, t + 4000, t + 8000);
            FakeProfileSource::AddEvent(f, 0, frame, 0, t, t + 8500);
            FakeProfileSource::AddEvent(f, 1, app, 0, t + 100, t + 600);
            FakeProfileSource::AddEvent(f, 1, physics, 0, t + 700, t + 900);
            FakeProfileSource::AddGpu(f, update, t + 500, t + 2500);
        }
        // Returns the first row of that name, or null. Names can repeat: the tree shows Physics on
        // two lanes, and even the flat list has Update twice, once for the CPU and once for the
        // GPU.
        const ScopeTableRow* Row(const char* name)
        {
            for (const ScopeTableRow& r : table->Rows())
                if (Str(r.name) == name)
                    return &r;
            return nullptr;
        }
    };
} // namespace

TEST(ScopeTable, ANewTableIsATreeOpenToDepthTwo)
{
    TableFixture t;
    EXPECT_EQ(t.table->SortColumn(), 0);
    // Render.Present (4000 ticks a frame) stands above Update (2900) although it starts later, and
    // on Worker Update.App (500) stands above Physics (200): siblings run by time, not by start or
    // name.
    EXPECT_EQ(Names(t.table->Rows()), (std::vector<std::string>{"Main", "  Frame", "    Render.Present", "    Update",
                                                               "      Physics", "Worker", "  Update.App", "  Physics",
                                                               "GPU", "  Update"}));
    const ScopeTableRow* physics = &t.table->Rows()[4];
    EXPECT_EQ(Str(physics->name), "Physics");
    EXPECT_EQ(physics->open, 0) << "depth 3 on is closed";
    EXPECT_EQ(physics->hasChildren, 1);

    t.panels.model->SetFrameRange(FrameRange{0, 0, 1});
    EXPECT_TRUE(t.table->Rows().IsEmpty());
}

TEST(ScopeTable, FoldStateLivesByPathKeyAcrossRebuilds)
{
    TableFixture t;
    // A copy, since SetOpen changes the row list that the original belongs to.
    ScopeTableRow physics = t.table->Rows()[4];
    t.table->SetOpen(physics, true); // depth 3 opened
    // Opening Physics added Solve below it, at row 5, so Update is still row 3.
    ScopeTableRow update = t.table->Rows()[3];
    t.table->SetOpen(update, false); // depth 2 folded
    EXPECT_EQ(Names(t.table->Rows()), (std::vector<std::string>{"Main", "  Frame", "    Render.Present", "    Update",
                                                               "Worker", "  Update.App", "  Physics", "GPU", "  Update"}));
    // Folding Update hid Physics without touching its own state. Once Update opens again, Solve is
    // back at row 5.
    t.table->SetOpen(t.table->Rows()[3], true);
    EXPECT_EQ(Str(t.table->Rows()[5].name), "Solve") << "Physics is still open";
    // The frame is added first and the range widened to 4 after, so the rebuild reads it. The fold
    // state must then be found again from the path keys, as the nodes are new.
    t.AddFrame(4);
    t.panels.Frames(0, 4);
    EXPECT_EQ(Str(t.table->Rows()[5].name), "Solve") << "new frames, the same fold state";
    // Solve has Island below it but was never opened, so it keeps the closed default for its
    // depth.
    EXPECT_EQ(t.table->Rows()[5].open, 0);
}

// Every x of a number column's 72-pixel slot, its gap included, belongs to that column; the
// six slots end at the right edge and everything left of them is "Name".
TEST(ScopeTable, ColumnsByTheirSlotsFromTheRightEdge)
{
    TableFixture t;
    // The column is 6 less the whole slots between x and the right edge: 71.9 gives 6, exactly 72
    // gives 5, and 431 gives 6 - 5 = 1. From 432 on it is "Name", and so is a point past the right
    // edge (-1).
    const struct
    {
        f32 fromRight;
        u8 column;
    } cases[] = {{0.5f, 6}, {71.9f, 6}, {72.0f, 5}, {72.5f, 5}, {431.0f, 1}, {432.0f, 0}, {-1.0f, 0}, {590.0f, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(t.table->ColumnAt(600.0f - c.fromRight), c.column) << c.fromRight;
}

// A lane's group row carries scope id 0 but is never filled as chosen when scope 0 is chosen.
TEST(ScopeTable, AGroupRowIsNeverDrawnChosen)
{
    TableFixture t;
    ASSERT_EQ(t.frame, 0u) << "the chosen scope shares the group rows' id";
    t.panels.model->SetChosenScope(t.frame, 0);
    usize frameRows = 0;
    // The expected number of fills is taken from the rows themselves, leaving out lane rows and
    // GPU rows. A lane row filled by mistake would push the count drawn above it.
    for (const ScopeTableRow& r : t.table->Rows())
        frameRows += r.group == 0 && r.scopeId == t.frame && r.gpu == 0 ? 1 : 0;
    ASSERT_GE(frameRows, 1u);
    gui::RecordingCanvas canvas;
    t.table->DrawContent(&canvas, t.table->GetLocalRect());
    usize chosenFills = 0;
    // Colour and full row size must both match, so other fills in the panel are not counted.
    for (const paneltest::Fill& f : paneltest::Fills(canvas.Log()))
        chosenFills += paneltest::SameColor(f, {0.18f, 0.43f, 0.87f, 0.35f}) && f.w == 600.0f && f.h == 22.0f ? 1 : 0;
    EXPECT_EQ(chosenFills, frameRows);
}

TEST(ScopeTable, SortingByAColumnGivesTheFlatListWithItsArrow)
{
    TableFixture t;
    // A click on "Total ms" (the third number column from the right edge at 600 px).
    const f32 totalX = 600.0f - 5.0f * 72.0f + 10.0f;
    // x is 250, which is 350 from the right edge: four whole slots, so column 2. y 10 lies in the
    // 24-pixel heading band. The first click on a number column sorts from the largest down.
    paneltest::Press(t.table.Get(), {totalX, 10.0f});
    EXPECT_EQ(t.table->SortColumn(), 2);
    EXPECT_TRUE(t.table->SortDescending());
    EXPECT_EQ(Str(t.table->Title(2)), "Total ms \xE2\x96\xBE");
    EXPECT_EQ(Str(t.table->Title(1)), "Calls");
    std::vector<std::string> names = Names(t.table->Rows());
    EXPECT_EQ(names.front(), "Frame");
    // Seven scopes ran on the CPU and one on the GPU. The flat list merges by scope id and by CPU
    // or GPU, not by thread.
    EXPECT_EQ(names.size(), 8u) << "Physics merged over threads; Update once as CPU, once as GPU";
    const ScopeTableRow* physics = t.Row("Physics");
    EXPECT_EQ(physics->calls, 8u);
    EXPECT_EQ(physics->totalTicks, 4u * 850u + 4u * 200u);
    EXPECT_EQ(physics->maxTicks, 850u);
    // The mean is 4200 / 8 = 525 ticks, or 0.525 ms, right on a rounding edge. The nearest float
    // lies just below it and prints 0.52; in double precision the text could become 0.53.
    EXPECT_EQ(Str(t.table->FormatCell(*physics, 4)), "0.52") << "4.2 ms over 8 calls, in single precision";
    paneltest::Press(t.table.Get(), {totalX, 10.0f});
    EXPECT_FALSE(t.table->SortDescending());
    EXPECT_EQ(Str(t.table->Title(2)), "Total ms \xE2\x96\xB4");
    EXPECT_EQ(Str(t.table->Rows()[0].name), "Island");
    // x 20 is in the "Name" column, which leaves the flat list and brings back the tree.
    paneltest::Press(t.table.Get(), {20.0f, 10.0f});
    EXPECT_EQ(t.table->SortColumn(), 0);
    EXPECT_EQ(Str(t.table->Title(0)), "Name") << "tree mode: no arrow";
    EXPECT_EQ(t.table->Scroll(), 0.0f);
}

TEST(ScopeTable, EqualSortValuesFallBackToNameBytesInBothDirections)
{
    Panels p;
    const u32 b = p.source.Name("b"), ab = p.source.Name("ab"), a = p.source.Name("a");
    core::FrameRecord& f = p.source.AddFrame(0, 0, 100);
    // Each scope has one call, so column 1 ties throughout. Names were registered as b, ab, a, so
    // the expected order cannot come from ids, and the tie order must not flip with the direction.
    for (u32 id : {b, ab, a})
        FakeProfileSource::AddEvent(f, 0, id, 0, 0, 10);
    core::Ref<ScopeTable> table = p.Make<ScopeTable>(600.0f, 300.0f);
    p.Attach();
    p.Frames(0, 0);
    for (bool descending : {true, false})
    {
        table->SetSort(1, descending);
        EXPECT_EQ(Names(table->Rows()), (std::vector<std::string>{"a", "ab", "b"})) << descending;
    }
}

TEST(ScopeTable, CellsOfEmptyFiguresAndAZeroTickRate)
{
    Panels p;
    const u32 a = p.source.Name("A");
    p.source.ticksPerSecond = 0;
    core::FrameRecord& f = p.source.AddFrame(0, 5, 5);
    f.end = 5; // a frame of no length
    FakeProfileSource::AddEvent(f, 0, a, 0, 1, 3);
    core::Ref<ScopeTable> table = p.Make<ScopeTable>(600.0f, 300.0f);
    p.Attach();
    // Built by hand with no calls and no ticks, so the mean and the share of frame time would both
    // divide by zero unless that is caught.
    ScopeTableRow row;
    row.name = core::WideString("A");
    EXPECT_EQ(Str(table->FormatCell(row, 4)), "0.00");
    EXPECT_EQ(Str(table->FormatCell(row, 6)), "0.0%");
    row.totalTicks = 2;
    // At 1 tick per second, 2 ticks are 2 seconds, or 2000 ms.
    EXPECT_EQ(Str(table->FormatCell(row, 2)), "2000.00") << "0 ticks per second count as 1";
    row.group = 1;
    // A lane's row shows its name only, so its number cells are blank even when the row carries
    // ticks.
    EXPECT_TRUE(table->FormatCell(row, 2).IsEmpty());
}

TEST(ScopeTable, ClicksFoldChooseAndClear)
{
    TableFixture t;
    // Rows start at y 24, 22 high. Main (row 0) is a group: a click anywhere folds it.
    paneltest::Press(t.table.Get(), {300.0f, 30.0f});
    EXPECT_EQ(Names(t.table->Rows())[1], "Worker");
    // The second click opens Main again, so the row numbers used below hold.
    paneltest::Press(t.table.Get(), {300.0f, 30.0f});
    // Update (row 3, depth 2): the fold box spans x 38 to 54.
    paneltest::Press(t.table.Get(), {40.0f, 24.0f + 3 * 22.0f + 5.0f});
    EXPECT_EQ(t.table->Rows()[3].open, 0);
    EXPECT_FALSE(t.panels.model->GetChosenScope().set);
    paneltest::Press(t.table.Get(), {300.0f, 24.0f + 3 * 22.0f + 5.0f});
    EXPECT_TRUE(profiler::ProfilerViewModel::IsChosen(t.panels.model->GetChosenScope(), t.update, 0));
    // With Update folded 9 rows are left, ending at 24 + 198 = 222, so y 390 is empty space.
    paneltest::Press(t.table.Get(), {300.0f, 390.0f});
    EXPECT_FALSE(t.panels.model->GetChosenScope().set) << "below the last row clears the choice";
}

TEST(ScopeTable, FilterPresentMatchesWithoutCaseAndKeepsAncestorsOpen)
{
    TableFixture t;
    ScopeTableRow frame = t.table->Rows()[1];
    // Frame is folded before the filter is set, so the test can tell rows forced open by the
    // filter from rows that were open anyway.
    t.table->SetOpen(frame, false);
    t.table->SetFilter("present");
    EXPECT_EQ(Names(t.table->Rows()), (std::vector<std::string>{"Main", "  Frame", "    Render.Present"}));
    EXPECT_EQ(t.table->Rows()[1].open, 1) << "open while filtering, whatever was stored";
    EXPECT_TRUE(t.table->MatchesFilter("RENDER.PRESENT"));
    EXPECT_FALSE(t.table->MatchesFilter("Update.App"));
    t.table->SetFilter("");
    EXPECT_EQ(t.table->Rows()[1].open, 0) << "the stored fold state comes back";
}

TEST(ScopeTable, TheWheelStaysWithinTheRowsAndHoverFollowsThePointer)
{
    TableFixture t;
    // The height leaves room for the heading band and exactly 4 rows, so the furthest scroll is 10
    // - 4 = 6 rows.
    t.table->SetSize({600.0f, 24.0f + 4 * 22.0f});
    EXPECT_TRUE(paneltest::Wheel(t.table.Get(), {10, 50}, -10.0f));
    EXPECT_EQ(t.table->Scroll(), 6.0f * 22.0f) << "10 rows, 4 fit";
    paneltest::Wheel(t.table.Get(), {10, 50}, 10.0f);
    EXPECT_EQ(t.table->Scroll(), 0.0f);
    t.table->SetSize({600.0f, 400.0f});
    paneltest::Wheel(t.table.Get(), {10, 50}, -1.0f);
    EXPECT_EQ(t.table->Scroll(), 0.0f) << "all rows fit";
    paneltest::Move(t.table.Get(), {10.0f, 50.0f});
    // (50 - 24) / 22 is a little over 1, so the pointer is on the second row.
    EXPECT_EQ(t.table->HoverRow(), 1);
    paneltest::Move(t.table.Get(), {10.0f, 10.0f});
    EXPECT_EQ(t.table->HoverRow(), -1) << "the heading band hovers no row";
}

TEST(ScopeTable, ASelectionRebuildsOnlyWhenTheTimeRangeMoves)
{
    TableFixture t;
    const ScopeTree* tree = &t.table->Tree();
    const u64 before = tree->frameTicks;
    t.panels.model->SetChosenScope(t.update, 0);
    EXPECT_EQ(t.table->Tree().frameTicks, before);
    // Only frame 0 starts before 4500. Its 9000 ticks are cut to 4500 and the other three frames
    // add nothing, against 36000 before.
    t.panels.model->SetTimeRange(0, 4500);
    EXPECT_EQ(t.table->Tree().frameTicks, 4500u) << "totals clipped to the new range";
}

namespace
{
    struct DetailFixture : TableFixture
    {
        core::Ref<ScopeDetail> detail = panels.Make<ScopeDetail>(400.0f, 500.0f);
        // The base fixture has already attached its table; both calls run again so that the detail
        // panel, made after that, is attached and gets the frame range too.
        DetailFixture() { panels.Attach(); panels.Frames(0, 3); }
    };
} // namespace

TEST(ScopeDetail, NothingChosenLeavesTheSummaryEmpty)
{
    DetailFixture d;
    EXPECT_EQ(d.detail->CurrentSummary().found, 0);
    // No scope has this id, so a choice that matches nothing must read the same as no choice.
    d.panels.model->SetChosenScope(9999, 0);
    EXPECT_EQ(d.detail->CurrentSummary().found, 0);
}

TEST(ScopeDetail, LanesCallersAndChildrenOfAScopeOnTwoThreads)
{
    DetailFixture d;
    d.panels.model->SetChosenScope(d.physics, 0);
    const profiler::ScopeDetailSummary& s = d.detail->CurrentSummary();
    ASSERT_EQ(s.found, 1);
    EXPECT_EQ(s.calls, 8u);
    EXPECT_EQ(Str(s.lanes), "Main, Worker");
    // Callers are listed per lane. On Worker, Physics has only the lane above it and no calling
    // scope, so the text names the top of the thread.
    ASSERT_EQ(s.callers.Size(), 2u);
    EXPECT_EQ(Str(s.callers[0]), "Update (Main)");
    EXPECT_EQ(Str(s.callers[1]), "The top of Worker");
    // Only direct children count: Island runs inside Solve and is not listed.
    ASSERT_EQ(s.children.Size(), 2u);
    EXPECT_EQ(Str(s.children[0].name), "Solve");
    EXPECT_EQ(s.children[0].ticks, 4u * 600u);
    EXPECT_EQ(Str(s.children[1].name), "Self");
    // Self adds up over both lanes: 850 - 600 = 250 a frame on Main, and the whole 200 on Worker.
    EXPECT_EQ(s.children[1].ticks, 4u * 250u + 4u * 200u) << "Self last, though the larger";

    d.panels.model->SetChosenScope(d.update, 1);
    const profiler::ScopeDetailSummary& g = d.detail->CurrentSummary();
    EXPECT_EQ(g.calls, 4u) << "a GPU pass matches GPU passes only";
    EXPECT_EQ(Str(g.lanes), "GPU");
    EXPECT_EQ(g.children.Size(), 1u);
    // Nothing is nested in the GPU pass, so its single entry is Self with the full 2500 - 500 =
    // 2000 ticks of each frame.
    EXPECT_EQ(g.children[0].ticks, 4u * 2000u);
}

TEST(ScopeDetail, TheHistogramCoversHeldFramesAndLightsTheChosenOnes)
{
    Panels p;
    const u32 a = p.source.Name("A");
    for (u64 n = 0; n < 10; ++n)
    {
        core::FrameRecord& f = p.source.AddFrame(n, n * 1000, n * 1000 + 900);
        // Durations climb from 100 in frame 0 to 190 in frame 9, so each frame's call can be told
        // apart by its bin.
        FakeProfileSource::AddEvent(f, 0, a, 0, n * 1000, n * 1000 + 100 + n * 10);
    }
    core::Ref<ScopeDetail> detail = p.Make<ScopeDetail>(400.0f, 500.0f);
    p.Attach();
    // Only the last frame is chosen, yet all 10 calls are counted below: the histogram reads every
    // held frame and uses the choice only to light bins.
    p.Frames(9, 9);
    p.model->SetChosenScope(a, 0);
    const profiler::ScopeDetailSummary& s = detail->CurrentSummary();
    EXPECT_EQ(s.framesSeen, 10u);
    EXPECT_EQ(s.histogramCalls, 10u);
    ASSERT_EQ(s.histogram.Size(), 24u);
    EXPECT_EQ(s.histogram[0], 1u);
    // An even split of 100 to 190 puts 190 exactly on the upper edge, which would be bin 24 of 24,
    // so the longest call has to be held in bin 23.
    EXPECT_EQ(s.histogram[23], 1u) << "the longest call falls into the last bin";
    EXPECT_EQ(s.histogramLit[23], 1);
    EXPECT_EQ(s.histogramLit[0], 0) << "counted, not lit: outside the chosen frames";
    EXPECT_EQ(s.shortestTicks, 100u);
    EXPECT_EQ(s.longestTicks, 190u);

    Panels equal;
    const u32 b = equal.source.Name("B");
    // Each call lasts 50 ticks, so shortest and longest are equal and the bins have no width to
    // divide by.
    for (u64 n = 0; n < 3; ++n)
        FakeProfileSource::AddEvent(equal.source.AddFrame(n, n * 100, n * 100 + 90), 0, b, 0, n * 100, n * 100 + 50);
    core::Ref<ScopeDetail> flat = equal.Make<ScopeDetail>(400.0f, 500.0f);
    equal.Attach();
    equal.Frames(0, 2);
    equal.model->SetChosenScope(b, 0);
    EXPECT_EQ(flat->CurrentSummary().histogram[0], 3u) << "equal durations all fall into bin 0";
    EXPECT_EQ(flat->CurrentSummary().children.Size(), 1u) << "Self listed even at 0";
}

TEST(ScopeDetail, ATimeRangeClipsTheSummaryButNotTheHistogram)
{
    DetailFixture d;
    d.panels.model->SetChosenScope(d.physics, 0);
    // Both numbers are copied before the time range changes, to compare with the summary built
    // after it.
    const u64 calls = d.detail->CurrentSummary().calls;
    const u64 histogram = d.detail->CurrentSummary().histogramCalls;
    d.panels.model->SetTimeRange(0, 10000); // frame 0 only
    EXPECT_LT(d.detail->CurrentSummary().calls, calls);
    // One call on Main and one on Worker. Frame 1 starts right at 10000 and its calls come later,
    // so none of them reach into the range.
    EXPECT_EQ(d.detail->CurrentSummary().calls, 2u);
    EXPECT_EQ(d.detail->CurrentSummary().histogramCalls, histogram);
}

// Children run from the largest time down, the Self entry last.
TEST(ScopeDetail, ChildrenRunFromTheLargestDownWithSelfLast)
{
    Panels panels;
    FakeProfileSource& s = panels.source;
    const u32 parent = s.Name("Parent");
    const u32 small = s.Name("Small");
    const u32 large = s.Name("Large");
    core::FrameRecord& f = s.AddFrame(0, 0, 1000);
    // Small is named first, recorded first and starts first, so only sorting by time can put Large
    // above it.
    FakeProfileSource::AddEvent(f, 0, small, 1, 10, 20);
    FakeProfileSource::AddEvent(f, 0, large, 1, 30, 80);
    FakeProfileSource::AddEvent(f, 0, parent, 0, 0, 200);
    core::Ref<ScopeDetail> detail = panels.Make<ScopeDetail>(400.0f, 500.0f);
    panels.Attach();
    panels.Frames(0, 0);
    panels.model->SetChosenScope(parent, 0);
    const profiler::ScopeDetailSummary& summary = detail->CurrentSummary();
    ASSERT_EQ(summary.children.Size(), 3u);
    // Self is 200 - 10 - 50 = 140, the largest of the three, and still comes last.
    const struct
    {
        const char* name;
        u64 ticks;
    } expected[] = {{"Large", 50}, {"Small", 10}, {"Self", 140}};
    for (usize i = 0; i < 3; ++i)
    {
        EXPECT_EQ(Str(summary.children[i].name), expected[i].name) << i;
        EXPECT_EQ(summary.children[i].ticks, expected[i].ticks) << i;
    }
}

// A caller reached under two call paths is listed once.
TEST(ScopeDetail, ACallerUnderTwoPathsIsListedOnce)
{
    Panels panels;
    FakeProfileSource& s = panels.source;
    const u32 app = s.Name("App");
    const u32 update = s.Name("Update");
    const u32 physics = s.Name("Physics");
    s.ThreadName(0, "Main");
    core::FrameRecord& f = s.AddFrame(0, 0, 1000);
    FakeProfileSource::AddEvent(f, 0, physics, 2, 20, 30);
    FakeProfileSource::AddEvent(f, 0, update, 1, 10, 50);
    FakeProfileSource::AddEvent(f, 0, app, 0, 0, 100);
    // This second path, Update straight below the lane, gives Physics another node with another
    // key. Both parents are Update on Main, so the caller list has to merge them by scope and
    // lane.
    FakeProfileSource::AddEvent(f, 0, physics, 1, 210, 220);
    FakeProfileSource::AddEvent(f, 0, update, 0, 200, 300);
    core::Ref<ScopeDetail> detail = panels.Make<ScopeDetail>(400.0f, 500.0f);
    panels.Attach();
    panels.Frames(0, 0);
    panels.model->SetChosenScope(physics, 0);
    const profiler::ScopeDetailSummary& summary = detail->CurrentSummary();
    EXPECT_EQ(summary.calls, 2u);
    ASSERT_EQ(summary.callers.Size(), 1u);
    EXPECT_EQ(Str(summary.callers[0]), "Update (Main)");
}

// The summary line counts "1 call" and "2 calls", read back as the glyphs drawn in its row.
TEST(ScopeDetail, TheSummaryLineSaysCallOrCalls)
{
    profilertest::TestFont font;
    if (font.Font(11.0f) == nullptr)
        GTEST_SKIP() << "no test font";
    const struct
    {
        u32 calls;
        const char* line;
    } cases[] = {{1, "1 call on Main   total 0.20   mean 0.20   max 0.20 ms"},
                 {2, "2 calls on Main   total 0.40   mean 0.20   max 0.20 ms"}};
    for (const auto& c : cases)
    {
        Panels panels;
        const u32 scope = panels.source.Name("Parent");
        panels.source.ThreadName(0, "Main");
        core::FrameRecord& f = panels.source.AddFrame(0, 0, 1000);
        // Calls of 200 ticks start 300 apart, so they never overlap. The second doubles the total
        // while mean and max stay at 0.20.
        for (u32 i = 0; i < c.calls; ++i)
            FakeProfileSource::AddEvent(f, 0, scope, 0, 300 * i, 300 * i + 200);
        core::Ref<ScopeDetail> detail = panels.Make<ScopeDetail>(500.0f, 500.0f);
        panels.Attach();
        panels.Frames(0, 0);
        panels.model->SetChosenScope(scope, 0);
        // An unusual colour that serves as a marker: the vertices of the summary line are picked
        // out of everything the panel draws by its red and green values.
        const core::Color note{0.1f, 0.9f, 0.3f, 1.0f};
        gui::PartStyle part;
        part.m_hasColor = true;
        part.m_color = note;
        detail->SetPartStyle("note", part);
        gui::TextStyle style = detail->GetTextStyle();
        style.font = font.Font(11.0f);
        detail->SetTextStyle(style);
        // The style was set directly on the panel, so the change is announced by hand before
        // drawing.
        detail->OnTextStyleChanged();
        fonts::FontSetTextService service(&font.set);
        // Counts note-coloured vertices with y from y0 up to, but not including, y1. With alone
        // set it draws just the expected text in a rectangle at the top, otherwise the whole
        // panel. Each run starts a fresh context, so no vertices carry over from the run before.
        auto vertices = [&](bool alone, f32 y0, f32 y1) {
            vg::VGContext vc(&service);
            vc.BeginFrame();
            gui::DrawContext dc(&vc, 1.0f);
            if (alone)
                detail->DrawText(&dc, c.line, gui::Rect{0, 0, 500, 18}, note, 3);
            else
                detail->DrawContent(&dc, detail->GetLocalRect());
            // Flushes what is still batched before the vertices are read.
            vc.FlushBatch();
            usize n = 0;
            for (const vg::VGVertex& v : vc.vertices)
                n += std::fabs(v.color.g - note.g) < 0.01f && std::fabs(v.color.r - note.r) < 0.01f &&
                             v.position.y >= y0 && v.position.y < y1
                         ? 1
                         : 0;
            return n;
        };
        // The summary row runs from 24 to 42, below the 24-pixel title.
        EXPECT_EQ(vertices(false, 24.0f, 42.0f), vertices(true, -10.0f, 30.0f)) << c.calls;
    }
}
