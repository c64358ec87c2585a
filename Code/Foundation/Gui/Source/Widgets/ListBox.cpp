/*
 * Keeps a scrolling column of text rows with at most one of them selected, filled row by row or
 * from one text whose parts are split at bars. The m_items array lists the rows in order and must
 * agree with the child nodes, so whenever children change the departed rows are dropped and the
 * others renumbered. Clicks and keys both go through SetSelectedIndex, which moves the highlight,
 * scrolls and then reports. Handlers may release the list or a row, so a reference is held around
 * those calls. Style changes are copied down to the rows, since they do not look them up
 * themselves.
 */
#include "Core/Log.h"
#include "Gui/Gui.h"
#include "Gui/GuiCanvas.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Widgets/Collections.h"
#include "GuiTypeRecord.h"
#include "WidgetPaint.h"

namespace gui
{
    namespace
    {
        // Compared with KeyEvent::key in OnKeyDown, so these numbers must stay equal to the codes
        // the event carries.
        constexpr i32 kKeyHome = 8, kKeyEnd = 9, kKeyUp = 14, kKeyDown = 15;

        // Codes 9 to 13 are tab, the line breaks, vertical tab and form feed. Bytes of multi-byte
        // UTF-8 characters do not match, with char signed or unsigned, so trimming cannot cut a
        // character in half.
        bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

        // Returns a view into the same text, so it is valid only as long as that text. An
        // all-blank input makes both ends meet and gives an empty view; "  a b " gives "a b", as
        // inner blanks stay.
        core::StringView Trimmed(core::StringView text)
        {
            usize begin = 0, end = text.Size();
            while (begin < end && IsBlank(text[begin]))
                ++begin;
            while (end > begin && IsBlank(text[end - 1]))
                --end;
            return text.SubStr(begin, end - begin);
        }

        // The "items" property reads through a const reference while GetItems is not const.
        // Casting is fine as long as GetItems only reads the rows.
        core::WideString ListItemsOf(const ListBox& list) { return const_cast<ListBox&>(list).GetItems(); }

        // Copies the whole computed style and changes just the height, so the row's padding and
        // text settings survive the write.
        void SetRowHeightStyle(Node* row, f32 height)
        {
            ScopedStyleApply apply(row);
            ComputedStyle style = *row->GetComputedStyle();
            style.height = Length::Px(height);
            row->SetComputedStyle(style);
        }
    } // namespace

    // Cuts at each bar and trims the parts, which are views into the given text. "a| b ||" gives
    // "a", "b" and an empty third row, because the empty part between two bars counts while the
    // one after the last bar does not. Empty text gives no parts.
    core::Array<core::StringView> SplitItemList(core::StringView text)
    {
        core::Array<core::StringView> parts;
        usize start = 0;
        for (;;)
        {
            usize bar = start;
            while (bar < text.Size() && text[bar] != '|')
                ++bar;
            const core::StringView part = Trimmed(text.SubStr(start, bar - start));
            if (bar >= text.Size())
            {
                // The part after the last bar is a row only when something is left in it.
                if (!part.IsEmpty())
                    parts.PushBack(part);
                return parts;
            }
            parts.PushBack(part);
            start = bar + 1;
        }
    }


    // Asks whether the running script may own this many rows once the list's present ones are
    // replaced. Outside a script there is no ledger and no limit.
    bool ScriptRowsFit(ScriptShare& share, u64 rows)
    {
        ScriptRowLedger* ledger = Gui::CurrentScriptLedger();
        if (ledger == nullptr)
            return true;
        // Rows already charged to this same ledger are about to go, so they are taken off first.
        // With 100 nodes in the ledger, 10 of them this list's, asking for 15 tests 105 against
        // the cap. Rows charged to another ledger free nothing here.
        const u64 held = share.ledger.Get() == ledger ? share.count : 0;
        if (ledger->nodes - held + rows <= Gui::kMaxScriptNodes)
            return true;
        if (ledger->FirstRefusal(ScriptCap::Nodes))
            core::Log(core::LogLevel::Warning, "GUI", "scripts may build at most {} live nodes", Gui::kMaxScriptNodes);
        return false;
    }

