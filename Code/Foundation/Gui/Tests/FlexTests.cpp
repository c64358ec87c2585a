/*
 * Lays out small node trees and compares the resulting positions and sizes with numbers worked out
 * by hand. Row builds most of the simple rows from item specs, and the other tests style their own
 * trees. Changing a style or padding after a layout needs another RunLayoutPasses before results
 * are read. The last part tests the layout's helpers directly: length resolution, minima, maxima
 * and rounding are compared bit for bit with a reference implementation.
 */
#include "LayoutEngine.h"
#include "TestGui.h"

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

using namespace gui;
using namespace guitest;

namespace
{
    // One flex item for Row. The defaults give an item 100 wide that shrinks but does not grow, so
    // {} in a list stands for that item.
    struct ItemSpec
    {
        f32 width = 100;
        f32 grow = 0;
        f32 shrink = 1;
        f32 minWidth = -1; // < 0: none
        f32 maxWidth = -1; // < 0: none
        u8 overflowX = 0;
        f32 padding = 0;
    };

    // Builds a row of 20-high items, lays it out and returns the container. The items are appended
    // to the caller's array, so an array used before must be cleared first or the indices will
    // point at old items.
    core::Ref<Node> Row(f32 width, u8 direction, u8 wrap, std::initializer_list<ItemSpec> specs,
                        core::Array<core::Ref<Node>>* items)
    {
        core::Ref<Node> c = Make<Node>();
        Style(c.Get(), [&](ComputedStyle& s) {
            s.width = Length::Px(width);
            s.flexDirection = direction;
            s.flexWrap = wrap;
            s.alignItems = 1;
        });
        for (const ItemSpec& spec : specs)
        {
            core::Ref<Node> it = Make<Node>();
            Style(it.Get(), [&](ComputedStyle& s) {
                s.width = Length::Px(spec.width);
                s.height = Length::Px(20);
                s.flexGrow = spec.grow;
                s.flexShrink = spec.shrink;
                // A negative value leaves the style's own default in place, which differs from an
                // explicit minimum of 0.
                if (spec.minWidth >= 0)
                    s.minWidth = Length::Px(spec.minWidth);
                if (spec.maxWidth >= 0)
                    s.maxWidth = Length::Px(spec.maxWidth);
                s.overflowX = spec.overflowX;
            });
            // The padding goes on the left and right, so it counts twice in the item's width.
            it->SetPadding({spec.padding, 0, spec.padding, 0});
            c->AddChild(it.Get());
            items->PushBack(it);
        }
        c->RunLayoutPasses();
        return c;
    }
} // namespace

// Three items of 100 need 300. A line up to half a unit short still holds them: 299.6 keeps the
// third at x 200, while 250 sends it to the next line at y 20.
TEST(Flex, WrapKeepsHalfUnitTolerance)
{
    struct Case
    {
        f32 width;
        f32 thirdX, thirdY;
        f32 rightPadding = 0; // leaves a content width off the pixel grid
    };
    // The last two rows reach the fractional width through padding: 300 less 0.4 leaves 299.6 and
    // stays on one line, 300 less 0.6 leaves 299.4 and wraps.
    const Case cases[] = {{250, 0, 20}, {299.6f, 200, 0}, {300, 200, 0, 0.4f}, {300, 0, 20, 0.6f}};
    for (const Case& c : cases)
    {
        core::Array<core::Ref<Node>> items;
        core::Ref<Node> row = Row(c.width, 0, 1, {{}, {}, {}}, &items);
        if (c.rightPadding > 0)
        {
            row->SetPadding({0, 0, c.rightPadding, 0});
            // Row has already laid the tree out, so the new padding needs another pass.
            row->RunLayoutPasses();
        }
        EXPECT_EQ(items[1]->GetPosition().x, 100.0f) << c.width;
        EXPECT_EQ(items[2]->GetPosition().x, c.thirdX) << c.width;
        EXPECT_EQ(items[2]->GetPosition().y, c.thirdY) << c.width;
    }
}

