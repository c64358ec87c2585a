#pragma once
// The collection widgets: list boxes, combo boxes and the model-driven item views, with the type-ahead
// search and row visitors the item views share.

#include "Core/Function.h"
#include "Core/WeakRef.h"
#include "Fonts/TextBlock.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/Node.h"
#include "Gui/Observable.h"
#include "Gui/Widgets/Menus.h"
#include "Gui/Widgets/Models.h"
#include "Gui/Widgets/RowMetrics.h"
#include "Gui/Widgets/TextWidgets.h"

namespace gui
{
    class ItemView;
    class ListModel;

    // Cuts an item-list text at every "|" and trims blanks (space, 9 to 13) around each part; a
    // trailing "|" adds no row, "|" alone is one empty row. The views point into text.
    core::Array<core::StringView> SplitItemList(core::StringView text);

    // One row of a list box: a label that paints a selection box behind its text when selected.
    class ListBoxItem : public Label
    {
    public:
        const core::TypeInfo* GetType() const override;
        ListBoxItem();

        i32 GetIndex() const { return m_index; }
        void SetIndex(i32 index) { m_index = index; }
        bool IsSelected() const { return m_selected; }
        void SetSelected(bool selected);
        void SetSelectionColor(const core::Color& color);
        const core::Color& GetSelectionColor() const { return m_selectionColor; }
        // Copies the part's box and opacity.
        void SetSelectionStyle(const PartStyle& part);
        void SetOnClick(core::Function<void(i32)> onClick) { m_onClick = static_cast<core::Function<void(i32)>&&>(onClick); }

        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        void OnClick(GuiEvent* event) override;

    private:
        i32 m_index = -1;
        bool m_selected = false;
        core::Color m_selectionColor{0.24f, 0.4f, 0.62f, 1.0f};
        PartStyle m_selectionStyle;
        core::Function<void(i32)> m_onClick;
    };

    // Whether a running script's GUI has room for `rows` more list rows (nodes) than `share`
    // holds; true outside a script call; past the room, one warning for the GUI and false.
    bool ScriptRowsFit(ScriptShare& share, u64 rows);

