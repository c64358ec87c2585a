// The popup menu: rows placed by hand, scrolling when taller than the root, highlight navigation
// that wraps and skips, access keys and type-ahead, submenus beside their rows with a safe
// triangle towards an open one, and opening and closing through the popup layer.

#include "Gui/Widgets/Menus.h"

#include "Fonts/TextHelpers.h"
#include "Gui/Actions.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "WidgetPaint.h"

#include <algorithm>

namespace gui
{
    namespace
    {
        // UpdateLayout and ScrollRowIntoView both take this height off twice, once per arrow, and
        // must agree or rows would end up hidden under an arrow.
        constexpr f32 kArrowHeight = 16.0f;
        // The room kept free below the root's height, and the least room worth scrolling in
        // beyond one row.
        constexpr f32 kRootMargin = 16.0f, kScrollReserve = 32.0f;
        // Scroll distance for one unit of wheel delta.
        constexpr f32 kWheelStep = 40.0f;
        // In seconds; ScheduleSubmenuSwitch converts its nanosecond ticks before comparing.
        constexpr f64 kSwitchDelay = 0.3;
        constexpr u8 kSideAfter = 2;

        // These casts double as type tests: a null result means the node is of another kind.
        MenuItem* AsItem(Node* node) { return core::Cast<MenuItem>(static_cast<core::Object*>(node)); }
        MenuSubItem* AsSubItem(Node* node) { return core::Cast<MenuSubItem>(static_cast<core::Object*>(node)); }
        Menu* AsMenu(Node* node) { return core::Cast<Menu>(static_cast<core::Object*>(node)); }

        // The sign of the cross product of (b - a) and (p - a).
        f32 Cross(Float2 a, Float2 b, Float2 p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

        // Root coordinates let pointer positions be compared with a submenu that lies elsewhere in
        // the tree. Without a root the screen position is returned unchanged.
        Float2 ToRoot(Node* node, Float2 screen)
        {
            Node* root = node->GetRoot();
            return root != nullptr ? root->ScreenToLocal(screen) : screen;
        }
    } // namespace

    Menu::Menu()
    {
        SetTag("menu");
        SetFocusable(true);
        SetNavScopeText("wrap");
        SetDisplayed(false);
        SetKeyContext("menu");
        AddCommandHandler("menu.down", [this] {
            MoveHighlight(1);
            return true;
        });
        AddCommandHandler("menu.up", [this] {
            MoveHighlight(-1);
            return true;
        });
        AddCommandHandler("menu.activate", [this] {
            GuiContext* context = GetContext();
            Node* focused = context != nullptr ? context->GetFocused() : nullptr;
            // Only a row that has the focus itself is activated, not one whose open submenu holds
            // it.
            for (MenuRow* row : m_rows)
                if (row == focused)
                {
                    // Activating an item closes the menu chain and runs outside code, which may
                    // remove the row; the reference keeps it alive until OnActivate returns.
                    core::Ref<Node> hold = paint::Hold(static_cast<Node*>(row));
                    return row->IsEnabledInTree() && row->OnActivate();
                }
            return false;
        });
        // An open submenu closes towards its row: left in left-to-right text, right otherwise.
        AddCommandHandler("menu.left", [this] {
            if (IsRightToLeft() || !IsOpenSubmenu())
                return false;
            Close();
            return true;
        });
        AddCommandHandler("menu.right", [this] {
            if (!IsRightToLeft() || !IsOpenSubmenu())
                return false;
            Close();
            return true;
        });
        SetBoxStyle(paint::Filled(m_backgroundColor, 0.0f), false);
        AddEventListener(event::kWheel, [this](GuiEvent& event) {
            // A menu that fits leaves the wheel event unhandled. When it scrolls, a positive delta
            // moves towards the top: a delta of 1 lowers the offset by 40.
            if (!m_scrolling)
                return;
            ScrollBy(-kWheelStep * static_cast<WheelEvent&>(event).delta.y);
            event.handled = true;
        });
        ScopedStyleApply apply(this);
        SetTextColor({0.88f, 0.90f, 0.94f, 1.0f});
    }

    Menu::~Menu()
    {
        // Rows that outlive the menu forget the submenus that go with it.
        for (const core::Ref<Menu>& submenu : m_submenus)
            if (submenu->m_ownerItem != nullptr)
                submenu->m_ownerItem->SetSubmenu(nullptr);
    }

