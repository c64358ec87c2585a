// The scope table: tree or flat rows over a ScopeTree rebuilt lazily after a data, frame-range or
// time-range change; fold state lives by path key outside the tree.

#include "ProfilerGui/ScopeTable.h"

#include "Core/Containers/Sort.h"
#include "Core/Profiler/Profiler.h"
#include "Core/Reflection/Reflection.h"
#include "Gui/GuiEvent.h"
#include "PanelPaint.h"

#include <algorithm>
#include <cmath>

namespace profiler
{
    namespace
    {
        constexpr f32 kHeading = 24.0f;
        constexpr f32 kRow = 22.0f;
        const char* const kTitles[7] = {"Name", "Calls", "Total ms", "Self ms", "Mean", "Max", "Frame"};

        // Folds only A to Z. Other bytes pass unchanged, so the parts of a multi-byte character
        // have to match exactly.
        char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

        // Sort keys stay in ticks, since converting to milliseconds would not change the order.
        // Column 6 shares the default with column 2: it shows the total divided by one figure
        // common to all rows, so both sort alike.
        f64 SortValue(const ScopeTableRow& row, u8 column)
        {
            switch (column)
            {
            case 1:
                return static_cast<f64>(row.calls);
            case 3:
                return static_cast<f64>(row.selfTicks);
            case 4:
                return row.calls == 0 ? 0.0 : static_cast<f64>(row.totalTicks) / static_cast<f64>(row.calls);
            case 5:
                return static_cast<f64>(row.maxTicks);
            default:
                return static_cast<f64>(row.totalTicks);
            }
        }
    } // namespace

    void ScopeTable::DescribeType(core::TypeBuilder<ScopeTable>& type)
    {
        type.Base<ProfilerWidget>().Creator(core::CreatorOf<ScopeTable>());
    }

    ScopeTable::ScopeTable()
    {
        SetTag("scopetable");
        SetFocusable(false);
    }

    ScopeTable::~ScopeTable() = default;

    // New data also makes the rows stale, because they hold node indices and figures taken from
    // the old tree.
    void ScopeTable::MarkStale()
    {
        m_dataStale = 1;
        m_rowsStale = 1;
        InvalidateLayout();
    }

    void ScopeTable::OnDataChanged() { MarkStale(); }
    void ScopeTable::OnFrameRangeChanged() { MarkStale(); }

    void ScopeTable::OnSelectionChanged()
    {
        // Selection notices cover both the chosen scope and the time range. Only a changed time
        // range alters the figures, so it is compared with the one the tree was built from; a
        // newly chosen scope needs just a redraw.
        const TimeRange t = Model() != nullptr ? Model()->GetTimeRange() : TimeRange{};
        if (t.start != m_cachedTimeRange.start || t.end != m_cachedTimeRange.end || t.set != m_cachedTimeRange.set)
            MarkStale();
        InvalidateLayout();
    }

    // Column 0 switches to the tree view and any other column to the flat list. The scroll goes
    // back to the top because the rows take a new order, and the tree itself is kept.
    void ScopeTable::SetSort(u8 column, bool descending)
    {
        m_sortColumn = column;
        m_sortDescending = descending ? 1 : 0;
        m_scroll = 0.0f;
        m_rowsStale = 1;
        InvalidateLayout();
    }

    void ScopeTable::SetFilter(core::StringView text)
    {
        m_filter = core::WideString(text);
        m_scroll = 0.0f;
        m_rowsStale = 1;
        InvalidateLayout();
    }

    // Plain substring search that ignores ASCII case: "draw" matches "ShadowDraw". An empty filter
    // matches everything.
    bool ScopeTable::MatchesFilter(core::StringView name) const
    {
        const core::StringView f = m_filter.View();
        if (f.IsEmpty())
            return true;
        // A filter longer than the name cannot match. The loop below tests at + f.Size() against
        // the name's size, so the inner index never passes its end.
        if (f.Size() > name.Size())
            return false;
        for (usize at = 0; at + f.Size() <= name.Size(); ++at)
        {
            usize i = 0;
            while (i < f.Size() && FoldAscii(name.Data()[at + i]) == FoldAscii(f.Data()[i]))
                ++i;
            if (i == f.Size())
                return true;
        }
        return false;
    }

