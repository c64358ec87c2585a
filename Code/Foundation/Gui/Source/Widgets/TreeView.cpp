/*
 * Shows a hierarchical list model as one flat run of rows in depth-first order, each carrying a
 * depth, so that a row's open subtree is the stretch of deeper rows right below it. A full walk of
 * the model builds the run; opening, closing and most removals then splice just the affected
 * stretch. Which items are open is held by item key, not by row number, so it survives rows
 * moving. A second map leads from key to storage place and has to be updated with every move of a
 * row. Model indices kept in the rows can fall behind after a removal and are renewed when next
 * asked for. Nested markup items are copied into a model the view owns and then take the same
 * path.
 */
#include "Gui/Widgets/TreeView.h"

#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Widgets/RowMetrics.h"
#include "GuiTypeRecord.h"
#include "WidgetPaint.h"

namespace gui
{
    namespace
    {
        // The children of a parent still to be listed.
        struct WalkFrame
        {
            ModelIndex parent;
            i32 depth = 0;
            // The next child to list; it runs from 0 to count, and the frame is dropped once the
            // two meet.
            i32 next = 0;
            i32 count = 0;
        };

        // Narrows the model's u64 row count to the i32 used for child numbers, stopping at
        // INT32_MAX instead of wrapping to a negative count.
        i32 ChildCount(const ListModel& model, const ModelIndex& parent)
        {
            const u64 count = model.RowCount(parent);
            return count > u64(INT32_MAX) ? INT32_MAX : static_cast<i32>(count);
        }
    } // namespace

    // Starts at the invalid index, which stands for the root, at depth 0 and with no key entered
    // yet.
    void FlattenTreeRows(const ListModel& model, const TreeKeySet& expanded, core::Array<VisibleTreeRow>& rows,
                         core::HashMap<i64, i32>& rowOfKey)
    {
        rows.Clear();
        rowOfKey.Clear();
        AppendTreeRows(model, expanded, ModelIndex(), 0, RowMetrics::kMaxRows, rows, TreeKeySet());
        // When a model repeats a key, the last of its rows wins: rows 2 and 5 with the same key
        // leave 5 in the map. Row numbers can serve as storage places here because the array has
        // just been filled without a gap.
        for (usize row = 0; row < rows.Size(); ++row)
            rowOfKey.InsertOrAssign(rows[row].key, static_cast<i32>(row));
    }

    // Walks depth first with its own stack, so deep trees do not use up the call stack. It appends
    // without clearing, and limit is compared with the whole size of rows, including what was
    // there before. With A open over A1 and A2, and B beside A, the result is A at 0, A1 and A2 at
    // 1, then B at 0. The entered set is taken by value because the walk adds to it.
    void AppendTreeRows(const ListModel& model, const TreeKeySet& expanded, const ModelIndex& parent, i32 depth,
                        u64 limit, core::Array<VisibleTreeRow>& rows, TreeKeySet entered)
    {
        core::Array<WalkFrame> stack;
        stack.PushBack({parent, depth, 0, ChildCount(model, parent)});
        while (!stack.IsEmpty() && rows.Size() < limit)
        {
            WalkFrame& top = stack.Back();
            if (top.next >= top.count)
            {
                stack.PopBack();
                continue;
            }
            const i32 child = top.next++;
            // Parent and depth are copied out of the frame because the PushBack below may move the
            // stack's storage and leave top dangling.
            const ModelIndex at = top.parent;
            const i32 level = top.depth;
            VisibleTreeRow row;
            row.index = model.Index(child, 0, at);
            row.key = model.GetKey(row.index);
            row.depth = level;
            row.hasChildren = model.HasChildren(row.index);
            rows.PushBack(row);
            // A row is listed even when its children are not. Keys are not taken out of entered
            // again, so a key opens once per walk: this ends a model that cycles, and a key
            // repeated in two branches shows its children under the first one alone.
            if (row.hasChildren && expanded.Contains(row.key) && level + 1 < kMaxTreeDepth && !entered.Contains(row.key))
            {
                entered.Insert(row.key, u8(1));
                stack.PushBack({row.index, level + 1, 0, ChildCount(model, row.index)});
            }
        }
    }

    namespace
    {
        // Over any rows that give Size() and [] (a span, or the view's rows with their rooms).
        template <class Rows>
        i32 ParentRowIn(const Rows& rows, i32 row)
        {
            // Rows are in depth-first order, so the nearest row above with a smaller depth is the
            // parent. With depths 0, 1, 2, 1 the parent of row 3 is row 0: rows 2 and 1 are passed
            // over as not shallower. A top-level row gives -1.
            if (row < 0 || usize(row) >= rows.Size())
                return -1;
            const i32 depth = rows[usize(row)].depth;
            for (i32 r = row - 1; r >= 0; --r)
                if (rows[usize(r)].depth < depth)
                    return r;
            return -1;
        }

