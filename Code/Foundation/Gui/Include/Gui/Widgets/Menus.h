#pragma once
// The popup menu, its rows and scroll arrows, and the menu bar. A menu stays hidden until it is
// opened as a popup; its rows are its children; a submenu is kept by its parent menu and becomes
// the child of its row while it is open. Rows call back into their menu only through handlers.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Fonts/TextBlock.h"
#include "Gui/Drawable.h"
#include "Gui/Node.h"

namespace gui
{
    class Button;
    class Menu;
    struct PopupOptions;

    // Simple lower-casing of Latin, Latin Extended-A, Greek and Cyrillic capitals for type-ahead.
    u32 FoldCase(u32 codepoint);
    // Whether the text begins with the prefix, code point by code point after FoldCase.
    bool StartsWithCaseless(core::StringView text, core::StringView prefix);

    // Rows a type-ahead search asks for their text per keystroke; a search that stops there goes
    // on from where it stopped at the next key.
    inline constexpr i32 kTypeAheadRowsPerKey = 10000;

    // The prefix typed for a type-ahead search; a pause over one second starts a new one.
    class TypeAheadBuffer
    {
    public:
        // Appends the text and finds the row to go to: a letter typed again and again cycles
        // through the rows it begins, a longer prefix refines the current match; -1 for none, or
        // for none among the kTypeAheadRowsPerKey rows looked at (the next key skips those rows
        // while what it searches for begins with what this one searched for).
        // `label` gives the text to match of a row (empty for rows that cannot be chosen).
        i32 Find(core::StringView text, f32 time, i32 count, i32 current,
                 const core::Function<core::StringView(i32)>& label);
        core::StringView Buffer() const { return m_buffer.View(); }
        void Clear()
        {
            m_buffer.Clear();
            m_searched = 0;
        }

    private:
        core::WideString m_buffer;
        f32 m_lastTime = -10.0f;
        // The rows a search looked at without a match, from m_searchedFrom on (cyclic), what it
        // looked for, and the row count then.
        core::WideString m_searchedFor;
        i64 m_searchedFrom = 0;
        i64 m_searched = 0;
        i64 m_searchedCount = 0;
    };

    // Base of the rows of a menu: it tells its menu when the pointer enters it.
    class MenuRow : public UIWidget
    {
    public:
        const core::TypeInfo* GetType() const override;

        // The row's height in the menu.
        virtual f32 RowHeight() = 0;
        // Whether highlight navigation and type-ahead may stop on the row.
        virtual bool IsSelectable() { return false; }

        void SetHoverHandler(core::Function<void()> fn) { m_onHover = static_cast<core::Function<void()>&&>(fn); }
        void OnMouseEnter(GuiEvent* event) override;

    private:
        core::Function<void()> m_onHover;
    };

    // A menu entry: a label with an access key, a shortcut text, an icon or check mark, a
    // highlight while focused; activation runs its command or toggles it, then its handlers.
    class MenuItem : public MenuRow
    {
        CORE_REFLECTED_OBJECT(MenuItem, "rtti::gui")
        MenuItem();

        f32 RowHeight() override { return m_rowHeight; }
        bool IsSelectable() override { return true; }
        virtual bool IsHighlighted() { return IsFocused(); }
        // Runs the command (or toggles a checkable item), the activate handler, "activate", then
        // the after-activation handler; holds the item and its ancestors throughout.
        virtual void Activate();

        // "&" markers give the access key ("&&" shows one "&").
        void SetText(core::StringView text);
        core::StringView GetText() const { return m_label.GetText(); }
        void SetShortcutText(core::StringView text);
        core::StringView GetShortcutText() const { return m_shortcut.GetText(); }
        void SetCheckable(bool checkable);
        bool IsCheckable() const { return m_checkable; }
        // Calls the checked-changed handler when the state changes.
        void SetChecked(bool checked);
        // Never calls the handler.
        void SetCheckedQuiet(bool checked);
        bool IsChecked() const { return m_checked; }
        void SetIcon(core::Ref<Drawable> icon);
        Drawable* GetIcon() const { return m_icon.Get(); }
        void SetOnActivate(core::Function<void()> fn) { m_onActivate = static_cast<core::Function<void()>&&>(fn); }
        void SetOnCheckedChanged(core::Function<void(bool)> fn) { m_onCheckedChanged = static_cast<core::Function<void(bool)>&&>(fn); }
        void SetAfterActivate(core::Function<void()> fn) { m_afterActivate = static_cast<core::Function<void()>&&>(fn); }
        void SetOnSizeChanged(core::Function<void()> fn) { m_onSizeChanged = static_cast<core::Function<void()>&&>(fn); }
        void NotifySizeChanged();
        // At least 1; the menu relayouts.
        void SetRowHeight(f32 height) { m_rowHeight = height >= 1.0f ? height : 1.0f; }
        void SetHighlightColor(const core::Color& color) { m_highlightColor = color; }
        // Label + 22 px leading area + shortcut and its 24 px gap + 14 px trailing area.
        f32 NaturalWidth();
        u64 GetAccessKeyBegin() const { return m_accessKeyBegin; }
        u64 GetAccessKeyEnd() const { return m_accessKeyEnd; }
        fonts::TextBlock& GetLabelBlock() { return m_label; }

