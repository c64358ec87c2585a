#pragma once
// The list-model family behind list boxes, combo boxes and the item views: colour gradients, cell
// values, row keys, the model interface with its observers and drop requests, and the text list
// model that scripts know as "ListModel".

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/Math/Color.h"
#include "Core/Math/CurveKey.h"
#include "Core/Math/Vector.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Text/String.h"
#include "Gui/GuiEvent.h"
#include "Gui/Widgets/GapArray.h"
#include "Gui/ScriptRowLedger.h"
#include "Gui/Widgets/GapArray.h"
#include "Gui/Widgets/RowOrder.h"

namespace gui
{
    struct DragData;

    // Colour and alpha stops along a parameter and the space they blend in; owns both lists.
    class ColorGradient
    {
    public:
        ColorGradient() = default;
        ColorGradient(const ColorGradient& other) = default;
        ColorGradient(ColorGradient&& other) noexcept;
        ColorGradient& operator=(const ColorGradient& other) = default;
        ColorGradient& operator=(ColorGradient&& other) noexcept;

        // The colour at t of stops not kept in a gradient; allocates nothing.
        static core::Float4 Evaluate(core::Span<const core::GradientColorStop> colors,
                               core::Span<const core::GradientAlphaStop> alphas, core::GradientInterpolation interpolation,
                               f32 t);
        // The colour at t of this gradient.
        core::Float4 Evaluate(f32 t) const;

        // Same interpolation and every stop equal as floats, in order.
        bool operator==(const ColorGradient& other) const;

        core::Array<core::GradientColorStop> colorStops;
        core::Array<core::GradientAlphaStop> alphaStops;
        core::GradientInterpolation interpolation = core::GradientInterpolation::Srgb;
    };

    enum class ModelValueKind : i32
    {
        None = 0,
        Bool = 1,
        Integer = 2,
        Number = 3,
        Text = 4,
        Color = 5,
        Curve = 6,
        Gradient = 7,
    };

    // The value of one model cell: a tag and the field of that kind; owns its text and arrays.
    class ModelValue
    {
    public:
        ModelValue() = default;
        explicit ModelValue(bool value) : m_kind(ModelValueKind::Bool), m_bool(value) {}
        explicit ModelValue(i64 value) : m_kind(ModelValueKind::Integer), m_integer(value) {}
        explicit ModelValue(i32 value) : m_kind(ModelValueKind::Integer), m_integer(value) {}
        explicit ModelValue(f64 value) : m_kind(ModelValueKind::Number), m_number(value) {}
        explicit ModelValue(core::StringView text) : m_kind(ModelValueKind::Text), m_text(text) {}
        explicit ModelValue(const core::WideString& text) : m_kind(ModelValueKind::Text), m_text(text) {}
        ModelValue(f32 r, f32 g, f32 b, f32 a) : m_kind(ModelValueKind::Color), m_color(r, g, b, a) {}
        explicit ModelValue(core::Span<const core::CurveKey> keys);
        explicit ModelValue(const ColorGradient& gradient) : m_kind(ModelValueKind::Gradient), m_gradient(gradient) {}
        // Copies skip the empty text and arrays, so plain values copy as plain fields.
        ModelValue(const ModelValue& other);
        ModelValue(ModelValue&& other) noexcept;
        ModelValue& operator=(const ModelValue& other);
        ModelValue& operator=(ModelValue&& other) noexcept;
        ~ModelValue() = default;

        ModelValueKind GetKind() const { return m_kind; }
        bool IsNone() const { return m_kind == ModelValueKind::None; }
        // A Bool's value; an Integer's "not 0"; false otherwise.
        bool AsBool() const;
        // An Integer's value; a Number truncated toward zero (saturating, NaN 0); 0 otherwise.
        i64 AsInteger() const;
        // A Number's value; an Integer converted; 0 otherwise.
        f64 AsNumber() const;
        // The raw fields, whatever the kind.
        core::StringView GetText() const { return m_text.View(); }
        core::Span<const core::CurveKey> GetCurveKeys() const { return m_curveKeys.AsSpan(); }
        const ColorGradient& GetGradient() const { return m_gradient; }
        const core::Color& GetColor() const { return m_color; }

        // The display text (numbers with up to three truncated decimals).
        core::WideString ToText() const;
        // -1, 0 or 1: this value sorts before, with or after other.
        i32 Compare(const ModelValue& other) const;
        // Compare made a total order, as sorting needs: NaN equals NaN and follows every other number,
        // and an integer meets a number by their exact values (past 2^53 a double rounds).
        i32 SortCompare(const ModelValue& other) const;

