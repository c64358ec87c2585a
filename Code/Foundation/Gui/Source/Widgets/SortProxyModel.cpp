#include "Gui/Widgets/Models.h"

#include <utility>

namespace gui
{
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

        // Each sort value is read once; a bottom-up merge then orders the rows stably, taking the
        // right-hand row first only when it must precede the left-hand one.
        core::Array<ModelValue> values;
        values.Reserve(n);
        for (usize i = 0; i < n; ++i)
            values.PushBack(m_source->Data(ModelIndex{static_cast<i32>(i), m_sortColumn, -1}, modelrole::kSort));
        const i32 sign = m_sortOrder == SortOrder::Ascending ? 1 : -1;
        core::Array<i32> scratch;
        scratch.Resize(n);
        core::Array<i32>* from = &m_rowMap;
        core::Array<i32>* to = &scratch;
        for (usize width = 1; width < n; width *= 2)
        {
            for (usize left = 0; left < n; left += 2 * width)
            {
                const usize middle = left + width < n ? left + width : n;
                const usize right = middle + width < n ? middle + width : n;
                usize a = left;
                usize b = middle;
                usize out = left;
                while (a < middle && b < right)
                {
                    const i32 c = values[static_cast<usize>((*from)[b])].Compare(values[static_cast<usize>((*from)[a])]);
                    if (c * sign < 0)
                        (*to)[out++] = (*from)[b++];
                    else
                        (*to)[out++] = (*from)[a++];
                }
                while (a < middle)
                    (*to)[out++] = (*from)[a++];
                while (b < right)
                    (*to)[out++] = (*from)[b++];
            }
            std::swap(from, to);
        }
        if (from != &m_rowMap)
            m_rowMap = std::move(scratch);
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
