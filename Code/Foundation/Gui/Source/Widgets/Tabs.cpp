// Tab bars and their tabs (selection, close requests, keys, overflow and the list button), local
// reordering and "gui/tab" drag and drop between bars of a group, and tab views with their pages.

#include "Gui/Widgets/Tabs.h"

#include "Gui/ComputedStyle.h"
#include "Gui/GuiCanvas.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/KeyChord.h"
#include "Gui/Widgets/Menus.h"
#include "Gui/NodeRecords.h"
#include "Gui/Widgets/TextWidgets.h"
#include "WidgetPaint.h"

#include <algorithm>
#include <cmath>

namespace gui
{
    namespace
    {
        // These are compared with the key of a KeyEvent in Tab::OnKeyDown and TabBar::KeyStep.
        constexpr i32 kKeyTab = 4, kKeyHome = 8, kKeyEnd = 9, kKeyPageUp = 10, kKeyPageDown = 11;

        // Copies the node's computed style, lets the callback change some fields and sets the copy
        // back, so fields it leaves alone keep their values. The ScopedStyleApply covers both the
        // read and the write.
        template <class F>
        void EditStyle(Node& node, F&& change)
        {
            ScopedStyleApply apply(&node);
            ComputedStyle style = *node.GetComputedStyle();
            change(style);
            node.SetComputedStyle(style);
        }

        bool IsTrimBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

        // The result is a view into the given text and lives no longer than it does. Text of
        // blanks alone gives an empty view.
        core::StringView TrimBlanks(core::StringView text)
        {
            usize first = 0, last = text.Size();
            while (first < last && IsTrimBlank(text[first]))
                ++first;
            while (last > first && IsTrimBlank(text[last - 1]))
                --last;
            return text.SubStr(first, last - first);
        }

        void StrokeCross(GuiCanvas* canvas, const Rect& c, const core::Color& color)
        {
            // Half the shorter side is used both ways, so the cross stays square and centred in an
            // oblong box.
            const f32 e = std::min(c.width, c.height) * 0.5f;
            const Float2 m{c.x + c.width * 0.5f, c.y + c.height * 0.5f};
            const Float2 a[] = {{m.x - e, m.y - e}, {m.x + e, m.y + e}};
            const Float2 b[] = {{m.x + e, m.y - e}, {m.x - e, m.y + e}};
            paint::StrokePolyline(canvas, a, 2, color, 1.5f);
            paint::StrokePolyline(canvas, b, 2, color, 1.5f);
        }
    } // namespace

    // The one test for whether a drag carries a tab; starting, accepting and dropping all go
    // through it. The payload's type is compared before its value is read, and a node that is not
    // a Tab gives null.
    Tab* DraggedTab(const DragData* payload)
    {
        if (payload == nullptr || payload->type.View() != core::StringView(kTabDragType))
            return nullptr;
        return core::Cast<Tab>(static_cast<core::Object*>(NodeFromVariant(payload->value)));
    }

    // ---- buttons ----

    TabCloseButton::TabCloseButton()
    {
        SetTag("close");
        SetFocusable(false);
    }

    void TabCloseButton::DrawContent(GuiCanvas* canvas, const Rect&) { StrokeCross(canvas, GetContentRect(), GetTextColor()); }

    void TabCloseButton::OnMouseDown(GuiEvent* event)
    {
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        // A left press is claimed by the button so that it does not also count as a press on the
        // tab, which would select it. The middle button is left alone, because Tab::OnMouseDown
        // uses it to close the tab.
        if (pointer != nullptr && pointer->button == 0)
            event->handled = true;
    }

    void TabCloseButton::DescribeType(core::TypeBuilder<TabCloseButton>& type) { type.Base<ButtonBase>(); }

    TabCloseAllButton::TabCloseAllButton()
    {
        SetTag("closeall");
        SetFocusable(false);
    }

    void TabCloseAllButton::DrawContent(GuiCanvas* canvas, const Rect&) { StrokeCross(canvas, GetContentRect(), GetTextColor()); }

    void TabCloseAllButton::DescribeType(core::TypeBuilder<TabCloseAllButton>& type) { type.Base<ButtonBase>(); }

    TabListButton::TabListButton()
    {
        SetTag("tablist");
        SetFocusable(false);
    }