// Free space is shared by grow factor, and a shortfall by shrink factor times base width. An item
// that reaches its minimum is frozen there, and the others take up the rest.
TEST(Flex, GrowShrinkAndFreezing)
{
    struct Case
    {
        const char* name;
        f32 width;
        ItemSpec a, b;
        f32 wa, wb;
    };
    // Grow: 290 leaves 90 free, split 30 and 60. Shrink: 60 too much is split 2 to 1 by width, so
    // 200 loses 40 and 100 loses 20. Freeze: the first would fall to 160 but stops at 180, leaving
    // 60 for the second. With a maximum of 110 the first loses 20 of its 130, and the second stays
    // at 160. The scroller can go no lower than its padding, 4 + 4 = 8.
    const Case cases[] = {
        {"grow", 290, {100, 1, 1, -1}, {100, 2, 1, -1}, 130, 160},
        {"shrink", 240, {200, 0, 1, 0}, {100, 0, 1, 0}, 160, 80},
        {"freeze", 240, {200, 0, 1, 180}, {100, 0, 1, 0}, 180, 60},
        {"no shrink", 240, {200, 0, 0, 0}, {100, 0, 1, 0}, 200, 40},
        {"max cuts without redistributing", 290, {100, 1, 1, -1, 110}, {100, 2, 1, -1}, 110, 160},
        {"scroller shrinks to its insets", 100, {200, 0, 1, -1, -1, 2, 4}, {100, 0, 0, 0}, 8, 100},
    };
    for (const Case& c : cases)
    {
        core::Array<core::Ref<Node>> items;
        core::Ref<Node> row = Row(c.width, 0, 0, {c.a, c.b}, &items);
        EXPECT_FLOAT_EQ(items[0]->GetSize().x, c.wa) << c.name;
        EXPECT_FLOAT_EQ(items[1]->GetSize().x, c.wb) << c.name;
        // The second item must start where the first ends, so the first one's final width also
        // decides this position.
        EXPECT_FLOAT_EQ(items[1]->GetPosition().x, c.wa) << c.name;
    }
}

// In a reversed row the first item sits at the right edge, 300 - 100 = 200, and the next goes to
// its left at 150. Reversed wrapping stacks lines upwards, so the first line lands at y 20 and the
// wrapped third item at 0.
TEST(Flex, ReverseAndWrapReverse)
{
    core::Array<core::Ref<Node>> items;
    core::Ref<Node> rev = Row(300, 2, 0, {{100}, {50}}, &items);
    EXPECT_EQ(items[0]->GetPosition().x, 200.0f);
    EXPECT_EQ(items[1]->GetPosition().x, 150.0f);

    items.Clear();
    core::Ref<Node> wr = Row(250, 0, 2, {{}, {}, {}}, &items);
    EXPECT_EQ(items[2]->GetPosition().y, 0.0f);
    EXPECT_EQ(items[0]->GetPosition().y, 20.0f);
    EXPECT_EQ(items[1]->GetPosition().y, 20.0f);
    // The container has no height of its own, so it takes the two lines of 20.
    EXPECT_EQ(wr->GetSize().y, 40.0f);
}

// An empty container measures to zero. Without a direction set, children stack downwards: the
// width is the widest child's, 30, and the height the sum, 10 + 15.
TEST(Flex, EmptyContainerAndDefaultColumn)
{
    core::Ref<Node> empty = Make<Node>();
    Float2 size = empty->Measure(LayoutConstraints());
    EXPECT_EQ(size.x, 0.0f);
    EXPECT_EQ(size.y, 0.0f);

    core::Ref<Node> column = Make<Node>();
    core::Ref<Node> a = Make<Node>();
    core::Ref<Node> b = Make<Node>();
    FixedSize(a.Get(), 30, 10);
    FixedSize(b.Get(), 20, 15);
    column->AddChild(a.Get());
    column->AddChild(b.Get());
    column->RunLayoutPasses();
    EXPECT_EQ(b->GetPosition().y, 10.0f);
    EXPECT_EQ(column->GetSize().x, 30.0f);
    EXPECT_EQ(column->GetSize().y, 25.0f);
    EXPECT_EQ(a->GetSize().x, 30.0f); // stretch of a fixed-width item keeps its width
}

