// The table view: column widths as text and their distribution over the view, the cells of markup
// rows, the sort order header clicks cycle through and the resize grip of a header cell.

#include "GuiHarness.h"

#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/Widgets/TableView.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{
    std::string Str(const core::WideString& text) { return std::string(text.View().Data(), text.View().Size()); }

    std::string RoundTrip(const char* text)
    {
        const core::Array<gui::Length> specs = gui::ParseColumnWidths(core::StringView(text));
        return Str(gui::FormatColumnWidths(specs.AsSpan()));
    }

    std::vector<f32> Widths(const char* specs, i32 columns, f32 available, f32 minWidth = 40.0f)
    {
        const core::Array<gui::Length> parsed = gui::ParseColumnWidths(core::StringView(specs));
        core::Array<f32> out;
        out.PushBack(-1.0f); // emptied first
        gui::ComputeColumnWidths(parsed.AsSpan(), columns, available, minWidth, out);
        return std::vector<f32>(out.begin(), out.end());
    }
} // namespace

TEST(TableColumnWidths, ParseAndFormat)
{
    const struct
    {
        const char* text;
        const char* written;
    } cases[] = {
        {"120px 30% auto", "120px 30% auto"},
        {"80", "80px"},
        {"%", "0px"},
        {"px", "0px"},
        {"abc%", "0%"},
        {"12.5% 7.25px", "12.5% 7.25px"},
        {"  80   auto\t", "80px auto"},
        {"-20px", "-20px"},
        // A number that is not finite, or leaves the float range, counts as 0.
        {"nanpx inf% 1e39px", "0px 0% 0px"},
        // Words are cut at spaces only; "AUTO" is no keyword.
        {"AUTO 5px,6px", "0px 0px"},
        {"", ""},
        {" \t ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundTrip(c.text), c.written) << c.text;

    const gui::Length calc[] = {{gui::Length::kPxPercent, 4.0f, 50.0f}, gui::Length::None()};
    EXPECT_EQ(Str(gui::FormatColumnWidths(core::Span<const gui::Length>(calc, 2))), "calc(4px + 50%) auto");
}

TEST(TableColumnWidths, Distribution)
{
    // 100 + 25% of 400 are fixed; the two auto columns share the other 200.
    EXPECT_EQ(Widths("100px 25% auto auto", 4, 400.0f), (std::vector<f32>{100, 100, 100, 100}));
    // At 200 the share is 25 each, below the minimum: the columns overflow to 230.
    EXPECT_EQ(Widths("100px 25% auto auto", 4, 200.0f), (std::vector<f32>{100, 50, 40, 40}));
    // Columns past the specs are auto; specs past the columns do nothing.
    EXPECT_EQ(Widths("100px", 3, 400.0f), (std::vector<f32>{100, 150, 150}));
    EXPECT_EQ(Widths("100px 50px 70px", 2, 400.0f), (std::vector<f32>{100, 50}));
    // The minimum bounds fixed columns too, and counts that way in the fixed sum.
    EXPECT_EQ(Widths("10px auto", 2, 200.0f), (std::vector<f32>{40, 160}));
    EXPECT_EQ(Widths("", 0, 400.0f), (std::vector<f32>{}));
    // A negative available width resolves no percent: that column shares as auto.
    EXPECT_EQ(Widths("50% 100px", 2, -10.0f), (std::vector<f32>{40, 100}));
    // Huge widths stay finite.
    EXPECT_EQ(Widths("1e38px 1e38px auto", 3, 400.0f),
              (std::vector<f32>{gui::kMaxColumnWidth, gui::kMaxColumnWidth, 40}));
}

TEST(TableCells, KindsAndValues)
{
    const core::Array<gui::ModelValue> cells = gui::ParseTableCells("12|-3|4.5|x|-| 7 ||1e3|nan|Inf|+5| 2.5 x");
    struct Want
    {
        gui::ModelValueKind kind;
        i64 integer;
        f64 number;
        const char* text;
    };
    const Want want[] = {
        {gui::ModelValueKind::Integer, 12, 0, ""},  {gui::ModelValueKind::Integer, -3, 0, ""},
        {gui::ModelValueKind::Number, 0, 4.5, ""},  {gui::ModelValueKind::Text, 0, 0, "x"},
        {gui::ModelValueKind::Text, 0, 0, "-"},     {gui::ModelValueKind::Integer, 7, 0, ""},
        {gui::ModelValueKind::Text, 0, 0, ""},      {gui::ModelValueKind::Number, 0, 1000, ""},
        // Words that would read as NaN or infinity stay text.
        {gui::ModelValueKind::Text, 0, 0, "nan"},   {gui::ModelValueKind::Text, 0, 0, "Inf"},
        {gui::ModelValueKind::Text, 0, 0, "+5"},    {gui::ModelValueKind::Text, 0, 0, "2.5 x"},
    };
    ASSERT_EQ(cells.Size(), std::size(want));
    for (usize i = 0; i < cells.Size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(cells[i].GetKind(), want[i].kind);
        if (want[i].kind == gui::ModelValueKind::Integer)
        {
            EXPECT_EQ(cells[i].AsInteger(), want[i].integer);
        }
        else if (want[i].kind == gui::ModelValueKind::Number)
        {
            EXPECT_EQ(cells[i].AsNumber(), want[i].number);
        }
        else
        {
            EXPECT_EQ(std::string(cells[i].GetText().Data(), cells[i].GetText().Size()), want[i].text);
        }
    }
}

TEST(TableCells, IntegersAtAndBeyondTheI64Range)
{
    const core::Array<gui::ModelValue> cells = gui::ParseTableCells(
        "9223372036854775807|-9223372036854775808|9223372036854775808|-9223372036854775809|"
        "9007199254740993|000000000000000000000000000042|99999999999999999999");
    ASSERT_EQ(cells.Size(), 7u);
    EXPECT_EQ(cells[0].GetKind(), gui::ModelValueKind::Integer);
    EXPECT_EQ(cells[0].AsInteger(), INT64_MAX);
    EXPECT_EQ(cells[1].GetKind(), gui::ModelValueKind::Integer);
    EXPECT_EQ(cells[1].AsInteger(), INT64_MIN);
    // One past either end is a number, not a saturated integer.
    EXPECT_EQ(cells[2].GetKind(), gui::ModelValueKind::Number);
    EXPECT_EQ(cells[2].AsNumber(), 9223372036854775808.0);
    EXPECT_EQ(cells[3].GetKind(), gui::ModelValueKind::Number);
    EXPECT_EQ(cells[3].AsNumber(), -9223372036854775808.0);
    // Integers keep every digit, beyond what a double holds.
    EXPECT_EQ(cells[4].AsInteger(), 9007199254740993);
    EXPECT_EQ(cells[5].AsInteger(), 42);
    EXPECT_EQ(cells[6].GetKind(), gui::ModelValueKind::Number);
    EXPECT_EQ(cells[6].AsNumber(), 1e20);
}

TEST(TableSortCycle, ClicksAlternateOnOneColumnAndRestartOnAnother)
{
    i32 column = -1;
    gui::SortOrder order = gui::SortOrder::None;
    std::string seen;
    for (i32 clicked : {1, 1, 1, 2, 2, 1})
    {
        order = gui::NextSortOrder(column, order, clicked);
        column = clicked;
        seen += std::to_string(clicked) + (order == gui::SortOrder::Ascending ? "A " : "D ");
    }
    EXPECT_EQ(seen, "1A 1D 1A 2A 2D 1A ");
    EXPECT_EQ(gui::NextSortOrder(3, gui::SortOrder::None, 3), gui::SortOrder::Ascending);
}

TEST(TableColumnGrip, TrailingEdgeAndDrag)
{
    const struct
    {
        f32 x;
        bool rightToLeft;
        bool onGrip;
    } cases[] = {
        {94.9f, false, false}, {95.0f, false, true}, {100.0f, false, true}, {0.0f, false, false},
        {5.0f, true, true},    {5.1f, true, false},  {0.0f, true, true},    {99.0f, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gui::IsOnColumnGrip(c.x, 100.0f, c.rightToLeft), c.onGrip) << c.x << " rtl " << c.rightToLeft;

    EXPECT_EQ(gui::DraggedColumnWidth(100.0f, 98.0f, 128.0f, false), 130.0f);
    EXPECT_EQ(gui::DraggedColumnWidth(100.0f, 98.0f, 68.0f, false), 70.0f);
    // Right to left the grip is at the left edge: dragging left widens.
    EXPECT_EQ(gui::DraggedColumnWidth(100.0f, 2.0f, -28.0f, true), 130.0f);
    EXPECT_EQ(gui::DraggedColumnWidth(100.0f, 2.0f, 32.0f, true), 70.0f);
}

namespace
{
    // A table built from markup, placed at 0, 0 in a harness.
    struct TableFixture
    {
        explicit TableFixture(f32 width = 400.0f, const char* widths = "100px 25% auto auto") : h(600, 300)
        {
            gui::RegisterGuiElementTypes();
            gui::MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, gui::LengthContext{16, 16, 0, 0, 0, 0});
            const std::string markup = std::string("<TableView columns='Name|Size|Kind|Note|' column-widths='") + widths +
                                       "'><TableItem cells='b|12|x|-'/><TableItem cells='a|-3|4.5'/>"
                                       "<Label text='dropped'/><TableItem cells='c|12|y|z'/></TableView>";
            core::Ref<gui::Node> built = builder.Build(core::StringView(markup.c_str()));
            view = core::Ref<gui::TableView>(core::Cast<gui::TableView>(static_cast<core::Object*>(built.Get())));
            if (!view)
                return;
            guitest::Place(view.Get(), 0, 0, width, 200);
            h.root->AddChild(view.Get());
            h.Layout();
        }

        gui::TableHeaderCell* Cell(i32 column) { return view->GetHeaderCell(column); }
        // A point on the cell's resize grip, 2 px inside its trailing edge.
        gui::Float2 Grip(i32 column, bool rightToLeft = false)
        {
            gui::TableHeaderCell* cell = Cell(column);
            const gui::Float2 size = cell->GetSize();
            return cell->LocalToScreen({rightToLeft ? 2.0f : size.x - 2.0f, size.y * 0.5f});
        }
        void Drag(gui::Float2 from, f32 dx)
        {
            h.Move(from);
            h.Press(from);
            h.Move({from.x + dx * 0.5f, from.y});
            h.Move({from.x + dx, from.y});
            h.Release({from.x + dx, from.y});
            h.Layout();
        }
        // Column 0 of every shown row.
        std::string Names()
        {
            std::string out;
            gui::ListModel* model = view->GetModel();
            for (u64 r = 0; r < model->RowCount({}); ++r)
                out += guitest::Str(model->Data(model->Index(static_cast<i32>(r), 0, {}), gui::modelrole::kDisplay).ToText());
            return out;
        }

        guitest::GuiHarness h;
        core::Ref<gui::TableView> view;
    };
} // namespace

TEST(TableView, MarkupRowsColumnsAndCells)
{
    TableFixture f;
    ASSERT_TRUE(f.view);
    // "A|B|" style titles: the empty last part adds no column.
    EXPECT_EQ(guitest::Str(f.view->GetColumns()), "Name|Size|Kind|Note");
    EXPECT_EQ(f.view->ColumnCount(), 4);
    EXPECT_EQ(guitest::Str(f.view->GetColumnWidths()), "100px 25% auto auto");
    gui::TableModel* model = f.view->GetTableModel();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->GetRowCount(), 3u) << "the label is dropped";
    EXPECT_EQ(f.view->GetModel(), f.view->GetSortProxy());
    EXPECT_EQ(model->GetCell(0, 1).GetKind(), gui::ModelValueKind::Integer);
    EXPECT_EQ(model->GetCell(1, 2).GetKind(), gui::ModelValueKind::Number);
    EXPECT_EQ(model->GetCell(0, 3).GetKind(), gui::ModelValueKind::Text);

    // A realised row shows one cell per column, its text from the model; a short row's last cell is empty.
    ASSERT_GE(f.view->GetActiveRows().Size(), 2u);
    auto* content = core::Cast<gui::TableRowContent>(static_cast<core::Object*>(f.view->GetActiveRows()[1]->GetCell()));
    ASSERT_NE(content, nullptr);
    ASSERT_EQ(content->GetCellCount(), 4);
    EXPECT_EQ(guitest::Str(core::WideString(content->GetCellLabel(1)->GetText())), "-3");
    EXPECT_EQ(guitest::Str(core::WideString(content->GetCellLabel(2)->GetText())), "4.5");
    EXPECT_EQ(guitest::Str(core::WideString(content->GetCellLabel(3)->GetText())), "");
    EXPECT_EQ(guitest::Str(core::WideString(f.view->GetActiveRows()[0]->GetTag())), "tablerow");

    // Changing an adopted item's cells replaces the cells of its parts only.
    gui::Node* host = f.view->GetContentNode();
    ASSERT_EQ(host->GetChildCount(), 0u);
    f.view->SetColumns("A|B|C|D");
    EXPECT_EQ(guitest::Str(model->HeaderText(2)), "C");
    EXPECT_EQ(guitest::Str(core::WideString(f.Cell(2)->GetText())), "C");
}

TEST(TableView, AdoptedItemsUpdateTheirRowInPlace)
{
    gui::RegisterGuiElementTypes();
    gui::MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, gui::LengthContext{16, 16, 0, 0, 0, 0});
    core::Ref<gui::Node> built = builder.Build("<Panel><TableView id='t' columns='A|B|C'><TableItem id='r0' cells='a|b|c'/>"
                                               "<TableItem id='r1' cells='d|e|f'/></TableView></Panel>");
    ASSERT_TRUE(built);
    auto* view = core::Cast<gui::TableView>(static_cast<core::Object*>(built->FindById("t")));
    ASSERT_NE(view, nullptr);
    gui::TableModel* model = view->GetTableModel();
    ASSERT_EQ(model->GetRowCount(), 2u);
    // Markup rows reach the item's cells through the "cells" property.
    ASSERT_NE(gui::FindProperty(core::TypeInfoOf<gui::TableItem>(), "cells"), nullptr);
    core::Ref<gui::TableItem> item = guitest::Make<gui::TableItem>();
    item->SetCells("p|q");
    EXPECT_EQ(guitest::Str(core::WideString(item->GetCells())), "p|q") << "no callback before adoption";
    view->GetContentNode()->AddChild(item.Get());
    ASSERT_EQ(model->GetRowCount(), 3u);
    item->SetCells("x");
    EXPECT_EQ(guitest::Str(model->GetCell(2, 0).ToText()), "x");
    EXPECT_EQ(guitest::Str(model->GetCell(2, 1).ToText()), "q") << "cells past the new parts keep their values";
    EXPECT_EQ(guitest::Str(model->GetCell(1, 0).ToText()), "d");
    // An item that outlives its view changes only itself.
    built.Reset();
    item->SetCells("z");
    EXPECT_EQ(guitest::Str(core::WideString(item->GetCells())), "z");
}