    // The answer already includes the user's folds: roots and nodes above depth 3 start open, and
    // a stored path key flips that. A node at depth 2 with its key stored is closed, one at depth
    // 3 with its key stored is open.
    bool ScopeTable::DefaultOpen(const ScopeNode& node) const
    {
        bool open = node.root != 0 || node.depth < 3;
        for (u64 key : m_foldExceptions)
        {
            if (key == node.pathKey)
                open = !open;
        }
        return open;
    }

    // An active filter opens every node, so matches deep in the tree are shown. The stored folds
    // are left alone and apply again once the filter is cleared.
    bool ScopeTable::IsOpen(const ScopeNode& node) const { return DefaultOpen(node) || !m_filter.IsEmpty(); }

    // Records a fold only where it differs from the default, keyed by path because node indices
    // may change when the tree is rebuilt.
    void ScopeTable::SetOpen(const ScopeTableRow& row, bool open)
    {
        // Rows without a valid node index are ignored.
        if (row.node < 0 || static_cast<usize>(row.node) >= m_tree.nodes.Size())
            return;
        const ScopeNode& node = m_tree.nodes[static_cast<usize>(row.node)];
        // The old entry is removed before a new one may be added, so a key is stored at most once.
        // This matters because DefaultOpen flips once per stored match, and two entries would
        // cancel out.
        for (usize i = 0; i < m_foldExceptions.Size(); ++i)
        {
            if (m_foldExceptions[i] == node.pathKey)
            {
                m_foldExceptions.RemoveAt(i);
                break;
            }
        }
        // This has to stay the same rule as the starting value in DefaultOpen; if the two drift
        // apart, a stored key opens what should be closed.
        const bool byDefault = node.root != 0 || node.depth < 3;
        if (open != byDefault)
            m_foldExceptions.PushBack(node.pathKey);
        m_rowsStale = 1;
        InvalidateLayout();
    }

    // Brings the cache up to date in two stages: the tree if the data changed, then the rows if
    // the tree, sort, filter or folds changed. Anything that reads m_rows or m_tree from outside
    // goes through here first.
    void ScopeTable::Refresh()
    {
        const core::ProfileSource* source = Source();
        if (m_dataStale != 0)
        {
            m_dataStale = 0;
            m_rowsStale = 1;
            // Remembered so that OnSelectionChanged can tell whether a later notice really changes
            // the time range.
            m_cachedTimeRange = Model() != nullptr ? Model()->GetTimeRange() : TimeRange{};
            // The source is read through the model, so a non-null source means Model() is
            // non-null.
            if (source != nullptr)
                m_tree.Build(source, Model()->GetFrameRange(), m_cachedTimeRange);
            else
                m_tree.Clear();
        }
        if (m_rowsStale == 0)
            return;
        m_rowsStale = 0;
        m_rows.Clear();
        if (source == nullptr)
            return;
        if (m_sortColumn != 0)
            BuildFlatRows();
        else
        {
            for (u32 root : m_tree.roots)
                BuildTreeRows(root);
        }
    }

    core::Span<const ScopeTableRow> ScopeTable::Rows()
    {
        Refresh();
        return m_rows.AsSpan();
    }

    const ScopeTree& ScopeTable::Tree()
    {
        Refresh();
        return m_tree;
    }

    // Recursion depth is bounded: the tree holds no event nested deeper than kMaxScopeDepth.
    bool ScopeTable::IsNodeVisible(u32 index) const
    {
        const ScopeNode& node = m_tree.nodes[index];
        if (node.root == 0 && node.calls != 0 && MatchesFilter(Source()->ScopeName(node.scopeId)))
            return true;
        for (u32 child : node.children)
        {
            if (IsNodeVisible(child))
                return true;
        }
        return false;
    }

