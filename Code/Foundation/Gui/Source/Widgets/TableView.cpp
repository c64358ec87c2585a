/*
 * Shows a model as columns of labels beneath a header whose cells sort on a click and resize on a
 * drag. Width specs become pixels in ComputeWidths, and the result in m_columnWidths places header
 * cells, row cells and editors alike, so it must be computed before any of them is arranged.
 * Columns and items given as text go into a TableModel that the view creates on demand and
 * attaches through a sort proxy. UpdateCell fills the labels of a row, and OnRowsReset matches the
 * header cells to the model's columns. A header drag writes a pixel spec back, which starts the
 * next width computation.
 */
#include "Gui/Widgets/TableView.h"

#include "Core/Text/NumberText.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "GuiTypeRecord.h"
#include "WidgetPaint.h"

#include <cmath>

namespace gui
{
    namespace
    {
        // A finite number, or false; "nan" and "inf" read as numbers would turn names into values.
        bool ReadFiniteNumber(core::StringView text, f64& out)
        {
            const core::StringView stripped = text.TrimAsciiBlanks();
            f64 value = 0.0;
            // The output is written only on success, so callers keep their own default when the
            // text is empty, unreadable or not finite.
            if (stripped.IsEmpty() || !core::ParseDouble(stripped.begin(), stripped.end(), value) || !std::isfinite(value))
                return false;
            out = value;
            return true;
        }

        // The number of a width word, 0 when it does not read or leaves the float range.
        f32 WidthNumber(core::StringView text)
        {
            f64 value = 0.0;
            if (!ReadFiniteNumber(text, value))
                return 0.0f;
            // The second finiteness test is for values that fit a double but not a float: 1e300
            // gives 0.
            const f32 narrowed = static_cast<f32>(value);
            return std::isfinite(narrowed) ? narrowed : 0.0f;
        }

        bool IsSpaceOrControlBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

        // All digits, with a leading '-' allowed when a digit follows.
        bool IsIntegerLike(core::StringView part)
        {
            if (part.IsEmpty())
                return false;
            // A lone "-" keeps i at 0, so the loop meets the sign as a non-digit and refuses it;
            // "-5" starts at the digit.
            usize i = part[0] == '-' && part.Size() >= 2 ? 1 : 0;
            for (; i < part.Size(); ++i)
                if (part[i] < '0' || part[i] > '9')
                    return false;
            return true;
        }

        // The exact value of an integer-like part; false when it leaves the i64 range.
        bool ReadExactInteger(core::StringView part, i64& out)
        {
            const bool negative = part[0] == '-';
            // The negative side reaches one further than the positive: 2^63 against 2^63 - 1.
            const u64 limit = negative ? u64(1) << 63 : (u64(1) << 63) - 1;
            u64 magnitude = 0;
            for (usize i = negative ? 1 : 0; i < part.Size(); ++i)
            {
                const u64 digit = static_cast<u64>(part[i] - '0');
                // Tests whether magnitude * 10 + digit would pass the limit without computing it,
                // as that could wrap. For the positive limit 9223372036854775807, a magnitude of
                // 922337203685477580 may still take the digit 7 but not 8. The caller must have
                // checked the part with IsIntegerLike, since the digits are not tested here.
                if (magnitude > (limit - digit) / 10)
                    return false;
                magnitude = magnitude * 10 + digit;
            }
            // Negating in unsigned arithmetic lets a magnitude of 2^63 become the lowest i64; as a
            // signed value it could not be held, let alone negated.
            out = negative ? static_cast<i64>(0 - magnitude) : static_cast<i64>(magnitude);
            return true;
        }

        void AppendFloat(core::WideString& out, f32 value)
        {
            char buffer[32];
            const usize size = core::FormatFloat(buffer, sizeof(buffer), value);
            out.Append(buffer, size);
        }

        f32 ClampWidth(f32 width, f32 minWidth)
        {
            // The negated comparison also catches NaN, which then becomes the minimum. The upper
            // cap comes last, so it wins over a minimum larger than itself.
            if (!(width >= minWidth))
                width = minWidth;
            return width < kMaxColumnWidth ? width : kMaxColumnWidth;
        }
    } // namespace