TEST(TableView, ColumnWidthsFollowTheViewWidth)
{
    const struct
    {
        f32 width;
        std::vector<f32> widths;
        f32 total;
    } cases[] = {{400.0f, {100, 100, 100, 100}, 400.0f}, {200.0f, {100, 50, 40, 40}, 230.0f}};
    for (const auto& c : cases)
    {
        TableFixture f(c.width);
        ASSERT_TRUE(f.view);
        for (i32 i = 0; i < 4; ++i)
            EXPECT_EQ(f.view->ColumnWidth(i), c.widths[usize(i)]) << c.width << " column " << i;
        EXPECT_EQ(f.view->TotalColumnWidth(), c.total);
        EXPECT_EQ(f.view->ColumnWidth(4), 0.0f);
        // The header spans the columns, its cells side by side; the rows' cells line up below.
        EXPECT_EQ(f.view->GetHeader()->GetSize().x, c.total);
        f32 x = 0.0f;
        auto* content = core::Cast<gui::TableRowContent>(static_cast<core::Object*>(f.view->GetActiveRows()[0]->GetCell()));
        for (i32 i = 0; i < 4; ++i)
        {
            EXPECT_EQ(f.Cell(i)->GetPosition().x, x) << c.width << " header " << i;
            EXPECT_EQ(f.Cell(i)->GetSize().x, c.widths[usize(i)]);
            EXPECT_EQ(content->GetCellLabel(i)->GetPosition().x, x) << c.width << " cell " << i;
            EXPECT_EQ(content->GetCellLabel(i)->GetSize().x, c.widths[usize(i)]);
            x += c.widths[usize(i)];
        }
        // The rows start below the header.
        EXPECT_EQ(f.view->GetActiveRows()[0]->GetPosition().y, f.view->GetHeaderHeight());
    }
    // Header height 0 hides the header and the rows start at the top.
    TableFixture f;
    f.view->SetHeaderHeight(0.0f);
    f.h.Layout();
    EXPECT_FALSE(f.view->GetHeader()->IsDisplayed());
    EXPECT_EQ(f.view->GetActiveRows()[0]->GetPosition().y, 0.0f);
    f.view->SetHeaderHeight(-5.0f);
    EXPECT_EQ(f.view->GetHeaderHeight(), 0.0f);
}

