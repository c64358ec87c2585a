#pragma once
// The menus, the menu bar and the menu rows. Skeletons: each has its base, its style tag and its
// reflected record; their behaviour is filled in by the widget code.

#include "Gui/Node.h"

namespace gui
{
    // A pop-up menu.
    class Menu : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Menu, "rtti::gui")
        Menu();
    };

    // A bar of menus.
    class MenuBar : public UIWidget
    {
        CORE_REFLECTED_OBJECT(MenuBar, "rtti::gui")
        MenuBar();
    };

    // Base of the rows of a menu.
    class MenuRow : public UIWidget
    {
    public:
        const core::TypeInfo* GetType() const override;
    };

    // A menu entry.
    class MenuItem : public MenuRow
    {
        CORE_REFLECTED_OBJECT(MenuItem, "rtti::gui")
        MenuItem();
    };

    // A line between menu entries.
    class MenuSeparator : public MenuRow
    {
        CORE_REFLECTED_OBJECT(MenuSeparator, "rtti::gui")
        MenuSeparator();
    };
} // namespace gui

namespace core
{
    template <>
    const TypeInfo* TypeInfoOf<gui::MenuRow>();
} // namespace core