    // Reads one spec for each word: "120 30% auto" gives 120 px, 30 percent and auto. An
    // unreadable word still yields a spec, of 0 px, so the specs after it stay with their columns;
    // ComputeColumnWidths later raises that 0 to the minimum width.
    core::Array<Length> ParseColumnWidths(core::StringView text)
    {
        core::Array<Length> specs;
        core::StringView rest = text.Trim();
        while (!rest.IsEmpty())
        {
            usize end = 0;
            while (end < rest.Size() && rest[end] != ' ')
                ++end;
            const core::StringView token = rest.SubStr(0, end);
            rest = end < rest.Size() ? rest.SubStr(end + 1, rest.Size() - end - 1) : core::StringView();
            usize lead = 0;
            // Skipping further blanks here keeps a run of spaces from producing empty words, each
            // of which would count as a column of 0 px.
            while (lead < rest.Size() && IsSpaceOrControlBlank(rest[lead]))
                ++lead;
            rest = rest.SubStr(lead, rest.Size() - lead);

            // A lone "%" is too short for this branch, falls through to the pixel branch and reads
            // as 0.
            if (token.Size() >= 2 && token[token.Size() - 1] == '%')
                specs.PushBack(Length::Percent(WidthNumber(token.SubStr(0, token.Size() - 1))));
            else if (token == core::StringView("auto"))
                specs.PushBack(Length::Auto());
            else
            {
                core::StringView number = token;
                // The unit is cut only when something stands before it; a bare "px" stays whole
                // and reads as 0.
                if (number.Size() > 2 && number.EndsWith("px"))
                    number = number.SubStr(0, number.Size() - 2);
                specs.PushBack(Length::Px(WidthNumber(number)));
            }
        }
        return specs;
    }

    // Pixel specs are written with their unit, so a width entered as "120" comes back as "120px".
    // Kinds without a case of their own are written as "auto".
    core::WideString FormatColumnWidths(core::Span<const Length> specs)
    {
        core::WideString out;
        for (usize i = 0; i < specs.Size(); ++i)
        {
            if (i != 0)
                out.AppendChar(' ');
            const Length& spec = specs[i];
            switch (spec.kind)
            {
            case Length::kPx:
                AppendFloat(out, spec.value);
                out.Append("px");
                break;
            case Length::kPercent:
                AppendFloat(out, spec.value);
                out.AppendChar('%');
                break;
            case Length::kPxPercent:
                out.Append("calc(");
                AppendFloat(out, spec.value);
                out.Append("px + ");
                AppendFloat(out, spec.percent);
                out.Append("%)");
                break;
            default:
                out.Append("auto");
                break;
            }
        }
        return out;
    }

    // Works in two passes: the first adds up the fixed columns, the second hands each auto column
    // an equal share of what is left. With 500 available, a minimum of 40 and the specs "100px 20%
    // auto auto", the fixed columns take 100 + 100 and each auto column gets 150. With 150
    // available the share is (150 - 100 - 40) / 2 = 5, so both auto columns get 40 and the table
    // is wider than its space.
    void ComputeColumnWidths(core::Span<const Length> specs, i32 columns, f32 available, f32 minWidth,
                             core::Array<f32>& out)
    {
        out.Clear();
        if (columns <= 0)
            return;
        f64 fixedSum = 0.0;
        i32 autoColumns = 0;
        for (i32 i = 0; i < columns; ++i)
        {
            // A column past the end of the specs gets an unresolved length and so counts as auto,
            // just like a spec that does not resolve.
            const ResolvedLength resolved = usize(i) < specs.Size() ? specs[usize(i)].Resolve(available) : ResolvedLength{};
            // The clamped width is summed because that is what the column will really take. Adding
            // a raw 10 where the minimum is 40 would give the auto columns 30 too much to share.
            if (resolved.resolved)
                fixedSum += ClampWidth(resolved.value, minWidth);
            else
                ++autoColumns;
        }
        // The share may be negative (the fixed columns overflow); the minimum then takes over.
        const f32 share = autoColumns > 0 ? static_cast<f32>((f64(available) - fixedSum) / autoColumns) : 0.0f;
        out.Reserve(usize(columns));
        for (i32 i = 0; i < columns; ++i)
        {
            const ResolvedLength resolved = usize(i) < specs.Size() ? specs[usize(i)].Resolve(available) : ResolvedLength{};
            // What clamping adds to or takes from an auto column is not spread over the others, so
            // the widths need not add up to the available space.
            out.PushBack(ClampWidth(resolved.resolved ? resolved.value : share, minWidth));
        }
    }

