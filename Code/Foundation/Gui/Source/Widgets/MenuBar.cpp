// The menu bar: one "menubutton" button per menu, sized to its label; a click opens or closes the
// menu below its button, hovering switches while one is open, the menu commands move between the
// buttons (in reading order) and open the focused one.

#include "Gui/Widgets/Menus.h"

#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Widgets/Buttons.h"
#include "WidgetPaint.h"

#include <cmath>

namespace gui
{
    namespace
    {
        constexpr u8 kKindPointer = 0;
    } // namespace

    MenuBar::MenuBar()
    {
        SetTag("menubar");
        SetBoxStyle(paint::Filled(m_backgroundColor, 0.0f), false);
        SetKeyContext("menu");
        // The left and right handlers return true even when Move finds no focused button and does
        // nothing, while the down handler passes on the result of OpenFocused.
        AddCommandHandler("menu.left", [this] {
            Move(-1);
            return true;
        });
        AddCommandHandler("menu.right", [this] {
            Move(1);
            return true;
        });
        AddCommandHandler("menu.down", [this] { return OpenFocused(); });
    }

    void MenuBar::ApplyTextStyle(Button* button)
    {
        // The bar's font without its colour; the label stays centred in its padded button.
        ApplyTextStyleTo(button, false);
        ScopedStyleApply apply(button);
        button->SetTextAlignment(1, 1);
    }

    MenuBar::~MenuBar()
    {
        // The close callbacks capture this bar as a raw pointer, and a menu can outlive the bar if
        // someone else holds a reference. Swapping in an empty function stops a later close from
        // calling into a destroyed bar.
        for (Entry& entry : m_entries)
            entry.menu->SetOnClosed(core::Function<void(u8)>());
    }

    Menu* MenuBar::AddMenu(core::Ref<Menu> menu, core::StringView text)
    {
        if (!menu)
            return nullptr;
        core::Ref<Button> button = MakeChild<Button>(*this);
        button->SetText(text);
        ApplyTextStyle(button.Get());
        button->AddClass("menubutton");
        ApplyTextStyleTo(menu.Get(), false);
        // The closures stored in the button and the menu capture raw pointers. A captured Ref
        // would make each object own itself through its own callback and never be freed.
        Button* b = button.Get();
        Menu* m = menu.Get();
        button->SetOnClick([this, b, m] { ToggleMenu(b, m); });
        button->AddEventListener(event::kMouseEnter, [this, b, m](GuiEvent&) { SwitchOnHover(b, m); });
        menu->SetOnClosed([this, m](u8) { OnMenuClosed(m); });
        AddChild(b);
        Entry entry;
        entry.button = b;
        // The reference moves into the entry, which keeps the menu alive from here on. The
        // parameter must not be used afterwards, so m is what gets returned.
        entry.menu = static_cast<core::Ref<Menu>&&>(menu);
        m_entries.PushBack(static_cast<Entry&&>(entry));
        UpdateLayout();
        return m;
    }

    Menu* MenuBar::AddMenu(core::StringView text)
    {
        core::Ref<Menu> menu = MakeChild<Menu>(*this);
        menu->SetText(text);
        return AddMenu(static_cast<core::Ref<Menu>&&>(menu), text);
    }

    void MenuBar::Clear()
    {
        // Closing comes before the callbacks are detached, so OnMenuClosed can still take
        // "selected" off the active button.
        if (m_openMenu != nullptr)
            m_openMenu->Close();
        for (Entry& entry : m_entries)
        {
            entry.menu->SetOnClosed(core::Function<void(u8)>());
            if (entry.button->GetParent() != nullptr)
                entry.button->RemoveFromParent();
        }
        m_entries.Clear();
        m_openMenu = nullptr;
        m_activeButton = nullptr;
        UpdateLayout();
    }

    void MenuBar::SetBarHeight(f32 height)
    {
        // Heights below 1 become 1, so 0.4 gives 1. A NaN fails the comparison and also ends up as
        // 1.
        m_barHeight = height >= 1.0f ? height : 1.0f;
        UpdateLayout();
    }