    // A vertical list of text rows with one selected row; the rows are its own children (held by
    // the children list, not by m_items). Raises no event of its own: owners listen through the
    // selection and activation callbacks.
    class ListBox : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ListBox, "rtti::gui")
        ListBox();

        // Rows at most: each is a subtree of nodes (a list view shows any number of rows).
        static constexpr i32 kMaxItems = 10000;

        // Appends a row with the list's text style, selection colour and "selection" part style;
        // false (nothing added, one warning for the list) when it holds kMaxItems rows.
        bool AddItem(core::StringView text);
        // Removes every child and the selection, calling nothing.
        void Clear();
        // Clear, then one row per part of the item-list text; a text of more than kMaxItems rows
        // changes nothing and answers OutOfMemory (one warning for the list). A script's rows
        // count as nodes against its GUI's Gui::kMaxScriptNodes: past them, OutOfMemory too.
        core::ErrorCode SetItems(core::StringView text);
        // The row texts joined with "|".
        core::WideString GetItems();
        // Empty past the end.
        core::StringView GetItemText(i32 index);
        i32 GetItemCount() const { return static_cast<i32>(m_items.Size()); }
        i32 GetSelectedIndex() const { return m_selectedIndex; }
        f32 GetRowHeight() const { return m_rowHeight; }
        // At least 1; every row takes it.
        void SetRowHeight(f32 height);
        // -1 deselects; out of range or unchanged does nothing; selecting scrolls the row into view
        // and calls the selection callback.
        void SetSelectedIndex(i32 index);
        void SetOnSelectionChanged(core::Function<void(i32)> f) { m_onSelectionChanged = static_cast<core::Function<void(i32)>&&>(f); }
        void SetOnActivate(core::Function<void(i32)> f) { m_onActivate = static_cast<core::Function<void(i32)>&&>(f); }
        // Scrolls the least distance that shows the whole row.
        void ScrollToRow(i32 index);
        ListBoxItem* GetItem(i32 index) const { return index >= 0 && index < GetItemCount() ? m_items[usize(index)] : nullptr; }
        void SetBackgroundColor(const core::Color& color);
        void SetSelectionColor(const core::Color& color) { m_selectionColor = color; }
        // Rows whose number was rewritten since the list was made (work a change of children cost).
        u64 GetRowsRenumbered() const { return m_rowsRenumbered; }

        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        void OnChildrenChanged() override;
        void OnKeyDown(GuiEvent* event) override;
        bool OnActivate() override;
        void ListParts(core::Array<core::StringView>* out) override;
        void OnTextStyleChanged() override;
        void OnPartStyleChanged(core::StringView part) override;

    private:
        core::Array<ListBoxItem*> m_items; // not counted: the children list holds the rows
        f32 m_rowHeight = 24.0f;
        i32 m_selectedIndex = -1;
        core::Color m_backgroundColor{0.13f, 0.14f, 0.17f, 1.0f};
        core::Color m_selectionColor{0.24f, 0.4f, 0.62f, 1.0f};
        core::Function<void(i32)> m_onSelectionChanged;
        core::Function<void(i32)> m_onActivate;
        u64 m_rowsRenumbered = 0;
        bool m_appending = false;
        bool m_warnedFull = false;
        // The rows a script's items hold against its GUI's script nodes.
        ScriptShare m_scriptRows;
    };

    // One choice out of a list of texts, with a drop-down list box as its popup; Up and Down step,
    // a typed character jumps to the next choice it begins. A user's change raises "change".
    class ComboBox : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ComboBox, "rtti::gui")
        ComboBox();
        ~ComboBox() override;

        // Replaces the choices; a selection is dropped silently (no callback, no "change"). More
        // than ListBox::kMaxItems choices change nothing and answer OutOfMemory (one warning); a
        // script's choices count as its list's rows do.
        core::ErrorCode SetItems(core::StringView text);
        // False (nothing added) when the box holds ListBox::kMaxItems choices.
        bool AddItem(core::StringView text);
        // The choices joined with "|".
        core::WideString GetItems() const;
        // Programmatic: calls the selection callback but sends no "change".
        void SetSelected(i32 index);
        // SetSelected, then "change" when the choice changed.
        void SelectByUser(i32 index);
        // SelectByUser, then closes the drop-down list; whether it was open.
        bool SelectAndClose(i32 index);
        // Records a dependency on the choice.
        i32 GetSelected();
        i32 GetSelectedUntracked() const { return m_selectedIndex; }
        core::StringView GetSelectedText() const;
        core::StringView GetPlaceholder() const { return m_placeholder.View(); }
        void SetPlaceholder(core::StringView text);
        void SetPlaceholderColor(const core::Color& color);
        void SetPopupRowHeight(f32 height) { m_popupRowHeight = height; }
        i32 GetItemCount() const { return static_cast<i32>(m_items.Size()); }
        void SetOnSelectionChanged(core::Function<void(i32)> f) { m_onSelectionChanged = static_cast<core::Function<void(i32)>&&>(f); }
        // Opens the drop-down list below the box, as wide as it; needs a context and choices.
        void OpenPopup();
        bool ClosePopup();
        bool IsPopupOpen();
        // Makes the drop-down list on first use.
        void EnsurePopupList();
        // The drop-down list; null before the first opening.
        ListBox* GetPopupList() const { return m_popupList.Get(); }
        fonts::TextBlock& GetTextBlock() { return m_textBlock; }
        Observable& GetSelectedObservable() { return m_selectedSignal; }

        Float2 MeasureContent(Float2 available) override;
        f32 GetBaseline(Float2 size) override;
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        bool WantsTextInput() override;
        void OnClick(GuiEvent* event) override;
        void OnKeyDown(GuiEvent* event) override;
        void OnTextInput(GuiEvent* event) override;
        bool OnActivate() override;
        void OnTextStyleChanged() override;

    private:
        void UpdateShownText();

        core::Array<core::WideString> m_items;
        fonts::TextBlock m_textBlock;
        core::Ref<ListBox> m_popupList;
        bool m_warnedFull = false;
        // The rows a script's items hold against its GUI's script nodes.
        ScriptShare m_scriptRows;
        i32 m_selectedIndex = -1;
        f32 m_popupRowHeight = 24.0f;
        f32 m_popupMaxHeight = 160.0f;
        core::Color m_backgroundColor{0.18f, 0.2f, 0.25f, 1.0f};
        core::Color m_arrowColor{0.75f, 0.8f, 0.86f, 1.0f};
        core::Color m_placeholderColor{0.55f, 0.58f, 0.62f, 1.0f};
        core::WideString m_placeholder;
        core::Function<void(i32)> m_onSelectionChanged;
        Observable m_selectedSignal;
    };

    class ItemRow;

    // One row element of an item view, a child of the view holding the row's content widget (the
    // cell). Idle rows are hidden with row and key -1; the view hands them out again.
    class ItemRow : public UIWidget
    {
    public:
        const core::TypeInfo* GetType() const override;
        // Takes the view's row tag ("itemrow" without a view).
        explicit ItemRow(ItemView* owner);
        // The view, or null once it is gone (the row may be held past it).
        ItemView* GetOwner() const { return m_owner.Get(); }
        // Asks the view to bind the row to its data again before it is next shown.
        bool NeedsRebind() const { return m_needsRebind; }
        void SetNeedsRebind(bool rebind) { m_needsRebind = rebind; }
        UIWidget* GetCell() const { return m_cell.Get(); }
        void SetCell(core::Ref<UIWidget> cell);
        i32 GetRow() const { return m_row; }
        void SetRow(i32 row) { m_row = row; }
        i64 GetKey() const { return m_key; }
        void SetKey(i64 key) { m_key = key; }
        i32 GetKind() const { return m_kind; }
        void SetKind(i32 kind) { m_kind = kind; }
        bool IsClaimed() const { return m_claimed; }
        void SetClaimed(bool claimed) { m_claimed = claimed; }
        bool IsSelected() const { return m_selected; }
        // A change restyles the row (":selected") and draws it again.
        void SetSelected(bool selected);
        // The row or something below it still waits for its style.
        bool NeedsStyle();

        void Layout() override;
        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        void OnMouseDown(GuiEvent* event) override;
        void OnClick(GuiEvent* event) override;
        void OnTextStyleChanged() override;
        u32 GetWidgetStateFlags(bool forSelectors) override;

    private:
        core::WeakRef<ItemView> m_owner;
        core::Ref<UIWidget> m_cell;
        i32 m_row = -1;
        i64 m_key = -1;
        i32 m_kind = 0;
        bool m_selected = false;
        bool m_needsRebind = true;
        bool m_claimed = false;
    };

    // The content of a row built from a markup template; keeps the attributes that name the row
    // ("{{item}}", "{{index}}") to fill them again for each row. Lays its children over its box.
    class TemplateRowContent : public UIWidget
    {
    public:
        const core::TypeInfo* GetType() const override;
        TemplateRowContent();
        core::Array<TemplateBinding>& GetBindings() { return m_bindings; }
        void Layout() override;
        // Holds `nodes` and the template's `bytes` against the ledger of the script whose markup
        // gave the template, until the row dies.
        void ChargeRow(ScriptRowLedger* ledger, u64 nodes, u64 bytes);

    private:
        core::Array<TemplateBinding> m_bindings;
        ScriptShare m_scriptShare;
    };

    // What the type-ahead search and the row visitors ask of an item view.
    class ItemViewRows
    {
    public:
        virtual ~ItemViewRows() = default;
        virtual i32 GetViewRowCount() = 0;
        // The model the rows come from; null for none.
        virtual ListModel* GetViewModel() = 0;
        virtual ModelIndex GetRowModelIndex(i32 row) = 0;
        // The row's display text (the model's Display value as text).
        virtual core::WideString GetRowDisplayText(i32 row) = 0;
        // The row widgets the view holds, then the spare ones it keeps for each row kind.
        virtual core::Span<const core::Ref<ItemRow>> GetRowWidgets() = 0;
        virtual usize GetSpareRowKindCount() = 0;
        virtual core::Span<const core::Ref<ItemRow>> GetSpareRowWidgets(usize kind) = 0;
    };

    // Within the row count and, with a model, selectable by it.
    bool IsViewRowSelectable(ItemViewRows& view, i32 row);

    // The prefix typed into an item view and the row it finds; a pause over one second starts anew.
    class ItemViewTypeAhead
    {
    public:
        // As the menus' type-ahead, over the view's rows; rows that cannot be selected never match.
        // -1 when nothing matches.
        i32 Find(core::StringView text, f32 time, i32 rowCount, i32 currentRow, ItemViewRows& view);
        core::StringView GetBuffer() const { return m_buffer.Buffer(); }

    private:
        TypeAheadBuffer m_buffer;
    };

    // The row visitors: each touches the held row widgets, then the spare ones.
    void InvalidateRowLayouts(ItemViewRows& view);
    void DetachRowWidgets(ItemViewRows& view);
    void MarkRowsForRebind(ItemViewRows& view);
    void ApplyTextStyleToRows(ItemViewRows& view, UINode* source, bool withColor);
    // How a tree-like view places one of its rows, for accessibility.
    struct ItemRowOutline
    {
        u32 depth = 0;
        // Position among the parent's children, and their count.
        i32 indexInParent = 0;
        i32 siblingCount = 0;
        bool hasChildren = false;
        bool expanded = false;
    };

    // Base of the model-driven item views: shows the rows of a ListModel, names each by its model
    // key, realises only the rows touching the viewport (plus one above and below) as ItemRow
    // children, parks the others in pools per row kind, measures variable heights lazily, and keeps
    // the row at the top edge still while heights or rows above it change. Lays rows out as a list
    // or as a grid of equal cells. Selection is a set of keys; one shared TextField edits cells.
    // A derived view supplies the row content and may map view rows to model indices its own way.
    class ItemView : public UIWidget, public ItemViewRows
    {
        CORE_REFLECTED_OBJECT(ItemView, "rtti::gui")
        ItemView();
        ~ItemView() override;

        // ---- what a derived view overrides ----
        // The model's top-level row count (0 without a model); a tree gives its visible rows.
        virtual i32 GetRowCount();
        // Index(row, 0, root); the invalid index without a model.
        virtual ModelIndex GetModelIndex(i32 row);
        // The model's key of the row; -1 for a negative row or no model.
        virtual i64 GetRowKey(i32 row);
        // The row that now shows key; -1 when none.
        virtual i32 FindRowByKey(i64 key);
        // False when view rows are not the model's top-level rows: every notification then resets.
        virtual bool HasFlatRows() { return true; }
        // The content widget of a new row (used while no row factory is set); none here.
        virtual core::Ref<UIWidget> CreateCell() { return core::Ref<UIWidget>(); }
        // Shows the index in a cell made by CreateCell; nothing here.
        virtual void UpdateCell(UIWidget*, i32, const ModelIndex&) {}
        // Height kept free above the rows (a header).
        virtual f32 GetHeaderHeight() { return 0.0f; }
        // Width of the rows, at least the viewport's.
        virtual f32 GetContentWidth(f32 viewportWidth) { return viewportWidth; }
        // Rebuilds the derived view's own row state; first thing on a model reset.
        virtual void OnRowsReset() {}
        // A view whose rows are not flat takes the model rows [first, first + count) under parent
        // out of its own rows (and calls SpliceRows for them); false when it cannot tell which of
        // its rows went, and the rows are built again.
        virtual bool RemoveModelRows(const ModelIndex& parent, i32 first, i32 count);
        // After every layout pass and scroll (headers follow the view here).
        virtual void OnViewportChanged() {}
        // May take a key before the list navigation does.
        virtual bool HandleNavigationKey(i32 key, u32 modifiers);
        // Where the editor of a cell goes, in the row's coordinates: the row's content box.
        virtual Rect GetEditorRect(ItemRow* row, i32 column);
        // The Display text of the row; empty without a model.
        virtual core::WideString GetRowText(i32 row);
        // The element tag of the row elements.
        virtual core::StringView GetRowTag() { return "itemrow"; }
        // A tree's place of a row; false for flat views.
        virtual bool GetRowOutline(i32 row, ItemRowOutline* out);
        // Opens or closes a tree row; false when the view has no such rows.
        virtual bool SetRowExpanded(i32 row, bool expanded);

        // ---- model ----
        // Switches the model (not owned; null detaches): selection, anchor and scroll start anew.
        void AttachModel(ListModel* model);
        // Keeps the object alive and attaches the ListModel in it (empty detaches); the script
        // method "setModel".
        void SetModel(core::Ref<ListModel> model);
        ListModel* GetModel() const { return m_model; }
        // The "items" property: the owned text model's rows joined with "|"; setting makes the
        // owned model on first use, gives it the parts and attaches it. From a script the rows
        // count against the GUI's script model rows: past that cap, OutOfMemory and no change.
        core::ErrorCode SetItems(core::StringView text);
        core::WideString GetItems() const;

        // ---- row functions ----
        using RowKindFunction = core::Function<i32(const ModelIndex&)>;
        using RowFactoryFunction = core::Function<core::Ref<UIWidget>(i32)>;
        using RowBinderFunction = core::Function<void(UIWidget*, const ModelIndex&)>;
        // Installs the three at once (empty ones fall back to kind 0, CreateCell, UpdateCell) and
        // drops every row element, since rows made by other functions cannot be reused.
        void SetRowFunctions(RowKindFunction kind, RowFactoryFunction factory, RowBinderFunction binder);
        i32 GetRowKind(i32 row);

        // ---- rows and layout ----
        // The rows realised by the last pass, in row order.
        const core::Array<core::Ref<ItemRow>>& GetActiveRows() const { return m_activeRows; }
        ItemRow* FindActiveRow(i32 row) const;
        // For views whose row mapping changed (a tree after opening a row): heights, binds and
        // selection start again, laid out at once when the view has a height.
        void RefreshRows();
        // For views whose rows changed in one place (a tree opening or closing a row): removed
        // rows at first go, then inserted rows arrive there; the other rows keep their heights and
        // the removed keys leave the selection.
        void SpliceRows(i32 first, i32 removed, i32 inserted, core::Span<const i64> removedKeys);
        void ScrollToRow(i32 row, ScrollAlign align);
        // Row geometry in content coordinates (before scrolling); a negative row counts as 0.
        Rect GetRowRect(i32 row);
        f32 GetRowTop(i32 row);
        f32 GetRowExtent(i32 row);
        f32 GetContentHeight();
        i32 GetColumnsPerRow();
        f32 GetRowLeft(const Rect& content, f32 width);
        // The row element for a view row in this pass: the active one with its key and kind, an
        // idle one of the kind, or a new one.
        ItemRow* AcquireRow(i32 row, core::Array<core::Ref<ItemRow>>& claimed);
        // Commits an edit on the row, hides it and parks it in its kind's pool.
        void ReleaseRow(ItemRow* row);
        RowPool& FindRowPool(i32 kind) { return gui::FindRowPool(m_pools, kind); }
        // Detaches every active and idle row element.
        void ClearRows();
        void LayoutRows();
        void LayoutGrid();
        void UpdateScrollAnchor();
        void ClampScrollAnchor();
        f32 GetDefaultRowHeight() const { return m_rowHeight > 0.0f ? m_rowHeight : m_estimatedRowHeight; }
        const RowMetrics& GetRowMetrics() const { return m_metrics; }
        i32 GetScrollAnchorRow() const { return m_anchorRow; }
        f32 GetScrollAnchorOffset() const { return m_anchorOffset; }
        // Row elements made since construction (kept or not).
        u64 GetRowsCreated() const { return m_rowsCreated; }

        // ---- properties ----
        f32 GetRowHeight() const { return m_rowHeight; }
        void SetRowHeight(f32 height);
        f32 GetEstimatedRowHeight() const { return m_estimatedRowHeight; }
        void SetEstimatedRowHeight(f32 height);
        // "grid" or "list".
        core::WideString GetLayoutText() const;
        void SetLayoutText(core::StringView text);
        bool IsGridLayout() const { return m_gridLayout; }
        f32 GetCellWidth() const { return m_cellWidth; }
        void SetCellWidth(f32 width);
        f32 GetCellHeight() const { return m_cellHeight; }
        void SetCellHeight(f32 height);
        // The view's measured height becomes its header and rows.
        void SetFitContent(bool fit);
        // "multi" or "single".
        core::WideString GetSelectionModeText() const;
        void SetSelectionModeText(core::StringView text);
        bool IsMultiSelect() const { return m_multiSelect; }
        core::StringView GetRowTypeColumn() const { return m_rowTypeColumn.View(); }
        void SetRowTypeColumn(core::StringView column);

        // ---- selection ----
        bool IsKeySelected(i64 key) const;
        bool IsRowSelected(i32 row);
        bool IsRowSelectable(i32 row);
        i32 GetCurrentRow();
        i64 GetCurrentKey() const { return m_currentKey; }
        i64 GetAnchorKey() const { return m_anchorKey; }
        // The current row when its key is selected, else -1; records a dependency.
        i32 GetSelected();
        ModelIndex GetSelectedIndex();
        // The "selected" setter: selects only the row and scrolls to it; out of range clears.
        void SetSelected(i32 row);
        void SelectOnly(i32 row);
        void SelectRange(i32 row);
        void ToggleSelected(i32 row);
        // Multi mode only.
        void SelectAll();
        void ClearSelection();
        void SetSelectedKeys(core::Span<const i64> keys);
        // Appends the keys in the set's order.
        void GetSelectedKeys(core::Array<i64>& out) const;
        usize GetSelectedCount() const { return m_selection.Size(); }
        void NotifySelection();
        // The selection callback, then "change"; the dispatch's answer.
        bool FireSelectionChanged();
        // Drops selected, current and anchor keys that have no row; tells nobody.
        void PruneSelection();
        // Drops these keys (rows that went) from the selection, current and anchor; tells nobody.
        void ForgetKeys(core::Span<const i64> keys);
        // Keys the prunings and forgettings examined so far (the work a removal costs the selection).
        u64 GetSelectionPruneWork() const { return m_pruneWork; }
        // A click's selection with modifiers (1 Shift, 2 Ctrl); false for a row that cannot be selected.
        bool ClickRow(i32 row, u32 modifiers);
        // The activate callback, then "activate".
        bool ActivateRow(i32 row);
        // The row whose element holds the screen point, edges included; -1 when none.
        i32 RowAtPoint(Float2 screenPoint);
        void OnRowMouseDown(ItemRow* row, GuiEvent* event);
        void OnRowClick(ItemRow* row);
        Observable& GetSelectionObservable() { return m_selectionObservable; }

        // ---- drag and drop ----
        // The request the model is asked about for a query, with its effect and refusal text.
        ModelDropRequest ComputeDrop(const DropQuery& query, DropEffect* effect, core::WideString* reason);
        void SetDropIndicator(bool shown, i32 row, DropPosition position);
        // -1 while hidden.
        i32 GetDropIndicatorRow() const { return m_dropShown ? m_dropRow : -1; }
        DropPosition GetDropIndicatorPosition() const { return m_dropPosition; }
        const core::Array<u64>& GetDraggedKeys() const { return m_draggedKeys; }

        // ---- editing ----
        // Opens the shared editor over the cell; false for a missing row, a cell the model does
        // not let edit, a refusing callback or a running edit whose commit is refused.
        bool BeginEdit(i32 row, i32 column);
        // Commits (a refused commit keeps editing with "invalid" on the editor and answers false)
        // or cancels the running edit; true when no edit runs.
        bool EndEdit(bool commit);
        bool IsEditing() const { return m_editing; }
        i64 GetEditKey() const { return m_editKey; }
        i32 GetEditColumn() const { return m_editColumn; }
        // Null before the first edit.
        TextField* GetEditor() const { return m_editor.Get(); }

        // ---- templates ----
        // Appends a row template; from then on rows are built from templates. Rows built under a
        // script-made model count against its script's caps (else against those of a script whose
        // markup gave the template); past a cap no further row is built.
        bool AddTemplate(core::StringView type, core::StringView markup);
        void InstallTemplateRows();
        i32 GetTemplateCount() const { return static_cast<i32>(m_templates.Size()); }
        i32 GetTemplateRowKind(const ModelIndex& index);
        core::Ref<UIWidget> CreateTemplateRow(i32 kind);
        void BindTemplateRow(UIWidget* cell, const ModelIndex& index);
        // A placeholder's text for a row: "index", "item", "item.<column header>"; else empty.
        core::WideString GetItemText(const ModelIndex& index, core::StringView path);

        // ---- accessibility ----
        // The realised rows widened by their own span on each side, the current row and up to 50
        // selected rows, ascending and without repeats.
        void GetAccessibleRows(core::Array<i32>& out);
        // The number of the row's key, handed out on first sight and kept for the view's life; 0
        // for a row without a key.
        i32 GetAccessibleRowId(i32 row);
        // The row that now holds the numbered key; -1 when none.
        i32 FindRowByAccessibleId(i32 id);
        void SelectFromAccessibility(i32 row);
        // The view's number among the item views of its Gui (0 until given) and the hashes of the
        // row records last sent, by row id.
        u32 GetAccessibilityViewNumber() const { return m_accessViewNumber; }
        void SetAccessibilityViewNumber(u32 number) { m_accessViewNumber = number; }
        core::HashMap<u64, u64>& GetAccessibilityRowHashes() { return m_accessRowHashes; }

        // ---- code callbacks ----
        void SetOnSelectionChanged(core::Function<void(const ModelIndex&)> f) { m_onSelectionChanged = static_cast<decltype(m_onSelectionChanged)&&>(f); }
        void SetOnActivate(core::Function<void(const ModelIndex&)> f) { m_onActivate = static_cast<decltype(m_onActivate)&&>(f); }
        void SetOnDragStart(core::Function<void(DragData&, core::Span<const u64>)> f) { m_onDragStart = static_cast<decltype(m_onDragStart)&&>(f); }
        void SetCanBeginEdit(core::Function<bool(const ModelIndex&)> f) { m_canBeginEdit = static_cast<decltype(m_canBeginEdit)&&>(f); }
        void SetValidateEdit(core::Function<bool(const ModelIndex&, core::StringView)> f) { m_validateEdit = static_cast<decltype(m_validateEdit)&&>(f); }
        void SetOnEditCancelled(core::Function<void(const ModelIndex&)> f) { m_onEditCancelled = static_cast<decltype(m_onEditCancelled)&&>(f); }

        // ---- ItemViewRows ----
        i32 GetViewRowCount() override { return GetRowCount(); }
        ListModel* GetViewModel() override { return m_model; }
        ModelIndex GetRowModelIndex(i32 row) override { return GetModelIndex(row); }
        core::WideString GetRowDisplayText(i32 row) override { return GetRowText(row); }
        core::Span<const core::Ref<ItemRow>> GetRowWidgets() override { return m_activeRows.AsSpan(); }
        usize GetSpareRowKindCount() override { return m_pools.Size(); }
        core::Span<const core::Ref<ItemRow>> GetSpareRowWidgets(usize kind) override { return m_pools[kind].idle.AsSpan(); }

        // ---- node operations ----
        Float2 MeasureContent(Float2 available) override;
        void Layout() override;
        void OnScrolled() override;
        void OnTextStyleChanged() override;
        void OnPartStyleChanged(core::StringView part) override;
        void ListParts(core::Array<core::StringView>* out) override;
        bool ApplyMarkupTemplate(core::StringView typeText, core::StringView markupText) override;
        bool WantsTextInput() override;
        void OnKeyDown(GuiEvent* event) override;
        bool OnActivate() override;
        void OnTextInput(GuiEvent* event) override;
        void OnContextMenu(GuiEvent* event) override;
        void DrawOverlay(GuiCanvas* canvas) override;
        bool OnDragStart(DragRequest* request) override;
        void OnDragQuery(DropQuery* query) override;
        void OnDragLeave(DragEvent* event) override;
        void OnDrop(DragEvent* event) override;
        void OnDragEnd(DragEndInfo* info, DragEvent* event) override;

    protected:
        // Withdraws from the model without resetting rows or scrolling: for derived destructors
        // that release a model they own before this base is destroyed.
        void ReleaseModel();
        // Stores the layout-affecting row state again for n rows of the default height.
        void ResetMetrics();
        void MarkAllRowsForRebind();
        void HandleModelReset();
        // The rows built again; a removal prunes the keys its model names, anything else the whole selection.
        void HandleRowsRebuilt(bool removal);
        // The keys the model names for the removal being told forgotten; without them, the whole selection pruned.
        void PruneRemovedKeys();

    private:
        struct Listener final : ListModelObserver
        {
            ItemView* view = nullptr;
            void OnModelReset() override;
            void OnRowsInserted(const ModelIndex& parent, i32 first, i32 count) override;
            void OnRowsRemoved(const ModelIndex& parent, i32 first, i32 count) override;
            void OnRowsMoved(const ModelIndex& parent, i32 first, i32 count, i32 destination) override;
            void OnDataChanged(const ModelIndex& parent, i32 first, i32 count) override;
        };
        struct RowTemplate
        {
            core::WideString type;
            core::WideString markup;
            // The nodes a row of it takes (its row and content with the built tree), known once
            // one was built.
            u64 nodes = 0;
        };
        // Whether a row of the template still fits the template's script caps (none: always);
        // the first refusal says so.
        bool TemplateRowFits(const RowTemplate& rowTemplate) const;
        // The ledger template rows count against: a script-made model's (whoever wrote the
        // template), else that of the script whose markup gave a template; null when neither.
        ScriptRowLedger* TemplateRowLedger() const;

        void ReleaseUnclaimed(core::Array<core::Ref<ItemRow>>& claimed, bool keepOthersActive);
        void KeepWantedRows(i32 first, i32 last);
        void EnsureEditor();
        void OnEditorBlur();

        Listener m_listener;
        ListModel* m_model = nullptr; // not owned
        core::Ref<ListModel> m_modelRef;
        core::Ref<ListItemModel> m_ownedModel;
        RowKindFunction m_rowKind;
        RowFactoryFunction m_rowFactory;
        RowBinderFunction m_rowBinder;
        core::Array<RowTemplate> m_templates;
        // The ledger of the script whose markup gave a template: its rows count there as they
        // are made. A layout that met the cap realises no further rows.
        core::Ref<ScriptRowLedger> m_templateLedger;
        bool m_rowsCapped = false;
        core::WideString m_rowTypeColumn;
        Observable m_selectionObservable;
        core::Array<u64> m_draggedKeys;
        i32 m_pendingClickRow = -1;
        bool m_dropShown = false;
        i32 m_dropRow = -1;
        DropPosition m_dropPosition = DropPosition::After;
        ModelDropRequest m_pendingDrop;
        RowMetrics m_metrics;
        core::Array<core::Ref<ItemRow>> m_activeRows;
        core::HashMap<i64, i32> m_accessIdOfKey;
        core::HashMap<i32, i64> m_accessKeyOfId;
        i32 m_nextAccessId = 1;
        u32 m_accessViewNumber = 0;
        core::HashMap<u64, u64> m_accessRowHashes;
        core::Array<RowPool> m_pools;
        core::HashMap<i64, u8> m_selection;
        u64 m_pruneWork = 0;
        i64 m_currentKey = -1;
        i64 m_anchorKey = -1;
        bool m_multiSelect = false;
        core::Function<void(const ModelIndex&)> m_onSelectionChanged;
        core::Function<void(const ModelIndex&)> m_onActivate;
        f32 m_rowHeight = 24.0f;
        f32 m_estimatedRowHeight = 24.0f;
        bool m_fitContent = false;
        bool m_gridLayout = false;
        core::Function<void(DragData&, core::Span<const u64>)> m_onDragStart;
        f32 m_cellWidth = 96.0f;
        f32 m_cellHeight = 96.0f;
        i32 m_anchorRow = 0;
        f32 m_anchorOffset = 0.0f;
        bool m_inLayout = false;
        bool m_measurePending = false;
        ItemViewTypeAhead m_typeAhead;
        core::Ref<TextField> m_editor;
        bool m_editing = false;
        i64 m_editKey = -1;
        i32 m_editColumn = 0;
        core::Function<bool(const ModelIndex&)> m_canBeginEdit;
        core::Function<bool(const ModelIndex&, core::StringView)> m_validateEdit;
        core::Function<void(const ModelIndex&)> m_onEditCancelled;
        u64 m_rowsCreated = 0;
    };

    // The one-column list: each row shows the Display text of a top-level model row in a label
    // ("listcell") inside a "listviewrow" element.
    class ListView : public ItemView
    {
        CORE_REFLECTED_OBJECT(ListView, "rtti::gui")
        ListView();

        core::Ref<UIWidget> CreateCell() override;
        void UpdateCell(UIWidget* cell, i32 row, const ModelIndex& index) override;
        core::StringView GetRowTag() override { return "listviewrow"; }
    };
} // namespace gui

namespace core
{
    template <>
    const TypeInfo* TypeInfoOf<gui::ItemRow>();
    template <>
    const TypeInfo* TypeInfoOf<gui::ListBoxItem>();
    template <>
    const TypeInfo* TypeInfoOf<gui::TemplateRowContent>();
} // namespace core
