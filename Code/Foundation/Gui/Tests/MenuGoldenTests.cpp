// Menus on the CPU rasteriser: a menu bar walked by F10, "menu.down" and "menu.right" into its
// second menu, whose submenu row opened by key shows its submenu beside it, with a checked item,
// shortcuts, a separator, a faint disabled item and the access keys underlined while Alt is held;
// and a menu taller than the root with its arrow strips, scrolled part way.

#include "GuiHarness.h"

#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Menus.h"

using namespace gui;
using guitest::GuiHarness;

namespace
{
    const core::Color kPaper(0.11f, 0.12f, 0.15f, 1.0f);
    const std::string kGoldens = "../Menus/";
    constexpr u32 kF10 = GuiKey::kF1 + 9;
} // namespace

TEST(MenuGolden, AMenuBarChainOpenedByKeys)
{
    GuiHarness h(420, 240);
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    core::Ref<MenuBar> bar = guitest::Make<MenuBar>();
    guitest::Place(bar.Get(), 0, 0, 420, 28);
    h.root->AddChild(bar.Get());
    bar->SetFont(h.Font(14.0f));
    Menu* file = bar->AddMenu("&File");
    file->AddItem("&New", {})->SetShortcutText("Ctrl+N");
    file->AddItem("E&xit", {});
    Menu* edit = bar->AddMenu("&Edit");
    edit->AddItem("&Undo", {})->SetShortcutText("Ctrl+Z");
    edit->AddItem("Save && Close", {})->SetEnabled(false);
    edit->AddSeparator();
    edit->AddCheckItem("&Wrap lines", true, {});
    Menu* insert = edit->AddSubmenu("&Insert");
    insert->AddItem("&Date", {});
    insert->AddItem("A&B&C", {});
    bar->AddMenu("&View")->AddItem("&Zoom", {});
    h.Layout();

    h.Key(kF10);
    h.Key(GuiHarness::kDown);
    h.Key(GuiHarness::kRight);
    ASSERT_TRUE(edit->IsOpen());
    h.Key(GuiHarness::kUp);
    h.Key(GuiHarness::kRight);
    ASSERT_TRUE(insert->IsOpen());
    h.Context()->KeyDown(GuiHarness::kLeftAlt, GuiKeyModifier::kAlt);
    h.Step(0.016);
    std::string message;
    EXPECT_TRUE(vgtest::MatchesGolden(kGoldens + "menubar_chain", h.Render(kPaper), message)) << message;
    h.Context()->KeyUp(GuiHarness::kLeftAlt, 0);
}

TEST(MenuGolden, AScrollingMenuWithItsArrows)
{
    GuiHarness h(200, 150);
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    core::Ref<Button> owner = guitest::Make<Button>();
    guitest::Place(owner.Get(), 10, 4, 60, 20);
    h.root->AddChild(owner.Get());
    core::Ref<Menu> menu = guitest::Make<Menu>();
    menu->SetFont(h.Font(14.0f));
    const char* names[] = {"One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight"};
    for (const char* n : names)
        menu->AddItem(n, {});
    h.Layout();
    menu->OpenAt(owner.Get(), {20, 4});
    h.Step(0.016);
    ASSERT_TRUE(menu->IsScrolling());
    menu->ScrollBy(30);
    h.Move(GuiHarness::Centre(menu->GetRow(3)));
    h.Step(0.016);
    std::string message;
    EXPECT_TRUE(vgtest::MatchesGolden(kGoldens + "scrolling", h.Render(kPaper), message)) << message;
}
