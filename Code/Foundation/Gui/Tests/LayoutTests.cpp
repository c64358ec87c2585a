/*
 * Exercises measuring, arranging and layout passes on small node trees, checking the sizes,
 * positions, cache counts, content extents and scroll offsets that come out. A test either calls
 * Measure or Arrange on a node directly, with hand-made limits, or runs layout passes from the
 * root and then reads the results back from the nodes. Three local node types override one virtual
 * each, to count content measures, fix the pixel ratio or keep the tree dirty. Table-driven tests
 * that use nodes create new ones for each row, so cached sizes and earlier layouts cannot leak
 * from one case to the next.
 */
#include "TestGui.h"

#include <cmath>
#include <limits>

using namespace gui;
using namespace guitest;

namespace
{
    // Reports empty content, so a measured size comes from style, padding and limits alone, while
    // the counter tells a cache hit (unchanged) from a real measure (one more).
    class CountingNode : public Node
    {
    public:
        Float2 MeasureContent(Float2) override
        {
            ++calls;
            return {0, 0};
        }
        int calls = 0;
    };

    // Overrides the pixel ratio, so snapping can be checked on a grid that is not whole units.
    class RatioNode : public Node
    {
    public:
        explicit RatioNode(f32 ratio) : m_ratio(ratio) {}
        f32 GetPixelRatio() override { return m_ratio; }

    private:
        f32 m_ratio;
    };

    // Dirties itself again during its own layout, so a tree holding it never settles and only a
    // pass limit can end the loop.
    class RestlessNode : public Node
    {
    public:
        void Layout() override
        {
            ++layouts;
            InvalidateMeasure();
        }
        int layouts = 0;
    };

    // Leaves the other limits at their defaults; two different widths therefore make two different
    // cache keys.
    LayoutConstraints WithMax(f32 w)
    {
        LayoutConstraints c;
        c.maxWidth = w;
        return c;
    }
} // namespace

TEST(Layout, MeasureCacheSlotsCycleAndNanMisses)
{
    core::Ref<CountingNode> n = Make<CountingNode>();
    // The first four measures fill the four slots and leave the index at 0. From the fifth on,
    // each one replaces the slot at the index and moves it forward: 104 replaces slot 0 and gives
    // 1, and 107 replaces slot 3 and wraps to 0.
    const u8 expectedNext[] = {0, 0, 0, 0, 1, 2, 3, 0};
    for (int i = 0; i < 8; ++i)
    {
        n->Measure(WithMax(100.0f + static_cast<f32>(i)));
        EXPECT_EQ(n->GetMeasureCacheNext(), expectedNext[i]) << i;
    }
    EXPECT_EQ(n->GetMeasureCacheCount(), 4);
    int calls = n->calls;
    // 107 was the last width stored, so this is a hit and the content is not measured again.
    n->Measure(WithMax(107.0f));
    EXPECT_EQ(n->calls, calls);
    n->ClearMeasureCache();
    EXPECT_EQ(n->GetMeasureCacheNext(), 0); // (it had come round to 0 again)
    // NaN compares unequal even to itself, so the second measure cannot match the entry left by
    // the first, and both reach the content.
    LayoutConstraints nan = WithMax(std::numeric_limits<f32>::quiet_NaN());
    n->Measure(nan);
    n->Measure(nan);
    EXPECT_EQ(n->calls, calls + 2);
}

