// The tree view: its display rows flattened from a model (depth first, into expanded rows only,
// safe on cyclic and very deep models), the parent and subtree relations and the arrow keys; the
// view in the harness: nested markup, keys, the arrow, collapsing around the current row.

#include "GuiHarness.h"

#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/RecordingCanvas.h"
#include "Gui/Widgets/TreeView.h"
#include "Gui/Widgets/Tweens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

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

namespace
{
    // A tree built from markup in a harness:
    //   A, B (expanded: B1, B2 (B2a)), C (icon)
    struct TreeFixture
    {
        TreeFixture() : h(400, 300)
        {
            gui::RegisterGuiElementTypes();
            gui::MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, gui::LengthContext{16, 16, 0, 0, 0, 0});
            core::Ref<gui::Node> built = builder.Build(
                "<TreeView><TreeItem text='A'/><TreeItem text='B' expanded='true'><TreeItem text='B1'/>"
                "<TreeItem text='B2'><TreeItem text='B2a'/></TreeItem><Label text='dropped'/></TreeItem>"
                "<TreeItem text='C' icon='c.png' icon-class='doc'/></TreeView>");
            view = core::Ref<gui::TreeView>(core::Cast<gui::TreeView>(static_cast<core::Object*>(built.Get())));
            if (!view)
                return;
            guitest::Place(view.Get(), 0, 0, 300, 200);
            h.root->AddChild(view.Get());
            view->SetOnSelectionChanged([this](const gui::ModelIndex&) { ++changes; });
            h.Layout();
            view->Focus();
        }

        // "text@depth" of every display row, '*' marking the current one.
        std::string Rows()
        {
            std::string out;
            for (i32 r = 0; r < view->GetRowCount(); ++r)
                out += (out.empty() ? "" : " ") + guitest::Str(view->GetRowText(r)) + "@" + std::to_string(view->RowDepth(r)) +
                       (r == view->GetCurrentRow() ? "*" : "");
            return out;
        }
        i32 RowOf(const char* text)
        {
            for (i32 r = 0; r < view->GetRowCount(); ++r)
                if (guitest::Str(view->GetRowText(r)) == text)
                    return r;
            return -1;
        }
        gui::TreeRowContent* Content(i32 row)
        {
            gui::ItemRow* item = view->FindActiveRow(row);
            return item != nullptr ? core::Cast<gui::TreeRowContent>(static_cast<core::Object*>(item->GetCell())) : nullptr;
        }

        guitest::GuiHarness h;
        core::Ref<gui::TreeView> view;
        i32 changes = 0;
    };
} // namespace

TEST(TreeView, NestedMarkupBecomesNestedNodes)
{
    TreeFixture f;
    ASSERT_TRUE(f.view);
    EXPECT_EQ(f.Rows(), "A@0 B@0 B1@1 B2@1 C@0");
    ASSERT_NE(f.view->GetOwnModel(), nullptr);
    EXPECT_EQ(f.view->GetModel(), f.view->GetOwnModel());
    EXPECT_EQ(f.view->GetContentNode()->GetChildCount(), 0u);
    // Rows are "treerow"s; the arrow shows only on rows with children, the icon only where given,
    // and the text of a row without an icon starts the icon's size plus 4 further left.
    gui::TreeRowContent* a = f.Content(f.RowOf("A"));
    gui::TreeRowContent* b1 = f.Content(f.RowOf("B1"));
    gui::TreeRowContent* c = f.Content(f.RowOf("C"));
    ASSERT_TRUE(a && b1 && c);
    EXPECT_EQ(guitest::Str(core::WideString(f.view->FindActiveRow(0)->GetTag())), "treerow");
    EXPECT_FALSE(a->GetArrow()->IsVisible());
    EXPECT_TRUE(f.Content(f.RowOf("B"))->GetArrow()->IsVisible());
    EXPECT_TRUE(f.Content(f.RowOf("B"))->GetArrow()->IsExpanded());
    EXPECT_EQ(a->GetIconNode(), nullptr);
    ASSERT_NE(c->GetIconNode(), nullptr);
    EXPECT_EQ(guitest::Str(core::WideString(c->GetIconNode()->GetSrc())), "c.png");
    EXPECT_TRUE(c->GetIconNode()->HasClass("doc"));
    EXPECT_EQ(a->TextOffset(), 16.0f + 2.0f);
    EXPECT_EQ(c->TextOffset(), 16.0f + 2.0f + 16.0f + 4.0f);
    EXPECT_EQ(b1->TextOffset(), 16.0f + 16.0f + 2.0f) << "one indent deeper";
    EXPECT_EQ(b1->GetTextCell()->GetPosition().x, 34.0f);
    EXPECT_EQ(b1->GetArrow()->GetPosition().x, 16.0f);

    // Later markup adds to the same model; a model set in code is replaced by it.
    gui::TreeModel other;
    other.AddNode(-1, "X");
    f.view->AttachModel(&other);
    EXPECT_EQ(f.Rows(), "X@0");
    f.view->GetContentNode()->AddChild(guitest::Make<gui::TreeItem>().Get());
    EXPECT_EQ(f.view->GetModel(), f.view->GetOwnModel());
    EXPECT_EQ(f.view->GetRowCount(), 6);
}

