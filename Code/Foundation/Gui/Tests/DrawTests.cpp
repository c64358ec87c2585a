/*
 * Checks how a node tree paints itself and keeps track of its children's bounds. The tests build
 * small trees, draw them into a RecordingCanvas and compare three kinds of evidence: the order in
 * which LoggingNode children write to a shared Log, the canvas's own command text and counters,
 * and the nodes' work counters. Setup and state changes can leave entries behind, so logs are
 * cleared just before the draw under test. Later tests cover the child bounds index, the kept draw
 * bounds, and the root's pending dirty rectangles and damage, where a layout pass must come before
 * the draw.
 */
#include "TestGui.h"

#include <algorithm>
#include <string>

using namespace gui;
using namespace guitest;

using Log = std::vector<std::string>;

namespace
{
    bool Contains(const core::WideString& log, const char* text) { return Str(log).find(text) != std::string::npos; }

    // Builds a parent of width 100 with the children stacked without gaps: child i covers y 10*i
    // to 10*i + 10 and is named by its index, so child 8 spans 80 to 90 and logs "8.Draw". `kids`
    // may be null when the caller needs no handles, but `log` must not be, as it is cleared here.
    core::Ref<Node> ColumnOf(int count, Log* log, core::Array<core::Ref<LoggingNode>>* kids)
    {
        core::Ref<Node> parent = Make<Node>();
        parent->SetSize({100, 10.0f * static_cast<f32>(count)});
        for (int i = 0; i < count; ++i)
        {
            core::Ref<LoggingNode> k = Make<LoggingNode>(log, std::to_string(i));
            k->SetSize({100, 10});
            k->SetPosition({0, 10.0f * static_cast<f32>(i)});
            parent->AddChild(k.Get());
            if (kids != nullptr)
                kids->PushBack(k);
        }
        // Drops whatever building the tree logged, so that callers can count entries from their
        // own draw.
        log->clear();
        return parent;
    }
} // namespace

TEST(Draw, ZIndexPaintOrder)
{
    Log log;
    core::Ref<Node> parent = Make<Node>();
    parent->SetSize({10, 10});
    // Children are named from 1, so the z-indices belong to "1" to "4" in turn. "2" and "4" share
    // 0 and keep their child order, then come "3" with 1 and "1" with 2.
    const i32 z[] = {2, 0, 1, 0};
    for (int i = 0; i < 4; ++i)
    {
        core::Ref<LoggingNode> k = Make<LoggingNode>(&log, std::to_string(i + 1));
        k->SetSize({10, 10});
        parent->AddChild(k.Get());
        Style(k.Get(), [&](ComputedStyle& s) { s.zIndex = z[i]; });
    }
    log.clear();
    RecordingCanvas canvas;
    parent->DrawTree(&canvas);
    EXPECT_EQ(log, (Log{"2.Draw", "4.Draw", "3.Draw", "1.Draw"}));
}