    core::Array<ModelValue> ParseTableCells(core::StringView text)
    {
        core::Array<ModelValue> cells;
        for (core::StringView part : SplitItemList(text))
        {
            i64 integer = 0;
            f64 number = 0.0;
            // Integers are tried first because a double cannot hold them all: 9007199254740993
            // stays exact here but would be rounded as a double. One outside the i64 range falls
            // through and becomes a floating point cell. Digits are read as a value, so "007"
            // turns into 7.
            if (IsIntegerLike(part) && ReadExactInteger(part, integer))
                cells.PushBack(ModelValue(integer));
            else if (ReadFiniteNumber(part, number))
                cells.PushBack(ModelValue(number));
            else
                cells.PushBack(ModelValue(part));
        }
        return cells;
    }

    // Clicking the column already sorted ascending turns it to descending; every other click gives
    // ascending. None is never returned, so clicks alone cannot get back to the unsorted state.
    SortOrder NextSortOrder(i32 sortColumn, SortOrder order, i32 clicked)
    {
        return clicked == sortColumn && order == SortOrder::Ascending ? SortOrder::Descending : SortOrder::Ascending;
    }

    // The grip lies at the trailing edge, which is the left one in a mirrored layout. Only x is
    // tested and there is no outer limit, so a point beyond that edge counts as well.
    bool IsOnColumnGrip(f32 x, f32 width, bool rightToLeft)
    {
        return rightToLeft ? x <= kColumnGripWidth : x >= width - kColumnGripWidth;
    }

    // In a mirrored layout a column grows as the pointer moves left: from a width of 100, dragging
    // from x 300 to 280 gives 120, and 80 in a normal layout. The result is not clamped and may be
    // negative; SetColumnWidth raises it to the minimum.
    f32 DraggedColumnWidth(f32 startWidth, f32 startX, f32 x, bool rightToLeft)
    {
        const f32 travel = x - startX;
        return startWidth + (rightToLeft ? -travel : travel);
    }
} // namespace gui

namespace gui
{
    // ---- header cell ----

    TableHeaderCell::TableHeaderCell(TableView* owner, i32 column) : m_owner(owner), m_column(column)
    {
        SetTag("tableheadercell");
    }

    const core::TypeInfo* TableHeaderCell::GetType() const { return core::TypeInfoOf<TableHeaderCell>(); }

    bool TableHeaderCell::IsOnGrip(Float2 screenPoint)
    {
        const Float2 local = ScreenToLocal(screenPoint);
        return IsOnColumnGrip(local.x, GetSize().x, IsRightToLeft());
    }

    void TableHeaderCell::DrawContent(GuiCanvas* canvas, const Rect& r)
    {
        Label::DrawContent(canvas, r);
        TableView* owner = m_owner.Get();
        if (owner == nullptr || owner->GetSortColumn() != m_column || owner->GetSortOrder() == SortOrder::None)
            return;
        const Rect c = GetContentRect();
        // The arrow is 8 wide, so a centre 4 inside the trailing edge makes it end exactly at that
        // edge. It is drawn after the label and thus over any text that reaches there.
        const f32 cx = IsRightToLeft() ? c.x + 4.0f : c.x + c.width - 4.0f;
        const f32 cy = c.y + c.height * 0.5f;
        // With y growing downward, -2 puts the base at cy + 2 and the tip at cy - 2, so ascending
        // points up; +2 turns the triangle over.
        const f32 m = owner->GetSortOrder() == SortOrder::Ascending ? -2.0f : 2.0f;
        const Float2 arrow[3] = {{cx - 4.0f, cy - m}, {cx + 4.0f, cy - m}, {cx, cy + m}};
        paint::FillPolygon(canvas, arrow, 3, GetTextColor());
    }

    bool TableHeaderCell::HitsScrollbar(Float2 point) { return IsOnGrip(point); }