// Checks how free space becomes an offset before the first item and a gap between items. Negative
// free space, meaning overflow, is passed in too.
TEST(Flex, DistributeTable)
{
    struct Case
    {
        u8 mode;
        f32 free;
        usize count;
        f32 lead, between;
    };
    // Mode 3 puts 90 into the 3 gaps between 4 items, and with a single item must avoid dividing
    // by no gaps. Mode 2 halves the space, so -20 starts at -10. Mode 4 gives each of 3 items 30,
    // half of it in front: 15. Mode 5 counts the ends as full gaps: 90 over 3 is 30. Modes 0 and 6
    // add nothing.
    const Case cases[] = {{3, 90, 1, 0, 0},  {3, 90, 4, 0, 30},    {2, -20, 3, -10, 0}, {1, -20, 3, -20, 0},
                          {4, 90, 3, 15, 30}, {5, 90, 2, 30, 30}, {0, 90, 3, 0, 0},    {6, 90, 3, 0, 0}};
    for (const Case& c : cases)
    {
        // Both start at -1, so Distribute has to write the zeros as well.
        f32 lead = -1, between = -1;
        LayoutEngine::Distribute(c.mode, c.free, c.count, &lead, &between);
        EXPECT_FLOAT_EQ(lead, c.lead) << int(c.mode);
        EXPECT_FLOAT_EQ(between, c.between) << int(c.mode);
    }
}

// A lone line in a container of fixed height is as tall as the container, not as its items. The
// 20-high item is centred at (60 - 20) / 2 = 20.
TEST(Flex, SingleBoundedLineCentresInTheContainer)
{
    core::Ref<Node> c = Make<Node>();
    Style(c.Get(), [](ComputedStyle& s) {
        s.width = Length::Px(100);
        s.height = Length::Px(60);
        s.flexDirection = 0;
        s.alignItems = 3;
        s.alignContent = 2;
    });
    core::Ref<Node> it = Make<Node>();
    FixedSize(it.Get(), 20, 20);
    c->AddChild(it.Get());
    c->RunLayoutPasses();
    EXPECT_EQ(it->GetPosition().y, 20.0f);

    core::Ref<Node> stretched = Make<Node>();
    // No height is set, which leaves the item free to be stretched to the full 60.
    Style(stretched.Get(), [](ComputedStyle& s) { s.width = Length::Px(10); });
    Style(c.Get(), [](ComputedStyle& s) { s.alignItems = 4; });
    c->AddChild(stretched.Get());
    c->RunLayoutPasses();
    EXPECT_EQ(stretched->GetSize().y, 60.0f);
}

TEST(Flex, ManyAndFewChildrenNestedAreAllPlaced)
{
    // A wrapping row of containers, each a row of two items: the outer lists outgrow a small
    // call's room while every inner call lays out inside its own; every item lands on the grid.
    for (int count : {3, 9, 40})
    {
        // Each cell is two leaves of 25, so 50 wide, and six cells fill the 300. The second leaf
        // is 21 high and sets the line height. Cell 8 is therefore at x 50 * 2 = 100 and y 21 * 1
        // = 21.
        core::Ref<Node> outer = Make<Node>();
        Style(outer.Get(), [](ComputedStyle& s) {
            s.width = Length::Px(300);
            s.flexDirection = 0;
            s.flexWrap = 1;
            s.alignItems = 1;
        });
        core::Array<core::Ref<Node>> cells, leaves;
        for (int i = 0; i < count; ++i)
        {
            core::Ref<Node> cell = Make<Node>();
            Style(cell.Get(), [](ComputedStyle& s) {
                s.flexDirection = 0;
                s.alignItems = 1;
                s.flexShrink = 0;
            });
            for (int k = 0; k < 2; ++k)
            {
                core::Ref<Node> leaf = Make<Node>();
                FixedSize(leaf.Get(), 25.0f, 20.0f + static_cast<f32>(k));
                cell->AddChild(leaf.Get());
                leaves.PushBack(leaf);
            }
            outer->AddChild(cell.Get());
            cells.PushBack(cell);
        }
        outer->RunLayoutPasses();
        for (int i = 0; i < count; ++i)
        {
            const Node* cell = cells[static_cast<usize>(i)].Get();
            EXPECT_EQ(cell->GetPosition().x, 50.0f * static_cast<f32>(i % 6)) << count << " " << i;
            EXPECT_EQ(cell->GetPosition().y, 21.0f * static_cast<f32>(i / 6)) << count << " " << i;
            EXPECT_EQ(cell->GetSize().x, 50.0f) << count << " " << i;
            // Leaves are stored in pairs, so 2 * i + 1 is the second leaf of cell i. Its position
            // is relative to its cell, which is why it is 25 in each of them.
            EXPECT_EQ(leaves[static_cast<usize>(2 * i + 1)]->GetPosition().x, 25.0f) << count << " " << i;
            EXPECT_EQ(leaves[static_cast<usize>(2 * i + 1)]->GetSize().y, 21.0f) << count << " " << i;
        }
    }
}

