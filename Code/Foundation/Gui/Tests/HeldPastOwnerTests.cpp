// Parts of composite widgets held by someone else after their owner is gone: a tab page given a
// new title, an item view's row laid out, drawn and clicked, a table's header cell and row content,
// a tab strip and page host given children, and a colour picker's areas picked and drawn. Each
// finds its owner gone and does nothing with it (the sanitized build turns a stale owner into a
// failure).

#include "GuiHarness.h"

#include "Gui/GuiEvent.h"
#include "Gui/Widgets/ColorPicker.h"
#include "Gui/Widgets/Models.h"
#include "Gui/Widgets/TableView.h"
#include "Gui/Widgets/Tabs.h"

#include <functional>
#include <string>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    // Lays out, draws, presses, releases and clicks the node on its own, as a holder outside any
    // tree might.
    void Poke(Node* node)
    {
        guitest::Place(node, 0, 0, 120, 40);
        node->Arrange({0, 0, 120, 40});
        node->Layout();
        RecordingCanvas canvas({0, 0, 200, 200});
        node->DrawContent(&canvas, {0, 0, 120, 40});
        PointerEvent down(event::kMouseDown, {10, 10}, 0, 0);
        node->OnMouseDown(&down);
        PointerEvent move(event::kMouseMove, {30, 10}, 0, 0);
        node->OnMouseMove(&move);
        PointerEvent up(event::kMouseUp, {30, 10}, 0, 0);
        node->OnMouseUp(&up);
        GuiEvent click(event::kClick);
        node->OnClick(&click);
    }

    core::Array<core::WideString> Rows(int n)
    {
        core::Array<core::WideString> rows;
        for (int i = 0; i < n; ++i)
            rows.PushBack(core::WideString(core::StringView(("row " + std::to_string(i)).c_str())));
        return rows;
    }
} // namespace

namespace
{
    // What is kept of a tab view with one page once the view is gone.
    struct KeptOfTabView
    {
        core::Ref<TabPage> page;
        core::Ref<TabPageHost> host;
        core::Ref<TabStrip> strip;
    };

    void DropTabView(KeptOfTabView& kept, bool keepPage, bool keepParts)
    {
        GuiHarness h(400, 300);
        core::Ref<TabView> view = guitest::Make<TabView>();
        guitest::Place(view.Get(), 0, 0, 300, 200);
        h.root->AddChild(view.Get());
        core::Ref<TabPage> page = guitest::Make<TabPage>();
        page->SetTitle("A");
        view->GetPageHost()->AddChild(page.Get());
        h.Layout();
        ASSERT_NE(page->GetTab(), nullptr);
        EXPECT_EQ(guitest::Str(core::WideString(page->GetTab()->GetText())), "A");
        ASSERT_NE(view->GetTabBar()->GetStrip()->GetOwner(), nullptr);
        ASSERT_NE(view->GetPageHost()->GetOwner(), nullptr);
        if (keepPage)
            kept.page = page;
        if (keepParts)
        {
            kept.host = view->GetPageHost();
            kept.strip = view->GetTabBar()->GetStrip();
        }
        h.root->RemoveChild(view.Get());
    }
} // namespace

TEST(HeldPastOwner, ATabPageForgetsItsTab)
{
    KeptOfTabView kept;
    DropTabView(kept, true, false);
    ASSERT_NE(kept.page, nullptr);
    EXPECT_EQ(kept.page->GetParent(), nullptr);
    EXPECT_EQ(kept.page->GetTab(), nullptr);
    kept.page->SetTitle("B");
    kept.page->SetIcon("b.png");
    kept.page->SetClosable(false);
    kept.page->SetTabClass("x y");
    EXPECT_EQ(guitest::Str(core::WideString(kept.page->GetTitle())), "B");
    Poke(kept.page.Get());
}

