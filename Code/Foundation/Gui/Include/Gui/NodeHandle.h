#pragma once
// Weak node handles: {table, 1-based slot, generation}. A handle never keeps its node alive and
// resolves to null once the node is gone, even after the slot is reused.

#include "Core/Containers/Array.h"
#include "Core/RefCounted.h"

namespace gui
{
    class Node;
    class NodeHandleTable;

    // Weak reference to a node; copied freely, not counted.
    struct NodeHandle
    {
        NodeHandleTable* table = nullptr;
        u32 index = 0;
        u32 generation = 0;

        // The node, or null when empty, gone or the table is closing.
        Node* Resolve() const;
        bool IsEmpty() const { return table == nullptr; }
    };

    // One per GUI: slots of live nodes with generations; released slots are reused newest first.
    class NodeHandleTable : public core::RefCounted
    {
    public:
        struct Entry
        {
            Node* node = nullptr;
            u32 generation = 1;
        };

        // Stores the node in a slot and returns its 1-based index.
        u32 Register(Node* node);
        using core::RefCounted::Release;
        // Bumps the slot's generation and frees it (kept out of reuse while closing).
        void Release(u32 index);
        // The node of a slot when the generation matches and the table is not closing.
        Node* Resolve(u32 index, u32 generation) const;
        // The slot's generation; 0 for 0 or an index above the count.
        u32 GenerationAt(u32 index) const;
        void SetClosing() { m_closing = true; }
        bool IsClosing() const { return m_closing; }

        // Told after a slot is released: the owner, this table, the node that held it (its
        // destruction under way), the slot and the generation the node had. Lets an owner of
        // per-node entries drop them with the node.
        using ReleaseObserver = void (*)(void* owner, NodeHandleTable& table, const Node* node, u32 index,
                                         u32 generation);
        // Adds the owner's observer (the owner removes it before it goes); nothing when it is listed.
        void AddReleaseObserver(void* owner, ReleaseObserver observer);
        void RemoveReleaseObserver(void* owner);

    private:
        struct Observer
        {
            void* owner = nullptr;
            ReleaseObserver observer = nullptr;
        };
        core::Array<Entry> m_entries;
        core::Array<Observer> m_observers;
        core::Array<u32> m_freeIndices;
        bool m_closing = false;
    };
} // namespace gui