namespace
{
    // {x, y, width, height} of a node as its parent placed it.
    std::string Placed(const gui::Node* node)
    {
        const gui::Float2 at = node->GetPosition();
        const gui::Float2 size = node->GetSize();
        char text[96];
        std::snprintf(text, sizeof(text), "%g %g %g %g", at.x, at.y, size.x, size.y);
        return text;
    }

    std::string Rect4(f32 x, f32 y, f32 w, f32 h)
    {
        char text[96];
        std::snprintf(text, sizeof(text), "%g %g %g %g", x, y, w, h);
        return text;
    }

    // The start point of every line a drawing made, as "x,y".
    std::vector<std::string> LineStarts(const core::WideString& log)
    {
        std::vector<std::string> out;
        std::istringstream lines(guitest::Str(log));
        for (std::string line; std::getline(lines, line);)
        {
            std::istringstream in(line);
            std::string word, x, y;
            if (in >> word >> x >> y && word == "DrawLine")
                out.push_back(x + "," + y);
        }
        return out;
    }
} // namespace

// A row's parts in its content box: the arrow column at the indent, the icon after it centred
// on the height, the text after the offset leaving 2 pixels at the end; a right-to-left view
// mirrors every part inside the box. The content is as tall as its tallest part.
TEST(TreeView, RowContentPlacesItsPartsAndMirrorsInRightToLeft)
{
    for (const bool rightToLeft : {false, true})
    {
        SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
        TreeFixture f;
        ASSERT_TRUE(f.view);
        f.view->ExpandItem(f.RowOf("B2"));
        if (rightToLeft)
            f.view->SetDirectionText("rtl");
        f.h.Layout();
        struct Row
        {
            const char* text;
            f32 indent;
            bool icon;
        } rows[] = {{"C", 0.0f, true}, {"B2a", 32.0f, false}};
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.text);
            gui::TreeRowContent* content = f.Content(f.RowOf(row.text));
            ASSERT_NE(content, nullptr);
            ASSERT_EQ(content->IsRightToLeft(), rightToLeft);
            const gui::Rect box = content->GetContentRect();
            ASSERT_GT(box.width, 100.0f);
            ASSERT_GT(box.height, 16.0f);
            // {x, width} in a left-to-right box, mirrored for right to left.
            auto at = [&](f32 x, f32 y, f32 w, f32 h) {
                return Rect4(rightToLeft ? box.x + box.width + box.x - (x + w) : x, y, w, h);
            };
            const f32 offset = row.indent + 16.0f + 2.0f + (row.icon ? 20.0f : 0.0f);
            EXPECT_EQ(content->TextOffset(), offset);
            EXPECT_EQ(Placed(content->GetArrow()), at(box.x + row.indent, box.y, 16.0f, box.height));
            if (row.icon)
            {
                ASSERT_NE(content->GetIconNode(), nullptr);
                EXPECT_EQ(Placed(content->GetIconNode()),
                          at(box.x + row.indent + 18.0f, box.y + (box.height - 16.0f) * 0.5f, 16.0f, 16.0f));
            }
            EXPECT_EQ(Placed(content->GetTextCell()), at(box.x + offset, box.y, box.width - offset - 2.0f, box.height));
        }
    }

    // With a small arrow and icon the text cell sets the height; the width is the text's plus the offset.
    TreeFixture f;
    ASSERT_TRUE(f.view);
    if (!f.h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    f.view->SetFont(f.h.Font(20.0f));
    f.view->SetArrowSize(4.0f);
    f.view->SetIconSize(4.0f);
    f.h.Layout();
    gui::TreeRowContent* c = f.Content(f.RowOf("C"));
    ASSERT_NE(c, nullptr);
    gui::LayoutConstraints unbounded;
    unbounded.maxWidth = 1e30f;
    unbounded.maxHeight = 1e30f;
    const gui::Float2 cell = c->GetTextCell()->Measure(unbounded);
    ASSERT_GT(cell.y, 4.0f);
    const gui::Float2 measured = c->MeasureContent({1000.0f, 1000.0f});
    EXPECT_EQ(measured.y, cell.y);
    EXPECT_EQ(measured.x, cell.x + 4.0f + 2.0f + 4.0f + 4.0f);
}

