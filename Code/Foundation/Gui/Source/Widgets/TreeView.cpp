#include "Gui/Widgets/TreeView.h"

#include "Gui/Widgets/RowMetrics.h"

namespace gui
{
    namespace
    {
        // The children of a parent still to be listed.
        struct WalkFrame
        {
            ModelIndex parent;
            i32 depth = 0;
            i32 next = 0;
            i32 count = 0;
        };

        i32 ChildCount(const ListModel& model, const ModelIndex& parent)
        {
            const u64 count = model.RowCount(parent);
            return count > u64(INT32_MAX) ? INT32_MAX : static_cast<i32>(count);
        }
    } // namespace

    void FlattenTreeRows(const ListModel& model, const TreeKeySet& expanded, core::Array<VisibleTreeRow>& rows,
                         core::HashMap<i64, i32>& rowOfKey)
    {
        rows.Clear();
        rowOfKey.Clear();
        TreeKeySet entered;
        core::Array<WalkFrame> stack;
        stack.PushBack({ModelIndex(), 0, 0, ChildCount(model, ModelIndex())});
        while (!stack.IsEmpty() && rows.Size() < RowMetrics::kMaxRows)
        {
            WalkFrame& top = stack.Back();
            if (top.next >= top.count)
            {
                stack.PopBack();
                continue;
            }
            const i32 child = top.next++;
            const ModelIndex parent = top.parent;
            const i32 depth = top.depth;
            VisibleTreeRow row;
            row.index = model.Index(child, 0, parent);
            row.key = model.GetKey(row.index);
            row.depth = depth;
            row.hasChildren = model.HasChildren(row.index);
            rowOfKey.InsertOrAssign(row.key, static_cast<i32>(rows.Size()));
            rows.PushBack(row);
            if (row.hasChildren && expanded.Contains(row.key) && depth + 1 < kMaxTreeDepth && !entered.Contains(row.key))
            {
                entered.Insert(row.key, u8(1));
                stack.PushBack({row.index, depth + 1, 0, ChildCount(model, row.index)});
            }
        }
    }

    i32 TreeParentRow(core::Span<const VisibleTreeRow> rows, i32 row)
    {
        if (row < 0 || usize(row) >= rows.Size())
            return -1;
        const i32 depth = rows[usize(row)].depth;
        for (i32 r = row - 1; r >= 0; --r)
            if (rows[usize(r)].depth < depth)
                return r;
        return -1;
    }

    bool IsInTreeSubtree(core::Span<const VisibleTreeRow> rows, i32 row, i32 ancestor)
    {
        if (ancestor < 0 || row <= ancestor || usize(row) >= rows.Size())
            return false;
        const i32 depth = rows[usize(ancestor)].depth;
        for (i32 r = ancestor + 1; r <= row; ++r)
            if (rows[usize(r)].depth <= depth)
                return false;
        return true;
    }

    TreeKeyStep TreeArrowKeyStep(core::Span<const VisibleTreeRow> rows, const TreeKeySet& expanded, i32 current,
                                 i32 direction)
    {
        TreeKeyStep step;
        if (current < 0 || usize(current) >= rows.Size())
            return step;
        const VisibleTreeRow& row = rows[usize(current)];
        const bool open = expanded.Contains(row.key);
        if (direction == -1)
        {
            if (open && row.hasChildren)
                step.kind = TreeKeyStep::Kind::Collapse;
            else if ((step.target = TreeParentRow(rows, current)) >= 0)
                step.kind = TreeKeyStep::Kind::Move;
        }
        else if (direction == 1 && row.hasChildren)
        {
            if (!open)
                step.kind = TreeKeyStep::Kind::Expand;
            else if (usize(current) + 1 < rows.Size() && rows[usize(current) + 1].depth > row.depth)
            {
                step.kind = TreeKeyStep::Kind::Move;
                step.target = current + 1;
            }
        }
        if (step.kind != TreeKeyStep::Kind::Move)
            step.target = -1;
        return step;
    }
} // namespace gui