// The layout's in-line length resolution gives what Length::Resolve gives, bit for bit, for every
// kind at missing, zero, fractional and large bases.
TEST(Flex, InLineLengthResolutionMatchesLengthResolve)
{
    const Length lengths[] = {Length::Auto(), Length::Px(12.5f), Length::Percent(33.3f), Length{Length::kPxPercent, 7.25f, 41.7f},
                              Length::None(), Length{Length::kFitContent, 3, 0}, Length{Length::kMinContent, 3, 0},
                              Length{Length::kMaxContent, 3, 0}};
    std::vector<f32> bases = {-1.0f, 0.0f, 0.1f, 97.3f, 1280.0f, kUnbounded};
    // Adds fractional bases from 0.7 up to about 209.3, where a different order of operations
    // would show in the last bits.
    for (int k = 1; k < 300; ++k)
        bases.push_back(static_cast<f32>(k) * 0.7f);
    for (const Length& l : lengths)
        for (f32 base : bases)
        {
            const ResolvedLength want = l.Resolve(base);
            const ResolvedLength got = ResolveLength(l, base);
            EXPECT_EQ(got.resolved, want.resolved) << int(l.kind) << " at " << base;
            // Comparing bits tells 0 from -0, which == would not. The value must match even where
            // the length is unresolved.
            EXPECT_EQ(std::bit_cast<u32>(got.value), std::bit_cast<u32>(want.value)) << int(l.kind) << " at " << base;
        }
}

// The layout's in-line minima and maxima give what the C library's fminf and fmaxf give, bit for
// bit, for every pair of signed zeros, numbers, infinities and NaNs, in both orders.
TEST(Flex, InLineMinimaAndMaximaMatchTheLibrary)
{
    // Called through pointers: the compiler folds calls on constants by rules of its own for zeros.
    f32 (*volatile libraryMin)(f32, f32) = &::fminf;
    f32 (*volatile libraryMax)(f32, f32) = &::fmaxf;
    const f32 inf = std::numeric_limits<f32>::infinity(), nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 values[] = {0.0f, -0.0f, 1.0f, -1.0f, 36.0f, 1e30f, inf, -inf, nan};
    // A NaN on both sides counts as equal whatever its bits, since == is false for NaN. Other
    // values must match in their bits, so 0 and -0 differ.
    auto same = [](f32 x, f32 y) { return (x != x && y != y) || std::bit_cast<u32>(x) == std::bit_cast<u32>(y); };
    for (f32 x : values)
        for (f32 y : values)
        {
            EXPECT_TRUE(same(LeastOf(x, y), libraryMin(x, y))) << x << " " << y;
            EXPECT_TRUE(same(GreatestOf(x, y), libraryMax(x, y))) << x << " " << y;
        }
}

