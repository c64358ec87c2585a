/*
 * Checks a scene root and its context from outside: each test sets state through public calls,
 * then reads it back after the layout, draw, update or removal that should have changed it.
 * Geometry is set in device pixels and read in units divided by the pixel ratio, so the order of
 * ratio, viewport and layout calls matters. Damage added to the root gathers in a pending list
 * that a draw consumes and reports as one bounding rectangle. The last test compares two
 * separately built trees to show that layout does not depend on earlier ratios.
 */
#include "TestGui.h"

#include <algorithm>
#include <vector>

using namespace gui;
using namespace guitest;

// Adds nothing to the base fixture, which supplies `root`; it only gives these tests their own
// suite name.
class RootTest : public TestGui
{
};

TEST_F(RootTest, FreshContextDefaults)
{
    GuiContext* c = root->GetContext();
    EXPECT_EQ(c->GetInputKind(), 1);
    EXPECT_EQ(c->GetDragThreshold(), 6.0f);
    EXPECT_EQ(c->GetTooltipDelay(), 0.5f);
    EXPECT_TRUE(c->IsDragTried());
    EXPECT_EQ(root->GetPixelRatio(), 1.0f);
    // Out-of-range settings are clamped, not refused: a negative threshold becomes 0. Below, an
    // edge of 0.5 is raised to 1 and a speed of -2 to 0.
    c->SetDragThreshold(-3);
    EXPECT_EQ(c->GetDragThreshold(), 0.0f);
    c->SetAutoScroll(0.5f, -2);
    EXPECT_EQ(c->GetAutoScrollEdge(), 1.0f);
    EXPECT_EQ(c->GetAutoScrollSpeed(), 0.0f);
}

TEST_F(RootTest, RemovingASubtreeClearsFocusCaptureAndHover)
{
    std::vector<std::string> log;
    core::Ref<Node> keep = Make<Node>();
    core::Ref<Node> panel = Make<Node>();
    core::Ref<LoggingNode> field = Make<LoggingNode>(&log, std::string("field"));
    root->AddChild(keep.Get());
    keep->AddChild(panel.Get());
    panel->AddChild(field.Get());
    int blurs = 0;
    field->AddEventListener(event::kBlur, [&blurs](GuiEvent&) { ++blurs; });
    GuiContext* c = root->GetContext();
    c->SetFocus(field.Get());
    c->SetPointerCapture(field.Get());
    c->SetHoverTarget(field.Get());
    EXPECT_TRUE(panel->IsHovered());
    EXPECT_TRUE(keep->HasFocusWithin());

    // Only the parent of the focused node is removed, so the context has to look through the whole
    // detached subtree. Focus and capture end up null, while hover falls back to `keep`, the
    // nearest ancestor still attached. The local references keep `panel` and `field` alive for the
    // checks that follow.
    keep->RemoveChild(panel.Get());
    EXPECT_EQ(c->GetFocused(), nullptr);
    EXPECT_EQ(blurs, 1);
    EXPECT_EQ(c->GetCapture(), nullptr);
    EXPECT_EQ(c->GetHoverTarget(), keep.Get());
    EXPECT_FALSE(panel->IsHovered());
    EXPECT_FALSE(field->IsHovered());
    EXPECT_TRUE(keep->IsHovered());
    EXPECT_FALSE(keep->HasFocusWithin());
}

TEST_F(RootTest, PixelRatioAndViewport)
{
    struct Case
    {
        f32 ratio;
        f32 stored;
    };
    // Zero and negative ratios are stored as 0.01, which keeps later divisions by the ratio
    // finite.
    const Case cases[] = {{0, 0.01f}, {-4, 0.01f}, {2, 2}};
    for (const Case& c : cases)
    {
        root->SetPixelRatio(c.ratio);
        EXPECT_EQ(root->GetPixelRatio(), c.stored);
    }
    // The ratio is still 2 from the last case, so 1920 x 1080 pixels give 960 x 540 units. The
    // zero viewport set next leaves that size in place.
    root->SetViewportSize(1920, 1080);
    EXPECT_EQ(root->GetSize().x, 960.0f);
    EXPECT_EQ(root->GetSize().y, 540.0f);
    root->SetViewportSize(0, 0);
    EXPECT_EQ(root->GetSize().x, 960.0f);
    root->LayoutPass();
    EXPECT_FALSE(root->NeedsLayout());
    // Setting the ratio it already has must not ask for layout; the pass above cleared the flag so
    // this can be seen. The resolution is 96 dots per inch times 2.
    root->SetPixelRatio(2);
    EXPECT_FALSE(root->NeedsLayout());
    EXPECT_EQ(root->GetMediaEnvironment().resolution, 192.0f);
}

