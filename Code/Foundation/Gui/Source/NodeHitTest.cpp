// Hit testing: which node answers for a screen point. Children are visited topmost first, scroll
// bars win over content, and nodes with many children go through the child bounds index.

#include "Gui/Node.h"

#include <cmath>

namespace gui
{
    namespace
    {
        // From this many children on, HitTest asks the child bounds index; below it, a plain walk
        // over the children does.
        constexpr usize kHitIndexThreshold = 32;

        bool Scrolls(u8 overflow) { return overflow == 2 || overflow == 3; }

        // Both edges count as inside. The size test matters because GetScrollbarTrackRect returns
        // an empty rect for a bar that is not shown, and the inclusive comparison alone would
        // accept a point lying exactly on its origin.
        bool InsideInclusive(const Rect& r, Float2 p)
        {
            return r.width > 0.0f && r.height > 0.0f && p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y &&
                   p.y <= r.y + r.height;
        }
    } // namespace

    // The overflow beyond the content box, per scrolling axis: an extent of 250 in a content width
    // of 100 gives 150. Content that fits gives 0, not a negative range.
    Float2 Node::GetMaxScroll()
    {
        Rect content = GetContentRect();
        Float2 max;
        if (Scrolls(m_computedStyle.overflowX))
            max.x = std::max(m_contentExtent.x - content.width, 0.0f);
        if (Scrolls(m_computedStyle.overflowY))
            max.y = std::max(m_contentExtent.y - content.height, 0.0f);
        return max;
    }

    // Right-to-left content overflows to the left, so its horizontal offsets run below zero: with
    // 150 of overflow the minimum is -150.
    Float2 Node::GetMinScroll()
    {
        if (!HasRightToLeftScroll())
            return {};
        return {-GetMaxScroll().x, 0.0f};
    }

    f32 Node::GetScrollbarThickness() const
    {
        switch (m_computedStyle.scrollbarWidth)
        {
        case 1:
            return 5.0f;
        case 2:
            return 0.0f;
        default:
            return 8.0f;
        }
    }

    // Overflow 2 shows its bar even when nothing overflows, while 3 shows one only when there is
    // something to scroll. A zero thickness hides the bar in both cases.
    bool Node::IsScrollbarShown(u32 axis)
    {
        if (GetScrollbarThickness() <= 0.0f)
            return false;
        u8 overflow = axis == 0 ? m_computedStyle.overflowX : m_computedStyle.overflowY;
        if (overflow == 2)
            return true;
        if (overflow != 3)
            return false;
        Float2 max = GetMaxScroll();
        return (axis == 0 ? max.x : max.y) > 0.0f;
    }

    // In the node's own coordinates, inside the borders. When both bars show, each gives up the
    // corner: a borderless 200 by 100 node with thickness 8 has a vertical track of {192, 0, 8,
    // 92} and a horizontal one of {0, 92, 192, 8}. Right to left, the vertical track moves to x 0
    // and the horizontal one starts at 8.
    Rect Node::GetScrollbarTrackRect(u32 axis)
    {
        if (!IsScrollbarShown(axis))
            return {};
        const f32 t = GetScrollbarThickness();
        const Insets b = Box().borderWidths;
        const bool rtl = IsRightToLeft();
        if (axis == 1)
        {
            f32 h = std::max(m_size.y - b.top - b.bottom, 0.0f);
            if (IsScrollbarShown(0))
                h = std::max(h - t, 0.0f);
            f32 x = rtl ? b.left : m_size.x - b.right - t;
            return {x, b.top, t, h};
        }
        f32 available = std::max(m_size.x - b.left - b.right, 0.0f);
        f32 x = b.left;
        f32 w = available;
        if (IsScrollbarShown(1))
        {
            w = std::max(available - t, 0.0f);
            if (rtl)
                x = b.left + t;
        }
        return {x, m_size.y - b.bottom - t, w, t};
    }

    bool Node::PointOnScrollbarTrack(Float2 local)
    {
        return InsideInclusive(GetScrollbarTrackRect(0), local) || InsideInclusive(GetScrollbarTrackRect(1), local);
    }

    bool Node::HitsScrollbar(Float2 point) { return IsScrollable() && PointOnScrollbarTrack(point); }

    Node* Node::HitTest(Float2 screenPoint)
    {
        // Each of these takes the whole subtree out. m_pointerEvents does not: it is read below
        // only for the bars, so the children are still asked.
        if (!m_visible || !IsDisplayed() || m_leaving || m_inert)
            return nullptr;
        // The node's own overflow test and tracks, not the virtual ones: a widget that widens
        // HitsScrollbar for pointer routing does not steal hits from its children here.
        const bool scrolls = Scrolls(m_computedStyle.overflowX) || Scrolls(m_computedStyle.overflowY);
        if (scrolls && m_pointerEvents && PointOnScrollbarTrack(ScreenToLocal(screenPoint)))
            return this;
        // A node that does not clip may have children outside its own bounds, so they are tried
        // even when the point misses the node.
        if (!m_children.IsEmpty() && (!ClipsChildren() || ContainsScreenPoint(screenPoint)))
        {
            auto visit = [&](Node* child) -> Node* {
                if (child == nullptr || child->m_excludedFromLayout)
                    return nullptr;
                return child->HitTest(screenPoint);
            };
            if (HasZIndexedChildren())
            {
                core::Array<Node*> order;
                GetPaintOrder(&order);
                if (order.IsEmpty())
                {
                    for (usize i = m_children.Size(); i-- > 0;)
                        if (Node* hit = visit(m_children[i].Get()))
                            return hit;
                }
                // Paint order runs from bottom to top, so the walk goes backwards and the first
                // hit is the topmost one.
                for (usize i = order.Size(); i-- > 0;)
                    if (Node* hit = visit(order[i]))
                        return hit;
            }
            else if (m_children.Size() >= kHitIndexThreshold)
            {
                Float2 p = ScreenToLocal(screenPoint);
                Float2 s = GetSnappedScrollOffset();
                core::Array<Node*> found;
                // The index is asked in unscrolled child coordinates: a point at local y 20 with a
                // scroll of 300 looks up y 320. Only candidates come back; visit still runs the
                // full test on each.
                QueryChildrenInRect({p.x + s.x, p.y + s.y, 0.0f, 0.0f}, &found);
                for (usize i = found.Size(); i-- > 0;)
                    if (Node* hit = visit(found[i]))
                        return hit;
            }
            else
            {
                for (usize i = m_children.Size(); i-- > 0;)
                    if (Node* hit = visit(m_children[i].Get()))
                        return hit;
            }
        }
        return ContainsPoint(screenPoint) ? this : nullptr;
    }
} // namespace gui
