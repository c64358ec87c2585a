// Hit testing: edges, clipping, scroll bars, hidden and inert subtrees, the child bounds index
// with scrolling, and popups excluded from layout.

#include "TestGui.h"

#include "Gui/Node.h"

using namespace guitest;

namespace
{
    // The returned reference is what keeps a box with a null parent alive, so a test must hold on
    // to its outermost box. Siblings are added in call order, which decides who wins where they
    // overlap at the same z-index.
    core::Ref<gui::Node> Box(gui::Node* parent, f32 x, f32 y, f32 w, f32 h)
    {
        core::Ref<gui::Node> n = Make<gui::Node>();
        n->SetSize({w, h});
        n->SetPosition({x, y});
        if (parent != nullptr)
            parent->AddChild(n.Get());
        return n;
    }

    // As the cases below use them, 1 hides the overflow, 2 scrolls with the bar showing and 3
    // shows the bar only when there is range. For `barWidth`, 0 gives the 8-wide bar, 1 the thin
    // one and 2 none.
    void Overflow(gui::Node* node, u8 x, u8 y, u8 barWidth = 0)
    {
        Style(node, [&](gui::ComputedStyle& s) {
            s.overflowX = x;
            s.overflowY = y;
            s.scrollbarWidth = barWidth;
        });
    }
} // namespace

// Each case builds parent (0,0 100x100) with one child (50,50 80x80) and asks for a point.
TEST(HitTest, EdgesClipPointerEventsAndHiddenSubtrees)
{
    // Stands for the expected node, since the table is built before any case's nodes exist.
    enum Want
    {
        kNone,
        kParent,
        kChild
    };
    struct Case
    {
        const char* name;
        gui::Float2 point;
        // A plain function pointer, so the lambdas in the table can't capture; all they may change
        // comes in through the two arguments.
        void (*setup)(gui::Node* parent, gui::Node* child);
        Want want;
    };
    // The child spans 50 to 130 on both axes, so {60, 60} lies in both boxes and {120, 120} in the
    // child alone. The first two cases hide the child, which would otherwise cover their points.
    // At 100 wide, the normal bar covers x from 92 and the thin one from 95, so 96 meets the first
    // and 94 misses the second. The auto bar goes by the content extent that was set: the child
    // reaching 130 gives it no range, an extent of 300 does.
    const Case cases[] = {
        {"right-bottom edge of the parent is inside", {100, 100}, [](gui::Node*, gui::Node* c) { c->SetVisible(false); }, kParent},
        {"just past the edge", {100.01f, 50}, [](gui::Node*, gui::Node* c) { c->SetVisible(false); }, kNone},
        {"child overflowing a visible parent is hit outside it", {120, 120}, [](gui::Node*, gui::Node*) {}, kChild},
        {"clip children hides the overflow", {120, 120}, [](gui::Node* p, gui::Node*) { p->SetClipChildren(true); }, kNone},
        {"overflow hidden clips", {120, 120}, [](gui::Node* p, gui::Node*) { Overflow(p, 1, 1); }, kNone},
        {"inside both: child wins", {60, 60}, [](gui::Node*, gui::Node*) {}, kChild},
        {"pointer-events none child falls to parent", {60, 60}, [](gui::Node*, gui::Node* c) { c->SetPointerEvents(false); }, kParent},
        {"pointer-events none leaf outside parent: nothing", {120, 120}, [](gui::Node*, gui::Node* c) { c->SetPointerEvents(false); }, kNone},
        {"invisible parent hides all", {60, 60}, [](gui::Node* p, gui::Node*) { p->SetVisible(false); }, kNone},
        {"display none parent hides all", {60, 60}, [](gui::Node* p, gui::Node*) { Style(p, [](gui::ComputedStyle& s) { s.display = gui::ComputedStyle::kDisplayNone; }); }, kNone},
        {"inert parent hides all", {60, 60}, [](gui::Node* p, gui::Node*) { p->SetInert(true); }, kNone},
        {"inert child falls to parent", {60, 60}, [](gui::Node*, gui::Node* c) { c->SetInert(true); }, kParent},
        {"excluded child is not hit through its parent", {60, 60}, [](gui::Node*, gui::Node* c) { c->SetExcludedFromLayout(true); }, kParent},
        {"scroll bar of a scrolling parent wins over the child", {96, 60}, [](gui::Node* p, gui::Node*) { Overflow(p, 0, 2); }, kParent},
        {"thin scroll bar is 5 wide", {94, 60}, [](gui::Node* p, gui::Node*) { Overflow(p, 0, 2, 1); }, kChild},
        {"no bar with scrollbar-width none", {96, 60}, [](gui::Node* p, gui::Node*) { Overflow(p, 0, 2, 2); }, kChild},
        {"auto bar hidden without range", {96, 60}, [](gui::Node* p, gui::Node*) { Overflow(p, 0, 3); }, kChild},
        {"auto bar shown with range", {96, 60}, [](gui::Node* p, gui::Node*) { Overflow(p, 0, 3); p->SetContentExtent({100, 300}); }, kParent},
        {"bar ignored with pointer-events none", {96, 60}, [](gui::Node* p, gui::Node*) { Overflow(p, 0, 2); p->SetPointerEvents(false); }, kChild},
    };
    for (const Case& c : cases)
    {
        // Fresh nodes for each case, so no style or flag carries over from the one before.
        core::Ref<gui::Node> parent = Box(nullptr, 0, 0, 100, 100);
        core::Ref<gui::Node> child = Box(parent.Get(), 50, 50, 80, 80);
        c.setup(parent.Get(), child.Get());
        gui::Node* hit = parent->HitTest(c.point);
        // `kNone` becomes null, which is what a miss returns.
        gui::Node* want = c.want == kParent ? parent.Get() : c.want == kChild ? child.Get() : nullptr;
        EXPECT_EQ(hit, want) << c.name;
    }
}

