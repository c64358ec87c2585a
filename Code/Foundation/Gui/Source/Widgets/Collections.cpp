#include "Gui/Widgets/Collections.h"

#include "Gui/GuiReflection.h"
#include "GuiTypeRecord.h"

namespace gui
{
    ListBox::ListBox()
    {
        SetTag("listbox");
    }

    void ListBox::DescribeType(core::TypeBuilder<ListBox>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("list"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ListBox>());
    }

    ComboBox::ComboBox()
    {
        SetTag("combobox");
    }

    void ComboBox::DescribeType(core::TypeBuilder<ComboBox>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("combobox")).TypeAttribute("accessActivate", true);
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ComboBox>());
    }

    void ItemView::DescribeType(core::TypeBuilder<ItemView>& type)
    {
        type.Base<UIWidget>();
        AddOfMethod(type);
    }

    ListView::ListView()
    {
        SetTag("listview");
    }

    void ListView::DescribeType(core::TypeBuilder<ListView>& type)
    {
        type.Base<ItemView>().TypeAttribute("accessRole", core::WideString("list"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ListView>());
    }

    TreeView::TreeView()
    {
        SetTag("treeview");
    }

    void TreeView::DescribeType(core::TypeBuilder<TreeView>& type)
    {
        type.Base<ItemView>().TypeAttribute("accessRole", core::WideString("tree"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<TreeView>());
    }

    TableView::TableView()
    {
        SetTag("tableview");
    }

    void TableView::DescribeType(core::TypeBuilder<TableView>& type)
    {
        type.Base<ItemView>().TypeAttribute("accessRole", core::WideString("table"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<TableView>());
    }

    TreeItem::TreeItem()
    {
        SetTag("treeitem");
    }

    void TreeItem::DescribeType(core::TypeBuilder<TreeItem>& type)
    {
        type.Base<UIWidget>();
        type.Creator(core::CreatorOf<TreeItem>());
    }

    TableItem::TableItem()
    {
        SetTag("tableitem");
    }

    void TableItem::DescribeType(core::TypeBuilder<TableItem>& type)
    {
        type.Base<UIWidget>();
        type.Creator(core::CreatorOf<TableItem>());
    }

    const core::TypeInfo* ItemRow::GetType() const { return core::TypeInfoOf<ItemRow>(); }
} // namespace gui

namespace core
{
    GUI_TYPE_RECORD(ItemRow, gui::UIWidget)
} // namespace core
