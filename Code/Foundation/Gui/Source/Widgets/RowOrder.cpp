#include "Gui/Widgets/RowOrder.h"

namespace gui
{
    void RowOrder::Clear() { m_root = kNone; }

    void RowOrder::Grow(i32 slot)
    {
        const usize need = static_cast<usize>(slot) + 1;
        while (m_priority.Size() < need)
        {
            // splitmix64: priorities that no order of insertions lines up into a deep path.
            m_seed += 0x9e3779b97f4a7c15ull;
            u64 z = m_seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            m_priority.PushBack(static_cast<u32>(z ^ (z >> 31)));
            m_left.PushBack(kNone);
            m_right.PushBack(kNone);
            m_parent.PushBack(kNone);
            m_size.PushBack(0);
        }
    }

    void RowOrder::Resize(i32 node)
    {
        const usize i = static_cast<usize>(node);
        m_size[i] = SizeOf(m_left[i]) + SizeOf(m_right[i]) + 1;
    }

    void RowOrder::Build(const core::Array<i32>& slots)
    {
        m_root = kNone;
        // The treap of a sequence is its Cartesian tree by priority: one pass with the right spine
        // on a stack; a node leaves the stack with its subtree complete, so its size is known then.
        core::Array<i32> spine;
        for (const i32 slot : slots)
        {
            Grow(slot);
            const usize s = static_cast<usize>(slot);
            m_left[s] = m_right[s] = m_parent[s] = kNone;
            i32 last = kNone;
            while (!spine.IsEmpty() && m_priority[static_cast<usize>(spine.Back())] < m_priority[s])
            {
                last = spine.Back();
                spine.PopBack();
                Resize(last);
            }
            m_left[s] = last;
            if (last != kNone)
                m_parent[static_cast<usize>(last)] = slot;
            if (!spine.IsEmpty())
            {
                m_right[static_cast<usize>(spine.Back())] = slot;
                m_parent[s] = spine.Back();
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

    void RowOrder::RotateUp(i32 node)
    {
        ++m_steps;
        const usize x = static_cast<usize>(node);
        const i32 up = m_parent[x];
        const usize p = static_cast<usize>(up);
        const i32 grand = m_parent[p];
        if (m_left[p] == node)
        {
            m_left[p] = m_right[x];
            if (m_right[x] != kNone)
                m_parent[static_cast<usize>(m_right[x])] = up;
            m_right[x] = up;
        }
        else
        {
            m_right[p] = m_left[x];
            if (m_left[x] != kNone)
                m_parent[static_cast<usize>(m_left[x])] = up;
            m_left[x] = up;
        }
        m_parent[p] = node;
        m_parent[x] = grand;
        if (grand == kNone)
            m_root = node;
        else if (m_left[static_cast<usize>(grand)] == up)
            m_left[static_cast<usize>(grand)] = node;
        else
            m_right[static_cast<usize>(grand)] = node;
        Resize(up);
        Resize(node);
    }

    void RowOrder::InsertAt(usize at, i32 slot)
    {
        Grow(slot);
        const usize s = static_cast<usize>(slot);
        m_left[s] = m_right[s] = m_parent[s] = kNone;
        m_size[s] = 1;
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
            const usize n = static_cast<usize>(node);
            ++m_size[n];
            const usize left = SizeOf(m_left[n]);
            if (at <= left)
            {
                if (m_left[n] == kNone)
                {
                    m_left[n] = slot;
                    break;
                }
                node = m_left[n];
            }
            else
            {
                at -= left + 1;
                if (m_right[n] == kNone)
                {
                    m_right[n] = slot;
                    break;
                }
                node = m_right[n];
            }
        }
        m_parent[s] = node;
        while (m_parent[s] != kNone && m_priority[static_cast<usize>(m_parent[s])] < m_priority[s])
            RotateUp(slot);
    }

    void RowOrder::Remove(i32 slot)
    {
        const usize s = static_cast<usize>(slot);
        // Down until at most one child is left, by lifting the child of higher priority.
        while (m_left[s] != kNone && m_right[s] != kNone)
        {
            const i32 l = m_left[s], r = m_right[s];
            RotateUp(m_priority[static_cast<usize>(l)] > m_priority[static_cast<usize>(r)] ? l : r);
        }
        const i32 child = m_left[s] != kNone ? m_left[s] : m_right[s];
        const i32 up = m_parent[s];
        if (child != kNone)
            m_parent[static_cast<usize>(child)] = up;
        if (up == kNone)
            m_root = child;
        else if (m_left[static_cast<usize>(up)] == slot)
            m_left[static_cast<usize>(up)] = child;
        else
            m_right[static_cast<usize>(up)] = child;
        for (i32 node = up; node != kNone; node = m_parent[static_cast<usize>(node)])
        {
            ++m_steps;
            --m_size[static_cast<usize>(node)];
        }
        m_left[s] = m_right[s] = m_parent[s] = kNone;
    }

    i32 RowOrder::At(usize at) const
    {
        if (at >= Size())
            return kNone;
        i32 node = m_root;
        for (;;)
        {
            ++m_steps;
            const usize n = static_cast<usize>(node);
            const usize left = SizeOf(m_left[n]);
            if (at < left)
                node = m_left[n];
            else if (at == left)
                return node;
            else
            {
                at -= left + 1;
                node = m_right[n];
            }
        }
    }

    usize RowOrder::PlaceOf(i32 slot) const
    {
        usize place = SizeOf(m_left[static_cast<usize>(slot)]);
        for (i32 node = slot; m_parent[static_cast<usize>(node)] != kNone;)
        {
            ++m_steps;
            const i32 up = m_parent[static_cast<usize>(node)];
            if (m_right[static_cast<usize>(up)] == node)
                place += SizeOf(m_left[static_cast<usize>(up)]) + 1;
            node = up;
        }
        return place;
    }
} // namespace gui