    private:
        i32 CompareAs(const ModelValue& other, bool total) const;

        ModelValueKind m_kind = ModelValueKind::None;
        bool m_bool = false;
        i64 m_integer = 0;
        f64 m_number = 0.0;
        core::WideString m_text;
        core::Color m_color;
        core::Array<core::CurveKey> m_curveKeys;
        ColorGradient m_gradient;
    };

    // The roles a model answers Data for.
    namespace modelrole
    {
        inline constexpr u32 kDisplay = 0;
        inline constexpr u32 kSort = 1;
        inline constexpr u32 kIcon = 2;
        inline constexpr u32 kIconClass = 4;
        inline constexpr u32 kRowClasses = 5;
    } // namespace modelrole

    // One key per row of a flat model, in row order; a key is never handed out twice.
    class RowKeys
    {
    public:
        // n fresh keys in place of the old ones.
        void Reset(usize n);
        // A fresh key before row.
        void InsertNew(usize row);
        // The given key before row.
        void Insert(usize row, u64 key);
        // The given keys before row (clamped to the end), in one splice.
        void InsertKeys(usize row, core::Span<const u64> keys);
        // A key never handed out before, for a row about to be inserted.
        u64 TakeFreshKey();
        // The key at from goes before to (counted after its removal).
        void Move(usize from, usize to);
        void Remove(usize row);
        // Removes the keys at the given rows (ascending, no repeats) in one pass.
        void RemoveRows(core::Span<const u32> rows);
        // The key at row; -1 past the end.
        i64 KeyAt(usize row) const;
        // The row holding key; -1 when absent. Enters the rows from the first change on again
        // when the key lies past it.
        i32 FindRow(u64 key);
        // Whether a row holds key (no rows entered again).
        bool Contains(u64 key) const;
        usize Count() const { return m_keys.Size(); }
        // Keys moved by inserts and removals, and rows entered in the key map (the work kept).
        u64 GetWork() const { return m_keys.GetShifted() + m_entered; }

    private:
        // The key map's rows from row on may be stale.
        void Lower(usize row);

        GapArray<u64> m_keys;
        u64 m_nextKey = 0;
        // Every live key with its row; the rows are right below m_validBelow.
        core::HashMap<u64, u32> m_rowOfKey;
        usize m_validBelow = 0;
        u64 m_entered = 0;
    };

    // Whoever watches a model; every notification defaults to a reset.
    class ListModelObserver
    {
    public:
        virtual ~ListModelObserver() = default;
        virtual void OnModelReset() = 0;
        virtual void OnRowsInserted(const ModelIndex& parent, i32 first, i32 count);
        virtual void OnRowsRemoved(const ModelIndex& parent, i32 first, i32 count);
        virtual void OnRowsMoved(const ModelIndex& parent, i32 first, i32 count, i32 destination);
        virtual void OnDataChanged(const ModelIndex& parent, i32 first, i32 count);
    };

    enum class DropPosition : u8
    {
        Before = 0,
        On = 1,
        After = 2,
    };

    enum class DropEffect : u8
    {
        None = 0,
        Copy = 1,
        Move = 2,
        Link = 3,
    };

    class ListModel;

    // What an item view asks its model to accept; points at what it does not own.
    struct ModelDropRequest
    {
        const DragData* payload = nullptr;
        ModelIndex target;
        DropPosition position = DropPosition::After;
        DropEffect effect = DropEffect::Move;
        core::Array<u64> sourceKeys;
        ListModel* sourceModel = nullptr;
    };

    class ListItemModel;

    // Rows (and, for hierarchical models, rows under rows) that views read and change. Keeps plain
    // pointers to its observers and owns none; tells no one when destroyed. The reflected type is
    // the script's "ListModel": made from scripts it is a ListItemModel.
    class ListModel : public core::Object
    {
        CORE_REFLECTED_OBJECT(ListModel, "rtti::gui")

        ListModel() = default;
        // Takes back the rows it charged to its GUI's script row ledger.
        ~ListModel() override;