// A measure at other percentage bases is served from the cache only when nothing of the node's
// own takes a percentage; otherwise it measures again and gives the size at the new bases.
TEST(Layout, MeasureCacheSharesEntriesAcrossBasesOnlyWithoutPercentages)
{
    struct Case
    {
        const char* name;
        void (*style)(ComputedStyle&);
        // Percentage padding is set through SetPadding and not by the style callback, hence a flag
        // of its own.
        bool percentPadding;
        // Content measures after both bases: 1 means the second was served from the entry of the
        // first, 2 means it was measured again.
        int contentMeasures;
        f32 widthAtBase100;
    };
    // Widths are worked out at base 100 with empty content: 10 px plus 50% gives 60, and 10%
    // padding on the left and right gives 20. Rows that only touch height or margin expect 0,
    // since a margin is not part of the measured size.
    const Case cases[] = {
        {"no percentage", [](ComputedStyle& s) { s.height = Length::Px(10); }, false, 1, 0},
        {"pixel sizes", [](ComputedStyle& s) { s.minWidth = Length::Px(30); s.maxHeight = Length::Px(5); }, false, 1, 30},
        {"percentage width", [](ComputedStyle& s) { s.width = Length::Percent(50); }, false, 2, 50},
        {"percentage height", [](ComputedStyle& s) { s.height = Length::Percent(50); }, false, 2, 0},
        {"pixels plus percentage", [](ComputedStyle& s) { s.width = Length{Length::kPxPercent, 10, 50}; }, false, 2, 60},
        {"percentage minimum", [](ComputedStyle& s) { s.minWidth = Length::Percent(50); }, false, 2, 50},
        {"percentage maximum", [](ComputedStyle& s) { s.maxHeight = Length::Percent(50); }, false, 2, 0},
        {"percentage margin", [](ComputedStyle& s) { s.marginPercent[0] = 10; }, false, 2, 0},
        {"percentage padding", [](ComputedStyle&) {}, true, 2, 20},
    };
    for (const Case& c : cases)
    {
        core::Ref<CountingNode> n = Make<CountingNode>();
        Style(n.Get(), c.style);
        if (c.percentPadding)
            n->SetPadding({0, 0, 0, 0}, {10, 10, 10, 10});
        LayoutConstraints at200, at100;
        at200.percentBaseWidth = at200.percentBaseHeight = 200;
        at100.percentBaseWidth = at100.percentBaseHeight = 100;
        // Base 200 goes first to fill the cache. Reusing that entry wrongly would show up in the
        // size as well as the count: a 50% width would come back as 100 instead of 50.
        n->Measure(at200);
        const Float2 size = n->Measure(at100);
        EXPECT_EQ(n->calls, c.contentMeasures) << c.name;
        EXPECT_FLOAT_EQ(size.x, c.widthAtBase100) << c.name;
        // Other limits still miss.
        n->Measure(WithMax(50));
        EXPECT_EQ(n->calls, c.contentMeasures + 1) << c.name;
    }
}

TEST(Layout, DisplayNoneMeasuresZero)
{
    core::Ref<Node> n = Make<Node>();
    // A real size is set first, so the zero below can only come from the display value. The zero
    // result still takes a cache entry.
    FixedSize(n.Get(), 40, 40);
    Style(n.Get(), [](ComputedStyle& s) { s.display = ComputedStyle::kDisplayNone; });
    Float2 size = n->Measure(LayoutConstraints());
    EXPECT_EQ(size.x, 0.0f);
    EXPECT_EQ(size.y, 0.0f);
    EXPECT_EQ(n->GetMeasureCacheCount(), 1);
}

TEST(Layout, LengthsAspectRatioAndClamping)
{
    struct Case
    {
        const char* name;
        void (*style)(ComputedStyle&);
        f32 padding;
        LayoutConstraints c;
        Float2 expected;
    };
    LayoutConstraints base200;
    base200.percentBaseWidth = 200;
    LayoutConstraints narrow;
    narrow.maxWidth = 50;
    // Minimum and maximum agree and the width is flagged exact, which overrides even an explicit
    // style width; a plain maximum, as in `narrow`, does not.
    LayoutConstraints exact;
    exact.minWidth = exact.maxWidth = 30;
    exact.exactWidth = true;
    // With aspect ratio 2, a width of 100 gives a height of 50. In the content-box row the ratio
    // applies to the content, 100 by 50, and the padding of 10 on each side is added afterwards,
    // giving 120 by 70. A percentage without a base acts like an auto width and falls back to the
    // empty content.
    const Case cases[] = {
        {"aspect", [](ComputedStyle& s) { s.width = Length::Px(100); s.aspectRatio = 2; }, 0, {}, {100, 50}},
        {"content-box aspect", [](ComputedStyle& s) { s.width = Length::Px(100); s.aspectRatio = 2; s.boxSizing = 1; }, 10, {}, {120, 70}},
        {"percent no base", [](ComputedStyle& s) { s.width = Length::Percent(50); }, 0, {}, {0, 0}},
        {"percent base 200", [](ComputedStyle& s) { s.width = Length::Percent(50); }, 0, base200, {100, 0}},
        {"min beats max", [](ComputedStyle& s) { s.minWidth = Length::Px(40); s.maxWidth = Length::Px(20); }, 0, {}, {40, 0}},
        {"explicit kept", [](ComputedStyle& s) { s.width = Length::Px(80); }, 0, narrow, {80, 0}},
        {"exact wins", [](ComputedStyle& s) { s.width = Length::Px(80); }, 0, exact, {30, 0}},
    };
    for (const Case& c : cases)
    {
        core::Ref<Node> n = Make<Node>();
        Style(n.Get(), c.style);
        n->SetPadding({c.padding, c.padding, c.padding, c.padding});
        Float2 size = n->Measure(c.c);
        EXPECT_FLOAT_EQ(size.x, c.expected.x) << c.name;
        EXPECT_FLOAT_EQ(size.y, c.expected.y) << c.name;
    }
}

