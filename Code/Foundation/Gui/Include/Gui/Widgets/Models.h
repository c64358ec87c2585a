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
        ModelValue(const ModelValue& other) = default;
        ModelValue(ModelValue&& other) noexcept;
        ModelValue& operator=(const ModelValue& other) = default;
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

    private:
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
        // The row holding key; -1 when absent. Rebuilds the key map after a change.
        i32 FindRow(u64 key);
        usize Count() const { return m_keys.Size(); }

    private:
        core::Array<u64> m_keys;
        u64 m_nextKey = 0;
        core::HashMap<u64, u32> m_rowOfKey;
        bool m_dirty = true;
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
        ~ListModel() override = default;

        virtual u64 RowCount(const ModelIndex& parent) const = 0;
        virtual u64 ColumnCount() const = 0;
        virtual core::WideString HeaderText(i32 column) const;
        virtual ModelValue Data(const ModelIndex& index, u32 role) const = 0;
        virtual i64 GetKey(const ModelIndex& index) const;
        virtual ModelIndex FindKey(i64 key);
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

        // The script methods: they reach the text list; on other models they do nothing.
        void ScriptAdd(const core::WideString& text);
        void ScriptInsert(i32 index, const core::WideString& text);
        void ScriptRemove(i32 index);
        void ScriptSet(i32 index, const core::WideString& text);
        core::WideString ScriptGet(i32 index) const;
        i32 ScriptCount() const;
        void ScriptClear();

    protected:
        void NotifyModelReset();
        void NotifyRowsInserted(const ModelIndex& parent, i32 first, i32 count);
        void NotifyRowsRemoved(const ModelIndex& parent, i32 first, i32 count);
        void NotifyRowsMoved(const ModelIndex& parent, i32 first, i32 count, i32 destination);
        void NotifyDataChanged(const ModelIndex& parent, i32 first, i32 count);
        // Row and column inside the top level.
        bool IsValidCell(const ModelIndex& index) const;

        ListItemModel* m_itemModel = nullptr;

    private:
        core::Array<ListModelObserver*> m_observers;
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

    private:
        core::Array<core::WideString> m_rows;
        RowKeys m_rowKeys;
        bool m_editable = false;
    };
} // namespace gui
