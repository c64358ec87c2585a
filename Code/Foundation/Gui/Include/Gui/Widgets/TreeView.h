#pragma once
// The tree view: a hierarchical model shown as display rows (a depth-first walk that enters only
// expanded rows), each with its indentation, disclosure arrow, icon and text; the parent and
// subtree relations between display rows and what the left and right arrow keys do to them; and
// the markup items a tree is written with.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/Function.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/GapArray.h"
#include "Gui/Widgets/Models.h"

namespace gui
{
    // One display row of a tree: its model index and key, its depth (0 at the top level) and whether
    // the model said it has children when it was listed; for a view, how many removals it had taken
    // in place when the row number of the index was last checked.
    struct VisibleTreeRow
    {
        ModelIndex index;
        i64 key = -1;
        i32 depth = 0;
        bool hasChildren = false;
        u64 checkedAt = 0;
    };

    // Rows deeper than this are never listed, however deep the model goes.
    inline constexpr i32 kMaxTreeDepth = 4096;

    // Keys used as a set (the value is unused).
    using TreeKeySet = core::HashMap<i64, u8>;

    // Empties rows and rowOfKey, then lists the model's rows depth first, entering a row's children
    // when it has some and its key is expanded. Walks with its own stack; a key's children are
    // listed once (a model that cycles back to a key stops there) and depths stay below
    // kMaxTreeDepth. A key met twice maps to its last row.
    void FlattenTreeRows(const ListModel& model, const TreeKeySet& expanded, core::Array<VisibleTreeRow>& rows,
                         core::HashMap<i64, i32>& rowOfKey);
    // Appends the rows below parent (at depth) as FlattenTreeRows lists them, until rows holds
    // limit; the keys in entered (the rows above, already listed) have their children listed no more.
    void AppendTreeRows(const ListModel& model, const TreeKeySet& expanded, const ModelIndex& parent, i32 depth,
                        u64 limit, core::Array<VisibleTreeRow>& rows, TreeKeySet entered);

    // The nearest row above with a smaller depth; -1 for a top-level row or a row out of range.
    i32 TreeParentRow(core::Span<const VisibleTreeRow> rows, i32 row);
    // Whether row lies below ancestor inside the rows deeper than it.
    bool IsInTreeSubtree(core::Span<const VisibleTreeRow> rows, i32 row, i32 ancestor);

    // What a left (direction -1) or right (+1) arrow key does to the current row.
    struct TreeKeyStep
    {
        enum class Kind : u8
        {
            None,     // not the tree's key: the item view handles it
            Collapse, // collapse the current row
            Expand,   // expand the current row
            Move,     // make target the current row
        };
        Kind kind = Kind::None;
        i32 target = -1;
    };

    // Left collapses an expanded parent, else moves to the parent row; right expands a collapsed
    // parent, else moves to its first child. None for a leaf on the right, a top-level row on the
    // left, a current row out of range or another direction.
    TreeKeyStep TreeArrowKeyStep(core::Span<const VisibleTreeRow> rows, const TreeKeySet& expanded, i32 current,
                                 i32 direction);

    // The disclosure triangle of a tree row: right (left in a right-to-left row) when collapsed,
    // down when expanded. A primary press calls its click function at once.
    class TreeArrow : public UIWidget
    {
    public:
        const core::TypeInfo* GetType() const override;
        TreeArrow();

        bool IsExpanded() const { return m_expanded; }
        // A change lays the arrow out again.
        void SetExpanded(bool expanded);
        void SetColor(const core::Color& color) { m_color = color; }
        void SetOnClick(core::Function<void()> f) { m_onClick = static_cast<core::Function<void()>&&>(f); }

        void DrawContent(GuiCanvas* canvas, const Rect& r) override;
        void OnMouseDown(GuiEvent* event) override;
        void OnClick(GuiEvent* event) override;

    private:
        bool m_expanded = false;
        core::Color m_color{0.8f, 0.84f, 0.9f, 1.0f};
        core::Function<void()> m_onClick;
    };

