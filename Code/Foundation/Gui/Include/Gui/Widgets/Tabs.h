#pragma once
// Tabs, tab bars and tab views. Skeletons: each has its base, its style tag and its
// reflected record; their behaviour is filled in by the widget code.

#include "Gui/Node.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Containers.h"

namespace gui
{
    class TabView;

    // The close button of a tab.
    class TabCloseButton : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(TabCloseButton, "rtti::gui")
    };

    // The button that closes every tab of a bar.
    class TabCloseAllButton : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(TabCloseAllButton, "rtti::gui")
    };

    // The button that lists the tabs of a bar.
    class TabListButton : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(TabListButton, "rtti::gui")
    };

    // One tab of a tab bar; makes its close button.
    class Tab : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(Tab, "rtti::gui")
        Tab();
        TabCloseButton* GetCloseButton() const { return m_closeButton.Get(); }

    private:
        core::Ref<TabCloseButton> m_closeButton;
    };

    // A row of tabs.
    class TabBar : public UIWidget
    {
        CORE_REFLECTED_OBJECT(TabBar, "rtti::gui")
        TabBar();
    };

    // The strip inside a tab bar that holds the tabs.
    class TabStrip : public Panel
    {
        CORE_REFLECTED_OBJECT(TabStrip, "rtti::gui")
    };

    // One page of a tab view.
    class TabPage : public Panel
    {
        CORE_REFLECTED_OBJECT(TabPage, "rtti::gui")
        TabPage();
    };

    // The container of the pages of a tab view.
    class TabPageHost : public Panel
    {
        CORE_REFLECTED_OBJECT(TabPageHost, "rtti::gui")
        explicit TabPageHost(TabView* owner) : m_owner(owner) {}
        TabView* GetOwner() const { return m_owner; }

    private:
        TabView* m_owner; // not counted: the owner holds this object
    };

    // Tabs with their pages; makes its bar and page host.
    class TabView : public UIWidget
    {
        CORE_REFLECTED_OBJECT(TabView, "rtti::gui")
        TabView();
        TabBar* GetTabBar() const { return m_bar.Get(); }
        TabPageHost* GetPageHost() const { return m_pages.Get(); }

    private:
        core::Ref<TabBar> m_bar;
        core::Ref<TabPageHost> m_pages;
    };
} // namespace gui