    // Appends the node and then its open subtree, so the rows come out in display order, parents
    // before children.
    void ScopeTable::BuildTreeRows(u32 index)
    {
        if (!IsNodeVisible(index))
            return;
        const core::ProfileSource* source = Source();
        {
            const ScopeNode& node = m_tree.nodes[index];
            // This reference is valid only until the next row is appended, as the array may move
            // its storage. The recursion appends rows, so the reference is confined to this block.
            ScopeTableRow& row = m_rows.EmplaceBack();
            row.node = static_cast<i32>(index);
            row.scopeId = node.scopeId;
            row.gpu = node.gpu;
            row.group = node.root;
            row.name = node.root != 0 ? node.name : core::WideString(source->ScopeName(node.scopeId));
            row.depth = node.depth;
            row.hasChildren = node.children.IsEmpty() ? 0 : 1;
            row.open = IsOpen(node) ? 1 : 0;
            row.calls = node.calls;
            row.totalTicks = node.totalTicks;
            row.selfTicks = node.selfTicks;
            row.maxTicks = node.maxTicks;
            // A closed node keeps its own row, and its descendants get none.
            if (row.open == 0)
                return;
        }
        // A copy is sorted, longest total first, so the child order in the tree stays as it was
        // built. The tree view uses this order whatever the sort direction.
        core::Array<u32> children = m_tree.nodes[index].children;
        core::StableSort(children, [this](u32 a, u32 b) { return m_tree.nodes[a].totalTicks > m_tree.nodes[b].totalTicks; });
        for (u32 child : children)
            BuildTreeRows(child);
    }

    // Merges all nodes of the same scope and gpu flag into one row, whatever their lane or parent.
    // Nodes with 2 and 3 calls, totals of 10 and 30 and maxima of 6 and 12 become one row with 5
    // calls, a total of 40 and a maximum of 12; its mean of 8 is worked out later from the sums.
    void ScopeTable::BuildFlatRows()
    {
        const core::ProfileSource* source = Source();
        for (const ScopeNode& node : m_tree.nodes)
        {
            if (node.root != 0 || node.calls == 0)
                continue;
            const core::StringView name = source->ScopeName(node.scopeId);
            if (!MatchesFilter(name))
                continue;
            // Points into m_rows and is looked up afresh for every node, since adding a row may
            // move the others.
            ScopeTableRow* row = nullptr;
            for (ScopeTableRow& r : m_rows)
            {
                if (r.scopeId == node.scopeId && r.gpu == node.gpu)
                {
                    row = &r;
                    break;
                }
            }
            if (row == nullptr)
            {
                row = &m_rows.EmplaceBack();
                row->scopeId = node.scopeId;
                row->gpu = node.gpu;
                row->name = core::WideString(name);
            }
            row->calls += node.calls;
            row->totalTicks += node.totalTicks;
            row->selfTicks += node.selfTicks;
            row->maxTicks = std::max(row->maxTicks, node.maxTicks);
        }
        // Sorting has to wait until all nodes are merged, because the sums are the sort keys.
        core::StableSort(m_rows, [this](const ScopeTableRow& a, const ScopeTableRow& b) { return CompareRows(a, b); });
    }

    bool ScopeTable::CompareRows(const ScopeTableRow& a, const ScopeTableRow& b) const
    {
        const f64 va = SortValue(a, m_sortColumn);
        const f64 vb = SortValue(b, m_sortColumn);
        // Returning a strict comparison in both directions matters: an "or equal" would break the
        // ordering the sort requires.
        if (va != vb)
            return m_sortDescending != 0 ? va > vb : va < vb;
        // Ties are settled by name in ascending order, even when the column sorts downwards, so
        // equal rows do not swap about between rebuilds.
        const core::StringView x = a.name.View();
        const core::StringView y = b.name.View();
        const usize n = std::min(x.Size(), y.Size());
        for (usize i = 0; i < n; ++i)
        {
            // Bytes are compared as unsigned, which places non-ASCII characters after ASCII ones
            // whether or not char is signed.
            const u8 cx = static_cast<u8>(x.Data()[i]);
            const u8 cy = static_cast<u8>(y.Data()[i]);
            if (cx != cy)
                return cx < cy;
        }
        // When one name is a prefix of the other, the shorter comes first.
        return x.Size() < y.Size();
    }

