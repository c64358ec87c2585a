// The table, tree and sorting models: cells and their edits, row keys, tree ids and drops, and the
// stable sort of the proxy with its answers to source changes.

#include "Gui/NodeRecords.h"
#include "Gui/Widgets/Models.h"

#include "Core/Reflection/Variant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
    std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }
    std::string Str(const core::WideString& text) { return Str(text.View()); }

    // Every notification with its parent's id: "I<parent>:<first>,<count>", resets as "R".
    struct Recorder final : gui::ListModelObserver
    {
        std::string log;
        void OnModelReset() override { log += "R "; }
        void Add(const char* kind, const gui::ModelIndex& parent, i32 first, i32 count)
        {
            log += std::string(kind) + std::to_string(parent.id) + ":" + std::to_string(first) + "," +
                   std::to_string(count) + " ";
        }
        void OnRowsInserted(const gui::ModelIndex& p, i32 first, i32 count) override { Add("I", p, first, count); }
        void OnRowsRemoved(const gui::ModelIndex& p, i32 first, i32 count) override { Add("D", p, first, count); }
        void OnRowsMoved(const gui::ModelIndex& p, i32 first, i32 count, i32) override { Add("M", p, first, count); }
        void OnDataChanged(const gui::ModelIndex& p, i32 first, i32 count) override { Add("C", p, first, count); }
    };

    core::Array<gui::ModelValue> Cells(std::initializer_list<gui::ModelValue> values)
    {
        core::Array<gui::ModelValue> cells;
        for (const gui::ModelValue& v : values)
            cells.PushBack(v);
        return cells;
    }

    core::Array<core::WideString> Titles(std::initializer_list<const char*> titles)
    {
        core::Array<core::WideString> out;
        for (const char* t : titles)
            out.PushBack(core::WideString(t));
        return out;
    }

    gui::ModelValue Text(const char* text) { return gui::ModelValue(core::StringView(text)); }

    // Column 0 of every row, through Display, joined by commas.
    std::string Column0(gui::ListModel& model)
    {
        std::string out;
        for (u64 r = 0; r < model.RowCount({}); ++r)
            out += (r ? "," : "") + Str(model.Data({static_cast<i32>(r), 0, -1}, gui::modelrole::kDisplay).ToText());
        return out;
    }

    // The top level of a tree, or the children of one node: ids joined by commas.
    std::string Children(const gui::TreeModel& tree, i32 parent)
    {
        std::string out;
        gui::ModelIndex index = parent < 0 ? gui::ModelIndex() : tree.IndexOfNode(parent);
        for (u64 r = 0; r < tree.RowCount(index); ++r)
            out += (r ? "," : "") + std::to_string(tree.ChildAt(index, static_cast<i32>(r)));
        return out;
    }
} // namespace

TEST(TableModel, CellsShortRowsAndNotifications)
{
    gui::TableModel model;
    Recorder log;
    model.AddObserver(&log);
    model.SetColumns(Titles({"Name", "Age", "City"}));
    model.AppendRow(Cells({Text("Anna"), gui::ModelValue(i64{31})}));
    model.InsertRow(-5, Cells({Text("Bo")}));
    model.InsertRow(99, Cells({}));
    EXPECT_EQ(log.log, "R I-1:0,1 I-1:0,1 I-1:2,1 ");
    EXPECT_EQ(Column0(model), "Bo,Anna,");
    EXPECT_EQ(model.ColumnCount(), 3u);
    EXPECT_EQ(Str(model.HeaderText(1)), "Age");
    EXPECT_EQ(Str(model.HeaderText(3)), "");
    EXPECT_EQ(Str(model.HeaderText(-1)), "");

    // A missing cell reads as an empty value; roles other than Display and Sort are empty too.
    EXPECT_TRUE(model.Data({1, 2, -1}, gui::modelrole::kDisplay).IsNone());
    EXPECT_EQ(model.Data({1, 1, -1}, gui::modelrole::kSort).AsInteger(), 31);
    EXPECT_TRUE(model.Data({1, 1, -1}, gui::modelrole::kIcon).IsNone());
    EXPECT_TRUE(model.Data({1, 3, -1}, gui::modelrole::kDisplay).IsNone());
    EXPECT_TRUE(model.Data({3, 0, -1}, gui::modelrole::kDisplay).IsNone());
    EXPECT_EQ(model.RowCount({0, 0, -1}), 0u);
    EXPECT_FALSE(model.HasChildren({0, 0, -1}));

    // Padding: column 5 of the two-cell row stores three empty cells, then the value.
    log.log.clear();
    model.SetCell(1, 5, Text("x"));
    EXPECT_EQ(log.log, "C-1:1,1 ");
    EXPECT_TRUE(model.GetCell(1, 2).IsNone());
    EXPECT_TRUE(model.GetCell(1, 4).IsNone());
    EXPECT_EQ(Str(model.GetCell(1, 5).ToText()), "x");
    EXPECT_EQ(model.GetCell(1, 1).AsInteger(), 31);

    // Rows that do not exist, stray columns and a removal at the row count change nothing.
    log.log.clear();
    model.SetCell(3, 0, Text("no"));
    model.SetCell(-1, 0, Text("no"));
    model.SetCell(0, -1, Text("no"));
    model.SetCell(0, std::numeric_limits<i32>::max(), Text("no"));
    model.SetEditable(true);
    EXPECT_FALSE(model.SetData({3, 0, -1}, Text("no")));
    model.RemoveRow(3);
    model.RemoveRow(-1);
    EXPECT_EQ(log.log, "");
    EXPECT_EQ(model.GetRowCount(), 3u);

    model.RemoveRow(0);
    EXPECT_EQ(log.log, "D-1:0,1 ");
    EXPECT_EQ(Column0(model), "Anna,");
    model.RemoveObserver(&log);
}