// The in-line rounding of arranged edges gives what the C library's roundf gives, bit for bit: the
// halves on both sides of zero, the largest fractional floats, signed zeros, subnormals, whole
// values from 2^23 up, infinities and NaNs, and a stride through every bit pattern.
TEST(Flex, InLineRoundingMatchesTheLibrary)
{
    f32 (*volatile libraryRound)(f32) = &::roundf;
    const f32 inf = std::numeric_limits<f32>::infinity(), nan = std::numeric_limits<f32>::quiet_NaN();
    // 0.49999997 is the float just below 0.5. Adding 0.5 and cutting off the fraction would give 1
    // for it, because the sum rounds up to 1, while the right answer is 0. 8388607.5 is the
    // largest float that still has a fraction.
    std::vector<f32> values = {0.0f, -0.0f, 0.5f, -0.5f, 1.5f, -1.5f, 2.5f, -2.5f, 0.49999997f, -0.49999997f,
                               std::nextafter(0.5f, 1.0f), std::nextafter(1.5f, 1.0f), 8388607.5f, -8388607.5f,
                               8388608.0f, -8388608.0f, 16777217.0f, 1e30f, -1e30f, inf, -inf, nan,
                               std::numeric_limits<f32>::denorm_min(), -std::numeric_limits<f32>::denorm_min(),
                               std::numeric_limits<f32>::min(), std::numeric_limits<f32>::max()};
    // The counter is 64 bits wide because a 32-bit one would wrap before it reached 2^32 and the
    // loop would never end. The step of 7919 keeps the run to about 542,000 values.
    for (u64 bits = 0; bits < (u64{1} << 32); bits += 7919)
        values.push_back(std::bit_cast<f32>(static_cast<u32>(bits)));
    for (f32 v : values)
    {
        const f32 got = RoundHalfAway(v), want = libraryRound(v);
        EXPECT_TRUE((got != got && want != want) || std::bit_cast<u32>(got) == std::bit_cast<u32>(want))
            << v << " gives " << got << ", the library " << want;
    }
}

// An item whose size is fixed in both directions keeps its cross size whatever main size the line
// gives it; one of auto height is measured again at its final main size, where a row no longer
// bounds its height by the line's, so its cross size comes from its content.
TEST(Flex, FinalCrossSizeOfFixedAndContentSizedItems)
{
    struct Case
    {
        const char* name;
        u8 direction;
        f32 width, height, grow, shrink;
        Float2 expected;
    };
    // A negative width or height in the table stands for an auto length.
    const f32 kAuto = -1.0f;
    // The fixed row items go from 50 or 400 to 300 and keep their height of 20. The auto-height
    // ones take the content's 260 although the container is 200 high. In the column the main size
    // is the height, so 40 grows to 200 and the width stays 30.
    const Case cases[] = {
        {"fixed row item grown", 0, 50, 20, 1, 0, {300, 20}},
        {"fixed row item shrunk", 0, 400, 20, 0, 1, {300, 20}},
        {"row item of auto height over the line", 0, 50, kAuto, 0, 0, {50, 260}},
        {"row item of auto height over the line grown", 0, 50, kAuto, 1, 0, {300, 260}},
        {"fixed column item grown", 1, 30, 40, 1, 0, {30, 200}},
    };
    for (const Case& c : cases)
    {
        core::Ref<Node> container = Make<Node>();
        Style(container.Get(), [&](ComputedStyle& s) {
            s.width = Length::Px(300);
            s.height = Length::Px(200);
            s.flexDirection = c.direction;
            // The items must not be stretched across the line, or the container's 200 would
            // replace the cross size under test.
            s.alignItems = 1;
        });
        core::Ref<Node> item = Make<Node>();
        Style(item.Get(), [&](ComputedStyle& s) {
            s.width = c.width >= 0 ? Length::Px(c.width) : Length::Auto();
            s.height = c.height >= 0 ? Length::Px(c.height) : Length::Auto();
            s.flexGrow = c.grow;
            s.flexShrink = c.shrink;
        });
        // Content taller than the line.
        core::Ref<Node> content = Make<Node>();
        Style(content.Get(), [&](ComputedStyle& s) {
            s.width = Length::Px(10);
            s.height = Length::Px(260);
            // Keeps the content at 260 when its item is laid out in less room, so the item's
            // height can be traced to it.
            s.flexShrink = 0;
        });
        item->AddChild(content.Get());
        container->AddChild(item.Get());
        container->RunLayoutPasses();
        EXPECT_EQ(item->GetSize().x, c.expected.x) << c.name;
        EXPECT_EQ(item->GetSize().y, c.expected.y) << c.name;
    }
}