    core::WideString ScopeTable::FormatCell(const ScopeTableRow& row, u8 column) const
    {
        const core::ProfileSource* source = Source();
        // Group rows stand for lanes and show only their name, which DrawContent takes from the
        // row directly, so all their cells are blank.
        if (row.group != 0 || source == nullptr)
            return core::WideString();
        const u64 rate = source->TicksPerSecond();
        core::Allocator* allocator = core::DefaultAllocator();
        switch (column)
        {
        case 0:
            return row.name;
        case 1:
            return core::WideString::Format("{}", row.calls);
        case 2:
            return FormatFixed(paint::Ms(row.totalTicks, rate), 2, allocator);
        case 3:
            return FormatFixed(paint::Ms(row.selfTicks, rate), 2, allocator);
        case 4:
            return FormatFixed(row.calls == 0 ? 0.0f : paint::Ms(row.totalTicks, rate) / static_cast<f32>(row.calls), 2,
                               allocator);
        case 5:
            return FormatFixed(paint::Ms(row.maxTicks, rate), 2, allocator);
        case 6:
        {
            // Share of the ticks of the frames the tree covers: 25 of 200 gives 12.5%. Without
            // frame ticks it is 0, which avoids a division by zero.
            const f64 share = m_tree.frameTicks == 0
                                  ? 0.0
                                  : static_cast<f64>(row.totalTicks) * 100.0 / static_cast<f64>(m_tree.frameTicks);
            return core::WideString::Format("{}%", FormatFixed(share, 1, allocator));
        }
        default:
            return core::WideString();
        }
    }

    core::WideString ScopeTable::Title(u8 column) const
    {
        core::WideString title(column < 7 ? kTitles[column] : "");
        // The name column gets no arrow, since the tree view ignores the sort direction.
        if (column == m_sortColumn && column != 0)
            title.Append(m_sortDescending != 0 ? " \xE2\x96\xBE" : " \xE2\x96\xB4");
        return title;
    }

    // The six figure columns are laid out from the right edge at 72 units each, 64 of them used
    // and 8 left as a gap. In a content area from 0 to 1000, column 1 starts at 1000 - 6 * 72 =
    // 568 and column 6 at 928, while the name runs from 6 to 562.
    gui::Rect ScopeTable::ColumnRect(u8 column, f32 y, f32 h) const
    {
        const gui::Rect c = GetContentRect();
        if (column == 0)
            return {c.x + 6.0f, y, std::max(0.0f, c.width - 444.0f), h};
        return {c.x + c.width - static_cast<f32>(7 - column) * 72.0f, y, 64.0f, h};
    }

    u8 ScopeTable::ColumnAt(f32 x) const
    {
        const gui::Rect c = GetContentRect();
        // Distance from the right edge, the reverse of ColumnRect: in an area 1000 wide, x = 600
        // gives 400, 400 / 72 floors to 5, and 6 - 5 is column 1. The limit of 432 is six columns
        // of 72; anything further left belongs to the name.
        const f32 d = c.x + c.width - x;
        if (!(d >= 0.0f) || d >= 432.0f)
            return 0;
        return static_cast<u8>(6 - static_cast<i32>(std::floor(d / 72.0f)));
    }

