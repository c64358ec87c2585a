#pragma once
// The collection widgets: list boxes, combo boxes and the model-driven item views, with the type-ahead
// search and row visitors the item views share. The item views are still skeletons: each has its base,
// its style tag and its reflected record.

#include "Core/Function.h"
#include "Fonts/TextBlock.h"
#include "Gui/Node.h"
#include "Gui/Observable.h"
#include "Gui/Widgets/Menus.h"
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

    // A vertical list of text rows with one selected row; the rows are its own children (held by
    // the children list, not by m_items). Raises no event of its own: owners listen through the
    // selection and activation callbacks.
    class ListBox : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ListBox, "rtti::gui")
        ListBox();

        // Appends a row with the list's text style, selection colour and "selection" part style.
        void AddItem(core::StringView text);
        // Removes every child and the selection, calling nothing.
        void Clear();
        // Clear, then one row per part of the item-list text.
        void SetItems(core::StringView text);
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
    };

    // One choice out of a list of texts, with a drop-down list box as its popup; Up and Down step,
    // a typed character jumps to the next choice it begins. A user's change raises "change".
    class ComboBox : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ComboBox, "rtti::gui")
        ComboBox();
        ~ComboBox() override;

        // Replaces the choices; a selection is dropped silently (no callback, no "change").
        void SetItems(core::StringView text);
        void AddItem(core::StringView text);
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

    // Base of the model-driven item views.
    class ItemView : public UIWidget
    {
        CORE_REFLECTED_OBJECT(ItemView, "rtti::gui")
    };

    // A model-driven list.
    class ListView : public ItemView
    {
        CORE_REFLECTED_OBJECT(ListView, "rtti::gui")
        ListView();
    };

    // A model-driven tree.
    class TreeView : public ItemView
    {
        CORE_REFLECTED_OBJECT(TreeView, "rtti::gui")
        TreeView();
    };

    // A model-driven table.
    class TableView : public ItemView
    {
        CORE_REFLECTED_OBJECT(TableView, "rtti::gui")
        TableView();
    };

    // A markup item of a tree view.
    class TreeItem : public UIWidget
    {
        CORE_REFLECTED_OBJECT(TreeItem, "rtti::gui")
        TreeItem();
    };

    // A markup row of a table view.
    class TableItem : public UIWidget
    {
        CORE_REFLECTED_OBJECT(TableItem, "rtti::gui")
        TableItem();
    };

    // One realised row of an item view.
    class ItemRow : public UIWidget
    {
    public:
        const core::TypeInfo* GetType() const override;
        explicit ItemRow(ItemView* owner) : m_owner(owner) {}
        ItemView* GetOwner() const { return m_owner; }
        // Asks the view to bind the row to its data again before it is next shown.
        bool NeedsRebind() const { return m_needsRebind; }
        void SetNeedsRebind(bool rebind) { m_needsRebind = rebind; }

    private:
        ItemView* m_owner; // not counted: the owner holds this object
        bool m_needsRebind = false;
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
} // namespace gui

namespace core
{
    template <>
    const TypeInfo* TypeInfoOf<gui::ItemRow>();
    template <>
    const TypeInfo* TypeInfoOf<gui::ListBoxItem>();
} // namespace core
