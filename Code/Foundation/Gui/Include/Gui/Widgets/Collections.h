#pragma once
// The collection widgets: list boxes, combo boxes and the model-driven item views. Skeletons: each has its base, its style tag and its
// reflected record; their behaviour is filled in by the widget code.

#include "Gui/Node.h"

namespace gui
{
    class ItemView;

    // A list of text items.
    class ListBox : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ListBox, "rtti::gui")
        ListBox();
    };

    // A drop-down list.
    class ComboBox : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ComboBox, "rtti::gui")
        ComboBox();
    };

    // Base of the model-driven item views.
    class ItemView : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ItemView, "rtti::gui")
    };

    // A model-driven list.
    class ListView : public ItemView
    {
        CORE_REFLECTED_OBJECT(ListView, "rtti::gui")
        ListView();
    };

    // A model-driven tree.
    class TreeView : public ItemView
    {
        CORE_REFLECTED_OBJECT(TreeView, "rtti::gui")
        TreeView();
    };

    // A model-driven table.
    class TableView : public ItemView
    {
        CORE_REFLECTED_OBJECT(TableView, "rtti::gui")
        TableView();
    };

    // A markup item of a tree view.
    class TreeItem : public UIWidget
    {
        CORE_REFLECTED_OBJECT(TreeItem, "rtti::gui")
        TreeItem();
    };

    // A markup row of a table view.
    class TableItem : public UIWidget
    {
        CORE_REFLECTED_OBJECT(TableItem, "rtti::gui")
        TableItem();
    };

    // One realised row of an item view.
    class ItemRow : public UIWidget
    {
    public:
        const core::TypeInfo* GetType() const override;
        explicit ItemRow(ItemView* owner) : m_owner(owner) {}
        ItemView* GetOwner() const { return m_owner; }

    private:
        ItemView* m_owner; // not counted: the owner holds this object
    };
} // namespace gui

namespace core
{
    template <>
    const TypeInfo* TypeInfoOf<gui::ItemRow>();
} // namespace core
