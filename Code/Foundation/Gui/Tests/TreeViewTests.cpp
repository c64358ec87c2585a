// The tree view: its display rows flattened from a model (depth first, into expanded rows only,
// safe on cyclic and very deep models), the parent and subtree relations and the arrow keys.

#include "Gui/Widgets/TreeView.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    // "text@depth" of every row, joined by spaces, with a '+' on rows that have children.
    std::string Listing(const gui::TreeModel& model, const core::Array<gui::VisibleTreeRow>& rows)
    {
        std::string out;
        for (const gui::VisibleTreeRow& row : rows)
        {
            const core::StringView text = model.NodeText(static_cast<i32>(row.key));
            out += (out.empty() ? "" : " ") + std::string(text.Data(), text.Size()) + "@" + std::to_string(row.depth) +
                   (row.hasChildren ? "+" : "");
        }
        return out;
    }

    // A B(B1 B2(B2a)) C(C1)
    struct SampleTree
    {
        gui::TreeModel model;
        i32 a, b, b1, b2, b2a, c, c1;
        SampleTree()
        {
            a = model.AddNode(-1, "A");
            b = model.AddNode(-1, "B");
            b1 = model.AddNode(b, "B1");
            b2 = model.AddNode(b, "B2");
            b2a = model.AddNode(b2, "B2a");
            c = model.AddNode(-1, "C");
            c1 = model.AddNode(c, "C1");
        }
    };

    gui::TreeKeySet Keys(std::initializer_list<i64> keys)
    {
        gui::TreeKeySet set;
        for (i64 k : keys)
            set.InsertOrAssign(k, u8(1));
        return set;
    }

    // Every row has one child, the same row again (same key): a model that cycles to itself.
    class SelfLoopModel final : public gui::ListModel
    {
    public:
        u64 RowCount(const gui::ModelIndex&) const override { return 2; }
        u64 ColumnCount() const override { return 1; }
        gui::ModelValue Data(const gui::ModelIndex&, u32) const override { return gui::ModelValue(); }
        gui::ModelIndex Index(i32 row, i32 column, const gui::ModelIndex&) const override { return {row, column, row}; }
        gui::ModelIndex Parent(const gui::ModelIndex&) const override { return {}; }
    };

    // An endless chain: row 0 under node d is node d + 1, a fresh key at every level.
    class EndlessChainModel final : public gui::ListModel
    {
    public:
        u64 RowCount(const gui::ModelIndex&) const override { return 1; }
        u64 ColumnCount() const override { return 1; }
        gui::ModelValue Data(const gui::ModelIndex&, u32) const override { return gui::ModelValue(); }
        gui::ModelIndex Index(i32 row, i32 column, const gui::ModelIndex& parent) const override
        {
            return {row, column, parent.IsValid() ? parent.id + 1 : 0};
        }
    };

    // Every key of an endless chain is expanded: answers Contains for any key.
    gui::TreeKeySet AllKeysUpTo(i64 last)
    {
        gui::TreeKeySet set;
        for (i64 k = 0; k <= last; ++k)
            set.Insert(k, u8(1));
        return set;
    }
} // namespace

TEST(TreeRows, FlattenEntersOnlyExpandedRows)
{
    SampleTree tree;
    core::Array<gui::VisibleTreeRow> rows;
    core::HashMap<i64, i32> rowOfKey;
    const struct
    {
        gui::TreeKeySet expanded;
        const char* listing;
    } cases[] = {
        {Keys({}), "A@0 B@0+ C@0+"},
        {Keys({tree.b}), "A@0 B@0+ B1@1 B2@1+ C@0+"},
        {Keys({tree.b, tree.b2, tree.c}), "A@0 B@0+ B1@1 B2@1+ B2a@2 C@0+ C1@1"},
        // An expanded row under a collapsed one stays hidden; a leaf's key does nothing.
        {Keys({tree.b2, tree.a}), "A@0 B@0+ C@0+"},
    };
    for (const auto& c : cases)
    {
        gui::FlattenTreeRows(tree.model, c.expanded, rows, rowOfKey);
        EXPECT_EQ(Listing(tree.model, rows), c.listing);
        EXPECT_EQ(rowOfKey.Size(), rows.Size());
        for (usize r = 0; r < rows.Size(); ++r)
            EXPECT_EQ(*rowOfKey.Find(rows[r].key), static_cast<i32>(r));
    }
    // A key listed no more loses its row.
    EXPECT_EQ(rowOfKey.Find(static_cast<i64>(tree.b2a)), nullptr);
}