TEST(TableModel, EditsByCellKind)
{
    const f64 twoTo63 = 9223372036854775808.0;
    struct Case
    {
        gui::ModelValue current; // the cell before the edit; None leaves it missing
        gui::ModelValue edit;
        bool accepted;
        gui::ModelValueKind kind; // of the cell afterwards
        i64 integer;              // an Integer result
        f64 number;               // a Number result
        const char* text;         // a Text result
    };
    const gui::ModelValueKind I = gui::ModelValueKind::Integer;
    const gui::ModelValueKind N = gui::ModelValueKind::Number;
    const gui::ModelValueKind T = gui::ModelValueKind::Text;
    const Case cases[] = {
        {gui::ModelValue(i64{5}), Text(" 12.5 "), true, I, 12, 0, ""},
        {gui::ModelValue(i64{5}), Text("\t-3.75\r\n"), true, I, -3, 0, ""},
        {gui::ModelValue(i64{5}), gui::ModelValue(-3.75), true, I, -3, 0, ""},
        {gui::ModelValue(i64{5}), Text("abc"), false, I, 5, 0, ""},
        {gui::ModelValue(i64{5}), Text("12abc"), false, I, 5, 0, ""},
        {gui::ModelValue(i64{5}), Text(""), false, I, 5, 0, ""},
        {gui::ModelValue(i64{5}), Text(" \t "), false, I, 5, 0, ""},
        {gui::ModelValue(i64{5}), gui::ModelValue(), false, I, 5, 0, ""},
        {gui::ModelValue(i64{5}), Text("\v7"), false, I, 5, 0, ""}, // only four blanks are trimmed
        // The i64 range: -2^63 fits; 2^63 and beyond are refused rather than saturated.
        {gui::ModelValue(i64{5}), Text("-9223372036854775808"), true, I, std::numeric_limits<i64>::min(), 0, ""},
        {gui::ModelValue(i64{5}), Text("9223372036854775807"), false, I, 5, 0, ""},
        {gui::ModelValue(i64{5}), Text("1e19"), false, I, 5, 0, ""},
        {gui::ModelValue(i64{5}), Text("-1e300"), false, I, 5, 0, ""},
        {gui::ModelValue(i64{5}), Text("1e999"), false, I, 5, 0, ""},
        {gui::ModelValue(i64{5}), Text("9223372036854774784"), true, I, 9223372036854774784, 0, ""},
        {gui::ModelValue(1.5), Text("\t2.25\n"), true, N, 0, 2.25, ""},
        {gui::ModelValue(1.5), Text("1e19"), true, N, 0, 1e19, ""},
        {gui::ModelValue(1.5), Text("x"), false, N, 0, 1.5, ""},
        {gui::ModelValue(1.5), gui::ModelValue(i64{4}), true, N, 0, 4.0, ""},
        // Other kinds take the value as it comes.
        {Text("old"), Text("abc"), true, T, 0, 0, "abc"},
        {Text("old"), Text(" 12 "), true, T, 0, 0, " 12 "},
        {gui::ModelValue(), gui::ModelValue(i64{7}), true, I, 7, 0, ""},
        {gui::ModelValue(true), gui::ModelValue(twoTo63), true, N, 0, twoTo63, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Str(c.current.ToText()) + " <- " + Str(c.edit.ToText()));
        gui::TableModel model;
        model.SetColumns(Titles({"a", "b"}));
        core::Array<gui::ModelValue> row = Cells({Text("key")});
        if (!c.current.IsNone())
            row.PushBack(c.current);
        model.AppendRow(std::move(row));
        model.SetEditable(true);
        Recorder log;
        model.AddObserver(&log);
        EXPECT_EQ(model.SetData({0, 1, -1}, c.edit), c.accepted);
        EXPECT_EQ(log.log, c.accepted ? "C-1:0,1 " : "");
        gui::ModelValue after = model.GetCell(0, 1);
        if (c.current.IsNone() && !c.accepted)
        {
            EXPECT_TRUE(after.IsNone());
        }
        else
        {
            EXPECT_EQ(after.GetKind(), c.kind);
        }
        if (c.kind == I)
        {
            EXPECT_EQ(after.AsInteger(), c.integer);
        }
        else if (c.kind == N)
        {
            EXPECT_EQ(after.AsNumber(), c.number);
        }
        else
        {
            EXPECT_EQ(Str(after.GetText()), c.text);
        }
        model.RemoveObserver(&log);
    }

    // Not editable, or outside the cells: refused even for an index in range.
    gui::TableModel model;
    model.SetColumns(Titles({"a"}));
    model.AppendRow(Cells({Text("x")}));
    EXPECT_FALSE(model.IsEditable({0, 0, -1}));
    EXPECT_FALSE(model.SetData({0, 0, -1}, Text("y")));
    model.SetEditable(true);
    EXPECT_TRUE(model.IsEditable({0, 0, -1}));
    EXPECT_FALSE(model.IsEditable({0, 1, -1}));
    EXPECT_FALSE(model.SetData({0, 1, -1}, Text("y")));
    EXPECT_FALSE(model.SetData({-1, 0, -1}, Text("y")));
    EXPECT_EQ(Str(model.GetCell(0, 0).ToText()), "x");
}

TEST(TableModel, KeysAreNeverHandedOutTwice)
{
    gui::TableModel model;
    model.SetColumns(Titles({"a"}));
    model.AppendRow(Cells({Text("A")}));
    model.AppendRow(Cells({Text("B")}));
    model.RemoveRow(0);
    model.AppendRow(Cells({Text("C")}));
    EXPECT_EQ(model.GetKey({0, 0, -1}), 1);
    EXPECT_EQ(model.GetKey({1, 0, -1}), 2);
    EXPECT_EQ(model.GetKey({2, 0, -1}), -1);
    EXPECT_EQ(model.GetKey({}), -1);
    EXPECT_EQ(model.FindKey(2).row, 1);
    EXPECT_EQ(model.FindKey(0).row, -1);
    EXPECT_EQ(model.FindKey(-7).row, -1);

    // Inserting above moves the key with its row.
    model.InsertRow(0, Cells({Text("Z")}));
    EXPECT_EQ(model.FindKey(2).row, 2);
    EXPECT_EQ(model.GetKey({0, 0, -1}), 3);

    Recorder log;
    model.AddObserver(&log);
    model.Clear();
    EXPECT_EQ(log.log, "R ");
    EXPECT_EQ(model.RowCount({}), 0u);
    EXPECT_EQ(model.ColumnCount(), 1u);
    model.AppendRow(Cells({Text("D")}));
    EXPECT_EQ(model.GetKey({0, 0, -1}), 4);
    EXPECT_EQ(model.FindKey(4).row, 0);
    EXPECT_EQ(model.FindKey(2).row, -1);
    model.RemoveObserver(&log);
}