// Scrolled down, the header stays at the top of the visible area; right to left, the header cells
// and the cell rectangles run from the right edge.
TEST(TableView, HeaderStaysOnTopAndColumnsMirrorRightToLeft)
{
    TableFixture f;
    ASSERT_TRUE(f.view);
    guitest::Place(f.view.Get(), 0, 0, 400, 60);
    f.h.Layout();
    f.view->SetScrollOffset({0.0f, 20.0f});
    f.h.Layout();
    ASSERT_EQ(f.view->GetScrollOffset().y, 20.0f);
    EXPECT_EQ(f.view->GetHeader()->GetPosition().y, f.view->GetContentRect().y + 20.0f);

    f.view->SetDirectionText(core::WideString("rtl"));
    f.h.Layout();
    // Columns of 100 px over 400: column i spans [300 - 100 i, 400 - 100 i).
    for (i32 i = 0; i < 4; ++i)
        EXPECT_EQ(f.Cell(i)->GetPosition().x, 300.0f - 100.0f * static_cast<f32>(i)) << "header " << i;
    gui::ItemRow* row = f.view->GetActiveRows()[0].Get();
    const gui::Rect content = row->GetContentRect();
    for (i32 i = 0; i < 4; ++i)
    {
        const gui::Rect cell = f.view->GetCellRect(content, i);
        EXPECT_EQ(cell.x, content.x + content.width - 100.0f * static_cast<f32>(i + 1)) << "cell " << i;
        EXPECT_EQ(cell.width, 100.0f) << "cell " << i;
    }
}