    // Judged by the parent link: OpenSubmenu passes the row as the popup's owner, and an open
    // submenu sits beneath that row. OnRowHovered and RootMenu rely on the same link.
    bool Menu::IsOpenSubmenu() { return AsSubItem(GetParent()) != nullptr; }

    // ---- building ----

    MenuItem* Menu::AddItem(core::StringView text, core::Function<void()> onActivate)
    {
        core::Ref<MenuItem> item = MakeChild<MenuItem>(*this);
        item->SetText(text);
        item->SetOnActivate(static_cast<core::Function<void()>&&>(onActivate));
        AddRow(item.Get());
        return item.Get();
    }

    MenuItem* Menu::AddCheckItem(core::StringView text, bool checked, core::Function<void(bool)> onChanged)
    {
        core::Ref<MenuItem> item = MakeChild<MenuItem>(*this);
        item->SetText(text);
        item->SetCheckable(true);
        // Set before the change handler is attached, so the starting state is not reported as a
        // change.
        item->SetCheckedQuiet(checked);
        item->SetOnCheckedChanged(static_cast<core::Function<void(bool)>&&>(onChanged));
        AddRow(item.Get());
        return item.Get();
    }

    void Menu::AddSeparator() { AddSeparatorRow(MakeChild<MenuSeparator>(*this)); }

    Menu* Menu::AddSubmenu(core::StringView text) { return AttachSubmenu(MakeChild<Menu>(*this), text); }

    // Takes a row into the menu at the end, moving it out of another parent if needed. Items also
    // get the menu's font, row height and closing behaviour here, so code that adds items has to
    // come through this method.
    void Menu::AddRow(MenuRow* row)
    {
        if (row == nullptr)
            return;
        // RemoveFromParent below may drop the last other reference to the row.
        core::Ref<Node> hold = paint::Hold(static_cast<Node*>(row));
        if (MenuItem* item = AsItem(row))
        {
            ApplyTextStyleTo(item, true);
            item->SetRowHeight(m_rowHeight);
            // Activating any item closes the whole chain, from the menu opened first.
            item->SetAfterActivate([this] { RootMenu()->Close(); });
            item->SetOnSizeChanged([this] { RelayoutLater(); });
        }
        row->SetHoverHandler([this, row] { OnRowHovered(row); });
        if (row->GetParent() != nullptr && row->GetParent() != this)
            row->RemoveFromParent();
        AppendRowChild(row);
        m_rows.PushBack(row);
        RelayoutLater();
    }

    // Once the scroll arrows exist, rows go in before the upper one, so both arrows stay after the
    // rows in child order. The max keeps a negative index from turning into a huge unsigned
    // position.
    void Menu::AppendRowChild(MenuRow* row)
    {
        // A row going in drops none: the rows need no second look.
        m_addingRow = true;
        if (m_upArrow)
            InsertChild(row, static_cast<u64>(std::max<i64>(0, IndexOfChild(m_upArrow.Get()))));
        else
            AddChild(row);
        m_addingRow = false;
    }

    void Menu::RelayoutLater()
    {
        // Rows come in one at a time (markup, scripts): placing them all again for each would
        // cost the square of their number. The next layout (or the opening) places them once.
        InvalidateMeasure();
        InvalidateLayout();
    }

    // Taking the reference by value keeps the separator alive while it is moved out of an old
    // parent.
    void Menu::AddSeparatorRow(core::Ref<MenuSeparator> separator)
    {
        if (!separator)
            return;
        MenuSeparator* row = separator.Get();
        row->SetHoverHandler([this, row] { OnRowHovered(row); });
        if (row->GetParent() != nullptr && row->GetParent() != this)
            row->RemoveFromParent();
        AppendRowChild(row);
        m_rows.PushBack(row);
        RelayoutLater();
    }

