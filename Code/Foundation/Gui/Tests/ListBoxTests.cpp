// The list box: item-list texts, selection and its callbacks, keys, scrolling the selected row into
// view, rows leaving the list, and clicks that select and activate.

#include "GuiHarness.h"

#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Widgets/Collections.h"

#include <string>
#include <vector>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    // Copies each part into a std::string, so results compare with plain expected vectors and
    // gtest can print them on a mismatch.
    std::vector<std::string> Rows(core::StringView text)
    {
        std::vector<std::string> rows;
        for (core::StringView part : SplitItemList(text))
            rows.push_back(guitest::Str(part));
        return rows;
    }

    // Writes through the reflected property, not the list's own setter. A name the type lacks
    // gives NotFound; otherwise the code is the property setter's own, which is how a number comes
    // back as InvalidArgument below.
    core::ErrorCode SetProperty(Node* node, const char* name, const core::Variant& value)
    {
        const core::PropertyInfo* property = FindProperty(node->GetType(), name);
        if (property == nullptr)
            return core::ErrorCode::NotFound;
        return property->Set(core::ObjectRef(node, ValueTypeInfo()), value);
    }

    // Reads through reflection as well. A missing property or a value that is not wide text gives
    // a marker string, so a failed read cannot pass for empty text.
    std::string GetText(Node* node, const char* name)
    {
        const core::PropertyInfo* property = FindProperty(node->GetType(), name);
        core::Variant out;
        if (property != nullptr)
            property->Get(out, core::ObjectRef(node, ValueTypeInfo()));
        const core::WideString* text = out.TryGet<core::WideString>();
        return text != nullptr ? guitest::Str(*text) : std::string("<not text>");
    }

    // A list of `count` rows placed in a harness root, with a log of its callbacks.
    struct ListFixture
    {
        // Rows are added before the callbacks are connected, so filling the list leaves nothing in
        // the log. The callbacks hold this, so a fixture must stay where it was made and not be
        // copied or moved.
        explicit ListFixture(i32 count, f32 height = 100.0f) : h(200, 300)
        {
            list = guitest::Make<ListBox>();
            guitest::Place(list.Get(), 0, 0, 120, height);
            h.root->AddChild(list.Get());
            for (i32 i = 0; i < count; ++i)
                list->AddItem(("row " + std::to_string(i)).c_str());
            list->SetOnSelectionChanged([this](i32 index) { log.push_back("select " + std::to_string(index)); });
            list->SetOnActivate([this](i32 index) { log.push_back("activate " + std::to_string(index)); });
            h.Layout();
        }
        // Exactly the selected row carries the flag.
        ::testing::AssertionResult FlagsMatch()
        {
            // With a selected index of -1 no row index matches, so the check then demands that no
            // row carries the flag.
            for (i32 i = 0; i < list->GetItemCount(); ++i)
                if (list->GetItem(i)->IsSelected() != (i == list->GetSelectedIndex()))
                    return ::testing::AssertionFailure() << "row " << i;
            return ::testing::AssertionSuccess();
        }

        GuiHarness h;
        core::Ref<ListBox> list;
        std::vector<std::string> log;
    };
} // namespace