TEST(TableView, HeaderClicksCycleTheSortThroughTheProxy)
{
    TableFixture f;
    ASSERT_TRUE(f.view);
    EXPECT_EQ(f.Names(), "bac");
    const struct
    {
        i32 column;
        gui::SortOrder order;
        const char* names;
    } clicks[] = {
        {0, gui::SortOrder::Ascending, "abc"},
        {0, gui::SortOrder::Descending, "cba"},
        {0, gui::SortOrder::Ascending, "abc"},
        // Equal sizes keep their order (b before c); a new column starts ascending.
        {1, gui::SortOrder::Ascending, "abc"},
        {1, gui::SortOrder::Descending, "bca"},
    };
    for (const auto& c : clicks)
    {
        f.h.Click(guitest::GuiHarness::Centre(f.Cell(c.column)));
        EXPECT_EQ(f.view->GetSortColumn(), c.column);
        EXPECT_EQ(f.view->GetSortOrder(), c.order);
        EXPECT_EQ(f.Names(), c.names);
    }
    // The arrow at the sorted cell's trailing edge: its tip above its base ascending, below
    // descending; no other cell draws one. The lines leave the base's right end for the tip.
    const struct
    {
        gui::SortOrder order;
        const char* tip;
    } arrows[] = {{gui::SortOrder::Ascending, "DrawLine 100 15 96 11 "}, {gui::SortOrder::Descending, "DrawLine 100 11 96 15 "}};
    for (const auto& a : arrows)
    {
        f.h.Click(guitest::GuiHarness::Centre(f.Cell(1)));
        ASSERT_EQ(f.view->GetSortOrder(), a.order);
        const std::string log = f.h.RecordLog();
        EXPECT_NE(log.find(a.tip), std::string::npos) << log;
        usize lines = 0;
        for (usize at = log.find("DrawLine"); at != std::string::npos; at = log.find("DrawLine", at + 1))
            ++lines;
        EXPECT_EQ(lines, 3u);
    }

    // A sort handler takes the click instead.
    std::vector<i32> handled;
    f.view->SetSortHandler([&](i32 column) { handled.push_back(column); });
    f.h.Click(guitest::GuiHarness::Centre(f.Cell(2)));
    EXPECT_EQ(handled, (std::vector<i32>{2}));
    EXPECT_EQ(f.view->GetSortColumn(), 1) << "the handler leaves the indicator alone";
}

