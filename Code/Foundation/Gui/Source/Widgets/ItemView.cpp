/*
 * Shows the rows of a ListModel as a scrolling list or grid, with widgets realised near the
 * viewport and recycled through pools sorted by row kind. Model notices reach the Listener, which
 * adjusts row metrics, selection and scroll anchor and asks for a new layout; LayoutRows then
 * keeps, acquires, measures and places rows. Selection, current row and open edit are stored as
 * model keys, so they follow their rows when row numbers shift; -1 means no key or no row. Input
 * handlers map events to rows, change the selection and then fire the change event. ListView
 * supplies a plain label cell.
 */
#include "Core/Log.h"
#include "Gui/Gui.h"
#include "Gui/GuiCanvas.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/SceneRoot.h"
#include "Gui/ValueConversion.h"
#include "Gui/Widgets/Collections.h"
#include "GuiTypeRecord.h"
#include "WidgetPaint.h"

namespace gui
{
    namespace
    {
        // OnKeyDown tests ranges of these numbers as well as single values: kKeyHome to kKeyDown
        // counts as navigation, and kKeyLeft upwards as an arrow. Their order matters, not just
        // their being distinct.
        constexpr i32 kKeyEscape = 2, kKeySpace = 5, kKeyHome = 8, kKeyEnd = 9, kKeyPageUp = 10, kKeyPageDown = 11,
                      kKeyLeft = 12, kKeyRight = 13, kKeyUp = 14, kKeyDown = 15, kKeyA = 16, kKeyF2 = 53;
        constexpr u32 kShift = 1, kCtrl = 2;
        // The pseudo-class state bit of ":selected".
        constexpr u32 kSelectedStateBit = 0x40000;
        constexpr usize kMaxAccessibleSelected = 50;

        bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

        core::StringView TrimBlanks(core::StringView text)
        {
            // For " grid " begin stops at 1 and end at 5, which leaves the four letters. On text
            // made of blanks alone begin runs up to end, so the second loop does not start and the
            // result is empty.
            usize begin = 0, end = text.Size();
            while (begin < end && IsBlank(text[begin]))
                ++begin;
            while (end > begin && IsBlank(text[end - 1]))
                --end;
            return text.SubStr(begin, end - begin);
        }

        bool IsPrintableKey(i32 key)
        {
            return (key >= 16 && key <= 51) || (key >= 76 && key <= 86) || (key >= 93 && key <= 106) || key == 108;
        }

        ModelIndex RootIndex() { return ModelIndex{}; }

        // The "selected" getter records a dependency, which the property reads through a const view.
        i32 SelectedOf(const ItemView& view) { return const_cast<ItemView&>(view).GetSelected(); }

        // The view's GUI clock in seconds; 0 outside a context.
        f32 ClockOf(Node* node)
        {
            GuiContext* context = node->GetContext();
            return context != nullptr ? context->GetClock() : 0.0f;
        }
    } // namespace

    // ---- row element ----

    ItemRow::ItemRow(ItemView* owner) : m_owner(owner)
    {
        SetTag(owner != nullptr ? owner->GetRowTag() : core::StringView("itemrow"));
    }

    const core::TypeInfo* ItemRow::GetType() const { return core::TypeInfoOf<ItemRow>(); }

    // The old cell leaves the tree before its reference is replaced. A null cell is allowed and
    // leaves the row empty, which is why Layout and OnTextStyleChanged test m_cell.
    void ItemRow::SetCell(core::Ref<UIWidget> cell)
    {
        if (m_cell)
            m_cell->RemoveFromParent();
        m_cell = static_cast<core::Ref<UIWidget>&&>(cell);
        if (m_cell)
            AddChild(m_cell.Get());
    }

    // NotifySelection calls this for all active rows after a selection change; the early return
    // keeps the unchanged ones from being restyled and laid out again.
    void ItemRow::SetSelected(bool selected)
    {
        if (selected == m_selected)
            return;
        m_selected = selected;
        MarkStateChanged(kSelectedStateBit);
        InvalidateLayout();
    }

    // LayoutRows asks this after measuring a row: while a style is outstanding on the row or below
    // it, the measured height is provisional.
    bool ItemRow::NeedsStyle() { return NeedsRestyle() || ChildNeedsRestyle(); }

    void ItemRow::Layout()
    {
        const Rect content = GetContentRect();
        if (m_cell)
            m_cell->Arrange(content);
        ItemView* owner = m_owner.Get();
        if (owner == nullptr)
            return;
        // The view has one editor that moves from row to row as a child, so the parent test picks
        // out the row being edited. The other rows have nothing more to place.
        TextField* editor = owner->GetEditor();
        if (editor != nullptr && editor->GetParent() == this && editor->IsDisplayed())
            editor->Arrange(owner->GetEditorRect(this, owner->GetEditColumn()));
    }

    void ItemRow::DrawContent(GuiCanvas* canvas, const Rect& r)
    {
        UIWidget::DrawContent(canvas, r);
        ItemView* owner = m_owner.Get();
        if (!m_selected || canvas == nullptr || owner == nullptr)
            return;
        const PartStyle* part = owner->GetPartStyle("selection");
        if (part != nullptr)
            canvas->DrawPartBox(BoxStyle(core::Color(0.18f, 0.37f, 0.62f, 1.0f), 0, 0, 0, 0), *part, GetLocalRect());
    }

    void ItemRow::OnMouseDown(GuiEvent* event)
    {
        // Rows hold no selection logic. They pass the press and the later click to the view, which
        // decides between the two when a multiple selection could be dragged.
        if (ItemView* owner = m_owner.Get())
            owner->OnRowMouseDown(this, event);
    }

    void ItemRow::OnClick(GuiEvent*)
    {
        if (ItemView* owner = m_owner.Get())
            owner->OnRowClick(this);
    }

    void ItemRow::OnTextStyleChanged()
    {
        if (m_cell)
            ApplyTextStyleTo(m_cell.Get(), true);
    }

    u32 ItemRow::GetWidgetStateFlags(bool) { return m_selected ? widgetstate::kSelected : 0u; }

    // ---- template row content ----

    TemplateRowContent::TemplateRowContent() { SetTag("templaterow"); }

    const core::TypeInfo* TemplateRowContent::GetType() const { return core::TypeInfoOf<TemplateRowContent>(); }

    // Puts the row's nodes and markup bytes on the ledger's account through m_scriptShare.
    // CreateTemplateRow calls this once the row has passed the caps, so a refused row is not
    // charged.
    void TemplateRowContent::ChargeRow(ScriptRowLedger* ledger, u64 nodes, u64 bytes)
    {
        m_scriptShare.Charge(ledger, &ScriptRowLedger::nodes, nodes);
        m_scriptShare.SetBytes(bytes);
    }

    // Each child gets the whole content box less its own margins, so several children overlap
    // instead of flowing. With a width of 200 and margins of 8 and 4 a child is 188 wide; margins
    // larger than the box give 0, not a negative size.
    void TemplateRowContent::Layout()
    {
        const Rect content = GetContentRect();
        for (u64 i = 0; i < GetChildCount(); ++i)
        {
            Node* child = GetChild(i);
            const Insets m = child->GetMarginPixels();
            const f32 w = content.width - m.left - m.right;
            const f32 h = content.height - m.top - m.bottom;
            child->Arrange({content.x + m.left, content.y + m.top, w > 0.0f ? w : 0.0f, h > 0.0f ? h : 0.0f});
        }
    }

    // ---- item view: model ----

    ItemView::ItemView()
    {
        // The listener reaches the view through this pointer without testing it, so it has to be
        // set before AttachModel registers the listener with a model.
        m_listener.view = this;
        SetFocusable(true);
        ScopedStyleApply apply(this);
        ComputedStyle style = *GetComputedStyle();
        style.overflowY = 3;
        SetComputedStyle(style);
        SetScrollStep(m_rowHeight);
    }

    ItemView::~ItemView()
    {
        // No edit outlives the view: a blur the editor still sends finds nothing to commit.
        m_editing = false;
        // m_listener is a member of the view, so it must leave the model's observer list before it
        // is destroyed, or the model's next notice would reach a dead object.
        if (m_model != nullptr)
            m_model->RemoveObserver(&m_listener);
        m_model = nullptr;
    }

    // Takes a raw pointer: the callers keep the model alive, through m_modelRef or m_ownedModel.
    // Selection, current key and anchor are emptied before the reset because keys are meaningful
    // within one model; key 5 of the old model could name an unrelated row in the new one and
    // would survive the pruning.
    void ItemView::AttachModel(ListModel* model)
    {
        if (m_model != nullptr)
            m_model->RemoveObserver(&m_listener);
        m_model = model;
        if (m_model != nullptr)
            m_model->AddObserver(&m_listener);
        m_selection.Clear();
        m_currentKey = -1;
        m_anchorKey = -1;
        m_anchorRow = 0;
        m_anchorOffset = 0.0f;
        HandleModelReset();
        // Comes after HandleModelReset, so the jump to the top is made with the new model's
        // metrics in place.
        SetScrollOffsetImmediate({0.0f, 0.0f});
    }

    void ItemView::ReleaseModel()
    {
        // Unlike AttachModel this just leaves the model: the selection, metrics and realised rows
        // stay as they are, while GetRowCount gives 0 from here on.
        if (m_model != nullptr)
            m_model->RemoveObserver(&m_listener);
        m_model = nullptr;
    }

    void ItemView::SetModel(core::Ref<ListModel> model)
    {
        // The earlier model is held until the listener has left it: it may die with its reference.
        core::Ref<ListModel> earlier = static_cast<core::Ref<ListModel>&&>(m_modelRef);
        m_modelRef = static_cast<core::Ref<ListModel>&&>(model);
        AttachModel(m_modelRef.Get());
    }

    core::ErrorCode ItemView::SetItems(core::StringView text)
    {
        // The parts view the text, which may be this view's own "items" reading.
        const core::WideString copy(text);
        const core::Array<core::StringView> parts = SplitItemList(copy.View());
        // Rows a script sets count with the rows of the models its scripts make; past that cap
        // nothing changes (a script error, one warning).
        SceneRoot* root = Gui::Current();
        ScriptRowLedger* ledger = root != nullptr && root->GetGui() != nullptr ? root->GetGui()->GetScriptRowLedger() : nullptr;
        if (ledger != nullptr)
        {
            // This view's charged rows are about to be replaced, so they are taken off before the
            // check: with 900 rows on the ledger, 200 of them held here, and 300 new ones, the sum
            // compared with the cap is 1000.
            const u64 held = m_ownedModel ? m_ownedModel->GetChargedScriptRows() : 0;
            if (ledger->rows - held + parts.Size() > Gui::kMaxScriptModelRows)
            {
                if (ledger->FirstRefusal(ScriptCap::Rows))
                    core::Log(core::LogLevel::Warning, "GUI", "the models and list views of scripts hold at most {} rows",
                              Gui::kMaxScriptModelRows);
                // Nothing has been stored yet, so the view keeps its former items.
                return core::ErrorCode::OutOfMemory;
            }
        }
        core::Array<core::WideString> rows;
        rows.Reserve(parts.Size());
        for (core::StringView part : parts)
            rows.PushBack(core::WideString(part));
        if (!m_ownedModel)
            m_ownedModel = MakeChild<ListItemModel>(*this);
        m_ownedModel->SetRows(static_cast<core::Array<core::WideString>&&>(rows));
        // Also done with a null ledger when the model still has charged rows from an earlier
        // script call, so that the model is handed the account of the present caller instead of
        // keeping the old one.
        if (ledger != nullptr || m_ownedModel->GetChargedScriptRows() > 0)
            m_ownedModel->AttachScriptRowLedger(core::Ref<ScriptRowLedger>(ledger));
        // Skipped when the view's own model is already attached: AttachModel would clear the
        // selection and send the scroll position back to the top each time the items are set.
        if (m_model != m_ownedModel.Get())
            AttachModel(m_ownedModel.Get());
        return core::ErrorCode::Ok;
    }