// After a draw, z-indices set, cleared, brought in and taken away with a child: each next draw
// paints in the order of the present z-indices (stable among equals).
TEST(Draw, ZIndexChangesAfterADrawShowInTheNextPaintOrder)
{
    // One change and the paint order expected after it. The steps run on the same parent one after
    // another, so each starts from the state the previous one left and they cannot be reordered
    // freely.
    struct Step
    {
        const char* what;
        // A plain function pointer, so the lambdas below cannot capture; the parent, the children
        // and the log are passed in instead.
        void (*apply)(Node* parent, core::Array<core::Ref<LoggingNode>>& kids, Log* log);
        Log order;
    };
    const Step steps[] = {
        {"none", [](Node*, core::Array<core::Ref<LoggingNode>>&, Log*) {}, {"1.Draw", "2.Draw", "3.Draw"}},
        {"the first raised", [](Node*, core::Array<core::Ref<LoggingNode>>& k, Log*) { Style(k[0].Get(), [](ComputedStyle& s) { s.zIndex = 2; }); },
         {"2.Draw", "3.Draw", "1.Draw"}},
        {"the last lowered", [](Node*, core::Array<core::Ref<LoggingNode>>& k, Log*) { Style(k[2].Get(), [](ComputedStyle& s) { s.zIndex = -1; }); },
         {"3.Draw", "2.Draw", "1.Draw"}},
        {"both back to 0", [](Node*, core::Array<core::Ref<LoggingNode>>& k, Log*) {
             Style(k[0].Get(), [](ComputedStyle& s) { s.zIndex = 0; });
             Style(k[2].Get(), [](ComputedStyle& s) { s.zIndex = 0; });
         },
         {"1.Draw", "2.Draw", "3.Draw"}},
        {"the last lowered alone", [](Node*, core::Array<core::Ref<LoggingNode>>& k, Log*) { Style(k[2].Get(), [](ComputedStyle& s) { s.zIndex = -3; }); },
         {"3.Draw", "1.Draw", "2.Draw"}},
        {"it back to 0", [](Node*, core::Array<core::Ref<LoggingNode>>& k, Log*) { Style(k[2].Get(), [](ComputedStyle& s) { s.zIndex = 0; }); },
         {"1.Draw", "2.Draw", "3.Draw"}},
        {"a raised child added", [](Node* p, core::Array<core::Ref<LoggingNode>>& k, Log* log) {
             core::Ref<LoggingNode> added = Make<LoggingNode>(log, "4");
             added->SetSize({10, 10});
             Style(added.Get(), [](ComputedStyle& s) { s.zIndex = 5; });
             // Inserted in front of the others, so child order alone would paint it first; only
             // its z-index of 5 puts it last.
             p->InsertChild(added.Get(), 0);
             // In `kids` it goes to the end although it is the parent's first child, which is why
             // the next step removes it as k[3].
             k.PushBack(added);
         },
         {"1.Draw", "2.Draw", "3.Draw", "4.Draw"}},
        {"it taken away", [](Node* p, core::Array<core::Ref<LoggingNode>>& k, Log*) { p->RemoveChild(k[3].Get()); },
         {"1.Draw", "2.Draw", "3.Draw"}},
        {"a middle one raised", [](Node*, core::Array<core::Ref<LoggingNode>>& k, Log*) { Style(k[1].Get(), [](ComputedStyle& s) { s.zIndex = 1; }); },
         {"1.Draw", "3.Draw", "2.Draw"}},
    };
    Log log;
    core::Ref<Node> parent = Make<Node>();
    parent->SetSize({10, 10});
    core::Array<core::Ref<LoggingNode>> kids;
    for (int i = 0; i < 3; ++i)
    {
        core::Ref<LoggingNode> k = Make<LoggingNode>(&log, std::to_string(i + 1));
        k->SetSize({10, 10});
        parent->AddChild(k.Get());
        kids.PushBack(k);
    }
    for (const Step& step : steps)
    {
        step.apply(parent.Get(), kids, &log);
        // Cleared after the change, not before it, so that anything logged by the change itself
        // stays out of the compared order.
        log.clear();
        RecordingCanvas canvas;
        parent->DrawTree(&canvas);
        EXPECT_EQ(log, step.order) << step.what;
    }
}

TEST(Draw, ManyChildrenAreQueriedByTheClip)
{
    struct Case
    {
        int count;
        u32 culled;
    };
    // 32 children: only those in the clip (+32 margin) are visited; 31: every child is tested.
    const Case cases[] = {{32, 0}, {31, 22}};
    for (const Case& c : cases)
    {
        Log log;
        core::Ref<Node> parent = ColumnOf(c.count, &log, nullptr);
        // The clip ends at y 50 and the margin takes it to 82: child 8 starts at 80 and is drawn,
        // child 9 starts at 90 and is not.
        RecordingCanvas canvas({0, 0, 100, 50});
        parent->DrawTree(&canvas);
        EXPECT_EQ(log.size(), 9u) << c.count; // children 0..8 touch y < 82
        EXPECT_EQ(log.front(), "0.Draw");
        EXPECT_EQ(log.back(), "8.Draw");
        EXPECT_EQ(canvas.CulledCount(), c.culled) << c.count;
    }
}