    i32 ScopeTable::RowAt(f32 y)
    {
        const gui::Rect c = GetContentRect();
        // Written as a negated comparison so that a NaN position is rejected too.
        if (!(y >= c.y + kHeading))
            return -1;
        // Undoes the placement in DrawContent. With the content at 0 and a scroll of 30, y = 60
        // gives 60 - 24 + 30 = 66, and 66 / 22 is row 3, which is drawn at 24 + 66 - 30 = 60.
        const f32 local = y - c.y - kHeading + m_scroll;
        if (local < 0.0f)
            return -1;
        // The row count must be current before the index is checked against it, so an index
        // returned from here is valid for m_rows.
        Refresh();
        const f64 i = std::trunc(static_cast<f64>(local) / kRow);
        if (i >= static_cast<f64>(m_rows.Size()))
            return -1;
        return static_cast<i32>(i);
    }

    void ScopeTable::DrawContent(gui::GuiCanvas* canvas, const gui::Rect& r)
    {
        ProfilerWidget::DrawContent(canvas, r);
        Refresh();
        const gui::Rect c = GetContentRect();
        const core::Color text = GetTextColor();
        const core::Color heading = PartColor("heading", {0.0f, 0.0f, 0.0f, 0.12f});
        const core::Color headingText = PartTextColor("heading");
        const core::Color sortedText = PartTextColor("sorted");
        const core::Color separator = PartColor("separator", {0.5f, 0.5f, 0.5f, 0.3f});
        const core::Color groupText = PartTextColor("group");
        const core::Color fold = PartColor("fold", groupText);
        const core::Color chosen = PartColor("chosen", {0.18f, 0.43f, 0.87f, 0.35f});
        const core::Color hover = PartColor("hover", {1.0f, 1.0f, 1.0f, 0.05f});
        const core::ProfileSource* source = Source();

        canvas->FillRect({c.x, c.y, c.width, kHeading}, heading);
        for (u8 k = 0; k < 7; ++k)
        {
            DrawText(canvas, Title(k).View(), ColumnRect(k, c.y, kHeading), k == m_sortColumn ? sortedText : headingText,
                     k == 0 ? 3 : 4);
        }
        canvas->FillRect({c.x, c.y + kHeading - 1.0f, c.width, 1.0f}, separator);
        // Rows are clipped below the heading because the first one may start above it. A scroll of
        // 30 begins with row 1 at 24 + 22 - 30 = 16, partly under the heading.
        canvas->PushClip({c.x, c.y + kHeading, c.width, std::max(0.0f, c.height - kHeading)});
        const ChosenScope key = Model() != nullptr ? Model()->GetChosenScope() : ChosenScope{};
        const gui::Rect nameCell = ColumnRect(0, 0.0f, 0.0f);
        // Starts at the first row that can be seen and stops past the bottom edge, so the cost
        // follows the visible rows and not the whole list.
        for (usize i = static_cast<usize>(std::max(0.0f, std::floor(m_scroll / kRow))); i < m_rows.Size(); ++i)
        {
            const f32 y = c.y + kHeading + kRow * static_cast<f32>(i) - m_scroll;
            if (y > c.y + c.height)
                break;
            const ScopeTableRow& row = m_rows[i];
            if (row.group == 0 && ProfilerViewModel::IsChosen(key, row.scopeId, row.gpu))
                canvas->FillRect({c.x, y, c.width, kRow}, chosen);
            else if (static_cast<i32>(i) == m_hoverRow)
                canvas->FillRect({c.x, y, c.width, kRow}, hover);
            // Each level is indented by 16 units, and OnMouseDown repeats this formula for its hit
            // test; change both together.
            const f32 x0 = c.x + 6.0f + 16.0f * static_cast<f32>(row.depth);
            if (row.hasChildren != 0)
                paint::DrawFoldArrow(canvas, {x0 + 8.0f, y + 11.0f}, row.open == 0, fold);
            f32 x = x0 + 16.0f;
            if (row.group == 0 && source != nullptr)
            {
                paint::FillRoundedRect(canvas, {x, y + 6.0f, 10.0f, 10.0f}, 2.0f, HueColor(row.name.View()));
                x += 14.0f;
            }
            DrawText(canvas, row.name.View(), {x, y, std::max(0.0f, nameCell.x + nameCell.width - x), kRow},
                     row.group != 0 ? groupText : text, 3);
            for (u8 k = 1; k < 7; ++k)
                DrawText(canvas, FormatCell(row, k).View(), ColumnRect(k, y, kRow), text, 4);
        }
        canvas->PopClip();
    }