    // ---- row ----

    ListBoxItem::ListBoxItem()
    {
        SetTag("listboxitem");
        ScopedStyleApply apply(this);
        SetTextAlignment(3, 1);
    }

    const core::TypeInfo* ListBoxItem::GetType() const { return core::TypeInfoOf<ListBoxItem>(); }

    // The early return spares a layout pass when the state does not change.
    void ListBoxItem::SetSelected(bool selected)
    {
        if (selected == m_selected)
            return;
        m_selected = selected;
        InvalidateLayout();
    }

    void ListBoxItem::SetSelectionColor(const core::Color& color)
    {
        m_selectionColor = color;
        InvalidateLayout();
    }

    void ListBoxItem::SetSelectionStyle(const PartStyle& part)
    {
        m_selectionStyle = part;
        InvalidateLayout();
    }

    // The selection box is drawn first so the text lies on top of it, and it fills the row's whole
    // local rectangle rather than the content rectangle passed in.
    void ListBoxItem::DrawContent(GuiCanvas* canvas, const Rect& r)
    {
        // An unstyled "selection" part shows a plain fill in the selection colour.
        if (m_selected && canvas != nullptr)
            canvas->DrawPartBox(BoxStyle(m_selectionColor, 0, 0, 0, 0), m_selectionStyle, GetLocalRect());
        Label::DrawContent(canvas, r);
    }

    void ListBoxItem::OnClick(GuiEvent* event)
    {
        if (event != nullptr)
            event->handled = true;
        if (m_onClick)
        {
            // The handler may clear the list and with it drop this row, which owns the very
            // function being run; the reference keeps both alive until it returns.
            core::Ref<ListBoxItem> hold = paint::Hold(this);
            m_onClick(m_index);
        }
    }

    // ---- list ----

    ListBox::ListBox()
    {
        SetTag("listbox");
        SetFocusable(true);
        // Values set inside this scope are the widget's own defaults, which a style sheet may
        // override.
        ScopedStyleApply apply(this);
        ComputedStyle style = *GetComputedStyle();
        style.overflowY = 3;
        SetComputedStyle(style);
        SetTextColor(core::Color(0.88f, 0.9f, 0.94f, 1.0f));
    }

    namespace
    {
        void WarnFull(bool* warned)
        {
            if (*warned)
                return;
            *warned = true;
            core::Log(core::LogLevel::Warning, "GUI", "a list box holds at most {} rows; use a list view for more",
                      ListBox::kMaxItems);
        }
    } // namespace

    // Appends one row, giving it the list's current text style, selection look and height; later
    // changes to those reach it through the list's own setters and style hooks. Returns false at
    // the cap, with one warning per list.
    bool ListBox::AddItem(core::StringView text)
    {
        if (GetItemCount() >= kMaxItems)
        {
            WarnFull(&m_warnedFull);
            return false;
        }
        core::Ref<ListBoxItem> item = core::MakeRef<ListBoxItem>(core::DefaultAllocator());
        item->SetText(text);
        ApplyTextStyleTo(item.Get(), true);
        item->SetSelectionColor(m_selectionColor);
        item->SetSelectionStyle(FindPartStyle("selection"));
        {
            ScopedStyleApply apply(item.Get());
            item->SetPadding({8.0f, 0.0f, 8.0f, 0.0f});
        }
        const i32 index = GetItemCount();
        item->SetIndex(index);
        // The row owns the callback; a row that left the list (and may outlive it) reaches nobody.
        ListBoxItem* row = item.Get();
        // A click on the row that is already selected still activates it: SetSelectedIndex returns
        // early without a selection report, and the activation handler runs regardless.
        item->SetOnClick([this, row](i32 index) {
            if (row->GetParent() != this)
                return;
            core::Ref<ListBox> hold = paint::Hold(this);
            SetSelectedIndex(index);
            if (m_onActivate)
                m_onActivate(index);
        });
        SetRowHeightStyle(item.Get(), m_rowHeight);
        // A row going last leaves the others' numbers as they are: nothing to renumber.
        m_appending = true;
        AddChild(item.Get());
        m_appending = false;
        m_items.PushBack(item.Get());
        return true;
    }