    void TableHeaderCell::OnMouseMove(GuiEvent* event)
    {
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        // The strong reference keeps the view alive while its column width is being changed.
        core::Ref<TableView> owner = m_owner.Lock();
        if (pointer == nullptr || !owner)
            return;
        if (!m_resizing)
        {
            SetCursor(ParseCursorName(IsOnGrip(pointer->position) ? "ew-resize" : "auto"));
            return;
        }
        // The width is worked out from where the drag began, not from the last move. Rounding
        // cannot build up, and a pointer that went past the minimum width picks the edge up again
        // where it left it.
        owner->SetColumnWidth(m_column, DraggedColumnWidth(m_resizeStartWidth, m_resizeStartX, pointer->position.x,
                                                             IsRightToLeft()));
    }

    void TableHeaderCell::OnMouseDown(GuiEvent* event)
    {
        const PointerEvent* pointer = static_cast<const PointerEvent*>(event);
        TableView* owner = m_owner.Get();
        if (pointer == nullptr || pointer->button != 0 || owner == nullptr || !IsOnGrip(pointer->position))
            return;
        // Presses away from the grip return above without being marked handled, so they can still
        // end in the click that sorts.
        event->handled = true;
        m_resizing = true;
        m_resizeStartX = pointer->position.x;
        // The width taken is the resolved one in pixels. An auto or percent column therefore
        // starts from what is on screen and becomes a fixed pixel column with the first move.
        m_resizeStartWidth = owner->ColumnWidth(m_column);
        // Ending the drag must not sort.
        if (GuiContext* context = GetContext())
            context->CancelClick();
    }

    void TableHeaderCell::OnMouseUp(GuiEvent*) { m_resizing = false; }

    void TableHeaderCell::OnPointerCancel(GuiEvent*) { m_resizing = false; }

    void TableHeaderCell::OnClick(GuiEvent* event)
    {
        if (event != nullptr)
            event->handled = true;
        // A sort handler may drop the view, so it is held by a strong reference during the call.
        if (core::Ref<TableView> owner = m_owner.Lock())
            owner->OnHeaderClick(m_column);
    }

    // ---- row content ----

    TableRowContent::TableRowContent(TableView* owner) : m_owner(owner)
    {
        SetTag("tablerowcontent");
    }

    const core::TypeInfo* TableRowContent::GetType() const { return core::TypeInfoOf<TableRowContent>(); }

    // Labels are added when a row has too few, but surplus ones are only hidden, so a row reused
    // for a table with more columns finds them again. The index of a label is its column number,
    // which measuring and layout rely on.
    void TableRowContent::EnsureCells(i32 count)
    {
        while (static_cast<i32>(m_cells.Size()) < count)
        {
            core::Ref<Label> cell = MakeChild<Label>(*this);
            cell->SetTag("tablecell");
            {
                ScopedStyleApply apply(cell.Get());
                cell->SetTextAlignment(3, 1);
                cell->SetPadding({8.0f, 0.0f, 8.0f, 0.0f});
                cell->SetPointerEvents(false);
            }
            ApplyTextStyleTo(cell.Get(), true);
            AddChild(cell.Get());
            m_cells.PushBack(static_cast<core::Ref<Label>&&>(cell));
        }
        for (usize i = 0; i < m_cells.Size(); ++i)
            m_cells[i]->SetDisplayed(static_cast<i32>(i) < count);
    }

    Label* TableRowContent::GetCellLabel(i32 column) const
    {
        return column >= 0 && static_cast<usize>(column) < m_cells.Size() ? m_cells[usize(column)].Get() : nullptr;
    }

    // Each label is measured at exactly its column's width, so wrapped text decides the height and
    // the tallest cell sets it for the row. The width is passed through as given. If the view is
    // gone, columns measure as 0 wide.
    Float2 TableRowContent::MeasureContent(Float2 available)
    {
        TableView* owner = m_owner.Get();
        f32 height = 0.0f;
        for (usize i = 0; i < m_cells.Size(); ++i)
        {
            Label* cell = m_cells[i].Get();
            if (!cell->IsDisplayed())
                continue;
            LayoutConstraints c;
            c.minWidth = c.maxWidth = owner != nullptr ? owner->ColumnWidth(static_cast<i32>(i)) : 0.0f;
            c.exactWidth = true;
            c.maxHeight = 1e30f;
            const Float2 size = cell->Measure(c);
            height = size.y > height ? size.y : height;
        }
        return {available.x, height};
    }