TEST(Draw, OneZIndexedChildVisitsAllInPaintOrder)
{
    Log log;
    core::Array<core::Ref<LoggingNode>> kids;
    core::Ref<Node> parent = ColumnOf(32, &log, &kids);
    // A single z-index is enough to give up the query by clip, although the count of 32 would
    // allow it.
    Style(kids[0].Get(), [](ComputedStyle& s) { s.zIndex = 1; });
    RecordingCanvas canvas({0, 0, 100, 50});
    parent->DrawTree(&canvas);
    // All 32 are visited and the same 9 are drawn, leaving 32 - 9 = 23 culled. In the test above,
    // the same column without a z-index culls none.
    EXPECT_EQ(canvas.CulledCount(), 23u);
    EXPECT_EQ(log.back(), "0.Draw");
}

TEST(Draw, GroupAlphaVersusLayer)
{
    struct Case
    {
        bool child;
        const char* push;
        const char* pop;
    };
    // A node without children can pass its opacity straight to its own drawing. With a child the
    // two have to be blended as one group, hence the layer.
    const Case cases[] = {{false, "PushOpacity 0.5", "PopOpacity"}, {true, "PushLayer 0.5 0 0 1 1", "PopLayer"}};
    for (const Case& c : cases)
    {
        core::Ref<Node> n = Make<Node>();
        n->SetSize({10, 10});
        n->SetOpacity(0.5f);
        if (c.child)
            n->AddChild(Make<Node>().Get());
        RecordingCanvas canvas;
        n->DrawTree(&canvas);
        EXPECT_TRUE(Contains(canvas.Log(), c.push)) << Str(canvas.Log());
        EXPECT_TRUE(Contains(canvas.Log(), c.pop));
    }
}

// A fully transparent parent skips its whole subtree and counts nothing as drawn, yet still takes
// the canvas's frame number, so it counts as visited in that frame.
TEST(Draw, OpacityZeroRecordsTheFrameOnly)
{
    Log log;
    core::Ref<Node> parent = ColumnOf(2, &log, nullptr);
    parent->SetOpacity(0.0f);
    RecordingCanvas canvas;
    // Has to be set before the draw, which copies the number into the node.
    canvas.SetFrame(7);
    parent->DrawTree(&canvas);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(parent->GetLastDrawFrame(), 7u);
    EXPECT_EQ(canvas.DrawnCount(), 0u);
}

TEST(Draw, RoundedVersusRectangleClip)
{
    struct Case
    {
        f32 radius;
        const char* push;
        const char* pop;
    };
    // The push text tells the two clips apart: "PushClip 0 0 10 10" is not found inside
    // "PushClipPath 0 0 10 10", because "Path" follows directly after "PushClip".
    const Case cases[] = {{4, "PushClipPath 0 0 10 10 radii 4 4 4 4", "PopClipPath"}, {0, "PushClip 0 0 10 10", "PopClip"}};
    for (const Case& c : cases)
    {
        core::Ref<Node> n = Make<Node>();
        n->SetSize({10, 10});
        n->SetBoxStyle(BoxStyle(core::Color(1, 1, 1, 1), c.radius, c.radius, c.radius, c.radius), false);
        // The clip comes from the overflow style; the corner radii only decide which kind it is.
        Style(n.Get(), [](ComputedStyle& s) { s.overflowY = 1; });
        RecordingCanvas canvas;
        n->DrawTree(&canvas);
        EXPECT_TRUE(Contains(canvas.Log(), c.push)) << Str(canvas.Log());
        EXPECT_TRUE(Contains(canvas.Log(), c.pop));
    }
}