// With an auto width, content wider than both limits and a max-width below the min-width: the
// minimum wins, and the content is measured against it rather than the smaller maximum.
TEST(Layout, AMinWidthAboveTheMaxWidthWinsOverWideContent)
{
    // The widths lie below both limits, between them (20 and 40) and above both; all must end at
    // 40.
    for (f32 contentWidth : {0.0f, 30.0f, 80.0f})
    {
        core::Ref<Node> parent = Make<Node>();
        core::Ref<Node> child = Make<Node>();
        parent->AddChild(child.Get());
        FixedSize(child.Get(), contentWidth, 10);
        Style(parent.Get(), [](ComputedStyle& s) {
            s.minWidth = Length::Px(40);
            s.maxWidth = Length::Px(20);
        });
        Float2 size = parent->Measure(LayoutConstraints());
        EXPECT_FLOAT_EQ(size.x, 40.0f) << contentWidth;
        EXPECT_FLOAT_EQ(size.y, 10.0f) << contentWidth;
    }
}

TEST(Layout, ContentSizeIsCutByTheConstraints)
{
    core::Ref<Node> parent = Make<Node>();
    core::Ref<Node> child = Make<Node>();
    parent->AddChild(child.Get());
    FixedSize(child.Get(), 80, 10);
    // The parent's width is auto, so the limit applies to what it takes from its child: 80 is cut
    // to 50.
    Float2 size = parent->Measure(WithMax(50));
    EXPECT_EQ(size.x, 50.0f);
}

TEST(Layout, ArrangeSnapsToDevicePixels)
{
    struct Case
    {
        Rect r;
        f32 x, width;
    };
    // Both edges are snapped, not the width. At ratio 1.5 the first rect runs from 0.6 to 15.9
    // device pixels, which round to 1 and 16, so 15 pixels or 10 units remain. The second runs
    // from 0.3 to 15.6, rounding to 0 and 16, so the same 10.2 width becomes about 10.67.
    const Case cases[] = {{{0.4f, 0, 10.2f, 5}, 1.0f / 1.5f, 16.0f / 1.5f - 1.0f / 1.5f}, {{0.2f, 0, 10.2f, 5}, 0.0f, 16.0f / 1.5f}};
    for (const Case& c : cases)
    {
        core::Ref<RatioNode> n = Make<RatioNode>(1.5f);
        n->Arrange(c.r);
        EXPECT_NEAR(n->GetPosition().x, c.x, 1e-5f);
        EXPECT_NEAR(n->GetSize().x, c.width, 1e-5f);
        EXPECT_EQ(n->GetArrangedPixelRatio(), 1.5f);
    }
    EXPECT_NEAR(cases[0].width, 10.0f, 1e-5f);
}

TEST(Layout, AbsoluteAndRelativeChildren)
{
    core::Ref<Node> parent = Make<Node>();
    FixedSize(parent.Get(), 200, 100);
    core::Ref<Node> abs = Make<Node>();
    // No width is set, so it follows from the insets: 200 - 10 - 10 = 180.
    Style(abs.Get(), [](ComputedStyle& s) {
        s.position = ComputedStyle::kPositionAbsolute;
        s.left = Length::Px(10);
        s.right = Length::Px(10);
        s.height = Length::Px(5);
    });
    core::Ref<Node> a = Make<Node>();
    core::Ref<Node> rel = Make<Node>();
    core::Ref<Node> b = Make<Node>();
    for (Node* n : {a.Get(), rel.Get(), b.Get()})
        FixedSize(n, 20, 20);
    Style(rel.Get(), [](ComputedStyle& s) {
        s.position = ComputedStyle::kPositionRelative;
        s.left = Length::Px(5);
    });
    // The absolute child comes first yet takes no room in the flow: the other three still stack at
    // 0, 20 and 40, for an extent of 60. The relative offset moves only its own node, so b stays
    // at x 0.
    parent->AddChild(abs.Get());
    parent->AddChild(a.Get());
    parent->AddChild(rel.Get());
    parent->AddChild(b.Get());
    parent->RunLayoutPasses();
    EXPECT_EQ(abs->GetSize().x, 180.0f);
    EXPECT_EQ(abs->GetPosition().x, 10.0f);
    EXPECT_EQ(rel->GetPosition().x, 5.0f);
    EXPECT_EQ(rel->GetPosition().y, 20.0f);
    EXPECT_EQ(b->GetPosition().x, 0.0f);
    EXPECT_EQ(b->GetPosition().y, 40.0f);
    EXPECT_EQ(parent->GetContentExtent().y, 60.0f);
}

