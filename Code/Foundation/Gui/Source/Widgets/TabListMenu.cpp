// The list of a tab bar's tabs: a menu of check items, one per tab in order, each selecting the tab
// it names, opened below the bar's list button.

#include "Gui/GuiReflection.h"
#include "Gui/Widgets/Menus.h"
#include "Gui/Widgets/Tabs.h"

namespace gui
{
    core::Ref<UIWidget> OpenTabListMenu(TabBar& bar, TabListButton& anchor)
    {
        core::Ref<Menu> menu = MakeChild<Menu>(bar);
        bar.ApplyTextStyleTo(menu.Get(), false);
        menu->SetSizeToContent(true);
        const i32 selected = bar.GetSelectedIndex();
        for (i32 i = 0; i < bar.GetTabCount(); ++i)
        {
            Tab* tab = bar.GetTab(i);
            if (tab == nullptr)
                continue;
            // The bar keeps the menu, so the handler never outlives the bar it calls.
            menu->AddCheckItem(tab->GetText(), i == selected, [&bar, i](bool) { bar.SelectIndex(i); });
        }
        menu->OpenBelow(&bar, &anchor);
        return menu;
    }
} // namespace gui