        // A row does not count as inside itself. The first row at or above the ancestor's depth
        // ends the subtree, so with depths 0, 1, 0, 1 row 3 is not under row 0, because row 2
        // breaks the run.
        template <class Rows>
        bool IsInSubtreeIn(const Rows& rows, i32 row, i32 ancestor)
        {
            if (ancestor < 0 || row <= ancestor || usize(row) >= rows.Size())
                return false;
            const i32 depth = rows[usize(ancestor)].depth;
            for (i32 r = ancestor + 1; r <= row; ++r)
                if (rows[usize(r)].depth <= depth)
                    return false;
            return true;
        }

        // Direction -1 closes an open row or else goes to its parent; 1 opens a closed row or else
        // goes to its first child. It changes nothing itself: the caller carries out the returned
        // step.
        template <class Rows>
        TreeKeyStep ArrowKeyStepIn(const Rows& rows, const TreeKeySet& expanded, i32 current, i32 direction)
        {
            TreeKeyStep step;
            if (current < 0 || usize(current) >= rows.Size())
                return step;
            const VisibleTreeRow& row = rows[usize(current)];
            const bool open = expanded.Contains(row.key);
            if (direction == -1)
            {
                // A key can be marked open on a row that has no children. Such a row has nothing
                // to close, so the step goes on to its parent.
                if (open && row.hasChildren)
                    step.kind = TreeKeyStep::Kind::Collapse;
                else if ((step.target = ParentRowIn(rows, current)) >= 0)
                    step.kind = TreeKeyStep::Kind::Move;
            }
            else if (direction == 1 && row.hasChildren)
            {
                // An open row may have no deeper row after it, for instance when the row or depth
                // limit cut its children off; then there is nowhere to move.
                if (!open)
                    step.kind = TreeKeyStep::Kind::Expand;
                else if (usize(current) + 1 < rows.Size() && rows[usize(current) + 1].depth > row.depth)
                {
                    step.kind = TreeKeyStep::Kind::Move;
                    step.target = current + 1;
                }
            }
            // The parent search above writes its result into target even when it finds none, so
            // target is put back to -1 for every step that is not a move.
            if (step.kind != TreeKeyStep::Kind::Move)
                step.target = -1;
            return step;
        }
    } // namespace

    i32 TreeParentRow(core::Span<const VisibleTreeRow> rows, i32 row) { return ParentRowIn(rows, row); }

    bool IsInTreeSubtree(core::Span<const VisibleTreeRow> rows, i32 row, i32 ancestor)
    {
        return IsInSubtreeIn(rows, row, ancestor);
    }

    TreeKeyStep TreeArrowKeyStep(core::Span<const VisibleTreeRow> rows, const TreeKeySet& expanded, i32 current,
                                 i32 direction)
    {
        return ArrowKeyStepIn(rows, expanded, current, direction);
    }

    // Reads m_rows in place. Going through GetVisibleRows would ask for contiguous storage, which
    // can move rows.
    i32 TreeView::ParentRow(i32 row) const { return ParentRowIn(m_rows, row); }

    bool TreeView::IsInSubtree(i32 row, i32 ancestor) const { return IsInSubtreeIn(m_rows, row, ancestor); }
} // namespace gui

namespace gui
{
    namespace
    {
        // Mirrors {x, width} inside the box in a right-to-left node.
        Rect Placed(const Rect& box, f32 x, f32 y, f32 w, f32 h, bool mirrored)
        {
            // Reflects the span about the middle of the box. With a box at 10 of width 100 and a
            // part at 15 of width 20, the mirrored x is 10 + 100 + 10 - 35 = 85: the part then
            // ends at 105, 5 short of the right edge, as it began 5 past the left one.
            return {mirrored ? box.x + box.width + box.x - (x + w) : x, y, w, h};
        }

        // NaN fails the first comparison and becomes 0, and infinity is held to a million, so the
        // layout sums built on these sizes stay finite.
        f32 NonNegative(f32 v) { return v > 0.0f ? (v < 1.0e6f ? v : 1.0e6f) : 0.0f; }
    } // namespace

    // ---- arrow ----

    TreeArrow::TreeArrow() { SetTag("treearrow"); }

    const core::TypeInfo* TreeArrow::GetType() const { return core::TypeInfoOf<TreeArrow>(); }

    // Row updates pass the state in each time, so an unchanged one returns before it costs a
    // layout.
    void TreeArrow::SetExpanded(bool expanded)
    {
        if (m_expanded == expanded)
            return;
        m_expanded = expanded;
        InvalidateLayout();
    }

    void TreeArrow::DrawContent(GuiCanvas* canvas, const Rect&)
    {
        const Rect r = GetLocalRect();
        const f32 cx = r.x + r.width * 0.5f, cy = r.y + r.height * 0.5f;
        if (m_expanded)
        {
            // A triangle 8 wide around the centre, its base 2 above and its tip 3 below.
            const Float2 down[3] = {{cx - 4.0f, cy - 2.0f}, {cx + 4.0f, cy - 2.0f}, {cx, cy + 3.0f}};
            paint::FillPolygon(canvas, down, 3, m_color);
            return;
        }
        // Flips the tip towards the reading direction: with cx at 10 it lies at 13 left to right
        // and at 7 right to left.
        const f32 d = IsRightToLeft() ? -1.0f : 1.0f;
        const Float2 side[3] = {{cx - 2.0f * d, cy - 4.0f}, {cx - 2.0f * d, cy + 4.0f}, {cx + 3.0f * d, cy}};
        paint::FillPolygon(canvas, side, 3, m_color);
    }