    void TabListButton::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        const Rect c = GetContentRect();
        // The arrow scales with 40 percent of the shorter side but stops at 4: a box of 8 gives
        // 3.2, a box of 16 would give 6.4 and gets 4.
        const f32 g = std::min(0.4f * std::min(c.width, c.height), 4.0f);
        const Float2 m{c.x + c.width * 0.5f, c.y + c.height * 0.5f};
        const Float2 points[] = {{m.x - g, m.y - g * 0.5f}, {m.x + g, m.y - g * 0.5f}, {m.x, m.y + 0.75f * g}};
        paint::FillPolygon(canvas, points, 3, GetTextColor());
    }

    void TabListButton::DescribeType(core::TypeBuilder<TabListButton>& type) { type.Base<ButtonBase>(); }

    // ---- tab ----

    Tab::Tab()
    {
        SetTag("tab");
        m_closeButton = MakeChild<TabCloseButton>(*this);
        m_closeButton->SetDisplayed(false);
        // The bar and index are looked up at the time of the click, since the tab may have been
        // moved, even to another bar, since it was made.
        m_closeButton->SetOnClick([this] {
            if (TabBar* bar = GetBar())
                bar->CloseTab(bar->IndexOf(this));
        });
        AddChild(m_closeButton.Get());
        // A drag and drop of this tab holds the bar it left until the drag ends.
        AddEventListener(event::kDragStart, [this](GuiEvent& e) {
            // Drags with some other payload can pass through here as well, and they must not make
            // the tab hold its bar.
            if (DraggedTab(static_cast<DragEvent&>(e).data) != this)
                return;
            TabBar* bar = GetBar();
            if (bar == nullptr)
                return;
            // The reference also marks the drag as open: EndDragHold clears it and sends the
            // onTabDrag call with false that matches the one with true below.
            m_dragSourceBar = core::Ref<TabBar>(bar);
            if (bar->onTabDrag)
                bar->onTabDrag(this, true);
        });
    }

    Tab::~Tab() = default;

    // The owner is found through the parent each time instead of being stored, so a tab moved
    // between bars needs no update. It is null while the tab is not in a strip.
    TabBar* Tab::GetBar() const
    {
        const TabStrip* strip = core::Cast<TabStrip>(static_cast<core::Object*>(GetParent()));
        return strip != nullptr ? strip->GetOwner() : nullptr;
    }

    // Changes only the tab's own state and look. The bar's record of the selection is kept by
    // TabBar::SelectTab, which calls this for both the old and the new tab.
    void Tab::SetSelected(bool selected)
    {
        if (selected == m_selected)
            return;
        m_selected = selected;
        MarkStateChanged(0x80 | 0x100);
        UpdateCloseButton();
        InvalidateLayout();
    }

    void Tab::SetClosable(bool closable)
    {
        m_closable = closable;
        UpdateCloseButton();
    }

    // Decides two things apart. Being displayed gives the button its place in the layout and
    // depends on the tab being closable and the mode; being visible then depends on selection and
    // hover. In Hover mode an idle closable tab has the button displayed but not visible, so its
    // width does not jump when the pointer arrives. A tab without a bar is treated as being in
    // mode Never.
    void Tab::UpdateCloseButton()
    {
        TabBar* bar = GetBar();
        const TabCloseDisplay mode = bar != nullptr ? bar->GetCloseDisplayMode() : TabCloseDisplay::Never;
        m_closeButton->SetDisplayed(m_closable && mode != TabCloseDisplay::Never);
        bool visible = true;
        if (mode == TabCloseDisplay::Selected)
            visible = m_selected;
        else if (mode == TabCloseDisplay::Hover)
            visible = m_selected || IsHovered();
        m_closeButton->SetVisible(visible);
        // The bar's close-all button depends on whether any tab is closable, so it is checked
        // again with each tab.
        if (bar != nullptr)
            bar->UpdateCloseAll();
    }

    // Ends a reordering inside the bar. Release, cancel and lost capture can each call it, in any
    // combination, as a second call finds nothing left to undo.
    void Tab::EndLocalDrag()
    {
        m_pressed = false;
        if (m_dragging)
        {
            m_dragging = false;
            RemoveClass("dragging");
        }
    }

    bool Tab::HitsScrollbar(Float2)
    {
        const TabBar* bar = GetBar();
        // True just for bars that reorder by plain pointer moves, the same condition OnMouseMove
        // asks for. A bar with a group uses drag and drop instead, through OnDragStart, so the two
        // ways of dragging never run together.
        return bar != nullptr && bar->IsReorderable() && bar->GetGroup().IsEmpty();
    }

    core::Ref<Node> Tab::CreateDragPreview(const DragData* payload)
    {
        core::Ref<Node> preview = ButtonBase::CreateDragPreview(payload);
        if (DragPreview* shown = core::Cast<DragPreview>(static_cast<core::Object*>(preview.Get())))
        {
            shown->AddClass("tab");
            const Float2 size = GetSize();
            // The preview is not laid out by the strip, so the tab's present size is written into
            // its style as fixed pixels.
            EditStyle(*shown, [size](ComputedStyle& s) {
                s.width = Length::Px(size.x);
                s.height = Length::Px(size.y);
            });
        }
        return preview;
    }

    void Tab::OnMouseMove(GuiEvent* event)
    {
        TabBar* bar = GetBar();
        if (!m_pressed || bar == nullptr || !bar->IsReorderable() || !bar->GetGroup().IsEmpty() || event == nullptr)
            return;
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        if (!m_dragging)
        {
            // The pointer must travel 4 units sideways from the press before a drag begins, so a
            // shaky click does not reorder tabs.
            if (std::fabs(pointer->position.x - m_pressX) < 4.0f)
                return;
            m_dragging = true;
            AddClass("dragging");
        }
        // MoveTab calls out to the bar's hooks, which may remove this tab while it is still in use
        // here.
        core::Ref<Tab> hold = paint::Hold(this);
        const i32 c = bar->IndexOf(this);
        const f32 b = ScreenToLocal(pointer->position).x;
        const f32 d = bar->IsRightToLeft() ? -1.0f : 1.0f;
        // Gives the middle of a neighbour measured from this tab's own origin, the same frame as
        // the pointer position in b.
        auto middle = [this](Tab* other) { return other->GetPosition().x - GetPosition().x + other->GetSize().x * 0.5f; };
        // The tab swaps once the pointer passes a neighbour's middle, one step per move event.
        // With tabs 100 wide and a gap of 2, the next tab's middle is at 102 + 50 = 152, so a
        // pointer at 160 swaps and one at 140 does not. In a mirrored bar that middle is at -52,
        // and multiplying both sides by -1 lets the same comparison serve.
        if (Tab* next = bar->GetTab(c + 1); next != nullptr && d * b > d * middle(next))
            bar->MoveTab(c, c + 1);
        else if (Tab* previous = bar->GetTab(c - 1); previous != nullptr && d * b < d * middle(previous))
            bar->MoveTab(c, c - 1);
    }

    void Tab::OnMouseDown(GuiEvent* event)
    {
        TabBar* bar = GetBar();
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        if (bar == nullptr || pointer == nullptr)
            return;
        core::Ref<Tab> hold = paint::Hold(this);
        // A middle press closes the tab under the same conditions that display its close button,
        // and counts as handled even when the tab cannot be closed.
        if (pointer->button == 2)
        {
            event->handled = true;
            if (m_closable && bar->GetCloseDisplayMode() != TabCloseDisplay::Never)
                bar->CloseTab(bar->IndexOf(this));
            return;
        }
        if (pointer->button != 0)
            return;
        event->handled = true;
        Focus();
        // Selection happens on the press, not on the release, so the tab being dragged is already
        // the selected one.
        bar->SelectIndex(bar->IndexOf(this));
        m_pressed = true;
        m_dragging = false;
        // This is the point from which OnMouseMove measures the distance that starts a drag.
        m_pressX = pointer->position.x;
    }

    void Tab::OnMouseUp(GuiEvent* event)
    {
        ButtonBase::OnMouseUp(event);
        EndLocalDrag();
    }

    void Tab::OnPointerCancel(GuiEvent* event)
    {
        ButtonBase::OnPointerCancel(event);
        EndLocalDrag();
    }

    void Tab::OnCaptureLost(GuiEvent*) { EndLocalDrag(); }

    void Tab::OnKeyDown(GuiEvent* event)
    {
        TabBar* bar = GetBar();
        const KeyEvent* key = static_cast<const KeyEvent*>(event);
        // Keys with modifiers are left for the bar, whose KeyStep handles the Ctrl combinations.
        if (bar == nullptr || key == nullptr || key->modifiers != 0)
            return;
        const i32 index = bar->IndexOf(this);
        i32 target = -1;
        if (key->key == kKeyHome)
            target = 0;
        else if (key->key == kKeyEnd)
            target = bar->GetTabCount() - 1;
        else if (const i32 step = ArrowStep(key->key); step != 0)
            target = index + step;
        else
            return;
        // There is no wrapping here: an arrow key at either end asks for a tab that does not exist
        // and leaves the event unhandled. TabBar::SelectRelative does wrap.
        Tab* next = bar->GetTab(target);
        if (next == nullptr)
            return;
        core::Ref<TabBar> hold = paint::Hold(bar);
        bar->SelectIndex(target);
        next->Focus();
        event->handled = true;
    }

    bool Tab::OnActivate()
    {
        TabBar* bar = GetBar();
        if (bar == nullptr)
            return false;
        bar->SelectIndex(bar->IndexOf(this));
        return true;
    }

    void Tab::OnStateChanged(bool on)
    {
        ButtonBase::OnStateChanged(on);
        // Hovering is part of what decides the close button's visibility, so a state change has to
        // work it out again.
        UpdateCloseButton();
    }

    bool Tab::OnDragStart(DragRequest* request)
    {
        const TabBar* bar = GetBar();
        // Only a bar with a group starts a drag and drop; without one, dragging is handled in
        // OnMouseMove.
        if (bar == nullptr || bar->GetGroup().IsEmpty() || request == nullptr)
            return false;
        FillDragData(request->payload);
        // The preview is made later from the payload; the grabbed point stays under the pointer.
        if (!request->hasPreviewOffset)
        {
            // An offset that was set earlier is respected and not overwritten.
            request->previewOffset = request->grabPoint;
            request->hasPreviewOffset = true;
        }
        return true;
    }

    void Tab::FillDragData(DragData& payload)
    {
        payload.type = core::WideString(kTabDragType);
        // The payload carries the tab node itself, which DraggedTab reads back at the drop. Moving
        // is the one effect allowed, matching what AcceptTabDrop accepts.
        payload.value = VariantFromNode(this, core::TypeInfoOf<Node>());
        payload.text = core::WideString(GetText());
        payload.allowedEffects = dropeffect::kAllowMove;
    }

    core::Ref<TabBar> Tab::EndDragHold()
    {
        // The reference is moved out before the hook runs. If the hook changes the tab's parent,
        // OnParentChanged finds no open drag and the end is not reported twice.
        core::Ref<TabBar> bar = static_cast<core::Ref<TabBar>&&>(m_dragSourceBar);
        if (bar && bar->onTabDrag)
        {
            core::Ref<Tab> hold = paint::Hold(this);
            bar->onTabDrag(this, false);
        }
        return bar;
    }

    void Tab::OnDragEnd(DragEndInfo* info, DragEvent*)
    {
        core::Ref<Tab> hold = paint::Hold(this);
        // If the tab already left its bar during the drop, OnParentChanged has ended the hold, so
        // the reference is empty and onTabDragEnd is not called.
        core::Ref<TabBar> bar = EndDragHold();
        if (bar && bar->onTabDragEnd)
            bar->onTabDragEnd(this, info);
    }

    void Tab::OnParentChanged()
    {
        ButtonBase::OnParentChanged();
        // Leaving the source bar, be it for another bar or for none, ends the hold at once instead
        // of waiting for the drag to finish.
        if (m_dragSourceBar && GetBar() != m_dragSourceBar.Get())
            EndDragHold();
    }

    bool Tab::OnLongPress(Float2)
    {
        TabBar* bar = GetBar();
        // A long press on the selected tab has nothing to do here and reports itself as not used.
        if (bar == nullptr || m_selected)
            return false;
        bar->SelectIndex(bar->IndexOf(this));
        return true;
    }

    u32 Tab::GetWidgetStateFlags(bool) { return m_selected ? widgetstate::kChecked : 0u; }

    void Tab::DescribeType(core::TypeBuilder<Tab>& type)
    {
        type.Base<ButtonBase>().TypeAttribute("accessRole", core::WideString("tab"));
        GuiProperty<&Tab::IsClosable, &Tab::SetClosable>(type, "closable").Attribute("css", core::WideString("closable"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Tab>());
    }

    // ---- strip ----

    TabStrip::TabStrip(TabBar* owner) : m_owner(owner)
    {
        SetTag("tabstrip");
        SetFocusGroup(true);
        // A minimum width of 0 lets the strip shrink below the width of its tabs, and they scroll
        // inside it. TabBar::Layout takes that scroll range as the sign of overflow.
        EditStyle(*this, [](ComputedStyle& s) {
            s.minWidth = Length::Px(0.0f);
            s.flexDirection = 0;
            s.alignItems = 4;
            s.columnGapPx = 2.0f;
            s.flexGrow = 1.0f;
            s.overflowX = 2;
            s.scrollbarWidth = 2;
        });
    }

    void TabStrip::OnChildrenChanged()
    {
        // Adding, removing and moving tabs all arrive here as child changes, so the selection and
        // the bar's tab list are brought up to date whoever changed the strip.
        if (TabBar* owner = m_owner.Get())
            owner->SyncTabs();
    }

    void TabStrip::DescribeType(core::TypeBuilder<TabStrip>& type)
    {
        type.Base<Panel>().TypeAttribute("accessRole", core::WideString("tablist"));
    }

    // ---- bar ----

    TabBar::TabBar()
    {
        SetTag("tabbar");
        EditStyle(*this, [](ComputedStyle& s) {
            s.flexDirection = 0;
            s.alignItems = 4;
        });
        m_strip = MakeChild<TabStrip>(*this, this);
        // The qualified call puts the strip into the bar itself; tabs are added to the strip,
        // never directly to the bar.
        Node::AddChild(m_strip.Get());
        m_listButton = MakeChild<TabListButton>(*this);
        m_listButton->SetDisplayed(false);
        m_listButton->SetOnClick([this] { ShowTabList(); });
        Node::AddChild(m_listButton.Get());
        m_closeAllButton = MakeChild<TabCloseAllButton>(*this);
        m_closeAllButton->SetDisplayed(false);
        m_closeAllButton->SetOnClick([this] { CloseAll(); });
        Node::AddChild(m_closeAllButton.Get());
    }

    TabBar::~TabBar() = default;

    // Counts the strip's children of whatever type. GetTab can therefore return null for an index
    // inside the range, which is why the loops over tabs test each result.
    i32 TabBar::GetTabCount() const { return m_strip->GetChildCountInt(); }

    Tab* TabBar::GetTab(i32 index) const
    {
        if (index < 0 || index >= GetTabCount())
            return nullptr;
        return core::Cast<Tab>(static_cast<core::Object*>(m_strip->GetChild(static_cast<u64>(index))));
    }

    i32 TabBar::IndexOf(const Tab* tab) const
    {
        if (tab == nullptr)
            return -1;
        return static_cast<i32>(m_strip->IndexOfChild(const_cast<Tab*>(tab)));
    }

    i32 TabBar::GetSelectedIndex()
    {
        // Records that the selection was read, the counterpart of the Notify in SelectTab. Code
        // inside the bar uses IndexOf on m_selected instead and records nothing.
        m_selection.Track();
        return IndexOf(m_selected.Get());
    }

    // An index that has no tab yet is remembered and applied by SyncTabs once enough tabs exist: 2
    // set on an empty bar takes effect when the third tab arrives. A negative index clears the
    // selection. Either way onChange is not called.
    void TabBar::SetSelectedIndex(i32 index)
    {
        if (index >= GetTabCount())
        {
            m_pendingSelected = index;
            return;
        }
        m_pendingSelected = -1;
        SelectTab(GetTab(index), false);
    }

    // Joining the strip runs SyncTabs before this returns, so the first tab of an empty bar is
    // normally selected by then and the selection hooks have run. An index outside the present
    // tabs appends.
    Tab* TabBar::AddTab(i32 index, core::StringView text)
    {
        core::Ref<Tab> tab = MakeChild<Tab>(*this);
        tab->SetText(text);
        if (index < 0 || index >= GetTabCount())
            m_strip->AddChild(tab.Get());
        else
            m_strip->InsertChild(tab.Get(), static_cast<u64>(index));
        // A tab put in before the selected one shifts it, so the remembered position is taken
        // again; SyncTabs uses it to choose a successor.
        m_lastSelectedIndex = std::max(IndexOf(m_selected.Get()), 0);
        return tab.Get();
    }

    // Removes without asking: neither the closable flag nor a close request is considered, as they
    // are in CloseTab. SyncTabs then picks a new selection if the selected tab went.
    void TabBar::RemoveTab(i32 index)
    {
        if (Tab* tab = GetTab(index))
            m_strip->RemoveChild(tab);
    }

    void TabBar::CloseTab(i32 index)
    {
        Tab* tab = GetTab(index);
        if (tab == nullptr || !tab->IsClosable())
            return;
        core::Ref<TabBar> hold = paint::Hold(this);
        // A hook takes the whole decision and has to remove the tab itself. Without one, an event
        // is sent, and the tab goes only if no listener marks it handled.
        if (onCloseRequested)
        {
            onCloseRequested(index);
            return;
        }
        TabCloseEvent request(index);
        DispatchEvent(request);
        if (!request.handled)
            RemoveTab(index);
    }

    void TabBar::CloseAll()
    {
        core::Ref<TabBar> hold = paint::Hold(this);
        // Going from the last tab to the first keeps the indices still to be visited valid as tabs
        // disappear. The count is tested again because a close handler may remove several: if
        // closing index 4 leaves two tabs, 3 and 2 are skipped.
        for (i32 i = GetTabCount() - 1; i >= 0; --i)
            if (i < GetTabCount())
                if (Tab* tab = GetTab(i); tab != nullptr && tab->IsClosable())
                    CloseTab(i);
    }

    // The new tab is stored before any hook runs, so hooks that ask for the selection get the new
    // one. onSelectionChanged is called for each change, while onChange and the change event need
    // notify to be true; SetSelectedIndex and SyncTabs pass false. Null clears the selection.
    void TabBar::SelectTab(Tab* tab, bool notify)
    {
        if (tab == m_selected.Get())
            return;
        // The hooks below may drop the last outside reference to the bar, so it holds itself until
        // the end.
        core::Ref<TabBar> hold = paint::Hold(this);
        if (m_selected != nullptr)
            m_selected->SetSelected(false);
        m_selected = tab;
        if (tab != nullptr)
        {
            // Left alone when the selection is cleared, so the last real position stays known.
            m_lastSelectedIndex = IndexOf(tab);
            tab->SetSelected(true);
            m_strip->ScrollIntoView(tab);
        }
        m_selection.Notify();
        const i32 index = IndexOf(tab);
        if (onSelectionChanged)
            onSelectionChanged(index);
        if (!notify)
            return;
        if (onChange)
            onChange(index);
        GuiEvent change(event::kChange);
        DispatchEvent(change);
    }

    void TabBar::SelectRelative(i32 delta)
    {
        const i32 n = GetTabCount();
        if (n == 0)
            return;
        const i32 c = IndexOf(m_selected.Get());
        // Wraps at both ends; n is added because the remainder of a negative number is negative.
        // With 4 tabs, one step back from 0 is (4 + -1) % 4 = 3. With nothing selected counting
        // starts at 0, so a step forward selects tab 1.
        SelectIndex((n + (std::max(c, 0) + delta) % n) % n);
        // Focus follows the selection only if it was already within the bar, so switching tabs
        // from elsewhere does not take it away.
        if (m_selected != nullptr && HasFocusWithin())
            m_selected->Focus();
    }

    // Here to is the index the tab has after the move, not a gap between tabs; DropTab converts
    // its gap before calling. Indices out of range and moves to the same place do nothing and call
    // no hook.
    void TabBar::MoveTab(i32 from, i32 to)
    {
        Tab* tab = GetTab(from);
        if (tab == nullptr || to < 0 || to >= GetTabCount() || from == to)
            return;
        core::Ref<TabBar> hold = paint::Hold(this);
        m_strip->MoveChild(tab, static_cast<u64>(to));
        m_lastSelectedIndex = std::max(IndexOf(m_selected.Get()), 0);
        if (onTabMoved)
            onTabMoved(from, to);
    }

    void TabBar::ShowTabList()
    {
        core::Ref<TabBar> hold = paint::Hold(this);
        // A list still open from the last click goes before its replacement opens.
        if (Menu* previous = core::Cast<Menu>(static_cast<core::Object*>(m_listMenu.Get())))
            previous->Close();
        m_listMenu = OpenTabListMenu(*this, *m_listButton);
    }

    void TabBar::SetCloseDisplayMode(TabCloseDisplay mode)
    {
        m_closeDisplay = mode;
        for (i32 i = 0; i < GetTabCount(); ++i)
            if (Tab* tab = GetTab(i))
                tab->UpdateCloseButton();
    }

    core::StringView TabBar::GetCloseDisplay() const
    {
        static const core::StringView kNames[] = {"never", "selected", "hover", "always"};
        // The mask keeps the index inside the four names. Their order has to match the values of
        // TabCloseDisplay, here and in SetCloseDisplay.
        return kNames[static_cast<u8>(m_closeDisplay) & 3];
    }

    void TabBar::SetCloseDisplay(core::StringView text)
    {
        const core::StringView trimmed = TrimBlanks(text);
        static const core::StringView kNames[] = {"never", "selected", "hover", "always"};
        // Text that matches no name leaves the mode at Never.
        TabCloseDisplay mode = TabCloseDisplay::Never;
        for (u8 i = 0; i < 4; ++i)
            if (trimmed == kNames[i])
                mode = static_cast<TabCloseDisplay>(i);
        SetCloseDisplayMode(mode);
    }

    core::StringView TabBar::GetListDisplay() const
    {
        return m_listDisplay == TabListDisplay::Always ? core::StringView("always") : core::StringView("overflow");
    }

    void TabBar::SetListDisplay(core::StringView text)
    {
        m_listDisplay = TrimBlanks(text) == core::StringView("always") ? TabListDisplay::Always : TabListDisplay::Overflow;
        // Whether the list button shows is decided in Layout, so a new layout has to be asked for.
        InvalidateMeasure();
    }

    void TabBar::SetCloseAll(bool closeAll)
    {
        m_closeAll = closeAll;
        UpdateCloseAll();
    }

    void TabBar::UpdateCloseAll()
    {
        bool any = false;
        for (i32 i = 0; i < GetTabCount() && !any; ++i)
            if (Tab* tab = GetTab(i))
                any = tab->IsClosable();
        m_closeAllButton->SetDisplayed(m_closeAll && any);
    }

    // Brings the bar in line with the strip's children: it rebuilds m_tabs, refreshes each tab and
    // the close-all button, repairs the selection, and last reports the tabs that left. It runs on
    // each child change of the strip.
    void TabBar::SyncTabs()
    {
        // Hooks called from here may change the strip again; the flag stops that from starting a
        // second pass inside the first.
        if (m_syncing)
            return;
        m_syncing = true;
        core::Ref<TabBar> hold = paint::Hold(this);
        core::Array<core::Ref<Tab>> removed;
        // The previous list shows which tabs are gone. The references keep them alive until
        // onTabRemoved has been called at the end.
        for (const core::Ref<Tab>& old : m_tabs)
            if (m_strip->IndexOfChild(old.Get()) == -1)
                removed.PushBack(old);
        m_tabs.Clear();
        for (i32 i = 0; i < GetTabCount(); ++i)
            if (Tab* tab = GetTab(i))
            {
                m_tabs.PushBack(core::Ref<Tab>(tab));
                ApplyTextStyleTo(tab, false);
                tab->UpdateCloseButton();
            }
        UpdateCloseAll();
        const i32 count = GetTabCount();
        if (m_selected != nullptr && m_strip->IndexOfChild(m_selected.Get()) == -1)
        {
            // The removed tab may go on living in another bar, so it must not keep the selected
            // look.
            m_selected->SetSelected(false);
            m_selected = nullptr;
            // The tab that moved into the freed place is chosen, or the last one if there is none.
            // Of 4 tabs, removing selected tab 1 selects the new tab 1, and removing selected tab
            // 3 selects min(2, 3) = 2.
            const i32 k = std::min(count - 1, m_lastSelectedIndex);
            if (k >= 0)
                SelectTab(GetTab(k), false);
            else
            {
                // SelectTab cannot be used for an emptied bar: m_selected is null already, so it
                // would return before telling anyone.
                m_selection.Notify();
                if (onSelectionChanged)
                    onSelectionChanged(-1);
            }
        }
        else if (m_pendingSelected >= 0 && m_pendingSelected < count)
        {
            const i32 pending = m_pendingSelected;
            // Cleared before selecting, so the request is used once. While one is still waiting
            // for its tab, the branch below does not select tab 0 in its place.
            m_pendingSelected = -1;
            SelectTab(GetTab(pending), false);
        }
        else if (m_selected == nullptr && count > 0 && m_pendingSelected < 0)
            SelectTab(GetTab(0), false);
        else if (m_selected != nullptr)
            m_lastSelectedIndex = IndexOf(m_selected.Get());
        // The guard is lowered before the removal hooks run, so they see a settled bar and may
        // change its tabs.
        m_syncing = false;
        if (onTabRemoved)
            for (const core::Ref<Tab>& tab : removed)
                onTabRemoved(tab.Get());
    }

    bool TabBar::IsListShown() const { return m_listButton->IsDisplayed(); }

    void TabBar::Layout()
    {
        UIWidget::Layout();
        // The scroll range is known only after a layout, so one comes first. The half unit of
        // tolerance keeps rounding from being taken for overflow.
        const bool show = m_listDisplay == TabListDisplay::Always || m_strip->GetMaxScroll().x > 0.5f;
        if (show == IsListShown())
            return;
        m_listButton->SetDisplayed(show);
        // The list button changes the room left for the strip, so all is laid out again, and the
        // selected tab is scrolled back into view in case the narrower strip cut it off.
        UIWidget::Layout();
        if (m_selected != nullptr)
            m_strip->ScrollIntoView(m_selected.Get());
    }

    i32 TabBar::KeyStep(i32 key, i32 modifiers)
    {
        // The modifiers must match exactly: Ctrl+Tab and Ctrl+PageDown give 1, Ctrl+Shift+Tab and
        // Ctrl+PageUp give -1, and Ctrl+Shift+PageDown gives 0. TabView::OnKeyDown uses the same
        // rule.
        const i32 ctrl = static_cast<i32>(GuiKeyModifier::kCtrl), shift = static_cast<i32>(GuiKeyModifier::kShift);
        if ((key == kKeyTab || key == kKeyPageDown) && modifiers == ctrl)
            return 1;
        if ((key == kKeyTab && modifiers == (ctrl | shift)) || (key == kKeyPageUp && modifiers == ctrl))
            return -1;
        return 0;
    }

    void TabBar::OnKeyDown(GuiEvent* event)
    {
        const KeyEvent* key = static_cast<const KeyEvent*>(event);
        if (key == nullptr)
            return;
        if (const i32 delta = KeyStep(key->key, key->modifiers); delta != 0)
        {
            core::Ref<TabBar> hold = paint::Hold(this);
            SelectRelative(delta);
            event->handled = true;
        }
    }

    void TabBar::SetDropIndex(i32 index)
    {
        if (index == m_dropIndex)
            return;
        m_dropIndex = index;
        InvalidateLayout();
    }

    // Returns a gap, not a tab: the first tab whose middle lies beyond the pointer comes after it.
    // With middles at 50, 150 and 250, x 160 gives 2 and x 300 gives 3, the end. Tabs that are not
    // displayed are passed over but still count in the index.
    i32 TabBar::DropIndexAt(Float2 point)
    {
        // Tabs sit inside the strip, which may be scrolled, so the pointer and the tabs are
        // compared in screen coordinates.
        const f32 x = LocalToScreen(point).x;
        const bool rtl = IsRightToLeft();
        for (i32 i = 0; i < GetTabCount(); ++i)
        {
            Tab* tab = GetTab(i);
            if (tab == nullptr || !tab->IsDisplayed())
                continue;
            const f32 middle = tab->LocalToScreen({tab->GetSize().x * 0.5f, 0.0f}).x;
            if (rtl ? middle < x : middle > x)
                return i;
        }
        return GetTabCount();
    }

    // A tab is taken only when its present bar and this one share the same group and that group is
    // not empty; coming back to its own bar also needs reordering to be on. Accepting stores the
    // gap in m_dropIndex, where DrawOverlay and DropTab find it.
    bool TabBar::AcceptTabDrop(DropQuery* query, i32 index)
    {
        if (query == nullptr)
            return false;
        Tab* tab = DraggedTab(query->data);
        if (tab == nullptr)
            return false;
        TabBar* source = tab->GetBar();
        if (source == nullptr || m_group.IsEmpty() || source->m_group.View() != m_group.View() ||
            (source == this && !m_reorderable))
            return false;
        query->Accept(dropeffect::kMove);
        query->index = index;
        SetDropIndex(index);
        return true;
    }

    // Uses the gap stored by the last accepted query, not the place of the drop itself, so without
    // a preceding AcceptTabDrop nothing moves.
    void TabBar::DropTab(const DragData* payload)
    {
        Tab* dropped = DraggedTab(payload);
        if (dropped == nullptr)
        {
            SetDropIndex(-1);
            return;
        }
        core::Ref<TabBar> hold = paint::Hold(this);
        core::Ref<Tab> tab = paint::Hold(dropped);
        TabBar* source = dropped->GetBar();
        const i32 a = m_dropIndex;
        // The gap is cleared before any hook or move, so the indicator is gone however this ends.
        SetDropIndex(-1);
        if (source == nullptr || a < 0)
            return;
        if (onDropTab)
        {
            onDropTab(dropped, a);
            return;
        }
        if (source == this)
        {
            const i32 b = IndexOf(dropped);
            // Taking the tab out shifts the gaps after it by one. Tab 1 dropped at gap 3 moves to
            // index 2, while tab 3 dropped at gap 1 moves to index 1. The gaps on both sides of
            // the tab give its own index, and MoveTab then does nothing.
            MoveTab(b, a > b ? a - 1 : a);
            SelectIndex(IndexOf(dropped));
            return;
        }
        // With a page, it is the page that travels and not the tab: the new view makes a fresh tab
        // for it, and the old view drops the tab left without a page.
        if (dropped->GetPage() != nullptr && onAdoptPage)
        {
            core::Ref<Node> page(dropped->GetPage());
            // The view's pages sit at this bar's level: a page too deep for them stays where it is.
            if (!page->FitsUnder(*this))
                return;
            page->RemoveFromParent();
            i32 at = a;
            onAdoptPage(page.Get(), at);
            // The count is read after the page has arrived, and the index is kept within it.
            SelectIndex(std::min(GetTabCount() - 1, a));
            return;
        }
        // A tab from another bar may hold what a script added under it: too deep here, it stays.
        if (!dropped->FitsUnder(*m_strip))
            return;
        // The hooks on the way here may have changed the number of tabs, so the gap is limited to
        // the present count.
        m_strip->InsertChild(dropped, static_cast<u64>(std::min(GetTabCount(), a)));
        SelectIndex(IndexOf(dropped));
    }

    void TabBar::OnDragQuery(DropQuery* query)
    {
        if (query != nullptr && AcceptTabDrop(query, DropIndexAt(query->localPosition)))
            return;
    }

    void TabBar::OnDragLeave(DragEvent*) { SetDropIndex(-1); }

    void TabBar::OnDrop(DragEvent* event)
    {
        if (event != nullptr)
            DropTab(event->data);
    }

    void TabBar::DrawOverlay(GuiCanvas* canvas)
    {
        if (m_dropIndex < 0)
            return;
        const PartStyle& part = FindPartStyle("drop-indicator");
        // A style for the "drop-indicator" part sets the colour through its background; the fixed
        // blue is used when it has none.
        const core::Color color = part.m_hasBackground ? part.m_box.background : core::Color{0.31f, 0.61f, 1.0f, 1.0f};
        const bool rtl = IsRightToLeft();
        f32 x = 0.0f;
        // Goes through screen coordinates because the tab's position is relative to the scrolled
        // strip, while the line is drawn in the bar's own space.
        auto edge = [&](Tab* tab, bool right) {
            const f32 local = right ? tab->GetSize().x : 0.0f;
            return ScreenToLocal(tab->LocalToScreen({local, 0.0f})).x;
        };
        // The line stands at the leading edge of the tab after the gap, which is the right edge
        // when mirrored. For the gap at the end there is no such tab, so the trailing edge of the
        // last one is used; an empty bar draws it at 0.
        if (Tab* at = GetTab(m_dropIndex))
            x = edge(at, rtl);
        else if (Tab* last = GetTab(GetTabCount() - 1))
            x = edge(last, !rtl);
        canvas->FillRect({x - 1.0f, 0.0f, 2.0f, GetSize().y}, color);
    }

    void TabBar::ListParts(core::Array<core::StringView>* out) { out->PushBack("drop-indicator"); }

    void TabBar::OnTextStyleChanged()
    {
        for (i32 i = 0; i < GetTabCount(); ++i)
            if (Tab* tab = GetTab(i))
                ApplyTextStyleTo(tab, false);
    }

    namespace
    {
        // Reading the selection records a dependency, which the tracking getter does.
        i32 BarSelectedOf(const TabBar& bar) { return const_cast<TabBar&>(bar).GetSelectedIndex(); }
    } // namespace

    void TabBar::DescribeType(core::TypeBuilder<TabBar>& type)
    {
        type.Base<UIWidget>();
        GuiProperty<&BarSelectedOf, &TabBar::SetSelectedIndex>(type, "selected")
            .Attribute("css", core::WideString("selected"))
            .Attribute("twoWay", true);
        GuiProperty<&TabBar::GetCloseDisplay, &TabBar::SetCloseDisplay>(type, "closeDisplay")
            .Attribute("css", core::WideString("close-display"));
        GuiProperty<&TabBar::GetListDisplay, &TabBar::SetListDisplay>(type, "listDisplay")
            .Attribute("css", core::WideString("list-display"));
        GuiProperty<&TabBar::GetCloseAll, &TabBar::SetCloseAll>(type, "closeAll").Attribute("css", core::WideString("close-all"));
        GuiProperty<&TabBar::IsReorderable, &TabBar::SetReorderable>(type, "reorderable")
            .Attribute("css", core::WideString("reorderable"));
        GuiProperty<&TabBar::GetGroup, &TabBar::SetGroup>(type, "group").Attribute("css", core::WideString("group"));
        ScriptMethod<&TabBar::GetTabCount>(type, "tabCount", kScriptQuery);
        ScriptMethod<&TabBar::RemoveTab>(type, "removeTab");
        ScriptMethod<&TabBar::MoveTab>(type, "moveTab");
        AddOfMethod(type);
        type.Creator(core::CreatorOf<TabBar>());
    }

    // ---- pages ----

    TabPage::TabPage()
    {
        SetTag("tabpage");
        EditStyle(*this, [](ComputedStyle& s) { s.flexGrow = 1.0f; });
    }

    TabPage::~TabPage() = default;

    // The page keeps its own copy of what its tab shows and passes changes on while a tab is
    // bound. Values set before that are applied by BindTab; the icon, closable and class setters
    // work the same way.
    void TabPage::SetTitle(core::StringView title)
    {
        m_title = core::WideString(title);
        if (Tab* tab = m_tab.Get())
            tab->SetText(title);
    }

    void TabPage::SetIcon(core::StringView icon)
    {
        m_icon = core::WideString(icon);
        if (Tab* tab = m_tab.Get())
            tab->SetIcon(icon);
    }

    void TabPage::SetClosable(bool closable)
    {
        m_closable = closable;
        if (Tab* tab = m_tab.Get())
            tab->SetClosable(closable);
    }

    void TabPage::SetTabClass(core::StringView classes)
    {
        if (Tab* tab = m_tab.Get())
        {
            // The old classes come off before m_tabClass is overwritten, since it is the record of
            // which ones the page put there. Other classes on the tab, such as "dragging", are
            // kept unless they are named in it.
            tab->RemoveClasses(m_tabClass.View());
            tab->AddClasses(classes);
        }
        m_tabClass = core::WideString(classes);
    }

    // Null just forgets the tab and leaves its text and classes as they are. Otherwise the new
    // tab, which SyncPages creates without text, takes everything from the page.
    void TabPage::BindTab(Tab* tab)
    {
        m_tab.Reset(tab);
        if (tab == nullptr)
            return;
        tab->SetText(m_title.View());
        if (!m_icon.IsEmpty())
            tab->SetIcon(m_icon.View());
        tab->SetClosable(m_closable);
        tab->AddClasses(m_tabClass.View());
    }

    void TabPage::RunContentBuilder()
    {
        if (!m_contentBuilder)
            return;
        // The builder is taken out and the member emptied before the call, so it runs at most
        // once, even if building the content leads back here.
        core::Function<void(TabPage*)> builder = static_cast<core::Function<void(TabPage*)>&&>(m_contentBuilder);
        m_contentBuilder = core::Function<void(TabPage*)>();
        core::Ref<TabPage> hold = paint::Hold(this);
        builder(this);
    }

    void TabPage::DescribeType(core::TypeBuilder<TabPage>& type)
    {
        type.Base<Panel>().TypeAttribute("accessRole", core::WideString("tabpanel"));
        GuiProperty<&TabPage::GetTitle, &TabPage::SetTitle>(type, "title")
            .Attribute("css", core::WideString("title"))
            .Attribute("access", core::WideString("name"));
        GuiProperty<&TabPage::GetIcon, &TabPage::SetIcon>(type, "icon").Attribute("css", core::WideString("icon"));
        GuiProperty<&TabPage::IsClosable, &TabPage::SetClosable>(type, "closable").Attribute("css", core::WideString("closable"));
        GuiProperty<&TabPage::GetTabClass, &TabPage::SetTabClass>(type, "tabClass").Attribute("css", core::WideString("tab-class"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<TabPage>());
    }

    TabPageHost::TabPageHost(TabView* owner) : m_owner(owner)
    {
        SetTag("tabpages");
        {
            ScopedStyleApply apply(this);
            // Content larger than the host is cut off at its edges.
            SetClipChildren(true);
        }
        EditStyle(*this, [](ComputedStyle& s) {
            s.minHeight = Length::Px(0.0f);
            s.flexGrow = 1.0f;
        });
    }

    void TabPageHost::OnChildrenChanged()
    {
        // Adding or removing a page is thus enough to create or drop its tab; callers do not touch
        // the bar.
        if (TabView* owner = m_owner.Get())
            owner->SyncPages();
    }

    void TabPageHost::DescribeType(core::TypeBuilder<TabPageHost>& type) { type.Base<Panel>(); }

    // ---- view ----

    TabView::TabView()
    {
        SetTag("tabview");
        EditStyle(*this, [](ComputedStyle& s) {
            s.flexDirection = 1;
            s.alignItems = 4;
        });
        m_bar = MakeChild<TabBar>(*this);
        // The bar keeps its full height when the view is too small, and the pages, whose minimum
        // height is 0, give way.
        EditStyle(*m_bar, [](ComputedStyle& s) { s.flexShrink = 0.0f; });
        m_pages = MakeChild<TabPageHost>(*this, this);
        Node::AddChild(m_bar.Get());
        Node::AddChild(m_pages.Get());

        // Each selection change, by the user or by code, switches the page. The onChange hook
        // below passes on only the changes that the bar reports with notify set.
        m_bar->onSelectionChanged = [this](i32) { ShowSelectedPage(); };
        m_bar->onChange = [this](i32 index) {
            core::Ref<TabView> hold = paint::Hold(this);
            if (onSelected)
                onSelected(index);
            GuiEvent change(event::kChange);
            DispatchEvent(change);
        };
        m_bar->onTabMoved = [this](i32, i32 to) {
            Tab* tab = m_bar->GetTab(to);
            // The page is moved to its tab's new index, as pages and tabs must stay in the same
            // order. The child change runs SyncPages, which finds the two matching and moves
            // nothing back.
            if (tab != nullptr && tab->GetPage() != nullptr && m_pages->HasChild(tab->GetPage()))
                m_pages->MoveChild(tab->GetPage(), static_cast<u64>(to));
            if (onTabMoved)
                onTabMoved(to);
        };
        m_bar->onTabRemoved = [this](Tab* tab) {
            core::Ref<Node> page(tab->GetPage());
            // The tab may live on in another bar: it lets go of the page, and the page of it.
            tab->SetPage(nullptr);
            if (page.Get() == nullptr)
                return;
            // By now the page may be bound to a different tab, and that binding must not be
            // undone.
            if (TabPage* bound = core::Cast<TabPage>(static_cast<core::Object*>(page.Get())); bound != nullptr && bound->GetTab() == tab)
                bound->BindTab(nullptr);
            if (m_pages->HasChild(page.Get()))
                m_pages->RemoveChild(page.Get());
        };
        // The close request is sent from the view instead of the bar, and if no listener handles
        // it the page is removed, which takes the tab along.
        m_bar->onCloseRequested = [this](i32 index) {
            Tab* tab = m_bar->GetTab(index);
            if (tab == nullptr || !tab->IsClosable())
                return;
            core::Ref<TabView> hold = paint::Hold(this);
            TabCloseEvent request(index);
            DispatchEvent(request);
            if (!request.handled)
                RemovePage(index);
        };
        m_bar->onAdoptPage = [this](Node* page, i32& index) {
            // The page goes in at the gap's position, and SyncPages gives it a tab at the same
            // index. A negative index counts as 0.
            m_pages->InsertChild(page, static_cast<u64>(std::max(index, 0)));
            SyncPages();
        };
    }

    TabView::~TabView()
    {
        // Someone may still hold the bar: its hooks must not reach a view that is gone.
        m_bar->onSelectionChanged = core::Function<void(i32)>();
        m_bar->onChange = core::Function<void(i32)>();
        m_bar->onTabMoved = core::Function<void(i32, i32)>();
        m_bar->onTabRemoved = core::Function<void(Tab*)>();
        m_bar->onCloseRequested = core::Function<void(i32)>();
        m_bar->onAdoptPage = core::Function<void(Node*, i32&)>();
    }

    // Only the page is removed here; the host's child change runs SyncPages, which then removes
    // the tab. The closable flag is not considered, and a tab without a page in this host is left
    // alone.
    void TabView::RemovePage(i32 index)
    {
        Tab* tab = m_bar->GetTab(index);
        if (tab == nullptr || tab->GetPage() == nullptr || !m_pages->HasChild(tab->GetPage()))
            return;
        m_pages->RemoveChild(tab->GetPage());
    }

    // Displays the selected tab's page and hides the others. A page's content builder runs just
    // before the page is first displayed, so pages that are never opened are never built.
    void TabView::ShowSelectedPage()
    {
        const Tab* selected = m_bar->GetSelectedTab();
        const Node* shown = selected != nullptr ? selected->GetPage() : nullptr;
        core::Ref<TabView> hold = paint::Hold(this);
        // The count is read again each time: a content builder may change the host.
        for (u64 i = 0; i < m_pages->GetChildCount(); ++i)
        {
            Node* page = m_pages->GetChild(i);
            // The builder may remove its own page from the host, so the page is held until this
            // round ends.
            core::Ref<Node> holdPage = paint::Hold(page);
            const bool show = page == shown;
            if (show)
                if (TabPage* built = core::Cast<TabPage>(static_cast<core::Object*>(page)))
                    built->RunContentBuilder();
            // After a builder has run, the page may have moved or gone; it is touched only if it
            // still sits at this index.
            if (i < m_pages->GetChildCount() && m_pages->GetChild(i) == page)
                page->SetDisplayed(show);
        }
    }

    // Pairs tabs with pages so that tab i belongs to page i. The first pass removes tabs whose
    // page is missing or no longer in this host, from the end so that the indices left stay valid;
    // the second gives each page its tab, moving an existing one or making a new one.
    void TabView::SyncPages()
    {
        core::Ref<TabView> hold = paint::Hold(this);
        for (i32 i = m_bar->GetTabCount() - 1; i >= 0; --i)
        {
            Tab* tab = m_bar->GetTab(i);
            if (tab == nullptr)
                continue;
            Node* page = tab->GetPage();
            if (page != nullptr && m_pages->HasChild(page))
                continue;
            if (TabPage* bound = core::Cast<TabPage>(static_cast<core::Object*>(page)))
                bound->BindTab(nullptr);
            // The link is cut before the tab is removed, so the onTabRemoved hook finds no page
            // and does not try to remove it as well.
            tab->SetPage(nullptr);
            m_bar->RemoveTab(i);
        }
        for (u64 i = 0; i < m_pages->GetChildCount(); ++i)
        {
            Node* page = m_pages->GetChild(i);
            i32 found = -1;
            for (i32 t = 0; t < m_bar->GetTabCount() && found < 0; ++t)
                if (m_bar->GetTab(t) != nullptr && m_bar->GetTab(t)->GetPage() == page)
                    found = t;
            // A page moved among the host's children (an insertion lands last, then moves)
            // takes its tab along.
            if (found >= 0 && found != static_cast<i32>(i))
                m_bar->MoveTab(found, static_cast<i32>(i));
            if (found >= 0)
                continue;
            // The tab is created without text; BindTab fills in the title, icon, closable flag and
            // classes when the page is a TabPage. Other nodes get a tab without a title.
            Tab* tab = m_bar->AddTab(static_cast<i32>(i), core::StringView());
            tab->SetPage(page);
            if (TabPage* bound = core::Cast<TabPage>(static_cast<core::Object*>(page)))
                bound->BindTab(tab);
        }
        // Needed even if the selection looks unchanged: AddTab may have selected the new tab
        // before it had its page, which hid them all, and a page added beside the selected one
        // must be hidden.
        ShowSelectedPage();
    }

    void TabView::OnKeyDown(GuiEvent* event)
    {
        const KeyEvent* key = static_cast<const KeyEvent*>(event);
        if (key == nullptr)
            return;
        // The same keys as in the bar, so they also switch tabs when the focus is inside a page.
        if (const i32 delta = TabBar::KeyStep(key->key, key->modifiers); delta != 0)
        {
            core::Ref<TabView> hold = paint::Hold(this);
            m_bar->SelectRelative(delta);
            event->handled = true;
        }
    }

    // A drop on the view outside the bar has no place among the tabs, so it is offered the gap at
    // the end.
    void TabView::OnDragQuery(DropQuery* query) { m_bar->AcceptTabDrop(query, m_bar->GetTabCount()); }

    void TabView::OnDragLeave(DragEvent*) { m_bar->SetDropIndex(-1); }

    void TabView::OnDrop(DragEvent* event)
    {
        if (event != nullptr)
            m_bar->DropTab(event->data);
    }

    void TabView::OnTextStyleChanged() { ApplyTextStyleTo(m_bar.Get(), false); }

    namespace
    {
        // The view keeps no copy of these settings: each property reads and writes the bar's own
        // value, so the two cannot differ. Reading the selection goes through the getter that
        // records the dependency.
        i32 ViewSelected(const TabView& view) { return view.GetTabBar()->GetSelectedIndex(); }
        void SetViewSelected(TabView& view, i32 index) { view.GetTabBar()->SetSelectedIndex(index); }
        core::StringView ViewCloseDisplay(const TabView& view) { return view.GetTabBar()->GetCloseDisplay(); }
        void SetViewCloseDisplay(TabView& view, core::StringView text) { view.GetTabBar()->SetCloseDisplay(text); }
        core::StringView ViewListDisplay(const TabView& view) { return view.GetTabBar()->GetListDisplay(); }
        void SetViewListDisplay(TabView& view, core::StringView text) { view.GetTabBar()->SetListDisplay(text); }
        bool ViewCloseAll(const TabView& view) { return view.GetTabBar()->GetCloseAll(); }
        void SetViewCloseAll(TabView& view, bool on) { view.GetTabBar()->SetCloseAll(on); }
        bool ViewReorderable(const TabView& view) { return view.GetTabBar()->IsReorderable(); }
        void SetViewReorderable(TabView& view, bool on) { view.GetTabBar()->SetReorderable(on); }
        core::StringView ViewGroup(const TabView& view) { return view.GetTabBar()->GetGroup(); }
        void SetViewGroup(TabView& view, core::StringView group) { view.GetTabBar()->SetGroup(group); }
    } // namespace

    void TabView::DescribeType(core::TypeBuilder<TabView>& type)
    {
        type.Base<UIWidget>();
        GuiProperty<&ViewSelected, &SetViewSelected>(type, "selected")
            .Attribute("css", core::WideString("selected"))
            .Attribute("twoWay", true);
        GuiProperty<&ViewCloseDisplay, &SetViewCloseDisplay>(type, "closeDisplay").Attribute("css", core::WideString("close-display"));
        GuiProperty<&ViewListDisplay, &SetViewListDisplay>(type, "listDisplay").Attribute("css", core::WideString("list-display"));
        GuiProperty<&ViewCloseAll, &SetViewCloseAll>(type, "closeAll").Attribute("css", core::WideString("close-all"));
        GuiProperty<&ViewReorderable, &SetViewReorderable>(type, "reorderable").Attribute("css", core::WideString("reorderable"));
        GuiProperty<&ViewGroup, &SetViewGroup>(type, "group").Attribute("css", core::WideString("group"));
        ScriptMethod<&TabView::GetPageCount>(type, "pageCount", kScriptQuery);
        ScriptMethod<&TabView::RemovePage>(type, "removePage");
        AddOfMethod(type);
        type.Creator(core::CreatorOf<TabView>());
    }
} // namespace gui
