/*
 * Keeps a sequence of slots in a binary tree whose in-order walk is the sequence, so a slot's
 * place is counted from subtree sizes and stored nowhere. Slots index one shared node array, and
 * links between nodes are slot numbers, so growing the array breaks no link. Random priorities,
 * with no child above its parent, keep the expected depth logarithmic. Build links a whole
 * sequence in one pass; InsertAt and Remove change one slot by rotations and adjust the sizes on
 * the path to the root. At walks down from a place to its slot, and PlaceOf climbs from a slot to
 * its place.
 */
#include "Gui/Widgets/RowOrder.h"

namespace gui
{
    // Drops only the root. Nodes keep their priorities and old links; Build and InsertAt reset the
    // links of each slot they place.
    void RowOrder::Clear() { m_root = kNone; }

    void RowOrder::Grow(i32 slot)
    {
        const usize need = static_cast<usize>(slot) + 1;
        if (m_nodes.Size() >= need)
            return;
        // Only nodes past the old end are drawn, so a slot keeps its priority however often it
        // leaves and returns.
        usize at = m_nodes.Size();
        m_nodes.Resize(need);
        for (; at < need; ++at)
        {
            // splitmix64: priorities that no order of insertions lines up into a deep path.
            m_seed += 0x9e3779b97f4a7c15ull;
            u64 z = m_seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            m_nodes[at] = Node{kNone, kNone, kNone, 0, static_cast<u32>(z ^ (z >> 31))};
        }
    }

    void RowOrder::Resize(i32 node)
    {
        Node& n = m_nodes[static_cast<usize>(node)];
        n.size = static_cast<u32>(SizeOf(n.left) + SizeOf(n.right) + 1);
    }

    // Slots must be distinct and not negative. With priorities 5, 9, 3 for slots 0, 1, 2, slot 1
    // pops 0 and takes it as left child, 2 becomes its right child, and 1 ends as root with size
    // 3.
    void RowOrder::Build(const core::Array<i32>& slots)
    {
        m_root = kNone;
        i32 largest = -1;
        for (const i32 slot : slots)
            largest = slot > largest ? slot : largest;
        if (largest >= 0)
            Grow(largest);
        // The treap of a sequence is its Cartesian tree by priority: one pass with the right spine
        // on a stack; a node leaves the stack with its subtree complete, so its size is known then.
        core::Array<i32> spine;
        for (const i32 slot : slots)
        {
            Node& s = m_nodes[static_cast<usize>(slot)];
            s.left = s.right = s.parent = kNone;
            i32 last = kNone;
            while (!spine.IsEmpty() && m_nodes[static_cast<usize>(spine.Back())].priority < s.priority)
            {
                last = spine.Back();
                spine.PopBack();
                Resize(last);
            }
            s.left = last;
            if (last != kNone)
                m_nodes[static_cast<usize>(last)].parent = slot;
            if (!spine.IsEmpty())
            {
                // Replaces the link to the last node popped, which now hangs under this slot
                // instead.
                m_nodes[static_cast<usize>(spine.Back())].right = slot;
                s.parent = spine.Back();
            }
            spine.PushBack(slot);
        }
        while (!spine.IsEmpty())
        {
            Resize(spine.Back());
            m_root = spine.Back();
            spine.PopBack();
        }
    }

    // Lifts a node above its parent without changing the sequence. The node must have a parent.
    void RowOrder::RotateUp(i32 node)
    {
        ++m_steps;
        Node& x = m_nodes[static_cast<usize>(node)];
        const i32 up = x.parent;
        Node& p = m_nodes[static_cast<usize>(up)];
        const i32 grand = p.parent;
        if (p.left == node)
        {
            p.left = x.right;
            if (x.right != kNone)
                m_nodes[static_cast<usize>(x.right)].parent = up;
            x.right = up;
        }
        else
        {
            p.right = x.left;
            if (x.left != kNone)
                m_nodes[static_cast<usize>(x.left)].parent = up;
            x.left = up;
        }
        p.parent = node;
        x.parent = grand;
        if (grand == kNone)
            m_root = node;
        else if (m_nodes[static_cast<usize>(grand)].left == up)
            m_nodes[static_cast<usize>(grand)].left = node;
        else
            m_nodes[static_cast<usize>(grand)].right = node;
        // The old parent is now the child, so its size has to be right before the node's is
        // summed.
        Resize(up);
        Resize(node);
    }

