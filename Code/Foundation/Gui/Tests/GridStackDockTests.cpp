// Grid, stack and dock layouts.

#include "LayoutEngine.h"
#include "TestGui.h"

using namespace gui;
using namespace guitest;

namespace
{
    // Equal lower and upper limits with no flexible share make the track exactly this wide,
    // whatever it holds.
    GridTrack Px(f32 v) { return GridTrack{Length::Px(v), Length::Px(v), 0.0f}; }
    // A lower limit of zero lets the share alone decide the size. The case with the 250 px minimum
    // below builds its track by hand for that reason.
    GridTrack Fr(f32 f) { return GridTrack{Length::Px(0), Length::Auto(), f}; }
    GridTrack Auto() { return GridTrack{Length::Auto(), Length::Auto(), 0.0f}; }

    // Items align to the start in both directions, so they keep their own size unless a test sets
    // justifyItems to 4 to stretch them.
    core::Ref<Node> Container(u8 display, f32 w, f32 h)
    {
        core::Ref<Node> c = Make<Node>();
        Style(c.Get(), [&](ComputedStyle& s) {
            s.display = display;
            s.width = Length::Px(w);
            s.height = Length::Px(h);
            s.alignItems = 1;
            s.justifyItems = 1;
        });
        return c;
    }

    // A negative width or height leaves that side unset. Column and row are lines counted from 1,
    // and 0 means automatic placement. The local reference ends on return, so the returned pointer
    // is valid as long as the parent holds the child.
    Node* Item(Node* parent, f32 w, f32 h, i32 column = 0, i32 columnSpan = 1, i32 row = 0)
    {
        core::Ref<Node> it = Make<Node>();
        Style(it.Get(), [&](ComputedStyle& s) {
            if (w >= 0)
                s.width = Length::Px(w);
            if (h >= 0)
                s.height = Length::Px(h);
            s.gridColumn = {column, columnSpan};
            s.gridRow = {row, 1};
        });
        parent->AddChild(it.Get());
        return it.Get();
    }

    Rect Placed(Node* n) { return {n->GetPosition().x, n->GetPosition().y, n->GetSize().x, n->GetSize().y}; }

    // Compares floats exactly, which works because the callers use whole numbers that a float
    // holds without rounding.
    void ExpectRect(Node* n, f32 x, f32 y, f32 w, f32 h, const char* what)
    {
        const Rect r = Placed(n);
        EXPECT_EQ(r.x, x) << what;
        EXPECT_EQ(r.y, y) << what;
        EXPECT_EQ(r.width, w) << what;
        EXPECT_EQ(r.height, h) << what;
    }
} // namespace