TEST(TreeModel, IdsRowsAndNotifications)
{
    gui::TreeModel tree;
    Recorder log;
    tree.AddObserver(&log);
    EXPECT_EQ(tree.AddNode(-1, "a"), 0);
    EXPECT_EQ(tree.AddNode(-1, "b"), 1);
    EXPECT_EQ(tree.AddNode(-1, "c"), 2);
    EXPECT_EQ(tree.AddNode(0, "a0"), 3);
    EXPECT_EQ(tree.AddNode(0, "a1"), 4);
    EXPECT_EQ(log.log, "I-1:0,1 I-1:1,1 I-1:2,1 I0:0,1 I0:1,1 ");
    EXPECT_EQ(Children(tree, -1), "0,1,2");
    EXPECT_EQ(Children(tree, 0), "3,4");

    // A parent that is neither the top level nor a live node: nothing added, nothing told.
    log.log.clear();
    for (i32 parent : {-2, 5, 99, std::numeric_limits<i32>::max(), std::numeric_limits<i32>::min()})
        EXPECT_EQ(tree.AddNode(parent, "stray"), -1);
    EXPECT_EQ(tree.GetNodeCount(), 5u);
    EXPECT_EQ(log.log, "");

    // Removing id 1 leaves id 2 at row 1, still valid; the next id is 5.
    tree.RemoveNode(1);
    EXPECT_EQ(log.log, "D-1:1,1 ");
    EXPECT_FALSE(tree.IsAlive(1));
    EXPECT_EQ(tree.RowOfNode(2), 1);
    EXPECT_EQ(tree.IndexOfNode(2).row, 1);
    EXPECT_EQ(tree.IndexOfNode(2).id, 2);
    EXPECT_EQ(tree.IndexOfNode(1).row, -1);
    EXPECT_EQ(tree.AddNode(-1, "d"), 5);
    EXPECT_EQ(tree.AddNode(1, "under a removed node"), -1);
    log.log.clear();
    tree.RemoveNode(1);
    EXPECT_EQ(log.log, "");

    // Removing a node takes its subtree; the ids of the rest stay.
    tree.RemoveNode(0);
    EXPECT_EQ(log.log, "D-1:0,1 ");
    EXPECT_FALSE(tree.IsAlive(3));
    EXPECT_FALSE(tree.IsAlive(4));
    EXPECT_EQ(Children(tree, -1), "2,5");
    EXPECT_EQ(Str(tree.NodeText(3)), "a0"); // a removed node keeps its entry
    EXPECT_EQ(Str(tree.NodeText(6)), "");

    // Text and icon edits of live nodes only.
    log.log.clear();
    tree.SetNodeText(5, "D");
    tree.SetNodeIcon(5, "folder.png", "icon-folder");
    tree.SetNodeText(0, "dead");
    tree.SetNodeIcon(9, "x", "y");
    EXPECT_EQ(log.log, "C-1:1,1 C-1:1,1 ");
    EXPECT_EQ(Str(tree.Data({1, 0, 5}, gui::modelrole::kDisplay).ToText()), "D");
    EXPECT_EQ(Str(tree.Data({1, 0, 5}, gui::modelrole::kIcon).ToText()), "folder.png");
    EXPECT_EQ(Str(tree.Data({1, 0, 5}, gui::modelrole::kIconClass).ToText()), "icon-folder");
    EXPECT_TRUE(tree.Data({0, 0, 2}, gui::modelrole::kIcon).IsNone());
    EXPECT_TRUE(tree.Data({0, 0, 2}, gui::modelrole::kIconClass).IsNone());
    EXPECT_TRUE(tree.Data({0, 0, 2}, 3).IsNone());
    EXPECT_TRUE(tree.Data({0, 0, 2}, gui::modelrole::kRowClasses).IsNone());
    EXPECT_TRUE(tree.Data({0, 0, 99}, gui::modelrole::kDisplay).IsNone());
    EXPECT_TRUE(tree.Data({0, 0, -1}, gui::modelrole::kDisplay).IsNone());

    log.log.clear();
    tree.Clear();
    EXPECT_EQ(log.log, "R ");
    EXPECT_EQ(tree.AddNode(-1, "fresh"), 0);
    tree.RemoveObserver(&log);
}

TEST(TreeModel, IndexParentAndFindKey)
{
    gui::TreeModel tree;
    tree.AddNode(-1, "a");          // 0
    tree.AddNode(-1, "b");          // 1
    tree.AddNode(1, "b0");          // 2
    tree.AddNode(2, "b00");         // 3
    EXPECT_EQ(tree.ColumnCount(), 1u);
    EXPECT_EQ(tree.RowCount({}), 2u);
    gui::ModelIndex b = tree.Index(1, 0, {});
    EXPECT_EQ(b.id, 1);
    EXPECT_EQ(tree.RowCount(b), 1u);
    EXPECT_TRUE(tree.HasChildren(b));
    gui::ModelIndex b0 = tree.Index(0, 0, b);
    EXPECT_EQ(b0.id, 2);
    gui::ModelIndex b00 = tree.Index(0, 0, b0);
    EXPECT_EQ(b00.id, 3);
    EXPECT_FALSE(tree.HasChildren(b00));
    EXPECT_FALSE(tree.Index(1, 0, b).IsValid());
    EXPECT_FALSE(tree.Index(-1, 0, {}).IsValid());
    EXPECT_FALSE(tree.Index(0, 0, {0, 0, 77}).IsValid());
    EXPECT_EQ(tree.RowCount({0, 0, 77}), 0u);
    EXPECT_EQ(tree.RowCount({0, 0, -1}), 0u);

    EXPECT_EQ(tree.Parent(b00).id, 2);
    EXPECT_EQ(tree.Parent(b00).row, 0);
    EXPECT_EQ(tree.Parent(b0).id, 1);
    EXPECT_EQ(tree.Parent(b0).row, 1);
    EXPECT_FALSE(tree.Parent(b).IsValid());
    EXPECT_FALSE(tree.Parent({0, 0, 77}).IsValid());

    // Keys are node ids; FindKey looks at the top level only.
    EXPECT_EQ(tree.GetKey(b0), 2);
    EXPECT_EQ(tree.FindKey(1).id, 1);
    EXPECT_EQ(tree.FindKey(2).row, -1);
    EXPECT_EQ(tree.FindKey(3).row, -1);

    EXPECT_TRUE(tree.IsInside(3, 1));
    EXPECT_TRUE(tree.IsInside(3, 3));
    EXPECT_FALSE(tree.IsInside(1, 3));
    EXPECT_FALSE(tree.IsInside(-1, -1));
    EXPECT_FALSE(tree.IsInside(3, 0));
}

TEST(TreeModel, MovesAndTheirRefusals)
{
    struct Case
    {
        i32 id;
        i32 parent;
        i64 position;
        bool moved;
        const char* top; // top level afterwards
        const char* under0;
    };
    // Start: top 0,1,2; node 0 holds 3,4; node 3 holds 5.
    const Case cases[] = {
        {2, -1, 0, true, "2,0,1", "3,4"},
        {0, -1, 99, true, "1,2,0", "3,4"},
        {0, -1, -4, true, "0,1,2", "3,4"},
        {4, -1, 1, true, "0,4,1,2", "3"},
        {1, 0, 1, true, "0,2", "3,1,4"},
        {1, 5, 0, true, "0,2", "3,4"},
        {0, 3, 0, false, "0,1,2", "3,4"}, // into its own descendant
        {0, 0, 0, false, "0,1,2", "3,4"}, // into itself
        {3, 5, 0, false, "0,1,2", "3,4"},
        {9, -1, 0, false, "0,1,2", "3,4"},
        {1, 9, 0, false, "0,1,2", "3,4"},
        {1, -2, 0, false, "0,1,2", "3,4"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.id) + " to " + std::to_string(c.parent));
        gui::TreeModel tree;
        tree.AddNode(-1, "0");
        tree.AddNode(-1, "1");
        tree.AddNode(-1, "2");
        tree.AddNode(0, "3");
        tree.AddNode(0, "4");
        tree.AddNode(3, "5");
        Recorder log;
        tree.AddObserver(&log);
        EXPECT_EQ(tree.MoveNode(c.id, c.parent, c.position), c.moved);
        EXPECT_EQ(log.log, c.moved ? "R " : "");
        EXPECT_EQ(Children(tree, -1), c.top);
        EXPECT_EQ(Children(tree, 0), c.under0);
        if (c.moved)
        {
            EXPECT_EQ(tree.Parent(tree.IndexOfNode(c.id)).id, c.parent);
        }
        tree.RemoveObserver(&log);
    }
}