        u32 GetAccessKey() override { return m_accessKey; }
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        bool WantsTextInput() override { return IsEnabledInTree(); }
        void ApplyCommandState(const CommandState* state) override;
        void ApplyCommandPresentation(const core::StringView* label, const core::StringView* icon,
                                      const core::StringView* shortcut) override;
        void OnClick(GuiEvent* event) override;
        bool OnActivate() override;
        bool ApplyMarkupAttribute(core::StringView name, core::StringView value) override;
        void ListParts(core::Array<core::StringView>* out) override;
        void OnTextStyleChanged() override;
        u32 GetWidgetStateFlags(bool forSelectors) override;

    protected:
        // The label's box: the row without its leading and trailing areas, mirrored right to left.
        Rect LabelBox(const Rect& r);

    private:
        void ApplyText(core::StringView text);

        fonts::TextBlock m_label;
        u32 m_accessKey = 0;
        u64 m_accessKeyBegin = 0;
        u64 m_accessKeyEnd = 0;
        fonts::TextBlock m_shortcut;
        core::Ref<Drawable> m_icon;
        bool m_checkable = false;
        bool m_checked = false;
        f32 m_rowHeight = 26.0f;
        core::Color m_highlightColor{0.24f, 0.40f, 0.62f, 1.0f};
        core::Color m_checkColor{0.88f, 0.90f, 0.94f, 1.0f};
        core::Function<void()> m_onActivate;
        core::Function<void()> m_afterActivate;
        core::Function<void(bool)> m_onCheckedChanged;
        core::Function<void()> m_onSizeChanged;
        bool m_textFromCommand = false;
        bool m_shortcutFromCommand = false;
        // The command icon source that m_icon was loaded from; empty when the icon is not the command's.
        core::WideString m_iconFromCommand;
    };

    // A row that opens a submenu beside it; it draws an arrow on its trailing side. The parent
    // menu keeps the submenu alive.
    class MenuSubItem : public MenuItem
    {
    public:
        const core::TypeInfo* GetType() const override;
        MenuSubItem();

        Menu* GetSubmenu() const { return m_submenu; }
        void SetSubmenu(Menu* submenu) { m_submenu = submenu; }
        // Called with whether the submenu's first row should be highlighted.
        void SetOpenHandler(core::Function<void(bool)> fn) { m_onOpen = static_cast<core::Function<void(bool)>&&>(fn); }

        // Focused or showing its open submenu.
        bool IsHighlighted() override;
        // Opens the submenu without highlighting a row of it.
        void Activate() override;
        bool OnActivate() override;
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;

    private:
        Menu* m_submenu = nullptr;
        core::Function<void(bool)> m_onOpen;
        core::Color m_chevronColor{0.8f, 0.84f, 0.9f, 1.0f};
    };

    // A line between groups of menu entries.
    class MenuSeparator : public MenuRow
    {
        CORE_REFLECTED_OBJECT(MenuSeparator, "rtti::gui")
        MenuSeparator();

        f32 RowHeight() override { return m_height; }
        void SetLineColor(const core::Color& color);
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        void ListParts(core::Array<core::StringView>* out) override;

    private:
        f32 m_height = 9.0f;
        core::Color m_lineColor{0.32f, 0.34f, 0.40f, 1.0f};
    };

    // The strip at the top or bottom of a scrolling menu: while hovered it scrolls the menu at
    // 360 px a second through its handler.
    class MenuScrollArrow : public UIWidget
    {
    public:
        const core::TypeInfo* GetType() const override;
        explicit MenuScrollArrow(bool up);

        bool IsUp() const { return m_up; }
        void SetColors(const core::Color& background, const core::Color& glyph);
        // Whether there is room to scroll that way (drawn faint when not).
        void SetScrollEnabled(bool enabled);
        bool IsScrollEnabled() const { return m_enabled; }
        // Called with a delta in pixels (negative scrolls up).
        void SetScrollHandler(core::Function<void(f32)> fn) { m_onScroll = static_cast<core::Function<void(f32)>&&>(fn); }

        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        void OnStateChanged(bool on) override;