TEST(TreeRows, CyclicModelListsEachKeysChildrenOnce)
{
    SelfLoopModel model;
    core::Array<gui::VisibleTreeRow> rows;
    core::HashMap<i64, i32> rowOfKey;
    gui::FlattenTreeRows(model, Keys({0, 1}), rows, rowOfKey);
    // Top 0 (entered: 0 1 below it, 1 entered: 0 1 below it), top 1 (already entered).
    std::string listing;
    for (const gui::VisibleTreeRow& row : rows)
        listing += std::to_string(row.key) + "@" + std::to_string(row.depth) + " ";
    EXPECT_EQ(listing, "0@0 0@1 1@1 0@2 1@2 1@0 ");
    // A key met twice maps to its last row.
    EXPECT_EQ(*rowOfKey.Find(i64(0)), 3);
    EXPECT_EQ(*rowOfKey.Find(i64(1)), 5);
}

TEST(TreeRows, DeepChainsStopAtTheDepthCap)
{
    core::Array<gui::VisibleTreeRow> rows;
    core::HashMap<i64, i32> rowOfKey;
    // A model chain of 100,000 nodes, every one expanded: the walk needs no stack of that depth.
    gui::TreeModel chain;
    gui::TreeKeySet expanded;
    i32 parent = -1;
    for (i32 i = 0; i < 100000; ++i)
    {
        parent = chain.AddNode(parent, "n");
        expanded.Insert(static_cast<i64>(parent), u8(1));
    }
    gui::FlattenTreeRows(chain, expanded, rows, rowOfKey);
    ASSERT_EQ(rows.Size(), static_cast<usize>(gui::kMaxTreeDepth));
    EXPECT_EQ(rows.Back().depth, gui::kMaxTreeDepth - 1);
    EXPECT_TRUE(rows.Back().hasChildren);

    EndlessChainModel endless;
    gui::FlattenTreeRows(endless, AllKeysUpTo(2 * gui::kMaxTreeDepth), rows, rowOfKey);
    EXPECT_EQ(rows.Size(), static_cast<usize>(gui::kMaxTreeDepth));
    EXPECT_EQ(rows.Back().key, gui::kMaxTreeDepth - 1);
}

TEST(TreeRows, ParentAndSubtree)
{
    SampleTree tree;
    core::Array<gui::VisibleTreeRow> rows;
    core::HashMap<i64, i32> rowOfKey;
    // 0 A, 1 B, 2 B1, 3 B2, 4 B2a, 5 C, 6 C1
    gui::FlattenTreeRows(tree.model, Keys({tree.b, tree.b2, tree.c}), rows, rowOfKey);
    const i32 parents[] = {-1, -1, 1, 1, 3, -1, 5};
    for (i32 r = 0; r < 7; ++r)
        EXPECT_EQ(gui::TreeParentRow(rows.AsSpan(), r), parents[r]) << r;
    EXPECT_EQ(gui::TreeParentRow(rows.AsSpan(), 7), -1);
    EXPECT_EQ(gui::TreeParentRow(rows.AsSpan(), -1), -1);

    const struct
    {
        i32 row, ancestor;
        bool inside;
    } cases[] = {{2, 1, true}, {4, 1, true}, {4, 3, true}, {5, 1, false}, {1, 1, false},
                 {0, 1, false}, {6, 5, true}, {3, 2, false}, {9, 1, false}, {2, -1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(gui::IsInTreeSubtree(rows.AsSpan(), c.row, c.ancestor), c.inside) << c.row << " in " << c.ancestor;
}

TEST(TreeRows, ArrowKeySteps)
{
    SampleTree tree;
    core::Array<gui::VisibleTreeRow> rows;
    core::HashMap<i64, i32> rowOfKey;
    // 0 A, 1 B (expanded), 2 B1, 3 B2 (collapsed), 4 C (collapsed)
    const gui::TreeKeySet expanded = Keys({tree.b});
    gui::FlattenTreeRows(tree.model, expanded, rows, rowOfKey);
    using Kind = gui::TreeKeyStep::Kind;
    const struct
    {
        i32 current, direction;
        Kind kind;
        i32 target;
    } cases[] = {
        {1, -1, Kind::Collapse, -1}, // left on an expanded parent collapses it
        {2, -1, Kind::Move, 1},      // left on a child moves to its parent
        {0, -1, Kind::None, -1},     // left on a top-level leaf: the item view's key
        {4, -1, Kind::None, -1},     // left on a collapsed top-level parent too
        {0, 1, Kind::None, -1},      // right on a leaf does nothing
        {3, 1, Kind::Expand, -1},    // right on a collapsed parent expands it
        {1, 1, Kind::Move, 2},       // right on an expanded one moves to its first child
        {1, 0, Kind::None, -1},      {5, 1, Kind::None, -1}, {-1, -1, Kind::None, -1},
    };
    for (const auto& c : cases)
    {
        const gui::TreeKeyStep step = gui::TreeArrowKeyStep(rows.AsSpan(), expanded, c.current, c.direction);
        EXPECT_EQ(step.kind, c.kind) << c.current << " " << c.direction;
        EXPECT_EQ(step.target, c.target) << c.current << " " << c.direction;
    }
}