TEST(HeldPastOwner, ATabStripAndPageHostForgetTheirOwners)
{
    KeptOfTabView kept;
    DropTabView(kept, false, true);
    ASSERT_NE(kept.strip, nullptr);
    EXPECT_EQ(kept.strip->GetOwner(), nullptr);
    EXPECT_EQ(kept.host->GetOwner(), nullptr);
    // New children, and ones leaving, reach no owner.
    core::Ref<Tab> tab = guitest::Make<Tab>();
    kept.strip->AddChild(tab.Get());
    EXPECT_EQ(tab->GetBar(), nullptr);
    Poke(tab.Get());
    kept.strip->RemoveChild(tab.Get());
    core::Ref<TabPage> another = guitest::Make<TabPage>();
    kept.host->AddChild(another.Get());
    kept.host->RemoveChild(another.Get());
    Poke(kept.strip.Get());
    Poke(kept.host.Get());
}

TEST(HeldPastOwner, AnItemViewsRowForgetsItsView)
{
    core::Ref<ItemRow> row;
    {
        GuiHarness h(400, 300);
        core::Ref<ListItemModel> model = guitest::Make<ListItemModel>(Rows(5));
        core::Ref<ListView> view = guitest::Make<ListView>();
        guitest::Place(view.Get(), 0, 0, 200, 200);
        h.root->AddChild(view.Get());
        view->AttachModel(model.Get());
        h.Layout();
        ASSERT_FALSE(view->GetActiveRows().IsEmpty());
        row = view->GetActiveRows()[0];
        EXPECT_EQ(row->GetOwner(), view.Get());
        view->SetSelected(0);
        h.Layout();
        view->AttachModel(nullptr);
        h.root->RemoveChild(view.Get());
    }
    EXPECT_EQ(row->GetOwner(), nullptr);
    row->RemoveFromParent();
    row->SetSelected(true);
    row->InvalidateLayout();
    Poke(row.Get());
}

TEST(HeldPastOwner, ATablesHeaderCellAndRowContentForgetTheirTable)
{
    core::Ref<TableHeaderCell> cell;
    core::Ref<UIWidget> content;
    {
        GuiHarness h(400, 300);
        core::Ref<TableView> table = guitest::Make<TableView>();
        table->SetColumns("Name|Level");
        guitest::Place(table.Get(), 0, 0, 300, 200);
        h.root->AddChild(table.Get());
        table->EnsureModel();
        for (int i = 0; i < 4; ++i)
        {
            core::Array<ModelValue> cells;
            cells.PushBack(ModelValue(core::WideString(core::StringView(("n" + std::to_string(i)).c_str()))));
            cells.PushBack(ModelValue(static_cast<i64>(i)));
            table->GetTableModel()->AppendRow(static_cast<core::Array<ModelValue>&&>(cells));
        }
        table->OnHeaderClick(0);
        h.Layout();
        cell = table->GetHeaderCell(0);
        ASSERT_NE(cell, nullptr);
        ASSERT_FALSE(table->GetActiveRows().IsEmpty());
        content = table->GetActiveRows()[0]->GetCell();
        ASSERT_NE(core::Cast<TableRowContent>(static_cast<core::Object*>(content.Get())), nullptr);
        h.root->RemoveChild(table.Get());
    }
    cell->RemoveFromParent();
    content->RemoveFromParent();
    Poke(cell.Get());
    // A press on the resize grip, then a drag.
    PointerEvent grip(event::kMouseDown, {118, 10}, 0, 0);
    cell->OnMouseDown(&grip);
    PointerEvent drag(event::kMouseMove, {140, 10}, 0, 0);
    cell->OnMouseMove(&drag);
    content->InvalidateMeasure();
    LayoutConstraints c;
    c.maxWidth = 200.0f;
    c.maxHeight = 100.0f;
    content->Measure(c);
    Poke(content.Get());
}

TEST(HeldPastOwner, AColourPickersAreasForgetThePicker)
{
    core::Ref<ColorPickerArea> plane, hue;
    {
        GuiHarness h(400, 400);
        core::Ref<ColorPicker> picker = guitest::Make<ColorPicker>();
        guitest::Place(picker.Get(), 0, 0, 240, 360);
        h.root->AddChild(picker.Get());
        h.Layout();
        plane = picker->GetPlane();
        hue = picker->GetHueStrip();
        h.root->RemoveChild(picker.Get());
    }
    for (ColorPickerArea* area : {plane.Get(), hue.Get()})
    {
        area->RemoveFromParent();
        area->PickAt({20, 20}, true);
        Poke(area);
    }
}