    // The content of one realised tree row: indentation, the arrow column, an optional icon and
    // the text cell. Owns its parts as children.
    class TreeRowContent : public UIWidget
    {
    public:
        const core::TypeInfo* GetType() const override;
        TreeRowContent();

        // The arrow shows only for a row with children; its column keeps its width either way.
        void SetIndent(f32 indent, f32 arrowSize, bool hasChildren, bool expanded);
        // An empty icon text hides the icon (and its room); the class moves to the icon node.
        void SetIcon(core::StringView icon, core::StringView iconClass, f32 size);
        // The row's classes: the words of the last text leave, the new ones come.
        void SetRowClasses(core::StringView text);
        // Where the text starts: indent, arrow, 2 and the icon with 4 after it.
        f32 TextOffset() const;
        TreeArrow* GetArrow() const { return m_arrow.Get(); }
        // Null before the first icon.
        Image* GetIconNode() const { return m_iconNode.Get(); }
        Label* GetTextCell() const { return m_cell.Get(); }

        Float2 MeasureContent(Float2 available) override;
        void Layout() override;
        void OnTextStyleChanged() override;

    private:
        core::Ref<TreeArrow> m_arrow;
        core::Ref<Image> m_iconNode;
        core::Ref<Label> m_cell;
        core::WideString m_iconClass;
        core::WideString m_rowClasses;
        f32 m_indent = 0.0f;
        f32 m_arrowSize = 16.0f;
        f32 m_iconSize = 0.0f;
    };

    // One node of a tree in markup, with its children as nested items. Never displayed.
    class TreeItem : public UIWidget
    {
        CORE_REFLECTED_OBJECT(TreeItem, "rtti::gui")
        TreeItem();

        core::StringView GetText() const { return m_text.View(); }
        void SetText(core::StringView text) { m_text = core::WideString(text); }
        bool GetExpanded() const { return m_expanded; }
        void SetExpanded(bool expanded) { m_expanded = expanded; }
        core::StringView GetIcon() const { return m_icon.View(); }
        void SetIcon(core::StringView icon) { m_icon = core::WideString(icon); }
        core::StringView GetIconClass() const { return m_iconClass.View(); }
        void SetIconClass(core::StringView iconClass) { m_iconClass = core::WideString(iconClass); }

        bool ApplyMarkupAttribute(core::StringView name, core::StringView value) override;

    private:
        core::WideString m_text;
        core::WideString m_icon;
        core::WideString m_iconClass;
        bool m_expanded = false;
    };

    // An item view over a hierarchical model, showing its expanded part as a flat list of rows.
    // Expanded rows are remembered by key across model changes. Owns the model it builds from
    // markup items; a model attached in code is not owned.
    class TreeView : public ItemView
    {
        CORE_REFLECTED_OBJECT(TreeView, "rtti::gui")
        TreeView();
        ~TreeView() override;

        // Nothing for a row out of range or already in the asked state. Collapsing a row that
        // holds the current row makes it the one selected and current row, without "change".
        bool SetRowExpanded(i32 row, bool expanded) override;
        void ToggleRow(i32 row);
        bool IsRowExpanded(i32 row) const;
        // 0 out of range.
        i32 RowDepth(i32 row) const;
        i32 ParentRow(i32 row) const;
        bool IsInSubtree(i32 row, i32 ancestor) const;
        // The display rows again from the model and the expanded keys.
        void RebuildRows();
        // Keeps the widest realised row so far as the rows' width.
        void TrackRowWidth(Node* node);
        void AdoptMarkupChildren(MarkupChildHost* host);
        const core::Array<VisibleTreeRow>& GetVisibleRows() const;
        // Rows listed from the model so far, and row keys entered in the key map for rows inserted
        // or moved to another place (the work of rebuilding, opening, closing and removing rows).
        u64 GetRowsBuilt() const { return m_rowsBuilt; }
        // Display rows written to open or close rows: those listed and those moved past them.
        u64 GetRowsShifted() const { return m_rows.GetShifted(); }
        u64 GetKeysEntered() const { return m_keysEntered; }
        // Model rows looked at to renumber a display row after removals above it.
        u64 GetIndexLookups() const { return m_indexLookups; }
        // The markup model; null before markup items arrive.
        TreeModel* GetOwnModel() const { return m_ownModel.Get(); }

