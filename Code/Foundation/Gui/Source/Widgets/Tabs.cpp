#include "Gui/Widgets/Tabs.h"

#include "Gui/GuiReflection.h"

namespace gui
{
    void TabCloseButton::DescribeType(core::TypeBuilder<TabCloseButton>& type)
    {
        type.Base<ButtonBase>();
    }

    void TabCloseAllButton::DescribeType(core::TypeBuilder<TabCloseAllButton>& type)
    {
        type.Base<ButtonBase>();
    }

    void TabListButton::DescribeType(core::TypeBuilder<TabListButton>& type)
    {
        type.Base<ButtonBase>();
    }

    Tab::Tab()
    {
        SetTag("tab");
        m_closeButton = MakeChild<TabCloseButton>(*this);
        AddChild(m_closeButton.Get());
    }

    void Tab::DescribeType(core::TypeBuilder<Tab>& type)
    {
        type.Base<ButtonBase>().TypeAttribute("accessRole", core::WideString("tab"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Tab>());
    }

    TabBar::TabBar()
    {
        SetTag("tabbar");
    }

    void TabBar::DescribeType(core::TypeBuilder<TabBar>& type)
    {
        type.Base<UIWidget>();
        AddOfMethod(type);
        type.Creator(core::CreatorOf<TabBar>());
    }

    void TabStrip::DescribeType(core::TypeBuilder<TabStrip>& type)
    {
        type.Base<Panel>().TypeAttribute("accessRole", core::WideString("tablist"));
    }

    TabPage::TabPage()
    {
        SetTag("tabpage");
    }

    void TabPage::DescribeType(core::TypeBuilder<TabPage>& type)
    {
        type.Base<Panel>().TypeAttribute("accessRole", core::WideString("tabpanel"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<TabPage>());
    }

    void TabPageHost::DescribeType(core::TypeBuilder<TabPageHost>& type)
    {
        type.Base<Panel>();
    }

    TabView::TabView()
    {
        SetTag("tabview");
        m_bar = MakeChild<TabBar>(*this);
        m_pages = MakeChild<TabPageHost>(*this, this);
        AddChild(m_bar.Get());
        AddChild(m_pages.Get());
    }

    void TabView::DescribeType(core::TypeBuilder<TabView>& type)
    {
        type.Base<UIWidget>();
        AddOfMethod(type);
        type.Creator(core::CreatorOf<TabView>());
    }
} // namespace gui