    // Reads the view's own model, not the attached one. After SetModel has put another model in
    // place this still gives the text last set through SetItems, and it is empty if SetItems was
    // never used.
    core::WideString ItemView::GetItems() const
    {
        core::WideString joined;
        if (!m_ownedModel)
            return joined;
        for (usize i = 0; i < m_ownedModel->GetRowCount(); ++i)
        {
            if (i > 0)
                joined.Append("|");
            joined.Append(m_ownedModel->GetRowText(i));
        }
        return joined;
    }

    i32 ItemView::GetRowCount()
    {
        if (m_model == nullptr)
            return 0;
        // The model counts in 64 bits, while rows are i32 throughout the view. The cap at
        // RowMetrics::kMaxRows bounds both the casts and the size of the metrics.
        const u64 n = m_model->RowCount(RootIndex());
        return n > RowMetrics::kMaxRows ? static_cast<i32>(RowMetrics::kMaxRows) : static_cast<i32>(n);
    }

    ModelIndex ItemView::GetModelIndex(i32 row)
    {
        if (m_model == nullptr)
            return ModelIndex{};
        return m_model->Index(row, 0, RootIndex());
    }

    i64 ItemView::GetRowKey(i32 row)
    {
        if (row < 0 || m_model == nullptr)
            return -1;
        return m_model->GetKey(GetModelIndex(row));
    }

    // The row is looked up anew on each call. Code that holds a key across model changes, such as
    // the open edit, gets its present row here, or -1 once the key is gone.
    i32 ItemView::FindRowByKey(i64 key)
    {
        if (key == -1 || m_model == nullptr)
            return -1;
        const ModelIndex index = m_model->FindKey(key);
        return index.IsValid() ? index.row : -1;
    }

    // False lets OnKeyDown go on with its own keys; true would mark the event as handled and end
    // it there.
    bool ItemView::HandleNavigationKey(i32, u32) { return false; }

    // The column is ignored here: the editor covers the whole content of the row.
    Rect ItemView::GetEditorRect(ItemRow* row, i32)
    {
        return row != nullptr ? row->GetContentRect() : Rect();
    }

    core::WideString ItemView::GetRowText(i32 row)
    {
        if (m_model == nullptr)
            return core::WideString();
        return m_model->Data(GetModelIndex(row), modelrole::kDisplay).ToText();
    }

    // False makes the listener fall back to a full rebuild of the rows after a removal it cannot
    // treat as flat.
    bool ItemView::RemoveModelRows(const ModelIndex&, i32, i32) { return false; }
    bool ItemView::GetRowOutline(i32, ItemRowOutline*) { return false; }
    bool ItemView::SetRowExpanded(i32, bool) { return false; }

    // ---- row functions, rows and pools ----

    void ItemView::SetRowFunctions(RowKindFunction kind, RowFactoryFunction factory, RowBinderFunction binder)
    {
        m_rowKind = static_cast<RowKindFunction&&>(kind);
        m_rowFactory = static_cast<RowFactoryFunction&&>(factory);
        m_rowBinder = static_cast<RowBinderFunction&&>(binder);
        // Rows built by the earlier factory may not suit the new binder. ClearRows drops the idle
        // pools along with the active rows, or an old cell would come back at the next scroll.
        ClearRows();
        InvalidateMeasure();
    }

    // The kind picks the pool a row is recycled through, so rows whose cells differ in structure
    // need different kinds. Without a kind function all rows share kind 0.
    i32 ItemView::GetRowKind(i32 row) { return m_rowKind ? m_rowKind(GetModelIndex(row)) : 0; }

    // Looks through realised rows only; null means that the row has no widget at present, not that
    // the row number is wrong.
    ItemRow* ItemView::FindActiveRow(i32 row) const
    {
        for (const core::Ref<ItemRow>& r : m_activeRows)
            if (r->GetRow() == row)
                return r.Get();
        return nullptr;
    }

    // Finds a widget for a row in three steps: an active row with the same key and kind, which
    // keeps its bound content; then an idle row of that kind; then a new one. The chosen row is
    // added to claimed, which holds a reference to it. Null means that the template caps were
    // reached and the caller should stop.
    ItemRow* ItemView::AcquireRow(i32 row, core::Array<core::Ref<ItemRow>>& claimed)
    {
        const i64 key = GetRowKey(row);
        const i32 kind = GetRowKind(row);
        ItemRow* element = nullptr;
        // The claimed test matters when a model gives two rows the same key: the second row must
        // not take the widget the first one has just received.
        for (const core::Ref<ItemRow>& active : m_activeRows)
            if (!active->IsClaimed() && active->GetKey() == key && active->GetKind() == kind)
            {
                element = active.Get();
                claimed.PushBack(active);
                break;
            }
        if (element == nullptr)
        {
            RowPool& pool = FindRowPool(kind);
            if (!pool.idle.IsEmpty())
            {
                // The reference is copied out before PopBack, which would otherwise drop the
                // pool's hold on the row while it is being moved.
                core::Ref<ItemRow> taken = pool.idle[pool.idle.Size() - 1];
                pool.idle.PopBack();
                element = taken.Get();
                claimed.PushBack(static_cast<core::Ref<ItemRow>&&>(taken));
            }
            else
            {
                core::Ref<UIWidget> cell = m_rowFactory ? m_rowFactory(kind) : CreateCell();
                // A template row past its script's caps is not made, nor any row after it.
                if (m_rowsCapped)
                    return nullptr;
                core::Ref<ItemRow> made = MakeChild<ItemRow>(*this, this);
                ++m_rowsCreated;
                made->SetKind(kind);
                if (cell)
                    made->SetCell(static_cast<core::Ref<UIWidget>&&>(cell));
                ApplyTextStyleTo(made.Get(), true);
                AddChild(made.Get());
                element = made.Get();
                claimed.PushBack(static_cast<core::Ref<ItemRow>&&>(made));
            }
            // An idle or new row shows nothing of this key yet, so it has to be bound. A row
            // matched by key skips this and binds again only if a data change or refresh marked
            // it.
            element->SetNeedsRebind(true);
            element->SetKey(key);
        }
        element->SetClaimed(true);
        element->SetRow(row);
        if (element->NeedsRebind())
        {
            const ModelIndex index = GetModelIndex(row);
            // A row without a cell has nothing to bind, yet its rebind mark is still cleared. A
            // binder set through SetRowFunctions takes the place of UpdateCell.
            if (UIWidget* cell = element->GetCell())
            {
                if (m_rowBinder)
                    m_rowBinder(cell, index);
                else
                    UpdateCell(cell, row, index);
            }
            element->SetNeedsRebind(false);
        }
        element->SetDisplayed(true);
        element->SetSelected(IsKeySelected(key));
        return element;
    }

    // Hides a row and returns it to the pool of its kind. An edit open in it is asked to commit
    // first, while the row still carries the key that identifies the edit; afterwards key and row
    // number become -1 so that no lookup finds the idle row.
    void ItemView::ReleaseRow(ItemRow* row)
    {
        if (row == nullptr)
            return;
        core::Ref<ItemRow> hold(row);
        if (m_editing && row->GetKey() == m_editKey && m_editor && m_editor->GetParent() == row)
            static_cast<void>(EndEdit(true));
        row->SetDisplayed(false);
        row->SetKey(-1);
        row->SetRow(-1);
        row->SetClaimed(false);
        FindRowPool(row->GetKind()).idle.PushBack(hold);
    }

    void ItemView::ClearRows()
    {
        core::Ref<ItemView> hold = paint::Hold(this);
        DetachRowWidgets(*this);
        m_activeRows.Clear();
        m_pools.Clear();
    }

    void ItemView::MarkAllRowsForRebind() { MarkRowsForRebind(*this); }

    // Puts all rows back to the default height and forgets measured ones, so rows of measured
    // height are measured again as they are realised.
    void ItemView::ResetMetrics() { static_cast<void>(m_metrics.Reset(static_cast<u64>(GetRowCount()), GetDefaultRowHeight())); }

    // ---- model notifications ----

    void ItemView::HandleModelReset() { HandleRowsRebuilt(false); }

    // Common path for changes that cannot be applied in place. With removal set, the model may
    // name the keys it dropped, which spares a walk over the whole selection.
    void ItemView::HandleRowsRebuilt(bool removal)
    {
        // Runs before the key lookup and the row count below, so both see whatever a derived view
        // renews here.
        OnRowsReset();
        // An edit whose key still exists stays open even if its row number has changed; one whose
        // row has vanished has nowhere to write and is cancelled.
        if (m_editing && FindRowByKey(m_editKey) < 0)
            static_cast<void>(EndEdit(false));
        ResetMetrics();
        MarkAllRowsForRebind();
        if (removal)
            PruneRemovedKeys();
        else
            PruneSelection();
        ClampScrollAnchor();
        InvalidateMeasure();
    }

    void ItemView::PruneRemovedKeys()
    {
        // A model that names the removed keys costs the keys it removed, not the whole selection.
        core::Span<const i64> removed;
        if (m_model != nullptr && m_model->GetRemovedKeys(removed))
            ForgetKeys(removed);
        else
            PruneSelection();
    }

    void ItemView::Listener::OnModelReset() { view->HandleModelReset(); }

    // Nested inserts, views with rows of their own and negative numbers all go to the full reset.
    // The in-place path needs model rows and view rows to be the same.
    void ItemView::Listener::OnRowsInserted(const ModelIndex& parent, i32 first, i32 count)
    {
        if (parent.IsValid() || !view->HasFlatRows() || first < 0 || count < 0)
            return view->HandleModelReset();
        // If the metrics refuse the insert, the reset builds them again from the model's present
        // row count.
        if (!view->m_metrics.Insert(static_cast<u64>(first), static_cast<u64>(count), view->GetDefaultRowHeight()))
            return view->HandleModelReset();
        // Keeps the same row at the top of the viewport: with the anchor at row 10, three rows
        // inserted at 4 move it to 13, and the next layout scrolls to match. Rows inserted exactly
        // at the anchor also end up above it.
        if (view->m_anchorRow >= first)
            view->m_anchorRow += count;
        view->InvalidateMeasure();
    }

    void ItemView::Listener::OnRowsRemoved(const ModelIndex& parent, i32 first, i32 count)
    {
        // A view that keeps its own rows may apply the removal itself. When RemoveModelRows
        // reports success it has dealt with rows and metrics, and just the edit is left to check.
        if (!view->HasFlatRows() && first >= 0 && count >= 0 && view->RemoveModelRows(parent, first, count))
        {
            if (view->m_editing && view->FindRowByKey(view->m_editKey) < 0)
                static_cast<void>(view->EndEdit(false));
            return;
        }
        if (parent.IsValid() || !view->HasFlatRows() || first < 0 || count < 0)
            return view->HandleRowsRebuilt(true);
        view->m_metrics.Remove(static_cast<u64>(first), static_cast<u64>(count));
        if (view->m_editing && view->FindRowByKey(view->m_editKey) < 0)
            static_cast<void>(view->EndEdit(false));
        // In 64 bits: a model may report a count up to the i32 range past first.
        if (static_cast<i64>(view->m_anchorRow) >= static_cast<i64>(first) + count)
            view->m_anchorRow -= count;
        else if (view->m_anchorRow >= first)
        {
            view->m_anchorRow = first;
            view->m_anchorOffset = 0.0f;
        }
        view->PruneRemovedKeys();
        view->ClampScrollAnchor();
        view->InvalidateMeasure();
    }