TEST(Draw, ChildBoundsIndexUpdatesIncrementally)
{
    core::Array<core::Ref<LoggingNode>> kids;
    Log log;
    core::Ref<Node> parent = ColumnOf(100, &log, &kids);
    // The first update has nothing to build on and reads all 100 rectangles; the later counts are
    // measured against this state.
    parent->UpdateChildBoundsIndex();
    EXPECT_EQ(parent->GetChildBoundsRectsUpdated(), 100u);
    u32 version = parent->GetChildBoundsVersion();
    for (int i : {3, 50, 97})
        kids[static_cast<usize>(i)]->SetPosition({5, 10.0f * static_cast<f32>(i)});
    parent->UpdateChildBoundsIndex();
    EXPECT_EQ(parent->GetChildBoundsRectsUpdated(), 3u);
    // The version goes up once per update that found changes, not once per moved child.
    EXPECT_EQ(parent->GetChildBoundsVersion(), version + 1);

    // Child 10 leaves from the middle, which makes the index read all 99 remaining children. The
    // next test shows that the last child leaving costs nothing.
    parent->RemoveChild(kids[10].Get());
    parent->UpdateChildBoundsIndex();
    EXPECT_EQ(parent->GetChildBoundsRectsUpdated(), 99u);

    core::Array<Node*> hits;
    // The query has no height, and edges that merely touch count as hits: child 2 ends at y 30 and
    // child 3 starts there. Child 3 was moved to x 5, still within the query's 0 to 10.
    parent->QueryChildrenInRect({0, 30, 10, 0}, &hits); // touches children 2 and 3 exactly
    ASSERT_EQ(hits.Size(), 2u);
    EXPECT_EQ(hits[0], kids[2].Get());
    EXPECT_EQ(hits[1], kids[3].Get());
}

TEST(Draw, ChildBoundsIndexFindsChildrenJoiningAndLeavingAtTheEnd)
{
    // Children appended after the index was sorted wait in its tail; the last leaving drops its
    // rectangle; past the tail's length everything is sorted again. Each query answers what a
    // look at every child answers.
    core::Array<core::Ref<LoggingNode>> kids;
    Log log;
    core::Ref<Node> parent = ColumnOf(40, &log, &kids);
    // The reference answer: maps every child's draw bounds into the parent's space and tests them
    // without the index. The comparisons include equal edges and the hits come in child order, and
    // the index has to match both.
    const auto brute = [&](const Rect& q) {
        core::Array<Node*> hits;
        for (u64 i = 0; i < parent->GetChildCount(); ++i)
        {
            Node* c = parent->GetChild(i);
            const Rect r = c->GetMatrix().MapRect(c->GetDrawBounds());
            if (r.x <= q.x + q.width && q.x <= r.x + r.width && r.y <= q.y + q.height && q.y <= r.y + r.height)
                hits.PushBack(c);
        }
        return hits;
    };
    // Compares the index with the reference for five areas: the whole column, a band across two
    // rows, a small spot at x 50, and two places outside the column. It returns nothing because
    // ASSERT_EQ needs a void function; a failed assertion leaves only this lambda, before
    // differing sizes could make the loop read past the end.
    const auto same = [&](const char* when) {
        for (const Rect& q : {Rect{0, 0, 100, 400}, Rect{0, 95, 10, 10}, Rect{50, 205, 1, 1}, Rect{0, 1000, 5, 5}, Rect{-5, -5, 1, 1}})
        {
            core::Array<Node*> hits;
            parent->QueryChildrenInRect(q, &hits);
            const core::Array<Node*> expected = brute(q);
            ASSERT_EQ(hits.Size(), expected.Size()) << when << " at " << q.y;
            for (usize i = 0; i < hits.Size(); ++i)
                EXPECT_EQ(hits[i], expected[i]) << when;
        }
        // The bounds reach as far as the children do (the parent's own box is 100 x 400).
        f32 top = 0.0f, bottom = 400.0f;
        for (u64 i = 0; i < parent->GetChildCount(); ++i)
        {
            const Rect r = parent->GetChild(i)->GetMatrix().MapRect(parent->GetChild(i)->GetDrawBounds());
            top = std::min(top, r.y);
            bottom = std::max(bottom, r.y + r.height);
        }
        const Rect b = parent->GetDrawBounds();
        EXPECT_EQ(b.y, top) << when;
        EXPECT_EQ(b.y + b.height, bottom) << when;
    };
    parent->UpdateChildBoundsIndex();
    const auto join = [&](f32 y) {
        core::Ref<LoggingNode> k = Make<LoggingNode>(&log, "tail");
        k->SetSize({30, 30});
        k->SetPosition({40, y});
        parent->AddChild(k.Get());
        kids.PushBack(k);
        return k;
    };
    join(90);
    // Lies above the parent's box, so the draw bounds must grow upwards as well.
    join(-20);
    parent->UpdateChildBoundsIndex();
    EXPECT_EQ(parent->GetChildBoundsRectsUpdated(), 2u) << "the sorted children are not read again";
    same("two in the tail");
    // From y -20 to 200, so the union's top must return to 0. The child now covers x 50 to 80 and
    // y 200 to 230, where the spot query at (50, 205) finds it.
    kids.Back()->SetPosition({50, 200});
    parent->UpdateChildBoundsIndex();
    EXPECT_EQ(parent->GetChildBoundsRectsUpdated(), 1u);
    same("a tail child moved");
    parent->RemoveChild(kids.Back().Get());
    kids.PopBack();
    EXPECT_EQ(parent->GetDrawBounds().y, 0.0f) << "the union lets the last one go";
    same("the last one left");
    parent->UpdateChildBoundsIndex();
    // After the last child has left, this update reads no rectangle at all.
    EXPECT_EQ(parent->GetChildBoundsRectsUpdated(), 0u);
    // Adds enough children to overflow the tail, at places that are not in rising order: i = 10
    // gives y 370, i = 11 gives 407 % 400 = 7. The lowest one ends at 370 + 30 = 400, so the
    // bounds stay within the parent's box.
    for (int i = 0; i < 20; ++i)
        join(static_cast<f32>(37 * i % 400));
    same("past the tail's length");
    parent->RemoveChild(kids[5].Get());
    same("one from the middle left");
}