    // Creates the row that opens the submenu and links the two both ways: the row knows the
    // submenu, and m_ownerItem points back so that SetText can relabel the row. Clear and the
    // destructor have to undo these links. Returns null for no submenu or for the menu itself.
    Menu* Menu::AttachSubmenu(core::Ref<Menu> submenu, core::StringView text)
    {
        if (!submenu || submenu.Get() == this)
            return nullptr;
        core::Ref<MenuSubItem> row = MakeChild<MenuSubItem>(*this);
        row->SetText(text);
        ApplyTextStyleTo(submenu.Get(), false);
        submenu->SetRowHeight(m_rowHeight);
        row->SetSubmenu(submenu.Get());
        submenu->m_ownerItem = row.Get();
        MenuSubItem* raw = row.Get();
        row->SetOpenHandler([this, raw](bool focusFirst) { OpenSubmenu(raw, focusFirst); });
        AddRow(raw);
        // This list holds the menu's reference to the submenu, which is needed while it is closed
        // and not placed under its row.
        m_submenus.PushBack(submenu);
        return submenu.Get();
    }

    // Removes the rows and submenus but keeps the scroll arrows and the markup host, which are not
    // rows and can be used again.
    void Menu::Clear()
    {
        Close();
        // Emptied first, so the removal finds no rows to drop; the rows go in one pass (one at a
        // time, each removal would move every row after it).
        m_rows.Clear();
        RemoveChildrenIf(
            [](const void*, const Node* child) {
                return core::IsA<MenuRow>(static_cast<const core::Object*>(child));
            },
            nullptr);
        // A caller may still hold a submenu; without this its SetText would reach for a row that
        // is gone.
        for (const core::Ref<Menu>& submenu : m_submenus)
            submenu->m_ownerItem = nullptr;
        m_submenus.Clear();
        m_pendingRow = nullptr;
        m_switchTimerRunning = false;
        m_scrollOffset = 0.0f;
        UpdateLayout(false);
    }

    // Markup children are collected in a host made on first use, which hands them to
    // AdoptMarkupChildren. Asking for it also switches the menu to fit its content, until SetWidth
    // or SetSizeToContent says otherwise.
    Node* Menu::GetContentNode()
    {
        if (!m_contentHost)
        {
            m_contentHost = MakeChild<MarkupChildHost>(*this, [this](MarkupChildHost* host) { AdoptMarkupChildren(host); });
            m_sizeToContent = true;
        }
        return m_contentHost.Get();
    }

    // Turns markup children into rows in their order: a nested menu becomes a submenu labelled
    // with its own text, separators and items become rows, and nodes of other kinds get no row.
    // The flag stops the method from starting again while it is adopting.
    void Menu::AdoptMarkupChildren(MarkupChildHost* host)
    {
        if (m_adopting)
            return;
        m_adopting = true;
        for (const core::Ref<Node>& child : host->TakeChildren())
        {
            if (Menu* menu = AsMenu(child.Get()))
                AttachSubmenu(core::Ref<Menu>(menu), menu->m_text.View());
            else if (MenuSeparator* separator = core::Cast<MenuSeparator>(static_cast<core::Object*>(child.Get())))
                AddSeparatorRow(core::Ref<MenuSeparator>(separator));
            else if (MenuItem* item = AsItem(child.Get()))
                AddRow(item);
        }
        m_adopting = false;
    }

    // Drops rows that were removed from outside. It walks backwards so that RemoveAt shifts only
    // rows already checked, and lays out again only if a row really went.
    void Menu::OnChildrenChanged()
    {
        if (m_addingRow)
            return;
        const usize before = m_rows.Size();
        for (usize i = m_rows.Size(); i-- > 0;)
            if (m_rows[i]->GetParent() != this)
            {
                // The waiting row is a plain pointer, so it must be forgotten along with the row
                // or the timer would use it later.
                if (m_rows[i] == m_pendingRow)
                {
                    m_pendingRow = nullptr;
                    m_switchTimerRunning = false;
                }
                m_rows.RemoveAt(i);
            }
        if (m_rows.Size() != before)
            UpdateLayout(false);
    }

    // ---- settings ----

    void Menu::SetText(core::StringView text)
    {
        m_text = core::WideString(text);
        if (m_ownerItem != nullptr)
            m_ownerItem->SetText(m_text.View());
    }

    void Menu::SetRowHeight(f32 height)
    {
        // A NaN height fails the comparison and becomes 1 as well.
        m_rowHeight = height >= 1.0f ? height : 1.0f;
        for (MenuRow* row : m_rows)
            if (MenuItem* item = AsItem(row))
                item->SetRowHeight(m_rowHeight);
        UpdateLayout(false);
    }

    void Menu::SetWidth(f32 width)
    {
        m_width = width >= 1.0f ? width : 1.0f;
        // A fixed width ends sizing to content; it has to be cleared before the layout, or
        // ComputeMetrics would ignore the new width.
        m_sizeToContent = false;
        UpdateLayout(false);
    }