    void ItemView::Listener::OnRowsMoved(const ModelIndex& parent, i32 first, i32 count, i32 destination)
    {
        if (parent.IsValid() || !view->HasFlatRows() || first < 0 || count < 0 || destination < 0)
            return view->HandleModelReset();
        // Just the heights have to move. Selection, current row and edit are held by key, and the
        // next layout matches the active widgets to their new positions by key as well.
        view->m_metrics.Move(static_cast<u64>(first), static_cast<u64>(count), static_cast<u64>(destination));
        view->InvalidateMeasure();
    }

    void ItemView::Listener::OnDataChanged(const ModelIndex& parent, i32 first, i32 count)
    {
        if (parent.IsValid() || !view->HasFlatRows() || first < 0 || count < 0)
            return view->HandleModelReset();
        // Only the rows the metric holds can change; a huge count from a model stops there.
        const i64 end = static_cast<i64>(first) + count;
        const i64 last = end < static_cast<i64>(view->m_metrics.Size()) ? end : static_cast<i64>(view->m_metrics.Size());
        // Rows without a widget need no rebind mark, as AcquireRow sets it on any row it takes
        // from a pool or creates. Their stored height is invalidated all the same.
        for (i64 row = first; row < last; ++row)
        {
            view->m_metrics.InvalidateRow(static_cast<u64>(row));
            if (ItemRow* active = view->FindActiveRow(static_cast<i32>(row)))
                active->SetNeedsRebind(true);
        }
        view->InvalidateMeasure();
    }

    void ItemView::RefreshRows()
    {
        ResetMetrics();
        MarkAllRowsForRebind();
        PruneSelection();
        ClampScrollAnchor();
        InvalidateMeasure();
        // Lays out at once so that the widgets match the model on return. This is left out during
        // a layout, and for a view that has no height yet.
        if (!m_inLayout && GetSize().y > 0.0f)
            LayoutRows();
    }

    void ItemView::SpliceRows(i32 first, i32 removed, i32 inserted, core::Span<const i64> removedKeys)
    {
        // Negative numbers describe no splice, so the metrics are built afresh from the row count.
        if (first < 0 || removed < 0 || inserted < 0)
            return RefreshRows();
        if (removed > 0)
            m_metrics.Remove(static_cast<u64>(first), static_cast<u64>(removed));
        // A failure here leaves the removal already applied; RefreshRows resets the whole metric,
        // so the half-done state does not remain.
        if (inserted > 0 && !m_metrics.Insert(static_cast<u64>(first), static_cast<u64>(inserted), GetDefaultRowHeight()))
            return RefreshRows();
        // Removed and inserted rows both start at first. With an anchor at 10, first 2, three rows
        // removed and one inserted, 10 is past 5 and the anchor becomes 8; an anchor among the
        // removed rows goes to first.
        if (static_cast<i64>(m_anchorRow) >= static_cast<i64>(first) + removed)
            m_anchorRow += inserted - removed;
        else if (m_anchorRow >= first)
        {
            m_anchorRow = first;
            m_anchorOffset = 0.0f;
        }
        ForgetKeys(removedKeys);
        MarkAllRowsForRebind();
        ClampScrollAnchor();
        // Laid out at the next layout, not now: rows opened or closed one at a time in a loop
        // settle the metric once, not once per call.
        InvalidateMeasure();
    }

    // ---- layout ----

    void ItemView::KeepWantedRows(i32 first, i32 last)
    {
        // Splits the active rows by key, not by row number, so a widget stays with its item when
        // rows shift. For an empty list the range is 0 to -1, nothing is wanted and all rows are
        // released.
        core::HashMap<i64, u8> wanted;
        for (i32 k = first; k <= last; ++k)
            wanted.InsertOrAssign(GetRowKey(k), u8(1));
        core::Array<core::Ref<ItemRow>> kept;
        core::Array<core::Ref<ItemRow>> released;
        for (const core::Ref<ItemRow>& row : m_activeRows)
        {
            // AcquireRow takes only unclaimed active rows, so the marks are cleared before the new
            // claims begin.
            row->SetClaimed(false);
            if (wanted.Contains(row->GetKey()))
                kept.PushBack(row);
            else
                released.PushBack(row);
        }
        // The list is replaced before any row is released: ReleaseRow may commit an edit, and the
        // callbacks of that commit can reach this view and walk m_activeRows.
        m_activeRows = static_cast<core::Array<core::Ref<ItemRow>>&&>(kept);
        for (const core::Ref<ItemRow>& row : released)
            ReleaseRow(row.Get());
    }

    void ItemView::ReleaseUnclaimed(core::Array<core::Ref<ItemRow>>& claimed, bool)
    {
        core::Array<core::Ref<ItemRow>> released;
        for (const core::Ref<ItemRow>& row : m_activeRows)
            if (!row->IsClaimed())
                released.PushBack(row);
        // The claimed rows become the active list, in row order because AcquireRow was called in
        // that order. Rows left over changed kind or fell outside the realised range; the local
        // array holds them until they are pooled.
        m_activeRows = static_cast<core::Array<core::Ref<ItemRow>>&&>(claimed);
        claimed = core::Array<core::Ref<ItemRow>>();
        for (const core::Ref<ItemRow>& row : released)
            ReleaseRow(row.Get());
        for (const core::Ref<ItemRow>& row : m_activeRows)
            row->SetClaimed(false);
    }

    void ItemView::LayoutRows()
    {
        // Binding a cell, committing an edit or moving the scroll offset can lead back here, and a
        // nested run would replace m_activeRows under the outer one.
        if (m_inLayout)
            return;
        if (m_gridLayout)
            return LayoutGrid();
        core::Ref<ItemView> hold = paint::Hold(this);
        m_inLayout = true;
        m_rowsCapped = false;
        const Rect c = GetContentRect();
        const f32 header = GetHeaderHeight();
        const f32 w = GetContentWidth(c.width);
        const i32 n = GetRowCount();
        // Catches a row count that changed without a notice; the loops below index the metrics by
        // rows counted from the model.
        if (m_metrics.Size() != static_cast<u64>(n))
            ResetMetrics();
        const f32 viewport = c.height - header > 0.0f ? c.height - header : 0.0f;
        m_measurePending = false;
        // Measuring rows can change the total height and with it the scroll offset, after which
        // other rows are in view. Three passes bound the work if heights keep shifting.
        for (i32 pass = 0; pass < 3; ++pass)
        {
            const f32 y = GetScrollOffset().y;
            const f32 bottom = viewport + y;
            // Starts one row above the first visible one. With rows 20 tall, scroll 110 and a
            // viewport of 60, RowAt gives 5 and first becomes 4; the scan below stops at row 9,
            // whose offset of 180 is past 170, so rows 4 to 9 are kept.
            i32 first = n > 0 ? static_cast<i32>(m_metrics.RowAt(y)) : 0;
            if (first > 0)
                --first;
            i32 j = first;
            while (j < n && j - first < static_cast<i64>(viewport < 1.0e6f ? viewport : 1.0e6f) + 2 &&
                   m_metrics.GetOffset(static_cast<u64>(j)) < bottom)
                ++j;
            const i32 last = n > 0 ? (j < n - 1 ? j : n - 1) : -1;
            // This range rests on estimated heights. It only decides which widgets keep their
            // rows; the loop below measures as it goes and may stop earlier or run further.
            KeepWantedRows(first, last);
            core::Array<core::Ref<ItemRow>> claimed;
            // Rows measured 0 tall take no room: at most a row per viewport pixel (and the
            // overscan) is realised, or a list of empty rows would realise all of them.
            const i64 most = static_cast<i64>(viewport < 1.0e6f ? viewport : 1.0e6f) + 3;
            for (i32 k = first; k < n && k - first < most; ++k)
            {
                // A row's top depends on the rows above it, which this loop has already measured.
                // Reading it before measuring row k therefore gives the same value as reading it
                // after.
                const f32 top = m_metrics.GetOffset(static_cast<u64>(k));
                ItemRow* row = AcquireRow(k, claimed);
                if (row == nullptr)
                    break;
                // Only in measured mode, where the fixed row height is 0, and once per row until
                // its height is invalidated.
                if (m_rowHeight <= 0.0f && !m_metrics.IsMeasured(static_cast<u64>(k)))
                {
                    LayoutConstraints constraints;
                    constraints.minWidth = constraints.maxWidth = w;
                    constraints.exactWidth = true;
                    constraints.maxHeight = kUnbounded;
                    const Float2 size = row->Measure(constraints);
                    const bool pending = row->NeedsStyle();
                    m_measurePending = m_measurePending || pending;
                    // A row whose style is still pending hands in its height as not yet final, so
                    // that it is measured again. A pending height of 0 is not stored at all: the
                    // estimate stays, or unstyled rows would collapse and many more would be
                    // realised.
                    if (!(pending && size.y <= 0.0f))
                        static_cast<void>(m_metrics.SetHeight(static_cast<u64>(k), size.y, !pending));
                }
                // Tested after the row was acquired, so one row starting below the viewport is
                // realised as overscan.
                if (top >= bottom)
                    break;
            }
            ReleaseUnclaimed(claimed, false);
            // Follows the measuring, since the new total decides how far the view can scroll and
            // may pull the offset back.
            SetContentExtent({w, m_metrics.GetTotal() + header});
            const f32 now = GetScrollOffset().y;
            // The offset moved by half a pixel or more, so the rows realised above were chosen for
            // the wrong place. The anchor takes the new offset, and another pass realises the rows
            // there.
            if (now - y >= 0.5f || y - now >= 0.5f)
            {
                UpdateScrollAnchor();
                continue;
            }
            // Correcting the offset would fight a running scroll animation, so the anchor is left
            // alone then. The last test covers an empty list, where no anchor row exists.
            if (IsInertiaActive() || IsSmoothScrolling() || m_anchorRow >= n)
                break;
            // Undoes the jump caused by rows above the anchor changing height. With anchor row 10
            // and offset 5, if the rows above grow from 200 to 240 the target becomes 245 while
            // the scroll is at 205. A target past the scroll limit cannot be reached, so the loop
            // ends there.
            const f32 target = m_metrics.GetOffset(static_cast<u64>(m_anchorRow)) + m_anchorOffset;
            if ((target - now < 0.5f && now - target < 0.5f) || target - 0.5f > GetMaxScroll().y)
                break;
            // OnScrolled returns at once while m_inLayout is set, so this correction does not
            // overwrite the anchor it was worked out from.
            SetScrollOffset({GetScrollOffset().x, target});
        }
        const f32 left = GetRowLeft(c, w);
        for (const core::Ref<ItemRow>& row : m_activeRows)
        {
            const u64 r = static_cast<u64>(row->GetRow());
            // Rows are placed in content coordinates below the header, without the scroll offset;
            // this runs last because offsets are not settled until the passes end.
            row->Arrange({left, c.y + header + m_metrics.GetOffset(r), w, m_metrics.HeightAt(r)});
        }
        m_inLayout = false;
    }