    void TreeArrow::OnMouseDown(GuiEvent* event)
    {
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        if (pointer == nullptr || pointer->button != 0)
            return;
        // Marked before the callback, after which the event is not touched again.
        event->handled = true;
        if (m_onClick)
        {
            // The callback can splice rows and so drop the cell this arrow sits in; the reference
            // keeps the arrow alive until the callback has returned.
            core::Ref<TreeArrow> hold = paint::Hold(this);
            m_onClick();
        }
    }

    // The toggle was already done on mouse down. The click that follows is just marked as handled,
    // so that it does not count as a click on the row as well.
    void TreeArrow::OnClick(GuiEvent* event)
    {
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        if (pointer != nullptr && pointer->button == 0)
            event->handled = true;
    }

    // ---- row content ----

    TreeRowContent::TreeRowContent()
    {
        SetTag("treerowcontent");
        // The arrow is child 0 and the label child 1; SetIcon counts on this order when it puts
        // the icon between them.
        m_arrow = MakeChild<TreeArrow>(*this);
        AddChild(m_arrow.Get());
        m_cell = MakeChild<Label>(*this);
        m_cell->SetTag("treecell");
        {
            ScopedStyleApply apply(m_cell.Get());
            m_cell->SetTextAlignment(3, 1);
            m_cell->SetPointerEvents(false);
        }
        AddChild(m_cell.Get());
    }

    const core::TypeInfo* TreeRowContent::GetType() const { return core::TypeInfoOf<TreeRowContent>(); }

    // A row without children hides its arrow but keeps the arrow's width in TextOffset, so its
    // text lines up with that of siblings that do have an arrow.
    void TreeRowContent::SetIndent(f32 indent, f32 arrowSize, bool hasChildren, bool expanded)
    {
        m_indent = indent;
        m_arrowSize = arrowSize;
        m_arrow->SetVisible(hasChildren);
        m_arrow->SetExpanded(expanded);
        InvalidateMeasure();
    }

    // The image node is made for the first row that needs one. After that it is hidden and shown
    // again instead of being removed, since one cell can show many rows in turn.
    void TreeRowContent::SetIcon(core::StringView icon, core::StringView iconClass, f32 size)
    {
        if (icon.IsEmpty())
        {
            // A size of 0 is what TextOffset and Layout read as no icon. The icon class stays
            // recorded, and stays on the hidden node, so the comparison further down still holds
            // when an icon comes back.
            m_iconSize = 0.0f;
            if (m_iconNode)
                m_iconNode->SetDisplayed(false);
            InvalidateMeasure();
            return;
        }
        m_iconSize = size;
        if (!m_iconNode)
        {
            m_iconNode = MakeChild<Image>(*this);
            m_iconNode->SetTag("treeicon");
            m_iconNode->SetPointerEvents(false);
            InsertChild(m_iconNode.Get(), 1);
        }
        m_iconNode->SetDisplayed(true);
        // An unchanged source is not set again, so refreshing a row leaves its image alone.
        if (m_iconNode->GetSrc() != icon)
            m_iconNode->SetSrc(icon);
        if (m_iconClass.View() != iconClass)
        {
            if (!m_iconClass.IsEmpty())
                m_iconNode->RemoveClass(m_iconClass.View());
            m_iconClass = core::WideString(iconClass);
            if (!m_iconClass.IsEmpty())
                m_iconNode->AddClass(m_iconClass.View());
        }
        InvalidateMeasure();
    }

    void TreeRowContent::SetRowClasses(core::StringView text)
    {
        if (m_rowClasses.View() == text)
            return;
        // Old classes go before the new ones come: a class in both sets would be lost the other
        // way round.
        RemoveClasses(m_rowClasses.View());
        m_rowClasses = core::WideString(text);
        AddClasses(m_rowClasses.View());
    }

    // Measuring and layout share this sum, so they agree on where the text begins. Indent 32,
    // arrow 16 and icon 16 give 32 + 16 + 2 + 16 + 4 = 70; without the icon it is 50.
    f32 TreeRowContent::TextOffset() const
    {
        return m_indent + m_arrowSize + 2.0f + (m_iconSize > 0.0f ? m_iconSize + 4.0f : 0.0f);
    }

    // The label gets the width left after the offset, at least 0, with practically no limit on
    // height. The row is as tall as the tallest of label, arrow and icon.
    Float2 TreeRowContent::MeasureContent(Float2 available)
    {
        const f32 offset = TextOffset();
        LayoutConstraints c;
        c.maxWidth = available.x - offset > 0.0f ? available.x - offset : 0.0f;
        c.maxHeight = 1e30f;
        const Float2 cell = m_cell->Measure(c);
        f32 height = m_iconSize > m_arrowSize ? m_iconSize : m_arrowSize;
        height = cell.y > height ? cell.y : height;
        return {cell.x + offset, height};
    }