    void TableRowContent::Layout()
    {
        const Rect box = GetContentRect();
        const bool mirrored = IsRightToLeft();
        TableView* owner = m_owner.Get();
        f32 x = 0.0f;
        for (usize i = 0; i < m_cells.Size(); ++i)
        {
            Label* cell = m_cells[i].Get();
            if (!cell->IsDisplayed())
                continue;
            const f32 w = owner != nullptr ? owner->ColumnWidth(static_cast<i32>(i)) : 0.0f;
            // Columns run from the trailing side when mirrored: in a box 300 wide with columns of
            // 100 and 200, the first starts at 200 and the second at 0.
            const f32 left = mirrored ? box.x + box.width - x - w : box.x + x;
            cell->Arrange({left, box.y, w, box.height});
            x += w;
        }
    }

    void TableRowContent::OnTextStyleChanged()
    {
        for (const core::Ref<Label>& cell : m_cells)
            ApplyTextStyleTo(cell.Get(), true);
    }

    // ---- markup row ----

    TableItem::TableItem()
    {
        SetTag("tableitem");
        // An item only carries the text for a row, so it is kept out of the layout; the view
        // displays the cells parsed from it.
        SetDisplayed(false);
    }

    void TableItem::SetCells(core::StringView text)
    {
        m_cells = core::WideString(text);
        if (m_changed)
            m_changed();
    }

    bool TableItem::ApplyMarkupAttribute(core::StringView name, core::StringView value)
    {
        if (name == core::StringView("cells"))
        {
            // Unlike SetCells, this stores the text without calling m_changed.
            m_cells = core::WideString(value);
            return true;
        }
        return UIWidget::ApplyMarkupAttribute(name, value);
    }

    void TableItem::DescribeType(core::TypeBuilder<TableItem>& type)
    {
        type.Base<UIWidget>();
        GuiProperty<&TableItem::GetCells, &TableItem::SetCells>(type, "cells");
        // A markup data item, no script cast: scripts reach items through the view.
        type.Creator(core::CreatorOf<TableItem>());
    }

    // ---- view ----

    TableView::TableView()
    {
        SetTag("tableview");
        m_header = MakeChild<UIWidget>(*this);
        m_header->SetTag("tableheader");
        BoxStyle box;
        box.background = m_headerBackground;
        m_header->SetBoxStyle(static_cast<BoxStyle&&>(box), false);
        AddChild(m_header.Get());
        ScopedStyleApply apply(this);
        SetTextColor(core::Color(0.86f, 0.89f, 0.94f, 1.0f));
        // The whole computed style is copied and set back with one field changed, so the text
        // colour set just before survives.
        ComputedStyle style = *GetComputedStyle();
        style.overflowX = 3;
        SetComputedStyle(style);
    }

    TableView::~TableView()
    {
        // Quietly: the view may go while its tree is torn down, when no layout may run.
        ReleaseModel();
        m_contentHost.Reset();
        // The proxy was made over m_tableModel, so it is let go before the table model is.
        m_sortProxy.Reset();
        // An item someone else still holds must not call back into this view.
        for (const core::Ref<TableItem>& item : m_items)
            item->SetOnChanged(core::Function<void()>());
        m_items.Clear();
        m_tableModel.Reset();
    }

    // Runs once: the first call creates the table model and attaches its proxy, and later calls
    // return at once, even if another model has been attached since.
    void TableView::EnsureModel()
    {
        if (m_tableModel)
            return;
        m_tableModel = core::MakeRef<TableModel>(MemoryAllocator());
        m_sortProxy = core::MakeRef<SortProxyModel>(MemoryAllocator(), m_tableModel.Get());
        AttachModel(m_sortProxy.Get());
    }

    // Titles come from whichever model is attached, which need not be the view's own TableModel.
    // Without a model the text is empty.
    core::WideString TableView::GetColumns() const
    {
        core::WideString out;
        const ListModel* model = GetModel();
        if (model == nullptr)
            return out;
        const i32 n = ColumnCount();
        for (i32 i = 0; i < n; ++i)
        {
            if (i != 0)
                out.AppendChar('|');
            out.Append(model->HeaderText(i).View());
        }
        return out;
    }