        f32 GetIndentWidth() const { return m_indentWidth; }
        void SetIndentWidth(f32 width);
        f32 GetArrowSize() const { return m_arrowSize; }
        void SetArrowSize(f32 size);
        f32 GetIconSize() const { return m_iconSize; }
        void SetIconSize(f32 size);
        // The script methods "expandItem" and "collapseItem".
        void ExpandItem(i32 row) { SetRowExpanded(row, true); }
        void CollapseItem(i32 row) { SetRowExpanded(row, false); }

        Node* GetContentNode() override;
        i32 GetRowCount() override { return static_cast<i32>(m_rows.Size()); }
        ModelIndex GetModelIndex(i32 row) override;
        i64 GetRowKey(i32 row) override;
        i32 FindRowByKey(i64 key) override;
        bool HasFlatRows() override { return false; }
        core::Ref<UIWidget> CreateCell() override;
        void UpdateCell(UIWidget* cell, i32 row, const ModelIndex& index) override;
        f32 GetContentWidth(f32 viewportWidth) override;
        void OnRowsReset() override { RebuildRows(); }
        // The removed rows leave the display rows where they stood; the other rows stay listed.
        bool RemoveModelRows(const ModelIndex& parent, i32 first, i32 count) override;
        void OnViewportChanged() override;
        bool HandleNavigationKey(i32 key, u32 modifiers) override;
        // A drag resting over a collapsed row with children opens it, so the drop can reach them.
        bool OnLongPress(Float2 point) override;
        core::StringView GetRowTag() override { return "treerow"; }
        bool GetRowOutline(i32 row, ItemRowOutline* out) override;

    private:
        void AddMarkupItem(TreeItem* item, i32 parent);
        // Display rows inserted before `at` or removed from it, the key map kept in step.
        void InsertDisplayRows(usize at, core::Span<const VisibleTreeRow> rows);
        void RemoveDisplayRows(usize at, usize count);
        // What the display rows call for each row they write to a new place: its key's entry
        // follows it.
        auto KeepKeyPlaces() const;
        // The row's index with its row number as the model numbers it now (removals above it
        // under the same parent lower it).
        const ModelIndex& FreshIndex(usize row);

        // Opening rows at either end or one after another near one another moves no tail each;
        // GetVisibleRows closes the rooms, so the rows and the key map are mutable.
        mutable MovingGapArray<VisibleTreeRow> m_rows;
        TreeKeySet m_expandedKeys;
        // Every display row's key with its storage place in m_rows, which the rows give back as a
        // row number: an entry changes only when its row is written to another place.
        mutable core::HashMap<i64, i32> m_rowOfKey;
        // Removals taken in place since the rows were listed: a row checked at fewer may have a
        // row number too high in its index (siblings before it went).
        u64 m_removalsInPlace = 0;
        u64 m_rowsBuilt = 0;
        mutable u64 m_keysEntered = 0;
        u64 m_indexLookups = 0;
        f32 m_indentWidth = 16.0f;
        f32 m_arrowSize = 16.0f;
        f32 m_iconSize = 16.0f;
        f32 m_widestRow = 0.0f;
        ListModel* m_widthModel = nullptr; // only compared, never used
        core::Ref<TreeModel> m_ownModel;
        core::Ref<MarkupChildHost> m_contentHost;
    };
} // namespace gui

namespace core
{
    template <>
    const TypeInfo* TypeInfoOf<gui::TreeArrow>();
    template <>
    const TypeInfo* TypeInfoOf<gui::TreeRowContent>();
} // namespace core