    void ListBox::Clear()
    {
        // Emptied first, so the child removals below find no rows to renumber.
        m_items.Clear();
        m_selectedIndex = -1;
        core::Ref<ListBox> hold = paint::Hold(this);
        RemoveAllChildren();
    }

    // Replaces all rows, or none: both limits are tested before Clear, so a refused text leaves
    // the old rows and selection in place.
    core::ErrorCode ListBox::SetItems(core::StringView text)
    {
        // The parts view the text, which may be this list's own "items" reading.
        const core::WideString copy(text);
        const core::Array<core::StringView> parts = SplitItemList(copy.View());
        if (parts.Size() > static_cast<usize>(kMaxItems))
        {
            WarnFull(&m_warnedFull);
            return core::ErrorCode::OutOfMemory;
        }
        if (!ScriptRowsFit(m_scriptRows, parts.Size()))
            return core::ErrorCode::OutOfMemory;
        Clear();
        for (core::StringView part : parts)
            AddItem(part);
        // Rows set from outside a script give a script's share back.
        m_scriptRows.Charge(Gui::CurrentScriptLedger(), &ScriptRowLedger::nodes, static_cast<u64>(GetItemCount()));
        return core::ErrorCode::Ok;
    }

    // Joins the row texts with bars, the form SetItems reads: rows "a" and "b" give "a|b", and an
    // empty list gives empty text.
    core::WideString ListBox::GetItems()
    {
        core::WideString joined;
        for (usize i = 0; i < m_items.Size(); ++i)
        {
            if (i > 0)
                joined.Append("|");
            joined.Append(m_items[i]->GetText());
        }
        return joined;
    }

    core::StringView ListBox::GetItemText(i32 index)
    {
        ListBoxItem* item = GetItem(index);
        return item != nullptr ? item->GetText() : core::StringView();
    }

    void ListBox::SetRowHeight(f32 height)
    {
        // Written so that a NaN height also fails the test and becomes 1.
        m_rowHeight = height > 1.0f ? height : 1.0f;
        for (ListBoxItem* item : m_items)
            SetRowHeightStyle(item, m_rowHeight);
    }

    // Accepts -1 for no selection; other out-of-range values and the present index are ignored
    // without a report. The new index is stored before the handler runs, so a handler that reads
    // the selection sees the new one.
    void ListBox::SetSelectedIndex(i32 index)
    {
        if (index < -1 || index >= GetItemCount() || index == m_selectedIndex)
            return;
        if (ListBoxItem* previous = GetItem(m_selectedIndex))
            previous->SetSelected(false);
        m_selectedIndex = index;
        if (ListBoxItem* item = GetItem(index))
        {
            item->SetSelected(true);
            ScrollToRow(index);
        }
        if (m_onSelectionChanged)
        {
            core::Ref<ListBox> hold = paint::Hold(this);
            m_onSelectionChanged(index);
        }
    }

    // Moves by the least amount that shows the whole row. With rows of 20, a content height of 100
    // and no scroll, row 7 spans 140 to 160, so the offset becomes 60 and the row sits at the
    // bottom edge.
    void ListBox::ScrollToRow(i32 index)
    {
        const f32 y = static_cast<f32>(index) * m_rowHeight;
        const f32 h = GetContentRect().height;
        const Float2 offset = GetScrollOffset();
        if (y < offset.y)
            ScrollTo({offset.x, y}, 0);
        else if (y + m_rowHeight > offset.y + h)
            ScrollTo({offset.x, y + m_rowHeight - h}, 0);
    }

    void ListBox::SetBackgroundColor(const core::Color& color)
    {
        m_backgroundColor = color;
        InvalidateLayout();
    }