// The arrow points at the text side while collapsed (left in a right-to-left view) and down when
// expanded, in its default colour.
TEST(TreeView, ArrowPointsTowardsTheTextAndDownWhenOpen)
{
    for (const bool rightToLeft : {false, true})
    {
        SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
        TreeFixture f;
        ASSERT_TRUE(f.view);
        if (rightToLeft)
            f.view->SetDirectionText("rtl");
        f.h.Layout();
        gui::TreeArrow* arrow = f.Content(f.RowOf("B"))->GetArrow();
        ASSERT_TRUE(arrow->IsExpanded());
        const f32 cx = arrow->GetSize().x * 0.5f, cy = arrow->GetSize().y * 0.5f;
        auto point = [](f32 x, f32 y) {
            char text[48];
            std::snprintf(text, sizeof(text), "%g,%g", x, y);
            return std::string(text);
        };
        gui::RecordingCanvas open({0, 0, 400, 300});
        arrow->DrawContent(&open, {});
        EXPECT_EQ(LineStarts(open.Log()),
                  (std::vector<std::string>{point(cx - 4, cy - 2), point(cx + 4, cy - 2), point(cx, cy + 3)}));
        EXPECT_NE(guitest::Str(open.Log()).find("color 0.8 0.84 0.9 1"), std::string::npos);

        f.view->CollapseItem(f.RowOf("B"));
        f.h.Layout();
        arrow = f.Content(f.RowOf("B"))->GetArrow();
        ASSERT_FALSE(arrow->IsExpanded());
        const f32 d = rightToLeft ? -1.0f : 1.0f;
        gui::RecordingCanvas closed({0, 0, 400, 300});
        arrow->DrawContent(&closed, {});
        EXPECT_EQ(LineStarts(closed.Log()),
                  (std::vector<std::string>{point(cx - 2 * d, cy - 4), point(cx - 2 * d, cy + 4), point(cx + 3 * d, cy)}));
    }
}

// The view's own defaults are style, so a sheet may override them: text colour and sideways
// scrolling ("overflow-x" auto). Its content is as wide as the widest row seen, at least the
// viewport, and its cells take the view's text colour.
TEST(TreeView, DefaultsAreStyleAndTheContentIsAsWideAsTheWidestRow)
{
    TreeFixture f;
    ASSERT_TRUE(f.view);
    EXPECT_EQ(f.view->GetComputedStyle()->overflowX, 3);
    EXPECT_FALSE(gui::IsStylePropertySet(*f.view, "overflow-x"));
    EXPECT_FALSE(gui::IsStylePropertySet(*f.view, "color"));
    const core::Color colour = f.view->GetTextStyle().color;
    EXPECT_EQ(colour.r, 0.88f);
    EXPECT_EQ(colour.g, 0.9f);
    EXPECT_EQ(colour.b, 0.94f);

    // Rows narrower than the view: the viewport's width.
    EXPECT_EQ(f.view->GetContentWidth(300.0f), 300.0f);
    // A narrow view: the widest realised row, measured without bounds.
    guitest::Place(f.view.Get(), 0, 0, 40, 200);
    f.view->ExpandItem(f.RowOf("B2"));
    f.h.Layout();
    gui::LayoutConstraints unbounded;
    unbounded.maxWidth = 1e30f;
    unbounded.maxHeight = 1e30f;
    f32 widest = 0.0f;
    for (const core::Ref<gui::ItemRow>& row : f.view->GetActiveRows())
        widest = std::max(widest, row->Measure(unbounded).x);
    ASSERT_GT(widest, 40.0f);
    EXPECT_NEAR(f.view->GetContentWidth(40.0f), widest, 0.5f);
    EXPECT_EQ(f.view->GetContentWidth(1000.0f), 1000.0f);

    // The cells follow the view's text colour.
    f.view->SetTextColor(core::Color(1.0f, 0.0f, 0.0f, 1.0f));
    f.h.Layout();
    const core::Color cell = f.Content(f.RowOf("A"))->GetTextCell()->GetTextStyle().color;
    EXPECT_EQ(cell.r, 1.0f);
    EXPECT_EQ(cell.g, 0.0f);
}