// An absolute child stretched between its insets gives up its margins too; a relative offset
// lands on the pixel grid like every other position.
TEST(Layout, AbsoluteMarginsNarrowTheImposedWidthAndRelativeOffsetsSnap)
{
    core::Ref<Node> parent = Make<Node>();
    FixedSize(parent.Get(), 200, 100);
    core::Ref<Node> abs = Make<Node>();
    Style(abs.Get(), [](ComputedStyle& s) {
        s.position = ComputedStyle::kPositionAbsolute;
        s.left = Length::Px(10);
        s.right = Length::Px(10);
        s.height = Length::Px(5);
        // The width left is 200 - 10 - 10 - 4 - 6 = 170, and the left margin adds to the inset,
        // putting the node at x 14.
        s.marginPx[0] = 4; // left
        s.marginPx[2] = 6; // right
    });
    core::Ref<Node> rel = Make<Node>();
    FixedSize(rel.Get(), 20, 20);
    Style(rel.Get(), [](ComputedStyle& s) {
        s.position = ComputedStyle::kPositionRelative;
        s.left = Length::Px(1.25f);
    });
    parent->AddChild(abs.Get());
    parent->AddChild(rel.Get());
    parent->RunLayoutPasses();
    EXPECT_EQ(abs->GetSize().x, 170.0f);
    EXPECT_EQ(abs->GetPosition().x, 14.0f);
    EXPECT_EQ(rel->GetPosition().x, 1.0f);
}

// Finding the node under the pointer lays a dirty tree out first, but not forever.
TEST(Layout, HitTestingRunsAtMostEightLayoutPasses)
{
    core::Ref<Gui> g = Make<Gui>();
    // The cast below has the effect of std::move on this second reference, so `g` keeps its own
    // hold on the Gui for the whole test.
    core::Ref<Gui> handed = g;
    core::Ref<SceneRoot> root = Make<SceneRoot>(static_cast<core::Ref<Gui>&&>(handed));
    FixedSize(root.Get(), 100, 100);
    core::Ref<RestlessNode> n = Make<RestlessNode>();
    root->AddChild(n.Get());
    root->LayoutPass();
    // The pass above already ran this node's layout and left the tree dirty. Zeroing the counter
    // leaves only the passes that the hit test itself starts.
    n->layouts = 0;
    root->GetContext()->NodeAt({1, 1});
    EXPECT_EQ(n->layouts, 8);
}

TEST(Layout, RootLoopStopsAfterEightPasses)
{
    core::Ref<RestlessNode> n = Make<RestlessNode>();
    // Dirtied explicitly, so the first pass does not depend on the state a new node starts in.
    n->InvalidateMeasure();
    n->RunLayoutPasses();
    EXPECT_EQ(n->layouts, 8);
}

TEST(Layout, RightToLeftAndScrollQueries)
{
    core::Ref<Node> n = Make<Node>();
    core::Ref<Node> c = Make<Node>();
    n->AddChild(c.Get());
    EXPECT_FALSE(c->IsRightToLeft());
    // The child has no direction of its own yet and takes the parent's; its own value, set at the
    // end, then overrides the inherited one.
    n->SetDirection(2);
    EXPECT_TRUE(c->IsRightToLeft());
    EXPECT_FALSE(n->HasRightToLeftScroll());
    // Direction alone is not enough for a right-to-left scroller: the query turns true only once
    // the overflow is set too.
    Style(n.Get(), [](ComputedStyle& s) { s.overflowX = 2; });
    EXPECT_TRUE(n->HasRightToLeftScroll());
    c->SetDirection(1);
    EXPECT_FALSE(c->IsRightToLeft());
}