    void TreeRowContent::Layout()
    {
        // Every part is worked out as for left to right and then mirrored by Placed, so there is
        // one set of sums for both directions.
        const Rect box = GetContentRect();
        const bool mirrored = IsRightToLeft();
        m_arrow->Arrange(Placed(box, box.x + m_indent, box.y, m_arrowSize, box.height, mirrored));
        if (m_iconNode && m_iconSize > 0.0f)
            m_iconNode->Arrange(Placed(box, box.x + m_indent + m_arrowSize + 2.0f, box.y + (box.height - m_iconSize) * 0.5f,
                                       m_iconSize, m_iconSize, mirrored));
        const f32 offset = TextOffset();
        const f32 width = box.width - offset - 2.0f;
        m_cell->Arrange(Placed(box, box.x + offset, box.y, width > 0.0f ? width : 0.0f, box.height, mirrored));
    }

    void TreeRowContent::OnTextStyleChanged() { ApplyTextStyleTo(m_cell.Get(), true); }

    // ---- markup item ----

    TreeItem::TreeItem()
    {
        SetTag("treeitem");
        // An item is data for the view's own model and is not shown itself.
        SetDisplayed(false);
    }

    bool TreeItem::ApplyMarkupAttribute(core::StringView name, core::StringView value)
    {
        if (name == core::StringView("text"))
        {
            SetText(value);
            return true;
        }
        return UIWidget::ApplyMarkupAttribute(name, value);
    }

    void TreeItem::DescribeType(core::TypeBuilder<TreeItem>& type)
    {
        type.Base<UIWidget>();
        GuiProperty<&TreeItem::GetText, &TreeItem::SetText>(type, "text");
        // Markup reaches properties through their style names.
        GuiProperty<&TreeItem::GetExpanded, &TreeItem::SetExpanded>(type, "expanded").Attribute("css", core::WideString("expanded"));
        GuiProperty<&TreeItem::GetIcon, &TreeItem::SetIcon>(type, "icon").Attribute("css", core::WideString("icon"));
        GuiProperty<&TreeItem::GetIconClass, &TreeItem::SetIconClass>(type, "iconClass")
            .Attribute("css", core::WideString("icon-class"));
        // A markup data item, no script cast: scripts reach items through the view.
        type.Creator(core::CreatorOf<TreeItem>());
    }

    // ---- view ----

    TreeView::TreeView()
    {
        SetTag("treeview");
        ScopedStyleApply apply(this);
        SetTextColor(core::Color(0.88f, 0.9f, 0.94f, 1.0f));
        ComputedStyle style = *GetComputedStyle();
        style.overflowX = 3;
        SetComputedStyle(style);
    }

    TreeView::~TreeView()
    {
        // Quietly: the view may go while its tree is torn down, when no layout may run.
        ReleaseModel();
        // The host's callback captures this view, so the host is let go while the members that
        // callback uses still exist.
        m_contentHost.Reset();
        m_ownModel.Reset();
    }

    // Lists everything again from the model and the open keys. It is the fallback for changes that
    // cannot be spliced in.
    void TreeView::RebuildRows()
    {
        if (const ListModel* model = GetModel())
            FlattenTreeRows(*model, m_expandedKeys, m_rows.Contiguous(), m_rowOfKey);
        else
        {
            m_rows.Clear();
            m_rowOfKey.Clear();
        }
        m_rowsBuilt += m_rows.Size();
        // Every index was just read from the model, so there are no earlier removals left to catch
        // up with.
        m_removalsInPlace = 0;
    }

    // Builds the callback that m_rows runs for each row it stores or moves. The map holds storage
    // places, not row numbers, so a splice has to touch just the entries of rows that really move;
    // FindRowByKey turns a place back into a row.
    auto TreeView::KeepKeyPlaces() const
    {
        return [this](const VisibleTreeRow& row, usize from, usize to) {
            ++m_keysEntered;
            if (from == MovingGapArray<VisibleTreeRow>::kNoPlace)
            {
                // A row new to the array takes the key's entry even if another row already had it.
                m_rowOfKey.InsertOrAssign(row.key, static_cast<i32>(to));
                return;
            }
            // A key that another row shares (a model that repeats keys) keeps that row's entry.
            i32* place = m_rowOfKey.Find(row.key);
            if (place != nullptr && usize(*place) == from)
                *place = static_cast<i32>(to);
        };
    }

    // Closing up the storage may move rows, so the callback goes along to keep the key map true
    // even on this const path.
    const core::Array<VisibleTreeRow>& TreeView::GetVisibleRows() const { return m_rows.Contiguous(KeepKeyPlaces()); }

    // A position past the end appends.
    void TreeView::InsertDisplayRows(usize at, core::Span<const VisibleTreeRow> rows)
    {
        if (at > m_rows.Size())
            at = m_rows.Size();
        m_rows.Insert(at, rows, KeepKeyPlaces());
        // The rows were listed from the model as it is now, so their indices are marked as checked
        // up to the latest removal.
        for (usize i = 0; i < rows.Size(); ++i)
            m_rows[at + i].checkedAt = m_removalsInPlace;
    }