    void RowOrder::InsertAt(usize at, i32 slot)
    {
        // Comes before any node reference is taken, since growing may move the array.
        Grow(slot);
        {
            Node& s = m_nodes[static_cast<usize>(slot)];
            s.left = s.right = s.parent = kNone;
            s.size = 1;
        }
        if (m_root == kNone)
        {
            m_root = slot;
            return;
        }
        if (at > Size())
            at = Size();
        // Down to the leaf place, counting the new slot into each subtree passed.
        i32 node = m_root;
        for (;;)
        {
            ++m_steps;
            Node& n = m_nodes[static_cast<usize>(node)];
            // The slot is certain to land below here, so the count can be raised on the way down;
            // rotations later recompute only the two nodes they touch.
            ++n.size;
            const usize left = SizeOf(n.left);
            if (at <= left)
            {
                if (n.left == kNone)
                {
                    n.left = slot;
                    break;
                }
                node = n.left;
            }
            else
            {
                // Skips the left subtree and this node: place 5 with 3 nodes on the left becomes
                // place 1 of the right subtree.
                at -= left + 1;
                if (n.right == kNone)
                {
                    n.right = slot;
                    break;
                }
                node = n.right;
            }
        }
        m_nodes[static_cast<usize>(slot)].parent = node;
        const u32 priority = m_nodes[static_cast<usize>(slot)].priority;
        for (i32 up = node; up != kNone && m_nodes[static_cast<usize>(up)].priority < priority;
             up = m_nodes[static_cast<usize>(slot)].parent)
            RotateUp(slot);
    }

    // The slot must be in the tree, as nothing here checks it.
    void RowOrder::Remove(i32 slot)
    {
        const usize s = static_cast<usize>(slot);
        // Down until at most one child is left, by lifting the child of higher priority.
        while (m_nodes[s].left != kNone && m_nodes[s].right != kNone)
        {
            const i32 l = m_nodes[s].left, r = m_nodes[s].right;
            RotateUp(m_nodes[static_cast<usize>(l)].priority > m_nodes[static_cast<usize>(r)].priority ? l : r);
        }
        Node& n = m_nodes[s];
        const i32 child = n.left != kNone ? n.left : n.right;
        const i32 up = n.parent;
        if (child != kNone)
            m_nodes[static_cast<usize>(child)].parent = up;
        if (up == kNone)
            m_root = child;
        else if (m_nodes[static_cast<usize>(up)].left == slot)
            m_nodes[static_cast<usize>(up)].left = child;
        else
            m_nodes[static_cast<usize>(up)].right = child;
        // Nodes above the gap each lose one; those lifted over the slot lie on this path too.
        for (i32 node = up; node != kNone; node = m_nodes[static_cast<usize>(node)].parent)
        {
            ++m_steps;
            --m_nodes[static_cast<usize>(node)].size;
        }
        n.left = n.right = n.parent = kNone;
    }

    i32 RowOrder::At(usize at) const
    {
        if (at >= Size())
            return kNone;
        i32 node = m_root;
        for (;;)
        {
            ++m_steps;
            const Node& n = m_nodes[static_cast<usize>(node)];
            const usize left = SizeOf(n.left);
            if (at < left)
                node = n.left;
            else if (at == left)
                return node;
            else
            {
                at -= left + 1;
                node = n.right;
            }
        }
    }

    // Each climb out of a right subtree adds the parent and its left subtree, which all come
    // earlier; a climb from the left adds nothing.
    usize RowOrder::PlaceOf(i32 slot) const
    {
        usize place = SizeOf(m_nodes[static_cast<usize>(slot)].left);
        for (i32 node = slot; m_nodes[static_cast<usize>(node)].parent != kNone;)
        {
            ++m_steps;
            const i32 up = m_nodes[static_cast<usize>(node)].parent;
            const Node& u = m_nodes[static_cast<usize>(up)];
            if (u.right == node)
                place += SizeOf(u.left) + 1;
            node = up;
        }
        return place;
    }
} // namespace gui