    void Menu::SetSizeToContent(bool on)
    {
        m_sizeToContent = on;
        UpdateLayout(false);
    }

    u64 Menu::GetSelectableRowCount()
    {
        u64 count = 0;
        for (MenuRow* row : m_rows)
            count += row->IsSelectable() ? 1u : 0u;
        return count;
    }

    bool Menu::ApplyMarkupAttribute(core::StringView name, core::StringView value)
    {
        if (name == core::StringView("text"))
        {
            SetText(value);
            return true;
        }
        return UIWidget::ApplyMarkupAttribute(name, value);
    }

    void Menu::OnTextStyleChanged()
    {
        for (MenuRow* row : m_rows)
            if (MenuItem* item = AsItem(row))
                ApplyTextStyleTo(item, true);
        // Submenus follow as they did when attached: font without colour.
        for (const core::Ref<Menu>& submenu : m_submenus)
            ApplyTextStyleTo(submenu.Get(), false);
        // Widths of items follow the font, so a menu sized to its content may need a new width.
        UpdateLayout(false);
    }

    // Climbs through the rows that own the open submenus and does not stop at the first menu
    // found. From a third-level menu it passes the second and returns the first, so closing the
    // result takes down the whole chain.
    Menu* Menu::RootMenu()
    {
        Menu* top = this;
        for (Node* n = GetParent(); n != nullptr; n = n->GetParent())
            if (Menu* menu = AsMenu(n))
                top = menu;
        return top;
    }

    // ---- measuring and layout ----

    MenuMetrics Menu::ComputeMetrics()
    {
        MenuMetrics m;
        m.width = m_width;
        if (m_sizeToContent)
        {
            m.width = 0.0f;
            for (MenuRow* row : m_rows)
                if (MenuItem* item = AsItem(row))
                    m.width = std::max(m.width, item->NaturalWidth());
            m.width = std::max(m.width, 1.0f);
        }
        for (MenuRow* row : m_rows)
            m.rowsHeight += row->RowHeight();
        f32 available = 0.0f;
        Node* root = GetRoot();
        // A detached menu may be its own root, and measuring it against itself would be circular;
        // available then stays 0 and scrolling is off.
        if (root != nullptr && root != this && root->GetSize().y > 0.0f)
        {
            const Insets in = GetInsets();
            available = root->GetSize().y - kRootMargin - (in.top + in.bottom);
        }
        m.scrolling = available > m_rowHeight + kScrollReserve && available < m.rowsHeight;
        m.visibleHeight = m.scrolling ? available : m.rowsHeight;
        return m;
    }

    // The offered size is ignored, since the height limit comes from the root.
    Float2 Menu::MeasureContent(Float2)
    {
        const MenuMetrics m = ComputeMetrics();
        return {m.width, m.visibleHeight};
    }

    void Menu::Layout() { UpdateLayout(true); }

    void Menu::OnResized() { UpdateLayout(true); }