TEST(Layout, ALeafsContentExtentFollowsItsChildrenAndRightToLeftScrolling)
{
    // A node without children has an empty extent, or its content width when it scrolls right
    // to left; a child added covers its box, and once removed the extent is the leaf's again.
    core::Ref<Node> n = Make<Node>();
    FixedSize(n.Get(), 100, 50);
    {
        ScopedStyleApply apply(n.Get());
        n->SetPadding({10, 5, 10, 5});
    }
    n->RunLayoutPasses();
    EXPECT_EQ(n->GetContentExtent().x, 0.0f);
    EXPECT_EQ(n->GetContentExtent().y, 0.0f);
    core::Ref<Node> child = Make<Node>();
    FixedSize(child.Get(), 30, 20);
    n->AddChild(child.Get());
    n->RunLayoutPasses();
    // The extent is the child's box alone; the padding around it is not counted.
    EXPECT_EQ(n->GetContentExtent().x, 30.0f);
    EXPECT_EQ(n->GetContentExtent().y, 20.0f);
    n->RemoveChild(child.Get());
    n->RunLayoutPasses();
    EXPECT_EQ(n->GetContentExtent().x, 0.0f);
    EXPECT_EQ(n->GetContentExtent().y, 0.0f);
    n->SetDirection(2);
    Style(n.Get(), [](ComputedStyle& s) { s.overflowX = 2; });
    // Requested explicitly, so the result does not rest on the direction or style change dirtying
    // the node. The extent then becomes the width inside the padding, 100 - 10 - 10 = 80.
    n->InvalidateLayout();
    n->RunLayoutPasses();
    EXPECT_EQ(n->GetContentExtent().x, 80.0f);
    EXPECT_EQ(n->GetContentExtent().y, 0.0f);
    // Right to left, a 200-wide child overflows to the left; shifted 20 more to the left it no
    // longer reaches the right edge, yet the extent runs to the content's right edge: 80 + 140.
    core::Ref<Node> wide = Make<Node>();
    FixedSize(wide.Get(), 200, 20);
    Style(wide.Get(), [](ComputedStyle& s) {
        s.position = ComputedStyle::kPositionRelative;
        s.left = Length::Px(-20);
    });
    n->AddChild(wide.Get());
    n->RunLayoutPasses();
    // The content's right edge is at 10 + 80 = 90. A 200-wide child aligned to it starts at -110,
    // and the offset of -20 moves it to -130. From there to 90 is the extent of 220.
    EXPECT_EQ(wide->GetPosition().x, -130.0f);
    EXPECT_EQ(n->GetContentExtent().x, 220.0f);
}

TEST(Layout, LengthResolveTable)
{
    struct Case
    {
        Length l;
        f32 base;
        bool resolved;
        f32 value;
    };
    // Pixels resolve whatever the base, while percentages need one that is not negative. Kind 7
    // adds both parts, 10 + 25% of 200 = 60, and with base -5 the whole length stays unresolved,
    // pixels included. The value in unresolved rows is not compared.
    const Case cases[] = {{Length::Px(7), -1, true, 7},     {Length::Percent(50), 200, true, 100},
                          {Length::Percent(50), -1, false, 0}, {{7, 10, 25}, 200, true, 60},
                          {{7, 10, 25}, -5, false, 0},       {Length::Auto(), 100, false, 0},
                          {{4, 10, 0}, 100, false, 0}};
    for (const Case& c : cases)
    {
        ResolvedLength r = c.l.Resolve(c.base);
        EXPECT_EQ(r.resolved, c.resolved);
        if (c.resolved)
        {
            EXPECT_FLOAT_EQ(r.value, c.value);
        }
    }
}

TEST(Layout, InvalidateMeasureTreeReachesEveryDescendant)
{
    core::Ref<Node> a = Make<Node>();
    core::Ref<Node> b = Make<Node>();
    core::Ref<Node> c = Make<Node>();
    a->AddChild(b.Get());
    b->AddChild(c.Get());
    a->RunLayoutPasses();
    // Puts an entry in the grandchild's cache, so the count of 0 below shows that the invalidation
    // cleared it. Measuring must not dirty the node, or the assertion that follows would stop the
    // test.
    c->Measure(WithMax(10));
    ASSERT_FALSE(c->NeedsLayout());
    a->InvalidateMeasureTree();
    EXPECT_TRUE(c->NeedsLayout());
    EXPECT_EQ(c->GetMeasureCacheCount(), 0);
    EXPECT_TRUE(a->NeedsLayout());
}