    void TableView::SetColumns(core::StringView text)
    {
        EnsureModel();
        // The split parts are views into this copy, which must live until each title has a string
        // of its own.
        const core::WideString copy(text);
        core::Array<core::WideString> titles;
        for (core::StringView part : SplitItemList(copy.View()))
            titles.PushBack(core::WideString(part));
        m_tableModel->SetColumns(static_cast<core::Array<core::WideString>&&>(titles));
    }

    core::WideString TableView::GetColumnWidths() const { return FormatColumnWidths(m_columnSpecs.AsSpan()); }

    void TableView::SetColumnWidths(core::StringView text)
    {
        // The new list replaces the old one whole, including widths the user set by dragging.
        m_columnSpecs = ParseColumnWidths(text);
        InvalidateMeasure();
    }

    void TableView::SetEditable(bool editable)
    {
        // The flag is kept in the table model as well, so that model has to exist first.
        EnsureModel();
        m_tableModel->SetEditable(editable);
        m_editable = editable;
    }

    void TableView::SetHeaderHeight(f32 height)
    {
        // Zero, negative, NaN and oversized heights all become 0, which OnViewportChanged takes as
        // the sign to hide the header.
        m_headerHeight = height > 0.0f && height < kMaxColumnWidth ? height : 0.0f;
        InvalidateMeasure();
    }

    void TableView::SetMinColumnWidth(f32 width)
    {
        // The minimum never drops below 1, and NaN gives 1 too, so clamped columns always have a
        // positive width.
        m_minColumnWidth = width >= 1.0f ? (width < kMaxColumnWidth ? width : kMaxColumnWidth) : 1.0f;
        InvalidateMeasure();
    }

    void TableView::SetColumnWidth(i32 column, f32 pixels)
    {
        if (column < 0 || column >= kMaxTableColumns || !std::isfinite(pixels))
            return;
        // Columns before this one that have no spec yet get auto, the same as they had by default:
        // setting column 3 on an empty list adds three autos ahead of it.
        while (m_columnSpecs.Size() <= usize(column))
            m_columnSpecs.PushBack(Length::Auto());
        // Only the lower bound is applied here; ComputeColumnWidths applies the upper one when it
        // resolves the spec.
        m_columnSpecs[usize(column)] = Length::Px(pixels > m_minColumnWidth ? pixels : m_minColumnWidth);
        InvalidateMeasure();
    }

    // Changes just the arrow and sorts nothing, so a caller that sorts by itself uses it to keep
    // the header in step.
    void TableView::SetSortIndicator(i32 column, SortOrder order)
    {
        m_sortColumn = column;
        m_sortOrder = order;
        for (const core::Ref<TableHeaderCell>& cell : m_headerCells)
            cell->InvalidateLayout();
    }

    // Reads 0 until the widths have been computed for the first time, and for columns outside the
    // list.
    f32 TableView::ColumnWidth(i32 column) const
    {
        return column >= 0 && usize(column) < m_columnWidths.Size() ? m_columnWidths[usize(column)] : 0.0f;
    }

    f32 TableView::TotalColumnWidth() const
    {
        f64 sum = 0.0;
        for (f32 w : m_columnWidths)
            sum += w;
        return static_cast<f32>(sum);
    }

    i32 TableView::ColumnCount() const
    {
        const ListModel* model = GetModel();
        if (model == nullptr)
            return 0;
        const u64 n = model->ColumnCount();
        // The limit is applied before the narrowing cast, so a huge count from a model cannot wrap
        // to a negative number.
        return n > u64(kMaxTableColumns) ? kMaxTableColumns : static_cast<i32>(n);
    }

    TableHeaderCell* TableView::GetHeaderCell(i32 column) const
    {
        return column >= 0 && usize(column) < m_headerCells.Size() ? m_headerCells[usize(column)].Get() : nullptr;
    }

    void TableView::OnHeaderClick(i32 column)
    {
        // A sort handler takes over completely: the view neither sorts nor moves the arrow, so the
        // handler has to call SetSortIndicator for the arrow to follow.
        if (m_sortHandler)
        {
            m_sortHandler(column);
            return;
        }
        const SortOrder order = NextSortOrder(m_sortColumn, m_sortOrder, column);
        // The arrow changes only when the model reports that it sorted; a model that cannot sort
        // leaves the header as it was.
        if (ListModel* model = GetModel(); model != nullptr && model->Sort(column, static_cast<i32>(order)))
            SetSortIndicator(column, order);
    }