TEST(Grid, TrackSizingAndPlacement)
{
    {
        core::Ref<Node> g = Container(1, 300, 100);
        Style(g.Get(), [](ComputedStyle& s) {
            s.gridTemplateColumns.PushBack(Px(100));
            s.gridTemplateColumns.PushBack(Fr(1));
            // The items have no width of their own, so stretching them makes their width show the
            // column's width.
            s.justifyItems = 4;
        });
        Node* a = Item(g.Get(), -1, 10);
        Node* b = Item(g.Get(), -1, 10);
        g->RunLayoutPasses();
        ExpectRect(a, 0, 0, 100, 10, "100 px column");
        ExpectRect(b, 100, 0, 200, 10, "1fr takes the rest");
    }
    {
        // An fr column whose share is below its own minimum keeps the minimum.
        core::Ref<Node> g = Container(1, 300, 100);
        Style(g.Get(), [](ComputedStyle& s) {
            s.gridTemplateColumns.PushBack(Px(100));
            // The share would be 300 - 100 = 200, below the minimum of 250. The columns then total
            // 350 and run past the 300 px container.
            s.gridTemplateColumns.PushBack(GridTrack{Length::Px(250), Length::Auto(), 1.0f});
            s.justifyItems = 4;
        });
        Item(g.Get(), -1, 10);
        Node* b = Item(g.Get(), -1, 10);
        g->RunLayoutPasses();
        ExpectRect(b, 100, 0, 250, 10, "1fr never below its 250 minimum");
    }
    {
        core::Ref<Node> g = Container(1, 335, 100);
        Style(g.Get(), [](ComputedStyle& s) {
            s.gridTemplateColumns.PushBack(Px(100));
            // The repeated group is the single track at index 0, and the grid works out how often
            // it fits.
            s.columnRepeatStart = 0;
            s.columnRepeatCount = 1;
            s.columnGapPx = 10;
        });
        Node* items[4];
        for (Node*& n : items)
            n = Item(g.Get(), 20, 10);
        g->RunLayoutPasses();
        // Three columns need 3 x 100 + 2 x 10 = 320 and a fourth would need 430. The third column
        // starts at 2 x 110 = 220, and the fourth item wraps to the second row, below a row 10 px
        // high.
        EXPECT_EQ(items[2]->GetPosition().x, 220.0f);
        EXPECT_EQ(items[3]->GetPosition().y, 10.0f) << "335 wide gives 3 repeats";
    }
    {
        // The repeats count the gap after the last group once less: 320 wide still holds 3.
        core::Ref<Node> g = Container(1, 320, 100);
        Style(g.Get(), [](ComputedStyle& s) {
            s.gridTemplateColumns.PushBack(Px(100));
            s.columnRepeatStart = 0;
            s.columnRepeatCount = 1;
            s.columnGapPx = 10;
        });
        Node* items[4];
        for (Node*& n : items)
            n = Item(g.Get(), 20, 10);
        g->RunLayoutPasses();
        // Counting a gap after every column would need 330 and leave room for two, which would put
        // the third item on the next row at x 0.
        EXPECT_EQ(items[2]->GetPosition().x, 220.0f);
        EXPECT_EQ(items[3]->GetPosition().y, 10.0f) << "320 wide gives 3 repeats";
    }
    {
        // A span that skips a taken cell leaves the cell before it empty on its line: the next
        // automatic item goes on after it, not back into that hole.
        core::Ref<Node> g = Container(1, 40, 100);
        Style(g.Get(), [](ComputedStyle& s) {
            for (int i = 0; i < 4; ++i)
                s.gridTemplateColumns.PushBack(Px(10));
        });
        // Fixed at column 2 of row 1, this item blocks both the 1-2 and the 2-3 position for the
        // span, which therefore lands on columns 3 and 4 at x 20.
        Item(g.Get(), 10, 10, 2, 1, 1);
        Node* wide = Item(g.Get(), 10, 10, 0, 2);
        Node* next = Item(g.Get(), 10, 10);
        g->RunLayoutPasses();
        EXPECT_EQ(Placed(wide).x, 20.0f);
        // The cursor stands after column 4, so the item wraps to the start of row 2 although
        // column 1 of row 1 is free.
        EXPECT_EQ(Placed(next).x, 0.0f);
        EXPECT_EQ(Placed(next).y, 10.0f) << "the hole at the first column stays empty";
    }
    {
        // A 2-column span after a 1-column item moves to the next row, leaving a hole.
        core::Ref<Node> g = Container(1, 200, 100);
        Style(g.Get(), [](ComputedStyle& s) {
            s.gridTemplateColumns.PushBack(Px(100));
            s.gridTemplateColumns.PushBack(Px(100));
        });
        Item(g.Get(), 10, 10);
        Node* wide = Item(g.Get(), 10, 10, 0, 2);
        Node* next = Item(g.Get(), 10, 10);
        g->RunLayoutPasses();
        // Just one column is left in row 1, so the span goes to row 2 at y 10 and fills it. The
        // next item then opens row 3 at y 20.
        EXPECT_EQ(Placed(wide).y, 10.0f);
        EXPECT_EQ(Placed(next).y, 20.0f) << "the cursor never goes back to the hole";
    }
    {
        // Start line 5 widens a 3-column template to 5 columns.
        core::Ref<Node> g = Container(1, 500, 100);
        Style(g.Get(), [](ComputedStyle& s) {
            for (int i = 0; i < 3; ++i)
                s.gridTemplateColumns.PushBack(Px(50));
            s.gridAutoColumns = Px(70);
        });
        Node* far = Item(g.Get(), 10, 10, 5);
        g->RunLayoutPasses();
        // The three template columns end at 150. Column 4 is an added one of 70 px, so column 5
        // starts at 220.
        EXPECT_EQ(Placed(far).x, 150.0f + 70.0f);
    }
    {
        // A spanning item 50 px wider than its two auto tracks grows each by 25.
        core::Ref<Node> g = Container(1, 400, 100);
        Style(g.Get(), [](ComputedStyle& s) {
            s.gridTemplateColumns.PushBack(Auto());
            s.gridTemplateColumns.PushBack(Auto());
        });
        Node* a = Item(g.Get(), 40, 10, 1);
        Item(g.Get(), 60, 10, 2);
        // The single items size the tracks to 40 and 60 first. The span needs 150 - 100 = 50 more,
        // which is split evenly into tracks of 65 and 85.
        Node* span = Item(g.Get(), 150, 10, 1, 2, 2);
        // Sits in the second column, so its x shows the final width of the first.
        Node* b = Item(g.Get(), 10, 10, 2, 1, 3);
        g->RunLayoutPasses();
        EXPECT_EQ(Placed(a).x, 0.0f);
        EXPECT_EQ(Placed(span).x, 0.0f);
        EXPECT_EQ(Placed(b).x, 40.0f + 25.0f);
    }
}