    // Places the rows and arrows, and is the one spot where the scroll offset is clamped. With
    // arranging false it works from the wanted size, after a change to rows or settings; with true
    // it accepts the height that layout has given the menu and decides from that whether to
    // scroll.
    void Menu::UpdateLayout(bool arranging)
    {
        MenuMetrics m = ComputeMetrics();
        const Insets in = GetInsets();
        const Float2 size = GetSize();
        if (arranging && size.y > 0.0f)
        {
            m.visibleHeight = std::min(m.rowsHeight, std::max(0.0f, size.y - in.top - in.bottom));
            // The half unit of slack keeps rounding from switching scrolling on: rows of 100.3 in
            // a height of 100 do not scroll.
            m.scrolling = m.rowsHeight > m.visibleHeight + 0.5f && m.visibleHeight > m_rowHeight + kScrollReserve;
        }
        m_scrolling = m.scrolling;
        f32 arrow = 0.0f;
        f32 viewport = m.visibleHeight;
        if (m_scrolling)
        {
            viewport = m.visibleHeight - 2.0f * kArrowHeight;
            arrow = kArrowHeight;
            // Ten rows of 24 make 240. In a menu 200 high with insets of 4, 192 is visible and 160
            // remains between the arrows, so the offset runs from 0 to 80.
            m_scrollOffset = m_scrollOffset < 0.0f ? 0.0f : std::min(m_scrollOffset, std::max(0.0f, m.rowsHeight - viewport));
        }
        else
            m_scrollOffset = 0.0f;
        // Continuing those numbers at offset 80, the first row starts at 4 + 16 - 80 = -60 and the
        // last one ends at 180, exactly where the lower arrow begins.
        f32 y = in.top + arrow - m_scrollOffset;
        for (MenuRow* row : m_rows)
        {
            const f32 h = row->RowHeight();
            row->Arrange({in.left, y, m.width, h});
            y += h;
        }
        // The arrows are made the first time the menu scrolls and afterwards only shown or hidden,
        // so a menu that fits carries no extra nodes.
        if (m_scrolling && !m_upArrow)
        {
            m_upArrow = MakeChild<MenuScrollArrow>(*this, true);
            m_downArrow = MakeChild<MenuScrollArrow>(*this, false);
            m_upArrow->SetScrollHandler([this](f32 delta) { ScrollBy(delta); });
            m_downArrow->SetScrollHandler([this](f32 delta) { ScrollBy(delta); });
            AddChild(m_upArrow.Get());
            AddChild(m_downArrow.Get());
        }
        if (m_upArrow)
        {
            for (MenuScrollArrow* a : {m_upArrow.Get(), m_downArrow.Get()})
            {
                a->SetDisplayed(m_scrolling);
                a->SetColors(m_backgroundColor, GetTextColor());
            }
            m_upArrow->Arrange({in.left, in.top, m.width, kArrowHeight});
            m_downArrow->Arrange({in.left, in.top + m.visibleHeight - kArrowHeight, m.width, kArrowHeight});
            // An arrow is enabled only while there is something left to scroll in its direction;
            // at offset 80 in the example above the lower one is off.
            m_upArrow->SetScrollEnabled(m_scrollOffset > 0.0f);
            m_downArrow->SetScrollEnabled(m.rowsHeight - viewport > m_scrollOffset);
        }
        {
            // The clip follows the scrolling as the menu's own default, which a sheet may override.
            ScopedStyleApply apply(this);
            SetClipChildren(m_scrolling);
        }
        const Float2 target{in.left + m.width + in.right, in.top + m.visibleHeight + in.bottom};
        if (!arranging)
            InvalidateMeasure();
        // Arranging at a new size can lead back here through OnResized. The comparison ends that
        // once the size matches.
        if (!Float2::Equals(target, size))
        {
            const Float2 at = GetPosition();
            Arrange({at.x, at.y, target.x, target.y});
        }
    }

    // ---- scrolling ----

    void Menu::ScrollBy(f32 delta)
    {
        // The self-comparison rejects NaN, which would pass through the clamp in UpdateLayout and
        // stay in the offset. Limits are otherwise left to that clamp.
        if (delta == 0.0f || !(delta == delta))
            return;
        m_scrollOffset += delta;
        UpdateLayout(true);
        InvalidateLayout();
    }

    // Scrolls just far enough to show the row between the arrows. Row tops are summed from the
    // first row, independent of the present offset. With a viewport of 160 and rows of 24, row 8
    // spans 192 to 216, so from offset 0 the new offset is 56.
    void Menu::ScrollRowIntoView(MenuRow* row)
    {
        if (!m_scrolling)
            return;
        f32 top = 0.0f;
        for (MenuRow* r : m_rows)
        {
            if (r == row)
                break;
            top += r->RowHeight();
        }
        const Insets in = GetInsets();
        const f32 viewport = GetSize().y - (in.top + in.bottom) - 2.0f * kArrowHeight;
        const f32 h = row->RowHeight();
        if (top < m_scrollOffset)
            m_scrollOffset = top;
        else if (top + h > m_scrollOffset + viewport)
            m_scrollOffset = top + h - viewport;
        else
            return;
        UpdateLayout(true);
        InvalidateLayout();
    }

    // ---- highlight ----

    i64 Menu::HighlightedIndex() const
    {
        for (usize i = m_rows.Size(); i-- > 0;)
            if (m_rows[i]->HasFocusWithin())
                return static_cast<i64>(i);
        return -1;
    }