    // Needs at to be no greater than the number of rows, since n - at is unsigned.
    void TreeView::RemoveDisplayRows(usize at, usize count)
    {
        const usize n = m_rows.Size();
        // Compares count with the rows that remain instead of forming at + count first, which
        // could wrap for a huge count.
        const usize end = count < n - at ? at + count : n;
        // A key that another row shares (a model that repeats keys) keeps that row's entry.
        for (usize r = at; r < end; ++r)
        {
            // Entries are erased while Place still tells where each row is stored; after the
            // Remove those places belong to other rows or to none.
            const i32* place = m_rowOfKey.Find(m_rows[r].key);
            if (place != nullptr && usize(*place) == m_rows.Place(r))
                m_rowOfKey.Erase(m_rows[r].key);
        }
        m_rows.Remove(at, end - at, KeepKeyPlaces());
    }

    // Gives the row's model index, first correcting its row number if rows were removed since it
    // was last checked. The reference points into m_rows and holds until the rows change.
    const ModelIndex& TreeView::FreshIndex(usize row)
    {
        VisibleTreeRow& r = m_rows[row];
        const ListModel* model = GetModel();
        if (r.checkedAt == m_removalsInPlace || model == nullptr || r.index.row < 0)
            return r.index;
        // Stamped before the search, so a key the model no longer has costs one search per removal
        // and not one per call.
        r.checkedAt = m_removalsInPlace;
        // The model has to name the parent even for an index whose own row number is out of date.
        const ModelIndex parent = model->Parent(r.index);
        // Tries one child number and accepts it just when the key there is this row's key.
        const auto take = [&](i32 at) {
            ++m_indexLookups;
            const ModelIndex candidate = model->Index(at, r.index.column, parent);
            if (model->GetKey(candidate) != r.key)
                return false;
            r.index = candidate;
            return true;
        };
        // A sibling right above checked since the last removal numbers this row at once: rows
        // met in order (a layout's) cost one look each.
        if (row > 0)
        {
            const VisibleTreeRow& above = m_rows[row - 1];
            if (above.depth == r.depth && above.checkedAt == m_removalsInPlace && above.index.row >= 0 &&
                above.index.row < r.index.row && take(above.index.row + 1))
                return r.index;
        }
        // Removals only lower a sibling's row: the model's row is found at or below the listed one.
        const u64 count = model->RowCount(parent);
        // Starts at the old number, or at the last child if the list is now shorter: an old row of
        // 9 with 6 children left starts at 5.
        i32 at = static_cast<u64>(r.index.row) < count ? r.index.row : static_cast<i32>(count > u64(INT32_MAX) ? INT32_MAX : count) - 1;
        // An item listed as 4 whose siblings 1 and 2 are gone is found at 2, after looks at 4 and
        // 3. If no child has the key, the old index stays.
        while (at >= 0 && !take(at))
            --at;
        return r.index;
    }

    // Runs after the model has dropped the rows. True means the view is up to date; false means
    // the rows must be listed again, and each false return comes before anything has been changed.
    bool TreeView::RemoveModelRows(const ModelIndex& parent, i32 first, i32 count)
    {
        const ListModel* model = GetModel();
        core::Span<const i64> removed;
        if (model == nullptr || !model->GetRemovedKeys(removed))
            return false;
        // The removed children of a shown, open parent are consecutive rows one deeper than it,
        // each followed by its shown subtree; a parent not shown shows none of them.
        i32 parentRow = -1;
        i32 depth = 0;
        if (parent.IsValid())
        {
            parentRow = FindRowByKey(model->GetKey(parent));
            if (parentRow < 0)
            {
                // No shown row goes, but the removed keys are still passed on, so that hidden
                // items can leave the selection.
                SpliceRows(0, 0, 0, removed);
                return true;
            }
            depth = m_rows[usize(parentRow)].depth + 1;
        }
        // The lowest and highest shown rows among the removed children, and how many of them are
        // shown.
        i32 low = INT32_MAX, high = -1, shown = 0;
        for (i64 key : removed)
        {
            const i32 row = FindRowByKey(key);
            // A key that is not shown gives row -1, which is not greater than parentRow even at
            // the root, where that is -1 too, so m_rows is not read with a negative number.
            if (row > parentRow && m_rows[usize(row)].depth == depth)
            {
                low = row < low ? row : low;
                high = row > high ? row : high;
                ++shown;
            }
        }
        usize end = usize(high) + 1;
        if (shown > 0)
        {
            // Takes in the subtree of the last child. With depths 0, 1, 2, 1, 2, 1 and the first
            // two children gone, low is 1 and high is 3, and end moves from 4 to 5, so rows 1 to 4
            // go.
            while (end < m_rows.Size() && m_rows[end].depth > depth)
                ++end;
            // Anything else than those children and their subtrees: the rows are listed again.
            i32 children = 0;
            bool outside = false;
            for (usize r = usize(low); r < end; ++r)
            {
                // A sibling that was not removed but lies within the range raises children above
                // count, and the splice is then refused.
                children += m_rows[r].depth == depth ? 1 : 0;
                outside = outside || m_rows[r].depth < depth;
            }
            // The first child follows its parent's row; a later one a sibling's subtree.
            const bool afterParent = first == 0 ? low == parentRow + 1 : low > parentRow + 1 && m_rows[usize(low) - 1].depth >= depth;
            if (shown != count || children != count || outside || !afterParent)
                return false;
            RemoveDisplayRows(usize(low), end - usize(low));
            // Raising the count makes the stamps of the remaining rows out of date, so each is
            // checked when its index is next needed.
            ++m_removalsInPlace;
        }
        // The parent may have lost its last child and with it its arrow. This comes after the
        // count went up, so that its own index is checked first.
        if (parentRow >= 0)
            m_rows[usize(parentRow)].hasChildren = model->HasChildren(FreshIndex(usize(parentRow)));
        // The base view is told last, when rows and key map agree again.
        if (shown > 0)
            SpliceRows(low, static_cast<i32>(end - usize(low)), 0, removed);
        else
            SpliceRows(0, 0, 0, removed);
        return true;
    }

