#include "Gui/Widgets/Menus.h"

#include "Gui/GuiReflection.h"
#include "GuiTypeRecord.h"

namespace gui
{
    Menu::Menu()
    {
        SetTag("menu");
    }

    void Menu::DescribeType(core::TypeBuilder<Menu>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("menu"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Menu>());
    }

    MenuBar::MenuBar()
    {
        SetTag("menubar");
    }

    void MenuBar::DescribeType(core::TypeBuilder<MenuBar>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("menubar"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<MenuBar>());
    }

    const core::TypeInfo* MenuRow::GetType() const { return core::TypeInfoOf<MenuRow>(); }

    MenuItem::MenuItem()
    {
        SetTag("menuitem");
    }

    void MenuItem::DescribeType(core::TypeBuilder<MenuItem>& type)
    {
        type.Base<MenuRow>().TypeAttribute("accessRole", core::WideString("menuitem")).TypeAttribute("accessActivate", true);
        AddOfMethod(type);
        type.Creator(core::CreatorOf<MenuItem>());
    }

    MenuSeparator::MenuSeparator()
    {
        SetTag("menuseparator");
    }

    void MenuSeparator::DescribeType(core::TypeBuilder<MenuSeparator>& type)
    {
        type.Base<MenuRow>().TypeAttribute("accessRole", core::WideString("separator"));
        type.Creator(core::CreatorOf<MenuSeparator>());
    }
} // namespace gui

namespace core
{
    GUI_TYPE_RECORD(MenuRow, gui::UIWidget)
} // namespace core
