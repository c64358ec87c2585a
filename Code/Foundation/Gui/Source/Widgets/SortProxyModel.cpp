#include "Gui/Widgets/Models.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace gui
{
    namespace
    {
        // Text bytes ordered as ModelValue::Compare orders texts: unsigned bytes, then length.
        struct TextKey
        {
            core::StringView text;
            bool operator<(const TextKey& other) const
            {
                const usize n = text.Size() < other.text.Size() ? text.Size() : other.text.Size();
                const i32 c = n == 0 ? 0 : std::memcmp(text.Data(), other.text.Data(), n);
                return c != 0 ? c < 0 : text.Size() < other.text.Size();
            }
        };

        template <class Key>
        struct Keyed
        {
            Key key;
            i32 row;
        };

        // Sorts the pairs stably by key and writes their rows into rowMap.
        template <class Key>
        void SortKeyed(core::Array<Keyed<Key>>& keyed, bool ascending, core::Array<i32>& rowMap)
        {
            if (ascending)
                std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed<Key>& a, const Keyed<Key>& b) { return a.key < b.key; });
            else
                std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed<Key>& a, const Keyed<Key>& b) { return b.key < a.key; });
            for (usize i = 0; i < keyed.Size(); ++i)
                rowMap[i] = keyed[i].row;
        }

        // Sorts by the values as plain integers or numbers when every value is one (numbers without
        // NaN); false (rowMap untouched) otherwise.
        bool SortByPlainKeys(const core::Array<ModelValue>& values, bool ascending, core::Array<i32>& rowMap)
        {
            const usize n = values.Size();
            const ModelValueKind kind = values[0].GetKind();
            if (kind != ModelValueKind::Integer && kind != ModelValueKind::Number)
                return false;
            core::Array<Keyed<i64>> integers;
            core::Array<Keyed<f64>> numbers;
            if (kind == ModelValueKind::Integer)
                integers.Reserve(n);
            else
                numbers.Reserve(n);
            for (usize i = 0; i < n; ++i)
            {
                const ModelValue& v = values[i];
                if (v.GetKind() != kind)
                    return false;
                if (kind == ModelValueKind::Integer)
                    integers.PushBack(Keyed<i64>{v.AsInteger(), static_cast<i32>(i)});
                else if (v.AsNumber() == v.AsNumber())
                    numbers.PushBack(Keyed<f64>{v.AsNumber(), static_cast<i32>(i)});
                else
                    return false;
            }
            if (kind == ModelValueKind::Integer)
                SortKeyed(integers, ascending, rowMap);
            else
                SortKeyed(numbers, ascending, rowMap);
            return true;
        }
    } // namespace

    void SortProxyModel::SourceObserver::OnModelReset() { owner->OnSourceChanged(); }
    void SortProxyModel::SourceObserver::OnRowsInserted(const ModelIndex& parent, i32 first, i32 count)
    {
        owner->OnSourceRowsInserted(parent, first, count);
    }
    void SortProxyModel::SourceObserver::OnRowsRemoved(const ModelIndex& parent, i32 first, i32 count)
    {
        owner->OnSourceRowsRemoved(parent, first, count);
    }
    void SortProxyModel::SourceObserver::OnDataChanged(const ModelIndex& parent, i32 first, i32 count)
    {
        owner->OnSourceDataChanged(parent, first, count);
    }

    SortProxyModel::SortProxyModel(ListModel* source)
    {
        m_observer.owner = this;
        SetSource(source);
    }

    SortProxyModel::~SortProxyModel()
    {
        if (m_source != nullptr)
            m_source->RemoveObserver(&m_observer);
    }

    void SortProxyModel::SetSource(ListModel* source)
    {
        if (m_source != nullptr)
            m_source->RemoveObserver(&m_observer);
        m_source = source;
        if (m_source != nullptr)
            m_source->AddObserver(&m_observer);
        Rebuild();
        NotifyModelReset();
    }

    void SortProxyModel::OnSourceChanged()
    {
        // A proxy that (through other proxies) watches itself would otherwise answer its own
        // reset forever.
        if (m_rebuilding)
            return;
        m_rebuilding = true;
        Rebuild();
        NotifyModelReset();
        m_rebuilding = false;
    }

    usize SortProxyModel::InsertionPoint(i32 slot) const
    {
        // Proxy order is source order when nothing is sorted.
        const usize sourceRow = m_bySource.PlaceOf(slot);
        if (!IsSorted())
            return sourceRow;
        const bool ascending = m_sortOrder == SortOrder::Ascending;
        const ModelValue& value = m_keys[static_cast<usize>(slot)];
        // Whether the shown slot goes before the placed one: its sort value, then its source row,
        // so equal values keep source order (only equal values look the source row up).
        return m_shown.CountLeading([&](i32 shown) {
            const ModelValue& other = m_keys[static_cast<usize>(shown)];
            const i32 c = ascending ? other.SortCompare(value) : value.SortCompare(other);
            if (c != 0)
                return c < 0;
            return m_bySource.PlaceOf(shown) < sourceRow;
        });
    }

    i32 SortProxyModel::TakeSlot()
    {
        if (!m_freeSlots.IsEmpty())
        {
            const i32 slot = m_freeSlots.Back();
            m_freeSlots.PopBack();
            return slot;
        }
        m_keys.PushBack(ModelValue());
        return static_cast<i32>(m_keys.Size() - 1);
    }

    void SortProxyModel::OnSourceRowsInserted(const ModelIndex& parent, i32 first, i32 count)
    {
        const u64 rows = m_source != nullptr ? m_source->RowCount(ModelIndex()) : 0;
        const usize size = m_shown.Size();
        if (m_rebuilding || parent.IsValid() || count != 1 || first < 0 || static_cast<usize>(first) > size || rows != size + 1)
            return OnSourceChanged();
        // The rows after it in the source move down by their place in the source order, not by
        // renumbering: each change is a few walks of the two trees.
        const i32 slot = TakeSlot();
        m_keys[static_cast<usize>(slot)] =
            IsSorted() ? m_source->Data(ModelIndex{first, m_sortColumn, -1}, modelrole::kSort) : ModelValue();
        m_bySource.InsertAt(static_cast<usize>(first), slot);
        const usize at = InsertionPoint(slot);
        m_shown.InsertAt(at, slot);
        // Guarded as a reset is: a proxy watching itself hears this again and lets it pass.
        m_rebuilding = true;
        NotifyRowsInserted(ModelIndex(), static_cast<i32>(at), 1);
        m_rebuilding = false;
    }

    void SortProxyModel::OnSourceRowsRemoved(const ModelIndex& parent, i32 first, i32 count)
    {
        const u64 rows = m_source != nullptr ? m_source->RowCount(ModelIndex()) : 0;
        const usize size = m_shown.Size();
        if (m_rebuilding || parent.IsValid() || count != 1 || first < 0 || static_cast<usize>(first) >= size || rows + 1 != size)
            return OnSourceChanged();
        const i32 slot = m_bySource.At(static_cast<usize>(first));
        const usize at = m_shown.PlaceOf(slot);
        m_bySource.Remove(slot);
        m_shown.Remove(slot);
        m_keys[static_cast<usize>(slot)] = ModelValue();
        m_freeSlots.PushBack(slot);
        m_rebuilding = true;
        NotifyRowsRemoved(ModelIndex(), static_cast<i32>(at), 1);
        m_rebuilding = false;
    }

    void SortProxyModel::OnSourceDataChanged(const ModelIndex& parent, i32 first, i32 count)
    {
        if (m_rebuilding || parent.IsValid() || count != 1 || first < 0 || static_cast<usize>(first) >= m_shown.Size())
            return OnSourceChanged();
        const i32 slot = m_bySource.At(static_cast<usize>(first));
        const usize from = m_shown.PlaceOf(slot);
        usize to = from;
        if (IsSorted())
        {
            // Placed again among the others with the row left out.
            m_keys[static_cast<usize>(slot)] = m_source->Data(ModelIndex{first, m_sortColumn, -1}, modelrole::kSort);
            m_shown.Remove(slot);
            to = InsertionPoint(slot);
            m_shown.InsertAt(to, slot);
        }
        m_rebuilding = true;
        if (to != from)
            NotifyRowsMoved(ModelIndex(), static_cast<i32>(from), 1, static_cast<i32>(to));
        NotifyDataChanged(ModelIndex(), static_cast<i32>(to), 1);
        m_rebuilding = false;
    }

    void SortProxyModel::Rebuild()
    {
        m_keys.Clear();
        m_freeSlots.Clear();
        m_bySource.Clear();
        m_shown.Clear();
        if (m_source == nullptr)
            return;
        u64 count = m_source->RowCount(ModelIndex());
        if (count > static_cast<u64>(INT32_MAX))
            count = static_cast<u64>(INT32_MAX);
        const usize n = static_cast<usize>(count);
        // Slot i starts as source row i.
        core::Array<i32> rowMap;
        rowMap.Reserve(n);
        for (usize i = 0; i < n; ++i)
            rowMap.PushBack(static_cast<i32>(i));
        m_bySource.Build(rowMap);
        m_keys.Resize(n);
        if (!IsSorted())
            return m_shown.Build(rowMap);

        // Each sort value is read once and kept, so a later single-row change compares without
        // reading the source. A column of integers, or of numbers without NaN, sorts as (key, row)
        // pairs by plain comparisons; texts by their bytes; any other mix through
        // ModelValue::SortCompare. All keep equal rows in source order, in either direction.
        const bool ascending = m_sortOrder == SortOrder::Ascending;
        bool texts = true;
        for (usize i = 0; i < n; ++i)
        {
            m_keys[i] = m_source->Data(ModelIndex{static_cast<i32>(i), m_sortColumn, -1}, modelrole::kSort);
            texts = texts && m_keys[i].GetKind() == ModelValueKind::Text;
        }
        // One row is in order, but its kept value still places the next row to come.
        if (n < 2)
            return m_shown.Build(rowMap);
        if (SortByPlainKeys(m_keys, ascending, rowMap))
            return m_shown.Build(rowMap);
        if (texts)
        {
            core::Array<Keyed<TextKey>> keyed;
            keyed.Reserve(n);
            for (usize i = 0; i < n; ++i)
                keyed.PushBack(Keyed<TextKey>{TextKey{m_keys[i].GetText()}, static_cast<i32>(i)});
            SortKeyed(keyed, ascending, rowMap);
            return m_shown.Build(rowMap);
        }
        const core::Array<ModelValue>& values = m_keys;
        std::stable_sort(rowMap.begin(), rowMap.end(), [&values, ascending](i32 a, i32 b) {
            const i32 c = values[static_cast<usize>(a)].SortCompare(values[static_cast<usize>(b)]);
            return ascending ? c < 0 : c > 0;
        });
        m_shown.Build(rowMap);
    }

    u64 SortProxyModel::RowCount(const ModelIndex& parent) const
    {
        return parent.IsValid() ? 0 : m_shown.Size();
    }

    u64 SortProxyModel::ColumnCount() const
    {
        return m_source != nullptr ? m_source->ColumnCount() : 0;
    }

    core::WideString SortProxyModel::HeaderText(i32 column) const
    {
        return m_source != nullptr ? m_source->HeaderText(column) : core::WideString();
    }

    ModelValue SortProxyModel::Data(const ModelIndex& index, u32 role) const
    {
        const i32 row = SourceRow(index.row);
        if (row < 0 || m_source == nullptr)
            return ModelValue();
        return m_source->Data(ModelIndex{row, index.column, -1}, role);
    }

    i64 SortProxyModel::GetKey(const ModelIndex& index) const
    {
        const i32 row = SourceRow(index.row);
        if (row < 0 || m_source == nullptr)
            return -1;
        return m_source->GetKey(m_source->Index(row, index.column, ModelIndex()));
    }

    bool SortProxyModel::IsEditable(const ModelIndex& index) const
    {
        const i32 row = SourceRow(index.row);
        return row >= 0 && m_source != nullptr && m_source->IsEditable(ModelIndex{row, index.column, -1});
    }

    bool SortProxyModel::SetData(const ModelIndex& index, const ModelValue& value)
    {
        const i32 row = SourceRow(index.row);
        return row >= 0 && m_source != nullptr && m_source->SetData(ModelIndex{row, index.column, -1}, value);
    }

    bool SortProxyModel::Sort(i32 column, i32 order)
    {
        m_sortColumn = column;
        m_sortOrder = order == 1 ? SortOrder::Ascending : order == 2 ? SortOrder::Descending : SortOrder::None;
        Rebuild();
        NotifyModelReset();
        return true;
    }

    void SortProxyModel::ToggleSort(i32 column)
    {
        if (column == m_sortColumn)
            m_sortOrder = m_sortOrder == SortOrder::Ascending ? SortOrder::Descending : SortOrder::Ascending;
        else
        {
            m_sortColumn = column;
            m_sortOrder = SortOrder::Ascending;
        }
        Rebuild();
        NotifyModelReset();
    }

    i32 SortProxyModel::SourceRow(i32 row) const
    {
        if (row < 0 || static_cast<usize>(row) >= m_shown.Size())
            return -1;
        return static_cast<i32>(m_bySource.PlaceOf(m_shown.At(static_cast<usize>(row))));
    }
} // namespace gui