    // Returns true just when the state changed. A row without children can be marked as open too;
    // its key is recorded and no rows are added.
    bool TreeView::SetRowExpanded(i32 row, bool expanded)
    {
        if (row < 0 || usize(row) >= m_rows.Size())
            return false;
        const i64 key = m_rows[usize(row)].key;
        if (m_expandedKeys.Contains(key) == expanded)
            return false;
        const ListModel* model = GetModel();
        const usize first = usize(row) + 1;
        if (expanded)
        {
            m_expandedKeys.InsertOrAssign(key, u8(1));
            // Only the opened row's subtree is listed; the rows below move down past it.
            core::Array<VisibleTreeRow> opened;
            const ModelIndex parentIndex = FreshIndex(usize(row));
            // Points into m_rows, so it must not be used after the insert below.
            const VisibleTreeRow& parent = m_rows[usize(row)];
            if (model != nullptr && parent.hasChildren && parent.depth + 1 < kMaxTreeDepth &&
                m_rows.Size() < RowMetrics::kMaxRows)
            {
                // The row and the rows it hangs below were entered already: a model that cycles
                // back to one of them stops there, as the whole walk would.
                TreeKeySet entered;
                entered.Insert(parent.key, u8(1));
                i32 depth = parent.depth;
                // Climbs to the top, taking each row that is shallower than the last one taken.
                // From row 3 in depths 0, 1, 1, 2 it takes row 2, passes row 1 and takes row 0.
                for (usize r = usize(row); r > 0 && depth > 0; --r)
                    if (m_rows[r - 1].depth < depth)
                    {
                        depth = m_rows[r - 1].depth;
                        entered.InsertOrAssign(m_rows[r - 1].key, u8(1));
                    }
                // The new list starts empty, so its limit is the room left under the view's total.
                AppendTreeRows(*model, m_expandedKeys, parentIndex, parent.depth + 1, RowMetrics::kMaxRows - m_rows.Size(),
                               opened, static_cast<TreeKeySet&&>(entered));
            }
            m_rowsBuilt += opened.Size();
            InsertDisplayRows(first, opened.AsSpan());
            SpliceRows(static_cast<i32>(first), 0, static_cast<i32>(opened.Size()), core::Span<const i64>());
            return true;
        }
        // Read before the rows go, because the test for being in the subtree needs them still
        // listed.
        const i32 current = GetCurrentRow();
        const bool takeSelection = current > row && IsInSubtree(current, row);
        // Just this key is dropped. Open items further down keep theirs, so opening the row again
        // shows the subtree as it was.
        m_expandedKeys.Erase(key);
        // The rows deeper than the closed row below it go; their keys leave the selection.
        usize end = first;
        while (end < m_rows.Size() && m_rows[end].depth > m_rows[usize(row)].depth)
            ++end;
        // The keys are copied out because the rows that hold them are removed before they are
        // reported.
        core::Array<i64> hidden;
        for (usize i = first; i < end; ++i)
            hidden.PushBack(m_rows[i].key);
        const usize count = end - first;
        RemoveDisplayRows(first, count);
        SpliceRows(static_cast<i32>(first), static_cast<i32>(count), 0, hidden.AsSpan());
        // The collapsed row stands above its hidden rows, so its row number holds.
        if (takeSelection)
            SetSelected(row);
        return true;
    }

    // Opens a closed row that has children. In every other case it returns false, and a long press
    // does not close a row.
    bool TreeView::OnLongPress(Float2 point)
    {
        const i32 row = RowAtPoint(LocalToScreen(point));
        if (row < 0 || usize(row) >= m_rows.Size() || !m_rows[usize(row)].hasChildren || IsRowExpanded(row))
            return false;
        return SetRowExpanded(row, true);
    }

    // A row out of range counts as closed, and SetRowExpanded then turns it away, so nothing
    // happens.
    void TreeView::ToggleRow(i32 row) { SetRowExpanded(row, !IsRowExpanded(row)); }

    bool TreeView::IsRowExpanded(i32 row) const
    {
        return row >= 0 && usize(row) < m_rows.Size() && m_expandedKeys.Contains(m_rows[usize(row)].key);
    }

    i32 TreeView::RowDepth(i32 row) const
    {
        return row >= 0 && usize(row) < m_rows.Size() ? m_rows[usize(row)].depth : 0;
    }

