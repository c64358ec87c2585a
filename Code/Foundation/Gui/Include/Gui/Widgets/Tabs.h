#pragma once
// Tabs, tab bars and tab views: a bar keeps at most one tab selected in a scrolling strip, with a
// list button and a close-all button beside it; tabs reorder locally or travel between bars of
// one group by drag and drop ("gui/tab"); a view keeps one tab per page and shows the selected
// page.

#include "Core/Function.h"
#include "Core/WeakRef.h"
#include "Gui/Node.h"
#include "Gui/Observable.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Containers.h"

namespace gui
{
    class TabBar;
    class TabPage;
    class TabView;
    struct DragData;

    // When tabs show their close buttons: never 0, on the selected tab 1, on the selected and
    // the hovered tab 2, always 3.
    enum class TabCloseDisplay : u8
    {
        Never = 0,
        Selected = 1,
        Hover = 2,
        Always = 3,
    };

    // When the list button shows: when the tabs overflow 0, always 1.
    enum class TabListDisplay : u8
    {
        Overflow = 0,
        Always = 1,
    };

    // The drag type of a dragged tab.
    inline constexpr const char* kTabDragType = "gui/tab";

    // The tab a "gui/tab" payload carries; null for another payload or a tab that is gone.
    class Tab;
    Tab* DraggedTab(const DragData* payload);

