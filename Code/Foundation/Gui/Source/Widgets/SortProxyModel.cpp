#include "Gui/Widgets/Models.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace gui
{
    namespace
    {
        // Text bytes ordered as ModelValue::Compare orders texts: unsigned bytes, then length. The
        // first 16 bytes are kept inline as two big-endian words (zero-padded), so most compares
        // decide on the key itself without reaching the separately kept text.
        struct TextKey
        {
            static constexpr usize kInline = 16;

            explicit TextKey(core::StringView view) : text(view)
            {
                u8 bytes[kInline] = {};
                const usize n = view.Size() < kInline ? view.Size() : kInline;
                if (n > 0)
                    std::memcpy(bytes, view.Data(), n);
                for (usize i = 0; i < 8; ++i)
                {
                    head = (head << 8) | bytes[i];
                    tail = (tail << 8) | bytes[8 + i];
                }
            }

            bool operator<(const TextKey& other) const
            {
                if (head != other.head)
                    return head < other.head;
                if (tail != other.tail)
                    return tail < other.tail;
                // The inline bytes agree, so the shorter text's first min(16, size) bytes match.
                const usize n = text.Size() < other.text.Size() ? text.Size() : other.text.Size();
                const usize k = n < kInline ? n : kInline;
                const i32 c = n == k ? 0 : std::memcmp(text.Data() + k, other.text.Data() + k, n - k);
                return c != 0 ? c < 0 : text.Size() < other.text.Size();
            }

            u64 head = 0;
            u64 tail = 0;
            core::StringView text;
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

        // -1, 0 or 1 for plain keys (numbers without NaN).
        template <class Key>
        i32 ThreeWay(Key a, Key b)
        {
            return a < b ? -1 : (b < a ? 1 : 0);
        }

        // Reads every row's value into `keys` while `take` says it is a plain key, and sorts the
        // rows by them; false (keys dropped, rowMap untouched) at the first value that is not.
        template <class Key, class Read, class Take>
        bool ReadPlainKeys(const ModelValue& first, Read&& value, Take&& take, bool ascending, core::Array<Key>& keys,
                           core::Array<i32>& rowMap)
        {
            const usize n = rowMap.Size();
            keys.Reserve(n);
            core::Array<Keyed<Key>> keyed;
            keyed.Reserve(n);
            for (usize i = 0; i < n; ++i)
            {
                Key key{};
                if (!take(i == 0 ? first : value(i), key))
                {
                    keys = core::Array<Key>();
                    return false;
                }
                keys.PushBack(key);
                keyed.PushBack(Keyed<Key>{key, static_cast<i32>(i)});
            }
            SortKeyed(keyed, ascending, rowMap);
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
        // Whether the shown slot goes before the placed one: its sort value, then its source row,
        // so equal values keep source order (only equal values look the source row up).
        return m_shown.CountLeading([&](i32 shown) {
            const i32 c = ascending ? CompareKeys(shown, slot) : CompareKeys(slot, shown);
            if (c != 0)
                return c < 0;
            return m_bySource.PlaceOf(shown) < sourceRow;
        });
    }

    void SortProxyModel::SetKey(i32 slot, const ModelValue& value)
    {
        const usize s = static_cast<usize>(slot);
        const ModelValueKind kind = value.GetKind();
        const bool plainNumber = kind == ModelValueKind::Number && value.AsNumber() == value.AsNumber();
        if (m_keyStore == KeyStore::Undecided)
        {
            // No value kept yet: the first one chooses.
            m_keyStore = kind == ModelValueKind::Integer ? KeyStore::Integers : plainNumber ? KeyStore::Numbers : KeyStore::Whole;
            if (m_keyStore == KeyStore::Integers)
                m_integerKeys.Resize(m_slotCount);
            else if (m_keyStore == KeyStore::Numbers)
                m_numberKeys.Resize(m_slotCount);
            else
                m_keys.Resize(m_slotCount);
        }
        if (m_keyStore == KeyStore::Integers && kind == ModelValueKind::Integer)
            m_integerKeys[s] = value.AsInteger();
        else if (m_keyStore == KeyStore::Numbers && plainNumber)
            m_numberKeys[s] = value.AsNumber();
        else
        {
            Widen();
            m_keys[s] = value;
        }
    }

    void SortProxyModel::Widen()
    {
        if (m_keyStore == KeyStore::Whole)
            return;
        m_keys.Clear();
        m_keys.Reserve(m_slotCount);
        for (usize s = 0; s < m_slotCount; ++s)
        {
            if (m_keyStore == KeyStore::Integers)
                m_keys.PushBack(ModelValue(m_integerKeys[s]));
            else if (m_keyStore == KeyStore::Numbers)
                m_keys.PushBack(ModelValue(m_numberKeys[s]));
            else
                m_keys.PushBack(ModelValue());
        }
        m_integerKeys = core::Array<i64>();
        m_numberKeys = core::Array<f64>();
        m_keyStore = KeyStore::Whole;
    }

    i32 SortProxyModel::CompareKeys(i32 a, i32 b) const
    {
        const usize x = static_cast<usize>(a), y = static_cast<usize>(b);
        switch (m_keyStore)
        {
        case KeyStore::Integers:
            return ThreeWay(m_integerKeys[x], m_integerKeys[y]);
        case KeyStore::Numbers:
            return ThreeWay(m_numberKeys[x], m_numberKeys[y]);
        case KeyStore::Whole:
            return m_keys[x].SortCompare(m_keys[y]);
        case KeyStore::Undecided:
            break;
        }
        return 0;
    }

    i32 SortProxyModel::TakeSlot()
    {
        if (!m_freeSlots.IsEmpty())
        {
            const i32 slot = m_freeSlots.Back();
            m_freeSlots.PopBack();
            return slot;
        }
        ++m_slotCount;
        if (m_keyStore == KeyStore::Integers)
            m_integerKeys.PushBack(0);
        else if (m_keyStore == KeyStore::Numbers)
            m_numberKeys.PushBack(0.0);
        else if (m_keyStore == KeyStore::Whole)
            m_keys.PushBack(ModelValue());
        return static_cast<i32>(m_slotCount - 1);
    }

    void SortProxyModel::OnSourceRowsInserted(const ModelIndex& parent, i32 first, i32 count)
    {
        const u64 rows = m_source != nullptr ? m_source->RowCount(ModelIndex()) : 0;
        const usize size = ShownCount();
        if (m_rebuilding || parent.IsValid() || count != 1 || first < 0 || static_cast<usize>(first) > size || rows != size + 1)
            return OnSourceChanged();
        BuildOrders();
        // The rows after it in the source move down by their place in the source order, not by
        // renumbering: each change is a few walks of the two trees.
        const i32 slot = TakeSlot();
        if (IsSorted())
            SetKey(slot, m_source->Data(ModelIndex{first, m_sortColumn, -1}, modelrole::kSort));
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
        const usize size = ShownCount();
        if (m_rebuilding || parent.IsValid() || count != 1 || first < 0 || static_cast<usize>(first) >= size || rows + 1 != size)
            return OnSourceChanged();
        BuildOrders();
        const i32 slot = m_bySource.At(static_cast<usize>(first));
        const usize at = m_shown.PlaceOf(slot);
        m_bySource.Remove(slot);
        m_shown.Remove(slot);
        if (m_keyStore == KeyStore::Whole)
            m_keys[static_cast<usize>(slot)] = ModelValue();
        m_freeSlots.PushBack(slot);
        m_rebuilding = true;
        // The proxy's keys are the source's: the keys the source names go on to the watchers.
        core::Span<const i64> removedKeys;
        if (m_source->GetRemovedKeys(removedKeys))
            NotifyRowsRemoved(ModelIndex(), static_cast<i32>(at), 1, removedKeys);
        else
            NotifyRowsRemoved(ModelIndex(), static_cast<i32>(at), 1);
        m_rebuilding = false;
    }

    void SortProxyModel::OnSourceDataChanged(const ModelIndex& parent, i32 first, i32 count)
    {
        if (m_rebuilding || parent.IsValid() || count != 1 || first < 0 || static_cast<usize>(first) >= ShownCount())
            return OnSourceChanged();
        BuildOrders();
        const i32 slot = m_bySource.At(static_cast<usize>(first));
        const usize from = m_shown.PlaceOf(slot);
        usize to = from;
        if (IsSorted())
        {
            // Placed again among the others with the row left out.
            SetKey(slot, m_source->Data(ModelIndex{first, m_sortColumn, -1}, modelrole::kSort));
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
        m_keyStore = KeyStore::Undecided;
        m_integerKeys.Clear();
        m_numberKeys.Clear();
        m_keys.Clear();
        m_slotCount = 0;
        m_freeSlots.Clear();
        m_bySource.Clear();
        m_shown.Clear();
        m_flat.Clear();
        m_ordersBuilt = false;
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
        m_slotCount = n;
        if (!IsSorted() || n == 0)
            return KeepFlat(rowMap);

        // Each sort value is read once and kept, so a later single-row change compares without
        // reading the source (a lone row's value places the next one). A column of integers, or of
        // numbers without NaN, is read straight into plain keys that sort as (key, row) pairs; the
        // first value of another kind starts again keeping whole values: texts then sort by their
        // bytes, any other mix through ModelValue::SortCompare. All keep equal rows in source
        // order, in either direction.
        const bool ascending = m_sortOrder == SortOrder::Ascending;
        auto value = [&](usize row) { return m_source->Data(ModelIndex{static_cast<i32>(row), m_sortColumn, -1}, modelrole::kSort); };
        const ModelValue first = value(0);
        auto integer = [](const ModelValue& v, i64& key) {
            key = v.AsInteger();
            return v.GetKind() == ModelValueKind::Integer;
        };
        auto number = [](const ModelValue& v, f64& key) {
            key = v.AsNumber();
            return v.GetKind() == ModelValueKind::Number && key == key;
        };
        if (first.GetKind() == ModelValueKind::Integer && ReadPlainKeys(first, value, integer, ascending, m_integerKeys, rowMap))
        {
            m_keyStore = KeyStore::Integers;
            return KeepFlat(rowMap);
        }
        if (first.GetKind() == ModelValueKind::Number && ReadPlainKeys(first, value, number, ascending, m_numberKeys, rowMap))
        {
            m_keyStore = KeyStore::Numbers;
            return KeepFlat(rowMap);
        }
        m_keyStore = KeyStore::Whole;
        m_keys.Reserve(n);
        bool texts = true;
        for (usize i = 0; i < n; ++i)
        {
            m_keys.PushBack(value(i));
            texts = texts && m_keys.Back().GetKind() == ModelValueKind::Text;
        }
        if (texts)
        {
            core::Array<Keyed<TextKey>> keyed;
            keyed.Reserve(n);
            for (usize i = 0; i < n; ++i)
                keyed.PushBack(Keyed<TextKey>{TextKey(m_keys[i].GetText()), static_cast<i32>(i)});
            SortKeyed(keyed, ascending, rowMap);
            return KeepFlat(rowMap);
        }
        const core::Array<ModelValue>& values = m_keys;
        std::stable_sort(rowMap.begin(), rowMap.end(), [&values, ascending](i32 a, i32 b) {
            const i32 c = values[static_cast<usize>(a)].SortCompare(values[static_cast<usize>(b)]);
            return ascending ? c < 0 : c > 0;
        });
        KeepFlat(rowMap);
    }

    void SortProxyModel::KeepFlat(core::Array<i32>& rowMap)
    {
        // Slot i is source row i until the orders are built.
        m_flat = static_cast<core::Array<i32>&&>(rowMap);
    }

    void SortProxyModel::BuildOrders()
    {
        if (m_ordersBuilt)
            return;
        m_ordersBuilt = true;
        core::Array<i32> sourceOrder;
        sourceOrder.Reserve(m_flat.Size());
        for (usize i = 0; i < m_flat.Size(); ++i)
            sourceOrder.PushBack(static_cast<i32>(i));
        m_bySource.Build(sourceOrder);
        m_shown.Build(m_flat);
        m_flat = core::Array<i32>();
    }

    u64 SortProxyModel::RowCount(const ModelIndex& parent) const
    {
        return parent.IsValid() ? 0 : ShownCount();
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

    ModelIndex SortProxyModel::FindKey(i64 key)
    {
        if (m_source == nullptr)
            return ModelIndex();
        const ModelIndex found = m_source->FindKey(key);
        if (!found.IsValid() || found.row < 0 || static_cast<usize>(found.row) >= ShownCount())
            return ModelIndex();
        // The proxy shows the source's top rows only: a key of a deeper row is not one of them.
        if (m_source->GetKey(m_source->Index(found.row, 0, ModelIndex())) != key)
            return ModelIndex();
        BuildOrders();
        const usize shown = m_shown.PlaceOf(m_bySource.At(static_cast<usize>(found.row)));
        return Index(static_cast<i32>(shown), 0, ModelIndex());
    }

    bool SortProxyModel::HasKey(i64 key)
    {
        if (m_source == nullptr)
            return false;
        if (ShownCount() == m_source->RowCount(ModelIndex()))
            return m_source->HasKey(key);
        return FindKey(key).IsValid();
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
        if (row < 0 || static_cast<usize>(row) >= ShownCount())
            return -1;
        if (!m_ordersBuilt)
            return m_flat[static_cast<usize>(row)];
        return static_cast<i32>(m_bySource.PlaceOf(m_shown.At(static_cast<usize>(row))));
    }
} // namespace gui
