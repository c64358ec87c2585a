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

        // Reads the column as integers, or as numbers without NaN, and sorts by them; false (rowMap
        // untouched) at the first value of another kind.
        bool SortByPlainKeys(const ListModel& source, i32 column, bool ascending, core::Array<i32>& rowMap)
        {
            const usize n = rowMap.Size();
            const ModelValue first = source.Data(ModelIndex{0, column, -1}, modelrole::kSort);
            const ModelValueKind kind = first.GetKind();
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
                const ModelValue v = source.Data(ModelIndex{static_cast<i32>(i), column, -1}, modelrole::kSort);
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

    usize SortProxyModel::InsertionPoint(i32 sourceRow, const ModelValue& value) const
    {
        const bool sorted = IsSorted();
        const bool ascending = m_sortOrder == SortOrder::Ascending;
        // Whether the mapped row goes before the new one.
        auto before = [&](i32 mapped) {
            if (sorted)
            {
                const ModelValue other = m_source->Data(ModelIndex{mapped, m_sortColumn, -1}, modelrole::kSort);
                const i32 c = ascending ? other.Compare(value) : value.Compare(other);
                if (c != 0)
                    return c < 0;
            }
            return mapped < sourceRow;
        };
        usize low = 0, high = m_rowMap.Size();
        while (low < high)
        {
            const usize middle = low + (high - low) / 2;
            if (before(m_rowMap[middle]))
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    }

    void SortProxyModel::OnSourceRowsInserted(const ModelIndex& parent, i32 first, i32 count)
    {
        const u64 rows = m_source != nullptr ? m_source->RowCount(ModelIndex()) : 0;
        if (m_rebuilding || parent.IsValid() || count != 1 || first < 0 || static_cast<usize>(first) > m_rowMap.Size() ||
            rows != m_rowMap.Size() + 1)
            return OnSourceChanged();
        // An appended row moves no other source row: nothing to renumber.
        if (static_cast<usize>(first) < m_rowMap.Size())
            for (i32& mapped : m_rowMap)
                if (mapped >= first)
                {
                    ++mapped;
                    ++m_rowsRenumbered;
                }
        const ModelValue value =
            IsSorted() ? m_source->Data(ModelIndex{first, m_sortColumn, -1}, modelrole::kSort) : ModelValue();
        const usize at = InsertionPoint(first, value);
        // One block move of the rows after it (the array's own insert moves them one by one).
        m_rowMap.PushBack(first);
        i32* map = m_rowMap.Data();
        std::memmove(map + at + 1, map + at, (m_rowMap.Size() - 1 - at) * sizeof(i32));
        map[at] = first;
        // Guarded as a reset is: a proxy watching itself hears this again and lets it pass.
        m_rebuilding = true;
        NotifyRowsInserted(ModelIndex(), static_cast<i32>(at), 1);
        m_rebuilding = false;
    }

    void SortProxyModel::OnSourceRowsRemoved(const ModelIndex& parent, i32 first, i32 count)
    {
        const u64 rows = m_source != nullptr ? m_source->RowCount(ModelIndex()) : 0;
        if (m_rebuilding || parent.IsValid() || count != 1 || first < 0 || static_cast<usize>(first) >= m_rowMap.Size() ||
            rows + 1 != m_rowMap.Size())
            return OnSourceChanged();
        usize at = m_rowMap.Size();
        for (usize i = 0; i < m_rowMap.Size(); ++i)
        {
            if (m_rowMap[i] == first)
                at = i;
            else if (m_rowMap[i] > first)
            {
                --m_rowMap[i];
                ++m_rowsRenumbered;
            }
        }
        if (at == m_rowMap.Size())
            return OnSourceChanged();
        m_rowMap.RemoveAt(at);
        m_rebuilding = true;
        NotifyRowsRemoved(ModelIndex(), static_cast<i32>(at), 1);
        m_rebuilding = false;
    }

    void SortProxyModel::OnSourceDataChanged(const ModelIndex& parent, i32 first, i32 count)
    {
        if (m_rebuilding || parent.IsValid() || count != 1 || first < 0 || static_cast<usize>(first) >= m_rowMap.Size())
            return OnSourceChanged();
        const usize from = static_cast<usize>(std::find(m_rowMap.begin(), m_rowMap.end(), first) - m_rowMap.begin());
        if (from == m_rowMap.Size())
            return OnSourceChanged();
        usize to = from;
        if (IsSorted())
        {
            // Placed among the others with the row left out, then one block move of the rows between.
            i32* map = m_rowMap.Data();
            const usize n = m_rowMap.Size();
            std::memmove(map + from, map + from + 1, (n - 1 - from) * sizeof(i32));
            m_rowMap.PopBack();
            to = InsertionPoint(first, m_source->Data(ModelIndex{first, m_sortColumn, -1}, modelrole::kSort));
            m_rowMap.PushBack(first);
            map = m_rowMap.Data();
            std::memmove(map + to + 1, map + to, (n - 1 - to) * sizeof(i32));
            map[to] = first;
        }
        m_rebuilding = true;
        if (to != from)
            NotifyRowsMoved(ModelIndex(), static_cast<i32>(from), 1, static_cast<i32>(to));
        NotifyDataChanged(ModelIndex(), static_cast<i32>(to), 1);
        m_rebuilding = false;
    }

    void SortProxyModel::Rebuild()
    {
        m_rowMap.Clear();
        if (m_source == nullptr)
            return;
        u64 count = m_source->RowCount(ModelIndex());
        if (count > static_cast<u64>(INT32_MAX))
            count = static_cast<u64>(INT32_MAX);
        const usize n = static_cast<usize>(count);
        m_rowMap.Reserve(n);
        for (usize i = 0; i < n; ++i)
            m_rowMap.PushBack(static_cast<i32>(i));
        if (m_sortColumn < 0 || m_sortOrder == SortOrder::None || n < 2)
            return;

        // Each sort value is read once. A column of integers, or of numbers without NaN, is read
        // straight into (key, row) pairs that sort by plain comparisons; the first value of another
        // kind starts again keeping every value: texts then sort by their bytes, any other mix
        // through ModelValue::Compare. All keep equal rows in source order, in either direction.
        const bool ascending = m_sortOrder == SortOrder::Ascending;
        if (SortByPlainKeys(*m_source, m_sortColumn, ascending, m_rowMap))
            return;
        core::Array<ModelValue> values;
        values.Reserve(n);
        bool texts = true;
        for (usize i = 0; i < n; ++i)
        {
            values.PushBack(m_source->Data(ModelIndex{static_cast<i32>(i), m_sortColumn, -1}, modelrole::kSort));
            texts = texts && values.Back().GetKind() == ModelValueKind::Text;
        }
        if (texts)
        {
            core::Array<Keyed<TextKey>> keyed;
            keyed.Reserve(n);
            for (usize i = 0; i < n; ++i)
                keyed.PushBack(Keyed<TextKey>{TextKey{values[i].GetText()}, static_cast<i32>(i)});
            SortKeyed(keyed, ascending, m_rowMap);
            return;
        }
        std::stable_sort(m_rowMap.begin(), m_rowMap.end(), [&values, ascending](i32 a, i32 b) {
            const i32 c = values[static_cast<usize>(a)].Compare(values[static_cast<usize>(b)]);
            return ascending ? c < 0 : c > 0;
        });
    }

    u64 SortProxyModel::RowCount(const ModelIndex& parent) const
    {
        return parent.IsValid() ? 0 : m_rowMap.Size();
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
        return row >= 0 && static_cast<usize>(row) < m_rowMap.Size() ? m_rowMap[static_cast<usize>(row)] : -1;
    }
} // namespace gui