    Node* TableView::GetContentNode()
    {
        // The host is made on first request and hands its collected children to
        // AdoptMarkupChildren, which turns them into rows.
        if (!m_contentHost)
            m_contentHost = MakeChild<MarkupChildHost>(*this, [this](MarkupChildHost* host) { AdoptMarkupChildren(host); });
        return m_contentHost.Get();
    }

    void TableView::AdoptMarkupChildren(MarkupChildHost* host)
    {
        EnsureModel();
        for (const core::Ref<Node>& child : host->TakeChildren())
        {
            TableItem* item = core::Cast<TableItem>(static_cast<core::Object*>(child.Get()));
            // Children of other types are passed over: they give no row and the view does not keep
            // them.
            if (item == nullptr)
                continue;
            // The count before the append is the index the new row will have, and the change
            // callback writes to that row.
            const i32 row = static_cast<i32>(m_tableModel->GetRowCount());
            m_tableModel->AppendRow(ParseTableCells(item->GetCells()));
            // The view outlives its items (it holds them), so the callback may name it.
            item->SetOnChanged([this, item, row] {
                // The changed text is parsed as a whole but stored cell by cell, so listeners hear
                // one data change for each cell.
                core::Array<ModelValue> cells = ParseTableCells(item->GetCells());
                for (usize i = 0; i < cells.Size(); ++i)
                    m_tableModel->SetCell(row, static_cast<i32>(i), static_cast<ModelValue&&>(cells[i]));
            });
            m_items.PushBack(core::Ref<TableItem>(item));
        }
    }

    core::Ref<UIWidget> TableView::CreateCell() { return core::Ref<UIWidget>(MakeChild<TableRowContent>(*this, this).Get()); }

    void TableView::UpdateCell(UIWidget* cell, i32 row, const ModelIndex&)
    {
        TableRowContent* content = core::Cast<TableRowContent>(static_cast<core::Object*>(cell));
        ListModel* model = GetModel();
        if (content == nullptr || model == nullptr)
            return;
        const i32 n = ColumnCount();
        // The labels must exist before the loop, since GetCellLabel returns null for a column
        // without one and the result is used unchecked.
        content->EnsureCells(n);
        for (i32 i = 0; i < n; ++i)
            content->GetCellLabel(i)->SetText(model->Data(model->Index(row, i, ModelIndex()), modelrole::kDisplay).ToText().View());
    }

    void TableView::ComputeWidths(f32 available)
    {
        // The old widths are moved aside so that the new ones can be compared with them. Rows are
        // told to measure again only after a real difference; doing so on each call would keep
        // asking for new layouts.
        core::Array<f32> previous = static_cast<core::Array<f32>&&>(m_columnWidths);
        ComputeColumnWidths(m_columnSpecs.AsSpan(), ColumnCount(), available, m_minColumnWidth, m_columnWidths);
        bool changed = previous.Size() != m_columnWidths.Size();
        for (usize i = 0; !changed && i < previous.Size(); ++i)
            changed = !(previous[i] == m_columnWidths[i]);
        if (!changed)
            return;
        for (const core::Ref<ItemRow>& row : GetActiveRows())
            if (UIWidget* content = row->GetCell())
                content->InvalidateMeasure();
    }

    // Besides answering, this is where the column widths are refreshed for the given viewport.
    // Columns totalling 640 in a viewport of 500 give 640 and so can scroll; a total of 300 gives
    // 500, so rows still fill the width.
    f32 TableView::GetContentWidth(f32 viewportWidth)
    {
        ComputeWidths(viewportWidth);
        const f32 total = TotalColumnWidth();
        return total > viewportWidth ? total : viewportWidth;
    }