    // Tries the rows one after another from start in the direction of step and focuses the first
    // that can take it. With step 1 or -1 each row is tried once, so the search ends even if none
    // qualifies. An empty menu skips the loop, and with it the division by zero.
    bool Menu::HighlightFrom(i64 start, i32 step)
    {
        const i64 n = static_cast<i64>(m_rows.Size());
        for (i64 i = 0; i < n; ++i)
        {
            // The double remainder brings negative positions back into range: with 5 rows, -1
            // becomes 4, and 5 becomes 0.
            const i64 index = (n + (start + step * i) % n) % n;
            MenuRow* row = m_rows[static_cast<usize>(index)];
            if (row->IsSelectable() && row->IsEnabledInTree() && row->IsFocusable())
            {
                ScrollRowIntoView(row);
                row->Focus();
                return true;
            }
        }
        return false;
    }

    // Without a highlight, moving down starts at the first row and moving up at the last. With
    // one, the search starts at the neighbour and reaches the current row last.
    void Menu::MoveHighlight(i32 step)
    {
        const i64 current = HighlightedIndex();
        if (current >= 0)
            HighlightFrom(current + step, step);
        else
            HighlightFrom(step > 0 ? 0 : static_cast<i64>(m_rows.Size()) - 1, step);
    }

    bool Menu::HighlightFirst() { return HighlightFrom(0, 1); }

    // ---- typed text ----

    void Menu::OnTextInput(GuiEvent* event)
    {
        const TextInputEvent* input = static_cast<const TextInputEvent*>(event);
        MenuRow* target = nullptr;
        // Only text aimed directly at one of this menu's own rows is used; text meant for a row of
        // an open submenu is not searched for again here.
        for (MenuRow* row : m_rows)
            if (row == event->target)
                target = row;
        if (target == nullptr || input->text.IsEmpty())
            return;
        event->handled = true;
        const core::WideString text(input->text);
        usize at = 0;
        // Decoding moves at past the first character. The later test that at equals the text size
        // therefore means exactly one character was typed, however many bytes it has.
        const u32 typed = FoldCase(fonts::Utf8DecodeNext(text.View(), at));
        MenuItem* match = nullptr;
        u32 matches = 0;
        for (MenuRow* row : m_rows)
            if (MenuItem* item = AsItem(row); item != nullptr && item->IsEnabledInTree() && item->GetAccessKey() == typed)
            {
                match = item;
                ++matches;
            }
        // An access key activates only when a single enabled item carries it. If two share the
        // key, or more than one character came in, the text goes to type-ahead, which moves the
        // highlight without activating.
        if (matches == 1 && at == text.Size())
        {
            core::Ref<Node> hold = paint::Hold(static_cast<Node*>(match));
            match->Focus();
            match->OnActivate();
            return;
        }
        GuiContext* context = GetContext();
        const f32 time = context != nullptr ? context->GetClock() : 0.0f;
        const i32 index = m_typeAhead.Find(text.View(), time, static_cast<i32>(m_rows.Size()),
                                           static_cast<i32>(HighlightedIndex()), [this](i32 i) {
                                               // Rows that cannot be chosen hand over empty text in
                                               // place of a label, which keeps the indices the
                                               // search returns equal to places in m_rows.
                                               MenuItem* item = AsItem(m_rows[static_cast<usize>(i)]);
                                               return item != nullptr && item->IsSelectable() && item->IsEnabledInTree()
                                                          ? item->GetText()
                                                          : core::StringView();
                                           });
        if (index >= 0)
            HighlightFrom(index, 1);
    }

    // ---- pointer and submenus ----

    void Menu::OnMouseMove(GuiEvent* event)
    {
        // Kept as the tip of the triangle that IsPointerHeadingToSubmenu tests on a later hover.
        m_lastPointer = ToRoot(this, static_cast<const PointerEvent*>(event)->position);
        m_hasLastPointer = true;
    }

    Menu* Menu::FindOpenSubmenu()
    {
        for (MenuRow* row : m_rows)
            if (MenuSubItem* sub = AsSubItem(row); sub != nullptr && sub->GetSubmenu() != nullptr && sub->GetSubmenu()->IsOpen())
                return sub->GetSubmenu();
        return nullptr;
    }