    void MenuBar::SetItemPadding(f32 padding)
    {
        m_itemPadding = padding >= 0.0f ? padding : 0.0f;
        UpdateLayout();
    }

    Menu* MenuBar::GetMenu(u64 index) const { return index < m_entries.Size() ? m_entries[index].menu.Get() : nullptr; }

    Button* MenuBar::GetButton(u64 index) const { return index < m_entries.Size() ? m_entries[index].button : nullptr; }

    // ---- opening ----

    void MenuBar::OpenMenu(Button* button, Menu* menu)
    {
        // Opening a menu can run code that drops the last outside reference to the bar; this one
        // keeps the members valid until the method returns.
        core::Ref<MenuBar> hold = paint::Hold(this);
        // During this call m_openMenu still names the previous menu. If that one closes as the new
        // one opens, OnMenuClosed recognises it and clears its button, so the fields below must
        // not be set any earlier.
        menu->OpenBelow(button, button);
        if (!menu->IsOpen())
            return;
        GuiContext* context = GetContext();
        // A menu opened by other means than the pointer starts with its first item highlighted.
        if (context != nullptr && context->GetInputKind() != kKindPointer)
            menu->HighlightFirst();
        m_openMenu = menu;
        m_activeButton = button;
        button->AddClass("selected");
    }

    void MenuBar::ToggleMenu(Button* button, Menu* menu)
    {
        if (menu == m_openMenu)
            menu->Close();
        else
            OpenMenu(button, menu);
    }

    void MenuBar::SwitchOnHover(Button* button, Menu* menu)
    {
        // Hovering never opens the first menu.
        if (m_openMenu != nullptr && m_openMenu != menu)
            OpenMenu(button, menu);
    }

    void MenuBar::OnMenuClosed(Menu* menu)
    {
        // Only the current menu may reset the state; a close reported by another one would
        // otherwise wipe the record of the menu that is open now.
        if (menu != m_openMenu)
            return;
        if (m_activeButton != nullptr)
            m_activeButton->RemoveClass("selected");
        m_openMenu = nullptr;
        m_activeButton = nullptr;
    }

    // ---- keys ----

    i64 MenuBar::FocusedIndex() const
    {
        for (usize i = 0; i < m_entries.Size(); ++i)
            if (m_entries[i].button->HasFocusWithin())
                return static_cast<i64>(i);
        return -1;
    }

    void MenuBar::Move(i32 direction)
    {
        const i64 i = FocusedIndex();
        const i64 n = static_cast<i64>(m_entries.Size());
        if (i < 0 || n == 0)
            return;
        // In a right-to-left bar the first button is the rightmost, so moving left means going up
        // in index.
        const i64 step = IsRightToLeft() ? -direction : direction;
        // Adding n keeps the left operand from going negative, since % keeps its sign in C++. With
        // three buttons, -1 from index 0 gives (3 + 0 - 1) % 3 = 2, and +1 from index 2 gives 6 %
        // 3 = 0, so the walk wraps at both ends.
        const usize j = static_cast<usize>((n + i + step) % n);
        if (m_openMenu != nullptr)
        {
            // Focus passes to the new button first, so that closing the new menu returns there
            // rather than to the button the walk started from.
            m_entries[j].button->Focus();
            OpenMenu(m_entries[j].button, m_entries[j].menu.Get());
            // OpenMenu highlights only when the last input was not the pointer; a move by command
            // wants the first item highlighted either way.
            m_entries[j].menu->HighlightFirst();
        }
        else
            m_entries[j].button->Focus();
    }

    bool MenuBar::OpenFocused()
    {
        const i64 i = FocusedIndex();
        if (i < 0 || m_openMenu != nullptr)
            return false;
        const Entry& entry = m_entries[static_cast<usize>(i)];
        // FocusedIndex also accepts focus on something inside the button, but opening requires the
        // button itself to be focused.
        if (!entry.button->IsFocused())
            return false;
        // Opening may run code that changes m_entries and leaves entry dangling, so the menu is
        // held separately for the call after it.
        core::Ref<Menu> menu = entry.menu;
        OpenMenu(entry.button, menu.Get());
        menu->HighlightFirst();
        return true;
    }

