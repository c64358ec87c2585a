/*
 * Stores a table as rows of cells beside a parallel list of row keys, and announces each change
 * through the Notify calls. A view's edit enters through SetData, which checks that the cell is
 * editable and keeps numeric cells numeric before it passes the value to SetCell; SetCell itself
 * converts nothing and does not look at the editable flag. A row may be shorter than the title
 * list, and cells it lacks read as empty values. Rows and keys share positions, so inserting,
 * removing and clearing change both before listeners are told.
 */
#include "Gui/Widgets/Models.h"

#include "Core/Text/NumberText.h"

#include <utility>

namespace gui
{
    namespace
    {
        // A stray column number must not grow a row by billions of empty cells: cells past the
        // titled columns are kept only up to this many.
        constexpr i32 kMaxUntitledCells = 4096;

        bool IsEditBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

        // The value a numeric cell stores for an edit: the edit's text, trimmed, must be exactly
        // one number; an Integer cell also needs it inside the i64 range (truncated toward zero).
        bool NumericEdit(const ModelValue& current, const ModelValue& edit, ModelValue& out)
        {
            core::WideString text = edit.ToText();
            core::StringView view = text.View();
            const char* first = view.Data();
            const char* last = view.Data() + view.Size();
            while (first != last && IsEditBlank(*first))
                ++first;
            // Stopping at first makes an all-blank edit an empty range, which is then refused
            // instead of being parsed.
            while (last != first && IsEditBlank(*(last - 1)))
                --last;
            f64 number = 0.0;
            if (first == last || !core::ParseDouble(first, last, number))
                return false;
            if (current.GetKind() == ModelValueKind::Number)
            {
                out = ModelValue(number);
                return true;
            }
            // 2^63 is the first double past the range; -2^63 itself still fits.
            if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0))
                return false;
            // "2.9" stores 2 and "-2.9" stores -2. NaN fails both comparisons above, so it never
            // reaches this cast.
            out = ModelValue(static_cast<i64>(number));
            return true;
        }
    } // namespace

    u64 TableModel::RowCount(const ModelIndex& parent) const
    {
        return parent.IsValid() ? 0 : m_rows.Size();
    }

    core::WideString TableModel::HeaderText(i32 column) const
    {
        if (column < 0 || static_cast<usize>(column) >= m_columns.Size())
            return core::WideString();
        return m_columns[static_cast<usize>(column)];
    }

    ModelValue TableModel::Data(const ModelIndex& index, u32 role) const
    {
        if (!IsValidCell(index) || (role != modelrole::kDisplay && role != modelrole::kSort))
            return ModelValue();
        return GetCell(index.row, index.column);
    }

    i64 TableModel::GetKey(const ModelIndex& index) const
    {
        // The key belongs to the row, so the column plays no part. FindKey treats a negative key
        // as not found, so the -1 given here leads back to an invalid index.
        return index.IsValid() ? m_rowKeys.KeyAt(static_cast<usize>(index.row)) : -1;
    }

    ModelIndex TableModel::FindKey(i64 key)
    {
        i32 row = key < 0 ? -1 : m_rowKeys.FindRow(static_cast<u64>(key));
        return row < 0 ? ModelIndex() : ModelIndex{row, 0, -1};
    }

    bool TableModel::IsEditable(const ModelIndex& index) const
    {
        return m_editable && IsValidCell(index);
    }

    bool TableModel::SetData(const ModelIndex& index, const ModelValue& value)
    {
        if (!IsEditable(index))
            return false;
        ModelValue current = GetCell(index.row, index.column);
        ModelValue stored = value;
        // The value held now decides how an edit is read. An Integer cell holding 5 stores 12 for
        // the text " 12 ", but refuses "12a" and keeps 5 without a notification. Cells of other
        // kinds take the new value as it comes.
        if (current.GetKind() == ModelValueKind::Integer || current.GetKind() == ModelValueKind::Number)
        {
            if (!NumericEdit(current, value, stored))
                return false;
        }
        SetCell(index.row, index.column, std::move(stored));
        return true;
    }

    void TableModel::SetColumns(core::Array<core::WideString> titles)
    {
        m_columns = std::move(titles);
        NotifyModelReset();
    }

    void TableModel::AppendRow(core::Array<ModelValue> cells)
    {
        // Capping the count before the cast keeps it from turning negative, which InsertRow would
        // read as row 0.
        InsertRow(m_rows.Size() > static_cast<usize>(INT32_MAX) ? INT32_MAX : static_cast<i32>(m_rows.Size()),
                  std::move(cells));
    }

    void TableModel::InsertRow(i32 at, core::Array<ModelValue> cells)
    {
        // Positions outside the table are clamped, not refused: with 3 rows, -2 inserts at 0 and 9
        // inserts at 3.
        usize row = at < 0 ? 0 : static_cast<usize>(at);
        if (row > m_rows.Size())
            row = m_rows.Size();
        m_rows.Insert(row, std::move(cells));
        m_rowKeys.InsertNew(row);
        NotifyRowsInserted(ModelIndex(), static_cast<i32>(row), 1);
    }

    void TableModel::RemoveRow(i32 at)
    {
        if (at < 0 || static_cast<usize>(at) >= m_rows.Size())
            return;
        // The key has to be read before the removal, since afterwards this position belongs to the
        // next row; listeners use it to tell which row went.
        const i64 key = m_rowKeys.KeyAt(static_cast<usize>(at));
        m_rows.RemoveAt(static_cast<usize>(at));
        m_rowKeys.Remove(static_cast<usize>(at));
        NotifyRowsRemoved(ModelIndex(), at, 1, core::Span<const i64>(&key, 1));
    }

    void TableModel::Clear()
    {
        m_rows.Clear();
        m_rowKeys.Reset(0);
        NotifyModelReset();
    }

    ModelValue TableModel::GetCell(i32 row, i32 column) const
    {
        if (row < 0 || column < 0 || static_cast<usize>(row) >= m_rows.Size())
            return ModelValue();
        const core::Array<ModelValue>& cells = m_rows[static_cast<usize>(row)];
        return static_cast<usize>(column) < cells.Size() ? cells[static_cast<usize>(column)] : ModelValue();
    }

    void TableModel::SetCell(i32 row, i32 column, ModelValue value)
    {
        if (row < 0 || column < 0 || static_cast<usize>(row) >= m_rows.Size())
            return;
        // Titled columns are exempt from the limit. With 3 titles, column 4095 may still grow the
        // row, while 4096 is ignored.
        if (static_cast<usize>(column) >= m_columns.Size() && column >= kMaxUntitledCells)
            return;
        core::Array<ModelValue>& cells = m_rows[static_cast<usize>(row)];
        // The gap is filled with empty values: writing column 5 of a row with 2 cells adds four,
        // and the last of them takes the value.
        while (cells.Size() <= static_cast<usize>(column))
            cells.PushBack(ModelValue());
        cells[static_cast<usize>(column)] = std::move(value);
        NotifyDataChanged(ModelIndex(), row, 1);
    }
} // namespace gui