    void ItemView::LayoutGrid()
    {
        // Cells have a fixed size, so one pass is enough: nothing is measured and no anchor has to
        // be restored.
        core::Ref<ItemView> hold = paint::Hold(this);
        m_inLayout = true;
        m_rowsCapped = false;
        const Rect c = GetContentRect();
        const f32 header = GetHeaderHeight();
        const i32 n = GetRowCount();
        if (m_metrics.Size() != static_cast<u64>(n))
            ResetMetrics();
        const i32 k = GetColumnsPerRow();
        const f32 y = GetScrollOffset().y;
        const f32 viewport = c.height - header > 0.0f ? c.height - header : 0.0f;
        // Lines counted in 64 bits: a scroll offset over 1-px cells may pass the i32 range.
        const f64 line = static_cast<f64>(y) / m_cellHeight;
        i64 firstLine = (line < 4.0e18 ? static_cast<i64>(line) : static_cast<i64>(4.0e18)) - 1;
        if (firstLine < 0)
            firstLine = 0;
        // The line is compared with n before it is multiplied by the columns, which keeps the
        // product within 64 bits however far the view is scrolled.
        const i64 firstItem = firstLine < n ? firstLine * k : static_cast<i64>(n);
        const f64 endLine = (static_cast<f64>(viewport) + y) / m_cellHeight;
        const i64 endItem = endLine < static_cast<f64>(n) ? (static_cast<i64>(endLine) + 2) * k : static_cast<i64>(n);
        const i32 first = static_cast<i32>(firstItem < n ? firstItem : n);
        const i32 end = static_cast<i32>(endItem < n ? endItem : n);
        KeepWantedRows(first, end - 1);
        core::Array<core::Ref<ItemRow>> claimed;
        // The work is done in the condition: the loop ends at the range's end or when AcquireRow
        // gives null because the template caps were reached.
        for (i32 i = first; i < end && AcquireRow(i, claimed) != nullptr; ++i)
        {
        }
        ReleaseUnclaimed(claimed, false);
        for (const core::Ref<ItemRow>& row : m_activeRows)
            row->Arrange(GetRowRect(row->GetRow()));
        SetContentExtent({c.width, GetContentHeight() + header});
        m_inLayout = false;
    }

    void ItemView::UpdateScrollAnchor()
    {
        if (m_gridLayout)
            return;
        // The anchor is the row at the top edge plus the distance scrolled into it: with rows 20
        // tall and scroll 110 that is row 5 and offset 10. LayoutRows uses the pair to find the
        // place again after heights change.
        const f32 y = GetScrollOffset().y;
        m_anchorRow = static_cast<i32>(m_metrics.RowAt(y));
        m_anchorOffset = y - m_metrics.GetOffset(static_cast<u64>(m_anchorRow));
    }

    void ItemView::ClampScrollAnchor()
    {
        if (m_anchorRow >= GetRowCount())
        {
            m_anchorRow = 0;
            m_anchorOffset = 0.0f;
        }
    }

    i32 ItemView::GetColumnsPerRow()
    {
        if (!m_gridLayout)
            return 1;
        // A width of 500 with cells of 120 gives 4 columns. The test is written as a negation
        // because a NaN fails any comparison and so ends up with one column.
        const f32 columns = GetContentRect().width / m_cellWidth;
        // A huge or NaN width still gives a count the row arithmetic can hold.
        if (!(columns >= 2.0f))
            return 1;
        return columns < 65536.0f ? static_cast<i32>(columns) : 65536;
    }

    // Measured from the top of the first row: the header is not included, and callers that need
    // view coordinates add it.
    f32 ItemView::GetRowTop(i32 row)
    {
        if (row < 0)
            row = 0;
        if (m_gridLayout)
            return static_cast<f32>(row / GetColumnsPerRow()) * m_cellHeight;
        return m_metrics.GetOffset(static_cast<u64>(row));
    }

    f32 ItemView::GetRowExtent(i32 row)
    {
        if (row < 0)
            row = 0;
        return m_gridLayout ? m_cellHeight : m_metrics.HeightAt(static_cast<u64>(row));
    }

    f32 ItemView::GetContentHeight()
    {
        if (!m_gridLayout)
            return m_metrics.GetTotal();
        // Rounds up to whole lines: 10 rows in 4 columns give (10 + 3) / 4 = 3 lines. The 64-bit
        // sum cannot overflow near the row limit.
        const i64 k = GetColumnsPerRow();
        const i64 n = GetRowCount();
        return static_cast<f32>((n + k - 1) / k) * m_cellHeight;
    }

    f32 ItemView::GetRowLeft(const Rect& content, f32 width)
    {
        // Lines rows up with the right edge when scrolling runs right to left: rows 400 wide in a
        // content box of 300 start 100 to the left of it.
        return HasRightToLeftScroll() ? content.x + content.width - width : content.x;
    }

    Rect ItemView::GetRowRect(i32 row)
    {
        if (row < 0)
            row = 0;
        const Rect c = GetContentRect();
        const f32 header = GetHeaderHeight();
        if (m_gridLayout)
        {
            const i32 k = GetColumnsPerRow();
            // Grid cells share the width evenly, so m_cellWidth decides the number of columns and
            // not the final width: 500 with 4 columns gives 125 each. Right to left, column 0
            // takes the rightmost place, at x 375.
            const f32 w = c.width / static_cast<f32>(k);
            const i32 column = row % k;
            const f32 x = IsRightToLeft() ? c.x + c.width - static_cast<f32>(column + 1) * w : c.x + static_cast<f32>(column) * w;
            return {x, c.y + header + static_cast<f32>(row / k) * m_cellHeight, w, m_cellHeight};
        }
        const f32 w = GetContentWidth(c.width);
        return {GetRowLeft(c, w), c.y + header + GetRowTop(row), w, GetRowExtent(row)};
    }

    void ItemView::ScrollToRow(i32 row, ScrollAlign align)
    {
        if (row < 0 || row >= GetRowCount())
            return;
        const Rect c = GetContentRect();
        const f32 header = GetHeaderHeight();
        const f32 viewport = c.height - header > 0.0f ? c.height - header : 0.0f;
        if (m_metrics.Size() != static_cast<u64>(GetRowCount()))
            ResetMetrics();
        const f32 top = GetRowTop(row);
        const f32 bottom = top + GetRowExtent(row);
        // Works from the target of a running scroll, not from the present offset, so repeated
        // calls during a smooth scroll build on where the view will end up.
        const Float2 current = GetScrollTarget();
        const f32 target = ScrollAlignTarget(align, top, bottom, viewport, current.y);
        // The extent is brought up to date before scrolling, as a target near the end could be
        // limited by the old, shorter extent.
        SetContentExtent({GetContentExtent().x, header + GetContentHeight()});
        ScrollTo({current.x, target}, 0);
        // Realises the rows at the new place right away instead of waiting for the next frame's
        // layout.
        if (!m_inLayout)
            LayoutRows();
    }

    Float2 ItemView::MeasureContent(Float2 available)
    {
        const Float2 base = UIWidget::MeasureContent(available);
        // Without fit-content the rows add nothing to the measured height: the view takes the
        // height its parent gives and scrolls within it.
        if (!m_fitContent)
            return {base.x, 0.0f};
        return {base.x, GetHeaderHeight() + GetContentHeight()};
    }

    void ItemView::Layout()
    {
        LayoutRows();
        OnViewportChanged();
        // Rows measured before their style settled are measured again in the next frame's pass.
        if (m_measurePending)
            InvalidateMeasure();
    }

    void ItemView::OnScrolled()
    {
        if (m_inLayout)
            return;
        // Must come before LayoutRows, which scrolls back to the anchor; with the old anchor it
        // would undo the scroll that has just happened.
        UpdateScrollAnchor();
        if (GetSize().y > 0.0f)
        {
            LayoutRows();
            OnViewportChanged();
        }
    }

    void ItemView::OnTextStyleChanged()
    {
        ApplyTextStyleToRows(*this, this, true);
        // Measured heights depend on the font, so they are dropped. A fixed row height does not,
        // and its metrics stay.
        if (m_rowHeight <= 0.0f)
            ResetMetrics();
        InvalidateMeasure();
    }

    void ItemView::OnPartStyleChanged(core::StringView part)
    {
        UIWidget::OnPartStyleChanged(part);
        if (part == core::StringView("selection"))
            InvalidateRowLayouts(*this);
    }

    void ItemView::ListParts(core::Array<core::StringView>* out)
    {
        out->PushBack("selection");
        out->PushBack("drop-indicator");
    }

    bool ItemView::WantsTextInput() { return IsEnabledInTree() && GetRowCount() != 0; }

    // ---- properties ----

    void ItemView::SetRowHeight(f32 height)
    {
        // Zero, a negative value or NaN all fail the comparison and become 0, which switches to
        // measured heights. The scroll step then uses the estimate, as a step of 0 would not
        // scroll.
        m_rowHeight = height > 0.0f ? (height < RowMetrics::kMaxRowHeight ? height : RowMetrics::kMaxRowHeight) : 0.0f;
        SetScrollStep(m_rowHeight > 0.0f ? m_rowHeight : m_estimatedRowHeight);
        ResetMetrics();
        InvalidateMeasure();
    }

    void ItemView::SetEstimatedRowHeight(f32 height)
    {
        m_estimatedRowHeight = height > 1.0f ? (height < RowMetrics::kMaxRowHeight ? height : RowMetrics::kMaxRowHeight) : 1.0f;
        // The estimate is the default height only in measured mode; with a fixed row height the
        // metrics do not depend on it.
        if (m_rowHeight <= 0.0f)
            ResetMetrics();
        InvalidateMeasure();
    }

    core::WideString ItemView::GetLayoutText() const { return core::WideString(m_gridLayout ? "grid" : "list"); }

    void ItemView::SetLayoutText(core::StringView text)
    {
        // Any text other than "grid", blanks around it aside, selects the list layout.
        m_gridLayout = TrimBlanks(text) == core::StringView("grid");
        MarkAllRowsForRebind();
        InvalidateMeasure();
    }

    void ItemView::SetCellWidth(f32 width)
    {
        // The lower limit of 1 matters because GetColumnsPerRow divides by this value; NaN also
        // ends up as 1.
        m_cellWidth = width > 1.0f ? (width < RowMetrics::kMaxRowHeight ? width : RowMetrics::kMaxRowHeight) : 1.0f;
        InvalidateMeasure();
    }

    void ItemView::SetCellHeight(f32 height)
    {
        // LayoutGrid divides the scroll offset by this height, so it is kept at 1 or more.
        m_cellHeight = height > 1.0f ? (height < RowMetrics::kMaxRowHeight ? height : RowMetrics::kMaxRowHeight) : 1.0f;
        InvalidateMeasure();
    }

    void ItemView::SetFitContent(bool fit)
    {
        if (fit == m_fitContent)
            return;
        m_fitContent = fit;
        InvalidateMeasure();
    }

    core::WideString ItemView::GetSelectionModeText() const { return core::WideString(m_multiSelect ? "multi" : "single"); }

    void ItemView::SetSelectionModeText(core::StringView text) { m_multiSelect = TrimBlanks(text) == core::StringView("multi"); }

    void ItemView::SetRowTypeColumn(core::StringView column)
    {
        m_rowTypeColumn = core::WideString(column);
        // The column feeds the row kinds. Installing the functions again clears all rows, so kinds
        // are worked out afresh and no row keeps a cell from the wrong template.
        if (!m_templates.IsEmpty())
            InstallTemplateRows();
    }

    // ---- selection ----

    bool ItemView::IsKeySelected(i64 key) const { return m_selection.Contains(key); }

    bool ItemView::IsRowSelected(i32 row) { return row >= 0 && m_selection.Contains(GetRowKey(row)); }

    bool ItemView::IsRowSelectable(i32 row) { return IsViewRowSelectable(*this, row); }

    i32 ItemView::GetCurrentRow() { return FindRowByKey(m_currentKey); }

    i32 ItemView::GetSelected()
    {
        // Registers the reader as depending on the selection; NotifySelection later wakes it.
        m_selectionObservable.Track();
        const i32 row = GetCurrentRow();
        // The current row need not be selected: Ctrl with an arrow moves it alone, and Ctrl with
        // Space can deselect it. In both cases this gives -1 even if other rows are selected.
        return row >= 0 && IsKeySelected(m_currentKey) ? row : -1;
    }

