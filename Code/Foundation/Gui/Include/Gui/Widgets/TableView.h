#pragma once
// The table view's text forms and arithmetic: column widths as words ("120px 30% auto"), their
// distribution over the available width, the cells of a markup row ("12|-3|4.5|x"), the order a
// header click sorts by, and the resize grip at a header cell's trailing edge.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Text/String.h"
#include "Gui/GuiTypes.h"
#include "Gui/Widgets/Models.h"

namespace gui
{
    // How wide a header cell's resize grip is, from its trailing edge.
    inline constexpr f32 kColumnGripWidth = 5.0f;
    // No computed or dragged column is wider, so sums and offsets stay finite.
    inline constexpr f32 kMaxColumnWidth = 1.0e9f;

    // One spec per word: "N%" percent, "auto", else pixels with an optional "px"; a number that does
    // not read (or is not finite) counts as 0. Words are cut at spaces.
    core::Array<Length> ParseColumnWidths(core::StringView text);
    // The specs as words joined by spaces ("80px 12.5% auto", "calc(4px + 50%)"); empty for none.
    core::WideString FormatColumnWidths(core::Span<const Length> specs);
    // The widths of `columns` columns over `available` pixels into out (emptied first): definite
    // specs resolve against it, the rest (and columns past the specs) share what is left equally;
    // every width lies in [minWidth, kMaxColumnWidth].
    void ComputeColumnWidths(core::Span<const Length> specs, i32 columns, f32 available, f32 minWidth,
                             core::Array<f32>& out);

    // The cells of one row's text, one per part of SplitItemList: digits (with a leading '-') an
    // Integer, or a Number when beyond the i64 range; another finite number a Number; anything else
    // the part itself as Text.
    core::Array<ModelValue> ParseTableCells(core::StringView text);

    // The order a click on column `clicked` sorts by: Descending when it is the sorted column in
    // ascending order, else Ascending.
    SortOrder NextSortOrder(i32 sortColumn, SortOrder order, i32 clicked);

    // Whether x (in the cell, 0 at its left edge) lies on the grip of a cell `width` wide: its last
    // kColumnGripWidth pixels, or the first ones in a right-to-left cell.
    bool IsOnColumnGrip(f32 x, f32 width, bool rightToLeft);
    // The width a grip drag asks for: the start width plus the pointer's travel from startX, which
    // counts the other way in a right-to-left cell.
    f32 DraggedColumnWidth(f32 startWidth, f32 startX, f32 x, bool rightToLeft);
} // namespace gui
