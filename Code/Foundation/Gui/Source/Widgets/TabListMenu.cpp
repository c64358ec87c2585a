// The list of a tab bar's tabs. The popup it opens is a menu of check items, one per tab, that
// selects the tab it names; until the menu widget provides that popup no list opens.

#include "Gui/Widgets/Tabs.h"

namespace gui
{
    core::Ref<UIWidget> OpenTabListMenu(TabBar&, TabListButton&) { return core::Ref<UIWidget>(); }
} // namespace gui