    ModelIndex ItemView::GetSelectedIndex()
    {
        const i32 row = GetSelected();
        return row >= 0 ? GetModelIndex(row) : ModelIndex{};
    }

    void ItemView::SetSelected(i32 row)
    {
        if (row < 0 || row >= GetRowCount())
            return ClearSelection();
        // Does not fire the change event: the paths that act for the user call
        // FireSelectionChanged themselves, while a value set from code just notifies the
        // observers.
        SelectOnly(row);
        ScrollToRow(row, ScrollAlign::Nearest);
    }

    // Makes one row the selection, the current row and the anchor for later ranges. It does not
    // test whether the row is selectable; handlers that act for the user check that beforehand or
    // pick a selectable row.
    void ItemView::SelectOnly(i32 row)
    {
        const i64 key = GetRowKey(row);
        m_selection.Clear();
        m_selection.InsertOrAssign(key, u8(1));
        m_currentKey = key;
        m_anchorKey = key;
        NotifySelection();
    }

    void ItemView::SelectRange(i32 row)
    {
        // The anchor key is left as it is, so successive ranges turn around the same row. With the
        // anchor at 7, a range to 3 selects 3 to 7, and a following range to 9 selects 7 to 9. If
        // the anchor row is gone, the range shrinks to the given row.
        i32 anchor = FindRowByKey(m_anchorKey);
        if (anchor < 0)
            anchor = row;
        m_selection.Clear();
        const i32 from = anchor < row ? anchor : row;
        const i32 to = anchor < row ? row : anchor;
        for (i32 r = from; r <= to; ++r)
            if (IsRowSelectable(r))
                m_selection.InsertOrAssign(GetRowKey(r), u8(1));
        m_currentKey = GetRowKey(row);
        NotifySelection();
    }

    void ItemView::ToggleSelected(i32 row)
    {
        const i64 key = GetRowKey(row);
        // Erase reports whether the key was there, so one call both tests and deselects. The row
        // becomes current and anchor even when it was just deselected.
        if (!m_selection.Erase(key))
            m_selection.InsertOrAssign(key, u8(1));
        m_currentKey = key;
        m_anchorKey = key;
        NotifySelection();
    }

    void ItemView::SelectAll()
    {
        if (!m_multiSelect)
            return;
        const i32 n = GetRowCount();
        // Adds to the selection and leaves the current row and the anchor where they are, so the
        // keyboard goes on from the same place.
        for (i32 r = 0; r < n; ++r)
            if (IsRowSelectable(r))
                m_selection.InsertOrAssign(GetRowKey(r), u8(1));
        NotifySelection();
    }

    void ItemView::ClearSelection()
    {
        // The current key is kept on purpose of position: arrow keys still continue from that row
        // although GetSelected now gives -1.
        m_selection.Clear();
        m_anchorKey = -1;
        NotifySelection();
    }

    void ItemView::SetSelectedKeys(core::Span<const i64> keys)
    {
        m_selection.Clear();
        // In single mode the loop stops after the first key. Keys are not checked against the
        // model here; one that it does not know simply has no row to scroll to.
        for (i64 key : keys)
        {
            m_selection.InsertOrAssign(key, u8(1));
            if (!m_multiSelect)
                break;
        }
        if (keys.IsEmpty())
            return NotifySelection();
        m_currentKey = keys[0];
        m_anchorKey = keys[0];
        NotifySelection();
        const i32 row = FindRowByKey(keys[0]);
        if (row >= 0)
            ScrollToRow(row, ScrollAlign::Nearest);
    }

    void ItemView::GetSelectedKeys(core::Array<i64>& out) const
    {
        for (const auto& entry : m_selection)
            out.PushBack(entry.key);
    }

    // Called after each change made by the selection functions above: it wakes readers of the
    // selected property, updates the realised rows and marks accessibility data as stale. Rows
    // realised later read their state in AcquireRow.
    void ItemView::NotifySelection()
    {
        m_selectionObservable.Notify();
        for (const core::Ref<ItemRow>& row : m_activeRows)
            row->SetSelected(IsKeySelected(row->GetKey()));
        MarkAccessibilityDirty();
    }

    bool ItemView::FireSelectionChanged()
    {
        // The callback and the event handlers may release the view, so it is held until the
        // handled flag has been read.
        core::Ref<ItemView> hold = paint::Hold(this);
        if (m_onSelectionChanged)
            m_onSelectionChanged(GetSelectedIndex());
        GuiEvent change(event::kChange);
        DispatchEvent(change);
        return change.handled;
    }

    void ItemView::ForgetKeys(core::Span<const i64> keys)
    {
        // The cost follows the number of removed keys, not the size of the selection. A lost
        // current or anchor key becomes -1, and keys that were not selected do no harm.
        for (i64 key : keys)
        {
            ++m_pruneWork;
            m_selection.Erase(key);
            if (m_currentKey == key)
                m_currentKey = -1;
            if (m_anchorKey == key)
                m_anchorKey = -1;
        }
    }

    void ItemView::PruneSelection()
    {
        // A flat view asks its model whether the key is still there: the model answers from its
        // key set, without finding rows again after every change.
        const auto has = [this](i64 key) {
            if (key == -1 || m_model == nullptr)
                return false;
            return HasFlatRows() ? m_model->HasKey(key) : FindRowByKey(key) >= 0; // a tree's rows are its own
        };
        // Keys to drop are collected first, because erasing from the map while walking it would
        // upset the iteration.
        core::Array<i64> gone;
        m_pruneWork += m_selection.Size();
        for (const auto& entry : m_selection)
            if (!has(entry.key))
                gone.PushBack(entry.key);
        for (i64 key : gone)
            m_selection.Erase(key);
        if (!has(m_currentKey))
            m_currentKey = -1;
        if (!has(m_anchorKey))
            m_anchorKey = -1;
    }

    bool ItemView::ClickRow(i32 row, u32 modifiers)
    {
        if (!IsRowSelectable(row))
            return false;
        if (!m_multiSelect)
            SelectOnly(row);
        else if ((modifiers & kShift) != 0 && m_anchorKey != -1)
            SelectRange(row);
        else if ((modifiers & kCtrl) != 0)
            ToggleSelected(row);
        else
            SelectOnly(row);
        return FireSelectionChanged();
    }

    bool ItemView::ActivateRow(i32 row)
    {
        if (!IsRowSelectable(row))
            return false;
        core::Ref<ItemView> hold = paint::Hold(this);
        // The index is taken before the callback runs, so callback and event describe the same row
        // even if the callback changes the model.
        const ModelIndex index = GetModelIndex(row);
        if (m_onActivate)
            m_onActivate(index);
        ActivateEvent activate(row, index);
        DispatchEvent(activate);
        return activate.handled;
    }

    i32 ItemView::RowAtPoint(Float2 screenPoint)
    {
        // Tests the widgets' screen rectangles, so rows that are not realised are never hit. In
        // the gaps of a list or below its last row the result is -1.
        for (const core::Ref<ItemRow>& row : m_activeRows)
            if (row->GetRow() >= 0 && row->GetScreenRect().Contains(screenPoint))
                return row->GetRow();
        return -1;
    }

    void ItemView::OnRowMouseDown(ItemRow* row, GuiEvent* event)
    {
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        if (row == nullptr || pointer == nullptr || row->GetRow() < 0 || pointer->button != 0)
            return;
        core::Ref<ItemView> hold = paint::Hold(this);
        event->handled = true;
        Focus();
        const i32 r = row->GetRow();
        // The first press of a double click has already gone through selection, so the second one
        // activates and leaves the selection alone.
        if (pointer->clickCount == 2)
        {
            static_cast<void>(ActivateRow(r));
            return;
        }
        const u32 modifiers = static_cast<u32>(pointer->modifiers);
        // A plain press on a row of a multiple selection may be the start of a drag of all of
        // them. Reducing the selection to this row waits for OnRowClick, and OnDragStart cancels
        // the wait.
        if (m_multiSelect && (modifiers & (kShift | kCtrl)) == 0 && m_selection.Size() > 1 && IsRowSelected(r))
        {
            m_pendingClickRow = r;
            m_currentKey = GetRowKey(r);
            return;
        }
        static_cast<void>(ClickRow(r, modifiers));
    }

    void ItemView::OnRowClick(ItemRow* row)
    {
        // The pending row is taken and cleared first, so it serves one click at most. It counts
        // only if the click lands on a row with the same number.
        const i32 pending = m_pendingClickRow;
        m_pendingClickRow = -1;
        if (row != nullptr && pending >= 0 && pending == row->GetRow())
        {
            core::Ref<ItemView> hold = paint::Hold(this);
            SelectOnly(pending);
            static_cast<void>(FireSelectionChanged());
        }
    }

    void ItemView::OnContextMenu(GuiEvent* event)
    {
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        if (pointer != nullptr)
        {
            const i32 r = RowAtPoint(pointer->position);
            // A context click on a selected row keeps the whole selection for the menu to act on;
            // on another selectable row that row is selected before the menu opens.
            if (r >= 0 && !IsRowSelected(r) && IsRowSelectable(r))
            {
                core::Ref<ItemView> hold = paint::Hold(this);
                SelectOnly(r);
                static_cast<void>(FireSelectionChanged());
            }
        }
        UIWidget::OnContextMenu(event);
    }

    bool ItemView::OnActivate()
    {
        const i32 row = GetCurrentRow();
        if (row < 0)
            return false;
        // The result says that there was a current row, not that a handler accepted the activation
        // or that the row was selectable.
        static_cast<void>(ActivateRow(row));
        return true;
    }

    // ---- keys and type-ahead ----

