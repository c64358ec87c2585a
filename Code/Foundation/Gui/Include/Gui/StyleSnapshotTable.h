#pragma once
// The style snapshots of one GUI tree, interned: nodes that captured the same pre-style values hold
// one immutable, ref-counted block between them (nodes of one kind nearly always do), and a node
// whose values are the defaults holds none. Blocks no node holds any more leave as the table grows.

#include "Core/Containers/Array.h"
#include "Core/RefCounted.h"
#include "Gui/NodeRecords.h"

namespace gui
{
    class Node;

    // The values a snapshot holds, read in place (the node's or a snapshot's); nothing owned.
    struct StyleSnapshotValues
    {
        f32 opacity = 1.0f;
        const f32* padding = nullptr; // four pixels: left, top, right, bottom
        const ComputedStyle* computed = nullptr;
        bool visible = true;
        bool enabled = true;
        bool clipChildren = false;
    };

    // The values of a captured snapshot.
    StyleSnapshotValues ValuesOf(const StyleSnapshot& snapshot);
    // True when the values are a fresh node's, bit for bit (a node holding them keeps no block).
    bool IsDefaultStyleSnapshot(const StyleSnapshotValues& values);
    // True when two value sets are the same bit for bit (a NaN equals the same NaN, -0 differs from 0).
    bool SameStyleSnapshot(const StyleSnapshotValues& a, const StyleSnapshotValues& b);

    // Interned snapshot blocks: a tree's context owns one, and a markup builder one for the nodes it
    // styles before they join a tree; nodes share the blocks, which outlive the table.
    class StyleSnapshotTable
    {
    public:
        StyleSnapshotTable() = default;
        StyleSnapshotTable(const StyleSnapshotTable&) = delete;
        StyleSnapshotTable& operator=(const StyleSnapshotTable&) = delete;

        // The block holding exactly these values, made on first sight; null when out of memory.
        // kind (the node's type, any stable pointer) finds the block its kind took last without
        // hashing the values.
        core::Ref<const SharedStyleSnapshot> Intern(const StyleSnapshotValues& values, const void* kind);
        // Blocks the table holds (some may be held by nobody else until the next sweep).
        usize Size() const { return m_count; }

    private:
        void Rebuild(usize slots);

        core::Array<core::Ref<const SharedStyleSnapshot>> m_slots; // open addressing, a power of two
        usize m_count = 0;
        // The block each of a few kinds took last; a block here is one of m_slots' (cleared when
        // a rebuild drops blocks).
        struct Recent
        {
            const void* kind = nullptr;
            const SharedStyleSnapshot* block = nullptr;
        };
        Recent m_recent[8];
    };

    // The block a node keeps for these values: null for the defaults, else the block of its tree's
    // context, of `table` when it is in no tree, or one of its own. False (out untouched) when out
    // of memory.
    bool ShareStyleSnapshot(Node& node, StyleSnapshotTable* table, const StyleSnapshotValues& values,
                            core::Ref<const SharedStyleSnapshot>& out);
} // namespace gui