TEST(Draw, ChildBoundsIndexListsAChildChangedManyTimesOnce)
{
    // A few children changed over and over (box, size, place) update their own rectangles only,
    // and the index finds each where it went last.
    core::Array<core::Ref<LoggingNode>> kids;
    Log log;
    core::Ref<Node> parent = ColumnOf(40, &log, &kids);
    parent->UpdateChildBoundsIndex();
    ASSERT_EQ(parent->GetChildBoundsRectsUpdated(), 40u);
    // Twelve rounds of three changes make 36 per child, yet the update below may read each of the
    // two children just once. Rounds start at 1 so that the first position already differs from x
    // 0.
    for (int round = 1; round <= 12; ++round)
        for (int i : {5, 20})
        {
            LoggingNode* k = kids[static_cast<usize>(i)].Get();
            k->SetBoxStyle(BoxStyle(core::Color(0.1f * static_cast<f32>(round % 10), 0, 0, 1), 0, 0, 0, 0), false);
            k->SetPosition({static_cast<f32>(round), 10.0f * static_cast<f32>(i)});
            k->SetSize({100.0f + static_cast<f32>(round), 10});
        }
    parent->UpdateChildBoundsIndex();
    EXPECT_EQ(parent->GetChildBoundsRectsUpdated(), 2u);
    core::Array<Node*> hits;
    // Of the rows at y 55 only the moved, widened child 5 reaches x 111.5.
    parent->QueryChildrenInRect({111.5f, 55, 0.25f, 0}, &hits);
    ASSERT_EQ(hits.Size(), 1u);
    EXPECT_EQ(hits[0], kids[5].Get());
    // After round 12 both children start at x 12 and are 112 wide, so they end at 124. Child 20
    // reaches as far as child 5 but lies at y 200, away from the query.
    EXPECT_EQ(parent->GetDrawBounds().width, 124.0f);
}