    // A press in the heading sorts, one on a fold arrow or group row folds, one on another row
    // chooses its scope, and one below the last row clears the choice. Buttons other than 0 are
    // left unhandled.
    void ScopeTable::OnMouseDown(gui::GuiEvent* event)
    {
        const gui::PointerEvent* pointer = static_cast<const gui::PointerEvent*>(event);
        if (pointer->button != 0)
            return;
        event->handled = true;
        const gui::Float2 p = ScreenToLocal(pointer->position);
        const gui::Rect c = GetContentRect();
        if (p.y < c.y + kHeading)
        {
            const u8 column = ColumnAt(p.x);
            // A newly picked column starts in descending order; pressing the current one again
            // reverses it.
            SetSort(column, column != m_sortColumn || m_sortDescending == 0);
            return;
        }
        // RowAt has refreshed the rows, so the index can be used directly below.
        const i32 index = RowAt(p.y);
        if (index < 0)
        {
            if (Model() != nullptr)
                Model()->ClearChosenScope();
            return;
        }
        const ScopeTableRow& row = m_rows[static_cast<usize>(index)];
        const f32 x0 = c.x + 6.0f + 16.0f * static_cast<f32>(row.depth);
        // The arrow owns the 16 units from x0: at depth 2 with the content at 0 that is 38 up to,
        // but not including, 54. A group row folds wherever it is pressed.
        if (row.group != 0 || (row.hasChildren != 0 && x0 <= p.x && p.x < x0 + 16.0f))
        {
            const ScopeTableRow copy = row;
            SetOpen(copy, copy.open == 0);
            return;
        }
        // The model notifies its listeners during this call, this table among them.
        if (Model() != nullptr)
            Model()->SetChosenScope(row.scopeId, row.gpu);
    }

    void ScopeTable::OnMouseMove(gui::GuiEvent* event)
    {
        const gui::PointerEvent* pointer = static_cast<const gui::PointerEvent*>(event);
        const i32 h = RowAt(ScreenToLocal(pointer->position).y);
        // Redraws only when the pointer enters another row, not on every move.
        if (h != m_hoverRow)
        {
            m_hoverRow = h;
            InvalidateLayout();
        }
    }

    void ScopeTable::OnMouseLeave(gui::GuiEvent* event)
    {
        ProfilerWidget::OnMouseLeave(event);
        m_hoverRow = -1;
        InvalidateLayout();
    }

    void ScopeTable::OnWheel(gui::GuiEvent* event)
    {
        const gui::WheelEvent* wheel = static_cast<const gui::WheelEvent*>(event);
        event->handled = true;
        // The scroll limit depends on the row count, so stale rows have to be rebuilt first.
        Refresh();
        const gui::Rect c = GetContentRect();
        const f32 s = m_scroll - wheel->delta.y * kRow * 3.0f;
        // With 40 rows and a content height of 464, the limit is 880 - 440 = 440, which puts the
        // last row at the bottom edge. If all rows fit, it is 0.
        const f32 limit = std::max(0.0f, kRow * static_cast<f32>(m_rows.Size()) - (c.height - kHeading));
        // The negated test sends negative and NaN values to 0. At a scroll of 400, a delta of -1
        // asks for 466, which the limit of 440 cuts short.
        m_scroll = !(s >= 0.0f) ? 0.0f : std::min(s, limit);
        InvalidateLayout();
    }

    void ScopeTable::ListParts(core::Array<core::StringView>* out)
    {
        ProfilerWidget::ListParts(out);
        for (const char* part : {"heading", "sorted", "separator", "group", "fold", "chosen", "hover"})
            out->PushBack(part);
    }
} // namespace profiler