    void ItemView::OnKeyDown(GuiEvent* event)
    {
        const KeyEvent* key = static_cast<const KeyEvent*>(event);
        if (key == nullptr)
            return;
        core::Ref<ItemView> hold = paint::Hold(this);
        // Keys from the open editor also arrive here. Escape cancels the edit; the rest belong to
        // the text field and must not move the selection, so they are left unhandled.
        if (m_editing && m_editor && key->target == m_editor.Get())
        {
            if (key->key == kKeyEscape)
            {
                static_cast<void>(EndEdit(false));
                event->handled = true;
            }
            return;
        }
        // Keys aimed at other children, such as a control inside a template row, are not the
        // list's.
        if (key->target != this)
            return;
        const u32 modifiers = static_cast<u32>(key->modifiers);
        // A derived view gets its keys first, even for an empty list, as the row count is tested
        // afterwards.
        if (HandleNavigationKey(key->key, modifiers))
        {
            event->handled = true;
            return;
        }
        const i32 n = GetRowCount();
        if (n == 0)
            return;
        const i32 c = GetCurrentRow();
        if (key->key == kKeyF2 && modifiers == 0)
        {
            if (c >= 0 && BeginEdit(c, 0))
                event->handled = true;
            return;
        }
        if ((modifiers & kCtrl) != 0 && m_multiSelect)
        {
            if (key->key == kKeyA)
            {
                SelectAll();
                static_cast<void>(FireSelectionChanged());
                event->handled = true;
                return;
            }
            if (key->key == kKeySpace && c >= 0)
            {
                ToggleSelected(c);
                static_cast<void>(FireSelectionChanged());
                event->handled = true;
                return;
            }
        }
        // Without modifiers or with Shift alone, such a key will arrive as text and is left to
        // OnTextInput for type-ahead. It is claimed here so that nothing else acts on it.
        if ((modifiers & ~kShift) == 0 && IsPrintableKey(key->key))
        {
            event->handled = true;
            return;
        }
        if (key->key < kKeyHome || key->key > kKeyDown)
            return;
        const i32 c0 = c > 0 ? c : 0;
        const i32 k = GetColumnsPerRow();
        const f32 extent = GetRowExtent(c0);
        // A page is one row less than fits, so a row of the old page stays in view: 200 high with
        // rows of 20 gives 10, less one is 9. The limit before the cast keeps a huge height within
        // i32.
        const f32 pageRows = (GetContentRect().height - GetHeaderHeight()) / (extent > 1.0f ? extent : 1.0f);
        i32 page = static_cast<i32>(pageRows < 1.0e9f ? pageRows : 1.0e9f) - 1;
        if (page < 1)
            page = 1;
        // In a grid a page is counted in lines, so it is multiplied by the columns; 64 bits hold
        // the product and the sums made from it below.
        const i64 step = static_cast<i64>(k) * page;
        i32 t = c;
        i32 walk = 1;
        i32 direction = 1;
        switch (key->key)
        {
        case kKeyHome: t = 0; break;
        case kKeyEnd: t = n - 1; direction = -1; break;
        case kKeyPageUp: t = static_cast<i32>(c0 - step > 0 ? c0 - step : 0); direction = -1; break;
        case kKeyPageDown: t = static_cast<i32>(c0 + step < n - 1 ? c0 + step : n - 1); break;
        case kKeyUp:
            // On the first line of a grid Up stays put: with 4 columns row 9 goes to 5, but row 2
            // stays at 2. With no current row, Up and Down both start at row 0.
            t = c < 0 ? 0 : (c - k >= 0 ? c - k : c);
            direction = -1;
            walk = k;
            break;
        case kKeyDown:
            t = c < 0 ? 0 : (static_cast<i64>(c) + k < n ? c + k : c);
            walk = k;
            break;
        case kKeyLeft:
        case kKeyRight:
        {
            // In a list, Left and Right are returned unhandled.
            if (!m_gridLayout)
                return;
            const i32 arrow = ArrowStep(key->key);
            if (arrow < 0)
            {
                t = c - 1 > 0 ? c - 1 : 0;
                direction = -1;
            }
            else
                t = c < 0 ? 0 : (c + 1 < n - 1 ? c + 1 : n - 1);
            break;
        }
        default: return;
        }
        if (!IsRowSelectable(t))
        {
            // Steps over unselectable rows in the direction of travel, a whole line at a time for
            // Up and Down. If row 4 cannot be selected, Down from 3 tries 5. Running off either
            // end falls back to the current row, which may be -1.
            i32 probe = t;
            for (;;)
            {
                probe += direction * walk;
                if (probe < 0 || probe >= n)
                {
                    probe = c;
                    break;
                }
                if (IsRowSelectable(probe))
                    break;
            }
            t = probe;
        }
        const bool arrow = key->key >= kKeyLeft;
        // An arrow that cannot move any further is left unhandled, so a container around the list
        // can still use it.
        if (arrow && t == c && IsRowSelected(c))
            return;
        // Happens when there was no current row and the search found nothing selectable.
        if (t < 0)
            return;
        event->handled = true;
        GuiContext* context = GetContext();
        // During a keyboard drag the current row marks the drop place for ComputeDrop, so the
        // selection being dragged must not change. Ctrl in multiple mode likewise moves the
        // current row alone, to be toggled with Ctrl and Space.
        if (context != nullptr && context->IsKeyboardDrag())
        {
            m_currentKey = GetRowKey(t);
            InvalidateLayout();
        }
        else if ((modifiers & kCtrl) != 0 && m_multiSelect)
            m_currentKey = GetRowKey(t);
        else
        {
            // Shift extends from the anchor; a plain key moves the anchor along with the
            // selection. Only this branch changes the selection, so only it fires the change
            // event.
            if ((modifiers & kShift) != 0 && m_multiSelect)
                SelectRange(t);
            else
                SelectOnly(t);
            static_cast<void>(FireSelectionChanged());
        }
        ScrollToRow(t, ScrollAlign::Nearest);
    }

    void ItemView::OnTextInput(GuiEvent* event)
    {
        const TextInputEvent* input = static_cast<const TextInputEvent*>(event);
        if (input == nullptr || input->target != this || input->text.IsEmpty() || GetRowCount() == 0)
            return;
        core::Ref<ItemView> hold = paint::Hold(this);
        // The view itself is passed along with the GUI clock and the current row as the starting
        // point of the search.
        const i32 row = m_typeAhead.Find(input->text, ClockOf(this), GetRowCount(), GetCurrentRow(), *this);
        if (row >= 0)
        {
            SelectOnly(row);
            static_cast<void>(FireSelectionChanged());
            ScrollToRow(row, ScrollAlign::Nearest);
        }
        // Handled even when no row matches, so that typing into the list does not trigger
        // something further up.
        event->handled = true;
    }

    // ---- drag and drop ----

    bool ItemView::OnDragStart(DragRequest* request)
    {
        if (request == nullptr || WidgetRareOrEmpty().dragType.IsEmpty() || m_model == nullptr)
            return false;
        core::Ref<ItemView> hold = paint::Hold(this);
        // A keyboard drag has no grab point and starts from the current row; a pointer drag starts
        // from the row under the point where it was grabbed.
        const i32 r = request->keyboard ? GetCurrentRow() : RowAtPoint(LocalToScreen(request->grabPoint));
        if (r < 0)
            return false;
        // The press has turned into a drag, so the click that may follow must not shrink the
        // selection.
        m_pendingClickRow = -1;
        // Dragging a row outside the selection selects it first; dragging a selected row takes the
        // whole selection along.
        if (!IsRowSelected(r))
        {
            SelectOnly(r);
            static_cast<void>(FireSelectionChanged());
        }
        m_draggedKeys.Clear();
        // With a single selected row the walk and sort below are not needed. Otherwise the
        // selection map gives keys in no useful order, and keys without a present row are left
        // out.
        if (m_selection.Size() == 1)
            m_draggedKeys.PushBack(static_cast<u64>(GetRowKey(r)));
        else
        {
            // Row order: walk the selection once, sorted by the rows the keys now have.
            core::Array<i64> keys;
            GetSelectedKeys(keys);
            core::Array<i32> rows;
            for (i64 key : keys)
            {
                const i32 row = FindRowByKey(key);
                if (row >= 0)
                    rows.PushBack(row);
            }
            std::sort(rows.begin(), rows.end());
            for (i32 row : rows)
                m_draggedKeys.PushBack(static_cast<u64>(GetRowKey(row)));
        }
        request->payload.type = WidgetRareOrEmpty().dragType;
        request->payload.value = VariantFromNode(this);
        request->payload.text = m_draggedKeys.Size() == 1 ? GetRowText(r)
                                                          : core::WideString::Format("{} items", m_draggedKeys.Size());
        request->payload.allowedEffects = 3;
        if (m_onDragStart)
            m_onDragStart(request->payload, m_draggedKeys.AsSpan());
        return true;
    }

    // Builds the drop request for a drag over this view and asks the model whether it accepts it.
    // The model's answer goes into effect and reason, and the request is returned even if refused.
    // When the model refuses without a reason, one other position is tried.
    ModelDropRequest ItemView::ComputeDrop(const DropQuery& query, DropEffect* effect, core::WideString* reason)
    {
        ModelDropRequest request;
        request.payload = query.data;
        request.effect = static_cast<DropEffect>(query.proposedEffect <= 3 ? query.proposedEffect : 2);
        // If the payload came from an item view, the request carries that view's dragged keys and
        // model, so the target model can recognise its own rows. Other payloads leave both unset.
        if (query.data != nullptr)
            if (ItemView* source = core::Cast<ItemView>(static_cast<core::Object*>(NodeFromVariant(query.data->value))))
            {
                for (u64 key : source->m_draggedKeys)
                    request.sourceKeys.PushBack(key);
                request.sourceModel = source->m_model;
            }
        *effect = DropEffect::None;
        if (m_model == nullptr)
            return request;
        // There is no pointer to split a row into zones, so the current row is tried as the target
        // itself and then as the row to drop after.
        if (query.keyboard)
        {
            const i32 current = GetCurrentRow();
            if (current >= 0)
            {
                request.target = GetModelIndex(current);
                request.position = DropPosition::On;
            }
            *effect = m_model->CanDrop(request, *reason);
            if (*effect == DropEffect::None && reason->IsEmpty() && current >= 0)
            {
                request.position = DropPosition::After;
                *effect = m_model->CanDrop(request, *reason);
            }
            return request;
        }
        const i32 r = RowAtPoint(LocalToScreen(query.localPosition));
        // Outside the realised rows the target index stays invalid, which stands for the list as a
        // whole and not for a certain row.
        if (r < 0)
        {
            *effect = m_model->CanDrop(request, *reason);
            return request;
        }
        request.target = GetModelIndex(r);
        const Rect rect = GetRowRect(r);
        const Float2 scroll = GetScrollOffset();
        // The pointer's place within the row as a fraction, across in a grid and down in a list.
        // With a row at 100 that is 20 tall, scroll 60 and a local y of 46, d is 6 / 20 = 0.3,
        // between the quarters, so the drop goes onto the row.
        f32 d = m_gridLayout ? (query.localPosition.x + scroll.x - rect.x) / (rect.width > 1.0f ? rect.width : 1.0f)
                             : (scroll.y + query.localPosition.y - rect.y) / (rect.height > 1.0f ? rect.height : 1.0f);
        if (IsRightToLeft())
            d = 1.0f - d;
        request.position = d < 0.25f ? DropPosition::Before : (d > 0.75f ? DropPosition::After : DropPosition::On);
        *effect = m_model->CanDrop(request, *reason);
        // A reason means that the refusal is meant for the user, so no other position is tried.
        // Otherwise "on" becomes the nearer edge, for example d 0.3 gives Before, and an edge
        // becomes "on".
        if (*effect == DropEffect::None && reason->IsEmpty())
        {
            if (request.position == DropPosition::On)
                request.position = d < 0.5f ? DropPosition::Before : DropPosition::After;
            else
                request.position = DropPosition::On;
            *effect = m_model->CanDrop(request, *reason);
        }
        return request;
    }

    void ItemView::OnDragQuery(DropQuery* query)
    {
        if (query == nullptr || m_model == nullptr)
            return;
        DropEffect effect = DropEffect::None;
        core::WideString reason;
        ModelDropRequest request = ComputeDrop(*query, &effect, &reason);
        if (effect != DropEffect::None)
        {
            query->Accept(static_cast<u8>(effect));
            query->effect = static_cast<u8>(effect);
            query->hint = reason;
            query->index = static_cast<i32>(request.position);
            // The target row is found through its key, which gives the view's row number even
            // where model rows and view rows differ; -1 stands for a drop on the whole list.
            SetDropIndicator(true, request.target.IsValid() ? FindRowByKey(m_model->GetKey(request.target)) : -1,
                             request.position);
            m_pendingDrop = static_cast<ModelDropRequest&&>(request);
            return;
        }
        // Hiding the indicator also bars the drop, as OnDrop does nothing while m_dropShown is
        // false.
        SetDropIndicator(false, -1, DropPosition::After);
        if (!reason.IsEmpty())
            query->Reject(reason.View());
    }

    void ItemView::OnDragLeave(DragEvent*) { SetDropIndicator(false, -1, DropPosition::After); }

    void ItemView::OnDrop(DragEvent* event)
    {
        if (event == nullptr || m_model == nullptr || !m_dropShown)
            return;
        SetDropIndicator(false, -1, DropPosition::After);
        // The position comes from the last accepted query, so the drop happens where the indicator
        // was shown. Payload and effect are taken from the drop event itself, as the stored
        // payload pointer belongs to that earlier query.
        ModelDropRequest request = m_pendingDrop;
        request.payload = event->data;
        request.effect = static_cast<DropEffect>(event->effect <= 3 ? event->effect : 0);
        static_cast<void>(m_model->Drop(request));
    }