TEST(Grid, HostileCountsAreCappedNotFatal)
{
    // Runs the grid algorithm directly on a context made by hand, because it returns the content
    // size, which the node's own layout pass does not hand back.
    auto contentOf = [](Node* g, f32 width) {
        LayoutContext ctx;
        ctx.node = g;
        ctx.style = g->GetComputedStyle();
        ctx.availableWidth = width;
        ctx.availableHeight = 100.0f;
        return LayoutEngine::RunGrid(ctx);
    };
    {
        // A 0.0001 px repeat in 1000 px would ask for ten million columns: 10,000 at most.
        core::Ref<Node> g = Container(1, 1000, 100);
        Style(g.Get(), [](ComputedStyle& s) {
            s.gridTemplateColumns.PushBack(Px(0.0001f));
            s.columnRepeatStart = 0;
            s.columnRepeatCount = 1;
        });
        // A width of zero keeps the item from widening its tiny column, so the content width
        // depends on the number of columns alone.
        Item(g.Get(), 0, 1);
        // The cap gives 10,000 x 0.0001 = 1 px. Without it the columns would fill the full 1000
        // px.
        EXPECT_NEAR(contentOf(g.Get(), 1000.0f).x, 10000 * 0.0001f, 0.01f);
        g->RunLayoutPasses();
    }
    {
        // Line 10^9 is clamped to line 10,000 on both axes.
        core::Ref<Node> g = Container(1, 100, 100);
        Style(g.Get(), [](ComputedStyle& s) {
            // Tracks of 1 px make the content size equal to the number of tracks, and the position
            // of an item equal to its line minus one.
            s.gridAutoColumns = Px(1);
            s.gridAutoRows = Px(1);
        });
        Node* far = Item(g.Get(), 1, 1, 1000000000, 1, 1000000000);
        Node* first = Item(g.Get(), 1, 1);
        const Float2 content = contentOf(g.Get(), 100.0f);
        EXPECT_EQ(content.x, 10000.0f);
        EXPECT_EQ(content.y, 10000.0f);
        g->RunLayoutPasses();
        // Track 10,000 starts at 9999, so the item is moved to the last permitted line and not
        // dropped.
        EXPECT_EQ(Placed(far).x, 9999.0f);
        // The automatic item still starts from the first row, unaffected by the far one.
        EXPECT_EQ(Placed(first).y, 0.0f);
    }
}