TEST(TableView, GripDragsResizeAndDoNotSort)
{
    for (const bool rightToLeft : {false, true})
    {
        SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
        TableFixture f;
        ASSERT_TRUE(f.view);
        if (rightToLeft)
        {
            f.view->SetDirectionText("rtl");
            f.h.Layout();
        }
        const f32 before = f.view->ColumnWidth(0);
        ASSERT_EQ(before, 100.0f);
        // Mirrored, the grip is at the cell's left edge and dragging left widens.
        const f32 wider = rightToLeft ? -30.0f : 30.0f;
        f.Drag(f.Grip(0, rightToLeft), wider);
        EXPECT_EQ(f.view->ColumnWidth(0), 130.0f);
        EXPECT_EQ(guitest::Str(f.view->GetColumnWidths()), "130px 25% auto auto");
        EXPECT_EQ(f.view->GetSortOrder(), gui::SortOrder::None) << "ending the drag sorts nothing";
        EXPECT_FALSE(f.Cell(0)->IsResizing());
        f.Drag(f.Grip(0, rightToLeft), -wider * 10.0f);
        EXPECT_EQ(f.view->ColumnWidth(0), 40.0f) << "stops at the minimum";
        // Off the grip, a press and release is a click.
        f.h.Click(guitest::GuiHarness::Centre(f.Cell(0)));
        EXPECT_EQ(f.view->GetSortOrder(), gui::SortOrder::Ascending);
    }
}