    // The close button of a tab: a cross. A primary press on it goes no further.
    class TabCloseButton : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(TabCloseButton, "rtti::gui")
        TabCloseButton();
        Float2 MeasureContent(Float2) override { return {10.0f, 10.0f}; }
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        void OnMouseDown(GuiEvent* event) override;
    };

    // The button that closes every closable tab of a bar: a cross.
    class TabCloseAllButton : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(TabCloseAllButton, "rtti::gui")
        TabCloseAllButton();
        Float2 MeasureContent(Float2) override { return {10.0f, 10.0f}; }
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
    };

    // The button that lists the tabs of a bar: a triangle pointing down.
    class TabListButton : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(TabListButton, "rtti::gui")
        TabListButton();
        Float2 MeasureContent(Float2) override { return {12.0f, 12.0f}; }
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
    };

    // Opens the list of a bar's tabs below its list button and returns the popup the bar keeps
    // until the next list (null when none opened). The menu-backed list lives in its own file
    // so the menu widget can fill it in; a bar without it opens nothing.
    core::Ref<UIWidget> OpenTabListMenu(TabBar& bar, TabListButton& anchor);

    // One tab of a tab bar; makes its close button. Selected tabs match ":checked".
    class Tab : public ButtonBase
    {
        CORE_REFLECTED_OBJECT(Tab, "rtti::gui")
        Tab();
        ~Tab() override;

        TabCloseButton* GetCloseButton() const { return m_closeButton.Get(); }
        // The bar holding this tab's strip, or null.
        TabBar* GetBar() const;
        bool IsSelected() const { return m_selected; }
        void SetSelected(bool selected);
        bool IsClosable() const { return m_closable; }
        void SetClosable(bool closable);
        // Shows, hides or reserves the close button for the bar's close display.
        void UpdateCloseButton();
        // The page this tab stands for in a tab view; cleared when the page leaves its host.
        Node* GetPage() const { return m_page.Get(); }
        void SetPage(Node* page) { m_page = core::Ref<Node>(page); }
        bool IsDragging() const { return m_dragging; }
        // Ends local reordering.
        void EndLocalDrag();
        // Fills a drag of this tab: "gui/tab", a reference to the tab, its text, move only.
        void FillDragData(DragData& payload);
        // The bar a drag and drop of this tab started from, held until the drag ends.
        TabBar* GetDragSourceBar() const { return m_dragSourceBar.Get(); }

        bool HitsScrollbar(Float2 point) override;
        core::Ref<Node> CreateDragPreview(const DragData* payload) override;
        bool IsPreferredInFocusGroup() override { return m_selected; }
        void OnMouseMove(GuiEvent* event) override;
        void OnMouseDown(GuiEvent* event) override;
        void OnMouseUp(GuiEvent* event) override;
        void OnKeyDown(GuiEvent* event) override;
        bool OnActivate() override;
        void OnStateChanged(bool on) override;
        void OnCaptureLost(GuiEvent* event) override;
        void OnPointerCancel(GuiEvent* event) override;
        bool OnDragStart(DragRequest* request) override;
        void OnDragEnd(DragEndInfo* info, DragEvent* event) override;
        // Leaving the source bar mid-drag (a drop into another bar) ends the drag there, and the
        // context sends no drag end to a source that left: the hold ends here instead.
        void OnParentChanged() override;
        bool OnLongPress(Float2 point) override;
        u32 GetWidgetStateFlags(bool forSelectors) override;

    private:
        // Releases the source bar after telling its tab-drag handler the drag is over.
        core::Ref<TabBar> EndDragHold();

        core::Ref<TabCloseButton> m_closeButton;
        // Counted so that a tab moved away from its view never reaches a freed page; the view
        // clears it when the page leaves the host.
        core::Ref<Node> m_page;
        bool m_closable = true;
        bool m_selected = false;
        bool m_pressed = false;
        bool m_dragging = false;
        f32 m_pressX = 0.0f;
        // Declared last: released before the close button.
        core::Ref<TabBar> m_dragSourceBar;
    };

    // The strip inside a tab bar that holds the tabs; scrolls sideways without a bar.
    class TabStrip : public Panel
    {
        CORE_REFLECTED_OBJECT(TabStrip, "rtti::gui")
        explicit TabStrip(TabBar* owner = nullptr);
        // The bar, or null once it is gone (the strip may be held past it).
        TabBar* GetOwner() const { return m_owner.Get(); }
        void OnChildrenChanged() override;

    private:
        core::WeakRef<TabBar> m_owner;
    };

    // A row of tabs with at most one selected. "change" for the user's selections, "tabclose"
    // (vetoed by a handled listener) for close requests.
    class TabBar : public UIWidget
    {
        CORE_REFLECTED_OBJECT(TabBar, "rtti::gui")
        TabBar();
        ~TabBar() override;

        // Owner hooks a tab view fills; empty: the bar's own behaviour.
        core::Function<void(i32)> onChange;
        core::Function<void(i32)> onSelectionChanged;
        core::Function<void(i32, i32)> onTabMoved;
        core::Function<void(Tab*)> onTabRemoved;
        core::Function<void(i32)> onCloseRequested;
        core::Function<void(Node*, i32&)> onAdoptPage;
        // Embedder hooks: a drag and drop of one of the bar's tabs starts (true) or ends (false);
        // the drag ended, with its outcome; a tab dropped at an index (replaces the built-in drop).
        core::Function<void(Tab*, bool)> onTabDrag;
        core::Function<void(Tab*, DragEndInfo*)> onTabDragEnd;
        core::Function<void(Tab*, i32)> onDropTab;

        TabStrip* GetStrip() const { return m_strip.Get(); }
        TabListButton* GetListButton() const { return m_listButton.Get(); }
        TabCloseAllButton* GetCloseAllButton() const { return m_closeAllButton.Get(); }
        UIWidget* GetListMenu() const { return m_listMenu.Get(); }
        i32 GetTabCount() const;
        Tab* GetTab(i32 index) const;
        i32 IndexOf(const Tab* tab) const;
        Tab* GetSelectedTab() const { return m_selected.Get(); }
        // Records a dependency on the selection.
        i32 GetSelectedIndex();
        // Programmatic: an index beyond the tabs waits for them; raises nothing.
        void SetSelectedIndex(i32 index);
        // The new tab, inserted at the index (at the end when negative or beyond).
        Tab* AddTab(i32 index, core::StringView text);
        // Removes without a close request.
        void RemoveTab(i32 index);
        // The close request of a closable tab: the owner's hook, else "tabclose" then removal.
        void CloseTab(i32 index);
        // Every closable tab, from the last to the first.
        void CloseAll();
        void SelectTab(Tab* tab, bool notify);
        // A user selection: "change" when it changes.
        void SelectIndex(i32 index) { SelectTab(GetTab(index), true); }
        // Steps the selection with wrap-around.
        void SelectRelative(i32 delta);
        // Moves a tab among the strip's children; the selection stays on the same tab.
        void MoveTab(i32 from, i32 to);
        void ShowTabList();

        TabCloseDisplay GetCloseDisplayMode() const { return m_closeDisplay; }
        void SetCloseDisplayMode(TabCloseDisplay mode);
        core::StringView GetCloseDisplay() const;
        // "never", "selected", "hover", "always" after trimming; anything else is never.
        void SetCloseDisplay(core::StringView text);
        core::StringView GetListDisplay() const;
        // "always" after trimming; anything else is overflow.
        void SetListDisplay(core::StringView text);
        bool GetCloseAll() const { return m_closeAll; }
        void SetCloseAll(bool closeAll);
        bool IsReorderable() const { return m_reorderable; }
        void SetReorderable(bool reorderable) { m_reorderable = reorderable; }
        core::StringView GetGroup() const { return m_group.View(); }
        void SetGroup(core::StringView group) { m_group = core::WideString(group); }
        // Shows the close-all button when it is on and some tab is closable.
        void UpdateCloseAll();

        i32 GetDropIndex() const { return m_dropIndex; }
        void SetDropIndex(i32 index);
        // The insertion index under a point in the bar's coordinates.
        i32 DropIndexAt(Float2 point);
        bool AcceptTabDrop(DropQuery* query, i32 index);
        void DropTab(const DragData* payload);
        // Ctrl+Tab, Ctrl+PageDown: +1; Ctrl+Shift+Tab, Ctrl+PageUp: -1; else 0.
        static i32 KeyStep(i32 key, i32 modifiers);

        void Layout() override;
        Node* GetContentNode() override { return m_strip.Get(); }
        void DrawOverlay(GuiCanvas* canvas) override;
        void OnKeyDown(GuiEvent* event) override;
        void OnDragQuery(DropQuery* query) override;
        void OnDragLeave(DragEvent* event) override;
        void OnDrop(DragEvent* event) override;
        void ListParts(core::Array<core::StringView>* out) override;
        void OnTextStyleChanged() override;

    private:
        friend class TabStrip;
        void SyncTabs();
        bool IsListShown() const;

        core::Ref<TabStrip> m_strip;
        core::Ref<TabListButton> m_listButton;
        core::Ref<TabCloseAllButton> m_closeAllButton;
        core::Ref<UIWidget> m_listMenu;
        // Counted, so a tab that left the strip while a sync could not run is still there to compare
        // and to report at the next one.
        core::Ref<Tab> m_selected;
        core::Array<core::Ref<Tab>> m_tabs; // the strip's tabs at the last sync
        Observable m_selection;
        TabCloseDisplay m_closeDisplay = TabCloseDisplay::Never;
        TabListDisplay m_listDisplay = TabListDisplay::Overflow;
        bool m_closeAll = false;
        bool m_reorderable = false;
        bool m_syncing = false;
        i32 m_pendingSelected = -1;
        i32 m_lastSelectedIndex = 0;
        core::WideString m_group;
        i32 m_dropIndex = -1;
    };

    // One page of a tab view: carries its tab's title, icon, closability and classes.
    class TabPage : public Panel
    {
        CORE_REFLECTED_OBJECT(TabPage, "rtti::gui")
        TabPage();
        ~TabPage() override;

        core::StringView GetTitle() const { return m_title.View(); }
        void SetTitle(core::StringView title);
        core::StringView GetIcon() const { return m_icon.View(); }
        void SetIcon(core::StringView icon);
        bool IsClosable() const { return m_closable; }
        void SetClosable(bool closable);
        core::StringView GetTabClass() const { return m_tabClass.View(); }
        void SetTabClass(core::StringView classes);
        // The bound tab, or null once it is gone (the page may be held past its view).
        Tab* GetTab() const { return m_tab.Get(); }
        // Labels the tab from the page; null unbinds without touching the old tab.
        void BindTab(Tab* tab);
        // Builds the page's content on its first showing.
        void SetContentBuilder(core::Function<void(TabPage*)> builder) { m_contentBuilder = static_cast<core::Function<void(TabPage*)>&&>(builder); }
        // Runs the builder once (it is moved out first); nothing without one.
        void RunContentBuilder();

    private:
        core::Function<void(TabPage*)> m_contentBuilder;
        core::WideString m_title;
        core::WideString m_icon;
        core::WideString m_tabClass;
        bool m_closable = true;
        core::WeakRef<Tab> m_tab;
    };

    // The container of the pages of a tab view.
    class TabPageHost : public Panel
    {
        CORE_REFLECTED_OBJECT(TabPageHost, "rtti::gui")
        explicit TabPageHost(TabView* owner = nullptr);
        // The view, or null once it is gone (the host may be held past it).
        TabView* GetOwner() const { return m_owner.Get(); }
        void OnChildrenChanged() override;

    private:
        core::WeakRef<TabView> m_owner;
    };

    // Tabs with their pages: one tab per page, in page order; only the selected page shows.
    class TabView : public UIWidget
    {
        CORE_REFLECTED_OBJECT(TabView, "rtti::gui")
        TabView();
        ~TabView() override;

        TabBar* GetTabBar() const { return m_bar.Get(); }
        TabPageHost* GetPageHost() const { return m_pages.Get(); }
        // Embedder hooks: a tab moved to an index; the user selected an index.
        core::Function<void(i32)> onTabMoved;
        core::Function<void(i32)> onSelected;
        i32 GetPageCount() const { return m_bar->GetTabCount(); }
        // Removes the page of that tab without a close request.
        void RemovePage(i32 index);
        // Displays exactly the selected tab's page.
        void ShowSelectedPage();

        Node* GetContentNode() override { return m_pages.Get(); }
        void OnKeyDown(GuiEvent* event) override;
        void OnDragQuery(DropQuery* query) override;
        void OnDragLeave(DragEvent* event) override;
        void OnDrop(DragEvent* event) override;
        void OnTextStyleChanged() override;

    private:
        friend class TabPageHost;
        void SyncPages();

        core::Ref<TabBar> m_bar;
        core::Ref<TabPageHost> m_pages;
    };
} // namespace gui
