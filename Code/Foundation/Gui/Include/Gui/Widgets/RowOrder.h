#pragma once
// An order-statistic sequence of slot numbers (RowOrder): the sorted proxy keeps its rows in two,
// one in source order and one in shown order, so a row's place in either costs O(log n).

#include "Core/Containers/Array.h"

namespace gui
{
    // A sequence of distinct slot numbers held as a treap with parent links: the slot at a place,
    // the place of a slot, inserting and removing one slot take O(log n) expected steps, building
    // from a whole sequence O(n). Slots are small integers the owner hands out; the arrays grow to
    // the largest slot held. Walks are iterative, so no depth reaches the stack.
    class RowOrder
    {
    public:
        static constexpr i32 kNone = -1;

        // Drops every slot (the arrays keep their memory).
        void Clear();
        // Holds exactly `slots`, in that order, built in O(n); each slot at most once.
        void Build(const core::Array<i32>& slots);
        // Slots held.
        usize Size() const { return SizeOf(m_root); }
        // Puts `slot` (not held) at place `at` (clamped to Size()).
        void InsertAt(usize at, i32 slot);
        // Takes `slot` (held) out.
        void Remove(i32 slot);
        // The slot at place `at`; kNone past the end.
        i32 At(usize at) const;
        // The place of `slot` (held).
        usize PlaceOf(i32 slot) const;
        // How many leading slots `goesBefore` holds for, given that it holds for a prefix of the
        // sequence: one walk from the root, O(log n) calls.
        template <class Pred>
        usize CountLeading(Pred goesBefore) const
        {
            usize count = 0;
            for (i32 node = m_root; node != kNone;)
            {
                ++m_steps;
                const Node& n = m_nodes[static_cast<usize>(node)];
                if (goesBefore(node))
                {
                    count += SizeOf(n.left) + 1;
                    node = n.right;
                }
                else
                    node = n.left;
            }
            return count;
        }
        // Tree nodes visited and rotations made by single-slot calls so far.
        u64 GetSteps() const { return m_steps; }

    private:
        // One slot's tree links, its subtree's size and its heap priority, together so that a walk
        // touches one block per node.
        struct Node
        {
            i32 left;
            i32 right;
            i32 parent;
            u32 size;
            u32 priority;
        };

        usize SizeOf(i32 node) const { return node == kNone ? 0 : m_nodes[static_cast<usize>(node)].size; }
        void Grow(i32 slot);
        void Resize(i32 node);
        // Lifts `node` over its parent, keeping the order.
        void RotateUp(i32 node);

        core::Array<Node> m_nodes;
        i32 m_root = kNone;
        u64 m_seed = 0x9e3779b97f4a7c15ull;
        mutable u64 m_steps = 0;
    };
} // namespace gui