    Node* MenuBar::RedirectFocus()
    {
        // An empty, hidden or disabled bar offers no target; otherwise the first button in index
        // order is returned.
        if (m_entries.IsEmpty() || !IsVisibleInTree() || !IsEnabledInTree())
            return nullptr;
        return m_entries[0].button;
    }

    // ---- layout ----

    void MenuBar::UpdateLayout()
    {
        // Buttons are laid from the left without gaps. With a padding of 8 and labels 30 and 50
        // wide, the widths are 46 and 66, the second button starts at 46 and the bar becomes 112
        // wide.
        f32 x = 0.0f;
        for (Entry& entry : m_entries)
        {
            Label* label = entry.button->GetLabel();
            const f32 text = label != nullptr ? label->GetNaturalTextSize().width : 0.0f;
            const f32 width = 2.0f * m_itemPadding + text;
            entry.button->Arrange({x, 0.0f, width, m_barHeight});
            x += width;
        }
        // One device pixel in layout units, 0.5 at a ratio of 2. The lower bound avoids dividing
        // by zero.
        const f32 pixel = 1.0f / std::fmax(0.01f, GetPixelRatio());
        const Float2 size = GetSize();
        // Differences under a pixel are ignored. OnResized calls back into this method, so the
        // check also ends the cycle once the size fits.
        if (std::fabs(size.x - x) >= pixel || std::fabs(size.y - m_barHeight) >= pixel)
            SetSizeByCode({x, m_barHeight});
    }

    void MenuBar::Layout()
    {
        // The buttons are placed by hand, not by the flex layout.
        UpdateLayout();
        if (!IsRightToLeft())
            return;
        const f32 width = GetSize().x;
        for (Entry& entry : m_entries)
        {
            const Float2 at = entry.button->GetPosition();
            const Float2 s = entry.button->GetSize();
            // Mirrors each button within the bar: at width 112, a button at 0 that is 46 wide
            // moves to 66. This relies on the left-to-right positions UpdateLayout has just set,
            // as mirroring twice would undo itself.
            entry.button->Arrange({width - at.x - s.x, at.y, s.x, s.y});
        }
    }

    void MenuBar::OnResized() { UpdateLayout(); }

    void MenuBar::OnTextStyleChanged()
    {
        for (Entry& entry : m_entries)
        {
            // A new font changes the label widths, so the buttons are restyled before the layout
            // measures them again.
            ApplyTextStyle(entry.button);
            ApplyTextStyleTo(entry.menu.Get(), false);
        }
        UpdateLayout();
    }

    Node* MenuBar::GetContentNode()
    {
        // The host is created on first request and reused after that. Its callback turns each
        // child that is a Menu into an entry labelled with the menu's own text; other children get
        // no button.
        if (!m_contentHost)
            m_contentHost = MakeChild<MarkupChildHost>(*this, [this](MarkupChildHost* host) {
                for (const core::Ref<Node>& child : host->TakeChildren())
                    if (Menu* menu = core::Cast<Menu>(static_cast<core::Object*>(child.Get())))
                        AddMenu(core::Ref<Menu>(menu), menu->GetText());
            });
        return m_contentHost.Get();
    }

    namespace
    {
        f32 BarHeightOf(const MenuBar& bar) { return bar.GetBarHeight(); }
        f32 ItemPaddingOf(const MenuBar& bar) { return bar.GetItemPadding(); }
    } // namespace

    void MenuBar::DescribeType(core::TypeBuilder<MenuBar>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("menubar"));
        // Writes to the property go through the setter, so the clamping and the new layout apply
        // there too.
        GuiProperty<&BarHeightOf, &MenuBar::SetBarHeight>(type, "barHeight").Attribute("css", core::WideString("bar-height"));
        GuiProperty<&ItemPaddingOf, &MenuBar::SetItemPadding>(type, "itemPadding")
            .Attribute("css", core::WideString("item-padding"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<MenuBar>());
    }
} // namespace gui