        virtual u64 RowCount(const ModelIndex& parent) const = 0;
        virtual u64 ColumnCount() const = 0;
        virtual core::WideString HeaderText(i32 column) const;
        virtual ModelValue Data(const ModelIndex& index, u32 role) const = 0;
        virtual i64 GetKey(const ModelIndex& index) const;
        virtual ModelIndex FindKey(i64 key);
        // Whether a row holds the key; a model that keeps its keys in a set answers without
        // finding the row.
        virtual bool HasKey(i64 key) { return FindKey(key).IsValid(); }
        virtual bool IsEditable(const ModelIndex& index) const;
        virtual bool IsSelectable(const ModelIndex& index) const;
        virtual bool SetData(const ModelIndex& index, const ModelValue& value);
        virtual bool Sort(i32 column, i32 order);
        virtual DropEffect CanDrop(const ModelDropRequest& request, core::WideString& reason);
        virtual bool Drop(const ModelDropRequest& request);
        virtual bool RemoveKeys(core::Span<const u64> keys);
        virtual ModelIndex Index(i32 row, i32 column, const ModelIndex& parent) const;
        virtual ModelIndex Parent(const ModelIndex& index) const;
        virtual bool HasChildren(const ModelIndex& index) const;

        // Null is ignored; an observer added twice hears everything twice.
        void AddObserver(ListModelObserver* observer);
        // Drops the first registration.
        void RemoveObserver(ListModelObserver* observer);
        usize GetObserverCount() const { return m_observers.Size(); }

        // The text list inside a script-made model; null for other models.
        ListItemModel* GetItemModel() { return m_itemModel; }
        // While a removal is being told: true, with the keys of the rows it took away, when the
        // model names them; false otherwise (an observer then looks for what went).
        bool GetRemovedKeys(core::Span<const i64>& keys) const
        {
            keys = m_removedKeys;
            return m_removedKeysKnown;
        }

        // The script methods: they reach the text list; on other models they do nothing. Adding
        // and inserting fail with OutOfMemory, adding nothing, once the rows of the GUI's
        // script-made models (or of this model, outside any ledger) reach Gui::kMaxScriptModelRows;
        // on a script-made model adding, inserting and setting fail so when the row texts would
        // take its GUI's script texts past Gui::kMaxScriptTextBytes. Drops and edits into a
        // script-made model are refused the same way, changing nothing.
        core::ErrorCode ScriptAdd(core::StringView text);
        core::ErrorCode ScriptInsert(i32 index, core::StringView text);
        void ScriptRemove(i32 index);
        core::ErrorCode ScriptSet(i32 index, core::StringView text);
        core::WideString ScriptGet(i32 index) const;
        i32 ScriptCount() const;
        void ScriptClear();
        // Charges this model's rows to the ledger (a script-made model: its GUI's) from now on.
        void AttachScriptRowLedger(core::Ref<ScriptRowLedger> ledger);
        // The ledger this model's rows are charged to (a script-made model: its GUI's); null when none.
        ScriptRowLedger* GetScriptRowLedger() const { return m_scriptRows.Get(); }
        // The rows this model has charged (tests, diagnostics).
        u64 GetChargedScriptRows() const { return m_chargedRows; }
        // Counts the model itself against the ledger's script-made models until it dies.
        void ChargeScriptModel(ScriptRowLedger* ledger) { m_scriptModel.Charge(ledger, &ScriptRowLedger::models); }

    protected:
        void NotifyModelReset();
        void NotifyRowsInserted(const ModelIndex& parent, i32 first, i32 count);
        void NotifyRowsRemoved(const ModelIndex& parent, i32 first, i32 count);
        // The same, naming the keys of the removed rows to the observers while they hear it.
        void NotifyRowsRemoved(const ModelIndex& parent, i32 first, i32 count, core::Span<const i64> removedKeys);
        void NotifyRowsMoved(const ModelIndex& parent, i32 first, i32 count, i32 destination);
        void NotifyDataChanged(const ModelIndex& parent, i32 first, i32 count);
        // Row and column inside the top level.
        bool IsValidCell(const ModelIndex& index) const;
        // Brings the ledgers up to the rows and row texts held now (rows also arrive by drops,
        // edits and native calls).
        void SyncScriptRows();
        // Whether `extra` more rows stay within the cap.
        bool ScriptRowsFit(u64 extra);
        // Whether the model may hold `rows` more rows and row texts of `bytes` bytes in place of
        // `replaced` bytes (a script-made model: its GUI's caps; otherwise the row cap when a
        // ledger is attached); false warns once.
        bool ScriptCopyFits(u64 rows, u64 replaced, u64 bytes);

        ListItemModel* m_itemModel = nullptr;

    private:

        core::Array<ListModelObserver*> m_observers;
        core::Span<const i64> m_removedKeys;
        bool m_removedKeysKnown = false;
        core::Ref<ScriptRowLedger> m_scriptRows;
        u64 m_chargedRows = 0;
        ScriptShare m_scriptModel;
    };

    // Rows of text in one column, each with a key; accepts dropped text and rows, moves its own.
    class ListItemModel : public ListModel
    {
    public:
        ListItemModel() { m_itemModel = this; }
        explicit ListItemModel(core::Array<core::WideString> rows);

        u64 RowCount(const ModelIndex& parent) const override;
        u64 ColumnCount() const override { return 1; }
        ModelValue Data(const ModelIndex& index, u32 role) const override;
        i64 GetKey(const ModelIndex& index) const override;
        ModelIndex FindKey(i64 key) override;
        bool HasKey(i64 key) override { return key >= 0 && m_rowKeys.Contains(static_cast<u64>(key)); }
        bool IsEditable(const ModelIndex& index) const override;
        bool SetData(const ModelIndex& index, const ModelValue& value) override;
        DropEffect CanDrop(const ModelDropRequest& request, core::WideString& reason) override;
        bool Drop(const ModelDropRequest& request) override;
        bool RemoveKeys(core::Span<const u64> keys) override;

        void Append(core::StringView text);
        // Clamped to the row count.
        void Insert(usize row, core::StringView text);
        void RemoveAt(usize row);
        // Notifies a change even when the text is equal.
        void SetRowText(usize row, core::StringView text);
        core::StringView GetRowText(usize row) const;
        void Clear();
        void SetRows(core::Array<core::WideString> rows);
        void MoveRow(usize from, usize to);
        void SetEditable(bool editable) { m_editable = editable; }
        usize GetRowCount() const { return m_rows.Size(); }
        // The drops' sort compares and rows moved so far (the work of ordering and splicing).
        u64 GetDropWork() const { return m_dropWork; }
        // Rows and keys moved by inserts and removals, and keys entered in the key map.
        u64 GetRowWork() const { return m_rows.GetShifted() + m_rowKeys.GetWork(); }
        // The bytes of every row's text.
        u64 GetTextBytes() const { return m_textBytes; }

    private:
        GapArray<core::WideString> m_rows;
        RowKeys m_rowKeys;
        bool m_editable = false;
        u64 m_dropWork = 0;
        u64 m_textBytes = 0;
    };

    // How a sorting model orders its rows by the sort column.
    enum class SortOrder : i32
    {
        None = 0,
        Ascending = 1,
        Descending = 2,
    };

    // A flat table: titled columns, rows of cells (a row may hold fewer cells than there are
    // columns) and one key per row. Owns its cells; numeric cells accept only numbers when edited.
    class TableModel : public ListModel
    {
    public:
        TableModel() = default;

        u64 RowCount(const ModelIndex& parent) const override;
        u64 ColumnCount() const override { return m_columns.Size(); }
        core::WideString HeaderText(i32 column) const override;
        ModelValue Data(const ModelIndex& index, u32 role) const override;
        i64 GetKey(const ModelIndex& index) const override;
        ModelIndex FindKey(i64 key) override;
        bool HasKey(i64 key) override { return key >= 0 && m_rowKeys.Contains(static_cast<u64>(key)); }
        bool IsEditable(const ModelIndex& index) const override;
        bool SetData(const ModelIndex& index, const ModelValue& value) override;

        // New titles; the rows stay. Notifies a reset.
        void SetColumns(core::Array<core::WideString> titles);
        void AppendRow(core::Array<ModelValue> cells);
        // Clamped to [0, row count]; the row gets a fresh key.
        void InsertRow(i32 at, core::Array<ModelValue> cells);
        void RemoveRow(i32 at);
        // Every row goes; keys handed out before are still never reused.
        void Clear();
        // A copy of the cell; an empty value for a missing row or cell.
        ModelValue GetCell(i32 row, i32 column) const;
        // Pads the row with empty cells up to column; nothing for a missing row.
        void SetCell(i32 row, i32 column, ModelValue value);
        void SetEditable(bool editable) { m_editable = editable; }
        bool GetEditable() const { return m_editable; }
        usize GetRowCount() const { return m_rows.Size(); }
        // Rows and keys moved by inserts and removals, and keys entered in the key map.
        u64 GetRowWork() const { return m_rows.GetShifted() + m_rowKeys.GetWork(); }

    private:
        core::Array<core::WideString> m_columns;
        GapArray<core::Array<ModelValue>> m_rows;
        RowKeys m_rowKeys;
        bool m_editable = false;
    };

