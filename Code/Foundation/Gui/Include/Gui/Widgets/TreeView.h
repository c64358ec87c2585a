#pragma once
// The tree view's rows: a hierarchical model flattened into display rows (a depth-first walk that
// enters only expanded rows), the parent and subtree relations between display rows and what the
// left and right arrow keys do to them.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Gui/Widgets/Models.h"

namespace gui
{
    // One display row of a tree: its model index and key, its depth (0 at the top level) and whether
    // the model said it has children when it was listed.
    struct VisibleTreeRow
    {
        ModelIndex index;
        i64 key = -1;
        i32 depth = 0;
        bool hasChildren = false;
    };

    // Rows deeper than this are never listed, however deep the model goes.
    inline constexpr i32 kMaxTreeDepth = 4096;

    // Keys used as a set (the value is unused).
    using TreeKeySet = core::HashMap<i64, u8>;

    // Empties rows and rowOfKey, then lists the model's rows depth first, entering a row's children
    // when it has some and its key is expanded. Walks with its own stack; a key's children are
    // listed once (a model that cycles back to a key stops there) and depths stay below
    // kMaxTreeDepth. A key met twice maps to its last row.
    void FlattenTreeRows(const ListModel& model, const TreeKeySet& expanded, core::Array<VisibleTreeRow>& rows,
                         core::HashMap<i64, i32>& rowOfKey);

    // The nearest row above with a smaller depth; -1 for a top-level row or a row out of range.
    i32 TreeParentRow(core::Span<const VisibleTreeRow> rows, i32 row);
    // Whether row lies below ancestor inside the rows deeper than it.
    bool IsInTreeSubtree(core::Span<const VisibleTreeRow> rows, i32 row, i32 ancestor);

    // What a left (direction -1) or right (+1) arrow key does to the current row.
    struct TreeKeyStep
    {
        enum class Kind : u8
        {
            None,     // not the tree's key: the item view handles it
            Collapse, // collapse the current row
            Expand,   // expand the current row
            Move,     // make target the current row
        };
        Kind kind = Kind::None;
        i32 target = -1;
    };

    // Left collapses an expanded parent, else moves to the parent row; right expands a collapsed
    // parent, else moves to its first child. None for a leaf on the right, a top-level row on the
    // left, a current row out of range or another direction.
    TreeKeyStep TreeArrowKeyStep(core::Span<const VisibleTreeRow> rows, const TreeKeySet& expanded, i32 current,
                                 i32 direction);
} // namespace gui