TEST(Draw, ChildMovedWhileItsChangesStayLocalIsFoundWhereItWent)
{
    // A change made while an ancestor is hidden, or while the node keeps its layout changes to
    // itself, does not ask for a redraw, yet the parent's cached bounds and its index over many
    // children must still learn where the child went: the next draw finds it there.
    enum class Quiet
    {
        AncestorHidden,
        Suspended
    };
    struct Case
    {
        int count;
        Quiet quiet;
    };
    // Each way runs with 40 children, enough for the query by clip, and with 8, where every child
    // is tested, because the moved child is found differently in the two.
    const Case cases[] = {{40, Quiet::AncestorHidden}, {40, Quiet::Suspended}, {8, Quiet::AncestorHidden}, {8, Quiet::Suspended}};
    for (const Case& c : cases)
    {
        const std::string name = std::to_string(c.count) + (c.quiet == Quiet::Suspended ? " suspended" : " hidden");
        Log log;
        core::Array<core::Ref<LoggingNode>> kids;
        core::Ref<Node> top = Make<Node>();
        top->SetSize({300, 500});
        core::Ref<Node> parent = ColumnOf(c.count, &log, &kids);
        top->AddChild(parent.Get());
        {
            // This first draw fills the cached bounds and the index with the old positions, which
            // the quiet move then has to make stale. Of 40 children the last lies at y 390, far
            // outside this clip.
            RecordingCanvas canvas({0, 0, 300, 50});
            top->DrawTree(&canvas);
        }
        EXPECT_EQ(parent->GetDrawBounds().width, 100.0f) << name;

        LoggingNode* last = kids[kids.Size() - 1].Get();
        if (c.quiet == Quiet::AncestorHidden)
        {
            // Hides the grandparent rather than the parent, so the child has to notice a hidden
            // node further up.
            top->SetVisible(false);
            last->SetPosition({150, 20});
            top->SetVisible(true);
        }
        else
        {
            last->SuspendLayoutPropagation();
            last->SetPosition({150, 20});
            last->ResumeLayoutPropagation();
        }
        // The child now spans x 150 to 250, beyond the column's own width of 100.
        EXPECT_EQ(parent->GetDrawBounds().width, 250.0f) << name;
        log.clear();
        RecordingCanvas canvas({0, 0, 300, 50});
        top->DrawTree(&canvas);
        // Names count from 0, so the last child of 40 logs "39.Draw". At y 20 it is inside the
        // clip and must be drawn.
        const std::string drawn = std::to_string(c.count - 1) + ".Draw";
        EXPECT_TRUE(std::find(log.begin(), log.end(), drawn) != log.end()) << name;
    }
}

TEST(Draw, DrawBoundsIncludeChildrenAndBlur)
{
    core::Ref<Node> n = Make<Node>();
    n->SetSize({10, 10});
    core::Ref<Node> c = Make<Node>();
    c->SetSize({5, 5});
    n->AddChild(c.Get());
    c->SetPosition({20, 0});
    Rect b = n->GetDrawBounds();
    // The child reaches from x 20 to 25, past the parent's own width of 10.
    EXPECT_EQ(b.width, 25.0f);
    BoxStyle box;
    box.filterBlur = 2;
    n->SetBoxStyle(static_cast<BoxStyle&&>(box), false);
    b = n->GetDrawBounds();
    // A blur of 2 widens the bounds by 6 on each side. It applies to the union with the child, not
    // just to the node's own box: 25 + 2 * 6 = 37.
    EXPECT_EQ(b.x, -6.0f);
    EXPECT_EQ(b.width, 37.0f);
}