    private:
        bool m_up = true;
        bool m_enabled = true;
        bool m_autoScrolling = false;
        core::Color m_backgroundColor{0.16f, 0.17f, 0.21f, 1.0f};
        core::Color m_glyphColor{0.8f, 0.84f, 0.9f, 1.0f};
        core::Function<void(f32)> m_onScroll;
    };

    // What measuring a menu gives.
    struct MenuMetrics
    {
        f32 width = 0.0f;
        f32 rowsHeight = 0.0f;
        f32 visibleHeight = 0.0f;
        bool scrolling = false;
    };

    // A popup menu. Build it with AddItem, AddCheckItem, AddSeparator and AddSubmenu; open it with
    // OpenAt (a point) or OpenBelow (a node); it closes itself on activation of an item, Escape, a
    // press outside or Close. While open it is a child of its owner.
    class Menu : public UIWidget
    {
        CORE_REFLECTED_OBJECT(Menu, "rtti::gui")
        Menu();
        ~Menu() override;

        // ---- building ----
        // A new item (access-key markup parsed) calling the handler on activation; owned by the menu.
        MenuItem* AddItem(core::StringView text, core::Function<void()> onActivate);
        // A new checkable item with its state (set quietly) and a handler of the new state.
        MenuItem* AddCheckItem(core::StringView text, bool checked, core::Function<void(bool)> onChanged);
        void AddSeparator();
        // A new submenu under a new row with the text; the menu keeps it.
        Menu* AddSubmenu(core::StringView text);
        // Appends an existing row (before the scroll arrows).
        void AddRow(MenuRow* row);
        void AddSeparatorRow(core::Ref<MenuSeparator> separator);
        // A new row for the submenu, which the menu keeps from now on.
        Menu* AttachSubmenu(core::Ref<Menu> submenu, core::StringView text);
        // Closes the menu and removes every row and submenu.
        void Clear();

        // ---- opening and closing ----
        // Opens under owner at a point in root coordinates (context menus).
        void OpenAt(Node* owner, Float2 point);
        // Opens under owner below the anchor node (menu bars, list buttons).
        void OpenBelow(Node* owner, Node* anchor);
        // Opens the row's submenu beside it; focusFirst highlights its first row.
        void OpenSubmenu(MenuSubItem* item, bool focusFirst);
        // The script forms: the owner is the menu's parent (or the node), which gets it back when
        // it closes; they answer IsOpen.
        bool OpenAtPoint(f64 x, f64 y);
        bool OpenBelowNode(Node* node);
        // "openBelow": false when the argument is no node.
        bool ScriptOpenBelow(core::Variant anchor);
        // Closes with reason "code" (and its open submenus with it).
        void Close();
        bool IsOpen();
        // Highlights the first row that can take it; false when none can.
        bool HighlightFirst();

        // ---- settings and queries ----
        void SetText(core::StringView text);
        core::StringView GetText() const { return m_text.View(); }
        // At least 1; given to every item.
        void SetRowHeight(f32 height);
        f32 GetRowHeight() const { return m_rowHeight; }
        // At least 1; turns size-to-content off.
        void SetWidth(f32 width);
        void SetSizeToContent(bool on);
        u64 GetRowCount() const { return m_rows.Size(); }
        MenuRow* GetRow(u64 index) const { return index < m_rows.Size() ? m_rows[index] : nullptr; }
        u64 GetSelectableRowCount();
        bool IsScrolling() const { return m_scrolling; }
        f32 GetScrollOffset() const { return m_scrollOffset; }
        MenuSubItem* GetOwnerItem() const { return m_ownerItem; }
        MenuScrollArrow* GetUpArrow() const { return m_upArrow.Get(); }
        MenuScrollArrow* GetDownArrow() const { return m_downArrow.Get(); }
        // Called with the popup layer's reason after the menu hid itself.
        void SetOnClosed(core::Function<void(u8)> fn) { m_onClosed = static_cast<core::Function<void(u8)>&&>(fn); }
        // Called before the menu opens.
        void SetOnOpening(core::Function<void(Menu*)> fn) { m_onOpening = static_cast<core::Function<void(Menu*)>&&>(fn); }
        MenuMetrics ComputeMetrics();
        // Scrolls by delta pixels (clamped).
        void ScrollBy(f32 delta);
        // The topmost menu of the chain through the owners of open submenus.
        Menu* RootMenu();