TEST(TreeModel, DropsOfNodesAndText)
{
    gui::TreeModel tree;
    tree.AddNode(-1, "0");
    tree.AddNode(-1, "1");
    tree.AddNode(-1, "2");
    tree.AddNode(0, "3");

    // Onto its own child or itself: refused with the reason.
    for (i32 target : {3, 0})
    {
        gui::ModelDropRequest request;
        request.sourceModel = &tree;
        request.sourceKeys.PushBack(0);
        request.target = tree.IndexOfNode(target);
        request.position = gui::DropPosition::On;
        core::WideString reason;
        EXPECT_EQ(tree.CanDrop(request, reason), gui::DropEffect::None);
        EXPECT_EQ(Str(reason), "A node cannot go inside itself");
        EXPECT_FALSE(tree.Drop(request));
        EXPECT_EQ(Children(tree, -1), "0,1,2");
    }

    // Nodes 0 and 1, in that order, After node 2: 2, 0, 1. The asked effect does not matter.
    {
        gui::ModelDropRequest request;
        request.sourceModel = &tree;
        request.sourceKeys.PushBack(0);
        request.sourceKeys.PushBack(1);
        request.target = tree.IndexOfNode(2);
        request.position = gui::DropPosition::After;
        request.effect = gui::DropEffect::Copy;
        core::WideString reason;
        EXPECT_EQ(tree.CanDrop(request, reason), gui::DropEffect::Move);
        EXPECT_EQ(Str(reason), "");
        EXPECT_TRUE(tree.Drop(request));
        EXPECT_EQ(Children(tree, -1), "2,0,1");
        EXPECT_EQ(Children(tree, 0), "3");
    }

    // Keys naming no live node are taken as the drop but move nothing.
    {
        gui::ModelDropRequest request;
        request.sourceModel = &tree;
        request.sourceKeys.PushBack(40);
        core::WideString reason;
        EXPECT_EQ(tree.CanDrop(request, reason), gui::DropEffect::Move);
        EXPECT_FALSE(tree.Drop(request));
        EXPECT_EQ(Children(tree, -1), "2,0,1");
    }

    // Text from another view: On a node appends a child; Before the first row inserts at row 0.
    gui::ListItemModel other;
    gui::DragData held;
    held.type = core::StringView("text");
    held.value = core::Variant(core::WideString("held"));
    held.text = core::StringView("shown");
    gui::DragData plain;
    plain.type = core::StringView("text");
    plain.text = core::StringView("plain");
    gui::DragData file;
    file.type = core::StringView("file");
    file.text = core::StringView("f");

    gui::ModelDropRequest onNode;
    onNode.payload = &held;
    onNode.sourceModel = &other;
    onNode.sourceKeys.PushBack(0);
    onNode.target = tree.IndexOfNode(0);
    onNode.position = gui::DropPosition::On;
    core::WideString reason;
    EXPECT_EQ(tree.CanDrop(onNode, reason), gui::DropEffect::Copy);
    EXPECT_TRUE(tree.Drop(onNode));
    EXPECT_EQ(Children(tree, 0), "3,4");
    EXPECT_EQ(Str(tree.NodeText(4)), "held");

    gui::ModelDropRequest before;
    before.payload = &plain;
    before.target = tree.Index(0, 0, {});
    before.position = gui::DropPosition::Before;
    EXPECT_TRUE(tree.Drop(before));
    EXPECT_EQ(Children(tree, -1), "5,2,0,1");
    EXPECT_EQ(Str(tree.NodeText(5)), "plain");

    gui::ModelDropRequest empty;
    empty.payload = &plain;
    EXPECT_TRUE(tree.Drop(empty)); // over empty space: appended at the top level
    EXPECT_EQ(Children(tree, -1), "5,2,0,1,6");

    // Neither text nor this tree's rows; a removed target On: nothing.
    gui::ModelDropRequest wrongType;
    wrongType.payload = &file;
    core::WideString untouched("keep");
    EXPECT_EQ(tree.CanDrop(wrongType, untouched), gui::DropEffect::None);
    EXPECT_EQ(Str(untouched), "keep");
    EXPECT_FALSE(tree.Drop(wrongType));
    gui::ModelDropRequest none;
    EXPECT_FALSE(tree.Drop(none));
    tree.RemoveNode(3);
    gui::ModelDropRequest onRemoved;
    onRemoved.payload = &plain;
    onRemoved.target = {0, 0, 3};
    onRemoved.position = gui::DropPosition::On;
    EXPECT_FALSE(tree.Drop(onRemoved));
    EXPECT_EQ(tree.GetNodeCount(), 7u);
}

// Dropping this tree's own rows Before or After a sibling: each node taken from above the
// insertion point moves it up by one, so the dragged nodes land, in dragged order, where the
// pointer showed.
TEST(TreeModel, OwnRowsDroppedBeforeOrAfterASiblingLandWhereShown)
{
    struct Case
    {
        std::initializer_list<i64> keys;
        i32 target;
        gui::DropPosition position;
        const char* top; // top level afterwards, from 0,1,2,3
    };
    const Case cases[] = {
        {{0}, 2, gui::DropPosition::Before, "1,0,2,3"},
        {{0}, 2, gui::DropPosition::After, "1,2,0,3"},
        {{3}, 0, gui::DropPosition::Before, "3,0,1,2"},
        {{0, 1}, 2, gui::DropPosition::After, "2,0,1,3"},
        {{2, 0}, 1, gui::DropPosition::Before, "2,0,1,3"},
        {{1}, 1, gui::DropPosition::After, "0,1,2,3"},
        {{0, 3}, 1, gui::DropPosition::Before, "0,3,1,2"},
    };
    for (const Case& c : cases)
    {
        gui::TreeModel tree;
        for (const char* text : {"0", "1", "2", "3"})
            tree.AddNode(-1, text);
        gui::ModelDropRequest request;
        request.sourceModel = &tree;
        for (i64 key : c.keys)
            request.sourceKeys.PushBack(key);
        request.target = tree.IndexOfNode(c.target);
        request.position = c.position;
        SCOPED_TRACE(std::string(c.position == gui::DropPosition::Before ? "before " : "after ") + std::to_string(c.target));
        EXPECT_TRUE(tree.Drop(request));
        EXPECT_EQ(Children(tree, -1), c.top);
    }
}

TEST(TreeModel, DeepChainsStayOffTheCallStack)
{
    gui::TreeModel tree;
    i32 parent = -1;
    const i32 depth = 100000;
    for (i32 i = 0; i < depth; ++i)
        parent = tree.AddNode(parent, "n");
    EXPECT_TRUE(tree.IsInside(depth - 1, 0));
    EXPECT_FALSE(tree.MoveNode(0, depth - 1, 0));
    tree.RemoveNode(0);
    EXPECT_EQ(tree.RowCount({}), 0u);
    EXPECT_FALSE(tree.IsAlive(depth - 1));
}

