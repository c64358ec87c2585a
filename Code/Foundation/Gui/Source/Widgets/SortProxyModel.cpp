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