TEST(SplitItemList, CutsAtBarsTrimsBlanksAndDropsOnlyAnEmptyLastPart)
{
    // One blank part at the very end is dropped and no more: two bars cut three empty parts and
    // leave two, one bar leaves one, and text of blanks alone is a single last part and leaves
    // none.
    struct Case
    {
        const char* text;
        std::vector<std::string> rows;
    } cases[] = {
        {" a | b|c|", {"a", "b", "c"}},
        {"|", {""}},
        {"", {}},
        {"   ", {}},
        {"a||b", {"a", "", "b"}},
        {"\ta\r\n|\v", {"a"}},
        {"| x |  ", {"", "x"}},
        {"||", {"", ""}},
        {"one", {"one"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rows(c.text), c.rows) << '"' << c.text << '"';
}

TEST(ListBox, ItemsPropertyFillsRowsReadsThemBackAndRefusesOtherValues)
{
    core::Ref<ListBox> list = guitest::Make<ListBox>();
    ASSERT_EQ(SetProperty(list.Get(), "items", core::Variant(core::WideString(" a | b|c|"))), core::ErrorCode::Ok);
    ASSERT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(guitest::Str(list->GetItemText(1)), "b");
    EXPECT_EQ(GetText(list.Get(), "items"), "a|b|c");
    EXPECT_EQ(list->GetChildCount(), 3u);
    EXPECT_EQ(list->GetItem(2)->GetIndex(), 2);
    // An index past either end reads as empty text here, while GetItem answers null for one below.
    EXPECT_EQ(guitest::Str(list->GetItemText(3)), "");
    EXPECT_EQ(guitest::Str(list->GetItemText(-1)), "");

    EXPECT_EQ(SetProperty(list.Get(), "items", core::Variant(i32(4))), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(list->GetItemCount(), 3) << "a refused value changes nothing";
    // Writing the list's own reading back keeps the rows.
    list->SetItems(list->GetItems().View());
    EXPECT_EQ(GetText(list.Get(), "items"), "a|b|c");

    // One bar means one row with an empty text and an empty string means no rows; the two must
    // stay distinct.
    list->SetItems("|");
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(guitest::Str(list->GetItemText(0)), "");
    list->SetItems("");
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(list->GetChildCount(), 0u);
    EXPECT_EQ(list->GetItem(0), nullptr);
    EXPECT_EQ(guitest::Str(AccessibleRoleOf(list.Get())), "list");
}

TEST(ListBox, SelectionCallsBackOnlyOnRealChanges)
{
    ListFixture f(4);
    // With four rows the accepted indices are -1 to 3. So -2 and 4 leave row 2 selected and the
    // second 2 changes nothing: four calls give one log entry.
    f.list->SetSelectedIndex(2);
    f.list->SetSelectedIndex(-2);
    f.list->SetSelectedIndex(4);
    f.list->SetSelectedIndex(2);
    EXPECT_TRUE(f.FlagsMatch());
    // Clearing with -1 is a real change and is logged, unlike the clearing that SetItems does
    // below.
    f.list->SetSelectedIndex(-1);
    EXPECT_EQ(f.list->GetSelectedIndex(), -1);
    EXPECT_TRUE(f.FlagsMatch());
    f.list->SetSelectedIndex(3);
    EXPECT_TRUE(f.FlagsMatch());
    // New items clear the selection without a call.
    f.list->SetItems("x|y");
    EXPECT_EQ(f.list->GetSelectedIndex(), -1);
    EXPECT_TRUE(f.FlagsMatch());
    EXPECT_EQ(f.log, (std::vector<std::string>{"select 2", "select -1", "select 3"}));
}

TEST(ListBox, KeysMoveTheSelectionAndLeaveTheEndsToNavigation)
{
    // Keys 8 and 9 go to the first and last row and count as handled even when the list has no
    // rows. Down and Up are handled only when the selection moves: from row 3 of 4, Down returns
    // false and stays at 3. With nothing selected, Down picks row 0.
    struct Case
    {
        i32 rows;
        i32 selected;
        u32 key;
        bool handled;
        i32 after;
    } cases[] = {
        {4, -1, GuiHarness::kDown, true, 0},  {4, -1, GuiHarness::kUp, false, -1}, {4, 0, GuiHarness::kUp, false, 0},
        {4, 2, GuiHarness::kUp, true, 1},     {4, 3, GuiHarness::kDown, false, 3}, {4, 1, GuiHarness::kDown, true, 2},
        {4, 2, 8, true, 0},                   {4, 1, 9, true, 3},                  {0, -1, 8, true, -1},
        {0, -1, 9, true, -1},                 {0, -1, GuiHarness::kDown, false, -1}, {4, 1, GuiHarness::kLeft, false, 1},
    };
    for (const Case& c : cases)
    {
        ListFixture f(c.rows);
        f.list->SetSelectedIndex(c.selected);
        f.h.Context()->SetFocus(f.list.Get());
        EXPECT_EQ(f.h.Key(c.key), c.handled) << "key " << c.key << " from " << c.selected;
        EXPECT_EQ(f.list->GetSelectedIndex(), c.after) << "key " << c.key << " from " << c.selected;
        EXPECT_TRUE(f.FlagsMatch());
    }
    // Modifiers are not looked at.
    ListFixture f(3);
    f.h.Context()->SetFocus(f.list.Get());
    EXPECT_TRUE(f.h.Key(GuiHarness::kDown, GuiKeyModifier::kShift));
    EXPECT_EQ(f.list->GetSelectedIndex(), 0);
}

TEST(ListBox, SelectingScrollsTheRowIntoViewByTheLeastDistance)
{
    ListFixture f(10);
    // Rows are 24 high and the view is 100, so row 5 spans 120 to 144 and needs an offset of 144 -
    // 100 = 44. Row 0 pulls the offset back to 0, and row 9 ends at 240, giving 140.
    ASSERT_EQ(f.list->GetContentRect().height, 100.0f);
    f.list->SetSelectedIndex(5);
    EXPECT_EQ(f.list->GetScrollOffset().y, 44.0f);
    f.list->SetSelectedIndex(3);
    EXPECT_EQ(f.list->GetScrollOffset().y, 44.0f) << "row 3 (72 to 96) is in view";
    f.list->SetSelectedIndex(0);
    EXPECT_EQ(f.list->GetScrollOffset().y, 0.0f);
    f.list->SetSelectedIndex(9);
    EXPECT_EQ(f.list->GetScrollOffset().y, 140.0f);
    f.h.Layout();
    EXPECT_EQ(f.h.root->NodeRectInRoot(f.list->GetItem(9)).y, 216.0f - 140.0f) << "rows lie at index x height";
}

TEST(ListBox, RowHeightIsAtLeastOneAndReachesEveryRow)
{
    ListFixture f(3);
    f.list->SetRowHeight(0.0f);
    EXPECT_EQ(f.list->GetRowHeight(), 1.0f);
    f.list->SetRowHeight(30.0f);
    f.h.Layout();
    for (i32 i = 0; i < 3; ++i)
        EXPECT_EQ(f.list->GetItem(i)->GetSize().y, 30.0f);
}

TEST(ListBox, ARowRemovedFromTheTreeLeavesTheListRenumbered)
{
    ListFixture f(4);
    f.list->SetSelectedIndex(1);
    // Holds the row past its removal, because the end of the test still clicks it.
    core::Ref<ListBoxItem> gone(f.list->GetItem(1));
    gone->RemoveFromParent();
    ASSERT_EQ(f.list->GetItemCount(), 3);
    // Removing the selected row clears the selection silently: the log checked below has no entry
    // for -1, nor one for the later shift from 2 to 1.
    EXPECT_EQ(f.list->GetSelectedIndex(), -1);
    EXPECT_EQ(guitest::Str(f.list->GetItemText(1)), "row 2");
    EXPECT_EQ(f.list->GetItem(2)->GetIndex(), 2);

    // A selection after the removed row follows its row.
    f.list->SetSelectedIndex(2);
    f.list->GetItem(0)->RemoveFromParent();
    EXPECT_EQ(f.list->GetSelectedIndex(), 1);
    EXPECT_TRUE(f.FlagsMatch());
    // Children not added as rows never become rows.
    core::Ref<Label> other = guitest::Make<Label>();
    f.list->AddChild(other.Get());
    EXPECT_EQ(f.list->GetItemCount(), 2);
    EXPECT_EQ(f.log, (std::vector<std::string>{"select 1", "select 2"}));
    // A row that left reaches nobody when clicked, even once the list is gone.
    PointerEvent click(event::kClick, {0.0f, 0.0f}, 0, 0);
    gone->OnClick(&click);
    EXPECT_EQ(f.log.size(), 2u);
    // Leaving the root and dropping the fixture's handle lets go of the list, so the second click
    // comes from a row whose former list is gone. It must still mark the event handled.
    f.list->RemoveFromParent();
    f.list.Reset();
    gone->OnClick(&click);
    EXPECT_TRUE(click.handled);
}

TEST(ListBox, AClickSelectsThenActivatesAndEnterActivatesTheSelection)
{
    ListFixture f(4);
    // The first click changes the selection and logs two entries, selection first. The second hits
    // the row already selected, so it logs the activation alone.
    f.h.Click(GuiHarness::Centre(f.list->GetItem(2)));
    f.h.Click(GuiHarness::Centre(f.list->GetItem(2)));
    EXPECT_EQ(f.log, (std::vector<std::string>{"select 2", "activate 2", "activate 2"}));
    f.log.clear();
    f.h.Context()->SetFocus(f.list.Get());
    f.h.Key(GuiHarness::kDown);
    f.h.Key(GuiHarness::kEnter);
    EXPECT_EQ(f.log, (std::vector<std::string>{"select 3", "activate 3"}));
    // Nothing selected: nothing to activate.
    f.list->SetSelectedIndex(-1);
    EXPECT_FALSE(f.list->OnActivate());
}