TEST(TreeView, ArrowKeysExpandCollapseAndMove)
{
    for (const bool rightToLeft : {false, true})
    {
        SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
        TreeFixture f;
        ASSERT_TRUE(f.view);
        if (rightToLeft)
        {
            f.view->SetDirectionText("rtl");
            f.h.Layout();
        }
        // In a right-to-left view the keys swap roles.
        const u32 in = rightToLeft ? guitest::GuiHarness::kLeft : guitest::GuiHarness::kRight;
        const u32 out = rightToLeft ? guitest::GuiHarness::kRight : guitest::GuiHarness::kLeft;
        f.view->SetSelected(f.RowOf("B"));
        const struct
        {
            u32 key;
            bool taken; // else the tree leaves the key to the item view
            const char* rows;
            i32 changes;
        } steps[] = {
            {out, true, "A@0 B@0* C@0", 0},                 // collapses the expanded parent
            {out, false, "A@0 B@0* C@0", 0},                // a collapsed top-level row: the view's key
            {in, true, "A@0 B@0* B1@1 B2@1 C@0", 0},        // expands
            {in, true, "A@0 B@0 B1@1* B2@1 C@0", 1},        // moves to the first child
            {in, false, "A@0 B@0 B1@1* B2@1 C@0", 1},       // a leaf
            {out, true, "A@0 B@0* B1@1 B2@1 C@0", 2},       // to the parent
        };
        for (const auto& step : steps)
        {
            const bool taken = f.h.Key(step.key);
            if (step.taken)
            {
                EXPECT_TRUE(taken) << step.rows;
            }
            EXPECT_EQ(f.Rows(), step.rows);
            EXPECT_EQ(f.changes, step.changes) << step.rows;
        }
        // With a modifier held the tree leaves the key alone.
        f.h.Key(out, gui::GuiKeyModifier::kShift);
        EXPECT_EQ(f.view->GetRowCount(), 5);
    }
}

TEST(TreeView, CollapsingAroundTheCurrentRowMovesItSilently)
{
    TreeFixture f;
    ASSERT_TRUE(f.view);
    f.view->ExpandItem(f.RowOf("B2"));
    f.view->SetSelected(f.RowOf("B2a"));
    EXPECT_EQ(f.Rows(), "A@0 B@0 B1@1 B2@1 B2a@2* C@0");
    // The current row is inside B: B becomes the only selected and current row, no "change".
    f.view->CollapseItem(f.RowOf("B"));
    EXPECT_EQ(f.Rows(), "A@0 B@0* C@0");
    EXPECT_TRUE(f.view->IsRowSelected(1));
    EXPECT_EQ(f.view->GetSelectedCount(), 1u);
    EXPECT_EQ(f.changes, 0);
    // B2 stayed expanded under the collapsed B.
    f.view->ExpandItem(1);
    EXPECT_EQ(f.Rows(), "A@0 B@0* B1@1 B2@1 B2a@2 C@0");
    // Collapsing with the current row elsewhere changes no selection.
    f.view->SetSelected(f.RowOf("C"));
    f.view->CollapseItem(f.RowOf("B2"));
    EXPECT_EQ(f.Rows(), "A@0 B@0 B1@1 B2@1 C@0*");
    // Out of range and unchanged requests do nothing.
    EXPECT_FALSE(f.view->SetRowExpanded(99, true));
    EXPECT_FALSE(f.view->SetRowExpanded(1, true));
    EXPECT_FALSE(f.view->IsRowExpanded(-1));
    EXPECT_EQ(f.view->RowDepth(99), 0);
}