// The point lies in all three boxes. The parent answers only if the leaving child takes its
// grandchild out of the test with it.
TEST(HitTest, LeavingSubtreeIsSkipped)
{
    core::Ref<gui::Node> parent = Box(nullptr, 0, 0, 100, 100);
    core::Ref<gui::Node> child = Box(parent.Get(), 0, 0, 50, 50);
    core::Ref<gui::Node> grandchild = Box(child.Get(), 0, 0, 50, 50);
    child->SetLeavingForTest(true);
    EXPECT_EQ(parent->HitTest({10, 10}), parent.Get());
}

TEST(HitTest, ScrollbarTracksAndRightToLeft)
{
    core::Ref<gui::Node> n = Box(nullptr, 0, 0, 100, 60);
    Overflow(n.Get(), 2, 2);
    // Axis 1 is the vertical bar, 0 the horizontal. Each gives up 8 at the shared corner: 60 - 8 =
    // 52 high and 100 - 8 = 92 wide.
    gui::Rect v = n->GetScrollbarTrackRect(1);
    gui::Rect h = n->GetScrollbarTrackRect(0);
    EXPECT_EQ(v.x, 92.0f);
    EXPECT_EQ(v.height, 52.0f);
    EXPECT_EQ(h.y, 52.0f);
    EXPECT_EQ(h.width, 92.0f);
    // Right to left puts the vertical bar on the left edge, so the horizontal track starts after
    // it at 8.
    n->SetDirection(2);
    EXPECT_EQ(n->GetScrollbarTrackRect(1).x, 0.0f);
    EXPECT_EQ(n->GetScrollbarTrackRect(0).x, 8.0f);
    EXPECT_TRUE(n->HitsScrollbar({0, 10}));
    EXPECT_FALSE(n->HitsScrollbar({50, 10}));
}

// 40 children stacked 10 high in a scrolled list go through the bounds index; a later,
// overlapping child wins over an earlier one.
TEST(HitTest, FortyScrolledChildrenThroughTheIndex)
{
    core::Ref<gui::Node> list = Box(nullptr, 0, 0, 100, 100);
    core::Array<core::Ref<gui::Node>> rows;
    for (int i = 0; i < 40; ++i)
        rows.PushBack(Box(list.Get(), 0, 10.0f * static_cast<f32>(i), 90, 10));
    core::Ref<gui::Node> over = Box(list.Get(), 0, 255, 90, 10); // overlaps rows 25 and 26
    list->SetContentExtent({100, 410});
    Overflow(list.Get(), 0, 2);
    // From here a point's y plus 200 is its place in the content: 5 gives 205 in row 20, 52 gives
    // 252 in row 25 just above `over`, 57 gives 257 where `over` covers that row, and 99.5 gives
    // 299.5 in row 29.
    list->SetScrollOffset({0, 200});
    EXPECT_EQ(list->HitTest({10, 5}), rows[20].Get());
    EXPECT_EQ(list->HitTest({10, 52}), rows[25].Get());
    EXPECT_EQ(list->HitTest({10, 57}), over.Get());
    EXPECT_EQ(list->HitTest({10, 99.5f}), rows[29].Get());
    EXPECT_EQ(list->HitTest({96, 5}), list.Get()); // the scroll bar
}

TEST(HitTest, ZIndexOrderBeatsChildOrder)
{
    core::Ref<gui::Node> parent = Box(nullptr, 0, 0, 100, 100);
    core::Ref<gui::Node> a = Box(parent.Get(), 0, 0, 50, 50);
    core::Ref<gui::Node> b = Box(parent.Get(), 0, 0, 50, 50);
    // Both boxes cover the same area, and `b`, added later, would win without this.
    Style(a.Get(), [](gui::ComputedStyle& s) { s.zIndex = 2; });
    EXPECT_EQ(parent->HitTest({10, 10}), a.Get());
}