    void ItemView::OnDragEnd(DragEndInfo* info, DragEvent*)
    {
        // After effect 2 the dragged rows leave the source model, unless the target view shows the
        // same model: there the drop has already dealt with them, and removing the keys would
        // delete the moved rows.
        if (info != nullptr && info->effect == 2 && m_model != nullptr && !m_draggedKeys.IsEmpty())
        {
            ItemView* target = core::Cast<ItemView>(static_cast<core::Object*>(info->dropTarget));
            if (target == nullptr || target->m_model != m_model)
                static_cast<void>(m_model->RemoveKeys(m_draggedKeys.AsSpan()));
        }
        // Cleared at the end of the drag and not sooner, because ComputeDrop reads these keys from
        // the source view at each query.
        m_draggedKeys.Clear();
    }

    void ItemView::SetDropIndicator(bool shown, i32 row, DropPosition position)
    {
        // Drag queries repeat while the pointer moves; an unchanged indicator costs no new layout.
        if (shown == m_dropShown && row == m_dropRow && position == m_dropPosition)
            return;
        m_dropShown = shown;
        m_dropRow = row;
        m_dropPosition = position;
        InvalidateLayout();
    }

    void ItemView::DrawOverlay(GuiCanvas* canvas)
    {
        UIWidget::DrawOverlay(canvas);
        if (canvas == nullptr || !m_dropShown)
            return;
        const PartStyle& part = FindPartStyle("drop-indicator");
        const core::Color color = part.m_hasBackground ? part.m_box.background : core::Color(0.31f, 0.61f, 1.0f, 1.0f);
        const i32 n = GetRowCount();
        const Rect c = GetContentRect();
        Rect r;
        // Without a target row the mark belongs at the end: at the lower edge of the last row, or
        // just under the header when the list is empty.
        if (m_dropRow >= 0)
            r = GetRowRect(m_dropRow);
        else if (n > 0)
            r = GetRowRect(n - 1);
        else
            r = {c.x, c.y + GetHeaderHeight(), GetContentWidth(c.width), 0.0f};
        // Row rectangles are in content coordinates, whereas the overlay is drawn in view
        // coordinates, so the scroll offset is taken off. The clip keeps the mark inside the
        // content box.
        const Float2 scroll = GetScrollOffset();
        r.x -= scroll.x;
        r.y -= scroll.y;
        canvas->PushClip(c);
        // The outline is 2 wide and is drawn 1 inside the row, so it stays within the row's
        // bounds.
        if (m_dropPosition == DropPosition::On && m_dropRow >= 0)
            canvas->StrokeRect({r.x + 1.0f, r.y + 1.0f, r.width - 2.0f, r.height - 2.0f}, color, 2.0f);
        else if (!m_gridLayout)
        {
            const bool before = m_dropPosition == DropPosition::Before && m_dropRow >= 0;
            canvas->FillRect({r.x, before ? r.y - 1.0f : r.y + r.height - 1.0f, r.width, 2.0f}, color);
        }
        else
        {
            // In a grid the mark is upright. Before means the left edge when reading left to right
            // and the right edge otherwise, which the comparison of the two flags yields.
            const bool leftEdge = (m_dropPosition == DropPosition::Before) != IsRightToLeft();
            canvas->FillRect({leftEdge ? r.x - 1.0f : r.x + r.width - 1.0f, r.y, 2.0f, r.height}, color);
        }
        canvas->PopClip();
    }

    // ---- editing ----

    void ItemView::EnsureEditor()
    {
        // One editor serves all rows. It is made at the first edit without a parent, and BeginEdit
        // moves it into the row being edited.
        if (m_editor)
            return;
        m_editor = MakeChild<TextField>(*this);
        m_editor->AddClass("editor");
        m_editor->SetOnSubmit([this](core::StringView) { static_cast<void>(EndEdit(true)); });
        m_editor->AddEventListener(event::kBlur, [this](GuiEvent&) { OnEditorBlur(); });
    }

    void ItemView::OnEditorBlur()
    {
        if (!m_editing)
            return;
        core::Ref<ItemView> hold = paint::Hold(this);
        // Text refused by the validator or the model cannot be corrected once focus has gone, so
        // the second call cancels the edit.
        if (!EndEdit(true))
            static_cast<void>(EndEdit(false));
    }

    bool ItemView::BeginEdit(i32 row, i32 column)
    {
        if (m_model == nullptr || row < 0 || row >= GetRowCount())
            return false;
        core::Ref<ItemView> hold = paint::Hold(this);
        ModelIndex index = GetModelIndex(row);
        // GetModelIndex gives column 0; the checks, callbacks and data calls need the column being
        // edited.
        index.column = column;
        if (!m_model->IsEditable(index))
            return false;
        if (m_canBeginEdit && !m_canBeginEdit(index))
            return false;
        // A previous edit has to close first. If its text is refused it stays open, and the new
        // edit does not begin.
        if (m_editing && !EndEdit(true))
            return false;
        // The editor lives inside a row widget, so the row must be realised first. The lookup can
        // still fail, for instance when the template caps stopped the rows short.
        ScrollToRow(row, ScrollAlign::Nearest);
        LayoutRows();
        ItemRow* element = FindActiveRow(row);
        if (element == nullptr)
            return false;
        EnsureEditor();
        m_editing = true;
        // Kept as a key, so that inserts, moves and sorting during the edit do not redirect the
        // text to another row.
        m_editKey = GetRowKey(row);
        m_editColumn = column;
        // Left in place when the same row widget is edited again; otherwise the editor leaves its
        // old row before it joins the new one.
        if (m_editor->GetParent() != element)
        {
            m_editor->RemoveFromParent();
            element->AddChild(m_editor.Get());
        }
        ApplyTextStyleTo(m_editor.Get(), true);
        m_editor->RemoveClass("invalid");
        m_editor->SetText(m_model->Data(index, modelrole::kDisplay).ToText().View());
        m_editor->SetDisplayed(true);
        m_editor->SelectAll();
        // Placed by hand because the row's own layout has already run; the editor would otherwise
        // take focus without a proper place.
        m_editor->Arrange(GetEditorRect(element, column));
        m_editor->Focus();
        return true;
    }

    // Returns true when no edit is open afterwards, and false when the validator or the model
    // refused the text. With commit false it cannot be refused, so callers use that as a fallback.
    bool ItemView::EndEdit(bool commit)
    {
        if (!m_editing)
            return true;
        core::Ref<ItemView> hold = paint::Hold(this);
        const i32 row = FindRowByKey(m_editKey);
        ModelIndex index = row >= 0 ? GetModelIndex(row) : ModelIndex{};
        if (row >= 0)
            index.column = m_editColumn;
        // If the row has vanished there is nothing to write to, so the edit just closes: neither
        // the model nor the cancel callback is called.
        const bool valid = row >= 0 && m_model != nullptr;
        if (commit && valid)
        {
            const core::WideString text(m_editor->GetText());
            // The validator is asked first, and the model gets the text only if it agrees. Either
            // one refusing marks the editor and leaves the edit open with its key and column.
            if ((m_validateEdit && !m_validateEdit(index, text.View())) || !m_model->SetData(index, ModelValue(text)))
            {
                m_editor->AddClass("invalid");
                return false;
            }
        }
        if (!commit && valid && m_onEditCancelled)
            m_onEditCancelled(index);
        // Cleared before the editor is hidden and focus moves, so the blur that follows finds no
        // edit to end.
        m_editing = false;
        m_editKey = -1;
        const bool hadFocus = m_editor->IsFocused();
        m_editor->SetDisplayed(false);
        if (hadFocus)
            Focus();
        return true;
    }

    // ---- templates ----

    bool ItemView::AddTemplate(core::StringView type, core::StringView markup)
    {
        // A template's place in this array is the row kind it produces. New ones go to the end, so
        // existing kinds keep their meaning; for two templates of the same type the earlier one is
        // used.
        m_templates.PushBack(RowTemplate{core::WideString(type), core::WideString(markup)});
        // A template a script's markup gives makes rows on that script's account.
        if (ScriptRowLedger* ledger = Gui::CurrentScriptLedger())
            m_templateLedger = core::Ref<ScriptRowLedger>(ledger);
        InstallTemplateRows();
        return true;
    }

    bool ItemView::ApplyMarkupTemplate(core::StringView typeText, core::StringView markupText)
    {
        return AddTemplate(typeText, markupText);
    }

    void ItemView::InstallTemplateRows()
    {
        SetRowFunctions([this](const ModelIndex& index) { return GetTemplateRowKind(index); },
                        [this](i32 kind) { return CreateTemplateRow(kind); },
                        [this](UIWidget* cell, const ModelIndex& index) { BindTemplateRow(cell, index); });
    }

    i32 ItemView::GetTemplateRowKind(const ModelIndex& index)
    {
        // The first template without a type is the fallback, or template 0 if all have one. With
        // templates "" and "header", a row whose type column reads "header" gets kind 1, and one
        // that reads "other" gets kind 0.
        i32 fallback = 0;
        for (usize i = 0; i < m_templates.Size(); ++i)
            if (m_templates[i].type.IsEmpty())
            {
                fallback = static_cast<i32>(i);
                break;
            }
        if (m_rowTypeColumn.IsEmpty())
            return fallback;
        const core::WideString path = core::WideString::Format("item.{}", m_rowTypeColumn.View());
        const core::WideString text = GetItemText(index, path.View());
        for (usize i = 0; i < m_templates.Size(); ++i)
            if (!m_templates[i].type.IsEmpty() && m_templates[i].type.View() == text.View())
                return static_cast<i32>(i);
        return fallback;
    }

    ScriptRowLedger* ItemView::TemplateRowLedger() const
    {
        // The rows a script's model makes a view realise are that script's, whoever wrote the
        // template (a document's template under a script's model of many rows among them).
        if (m_model != nullptr)
            if (ScriptRowLedger* ledger = m_model->GetScriptRowLedger())
                return ledger;
        return m_templateLedger.Get();
    }

    bool ItemView::TemplateRowFits(const RowTemplate& rowTemplate) const
    {
        ScriptRowLedger* ledger = TemplateRowLedger();
        if (ledger == nullptr)
            return true;
        // The node count of a template is filled in by the first row built from it. That is why
        // CreateTemplateRow asks before building and again after counting.
        if (ledger->nodes + rowTemplate.nodes > Gui::kMaxScriptNodes)
        {
            if (ledger->FirstRefusal(ScriptCap::Nodes))
                core::Log(core::LogLevel::Warning, "GUI", "scripts may build at most {} live nodes", Gui::kMaxScriptNodes);
            return false;
        }
        return Gui::ScriptTextFits(ledger, 0, rowTemplate.markup.Size());
    }