TEST(TreeView, ArrowPressTogglesAndExpandedKeysOutliveResets)
{
    TreeFixture f;
    ASSERT_TRUE(f.view);
    gui::TreeRowContent* b = f.Content(f.RowOf("B"));
    ASSERT_NE(b, nullptr);
    f.h.Press(guitest::GuiHarness::Centre(b->GetArrow()));
    EXPECT_EQ(f.Rows(), "A@0 B@0 C@0") << "a press toggles at once";
    f.h.Release(guitest::GuiHarness::Centre(b->GetArrow()));
    EXPECT_EQ(f.view->GetSelectedCount(), 0u) << "the arrow's click selects nothing";

    // "expandItem" on a leaf records its key; children arriving later show at once.
    const i32 a = f.RowOf("A");
    f.view->ExpandItem(a);
    EXPECT_TRUE(f.view->IsRowExpanded(a));
    f.view->GetOwnModel()->AddNode(static_cast<i32>(f.view->GetRowKey(a)), "A1");
    f.h.Layout();
    EXPECT_EQ(f.Rows(), "A@0 A1@1 B@0 C@0");

    // Negative sizes are stored as 0.
    f.view->SetIndentWidth(-4.0f);
    f.view->SetArrowSize(-1.0f);
    f.view->SetIconSize(std::numeric_limits<f32>::quiet_NaN());
    EXPECT_EQ(f.view->GetIndentWidth(), 0.0f);
    EXPECT_EQ(f.view->GetArrowSize(), 0.0f);
    EXPECT_EQ(f.view->GetIconSize(), 0.0f);
}

TEST(TreeView, CyclicAndDeepModelsStayBounded)
{
    guitest::GuiHarness h(300, 300);
    core::Ref<gui::TreeView> view = guitest::Make<gui::TreeView>();
    guitest::Place(view.Get(), 0, 0, 200, 200);
    h.root->AddChild(view.Get());

    // A model whose rows contain themselves: expanding everything shows each key's children once.
    SelfLoopModel loop;
    view->AttachModel(&loop);
    for (i32 pass = 0; pass < 3; ++pass)
        for (i32 r = 0; r < view->GetRowCount(); ++r)
            view->ExpandItem(r);
    h.Layout();
    EXPECT_EQ(view->GetRowCount(), 6);

    // A chain 100,000 deep, all expanded: the rows stop at the depth cap.
    // (Expanded before the view has a size, so no layout runs per step.)
    gui::TreeModel chain;
    i32 parent = -1;
    for (i32 i = 0; i < 100000; ++i)
        parent = chain.AddNode(parent, "n");
    core::Ref<gui::TreeView> deep = guitest::Make<gui::TreeView>();
    deep->AttachModel(&chain);
    for (i32 r = 0; r < deep->GetRowCount() && r < 200000; ++r)
        deep->ExpandItem(r);
    EXPECT_EQ(deep->GetRowCount(), gui::kMaxTreeDepth);
    EXPECT_EQ(deep->RowDepth(gui::kMaxTreeDepth - 1), gui::kMaxTreeDepth - 1);
    guitest::Place(deep.Get(), 0, 0, 200, 200);
    h.root->AddChild(deep.Get());
    h.Layout();
    EXPECT_FALSE(deep->GetActiveRows().IsEmpty());
    deep->AttachModel(nullptr);
    EXPECT_EQ(deep->GetRowCount(), 0);
    view->AttachModel(nullptr);
}