TEST(StackAndDock, SizesAndPlaces)
{
    {
        core::Ref<Node> st = Make<Node>();
        Style(st.Get(), [](ComputedStyle& s) {
            s.display = 2;
            s.alignItems = 3;
            s.justifyItems = 3;
        });
        Node* a = Item(st.Get(), 100, 20);
        Node* b = Item(st.Get(), 40, 80);
        st->RunLayoutPasses();
        // The stack has no size of its own and takes the largest width and the largest height,
        // which here come from different children: 100 from a and 80 from b.
        EXPECT_EQ(st->GetSize().x, 100.0f);
        EXPECT_EQ(st->GetSize().y, 80.0f);
        // Both children are centred on their own in the same area: (80 - 20) / 2 = 30 down for a,
        // and (100 - 40) / 2 = 30 across for b.
        ExpectRect(a, 0, 30, 100, 20, "centred wide child");
        ExpectRect(b, 30, 0, 40, 80, "centred tall child");
    }
    {
        core::Ref<Node> dk = Container(3, 200, 100);
        Node* fill = Item(dk.Get(), -1, -1);
        Node* left = Item(dk.Get(), 50, -1);
        Node* top = Item(dk.Get(), -1, 30);
        // Docked children take their strip in child order. left comes before top, so it gets the
        // full height of 100 and leaves top a width of 200 - 50 = 150.
        Style(left, [](ComputedStyle& s) { s.dock = 1; });
        Style(top, [](ComputedStyle& s) { s.dock = 2; });
        dk->RunLayoutPasses();
        ExpectRect(left, 0, 0, 50, 100, "left");
        ExpectRect(top, 50, 0, 150, 30, "top spans the rest");
        // The child without a dock side gets what is left after both strips, 150 x 70, although it
        // is first in the child list.
        ExpectRect(fill, 50, 30, 150, 70, "fill last although listed first");
    }
    {
        core::Ref<Node> dk = Container(3, 200, 100);
        dk->SetDirectionText(core::WideString("rtl"));
        Node* start = Item(dk.Get(), 50, -1);
        Style(start, [](ComputedStyle& s) { s.dock = 5; });
        dk->RunLayoutPasses();
        // In right to left the start side is the right edge, so x is 200 - 50 = 150.
        EXPECT_EQ(Placed(start).x, 150.0f) << "start docks right in right to left";
    }
}

TEST(LayoutDebug, BandsOutlinesAndBaselines)
{
    struct Case
    {
        const char* what;
        f32 margin;
        bool margins, outline;
        const char* expect; // a line the log must hold ("" for none of the kind)
        const char* absent;
        f32 scale = 1.0f;   // the canvas's scale while the overlay is drawn
    };
    // The band for a margin of 2 around the 10 px node starts at -2 and is 2 + 10 + 2 = 14 wide.
    // The outline width is 1 divided by the scale: 0.5 at scale 2, and 100 at scale 0, which is
    // raised to 0.01.
    const Case cases[] = {
        {"zero margins draw no bands", 0, true, false, "", "FillRect"},
        {"a negative margin draws nothing", -3, true, false, "", "FillRect"},
        {"a margin draws its bands", 2, true, false, "FillRect -2 -2 14 2 color 1 0.6 0.2 0.35", ""},
        {"the outline is one device pixel", 0, false, true, "StrokeRect 0 0 10 10 color 1 0.25 0.25 0.8 width 1", ""},
        {"at scale 2 still one pixel", 0, false, true, "StrokeRect 0 0 10 10 color 1 0.25 0.25 0.8 width 0.5", "", 2.0f},
        {"a vanishing scale counts as 0.01", 0, false, true, "StrokeRect 0 0 10 10 color 1 0.25 0.25 0.8 width 100", "", 0.0f},
    };
    for (const Case& c : cases)
    {
        core::Ref<Node> n = Make<Node>();
        // The size is set directly and no layout runs, so the node stays at the origin and the
        // logged coordinates are its own.
        n->SetSize({10, 10});
        Style(n.Get(), [&](ComputedStyle& s) {
            for (f32& m : s.marginPx)
                m = c.margin;
        });
        RecordingCanvas canvas;
        Transform2D scale;
        scale.Scale(c.scale, c.scale);
        // The scale must be on the canvas before the overlay is drawn, since the outline width is
        // derived from it. The logged rectangle stays 0 0 10 10 at each scale.
        canvas.Transform(scale);
        n->DrawLayoutDebug(&canvas, c.outline, false, c.margins, true);
        const std::string log = Str(canvas.Log());
        if (c.expect[0] != 0)
        {
            EXPECT_NE(log.find(c.expect), std::string::npos) << c.what << "\n" << log;
        }
        // An empty text is found in every string, so without this guard the cases that forbid
        // nothing would fail.
        if (c.absent[0] != 0)
        {
            EXPECT_EQ(log.find(c.absent), std::string::npos) << c.what << "\n" << log;
        }
        EXPECT_EQ(log.find("DrawLine"), std::string::npos) << "the baseline is the content bottom";
    }
}