    // Goes through FreshIndex, so the caller gets a current index, or the invalid one for a row
    // out of range.
    ModelIndex TreeView::GetModelIndex(i32 row)
    {
        return row >= 0 && usize(row) < m_rows.Size() ? FreshIndex(usize(row)) : ModelIndex{-1, 0, -1};
    }

    i64 TreeView::GetRowKey(i32 row)
    {
        return row >= 0 && usize(row) < m_rows.Size() ? m_rows[usize(row)].key : -1;
    }

    // The key of the row found is compared again, so an entry that no longer matches gives -1
    // instead of a wrong row. With repeated keys it finds the one row that holds the entry.
    i32 TreeView::FindRowByKey(i64 key)
    {
        const i32* place = m_rowOfKey.Find(key);
        if (place == nullptr || *place < 0)
            return -1;
        const usize row = m_rows.IndexOfPlace(usize(*place));
        return row < m_rows.Size() && m_rows[row].key == key ? static_cast<i32>(row) : -1;
    }

    bool TreeView::GetRowOutline(i32 row, ItemRowOutline* out)
    {
        if (row < 0 || usize(row) >= m_rows.Size() || out == nullptr)
            return false;
        const VisibleTreeRow& r = m_rows[usize(row)];
        out->depth = static_cast<u32>(r.depth);
        out->hasChildren = r.hasChildren;
        out->expanded = m_expandedKeys.Contains(r.key);
        // Also renews r.index, which the sibling count below reads through the same row, so this
        // line must come first.
        out->indexInParent = FreshIndex(usize(row)).row;
        const ListModel* model = GetModel();
        const u64 siblings = model != nullptr ? model->RowCount(model->Parent(r.index)) : 0;
        out->siblingCount = siblings > u64(INT32_MAX) ? INT32_MAX : static_cast<i32>(siblings);
        return true;
    }

    core::Ref<UIWidget> TreeView::CreateCell()
    {
        core::Ref<TreeRowContent> content = MakeChild<TreeRowContent>(*this);
        // The callback captures a plain pointer: a counted reference would make the content keep
        // itself alive through its own arrow.
        TreeRowContent* raw = content.Get();
        // The content lives inside a row of this view, so the view outlives the callback.
        raw->GetArrow()->SetOnClick([this, raw] {
            // The row number is asked for at the time of the press, since the same cell can stand
            // for different rows over time.
            if (ItemRow* row = core::Cast<ItemRow>(static_cast<core::Object*>(raw->GetParent())))
                ToggleRow(row->GetRow());
        });
        return core::Ref<UIWidget>(raw);
    }

    // Sets text, icon, classes and indent every time, because the cell may have shown another row
    // before and would keep any part left out.
    void TreeView::UpdateCell(UIWidget* cell, i32 row, const ModelIndex& index)
    {
        TreeRowContent* content = core::Cast<TreeRowContent>(static_cast<core::Object*>(cell));
        ListModel* model = GetModel();
        if (content == nullptr || model == nullptr || row < 0 || usize(row) >= m_rows.Size())
            return;
        content->GetTextCell()->SetText(model->Data(index, modelrole::kDisplay).ToText().View());
        const core::WideString icon = model->Data(index, modelrole::kIcon).ToText();
        const core::WideString iconClass = model->Data(index, modelrole::kIconClass).ToText();
        content->SetIcon(icon.View(), iconClass.View(), m_iconSize);
        content->SetRowClasses(model->Data(index, modelrole::kRowClasses).ToText().View());
        const VisibleTreeRow& r = m_rows[usize(row)];
        content->SetIndent(static_cast<f32>(r.depth) * m_indentWidth, m_arrowSize, r.hasChildren,
                           m_expandedKeys.Contains(r.key));
        // Comes last, since the measured width depends on the text, icon and indent set above.
        TrackRowWidth(content);
    }

    // Remembers the widest row seen with the current model. The width grows as rows come into view
    // and does not shrink until another model is attached.
    void TreeView::TrackRowWidth(Node* node)
    {
        if (GetModel() != m_widthModel)
        {
            m_widthModel = GetModel();
            m_widestRow = 0.0f;
        }
        // Takes a row, or the content directly inside one; anything else is ignored.
        if (node != nullptr && core::Cast<ItemRow>(static_cast<core::Object*>(node)) == nullptr)
            node = node->GetParent();
        ItemRow* row = node != nullptr ? core::Cast<ItemRow>(static_cast<core::Object*>(node)) : nullptr;
        if (row == nullptr)
            return;
        LayoutConstraints c;
        c.maxWidth = 1e30f;
        c.maxHeight = 1e30f;
        const f32 width = row->Measure(c).x;
        // The half pixel keeps rounding from causing a new measure each time: with 200 recorded,
        // 200.3 is passed over and 201 is taken. NaN fails the comparison and huge widths fail the
        // second one.
        if (width > m_widestRow + 0.5f && width < 1.0e9f)
        {
            m_widestRow = width;
            InvalidateMeasure();
        }
    }

    // The content is at least as wide as the viewport, so short rows still fill it.
    f32 TreeView::GetContentWidth(f32 viewportWidth) { return m_widestRow > viewportWidth ? m_widestRow : viewportWidth; }