TEST(TreeView, RealisedRowsFollowExpansion)
{
    TreeFixture f;
    ASSERT_TRUE(f.view);
    auto shown = [&] {
        std::string out;
        for (const core::Ref<gui::ItemRow>& row : f.view->GetActiveRows())
        {
            auto* content = core::Cast<gui::TreeRowContent>(static_cast<core::Object*>(row->GetCell()));
            out += (out.empty() ? "" : " ") + guitest::Str(core::WideString(content->GetTextCell()->GetText())) + "@" +
                   std::to_string(row->GetRow()) + (row->IsSelected() ? "*" : "");
        }
        return out;
    };
    EXPECT_EQ(shown(), "A@0 B@1 B1@2 B2@3 C@4");
    f.view->ExpandItem(3);
    f.view->SelectOnly(4);
    f.h.Layout();
    EXPECT_EQ(shown(), "A@0 B@1 B1@2 B2@3 B2a@4* C@5");
    f.view->CollapseItem(1);
    f.h.Layout();
    EXPECT_EQ(shown(), "A@0 B@1* C@2");
}

// A drag that rests over a collapsed row with children opens it; resting over a leaf or an open
// row changes nothing.
TEST(TreeView, ADragRestingOverACollapsedRowOpensIt)
{
    TreeFixture f;
    ASSERT_TRUE(f.view);
    core::Ref<gui::UIWidget> source = guitest::Make<gui::UIWidget>();
    guitest::Place(source.Get(), 320, 10, 50, 50);
    source->SetDragType("item");
    source->SetDragValue("x");
    f.h.root->AddChild(source.Get());
    f.h.Layout();
    auto centre = [&](const char* text) {
        gui::ItemRow* row = f.view->FindActiveRow(f.RowOf(text));
        const gui::Rect r = row != nullptr ? row->GetScreenRect() : gui::Rect{};
        return gui::Float2{r.x + r.width * 0.5f, r.y + r.height * 0.5f};
    };
    auto restOver = [&](const char* text) {
        const gui::Float2 at = centre(text);
        f.h.Press({330, 20});
        f.h.Move({340, 20});
        EXPECT_TRUE(f.h.Context()->IsDragging());
        f.h.Move(at);
        f.h.Advance(1.0, 1.0 / 60.0);
        f.h.Release(at);
        f.h.Layout();
    };
    EXPECT_EQ(f.Rows(), "A@0 B@0 B1@1 B2@1 C@0");
    restOver("A");
    EXPECT_EQ(f.Rows(), "A@0 B@0 B1@1 B2@1 C@0") << "a leaf has nothing to open";
    restOver("B2");
    EXPECT_EQ(f.Rows(), "A@0 B@0 B1@1 B2@1 B2a@2 C@0");
    restOver("B");
    EXPECT_EQ(f.Rows(), "A@0 B@0 B1@1 B2@1 B2a@2 C@0") << "an open row stays open";
}

namespace
{
    // What a tree view shows, read through its public queries: every display row (key, depth,
    // children, the model index it reads), the row every key finds, the selection and the boxes
    // of the realised rows.
    std::string Snapshot(gui::TreeView& view)
    {
        std::string out;
        for (i32 r = 0; r < view.GetRowCount(); ++r)
        {
            const gui::ModelIndex index = view.GetModelIndex(r);
            const i64 key = view.GetRowKey(r);
            gui::ItemRowOutline outline;
            EXPECT_TRUE(view.GetRowOutline(r, &outline));
            out += std::to_string(key) + "@" + std::to_string(view.RowDepth(r)) + (outline.hasChildren ? "+" : "") +
                   (view.IsRowExpanded(r) ? "o" : "") + " i" + std::to_string(index.row) + "/" + std::to_string(index.id) +
                   " p" + std::to_string(outline.indexInParent) + "/" + std::to_string(outline.siblingCount) + " f" +
                   std::to_string(view.FindRowByKey(key)) + (view.IsRowSelected(r) ? " s" : "") + "\n";
        }
        for (const core::Ref<gui::ItemRow>& row : view.GetActiveRows())
        {
            const gui::Rect box = row->GetScreenRect();
            out += "box " + std::to_string(row->GetRow()) + " " + std::to_string(box.x) + "," + std::to_string(box.y) + "," +
                   std::to_string(box.width) + "," + std::to_string(box.height) + (row->IsSelected() ? " s" : "") + "\n";
        }
        return out;
    }
} // namespace