    // Moves the highlight to the row under the pointer and swaps submenus. If the pointer seems to
    // be on its way to the open submenu, nothing changes yet and the switch is put off. The
    // submenu that belongs to this very row stays open.
    void Menu::OnRowHovered(MenuRow* row)
    {
        // Closing a submenu can run its closed handler, which may release this menu.
        core::Ref<Menu> hold = paint::Hold(this);
        Menu* open = FindOpenSubmenu();
        const bool ownsOpen = open != nullptr && open->GetParent() == row;
        if (open != nullptr && !ownsOpen && IsPointerHeadingToSubmenu(open))
        {
            ScheduleSubmenuSwitch(row);
            return;
        }
        m_pendingRow = nullptr;
        if (open != nullptr && !ownsOpen)
            open->Close();
        // On a separator or disabled row the focus goes back to the menu itself, so no row stays
        // highlighted but keys still reach the menu.
        if (row->IsSelectable() && row->IsEnabledInTree())
            row->Focus();
        else if (HasFocusWithin())
            Focus();
        if (MenuSubItem* sub = AsSubItem(row))
            OpenSubmenu(sub, false);
    }

    // Tests whether the pointer lies in the triangle between its last position and the two corners
    // of the submenu's near edge. From (100, 50) towards an edge at x 200 from y 40 to 140, moving
    // to (110, 52) gives three positive products and counts as heading there; moving straight down
    // to (100, 70) gives mixed signs and does not.
    bool Menu::IsPointerHeadingToSubmenu(Menu* open)
    {
        GuiContext* context = GetContext();
        if (!m_hasLastPointer || context == nullptr)
            return false;
        const Float2 p = ToRoot(this, context->GetPointerPosition());
        const Float2 p0 = m_lastPointer;
        const Float2 subTopLeft = open->LocalToRoot({0.0f, 0.0f});
        const Float2 subSize = open->GetSize();
        const f32 centre = LocalToRoot({GetSize().x * 0.5f, 0.0f}).x;
        // A submenu that starts left of this menu's centre was placed on the left, so its right
        // side is the near one.
        const f32 edge = subTopLeft.x < centre ? subTopLeft.x + subSize.x : subTopLeft.x;
        const Float2 t{edge, subTopLeft.y};
        const Float2 b{edge, subTopLeft.y + subSize.y};
        const f32 c1 = Cross(p0, t, p), c2 = Cross(t, b, p), c3 = Cross(b, p0, p);
        const bool negative = c1 < 0.0f || c2 < 0.0f || c3 < 0.0f;
        const bool positive = c1 > 0.0f || c2 > 0.0f || c3 > 0.0f;
        // Products of zero, on a side of the triangle, count as inside, but a pointer that has not
        // moved is heading nowhere.
        return !(negative && positive) && !Float2::Equals(p, p0);
    }

    // Remembers the row to switch to and restarts the wait, so crossing several rows switches only
    // to the last one. A timer already running is reused. Without an action runner no timer starts
    // and the switch does not happen by itself.
    void Menu::ScheduleSubmenuSwitch(MenuRow* row)
    {
        m_pendingRow = row;
        m_pendingElapsed = 0.0;
        if (m_switchTimerRunning || GetActionRunner() == nullptr)
            return;
        m_switchTimerRunning = true;
        // The runner drops the action with the menu, so the function never outlives it.
        core::Ref<TickAction> tick = core::MakeRef<TickAction>(core::DefaultAllocator(), core::Function<bool(i64)>([this](i64 dt) {
            if (m_pendingRow == nullptr)
            {
                m_switchTimerRunning = false;
                return false;
            }
            m_pendingElapsed += static_cast<f64>(dt) / 1e9;
            if (m_pendingElapsed < kSwitchDelay)
                return true;
            MenuRow* row = m_pendingRow;
            // Both fields are reset before OnRowHovered, which may schedule a new wait that must
            // not be wiped afterwards.
            m_pendingRow = nullptr;
            m_switchTimerRunning = false;
            // If the pointer has left the row in the meantime, perhaps into the submenu, the
            // switch is dropped.
            if (row->IsHovered())
            {
                // Forgetting the last position makes the triangle test fail, so this call switches
                // at once and does not put it off again.
                m_hasLastPointer = false;
                OnRowHovered(row);
            }
            return false;
        }));
        // If the action was not accepted, the flag must be cleared, or later hovers would wait for
        // a timer that does not run.
        if (!RunAction(tick))
            m_switchTimerRunning = false;
    }

    // ---- opening and closing ----