    void TableView::OnRowsReset()
    {
        const i32 n = ColumnCount();
        // Header cells leave and join at the end only. Each was given its column number when made,
        // and this keeps that number equal to its index.
        while (static_cast<i32>(m_headerCells.Size()) > n)
        {
            m_headerCells.Back()->RemoveFromParent();
            m_headerCells.PopBack();
        }
        while (static_cast<i32>(m_headerCells.Size()) < n)
        {
            core::Ref<TableHeaderCell> cell =
                MakeChild<TableHeaderCell>(*this, this, static_cast<i32>(m_headerCells.Size()));
            ApplyTextStyleTo(cell.Get(), false);
            {
                ScopedStyleApply apply(cell.Get());
                cell->SetTextColor(m_headerTextColor);
            }
            m_header->AddChild(cell.Get());
            m_headerCells.PushBack(static_cast<core::Ref<TableHeaderCell>&&>(cell));
        }
        const ListModel* model = GetModel();
        // All titles are set again, as they may have changed while the count stayed the same. The
        // model is not null inside the loop, because ColumnCount is 0 without one.
        for (i32 i = 0; i < n; ++i)
            m_headerCells[usize(i)]->SetText(model->HeaderText(i).View());
    }

    void TableView::OnViewportChanged()
    {
        const Rect r = GetContentRect();
        m_header->SetDisplayed(m_headerHeight > 0.0f);
        const f32 total = TotalColumnWidth();
        const f32 width = total > r.width ? total : r.width;
        const f32 x = GetRowLeft(r, width);
        // Adding the scroll offset cancels the vertical scrolling, so the header stays at the top
        // while rows move beneath it.
        const f32 y = r.y + GetScrollOffset().y;
        m_header->Arrange({x, y, width, m_headerHeight});
        const bool mirrored = IsRightToLeft();
        f32 g = 0.0f;
        for (usize i = 0; i < m_headerCells.Size(); ++i)
        {
            const f32 w = ColumnWidth(static_cast<i32>(i));
            // These positions are relative to the header, not the view, and follow the same
            // mirrored order as the cells in TableRowContent::Layout.
            m_headerCells[i]->Arrange({mirrored ? width - g - w : g, 0.0f, w, m_headerHeight});
            g += w;
        }
        // Rows added since the last pass may come after the header among the children; moving it
        // back to the end keeps it drawn over them.
        if (GetChildCount() > 0 && GetChild(GetChildCount() - 1) != m_header.Get())
            MoveChild(m_header.Get(), GetChildCount() - 1);
    }

    // Repeats the placement of TableRowContent::Layout, so an editor covers its cell exactly; the
    // two must change together. A negative column is treated as the first one, and a column past
    // the end gets a width of 0.
    Rect TableView::GetCellRect(const Rect& rowContent, i32 column)
    {
        f32 left = 0.0f;
        for (i32 i = 0; i < column && usize(i) < m_columnWidths.Size(); ++i)
            left += m_columnWidths[usize(i)];
        const f32 w = ColumnWidth(column > 0 ? column : 0);
        const f32 x = IsRightToLeft() ? rowContent.x + rowContent.width - left - w : rowContent.x + left;
        return {x, rowContent.y, w, rowContent.height};
    }

    Rect TableView::GetEditorRect(ItemRow* row, i32 column)
    {
        return row != nullptr ? GetCellRect(row->GetContentRect(), column) : Rect();
    }

    void TableView::OnTextStyleChanged()
    {
        for (const core::Ref<TableHeaderCell>& cell : m_headerCells)
            ApplyTextStyleTo(cell.Get(), false);
        ItemView::OnTextStyleChanged();
    }

    void TableView::DescribeType(core::TypeBuilder<TableView>& type)
    {
        type.Base<ItemView>().TypeAttribute("accessRole", core::WideString("table"));
        GuiProperty<&TableView::GetColumns, &TableView::SetColumns>(type, "columns").Attribute("css", core::WideString("columns"));
        GuiProperty<&TableView::GetColumnWidths, &TableView::SetColumnWidths>(type, "columnWidths")
            .Attribute("css", core::WideString("column-widths"));
        GuiProperty<&TableView::GetEditable, &TableView::SetEditable>(type, "editable").Attribute("css", core::WideString("editable"));
        AddOfMethod(type);
        type.Creator(core::CreatorOf<TableView>());
    }
} // namespace gui

namespace core
{
    GUI_TYPE_RECORD(TableHeaderCell, gui::Label)
    GUI_TYPE_RECORD(TableRowContent, gui::UIWidget)
} // namespace core