    void ListBox::DrawContent(GuiCanvas* canvas, const Rect& r)
    {
        const BoxStyle* box = GetBoxStyle();
        // The list's own colour is only a fallback, painted when the style gives neither a visible
        // background nor layers.
        if (canvas != nullptr && !(box->background.a > 0.0f || !box->layers.IsEmpty()))
            canvas->FillRect(r, m_backgroundColor);
    }

    // Closes the gaps left by removed rows in place; kept never passes i, so no unread slot is
    // overwritten. Removing row 1 while row 3 is selected moves the selection to 2, and removing
    // the selected row itself leaves -1. The selection handler is not called for either.
    void ListBox::OnChildrenChanged()
    {
        if (m_appending)
            return;
        // Looked up before the loop, because the loop moves rows to other slots and the old index
        // would then name a different row.
        const ListBoxItem* selected = GetItem(m_selectedIndex);
        usize kept = 0;
        i32 newSelected = -1;
        for (usize i = 0; i < m_items.Size(); ++i)
        {
            ListBoxItem* item = m_items[i];
            if (item->GetParent() != this)
                continue;
            if (item == selected)
                newSelected = static_cast<i32>(kept);
            ++m_rowsRenumbered;
            item->SetIndex(static_cast<i32>(kept));
            m_items[kept++] = item;
        }
        if (kept == m_items.Size())
            return;
        m_items.Resize(kept);
        m_selectedIndex = newSelected;
    }

    void ListBox::OnKeyDown(GuiEvent* event)
    {
        const KeyEvent* key = static_cast<const KeyEvent*>(event);
        // Keys aimed at a node inside the list are left to that node.
        if (key == nullptr || key->target != this)
            return;
        core::Ref<ListBox> hold = paint::Hold(this);
        const i32 count = GetItemCount();
        switch (key->key)
        {
        case kKeyHome:
            if (count > 0)
                SetSelectedIndex(0);
            event->handled = true;
            break;
        case kKeyEnd:
            if (count > 0)
                SetSelectedIndex(count - 1);
            event->handled = true;
            break;
        case kKeyUp:
            // At the first row, or with nothing selected, the key stays unhandled. Home and End
            // are marked handled even in an empty list.
            if (count == 0 || m_selectedIndex <= 0)
                return;
            SetSelectedIndex(m_selectedIndex - 1);
            event->handled = true;
            break;
        case kKeyDown:
            // With nothing selected the index is -1, so Down picks row 0 when there is one.
            if (count == 0 || m_selectedIndex >= count - 1)
                return;
            SetSelectedIndex(m_selectedIndex + 1);
            event->handled = true;
            break;
        default: break;
        }
    }

    bool ListBox::OnActivate()
    {
        if (m_selectedIndex < 0 || !m_onActivate)
            return false;
        core::Ref<ListBox> hold = paint::Hold(this);
        m_onActivate(m_selectedIndex);
        return true;
    }

    void ListBox::ListParts(core::Array<core::StringView>* out) { out->PushBack("selection"); }

    void ListBox::OnTextStyleChanged()
    {
        for (ListBoxItem* item : m_items)
            ApplyTextStyleTo(item, true);
    }

    // Brings rows that already exist up to date; rows added later fetch the same part style in
    // AddItem.
    void ListBox::OnPartStyleChanged(core::StringView part)
    {
        UIWidget::OnPartStyleChanged(part);
        if (part != core::StringView("selection"))
            return;
        const PartStyle& style = FindPartStyle("selection");
        for (ListBoxItem* item : m_items)
            item->SetSelectionStyle(style);
    }

    void ListBox::DescribeType(core::TypeBuilder<ListBox>& type)
    {
        type.Base<UIWidget>().TypeAttribute("accessRole", core::WideString("list"));
        GuiProperty<&ListItemsOf, &ListBox::SetItems>(type, "items")
            .Attribute("css", core::WideString("items"))
            .Attribute("rows", core::WideString("nodes"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ListBox>());
    }
} // namespace gui

namespace core
{
    GUI_TYPE_RECORD(ListBoxItem, gui::Label)
} // namespace core