TEST(Draw, KeptChildBoundsReadOnlyTheChildrenThatChanged)
{
    // A parent of 12 children keeps each child's part of its draw bounds: after a change only
    // the children noted as changed are read again, every child when more changed than the notes
    // hold, and the bounds always equal the union of the children's own bounds.
    struct Case
    {
        const char* name;
        std::vector<int> moved; // children moved out to the right, each further than the last
        bool grandchild;        // child 3's own child moves instead
        bool parentBox;         // the parent's own box changes (its bounds are taken again)
        u64 reads;              // children read again
    };
    // Four changed children are still read one by one, while a fifth makes the parent read all 12.
    // A child moved twice is noted once, and a moved grandchild counts as a change of child 3,
    // which holds it.
    const Case cases[] = {
        {"one child moved", {5}, false, false, 1},
        {"two children moved", {2, 9}, false, false, 2},
        {"four children moved", {0, 4, 7, 11}, false, false, 4},
        {"five children moved (past the notes)", {0, 1, 4, 7, 11}, false, false, 12},
        {"the same child moved twice", {6, 6}, false, false, 1},
        {"a grandchild moved", {}, true, false, 1},
        {"only the parent's own box", {}, false, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        core::Array<core::Ref<LoggingNode>> kids;
        Log log;
        core::Ref<Node> parent = ColumnOf(12, &log, &kids);
        core::Ref<Node> grandchild = Make<Node>();
        grandchild->SetSize({4, 4});
        kids[3]->AddChild(grandchild.Get());
        // Fills the kept bounds first; otherwise the reads of that first pass would be counted
        // below. The work counter keeps adding up, so only differences are compared.
        parent->GetDrawBounds();
        const u64 before = parent->GetChildIndexWork();
        // Beyond the column's width of 100, so each move widens the union. For {2, 9} the children
        // go to x 120 and 135, and the right edge ends at 235.
        f32 x = 120.0f;
        for (int i : c.moved)
        {
            kids[static_cast<usize>(i)]->SetPosition({x, 10.0f * static_cast<f32>(i)});
            x += 15.0f;
        }
        if (c.grandchild)
            grandchild->SetPosition({300.0f, 2.0f});
        if (c.parentBox)
            parent->SetBoxStyle(BoxStyle(core::Color(0.5f, 0.5f, 0.5f, 1.0f), 0, 0, 0, 0), false);
        const Rect bounds = parent->GetDrawBounds();
        EXPECT_EQ(parent->GetChildIndexWork() - before, c.reads);
        // Built afresh from the parent's own visual bounds and every child's mapped bounds, so a
        // child part that was kept too long shows up as a difference.
        Rect expected;
        parent->GetVisualBounds(&expected);
        for (const core::Ref<LoggingNode>& k : kids)
            expected = RectUnion(expected, k->GetMatrix().MapRect(k->GetDrawBounds()));
        EXPECT_EQ(bounds.x, expected.x);
        EXPECT_EQ(bounds.y, expected.y);
        EXPECT_EQ(bounds.width, expected.width);
        EXPECT_EQ(bounds.height, expected.height);
        // Taken again with nothing changed, nothing is read.
        const u64 settled = parent->GetChildIndexWork();
        // Changing the box makes the parent take its bounds again, which must work from the kept
        // child parts alone. The colour differs from the one used above, so this is a change in
        // the last case too.
        parent->SetBoxStyle(BoxStyle(core::Color(0.2f, 0.5f, 0.5f, 1.0f), 0, 0, 0, 0), false);
        EXPECT_EQ(parent->GetDrawBounds().width, expected.width);
        EXPECT_EQ(parent->GetChildIndexWork(), settled);
    }
}

// Between two draws a node hands its old area to the root once, however often it changes.
TEST(Draw, RepeatedChangesBeforeADrawHandTheOldAreaOnce)
{
    core::Ref<Gui> g = Make<Gui>();
    // A second reference that is moved into the root, so the test's own `g` stays valid.
    core::Ref<Gui> handed = g;
    core::Ref<SceneRoot> root = Make<SceneRoot>(static_cast<core::Ref<Gui>&&>(handed));
    FixedSize(root.Get(), 100, 100);
    core::Ref<Node> a = Make<Node>();
    FixedSize(a.Get(), 10, 10);
    root->AddChild(a.Get());
    root->LayoutPass();
    RecordingCanvas canvas({0, 0, 100, 100});
    canvas.SetLogQueries(false);
    root->Draw(&canvas);
    // The draw uses up the pending rectangles. The counts below rely on starting from an empty
    // list.
    ASSERT_TRUE(root->GetPendingDirty().IsEmpty());
    a->InvalidateLayout();
    a->InvalidateLayout();
    a->SetOpacity(0.5f);
    // Two layout changes and one opacity change leave a single rectangle, the area the node had in
    // the last draw.
    EXPECT_EQ(root->GetPendingDirty().Size(), 1u);
    root->Draw(&canvas);
    a->InvalidateLayout();
    EXPECT_EQ(root->GetPendingDirty().Size(), 1u) << "the next draw takes a new rectangle";
    // Removing it then adds the root's own area, not the child's a second time.
    root->RemoveChild(a.Get());
    ASSERT_EQ(root->GetPendingDirty().Size(), 2u);
    EXPECT_EQ(root->GetPendingDirty()[1].width, 100.0f);
}

// A node the clip culled counts as newly drawn when it comes back: its area is damaged again
// although it did not move.
TEST(Draw, ANodeBackFromBeingCulledDamagesItsArea)
{
    core::Ref<Gui> g = Make<Gui>();
    core::Ref<Gui> handed = g;
    core::Ref<SceneRoot> root = Make<SceneRoot>(static_cast<core::Ref<Gui>&&>(handed));
    FixedSize(root.Get(), 100, 100);
    core::Ref<Node> a = Make<Node>();
    FixedSize(a.Get(), 10, 10);
    root->AddChild(a.Get());
    root->LayoutPass();
    RecordingCanvas whole({0, 0, 100, 100});
    whole.SetLogQueries(false);
    root->Draw(&whole);
    ASSERT_TRUE(Contains(whole.Log(), "AddDamageRect 0 0 10 10"));
    // The search covers the whole log, so the first draw's entry would otherwise be found again.
    whole.ClearLog();
    root->Draw(&whole);
    ASSERT_FALSE(Contains(whole.Log(), "AddDamageRect 0 0 10 10")) << "an unchanged node damages nothing";

    // Even with the margin of 32 this clip begins at 60 - 32 = 28, beyond the node's right and
    // bottom edges at 10, so the node is culled.
    RecordingCanvas corner({60, 60, 40, 40});
    corner.SetLogQueries(false);
    root->Draw(&corner);
    EXPECT_FALSE(Contains(corner.Log(), "AddDamageRect 0 0 10 10")) << "the culled node draws nothing";

    whole.ClearLog();
    // Nothing was changed since the full draws; being left out of the draw in between is the only
    // reason for the damage.
    root->Draw(&whole);
    EXPECT_TRUE(Contains(whole.Log(), "AddDamageRect 0 0 10 10")) << Str(whole.Log());
}

TEST(Draw, DamageOnlyWhereSomethingChanged)
{
    core::Ref<Gui> g = Make<Gui>();
    core::Ref<Gui> handed = g;
    core::Ref<SceneRoot> root = Make<SceneRoot>(static_cast<core::Ref<Gui>&&>(handed));
    FixedSize(root.Get(), 100, 100);
    core::Ref<Node> a = Make<Node>();
    core::Ref<Node> b = Make<Node>();
    FixedSize(a.Get(), 10, 10);
    FixedSize(b.Get(), 10, 10);
    root->AddChild(a.Get());
    root->AddChild(b.Get());
    root->LayoutPass();
    RecordingCanvas canvas({0, 0, 100, 100});
    canvas.SetLogQueries(false);
    root->Draw(&canvas);
    // The layout puts `b` below `a`, so its first damage is at y 10.
    EXPECT_EQ(Str(canvas.Log()).find("AddDamageRect 0 10 10 10") != std::string::npos, true);

    canvas.ClearLog();
    root->Draw(&canvas);
    EXPECT_EQ(Str(canvas.Log()).find("AddDamageRect"), std::string::npos);

    // A removed child hands its old area to the root (then the root its own, as its layout
    // changed); the moved sibling damages its new area.
    root->RemoveChild(a.Get());
    ASSERT_EQ(root->GetPendingDirty().Size(), 2u);
    EXPECT_EQ(root->GetPendingDirty()[0].width, 10.0f);
    EXPECT_EQ(root->GetPendingDirty()[1].width, 100.0f);
    // Moves `b` up from y 10 into the place `a` left. Without this pass the draw would still find
    // it at its old position.
    root->LayoutPass();
    canvas.ClearLog();
    root->Draw(&canvas);
    EXPECT_NE(Str(canvas.Log()).find("AddDamageRect 0 0 10 10"), std::string::npos);
    // The root's own area is among the pending rectangles, so the bounds of all dirty areas cover
    // its full height.
    EXPECT_EQ(root->GetLastDirtyBounds().height, 100.0f);
}