TEST(SortProxyModel, SortsStablyAcrossKinds)
{
    gui::TableModel table;
    table.SetColumns(Titles({"name", "value"}));
    table.AppendRow(Cells({Text("ten"), gui::ModelValue(i64{10})}));
    table.AppendRow(Cells({Text("text"), Text("abc")}));
    table.AppendRow(Cells({Text("nine"), gui::ModelValue(9.5)}));
    table.AppendRow(Cells({Text("ten again"), gui::ModelValue(10.0)}));
    table.AppendRow(Cells({Text("none")}));
    gui::SortProxyModel proxy(&table);
    EXPECT_EQ(proxy.GetSource(), &table);
    EXPECT_EQ(proxy.GetSortColumn(), -1);
    EXPECT_EQ(proxy.GetSortOrder(), gui::SortOrder::None);
    EXPECT_EQ(Column0(proxy), "ten,text,nine,ten again,none");
    EXPECT_EQ(proxy.ColumnCount(), 2u);
    EXPECT_EQ(Str(proxy.HeaderText(1)), "value");

    Recorder log;
    proxy.AddObserver(&log);
    EXPECT_TRUE(proxy.Sort(1, 1));
    EXPECT_EQ(log.log, "R ");
    // Empty first (kind 0), numbers as numbers with equal ones in source order, then the text.
    EXPECT_EQ(Column0(proxy), "none,nine,ten,ten again,text");
    EXPECT_TRUE(proxy.Sort(1, 2));
    EXPECT_EQ(Column0(proxy), "text,ten,ten again,nine,none");
    EXPECT_EQ(proxy.SourceRow(0), 1);
    EXPECT_EQ(proxy.SourceRow(5), -1);
    EXPECT_EQ(proxy.SourceRow(-1), -1);
    EXPECT_TRUE(proxy.Sort(1, 0));
    EXPECT_EQ(Column0(proxy), "ten,text,nine,ten again,none");
    EXPECT_TRUE(proxy.Sort(1, 7)); // an unknown order leaves the source order
    EXPECT_EQ(proxy.GetSortOrder(), gui::SortOrder::None);
    EXPECT_EQ(Column0(proxy), "ten,text,nine,ten again,none");

    // Keys, edits and the editable flag reach the source row behind each proxy row.
    proxy.Sort(1, 2);
    EXPECT_EQ(proxy.GetKey({0, 0, -1}), table.GetKey({1, 0, -1}));
    EXPECT_EQ(proxy.FindKey(table.GetKey({1, 0, -1})).row, 0);
    EXPECT_EQ(proxy.GetKey({9, 0, -1}), -1);
    EXPECT_FALSE(proxy.IsEditable({0, 0, -1}));
    table.SetEditable(true);
    EXPECT_TRUE(proxy.IsEditable({0, 0, -1}));
    EXPECT_FALSE(proxy.IsEditable({9, 0, -1}));
    log.log.clear();
    EXPECT_TRUE(proxy.SetData({0, 1, -1}, Text("zzz")));
    EXPECT_EQ(Str(table.GetCell(1, 1).ToText()), "zzz");
    EXPECT_FALSE(proxy.SetData({9, 0, -1}, Text("no")));
    EXPECT_EQ(log.log, "C-1:0,1 "); // the edited row keeps its place: a change of that row

    // A single row placed, taken out or moved as its value changes comes through as just that,
    // at the proxy's rows; new columns still rebuild and reset.
    log.log.clear();
    table.AppendRow(Cells({Text("big"), gui::ModelValue(i64{100})}));
    EXPECT_EQ(Column0(proxy), "text,big,ten,ten again,nine,none");
    table.RemoveRow(0);
    table.SetCell(3, 1, gui::ModelValue(i64{50}));
    table.SetColumns(Titles({"n", "v", "w"}));
    EXPECT_EQ(log.log, "I-1:1,1 D-1:2,1 M-1:4,1 C-1:2,1 R ");
    EXPECT_EQ(Column0(proxy), "text,big,none,ten again,nine");
    EXPECT_EQ(proxy.ColumnCount(), 3u);
    table.Clear();
    EXPECT_EQ(proxy.RowCount({}), 0u);
    proxy.RemoveObserver(&log);
}

TEST(SortProxyModel, ToggleCycle)
{
    struct Step
    {
        i32 column;
        i32 sortColumn;
        gui::SortOrder order;
    };
    const Step steps[] = {
        {2, 2, gui::SortOrder::Ascending},
        {2, 2, gui::SortOrder::Descending},
        {2, 2, gui::SortOrder::Ascending},
        {0, 0, gui::SortOrder::Ascending},
        {2, 2, gui::SortOrder::Ascending},
    };
    gui::TableModel table;
    table.SetColumns(Titles({"a", "b", "c"}));
    for (i64 v : {2, 3, 1})
        table.AppendRow(Cells({gui::ModelValue(-v), Text(""), gui::ModelValue(v)}));
    gui::SortProxyModel proxy(&table);
    Recorder log;
    proxy.AddObserver(&log);
    const char* orders[] = {"1,2,3", "3,2,1", "1,2,3", "-3,-2,-1", "1,2,3"};
    for (usize i = 0; i < std::size(steps); ++i)
    {
        proxy.ToggleSort(steps[i].column);
        EXPECT_EQ(proxy.GetSortColumn(), steps[i].sortColumn);
        EXPECT_EQ(proxy.GetSortOrder(), steps[i].order);
        std::string shown;
        for (i32 r = 0; r < 3; ++r)
            shown += (r ? "," : "") +
                     Str(proxy.Data({r, steps[i].sortColumn, -1}, gui::modelrole::kDisplay).ToText());
        EXPECT_EQ(shown, orders[i]);
    }
    EXPECT_EQ(log.log, "R R R R R ");
    proxy.RemoveObserver(&log);
}

TEST(SortProxyModel, MatchesAStableSortOfTheValues)
{
    // Many equal values in both orders: the row map must equal std::stable_sort of the rows.
    std::mt19937 random(7);
    for (usize n : {0u, 1u, 2u, 3u, 17u, 64u, 1000u})
    {
        gui::TableModel table;
        table.SetColumns(Titles({"v"}));
        std::vector<i64> values;
        for (usize i = 0; i < n; ++i)
        {
            values.push_back(static_cast<i64>(random() % 9));
            table.AppendRow(Cells({gui::ModelValue(values.back())}));
        }
        gui::SortProxyModel proxy(&table);
        for (i32 order : {1, 2})
        {
            proxy.Sort(0, order);
            std::vector<i32> expected(n);
            for (usize i = 0; i < n; ++i)
                expected[i] = static_cast<i32>(i);
            std::stable_sort(expected.begin(), expected.end(), [&](i32 a, i32 b) {
                return order == 1 ? values[static_cast<usize>(a)] < values[static_cast<usize>(b)]
                                  : values[static_cast<usize>(a)] > values[static_cast<usize>(b)];
            });
            ASSERT_EQ(proxy.RowCount({}), n);
            for (usize i = 0; i < n; ++i)
                ASSERT_EQ(proxy.SourceRow(static_cast<i32>(i)), expected[i]) << "n " << n << " row " << i;
        }
    }
}