// The root draws clipped to its viewport in device pixels: at a pixel ratio of 2 a 100 x 50 root
// covers 200 x 100 pixels, and nothing of its right or lower half is cut away.
TEST_F(RootTest, TheDrawIsClippedToTheViewportInPixels)
{
    FixedSize(root.Get(), 100, 50);
    root->SetPixelRatio(2);
    root->SetViewportSize(200, 100);
    root->LayoutPass();
    ASSERT_EQ(root->GetSize().x, 100.0f);
    RecordingCanvas canvas;
    root->Draw(&canvas);
    const std::string log = Str(canvas.Log());
    EXPECT_NE(log.find("PushClip 0 0 200 100"), std::string::npos) << log;
}

TEST_F(RootTest, DirtyBoundsAndStatisticsRollOver)
{
    RecordingCanvas canvas;
    root->AddDirtyRect({0, 0, 10, 10});
    // The bounds are the union of both rectangles: the right and bottom edges are max(10, 20 + 5)
    // = 25.
    root->AddDirtyRect({20, 20, 5, 5});
    root->Draw(&canvas); // a zero-size root draws unclipped and damages (0, 0, 0, 0)
    Rect b = root->GetLastDirtyBounds();
    EXPECT_EQ(b.x, 0.0f);
    EXPECT_EQ(b.y, 0.0f);
    EXPECT_EQ(b.width, 25.0f);
    EXPECT_EQ(b.height, 25.0f);
    EXPECT_FALSE(Str(canvas.Log()).find("PushClip") != std::string::npos);

    root->Draw(&canvas);
    EXPECT_EQ(root->GetLastDirtyBounds().width, 0.0f);
    EXPECT_EQ(root->GetDrawCount(), 2u);
    EXPECT_EQ(root->GetLastStats().frame, 2u);
    EXPECT_EQ(canvas.Frame(), 2u);
    EXPECT_EQ(root->GetDrawFrame(), 2u);
}

// Each frame's damage is its own, and steady frames take no new block for it: the arrays of the
// frame drawn and of the frame to come trade their blocks.
TEST_F(RootTest, FramesDamageRectsAreTheirOwnAndReuseTwoBlocks)
{
    RecordingCanvas canvas;
    // The rectangles differ in place, so damage left from an earlier frame would show: the second
    // joined with the first would give 34 x 10 at the origin instead of 4 x 4 at (30, 5).
    const Rect frames[] = {{0, 0, 10, 10}, {30, 5, 4, 4}, {7, 70, 2, 3}, {0, 0, 1, 1}, {50, 50, 6, 6}, {9, 9, 9, 9}};
    std::vector<const Rect*> blocks;
    for (usize i = 0; i < sizeof(frames) / sizeof(frames[0]); ++i)
    {
        const Rect& r = frames[i];
        // The first two frames may each allocate a block; from the third on, the pending array
        // must already hold one.
        if (i >= 2)
        {
            EXPECT_GT(root->GetPendingDirty().Capacity(), 0u) << "frame " << i << " begins with a kept block";
        }
        root->AddDirtyRect(r);
        // Read before the draw, which trades the arrays. The address is only compared, never
        // followed.
        const Rect* block = root->GetPendingDirty().Data();
        if (std::find(blocks.begin(), blocks.end(), block) == blocks.end())
            blocks.push_back(block);
        root->Draw(&canvas);
        const Rect b = root->GetLastDirtyBounds();
        EXPECT_EQ(b.x, r.x) << "frame " << i;
        EXPECT_EQ(b.y, r.y) << "frame " << i;
        EXPECT_EQ(b.width, r.width) << "frame " << i;
        EXPECT_EQ(b.height, r.height) << "frame " << i;
        EXPECT_TRUE(root->GetPendingDirty().IsEmpty()) << "frame " << i;
    }
    EXPECT_LE(blocks.size(), 2u);
}

TEST_F(RootTest, LayoutPassStopsAtEight)
{
    // Asks for another measure from inside its own layout, so the tree never settles and only the
    // pass's limit of eight rounds ends the loop. The root then still reports that layout is
    // needed.
    struct Restless : Node
    {
        void Layout() override
        {
            ++layouts;
            InvalidateMeasure();
        }
        int layouts = 0;
    };
    core::Ref<Restless> r = Make<Restless>();
    root->AddChild(r.Get());
    r->InvalidateMeasure();
    root->LayoutPass();
    EXPECT_EQ(r->layouts, 8);
    EXPECT_TRUE(root->NeedsLayout());
}