// Nodes removed anywhere (open, closed, nested, the current row's, every child of a parent) and
// rows opened and closed between them: the view that takes the removed rows out where they stood
// shows what a view listing the same model and open rows from scratch shows.
TEST(TreeView, RemovalsInPlaceMatchAFreshListing)
{
    u32 seed = 12345;
    auto next = [&seed](u32 bound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    for (int sequence = 0; sequence < 40; ++sequence)
    {
        guitest::GuiHarness h(400, 300);
        core::Ref<gui::TreeModel> model = guitest::Make<gui::TreeModel>();
        std::vector<i32> nodes;
        for (int i = 0; i < 60; ++i)
        {
            const i32 parent = nodes.empty() || next(3) == 0 ? -1 : nodes[next(static_cast<u32>(nodes.size()))];
            nodes.push_back(model->AddNode(parent, core::StringView(std::to_string(i).c_str())));
        }
        core::Ref<gui::TreeView> view = guitest::Make<gui::TreeView>();
        guitest::Place(view.Get(), 0, 0, 300, 200);
        h.root->AddChild(view.Get());
        view->SetModel(core::Ref<gui::ListModel>(model.Get()));
        for (int i = 0; i < 40; ++i)
            if (view->GetRowCount() > 0)
                view->SetRowExpanded(static_cast<i32>(next(static_cast<u32>(view->GetRowCount()))), true);
        view->SetSelectionModeText("multi");
        view->SelectAll();
        h.Layout();
        for (int step = 0; step < 30 && view->GetRowCount() > 0; ++step)
        {
            SCOPED_TRACE("sequence " + std::to_string(sequence) + " step " + std::to_string(step));
            if (next(4) == 0)
                view->ToggleRow(static_cast<i32>(next(static_cast<u32>(view->GetRowCount()))));
            else
            {
                if (next(3) == 0)
                    view->SetSelected(static_cast<i32>(next(static_cast<u32>(view->GetRowCount()))));
                core::Array<i64> selected;
                view->GetSelectedKeys(selected);
                const i64 currentKey = view->GetCurrentKey();
                const i32 id = nodes[next(static_cast<u32>(nodes.size()))];
                model->RemoveNode(id);
                const bool currentKept = currentKey >= 0 && model->IsAlive(static_cast<i32>(currentKey));
                EXPECT_EQ(view->GetCurrentKey(), currentKept ? currentKey : -1);
                core::Array<i64> kept;
                view->GetSelectedKeys(kept);
                usize alive = 0;
                for (i64 key : selected)
                    alive += model->IsAlive(static_cast<i32>(key)) ? 1 : 0;
                EXPECT_EQ(kept.Size(), alive) << "the removed keys alone leave the selection";
            }
            h.Layout();
            // The same model and open rows, listed from scratch, with the same selection.
            core::Ref<gui::TreeView> fresh = guitest::Make<gui::TreeView>();
            guitest::Place(fresh.Get(), 0, 0, 300, 200);
            h.root->AddChild(fresh.Get());
            fresh->SetModel(core::Ref<gui::ListModel>(model.Get()));
            for (i32 r = 0; r < fresh->GetRowCount(); ++r)
                if (view->IsRowExpanded(view->FindRowByKey(fresh->GetRowKey(r))))
                    fresh->SetRowExpanded(r, true);
            fresh->SetSelectionModeText("multi");
            core::Array<i64> keys;
            view->GetSelectedKeys(keys);
            fresh->SetSelectedKeys(keys.AsSpan());
            EXPECT_EQ(view->GetCurrentRow(), fresh->FindRowByKey(view->GetCurrentKey()));
            fresh->SetScrollOffsetImmediate(view->GetScrollOffset());
            h.Layout();
            EXPECT_EQ(Snapshot(*view), Snapshot(*fresh));
            // Every row is found by its key where a fresh listing puts it.
            for (i32 r = 0; r < fresh->GetRowCount(); ++r)
                ASSERT_EQ(view->FindRowByKey(fresh->GetRowKey(r)), r) << "row " << r;
            fresh->RemoveFromParent();
            fresh->SetModel(core::Ref<gui::ListModel>());
        }
        view->SetModel(core::Ref<gui::ListModel>());
    }
}
