#pragma once
// The table view: rows of text cells under a header of column titles that sorts on a click and
// resizes a column by its trailing edge, with its text forms and arithmetic: column widths as
// words ("120px 30% auto"), their distribution over the available width, the cells of a markup row
// ("12|-3|4.5|x") and the order a header click sorts by.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Function.h"
#include "Core/Text/String.h"
#include "Gui/GuiTypes.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/Models.h"

namespace gui
{
    // How wide a header cell's resize grip is, from its trailing edge.
    inline constexpr f32 kColumnGripWidth = 5.0f;
    // No computed or dragged column is wider, so sums and offsets stay finite.
    inline constexpr f32 kMaxColumnWidth = 1.0e9f;
    // A table shows and sizes at most this many columns, whatever its model holds.
    inline constexpr i32 kMaxTableColumns = 4096;

    // One spec per word: "N%" percent, "auto", else pixels with an optional "px"; a number that does
    // not read (or is not finite) counts as 0. Words are cut at spaces.
    core::Array<Length> ParseColumnWidths(core::StringView text);
    // The specs as words joined by spaces ("80px 12.5% auto", "calc(4px + 50%)"); empty for none.
    core::WideString FormatColumnWidths(core::Span<const Length> specs);
    // The widths of `columns` columns over `available` pixels into out (emptied first): definite
    // specs resolve against it, the rest (and columns past the specs) share what is left equally;
    // every width lies in [minWidth, kMaxColumnWidth].
    void ComputeColumnWidths(core::Span<const Length> specs, i32 columns, f32 available, f32 minWidth,
                             core::Array<f32>& out);

    // The cells of one row's text, one per part of SplitItemList: digits (with a leading '-') an
    // Integer, or a Number when beyond the i64 range; another finite number a Number; anything else
    // the part itself as Text.
    core::Array<ModelValue> ParseTableCells(core::StringView text);

    // The order a click on column `clicked` sorts by: Descending when it is the sorted column in
    // ascending order, else Ascending.
    SortOrder NextSortOrder(i32 sortColumn, SortOrder order, i32 clicked);

    // Whether x (in the cell, 0 at its left edge) lies on the grip of a cell `width` wide: its last
    // kColumnGripWidth pixels, or the first ones in a right-to-left cell.
    bool IsOnColumnGrip(f32 x, f32 width, bool rightToLeft);
    // The width a grip drag asks for: the start width plus the pointer's travel from startX, which
    // counts the other way in a right-to-left cell.
    f32 DraggedColumnWidth(f32 startWidth, f32 startX, f32 x, bool rightToLeft);

    class TableView;

    // One column title in a table's header; a click sorts by the column, a drag on the grip resizes
    // it. The owner holds the cell (through the header's children) and outlives it.
    class TableHeaderCell : public Label
    {
    public:
        const core::TypeInfo* GetType() const override;
        TableHeaderCell(TableView* owner, i32 column);

        i32 GetColumn() const { return m_column; }
        bool IsResizing() const { return m_resizing; }

        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        bool HitsScrollbar(Float2 point) override;
        void OnMouseMove(GuiEvent* event) override;
        void OnMouseDown(GuiEvent* event) override;
        void OnMouseUp(GuiEvent* event) override;
        void OnClick(GuiEvent* event) override;
        void OnPointerCancel(GuiEvent* event) override;

    private:
        bool IsOnGrip(Float2 screenPoint);

        core::WeakRef<TableView> m_owner; // the cell may be held past its table
        i32 m_column = 0;
        bool m_resizing = false;
        f32 m_resizeStartX = 0.0f;
        f32 m_resizeStartWidth = 0.0f;
    };

    // The content of one realised table row: a label per column at the owner's column positions.
    class TableRowContent : public UIWidget
    {
    public:
        const core::TypeInfo* GetType() const override;
        explicit TableRowContent(TableView* owner);

        // At least count cells, those past it hidden.
        void EnsureCells(i32 count);
        // Null past the cells made.
        Label* GetCellLabel(i32 column) const;
        i32 GetCellCount() const { return static_cast<i32>(m_cells.Size()); }

        Float2 MeasureContent(Float2 available) override;
        void Layout() override;
        void OnTextStyleChanged() override;

    private:
        core::WeakRef<TableView> m_owner; // the content may be held past its table
        core::Array<core::Ref<Label>> m_cells;
    };

    // One row of a table in markup: its cells as one text split at "|". Never displayed; the table
    // keeps it and hears about later changes of its cells through the changed callback.
    class TableItem : public UIWidget
    {
        CORE_REFLECTED_OBJECT(TableItem, "rtti::gui")
        TableItem();