    void Menu::Open(Node* owner, PopupOptions&& options)
    {
        GuiContext* context = owner != nullptr ? owner->GetContext() : nullptr;
        if (context == nullptr || IsOpen())
            return;
        core::Ref<Menu> hold = paint::Hold(this);
        // Runs before the menu is shown and measured, so rows the handler adds or changes are
        // included in the size it opens with.
        if (m_onOpening)
            m_onOpening(this);
        SetDisplayed(true);
        UpdateLayout(false);
        PopupOptions opts = static_cast<PopupOptions&&>(options);
        // These settings and the dismiss handler replace whatever the caller put there; the
        // remaining options pass through.
        opts.sizeToContent = true;
        opts.takesFocus = true;
        opts.fit = true;
        opts.onDismiss = [this](u8 reason) {
            SetDisplayed(false);
            if (m_onClosed)
                m_onClosed(reason);
        };
        context->OpenPopup(owner, this, static_cast<PopupOptions&&>(opts));
    }

    void Menu::OpenAt(Node* owner, Float2 point)
    {
        PopupOptions options;
        options.useAnchorRect = true;
        // An anchor rectangle without size stands for the point itself.
        options.anchorRect = {point.x, point.y, 0.0f, 0.0f};
        Open(owner, static_cast<PopupOptions&&>(options));
    }

    void Menu::OpenBelow(Node* owner, Node* anchor)
    {
        PopupOptions options;
        options.anchor = anchor;
        Open(owner, static_cast<PopupOptions&&>(options));
    }

    // Opens at a point with the current parent as owner, and fails without one. A menu that is
    // already open stays where it is and the result is still true.
    bool Menu::OpenAtPoint(f64 x, f64 y)
    {
        Node* parent = GetParent();
        if (parent == nullptr)
            return false;
        PopupOptions options;
        options.useAnchorRect = true;
        options.anchorRect = {static_cast<f32>(x), static_cast<f32>(y), 0.0f, 0.0f};
        options.returnToParent = true;
        Open(parent, static_cast<PopupOptions&&>(options));
        return IsOpen();
    }

    bool Menu::OpenBelowNode(Node* node)
    {
        if (node == nullptr)
            return false;
        PopupOptions options;
        options.anchor = node;
        options.returnToParent = true;
        Open(node, static_cast<PopupOptions&&>(options));
        return IsOpen();
    }

    // Opens the row's submenu beside it unless it is open already. The focus step is separate, so
    // a submenu first opened by hovering can still be entered with focusFirst.
    void Menu::OpenSubmenu(MenuSubItem* item, bool focusFirst)
    {
        Menu* submenu = item != nullptr ? item->GetSubmenu() : nullptr;
        if (submenu == nullptr)
            return;
        if (!submenu->IsOpen())
        {
            const bool rtl = IsRightToLeft();
            const Insets in = GetInsets();
            PopupOptions options;
            options.anchor = item;
            options.side = kSideAfter;
            // The row ends one inset short of the menu's edge, so a gap of that width makes the
            // submenu start at the edge: with a right inset of 4 the gap is 4.
            options.gap = rtl ? in.left : in.right;
            options.alignContent = true;
            submenu->Open(item, static_cast<PopupOptions&&>(options));
        }
        if (focusFirst)
            submenu->HighlightFirst();
    }

    void Menu::Close()
    {
        // A menu without a context cannot be open, so closing it does nothing.
        if (GuiContext* context = GetContext())
            context->ClosePopup(this, popupreason::kCode);
    }

    bool Menu::IsOpen()
    {
        GuiContext* context = GetContext();
        return context != nullptr && context->IsPopupOpen(this);
    }

    // ---- reflection ----

    bool Menu::ScriptOpenBelow(core::Variant anchor) { return OpenBelowNode(NodeFromVariant(anchor)); }

    namespace
    {
        bool OpenMenuAt(Menu& menu, f32 x, f32 y) { return menu.OpenAtPoint(x, y); }
    } // namespace

    void Menu::DescribeType(core::TypeBuilder<Menu>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("menu"));
        ScriptMethod<&Menu::Close>(type, "close");
        ScriptMethod<&OpenMenuAt>(type, "openAt");
        ScriptMethod<&Menu::ScriptOpenBelow>(type, "openBelow", kScriptTypedResult | kScriptNodeArgument);
        ScriptMethod<&Menu::IsOpen>(type, "isOpen", kScriptQuery);
        AddOfMethod(type);
        type.Creator(core::CreatorOf<Menu>());
    }
} // namespace gui