TEST_F(RootTest, FocusIsDroppedWhenTheNodeHides)
{
    core::Ref<Node> n = Make<Node>();
    root->AddChild(n.Get());
    root->GetContext()->SetFocus(n.Get());
    n->SetVisible(false);
    root->GetContext()->Update(0.25f);
    EXPECT_EQ(root->GetContext()->GetFocused(), nullptr);
    EXPECT_EQ(root->GetContext()->GetClock(), 0.25f);
}

TEST_F(RootTest, InputKindChangeRaisesEventOnRoot)
{
    int seen = 0;
    root->AddEventListener(event::kInputKind, [&seen](GuiEvent&) { ++seen; });
    // A fresh context already has kind 1, so this call raises nothing; only the change to 0 is
    // counted.
    root->GetContext()->SetInputKind(1);
    root->GetContext()->SetInputKind(0);
    EXPECT_EQ(seen, 1);
}

TEST(Root, GuiTeardownClosesHandlesFirst)
{
    core::Ref<Gui> g = Make<Gui>();
    // This second reference keeps the table alive after the Gui is gone, so its closing flag can
    // still be read.
    core::Ref<NodeHandleTable> table(g->GetHandleTable());
    g.Reset();
    EXPECT_TRUE(table->IsClosing());
}

TEST_F(RootTest, RootRegistersItsThreeCommands)
{
    // Off returns whether the id was registered, so 1 to 3 succeeding and 4 failing pins the
    // count. Another registration made while the root is set up would break this test.
    EXPECT_TRUE(root->Off(1));
    EXPECT_TRUE(root->Off(2));
    EXPECT_TRUE(root->Off(3));
    EXPECT_FALSE(root->Off(4));
}

namespace
{
    // Content a fraction of a pixel wide and high: its snapped size depends on the ratio.
    class FractionNode : public Node
    {
    public:
        Float2 MeasureContent(Float2) override { return {10.4f, 7.3f}; }
    };

    // Builds the same tree under whichever root is given. The panel's size is fixed, so a ratio
    // change cannot reach the content-sized box and leaf merely through a change in the panel's
    // size.
    struct RatioTree
    {
        explicit RatioTree(SceneRoot* root)
        {
            panel = Make<Node>();
            Place(panel.Get(), 3, 3, 100, 40);
            root->AddChild(panel.Get());
            box = Make<Node>();
            panel->AddChild(box.Get());
            leaf = Make<FractionNode>();
            box->AddChild(leaf.Get());
        }
        core::Ref<Node> panel, box;
        core::Ref<FractionNode> leaf;
    };
} // namespace

TEST_F(RootTest, ARatioChangeLaysOutTheWholeTreeAsAFirstLayoutAtThatRatio)
{
    // Nodes below one whose size stays put keep measures and places snapped for the old ratio
    // unless the change reaches every node.
    RatioTree drawn(root.Get());
    root->SetViewportSize(300, 200);
    root->LayoutPass();
    root->SetPixelRatio(1.5f);
    root->LayoutPass();

    core::Ref<Gui> otherGui = Make<Gui>();
    // The root takes over `handed`, while `otherGui` keeps its own reference so that the Gui
    // outlasts the root until both are released at the end.
    core::Ref<Gui> handed = otherGui;
    core::Ref<SceneRoot> fresh = Make<SceneRoot>(static_cast<core::Ref<Gui>&&>(handed));
    RatioTree first(fresh.Get());
    fresh->SetPixelRatio(1.5f);
    fresh->SetViewportSize(300, 200);
    fresh->LayoutPass();

    const Node* pairs[][2] = {{drawn.panel.Get(), first.panel.Get()},
                              {drawn.box.Get(), first.box.Get()},
                              {drawn.leaf.Get(), first.leaf.Get()}};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(pairs[i][0]->GetPosition().x, pairs[i][1]->GetPosition().x) << i;
        EXPECT_EQ(pairs[i][0]->GetPosition().y, pairs[i][1]->GetPosition().y) << i;
        EXPECT_EQ(pairs[i][0]->GetSize().x, pairs[i][1]->GetSize().x) << i;
        EXPECT_EQ(pairs[i][0]->GetSize().y, pairs[i][1]->GetSize().y) << i;
    }
    // 7.3 units at ratio 1.5 are 10.95 pixels, snapped to 11, and 11 / 1.5 is about 7.33 units.
    // This fixes the actual value, since two equally wrong trees would still match each other.
    EXPECT_FLOAT_EQ(drawn.leaf->GetSize().y, 11.0f / 1.5f);
    fresh.Reset();
    otherGui.Reset();
}