        core::StringView GetCells() const { return m_cells.View(); }
        // Stores the text, then calls the changed callback when one is set.
        void SetCells(core::StringView text);
        void SetOnChanged(core::Function<void()> f) { m_changed = static_cast<core::Function<void()>&&>(f); }

        // "cells" stores the text without calling back.
        bool ApplyMarkupAttribute(core::StringView name, core::StringView value) override;

    private:
        core::WideString m_cells;
        core::Function<void()> m_changed;
    };

    // A grid of text rows and columns over its own table model shown through a sorting proxy, with
    // a header that stays at the top while the rows scroll. Owns both models, the header and the
    // markup rows it adopted.
    class TableView : public ItemView
    {
        CORE_REFLECTED_OBJECT(TableView, "rtti::gui")
        TableView();
        ~TableView() override;

        // The current model's titles joined with "|"; setting makes the models and gives the table
        // model the parts of SplitItemList as its titles.
        core::WideString GetColumns() const;
        void SetColumns(core::StringView text);
        core::WideString GetColumnWidths() const;
        void SetColumnWidths(core::StringView text);
        bool GetEditable() const { return m_editable; }
        void SetEditable(bool editable);
        f32 GetHeaderHeight() override { return m_headerHeight; }
        // Below 0 (or NaN) counts as 0, which hides the header.
        void SetHeaderHeight(f32 height);
        f32 GetMinColumnWidth() const { return m_minColumnWidth; }
        // At least 1.
        void SetMinColumnWidth(f32 width);
        // The column's spec becomes max(pixels, minimum) pixels; a pixel count that is not finite
        // changes nothing.
        void SetColumnWidth(i32 column, f32 pixels);
        void SetSortIndicator(i32 column, SortOrder order);
        // Replaces the built-in sorting on header clicks.
        void SetSortHandler(core::Function<void(i32)> handler) { m_sortHandler = static_cast<core::Function<void(i32)>&&>(handler); }
        i32 GetSortColumn() const { return m_sortColumn; }
        SortOrder GetSortOrder() const { return m_sortOrder; }
        // The width computed at the last layout; 0 for a column without one.
        f32 ColumnWidth(i32 column) const;
        f32 TotalColumnWidth() const;
        i32 ColumnCount() const;
        // Makes the table model and its proxy on first need and attaches the proxy.
        void EnsureModel();
        TableModel* GetTableModel() const { return m_tableModel.Get(); }
        SortProxyModel* GetSortProxy() const { return m_sortProxy.Get(); }
        UIWidget* GetHeader() const { return m_header.Get(); }
        TableHeaderCell* GetHeaderCell(i32 column) const;
        // A header click on the column: the sort handler, else the next order of the sort cycle.
        void OnHeaderClick(i32 column);
        // The x of a column's leading edge in row coordinates, mirrored right to left.
        Rect GetCellRect(const Rect& rowContent, i32 column);

        Node* GetContentNode() override;
        core::Ref<UIWidget> CreateCell() override;
        void UpdateCell(UIWidget* cell, i32 row, const ModelIndex& index) override;
        f32 GetContentWidth(f32 viewportWidth) override;
        void OnRowsReset() override;
        void OnViewportChanged() override;
        Rect GetEditorRect(ItemRow* row, i32 column) override;
        core::StringView GetRowTag() override { return "tablerow"; }
        void OnTextStyleChanged() override;

    private:
        void AdoptMarkupChildren(MarkupChildHost* host);
        void ComputeWidths(f32 available);

        core::Ref<UIWidget> m_header;
        core::Array<core::Ref<TableHeaderCell>> m_headerCells;
        core::Array<Length> m_columnSpecs;
        core::Array<f32> m_columnWidths;
        core::Function<void(i32)> m_sortHandler;
        i32 m_sortColumn = -1;
        SortOrder m_sortOrder = SortOrder::None;
        f32 m_headerHeight = 26.0f;
        f32 m_minColumnWidth = 40.0f;
        core::Ref<TableModel> m_tableModel;
        core::Array<core::Ref<TableItem>> m_items;
        core::Ref<SortProxyModel> m_sortProxy;
        core::Ref<MarkupChildHost> m_contentHost;
        bool m_editable = false;
        core::Color m_headerBackground{0.2f, 0.22f, 0.27f, 1.0f};
        core::Color m_headerTextColor{0.86f, 0.89f, 0.94f, 1.0f};
    };
} // namespace gui

namespace core
{
    template <>
    const TypeInfo* TypeInfoOf<gui::TableHeaderCell>();
    template <>
    const TypeInfo* TypeInfoOf<gui::TableRowContent>();
} // namespace core