    core::Ref<UIWidget> ItemView::CreateTemplateRow(i32 kind)
    {
        // A kind without a template, for instance when there are none, gives an empty content
        // widget and not a refusal.
        const bool known = kind >= 0 && static_cast<usize>(kind) < m_templates.Size();
        if (known && !TemplateRowFits(m_templates[static_cast<usize>(kind)]))
        {
            // A null cell alone would look like a factory that makes no cell, so the flag tells
            // AcquireRow to stop. LayoutRows and LayoutGrid clear it, and each layout tries again.
            m_rowsCapped = true;
            return core::Ref<UIWidget>();
        }
        core::Ref<TemplateRowContent> content = MakeChild<TemplateRowContent>(*this);
        if (!known)
            return core::Ref<UIWidget>(content.Get());
        LengthContext lengths;
        lengths.rootFontSize = 16.0f;
        lengths.fontSize = 16.0f;
        MarkupBuilder builder(MemoryAllocator(), nullptr, nullptr, lengths);
        if (Gui* gui = GetGui())
            builder.SetElementFactory(&gui->GetElementFactory());
        // Set before the build, which records the bound attributes in the content widget itself;
        // BindTemplateRow finds them there each time the row is reused.
        builder.SetTemplateBindings(&content->GetBindings());
        // The row's tree joins the view's below its row and the row's content: a deep view's rows
        // stay within the depth every walk over the tree is sized for.
        core::Ref<Node> built = builder.Build(m_templates[static_cast<usize>(kind)].markup.View(),
                                              MarkupBuilder::DepthUnder(this, 2));
        if (built)
            content->AddChild(built.Get());
        if (ScriptRowLedger* ledger = TemplateRowLedger())
        {
            // The row, its content and the built tree; a first row past the caps is let go.
            RowTemplate& made = m_templates[static_cast<usize>(kind)];
            // Stored in the template, so the next row of this kind can be refused before its tree
            // is built.
            made.nodes = 1 + content->CountSubtreeNodes(ledger->nodeWork);
            if (!TemplateRowFits(made))
            {
                m_rowsCapped = true;
                return core::Ref<UIWidget>();
            }
            content->ChargeRow(ledger, made.nodes, made.markup.Size());
        }
        return core::Ref<UIWidget>(content.Get());
    }

    void ItemView::BindTemplateRow(UIWidget* cell, const ModelIndex& index)
    {
        // Cells made by another factory are not template content and have no bindings, so they are
        // passed over.
        TemplateRowContent* content = core::Cast<TemplateRowContent>(static_cast<core::Object*>(cell));
        if (content == nullptr)
            return;
        for (const TemplateBinding& binding : content->GetBindings())
        {
            UINode* node = core::Cast<UINode>(static_cast<core::Object*>(binding.node));
            if (node == nullptr)
                continue;
            core::WideString value;
            // Joins literal pieces and looked-up ones, the latter having kind 1: a literal "Level
            // " followed by the path "item.level" gives "Level 7" for a row whose level column
            // reads 7.
            for (const TemplateSegment& segment : binding.segments)
            {
                if (segment.kind == 1)
                    value.Append(GetItemText(index, segment.text.View()).View());
                else
                    value.Append(segment.text.View());
            }
            // Three ways to set the value, tried in turn: the node's own markup attribute, a
            // reflected property, and last a plain attribute. A property whose text cannot be
            // parsed also ends as a plain attribute.
            if (node->ApplyMarkupAttribute(binding.attribute.View(), value.View()))
                continue;
            // A reflected property by its name or style name takes the text as markup would.
            if (const core::PropertyInfo* property = FindProperty(node->GetType(), binding.attribute.View()))
            {
                const core::Variant parsed = ParsePropertyValue(*property, value.View(), LengthContext{});
                if (!parsed.IsEmpty())
                {
                    InvokeUntracked(*property, node, parsed);
                    continue;
                }
            }
            node->SetAttribute(binding.attribute.View(), value.View());
        }
    }

    core::WideString ItemView::GetItemText(const ModelIndex& index, core::StringView path)
    {
        // Resolves a binding path for one row: "index" is the row number counted from 0, "item"
        // the row's display text, and "item.price" the cell under the header "price". Unknown
        // paths and headers give empty text, as does a view without a model.
        if (m_model == nullptr)
            return core::WideString();
        if (path == core::StringView("index"))
            return core::WideString::Format("{}", index.row);
        if (path == core::StringView("item"))
            return m_model->Data(index, modelrole::kDisplay).ToText();
        if (path.Size() > 5 && path.SubStr(0, 5) == core::StringView("item."))
        {
            const core::StringView name = path.SubStr(5, path.Size() - 5);
            const u64 columns = m_model->ColumnCount();
            // Searches the headers by name on each call, and the first match is used. The second
            // bound keeps the column number within i32.
            for (u64 c = 0; c < columns && c < 0x7fffffffu; ++c)
                if (m_model->HeaderText(static_cast<i32>(c)).View() == name)
                    return m_model->Data(m_model->Index(index.row, static_cast<i32>(c), m_model->Parent(index)),
                                         modelrole::kDisplay)
                        .ToText();
        }
        return core::WideString();
    }

    // ---- accessibility ----

    void ItemView::GetAccessibleRows(core::Array<i32>& out)
    {
        // Lists the rows to expose to accessibility tools: the realised ones, as many again on
        // each side, the current row and some of the selected ones. A long list is thus not
        // exposed row by row.
        const i32 n = GetRowCount();
        if (n < 1)
            return;
        i32 lo = -1, hi = -1;
        for (const core::Ref<ItemRow>& row : m_activeRows)
        {
            const i32 r = row->GetRow();
            if (r < 0)
                continue;
            lo = lo < 0 || r < lo ? r : lo;
            hi = r > hi ? r : hi;
        }
        // Nothing is realised yet, so the window is built around the current row, or row 0 without
        // one.
        if (lo < 0)
        {
            const i32 current = GetCurrentRow();
            lo = hi = current > 0 ? current : 0;
        }
        // With rows 20 to 29 realised out of 100, span is 10 and the window runs from 10 to 39.
        // The 64-bit sums keep it from overflowing at the ends of the row range.
        const i32 span = hi - lo + 1 > 1 ? hi - lo + 1 : 1;
        const i64 from = static_cast<i64>(lo) - span > 0 ? static_cast<i64>(lo) - span : 0;
        const i64 to = static_cast<i64>(hi) + span < n - 1 ? static_cast<i64>(hi) + span : n - 1;
        core::Array<i32> rows;
        for (i64 r = from; r <= to; ++r)
            rows.PushBack(static_cast<i32>(r));
        const i32 current = GetCurrentRow();
        if (current >= 0)
            rows.PushBack(current);
        usize taken = 0;
        // Keys without a present row do not use up the limit, as only rows that are added count.
        for (const auto& entry : m_selection)
        {
            if (taken >= kMaxAccessibleSelected)
                break;
            const i32 r = FindRowByKey(entry.key);
            if (r < 0)
                continue;
            rows.PushBack(r);
            ++taken;
        }
        // The current and selected rows may lie inside the window. Sorting puts equal numbers side
        // by side, so comparing neighbours is enough to drop them, and the result is in row order.
        std::sort(rows.begin(), rows.end());
        for (usize i = 0; i < rows.Size(); ++i)
            if (i == 0 || rows[i] != rows[i - 1])
                out.PushBack(rows[i]);
    }

    i32 ItemView::GetAccessibleRowId(i32 row)
    {
        const i64 key = GetRowKey(row);
        if (key == -1)
            return 0;
        // The id belongs to the key, not to the row number, so a row keeps its id when others are
        // inserted above it. Numbers are not given out twice; 0 means that there is no id.
        if (const i32* id = m_accessIdOfKey.Find(key))
            return *id;
        // Numbers stay below bit 31 so a row id keeps its view number above them.
        if (m_nextAccessId == 0x7fffffff)
            return 0;
        const i32 id = m_nextAccessId++;
        m_accessIdOfKey.InsertOrAssign(key, id);
        m_accessKeyOfId.InsertOrAssign(id, key);
        return id;
    }

    i32 ItemView::FindRowByAccessibleId(i32 id)
    {
        // An id that was never given out and one whose row has since been removed both give -1.
        const i64* key = m_accessKeyOfId.Find(id);
        return key != nullptr ? FindRowByKey(*key) : -1;
    }

    void ItemView::SelectFromAccessibility(i32 row)
    {
        core::Ref<ItemView> hold = paint::Hold(this);
        Focus();
        // An unselectable row is still scrolled into view and the view still takes focus; just the
        // selection and its event are left out.
        if (IsRowSelectable(row))
        {
            SelectOnly(row);
            static_cast<void>(FireSelectionChanged());
        }
        ScrollToRow(row, ScrollAlign::Nearest);
    }

    void ItemView::DescribeType(core::TypeBuilder<ItemView>& type)
    {
        type.Base<UIWidget>();
        GuiProperty<&ItemView::GetItems, &ItemView::SetItems>(type, "items").Attribute("css", core::WideString("items"));
        ScriptMethod<&ItemView::SetModel>(type, "setModel");
        GuiProperty<&ItemView::GetRowHeight, &ItemView::SetRowHeight>(type, "rowHeight")
            .Attribute("css", core::WideString("row-height"));
        GuiProperty<&ItemView::GetEstimatedRowHeight, &ItemView::SetEstimatedRowHeight>(type, "estimatedRowHeight")
            .Attribute("css", core::WideString("estimated-row-height"));
        // Reads through SelectedOf because the getter records a dependency and is not const, while
        // the property hands over a const view.
        GuiProperty<&SelectedOf, &ItemView::SetSelected>(type, "selected")
            .Attribute("css", core::WideString("selected"))
            .Attribute("twoWay", true);
        GuiProperty<&ItemView::GetSelectionModeText, &ItemView::SetSelectionModeText>(type, "selectionMode")
            .Attribute("css", core::WideString("selection-mode"));
        GuiProperty<&ItemView::GetRowTypeColumn, &ItemView::SetRowTypeColumn>(type, "rowTypeColumn")
            .Attribute("css", core::WideString("row-type-column"));
        GuiProperty<&ItemView::GetLayoutText, &ItemView::SetLayoutText>(type, "layout").Attribute("css", core::WideString("layout"));
        GuiProperty<&ItemView::GetCellWidth, &ItemView::SetCellWidth>(type, "cellWidth").Attribute("css", core::WideString("cell-width"));
        GuiProperty<&ItemView::GetCellHeight, &ItemView::SetCellHeight>(type, "cellHeight")
            .Attribute("css", core::WideString("cell-height"));
        ScriptMethod<&ItemView::BeginEdit>(type, "beginEdit");
        ScriptMethod<&ItemView::SelectAll>(type, "selectAll");
        ScriptMethod<&ItemView::ClearSelection>(type, "clearSelection");
        AddOfMethod(type);
    }

    // ---- list view ----

    ListView::ListView()
    {
        SetTag("listview");
        ScopedStyleApply apply(this);
        SetTextColor(core::Color(0.88f, 0.9f, 0.94f, 1.0f));
    }

    core::Ref<UIWidget> ListView::CreateCell()
    {
        // Makes the cell used when no row factory is set. All these cells are alike, so any of
        // them can be recycled for any row of the same kind.
        core::Ref<Label> label = MakeChild<Label>(*this);
        label->SetTag("listcell");
        {
            ScopedStyleApply apply(label.Get());
            label->SetTextAlignment(3, 1);
            label->SetPadding({8.0f, 0.0f, 8.0f, 0.0f});
            // With pointer events off, a press on the text reaches the row itself, whose handlers
            // pass it on for selection and dragging.
            label->SetPointerEvents(false);
        }
        return core::Ref<UIWidget>(label.Get());
    }

    void ListView::UpdateCell(UIWidget* cell, i32, const ModelIndex& index)
    {
        // Runs when no row binder is set. A factory given without a binder may have made a cell
        // that is not a Label; such a cell is left as it is.
        Label* label = core::Cast<Label>(static_cast<core::Object*>(cell));
        ListModel* model = GetModel();
        if (label != nullptr && model != nullptr)
            label->SetText(model->Data(index, modelrole::kDisplay).ToText().View());
    }

    void ListView::DescribeType(core::TypeBuilder<ListView>& type)
    {
        type.Base<ItemView>().TypeAttribute("accessRole", core::WideString("list"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<ListView>());
    }
} // namespace gui

namespace core
{
    GUI_TYPE_RECORD(TemplateRowContent, gui::UIWidget)
} // namespace core
