// The table view: column widths as text and their distribution over the view, the cells of markup
// rows, the sort order header clicks cycle through and the resize grip of a header cell.

#include "Gui/Widgets/TableView.h"

#include <gtest/gtest.h>

#include <cstdint>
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