TEST(TableView, SetColumnWidthAndMinimum)
{
    TableFixture f;
    ASSERT_TRUE(f.view);
    f.view->SetColumnWidth(5, 10.0f);
    EXPECT_EQ(guitest::Str(f.view->GetColumnWidths()), "100px 25% auto auto auto 40px");
    f.view->SetColumnWidth(1, std::numeric_limits<f32>::quiet_NaN());
    f.view->SetColumnWidth(-1, 50.0f);
    f.view->SetColumnWidth(1 << 30, 50.0f);
    EXPECT_EQ(guitest::Str(f.view->GetColumnWidths()), "100px 25% auto auto auto 40px") << "refused";
    f.view->SetMinColumnWidth(-3.0f);
    EXPECT_EQ(f.view->GetMinColumnWidth(), 1.0f);
    f.view->SetEditable(true);
    EXPECT_TRUE(f.view->GetTableModel()->GetEditable());
}

TEST(TableView, RealisedRowsFollowTheSort)
{
    TableFixture f;
    ASSERT_TRUE(f.view);
    auto shown = [&] {
        std::string out;
        for (const core::Ref<gui::ItemRow>& row : f.view->GetActiveRows())
        {
            auto* content = core::Cast<gui::TableRowContent>(static_cast<core::Object*>(row->GetCell()));
            out += guitest::Str(core::WideString(content->GetCellLabel(0)->GetText())) + (row->IsSelected() ? "*" : "");
        }
        return out;
    };
    EXPECT_EQ(shown(), "bac");
    f.view->OnHeaderClick(0);
    f.view->SelectOnly(2);
    f.h.Layout();
    EXPECT_EQ(shown(), "abc*");
    f.view->OnHeaderClick(0);
    f.h.Layout();
    EXPECT_EQ(shown(), "c*ba") << "the selection follows its key";
}
