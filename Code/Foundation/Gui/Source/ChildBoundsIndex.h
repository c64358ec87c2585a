#pragma once
// Spatial index over a node's children's draw bounds: rectangles sorted along one axis with a
// running maximum of their ends, so two binary searches find the children in a query rectangle.
// Children appended since the last sort (a popup or a tooltip joining the root) wait in a short
// unsorted tail after the sorted ones, which queries scan; the last of them leaving only drops it.
// A node with fewer children than an index pays for keeps here only each child's part of its
// draw bounds.

#include "Gui/Node.h"

namespace gui
{
    // Owned by its node; made on first use.
    class ChildBoundsIndex
    {
    public:
        static ChildBoundsIndex* Create();
        static void Destroy(ChildBoundsIndex* index);

        // Appended children the tail holds before the whole index is sorted again.
        static constexpr usize kMaxTail = 16;

        core::Array<Rect> m_rects;   // by position among the owner's children
        core::Array<u32> m_order;    // the first m_sorted positions, by start
        core::Array<f32> m_maxEnd;
        usize m_sorted = 0;          // positions [m_sorted, m_rects.Size()) are the tail
        Rect m_sortedUnion;          // of the sorted rectangles
        Rect m_union;                // of every rectangle
        bool m_vertical = true;
        bool m_valid = false;
        u32 m_lastUpdated = 0; // rectangles recomputed by the last update
        u64 m_work = 0;        // rectangles recomputed, positions sorted, children numbered, read by z scans and read for kept parts so far

        // One child's part of the owner's draw bounds, taken while the child's draw version was
        // `version` (every change that moves, hides, fades, leaves out or redraws the child or
        // anything under it moves that version on). Not held: read only while the owner's
        // children generation is `m_keptGeneration` and the child is still at its position.
        struct KeptChild
        {
            Node* node = nullptr;
            u64 version = 0;
            Rect rect;          // the child's draw bounds in the owner's space
            bool adds = false;  // false: the child was left out (hidden, clear, not displayed, out of layout)
        };
        core::Array<KeptChild> m_kept; // by position among the owner's children
        i32 m_keptGeneration = -1;
        // The children whose draw versions moved on since the parts were last taken (all of them
        // until the parts are first taken, or when more changed than the notes hold): only those
        // are read again, the others' parts stand as kept.
        ChangedChildNotes m_keptNotes;
    };
} // namespace gui
