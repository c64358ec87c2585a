#pragma once
// Spatial index over a node's children's draw bounds: rectangles sorted along one axis with a
// running maximum of their ends, so two binary searches find the children in a query rectangle.

#include "Gui/Node.h"

namespace gui
{
    // Owned by its node; made on first use.
    class ChildBoundsIndex
    {
    public:
        static ChildBoundsIndex* Create();
        static void Destroy(ChildBoundsIndex* index);

        core::Array<Rect> m_rects;
        core::Array<u32> m_order;
        core::Array<f32> m_maxEnd;
        Rect m_union;
        bool m_vertical = true;
        bool m_valid = false;
        u32 m_lastUpdated = 0; // rectangles recomputed by the last update
    };
} // namespace gui