    // A hierarchy of text nodes with optional icons, addressed by ids that never shift: a removed
    // node keeps its slot until Clear. Index ids are node ids; dropped rows and text rearrange it.
    class TreeModel : public ListModel
    {
    public:
        TreeModel() = default;

        u64 RowCount(const ModelIndex& parent) const override;
        u64 ColumnCount() const override { return 1; }
        ModelValue Data(const ModelIndex& index, u32 role) const override;
        DropEffect CanDrop(const ModelDropRequest& request, core::WideString& reason) override;
        bool Drop(const ModelDropRequest& request) override;
        ModelIndex Index(i32 row, i32 column, const ModelIndex& parent) const override;
        ModelIndex Parent(const ModelIndex& index) const override;
        // A key is a node id: alive or not, without finding its row.
        bool HasKey(i64 key) override;

        // The new node's id, appended under parent (-1: the top level); -1 and no change when the
        // parent is neither -1 nor a live node.
        i32 AddNode(i32 parent, core::StringView text);
        void SetNodeText(i32 id, core::StringView text);
        void SetNodeIcon(i32 id, core::StringView icon, core::StringView iconClass);
        // False and no change for a dead node or parent, or a parent inside the node.
        bool MoveNode(i32 id, i32 newParent, i64 position);
        // Removes the node and everything below it.
        void RemoveNode(i32 id);
        // Every node goes; ids start again at 0.
        void Clear();
        bool IsAlive(i32 id) const;
        // True when ancestor is node or lies above it.
        bool IsInside(i32 node, i32 ancestor) const;
        // Position among the parent's children (or the top level); -1 when not listed.
        i32 RowOfNode(i32 id) const;
        // {row, 0, id} of a live node; the invalid index otherwise.
        ModelIndex IndexOfNode(i32 id) const;
        // The child at row under parent.id (the top level for an invalid parent); -1 when absent.
        i32 ChildAt(const ModelIndex& parent, i32 row) const;
        // The node's text; empty for an id out of range.
        core::StringView NodeText(i32 id) const;
        // Where a drop lands: the parent node (-1: the top level) and the row under it.
        i32 DropTargetNode(const ModelDropRequest& request) const;
        i64 DropInsertRow(const ModelDropRequest& request, i32 parent) const;
        usize GetNodeCount() const { return m_nodes.Size(); }
        // Child ids written to close or open a place in a child list by removals and moves.
        u64 GetIdsMoved() const { return m_idsMoved; }
        // Child list entries compared to find a node's row among its siblings.
        u64 GetSiblingsExamined() const { return m_siblingsExamined; }

    private:
        // Node ids in child order, with room at both ends: a child removed or added at the front
        // moves no other.
        using ChildIds = GapArray<i32>;
        struct TreeNode
        {
            core::WideString text;
            core::WideString icon;
            core::WideString iconClass;
            i32 parent = -1;
            // Where the node's id stands in its parent's child list, kept as the list moves ids,
            // so that its row is found without a search.
            usize place = 0;
            ChildIds children;
            bool removed = false;
        };

        // The child list under parent: the top level for -1; null for any other dead id.
        ChildIds* ChildList(i32 parent);
        const ChildIds* ChildList(i32 parent) const;
        // A node id from an index or key id; ids outside i32 name no node.
        static i32 NodeIdOf(i64 id);
        // Takes the node out of its parent's child list, or puts it there before row `at`.
        void Unlist(i32 id);
        void List(i32 id, i32 parent, usize at);
        // What a child list calls for each id it writes to a new place.
        auto KeepPlaces();

        core::Array<TreeNode> m_nodes;
        ChildIds m_topLevel;
        u64 m_idsMoved = 0;
        mutable u64 m_siblingsExamined = 0;
    };

    // Sorts the rows of another model by one column without touching it. Observes its source (not
    // owned, may be null; the owner destroys the proxy first): a single row inserted, removed or
    // changed is placed by binary search and passed on as that row's change; any other change
    // rebuilds and resets.
    class SortProxyModel : public ListModel
    {
    public:
        explicit SortProxyModel(ListModel* source = nullptr);
        ~SortProxyModel() override;
        SortProxyModel(const SortProxyModel&) = delete;
        SortProxyModel& operator=(const SortProxyModel&) = delete;