// A leaf's layout sets its content extent and keeps its scroll offset in range: an offset given
// before the layout is brought back into the leaf's (empty) range, a right-to-left scroller's
// extent is its content width, and a leaf with nothing to change keeps what it has.
TEST(Layout, ALeafLaysOutItsExtentAndScrollRange)
{
    struct Case
    {
        const char* what;
        Float2 offsetBefore;
        bool rightToLeftScroll;
        Float2 extent;
    };
    // The leaf is 30 wide without padding, so even the right-to-left extent of 30 just fills it
    // and leaves nothing to scroll. Every offset, the negative one included, must end at 0.
    const Case cases[] = {
        {"nothing to change", {0, 0}, false, {0, 0}},
        {"an offset given before the layout", {5, 3}, false, {0, 0}},
        {"a right-to-left scroller", {0, 0}, true, {30, 0}},
        {"a right-to-left scroller with an offset", {-4, 2}, true, {30, 0}},
    };
    for (const Case& c : cases)
    {
        core::Ref<Node> parent = Make<Node>();
        core::Ref<Node> leaf = Make<Node>();
        FixedSize(parent.Get(), 100, 50);
        FixedSize(leaf.Get(), 30, 20);
        Style(leaf.Get(), [](ComputedStyle& s) { s.overflowX = s.overflowY = 2; });
        if (c.rightToLeftScroll)
            leaf->SetDirection(2);
        parent->AddChild(leaf.Get());
        // Set while the leaf has not been laid out, so it is the layout pass that has to pull the
        // offset back into range.
        leaf->SetScrollOffset(c.offsetBefore);
        parent->RunLayoutPasses();
        EXPECT_EQ(leaf->GetContentExtent().x, c.extent.x) << c.what;
        EXPECT_EQ(leaf->GetContentExtent().y, c.extent.y) << c.what;
        EXPECT_EQ(leaf->GetScrollOffset().x, 0.0f) << c.what;
        EXPECT_EQ(leaf->GetScrollOffset().y, 0.0f) << c.what;
        // Laid out again with nothing changed, it keeps the same.
        leaf->InvalidateLayout();
        parent->RunLayoutPasses();
        EXPECT_EQ(leaf->GetContentExtent().x, c.extent.x) << c.what << " again";
        EXPECT_EQ(leaf->GetScrollOffset().x, 0.0f) << c.what << " again";
    }
}

// Margins and padding take their percentages only of a positive base; a percentage on any one side
// sends the four sides through the percentage arithmetic, the others keeping their pixels.
TEST(Layout, MarginsAndPaddingTakePercentagesOfAPositiveBase)
{
    struct Case
    {
        const char* name;
        int percentSide; // -1: none
        f32 base;
        f32 expected[4]; // left, top, right, bottom
    };
    // One base serves all four sides, vertical ones included: left is 1 + 10% of 200 = 21, bottom
    // is 4 + 20 = 24. At base 0 or -1 the pixels stand alone.
    const Case cases[] = {
        {"pixels only", -1, 200, {1, 2, 3, 4}},
        {"left percentage", 0, 200, {21, 2, 3, 4}},
        {"bottom percentage", 3, 200, {1, 2, 3, 24}},
        {"percentage at base 0", 3, 0, {1, 2, 3, 4}},
        {"percentage at no base", 2, -1, {1, 2, 3, 4}},
    };
    for (const Case& c : cases)
    {
        f32 percent[4] = {0, 0, 0, 0};
        if (c.percentSide >= 0)
            percent[c.percentSide] = 10;
        core::Ref<Node> n = Make<Node>();
        Style(n.Get(), [&](ComputedStyle& s) {
            for (int i = 0; i < 4; ++i)
            {
                // Each side gets a different pixel value, so mixed-up sides would fail the
                // comparison.
                s.marginPx[i] = static_cast<f32>(i + 1);
                s.marginPercent[i] = percent[i];
            }
        });
        n->SetPadding({1, 2, 3, 4}, {percent[0], percent[1], percent[2], percent[3]});
        // Padding reads a base stored on the node, so it must be set before GetPadding; margins
        // receive theirs as an argument at each call.
        n->SetPaddingPercentBase(c.base);
        const Insets m = n->ResolveMargins(c.base);
        const Insets p = n->GetPadding();
        const f32 margins[4] = {m.left, m.top, m.right, m.bottom};
        const f32 padding[4] = {p.left, p.top, p.right, p.bottom};
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(margins[i], c.expected[i]) << c.name << " margin " << i;
            EXPECT_EQ(padding[i], c.expected[i]) << c.name << " padding " << i;
        }
    }
}
