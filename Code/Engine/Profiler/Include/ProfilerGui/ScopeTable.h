#pragma once
// The scope table: the scopes of the chosen frames as a foldable call tree per lane (sorted by
// name) or as a flat list merged over lanes and call paths (sorted by any other column).

#include "ProfilerGui/ProfilerWidget.h"
#include "ProfilerGui/ScopeTree.h"

namespace profiler
{
    // One displayed row: a lane, a tree node or (flat list) a merged scope.
    struct ScopeTableRow
    {
        // Tree node shown; -1 on a flat-list row.
        i32 node = -1;
        u32 scopeId = 0;
        u8 gpu = 0;
        u8 group = 0;
        core::WideString name;
        u32 depth = 0;
        u8 hasChildren = 0;
        u8 open = 0;
        u64 calls = 0;
        u64 totalTicks = 0;
        u64 selfTicks = 0;
        u64 maxTicks = 0;
    };

    // Element "scopetable". Columns: 0 Name, 1 Calls, 2 Total ms, 3 Self ms, 4 Mean, 5 Max, 6 Frame.
    class ScopeTable final : public ProfilerWidget
    {
        CORE_REFLECTED_OBJECT(ScopeTable, "rtti::profiler::gui")

    public:
        ScopeTable();
        ~ScopeTable() override;

        void DrawContent(gui::GuiCanvas* canvas, const gui::Rect& r) override;
        void OnMouseLeave(gui::GuiEvent* event) override;
        void OnMouseMove(gui::GuiEvent* event) override;
        void OnMouseDown(gui::GuiEvent* event) override;
        void OnWheel(gui::GuiEvent* event) override;
        void ListParts(core::Array<core::StringView>* out) override;

        void OnDataChanged() override;
        void OnFrameRangeChanged() override;
        void OnSelectionChanged() override;

        // Column 0 is the tree; any other sorts the flat list. Resets the scroll.
        void SetSort(u8 column, bool descending);
        u8 SortColumn() const { return m_sortColumn; }
        bool SortDescending() const { return m_sortDescending != 0; }
        // Keeps only scopes whose name holds the text (ASCII case folded); every node open meanwhile.
        void SetFilter(core::StringView text);
        core::StringView Filter() const { return m_filter.View(); }
        // Folds or unfolds the row's node (by path key, kept across rebuilds); nothing on flat rows.
        void SetOpen(const ScopeTableRow& row, bool open);
        // The rows and the tree, brought up to date first.
        core::Span<const ScopeTableRow> Rows();
        const ScopeTree& Tree();
        // The row under a local y, or -1; the column under a local x.
        i32 RowAt(f32 y);
        u8 ColumnAt(f32 x) const;
        // The cell of a column at y with height h, in local coordinates.
        gui::Rect ColumnRect(u8 column, f32 y, f32 h) const;
        core::WideString FormatCell(const ScopeTableRow& row, u8 column) const;
        // A column's heading: its title, with " \u25BE" or " \u25B4" on the sort column (not Name).
        core::WideString Title(u8 column) const;
        // Marks tree and rows for rebuilding.
        void MarkStale();
        bool MatchesFilter(core::StringView name) const;
        bool IsOpen(const ScopeNode& node) const;
        f32 Scroll() const { return m_scroll; }
        i32 HoverRow() const { return m_hoverRow; }

    private:
        void Refresh();
        void BuildTreeRows(u32 node);
        void BuildFlatRows();
        bool IsNodeVisible(u32 node) const;
        bool DefaultOpen(const ScopeNode& node) const;
        bool CompareRows(const ScopeTableRow& a, const ScopeTableRow& b) const;

        u8 m_sortColumn = 0;
        u8 m_sortDescending = 1;
        core::WideString m_filter;
        core::Array<u64> m_foldExceptions;
        f32 m_scroll = 0.0f;
        i32 m_hoverRow = -1;
        ScopeTree m_tree;
        core::Array<ScopeTableRow> m_rows;
        TimeRange m_cachedTimeRange;
        u8 m_dataStale = 1;
        u8 m_rowsStale = 1;
    };
} // namespace profiler