TEST(SortProxyModel, SourcesComeAndGo)
{
    // No source: no rows, no columns, no keys, no edits.
    gui::SortProxyModel proxy;
    EXPECT_EQ(proxy.RowCount({}), 0u);
    EXPECT_EQ(proxy.ColumnCount(), 0u);
    EXPECT_EQ(Str(proxy.HeaderText(0)), "");
    EXPECT_EQ(proxy.GetKey({0, 0, -1}), -1);
    EXPECT_EQ(proxy.FindKey(0).row, -1);
    EXPECT_TRUE(proxy.Data({0, 0, -1}, gui::modelrole::kDisplay).IsNone());
    EXPECT_FALSE(proxy.SetData({0, 0, -1}, Text("x")));
    EXPECT_TRUE(proxy.Sort(0, 1));
    EXPECT_EQ(proxy.RowCount({}), 0u);

    core::Array<core::WideString> rows;
    rows.PushBack(core::WideString("b"));
    rows.PushBack(core::WideString("a"));
    gui::ListItemModel first(std::move(rows));
    gui::ListItemModel second;
    Recorder log;
    proxy.AddObserver(&log);
    proxy.SetSource(&first);
    EXPECT_EQ(log.log, "R ");
    EXPECT_EQ(first.GetObserverCount(), 1u);
    EXPECT_EQ(Column0(proxy), "a,b");
    proxy.SetSource(&second);
    EXPECT_EQ(first.GetObserverCount(), 0u);
    EXPECT_EQ(second.GetObserverCount(), 1u);
    first.Append("c");
    EXPECT_EQ(log.log, "R R ");
    EXPECT_EQ(proxy.RowCount({}), 0u);
    second.Append("z");
    EXPECT_EQ(Column0(proxy), "z");
    {
        gui::SortProxyModel scoped(&first);
        EXPECT_EQ(first.GetObserverCount(), 1u);
    }
    EXPECT_EQ(first.GetObserverCount(), 0u);
    proxy.RemoveObserver(&log);
    proxy.SetSource(nullptr); // the models here go before the proxy
    EXPECT_EQ(second.GetObserverCount(), 0u);

    // Proxies watching each other, or a proxy watching itself, settle after one round.
    gui::SortProxyModel a;
    gui::SortProxyModel b(&a);
    a.SetSource(&b);
    a.Sort(0, 1);
    b.ToggleSort(0);
    EXPECT_EQ(a.RowCount({}), 0u);
    a.SetSource(&a);
    a.Sort(0, 1);
    EXPECT_EQ(a.RowCount({}), 0u);
    a.SetSource(nullptr);
    b.SetSource(nullptr);
}