        u64 RowCount(const ModelIndex& parent) const override;
        u64 ColumnCount() const override;
        core::WideString HeaderText(i32 column) const override;
        ModelValue Data(const ModelIndex& index, u32 role) const override;
        i64 GetKey(const ModelIndex& index) const override;
        // The shown row of the source row with that key: the source's own look-up, then O(log n).
        ModelIndex FindKey(i64 key) override;
        // The source's answer when every source row is shown.
        bool HasKey(i64 key) override;
        bool IsEditable(const ModelIndex& index) const override;
        bool SetData(const ModelIndex& index, const ModelValue& value) override;
        // Stores column and order (unknown orders count as None), rebuilds, notifies a reset.
        bool Sort(i32 column, i32 order) override;

        // Moves the observer to the new source, rebuilds and notifies a reset.
        void SetSource(ListModel* source);
        // Ascending on a new column; Ascending and Descending alternate on the sort column.
        void ToggleSort(i32 column);
        // The source row shown at row; -1 outside the proxy's rows.
        i32 SourceRow(i32 row) const;
        // The row map again from the source, sorted stably when a column and order are set.
        void Rebuild();
        ListModel* GetSource() const { return m_source; }
        i32 GetSortColumn() const { return m_sortColumn; }
        SortOrder GetSortOrder() const { return m_sortOrder; }
        // Steps of single-row changes and row look-ups so far: nodes of the two row orders visited
        // and rotated, O(log n) a change.
        u64 GetSteps() const { return m_bySource.GetSteps() + m_shown.GetSteps(); }

    private:
        struct SourceObserver final : ListModelObserver
        {
            SortProxyModel* owner = nullptr;
            void OnModelReset() override;
            void OnRowsInserted(const ModelIndex& parent, i32 first, i32 count) override;
            void OnRowsRemoved(const ModelIndex& parent, i32 first, i32 count) override;
            void OnDataChanged(const ModelIndex& parent, i32 first, i32 count) override;
        };

        void OnSourceChanged();
        // Single-row changes are placed by one walk down the shown order and passed on as such;
        // anything wider (or a watch of itself) rebuilds and resets.
        void OnSourceRowsInserted(const ModelIndex& parent, i32 first, i32 count);
        void OnSourceRowsRemoved(const ModelIndex& parent, i32 first, i32 count);
        void OnSourceDataChanged(const ModelIndex& parent, i32 first, i32 count);
        // Where the slot (held in the source order, not in the shown order) goes among the rows
        // shown: after every row ordered before it (the sort value, then the source row, so equal
        // values keep source order).
        usize InsertionPoint(i32 slot) const;
        // A free slot number, its key cleared.
        i32 TakeSlot();
        bool IsSorted() const { return m_sortColumn >= 0 && m_sortOrder != SortOrder::None; }

        // How the sort values are kept: as plain integers or numbers (no NaN) while every value is
        // one, which reads, sorts and compares without whole values; as whole values otherwise.
        enum class KeyStore : u8
        {
            Undecided,
            Integers,
            Numbers,
            Whole,
        };
        // Keeps the sort value of `slot`, turning the store to whole values when it does not fit.
        void SetKey(i32 slot, const ModelValue& value);
        // Every kept value as a whole value from now on.
        void Widen();
        // The sorting order of the kept values of two slots.
        i32 CompareKeys(i32 a, i32 b) const;
        // A rebuild keeps its rows as a plain list of source rows; the two orders are built from it
        // at the first single-row change, so sorting and reading stay plain array work.
        void KeepFlat(core::Array<i32>& rowMap);
        void BuildOrders();
        usize ShownCount() const { return m_ordersBuilt ? m_shown.Size() : m_flat.Size(); }

        SourceObserver m_observer;
        ListModel* m_source = nullptr;
        // Each row has a slot; the slots in source order and in shown order (or, until the first
        // single-row change after a rebuild, the plain list of shown source rows), the sort value
        // kept per slot (none when not sorted), and the slots of removed rows for reuse.
        RowOrder m_bySource;
        RowOrder m_shown;
        core::Array<i32> m_flat;
        bool m_ordersBuilt = false;
        KeyStore m_keyStore = KeyStore::Undecided;
        core::Array<i64> m_integerKeys;
        core::Array<f64> m_numberKeys;
        core::Array<ModelValue> m_keys;
        usize m_slotCount = 0;
        core::Array<i32> m_freeSlots;
        i32 m_sortColumn = -1;
        SortOrder m_sortOrder = SortOrder::None;
        bool m_rebuilding = false;
    };
} // namespace gui