    void TreeView::OnViewportChanged()
    {
        for (const core::Ref<ItemRow>& row : GetActiveRows())
            TrackRowWidth(row.Get());
    }

    bool TreeView::HandleNavigationKey(i32 key, u32 modifiers)
    {
        if (modifiers != 0)
            return false;
        const i32 current = GetCurrentRow();
        const TreeKeyStep step = ArrowKeyStepIn(m_rows, m_expandedKeys, current, ArrowStep(key));
        switch (step.kind)
        {
        case TreeKeyStep::Kind::None:
            return false;
        case TreeKeyStep::Kind::Collapse:
            SetRowExpanded(current, false);
            return true;
        case TreeKeyStep::Kind::Expand:
            SetRowExpanded(current, true);
            return true;
        case TreeKeyStep::Kind::Move:
            // A row that cannot be selected is still scrolled to, and the key still counts as
            // used.
            if (IsRowSelectable(step.target))
            {
                SelectOnly(step.target);
                FireSelectionChanged();
            }
            ScrollToRow(step.target, ScrollAlign::Nearest);
            return true;
        }
        return false;
    }

    void TreeView::SetIndentWidth(f32 width)
    {
        // The list of rows does not depend on this width, but shown cells hold an indent worked
        // out from the old one, so they are refreshed and nothing is listed again.
        m_indentWidth = NonNegative(width);
        RefreshRows();
    }

    void TreeView::SetArrowSize(f32 size)
    {
        m_arrowSize = NonNegative(size);
        RefreshRows();
    }

    void TreeView::SetIconSize(f32 size)
    {
        m_iconSize = NonNegative(size);
        RefreshRows();
    }

    Node* TreeView::GetContentNode()
    {
        if (!m_contentHost)
            m_contentHost = MakeChild<MarkupChildHost>(*this, [this](MarkupChildHost* host) { AdoptMarkupChildren(host); });
        return m_contentHost.Get();
    }

    // The view's own model is made once and later calls add to it. Children that are not tree
    // items are taken from the host and dropped.
    void TreeView::AdoptMarkupChildren(MarkupChildHost* host)
    {
        if (!m_ownModel)
            m_ownModel = core::MakeRef<TreeModel>(MemoryAllocator());
        for (const core::Ref<Node>& child : host->TakeChildren())
            if (TreeItem* item = core::Cast<TreeItem>(static_cast<core::Object*>(child.Get())))
                AddMarkupItem(item, -1);
        // Markup items replace whatever model was attached before.
        if (GetModel() != m_ownModel.Get())
            AttachModel(m_ownModel.Get());
        // Nodes and open keys were written directly and not through SetRowExpanded, so no splice
        // covers them and the whole list is built.
        RebuildRows();
        RefreshRows();
    }

    void TreeView::AddMarkupItem(TreeItem* top, i32 topParent)
    {
        // Nested markup items are walked with a stack of their own: markup may nest deeper than
        // the call stack would.
        struct Pending
        {
            TreeItem* item;
            i32 parent;
        };
        core::Array<Pending> pending;
        pending.PushBack({top, topParent});
        while (!pending.IsEmpty())
        {
            const Pending next = pending.Back();
            pending.PopBack();
            const i32 id = m_ownModel->AddNode(next.parent, next.item->GetText());
            // Children are pushed further down, so an item the model turns away takes its whole
            // subtree with it.
            if (id < 0)
                continue;
            if (!next.item->GetIcon().IsEmpty())
                m_ownModel->SetNodeIcon(id, next.item->GetIcon(), next.item->GetIconClass());
            // The node id is used as the item key, so the model has to report that same id as the
            // key.
            if (next.item->GetExpanded())
                m_expandedKeys.InsertOrAssign(static_cast<i64>(id), u8(1));
            // Children go on in reverse, so they come off the stack, and are added, in order.
            for (u64 i = next.item->GetChildCount(); i > 0; --i)
                if (TreeItem* child = core::Cast<TreeItem>(static_cast<core::Object*>(next.item->GetChild(i - 1))))
                    pending.PushBack({child, id});
        }
    }

    void TreeView::DescribeType(core::TypeBuilder<TreeView>& type)
    {
        type.Base<ItemView>().TypeAttribute("accessRole", core::WideString("tree"));
        GuiProperty<&TreeView::GetIndentWidth, &TreeView::SetIndentWidth>(type, "indentWidth")
            .Attribute("css", core::WideString("indent-width"));
        GuiProperty<&TreeView::GetArrowSize, &TreeView::SetArrowSize>(type, "arrowSize")
            .Attribute("css", core::WideString("arrow-size"));
        GuiProperty<&TreeView::GetIconSize, &TreeView::SetIconSize>(type, "iconSize")
            .Attribute("css", core::WideString("icon-size"));
        ScriptMethod<&TreeView::ExpandItem>(type, "expandItem");
        ScriptMethod<&TreeView::CollapseItem>(type, "collapseItem");
        AddOfMethod(type);
        type.Creator(core::CreatorOf<TreeView>());
    }
} // namespace gui

namespace core
{
    GUI_TYPE_RECORD(TreeArrow, gui::UIWidget)
    GUI_TYPE_RECORD(TreeRowContent, gui::UIWidget)
} // namespace core