namespace
{
    // The rows of `cells` stably ordered by ModelValue::Compare, ascending (1) or descending (2).
    std::vector<i32> StableOrderByCompare(const std::vector<gui::ModelValue>& cells, i32 order)
    {
        std::vector<i32> rows(cells.size());
        for (usize i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<i32>(i);
        std::stable_sort(rows.begin(), rows.end(), [&](i32 a, i32 b) {
            const i32 r = cells[static_cast<usize>(a)].Compare(cells[static_cast<usize>(b)]);
            return order == 1 ? r < 0 : r > 0;
        });
        return rows;
    }
} // namespace

TEST(SortProxyModel, EveryColumnKindMatchesAStableSortByCompare)
{
    // Columns of one kind sort by plain keys, others through Compare; each must order the rows as a
    // stable sort by ModelValue::Compare would (a NaN-free reference for the plain kinds, Compare's
    // own answers for the mixes). A kind change late in the column exercises the switch.
    std::mt19937 random(11);
    const usize n = 300;
    auto integer = [&](usize) { return gui::ModelValue(static_cast<i64>(random() % 7) - 3); };
    auto number = [&](usize) { return gui::ModelValue(static_cast<f64>(random() % 5) * 0.5); };
    auto text = [&](usize) { return gui::ModelValue(core::StringView(std::string(1 + random() % 3, char('a' + random() % 3)).c_str())); };
    auto lateNumber = [&](usize i) { return i == n - 1 ? gui::ModelValue(2.5) : gui::ModelValue(static_cast<i64>(random() % 4)); };
    auto lateText = [&](usize i) { return i == n - 2 ? Text("z") : gui::ModelValue(static_cast<f64>(random() % 4)); };
    auto mixed = [&](usize i) {
        switch (i % 4)
        {
        case 0: return gui::ModelValue(static_cast<i64>(random() % 3));
        case 1: return gui::ModelValue(static_cast<f64>(random() % 3));
        case 2: return Text(random() % 2 ? "b" : "a");
        default: return gui::ModelValue();
        }
    };
    const std::vector<std::function<gui::ModelValue(usize)>> columns = {integer, number, text, lateNumber, lateText, mixed};
    gui::TableModel table;
    table.SetColumns(Titles({"i", "n", "t", "late n", "late t", "mixed"}));
    std::vector<std::vector<gui::ModelValue>> cells(columns.size());
    for (usize r = 0; r < n; ++r)
    {
        core::Array<gui::ModelValue> row;
        for (usize c = 0; c < columns.size(); ++c)
        {
            cells[c].push_back(columns[c](r));
            row.PushBack(cells[c].back());
        }
        table.AppendRow(static_cast<core::Array<gui::ModelValue>&&>(row));
    }
    gui::SortProxyModel proxy(&table);
    for (usize c = 0; c < columns.size(); ++c)
        for (i32 order : {1, 2})
        {
            proxy.Sort(static_cast<i32>(c), order);
            const std::vector<i32> expected = StableOrderByCompare(cells[c], order);
            for (usize i = 0; i < n; ++i)
                ASSERT_EQ(proxy.SourceRow(static_cast<i32>(i)), expected[i]) << "column " << c << " order " << order << " row " << i;
        }
}

TEST(SortProxyModel, TextsOrderByEveryByteAndThenLengthAroundTheInlinePrefix)
{
    // A text column sorts by keys that hold the first bytes inline: texts that agree on those bytes
    // and differ just past them, texts equal but for length, zero bytes beside the padding, bytes
    // above 0x7F (unsigned) and the empty text must all order as ModelValue::Compare orders them.
    const std::string shared(15, 'q');
    const std::vector<std::string> texts = {
        "",
        std::string(1, '\0'),
        std::string(2, '\0'),
        "a",
        std::string("a") + '\0',
        "ab",
        shared,
        shared + 'a',
        shared + 'b',
        shared + 'a' + 'a',
        shared + 'a' + 'b',
        shared + "a" + std::string(20, 'x') + "1",
        shared + "a" + std::string(20, 'x') + "0",
        shared + "a" + std::string(20, 'x'),
        shared + std::string(1, '\0'),
        shared + std::string(2, '\0'),
        std::string(16, '\0'),
        std::string(17, '\0'),
        "\x80",
        "\xff",
        std::string("\xff") + std::string(20, '\xff'),
        "z",
    };
    std::mt19937 random(5);
    const usize n = 400;
    gui::TableModel table;
    table.SetColumns(Titles({"t"}));
    std::vector<gui::ModelValue> cells;
    for (usize r = 0; r < n; ++r)
    {
        const std::string& text = texts[random() % texts.size()];
        cells.push_back(gui::ModelValue(core::StringView(text.data(), text.size())));
        table.AppendRow(Cells({cells.back()}));
    }
    gui::SortProxyModel proxy(&table);
    for (i32 order : {1, 2})
    {
        proxy.Sort(0, order);
        const std::vector<i32> expected = StableOrderByCompare(cells, order);
        for (usize i = 0; i < n; ++i)
            ASSERT_EQ(proxy.SourceRow(static_cast<i32>(i)), expected[i]) << "order " << order << " row " << i;
    }
}

namespace
{
    // Replays the proxy's row notifications on a plain array of row tags.
    struct TagMirror final : gui::ListModelObserver
    {
        std::vector<i64> tags;
        i64 next = 0;   // tag of the row the test inserts next
        int resets = 0;
        void OnModelReset() override { ++resets; }
        void OnRowsInserted(const gui::ModelIndex&, i32 first, i32 count) override
        {
            ASSERT_EQ(count, 1);
            tags.insert(tags.begin() + first, next);
        }
        void OnRowsRemoved(const gui::ModelIndex&, i32 first, i32 count) override
        {
            ASSERT_EQ(count, 1);
            tags.erase(tags.begin() + first);
        }
        void OnRowsMoved(const gui::ModelIndex&, i32 first, i32 count, i32 destination) override
        {
            ASSERT_EQ(count, 1);
            const i64 tag = tags[static_cast<usize>(first)];
            tags.erase(tags.begin() + first);
            tags.insert(tags.begin() + destination, tag);
        }
        void OnDataChanged(const gui::ModelIndex&, i32, i32) override {}
    };
} // namespace

TEST(SortProxyModel, SingleRowChangesMatchAFreshStableSortAndTheirNotifications)
{
    // Seeded inserts, removals and edits of either column, with many equal values, sorted both ways
    // and unsorted: after each change the shown order equals a stable sort of the source, and the
    // notifications replayed on a plain array give the same rows.
    for (i32 order : {0, 1, 2})
    {
        std::mt19937 random(static_cast<u32>(23 + order));
        gui::TableModel table;
        table.SetColumns(Titles({"v", "tag"}));
        TagMirror mirror;
        for (i64 i = 0; i < 40; ++i)
            table.AppendRow(Cells({gui::ModelValue(static_cast<i64>(random() % 6)), gui::ModelValue(mirror.next++)}));
        gui::SortProxyModel proxy(&table);
        proxy.Sort(0, order);
        for (usize r = 0; r < table.GetRowCount(); ++r)
            mirror.tags.push_back(proxy.Data({static_cast<i32>(r), 1, -1}, gui::modelrole::kDisplay).AsInteger());
        proxy.AddObserver(&mirror);
        for (int step = 0; step < 400; ++step)
        {
            const i32 rows = static_cast<i32>(table.GetRowCount());
            const u32 what = random() % 4;
            if (what == 0 || rows < 4)
                table.InsertRow(static_cast<i32>(random() % static_cast<u32>(rows + 1)),
                                Cells({gui::ModelValue(static_cast<i64>(random() % 6)), gui::ModelValue(mirror.next)}));
            else if (what == 1)
                table.RemoveRow(static_cast<i32>(random() % static_cast<u32>(rows)));
            else
                table.SetCell(static_cast<i32>(random() % static_cast<u32>(rows)), what == 2 ? 0 : 1,
                              gui::ModelValue(what == 2 ? static_cast<i64>(random() % 6) : mirror.next));
            ++mirror.next;
            const usize n = table.GetRowCount();
            std::vector<i32> expected(n);
            for (usize i = 0; i < n; ++i)
                expected[i] = static_cast<i32>(i);
            std::stable_sort(expected.begin(), expected.end(), [&](i32 a, i32 b) {
                const i64 va = table.GetCell(a, 0).AsInteger(), vb = table.GetCell(b, 0).AsInteger();
                return order == 1 ? va < vb : order == 2 ? va > vb : false;
            });
            ASSERT_EQ(proxy.RowCount({}), n);
            ASSERT_EQ(mirror.tags.size(), n);
            for (usize i = 0; i < n; ++i)
            {
                ASSERT_EQ(proxy.SourceRow(static_cast<i32>(i)), expected[i]) << "order " << order << " step " << step << " row " << i;
                // An edit of the tag column changes the row's tag in place.
                if (what != 3)
                {
                    ASSERT_EQ(mirror.tags[i], table.GetCell(expected[i], 1).AsInteger()) << "order " << order << " step " << step;
                }
            }
            if (what == 3)
                for (usize i = 0; i < n; ++i)
                    mirror.tags[i] = table.GetCell(expected[i], 1).AsInteger();
        }
        EXPECT_EQ(mirror.resets, 0) << "single-row changes are passed on as such";
        proxy.RemoveObserver(&mirror);
    }
}

namespace
{
    // The table's rows as a stable sort by column 0's SortCompare would show them (order 1
    // ascending, 2 descending).
    std::vector<i32> RowsSortedBySortCompare(const gui::TableModel& table, i32 order)
    {
        std::vector<i32> rows(table.GetRowCount());
        for (usize i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<i32>(i);
        std::stable_sort(rows.begin(), rows.end(), [&](i32 a, i32 b) {
            const i32 c = table.GetCell(a, 0).SortCompare(table.GetCell(b, 0));
            return order == 1 ? c < 0 : c > 0;
        });
        return rows;
    }
} // namespace

TEST(ModelValue, SortCompareIsATotalOrderOverIntegersNumbersAndNaN)
{
    // Integers past 2^53 against the doubles next to them, the ends of i64, infinities and NaN: a
    // sort (and the proxy's single-row placing, which trusts the order) needs every triple to be
    // transitive and every pair antisymmetric.
    const i64 big = i64{1} << 53;
    const f64 nan = std::numeric_limits<f64>::quiet_NaN();
    const f64 inf = std::numeric_limits<f64>::infinity();
    const std::vector<gui::ModelValue> values = {
        gui::ModelValue(big), gui::ModelValue(big + 1), gui::ModelValue(big - 1), gui::ModelValue(static_cast<f64>(big)),
        gui::ModelValue(static_cast<f64>(big) + 2.0), gui::ModelValue(INT64_MAX), gui::ModelValue(INT64_MIN),
        gui::ModelValue(9223372036854775808.0), gui::ModelValue(-9223372036854775808.0), gui::ModelValue(-9.3e18),
        gui::ModelValue(inf), gui::ModelValue(-inf), gui::ModelValue(nan), gui::ModelValue(-nan), gui::ModelValue(i64{0}),
        gui::ModelValue(-0.0), gui::ModelValue(0.5), gui::ModelValue(-0.5), gui::ModelValue(i64{-1}), gui::ModelValue(-1.5),
    };
    for (const gui::ModelValue& a : values)
        for (const gui::ModelValue& b : values)
        {
            const i32 ab = a.SortCompare(b);
            ASSERT_EQ(ab, -b.SortCompare(a)) << Str(a.ToText()) << " vs " << Str(b.ToText());
            for (const gui::ModelValue& c : values)
            {
                const i32 bc = b.SortCompare(c), ac = a.SortCompare(c);
                if (ab <= 0 && bc <= 0)
                {
                    ASSERT_LE(ac, 0) << Str(a.ToText()) << " " << Str(b.ToText()) << " " << Str(c.ToText());
                    if (ab == 0 && bc == 0)
                    {
                        ASSERT_EQ(ac, 0) << Str(a.ToText()) << " " << Str(b.ToText()) << " " << Str(c.ToText());
                    }
                }
            }
        }
    // The exact answers the order rests on.
    const struct
    {
        gui::ModelValue a, b;
        i32 expected;
    } rows[] = {
        {gui::ModelValue(big + 1), gui::ModelValue(static_cast<f64>(big)), 1},
        {gui::ModelValue(big), gui::ModelValue(static_cast<f64>(big)), 0},
        {gui::ModelValue(INT64_MAX), gui::ModelValue(9223372036854775808.0), -1},
        {gui::ModelValue(INT64_MIN), gui::ModelValue(-9223372036854775808.0), 0},
        {gui::ModelValue(INT64_MIN), gui::ModelValue(-9.3e18), 1},
        {gui::ModelValue(i64{0}), gui::ModelValue(-0.5), 1},
        {gui::ModelValue(i64{-1}), gui::ModelValue(-0.5), -1},
        {gui::ModelValue(i64{0}), gui::ModelValue(-0.0), 0},
        {gui::ModelValue(nan), gui::ModelValue(inf), 1},
        {gui::ModelValue(nan), gui::ModelValue(nan), 0},
        {gui::ModelValue(INT64_MAX), gui::ModelValue(nan), -1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.a.SortCompare(row.b), row.expected) << Str(row.a.ToText()) << " vs " << Str(row.b.ToText());
}

TEST(SortProxyModel, SingleRowChangesKeepTheOrderWithIntegersPastTwoTo53AndNaN)
{
    // Integers and numbers side by side, some past 2^53 (where converting an integer to a double
    // rounds) and some NaN, inserted, removed and edited one row at a time: the proxy places each
    // changed row among the others by SortCompare, so after every step the shown rows must be a stable
    // sort of the source, in both directions.
    const i64 big = i64{1} << 53;
    const std::vector<gui::ModelValue> pool = {
        gui::ModelValue(big), gui::ModelValue(big + 1), gui::ModelValue(big - 1), gui::ModelValue(static_cast<f64>(big)),
        gui::ModelValue(INT64_MAX), gui::ModelValue(INT64_MIN), gui::ModelValue(-9223372036854775808.0),
        gui::ModelValue(std::numeric_limits<f64>::quiet_NaN()), gui::ModelValue(i64{3}), gui::ModelValue(3.0),
        gui::ModelValue(-3.75), gui::ModelValue(), Text("-3.75"),
    };
    // Sorting starts on an empty, a one-row and a 30-row table: the kept sort value of a lone row
    // places the rows that come after it.
    for (int start : {0, 1, 30})
    {
        for (i32 order : {1, 2})
        {
            std::mt19937 random(static_cast<u32>(7 + order + start));
            auto pick = [&] { return pool[random() % pool.size()]; };
            gui::TableModel table;
            table.SetColumns(Titles({"v"}));
            for (int i = 0; i < start; ++i)
                table.AppendRow(Cells({pick()}));
            gui::SortProxyModel proxy(&table);
            proxy.Sort(0, order);
            for (int step = 0; step < 600; ++step)
            {
                const i32 rows = static_cast<i32>(table.GetRowCount());
                const u32 what = random() % 3;
                if (what == 0 || rows < 4)
                    table.InsertRow(static_cast<i32>(random() % static_cast<u32>(rows + 1)), Cells({pick()}));
                else if (what == 1)
                    table.RemoveRow(static_cast<i32>(random() % static_cast<u32>(rows)));
                else
                    table.SetCell(static_cast<i32>(random() % static_cast<u32>(rows)), 0, pick());
                const usize n = table.GetRowCount();
                const std::vector<i32> expected = RowsSortedBySortCompare(table, order);
                ASSERT_EQ(proxy.RowCount({}), n);
                for (usize i = 0; i < n; ++i)
                    ASSERT_EQ(proxy.SourceRow(static_cast<i32>(i)), expected[i])
                        << "start " << start << " order " << order << " step " << step << " row " << i;
            }
        }
    }
}

TEST(SortProxyModel, APlainColumnTakesOtherKindsOneRowAtATime)
{
    // A column of integers (and one of numbers) kept as plain keys, then single rows of another
    // kind, a NaN and a number between integers: each change places its row as a fresh sort would.
    const f64 nan = std::numeric_limits<f64>::quiet_NaN();
    const struct
    {
        const char* name;
        std::vector<gui::ModelValue> start;
        std::vector<gui::ModelValue> changes;
    } cases[] = {
        {"integers", {gui::ModelValue(i64{5}), gui::ModelValue(i64{1}), gui::ModelValue(i64{3})},
         {gui::ModelValue(2.5), Text("b"), gui::ModelValue(nan), gui::ModelValue(), gui::ModelValue(i64{4})}},
        {"numbers", {gui::ModelValue(0.5), gui::ModelValue(-1.0), gui::ModelValue(2.0)},
         {gui::ModelValue(nan), gui::ModelValue(i64{1}), Text("a"), gui::ModelValue(0.75)}},
    };
    for (const auto& c : cases)
        for (i32 order : {1, 2})
        {
            gui::TableModel table;
            table.SetColumns(Titles({"v"}));
            for (const gui::ModelValue& v : c.start)
                table.AppendRow(Cells({v}));
            gui::SortProxyModel proxy(&table);
            proxy.Sort(0, order);
            for (usize step = 0; step < c.changes.size(); ++step)
            {
                // Inserted in the middle, then the first row edited to the same value.
                table.InsertRow(1, Cells({c.changes[step]}));
                table.SetCell(0, 0, c.changes[step]);
                const usize n = table.GetRowCount();
                const std::vector<i32> expected = RowsSortedBySortCompare(table, order);
                for (usize i = 0; i < n; ++i)
                    ASSERT_EQ(proxy.SourceRow(static_cast<i32>(i)), expected[i]) << c.name << " order " << order << " step " << step;
            }
        }
}

TEST(SortProxyModel, FindKeyAnswersTheShownRowInLogarithmicSteps)
{
    // Every shown row found again by its key, both directions, after single-row changes; an unknown
    // key finds nothing. The look-ups' own steps grow with n log n, not n squared.
    auto run = [](int n, i32 order) {
        gui::TableModel table;
        table.SetColumns(Titles({"v"}));
        for (int i = 0; i < n; ++i)
            table.AppendRow(Cells({gui::ModelValue(static_cast<i64>((i * 7919) % 97))}));
        gui::SortProxyModel proxy(&table);
        proxy.Sort(0, order);
        table.InsertRow(n / 2, Cells({gui::ModelValue(i64{50})}));
        table.RemoveRow(n / 3);
        const u64 before = proxy.GetSteps();
        for (i32 r = 0; r < static_cast<i32>(proxy.RowCount({})); ++r)
        {
            const i64 key = proxy.GetKey({r, 0, -1});
            const gui::ModelIndex found = proxy.FindKey(key);
            EXPECT_TRUE(found.IsValid());
            EXPECT_EQ(found.row, r) << "order " << order;
        }
        const u64 steps = proxy.GetSteps() - before;
        EXPECT_FALSE(proxy.FindKey(1 << 30).IsValid());
        EXPECT_FALSE(proxy.FindKey(-1).IsValid());
        return steps;
    };
    for (i32 order : {0, 1, 2})
    {
        const u64 small = run(2000, order), large = run(8000, order);
        EXPECT_LE(large, 5 * small) << small << " then " << large;
    }
}