        Float2 MeasureContent(Float2 available) override;
        Node* GetContentNode() override;
        void Layout() override;
        void OnResized() override;
        void OnChildrenChanged() override;
        void OnMouseMove(GuiEvent* event) override;
        void OnTextInput(GuiEvent* event) override;
        bool ApplyMarkupAttribute(core::StringView name, core::StringView value) override;
        void OnTextStyleChanged() override;

    private:
        void Open(Node* owner, PopupOptions&& options);
        // Adds a row as the last one before the scroll arrows.
        void AppendRowChild(MenuRow* row);
        // Leaves the rows to the next layout or opening.
        void RelayoutLater();
        void UpdateLayout(bool arranging);
        void ScrollRowIntoView(MenuRow* row);
        bool HighlightFrom(i64 start, i32 step);
        void MoveHighlight(i32 step);
        i64 HighlightedIndex() const;
        void OnRowHovered(MenuRow* row);
        Menu* FindOpenSubmenu();
        bool IsPointerHeadingToSubmenu(Menu* open);
        void ScheduleSubmenuSwitch(MenuRow* row);
        void AdoptMarkupChildren(MarkupChildHost* host);
        bool IsOpenSubmenu();

        core::WideString m_text;
        MenuSubItem* m_ownerItem = nullptr;
        core::Ref<MarkupChildHost> m_contentHost;
        bool m_adopting = false;
        bool m_addingRow = false;
        core::Array<MenuRow*> m_rows;
        TypeAheadBuffer m_typeAhead;
        core::Array<core::Ref<Menu>> m_submenus;
        bool m_sizeToContent = true;
        Float2 m_lastPointer;
        bool m_hasLastPointer = false;
        MenuRow* m_pendingRow = nullptr;
        f64 m_pendingElapsed = 0.0;
        bool m_switchTimerRunning = false;
        f32 m_width = 160.0f;
        f32 m_rowHeight = 26.0f;
        bool m_scrolling = false;
        f32 m_scrollOffset = 0.0f;
        core::Ref<MenuScrollArrow> m_upArrow;
        core::Ref<MenuScrollArrow> m_downArrow;
        core::Color m_backgroundColor{0.16f, 0.17f, 0.21f, 1.0f};
        core::Function<void(u8)> m_onClosed;
        core::Function<void(Menu*)> m_onOpening;
    };

    // A horizontal bar of menus, one "menubutton" button each: a click opens a menu below its
    // button, hovering switches menus while one is open, the menu commands move between them.
    class MenuBar : public UIWidget
    {
        CORE_REFLECTED_OBJECT(MenuBar, "rtti::gui")
        MenuBar();
        ~MenuBar() override;

        // Appends the menu under a new button with the text; the bar keeps the menu.
        Menu* AddMenu(core::Ref<Menu> menu, core::StringView text);
        // A new menu under a new button.
        Menu* AddMenu(core::StringView text);
        // Closes the open menu and drops every button and menu.
        void Clear();
        // At least 1.
        void SetBarHeight(f32 height);
        f32 GetBarHeight() const { return m_barHeight; }
        // At least 0.
        void SetItemPadding(f32 padding);
        f32 GetItemPadding() const { return m_itemPadding; }
        u64 GetMenuCount() const { return m_entries.Size(); }
        Menu* GetMenu(u64 index) const;
        Button* GetButton(u64 index) const;
        Menu* GetOpenMenu() const { return m_openMenu; }

        Node* RedirectFocus() override;
        void Layout() override;
        Node* GetContentNode() override;
        void OnResized() override;
        void OnTextStyleChanged() override;

    private:
        struct Entry
        {
            Button* button = nullptr;
            core::Ref<Menu> menu;
        };
        void UpdateLayout();
        void ApplyTextStyle(Button* button);
        void OpenMenu(Button* button, Menu* menu);
        void ToggleMenu(Button* button, Menu* menu);
        void SwitchOnHover(Button* button, Menu* menu);
        void OnMenuClosed(Menu* menu);
        i64 FocusedIndex() const;
        void Move(i32 direction);
        bool OpenFocused();

        core::Array<Entry> m_entries;
        core::Ref<MarkupChildHost> m_contentHost;
        Menu* m_openMenu = nullptr;
        Button* m_activeButton = nullptr;
        f32 m_barHeight = 28.0f;
        f32 m_itemPadding = 12.0f;
        core::Color m_backgroundColor{0.13f, 0.15f, 0.18f, 1.0f};
    };
} // namespace gui

namespace core
{
    template <>
    const TypeInfo* TypeInfoOf<gui::MenuRow>();
    template <>
    const TypeInfo* TypeInfoOf<gui::MenuSubItem>();
    template <>
    const TypeInfo* TypeInfoOf<gui::MenuScrollArrow>();
} // namespace core
